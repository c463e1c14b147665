// The far-end indoor unit's mirror ("platform/remote-idu"): its parameters, its alarm and
// commands, the state of the communication with the far end over links 2 and 3 of
// "/dev/remote", and the remote LED.
//
// The communication state is written only by Init and by the state machine, which runs on
// the compute engine every tick and on the link's disconnect event.
#define DM_LOG_FILE "Remote/Remote"
#include "Remote/remote_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "RFU/RFU.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char *const COMM_FAILURE = "remote-communication-failure";
const char *const REMOTE_COMMUNICATION = "remote-communication";
const char *const MATE_REMOTE_COMMUNICATION = "mate-remote-communication";
const char *const COMM_DISABLE = "remote-communication-disable";
const char *const CL_ADMIN = "remote-connectionless-admin";
const char *const MANAGEMENT_VLAN = "remote-management-vlan";
const char *const GREEN_MODE = "remote-green-mode-admin";
// The connection-oriented and connectionless links are registered at neighbouring priorities, 200
// and 201; init_communication passes each with its own link.
constexpr uint32_t CO_PRIORITY = 200;  // REMOTE_CO_COMM_CHANNEL_PRIORITY
constexpr uint32_t CL_PRIORITY = 201;  // REMOTE_CL_COMM_CHANNEL_PRIORITY
// Bit 1 of remote-communication-disable. The parameter is a set of bits, so 1 and 2 can be held
// together as 3, which is why its range ends at 3.
constexpr uint32_t LINK_ID_MISMATCH_DISABLE = 2;
// Enable and disable are 2 and 3, not 1 and 0, which matches the 2 to 3 range of the descriptors
// that use admin_names. Zero is outside that range.
constexpr uint32_t ADMIN_ENABLE = 2, ADMIN_DISABLE = 3;
constexpr uint32_t TICKS_PER_TEN_SECONDS = 10;

// Cookies that this code handles itself. Each must equal the number given in the subscription
// tables below, and a set notification with a number not handled here goes to
// REMOTE_mirror_notification.
enum : uint32_t {
    COOKIE_MANAGEMENT_TYPE = 15,
    COOKIE_LINK_ID_MISMATCH = 16,
    COOKIE_PROTECTION_MODE = 17,
    COOKIE_MATE_COMM_FAILURE = 20,
    COOKIE_RFU_TYPE = 22,
};

// One instance serves the whole module and is handed out by reference through REMOTE_data. The
// state and tick count are read with load(), because callers outside the state machine read them
// too.
REMOTE_DATA module_data;

// Logs the failed call and yields the value that callers return as their own result. Where a
// failure is tolerated, the call stands alone and its result is dropped.
int unexpected(const char *call, int line) { return REMOTE_log_unexpected(call, line); }

// Reads element 0 of one of the entity's own parameters. Callers preset the output, so a failed
// read that they tolerate still leaves them a defined value.
int get_own(ENTITY_ID id, const char *name, uint32_t *value) { return DM_IntGetByName(id, name, 0, value, DO_DEF); }

// ---------------------------------------------------------------------------------------
// Hooks of the entity's own control parameters

int REMOTE_COMMUNICATION_set(ENTITY_ID id, int, uint32_t value)
{
    // Not stored here: the notification carries this unit's far-end status to the mate unit.
    if (DM_IntSetByName(id, MATE_REMOTE_COMMUNICATION, 0, value, DO_NOTIFY) != OK)
        return unexpected("DM_IntSetByName(id, MATE_REMOTE_COMMUNICATION, 0, data, DO_NOTIFY)", __LINE__);
    // Losing the far end also zeroes its two addresses, so the mirror does not go on showing an
    // address learned over the old connection. They are written with DO_MEM, not the DO_DEF used
    // for ordinary sets.
    if (value == REMOTE_COMM_DOWN) {
        if (DM_IntSetByName(id, "remote-ip-address", 0, 0, DO_MEM) != OK)
            return unexpected("DM_IntSetByName(id, REMOTE_IP_ADDRESS, 0, 0, DO_MEM)", __LINE__);
        if (DM_IntSetByName(id, "remote-floating-ip-address", 0, 0, DO_MEM) != OK)
            return unexpected("DM_IntSetByName(id, REMOTE_FLOATING_IP_ADDRESS, 0, 0, DO_MEM)", __LINE__);
    }
    return OK;
}

// Any non-zero value holds the connection-oriented link down, and only 0 brings it up. Going from
// 3 to 1, for instance, removes the mismatch bit but leaves the link down, since another reason
// remains.
int COMM_DISABLE_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the entity is ready the value is accepted without touching the link, so an early set
    // does not fail. init_communication later writes the parameter again, once the link is
    // registered.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    int admin = value != 0 ? ADMIN_DOWN : ADMIN_UP;
    if (COM_LinkAdmin(LINK_REMOTE_CO, "lapb", admin) != OK)
        return unexpected(admin == ADMIN_DOWN ? "COM_LinkAdmin(LINK_REMOTE_CO, \"lapb\", ADMIN_DOWN)"
                                              : "COM_LinkAdmin(LINK_REMOTE_CO, \"lapb\", ADMIN_UP)",
                          __LINE__);
    return OK;
}

// The connectionless counterpart of COMM_DISABLE_set, but with enable and disable values instead
// of bits: 3 takes the link down and 2 brings it up.
int CL_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    int admin = value == ADMIN_DISABLE ? ADMIN_DOWN : ADMIN_UP;
    if (COM_LinkAdmin(LINK_REMOTE_CL, "audp", admin) != OK)
        return unexpected(admin == ADMIN_DOWN ? "COM_LinkAdmin(LINK_REMOTE_CL, \"audp\", ADMIN_DOWN)"
                                              : "COM_LinkAdmin(LINK_REMOTE_CL, \"audp\", ADMIN_UP)",
                          __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

bool check_connected(const char *command)
{
    // Refuses before any path is built or message sent. The test uses the state machine's view, so
    // a link that has just come up is still refused until the next pass of
    // REMOTE_check_communication.
    if (REMOTE_is_connected() == 1)
        return true;
    CMD_printf("%s: the far-end unit is not connected\n", command);
    return false;
}

// Resets the far end's board by sending a set of its reset-idc-hw parameter. The path names the
// board as it is called on the far end, and nothing is written to the local board's parameter.
int reset_idc_hw_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!check_connected("remote-reset-idc-hw"))
        return ERROR;
    char path[256];
    // A negative instance is replaced by 0, so an error code from the lookup does not end up in
    // the path.
    if (NAMES_create_full_path("/platform/idc-board", DM_GetEntityInstance(id) < 0 ? 0 : DM_GetEntityInstance(id),
                               "reset-idc-hw", 0, path) != OK)
        return unexpected("NAMES_create_full_path(ENTITY_IDC_BOARD_PATH, instance, RESET_IDC_HW, 0, full_path)",
                          __LINE__);
    if (REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, path, 0) != OK)
        return unexpected("REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, full_path, 0)",
                          __LINE__);
    return OK;
}

// Works through the local mirror parameter instead of sending a message itself, so the set hook of
// row 8 takes care of the far end. Unlike the other two commands, it does not call check_connected
// first.
int force_unmute_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The parameter means "mute", so disabling it (3) is what unmutes the transmitter.
    if (DM_IntSet(ENTITY_REMOTE_IDU_PATH "/remote-force-mute-tx", ADMIN_DISABLE, DO_DEF) != OK)
        return unexpected("DM_IntSet(PARAM_FULL_PATH(ENTITY_REMOTE_IDU_PATH, REMOTE_FORCE_MUTE_TX), DISABLE, DO_DEF)",
                          __LINE__);
    return OK;
}

// remote-set <parameter name> <value>: a mirror parameter of the far end told a value.
int remote_set_cmd(uint32_t id, int argc, char **argv)
{
    // Help for a single argument is answered before the general help test, which would otherwise
    // print the end-of-line hint while a name or value is still expected.
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return CMD_printf("Param name\n");
    if (argc >= 3 && std::strcmp(argv[2], "--help") == 0)
        return CMD_printf("Param val\n");
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The count includes the command name, so exactly one parameter name and one value are
    // accepted.
    if (argc != 3) {
        CMD_printf("remote-set: a parameter name and a value are needed\n");
        return ERROR;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(argv[2], &end, 10);
    // The range spans signed and unsigned 32-bit values, because mirror parameters come in both
    // kinds. An empty argument fails as end equals its start, "12x" fails on the trailing
    // character, and 4294967296 fails on the upper limit.
    if (end == argv[2] || *end != '\0' || errno != 0 || value < INT32_MIN || value > int64_t(UINT32_MAX)) {
        CMD_printf("remote-set: %s is not a number\n", argv[2]);
        return ERROR;
    }
    // Keeps the command to parameters known to the mirror, so an arbitrary name typed by the
    // operator is not sent to the far end.
    if (REMOTE_is_mirror_param(argv[1]) != 1) {
        CMD_printf("remote-set: %s is not a parameter of the far-end unit\n", argv[1]);
        return ERROR;
    }
    if (!check_connected("remote-set"))
        return ERROR;
    char path[256];
    if (NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, DM_GetEntityInstance(id) < 0 ? 0 : DM_GetEntityInstance(id),
                               argv[1], 0, path) != OK)
        return unexpected("NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, instance, argv[1], 0, full_path)", __LINE__);
    // The cast keeps the bit pattern of a negative number: -60 travels as 4294967236 and is read
    // back as -60 by a signed parameter.
    if (REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, path, uint32_t(value)) != OK)
        return unexpected("REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, full_path, value)",
                          __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const admin_names[] = {"enable", "disable"};
// Indexed by the management type: 0 is out-of-band and 1 is in-band. set_notification relies on
// the same meaning when it shows or hides the management VLAN.
const char *const type_names[] = {"out-of-band", "in-band"};
const char *const severity_names[] = {"indeterminate", "critical", "major", "minor", "warning", "cleared"};
const char *const up_down_names[] = {"down", "up"};
const char *const disable_names[] = {"enable", "disabled-by-protection", "disabled-by-link-id-mismatch"};
const char *const web_names[] = {"http", "https"};
const char *const compression_names[] = {"legacy-compression", "enhanced_hc_disabled", "enhanced_hc_enabled",
                                         "dc-active-hc-bypass", "hc-dc-active"};
const char *const learning_names[] = {"2048", "1024", "512", "256"};
const char *const slot_names[] = {"standalone", "slot-1",  "slot-2",  "slot-3",  "slot-4",  "slot-5",  "slot-6",
                                  "slot-7",     "slot-8",  "slot-9",  "slot-10", "slot-11", "slot-12", "slot-13",
                                  "slot-14",    "slot-15", "slot-16", "slot-17", "slot-18", "slot-19", "slot-20",
                                  "slot-21",    "slot-22", "slot-23", "slot-24", "slot-25", "slot-26", "slot-27",
                                  "slot-28",    "slot-29", "slot-30", "slot-31", "slot-32"};

// Builds a descriptor whose three hooks are tied to one row of the pair table. The row is a
// template argument because the hooks are plain function pointers and carry no data; a wrong row
// number would link the parameter to another one's counterpart.
template <int ROW> constexpr DM_INT_DESC hooked(uint32_t def, uint32_t low, uint32_t high, int is_signed = 0, int n = 0,
                                                const char *const *names = nullptr)
{
    return {REMOTE_row_set<ROW>, REMOTE_row_get<ROW>, REMOTE_row_test<ROW>, def, low, high, is_signed, n, names, 0,
            nullptr};
}

// Same as hooked, but with no test hook. Rows 8 and 9, forced mute and maximum transmit level, use
// it.
template <int ROW> constexpr DM_INT_DESC set_get(uint32_t def, uint32_t low, uint32_t high, int is_signed = 0,
                                                 int n = 0, const char *const *names = nullptr)
{
    return {REMOTE_row_set<ROW>, REMOTE_row_get<ROW>, nullptr, def, low, high, is_signed, n, names, 0, nullptr};
}

// Limits and defaults are stored unsigned, so negative ones are kept as their two's complement
// pattern. The is_signed flag must be set with them: read unsigned, the range -50 to 34 would have
// a lower limit of 4294967246, far above its upper one.
constexpr uint32_t u32(int v) { return uint32_t(v); }

// Rows of the pair table (0-based) by parameter.
const DM_INT_DESC ip_desc = hooked<0>(0, 0, 0xFFFFFFFFu);
const DM_INT_DESC floating_desc = hooked<1>(0, 0, 0xFFFFFFFFu);
const DM_INT_DESC mask_desc = hooked<2>(0xFFFFFF00u, 0, 0xFFFFFFFFu);
const DM_INT_DESC gateway_desc = hooked<3>(0, 0, 0xFFFFFFFFu);
const DM_INT_DESC atpc_desc = hooked<4>(3, 2, 3, 0, 2, admin_names);
const DM_INT_DESC tx_freq_desc = hooked<6>(38346000, 0, 0xFFFFFFFFu);
const DM_INT_DESC rx_freq_desc = hooked<7>(37086000, 0, 0xFFFFFFFFu);
const DM_INT_DESC ref_level_desc = hooked<11>(u32(-60), u32(-70), u32(-30), 1);
const DM_INT_DESC vlan_desc = hooked<15>(1, 1, 4094);
const DM_INT_DESC type_desc = hooked<16>(0, 0, 1, 0, 2, type_names);
const DM_INT_DESC link_id_desc = hooked<12>(1, 1, 65535);
const DM_INT_DESC mute_desc = set_get<8>(3, 2, 3, 0, 2, admin_names);
const DM_INT_DESC max_level_desc = set_get<9>(15, u32(-50), 34, 1);
// A plain stored value with no hooks. It starts at -99 within -199 to 0, and the parameter is
// read-only for operators.
const DM_INT_DESC rx_level_desc = {nullptr, nullptr, nullptr, u32(-99), u32(-199), 0, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC severity_desc = {nullptr, nullptr, nullptr, 5, 0, 5, 0, 6, severity_names, 0, nullptr};
// Only the set hook is filled in. It runs when the state machine changes the status and again when
// the mate link recovers, through DM_SetParamSelf with DO_HOOK.
const DM_INT_DESC communication_desc = {REMOTE_COMMUNICATION_set, nullptr, nullptr, 0, 0, 1, 0, 2, up_down_names, 0,
                                        nullptr};
const DM_INT_DESC mate_communication_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, up_down_names, 0, nullptr};
// The default is 1, so the link counts as disabled until init_communication writes 0.
const DM_INT_DESC disable_desc = {COMM_DISABLE_set, nullptr, nullptr, 1, 0, 3, 0, 3, disable_names, 0, nullptr};
const DM_INT_DESC cl_admin_desc = {CL_ADMIN_set, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};
// Has a get hook but no set or test hook, so the value can be fetched but is not pushed to the far
// end from here.
const DM_INT_DESC web_desc = {nullptr, REMOTE_row_get<19>, nullptr, 1, 1, 2, 0, 2, web_names, 0, nullptr};
const DM_INT_DESC green_desc = hooked<5>(3, 2, 3, 0, 2, admin_names);
const DM_INT_DESC compression_desc = hooked<13>(0, 0, 4, 0, 5, compression_names);
// The names run from largest to smallest, so the default 3 stands for the smallest table, 256.
const DM_INT_DESC learning_desc = hooked<14>(3, 0, 3, 0, 4, learning_names);
// Value 0 is a standalone unit and n is slot-n, so the 33 names cover 0 to 32 with no offset.
const DM_INT_DESC slot_desc = {nullptr, nullptr, nullptr, 0, 0, 32, 0, 33, slot_names, 0, nullptr};

constexpr uint32_t MIRROR = 0x8060;          // blocked on standby, no memory on get hook, configuration
// MIRROR plus the bit 0x1000. The ATPC reference level and the maximum transmit level use it.
constexpr uint32_t MIRROR_STBY = 0x9060;     // and a radio setting the standby keeps
constexpr uint32_t MATE_SKIP = 0x10100;      // mate-synchronised, not initialised
constexpr uint32_t MATE_IGNORE = 0x10400;    // mate-synchronised, not in the configuration
// CONFIG plus the bit 0x0008, needed because remote-communication-disable holds several reasons at
// once.
constexpr uint32_t CONFIG_OPTIONS = 0x8028;  // blocked on standby, configuration, option bits
constexpr uint32_t CONFIG = 0x8020;          // blocked on standby, configuration

// Rows registered on every board. The mirrored settings use the hooks of the pair table, while the
// status and link-control rows near the end are driven by the state machine and the notifications.
// Names held in constants are shared with the code that sets them, so the two cannot drift apart.
const MK_PARAM params[] = {
    MK_Viewer(MK_Int("remote-ip-address", "Remote IDU ip address configuration", MIRROR, OPERATOR_LVL, &ip_desc),
              DM_ip_viewer),
    MK_Viewer(MK_Int("remote-floating-ip-address", "Remote IDU Floating IP address configuration", MIRROR,
                     OPERATOR_LVL, &floating_desc),
              DM_ip_viewer),
    MK_Viewer(MK_Int("remote-subnet-mask", "Remote IDU subnet mask configuration", MIRROR, OPERATOR_LVL, &mask_desc),
              DM_ip_viewer),
    MK_Viewer(MK_Int("remote-default-gateway", "Remote IDU default gateway configuration", MIRROR, OPERATOR_LVL,
                     &gateway_desc),
              DM_ip_viewer),
    MK_Int("remote-atpc-admin", "Remote IDU ATPC enable/disable configuration", MIRROR, OPERATOR_LVL, &atpc_desc),
    MK_Int("remote-tx-freq", "Remote IDU Tx frequency configuration", MIRROR, INTERNAL_LVL, &tx_freq_desc),
    MK_Int("remote-rx-freq", "Remote IDU Rx frequency configuration", MIRROR, INTERNAL_LVL, &rx_freq_desc),
    MK_Int("remote-atpc-ref-rx-level", "Remote IDU ATPC reference Rx level configuration", MIRROR_STBY, OPERATOR_LVL,
           &ref_level_desc),
    MK_Int("remote-management-vlan", "Remote IDU management VLAN id configuration", MIRROR, OPERATOR_LVL, &vlan_desc),
    MK_Int("remote-management-type", "Remote IDU management type configuration", MIRROR, OPERATOR_LVL, &type_desc),
    MK_Int("remote-link-id", "Remote IDU link ID configuration", MIRROR, OPERATOR_LVL, &link_id_desc),
    MK_Int("remote-force-mute-tx", "Force remote IDU mute transmitter configuration", MIRROR, OPERATOR_LVL,
           &mute_desc),
    MK_Int("remote-force-max-tx-level", "Force remote IDU max transmit level configuration", MIRROR_STBY,
           OPERATOR_LVL, &max_level_desc),
    MK_Int("remote-rx-level", "Remote IDU rx level status", 0, RO_LVL, &rx_level_desc),
    MK_Int("remote-most-severe-alarm", "Remote IDU most severe alarm status", 0, RO_LVL, &severity_desc),
    MK_Int(REMOTE_COMMUNICATION, "Remote communication status", 0, RO_LVL, &communication_desc),
    MK_Int(MATE_REMOTE_COMMUNICATION, "Mate remote communication status", MATE_IGNORE, INTERNAL_LVL,
           &mate_communication_desc),
    MK_Int(COMM_DISABLE, "Remote communication disable command", CONFIG_OPTIONS, INTERNAL_LVL, &disable_desc),
    MK_Int(CL_ADMIN, "Remote connectinoless admin command", CONFIG, INTERNAL_LVL, &cl_admin_desc),
    MK_Int("remote-web-protocol", "Remote IDU web protocol type", MIRROR, RO_LVL, &web_desc),
    MK_Int(GREEN_MODE, "Remote IDU GREEN_MODE enable/disable configuration", MIRROR, OPERATOR_LVL, &green_desc),
};
// Only on boards with the Ethernet sub-system.
const MK_PARAM ess_params[] = {
    MK_Int("remote-compression-capability", "Remote Compression Capability", MATE_SKIP, RO_LVL, &compression_desc),
    MK_Int("remote-learning-table-size", "Remote Learning Table Size", MATE_SKIP, RO_LVL, &learning_desc),
};
// Kept apart from params so that REMOTE_create_entity can place it after the Ethernet rows.
// Merging it into params would change the order of rows on boards that have those.
const MK_PARAM slot_params[] = {
    MK_Int("remote-slot-id", "Remote slot id", MIRROR, RO_LVL, &slot_desc),
};

// One alarm for the whole connection, at warning severity. The state machine, the protection mode
// handler and init all address it by name.
const DM_ALARM_DESC failure_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                    nullptr, nullptr, 0, 0, 0, nullptr};
const MK_ALARM alarms[] = {MK_Alarm(COMM_FAILURE, &failure_desc)};

// Each handler gets the entity id, which the two sending commands use to find the instance for the
// path.
const MK_COMMAND commands[] = {
    {"remote-reset-idc-hw", "Reset the remote IDC - cold (HW) reset", OPERATOR_LVL, 0x2200, reset_idc_hw_cmd, nullptr},
    {"force-unmute", "Force Remote Unmute Command", OPERATOR_LVL, 0x8200, force_unmute_cmd, nullptr},
    {"remote-set", "Set Remote", INTERNAL_LVL, 0x2000, remote_set_cmd, nullptr},
};

// Subscriptions; the shelf's management values only where this board holds them.
const MK_SUBSCRIPTION always_before[] = {
    {"rfu", "atpc-admin", 3},  {"rfu", "tx-freq", 4},           {"rfu", "rx-freq", 5},
    {"rfu", "mute-tx", 7},     {"rfu", "max-tx-level", 8},      {"rfu", "atpc-ref-rx-level", 10},
    {"rfu", "rx-level", 9},
};
// Cookies 1, 2 and 11 to 14. None has a named constant, because they all fall through to
// REMOTE_mirror_notification.
const MK_SUBSCRIPTION management[] = {
    {"ip-address", "ip-address", 1},       {"floating-ip-address", "floating-ip", 2}, {"ip-address", "subnet-mask", 11},
    {"ip-address", "default-gateway", 14}, {"networking", "vlan", 12},                {"networking", "type", 13},
};
// The entity subscribes to its own remote-management-type here, so that a change of type can show
// or hide its VLAN parameter. Cookies 16 and 20 belong to alarms and are handled in the
// NOTIFY_ALARM branch, not in set_notification.
const MK_SUBSCRIPTION always_after[] = {
    {"framer", "link-id", 6},
    {REMOTE_IDU_TYPE, "remote-management-type", COOKIE_MANAGEMENT_TYPE},
    {"framer", "radio-link-id-mismatch", COOKIE_LINK_ID_MISMATCH},
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"mng-protocols", "web-protocol", 18},
    {"idc-board", "slot-id", 19},
    {"mate-idu", "mate-comm-failure-alarm", COOKIE_MATE_COMM_FAILURE},
    {"rfu", "green-mode-admin", 21},
    {"rfu", "rfu-type", COOKIE_RFU_TYPE},
};
// These parameters go with ess_params, so both tables depend on the same board test.
const MK_SUBSCRIPTION ess[] = {
    {"radio", "compression-capability", 23},
    {"radio", "learning-table-size", 24},
};

// The one test for the Ethernet rows. init_subscribe and REMOTE_create_entity must agree on it, or
// the entity would receive changes for rows it does not have.
bool ess_capable() { return INVENTORY_IsBoardSubTypeAbove4() == 1; }

int init_subscribe(ENTITY_ID id)
{
    // An extension board is an XC board that is not the main one. It skips the management table; a
    // board that is not XC at all subscribes to it like a main board.
    bool extension = IDC_BOARD_IsXc() == 1 && IDC_BOARD_IsXcMain() != 1;
    // The tables are subscribed in order and the first failure stops the chain. Subscriptions
    // already made are not undone here.
    if (MK_Subscribe(id, always_before) != OK || (!extension && MK_Subscribe(id, management) != OK) ||
        MK_Subscribe(id, always_after) != OK || (ess_capable() && MK_Subscribe(id, ess) != OK)) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Communication state machine

int restart_connection_process(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_CONNECTION, "REMOTE_restart_connection_process activated\n");
    // Run at init and at each loss of the link, so that every new connection starts with
    // process_done false.
    module_data.process_done = false;
    return OK;
}

// Runs from the INIT state on the compute tick. Any failure leaves the state at INIT, so the next
// pass repeats the whole sequence from the first registration.
int init_communication(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE_init_communication activated\n");
    // Each link is registered before the entity is created on it, and both links are set up before
    // the two admin parameters below bring them up.
    if (COM_Register(0, LINK_REMOTE_CO, id, CO_PRIORITY) != OK)
        return unexpected("COM_Register(0, LINK_REMOTE_CO, id, REMOTE_CO_COMM_CHANNEL_PRIORITY)", __LINE__);
    if (COM_CreateEntity(LINK_REMOTE_CO, id) != OK)
        return unexpected("COM_CreateEntity(LINK_REMOTE_CO, id)", __LINE__);
    if (COM_Register(0, LINK_REMOTE_CL, id, CL_PRIORITY) != OK)
        return unexpected("COM_Register(0, LINK_REMOTE_CL, id, REMOTE_CL_COMM_CHANNEL_PRIORITY)", __LINE__);
    if (COM_CreateEntity(LINK_REMOTE_CL, id) != OK)
        return unexpected("COM_CreateEntity(LINK_REMOTE_CL, id)", __LINE__);
    // The machine goes on to DISCONNECTED, so the alarm starts raised and agrees with that state
    // until connected() clears it.
    if (DM_AlarmSetByName(id, COMM_FAILURE, 1, ALARM_RAISE) != OK)
        return unexpected("DM_AlarmSetByName(id, REMOTE_COMMUNICATION_FAILURE, 0, ALARM_RAISE)", __LINE__);
    // Clears the default disable bit; the set hook then brings the lapb link up. The next write
    // does the same for the audp link.
    if (DM_IntSetByName(id, COMM_DISABLE, 0, 0, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, REMOTE_COMMUNICATION_DISABLE, 0, 0, DO_DEF)", __LINE__);
    if (DM_IntSetByName(id, CL_ADMIN, 0, ADMIN_ENABLE, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, REMOTE_CONNECTIONLESS_ADMIN, 0, ENABLE, DO_DEF)", __LINE__);
    return OK;
}

// Publishes the new status before clearing the alarm. The caller moves to CONNECTED only when both
// succeed, so a failure here is tried again on the next pass.
int connected(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE_connected activated\n");
    if (DM_IntSetByName(id, REMOTE_COMMUNICATION, 0, REMOTE_COMM_UP, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, REMOTE_COMMUNICATION, 0, REMOTE_COMM_UP, DO_DEF)", __LINE__);
    if (DM_AlarmSetByName(id, COMM_FAILURE, 1, ALARM_CLEAR) != OK)
        return unexpected("DM_AlarmSetByName(id, REMOTE_COMMUNICATION_FAILURE, 0, ALARM_CLEAR)", __LINE__);
    return OK;
}

// Setting the status to down also zeroes the far end's addresses and tells the mate, through
// REMOTE_COMMUNICATION_set. The caller keeps the CONNECTED state on failure, so the steps are
// repeated and must stand being run twice.
int disconnected(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE_disconnected activated\n");
    if (DM_IntSetByName(id, REMOTE_COMMUNICATION, 0, REMOTE_COMM_DOWN, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, REMOTE_COMMUNICATION, 0, REMOTE_COMM_DOWN, DO_DEF)", __LINE__);
    // The result is ignored because restart_connection_process always returns OK.
    restart_connection_process(id);
    if (DM_AlarmSetByName(id, COMM_FAILURE, 1, ALARM_RAISE) != OK)
        return unexpected("DM_AlarmSetByName(id, REMOTE_COMMUNICATION_FAILURE, 0, ALARM_RAISE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Callbacks

int REMOTE_init(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_INIT, "%s\n", "REMOTE_init");
    if (init_subscribe(id) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    // On this board type the failure alarm is masked. A failed mask is logged but does not stop
    // the entity from starting, unlike a failed subscription.
    if (INVENTORY_IsBoardSubType7() == 1 && DM_AlarmMaskByName(id, COMM_FAILURE, -1, 1) != OK)
        unexpected("DM_AlarmMaskByName(id, REMOTE_COMMUNICATION_FAILURE, -1, 1)", __LINE__);
    // The links are not touched here. INIT makes the first compute pass run init_communication.
    module_data.state = REMOTE_STATE_INIT;
    if (restart_connection_process(id) != OK)
        return unexpected("REMOTE_restart_connection_process(id)", __LINE__);
    module_data.counter_co = 0;
    module_data.counter_cl = 0;
    return OK;
}

int REMOTE_terminate(ENTITY_ID) { return OK; }

int REMOTE_compute(ENTITY_ID id)
{
    if (REMOTE_check_communication(id) != OK)
        return unexpected("REMOTE_check_communication(id)", __LINE__);
    REMOTE_send_waiting_co_frames();
    if (REMOTE_send_one_second_to_remote(id) != OK)
        return unexpected("REMOTE_send_one_second_to_remote(id)", __LINE__);
    if (module_data.ticks.load() % TICKS_PER_TEN_SECONDS == 0 && REMOTE_send_ten_second_to_remote(id) != OK)
        return unexpected("REMOTE_send_ten_second_to_remote(id)", __LINE__);
    module_data.ticks++;
    return OK;
}

// Handles link events and settles who owns the frame. A received data frame is handed on to
// REMOTE_Rx_comm_packet and not freed here; every other event frees it in its own branch.
int comm_notification(ENTITY_ID id, uint32_t event, void *data)
{
    COM_NOTIFY_DATA d{nullptr, 0};
    // The contents are copied out instead of being read through a cast. Null data leaves a null
    // frame and link 0.
    if (data != nullptr)
        std::memcpy(&d, data, sizeof d);
    switch (event) {
    case COM_DATA_IND:
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE communication data notification recieved \n");
        if (REMOTE_Rx_comm_packet(id, d.link, d.frame) != OK)
            return unexpected("REMOTE_Rx_comm_packet(id, link, frame)", __LINE__);
        return OK;
    // Connecting changes nothing by itself. The next tick finds the link up and makes the
    // transition.
    case COM_LINK_CONNECTED:
        COM_FrameFree(d.frame);
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE communication connect notification recieved \n");
        return OK;
    case COM_LINK_DISCONNECTED:
        COM_FrameFree(d.frame);
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE communication disconnect notification recieved \n");
        // Runs the machine at once, so the alarm and status need not wait for the next tick. It
        // reads the link status afresh and does not take the event as proof that the link is down.
        return REMOTE_check_communication(id);
    default:
        COM_FrameFree(d.frame);
        return ERROR;
    }
}

int link_id_mismatch(ENTITY_ID id, uint32_t state)
{
    DM_LogMsg(id, REMOTE_DBG_CONNECTION, "%s: Link ID mismatch notification - %s\n", REMOTE_IDU_TYPE,
              state == ALARM_RAISE ? "Raised" : "Cleared");
    // Other alarm states are accepted and ignored, leaving the disable bits as they are.
    if (state != ALARM_RAISE && state != ALARM_CLEAR)
        return OK;
    uint32_t disable = 0;
    // An unreadable value counts as no bit set: the mismatch bit alone is applied.
    if (get_own(id, COMM_DISABLE, &disable) != OK)
        unexpected("DM_IntGetByName(id, REMOTE_COMMUNICATION_DISABLE, 0, &disable, DO_DEF)", __LINE__);
    // Only the mismatch bit changes, so a reason set by someone else survives. With 1 stored, a
    // raise gives 3 and the following clear gives 1 again, and the link stays down throughout;
    // with 0 stored, the clear brings it back up.
    disable = state == ALARM_RAISE ? disable | LINK_ID_MISMATCH_DISABLE : disable & ~LINK_ID_MISMATCH_DISABLE;
    if (DM_IntSetByName(id, COMM_DISABLE, 0, disable, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, REMOTE_COMMUNICATION_DISABLE, 0, disable, DO_DEF)", __LINE__);
    return OK;
}

// A standby unit does not report the far-end failure; any other mode does. The alarm is cleared
// before it is inhibited, so that it is not left raised while hidden.
int protection_mode_changed(ENTITY_ID id, uint32_t mode)
{
    if (mode == MATE_IDU_MODE_STANDBY) {
        if (DM_AlarmSetByName(id, COMM_FAILURE, 1, ALARM_CLEAR) != OK)
            return unexpected("DM_AlarmSetByName(id, REMOTE_COMMUNICATION_FAILURE, 0, ALARM_CLEAR)", __LINE__);
        if (DM_InhibitParam(id, COMM_FAILURE) != OK)
            return unexpected("DM_InhibitParam(id, REMOTE_COMMUNICATION_FAILURE)", __LINE__);
        return OK;
    }
    // The alarm must be available again before it is set. Its state is then rebuilt from the
    // current status, since changes during standby may have left it out of step.
    if (DM_UninhibitParam(id, COMM_FAILURE) != OK)
        return unexpected("DM_UninhibitParam(id, REMOTE_COMMUNICATION_FAILURE)", __LINE__);
    uint32_t up = REMOTE_COMM_DOWN;
    if (get_own(id, REMOTE_COMMUNICATION, &up) != OK)
        return unexpected("DM_IntGetByName(id, REMOTE_COMMUNICATION, 0, &status, DO_DEF)", __LINE__);
    if (DM_AlarmSetByName(id, COMM_FAILURE, 1, up == REMOTE_COMM_UP ? ALARM_CLEAR : ALARM_RAISE) != OK)
        return unexpected("DM_AlarmSetByName(id, REMOTE_COMMUNICATION_FAILURE, 0, state)", __LINE__);
    return OK;
}

// Decides whether the green mode parameter is visible. The notified value is not used; the RFU
// module is asked for the type through four separate questions.
int rfu_type_changed(ENTITY_ID id)
{
    uint32_t unknown = 0, tobrin = 0, tobrin_sp = 0, rfu_q = 0;
    if (RFU_IsUnknown(&unknown) != OK || RFU_IsTobrin(&tobrin) != OK || RFU_IsTobrinSP(&tobrin_sp) != OK ||
        RFU_IsRfuQ(&rfu_q) != OK)
        return unexpected("RFU_IsUnknown / RFU_IsTobrin / RFU_IsTobrinSP / RFU_IsRfuQ", __LINE__);
    // An unknown type keeps the parameter visible, as does a Tobrin that is neither SP nor RFU-Q.
    // With tobrin and tobrin_sp both 1, for example, it is hidden.
    bool shown = unknown == 1 || (tobrin == 1 && tobrin_sp == 0 && rfu_q == 0);
    if ((shown ? DM_UninhibitParam(id, GREEN_MODE) : DM_InhibitParam(id, GREEN_MODE)) != OK)
        return unexpected(shown ? "DM_UninhibitParam(id, REMOTE_GREEN_MODE_ADMIN)"
                                : "DM_InhibitParam(id, REMOTE_GREEN_MODE_ADMIN)",
                          __LINE__);
    return OK;
}

int set_notification(ENTITY_ID id, uint32_t cookie, int index, void *data)
{
    const auto *set = static_cast<const DM_NotifySet *>(data);
    // Every cookie handled below needs a full 32-bit value, so missing or shorter data is refused
    // before the copy.
    if (set == nullptr || set->data == nullptr || set->len < sizeof(uint32_t))
        return ERROR;
    uint32_t value = 0;
    // Copied with memcpy because the notification's buffer need not be aligned for a uint32_t.
    std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case COOKIE_MANAGEMENT_TYPE:
        // The VLAN has a meaning only for in-band management (1), so it is hidden for out-of-band
        // (0).
        if ((value != 0 ? DM_UninhibitParam(id, MANAGEMENT_VLAN) : DM_InhibitParam(id, MANAGEMENT_VLAN)) != OK)
            return unexpected("DM_InhibitParam(id, REMOTE_MANAGEMENT_VLAN)", __LINE__);
        return OK;
    case COOKIE_PROTECTION_MODE: return protection_mode_changed(id, value);
    case COOKIE_RFU_TYPE: return rfu_type_changed(id);
    // The remaining cookies are plain local parameters whose new values concern the far-end
    // mirror, with no special rule here.
    default: return REMOTE_mirror_notification(id, cookie, index, value);
    }
}

// Entry point for every notification, sorted by type. The cookie's meaning depends on that type:
// for NOTIFY_COMM it is the link event, for alarms and sets it is the number from the subscription
// tables. An unknown type returns ERROR.
int REMOTE_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    switch (type) {
    case NOTIFY_COMM: return comm_notification(dst, cookie, data);
    // Second stage of receiving: get and set messages over the connection-oriented link that are
    // handled on the low priority thread, apart from the direct path through comm_notification.
    case REMOTE_LOW_PRIORITY_GET_SET_CO:
        DM_LogMsg(dst, REMOTE_DBG_STATE, "REMOTE communication data notification recieved on low priority thread\n");
        return REMOTE_Rx_set_get_low_priority_notify_handle(dst, data);
    case NOTIFY_ALARM: {
        const auto *alarm = static_cast<const DM_AlarmNotify *>(data);
        if (alarm == nullptr)
            return ERROR;
        if (cookie == COOKIE_LINK_ID_MISMATCH)
            return link_id_mismatch(dst, alarm->state);
        // When the mate link recovers, the set hook of remote-communication is run again without a
        // new value, so the mate is told the current far-end status that it may have missed.
        if (cookie == COOKIE_MATE_COMM_FAILURE && alarm->state == ALARM_CLEAR &&
            DM_SetParamSelf(dst, REMOTE_COMMUNICATION, 0, DO_HOOK) != OK)
            return unexpected("DM_SetParamSelf(id, REMOTE_COMMUNICATION, 0, DO_HOOK)", __LINE__);
        return OK;
    }
    case NOTIFY_SET: return set_notification(dst, cookie, index, data);
    default: return ERROR;
    }
}

}  // namespace

REMOTE_DATA &REMOTE_data() { return module_data; }

int REMOTE_log_unexpected(const char *call, int line) { return MK_LogUnexpected("Remote", call, line); }

// Compares the state with CONNECTED instead of asking the link, so the answer changes only when
// REMOTE_check_communication makes a transition.
int REMOTE_is_connected() { return module_data.state.load() == REMOTE_STATE_CONNECTED ? 1 : 0; }

// Makes at most one transition per call. When the link comes up, one call announces the connection
// and REMOTE_process_connection first runs on the next. In DISCONNECTED with the link still down,
// nothing happens.
int REMOTE_check_communication(ENTITY_ID id)
{
    int state = module_data.state.load();
    if (state == REMOTE_STATE_INIT) {
        if (init_communication(id) != OK)
            return unexpected("REMOTE_init_communication(id)", __LINE__);
        // The state is stored only after the work for the transition has succeeded; the other two
        // transitions follow the same rule. Storing it earlier would lose the retry.
        module_data.state = REMOTE_STATE_DISCONNECTED;
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE comm state = init -> disconnected\n");
        return OK;
    }
    // The connection-oriented link alone decides. The connectionless link's status is not
    // consulted.
    bool link_up = COM_LinkStatus(LINK_REMOTE_CO) == OK;
    if (state == REMOTE_STATE_DISCONNECTED && link_up) {
        if (connected(id) != OK)
            return unexpected("REMOTE_connected(id)", __LINE__);
        module_data.state = REMOTE_STATE_CONNECTED;
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE comm state = disconnected -> connected\n");
    } else if (state == REMOTE_STATE_CONNECTED && link_up) {
        if (REMOTE_process_connection(id) != OK)
            return unexpected("REMOTE_process_connection(id)", __LINE__);
    } else if (state == REMOTE_STATE_CONNECTED) {
        if (disconnected(id) != OK)
            return unexpected("REMOTE_disconnected(id)", __LINE__);
        module_data.state = REMOTE_STATE_DISCONNECTED;
        DM_LogMsg(id, REMOTE_DBG_STATE, "REMOTE comm state = connected -> disconnected\n");
    }
    return OK;
}

// Combines three inputs into one colour, in order of strength: standby mode, then lost
// communication, then the far end's most severe alarm.
int REMOTE_update_remote_led(ENTITY_ID id)
{
    uint32_t severity = 0, up = 0;
    if (get_own(id, "remote-most-severe-alarm", &severity) != OK)
        return unexpected("DM_IntGetByName(id, REMOTE_MOST_SEVERE_ALARM, 0, &severity, DO_DEF)", __LINE__);
    if (get_own(id, REMOTE_COMMUNICATION, &up) != OK)
        return unexpected("DM_IntGetByName(id, REMOTE_COMMUNICATION, 0, &status, DO_DEF)", __LINE__);
    uint32_t mode = MATE_IDU_MODE_ACTIVE;
    // An unreadable protection mode counts as active: the far end's state shows.
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MATE_IDU_PATH, PROTECTION_MODE), &mode, DO_DEF)", __LINE__);
    int color;
    switch (severity) {
    case ALARM_SEVERITY_INDETERMINATE: case ALARM_SEVERITY_CLEARED: color = COLOR_GREEN; break;
    case ALARM_SEVERITY_CRITICAL: case ALARM_SEVERITY_MAJOR: color = COLOR_RED; break;
    case ALARM_SEVERITY_MINOR: case ALARM_SEVERITY_WARNING: color = COLOR_YELLOW; break;
    // The severity is checked before the overrides apply, so a value outside the known six leaves
    // the LED unchanged even on a standby unit.
    default: return ERROR;
    }
    const char *led = "/platform/idc-board/remote-led";
    // Standby is always green, even with a critical alarm and no connection. On an active unit
    // with the link down, a minor alarm that would be yellow shows red instead.
    if (mode == MATE_IDU_MODE_STANDBY) {
        color = COLOR_GREEN;
    } else if (up == REMOTE_COMM_DOWN) {
        color = COLOR_RED;
    }
    if (DM_LedSet(led, color) != OK)
        return unexpected(color == COLOR_GREEN ? "DM_LedSet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, REMOTE_LED), COLOR_GREEN)"
                          : color == COLOR_RED ? "DM_LedSet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, REMOTE_LED), COLOR_RED)"
                                               : "DM_LedSet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, REMOTE_LED), COLOR_YELLOW)",
                          __LINE__);
    return OK;
}

// Registers the type with its tables and callbacks. Instances are made separately by
// REMOTE_create_instance, which needs the type to exist first.
int REMOTE_create_entity()
{
    const MK_TYPE type = {REMOTE_IDU_TYPE, "Remote", REMOTE_init, REMOTE_terminate, REMOTE_compute,
                          REMOTE_notifications};
    // The slot row follows the Ethernet rows where these exist, and alarms and commands come with
    // the last group in both forms.
    int err = ess_capable() ? MK_CreateType(type, {{params}, {ess_params}, {slot_params, alarms, commands}})
                            : MK_CreateType(type, {{params}, {slot_params, alarms, commands}});
    // Runs only after the type was created, and names the Ethernet rows as left out on boards that
    // lack them.
    if (err == OK && !ess_capable())
        err = MK_LeaveOutRows(REMOTE_IDU_TYPE, {{ess_params}});
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int REMOTE_create_instance(ENTITY_ID platform)
{
    int id = DM_CreateInstance(REMOTE_IDU_TYPE, platform, 0);
    // Only a positive id is stored. Any other result leaves module_data.id unchanged and goes back
    // to the caller as it is.
    if (id > 0) {
        module_data.id = ENTITY_ID(id);
        DM_LogMsg(ENTITY_ID(id), REMOTE_DBG_INIT, "%s: g_Remote_instance_id = %d\n", "REMOTE_create_instance", id);
    }
    return id;
}
