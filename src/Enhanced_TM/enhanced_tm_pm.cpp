// The traffic manager's counting: once a second its clear-on-read queue and service
// counter records are added to the statistics totals, and the queue records are folded into
// a 15-minute PM record of per-second averages and maxima, whose closed intervals fold into
// the 24-hour one. Also the clearing of every counter and the three print commands.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/decimal.h"
#include "util/log.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace etm;

namespace {

// Turns packed hardware counter records into running totals and interval records, and prints or
// clears them. The fields table drives it all: it says how to decode a record, which statistics a
// count goes to and where it sits in the interval record. The queue handler loads the current
// 15-minute record, folds one second in and stores it, while the service handler feeds totals
// only. When an interval expires, its callback folds and pushes the record. Collecting and
// clearing share one pair of counters under a mutex, held through the scoped objects Second and
// Clearing.
constexpr int QUEUES = 8, SERVICES = 256, FIELDS = 8, HW_RECORD = 27;
// 776 bytes are 194 words: a head of 2 words, then 24 words for each of 8 fields. The accessors
// use word 0 of the head for the sample count and leave word 1 alone.
constexpr int PM_RECORD = 776, PM_WORDS = PM_RECORD / 4;
constexpr int RED_FIELDS = 6;  // the fields before the two red ones, which R3+ boards alone have
// The mode numbers are also the positions in mode_names, so the two must change together. The 20
// bytes are the 8 of the Ethernet preamble with its start delimiter plus the minimum gap of 12.
constexpr uint32_t LAYER_1 = 0, LAYER_2 = 1, LAYER_1_FRAME_BYTES = 20;
// These names both create the parameters and find them again at each read, store and push.
const char *const PM_15 = "pm-queue-15min-interval";
const char *const PM_24 = "pm-queue-24hr-interval";

// The fields in hardware and PM record order: whether it counts bytes (a 64-bit total), its
// offset and width in the hardware record, and its statistics parameters.
struct Field {
    bool bytes;
    int offset, width;
    const char *queue_stat, *service_stat;
};
// The order is relied on by index: 0 and 3 are the passed bytes and 1 and 4 the matching packets
// for the layer-1 correction, and the red pair must stay last so that RED_FIELDS can cut it off.
// The widths add up to 27, which is HW_RECORD, with no gaps between fields.
const Field fields[FIELDS] = {
    {true, 0, 4, "stats-queue-green-bytes-passed", "stats-policer-green-bytes-passed"},
    {false, 4, 3, "stats-queue-green-packets-passed", "stats-policer-green-packets-passed"},
    {false, 7, 3, "stats-queue-green-packets-dropped", "stats-policer-green-packets-dropped"},
    {true, 10, 4, "stats-queue-yellow-bytes-passed", "stats-policer-yellow-bytes-passed"},
    {false, 14, 3, "stats-queue-yellow-packets-passed", "stats-policer-yellow-packets-passed"},
    {false, 17, 3, "stats-queue-yellow-packets-dropped", "stats-policer-yellow-packets-dropped"},
    {true, 20, 4, "stats-queue-red-bytes-dropped", "stats-policer-red-bytes-dropped"},
    {false, 24, 3, "stats-queue-red-packets-dropped", "stats-policer-red-packets-dropped"},
};

// Decodes one big-endian field. The three bytes 00 01 02 give 258. In a field of four bytes the
// top two bits are dropped, so 40 00 00 05 gives 5.
uint32_t hw_field(const uint8_t *record, const Field &f)
{
    uint32_t v = 0;
    for (int i = 0; i < f.width; i++)
        v = v << 8 | record[f.offset + i];
    return f.width == 4 ? v & 0x3FFFFFFF : v;  // bytes are 30 bits
}

// The PM record: 32-bit big-endian words; per field 8 averages of two words (high first)
// then 8 maxima.
struct PmRecord {
    uint8_t bytes[PM_RECORD];

    // Going byte by byte fixes the layout whatever the byte order of the host, and the record
    // needs no alignment. The casts come before the shifts so that a high first byte is not
    // shifted into the sign of an int.
    uint32_t word(int w) const
    {
        const uint8_t *b = bytes + 4 * w;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    void set_word(int w, uint32_t v)
    {
        uint8_t *b = bytes + 4 * w;
        b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
    }
    // Field and queue count from 0. Field 1 of queue 2 has its average in words 30 and 31 and its
    // maximum in word 44. The last maximum, field 7 of queue 7, falls in word 193, the end of the
    // record.
    static int avg_at(int field, int q) { return 2 + 24 * field + 2 * q; }
    static int max_at(int field, int q) { return 2 + 24 * field + 16 + q; }
    uint32_t samples() const { return word(0); }
    void set_samples(uint32_t n) { set_word(0, n); }
    uint64_t avg(int f, int q) const { return uint64_t(word(avg_at(f, q))) << 32 | word(avg_at(f, q) + 1); }
    // The high word goes first, as avg reads it back. A 32-bit average would fit in one word, but
    // the layout gives it two.
    void set_avg(int f, int q, uint64_t v)
    {
        set_word(avg_at(f, q), uint32_t(v >> 32));
        set_word(avg_at(f, q) + 1, uint32_t(v));
    }
    uint32_t max(int f, int q) const { return word(max_at(f, q)); }
    void set_max(int f, int q, uint32_t v) { set_word(max_at(f, q), v); }
};
// The parameter callbacks treat a record as a raw block of PM_RECORD bytes and cast it to this
// type, so it may hold nothing but the byte array.
static_assert(sizeof(PmRecord) == PM_RECORD && PM_WORDS == 194);

int unexpected(const char *call, int line) { return MK_LogUnexpected("Enhanced_TM", call, line); }

// The records clear on read, and the per-second collection adds what it read to the totals
// after the read: a clear that zeroed the totals in between would see the counts from before
// it come back. So a clear waits for the collections that read before it to have added, and
// a second that begins while a clear runs is left to the clear (its counts stay in the
// records until the clear's own read). Nobody waits here while holding a lock, and the
// collection (on the compute thread) never waits for a clear.
struct Collection {
    // Guards both counts below. It is held only to test and change them, never during a hardware
    // read or an addition.
    std::mutex m;
    std::condition_variable added;
    int clearing = 0;  // clears between their first read and their last zeroing
    int adding = 0;    // seconds between their read and their last add
} collection;

// One second's collection: taken() is false when a clear runs.
class Second {
public:
    // The test and the increment happen under one lock. A clear therefore either finds this second
    // counted and waits for it, or has raised its own count first and this second stands back.
    Second()
    {
        std::lock_guard<std::mutex> lock(collection.m);
        taken_ = collection.clearing == 0;
        if (taken_)
            collection.adding++;
    }
    // A second that was not taken never counted itself, so it must not count itself out. The
    // object has to outlive the last addition, which is why the handlers declare it before they
    // read anything.
    ~Second()
    {
        if (!taken_)
            return;
        std::lock_guard<std::mutex> lock(collection.m);
        collection.adding--;
        // More than one clear can be waiting for the same second, so all of them are woken.
        collection.added.notify_all();
    }
    // A copy would lower the count twice for a single increment.
    Second(const Second &) = delete;
    Second &operator=(const Second &) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_ = false;
};

// A clear of the records and totals, once every second that read before it has added.
class Clearing {
public:
    Clearing()
    {
        std::unique_lock<std::mutex> lock(collection.m);
        // Raised before the wait: from here on new seconds are refused, so adding can only fall
        // and the wait comes to an end.
        collection.clearing++;
        // The wait gives up the mutex, without which Second could not count itself out. If nothing
        // is being added, the condition already holds and the clear goes straight on.
        collection.added.wait(lock, [] { return collection.adding == 0; });
    }
    // No notification is needed, because seconds test the count and never wait for it. It is a
    // count and not a flag so that, of two overlapping clears, the first to finish does not let
    // seconds in while the other still runs.
    ~Clearing()
    {
        std::lock_guard<std::mutex> lock(collection.m);
        collection.clearing--;
    }
    Clearing(const Clearing &) = delete;
    Clearing &operator=(const Clearing &) = delete;
};

// Adds counts[k] to instance first + k of a statistics parameter, k < n: a 64-bit buffer
// or a 32-bit integer that wraps; a count of 0 adds nothing. totals gets the sums. An
// instance that fails is logged and the rest are added.
void stats_add(ENTITY_ID id, const char *fn, const char *name, bool wide, int first, int n, const uint32_t *counts,
               uint64_t *totals)
{
    // Both work arrays have room for SERVICES entries, so n must not exceed 256.
    uint64_t wide_counts[SERVICES];
    uint32_t narrow_totals[SERVICES];
    for (int k = 0; wide && k < n; k++)
        wide_counts[k] = counts[k];
    for (int from = 0; from < n;) {
        int done = 0;
        // The wide call writes its sums straight into totals, the narrow one into a 32-bit array
        // that is copied below. done tells how many instances succeeded before a failure.
        int rc = wide ? DM_Counter64AddByName(id, name, first + from, n - from, wide_counts + from, DO_DEF,
                                              totals + from, &done)
                      : DM_IntAddByName(id, name, first + from, n - from, counts + from, DO_DEF,
                                        narrow_totals + from, &done);
        // If 8 counts start at instance 1 and k = 3 fails, done is 3 and upto is 3. Instance 4 is
        // logged and the next pass begins at k = 4, instance 5.
        int upto = rc == OK ? n : from + done;
        // Only instances that were added get a sum. A failed one keeps what the caller put in
        // totals, so the callers start with zeros.
        for (int k = from; !wide && k < upto; k++)
            totals[k] = narrow_totals[k];
        if (rc == OK)
            break;
        log_err("%s: failed to add to %s[%d]", fn, name, first + upto);
        // Stepping past the failed instance lets the loop move on instead of trying it again for
        // ever.
        from = upto + 1;
    }
}

// Gives the layer in which passed bytes are counted. The parameter is created on R3+ boards alone,
// so the board is tested first and other boards count in layer 2.
uint32_t pm_mode(ENTITY_ID id)
{
    uint32_t mode = LAYER_2;
    if (r3_board() && DM_IntGetByName(id, "pm-calculation-mode", 1, &mode, DO_MEM) != OK) {
        unexpected("DM_IntGetByName(id, ETM_PM_MODE, 1, &mode, DO_MEM)", __LINE__);
        // Set again so that a failed lookup cannot leave some other value behind.
        mode = LAYER_2;
    }
    return mode;
}

// The times are 32-bit microseconds and the differences unsigned, so a clock that wraps between
// two readings still gives the right delta: from 4294967290 to 10 is 16.
void time_evaluation(const char *fn, uint32_t start, uint32_t hw, uint32_t end)
{
    if (state.time_evaluation != ENABLE)
        return;
    log_notice("%s: TIME EVALUATION HW: start %u[usec], finish hw read %u[usec], delta hw read %u[usec]", fn, start, hw,
               hw - start);
    log_notice("%s: TIME EVALUATION TOTAL: start %u[usec], finish all %u[usec], delta all %u[usec]", fn, start, end,
               end - start);
}

// Folds one second into pm and into the queue totals. pm is changed in memory only, and the caller
// stores it. On ERROR the read itself has failed, and neither pm nor the totals have been touched.
int ENHANCED_TM_calc_queue_pm_data(ENTITY_ID id, PmRecord &pm, uint32_t *hw_done)
{
    static const char *const FN = "ENHANCED_TM_calc_queue_pm_data";
    ETM_DEBUG(DEBUG_PM, "ENHANCED_TM_calc_queue_pm_data - read from HW:\n\n");
    uint8_t records[QUEUES * HW_RECORD];
    // The read empties the hardware, so from here on the counts of this second exist only in
    // records.
    if (HW_API_ENHANCED_TM_read_queue_counters(0, QUEUES, records) != OK) {
        log_err("ENHANCED_TM_pm_handler_queues read queues failure");
        return ERROR;
    }
    *hw_done = DM_GetTimeUs();
    // Read once, before the loops: every field and queue of this second must be weighted with the
    // same number of earlier samples.
    uint32_t n = pm.samples();
    bool r3 = r3_board();
    bool layer1 = pm_mode(id) == LAYER_1;
    int field_count = r3 ? FIELDS : RED_FIELDS;
    // Per field, the second's count of every queue.
    uint32_t values[FIELDS][QUEUES];
    for (int q = 0; q < QUEUES; q++) {
        const uint8_t *rec = records + q * HW_RECORD;
        // All eight fields are decoded on every board, and field_count then decides how many of
        // them are used.
        for (int f = 0; f < FIELDS; f++)
            values[f][q] = hw_field(rec, fields[f]);
        // With 10 frames and 1000 bytes passed, the line carried 1200 bytes. The corrected value
        // goes into the averages, the maxima and the totals alike. Red bytes are dropped and never
        // reach the line, so they are left as they are.
        if (layer1) {
            // The preamble and the gap of every frame passed count as bytes on the line.
            values[0][q] = (values[0][q] + LAYER_1_FRAME_BYTES * values[1][q]) & 0x3FFFFFFF;
            values[3][q] = (values[3][q] + LAYER_1_FRAME_BYTES * values[4][q]) & 0x3FFFFFFF;
        }
        for (int f = 0; f < field_count; f++) {
            uint64_t v = values[f][q];
            // A running mean in whole numbers: after 3 samples averaging 100, a count of 200 gives
            // (300 + 200) / 4 = 125. With n = 0 the first count is taken as it is. The division
            // rounds down, and the remainder is not carried over.
            pm.set_avg(f, q, (pm.avg(f, q) * n + v) / (uint64_t(n) + 1));
            if (values[f][q] > pm.max(f, q))
                pm.set_max(f, q, values[f][q]);
        }
    }
    // Turned round to go field by field, because stats_add works on one parameter with its eight
    // queue instances in a row. A failure there is logged and does not stop the PM record from
    // being updated.
    for (int f = 0; f < field_count; f++) {
        uint64_t totals[QUEUES] = {};
        stats_add(id, FN, fields[f].queue_stat, fields[f].bytes, 1, QUEUES, values[f], totals);
        // The condition on f confines the debug lines to green bytes, and a queue with no traffic
        // in this second is passed over.
        for (int q = 0; f == 0 && q < QUEUES; q++)
            if (values[f][q] != 0)
                ETM_DEBUG(DEBUG_PM, "ENHANCED_TM_calc_queue_pm_data: ETM_STATS_QUEUE_GREEN_BYTES_PASSED - queue[%d] \t %lld\n\n",
                          q + 1, static_cast<long long>(totals[q]));
    }
    // Raised once for the whole second, not for each field or queue.
    pm.set_samples(n + 1);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The PM parameters

int PM_QUEUE_reset(ENTITY_ID, PARAM_BASE *, void *data)
{
    // An all-zero record is the empty one: with a sample count of 0, the next second replaces the
    // averages outright and any count above 0 becomes the maximum.
    if (data != nullptr)
        std::memset(data, 0, PM_RECORD);
    return OK;
}

// Fits the signature the descriptor asks for. The folding and the push are in the function called.
int PM_QUEUE_15MIN_expire(ENTITY_ID id, PARAM_BASE *) { return ENHANCED_TM_PM_QUEUE_15MIN_end(id); }

int PM_QUEUE_24HR_expire(ENTITY_ID id, PARAM_BASE *) { return ENHANCED_TM_PM_QUEUE_24HR_end(id, PM_24); }

// An interval is 900 seconds, and 96 of them make a day.
const DM_PM_DESC pm_15_desc = {PM_RECORD, 96, 900, PM_QUEUE_reset, ENHANCED_TM_PM_QUEUE_column_data,
                               PM_QUEUE_15MIN_expire, 0};
// The same record layout and callbacks as above, with intervals of 86400 seconds. Unlike the
// 15-minute record, this one carries PARAM_PERSISTANCE.
const DM_PM_DESC pm_24_desc = {PM_RECORD, 30, 86400, PM_QUEUE_reset, ENHANCED_TM_PM_QUEUE_column_data,
                               PM_QUEUE_24HR_expire, PARAM_PERSISTANCE};

const char *const mode_names[] = {"layer-1", "layer-2"};
// There is no set hook. The queue collection looks the mode up each second, so a new value counts
// from the next collection and the current record may mix both modes.
const DM_INT_DESC mode_desc = {nullptr, nullptr, nullptr, LAYER_2, 0, 1, 0, 2, mode_names, 0, nullptr};

const MK_PARAM mode_row[] = {MK_Int("pm-calculation-mode", "Performance monitor calculation mode (layer)",
                                    PARAM_PERSISTANCE, OPERATOR_LVL, &mode_desc)};
// Created one at a time by position, the 15-minute row first, so the order here has to match the
// messages in ENHANCED_TM_create_pm_params.
const MK_PARAM pm_rows[] = {
    MK_Viewer(MK_Pm(PM_15, "Performance monitoring - queue counters 15 minutes interval", RO_LVL, &pm_15_desc),
              ENHANCED_TM_PM_QUEUE_view_line),
    MK_Viewer(MK_Pm(PM_24, "Performance monitoring - queue counters 24 hours interval", RO_LVL, &pm_24_desc),
              ENHANCED_TM_PM_QUEUE_view_line),
};

// ---------------------------------------------------------------------------------------
// Print commands

// The command's one optional argument: a plain decimal number 1..last, or none (0).
bool instance_argument(int argc, char **argv, int last, int *chosen)
{
    *chosen = 0;
    // A missing or empty argument is not an error: chosen stays 0, which the caller takes as all
    // instances.
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0')
        return true;
    int32_t v = 0;
    // The range belongs to the parse, so 9 is refused for queues, where last is 8, but accepted
    // for services.
    if (!parse_decimal(argv[1], 1, last, &v)) {
        log_err("Illegal instance %s", argv[1]);
        return false;
    }
    *chosen = v;
    return true;
}

// The table of per-queue or per-service totals, from the statistics parameters.
int print_totals(ENTITY_ID id, bool queues, int argc, char **argv)
{
    int result = 0;
    // Help is dealt with before the prologue and touches no parameters. The long text appears only
    // for --help as the sole argument, and other forms of asking get the short one.
    if (MK_WantsHelp(argc, argv)) {
        if (argc >= 2 && std::strcmp(argv[1], "--help") == 0 && argc == 2)
            CMD_printf(queues ? "indicate queue# to present only the i-th queue\nno index presents the entire statistics\n"
                              : "indicate service id# to present only the i-th service counters\nno index presents the "
                                "entire statistics\n");
        else
            CMD_printf("<cr>\n");
        return OK;
    }
    // A true return means the command is already settled, with its outcome in result.
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    int last = queues ? QUEUES : SERVICES, chosen = 0;
    if (!instance_argument(argc, argv, last, &chosen))
        return ERROR;
    // Services show the red columns on every board, queues only on R3+ boards. That makes 9
    // columns, the number and eight fields, or 7 with six fields.
    bool red = !queues || r3_board();
    int columns = red ? 9 : 7, first_width = queues ? 10 : 12;
    CMD_printf(queues ? "\n\n***** QUEUE STATISTICS *****\n" : "\n\n***** SERVICE ID STATISTICS *****\n");
    std::string header = std::string(queues ? "Queue#" : "Service ID") +
                         "|Green Bytes Passed|Green Frames Passed|Green Frames Dropped|Yellow Bytes Passed|Yellow Frames "
                         "Passed|Yellow Frames Dropped";
    if (red)
        header += "|Red Bytes Dropped|Red Packets Dropped";
    int widths[9] = {first_width, 15, 15, 15, 15, 15, 15, 15, 15};
    CMD_PrintFormatArray(columns, header.c_str(), '|', 1, widths);
    std::string rule;
    for (int c = 0; c < columns; c++)
        rule += (c ? "|" : "") + std::string(size_t(widths[c]), '_');
    CMD_PrintFormatArray(columns, rule.c_str(), '|', 1, widths);
    Privileged privileged;
    // With chosen at 0 this runs from 1 to last. With chosen at 5 it runs once, for 5.
    for (int i = chosen ? chosen : 1; i <= (chosen ? chosen : last); i++) {
        uint64_t v[FIELDS] = {};
        for (int f = 0; f < (red ? FIELDS : RED_FIELDS); f++) {
            const char *name = queues ? fields[f].queue_stat : fields[f].service_stat;
            int rc;
            if (fields[f].bytes) {
                // A byte total is kept as two words, high first: {1, 5} is 4294967301.
                uint32_t w[2] = {};
                rc = DM_BufferGetByName(id, name, i, int(sizeof w), w, DO_DEF);
                v[f] = uint64_t(w[0]) << 32 | w[1];
            } else {
                uint32_t x = 0;
                rc = DM_IntGetByName(id, name, i, &x, DO_DEF);
                v[f] = x;
            }
            // Rows are printed as they are read, so a failure here ends a table that has already
            // begun.
            if (rc != OK)
                return unexpected((std::string("DM_GetByName(id, ") + name + ")").c_str(), __LINE__);
        }
        char row[256];
        int shown = queues ? i : i - 1;  // a service's row shows its service id
        if (red)
            std::snprintf(row, sizeof row, "%d|%lld|%d|%d|%lld|%d|%d|%lld|%d", shown, (long long)v[0], int(v[1]),
                          int(v[2]), (long long)v[3], int(v[4]), int(v[5]), (long long)v[6], int(v[7]));
        else
            std::snprintf(row, sizeof row, "%d|%lld|%d|%d|%lld|%d|%d", shown, (long long)v[0], int(v[1]), int(v[2]),
                          (long long)v[3], int(v[4]), int(v[5]));
        CMD_PrintFormatArray(columns, row, '|', 1, widths);
    }
    return OK;
}

// Zeroes the statistics of instances 1..count of the names; every failure is tried past.
int zero_stats(ENTITY_ID id, bool queues, int field_count, int count)
{
    int result = OK;
    // Two words, the size of a byte total. Packet counts are plain integers and are set to 0
    // directly.
    const uint32_t zero[2] = {};
    for (int f = 0; f < field_count; f++) {
        const char *name = queues ? fields[f].queue_stat : fields[f].service_stat;
        for (int i = 1; i <= count; i++) {
            int rc = fields[f].bytes ? DM_BufferSetByName(id, name, i, int(sizeof zero), zero, DO_DEF)
                                     : DM_IntSetByName(id, name, i, 0, DO_DEF);
            // The failure is remembered and the loop goes on, so one bad instance does not keep
            // the others from being zeroed.
            if (rc != OK)
                result = ERROR;
        }
    }
    return result;
}

// start is taken by the caller just before its hardware call, and the end is read here, so this
// must be called straight after it.
void clear_time(const char *call, uint32_t start)
{
    if (state.time_evaluation != ENABLE)
        return;
    uint32_t end = DM_GetTimeUs();
    log_notice("%s: TIME EVALUATION: start %u[usec], finish %u[usec], delta %u[usec]", call, start, end, end - start);
}

// The record as a table to the requesting client, with CMD_PrintFormat: a header, a rule and
// a row per queue, the average and maximum of each field (the two red fields on R3+ boards
// only), columns of 9 and 20.
int ENHANCED_TM_PM_QUEUE_print(const PmRecord &pm)
{
    // The names follow the order of the fields table, since f indexes both.
    static const char *const names[] = {"Green passed bytes", "Green passed packets", "Green dropped packets",
                                        "Yellow passed bytes", "Yellow passed packets", "Yellow dropped packets",
                                        "Red dropped bytes", "Red dropped packets"};
    bool r3 = r3_board();
    int field_count = r3 ? FIELDS : RED_FIELDS, columns = 1 + 2 * field_count;
    // Sized for 17 columns, the widest case. Boards without the red fields fill and use 13.
    int widths[1 + 2 * FIELDS];
    widths[0] = 9;
    for (int i = 1; i < columns; i++)
        widths[i] = 20;
    std::string header = "Queue ID", rule = std::string(9, '_');
    for (int f = 0; f < field_count; f++) {
        header += std::string("|") + names[f] + " AVG|" + names[f] + " MAX";
        rule += "|" + std::string(20, '_') + "|" + std::string(20, '_');
    }
    const char *failing = r3 ? "CMD_PrintFormat(17, text, '|', 1, width)" : "CMD_PrintFormat(13, text, '|', 1, width)";
    // A failed header or rule ends the print before any queue row is sent.
    if (CMD_PrintFormatArray(columns, header.c_str(), '|', 1, widths) != OK ||
        CMD_PrintFormatArray(columns, rule.c_str(), '|', 1, widths) != OK)
        return unexpected(failing, __LINE__);
    for (int q = 0; q < QUEUES; q++) {
        std::string row = std::to_string(q + 1);
        for (int f = 0; f < field_count; f++)
            row += "|" + std::to_string(static_cast<long long>(pm.avg(f, q))) + "|" + std::to_string(int(pm.max(f, q)));
        if (CMD_PrintFormatArray(columns, row.c_str(), '|', 1, widths) != OK)
            return unexpected(failing, __LINE__);
    }
    return OK;
}

}  // namespace

namespace etm {

// Creates the mode on R3+ boards, or declares it left out on others, then the two PM records. The
// first failure returns ERROR, and rows created before it are not taken back here.
int ENHANCED_TM_create_pm_params()
{
    if (!r3_board()) {
        if (MK_LeaveOutRows("enhanced-tm", {{mode_row}}) != OK)
            return ERROR;
    } else if (MK_CreateRows("enhanced-tm", {{mode_row}}) != OK) {
        log_err("ERROR in ENHANCED_TM_create_pm_params - failed to create PM_MODE \n");
        return ERROR;
    }
    // Each record is created by its own call with a span of one row, so the log can tell which of
    // them failed.
    if (MK_CreateRows("enhanced-tm", {{std::span<const MK_PARAM>(&pm_rows[0], 1)}}) != OK) {
        log_err("ERROR in ENHANCED_TM_create_pm_params - failed to create QUEUE_PM_15MIN_INTERVAL \n");
        return ERROR;
    }
    if (MK_CreateRows("enhanced-tm", {{std::span<const MK_PARAM>(&pm_rows[1], 1)}}) != OK) {
        log_err("ERROR in ENHANCED_TM_create_pm_params() - failed to create QUEUE_PM_24HR_INTERVAL\n");
        return ERROR;
    }
    return OK;
}

int ENHANCED_TM_pm_handler_queues(ENTITY_ID id)
{
    static const char *const FN = "ENHANCED_TM_pm_handler_queues";
    // hw_done begins at start, and the calculation moves it on once the hardware read has
    // succeeded.
    uint32_t start = DM_GetTimeUs(), hw_done = start;
    // Lives until the function returns, so the stored PM record is covered as well as the totals.
    Second second;
    // Standing back is not a failure. No sample is counted either, so the skipped second does not
    // pull the averages down.
    if (!second.taken()) {
        ETM_DEBUG(DEBUG_PM, "%s: the counters are being cleared: this second is the clear's\n", FN);
        return OK;
    }
    Privileged privileged;
    PmRecord pm;
    // Interval 0 is the one being filled: it is loaded whole, changed in memory and stored again
    // below.
    if (DM_PMGetByName(id, PM_15, 0, pm.bytes) != OK)
        return unexpected("DM_PMGetByName(id, QUEUE_PM_15MIN_INTERVAL, 0, &pm)", __LINE__);
    // After a failed read the record is not stored, and the second leaves no sample.
    if (ENHANCED_TM_calc_queue_pm_data(id, pm, &hw_done) != OK) {
        log_err("%s: get_queue_pm_data failure", FN);
        return ERROR;
    }
    if (DM_PMSetByName(id, PM_15, pm.bytes) != OK)
        return unexpected("DM_PMSetByName(id, QUEUE_PM_15MIN_INTERVAL, &pm)", __LINE__);
    time_evaluation(FN, start, hw_done, DM_GetTimeUs());
    return OK;
}

int ENHANCED_TM_pm_handler_services(ENTITY_ID id)
{
    static const char *const FN = "ENHANCED_TM_pm_handler_services";
    uint32_t start = DM_GetTimeUs();
    Second second;
    if (!second.taken()) {
        ETM_DEBUG(DEBUG_PM, "%s: the counters are being cleared: this second is the clear's\n", FN);
        return OK;
    }
    // 256 records of 27 bytes are 6912 bytes, kept on the heap and not on the stack of the calling
    // thread.
    std::vector<uint8_t> buffer(SERVICES * HW_RECORD);
    uint8_t *records = buffer.data();
    if (HW_API_ENHANCED_TM_read_service_counters(0, SERVICES, records) != OK) {
        log_err("ENHANCED_TM_pm_handler_services - read HW services data failure");
        return ERROR;
    }
    uint32_t hw_done = DM_GetTimeUs();
    Privileged privileged;
    // The hardware gives one record per service, while stats_add wants one parameter across all
    // services, so each pass picks a single field out of all 256 records. Service s is added to
    // instance s + 1.
    for (int f = 0; f < FIELDS; f++) {
        uint32_t counts[SERVICES];
        uint64_t totals[SERVICES] = {};
        for (int s = 0; s < SERVICES; s++)
            counts[s] = hw_field(records + s * HW_RECORD, fields[f]);
        stats_add(id, "ENHANCED_TM_calc_service_pm_data", fields[f].service_stat, fields[f].bytes, 1, SERVICES, counts,
                  totals);
        for (int s = 0; f == 0 && s < SERVICES; s++)
            if (counts[s] != 0)
                ETM_DEBUG(DEBUG_PM,
                          "ENHANCED_TM_calc_service_pm_data: ETM_STATS_POLICER_GREEN_BYTES_PASSED - Service[%d] \t %lld\n\n",
                          s, static_cast<long long>(totals[s]));
    }
    time_evaluation(FN, start, hw_done, DM_GetTimeUs());
    return OK;
}

// Runs when a quarter closes: it folds interval 0 of the 15-minute record into interval 0 of the
// day and then pushes the quarter. The fold must come first, as it reads the quarter from interval
// 0.
int ENHANCED_TM_PM_QUEUE_15MIN_end(ENTITY_ID id)
{
    Privileged privileged;
    PmRecord q15, q24;
    if (DM_PMGetByName(id, PM_15, 0, q15.bytes) != OK)
        return unexpected("DM_PMGetByName(id, QUEUE_PM_15MIN_INTERVAL, 0, &pm15)", __LINE__);
    if (DM_PMGetByName(id, PM_24, 0, q24.bytes) != OK)
        return unexpected("DM_PMGetByName(id, QUEUE_PM_24HR_INTERVAL, 0, &pm24)", __LINE__);
    // The day's averages are averages of the quarters' averages.
    uint64_t m = q24.samples();
    for (int f = 0; f < FIELDS; f++)
        for (int q = 0; q < QUEUES; q++) {
            // Each quarter weighs the same, however many seconds it holds. With m = 2, a day
            // average of 30 and a quarter of 60 give (60 + 60) / 3 = 40.
            q24.set_avg(f, q, (q24.avg(f, q) * m + q15.avg(f, q)) / (m + 1));
            if (q15.max(f, q) > q24.max(f, q))
                q24.set_max(f, q, q15.max(f, q));
        }
    // In the day record a sample is a quarter, not a second.
    q24.set_samples(uint32_t(m + 1));
    // If the store fails, the function returns before the push, and the quarter is not closed by
    // this call.
    if (DM_PMSetByName(id, PM_24, q24.bytes) != OK)
        return unexpected("DM_PMSetByName(id, QUEUE_PM_24HR_INTERVAL, &pm24)", __LINE__);
    if (DM_PMPushByName(id, PM_15) != OK)
        return unexpected("DM_PMPushByName(id, QUEUE_PM_15MIN_INTERVAL)", __LINE__);
    return OK;
}

// Nothing is folded further when a day ends; the record is only pushed. The caller passes the
// parameter name, while the failure text always names the 24-hour one.
int ENHANCED_TM_PM_QUEUE_24HR_end(ENTITY_ID id, const char *name)
{
    Privileged privileged;
    if (DM_PMPushByName(id, name) != OK)
        return unexpected("DM_PMPushByName(id, QUEUE_PM_24HR_INTERVAL)", __LINE__);
    return OK;
}

// Gives one 32-bit cell of a record laid out as ten columns per queue, average then maximum for
// each of the first five fields. Column 37 is queue index 3, c = 7 and f = 3, the yellow bytes
// passed maximum of queue 4.
int ENHANCED_TM_PM_QUEUE_column_data(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    // The bound of 80 is 8 queues times 10 columns and keeps q below QUEUES.
    if (data == nullptr || value == nullptr || column < 0 || column >= 80)
        return ERROR;
    const auto *pm = static_cast<const PmRecord *>(data);
    int q = column / 10, c = column % 10, f = c / 2;
    // An average never exceeds the largest count folded into it, and counts are 32 bits wide, so
    // the cast loses nothing.
    uint32_t out = c % 2 == 0 ? uint32_t(pm->avg(f, q)) : pm->max(f, q);
    // Copied as bytes, so value need not be aligned. It must have room for four of them.
    std::memcpy(value, &out, sizeof out);
    return OK;
}

// Works in one direction only, from value to text. The table goes out to the client as a side
// effect, and text receives just the short closing line.
int ENHANCED_TM_PM_QUEUE_view_line(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    // Eight is the exact size of that line: seven characters with the newline, and the terminating
    // zero.
    if (dir != TO_STR || text == nullptr || value == nullptr || len < 8)
        return ERROR;
    uint32_t idf = 0;
    if (DM_GetIdf(param, index, &idf) != OK)
        return unexpected("DM_GetIdf(param, index, &idf)", __LINE__);
    // The table is too wide for a value's text: it goes to the requesting client.
    if (ENHANCED_TM_PM_QUEUE_print(*static_cast<const PmRecord *>(value)) != OK)
        return ERROR;
    std::snprintf(text, size_t(len), "IDF: %c\n", idf == 1 ? 'X' : 'V');
    return OK;
}

}  // namespace etm

// Clears the hardware first and the stored port statistics second, and leaves the statistics alone
// if the hardware fails. The two handlers that run each second add nothing to these parameters, so
// no Clearing is taken here.
int ENHANCED_TM_clear_port_counters()
{
    CMD_printf("CLEARING PORT COUNTERS \n----------------------\n");
    uint32_t start = DM_GetTimeUs();
    if (HW_API_ENHANCED_TM_clear_port_counters() != OK) {
        log_err("HW_API_ENHANCED_TM_clear_port_counters failure");
        return ERROR;
    }
    clear_time("HW_API_ENHANCED_TM_read_port_counters", start);
    ENTITY_ID id = state.id;
    Privileged privileged;
    const uint32_t zero[2] = {};
    // The outcome is kept while the frame counts below are still zeroed, and a failure among those
    // turns the result into ERROR.
    int result = DM_BufferSetByName(id, "stats-port-counter-bytes-tx", 1, int(sizeof zero), zero, DO_MEM);
    for (const char *name : {"stats-port-counter-ucast-frames-tx", "stats-port-counter-mcast-frames-tx",
                             "stats-port-counter-bcast-frames-tx", "stats-port-counter-64-oct-frames-tx",
                             "stats-port-counter-65-127-oct-frames-tx", "stats-port-counter-128-255-oct-frames-tx",
                             "stats-port-counter-256-511-oct-frames-tx", "stats-port-counter-512-1023-oct-frames-tx",
                             "stats-port-counter-1024-max-oct-frames-tx"})
        if (DM_IntSetByName(id, name, 1, 0, DO_MEM) != OK)
            result = ERROR;
    return result;
}

namespace etm {

// Empties services, queues, cut-through and port counters in that order and stops at the first
// part that fails, leaving the later ones as they were. The PM records are not reset.
int ENHANCED_TM_clear_all_counters(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    Privileged privileged;
    // Must come before the first hardware read and last until the final zeroing, so it stands at
    // function level and not inside a block.
    Clearing clearing;
    if (r3_board()) {
        CMD_printf("CLEARING SERVICE COUNTERS \n----------------------\n");
        uint32_t start = DM_GetTimeUs();
        std::vector<uint8_t> records(SERVICES * HW_RECORD);
        // The read is made for its clearing effect, and the bytes in the buffer are thrown away.
        if (HW_API_ENHANCED_TM_read_service_counters(1, SERVICES, records.data()) != OK) {
            log_err("HW_API_ENHANCED_TM_read_service_counters failure");
            return ERROR;
        }
        clear_time("HW_API_ENHANCED_TM_read_service_counters", start);
        // Done after the read, so counts picked up by that read are not added to the zeroed
        // totals.
        if (zero_stats(id, false, FIELDS, SERVICES) != OK) {
            log_err("ENHANCED_TM_clear_all_counters - Service counters clear failure");
            return ERROR;
        }
    }
    CMD_printf("CLEARING QUEUE COUNTERS \n-----------------------\n");
    uint32_t start = DM_GetTimeUs();
    uint8_t queues[QUEUES * HW_RECORD];
    if (HW_API_ENHANCED_TM_read_queue_counters(1, QUEUES, queues) != OK) {
        log_err("HW_API_ENHANCED_TM_read_queue_counters failure");
        log_err("ENHANCED_TM_clear_all_counters - Queues counters clear failure");
        return ERROR;
    }
    clear_time("HW_API_ENHANCED_TM_read_queue_counters", start);
    // Goes through the same fields that the queue collection adds to, six or eight according to
    // the board.
    if (zero_stats(id, true, r3_board() ? FIELDS : RED_FIELDS, QUEUES) != OK) {
        log_err("ENHANCED_TM_clear_all_counters - Queues counters clear failure");
        return ERROR;
    }
    if (ESS_clear_cut_thru_counters() != OK) {
        CMD_printf("The cut-through counters could not be cleared\n");
        log_err("ENHANCED_TM_clear_all_counters - Queues counters clear failure");
        return ERROR;
    }
    if (ENHANCED_TM_clear_port_counters() != OK) {
        log_err("ENHANCED_TM_clear_all_counters - Port counters clear failure");
        return ERROR;
    }
    return OK;
}

// The flag picks the queue names, columns and instance range in the shared printer; the service
// command below passes false.
int ENHANCED_TM_stats_print_queue_counters(uint32_t id, int argc, char **argv)
{
    return print_totals(id, true, argc, argv);
}

int ENHANCED_TM_stats_print_service_counters(uint32_t id, int argc, char **argv)
{
    return print_totals(id, false, argc, argv);
}

int ENHANCED_TM_stats_print_port_counters(uint32_t id, int argc, char **argv)
{
    // Only help is looked for. The command takes no instance, as there is one set of port
    // counters.
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    Privileged privileged;
    uint32_t bytes[2] = {};
    if (DM_BufferGetByName(id, "stats-port-counter-bytes-tx", 1, int(sizeof bytes), bytes, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, ETM_STATS_PORT_COUNTER_BYTES_TX)", __LINE__);
    uint32_t v[9] = {};
    const char *const names[9] = {"stats-port-counter-ucast-frames-tx", "stats-port-counter-mcast-frames-tx",
                                  "stats-port-counter-bcast-frames-tx", "stats-port-counter-64-oct-frames-tx",
                                  "stats-port-counter-65-127-oct-frames-tx", "stats-port-counter-128-255-oct-frames-tx",
                                  "stats-port-counter-256-511-oct-frames-tx",
                                  "stats-port-counter-512-1023-oct-frames-tx",
                                  "stats-port-counter-1024-max-oct-frames-tx"};
    // Every value is read before anything is printed, so a failure leaves no half-finished table,
    // unlike the queue and service tables.
    for (int i = 0; i < 9; i++)
        if (DM_IntGetByName(id, names[i], 1, &v[i], DO_DEF) != OK)
            return unexpected((std::string("DM_IntGetByName(id, ") + names[i] + ")").c_str(), __LINE__);
    CMD_printf("\nPort Statistics\n");
    int widths[10] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
    CMD_PrintFormatArray(10, "TX bytes|TX Unicast Frames|TX Multicast Frames|TX Broadcast Frames|TX 64 Octet Frames|TX "
                             "65-127 Octet Frames|TX 128-255 Octet Frames|TX 256-511 Octet Frames|TX 512-1023 Octet "
                             "Frames|TX 1024-MTU Octet Frames",
                         '|', 1, widths);
    std::string rule;
    for (int c = 0; c < 10; c++)
        rule += (c ? "|" : "") + std::string(15, '_');
    CMD_PrintFormatArray(10, rule.c_str(), '|', 1, widths);
    char row[256];
    // The values go out in the order of names, which has to stay in step with the header text
    // above. The byte total is joined from two words, high first.
    std::snprintf(row, sizeof row, "%lld|%d|%d|%d|%d|%d|%d|%d|%d|%d",
                  static_cast<long long>(uint64_t(bytes[0]) << 32 | bytes[1]), int(v[0]), int(v[1]), int(v[2]),
                  int(v[3]), int(v[4]), int(v[5]), int(v[6]), int(v[7]), int(v[8]));
    CMD_PrintFormatArray(10, row, '|', 1, widths);
    return OK;
}

}  // namespace etm
