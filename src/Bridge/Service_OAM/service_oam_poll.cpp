// The supervision of the MEP database: every Compute call polls 32 remote and 32 local
// slots against the ONM daemon, derives the local MEPs' defects from the remote MEPs of
// their association, sets "cfm-failure" and now and then makes the daemon forget what it
// learned; the daemon's CFM error alarms update remote MEPs between polls, and every change
// of a remote MEP's most severe fault becomes a "cfm-event".
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "Bridge/Bridge/Bridge.h"

#include "engine/vrex.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstring>
#include <string>

namespace {

// Both are level masks for DM_LogMsg: the first marks database updates, the second marks CFM
// alarms and severity changes.
constexpr uint32_t DEBUG_DB = 0x400000, DEBUG_EVENTS = 0x800000;
constexpr int BITMAP_SIZE = SOAM_BITMAP_SIZE, MAP_SIZE = SOAM_MAP_SIZE;
// SERVICE_OAM_notify tells by these values which list a change came from, so they must match the
// cookies of the subscriptions.
constexpr uint32_t COOKIE_REMOTE = 34, COOKIE_UNEXPECTED = 35;
const char *const REMOTE_LIST = "global-remote-meps-list";
const char *const UNEXPECTED_LIST = "global-remote-meps-unexpected-list";
const char *const FAULT_LIST = "global-remote-meps-fault-list";
const char *const LOCAL_LIST = "global-local-meps-list";

// These keep their place between calls. The two cursors run over slots 0..255 independently, so
// with 32 slots per Compute a full round takes eight calls. The counter paces the learning reset.
uint32_t remote_cursor = 0, local_cursor = 0, compute_counter = 0;

int unexpected(const char *call, int line) { return MK_LogUnexpected(SOAM_MODULE_FILE, call, line); }

const char *up_down(uint32_t v) { return v ? "Up" : "Down"; }
const char *yes_no(uint32_t v) { return v ? "Yes" : "No"; }

}  // namespace

// ----- polls

int SERVICE_OAM_remote_mep_polling(ENTITY_ID id, int count)
{
    // The alarm path changes the same list and the same fault bitmap under this lock. Holding it
    // from the read to the last write keeps a bit set there from being overwritten by an older
    // copy held here.
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits("global-remote-meps-array", BITMAP_SIZE), map("global-remote-meps-map-array", MAP_SIZE),
        faults("global-remote-meps-fault-array", BITMAP_SIZE);
    if (bits.read() != OK || map.read() != OK || faults.read() != OK)
        return ERROR;
    int result = OK;
    // The cursor moves in the loop header, so an empty or failing slot also uses up one of the
    // count. After slot 255 it stands at 256 and is wrapped at the next pass, perhaps in the next
    // call.
    for (int n = 0; n < count; ++n, ++remote_cursor) {
        if (remote_cursor >= 256)
            remote_cursor = 0;
        const uint32_t slot = remote_cursor;
        if (!bits.bit(slot))
            continue;
        // The map turns a slot number into the id, level and VLAN that identify the list record;
        // the rest of the key stays zero.
        remote_mep_elem key{}, old;
        uint32_t mep_id, level, vlan;
        map.entry(slot, &mep_id, &level, &vlan);
        key.mep_id = mep_id;
        key.md_level = uint8_t(level);
        key.vlan_id = vlan;
        {
            SoamPrivileged p;
            if (DM_ListFindAndGetByName(id, REMOTE_LIST, &key, &old) != OK) {
                // a slot that fails every time is passed, so the others are still polled
                result = unexpected("DM_ListFindAndGetByName(id, GLOBAL_REMOTE_MEPS_LIST, &key, &elem)", __LINE__);
                continue;
            }
        }
        // The daemon is asked after the list lookup because the stored record is needed too, both
        // for the index and for the comparison further down.
        smi_cfm_rmep_info rmep{};
        if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, mep_id, int(level), int(vlan), &rmep) != 0) {
            result = unexpected("smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, &rmep)", __LINE__);
            continue;
        }
        remote_mep_elem now;
        // memcmp below also compares padding, so the whole record is zeroed first. The fault bits
        // and the severity then start from the stored values, and the fill routine gets the stored
        // index.
        std::memset(&now, 0, sizeof now);
        now.fault = old.fault;
        now.most_severe = old.most_severe;
        SERVICE_OAM_fill_remote_mep_info(&rmep, old.index, &now);
        // An unchanged MEP is not written back, so a quiet network causes no list replacements and
        // no notifications from this poll.
        if (std::memcmp(&now, &old, sizeof now) != 0) {
            DM_LogMsg(id, DEBUG_DB,
                      "%s:Polling: Remote MEP (ID:%d,level:%d,VLAN:%d) was updated (OP:%s->%s, RDI:%s->%s, "
                      "Int:%d->%d, RDI 0x%x->0x%x)\n",
                      SERVICE_OAM, int(mep_id), int(level), int(vlan), up_down(old.oper_status),
                      up_down(now.oper_status), yes_no(old.rdi), yes_no(now.rdi), old.ccm_interval, now.ccm_interval,
                      old.fault, now.fault);
            SoamPrivileged p;
            // When the replacement fails, the slot's fault bit is left alone as well, so the
            // bitmap keeps describing the record that is still in the list.
            if (DM_ListReplaceByName(id, REMOTE_LIST, &old, &now) != OK) {
                result = unexpected("DM_ListReplaceByName(id, GLOBAL_REMOTE_MEPS_LIST, &old, &new)", __LINE__);
                continue;
            }
        }
        // The bit is set or cleared even if the record did not change, which brings the bitmap
        // back in line with the list. It is written after each polled slot, so a later failure
        // does not lose the earlier results.
        faults.set_bit(slot, now.most_severe != CFM_EVENT_NO_FAULT);
        if (faults.write() != OK)
            return ERROR;
    }
    // After skipped slots this is a failure code although the remaining slots were polled; the
    // caller only logs it.
    return result;
}

namespace {

// Carries the local record through the untyped argument of the list walk.
struct LocalWalk {
    local_mep_elem *local;
};

// Called for each remote record in the range; it adds that record's defects to the local copy.
// Bits are only ever set here, so the result is the union over all records and does not depend on
// their order.
int check_for_rdi_mep(void *rec, void *arg)
{
    auto *r = static_cast<remote_mep_elem *>(rec);
    local_mep_elem *l = static_cast<LocalWalk *>(arg)->local;
    // Translates remote fault bits into local defect bits. A remote with both CFM_EVENT_NO_CCM and
    // CFM_EVENT_IF_DOWN adds SOME_RMEP_CCM_DEFECT and RMEP_IF_STATUS_DEFECT. A remote bit without
    // a row here leaves the local fault as it is.
    static const struct {
        uint32_t remote;
        uint16_t local;
    } map[] = {
        {CFM_EVENT_NO_CCM, SOME_RMEP_CCM_DEFECT},
        {CFM_EVENT_RMEP_UNKNOWN, ERR_CCM_RMEP_UNKNOWN},
        {CFM_EVENT_INTERVAL_MISMATCH, ERR_CCM_INTERVAL_MISMATCH},
        {CFM_EVENT_RMEP_MAC_MISMATCH, ERR_CCM_MAC_MISMATCH},
        {CFM_EVENT_MA_NAME_MISMATCH, XCON_MA_NAME_MISMATCH},
        {CFM_EVENT_MD_NAME_MISMATCH, XCON_MD_NAME_MISMATCH},
        {CFM_EVENT_MD_LEVEL_MISMATCH, XCON_LEVEL_MISMATCH},
        {CFM_EVENT_IF_DOWN, RMEP_IF_STATUS_DEFECT},
        {CFM_EVENT_PORT_DOWN, RMEP_PORT_STATUS_DEFECT},
    };
    // Set for a faultless remote too, because the poll must tell "no remote MEP at all" from
    // "remote MEPs without defects".
    l->rmep_seen = 1;
    for (auto &m : map)
        if (r->fault & m.remote)
            l->fault = uint16_t(l->fault | m.local);
    return 0;
}

// The remote records of the local record's level and VLAN, MEP ids 1..8191.
int walk_remotes(ENTITY_ID id, const char *list, local_mep_elem *copy)
{
    // Both bounds share level and VLAN and differ only in the MEP id, which confines the walk to
    // one association.
    remote_mep_elem from{}, to{};
    from.md_level = to.md_level = copy->md_level;
    from.vlan_id = to.vlan_id = copy->vlan_id;
    from.mep_id = 1;
    to.mep_id = 8192;
    LocalWalk walk{copy};
    // The privilege lasts until the function returns, so it also covers the callbacks made during
    // the walk.
    SoamPrivileged p;
    if (DM_ListRunPartlyByName(id, list, &from, &to, check_for_rdi_mep, &walk) != OK) {
        log_err("%s(): DM_ListRunPartlyByName failed at line %d", "SERVICE_OAM_local_mep_polling", __LINE__);
        return ERROR;
    }
    return OK;
}

}  // namespace

int SERVICE_OAM_local_mep_polling(ENTITY_ID id, int count)
{
    // The remote records must hold still while their defects are being summed up, so the walk runs
    // under the same lock as the remote poll and the alarm path.
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits("global-local-meps-array", BITMAP_SIZE), map("global-local-meps-map-array", MAP_SIZE);
    if (bits.read() != OK || map.read() != OK)
        return ERROR;
    for (int n = 0; n < count; ++n, ++local_cursor) {
        if (local_cursor >= 256)
            local_cursor = 0;
        if (!bits.bit(local_cursor))
            continue;
        uint32_t mep_id, level, vlan;
        map.entry(local_cursor, &mep_id, &level, &vlan);
        local_mep_elem old;
        if (find_local_mep(level, vlan, &old) != OK) {
            log_err("%s(): DM_ListFindAndGetByName failed at line %d", __func__, __LINE__);
            return ERROR;
        }
        // Fields not derived here keep their stored values. The three derived ones restart from
        // zero; otherwise a defect that has gone from the remote MEPs would stay in the local
        // record for good.
        local_mep_elem copy = old;
        copy.ldi = 0;
        copy.fault = 0;
        copy.rmep_seen = 0;
        // Both walks add to the same copy, so the fault and rmep_seen are complete only after the
        // second one. The lines below rely on that.
        if (walk_remotes(id, REMOTE_LIST, &copy) != OK || walk_remotes(id, UNEXPECTED_LIST, &copy) != OK)
            return ERROR;
        // Any defect sets ldi, but the connection status looks only at the CCM defect. With
        // RMEP_IF_STATUS_DEFECT alone, ldi is 1 and the status is still MEP_CONNECTED.
        copy.ldi = copy.fault != 0 ? 1 : 0;
        // The order matters: a MEP with CCM switched off reports CCM_DISABLED whatever its remotes
        // say, and an enabled one that has seen no remote counts as not connected.
        if (!copy.cci_enabled)
            copy.connection_status = CCM_DISABLED;
        else if (copy.rmep_seen)
            copy.connection_status = (copy.fault & SOME_RMEP_CCM_DEFECT) ? MEP_NOT_CONNECTED : MEP_CONNECTED;
        else
            copy.connection_status = MEP_NOT_CONNECTED;
        if (std::memcmp(&copy, &old, sizeof copy) != 0) {
            SoamPrivileged p;
            if (DM_ListReplaceByName(id, LOCAL_LIST, &old, &copy) != OK)
                return unexpected("DM_ListReplaceByName(id, GLOBAL_LOCAL_MEPS_LIST, &old, &new)", __LINE__);
        }
    }
    return OK;
}

// ----- alarm and learning

int SERVICE_OAM_global_cfm_alarm(ENTITY_ID id)
{
    // Outside the active mode the state stays 0, so the call below clears the alarm on such a unit
    // even if its bitmap still shows faults.
    uint32_t mode = 0;
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        return unexpected("DM_IntGet(\"platform/mate-idu/protection-mode\", &mode, DO_DEF)", __LINE__);
    int state = 0;
    if (mode == MATE_IDU_MODE_ACTIVE) {
        // If the bitmap cannot be read, the function leaves before touching the alarm, which then
        // keeps its last state.
        SoamBuffer faults("global-remote-meps-fault-array", BITMAP_SIZE);
        if (faults.read() != OK)
            return ERROR;
        // One bit in any byte is enough, since the alarm stands for all remote MEPs together. It
        // goes off only when the last faulty slot is cleared.
        for (int i = 0; i < BITMAP_SIZE; ++i)
            if (faults.bytes[size_t(i)] != 0)
                state = 1;
    }
    if (DM_AlarmSetByName(id, "cfm-failure", 0, state) != OK)
        return unexpected("DM_AlarmSetByName(id, CFM_FAILURE_ALARM, 0, state)", __LINE__);
    return OK;
}

// A nonzero force skips the period check and clears at once; otherwise the counter decides whether
// this call is due.
int SERVICE_OAM_rmep_learning(ENTITY_ID id, uint32_t counter, int force)
{
    if (!force) {
        uint32_t period = 60;
        {
            SoamPrivileged p;
            if (DM_IntGetByName(id, "remote-meps-learning-time", 0, &period, DO_DEF) != OK)
                return unexpected("DM_IntGetByName(id, REMOTE_MEPS_LEARNING_TIME, 0, &time, DO_DEF)", __LINE__);
        }
        // Zero switches the periodic clearing off and must be tested first, as the modulo would
        // divide by zero. With a period of 60 the calls with counter 0, 60 and 120 are due, so the
        // first Compute after start already clears.
        if (period == 0 || counter % period != 0)
            return OK;
    }
    {
        // The list fills again from later configuration alarms, so an unexpected MEP that is still
        // sending is added and reported anew after this.
        SoamPrivileged p;
        if (DM_ListEraseByName(id, UNEXPECTED_LIST) != OK)
            return unexpected("DM_ListEraseByName(id, GLOBAL_REMOTE_MEPS_UNEXPECTED_LIST)", __LINE__);
    }
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    for (int pos = 1; pos < 8; ++pos) {
        // The value 0xFFFFFFFF marks a position without a usable domain, which is passed over.
        uint32_t level = soam_md_level(mds, pos);
        if (level == 0xFFFFFFFFu)
            continue;
        // The buffer is one byte longer than the name field and zeroed, so a name that fills the
        // whole field is still terminated.
        char md[SMI_CFM_NAME_SIZE + 1] = {};
        std::memcpy(md, mds + pos * SMI_CFM_MD_INFO_SIZE + onm::MD_NAME, SMI_CFM_NAME_SIZE);
        DM_LogMsg(id, DEBUG_DB, "%s: Domain %s in Level %d is being cleared\n", SERVICE_OAM, md, int(level));
        if (smi_cfm_get_rmep_clear(azg, md, int(level), IPI_BRIDGE_NAME) != 0)
            return unexpected("smi_cfm_get_rmep_clear(azg, md_name, level, IPI_BRIDGE_NAME)", __LINE__);
    }
    return OK;
}

// The order carries the data: the remote poll refreshes the records and the fault bitmap, the
// local poll derives from those records, and the alarm reads the bitmap. A failing step is logged
// and the next ones still run, so the result is OK in any case.
int SERVICE_OAM_compute(ENTITY_ID id)
{
    if (SERVICE_OAM_remote_mep_polling(id, 32) != OK)
        unexpected("SERVICE_OAM_remote_mep_polling(id, NUM_OF_REMOTE_MEPS_PER_POLL)", __LINE__);
    if (SERVICE_OAM_local_mep_polling(id, 32) != OK)
        unexpected("SERVICE_OAM_local_mep_polling(id, NUM_OF_LOCAL_MEPS_PER_POLL)", __LINE__);
    if (SERVICE_OAM_global_cfm_alarm(id) != OK)
        unexpected("SERVICE_OAM_global_cfm_alarm(id)", __LINE__);
    // The counter advances whether or not the clearing succeeds, so a failed run is not repeated
    // at the next call but when the period comes round again.
    if (SERVICE_OAM_rmep_learning(id, compute_counter++, 0) != OK)
        unexpected("SERVICE_OAM_rmep_learning(id, compute_counter, FALSE)", __LINE__);
    return OK;
}

// ----- the daemon's CFM error alarms

int SERVICE_OAM_update_remote_mep(const remote_mep_elem *key, const uint8_t *ccm, int alarm_id, uint32_t subtype)
{
    // The alarm only says which MEP to look at. For a known MEP the state is read afresh from the
    // daemon; the CCM bytes serve just to name an unknown one.
    const ENTITY_ID id = SERVICE_OAM_get_id();
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    remote_mep_elem rec;
    {
        SoamPrivileged p;
        if (DM_ListFindAndGetByName(id, REMOTE_LIST, key, &rec) != OK) {
            // An unknown MEP is recorded only for a configuration error of subtype 1 that brought
            // its CCM along. Any other alarm about a MEP missing from the list is dropped, which
            // is not an error.
            if (ccm == nullptr || alarm_id != SMI_ALARM_CFM_CONFIG_ERR || subtype != 1)
                return OK;
            remote_mep_elem unknown;
            std::memset(&unknown, 0, sizeof unknown);
            unknown.mep_id = key->mep_id;
            unknown.md_level = key->md_level;
            unknown.vlan_id = key->vlan_id;
            // The name comes from the received CCM, as there is no configured record to take it
            // from.
            soam_copy_name(unknown.ma_name, ccm + onm::CCM_MA_NAME);
            unknown.most_severe = 70;
            remote_mep_elem there;
            // Repeated alarms for the same MEP end here, so it is added, and its event sent, once
            // until the list is erased.
            if (DM_ListFindAndGetByName(id, UNEXPECTED_LIST, &unknown, &there) == OK)
                return OK;
            if (DM_ListAddByName(id, UNEXPECTED_LIST, &unknown) != OK)
                return unexpected("DM_ListAddByName(id, GLOBAL_REMOTE_MEPS_UNEXPECTED_LIST, &elem)", __LINE__);
            return OK;
        }
    }
    smi_cfm_rmep_info rmep{};
    if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, rec.mep_id, rec.md_level, int(rec.vlan_id), &rmep) != 0)
        return unexpected("smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, mep_id, level, vlan, &rmep)", __LINE__);
    DM_LogMsg(id, DEBUG_DB,
              "%s:Alarm: Remote MEP (ID:%d,level:%d,VLAN:%d) was updated (OP:%s->%s, RDI:%s->%s, Port:%d, IF:%d)\n",
              SERVICE_OAM, int(rec.mep_id), int(rec.md_level), int(rec.vlan_id), up_down(rec.oper_status),
              up_down(rmep.raw[onm::RMEP_STATE] == onm::RMEP_STATE_OK), yes_no(rec.rdi),
              yes_no(rmep.raw[onm::RMEP_RDI]), rmep.raw[onm::RMEP_PORT_STATUS], rmep.raw[onm::RMEP_IF_STATUS]);
    // The update works on a copy, because the replacement needs the old record as well as the new
    // one.
    remote_mep_elem now = rec;
    SERVICE_OAM_update_remote_faults(&rmep, &now);
    // Must follow the fault update, since the severity is worked out from the record's new fault
    // bits.
    now.most_severe = SERVICE_OAM_most_severe_fault(&now);
    now.ccm_interval = rmep.raw[onm::RMEP_INTERVAL];
    {
        SoamPrivileged p;
        if (std::memcmp(&now, &rec, sizeof now) != 0 && DM_ListReplaceByName(id, REMOTE_LIST, &rec, &now) != OK)
            return unexpected("DM_ListReplaceByName(id, GLOBAL_REMOTE_MEPS_LIST, &old, &new)", __LINE__);
    }
    // The bitmap is brought up to date right here, so the next alarm check sees the change without
    // waiting for the poll to reach this slot.
    SoamBuffer faults("global-remote-meps-fault-array", BITMAP_SIZE);
    // The index selects the bit to change, so a value outside the 256 slots is refused before it
    // is used.
    if (faults.read() != OK || now.index >= 256)
        return ERROR;
    faults.set_bit(now.index, now.most_severe != CFM_EVENT_NO_FAULT);
    return faults.write();
}

// Takes the id, level and VLAN out of the daemon's alarm record and passes them on as a list key.
// Alarm numbers other than the six listed are logged and dropped.
void SERVICE_OAM_mep_alarms(int alarm_id, int, api_msg_alarm *record)
{
    switch (alarm_id) {
    case SMI_ALARM_CFM_TYPE_RDI_ERR:
    case SMI_ALARM_CFM_INTF_ERR:
    case SMI_ALARM_CFM_PORT_ERR:
    case SMI_ALARM_CFM_XCONFIG_ERR:
    case SMI_ALARM_CFM_CONFIG_ERR:
    case SMI_ALARM_CFM_SOME_RMEP_CCM_ERR: break;
    default: log_err("%s(%d): Unknown CFM alarm (%d) was received", SOAM_MODULE_FILE, __LINE__, alarm_id); return;
    }
    if (record == nullptr)
        return;
    remote_mep_elem key;
    std::memset(&key, 0, sizeof key);
    const uint8_t *ccm = nullptr;
    // These two alarms carry the received CCM, which holds the MEP id, while level and VLAN come
    // from the error block beside it. The other four have all three in one block. The fields are
    // big-endian: bytes 00 00 00 2A give MEP id 42.
    if (alarm_id == SMI_ALARM_CFM_XCONFIG_ERR || alarm_id == SMI_ALARM_CFM_CONFIG_ERR) {
        ccm = record->cfm_xconnect2;
        key.mep_id = be_get32(ccm + onm::CCM_MEP_ID);
        // MEP ids start at 1, so a zero id names no remote MEP and the alarm is ignored.
        if (key.mep_id == 0)
            return;
        key.md_level = uint8_t(be_get32(record->cfm_xconnect + onm::ERR_LEVEL));
        key.vlan_id = be_get16(record->cfm_xconnect + onm::ERR_VLAN);
    } else {
        key.mep_id = be_get32(record->cfm_mep + onm::ERR_RMEP_ID);
        key.md_level = uint8_t(be_get32(record->cfm_mep + onm::ERR_RMEP_LEVEL));
        key.vlan_id = be_get16(record->cfm_mep + onm::ERR_RMEP_VLAN);
    }
    // For the other four alarms ccm is still null here, so they can update a known MEP but never
    // add an unexpected one.
    if (SERVICE_OAM_update_remote_mep(&key, ccm, alarm_id, record->cfm_value) != OK)
        unexpected("SERVICE_OAM_update_remote_mep(&key, ccm, alarm_id, cfm_err_subtype)", __LINE__);
    DM_LogMsg(SERVICE_OAM_get_id(), DEBUG_EVENTS, "SERVICE_OAM_mep_alarms (%d,%d): Remote MEP (ID:%d,level:%d,VLAN:%d)\n",
              alarm_id, int(record->value13), int(key.mep_id), int(key.md_level), int(key.vlan_id));
}

// ----- notifications and the event

namespace {


// Builds the fault record's key with everything else zero. Lookup, add and delete all go through
// it, so they agree on the same record.
remote_mep_fault fault_key(const remote_mep_elem *r)
{
    remote_mep_fault f;
    std::memset(&f, 0, sizeof f);
    f.mep_id = r->mep_id;
    f.md_level = r->md_level;
    f.vlan_id = r->vlan_id;
    return f;
}

}  // namespace

int SERVICE_OAM_send_cfm_event(const remote_mep_elem *rec)
{
    // The event's parameters are all text, so numbers are sent in decimal: VLAN 100, level 3 and
    // MEP 7 become "100", "3" and "7".
    std::string evc = soam_evc_of_vlan(rec->vlan_id);
    std::string vlan = std::to_string(rec->vlan_id), level = std::to_string(rec->md_level),
                mep = std::to_string(rec->mep_id), code = std::to_string(rec->most_severe);
    char ma[SOAM_NAME_SIZE];
    // The name may fill its field without a terminator, so the last byte is overwritten with one;
    // a name of full length loses its final character.
    std::memcpy(ma, rec->ma_name, sizeof ma);
    ma[SOAM_NAME_SIZE - 1] = '\0';
    if (DM_EventSetByName(SERVICE_OAM_get_id(), "cfm-event", 0, evc.c_str(), vlan.c_str(), ma, level.c_str(),
                          mep.c_str(), code.c_str()) != OK)
        return unexpected("DM_EventSetByName(service_oam_entity_id, CFM_EVENT, 0, evc, vlan, ma, level, mep, code)",
                          __LINE__);
    return OK;
}

namespace {

// The fault list remembers the code last reported for each MEP. That filters out replacements
// where only another field changed, such as the CCM interval.
int remote_mep_notification_handler(ENTITY_ID id, const remote_mep_elem *rec)
{
    remote_mep_fault key = fault_key(rec), old;
    bool known = false;
    {
        SoamPrivileged p;
        known = DM_ListFindAndGetByName(id, FAULT_LIST, &key, &old) == OK;
    }
    // A MEP without a fault record always reports, whatever its code. For a known one a return to
    // no fault is a change like any other and sends an event too.
    if (known && old.last_code == rec->most_severe)
        return OK;
    DM_LogMsg(id, DEBUG_EVENTS, "%s:Event: Remote MEP (ID:%d,level:%d,VLAN:%d) severity updated (%d->%d)\n",
              SERVICE_OAM, int(rec->mep_id), int(rec->md_level), int(rec->vlan_id), known ? int(old.last_code) : 0,
              int(rec->most_severe));
    remote_mep_fault now = key;
    now.last_code = rec->most_severe;
    int stored = OK;
    {
        SoamPrivileged p;
        // If storing fails for a known MEP, the old code stays in the list, so a later
        // notification with the same severity is again taken as a change and sends the event once
        // more.
        stored = known ? DM_ListReplaceByName(id, FAULT_LIST, &old, &now) : DM_ListAddByName(id, FAULT_LIST, &now);
    }
    // the event leaves even when the record could not be kept
    if (SERVICE_OAM_send_cfm_event(rec) != OK)
        unexpected("SERVICE_OAM_send_cfm_event(rec)", __LINE__);
    if (stored != OK)
        return unexpected("DM_ListAddByName(id, GLOBAL_REMOTE_MEPS_FAULT_LIST, &fault)", __LINE__);
    return OK;
}

// No fault record is kept here, so each notification sends an event. Repeats are held back
// earlier, where an already listed MEP is not added again.
int unexpected_remote_mep_notification_handler(ENTITY_ID id, const remote_mep_elem *rec)
{
    if (SERVICE_OAM_send_cfm_event(rec) != OK)
        unexpected("SERVICE_OAM_send_cfm_event(rec)", __LINE__);
    DM_LogMsg(id, DEBUG_EVENTS, "%s:Event: Remote MEP (ID:%d,level:%d,VLAN:%d) severity updated (0->%d)\n",
              SERVICE_OAM, int(rec->mep_id), int(rec->md_level), int(rec->vlan_id), int(rec->most_severe));
    return OK;
}

// A removed remote MEP takes its fault record along, so the same MEP added again reports.
void forget_fault(ENTITY_ID id, const remote_mep_elem *rec)
{
    remote_mep_fault key = fault_key(rec);
    SoamPrivileged p;
    // The result is not looked at: there may be no fault record for this MEP, and then nothing has
    // to be removed.
    DM_ListFindAndDeleteByName(id, FAULT_LIST, &key);
}

}  // namespace

int SERVICE_OAM_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    // Notifications of other types or from other subscriptions are accepted without action, so
    // they do not count as errors.
    if (type != NOTIFY_SET || data == nullptr || (cookie != COOKIE_REMOTE && cookie != COOKIE_UNEXPECTED))
        return OK;
    auto *set = static_cast<DM_NotifySet *>(data);
    const auto *bytes = static_cast<const uint8_t *>(set->data);
    const uint32_t size = sizeof(remote_mep_elem);
    remote_mep_elem rec;
    // Only the expected MEPs have fault records, so a deletion from the unexpected list, for
    // instance by the learning reset, falls through to the plain OK below.
    if (set->reserved == LIST_OP_DELETE && cookie == COOKIE_REMOTE && bytes != nullptr && set->len >= size) {
        std::memcpy(&rec, bytes, size);
        forget_fault(dst, &rec);
        return OK;
    }
    if (bytes == nullptr)
        return OK;
    // An addition carries one record, a replacement the old one followed by the new one, so the
    // second half is taken there. The length is checked before copying, and a shorter message is
    // ignored.
    if (set->reserved == LIST_OP_ADD && set->len >= size)
        std::memcpy(&rec, bytes, size);
    else if (set->reserved == LIST_OP_REPLACE && set->len >= 2 * size)
        std::memcpy(&rec, bytes + size, size);
    else
        return OK;
    int rc = cookie == COOKIE_REMOTE ? remote_mep_notification_handler(dst, &rec)
                                     : unexpected_remote_mep_notification_handler(dst, &rec);
    if (rc != OK)
        return unexpected(cookie == COOKIE_REMOTE ? "SERVICE_OAM_remote_mep_notification_handler(rec)"
                                                  : "SERVICE_OAM_unexpected_remote_mep_notification_handler(rec)",
                          __LINE__);
    return OK;
}
