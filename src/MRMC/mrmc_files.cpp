// The radio script library: mrmc.tbl, rfu.tbl and the headers of the script
// files, the table of script headers by number and the table of offered
// selections by "mrmc-script" value, how selections are numbered and named, and
// the viewer of "mrmc-script".
#define DM_LOG_FILE "MRMC/mrmc_files"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// State shared by the whole module, with one lock over every member. Readers take it shared and
// copy out what they need; writers take it exclusively. The selections and the name index must
// change under the same exclusive hold, or a name could lead to a value that has no record.
struct Tables {
    std::shared_mutex lock;
    // True between MRMC_tables_create and MRMC_tables_release. An empty map alone would not tell a
    // table without entries from one that was never created.
    bool exist = false;
    // Headers by script number. An entry is added once and never replaced, and goes away only when
    // the tables are created again or released; MRMC_find_header relies on this when it gives out
    // a bare pointer.
    std::map<uint32_t, std::unique_ptr<modem_script_hdr>> scripts;
    // Offered selections by "mrmc-script" value. Script n owns the three values 3n-2 to 3n, one
    // for each grade, so script 5 has 13, 14 and 15.
    std::map<uint32_t, std::unique_ptr<user_selection>> selections;
    // The values of each selection name: a name's lookup is its smallest value.
    std::map<std::string, std::set<uint32_t>, std::less<>> by_name;
    // The four fields of the matching mrmc.tbl line: [1] is the capacity that
    // MRMC_fill_profile_range compares bitrates with, and [3] is the default "mrmc-script" value.
    // Creating or releasing the tables leaves this record and the grades as they were.
    int32_t mrmc_rec[4] = {};
    // One row for each rfu.tbl line, in file order: the lowest and highest value of the grade,
    // both included.
    int32_t grades[MRMC_MAX_RFU_GRADES][2] = {};
    int grade_count = 0;
};
Tables tables;

const char *const MRMC_SCRIPT = "mrmc-script";

// Copies a fixed-width field that need not be terminated. The result is cut to the destination and
// is terminated in every case, so size must be at least 1: with 0 the subtraction below would
// wrap.
void text_field(char *dst, size_t size, const uint8_t *src, size_t len)
{
    size_t n = strnlen(reinterpret_cast<const char *>(src), len);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// One line of a text table without its line end; false at the end of the file.
bool read_line(FILE *f, char *line, int size)
{
    // A line longer than size - 1 characters comes back in pieces, and the callers count each
    // piece as a line.
    if (std::fgets(line, size, f) == nullptr)
        return false;
    // strcspn gives the full length when there is no line end, so a last line without a newline is
    // kept whole. CR LF endings are cut at the CR.
    line[std::strcspn(line, "\r\n")] = '\0';
    return true;
}

// Bandwidth in kHz as the selection names show it: "3.5", "28".
std::string bandwidth_text(uint32_t khz)
{
    char text[16];
    // Only the tenths are shown, cut and not rounded: 3500 gives "3.5", 13750 gives "13.7", and
    // 28000 or 28050 gives "28".
    if ((khz % 1000) / 100 != 0)
        std::snprintf(text, sizeof text, "%d.%d", int(khz / 1000), int((khz % 1000) / 100));
    else
        std::snprintf(text, sizeof text, "%d", int(khz / 1000));
    return text;
}

// The two digits of an asymmetric script's name: "07" gives "7".
std::string name_digits(const char *p)
{
    // strnlen stops at the terminator, so a name that ends early is not read past its end. The
    // zero is dropped only from a full pair: "00" gives "0", and a lone "0" stays.
    std::string s(p, strnlen(p, 2));
    if (s.size() == 2 && s[0] == '0')
        s.erase(0, 1);
    return s;
}

// The selection's name from profile p of the header; false when an asymmetric
// script's name lacks the "_" its bandwidth digits follow.
bool selection_name(const modem_script_hdr &h, int p, uint32_t grade, char *out, size_t size)
{
    const MRMC_PROFILE &pr = h.profiles[p];
    // Whole Mbps, cut and not rounded: 45900 shows as 45.
    int mbps = int(pr.bitrate / 1000), rx_mbps = int(pr.rx_bitrate / 1000);
    bool acm = MRMC_IsAcmScript(h.script_type) == 1, xpic = MRMC_IsXpicScript(h.script_type) == 1;
    // The header has a single bandwidth field, so an asymmetric script takes its two bandwidths
    // from its name.
    if (MRMC_IsAsymmetricScript(h.script_type) == 1) {
        const char *u = std::strchr(h.script_name, '_');
        if (u == nullptr)
            return false;
        // The receive digits start right behind the transmit ones: "X_0728" gives tx "7" and rx
        // "28". Stepping by strnlen rather than by 2 keeps the second pointer inside the string
        // when fewer than two characters follow the "_".
        std::string tx = name_digits(u + 1), rx = name_digits(u + 1 + strnlen(u + 1, 2));
        const char *prefix = xpic ? (acm ? "Asym-XPIC-ACM" : "Asym-XPIC") : (acm ? "Asym-ACM" : "Asym");
        std::snprintf(out, size, "%s-TX%sMHz-%dMbps-RX%sMHz-%dMbps-%dQAM-Ver%s-Grade-%d", prefix, tx.c_str(), mbps,
                      rx.c_str(), rx_mbps, int(pr.qam), h.version, int(grade));
        return true;
    }
    const char *prefix = xpic ? (acm ? "XPIC_ACM_" : "XPIC_") : (acm ? "ACM_" : "");
    // An ACM script with bitrate 45000, bandwidth 28000 and qam 16 in grade 1 becomes
    // "ACM_45Mbps-28MHz-16QAM-Grade-1". The text is cut to size if it is too long.
    std::snprintf(out, size, "%s%dMbps-%sMHz-%dQAM-Grade-%d", prefix, mbps, bandwidth_text(h.occupied_bw).c_str(),
                  int(pr.qam), int(grade));
    return true;
}

// The first rfu.tbl line (0-based) whose range holds v, or -1. Only the first
// three lines make selections: three values per script are all the numbering
// has.
int grade_of(int32_t v)
{
    // Takes no lock itself: the caller must hold the tables' lock, shared at least.
    int count = tables.grade_count < 3 ? tables.grade_count : 3;
    // Both bounds belong to the range, and where ranges overlap the earlier line wins. The names
    // and records show this index plus one.
    for (int g = 0; g < count; g++)
        if (v >= tables.grades[g][0] && v <= tables.grades[g][1])
            return g;
    return -1;
}

// The names of a directory in the order readdir gives them; false when it cannot be
// opened.
bool read_listing(const std::string &path, MRMC_LISTING *listing)
{
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    // Names and types grow in step, so one index serves both lists. Directories, "." and ".."
    // among them, are listed too and are sorted out later by status.
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        // The LUT map stores the index that the name is about to get, so this must come before the
        // push_back, which also moves the name away.
        if (name.find(".lut") != std::string::npos)
            listing->luts.emplace(name, listing->names.size());
        listing->names.push_back(std::move(name));
        listing->types.push_back(e->d_type);
    }
    closedir(dir);
    return true;
}

// The file status of a listed name: taken from the listing when it says the name is a
// regular file or a directory, asked of the file system otherwise (links, or a file
// system that does not tell).
bool listed_status(const char *separator, const std::string &name, unsigned char type, bool *regular)
{
    if (type == DT_REG || type == DT_DIR) {
        *regular = type == DT_REG;
        return true;
    }
    // stat follows links, so a link to a regular file counts as regular.
    struct stat st;
    if (stat((unit_path(MRMC_SCRIPTS_DIR) + separator + name).c_str(), &st) != 0)
        return false;
    *regular = S_ISREG(st.st_mode);
    return true;
}

// Moves value v from the index entry of one name to that of another; the caller holds
// the tables' lock for writing.
void rename_selection(uint32_t v, const char *from, const char *to)
{
    // A null from means a new selection, which has no old name to leave.
    if (from != nullptr) {
        auto it = tables.by_name.find(std::string_view(from));
        // A name must not stay in the index with an empty set, because MRMC_find_selection_by_name
        // takes the first element without looking. Hence the entry goes with its last value.
        if (it != tables.by_name.end() && it->second.erase(v) != 0 && it->second.empty())
            tables.by_name.erase(it);
    }
    // Several values may share one name; the set keeps them sorted, so the smallest is found
    // first.
    tables.by_name[to].insert(v);
}

// A descriptor closed when it goes out of scope.
struct FdGuard {
    // May be -1 after a failed open; then there is nothing to close.
    int fd;
    explicit FdGuard(int f) : fd(f) {}
    ~FdGuard()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time.
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
};

// Settles which entity to use: the given id, else the module's instance, else the one found at the
// radio's path. The result is still 0 when none of them is known.
ENTITY_ID instance_or(ENTITY_ID id)
{
    if (id == 0)
        id = MRMC_instance();
    ENTITY_ID found = 0;
    if (id == 0 && DM_EntityFind("/radio/mrmc", &found) == OK)
        return found;
    return id;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The header

int MRMC_parse_header(const uint8_t *b, size_t len, modem_script_hdr *h)
{
    // The reads below use fixed offsets, up to the four bytes at 672, and this is their one length
    // check.
    if (len < MRMC_HEADER_SIZE)
        return ERROR;
    *h = modem_script_hdr{};
    text_field(h->script_name, sizeof h->script_name, b + 1, 100);
    text_field(h->version, sizeof h->version, b + 101, 25);
    h->modem_type = int32_t(be_get32(b + 128));
    h->modem_sub_type = int32_t(be_get32(b + 132));
    h->script_type = b[136];
    h->occupied_bw = be_get16(b + 138);
    h->num_of_profiles = b[144];
    // Profile records are 16 bytes each from offset 148, so profile 1 starts at 164. They are read
    // whatever num_of_profiles says; that count is stored unchecked, and its users have to bound
    // it.
    for (int p = 0; p < MRMC_MAX_PROFILES; p++) {
        const uint8_t *r = b + 148 + 16 * p;
        // The values are given by position, so they depend on the member order of MRMC_PROFILE.
        // The first four bytes of the record are not kept.
        h->profiles[p] = {be_get32(r + 4), be_get16(r + 8), be_get16(r + 10), be_get32(r + 12)};
    }
    text_field(h->free_text, sizeof h->free_text, b + 404, 256);
    h->system_factor = be_get16(b + 660);
    h->extra_future_use = be_get32(b + 672);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The tables

void MRMC_tables_create()
{
    // Clearing first makes a repeated call start from empty tables. Header pointers given out
    // earlier are invalid from here on.
    std::unique_lock<std::shared_mutex> g(tables.lock);
    tables.scripts.clear();
    tables.selections.clear();
    tables.by_name.clear();
    tables.exist = true;
}

// Frees the headers, so no pointer from MRMC_find_header may be used after this call.
void MRMC_tables_release()
{
    std::unique_lock<std::shared_mutex> g(tables.lock);
    tables.scripts.clear();
    tables.selections.clear();
    tables.by_name.clear();
    tables.exist = false;
}

// The answer holds only for the moment of the call. Code that depends on it while writing has to
// test the flag again under its own lock, as fill_mrmc_db does.
bool MRMC_tables_exist()
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    return tables.exist;
}

// The pointer outlives the lock, which works because entries are never replaced. It holds until
// the tables are created again or released.
const modem_script_hdr *MRMC_find_header(uint32_t n)
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    auto it = tables.scripts.find(n);
    return it == tables.scripts.end() ? nullptr : it->second.get();
}

// Copies the record while the lock is held, because fill_user_selection_db rewrites ACM records in
// place. A null out just asks whether the value is offered.
bool MRMC_find_selection(uint32_t v, user_selection *out)
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    auto it = tables.selections.find(v);
    if (it == tables.selections.end())
        return false;
    if (out != nullptr)
        *out = *it->second;
    return true;
}

// Returns 0 for an unknown name, which the viewer takes as "no such name". The name must not be
// null, since a string_view is built from it.
uint32_t MRMC_find_selection_by_name(const char *name)
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    auto it = tables.by_name.find(std::string_view(name));
    return it == tables.by_name.end() ? 0 : *it->second.begin();
}

void MRMC_mrmc_record(int32_t out[4])
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    std::memcpy(out, tables.mrmc_rec, sizeof tables.mrmc_rec);
}

// Copies the full array and not just the used rows, so out needs room for MRMC_MAX_RFU_GRADES rows
// even when the returned count is smaller. Rows past the count are zero.
int MRMC_rfu_grades(int32_t out[][2])
{
    std::shared_lock<std::shared_mutex> g(tables.lock);
    std::memcpy(out, tables.grades, sizeof tables.grades);
    return tables.grade_count;
}

// ---------------------------------------------------------------------------------------
// Reading the files

int MRMC_Read_All_Files(ENTITY_ID id)
{
    // The order matters: the script step takes the default selection from the mrmc.tbl record, and
    // selections are graded by the rfu.tbl rows. The first failure ends the sequence.
    if (MRMC_Read_MRMC_File(id) != OK)
        return MRMC_log_unexpected("MRMC_Read_MRMC_File(id)", __LINE__);
    if (MRMC_Read_RFU_File(id) != OK)
        return MRMC_log_unexpected("MRMC_Read_RFU_File(id)", __LINE__);
    if (MRMC_Read_MODEM_Scripts_Files(id) != OK)
        return MRMC_log_unexpected("MRMC_Read_MODEM_Scripts_Files(id)", __LINE__);
    return OK;
}

int MRMC_Read_MRMC_File(ENTITY_ID id)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: READ MRMC TABLE FILE\n");
    uint32_t mux = 0;
    // The board's mux sub-type picks the line of mrmc.tbl that applies.
    if (DM_IntGet("platform/inventory/mux-sub-type", &mux, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,MUX_SUB_TYPE),(int*)&"
                                   "used_mux_sub_type,DO_DEF)",
                                   __LINE__);
    std::string path = unit_path(MRMC_TBL_FILE);
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        DM_LogMsg(id, MRMC_DBG_TABLES, "MRMC: Fail to open %s file\n", MRMC_TBL_FILE);
        DM_AlarmSetByName(id, "mrmc-file-not-found-alarm", 0, ALARM_RAISE);
        return ERROR;
    }
    char line[255];
    int examined = 0;
    while (read_line(f, line, sizeof line)) {
        // The limit counts lines looked at, matching or not. A table with more lines than that is
        // reported as corrupt unless the match came earlier.
        if (examined++ >= MRMC_MAX_MRMC_LINES) {
            DM_AlarmSetByName(id, "mrmc-file-corrupt-alarm", 0, ALARM_RAISE);
            std::fclose(f);
            return ERROR;
        }
        unsigned first = 0;
        // Lines that do not start with a hexadecimal number, or that carry another sub-type, are
        // passed over without complaint; only the matching line has to be well formed.
        if (std::sscanf(line, "%x", &first) != 1 || first != mux)
            continue;
        unsigned sub = 0;
        int cap = 0, unused = 0, def = 0;
        // This format needs the literal "0x" and all four fields. "0x1a,40000,0,25" is stored as
        // 26, 40000, 0 and 25.
        if (std::sscanf(line, "0x%x,%d,%d,%d", &sub, &cap, &unused, &def) != 4) {
            DM_LogMsg(id, MRMC_DBG_TABLES, "MRMC: failed to read MRMC file\n");
            DM_AlarmSetByName(id, "mrmc-file-corrupt-alarm", 0, ALARM_RAISE);
            std::fclose(f);
            return ERROR;
        }
        {
            // The lock is held just for the four stores, so readers never wait for the file and
            // never see half a record.
            std::unique_lock<std::shared_mutex> g(tables.lock);
            tables.mrmc_rec[0] = int32_t(sub);
            tables.mrmc_rec[1] = cap;
            tables.mrmc_rec[2] = unused;
            tables.mrmc_rec[3] = def;
        }
        std::fclose(f);
        return OK;
    }
    std::fclose(f);
    DM_AlarmSetByName(id, "mrmc-file-not-found-alarm", 0, ALARM_CLEAR);
    DM_AlarmSetByName(id, "mrmc-file-corrupt-alarm", 0, ALARM_CLEAR);
    return ERROR;
}

int MRMC_Read_RFU_File(ENTITY_ID id)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: READ RFU TABLE FILE\n");
    std::string path = unit_path(MRMC_RFU_TBL_FILE);
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        DM_LogMsg(id, MRMC_DBG_TABLES, "MRMC: Fail to open RFU file\n");
        DM_AlarmSetByName(id, "rfu-file-not-found-alarm", 0, ALARM_RAISE);
        return ERROR;
    }
    // Rows are gathered here and published together at the end, so a missing or bad file leaves
    // the previous grades in force.
    int32_t grades[MRMC_MAX_RFU_GRADES][2] = {};
    int count = 0;
    char line[255];
    while (read_line(f, line, sizeof line)) {
        const char *fault = nullptr;
        // Tested before the sscanf, which would otherwise write past the array. A file may have
        // exactly MRMC_MAX_RFU_GRADES lines; one more, even an empty one, fails, and so does an
        // empty line earlier.
        if (count >= MRMC_MAX_RFU_GRADES)
            fault = "MRMC: RFU file is invalid\n";
        else if (std::sscanf(line, "%d,%d", &grades[count][0], &grades[count][1]) != 2)
            fault = "MRMC: failed to read RFU file\n";
        if (fault != nullptr) {
            DM_LogMsg(id, MRMC_DBG_TABLES, "%s", fault);
            DM_AlarmSetByName(id, "rfu-file-corrupt-alarm", 0, ALARM_RAISE);
            std::fclose(f);
            return ERROR;
        }
        count++;
    }
    std::fclose(f);
    {
        // Rows and count change under one hold, so that grade_of never pairs a new count with old
        // rows.
        std::unique_lock<std::shared_mutex> g(tables.lock);
        std::memcpy(tables.grades, grades, sizeof grades);
        tables.grade_count = count;
    }
    DM_AlarmSetByName(id, "rfu-file-not-found-alarm", 0, ALARM_CLEAR);
    DM_AlarmSetByName(id, "rfu-file-corrupt-alarm", 0, ALARM_CLEAR);
    return OK;
}

int MRMC_Read_MODEM_Scripts_Files(ENTITY_ID id)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: OPEN MODEM SCRIPT FILES DIRECTORY\n");
    std::string dir_path = unit_path(MRMC_SCRIPTS_DIR);
    MRMC_LISTING listing;
    if (!read_listing(dir_path, &listing)) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: can't open the directory of all modem script files\n");
        DM_AlarmSetByName(id, "modem-script-file-not-found-alarm", 0, ALARM_RAISE);
        return ERROR;
    }
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: READ ALL MODEM SCRIPT FILES HEADERS\n");
    // The mask is fetched once and kept in the listing for the whole run. If it cannot be had,
    // every bit is set so that messages are not lost.
    if (sDM_GetDebugMask(id, &listing.debug) != OK)
        listing.debug = ~0u;
    // The files are opened relative to the directory: one path walk for the library.
    FdGuard dir_fd(open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the open failed this is -1, and MRMC_Read_MODEM_Script falls back to full paths.
    listing.dir_fd = dir_fd.fd;
    for (size_t i = 0; i < listing.names.size(); i++) {
        const std::string &name = listing.names[i];
        bool regular = false;
        // Failing to learn a file's status ends the whole run, unlike a bad script, which costs
        // just itself.
        if (!listed_status("//", name, listing.types[i], &regular)) {
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Fail to read file status information\n");
            DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE);
            return ERROR;
        }
        if (!regular)
            continue;
        if (name.size() > MRMC_MAX_FILE_NAME) {
            MRMC_DEBUG(listing.debug, id, MRMC_DBG_INIT, "MRMC: %s file exceed max length\n", name.c_str());
            continue;
        }
        if (MRMC_is_script_file(name.c_str()) != OK)
            continue;
        // The result is left aside on purpose of the loop: a script that fails raises its own
        // alarm and the remaining files are still read.
        MRMC_Read_MODEM_Script(id, name.c_str(), &listing);
    }
    listing.dir_fd = -1;
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: CLOSE MODEM SCRIPT FILES DIRECTORY\n");

    int32_t rec[4];
    MRMC_mrmc_record(rec);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: **** CHANGE DEFAULT SCRIPT TO (%d) ****\n", rec[3]);
    uint32_t stored = 0;
    // Only the success of this read counts; the value itself is not used. When DO_FILE yields
    // nothing, DO_MEM is added to the flags for the default.
    uint32_t flags = DM_IntGetByName(id, MRMC_SCRIPT, 0, &stored, DO_FILE) != OK ? (DO_DEFAULT | DO_MEM) : DO_DEFAULT;
    if (DM_IntSetByName(id, MRMC_SCRIPT, 0, uint32_t(rec[3]), flags) != OK)
        MRMC_log_unexpected("DM_IntSetByName(id, MRMC_SCRIPT, 0, mrmc_default, DO_DEFAULT)", __LINE__);

    // Asked for again here because reading the scripts may have raised the upper limit. The check
    // that follows covers the whole range.
    uint32_t low = 1, high = 1;
    if (DM_GetParamMinMaxByName(id, MRMC_SCRIPT, &low, &high, nullptr) != OK)
        return MRMC_log_unexpected("DM_GetParamMinMaxByName(id, MRMC_SCRIPT)", __LINE__);
    MRMC_check_all_values(id, low, high);
    return OK;
}

// Goes through one file in steps: number from the name, LUT pair, header, parameter range, table.
// The header is stored last, so a failure on the way leaves no entry. A null listing means a
// single script, read by full path with its own range query.
int MRMC_Read_MODEM_Script(ENTITY_ID id, const char *name, MRMC_LISTING *listing)
{
    uint32_t debug = listing != nullptr ? listing->debug : ~0u;
    MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: READING %s SCRIPT FILE HEADER\n", name);
    int n = MRMC_extract_mrmc_val(id, name);
    MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: extract mrmc_val=%d from %s\n", n, name);
    // Rejects names without a usable number before any file is opened.
    if (n < 0 || uint32_t(n) > MRMC_MAX_SCRIPT_NUMBER) {
        MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: invalid modem script format\n");
        log_err("MRMC: invalid %s format, mrmc_val=%d\n", name, n);
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, name);
        return ERROR;
    }
    char lut[MRMC_MAX_FILE_NAME + 1];
    if (find_lut_file_pair(id, name, lut, sizeof lut, listing) != OK)
        return MRMC_log_unexpected("find_lut_file_pair(id, modem_script_file_name, fpga_lut_file_name)", __LINE__);
    // Relative to the directory's descriptor while a library is read, else by path.
    int dir_fd = listing != nullptr && listing->dir_fd >= 0 ? listing->dir_fd : AT_FDCWD;
    std::string path;
    // Hands back the bare name for use with the directory descriptor, or a full path otherwise.
    // The full path lives in one shared string, so a result is good only until the next call.
    auto in_dir = [&](const char *file) {
        if (dir_fd != AT_FDCWD)
            return file;
        path = unit_path(MRMC_SCRIPTS_DIR) + "/" + file;
        return path.c_str();
    };
    // A script whose LUT file cannot be read is left out of the table with an alarm, yet the call
    // returns OK.
    if (faccessat(dir_fd, in_dir(lut), R_OK, 0) != 0) {
        MRMC_DEBUG(debug, id, MRMC_DBG_LUT, "MRMC: %s doesn't exist\n", lut);
        DM_AlarmSetByName(id, "fpga-file-not-found-alarm", 0, ALARM_RAISE, lut);
        return OK;
    }
    MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: FIND %s AS THE PAIR OF %s FILE\n", lut, name);
    // The size word and the header, in one read of the file's first bytes.
    int fd = openat(dir_fd, in_dir(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: Fail to open MODEM SCRIPT file\n");
        DM_AlarmSetByName(id, "modem-script-file-not-found-alarm", 0, ALARM_RAISE, name);
        return ERROR;
    }
    uint8_t bytes[4 + MRMC_HEADER_SIZE];
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the buffer is full. An
    // interrupted call is retried; end of file or an error leaves got short, which the checks
    // below catch.
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    // The file starts with a big-endian size word that must equal the header size. The length is
    // tested first because the buffer is not initialised.
    if (got < 4 || be_get32(bytes) != MRMC_HEADER_SIZE) {
        MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: modem script file is invalid (unexpected header size)\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, name);
        return ERROR;
    }
    modem_script_hdr hdr;
    // A file with the right size word can still end inside the header, so the full length is
    // required before parsing.
    if (got != sizeof bytes || MRMC_parse_header(bytes + 4, got - 4, &hdr) != OK) {
        MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: ERROR in reading modem script header\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, name);
        return ERROR;
    }
    // The range is read once for a library; this module alone widens it meanwhile.
    MRMC_LISTING own;
    MRMC_LISTING &range = listing != nullptr ? *listing : own;
    if (!range.range_known) {
        if (DM_GetParamMinMaxByName(id, MRMC_SCRIPT, &range.low, &range.high, nullptr) != OK) {
            DM_CHECK_LINE("ret_val != OK");
            return ERROR;
        }
        range.range_known = true;
    }
    // Script n needs values up to 3n. With an upper limit of 90, script 40 raises it to 120, while
    // script 30 fits as it is. The lower limit stays.
    if (3 * uint32_t(n) > range.high) {
        uint32_t low = range.low, high = 3 * uint32_t(n);
        if (DM_SetParamMinMaxByName(id, MRMC_SCRIPT, &low, &high) != OK) {
            // After a failed change the cached limits are no longer relied on; the next script
            // asks for them again.
            range.range_known = false;
            DM_CHECK_LINE("ret_val != OK");
            return ERROR;
        }
        range.high = high;
    }
    MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: ADD %s FILE HEADER TO HASH (mrmc_val=%d)\n", name, n);
    // Fails when the number is already listed. Of two files with the same number, the one that the
    // directory gave first keeps its place, and the later one raises the alarm.
    if (fill_mrmc_db(id, uint32_t(n), hdr) != OK) {
        MRMC_DEBUG(debug, id, MRMC_DBG_INIT, "MRMC: fail to fill mrmc hash table\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, name);
    }
    return OK;
}

int find_lut_file_pair(ENTITY_ID id, const char *script_name, char *lut_name, size_t size, const MRMC_LISTING *listing)
{
    std::string key = script_name;
    size_t last = key.rfind('_');
    // The key is the script name without its last two "_" parts: "abc_07_112.cfm" gives "abc". The
    // test for position 0 keeps last - 1 from wrapping.
    size_t second = last == std::string::npos || last == 0 ? std::string::npos : key.rfind('_', last - 1);
    if (second == std::string::npos) {
        DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: invalid modem script format\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, script_name);
        return ERROR;
    }
    key.resize(second);
    MRMC_LISTING own;
    // Without a listing from the caller, the directory is read just for this lookup.
    if (listing == nullptr) {
        std::string dir_path = unit_path(MRMC_SCRIPTS_DIR);
        if (!read_listing(dir_path, &own)) {
            DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: can't open the directory of all LUT files\n");
            DM_AlarmSetByName(id, "fpga-file-not-found-alarm", 0, ALARM_RAISE, key.c_str());
            return ERROR;
        }
        listing = &own;
    }
    // The pair is the first LUT name of the listing that starts with the key.
    size_t best = SIZE_MAX;
    // The map is sorted, so names that start with the key stand together from lower_bound on. The
    // smallest listing index wins, not the alphabet: "abc_2.lut" at index 3 beats "abc_1.lut" at
    // index 8. Names that would not fit the buffer with their terminator are passed over, which
    // the memcpy below relies on.
    for (auto it = listing->luts.lower_bound(key); it != listing->luts.end() && it->first.starts_with(key); ++it)
        if (it->first.size() <= MRMC_MAX_FILE_NAME && it->first.size() + 1 <= size && it->second < best)
            best = it->second;
    if (best != SIZE_MAX) {
        const std::string &name = listing->names[best];
        bool regular = false;
        if (!listed_status("/", name, listing->types[best], &regular)) {
            DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: Fail to read file status information\n");
            DM_AlarmSetByName(id, "fpga-file-currupt-alarm", 0, ALARM_RAISE, key.c_str());
            return ERROR;
        }
        std::memcpy(lut_name, name.c_str(), name.size() + 1);
        return OK;
    }
    DM_LogMsg(id, MRMC_DBG_LUT, "MRMC: can't find lut file pair\n");
    DM_AlarmSetByName(id, "fpga-file-not-found-alarm", 0, ALARM_RAISE, key.c_str());
    return ERROR;
}

int fill_mrmc_db(ENTITY_ID id, uint32_t n, const modem_script_hdr &hdr)
{
    // The copy is made before the lock is taken, which keeps the allocation out of the locked
    // part.
    auto copy = std::make_unique<modem_script_hdr>(hdr);
    std::unique_lock<std::shared_mutex> g(tables.lock);
    // Tested under the same hold as the insertion, so the tables cannot be released in between.
    if (!tables.exist) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: mrmc_script_db is NULL \n");
        return ERROR;
    }
    // One search: a number listed already keeps its header.
    if (!tables.scripts.try_emplace(n, std::move(copy)).second) {
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    return OK;
}

int MRMC_fill_profile_range(ENTITY_ID id, user_selection *rec, const modem_script_hdr &hdr, const MRMC_FILTER_INPUTS *in)
{
    int count = hdr.num_of_profiles;
    // From here on count is at least 1 and within the array, which the index count - 1 and both
    // walks need.
    if (count < 1 || count > MRMC_MAX_PROFILES) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: num of acm profiles is out of bound\n");
        log_err("MRMC: num of acm profiles is out of bound\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, hdr.script_name);
        return ERROR;
    }
    int32_t mrmc_rec[4];
    MRMC_mrmc_record(mrmc_rec);
    uint32_t min_capacity = uint32_t(mrmc_rec[1]);
    // Walks up to the first profile above the capacity, or to the last one. This expects bitrates
    // in rising order. With capacity 100 and bitrates 50, 90, 150 and 200, stop is 2 and
    // low_profile is 1, the last profile within the capacity. If the first is already above it,
    // low_profile is 0.
    int stop = 0;
    while (stop < count - 1 && hdr.profiles[stop].bitrate <= min_capacity)
        stop++;
    rec->low_profile = uint8_t(stop > 0 && hdr.profiles[stop].bitrate > min_capacity ? stop - 1 : stop);
    rec->low_phase_noise = hdr.profiles[stop].phase_noise;
    rec->low_bitrate = hdr.profiles[stop].bitrate;

    // A caller that handles many scripts can pass the hardware values in ready; without them they
    // are asked for here. A false hw_ok counts as a failed query.
    uint32_t hw_mbps = in != nullptr ? in->hw_mbps : 0;
    if (in != nullptr ? !in->hw_ok : DM_IntGet("platform/inventory/hw-supported-bit-bate", &hw_mbps, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,HW_SUPPORTED_BIT_RATE)"
                                   ",&hw_max_supported_bitrate,DO_DEF)",
                                   __LINE__);
    // The inventory value is in Mbps, the profiles' bitrates are a thousand times finer.
    uint32_t hw_max = hw_mbps * 1000;
    bool q_family = in != nullptr ? in->q_family : INVENTORY_IsBoardSubType1() == 1;
    // Profile 0 is the answer when none fits. With hw_mbps 200 and bitrates 50000, 90000 and
    // 150000, the result is profile 2, but profile 1 when q_family is set, since that excludes
    // anything above 99999.
    int high = 0;
    for (int p = count - 1; p >= 0; p--)
        if (hdr.profiles[p].bitrate < hw_max && (hdr.profiles[p].bitrate <= 99999 || !q_family)) {
            high = p;
            break;
        }
    rec->high_profile = uint8_t(high);
    rec->high_phase_noise = hdr.profiles[high].phase_noise;
    rec->high_bitrate = hdr.profiles[high].bitrate;
    return OK;
}

int fill_user_selection_db(ENTITY_ID id, uint32_t n, const modem_script_hdr &hdr, const MRMC_FILTER_INPUTS *in)
{
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: mrmc_user_select_db is NULL \n");
        return ERROR;
    }
    int32_t grades[MRMC_MAX_RFU_GRADES][2];
    int count = MRMC_rfu_grades(grades);
    // The same offset of 3 is added before grade_of below; the two must agree, or a script could
    // pass this filter and then be graded by other values.
    int32_t p0 = int32_t(hdr.profiles[0].phase_noise) + 3;
    // The script is dropped when profile 0 lies below the first row or above the last, which
    // expects the rows in rising order. The count is tested before it is used as an index.
    if (count > 0 && p0 < grades[0][0]) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: modem script was filtered because incompatible phase noise\n");
        return ERROR;
    }
    if (count == 0 || count > MRMC_MAX_RFU_GRADES + 1) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: invalid num of rfu grades\n");
        log_err("MRMC: invalid num of rfu grades\n");
        return ERROR;
    }
    if (p0 > grades[count - 1][1]) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: modem script was filtered because incompatible phase noise\n");
        return ERROR;
    }
    bool acm = MRMC_IsAcmScript(hdr.script_type) == 1;
    // A regular script is described by profile 0 alone. For ACM the header's count is an unchecked
    // byte, so it is held to the array; a count of 0 gives -1 and the loop does not run.
    int last = acm ? hdr.num_of_profiles - 1 : 0;
    if (last >= MRMC_MAX_PROFILES)
        last = MRMC_MAX_PROFILES - 1;
    // An ACM script's grade takes its highest profile. The profiles are walked from the
    // highest down and each grade's record is written once, complete: the filter and the
    // profile checks read these records from other threads while a test of the script
    // fills them again, and must never see a grade's record on its way through the lower
    // profiles.
    bool seen[MRMC_MAX_RFU_GRADES] = {};
    // If profiles 0 to 3 fall in grades 0, 0, 1 and 1, profile 3 makes the record of grade 1 and
    // profile 1 that of grade 0; profiles 2 and 0 are skipped as seen.
    for (int p = last; p >= 0; p--) {
        int g;
        {
            std::shared_lock<std::shared_mutex> lk(tables.lock);
            g = grade_of(int32_t(hdr.profiles[p].phase_noise) + 3);
        }
        if (g < 0 || g >= MRMC_MAX_RFU_GRADES || seen[g])
            continue;
        seen[g] = true;
        // For script 5 the grades 0, 1 and 2 give 13, 14 and 15, and script 6 goes on at 16, so
        // scripts never share a value.
        uint32_t key = 3 * n - 2 + uint32_t(g);
        if (!acm) {
            // A regular script's record, once made, stays as it is.
            std::shared_lock<std::shared_mutex> lk(tables.lock);
            // Saves building a record that would be dropped. The search under the exclusive lock
            // below still decides, as another thread may add the key meanwhile.
            if (tables.selections.count(key) != 0)
                continue;
        }
        auto rec = std::make_unique<user_selection>();
        rec->mrmc_val = uint16_t(n);
        if (!selection_name(hdr, p, uint32_t(g + 1), rec->name, sizeof rec->name)) {
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: bad script name in header file : %s\n", hdr.script_name);
            DM_CHECK_LINE("TRUE");
            return ERROR;
        }
        rec->grade = uint32_t(g + 1);
        rec->profile = uint8_t(p);
        rec->bitrate = hdr.profiles[p].bitrate;
        rec->rx_bitrate = MRMC_IsAsymmetricScript(hdr.script_type) == 1 ? hdr.profiles[p].rx_bitrate : 0;
        std::unique_lock<std::shared_mutex> lk(tables.lock);
        auto it = tables.selections.find(key);
        if (it != tables.selections.end()) {
            // A regular script's record stays; an ACM script's takes the new values.
            if (acm) {
                user_selection &old = *it->second;
                // The index is moved while the old name is still in the record, because that name
                // is the key to find its entry.
                if (std::strcmp(old.name, rec->name) != 0)
                    rename_selection(key, old.name, rec->name);
                std::memcpy(old.name, rec->name, sizeof old.name);
                old.mrmc_val = rec->mrmc_val;
                old.grade = rec->grade;
                old.profile = rec->profile;
                old.bitrate = rec->bitrate;
                old.rx_bitrate = rec->rx_bitrate;
            }
            continue;
        }
        // MRMC_fill_profile_range takes the same lock through MRMC_mrmc_record, and a shared_mutex
        // must not be locked again by the thread that holds it.
        lk.unlock();
        if (MRMC_fill_profile_range(id, rec.get(), hdr, in) != OK)
            return ERROR;
        lk.lock();
        // Another thread may have added the key while the lock was open. emplace then keeps the
        // existing record, and the name index is touched only if this one went in.
        auto [at, added] = tables.selections.emplace(key, std::move(rec));
        if (added)
            rename_selection(key, nullptr, at->second->name);
    }
    return OK;
}

int MRMC_extract_mrmc_val(ENTITY_ID, const char *name)
{
    // The number stands between the last "_" and the extension: "abc_07_112.cfm" gives 112 and
    // "x_45.asym" gives 45.
    const char *u = std::strrchr(name, '_');
    if (u == nullptr) {
        log_err("MRMC: invalid %s format\n", name);
        return ERROR;
    }
    std::string digits = u + 1;
    size_t ext = digits.find(".asym");
    // Without ".asym" the last four characters are taken as the extension. A shorter tail leaves
    // nothing and is rejected below.
    if (ext == std::string::npos)
        ext = digits.size() >= 4 ? digits.size() - 4 : 0;
    digits.resize(ext);
    // Nine digits at most keep atoi within int, and three times the largest, 2999999997, still
    // fits uint32_t.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return ERROR;
    return std::atoi(digits.c_str());
}

int MRMC_is_script_file(const char *name)
{
    // The extension may stand anywhere in the name. "a_1.cfm.bak" passes here, but
    // MRMC_extract_mrmc_val is left with "1.cfm" and rejects it.
    return std::strstr(name, ".cfm") != nullptr || std::strstr(name, ".asym") != nullptr ? OK : ERROR;
}

// ---------------------------------------------------------------------------------------
// The viewer

int MRMC_SCRIPT_viewer(int direction, char *text, uint32_t *value, int size)
{
    ENTITY_ID id = instance_or(0);
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: mrmc_user_select_db is NULL \n");
        return ERROR;
    }
    user_selection rec;
    if (direction == TO_INT) {
        // The text is tried as a selection name first, so a name that starts with digits, such as
        // "45Mbps-...", is not mistaken for a number.
        uint32_t v = MRMC_find_selection_by_name(text);
        if (v != 0) {
            *value = v;
            return OK;
        }
        int n = std::atoi(text);
        // atoi gives 0 for text without leading digits, so this also turns away unknown names that
        // start with a letter.
        if (n <= 0) {
            DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: return bad value=%d from atoi to str=%s\n", 0, text);
            return ERROR;
        }
        // A number is accepted only if a selection is offered under it; the copied record is not
        // used further.
        if (!MRMC_find_selection(uint32_t(n), &rec)) {
            DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: didn't %d find user_select val in hash\n", n);
            return ERROR;
        }
        *value = uint32_t(n);
        return OK;
    }
    if (direction == TO_STR) {
        if (!MRMC_find_selection(*value, &rec)) {
            DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: didn't find %d user_select val in hash\n", int(*value));
            return ERROR;
        }
        // A negative size would become a huge one in the cast. A name that is too long is cut to
        // fit.
        if (size > 0)
            std::snprintf(text, size_t(size), "%s", rec.name);
        return OK;
    }
    // Any other direction prints an error but returns OK, with text and value left untouched.
    CMD_printf("ERROR\n");
    return OK;
}
