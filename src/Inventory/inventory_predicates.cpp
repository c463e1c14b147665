// The questions other modules ask of the inventory. The board-type predicates answer from
// the copies taken at Init; the others read the parameters at each call.
#include "Inventory/Inventory.h"
#include "Inventory/inventory_internal.h"

#include "engine/rm_api.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t BOARD_TYPE_MAIN = 7;
constexpr int REMOTE_TIMEOUT_MS = 5000;

// "idc-sub-type"
constexpr uint32_t IDC_EOW = 1u << 0;
constexpr uint32_t IDC_UC = 1u << 1;
constexpr uint32_t IDC_EXTERNAL_ALARM = 1u << 2;
constexpr uint32_t IDC_NO_UC = 1u << 4;
constexpr uint32_t IDC_NO_SYNC_ETH = 1u << 5;
// "hw-feature"
constexpr uint32_t HW_CHOICE_MASK = 0x3;  // a two-bit field of "hw-feature"
constexpr int HW_IF_LOOP_FREQ_SHIFT = 2;
constexpr uint32_t HW_BOARD_VERSION = 1u << 4;
constexpr uint32_t HW_FAN = 1u << 5;
constexpr uint32_t HW_DUAL_POWER = 1u << 10;
// "board-modules"
constexpr uint32_t MODULE_XPIC = 0x20;

// Indexed by the two-bit field itself: field 0 takes the first entry, field 1 the second.
// hw_feature_choice refuses fields above 1, so a longer table needs that limit raised with it.
const uint32_t rfic_ref_clocks[] = {80000, 100000};
const uint32_t if_loop_freqs[] = {134000, 140000};

void log_unexpected(const char *call, int line) { MK_LogUnexpected("inventory", call, line); }

int read_int(const char *name, uint32_t *value)
{
    // The temporary string lives until the whole call has returned, so the pointer from c_str()
    // stays valid during the read.
    return DM_IntGet((std::string("platform/inventory/") + name).c_str(), value, DO_DEF);
}

int read_text(const char *name, char *text, int size)
{
    return DM_BufferGet((std::string("platform/inventory/") + name).c_str(), size, text, DO_DEF);
}

// One bit set and another clear of "idc-sub-type"; an unreadable value answers 0 with the
// caller's line.
int idc_sub_type_test(uint32_t set, uint32_t clear, const char *caller)
{
    uint32_t bits = 0;
    if (read_int("idc-sub-type", &bits) != OK) {
        log_err("Failed to read IDC_SUB_TYPE from %s", caller);
        return 0;
    }
    // The bits of set are alternatives, so one of them is enough, and one bit of clear is enough
    // to refuse. For INVENTORY_is_uc_assemble, 0x02 gives 1 while 0x12 gives 0, because IDC_NO_UC
    // is set too.
    return (bits & set) != 0 && (bits & clear) == 0 ? 1 : 0;
}

// Until Init has filled the state, board_type is 0 and the answer is 0. The tests must stay
// lambdas without captures, as only those convert to this plain function pointer.
int board_sub_type_is(bool (*test)(uint32_t))
{
    return inventory_state.board_type == BOARD_TYPE_MAIN && test(inventory_state.board_sub_type) ? 1 : 0;
}

// A flag bit of "hw-feature": an unreadable value is logged and leaves the flag alone.
int hw_feature_flag(uint32_t bit, uint32_t *flag)
{
    uint32_t bits = 0;
    if (read_int("hw-feature", &bits) != OK) {
        log_err("Failed to read HW_FEATURE");
        // The caller cannot tell this OK from a successful read, so it has to give the flag a
        // default before the call.
        return OK;
    }
    *flag = (bits & bit) != 0 ? 1 : 0;
    return OK;
}

// A two-bit field of "hw-feature" choosing one of two values; 2 and 3 are invalid.
int hw_feature_choice(int shift, const uint32_t *choices, const char *invalid_line, uint32_t *value)
{
    uint32_t bits = 0;
    if (read_int("hw-feature", &bits) != OK) {
        log_err("Failed to read HW_FEATURE");
        return OK;
    }
    // With a shift of 2, bits 0x4 give field 1 and the second choice; bits 0x8 give field 2, which
    // is printed and refused with the value left untouched.
    uint32_t field = (bits >> shift) & HW_CHOICE_MASK;
    if (field > 1) {
        CMD_printf(invalid_line, int(field));
        return ERROR;
    }
    *value = choices[field];
    return OK;
}

}  // namespace

int INVENTORY_IsBoardSubType1()
{
    return board_sub_type_is([](uint32_t t) { return t == 1; });
}
int INVENTORY_IsBoardSubTypeAbove4()
{
    return board_sub_type_is([](uint32_t t) { return t > 4; });
}
// The slot number is ignored; the answer is that of the board whose type was copied at Init.
int INVENTORY_IsBoardSubTypeAbove4Slot(int) { return INVENTORY_IsBoardSubTypeAbove4(); }
int INVENTORY_IsBoardSubType6()
{
    return board_sub_type_is([](uint32_t t) { return t == 6; });
}
int INVENTORY_IsBoardSubType7()
{
    return board_sub_type_is([](uint32_t t) { return t == 7; });
}

int INVENTORY_is_eow_assemble() { return idc_sub_type_test(IDC_EOW, 0, "INVENTORY_is_eow_assemble"); }
int INVENTORY_is_uc_assemble() { return idc_sub_type_test(IDC_UC, IDC_NO_UC, "INVENTORY_is_uc_assemble"); }
int INVENTORY_is_external_alarm_assemble()
{
    return idc_sub_type_test(IDC_EXTERNAL_ALARM, 0, "INVENTORY_is_external_alarm_assemble");
}
// Either bit alone answers 1, as the two are passed as alternatives.
int INVENTORY_is_aux_assemble() { return idc_sub_type_test(IDC_EOW | IDC_UC, 0, "INVENTORY_is_aux_assemble"); }

int INVENTORY_IsSyncEthSupported(uint32_t *flag)
{
    uint32_t bits = 0;
    // Unlike the assemble predicates, a failed read comes back as ERROR with the flag unwritten,
    // so the result has to be checked before the flag is used.
    if (read_int("idc-sub-type", &bits) != OK)
        return ERROR;
    *flag = (bits & IDC_UC) != 0 && (bits & IDC_NO_SYNC_ETH) == 0 ? 1 : 0;
    return OK;
}

int INVENTORY_IsDualPowerSupported(uint32_t *flag)
{
    uint32_t bits = 0;
    if (read_int("hw-feature", &bits) != OK)
        return ERROR;
    *flag = (bits & HW_DUAL_POWER) != 0 ? 1 : 0;
    return OK;
}

int INVENTORY_get_rfic_ref_clock(uint32_t *value)
{
    return hw_feature_choice(0, rfic_ref_clocks, "Invalid rfic_ref_clock value=%d\n", value);
}

int INVENTORY_get_if_loop_freq(uint32_t *value)
{
    return hw_feature_choice(HW_IF_LOOP_FREQ_SHIFT, if_loop_freqs, "Invalid rx_if_loop_freq value=%d\n", value);
}

int INVENTORY_get_board_version(uint32_t *flag) { return hw_feature_flag(HW_BOARD_VERSION, flag); }
int INVENTORY_is_fan_exist(uint32_t *flag) { return hw_feature_flag(HW_FAN, flag); }

// LOOPBACK_create_entity makes the line loopback type on this answer and LOOPBACK_create_instance
// asks again before making the instance, so both calls have to get the same answer.
int INVENTORY_is_pdh_assembles()
{
    uint32_t tdm = 0, mux = 0;
    if (read_int("num-of-tdm-interfaces", &tdm) != OK) {
        DM_CHECK_LINE("err != OK");
        return 0;
    }
    // A failed read has to leave here: mux starts at 0, which differs from 1 and would count as
    // PDH in the test below.
    if (read_int("mux-sub-type", &mux) != OK) {
        DM_CHECK_LINE("err != OK");
        return 0;
    }
    return tdm != 0 || mux != 1 ? 1 : 0;
}

int INVENTORY_is_rm_pdh_assembles(int slot)
{
    uint32_t tdm = 0, mux = 0;
    // The second read is tried only after the first succeeds, and each is given its own timeout. A
    // failed read answers 0, which the caller cannot tell from a unit without PDH.
    if (RM_IntGet(slot, "platform/inventory/num-of-tdm-interfaces", &tdm, DO_DEF, REMOTE_TIMEOUT_MS) != OK ||
        RM_IntGet(slot, "platform/inventory/mux-sub-type", &mux, DO_DEF, REMOTE_TIMEOUT_MS) != OK)
        return 0;
    return tdm != 0 || mux != 1 ? 1 : 0;
}

int INVENTORY_is_board_xpic_support(INVENTORY_INT_GETTER get, INSTANCE_INF inf, uint32_t *flag)
{
    *flag = 0;
    // No getter means no support rather than an error: the flag is already 0 at this point, and it
    // stays 0 when the read below fails.
    if (get == nullptr)
        return OK;
    char path[MAX_PATH_LEN + 1];
    NAMES_create_full_path("platform/inventory", inf.entity_instance, "board-modules", inf.param_index, path);
    uint32_t modules = 0;
    if (get(path, &modules, DO_DEF) != OK) {
        log_unexpected("get_func(full_path, &board_modules, DO_DEF)", __LINE__);
        return ERROR;
    }
    *flag = (modules & MODULE_XPIC) != 0 ? 1 : 0;
    return OK;
}

// ERROR is a third result beside 0 and 1, so a caller should compare with 1 instead of testing for
// non-zero.
int INVENTORY_IsOemCompanyName()
{
    char name[100] = {};
    if (read_text("company-name", name, sizeof name) != OK)
        return ERROR;
    // Ends the text even if the read filled all 100 bytes, so that strstr cannot run past the
    // buffer.
    name[sizeof name - 1] = '\0';
    return strstr(name, "Velmora") == nullptr ? 1 : 0;
}

int INVENTORY_IsDefaultProductName()
{
    char name[100] = {};
    if (read_text("product-name", name, sizeof name) != OK)
        return ERROR;
    name[sizeof name - 1] = '\0';
    return strstr(name, "ZORVA NB+") != nullptr ? 1 : 0;
}
