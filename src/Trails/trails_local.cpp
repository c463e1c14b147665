// Every unit's own watch over its local trail table, every third compute tick and whenever
// synchronisation asks: the SNCP selector of protected trails whose source is here (the
// active path, its switches and the protected-abr revertive timer), the trail PM and the
// per-time-slot signal alarms from the cross-connect's path counters, the trail ids each
// local end point receives, the row's local service status, and the masks of interfaces
// that trails leave free for other uses.
#define DM_LOG_FILE "Trails/trails_local"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Sync/Sync.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <cctype>
#include <cstring>

namespace {

// The rows of the local trail table are visited one at a time under a row lock that is tried, not
// waited for, and each valid row is copied into a record its steps share. The selector state is
// refreshed first, because later steps choose time slots and status by the active path it leaves
// in that record. The PM step sets the alarms that the status step reads back, and the revertive
// timer runs last, on the path status just computed. Interface masks start at fixed values, change
// row by row, and pass through the sync module before they are published.
constexpr uint32_t LOCAL_DBG = TRAILS_COMPUTE_LOCAL_TRAILS_DEBUG_FLAG;
// Status values are bits and can add up, for example 0x01 and 0x20 to 0x21; shown() lets signal
// failure replace the rest.
constexpr uint32_t STATUS_ID_MISMATCH = 0x01;
constexpr uint32_t STATUS_SIGNAL_FAILURE = 0x10;
constexpr uint32_t STATUS_RDI = 0x20;
constexpr uint32_t STATUS_NA = 0x40;
constexpr int PW_LINE_OFFSET = 16;
constexpr int REVERTIVE_DEFAULT_S = 6;
// Each pass takes this many seconds off a running timer, so the timer keeps real time only while
// passes come three seconds apart.
constexpr int REVERTIVE_STEP_S = 3;

// Interface number 0 marks an end on another unit. The signed cast also makes numbers from
// 0x80000000 up count as not local.
bool local(const TRAILS_TrailEdgeStruct &e) { return int32_t(e.IfNum) > 0; }

// Types whose end point has its own PM counters and trail id.
bool good_type(uint32_t type)
{
    return type == TRAILS_IF_TYPE_LINE || type == TRAILS_IF_TYPE_STM1 || type == TRAILS_IF_TYPE_PW_TDM_PORT;
}

const char *bool_text(bool b) { return b ? "TRUE" : "FALSE"; }

const char *path_text(uint32_t path)
{
    return path < TRAILS_PROTECTED_PATH_TYPE_LAST ? TRAILS_ProtectedTrailPathStrList[path] : "?";
}

// Only 0 to 5 index the table. A raw hardware code that reason_of could not map prints as "none".
const char *reason_text(uint32_t reason) { return reason <= 5 ? TRAILS_ProtectedTrailSwitchReasonStrList[reason] : "none"; }

// Logs its own failure, so a caller may ignore the result when one failed column should not stop
// the others.
int set_local(ENTITY_ID id, const char *name, int row, uint32_t value)
{
    if (DM_IntSetByName(id, name, row, value, DO_DEF) != OK) {
        log_err("TRAILS: failed setting %s[%d] to %u", name, row, value);
        return -1;
    }
    return 0;
}

// Time slots count from 0 and alarm rows from 1, so slot 0 drives alarm row 1. A slot outside the
// range is accepted and nothing is written.
int set_alarm(ENTITY_ID id, const char *name, int ts, uint32_t count)
{
    if (ts < 0 || ts >= TRAILS_NUM_OF_TIME_SLOTS)
        return 0;
    // Written on each reading, zero counts included, so the alarm clears at the first reading
    // without the condition.
    if (DM_AlarmSetByName(id, name, ts + 1, count != 0 ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return TRAILS_Unexpected(name, __LINE__);
    return 0;
}

// The current state of a per-time-slot alarm: 1 raised, 0 clear, -1 unreadable.
int alarm_raised(ENTITY_ID id, const char *name, int ts)
{
    if (ts < 0 || ts >= TRAILS_NUM_OF_TIME_SLOTS)
        return 0;
    int state = 0;
    if (DM_AlarmGetByName(id, name, ts + 1, &state) != OK)
        return TRAILS_Unexpected(name, __LINE__);
    return state > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// SNCP

struct ProtectedStatus {
    bool ActiveTrail;
    bool SwitchPerformed;
    uint32_t SwitchReason;
};

// Turns the selector's code into an index of the reason texts: 0x4000 gives 2, and no code at all
// gives 5. An unknown code is handed back raw with -1.
int reason_of(uint16_t code, uint32_t *reason)
{
    switch (code) {
    case 0x2000: *reason = 1; return 0;
    case 0x4000: *reason = 2; return 0;
    case 0x8000: *reason = 3; return 0;
    case 0x0000: *reason = 5; return 0;
    default: *reason = code; return -1;
    }
}

// Reads the source's selector for one time slot. A source type without a selector call returns 0
// with the cleared status, which the caller sees as a standby path.
int get_protected_status(ENTITY_ID, int row, int ts, const TRAILS_TrailStruct &t, ProtectedStatus *out)
{
    uint16_t active = 0, switched = 0, code = 0;
    int rc = 0;
    int num = int(t.SrcEdge.IfNum);
    *out = {};
    switch (t.SrcEdge.IfType) {
    case TRAILS_IF_TYPE_RADIO: rc = HW_API_XC_GetSNCPLvdsToVcStatus(ts, &active, &switched, &code); break;
    case TRAILS_IF_TYPE_LINE: rc = HW_API_XC_GetSNCPLvdsToLineStatus(ts, &active, &switched, &code, num); break;
    case TRAILS_IF_TYPE_STM1: rc = HW_API_STM_GetSNCPLvdsToStmStatus(ts, &active, &switched, &code); break;
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        rc = HW_API_XC_GetSNCPLvdsToLineStatus(ts, &active, &switched, &code, num + PW_LINE_OFFSET);
        break;
    default: return 0;
    }
    if (rc != 0) {
        log_err("TRAILS_GetLocalProtectedTrailStatus(): failed reading the SNCP status. IndexInDb(%d) Timeslot(%d)", row,
                ts);
        return -1;
    }
    out->ActiveTrail = active != 0;
    out->SwitchPerformed = switched != 0;
    // The reason is decoded only when the switch bit is set; otherwise it stays 0 and the code is
    // not judged.
    if (!out->SwitchPerformed)
        return 0;
    if (reason_of(code, &out->SwitchReason) != 0) {
        log_err("TRAILS_GetLocalProtectedTrailStatus(): bad switch reason. active(%d) switch(%d) reason(0x%x).",
                int(out->ActiveTrail), int(out->SwitchPerformed), unsigned(code));
        return -1;
    }
    return 0;
}

// Compares the recorded active path with the hardware, asking the slot believed active first and
// the other one only when that is in standby. With slots 5 and 9 and secondary recorded, slot 9 is
// read first; if it is in standby and slot 5 is active, the record turns to primary and the switch
// count grows by one.
int update_protected_status(ENTITY_ID id, int row, TRAILS_TrailStruct &t)
{
    TRAILS_ProtectedTrailDataStruct &p = t.ProtectedTrailData;
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "TRAILS_UpdateLocalProtectedTrailStatus(): Starting index(%d)\n", row);
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG,
              "TRAILS_UpdateLocalProtectedTrailStatus: VREX status: trailid(%s) active(%s) forced(%s) switches(%d)\n",
              t.Id, path_text(p.ActiveTrail), path_text(p.ForceActiveTrail), int(p.NumOfSwitches));
    // A record with no active path yet is treated like primary, so the first slot is asked first.
    bool secondary = p.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_SECONDARY;
    int believed = t.TimeSlots.TS[secondary ? 1 : 0], other = t.TimeSlots.TS[secondary ? 0 : 1];
    ProtectedStatus s;
    if (get_protected_status(id, row, believed, t, &s) != 0)
        return TRAILS_Unexpected("TRAILS_GetLocalProtectedTrailStatus", __LINE__);
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "TRAILS_UpdateLocalProtectedTrailStatus: HW status: activeTrail(%s) Switch(%s) reason(%s)\n",
              bool_text(s.ActiveTrail), bool_text(s.SwitchPerformed), reason_text(s.SwitchReason));
    if (s.ActiveTrail) {
        // Learning the path for the first time fills in the record but does not count as a switch.
        if (p.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_NONE) {
            p.ActiveTrail = TRAILS_PROTECTED_PATH_TYPE_PRIMARY;
            return set_local(id, "local-trail.protected-active-trail", row, p.ActiveTrail);
        }
        return 0;
    }
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "TRAILS_UpdateLocalProtectedTrailStatus(): trail path not active, calling the second:\n");
    if (get_protected_status(id, row, other, t, &s) != 0)
        return TRAILS_Unexpected("TRAILS_GetLocalProtectedTrailStatus", __LINE__);
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG,
              "TRAILS_UpdateLocalProtectedTrailStatus: HW status (second call): activeTrail(%s) Switch(%s) reason(%s)\n",
              bool_text(s.ActiveTrail), bool_text(s.SwitchPerformed), reason_text(s.SwitchReason));
    // With neither slot active there is no path to record, so the previous one stays and the row
    // fails for this pass.
    if (!s.ActiveTrail) {
        DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG,
                  "TRAILS_UpdateLocalProtectedTrailStatus(): Both ends of the SNCP trail are in standby state.\n");
        DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "EntityId(%d) IndexInDb(%d) Timeslot(%d)\n", int(id), row, believed);
        log_err("TRAILS_UpdateLocalProtectedTrailStatus(): Both ends of the SNCP trail are in standby state.\n"
                "EntityId(%d) IndexInDb(%d) Timeslot(%d)",
                int(id), row, believed);
        return -1;
    }
    // No path was recorded and the first slot is in standby, so the active one must be secondary.
    // This too is a first finding and not a switch.
    if (p.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_NONE) {
        p.ActiveTrail = TRAILS_PROTECTED_PATH_TYPE_SECONDARY;
        return set_local(id, "local-trail.protected-active-trail", row, p.ActiveTrail);
    }
    // The record is changed before the table, because the later steps of this pass read the
    // record. The three writes are independent: a failed one is logged and the rest still go out.
    p.ActiveTrail = secondary ? TRAILS_PROTECTED_PATH_TYPE_PRIMARY : TRAILS_PROTECTED_PATH_TYPE_SECONDARY;
    p.NumOfSwitches++;
    set_local(id, "local-trail.protected-active-trail", row, p.ActiveTrail);
    set_local(id, "local-trail.protected-num-of-switches", row, p.NumOfSwitches);
    set_local(id, "local-trail.protected-switch-reason", row, s.SwitchReason);
    if (TPME_ProtectedEndpointSwitchHandle(row) != 0)
        TRAILS_Unexpected("TPME_ProtectedEndpointSwitchHandle", __LINE__);
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG,
              "TRAILS_UpdateLocalProtectedTrailStatus(): A switch has occurred. active(%s) Switches(%d) reason(%s)\n",
              path_text(p.ActiveTrail), int(p.NumOfSwitches), reason_text(s.SwitchReason));
    // The slot that became active should carry the switch bit. When it does not, the new path and
    // count are already stored, but -1 makes process_local_trail leave out the row's remaining
    // steps in this pass.
    if (!s.SwitchPerformed) {
        log_err("TRAILS_UpdateLocalProtectedTrailStatus(): After a switch the active has the switch bit set to off.\n"
                "EntityId(%d) IndexInDb(%d) Timeslot(%d)",
                int(id), row, other);
        return -1;
    }
    return 0;
}

// Credits the active time to one path per pass; anything other than secondary goes to the first
// end point.
int update_active_path_time(int row, const TRAILS_TrailStruct &t)
{
    return t.ProtectedTrailData.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_SECONDARY
               ? TPME_ProtectedEndpoint2ActiveTimeHandle(row)
               : TPME_ProtectedEndpoint1ActiveTimeHandle(row);
}

// Timer values are -1 for idle, otherwise seconds left. A primary signal failure restarts it each
// pass; once the failure is gone it counts down, and the pass that finds 0 toggles the freeze-RDI
// bit. With a timeout of 10 it is held at 7 during the failure, then goes 4, 1, 0, and the fourth
// good pass acts.
void revertive_step(ENTITY_ID id, int row, const TRAILS_TrailStruct &t)
{
    const TRAILS_ProtectedTrailDataStruct &p = t.ProtectedTrailData;
    DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "Starting analysis of protected-ABR trail %d, Active path: %s ServiceStatus: %d\n",
              row, path_text(p.ActiveTrail), int(t.ServiceStatus));
    DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "PrimaryPathServiceStatus: %d\nSecondaryPathServiceStatus: %d\nForced Active path: %s\n",
              int(p.PrimaryPathServiceStatus), int(p.SecondaryPathServiceStatus), path_text(p.ForceActiveTrail));
    if ((p.PrimaryPathServiceStatus & STATUS_SIGNAL_FAILURE) != 0) {
        uint32_t timeout = REVERTIVE_DEFAULT_S;
        if (DM_IntGetByName(id, "trail-revertive-switch-timeout", 0, &timeout, DO_DEF) != OK) {
            TRAILS_Unexpected("DM_IntGetByName(trail-revertive-switch-timeout)", __LINE__);
            // Set again because the failed read was handed the address of this variable.
            timeout = REVERTIVE_DEFAULT_S;
        }
        // One step is taken off at once, so the pass that sees the failure already counts towards
        // the timeout.
        TRAILS_SetRevertiveTimer(row, int32_t(timeout) - REVERTIVE_STEP_S);
        return;
    }
    // A forced secondary path cuts the wait short: 0 falls through to the expiry below in this
    // same pass, even when the timer was idle.
    if (p.ForceActiveTrail == TRAILS_PROTECTED_PATH_TYPE_SECONDARY)
        TRAILS_SetRevertiveTimer(row, 0);
    int32_t timer = TRAILS_GetRevertiveTimer(row);
    if (timer == -1)
        return;
    if (timer > 0) {
        DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "Trail %d, seconds left: %d, decrementing\n", row, int(timer));
        // Stops at 0 and never steps below it, since -1 would read as idle and the expiry would be
        // lost.
        TRAILS_SetRevertiveTimer(row, timer > REVERTIVE_STEP_S ? timer - REVERTIVE_STEP_S : 0);
        return;
    }
    DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "Timer for trail %d expired\n", row);
    // Back to idle before the toggle, so the next pass does not act again unless the timer has
    // been set anew.
    TRAILS_SetRevertiveTimer(row, -1);
    TRAILS_ToggleFreezeRdiBit(id, &t, row);
}

// ---------------------------------------------------------------------------------------
// PM and signal alarms

struct Pm {
    // The zeros matter: for an interface type without PM data the read succeeds and writes
    // nothing, so these values are what the tick and the alarms get.
    uint32_t crc = 0, sf = 0, rdi = 0;
};

int read_pm(ENTITY_ID id, int row, int ts, const TRAILS_TrailEdgeStruct &e, Pm *pm)
{
    if (TRAILS_GetLocalTrailPMData(id, row, ts, e.IfType, e.IfNum, &pm->crc, &pm->sf, &pm->rdi) != 0)
        return TRAILS_Unexpected("TRAILS_GetLocalTrailPMData", __LINE__);
    return 0;
}

// The four end point handlers share this shape, which lets feed_endpoint serve them all while each
// keeps its own counters.
typedef int (*TickHandle)(int, uint32_t, uint32_t);

// One end point's reading: its PM tick and its alarms (RDI only on protected-abr rows).
int feed_endpoint(ENTITY_ID id, int row, int ts, const TRAILS_TrailEdgeStruct &e, TickHandle tick, bool rdi, Pm *pm)
{
    // Read first, so a failed read neither ticks the counters nor changes an alarm.
    if (read_pm(id, row, ts, e, pm) != 0)
        return -1;
    if (tick(row, pm->crc, pm->sf) != 0)
        return TRAILS_Unexpected("TPME_EndpointTickHandle", __LINE__);
    if (set_alarm(id, "local-trail-signal-failure", ts, pm->sf) != 0)
        return -1;
    // Without rdi the RDI alarm is left as it is; it is not cleared.
    if (rdi && set_alarm(id, "local-trail-rdi-detected", ts, pm->rdi) != 0)
        return -1;
    return 0;
}

// Counts the local source as end point 1 and a local destination as end point 2. An end on another
// unit, or of a type without its own counters, is passed over.
int update_unprotected_pms(ENTITY_ID id, int row, const TRAILS_TrailStruct &t)
{
    const TRAILS_TimeSlotsStruct &s = t.TimeSlots;
    Pm pm;
    if (local(t.SrcEdge) && good_type(t.SrcEdge.IfType)) {
        // On a two-slot row each direction has its own slot: with slots 4 and 7 the source
        // receives on 7 and the destination on 4. On a one-slot row both use the first.
        int ts = s.NumOfTS == 2 ? s.TS[1] : s.TS[0];
        if (feed_endpoint(id, row, ts, t.SrcEdge, TPME_Endpoint1TickHandle, false, &pm) != 0)
            return -1;
        DM_LogMsg(id, LOCAL_DBG, "TRAILS_UpdateLocalTrailsPMs: Updated source index(%d) TS(%d) CRC(%d) SignalFailure(%d)\n",
                  row, ts, int(pm.crc), int(pm.sf));
    }
    // Takes destination 1 when it is local, else destination 2; the check below ends the step when
    // that one is not local either.
    const TRAILS_TrailEdgeStruct &d = local(t.DestEdgeList[1]) ? t.DestEdgeList[1] : t.DestEdgeList[2];
    if (!local(d) || !good_type(d.IfType))
        return 0;
    if (feed_endpoint(id, row, s.TS[0], d, TPME_Endpoint2TickHandle, false, &pm) != 0)
        return -1;
    DM_LogMsg(id, LOCAL_DBG, "TRAILS_UpdateLocalTrailsPMs: Updated destination index(%d) TS(%d) CRC(%d) SignalFailure(%d)\n",
              row, int(s.TS[0]), int(pm.crc), int(pm.sf));
    return 0;
}

// The time slots destinations 1 and 2 of a protected row receive on; -1 when it has none.
void protected_dest_slots(const TRAILS_TimeSlotsStruct &s, int ts[3])
{
    // Slots 3, 8, 12, 15 give 12 and 15; slots 3, 8, 12 give 12 to both destinations; slots 3 and
    // 8 are shared with the source's two paths.
    switch (s.NumOfTS) {
    case 2: ts[1] = s.TS[0], ts[2] = s.TS[1]; break;
    case 3: ts[1] = ts[2] = s.TS[2]; break;
    case 4: ts[1] = s.TS[2], ts[2] = s.TS[3]; break;
    default: ts[1] = ts[2] = -1; break;
    }
}

// A protected row can feed four end points: the source's primary and secondary path as 1 and 2,
// the two destinations as 3 and 4. Only rows in protected-abr mode touch the RDI alarm.
int update_protected_pms(ENTITY_ID id, int row, const TRAILS_TrailStruct &t)
{
    const TRAILS_TimeSlotsStruct &s = t.TimeSlots;
    bool abr = t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR;
    Pm pm;
    // No good_type test here, unlike the destinations below, so a radio source is counted as well.
    if (local(t.SrcEdge)) {
        if (feed_endpoint(id, row, s.TS[0], t.SrcEdge, TPME_Endpoint1TickHandle, abr, &pm) != 0)
            return -1;
        DM_LogMsg(id, LOCAL_DBG,
                  "TRAILS_UpdateLocalTrailsPMs: Updated SNCP primary index(%d) TS(%d) CRC(%d) SignalFailure(%d) RdiDetected(%d)\n",
                  row, int(s.TS[0]), int(pm.crc), int(pm.sf), int(pm.rdi));
        // In protected-abr mode the secondary slot is read only while it is the active path.
        // Otherwise its counters do not tick and its alarms keep their last state.
        if (!abr || t.ProtectedTrailData.ActiveTrail == TRAILS_PROTECTED_PATH_TYPE_SECONDARY) {
            if (feed_endpoint(id, row, s.TS[1], t.SrcEdge, TPME_Endpoint2TickHandle, abr, &pm) != 0)
                return -1;
            DM_LogMsg(id, LOCAL_DBG,
                      "TRAILS_UpdateLocalTrailsPMs: Updated SNCP secondary index(%d) TS(%d) CRC(%d) SignalFailure(%d) "
                      "RdiDetected(%d)\n",
                      row, int(s.TS[1]), int(pm.crc), int(pm.sf), int(pm.rdi));
        }
    }
    int ts[3];
    protected_dest_slots(s, ts);
    if (ts[1] < 0)
        ts[1] = ts[2] = 0;
    const TRAILS_TrailEdgeStruct &d1 = t.DestEdgeList[1], &d2 = t.DestEdgeList[2];
    if (local(d1) && good_type(d1.IfType)) {
        if (feed_endpoint(id, row, ts[1], d1, TPME_Endpoint3TickHandle, abr, &pm) != 0)
            return -1;
        DM_LogMsg(id, LOCAL_DBG,
                  "TRAILS_UpdateLocalTrailsPMs: SNCP endpoint3 index(%d) TS(%d) CRC(%d) SignalFailure(%d) RdiDetected(%d)\n",
                  row, ts[1], int(pm.crc), int(pm.sf), int(pm.rdi));
    }
    if (!local(d2) || !good_type(d2.IfType))
        return 0;
    if (feed_endpoint(id, row, ts[2], d2, TPME_Endpoint4TickHandle, abr, &pm) != 0)
        return -1;
    DM_LogMsg(id, LOCAL_DBG,
              "TRAILS_UpdateLocalTrailsPMs: SNCP endpoint4 index(%d) TS(%d) CRC(%d) SignalFailure(%d) RdiDetected(%d)\n",
              row, ts[2], int(pm.crc), int(pm.sf), int(pm.rdi));
    return 0;
}

// ---------------------------------------------------------------------------------------
// Local service status

// Whether the received id is printable for the log.
bool printable(const char *text)
{
    // Stops at the terminator or after 17 characters. Blanks and control characters make the id
    // unprintable, and the cast is needed because isgraph is undefined for negative char values.
    for (int i = 0; i < 17 && text[i] != '\0'; i++)
        if (!std::isgraph(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Compares the id received on the slot with the configured one and adds the mismatch bit to
// status, leaving bits already there. Types without a trail id return 0 with status unchanged.
int check_endpoint(ENTITY_ID id, int row, const TRAILS_TrailEdgeStruct &e, int ts, const char *configured,
                   uint32_t *status)
{
    DM_LogMsg(id, LOCAL_DBG, " TRAILS_HandleLocalTrailEndpointServiceStatus: IndexInDb(%d) ifType(%d) TimeSlot(%d)\n", row,
              int(e.IfType), ts);
    if (!good_type(e.IfType))
        return 0;
    char received[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
    if (TRAILS_GetTrailId(id, e.IfType, e.IfNum, ts, received) != 0)
        return TRAILS_Unexpected("TRAILS_GetTrailId", __LINE__);
    // Forces an end on the text before it is printed and compared, whatever the read left in the
    // buffer.
    received[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
    DM_LogMsg(id, LOCAL_DBG, " TRAILS_HandleLocalTrailEndpointServiceStatus: HWTrailId(%s) DBTrailId(%s)\n",
              printable(received) ? received : "INVALID", configured);
    if (std::strcmp(received, configured) != 0) {
        DM_LogMsg(id, LOCAL_DBG, "TrailId Mismatch Found\n");
        *status |= STATUS_ID_MISMATCH;
    }
    return 0;
}

// An end point's check plus its alarms: 0x10 for signal failure, 0x20 for RDI when asked.
int check_with_alarms(ENTITY_ID id, int row, const TRAILS_TrailEdgeStruct &e, int ts, const char *configured, bool rdi,
                      uint32_t *status)
{
    if (check_endpoint(id, row, e, ts, configured, status) != 0)
        return -1;
    // These alarms were set by the PM step of the same pass, so that step has to come first. An
    // alarm that cannot be read fails the check and is not taken as clear.
    int sf = alarm_raised(id, "local-trail-signal-failure", ts);
    int rd = rdi ? alarm_raised(id, "local-trail-rdi-detected", ts) : 0;
    if (sf < 0 || rd < 0)
        return -1;
    if (sf == 1)
        *status |= STATUS_SIGNAL_FAILURE;
    if (rd == 1)
        *status |= STATUS_RDI;
    return 0;
}

// Signal failure hides the other bits, so 0x31 becomes 0x10, while 0x21 stays as it is. Applying
// it twice changes nothing.
uint32_t shown(uint32_t status) { return (status & STATUS_SIGNAL_FAILURE) != 0 ? STATUS_SIGNAL_FAILURE : status; }

// Writes the row's status columns. A failed path status is only logged; the result depends on the
// overall status alone.
int update_local_service_status(ENTITY_ID id, int row, uint32_t a, bool is_protected, uint32_t p, uint32_t q)
{
    a = shown(a), p = shown(p), q = shown(q);
    if (is_protected) {
        DM_LogMsg(id, LOCAL_DBG,
                  "TRAILS_UpdateProtectedLocalServiceStatus(): Set the service status. EntityId(%d) IndexInDb(%d) "
                  "PrimaryPathServiceStatus(0x%x) SecondaryPathServiceStatus(0x%x)\n",
                  int(id), row, p, q);
        if (DM_IntSetByName(id, "local-trail.protected-pri-path-services-status", row, p, DO_DEF) != OK)
            log_err("TRAILS_UpdateProtectedLocalServiceStatus(): Failed setting the trail primary path service status. "
                    "EntityId(%d) IndexInDb(%d) PrimaryPathServiceStatus(0x%x)",
                    int(id), row, p);
        if (DM_IntSetByName(id, "local-trail.protected-sec-path-services-status", row, q, DO_DEF) != OK)
            log_err("TRAILS_UpdateProtectedLocalServiceStatus(): Failed setting the trail secondary path service status. "
                    "EntityId(%d) IndexInDb(%d) secondaryPathServiceStatus(0x%x)",
                    int(id), row, q);
    }
    DM_LogMsg(id, LOCAL_DBG,
              "TRAILS_UpdateLocalServiceStatus(): Set the service status. EntityId(%d) IndexInDb(%d) ServiceStatus(0x%x)\n",
              int(id), row, a);
    if (DM_IntSetByName(id, "local-trail.services-status", row, a, DO_DEF) != OK) {
        log_err("TRAILS_UpdateLocalServiceStatus(): Failed setting the trail service status.EntityId(%d) IndexInDb(%d) "
                "ServiceStatus(0x%x)",
                int(id), row, a);
        return -1;
    }
    return 0;
}

// Collects three statuses: a for the whole row, p for the primary path and q for the secondary.
// Each check adds bits to the one it is given, so a source and a destination on this unit can both
// contribute to the same value.
int handle_local_service_status(ENTITY_ID id, int row, TRAILS_TrailStruct &t)
{
    const TRAILS_TimeSlotsStruct &s = t.TimeSlots;
    TRAILS_ProtectedTrailDataStruct &pd = t.ProtectedTrailData;
    bool is_protected = TRAILS_IsProtected(t.ProtectedTrail);
    bool abr = t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR;
    uint32_t a = 0, p = 0, q = 0;
    const TRAILS_TrailEdgeStruct &src = t.SrcEdge;
    // A radio source is watched only on protected rows. It has no trail id to compare, so only its
    // alarms count.
    if (local(src) && (good_type(src.IfType) || (src.IfType == TRAILS_IF_TYPE_RADIO && is_protected))) {
        if (!is_protected) {
            int ts = s.NumOfTS == 2 ? s.TS[1] : s.TS[0];
            if (check_with_alarms(id, row, src, ts, t.Id, false, &a) != 0)
                return -1;
        } else {
            if (check_with_alarms(id, row, src, s.TS[0], t.Id, abr, &p) != 0)
                return -1;
            // In protected-abr mode a good primary path that is in use leaves the secondary unread
            // and marked 0x40. As soon as the primary shows any status bit, the secondary is
            // checked too.
            if (abr && pd.ActiveTrail != TRAILS_PROTECTED_PATH_TYPE_SECONDARY && p == 0)
                q = STATUS_NA;
            else if (check_with_alarms(id, row, src, s.TS[1], t.Id, abr, &q) != 0)
                return -1;
            // The row's status follows the path in use, and anything other than primary takes the
            // secondary's.
            a = pd.ActiveTrail != TRAILS_PROTECTED_PATH_TYPE_PRIMARY ? q : p;
        }
    }
    uint32_t dests = 0;
    if (DM_IntGetByName(id, "local-trail.num-dests", row, &dests, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntGetByName(local-trail.num-dests)", __LINE__);
    const TRAILS_TrailEdgeStruct &d1 = t.DestEdgeList[1], &d2 = t.DestEdgeList[2];
    if (dests == 1) {
        // Adds to the bits the source may already have left in a.
        if (local(d1) && good_type(d1.IfType) && check_with_alarms(id, row, d1, s.TS[0], t.Id, false, &a) != 0)
            return -1;
    } else if (is_protected) {
        int ts[3];
        // Each destination adds to the status of its own path; a was settled from the source above
        // and is not changed here. A slot of -1 leaves the destination out.
        protected_dest_slots(s, ts);
        if (local(d1) && good_type(d1.IfType) && ts[1] >= 0 && check_with_alarms(id, row, d1, ts[1], t.Id, abr, &p) != 0)
            return -1;
        if (local(d2) && good_type(d2.IfType) && ts[2] >= 0 && check_with_alarms(id, row, d2, ts[2], t.Id, abr, &q) != 0)
            return -1;
    }
    // Kept in the record because revertive_step tests the primary path's signal-failure bit later
    // in this pass.
    pd.PrimaryPathServiceStatus = shown(p);
    pd.SecondaryPathServiceStatus = shown(q);
    t.ServiceStatus = shown(a);
    return update_local_service_status(id, row, a, is_protected, p, q);
}

// ---------------------------------------------------------------------------------------
// Interface masks

struct Masks {
    // One row per family, each as wide as the largest family needs; the shorter ones use only
    // their first bytes.
    uint8_t avail[4][12], src[4][12], clk[4][12], used[4][12];
    void start()
    {
        // The three availability masks begin with each interface free and the used mask with none,
        // so with no trails processed everything is offered.
        std::memset(avail, 0xFF, sizeof avail);
        std::memset(src, 0xFF, sizeof src);
        std::memset(clk, 0xFF, sizeof clk);
        std::memset(used, 0, sizeof used);
    }
};

// Families in the order of the trail interface types: tdm (line), radio, sdh (stm-1), pw.
enum Family { TDM = 0, RADIO = 1, SDH = 2, PW = 3 };
// Mask sizes in bytes, one bit per interface: room for 32 lines, 96 radio, 96 stm-1 and 16 pw
// interfaces.
constexpr int FAMILY_BYTES[4] = {4, 12, 12, 2};
const char *const FAMILY_NAMES[4] = {"tdm", "radio", "sdh", "pw"};

// Interfaces count from 1, so number 10 is bit 1 of byte 1. Number 0, the mark of a remote end,
// and numbers past the family's size change nothing.
void bit(uint8_t *mask, int family, uint32_t n, bool on)
{
    if (n == 0 || (n - 1) / 8 >= uint32_t(FAMILY_BYTES[family]))
        return;
    uint8_t b = uint8_t(1u << ((n - 1) % 8));
    if (on)
        mask[(n - 1) / 8] |= b;
    else
        mask[(n - 1) / 8] &= uint8_t(~b);
}

// Writes four masks for each of the four families. A failed write is logged and the remaining ones
// are still made.
void publish_masks(const Masks &m)
{
    struct Out {
        const char *prefix;
        const uint8_t (*mask)[12];
    };
    const Out outs[4] = {{"available-%s-interfaces", m.avail},
                         {"available-sync-src-%s-interfaces", m.src},
                         {"sync-trail-%s-interfaces", m.used},
                         {"available-sync-clk-%s-interfaces", m.clk}};
    static const int ORDER[4] = {RADIO, SDH, TDM, PW};
    for (const Out &o : outs)
        for (int f : ORDER) {
            // The prefix is itself a format that takes the family name, giving for example
            // /interfaces/available-radio-interfaces.
            char name[64], path[96];
            std::snprintf(name, sizeof name, o.prefix, FAMILY_NAMES[f]);
            std::snprintf(path, sizeof path, "/interfaces/%s", name);
            if (DM_BufferSet(path, FAMILY_BYTES[f], o.mask[f], DO_DEF) != OK)
                log_err("TRAILS_ProcessLocalTrails: failed setting %s", path);
        }
}

// Runs one row's steps in their required order on the shared record and stops at the first that
// fails, so later steps do not work on a state that was not refreshed.
int process_local_trail(ENTITY_ID id, int row, TRAILS_TrailStruct &t)
{
    // A reserved row has nothing to watch, yet the caller still takes its interfaces out of the
    // masks.
    if (t.Activation == TRAILS_ACTIVATION_RESERVED)
        return 0;
    DM_LogMsg(id, LOCAL_DBG, " TRAILS_ProcessLocalTrail(): IndexInDb = %d.\n", row);
    DM_LogMsg(id, LOCAL_DBG, " TRAILS_ProcessLocalTrail(): Read DB information. IndexInDb(%d) \n", row);
    DM_LogMsg(id, LOCAL_DBG, " TrailId(%s) Timeslot(%d) Activation(%d)\n", t.Id, int(t.TimeSlots.TS[0]),
              int(t.Activation));
    // Only an answer of exactly 1 starts the selector steps; any other result is treated as no
    // source here.
    bool sncp_source = TRAILS_IsLocalProtectedTrailWithSource(id, &t) == 1;
    if (sncp_source) {
        if (update_protected_status(id, row, t) != 0)
            return TRAILS_Unexpected("TRAILS_UpdateLocalProtectedTrailStatus", __LINE__);
        if (update_active_path_time(row, t) != 0)
            return TRAILS_Unexpected("TRAILS_UpdateLocalProtectedTrailsActivePathTime", __LINE__);
    }
    int rc = TRAILS_IsProtected(t.ProtectedTrail) ? update_protected_pms(id, row, t) : update_unprotected_pms(id, row, t);
    if (rc != 0)
        return TRAILS_Unexpected("TRAILS_UpdateLocalTrailsPMs", __LINE__);
    if (handle_local_service_status(id, row, t) != 0)
        return TRAILS_Unexpected("TRAILS_HandleLocalTrailServiceStatus", __LINE__);
    // Placed after the status step because the timer decides on the primary path status computed
    // there.
    if (sncp_source && t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR)
        revertive_step(id, row, t);
    return 0;
}

}  // namespace

// Reads one slot's counters through the call for the interface type. The outputs are written only
// after a good read; for any other type the result is 0 and they keep the caller's values.
int TRAILS_GetLocalTrailPMData(ENTITY_ID, int index, int ts, uint32_t if_type, uint32_t if_num, uint32_t *crc,
                               uint32_t *signal_failure, uint32_t *rdi)
{
    if (crc == nullptr || signal_failure == nullptr || rdi == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    // The hardware calls fill narrower integers, so the values are read into locals and widened at
    // the end.
    uint16_t c = 0;
    uint8_t sf = 0, r = 0;
    int rc;
    switch (if_type) {
    case TRAILS_IF_TYPE_RADIO: rc = HW_API_XC_GetLvdsToVcPMData(ts, &c, &sf, &r); break;
    case TRAILS_IF_TYPE_LINE: rc = HW_API_XC_GetLvdsToLinePMData(ts, &c, &sf, &r, int(if_num)); break;
    case TRAILS_IF_TYPE_STM1: rc = HW_API_STM_GetLvdsToStmPMData(ts, &c, &sf, &r); break;
    case TRAILS_IF_TYPE_PW_TDM_PORT: rc = HW_API_XC_GetLvdsToLinePMData(ts, &c, &sf, &r, int(if_num) + PW_LINE_OFFSET); break;
    default: return 0;
    }
    if (rc != 0) {
        log_err("TRAILS_GetLocalTrailPMData: failed reading the PM of time slot %d, type %u, interface %u (row %d)", ts,
                if_type, if_num, index);
        return -1;
    }
    *crc = c, *signal_failure = sf, *rdi = r;
    return 0;
}

// Marks the interfaces of one trail as taken. The masks build up over calls, so the caller
// prepares them once before the first row.
int TRAILS_UpdateAvailableInterfaces(ENTITY_ID, const TRAILS_TrailStruct *t, uint8_t avail[4][12], uint8_t src[4][12],
                                     uint8_t clk[4][12], uint8_t used[4][12], uint32_t *used_radio_vcs)
{
    if (used_radio_vcs == nullptr) {
        log_err("In TRAILS_UpdateAvailableInterfaces, usedRadioVcs == NULL");
        return -1;
    }
    if (t == nullptr || avail == nullptr || src == nullptr || clk == nullptr || used == nullptr) {
        log_err("In TRAILS_UpdateAvailableInterfaces, available_radio_ifs == NULL");
        return -1;
    }
    const TRAILS_TrailEdgeStruct *edges[3] = {&t->DestEdgeList[1], &t->DestEdgeList[2], &t->SrcEdge};
    // Only an operational, unprotected trail offers its interfaces as a sync source; for other
    // trails the bit is cleared.
    bool gives_source = t->Activation == TRAILS_ACTIVATION_OPERATIONAL && !TRAILS_IsProtected(t->ProtectedTrail);
    for (const TRAILS_TrailEdgeStruct *e : edges) {
        // The type is used directly as the family index of the four-row masks, so it has to be
        // checked first. Edges handled before a bad one keep their changes.
        if (e->IfType > TRAILS_IF_TYPE_PW_TDM_PORT) {
            log_err("In TRAILS_Read_All_AvailableInterfaces, Type %d", int(e->IfType));
            return -1;
        }
        int f = int(e->IfType);
        uint32_t n = e->IfNum;
        bit(avail[f], f, n, false);
        bit(src[f], f, n, gives_source);
        bit(clk[f], f, n, false);
        bit(used[f], f, n, true);
        // Only this unit's VCs: a remote end keeps its type with interface number 0.
        if (f == RADIO && n != 0)
            ++*used_radio_vcs;
    }
    return 0;
}

// One pass over the whole table. On a unit that is neither a cross-connect nor a pdh assembly no
// rows are visited, but the masks still go to the sync module and are published.
int TRAILS_ProcessLocalTrails(ENTITY_ID id)
{
    Masks m;
    m.start();
    uint32_t used_radio_vcs = 0, valid = 0;
    int result = 0;
    bool xc = IDC_BOARD_IsXc() == 1;
    if (xc || INVENTORY_is_pdh_assembles() == 1) {
        // When the compute is disabled, the return comes before publishing, so the masks of the
        // last full pass stay in place.
        if ((TRAILS_ComputeDisableBits & 0x4) != 0)
            return 0;
        for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
            // A busy row is passed over and not waited for, so a command holding it does not hold
            // up the pass.
            if (TRAILS_TryLockLocalRow(row) != 0) {
                DM_LogMsg(id, LOCAL_DBG, "TRAILS_ProcessLocalTrails: local lock in use on trail %d\n", row);
                continue;
            }
            if (TRAILS_GetLocalTrailRecordState(id, row) == TRAILS_VALID_RECORD) {
                TRAILS_TrailStruct t;
                TRAILS_MakeEmptyTrail(&t);
                // The row lock is held from here to the end of the loop body, so each early return
                // has to release it first.
                if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, row) != 0) {
                    TRAILS_UnlockLocalRow(row);
                    return TRAILS_Unexpected("TRAILS_GetLocalTrailEntryFromLocalDbByIndex", __LINE__);
                }
                // A row that fails is logged and the others are still processed.
                result |= process_local_trail(id, row, t);
                // Runs even when the row's processing failed, since the trail occupies its
                // interfaces all the same.
                if (TRAILS_UpdateAvailableInterfaces(id, &t, m.avail, m.src, m.clk, m.used, &used_radio_vcs) != 0) {
                    TRAILS_UnlockLocalRow(row);
                    return TRAILS_Unexpected("TRAILS_UpdateAvailableInterfaces", __LINE__);
                }
                valid++;
            }
            TRAILS_UnlockLocalRow(row);
        }
    }
    int sync_radio_vcs = 0;
    // Must come before publish_masks: the sync module gets the masks by address, and what is
    // published is their content after this call. The used mask is not passed to it.
    if (SYNC_update_available_interfaces_bitmasks(id, m.avail[TDM], m.avail[SDH], m.avail[RADIO], m.avail[PW], m.src[TDM],
                                                  m.src[SDH], m.src[RADIO], m.src[PW], m.clk[TDM], m.clk[SDH],
                                                  m.clk[RADIO], m.clk[PW], &sync_radio_vcs) != OK) {
        log_err("In TRAILS_ProcessLocalTrails: ERROR in SYNC_update_available_interfaces_bitmasks");
        return -1;
    }
    // The published total covers the radio VCs of local trails plus the number the sync call
    // reported.
    used_radio_vcs += uint32_t(sync_radio_vcs);
    publish_masks(m);
    if (DM_IntSetByName(id, "radio-vcs-used-by-trails", 0, used_radio_vcs, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSetByName(radio-vcs-used-by-trails)", __LINE__);
    // The value stored is the number of valid rows handled in this pass, and only a cross-connect
    // unit writes it.
    if (xc && DM_IntSetByName(id, "local-trail-db-crc", 0, valid, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSetByName(local-trail-db-crc)", __LINE__);
    // The results of the rows are combined with OR, so one failed row makes this non-zero although
    // the others were processed and the masks published.
    return result;
}
