// The three PM report engines: which intervals become rows, the time stamp of each row, the
// counter reads (the PM column readers, the Ethernet port module's text form, one channel's
// entries of a shared record) and the two row forms. Every row is read with its own calls into
// the engine, so a table written across an interval end shows its later rows moved on by one.
#include "xml_app/xml_pm_views.h"

#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/entity_life.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "engine/xml_parse.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_clock.h"
#include "xml/nms_log.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int XML_TYPE_INTEGRITY = 15;
constexpr time_t SLOT_SECONDS = 900, DAY_SECONDS = 86400;
const char *const READ_FAILED = "Failed to get PM data for col num %d in path %s.";

// The rows of one table: the intervals written, newest first, with the time each ended.
struct Plan {
    ENTITY_ID entity = 0;
    bool found = false;
    int total = 0;  // completed intervals
    std::vector<int> intervals;
    std::vector<time_t> stamps;
};

Plan plan(const XML_PM_DESC *desc, int kind, int limit, bool day_start_of_row)
{
    Plan p;
    // An inhibited source (the card's tables on a unit without the card) is read as one the
    // unit does not have.
    p.found = DM_EntityFind(desc->entity_path.c_str(), &p.entity) == OK && sDM_IsEntityInhibit(p.entity) != 1;
    if (!p.found || DM_PMGetIntervals(p.entity, desc->param_name.c_str(), &p.total) != OK || p.total < 0)
        p.total = 0;
    if (kind == XML_PM_CURRENT_15 || kind == XML_PM_CURRENT_24) {
        p.intervals.push_back(0);
        p.stamps.push_back(unit_clock_now());
        return p;
    }
    int rows = p.total;
    if (limit > 0 && limit < rows)
        rows = limit;
    time_t when = 0, step = SLOT_SECONDS;
    if (kind == XML_PM_HISTORY_24) {
        XML_PM_DayStart(&when);
        step = DAY_SECONDS;
        if (day_start_of_row)
            when -= DAY_SECONDS;
    } else {
        XML_PM_SlotStart(&when);
    }
    for (int k = 1; k <= rows; k++, when -= step) {
        p.intervals.push_back(k);
        p.stamps.push_back(when);
    }
    return p;
}

// What a row shows: the counters (none: could not be read; a text for the text form) and the
// integrity flag.
struct Value {
    std::optional<int32_t> number;
    std::optional<std::string> text;
    bool read() const { return number.has_value() || text.has_value(); }
};
struct RowValues {
    std::vector<Value> counters;
    std::optional<int32_t> integrity;
};

std::optional<int32_t> integrity(const Plan &p, const XML_PM_DESC *desc, int k)
{
    uint32_t flag = 0;
    if (!p.found || DM_PMGetIDFByName(p.entity, desc->param_name.c_str(), k, &flag) != OK)
        return std::nullopt;
    return flag != 0 ? 1 : 0;
}

// Counter c of an engine A or B row through the column readers; compact rows take integers.
Value column_value(const XML_PM_DESC *desc, const char *view, int k, int column, bool text_form)
{
    Value v;
    if (text_form && XML_PM_ValueKind(column, view) == XML_TYPE_RAW_TEXT) {
        char text[32] = "";
        if (ETH_PORT_pm_value_to_string(desc->param_path.c_str(), k, column, text) == OK) {
            text[sizeof text - 1] = '\0';
            v.text = text;
        }
        return v;
    }
    int32_t words[2] = {0, 0};  // a reader may give a 64-bit value
    if (DM_PMGetData(desc->param_path.c_str(), k, column, words) == OK)
        v.number = words[0];
    return v;
}

// ---------------------------------------------------------------------------------------
// Channel records

constexpr int QUEUES = 8, PW_TDM_PORTS = 16, PW_SERVICES = 256;
constexpr size_t QUEUE_RECORD = 776, PW_TDM_RECORD = 256, PW_SERVICE_RECORD = 11520;

size_t record_size(int source)
{
    switch (source) {
    case XML_PM_CHANNEL_QUEUE: return QUEUE_RECORD;
    case XML_PM_CHANNEL_PW_TDM: return PW_TDM_RECORD;
    case XML_PM_CHANNEL_PW_SERVICE: return PW_SERVICE_RECORD;
    default: return 0;
    }
}

// The record's counter the header column number selects, at the channel's entry (the low 32
// bits of a 64-bit one); none for a column or channel the record does not hold.
std::optional<int32_t> channel_counter(const std::vector<uint8_t> &rec, int source, int column, int channel)
{
    const int e = channel - 1;
    auto u32 = [&](size_t at) { return int32_t(be_get32(rec.data() + at)); };
    if (source == XML_PM_CHANNEL_QUEUE) {
        if (e < 0 || e >= QUEUES || column < 1 || column > 16)
            return std::nullopt;
        // Header pairs (average, maximum) to the record's fields: green bytes passed, green
        // frames passed, green frames dropped, yellow bytes passed, yellow frames passed,
        // yellow frames dropped, red bytes dropped, red frames dropped.
        static const int field_of_pair[8] = {0, 2, 3, 5, 1, 4, 6, 7};
        const int field = field_of_pair[(column - 1) / 2];
        const size_t base = 8 + size_t(field) * 96;  // 8 averages of 8 bytes, 8 maxima of 4
        if (column % 2 == 1)
            return u32(base + size_t(e) * 8 + 4);
        return u32(base + 64 + size_t(e) * 4);
    }
    if (source == XML_PM_CHANNEL_PW_TDM) {
        if (e < 0 || e >= PW_TDM_PORTS || column < 18 || column > 20)
            return std::nullopt;
        return u32((size_t(column - 18) * PW_TDM_PORTS + size_t(e)) * 4);  // ES, SES, UAS
    }
    if (source == XML_PM_CHANNEL_PW_SERVICE && e >= 0 && e < PW_SERVICES) {
        constexpr size_t WORDS = PW_SERVICES * 4, WIDE = PW_SERVICES * 8;
        switch (column) {
        case 18: return u32(1 * WORDS + size_t(e) * 4);  // ES
        case 19: return u32(2 * WORDS + size_t(e) * 4);  // SES
        case 20: return u32(3 * WORDS + size_t(e) * 4);  // UAS
        case 21: return u32(4 * WORDS + size_t(e) * 4);  // FC
        case 22: return u32(size_t(e) * 4);              // frame error rate
        case 23: return u32(5 * WORDS + size_t(e) * 8 + 4);         // missing packets
        case 25: return u32(5 * WORDS + WIDE + size_t(e) * 8 + 4);  // misordered packets
        case 26: return u32(5 * WORDS + 2 * WIDE + size_t(e) * 8 + 4);  // malformed packets
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Writing

enum Engine { ENGINE_A, ENGINE_B, ENGINE_C };

struct Table {
    Engine engine;
    bool compact;
    int source;  // engine C
    int first_counter;  // header position of counter 0 (1, or 2 behind the interface index)
};

// The counters and the integrity flag of interval k, each failed read logged.
RowValues read_row(const Table &t, const Plan &p, const XML_PM_DESC *desc, const char *view,
                   const XML_VIEW_COLUMN *header, int counters, int k)
{
    RowValues r;
    std::vector<uint8_t> rec;
    bool have_record = false;
    if (t.engine == ENGINE_C) {
        rec.assign(record_size(t.source), 0);
        const std::string path = desc->param_path + "[" + std::to_string(k) + "]";
        have_record = p.found && !rec.empty() && sDM_PMGet(path.c_str(), int(rec.size()), rec.data()) == OK;
    }
    for (int c = 0; c < counters; c++) {
        const int num = header[t.first_counter + c].num;
        Value v;
        if (t.engine == ENGINE_C) {
            if (have_record)
                v.number = channel_counter(rec, t.source, num, desc->module_index);
        } else {
            v = column_value(desc, view, k, desc->columns[c], t.engine == ENGINE_A && !t.compact);
        }
        if (!v.read()) {
            if (t.engine == ENGINE_B)
                log_err(READ_FAILED, num, desc->param_path.c_str());
            else
                NMS_LOG_Error(READ_FAILED, num, desc->param_path.c_str());
        }
        r.counters.push_back(std::move(v));
    }
    r.integrity = integrity(p, desc, k);
    return r;
}

void param_cell(int32_t num, int type, const void *value)
{
    XML_start_print_cell(num);
    if (value != nullptr)
        XML_print_literal_param(nullptr, nullptr, type, value);
    XML_end_print_cell();
}

void cell_row(const Table &t, const XML_PM_DESC *desc, const XML_VIEW_COLUMN *header, int count, int row,
              time_t stamp, const RowValues &r)
{
    XML_start_row(row);
    if (t.engine == ENGINE_B) {
        XML_start_print_cell(header[0].num);
        XML_print_interface_module_as_cell(desc->module_index);
        XML_end_print_cell();
    }
    const int32_t when = int32_t(uint32_t(stamp));
    param_cell(header[t.first_counter - 1].num, XML_TYPE_TIME, &when);
    for (size_t c = 0; c < r.counters.size(); c++) {
        const Value &v = r.counters[c];
        const int32_t num = header[t.first_counter + int(c)].num;
        if (v.text.has_value())
            param_cell(num, XML_TYPE_RAW_TEXT, v.text->c_str());
        else
            param_cell(num, XML_TYPE_SIGNED, v.number.has_value() ? &*v.number : nullptr);
    }
    param_cell(header[count - 1].num, XML_TYPE_INTEGRITY, r.integrity.has_value() ? &*r.integrity : nullptr);
    XML_end_row();
}

void compact_row(std::string &out, int row, time_t stamp, const RowValues &r)
{
    auto value = [&](int type, int32_t v, int index) {
        XML_PARAM param{};
        param.type = type;
        XML_sprint_param_value(out, &param, &v, index);
    };
    XML_sprint_open_row_tag(out, row);
    value(XML_TYPE_TIME, int32_t(uint32_t(stamp)), 0);
    int index = 1;
    for (const Value &v : r.counters) {
        if (v.number.has_value())
            value(XML_TYPE_SIGNED, *v.number, index);
        index++;
    }
    if (r.integrity.has_value())
        value(XML_TYPE_INTEGRITY, *r.integrity, index);
    XML_sprint_tag_close(out);
    XML_sprint_end_row(out);
}

void write_table(const Table &t, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                 const XML_VIEW_COLUMN *header, int count, int kind)
{
    if (desc == nullptr || header == nullptr || view == nullptr) {
        log_err("Argument is NULL.");
        return;
    }
    // The header holds the time, the counters and the integrity column (and the interface
    // index before them in engine B); counters without a column are not shown.
    int counters = count - t.first_counter - 1;
    if (t.engine != ENGINE_C && desc->column_count < counters)
        counters = desc->column_count;
    if (counters < 0 || (t.engine != ENGINE_C && desc->columns == nullptr)) {
        log_err("Bad PM view header for %s.", view);
        return;
    }
    const Plan p = plan(desc, kind, t.engine == ENGINE_B ? 0 : limit, t.engine == ENGINE_B);
    if (t.compact) {
        XML_start_print_table(title, view);
        XML_MODULE module = {-1, -1, desc->module_index, nullptr};
        XML_print_module_instance(&module);
    } else {
        XML_VIEW_StartTable(title, view, header, count);
        if (t.engine != ENGINE_B) {
            XML_MODULE module = {desc->module_type, desc->module_index, desc->module_index, nullptr};
            XML_print_module(&module);
        }
    }
    XML_start_print_body();
    // Compact rows are gathered and written at once after the last row.
    std::string rows;
    for (size_t i = 0; i < p.intervals.size(); i++) {
        const RowValues r = read_row(t, p, desc, view, header, counters, p.intervals[i]);
        if (t.compact)
            compact_row(rows, int(i), p.stamps[i], r);
        else
            cell_row(t, desc, header, count, int(i), p.stamps[i], r);
    }
    if (!rows.empty())
        DM_XMLWrite(rows.data(), int(rows.size()));
    XML_end_print_body();
    if (t.engine != ENGINE_B) {
        XML_TABLE_INFO info = {p.total, 0, 0};
        if (!p.intervals.empty()) {
            info.start = p.intervals.front();
            info.end = p.intervals.back();
        }
        XML_print_table_info(&info);
    }
    XML_end_print_table();
}

}  // namespace

void XML_PM_SlotStart(time_t *when)
{
    time_t now = unit_clock_now();
    struct tm tm {};
    if (when == nullptr)
        return;
    if (localtime_r(&now, &tm) == nullptr) {
        *when = now - now % SLOT_SECONDS;
        return;
    }
    tm.tm_sec = 0;
    tm.tm_min -= tm.tm_min % 15;
    tm.tm_isdst = -1;
    *when = mktime(&tm);
}

void XML_PM_DayStart(time_t *when)
{
    time_t now = unit_clock_now();
    struct tm tm {};
    if (when == nullptr)
        return;
    if (localtime_r(&now, &tm) == nullptr) {
        *when = now - now % DAY_SECONDS;
        return;
    }
    tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
    tm.tm_isdst = -1;
    *when = mktime(&tm);
}

int XML_PM_ValueKind(int column, const char *view)
{
    static const char *const text_views[] = {
        "PM_ETHERNET_THROUGHPUT_CURRENT", "PM_ETHERNET_THROUGHPUT_15MIN", "PM_ETHERNET_THROUGHPUT_CURR24HOUR",
        "PM_ETHERNET_THROUGHPUT_24HOUR",  "PM_ETHERNET_CAPACITY_CURRENT", "PM_ETHERNET_CAPACITY_15MIN",
        "PM_ETHERNET_CAPACITY_CURR24HOUR", "PM_ETHERNET_CAPACITY_24HOUR"};
    if (view == nullptr || (column != 1 && column != 2 && column != 4 && column != 5))
        return XML_TYPE_SIGNED;
    for (const char *v : text_views)
        if (std::strcmp(v, view) == 0)
            return XML_TYPE_RAW_TEXT;
    return XML_TYPE_SIGNED;
}

void XML_PM_ViewIntervals(int, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                          const XML_VIEW_COLUMN *header, int count, int kind)
{
    write_table({ENGINE_A, false, 0, 1}, limit, title, view, desc, header, count, kind);
}

void XML_PM_ViewIntervalsCompact(int, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                                 const XML_VIEW_COLUMN *header, int count, int kind)
{
    write_table({ENGINE_A, true, 0, 1}, limit, title, view, desc, header, count, kind);
}

void XML_PM_ViewIntervalsIfIndex(const char *title, const char *view, const XML_PM_DESC *desc,
                                 const XML_VIEW_COLUMN *header, int count, int kind)
{
    write_table({ENGINE_B, false, 0, 2}, 0, title, view, desc, header, count, kind);
}

void XML_PM_ViewChannelIntervals(int, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                                 const XML_VIEW_COLUMN *header, int count, int kind, int source)
{
    write_table({ENGINE_C, false, source, 1}, limit, title, view, desc, header, count, kind);
}

void XML_PM_ViewChannelIntervalsCompact(int, int limit, const char *title, const char *view,
                                        const XML_PM_DESC *desc, const XML_VIEW_COLUMN *header, int count, int kind,
                                        int source)
{
    write_table({ENGINE_C, true, source, 1}, limit, title, view, desc, header, count, kind);
}
