// The service OAM entity "service-oam": the unit's mirror of the ONM daemon's CFM state.
// Local and remote MEPs are records of the two global lists, each holding a slot 0..255 of
// its kind; the slot bitmaps and maps say which slots are taken and by which key. Init
// rebuilds the lists from the daemon; the supervision (service_oam_poll.cpp) keeps them
// current.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "engine/vrex.h"

#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Builds and maintains the engine-side copy of the daemon's CFM endpoints. A daemon record is
// turned into a local or remote list record by the fill functions, then an add stores it and marks
// its slot in buffers of big-endian words. Adds and removes share one pattern: take
// soam_db_mutex(), read the slot buffers into working copies, change the list, write the copies
// back. Init has to store fresh slot buffers before it walks the daemon's domains, associations
// and MEPs, because the adds pick their slots from those buffers. The comparers define which
// fields identify a record in the lists.
const char *const SERVICE_OAM = "service-oam";
const char *const SOAM_MODULE_FILE = "../Bridge/Service_OAM";

namespace {

// Target of the by-name list and buffer accesses below. It is 0 until SERVICE_OAM_init or
// SERVICE_OAM_create_instance sets it, so none of the database functions can be used before then.
ENTITY_ID service_oam_entity_id = 0;
// A map entry takes 12 bytes per slot, so the entry of slot 5 starts at byte 60; put_entry() and
// entry() define its layout.
constexpr int BITMAP_SIZE = SOAM_BITMAP_SIZE, MAP_ENTRY_SIZE = 12, MAP_SIZE = SOAM_MAP_SIZE;
constexpr uint32_t DEBUG_DB = 0x400000;
constexpr int LIST_BATCH = 10;

int unexpected(const char *call, int line) { return MK_LogUnexpected(SOAM_MODULE_FILE, call, line); }


// ----- record orders

int cmp_u32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The key of a local MEP is level and VLAN. The MEP id is left out on purpose of the comparison's
// result: two records with different ids but the same pair count as the same element, which is why
// an add replaces and a lookup needs just two fields.
int local_compare(const void *a, const void *b)
{
    auto *x = static_cast<const local_mep_elem *>(a);
    auto *y = static_cast<const local_mep_elem *>(b);
    if (int c = cmp_u32(x->md_level, y->md_level))
        return c;
    return cmp_u32(x->vlan_id, y->vlan_id);
}

// Remote MEPs are keyed by level, VLAN and MEP id, so many of them can share one level and VLAN. A
// lookup key must have the three fields filled in.
int remote_compare(const void *a, const void *b)
{
    auto *x = static_cast<const remote_mep_elem *>(a);
    auto *y = static_cast<const remote_mep_elem *>(b);
    if (int c = cmp_u32(x->md_level, y->md_level))
        return c;
    if (int c = cmp_u32(x->vlan_id, y->vlan_id))
        return c;
    return cmp_u32(x->mep_id, y->mep_id);
}


// Uses the same three-part key as remote_compare, so a fault record can be matched to its remote
// MEP by level, VLAN and id.
int fault_compare(const void *a, const void *b)
{
    auto *x = static_cast<const remote_mep_fault *>(a);
    auto *y = static_cast<const remote_mep_fault *>(b);
    if (int c = cmp_u32(x->md_level, y->md_level))
        return c;
    if (int c = cmp_u32(x->vlan_id, y->vlan_id))
        return c;
    return cmp_u32(x->mep_id, y->mep_id);
}

// The linktrace record's first words: level (signed), VLAN, MEP id, big-endian.
int linktrace_compare(const void *a, const void *b)
{
    auto *x = static_cast<const uint8_t *>(a);
    auto *y = static_cast<const uint8_t *>(b);
    // The level is compared as a signed number: a stored 0xFFFFFFFF is -1 and sorts before level
    // 0, where an unsigned comparison would put it last. The record is raw big-endian bytes, so
    // its words must be decoded before they are compared.
    int32_t lx = int32_t(be_get32(x)), ly = int32_t(be_get32(y));
    if (lx != ly)
        return lx < ly ? -1 : 1;
    if (int c = cmp_u32(be_get32(x + 4), be_get32(y + 4)))
        return c;
    return cmp_u32(be_get32(x + 8), be_get32(y + 8));
}

// strverscmp orders digit runs by value, so "ma2" comes before "ma10". Records are equal only when
// both names, the level and the VLAN agree; both names must be terminated.
int maid_compare(const void *a, const void *b)
{
    auto *x = static_cast<const soam_maid_view *>(a);
    auto *y = static_cast<const soam_maid_view *>(b);
    if (int c = strverscmp(x->md_name, y->md_name))
        return c;
    if (int c = strverscmp(x->ma_name, y->ma_name))
        return c;
    if (int c = cmp_u32(x->md_level, y->md_level))
        return c;
    return cmp_u32(x->vlan_id, y->vlan_id);
}

// The level alone is the key, so two domains of the same level count as one element whatever their
// names are.
int domain_compare(const void *a, const void *b)
{
    return cmp_u32(static_cast<const soam_md_view *>(a)->md_level, static_cast<const soam_md_view *>(b)->md_level);
}

// ----- parameters

int LINKTRACE_CACHE_SIZE_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the entity is ready the value is accepted but not passed to the daemon, and the
    // caller still sees success.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (smi_cfm_traceroute_set_cache_size(azg, IPI_BRIDGE_NAME, int(value)) != 0)
        return unexpected("smi_cfm_traceroute_set_cache_size(azg, IPI_BRIDGE_NAME, data)", __LINE__);
    // The daemon already has the new size at this point, so a failure to note the pending
    // configuration write is logged and does not turn the set into an error.
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
    return OK;
}

int LINKTRACE_CACHE_SIZE_get(ENTITY_ID, int, uint32_t *value)
{
    // Reading into a local keeps the caller's value unchanged when the daemon call fails.
    uint32_t size = 0;
    if (smi_cfm_traceroute_get_cache_size(azg, IPI_BRIDGE_NAME, &size) != 0)
        return unexpected("smi_cfm_traceroute_get_cache_size(azg, IPI_BRIDGE_NAME, &size)", __LINE__);
    *value = size;
    return OK;
}

// Builds an integer descriptor from the two hooks, the default and the bounds, in that order; the
// remaining fields stay empty. For example 900, 60, 3600 is a default of 900 within 60 to 3600.
constexpr DM_INT_DESC range(DM_INT_SET_HOOK set, DM_INT_GET_HOOK get, uint32_t def, uint32_t low, uint32_t high)
{
    return {set, get, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr};
}

// This is the one setting here with hooks: its value lives in the daemon, which is why the
// parameter is declared PARAM_GETBYHOOK. The other descriptors below pass no hooks.
const DM_INT_DESC cache_size_desc = range(LINKTRACE_CACHE_SIZE_set, LINKTRACE_CACHE_SIZE_get, 100, 1, 100);
const DM_INT_DESC auto_lt_interval_desc = range(nullptr, nullptr, 900, 60, 3600);
const DM_INT_DESC ping_timeout_desc = range(nullptr, nullptr, 5, 5, 100);
const DM_INT_DESC linktrace_timeout_desc = range(nullptr, nullptr, 20, 10, 100);
const DM_INT_DESC learning_time_desc = range(nullptr, nullptr, 60, 60, 3600);

// Each comparer is paired with a policy for a full list. The global lists of 256 use the refusing
// form, matching the 256 slots; the lists declared with a size of 1 use the growing form, as does
// the unexpected list, which begins at 100.
const DM_LIST_DESC local_refuse = {local_compare, LIST_FULL_REFUSE, 0};
const DM_LIST_DESC local_grow = {local_compare, LIST_FULL_GROW, 0};
const DM_LIST_DESC remote_refuse = {remote_compare, LIST_FULL_REFUSE, 0};
const DM_LIST_DESC remote_grow = {remote_compare, LIST_FULL_GROW, 0};
const DM_LIST_DESC fault_refuse = {fault_compare, LIST_FULL_REFUSE, 0};
const DM_LIST_DESC linktrace_refuse = {linktrace_compare, LIST_FULL_REFUSE, 0};
const DM_LIST_DESC maid_grow = {maid_compare, LIST_FULL_GROW, 0};
const DM_LIST_DESC domain_grow = {domain_compare, LIST_FULL_GROW, 0};

// Describes a plain byte buffer: a size and no hooks. The sizes must equal what the readers and
// writers of the buffer transfer.
constexpr DM_BUFFER_DESC bytes(int size) { return {size, nullptr, nullptr, nullptr, nullptr, 0, nullptr}; }
const DM_BUFFER_DESC bitmap_desc = bytes(BITMAP_SIZE);
const DM_BUFFER_DESC map_desc = bytes(MAP_SIZE);
const DM_BUFFER_DESC ping_desc = bytes(9);
const DM_BUFFER_DESC linktrace_desc = bytes(504);

constexpr uint32_t KEEP = PARAM_PERSISTANCE, VOLATILE = PARAM_NON_PERSISTANCE;
constexpr int LT_SIZE = 504, LOCAL_SIZE = int(sizeof(local_mep_elem)), REMOTE_SIZE = int(sizeof(remote_mep_elem));
constexpr int MAID_SIZE = int(sizeof(soam_maid_view)), MD_SIZE = int(sizeof(soam_md_view));

// The mirror's lists and slot buffers are volatile because init rebuilds them from the daemon.
// What persists is the automatic linktrace list and the settings for intervals, time-outs and
// learning time. The declared element sizes come from the record types, so a change to a record
// struct changes its list with it.
const MK_PARAM PARAMS[] = {
    MK_Int("linktrace-cache-size", "The linktrace cache size", PARAM_GETBYHOOK, INTERNAL_LVL, &cache_size_desc),
    MK_List("auto-linktrace-list", "Automatic linktrace list", LT_SIZE, 256, INTERNAL_LVL, KEEP, &linktrace_refuse),
    MK_Int("auto-linktrace-interval", "Automatic linktrace periodic time [seconds]", KEEP, OPERATOR_LVL,
           &auto_lt_interval_desc),
    MK_List("global-local-meps-list", "A list of all the configured local MEPs", LOCAL_SIZE, 256, INTERNAL_LVL,
            VOLATILE, &local_refuse),
    MK_List("global-remote-meps-list", "A list of all the configured remote MEPs", REMOTE_SIZE, 256, INTERNAL_LVL,
            VOLATILE, &remote_refuse),
    MK_List("global-remote-meps-fault-list", "A list of all the configured remote MEPs faults",
            int(sizeof(remote_mep_fault)), 256, INTERNAL_LVL, VOLATILE, &fault_refuse),
    MK_List("global-remote-meps-unexpected-list", "A list of all the unexpected remote MEPs", REMOTE_SIZE, 100,
            INTERNAL_LVL, VOLATILE, &remote_grow),
    MK_List("maid-list", "MAID list", MAID_SIZE, 1, INTERNAL_LVL, VOLATILE, &maid_grow),
    MK_List("maid-list-shadow", "MAID list shadow", MAID_SIZE, 1, INTERNAL_LVL, VOLATILE, &maid_grow),
    MK_List("domain-list", "MD list", MD_SIZE, 1, INTERNAL_LVL, VOLATILE, &domain_grow),
    MK_List("domain-list-shadow", "MD list shadow", MD_SIZE, 1, INTERNAL_LVL, VOLATILE, &domain_grow),
    MK_List("local-meps-list", "Local MEPs list", LOCAL_SIZE, 1, INTERNAL_LVL, VOLATILE, &local_grow),
    MK_List("local-meps-list-shadow", "Local MEPs list shadow", LOCAL_SIZE, 1, INTERNAL_LVL, VOLATILE, &local_grow),
    MK_List("remote-meps-list", "Remote MEPs list", REMOTE_SIZE, 1, INTERNAL_LVL, VOLATILE, &remote_grow),
    MK_List("remote-meps-list-shadow", "Remote MEPs list shadow", REMOTE_SIZE, 1, INTERNAL_LVL, VOLATILE,
            &remote_grow),
    MK_Int("ping-timeout", "Ping's timeout [seconds]", KEEP, INTERNAL_LVL, &ping_timeout_desc),
    MK_Int("linktrace-timeout", "Linktrace's timeout [seconds]", KEEP, INTERNAL_LVL, &linktrace_timeout_desc),
    MK_Int("remote-meps-learning-time", "Remote MEPs learning time (for learned remote MEPs) [seconds]", KEEP,
           OPERATOR_LVL, &learning_time_desc),
    MK_Buffer("global-local-meps-array", "Local MEPs array", VOLATILE, INTERNAL_LVL, &bitmap_desc),
    MK_Buffer("global-local-meps-map-array", "Local MEPs fault array", VOLATILE, INTERNAL_LVL, &map_desc),
    MK_Buffer("global-remote-meps-array", "Remote MEPs array", VOLATILE, INTERNAL_LVL, &bitmap_desc),
    MK_Buffer("global-remote-meps-fault-array", "Remote MEPs fault array", VOLATILE, INTERNAL_LVL, &bitmap_desc),
    MK_Buffer("global-remote-meps-map-array", "Remote MEPs fault array", VOLATILE, INTERNAL_LVL, &map_desc),
    MK_Viewer(MK_Buffer("ping-result", "Last ping's results", VOLATILE, INTERNAL_LVL, &ping_desc), ping_viewer),
    MK_Buffer("linktrace-result", "Last linktrace's results", VOLATILE, INTERNAL_LVL, &linktrace_desc),
};

const DM_ALARM_DESC failure_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
const DM_ALARM_DESC event_desc = {};
const MK_ALARM ALARMS[] = {MK_Alarm("cfm-failure", &failure_desc), MK_Event("cfm-event", &event_desc)};

// ----- slot buffers

const char *const LOCAL_LIST = "global-local-meps-list";
const char *const REMOTE_LIST = "global-remote-meps-list";
// One bit per slot, set while the slot belongs to a record in the local list.
const char *const LOCAL_BITMAP = "global-local-meps-array";
// For each slot, the MEP id, level and VLAN of its owner; a freed slot holds zeros.
const char *const LOCAL_MAP = "global-local-meps-map-array";
const char *const REMOTE_BITMAP = "global-remote-meps-array";
// One bit per slot, set when the remote MEP reported RDI or is not operationally up. Other faults,
// such as a name mismatch, do not set it.
const char *const REMOTE_FAULTS = "global-remote-meps-fault-array";
const char *const REMOTE_MAP = "global-remote-meps-map-array";

}  // namespace


// Fills only level and VLAN of the key, since local_compare looks at nothing else; rec then
// receives the whole stored record, including its slot index and MEP id. The level is cut to 8
// bits before the search.
int find_local_mep(uint32_t level, uint32_t vlan, local_mep_elem *rec)
{
    local_mep_elem key{};
    key.md_level = uint8_t(level);
    key.vlan_id = vlan;
    SoamPrivileged p;
    return DM_ListFindAndGetByName(SERVICE_OAM_get_id(), "global-local-meps-list", &key, rec);
}

// Loads the whole engine buffer into the working copy. Later bit and entry changes stay in that
// copy until write(), so a caller that changes something must hold soam_db_mutex() from the read
// to the write; otherwise a parallel change would be overwritten.
int SoamBuffer::read()
{
    SoamPrivileged p;
    if (DM_BufferGetByName(service_oam_entity_id, name, 0, int(bytes.size()), bytes.data(), DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(service_oam_entity_id, array, 0, size, buffer, DO_DEF)", __LINE__);
    return OK;
}

// Stores the whole working copy, not just the changed slots. Related buffers are written one after
// another by the callers, so their agreement rests on the mutex.
int SoamBuffer::write()
{
    SoamPrivileged p;
    if (DM_BufferSetByName(service_oam_entity_id, name, 0, int(bytes.size()), bytes.data(), DO_DEF) != OK)
        return unexpected("DM_BufferSetByName(service_oam_entity_id, array, 0, size, buffer, DO_DEF)", __LINE__);
    return OK;
}

// Slots are grouped 32 to a big-endian word and counted from its least significant bit. Slot 37 is
// in word 1 (bytes 4 to 7) at bit 5, so its mask 0x20 falls in byte 7. The slot is not
// range-checked here; callers keep it below 256.
bool SoamBuffer::bit(uint32_t slot) const { return (be_get32(&bytes[slot / 32 * 4]) >> (slot % 32)) & 1u; }

// Changes one bit of the working copy and leaves the other 31 bits of its word as they were. The
// word is decoded and encoded again so that the stored form stays big-endian on any host.
void SoamBuffer::set_bit(uint32_t slot, bool on)
{
    uint8_t *w = &bytes[slot / 32 * 4];
    uint32_t v = be_get32(w);
    be_put32(w, on ? v | (1u << (slot % 32)) : v & ~(1u << (slot % 32)));
}

// Writes a slot's owner: id in bytes 0 to 3, level in byte 4, VLAN in bytes 8 to 11. Slot 3
// therefore uses bytes 36, 40 and 44 as starts. Callers free an entry by passing three zeros.
void SoamBuffer::put_entry(uint32_t slot, uint32_t mep_id, uint32_t level, uint32_t vlan)
{
    uint8_t *e = &bytes[slot * MAP_ENTRY_SIZE];
    // Clears the unused bytes 5 to 7 too, so nothing of an earlier owner is left in the entry.
    std::memset(e, 0, MAP_ENTRY_SIZE);
    be_put32(e, mep_id);
    e[4] = uint8_t(level);
    be_put32(e + 8, vlan);
}

// Reads back what put_entry() stored. A freed slot gives three zeros, so whether a slot is in use
// has to be taken from the bitmap.
void SoamBuffer::entry(uint32_t slot, uint32_t *mep_id, uint32_t *level, uint32_t *vlan) const
{
    const uint8_t *e = &bytes[slot * MAP_ENTRY_SIZE];
    *mep_id = be_get32(e);
    *level = e[4];
    *vlan = be_get32(e + 8);
}

// Returns the lowest clear slot, or -1 when the 256 are taken. Only meaningful on a slot bitmap,
// not on a map buffer. The slot is not reserved: it stays free for others until the caller sets
// its bit and writes, all under the mutex.
int SoamBuffer::free_slot() const
{
    for (uint32_t s = 0; s < 256; ++s)
        if (!bit(s))
            return int(s);
    return -1;
}

// Recursive because remove_where() holds it while calling SERVICE_OAM_clear_local_index() and
// SERVICE_OAM_clear_remote_index(), which lock it again; a plain mutex would block there. As a
// function-local static it exists from its first use, whatever the order of start-up.
std::recursive_mutex &soam_db_mutex()
{
    static std::recursive_mutex m;
    return m;
}

int soam_list_count(const char *list, int *count)
{
    SoamPrivileged p;
    return DM_ListGetNumberOfItemsByName(service_oam_entity_id, list, count);
}

// Takes a full parameter path, unlike the by-name accesses that work on this entity's id.
int soam_read_int(const char *path, uint32_t *value)
{
    SoamPrivileged p;
    return DM_IntGet(path, value, DO_DEF);
}

// Copies 20 bytes without looking for a terminator, so src must have 20 readable bytes and dst
// room for 21. A 25-character name is kept as its first 20 characters, which matters wherever
// stored names are later compared with longer ones.
void soam_copy_name(char *dst, const uint8_t *src)
{
    std::memcpy(dst, src, SOAM_NAME_SIZE - 1);
    dst[SOAM_NAME_SIZE - 1] = '\0';
}

// Finds a domain's level inside the packed list. With 56-byte records, position 2 is read at byte
// 2 * 56 + 32 = 144. The result is unsigned, so a free position's -1 appears as 0xFFFFFFFF.
uint32_t soam_md_level(const uint8_t *md_list, int position)
{
    return be_get32(md_list + position * SMI_CFM_MD_INFO_SIZE + onm::MD_LEVEL);
}

// The caller provides the buffer for the whole list, SMI_CFM_MD_LIST_SIZE bytes.
int soam_md_list(uint8_t *md_list)
{
    if (smi_cfm_md_list_get(azg, IPI_BRIDGE_NAME, md_list) != 0)
        return unexpected("smi_cfm_md_list_get(azg, IPI_BRIDGE_NAME, md_list)", __LINE__);
    return OK;
}

// The lookup's result is not examined; the zeroed buffers make the answer an empty text when the
// lookup fills in nothing.
std::string soam_evc_of_vlan(uint32_t vlan)
{
    char evc_id[17] = {}, desc[65] = {};
    BRIDGE_evc_db_get_by_vlan(vlan, evc_id, desc);
    return evc_id;
}

// ----- records from the daemon's

int SERVICE_OAM_fill_local_mep_info(const smi_cfm_mep_info *mep, uint32_t slot, local_mep_elem *out)
{
    const uint8_t *r = mep->raw;
    // Padding and fields not set below must be zero, because records are meant to be comparable
    // byte by byte.
    std::memset(out, 0, sizeof *out);
    out->mep_id = be_get32(r + onm::MEP_ID);
    soam_copy_name(out->md_name, r + onm::MEP_MD_NAME);
    soam_copy_name(out->ma_name, r + onm::MEP_MA_NAME);
    out->md_level = uint8_t(be_get32(r + onm::MEP_LEVEL));
    out->vlan_id = be_get16(r + onm::MEP_VLAN);
    std::memcpy(out->mac, r + onm::MEP_MAC, 6);
    out->ccm_priority = uint8_t(be_get32(r + onm::MEP_PRIORITY));
    // The sense is turned round here: the daemon's 0 becomes 1 (up stream) and its other values
    // become 0 (down stream).
    out->direction = r[onm::MEP_DIRECTION] == 0 ? 1 : 0;
    out->cci_enabled = r[onm::MEP_CC] != 0 ? 1 : 0;
    // This is just the starting status: with CCM enabled the MEP counts as connected before any
    // remote MEP has been considered.
    out->connection_status = out->cci_enabled ? MEP_CONNECTED : CCM_DISABLED;
    out->index = slot;
    // The zeroed buffer provides the terminator after the copied bytes.
    char ifname[SMI_IFNAME_SIZE + 1] = {};
    std::memcpy(ifname, r + onm::MEP_IFNAME, 20);
    // Both lookups answer 0 for a name that is not theirs, so the Ethernet ports are tried first
    // and the LAG ports second.
    if (int port = ETH_PORT_get_port_num_by_ipi_name(ifname); port != 0) {
        out->port = uint8_t(port);
    } else if (uint32_t lag = LAG_lag_port_num_get_by_ipi_name(ifname); lag != 0) {
        out->port = uint8_t(lag);
        // Ethernet and LAG numbers share the port field and can coincide, so this flag must be
        // compared along with it, as SERVICE_OAM_remove_meps_from_port() does.
        out->is_lag = 1;
    } else {
        log_err("SERVICE_OAM_fill_local_mep_info: Interface[%s] is neither Eth-Port nor LAG-Port", ifname);
        // The output is partly filled here and must not be used; the add gives up before it has
        // touched the list or the stored buffers.
        return ERROR;
    }
    return OK;
}

// Reduces the fault bits to the code of the worst one. The table is in falling order of severity
// and the first match wins: fault 0x0005 (interface down plus RDI) gives 61, and 0x8001 gives 79.
// A new fault bit needs its row at the right place, not merely at the end.
uint32_t SERVICE_OAM_most_severe_fault(const remote_mep_elem *rec)
{
    static const struct {
        uint32_t bit, code;
    } order[] = {{CFM_EVENT_NO_CCM, 79},           {CFM_EVENT_RMEP_UNKNOWN, 70},      {CFM_EVENT_INTERVAL_MISMATCH, 68},
                 {CFM_EVENT_RMEP_MAC_MISMATCH, 66}, {CFM_EVENT_MA_NAME_MISMATCH, 64}, {CFM_EVENT_MD_NAME_MISMATCH, 63},
                 {CFM_EVENT_MD_LEVEL_MISMATCH, 62}, {CFM_EVENT_IF_DOWN, 61},          {CFM_EVENT_PORT_DOWN, 60},
                 {CFM_EVENT_RDI, 20}};
    for (auto &o : order)
        if (rec->fault & o.bit)
            return o.code;
    return CFM_EVENT_NO_FAULT;
}

namespace {

// Touches only the given bit, so faults that a caller does not evaluate keep their earlier state.
void set_fault(remote_mep_elem *rec, uint32_t bit, bool on) { rec->fault = on ? rec->fault | bit : rec->fault & ~bit; }

// Tells whether an automatic linktrace is stored for this remote MEP. linktrace_compare() reads
// only the first 12 bytes, so the rest of the key can stay zero; rec must still hold a whole
// 504-byte element. A failed lookup of any kind counts as no.
bool auto_linktrace_holds(uint32_t level, uint32_t vlan, uint32_t mep_id)
{
    uint8_t key[LT_SIZE] = {}, rec[LT_SIZE];
    be_put32(key, level);
    be_put32(key + 4, vlan);
    be_put32(key + 8, mep_id);
    SoamPrivileged p;
    return DM_ListFindAndGetByName(service_oam_entity_id, "auto-linktrace-list", key, rec) == OK;
}

}  // namespace

// Refreshes the status and fault bits in place from the daemon's record, so rec must hold valid
// earlier values or zeros. The most-severe code is not updated here; a caller has to recompute it
// afterwards with SERVICE_OAM_most_severe_fault(), as the fill does.
void SERVICE_OAM_update_remote_faults(const smi_cfm_rmep_info *rmep, remote_mep_elem *rec)
{
    const uint8_t *r = rmep->raw;
    // For a failed remote MEP the comparisons below are skipped, so the other fault bits keep
    // their last values. The loss of CCMs outranks them in the most-severe code.
    if (r[onm::RMEP_STATE] == onm::RMEP_STATE_FAILED) {
        rec->oper_status = 0;
        rec->rdi = 0;
        set_fault(rec, CFM_EVENT_NO_CCM, true);
        return;
    }
    // With a received interval of 0 there is nothing to compare, so the record stays as it was. A
    // newly zeroed record thus remains down, with no fault bits set.
    if (r[onm::RMEP_RX_INTERVAL] == 0)
        return;
    rec->oper_status = 1;
    set_fault(rec, CFM_EVENT_NO_CCM, false);
    rec->rdi = r[onm::RMEP_RDI] != 0 ? 1 : 0;
    set_fault(rec, CFM_EVENT_RDI, rec->rdi != 0);
    // In the CCM status fields 2 means port up and 1 means interface up. Any other value, 0
    // included, raises the fault.
    set_fault(rec, CFM_EVENT_PORT_DOWN, r[onm::RMEP_PORT_STATUS] != 2);
    set_fault(rec, CFM_EVENT_IF_DOWN, r[onm::RMEP_IF_STATUS] != 1);
    set_fault(rec, CFM_EVENT_MD_LEVEL_MISMATCH, be_get32(r + onm::RMEP_RX_LEVEL) != be_get32(r + onm::RMEP_LEVEL));
    // The name checks use the daemon's own fields and not the record's copies, which are cut to 20
    // characters.
    set_fault(rec, CFM_EVENT_MD_NAME_MISMATCH,
              std::strncmp(reinterpret_cast<const char *>(r + onm::RMEP_RX_MD_NAME),
                           reinterpret_cast<const char *>(r + onm::RMEP_MD_NAME), SMI_CFM_NAME_SIZE) != 0);
    set_fault(rec, CFM_EVENT_MA_NAME_MISMATCH,
              std::strncmp(reinterpret_cast<const char *>(r + onm::RMEP_RX_MA_NAME),
                           reinterpret_cast<const char *>(r + onm::RMEP_MA_NAME), SMI_CFM_NAME_SIZE) != 0);
    set_fault(rec, CFM_EVENT_INTERVAL_MISMATCH, r[onm::RMEP_RX_INTERVAL] != r[onm::RMEP_INTERVAL]);
    // Without a configured address there is nothing to compare the actual one with, and the
    // mismatch bit is left unchanged.
    if (r[onm::RMEP_FLAGS] & onm::RMEP_FLAG_MAC_CONFIGURED)
        set_fault(rec, CFM_EVENT_RMEP_MAC_MISMATCH,
                  std::memcmp(r + onm::RMEP_CONFIGURED_MAC, r + onm::RMEP_ACTUAL_MAC, 6) != 0);
}

// Does not clear the output first: for a new record the caller must zero it, since the fault
// update works on the existing bits and may return without setting the status.
int SERVICE_OAM_fill_remote_mep_info(const smi_cfm_rmep_info *rmep, uint32_t slot, remote_mep_elem *out)
{
    const uint8_t *r = rmep->raw;
    out->mep_id = be_get32(r + onm::RMEP_ID);
    soam_copy_name(out->md_name, r + onm::RMEP_MD_NAME);
    soam_copy_name(out->ma_name, r + onm::RMEP_MA_NAME);
    out->md_level = uint8_t(be_get32(r + onm::RMEP_LEVEL));
    out->vlan_id = be_get16(r + onm::RMEP_VLAN);
    std::memcpy(out->actual_mac, r + onm::RMEP_ACTUAL_MAC, 6);
    std::memcpy(out->configured_mac, r + onm::RMEP_CONFIGURED_MAC, 6);
    // The sense is inverted: the daemon's flag set means expected, which the record stores as 0.
    out->cross_check = (r[onm::RMEP_FLAGS] & onm::RMEP_FLAG_CROSS_CHECK) ? 0 : 1;
    out->index = slot;
    out->ccm_interval = r[onm::RMEP_INTERVAL];
    // The order matters from here on: the most-severe code is derived from the refreshed fault
    // bits, and the linktrace lookup needs the level, VLAN and id filled in above.
    SERVICE_OAM_update_remote_faults(rmep, out);
    out->most_severe = SERVICE_OAM_most_severe_fault(out);
    out->auto_linktrace = auto_linktrace_holds(out->md_level, out->vlan_id, out->mep_id) ? 1 : 0;
    return OK;
}

// ----- the database operations

int SERVICE_OAM_add_local_mep_element_to_list(const smi_cfm_mep_info *mep)
{
    // Held from reading the bitmap to writing it, so that two adds cannot choose the same free
    // slot.
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(LOCAL_BITMAP, BITMAP_SIZE), map(LOCAL_MAP, MAP_SIZE);
    if (bits.read() != OK || map.read() != OK)
        return ERROR;
    // The slot is chosen before a replaced record gives up its own. With slots 0 to 4 taken and
    // the old record in 2, the new one goes to 5 and 2 becomes free. A replacement therefore also
    // needs a spare slot.
    int slot = bits.free_slot();
    if (slot < 0) {
        log_err("%s(%d): No free entry for a new MEP\n", SOAM_MODULE_FILE, __LINE__);
        return ERROR;
    }
    local_mep_elem rec;
    if (SERVICE_OAM_fill_local_mep_info(mep, uint32_t(slot), &rec) != OK)
        return ERROR;
    map.put_entry(uint32_t(slot), rec.mep_id, rec.md_level, rec.vlan_id);
    SoamPrivileged p;
    local_mep_elem old;
    // The match is on level and VLAN, so a MEP with a different id on the same pair is replaced as
    // well.
    if (DM_ListFindAndGetByName(service_oam_entity_id, LOCAL_LIST, &rec, &old) == OK) {
        DM_ListFindAndDeleteByName(service_oam_entity_id, LOCAL_LIST, &old);
        // An index outside the 256 slots would reach beyond the buffers, so such a record is
        // deleted without touching them.
        if (old.index < 256) {
            bits.set_bit(old.index, false);
            map.put_entry(old.index, 0, 0, 0);
        }
    }
    if (DM_ListAddByName(service_oam_entity_id, LOCAL_LIST, &rec) != OK) {
        unexpected("DM_ListAddByName(service_oam_entity_id, GLOBAL_LOCAL_MEPS_LIST, &elem)", __LINE__);
        // the old record's slot is free now: keep the buffers true to the list
        map.put_entry(uint32_t(slot), 0, 0, 0);
        // The add has failed already, so the results of these writes do not change what is
        // returned.
        bits.write();
        map.write();
        return ERROR;
    }
    // The slot is marked as taken only after the list accepted the record, so a refused add leaves
    // no slot without an owner.
    bits.set_bit(uint32_t(slot), true);
    if (bits.write() != OK || map.write() != OK)
        return ERROR;
    return OK;
}

// Level and VLAN select the record; mep_id appears only in the log text. The MEP found on that
// pair is removed whatever its id.
int SERVICE_OAM_remove_local_mep_from_list(uint32_t level, uint32_t vlan, uint32_t mep_id)
{
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(LOCAL_BITMAP, BITMAP_SIZE), map(LOCAL_MAP, MAP_SIZE);
    if (bits.read() != OK)
        return ERROR;
    local_mep_elem rec;
    if (find_local_mep(level, vlan, &rec) != OK) {
        log_err("%s(): DM_ListFindAndGetByName failed at line %d", __func__, __LINE__);
        return ERROR;
    }
    DM_LogMsg(service_oam_entity_id, DEBUG_DB, "%s: removing local MEP %u\n", SERVICE_OAM, mep_id);
    if (map.read() != OK)
        return ERROR;
    // These changes are in the working copies. If the list delete below fails, the function
    // returns before writing them, so the stored buffers still show the slot as taken.
    if (rec.index < 256) {
        bits.set_bit(rec.index, false);
        map.put_entry(rec.index, 0, 0, 0);
    }
    {
        SoamPrivileged p;
        if (DM_ListFindAndDeleteByName(service_oam_entity_id, LOCAL_LIST, &rec) != OK)
            return unexpected("DM_ListFindAndDeleteByName(service_oam_entity_id, GLOBAL_LOCAL_MEPS_LIST, &elem)",
                              __LINE__);
    }
    if (bits.write() != OK || map.write() != OK)
        return ERROR;
    return OK;
}

// The second parameter, at_start in the declaration, is ignored. Otherwise this follows the local
// add, with a third buffer for the fault bits and a key that includes the MEP id, so only a record
// of the same MEP is replaced.
int SERVICE_OAM_add_remote_mep_element_to_list(const smi_cfm_rmep_info *rmep, int)
{
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(REMOTE_BITMAP, BITMAP_SIZE), faults(REMOTE_FAULTS, BITMAP_SIZE), map(REMOTE_MAP, MAP_SIZE);
    if (bits.read() != OK || faults.read() != OK || map.read() != OK)
        return ERROR;
    int slot = bits.free_slot();
    if (slot < 0) {
        log_err("%s(%d): No free entry for a new MEP\n", SOAM_MODULE_FILE, __LINE__);
        return ERROR;
    }
    remote_mep_elem rec{};
    // SERVICE_OAM_fill_remote_mep_info() relies on this zeroing for the status and fault fields.
    std::memset(&rec, 0, sizeof rec);
    SERVICE_OAM_fill_remote_mep_info(rmep, uint32_t(slot), &rec);
    map.put_entry(uint32_t(slot), rec.mep_id, rec.md_level, rec.vlan_id);
    SoamPrivileged p;
    remote_mep_elem old;
    // The old record is dropped together with its status; the new one is built from the daemon's
    // data alone.
    if (DM_ListFindAndGetByName(service_oam_entity_id, REMOTE_LIST, &rec, &old) == OK) {
        DM_ListFindAndDeleteByName(service_oam_entity_id, REMOTE_LIST, &old);
        if (old.index < 256) {
            bits.set_bit(old.index, false);
            faults.set_bit(old.index, false);
            map.put_entry(old.index, 0, 0, 0);
        }
    }
    if (DM_ListAddByName(service_oam_entity_id, REMOTE_LIST, &rec) != OK) {
        unexpected("DM_ListAddByName(service_oam_entity_id, GLOBAL_REMOTE_MEPS_LIST, &elem)", __LINE__);
        map.put_entry(uint32_t(slot), 0, 0, 0);
        bits.write();
        faults.write();
        map.write();
        return ERROR;
    }
    bits.set_bit(uint32_t(slot), true);
    // A remote MEP whose received interval is still 0 has a fault word of 0 but is not up, so its
    // bit is set here all the same.
    faults.set_bit(uint32_t(slot), rec.rdi == 1 || rec.oper_status != 1);
    if (bits.write() != OK || faults.write() != OK || map.write() != OK)
        return ERROR;
    return OK;
}

namespace {

// Frees a remote slot in the three buffers already read.
void release_remote(SoamBuffer &bits, SoamBuffer &faults, SoamBuffer &map, uint32_t slot)
{
    // The buffers end at slot 255; an index beyond that is skipped silently, and the caller goes
    // on with the deletion of its record.
    if (slot >= 256)
        return;
    bits.set_bit(slot, false);
    faults.set_bit(slot, false);
    map.put_entry(slot, 0, 0, 0);
}

}  // namespace

// Unlike the local removal, the MEP id is part of the key, so exactly that remote MEP is removed
// and a wrong id is an error.
int SERVICE_OAM_remove_remote_mep_from_list(uint32_t level, uint32_t vlan, uint32_t mep_id)
{
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(REMOTE_BITMAP, BITMAP_SIZE), faults(REMOTE_FAULTS, BITMAP_SIZE), map(REMOTE_MAP, MAP_SIZE);
    if (bits.read() != OK || faults.read() != OK || map.read() != OK)
        return ERROR;
    remote_mep_elem key{}, rec;
    key.md_level = uint8_t(level);
    key.vlan_id = vlan;
    key.mep_id = mep_id;
    SoamPrivileged p;
    if (DM_ListFindAndGetByName(service_oam_entity_id, REMOTE_LIST, &key, &rec) != OK) {
        log_err("%s(): DM_ListFindAndGetByName failed at line %d", __func__, __LINE__);
        return ERROR;
    }
    // The index comes from the stored record, as the key holds none. The copies are written back
    // only after the list delete has succeeded.
    release_remote(bits, faults, map, rec.index);
    if (DM_ListFindAndDeleteByName(service_oam_entity_id, REMOTE_LIST, &key) != OK)
        return unexpected("DM_ListFindAndDeleteByName(service_oam_entity_id, GLOBAL_REMOTE_MEPS_LIST, &elem)",
                          __LINE__);
    if (bits.write() != OK || faults.write() != OK || map.write() != OK)
        return ERROR;
    return OK;
}

// Frees the slot in the buffers but does not touch the list. The caller deletes the record itself,
// otherwise a later add could give the same slot to a second record.
int SERVICE_OAM_clear_local_index(uint32_t slot)
{
    if (slot >= uint32_t(NUM_OF_LOCAL_MEPS)) {
        DM_LogMsg(service_oam_entity_id, DEBUG_DB, "%s(): index = %u >= NUM_OF_LOCAL_MEPS = %d. return ERROR\n",
                  __func__, slot, NUM_OF_LOCAL_MEPS);
        return ERROR;
    }
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(LOCAL_BITMAP, BITMAP_SIZE), map(LOCAL_MAP, MAP_SIZE);
    if (bits.read() != OK || map.read() != OK)
        return ERROR;
    bits.set_bit(slot, false);
    map.put_entry(slot, 0, 0, 0);
    // The map is written only if the bitmap was, so an error may mean that one of the two has
    // already changed.
    return bits.write() == OK && map.write() == OK ? OK : ERROR;
}

// The remote counterpart, which also clears the fault bit. The list record is again the caller's
// to delete.
int SERVICE_OAM_clear_remote_index(uint32_t slot)
{
    if (slot >= uint32_t(NUM_OF_REMOTE_MEPS))
        return ERROR;
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamBuffer bits(REMOTE_BITMAP, BITMAP_SIZE), faults(REMOTE_FAULTS, BITMAP_SIZE), map(REMOTE_MAP, MAP_SIZE);
    if (bits.read() != OK || faults.read() != OK || map.read() != OK)
        return ERROR;
    release_remote(bits, faults, map, slot);
    return bits.write() == OK && faults.write() == OK && map.write() == OK ? OK : ERROR;
}

namespace {

// Deletes every local record the test picks, then every remote record it picks (none: the
// remote list is left alone), freeing their slots and logging each. -1 when a list cannot
// be read.
template <typename LocalTest, typename RemoteTest>
int remove_where(LocalTest local_test, RemoteTest remote_test, bool remotes)
{
    // Held over both passes, so the collected records cannot be changed through the other locked
    // operations before they are deleted.
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    std::vector<local_mep_elem> locals;
    std::vector<remote_mep_elem> remote;
    {
        SoamPrivileged p;
        DM_LIST_CURSOR *cursor = nullptr;
        local_mep_elem l;
        // Matches are collected first and deleted after the walk, so the list does not change
        // under the open cursor. A return of 1 means that a record was delivered.
        for (int rc = DM_ListFirstByName(service_oam_entity_id, LOCAL_LIST, &l, &cursor); rc == 1;
             rc = DM_ListNext(cursor, &l))
            if (local_test(l))
                locals.push_back(l);
        if (remotes) {
            remote_mep_elem r;
            cursor = nullptr;
            int rc = DM_ListFirstByName(service_oam_entity_id, REMOTE_LIST, &r, &cursor);
            // This return comes before the first deletion, so the local records already collected
            // are left in place.
            if (rc < 0)
                return unexpected("DM_ListFirstByName(service_oam_entity_id, GLOBAL_REMOTE_MEPS_LIST, &elem, &cursor)",
                                  __LINE__);
            for (; rc == 1; rc = DM_ListNext(cursor, &r))
                if (remote_test(r))
                    remote.push_back(r);
        }
    }
    for (auto &l : locals) {
        {
            SoamPrivileged p;
            // A failed deletion is logged and the loop goes on, so one bad record does not keep
            // the others from being removed.
            if (DM_ListFindAndDeleteByName(service_oam_entity_id, LOCAL_LIST, &l) != OK)
                unexpected("DM_ListFindAndDeleteByName(service_oam_entity_id, GLOBAL_LOCAL_MEPS_LIST, &elem)",
                           __LINE__);
        }
        // Reads and writes the slot buffers anew for each record, and therefore must not be mixed
        // with a working copy held across this loop.
        if (SERVICE_OAM_clear_local_index(l.index) != OK)
            unexpected("SERVICE_OAM_clear_local_index(elem.index)", __LINE__);
        DM_LogMsg(service_oam_entity_id, DEBUG_DB, "%s: Local MEP (ID:%d,level:%d,VLAN:%d) was removed\n",
                  SERVICE_OAM, int(l.mep_id), int(l.md_level), int(l.vlan_id));
    }
    for (auto &r : remote) {
        {
            SoamPrivileged p;
            if (DM_ListFindAndDeleteByName(service_oam_entity_id, REMOTE_LIST, &r) != OK)
                unexpected("DM_ListFindAndDeleteByName(service_oam_entity_id, GLOBAL_REMOTE_MEPS_LIST, &elem)",
                           __LINE__);
        }
        if (SERVICE_OAM_clear_remote_index(r.index) != OK)
            unexpected("SERVICE_OAM_clear_remote_index(elem.index)", __LINE__);
        DM_LogMsg(service_oam_entity_id, DEBUG_DB, "%s: Remote MEP (ID:%d,level:%d,VLAN:%d) was removed\n",
                  SERVICE_OAM, int(r.mep_id), int(r.md_level), int(r.vlan_id));
    }
    return OK;
}

}  // namespace

// Translates the entity into the pair stored in the records, port number and LAG flag, and removes
// the matching local MEPs. Remote MEPs carry no port, so they are not considered. The result of
// the removal is not reported to the caller.
void SERVICE_OAM_remove_meps_from_port(ENTITY_ID port_id, uint32_t vlan)
{
    uint32_t port = 0, is_lag = 0;
    if (LAG_is_lag_entity(port_id) == 1) {
        port = LAG_get_group(port_id);
        // This value stands for no usable group; nothing is removed then.
        if (port == LAG_LAST_GROUP) {
            log_check("LAG_LAST_GROUP == lag_port_num", SOAM_MODULE_FILE, __func__, __LINE__);
            return;
        }
        is_lag = 1;
    } else {
        // The instance number is taken as the port number, so it must agree with what the
        // interface-name lookup stored in the record.
        port = uint32_t(DM_GetEntityInstance(port_id));
    }
    auto test = [&](const local_mep_elem &l) {
        return l.port == port && l.is_lag == is_lag && (vlan == 0 || l.vlan_id == vlan);
    };
    remove_where(test, [](const remote_mep_elem &) { return false; }, false);
}

// Both name and level must match. Stored names hold at most 20 characters, so a longer md_name
// matches nothing and has to be cut the same way beforehand.
int SERVICE_OAM_remove_domain_meps(const char *md_name, uint32_t level)
{
    auto local = [&](const local_mep_elem &l) { return l.md_level == level && std::strcmp(l.md_name, md_name) == 0; };
    auto remote = [&](const remote_mep_elem &r) { return r.md_level == level && std::strcmp(r.md_name, md_name) == 0; };
    return remove_where(local, remote, true);
}

// The level is not compared: the two names and the VLAN identify the association. The names must
// be in their stored form of at most 20 characters.
int SERVICE_OAM_remove_ma_meps(const char *md_name, const char *ma_name, uint32_t vlan)
{
    auto local = [&](const local_mep_elem &l) {
        return l.vlan_id == vlan && std::strcmp(l.ma_name, ma_name) == 0 && std::strcmp(l.md_name, md_name) == 0;
    };
    auto remote = [&](const remote_mep_elem &r) {
        return r.vlan_id == vlan && std::strcmp(r.ma_name, ma_name) == 0 && std::strcmp(r.md_name, md_name) == 0;
    };
    return remove_where(local, remote, true);
}

int SERVICE_OAM_remove_vlan_meps(uint32_t vlan)
{
    return remove_where([&](const local_mep_elem &l) { return l.vlan_id == vlan; },
                        [&](const remote_mep_elem &r) { return r.vlan_id == vlan; }, true);
}

// ----- start-up

namespace {

// Walks a daemon list in batches of 10 (a short batch or a failed read ends it).
template <typename Record, typename Read, typename Each> int each_in_batches(Read read, Each each)
{
    // Holds the last record of the previous batch, from which the next read continues; the first
    // read is marked by first = 1 instead.
    Record cursor{};
    Record batch[LIST_BATCH];
    for (int first = 1;; first = 0) {
        // A negative result ends the walk like an empty batch, so the caller sees success for what
        // was delivered up to then.
        int n = read(first, &cursor, batch);
        if (n <= 0)
            return OK;
        for (int i = 0; i < n && i < LIST_BATCH; ++i)
            if (each(batch[i]) != OK)
                return ERROR;
        // 23 records arrive as 10, 10 and 3, and the 3 end the walk here. With exactly 20 a third
        // read is needed, which returns nothing.
        if (n < LIST_BATCH)
            return OK;
        cursor = batch[n - 1];
    }
}

// Walks three levels deep: each used domain, its associations, and for every association first the
// local and then the remote MEPs. A failed add stops the whole walk, so the lists may be left
// partly filled; what was already added stays.
int SERVICE_OAM_meps_list_init()
{
    uint8_t mds[SMI_CFM_MD_LIST_SIZE];
    if (soam_md_list(mds) != OK)
        return ERROR;
    for (int pos = 1; pos < 8; ++pos) {
        if (soam_md_level(mds, pos) == 0xFFFFFFFFu)
            continue;
        // The additional zero byte terminates a name that fills its whole field.
        char md[SMI_CFM_NAME_SIZE + 1] = {};
        std::memcpy(md, mds + pos * SMI_CFM_MD_INFO_SIZE + onm::MD_NAME, SMI_CFM_NAME_SIZE);
        int rc = each_in_batches<smi_cfm_ma_info>(
            [&](int first, smi_cfm_ma_info *cursor, smi_cfm_ma_info *out) {
                return smi_cfm_ma_list_get(azg, IPI_BRIDGE_NAME, md, LIST_BATCH, first, cursor, out);
            },
            [&](const smi_cfm_ma_info &ma) {
                // Domain name and VLAN together select the association whose MEPs are read.
                int vid = be_get16(ma.raw + onm::MA_VLAN);
                int r = each_in_batches<smi_cfm_mep_info>(
                    [&](int first, smi_cfm_mep_info *cursor, smi_cfm_mep_info *out) {
                        return smi_cfm_mep_list_get(azg, IPI_BRIDGE_NAME, md, vid, LIST_BATCH, first, cursor, out);
                    },
                    [&](const smi_cfm_mep_info &mep) { return SERVICE_OAM_add_local_mep_element_to_list(&mep); });
                if (r != OK)
                    return r;
                return each_in_batches<smi_cfm_rmep_info>(
                    [&](int first, smi_cfm_rmep_info *cursor, smi_cfm_rmep_info *out) {
                        return smi_cfm_rmep_list_get(azg, IPI_BRIDGE_NAME, md, vid, LIST_BATCH, first, cursor, out);
                    },
                    [&](const smi_cfm_rmep_info &rmep) {
                        // Remote MEPs that are not marked for cross-check are passed over here.
                        // Returning OK is what lets the walk continue with the next one.
                        if (!(rmep.raw[onm::RMEP_FLAGS] & onm::RMEP_FLAG_CROSS_CHECK))
                            return OK;
                        return SERVICE_OAM_add_remote_mep_element_to_list(&rmep, 1);
                    });
            });
        if (rc != OK)
            return ERROR;
    }
    return OK;
}

// Stores the buffers as constructed, without a read, which discards earlier slot assignments. It
// must therefore run before the lists are filled, not afterwards.
int SERVICE_OAM_arrays()
{
    for (auto [name, size] : {std::pair{LOCAL_BITMAP, BITMAP_SIZE}, std::pair{LOCAL_MAP, MAP_SIZE},
                              std::pair{REMOTE_BITMAP, BITMAP_SIZE}, std::pair{REMOTE_FAULTS, BITMAP_SIZE},
                              std::pair{REMOTE_MAP, MAP_SIZE}}) {
        SoamBuffer b(name, size);
        if (b.write() != OK)
            return ERROR;
    }
    return OK;
}

const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"service-oam", "global-remote-meps-list", 34},
    {"service-oam", "global-remote-meps-unexpected-list", 35},
};

// Start-up steps differ in weight: a failure of the subscriptions, slot buffers, traceroute cache
// or error cache size ends init with an error, while the MEP load, alarm callbacks and ping set-up
// are logged and passed over.
int SERVICE_OAM_init(ENTITY_ID id)
{
    // Must come first: the buffer and list calls below use this variable and not the parameter.
    service_oam_entity_id = id;
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        log_check("err != OK", SOAM_MODULE_FILE, "SERVICE_OAM_init_subscribe", __LINE__);
        return ERROR;
    }
    if (SERVICE_OAM_arrays() != OK)
        return unexpected("SERVICE_OAM_arrays(id)", __LINE__);
    // An incomplete load does not stop the start; the entity runs with the records added so far.
    if (SERVICE_OAM_meps_list_init() != OK)
        unexpected("SERVICE_OAM_meps_list_init(id)", __LINE__);
    // The callbacks are registered after the load, and a failure for one alarm does not prevent
    // the others from being tried.
    for (int alarm : {SMI_ALARM_CFM_TYPE_RDI_ERR, SMI_ALARM_CFM_INTF_ERR, SMI_ALARM_CFM_PORT_ERR,
                      SMI_ALARM_CFM_XCONFIG_ERR, SMI_ALARM_CFM_CONFIG_ERR, SMI_ALARM_CFM_SOME_RMEP_CCM_ERR})
        if (BRIDGE_set_ipi_alarm_callback(alarm, SERVICE_OAM_mep_alarms) != OK)
            unexpected("BRIDGE_set_ipi_alarm_callback(alarm, SERVICE_OAM_mep_alarms)", __LINE__);
    if (SERVICE_OAM_ping_init() != OK)
        unexpected("SERVICE_OAM_ping_init()", __LINE__);
    if (smi_cfm_enable_traceroute_cache(azg, IPI_BRIDGE_NAME, 1) != 0)
        return unexpected("smi_cfm_enable_traceroute_cache(azg, IPI_BRIDGE_NAME, TRUE)", __LINE__);
    if (smi_cfm_error_record_set_cache_size(azg, IPI_BRIDGE_NAME, 1) != 0)
        return unexpected("smi_cfm_error_record_set_cache_size(azg, IPI_BRIDGE_NAME, SMI_CFM_ERROR_INDEX_MIN)",
                          __LINE__);
    return OK;
}

}  // namespace

// The parameters and alarms are registered along with the type, and the CLI commands are added
// only if that worked. An error from either step is logged once here and returned.
int SERVICE_OAM_create_entity()
{
    int err = MK_CreateType({SERVICE_OAM, "Service OAM", SERVICE_OAM_init, nullptr, SERVICE_OAM_compute,
                             SERVICE_OAM_notify},
                            {{PARAMS, ALARMS, {}}});
    if (err == OK)
        err = SERVICE_OAM_create_CLI_commands();
    if (err != OK)
        log_check("err != OK", SOAM_MODULE_FILE, "SERVICE_OAM_create_entity", __LINE__);
    return err;
}

int SERVICE_OAM_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(SERVICE_OAM, parent, 0);
    if (id == ERROR) {
        log_check("id == ERROR", SOAM_MODULE_FILE, "SERVICE_OAM_create_instance", __LINE__);
        return ERROR;
    }
    // SERVICE_OAM_init stores the id it is given as well; this assignment makes it known once the
    // creation has returned.
    service_oam_entity_id = ENTITY_ID(id);
    return id;
}

ENTITY_ID SERVICE_OAM_get_id() { return service_oam_entity_id; }
