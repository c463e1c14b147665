// The sync compute: each second the status of this unit's local sources and the clock alarms
// of the interfaces timed by the sync slot; on the selecting unit the hold-off counters and
// the choice of the active source.
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"

#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "ShelfManager/ShelfManager.h"
#include "Trails/Trails.h"
#include "engine/rm_api.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char *const E1T1_PORT = "/interfaces/pdh/port-group/e1t1-port";
const char *const E1T1_SYNC_CLOCK_PORT = "/interfaces/pdh/port-group/e1t1-sync-clock-port";
// Indexes into SyncState::alarm_text, one saved text per kind of clock. The "unavailable" and
// "signal-failure" alarms of a kind share one entry. This works because a failure is looked for
// only on an interface that passed its check, so one pass never wants both.
enum { TEXT_LINE, TEXT_ETH, TEXT_STM1, TEXT_RADIO, TEXT_PW_LINE, TEXT_PW_REF };

// Builds "path[index]/param": indexed(E1T1_PORT, 3, "clock-source") gives
// "/interfaces/pdh/port-group/e1t1-port[3]/clock-source". The text is cut at 159 characters, so a
// longer path would name another parameter; keep the constants short.
std::string indexed(const char *path, int index, const char *param)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s[%d]/%s", path, index, param);
    return text;
}

// A failure on the sync slot toward the interface of kind (type, number): the signal-failure
// count of the path, as the trails module reads its paths.
int clock_path_failure(int type, int number)
{
    uint32_t crc = 0, failure = 0, rdi = 0;
    if (TRAILS_GetLocalTrailPMData(SYNC_getSyncEntityId(), 0, SYNC_CLOCK_SOURCE_TIME_SLOT, uint32_t(type),
                                   uint32_t(number), &crc, &failure, &rdi) != 0) {
        // An unreadable path counts as no failure, so a clock alarm is not raised only because the
        // trails module gave no data.
        sync_unexpected("TRAILS_GetLocalTrailPMData(sync_id, 0, 180, type, num, ...)", __LINE__);
        return 0;
    }
    // Any non-zero count becomes 1, so 7 failures and 1 failure read the same. The CRC and RDI
    // counts are fetched only because the call returns them together.
    return failure != 0 ? 1 : 0;
}

// The status of one valid local source: errored, or its quality (the candidate for an
// "Automatic" one). -1 when a value it needs cannot be read.
int local_source_errored(ENTITY_ID id, const SYNC_SOURCE &rec, int n, int *candidate, int *radios)
{
    int num = int(rec.sync_edge.IfNum);
    switch (rec.sync_edge.IfType) {
    case SYNC_IF_TYPE_LINE: {
        // A line source without its port module cannot be judged: failed.
        if (sync_alarm_raised(indexed(E1T1_PORT, num, "loss-of-signal").c_str()) == 1)
            return 1;
        uint32_t ais = 0;
        if (sync_get(indexed(E1T1_PORT, num, "ais-detection-status").c_str(), &ais) != OK)
            return 1;
        // The AIS detection parameter must read non-zero for the source to be good. Both a 0 and a
        // failed read make it errored, and the pseudowire line below follows the same rule.
        return ais == 0 ? 1 : 0;
    }
    case SYNC_IF_TYPE_RADIO_VC: {
        // Counted before the enabled check, so a valid radio source keeps the SSM receive
        // interrupt on even while the radio itself is disabled or errored.
        ++*radios;
        *candidate = SYNC_read_ssm_from_src();
        if (RADIO_is_enabled() != 1)
            return 1;
        if (sync_setting("platform/multi-radio/admin") == 2) {
            uint8_t framing = 0;
            if (HW_API_RADIO_DIVERSITY_get_framing_status(&framing) != OK)
                sync_unexpected("HW_API_RADIO_DIVERSITY_get_framing_status(&status)", __LINE__);
            uint32_t admin = 0;
            if (sync_protection(&admin, nullptr) != OK)
                return sync_unexpected("DM_IntGet(MATE_IDU/PROTECTION_ADMIN)", __LINE__);
            // Admin 5 needs both bits of 0x48 set before the source is errored; other values look
            // at 0x40 alone. A status of 0x40 is therefore good under admin 5 and errored
            // otherwise, while 0x48 is errored in both cases.
            return admin == 5 ? ((framing & 0x48) == 0x48 ? 1 : 0) : ((framing & 0x40) != 0 ? 1 : 0);
        }
        return sync_alarm_raised("/radio/framer/radio-lof");
    }
    case SYNC_IF_TYPE_STM_LINE:
        if (SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_STM_LINE, num) != OK)
            return 1;
        return sync_setting(("/interfaces/sdh/stm1/ais-detection-status-on-vc[" + std::to_string(num) + "]").c_str()) !=
                       1
                   ? 1
                   : 0;
    case SYNC_IF_TYPE_PW_LINE: {
        if (SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_PW_LINE, num) != OK)
            return 1;
        uint32_t oper = 0, ais = 0;
        if (sync_get(indexed("/interfaces/pwc/tdm-ports", num, "oper-status").c_str(), &oper) != OK)
            return 1;
        if (oper == 0)
            return 1;
        if (sync_get(("/interfaces/pw-tdm/ais-detection-status[" + std::to_string(num) + "]").c_str(), &ais) != OK)
            return 1;
        return ais == 0 ? 1 : 0;
    }
    case SYNC_IF_TYPE_STM_PHY:
        if (SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_STM_PHY, num) != OK)
            return 1;
        // One raised alarm of the four is enough to fail the source, and the rest are then not
        // read.
        for (const char *a : {"stm1-sfp-not-detected", "stm1-los", "stm1-lof", "stm1-excessive-ber"})
            if (sync_alarm_raised((std::string("/interfaces/sdh/stm1/") + a).c_str()) == 1)
                return 1;
        return 0;
    case SYNC_IF_TYPE_ETH: {
        // The loop below notes the alarm instead of returning at once, because rx_ssm has to be
        // updated for an errored port too.
        int errored = 0;
        for (const char *a : {"gbe-loc-alarm", "eth-loc-alarm", "gbe-sfp-alarm", "eth-sfp-alarm"})
            if (sync_alarm_raised((std::string("/interfaces/ethernet/bridge/eth-port[1]/") + a).c_str()) == 1)
                errored = 1;
        uint32_t current = 0;
        if (DM_IntGetByName(id, "local-sync-source-status", n, &current, DO_DEF) != OK)
            return sync_unexpected("DM_IntGetByName(id, LOCAL_SYNC_SOURCE_STATUS, n)", __LINE__);
        *candidate = int(current);
        ESMC_get_state()->rx_ssm = errored != 0 ? uint32_t(SYNC_QUALITY_FAILURE) : current;
        return errored;
    }
    case SYNC_IF_TYPE_PW_REF: {
        if (SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_PW_REF, num) != OK)
            return 1;
        uint32_t ref = 0, v = 0;
        if (sync_get("/interfaces/pwc/export-clk-sys-ref", &ref) != OK)
            return 1;
        // The reference setting decides which clock is judged: 0 fails the source at once, 1 looks
        // at the front panel clock, 2 at the clock recovered from the pseudowire Ethernet port.
        if (ref == 0)
            return 1;
        if (ref == 1) {
            if (sync_get("/interfaces/pwc/front-panel-clock-admin", &v) != OK || v == 3)
                return 1;
            return sync_alarm_raised("/interfaces/pwc/front-panel-clock");
        }
        if (ref == 2) {
            if (sync_get("/interfaces/pwc/clock-recovery", &v) != OK || v != 0)
                return 1;
            if (sync_get("/interfaces/pwc/eth-port-pwc/admin", &v) != OK || v == 3)
                return 1;
            return sync_alarm_raised("/interfaces/pwc/eth-port-pwc/eth-loc-alarm");
        }
        log_err("ERROR: SYNC_compute_local_sync_source_status - illegal value in EXPORT_CLK_SYS_REF parameter");
        return 0;
    }
    // The only caller skips types above SYNC_IF_TYPE_PW_REF, and each type from 0 to 6 has its own
    // case above.
    default:
        return 0;
    }
}

void clear_alarm(ENTITY_ID id, const char *name, int text)
{
    // With wanted 0 the new text is not used, so it may be empty; the saved text goes with the
    // clearing.
    SYNC_update_clock_alarm(id, name, 0, sync_state().alarm_text[text], "");
}

// Each step is logged on failure and does not stop the next one, so a source that cannot be read
// does not hold back the clock alarms or the ESMC timeout. The result is OK in every case.
int SYNC_localCompute(ENTITY_ID id)
{
    if (SYNC_compute_local_sync_source_status(id) != OK)
        sync_unexpected("SYNC_compute_local_sync_source_status(id)", __LINE__);
    if (SYNC_compute_local_sync_clock_status(id) != OK)
        sync_unexpected("SYNC_compute_local_sync_clock_status(id)", __LINE__);
    if (ESMC_handle_timeout() != OK)
        log_err("%s() - Error: Failed to handle timeout %d.", __func__, __LINE__);
    return OK;
}

}  // namespace

// Walks the four local records, has local_source_errored judge each valid one and stores the
// resulting status. An ERROR on the way returns at once: later sources keep their old status, and
// neither the interrupt mask nor its counter is touched.
int SYNC_compute_local_sync_source_status(ENTITY_ID id)
{
    SyncState &s = sync_state();
    int candidate = SYNC_QUALITY_FAILURE, radios = 0;
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (DM_BufferGetByName(id, LOCAL_SYNC_SOURCE_PARAM, n, SYNC_SOURCE_SIZE, &rec, DO_DEF) != OK)
            return sync_unexpected("DM_BufferGet(full_path_str, SYNC_SOURCE_SIZE, &sync_source, DO_DEF)", __LINE__);
        // The status stored for a skipped record is left as it stands.
        if (rec.valid != 1 || rec.sync_edge.IfType > SYNC_IF_TYPE_PW_REF)
            continue;
        int errored = local_source_errored(id, rec, n, &candidate, &radios);
        if (errored == ERROR)
            return ERROR;
        // An error wins over everything, then a configured quality, then the candidate. With
        // quality 4 configured, a good source gets 4 and an errored one SYNC_QUALITY_FAILURE; with
        // quality 0 a good source takes the candidate.
        int status = errored ? SYNC_QUALITY_FAILURE : rec.quality != 0 ? int(rec.quality) : candidate;
        uint32_t current = 0;
        if (DM_IntGetByName(id, "local-sync-source-status", n, &current, DO_DEF) != OK)
            return sync_unexpected("DM_IntGetByName(id, LOCAL_SYNC_SOURCE_STATUS, n)", __LINE__);
        // Written only on a change, so a steady source causes no parameter write each second.
        if (int(current) != status &&
            DM_IntSetByName(id, "local-sync-source-status", n, uint32_t(status), DO_DEF) != OK)
            return sync_unexpected("DM_IntSetByName(id, LOCAL_SYNC_SOURCE_STATUS, n)", __LINE__);
    }
    // The SSM receive interrupt is on exactly while the unit has a valid local radio source.
    if (s.ssm_mask_counter > 0 && radios == 0 && HW_API_COMMON_set_ssm_irq_mask_reg(1) != OK)
        sync_unexpected("HW_API_COMMON_set_ssm_irq_mask_reg(1)", __LINE__);
    // The mask register is written only when the count leaves or reaches zero, 1 masking and 0
    // unmasking. Going from 0 to 2 radio sources writes 0, from 2 to 1 writes nothing, and from 1
    // to 0 writes 1.
    if (s.ssm_mask_counter == 0 && radios > 0 && HW_API_COMMON_set_ssm_irq_mask_reg(0) != OK)
        sync_unexpected("HW_API_COMMON_set_ssm_irq_mask_reg(0)", __LINE__);
    s.ssm_mask_counter = radios;
    return OK;
}

// Brings one alarm to the wanted state and touches it only when something changes. The caller's
// saved buffer holds the text the alarm was last raised with and must have room for
// SYNC_ALARM_TEXT + 1 bytes, since the final copy uses that size.
int SYNC_update_clock_alarm(ENTITY_ID id, const char *alarm, int wanted, char *saved, const char *text)
{
    int state = 0;
    if (DM_AlarmGetByName(id, alarm, 1, &state) != OK)
        return sync_unexpected("DM_AlarmGetByName(id, alarm)", __LINE__);
    if (wanted == 0) {
        if (state > 0)
            DM_AlarmSetByName(id, alarm, 1, ALARM_CLEAR, saved);
        return OK;
    }
    if (state <= 0) {
        DM_AlarmSetByName(id, alarm, 1, ALARM_RAISE, text);
    } else if (std::strncmp(saved, text, SYNC_ALARM_TEXT) != 0) {
        DM_AlarmSetByName(id, alarm, 1, ALARM_CLEAR, saved);
        DM_AlarmSetByName(id, alarm, 1, ALARM_RAISE, text);
    }
    std::snprintf(saved, SYNC_ALARM_TEXT + 1, "%s", text);
    return OK;
}

// Checks each interface that takes its clock from the sync slot: first whether it exists on this
// unit, then whether its path shows a signal failure. The alarms follow from that, and one problem
// anywhere sets the service status.
int SYNC_compute_local_sync_clock_status(ENTITY_ID id)
{
    SyncState &s = sync_state();
    int standby = sync_is_standby_main();
    if (standby == ERROR)
        return sync_unexpected("DM_IntGet(MATE_IDU/PROTECTION_ADMIN|PROTECTION_MODE)", __LINE__);
    // The standby main unit judges no clock. It clears the line, Ethernet, STM-1 and radio alarms
    // and returns before any path is read.
    if (standby == 1) {
        clear_alarm(id, "sync-line-clock-unavailable", TEXT_LINE);
        clear_alarm(id, "sync-line-clock-signal-failure", TEXT_LINE);
        clear_alarm(id, "sync-eth-clock-signal-failure", TEXT_ETH);
        clear_alarm(id, "sync-stm1-clock-unavailable", TEXT_STM1);
        clear_alarm(id, "sync-stm1-clock-signal-failure", TEXT_STM1);
        clear_alarm(id, "sync-radio-clock-unavailable", TEXT_RADIO);
        clear_alarm(id, "sync-radio-clock-signal-failure", TEXT_RADIO);
        return OK;
    }
    bool problem = false;
    char text[SYNC_ALARM_TEXT + 1];
    // The lambda reads text by reference, so each block below must fill text before its first
    // update call, or the alarm would name the previous block's interface. It also gathers every
    // wanted alarm into problem for the service status at the end.
    auto update = [&](const char *alarm, bool wanted, int slot) {
        problem = problem || wanted;
        SYNC_update_clock_alarm(id, alarm, wanted ? 1 : 0, s.alarm_text[slot], text);
    };

    // Line.
    int port = int(sync_setting(E1T1_SYNC_CLOCK_PORT));
    std::snprintf(text, sizeof text, "E1/T1 line %d", port);
    if (port > 0) {
        bool legal = SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_LINE, port) == OK;
        update("sync-line-clock-unavailable", !legal, TEXT_LINE);
        // The conditions run left to right: the path is read only for a line that exists and whose
        // own clock-source is 1. A missing line thus raises only the "unavailable" alarm.
        bool failure = legal && sync_setting(indexed(E1T1_PORT, port, "clock-source").c_str()) == 1 &&
                       clock_path_failure(SYNC_IF_TYPE_LINE, port) == 1;
        update("sync-line-clock-signal-failure", failure, TEXT_LINE);
    } else {
        // With no port chosen both alarms are still updated, so that ones raised for an earlier
        // port are cleared.
        update("sync-line-clock-unavailable", false, TEXT_LINE);
        update("sync-line-clock-signal-failure", false, TEXT_LINE);
    }

    // Ethernet: a failure does not count while Ethernet of this slot is the active source.
    std::snprintf(text, sizeof text, "Ethernet");
    // Stays false when the active source cannot be read, so a path failure raises the alarm only
    // once it is known that this slot's Ethernet is not the source. On slot 2, an active Ethernet
    // source of slot 2 suppresses the alarm and one of slot 3 does not.
    bool eth_failure = false;
    if (sync_setting("/interfaces/ethernet/clock-source") == 1 && clock_path_failure(SYNC_IF_TYPE_LINE, 0) == 1) {
        SYNC_SOURCE active{};
        int number = -1;
        if (SYNC_getActiveSyncSource(&active, &number) == OK) {
            bool own = active.valid == 1 && active.sync_edge.IfType == SYNC_IF_TYPE_ETH &&
                       int(active.sync_edge.SlotId) == sync_own_slot();
            if (own)
                DM_LogMsg(id, SYNC_DEBUG_FLAG_LOCAL_COMPUTE,
                          "DEBUG: SYNC_compute_local_sync_clock_status - Ethernet is active sync source (%d)\n", number);
            eth_failure = !own;
        }
    }
    update("sync-eth-clock-signal-failure", eth_failure, TEXT_ETH);

    // STM-1 VC.
    int vc = int(sync_setting("/interfaces/sdh/stm1/sync-clock-source-vc"));
    std::snprintf(text, sizeof text, "STM-1 VC %d", vc);
    // A VC of 0 makes both alarms unwanted. A VC above 0 that fails the check gives "unavailable"
    // alone, and one that passes can give only "signal-failure". The radio and pseudowire line
    // blocks work the same way.
    bool stm_legal = vc > 0 && SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_STM_LINE, vc) == OK;
    update("sync-stm1-clock-unavailable", vc > 0 && !stm_legal, TEXT_STM1);
    update("sync-stm1-clock-signal-failure", stm_legal && clock_path_failure(SYNC_IF_TYPE_STM_LINE, 0) == 1, TEXT_STM1);

    // Radio.
    int channel = int(sync_setting("/radio/sync-clock-source-channel"));
    std::snprintf(text, sizeof text, "Radio CH %d", channel);
    // The radio must be enabled before its channel is checked; a chosen channel with the radio
    // disabled is reported as unavailable.
    bool radio_ok = channel > 0 && RADIO_is_enabled() == 1 &&
                    SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_RADIO_VC, channel) == OK;
    update("sync-radio-clock-unavailable", channel > 0 && !radio_ok, TEXT_RADIO);
    update("sync-radio-clock-signal-failure", radio_ok && clock_path_failure(SYNC_IF_TYPE_RADIO_VC, 0) == 1,
           TEXT_RADIO);

    // Pseudowire line.
    int line = int(sync_setting("/interfaces/pw-tdm/pw-line-clock"));
    std::snprintf(text, sizeof text, "PW line clock %d", line);
    bool pw_legal = line > 0 && SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_PW_LINE, line) == OK;
    update("sync-pw-line-clock-unavailable", line > 0 && !pw_legal, TEXT_PW_LINE);
    update("sync-pw-line-clock-signal-failure", pw_legal && clock_path_failure(SYNC_IF_TYPE_PW_LINE, line) == 1,
           TEXT_PW_LINE);

    // Pseudowire reference.
    std::snprintf(text, sizeof text, "PW Refernce Clock ");
    bool ref_sync = sync_setting("/interfaces/pw-tdm/pw-reference-clock") == 1;
    bool ref_legal = ref_sync && SYNC_isLocalEdgeLegal(id, SYNC_IF_TYPE_PW_LINE, line) == OK;
    update("sync-pw-ref-clock-unavailable", ref_sync && !ref_legal, TEXT_PW_REF);
    update("sync-pw-ref-clock-signal-failure", ref_legal && clock_path_failure(SYNC_IF_TYPE_PW_LINE, 17) == 1,
           TEXT_PW_REF);

    if (DM_IntSetByName(id, "local-sync-service-status", 0, problem ? 1 : 0, DO_DEF) != OK)
        sync_unexpected("DM_IntSetByName(id, LOCAL_SYNC_SERVICE_STATUS)", __LINE__);
    return OK;
}

// One tick of the selecting unit: reads the four records and statuses, moves the hold-off
// counters, lets SYNC_SourceDecision choose, and at intervals rewrites the slots' local records.
// The counters must move before the decision, which takes only sources whose counter is 0.
int SYNC_globalCompute(ENTITY_ID id)
{
    SyncState &s = sync_state();
    SYNC_SOURCE records[SYNC_SOURCES]{};
    int statuses[SYNC_SOURCES]{};
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        if (DM_BufferGetByName(id, SYNC_SOURCE_PARAM, n, SYNC_SOURCE_SIZE, &records[n - 1], DO_DEF) != OK) {
            log_err("ERROR in SYNC_Compute failed on DM_BufferGetByName(SYNC_SOURCE) \n");
            return ERROR;
        }
        const SYNC_SOURCE &r = records[n - 1];
        // A status that cannot be read this tick (the unit holding the source did not answer
        // in time) counts as a failure for the tick: the other sources are still decided on,
        // and a source that stops answering is left as a failed one would be.
        if (SYNC_getSyncSourceStatus(n, int(r.valid), int(r.sync_edge.SlotId), &statuses[n - 1]) != OK) {
            sync_unexpected("SYNC_getSyncSourceStatus(n, valid, slot, &status)", __LINE__);
            statuses[n - 1] = SYNC_QUALITY_FAILURE;
        }
        // The counter is -1 while a source is failed, above 0 while it waits after recovering, and
        // 0 when it may be chosen. With a revertive timer of 3, the first good tick sets 3 and the
        // next three give 2, 1 and 0, so the source can be chosen in that last tick. A timer of 0
        // makes it eligible at once.
        int &h = s.hold_off[n - 1];
        int status = statuses[n - 1];
        if (h < 0) {
            if (status >= 1 && status <= 15) {
                uint32_t revertive = 0;
                if (DM_IntGetByName(id, "sync-source-revertive-timer", 0, &revertive, DO_DEF) != OK)
                    sync_unexpected("DM_IntGetByName(id, SYNC_SOURCE_REVERTIVE_TIMER)", __LINE__);
                h = int(revertive);
            }
        } else if (status == SYNC_QUALITY_FAILURE) {
            // A failure during the wait drops the count, so a flapping source has to start the
            // full wait again.
            h = -1;
        } else if (h > 0) {
            h--;
        }
    }
    if (SYNC_SourceDecision(records, statuses) != OK) {
        log_err("SYNC_compute: SYNC_SourceDecision failed \n");
        return ERROR;
    }
    // The rewrite below runs when the countdown reaches 0. A tick whose decision failed has
    // returned already and does not count.
    if (--s.fix_countdown > 0)
        return OK;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_COMPUTE, "\nDEBUG:  SYNC_compute: Fixing local DBs\n");
    bool standalone = SYNC_isStandalone() == 1;
    // A stand-alone unit is slot 0 and handles only itself; in a shelf, slots 1 to 6 are visited.
    int first = standalone ? 0 : 1, last = standalone ? 0 : 6;
    int rc = OK;
    for (int slot = first; slot <= last && rc == OK; slot++) {
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, standalone ? 1 : 0, &alive) != OK) {
            rc = ERROR;
            break;
        }
        // The link is asked about only for other units' slots. An unreachable slot is skipped
        // without an error and gets its turn in a later round, whereas a failed rewrite ends this
        // round.
        bool reachable = slot == 0 || slot == sync_own_slot() || RM_IsConnected(slot) == 1;
        if (alive == 1 && reachable && SYNC_fixLocalSyncSources(slot) != OK)
            rc = sync_unexpected("SYNC_fixLocalSyncSources(slot)", __LINE__);
    }
    // Restarted after a failed round too, so the next try comes a whole period later, not at the
    // next tick.
    s.fix_countdown = SYNC_FIX_PERIOD;
    return rc;
}

namespace {

// The sets of each shelf-wide source that their hooks accepted, and the newest of each: the
// tick's own writes are not among them.
struct SourceSets {
    std::mutex lock;
    uint32_t count[SYNC_SOURCES] = {};
    SYNC_SOURCE latest[SYNC_SOURCES] = {};
};

SourceSets &source_sets()
{
    static auto *sets = new SourceSets;  // never destroyed: hooks may run while the process exits
    return *sets;
}

// Set only around the tick's own write. Being per thread, it hides the sets noted on the writing
// thread, while a set noted on another thread at that moment is still counted.
thread_local bool tick_writes = false;

// Count and record are taken under one lock, so they belong to the same set. Callers compare
// counts only for inequality. The source number must be 1 to 4, as it is not checked here.
uint32_t sets_of(int n, SYNC_SOURCE *latest)
{
    SourceSets &s = source_sets();
    std::lock_guard<std::mutex> g(s.lock);
    *latest = s.latest[n - 1];
    return s.count[n - 1];
}

// Marks source n active or not in its stored record as it stands now, not in the copy the tick
// decided on: a user's set may have replaced the record while the tick read the statuses (the
// set hook does not wait for the tick), and writing the old copy back would undo it. Making a
// source active is given up (1) when its record no longer is the one the tick chose; check_only
// asks only that. The write's own hook first hands the record to the other slots' units, and a
// set of the same source made meanwhile may be stored before this copy: that set's record is
// then written again.
int mark_active(int n, uint8_t active, const SYNC_SOURCE *chosen, bool check_only = false)
{
    SYNC_SOURCE set{};
    // Taken before the record is read. A set arriving at any point between here and the end of the
    // write then shows as a changed count.
    const uint32_t sets = sets_of(n, &set);
    SYNC_SOURCE now{};
    if (sync_read_source(n, SYNC_SOURCE_PARAM, &now) != OK)
        return ERROR;
    if (chosen != nullptr) {
        SYNC_SOURCE a = now, b = *chosen;
        // The active mark is evened out on both copies, so only a real change of the source
        // counts. Comparing bytes works because the 24-byte record has no padding.
        a.active = b.active = 0;
        if (now.valid != 1 || std::memcmp(&a, &b, sizeof a) != 0)
            return 1;
    }
    if (check_only || now.active == active)
        return OK;
    now.active = active;
    tick_writes = true;
    int rc = sync_write_source(n, SYNC_SOURCE_PARAM, now, DO_DEF);
    tick_writes = false;
    SYNC_SOURCE stored{};
    // A changed count alone is not enough: if the stored record already equals the newest set,
    // that set was stored last and nothing is lost. Say the count went from 7 to 8 and the old
    // copy is stored: the eighth set's record is written again.
    if (rc == OK && sets_of(n, &set) != sets && sync_read_source(n, SYNC_SOURCE_PARAM, &stored) == OK &&
        std::memcmp(&stored, &set, sizeof set) != 0) {
        DM_LogMsg(sync_state().id, SYNC_DEBUG_FLAG_SYNC_SRC,
                  "SYNC_SourceDecision: sync-source[%d] was set while its active mark was written; the set is made "
                  "again\n",
                  n);
        rc = sync_write_source(n, SYNC_SOURCE_PARAM, set, DO_DEF);
    }
    return rc;
}

} // namespace

// Records a set of source n for mark_active to find. The tick's own writes are left out, otherwise
// every active mark would look like a set by somebody else and be undone.
void sync_note_source_set(int n, const SYNC_SOURCE &rec)
{
    if (tick_writes || n < 1 || n > SYNC_SOURCES)
        return;
    SourceSets &s = source_sets();
    std::lock_guard<std::mutex> g(s.lock);
    s.count[n - 1]++;
    s.latest[n - 1] = rec;
}

namespace {

// Finds the active source and the best eligible one, then either keeps the active one or moves the
// mark, and last announces a changed quality. Records or statuses passed as null are read here
// instead. It shares the hold-off counters and active_status with the tick, so it must be run
// through sync_serial.
int source_decision(const SYNC_SOURCE *records, const int *statuses)
{
    SyncState &s = sync_state();
    ENTITY_ID id = s.id;
    SYNC_SOURCE active_rec{};
    int active = -1;
    if (SYNC_getActiveSyncSource(&active_rec, &active) != OK) {
        log_err("ERROR in SYNC_SourceDecision failed on SYNC_getActiveSyncSource\n");
        return ERROR;
    }
    int bound = 20, best_status = SYNC_QUALITY_DNU, best = -1;
    SYNC_SOURCE best_rec{};
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (records != nullptr) {
            rec = records[n - 1];
        } else if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) != OK) {
            return sync_unexpected("DM_BufferGetByName(id, SYNC_SOURCE, n)", __LINE__);
        }
        // Non-zero covers both a failed source (-1) and one still waiting out its revertive time.
        if (s.hold_off[n - 1] != 0 || rec.valid != 1)
            continue;
        int status = SYNC_QUALITY_FAILURE;
        if (statuses != nullptr) {
            status = statuses[n - 1];
        } else if (SYNC_getSyncSourceStatus(n, 1, int(rec.sync_edge.SlotId), &status) != OK) {
            log_err("SYNC_SourceDecision: SYNC_getSyncSourceStatus failed for slot %d, source %d\n",
                    int(rec.sync_edge.SlotId), n);
            status = SYNC_QUALITY_FAILURE;
        }
        if (status == SYNC_QUALITY_DNU || status == SYNC_QUALITY_FAILURE)
            continue;
        double score = double(SYNC_quality_order(uint32_t(status))) + 0.1 * double(rec.priority);
        if (score < double(bound)) {
            bound = int(score);
            best_status = status;
            best = n;
            best_rec = rec;
        }
    }
    if (best != active) {
        uint32_t revertive = 0;
        if (DM_IntGetByName(id, "sync-source-revertive-timer", 0, &revertive, DO_DEF) != OK) {
            sync_unexpected("DM_IntGetByName(id, SYNC_SOURCE_REVERTIVE_TIMER)", __LINE__);
            revertive = 0;
        }
        int kept_status = SYNC_QUALITY_FAILURE;
        bool keep = false;
        // With a revertive timer of 0 a usable active source is not replaced: if source 2 is
        // active and source 1 becomes better, 2 stays until its status is do-not-use or failure.
        // With a timer of 30, source 1 takes over once its hold-off has run down. A status that
        // cannot be read does not keep the source.
        if (active >= 1 && active <= SYNC_SOURCES && active_rec.valid == 1 && revertive == 0) {
            if (SYNC_getSyncSourceStatus(active, 1, int(active_rec.sync_edge.SlotId), &kept_status) != OK)
                sync_unexpected("SYNC_getSyncSourceStatus(active, 1, slot, &status)", __LINE__);
            else
                keep = kept_status != SYNC_QUALITY_DNU && kept_status != SYNC_QUALITY_FAILURE;
        }
        if (keep) {
            best_status = kept_status;
            best = active;
            DM_LogMsg(id, SYNC_DEBUG_FLAG_COMPUTE,
                      "SYNC_SourceDecision: active_sync_source = %d, status = %d, revertive timer =  0, no source "
                      "switching\n",
                      active, kept_status);
        } else {
            DM_LogMsg(id, SYNC_DEBUG_FLAG_COMPUTE, "DEBUG:  SYNC_SourceDecision: Changing active source: %d - > %d \n",
                      active, best);
            // The chosen record changed under the tick: decide again at the next one.
            int rc = best >= 1 ? mark_active(best, 1, &best_rec, true) : OK;
            if (rc == OK && active >= 1 && active <= SYNC_SOURCES && mark_active(active, 0, nullptr) != OK) {
                log_err("ERROR in SYNC_SourceDecision failed on DM_BufferSetByName(SYNC_SOURCE=%d) \n", active);
                return ERROR;
            }
            if (rc == OK && best >= 1)
                rc = mark_active(best, 1, &best_rec);
            if (rc == 1) {
                DM_LogMsg(id, SYNC_DEBUG_FLAG_COMPUTE,
                          "DEBUG:  SYNC_SourceDecision: source %d changed meanwhile, no switching \n", best);
                return OK;
            }
            if (rc != OK) {
                log_err("ERROR in SYNC_SourceDecision failed on DM_BufferSetByName(SYNC_SOURCE=%d) \n", best);
                return ERROR;
            }
            // Written after the marks, so a failed marking leaves the old number in place. When no
            // source is eligible, best is -1 and is stored as 4294967295.
            if (DM_IntSetByName(id, "active-sync-source", 0, uint32_t(best), DO_DEF) != OK)
                return sync_unexpected("DM_IntSetByName(id, ACTIVE_SYNC_SOURCE)", __LINE__);
            if (DM_EventSetByName(id, "sync-source-switch", 1) != OK)
                sync_unexpected("DM_EventSetByName(id, SYNC_SOURCE_SWITCH)", __LINE__);
        }
    }
    // Reached with nothing changed on a steady tick, which then sends no event and leaves the SSM
    // timer alone.
    if (s.active_status == best_status && best == active)
        return OK;
    // The event follows the quality, not the source. A switch between two sources of equal quality
    // sends no system clock event but still starts the SSM timer below.
    if (best_status != s.active_status &&
        DM_EventSetByName(id, "sync-source-system-clock", 1, SYNC_quality_str(uint32_t(best_status))) != OK)
        sync_unexpected("DM_EventSetByName(id, SYNC_SOURCE_SYSTEM_CLOCK)", __LINE__);
    s.active_status = best_status == SYNC_QUALITY_FAILURE ? SYNC_QUALITY_DNU : best_status;
    return SYNC_ssm_timer_start();
}

}  // namespace

int SYNC_SourceDecision(const SYNC_SOURCE *records, const int *statuses)
{
    // The lambda holds the caller's pointers by reference, which is valid because sync_serial
    // returns only after the decision has run.
    return sync_serial([&] { return source_decision(records, statuses); });
}

// The module's tick. Local statuses and alarms are refreshed on every unit before a selecting unit
// makes its choice. A failure in the local part is only logged; the result is ERROR only when the
// shelf-wide part fails.
int SYNC_Compute(ENTITY_ID id)
{
    // On the module's engine (the instance's compute runs there), as every series that reads
    // and writes back the records.
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "SYNC_Compute: TAKING sync lock \n");
    SYNC_localCompute(id);
    if (SYNC_isStandalone() == 1 && INVENTORY_is_pdh_assembles() != 1 && TRAILS_GetId() != 0) {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SPECIFIC,
                  "SYNC_Compute: No PDH assemlbed - calling TRAILS_ProcessLocalTrails() to set available bitmasks. \n");
        if (TRAILS_ProcessLocalTrails(TRAILS_GetId()) != 0)
            log_err("SYNC_compute: ERROR in TRAILS_ProcessLocalTrails(). ");
    }
    int rc = OK;
    if (!sync_unit_is_extension()) {
        uint32_t admin = 0, mode = 0;
        // Mode is read only when admin is not 3, as admin 3 selects regardless of it. Otherwise
        // mode must be 0: admin 1 with mode 0 runs the selection, and admin 1 with mode 1 does
        // not. If a read fails, this tick makes no selection and still returns OK.
        if (sync_protection(&admin, nullptr) != OK) {
            log_err("ERROR in SYNC_Compute: DM_IntGet protection_admin failed, slot %d", sync_own_slot());
        } else if (admin != 3 && sync_protection(&admin, &mode) != OK) {
            log_err("ERROR in SYNC_Compute: DM_IntGet protection_mode failed, slot %d", sync_own_slot());
        } else if (admin == 3 || mode == 0) {
            if (SYNC_globalCompute(id) != OK) {
                log_err("SYNC_compute: ERROR in SYNC_globalCompute()");
                rc = ERROR;
            }
        }
    }
    DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "SYNC_compute: RELEASED sync lock \n");
    return rc;
}
