// The "enhanced-tm" entity: its creation, its own general parameters, its Init (cold or
// warm by the FPGA's software-ready bit, then the ESS's start), its subscriptions and their
// dispatch, the rule that inhibits almost everything while it is disabled, its one-second
// compute, the usage bitmaps and the MAC-address text form.
#include "Enhanced_TM/enhanced_tm_internal.h"
#include "Enhanced_TM/mac_text.h"

#include "ESS/ESS.h"
#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_enhanced_tm.h"
#include "start/global.h"
#include "util/log.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace etm {

// The one instance's shared state. Init stores the id, the switches' set hooks store their values,
// and the compute reads them and advances its counter.
State state;

// A bitmap is eight 32-bit words for ids 0 to 255: id 37 is bit 5 of word 1. A larger id is
// ignored, which keeps the write inside the array.
void usage_mark(uint32_t *bitmap, unsigned id)
{
    if (id < 256)
        bitmap[id / 32] |= 1u << (id % 32);
}

void usage_clear(uint32_t *bitmap, unsigned id)
{
    if (id < 256)
        bitmap[id / 32] &= ~(1u << (id % 32));
}

// An id above 255 reads as not taken, matching usage_mark, which never records one.
bool usage_taken(const uint32_t *bitmap, unsigned id) { return id < 256 && (bitmap[id / 32] >> (id % 32) & 1) != 0; }

// The board does not change while the program runs; the PM viewer asks under the engine's lock.
bool r3_board()
{
    // Initialised at the first call and kept for the process. Any answer but 1 counts as not R3+,
    // and later calls do not ask the inventory again.
    static const bool r3 = INVENTORY_IsBoardSubTypeAbove4() == 1;
    return r3;
}

}  // namespace etm

using namespace etm;

namespace {

// The type's name, which ties parameters, commands, subscriptions and the instance to the same
// type.
const char *const ENHANCED_TM = "enhanced-tm";
const char *const BRIDGE_ETHERTYPE = "/interfaces/ethernet/bridge/provider-port-ethertype";

// For log texts only; any value but ENABLE reads as "DISABLE".
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }

// The S-tag ethertypes the parser takes, by the bridge's enumeration.
const uint16_t stag_ethertypes[] = {0x8100, 0x88A8, 0x9100, 0x9200};
// Runs parallel to stag_ethertypes and also names the parameter's values in stag_desc, so a new
// ethertype needs an entry in both arrays and a wider range there.
const char *const stag_names[] = {"8100", "88A8", "9100", "9200"};

// ---------------------------------------------------------------------------------------
// Hooks of the general parameters

int OPER_STATE_Get(ENTITY_ID id, int, uint32_t *value)
{
    // The state is derived from the admin at each read and stored nowhere; 1 and 0 index
    // oper_names as "up" and "down".
    uint32_t admin = 0;
    if (DM_IntGetByName(id, "admin", 1, &admin, DO_DEF) != OK) {
        log_err("OPER_STATE_Get: ADMIN Get failure");
        return ERROR;
    }
    *value = admin == ENABLE ? 1 : 0;
    return OK;
}

int PARSER_STAG_Set(ENTITY_ID id, int, uint32_t value)
{
    ETM_DEBUG(DEBUG_PARSER, "PARSER_STAG_Set: data=%d\n", int(value));
    // During Init the parser follows the bridge's current ethertype, unless the bridge
    // hides it.
    if (GLOBAL_IsEntityReady(id) != 1) {
        // The bridge's value replaces the one passed in. The path is looked up first because the
        // inhibit question below needs the bridge's id.
        ENTITY_ID bridge = 0;
        if (DM_EntityFind("/interfaces/ethernet/bridge", &bridge) != OK) {
            log_err("Enhanced_TM: PARSER_STAG_Set GET failure for BRIDGE EntityId");
            return ERROR;
        }
        // When the bridge's parameter is hidden, the && stops before the read and the value passed
        // in is used.
        if (DM_ParamIsInhbitByName(bridge, "provider-port-ethertype") != 1 &&
            DM_IntGet(BRIDGE_ETHERTYPE, &value, DO_DEF) != OK) {
            log_err("Enhanced_TM: PARSER_STAG_Set GET failure from PROVIDER_PORT_ETHERTYPE");
            return ERROR;
        }
    }
    // Guards the index into both arrays below, also for a value just read from the bridge. Value
    // 1, for example, selects 0x88A8.
    if (value >= std::size(stag_ethertypes)) {
        log_err("Enhanced_TM: PARSER_STAG_Set failure for val=%u", value);
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_parser_stag_set(stag_ethertypes[value]) != OK) {
        log_err("Enhanced_TM: PARSER_STAG_Set failure for val=%s", stag_names[value]);
        return ERROR;
    }
    return OK;
}

int PARSER_PBB_TE_Set(ENTITY_ID, int, uint32_t value)
{
    ETM_DEBUG(DEBUG_PARSER, "PARSER_PBB_TE_Set: data=0x%x\n", value);
    // The hardware call takes 16 bits; the upper bound 0xFFFF in pbb_te_desc matches the cast.
    if (HW_API_ENHANCED_TM_parser_pbb_te_set(uint16_t(value)) != OK) {
        log_err("Enhanced_TM: PARSER_PBB_TE_Set failure for val=0x%x", value);
        return ERROR;
    }
    return OK;
}

int COMPUTE_ADMIN_Set(ENTITY_ID, int, uint32_t value)
{
    // Kept in the shared state so that the compute can test it each second without reading the
    // parameter.
    state.compute_admin = value;
    if (value == DISABLE)
        log_notice("ATTENTION: Enhanced TM COMPUTE ADMIN IS SET TO DISABLE");
    return OK;
}

int TIME_EVALUATION_ADMIN_Set(ENTITY_ID, int, uint32_t value)
{
    // Only remembered here; no hardware is touched.
    state.time_evaluation = value;
    return OK;
}

const char *const admin_names[] = {"enable", "disable"};
const char *const oper_names[] = {"down", "up"};

const DM_INT_DESC admin_desc = {ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
// There is no set hook: the value comes from OPER_STATE_Get, which is why its row carries
// PARAM_GETBYHOOK.
const DM_INT_DESC oper_desc = {nullptr, OPER_STATE_Get, nullptr, 0, 0, 1, 0, 2, oper_names, 0, nullptr};
const DM_INT_DESC stag_desc = {PARSER_STAG_Set, nullptr, nullptr, 1, 0, 3, 0, 4, stag_names, 0, nullptr};
const DM_INT_DESC pbb_te_desc = {PARSER_PBB_TE_Set, nullptr, nullptr, 0x88A8, 1, 0xFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC compute_desc = {COMPUTE_ADMIN_Set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                  nullptr};
const DM_INT_DESC time_evaluation_desc = {TIME_EVALUATION_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                          admin_names, 0, nullptr};

// The text after each parameter is the label its creation failure prints. Init runs the admin's
// hook itself, and only when the FPGA reports not ready.
const ParamRow general_rows[] = {
    {MK_Int("admin", "Enhanced TM Admin - enables/disables the Enhanced TMfunctionality",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &admin_desc),
     "ADMIN"},
    {MK_Int("oper-state", "The operational status of the Enhanced TM, as its admin sets it", PARAM_GETBYHOOK,
            INTERNAL_LVL, &oper_desc),
     "OPER_STATE"},
    {MK_Int("parser-stag-ethertype", "The S-Tag Ethertype value", FIRST_STAGE_PARAM | PARAM_SKIP_INIT, INTERNAL_LVL,
            &stag_desc),
     "STAG Etype"},
    {MK_Int("parser-pbb-te-ethertype", "The PBB-TE Tag Ethertype value", FIRST_STAGE_PARAM | PARAM_SKIP_INIT,
            INTERNAL_LVL, &pbb_te_desc),
     "PBB TE Etype"},
};
// Kept apart from the general rows because param_groups places them much later, after the
// flow-control rows.
const ParamRow switch_rows[] = {
    {MK_Int("time-evaluation-admin", "Time Evaluation ability for debug purposes", PARAM_PERSISTANCE, INTERNAL_LVL,
            &time_evaluation_desc),
     "TIME_EVALUATION_ADMIN"},
    {MK_Int("compute-admin", "Compute enable / disable", PARAM_PERSISTANCE, INTERNAL_LVL, &compute_desc),
     "COMPUTE_ADMIN"},
};

// A group of rows in creation order, whether only R3+ boards have it, and its creation
// failure line when not the common one.
struct Group {
    // A view only: the row arrays must outlive the group.
    std::span<const ParamRow> rows;
    bool r3_only;
    // Used as the format of the log call with the row's label as its one argument, so a
    // replacement must hold exactly one %s.
    const char *failure = "ENHANCED_TM_create_params() - failed to create %s";
};

// The creation order of the entity's parameters. The classification tables come after the
// general rows; the policers, WRED, modifier, shaper, scheduler, queues and PTP transport
// admin before the port statistics; PTP transport and cut-through (R3+) before the low
// latency.
std::vector<Group> param_groups()
{
    return {
        {general_rows, false},
        {level1_rows(), false},
        {inband_rows(), false},
        {service_qos_rows(), true},
        {level3_rows(), false},
        {service_map_rows(), true},
        {policer_rows(), true},
        {wred_rows(), false},
        {modifier_rows(), false, "ENHANCED_TM_create_params() -failed to create %s"},
        {shaper_rows(), false},
        {scheduler_rows(), false},
        {queue_size_rows(), false},
        {ptp_admin_row(), false},
        {port_statistics_rows(), false}, {service_statistics_rows(), true},
        {queue_statistics_rows(), false}, {queue_red_statistics_rows(), true}, {flow_control_rows(), false},
        {switch_rows, false},
        {ptp_ct_rows_r3(), true, "ENHANCED_TM_create_params: Failed to Create %s"},
        {low_latency_rows(), false},
    };
}

int ENHANCED_TM_create_params()
{
    // Rows are created strictly in the order of param_groups, and the first failure ends the whole
    // creation. Rows already created stay.
    bool r3 = r3_board();
    for (const Group &g : param_groups())
        for (const ParamRow &p : g.rows) {
            // Each row goes to the engine in a call of its own, so a failure can be logged with
            // that row's label.
            std::span<const MK_PARAM> row(&p.param, 1);
            if (g.r3_only && !r3) {
                // The description files' records of the row are skipped on this board.
                if (MK_LeaveOutRows(ENHANCED_TM, {{row}}) != OK)
                    return ERROR;
                continue;
            }
            if (MK_CreateRows(ENHANCED_TM, {{row}}) != OK) {
                // Without a label the name is turned into one: "cut-through-admin" prints as
                // CUT_THROUGH_ADMIN. The cast is needed because toupper is undefined for negative
                // char values.
                std::string label = p.label != nullptr ? p.label : p.param.name;
                if (p.label == nullptr)
                    for (char &c : label)
                        c = c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
                log_err(g.failure, label.c_str());
                return ERROR;
            }
        }
    if (!r3)
        DM_LogMsg(0, DEBUG_INIT, "%s: Not R3+ board: ESS Counters and Auto-Sync not created", "ENHANCED_TM_create_params");
    return OK;
}

// The table's last rows, on every board.
constexpr uint32_t CMD_LOGGED = 0x8200;
// Both commands are open on every board. "tm-latency-admin" is also in exempt_commands, so it
// stays usable while the traffic manager is disabled.
const MK_COMMAND commands[] = {
    {"tm-latency-admin", "set low latency", ALL_RW_LVL, CMD_LOGGED, ESS_CLI_pwe_low_latency_command,
     ETM_complete_low_latency},
    {"debug-set-delay",
     "Set the wait in milliseconds of the disable for the ESS to drain: debug-set-delay <delay_ms>", INTERNAL_LVL,
     CMD_LOGGED, ENHANCED_TM_CLI_set_delay, nullptr},
};

int ENHANCED_TM_create_CLI_commands()
{
    // The groups are gathered first and created afterwards in one loop, so the order of the pushes
    // is the order of creation: PM and debug, classifier, configuration tables, PTP and
    // cut-through, then the rows above.
    std::vector<CommandGroup> groups = pm_and_debug_commands();
    for (const auto &more : {classifier_commands(), cfg_table_commands(), ptp_ct_commands()})
        for (const CommandGroup &g : more)
            groups.push_back(g);
    groups.push_back({commands, false, true});
    bool r3 = r3_board();
    for (const CommandGroup &g : groups)
        for (const MK_COMMAND &c : g.rows) {
            std::span<const MK_COMMAND> row(&c, 1);
            // The two failures weigh differently: a row that cannot be left out ends the function,
            // while a command that cannot be created is logged and passed over. Commands go in the
            // third field of the row set, parameters in the first.
            if (g.r3_only && !r3) {
                if (MK_LeaveOutRows(ENHANCED_TM, {{{}, {}, row}}) != OK)
                    return ERROR;
            } else if (MK_CreateRows(ENHANCED_TM, {{{}, {}, row}}) != OK) {
                // The table goes on with the next command.
                if (g.line_log) {
                    log_err("Error at %s, line :%d\n", "ENHANCED_TM_create_CLI_commands", __LINE__);
                    continue;
                }
                // The command's name in upper case with underscores: "debug-set-delay" is logged
                // as ETM_DEBUG_SET_DELAY.
                std::string label = c.name;
                for (char &ch : label)
                    ch = ch == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(ch)));
                log_err("ERROR in ENHANCED_TM_create_CLI_commands - failed to add ETM_%s \n", label.c_str());
            }
        }
    // The radio's page-register commands come last; they decide the table's result.
    return ESS_create_TM_page_register_commands("ENHANCED_TM_create_CLI_commands");
}

// ---------------------------------------------------------------------------------------
// The inhibit rule: while disabled, all but a few names are hidden from users.

const char *const exempt_params[] = {
    "admin",
    "class-hier2-inband-mgmt-vlan-table-admin",
    "class-hier2-inband-mgmt-vlan-table-vlan",
    "class-hier2-inband-mgmt-vlan-table-color",
    "class-hier2-inband-mgmt-vlan-table-cos",
    "pwe-low-latency-param",
};
// The in-band management table's set and show commands match the exempt parameters above, so that
// table can be worked on while the rest is hidden.
const char *const exempt_commands[] = {
    "classifier-hier2-inband-management-vlan-tbl",
    "show-classifier-hier2-inband-management-vlan-tbl",
    "tm-latency-admin",
};

// The array's size is deduced, so a list can grow without a count to maintain. Names must match
// exactly, including case.
template <size_t N>
bool listed(const char *const (&names)[N], const char *name)
{
    for (const char *n : names)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// Called for each parameter of the walk. An exempt name is neither hidden nor shown, so its
// present state stays as it is.
int ENHANCED_TM_inhibit_params_handler(ENTITY_ID id, const char *name, int, void *arg)
{
    // The pointer carries the admin value itself, packed by apply_inhibit_rule; it is not an
    // address and must not be dereferenced.
    uint32_t admin = uint32_t(reinterpret_cast<uintptr_t>(arg));
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_inhibit_params_handler: param=%s[%d]\n", name, int(admin));
    if (listed(exempt_params, name))
        return OK;
    return admin == ENABLE ? DM_UninhibitParam(id, name) : DM_InhibitParam(id, name);
}

int ENHANCED_TM_inhibit_commands_handler(uint32_t id, const char *name, void *arg)
{
    uint32_t admin = uint32_t(reinterpret_cast<uintptr_t>(arg));
    if (listed(exempt_commands, name))
        return OK;
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_inhibit_commands_handler: commmand=%s\n", name);
    // The last argument is 1 to hide the command and 0 to show it; only DISABLE gives 1.
    return CMD_CommandInhibit(id, name, admin == DISABLE ? 1 : 0);
}

// The rule for the admin on every parameter and command; which walk failed, or none.
const char *apply_inhibit_rule(ENTITY_ID id, uint32_t admin)
{
    // The value travels inside the pointer, so nothing has to stay alive for the walks.
    void *arg = reinterpret_cast<void *>(uintptr_t(admin));
    // Parameters go first; if that walk fails, the commands are left untouched. The name returned
    // goes into the caller's log line, and a null pointer means both walks succeeded.
    if (DM_DoAll(id, 0, 0, arg, ENHANCED_TM_inhibit_params_handler) != OK)
        return "DM_DoAll";
    if (CMD_DoAll(id, 0, 0, arg, ENHANCED_TM_inhibit_commands_handler) != OK)
        return "CMD_DoAll";
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Init, subscriptions, notifications, compute

constexpr uint32_t NOTIFY_PARSER_STAG = 0, NOTIFY_ADMIN = 1, NOTIFY_WAYSIDE = 4, NOTIFY_COMPRESSION_MODE = 7,
                   NOTIFY_PTP_ADMIN = 8, NOTIFY_CUT_THROUGH_ADMIN = 9, NOTIFY_QUEUE_PRIORITY = 10,
                   NOTIFY_LOW_LATENCY = 11;

// The last field of the subscription is the cookie that comes back with the notification and
// selects the case in ENHANCED_TM_notify_set. A new row needs a case there.
struct SubscriptionRow {
    MK_SUBSCRIPTION row;
    bool r3_only;
    const char *failure;
};
// Several rows subscribe the entity to its own parameters: a change of its admin, low latency,
// cut-through, queue priority or PTP admin comes back through the same dispatch as changes of the
// bridge, wayside and radio.
const SubscriptionRow subscriptions[] = {
    {{"bridge", "provider-port-ethertype", NOTIFY_PARSER_STAG}, false,
     "ENHANCED_TM_init_subscribe: PROVIDER_PORT_ETHERTYPE (S-TAG) subscribe failed"},
    {{ENHANCED_TM, "admin", NOTIFY_ADMIN}, false, "ENHANCED_TM_init_subscribe: ETM_ADMIN subscribe failed"},
    {{ENHANCED_TM, "pwe-low-latency-param", NOTIFY_LOW_LATENCY}, false,
     "ENHANCED_TM_init_subscribe: PWE_LOW_LATENCY_PARAM subscribe failed"},
    {{"wayside", "admin", NOTIFY_WAYSIDE}, false, "ENHANCED_TM_init_subscribe: WAYSIDE ADMIN subscribe failed"},
    {{"radio", "compression-mode", NOTIFY_COMPRESSION_MODE}, true,
     "ENHANCED_TM_init_subscribe: COMPRESSION_MODE subscribe failed\n"},
    {{ENHANCED_TM, "cut-through-admin", NOTIFY_CUT_THROUGH_ADMIN}, true,
     "ENHANCED_TM_init_subscribe: ETM_CUT_THROUGH_ADMIN subscribe failed\n"},
    {{ENHANCED_TM, "scheduler-cfg-table-priority", NOTIFY_QUEUE_PRIORITY}, true,
     "ENHANCED_TM_init_subscribe: Subscription of TM_QUEUE_PRIORITY_CHANGE_COOKIE Failed\n"},
    {{ENHANCED_TM, "ptp-optimized-transport-admin", NOTIFY_PTP_ADMIN}, false,
     "ENHANCED_TM_init_subscribe: OPTIMIZED_TRANSPORT_ADMIN subscribe failed\n"},
};

int ENHANCED_TM_init_subscribe(ENTITY_ID id)
{
    bool r3 = r3_board();
    for (const SubscriptionRow &s : subscriptions) {
        if (s.r3_only && !r3)
            continue;
        // One row per call, so that each has its own failure line. The first failure ends the
        // work; earlier subscriptions stay in force.
        if (MK_Subscribe(id, std::span<const MK_SUBSCRIPTION>(&s.row, 1)) != OK) {
            log_err("%s", s.failure);
            return ERROR;
        }
    }
    return OK;
}

int ENHANCED_TM_init(ENTITY_ID id)
{
    static const char *const FN = "ENHANCED_TM_init";
    // Stored before anything can fail, so ENHANCED_TM_get_entity_id answers from here on, even if
    // a later step makes Init fail.
    state.id = id;
    // The mutexes and the two FPGA device ids are set up before the first register access of this
    // function, the ready-bit read below.
    if (ESS_init_ess_mutexes() != OK) {
        log_err("%s() - ERROR: Failed Initiating Mutexes.\n", FN);
        return ERROR;
    }
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_LUT) != OK) {
        log_err("ENHANCED_TM_init: fpga TM LUTs init failed");
        return ERROR;
    }
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P) != OK) {
        log_err("ENHANCED_TM_init: fpga TM Pages init failed");
        return ERROR;
    }
    // Read once and used for the cold sequence, the inhibit rule and the PTP and cut-through
    // handlers, so all of them see the same admin.
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, "admin", 1, &admin, DO_DEF) != OK) {
        log_err("ENHANCED_TM_init: ADMIN Get failed");
        return ERROR;
    }
    // Subscribing precedes the set of the admin below, whose DO_NOTIFY can reach only subscribers
    // that already exist.
    if (ENHANCED_TM_init_subscribe(id) != OK) {
        log_err("ENHANCED_TM_init() - failure in ENHANCED_TM_init_subscribe");
        return ERROR;
    }
    // Attached for the process's life: the classification hooks keep the bitmaps.
    auto *data = new (std::nothrow) UserData{};
    if (data == nullptr) {
        log_err("ENHANCED_TM_init: failure allocating ETM_user_data");
        return ERROR;
    }
    if (DM_SetUserData(id, data) != OK) {
        // The entity has not taken the data, so it is still owned here. Once attached it must not
        // be deleted, not even when a later step fails.
        delete data;
        log_err("ENHANCED_TM_init: failure attaching ETM_user_data to entity");
        return ERROR;
    }
    uint8_t ready = 0;
    if (HW_API_ENHANCED_TM_sw_reg_get_state(&ready) != OK) {
        log_err("ENHANCED_TM_init: HW_API_ENHANCED_TM_sw_reg_get_state failed");
        return ERROR;
    }
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_init: ready_bit = 0x%x\n", unsigned(ready));
    // Both paths start with the new UserData made above. On a cold FPGA the admin is written back
    // with its own value, only to run its hook and notify; on a warm one no hook runs, and R3+
    // boards pass the data to ETM_sync_user_data instead.
    if (ready == 0) {
        // Nobody has configured the FPGA since it was loaded: the stored admin's sequence.
        if (DM_IntSetByName(id, "admin", 1, admin, DO_HOOK | DO_NOTIFY) != OK) {
            log_err("ENHANCED_TM_init: failure in SET ETM_ADMIN with *DO_HOOK*");
            return ERROR;
        }
        ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_init: FPGA NOT READY and ADMIN_SET called w/HOOK\n");
    } else {
        // The FPGA kept running across the program's restart: its registers stay.
        if (r3_board() && ETM_sync_user_data(id, data) != OK) {
            log_err("ENHANCED_TM_init: ETM_sync_user_data failed");
            return ERROR;
        }
        ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_init: FPGA READY synchronizing user data\n");
    }
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_init: run INHIBIT\n");
    // Needed on both paths: a warm start sets no admin, and the dispatch ignores an admin
    // notification that carries the start-up flag.
    if (const char *walk = apply_inhibit_rule(id, admin)) {
        log_err("ENHANCED_TM_init: %s failure, admin=%s", walk, admin_text(admin));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_INIT, "ENHANCED_TM_init: admin = %s, ready_bit = %s\n", admin_text(admin),
              ready != 0 ? "READY" : "NOT READY");
    // A failure here is only logged and Init goes on, unlike the steps above.
    if (ETM_PTP_ADMIN_notify_handler(admin) != OK)
        log_err("%s(): Error in ETM_PTP_ADMIN_notify_handler()\n", FN);
    if (r3_board()) {
        uint32_t ct = DISABLE;
        // Lives to the end of this block and so covers both the read and the handler.
        Privileged privileged;
        if (DM_IntGetByName(id, "cut-through-admin", 1, &ct, DO_DEF) != OK) {
            log_err("ENHANCED_TM_init: CUT_THROUGH_ADMIN Get failed");
            return ERROR;
        }
        if (ETM_CUT_THROUGH_ADMIN_notification(admin) != OK)
            log_err("%s(): Error in ETM_CUT_THROUGH_ADMIN_notification()\n", FN);
    }
    // The ESS starts last, after the traffic manager's admin, inhibit rule and PTP handling; its
    // failure fails Init.
    if (ESS_init() != OK) {
        log_err("%s(): ESS_Init Failed\n", FN);
        return ERROR;
    }
    return OK;
}

// Every ten minutes the cut-through transmit total takes in the hardware counter, before
// that can wrap.
constexpr uint32_t CUT_THROUGH_REFRESH_TICKS = 600;

int ENHANCED_TM_compute(ENTITY_ID id)
{
    // Counted before the admin test, so the ten-minute rhythm keeps running while the compute is
    // disabled.
    uint32_t tick = ++state.compute_counter;
    if (state.compute_admin == DISABLE)
        return OK;
    // The services' failure does not keep the queues from being handled; it is remembered and
    // returned at the end.
    int result = OK;
    bool r3 = r3_board();
    if (r3 && ENHANCED_TM_pm_handler_services(id) != OK) {
        log_err("ENHANCED_TM_compute: ENHANCED_TM_pm_handler_services failure\n");
        result = ERROR;
    }
    if (ENHANCED_TM_pm_handler_queues(id) != OK) {
        log_err("ENHANCED_TM_compute: ENHANCED_TM_pm_handler_queues failure\n");
        result = ERROR;
    }
    // True at ticks 600, 1200 and so on, so the first refresh comes ten minutes after the start,
    // not at once.
    if (r3 && tick % CUT_THROUGH_REFRESH_TICKS == 0) {
        Privileged privileged;
        uint32_t ct = DISABLE;
        if (DM_IntGetByName(id, "cut-through-admin", 1, &ct, DO_MEM) != OK)
            return MK_LogUnexpected("Enhanced_TM", "DM_IntGetByName(id, ETM_CUT_THROUGH_ADMIN, 1, &ct, DO_MEM)",
                                    __LINE__);
        if (ct == ENABLE) {
            // The read is made for its hook, which takes in the hardware counter; the number
            // itself only goes to the debug trace. Word 0 is the high half: {1, 5} is 4294967301.
            uint32_t frames[2] = {};
            if (DM_BufferGetByName(id, "cut-through-tx-frames", 1, int(sizeof frames), frames, DO_HOOK) != OK)
                return MK_LogUnexpected("Enhanced_TM", "DM_BufferGetByName(id, ETM_CUT_THROUGH_TX_FRAMES, DO_HOOK)",
                                        __LINE__);
            ETM_DEBUG(DEBUG_CUT_THROUGH, "Update cut thru tx frames: %llu\n",
                      (static_cast<unsigned long long>(frames[0]) << 32) | frames[1]);
        }
    }
    return result;
}

int ENHANCED_TM_notify_set(ENTITY_ID id, int index, uint32_t cookie, const DM_NotifySet *set)
{
    static const char *const FN = "ENHANCED_TM_notifications";
    // Stays 0 when the notification has no data or fewer than four bytes. Copied with memcpy
    // because the data may not be aligned for a 32-bit read.
    uint32_t value = 0;
    if (set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    // Cookies 0, 1 and 11 leave the engine's start-up application of stored values alone.
    bool startup = (set->flags & 1) != 0;
    switch (cookie) {
    case NOTIFY_PARSER_STAG:
        if (startup)
            return OK;
        ETM_DEBUG(DEBUG_NOTIFY, "ENHANCED_TM_NOTIFY_PARSER_STAG, value = 0x%x\n", value);
        // The bridge's enumeration value is passed on unchanged to the entity's own parameter,
        // whose set hook PARSER_STAG_Set indexes its tables with the same numbering.
        if (DM_IntSetByName(id, "parser-stag-ethertype", index, value, DO_DEF) != OK) {
            log_err("%s: Parser_STAG_Set failure, s-tag value = 0x%x", FN, value);
            return ERROR;
        }
        return OK;
    case NOTIFY_ADMIN:
        if (startup)
            return OK;
        ETM_DEBUG(DEBUG_NOTIFY, "ENHANCED_TM_NOTIFY_ADMIN, value = %s\n", admin_text(value));
        if (const char *walk = apply_inhibit_rule(id, value)) {
            log_err("%s: %s failure, admin=%s", FN, walk, admin_text(value));
            return ERROR;
        }
        // The PTP bit, the wayside rate and the PTP group follow the re-applied admin. The
        // stored value is left alone: while the wayside runs the memory holds a disable that
        // is not the operator's.
        if (value != DISABLE) {
            Privileged privileged;
            // DO_NOTIFY announces a parameter this entity subscribes to, so the NOTIFY_PTP_ADMIN
            // case below follows from this call.
            if (DM_SetParamSelf(id, "ptp-optimized-transport-admin", 1, DO_HOOK | DO_MEM | DO_NOTIFY) != OK) {
                log_err("%s() - ERROR: DM_SetParamSelf ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN Failed\n", FN);
                return ERROR;
            }
        }
        return OK;
    case NOTIFY_WAYSIDE:
        // No start-up test here: the wayside's handler also receives the values applied at
        // start-up.
        return ENHANCED_TM_wayside_notification(id, value);
    case NOTIFY_PTP_ADMIN:
    // Both cases ignore the notified value and work from the traffic manager's admin, read afresh
    // from memory.
    case NOTIFY_CUT_THROUGH_ADMIN: {
        uint32_t admin = DISABLE;
        {
            // The inner block ends the privilege as soon as the admin is read, before either
            // handler runs.
            Privileged privileged;
            if (DM_IntGetByName(id, "admin", 1, &admin, DO_MEM) != OK)
                return MK_LogUnexpected("Enhanced_TM", "DM_IntGetByName(id, ETM_ADMIN, 1, &admin, DO_MEM)", __LINE__);
        }
        if (cookie == NOTIFY_PTP_ADMIN) {
            ETM_DEBUG(DEBUG_NOTIFY, "%s: PTP-Admin Handling (TM admin - %d)\n", FN, int(admin));
            if (ETM_PTP_ADMIN_notify_handler(admin) != OK) {
                log_err("%s: ETM_PTP_ADMIN_notify_handler(%d) Failed\n", FN, int(admin));
                return ERROR;
            }
            return OK;
        }
        ETM_DEBUG(DEBUG_NOTIFY, "%s: Handling Cut-Through: TM-Admin = %d (%s) )\n", FN, int(admin),
                  admin == ENABLE ? "enable" : "disable");
        return ETM_CUT_THROUGH_ADMIN_notification(admin);
    }
    // Only traced; the subscription has no further effect here.
    case NOTIFY_COMPRESSION_MODE:
        ETM_DEBUG(DEBUG_NOTIFY, "%s: Compression Mode = %d\n", FN, int(value));
        return OK;
    case NOTIFY_QUEUE_PRIORITY:
        // The register is computed again from all eight queues, so neither the index nor the new
        // priority is passed on.
        return ENHANCED_TM_updateCT_HWRegister(id);
    case NOTIFY_LOW_LATENCY: {
        if (startup)
            return OK;
        // The thresholds depend on the admin as well as on the new setting. If the admin cannot be
        // read, they stay as they are and the notification still counts as handled.
        uint32_t admin = 0;
        if (DM_IntGetByName(id, "admin", 1, &admin, DO_DEF) != OK) {
            log_err("%s: Failed to read etm admin\n", FN);
            return OK;
        }
        ENHANCED_TM_update_first_queue_thresholds(id, admin, value);
        return OK;
    }
    default:
        // A cookie without a case is an error, so the subscription table and this switch must
        // change together.
        ETM_DEBUG(DEBUG_NOTIFY, "ENHANCED_TM_notifications NOTIFY_SET, unknown param=%d\r\n", int(cookie));
        return ERROR;
    }
}

int ENHANCED_TM_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type,
                              void *data)
{
    // Checked before the cast below, because data is taken as a DM_NotifySet only for this type.
    // The source entity and parameter name are ignored; the cookie alone identifies the change.
    if (type != NOTIFY_SET) {
        log_err("ENHANCED_TM_notifications unknown NOTIFY_TYPE, type=%d\r\n", type);
        return ERROR;
    }
    if (data == nullptr) {
        log_err("ENHANCED_TM_notifications: illegal NOTIFY SET ptr");
        return ERROR;
    }
    return ENHANCED_TM_notify_set(dst, index, cookie, static_cast<const DM_NotifySet *>(data));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The MAC-address text form

namespace etm {

// One function for both directions: with TO_STR the bytes at value become text, with any other dir
// the text is parsed into value. A null pointer is refused in either case.
int ENHANCED_TM_MAC_address_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    auto *mac = static_cast<uint8_t *>(value);
    if (text == nullptr || mac == nullptr)
        return ERROR;
    if (dir == TO_STR) {
        // Formatted into a buffer of the full size first, then copied with len as the limit, so a
        // short destination gets a cut but terminated text.
        char shown[MAC_TEXT_SIZE];
        mac_format(mac, shown);
        std::snprintf(text, size_t(len), "%s", shown);
        ETM_DEBUG(DEBUG_VIEWER, "ENHANCED_TM_MAC_address_viewer: dir=%s, MAC=%s\n", "TO_STRING (Get operation)", text);
        return OK;
    }
    ETM_DEBUG(DEBUG_VIEWER, "ENHANCED_TM_MAC_address_viewer: dir=%s, MAC=%s\n", "TO_INTEGER (Set operation)", text);
    if (!mac_parse(text, mac)) {
        ETM_DEBUG(DEBUG_VIEWER, "ENHANCED_TM_MAC_address_viewer: conversion failure!\n");
        // Only a text that does not parse sets the engine's error number; the null check above
        // returns ERROR without one.
        DM_ErrnoSet(2018);
        return ERROR;
    }
    return OK;
}

}  // namespace etm

// ---------------------------------------------------------------------------------------
// The module's calls

int ENHANCED_TM_create_entity()
{
    // The type must exist before anything is added under its name. Init, the compute and the
    // notification dispatch are handed over here as callbacks.
    if (MK_CreateType({ENHANCED_TM, "Enhanced Traffic Manager", ENHANCED_TM_init, nullptr, ENHANCED_TM_compute,
                       ENHANCED_TM_notifications},
                      {}) != OK) {
        DM_CHECK_LINE("DM_CreateEntity(ENHANCED_TM) != OK");
        return ERROR;
    }
    // Parameters, PM parameters and commands follow in this order; the first failure returns ERROR
    // and leaves what was created before it in place.
    if (ENHANCED_TM_create_params() != OK) {
        DM_CHECK_LINE("ENHANCED_TM_create_params() != OK");
        return ERROR;
    }
    if (ENHANCED_TM_create_pm_params() != OK) {
        DM_CHECK_LINE("ENHANCED_TM_create_pm_params() != OK");
        return ERROR;
    }
    if (ENHANCED_TM_create_CLI_commands() != OK) {
        DM_CHECK_LINE("ENHANCED_TM_create_CLI_commands() != OK");
        return ERROR;
    }
    return OK;
}

int ENHANCED_TM_create_instance(ENTITY_ID parent)
{
    // Kept as an int so that the comparison with ERROR works before the id is turned into an
    // unsigned ENTITY_ID.
    int id = DM_CreateInstance(ENHANCED_TM, parent, 0);
    if (id == ERROR)
        DM_CHECK_LINE("DM_CreateInstance(ENHANCED_TM) == ERROR");
    else if (r3_board())
        ENHANCED_TM_name_default_service(ENTITY_ID(id));  // a failure is only logged
    // Passes on ERROR as well as a good id, so the caller must test it before using it as an
    // ENTITY_ID.
    return id;
}

ENTITY_ID ENHANCED_TM_get_entity_id() { return state.id; }
