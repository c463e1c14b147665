// Unavailable seconds of the radio VCs: one "tdm-radio-pm" instance per VC under the radio
// script entity, a 15-minute and a 24-hour count of each, the pass of each second over the
// allocation maps, the interval closes driven by the radio script entity's two interval
// clocks, and "show-all-radio-channel-pm".
#define DM_LOG_FILE "MRMC/mrmc_radio_pm"
#include "MRMC/tdm_radio_pm.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_e1t1.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Counts, for each radio VC, the seconds in which it was unavailable. TDM_RADIO_PM_Compute_PM
// reads three bitmaps and gives each tracked instance its own three bits, and the tick handler
// turns them into one more second, no change, or an integrity flag on the running intervals. The
// day's count does not grow each second: the 15-minute close caps the quarter, adds it to the day
// and only then pushes it. The 24-hour close just pushes the day. An instance finds its bits
// through its position in one mutex-guarded id vector, which creation fills and terminate empties.
const char *const TDM_RADIO_PM = "tdm-radio-pm";
const char *const PM_15MIN = "tdm-radio-pm-15min-interval";
const char *const PM_24HOUR = "tdm-radio-pm-24hour-interval";
constexpr int MAP_BYTES = 12;  // 96 VCs, VC n at bit (n - 1) % 8 of byte (n - 1) / 8
// 15 * 60 seconds: a quarter cannot hold more, so the close cuts a larger count down to this.
constexpr uint32_t MAX_15MIN_UAS = 900;
constexpr uint32_t DBG_TICK = 0x80000000;
constexpr uint32_t CMD_FLAGS = 0x8000;

// The instance ids in VC order: written at start-up, cleared at Terminate.
std::mutex ids_lock;
// Index i belongs to VC i + 1. The pass derives the VC number from the position alone, so the
// order must not change.
std::vector<ENTITY_ID> TdmRadioPmEntityIdArray;

// Hands out a copy so that ids_lock is held only while copying. The loops over it call into the
// engine without the lock, and a terminate that runs meanwhile cannot break their iteration.
std::vector<ENTITY_ID> tracked()
{
    std::lock_guard<std::mutex> g(ids_lock);
    return TdmRadioPmEntityIdArray;
}

int log_unexpected(const char *call, int line) { return MK_LogUnexpected(DM_LOG_FILE, call, line); }

int fail(const char *text)
{
    log_err("%s", text);
    return ERROR;
}

// VC numbers start at 1, and with a 12-byte map vc must lie in 1..96. VC 10, for example, gives 9
// / 8 = 1 and 9 % 8 = 1, so it is bit 1 of byte 1.
int bit_get(const uint8_t *map, int vc) { return (map[(vc - 1) / 8] >> ((vc - 1) % 8)) & 1; }

// Records are stored as 4 big-endian bytes and converted here. When the read fails, *count keeps
// its former value.
bool get_count(ENTITY_ID id, const char *name, int interval, uint32_t *count)
{
    uint8_t rec[4];
    if (DM_PMGetByName(id, name, interval, rec) != OK)
        return false;
    *count = be_get32(rec);
    return true;
}

// Takes no interval number, unlike get_count: callers read interval 0, change the value and write
// it back through here.
bool set_count(ENTITY_ID id, const char *name, uint32_t count)
{
    uint8_t rec[4];
    be_put32(rec, count);
    return DM_PMSetByName(id, name, rec) == OK;
}

// The flag becomes 1 when a second could not be counted, so "X" marks an interval whose count does
// not cover its whole length.
const char *integrity(uint32_t idf) { return idf == 1 ? "X" : "V"; }

int TDM_RADIO_PM_column_viewer(ENTITY_ID, PARAM_BASE *, void *data, int column, void *out)
{
    if (data == nullptr) {
        DM_CHECK_LINE("Data == NULL");
        return ERROR;
    }
    if (column != 0 || out == nullptr)
        return ERROR;
    // The record is big-endian but the column is handed out in host order; memcpy makes no demand
    // on the alignment of out.
    uint32_t v = be_get32(static_cast<const uint8_t *>(data));
    std::memcpy(out, &v, sizeof v);
    return OK;
}

int TDM_RADIO_PM_Line_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (value == nullptr) {
        DM_CHECK_LINE("value == NULL");
        return ERROR;
    }
    if (dir != TO_STR || text == nullptr || param == nullptr)
        return ERROR;
    // The integrity flag is not part of the 4-byte value, so it is fetched separately for the same
    // interval index.
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return log_unexpected("DM_GetIdf(param,instance,&idf)", __LINE__);
    int n = std::snprintf(text, size_t(len), "UAS:%u, integrity:%s\n", be_get32(static_cast<const uint8_t *>(value)),
                          integrity(idf));
    // snprintf returns the length it needed, so n >= len means the line was cut, which counts as a
    // failure.
    return n >= 0 && n < len ? OK : ERROR;
}

int show_all_radio_channel_pm_cmd(uint32_t id, int argc, char **argv)
{
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    // argc includes the command's own name, hence 2 for one argument.
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d), needed is 2 show-all-radio-channel-pm PM<1-15MIN/2-24HR> :\n", argc);
        CMD_printf("Example: show-all-radio-channel-pm 1 \n");
        return ERROR;
    }
    char *end = nullptr;
    long type = std::strtol(argv[1], &end, 10);
    // Refuses text without digits (end did not move) and trailing characters, as in "1x".
    if (end == argv[1] || *end != '\0' || (type != 1 && type != 2)) {
        CMD_printf("Bad pm-type:(1(15MIN) or 2(24HR))\n");
        return ERROR;
    }
    const char *name = type == 1 ? PM_15MIN : PM_24HOUR;
    // No history length is given here: the walk ends at the first interval that cannot be read, so
    // one loop serves both record types.
    for (int k = 0;; k++) {
        uint32_t idf = 0, count = 0;
        if (DM_PMGetIDFByName(id, name, k, &idf) != OK || !get_count(id, name, k, &count))
            break;
        CMD_printf("Interval %d - UAS:%u, integrity:%s\n", k, count, integrity(idf));
    }
    return OK;
}

int TDM_RADIO_PM_completer(uint32_t, int argc, char **, int *state, char *option)
{
    static const char *const types[] = {"1", "2"};
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, types, 2);
}

int TDM_RADIO_PM_terminate(ENTITY_ID)
{
    std::lock_guard<std::mutex> g(ids_lock);
    TdmRadioPmEntityIdArray.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory to be given back too.
    TdmRadioPmEntityIdArray.shrink_to_fit();
    return OK;
}

int close_15min_clock(ENTITY_ID, PARAM_BASE *)
{
    if (TDM_RADIO_PM_Close_15MIN_PM() != OK)
        return log_unexpected("TDM_RADIO_PM_Close_15MIN_PM()", __LINE__);
    return OK;
}

int close_24hour_clock(ENTITY_ID, PARAM_BASE *)
{
    if (TDM_RADIO_PM_Close_24HR_PM() != OK)
        return log_unexpected("TDM_RADIO_PM_Close_24HR_PM()", __LINE__);
    return OK;
}

// The close callback slot is empty in both descriptors: these records are closed by the clock
// parameters below, which carry close_15min_clock and close_24hour_clock in that place.
const DM_PM_DESC pm_15min_desc = {4, 96, 900, nullptr, TDM_RADIO_PM_column_viewer, nullptr, 0};
const DM_PM_DESC pm_24hour_desc = {4, 30, 86400, nullptr, TDM_RADIO_PM_column_viewer, nullptr, 0};

const MK_PARAM params[] = {
    MK_Viewer(MK_Pm(PM_15MIN, "Tdm radio UAS PM 15 minutes monitoring", RO_LVL, &pm_15min_desc),
              TDM_RADIO_PM_Line_viewer),
    MK_Viewer(MK_Pm(PM_24HOUR, "Tdm radio UAS PM 24 hours monitoring", RO_LVL, &pm_24hour_desc),
              TDM_RADIO_PM_Line_viewer),
};
const MK_COMMAND commands[] = {{"show-all-radio-channel-pm", "Show radio Channel PMs", INTERNAL_LVL, CMD_FLAGS,
                                show_all_radio_channel_pm_cmd, TDM_RADIO_PM_completer}};

// The radio script entity's clocks: no data, only their interval ends.
const DM_PM_DESC clock_15min_desc = {1, 96, 900, nullptr, nullptr, close_15min_clock, 0};
const DM_PM_DESC clock_24hour_desc = {1, 30, 86400, nullptr, nullptr, close_24hour_clock, 0};
const MK_PARAM clock_params[] = {
    MK_Pm("tdm-radio-pm-15min-dummy", "dummy Parameter", INTERNAL_LVL, &clock_15min_desc),
    MK_Pm("tdm-radio-pm-24hour-dummy", "dummy Parameter", INTERNAL_LVL, &clock_24hour_desc),
};

}  // namespace

std::span<const MK_PARAM> TDM_RADIO_PM_clock_params() { return clock_params; }

int TDM_RADIO_PM_create_entity()
{
    return MK_CreateType({TDM_RADIO_PM, "tdm-radio-uas-pm", [](ENTITY_ID) { return OK; }, TDM_RADIO_PM_terminate,
                          nullptr, nullptr},
                         {{params, {}, commands}});
}

// Collects the ids in a local vector and publishes them in one assignment, so a pass running
// meanwhile sees the former list or the complete new one. A count of 0 or less gives an empty list
// and OK.
int TDM_RADIO_PM_create_instances(ENTITY_ID parent, int count)
{
    std::vector<ENTITY_ID> ids(size_t(count > 0 ? count : 0));
    for (int i = 1; i <= count; i++) {
        int id = DM_CreateInstance(TDM_RADIO_PM, parent, i);
        // Compared while still a signed int, because ENTITY_ID is unsigned.
        if (id == ERROR) {
            DM_CHECK_LINE("ERROR == TdmRadioPmEntityIdArray[Instance]");
            std::lock_guard<std::mutex> g(ids_lock);
            TdmRadioPmEntityIdArray.clear();
            return ERROR;
        }
        ids[size_t(i - 1)] = ENTITY_ID(id);
    }
    std::lock_guard<std::mutex> g(ids_lock);
    TdmRadioPmEntityIdArray = std::move(ids);
    return OK;
}

// With allocated 1 the count stays and both intervals are flagged. Otherwise only status 1 with
// latch 0 is an available second; status 0, or status 1 with the latch set, adds one, for example
// 41 becomes 42.
int TDM_RADIO_PM_Tick_handler(ENTITY_ID id, int allocated, int status, int latch)
{
    uint32_t count = 0;
    if (!get_count(id, PM_15MIN, 0, &count))
        return fail("TDM_RADIO_PM_Tick_handler: failed to get PM_15\n");
    DM_LogMsg(id, DBG_TICK, "TDM_RADIO_PM_Tick_handler: VC(%d) Allocate(%d) Status(%d) Latch(%d)\n",
              DM_GetEntityInstance(id), allocated, status, latch);
    if (allocated == 1) {
        // Not counted: the interval's data no longer covers every second.
        if (DM_PMSetIDFByName(id, PM_15MIN, 1) != OK)
            return fail("TDM_RADIO_PM_Tick_handler: failed to set IDF_ON PM_15\n");
        if (DM_PMSetIDFByName(id, PM_24HOUR, 1) != OK)
            return fail("TDM_RADIO_PM_Tick_handler: failed to set IDF_ON PM_24\n");
    } else if (!(status == 1 && latch == 0)) {
        count++;
    }
    if (!set_count(id, PM_15MIN, count))
        return log_unexpected("DM_PMSetByName(Id, TDM_RADIO_PM_15MIN_INTERVAL,(void*)&TDM_RADIO_PM_Current)", __LINE__);
    return OK;
}

int TDM_RADIO_PM_Compute_PM()
{
    // The id is looked up once and kept; 0 means not found yet, so a failed lookup is tried again
    // on the next pass.
    static ENTITY_ID interfaces_id = 0;
    if (interfaces_id == 0 && DM_EntityFind("/interfaces", &interfaces_id) != OK) {
        interfaces_id = 0;
        log_unexpected("DM_EntityFind(ENTITY_INTERFACES_PATH, &interfacesId)", __LINE__);
    }
    // Zeroed because a failed read is logged and the pass goes on. A status map left at zero makes
    // each VC whose allocated bit is 0 count this second.
    uint8_t allocated[MAP_BYTES] = {}, status[MAP_BYTES] = {}, latch[MAP_BYTES] = {};
    if (interfaces_id == 0 ||
        DM_BufferGetByName(interfaces_id, "available-radio-interfaces", 1, MAP_BYTES, allocated, DO_DEF) != OK)
        log_unexpected("DM_BufferGetByName(interfacesId,AVAILABLE_RADIO_INTERFACES,1,sizeof(trail_allocated),"
                       "trail_allocated, DO_DEF)",
                       __LINE__);
    if (HW_API_E1T1_get_dynamic_allocation_status_registers(status, MAP_BYTES) != OK)
        log_unexpected("HW_API_E1T1_get_dynamic_allocation_status_registers(dynamic_status,sizeof(dynamic_status))",
                       __LINE__);
    if (HW_API_E1T1_get_dynamic_allocation_latch_registers(latch, MAP_BYTES) != OK)
        log_unexpected("HW_API_E1T1_get_dynamic_allocation_latch_registers(dynamic_latch,sizeof(dynamic_latch))",
                       __LINE__);
    std::vector<ENTITY_ID> ids = tracked();
    for (size_t i = 0; i < ids.size(); i++) {
        int vc = int(i) + 1;
        if (TDM_RADIO_PM_Tick_handler(ids[i], bit_get(allocated, vc), bit_get(status, vc), bit_get(latch, vc)) != OK)
            log_unexpected("TDM_RADIO_PM_Tick_handler(TdmRadioPmEntityIdArray[instance], "
                           "BIT_GET(trail_allocated,instance), BIT_GET(dynamic_status,instance), "
                           "BIT_GET(dynamic_latch,instance))",
                           __LINE__);
    }
    return OK;
}

// Both counts are read before anything is written, so a failed read changes neither record. A
// quarter of 905 becomes 900, and a day of 1200 then becomes 2100. The fold must precede the push,
// which ends the interval the quarter was read from.
int TDM_RADIO_PM_15MIN_Expired_handler(ENTITY_ID id)
{
    uint32_t quarter = 0, day = 0;
    if (!get_count(id, PM_15MIN, 0, &quarter))
        return fail("TDM_RADIO_PM_15MIN_Expired_handler: failed to get PM_15\n");
    if (!get_count(id, PM_24HOUR, 0, &day))
        return fail("TDM_RADIO_PM_15MIN_Expired_handler: failed to get PM_24\n");
    if (quarter > MAX_15MIN_UAS) {
        quarter = MAX_15MIN_UAS;
        // The capped value is written back so that the stored quarter agrees with what is added to
        // the day.
        if (!set_count(id, PM_15MIN, quarter))
            return fail("TDM_RADIO_PM_15MIN_Expired_handler: failed to set PM_15\n");
    }
    if (!set_count(id, PM_24HOUR, day + quarter))
        return fail("TDM_RADIO_PM_15MIN_Expired_handler: failed to set PM_24\n");
    if (DM_PMPushByName(id, PM_15MIN) != OK)
        return fail("TDM_RADIO_PM_15MIN_Expired_handler: failed to push PM_15\n");
    return OK;
}

// The pushed day holds the quarters folded in so far; a quarter closed after this push counts
// towards the next day.
int TDM_RADIO_PM_24HR_Expired_handler(ENTITY_ID id)
{
    if (DM_PMPushByName(id, PM_24HOUR) != OK)
        return fail("TDM_RADIO_PM_24HR_Expired_handler: failed to push PM_24\n");
    return OK;
}

// A VC that fails is logged and the others are still closed, so the result is OK in either case.
int TDM_RADIO_PM_Close_15MIN_PM()
{
    for (ENTITY_ID id : tracked())
        if (TDM_RADIO_PM_15MIN_Expired_handler(id) != OK)
            log_unexpected("TDM_RADIO_PM_15MIN_Expired_handler(TdmRadioPmEntityIdArray[instance])", __LINE__);
    return OK;
}

int TDM_RADIO_PM_Close_24HR_PM()
{
    for (ENTITY_ID id : tracked())
        if (TDM_RADIO_PM_24HR_Expired_handler(id) != OK)
            log_unexpected("TDM_RADIO_PM_24HR_Expired_handler(TdmRadioPmEntityIdArray[instance])", __LINE__);
    return OK;
}
