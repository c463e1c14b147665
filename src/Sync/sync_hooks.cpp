// What the sync entity does when its configuration changes: the shelf-wide source hook that
// dispatches a source, the local source hook that programs this unit's clock path, the
// synchronous-Ethernet regenerator and GbE direction, the ESMC switches, and the Notify
// callback with its subscriptions.
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"
#include "STM1/STM1.h"

#include "ESS/ESS.h"
#include "Inventory/Inventory.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Left in the DM error number when the regenerator test refuses a change, so that the two reasons
// for a refusal can be told apart.
constexpr int ERR_SYNC_REGEN_DISTRIBUTION = 9220, ERR_SYNC_USED = 9208;
const char *const CLOCK_RECOVERY_AUTONEG = "/interfaces/ethernet/bridge/eth-port[1]/auto-negotiation-mode";
const char *const RADIO_SYNC_CHANNEL = "/radio/sync-clock-source-channel";
// Slave is set while the port supplies the clock as a source, and automatic is restored once it is
// removed. The regenerator uses all three.
constexpr uint32_t AUTONEG_AUTOMATIC = 0, AUTONEG_MASTER = 1, AUTONEG_SLAVE = 2;

// Each value ties an entry of the subscriptions table to a case in SYNC_Notify; a new subscription
// needs both.
enum : uint32_t { COOKIE_ALIVE_SLOT = 1, COOKIE_LOCAL_STATUS = 2, COOKIE_STATUS = 3, COOKIE_CLOCK_CHANNEL = 4 };

// The local source hook's clock-path step for a source moving onto (or off) a time slot.
int if_to_lvds(ENTITY_ID id, const SYNC_SOURCE &r, int slot, int enable)
{
    // The last two arguments are opposites drawn from the trail index: a source with index 0
    // passes 0 and 1, one with index 7 passes 1 and 0.
    return SYNC_ConfigureIfToLvds(id, &r.sync_edge, slot, enable, r.trail_index != 0 ? 1 : 0,
                                  r.trail_index == 0 ? 1 : 0);
}

// The E1/T1 port's entity: a unit without the PDH ports module has none to enable or
// disable, and a line source must still be removable there.
bool has_pdh_port(int num)
{
    ENTITY_ID port = 0;
    std::string path = "/interfaces/pdh/port-group/e1t1-port[" + std::to_string(num) + "]";
    // A missing port is an ordinary answer here, so the error number is put back and the failed
    // lookup does not show up as the hook's own error.
    int saved = DM_ErrnoGet();
    bool found = DM_EntityFind(path.c_str(), &port) == OK;
    DM_ErrnoSetForce(saved);
    return found;
}

int set_autoneg(uint32_t mode) { return DM_IntSet(CLOCK_RECOVERY_AUTONEG, mode, DO_DEF); }

// Brings up a valid source on this unit: first the interface itself (STM-1 mapping, Ethernet
// negotiation or E1/T1 admin), then its path on the time slot that matches its active flag, and
// last the radio channel's use of the clock. A failure returns at once and leaves the earlier
// steps in place. local_set_removed is the counterpart.
int local_set_valid(ENTITY_ID id, const SYNC_SOURCE &r, const SYNC_SOURCE &o)
{
    int type = int(r.sync_edge.IfType), num = int(r.sync_edge.IfNum);
    // An interface this unit cannot use is accepted without touching the hardware;
    // local_set_removed makes the same test, so nothing is taken down for it later.
    if (SYNC_isLocalEdgeLegal(id, type, num) != OK)
        return OK;
    // The mapping is changed only for a source without a trail, and the removal sets it back to 0
    // under the same condition.
    if (type == SYNC_IF_TYPE_STM_LINE && r.trail_index == 0 && STM1_set_trail_mapping_type(num, 0x80) != OK)
        return sync_unexpected("STM1_set_trail_mapping_type(if_num, 0x80)", __LINE__);
    if (type == SYNC_IF_TYPE_ETH && INVENTORY_IsBoardSubTypeAbove4() == 1) {
        if (set_autoneg(AUTONEG_SLAVE) != OK) {
            log_err("ERROR: LOCAL_SYNC_SOURCE_set - Failed on DM_Intset(ETH_PORT(CLOCK_RECOVERY_PORT)/AUTO_NEGOTIATION_MODE)");
            return ERROR;
        }
        // ESMC reception is started only for a source whose quality is 0. The removal stops it by
        // the same test on the old record, so the two must stay in step.
        if (r.quality == 0)
            ESMC_rx_enable();
    }
    if (type == SYNC_IF_TYPE_LINE && r.trail_index == 0 && has_pdh_port(num)) {
        std::string admin = "/interfaces/pdh/port-group/e1t1-port[" + std::to_string(num) + "]/admin";
        // A failure here is only logged and the path is still set up, whereas the removal treats a
        // failed disable as an error.
        if (DM_IntSet(admin.c_str(), 2, DO_DEF) != OK)
            log_err("LOCAL_SYNC_SOURCE_set: Failure in ENTITY_E1T1_PORT_PATH[%d] Admin to enable Set call", num);
    }
    // The active source sits on the base time slot and any other on the one after it, so a change
    // of the active flag moves the source from one to the other.
    int to = r.active == 1 ? SYNC_CLOCK_SOURCE_TIME_SLOT : SYNC_CLOCK_SOURCE_TIME_SLOT + 1;
    int from = r.active == 1 ? SYNC_CLOCK_SOURCE_TIME_SLOT + 1 : SYNC_CLOCK_SOURCE_TIME_SLOT;
    // The slot being left is cleared (3) before the new one is set (2). If the clearing fails, the
    // second call is not made and the source does not end up on both slots.
    if (if_to_lvds(id, r, from, 3) != OK || if_to_lvds(id, r, to, 2) != OK) {
        log_err("ERROR in LOCAL_SYNC_SOURCE_set failed in SYNC_ConfigureIfToLvds");
        return ERROR;
    }
    if (type != SYNC_IF_TYPE_RADIO_VC)
        return OK;
    uint32_t channel = 0;
    if (DM_IntGet(RADIO_SYNC_CHANNEL, &channel, DO_DEF) != OK) {
        log_err("LOCAL_SYNC_SOURCE_set: ERROR - DM_IntGet(RADIO/SYNC_CLOCK_SOURCE_CHANNEL) failed \n");
        return ERROR;
    }
    // Only a change of the active flag matters to the radio channel, and only when one is
    // selected. Going from inactive to active gives enable 0, from active to inactive gives 1, and
    // a record active both before and after returns here.
    if (channel == 0 || (r.active == 1) == (o.active == 1))
        return OK;
    int enable = r.active == 1 ? 0 : 1;
    if (enable == 1)
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "DEBUG LOCAL_SYNC_SOURCE_set Active source deactivated. Bringing up sync CLOCK on if-type %s if-num "
                  "%d",
                  SYNC_if_type_str(SYNC_IF_TYPE_RADIO_VC), int(channel));
    // While a radio source is active, the selected radio channel must not be fed the sync clock as
    // well, so its path from the backplane goes down on activation and comes back on deactivation.
    if (SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_RADIO_VC, int(channel), SYNC_CLOCK_SOURCE_TIME_SLOT, enable) != OK) {
        log_err("ERROR in  LOCAL_SYNC_SOURCE_set failed in SYNC_ConfigureLvdsToIf on if-type %s if-num %d",
                SYNC_if_type_str(SYNC_IF_TYPE_RADIO_VC), int(channel));
        return ERROR;
    }
    return OK;
}

// Takes down what local_set_valid set up. The interface comes from the new record, which is why a
// removal has to keep it filled in, while the active flag and quality come from the old one, since
// they tell what was really programmed.
int local_set_removed(ENTITY_ID id, int n, const SYNC_SOURCE &r, const SYNC_SOURCE &o)
{
    // Done before the legality test so that even a source with no hardware behind it reads as
    // failed. SYNC_Notify subscribes to this status, which carries the loss on to the shelf.
    if (DM_IntSetByName(id, "local-sync-source-status", n, SYNC_QUALITY_FAILURE, DO_DEF) != OK) {
        log_err("LOCAL_SYNC_SOURCE_set: Failure in LOCAL_SYNC_SOURCE_STATUS Set call");
        return ERROR;
    }
    int type = int(r.sync_edge.IfType), num = int(r.sync_edge.IfNum);
    if (SYNC_isLocalEdgeLegal(id, type, num) != OK) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "\nDEBUG:  LOCAL_SYNC_SOURCE_set - Illegal source encountered - Not configuring HW \n");
        return OK;
    }
    if (type == SYNC_IF_TYPE_STM_LINE && r.trail_index == 0 && STM1_set_trail_mapping_type(num, 0) != OK)
        return sync_unexpected("STM1_set_trail_mapping_type(if_num, 0)", __LINE__);
    if (type == SYNC_IF_TYPE_ETH && INVENTORY_IsBoardSubTypeAbove4() == 1) {
        if (set_autoneg(AUTONEG_AUTOMATIC) != OK) {
            log_err("ERROR: LOCAL_SYNC_SOURCE_set - Failed on DM_Intset(ETH_PORT(CLOCK_RECOVERY_PORT)/AUTO_NEGOTIATION_MODE)");
            return ERROR;
        }
        // The old quality decides, because it is the one that caused reception to be started.
        if (o.quality == 0)
            ESMC_rx_disable();
    }
    if (type == SYNC_IF_TYPE_LINE && r.trail_index == 0 && has_pdh_port(num)) {
        std::string admin = "/interfaces/pdh/port-group/e1t1-port[" + std::to_string(num) + "]/admin";
        if (DM_IntSet(admin.c_str(), 3, DO_DEF) != OK) {
            log_err("LOCAL_SYNC_SOURCE_set: Failure in ENTITY_E1T1_PORT_PATH[%d] Admin to disable Set call", num);
            return ERROR;
        }
    }
    int dynamic = r.trail_index == 0 ? 1 : 0;
    int slot = SYNC_CLOCK_SOURCE_TIME_SLOT + 1;
    // The time slot to clear follows the old active flag: a source that was active sits on the
    // base slot, any other on the next one.
    if (o.active == 1) {
        slot = SYNC_CLOCK_SOURCE_TIME_SLOT;
        if (type == SYNC_IF_TYPE_RADIO_VC) {
            uint32_t channel = 0;
            if (DM_IntGet(RADIO_SYNC_CHANNEL, &channel, DO_DEF) != OK) {
                log_err("LOCAL_SYNC_SOURCE_set: ERROR - DM_IntGet(RADIO/SYNC_CLOCK_SOURCE_CHANNEL) failed \n");
                return ERROR;
            }
            if (channel > 0) {
                // The removed source was the active one, so the selected radio channel gets the
                // sync clock back, as on a deactivation in local_set_valid.
                if (SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_RADIO_VC, int(channel), SYNC_CLOCK_SOURCE_TIME_SLOT, 1) !=
                    OK) {
                    log_err("ERROR in  LOCAL_SYNC_SOURCE_set failed in SYNC_ConfigureLvdsToIf on if-type %s if-num %d",
                            SYNC_if_type_str(SYNC_IF_TYPE_RADIO_VC), int(channel));
                    return ERROR;
                }
                // With the radio channel now fed again, the last argument of the clearing below is
                // 0 even for a source without a trail.
                dynamic = 0;
            }
        }
    }
    if (SYNC_ConfigureIfToLvds(id, &r.sync_edge, slot, 3, 0, dynamic) != OK) {
        log_err("ERROR in  LOCAL_SYNC_SOURCE_set failed in SYNC_ConfigureIfToLvds on if-type %s if-num %d",
                SYNC_if_type_str(uint32_t(type)), num);
        return ERROR;
    }
    return OK;
}

// The standby check of the Notify: true when the handling is to stop (standby unit of a
// pair whose admin is one of those named, or a failed read).
bool standby_stops(ENTITY_ID id, bool any_admin_but_3)
{
    // A failed read also returns true: a unit that cannot tell whether it is the standby does
    // nothing.
    uint32_t admin = 0, mode = 0;
    if (DM_IntGet("platform/mate-idu/protection-admin", &admin, DO_DEF) != OK) {
        log_err("ERROR in SYNC_Notify: DM_IntGet(MATE_IDU/PROTECTION_ADMIN) failed");
        return true;
    }
    // The two callers' tests differ in the admin values they cover. With admin 1 the wide form
    // goes on to look at the mode, and the narrow one, limited to 2 and 5, returns false straight
    // away.
    bool check = any_admin_but_3 ? admin != 3 : (admin == 2 || admin == 5);
    if (!check)
        return false;
    if (DM_IntGet("platform/mate-idu/protection-mode", &mode, DO_DEF) != OK) {
        log_err("ERROR in SYNC_Notify: DM_IntGet(MATE_IDU/PROTECTION_MODE) failed");
        return true;
    }
    // Mode 1 is the standby of the pair, read the same way as in SYNC_getActiveMate.
    if (mode == 1) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_Notify exiting on STANDBY unit ");
        return true;
    }
    return false;
}

bool is_main_or_standalone() { return SYNC_isStandalone() == 1 || !sync_unit_is_extension(); }

// Reacts to a slot coming up in the shelf. Only an active main acts: it drops sources the unit
// cannot carry, repairs the unit's local table and sends it the quality to transmit. Each step
// runs even if the one before it failed.
void notify_alive_slot(ENTITY_ID id, int slot, uint32_t value)
{
    if (SYNC_isStandalone() == 1 || sync_unit_is_extension()) {
        if (SYNC_isStandalone() == 1 && slot == 0)
            log_err("ERROR: SYNC_Notify - got ALIVE_SLOT notify in Standalone unit!");
        else
            log_err("ERROR: SYNC_Notify - Got a notification in a non-Main unit!");
        return;
    }
    if (standby_stops(id, false))
        return;
    if (slot == 0) {
        log_err("ERROR: SYNC_Notify - got ALIVE_SLOT notify in Standalone unit!");
        return;
    }
    // Only a slot that comes up needs work; one going down reads as failed through
    // SYNC_getSyncSourceStatus.
    if (value != 1)
        return;
    if (slot < 1 || slot > 6) {
        log_err("ERROR: SYNC_Notify - unexpected instance number!");
        return;
    }
    // This has to come before the repair, which copies from the shelf table: the other way round,
    // the unit would first be given a source that is then withdrawn.
    if (SYNC_remove_illegal_sync_sources(id, slot) != OK)
        sync_unexpected("SYNC_remove_illegal_sync_sources(id, slot)", __LINE__);
    // A unit just come up may answer late: its table is repaired again at the next period,
    // and the quality it sends does not wait for that.
    if (SYNC_fixLocalSyncSources(slot) != OK)
        log_err("ERROR in SYNC_Notify failed on SYNC_fixLocalSyncSources(slot=%d)\n", slot);
    if (SYNC_dispatchSsmTx(-1, slot) != OK)
        sync_unexpected("SYNC_dispatchSsmTx(-1, slot)", __LINE__);
}

// Passes a local source's new status to the shelf. A main writes it to its own sync-source-status,
// an extension to that of the active main, and the subscription to that parameter then starts the
// source decision.
void notify_local_status(ENTITY_ID id, int n, uint32_t value)
{
    if (standby_stops(id, false))
        return;
    if (!sync_unit_is_extension()) {
        if (DM_IntSetByName(id, "sync-source-status", n, value, DO_DEF) != OK)
            log_err("SYNC_Notify: failed to set SYNC_SOURCE_STATUS");
        return;
    }
    int main = 0;
    if (HW_API_XC_get_active_main(&main) != OK) {
        log_err("SYNC_Notify: LOCAL_SYNC_SOURCE_STATUS_COOKIE -: failed to get active main\n");
        return;
    }
    // An unreachable main is logged and the update dropped, so the remote call and its timeout are
    // not entered.
    if (RM_IsConnected(main) != 1) {
        log_err("SYNC_Notify: LOCAL_SYNC_SOURCE_STATUS_COOKIE -: Main unit (%d) is not accessible\n", main);
        return;
    }
    std::string path = std::string(SYNC_PATH) + "/sync-source-status[" + std::to_string(n) + "]";
    if (RM_IntSet(main, path.c_str(), value, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) != OK)
        log_err("SYNC_Notify: failed to set remote SYNC_SOURCE_STATUS");
}

// A changed source status leads to a new decision, on an active main or a standalone unit only.
// The wide standby check is used, so the mode counts for every admin value except 3.
void notify_status(ENTITY_ID id)
{
    if (!is_main_or_standalone()) {
        log_err("ERROR: SYNC_Notify - Got a notification in a non-Main unit!");
        return;
    }
    if (standby_stops(id, true))
        return;
    if (SYNC_SourceDecision(nullptr, nullptr) != OK)
        log_err("SYNC_Notify: error in SYNC_SourceDecision");
}

void notify_clock_channel(ENTITY_ID id, uint32_t channel)
{
    // Channel 0 means that no radio channel takes the clock, and the default quality is sent
    // again. With a channel selected and no active source the quality becomes DNU, which tells the
    // far end not to synchronise to this unit.
    int quality = sync_default_quality();
    if (channel != 0) {
        SYNC_SOURCE rec{};
        int active = -1;
        if (SYNC_getActiveSyncSource(&rec, &active) != OK) {
            log_err("ERROR in %s: failed on SYNC_getActiveSyncSource\n", "SYNC_Notify");
            return;
        }
        // With a source active the transmit path keeps writing the quality it decides.
        if (active >= 1 && active <= SYNC_SOURCES)
            return;
        quality = SYNC_QUALITY_DNU;
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_Notify - new clock source (if = %d), setting TX quality to %d\n",
              int(channel), quality);
    if (DM_IntSetByName(id, "local-sync-ssm-tx", 0, uint32_t(quality), DO_DEF) != OK)
        log_err("ERROR in %s: failed on DM_IntSetByName(LOCAL_SYNC_SSM_TX) for slot %d", "SYNC_Notify",
                sync_own_slot());
}

// The second and third entries form a chain: a local status is copied to the source status, whose
// own notification then runs the decision. The last field comes back as the cookie in SYNC_Notify.
const MK_SUBSCRIPTION subscriptions[] = {
    {"shelf-manager", "alive-slot-population", COOKIE_ALIVE_SLOT},
    {"sync", "local-sync-source-status", COOKIE_LOCAL_STATUS},
    {"sync", "sync-source-status", COOKIE_STATUS},
    {"radio", "sync-clock-source-channel", COOKIE_CLOCK_CHANNEL},
};

}  // namespace

int SYNC_SOURCE_set(ENTITY_ID id, int index, int len, const void *data)
{
    if (data == nullptr || len < SYNC_SOURCE_SIZE)
        return ERROR;
    SYNC_SOURCE rec{};
    std::memcpy(&rec, data, sizeof rec);
    DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
              "\nDEBUG: SYNC_SOURCE_set [%d] valid %d | trail-index = %d | interface = %d num %d\n", index,
              int(rec.valid), int(rec.trail_index), int(rec.sync_edge.IfType), int(rec.sync_edge.IfNum));
    if (sync_unit_is_extension())
        return OK;
    if (SYNC_isSyncSourceValid(&rec) != OK) {
        log_err("WARNING: SYNC_SOURCE_set - invalid source encountered (%d)!", index);
        return ERROR;
    }
    if (SYNC_dispatch_sync_sources(id, &rec, index) != OK) {
        log_err("ERRROR: SYNC_SOURCE_set - setting of new sync source failed - SYNC_SOURCE_set(%d) returned with error",
                index);
        return ERROR;
    }
    sync_note_source_set(index, rec);
    return OK;
}

namespace {
// Declared ahead because LOCAL_SYNC_SOURCE_set calls it from the series and its body follows
// further down.
int local_source_set(ENTITY_ID id, int index, const SYNC_SOURCE &r);
}  // namespace

// The hook for this unit's own table, reached by the dispatch, by the repair and from remote
// units. It checks and copies the data, then leaves the work to local_source_set.
int LOCAL_SYNC_SOURCE_set(ENTITY_ID id, int index, int len, const void *data)
{
    if (data == nullptr || len < SYNC_SOURCE_SIZE) {
        log_err("ERROR in  SYNC_LOCAL_SYNC_SOURCE_set failed  sync source pointer is NULL\n");
        return ERROR;
    }
    SYNC_SOURCE r{};
    std::memcpy(&r, data, sizeof r);
    // The stored record is read, compared and acted on in one series on the module's engine.
    return sync_serial([&] { return local_source_set(id, index, r); });
}

namespace {

// Compares the incoming record with the stored one and programs the difference: valid 1 goes to
// local_set_valid, anything else to local_set_removed.
int local_source_set(ENTITY_ID id, int index, const SYNC_SOURCE &r)
{
    SYNC_SOURCE o{};
    // The database still holds the previous record while the hook runs, and both handlers need it
    // to see what was active before.
    if (DM_BufferGetByName(id, LOCAL_SYNC_SOURCE_PARAM, index, SYNC_SOURCE_SIZE, &o, DO_DEF) != OK) {
        log_err("LOCAL_SYNC_SOURCE_set: ERROR - Can't get SYNC/LOCAL_SYNC_SOURCE parameter \n");
        return ERROR;
    }
    // The comparison covers every byte, so only an exact repeat is skipped. A change of the active
    // flag or quality alone still programs the hardware again.
    if (std::memcmp(&r, &o, sizeof r) == 0) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "\nDEBUG:  LOCAL_SYNC_SOURCE_set - Got same source as the existing one - Doing nothing ");
        return OK;
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "LOCAL_SYNC_SOURCE_set: TAKING sync lock \n");
    int rc = r.valid == 1 ? local_set_valid(id, r, o) : local_set_removed(id, index, r, o);
    if (rc != OK)
        log_err("LOCAL_SYNC_SOURCE_set - Exit On ERROR");
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "LOCAL_SYNC_SOURCE_set: RELEASED sync lock \n");
    return rc;
}

}  // namespace

// Decides whether the regenerator may be turned on: the Ethernet interface must be neither taking
// the sync clock nor serving as a local source. Turning it off is always allowed.
int SYNC_ETHERNET_REGENERATOR_ADMIN_test(ENTITY_ID id, int, uint32_t value)
{
    // The privilege is changed only for the reads in this test; Restore puts the caller's level
    // back on each return.
    int saved = DM_SetPrivilege(4);
    struct Restore {
        int p;
        ~Restore() { DM_SetPrivilege(p); }
    } restore{saved};
    // While the entity is still initialising, the other parameters are not consulted.
    if (value == 3 || GLOBAL_IsEntityInInit(id) == 1)
        return OK;
    uint32_t clock = 0;
    // A failed read is reported but does not refuse the change; the source check below still runs.
    if (DM_IntGet("/interfaces/ethernet/clock-source", &clock, DO_DEF) != OK)
        sync_unexpected("DM_IntGet(ETHERNET/CLOCK_SOURCE)", __LINE__);
    else if (clock == 1) {
        DM_CHECK_LINE("(sync_eth_clock == SYNC_CLOCK)");
        DM_ErrnoSetForce(ERR_SYNC_REGEN_DISTRIBUTION);
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "%s(LINE %d): DEBUG: SYNC_ETHERNET_REGENERATOR_ADMIN_test - Ethernet interface is used in "
                  "Distribution Mode and cannot be used for Regenerator Mode !\n",
                  __func__, __LINE__);
        return ERROR;
    }
    // Only this unit's table is searched, since the regenerator uses this unit's Ethernet port. An
    // unreadable record refuses the change, as it might be an Ethernet source.
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK) {
            log_err("SYNC_ETHERNET_REGENERATOR_ADMIN_test: ERROR - Can't get SYNC/LOCAL_SYNC_SOURCE parameter");
            return ERROR;
        }
        if (rec.valid == 1 && rec.sync_edge.IfType == SYNC_IF_TYPE_ETH) {
            DM_ErrnoSetForce(ERR_SYNC_USED);
            DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC,
                      "DEBUG: SYNC_ETHERNET_REGENERATOR_ADMIN_test - Ethernet used by Primary source. \n");
            return ERROR;
        }
    }
    return OK;
}

namespace {

// The ESS queue's receive ports that were open, closed while the regenerator's clock
// changes and opened again after it.
struct HeldEssPorts {
    bool eth = false, sync = false;
    HeldEssPorts()
    {
        // Without a ready radio entity the queue is left alone; both flags stay false and the
        // destructor then does nothing.
        ENTITY_ID radio = ESS_Get_Radio_Entity_ID();
        if (radio == 0 || GLOBAL_IsEntityReady(radio) != 1)
            return;
        // Status 2 is open and 3 is closed. Both are noted before either is changed, and a port
        // that was already closed is neither closed here nor opened later.
        eth = ESS_Queue_Get_Rx_Eth_Port_Status() == 2;
        sync = ESS_Queue_Get_Rx_Sync_Port_Status() == 2;
        if (eth)
            ESS_Queue_Set_Rx_Eth_Port_Status(3);
        if (sync)
            ESS_Queue_Set_Rx_Sync_Port_Status(3);
    }
    ~HeldEssPorts()
    {
        if (eth)
            ESS_Queue_Set_Rx_Eth_Port_Status(2);
        if (sync)
            ESS_Queue_Set_Rx_Sync_Port_Status(2);
    }
    // A copy would reopen the ports when it went out of scope, possibly while the clock is still
    // changing.
    HeldEssPorts(const HeldEssPorts &) = delete;
    HeldEssPorts &operator=(const HeldEssPorts &) = delete;
};

// The regenerator's clock and the clock recovery port's negotiation.
int regenerator_change(ENTITY_ID id, uint32_t value)
{
    // On a warm start the registers are left as they are, so the running clock is not disturbed;
    // the port's negotiation is still set below.
    if (GLOBAL_IsWarmStart() != 1) {
        // The two registers take opposite values: admin 2 writes 1 here and 0 to the main FPGA,
        // admin 3 writes 0 here and 1 there.
        if (HW_API_XC_set_sync_ethernet_regenerator_admin(value == 2 ? 1 : 0) != OK) {
            log_err("SYNC_ETHERNET_REGENERATOR_ADMIN_set: Failed to set registers for Si5315 component");
            return ERROR;
        }
        if (HW_API_COMMON_set_sync_ethernet_regenerator_admin(value != 2 ? 1 : 0) != OK) {
            log_err("SYNC_ETHERNET_REGENERATOR_ADMIN_set: Failed to set Pipe Mode register in Main FPGA");
            return ERROR;
        }
    }
    uint32_t direction = 0;
    if (DM_IntGetByName(id, "sync-electrical-gbe-direction", 0, &direction, DO_DEF) != OK) {
        log_err("ERROR: SYNC_ETHERNET_REGENERATOR_ADMIN_set - Failed on "
                "DM_IntGetByName(SYNC/SYNC_REG_MODE_ELEC_GBE_DIR_LINE_TO_RADIO)");
        return ERROR;
    }
    // With admin 2, direction 1 makes the port master and any other direction slave. With admin 3
    // the direction does not matter and the port goes back to automatic.
    uint32_t mode = value == 2 ? (direction == 1 ? AUTONEG_MASTER : AUTONEG_SLAVE) : AUTONEG_AUTOMATIC;
    if (set_autoneg(mode) != OK) {
        log_err("ERROR: SYNC_ETHERNET_REGENERATOR_ADMIN_set - Failed on "
                "DM_IntSet(ETH_PORT(CLOCK_RECOVERY_PORT)/AUTO_NEGOTIATION_MODE)");
        return ERROR;
    }
    return OK;
}

}  // namespace

// Applies the regenerator switch and then lets ESMC reception follow it. Boards that fail the
// subtype test accept the value with no hardware change.
int SYNC_ETHERNET_REGENERATOR_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    if (INVENTORY_IsBoardSubTypeAbove4() != 1)
        return OK;
    int rc = OK;
    {
        // The inner scope ends before ESMC is switched, so the ports are open again by then,
        // whether the change succeeded or not.
        HeldEssPorts held;
        rc = regenerator_change(id, value);
    }
    // Reception follows the requested value even if the clock change failed; the failure is still
    // returned afterwards.
    if (value == 2)
        ESMC_rx_enable();
    else
        ESMC_rx_disable();
    return rc;
}

// Changes the port's negotiation at once while the regenerator is on. Boards that fail the subtype
// test refuse the setting, unlike the admin hook above, which accepts it.
int SYNC_ELECT_GBE_DIRECTION_set(ENTITY_ID id, int, uint32_t value)
{
    if (INVENTORY_IsBoardSubTypeAbove4() != 1)
        return ERROR;
    uint32_t admin = 0;
    if (DM_IntGetByName(id, "sync-source-regenerator-admin", 0, &admin, DO_DEF) != OK) {
        log_err("ERROR: SYNC_ELECT_GBE_DIRECTION_set - Failed on DM_IntGetByName(SYNC/SYNC_ETHERNET_REGENERATOR_ADMIN)");
        return ERROR;
    }
    // With the regenerator off the port is left alone; regenerator_change reads the stored
    // direction when it is turned on.
    if (admin == 3)
        return OK;
    if (set_autoneg(value > 0 ? AUTONEG_MASTER : AUTONEG_SLAVE) != OK) {
        log_err("ERROR: SYNC_ELECT_GBE_DIRECTION_set - Failed on DM_IntSet(ETH_PORT(CLOCK_RECOVERY_PORT)/AUTO_NEGOTIATION_MODE)");
        return ERROR;
    }
    return OK;
}

int SYNC_ESMC_ADMIN_test(ENTITY_ID, int, uint32_t) { return OK; }

int SYNC_ESMC_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    // The value goes into the shared ESMC state that ESMC_get_state returns; nothing is sent from
    // here.
    ESMC_get_state()->tx_state = value;
    return OK;
}

int LOCAL_SYNC_ETHERNET_SSM_TX_set(ENTITY_ID, int, uint32_t value)
{
    // The engine stores the value after its hook: the send is given the quality being set.
    ESMC_send_ssm_quality(int(value));
    return OK;
}

// Clears shelf sources on E1/T1 lines of a slot whose unit has no PDH assembly. A record that
// cannot be read or written is logged and passed over, so the result is OK whatever happened to
// single sources.
int SYNC_remove_illegal_sync_sources(ENTITY_ID, int slot)
{
    bool own = slot == sync_own_slot() || SYNC_isStandalone() == 1;
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) != OK) {
            log_err("SYNC_remove_illegal_sync_sources: DM_BufferGetByName(SYNC_SOURCE[%d]) failed", n);
            continue;
        }
        // Only valid line sources of the asked slot depend on the PDH assembly; every other record
        // is left as it is.
        if (rec.valid != 1 || int(rec.sync_edge.SlotId) != slot || rec.sync_edge.IfType != SYNC_IF_TYPE_LINE)
            continue;
        int pdh = own ? INVENTORY_is_pdh_assembles() : INVENTORY_is_rm_pdh_assembles(slot);
        if (pdh == 1)
            continue;
        // Resets the record in place, so the write below stores the cleared one under the same
        // number.
        SYNC_reset_sync_source(n, &rec);
        if (sync_write_source(n, SYNC_SOURCE_PARAM, rec, DO_MEM) != OK)
            log_err("SYNC_remove_illegal_sync_sources: DM_BufferSetByName(SYNC_SOURCE[%d]) failed", n);
    }
    return OK;
}

// Entry point for the four subscriptions. The index is the slot number for the alive notice and
// the source number for a local status; the other two handlers do not use it.
int SYNC_Notify(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    DM_LogMsg(dst, SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_Notify - %d, cookie = %d, type = %d ", int(dst), int(cookie),
              type);
    if (type != NOTIFY_SET)
        return OK;
    auto *set = static_cast<const DM_NotifySet *>(data);
    uint32_t value = 0;
    // The value is copied out only when the data is long enough to hold it; otherwise it stays 0,
    // which for an alive notice means nothing to do.
    if (set != nullptr && set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    // The notifications run on the module's engine, one series with its compute.
    switch (cookie) {
    case COOKIE_ALIVE_SLOT: notify_alive_slot(dst, index, value); break;
    case COOKIE_LOCAL_STATUS: notify_local_status(dst, index, value); break;
    case COOKIE_STATUS: notify_status(dst); break;
    case COOKIE_CLOCK_CHANNEL: notify_clock_channel(dst, value); break;
    default: log_err("ERROR: SYNC_Notify - received illegal cookie!"); break;
    }
    return OK;
}

// Registers the whole subscriptions table for the sync entity; until this has succeeded, status
// changes do not lead to a new source decision.
int SYNC_init_subscribe(ENTITY_ID id)
{
    if (MK_Subscribe(id, subscriptions) != OK) {
        log_err("ERROR in SYNC_init_subscribe failed in DM_SubscribeParamSet(SYNC/STATE_PARAMETER)");
        return ERROR;
    }
    return OK;
}
