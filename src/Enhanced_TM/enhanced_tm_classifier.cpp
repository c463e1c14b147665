// Level 1 of the traffic manager's classifier: CoS and colour by destination MAC address
// (16 entries), by UDP source and destination port (8) and for the known PDUs (66 fixed
// addresses). An entry is valid in the FPGA only while its stored validity is and its
// table's admin is "enable"; the admin switches the table off and on without losing the
// stored validities.
#include "Enhanced_TM/enhanced_tm_internal.h"
#include "Enhanced_TM/mac_text.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <iterator>

using namespace etm;

namespace etm {

namespace {
// Each thread has its own flag, so a zero-address write permitted in one thread does not loosen
// the MAC test in another. The test hook therefore has to run on the thread that holds the
// ZeroMacWrite object.
thread_local bool zero_mac_write = false;
}

// The previous state is saved rather than assumed to be false, so scopes can nest: an inner object
// saves true and puts true back, and the permission ends when the outermost object is destroyed.
ZeroMacWrite::ZeroMacWrite() : outer(zero_mac_write) { zero_mac_write = true; }
ZeroMacWrite::~ZeroMacWrite() { zero_mac_write = outer; }
bool ZeroMacWrite::active() { return zero_mac_write; }

}  // namespace etm

namespace {

// Parameter instances run from 1 to these counts, while the hardware calls in the hooks take row -
// 1. The 66 PDU rows are the 64 addresses of the reserved block plus two more, as
// KnownPduAddresses fills them.
constexpr int MAC_ROWS = 16, UDP_ROWS = 8, PDU_ROWS = 66;

// These names both register the parameters in level1 and look them up again from the hooks.
// Sharing one constant keeps the two uses identical; a mismatch would make the by-name access miss
// its parameter.
const char *const MAC_ADMIN = "class-hier1-qos-by-mac-table-admin";
const char *const MAC_VALIDITY = "class-hier1-qos-by-mac-table-validity";
const char *const UDP_ADMIN = "class-hier1-qos-by-udp-ports-table-admin";
const char *const UDP_VALIDITY = "class-hier1-qos-by-udp-ports-table-validity";
const char *const PDU_ADMIN = "class-hier1-qos-by-known-pdu-table-admin";
const char *const PDU_VALIDITY = "class-hier1-qos-by-known-pdu-table-validity";

const char *admin_text(uint32_t admin) { return admin == ENABLE ? "ENABLE" : "DISABLE"; }
// Any non-zero colour reads as YELLOW, which fits the two values in colour_names.
const char *colour_text(uint32_t colour) { return colour == 0 ? "GREEN" : "YELLOW"; }
const char *validity_text(uint32_t validity) { return validity != 0 ? "VALID" : "NOT_VALID"; }

// The position in this list is the stored value: bit 0 stands for the source port and bit 1 for
// the destination port, so 3 means both. udp_validity_desc uses the same list, so reordering it
// would change what configured names mean.
const char *const udp_validity_names[] = {"not-valid", "source-valid", "destination-valid", "source-destination-valid"};
// The bound check matters because the debug line prints whatever value the hook was handed; 4 or
// more gives "?" instead of reading past the list.
const char *udp_validity_name(uint32_t v) { return v < std::size(udp_validity_names) ? udp_validity_names[v] : "?"; }

// Packs the six bytes with the first one most significant, so a hex print reads in address order
// without its leading zeros: 01:80:c2:00:00:0e prints as 180c200000e. It reads six bytes
// unchecked, so callers test the pointer and length first.
unsigned long long mac_number(const uint8_t *mac)
{
    unsigned long long n = 0;
    for (int i = 0; i < 6; i++)
        n = n << 8 | mac[i];
    return n;
}

// ---------------------------------------------------------------------------------------
// Table admins and validities

// One level-1 table as its admin hook walks it, with that hook's failure lines.
struct Level1Table {
    // The admin is a single parameter, accessed as instance 1; the validity below it has one
    // instance for each row.
    const char *admin;
    const char *validity;
    // Has to equal the instance count the validity is registered with in level1; both take it from
    // the same constant.
    int rows;
    const char *ram_failure;  // %s: "ENABLE"
    const char *row_failure;  // %s: the admin's text, %d: the row
};

// Both failure texts are used as format strings, so their placeholders must keep matching the
// arguments table_admin_set passes: one string for the memory failure, a string and then an int
// for the row failure.
const Level1Table mac_table = {MAC_ADMIN, MAC_VALIDITY, MAC_ROWS,
                               "Enhanced_TM: CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set RAM failure for val=%s ",
                               "Enhanced_TM: CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set failure for val=%s, instance=%d"};
const Level1Table udp_table = {UDP_ADMIN, UDP_VALIDITY, UDP_ROWS,
                               "Enhanced_TM: CLASSIFIER_HIER1_UDP_TABLE_ADMIN_Set RAM failure for val=%s",
                               "Enhanced_TM: CLASSIFIER_HIER1_UDP_TABLE_ADMIN_Set failure for val=%s, instance=%d"};
const Level1Table pdu_table = {
    PDU_ADMIN, PDU_VALIDITY, PDU_ROWS, "Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_ADMIN RAM failure for val=%s",
    "Enhanced_TM: ADMIN: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY failure for val=%s, instance=%d"};

// Enabling stores the admin in memory first, so that each row's validity hook finds the
// table enabled while the stored validities are applied again; disabling writes not-valid
// through the hooks alone while the admin still reads "enable", keeping what is stored.
// The walk stops at the first row that fails.
int table_admin_set(ENTITY_ID id, const Level1Table &t, uint32_t admin)
{
    // Stays in force until the function returns, on the early error exits as well, and so covers
    // each by-name access of the walk.
    Privileged privileged;
    if (admin == ENABLE) {
        // Without this store the validity hooks would still read "disable" and return OK without
        // touching the hardware, so enabling would report success with no row switched on. If the
        // store fails, no row has been walked yet.
        if (DM_IntSetByName(id, t.admin, 1, ENABLE, DO_MEM) != OK) {
            log_err(t.ram_failure, admin_text(admin));
            return ERROR;
        }
        // A failure at row 5, say, leaves rows 1 to 4 already applied and rows 6 onward untouched.
        for (int row = 1; row <= t.rows; row++)
            if (DM_SetParamSelf(id, t.validity, row, DO_DEF) != OK) {
                log_err(t.row_failure, admin_text(admin), row);
                return ERROR;
            }
        return OK;
    }
    // Zero is "not-valid" in both validity_names and udp_validity_names, so one loop serves the
    // three tables. If memory already holds "disable", the hooks return early and the walk changes
    // nothing in the hardware.
    for (int row = 1; row <= t.rows; row++)
        if (DM_IntSetByName(id, t.validity, row, 0, DO_HOOK) != OK) {
            log_err(t.row_failure, admin_text(admin), row);
            return ERROR;
        }
    return OK;
}

// Whether the table's admin (as memory holds it) lets a validity reach the FPGA; -1 when it
// cannot be read.
int table_enabled(ENTITY_ID id, const char *admin_name)
{
    Privileged privileged;
    uint32_t admin = DISABLE;
    // Reads memory, not the value being set. That is what lets table_admin_set steer the validity
    // hooks: it stores "enable" before its walk, but leaves the old admin in place while it
    // disables.
    if (DM_IntGetByName(id, admin_name, 1, &admin, DO_MEM) != OK)
        return ERROR;
    // The result is reduced to 1 or 0 so that it cannot be confused with ERROR, which callers
    // compare for first.
    return admin != DISABLE ? 1 : 0;
}

// The unnamed instance argument is ignored because the table has a single admin. The work is in
// table_admin_set, which comes back into this file through the validity hook of each row.
int CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set(ENTITY_ID id, int, uint32_t admin)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set: data=%s\n", admin_text(admin));
    return table_admin_set(id, mac_table, admin);
}

int CLASSIFIER_HIER1_UDP_TABLE_ADMIN_Set(ENTITY_ID id, int, uint32_t admin) { return table_admin_set(id, udp_table, admin); }

int CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_ADMIN_Set(ENTITY_ID id, int, uint32_t admin)
{
    return table_admin_set(id, pdu_table, admin);
}

// Reached in two ways: when a row's validity is written, and once per row when table_admin_set
// walks the table. In both cases the admin in memory decides whether the value goes on to the
// hardware.
int CLASSIFIER_HIER1_MAC_TABLE_VALIDITY_Set(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_VALIDITY_Set: instance #%d, data=%s\n", row, validity_text(v));
    int enabled = table_enabled(id, MAC_ADMIN);
    if (enabled == ERROR) {
        log_err("Enhanced_TM: CLASSIFIER_MAC_TABLE_VALIDITY_Set : Admin Get Failure");
        return ERROR;
    }
    // A disabled table is not an error. Returning OK lets the validity be accepted now, and
    // table_admin_set applies the stored value when the table is enabled later.
    if (enabled == 0)
        return OK;
    ETM_DEBUG(DEBUG_CLASSIFIER,
              "CLASSIFIER_HIER1_MAC_TABLE_VALIDITY_Set: Admin = enable, setting HW to instance #%d, data=%s\n", row,
              validity_text(v));
    // The hardware counts entries from 0 and the parameters from 1, so rows 1 to 16 become entries
    // 0 to 15.
    if (HW_API_ENHANCED_TM_classifier_hier1_mac_table_validity_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_MAC_TABLE_VALIDITY_Set failure for data=%s, instance=%d",
                v != 0 ? "valid" : "not-valid", row);
        return ERROR;
    }
    return OK;
}

// Works like the MAC validity hook, but the value has four states and is passed on whole, so one
// port of an entry can count without the other: 2 makes just the destination port valid.
int CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_VALIDITY_Set(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_VALIDITY_Set: instance #%d, validity=%s (%d)\n",
              row, udp_validity_name(v), int(v));
    int enabled = table_enabled(id, UDP_ADMIN);
    if (enabled == ERROR) {
        log_err("Enhanced_TM: CLASSIFIER_UDP_TABLE_VALIDITY_Set : Admin Get Failure");
        return ERROR;
    }
    // The port validity is accepted but held back from the hardware until the admin is enabled.
    if (enabled == 0)
        return OK;
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_validity_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_VALIDITY_Set failure for val=%d, instance=%d",
                int(v), row);
        return ERROR;
    }
    return OK;
}

// Same admin gate as the other two validity hooks. Row 66 becomes hardware entry 65, the one
// labelled 01:00:0c:cc:cc:cd.
int CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY_Set(ENTITY_ID id, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY_Set: instance #%d, data=%s\n", row,
              validity_text(v));
    int enabled = table_enabled(id, PDU_ADMIN);
    if (enabled == ERROR) {
        log_err("CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY_Set: Admin Get Failure");
        return ERROR;
    }
    if (enabled == 0)
        return OK;
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_validity_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY_Set failure for val=%d, instance=%d",
                int(v), row);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// MAC table columns

int CLASSIFIER_HIER1_MAC_TABLE_MAC_Test(ENTITY_ID, int row, int len, const void *data)
{
    const auto *mac = static_cast<const uint8_t *>(data);
    // This has to come before the comparison and the debug print, which both read six bytes. A
    // longer buffer is accepted and its extra bytes are ignored.
    if (mac == nullptr || len < 6)
        return ERROR;
    // The all-zero address is the empty row: only the remove command writes it back.
    static const uint8_t zero[6] = {};
    // Compares all six bytes, so 00:00:00:00:00:01 passes and just the complete zero address needs
    // an active ZeroMacWrite on this thread.
    if (std::memcmp(mac, zero, sizeof zero) == 0 && !ZeroMacWrite::active()) {
        ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_MAC_Test FAIL: instance #%d, data=0x%llx\n", row,
                  mac_number(mac));
        return ERROR;
    }
    return OK;
}

// Writes the address whatever the table's admin says. An address in a disabled table has no
// effect, because the entry's validity is held back separately, so columns may be filled in before
// enabling.
int CLASSIFIER_HIER1_MAC_TABLE_MAC_Set(ENTITY_ID, int row, int len, const void *data)
{
    const auto *mac = static_cast<const uint8_t *>(data);
    // Checked again here because the hook reads six bytes itself and does not rely on the test
    // hook having run first.
    if (mac == nullptr || len < 6)
        return ERROR;
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_MAC_Set: instance #%d, data=0x%llx\n", row, mac_number(mac));
    if (HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(row - 1, mac) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_MAC_TABLE_MAC_Set failure for data=%llx", mac_number(mac));
        return ERROR;
    }
    return OK;
}

// Like the other colour and CoS hooks, this does no range check of its own; the permitted values
// are stated in the descriptor, here 0 and 1 through mac_colour_desc.
int CLASSIFIER_HIER1_MAC_TABLE_COLOR_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_COLOR_Set: instance #%d, color=%s\n", row, colour_text(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_mac_table_color_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_MAC_TABLE_COLOR_Set failure for val=%s, instance=%d", colour_text(v), row);
        return ERROR;
    }
    return OK;
}

// The CoS limit of 7 is set in mac_cos_desc, not here.
int CLASSIFIER_HIER1_MAC_TABLE_COS_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_MAC_TABLE_COS_Set: instance #%d, cos=%d\n", row, int(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_mac_table_cos_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_MAC_TABLE_COS_Set failure for val=%d, instance=%d", int(v), row);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// UDP table columns

int CLASSIFIER_HIER1_UDP_TABLE_SOURCE_PORT_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_UDP_TABLE_SOURCE_PORT_Set: instance #%d, source port=%d\n", row, int(v));
    // Source and destination ports share one hardware call, and the last argument picks the half
    // of the entry: 1 here, 2 in the destination hook. The cast loses nothing within the 0 to
    // 65535 of udp_source_desc, but 65536 would wrap to 0.
    if (HW_API_ENHANCED_TM_set_udp_port_table_entry(row - 1, uint16_t(v), 1) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_UDP_TABLE_SOURCE_PORT_Set failure for val=%d, instance=%d", int(v), row);
        return ERROR;
    }
    return OK;
}

int CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_DEST_PORT_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_DEST_PORT_Set: instance #%d, dest port=%d\n", row,
              int(v));
    // Selector 2 addresses the destination half of the same entry, so swapping it with the source
    // hook's 1 would exchange the two ports without any error.
    if (HW_API_ENHANCED_TM_set_udp_port_table_entry(row - 1, uint16_t(v), 2) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_DEST_PORT_Set failure for instance=%d, val=%d", row,
                int(v));
        return ERROR;
    }
    return OK;
}

int CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COLOR_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COLOR_Set: instance #%d, color=%s\n", row,
              colour_text(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_color_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COLOR_Set failure for instance=%d, val=%d", row,
                int(v));
        return ERROR;
    }
    return OK;
}

int CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COS_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COS_Set: instance #%d, cos=%d\n", row, int(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_cos_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COS_Set failure for instance=%d, val=%d", row,
                int(v));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Known-PDU table columns

int CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COLOR_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COLOR_Set: instance #%d, COLOR=%s\n", row,
              colour_text(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_color_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COLOR_Set failure for val=%d, instance=%d", int(v),
                row);
        return ERROR;
    }
    return OK;
}

int CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COS_Set(ENTITY_ID, int row, uint32_t v)
{
    ETM_DEBUG(DEBUG_CLASSIFIER, "CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COS_Set: instance #%d, COS=%d\n", row, int(v));
    if (HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_cos_set(row - 1, int(v)) != OK) {
        log_err("Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COS_Set failure for val=%d instance=%d", int(v), row);
        return ERROR;
    }
    return OK;
}

// The fixed destination addresses that label the known-PDU rows: the 64 reserved
// 01:80:c2:00:00:xx and the two 01:00:0c:cc:cc:cc/cd.
struct KnownPduAddresses {
    // An address takes 17 characters and a terminator, so MAC_TEXT_SIZE must be at least 18; with
    // less, snprintf would cut the label short.
    char text[PDU_ROWS][MAC_TEXT_SIZE];
    // Points into text of this same object. A copied object would still point at the original's
    // text, so keep the single instance below and hand out its address.
    const void *row[PDU_ROWS];
    KnownPduAddresses()
    {
        for (int r = 0; r < PDU_ROWS; r++) {
            // Index r becomes instance r + 1. For example r = 14 gives 01:80:c2:00:00:0e at
            // instance 15, and r = 63 ends the block with :3f at instance 64. The last two
            // indexes, 64 and 65, take the other prefix.
            if (r < 64)
                std::snprintf(text[r], MAC_TEXT_SIZE, "01:80:c2:00:00:%02x", unsigned(r));
            else
                std::snprintf(text[r], MAC_TEXT_SIZE, "01:00:0c:cc:cc:%s", r == 64 ? "cc" : "cd");
            row[r] = text[r];
        }
    }
};
// Has static lifetime because pdu_mac_desc keeps a pointer to its row array.
const KnownPduAddresses known_pdus;

// ---------------------------------------------------------------------------------------
// Rows

const char *const admin_names[] = {"enable", "disable"};
// In this and the following lists a name's position is its numeric value, so new names belong at
// the end, with the count given to named_desc raised to match.
const char *const colour_names[] = {"green", "yellow"};
const char *const validity_names[] = {"not-valid", "valid"};
// One list serves both the MAC and the UDP table through usage_desc, which is why port-specific
// states are also possible values for a MAC row.
const char *const usage_names[] = {"not-in-use", "udp-src-port-in-use", "udp-dest-port-in-use", "in-use"};

// VALIDITY below is the same set without FIRST_STAGE_PARAM (0x901 less 0x800 is 0x101). The admins
// and the other configurable columns carry that flag; the validities differ because their hooks
// depend on an admin that is already in memory.
constexpr uint32_t COLUMN = PARAM_PERSISTANCE | PARAM_SKIP_INIT | FIRST_STAGE_PARAM;  // 0x901
constexpr uint32_t VALIDITY = PARAM_PERSISTANCE | PARAM_SKIP_INIT;                     // 0x101

// DISABLE comes first as the default, followed by the bounds ENABLE and DISABLE, so a table nobody
// has configured stays off. The order of admin_names has to follow the numeric order of the two
// constants.
constexpr DM_INT_DESC admin_desc(DM_INT_SET_HOOK hook)
{
    return {hook, nullptr, nullptr, DISABLE, ENABLE, DISABLE, 0, 2, admin_names, 0, nullptr};
}
// The highest value is derived from the count: four names allow 0 to 3. Only a pointer to the list
// arrives here, so the count must be the true length of the array or the names would be read past
// their end.
constexpr DM_INT_DESC named_desc(DM_INT_SET_HOOK hook, const char *const *names, int count)
{
    return {hook, nullptr, nullptr, 0, 0, uint32_t(count - 1), 0, count, names, 0, nullptr};
}
// For plain numbers from 0 to high, with 0 as the default and no name list.
constexpr DM_INT_DESC number_desc(DM_INT_SET_HOOK hook, uint32_t high)
{
    return {hook, nullptr, nullptr, 0, 0, high, 0, 0, nullptr, 0, nullptr};
}

// Default address of a MAC row, the same all-zero pattern that CLASSIFIER_HIER1_MAC_TABLE_MAC_Test
// treats as an empty row.
const uint8_t zero_mac[6] = {};

const DM_INT_DESC mac_admin_desc = admin_desc(CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set);
// The address is held as six raw bytes, the length both hooks insist on. This is the one
// descriptor here with a test hook next to its set hook.
const DM_BUFFER_DESC mac_address_desc = {6, CLASSIFIER_HIER1_MAC_TABLE_MAC_Set, nullptr, CLASSIFIER_HIER1_MAC_TABLE_MAC_Test,
                                         zero_mac, 0, nullptr};
const DM_INT_DESC mac_colour_desc = named_desc(CLASSIFIER_HIER1_MAC_TABLE_COLOR_Set, colour_names, 2);
const DM_INT_DESC mac_cos_desc = number_desc(CLASSIFIER_HIER1_MAC_TABLE_COS_Set, 7);
const DM_INT_DESC mac_validity_desc = named_desc(CLASSIFIER_HIER1_MAC_TABLE_VALIDITY_Set, validity_names, 2);
// There is no set hook, so usage is bookkeeping in the parameter store and a change to it does not
// reach the hardware from here.
const DM_INT_DESC usage_desc = named_desc(nullptr, usage_names, 4);

const DM_INT_DESC udp_admin_desc = admin_desc(CLASSIFIER_HIER1_UDP_TABLE_ADMIN_Set);
// The upper bound is what makes the uint16_t cast in the port hooks lossless.
const DM_INT_DESC udp_source_desc = number_desc(CLASSIFIER_HIER1_UDP_TABLE_SOURCE_PORT_Set, 65535);
const DM_INT_DESC udp_dest_desc = number_desc(CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_DEST_PORT_Set, 65535);
const DM_INT_DESC udp_colour_desc = named_desc(CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COLOR_Set, colour_names, 2);
const DM_INT_DESC udp_cos_desc = number_desc(CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_COS_Set, 7);
const DM_INT_DESC udp_validity_desc =
    named_desc(CLASSIFIER_HIER1_QOS_BY_UDP_PORTS_TABLE_VALIDITY_Set, udp_validity_names, 4);

const DM_INT_DESC pdu_admin_desc = admin_desc(CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_ADMIN_Set);
// The known-PDU addresses are labels held as text, with one entry per row taken from known_pdus.
// With no hooks, writing one would not alter what the hardware matches.
const DM_BUFFER_DESC pdu_mac_desc = {MAC_TEXT_SIZE, nullptr, nullptr, nullptr, "", PDU_ROWS, known_pdus.row};
const DM_INT_DESC pdu_colour_desc = named_desc(CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COLOR_Set, colour_names, 2);
const DM_INT_DESC pdu_cos_desc = number_desc(CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COS_Set, 7);
const DM_INT_DESC pdu_validity_desc =
    named_desc(CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_VALIDITY_Set, validity_names, 2);

// Shorthand for a per-row integer at INTERNAL_LVL. The three admins are spelled out in level1
// instead, because they are at OPERATOR_LVL and have no row count.
ParamRow column(const char *name, const char *info, uint32_t flags, const DM_INT_DESC *desc, int rows)
{
    return {MK_Int(name, info, flags, INTERNAL_LVL, desc, rows)};
}

// Ties names, access levels, flags and descriptors together for the three tables. The known-PDU
// address has flags 0, so unlike its neighbours it is not marked persistent: its text is rebuilt
// at each start. Descriptors are passed by address and therefore have static lifetime.
const ParamRow level1[] = {
    {MK_Int(MAC_ADMIN, "Admin value for QoS-by-MAC classification", COLUMN, OPERATOR_LVL, &mac_admin_desc)},
    {MK_Viewer(MK_Buffer("class-hier1-qos-by-mac-table-mac-address", "MAC Address value for QoS-by-MAC classification",
                         COLUMN, INTERNAL_LVL, &mac_address_desc, MAC_ROWS),
               ENHANCED_TM_MAC_address_viewer)},
    column("class-hier1-qos-by-mac-table-color", "Color value for QoS-by-MAC classification", COLUMN, &mac_colour_desc,
           MAC_ROWS),
    column("class-hier1-qos-by-mac-table-cos", "CoS value for QoS-by-MAC classification", COLUMN, &mac_cos_desc,
           MAC_ROWS),
    column(MAC_VALIDITY,
           "Validity value for QoS-by-MAC classification - indicates whether the entry is enabled (valid) or not",
           VALIDITY, &mac_validity_desc, MAC_ROWS),
    column("class-hier1-qos-by-mac-table-usage",
           "Usage value for QoS-by-MAC classification - indicates whether this entry was configured or not", COLUMN,
           &usage_desc, MAC_ROWS),

    {MK_Int(UDP_ADMIN, "Admin value for QoS-by-UDP classification", COLUMN, OPERATOR_LVL, &udp_admin_desc)},
    column("class-hier1-qos-by-udp-ports-table-source-port", "Source port value for QoS-By-UDP classification", COLUMN,
           &udp_source_desc, UDP_ROWS),
    column("class-hier1-qos-by-udp-ports-table-dest-port",
           "UDP Destination Port value for QoS by UDP ports Classification", COLUMN, &udp_dest_desc, UDP_ROWS),
    column("class-hier1-qos-by-udp-ports-table-color", "Color value for QoS by UDP ports Classification", COLUMN,
           &udp_colour_desc, UDP_ROWS),
    column("class-hier1-qos-by-udp-ports-table-cos", "Class of Service value for QoS by UDP ports Classification",
           COLUMN, &udp_cos_desc, UDP_ROWS),
    column(UDP_VALIDITY, "Validity value for QoS by UDP ports Classification", VALIDITY, &udp_validity_desc, UDP_ROWS),
    column("class-hier1-qos-by-udp-ports-table-usage", "Usage value for QoS by UDP ports Classification", COLUMN,
           &usage_desc, UDP_ROWS),

    {MK_Int(PDU_ADMIN, "Admin value for QoS-by-Known PDU classification", COLUMN, OPERATOR_LVL, &pdu_admin_desc)},
    {MK_Text("class-hier1-qos-by-known-pdu-table-mac", "Static MAC value for QoS by Known PDU Classification", 0,
             INTERNAL_LVL, &pdu_mac_desc, PDU_ROWS)},
    column("class-hier1-qos-by-known-pdu-table-color", "Color value for QoS by Known PDU Classification", COLUMN,
           &pdu_colour_desc, PDU_ROWS),
    column("class-hier1-qos-by-known-pdu-table-cos", "Class of Service value for QoS by Known PDU", COLUMN,
           &pdu_cos_desc, PDU_ROWS),
    column(PDU_VALIDITY, "Validity value for QoS by Known PDU", VALIDITY, &pdu_validity_desc, PDU_ROWS),
};

}  // namespace

namespace etm {

// Returns a view of the static array, not a copy, so it stays usable for the life of the program.
// The array may be filled during static initialisation, so do not read it from another source
// file's static initialiser.
std::span<const ParamRow> level1_rows() { return level1; }

}  // namespace etm
