// The 256 two-rate, three-colour egress policers of R3+ boards (policer id = instance - 1):
// the global switch, each policer's profile written field by field into the policer
// configuration table, and the read-back of its two token buckets. Also the rate units both
// the policers and the shaper program.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

using namespace etm;

namespace etm {

// Splits a rate into a unit count and a tick choice, rounding the count up so the programmed rate
// is not below the requested one. 100000 kbps gives 1563 units on the slow tick (1562.5 rounded
// up); 100001 kbps with a fast unit of 512 gives 196 units on the fast tick. Zero gives zero
// units, slow. fast_unit is a divisor above the limit, so it must not be zero.
RateUnits rate_units(uint32_t kbps, uint32_t fast_unit)
{
    // The limit itself still belongs to the slow range, because the test below is a strict
    // greater-than.
    constexpr uint32_t SLOW_LIMIT = 100000, SLOW_UNIT = 64;
    bool fast = kbps > SLOW_LIMIT;
    uint32_t unit = fast ? fast_unit : SLOW_UNIT;
    // The round-up looks at the remainder instead of adding unit - 1 first, so rates near the top
    // of uint32_t cannot wrap.
    return {kbps / unit + (kbps % unit != 0 ? 1 : 0), fast ? 1u : 0u};
}

// Log wording for RateUnits::tick; a nonzero value reads as FAST.
const char *tick_text(uint32_t tick) { return tick != 0 ? "FAST" : "SLOW"; }

}  // namespace etm

namespace {

// Instances run from 1 to 256, while the hardware calls take 0 to 255; that is why the table hooks
// pass policer - 1.
constexpr int POLICERS = 256;
// One fast unit is 512 kbps, so the top of the CIR and EIR range, 1000000 kbps, programs 1954
// units (1953.125 rounded up).
constexpr uint32_t POLICER_FAST_UNIT = 512;
// Selectors passed as the first argument of the time tick call, telling the committed rate's tick
// from the excess rate's.
constexpr uint32_t CIR_TICK = 0, EIR_TICK = 1;
// Fields of the policer profile narrower than the parameters' ranges: larger values
// program the field's largest.
constexpr uint32_t BURST_MAX = 131071, LINE_COMPENSATION_MAX = 31;

// Used for log text only; a value other than ENABLE reads as DISABLE.
const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }
// Clamps at the top only: 131072 against BURST_MAX gives 131071, and 12288 passes through
// unchanged.
uint32_t at_most(uint32_t v, uint32_t max) { return v > max ? max : v; }

// The switch for the whole module. Its row has a single instance, so the instance argument is left
// unnamed and no index reaches the hardware.
int POLICER_ADMIN_Set(ENTITY_ID, int, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_policer_admin_set(int(admin)) != OK) {
        log_err("Enhanced_TM: POLICER_ADMIN_Set failure for val=%s", admin_text(admin));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer Module Admin set to %s\n", admin_text(admin));
    return OK;
}

// Switches one policer and leaves the global switch alone. As in the other table hooks, a hardware
// failure is logged with the 1-based instance, not the hardware index, and returned as ERROR.
int POLICER_CFG_TABLE_ADMIN_Set(ENTITY_ID, int policer, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_admin_set(policer - 1, int(admin)) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_ADMIN_Set failure for instance=%d, val=%s", policer, admin_text(admin));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer #%d Admin set to %s\n", policer, admin_text(admin));
    return OK;
}

// The value goes to the hardware as it is: 0 is color-blind and 1 color-aware, the same order as
// mode_names.
int POLICER_CFG_TABLE_COLOR_MODE_Set(ENTITY_ID, int policer, uint32_t mode)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_color_mode_set(policer - 1, int(mode)) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_COLOR_MODE_Set failure for instance=%d, val=%s", policer,
                mode == 1 ? "color-aware" : "color-blind");
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer #%d Color Mode set to %s\n", policer, mode == 1 ? "COLOR-AWARE" : "COLOR-BLIND");
    return OK;
}

// Writes only the coupling flag of the policer's profile; the rates and burst sizes keep their
// values.
int POLICER_CFG_TABLE_COUPLING_ADMIN_Set(ENTITY_ID, int policer, uint32_t admin)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_coupling_admin_set(policer - 1, int(admin)) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_COUPLING_ADMIN_Set failure for instance=%d, val=%s", policer,
                admin_text(admin));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer #%d Coupling admin set to %s\n", policer, admin_text(admin));
    return OK;
}

// Only the value written is clamped; both log lines show the requested one. A request of 40 is
// logged as 40 and programmed as 31, while the default of 20 passes unchanged.
int POLICER_CFG_TABLE_LINE_COMPENSATION_Set(ENTITY_ID, int policer, uint32_t value)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_line_compensation_set(policer - 1,
                                                                   int(at_most(value, LINE_COMPENSATION_MAX))) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_LINE_COMPENSATION_Set failure for instance=%d, val=%d", policer,
                int(value));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer #%d Line complensation set to %d\n", policer, int(value));
    return OK;
}

// The parameter accepts 131072, which needs an 18th bit, while BURST_MAX is the largest 17-bit
// value. That single value is therefore programmed one byte lower, and the rest of the range goes
// through as it is.
int POLICER_CFG_TABLE_CBS_Set(ENTITY_ID, int policer, uint32_t cbs)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_cbs_set(policer - 1, at_most(cbs, BURST_MAX)) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_CBS_Set failure for instance=%d, val=%d", policer, int(cbs));
        return ERROR;
    }
    return OK;
}

// Same clamp as for the committed burst: a request of 131072 is programmed as 131071.
int POLICER_CFG_TABLE_EBS_Set(ENTITY_ID, int policer, uint32_t ebs)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_ebs_set(policer - 1, at_most(ebs, BURST_MAX)) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_EBS_Set failure for instance=%d, val=%d", policer, int(ebs));
        return ERROR;
    }
    return OK;
}

// The tick follows the rate through its own parameter, whose hook writes the tick bit.
int set_tick(ENTITY_ID id, const char *name, int policer, uint32_t tick)
{
    // Must stay in scope until the set has returned. The tick rows are registered at INTERNAL_LVL,
    // and this set is made on behalf of whoever changed the rate.
    Privileged privileged;
    return DM_IntSetByName(id, name, policer, tick, DO_DEF);
}

// Programs the committed rate in two steps: the unit count directly, then the tick through its own
// parameter, which leads to tick_set<CIR_TICK>. 150000 kbps becomes 293 units with the fast tick.
// If the second step fails, ERROR is returned with the count already written.
int POLICER_CFG_TABLE_CIR_Set(ENTITY_ID id, int policer, uint32_t cir)
{
    // Count and tick have to come from the same call, since a count means nothing without its
    // tick: 293 units stand for about 150 Mbps in 512 kbps units but only 18752 kbps in 64 kbps
    // units.
    RateUnits r = rate_units(cir, POLICER_FAST_UNIT);
    if (HW_API_ENHANCED_TM_policer_cfg_table_cir_set(policer - 1, r.units) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_CIR_Set failure for instance=%d, val=%d, fpga_data=0x%x", policer,
                int(cir), r.units);
        return ERROR;
    }
    if (set_tick(id, "policer-cfg-table-cir-time-tick", policer, r.tick) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_CIR_Set failure for instance=%d, ticker=%s", policer,
                tick_text(r.tick));
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER,
              "POLICER_CFG_TABLE_CIR_Set: \t\t\t\tinstance= %d, user val = %d, fpga val = %d, timeTick val = %s\n",
              policer, int(cir), int(r.units), tick_text(r.tick));
    return OK;
}

// The excess rate takes the same two steps as the committed one, ending in tick_set<EIR_TICK>.
// Rounding up shows at small rates: 64 kbps is one unit and 65 kbps is two.
int POLICER_CFG_TABLE_EIR_Set(ENTITY_ID id, int policer, uint32_t eir)
{
    RateUnits r = rate_units(eir, POLICER_FAST_UNIT);
    ETM_DEBUG(DEBUG_POLICER, "POLICER_CFG_TABLE_EIR_Set: instance=%d, \t\t\t\t\tuser val = %d, rounded fpga val = %d\n",
              policer, int(eir), int(r.units));
    if (HW_API_ENHANCED_TM_policer_cfg_table_eir_set(policer - 1, r.units) != OK) {
        log_err("POLICER_CFG_TABLE_EIR_Set failure for instance=%d, val=%d, fpga_data=0x%x", policer, int(eir), r.units);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "POLICER_CFG_TABLE_EIR_Set: instance=%d, \t\t\t\tuser val = %d, fpga val = %d\n", policer,
              int(eir), int(r.units));
    if (set_tick(id, "policer-cfg-table-eir-time-tick", policer, r.tick) != OK) {
        log_err("ETM_POLICER_CFG_TABLE_EIR_TIME_TICK failure for instance=%d, tick val=%s", policer, tick_text(r.tick));
        return ERROR;
    }
    return OK;
}

// One body serves both tick parameters. A hook's arguments do not say which parameter it belongs
// to, so the choice is fixed at compile time by WHICH. Setting a tick parameter directly changes
// the tick alone and leaves the unit count, so the rate it stands for changes too.
template <uint32_t WHICH>
int tick_set(ENTITY_ID, int policer, uint32_t tick)
{
    if (HW_API_ENHANCED_TM_policer_time_tick_set(int(WHICH), policer - 1, int(tick)) != OK) {
        log_err("%s failure for instance=%d, val=%d",
                WHICH == CIR_TICK ? "POLICER_CFG_TABLE_CIR_TIME_TICK_Set" : "POLICER_CFG_TABLE_EIR_TIME_TICK_Set",
                policer, int(tick));
        return ERROR;
    }
    return OK;
}

// Reads the live bucket level from the hardware at each call. The debug line uses *bucket, so it
// has to stay after the error return.
int POLICER_CFG_TABLE_CIR_BUCKET_Get(ENTITY_ID, int policer, uint32_t *bucket)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_cir_bucket_get(policer - 1, bucket) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_CIR_BUCKET_Get failure for instance=%d", policer);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_POLICER, "Policer #%d CIR BUCKET data = %d\n", policer, int(*bucket));
    return OK;
}

// Counterpart for the excess bucket, with the same index shift and error path.
int POLICER_CFG_TABLE_EIR_BUCKET_Get(ENTITY_ID, int policer, uint32_t *bucket)
{
    if (HW_API_ENHANCED_TM_policer_cfg_table_eir_bucket_get(policer - 1, bucket) != OK) {
        log_err("Enhanced_TM: POLICER_CFG_TABLE_EIR_BUCKET_Get failure for instance=%d", policer);
        return ERROR;
    }
    return OK;
}

// Listed in the order of the descriptors' range, which runs from ENABLE to DISABLE; swapping the
// two would invert what the operator sees.
const char *const admin_names[] = {"enable", "disable"};
// The position is the value: index 1 must remain color-aware, because the set hook tests for mode
// == 1 when it logs.
const char *const mode_names[] = {"color-blind", "color-aware"};
// The order matches RateUnits::tick, where 0 is slow and 1 is fast.
const char *const tick_names[] = {"slow", "fast"};

// Shared by the configuration rows. The tick rows are not persistent and not second-stage: they
// are derived, and setting the rate writes them again.
constexpr uint32_t STAGED = PARAM_PERSISTANCE | PARAM_SKIP_INIT | SECOND_STAGE_PARAM;

// The module starts out disabled, like each single policer in admin_desc.
const DM_INT_DESC global_desc = {POLICER_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0,
                                 nullptr};
const DM_BUFFER_DESC name_desc = {256, nullptr, nullptr, ENHANCED_TM_table_name_Test, "policer", 0, nullptr};
const DM_INT_DESC admin_desc = {POLICER_CFG_TABLE_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                admin_names, 0, nullptr};
const DM_INT_DESC mode_desc = {POLICER_CFG_TABLE_COLOR_MODE_Set, nullptr, nullptr, 0, 0, 1, 0, 2, mode_names, 0,
                               nullptr};
const DM_INT_DESC coupling_desc = {POLICER_CFG_TABLE_COUPLING_ADMIN_Set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0,
                                   2, admin_names, 0, nullptr};
// The default of 20 bytes is Ethernet's 12-byte inter-frame gap plus the 8 bytes of preamble and
// start delimiter. Values from 32 to 255 are accepted but all program 31.
const DM_INT_DESC line_desc = {POLICER_CFG_TABLE_LINE_COMPENSATION_Set, nullptr, nullptr, 20, 0, 255, 0, 0, nullptr, 0,
                               nullptr};
// There is a get hook but no set hook: the level is read from the hardware, never configured here.
const DM_INT_DESC cir_bucket_desc = {nullptr, POLICER_CFG_TABLE_CIR_BUCKET_Get, nullptr, 0, 0, 1000000, 0, 0, nullptr,
                                     0, nullptr};
const DM_INT_DESC cbs_desc = {POLICER_CFG_TABLE_CBS_Set, nullptr, nullptr, 12288, 2048, 131072, 0, 0, nullptr, 0,
                              nullptr};
// The default rate of 0 comes out of rate_units as zero units on the slow tick.
const DM_INT_DESC cir_desc = {POLICER_CFG_TABLE_CIR_Set, nullptr, nullptr, 0, 0, 1000000, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC eir_bucket_desc = {nullptr, POLICER_CFG_TABLE_EIR_BUCKET_Get, nullptr, 0, 0, 1000000, 0, 0, nullptr,
                                     0, nullptr};
const DM_INT_DESC ebs_desc = {POLICER_CFG_TABLE_EBS_Set, nullptr, nullptr, 12288, 2048, 131072, 0, 0, nullptr, 0,
                              nullptr};
const DM_INT_DESC eir_desc = {POLICER_CFG_TABLE_EIR_Set, nullptr, nullptr, 0, 0, 1000000, 0, 0, nullptr, 0, nullptr};
// A direct set takes 0 or 1, the same two values that set_tick passes on from rate_units.
const DM_INT_DESC cir_tick_desc = {tick_set<CIR_TICK>, nullptr, nullptr, 0, 0, 1, 0, 2, tick_names, 0, nullptr};
const DM_INT_DESC eir_tick_desc = {tick_set<EIR_TICK>, nullptr, nullptr, 0, 0, 1, 0, 2, tick_names, 0, nullptr};

// Gives a row POLICERS instances at INTERNAL_LVL, so a hook used through it receives the policer's
// 1-based instance.
ParamRow table_row(const char *name, const char *info, uint32_t flags, const DM_INT_DESC *desc)
{
    return {MK_Int(name, info, flags, INTERNAL_LVL, desc, POLICERS)};
}

// Only the global switch is at OPERATOR_LVL; the per-policer rows are internal. The names of the
// two tick rows are also written out in the CIR and EIR hooks, so renaming one here means changing
// it there, or setting a rate fails at its second step.
const ParamRow policers[] = {
    {MK_Int("policer-global-admin", "Global egress Policer module admin - disables / enables the entire policing feature",
            STAGED, OPERATOR_LVL, &global_desc)},
    {MK_Text("policer-name", "Egress Policer module name", STAGED, INTERNAL_LVL, &name_desc, POLICERS)},
    table_row("policer-cfg-table-admin", "Policer admin per specific policer id", STAGED, &admin_desc),
    table_row("policer-cfg-table-color-mode", "Policer colour mode (color-aware or color-blind) per specific policer id",
              STAGED, &mode_desc),
    table_row("policer-cfg-table-coupling-admin", "Policer coupling admin per specific policer id", STAGED,
              &coupling_desc),
    table_row("policer-cfg-table-line-compensation",
              "Policer Line Compensation - transmitted IFG + Preamble. The policer adds this value to each arriving "
              "frame size.",
              STAGED, &line_desc),
    table_row("policer-cfg-table-cir-bucket", "Policer current CIR bucket value per specific policer id",
              PARAM_GETBYHOOK | PARAM_SKIP_INIT, &cir_bucket_desc),
    table_row("policer-cfg-table-cbs", "Policer Committed Burst Size (in bytes) per specific policer id", STAGED,
              &cbs_desc),
    table_row("policer-cfg-table-cir",
              "Policer current CIR (in Kbps) the user requested per specific policer id, ranges: 0 to 100Mbps: "
              "granularity of 64kbps; 100Mbps to 1Gbps: granularity of 1Mbps",
              STAGED, &cir_desc),
    table_row("policer-cfg-table-eir-bucket", "Policer current EIR bucket value per specific policer id",
              PARAM_GETBYHOOK | PARAM_SKIP_INIT, &eir_bucket_desc),
    table_row("policer-cfg-table-ebs", "Policer Excess Burst Size per specific policer id", STAGED, &ebs_desc),
    table_row("policer-cfg-table-eir",
              "Policer current EIR - the excess rate (in Kbps) the user requested per specific policer id; \tranges: 0 "
              "to 100Mbps: granularity of 64kbps; 100Mbps to 1Gbps: granularity of 1Mbps",
              STAGED, &eir_desc),
    table_row("policer-cfg-table-cir-time-tick",
              "Policer CIR TimeTick value per specific policer id - choice of which tick timer to use - slow (up to 100 "
              "Mbps) or fast (100Mbps-1Gbps)",
              PARAM_SKIP_INIT, &cir_tick_desc),
    table_row("policer-cfg-table-eir-time-tick",
              "Policer EIR TimeTick value per specific policer id - choice of which tick timer to use - slow (up to 100 "
              "Mbps) or fast (100Mbps-1Gbps)",
              PARAM_SKIP_INIT, &eir_tick_desc),
};

}  // namespace

namespace etm {

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// the caller owns nothing.
std::span<const ParamRow> policer_rows() { return policers; }

}  // namespace etm
