// Software versions: the application content and its version table, the outdoor unit's
// package versions, the update versions found in the package directories, the version
// displays, and the version-management and disk-space gates of downloads and installs.
#include "MNG_Software/MNG_Software.h"
#include "MNG_Software/mng_software_internal.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace mng_sw;

namespace {

// Unit-relative like the other paths here: unit_path() must be applied before the file is opened.
const char *const CONTENT_FILE = "/usr/local/etc/application_content.xml";
// Without a leading slash, as it is joined to the unit's tmp. It must name the folder of the two
// list files below, since prepare_version_files secures only this path.
const char *const VERSION_FOLDER = "usr/local/etc";  // under the unit's tmp
const char *const MANAGEMENT_FILE = "/tmp/usr/local/etc/software_installation_management.xml";
const char *const CONTROL_FILE = "/tmp/usr/local/etc/software_installation_control.xml";
const char *const RFU_DIR = "/usr/local/lib/rfu";
// 50 * 1024 * 1024. Exactly this much free space is still enough.
constexpr uint64_t MIN_FREE_SPACE = 52428800;
constexpr uint32_t ENABLE = 2;

// The application-version record, 316 bytes, texts NUL-terminated in their fields.
constexpr size_t APP_SIZE = 316;
// Place of one text in a record. The fields follow each other without gaps from offset 4, after
// the entry number: F_NAME ends at 4 + 20 = 24, where F_DEVICE begins. Stored entries keep this
// layout, so moving a field would misread them.
struct Field {
    size_t off, size;
};
constexpr Field F_NAME = {4, 20}, F_DEVICE = {24, 12}, F_FUNCTION = {36, 30}, F_SOURCE = {66, 50},
                F_COLD = {116, 30}, F_RUNNING = {146, 30}, F_INSTALLED = {176, 30}, F_TIME = {206, 19},
                F_PREVIOUS = {225, 30}, F_UPGRADE = {255, 30}, F_DOWNGRADE = {285, 30};

// The rfu-version record, 96 bytes.
constexpr size_t RFU_SIZE = 96;
// R_TYPE is the key the image search works with; R_DISPLAY is only what the listing shows.
constexpr Field R_DISPLAY = {4, 30}, R_SW = {34, 15}, R_FW = {49, 15}, R_TYPE = {64, 30};

std::string field(const uint8_t *rec, Field f)
{
    // The length is bounded by the field, so a text that fills it without a NUL does not run on
    // into the next field.
    return std::string(reinterpret_cast<const char *>(rec + f.off), strnlen(reinterpret_cast<const char *>(rec + f.off), f.size));
}

void put_field(uint8_t *rec, Field f, const std::string &text)
{
    // The field is cleared first, so nothing of a longer earlier text remains. The copy stops one
    // byte short to keep the NUL: F_DEVICE with 12 bytes holds 11 characters.
    std::memset(rec + f.off, 0, f.size);
    std::memcpy(rec + f.off, text.data(), std::min(text.size(), f.size - 1));
}

// Guards entry_count and holder. It is not recursive, so it must not be held across a call that
// takes it again, such as version_holder().
std::mutex state_mutex;
unsigned entry_count = 0;     // records read, the first counted as 1
std::string holder = "N/A";  // the version holder package
// Tells the viewer which columns to print, as its signature has no place for the option.
// MNG_Software_VERSIONS_IDU sets it for the length of one listing.
bool long_listing = false;

struct Model {
    const char *type, *display;
};
// Row n of the rfu-version table is entry n - 1 here; the loops over that table run to 8 and must
// follow a change of this size.
const Model models[8] = {
    {"rfu-MV", "Mega Vectored Rate ODU"}, {"rfu-KX", "Kilo Xtend RF Unit"}, {"rfu-WL", "Wide Link Base ODU"},
    {"rfu-M", "RF Unit Type M"},          {"rfu-G", "RF Unit Type G"},      {"rfu_KX", "RF Unit Type M-G"},
    {"rfu-T", "RF Unit Type T"},          {"rfu-Q", "RF Unit Type Q"},
};

// ---------------------------------------------------------------------------------------
// Package directories

// The two-character sequences of a text as bits of a word (each pair mixed into 0..63):
// a name lacking one of a prefix's bits does not hold that prefix, which spares most
// names of other packages the search for it.
uint64_t char_pairs(const char *text, size_t len)
{
    uint64_t bits = 0;
    // For example 'a' (97) followed by '-' (45) gives 97 * 31 + 45 = 3052, and 3052 & 63 = 44, so
    // bit 44 is set. Different pairs may share a bit; that only lets a name through to the real
    // search and never hides a match. A text under two characters gives 0 and filters nothing.
    for (size_t i = 1; i < len; i++)
        bits |= uint64_t(1) << ((unsigned(uint8_t(text[i - 1])) * 31 + uint8_t(text[i])) & 63);
    return bits;
}

// A package directory's names sorted by version, and the character pairs of each from the
// newest back.
struct SortedNames {
    // read says the directory was tried, ok that it could be opened. A failed attempt is
    // remembered as well, so a scope does not try it again for each entry.
    bool read = false, ok = false;
    std::vector<std::string> names;
    std::vector<uint64_t> pairs;
};

// Appends to the lists, so it expects a SortedNames that has not been filled yet.
void read_sorted(const char *dir, SortedNames *s)
{
    s->read = true;
    DIR *d = opendir(unit_path(dir).c_str());
    s->ok = d != nullptr;
    if (d == nullptr)
        return;
    for (dirent *e; (e = readdir(d)) != nullptr;)
        s->names.push_back(e->d_name);
    closedir(d);
    // strverscmp compares runs of digits as numbers: "abc-1.9" sorts before "abc-1.10", where a
    // plain comparison would put 1.10 first and report the wrong newest version.
    std::sort(s->names.begin(), s->names.end(),
              [](const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    // Reverse order: pairs[0] belongs to the last, newest name, which is how the lookup indexes
    // it.
    for (auto it = s->names.rbegin(); it != s->names.rend(); ++it)
        s->pairs.push_back(char_pairs(it->data(), it->size()));
}

// The updates and downgrade directories as the lookups of this thread read them while a
// LookupScope lives: a command that shows the versions of every entry lists each directory
// once, not twice per entry, and opens the package database once, not once per entry.
// Without a scope every lookup reads afresh.
thread_local SortedNames *scoped_names = nullptr;

class LookupScope {
public:
    LookupScope()
    {
        // Only the outermost scope of a thread publishes its lists. A nested one leaves the
        // pointer alone and its lookups share what the outer scope has read.
        if (scoped_names == nullptr)
            scoped_names = names_;
        else
            nested_ = true;
    }
    ~LookupScope()
    {
        // The pointer must go before names_ does, or later lookups on this thread would use
        // destroyed lists.
        if (!nested_)
            scoped_names = nullptr;
    }
    // A copy would clear the thread's pointer in its own destructor while the first scope is still
    // in use.
    LookupScope(const LookupScope &) = delete;
    LookupScope &operator=(const LookupScope &) = delete;

private:
    RpmdbReadScope rpmdb_;
    // Index 0 holds the updates directory and index 1 the downgrade directory, matching the
    // downgrade argument of the lookup.
    SortedNames names_[2];
    bool nested_ = false;
};

// ---------------------------------------------------------------------------------------
// Content

struct ContentState {
    unsigned count = 0;
    // True when this start is not a warm one: only then do the installed versions become the cold
    // restart versions.
    bool cold = false;
};

// Handles one package of the content file: loads the entry stored under its number, brings it up
// to date from the content and the package database, and stores it again. The first package is
// also the version holder, which supplies the unit's own running version.
int content_record(EXPAT_PARSE_STATE *state, void *arg)
{
    ContentState *cs = static_cast<ContentState *>(arg);
    auto value = [state](int i) { return std::string(state->values[i] ? state->values[i] : "Unavailable"); };
    // Counted before any check, so a refused record uses up its number too.
    unsigned n = ++cs->count;
    std::string name = state->values[0] ? state->values[0] : "";
    if (name.empty()) {
        log_err("Application Content package name missed in %s for entry %d", CONTENT_FILE, int(n));
        return ERROR;
    }
    if (n > unsigned(MAX_VERSIONS)) {
        log_err("Application Content of package %s exceeds table size of %d -- discarded", name.c_str(),
                MAX_VERSIONS);
        return ERROR;
    }
    uint8_t rec[APP_SIZE] = {};
    // The stored entry is the starting point because the content file does not supply the previous
    // and cold restart versions; building the record from scratch would lose them.
    if (DM_BufferGetByName(instance_id, "application-version", int(n), sizeof rec, rec, DO_MEM) != OK) {
        DM_CHECK_LINE("DM_BufferGetByName(APPLICATION_VERSION) != OK");
        return ERROR;
    }
    std::string stored = field(rec, F_NAME);
    if (stored != name) {
        log_notice("Application version entry #%d changed from package '%s' to package '%s'", int(n), stored.c_str(),
                name.c_str());
        put_field(rec, F_NAME, name);
    }
    // The entry number takes the first four bytes, ahead of F_NAME.
    be_put32(rec, n);
    put_field(rec, F_DEVICE, value(1));
    put_field(rec, F_FUNCTION, value(2));
    put_field(rec, F_SOURCE, value(3));
    char version[64] = "", itime[32] = "";
    if (find_rpmdb_package_info(name.c_str(), version, sizeof version, itime, sizeof itime) != OK) {
        put_field(rec, F_INSTALLED, "");
        log_err("Application package %s is not installed", name.c_str());
        if (cs->cold)
            put_field(rec, F_COLD, "");
    } else {
        std::string installed = field(rec, F_INSTALLED);
        // Previous changes only when the version does. With 1.2 stored and 1.3 in the database,
        // previous becomes 1.2 and installed 1.3; a further restart with 1.3 leaves both alone.
        if (installed != version) {
            put_field(rec, F_PREVIOUS, installed);
            put_field(rec, F_INSTALLED, version);
        }
        if (cs->cold) {
            std::string cold = field(rec, F_COLD);
            // An empty cold version means there is nothing to compare with yet. Otherwise a cold
            // version of 1.10 and a package of 1.9 is logged as a downgrade.
            if (!cold.empty() && strverscmp(version, cold.c_str()) < 0)
                log_err("Application version has been downgraded from %s to %s", cold.c_str(), version);
            put_field(rec, F_COLD, version);
        }
    }
    if (n == 1) {
        {
            // The lock covers just the assignment and is released before the parameters are set.
            std::lock_guard<std::mutex> g(state_mutex);
            holder = name;
        }
        if (DM_BufferSetByName(instance_id, "version-package-name", 0, int(name.size()) + 1, name.c_str(),
                               DO_MEM) != OK)
            log_err("Version holder package name set failed for %s", name.c_str());
        // Read back from the record: after a cold start it is the version just stored, after a
        // warm start still that of the last cold restart.
        std::string cold = field(rec, F_COLD);
        if (!cs->cold && cold != version)
            log_err("%s Application Version changed without cold restart: cold restart version: %s, Latest version: "
                    "%s",
                    name.c_str(), cold.c_str(), version);
        // The unit's running version is the cold restart one, so a package installed since then
        // does not show as running.
        if (DM_BufferSetByName(instance_id, "running-version-idu", 0, int(cold.size()) + 1, cold.c_str(), DO_MEM) !=
            OK)
            log_err("Running IDU version set failed for %s", name.c_str());
    }
    // Stored: the next start takes its cold restart and previously installed versions from it.
    if (DM_BufferSetByName(instance_id, "application-version", int(n), sizeof rec, rec,
                           DO_MEM | DO_FILE | DO_NOTIFY) != OK)
        DM_CHECK_LINE("DM_BufferSetByName(APPLICATION_VERSION) != OK");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks and viewers

int app_version_get(ENTITY_ID, int index, int len, void *dst)
{
    // A buffer shorter than a record is refused, since the fields below are written at fixed
    // offsets.
    if (len < int(APP_SIZE))
        return ERROR;
    uint8_t *rec = static_cast<uint8_t *>(dst);  // the stored entry
    std::string name = field(rec, F_NAME);
    char version[64] = "", itime[32] = "";
    // On entry the record holds the stored values; the fields that can change while the unit runs
    // are looked up again here, on each read.
    if (name.empty() || find_rpmdb_package_info(name.c_str(), version, sizeof version, itime, sizeof itime) != OK) {
        std::snprintf(version, sizeof version, "Unavailable");
        std::snprintf(itime, sizeof itime, "Unavailable");
    }
    put_field(rec, F_INSTALLED, version);
    put_field(rec, F_TIME, itime);
    std::string source = field(rec, F_SOURCE), running = "N/A";
    // The source text selects where the running version comes from: the kernel, the last cold
    // restart, or a parameter whose path begins with '/'. Entries with "rfu" in the name, or
    // "radio" or "pwc" in the path, are not queried and show "N/A".
    if (source == "#kernel") {
        char release[128] = "";
        if (get_kernel_release(release, sizeof release) == OK)
            running = release;
    } else if (source == "#cold_restart") {
        running = field(rec, F_COLD);
    } else if (!source.empty() && source[0] == '/' && name.find("rfu") == std::string::npos &&
               source.find("radio") == std::string::npos && source.find("pwc") == std::string::npos) {
        // One byte more than is asked for, and zeroed, so the text stays terminated.
        char text[31] = "";
        if (DM_BufferGet(source.c_str(), 30, text, DO_DEF) == OK)
            running = text;
        else
            log_err("get running version failed for %s", source.c_str());
    }
    put_field(rec, F_RUNNING, running);
    char v[31] = "";
    // The dash closes the name, so package "abc" is not given the versions of "abcd".
    std::string prefix = name + "-";
    // Both lookups share v. put_field copies the first result into the record before the second
    // lookup overwrites it.
    put_field(rec, F_UPGRADE, MNG_SOFTWARE_find_update_version(prefix.c_str(), v, sizeof v, 0) == OK ? v : "N/A");
    put_field(rec, F_DOWNGRADE, MNG_SOFTWARE_find_update_version(prefix.c_str(), v, sizeof v, 1) == OK ? v : "N/A");
    (void)index;
    return OK;
}

// The newest version of the type's images of one kind (".sw." or ".fw."), "N/A" without.
std::string rfu_image_version(const std::string &type, const char *kind)
{
    // The image name must contain the type followed directly by the kind: for type "rfu-T" and
    // ".sw.", the name "rfu-T.sw.2.5" gives "2.5".
    std::string prefix = type + kind;
    SortedNames images;
    read_sorted(RFU_DIR, &images);
    // Walked from the newest name back, so the first match is the answer. Up to 15 characters are
    // returned, of which put_field keeps 14.
    for (auto it = images.names.rbegin(); it != images.names.rend(); ++it)
        if (it->find("rfu") != std::string::npos && it->find(prefix) != std::string::npos)
            return it->substr(it->find(prefix) + prefix.size(), 15);
    return "N/A";
}

int rfu_version_get(ENTITY_ID, int, int len, void *dst)
{
    if (len < int(RFU_SIZE))
        return ERROR;
    uint8_t *rec = static_cast<uint8_t *>(dst);
    // The stored type drives the search. The two versions are replaced on each read, so a new
    // image shows up without a restart.
    std::string type = field(rec, R_TYPE);
    put_field(rec, R_SW, rfu_image_version(type, ".sw."));
    put_field(rec, R_FW, rfu_image_version(type, ".fw."));
    return OK;
}

}  // namespace

// A const object at namespace scope is local to its source file in C++; declaring it extern first
// lets other files refer to it.
extern const DM_BUFFER_DESC mng_sw_app_version_desc;
const DM_BUFFER_DESC mng_sw_app_version_desc = {int32_t(APP_SIZE), nullptr, app_version_get, nullptr, nullptr, 0,
                                                nullptr};
extern const DM_BUFFER_DESC mng_sw_rfu_version_desc;
const DM_BUFFER_DESC mng_sw_rfu_version_desc = {int32_t(RFU_SIZE), nullptr, rfu_version_get, nullptr, nullptr, 0,
                                                nullptr};

int mng_sw_app_version_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // The text form is for display only and cannot be turned back into a record.
    if (dir == TO_INT)
        return ERROR;
    const uint8_t *rec = static_cast<const uint8_t *>(value);
    int n = long_listing
                ? std::snprintf(text, size_t(len), "%-*s %-*s %-*s %-*s %-*s %-*s %-*s %-*s %-*s", 20,
                                field(rec, F_NAME).c_str(), 12, field(rec, F_DEVICE).c_str(), 30,
                                field(rec, F_RUNNING).c_str(), 30, field(rec, F_INSTALLED).c_str(), 19,
                                field(rec, F_TIME).c_str(), 30, field(rec, F_FUNCTION).c_str(), 30,
                                field(rec, F_COLD).c_str(), 30, field(rec, F_UPGRADE).c_str(), 30,
                                field(rec, F_DOWNGRADE).c_str())
                : std::snprintf(text, size_t(len), "%-*s %-*s %-*s %-*s %-*s %-*s", 20, field(rec, F_NAME).c_str(),
                                12, field(rec, F_DEVICE).c_str(), 30, field(rec, F_RUNNING).c_str(), 30,
                                field(rec, F_INSTALLED).c_str(), 30, field(rec, F_UPGRADE).c_str(), 30,
                                field(rec, F_DOWNGRADE).c_str());
    // snprintf returns the length the full text would have. With len 400 and n 410, 399 characters
    // fit and 410 - 400 + 1 = 11 are lost.
    if (n >= len)
        log_debug("Application Version info is cut by %d characters", n - len + 1);
    return OK;
}

int mng_sw_rfu_version_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_INT)
        return ERROR;
    const uint8_t *rec = static_cast<const uint8_t *>(value);
    int n = std::snprintf(text, size_t(len), "%-*s %-*s %-*s", 30, field(rec, R_DISPLAY).c_str(), 15,
                          field(rec, R_SW).c_str(), 15, field(rec, R_FW).c_str());
    if (n >= len)
        log_debug("RFU Version info is cut by %d characters", n - len + 1);
    return OK;
}

unsigned MNG_SOFTWARE_get_version_count()
{
    std::lock_guard<std::mutex> g(state_mutex);
    // entry_count also includes records refused for lack of room, so it is capped to the rows the
    // table has.
    return std::min(entry_count, unsigned(MAX_VERSIONS));
}

// Writes the newest version offered for a package to dst, from the downgrade directory or else the
// updates directory. prefix is the package name with its closing dash. Returns ERROR, with dst
// untouched, when the directory cannot be opened or nothing fits.
int MNG_SOFTWARE_find_update_version(const char *prefix, char *dst, int size, int downgrade)
{
    SortedNames own;
    SortedNames *listing = scoped_names != nullptr ? &scoped_names[downgrade ? 1 : 0] : &own;
    // Inside a LookupScope only the first lookup per directory gets here; without one the local
    // list is always unread.
    if (!listing->read)
        read_sorted(downgrade ? DOWNGRADE_DIR : UPDATES_DIR, listing);
    if (!listing->ok)
        return ERROR;
    // The newest name wins: the walk goes from the newest back to the first that matches.
    size_t plen = std::strlen(prefix);
    const uint64_t pairs = char_pairs(prefix, plen);
    const size_t count = listing->names.size();
    for (size_t back = 0; back < count; back++) {
        const std::string &n = listing->names[count - 1 - back];
        // A version must start right after the prefix: for "abc-", "abc-2.5.noarch.rpm" passes
        // this test and "abc-extra-2.5.noarch.rpm" does not. The cheap tests come first and the
        // substring search last.
        if (n.size() <= plen || !std::isdigit(static_cast<unsigned char>(n[plen])) ||
            (pairs & ~listing->pairs[back]) != 0 || n.find(prefix) == std::string::npos)
            continue;
        // What follows the prefix, up to the package suffix, is the version: "2.5.1.noarch.rpm"
        // gives "2.5.1". A name with neither suffix is passed over and the next older one tried.
        std::string rest = n.substr(plen, 50);
        size_t end = rest.find(".v300e2.rpm");
        if (end == std::string::npos)
            end = rest.find(".noarch.rpm");
        if (end == std::string::npos)
            continue;
        std::snprintf(dst, size_t(size), "%s", rest.substr(0, std::min(end, size_t(30))).c_str());
        return OK;
    }
    return ERROR;
}

namespace mng_sw {

const std::string &version_holder()
{
    // The caller gets a reference to its own thread's copy, which stays usable after the lock is
    // gone. The next call on the same thread overwrites it.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> g(state_mutex);
    copy = holder;
    return copy;
}

// Rebuilds the version table at start from the content file. Returns ERROR when that file is
// absent, otherwise the parser's result.
int versions_init()
{
    // Lock files of an older package database would keep the library waiting.
    glob_t g = {};
    if (glob(unit_path("/var/lib/rpm/__db.*").c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++)
            unlink(g.gl_pathv[i]);
    globfree(&g);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        // Reset first, so without a content file the holder reads "N/A" and the listing reports
        // that there are no versions.
        holder = "N/A";
        entry_count = 0;
    }
    std::string path = unit_path(CONTENT_FILE);
    if (access(path.c_str(), F_OK) != 0)
        return ERROR;
    // content_record addresses its values by position in this list, so the order matters: 0 is the
    // package name, 1 the device, 2 the function and 3 the source of the running version.
    static const char *const names[] = {"package_name",         "target_device",   "target_function",
                                        "get_running_version",  "last_restart_version", "running_version",
                                        "installed_version",    "install_time"};
    ContentState cs;
    cs.cold = GLOBAL_IsWarmStart() != 1;
    int err = expat_XMLParse(path.c_str(), names, 8, "application_content", content_record, &cs);
    // Locked only after the parse, because content_record takes the same mutex for the first
    // package and would block on itself.
    std::lock_guard<std::mutex> lock(state_mutex);
    entry_count = cs.count;
    return err;
}

// Fills the eight model rows with their names. The versions start as "N/A" and rfu_version_get
// replaces them when a row is read.
int rfu_versions_init()
{
    int result = OK;
    bool def = INVENTORY_IsDefaultProductName() == 1;
    for (int row = 1; row <= 8; row++) {
        uint8_t rec[RFU_SIZE] = {};
        be_put32(rec, uint32_t(row));
        put_field(rec, R_DISPLAY, def ? models[row - 1].display : models[row - 1].type);
        put_field(rec, R_TYPE, models[row - 1].type);
        put_field(rec, R_SW, "N/A");
        put_field(rec, R_FW, "N/A");
        // A row that cannot be stored does not stop the others; the result still reports it.
        if (DM_BufferSetByName(instance_id, "rfu-version", row, sizeof rec, rec, DO_MEM) != OK)
            result = ERROR;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Gates

int check_disk_space()
{
    // Returns 1 when the download may go on, 0 when space is short, and ERROR when the setting
    // cannot be read. With version management disabled, space is not checked and the answer is 1.
    uint32_t admin = 0;
    if (get_int("version-management-admin", 0, &admin) != OK)
        return ERROR;
    if (admin != ENABLE) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "VERSION MANAGEMENT FEATURE is DISABLED! \n");
        return 1;
    }
    if (UTILS_get_free_disk_space() < MIN_FREE_SPACE) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "MNG SOFTWARE: Not enough free disk space for download \n");
        return 0;
    }
    return 1;
}

// Reports a gate's refusal twice: as the current error code and as a line in the download or
// install log. Without a log file only the code remains.
void gate_log(bool download, int code)
{
    DM_ErrnoSet(code);
    int fd = open_log(download ? DOWNLOAD_LOG : INSTALL_LOG);
    if (fd < 0)
        return;
    char text[512] = "";
    if (DM_GetStrErr(code, sizeof text, text) != OK)
        std::snprintf(text, sizeof text, "%s ERROR: error number = %d (error string not found)\n",
                      download ? "DOWNLOAD" : "INSTALL", code);
    else
        std::strncat(text, "\n", sizeof text - std::strlen(text) - 1);
    if (write(fd, text, std::strlen(text)) < 0)
        log_err("mng-software: cannot write the gate's log, errno %d", errno);
    close(fd);
}

}  // namespace mng_sw

namespace {

using Board = std::pair<uint32_t, uint32_t>;

// Collects one type and sub-type pair. A record lacking either is logged and left out, and OK is
// returned so that the rest of the list is still read.
int board_record(EXPAT_PARSE_STATE *state, void *arg)
{
    auto *list = static_cast<std::vector<Board> *>(arg);
    if (state->values[0] == nullptr) {
        log_err("ERROR: MNG_SOFTWARE_installation_control_record_process - field 'supported'/'board type' is "
                "missing.\n");
        return OK;
    }
    if (state->values[1] == nullptr) {
        log_err("ERRRO: MNG_SOFTWARE_installation_control_record_process - field 'supported'/'board sub-type' is "
                "missing.\n");
        return OK;
    }
    list->emplace_back(uint32_t(std::strtoul(state->values[0], nullptr, 10)),
                       uint32_t(std::strtoul(state->values[1], nullptr, 10)));
    return OK;
}

// The version-management file must be a regular file of this daemon's user: the script
// that fetched it runs as the daemon, and nothing else may place a list here.
bool own_regular_file(const std::string &path)
{
    struct stat st = {};
    // lstat does not follow a symbolic link, so a link fails the regular-file test even when its
    // target would pass.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// 1 allowed, 0 refused, -1 unparsable; the file is removed in every case.
int board_listed(const char *file, bool supported, uint32_t type, uint32_t sub)
{
    std::string path = unit_path(file);
    std::vector<Board> list;
    static const char *const names[] = {"board_type", "board_sub_type"};
    int err = own_regular_file(path)
                  ? expat_XMLParse(path.c_str(), names, 2, supported ? "supported" : "unsupported", board_record, &list)
                  : ERROR;
    // Removed before the result is looked at, so this list cannot be mistaken for the answer to a
    // later check.
    unlink(path.c_str());
    if (err != OK)
        return ERROR;
    bool listed = false;
    for (const Board &b : list) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: Version Management - Board type = %u, Board Sub type = %u \n",
                  b.first, b.second);
        if (b.first == type && b.second == sub) {
            DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: Version Management - board is in supported list\n");
            listed = true;
        }
    }
    // In a supported list being listed allows the board; in an unsupported list being absent does.
    // A board not found gives false == true, so 0, for the first kind, and false == false, so 1,
    // for the second.
    return listed == supported ? 1 : 0;
}

// Decides for packages that carry neither list. Types 0 to 6 count as old with any sub-type, type
// 7 only up to sub-type 4: 7/4 is old, 7/5 and 8/0 are not.
bool old_board(uint32_t type, uint32_t sub) { return type < 8 && !(type == 7 && sub > 4); }

int board_identity(uint32_t *type, uint32_t *sub)
{
    if (DM_IntGet("platform/inventory/board-type", type, DO_DEF) != OK ||
        DM_IntGet("platform/inventory/board-sub-type", sub, DO_DEF) != OK)
        return unexpected("DM_IntGet(BOARD_TYPE)", __LINE__);
    return OK;
}

// The download gate's answer from a version-management file: OK when allowed, else ERROR
// with the code written to the download log.
int download_listed(const char *file, bool supported, uint32_t type, uint32_t sub)
{
    int listed = board_listed(file, supported, type, sub);
    if (listed == 1)
        return OK;
    // A list that could not be used and a board that is refused get different codes in the log.
    gate_log(true, listed < 0 ? 9502 : 9500);
    return ERROR;
}

// The scripts drop their lists in the unit's tmp, which every account may write: the folders
// on the way are made root's before they run (what another account planted there is moved
// aside), and the old lists go. false when the folders cannot be made so (logged).
bool prepare_version_files()
{
    if (util_own_folders_in_shared_dir(unit_path("/tmp").c_str(), VERSION_FOLDER) != 0) {
        log_err("Version Management: cannot make %s the unit's own: %s", VERSION_FOLDER, strerror(errno));
        return false;
    }
    // The gates tell which list a package has by whether the file exists after the script ran, so
    // one left from an earlier run would be taken for a new answer.
    unlink(unit_path(MANAGEMENT_FILE).c_str());
    unlink(unit_path(CONTROL_FILE).c_str());
    return true;
}

}  // namespace

namespace mng_sw {

// Asks the server's package whether this board may take the version. The supported list decides
// when there is one; for a downgrade the older unsupported list is tried next, then the board's
// age. Except when the board's identity cannot be read, each refusal leaves its code in the
// download log.
int verify_download(uint32_t flags)
{
    uint32_t admin = 0;
    if (get_int("version-management-admin", 0, &admin) != OK || admin != ENABLE) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "  VERSION MANAGEMENT FEATURE is DISABLED! \n");
        return OK;
    }
    // Checked before the script runs, as that already fetches a package.
    if (check_disk_space() == 0) {
        gate_log(true, 9506);
        return ERROR;
    }
    if (!prepare_version_files()) {
        gate_log(true, 9501);
        return ERROR;
    }
    uint32_t type = 0, sub = 0;
    if (board_identity(&type, &sub) != OK)
        return ERROR;
    std::string url = get_text("server-url", 127), login = get_text("server-login", 20);
    std::string password = get_text("server-password", 50), name = get_text("version-package-name", 20);
    // The script takes this word as "no password".
    if (password.empty())
        password = "nopassw";
    // An address starting with 's' or 'S' selects the secure mode. An empty address is fine here:
    // index 0 of an empty string reads as NUL and gives "0".
    std::string secure = (url[0] == 's' || url[0] == 'S') ? "1" : "0";
    // One run of the fetching script with its output sent to /dev/null. A status other than 0
    // means the fetch failed; a package without the wanted list shows only by the missing file.
    auto run = [&](const std::string &sec, const char *last) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int status = run_tool({"/etc/qomd/version_control_script", url, login, password, sec, name, last}, "", null);
        if (null >= 0)
            close(null);
        DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: MNG_SOFTWARE_verify_download - cmd_status = %d \n", status);
        if (status == 2)
            log_err("Version Management: Could not fetch RPM file from server!");
        else if (status != 0)
            log_err("Version Management: Problem during version management script - cannot continue!");
        return status;
    };
    int result = ERROR;
    if (run(secure, "0") != 0) {
        gate_log(true, 9501);
    } else if (access(unit_path(MANAGEMENT_FILE).c_str(), F_OK) == 0) {
        result = download_listed(MANAGEMENT_FILE, true, type, sub);
    } else if (!(flags & CMD_FLAG_DOWNGRADE)) {
        gate_log(true, 9500);
    } else if (run("0", "1") != 0) {
        gate_log(true, 9501);
    } else if (access(unit_path(CONTROL_FILE).c_str(), F_OK) == 0) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: Found old version management xml in rpm.\n");
        result = download_listed(CONTROL_FILE, false, type, sub);
    } else if (old_board(type, sub)) {
        result = OK;
    } else {
        gate_log(true, 9500);
    }
    // Unlike a memset just before the string is destroyed, this call is not removed by the
    // optimiser.
    explicit_bzero(password.data(), password.size());
    return result;
}

// The same decision for a package already in dir. The return value says whether a decision was
// reached, and *allowed what it is: OK with 0 is a refusal, ERROR means the check itself failed.
int verify_downgrade(const std::string &dir, int *allowed)
{
    *allowed = 0;
    uint32_t admin = 0;
    if (get_int("version-management-admin", 0, &admin) != OK || admin != ENABLE) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "VERSION MANAGEMENT FEATURE is DISABLED! \n");
        *allowed = 1;
        return OK;
    }
    uint32_t type = 0, sub = 0;
    if (board_identity(&type, &sub) != OK)
        return ERROR;
    std::string name = get_text("version-package-name", 20);
    if (!prepare_version_files()) {
        gate_log(false, 9503);
        return ERROR;
    }
    // Asks the script to take one named file out of the package. Status 0 without the file
    // afterwards means the package does not contain it.
    auto run = [&](const char *file) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int status = run_tool({"/etc/qomd/downgrade_version_control_script", name, unit_path(dir), file}, "", null);
        if (null >= 0)
            close(null);
        return status;
    };
    if (run("/usr/local/etc/software_installation_management.xml") != 0) {
        gate_log(false, 9503);
        return ERROR;
    }
    int listed = 0;
    if (access(unit_path(MANAGEMENT_FILE).c_str(), F_OK) == 0) {
        listed = board_listed(MANAGEMENT_FILE, true, type, sub);
    } else {
        // Reached only without a supported list; the older unsupported list is then asked for, and
        // the board must be absent from it.
        if (run("/usr/local/etc/software_installation_control.xml") != 0) {
            gate_log(false, 9503);
            return ERROR;
        }
        // Neither list is in the package, so the board's age decides.
        if (access(unit_path(CONTROL_FILE).c_str(), F_OK) != 0) {
            if (old_board(type, sub))
                *allowed = 1;
            else
                gate_log(false, 9504);
            return OK;
        }
        listed = board_listed(CONTROL_FILE, false, type, sub);
    }
    if (listed < 0) {
        gate_log(false, 9502);
        return ERROR;
    }
    if (listed == 1) {
        DM_LogMsg(instance_id, 0xFFFFFFFF, "DEBUG: MNG_SOFTWARE_verify_downgrade - unit is downgradble. \n");
        *allowed = 1;
    } else {
        gate_log(false, 9504);
    }
    return OK;
}

}  // namespace mng_sw

int MNG_Software_VERSIONS_IDU(ENTITY_ID id, int argc, char **argv)
{
    bool lng = false;
    if (argc > 1 && std::strcmp(argv[1], "--long") == 0) {
        lng = true;
    } else if (argc > 1 && argv[1][0] != '\0') {
        CMD_printf("\nUsage: %s\n", "versions-idu");
        return ERROR;
    }
    unsigned count = MNG_SOFTWARE_get_version_count();
    if (count == 0) {
        CMD_printf("No IDU application versions information available. Please check/install version holder package "
                   "and reset the system.\n");
        return OK;
    }
    // Set after the early returns, so none of them can leave the long form switched on for a later
    // display.
    long_listing = lng;
    // Lives until the function returns, so the lookups for all rows share one reading of each
    // package directory.
    LookupScope lookups;
    CMD_printf("%s\n", lng ? "Package_Name         Target_Dev   Running_Version            Installed_Version          "
                             "Install_Time        Target_Function                Cold_Restart_Version       "
                             "Upgrade_Version            Downgrade_Version"
                           : "Package_Name         Target_Dev   Running_Version            Installed_Version          "
                             "Upgrade_Version            Downgrade_Version");
    for (unsigned i = 1; i <= count; i++) {
        uint8_t rec[APP_SIZE] = {};
        // The widest row is the long one: its columns add up to 231 and the eight spaces between
        // them make 239, so it fits.
        char text[400] = "";
        // An entry that cannot be read is left out and the listing goes on.
        if (DM_BufferGetByName(id, "application-version", int(i), sizeof rec, rec, DO_DEF) != OK)
            continue;
        mng_sw_app_version_viewer(TO_STR, text, rec, sizeof text, int(i), nullptr);
        CMD_printf("%s\n", text);
    }
    long_listing = false;
    return OK;
}

int MNG_Software_VERSIONS_RFU(ENTITY_ID id, int argc, char **argv)
{
    if (argc > 1 && argv[1][0] != '\0') {
        CMD_printf("\nUsage: %s\n", "versions-rfu");
        return ERROR;
    }
    CMD_printf("Type       SW Version      FW Version\n");
    for (int row = 1; row <= 8; row++) {
        uint8_t rec[RFU_SIZE] = {};
        // A row takes 30 + 15 + 15 characters and two spaces, 62 in all.
        char text[80] = "";
        // Reading a row brings in the versions of the images present now, not those found at
        // start.
        if (DM_BufferGetByName(id, "rfu-version", row, sizeof rec, rec, DO_DEF) != OK)
            continue;
        mng_sw_rfu_version_viewer(TO_STR, text, rec, sizeof text, row, nullptr);
        CMD_printf("%s\n", text);
    }
    return OK;
}
