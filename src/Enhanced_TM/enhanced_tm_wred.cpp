// The WRED drop curves of the eight queues, one per frame colour: a low threshold where
// dropping starts, a high one from which every frame of the colour is dropped, and the
// maximum drop probability reached there (stored as a fraction of 255, shown in percent).
// The hardware takes the thresholds and the curve's slope, recomputed from the colour's
// three values whenever one of them changes.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

using namespace etm;

namespace {

// Registers the WRED parameters and turns their values into hardware settings. A threshold set
// passes its range test against the stored partner, goes to the hardware and then has the colour's
// slope recomputed; a maximum drop set only recomputes the slope. ENHANCED_TM_calculate_wred_curve
// joins these paths: it takes the changed value from the caller and reads the other two from the
// stored parameters. The viewer converts the maximum drop between its stored fraction and the
// percentage that users see.
const char *const MODULE = "Enhanced_TM";
constexpr int QUEUES = 8;
constexpr int ERR_WRED_RANGE = 4105;
// Used as indexes into colours and also passed to the hardware calls as the colour number, so
// neither the values nor the table order can change alone.
constexpr uint32_t GREEN = 0, YELLOW = 1;

const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }

// The three values of one colour's curve.
struct Colour {
    // These are parameter names, not values; they serve both for registering the rows and for
    // reading the stored values.
    const char *low, *high, *max_drop;
};
const Colour colours[] = {
    {"wred-drop-curve-table-green-low-threshold", "wred-drop-curve-table-green-high-threshold",
     "wred-drop-curve-table-green-max-drop"},
    {"wred-drop-curve-table-yellow-low-threshold", "wred-drop-curve-table-yellow-high-threshold",
     "wred-drop-curve-table-yellow-max-drop"},
};

// Which value of the colour a curve computation takes from its caller.
constexpr uint32_t CHANGED_HIGH = 0, CHANGED_LOW = 1, CHANGED_MAX_DROP = 2;

// Uses state.id because the curve computation is called without an entity id. The caller provides
// the Privileged scope.
int read_value(const char *name, int queue, uint32_t *value)
{
    if (DM_IntGetByName(state.id, name, queue, value, DO_DEF) != OK)
        return MK_LogUnexpected(MODULE, "DM_IntGetByName(WRED_DROP_CURVE_TABLE)", __LINE__);
    return OK;
}

int WRED_ADMIN_Set(ENTITY_ID, int, uint32_t admin)
{
    ETM_DEBUG(DEBUG_WRED, "WRED_ADMIN_Set: admin = %s\n", admin_text(admin));
    if (HW_API_ENHANCED_TM_wred_admin_set(int(admin)) != OK) {
        log_err("WRED_ADMIN_Set failure, data = %s", admin_text(admin));
        return ERROR;
    }
    return OK;
}

// One of the four thresholds: its colour, whether it is the low one, its name in the lines.
struct Threshold {
    uint32_t colour;
    bool low;
    const char *label;
};
// The position is the template argument K of threshold_test and threshold_set: 0 is green low and
// 3 is yellow high. The descriptors below depend on this order.
constexpr Threshold thresholds[] = {
    {GREEN, true, "GREEN_LOW"}, {GREEN, false, "GREEN_HIGH"}, {YELLOW, true, "YELLOW_LOW"}, {YELLOW, false, "YELLOW_HIGH"}};

// A threshold is taken only below (low) or above (high) the colour's other stored threshold.
template <int K>
int threshold_test(ENTITY_ID id, int queue, uint32_t value)
{
    // Because the partner is the stored one, moving a whole curve needs the right order. From
    // 1000/2000 to 2500/3500 the high threshold must go first, since a low of 2500 is refused
    // while high is still 2000; moving down, the low one goes first.
    const Threshold &t = thresholds[K];
    const Colour &c = colours[t.colour];
    Privileged privileged;
    uint32_t other = 0;
    if (DM_IntGetByName(id, t.low ? c.high : c.low, queue, &other, DO_DEF) != OK) {
        log_err("WRED_DROP_CURVE_TABLE_%s_THR_Test: Get failure", t.label);
        return ERROR;
    }
    int low = int(t.low ? value : other), high = int(t.low ? other : value);
    int res = high - low;
    // Equal thresholds are refused too, as the slope would divide by zero. This case leaves
    // ERR_WRED_RANGE, while a reversed pair is only logged.
    if (res == 0) {
        DM_CHECK_LINE("res == 0");
        DM_ErrnoSet(ERR_WRED_RANGE);
        return ERROR;
    }
    if (res < 0) {
        log_err("WRED_DROP_CURVE_TABLE_%s_THR_Test: illegal range: low=%d, high=%d", t.label, low, high);
        return ERROR;
    }
    return OK;
}

template <int K>
int threshold_set(ENTITY_ID, int queue, uint32_t value)
{
    const Threshold &t = thresholds[K];
    // The descriptors limit thresholds to 4000, so the 16-bit cast loses nothing.
    int rc = t.low ? HW_API_ENHANCED_TM_wred_low_thr_set(queue - 1, uint16_t(value), int(t.colour))
                   : HW_API_ENHANCED_TM_wred_high_thr_set(queue - 1, uint16_t(value), int(t.colour));
    if (rc != OK) {
        log_err("Enhanced_TM.c: WRED_DROP_CURVE_TABLE_%s_THR_Set failure, instance=%d, val=%d", t.label, queue,
                int(value));
        return ERROR;
    }
    // The new value is handed over instead of being read back, so the slope does not depend on
    // whether the parameter already holds it. An error here comes after the threshold has reached
    // the hardware.
    if (ENHANCED_TM_calculate_wred_curve(queue, t.colour, t.low ? CHANGED_LOW : CHANGED_HIGH, value) != OK) {
        log_err("Enhanced_TM.c: WRED_DROP_CURVE_TABLE_%s_THR_Set curve calculation failure, instance=%d, val=%d",
                t.label, queue, int(value));
        return ERROR;
    }
    return OK;
}

template <uint32_t COLOUR>
int max_drop_set(ENTITY_ID, int queue, uint32_t value)
{
    // The maximum drop has no hardware call of its own; it takes effect through the slope alone.
    if (ENHANCED_TM_calculate_wred_curve(queue, COLOUR, CHANGED_MAX_DROP, value) != OK) {
        log_err("Enhanced_TM.c: WRED_DROP_CURVE_TABLE_%s_MAX_DROP_Set curve calculation failure, instance=%d, val=%d",
                COLOUR == GREEN ? "GREEN" : "YELLOW", queue, int(value));
        return ERROR;
    }
    return OK;
}

const char *const admin_names[] = {"enable", "disable"};
constexpr uint32_t STAGED = PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM;

const DM_INT_DESC admin_desc = {WRED_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                nullptr};
// The defaults, 0 for low and 4000 for high, are the ends of the range and so form a valid pair.
const DM_INT_DESC green_low_desc = {threshold_set<0>, nullptr, threshold_test<0>, 0, 0, 4000, 0, 0, nullptr, 0,
                                    nullptr};
const DM_INT_DESC green_high_desc = {threshold_set<1>, nullptr, threshold_test<1>, 4000, 0, 4000, 0, 0, nullptr, 0,
                                     nullptr};
const DM_INT_DESC yellow_low_desc = {threshold_set<2>, nullptr, threshold_test<2>, 0, 0, 4000, 0, 0, nullptr, 0,
                                     nullptr};
const DM_INT_DESC yellow_high_desc = {threshold_set<3>, nullptr, threshold_test<3>, 4000, 0, 4000, 0, 0, nullptr, 0,
                                      nullptr};
// With the default of 0 the slope is 0, whatever the thresholds are.
const DM_INT_DESC green_drop_desc = {max_drop_set<GREEN>, nullptr, nullptr, 0, 0, 255, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC yellow_drop_desc = {max_drop_set<YELLOW>, nullptr, nullptr, 0, 0, 255, 0, 0, nullptr, 0, nullptr};

ParamRow threshold_row(const char *name, const char *info, const DM_INT_DESC *desc)
{
    return {MK_Int(name, info, STAGED, INTERNAL_LVL, desc, QUEUES)};
}

ParamRow max_drop_row(const char *name, const char *info, const DM_INT_DESC *desc)
{
    // The viewer sets these rows apart from the thresholds: text is a percentage, while the
    // descriptor's range of 0 to 255 applies to the stored number.
    return {MK_Viewer(MK_Int(name, info, STAGED, INTERNAL_LVL, desc, QUEUES), ENHANCED_TM_WRED_drop_lvl_viewer)};
}

const ParamRow wred[] = {
    {MK_Int("wred-global-admin", "WRED module admin - enables / disables WRED functionality", STAGED, OPERATOR_LVL,
            &admin_desc)},
    threshold_row(colours[GREEN].low,
                  "WRED green low threshold - defines the queue level (#bytes) point at which the mechanism starts "
                  "checking whether to drop the frame",
                  &green_low_desc),
    threshold_row(colours[GREEN].high,
                  "WRED green high threshold - defines the queue level (#bytes) occupancy point at which the "
                  "mechanism drops all coloured frames",
                  &green_high_desc),
    threshold_row(colours[YELLOW].low,
                  "WRED yellow low threshold - defines the queue level (#bytes) point at which the mechanism starts "
                  "checking whether to drop the frame",
                  &yellow_low_desc),
    threshold_row(colours[YELLOW].high,
                  "WRED yellow high threshold - defines the queue level (#bytes) occupancy point at which the "
                  "mechanism drops all coloured frames",
                  &yellow_high_desc),
    max_drop_row(colours[GREEN].max_drop, "WRED green max drop threshold - maximum drop probabilty in %",
                 &green_drop_desc),
    max_drop_row(colours[YELLOW].max_drop, "WRED yellow max drop threshold - maximum drop probabilty in %",
                 &yellow_drop_desc),
};

}  // namespace

namespace etm {

std::span<const ParamRow> wred_rows() { return wred; }

int ENHANCED_TM_calculate_wred_curve(int queue, uint32_t colour, uint32_t which, uint32_t new_value)
{
    // Both arguments are checked first, since colour indexes the table below and an unknown which
    // would leave no value taken from the caller.
    if (colour > YELLOW || which > CHANGED_MAX_DROP)
        return ERROR;
    const Colour &c = colours[colour];
    Privileged privileged;
    // All three start as the new value; the reads below then replace the two that did not change.
    uint32_t high = new_value, low = new_value, max_drop = new_value;
    if ((which != CHANGED_HIGH && read_value(c.high, queue, &high) != OK) ||
        (which != CHANGED_LOW && read_value(c.low, queue, &low) != OK) ||
        (which != CHANGED_MAX_DROP && read_value(c.max_drop, queue, &max_drop) != OK))
        return ERROR;
    // A pair out of order (a stored or mate-synchronised value the test never saw) has no
    // slope: nothing is written.
    DM_CHECK(int(high) <= int(low), ERROR);
    // The slope in units of 1/4096, rounded down. With low 1000, high 3000 and max drop 255 it is
    // 1044480 / 2000 = 522. The product for 255 is the largest in range and fits an int.
    int curve = int(max_drop) * 4096 / (int(high) - int(low));
    ETM_DEBUG(DEBUG_WRED,
              "ENHANCED_TM_calculate_wred_curve:\n\t\t\t\t\t\t\t\t\t\t\tcolor = %d\n\t\t\t\t\t\t\t\t\t\t\thigh=%d, "
              "low=%d, max drop=%d\n\t\t\t\t\t\t\t\t\t\t\tcurve=%d",
              int(colour), int(high), int(low), int(max_drop), curve);
    if (HW_API_ENHANCED_TM_wred_curve_set(queue - 1, uint32_t(curve), int(colour)) != OK) {
        log_err("ENHANCED_TM_calculate_wred_curve: HW_API_ENHANCED_TM_wred_curve_set failed: instance = %d, color = "
                "%d, value = %d",
                queue, int(colour), curve);
        return ERROR;
    }
    return OK;
}

int ENHANCED_TM_WRED_drop_lvl_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    auto *v = static_cast<uint32_t *>(value);
    if (text == nullptr || v == nullptr)
        return ERROR;
    const char *direction = "TO_STR (Get operation)";
    if (dir == TO_STR) {
        // Rounds down: a stored 128 gives 12800 / 255 = 50.
        std::snprintf(text, size_t(len), "%d", int(uint64_t(*v) * 100 / 255));
    } else {
        direction = "TO_INT (Set operation)";
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        unsigned long long percent = std::strtoull(text, &end, 10);
        // The first character must be a digit because strtoull would also take leading blanks and
        // a sign, and turn "-1" into a huge number. The check also refuses empty text.
        if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0) {
            DM_ErrnoSet(DM_ERR_BAD_VALUE);
            return ERROR;
        }
        // A percentage beyond 100 leaves the stored range, so the engine's range check refuses it.
        if (percent > 1000)
            percent = 1000;
        // Rounds up so that the rounding down on display returns the typed percentage: 50 gives
        // 12750, stored as 128 and shown as 50 again. 100 gives exactly 255, and 101 gives 258,
        // which is out of range.
        uint64_t tmp = percent * 255;
        *v = uint32_t(tmp / 100 + (tmp % 100 != 0 ? 1 : 0));
        ETM_DEBUG(DEBUG_VIEWER, "ENHANCED_TM_WRED_drop_lvl_viewer: dir=%s, intVal=%d, \t\t\t\t\t\ttmpVal=%d, val=%d\n",
                  "TO_INT", int(percent), int(tmp), int(*v));
    }
    ETM_DEBUG(DEBUG_VIEWER, "ENHANCED_TM_WRED_drop_lvl_viewer: dir=%s, charVal=%s, \t\t\t\tintVal=%d\n", direction,
              text, int(*v));
    return OK;
}

}  // namespace etm
