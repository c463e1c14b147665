// The commands of "service-oam": the CFM configuration of the ONM daemon (domains,
// associations, remote MEPs, continuity-check admin and interval, debug flags), the MD
// lookups the CFM commands share, and the view lists with their prepare and show commands.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "engine/vrex.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/ether.h>
#include <string>
#include <vector>

namespace {

// fail() puts these codes in the DM errno while the command itself just returns ERROR, so the
// errno is what tells one refusal from another.
enum : int {
    DM_ERR_NOT_PRINTABLE = 20,
    DM_ERR_MAC_MULTICAST = 2004,
    DM_ERR_NO_MD = 2006,
    DM_ERR_MD_EXISTS = 2007,
    DM_ERR_LEVEL_TAKEN = 2008,
    DM_ERR_LEVEL_MISMATCH = 2009,
    DM_ERR_NO_MA = 2010,
    DM_ERR_MA_EXISTS = 2011,
    DM_ERR_NO_RMEP = 2012,
    DM_ERR_RMEP_NOT_THERE = 2013,
    DM_ERR_MA_REFUSED = 2017,
    DM_ERR_BAD_MAC = 2018,
    DM_ERR_RMEPS_FULL = 2024,
    DM_ERR_MD_NAME_LONG = 2026,
    DM_ERR_MA_NAME_LONG = 2027,
    DM_ERR_RMEP_IS_LOCAL = 2032,
};

// MAX_LEVEL serves twice: as the top of the level range and as the last position tried when the MD
// table is scanned from 1. BATCH is both the count asked of the daemon and the length of the array
// that receives the records, so the two uses must stay equal.
constexpr int MAX_NAME = 20, MAX_LEVEL = 7, MAX_VLAN = 4090, MAX_MEP_ID = 8191, BATCH = 10;
constexpr uint32_t DEBUG_CMD = 0x20000000, DEBUG_MAID = 0x40000000;
const char *const UNKNOWN = "Unknown or missing option\n";
const char *const LEVEL_HELP = "Domain level[%d-%d]\n";
const char *const VLAN_HELP = "VLAN ID[%d-%d]\n";

// Callers either return this result as their own failure or drop it where the command can go on
// without the failed step.
int unexpected(const char *call, int line) { return MK_LogUnexpected(SOAM_MODULE_FILE, call, line); }

// Runs at the end of a command that has changed the configuration. A failure is logged and goes no
// further: the daemon already holds the change, so the command still returns OK.
void write_needed()
{
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
}

int fail(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

int missing()
{
    CMD_printf("%s", UNKNOWN);
    return ERROR;
}

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0; }

// Whole decimal numbers in range ("" is 0).
bool number_in(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Only the tail is checked, so empty text gets through as 0; the callers here use a low bound
    // of 1, which then refuses it. "7x" stops at the x and fails, and digits too large for a long
    // come back from strtol as LONG_MAX and fail the range test.
    if (*end != '\0')
        return false;
    *out = v;
    // The value is already stored when the range test fails, so a caller may use it only after
    // true.
    return v >= low && v <= high;
}

// The help of the first argument position (1..positions) that is "--help", else "<cr>" for
// a last "--help"; true when help was printed.
bool help(int argc, char **argv, int positions, const std::function<void(int)> &print)
{
    // The leftmost "--help" within the described positions wins, so print gets the lowest matching
    // position and can look at the arguments before it.
    for (int i = 1; i <= positions && i < argc; ++i)
        if (is_help(argv[i])) {
            print(i);
            return true;
        }
    // Reached when "--help" stands behind the described positions. "ccm-admin" describes three, so
    // a "--help" given as its fourth argument prints "<cr>" to say that nothing more is expected.
    if (argc > 1 && is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

// The format must hold exactly two %d, for the fixed low end 1 and the given high end.
int range_msg(const char *fmt, int high) { return CMD_printf(fmt, 1, high); }

bool level_arg(const char *text, long *level)
{
    if (number_in(text, 1, MAX_LEVEL, level))
        return true;
    CMD_printf("Wrong Domain level[%d-%d]\n", 1, MAX_LEVEL);
    return false;
}

bool vlan_arg(const char *text, long *vlan)
{
    if (number_in(text, 1, MAX_VLAN, vlan))
        return true;
    CMD_printf("Wrong VLAN ID[%d-%d]\n", 1, MAX_VLAN);
    return false;
}

std::string md_name_at(const uint8_t *mds, int pos)
{
    // A name may fill its whole field without a terminator; the extra zeroed byte ends the string
    // in that case.
    char name[SMI_CFM_NAME_SIZE + 1] = {};
    std::memcpy(name, mds + pos * SMI_CFM_MD_INFO_SIZE + onm::MD_NAME, SMI_CFM_NAME_SIZE);
    return name;
}

// A position whose level reads 0xFFFFFFFF holds no domain. Scans of the table test this before
// they use the name or level found there.
bool md_used(const uint8_t *mds, int pos) { return soam_md_level(mds, pos) != 0xFFFFFFFFu; }

// Walks a daemon list in batches of 10 after the last record of the previous batch.
template <typename Record, typename Read, typename Each> void batches(Read read, Each each)
{
    Record cursor{};
    Record batch[BATCH];
    // The first read passes 1 and a zeroed cursor, later ones pass 0 and the last record seen.
    // With 23 records the reads give 10, 10 and 3, and the short batch ends the walk; with 20 it
    // takes a third read, returning nothing, to find the end.
    for (int first = 1;; first = 0) {
        int n = read(first, &cursor, batch);
        // A negative result ends the walk just as an empty one does, and nothing is reported to
        // the caller.
        if (n <= 0)
            return;
        for (int i = 0; i < n && i < BATCH; ++i)
            each(batch[i]);
        if (n < BATCH)
            return;
        cursor = batch[n - 1];
    }
}

// Binds the daemon's MA reader to the batch walk for one domain. The callback gets a reference
// into the walk's own array, so it must copy what it wants to keep after it returns.
template <typename Each> void each_ma(const char *md, Each each)
{
    batches<smi_cfm_ma_info>(
        [&](int first, smi_cfm_ma_info *cursor, smi_cfm_ma_info *out) {
            return smi_cfm_ma_list_get(azg, IPI_BRIDGE_NAME, md, BATCH, first, cursor, out);
        },
        each);
}

int read_vlan_db(VlanBitmap *db)
{
    if (bridge_read_vlan_db(BRIDGE_get_id(), *db) != OK)
        return unexpected("DM_BufferGetByName(BRIDGE_get_id(), VLAN_DB, 0, sizeof(vlan_bmp), vlan_bmp, DO_DEF)",
                          __LINE__);
    return OK;
}

// The bitmap is a row of big-endian 32-bit words with the lowest VLAN in the lowest bit. VLAN 100
// lies in word 100 / 32 = 3, which starts at byte 12, at bit 100 % 32 = 4. The 512 bytes cover 0
// to 4095, so v must not exceed that.
bool vlan_in(const std::array<uint8_t, 512> &db, uint32_t v) { return (be_get32(&db[v / 32 * 4]) >> (v % 32)) & 1u; }

// The commands branch on the index in this table, 0 for add and 1 for remove. The two help tables
// below go with it entry by entry, so all three must keep the same order.
const char *const MD_OPS[] = {"add", "remove"};
const char *const DOMAIN_HELP[] = {"Add a maintenance domain (MD)", "Remove a maintenance domain (MD)"};
const char *const MA_HELP[] = {"Add a maintenance association (MA)", "Remove a maintenance association (MA)"};
const char *const RMEP_OPS[] = {"set", "remove"};
const char *const RMEP_HELP[] = {"Add/Modify a remote maintenance end point (RMEP)",
                                 "Remove a remote maintenance end point (RMEP)"};
// Here enable is index 0 and disable 1, the reverse of DEBUG_OPS, so the two tables can't stand in
// for each other.
const char *const CCM_OPS[] = {"enable", "disable"};
const char *const CCM_HELP[] = {"Enable Continuity Check Message (CCM)", "Disable Continuity Check Message (CCM)"};
// The index is the interval code given to the daemon. Four blanks at the front keep "1-sec" at 4
// and "10-min" at 7; removing them would shift the codes. INTERVAL_TEXTS must stay parallel,
// because the help call takes both tables with one count.
const char *const INTERVAL_WORDS[] = {"", "", "", "", "1-sec", "10-sec", "1-min", "10-min"};
const char *const INTERVAL_TEXTS[] = {"", "", "", "", "1 second", "10 seconds", "1 minute", "10 minutes"};
// The index is sent to the daemon as the new status of the flag, so "disable" has to stay 0 and
// "enable" 1.
const char *const DEBUG_OPS[] = {"disable", "enable"};
// The index is sent to the daemon as the flag number, so reordering or inserting an entry changes
// which flag a word switches.
const char *const DEBUG_FLAGS[] = {"cfm_api_flag", "loopback_flag", "linktrace_flag", "cfm_pdu_flag",
                                   "cfm_sock_flag", "cfm_ccm_flag",  "onm_api_server"};
const char *const MD_KINDS[] = {"md-name", "md-level"};

// Gives the index of the word in the table; callers take a negative result as no match.
int word_of(const char *w, const char *const *words, int n) { return GLOBAL_get_option(w, words, n); }

bool name_ok(const char *name) { return GLOBAL_IsPrintableName(name) == 1; }

// ----- "domain"

int SERVICE_OAM_domain(uint32_t, int argc, char **argv)
{
    // Association and VLAN are optional as a pair. The help for position 4 therefore also prints
    // "<cr>", since the command may end after the level.
    if (help(argc, argv, 5, [](int pos) {
            switch (pos) {
            case 1: GLOBAL_command_help(MD_OPS, DOMAIN_HELP, 2); break;
            case 2: CMD_printf("Domain name\n"); break;
            case 3: range_msg(LEVEL_HELP, MAX_LEVEL); break;
            case 4: CMD_printf("Association name\n%s\n", "<cr>"); break;
            default: range_msg(VLAN_HELP, MAX_VLAN);
            }
        }))
        return OK;
    // argc counts the command name too, so operation, domain and level make 4.
    if (argc < 4)
        return missing();
    const char *md = argv[2];
    if (std::strlen(md) > MAX_NAME)
        return fail(DM_ERR_MD_NAME_LONG);
    long level = 0, vlan = 0;
    if (!level_arg(argv[3], &level))
        return ERROR;
    // One copy of the MD table, read before anything is changed, serves both branches below. Names
    // and levels compared later in the command come from this copy and not from a fresh read.
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    // An empty fifth argument counts as no association, and the command then acts on the domain
    // alone.
    const bool ma_part = argc > 4 && argv[4][0] != '\0';
    const char *ma = ma_part ? argv[4] : nullptr;
    if (ma_part) {
        // An association without a VLAN is refused: naming it raises the required argument count
        // from 4 to 6.
        if (argc < 6)
            return missing();
        if (std::strlen(ma) > MAX_NAME)
            return fail(DM_ERR_MA_NAME_LONG);
        if (!vlan_arg(argv[5], &vlan))
            return ERROR;
        if (BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
            return ERROR;
    }
    // The operation is looked up after the other arguments, so a bad level or VLAN is reported
    // before an unknown operation.
    const int op = word_of(argv[1], MD_OPS, 2);
    if (op < 0)
        return missing();
    smi_cfm_ma_info ma_info{};
    if (op == 0) {
        bool md_exists = false;
        // Suppose "metro" is to be added at level 3. If the table has "metro" already, the command
        // is refused without an association, refused with one when the stored level isn't 3, and
        // otherwise goes on to add the association to the existing domain. If another name is met
        // at level 3 first, the level is taken.
        for (int pos = 1; pos <= MAX_LEVEL; ++pos) {
            if (!md_used(mds, pos))
                continue;
            if (md_name_at(mds, pos) == md) {
                if (!ma_part)
                    return fail(DM_ERR_MD_EXISTS);
                if (soam_md_level(mds, pos) != uint32_t(level))
                    return fail(DM_ERR_LEVEL_MISMATCH);
                md_exists = true;
                break;
            }
            if (soam_md_level(mds, pos) == uint32_t(level))
                return fail(DM_ERR_LEVEL_TAKEN);
        }
        // The association is checked before the domain is created, so a duplicate or unprintable
        // association name doesn't leave a new, empty domain behind.
        if (ma_part) {
            if (smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md, ma, int(vlan), &ma_info) == 0)
                return fail(DM_ERR_MA_EXISTS);
            if (!name_ok(ma))
                return fail(DM_ERR_NOT_PRINTABLE);
        }
        // An existing domain is left as it is, and its name needs no second check for printable
        // characters.
        if (!md_exists) {
            if (!name_ok(md))
                return fail(DM_ERR_NOT_PRINTABLE);
            if (smi_cfm_add_md(azg, IPI_BRIDGE_NAME, md, int(level)) != 0)
                return unexpected("smi_cfm_add_md(azg, IPI_BRIDGE_NAME, md_name, md_level)", __LINE__);
        }
        // The association is added under the domain's name, so the domain has to exist in the
        // daemon by now.
        if (ma_part && smi_cfm_add_ma(azg, IPI_BRIDGE_NAME, md, ma, int(vlan)) != 0)
            return fail(DM_ERR_MA_REFUSED);
    } else {
        // Name and VLAN must both match an association the daemon knows. This is settled before
        // anything is removed.
        if (ma_part && smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md, ma, int(vlan), &ma_info) != 0)
            return fail(DM_ERR_NO_MA);
        int found = 0;
        for (int pos = 1; pos <= MAX_LEVEL && !found; ++pos)
            if (md_used(mds, pos) && md_name_at(mds, pos) == md)
                found = pos;
        if (!found)
            return fail(DM_ERR_NO_MD);
        // The typed level has to agree with the stored one, so a domain can't be removed by name
        // with the wrong level.
        if (soam_md_level(mds, found) != uint32_t(level))
            return fail(DM_ERR_LEVEL_MISMATCH);
        bool remove_md = true;
        if (ma_part) {
            if (smi_cfm_remove_ma(azg, IPI_BRIDGE_NAME, md, ma, int(vlan)) != 0)
                return unexpected("smi_cfm_remove_ma(azg, IPI_BRIDGE_NAME, md_name, ma_name, vlan)", __LINE__);
            // With the association gone, the maid-list is rebuilt from the daemon, and any row
            // still carrying this domain name keeps the domain. A domain with associations on
            // VLANs 10 and 20 survives the removal of the first and goes with the second.
            if (SERVICE_OAM_cli_prepare_maid_list(SERVICE_OAM_get_id()) == OK) {
                DM_LIST_CURSOR *cursor = nullptr;
                soam_maid_view rec;
                SoamPrivileged p;
                for (int rc = DM_ListFirstByName(SERVICE_OAM_get_id(), "maid-list", &rec, &cursor); rc == 1;
                     rc = DM_ListNext(cursor, &rec))
                    if (std::strcmp(rec.md_name, md) == 0) {
                        remove_md = false;
                        // Leaving the walk before its end means the cursor has to be closed here.
                        DM_ListCursorClose(cursor);
                        break;
                    }
            }
        }
        if (remove_md && smi_cfm_remove_md(azg, IPI_BRIDGE_NAME, md, int(level)) != 0)
            return unexpected("smi_cfm_remove_md(azg, IPI_BRIDGE_NAME, md_name, md_level)", __LINE__);
        // Local cleanup follows the daemon's removal, so a refused removal leaves the MEPs alone.
        // With an association the cleanup is limited to that association and VLAN; without one it
        // goes by the domain and its level.
        if (ma_part)
            SERVICE_OAM_remove_ma_meps(md, ma, uint32_t(vlan));
        else
            SERVICE_OAM_remove_domain_meps(md, uint32_t(level));
    }
    write_needed();
    return OK;
}

// ----- "association"

int SERVICE_OAM_association(uint32_t, int argc, char **argv)
{
    if (help(argc, argv, 4, [](int pos) {
            switch (pos) {
            case 1: GLOBAL_command_help(MD_OPS, MA_HELP, 2); break;
            case 2: CMD_printf("Association name\n"); break;
            case 3: CMD_printf("Domain name\n"); break;
            default: range_msg(VLAN_HELP, MAX_VLAN);
            }
        }))
        return OK;
    // Operation, association, domain and VLAN are all required here. The names come in the reverse
    // order of the "domain" command: association first, then domain.
    if (argc < 5)
        return missing();
    const char *ma = argv[2], *md = argv[3];
    if (std::strlen(ma) > MAX_NAME)
        return fail(DM_ERR_MA_NAME_LONG);
    if (std::strlen(md) > MAX_NAME)
        return fail(DM_ERR_MD_NAME_LONG);
    long vlan = 0;
    if (!vlan_arg(argv[4], &vlan))
        return ERROR;
    uint32_t level = 0;
    // The domain has to exist already, because this command does not create one. find_md sets the
    // DM errno itself when the name is unknown.
    if (SERVICE_OAM_find_md(md, &level) != OK || BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
        return ERROR;
    smi_cfm_ma_info info{};
    const int op = word_of(argv[1], MD_OPS, 2);
    if (op == 0) {
        // A zero result means the daemon found the association, which is a refusal for add and the
        // condition for remove.
        if (smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md, ma, int(vlan), &info) == 0)
            return fail(DM_ERR_MA_EXISTS);
        if (!name_ok(ma))
            return fail(DM_ERR_NOT_PRINTABLE);
        if (smi_cfm_add_ma(azg, IPI_BRIDGE_NAME, md, ma, int(vlan)) != 0)
            return unexpected("smi_cfm_add_ma(azg, IPI_BRIDGE_NAME, md_name, ma_name, vlan)", __LINE__);
    } else if (op == 1) {
        if (smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md, ma, int(vlan), &info) != 0)
            return fail(DM_ERR_NO_MA);
        if (smi_cfm_remove_ma(azg, IPI_BRIDGE_NAME, md, ma, int(vlan)) != 0)
            return unexpected("smi_cfm_remove_ma(azg, IPI_BRIDGE_NAME, md_name, ma_name, vlan)", __LINE__);
        // The MEPs of the association are dropped after the daemon has let it go; the domain
        // stays, even if this was its last association.
        SERVICE_OAM_remove_ma_meps(md, ma, uint32_t(vlan));
    } else {
        return missing();
    }
    write_needed();
    return OK;
}

// ----- "remote-mep"

int SERVICE_OAM_remote_mep(uint32_t id, int argc, char **argv)
{
    // "set" alone takes a MAC address as fifth argument. For any other operation a "--help" in
    // that place gets "<cr>" instead of the MAC text.
    const bool set_op = argc > 1 && std::strcmp(argv[1], "set") == 0;
    if (help(argc, argv, set_op ? 5 : 4, [](int pos) {
            switch (pos) {
            case 1: GLOBAL_command_help(RMEP_OPS, RMEP_HELP, 2); break;
            case 2: range_msg("Remote MEP ID[%d-%d]\n", MAX_MEP_ID); break;
            case 3: CMD_printf("Domain name\n"); break;
            case 4: range_msg(VLAN_HELP, MAX_VLAN); break;
            default: CMD_printf("MAC address [xx:xx:xx:xx:xx:xx]\n%s\n", "<cr>");
            }
        }))
        return OK;
    if (argc < 5)
        return missing();
    long rmep_id = 0, vlan = 0;
    if (!number_in(argv[2], 1, MAX_MEP_ID, &rmep_id)) {
        CMD_printf("Wrong Remote MEP ID[%d-%d]\n", 1, MAX_MEP_ID);
        return ERROR;
    }
    const char *md = argv[3];
    if (std::strlen(md) > MAX_NAME)
        return fail(DM_ERR_MD_NAME_LONG);
    if (!vlan_arg(argv[4], &vlan))
        return ERROR;
    ether_addr mac{};
    // The MAC is optional, and an empty argument counts as none.
    const bool has_mac = argc > 5 && argv[5][0] != '\0';
    if (has_mac) {
        static const uint8_t zero[6] = {};
        // ether_aton_r returns null for text it can't read as a MAC. The all-zero address parses
        // but is refused with the same code.
        if (ether_aton_r(argv[5], &mac) == nullptr || std::memcmp(mac.ether_addr_octet, zero, 6) == 0)
            return fail(DM_ERR_BAD_MAC);
        const uint8_t *m = mac.ether_addr_octet;
        // The lowest bit of the first octet marks a group address, so a first octet of 0x01 or
        // 0x33 is refused and 0x02 passes. A remote MEP must be given a unicast address.
        if ((m[0] == 0xFF && m[1] == 0xFF && m[2] == 0xFF) || (m[0] & 1))
            return fail(DM_ERR_MAC_MULTICAST);
    }
    uint32_t level = 0;
    if (SERVICE_OAM_find_md(md, &level) != OK || BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
        return ERROR;
    // Looked up only now, so errors in the ID, domain, VLAN or MAC are reported before an unknown
    // operation.
    const int op = word_of(argv[1], RMEP_OPS, 2);
    if (op < 0)
        return missing();
    if (SERVICE_OAM_get_md_level_from_md_name(md, &level) != OK)
        return unexpected("SERVICE_OAM_get_md_level_from_md_name(md_name, &md_level)", __LINE__);
    smi_cfm_rmep_info rmep{};
    // A record the daemon returns without the cross-check flag doesn't count as configured:
    // "remove" refuses it, and "set" treats the ID as new.
    const bool configured = smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, uint32_t(rmep_id), int(level), int(vlan), &rmep) == 0 &&
                            (rmep.raw[onm::RMEP_FLAGS] & onm::RMEP_FLAG_CROSS_CHECK);
    // The removal below uses the domain name stored in the daemon's record. The extra zero byte
    // ends a name that fills its field, and rmep was zeroed first, so the copy is defined even
    // when the lookup failed.
    char rmep_md[SMI_CFM_NAME_SIZE + 1] = {};
    std::memcpy(rmep_md, rmep.raw + onm::RMEP_MD_NAME, SMI_CFM_NAME_SIZE);
    // "remove" and a "set" on a configured MEP share this path. For "set" it clears the old entry
    // and falls through to the add below, which is how a changed MAC address takes effect.
    if (op == 1 || configured) {
        if (!configured)
            return fail(DM_ERR_NO_RMEP);
        if (smi_cfm_remove_rmep(azg, IPI_BRIDGE_NAME, rmep_md, uint32_t(rmep_id), int(vlan)) != 0)
            return unexpected("smi_cfm_remove_rmep(azg, IPI_BRIDGE_NAME, rmep.md_name, rmep_id, vlan)", __LINE__);
        // The list element goes after the daemon's record, keyed by level, VLAN and ID, so that
        // the later add doesn't meet the old element.
        if (SERVICE_OAM_remove_remote_mep_from_list(level, uint32_t(vlan), uint32_t(rmep_id)) != OK)
            return unexpected("SERVICE_OAM_remove_remote_mep_from_list(md_level, vlan, rmep_id)", __LINE__);
        if (op == 1) {
            write_needed();
            return OK;
        }
    } else {
        smi_cfm_mep_info mep{};
        // Success here means the ID is already used by a local MEP at the same level and VLAN, so
        // it can't be a remote one.
        if (smi_cfm_mep_get(azg, IPI_BRIDGE_NAME, uint32_t(rmep_id), int(level), int(vlan), &mep) == 0)
            return fail(DM_ERR_RMEP_IS_LOCAL);
        int count = 0;
        if (soam_list_count("global-remote-meps-list", &count) != OK)
            return unexpected("DM_ListGetNumberOfItemsByName(id, GLOBAL_REMOTE_MEPS_LIST, &count)", __LINE__);
        // Refuses once the list holds NUM_OF_REMOTE_MEPS elements. Replacing a configured MEP
        // skips this check, because its old element has just been removed and the count doesn't
        // grow.
        if (count > NUM_OF_REMOTE_MEPS - 1)
            return fail(DM_ERR_RMEPS_FULL);
    }
    // Without a MAC argument the daemon gets a null pointer rather than a zeroed address.
    if (smi_cfm_add_rmep(azg, IPI_BRIDGE_NAME, md, uint32_t(rmep_id), int(vlan),
                         has_mac ? mac.ether_addr_octet : nullptr) != 0)
        return unexpected("smi_cfm_add_rmep(azg, IPI_BRIDGE_NAME, md_name, rmep_id, vlan, mac)", __LINE__);
    // Reads the new record back, so the list element is filled from what the daemon stored and not
    // from the arguments.
    if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, uint32_t(rmep_id), int(level), int(vlan), &rmep) != 0)
        return unexpected("smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, rmep_id, md_level, vlan, &rmep)", __LINE__);
    if (SERVICE_OAM_add_remote_mep_element_to_list(&rmep, 0) != OK)
        return unexpected("SERVICE_OAM_add_remote_mep_element_to_list(&rmep, FALSE)", __LINE__);
    // A failure here is only logged: the MEP is configured by now in both the daemon and the list,
    // so the command still succeeds.
    if (SERVICE_OAM_rmep_learning(id, 0, 1) != OK)
        unexpected("SERVICE_OAM_rmep_learning(id, 0, TRUE)", __LINE__);
    write_needed();
    return OK;
}

// ----- "ccm-admin" and "ccm-interval"

// The level and VLAN arguments at positions 2 and 3, checked against the daemon and the
// bridge; false when the command ends.
bool level_and_vlan(char **argv, long *level, long *vlan)
{
    // The level is tested first, so when both arguments are wrong just the level message is
    // printed.
    if (!level_arg(argv[2], level) || !vlan_arg(argv[3], vlan))
        return false;
    uint32_t lvl = uint32_t(*level);
    // A null name makes find_md search by level instead, which checks that some domain uses this
    // level. It sets the DM errno on a miss.
    if (SERVICE_OAM_find_md(nullptr, &lvl) != OK) {
        DM_LogMsg(SERVICE_OAM_get_id(), DEBUG_CMD, "%s(): MD Does not Exist: Exit\n", "SERVICE_OAM_ccm_admin");
        return false;
    }
    if (BRIDGE_check_if_vlan_exist(uint32_t(*vlan)) != OK) {
        DM_LogMsg(SERVICE_OAM_get_id(), DEBUG_CMD, "%s(): VLAN Not Found: Exit\n", "SERVICE_OAM_ccm_admin");
        return false;
    }
    return true;
}

// Covers positions 2 and 3; both callers deal with position 1 themselves before they come here.
void level_vlan_help(int pos)
{
    if (pos == 2)
        range_msg(LEVEL_HELP, MAX_LEVEL);
    else
        range_msg(VLAN_HELP, MAX_VLAN);
}

int SERVICE_OAM_ccm_admin(uint32_t id, int argc, char **argv)
{
    DM_LogMsg(id, DEBUG_CMD, "%s()\n", __func__);
    if (help(argc, argv, 3, [](int pos) {
            if (pos == 1)
                GLOBAL_command_help(CCM_OPS, CCM_HELP, 2);
            else
                level_vlan_help(pos);
        }))
        return OK;
    if (argc < 4)
        return missing();
    long level = 0, vlan = 0;
    if (!level_and_vlan(argv, &level, &vlan))
        return ERROR;
    const int op = word_of(argv[1], CCM_OPS, 2);
    if (op < 0) {
        log_err("%s(): undefined option %d - Exit", __func__, op);
        return ERROR;
    }
    local_mep_elem rec;
    // rec receives the element exactly as the list holds it. It is needed later as the old value
    // of the replacement.
    if (find_local_mep(uint32_t(level), uint32_t(vlan), &rec) != OK) {
        DM_LogMsg(id, DEBUG_CMD, "%s(): MEP for VLAN %d was not found in GLOBAL_LOCAL_MEPS_LIST\n", __func__,
                  int(vlan));
        // Enabling needs a local MEP and is refused without one. Disabling is still passed on to
        // the daemon for the level and VLAN, and a failure there is logged without failing the
        // command.
        if (op == 0) {
            log_err("%s(): Enabling CCM while MEP does not exist for VLAN %d: return\n", __func__, int(vlan));
            return ERROR;
        }
        DM_LogMsg(id, DEBUG_CMD, "%s(): Disabling CCM for MA\n", __func__);
        if (smi_cfm_cc_disable(azg, IPI_BRIDGE_NAME, int(level), int(vlan)) != 0)
            log_err("%s(): smi_cfm_cc_disable Failed at line %d", __func__, __LINE__);
        return OK;
    }
    // The change is made on a copy, because the replacement below takes both the old element and
    // the new one.
    local_mep_elem now = rec;
    // The daemon is switched first and the list follows. If the daemon refuses, the command ends
    // before cci_enabled is touched, and the list still shows the state in force.
    if (op == 0) {
        if (smi_cfm_cc_enable(azg, IPI_BRIDGE_NAME, int(level), int(vlan)) != 0)
            return unexpected("smi_cfm_cc_enable(azg, IPI_BRIDGE_NAME, md_level, vlan)", __LINE__);
        now.cci_enabled = 1;
        DM_LogMsg(id, DEBUG_CMD, "%s(): CCI Enabled\n", __func__);
    } else {
        if (smi_cfm_cc_disable(azg, IPI_BRIDGE_NAME, int(level), int(vlan)) != 0)
            return unexpected("smi_cfm_cc_disable(azg, IPI_BRIDGE_NAME, md_level, vlan)", __LINE__);
        now.cci_enabled = 0;
        DM_LogMsg(id, DEBUG_CMD, "%s(): CCI Disabled\n", __func__);
    }
    {
        // The block limits the mutex and the privilege to the replacement; both are released
        // before write_needed() runs.
        std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
        SoamPrivileged p;
        if (DM_ListReplaceByName(id, "global-local-meps-list", &rec, &now) != OK)
            return unexpected("DM_ListReplaceByName(id, GLOBAL_LOCAL_MEPS_LIST, &elem, &elem)", __LINE__);
    }
    write_needed();
    return OK;
}

int SERVICE_OAM_ccm_interval(uint32_t, int argc, char **argv)
{
    if (help(argc, argv, 3, [](int pos) {
            if (pos == 1)
                GLOBAL_command_help(INTERVAL_WORDS, INTERVAL_TEXTS, 8);
            else
                level_vlan_help(pos);
        }))
        return OK;
    if (argc < 4)
        return missing();
    int interval = -1;
    // The search starts at 4 to pass over the blank entries; from 0, an empty argument would match
    // one of them. The matching index is the code for the daemon, so "1-min" gives 6.
    for (int i = 4; i < 8; ++i)
        if (std::strcmp(argv[1], INTERVAL_WORDS[i]) == 0)
            interval = i;
    if (interval < 0) {
        CMD_printf("Wrong Interval\n");
        return ERROR;
    }
    long level = 0, vlan = 0;
    if (!level_and_vlan(argv, &level, &vlan))
        return ERROR;
    // The interval is changed between a disable and an enable, in this order. After a successful
    // command continuity check is therefore enabled for the level and VLAN.
    if (smi_cfm_cc_disable(azg, IPI_BRIDGE_NAME, int(level), int(vlan)) != 0)
        return unexpected("smi_cfm_cc_disable(azg, IPI_BRIDGE_NAME, md_level, vlan)", __LINE__);
    if (smi_cfm_cc_set_interval(azg, IPI_BRIDGE_NAME, int(level), int(vlan), interval) != 0)
        return unexpected("smi_cfm_cc_set_interval(azg, IPI_BRIDGE_NAME, md_level, vlan, interval)", __LINE__);
    if (smi_cfm_cc_enable(azg, IPI_BRIDGE_NAME, int(level), int(vlan)) != 0)
        return unexpected("smi_cfm_cc_enable(azg, IPI_BRIDGE_NAME, md_level, vlan)", __LINE__);
    write_needed();
    return OK;
}

// ----- "onmd_debug"

const char *const ONMD_DEBUG_INFO = "Allows to enable or disable debug prints for specific ONMD functionalities, such "
                                    "as:\nCFM's linktrace, CFM's loopback, CFM's CCMs";

int SERVICE_OAM_onmd_debug(uint32_t, int argc, char **argv)
{
    log_err("%s()", __func__);
    // n counts the arguments after the command name. One trailing empty argument is dropped, so
    // "enable loopback_flag" followed by a blank MEP-ID field gives n = 2 and not 3, and the field
    // counts as left out.
    int n = argc - 1;
    if (n > 0 && argv[argc - 1][0] == '\0')
        --n;
    if (n == 0)
        return CMD_printf("%s\n", ONMD_DEBUG_INFO) < 0 ? ERROR : OK;
    if (n == 1) {
        if (is_help(argv[1]))
            return CMD_printf("enable or disable debug prints for a specific onmd debug flag\n") < 0 ? ERROR : OK;
        CMD_printf("not enough arguments inserted: operation (enable/disable) and debug-flag are mandatory\n");
        return ERROR;
    }
    // The help is tested by exact count: "--help" as second argument asks about the flag, as third
    // about the MEP-ID.
    if (n == 2 && is_help(argv[2])) {
        CMD_printf("specify the onmd debug-flag for which the debug prints will be enabled/disabled\n");
        return OK;
    }
    if (n == 3 && is_help(argv[3])) {
        CMD_printf("in case needed: insert a specific MEP-ID to monitor. doesn't work for all flags. '0' or empty "
                   "field means follow all MEPs\n");
        return OK;
    }
    const int op = word_of(argv[1], DEBUG_OPS, 2);
    if (op < 0) {
        log_err("%s(): wrong operation entered", __func__);
        return ERROR;
    }
    const int flag = word_of(argv[2], DEBUG_FLAGS, 7);
    if (flag < 0) {
        log_err("%s(): debug-flag not configured", __func__);
        return ERROR;
    }
    // Stays 0 when no MEP-ID is given, which the daemon call receives as the value for following
    // all MEPs.
    long mep = 0;
    if (n == 3) {
        char *end = nullptr;
        mep = std::strtol(argv[3], &end, 10);
        // Both tests are needed: end == argv[3] catches text with no digits at all, and the second
        // catches a tail such as "12a".
        if (end == argv[3] || *end != '\0') {
            CMD_printf("invalid MEP-ID inserted. please insert a legal value or leave the field blank\n");
            return ERROR;
        }
        if (mep < 0 || mep > MAX_MEP_ID) {
            CMD_printf("Illegal Value for MEP-ID. should be <= %d. '0' or blank field means to skip a specific MEP "
                       "monitoring\n",
                       MAX_MEP_ID);
            return ERROR;
        }
    }
    if (smi_cfm_set_cfm_debug_flag_status(azg, IPI_BRIDGE_NAME, uint8_t(flag), uint8_t(op), uint32_t(mep)) != 0) {
        log_err("smi_cfm_set_cfm_debug_flag_status for debug-flag = %d and status %d Failed", flag, op);
        return ERROR;
    }
    return OK;
}

// ----- view lists

int print_columns(const std::vector<int> &widths, const std::string &line)
{
    return CMD_PrintFormatArray(int(widths.size()), line.c_str(), '|', 1, widths.data());
}

// Empties a shadow list, fills it and copies it onto its view list in one step.
int rebuild_view(ENTITY_ID id, const char *shadow, const char *view, const std::function<int()> &fill)
{
    {
        // The privilege is held for the erase alone and given up before fill runs; the fill
        // functions take it themselves around their list calls.
        SoamPrivileged p;
        if (DM_ListEraseByName(id, shadow) != OK)
            return unexpected("DM_ListEraseByName(id, shadow_list)", __LINE__);
    }
    // Rows are gathered in the shadow list, so a fill that fails leaves the view list with its
    // previous rows. The leftovers in the shadow are erased at the start of the next rebuild.
    if (fill() != OK)
        return ERROR;
    SoamPrivileged p;
    if (DM_ListSyncByName(id, shadow, id, view) != OK)
        return unexpected("DM_ListSyncByName(id, shadow_list, id, view_list)", __LINE__);
    return OK;
}

// Calls each for the records in list order and returns how many there were, or -1 when the walk
// fails or each returns anything but OK. The privilege is held for the whole walk, callbacks
// included.
template <typename Record, typename Each> int each_record(ENTITY_ID id, const char *list, Each each)
{
    SoamPrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    Record rec;
    int n = 0;
    int rc = DM_ListFirstByName(id, list, &rec, &cursor);
    for (; rc == 1; rc = DM_ListNext(cursor, &rec)) {
        ++n;
        if (each(rec) != OK) {
            // Only a walk that is left early closes its cursor; one that runs until DM_ListNext
            // stops returning 1 does not.
            DM_ListCursorClose(cursor);
            return -1;
        }
    }
    // A negative rc means the walk broke off, so the count reached so far is not returned as if it
    // were the total.
    return rc < 0 ? -1 : n;
}

// Returns OK even when the add fails: the failure is logged, that one row is absent, and the
// rebuild goes on with the rest.
int add_to(ENTITY_ID id, const char *list, const void *rec)
{
    SoamPrivileged p;
    if (DM_ListAddByName(id, list, rec) != OK)
        unexpected("DM_ListAddByName(id, shadow_list, &elem)", __LINE__);
    return OK;
}

int SERVICE_OAM_cli_prepare_md_list(ENTITY_ID id)
{
    return rebuild_view(id, "domain-list-shadow", "domain-list", [&] {
        uint8_t mds[SMI_CFM_MD_LIST_SIZE];
        if (soam_md_list(mds) != OK)
            return ERROR;
        for (int pos = 1; pos <= MAX_LEVEL; ++pos) {
            // Unused positions are skipped, so the list has one row for each configured domain and
            // none at all when there are none.
            if (!md_used(mds, pos))
                continue;
            soam_md_view rec;
            // Clears the whole record before the copy, so no stack bytes end up in the list behind
            // the name.
            std::memset(&rec, 0, sizeof rec);
            soam_copy_name(rec.md_name, mds + pos * SMI_CFM_MD_INFO_SIZE + onm::MD_NAME);
            rec.md_level = uint8_t(pos);
            add_to(id, "domain-list-shadow", &rec);
        }
        return OK;
    });
}

// Returns 1 after printing help and 0 otherwise. Other arguments are not refused; the commands
// using this simply ignore them.
int no_args(int argc, char **argv)
{
    if (argc > 1 && is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return 1;
    }
    return 0;
}

int SERVICE_OAM_prepare_md_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    return SERVICE_OAM_cli_prepare_md_list(id);
}

int SERVICE_OAM_show_md_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    // The list is rebuilt on each call, so the command doesn't depend on an earlier
    // "prepare-md-list".
    if (SERVICE_OAM_cli_prepare_md_list(id) != OK)
        return OK;
    const std::vector<int> widths = {20, 5};
    if (print_columns(widths, "Name|Level") != 0 || print_columns(widths, "____________________|_____") != 0)
        return unexpected("CMD_PrintFormat(2, header, '|', 1, 20, 5)", __LINE__);
    int n = each_record<soam_md_view>(id, "domain-list", [&](const soam_md_view &r) {
        return print_columns(widths, std::string(r.md_name) + "|" + std::to_string(r.md_level));
    });
    // After a broken walk the total line shows 0 and the command returns ERROR; rows printed
    // before the break stay on the screen.
    CMD_printf("\nTotal: %d MDs configured\n", n < 0 ? 0 : n);
    return n < 0 ? ERROR : OK;
}

// Hands the row being judged and the entity for logging through the void pointer of the list walk.
// It lives on the stack of run_remotes(), so the callbacks must not keep it.
struct MaidWalk {
    soam_maid_view *rec;
    ENTITY_ID id;
};

int check_for_rdi_maid(void *rec, void *arg)
{
    auto *w = static_cast<MaidWalk *>(arg);
    auto *r = static_cast<remote_mep_elem *>(rec);
    // The row enters the walk as MAID_MISSING_MEP, and the first remote MEP lifts it to
    // operational. If no remote MEP is met this never runs, and the missing state remains.
    if (w->rec->oper_status == MAID_MISSING_MEP) {
        w->rec->oper_status = MAID_STATUS_OPERATIONAL;
        DM_LogMsg(w->id, DEBUG_MAID, "%s(): RMEP Found. oper_status = MAID_STATUS_OPERATIONAL\n", __func__);
    }
    // One faulty remote MEP is enough. The status isn't lifted again afterwards, because the test
    // above reacts only to MAID_MISSING_MEP, so the order of the MEPs doesn't matter.
    if (r->most_severe != CFM_EVENT_NO_FAULT) {
        w->rec->oper_status = MAID_STATUS_NOT_OPERATIONAL;
        DM_LogMsg(w->id, DEBUG_MAID,
                  "%s(): most_severe_rdi != CFM_EVENT_NO_FAULT. oper_status = MAID_STATUS_NOT_OPERATIONAL\n",
                  __func__);
    }
    return 0;
}

// A remote MEP on the unexpected list changes the status only if it has a fault; being on that
// list is logged and nothing more.
int check_for_unexpected_rdi_maid(void *rec, void *arg)
{
    auto *w = static_cast<MaidWalk *>(arg);
    DM_LogMsg(w->id, DEBUG_MAID, "%s(): Unexpected RMEP Found\n", __func__);
    if (static_cast<remote_mep_elem *>(rec)->most_severe != CFM_EVENT_NO_FAULT)
        w->rec->oper_status = MAID_STATUS_NOT_OPERATIONAL;
    return 0;
}

void run_remotes(ENTITY_ID id, const char *list, soam_maid_view *rec, DM_LIST_PART_FUNC fn)
{
    // Both bounds carry the same level and VLAN, so the range covers the remote MEPs of a single
    // association. The IDs run from 1 to 8192, one more than MAX_MEP_ID, so that 8191 lies inside
    // whether or not the upper bound itself counts.
    remote_mep_elem from{}, to{};
    from.md_level = to.md_level = rec->md_level;
    from.vlan_id = to.vlan_id = rec->vlan_id;
    from.mep_id = 1;
    to.mep_id = 8192;
    MaidWalk walk{rec, id};
    SoamPrivileged p;
    if (DM_ListRunPartlyByName(id, list, &from, &to, fn, &walk) != OK)
        unexpected("DM_ListRunPartlyByName(id, list, &from, &to, fn, &maid)", __LINE__);
}

// Works out the status in steps: no local MEP gives missing, no remote MEP gives missing, a remote
// fault gives not operational, and so does disabled CCM. It reads md_level, vlan_id and
// ccm_enabled, so the caller must fill these first.
void maid_status(ENTITY_ID id, soam_maid_view *rec)
{
    rec->oper_status = MAID_STATUS_OPERATIONAL;
    DM_LogMsg(id, DEBUG_MAID, "%s(): MAID-STATUS is initiated to OPERATIONAL\n", "SERVICE_OAM_cli_prepare_maid_list");
    local_mep_elem local;
    if (find_local_mep(rec->md_level, rec->vlan_id, &local) != OK) {
        rec->oper_status = MAID_MISSING_MEP;
        DM_LogMsg(id, DEBUG_MAID,
                  "%s(): vlan_id = %d. MEP-Elem not found in GLOBAL_LOCAL_MEPS_LIST. oper_status = MAID_MISSING_MEP\n",
                  "SERVICE_OAM_cli_prepare_maid_list", int(rec->vlan_id));
        return;
    }
    // Set back to missing on purpose: check_for_rdi_maid() has to find at least one remote MEP to
    // raise it again.
    rec->oper_status = MAID_MISSING_MEP;
    run_remotes(id, "global-remote-meps-list", rec, check_for_rdi_maid);
    // The unexpected list can only make the status worse, so it is walked just when the expected
    // remote MEPs left the row operational.
    if (rec->oper_status == MAID_STATUS_OPERATIONAL)
        run_remotes(id, "global-remote-meps-unexpected-list", rec, check_for_unexpected_rdi_maid);
    // Runs last and only for a row that is otherwise operational, so a missing MEP is still
    // reported as missing when CCM is off as well.
    if (rec->oper_status == MAID_STATUS_OPERATIONAL && !rec->ccm_enabled) {
        rec->oper_status = MAID_STATUS_NOT_OPERATIONAL;
        DM_LogMsg(id, DEBUG_MAID, "%s(): cci_enabled == NO. oper_status = MAID_STATUS_NOT_OPERATIONAL\n",
                  "SERVICE_OAM_cli_prepare_maid_list");
    }
}

}  // namespace

// Gives one maid-list row per association of each configured domain, with the status worked out at
// this moment. Apart from the prepare and show commands, the "domain" command uses it after
// removing an association, to see whether the domain still has others.
int SERVICE_OAM_cli_prepare_maid_list(ENTITY_ID id)
{
    DM_LogMsg(id, DEBUG_MAID, "%s()\n", __func__);
    return rebuild_view(id, "maid-list-shadow", "maid-list", [&] {
        uint8_t mds[SMI_CFM_MD_LIST_SIZE];
        if (soam_md_list(mds) != OK)
            return ERROR;
        for (int pos = 1; pos <= MAX_LEVEL; ++pos) {
            if (!md_used(mds, pos))
                continue;
            // A copy of the name is kept for the whole MA walk, since both the daemon calls and
            // the row callback use its characters.
            std::string md = md_name_at(mds, pos);
            each_ma(md.c_str(), [&](const smi_cfm_ma_info &ma) {
                soam_maid_view rec;
                std::memset(&rec, 0, sizeof rec);
                std::snprintf(rec.md_name, sizeof rec.md_name, "%s", md.c_str());
                soam_copy_name(rec.ma_name, ma.raw + onm::MA_NAME);
                rec.md_level = uint8_t(soam_md_level(mds, pos));
                rec.vlan_id = be_get16(ma.raw + onm::MA_VLAN);
                std::snprintf(rec.evc_id, sizeof rec.evc_id, "%s", soam_evc_of_vlan(rec.vlan_id).c_str());
                rec.ccm_enabled = ma.raw[onm::MA_CC] != 0 ? 1 : 0;
                rec.ccm_interval = ma.raw[onm::MA_INTERVAL];
                // Comes after level, VLAN and ccm_enabled are set, because the status is derived
                // from them.
                maid_status(id, &rec);
                add_to(id, "maid-list-shadow", &rec);
            });
        }
        return OK;
    });
}

namespace {

int SERVICE_OAM_prepare_maid_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    return SERVICE_OAM_cli_prepare_maid_list(id);
}

int SERVICE_OAM_show_maid_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    // When the rebuild fails nothing is printed, neither header nor total.
    if (SERVICE_OAM_cli_prepare_maid_list(id) != OK)
        return OK;
    const std::vector<int> widths = {20, 20, 7, 5, 16, 16, 8, 11};
    if (print_columns(widths, "Domain name|Association name|Domain level|VLAN ID|EVC ID|Operational status|CCM "
                              "enabled|CCM interval") != 0 ||
        print_columns(widths, "____________________|____________________|______|____|________________|_______________|"
                              "_______|__________") != 0)
        return unexpected("CMD_PrintFormat(8, header, '|', 1, ...)", __LINE__);
    // Indexed directly by oper_status, so the order must follow the values of the status
    // constants. The bound of 3 at the use prints an empty cell for a value outside the table.
    static const char *const STATUS[] = {"No MEPs", "Monitoring", "Failure"};
    int n = each_record<soam_maid_view>(id, "maid-list", [&](const soam_maid_view &r) {
        // A row whose interval code has no text stops the walk; each_record() then gives -1, and
        // the command returns ERROR without a total line.
        const char *interval = soam_interval_text(r.ccm_interval);
        if (interval == nullptr)
            return ERROR;
        char line[256];
        std::snprintf(line, sizeof line, "%s|%s|%d|%d|%s|%s|%s|%s", r.md_name, r.ma_name, r.md_level, int(r.vlan_id),
                      r.evc_id, r.oper_status < 3 ? STATUS[r.oper_status] : "", r.ccm_enabled ? "Yes" : "No",
                      interval);
        print_columns(widths, line);
        return OK;
    });
    if (n < 0)
        return ERROR;
    CMD_printf("\nTotal: %d MAIDs configured\n", n);
    return OK;
}

// "prepare-mep-list" and "prepare-rmep-list": MD-NAME VLAN; the MD's level, or -1 printed.
int md_and_vlan(int argc, char **argv, uint32_t *level, long *vlan)
{
    // Domain and VLAN stand at positions 1 and 2, since these commands have no operation word.
    if (argc < 3)
        return missing();
    if (std::strlen(argv[1]) > MAX_NAME)
        return fail(DM_ERR_MD_NAME_LONG);
    if (!vlan_arg(argv[2], vlan))
        return ERROR;
    // find_md both checks the name and fills in the level, which the local MEP handler uses to
    // find its element.
    if (SERVICE_OAM_find_md(argv[1], level) != OK || BRIDGE_check_if_vlan_exist(uint32_t(*vlan)) != OK)
        return ERROR;
    return OK;
}

bool name_vlan_help(int argc, char **argv)
{
    return help(argc, argv, 2, [](int pos) {
        if (pos == 1)
            CMD_printf("Domain name\n");
        else
            range_msg(VLAN_HELP, MAX_VLAN);
    });
}

// Leaves at most one row, the local MEP of the level and VLAN. Finding none still counts as a
// successful fill, so the view becomes empty instead of keeping the row of an earlier request.
int SERVICE_OAM_cli_prepare_mep_list_handler(ENTITY_ID id, uint32_t level, uint32_t vlan)
{
    return rebuild_view(id, "local-meps-list-shadow", "local-meps-list", [&] {
        local_mep_elem rec;
        if (find_local_mep(level, vlan, &rec) != OK)
            return OK;
        SoamPrivileged p;
        if (DM_ListAddByName(id, "local-meps-list-shadow", &rec) != OK)
            return unexpected("DM_ListAddByName(id, LOCAL_MEPS_LIST_SHADOW, &elem)", __LINE__);
        return OK;
    });
}

int SERVICE_OAM_prepare_mep_list(uint32_t id, int argc, char **argv)
{
    if (name_vlan_help(argc, argv))
        return OK;
    uint32_t level = 0;
    long vlan = 0;
    if (md_and_vlan(argc, argv, &level, &vlan) != OK)
        return ERROR;
    return SERVICE_OAM_cli_prepare_mep_list_handler(id, level, uint32_t(vlan));
}

int SERVICE_OAM_cli_prepare_rmep_list_handler(ENTITY_ID id, const char *md, uint32_t vlan)
{
    // The daemon decides which remote MEPs appear, while the content of a row comes from the
    // global list where it has a matching element. That way the row carries the fault state kept
    // there.
    return rebuild_view(id, "remote-meps-list-shadow", "remote-meps-list", [&] {
        batches<smi_cfm_rmep_info>(
            [&](int first, smi_cfm_rmep_info *cursor, smi_cfm_rmep_info *out) {
                return smi_cfm_rmep_list_get(azg, IPI_BRIDGE_NAME, md, int(vlan), BATCH, first, cursor, out);
            },
            [&](const smi_cfm_rmep_info &rmep) {
                remote_mep_elem key{}, rec;
                // Level, VLAN and ID together identify the element; the other fields of the key
                // stay zero.
                key.mep_id = be_get32(rmep.raw + onm::RMEP_ID);
                key.md_level = uint8_t(be_get32(rmep.raw + onm::RMEP_LEVEL));
                key.vlan_id = be_get16(rmep.raw + onm::RMEP_VLAN);
                int found = ERROR;
                {
                    // The inner block gives up the privilege before add_to() takes it again for
                    // the shadow list.
                    SoamPrivileged p;
                    found = DM_ListFindAndGetByName(id, "global-remote-meps-list", &key, &rec);
                }
                // The daemon knows this remote MEP but the global list doesn't. The row is filled
                // from the daemon's record, and if it is marked for cross-check it gets the
                // unknown fault. The most severe fault must be worked out after that bit is set,
                // or the row would not reflect it.
                if (found != OK) {
                    std::memset(&rec, 0, sizeof rec);
                    SERVICE_OAM_fill_remote_mep_info(&rmep, 0, &rec);
                    if (rec.cross_check == 1) {
                        rec.fault |= CFM_EVENT_RMEP_UNKNOWN;
                        rec.most_severe = SERVICE_OAM_most_severe_fault(&rec);
                    }
                }
                add_to(id, "remote-meps-list-shadow", &rec);
            });
        return OK;
    });
}

int SERVICE_OAM_prepare_rmep_list(uint32_t id, int argc, char **argv)
{
    if (name_vlan_help(argc, argv))
        return OK;
    uint32_t level = 0;
    long vlan = 0;
    if (md_and_vlan(argc, argv, &level, &vlan) != OK)
        return ERROR;
    return SERVICE_OAM_cli_prepare_rmep_list_handler(id, argv[1], uint32_t(vlan));
}

// MD-KIND MD at argv[1], argv[2]: the MD's level and name, or -1 (printed or DM error).
int resolve_md(char **argv, uint32_t *level, std::string *name)
{
    // The index picks the meaning of the next argument: 0 reads it as a name, 1 as a level.
    int kind = word_of(argv[1], MD_KINDS, 2);
    if (kind < 0)
        return missing();
    if (kind == 1) {
        long l = 0;
        if (!level_arg(argv[2], &l))
            return ERROR;
        *level = uint32_t(l);
        // With a null name this only confirms that a domain uses the level; *level is the input
        // and keeps its value.
        if (SERVICE_OAM_find_md(nullptr, level) != OK)
            return ERROR;
        char md[SOAM_NAME_SIZE] = {};
        if (SERVICE_OAM_get_md_name_from_md_level(*level, md) != OK)
            return unexpected("SERVICE_OAM_get_md_name_from_md_level(md_level, md_name)", __LINE__);
        *name = md;
        return OK;
    }
    if (std::strlen(argv[2]) > MAX_NAME)
        return fail(DM_ERR_MD_NAME_LONG);
    // Fills *level from the table, so after success the caller has name and level whichever kind
    // was typed.
    if (SERVICE_OAM_find_md(argv[2], level) != OK)
        return ERROR;
    *name = argv[2];
    return OK;
}

void kind_help(int pos, char **argv, const char *by_name, const char *by_level, bool vlan_cr)
{
    if (pos == 1) {
        const char *texts[] = {by_name, by_level};
        GLOBAL_command_help(MD_KINDS, texts, 2);
    } else if (pos == 2) {
        // help() calls this for position 2 only when argv[2] exists, so argv[1] can be read here.
        // Any word other than "md-level" gets the name text.
        if (std::strcmp(argv[1], "md-level") == 0)
            range_msg(LEVEL_HELP, MAX_LEVEL);
        else
            CMD_printf("Domain name\n");
    } else if (vlan_cr) {
        // The "<cr>" line is for commands where the VLAN may be left out; the others print the
        // range alone.
        CMD_printf("VLAN ID[%d-%d]\n%s\n", 1, MAX_VLAN, "<cr>");
    } else {
        range_msg(VLAN_HELP, MAX_VLAN);
    }
}

// The optional VLAN argument of the per-VLAN shows: 0 for none, -1 refused.
long optional_vlan(int argc, char **argv, const std::array<uint8_t, 512> &db)
{
    // An absent or empty argument gives 0, which can't be mistaken for a typed VLAN because
    // vlan_arg() accepts nothing below 1.
    if (argc < 4 || argv[3][0] == '\0')
        return 0;
    long vlan = 0;
    if (!vlan_arg(argv[3], &vlan))
        return -1;
    // A VLAN in range but not in the bridge's database is refused with a DM errno, whereas a
    // number out of range gets a printed message.
    if (!vlan_in(db, uint32_t(vlan))) {
        DM_ErrnoSet(2001);
        return -1;
    }
    return vlan;
}

// What the per-VLAN shows share: their help, the VLAN database, the optional VLAN (0: every
// VLAN of the database) and the MD; 1 when the command ends with help, -1 refused, else 0.
struct PerVlan {
    std::array<uint8_t, 512> db{};
    long vlan = 0;
    uint32_t level = 0;
    std::string md;
    // With a VLAN given, only that one matches, and optional_vlan() has already found it in the
    // database. Without one, each VLAN whose bit is set matches.
    bool selects(uint32_t v) const { return vlan ? long(v) == vlan : vlan_in(db, v); }
};

int per_vlan_show(int argc, char **argv, const char *by_name, const char *by_level, PerVlan *out)
{
    if (help(argc, argv, 3, [&](int pos) { kind_help(pos, argv, by_name, by_level, true); }))
        return 1;
    if (argc < 3)
        return missing();
    // The database must be read before the optional VLAN, which is checked against it, and
    // selects() uses it later.
    if (read_vlan_db(&out->db) != OK)
        return ERROR;
    out->vlan = optional_vlan(argc, argv, out->db);
    if (out->vlan < 0 || resolve_md(argv, &out->level, &out->md) != OK)
        return ERROR;
    return 0;
}

int SERVICE_OAM_show_local_meps_list(uint32_t, int argc, char **argv)
{
    PerVlan show;
    int rc = per_vlan_show(argc, argv, "Show the local MEPs list according to the domain name",
                           "Show the local MEPs list according to the domain level", &show);
    if (rc != 0)
        return rc > 0 ? OK : ERROR;
    const uint32_t level = show.level;
    SERVICE_OAM_print_local_mep_row(1, nullptr);
    // Tries the whole VLAN range and lets selects() decide, so one VLAN and all VLANs share the
    // same loop. Rows come out in rising VLAN order.
    for (uint32_t v = 1; v <= uint32_t(MAX_VLAN); ++v) {
        if (!show.selects(v))
            continue;
        local_mep_elem rec;
        if (find_local_mep(level, v, &rec) == OK)
            SERVICE_OAM_print_local_mep_row(0, &rec);
    }
    return OK;
}

// "show-remote-meps-list": the remote MEPs of an MD and VLAN, all of them by "md-name" or
// "md-level", or the one remote MEP of a "mep-id" or a "mac-address" (actual or configured).
int SERVICE_OAM_show_remote_meps_list(uint32_t id, int argc, char **argv)
{
    static const char *const SELECTORS[] = {"md-name", "md-level", "mac-address", "mep-id"};
    // Stays -1 without arguments or for an unknown word. The indexes matter below: 0 and 1 choose
    // by domain, 2 by MAC address, 3 by MEP ID.
    const int selector = argc > 1 ? word_of(argv[1], SELECTORS, 4) : -1;
    // Skipped for "mac-address" and "mep-id", whose arguments and help belong to the target
    // parser. An unmatched first word, "--help" included, still comes through here.
    if (selector < 2 && help(argc, argv, 3, [&](int pos) {
            if (pos == 1) {
                static const char *const texts[] = {
                    "Show the remote meps list according to the domain name & VLAN ID",
                    "Show the remote meps list according to the domain level & VLAN ID",
                    "Show a specific remote mep according to its mac address, domain & VLAN ID",
                    "Show a specific remote mep according to its mep id, domain & VLAN ID"};
                GLOBAL_command_help(SELECTORS, texts, 4);
            } else {
                kind_help(pos, argv, "", "", false);
            }
        }))
        return OK;
    std::string md;
    uint32_t vlan = 0;
    soam_target target;
    if (selector < 0) {
        return missing();
    } else if (selector < 2) {
        if (argc < 4)
            return missing();
        uint32_t level = 0;
        if (resolve_md(argv, &level, &md) != OK)
            return ERROR;
        long v = 0;
        if (!vlan_arg(argv[3], &v) || BRIDGE_check_if_vlan_exist(uint32_t(v)) != OK)
            return ERROR;
        vlan = uint32_t(v);
    } else {
        // The parser's kinds are 0 for a MAC address and 1 for a MEP ID, so selector 2 maps to 0
        // and selector 3 to 1. A positive result means the command ends with OK, a negative one
        // that it was refused.
        target.kind = selector == 2 ? 0 : 1;
        int rc = SERVICE_OAM_parse_target_args(argc, argv, false, &target);
        if (rc != 0)
            return rc > 0 ? OK : ERROR;
        // The target names its domain either by name or, when md is null, by level. The list
        // handler needs a name, so a level is turned into one.
        if (target.md != nullptr) {
            md = target.md;
        } else {
            char name[SOAM_NAME_SIZE] = {};
            if (SERVICE_OAM_get_md_name_from_md_level(target.level, name) != OK)
                return unexpected("SERVICE_OAM_get_md_name_from_md_level(md_level, md_name)", __LINE__);
            md = name;
        }
        vlan = target.vlan;
    }
    // Rebuilds the view for the whole domain and VLAN even when one MEP is wanted; the walk below
    // picks the rows to show.
    if (SERVICE_OAM_cli_prepare_rmep_list_handler(id, md.c_str(), vlan) != OK)
        return unexpected("SERVICE_OAM_cli_prepare_rmep_list_handler(id, md_name, vlan)", __LINE__);
    SERVICE_OAM_print_remote_mep_row(1, nullptr);
    each_record<remote_mep_elem>(id, "remote-meps-list", [&](const remote_mep_elem &r) {
        // Domain selectors show each row. A MAC target may match either the actual or the
        // configured address, so it finds a MEP by whichever of the two was typed, and several
        // rows can match.
        const bool shown = selector < 2 ||
                           (selector == 3 && r.mep_id == target.rmep) ||
                           (selector == 2 && (std::memcmp(r.actual_mac, target.mac, 6) == 0 ||
                                              std::memcmp(r.configured_mac, target.mac, 6) == 0));
        if (shown)
            SERVICE_OAM_print_remote_mep_row(0, &r);
        return OK;
    });
    return OK;
}

int SERVICE_OAM_show_configured_local_meps(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    SERVICE_OAM_print_local_mep_row(1, nullptr);
    int n = each_record<local_mep_elem>(id, "global-local-meps-list", [](const local_mep_elem &r) {
        SERVICE_OAM_print_local_mep_row(0, &r);
        return OK;
    });
    CMD_printf("\nTotal: %d local MEPs configured\n", n < 0 ? 0 : n);
    return OK;
}

int SERVICE_OAM_show_configured_remote_meps(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    SERVICE_OAM_print_remote_mep_row(1, nullptr);
    // Polls before the list is read. A failure is logged and the list is then shown as it stands.
    if (SERVICE_OAM_remote_mep_polling(id, NUM_OF_REMOTE_MEPS) != OK)
        unexpected("SERVICE_OAM_remote_mep_polling(id, NUM_OF_REMOTE_MEPS)", __LINE__);
    int n = each_record<remote_mep_elem>(id, "global-remote-meps-list", [](const remote_mep_elem &r) {
        SERVICE_OAM_print_remote_mep_row(0, &r);
        return OK;
    });
    CMD_printf("\nTotal: %d remote MEPs configured\n", n < 0 ? 0 : n);
    return OK;
}

// Prints the MIPs of the MD kept in a port's rebuilt "if-mips-list"; -1 when the rebuild
// fails. `shown` counts the rows.
int port_mips(ENTITY_ID port, const char *prefix, int number, uint32_t level, int *shown)
{
    if (ETH_PORT_prepare_mip_list_handler(port) != OK)
        return unexpected("ETH_PORT_prepare_mip_list_handler(port_id)", __LINE__);
    const std::vector<int> widths = {20, 7, 5, 18};
    each_record<soam_mip_view>(port, "if-mips-list", [&](const soam_mip_view &r) {
        // Rows of other levels are passed over with OK, because any other result would end the
        // walk.
        if (r.raw[MIP_VIEW_LEVEL] != level)
            return OK;
        char md[SOAM_NAME_SIZE] = {};
        // Copies one byte less than the buffer holds, so the zeroed last byte always ends the
        // name.
        std::memcpy(md, r.raw + MIP_VIEW_MD, SOAM_NAME_SIZE - 1);
        char line[128];
        std::snprintf(line, sizeof line, "%s|%d|%s%d|%s", md, int(level), prefix, number,
                      soam_mac_text(r.raw + MIP_VIEW_MAC).c_str());
        print_columns(widths, line);
        ++*shown;
        return OK;
    });
    return OK;
}

// "show-mips-list" MD-KIND MD: the MIPs of the MD on Ethernet ports 1..8 and on the LAGs
// that are shown. An MD has one level, so the level selects for either kind.
int SERVICE_OAM_show_mips_list(uint32_t, int argc, char **argv)
{
    if (help(argc, argv, 2, [&](int pos) {
            kind_help(pos, argv, "Show the MIPs list according to the domain name",
                      "Show the MIPs list according to the domain level", false);
        }))
        return OK;
    if (argc < 3)
        return missing();
    uint32_t level = 0;
    std::string md;
    if (resolve_md(argv, &level, &md) != OK)
        return ERROR;
    const std::vector<int> widths = {20, 7, 5, 18};
    if (print_columns(widths, "Domain name|Domain level|Port num|MAC address") != 0 ||
        print_columns(widths, "____________________|_______|_____|__________________") != 0)
        return unexpected("CMD_PrintFormat(4, header, '|', 1, 20, 7, 5, 18)", __LINE__);
    // Runs on over ports and LAGs, as port_mips() adds to it, so the total covers both.
    int shown = 0;
    for (int port = 1; port <= 8; ++port)
        if (port_mips(BRIDGE_get_port_id(port), "eth-", port, level, &shown) != OK)
            return ERROR;
    for (uint32_t lag = 1; lag <= 3; ++lag) {
        const ENTITY_ID id = LAG_get_entity_id(lag);
        // No entity ID for a LAG number is an error that ends the command; an existing LAG with an
        // empty branch is simply passed over below.
        if (id == 0) {
            log_err("SERVICE_OAM_cli_show_mip_com: Failed get entity id for LAG-port num[%d]", int(lag));
            return ERROR;
        }
        // The left side is tested first, so no MIP list is rebuilt for a LAG that fails it.
        if (DM_IsBranchEmpty(id) == 0 && port_mips(id, "LAG-", int(lag), level, &shown) != OK)
            return ERROR;
    }
    CMD_printf("\nTotal: %d MIPs configured\n", shown);
    return OK;
}

int SERVICE_OAM_show_domain_interval(uint32_t, int argc, char **argv)
{
    PerVlan show;
    int rc = per_vlan_show(argc, argv, "Show the domains' intervals list according to the domain name",
                           "Show the domains' intervals list according to the domain level", &show);
    if (rc != 0)
        return rc > 0 ? OK : ERROR;
    const uint32_t level = show.level;
    const std::string &md = show.md;
    const std::vector<int> widths = {20, 7, 5, 11};
    if (print_columns(widths, "Domain name|Domain level|VLAN ID|Interval") != 0 ||
        print_columns(widths, "____________________|______|____|___________") != 0)
        return unexpected("CMD_PrintFormat(4, header, '|', 1, 20, 7, 5, 11)", __LINE__);
    for (uint32_t v = 1; v <= uint32_t(MAX_VLAN); ++v) {
        if (!show.selects(v))
            continue;
        uint8_t code = 0;
        // The daemon is asked for each selected VLAN. One for which it returns no interval gets no
        // row, and the walk goes on.
        if (smi_cfm_cc_get_interval(azg, IPI_BRIDGE_NAME, int(level), int(v), &code) != 0)
            continue;
        // A code without a text also drops just its own row.
        const char *text = soam_interval_text(code);
        if (text == nullptr)
            continue;
        char line[128];
        std::snprintf(line, sizeof line, "%s|%d|%d|%s", md.c_str(), int(level), int(v), text);
        if (print_columns(widths, line) != 0)
            return unexpected("CMD_PrintFormat(4, row, '|', 1, 20, 7, 5, 11)", __LINE__);
    }
    return OK;
}

// ----- completion and registration

template <const char *const *Words, int Count, int Position>
int complete_words(uint32_t, int argc, char **, int *state, char *option)
{
    // Completes one argument position. For Position 1 argc must be 2, the command name and the
    // word being typed. Table and position are template parameters because the command rows hold a
    // plain function pointer, which can't carry them.
    return argc == Position + 1 ? CMD_CompleteFromList(state, option, Words, Count) : ERROR;
}

constexpr uint32_t CONFIG_CMD = 0x18200, SHOW_CMD = 0x2000;

// The table given to complete_words has to be the one the handler looks its first argument up in,
// with the same count, or completion would offer words that the handler refuses.
const MK_COMMAND COMMANDS[] = {
    {"domain", "Add/Modify/Remove a maintenance domain", OPERATOR_LVL, CONFIG_CMD, SERVICE_OAM_domain,
     complete_words<MD_OPS, 2, 1>},
    {"association", "Add/Modify/Remove a maintenance association", OPERATOR_LVL, CONFIG_CMD, SERVICE_OAM_association,
     complete_words<MD_OPS, 2, 1>},
    {"remote-mep", "Add/Remove a remote MEP", OPERATOR_LVL, CONFIG_CMD, SERVICE_OAM_remote_mep,
     complete_words<RMEP_OPS, 2, 1>},
    {"ccm-admin", "Change continuity check admin state", OPERATOR_LVL, CONFIG_CMD, SERVICE_OAM_ccm_admin,
     complete_words<CCM_OPS, 2, 1>},
    {"ccm-interval", "Change continuity check interval time", OPERATOR_LVL, CONFIG_CMD, SERVICE_OAM_ccm_interval,
     complete_words<INTERVAL_WORDS, 8, 1>},
};

const MK_COMMAND SHOWS[] = {
    {"show-configured-local-meps", "Show all local MEPs info", ALL_RW_LVL, SHOW_CMD,
     SERVICE_OAM_show_configured_local_meps, nullptr},
    {"show-configured-remote-meps", "Show all remote MEPs info", ALL_RW_LVL, SHOW_CMD,
     SERVICE_OAM_show_configured_remote_meps, nullptr},
    {"show-mips-list", "Show domain & VLAN mips list", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_mips_list,
     complete_words<MD_KINDS, 2, 1>},
    {"show-domain-interval", "Show domain & VLAN CCM interval", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_domain_interval,
     complete_words<MD_KINDS, 2, 1>},
};

// The prepare commands fill a view list without printing and are kept at the internal level. The
// show commands for the same views don't need them to run first, since they rebuild what they
// print.
const MK_COMMAND VIEWS[] = {
    {"prepare-maid-list", "Prepare the MAID list", INTERNAL_LVL, SHOW_CMD, SERVICE_OAM_prepare_maid_list, nullptr},
    {"show-maid-list", "Show the MAID list", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_maid_list, nullptr},
    {"prepare-md-list", "Prepare the MD list", INTERNAL_LVL, SHOW_CMD, SERVICE_OAM_prepare_md_list, nullptr},
    {"show-md-list", "Show the MD list", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_md_list, nullptr},
    {"prepare-mep-list", "Prepare the local MEP list", INTERNAL_LVL, SHOW_CMD, SERVICE_OAM_prepare_mep_list, nullptr},
    {"show-local-meps-list", "Show the local MEP list", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_local_meps_list,
     complete_words<MD_KINDS, 2, 1>},
    {"prepare-rmep-list", "Prepare the remote MEPs list", INTERNAL_LVL, SHOW_CMD, SERVICE_OAM_prepare_rmep_list,
     nullptr},
    {"show-remote-meps-list", "Show the remote MEPs list", ALL_RW_LVL, SHOW_CMD, SERVICE_OAM_show_remote_meps_list,
     complete_words<MD_KINDS, 2, 1>},
    {"onmd_debug", ONMD_DEBUG_INFO, INTERNAL_LVL, SHOW_CMD, SERVICE_OAM_onmd_debug, nullptr},
};

}  // namespace

// Registers all tables under SERVICE_OAM in one call, so a new command only needs a row in one of
// them.
int SERVICE_OAM_create_CLI_commands()
{
    return MK_CreateRows(SERVICE_OAM, {{.commands = COMMANDS},
                                       {.commands = SERVICE_OAM_PING_COMMANDS},
                                       {.commands = SHOWS},
                                       {.commands = SERVICE_OAM_AUTO_STATUS_COMMANDS},
                                       {.commands = VIEWS}});
}

// ----- the MD lookups

int SERVICE_OAM_find_md(const char *md_name, uint32_t *level)
{
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    for (int pos = 1; pos <= MAX_LEVEL; ++pos) {
        if (!md_used(mds, pos))
            continue;
        if (md_name != nullptr && md_name_at(mds, pos) == md_name) {
            if (level != nullptr)
                *level = soam_md_level(mds, pos);
            return OK;
        }
        // Reached with a null name only to compare levels; the null test on level comes before it
        // is read.
        if (md_name == nullptr && level != nullptr && soam_md_level(mds, pos) == *level)
            return OK;
    }
    // With neither name nor level there is nothing to search for, and ERROR is returned without
    // setting the DM errno.
    if (md_name == nullptr && level == nullptr)
        return ERROR;
    return fail(md_name != nullptr ? DM_ERR_NO_MD : DM_ERR_LEVEL_MISMATCH);
}

// Unlike find_md, a miss returns plain ERROR with no DM errno, so the caller picks the code. Both
// pointers are used unchecked and must not be null.
int SERVICE_OAM_get_md_level_from_md_name(const char *md_name, uint32_t *level)
{
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    for (int pos = 1; pos <= MAX_LEVEL; ++pos)
        if (md_used(mds, pos) && md_name_at(mds, pos) == md_name) {
            *level = soam_md_level(mds, pos);
            return OK;
        }
    return ERROR;
}

// Writes name only when a domain uses the level. The callers here pass a zeroed buffer of
// SOAM_NAME_SIZE; a miss sets no DM errno.
int SERVICE_OAM_get_md_name_from_md_level(uint32_t level, char *name)
{
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    for (int pos = 1; pos <= MAX_LEVEL; ++pos)
        if (md_used(mds, pos) && soam_md_level(mds, pos) == level) {
            soam_copy_name(name, mds + pos * SMI_CFM_MD_INFO_SIZE + onm::MD_NAME);
            return OK;
        }
    return ERROR;
}

int SERVICE_OAM_check_if_rmep_exist(uint32_t rmep_id, const char *md_name, int level, uint32_t vlan)
{
    smi_cfm_rmep_info rec{};
    // Asks first by ID alone, so an ID unknown everywhere is refused with a different code from
    // one that exists under another domain or VLAN.
    if (smi_cfm_get_rmep_info(azg, IPI_BRIDGE_NAME, rmep_id, &rec) != 0)
        return fail(DM_ERR_NO_RMEP);
    // A null name together with level -1 means that no domain was given, so the ID by itself is
    // enough and vlan isn't looked at.
    if (md_name == nullptr && level == -1)
        return OK;
    uint32_t lvl = uint32_t(level);
    // A name takes precedence over the level argument, which it overwrites in lvl. An unknown name
    // is reported as the MEP not being there.
    if (md_name != nullptr && SERVICE_OAM_get_md_level_from_md_name(md_name, &lvl) != OK)
        return fail(DM_ERR_RMEP_NOT_THERE);
    if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, rmep_id, int(lvl), int(vlan), &rec) != 0 ||
        be_get16(rec.raw + onm::RMEP_VLAN) != vlan)
        return fail(DM_ERR_RMEP_NOT_THERE);
    return OK;
}
