// Coherence of the stored and programmed trails: the start-up deletion of trail rows that a
// restart left half-written, and the extension consistency check the main unit runs on a
// unit after re-dispatching its trails, which clears every local row, E1/T1 port and
// cross-connect entry that neither a listed trail nor a sync source needs.
#define DM_LOG_FILE "Trails/trails_consistency"
#include "Trails/trails_shelf.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "STM1/STM1.h"
#include "Sync/Sync.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

// Rows, ports and channels are numbered from 1 and held at number - 1 in the texts below, while
// time slots are numbered from 0 and index their texts directly.
constexpr int ROWS = TRAILS_MAX_NUMBER_OF_TRAILS;
constexpr int TS = TRAILS_NUM_OF_TIME_SLOTS;
// VCS sizes both the radio allocation text and the STM mapping text, so the loops over either one
// stop at 84 whatever the hardware reports.
constexpr int VCS = 84, E1T1 = 32, PW_PORTS = 16;
enum HwConfig { HW_RX = 0, HW_TX = 1, HW_RX_TX = 2 };

// One text per resource, '1' where a listed trail or a sync source needs it.
struct ExtensionConsistencyInfo {
    // A '1' set from a listed trail can still be taken back when the trail's slot count is
    // unusable, so this text is final only after every listed row has been examined.
    char ValidTrailConfig[ROWS + 1];
    // Indexed by time slot: '1' where an interface of that kind transmits onto the slot. The
    // LVDSToIf texts are the receive side, and the two are marked independently because a trail
    // may use different slots for each direction.
    char ValidLineFpgaIfToLVDSConfig[TS + 1], ValidDBLineFpgaIfToLVDSConfig[TS + 1],
        ValidRadioFpgaIfToLVDSConfig[TS + 1], ValidSTMFpgaIfToLVDSConfig[TS + 1], ValidPWFpgaIfToLVDSConfig[TS + 1];
    char ValidLineFpgaLVDSToIfConfig[TS + 1], ValidDBLineFpgaLVDSToIfConfig[TS + 1],
        ValidRadioFpgaLVDSToIfConfig[TS + 1], ValidSTMFpgaLVDSToIfConfig[TS + 1], ValidPWFpgaLVDSToIfConfig[TS + 1];
    // Index 0 stands for interface number 1, as in the three texts after it. These hold whole
    // interfaces, so they are marked whichever direction an edge uses.
    char ValidSTMTrailMappings[VCS + 1];
    char ValidDynamicBitAllocationConfig[VCS + 1];
    char ValidE1T1PortConfig[E1T1 + 1];
    char ValidPWPortConfig[PW_PORTS + 1];
    // The counters count successful write-backs, not differences: the old value is not compared
    // first, so an entry that was already clear is counted too.
    uint32_t NumOfTrailConfigChanged, NumOfLineFpgaIfToLVDSConfigChanged, NumDBLineFpgaIfToLVDSConfigChanged,
        NumRadioFpgaIfToLVDSConfigChanged, NumSTMFpgaIfToLVDSConfigChanged, NumPWFpgaIfToLVDSConfigChanged,
        NumOfLineFpgaLVDSToIfConfigChanged, NumDBLineFpgaLVDSToIfConfigChanged, NumRadioFpgaLVDSToIfConfigChanged,
        NumSTMFpgaLVDSToIfConfigChanged, NumPWFpgaLVDSToIfConfigChanged, NumSTMTrailMappingConfigChanged,
        NumDynamicBitAllocationConfigChanged, NumE1T1PortConfigChanged;
};

// N is deduced from the array itself and includes the terminator. A pointer does not match this
// template, so the size cannot silently become that of a pointer.
template <size_t N> void fill_unused(char (&text)[N])
{
    std::memset(text, '0', N - 1);
    text[N - 1] = '\0';
}

// Puts every text at "nothing needed" and every counter at zero. It has to run before any marking,
// since the later steps only turn single characters to '1' and clear whatever still reads '0'.
int make_empty_info(ExtensionConsistencyInfo *info)
{
    if (info == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *info = ExtensionConsistencyInfo{};
    // The arrays decay to pointers in this list and lose their size, so the length is given as TS.
    // An array of another length must not be added here.
    for (char *t : {info->ValidLineFpgaIfToLVDSConfig, info->ValidDBLineFpgaIfToLVDSConfig,
                    info->ValidRadioFpgaIfToLVDSConfig, info->ValidSTMFpgaIfToLVDSConfig,
                    info->ValidPWFpgaIfToLVDSConfig, info->ValidLineFpgaLVDSToIfConfig,
                    info->ValidDBLineFpgaLVDSToIfConfig, info->ValidRadioFpgaLVDSToIfConfig,
                    info->ValidSTMFpgaLVDSToIfConfig, info->ValidPWFpgaLVDSToIfConfig}) {
        std::memset(t, '0', TS);
        t[TS] = '\0';
    }
    fill_unused(info->ValidTrailConfig);
    fill_unused(info->ValidSTMTrailMappings);
    fill_unused(info->ValidDynamicBitAllocationConfig);
    fill_unused(info->ValidE1T1PortConfig);
    fill_unused(info->ValidPWPortConfig);
    return 0;
}

// An index outside the text is dropped without a report, which keeps a bad slot or interface
// number from writing past the array. With size 32, port 32 arrives as index 31 and is marked, and
// port 33 arrives as 32 and is ignored.
void set_mark(char *text, int size, int index)
{
    if (index >= 0 && index < size)
        text[index] = '1';
}

// Translates one edge into marks: the slot in the transmit text, the receive text or both, plus
// the interface itself. Only a direction outside the enum gives -1; an edge type without resources
// is a success.
int update_edge_info(const TRAILS_TrailEdgeStruct &e, int ts, ExtensionConsistencyInfo *info, int dir)
{
    if (dir < HW_RX || dir > HW_RX_TX)
        return -1;
    char *tx = nullptr, *rx = nullptr, *iface = nullptr;
    int size = 0;
    switch (e.IfType) {
    case TRAILS_IF_TYPE_LINE:
        // Line ports up to 16 belong to the line tables and higher ones to the daughter board
        // tables, but both share one port text. Port 17 therefore marks its slot in a DBLine text
        // and index 16 of ValidE1T1PortConfig.
        tx = e.IfNum <= 16 ? info->ValidLineFpgaIfToLVDSConfig : info->ValidDBLineFpgaIfToLVDSConfig;
        rx = e.IfNum <= 16 ? info->ValidLineFpgaLVDSToIfConfig : info->ValidDBLineFpgaLVDSToIfConfig;
        iface = info->ValidE1T1PortConfig;
        size = E1T1;
        break;
    case TRAILS_IF_TYPE_RADIO:
        tx = info->ValidRadioFpgaIfToLVDSConfig;
        rx = info->ValidRadioFpgaLVDSToIfConfig;
        iface = info->ValidDynamicBitAllocationConfig;
        size = VCS;
        break;
    case TRAILS_IF_TYPE_STM1:
        tx = info->ValidSTMFpgaIfToLVDSConfig;
        rx = info->ValidSTMFpgaLVDSToIfConfig;
        iface = info->ValidSTMTrailMappings;
        size = VCS;
        break;
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        tx = info->ValidPWFpgaIfToLVDSConfig;
        rx = info->ValidPWFpgaLVDSToIfConfig;
        iface = info->ValidPWPortConfig;
        size = PW_PORTS;
        break;
    default:
        return 0;  // chain and sync edges hold no resource of their own
    }
    if (dir == HW_TX || dir == HW_RX_TX)
        set_mark(tx, TS, ts);
    if (dir == HW_RX || dir == HW_RX_TX)
        set_mark(rx, TS, ts);
    // The interface number is taken as signed before the subtraction, so number 0 becomes -1 and
    // is rejected by set_mark instead of wrapping to a large index.
    set_mark(iface, size, int(e.IfNum) - 1);
    return 0;
}

// An edge without a positive interface number is treated as absent, so callers can pass every edge
// of the trail layout without testing whether it is filled in.
void mark_edge(const TRAILS_TrailEdgeStruct &e, int ts, ExtensionConsistencyInfo *info, int dir)
{
    if (int(e.IfNum) <= 0)
        return;
    if (update_edge_info(e, ts, info, dir) != 0)
        TRAILS_Unexpected("TRAILS_UpdateExtensionEdgeConsistencyInfo", __LINE__);
}

// Consulted only for protected trails with three slots, where it decides whether a destination
// listens on its own slot or on the shared third one.
bool receives_on_own_slot(uint32_t type)
{
    return type == TRAILS_IF_TYPE_RADIO || type == TRAILS_IF_TYPE_CHAIN || type == TRAILS_IF_TYPE_SYNC;
}

// Marks the row and everything its trail occupies. The number of slots, together with the
// protection flag, selects the layout, that is, which edge sends and which receives on each slot.
// The row must be 1 or higher because it is used as row - 1.
int update_trail_info(ENTITY_ID id, int row, const TRAILS_TrailStruct &t, ExtensionConsistencyInfo *info)
{
    info->ValidTrailConfig[row - 1] = '1';
    const uint8_t *ts = t.TimeSlots.TS;
    const TRAILS_TrailEdgeStruct &src = t.SrcEdge, &d1 = t.DestEdgeList[1], &d2 = t.DestEdgeList[2];
    int n = t.TimeSlots.NumOfTS;
    if (!TRAILS_IsProtected(t.ProtectedTrail)) {
        if (n == 1) {
            // With a single slot both ends send and receive on it, so each edge keeps both
            // directions.
            mark_edge(src, ts[0], info, HW_RX_TX);
            mark_edge(d1, ts[0], info, HW_RX_TX);
            return 0;
        }
        if (n == 2) {
            // With two slots each direction has its own: what the source sends on ts[0] the
            // destination receives, and the reverse on ts[1]. For slots 5 and 9, a line source on
            // port 3 and a radio destination, the marks are line IfToLVDS[5], line LVDSToIf[9],
            // radio LVDSToIf[5] and radio IfToLVDS[9].
            mark_edge(src, ts[0], info, HW_TX);
            mark_edge(src, ts[1], info, HW_RX);
            mark_edge(d1, ts[0], info, HW_RX);
            mark_edge(d1, ts[1], info, HW_TX);
            return 0;
        }
        char src_type[16] = "", dst_type[16] = "";
        TRAILS_IfTypeEnumToStr(src.IfType, src_type);
        TRAILS_IfTypeEnumToStr(d1.IfType, dst_type);
        // An unprotected trail with any other slot count, zero included, cannot be mapped to
        // resources, so the fault is raised on the entity besides the log entry.
        if (DM_IntSetByName(id, "local-trail-db-fault", 0, 1, DO_DEF) != OK)
            TRAILS_Unexpected("DM_IntSetByName(local-trail-db-fault)", __LINE__);
        log_err("TRAILS_UpdateExtensionTrailConsistencyInfo(): wrong TS number. TSNum(%d) Src(%s/%d) Dest(%s/%d)", n,
                src_type, int(src.IfNum), dst_type, int(d1.IfNum));
        // Takes back the mark set at the top, so local_trail_check resets this row even though the
        // caller listed it.
        info->ValidTrailConfig[row - 1] = '0';
        return -1;
    }
    switch (n) {
    case 2:
        // The source works both ways on both slots, and each destination has one of them to
        // itself: ts[0] for the first, ts[1] for the second.
        mark_edge(src, ts[0], info, HW_RX_TX);
        mark_edge(src, ts[1], info, HW_RX_TX);
        mark_edge(d1, ts[0], info, HW_RX_TX);
        mark_edge(d2, ts[1], info, HW_RX_TX);
        break;
    case 3:
        // The third slot is a shared one that the source also feeds. With slots 10, 11 and 12, a
        // radio first destination and a line second one, the first sends and receives on 10, while
        // the second sends on 11 and receives on 12.
        mark_edge(src, ts[0], info, HW_RX_TX);
        mark_edge(src, ts[1], info, HW_RX_TX);
        mark_edge(src, ts[2], info, HW_TX);
        mark_edge(d1, ts[0], info, HW_TX);
        mark_edge(d1, receives_on_own_slot(d1.IfType) ? ts[0] : ts[2], info, HW_RX);
        mark_edge(d2, ts[1], info, HW_TX);
        mark_edge(d2, receives_on_own_slot(d2.IfType) ? ts[1] : ts[2], info, HW_RX);
        break;
    case 4:
        // Here each destination has a pair: the first sends on ts[0] and receives on ts[2], the
        // second sends on ts[1] and receives on ts[3]. The source feeds all four slots but
        // receives only on the first two, where the destinations send.
        mark_edge(src, ts[0], info, HW_RX_TX);
        mark_edge(src, ts[1], info, HW_RX_TX);
        mark_edge(src, ts[2], info, HW_TX);
        mark_edge(src, ts[3], info, HW_TX);
        mark_edge(d1, ts[0], info, HW_TX);
        mark_edge(d1, ts[2], info, HW_RX);
        mark_edge(d2, ts[1], info, HW_TX);
        mark_edge(d2, ts[3], info, HW_RX);
        break;
    default:
        break;
    }
    return 0;
}

void sync_trace(const char *what, int n)
{
    DM_LogMsg(SYNC_getSyncEntityId(), 0x20000000,
              "DEBUG: TRAILS_addSyncInfoToExtensionInfo: Updating ExtensionInfo - %s %d\n", what, n);
}

// Adds the interfaces that clocking needs even when no trail uses them. Only the port, radio
// channel and STM mapping texts are touched; the slot texts depend on trails alone.
int add_sync_info(ExtensionConsistencyInfo *info)
{
    // The configured sync clock port is read only on PDH assemblies.
    if (INVENTORY_is_pdh_assembles() == 1) {
        uint32_t port = 0;
        if (DM_IntGet("/interfaces/pdh/port-group/e1t1-sync-clock-port", &port, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_IntGet(e1t1-sync-clock-port)", __LINE__);
        if (port > 0) {
            char path[TRAILS_PATH_BUF];
            std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%u]/clock-source", port);
            uint32_t clock = 0;
            if (DM_IntGet(path, &clock, DO_DEF) != OK)
                return TRAILS_Unexpected("DM_IntGet(e1t1-port clock-source)", __LINE__);
            // A configured port is kept only while its clock-source is non-zero; otherwise it
            // stays unmarked unless a trail or a local sync source needs it.
            if (clock != 0) {
                set_mark(info->ValidE1T1PortConfig, E1T1, int(port) - 1);
                sync_trace("E1T1 sync clock port", int(port));
            }
        }
    }
    uint32_t channel = 0;
    if (DM_IntGet("/radio/sync-clock-source-channel", &channel, DO_DEF) != OK) {
        log_err("TRAILS_addSyncInfoToExtensionInfo: ERROR - DM_IntGet(RADIO/SYNC_CLOCK_SOURCE_CHANNEL) failed ");
        return -1;
    }
    // Channel 0 means that none is chosen. Channel 1 marks index 0.
    if (channel > 0) {
        set_mark(info->ValidDynamicBitAllocationConfig, VCS, int(channel) - 1);
        sync_trace("radio sync clock channel", int(channel));
    }
    ENTITY_ID sync = SYNC_getSyncEntityId();
    // The source table is numbered from 1, and entries not flagged valid are skipped whatever
    // their edge holds.
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE s{};
        if (DM_BufferGetByName(sync, "local-sync-source", n, sizeof s, &s, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_BufferGetByName(local-sync-source)", __LINE__);
        if (s.valid == 0)
            continue;
        int num = int(s.sync_edge.IfNum) - 1;
        switch (s.sync_edge.IfType) {
        // An edge number of 0 gives index -1 here, which set_mark ignores.
        case SYNC_IF_TYPE_RADIO_VC: set_mark(info->ValidDynamicBitAllocationConfig, VCS, num); break;
        case SYNC_IF_TYPE_STM_LINE: set_mark(info->ValidSTMTrailMappings, VCS, num); break;
        case SYNC_IF_TYPE_LINE: set_mark(info->ValidE1T1PortConfig, E1T1, num); break;
        // This continue belongs to the for loop, so a source of another type leaves no mark and no
        // trace message.
        default: continue;
        }
        sync_trace("local sync source", n);
    }
    return 0;
}

// Splits the text into log lines of at most width characters. The precision in the format ends
// each piece, so an 84 character text with width 42 takes two lines and a shorter remainder prints
// as it is. The width must be positive or the loop would not advance.
void show_text(ENTITY_ID id, const char *name, const char *text, int width)
{
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "TRAILS_ShowCurExtensionConsistencyInfo: %s\n", name);
    int len = int(std::strlen(text));
    for (int at = 0; at < len; at += width)
        DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "%.*s\n", width, text + at);
}

void show_info(ENTITY_ID id, const ExtensionConsistencyInfo &i)
{
    show_text(id, "ValidTrailConfig", i.ValidTrailConfig, 45);
    show_text(id, "ValidE1T1PortConfig", i.ValidE1T1PortConfig, E1T1);
    show_text(id, "ValidDynamicBitAllocationConfig", i.ValidDynamicBitAllocationConfig, 42);
    show_text(id, "ValidSTMTrailMappings", i.ValidSTMTrailMappings, 42);
    show_text(id, "ValidPWPortConfig", i.ValidPWPortConfig, PW_PORTS);
    show_text(id, "ValidRadioFpgaIfToLVDSConfig", i.ValidRadioFpgaIfToLVDSConfig, 45);
    show_text(id, "ValidRadioFpgaLVDSToIfConfig", i.ValidRadioFpgaLVDSToIfConfig, 45);
    show_text(id, "ValidLineFpgaIfToLVDSConfig", i.ValidLineFpgaIfToLVDSConfig, 45);
    show_text(id, "ValidLineFpgaLVDSToIfConfig", i.ValidLineFpgaLVDSToIfConfig, 45);
    show_text(id, "ValidDBLineFpgaIfToLVDSConfig", i.ValidDBLineFpgaIfToLVDSConfig, 45);
    show_text(id, "ValidDBLineFpgaLVDSToIfConfig", i.ValidDBLineFpgaLVDSToIfConfig, 45);
    show_text(id, "ValidSTMFpgaIfToLVDSConfig", i.ValidSTMFpgaIfToLVDSConfig, 45);
    show_text(id, "ValidSTMFpgaLVDSToIfConfig", i.ValidSTMFpgaLVDSToIfConfig, 45);
    show_text(id, "ValidPWFpgaIfToLVDSConfig", i.ValidPWFpgaIfToLVDSConfig, 45);
    show_text(id, "ValidPWFpgaLVDSToIfConfig", i.ValidPWFpgaLVDSToIfConfig, 45);
}

// Every unlisted local row written back to the empty row.
int local_trail_check(ENTITY_ID id, ExtensionConsistencyInfo *info)
{
    // Zero bytes written over the whole stored slot field, so no slot of the former trail remains.
    static const uint8_t no_slots[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    // The fields whose empty value is 0. acm-prio and hw-activation are 1 in an empty row and are
    // therefore written separately; a new field of the row belongs in one of these places.
    static const char *const ZEROED[] = {
        "local-trail.src-if-type",   "local-trail.src-if-num",          "local-trail.dest-1-if-type",
        "local-trail.dest-1-if-num", "local-trail.dest-2-if-type",      "local-trail.dest-2-if-num",
        "local-trail.protected-trail", "local-trail.protected-force-active", "local-trail.protected-num-of-switches",
        "local-trail.protected-pri-path-services-status", "local-trail.protected-sec-path-services-status",
        "local-trail.req-ts", "local-trail.num-dests"};
    int result = 0;
    for (int row = 1; row <= ROWS; row++) {
        if (info->ValidTrailConfig[row - 1] != '0')
            continue;
        bool ok = true;
        // A failed write is logged and remembered, but the remaining fields are still written. The
        // line number logged is the one inside this lambda, so the call text is what tells the
        // failures apart.
        auto check = [&](int rc, const char *call) {
            if (rc != OK) {
                TRAILS_Unexpected(call, __LINE__);
                ok = false;
            }
        };
        // The row is declared partial before its first field changes and empty only after the last
        // one, so anything that reads the state in between can tell that the contents are mixed.
        check(DM_IntSetByName(id, "local-trail.record-state", row, TRAILS_PARTIAL_RECORD, DO_DEF),
              "DM_IntSetByName(local-trail.record-state)");
        check(DM_BufferSetByName(id, "local-trail.id", row, int(sizeof TRAILS_NO_TRAIL_ID), TRAILS_NO_TRAIL_ID, DO_MEM),
              "DM_BufferSetByName(local-trail.id)");
        check(DM_BufferSetByName(id, "local-trail.time-slots", row, sizeof no_slots, no_slots, DO_MEM),
              "DM_BufferSetByName(local-trail.time-slots)");
        for (const char *name : ZEROED)
            check(DM_IntSetByName(id, name, row, 0, DO_MEM), name);
        check(DM_IntSetByName(id, "local-trail.acm-prio", row, 1, DO_MEM), "local-trail.acm-prio");
        check(DM_IntSetByName(id, "local-trail.hw-activation", row, 1, DO_MEM), "local-trail.hw-activation");
        check(DM_IntSetByName(id, "local-trail.record-state", row, TRAILS_EMPTY_RECORD, DO_DEF),
              "DM_IntSetByName(local-trail.record-state)");
        // Only a row written without any failure is counted. A failure shows in the return value
        // but does not keep later rows from being cleared.
        if (ok)
            info->NumOfTrailConfigChanged++;
        else
            result = -1;
    }
    return result;
}

// Writes the fixed admin and priority values to ports nobody needs. Unlike the row and hardware
// checks it stops at the first failed write, leaving the later ports as they were.
int external_param_check(ExtensionConsistencyInfo *info)
{
    uint32_t ports = PLATFORM_GetNumberOfPhysicalPdhPorts();
    // Bounded by the ports the platform has and by the length of the text, so a larger platform
    // count cannot read past the 32 marks.
    for (uint32_t n = 1; n <= ports && n <= uint32_t(E1T1); n++) {
        if (info->ValidE1T1PortConfig[n - 1] != '0')
            continue;
        char path[TRAILS_PATH_BUF];
        std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%u]/admin", n);
        if (DM_IntSet(path, 3, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_IntSet(e1t1-port admin)", __LINE__);
        std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%u]/e1t1-priority", n);
        if (DM_IntSet(path, 2, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_IntSet(e1t1-port e1t1-priority)", __LINE__);
        // Reached only when both writes succeeded, so a port counts once and never half done.
        info->NumE1T1PortConfigChanged++;
    }
    return 0;
}

// The line, daughter board, radio and STM writers share this signature, which lets one loop serve
// them all.
typedef int (*LutWrite)(int type, uint16_t line, uint16_t value, int activation);

// One direction of one cross-connect table: whether it is present on this unit, how to write it,
// the text that protects its slots, the counter to raise and the name to log on failure.
struct LutTable {
    bool fitted;
    LutWrite write;
    int type;
    const char *valid;
    uint32_t *changed;
    const char *call;
};

// Clears the hardware entries whose mark is still '0'. A failed write sets the result and the
// loops go on, and no later success resets it, so one bad entry does not leave the others
// uncleared.
int hw_config_check(ExtensionConsistencyInfo *info)
{
    int result = 0;
    const int active = TRAILS_ACTIVATION_OPERATIONAL;
    for (int v = 0; v < VCS; v++) {
        if (info->ValidDynamicBitAllocationConfig[v] != '0')
            continue;
        // The radio call takes the index counted from 0, whereas the STM mapping call below takes
        // the number counted from 1, hence its v + 1.
        if (HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t(v), active, 0) != 0)
            result = TRAILS_Unexpected("HW_API_XC_SetLvdsToVcDynamicAllocation", __LINE__);
        else
            info->NumDynamicBitAllocationConfigChanged++;
    }
    // The answer is kept because it governs both the trail mappings here and the two STM tables
    // further down.
    bool stm = STM1_checkDB() == 0;
    if (stm) {
        int count = STM1_get_max_num_of_vc();
        // The card may report another number of VCs than the text has characters; the smaller one
        // ends the loop.
        for (int v = 0; v < count && v < VCS; v++) {
            if (info->ValidSTMTrailMappings[v] != '0')
                continue;
            if (STM1_set_trail_mapping_type(v + 1, 0) != 0)
                result = TRAILS_Unexpected("STM1_set_trail_mapping_type", __LINE__);
            else
                info->NumSTMTrailMappingConfigChanged++;
        }
    }
    uint32_t physical = 0;
    if (DM_IntGet("/platform/max-physical-ports", &physical, DO_DEF) != OK)
        result = TRAILS_Unexpected("DM_IntGet(/platform/max-physical-ports)", __LINE__);
    // Both flags lead to the same writer with types 4 and 5, so they decide whether the DBLine
    // texts or the PW texts rule over those entries.
    bool db_line = physical == 32, pw = DAUGHTER_BOARD_is_pw_card() == 1;
    ExtensionConsistencyInfo &i = *info;
    // In every pair the even type is the IfToLVDS direction and the odd type the LVDSToIf
    // direction. Type, text and counter of a line must agree, or slots in use would be judged by
    // the wrong marks.
    const LutTable tables[] = {
        {true, HW_API_XC_LineLutWrite, 0, i.ValidLineFpgaIfToLVDSConfig, &i.NumOfLineFpgaIfToLVDSConfigChanged,
         "HW_API_XC_LineLutWrite"},
        {true, HW_API_XC_LineLutWrite, 1, i.ValidLineFpgaLVDSToIfConfig, &i.NumOfLineFpgaLVDSToIfConfigChanged,
         "HW_API_XC_LineLutWrite"},
        {db_line, HW_API_XC_DbLineLutWrite, 4, i.ValidDBLineFpgaIfToLVDSConfig, &i.NumDBLineFpgaIfToLVDSConfigChanged,
         "HW_API_XC_DbLineLutWrite"},
        {db_line, HW_API_XC_DbLineLutWrite, 5, i.ValidDBLineFpgaLVDSToIfConfig, &i.NumDBLineFpgaLVDSToIfConfigChanged,
         "HW_API_XC_DbLineLutWrite"},
        {pw, HW_API_XC_DbLineLutWrite, 4, i.ValidPWFpgaIfToLVDSConfig, &i.NumPWFpgaIfToLVDSConfigChanged,
         "HW_API_XC_DbLineLutWrite"},
        {pw, HW_API_XC_DbLineLutWrite, 5, i.ValidPWFpgaLVDSToIfConfig, &i.NumPWFpgaLVDSToIfConfigChanged,
         "HW_API_XC_DbLineLutWrite"},
        {true, HW_API_XC_RadioLutWrite, 2, i.ValidRadioFpgaIfToLVDSConfig, &i.NumRadioFpgaIfToLVDSConfigChanged,
         "HW_API_XC_RadioLutWrite"},
        {true, HW_API_XC_RadioLutWrite, 3, i.ValidRadioFpgaLVDSToIfConfig, &i.NumRadioFpgaLVDSToIfConfigChanged,
         "HW_API_XC_RadioLutWrite"},
        {stm, HW_API_STM_StmLutWrite, 6, i.ValidSTMFpgaIfToLVDSConfig, &i.NumSTMFpgaIfToLVDSConfigChanged,
         "HW_API_STM_StmLutWrite"},
        {stm, HW_API_STM_StmLutWrite, 7, i.ValidSTMFpgaLVDSToIfConfig, &i.NumSTMFpgaLVDSToIfConfigChanged,
         "HW_API_STM_StmLutWrite"},
    };
    for (int ts = 0; ts < TS; ts++)
        for (const LutTable &t : tables) {
            // The fitted flag is tested first, so a table that is not present is neither written
            // nor counted.
            if (!t.fitted || t.valid[ts] != '0')
                continue;
            // Value 0 is written for an unneeded slot. Slot 7 marked in the radio IfToLVDS text
            // but not in the line one is cleared in the line table and left alone in the radio
            // table.
            if (t.write(t.type, uint16_t(ts), 0, active) != 0)
                result = TRAILS_Unexpected(t.call, __LINE__);
            else
                ++*t.changed;
        }
    return result;
}

// Guards the name lists against a stored value beyond their end, which a half-written row may well
// contain. The caller must pass the true length of the list.
const char *record_letter_text(uint32_t v, const char *const *list, uint32_t n) { return v < n ? list[v] : "?"; }

}  // namespace

// Deletes every trail row whose state is still partial and leaves rows in any other state alone.
// The result is 0 only if each lock and each deletion succeeded.
int TRAILS_PerformTrailDBConsistencyCheck(ENTITY_ID id)
{
    // An extension has nothing to do here and reports success without touching its rows.
    if (TRAILS_GetRole() == TRAILS_ROLE_EXTENSION)
        return 0;
    int result = 0;
    for (int row = 1; row <= ROWS; row++) {
        // A failed lock skips just this row. The continue comes before the unlock, so a lock that
        // was not obtained is not released.
        if (TRAILS_ConfigChangeLock() != 0) {
            result = -1;
            continue;
        }
        uint32_t state = TRAILS_GetTrailRecordState(id, row);
        TRAILS_ConfigChangeUnlock();
        if (state != TRAILS_PARTIAL_RECORD)
            continue;
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        // The contents are fetched only for the log message and must be read before the deletion.
        // The trail starts out empty and a failed read does not prevent the row from being
        // deleted.
        if (TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
            TRAILS_Unexpected("TRAILS_GetTrailEntryFromDbByIndex", __LINE__);
        int rc = TRAILS_DeleteTrailEntryFromDbByIndex(id, row);
        // OR keeps an earlier failure, because a later 0 cannot clear the bits already set.
        result |= rc;
        const TRAILS_TrailEdgeStruct &s = t.SrcEdge, &d1 = t.DestEdgeList[1], &d2 = t.DestEdgeList[2];
        DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG,
                  "TRAILS_PerformTrailDBConsistencyCheck: deleting %d %s %s %d %d,%d %s %s %s %d/%c/%d %d/%c/%d "
                  "%d/%c/%d\n",
                  row, rc == 0 ? "OK" : "ERROR", t.Id, t.TimeSlots.NumOfTS, t.TimeSlots.TS[0], t.TimeSlots.TS[1],
                  record_letter_text(t.AcmPrio, TRAILS_AcmPrioStrList, 2),
                  record_letter_text(t.Activation, TRAILS_ActivationStrList, 2),
                  record_letter_text(t.ProtectedTrail, TRAILS_ProtectedTrailStrList, 3), s.SlotId,
                  TRAILS_IfTypeEnumToChar(s.IfType), int(s.IfNum), d1.SlotId, TRAILS_IfTypeEnumToChar(d1.IfType),
                  int(d1.IfNum), d2.SlotId, TRAILS_IfTypeEnumToChar(d2.IfType), int(d2.IfNum));
    }
    return result;
}

// Command entry: turns the mask into the set of rows to keep, collects what those rows and the
// sync sources need, then clears the rest. Everything in between works on one info structure on
// this stack.
int TRAILS_PerformLocalTrailDBConsistencyCheck(uint32_t id, int argc, char **argv)
{
    // A trailing empty argument is dropped before counting, so a command name, a mask and an empty
    // string count as two arguments. The command name itself is never dropped.
    if (argc > 1 && argv[argc - 1] != nullptr && argv[argc - 1][0] == '\0')
        argc--;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Clear the local database and HW configuration.\n");
        CMD_printf("Unless specified in input, all trails and HW configuration in the local DB are cleared.\n");
        CMD_printf("syntex: %s <UsedTrails>\n", argv[0]);
        CMD_printf("UsedTrails - a char mask indicating valid trails (1) non valid trails (0)\n");
        return OK;
    }
    if (argc != 2) {
        CMD_printf("List of valid/invalid trails was not supplied\n");
        return ERROR;
    }
    if (argv[1][0] != '0' && argv[1][0] != '1') {
        CMD_printf("Wrong input value\n");
        return ERROR;
    }
    // Checked before anything is read or cleared, so a standalone unit keeps its configuration.
    if (TRAILS_GetRole() == TRAILS_ROLE_STANDALONE) {
        CMD_printf("Command can't be run on a standalone board\n");
        return ERROR;
    }
    char used[ROWS + 1];
    // A mask shorter than the table leaves the remaining rows at '0', which means they are
    // cleared; a longer one is cut. The mask "101" keeps rows 1 and 3 and clears all others.
    std::memset(used, '0', ROWS);
    used[ROWS] = '\0';
    size_t given = std::strlen(argv[1]);
    std::memcpy(used, argv[1], given < size_t(ROWS) ? given : size_t(ROWS));
    ExtensionConsistencyInfo info;
    make_empty_info(&info);
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "TRAILS_PerformLocalTrailDBConsistencyCheck: Used trails\n");
    for (int at = 0; at < ROWS; at += 45)
        DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "%.45s\n", used + at);
    int result = 0;
    // The sync sources cannot take or give up a resource while its need is decided.
    auto decide = [&] {
        // All needs must be gathered before the first clearing step, since a resource unused by
        // one trail may be needed by another or by a sync source. Any character other than '1'
        // counts as not listed.
        for (int row = 1; row <= ROWS; row++) {
            if (used[row - 1] != '1')
                continue;
            TRAILS_TrailStruct t;
            TRAILS_MakeEmptyTrail(&t);
            if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, row) != 0)
                TRAILS_Unexpected("TRAILS_GetLocalTrailEntryFromLocalDbByIndex", __LINE__);
            update_trail_info(id, row, t, &info);
        }
        if (add_sync_info(&info) != 0)
            TRAILS_Unexpected("TRAILS_addSyncInfoToExtensionInfo", __LINE__);
        // Logged after the last mark and before the first write, so the log shows exactly what the
        // clearing below acts on.
        show_info(id, info);
        // The three checks run regardless of each other's outcome, and their failures are combined
        // in the outer result.
        result |= local_trail_check(id, &info);
        result |= external_param_check(&info);
        result |= hw_config_check(&info);
        // The callback reports 0 even after failed checks, because those travel through the
        // captured result; the test on the outer call is left for the hold itself.
        return 0;
    };
    // A lambda without captures converts to the plain function pointer, and the real work is
    // reached through the context pointer. decide refers to locals of this function by reference,
    // so it must be run before this call returns.
    if (SYNC_run_with_sources_held([](void *f) { return (*static_cast<decltype(decide) *>(f))(); }, &decide) != 0) {
        TRAILS_Unexpected("SYNC_run_with_sources_held", __LINE__);
        result = -1;
    }
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG,
              "TRAILS_PerformLocalTrailDBConsistencyCheck: summery of changed configurations (fpga values are "
              "IfToLVDS/LVDSToIf)\n");
    // The counters are reported after a failure too, and then show how much was cleared despite
    // it.
    DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG,
              "%s Trails(%d) E1T1Ports(%d) VCDynamicBit(%d) LineFpga(%d/%d) DBLineFpga(%d/%d) RadioFpga(%d/%d) "
              "STMFpga(%d/%d) STMTrailMap(%d)\n",
              result == 0 ? "OK" : "ERROR", int(info.NumOfTrailConfigChanged), int(info.NumE1T1PortConfigChanged),
              int(info.NumDynamicBitAllocationConfigChanged), int(info.NumOfLineFpgaIfToLVDSConfigChanged),
              int(info.NumOfLineFpgaLVDSToIfConfigChanged), int(info.NumDBLineFpgaIfToLVDSConfigChanged),
              int(info.NumDBLineFpgaLVDSToIfConfigChanged), int(info.NumRadioFpgaIfToLVDSConfigChanged),
              int(info.NumRadioFpgaLVDSToIfConfigChanged), int(info.NumSTMFpgaIfToLVDSConfigChanged),
              int(info.NumSTMFpgaLVDSToIfConfigChanged), int(info.NumSTMTrailMappingConfigChanged));
    // Reduces the combined bits to the two values a command returns.
    return result == 0 ? OK : ERROR;
}
