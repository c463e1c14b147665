// The two last egress functions of the traffic manager: the modifier, which rewrites the
// VLAN priority and the DEI/CFI bit of outgoing frames from their class of service and
// colour, and the committed-rate shaper of each queue with its global switch.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

using namespace etm;

namespace {

// Connects named configuration parameters to hardware calls. Two tables of parameter rows pair
// each name with a descriptor, which carries the range, the defaults and the hooks that set or
// read the value. Instances count from 1 on the parameter side and from 0 in the hardware calls,
// so each indexed hook subtracts one. The hooks keep no state of their own: they pass the value
// on, and when the hardware call does not return OK they log it and return ERROR. The rate hook
// also sets a second parameter, the tick, whose own hook then reaches the hardware.
const char *const MODULE = "Enhanced_TM";
// The 16 remarking rows are 8 classes of service times 2 colours, so the default arrays further
// down need exactly this many entries.
constexpr int QUEUES = 8, REMARK_ROWS = 16;
// In Kbps, like the CIR parameter: 1000 is the 1 Mbps step that the parameter's description gives
// for rates from 100 Mbps to 1 Gbps.
constexpr uint32_t SHAPER_FAST_UNIT = 1000;
// The line compensation's hardware field holds 5 bits: larger values program its largest.
constexpr uint32_t LINE_COMPENSATION_MAX = 31;

// Any value other than ENABLE prints as DISABLE. The text is used only in failure logs.
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }

// ---------------------------------------------------------------------------------------
// Modifier

int MODIFIER_ADMIN_Set(ENTITY_ID, int, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_modifier_admin_set(int(admin)) != OK) {
        log_err("Enhanced_TM: MODIFIER_ADMIN_Set failure for val=%s", admin == DISABLE ? "DISABLE" : "ENABLE");
        return ERROR;
    }
    return OK;
}

// Rows arrive as 1 to 16 and the hardware table is indexed 0 to 15. The log keeps the caller's
// numbering, so a failure reported for instance=6 concerns hardware row 5.
int MODIFIER_COS_COLOR_TO_PBIT_TABLE_PRIORITY_Set(ENTITY_ID, int row, uint32_t priority)
{
    if (HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_priority_set(row - 1, int(priority)) != OK) {
        log_err("Enhanced_TM: MODIFIER_COS_COLOR_TO_PBIT_TABLE_PRIORITY_Set failure for instance=%d, val=%d", row,
                int(priority));
        return ERROR;
    }
    return OK;
}

int MODIFIER_COS_COLOR_TO_PBIT_TABLE_DEI_CFI_BIT_Set(ENTITY_ID, int row, uint32_t bit)
{
    if (HW_API_ENHANCED_TM_modifier_cos_color_to_pbit_table_dei_cfi_bit_set(row - 1, int(bit)) != OK) {
        log_err("Enhanced_TM: MODIFIER_COS_COLOR_TO_PBIT_TABLE_DEI_CFI_BIT_Set failure for instance=%d, val=%d", row,
                int(bit));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Shaper

int SHAPER_ADMIN_Set(ENTITY_ID, int, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_shaper_admin_set(int(admin)) != OK) {
        log_err("Enhanced_TM: SHAPER_ADMIN_Set failure for val=%s", admin_text(admin));
        return ERROR;
    }
    return OK;
}

// Switches the shaper of a single queue. The global switch is a separate parameter with its own
// hardware call, and neither hook reads or changes the other's setting.
int SHAPER_CFG_TABLE_ADMIN_Set(ENTITY_ID, int queue, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_shaper_cfg_table_admin_set(queue - 1, int(admin)) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_ADMIN_Set failure for instance=%d, val=%s", queue, admin_text(admin));
        return ERROR;
    }
    return OK;
}

int SHAPER_CFG_TABLE_LINE_COMPENSATION_Set(ENTITY_ID, int queue, uint32_t value)
{
    // The parameter accepts 0 to 255, so the cap has to be applied here: 20 goes through
    // unchanged, while 200 is programmed as 31. The failure log prints the requested value, not
    // the capped one.
    int programmed = int(value > LINE_COMPENSATION_MAX ? LINE_COMPENSATION_MAX : value);
    if (HW_API_ENHANCED_TM_shaper_cfg_table_line_compensation_set(queue - 1, programmed) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_LINE_COMPENSATION_Set failure for instance=%d, val=%d", queue,
                int(value));
        return ERROR;
    }
    return OK;
}

// Reads the live bucket level. The hardware call fills the caller's variable directly, so the
// return code must be checked before the value is used.
int SHAPER_CFG_TABLE_CIR_BUCKET_Get(ENTITY_ID, int queue, uint32_t *bucket)
{
    if (HW_API_ENHANCED_TM_shaper_cfg_table_cir_bucket_get(queue - 1, bucket) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_CIR_BUCKET_Get failure for instance=%d\n", queue);
        return ERROR;
    }
    return OK;
}

int SHAPER_CFG_TABLE_CBS_Set(ENTITY_ID, int queue, uint32_t cbs)
{
    if (HW_API_ENHANCED_TM_shaper_cfg_table_cbs_set(queue - 1, cbs) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_CBS_Set failure for instance=%d, val=%d", queue, int(cbs));
        return ERROR;
    }
    return OK;
}

// The rate as units of its tick; the tick parameter's own hook writes the tick bit.
int SHAPER_CFG_TABLE_CIR_Set(ENTITY_ID id, int queue, uint32_t cir)
{
    // Splits the rate into a unit count and the tick that gives the count its meaning. Neither is
    // usable alone: the same count stands for a different rate under the other tick, so both must
    // be updated together.
    RateUnits r = rate_units(cir, SHAPER_FAST_UNIT);
    if (HW_API_ENHANCED_TM_shaper_cfg_table_cir_set(queue - 1, r.units) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_CIR_Set failure for instance=%d, val=%d", queue, int(cir));
        return ERROR;
    }
    // Declared ahead of the parameter write and alive until the function returns, so it spans that
    // write. The tick parameter is registered at INTERNAL_LVL.
    Privileged privileged;
    // The tick is found by its text name, which must match the row in the shaper table exactly;
    // renaming one without the other fails only at run time. This point is reached only after the
    // unit count was written successfully.
    if (DM_IntSetByName(id, "shaper-cfg-table-tick-time", queue, r.tick, DO_DEF) != OK)
        return MK_LogUnexpected(MODULE, "DM_IntSetByName(ETM_SHAPER_CFG_TABLE_TIME_TICK)", __LINE__);
    ETM_DEBUG(DEBUG_SHAPER,
              "SHAPER_CFG_TABLE_CIR_Set: \t\t\t\tinstance = %d, user val = %d, fpga val = %d, timeTick val = %s\n",
              queue, int(cir), int(r.units), tick_text(r.tick));
    return OK;
}

// Runs when the tick parameter is set, which the rate hook does on every successful rate write. A
// tick set on its own leaves the programmed unit count as it was.
int SHAPER_CFG_TABLE_TIME_TICK_Set(ENTITY_ID, int queue, uint32_t tick)
{
    if (HW_API_ENHANCED_TM_shaper_cfg_table_time_tick_set(queue - 1, int(tick)) != OK) {
        log_err("Enhanced_TM: SHAPER_CFG_TABLE_TIME_TICK_Set failure for instance=%d, val=%d", queue, int(tick));
        return ERROR;
    }
    return OK;
}

// Each name list is indexed by the parameter's value, so its order must follow the numeric values:
// ENABLE is the lower of the two admin values, which is also why it stands as the minimum in the
// descriptors.
const char *const admin_names[] = {"enable", "disable"};
const char *const colour_names[] = {"green", "yellow"};
const char *const tick_names[] = {"slow", "fast"};
// Row r is CoS (r - 1) / 2 in colour (r - 1) mod 2; by default a frame keeps its CoS as its
// priority and its colour as its DEI bit.
const uint32_t colour_defaults[] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
// Example: row 6 has index 5, giving CoS 5 / 2 = 2 and colour 5 mod 2 = 1, so a yellow frame of
// class 2 leaves with priority 2 and DEI 1. The array supplies the defaults of both the CoS and
// the priority column, so editing it changes both.
const uint32_t cos_defaults[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};

// Common flags of the configurable parameters. The bucket level and the tick do without
// persistence: the first is read from hardware and the second follows from the stored rate.
constexpr uint32_t STORED = PARAM_PERSISTANCE | PARAM_SKIP_INIT;

// After the three hook slots come the default, the minimum and the maximum. Marking is enabled by
// default, whereas both shaper switches below start disabled.
const DM_INT_DESC marking_desc = {MODIFIER_ADMIN_Set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                  nullptr};
// The colour and CoS columns have no hooks, so setting them makes no hardware call from here. Only
// the priority and DEI columns are written to the table.
const DM_INT_DESC colour_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, colour_names, REMARK_ROWS, colour_defaults};
const DM_INT_DESC cos_desc = {nullptr, nullptr, nullptr, 0, 0, 7, 0, 0, nullptr, REMARK_ROWS, cos_defaults};
const DM_INT_DESC priority_desc = {MODIFIER_COS_COLOR_TO_PBIT_TABLE_PRIORITY_Set, nullptr, nullptr, 0, 0, 7, 0, 0,
                                   nullptr, REMARK_ROWS, cos_defaults};
// Shares the colour names, so a DEI bit of 0 is shown as green and 1 as yellow.
const DM_INT_DESC dei_desc = {MODIFIER_COS_COLOR_TO_PBIT_TABLE_DEI_CFI_BIT_Set, nullptr, nullptr, 0, 0, 1, 0, 2,
                              colour_names, REMARK_ROWS, colour_defaults};

const DM_INT_DESC shaper_admin_desc = {SHAPER_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names,
                                       0, nullptr};
const DM_INT_DESC queue_admin_desc = {SHAPER_CFG_TABLE_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                      admin_names, 0, nullptr};
// The default of 20 bytes matches standard Ethernet overhead: a 12-byte inter-frame gap plus 8
// bytes of preamble and start delimiter. The upper limit of 255 is wider than the hardware field,
// which the set hook allows for.
const DM_INT_DESC line_desc = {SHAPER_CFG_TABLE_LINE_COMPENSATION_Set, nullptr, nullptr, 20, 0, 255, 0, 0, nullptr, 0,
                               nullptr};
// Has a read hook and no set hook; its row carries PARAM_GETBYHOOK so that reads go to the
// hardware.
const DM_INT_DESC bucket_desc = {nullptr, SHAPER_CFG_TABLE_CIR_BUCKET_Get, nullptr, 1, 1, 131071, 0, 0, nullptr, 0,
                                 nullptr};
const DM_INT_DESC cbs_desc = {SHAPER_CFG_TABLE_CBS_Set, nullptr, nullptr, 4096, 0, 131071, 0, 0, nullptr, 0, nullptr};
// The limit is 1000000 Kbps, or 1 Gbps, the top of the fast range. The default rate is 0.
const DM_INT_DESC cir_desc = {SHAPER_CFG_TABLE_CIR_Set, nullptr, nullptr, 0, 0, 1000000, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC tick_desc = {SHAPER_CFG_TABLE_TIME_TICK_Set, nullptr, nullptr, 0, 0, 1, 0, 2, tick_names, 0, nullptr};

// Rows with REMARK_ROWS as their last argument are tables of 16 instances; the admin switch has a
// single instance.
const ParamRow modifier[] = {
    {MK_Int("modifier-marking-admin", "Modifier marking admin - disables/enables the priority bit and color overwrite",
            STORED | FIRST_STAGE_PARAM, OPERATOR_LVL, &marking_desc)},
    {MK_Int("modifier-cos-color-to-pbit-table-color", "Color value for CoS and Color remapping table", STORED,
            INTERNAL_LVL, &colour_desc, REMARK_ROWS)},
    {MK_Int("modifier-cos-color-to-pbit-table-cos", "CoS value for CoS and Color remapping table",
            STORED | FIRST_STAGE_PARAM, INTERNAL_LVL, &cos_desc, REMARK_ROWS)},
    {MK_Int("modifier-cos-color-to-pbit-table-priority", "Priority value for CoS and Color remapping table",
            STORED | FIRST_STAGE_PARAM, INTERNAL_LVL, &priority_desc, REMARK_ROWS)},
    {MK_Int("modifier-cos-color-to-pbit-table-dei-cfi-bit", "DEI / CFI Bit value for CoS and Color remapping table",
            STORED | FIRST_STAGE_PARAM, INTERNAL_LVL, &dei_desc, REMARK_ROWS)},
};

// The global switch is flagged for the first stage and the stored per-queue settings for the
// second. The tick row has no stage flag, since the rate hook supplies its value.
const ParamRow shaper[] = {
    {MK_Int("shaper-global-admin", "Global Shaper module admin - disables/enables the shaping feature",
            STORED | FIRST_STAGE_PARAM, OPERATOR_LVL, &shaper_admin_desc)},
    {MK_Int("shaper-cfg-table-admin",
            "Admin value for a specific shaper - disables/enables the shaping feature per specific queue",
            STORED | SECOND_STAGE_PARAM, INTERNAL_LVL, &queue_admin_desc, QUEUES)},
    {MK_Int("shaper-cfg-table-line-compensation",
            "Egress Shaper Line Compensation value - transmitted IFG + Preamble. The shaper adds this value to each "
            "arriving frame size.",
            STORED | SECOND_STAGE_PARAM, INTERNAL_LVL, &line_desc, QUEUES)},
    {MK_Int("shaper-cfg-table-cir-bucket", "Egress Shaper current CIR bucket value", PARAM_GETBYHOOK | PARAM_SKIP_INIT,
            INTERNAL_LVL, &bucket_desc, QUEUES)},
    {MK_Int("shaper-cfg-table-cbs", "Egress Shaper Committed Burst Size value (in bytes)", STORED | SECOND_STAGE_PARAM,
            INTERNAL_LVL, &cbs_desc, QUEUES)},
    {MK_Int("shaper-cfg-table-cir",
            "Egress Shaper CIR - Shaper CIR (in Kbps) the user requested per specific queue shaper, ranges: 0 to "
            "100Mbps: granularity of 64kbps; 100Mbps to 1Gbps: granularity of 1Mbps",
            STORED | SECOND_STAGE_PARAM, INTERNAL_LVL, &cir_desc, QUEUES)},
    {MK_Int("shaper-cfg-table-tick-time",
            "Egress Shaper Time Tick value - indication of which tick time to use - slow (up to 100 Mbps) or fast "
            "(100Mbps to 1Gbps)",
            PARAM_SKIP_INIT, INTERNAL_LVL, &tick_desc, QUEUES)},
};

}  // namespace

namespace etm {

// The spans refer to constant arrays with static storage, so callers may keep them for the life of
// the program.
std::span<const ParamRow> modifier_rows() { return modifier; }
std::span<const ParamRow> shaper_rows() { return shaper; }

}  // namespace etm
