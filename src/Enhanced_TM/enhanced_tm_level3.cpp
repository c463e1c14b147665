// Level 3 of the traffic manager's classifier, the regular prioritisation: CoS and colour by
// VLAN p-bits and DEI, by DSCP and by MPLS traffic class, each source switched by its own
// admin, and the port's default; then the CoS-to-queue map (the FPGA holds queue - 1).
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

using namespace etm;

namespace {

// Builds a constant table of integer parameters for this classifier level and hands it out as a
// span through level3_rows. Each entry joins a name and help text to a descriptor holding the set
// hook, default, range, value names and per-row defaults. A hook takes an instance number counted
// from 1, writes a debug line, makes at most one hardware call and turns its failure into a log
// line and ERROR. The hooks are stamped from templates, so a new parameter needs its two texts, a
// descriptor and a row. Nothing here changes after start-up.
constexpr int PBIT_ROWS = 16, DSCP_ROWS = 64, MPLS_ROWS = 8, COS_ROWS = 8;

// A value other than ENABLE reads as DISABLE, so the text does not prove that the value was in
// range.
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }
const char *colour_text(uint32_t colour) { return colour == 0 ? "GREEN" : "YELLOW"; }

// A hook that writes its value through one FPGA operation, with its debug and failure lines.
template <int (*WRITE)(int), const char *const *DEBUG_LINE, const char *const *FAILURE>
int admin_hook(ENTITY_ID, int row, uint32_t v)
{
    // The row appears only in this debug line, because an admin switch is one setting for the
    // whole table and WRITE takes no index. DEBUG_LINE points at a named pointer, hence the
    // dereference.
    ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, admin_text(v));
    if (WRITE(int(v)) != OK) {
        // The failure text of an admin hook has a single %s and must be paired with this one
        // argument.
        log_err(*FAILURE, admin_text(v));
        return ERROR;
    }
    return OK;
}

// Colour and CoS hooks of a table entry (row - 1) or of the port default (no entry).
enum class Shown { COLOUR, NUMBER };
// SHOWN must agree with the debug text it is paired with: COLOUR passes a string for a %s, NUMBER
// an int for a %d. The failure text takes two %d in both cases, so a colour is logged there as 0
// or 1.
template <int (*WRITE)(int, int), Shown SHOWN, const char *const *DEBUG_LINE, const char *const *FAILURE>
int entry_hook(ENTITY_ID, int row, uint32_t v)
{
    // SHOWN is fixed for each instantiation, but both branches are still compiled, so both calls
    // must be valid for either kind.
    if (SHOWN == Shown::COLOUR)
        ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, colour_text(v));
    else
        ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, int(v));
    // Parameter instances count from 1 and hardware entries from 0. DSCP 46, for example, is set
    // through row 47 and written to entry 46.
    if (WRITE(row - 1, int(v)) != OK) {
        log_err(*FAILURE, row, int(v));
        return ERROR;
    }
    return OK;
}

// The port default has no table behind it, so WRITE gets the value alone and the failure text has
// one %d where the one for a table entry has two. The row serves the debug line only.
template <int (*WRITE)(int), Shown SHOWN, const char *const *DEBUG_LINE, const char *const *FAILURE>
int port_hook(ENTITY_ID, int row, uint32_t v)
{
    if (SHOWN == Shown::COLOUR)
        ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, colour_text(v));
    else
        ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, int(v));
    if (WRITE(int(v)) != OK) {
        log_err(*FAILURE, int(v));
        return ERROR;
    }
    return OK;
}

// The p-bit table's priority and DEI columns describe their row; nothing reaches the FPGA.
template <const char *const *DEBUG_LINE>
int describing_hook(ENTITY_ID, int row, uint32_t v)
{
    // The value is logged and accepted, and there is no failure path.
    ETM_DEBUG(DEBUG_CLASSIFIER, *DEBUG_LINE, row, int(v));
    return OK;
}

// Both numbers shift by one on the way down: row 3 with queue 3 becomes entry 2 with value 2. The
// range of 1 to 8 in cos_queue is what keeps queue - 1 within 0 to 7, since nothing is checked
// here.
int CLASSIFIER_COS_TO_QUEUE_TABLE_QUEUE_Set(ENTITY_ID, int row, uint32_t queue)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_COS_TO_QUEUE_TABLE_QUEUE_Set: instance #%d, queue=%d\n", row, int(queue));
    if (HW_API_ENHANCED_TM_classifier_cos_to_queue_table_queue_set(row - 1, int(queue) - 1) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_COS_TO_QUEUE_TABLE_QUEUE_Set failure for instance=%d, val=%d", row, int(queue));
        return ERROR;
    }
    return OK;
}

// The templates above take the address of a text as an argument. A string literal cannot be a
// template argument, but a named constant at namespace scope can, so each text gets its own
// pointer object.
#define TEXT(name, text) const char *const name = text

// The conversions in each text have to fit the hook template it is given to: the format travels as
// a template argument, so a mismatch is not seen where the text is written.
TEXT(pbits_admin_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_PBITS_ADMIN_Set: instance #%d, admin=%s\n");
TEXT(pbits_admin_failure, "Enhanced_TM.c: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_PBITS_ADMIN_Set failure, data = %s");
TEXT(priority_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_PRIORITY_Set: instance #%d, data=%d\n");
TEXT(dei_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_DEI_CFI_BIT_Set: instance #%d, data=%d\n");
TEXT(pbits_colour_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_COLOR_Set: instance #%d, color=%s\n");
TEXT(pbits_colour_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_COLOR_Set failure for instance=%d, val=%d");
TEXT(pbits_cos_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_COS_Set: instance #%d, cos=%d\n");
TEXT(pbits_cos_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_VLAN_TABLE_COS_Set failure for instance=%d, val=%d");
TEXT(dscp_admin_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_ADMIN_Set: instance #%d, admin=%s\n");
TEXT(dscp_admin_failure, "Enhanced_TM.c: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_ADMIN_Set failure, data = %s");
TEXT(dscp_colour_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_TABLE_COLOR_Set: instance #%d, color=%s\n");
TEXT(dscp_colour_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_TABLE_COLOR_Set failure for instance=%d, val=%d");
TEXT(dscp_cos_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_TABLE_COS_Set: instance #%d, cos=%d\n");
TEXT(dscp_cos_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DSCP_TABLE_COS_Set failure for instance=%d, val=%d");
TEXT(mpls_admin_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_ADMIN_Set: instance #%d, admin=%s\n");
TEXT(mpls_admin_failure, "Enhanced_TM.c: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_ADMIN_Set failure, data = %s");
TEXT(mpls_colour_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_TABLE_COLOR_Set: instance #%d, color=%s\n");
TEXT(mpls_colour_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_TABLE_COLOR_Set failure for instance=%d, val=%d");
TEXT(mpls_cos_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_TABLE_COS_Set: instance #%d, cos=%d\n");
TEXT(mpls_cos_failure,
     "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_MPLS_TABLE_COS_Set failure for instance=%d, val=%d");
TEXT(port_colour_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DEF_PORT_COLOR_Set: instance #%d, color=%s\n");
// Used with port_hook, so this text and the CoS one below carry the value only, with no instance.
TEXT(port_colour_failure, "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DEF_PORT_COLOR_Set failure for val=%d");
TEXT(port_cos_debug, "CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DEF_PORT_COS_Set: instance #%d, cos=%d\n");
TEXT(port_cos_failure, "Enhanced_TM: CLASSIFIER_HIER3_REG_PRIORITIZATION_BY_DEF_PORT_COS_Set failure for val=%d");

#undef TEXT

// ---------------------------------------------------------------------------------------
// Rows

const char *const admin_names[] = {"enable", "disable"};
// The position in the array is the value: 0 is green and 1 is yellow, the same numbers that the
// hooks write and colour_text prints.
const char *const colour_names[] = {"green", "yellow"};

// Every row of level3 is made with these flags, so a change here reaches all of them at once.
constexpr uint32_t COLUMN = PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM;  // 0x901

// Row r of the p-bit table is p-bit (r - 1) / 2 with DEI (r - 1) mod 2.
constexpr auto pbit_defaults = [] {
    // Each array serves two columns: half is the default of both the priority and the CoS, odd of
    // both the DEI bit and the colour. Row 6 has r = 5, which gives p-bit 2 with DEI 1, and so CoS
    // 2 and yellow.
    struct {
        uint32_t half[PBIT_ROWS], odd[PBIT_ROWS];
    } d{};
    for (int r = 0; r < PBIT_ROWS; r++)
        d.half[r] = uint32_t(r / 2), d.odd[r] = uint32_t(r % 2);
    return d;
}();

// The standard code points: class selectors, assured and expedited forwarding.
constexpr auto dscp_defaults = [] {
    // The index is the code point itself, so DSCP d is found in row d + 1. The braces zero both
    // arrays, and a code point missing from the list below therefore stays at CoS 0, green.
    struct {
        uint32_t cos[DSCP_ROWS], colour[DSCP_ROWS];
    } d{};
    // In each assured forwarding class the lowest drop precedence is green and the two higher ones
    // are yellow: 10 is green, 12 and 14 are yellow, all with CoS 1. Code point 46 shares CoS 7
    // with 56, one above the 6 of 48.
    const struct {
        int dscp;
        uint32_t cos, colour;
    } points[] = {{8, 1, 0},  {10, 1, 0}, {12, 1, 1}, {14, 1, 1}, {16, 2, 0}, {18, 2, 0}, {20, 2, 1},
                  {22, 2, 1}, {24, 3, 0}, {26, 3, 0}, {28, 3, 1}, {30, 3, 1}, {32, 4, 0}, {34, 4, 0},
                  {36, 4, 1}, {38, 4, 1}, {40, 5, 0}, {46, 7, 0}, {48, 6, 0}, {56, 7, 0}};
    // A dscp in the list must stay below DSCP_ROWS. As this runs in a constant expression, a
    // larger one stops the build instead of writing past the array.
    for (const auto &p : points)
        d.cos[p.dscp] = p.cos, d.colour[p.dscp] = p.colour;
    return d;
}();

// MPLS traffic class r - 1: CoS r - 1, yellow on the odd rows.
constexpr auto mpls_defaults = [] {
    // The colours alternate the other way round from the p-bit table: row 1 is CoS 0 and yellow,
    // row 2 is CoS 1 and green.
    struct {
        uint32_t cos[MPLS_ROWS], colour[MPLS_ROWS];
    } d{};
    // r counts from 0 here, so the even values of r are the odd rows.
    for (int r = 0; r < MPLS_ROWS; r++)
        d.cos[r] = uint32_t(r), d.colour[r] = r % 2 == 0 ? 1 : 0;
    return d;
}();

// An identity map in the numbering of the parameters: row 1 holds queue 1 and row 8 holds queue 8.
// After the hook has taken one off each, entry 0 holds 0 and entry 7 holds 7.
constexpr auto queue_defaults = [] {
    struct {
        uint32_t queue[COS_ROWS];
    } d{};
    for (int r = 0; r < COS_ROWS; r++)
        d.queue[r] = uint32_t(r + 1);
    return d;
}();

// The three values after the null pointers are default, lowest and highest. The range thus runs
// from ENABLE to DISABLE, the order in which admin_names lists them, and a switch starts as
// disabled.
constexpr DM_INT_DESC admin_desc(DM_INT_SET_HOOK hook)
{
    return {hook, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
}
// With rows and defaults left out the descriptor is for a single value, as for the port, and green
// is its default.
constexpr DM_INT_DESC colour_desc(DM_INT_SET_HOOK hook, int rows = 0, const uint32_t *defaults = nullptr)
{
    return {hook, nullptr, nullptr, 0, 0, 1, 0, 2, colour_names, rows, defaults};
}
// The low end of the range doubles as the general default: 0 for a CoS, 1 for a queue. Defaults
// for single rows come from the array, which must hold as many entries as rows says.
constexpr DM_INT_DESC number_desc(DM_INT_SET_HOOK hook, uint32_t low, uint32_t high, int rows = 0,
                                  const uint32_t *defaults = nullptr)
{
    return {hook, nullptr, nullptr, low, low, high, 0, 0, nullptr, rows, defaults};
}

const DM_INT_DESC pbits_admin = admin_desc(
    admin_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_pbits_admin_set, &pbits_admin_debug,
               &pbits_admin_failure>);
// Changing this value relabels the row and no more. Setting row 5 to priority 7 leaves the CoS of
// that row going to entry 4, as before.
const DM_INT_DESC pbits_priority = number_desc(describing_hook<&priority_debug>, 0, 7, PBIT_ROWS, pbit_defaults.half);
const DM_INT_DESC pbits_dei = number_desc(describing_hook<&dei_debug>, 0, 1, PBIT_ROWS, pbit_defaults.odd);
// Takes its defaults from the DEI column, so frames marked with DEI start as yellow.
const DM_INT_DESC pbits_colour =
    colour_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_color_set, Shown::COLOUR,
                           &pbits_colour_debug, &pbits_colour_failure>,
                PBIT_ROWS, pbit_defaults.odd);
const DM_INT_DESC pbits_cos =
    number_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_cos_set, Shown::NUMBER,
                           &pbits_cos_debug, &pbits_cos_failure>,
                0, 7, PBIT_ROWS, pbit_defaults.half);
const DM_INT_DESC dscp_admin = admin_desc(
    admin_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_admin_set, &dscp_admin_debug,
               &dscp_admin_failure>);
const DM_INT_DESC dscp_colour =
    colour_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_color_set, Shown::COLOUR,
                           &dscp_colour_debug, &dscp_colour_failure>,
                DSCP_ROWS, dscp_defaults.colour);
// The descriptor keeps a pointer into dscp_defaults, which is why the default tables are objects
// of static lifetime and not temporaries.
const DM_INT_DESC dscp_cos =
    number_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_cos_set, Shown::NUMBER,
                           &dscp_cos_debug, &dscp_cos_failure>,
                0, 7, DSCP_ROWS, dscp_defaults.cos);
const DM_INT_DESC mpls_admin = admin_desc(
    admin_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_admin_set, &mpls_admin_debug,
               &mpls_admin_failure>);
const DM_INT_DESC mpls_colour =
    colour_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_color_set, Shown::COLOUR,
                           &mpls_colour_debug, &mpls_colour_failure>,
                MPLS_ROWS, mpls_defaults.colour);
const DM_INT_DESC mpls_cos =
    number_desc(entry_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_cos_set, Shown::NUMBER,
                           &mpls_cos_debug, &mpls_cos_failure>,
                0, 7, MPLS_ROWS, mpls_defaults.cos);
const DM_INT_DESC port_colour = colour_desc(
    port_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_color_set, Shown::COLOUR,
              &port_colour_debug, &port_colour_failure>);
// No rows and no table: the port has one default CoS, which starts at the low end, 0.
const DM_INT_DESC port_cos =
    number_desc(port_hook<HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_cos_set, Shown::NUMBER,
                          &port_cos_debug, &port_cos_failure>,
                0, 7);
// The only number here that does not start at 0. Widening the range would let the hook send a
// value outside 0 to 7.
const DM_INT_DESC cos_queue = number_desc(CLASSIFIER_COS_TO_QUEUE_TABLE_QUEUE_Set, 1, 8, COS_ROWS, queue_defaults.queue);

// The instance count is given here and again in the descriptor. For a table the two must be the
// same constant, or instances and defaults no longer match. A plain setting uses one instance here
// and 0 rows there.
ParamRow row(const char *name, const char *info, const DM_INT_DESC *desc, int rows = 1, int privilege = INTERNAL_LVL)
{
    return {MK_Int(name, info, COLUMN, privilege, desc, rows)};
}

// The three admin switches are raised to OPERATOR_LVL, while the table columns and the port
// defaults keep INTERNAL_LVL from the default argument of row.
const ParamRow level3[] = {
    row("class-hier3-reg-prio-by-vlan-pbits-admin",
        "Prioritization of classification for regular CoS according to VLAN Pbit", &pbits_admin, 1, OPERATOR_LVL),
    row("class-hier3-reg-prio-by-vlan-table-priority", "Pbit value for regular classification prioritization by VLAN",
        &pbits_priority, PBIT_ROWS),
    row("class-hier3-reg-prio-by-vlan-table-dei-cfi-bit",
        "DEI Bit value for regular classification prioritization by VLAN", &pbits_dei, PBIT_ROWS),
    row("class-hier3-reg-prio-by-vlan-table-color", "Color value for regular classification prioritization by VLAN",
        &pbits_colour, PBIT_ROWS),
    row("class-hier3-reg-prio-by-vlan-table-cos", "Class of Service for regular classification prioritization by VLAN",
        &pbits_cos, PBIT_ROWS),
    row("class-hier3-reg-prio-by-dscp-admin", "Prioritization of classification for regular CoS according to DSCP tag",
        &dscp_admin, 1, OPERATOR_LVL),
    row("class-hier3-reg-prio-by-dscp-table-color",
        "Color value for regular classification prioritization by DSCP Tag", &dscp_colour, DSCP_ROWS),
    row("class-hier3-reg-prio-by-dscp-table-cos",
        "Class of Service for regular classification prioritization by DSCP tag", &dscp_cos, DSCP_ROWS),
    row("class-hier3-reg-prio-by-mpls-admin", "Prioritization of classification for regular CoS according to MPLS tag",
        &mpls_admin, 1, OPERATOR_LVL),
    row("class-hier3-reg-prio-by-mpls-table-color",
        "Color value for regular classification prioritization by MPLS Tag", &mpls_colour, MPLS_ROWS),
    row("class-hier3-reg-prio-by-mpls-table-cos",
        "Class of Service for regular classification prioritization by MPLS tag", &mpls_cos, MPLS_ROWS),
    row("class-hier3-reg-prio-by-def-port-color",
        "Color value for regular classification prioritization by default port", &port_colour),
    row("class-hier3-reg-prio-by-def-port-cos",
        "Class of Service for regular classification prioritization by default port", &port_cos),
    row("class-cos-to-queue-table-queue", "Queue index for CoS to Queue Mapping Table Entry", &cos_queue, COS_ROWS),
};

}  // namespace

namespace etm {

// The span points at the static array, so it stays valid for the life of the program, but its rows
// may be relied on only once the static objects of this file have been initialised.
std::span<const ParamRow> level3_rows() { return level3; }

}  // namespace etm
