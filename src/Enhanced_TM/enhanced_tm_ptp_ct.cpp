// Cut-through and PTP optimized transport on the traffic manager: their parameters and set
// hooks, the rule that hides each feature's counters while it is off, the exclusion of PTP
// optimized transport and the wayside channel (PTP switched off in memory only while the
// wayside runs), the counters themselves and the mate-synchronised counter clear.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <iterator>

using namespace etm;

namespace {

// Full paths, because the wayside belongs to another entity; the two admins below are names looked
// up within this module's own entity.
const char *const WAYSIDE_ADMIN = "/interfaces/wayside/admin";
const char *const WAYSIDE_CAPACITY = "/interfaces/wayside/capacity";
const char *const PTP_ADMIN = "ptp-optimized-transport-admin";
const char *const CT_ADMIN = "cut-through-admin";
// Set as the data manager's error number when PTP is refused, so that this refusal can be told
// from a hardware failure, which sets no number here.
constexpr uint32_t ERR_PTP_WITH_WAYSIDE = 4101;

const char *admin_word(uint32_t admin) { return admin == ENABLE ? "enable" : "disable"; }

// Logs a failed call under the module's name and hands back the logger's result, so that a hook
// can log and return in one statement.
int unexpected(const char *call, int line) { return MK_LogUnexpected("Enhanced_TM", call, line); }

// ---------------------------------------------------------------------------------------
// Set hooks

int ETM_CUT_THROUGH_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    ETM_DEBUG(DEBUG_CUT_THROUGH, "%s(%d)\n", "ETM_CUT_THROUGH_ADMIN_set", int(value));
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;  // the start applies the stored admins itself
    // The hook receives only the new cut-through value, so the module's own admin has to be read
    // here.
    uint32_t admin = DISABLE;
    Privileged privileged;
    if (DM_IntGetByName(id, "admin", 1, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, ETM_ADMIN, 1, &admin, DO_DEF)", __LINE__);
    // Both admins go down together and are not combined here: cut-through enabled while the module
    // is disabled is passed on as exactly that pair.
    ESS_Apply_FCT_2_HW({value, admin});
    return OK;
}

// Applies a change of the PTP admin in three steps: refuse a conflict with the wayside, write the
// hardware admin, then have the bridge set up the wayside again for the new value. The refusal
// comes first so that a rejected request leaves the hardware untouched.
int PTP_OPTIMIZED_TRANSPORT_ADMIN_Set(ENTITY_ID, int, uint32_t value)
{
    static const char *const FN = "PTP_OPTIMIZED_TRANSPORT_ADMIN_Set";
    uint32_t wayside = DISABLE;
    int rc = DM_IntGet(WAYSIDE_ADMIN, &wayside, DO_DEF);
    // A wayside admin that cannot be read counts as off, so it does not block PTP. The read result
    // still appears in the debug line below.
    if (rc != OK)
        wayside = DISABLE;
    ETM_DEBUG(DEBUG_WAYSIDE_DEPENDENCY, "%s: wayside admin = %s, new value = %s, rc = %d\n", FN, admin_word(wayside),
              admin_word(value), rc);
    ETM_DEBUG(DEBUG_WAYSIDE_DEPENDENCY, "PTP_OPTIMIZED_TRANSPORT_ADMIN = %s\n", admin_word(value));
    // Only switching on is refused. Switching off must pass while the wayside runs, because the
    // wayside notification does exactly that through this hook.
    if (value == ENABLE && wayside == ENABLE) {
        DM_ErrnoSet(ERR_PTP_WITH_WAYSIDE);
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_set_ptp_opt_transport_admin(int(value)) != OK) {
        log_err("Enhanced_TM: PTP_OPTIMIZED_TRANSPORT_ADMIN_Set failure for val=%s", value == ENABLE ? "ENABLE" : "DISABLE");
        return ERROR;
    }
    uint32_t capacity = 0;
    if (DM_IntGet(WAYSIDE_CAPACITY, &capacity, DO_DEF) != OK)
        return unexpected("DM_IntGet(WAYSIDE_CAPACITY, &capacity, DO_DEF)", __LINE__);
    // The bridge's setup depends on the wayside admin, its capacity and PTP together, so a PTP
    // change passes all three again even though the wayside itself has not changed.
    if (BRIDGE_set_wayside_fpga(wayside, capacity, value) != OK)
        return unexpected("BRIDGE_set_wayside_fpga(wayside_admin, capacity, val)", __LINE__);
    return OK;
}

// Works as a trigger, not a setting: writing 1 clears the PTP counters and writing 0 does nothing.
// Since 0 is the default, applying the default clears nothing.
int ENHANCED_TM_ETM_PTP_PARAM_SYNC_set(ENTITY_ID, int, uint32_t value)
{
    if (value == 0)
        return OK;
    ETM_DEBUG(DEBUG_ADMIN, "%s", "ENHANCED_TM_ETM_PTP_PARAM_SYNC_set");
    return ETM_CLI_Clear_ptp_counters();
}

// ---------------------------------------------------------------------------------------
// Counters

using EssReader = int (*)(uint8_t *);

// Common get hook of the ESS counters. The reader and the name used in the log are template
// arguments because the hook's signature has no room for them. The name is passed as the address
// of a pointer, since a string literal cannot be a template argument. The destination is written
// only after a successful read.
template <EssReader read, const char *const *name>
int ess_counter_get(ENTITY_ID, int, int len, void *dst)
{
    uint8_t counter[8] = {};
    // A buffer under eight bytes is refused rather than given part of a counter, and this happens
    // before the lock is taken.
    if (len < int(sizeof counter))
        return ERROR;
    // The lock covers the read alone; if it cannot be taken, nothing is read.
    if (HW_API_ESS_Lock_Generic_Counters() != OK) {
        log_err("%s Failed\n", *name);
        return ERROR;
    }
    // The result is kept and tested only after the unlock, so a failed read releases the lock as
    // well.
    int rc = read(counter);
    HW_API_ESS_Unlock_Generic_Counters();
    if (rc != OK) {
        log_err("%s Failed\n", *name);
        return ERROR;
    }
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    std::memcpy(dst, counter, sizeof counter);
    return OK;
}

// Makes a counter's log name and its 8-byte read-only descriptor from one line. The name has to be
// a namespace-scope variable, because its address becomes a template argument of ess_counter_get.
#define ETM_ESS_COUNTER(NAME, READER)                                                                 \
    const char *const NAME##_name = #NAME;                                                            \
    const DM_BUFFER_DESC NAME##_desc = {8, nullptr, ess_counter_get<READER, &NAME##_name>, nullptr, \
                                        nullptr, 0, nullptr};

// Each line yields a descriptor called NAME_desc, which ptp_ct_rows refers to. The cut-through
// transmit counter is not among them: it needs a running total and has its own hook below.
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_TX_FRAMES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames)
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_TX_DROPPED_FRAMES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames)
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_TX_BYTES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes)
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_TX_DROPPED_BYTES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes)
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_RX_FRAMES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames)
ETM_ESS_COUNTER(ESS_PTP_OPT_TRANSPORT_RX_BYTES_Get_Hook, HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes)
ETM_ESS_COUNTER(ETM_CUT_THRU_RX_FRAMES_get, HW_API_ESS_Get_CUT_THRU_Rx_Frames)

// The 64-bit total of queue 0's free-running transmit counter, extended at every read. The
// ESS keeps the total, beside the clears of the counter, which reset it in the same hold of
// its lock: a total kept here and written back after the reading could undo a clear.
int ETM_CUT_THRU_TX_FRAMES_get(ENTITY_ID, int, int len, void *dst)
{
    uint32_t counter[2] = {};
    // Unlike the other counters, a shorter buffer is accepted and gets just the first len bytes; a
    // longer one has only eight written.
    int n = len < int(sizeof counter) ? len : int(sizeof counter);
    if (ESS_cut_thru_tx_frames(counter) != OK)
        return unexpected("ESS_updateSWCounter64(counter, QUEUE0_TX_ETH_FRAME_IN_CNT, QUEUE_LOCK_DBG_STAT)", __LINE__);
    std::memcpy(dst, counter, size_t(n));
    return OK;
}

// Written out by hand because its hook is not an instance of ess_counter_get.
const DM_BUFFER_DESC ct_tx_desc = {8, nullptr, ETM_CUT_THRU_TX_FRAMES_get, nullptr, nullptr, 0, nullptr};

// ---------------------------------------------------------------------------------------
// Rows

const char *const admin_names[] = {"enable", "disable"};
// The position is the stored value: 0 is h-cos-queue-8, the default, and 1 is ieee-1588.
const char *const mode_names[] = {"h-cos-queue-8", "ieee-1588"};

const DM_INT_DESC ptp_admin_desc = {PTP_OPTIMIZED_TRANSPORT_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                    admin_names, 0, nullptr};
const DM_INT_DESC ct_admin_desc = {ETM_CUT_THROUGH_ADMIN_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                   admin_names, 0, nullptr};
// No hooks: setting the mode stores the value and runs no code of this module.
const DM_INT_DESC ptp_mode_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, mode_names, 0, nullptr};
// The range of 0 to 1 is all the trigger needs; see its set hook.
const DM_INT_DESC ptp_sync_desc = {ENHANCED_TM_ETM_PTP_PARAM_SYNC_set, nullptr, nullptr, 0, 0, 1, 0, 0, nullptr, 0,
                                   nullptr};

// Held apart from ptp_ct_rows so that it can be registered separately. It is also absent from
// ptp_group: hiding it along with the counters would leave no way to switch PTP back on.
const ParamRow ptp_admin_rows[] = {
    {MK_Int(PTP_ADMIN,
            "Precision-Time protocol optimized transport mode Admin - manages Highest Priority queue, that bypasses all "
            "TM cfg and sets the data directly to the Radio frame.Sets Queue#7 to bypass all QoS settings.",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &ptp_admin_desc),
     "ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN"},
};

// Counters are read through their hooks and are not persistent.
constexpr uint32_t COUNTER_FLAGS = PARAM_GETBYHOOK;

// The descriptors deliver eight raw bytes, so the 64-bit viewer is attached to show them as one
// number.
ParamRow counter(const char *name, const DM_BUFFER_DESC *desc, const char *label)
{
    return {MK_Viewer(MK_Buffer(name, " ", COUNTER_FLAGS, RO_LVL, desc, 1), GLOBAL_int64_viewer), label};
}

// A counter added here stays visible while its feature is off unless its name is also put into
// ptp_group or ct_group. The names are matched as text, so a rename has to be made in both places.
const ParamRow ptp_ct_rows[] = {
    {MK_Int("ptp-optimized-transport-mode", "ETM_PTP_OPTIMIZED_TRANSPORT_MODE", PARAM_PERSISTANCE, INTERNAL_LVL,
            &ptp_mode_desc),
     "ETM_PTP_OPTIMIZED_TRANSPORT_MODE"},
    {MK_Int(CT_ADMIN,
            "Frames which belong to the cut-through stream will egress immediately beforeany other traffic. Cut-through "
            "frames will interfere into any currentlytransmitted frame cutting it in the middle. ",
            PARAM_PERSISTANCE | PARAM_SKIP_INIT, OPERATOR_LVL, &ct_admin_desc),
     "CUT_THROUGH_ADMIN"},
    counter("ptp-opt-transport-tx-frames", &ESS_PTP_OPT_TRANSPORT_TX_FRAMES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_TX_FRAMES"),
    counter("ptp-opt-transport-tx-dropped-frames", &ESS_PTP_OPT_TRANSPORT_TX_DROPPED_FRAMES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_TX_DROPPED_FRAMES"),
    counter("ptp-opt-transport-tx-bytes", &ESS_PTP_OPT_TRANSPORT_TX_BYTES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_TX_BYTES"),
    counter("ptp-opt-transport-tx-dropped-bytes", &ESS_PTP_OPT_TRANSPORT_TX_DROPPED_BYTES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_TX_DROPPED_BYTES"),
    counter("ptp-opt-transport-rx-frames", &ESS_PTP_OPT_TRANSPORT_RX_FRAMES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_RX_FRAMES"),
    counter("ptp-opt-transport-rx-bytes", &ESS_PTP_OPT_TRANSPORT_RX_BYTES_Get_Hook_desc,
            "ETM_PTP_OPT_TRANSPORT_RX_BYTES"),
    counter("cut-through-tx-frames", &ct_tx_desc, "ETM_CUT_THROUGH_TX_FRAMES"),
    counter("cut-through-rx-frames", &ETM_CUT_THRU_RX_FRAMES_get_desc, "ETM_CUT_THROUGH_RX_FRAMES"),
    {MK_Int("ptp-opt-param-sync", "Param that helps to sync clear counters...", MATE_SYNC_PARAM | SECOND_STAGE_PARAM,
            INTERNAL_LVL, &ptp_sync_desc),
     "ETM_PTP_OPT_PARAM_SYNC"},
};

// ---------------------------------------------------------------------------------------
// The groups' inhibit rules

const char *const ptp_group[] = {"ptp-optimized-transport-mode",     "ptp-opt-transport-tx-frames",
                                 "ptp-opt-transport-tx-dropped-frames", "ptp-opt-transport-tx-bytes",
                                 "ptp-opt-transport-tx-dropped-bytes",  "ptp-opt-transport-rx-frames",
                                 "ptp-opt-transport-rx-bytes"};
// The cut-through admin itself is left out, so it can still be set while its counters are hidden.
const char *const ct_group[] = {"cut-through-tx-frames", "cut-through-rx-frames"};

// Hides (1) or shows (0) a group and its show command; the command comes with the
// traffic engine's counter commands and is skipped while the unit does not have it.
template <size_t N>
int group_inhibit(ENTITY_ID id, const char *const (&params)[N], const char *command, int hide)
{
    // Without the extension nothing is hidden or shown, and this counts as success, so the
    // notification handlers carry on.
    if (ESS_Is_Extension_Enabled() != 1)
        return OK;
    // Stops at the first name that fails; names already handled keep their new state.
    for (const char *name : params)
        if ((hide ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name)) != OK)
            return unexpected(hide ? "DM_InhibitParam(ETM_EntityId, name)" : "DM_UninhibitParam(ETM_EntityId, name)",
                              __LINE__);
    if (CMD_GetFlag("enhanced-tm", command) != 0 && CMD_CommandInhibit(id, command, hide) != OK)
        return unexpected("CMD_CommandInhibit(ETM_EntityId, command, state)", __LINE__);
    return OK;
}

// The admin in memory, as the entity itself reads it.
int own_admin(ENTITY_ID id, const char *name, uint32_t *value)
{
    // The guard lasts until the read has returned. DO_MEM matters here: while the wayside runs,
    // the stored PTP admin can be enabled with the one in memory disabled, and visibility has to
    // follow the one in effect.
    Privileged privileged;
    return DM_IntGetByName(id, name, 1, value, DO_MEM);
}

}  // namespace

namespace etm {

// Both functions return views of constant static arrays, valid for the whole run.
std::span<const ParamRow> ptp_admin_row() { return ptp_admin_rows; }
std::span<const ParamRow> ptp_ct_rows_r3() { return ptp_ct_rows; }

// Brings the visibility of the PTP group in line with the module admin and the PTP admin. The
// group is shown only when both are enabled; calling it again with the same state asks for the
// same visibility.
int ETM_PTP_ADMIN_notify_handler(uint32_t tm_admin)
{
    static const char *const FN = "ETM_PTP_ADMIN_notify_handler";
    ENTITY_ID id = state.id;
    ETM_DEBUG(DEBUG_PTP, "Procedure: %s\n", FN);
    uint32_t ptp = DISABLE;
    // The PTP admin is read only when the module is on. Otherwise ptp keeps DISABLE, and the group
    // is hidden even if PTP itself is configured on.
    if (tm_admin == ENABLE && own_admin(id, PTP_ADMIN, &ptp) != OK) {
        log_err("%s() - ERROR: DM_IntGet ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN Failed\n", FN);
        return ERROR;
    }
    // A value that is neither of the two is rejected before any parameter is touched.
    if (ptp != ENABLE && ptp != DISABLE)
        return ERROR;
    bool hide = ptp == DISABLE;
    if (group_inhibit(id, ptp_group, "show-ptp-opt-transport-counters", hide ? 1 : 0) != OK) {
        log_err(hide ? "%s: ETM_Inhibit_PTP_Admin_related_parameters Failed\n"
                     : "%s: ETM_Uninhibit_PTP_Admin_related_parameters Failed\n",
                FN);
        return ERROR;
    }
    // group_inhibit also returns OK when it did nothing for lack of the extension, so the check is
    // repeated to keep the debug line true.
    if (ESS_Is_Extension_Enabled() == 1)
        ETM_DEBUG(DEBUG_PTP, hide ? "%s: ESS Parameters Inhibited\n" : "%s: ESS Parameters Uninhibited\n", FN);
    return OK;
}

// The cut-through counterpart of the PTP handler, with the same rule for showing the group. It
// also clears the counters, so a call that changes no visibility still restarts them.
int ETM_CUT_THROUGH_ADMIN_notification(uint32_t tm_admin)
{
    static const char *const FN = "ETM_CUT_THROUGH_ADMIN_notification";
    ENTITY_ID id = state.id;
    ETM_DEBUG(DEBUG_CUT_THROUGH, "%s(tm-admin = %s)\n", FN, tm_admin == DISABLE ? "disable" : "enable");
    uint32_t ct = DISABLE;
    // With the module off, ct keeps DISABLE and the counters are hidden whatever the cut-through
    // admin says.
    if (tm_admin == ENABLE && own_admin(id, CT_ADMIN, &ct) != OK) {
        log_err("%s() - ERROR: DM_IntGet ETM_CUT_THROUGH_ADMIN Failed\n", FN);
        return ERROR;
    }
    if (ct != ENABLE && ct != DISABLE)
        return ERROR;
    bool hide = ct == DISABLE;
    ETM_DEBUG(DEBUG_CUT_THROUGH, hide ? "%s(): Cut-Through-Admin is Disable\n" : "%s(): Cut-Through-Admin is Enable\n",
              FN);
    if (group_inhibit(id, ct_group, "show-cut-through-counters", hide ? 1 : 0) != OK) {
        log_err(hide ? "%s: ETM_Inhibit_Cut_Through_Admin_related_parameters Failed\n"
                     : "%s: ETM_Uninhibit_Cut_Through_related_parameters Failed\n",
                FN);
        return ERROR;
    }
    if (ESS_Is_Extension_Enabled() == 1)
        ETM_DEBUG(DEBUG_CUT_THROUGH, hide ? "%s(): ESS Parameters Inhibited\n" : "%s(): ESS Parameters Uninhibited\n",
                  FN);
    // Every change of the cut-through state starts its counters again.
    if (ESS_clear_cut_thru_counters() != OK)
        log_err("%s: ESS_clear_cut_thru_counters Failed\n", FN);
    // A failed clear is logged but does not fail the notification, as the visibility has already
    // been updated.
    return OK;
}

// Keeps PTP and the wayside from running together. Take PTP stored as enabled: when the wayside
// goes on, the copy in memory becomes disabled and the file still says enabled; when the wayside
// goes off, the file's value is put back into memory. With the module on, both changes also reach
// the hardware through the set hook.
int ENHANCED_TM_wayside_notification(ENTITY_ID id, uint32_t wayside)
{
    ETM_DEBUG(DEBUG_NOTIFY, "ENHANCED_TM_NOTIFY_WAYSIDE, value = %s\n", admin_word(wayside));
    Privileged privileged;
    uint32_t admin = DISABLE, ptp = DISABLE;
    // Both admins are read from memory, since what counts is the state now in effect and not the
    // stored one.
    if (DM_IntGetByName(id, "admin", 1, &admin, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, ETM_ADMIN, 1, &admin, DO_MEM)", __LINE__);
    if (DM_IntGetByName(id, PTP_ADMIN, 1, &ptp, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN, 1, &ptp, DO_MEM)", __LINE__);
    bool tm_on = admin == ENABLE;
    // With the module off only the memory changes, and no hook or notification runs. Neither set
    // of flags contains DO_FILE; adding it would overwrite the stored choice that the restore
    // below depends on.
    uint32_t flags = tm_on ? DO_HOOK | DO_MEM | DO_NOTIFY : DO_MEM;
    if (wayside == ENABLE) {
        if (ptp != ENABLE)
            return OK;
        // Off in memory only: the stored configuration keeps the operator's choice.
        if (DM_IntSetByName(id, PTP_ADMIN, 1, DISABLE, flags) != OK)
            unexpected("DM_IntSetByName(id, ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN, 1, DISABLE)", __LINE__);
        ETM_DEBUG(DEBUG_NOTIFY, tm_on ? "ENHANCED_TM_NOTIFY_WAYSIDE, wayside admin enable, ptp-admin enable, admin enable\n"
                                      : "ENHANCED_TM_NOTIFY_WAYSIDE, wayside admin enable, ptp-admin enable, admin disable\n");
        return OK;
    }
    // Before the entity is ready there is nothing to restore, as the start applies the stored
    // admins itself.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    // Read from the file on purpose: the copy in memory may be the DISABLE written when the
    // wayside came on.
    uint32_t stored = DISABLE;
    if (DM_IntGetByName(id, PTP_ADMIN, 1, &stored, DO_FILE) != OK)
        return OK;  // nothing stored: the memory holds the default
    // With the module on, this runs the PTP set hook, which reads the wayside admin again and
    // refuses ENABLE while it is on. The restore therefore relies on the wayside admin already
    // reading as disabled when this notification arrives.
    if (DM_IntSetByName(id, PTP_ADMIN, 1, stored, flags) != OK)
        unexpected("DM_IntSetByName(id, ETM_PTP_OPTIMIZED_TRANSPORT_ADMIN, 1, stored)", __LINE__);
    ETM_DEBUG(DEBUG_NOTIFY, tm_on ? "ENHANCED_TM_NOTIFY_WAYSIDE, wayside admin disable, admin enable - restore cfg\n"
                                  : "ENHANCED_TM_NOTIFY_WAYSIDE, wayside admin disable, admin disable - restore cfg\n");
    return OK;
}

}  // namespace etm
