// The texts of the MEP records: local fault texts, most-severe fault names, the rows of the
// local and remote MEP tables, and the ping result's viewer.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"

#include "engine/vrex.h"

#include "engine/command.h"

#include "util/bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns the numeric fields of MEP records into text for a string buffer or for a twelve-column
// table on the command client. Both tables are built the same way: a header call prints titles and
// a rule, and a record call joins its fields with '|' and hands the line to print_row with that
// table's widths. A local MEP can take several rows, one per fault bit, while a remote MEP takes
// one row with its most severe fault. Fixed text tables are read through a bounds-checked lookup,
// so an unexpected value shows as an empty cell. The ping viewer stands apart and decodes a packed
// byte record.
const struct {
    uint16_t bit;
    const char *text;
} FAULT_TEXTS[] = {
    {0x8000, "One of the remote MEPs has failed"},
    {0x4000, "RMEPs are sending port status which is not up"},
    {0x2000, "RMEPs are sending IF status which is not up"},
    {0x1000, "Local MEP has received an errored CCM - remote MEP unknown"},
    {0x0800, "Local MEP has received an errored CCM - timer interval mismatch"},
    {0x0400, "Local MEP has received an errored CCM - remote MAC address mismatch"},
    {0x0200, "Local MEP has received an errored CCM - remote MEP ID mismatch"},
    {0x0100, "Local MEP has received an errored CCM - remote MIP mismatch"},
    {0x0080, "Local MEP has received an errored CCM - forwarding loop"},
    {0x0040, "Local MEP has detected a cross connect - CCM level mismatch"},
    {0x0020, "Local MEP has detected a cross connect - MD name mismatch"},
    {0x0010, "Local MEP has detected a cross connect - MA name mismatch"},
};

const char *const DIRECTIONS[] = {"Down stream", "Up stream"};
const char *const CONNECTION[] = {"Connected", "Not connected", "CCM disabled"};
const char *const NO_YES[] = {"No", "Yes"};
const char *const OPER[] = {"Down", "Up"};
const char *const CROSS[] = {"Expected", "Unexpected"};
// Codes 0 to 3 are in range but have an empty text, so soam_interval_text returns "" for them and
// null only from 8 up. Code 4 gives "1 second" and code 7 "10 minutes".
const char *const INTERVALS[] = {"", "", "", "", "1 second", "10 seconds", "1 minute", "10 minutes"};

// A value past the end gives "" instead of reading beyond the table; with NO_YES, 1 gives "Yes"
// and 2 gives an empty cell.
const char *pick(const char *const *texts, size_t count, uint32_t v) { return v < count ? texts[v] : ""; }
// The count comes from sizeof, so the table must be a real array in scope; a pointer would yield a
// wrong count.
#define PICK(table, v) pick(table, sizeof table / sizeof *table, v)

constexpr int LOCAL_WIDTHS[] = {4, 20, 7, 20, 5, 12, 5, 18, 9, 13, 4, 70};
constexpr int REMOTE_WIDTHS[] = {5, 20, 7, 20, 5, 21, 21, 12, 4, 12, 15, 25};

// Expects exactly twelve cells, that is eleven '|' in the line, because the count is fixed and
// both width tables have twelve entries. The callers take a non-zero result as failure.
int print_row(const int *widths, const std::string &line)
{
    return CMD_PrintFormatArray(12, line.c_str(), '|', 1, widths);
}

// The attribute makes the compiler check the arguments against the format string, so the cells'
// int casts and c_str() calls must stay in step with it.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // Text beyond 511 characters is cut off, which would also lose the last cells of a very long
    // row.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string mac_text(const uint8_t *m)
{
    return format("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace

// Joins the texts of all set bits with "<br>", highest bit first. Returns 0 with an empty string
// when no listed bit is set; the lowest four bits have no text and are ignored.
int SERVICE_OAM_mep_fault_to_string(const uint16_t *fault, size_t size, char *buf)
{
    if (buf == nullptr || size == 0 || fault == nullptr)
        return -1;
    // The copies below leave out the terminating zero, so the string ends correctly only because
    // the whole buffer is cleared first and one byte is kept free.
    std::memset(buf, 0, size);
    size_t used = 0;
    for (auto &f : FAULT_TEXTS) {
        if (!(*fault & f.bit))
            continue;
        const char *sep = used == 0 ? "" : "<br>";
        size_t need = std::strlen(sep) + std::strlen(f.text);
        // With fault 0x0030 the first text takes 57 characters and the second 4 + 57, so 119 bytes
        // are needed with the terminator. When a text does not fit, the call returns -1 and the
        // texts already copied stay in the buffer.
        if (used + need + 1 > size)
            return -1;
        std::memcpy(buf + used, sep, std::strlen(sep));
        std::memcpy(buf + used + std::strlen(sep), f.text, std::strlen(f.text));
        used += need;
    }
    return 0;
}

// Null means a code without a text, which differs from code 0, "No fault". The remote row prints
// null as an empty cell.
const char *SERVICE_OAM_fault_code_text(uint32_t code)
{
    switch (code) {
    case 0: return "No fault";
    case 20: return "RDI";
    case 60: return "Port down";
    case 61: return "Interface down";
    case 62: return "MD level mismatch";
    case 63: return "MD name mismatch";
    case 64: return "MA name mismatch";
    case 66: return "MAC mismatch";
    case 68: return "CCM Interval mismatch";
    case 70: return "Unexpected RMEP";
    case 79: return "No CCM received";
    default: return nullptr;
    }
}

const char *soam_interval_text(uint32_t code) { return code < 8 ? INTERVALS[code] : nullptr; }

// With header set, rec is not read and may be null; otherwise it must point to a record.
int SERVICE_OAM_print_local_mep_row(int header, const local_mep_elem *rec)
{
    if (header) {
        if (print_row(LOCAL_WIDTHS, "MEP ID|Domain name|Domain level|Association name|VLAN ID|Direction|Port "
                                    "num|MAC address|Priority|Connection status|LDI|LDI reason") != 0)
            return -1;
        return print_row(LOCAL_WIDTHS, "___|____________________|______|____________________|____|___________|_____|"
                                       "_________________|________|_____________|___|" +
                                           std::string(70, '_'));
    }
    // Holds the first eleven cells and ends with '|', so that the fault text or a blank can be
    // appended as the twelfth.
    std::string head = format("%d|%s|%d|%s|%d|%s|%s%d|%s|%d|%s|%s|", int(rec->mep_id), rec->md_name,
                              int(rec->md_level), rec->ma_name, int(rec->vlan_id), PICK(DIRECTIONS, rec->direction),
                              rec->is_lag ? "LAG-" : "eth-", int(rec->port), mac_text(rec->mac).c_str(),
                              int(rec->ccm_priority), PICK(CONNECTION, rec->connection_status), PICK(NO_YES, rec->ldi));
    // Only the first fault row carries the MEP's own cells; later ones start with eleven blank
    // cells. A fault of 0xC000 gives a full row for 0x8000 and then a row with just the text for
    // 0x4000.
    bool first = true;
    for (auto &f : FAULT_TEXTS) {
        if (!(rec->fault & f.bit))
            continue;
        if (print_row(LOCAL_WIDTHS, (first ? head : std::string(" | | | | | | | | | | |")) + f.text) != 0)
            return -1;
        first = false;
    }
    // Still true when no listed bit was set, so a MEP without faults gets its one row, with a
    // blank in the last column.
    return first ? print_row(LOCAL_WIDTHS, head + " ") : 0;
}

int SERVICE_OAM_print_remote_mep_row(int header, const remote_mep_elem *rec)
{
    if (header) {
        if (print_row(REMOTE_WIDTHS, "RMEP ID|Domain name|Domain level|Association name|VLAN ID|Actual MAC "
                                     "addr.|Configured MAC addr.|Operational status|RDI|Cross check|Auto "
                                     "Linktrace|Most severe fault") != 0)
            return -1;
        return print_row(REMOTE_WIDTHS, "____|____________________|______|____________________|____|"
                                        "____________________|____________________|___________|___|___________|"
                                        "______________|_________________________");
    }
    // An all-zero configured address is shown as "None configured" rather than as
    // 00:00:00:00:00:00.
    static const uint8_t none[6] = {};
    const char *severe = SERVICE_OAM_fault_code_text(rec->most_severe);
    std::string configured =
        std::memcmp(rec->configured_mac, none, 6) == 0 ? "None configured" : mac_text(rec->configured_mac);
    return print_row(REMOTE_WIDTHS,
                     format("%d|%s|%d|%s|%d|%s|%s|%s|%s|%s|%s|%s", int(rec->mep_id), rec->md_name, int(rec->md_level),
                            rec->ma_name, int(rec->vlan_id), mac_text(rec->actual_mac).c_str(), configured.c_str(),
                            PICK(OPER, rec->oper_status), PICK(NO_YES, rec->rdi), PICK(CROSS, rec->cross_check),
                            rec->auto_linktrace ? "Yes" : "No", severe ? severe : ""));
}

// Writes text only; for TO_INT, or without a usable output buffer, it leaves out untouched and
// returns 0.
int ping_viewer(int mode, char *out, void *value, int size, int, DM_PARAM *)
{
    if (mode == TO_INT || out == nullptr || size <= 0)
        return 0;
    // success rate (one byte), requests sent and replies received (big-endian words)
    const auto *v = static_cast<const uint8_t *>(value);
    // The value must hold nine bytes: the rate at 0, sent at 1 to 4 and received at 5 to 8. The
    // bytes 50, 0 0 0 4, 0 0 0 2 print as "Ping success rate 50[%] (2/4)".
    const uint32_t sent = be_get32(v + 1), received = be_get32(v + 5);
    if (sent == 0)
        std::snprintf(out, size_t(size), "%s\n", "No reply received for the ping");
    else
        std::snprintf(out, size_t(size), "Ping success rate %d[%%] (%d/%d)", v[0], int(received), int(sent));
    return 0;
}
