// Level 2 of the traffic manager's classifier: the in-band management VLAN entry (kept in
// force whatever the traffic manager's admin) and, on R3+ boards, the service ids: every
// VLAN maps to a service id, every service id has its CoS, colour and validity and may take
// a policer, or a block of eight (one per CoS). The usage maps of the instance's user data
// let a service id serve one VLAN and a policer one service.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

#include <cstring>
#include <mutex>

using namespace etm;

namespace {

// Connects the engine's parameter tables to the second-level classifier in the FPGA. A test hook
// screens a new value, then the set hook claims the id, writes the hardware and gives back the id
// it replaces, so a failed write can be undone without loss. The claims live in two places that
// change together under one mutex: the bitmaps in the entity's user data and the file's own holder
// arrays. ETM_sync_user_data rebuilds both from the stored parameters, and the hooks' answers are
// right only after it has run. The row arrays at the end bind names, ranges and hooks, and are
// handed out as spans.
constexpr int SERVICES = 256, VLANS = 4090, POLICERS_PER_COS = 8;
// The stored value of the per-CoS switch that means on; it is also the index of "on" in
// per_cos_names.
constexpr uint32_t PER_COS_ON = 1;
// Error numbers left for the caller through DM_ErrnoSet: a policer held by another row or already
// inside a block, a service id held by another VLAN, and a per-CoS switch-on for a row whose
// policer is not a nonzero multiple of 8.
constexpr int ERR_POLICER_TAKEN = 4106, ERR_SERVICE_MAPPED = 4107, ERR_PER_COS_POLICER = 4108;

const char *const INBAND_ADMIN = "class-hier2-inband-mgmt-vlan-table-admin";
const char *const INBAND_VLAN = "class-hier2-inband-mgmt-vlan-table-vlan";
const char *const INBAND_COLOUR = "class-hier2-inband-mgmt-vlan-table-color";
const char *const INBAND_COS = "class-hier2-inband-mgmt-vlan-table-cos";
const char *const SERVICE_NAME = "class-hier2-qos-by-serviceid-table-name";
const char *const SERVICE_ADMIN = "class-hier2-qos-by-serviceid-table-admin";
const char *const SERVICE_VALIDITY = "class-hier2-qos-by-serviceid-table-validity";
const char *const VLAN_SERVICE = "class-vlan-to-serviceid-table-serviceid";
const char *const SERVICE_POLICER = "class-serviceid-to-policer-table-policer";
const char *const SERVICE_PER_COS = "class-serviceid-to-policer-table-policer-per-cos";

// For log text only: whatever is not ENABLE reads as DISABLE, so an out-of-range value is not
// visible as such in the log.
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }
const char *colour_text(uint32_t colour) { return colour == 0 ? "GREEN" : "YELLOW"; }

// ---------------------------------------------------------------------------------------
// The usage maps and who holds each id

// Beside the bitmaps of the user data, the holder of each marked id (a service id's VLAN, a
// policer's service row), under one mutex: two sets of the service tables at once cannot
// both take an id, since each set hook takes it here before it writes the FPGA. The mutex
// is never held across an engine call.
struct Holders {
    // Not recursive, and marked, take and release lock it themselves: code that already holds it
    // must not call them.
    std::mutex m;
    // Indexed by service id, holding the VLAN that uses it. 0 means free, which works because VLAN
    // rows start at 1.
    uint16_t of_service[SERVICES] = {};
    // Indexed by policer id, holding the service row. Rows run from 1 to 256, so 0 can mean free
    // and the last row would not fit in 8 bits. Policer ids stop at 255 like service ids, hence
    // the same array size.
    uint16_t of_policer[SERVICES] = {};
};
// One copy for the process, not one per entity: a sync for one entity clears it whole.
Holders holders;

// May give null; the hooks that need the maps check for it and refuse.
UserData *user_data(ENTITY_ID id) { return static_cast<UserData *>(DM_GetUserData(id)); }

// The answer can be out of date as soon as the lock is dropped. It serves the test hooks as an
// early refusal; take is what decides.
bool marked(const uint32_t *bitmap, unsigned n)
{
    std::lock_guard<std::mutex> lock(holders.m);
    return usage_taken(bitmap, n);
}

// Ids first..first + count - 1 for holder, unless one of them is another's: false then, and
// nothing taken. *taken gets the ids it marked anew (bit k for first + k).
bool take(uint32_t *bitmap, uint16_t *holder_of, unsigned first, unsigned count, uint16_t holder, uint32_t *taken)
{
    // The check and the marking happen under the same lock; with a gap between them two callers
    // could both find an id free.
    std::lock_guard<std::mutex> lock(holders.m);
    *taken = 0;
    // The first pass only checks, so a refusal has nothing to undo. For ids 9 to 15 asked by row 5
    // while row 3 holds 12, it returns at k = 3 with 9, 10 and 11 still unmarked. An id past the
    // arrays is refused in the same way.
    for (unsigned k = 0; k < count; k++)
        if (first + k >= SERVICES || (holder_of[first + k] != 0 && holder_of[first + k] != holder))
            return false;
    // Ids the holder already had are passed over and their bit in *taken stays 0, so the caller's
    // undo cannot free them. The mask has 32 bits, which limits count to 32; the callers here ask
    // for 1 or 7.
    for (unsigned k = 0; k < count; k++)
        if (holder_of[first + k] == 0) {
            // Holder entry and bitmap bit must change together: take and release decide by the
            // holder, marked by the bitmap.
            holder_of[first + k] = holder;
            usage_mark(bitmap, first + k);
            *taken |= 1u << k;
        }
    return true;
}

// The ids of first.. that holder holds (all of them, or only those of the mask) set free.
void release(uint32_t *bitmap, uint16_t *holder_of, unsigned first, unsigned count, uint16_t holder,
             uint32_t mask = ~0u)
{
    std::lock_guard<std::mutex> lock(holders.m);
    // An id held by someone else, or by nobody, is skipped silently, so releasing too much is
    // harmless to other holders. The bound on first + k keeps the index inside the arrays.
    for (unsigned k = 0; k < count && first + k < SERVICES; k++)
        if ((mask >> k & 1) != 0 && holder_of[first + k] == holder) {
            holder_of[first + k] = 0;
            usage_clear(bitmap, first + k);
        }
}

// Reads with DO_MEM, under a Privileged object that lives just for this call. The set hooks depend
// on getting the value from before the set in progress: that is how they learn which id they are
// replacing.
int get_int(ENTITY_ID id, const char *name, int index, uint32_t *value)
{
    Privileged privileged;
    return DM_IntGetByName(id, name, index, value, DO_MEM);
}

// ---------------------------------------------------------------------------------------
// In-band management VLAN: the R3+ boards keep its admin, colour and CoS at other bits.

int CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_ADMIN_Set(ENTITY_ID, int, uint32_t v)
{
    // The row index is ignored because the entry is single. The board is asked at each write, so
    // the register variant is never remembered from an earlier call.
    int rc = r3_board() ? HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin2_set(int(v))
                        : HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin_set(int(v));
    if (rc != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_ADMIN_Set failure for val=%s", admin_text(v));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_ADMIN_Set: set admin to %s\n", admin_text(v));
    return OK;
}

// This field has one setter for both board kinds, unlike the other three. The descriptor limits
// the value to 1..4090, so the cast to 16 bits loses nothing.
int CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_VLAN_Set(ENTITY_ID, int, uint32_t v)
{
    if (HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_vlan_set(uint16_t(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_VLAN_Set failure for val=%d", int(v));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_VLAN_Set: set vlan to %d\n", int(v));
    return OK;
}

// The value goes to the hardware call as it is stored: 0 for green, 1 for yellow.
int CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COLOR_Set(ENTITY_ID, int, uint32_t v)
{
    int rc = r3_board() ? HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color2_set(int(v))
                        : HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color_set(int(v));
    if (rc != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COLOR_Set failure for val=%s", colour_text(v));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COLOR_Set: set color to %s\n", colour_text(v));
    return OK;
}

// The descriptor keeps the class within 0..7; nothing is checked again here.
int CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COS_Set(ENTITY_ID, int, uint32_t v)
{
    int rc = r3_board() ? HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos2_set(int(v))
                        : HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos_set(int(v));
    if (rc != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COS_Set failure for val=%d", int(v));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COS_Set: set cos to %d\n", int(v));
    return OK;
}

// ---------------------------------------------------------------------------------------
// QoS by service id (row r: service id r - 1)

int CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_ADMIN_Set(ENTITY_ID id, int, uint32_t admin)
{
    Privileged privileged;
    // Stored in memory first, whatever it is, so that each validity hook writes by it.
    if (DM_IntSetByName(id, SERVICE_ADMIN, 1, admin, DO_MEM) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_ADMIN *RAM* failure for val=%s", admin_text(admin));
        return ERROR;
    }
    // Each row is set to its own stored validity again, which runs the validity hook under the new
    // admin. The first failure ends the loop: rows before it already follow the new admin, later
    // ones still show the earlier state.
    for (int row = 1; row <= SERVICES; row++)
        if (DM_SetParamSelf(id, SERVICE_VALIDITY, row, DO_DEF) != OK) {
            log_err("Enhanced_TM: CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY SetSelf failed for instance=%d", row);
            return ERROR;
        }
    return OK;
}

// Writes the row's validity gated by the table's admin. With admin DISABLE a row set to valid is
// written as 0, and when the admin hook later runs this again under ENABLE the same stored 1 is
// written as 1. The stored validity therefore keeps the wish, the FPGA the effect.
int CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set: instance #%d, validity=%s\n", row,
              v == 1 ? "VALID" : "NOT VALID");
    // Must be read from memory, where the admin hook has just put the new value before calling
    // here.
    uint32_t admin = DISABLE;
    if (get_int(id, SERVICE_ADMIN, 1, &admin) != OK) {
        log_err("CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set: ETM_CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_ADMIN "
                "Get Failure");
        return ERROR;
    }
    uint32_t written = v;
    if (admin == DISABLE) {
        ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set: "
                                    "ETM_CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_ADMIN is DISABLE - setting HW to NOT "
                                    "VALID");
        written = 0;
    }
    // Rows count from 1, the FPGA table from 0: row 1 is service id 0 and row 256 is service id
    // 255.
    if (HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_validity_set(row - 1, int(written)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set failure for instance=%d, val=%d", row,
                int(v));
        return ERROR;
    }
    return OK;
}

// Not gated by the admin: colour is written even while the table is disabled, since the validity
// bit alone switches a row off.
int CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COLOR_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COLOR_Set: instance #%d, color=%s\n", row,
              colour_text(v));
    if (HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_color_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COLOR_Set failure for val=%d, instance=%d", int(v),
                row);
        return ERROR;
    }
    return OK;
}

// Written whatever the admin, as the colour is, so enabling the table needs only the validity bits
// rewritten.
int CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COS_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COS_Set: instance #%d, cos=%d\n", row, int(v));
    if (HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_cos_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COS_Set failure for val=%d, instance=%d", int(v),
                row);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// VLAN to service id (row r: VLAN r, which is also the lookup address)

int CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Test(ENTITY_ID id, int vlan, uint32_t service)
{
    // The usage bitmap is in the user data, so without it the question cannot be answered and the
    // value is refused.
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Test Get user data failure for "
                "instance=%d, val=%d",
                vlan, int(service));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Test: instance #%d, data=%d\n", vlan,
              int(service));
    // Service id 0 is never tracked, so many VLANs may share it. An unmarked id is free and needs
    // no further look.
    if (service == 0 || !marked(data->service_usage, service))
        return OK;
    // A marked id is either this VLAN's own or another's, and the stored mapping tells which. If
    // VLAN 10 holds service 5, setting 5 on VLAN 10 again passes, while VLAN 20 is refused with
    // error 4107.
    uint32_t old = 0;
    if (get_int(id, VLAN_SERVICE, vlan, &old) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Test Get (old data) failure for "
                "instance=%d, val=%d",
                vlan, int(service));
        return ERROR;
    }
    if (old == service)
        return OK;
    DM_ErrnoSet(ERR_SERVICE_MAPPED);
    DM_CHECK_LINE("ETM_USAGE_IS_SET(service_usage, serviceid) && (old_serviceid != serviceid)");
    return ERROR;
}

// Moves a VLAN to another service id in the order take new, write FPGA, release old. Going from 5
// to 7, the VLAN holds both ids during the write, so no other VLAN can get 5 while the hardware
// may still use it, or 7 before the write is done.
int CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Set(ENTITY_ID id, int vlan, uint32_t service)
{
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Set Get user data failure for "
                "instance=%d, val=%d",
                vlan, int(service));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Set: instance #%d, data=%d\n", vlan,
              int(service));
    uint32_t old = 0;
    if (get_int(id, VLAN_SERVICE, vlan, &old) != OK) {
        log_err("Enhanced_TM: ETM_CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID GET (old data) failure for "
                "instance=%d, val=%d",
                vlan, int(service));
        return ERROR;
    }
    // Stays 0 when nothing is taken, as for service 0, which turns the release on the failure path
    // into a no-op.
    uint32_t taken = 0;
    // The test hook's check does not reserve the id, so another set may have claimed it since;
    // this call settles the race.
    if (service != 0 && !take(data->service_usage, holders.of_service, service, 1, uint16_t(vlan), &taken)) {
        DM_ErrnoSet(ERR_SERVICE_MAPPED);
        DM_CHECK_LINE("service id taken by another VLAN meanwhile");
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(vlan, int(service)) != OK) {
        // Only what this call marked anew is undone. If the VLAN already held the id, taken is 0
        // and its claim survives the failed write.
        release(data->service_usage, holders.of_service, service, 1, uint16_t(vlan), taken);
        log_err("Enhanced_TM: CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Set failure for instance=%d, val=%d",
                vlan, int(service));
        return ERROR;
    }
    // Without the second condition, setting the same id again would free the claim the VLAN still
    // needs.
    if (old != 0 && old != service)
        release(data->service_usage, holders.of_service, old, 1, uint16_t(vlan));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Service id to policer (row r: service id r - 1)

int CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Test(ENTITY_ID id, int row, uint32_t policer)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Test: instance #%d, data=%d\n", row,
              int(policer));
    // Policer 0 stands for no policer and is not tracked, so rows may share it; the answer needs
    // no user data.
    if (policer == 0)
        return OK;
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Test Get user data failure for instance=%d, "
                "val=%d",
                row, int(policer));
        return ERROR;
    }
    if (!marked(data->policer_usage, policer))
        return OK;
    uint32_t old = 0;
    if (get_int(id, SERVICE_POLICER, row, &old) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Test Get (old data) failure for instance=%d, "
                "val=%d",
                row, int(policer));
        return ERROR;
    }
    // Only the row's own base policer passes as already held. If row 3 has policer 8 with its
    // per-CoS block on, 9 to 15 are marked too, and asking for 11 on row 3 is refused because the
    // stored value is 8.
    if (old == policer)
        return OK;
    DM_ErrnoSet(ERR_POLICER_TAKEN);
    DM_CHECK_LINE("ETM_USAGE_IS_SET(policer_usage, policer_id) && (old_policer_id != policer_id)");
    return ERROR;
}

// Follows the same take, write, release order as the VLAN mapping, with the row number as holder
// and the policer map in place of the service map.
int CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set(ENTITY_ID id, int row, uint32_t policer)
{
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set Get user data failure for instance=%d, "
                "val=%d",
                row, int(policer));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set: instance #%d, data=%d\n", row,
              int(policer));
    uint32_t old = 0;
    if (get_int(id, SERVICE_POLICER, row, &old) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set Get (old data) failure for instance=%d, "
                "val=%d",
                row, int(policer));
        return ERROR;
    }
    uint32_t taken = 0;
    // Claimed before the write, so two rows set at the same time cannot both reach the FPGA with
    // the same policer.
    if (policer != 0 && !take(data->policer_usage, holders.of_policer, policer, 1, uint16_t(row), &taken)) {
        DM_ErrnoSet(ERR_POLICER_TAKEN);
        DM_CHECK_LINE("policer taken by another service meanwhile");
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_set(row - 1, int(policer)) != OK) {
        // With policer 0, or one the row already held, taken is 0 and nothing is freed.
        release(data->policer_usage, holders.of_policer, policer, 1, uint16_t(row), taken);
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set failure for instance=%d, val=%d", row,
                int(policer));
        return ERROR;
    }
    if (old != 0 && old != policer)
        release(data->policer_usage, holders.of_policer, old, 1, uint16_t(row));
    return OK;
}

// A block starts at a nonzero multiple of 8: 8, 16 and so on up to 248, whose last member 255 is
// still inside the holder array. 0 divides by 8 as well but means no policer, so it is excluded.
bool per_cos_policer(uint32_t policer) { return policer != 0 && policer % POLICERS_PER_COS == 0; }

// Judges the switch against the row's stored policer, so a suitable policer must be stored before
// per-CoS can be turned on.
int CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Test(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Test: instance #%d, data=%d\n", row,
              int(v));
    // Switching off needs no free ids and is accepted whatever the row's policer is.
    if (v == 0)
        return OK;
    uint32_t policer = 0;
    if (get_int(id, SERVICE_POLICER, row, &policer) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Test Get (old data) failure for "
                "instance=%d, val=%d",
                row, int(v));
        return ERROR;
    }
    // Policer 16 can open the block 16 to 23; policer 18 or 0 ends here with error 4108.
    if (!per_cos_policer(policer)) {
        DM_CHECK_LINE("( ( policer_id == 0 ) || ( policer_id % 8 != 0 ) )");
        DM_ErrnoSet(ERR_PER_COS_POLICER);
        return ERROR;
    }
    // Only the seven ids after the base are looked up below. The base is left out because the
    // row's own policer mapping marks it, and checking it would refuse each valid request.
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Test Get user data failure for "
                "instance=%d, val=%d",
                row, int(v));
        return ERROR;
    }
    // The block's own service counts as taking it too: switching it on twice is refused.
    for (uint32_t k = 1; k < POLICERS_PER_COS; k++)
        if (marked(data->policer_usage, policer + k)) {
            DM_CHECK_LINE("ETM_USAGE_IS_SET(policer_usage, policer_id + i)");
            DM_ErrnoSet(ERR_POLICER_TAKEN);
            return ERROR;
        }
    return OK;
}

// Claims or frees the seven ids after the row's base policer around the FPGA write: claimed before
// a switch-on, freed after a switch-off, so an id is not offered to others while the hardware may
// still use it.
int CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Set(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Set: instance #%d, data=%d\n", row,
              int(v));
    // The policer locates the block; the stored switch tells whether a switch-off has ids to give
    // back.
    uint32_t policer = 0, stored = 0;
    if (get_int(id, SERVICE_POLICER, row, &policer) != OK || get_int(id, SERVICE_PER_COS, row, &stored) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Get_POLICER (old data) failure for "
                "instance=%d, val=%d",
                row, int(v));
        return ERROR;
    }
    if (!per_cos_policer(policer)) {
        // With no block there is nothing to free, so switching off succeeds without an FPGA write.
        // This lets the default value be set on rows that have no suitable policer.
        if (v == 0)
            return OK;
        DM_CHECK_LINE("( ( policer_id == 0 ) || ( policer_id % 8 != 0 ) )");
        DM_ErrnoSet(ERR_PER_COS_POLICER);
        return ERROR;
    }
    UserData *data = user_data(id);
    if (data == nullptr) {
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set Get user data failure for instance=%d, "
                "val=%d",
                row, int(v));
        return ERROR;
    }
    // Reduces the value to the 0 or 1 that the hardware call and the tests below use.
    uint32_t flag = v == PER_COS_ON ? 1 : 0;
    // Seven, because the eighth id of the block, its base, is claimed and released by the policer
    // hook.
    constexpr unsigned BLOCK_REST = POLICERS_PER_COS - 1;
    uint32_t taken = 0;
    // All or nothing: for base 16 it takes 17 to 23, and if even one has another holder none is
    // marked. When all seven are new, taken becomes 0x7F.
    if (flag == 1 &&
        !take(data->policer_usage, holders.of_policer, policer + 1, BLOCK_REST, uint16_t(row), &taken)) {
        DM_ErrnoSet(ERR_POLICER_TAKEN);
        DM_CHECK_LINE("policer of the block taken by another service meanwhile");
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_per_cos_set(row - 1, int(flag)) != OK) {
        // A failed switch-off comes here with taken at 0, so the block stays claimed, in step with
        // the stored value that remains on.
        release(data->policer_usage, holders.of_policer, policer + 1, BLOCK_REST, uint16_t(row), taken);
        log_err("Enhanced_TM: CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Set failure for instance=%d, val=%d, "
                "fpga_val=%d",
                row, int(v), int(flag));
        return ERROR;
    }
    // Ids are given back only on a real change from on to off. The release itself matches on the
    // row, so an id of the block held by another row is left alone.
    if (flag == 0 && stored == PER_COS_ON)
        release(data->policer_usage, holders.of_policer, policer + 1, BLOCK_REST, uint16_t(row));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const admin_names[] = {"enable", "disable"};
// Indexed by the parameter's value, so the order is part of the meaning; the same holds for the
// two lists below.
const char *const colour_names[] = {"green", "yellow"};
const char *const validity_names[] = {"not-valid", "valid"};
const char *const per_cos_names[] = {"off", "on"};

// The two flag sets differ in FIRST_STAGE_PARAM alone. Validity and the in-band rows go without
// it; the other rows of this file carry it.
constexpr uint32_t COLUMN = PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM;  // 0x901
constexpr uint32_t UNSTAGED = PARAM_PERSISTANCE | PARAM_SKIP_INIT;                    // 0x101

// The low bound is ENABLE and the high bound DISABLE, matching the order of admin_names. The
// default is DISABLE, so a table stays off until it is switched on.
constexpr DM_INT_DESC admin_desc(DM_INT_SET_HOOK hook)
{
    return {hook, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
}
// For two-valued parameters: range 0 to 1, default 0. The name list passed in must have exactly
// two entries, as the count is fixed here.
constexpr DM_INT_DESC named_desc(DM_INT_SET_HOOK set, DM_INT_TEST_HOOK test, const char *const *names)
{
    return {set, nullptr, test, 0, 0, 1, 0, 2, names, 0, nullptr};
}
// For plain numbers without names. The bounds given here are what the hooks rely on when they
// narrow a value or use it as an index.
constexpr DM_INT_DESC number_desc(DM_INT_SET_HOOK set, DM_INT_TEST_HOOK test, uint32_t def, uint32_t low,
                                  uint32_t high)
{
    return {set, nullptr, test, def, low, high, 0, 0, nullptr, 0, nullptr};
}

const DM_INT_DESC inband_admin_desc = admin_desc(CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_ADMIN_Set);
const DM_INT_DESC inband_vlan_desc = number_desc(CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_VLAN_Set, nullptr, 1, 1, VLANS);
const DM_INT_DESC inband_colour_desc =
    named_desc(CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COLOR_Set, nullptr, colour_names);
const DM_INT_DESC inband_cos_desc = number_desc(CLASSIFIER_HIER2_INBAND_MGMT_VLAN_TABLE_COS_Set, nullptr, 0, 0, 7);

// No row counts are given, since each parameter is a single value;
// ENHANCED_TM_reapply_inband_entry accordingly uses index 0.
const ParamRow inband[] = {
    {MK_Int(INBAND_ADMIN, "Admin value for Inband Management VLAN classification", UNSTAGED, OPERATOR_LVL,
            &inband_admin_desc)},
    {MK_Int(INBAND_VLAN, "VLAN value for Inband Management VLAN classification", UNSTAGED, INTERNAL_LVL,
            &inband_vlan_desc)},
    {MK_Int(INBAND_COS, "CoS value for Inband Management VLAN classification", UNSTAGED, INTERNAL_LVL,
            &inband_cos_desc)},
    {MK_Int(INBAND_COLOUR, "Color value for Inband Management VLAN classification", UNSTAGED, INTERNAL_LVL,
            &inband_colour_desc)},
};

// Only a test hook is attached, so no code here carries the name to the FPGA.
const DM_BUFFER_DESC service_name_desc = {256, nullptr, nullptr, ENHANCED_TM_table_name_Test, "service", 0, nullptr};
const DM_INT_DESC service_admin_desc = admin_desc(CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_ADMIN_Set);
const DM_INT_DESC service_colour_desc =
    named_desc(CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COLOR_Set, nullptr, colour_names);
const DM_INT_DESC service_cos_desc = number_desc(CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_COS_Set, nullptr, 0, 0, 7);
const DM_INT_DESC service_validity_desc =
    named_desc(CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_VALIDITY_Set, nullptr, validity_names);

// The admin is one value for the whole table, while the other columns have a row per service id.
// Its hook goes through the validity column, so the two must keep the names used there.
const ParamRow service_qos[] = {
    {MK_Text(SERVICE_NAME, "Service Name value for QoS service ID Mapping", COLUMN, INTERNAL_LVL, &service_name_desc,
             SERVICES)},
    {MK_Int(SERVICE_ADMIN, "Admin value for QoS service ID Mapping", COLUMN, OPERATOR_LVL, &service_admin_desc)},
    {MK_Int("class-hier2-qos-by-serviceid-table-color", "Color value for QoS service ID Mapping", COLUMN, INTERNAL_LVL,
            &service_colour_desc, SERVICES)},
    {MK_Int("class-hier2-qos-by-serviceid-table-cos", "Class of Service for QoS to service ID Mapping", COLUMN,
            INTERNAL_LVL, &service_cos_desc, SERVICES)},
    {MK_Int(SERVICE_VALIDITY, "Validity value for QoS to service ID Mapping", UNSTAGED, INTERNAL_LVL,
            &service_validity_desc, SERVICES)},
};

// The upper bound 255 keeps an accepted id inside the holder arrays of 256 entries; raising it
// means enlarging SERVICES as well.
const DM_INT_DESC vlan_service_desc = number_desc(CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Set,
                                                  CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID_Test, 0, 0, 255);
const DM_INT_DESC policer_desc = number_desc(CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Set,
                                             CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_Test, 0, 0, 255);
const DM_INT_DESC per_cos_desc = named_desc(CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Set,
                                            CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS_Test, per_cos_names);

// The first table is indexed by VLAN and has 4090 rows, the other two by service row with 256.
// Those row numbers are what the holder arrays store.
const ParamRow service_maps[] = {
    {MK_Int(VLAN_SERVICE, "Service id mapping for a certain VLAN", COLUMN, ADMIN_LVL, &vlan_service_desc, VLANS)},
    {MK_Int(SERVICE_POLICER, "Service Id to Policer Id mapping: policer id 0 represents No-Policer", COLUMN,
            INTERNAL_LVL, &policer_desc, SERVICES)},
    {MK_Int(SERVICE_PER_COS,
            "Policer-per-CoS feature - Service Id to 8 Policer Ids (one for each CoS) mapping", COLUMN, INTERNAL_LVL,
            &per_cos_desc, SERVICES)},
};

}  // namespace

namespace etm {

// The spans point at arrays that live as long as the program, so callers may keep them.
std::span<const ParamRow> inband_rows() { return inband; }
std::span<const ParamRow> service_qos_rows() { return service_qos; }
std::span<const ParamRow> service_map_rows() { return service_maps; }

// Sets each of the four parameters to its own stored value, which runs their set hooks and
// rewrites the FPGA entry. It stops at the first failure, leaving the remaining fields as the
// hardware had them.
int ENHANCED_TM_reapply_inband_entry(ENTITY_ID id)
{
    Privileged privileged;
    for (const char *name : {INBAND_ADMIN, INBAND_VLAN, INBAND_COLOUR, INBAND_COS})
        if (DM_SetParamSelf(id, name, 0, DO_DEF) != OK) {
            log_err("ADMIN_Set: SetSelf failure on %s", name);
            return ERROR;
        }
    return OK;
}

// Rebuilds the bitmaps and holder arrays from the stored mappings without touching the FPGA. A
// failed read returns at once with the maps filled only up to that row, so the result must be
// checked before they are relied on.
int ETM_sync_user_data(ENTITY_ID id, UserData *data)
{
    if (data == nullptr)
        return ERROR;
    {
        // The lock covers just the clearing and ends with this block: take locks the same mutex
        // again, and get_int calls into the engine.
        std::lock_guard<std::mutex> lock(holders.m);
        // Clears the whole user data structure, not just the bitmaps, so other contents do not
        // survive a sync.
        std::memset(data, 0, sizeof *data);
        std::memset(holders.of_service, 0, sizeof holders.of_service);
        std::memset(holders.of_policer, 0, sizeof holders.of_policer);
    }
    // Filled by take but not read here, because a rebuild has no hardware write to undo.
    uint32_t taken = 0;
    for (int vlan = 1; vlan <= VLANS; vlan++) {
        uint32_t service = 0;
        if (get_int(id, VLAN_SERVICE, vlan, &service) != OK)
            return MK_LogUnexpected("Enhanced_TM", "DM_IntGetByName(ETM_CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_SERVICEID)",
                                    __LINE__);
        // The result is ignored on purpose of order: if VLANs 10 and 20 both store service 5, the
        // lower one is reached first and stays the holder.
        if (service != 0)
            take(data->service_usage, holders.of_service, service, 1, uint16_t(vlan), &taken);
    }
    for (int row = 1; row <= SERVICES; row++) {
        uint32_t policer = 0, per_cos = 0;
        if (get_int(id, SERVICE_POLICER, row, &policer) != OK)
            return MK_LogUnexpected("Enhanced_TM", "DM_IntGetByName(ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER)",
                                    __LINE__);
        if (get_int(id, SERVICE_PER_COS, row, &per_cos) != OK)
            return MK_LogUnexpected(
                "Enhanced_TM", "DM_IntGetByName(ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS)", __LINE__);
        // A row without a policer claims nothing, even if its per-CoS switch is stored as on.
        if (policer == 0)
            continue;
        unsigned count = per_cos == PER_COS_ON ? POLICERS_PER_COS : 1;
        // Taken one by one, since a single call for the block would mark nothing if one id were
        // held. If row 2 has policer 11 and row 5 the block at 8, row 5 still gets 8, 9, 10 and 12
        // to 15.
        for (unsigned k = 0; k < count; k++)
            take(data->policer_usage, holders.of_policer, policer + k, 1, uint16_t(row), &taken);
    }
    return OK;
}

// Names row 1, which is service id 0, the id the VLAN mapping uses by default and leaves
// untracked.
int ENHANCED_TM_name_default_service(ENTITY_ID id)
{
    static const char DEFAULT_SERVICE[] = "default-service";
    Privileged privileged;
    // The length comes from sizeof and so counts the terminating zero: 16 bytes for 15 characters.
    if (DM_BufferSetByName(id, SERVICE_NAME, 1, int(sizeof DEFAULT_SERVICE), DEFAULT_SERVICE, DO_DEFAULT | DO_MEM) !=
        OK)
        return MK_LogUnexpected("Enhanced_TM", "DM_BufferSetByName(ETM_CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_NAME)",
                                __LINE__);
    return OK;
}

}  // namespace etm
