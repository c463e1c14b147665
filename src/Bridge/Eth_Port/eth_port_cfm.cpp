// The CFM maintenance points of a port (eth-port and lag-port): the "mep" and "mip"
// commands with their checks against the port's VLANs, the domains and the CFM budget, and
// the port's MEP and MIP view lists rebuilt from the ONM daemon.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Codes handed to soam_fail() when a request breaks a rule, such as a duplicate MIP or a VLAN the
// port does not carry. Calls that fail where success was expected go through unexpected() instead,
// so the two kinds of failure stay apart.
enum : int {
    DM_ERR_VLAN_NOT_ON_PORT = 2002,
    DM_ERR_MIP_SINGLE_PIPE = 2003,
    DM_ERR_MIP_EXISTS = 2020,
    DM_ERR_NO_MIP = 2021,
    DM_ERR_DIRECTION = 2022,
    DM_ERR_MEPS_FULL = 2023,
    DM_ERR_NO_MEP = 2025,
    DM_ERR_MEP_IS_REMOTE = 2031,
    DM_ERR_MEP_EXISTS = 2056,
    DM_ERR_CFM_BUDGET = 2057,
};

// Upper bounds only. The commands pass the lower bound themselves: 1 for MEP ID, level and VLAN, 0
// for priority. Level 0 is therefore refused by both "mep" and "mip".
constexpr long MAX_MEP_ID = 8191, MAX_LEVEL = 7, MAX_VLAN = 4090, MAX_PRIORITY = 7;
// Number of MEP records requested from the daemon per call; the paging loop also takes a shorter
// answer as the end of the list.
constexpr int BATCH = 10;
const char *const ACTUAL_APPLICATION = "/interfaces/ethernet/bridge/actual-ethernet-application";

// The order matters: GLOBAL_get_option() yields an index that the commands compare with 0 and 1,
// and the help texts are matched by position.
const char *const MEP_OPS[] = {"set", "remove"};
const char *const MEP_OPS_HELP[] = {"Add/Modify a maintenance end point (MEP)", "Remove a maintenance end point (MEP)"};
const char *const MIP_OPS[] = {"add", "remove"};
const char *const MIP_OPS_HELP[] = {"Add a maintenance intermediate point (MIP)",
                                    "Remove a maintenance intermediate point (MIP)"};
// These words go to the daemon calls as text. The index is not the daemon's direction byte: "down"
// is index 0 here, while the daemon reports down as 1.
const char *const DIRECTIONS[] = {"down", "up"};

// MEP view record (62 bytes) and MIP view record (28 bytes) offsets.
constexpr int V_MEP_ID = 0, V_MA = 2, V_MD = 23, V_LEVEL = 44, V_VLAN = 46, V_DIRECTION = 48, V_CC = 49,
              V_INTERVAL = 50, V_MAC = 51, V_PRIORITY = 57, V_LDI = 58, V_FAULT = 60, MEP_VIEW = 62;
// The MIP offsets come from the shared soam_mip_view layout, so this record follows that struct,
// unlike the MEP record, whose offsets are fixed by hand above.
constexpr int W_MD = MIP_VIEW_MD, W_LEVEL = MIP_VIEW_LEVEL, W_MAC = MIP_VIEW_MAC, MIP_VIEW = int(sizeof(soam_mip_view));

// Callers pass their own __LINE__, so the report names the place of the failing call and not this
// wrapper.
int unexpected(const char *call, int line) { return eth_port_unexpected(call, line); }





// The help of the first of positions 1..n that is "--help", else "<cr>" for a last one.
template <typename Print> bool help(int argc, char **argv, int n, Print print)
{
    for (int i = 1; i <= n && i < argc; ++i)
        if (soam_is_help(argv[i])) {
            print(i);
            return true;
        }
    // Reached only when no position up to n asked for help, so a trailing "--help" after the last
    // known argument answers that nothing more is expected.
    if (argc > 1 && soam_is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

// Reads with the DO_DEF flag and reports a failure under the parameter's own name, so callers only
// need to pass the error on.
int read_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (eth_port_read(id, name, value, DO_DEF) != OK)
        return unexpected(name, __LINE__);
    return OK;
}

// The VLAN reaches the port by the port's type: its default VLAN, or its allowed VLANs.
int vlan_on_port(ENTITY_ID id, uint32_t vlan)
{
    uint32_t type = 0, own = 0, allowed_type = 0;
    if (read_int(id, "type", &type) != OK)
        return ERROR;
    // Port types 0 to 4 are handled below; a higher value is refused before it could fall into the
    // last branch, which is meant for type 2.
    if (type > 4)
        return ERROR;
    // Both lambdas answer 1 for a match, 0 for no match and ERROR for a failed read, which lets
    // type 2 try one after the other.
    auto by_default = [&]() -> int {
        if (read_int(id, "vlan", &own) != OK)
            return ERROR;
        return own == vlan ? 1 : 0;
    };
    auto by_allowed = [&]() -> int {
        if (read_int(id, "allowed-vlans-type", &allowed_type) != OK)
            return ERROR;
        // Type 2 admits every VLAN and type 0 none, so the bitmap is read only for the remaining
        // values.
        if (allowed_type == 2)
            return 1;
        if (allowed_type == 0)
            return 0;
        uint8_t bmp[SMI_VLAN_BMP_SIZE];
        // The privilege is raised just for this buffer read and put back before the result is
        // checked, so the error return also leaves the old level in force.
        int old = DM_SetPrivilege(4);
        int err = DM_BufferGetByName(id, "allowed-vid", 0, SMI_VLAN_BMP_SIZE, bmp, DO_DEF);
        DM_SetPrivilege(old);
        if (err != OK)
            return unexpected("DM_BufferGetByName(id, ALLOWED_VLANS, 0, sizeof(bmp), bmp, DO_DEF)", __LINE__);
        return smi_bmp_is_member(bmp, vlan) ? 1 : 0;
    };
    int on = 0;
    // Types 0 and 3 look only at the default VLAN, 1 and 4 only at the allowed VLANs. Type 2
    // accepts either: with default VLAN 10 and VLAN 20 allowed, both 10 and 20 pass.
    if (type == 0 || type == 3)
        on = by_default();
    else if (type == 1 || type == 4)
        on = by_allowed();
    else {
        on = by_default();
        // Only a plain "no" goes on to the allowed VLANs; a failed read of the default VLAN must
        // stay an error and not be overwritten by the second answer.
        if (on == 0)
            on = by_allowed();
    }
    if (on < 0)
        return ERROR;
    return on == 1 ? OK : soam_fail(DM_ERR_VLAN_NOT_ON_PORT);
}

// One mutex per port view list: two rebuilds of the same list never interleave their
// erase, fill and copy.
std::mutex &view_mutex(ENTITY_ID id, int which)
{
    static std::mutex table;
    static std::map<std::pair<ENTITY_ID, int>, std::unique_ptr<std::mutex>> locks;
    // This lock covers only the map lookup and creation, not the rebuild, so different lists can
    // be rebuilt at the same time. Entries are never removed, which keeps the returned reference
    // valid after the lock is released.
    std::lock_guard<std::mutex> guard(table);
    auto &m = locks[{id, which}];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

// First step of a rebuild. Records are collected in the shadow list and reach the visible list
// only through sync_view(), so a rebuild that stops early never gets as far as changing what
// readers see.
int erase_shadow(ENTITY_ID id, const char *shadow)
{
    SoamPrivileged p;
    if (DM_ListEraseByName(id, shadow) != OK)
        return unexpected("DM_ListEraseByName(id, shadow)", __LINE__);
    return OK;
}

// Last step of a rebuild, to be called only once the shadow is filled, because it brings the
// visible list in line with whatever the shadow holds.
int sync_view(ENTITY_ID id, const char *shadow, const char *view)
{
    SoamPrivileged p;
    if (DM_ListSyncByName(id, shadow, id, view) != OK)
        return unexpected("DM_ListSyncByName(id, shadow, id, view)", __LINE__);
    return OK;
}

// Returns nothing: a failed add is reported, and the rebuild continues with the next record.
void add_shadow(ENTITY_ID id, const char *shadow, const void *rec)
{
    SoamPrivileged p;
    if (DM_ListAddByName(id, shadow, rec) != OK)
        unexpected("DM_ListAddByName(id, shadow, &rec)", __LINE__);
}

// Orders by level, then VLAN: level 3 VLAN 200 comes before level 5 VLAN 10. The MEP ID takes no
// part, so two records with the same level and VLAN compare as equal. The VLAN is stored
// big-endian and must be decoded before comparing.
int mep_view_compare(const void *a, const void *b)
{
    auto *x = static_cast<const uint8_t *>(a);
    auto *y = static_cast<const uint8_t *>(b);
    if (x[V_LEVEL] != y[V_LEVEL])
        return x[V_LEVEL] < y[V_LEVEL] ? -1 : 1;
    uint16_t vx = be_get16(x + V_VLAN), vy = be_get16(y + V_VLAN);
    return vx == vy ? 0 : (vx < vy ? -1 : 1);
}

// The level alone is the key, which suffices because a rebuild adds at most one MIP record per
// level.
int mip_view_compare(const void *a, const void *b)
{
    auto *x = static_cast<const uint8_t *>(a);
    auto *y = static_cast<const uint8_t *>(b);
    return x[W_LEVEL] == y[W_LEVEL] ? 0 : (x[W_LEVEL] < y[W_LEVEL] ? -1 : 1);
}



// Called after a successful change. A failure here is reported but does not turn the command into
// an error, since the daemon has already accepted the change.
void write_needed()
{
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
}

// ----- "mep"

int mep_set(const char *port, uint32_t mep_id, uint32_t level, uint32_t vlan, const char *direction, int priority)
{
    // The budget is checked before anything is touched, for a modification as well as for a new
    // MEP.
    if (BRIDGE_check_oam_resources(OAM_RESOURCE_MEP, level) != OK)
        return soam_fail(DM_ERR_CFM_BUDGET);
    smi_cfm_mep_info mep{};
    // An answer of 0 means the MEP exists, which makes "set" a modification: it is removed from
    // the daemon and from the local list, then created again below with the new priority.
    if (smi_cfm_mep_get(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), &mep) == 0) {
        // The daemon's direction byte: 0 up, 1 down.
        const uint8_t want = std::strcmp(direction, "up") == 0 ? 0 : 1;
        // The direction of an existing MEP cannot be changed by "set": asking for "up" (0) on a
        // MEP the daemon holds as down (1) is refused before the removal.
        if (mep.raw[onm::MEP_DIRECTION] != want)
            return soam_fail(DM_ERR_DIRECTION);
        if (smi_cfm_remove_mep(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), direction, port) != 0)
            return unexpected("smi_cfm_remove_mep(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, direction, ifname)",
                              __LINE__);
        if (SERVICE_OAM_remove_local_mep_from_list(level, vlan, mep_id) != OK)
            return unexpected("SERVICE_OAM_remove_local_mep_from_list(level, vlan, mep_id)", __LINE__);
    } else {
        // A new MEP may not reuse an ID that the daemon already knows as a remote MEP on the same
        // level and VLAN.
        smi_cfm_rmep_info rmep{};
        if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), &rmep) == 0)
            return soam_fail(DM_ERR_MEP_IS_REMOTE);
        int count = 0;
        if (soam_list_count("global-local-meps-list", &count) != OK)
            return unexpected("DM_ListGetNumberOfItems(GLOBAL_LOCAL_MEPS_LIST, &count)", __LINE__);
        // Refuses once the list holds NUM_OF_LOCAL_MEPS entries; with one fewer, the last place
        // can still be taken. A modification skips this test because it has just given up its own
        // entry.
        if (count > NUM_OF_LOCAL_MEPS - 1)
            return soam_fail(DM_ERR_MEPS_FULL);
    }
    local_mep_elem held;
    // The lookup has no MEP ID, so a level and VLAN pair can hold one local MEP. If MEP 5 exists
    // on level 3 VLAN 100, setting MEP 6 there is refused. It must follow the removal above, or a
    // modification would collide with its own old entry.
    if (find_local_mep(level, vlan, &held) == OK)
        return soam_fail(DM_ERR_MEP_EXISTS);
    if (smi_cfm_add_mep(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), direction, port, priority) != 0)
        return unexpected("smi_cfm_add_mep(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, direction, ifname, priority)",
                          __LINE__);
    // The new MEP is read back so that the local list entry is built from the daemon's record and
    // not from the command's arguments.
    if (smi_cfm_mep_get(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), &mep) != 0)
        return unexpected("smi_cfm_mep_get(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, &mep)", __LINE__);
    if (SERVICE_OAM_add_local_mep_element_to_list(&mep) != OK)
        return unexpected("SERVICE_OAM_add_local_mep_element_to_list(&mep)", __LINE__);
    return OK;
}

// Checks run from cheap to specific: lag membership, help, argument ranges, then the existence of
// the domain and VLAN and whether the port carries that VLAN. Nothing is changed until all of them
// pass.
int ETH_PORT_mep(uint32_t id, int argc, char **argv)
{
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    // Only "set" has a sixth argument, the priority, so the operation must be known before the
    // help is chosen. While it is absent or not exactly "set", five positions are offered.
    const bool set_op = argc > 1 && std::strcmp(argv[1], MEP_OPS[0]) == 0;
    if (help(argc, argv, set_op ? 6 : 5, [](int pos) {
            switch (pos) {
            case 1: GLOBAL_command_help(MEP_OPS, MEP_OPS_HELP, 2); break;
            case 2: CMD_printf("MEP ID[%d-%d]\n", 1, int(MAX_MEP_ID)); break;
            case 3: CMD_printf("Domain level[%d-%d]\n", 1, int(MAX_LEVEL)); break;
            case 4: CMD_printf("VLAN ID[%d-%d]\n", 1, int(MAX_VLAN)); break;
            case 5: CMD_printf("Direction[up\\down]\n"); break;
            default: CMD_printf("CCM VLAN Pbit priority[%d-%d]\n%s\n", 0, int(MAX_PRIORITY), "<cr>");
            }
        }))
        return OK;
    // The command word plus five arguments; the priority may be left out.
    if (argc < 6)
        return soam_missing();
    // The priority starts at 7, which stays in force when the argument is missing.
    long mep_id = 0, level = 0, vlan = 0, priority = MAX_PRIORITY;
    if (!soam_ranged(argv[2], 1, MAX_MEP_ID, "MEP ID", &mep_id) || !soam_ranged(argv[3], 1, MAX_LEVEL, "Domain level", &level) ||
        !soam_ranged(argv[4], 1, MAX_VLAN, "VLAN ID", &vlan))
        return ERROR;
    uint32_t lvl = uint32_t(level);
    // The domain is looked up by level alone, as no name is given. Both the domain and the VLAN
    // must exist before a MEP can refer to them.
    if (SERVICE_OAM_find_md(nullptr, &lvl) != OK || BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
        return ERROR;
    if (vlan_on_port(id, uint32_t(vlan)) != OK)
        return ERROR;
    const int dir = GLOBAL_get_option(argv[5], DIRECTIONS, 2);
    if (dir < 0) {
        CMD_printf("Wrong Direction[up\\down]\n");
        return ERROR;
    }
    // An empty priority string counts as not given and keeps the default; any other text must lie
    // within 0 to 7.
    if (argc > 6 && argv[6][0] != '\0' && !soam_ranged(argv[6], 0, MAX_PRIORITY, "CCM VLAN Pbit priority", &priority))
        return ERROR;
    const char *port = ETH_PORT_get_ipi_name(id);
    const int op = GLOBAL_get_option(argv[1], MEP_OPS, 2);
    if (op == 0) {
        if (mep_set(port, uint32_t(mep_id), lvl, uint32_t(vlan), DIRECTIONS[dir], int(priority)) != OK)
            return ERROR;
    } else if (op == 1) {
        smi_cfm_mep_info mep{};
        // Asking the daemon first lets an unknown MEP get its own error code instead of being
        // reported as a failed removal.
        if (smi_cfm_mep_get(azg, IPI_BRIDGE_NAME, uint32_t(mep_id), int(lvl), int(vlan), &mep) != 0)
            return soam_fail(DM_ERR_NO_MEP);
        if (smi_cfm_remove_mep(azg, IPI_BRIDGE_NAME, uint32_t(mep_id), int(lvl), int(vlan), DIRECTIONS[dir], port) != 0)
            return unexpected("smi_cfm_remove_mep(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, direction, ifname)",
                              __LINE__);
        // The daemon and the local list are kept in step: the MEP view rebuild fails if the daemon
        // lists a MEP that the local list lacks.
        if (SERVICE_OAM_remove_local_mep_from_list(lvl, uint32_t(vlan), uint32_t(mep_id)) != OK)
            return unexpected("SERVICE_OAM_remove_local_mep_from_list(level, vlan, mep_id)", __LINE__);
    } else {
        return soam_missing();
    }
    write_needed();
    return OK;
}

// ----- "mip"

int ETH_PORT_mip(uint32_t id, int argc, char **argv)
{
    uint32_t application = 0;
    {
        // The inner block limits the SoamPrivileged object to this one read; the checks that
        // follow run without it.
        SoamPrivileged p;
        if (DM_IntGet(ACTUAL_APPLICATION, &application, DO_DEF) != OK)
            return unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION, &application)", __LINE__);
    }
    // This test and the lag test come before the help, so in that application even "--help" gets
    // the error.
    if (application == 1)
        return soam_fail(DM_ERR_MIP_SINGLE_PIPE);
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    if (help(argc, argv, 2, [](int pos) {
            if (pos == 1)
                GLOBAL_command_help(MIP_OPS, MIP_OPS_HELP, 2);
            else
                CMD_printf("Domain level[%d-%d]\n", 1, int(MAX_LEVEL));
        }))
        return OK;
    if (argc < 3)
        return soam_missing();
    long level = 0;
    if (!soam_ranged(argv[2], 1, MAX_LEVEL, "Domain level", &level))
        return ERROR;
    uint32_t lvl = uint32_t(level);
    if (SERVICE_OAM_find_md(nullptr, &lvl) != OK)
        return ERROR;
    const char *port = ETH_PORT_get_ipi_name(id);
    const int op = GLOBAL_get_option(argv[1], MIP_OPS, 2);
    if (op == 0) {
        // The lookup answers 1, 0 or ERROR, so each operation tests for the exact value that rules
        // it out: 1 for "add", 0 for "remove".
        if (ETH_PORT_is_mip_on_level(id, lvl) == 1)
            return soam_fail(DM_ERR_MIP_EXISTS);
        // Only "add" uses up budget, so "remove" does not check it. The level argument is a fixed
        // 0 here, whereas the MEP check passes the real level.
        if (BRIDGE_check_oam_resources(OAM_RESOURCE_MIP, 0) != OK)
            return soam_fail(DM_ERR_CFM_BUDGET);
        if (smi_cfm_add_mip(azg, IPI_BRIDGE_NAME, int(lvl), port) != 0)
            return unexpected("smi_cfm_add_mip(azg, IPI_BRIDGE_NAME, level, ifname)", __LINE__);
    } else if (op == 1) {
        if (ETH_PORT_is_mip_on_level(id, lvl) == 0)
            return soam_fail(DM_ERR_NO_MIP);
        if (smi_cfm_remove_mip(azg, IPI_BRIDGE_NAME, int(lvl), port) != 0)
            return unexpected("smi_cfm_remove_mip(azg, IPI_BRIDGE_NAME, level, ifname)", __LINE__);
    } else {
        return soam_missing();
    }
    write_needed();
    return OK;
}

// ----- the view lists and their commands

int no_args(int argc, char **argv)
{
    // Returns 1 when the help was printed, telling the caller to stop with OK. Other arguments are
    // ignored.
    if (argc > 1 && soam_is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return 1;
    }
    return 0;
}

// Calls the given function for each record while the privilege is held. One buffer is reused, so
// the pointer is valid only during that call, and size must match the list's record size. The walk
// ends at the first result other than 1, and an empty list simply gives no calls.
template <typename Each> int each_view(ENTITY_ID id, const char *list, size_t size, Each each)
{
    SoamPrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    std::vector<uint8_t> rec(size);
    for (int rc = DM_ListFirstByName(id, list, rec.data(), &cursor); rc == 1; rc = DM_ListNext(cursor, rec.data()))
        each(rec.data());
    return OK;
}

// Rebuilds without printing. The show command does its own rebuild, so it does not depend on this
// one having run.
int ETH_PORT_prepare_meps_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    if (ETH_PORT_prepare_mep_list_handler(id) != OK)
        return unexpected("ETH_PORT_prepare_mep_list_handler(id)", __LINE__);
    return OK;
}

int ETH_PORT_prepare_mips_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    if (ETH_PORT_prepare_mip_list_handler(id) != OK)
        return unexpected("ETH_PORT_prepare_mip_list_handler(id)", __LINE__);
    return OK;
}

int ETH_PORT_show_meps_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    if (ETH_PORT_prepare_mep_list_handler(id) != OK)
        return unexpected("ETH_PORT_prepare_mep_list_handler(id)", __LINE__);
    // Nine widths for nine fields: the headers and each line must keep the same number of "|"
    // separators in the same order.
    const std::vector<int> widths = {4, 20, 7, 5, 12, 9, 18, 9, 4};
    if (soam_print_row(widths, "MEP ID|Domain name|Domain level|VLAN ID|Direction|CC status|MAC address|Priority|LDI") !=
            0 ||
        soam_print_row(widths, "___|____________________|______|____|___________|_________|__________________|_________|____") !=
            0)
        return unexpected("CMD_PrintFormat(9, header)", __LINE__);
    return each_view(id, "if-meps-list", MEP_VIEW, [&](const uint8_t *r) {
        char md[SOAM_NAME_SIZE] = {};
        // The buffer starts zeroed and its last byte is never copied over, so the name is
        // terminated even when it fills the field.
        std::memcpy(md, r + V_MD, SOAM_NAME_SIZE - 1);
        char line[200];
        // Direction and CC status use the view's encoding and not the daemon's: 0 is down and 2 is
        // enabled, as set in ETH_PORT_prepare_mep_list_handler().
        std::snprintf(line, sizeof line, "%d|%s|%d|%d|%s|%s|%s|%d|%s", be_get16(r + V_MEP_ID), md, r[V_LEVEL],
                      be_get16(r + V_VLAN), r[V_DIRECTION] == 0 ? "Down stream" : "Up stream",
                      r[V_CC] == 2 ? "enable" : "disable", soam_mac_text(r + V_MAC).c_str(), r[V_PRIORITY],
                      r[V_LDI] ? "Yes" : "No");
        soam_print_row(widths, line);
    });
}

// The same sequence as for MEPs: rebuild, header, then one row per record, here with three
// columns.
int ETH_PORT_show_mips_list(uint32_t id, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    if (ETH_PORT_prepare_mip_list_handler(id) != OK)
        return unexpected("ETH_PORT_prepare_mip_list_handler(id)", __LINE__);
    const std::vector<int> widths = {20, 7, 18};
    if (soam_print_row(widths, "Domain name|Domain level|MAC address") != 0 ||
        soam_print_row(widths, "____________________|_______|__________________") != 0)
        return unexpected("CMD_PrintFormat(3, header)", __LINE__);
    return each_view(id, "if-mips-list", MIP_VIEW, [&](const uint8_t *r) {
        char md[SOAM_NAME_SIZE] = {};
        std::memcpy(md, r + W_MD, SOAM_NAME_SIZE - 1);
        soam_print_row(widths, std::string(md) + "|" + std::to_string(r[W_LEVEL]) + "|" + soam_mac_text(r + W_MAC));
    });
}

// One template serves both commands. With argc 2 the operation is being completed; with argc 6 the
// direction, which only "mep" has, so the word list's address tells the commands apart. Numeric
// arguments get no completion.
template <const char *const *Words> int complete_mep(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, Words, 2);
    if (argc == 6 && Words == MEP_OPS)
        return CMD_CompleteFromList(state, option, DIRECTIONS, 2);
    return ERROR;
}

}  // namespace

// These descriptors give the lists their sort order, so the show commands print by level, and MEPs
// within a level by VLAN.
const DM_LIST_DESC ETH_PORT_mep_view_desc = {mep_view_compare, 0, 0};
const DM_LIST_DESC ETH_PORT_mip_view_desc = {mip_view_compare, 0, 0};

// The prepare commands are registered at INTERNAL_LVL, while those that change or show the
// maintenance points are at OPERATOR_LVL.
const MK_COMMAND ETH_PORT_CFM_COMMANDS[6] = {
    {"mep", "Add/Remove a MEP", OPERATOR_LVL, 0x18200, ETH_PORT_mep, complete_mep<MEP_OPS>},
    {"mip", "Add/Remove MIP", OPERATOR_LVL, 0x18200, ETH_PORT_mip, complete_mep<MIP_OPS>},
    {"prepare-meps-list", "Prepare MEPs list", INTERNAL_LVL, 0x2000, ETH_PORT_prepare_meps_list, nullptr},
    {"show-meps-list", "Show MEPs list", OPERATOR_LVL, 0x2000, ETH_PORT_show_meps_list, nullptr},
    {"prepare-mips-list", "Prepare MIPs list", INTERNAL_LVL, 0x2000, ETH_PORT_prepare_mips_list, nullptr},
    {"show-mips-list", "Show MIPs list", OPERATOR_LVL, 0x2000, ETH_PORT_show_mips_list, nullptr},
};

// Returns 1 or 0 for the MIP's presence and ERROR for a level above 7 or a failed daemon call, so
// callers must not treat the result as a plain boolean.
int ETH_PORT_is_mip_on_level(ENTITY_ID id, uint32_t level)
{
    uint8_t levels[SMI_CFM_MIP_LEVELS_SIZE] = {}, mac[6] = {};
    if (level > 7 ||
        smi_ethernet_cfm_if_mip_list(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), levels, mac) != 0)
        return ERROR;
    // The daemon fills one big-endian 4-byte word per level, and nonzero means a MIP is there.
    // Level 3 is read from bytes 12 to 15.
    return be_get32(levels + 4 * level) != 0 ? 1 : 0;
}

int ETH_PORT_prepare_mep_list_handler(ENTITY_ID id)
{
    // Held until return, covering erase, fill and sync. The 0 selects the MEP list; the MIP
    // rebuild uses 1 and so does not wait for this one.
    std::lock_guard<std::mutex> guard(view_mutex(id, 0));
    if (erase_shadow(id, "if-meps-list-shadow") != OK)
        return ERROR;
    const char *port = ETH_PORT_get_ipi_name(id);
    smi_cfm_mep_info cursor{}, batch[BATCH];
    // Pages through the port's MEPs: first is 1 for the opening call only, after which the cursor
    // tells the daemon where to continue. With 23 MEPs the calls return 10, 10 and 3, and the
    // short batch ends the loop. With exactly 20, a third call returning 0 ends it.
    for (int first = 1;; first = 0) {
        int n = smi_ethernet_cfm_if_mep_list(azg, IPI_BRIDGE_NAME, port, BATCH, first, &cursor, batch);
        if (n <= 0)
            break;
        for (int i = 0; i < n && i < BATCH; ++i) {
            const uint8_t *m = batch[i].raw;
            const uint32_t level = be_get32(m + onm::MEP_LEVEL);
            const uint16_t vlan = be_get16(m + onm::MEP_VLAN);
            local_mep_elem local;
            // LDI and fault state are kept in the local list and not taken from the daemon's
            // record, so each MEP needs its entry there. A missing one abandons the rebuild before
            // the sync.
            if (find_local_mep(level, vlan, &local) != OK)
                return unexpected("DM_ListFindAndGet(GLOBAL_LOCAL_MEPS_LIST, &elem)", __LINE__);
            // One byte more than the daemon's field and zeroed, so a name that fills the whole
            // field is still terminated for the lookup below.
            char md[SMI_CFM_NAME_SIZE + 1] = {}, ma[SMI_CFM_NAME_SIZE + 1] = {};
            std::memcpy(md, m + onm::MEP_MD_NAME, SMI_CFM_NAME_SIZE);
            std::memcpy(ma, m + onm::MEP_MA_NAME, SMI_CFM_NAME_SIZE);
            smi_cfm_ma_info ma_info{};
            // CC status and interval are taken from the maintenance association, not from the MEP,
            // hence this extra lookup per MEP.
            if (smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md, ma, vlan, &ma_info) != 0)
                return unexpected("smi_cfm_ma_get(azg, IPI_BRIDGE_NAME, md_name, ma_name, vlan, &ma)", __LINE__);
            uint8_t rec[MEP_VIEW] = {};
            // The daemon's 32-bit ID is narrowed to 16 bits; IDs accepted by "mep" end at 8191 and
            // fit.
            be_put16(rec + V_MEP_ID, uint16_t(be_get32(m + onm::MEP_ID)));
            soam_copy_name(reinterpret_cast<char *>(rec + V_MA), m + onm::MEP_MA_NAME);
            soam_copy_name(reinterpret_cast<char *>(rec + V_MD), m + onm::MEP_MD_NAME);
            rec[V_LEVEL] = uint8_t(level);
            be_put16(rec + V_VLAN, vlan);
            // Inverts the daemon's byte: up is 0 there and 1 in the view, while down is 1 there
            // and 0 in the view.
            rec[V_DIRECTION] = m[onm::MEP_DIRECTION] == 0 ? 1 : 0;
            // The view stores 2 for enabled and 3 for disabled, so neither state is 0.
            rec[V_CC] = ma_info.raw[onm::MA_CC] != 0 ? 2 : 3;
            rec[V_INTERVAL] = ma_info.raw[onm::MA_INTERVAL];
            std::memcpy(rec + V_MAC, m + onm::MEP_MAC, 6);
            rec[V_PRIORITY] = uint8_t(be_get32(m + onm::MEP_PRIORITY));
            rec[V_LDI] = local.ldi;
            be_put16(rec + V_FAULT, local.fault);
            add_shadow(id, "if-meps-list-shadow", rec);
        }
        if (n < BATCH)
            break;
        // The last record received becomes the starting point for the next call. This is reached
        // only after a full batch, so n - 1 is the final slot.
        cursor = batch[n - 1];
    }
    return sync_view(id, "if-meps-list-shadow", "if-meps-list");
}

// Simpler than the MEP rebuild because a single call returns all levels of the port, so no paging
// is needed.
int ETH_PORT_prepare_mip_list_handler(ENTITY_ID id)
{
    std::lock_guard<std::mutex> guard(view_mutex(id, 1));
    if (erase_shadow(id, "if-mips-list-shadow") != OK)
        return ERROR;
    uint8_t levels[SMI_CFM_MIP_LEVELS_SIZE] = {}, mac[6] = {};
    if (smi_ethernet_cfm_if_mip_list(azg, IPI_BRIDGE_NAME, ETH_PORT_get_ipi_name(id), levels, mac) != 0)
        return unexpected("smi_ethernet_cfm_if_mip_list(azg, IPI_BRIDGE_NAME, ifname, levels, mac)", __LINE__);
    // Starts at 1, matching the range "mip" accepts; a word set for level 0 is not shown.
    for (uint32_t level = 1; level <= uint32_t(MAX_LEVEL); ++level) {
        if (be_get32(levels + 4 * level) == 0)
            continue;
        uint8_t rec[MIP_VIEW] = {};
        // The daemon's answer carries no domain name, so it is looked up from the level and
        // written straight into the record. If that fails, the visible list is not synced.
        if (SERVICE_OAM_get_md_name_from_md_level(level, reinterpret_cast<char *>(rec + W_MD)) != OK)
            return unexpected("SERVICE_OAM_get_md_name_from_md_level(level, md_name)", __LINE__);
        rec[W_LEVEL] = uint8_t(level);
        // The daemon gives one MAC address for the port, so all its MIP records carry the same
        // one.
        std::memcpy(rec + W_MAC, mac, 6);
        add_shadow(id, "if-mips-list-shadow", rec);
    }
    return sync_view(id, "if-mips-list-shadow", "if-mips-list");
}
