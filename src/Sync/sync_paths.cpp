// The sync time slot's clock paths and the rules for interfaces that serve as sources or take
// the sync clock, on the main unit and on extensions.
#include "Sync/sync_internal.h"
#include "STM1/STM1.h"

#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "ShelfManager/ShelfManager.h"
#include "Trails/Trails.h"
#include "engine/command.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"

#include <string>

namespace {

constexpr int ERR_SYNC_ILLEGAL_SLOT = 9201, ERR_SYNC_USED_BY_TRAIL = 9209, ERR_SYNC_REGENERATOR = 9213,
              ERR_SYNC_NO_SYNCE = 9221, ERR_SYNC_INCOMPATIBLE = 9222, ERR_SYNC_IF_DISABLED = 9223,
              ERR_SYNC_CLOCK_TAKEN = 9224;
const char *const TRAILS_PATH = "/interfaces/pdh/trails";

// Returns ERROR so that a failed call can be logged and turned into a result in one expression.
// The line number comes from the caller.
int fail_call(const char *call, int line)
{
    log_err("(%s) failed in %s at line %d", call, "sync_paths", line);
    return ERROR;
}
// The call is evaluated once, and its source text and the line of use go into the log. Whatever
// non-OK code it gives becomes ERROR, so callers can return the macro's value or compare it with
// OK, but the hardware layer's own code is lost to them.
#define SYNC_HW(call) ((call) != OK ? fail_call(#call, __LINE__) : OK)

bool is_line(int t) { return t == SYNC_IF_TYPE_LINE; }
bool is_stm(int t) { return t == SYNC_IF_TYPE_STM_LINE || t == SYNC_IF_TYPE_STM_PHY; }
bool is_pw(int t) { return t == SYNC_IF_TYPE_PW_LINE || t == SYNC_IF_TYPE_PW_REF; }

}  // namespace

// Fills *c field by field and does not reset it first, so pass a freshly constructed struct: a
// unit without PDH or without the PW card leaves those fields as they came in. After ERROR the
// struct may be half filled and must not be used.
int sync_clock_settings(int slot, SyncClockSettings *c)
{
    bool own = slot == 0 || slot == sync_own_slot();
    // One reader for both cases keeps the paths below identical for this unit and a remote one.
    // Locally a missing setting reads as 0 and the reader returns OK, so the ERROR returns below
    // can be reached for another slot only.
    auto get = [&](const std::string &path, uint32_t *v) {
        if (own) {
            *v = sync_setting(path.c_str());
            return OK;
        }
        return RM_IntGet(slot, path.c_str(), v, DO_DEF, SYNC_REMOTE_TIMEOUT_MS);
    };
    uint32_t v = 0;
    bool pdh = own ? INVENTORY_is_pdh_assembles() == 1 : INVENTORY_is_rm_pdh_assembles(slot) == 1;
    if (pdh) {
        if (get("/interfaces/pdh/port-group/e1t1-sync-clock-port", &v) != OK)
            return ERROR;
        c->port = int(v);
        // Port 0 means that no port is chosen, so there is no clock-source setting to read. As a
        // result port_sync implies port >= 1, which the rules below rely on. With port 3 the path
        // read is "/interfaces/pdh/port-group/e1t1-port[3]/clock-source".
        if (c->port > 0) {
            if (get("/interfaces/pdh/port-group/e1t1-port[" + std::to_string(c->port) + "]/clock-source", &v) != OK)
                return ERROR;
            c->port_sync = v == 1;
        }
    }
    if (get("/interfaces/ethernet/clock-source", &v) != OK)
        return ERROR;
    c->eth = v == 1;
    if (get("/interfaces/sdh/stm1/sync-clock-source-vc", &v) != OK)
        return ERROR;
    c->vc = int(v);
    if (get("/interfaces/sdh/stm1/clock-source", &v) != OK)
        return ERROR;
    c->stm_port = v == 3;
    if (get("/radio/sync-clock-source-channel", &v) != OK)
        return ERROR;
    c->channel = int(v);
    uint32_t board = 0;
    // A remote board type that cannot be read counts as no PW card and is not an error, unlike the
    // other remote reads here. The two PW settings are read only when the card is there.
    bool pw_card = own ? sync_has_pw_card() : (get("platform/daughter-board/board-type", &board) == OK && board == 16);
    if (pw_card) {
        if (get("/interfaces/pw-tdm/pw-reference-clock", &v) != OK)
            return ERROR;
        c->pw_ref = v == 1;
        if (get("/interfaces/pw-tdm/pw-line-clock", &v) != OK)
            return ERROR;
        c->pw_line = int(v);
    }
    return OK;
}

namespace {

// TAKEN is kept apart from INVALID because the callers print a different message and set a
// different error number for it.
enum { COMBINATION_VALID = 1, COMBINATION_INVALID = 0, COMBINATION_TAKEN = 2 };

// The clock-source rule for a new clock source (type, number) on this unit.
int clock_combination(int t, int n, int *verdict)
{
    SyncClockSettings c;
    if (sync_clock_settings(0, &c) != OK) {
        log_err("SYNC_isValidCombinationClockSrc: ERROR - Can't get E1T1_SYNC_CLOCK_PORT parameter");
        return ERROR;
    }
    bool ext = sync_unit_is_extension();
    bool pw_any = c.pw_ref || c.pw_line > 0;
    bool port_high = c.port_sync && c.port >= 17, port_low = c.port_sync && c.port >= 1 && c.port <= 16;
    bool invalid = false;
    switch (t) {
    case SYNC_IF_TYPE_LINE:
        // A port that already takes the sync clock ends the check whatever the new line's number
        // is, and without the configuration log line further down.
        if (c.port_sync) {
            *verdict = COMBINATION_TAKEN;
            return OK;
        }
        invalid = ((n <= 16 || ext) && c.eth) || ((n >= 17 || ext) && (c.vc > 0 || c.stm_port || pw_any));
        break;
    case SYNC_IF_TYPE_RADIO_VC:
        break;
    case SYNC_IF_TYPE_STM_LINE:
    case SYNC_IF_TYPE_STM_PHY:
        // With sync port 18 a new STM clock is refused on both kinds of unit. With sync port 5 it
        // is refused on an extension only.
        invalid = port_high || (ext && (port_low || c.eth));
        break;
    case SYNC_IF_TYPE_PW_LINE:
    case SYNC_IF_TYPE_PW_REF:
        // The PW line clock and the PW reference clock exclude each other, so each type tests the
        // other one's setting. A PW line clock that is already set does not by itself refuse
        // another PW line.
        invalid = (t == SYNC_IF_TYPE_PW_LINE ? c.pw_ref : c.pw_line > 0) || port_high ||
                  (ext && (port_low || c.eth || c.vc > 0));
        break;
    case SYNC_IF_TYPE_ETH:
        // The test c.port <= 16 needs no lower bound, because port_sync is set only for a port
        // above 0.
        invalid = (c.port_sync && (ext || c.port <= 16)) || (ext && (c.vc > 0 || c.stm_port || pw_any));
        break;
    default:
        log_err("SYNC_isValidCombinationClkSrc: Illegal interface type %d", t);
        return ERROR;
    }
    DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_CLK_SRC, "SYNC_isValidCombinationClkSrc: Configuration is = %s\n\n",
              invalid ? "invalid" : "valid");
    *verdict = invalid ? COMBINATION_INVALID : COMBINATION_VALID;
    return OK;
}

// Whether an existing source (type c, number m) forbids a new clock source (t, n).
bool source_forbids(int c, int m, int t, int n, bool ext)
{
    // Only the new interface's number is classed here; the existing source's number m is compared
    // directly below. Both use the same split between 16 and 17.
    bool low = n >= 1 && n <= 16;
    switch (c) {
    case SYNC_IF_TYPE_LINE:
        if (ext)
            return t != SYNC_IF_TYPE_RADIO_VC;
        return m <= 16 ? (t == SYNC_IF_TYPE_ETH || (is_line(t) && low)) : (is_line(t) && n >= 17);
    case SYNC_IF_TYPE_RADIO_VC:
        return false;
    case SYNC_IF_TYPE_STM_LINE:
    case SYNC_IF_TYPE_STM_PHY:
        // An extension lets an STM source stand beside radio and PW clocks only, while on a main
        // unit it excludes just the STM types.
        return ext ? !(t == SYNC_IF_TYPE_RADIO_VC || is_pw(t)) : is_stm(t);
    case SYNC_IF_TYPE_PW_LINE:
    case SYNC_IF_TYPE_PW_REF:
        return ext ? (is_line(t) || t == SYNC_IF_TYPE_ETH || is_pw(t)) : is_pw(t);
    default:  // Ethernet
        return ext ? (is_line(t) || is_stm(t) || is_pw(t)) : (is_line(t) && low);
    }
}

// Interface numbers start at 1 and bits at 0: n = 10 clears bit 1 of byte 1, mask 0x02. A null map
// or a number below 1 changes nothing and returns false, which the radio counting relies on. The
// map's length is not known here, so the caller's map has to cover n.
bool bit_clear(uint8_t *map, int n)
{
    if (map == nullptr || n < 1)
        return false;
    map[(n - 1) / 8] = uint8_t(map[(n - 1) / 8] & ~(1u << ((n - 1) % 8)));
    return true;
}

// The count name and slot form the path: "TDM-interfaces" with slot 3 reads
// "platform/shelf-manager/TDM-interfaces[3]".
int slot_limit(int slot, const char *count, uint32_t *limit)
{
    std::string path = std::string("platform/shelf-manager/") + count + "[" + std::to_string(slot) + "]";
    return DM_IntGet(path.c_str(), limit, DO_DEF);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clock paths

int SYNC_ConfigureLvdsToIf(ENTITY_ID id, int if_type, int if_num, int time_slot, int enable)
{
    // Any non-zero enable switches the path on here, whereas SYNC_ConfigureIfToLvds takes the
    // value 2 for on. The two arguments are not interchangeable.
    int en = enable ? HW_API_XC_LVDS_DPRAM_TS_ENABLE : 0;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_CLK_SRC,
              "SYNC_ConfigureLvdsToIf: IfType(%d) IfNum(%d) TimeSlot(%d) Enabled(%s) Activation(%s) ForceActive(%d) "
              "SNCPEnable(%d)\n",
              if_type, if_num, time_slot, enable ? "TRUE" : "FALSE", "TRUE", 0, 0);
    const int act = HW_API_XC_LVDS_DPRAM_HW_ACTIVE, path = HW_API_XC_PROTECTION_PRIMARY_PATH;
    switch (if_type) {
    case SYNC_IF_TYPE_LINE:
        return SYNC_HW(HW_API_XC_SetLvdsToLine(time_slot, if_num, en, act, 0, 0, path));
    case SYNC_IF_TYPE_RADIO_VC:
        // Three calls in a row, stopping at the first failure without undoing the earlier ones.
        // The dynamic allocation call gets if_num - 1, so VC 1 is passed as 0. The priority is set
        // to 1 on disable as well.
        if (SYNC_HW(HW_API_XC_SetLvdsToVc(time_slot, if_num, en, act, 0, 0, path)) != OK ||
            SYNC_HW(HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t(if_num - 1), act, en)) != OK)
            return ERROR;
        return SYNC_HW(HW_API_XC_SetRadioAcmPrio(if_num, 1));
    case SYNC_IF_TYPE_STM_LINE:
        return SYNC_HW(STM1_SetLvdsToStm(time_slot, if_num, en, act, 0, 0, path));
    case SYNC_IF_TYPE_PW_LINE:
        return SYNC_HW(HW_API_XC_SetLvdsToLine(time_slot, if_num + 16, en, act, 0, 0, path));
    case SYNC_IF_TYPE_ETH:
        // Ethernet and the PW reference use the same sync line and time slot call and differ only
        // in the last argument, 1 for Ethernet and 0 for the PW reference.
        return SYNC_HW(HW_API_XC_SetLvdsToLine_sync_line(time_slot, HW_API_XC_LVDS_SYNC_LINE, en, act, 1));
    case SYNC_IF_TYPE_PW_REF:
        return SYNC_HW(HW_API_XC_SetLvdsToLine_sync_line(time_slot, HW_API_XC_LVDS_SYNC_LINE, en, act, 0));
    // SYNC_IF_TYPE_STM_PHY has no path in this direction and ends here like an unknown type, with
    // ERROR and no error line.
    default:
        return ERROR;
    }
}

int SYNC_ConfigureIfToLvds(ENTITY_ID id, const SYNC_EDGE *edge, int time_slot, int enable, int multicast,
                           int dynamic_allocation)
{
    if (edge == nullptr) {
        log_err("Condition Occured in file:%s, line:%d\n", __FILE__, __LINE__);
        return ERROR;
    }
    // Only 2 enables; 0, 1 and everything else switch the path off. Multicast in turn is on only
    // for 1.
    int en = enable == 2 ? HW_API_XC_LVDS_DPRAM_TS_ENABLE : 0;
    int mc = multicast == 1 ? HW_API_XC_MULTICAST : 0;
    int num = int(edge->IfNum);
    const int act = HW_API_XC_LVDS_DPRAM_HW_ACTIVE, path = HW_API_XC_PROTECTION_PRIMARY_PATH;
    DM_LogMsg(id, SYNC_DEBUG_FLAG_CLK_SRC, "DEBUG:  SYNC_ConfigureIfToLvds. TS = %d , EnDis = %s, interface = %s %d \n",
              time_slot, en ? "Enable" : "Disable", SYNC_if_type_str(edge->IfType), num);
    switch (edge->IfType) {
    case SYNC_IF_TYPE_LINE:
        return SYNC_HW(HW_API_XC_SetLineToLvds(time_slot, num, en, act, mc, path, 0));
    case SYNC_IF_TYPE_RADIO_VC:
        if (SYNC_HW(HW_API_XC_SetVcToLvds(time_slot, num, en, act, mc, path, 0)) != OK)
            return ERROR;
        // With dynamic_allocation 0 the radio VC gets its cross-connect only, leaving its
        // allocation and priority as they are. Any other value makes the same two extra calls as
        // the opposite direction.
        if (dynamic_allocation == 0)
            return OK;
        if (SYNC_HW(HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t(num - 1), act, en)) != OK)
            return ERROR;
        return SYNC_HW(HW_API_XC_SetRadioAcmPrio(num, 1));
    case SYNC_IF_TYPE_STM_LINE:
        return SYNC_HW(STM1_SetStmToLvds(time_slot, num, en, act, mc, path, 0));
    case SYNC_IF_TYPE_PW_LINE:
        return SYNC_HW(HW_API_XC_SetLineToLvds(time_slot, num + 16, en, act, mc, path, 0));
    case SYNC_IF_TYPE_STM_PHY:
        // The edge's own number is not used: the physical STM clock has one fixed interface. The
        // PLL is switched after the cross-connect succeeds, to 1 on enable and 0 on disable, so a
        // failed cross-connect leaves the PLL setting alone.
        if (SYNC_HW(HW_API_STM_SetStmToLvds(time_slot, SYNC_STM_PHY_CLOCK_INTERFACE, en, act, mc, path, 0)) != OK)
            return ERROR;
        return SYNC_HW(HW_API_PLL_set_clock_source(en ? 1 : 0));
    case SYNC_IF_TYPE_ETH:
        return SYNC_HW(HW_API_XC_SetLineToLvds_sync_line(time_slot, HW_API_XC_LVDS_SYNC_LINE, en, act, 1));
    case SYNC_IF_TYPE_PW_REF:
        return SYNC_HW(HW_API_XC_SetLineToLvds_sync_line(time_slot, HW_API_XC_LVDS_SYNC_LINE, en, act, 0));
    default:
        return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Rules

int SYNC_isValidCombinationSyncSrc(int *valid, int if_type, int if_num, int instance)
{
    SYNC_SOURCE rec{};
    if (sync_read_source(instance, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK) {
        log_err("SYNC_isValidCombinationSyncSrc: ERROR - Can't get SYNC/LOCAL_SYNC_SOURCE parameter \n");
        return ERROR;
    }
    *valid = 1;
    if (rec.valid != 1)
        return OK;
    // This has to come before source_forbids, whose default branch would treat an unknown type as
    // Ethernet.
    if (rec.sync_edge.IfType > SYNC_IF_TYPE_PW_REF) {
        log_err("SYNC_isValidCombinationSyncSrc: ERROR - Illegal ifType \n");
        return ERROR;
    }
    if (source_forbids(int(rec.sync_edge.IfType), int(rec.sync_edge.IfNum), if_type, if_num, sync_unit_is_extension()))
        *valid = 0;
    return OK;
}

// A refusal still returns OK: the answer is in *valid, and the reason is printed and left in the
// error number. ERROR means that the settings could not be read or the type is unknown, and then
// *valid is untouched.
int SYNC_isValidCombinationClockSrc(int *valid, int if_type, int if_num)
{
    int verdict = COMBINATION_VALID;
    if (clock_combination(if_type, if_num, &verdict) != OK)
        return ERROR;
    *valid = verdict == COMBINATION_VALID ? 1 : 0;
    if (verdict == COMBINATION_TAKEN) {
        CMD_printf("Interface already configured as clock source. \n");
        DM_ErrnoSetForce(ERR_SYNC_CLOCK_TAKEN);
    } else if (verdict == COMBINATION_INVALID) {
        CMD_printf("%s(LINE %d): Incompatible interfaces are configured. \n", __func__, __LINE__);
        DM_ErrnoSetForce(ERR_SYNC_INCOMPATIBLE);
    }
    return OK;
}

// Runs three checks, stopping at the first refusal: the local sync sources, this unit's present
// clock settings, then the trails. *verdict is set to 0 on refusal and is not written on success,
// so the caller must preset it to the accepting value. A refusal returns OK with the error number
// set; ERROR is a failed check.
int SYNC_validate_clock_source_cfg(int if_type, int if_num, int trail_if_type, int *verdict)
{
    const char *name = SYNC_if_type_str(uint32_t(if_type));
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        int valid = 1;
        if (SYNC_isValidCombinationSyncSrc(&valid, if_type, if_num, n) != OK) {
            log_err("SYNC_validate_clock_source_cfg failure for IF option %s(%d) and sync source %d", name, if_num, n);
            return ERROR;
        }
        if (valid == 0) {
            CMD_printf("%s(LINE %d): Cannot set %s(%d) as Clock Source when an incompatible interface is used as "
                       "Sync Source %d.\n",
                       __func__, __LINE__, name, if_num, n);
            DM_ErrnoSetForce(ERR_SYNC_INCOMPATIBLE);
            *verdict = 0;
            return OK;
        }
    }
    int combination = COMBINATION_VALID;
    if (clock_combination(if_type, if_num, &combination) != OK) {
        log_err("SYNC_validate_clock_source_cfg failure for IF option %s(%d) option and an existing source", name,
                if_num);
        return ERROR;
    }
    if (combination == COMBINATION_TAKEN) {
        CMD_printf("Interface already configured as clock source. \n");
        DM_ErrnoSetForce(ERR_SYNC_CLOCK_TAKEN);
        *verdict = 0;
        return OK;
    }
    if (combination == COMBINATION_INVALID) {
        CMD_printf("%s(LINE %d): Cannot set %s(%d) as Clock Source when an incompatible interface is used as Clock "
                   "Source.\n",
                   __func__, __LINE__, name, if_num);
        DM_ErrnoSetForce(ERR_SYNC_INCOMPATIBLE);
        *verdict = 0;
        return OK;
    }
    // Types ordered after SYNC_IF_TYPE_STM_LINE are accepted without a trail check. For the rest,
    // the table is searched with trail_if_type, the type value that trail records hold, and not
    // with if_type.
    if (if_type > SYNC_IF_TYPE_STM_LINE)
        return OK;
    int in_use = 0;
    if (SYNC_isEdgeTypeInUseAsTrail(&in_use, trail_if_type, if_num, sync_own_slot()) != OK) {
        log_err("SYNC_validate_clock_source_cfg failure for IF option %s(%d) option and an existing trail", name,
                if_num);
        return ERROR;
    }
    if (in_use == 1) {
        CMD_printf("%s(LINE %d): Cannot set %s(%d) as Clock Source when the same interface number is used as trail.\n",
                   __func__, __LINE__, name, if_num);
        DM_ErrnoSetForce(ERR_SYNC_USED_BY_TRAIL);
        *verdict = 0;
    }
    return OK;
}

int SYNC_isEdgeTypeInUseAsTrail(int *in_use, int trail_if_type, int if_num, int)
{
    *in_use = 0;
    DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_MUTEX, "SYNC_isEdgeTypeInUseAsTrail: TAKING sync lock \n");
    ENTITY_ID trails = 0;
    // A unit without the trail module has no trail that could use the interface.
    if (DM_EntityFind(TRAILS_PATH, &trails) != OK) {
        DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_CLK_SRC,
                  "\nDEBUG: SYNC_isEdgeTypeInUseAsTrail - no trail table on this unit \n");
        return OK;
    }
    // The lock covers the whole scan, so a row cannot be reconfigured under it between its state
    // check and the reads of its columns. From here on a failure goes into rc instead of returning
    // at once, because the unlock after the loop must run.
    if (TRAILS_ConfigChangeLock() != 0) {
        log_err("SYNC_isEdgeTypeInUseAsTrail: pthread_mutex_lock(TRAILS_ConfigChangeLock) failed");
        return ERROR;
    }
    static const char *const columns[3][2] = {{"local-trail.src-if-num", "local-trail.src-if-type"},
                                              {"local-trail.dest-1-if-num", "local-trail.dest-1-if-type"},
                                              {"local-trail.dest-2-if-num", "local-trail.dest-2-if-type"}};
    int rc = OK;
    // The breaks inside leave only the column loop; this condition then ends the row loop on a
    // match or a failed read.
    for (int row = 1; row <= 180 && *in_use == 0 && rc == OK; row++) {
        if (TRAILS_GetLocalTrailRecordState(trails, row) != TRAILS_VALID_RECORD)
            continue;
        for (const auto &col : columns) {
            uint32_t num = 0, type = 0;
            if (DM_IntGetByName(trails, col[0], row, &num, DO_DEF) != OK ||
                DM_IntGetByName(trails, col[1], row, &type, DO_DEF) != OK) {
                log_err("SYNC_isEdgeTypeInUseAsTrail: get %s failure", col[0]);
                rc = ERROR;
                break;
            }
            // Number and type must match within the same end of the trail. A source end with the
            // right number and a destination with the right type do not make a match.
            if (int(num) == if_num && int(type) == trail_if_type) {
                *in_use = 1;
                break;
            }
        }
    }
    TRAILS_ConfigChangeUnlock();
    if (rc != OK)
        return ERROR;
    DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_CLK_SRC,
              "\nDEBUG: SYNC_isEdgeTypeInUseAsTrail - Interface is %s used by a trail \n", *in_use ? "" : "not");
    return OK;
}

// Pass a trail index from 1 up: a source without a trail holds index 0, so 0 would match it. The
// low 8 bits are compared, which keeps the 180 rows distinct. A record that cannot be read is
// passed over, so 0 also covers that case.
int SYNC_IsTrailSyncSource(int trail_index)
{
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) == OK && rec.valid == 1 &&
            rec.trail_index == uint32_t(trail_index & 0xFF))
            return 1;
    }
    return 0;
}

// Looks in the SYNC_SOURCE records, whose edges carry a slot, and returns the first match in
// *instance, 0 for none. A failed read also leaves 0 there, so check the return code before taking
// the edge as unused.
int SYNC_isEdgeUsedBySyncSource(int *instance, int slot, int if_type, int if_num)
{
    *instance = 0;
    SYNC_EDGE edge{uint32_t(slot), uint32_t(if_type), uint32_t(if_num)};
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) != OK)
            return sync_unexpected("DM_BufferGetByName(id, SYNC_SOURCE, n)", __LINE__);
        if (rec.valid == 1 && SYNC_isSameEdge(&rec.sync_edge, &edge) == 1) {
            *instance = n;
            break;
        }
    }
    return OK;
}

// Answers for one interface (SYNC_SPECIFIC_EDGE) or for the group of interfaces on the slot that
// if_type and if_num belong to (SYNC_SLOT_EDGES). *using_sync starts at 0 and stays 0 on ERROR, so
// the return code has to be checked first.
int SYNC_isEdgeUsingSyncClock(int *using_sync, int own_slot, int slot, int if_type, int if_num, int check_type)
{
    *using_sync = 0;
    if (slot != own_slot) {
        if (SYNC_isStandalone() == 1) {
            log_err("ERROR: SYNC_isEdgeUsingSyncClock - got illegal slot # in standalone unit.");
            return ERROR;
        }
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, 0, &alive) != OK)
            return ERROR;
        // A slot without a live unit uses no clock. Returning here also avoids remote reads to a
        // unit that could not answer.
        if (alive != 1)
            return OK;
    }
    SyncClockSettings c;
    if (sync_clock_settings(slot == own_slot ? 0 : slot, &c) != OK)
        return sync_unexpected("RM_IntGet(slot, clock settings)", __LINE__);
    if (check_type == SYNC_SPECIFIC_EDGE) {
        switch (if_type) {
        case SYNC_IF_TYPE_LINE:
            *using_sync = c.port == if_num && c.port_sync ? 1 : 0;
            break;
        case SYNC_IF_TYPE_RADIO_VC:
            *using_sync = if_num > 0 && c.channel == if_num ? 1 : 0;
            break;
        case SYNC_IF_TYPE_STM_LINE:
            *using_sync = c.vc > 0 && c.vc == if_num ? 1 : 0;
            break;
        case SYNC_IF_TYPE_PW_LINE:
            *using_sync = c.pw_line > 0 && c.pw_line == if_num ? 1 : 0;
            break;
        case SYNC_IF_TYPE_STM_PHY:
            *using_sync = c.stm_port ? 1 : 0;
            break;
        case SYNC_IF_TYPE_PW_REF:
            *using_sync = c.pw_ref ? 1 : 0;
            break;
        default:
            log_err("ERROR: SYNC_isEdgeUsingSyncClock - Unknown edge type");
            return ERROR;
        }
        return OK;
    }
    if (check_type != SYNC_SLOT_EDGES) {
        log_err("ERROR: SYNC_isEdgeUsingSyncClock - unknown checkType");
        return ERROR;
    }
    int ext = SYNC_is_slot_extension(slot);
    // The result has three values: ERROR, 0 for a main unit and 1 for an extension. ERROR must be
    // filtered out first, since the comparisons below would take it for neither kind.
    if (ext == ERROR) {
        log_err("ERROR: SYNC_isEdgeUsingSyncClock - problem with slot number");
        return ERROR;
    }
    if (if_type == SYNC_IF_TYPE_RADIO_VC) {
        *using_sync = c.channel > 0 ? 1 : 0;
    } else if ((is_line(if_type) || if_type == SYNC_IF_TYPE_ETH) && ext == 0) {
        *using_sync = if_num > 16 ? ((c.port_sync && c.port > 16) || c.vc > 0 || c.pw_line > 0 || c.pw_ref)
                                  : (c.port_sync && c.port >= 1 && c.port <= 16);
    } else {
        *using_sync = (c.port_sync && (ext == 1 || c.port > 16)) || c.stm_port || c.vc > 0 || c.pw_line > 0 || c.pw_ref;
    }
    return OK;
}

// An interface is free when it is neither a sync source nor a taker of the sync clock; the second
// question is asked only if the first finds nothing. *is_free is preset to 1 and keeps that value
// on ERROR, so the return code decides first.
int SYNC_isGlobalIntefaceFree(int *is_free, int slot, int if_type, int if_num)
{
    *is_free = 1;
    int instance = 0, using_sync = 0;
    if (SYNC_isEdgeUsedBySyncSource(&instance, slot, if_type, if_num) != OK)
        return ERROR;
    if (instance == 0 &&
        SYNC_isEdgeUsingSyncClock(&using_sync, sync_own_slot(), slot, if_type, if_num, SYNC_SPECIFIC_EDGE) != OK)
        return ERROR;
    *is_free = instance == 0 && using_sync == 0 ? 1 : 0;
    return OK;
}

// A set bit means available, and this function only clears bits, so the caller fills the maps
// beforehand. Null maps are skipped. *used_radio_vcs is added to, not reset, so it needs a
// starting value.
int SYNC_update_available_interfaces_bitmasks(ENTITY_ID, uint8_t *avail_tdm, uint8_t *avail_sdh,
                                              uint8_t *avail_radio, uint8_t *avail_pw, uint8_t *src_tdm,
                                              uint8_t *src_sdh, uint8_t *, uint8_t *src_pw, uint8_t *clk_tdm,
                                              uint8_t *clk_sdh, uint8_t *, uint8_t *clk_pw, int *used_radio_vcs)
{
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK)
            return sync_unexpected("DM_BufferGetByName(id, LOCAL_SYNC_SOURCE, n)", __LINE__);
        if (rec.valid != 1)
            continue;
        int num = int(rec.sync_edge.IfNum);
        switch (rec.sync_edge.IfType) {
        case SYNC_IF_TYPE_LINE:
            // An existing source is removed from the available and clock maps but stays in the
            // source map. The clock settings further down clear all three.
            bit_clear(avail_tdm, num), bit_clear(clk_tdm, num);
            break;
        case SYNC_IF_TYPE_RADIO_VC:
            // The counter rises only if a bit map was given and the number is valid, because
            // bit_clear returns false otherwise.
            if (bit_clear(avail_radio, num) && used_radio_vcs != nullptr)
                ++*used_radio_vcs;
            break;
        case SYNC_IF_TYPE_STM_LINE:
            bit_clear(avail_sdh, num), bit_clear(clk_sdh, num);
            break;
        case SYNC_IF_TYPE_PW_LINE:
            bit_clear(avail_pw, num), bit_clear(clk_pw, num);
            break;
        case SYNC_IF_TYPE_STM_PHY:
        case SYNC_IF_TYPE_PW_REF:
        case SYNC_IF_TYPE_ETH:
            break;
        default:
            DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SPECIFIC,
                      "SYNC_update_available_interfaces_bitmasks: ERROR - unknown IfType (%d) in Sync Source[1] \n",
                      int(rec.sync_edge.IfType));
        }
    }
    SyncClockSettings c;
    if (sync_clock_settings(0, &c) != OK)
        return sync_unexpected("sync_clock_settings(own slot)", __LINE__);
    // A chosen port alone does not block the line; its clock source must be sync as well.
    if (c.port_sync)
        bit_clear(avail_tdm, c.port), bit_clear(src_tdm, c.port), bit_clear(clk_tdm, c.port);
    if (c.vc > 0)
        bit_clear(avail_sdh, c.vc), bit_clear(src_sdh, c.vc), bit_clear(clk_sdh, c.vc);
    if (c.channel > 0 && bit_clear(avail_radio, c.channel) && used_radio_vcs != nullptr)
        ++*used_radio_vcs;
    if (c.pw_line > 0)
        bit_clear(avail_pw, c.pw_line), bit_clear(src_pw, c.pw_line), bit_clear(clk_pw, c.pw_line);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Interface existence and source records

namespace {

// The highest interface number of a type on a slot's unit (0: this unit), read from this
// unit's settings or the shelf manager's per-slot counts; -1 when the unit has no interface
// of that type.
int edge_limit(int slot, int if_type, uint32_t *limit)
{
    // Only 0 stands for this unit here. Callers turn the unit's own slot number into 0 first,
    // otherwise its limits would come from the shelf manager's counts.
    bool own = slot == 0;
    uint32_t v = 0;
    *limit = 0;
    switch (if_type) {
    case SYNC_IF_TYPE_LINE:
        if (!own)
            return slot_limit(slot, "TDM-interfaces", limit);
        *limit = sync_setting("/platform/max-physical-ports");
        return OK;
    case SYNC_IF_TYPE_RADIO_VC:
        if (!own)
            return slot_limit(slot, "radio-interfaces", limit);
        *limit = RADIO_is_enabled() == 1 ? sync_setting("/radio/max-available-tdm-cap") : 0;
        return OK;
    case SYNC_IF_TYPE_STM_LINE:
    case SYNC_IF_TYPE_STM_PHY:
        // An admin value of 3 rules the type out. On another slot an unreadable value does too,
        // while on this unit a missing setting reads as 0 and the board check below decides.
        if (own ? sync_setting("/interfaces/sdh/stm1/admin") == 3
                : (sync_slot_get(slot, "/interfaces/sdh/stm1/admin", &v) != OK || v == 3))
            return ERROR;
        // This unit's VC count is the STM-1 interface's, while its board is fitted.
        if (own)
            *limit = STM1_checkDB() == OK ? uint32_t(STM1_get_max_num_of_vc()) : 0;
        else if (slot_limit(slot, "sdh-interfaces", limit) != OK)
            return ERROR;
        // The physical interface carries no number, so its limit becomes 0 once the VC count has
        // shown that a board is present. Number 0 then passes edge_within_limit and 1 fails.
        if (if_type == SYNC_IF_TYPE_STM_PHY) {
            if (*limit == 0) {
                log_err("In SYNC_isEdgeLegal No STM board installed");
                return ERROR;
            }
            *limit = 0;
        }
        return OK;
    case SYNC_IF_TYPE_PW_LINE:
    case SYNC_IF_TYPE_PW_REF:
        // Another slot needs a readable board type of 16, and then allows PW lines up to 16 and
        // for the reference number 0 only. The local limit is the largest int, so it refuses no
        // number.
        if (own ? !sync_has_pw_card() : (sync_slot_get(slot, "platform/daughter-board/board-type", &v) != OK || v != 16))
            return ERROR;
        // On this unit only the card counts.
        *limit = own ? 0x7FFFFFFFu : if_type == SYNC_IF_TYPE_PW_LINE ? 16 : 0;
        return OK;
    case SYNC_IF_TYPE_ETH:
        // The limit stays 0, so Ethernet is accepted with number 0 and refused with 1.
        return OK;
    default:
        log_err("In SYNC_isEdgeLegal Get maxIfOnSlot failed");
        return ERROR;
    }
}

// Checks the upper bound only: 0 and negative numbers pass. SYNC_verifyIfNum holds the lower
// bound.
int edge_within_limit(int slot, int if_type, int if_num)
{
    uint32_t limit = 0;
    if (edge_limit(slot, if_type, &limit) != OK)
        return ERROR;
    if (if_num > int(limit)) {
        log_err("In SYNC_isEdgeLegal maxIfOnSlot=%d, ifNum=%d", int(limit), if_num);
        return ERROR;
    }
    return OK;
}

}  // namespace

int SYNC_isLocalEdgeLegal(ENTITY_ID, int if_type, int if_num) { return edge_within_limit(0, if_type, if_num); }

// On an extension every edge is accepted unchecked. A standalone main unit takes slot 0 only, and
// one in a shelf takes slots 1 to 6.
int SYNC_isEdgeLegal(ENTITY_ID, int slot, int if_type, int if_num)
{
    if (sync_unit_is_extension())
        return OK;
    bool standalone = SYNC_isStandalone() == 1;
    if ((standalone && slot != 0) || (!standalone && (slot < 1 || slot > 6))) {
        log_err("ERROR: SYNC_isEdgeLegal - slot requested (%d) in standalone unit is not Standalone (0)!", slot);
        return ERROR;
    }
    // The own slot becomes 0 so that the limits come from this unit's settings rather than the
    // shelf manager.
    return edge_within_limit(standalone || slot == sync_own_slot() ? 0 : slot, if_type, if_num);
}

// A source that comes from a trail needs a positive number whatever its type. Without a trail,
// types up to SYNC_IF_TYPE_PW_LINE need a positive number and the later ones exactly 0. Ethernet
// with number 1, for example, is refused unless a trail index is set.
int SYNC_verifyIfNum(const SYNC_SOURCE *source)
{
    int num = int(source->sync_edge.IfNum);
    if (source->trail_index > 0)
        return num > 0 ? OK : ERROR;
    if (source->sync_edge.IfType <= SYNC_IF_TYPE_PW_LINE) {
        if (num <= 0) {
            DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SYNC_SRC,
                      "SYNC_verifyIfNum - ERROR - IfNum <= 0 in a line type \n");
            return ERROR;
        }
        return OK;
    }
    return num == 0 ? OK : ERROR;
}

int SYNC_isSyncSourceValid(const SYNC_SOURCE *source)
{
    uint32_t slot = source->sync_edge.SlotId;
    if (SYNC_isStandalone() == 1 ? slot != 0 : (slot < 1 || slot > 6))
        return ERROR;
    // The type range must be checked before the number, as SYNC_verifyIfNum would accept an
    // unknown high type with number 0.
    if (source->sync_edge.IfType > SYNC_IF_TYPE_PW_REF)
        return ERROR;
    return SYNC_verifyIfNum(source);
}

// Checks go from cheap to specific: live slot, board subtype, regenerator admin, Ethernet port
// admin. Each refusal sets its own error number, while a failed settings read is only logged. Both
// return ERROR, so the caller tells them apart by the error number alone.
int SYNC_isEthSyncSourceAllowed(ENTITY_ID, int slot)
{
    bool own = slot == 0 || slot == sync_own_slot();
    if (!own) {
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, 0, &alive) != OK || alive != 1) {
            CMD_printf("ERROR: Illegal slot (%d).\n", slot);
            DM_ErrnoSetForce(ERR_SYNC_ILLEGAL_SLOT);
            return ERROR;
        }
    }
    if ((own ? INVENTORY_IsBoardSubTypeAbove4() : INVENTORY_IsBoardSubTypeAbove4Slot(slot)) != 1) {
        CMD_printf("ERROR: Eth cannot be set as Sync Source in this Hw version.\n");
        DM_ErrnoSetForce(ERR_SYNC_NO_SYNCE);
        return ERROR;
    }
    uint32_t v = 0;
    if (sync_slot_get(slot, "/interfaces/sync/sync-source-regenerator-admin", &v) != OK) {
        log_err("ERROR in SYNC_set_sync_source: DM_IntGet(SYNC/SYNC_ETHERNET_REGENERATOR_ADMIN) failed");
        return ERROR;
    }
    // The two admin tests run opposite ways: the regenerator must be at 3, its disabled value,
    // while the Ethernet port must not be.
    if (v != 3) {
        CMD_printf("ERROR: Eth cannot be set as Sync Source when Regenerator Admin is Enabled.\n");
        DM_ErrnoSetForce(ERR_SYNC_REGENERATOR);
        return ERROR;
    }
    if (sync_slot_get(slot, "/interfaces/ethernet/bridge/eth-port[1]/admin", &v) != OK) {
        log_err("ERROR in SYNC_set_sync_source: DM_IntGet(ETH/CLOCK_RECOVERY_PORT) failed");
        return ERROR;
    }
    if (v == 3) {
        DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SYNC_SRC, "DEBUG: SYNC_set_sync_source - Eth port admin is disabled.\n");
        DM_ErrnoSetForce(ERR_SYNC_IF_DISABLED);
        return ERROR;
    }
    return OK;
}

int SYNC_isSameEdge(const SYNC_EDGE *a, const SYNC_EDGE *b)
{
    return a->SlotId == b->SlotId && a->IfType == b->IfType && a->IfNum == b->IfNum ? 1 : 0;
}

// Priority, quality and the valid mark count as well as the edge, so a source whose quality alone
// changed compares as different. Two empty records match only if their remaining compared fields
// agree.
int SYNC_isSameSyncSource(const SYNC_SOURCE *a, const SYNC_SOURCE *b)
{
    return a->valid == b->valid && a->trail_index == b->trail_index && SYNC_isSameEdge(&a->sync_edge, &b->sync_edge) &&
                   a->priority == b->priority && a->quality == b->quality
               ? 1
               : 0;
}
