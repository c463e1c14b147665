// The smaller queries of the trails: the local row behind an interface and the time slot that
// serves an edge of a trail.
#define DM_LOG_FILE "Trails/trails_query_local"
#include "Trails/trails_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

namespace {

constexpr int NOT_FOUND = 360;

}  // namespace

int TRAILS_FindLocalTrailEntryBySource(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int *row)
{
    if (edge == nullptr || row == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *row = NOT_FOUND;
    for (int r = 1; r <= TRAILS_MAX_NUMBER_OF_TRAILS; r++) {
        if (TRAILS_GetLocalTrailRecordState(id, r) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, r) != 0)
            continue;
        // A local row names no slot: its local end is the first edge with an interface.
        const TRAILS_TrailEdgeStruct *ends[3] = {&t.SrcEdge, &t.DestEdgeList[1], &t.DestEdgeList[2]};
        for (const TRAILS_TrailEdgeStruct *e : ends) {
            if (int32_t(e->IfNum) <= 0)
                continue;
            if (e->IfNum == edge->IfNum && e->IfType == edge->IfType) {
                *row = r;
                return 0;
            }
            break;
        }
    }
    return 0;
}

int TRAILS_GetTrailTSForEdge(int row, const TRAILS_TrailEdgeStruct *edge)
{
    ENTITY_ID id = TRAILS_GetId();
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    if (edge == nullptr || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
        return 0;
    int ts = 0;
    if (t.TimeSlots.NumOfTS == 1)
        ts = t.TimeSlots.TS[0];
    else if (t.TimeSlots.NumOfTS == 2)
        ts = TRAILS_AreTrailEdgesEqual(edge, &t.SrcEdge) ? t.TimeSlots.TS[0] : t.TimeSlots.TS[1];
    DM_LogMsg(id, TRAILS_INFO_DEBUG_FLAG, " Num of TS = %d TS=%d", int(t.TimeSlots.NumOfTS), ts);
    return ts;
}
