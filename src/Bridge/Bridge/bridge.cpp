// The bridge entity: its type and parameters, its instance on an engine of its own, the
// start-up Init that brings the switching daemons and the switch-management handles up,
// the per-tick supervision of the daemons, the accessors the port modules read, and the
// exit paths.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Bridge/bridge_qos.h"
#include "Bridge/Bridge/bridge_tables.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"
#include "Bridge/MSTP/MSTP.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Enhanced_TM/Enhanced_TM.h"
#include "Radio/Radio.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "hw/smi.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <csignal>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace {

// Defines the bridge type and its child types, creates the one bridge instance on an engine of its
// own, and carries it through start-up, ticks and exit. Creation fills a table of entity ids, with
// the bridge at index 0 and the ports from 1. Init then allocates the shared record, starts the
// daemons and opens the switch handles, and it frees the record again if a later step fails.
// Compute works on that record once the hardware ready register is non-zero. Other modules read
// the table and the record through the accessors at the end.
const char *const BRIDGE = "bridge";
const char *const MODULE_FILE = "../Bridge/Bridge";

// Indexed directly by port number, with slot 0 for the bridge itself. ENTITY_ID(-1) marks an empty
// slot, which is also what creation stores for a port that could not be made.
ENTITY_ID bridge_port_id[BRIDGE_PORTS + 1] = {ENTITY_ID(-1), ENTITY_ID(-1), ENTITY_ID(-1), ENTITY_ID(-1),
                                              ENTITY_ID(-1), ENTITY_ID(-1), ENTITY_ID(-1), ENTITY_ID(-1),
                                              ENTITY_ID(-1)};
// The entity holds this same pointer through DM_SetUserData, so both references have to be set and
// cleared together. It is null before the Init and after a failed one.
bridge_user_data *user_data = nullptr;
uint32_t board_id = 0;
// Lowest port number in use: 1, or 3 once the Init finds board subtype 1. Loops that start here
// then pass over ports 1 and 2.
int first_port_num = 1;

const char *const application_names[] = {"single-pipe", "managed-switch", "metro-switch"};
const char *const tos_option_names[] = {"ip-precedence", "diffserv"};
const char *const management_type_names[] = {"out-of-band", "in-band"};
// Serves twice: as the list of values in the weight descriptor and as the starting weights that
// BRIDGE_create_instance writes to the four queues.
const uint32_t queue_weights[] = {1, 2, 4, 8};

// The three application descriptors share range and names and differ in the set hook: a write to
// the configured or the actual application calls one, a write to the current application does not.
const DM_INT_DESC application_desc = {nullptr, nullptr, nullptr, 1, 1, 3, 0, 3, application_names, 0, nullptr};
const DM_INT_DESC configured_application_desc = {ETHERNET_APPLICATION_set, nullptr, nullptr, 1, 1, 3, 0, 3,
                                                 application_names, 0, nullptr};
const DM_INT_DESC actual_application_desc = {ACTUAL_ETHERNET_APPLICATION_set, nullptr, nullptr, 1, 1, 3, 0, 3,
                                             application_names, 0, nullptr};
const DM_INT_DESC force_default_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC queue_weight_desc = {QOS_SCHEDULER_QUEUE_WEIGHT_set, QOS_SCHEDULER_QUEUE_WEIGHT_get, nullptr, 1, 1, 32, 0, 0,
                                       nullptr, 4, queue_weights};
const DM_INT_DESC tos_option_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, tos_option_names, 0, nullptr};
const DM_INT_DESC management_type_desc = {MANAGEMENT_TYPE_set, nullptr, nullptr, 0, 0, 1, 0, 2, management_type_names, 0, nullptr};
const DM_BUFFER_DESC vlan_db_desc = {SMI_VLAN_BMP_SIZE, nullptr, VLAN_DB_get, nullptr, nullptr, 0, nullptr};
const DM_ALARM_DESC loss_desc = {};

// The configured and the current application are both persistent, which is what lets finish_init
// compare them on a warm start. The actual application has no persistence flag, so the Init writes
// it afresh each time.
const MK_PARAM bridge_params[] = {
    MK_Int("actual-ethernet-application", "Actual ethernet application", 0, INTERNAL_LVL, &actual_application_desc),
    MK_Int("ethernet-application", "Ethernet application", PARAM_PERSISTANCE, OPERATOR_LVL,
           &configured_application_desc),
    MK_Int("current-ethernet-application", "Current ethernet application", PARAM_PERSISTANCE, INTERNAL_LVL,
           &application_desc),
    MK_Int("force-default", "Force default", PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL,
           &force_default_desc),
    MK_Int("qos-scheduler-queue-weight", "Scheduler priority weight",
           PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM, INTERNAL_LVL,
           &queue_weight_desc, 4),
    MK_Int("qos-ip-tos-tc-pbits-option", "IP TOS/TC pbits options", PARAM_PERSISTANCE, OPERATOR_LVL,
           &tos_option_desc),
    MK_Int("management-type", "Management type", 0, RO_LVL, &management_type_desc),
    MK_Buffer("vlan-db", "VLAN database bitmap", PARAM_GETBYHOOK, INTERNAL_LVL, &vlan_db_desc),
};
const MK_ALARM bridge_events[] = {MK_Event("bridge-configuration-loss", &loss_desc)};

constexpr uint32_t FPGA_FAULT = 3;

// The entity lets go of the pointer before the record is deleted, so it never refers to freed
// memory. From then on bridge_data() returns null.
void release_record(ENTITY_ID id)
{
    DM_SetUserData(id, nullptr);
    delete user_data;
    user_data = nullptr;
}

// Best effort: without the file, or without a number in it, board_id keeps its initial 0. The
// return value is 0 either way, so it tells a caller nothing.
int BRIDGE_read_board_id()
{
    // The "e" in the mode opens the descriptor close-on-exec, so a process started by another
    // thread in the meantime does not inherit it.
    FILE *f = std::fopen(unit_path("/proc/boardid").c_str(), "re");
    if (f == nullptr)
        return 0;
    unsigned v = 0;
    if (std::fscanf(f, "%u", &v) == 1)
        board_id = v;
    std::fclose(f);
    return 0;
}

// Step 5 of the Init: a bridge told to start from defaults loses its file and its ready bit.
int start_from_defaults(ENTITY_ID id)
{
    // Failures before the EVC step are logged and passed over. Only the purge of the EVC database
    // decides the result, and an ERROR from it makes the Init release its record and stop.
    log_err("Bridge initialize with defaults\n");
    if (BRIDGE_set_to_default_ipi() != OK)
        bridge_unexpected("BRIDGE_set_to_default_ipi()", __LINE__);
    // With the register at 0, BRIDGE_compute returns at once, so file checks and daemon
    // supervision rest until it is set again.
    if (HW_API_COMMON_set_bridge_ready_reg(0) != OK)
        bridge_unexpected("HW_API_COMMON_set_bridge_ready_reg(FALSE)", __LINE__);
    // The request moves down a level: each port that exists gets force-default 1, and after that
    // the bridge's own flag goes back to 0. Ports without an entity are skipped.
    for (int port = 1; port <= BRIDGE_PORTS; ++port)
        if (bridge_port_instance(port) != ENTITY_ID(-1) &&
            DM_IntSetByName(bridge_port_instance(port), "force-default", 0, 1, DO_DEF) != OK)
            bridge_unexpected("DM_IntSetByName(bridge_port_id[port], \"force-default\", 0, TRUE, DO_DEF)", __LINE__);
    // The parameter is persistent, so a 1 left here would send the next start down this path
    // again.
    if (DM_IntSetByName(id, "force-default", 0, 0, DO_DEF) != OK)
        bridge_unexpected("DM_IntSetByName(id, \"force-default\", 0, FALSE, DO_DEF)", __LINE__);
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_init: *** DEBUG ***\tZebOS.conf file does NOT exist, deleting EVC DB, bridge entity id[%d]\n",
              int(id));
    // Has to succeed, because finish_init later reconciles this database with the VLAN database
    // and would otherwise meet entries of the discarded configuration.
    if (BRIDGE_evc_db_remove_all(id) != OK) {
        log_err("BRIDGE_init: Failed to remove all entries from EVC DB, bridge entity id[%d]", int(id));
        return ERROR;
    }
    return OK;
}

// Steps 17 and 19: what a warm start restores and what the pseudowire card needs.
int finish_init(ENTITY_ID id, uint32_t application)
{
    if (GLOBAL_IsWarmStart()) {
        // A parameter the unit does not have is skipped, while one that exists and cannot be set
        // again fails the Init.
        for (const char *name : {"eth-port-utilization-pm-admin", "eth-port-utilization-pm-threshold"})
            if (MK_UnitHas(BRIDGE, name) && DM_SetParamSelf(id, name, 0, DO_DEF) != OK)
                return bridge_unexpected("DM_SetParamSelf(id, name, 0, DO_DEF)", __LINE__);
        // Holds the application of the last cold start. With 1 stored and 2 now configured, a warm
        // start raises the reset alarm and leaves the 1 stored, so the next warm start raises it
        // too. A cold start stores 2 and raises nothing.
        uint32_t current = application;
        if (DM_IntGetByName(id, "current-ethernet-application", 0, &current, DO_DEF) != OK)
            return bridge_unexpected("DM_IntGetByName(id, \"current-ethernet-application\")", __LINE__);
        // The switch still runs the application it was configured with: a changed one
        // takes a reset.
        if (current != application && Raise_Reset_alarm(RESET_REQUESTER_BRIDGE_APPLICATION) != OK)
            log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    } else if (DM_IntSetByName(id, "current-ethernet-application", 0, application, DO_DEF) != OK) {
        return bridge_unexpected("DM_IntSetByName(id, \"current-ethernet-application\")", __LINE__);
    }
    // Runs after warm and cold starts alike, and after any purge made by start_from_defaults.
    // Unlike the reset alarm above, a failure here fails the whole Init.
    if (BRIDGE_evc_db_sync_with_vlan_db(id) != OK) {
        log_err("BRIDGE_init: Failed to sync between VLAN DB and EVC DB, bridge entity id[%d]", int(id));
        return ERROR;
    }
    // With the pseudowire card, CONF_DONE waits after a cold start until the card's control
    // reports (`BRIDGE_set_pw_ready`). A unit without that control would wait for ever, so
    // it starts as a unit without the card does.
    ENTITY_ID pwc = 0;
    if (DAUGHTER_BOARD_is_pw_card() == 1 && DM_EntityFind("/interfaces/pwc", &pwc) == OK) {
        user_data->pw_card_ready = GLOBAL_IsWarmStart() ? 1 : 0;
        return OK;
    }
    // Reached without the card, or with a card but no /interfaces/pwc entity: there is nothing to
    // wait for, so the flag is set at once.
    user_data->pw_card_ready = 1;
    if (MK_UnitHas(BRIDGE, "pw-interface-port")) {
        uint32_t port = 0;
        // A port number left from a time with the card is set to 0 before the parameter is
        // inhibited. A failed read or a value of 0 skips the write, and none of these results can
        // fail the Init.
        if (DM_IntGetByName(id, "pw-interface-port", 0, &port, DO_DEF) == OK && port > 0)
            DM_IntSetByName(id, "pw-interface-port", 0, 0, DO_MEM);
        DM_InhibitParam(id, "pw-interface-port");
    }
    return OK;
}

}  // namespace

bridge_user_data *bridge_data() { return user_data; }
int bridge_first_port() { return first_port_num; }

// Looks in the table first and falls back to a search by path, so it also works for a slot that is
// still empty. The id found by path is not stored, and a later call searches again. Port 0 is the
// bridge and port 8 becomes /interfaces/ethernet/bridge/eth-port[8]. An out-of-range number and an
// entity that is not found both give ENTITY_ID(-1).
ENTITY_ID bridge_port_instance(int port)
{
    if (port < 0 || port > BRIDGE_PORTS)
        return ENTITY_ID(-1);
    if (bridge_port_id[port] != ENTITY_ID(-1))
        return bridge_port_id[port];
    char path[64];
    std::snprintf(path, sizeof path, port == 0 ? "/interfaces/ethernet/bridge" : "/interfaces/ethernet/bridge/eth-port[%d]",
                  port);
    ENTITY_ID id = 0;
    return DM_EntityFind(path, &id) == OK ? id : ENTITY_ID(-1);
}

// Hands back the result of MK_LogUnexpected, so a caller can return it as its own error or drop it
// and go on.
int bridge_unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

// The fallback is stored first: a unit without the parameter answers out-of-band with OK. Where
// the parameter exists, the result of the read is returned, and a failure there stops the Init.
int bridge_management_type(uint32_t *type)
{
    *type = MANAGEMENT_OUT_OF_BAND;
    if (!MK_UnitHas("networking", "type"))
        return OK;
    return DM_IntGet("/management/networking/type", type, DO_DEF);
}

// Works as bridge_management_type does, with VLAN 1 as the answer on a unit without the parameter.
int bridge_management_vlan(uint32_t *vlan)
{
    *vlan = 1;
    if (!MK_UnitHas("networking", "vlan"))
        return OK;
    return DM_IntGet("/management/networking/vlan", vlan, DO_DEF);
}

int bridge_actual_application(uint32_t *application)
{
    // The parameter is declared at INTERNAL_LVL, so the read runs at privilege 4. The previous
    // level is put back whether or not the read succeeds, so the caller does not keep the changed
    // one.
    int old = DM_SetPrivilege(4);
    int rc = DM_IntGet("/interfaces/ethernet/bridge/actual-ethernet-application", application, DO_DEF);
    DM_SetPrivilege(old);
    return rc;
}

int bridge_protection_admin(uint32_t *admin) { return MATE_IDU_get_protection(admin, nullptr); }

// ---------------------------------------------------------------------------------------
// Entity and instance

int BRIDGE_create_entity()
{
    BRIDGE_read_board_id();
    // The bridge type comes first because the LAG steps that follow add their parameters to it by
    // name. Each later step runs only while err is OK, so the first failure skips the rest and is
    // the value returned.
    int err = MK_CreateType({BRIDGE, "Bridge", BRIDGE_init, nullptr, BRIDGE_compute, BRIDGE_notifications},
                            {{bridge_params, bridge_events, {}}});
    if (err == OK)
        err = LAG_create_load_balance_param(BRIDGE);
    if (err == OK)
        err = LAG_create_lag_ports_max_number_param(BRIDGE);
    if (err == OK)
        err = BRIDGE_create_params_stp();
    if (err == OK)
        err = ETH_PORT_create_entity();
    if (err == OK)
        err = LAG_create_entity();
    if (err == OK)
        err = MSTP_create_entity();
    if (err == OK)
        err = ENHANCED_TM_create_entity();
    if (err == OK)
        err = SERVICE_OAM_create_entity();
    if (err == OK)
        err = BRIDGE_create_vlan_rows();
    if (err == OK)
        err = BRIDGE_create_table_rows();
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

// Failures up to and including the queue weights end the creation. On success the return value is
// the id of the new entity, as an int so that ERROR can share the range.
int BRIDGE_create_instance(ENTITY_ID parent)
{
    // Computes and notifications get a queue each, and both are assigned to the engine before the
    // bridge is bound to it.
    DM_Queue *compute_queue = DM_CreateQueue();
    DM_Queue *notify_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine(BRIDGE, NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    if (compute_queue == nullptr || notify_queue == nullptr || engine == nullptr)
        return ERROR;
    if (DM_AssignComputeToEngine(engine, compute_queue) != OK)
        return bridge_unexpected("DM_AssignComputeToEngine(engine,compute_queue)", __LINE__);
    if (DM_AssignNotifyToEngine(engine, notify_queue) != OK)
        return bridge_unexpected("DM_AssignNotifyToEngine(engine,notify_queue)", __LINE__);
    int id = DM_CreateInstance(BRIDGE, parent, 0);
    if (id == ERROR)
        return ERROR;
    // Stored before any child is created, so that BRIDGE_get_id() already answers while the ports,
    // LAGs and other children are being made. The Init stores the same id again.
    bridge_port_id[0] = ENTITY_ID(id);
    if (DM_EntityEngineBind(engine, ENTITY_ID(id)) != OK)
        return bridge_unexpected("DM_EntityEngineBind(engine, id)", __LINE__);
    // Parameter instances count from 1 and the array from 0: instance 1 gets weight 1, instance 3
    // gets 4 and instance 4 gets 8.
    for (int i = 0; i < 4; ++i)
        if (DM_IntSetByName(ENTITY_ID(id), "qos-scheduler-queue-weight", i + 1, queue_weights[i], DO_DEFAULT) != OK)
            return bridge_unexpected("DM_IntSetByName(id, \"qos-scheduler-queue-weight\", DO_DEFAULT)", __LINE__);
    // A port, LAG or other child that cannot be made is left out; the bridge goes on with
    // the others.
    for (int port = 1; port <= BRIDGE_PORTS; ++port) {
        int created = ETH_PORT_create_instance(ENTITY_ID(id), port);
        // ERROR is translated to the empty mark of the table, since the other methods test a slot
        // against ENTITY_ID(-1).
        bridge_port_id[port] = created == ERROR ? ENTITY_ID(-1) : ENTITY_ID(created);
        if (created == ERROR)
            DM_CHECK_LINE("bridge_port_id[port_num] == ERROR");
    }
    if (MSTP_create_instance(ENTITY_ID(id)) == ERROR)
        bridge_unexpected("MSTP_create_instance(id)", __LINE__);
    if (SERVICE_OAM_create_instance(ENTITY_ID(id)) == ERROR)
        bridge_unexpected("SERVICE_OAM_create_instance(id)", __LINE__);
    // LAG ids are not kept in the table here. Code that needs one asks LAG_get_entity_id, as the
    // alarm handlers do.
    for (int lag = 1; lag <= 3; ++lag)
        if (LAG_create_instance(ENTITY_ID(id), lag) == ERROR)
            bridge_unexpected("LAG_create_instance(id, lag)", __LINE__);
    // The radio port's traffic manager exists only while the radio interface is enabled;
    // it runs on the default engine, not the bridge's.
    const ENTITY_ID radio_port = bridge_port_id[8];
    if (radio_port != ENTITY_ID(-1) && RADIO_is_enabled() == 1 && ENHANCED_TM_create_instance(radio_port) == ERROR)
        bridge_unexpected("ENHANCED_TM_create_instance(bridge_port_id[8])", __LINE__);
    return id;
}

// ---------------------------------------------------------------------------------------
// Init, compute

int BRIDGE_init(ENTITY_ID id)
{
    DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Board ID - %u\n", BRIDGE, board_id);
    // Settled before the ports are touched, since the busy check and the shutdown loops take their
    // lower bound from it.
    if (INVENTORY_IsBoardSubType1())
        first_port_num = 3;
    bridge_port_id[0] = id;
    // Value-initialisation starts members without an initialiser of their own at zero, and
    // BRIDGE_compute reads a zero daemon_pid as a slot without a daemon. With nothrow, lack of
    // memory becomes a null to test instead of an exception.
    user_data = new (std::nothrow) bridge_user_data{};
    if (user_data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    if (DM_SetUserData(id, user_data) != OK) {
        DM_CHECK_LINE("err == ERROR");
        delete user_data;
        user_data = nullptr;
        return ERROR;
    }
    uint32_t force = 0;
    if (DM_IntGetByName(id, "force-default", 0, &force, DO_DEF) != OK)
        bridge_unexpected("DM_IntGetByName(id, \"force-default\")", __LINE__);
    if (force == 1) {
        if (start_from_defaults(id) != OK) {
            release_record(id);
            return ERROR;
        }
    } else
        BRIDGE_check_zebos_conf_sanity(id);
    // Comes after the branch above because a start from defaults removes the file. Noted earlier,
    // it would be recorded as it was before the removal.
    BRIDGE_note_zebos_file();

    uint32_t application = APPLICATION_SINGLE_PIPE;
    // From here on most results collect in err: a step guarded by it runs only while it is OK, and
    // the block at the end releases the record once for all of them.
    int err = DM_IntGetByName(id, "ethernet-application", 0, &application, DO_DEF);
    if (err == OK)
        err = DM_IntSetByName(id, "actual-ethernet-application", 0, application, DO_MEM);
    uint32_t fpga_state = 0;
    // Only a fault that can actually be read stops the Init. A unit without the FPGA entity, or
    // one where the state cannot be read, goes on.
    if (err == OK && MK_UnitHas("fpga", "entity-state") &&
        DM_IntGet("/platform/idc-board/fpga/entity-state", &fpga_state, DO_DEF) == OK && fpga_state == FPGA_FAULT) {
        log_err("FPGA is not loaded, %s failed to init", BRIDGE);
        release_record(id);
        return ERROR;
    }
    // The handlers are in place before the daemons' first connection can report anything.
    if (err == OK)
        err = BRIDGE_register_ipi_alarm_callbacks();
    uint32_t management_type = MANAGEMENT_OUT_OF_BAND;
    if (err == OK)
        err = bridge_management_type(&management_type);
    // The daemons are started for a given application and management type, so both have to be
    // known by now.
    if (err == OK)
        err = BRIDGE_start_ipi(id, application, management_type);
    if (err == OK)
        err = BRIDGE_init_subscribe(id);
    if (err == OK)
        err = BRIDGE_inhibit_parameters(id, 1);
    if (err == OK)
        err = DM_IntSetByName(id, "management-type", 0, management_type, DO_MEM);
    if (err == OK) {
        // Read back instead of reusing the configured value, because the write above passed
        // through ACTUAL_ETHERNET_APPLICATION_set. The read may fail without failing the Init, so
        // the variable starts with the configured value.
        uint32_t actual = application;
        bridge_actual_application(&actual);
        BRIDGE_init_consecutive_actions(actual);
        err = BRIDGE_init_interrupt_q_and_threads();
    }
    // A failure code of smiOpen is turned into ERROR, so the caller of the Init sees one of the
    // codes used in the rest of this code.
    if (err == OK && smiOpen() != OK) {
        DM_CHECK_LINE("err != MII_OK");
        err = ERROR;
    }
    if (err == OK && BRIDGE_inhibit_ports() != OK)
        bridge_unexpected("BRIDGE_inhibit_ports()", __LINE__);
    // Last for a reason: on a cold start it stores the current application, and an Init that
    // failed in an earlier step leaves the stored value as it was.
    if (err == OK)
        err = finish_init(id, application);
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        release_record(id);
        return err;
    }
    return OK;
}

int BRIDGE_compute(ENTITY_ID id)
{
    // Starts at 0, so a register read that fails without storing anything counts as not ready and
    // the tick ends here.
    uint8_t ready = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
        bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
    if (ready == 0)
        return OK;
    if (user_data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return OK;
    }
    // Cleared at the start of each working tick, so that bits set during one tick do not carry
    // over into the next.
    user_data->fresh_bits = 0;
    // One disk write runs at a time. A request that arrives during a write stays pending, and the
    // first tick that finds write_in_progress at 0 starts it. The pending flag is cleared before
    // the job is queued, so a request raised while the job runs is kept and leads to another
    // write.
    if (user_data->write_pending) {
        DM_LogMsg(id, BRIDGE_DEBUG_STARTUP, "%s: Write to disk on hold\n", BRIDGE);
        if (!user_data->write_in_progress) {
            user_data->write_pending = 0;
            user_data->write_in_progress = 1;
            if (DM_AddJob(BRIDGE_write_to_disk_in_bg, nullptr) != OK) {
                // Without this reset no later request could start a write, since the test above
                // would see one in progress for ever.
                user_data->write_in_progress = 0;
                bridge_unexpected("DM_AddJob(BRIDGE_write_to_disk_in_bg)", __LINE__);
            }
        }
    }
    // A check that fails ends the tick at that point, so the checks after it and the look at the
    // daemons wait for the next tick.
    if (BRIDGE_check_zebos_file(id) != OK)
        return bridge_unexpected("BRIDGE_check_zebos_file(id)", __LINE__);
    if (BRIDGE_check_local_status() != OK)
        return bridge_unexpected("BRIDGE_check_local_status()", __LINE__);
    if (BRIDGE_check_remote_status() != OK)
        return bridge_unexpected("BRIDGE_check_remote_status()", __LINE__);
    // A pid of 0 is an empty slot. For the others a non-zero process status means the daemon is
    // gone, and losing a single one ends the whole process.
    for (int i = 0; i < BRIDGE_DAEMONS; ++i) {
        pid_t pid = user_data->daemon_pid[i];
        if (pid != 0 && process_status(pid) != 0) {
            log_err("One of the daemons has crashed, performing reset/exit(1) %d[%ld]\n", i, long(pid));
            BRIDGE_exit(1);
        }
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Exit paths

// Called from the compute, client and init threads while the others run: the engine's exit
// writes the stores and skips the exit-time destructors those threads would meet. A lockout
// request a multi-unit LAG change forced on would otherwise outlive the process.
void BRIDGE_exit(int status)
{
    // Has a meaning only when MATE_IDU_lockout_to_restore returns 1. The write has to come before
    // DM_Exit ends the process, and its failure is logged without holding up the exit.
    uint8_t initial = 0;
    if (MATE_IDU_lockout_to_restore(&initial) == 1 && HW_API_MATE_IDU_set_local_lockout_req(initial) != OK)
        log_err("%s - Failed to restore initial lockout status %d\n", "BRIDGE_exit", int(initial));
    DM_Exit(status);
}

int BRIDGE_shutdown_before_reset()
{
    // The order matters: the entities are inhibited first, then the PHYs go down, and the daemons
    // are killed last, because the smi calls for ports 3 and up need them running.
    for (int port = 0; port <= BRIDGE_PORTS; ++port)
        if (bridge_port_id[port] != ENTITY_ID(-1))
            DM_EntityInhibit(bridge_port_id[port]);
    // Ports 1 and 2 are shut through the PHY override. With first_port_num at 3 the loop body does
    // not run.
    for (int port = first_port_num; port <= 2; ++port)
        BRIDGE_port_phy_override(port, 1, SHUTDOWN_OVERRIDE);
    // The lower bound is 3 whether first_port_num is 1 or 3, which keeps the split between
    // override ports and smi ports. A null azg means there is no smi handle, and the power-down is
    // then skipped without a log line.
    for (int port = std::max(3, first_port_num); port <= BRIDGE_PORTS; ++port)
        if (azg != nullptr && smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_port_ipi_name(port), 1) != 0)
            bridge_unexpected("smi_if_phy_port_power_down (azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_port_ipi_name(i), TRUE)",
                              __LINE__);
    // The disconnects the kill causes must not end the process before the reset.
    BRIDGE_clear_ipi_alarm_callback(SMI_ALARM_NSM_CLIENT_SOCKET_DISCONNECT);
    BRIDGE_clear_ipi_alarm_callback(SMI_ALARM_API_SERVER_DISCONNECT);
    return BRIDGE_kill_ipi_daemons();
}

// ---------------------------------------------------------------------------------------
// Accessors

ENTITY_ID BRIDGE_get_id() { return bridge_port_id[0]; }
// A number out of range gives 0, while a valid port without an entity gives ENTITY_ID(-1), so a
// caller has to allow for both. Unlike bridge_port_instance, it does not search by path.
ENTITY_ID BRIDGE_get_port_id(int port) { return port >= 0 && port <= BRIDGE_PORTS ? bridge_port_id[port] : 0; }
// This is the live table and not a copy. It has BRIDGE_PORTS + 1 entries, with the bridge at index
// 0.
const ENTITY_ID *BRIDGE_get_port_id_table() { return bridge_port_id; }
uint32_t BRIDGE_get_board_id() { return board_id; }

// Answers 0 while there is no record, that is before the Init and after a failed one.
// BRIDGE_ipi_alarm_callback uses this to drop alarms that come too early.
int BRIDGE_is_ready()
{
    if (user_data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return 0;
    }
    return int(user_data->bridge_ready);
}

// Slots count from 0, so port 1 reads slot 0 and port 8 reads slot 7. A missing record reads as
// not ready without a log line, while a bad port number is logged as well.
int BRIDGE_is_port_ready(int port)
{
    if (port < 1 || port > BRIDGE_PORTS) {
        DM_CHECK_LINE("!IS_BETWEEN(PANEL_PORT_1, NUM_OF_USER_PORTS, port_num)");
        return 0;
    }
    return user_data != nullptr ? int(user_data->port_ready[port - 1]) : 0;
}

// Only ever sets the flag, so a repeated call changes nothing. A missing record is refused along
// with a bad port number, and both log the same text.
int BRIDGE_set_port_ready(int port)
{
    if (port < 1 || port > BRIDGE_PORTS || user_data == nullptr) {
        DM_CHECK_LINE("!IS_BETWEEN(PANEL_PORT_1, NUM_OF_USER_PORTS, port_num)");
        return ERROR;
    }
    user_data->port_ready[port - 1] = 1;
    return OK;
}

// The lower bound is first_port_num and not 1: on board subtype 1, ports 1 and 2 are refused with
// ERROR. Any non-zero busy is stored as 1.
int BRIDGE_set_port_busy(int port, int busy)
{
    if (port < first_port_num || port > BRIDGE_PORTS || user_data == nullptr) {
        DM_CHECK_LINE("!IS_BETWEEN(first_port_num, NUM_OF_USER_PORTS, port_num)");
        return ERROR;
    }
    user_data->port_busy[port - 1] = busy != 0 ? 1 : 0;
    return OK;
}

// A missing record reads as a count of 0, which a caller cannot tell from a real 0.
int BRIDGE_get_force_file_check_count() { return user_data != nullptr ? user_data->force_file_check_count : 0; }
