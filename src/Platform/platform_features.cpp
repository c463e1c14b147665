// Features of protection and radio that must not run together, and the radio-features
// flag that protection and diversity settings give the unit.
#include "Platform/Platform.h"
#include "Platform/platform_internal.h"

#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

namespace {

// Works out which protection and radio features clash, and what the unit's radio-features flag is.
// The alarm side reads its inputs into one FeatureInputs snapshot, then walks the pairs table and
// sets or clears one alarm instance per row. The flag side takes protection and diversity from its
// caller or from the stored parameters, keeps the result in platform_state, then passes it to the
// mate module and the hardware layer. A failed read, alarm or hardware call ends either side with
// ERROR and leaves in place whatever was already set.
constexpr uint32_t DEBUG_FEATURES = 0x10000;

// Protection admin of the mate unit.
constexpr uint32_t PROTECTION_1_PLUS_1 = 2;
constexpr uint32_t PROTECTION_DISABLE = 3;
constexpr uint32_t PROTECTION_2_PLUS_2 = 4;
constexpr uint32_t PROTECTION_2_PLUS_0 = 5;
constexpr uint32_t MULTI_RADIO_DISABLE = 3;
constexpr uint32_t XPIC_ACTIVE = 1;
constexpr uint32_t RFU_MODE_DIVERSITY = 3;
constexpr uint32_t RFU_MODE_COMBINED = 4;
constexpr uint32_t RFU_MODE_NONE = 2;
constexpr uint32_t DIVERSITY_NONE = 1;
constexpr uint32_t DIVERSITY_SPACE = 2;
constexpr uint32_t DIVERSITY_FREQUENCY = 3;
constexpr uint32_t ACM_ADAPTIVE = 2;
constexpr uint32_t COOKIE_ACM_MODE = 5;

const char *const PROTECTION_ADMIN_PATH = "platform/mate-idu/protection-admin";
const char *const DIVERSITY_PATH = "platform/radio-diversity";
const char *const DIVERSITY_TYPE_PATH = "platform/radio-diversity/radio-diversity-type";

void log_unexpected(const char *call, int line) { MK_LogUnexpected("platform", call, line); }

// Used for the debug line alone. A value outside the three named ones prints as disabled, not just
// PROTECTION_DISABLE.
const char *protection_text(uint32_t admin)
{
    switch (admin) {
    case PROTECTION_1_PLUS_1:
        return "Protection 1+1";
    case PROTECTION_2_PLUS_2:
        return "Protection 2+2";
    case PROTECTION_2_PLUS_0:
        return "Protection 2+0";
    default:
        return "disabled";
    }
}

const char *diversity_text(uint32_t type)
{
    return type == DIVERSITY_SPACE ? "SD" : type == DIVERSITY_FREQUENCY ? "FD" : "NONE";
}

// What the evaluation looks at. With the radio disabled only the protection admin is read;
// the others keep these values.
struct FeatureInputs {
    uint32_t protection = PROTECTION_DISABLE;
    // Must start at the disable value and not at 0: the multi-radio row tests for anything other
    // than 3, so a zero would raise instance 1 for protection 1+1 while the radio is off.
    uint32_t multi_radio = MULTI_RADIO_DISABLE;
    uint32_t xpic = 0;
    uint32_t rfu_mode = RFU_MODE_NONE;
    // The same holds here: the rows for 2+2 and 2+0 compare with DIVERSITY_NONE, which is 1, so a
    // zero would count as diversity in use.
    uint32_t diversity = DIVERSITY_NONE;
    uint32_t acm = 0;
};

// One instance of the alarm: the pair of features it names, and when it is raised.
struct IncompatiblePair {
    // Identifies the alarm, independent of the row's place in the table. It has to stay unique, or
    // a later row would overwrite the state an earlier one has just set.
    int instance;
    const char *first;
    const char *second;
    // A plain function pointer, so a condition can capture nothing and depends on the snapshot it
    // is handed.
    bool (*raised)(const FeatureInputs &);
    // Needs exactly one %s, which receives RAISED or CLEARED.
    const char *debug;  // the debug line's format, or none
};

// Diversity clashes with ACM only in adaptive mode, and the board decides which types count. With
// acm 2 and frequency diversity (3), a board above sub-type 4 gives false, because only space
// diversity matters there; other boards give true.
bool diversity_with_acm(const FeatureInputs &f)
{
    if (f.acm != ACM_ADAPTIVE)
        return false;
    return INVENTORY_IsBoardSubTypeAbove4() ? f.diversity == DIVERSITY_SPACE : f.diversity != DIVERSITY_NONE;
}

// In the order they are set.
const IncompatiblePair pairs[INCOMPATIBLE_PAIRS] = {
    {1, "Multi-Radio", "Protection 1+1",
     [](const FeatureInputs &f) { return f.protection == PROTECTION_1_PLUS_1 && f.multi_radio != MULTI_RADIO_DISABLE; },
     "incompatible features alarm: protection 1+1 and multi-radio is %s\n\r"},
    {2, "XPIC", "Protection 1+1",
     [](const FeatureInputs &f) { return f.protection == PROTECTION_1_PLUS_1 && f.xpic == XPIC_ACTIVE; },
     "incompatible features alarm: protection 1+1 and XPIC is %s\n\r"},
    {4, "Protection 2+2", "Radio-Diversity",
     [](const FeatureInputs &f) { return f.protection == PROTECTION_2_PLUS_2 && f.diversity != DIVERSITY_NONE; },
     "incompatible features alarm: protection 2+2 and radio-diversity is %s\n\r"},
    {7, "Protection 2+0", "Radio-Diversity",
     [](const FeatureInputs &f) { return f.protection == PROTECTION_2_PLUS_0 && f.diversity != DIVERSITY_NONE; },
     "incompatible features alarm: protection 2+0 and radio-diversity is %s\n\r"},
    {5, "XPIC", "RFU Combined",
     [](const FeatureInputs &f) { return f.rfu_mode == RFU_MODE_COMBINED && f.xpic == XPIC_ACTIVE; },
     "incompatible features alarm: RFU COMBINED and XPIC is %s\n\r"},
    {6, "XPIC", "RFU Diversity",
     [](const FeatureInputs &f) { return f.rfu_mode == RFU_MODE_DIVERSITY && f.xpic == XPIC_ACTIVE; }, nullptr},
    {3, "Radio-Diversity", "ACM Adaptive", diversity_with_acm,
     "incompatible features alarm: radio diversity and ACM is %s\n\r"},
};

// The caller passes its own call text and line, so the log points at the read that failed and not
// at this helper.
int read_input(const char *path, uint32_t *value, const char *call, int line)
{
    if (DM_IntGet(path, value, DO_DEF) != OK) {
        log_unexpected(call, line);
        return ERROR;
    }
    return OK;
}

// Fills f in two stages: protection first, the rest only with the radio enabled, and both outcomes
// return OK. On ERROR f may be half filled, so the caller must not evaluate it.
int read_inputs(ENTITY_ID id, uint32_t cookie, uint32_t value, FeatureInputs *f)
{
    if (read_input(PROTECTION_ADMIN_PATH, &f->protection, "DM_IntGet(PROTECTION_ADMIN)", __LINE__) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_FEATURES, "Protection-admin = %s\n\r", protection_text(f->protection));
    if (RADIO_is_enabled() != 1)
        return OK;
    // The chain stops at the first read that fails, so one failure gives one log entry.
    if (read_input("platform/multi-radio/admin", &f->multi_radio, "DM_IntGet(MULTI_RADIO_ADMIN)", __LINE__) != OK ||
        read_input("/radio/xpic/xpic-status", &f->xpic, "DM_IntGet(XPIC_STATUS)", __LINE__) != OK ||
        read_input("/radio/rfu/rfu-mode", &f->rfu_mode, "DM_IntGet(RFU_MODE)", __LINE__) != OK ||
        read_input(DIVERSITY_TYPE_PATH, &f->diversity, "DM_IntGet(RADIO_DIVERSITY_TYPE)", __LINE__) != OK)
        return ERROR;
    // With this cookie the caller's value already is the ACM mode and replaces the read: cookie 5
    // with value 2 makes f->acm adaptive. With other cookies value is ignored.
    if (cookie == COOKIE_ACM_MODE)
        f->acm = value;
    else if (read_input("/radio/mrmc/operation-mode", &f->acm, "DM_IntGet(MRMC_OPERATION_MODE)", __LINE__) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_FEATURES, "mr_admin = %s,xpic_status = %s\n\r",
              f->multi_radio == MULTI_RADIO_DISABLE ? "DIS" : "EN", f->xpic == XPIC_ACTIVE ? "YES" : "NO");
    DM_LogMsg(id, DEBUG_FEATURES, "radio_diversity_type = %s, acm_op_mode = %s\n\r", diversity_text(f->diversity),
              f->acm == ACM_ADAPTIVE ? "ON" : "OFF");
    return OK;
}

}  // namespace

// Each pass writes both outcomes, so a clash that has ended is cleared by the same loop that
// raises new ones. For example protection 2+2 (4) with space diversity (2) and adaptive ACM (2)
// raises instances 4 and 3 and clears the other five. A failed alarm call stops the loop, and the
// rows after it keep their earlier state.
int PLATFORM_handle_incompatible_feature_alarm(ENTITY_ID id, uint32_t cookie, uint32_t value)
{
    FeatureInputs f;
    if (read_inputs(id, cookie, value, &f) != OK)
        return ERROR;
    for (const IncompatiblePair &p : pairs) {
        bool raised = p.raised(f);
        if (DM_AlarmSetByName(id, INCOMPATIBLE_FEATURES, p.instance, raised ? ALARM_RAISE : ALARM_CLEAR, p.first,
                              p.second) != OK) {
            log_unexpected("DM_AlarmSetByName(id, INCOMPATIBLE_FEATURES_ALARM, instance, state, first, second)",
                           __LINE__);
            return ERROR;
        }
        if (p.debug != nullptr)
            DM_LogMsg(id, DEBUG_FEATURES, p.debug, raised ? "RAISED" : "CLEARED");
    }
    return OK;
}

// A null pointer means the stored parameter is read; otherwise the caller's value is used in its
// place. Protection 1+1 gives 1 only with frequency diversity (admin 2, type 3), while 2+0 gives 1
// whatever the diversity.
int PLATFORM_protection_handle_radio_features(const uint32_t *protection_admin, const uint32_t *diversity_type)
{
    uint32_t admin = 0, diversity = 0;
    if (protection_admin != nullptr)
        admin = *protection_admin;
    else if (read_input(PROTECTION_ADMIN_PATH, &admin, "DM_IntGet(PROTECTION_ADMIN)", __LINE__) != OK)
        return ERROR;
    ENTITY_ID found = 0;
    // Without a diversity entity the type stays 0 even if the caller passed one. Zero matches no
    // type, so only protection 2+0 can then turn the flag on.
    if (DM_EntityFind(DIVERSITY_PATH, &found) == OK) {
        if (diversity_type != nullptr)
            diversity = *diversity_type;
        else if (read_input(DIVERSITY_TYPE_PATH, &diversity, "DM_IntGet(RADIO_DIVERSITY_TYPE)", __LINE__) != OK)
            return ERROR;
    }
    uint32_t enabled =
        (admin == PROTECTION_1_PLUS_1 && diversity == DIVERSITY_FREQUENCY) || admin == PROTECTION_2_PLUS_0 ? 1 : 0;
    // Stored before the calls below, so readers on other threads may see the new value while these
    // still run, and it stays if one of them fails.
    platform_state.radio_features = enabled;
    // The first argument is the inverse of the flag. Protection 2+0 passes false and true,
    // disabled protection passes true and false.
    if (MATE_IDU_handle_radio_features_change(enabled == 0, admin != PROTECTION_DISABLE) != OK) {
        log_unexpected("MATE_IDU_handle_radio_features_change(!radio_features, protection_admin != DISABLE)",
                       __LINE__);
        return ERROR;
    }
    if (HW_API_XC_set_ruin_capsule_when_los(enabled == 0) != OK) {
        log_unexpected("HW_API_XC_set_ruin_capsule_when_los(!radio_features)", __LINE__);
        return ERROR;
    }
    // Needed for the debug line alone, so a platform entity that is not found does not fail the
    // call.
    ENTITY_ID platform = 0;
    if (DM_EntityFind("/platform", &platform) == OK)
        DM_LogMsg(platform, DEBUG_FEATURES, "PLATFORM_protection_handle_radio_features() Radio Features are %s \n\r",
                  enabled ? "Enabled" : "Disabled");
    return OK;
}

// An atomic load, so callers need no lock. It gives 0 until a recompute has stored something else.
int PLATFORM_is_radio_features_enabled() { return int(platform_state.radio_features.load()); }
