// The unit's share of the trails in its own cross-connect: the LUT entries that connect each
// local edge to backplane (LVDS) time slots in both directions, the trail ids sent on its
// lines and the state of its ports, written from one local row when its id is set.
#define DM_LOG_FILE "Trails/trails_program"
#include "Trails/trails_internal.h"

#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "STM1/STM1.h"
#include "engine/vrex.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t DBG = TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG;
constexpr int PW_LINE_OFFSET = 16;
constexpr int END_STEP_PACING_MS = 100;

// The number is tested as signed, so 0 and a value with the top bit set, such as 0xFFFFFFFF read
// as -1, both mean that the edge is not on this unit.
bool local(const TRAILS_TrailEdgeStruct &e) { return int32_t(e.IfNum) > 0; }

// The bound check keeps an unexpected type from indexing past the name table when it is logged.
const char *type_text(uint32_t type) { return type < TRAILS_IF_TYPE_LAST ? TRAILS_IfTypeStrList[type] : "unknown"; }

// Logs the failed call and gives -1, so a caller can report and return in one statement.
int hw_failed(const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d", call, DM_LOG_FILE, line);
    return -1;
}

// The port state of an edge: a line's E1/T1 port enabled, a pseudowire TDM port assigned,
// while the trail is on and operational.
int set_port_state(ENTITY_ID id, const TRAILS_TrailEdgeStruct &e, int row, bool on, uint32_t flags = DO_DEF)
{
    // Edges of other types, such as radio and stm-1, match neither branch below and return 0
    // without a write.
    char path[TRAILS_PATH_BUF];
    if (e.IfType == TRAILS_IF_TYPE_LINE) {
        std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%u]/admin", e.IfNum);
        DM_LogMsg(id, DBG, "TRAIL_SetLocalTrail: %s E1T1[%d] Trail[%d] <%s>\n", on ? "ENABLE" : "DISABLE",
                  int(e.IfNum), row, path);
        // The admin value is 2 for an enabled port and 3 for a disabled one, unlike the 1 and 0
        // used for the pseudowire assignment below.
        if (DM_IntSet(path, on ? 2 : 3, flags) != OK)
            return hw_failed("DM_IntSet(e1t1-port admin)", __LINE__);
    } else if (e.IfType == TRAILS_IF_TYPE_PW_TDM_PORT) {
        std::snprintf(path, sizeof path, "/interfaces/pwc/tdm-ports/assigned[%u]", e.IfNum);
        DM_LogMsg(id, DBG, "TRAIL_SetLocalTrail: %s PW[%d] Trail[%d] <%s>\n", on ? "ASSIGNED" : "NO ASSIGNED",
                  int(e.IfNum), row, path);
        if (DM_IntSet(path, on ? 1 : 0, flags) != OK)
            return hw_failed("DM_IntSet(tdm-ports assigned)", __LINE__);
    }
    return 0;
}

// What one call of TRAIL_SetLocalTrail writes with: the enable word, the activation, the id.
struct Ctx {
    ENTITY_ID id;
    int row;
    TRAILS_TrailStruct *t;
    bool enable;
    uint32_t activation;
    // A reserved trail can be enabled and still not be on. The LUT writes get the two conditions
    // as separate flags, while the port state and RDI handling follow this combined one.
    bool on() const { return enable && activation == TRAILS_ACTIVATION_OPERATIONAL; }
};

// The pause after a row paces trails that reach the cross-connect. A row whose every LUT
// line and radio bit already held what it wrote (the tables the hardware kept over a warm
// start, when the unit re-creates its trails) changed nothing there and needs none. An
// stm-1 edge's tables are the STM-1 board's, not compared: its rows are paced always, as are
// rows that wrote no line (a reserved trail).
// The tally of one row's writes, ended however the row's programming ends.
struct RowTally {
    // Begins counting before the row's first LUT write. The destructor ends the tally on the early
    // error returns of TRAIL_SetLocalTrail; on success reached_cross_connect has already taken it.
    RowTally() { HW_API_XC_LutTallyBegin(); }
    ~RowTally() { HW_API_XC_LutTallyTake(); }
    // A copy would end the same tally a second time when destroyed.
    RowTally(const RowTally &) = delete;
    RowTally &operator=(const RowTally &) = delete;
};

// Takes the tally, so it must come after all the row's writes.
bool reached_cross_connect(const TRAILS_TrailStruct &t)
{
    HW_API_XC_LutTally tally = HW_API_XC_LutTallyTake();
    for (const TRAILS_TrailEdgeStruct *e : {&t.SrcEdge, &t.DestEdgeList[1], &t.DestEdgeList[2]})
        if (local(*e) && e->IfType == TRAILS_IF_TYPE_STM1)
            return true;
    // Four writes that all matched give changed 0 and held 4, so there is no pause. One changed
    // line out of four gives a pause, and so does a row with no counted write, where both are 0.
    return tally.changed > 0 || tally.held == 0;
}

// Passes the row's enable word and activation along with the edge. It returns 0 on success, so
// callers chain these helpers with || and stop at the first failure.
int if_to_lvds(const Ctx &c, const TRAILS_TrailEdgeStruct &e, int ts, int multicast = 0, uint32_t path = 0,
               int sncp_abr = 0)
{
    return TRAILS_ConfigureIfToLvds(c.id, &e, ts, c.enable ? 1 : 0, c.activation, multicast, path, sncp_abr);
}

// The defaults suit an edge without protection: the slot is forced active and the SNCP flag is
// off. The SNCP source passes both explicitly.
int lvds_to_if(const Ctx &c, const TRAILS_TrailEdgeStruct &e, int ts, int force_active = 1, int sncp = 0,
               uint32_t path = 0)
{
    return TRAILS_ConfigureLvdsToIf(c.id, &e, ts, c.enable ? 1 : 0, c.activation, force_active, sncp, path);
}

// Sends the id now held in the trail record, so the record must already carry the new id.
int trail_id(const Ctx &c, const TRAILS_TrailEdgeStruct &e)
{
    return TRAILS_SetTrailId(c.id, e.IfType, e.IfNum, c.t->Id, c.activation);
}

// The RDI handling of an stm-1 edge: the board FPGA's LVDS-to-line detection armed and the
// mapper's disarmed while the trail is on, the other way round otherwise. Failures are only
// logged.
constexpr int LVDS2LINE_RDI_DETECTION = 1, LINE2LVDS_RDI_DETECTION = 0;
void rdi_pair(const Ctx &c, const TRAILS_TrailEdgeStruct &e, int fpga_ts, int mapper_ts, bool mapper_first)
{
    if (e.IfType != TRAILS_IF_TYPE_STM1)
        return;
    // Exactly one side is armed after a successful pair: an operational enabled trail gives fpga 1
    // and mapper 0, anything else gives fpga 0 and mapper 1.
    int vc = int(e.IfNum), fpga = c.on() ? 1 : 0, mapper = c.on() ? 0 : 1;
    auto fpga_call = [&] {
        if (STM1_Handle_RDI_interrupts(vc, LVDS2LINE_RDI_DETECTION, fpga, fpga_ts) != 0)
            hw_failed("STM1_Handle_RDI_interrupts(LVDS2LINE_RDI_DETECTION)", __LINE__);
    };
    auto mapper_call = [&] {
        if (STM1_Handle_RDI_interrupts(vc, LINE2LVDS_RDI_DETECTION, mapper, mapper_ts) != 0)
            hw_failed("STM1_Handle_RDI_interrupts(LINE2LVDS_RDI_DETECTION)", __LINE__);
    };
    // The order is the caller's choice: unicast asks for the mapper first on a source and the FPGA
    // first on a destination. The second call is made even if the first one failed.
    if (mapper_first) {
        mapper_call();
        fpga_call();
    } else {
        fpga_call();
        mapper_call();
    }
}

int unicast(const Ctx &c)
{
    const TRAILS_TrailEdgeStruct &src = c.t->SrcEdge, &dst = c.t->DestEdgeList[1];
    const uint8_t *ts = c.t->TimeSlots.TS;
    // Codes which ends are on this unit: 1 is the source only, 16 the destination only, 17 both.
    // With 0 no branch matches and the row succeeds without a write.
    int l = (local(src) ? 1 : 0) + (local(dst) ? 16 : 0);
    if (l == 16) {
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Unicast is in two different slot IDs, this is the Dest.\n");
        // With one end here, that edge uses the first slot for both directions, and the other end
        // does the same on its own unit.
        if (if_to_lvds(c, dst, ts[0]) || lvds_to_if(c, dst, ts[0]) || trail_id(c, dst) ||
            set_port_state(c.id, dst, c.row, c.on()))
            return -1;
    } else if (l == 1) {
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Unicast is in two different slot IDs, this is the Src.\n");
        if (if_to_lvds(c, src, ts[0]) || lvds_to_if(c, src, ts[0]) || trail_id(c, src) ||
            set_port_state(c.id, src, c.row, c.on()))
            return -1;
    } else if (l == 17) {
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Unicast is in same slot ID.\n");
        int n = c.t->TimeSlots.NumOfTS;
        if (n == 1) {
            DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Src and Dest are a different Type.\n");
            // One slot serves both directions: each edge writes to ts[0] and reads from ts[0].
            // With slot 12 in the list, all four entries are on slot 12.
            if (if_to_lvds(c, src, ts[0]) || lvds_to_if(c, dst, ts[0]) || if_to_lvds(c, dst, ts[0]) ||
                lvds_to_if(c, src, ts[0]))
                return -1;
        } else if (n == 2) {
            DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Src and Dest are the same Type.\n");
            // Two slots keep the directions apart. With slots 12 and 13, the source sends on 12
            // where the destination receives, and the destination sends on 13 where the source
            // receives.
            if (if_to_lvds(c, src, ts[0]) || lvds_to_if(c, dst, ts[0]) || if_to_lvds(c, dst, ts[1]) ||
                lvds_to_if(c, src, ts[1]))
                return -1;
        } else {
            // Any other slot count has no defined layout, so the row fails before trail ids or
            // port states are written.
            log_err("LOCAL_TRAIL_DOT_ID_Set(): Error setting a unicast trail. TSNum(%d) Src(%s/%d) Dest(%s/%d)", n,
                    type_text(src.IfType), int(src.IfNum), type_text(dst.IfType), int(dst.IfNum));
            return -1;
        }
        if (trail_id(c, src) || trail_id(c, dst) || set_port_state(c.id, src, c.row, c.on()) ||
            set_port_state(c.id, dst, c.row, c.on()))
            return -1;
    }
    // Only one edge gets the RDI pair. The source is tested first, so a destination is handled
    // only when the source is not a local stm-1 edge.
    if (local(src) && src.IfType == TRAILS_IF_TYPE_STM1)
        rdi_pair(c, src, ts[0], ts[0], true);
    else if (local(dst) && dst.IfType == TRAILS_IF_TYPE_STM1)
        rdi_pair(c, dst, ts[0], ts[0], false);
    return 0;
}

// The first R slots of the list carry the source; R is the row's demand, at most the slots
// the list holds.
int multicast(const Ctx &c, int req_ts)
{
    const TRAILS_TrailStruct &t = *c.t;
    const uint8_t *ts = t.TimeSlots.TS;
    DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Confiugre Local Multicast: %s.\n", t.Id);
    // The demand is cut to what the list can supply: a demand of 3 with 2 listed slots gives 2.
    // The second limit protects the index into TS if the stored count is too large.
    int r = req_ts;
    if (r > t.TimeSlots.NumOfTS)
        r = t.TimeSlots.NumOfTS;
    if (r > TRAILS_MAX_TS_PER_TRAIL)
        r = TRAILS_MAX_TS_PER_TRAIL;
    if (local(t.SrcEdge)) {
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Configuring Local Multicast Source.\n");
        // A demand of 0 is treated like 1, so a local source is still written on the first slot.
        if (r <= 1) {
            if (if_to_lvds(c, t.SrcEdge, ts[0]))
                return -1;
        } else {
            // Every write but the last carries the multicast flag: three slots are written with 1,
            // 1, 0.
            for (int i = 0; i < r; i++)
                if (if_to_lvds(c, t.SrcEdge, ts[i], i < r - 1 ? 1 : 0))
                    return -1;
        }
        if (trail_id(c, t.SrcEdge) || set_port_state(c.id, t.SrcEdge, c.row, c.on()))
            return -1;
    }
    // Counts the line and pseudowire destinations found on this unit, so a destination elsewhere
    // uses up no slot. If only destination 2 is local, it reads ts[0].
    int k = 0;
    for (int d = 1; d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
        if (!local(e) || (e.IfType != TRAILS_IF_TYPE_LINE && e.IfType != TRAILS_IF_TYPE_PW_TDM_PORT))
            continue;
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Configuring Local Multicast Line Dest %d In Timeslot %d.\n", d,
                  ts[k]);
        if (lvds_to_if(c, e, ts[k]))
            return -1;
        // Line and pseudowire destinations send nothing into the slots here, but their outgoing
        // trail id is still set, with the pseudowire offset applied by hand because the hardware
        // call is made directly.
        int line = int(e.IfNum) + (e.IfType == TRAILS_IF_TYPE_PW_TDM_PORT ? PW_LINE_OFFSET : 0);
        if (HW_API_XC_SetTrailIdLineToLvds(line, t.Id, int(c.activation)) != 0)
            return hw_failed("HW_API_XC_SetTrailIdLineToLvds", __LINE__);
        if (set_port_state(c.id, e, c.row, c.on()))
            return -1;
        k++;
    }
    // Radio destinations count from the first slot again, so they can share it with a line. A line
    // as destination 1 and a radio as destination 2 both read ts[0], while two lines read ts[0]
    // and ts[1].
    k = 0;
    for (int d = 1; d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
        if (!local(e) || e.IfType != TRAILS_IF_TYPE_RADIO)
            continue;
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Configuring Local Multicast Radio Dest %d In Timeslot %d.\n",
                  d, ts[k]);
        if (lvds_to_if(c, e, ts[k]))
            return -1;
        k++;
    }
    return 0;
}

// The line of the bus each SNCP source write uses: first and second write, their paths.
bool abr_writes(const TRAILS_TrailStruct &t, int w[2], uint32_t p[2])
{
    const uint8_t *ts = t.TimeSlots.TS;
    const uint32_t PRI = TRAILS_PROTECTED_PATH_TYPE_PRIMARY, SEC = TRAILS_PROTECTED_PATH_TYPE_SECONDARY;
    // The choice has to match the slots on which the destinations listen, as given by
    // TRAILS_ObtainSNCPDestLvdsToIfTS. For any other count w and p stay unset, and the caller must
    // test the result before using them.
    switch (t.TimeSlots.NumOfTS) {
    case 2: w[0] = ts[0], p[0] = PRI, w[1] = ts[1], p[1] = SEC; return true;
    case 3:
        // Take slots 20, 21, 22. With an stm-1 first destination and a radio second, the first
        // listens on 22 and the second on 21, so the secondary path is written on 21 and the
        // primary on 22. With another type first, the primary goes on 20 and the secondary on 22.
        if (t.DestEdgeList[1].IfType != TRAILS_IF_TYPE_STM1)
            w[0] = ts[0], p[0] = PRI, w[1] = ts[2], p[1] = SEC;
        else
            w[0] = ts[1], p[0] = SEC, w[1] = ts[2], p[1] = PRI;
        return true;
    // With slots 20 to 23 the destinations send on 20 and 21, so the source sends on 22 for the
    // primary path and 23 for the secondary.
    case 4: w[0] = ts[2], p[0] = PRI, w[1] = ts[3], p[1] = SEC; return true;
    default: return false;
    }
}

// Programs the local protected destinations first and then the source, if it is on this unit. Each
// destination sends on its own slot, ts[0] or ts[1], and these are the two slots from which the
// source receives.
int sncp(const Ctx &c)
{
    TRAILS_TrailStruct &t = *c.t;
    const uint8_t *ts = t.TimeSlots.TS;
    DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): Configure Local SNCP trail: %s.\n", t.Id);
    for (int p = 1; p <= 2; p++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[p];
        if (!local(e))
            continue;
        int rx = -1;
        // A failure is only logged here: rx keeps its -1, and the checks below then skip the
        // receive entry and the RDI pair.
        if (TRAILS_ObtainSNCPDestLvdsToIfTS(c.id, &t, p, &rx) != 0)
            TRAILS_Unexpected("TRAILS_ObtainSNCPDestLvdsToIfTS", __LINE__);
        DM_LogMsg(c.id, DBG, p == 1 ? "LOCAL_TRAIL_DOT_ID_Set(): SNCP primary destination TS: IfToLvds(%d) LvdsToIf(%d).\n"
                                    : "LOCAL_TRAIL_DOT_ID_Set(): SNCP secondary destination TS: IfToLvds(%d) LvdsToIf(%d).\n",
                  ts[p - 1], rx);
        if (if_to_lvds(c, e, ts[p - 1]))
            return -1;
        // Without a receive slot (a list of other than two to four slots) the receive entry
        // is left out rather than written on a guessed slot.
        if (rx >= 0 && lvds_to_if(c, e, rx))
            return -1;
        if (set_port_state(c.id, e, c.row, c.on()) || trail_id(c, e))
            return -1;
        if (rx >= 0)
            rdi_pair(c, e, rx, ts[0], false);
    }
    if (!local(t.SrcEdge))
        return 0;
    const TRAILS_TrailEdgeStruct &src = t.SrcEdge;
    // Leaves the source's LUT entries alone when both receive paths already match. Only a result
    // of 1 skips the writes; a failed check gives -1 and goes on to write them. Disabling never
    // takes this shortcut, since the entries must then be changed.
    if (c.enable && TRAILS_IsSNCPSourceConfigured(c.id, ts[0], ts[1], &t) == 1) {
        DM_LogMsg(c.id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): SNCP source already configured. HW not configured.\n");
        // The check covered only the receive entries, so the trail id and port state are still
        // refreshed for line and pseudowire sources.
        if (src.IfType == TRAILS_IF_TYPE_LINE) {
            if (HW_API_XC_SetTrailIdLineToLvds(int(src.IfNum), t.Id, int(c.activation)) != 0)
                return hw_failed("HW_API_XC_SetTrailIdLineToLvds", __LINE__);
            return set_port_state(c.id, src, c.row, c.on(), DO_MEM);
        }
        if (src.IfType == TRAILS_IF_TYPE_PW_TDM_PORT) {
            if (HW_API_XC_SetTrailIdLineToLvds(int(src.IfNum) + PW_LINE_OFFSET, t.Id, int(c.activation)) != 0)
                return hw_failed("HW_API_XC_SetTrailIdLineToLvds", __LINE__);
            return set_port_state(c.id, src, c.row, c.on());
        }
        return 0;
    }
    const uint32_t PRI = TRAILS_PROTECTED_PATH_TYPE_PRIMARY, SEC = TRAILS_PROTECTED_PATH_TYPE_SECONDARY;
    if (t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR) {
        int w[2];
        uint32_t p[2];
        // The first write carries the multicast flag and the second does not, and both carry the
        // ABR flag. With a slot count abr_writes does not know, the send entries are left out and
        // only the receive entries below are written.
        if (abr_writes(t, w, p) && (if_to_lvds(c, src, w[0], 1, p[0], 1) || if_to_lvds(c, src, w[1], 0, p[1], 1)))
            return -1;
        // The primary is written as forced active, then the secondary without force, then the
        // primary again without force. The order matters: the primary stays forced while the
        // secondary is written, and neither remains forced at the end.
        if (lvds_to_if(c, src, ts[0], 1, 1, PRI) || lvds_to_if(c, src, ts[1], 0, 1, SEC) ||
            lvds_to_if(c, src, ts[0], 0, 1, PRI))
            return -1;
    } else {
        int n = t.TimeSlots.NumOfTS;
        if (n <= 1) {
            if (if_to_lvds(c, src, ts[0]))
                return -1;
        } else {
            // Without ABR the source sends on every listed slot, again with the multicast flag on
            // all but the last: two slots get 1 and 0.
            for (int i = 0; i < n && i < TRAILS_MAX_TS_PER_TRAIL; i++)
                if (if_to_lvds(c, src, ts[i], i < n - 1 ? 1 : 0))
                    return -1;
        }
        // The same three steps as in the ABR case, but with the path argument left at its default.
        if (lvds_to_if(c, src, ts[0], 1, 1) || lvds_to_if(c, src, ts[1], 0, 1) || lvds_to_if(c, src, ts[0], 0, 1))
            return -1;
    }
    if (trail_id(c, src) || set_port_state(c.id, src, c.row, c.on()))
        return -1;
    // Reached only when the source entries were written on this call, because the already
    // configured case returned earlier.
    if (DM_SetParamSelf(c.id, "local-trail.protected-force-active", c.row, DO_DEF) != OK)
        return hw_failed("DM_SetParamSelf(local-trail.protected-force-active)", __LINE__);
    return 0;
}

uint32_t read_local(ENTITY_ID id, const char *name, int row)
{
    // Starts at 0, so a failed read that leaves it alone is logged and yields 0.
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, row, &v, DO_DEF) != OK)
        TRAILS_Unexpected(name, __LINE__);
    return v;
}

}  // namespace

// Writes the entry that carries an edge's signal into a backplane slot, picking the hardware call
// by interface type. The arguments are plain 0 or 1 values, or path and activation codes, and are
// turned into hardware flags here, so callers never pass flag bits.
int TRAILS_ConfigureIfToLvds(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int ts, int enabled,
                             uint32_t activation, int multicast, uint32_t path, int sncp_abr)
{
    if (edge == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    // A slot outside the range is skipped and reported as success, so one bad entry does not stop
    // the remaining writes of the row.
    if (ts >= TRAILS_NUM_OF_TIME_SLOTS || ts < 0) {
        DM_LogMsg(id, DBG, "In TRAILS_ConfigureIfToLvds: Ignoring TS %d\n", ts);
        return 0;
    }
    // Enable and activation are separate bits: a reserved trail that is enabled has the first set
    // and the second clear. Only the exact value 1 counts as enabled.
    int en = enabled == 1 ? HW_API_XC_LVDS_DPRAM_TS_ENABLE : 0;
    int act = activation == TRAILS_ACTIVATION_OPERATIONAL ? HW_API_XC_LVDS_DPRAM_HW_ACTIVE : 0;
    int mc = multicast == 1 ? HW_API_XC_MULTICAST : 0;
    int p = path == TRAILS_PROTECTED_PATH_TYPE_SECONDARY ? HW_API_XC_SECONDARY_PATH : 0;
    int abr = sncp_abr == 1 ? HW_API_XC_SNCP_ABR : 0;
    int num = int(edge->IfNum);
    DM_LogMsg(id, DBG, "TRAILS_ConfigureIfToLvds: IfNum(%d) TimeSlot(%d) enabled(%s) activation(%s) multicast(%d)\n", num,
              ts, enabled == 1 ? "enable" : "disable", act ? "operational" : "reserved", multicast);
    DM_LogMsg(id, DBG,
              "TRAILS_ConfigureIfToLvds: (%s) HWActivation(0x%x) EnDis(0x%x) HWMulticast(0x%x) Path(0x%x) "
              "SncpAbrEnDis(0x%x)\n",
              type_text(edge->IfType), act, en, mc, p, abr);
    switch (edge->IfType) {
    case TRAILS_IF_TYPE_RADIO:
        return HW_API_XC_SetVcToLvds(ts, num, en, act, mc, p, abr) == 0 ? 0 : hw_failed("HW_API_XC_SetVcToLvds", __LINE__);
    case TRAILS_IF_TYPE_LINE:
        return HW_API_XC_SetLineToLvds(ts, num, en, act, mc, p, abr) == 0 ? 0
                                                                           : hw_failed("HW_API_XC_SetLineToLvds", __LINE__);
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        return HW_API_XC_SetLineToLvds(ts, num + PW_LINE_OFFSET, en, act, mc, p, abr) == 0
                   ? 0
                   : hw_failed("HW_API_XC_SetLineToLvds", __LINE__);
    case TRAILS_IF_TYPE_STM1:
        // A reserved stm-1 edge writes nothing.
        if (!act)
            return 0;
        if (STM1_SetStmToLvds(ts, num, en, act, mc, p, abr) != 0)
            return hw_failed("STM1_SetStmToLvds", __LINE__);
        // The mapping type is set only after the LUT write succeeded. It receives the enable bits,
        // which are 0 when the trail is being removed.
        return STM1_set_trail_mapping_type(num, en) == 0 ? 0 : hw_failed("STM1_set_trail_mapping_type", __LINE__);
    default: return -1;
    }
}

// The opposite direction: writes the entry by which an edge receives from a backplane slot. It
// follows the same range rule and flag conversion as TRAILS_ConfigureIfToLvds.
int TRAILS_ConfigureLvdsToIf(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int ts, int enabled,
                             uint32_t activation, int force_active, int sncp, uint32_t path)
{
    if (edge == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    if (ts > TRAILS_NUM_OF_TIME_SLOTS - 1 || ts < 0) {
        DM_LogMsg(id, DBG, "In TRAILS_ConfigureLvdsToIf: Ignoring TS %d\n", ts);
        return 0;
    }
    int en = enabled == 1 ? HW_API_XC_LVDS_DPRAM_TS_ENABLE : 0;
    int act = activation == TRAILS_ACTIVATION_OPERATIONAL ? HW_API_XC_LVDS_DPRAM_HW_ACTIVE : 0;
    int fa = force_active == 1 ? HW_API_XC_FORCE_ACTIVE : 0;
    int sn = sncp == 1 ? HW_API_XC_SNCP : 0;
    // The path flag of this direction is a different constant from the one used when sending, so
    // the two must not be swapped.
    int p = path == TRAILS_PROTECTED_PATH_TYPE_SECONDARY ? HW_API_XC_PATH : 0;
    int num = int(edge->IfNum);
    DM_LogMsg(id, DBG,
              "TRAILS_ConfigureLvdsToIf: IfNum(%d) TimeSlot(%d) enabled(%s) activation(%s) forceActive(%d) SNCPEnable(%d)\n",
              num, ts, enabled == 1 ? "enable" : "disable", act ? "operational" : "reserved", force_active, sncp);
    DM_LogMsg(id, DBG, "TRAILS_ConfigureLvdsToIf: (%s) HWActivation(0x%x) EnDis(0x%x) HWForceActive(0x%x) SNCPBitMask(0x%x)\n",
              type_text(edge->IfType), act, en, fa, sn);
    switch (edge->IfType) {
    case TRAILS_IF_TYPE_RADIO:
        return HW_API_XC_SetLvdsToVc(ts, num, en, act, fa, sn, p) == 0 ? 0 : hw_failed("HW_API_XC_SetLvdsToVc", __LINE__);
    case TRAILS_IF_TYPE_LINE:
        return HW_API_XC_SetLvdsToLine(ts, num, en, act, fa, sn, p) == 0 ? 0
                                                                          : hw_failed("HW_API_XC_SetLvdsToLine", __LINE__);
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        return HW_API_XC_SetLvdsToLine(ts, num + PW_LINE_OFFSET, en, act, fa, sn, p) == 0
                   ? 0
                   : hw_failed("HW_API_XC_SetLvdsToLine", __LINE__);
    case TRAILS_IF_TYPE_STM1:
        // Unlike the sending direction, a reserved stm-1 edge is written here too, with the active
        // flag clear.
        return STM1_SetLvdsToStm(ts, num, en, act, fa, sn, p) == 0 ? 0 : hw_failed("STM1_SetLvdsToStm", __LINE__);
    default: return -1;
    }
}

// Sets the id an interface sends, with the active flag only for an operational trail. Radio edges
// have no id to write and count as success; an unknown type is an error.
int TRAILS_SetTrailId(ENTITY_ID, uint32_t if_type, uint32_t if_num, const char *trail_id, uint32_t activation)
{
    if (trail_id == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    int act = activation == TRAILS_ACTIVATION_OPERATIONAL ? HW_API_XC_LVDS_DPRAM_HW_ACTIVE : 0;
    switch (if_type) {
    case TRAILS_IF_TYPE_LINE:
    case TRAILS_IF_TYPE_PW_TDM_PORT: {
        int line = int(if_num) + (if_type == TRAILS_IF_TYPE_PW_TDM_PORT ? PW_LINE_OFFSET : 0);
        int err = HW_API_XC_SetTrailIdLineToLvds(line, trail_id, act);
        if (err != 0) {
            log_err("TRAILS_SetTrail_ID: Failed to set LINE trail_id:Err=%d, IfNum=%d, TrailId=%s, HA=%d", err,
                    int(if_num), trail_id, act);
            return -1;
        }
        return 0;
    }
    case TRAILS_IF_TYPE_STM1: {
        int err = STM1_set_trail_id(int(if_num), trail_id, act);
        if (err != 0) {
            log_err("TRAILS_SetTrail_ID: Failed to set STM-1 trail_id:Err=%d, IfNum=%d, TrailId=%s, HA=%d", err,
                    int(if_num), trail_id, act);
            return -1;
        }
        return 0;
    }
    case TRAILS_IF_TYPE_RADIO: return 0;
    default: log_err("TRAILS_SetTrail_ID: Invalid IfType(%d)", int(if_type)); return -1;
    }
}

// Reads the id received on a slot. No size is passed, so the caller's buffer must have room for a
// full trail id.
int TRAILS_GetTrailId(ENTITY_ID, uint32_t if_type, uint32_t if_num, int ts, char *buffer)
{
    if (buffer == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    int err;
    switch (if_type) {
    case TRAILS_IF_TYPE_LINE:
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        err = HW_API_XC_GetTrailIdLvdsToLine(int(if_num) + (if_type == TRAILS_IF_TYPE_PW_TDM_PORT ? PW_LINE_OFFSET : 0),
                                             ts, buffer);
        if (err != 0) {
            log_err("TRAILS_GetTrail_ID: Failed to get LINE trail_id:Err=%d, IfNum=%d, TimeSlot=%d", err, int(if_num), ts);
            return -1;
        }
        return 0;
    case TRAILS_IF_TYPE_STM1:
        // The stm-1 lookup goes by slot alone; the interface number appears only in the error
        // message.
        err = HW_API_STM_GetTrailId(ts, buffer);
        if (err != 0) {
            log_err("TRAILS_GetTrail_ID: Failed to get STM1 trail_id:Err=%d, IfNum=%d, TimeSlot=%d", err, int(if_num), ts);
            return -1;
        }
        return 0;
    // Succeeds without touching the buffer, so a caller that may ask for a radio edge has to
    // initialise it first.
    case TRAILS_IF_TYPE_RADIO: return 0;
    default: log_err("TRAILS_GetTrail_ID: Invalid IfType(%d)", int(if_type)); return -1;
    }
}

// Tells on which slot a protected destination, 1 or 2, listens. Any count other than two to four
// gives -1 and leaves the output unchanged.
int TRAILS_ObtainSNCPDestLvdsToIfTS(ENTITY_ID, const TRAILS_TrailStruct *trail, int dest, int *ts)
{
    if (trail == nullptr || ts == nullptr || dest < 1 || dest > 2) {
        TRAILS_CONDITION();
        return -1;
    }
    const uint8_t *list = trail->TimeSlots.TS;
    switch (trail->TimeSlots.NumOfTS) {
    // With two slots a destination listens where it sends: slots 20 and 21 give 20 for destination
    // 1 and 21 for destination 2.
    case 2: *ts = list[dest - 1]; return 0;
    // With slots 20, 21, 22 a radio destination keeps its own slot, 20 or 21, and any other type
    // listens on the shared third slot, 22.
    case 3: *ts = trail->DestEdgeList[dest].IfType == TRAILS_IF_TYPE_RADIO ? list[dest - 1] : list[2]; return 0;
    // With slots 20 to 23, destination 1 listens on 22 and destination 2 on 23, so sending and
    // receiving never share a slot.
    case 4: *ts = list[dest + 1]; return 0;
    default: return -1;
    }
}

// Asks the hardware whether both receive entries of the source already exist as wanted. Returns 1
// only if both do, 0 if one is absent or there is nothing to compare, and -1 on a failed query;
// callers must therefore test for 1 and not just for non-zero.
int TRAILS_IsSNCPSourceConfigured(ENTITY_ID, int primary_ts, int secondary_ts, const TRAILS_TrailStruct *trail)
{
    if (trail == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    const TRAILS_TrailEdgeStruct &src = trail->SrcEdge;
    if (!local(src))
        return 0;
    // The force bit is part of the comparison. If the primary is forced, its entry must carry the
    // bit and the secondary must not; if neither is forced, the expected mask is 0 for both.
    uint32_t forced = trail->ProtectedTrailData.ForceActiveTrail;
    const struct {
        int ts;
        uint16_t mask;
    } paths[2] = {
        {primary_ts, uint16_t(forced == TRAILS_PROTECTED_PATH_TYPE_PRIMARY ? HW_API_XC_FORCE_ACTIVE : 0)},
        {secondary_ts, uint16_t(forced == TRAILS_PROTECTED_PATH_TYPE_SECONDARY ? HW_API_XC_FORCE_ACTIVE : 0)},
    };
    int num = int(src.IfNum);
    for (const auto &p : paths) {
        int exists = 0, rc;
        switch (src.IfType) {
        case TRAILS_IF_TYPE_RADIO: rc = HW_API_XC_CheckSNCPLvdsToVcCurConfig(p.ts, num, p.mask, &exists); break;
        case TRAILS_IF_TYPE_LINE: rc = HW_API_XC_CheckSNCPLvdsToLineCurConfig(p.ts, num, p.mask, &exists); break;
        case TRAILS_IF_TYPE_PW_TDM_PORT:
            rc = HW_API_XC_CheckSNCPLvdsToLineCurConfig(p.ts, num + PW_LINE_OFFSET, p.mask, &exists);
            break;
        case TRAILS_IF_TYPE_STM1: rc = HW_API_STM_CheckSNCPLvdsToStmCurConfig(p.ts, num, p.mask, &exists); break;
        default: return 0;
        }
        if (rc != 0)
            return hw_failed("TRAILS_IsSNCPSourceConfigured: CheckSNCPCurConfig", __LINE__);
        // One missing path is enough to have the whole source written again.
        if (!exists)
            return 0;
    }
    return 1;
}

// Changes only the force setting of one receive entry of a protected source, without rewriting the
// trail.
int TRAILS_SetLocalProtectedTrailForceActiveSwitch(ENTITY_ID id, const TRAILS_TrailStruct *trail, int ts, int force)
{
    if (trail == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    // The range is tested before the trail itself, so an unusable slot returns 0 even for an
    // unprotected trail.
    if (ts > TRAILS_NUM_OF_TIME_SLOTS - 1 || ts < 0) {
        DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG, "In TRAILS_SetLocalProtectedTrailForceActiveSwitch():Ignoring TS %d\n", ts);
        return 0;
    }
    // A request for an unprotected or reserved trail is an error here, whereas
    // TRAILS_SetLocalProtectedTrailFreezeRDI quietly returns 0 when its trail does not qualify.
    if (!TRAILS_IsProtected(trail->ProtectedTrail) || trail->Activation != TRAILS_ACTIVATION_OPERATIONAL) {
        log_err("In TRAILS_SetLocalProtectedTrailForceActiveSwitch():Trail is not protected or reserved. protected(%d) "
                "Active(%d)",
                int(trail->ProtectedTrail), int(trail->Activation));
        return -1;
    }
    const TRAILS_TrailEdgeStruct &src = trail->SrcEdge;
    int num = int(src.IfNum);
    DM_LogMsg(id, TRAILS_SNCP_DEBUG_FLAG,
              "TRAILS_SetLocalProtectedTrailForceActiveSwitch: Entityid(%d) IfNum(%d) TimeSlot(%d) forceActive(%d)\n",
              int(id), num, ts, force);
    int rc;
    switch (src.IfType) {
    case TRAILS_IF_TYPE_RADIO: rc = HW_API_XC_SetSNCPLvdsToVcForceActiveSwitch(ts, num, force); break;
    case TRAILS_IF_TYPE_LINE: rc = HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(ts, num, force); break;
    case TRAILS_IF_TYPE_PW_TDM_PORT:
        rc = HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(ts, num + PW_LINE_OFFSET, force);
        break;
    case TRAILS_IF_TYPE_STM1: rc = HW_API_STM_SetSNCPLvdsToStmForceActiveSwitch(ts, num, force); break;
    default:
        log_err("In TRAILS_SetLocalProtectedTrailForceActiveSwitch(): no selector for a %s source",
                type_text(src.IfType));
        return -1;
    }
    return rc == 0 ? 0 : hw_failed("SetSNCPLvdsToIfForceActiveSwitch", __LINE__);
}

// Sets or clears the freeze bit on the entry by which the source sends into the slot. Trails
// without ABR, reserved trails and rows with no source here return 0, so it can be called without
// checking these first.
int TRAILS_SetLocalProtectedTrailFreezeRDI(ENTITY_ID id, const TRAILS_TrailStruct *trail, int ts, int freeze)
{
    constexpr uint32_t ABR = TRAILS_SNCP_ABR_DEBUG_FLAG;
    if (trail == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    if (ts > TRAILS_NUM_OF_TIME_SLOTS - 1 || ts < 0) {
        DM_LogMsg(id, ABR, "In TRAILS_SetLocalProtectedTrailFreezeRDI():Ignoring TS %d\n", ts);
        return 0;
    }
    if (trail->ProtectedTrail != TRAILS_PROTECTION_PROTECTED_ABR || trail->Activation != TRAILS_ACTIVATION_OPERATIONAL) {
        DM_LogMsg(id, ABR,
                  "In TRAILS_SetLocalProtectedTrailFreezeRDI():Trail is not protected-abr or reserved. protected(%d) "
                  "Active(%d)\n",
                  int(trail->ProtectedTrail), int(trail->Activation));
        return 0;
    }
    const TRAILS_TrailEdgeStruct &src = trail->SrcEdge;
    if (!local(src)) {
        DM_LogMsg(id, ABR, "In TRAILS_SetLocalProtectedTrailFreezeRDI():TrailData->SrcEdge is empty.\n");
        return 0;
    }
    int num = int(src.IfNum);
    DM_LogMsg(id, ABR, "TRAILS_SetLocalProtectedTrailFreezeRDI: Entityid(%d) IfNum(%d) TimeSlot(%d) FreezeRDI(%d)\n",
              int(id), num, ts, freeze);
    int rc;
    switch (src.IfType) {
    case TRAILS_IF_TYPE_RADIO: rc = HW_API_XC_SetSNCPVcToLvdsFreezeRDI(ts, num, freeze); break;
    case TRAILS_IF_TYPE_LINE: rc = HW_API_XC_SetSNCPLineToLvdsFreezeRDI(ts, num, freeze); break;
    case TRAILS_IF_TYPE_PW_TDM_PORT: rc = HW_API_XC_SetSNCPLineToLvdsFreezeRDI(ts, num + PW_LINE_OFFSET, freeze); break;
    case TRAILS_IF_TYPE_STM1: rc = HW_API_STM_SetSNCPStmToLvdsFreezeRDI(ts, num, freeze); break;
    // Besides a null trail, an unknown source type is the only case that returns -1.
    default:
        log_err("In TRAILS_SetLocalProtectedTrailFreezeRDI(): no freeze-RDI for a %s source", type_text(src.IfType));
        return -1;
    }
    // The pulse only re-arms the RDI handling: a failed write leaves the trail as it was, and
    // the next pulse tries again.
    if (rc != 0)
        hw_failed("SetSNCPIfToLvdsFreezeRDI", __LINE__);
    DM_LogMsg(id, ABR, "In TRAILS_SetLocalProtectedTrailFreezeRDI, returning OK\n");
    return 0;
}

// Pulses the freeze bit on each slot of the trail: 1 and then 0, one slot after the other. A null
// trail is a no-op, and the result is 0 in every case.
int TRAILS_ToggleFreezeRdiBit(ENTITY_ID id, const TRAILS_TrailStruct *trail, int row)
{
    if (trail == nullptr)
        return 0;
    for (int i = 0; i < trail->TimeSlots.NumOfTS && i < TRAILS_MAX_TS_PER_TRAIL; i++) {
        DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "In TRAILS_ToggleFreezeRdiBit, trail %d timeslot %d\n", row,
                  trail->TimeSlots.TS[i]);
        // The clearing write is skipped only if the first call returns -1. A failed hardware write
        // still returns 0, so the 0 is sent even when writing the 1 failed, and the bit is not
        // left set on purpose.
        if (TRAILS_SetLocalProtectedTrailFreezeRDI(id, trail, trail->TimeSlots.TS[i], 1) != 0 ||
            TRAILS_SetLocalProtectedTrailFreezeRDI(id, trail, trail->TimeSlots.TS[i], 0) != 0)
            TRAILS_Unexpected("TRAILS_SetLocalProtectedTrailFreezeRDI", __LINE__);
    }
    return 0;
}

// Clears both alarms of every slot in the row's local list and stops at the first failure. The
// list is read from the database, so the row must still hold it.
int TRAILS_ClearAllLocalTrailAlarms(ENTITY_ID id, int row)
{
    TRAILS_TimeSlotsStruct list{};
    if (TRAILS_GetLocalTrailTSList(id, row, &list) != 0)
        return TRAILS_Unexpected("TRAILS_GetLocalTrailTSList", __LINE__);
    for (int i = 0; i < list.NumOfTS && i < TRAILS_MAX_TS_PER_TRAIL; i++) {
        // Alarm instances count from 1 and slots from 0: slot 0 is instance 1 and slot 179 is
        // instance 180. A stored slot of 180 or more has no instance and is skipped.
        int inst = list.TS[i] + 1;
        if (inst > TRAILS_NUM_OF_TIME_SLOTS)
            continue;
        if (DM_AlarmSetByName(id, "local-trail-signal-failure", inst, ALARM_CLEAR) != OK)
            return TRAILS_Unexpected("DM_AlarmSetByName(local-trail-signal-failure)", __LINE__);
        if (DM_AlarmSetByName(id, "local-trail-rdi-detected", inst, ALARM_CLEAR) != OK)
            return TRAILS_Unexpected("DM_AlarmSetByName(local-trail-rdi-detected)", __LINE__);
    }
    return 0;
}

// A null trail gives 0, so the caller needs no check of its own.
int TRAILS_IsLocalProtectedTrailWithSource(ENTITY_ID, const TRAILS_TrailStruct *trail)
{
    return trail != nullptr && TRAILS_IsProtected(trail->ProtectedTrail) && local(trail->SrcEdge) ? 1 : 0;
}

// Applies a new id to a local row: loads the row into the caller's record, updates the id list,
// then programs the hardware for the unicast, multicast or SNCP case. An id equal to
// TRAILS_NO_TRAIL_ID runs the same path with enable off, which is how a trail is taken down.
int TRAIL_SetLocalTrail(ENTITY_ID id, int row, int len, const void *new_id, TRAILS_TrailStruct *trail)
{
    if (trail == nullptr) {
        log_err("In TRAIL_SetLocalTrail, TrailDataPtr == NULL");
        return -1;
    }
    // The record is emptied first, so the caller gets an empty trail back when the row turns out
    // to be empty.
    if (TRAILS_MakeEmptyTrail(trail) != 0)
        return -1;
    // Done before the test for an empty row, so the counters are reset for such a row as well.
    if (TRAILS_TrailPMReset(row) != 0)
        return TRAILS_Unexpected("TPME_TrailPMReset", __LINE__);
    if (TRAILS_GetLocalTrailRecordState(id, row) == TRAILS_EMPTY_RECORD)
        return 0;
    // Must exist before the first LUT write and live until the function returns.
    RowTally row_tally;
    if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, trail, row) != 0)
        TRAILS_Unexpected("TRAILS_GetLocalTrailEntryFromLocalDbByIndex", __LINE__);
    int req_ts = int(read_local(id, "local-trail.req-ts", row));
    int dests = int(read_local(id, "local-trail.num-dests", row));
    // The alarms belong to the slots and not to the id, so they are cleared before the row is
    // programmed under its new id.
    if (TRAILS_ClearAllLocalTrailAlarms(id, row) != 0)
        return -1;
    char id_text[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
    if (new_id != nullptr) {
        int n = len > 0 && len < int(sizeof id_text) ? len : int(sizeof id_text) - 1;
        std::memcpy(id_text, new_id, size_t(n));
    }
    id_text[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
    bool enable = std::strcmp(id_text, TRAILS_NO_TRAIL_ID) != 0;
    // The removal needs the old id, which trail->Id still holds from the database. That is why the
    // record takes the new id only after this step.
    if (enable)
        TRAILS_add_trail_id_to_TRAIL_ID_LIST(id, TRAILS_ID_PM_LIST, id_text, row);
    else
        TRAILS_del_trail_id_from_TRAIL_ID_LIST(id, TRAILS_ID_PM_LIST, trail->Id, row);
    // From here on the trail id writes send the new id, or the no-trail id when the row is taken
    // down.
    std::memcpy(trail->Id, id_text, sizeof trail->Id);
    if (!enable) {
        // A timer left running would pulse the next protected-abr trail of the row.
        TRAILS_SetRevertiveTimer(row, -1);
        // The forced path and the priority go back to their defaults, so the next trail in this
        // row does not inherit them.
        if (DM_IntSetByName(id, "local-trail.protected-force-active", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_MEM) != OK ||
            DM_IntSetByName(id, "local-trail.acm-prio", row, TRAILS_ACM_PRIO_HIGH, DO_MEM) != OK)
            return TRAILS_Unexpected("DM_IntSetByName(local-trail)", __LINE__);
    }
    Ctx c{id, row, trail, enable, trail->Activation};
    int rc;
    // The destination count is tested before protection, so a row with at most one destination is
    // programmed as unicast whatever its protection field says.
    if (dests <= 1)
        rc = unicast(c);
    else if (!TRAILS_IsProtected(trail->ProtectedTrail))
        rc = multicast(c, req_ts);
    else
        rc = sncp(c);
    // A failed row returns before the priority, the freeze pulse and the pause; the tally still
    // ends through its destructor.
    if (rc != 0)
        return -1;
    if (DM_SetParamSelf(id, "local-trail.acm-prio", row, DO_DEF) != OK)
        return hw_failed("DM_SetParamSelf(local-trail.acm-prio)", __LINE__);
    // The pulse works on the source's send entries, so it has to follow the programming above. Its
    // result is not tested, because it cannot fail the row.
    if (trail->ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR && local(trail->SrcEdge)) {
        DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "In TRAIL_SetLocalTrail, Calling TRAILS_ToggleFreezeRdiBit for trail %d\n",
                  row);
        TRAILS_ToggleFreezeRdiBit(id, trail, row);
    }
    DM_LogMsg(id, DBG, "LOCAL_TRAIL_DOT_ID_Set(): LocalTrailId Set: Complete.\n");
    // Asked last, so that the tally covers every write made for this row.
    if (reached_cross_connect(*trail))
        DM_Delay(END_STEP_PACING_MS);
    return 0;
}
