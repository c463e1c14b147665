// The shelf manager's data from the slots (interface counts, most severe alarm, pairs of
// RFU-Q outdoor units) and its checks of the backplane and of the extension pairs'
// protection, all from the main unit's compute.
#include "ShelfManager/shelf_manager_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"

#include <cstring>

namespace {

// Collects figures from the six slots and turns backplane readings into alarms and protection
// settings. One reusable request batch fills a word array for a slot at a time; the words are
// stored as shelf parameters and then handed to the step that pairs outdoor units by serial
// number. Separately, two hardware bit masks give the mismatch flags behind the protection alarms,
// and the enable mask sets the extension slots' protection parameter. LOF readings are filtered by
// presence and protection role before they become alarms. Nothing is kept in variables between
// calls: what must last is in the entity's parameters and alarms.
constexpr uint32_t DEBUG_SHELF = 0x10000;
constexpr int SERIAL_LEN = 21;
const char *const COPARTNER_TABLE = "rfu-q-sn-copartner-table";
const char *const COPARTNER_CARRIER = "/radio/rfu/rfu-q-copartner-carrier";

// The result words of the shelf-data batch.
enum { W_TDM, W_SDH_PORTS, W_VCS, W_PW, W_RADIO_STATUS, W_RADIO_IFS, W_SEVERITY, W_COUNT };

// Builds the request once for use on each slot in turn. The batch holds the addresses of the
// words, so the array must outlive it; the caller destroys the batch.
DM_MS_T *prepare_batch(int words[W_COUNT])
{
    DM_MS_T *ms = DM_MSCreate();
    if (ms == nullptr)
        return nullptr;
    // The order of the rows matters: max-pw-tdm-ports is asked of /platform only because it
    // follows the other rows of that entity.
    struct Get {
        const char *entity;  // none: the entity of the row before
        const char *name;
        int word;
    } const gets[] = {
        {"/platform", "max-physical-ports", W_TDM},
        {nullptr, "max-physical-sdh-ports", W_SDH_PORTS},
        {nullptr, "max-pw-tdm-ports", W_PW},
        {"/interfaces/sdh/stm1", "max-num-of-vc", W_VCS},
        {"/radio", "radio-if-interface-operational-status", W_RADIO_STATUS},
        {nullptr, "max-available-tdm-cap", W_RADIO_IFS},
        {"/management/mng-services/alarm-service/alarm-current", "most-severe", W_SEVERITY},
    };
    for (const Get &g : gets) {
        if (g.entity != nullptr && DM_MSChangeEntity(ms, g.entity) != OK)
            shelf_log_unexpected("DM_MSChangeEntity(ms, path)", __LINE__);
        if (DM_MSAddGetInt(ms, g.name, 1, &words[g.word], DO_DEF) != OK)
            shelf_log_unexpected("DM_MSAddGetInt(ms, name, 1, &value, DO_DEF)", __LINE__);
    }
    return ms;
}

int set_int(ENTITY_ID id, const char *name, int slot, uint32_t value)
{
    if (DM_IntSetByName(id, name, slot, value, DO_DEF) != OK)
        return shelf_log_unexpected("DM_IntSetByName(id, name, slot, value, DO_DEF)", __LINE__);
    return OK;
}

int set_copartner_entry(ENTITY_ID id, int slot, const char *serial)
{
    // The length counts the closing zero, so an empty serial is stored as one byte and clears the
    // entry.
    if (DM_BufferSetByName(id, COPARTNER_TABLE, slot, int(std::strlen(serial)) + 1, serial, DO_DEF) != OK)
        return shelf_log_unexpected("DM_BufferSetByName(id, RFU_Q_SN_COPARTNER_TABLE, slot, ...)", __LINE__);
    return OK;
}

int set_carrier(int slot, uint32_t value)
{
    if (RM_IntSet(slot, COPARTNER_CARRIER, value, DO_DEF, SHELF_RM_TIMEOUT_MS) != OK)
        return shelf_log_unexpected("RM_IntSet(slot, RFU_Q_COPARTNER_CARRIER, value)", __LINE__);
    return OK;
}

// The other slot whose table entry holds the serial number, 0 when none.
int find_serial(ENTITY_ID id, int slot, const char *serial)
{
    // Cleared entries are empty too, so an empty serial would match one of them and pair unrelated
    // slots.
    if (serial[0] == '\0')
        return 0;
    for (int other = 1; other <= SHELF_SLOTS; other++) {
        // The slot's own entry may still hold this serial from an earlier round and would make it
        // its own partner.
        if (other == slot)
            continue;
        char entry[SERIAL_LEN + 1] = "";
        if (DM_BufferGetByName(id, COPARTNER_TABLE, other, SERIAL_LEN, entry, DO_DEF) != OK) {
            shelf_log_unexpected("DM_BufferGetByName(id, RFU_Q_SN_COPARTNER_TABLE, slot, ...)", __LINE__);
            continue;
        }
        if (std::strncmp(entry, serial, SERIAL_LEN) == 0)
            return other;
    }
    return 0;
}

constexpr uint32_t RFU_Q_TYPES[] = {14, 43};
constexpr uint32_t NO_PARTNER = 0xFFFFFFFFu;

// Two slots are partners when their units report the same serial. The first one handled finds no
// match, stores its serial and gets NO_PARTNER; the second completes the link on both ends. If
// slot 4 finds its serial in entry 3, slot 4 gets carrier 3 and slot 3 gets carrier 4.
int ShelfManager_Update_RFU_Q_copartner_params(ENTITY_ID id, int slot, const int words[W_COUNT])
{
    // A slot that does not answer loses its entry, so a later search cannot pair another slot with
    // it.
    if (RM_IsConnected(slot) != 1)
        return set_copartner_entry(id, slot, "");
    if (words[W_RADIO_STATUS] != 1)
        return OK;
    int type = 0;
    char serial[SERIAL_LEN + 1] = "";
    DM_MS_T *ms = DM_MSCreate();
    if (ms == nullptr)
        return shelf_log_unexpected("DM_MSCreate()", __LINE__);
    DM_MSChangeEntity(ms, "/radio/rfu");
    DM_MSAddGetInt(ms, "rfu-type", 1, &type, DO_DEF);
    DM_MSAddGetBuf(ms, "serial-number", 1, SERIAL_LEN, serial, DO_DEF);
    int rc = RM_MSRun(slot, ms, SHELF_RM_TIMEOUT_MS);
    DM_MSDestroy(ms);
    if (rc != OK)
        return shelf_log_unexpected("RM_MSRun(slot, ms, 5000)", __LINE__);
    serial[SERIAL_LEN] = '\0';
    int partner = find_serial(id, slot, serial);
    // The match comes from the stored table, which may be older than the loss of the partner's
    // connection. In that case only this slot's entry is cleared and no carrier is written.
    if (partner != 0 && RM_IsConnected(partner) != 1) {
        return set_copartner_entry(id, slot, "");
    }
    bool rfu_q = false;
    for (uint32_t t : RFU_Q_TYPES)
        rfu_q = rfu_q || uint32_t(type) == t;
    if (!rfu_q) {
        if (set_carrier(slot, NO_PARTNER) != OK || set_copartner_entry(id, slot, "") != OK)
            return ERROR;
        if (partner != 0 && (set_copartner_entry(id, partner, "") != OK || set_carrier(partner, NO_PARTNER) != OK))
            return ERROR;
        return OK;
    }
    if (set_copartner_entry(id, slot, serial) != OK)
        return ERROR;
    if (partner == 0)
        return set_carrier(slot, NO_PARTNER);
    if (set_carrier(slot, uint32_t(partner)) != OK)
        return ERROR;
    return set_carrier(partner, uint32_t(slot));
}

// Mismatch flags of the extension pairs 3/4 (index 0) and 5/6 (index 1).
struct Mismatches {
    bool admin[2];
    bool mode[2];
};

// The admin flag is set when just one slot of a pair is enabled, the mode flag when both are
// enabled with equal mode bits. With enable 0x06 and mode 0x02, slots 3 and 4 are both enabled and
// differ in mode, so neither flag is set; mode 0x06 would set the mode flag.
Mismatches check_mismatches(ENTITY_ID id, uint16_t enable, uint16_t mode)
{
    Mismatches m{};
    for (int pair = 0; pair < 2; pair++) {
        int a = 1 + 2 * pair, b = 2 + 2 * pair;  // the pair's bits: slot n is bit n - 2
        bool ea = enable >> a & 1, eb = enable >> b & 1;
        m.admin[pair] = ea != eb;
        m.mode[pair] = ea && eb && (mode >> a & 1) == (mode >> b & 1);
    }
    DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Check_Extensions_Protection_Mismatches: a0:%s m0:%s a1:%s m1:%s\n",
              m.admin[0] ? "TRUE" : "FALSE", m.mode[0] ? "TRUE" : "FALSE", m.admin[1] ? "TRUE" : "FALSE",
              m.mode[1] ? "TRUE" : "FALSE");
    return m;
}

// Instance 1 of each alarm stands for slots 1 and 2 and is only cleared here; instances 2 and 3
// follow the flags of the extension pairs.
int mismatch_alarms(ENTITY_ID id, const Mismatches &m)
{
    DM_AlarmSetByName(id, "protection-admin-mismatch", 1, ALARM_CLEAR, "1", "2");
    DM_AlarmSetByName(id, "protection-mode-mismatch", 1, ALARM_CLEAR, "1", "2");
    int present[SHELF_SLOTS] = {};
    if (HW_API_XC_ReadSlotPopulation(present, shelf_own_slot()) != OK)
        return shelf_log_unexpected("HW_API_XC_ReadSlotPopulation(slots_population, IDC_BOARD_SlotId())", __LINE__);
    for (int pair = 0; pair < 2; pair++) {
        int first = 3 + 2 * pair, instance = 2 + pair;
        const char *a = shelf_slot_text(first), *b = shelf_slot_text(first + 1);
        int admin = ALARM_CLEAR, mode = ALARM_CLEAR;
        // Alarms need both units of the pair in place. The array counts from zero, so slots 3 and
        // 4 are present[2] and present[3].
        if (present[first - 1] && present[first]) {
            admin = m.admin[pair] ? ALARM_RAISE : ALARM_CLEAR;
            mode = !m.admin[pair] && m.mode[pair] ? ALARM_RAISE : ALARM_CLEAR;
        }
        DM_AlarmSetByName(id, "protection-admin-mismatch", instance, admin, a, b);
        DM_AlarmSetByName(id, "protection-mode-mismatch", instance, mode, a, b);
    }
    return OK;
}

// Brings the protection parameter of slots 3 to 6 in line with the enable mask and writes only
// differences. Slot 4 uses bit 2, so a mask of 0x04 asks for 1+1 there and for disable on the
// others.
int extensions_admin_update(ENTITY_ID id, uint16_t enable)
{
    uint8_t own_mode = 0;
    if (HW_API_MATE_IDU_get_protection_mode(&own_mode) != OK)
        return shelf_log_unexpected("HW_API_MATE_IDU_get_protection_mode(&mode)", __LINE__);
    if (own_mode == MATE_IDU_MODE_STANDBY)
        return OK;
    for (int slot = 3; slot <= SHELF_SLOTS; slot++) {
        uint32_t wanted = (enable >> (slot - 2) & 1) ? MATE_IDU_PROT_1PLUS1_HSB : MATE_IDU_PROT_DISABLE;
        uint32_t current = 0, alive = 0;
        if (DM_IntGetByName(id, "extension-units-protection-admin", slot, &current, DO_DEF) != OK ||
            DM_IntGetByName(id, "alive-slot-population", slot, &alive, DO_DEF) != OK)
            return shelf_log_unexpected("DM_IntGetByName(id, EXTENSION_UNITS_PROTECTION_ADMIN, slot)", __LINE__);
        if (current == wanted)
            continue;
        // An enable is written only to a slot that is alive. A slot that is not falls back to
        // disable, and its enable bit takes effect once it is alive again.
        if (alive == 1) {
            DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Shelf_Extensions_Protection_Admin_Update(%d) = %s\n", slot,
                      wanted == MATE_IDU_PROT_1PLUS1_HSB ? "ENABLE" : "DISABLE");
            if (set_int(id, "extension-units-protection-admin", slot, wanted) != OK)
                return ERROR;
        } else if (current != MATE_IDU_PROT_DISABLE) {
            DM_LogMsg(id, DEBUG_SHELF,
                      "ShelfManager_Shelf_Extensions_Protection_Admin_Update(%d) = DISABLE(slot not alive)\n", slot);
            if (set_int(id, "extension-units-protection-admin", slot, MATE_IDU_PROT_DISABLE) != OK)
                return ERROR;
        }
    }
    return OK;
}

}  // namespace

int ShelfManager_UpdateShelfDataFromSlots(ENTITY_ID id)
{
    int words[W_COUNT] = {};
    DM_MS_T *ms = prepare_batch(words);
    if (ms == nullptr)
        return shelf_log_unexpected("ShelfManager_PrepareRmVrexGetParams()", __LINE__);
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        // The batch writes into this array, so the figures of the slot before must be wiped first.
        // A slot that is not connected is then stored with zeros and not with its neighbour's
        // counts.
        std::memset(words, 0, sizeof words);
        if (RM_IsConnected(slot) == 1 && RM_MSRun(slot, ms, SHELF_RM_TIMEOUT_MS) != OK)
            shelf_log_unexpected("RM_MSRun(slot, ms, 5000)", __LINE__);
        DM_LogMsg(id, DEBUG_SHELF, "\nMost severe alarm read is %d, for slot ID %d\n", words[W_SEVERITY], slot);
        set_int(id, "shelf-most-severe-alarm", slot, uint32_t(words[W_SEVERITY]));
        // The SDH figure is a product: 2 ports with a max-num-of-vc of 63 give 126.
        int vcs = words[W_SDH_PORTS] == 0 ? 0 : words[W_VCS];
        int radio = words[W_RADIO_STATUS] == 0 ? 0 : words[W_RADIO_IFS];
        set_int(id, "TDM-interfaces", slot, uint32_t(words[W_TDM]));
        set_int(id, "sdh-interfaces", slot, uint32_t(vcs) * uint32_t(words[W_SDH_PORTS]));
        set_int(id, "pw-interfaces", slot, uint32_t(words[W_PW]));
        set_int(id, "radio-interfaces", slot, uint32_t(radio));
        ShelfManager_Update_RFU_Q_copartner_params(id, slot, words);
    }
    DM_MSDestroy(ms);
    return OK;
}

// Both masks are read once, so the alarms and the parameter update work from the same values. A
// failed alarm step does not hold back the update.
int ShelfManager_Update_Prot_Admin_And_Mode_Mismatches(ENTITY_ID id)
{
    uint16_t enable = 0, mode = 0;
    if (HW_API_XC_Read_Prot_Admin_And_Mode(&enable, &mode) != OK)
        return shelf_log_unexpected("HW_API_XC_Read_Prot_Admin_And_Mode(&admin, &mode)", __LINE__);
    Mismatches m = check_mismatches(id, enable, mode);
    mismatch_alarms(id, m);
    return extensions_admin_update(id, enable);
}

// An alarm needs a present slot, a LOF reading of 1, and a unit that is active or runs 2+2. On a
// standby unit in 1+1 the alarms are therefore cleared even where the reading is 1.
int ShelfManager_Update_BP_LOF(ENTITY_ID id, uint32_t admin, uint32_t mode)
{
    int own = shelf_own_slot();
    int lof[SHELF_SLOTS] = {}, present[SHELF_SLOTS] = {};
    // Both reads must succeed before an alarm is touched, so a failed read leaves the alarms as
    // they were.
    if (HW_API_XC_Read_BP_LOF(lof, 1, shelf_protected_admin(admin) ? 1 : 0, own) != OK)
        return shelf_log_unexpected("HW_API_XC_Read_BP_LOF(bp_lof, TRUE, is_protected, IDC_BOARD_SlotId())", __LINE__);
    if (HW_API_XC_ReadSlotPopulation(present, own) != OK)
        return shelf_log_unexpected("HW_API_XC_ReadSlotPopulation(slots_population, IDC_BOARD_SlotId())", __LINE__);
    const char *protection = admin == MATE_IDU_PROT_1PLUS1_HSB   ? "1+1"
                             : admin == MATE_IDU_PROT_2PLUS0_HSB ? "2+0"
                             : admin == MATE_IDU_PROT_2PLUS2_HSB ? "2+2"
                                                                 : "DISABLE";
    bool active = mode == MATE_IDU_MODE_ACTIVE;
    DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Update_BP_LOF - Protection %s, Mode %s, SlotId %d\n", protection,
              active ? "ACTIVE" : "STANDBY", own);
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Update_BP_LOF: Pop %s, Mode %s, LOF %s\n",
                  present[slot - 1] ? "TRUE" : "FALSE", active ? "ACTIVE" : "STANDBY", lof[slot - 1] ? "TRUE" : "FALSE");
        bool raise = present[slot - 1] && (active || admin == MATE_IDU_PROT_2PLUS2_HSB) && lof[slot - 1] == 1;
        DM_AlarmSetByName(id, "bp-lof-alarm", slot, raise ? ALARM_RAISE : ALARM_CLEAR, shelf_slot_text(slot));
    }
    return OK;
}
