// Multi-radio: the FPGA function that carries one radio link's Ethernet traffic over the
// radios of both units of a shelf pair. This unit's role in the pair goes to the hardware at
// start; the master evaluates the pair's radio states every second; the framer's
// excessive-BER and signal-degrade alarms are fed to the FPGA as link-shutdown inputs while
// the user asks for it. A disabled multi-radio hides everything but its admin.
#include "Multi_Radio/Multi_Radio.h"

#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"

#include <atomic>
#include <cstring>

namespace {

// Parameter and alarm names, used as lookup keys: the hooks and checks pass them with an entity id
// to the ByName calls, and the tables near the end register the same constants. The entries that
// start with a slash or with "platform/" are full paths into other entities.
const char *const MULTI_RADIO = "multi-radio";
const char *const ADMIN = "admin";
const char *const BLOCK_RADIO = "block-radio";
const char *const UNIT_ROLE = "unit-role";
const char *const SHUTDOWN_LINK = "shutdown-link-on-radio-fault";
const char *const EXBER_ADMIN = "excessive-ber-admin";
const char *const SD_ADMIN = "signal-degrade-admin";
const char *const HW_FAULT_STATUS = "multi-radio-hw-fault-status";
const char *const RADIO_FAULT = "multi-radio-radio-fault";
const char *const BLOCKING_RADIO_ALARM = "blocking-radio-alarm";
const char *const UNUSED_TX_ALARM = "unused-tx-multi-radio-alarm";
const char *const UNUSED_RX_ALARM = "unused-rx-multi-radio-alarm";
const char *const LOCAL_LOF_ALARM = "multi-radio-local-lof-alarm";
const char *const FRAMER_PATH = "/radio/framer";
const char *const FRAMER_EXBER = "/radio/framer/radio-excessive-ber";
const char *const FRAMER_SD = "/radio/framer/radio-signal-degrade";
const char *const MATE_IDU_PATH = "platform/mate-idu";

// These are not truth values. "disable" is 3, so a plain nonzero test would take it for on; the
// code always compares with ENABLE or DISABLE by name. Block-radio and the two fault indications
// use OFF and ON, 0 and 1, instead.
constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;
constexpr uint32_t OFF = 0;
constexpr uint32_t ON = 1;
constexpr uint32_t ROLE_MASTER = 1;
constexpr uint32_t ROLE_SLAVE = 2;
constexpr uint32_t BLOCKED_ON_STBY_PARAM = 0x8000;
constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;
constexpr uint32_t DEBUG_INIT = 0x10000;
constexpr uint32_t DEBUG_PERIODIC = 0x20000;
// Each radio has two bits in the fault status, and either one counts as a fault: bits 7 and 2 for
// the local radio, bits 6 and 1 for the mate's. LOCAL_LOF belongs to another register, the framing
// status, so its overlap with bit 6 here means nothing.
constexpr uint8_t LOCAL_RADIO_FAULT = 0x84;
constexpr uint8_t MATE_RADIO_FAULT = 0x42;
constexpr uint8_t LOCAL_LOF = 0x40;

// The cookie given with a subscription comes back with each notification, and
// MULTI_RADIO_notifications picks its action by it. A new subscription needs its own value here
// and its own case there.
enum {
    COOKIE_ADMIN = 1,
    COOKIE_FRAMER_EXBER,
    COOKIE_SHUTDOWN_LINK,
    COOKIE_FRAMER_SD,
    COOKIE_PROTECTION_ADMIN,
    COOKIE_PROTECTION_MODE,
};

// The index is the slot number, and entry 0 is the empty name of a unit without a slot.
const char *const idu_number_strings[] = {"", "1", "2", "3", "4", "5", "6"};
// Must equal the number of entries above: slot_name checks its index against it, and callers of
// MULTI_RADIO_get_idu_number_strings receive it as the table's size.
constexpr int IDU_NUMBERS = 7;

// Written once the instance's Init runs and read by other modules through
// MULTI_RADIO_get_entity_id, possibly on other threads, hence atomic.
std::atomic<ENTITY_ID> multi_radio_id{0};

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Multi_Radio", call, line); }

// A slot outside 0..6 gives the empty name instead of reading past the table. This happens for the
// mate of slot 0, which computes to 255.
const char *slot_name(int slot) { return slot >= 0 && slot < IDU_NUMBERS ? idu_number_strings[slot] : ""; }

// The protection admin; "disable" when it cannot be read (logged).
uint32_t protection_admin()
{
    // On a failed read the constant is returned, not this variable, so whatever the call may have
    // left in it is not used. Callers then treat the pair as unprotected and take the master from
    // the slot number.
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    if (MATE_IDU_get_protection(&admin, nullptr) != OK) {
        log_unexpected("DM_IntGet(PARAM_FULL_PATH(MATE_IDU_ENTITY_PATH, PROTECTION_ADMIN), &prot_admin, DO_DEF)",
                       __LINE__);
        return MATE_IDU_PROT_DISABLE;
    }
    return admin;
}

// True for every slot that is not odd, which includes slot 0. Init leaves early on a standalone
// unit, before it asks this question.
bool upper_slot() { return !MULTI_RADIO_is_lower_slot(IDC_BOARD_SlotId()); }

// Hides or shows the two parameters that belong to the pair's master. Outside 2+0 protection the
// upper slot is never master, so there they stay inhibited. The first failure ends the loop, which
// can leave the second parameter unchanged.
int inhibit_upper_slot_params(ENTITY_ID id, bool inhibit)
{
    for (const char *name : {BLOCK_RADIO, SHUTDOWN_LINK}) {
        int rc = inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
        if (rc != OK)
            return log_unexpected(inhibit ? "DM_InhibitParam(id, name)" : "DM_UninhibitParam(id, name)", __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Inhibit of the whole entity but its admin

struct InhibitWalk {
    // Passed through the engine's walks as the untyped argument. The master flag is worked out
    // once, before the walk, so that all parameters of one pass are judged by the same role.
    bool inhibit;
    bool master;
};

// Called for each parameter of the entity. Alarms are masked instance by instance, other
// parameters are inhibited by name. The admin is left alone, since it is what the user needs to
// enable the function again.
int MULTI_RADIO_do_inhibit_parameter(ENTITY_ID id, const char *name, int instances, void *arg)
{
    auto *w = static_cast<InhibitWalk *>(arg);
    // Names with a dot are passed over together with the admin.
    if (std::strchr(name, '.') != nullptr || std::strcmp(name, ADMIN) == 0)
        return OK;
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_inhibit_parameter-->working on %s instance number = %d\r\n", name,
              instances);
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK)
        return log_unexpected("DM_GetParamTypeByName(id, name, &type)", __LINE__);
    // Commands are handled by the separate command walk in MULTI_RADIO_inhibit_handler.
    if (type == PARAM_COMMAND)
        return OK;
    if (type == PARAM_ALARM) {
        // Alarm instances count from 1, so the last one is included: with 2 instances the loop
        // masks 1 (local) and 2 (mate).
        for (int i = 1; i <= instances; i++)
            if (DM_AlarmMaskByName(id, name, i, w->inhibit ? FORCE_MASK : FORCE_UNMASK) != OK)
                return log_unexpected("DM_AlarmMaskByName(id, name, i, mode)", __LINE__);
        return OK;
    }
    // On a unit that is not master these two keep their present state in both directions. Without
    // this, enabling the admin on an upper slot would bring back the parameters that
    // inhibit_upper_slot_params has hidden.
    if (!w->master && (std::strcmp(name, BLOCK_RADIO) == 0 || std::strcmp(name, SHUTDOWN_LINK) == 0))
        return OK;
    int rc = w->inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
    if (rc != OK)
        return log_unexpected(w->inhibit ? "DM_InhibitParam(id, name)" : "DM_UninhibitParam(id, name)", __LINE__);
    return OK;
}

int MULTI_RADIO_do_inhibit_command(uint32_t id, const char *name, void *arg)
{
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_inhibit_command-->working on %s\r\n", name);
    if (CMD_CommandInhibit(id, name, static_cast<InhibitWalk *>(arg)->inhibit ? 1 : 0) != OK)
        return log_unexpected("CMD_CommandInhibit(id, name, inhibit)", __LINE__);
    return OK;
}

// Runs two walks with the same arguments, first over parameters and alarms, then over commands. A
// failure in the first walk skips the second, so the entity can be left partly inhibited; the
// error goes back to the caller.
int MULTI_RADIO_inhibit_handler(ENTITY_ID id, bool inhibit)
{
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_inhibit_handler: %s MR parameters\r\n",
              inhibit ? "inhibit" : "un-inhibit");
    InhibitWalk w{inhibit, MULTI_RADIO_is_master_unit() == 1};
    // The engine's own parameters of every entity stay as they are.
    if (DM_DoAll(id, 0, PARAM_SYS_VREX, &w, MULTI_RADIO_do_inhibit_parameter) != OK)
        return log_unexpected("DM_DoAll(id, 0, 0, &inhibit, MULTI_RADIO_do_inhibit_parameter)", __LINE__);
    if (CMD_DoAll(id, 0, 0, &w, MULTI_RADIO_do_inhibit_command) != OK)
        return log_unexpected("CMD_DoAll(id, 0, 0, &inhibit, MULTI_RADIO_do_inhibit_command)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks

int ADMIN_test(ENTITY_ID, int, uint32_t) { return OK; }

// Only "disable" switches the hardware function off; the other value of the range switches it on.
// The rest of the work for a new admin, the bridge and the inhibiting, is done in the COOKIE_ADMIN
// notification.
int ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_MULTI_RADIO_set_admin(value == DISABLE ? MULTI_RADIO_HW_ADMIN_DISABLE : MULTI_RADIO_HW_ADMIN_ENABLE) !=
        OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_admin(admin)", __LINE__);
    return OK;
}

// Index 1 is this unit's radio, 2 the mate's; location 1 is the lower slot's radio.
int BLOCK_RADIO_set(ENTITY_ID, int index, uint32_t value)
{
    bool lower = !upper_slot();
    // The hardware counts radios by slot, the parameter by unit, so the index is swapped on the
    // upper slot. On slot 1, index 1 gives location 1 and index 2 gives location 2. On slot 2,
    // index 1 compares true with false and gives location 2, while index 2 compares false with
    // false and gives location 1.
    int location = (index <= 1) == lower ? 1 : 2;
    if (HW_API_MULTI_RADIO_set_force_dont_use(location,
                                              value == ON ? MULTI_RADIO_HW_FORCE_NO_USE : MULTI_RADIO_HW_FORCE_USE) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_force_dont_use(location, force)", __LINE__);
    return OK;
}

// Writes the TDF setting. As the help text of the hardware fault status puts it, with TDF one
// faulty radio is enough for a multi-radio fault, and without it both must be faulty.
int SHUTDOWN_LINK_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_MULTI_RADIO_set_tdf(value == ENABLE ? 1 : 0) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_tdf(tdf)", __LINE__);
    return OK;
}

// The framer's alarm as the FPGA's input: 1 while raised and the admin enabled.
int feed_framer_alarm(const char *alarm, uint32_t admin, int (*write)(int))
{
    // Starts at 0 so that an alarm that cannot be read is fed as not raised. Failures of the read
    // and of the write are logged only, and the set hook still reports success.
    int state = 0;
    if (admin == ENABLE && DM_AlarmGet(alarm, &state) != OK)
        log_unexpected("DM_AlarmGet(alarm, &state)", __LINE__);
    if (write(admin == ENABLE && state == 1 ? 1 : 0) != OK)
        log_unexpected("HW_API_MULTI_RADIO_set_admin_input(state)", __LINE__);
    return OK;
}

// Samples the alarm at the moment the admin changes; later changes of the alarm arrive through
// framer_alarm_changed. Both are needed, because an alarm already raised when the admin is enabled
// sends no new change.
int EXBER_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    return feed_framer_alarm(FRAMER_EXBER, value, HW_API_MULTI_RADIO_set_exber_admin);
}

int SD_ADMIN_set(ENTITY_ID, int, uint32_t value)
{
    return feed_framer_alarm(FRAMER_SD, value, HW_API_MULTI_RADIO_set_sd_admin);
}

// The role is worked out at each read, because under 2+0 protection it moves with the active unit.
int UNIT_ROLE_get(ENTITY_ID, int, uint32_t *value)
{
    *value = MULTI_RADIO_is_master_unit() == 1 ? ROLE_MASTER : ROLE_SLAVE;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The master's periodic checks

int set_pair_alarm(ENTITY_ID id, const char *name, bool raised, int unit)
{
    // The alarm's instance number says local or mate, while its text names the slot, so the
    // operator can tell which unit is meant. On slot 3, the local unit gives "3" and the mate
    // gives "4".
    int slot = IDC_BOARD_SlotId();
    int which = unit == MULTI_RADIO_LOCAL_UNIT ? slot : MULTI_RADIO_get_mate_slot_id(slot);
    if (DM_AlarmSetByName(id, name, unit, raised ? ALARM_RAISE : ALARM_CLEAR, slot_name(which)) != OK)
        return log_unexpected("DM_AlarmSetByName(id, name, unit, state, IDU_NUMBER_STRINGS[slot])", __LINE__);
    return OK;
}

int MULTI_RADIO_check_unused_radio(ENTITY_ID id)
{
    uint8_t status = 0;
    if (HW_API_MULTI_RADIO_get_mr_reg(&status) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_get_mr_reg(&status)", __LINE__);
    // Slot 0 has no partner, so there is nobody to name in the mate's alarms and the check ends
    // with an error before it touches one.
    int slot = IDC_BOARD_SlotId();
    if (slot == 0) {
        log_err("mateSlotId return illegal value for %d\n", 0);
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_PERIODIC, "multi radio **** slot id %d\n", slot);
    // One row for each direction, with the register bits that say the FPGA does not use the local
    // or the mate's radio. A status of 0x50 has bits 6 and 4 set: both local alarms, TX and RX,
    // are raised and both mate alarms are cleared.
    const struct {
        const char *alarm;
        uint8_t local, mate;
    } checks[] = {{UNUSED_TX_ALARM, 0x40, 0x20}, {UNUSED_RX_ALARM, 0x10, 0x08}};
    for (const auto &c : checks) {
        bool local = (status & c.local) != 0, mate = (status & c.mate) != 0;
        // Each pass writes the raised and the cleared states alike, so an alarm clears by itself
        // once its bit drops.
        if (set_pair_alarm(id, c.alarm, local, MULTI_RADIO_LOCAL_UNIT) != OK ||
            set_pair_alarm(id, c.alarm, mate, MULTI_RADIO_MATE_UNIT) != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_PERIODIC, "MR#%s: reg=0x%x, local=%s, mate=%s\n", c.alarm, unsigned(status),
                  local ? "RAISE" : "CLEAR", mate ? "RAISE" : "CLEAR");
    }
    return OK;
}

int MULTI_RADIO_check_radio_faults(ENTITY_ID id)
{
    uint8_t status = 0;
    if (HW_API_MULTI_RADIO_get_radio_fault_status(&status) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_get_radio_fault_status(&status)", __LINE__);
    // Any one bit of a mask is enough. A status of 0x80 marks only the local radio faulty; 0x06
    // has bit 2 for the local and bit 1 for the mate, so both are marked.
    bool local = (status & LOCAL_RADIO_FAULT) != 0, mate = (status & MATE_RADIO_FAULT) != 0;
    // A value that cannot be stored is logged and the remaining indications are still updated. A
    // failed register read, in contrast, ends the check, since there is nothing to store.
    if (DM_IntSetByName(id, RADIO_FAULT, MULTI_RADIO_LOCAL_UNIT, local ? ON : OFF, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName(id, MULTI_RADIO_RADIO_FAULT, MULTI_RADIO_LOCAL_UNIT, ...)", __LINE__);
    if (DM_IntSetByName(id, RADIO_FAULT, MULTI_RADIO_MATE_UNIT, mate ? ON : OFF, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName(id, MULTI_RADIO_RADIO_FAULT, MULTI_RADIO_MATE_UNIT, ...)", __LINE__);
    DM_LogMsg(id, DEBUG_PERIODIC, "MR#check_radio_faults: status=0x%x, %s local, %s mate\n", unsigned(status),
              local ? "ON" : "OFF", mate ? "ON" : "OFF");
    // A separate reading for the link as a whole. It is kept apart from the two radio bits because
    // one faulty radio does not have to mean a multi-radio fault.
    uint8_t fault = 0;
    if (HW_API_MULTI_RADIO_get_multi_radio_fault(&fault) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_get_multi_radio_fault(&fault)", __LINE__);
    if (DM_IntSetByName(id, HW_FAULT_STATUS, 0, fault != 0 ? ON : OFF, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName(id, MULTI_RADIO_HW_FAULT_STATUS, 0, ...)", __LINE__);
    return OK;
}

int MULTI_RADIO_check_blocking_radio(ENTITY_ID id)
{
    // These alarms follow the user's block-radio setting, not the FPGA's report; a radio the FPGA
    // has dropped by itself shows up in the unused-radio alarms instead.
    uint32_t local = OFF, mate = OFF;
    if (DM_IntGetByName(id, BLOCK_RADIO, MULTI_RADIO_LOCAL_UNIT, &local, DO_MEM) != OK ||
        DM_IntGetByName(id, BLOCK_RADIO, MULTI_RADIO_MATE_UNIT, &mate, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, BLOCK_RADIO, unit, &block, DO_MEM)", __LINE__);
    DM_LogMsg(id, DEBUG_PERIODIC, "block radio **** slot id %d\n", IDC_BOARD_SlotId());
    if (set_pair_alarm(id, BLOCKING_RADIO_ALARM, local == ON, MULTI_RADIO_LOCAL_UNIT) != OK ||
        set_pair_alarm(id, BLOCKING_RADIO_ALARM, mate == ON, MULTI_RADIO_MATE_UNIT) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_PERIODIC, "MR#MULTI_RADIO_check_blocking_radio: local=%s, mate=%s\n",
              local == ON ? "ON" : "OFF", mate == ON ? "ON" : "OFF");
    return OK;
}

// Periodic entry. A disabled function does nothing; the loss-of-frame alarm is handled by either
// unit of a 2+0 pair; the rest is for the master alone. The first check that fails ends the pass,
// so the later ones wait for the next period.
int MULTI_RADIO_compute(ENTITY_ID id)
{
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, MULTI_RADIO_ADMIN, 0, &admin, DO_DEF)", __LINE__);
    if (admin == DISABLE)
        return OK;
    // Placed before the master test so that the standby unit reports its own radio too. If the
    // framing status cannot be read, the alarm keeps its last state and the pass goes on.
    if (protection_admin() == MATE_IDU_PROT_2PLUS0_HSB) {
        uint8_t framing = 0;
        if (HW_API_RADIO_DIVERSITY_get_framing_status(&framing) == OK &&
            DM_AlarmSetByName(id, LOCAL_LOF_ALARM, 1, (framing & LOCAL_LOF) != 0 ? ALARM_RAISE : ALARM_CLEAR) != OK)
            return log_unexpected("DM_AlarmSetByName(id, MULTI_RADIO_LOCAL_LOF_ALARM, 1, state)", __LINE__);
    }
    if (MULTI_RADIO_is_master_unit() != 1)
        return OK;
    if (MULTI_RADIO_check_unused_radio(id) != OK)
        return log_unexpected("MULTI_RADIO_check_unused_radio(id)", __LINE__);
    if (MULTI_RADIO_check_radio_faults(id) != OK)
        return log_unexpected("MULTI_RADIO_check_radio_faults(id)", __LINE__);
    if (MULTI_RADIO_check_blocking_radio(id) != OK)
        return log_unexpected("MULTI_RADIO_check_blocking_radio(id)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Protection and the bridge

int MULTI_RADIO_2p0_handler(ENTITY_ID id, uint32_t admin)
{
    if (admin == MATE_IDU_PROT_2PLUS0_HSB) {
        // Both radios of a 2+0 pair carry the link: the admin is forced, and not stored.
        if (DM_SetParamPrivilegeByName(id, ADMIN, RO_LVL) != OK)
            log_unexpected("DM_SetParamPrivilegeByName(id, MULTI_RADIO_ADMIN, RO_LVL)", __LINE__);
        // DO_FILE is left out on purpose of the rule above: the user's own choice stays in the
        // file and can be read back when 2+0 ends. DO_HOOK brings the value to the FPGA and
        // DO_NOTIFY sets off the COOKIE_ADMIN handling.
        if (DM_IntSetByName(id, ADMIN, 0, ENABLE, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
            log_unexpected("DM_IntSetByName(id, MULTI_RADIO_ADMIN, 0, ENABLE, DO_MEM|DO_HOOK|DO_NOTIFY)", __LINE__);
        return OK;
    }
    if (DM_SetParamPrivilegeByName(id, ADMIN, OPERATOR_LVL) != OK)
        log_unexpected("DM_SetParamPrivilegeByName(id, MULTI_RADIO_ADMIN, OPERATOR_LVL)", __LINE__);
    // The stored value is looked up first, then the parameter's default for a unit where none was
    // saved, and "disable" if neither can be read.
    uint32_t stored = DISABLE;
    if (DM_IntGetByName(id, ADMIN, 0, &stored, DO_FILE) != OK &&
        DM_IntGetByName(id, ADMIN, 0, &stored, DO_DEFAULT) != OK) {
        log_unexpected("DM_IntGetByName(id, MULTI_RADIO_ADMIN, 0, &admin, DO_FILE)", __LINE__);
        stored = DISABLE;
    }
    if (DM_IntSetByName(id, ADMIN, 0, stored, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
        log_unexpected("DM_IntSetByName(id, MULTI_RADIO_ADMIN, 0, admin, DO_MEM|DO_HOOK|DO_NOTIFY)", __LINE__);
    // Without 2+0 the lower slot leads again. The inhibit walk skips these two parameters on a
    // unit that is not master, so they have to be hidden here explicitly.
    if (upper_slot())
        inhibit_upper_slot_params(id, true);
    return OK;
}

// Cleans up after the unit has lost the master role. The periodic checks stop before these alarms
// on such a unit, so anything still raised would otherwise stay raised.
int MULTI_RADIO_clear_alarm_on_stby(ENTITY_ID id)
{
    for (const char *alarm : {UNUSED_TX_ALARM, UNUSED_RX_ALARM})
        for (int unit = MULTI_RADIO_LOCAL_UNIT; unit <= MULTI_RADIO_MATE_UNIT; unit++)
            if (DM_AlarmSetByName(id, alarm, unit, ALARM_CLEAR) != OK)
                return log_unexpected("DM_AlarmSetByName(id, alarm, unit, ALARM_CLEAR)", __LINE__);
    // The block requests are withdrawn before their alarm is cleared, because the alarm is derived
    // from them.
    for (int unit = MULTI_RADIO_LOCAL_UNIT; unit <= MULTI_RADIO_MATE_UNIT; unit++)
        if (DM_IntSetByName(id, BLOCK_RADIO, unit, OFF, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, BLOCK_RADIO, unit, OFF, DO_DEF)", __LINE__);
    for (int unit = MULTI_RADIO_LOCAL_UNIT; unit <= MULTI_RADIO_MATE_UNIT; unit++)
        if (DM_AlarmSetByName(id, BLOCKING_RADIO_ALARM, unit, ALARM_CLEAR) != OK)
            return log_unexpected("DM_AlarmSetByName(id, BLOCKING_RADIO_ALARM, unit, ALARM_CLEAR)", __LINE__);
    return OK;
}

// The bridge's consecutive-action logic clears its forced actions after a change of the
// admin or the link shutdown; a unit without the bridge has none.
int clear_forced_actions()
{
    ENTITY_ID bridge = 0;
    if (DM_EntityFind("/interfaces/ethernet/bridge", &bridge) != OK)
        return OK;
    if (BRIDGE_send_int_msg(CONSECUTIVE_FORCE_CLEAR, LOCAL_IDU, LCL2RMT_ALL, 0) != OK)
        return log_unexpected("BRIDGE_send_int_msg(CONSECUTIVE_FORCE_CLEAR, LOCAL_IDU, LCL2RMT_ALL, 0)", __LINE__);
    return OK;
}

// The new value of a set notification, or of an alarm's change.
bool notified_value(int type, void *data, uint32_t *value)
{
    if (data == nullptr)
        return false;
    if (type == 2) {
        *value = static_cast<DM_AlarmNotify *>(data)->state;
        return true;
    }
    auto *set = static_cast<DM_NotifySet *>(data);
    // The copy below takes four bytes, so a shorter payload is refused. memcpy is used because the
    // payload need not be aligned for a 32-bit read.
    if (set->data == nullptr || set->len < 4)
        return false;
    std::memcpy(value, set->data, sizeof *value);
    return true;
}

// Follows the framer's alarm while the matching admin is enabled. Together with feed_framer_alarm
// this keeps the FPGA input at "admin enabled and alarm raised".
int framer_alarm_changed(ENTITY_ID id, const char *admin_name, uint32_t raised, int (*write)(int), const char *what)
{
    uint32_t admin = DISABLE;
    if (DM_IntGetByName(id, admin_name, 0, &admin, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, admin, 0, &admin, DO_DEF)", __LINE__);
    // Nothing has to be written here while disabled: the set hook already wrote 0 when the admin
    // was turned off.
    if (admin != ENABLE)
        return OK;
    if (write(raised == 1 ? 1 : 0) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_admin_input(state)", __LINE__);
    DM_LogMsg(id, DEBUG_INIT, "MULTI_RADIO: %s FPGA %s\n", raised == 1 ? "RAISE" : "CLEAR", what);
    return OK;
}

// Dispatches on the cookie. The receiver is this entity's own id, and the handlers work on it.
int MULTI_RADIO_notifications(ENTITY_ID receiver, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    uint32_t value = 0;
    if ((type != 0 && type != 2) || !notified_value(type, data, &value))
        return OK;
    // An alarm record holds an alarm state, which the parameter cases would misread as a setting,
    // so only the two framer cookies accept one.
    if (type == 2 && cookie != COOKIE_FRAMER_EXBER && cookie != COOKIE_FRAMER_SD)
        return OK;
    switch (cookie) {
    case COOKIE_ADMIN:
        // The bridge learns the new admin before the parameters are shown or hidden, and the
        // forced actions are cleared last.
        BRIDGE_set_multi_radio_admin(value);
        if (MULTI_RADIO_inhibit_handler(receiver, value == DISABLE) != OK)
            return log_unexpected("MULTI_RADIO_inhibit_handler(receiver, inhibit)", __LINE__);
        // Under 2+0 either slot can become active, so block-radio and the link shutdown must be
        // available on both units. The walk above leaves them alone on the standby, so they are
        // released here.
        if (protection_admin() == MATE_IDU_PROT_2PLUS0_HSB)
            inhibit_upper_slot_params(receiver, false);
        return clear_forced_actions();
    case COOKIE_SHUTDOWN_LINK:
        return clear_forced_actions();
    case COOKIE_PROTECTION_ADMIN:
        MULTI_RADIO_2p0_handler(receiver, value);
        return OK;
    // The notified mode itself is not used; the role is worked out again by
    // MULTI_RADIO_is_master_unit, which reads the protection parameters.
    case COOKIE_PROTECTION_MODE:
        if (MULTI_RADIO_is_master_unit() != 1 && MULTI_RADIO_clear_alarm_on_stby(receiver) != OK)
            log_unexpected("MULTI_RADIO_clear_alarm_on_stby(receiver)", __LINE__);
        return OK;
    case COOKIE_FRAMER_EXBER:
        return framer_alarm_changed(receiver, EXBER_ADMIN, value, HW_API_MULTI_RADIO_set_exber_admin, "EXC-BER");
    case COOKIE_FRAMER_SD:
        return framer_alarm_changed(receiver, SD_ADMIN, value, HW_API_MULTI_RADIO_set_sd_admin, "Signal Degrade");
    default:
        return OK;
    }
}

int MULTI_RADIO_init_subscribe(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subscriptions[] = {
        {MULTI_RADIO, ADMIN, COOKIE_ADMIN},
        {"framer", "radio-excessive-ber", COOKIE_FRAMER_EXBER},
        {MULTI_RADIO, SHUTDOWN_LINK, COOKIE_SHUTDOWN_LINK},
        {"framer", "radio-signal-degrade", COOKIE_FRAMER_SD},
        // A unit without the protection module has no protection to follow.
        {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN, MATE_IDU_PATH},
        {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE, MATE_IDU_PATH},
    };
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// Prepares the hardware for this unit's place in the pair. The slot role is written first, then
// the upper slot's parameters are hidden, and the subscriptions come last, so a failed hardware
// write leaves the entity without notifications.
int MULTI_RADIO_init(ENTITY_ID id)
{
    multi_radio_id.store(id);
    if (IDC_BOARD_IsXc() != 1) {
        DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_init: standalone unit-> inhibit entity\r\n");
        // Written to memory only: the stored admin survives, should the unit be put in a shelf
        // later. The standalone path returns before any hardware write or subscription.
        if (DM_IntSetByName(id, ADMIN, 0, DISABLE, DO_MEM) != OK)
            log_unexpected("DM_IntSetByName(id, MULTI_RADIO_ADMIN, 0, DISABLE, DO_MEM)", __LINE__);
        if (DM_EntityInhibit(id) != OK)
            log_unexpected("DM_EntityInhibit(id)", __LINE__);
        return OK;
    }
    bool lower = !upper_slot();
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_init: set H/W to %s\r\n", lower ? "LOWER" : "UPPER");
    if (HW_API_MULTI_RADIO_set_lower_slot(lower ? MULTI_RADIO_HW_ROLE_LOWER : MULTI_RADIO_HW_ROLE_UPPER) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_lower_slot(role)", __LINE__);
    // Under 2+0 the upper unit may be the active one and needs these parameters, so they are left
    // visible.
    if (!lower && protection_admin() != MATE_IDU_PROT_2PLUS0_HSB)
        inhibit_upper_slot_params(id, true);
    // A unit without a framer entity simply goes without the masking between the two loss-of-frame
    // alarms. A failure to set it up is logged and does not stop Init.
    ENTITY_ID framer = 0;
    if (DM_EntityFind(FRAMER_PATH, &framer) == OK &&
        DM_AlarmMaskingByName(id, LOCAL_LOF_ALARM, 1, framer, "radio-lof", 1) != OK)
        log_unexpected("DM_AlarmMaskingByName(id, MULTI_RADIO_LOCAL_LOF_ALARM, 0, framer, RADIO_LOF, 0)", __LINE__);
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_init: set H/W SD=Disable\r\n");
    if (HW_API_MULTI_RADIO_set_sd_admin(MULTI_RADIO_HW_ADMIN_DISABLE) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_set_sd_admin(MULTI_RADIO_HW_ADMIN_DISABLE)", __LINE__);
    DM_LogMsg(id, DEBUG_INIT, "MR#MULTI_RADIO_init: not standalone unit\r\n");
    return MULTI_RADIO_init_subscribe(id);
}

// ---------------------------------------------------------------------------------------
// "show-registers"

const char *use(int bit, uint8_t reg) { return (reg >> bit) & 1 ? "DONT USE" : "USE"; }
// These helpers word a single bit counted from 0: enabled(4, 0x10) shifts the register right by 4,
// finds 1 and gives "ENABLE".
const char *enabled(int bit, uint8_t reg) { return (reg >> bit) & 1 ? "ENABLE" : "DISABLE"; }
const char *fault(int bit, uint8_t reg) { return (reg >> bit) & 1 ? "FAULT" : "NO FAULT"; }

int show_registers_cmd(uint32_t, int argc, char **argv)
{
    // Only the last argument is looked at, and the argc test keeps the index from going below 0
    // when there are none.
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    uint8_t cfg = 0, latch = 0, status = 0, tdf = 0;
    // All four registers are read before anything is printed, so a failed read gives no partial
    // listing. Reading is not free of effects: as the printed note says, bits 0-3 of 0x2BD are
    // cleared by it.
    if (HW_API_MULTI_RADIO_get_admin_reg(&cfg) != OK || HW_API_MULTI_RADIO_get_fault_latch_reg(&latch) != OK ||
        HW_API_MULTI_RADIO_get_mr_reg(&status) != OK || HW_API_MULTI_RADIO_get_tdf_reg(&tdf) != OK)
        return log_unexpected("HW_API_MULTI_RADIO_get_..._reg(&reg)", __LINE__);
    const char *line = "-------------------------------\n";
    CMD_printf("\nMulti Radio Registers:\n");
    CMD_printf("======================\n\n");
    CMD_printf("%sREGISTER 0x2BC\t\t= 0x%x\n%s", line, unsigned(cfg), line);
    CMD_printf("mr_enable\t\t= %s\n", enabled(0, cfg));
    CMD_printf("LCAS_enable\t\t= %s\n", enabled(1, cfg));
    CMD_printf("sd_admin\t\t= %s\n", enabled(4, cfg));
    CMD_printf("exber_admin\t\t= %s\n", enabled(5, cfg));
    CMD_printf("mr_master_slave\t\t= %s\n", (cfg >> 2) & 1 ? "MASTER" : "SLAVE");
    CMD_printf("force_dont_use_mate\t= %s\n", use(6, cfg));
    CMD_printf("force_dont_use_local\t= %s\n", use(7, cfg));
    CMD_printf("%sREGISTER 0x2BD\t\t= 0x%x(NOTE:bits 0-3 are cleared on read!!)\n", line, unsigned(latch));
    CMD_printf("%sREGISTER 0x2BE\t\t= 0x%x\n%s", line, unsigned(status), line);
    CMD_printf("mr_fault_status_latch\t= %s\n", fault(7, status));
    CMD_printf("mr_fault_status\t\t= %s\n", fault(0, status));
    // Bits 6 to 3 are the ones MULTI_RADIO_check_unused_radio tests as 0x40, 0x20, 0x10 and 0x08,
    // so these four lines show where its alarms come from.
    CMD_printf("ing_radio_lcl_use(TX)\t= %s\n", use(6, status));
    CMD_printf("ing_radio_mt_use(TX)\t= %s\n", use(5, status));
    CMD_printf("eg_radio_lcl_use(RX)\t= %s\n", use(4, status));
    CMD_printf("eg_radio_mt_use(RX)\t= %s\n", use(3, status));
    CMD_printf("mr_mate_enabled\t\t= %s\n", fault(7, status));
    CMD_printf("%sREGISTER 0x2C1\t\t= 0x%x\n%s", line, unsigned(tdf), line);
    CMD_printf("TDF\t\t= %s\n", enabled(6, tdf));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const admin_names[] = {"enable", "disable"};
const char *const off_on_names[] = {"off", "on"};
const char *const role_names[] = {"Master", "Slave"};

const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, ADMIN_test, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                nullptr};
const DM_INT_DESC block_desc = {BLOCK_RADIO_set, nullptr, nullptr, OFF, OFF, ON, 0, 2, off_on_names, 0, nullptr};
const DM_INT_DESC role_desc = {nullptr, UNIT_ROLE_get, nullptr, ROLE_MASTER, ROLE_MASTER, ROLE_SLAVE, 0, 2,
                               role_names, 0, nullptr};
const DM_INT_DESC shutdown_desc = {SHUTDOWN_LINK_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names,
                                   0, nullptr};
const DM_INT_DESC exber_desc = {EXBER_ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                nullptr};
const DM_INT_DESC sd_desc = {SD_ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
// Has no hooks and serves both fault indications; their values are put there by
// MULTI_RADIO_check_radio_faults, so they are refreshed only on the master.
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, OFF, OFF, ON, 0, 2, off_on_names, 0, nullptr};

// The trailing 2 on block-radio and on the radio fault gives one instance for the local unit and
// one for the mate, matching MULTI_RADIO_LOCAL_UNIT and MULTI_RADIO_MATE_UNIT. Code that loops
// over the units relies on this count.
const MK_PARAM params[] = {
    MK_Int(ADMIN, "Multi-Radio operational configuration", PARAM_PERSISTANCE | PARAM_NO_CHANGE, OPERATOR_LVL,
           &admin_desc),
    MK_Int(BLOCK_RADIO, "Block the TX and RX of the specified radio",
           PARAM_PERSISTANCE | BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM, OPERATOR_LVL, &block_desc, 2),
    MK_Int(UNIT_ROLE, "Contains the role of the current unit(master or slave)", PARAM_GETBYHOOK, RO_LVL, &role_desc),
    MK_Int(SHUTDOWN_LINK, "Link shutdown upon radio fault", PARAM_PERSISTANCE, ADMIN_LVL, &shutdown_desc),
    MK_Int(EXBER_ADMIN, "Shutdown link if excessive ber problems occur", PARAM_PERSISTANCE, OPERATOR_LVL,
           &exber_desc),
    MK_Int(SD_ADMIN, "Shutdown link if signal degrade problems occur", PARAM_PERSISTANCE, OPERATOR_LVL, &sd_desc),
    MK_Int(HW_FAULT_STATUS,
           "HW indication on multi-radio fault(at least one radio fault in case of TDF and both radios if TDF is "
           "disabled)",
           PARAM_NO_CHANGE | PARAM_SKIP_INIT, INTERNAL_LVL, &status_desc),
    MK_Int(RADIO_FAULT, "HW indication on a specific radio being faulty", PARAM_NO_CHANGE | PARAM_SKIP_INIT,
           INTERNAL_LVL, &status_desc, 2),
};

const DM_ALARM_DESC alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr};
const MK_ALARM alarms[] = {
    MK_Alarm(BLOCKING_RADIO_ALARM, &alarm_desc, 2),
    MK_Alarm(UNUSED_TX_ALARM, &alarm_desc, 2),
    MK_Alarm(UNUSED_RX_ALARM, &alarm_desc, 2),
    MK_Alarm(LOCAL_LOF_ALARM, &alarm_desc, 1),
};

const MK_COMMAND commands[] = {
    {"show-registers", "Display the relevant Multi-Radio HW registers", INTERNAL_LVL, PERMIT_CMD_ON_STBY,
     show_registers_cmd, nullptr},
};

}  // namespace

int MULTI_RADIO_create_entity()
{
    return MK_CreateType({MULTI_RADIO, "Multi Radio", MULTI_RADIO_init, nullptr, MULTI_RADIO_compute,
                          MULTI_RADIO_notifications},
                         {{params, alarms, commands}});
}

int MULTI_RADIO_create_instance(ENTITY_ID parent) { return DM_CreateInstance(MULTI_RADIO, parent, 0); }

ENTITY_ID MULTI_RADIO_get_entity_id() { return multi_radio_id.load(); }

int MULTI_RADIO_is_master_unit()
{
    // With 2+0 protection the active unit leads, whichever slot it sits in. Otherwise the slot
    // decides: 1, 3 and 5 are masters, 2, 4 and 6 are not, and slot 0 is not either.
    if (protection_admin() == MATE_IDU_PROT_2PLUS0_HSB) {
        // An unreadable mode counts as standby: of two units that cannot tell, neither leads.
        uint32_t mode = MATE_IDU_MODE_STANDBY;
        if (MATE_IDU_get_protection(nullptr, &mode) != OK)
            return 0;
        return mode == MATE_IDU_MODE_ACTIVE ? 1 : 0;
    }
    return MULTI_RADIO_is_lower_slot(IDC_BOARD_SlotId());
}

// Slot 3 gives 4 and slot 4 gives 3. Slot 0 gives -1, which the mask turns into 255, a number that
// slot_name shows as empty.
int MULTI_RADIO_get_mate_slot_id(int slot) { return (slot % 2 == 1 ? slot + 1 : slot - 1) & 0xFF; }

int MULTI_RADIO_is_lower_slot(int slot) { return slot % 2 == 1 ? 1 : 0; }

const char *const *MULTI_RADIO_get_idu_number_strings(int *size)
{
    // The size is optional; the table is static, so the returned pointer stays valid and must not
    // be freed.
    if (size != nullptr)
        *size = IDU_NUMBERS;
    return idu_number_strings;
}
