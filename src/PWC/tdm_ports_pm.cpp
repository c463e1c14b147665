// The TDM ports' line PM: one 256-byte record per interval (ES, SES, UAS and a valid flag for
// each of the 16 ports, big-endian), filled from the card's reports. At a 15-minute end the
// host asks the card for its closing report and waits three ticks for it; the 24-hour
// interval closes right after the 15-minute one it ends with.
#include "PWC/tdm_ports_monitor.h"

#include "PWC/pwc_internal.h"
#include "PWC/pwc_table.h"
#include "PWC/tdm_ports.h"
#include "engine/module_kit.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *const FILE_NAME = "../PWC/TdmPorts.c";
const char *const PM_15 = "line-pm-15";
const char *const PM_24 = "line-pm-24";
constexpr uint32_t RECORD = 256, ES = 0, SES = 1, UAS = 2, VALID = 3, ELEMENTS = 48, ELEMENT = 20;
constexpr uint32_t PM_WAIT_TICKS = 3;
constexpr int NOTIFY_PW_15MIN_END = -14;

int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

TDM_PORTS_USER_DATA *user_data_of(ENTITY_ID id)
{
    return static_cast<TDM_PORTS_USER_DATA *>(DM_GetUserData(id));
}

// A record's counter of a port (1..16).
uint32_t get(const uint8_t *record, uint32_t array, uint32_t port)
{
    return be_get32(record + 4 * (NUM_TDM_PORTS * array + port - 1));
}
void put(uint8_t *record, uint32_t array, uint32_t port, uint32_t value)
{
    be_put32(record + 4 * (NUM_TDM_PORTS * array + port - 1), value);
}

void fresh_record(uint8_t *record)
{
    std::memset(record, 0, RECORD);
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++)
        put(record, VALID, p, 1);
}

int read_record(ENTITY_ID id, const char *name, uint8_t *record) { return PWC_TABLE_pm_read(id, FILE_NAME, name, record); }
int write_record(ENTITY_ID id, const char *name, const uint8_t *record)
{
    return PWC_TABLE_pm_write(id, FILE_NAME, name, record);
}
int push(ENTITY_ID id, const char *name) { return PWC_TABLE_pm_push(id, FILE_NAME, name); }

bool port_enabled(ENTITY_ID id, uint32_t port)
{
    uint32_t admin = PWC_PARAM_DISABLE;
    return DM_IntGetByName(id, "admin", int(port), &admin, DO_MEM) == OK && admin == PWC_PARAM_ENABLE;
}

// The enabled ports' data of the current quarter is not valid (the card has not reported it).
int invalidate_15min(ENTITY_ID id)
{
    uint8_t record[RECORD];
    if (read_record(id, PM_15, record) != OK)
        return ERROR;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++)
        if (port_enabled(id, p))
            put(record, VALID, p, 0);
    return write_record(id, PM_15, record);
}

// A day is valid for a port only while each of its quarters is.
int invalidate_24hour(ENTITY_ID id)
{
    uint8_t quarter[RECORD], day[RECORD];
    if (read_record(id, PM_15, quarter) != OK || read_record(id, PM_24, day) != OK)
        return ERROR;
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++)
        if (get(quarter, VALID, p) == 0)
            put(day, VALID, p, 0);
    return write_record(id, PM_24, day);
}

// The quarter's close, and the day's when its end came meanwhile. PM mutex held.
int close_intervals(ENTITY_ID id, TDM_PORTS_USER_DATA *u)
{
    if (invalidate_24hour(id) != OK || push(id, PM_15) != OK)
        return ERROR;
    u->quarter_closed = 1;
    u->quarter_closed_ms = uint32_t(DM_GetTimeMs());
    if (u->pm_24hour_expired_flag != 0) {
        u->pm_24hour_expired_flag = 0;
        return push(id, PM_24);
    }
    return OK;
}

int pm_15min_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    uint32_t count = 0;
    if (!PWC_TABLE_pm_report_size_ok(header.size, payload, ELEMENT,
                        "Received TDM-PORTS 15min PM message with invalid message size : should be at least %d - "
                        "received %d\n",
                        "Received TDM-PORTS 15min PM message with invalid message size : should be %d - received %d\n",
                        &count))
        return OK;
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (u->waiting_for_pm == 0) {
        log_err("Unexpected TDM-PORTS 15min PM message received\n");
        return OK;
    }
    uint8_t quarter[RECORD], day[RECORD];
    if (read_record(id, PM_15, quarter) != OK || read_record(id, PM_24, day) != OK)
        return ERROR;
    for (uint32_t e = 0; e < count; e++) {
        const uint8_t *element = payload + 8 + 20 * e;
        uint32_t port = be_get32(element);
        if (port < 1 || port > NUM_TDM_PORTS) {
            PWC_COMMON_entity_log(id,
                                  "\"Invalid TDM PORT #(%d) received in element #%d of "
                                  "PWC_MSG_TYPE_PM_15MIN_TDM_REPORT message\"",
                                  int(port), int(e));
            continue;
        }
        if (port_enabled(id, port)) {
            for (uint32_t c = ES; c <= UAS; c++) {
                uint32_t v = be_get32(element + 4 + 4 * c);
                put(quarter, c, port, v);
                put(day, c, port, get(day, c, port) + v);
            }
        }
        put(quarter, VALID, port, be_get32(element + 16));
    }
    if (write_record(id, PM_15, quarter) != OK || write_record(id, PM_24, day) != OK)
        return ERROR;
    if (be_get32(payload) == 0)
        return OK;  // more parts follow
    u->waiting_for_pm = 0;
    return close_intervals(id, u);
}

int pm_current_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (u->waiting_for_pm != 0)
        return OK;
    uint32_t count = 0;
    if (!PWC_TABLE_pm_report_size_ok(header.size, payload, ELEMENT,
                        "Received TDM-PORTS Current PM message with invalid message size : should be at least %d - "
                        "received %d",
                        "Received TDM-PORTS Current PM message with invalid message size : should be %d - received %d",
                        &count))
        return OK;
    uint8_t quarter[RECORD];
    if (read_record(id, PM_15, quarter) != OK)
        return ERROR;
    for (uint32_t e = 0; e < count; e++) {
        const uint8_t *element = payload + 8 + 20 * e;
        uint32_t port = be_get32(element);
        if (port < 1 || port > NUM_TDM_PORTS) {
            PWC_COMMON_entity_log(id,
                                  "\"Invalid TDM PORT #(%d) received in element #%d of "
                                  "PWC_MSG_TYPE_PM_CURRENT_TDM_REPORT message\"",
                                  int(port), int(e));
            continue;
        }
        if (!port_enabled(id, port))
            continue;
        for (uint32_t c = ES; c <= VALID; c++)
            put(quarter, c, port, be_get32(element + 4 + 4 * c));
    }
    return write_record(id, PM_15, quarter);
}

int send_current_request(ENTITY_ID id, uint32_t word)
{
    uint8_t message[4];
    be_put32(message, word);
    return PWC_COMMON_send_unsolicited_packet(id, message, sizeof message, PWC_MSG_TYPE_PM_CURRENT_TDM_REQUEST,
                                              PWC_MSG_PRIORITY_LOW);
}

int LINE_PM_15_clear(ENTITY_ID id, PARAM_BASE *, void *data)
{
    if (data != nullptr) {
        fresh_record(static_cast<uint8_t *>(data));
        return OK;
    }
    if (send_current_request(id, 1) != OK)
        return unexpected("PWC_COMMON_send_unsolicited_packet(id, &request, sizeof(request), "
                          "PWC_MSG_TYPE_PM_CURRENT_TDM_REQUEST, PWC_MSG_PRIORITY_LOW)",
                          __LINE__);
    return OK;
}

int LINE_PM_24_clear(ENTITY_ID, PARAM_BASE *, void *data)
{
    if (data != nullptr)
        fresh_record(static_cast<uint8_t *>(data));
    return OK;
}

// Element e: port e/3 + 1, counter e mod 3 (ES, SES, UAS).
int LINE_PM_get_element(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    if (data == nullptr || value == nullptr || column < 0 || uint32_t(column) >= ELEMENTS)
        return ERROR;
    uint32_t v = get(static_cast<const uint8_t *>(data), uint32_t(column) % 3, uint32_t(column) / 3 + 1);
    std::memcpy(value, &v, sizeof v);
    return OK;
}

int LINE_PM_15_expired(ENTITY_ID id, PARAM_BASE *)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_ENTITY_TREE *tree = PWC_COMMON_get_entity_tree(id);
    // The pseudowires end their own quarter with ours. The notice takes the card's path, on
    // which the card's report of the quarter will follow it: on the ordinary path the report
    // could overtake it and be dropped as unexpected.
    if (tree == nullptr || tree->pws_id == 0 ||
        DM_SendHpNotification(id, tree->pws_id, NOTIFY_PW_15MIN_END, 0, nullptr, PWC_COMM_CHANNEL_PRIORITY) != OK)
        log_err("%s: Failed to notify the pseudowires on the 15min PM end\n", "TDM_PORTS_LINE_PM_15_expired");
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (PWC_TABLE_card_ready() == 1) {
        if (u->waiting_for_pm != 0) {
            log_err("%s: Waiting for PM is active, but 15min expired received\n", "TDM_PORTS_LINE_PM_15_expired");
            u->waiting_for_pm = 0;
        }
        if (invalidate_15min(id) != OK)
            return ERROR;
        u->pm_ticks = PM_WAIT_TICKS;
        if (PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_PM_15MIN_EXPIRED, PWC_MSG_PRIORITY_HIGH) ==
            OK)
            u->waiting_for_pm = 1;
        return OK;
    }
    // Without the card the quarter closes at once, not valid; a day that ended while the
    // card was still ready closes here too, not valid, rather than merging into the next.
    if (invalidate_15min(id) != OK || invalidate_24hour(id) != OK || push(id, PM_15) != OK)
        return ERROR;
    if (u->pm_24hour_expired_flag != 0) {
        u->pm_24hour_expired_flag = 0;
        DM_LogMsg(id, 0x10000000u, "%s: 15-minutes/24-hours PM race condition treatment worked!\n",
                  "TDM_PORTS_LINE_PM_15_expired");
        return push(id, PM_24);
    }
    return OK;
}

int LINE_PM_24_expired(ENTITY_ID id, PARAM_BASE *)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
    if (PWC_TABLE_card_ready() == 1) {
        // Each record counts down the seconds its own clock moved on, so the day's end may be
        // taken a tick after the quarter that ends with it: when that quarter has already
        // closed with the card's report (within the last half quarter, none awaited now),
        // the day closes now; waiting for the next quarter's report would give it a quarter
        // of the next day.
        const uint32_t half_quarter_ms = 900u * 1000u / uint32_t(DM_PMGetTimeFactor()) / 2;
        if (u->waiting_for_pm == 0 && u->quarter_closed != 0 && DM_ElapsedMs(u->quarter_closed_ms) < half_quarter_ms)
            return push(id, PM_24);
        u->pm_24hour_expired_flag = 1;
        return OK;
    }
    if (invalidate_24hour(id) != OK)
        return ERROR;
    return push(id, PM_24);
}

// The record as a table of the 16 ports.
int LINE_PM_view(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR || text == nullptr || value == nullptr || len <= 0)
        return ERROR;
    const auto *record = static_cast<const uint8_t *>(value);
    std::string out;
    char line[96];
    std::snprintf(line, sizeof line, "%-8s %-10s %-10s %-10s %-7s\n", "Port ID", "ES", "SES", "UAS", "Valid");
    out += line;
    out += std::string(8, '_') + ' ' + std::string(10, '_') + ' ' + std::string(10, '_') + ' ' +
           std::string(10, '_') + ' ' + std::string(7, '_') + '\n';
    for (uint32_t p = 1; p <= NUM_TDM_PORTS; p++) {
        std::snprintf(line, sizeof line, "%-8u %-10u %-10u %-10u %-7s\n", p, get(record, ES, p), get(record, SES, p),
                      get(record, UAS, p), get(record, VALID, p) != 0 ? "Yes" : "No");
        out += line;
    }
    std::snprintf(text, size_t(len), "%s", out.c_str());
    return OK;
}

const DM_PM_DESC pm_15_desc = {RECORD, 96, 900, LINE_PM_15_clear, LINE_PM_get_element, LINE_PM_15_expired, 0};
const DM_PM_DESC pm_24_desc = {RECORD, 30, 86400, LINE_PM_24_clear, LINE_PM_get_element, LINE_PM_24_expired, 1};
const MK_PARAM pm_rows[] = {
    MK_Viewer(MK_Pm(PM_15, "Line PM 15 minute monitoring", RO_LVL, &pm_15_desc), LINE_PM_view),
    MK_Viewer(MK_Pm(PM_24, "Line PM 24 hour monitoring", RO_LVL, &pm_24_desc), LINE_PM_view),
};

}  // namespace

std::span<const MK_PARAM> TDM_PORTS_pm_rows() { return pm_rows; }

int TDM_PORTS_pm_report(ENTITY_ID id, COM_NOTIFY_DATA *comm, bool closing)
{
    return closing ? pm_15min_report_handler(id, comm) : pm_current_report_handler(id, comm);
}

int TDM_PORTS_pm_compute(ENTITY_ID id, uint32_t ticks)
{
    TDM_PORTS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    {
        PWC_TABLE_MUTEX_HOLD lock(&u->pm_mutex);
        if (u->waiting_for_pm != 0) {
            if (u->pm_ticks > 0)
                u->pm_ticks--;
            if (u->pm_ticks == 0) {
                u->waiting_for_pm = 0;
                PWC_COMMON_entity_log(id, "\"Timer for PM 15min Report message expired\\n\"");
                if (close_intervals(id, u) != OK)
                    return ERROR;
            }
        }
    }
    if (PWC_TABLE_card_ready() == 1 && ticks % 5 == 0)
        send_current_request(id, 0);
    return OK;
}
