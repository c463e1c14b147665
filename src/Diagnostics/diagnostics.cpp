// The diagnostics entity: processor and memory utilisation. Every tick follows the processor
// counters of "/proc/stat"; every sampling period adds one sample to the current 15-minute
// record of each enabled resource, and the PM service's interval end turns the sums into the
// interval's average and closes it. A threshold only counts the seconds spent above it.
#include "Diagnostics/Diagnostics.h"

#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>

namespace {

const char *const DIAGNOSTICS = "diagnostics";
const char *const PROC_STAT = "/proc/stat";
const char *const FILES_LIST = "/usr/local/etc/files_list.xml";

const char *const QUILLET_ADMIN = "quillet-admin";
const char *const SAMPLING_RATE = "cpu-mem-sampling-rate";

// The admin parameters count from 2, in the order of admin_names: value 2 is "enable" and value 3
// is "disable". Reordering the names without the values would swap the meaning of a stored
// setting.
constexpr uint32_t ENABLE = 2;
constexpr uint32_t DISABLE = 3;
const char *const admin_names[] = {"enable", "disable"};

// Seconds in one PM interval. 96 intervals of 900 seconds make 86400 seconds, so the history
// covers 24 hours.
constexpr int PM_INTERVAL = 900;
constexpr int PM_INTERVALS = 96;
// Counted in calls of Compute, not in seconds read from a clock.
constexpr int HOLD_OFF_TICKS = 20;
constexpr uint32_t START_THRESHOLD = 90;
// No usage is computed in the first seconds of each 900 seconds of unit time: the counters
// of that time belong to the interval that has just closed.
constexpr uint32_t QUIET_SECONDS = 40;

constexpr uint32_t CPU_DEBUG = 0x80000000u;
constexpr uint32_t MEM_DEBUG = 0x08000000u;

// One PM record: six signed words, kept in the interval slot most significant byte first so
// the history store holds the board's byte order.
enum { W_USAGE, W_MAX, W_MIN, W_OVER, W_SAMPLES, W_SUM, W_COUNT };
// Six words of 4 bytes give 24 bytes, the size of each slot buffer here and the one given to the
// PM descriptors. A word added before W_COUNT enlarges all of them together.
constexpr int RECORD_SIZE = W_COUNT * 4;
// The seconds above the threshold can't exceed the 900 seconds of an interval, so add_sample cuts
// the count here.
constexpr int32_t MAX_OVER_SECONDS = 900;

struct Record {
    int32_t w[W_COUNT];
};

// Reads the words byte by byte, so the slot needs no alignment and the result doesn't depend on
// the processor's byte order. The bytes 00 00 00 5A give 90. The slot must hold RECORD_SIZE bytes.
Record decode(const void *slot)
{
    Record r{};
    const uint8_t *p = static_cast<const uint8_t *>(slot);
    for (int i = 0; i < W_COUNT; i++)
        r.w[i] = int32_t(be_get32(p + 4 * i));
    return r;
}

// The inverse of decode. Both walk the words in enum order, so a record that is decoded, changed
// and encoded keeps its layout.
void encode(const Record &r, void *slot)
{
    uint8_t *p = static_cast<uint8_t *>(slot);
    for (int i = 0; i < W_COUNT; i++)
        be_put32(p + 4 * i, uint32_t(r.w[i]));
}

// Module state. Set hooks write single words that Compute reads on its own thread.
std::atomic<uint32_t> tick_counter{0};
// The last usage that Compute obtained, in percent. A tick whose reading fails leaves it alone, so
// samples and the "current" parameter go on with the previous value.
std::atomic<int> cpu_usage{0};
DIAGNOSTICS_CPU_HISTORY cpu_history{0, 0};  // Compute's thread only, after Init
std::atomic<ENTITY_ID> diagnostics_id{0};

// One PM resource: its parameters, its threshold copy and its hold-off.
struct Resource {
    const char *label;  // of the debug lines
    const char *pm;
    const char *admin;
    const char *threshold;
    uint32_t debug;
    // Follows the threshold parameter: Init loads it and the set hook replaces it, which spares
    // sample a lookup.
    std::atomic<int> threshold_copy;
    // Ticks left before samples are taken. Hooks only store HOLD_OFF_TICKS and Compute alone
    // counts it down, stopping at 0.
    std::atomic<int> hold_off;
};

// The hold-off starts at 20 even when the admin is already "enable". Compute counts down before it
// samples, so with a rate of 5 the first sample can come on tick 20.
Resource cpu = {"CPU", "cpu-utilization-pm-utilization", "cpu-utilization-pm-admin",
                "cpu-utilization-pm-threshold", CPU_DEBUG, {int(START_THRESHOLD)}, {HOLD_OFF_TICKS}};
Resource mem = {"MEM", "mem-utilization-pm-utilization", "mem-utilization-pm-admin",
                "mem-utilization-pm-threshold", MEM_DEBUG, {int(START_THRESHOLD)}, {HOLD_OFF_TICKS}};

void log_unexpected(const char *call, int line) { MK_LogUnexpected("diagnostics", call, line); }

ENTITY_ID self() { return diagnostics_id.load(); }

// (total - free) x 100 / total; the product itself when total is 0.
uint64_t mem_percent(uint64_t total, uint64_t free_kb)
{
    uint64_t used = (total - free_kb) * 100;
    return total == 0 ? used : used / total;
}

// ---------------------------------------------------------------------------------------
// Sampling

void add_sample(Record &r, int32_t s, int threshold, int32_t rate)
{
    // The interval's first sample sets both ends: a usage of 0 is a reading like any other.
    PM_RangeAdd(&r.w[W_MIN], &r.w[W_MAX], s, s, r.w[W_SAMPLES] == 0);
    // While the interval runs this word holds the latest sample; pm_expired replaces it with the
    // average made from W_SUM and W_SAMPLES.
    r.w[W_USAGE] = s;
    r.w[W_SUM] += s;
    r.w[W_SAMPLES] += 1;
    // Strictly above: a sample equal to the threshold adds nothing. One sample stands for the
    // whole sampling period, so with a threshold of 90 and a rate of 5 the samples 91, 90 and 95
    // add 10 seconds.
    if (s > threshold)
        r.w[W_OVER] += rate;
    // Whole periods are added, so the last one can overshoot: 898 plus a rate of 7 would be 905
    // and is kept as 900.
    if (r.w[W_OVER] > MAX_OVER_SECONDS)
        r.w[W_OVER] = MAX_OVER_SECONDS;
}

// Adds the sample to the current record when the resource's admin is "enable" and its
// hold-off is over.
void sample(ENTITY_ID id, Resource &res, int32_t (*value)(bool *ok), int32_t rate)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, res.admin, 0, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName", __LINE__);
        return;
    }
    if (admin != ENABLE || res.hold_off.load() > 0)
        return;
    // A reading that fails is dropped before the record is touched. Counting it as 0 would pull
    // down both the minimum and the average.
    bool ok = true;
    int32_t s = value(&ok);
    if (!ok)
        return;
    uint8_t slot[RECORD_SIZE];
    if (DM_PMGetByName(id, res.pm, 0, slot) != OK) {
        log_unexpected("DM_PMGetByName", __LINE__);
        return;
    }
    // The slot is a copy in the store's byte order, so the record is decoded, changed, encoded and
    // written back. Without the final set the sample would be lost.
    Record r = decode(slot);
    add_sample(r, s, res.threshold_copy.load(), rate);
    DM_LogMsg(id, res.debug, "%s --- usage: %d, min usage: %d, max usage: %d, over threshold[%d]: %d\n",
              res.label, r.w[W_USAGE], r.w[W_MIN], r.w[W_MAX], res.threshold_copy.load(), r.w[W_OVER]);
    encode(r, slot);
    if (DM_PMSetByName(id, res.pm, slot) != OK)
        log_unexpected("DM_PMSetByName", __LINE__);
}

// Never reports a failure: Compute has refreshed cpu_usage earlier in the same tick, or kept the
// last good value. The sample therefore shows the latest usage obtained, not an average over the
// sampling period.
int32_t cpu_sample(bool *) { return cpu_usage.load(); }

int32_t mem_sample(bool *ok)
{
    uint64_t total = 0, free_kb = 0;
    if (get_mem_info(&total, &free_kb) != 0) {
        log_unexpected("get_mem_info", __LINE__);
        *ok = false;
        return 0;
    }
    return int32_t(mem_percent(total, free_kb));
}

// ---------------------------------------------------------------------------------------
// Callbacks of the entity

int DIAGNOSTICS_init(ENTITY_ID id)
{
    // Stored before the first reading, because get_proc_stat_cpu_usage takes the id of its debug
    // lines from self().
    diagnostics_id = id;
    // This call is made to fill cpu_history, so that the first tick measures from here and not
    // from counters of 0. The usage it returns in seed is dropped.
    int seed = cpu_usage.load();
    if (get_proc_stat_cpu_usage(&cpu_history, &seed) != OK)
        log_unexpected("get_proc_stat_cpu_usage", __LINE__);
    for (Resource *res : {&cpu, &mem}) {
        uint32_t threshold = 0;
        // When the lookup fails the copy keeps its earlier value, which is START_THRESHOLD at the
        // start.
        if (DM_IntGetByName(id, res->threshold, 0, &threshold, DO_DEF) != OK)
            log_unexpected("DM_IntGetByName", __LINE__);
        else
            res->threshold_copy = int(threshold);
        // The interval running at start is marked invalid, since it can't cover its full 900
        // seconds; pm_line shows such a record with 'X'.
        if (DM_PMSetIDFByName(id, res->pm, 1) != OK)
            log_unexpected("DM_PMSetIDFByName", __LINE__);
    }
    return OK;
}

int DIAGNOSTICS_terminate(ENTITY_ID) { return OK; }

int DIAGNOSTICS_compute(ENTITY_ID id)
{
    uint32_t tick = ++tick_counter;
    // Passed in as the starting value, because the function can return OK without computing a
    // usage. The store below then writes the same number back.
    int usage = cpu_usage.load();
    if (get_proc_stat_cpu_usage(&cpu_history, &usage) == OK)
        cpu_usage = usage;
    // Counts down on every tick, before the early returns below, so the hold-off doesn't depend on
    // the sampling rate or on the admin state.
    for (Resource *res : {&cpu, &mem})
        if (res->hold_off.load() > 0)
            --res->hold_off;

    uint32_t rate = 0;
    if (DM_IntGetByName(id, SAMPLING_RATE, 0, &rate, DO_MEM) != OK) {
        log_unexpected("DM_IntGetByName", __LINE__);
        return ERROR;
    }
    // The test for 0 must come first, as it guards the modulo. With a rate of 5, ticks 5, 10 and
    // 15 take samples. The counter isn't reset when the rate changes, so the next sample falls on
    // the next multiple of the new rate.
    if (rate == 0 || tick % rate != 0)
        return OK;
    // The rate is also the number of seconds a sample adds above the threshold, which counts on
    // one tick per second.
    sample(id, cpu, cpu_sample, int32_t(rate));
    sample(id, mem, mem_sample, int32_t(rate));
    return OK;
}

// ---------------------------------------------------------------------------------------
// PM callbacks

int pm_clear(Resource &res, ENTITY_ID id, void *data)
{
    if (data == nullptr)
        return OK;
    // Clearing W_SAMPLES matters most: it makes the next sample set both the minimum and the
    // maximum afresh. Zero words read the same in either byte order, so no encode is needed.
    memset(data, 0, RECORD_SIZE);
    if (&res == &cpu)
        DM_LogMsg(id, res.debug, "%s --- usage: %d, min usage: %d, max usage: %d, over threshold: %d\n", res.label,
                  0, 0, 0, 0);
    return OK;
}

int cpu_pm_clear(ENTITY_ID id, PARAM_BASE *, void *data) { return pm_clear(cpu, id, data); }
int mem_pm_clear(ENTITY_ID id, PARAM_BASE *, void *data) { return pm_clear(mem, id, data); }

// Fields of the reports: usage, maximum, minimum, seconds above the threshold.
int pm_field(ENTITY_ID, PARAM_BASE *, void *data, int field, void *value)
{
    // Maps the report's field number to a record word, so field 1 is the maximum. The sample count
    // and the sum stay internal and can't be asked for.
    static const int words[] = {W_USAGE, W_MAX, W_MIN, W_OVER};
    if (data == nullptr || value == nullptr || field < 0 || field > 3)
        return ERROR;
    int32_t v = decode(data).w[words[field]];
    // The caller gets four bytes in the processor's own order, and value needs no alignment.
    memcpy(value, &v, sizeof v);
    return OK;
}

int pm_expired(Resource &res, ENTITY_ID id)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, res.admin, 0, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName", __LINE__);
        return ERROR;
    }
    // During the hold-off no interval is closed either, so enabling shortly before an interval end
    // pushes no empty record.
    if (admin == DISABLE || res.hold_off.load() > 0)
        return OK;
    uint8_t slot[RECORD_SIZE];
    if (DM_PMGetByName(id, res.pm, 0, slot) != OK) {
        log_unexpected("DM_PMGetByName", __LINE__);
        return ERROR;
    }
    Record r = decode(slot);
    if (r.w[W_SAMPLES] == 0)
        return OK;  // the interval goes on until it holds a sample
    // The integer division drops the fraction: samples 10, 20 and 31 give 61 / 3 = 20. The check
    // above keeps the divisor from being 0.
    r.w[W_USAGE] = r.w[W_SUM] / r.w[W_SAMPLES];
    DM_LogMsg(id, res.debug, "%s---%s-PM---- usage: %d, min usage: %d, max usage: %d, seconds over threshold: %d\n",
              "DIAGNOSTICS", res.label, r.w[W_USAGE], r.w[W_MIN], r.w[W_MAX], r.w[W_OVER]);
    encode(r, slot);
    // The average must be stored before the push, because the push closes the record as it stands
    // in the store. After a failed set the function returns without pushing.
    if (DM_PMSetByName(id, res.pm, slot) != OK) {
        log_unexpected("DM_PMSetByName", __LINE__);
        return ERROR;
    }
    if (DM_PMPushByName(id, res.pm) != OK) {
        log_unexpected("DM_PMPushByName", __LINE__);
        return ERROR;
    }
    return OK;
}

int DIAGNOSTICS_cpu_utilization_pm_15_expired(ENTITY_ID id, PARAM_BASE *) { return pm_expired(cpu, id); }
int DIAGNOSTICS_mem_utilization_pm_15_expired(ENTITY_ID id, PARAM_BASE *) { return pm_expired(mem, id); }

// Formats one record for both viewers. The format must take four ints and one character, in the
// order of the arguments below. Only conversion to text is supported; any other direction gives
// ERROR.
int pm_line(const char *format, int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir != TO_STR || text == nullptr || value == nullptr)
        return ERROR;
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return ERROR;
    Record r = decode(value);
    int n = snprintf(text, size_t(len), format, r.w[W_USAGE], r.w[W_MIN], r.w[W_MAX], r.w[W_OVER], idf ? 'X' : 'V');
    // snprintf returns the length the whole text needs, so n equal to len already means that the
    // text was cut. Cut text counts as an error.
    return n >= 0 && n < len ? OK : ERROR;
}

// The first number is the average only in a closed interval. In the running one it is the latest
// sample.
int DIAGNOSTICS_cpu_utilization_pm_15_line_viewer(int dir, char *text, void *value, int len, int index,
                                                  DM_PARAM *param)
{
    return pm_line("Avg Usage:%d[%%] Min usage:%d[%%] Max usage:%d[%%] Over Threshold:%d Integrity:%c\n", dir, text,
                   value, len, index, param);
}

int DIAGNOSTICS_mem_utilization_pm_15_line_viewer(int dir, char *text, void *value, int len, int index,
                                                  DM_PARAM *param)
{
    return pm_line("Usage:%d[%%] Min usage:%d[%%] Max usage:%d[%%] Over Threshold:%d Integrity:%c\n", dir, text,
                   value, len, index, param);
}

// ---------------------------------------------------------------------------------------
// Hooks

// Enabling opens the PM and threshold parameters and holds the first sample back for the
// hold-off ticks; disabling closes them and marks the running interval invalid.
int pm_admin_set(Resource &res, ENTITY_ID id, uint32_t value)
{
    // A failed call is logged in either branch, but the hook still returns OK, so the setting
    // itself isn't refused.
    if (value != DISABLE) {
        if (DM_UninhibitParam(id, res.pm) != OK)
            log_unexpected("DM_UninhibitParam", __LINE__);
        if (DM_UninhibitParam(id, res.threshold) != OK)
            log_unexpected("DM_UninhibitParam", __LINE__);
        // Every write of "enable" starts the full hold-off again, and both sample and pm_expired
        // respect it.
        res.hold_off = HOLD_OFF_TICKS;
        return OK;
    }
    if (DM_InhibitParam(id, res.pm) != OK)
        log_unexpected("DM_InhibitParam", __LINE__);
    if (DM_InhibitParam(id, res.threshold) != OK)
        log_unexpected("DM_InhibitParam", __LINE__);
    if (DM_PMSetIDFByName(id, res.pm, 1) != OK)
        log_unexpected("DM_PMSetIDFByName", __LINE__);
    return OK;
}

int DIAGNOSTICS_cpu_pm_admin_set(ENTITY_ID id, int, uint32_t value) { return pm_admin_set(cpu, id, value); }
int DIAGNOSTICS_mem_pm_admin_set(ENTITY_ID id, int, uint32_t value) { return pm_admin_set(mem, id, value); }

// Takes effect from the next sample. Seconds already counted in the running interval aren't worked
// out again with the new threshold.
int cpu_threshold_set(ENTITY_ID, int, uint32_t value)
{
    cpu.threshold_copy = int(value);
    return OK;
}

int mem_threshold_set(ENTITY_ID, int, uint32_t value)
{
    mem.threshold_copy = int(value);
    return OK;
}

// The monitor starts once per process: a second "enable" is refused.
int DIAGNOSTICS_quillet_admin_test(ENTITY_ID id, int, uint32_t value)
{
    // Only "enable" on a ready entity is checked. Before that any value passes.
    if (GLOBAL_IsEntityReady(id) != 1 || value != ENABLE)
        return OK;
    uint32_t now = 0;
    if (DM_IntGetByName(id, QUILLET_ADMIN, 0, &now, DO_MEM) != OK) {
        log_unexpected("DM_IntGetByName", __LINE__);
        return OK;
    }
    return now == ENABLE ? ERROR : OK;
}

int DIAGNOSTICS_quillet_admin_set(ENTITY_ID id, int, uint32_t value)
{
    return value == ENABLE ? Quillet_start_server(id) : OK;
}

int memory_utilization_get(ENTITY_ID, int, uint32_t *value)
{
    int v = UTIL_GetMemUtilization();
    // A utilisation of 0 counts as a failed reading for memory, while the processor hook below
    // accepts 0, since a processor can be wholly idle.
    if (v <= 0)
        return ERROR;
    *value = uint32_t(v);
    return OK;
}

int cpu_utilization_get(ENTITY_ID, int, uint32_t *value)
{
    int v = UTIL_GetCPUUtilization();
    if (v < 0)
        return ERROR;
    *value = uint32_t(v);
    return OK;
}

// Reads the memory figures anew on each request and leaves the value untouched on failure.
int mem_current_get(ENTITY_ID, int, uint32_t *value)
{
    uint64_t total = 0, free_kb = 0;
    if (get_mem_info(&total, &free_kb) != 0)
        return ERROR;
    *value = uint32_t(int32_t(mem_percent(total, free_kb)));
    return OK;
}

// Returns the value of the last tick instead of reading the counters, because a usage needs the
// difference between two readings and only Compute may move cpu_history.
int cpu_current_get(ENTITY_ID, int, uint32_t *value)
{
    *value = uint32_t(cpu_usage.load());
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const DM_INT_DESC quillet_admin_desc = {DIAGNOSTICS_quillet_admin_set, nullptr, DIAGNOSTICS_quillet_admin_test,
                                        DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC memory_utilization_desc = {nullptr, memory_utilization_get, nullptr, 0, 0, 100, 1, 0, nullptr,
                                             0, nullptr};
const DM_INT_DESC cpu_utilization_desc = {nullptr, cpu_utilization_get, nullptr, 0, 0, 100, 0, 0, nullptr, 0,
                                          nullptr};
const DM_INT_DESC cpu_threshold_desc = {cpu_threshold_set, nullptr, nullptr, START_THRESHOLD, 0, 100, 0, 0,
                                        nullptr, 0, nullptr};
const DM_INT_DESC cpu_admin_desc = {DIAGNOSTICS_cpu_pm_admin_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                    admin_names, 0, nullptr};
const DM_INT_DESC mem_admin_desc = {DIAGNOSTICS_mem_pm_admin_set, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2,
                                    admin_names, 0, nullptr};
const DM_INT_DESC mem_threshold_desc = {mem_threshold_set, nullptr, nullptr, START_THRESHOLD, 0, 100, 0, 0,
                                        nullptr, 0, nullptr};
// Starts at 5, within 1 to 60. It has no set hook because Compute reads the parameter anew on
// every tick.
const DM_INT_DESC sampling_rate_desc = {nullptr, nullptr, nullptr, 5, 1, 60, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC mem_current_desc = {nullptr, mem_current_get, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC cpu_current_desc = {nullptr, cpu_current_get, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};

// Both PM descriptors share pm_field, since the records have the same layout. The clear and expiry
// callbacks are separate because they get no Resource and must each name their own.
const DM_PM_DESC cpu_pm_desc = {RECORD_SIZE,  PM_INTERVALS, PM_INTERVAL, cpu_pm_clear,
                                pm_field,     DIAGNOSTICS_cpu_utilization_pm_15_expired, PARAM_NON_PERSISTANCE};
const DM_PM_DESC mem_pm_desc = {RECORD_SIZE,  PM_INTERVALS, PM_INTERVAL, mem_pm_clear,
                                pm_field,     DIAGNOSTICS_mem_utilization_pm_15_expired, PARAM_NON_PERSISTANCE};

constexpr MK_PARAM percent(MK_PARAM row) { return MK_Viewer(row, GLOBAL_percentage_num_viewer); }

// The utilisation, admin and threshold names of the PM rows are repeated as text in cpu and mem.
// Renaming one here alone makes the lookups by name fail at run time, not at build time.
const MK_PARAM params[] = {
    MK_Int(QUILLET_ADMIN, "open internal tcp debug port", PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL,
           &quillet_admin_desc),
    percent(MK_Int("memory-utilization", "RAM utilization [%]", PARAM_GETBYHOOK, RO_LVL, &memory_utilization_desc)),
    percent(MK_Int("cpu-utilization", "CPU utilization [%]", PARAM_GETBYHOOK, RO_LVL, &cpu_utilization_desc)),
    MK_Viewer(MK_Pm("cpu-utilization-pm-utilization", "15 minutes CPU utilization PM monitoring", RO_LVL,
                    &cpu_pm_desc),
              DIAGNOSTICS_cpu_utilization_pm_15_line_viewer),
    MK_Viewer(MK_Pm("mem-utilization-pm-utilization", "15 minutes MEM utilization PM monitoring", RO_LVL,
                    &mem_pm_desc),
              DIAGNOSTICS_mem_utilization_pm_15_line_viewer),
    percent(MK_Int("cpu-utilization-pm-threshold", "CPU utilization threshold [%]", PARAM_PERSISTANCE, OPERATOR_LVL,
                   &cpu_threshold_desc)),
    MK_Int("cpu-utilization-pm-admin", "CPU utilization PM admin", PARAM_PERSISTANCE, OPERATOR_LVL, &cpu_admin_desc),
    MK_Int("mem-utilization-pm-admin", "MEM utilization PM admin", PARAM_PERSISTANCE, OPERATOR_LVL, &mem_admin_desc),
    percent(MK_Int("mem-utilization-pm-threshold", "MEM utilization threshold [%]", PARAM_PERSISTANCE, OPERATOR_LVL,
                   &mem_threshold_desc)),
    MK_Int(SAMPLING_RATE, "Samplig rate for MEM/CPU PM", PARAM_PERSISTANCE, INTERNAL_LVL, &sampling_rate_desc),
    percent(MK_Int("mem-utilization-current", "MEM current utilization PM admin", PARAM_GETBYHOOK, RO_LVL,
                   &mem_current_desc)),
    percent(MK_Int("cpu-utilization-current", "CPU current utilization PM admin", PARAM_GETBYHOOK, RO_LVL,
                   &cpu_current_desc)),
};

// ---------------------------------------------------------------------------------------
// "show-files-list"

// A text as one word of a POSIX shell line.
std::string shell_word(const std::string &text)
{
    // Inside single quotes the shell treats no character as special, except the closing quote. A
    // quote in the text therefore ends the word, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The client's shell lists the record's file, or every plain file of its directory.
int files_list_content_init_handler(EXPAT_PARSE_STATE *state, void *)
{
    // The values come in the order of the fields array in DIAGNOSTICS_show_files_list: path first,
    // then file.
    const char *path = state->values[0];
    const char *file = state->values[1];
    if (path == nullptr || file == nullptr)
        return OK;
    // At most 100 characters of the path and 50 of the file name are used; anything longer is cut.
    // Directory and name are joined below without a separator, so the path has to end with a
    // slash.
    std::string dir = unit_path(std::string(path, strnlen(path, 100)));
    std::string name(file, strnlen(file, 50));
    char line[200];
    // With "N/A" as the file name the whole directory is listed; the last grep keeps lines
    // starting with '-', which ls prints for plain files.
    int n = name == "N/A" ? snprintf(line, sizeof line, "ls -ghG %s | grep -v total | grep ^-", shell_word(dir).c_str())
                          : snprintf(line, sizeof line, "ls -ghG %s", shell_word(dir + name).c_str());
    // A cut line is never run, as it could have lost its closing quote or part of a path. The sign
    // is tested before the cast, because a negative n would become a huge size_t.
    if (n < 0 || size_t(n) >= sizeof line) {
        log_err("show-files-list: the listing line of %s is too long", path);
        return OK;
    }
    if (CMD_CliExec(line) != OK)
        DM_CHECK_LINE("err != OK");
    return OK;
}

int DIAGNOSTICS_show_files_list(uint32_t, int argc, char **argv)
{
    // Only the last argument is compared, so "--help" works after other words too.
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    static const char *const fields[] = {"path", "file"};
    int rc = expat_XMLParse(unit_path(FILES_LIST).c_str(), fields, 2, "files_list", files_list_content_init_handler,
                            nullptr);
    if (rc != OK)
        DM_CHECK_LINE("rc != OK");
    return rc;
}

const MK_COMMAND commands[] = {
    {"show-files-list", "show the downloadable files", OPERATOR_LVL, 0x2000, DIAGNOSTICS_show_files_list, nullptr},
};

// Sums the words of the first line after its label.
int read_stat_line(FILE *f, ENTITY_ID id, uint64_t *total, uint64_t *idle)
{
    char line[255];
    if (fgets(line, sizeof line, f) == nullptr) {
        DM_LogMsg(id, CPU_DEBUG, "can't read line\n");
        return ERROR;
    }
    char *save = nullptr;
    // The first word is the label and is skipped. strtok_r treats a run of blanks as one
    // separator, so the two spaces after "cpu" do no harm.
    char *word = strtok_r(line, " \t\n", &save);
    if (word == nullptr) {
        DM_LogMsg(id, CPU_DEBUG, "can't read item\n");
        return ERROR;
    }
    *total = 0;
    *idle = 0;
    int n = 0;
    while ((word = strtok_r(nullptr, " \t\n", &save)) != nullptr) {
        char *end = nullptr;
        // strtoull reports overflow only through errno, which it never clears itself, so it must
        // be reset before each number.
        errno = 0;
        unsigned long long v = strtoull(word, &end, 10);
        // The minus sign needs its own test because strtoull accepts it and returns the negated
        // value as a huge unsigned number.
        if (end == word || *end != '\0' || errno != 0 || word[0] == '-') {
            DM_LogMsg(id, CPU_DEBUG, "can't read item\n");
            return ERROR;
        }
        *total += v;
        // The fourth number is the idle time. For "cpu 100 0 50 800 20" the total is 970 and idle
        // is 800; the fifth number, time waiting for I/O, thus counts as busy.
        if (++n == 4)
            *idle = v;
    }
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public

int get_proc_stat_cpu_usage(DIAGNOSTICS_CPU_HISTORY *history, int *result)
{
    ENTITY_ID id = self();
    if (history == nullptr) {
        DM_LogMsg(id, CPU_DEBUG, "no history\n");
        return ERROR;
    }
    if (result == nullptr) {
        DM_LogMsg(id, CPU_DEBUG, "no result holder\n");
        return ERROR;
    }
    // The "e" sets close-on-exec, so a program started meanwhile doesn't inherit the descriptor.
    FILE *f = fopen(unit_path(PROC_STAT).c_str(), "re");
    if (f == nullptr) {
        DM_LogMsg(id, CPU_DEBUG, "can't open /proc/stat\n");
        return ERROR;
    }
    uint64_t total = 0, idle = 0;
    int rc = read_stat_line(f, id, &total, &idle);
    fclose(f);
    if (rc != OK)
        return ERROR;
    // Without any advance of the total there is nothing to divide by. History and result stay as
    // they were, and the next call measures from the same older reading.
    if (total <= history->total) {
        DM_LogMsg(id, CPU_DEBUG, "incorrect result\n");
        return OK;
    }
    // Second 40 of an interval is still quiet and second 41 is the first to compute. If total went
    // from 1000 to 1200 and idle from 800 to 950, q is 100 * 150 / 200 = 75 and the usage is 25.
    if (DM_GetUnitTime() % PM_INTERVAL > QUIET_SECONDS) {
        // A period in which the processor idled throughout gives 0.
        uint64_t q = (100 * (idle - history->idle)) / (total - history->total);
        int64_t usage = 100 - int64_t(q);
        // The subtraction of idle is unsigned and wraps when the counter goes backwards, so q
        // means nothing then; the second test catches this before the result is written.
        if (usage < 0 || idle < history->idle) {
            DM_LogMsg(id, CPU_DEBUG, "incorrect result\n");
            return ERROR;
        }
        *result = int(usage);
    }
    // In the quiet seconds result still holds what the caller passed in, so this rejects a
    // negative starting value.
    if (*result < 0) {
        DM_LogMsg(id, CPU_DEBUG, "incorrect result\n");
        return ERROR;
    }
    // History also moves on in the quiet seconds, so the first usage after them covers only the
    // time since the previous call. On the error paths it stays unchanged.
    history->total = total;
    history->idle = idle;
    return OK;
}

int get_mem_info(uint64_t *total, uint64_t *free_kb)
{
    struct sysinfo info;
    int rc = sysinfo(&info);
    if (rc == 0) {
        *total = (uint64_t(info.totalram) * info.mem_unit) >> 10;
        *free_kb = (uint64_t(info.freeram) * info.mem_unit) >> 10;
    }
    // On failure neither output is written, so callers must test for 0 before using them.
    return rc;
}

int DIAGNOSTICS_create_entity()
{
    return MK_CreateType({DIAGNOSTICS, "Diagnostics", DIAGNOSTICS_init, DIAGNOSTICS_terminate, DIAGNOSTICS_compute,
                          nullptr},
                         {{params, {}, commands}});
}

int DIAGNOSTICS_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(DIAGNOSTICS, parent, 0);
    // A failed creation leaves the stored id alone, so self() doesn't return ERROR as an entity.
    if (id != ERROR)
        diagnostics_id = ENTITY_ID(id);
    return id;
}
