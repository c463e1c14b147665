// Queries other modules make of the trail table: the row behind an edge, a row's protection
// flags, and the iterators and id-to-row look-up over the two trail id lists.
#define DM_LOG_FILE "Trails/trails_query"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "xml/xml_compare_keys.h"

#include <cstring>

namespace {

constexpr int NOT_FOUND = 360;

// An element of the id lists, as the lists keep it.
struct IdElement {
    char Id[20];
    int32_t Index;
};

// The element ordered after the id in the list's own key order (the first without an id,
// and for an id not in the list the first ordered after it); -1 at the end of the list.
int next_in(const char *list, const char *trail_id, char *next)
{
    if (next == nullptr) {
        log_err("In trails_next, nexttrailId == NULL");
        return -1;
    }
    char key[TRAILS_TRAIL_ID_MAX_LEN + 1] = {};
    if (trail_id != nullptr)
        std::strncpy(key, trail_id, TRAILS_TRAIL_ID_MAX_LEN);
    int count = 0;
    if (DM_ListGetNumberOfItemsByName(TRAILS_GetId(), list, &count) != OK)
        return -1;
    for (int pos = 0; pos < count; pos++) {
        IdElement e{};
        if (DM_ListGetByName(TRAILS_GetId(), list, pos, &e) != OK)
            return -1;
        e.Id[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
        if (trail_id == nullptr || XML_CompareKeys(e.Id, key) > 0) {
            std::memcpy(next, e.Id, TRAILS_TRAIL_ID_MAX_LEN + 1);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int TRAILS_FindTrailEntryByEdge(const TRAILS_TrailEdgeStruct *edge, int *row)
{
    ENTITY_ID id = TRAILS_GetId();
    if (edge == nullptr || row == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    if (TRAILS_GetRole() != TRAILS_ROLE_MAIN && TRAILS_GetRole() != TRAILS_ROLE_STANDALONE) {
        DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
                  "TRAILS_FindTrailEntryByEdge: This function is for Main slot use only.\n");
        return -1;
    }
    *row = NOT_FOUND;
    for (int r = 1; r <= TRAILS_MAX_NUMBER_OF_TRAILS; r++) {
        if (TRAILS_GetTrailRecordState(id, r) != TRAILS_VALID_RECORD)
            continue;
        if (TRAILS_IsEdgeInEntry(id, edge, r)) {
            *row = r;
            return 0;
        }
    }
    return 0;
}

int TRAILS_GetTrailProtectionFlags(int row, uint8_t *is_protected, uint8_t *is_reserved)
{
    if (is_protected == nullptr || is_reserved == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    if (TRAILS_GetTrailEntryFromDbByIndex(TRAILS_GetId(), &t, row) != 0)
        TRAILS_Unexpected("TRAILS_GetTrailEntryFromDbByIndex", __LINE__);
    *is_protected = TRAILS_IsProtected(t.ProtectedTrail) ? 1 : 0;
    *is_reserved = t.Activation == TRAILS_ACTIVATION_RESERVED ? 1 : 0;
    return 0;
}

int trails_next(const char *trail_id, char *next) { return next_in(TRAILS_ID_LIST, trail_id, next); }

int trails_pm_next(const char *trail_id, char *next) { return next_in(TRAILS_ID_PM_LIST, trail_id, next); }

int TRAILS_Trail_Id_To_Idx(const char *trail_id)
{
    if (trail_id == nullptr) {
        log_err("In TRAILS_Trail_Id_To_Idx, name == NULL");
        return -1;
    }
    IdElement key{}, found{};
    std::strncpy(key.Id, trail_id, TRAILS_TRAIL_ID_MAX_LEN);
    const char *list = IDC_BOARD_IsXcMain() ? TRAILS_ID_LIST : TRAILS_ID_PM_LIST;
    if (DM_ListFindAndGetByName(TRAILS_GetId(), list, &key, &found) != OK) {
        TRAILS_Unexpected("DM_ListFindAndGetByName", __LINE__);
        return -1;
    }
    return found.Index;
}

// Positions 0..2 only: a trail has a source and two destinations.
int trails_pm_end_point_next(const char *trail_id, int endpoint)
{
    if (trail_id == nullptr) {
        log_err("In trails_pm_end_point_next, trailId == NULL");
        return -1;
    }
    if (endpoint < 0) {
        log_err("In trails_pm_end_point_next, endpoint < 0");
        return -1;
    }
    int row = TRAILS_Trail_Id_To_Idx(trail_id);
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    if (row < 1 || TRAILS_GetLocalTrailEntryFromLocalDbByIndex(TRAILS_GetId(), &t, row) != 0) {
        TRAILS_CONDITION();
        return -1;
    }
    const TRAILS_TrailEdgeStruct *edges[3] = {&t.SrcEdge, &t.DestEdgeList[1], &t.DestEdgeList[2]};
    for (int p = endpoint; p <= 2; p++)
        if (int32_t(edges[p]->IfNum) > 0)
            return p + 1;
    return 0;
}
