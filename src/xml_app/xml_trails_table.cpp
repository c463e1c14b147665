// The TDM trails row family: rows keyed by trail id, read from the trail table's columns and
// changed through the trails module's commands, on the shelf's main or a stand-alone unit.
#include "xml_app/xml_tdm_tables.h"

#include "IDC_Board/IDC_Board.h"
#include "Trails/Trails.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Size passed to the description read in get-row. The buffer there is one byte longer and
// zero-filled, so a text of this many bytes still ends in a null.
constexpr int TEXT_SIZE = 3944;
// Limit for descriptions on their way into a command, one less than the stored size to leave room
// for the terminator. It applies to set-row and create-row, not to reads.
constexpr size_t DESC_MAX_LEN = TRAILS_TRAIL_DESC_MAX_STR_SIZE - 1;

// These numbers index both columns[] and the values array of create-row, so the order here and in
// the table must stay the same. ID has to stay first: the index check looks at the first column
// alone, and set-row starts its name search at 1 to leave it out.
enum {
    ID, DESCR, PROTECTED, ACM_PRIO, OPER_STATUS, ALARM_STATUS, SRC_SLOT, SRC_TYPE, SRC_NUM, DEST1_SLOT, DEST1_TYPE,
    DEST1_NUM, DEST2_SLOT, DEST2_TYPE, DEST2_NUM, FORCE_ACTIVE, ACTIVE_TRAIL, NUM_OF_SWITCHES, PRI_PATH_STATUS,
    SEC_PATH_STATUS, ROW_STATUS, COLUMNS
};
// The %d in a path takes the row in the trail table as found by trail_row, not the trail id. The
// row status has no %d because its value is a constant in get-row and its path is not read.
const XML_TABLE_COLUMN columns[COLUMNS] = {
    {0, ID, 1, "genEquipTdmTrailID", "/interfaces/pdh/trails/trail[%d].id", ""},
    {0, DESCR, 1, "genEquipTdmTrailDescr", "/interfaces/pdh/trails/trail[%d].desc", ""},
    {0, PROTECTED, 0, "genEquipTdmTrailProtected", "/interfaces/pdh/trails/trail[%d].protected-trail", ""},
    {0, ACM_PRIO, 0, "genEquipTdmTrailAcmPrio", "/interfaces/pdh/trails/trail[%d].acm-prio", ""},
    {0, OPER_STATUS, 0, "genEquipTdmTrailOperStatus", "/interfaces/pdh/trails/trail[%d].activation", ""},
    {0, ALARM_STATUS, 0, "genEquipTdmTrailAlarmStatus", "/interfaces/pdh/trails/trail[%d].services-status", ""},
    {0, SRC_SLOT, 0, "genEquipTdmTrailSrcSlot", "/interfaces/pdh/trails/trail[%d].src-slot-id", ""},
    {0, SRC_TYPE, 0, "genEquipTdmTrailSrcType", "/interfaces/pdh/trails/trail[%d].src-if-type", ""},
    {0, SRC_NUM, 0, "genEquipTdmTrailSrcNum", "/interfaces/pdh/trails/trail[%d].src-if-num", ""},
    {0, DEST1_SLOT, 0, "genEquipTdmTrailDest1Slot", "/interfaces/pdh/trails/trail[%d].dest-1-slot-id", ""},
    {0, DEST1_TYPE, 0, "genEquipTdmTrailDest1Type", "/interfaces/pdh/trails/trail[%d].dest-1-if-type", ""},
    {0, DEST1_NUM, 0, "genEquipTdmTrailDest1Num", "/interfaces/pdh/trails/trail[%d].dest-1-if-num", ""},
    {0, DEST2_SLOT, 0, "genEquipTdmTrailDest2Slot", "/interfaces/pdh/trails/trail[%d].dest-2-slot-id", ""},
    {0, DEST2_TYPE, 0, "genEquipTdmTrailDest2Type", "/interfaces/pdh/trails/trail[%d].dest-2-if-type", ""},
    {0, DEST2_NUM, 0, "genEquipTdmTrailDest2Num", "/interfaces/pdh/trails/trail[%d].dest-2-if-num", ""},
    {0, FORCE_ACTIVE, 0, "genEquipTdmTrailProtectedForceActive",
     "/interfaces/pdh/trails/trail[%d].protected-force-active", ""},
    {0, ACTIVE_TRAIL, 0, "genEquipTdmTrailProtectedActiveTrail",
     "/interfaces/pdh/trails/trail[%d].protected-active-trail", ""},
    {0, NUM_OF_SWITCHES, 0, "genEquipTdmTrailProtectedNumOfSwitches",
     "/interfaces/pdh/trails/trail[%d].protected-num-of-switches", ""},
    {0, PRI_PATH_STATUS, 0, "genEquipTdmTrailPrimaryPathAlarmStatus",
     "/interfaces/pdh/trails/trail[%d].protected-pri-path-services-status", ""},
    {0, SEC_PATH_STATUS, 0, "genEquipTdmTrailSecondaryPathAlarmStatus",
     "/interfaces/pdh/trails/trail[%d].protected-sec-path-services-status", ""},
    {0, ROW_STATUS, 0, "genEquipTdmTrailRowStatus", "/interfaces/pdh/trails/", ""},
};

// Words of the add-trail command, picked by value_name with the digit of the cell. The position in
// the list is the meaning of the number, so new words can only go at the end.
const char *const ACM_NAMES[] = {"low", "high"};
const char *const OPER_NAMES[] = {"reserved", "operational"};
const char *const PROTECTION_NAMES[] = {"unprotected", "protected", "protected-abr"};

// The name a value selects by its first character alone: digit d gives entry d.
template <size_t N> const char *value_name(const std::string &value, const char *const (&names)[N])
{
    // N stands for "no entry": an empty text or one that starts with a non-digit gives N and so
    // "unknown". For the two ACM names "1" gives "high" and "2" gives "unknown".
    unsigned d = !value.empty() && value[0] >= '0' && value[0] <= '9' ? unsigned(value[0] - '0') : N;
    return d < N ? names[d] : "unknown";
}

std::string path_of(int column, int row)
{
    // The longest path in the table is under 70 characters, so even an eleven-character row number
    // fits without being cut.
    char path[128];
    std::snprintf(path, sizeof path, columns[column].path, row);
    return path;
}

// The trail id of the request row: 0, -3 for a null one, -1 for a missing or misnamed
// index cell or an id longer than a trail id can be.
int trail_id(const XML_ROW *request, std::string *id)
{
    // Tested before the request is looked at, so on the extension unit the operations that start
    // here answer -1 whatever the request holds.
    if (IDC_BOARD_IsXcExtension() == 1)
        return -1;
    // The count of 1 limits the check to the id column. The code is passed on unchanged because
    // -3, the null id, has a meaning of its own for next-index; the other callers return it as an
    // error.
    int rc = XML_TABLE_CheckRowCells(request, columns, 1);
    if (rc != 0)
        return rc;
    *id = request->cells->params->value;
    // An id of exactly the maximum length is accepted. Next-index relies on the same limit for the
    // size of its buffer.
    return id->size() <= size_t(TRAILS_TRAIL_ID_MAX_LEN) ? 0 : -1;
}

// The trail's row in the trail table; 0 when the id is not in the trail list.
int trail_row(const std::string &id)
{
    // Row 0 is the callers' sign for "no such trail", so a lookup result of zero or below is
    // folded into it and must not reach path_of.
    int row = TRAILS_Trail_Id_To_Idx(id.c_str());
    return row > 0 ? row : 0;
}

int set_id(XML_ROW *request, const char *id)
{
    // The copy is made before the old value is freed, so a failed allocation leaves the request as
    // it was. The cell owns its value as malloc memory, hence strdup and free rather than new and
    // delete.
    char *copy = strdup(id);
    if (copy == nullptr)
        return -1;
    std::free(request->cells->params->value);
    request->cells->params->value = copy;
    return 0;
}

// The command name is needed twice, as the last part of the entity path and as the first word of
// the line, and callers must give the same name in both.
int run(const char *command, const std::string &line)
{
    return XML_FAMILY_Run((std::string(TRAILS_ENTITY_PATH) + "/" + command).c_str(), line);
}

// A number cell as the command's word: -1 when it is no number.
int number_word(const std::string &text, std::string *word)
{
    int64_t v = 0;
    // The word is written anew from the parsed number, so the command line gets digits and perhaps
    // a sign but none of the request's own text. The number is taken as 32 bits with a sign:
    // 4294967295 becomes -1.
    if (safe_parse_number(text.c_str(), &v, 10) != 0)
        return -1;
    *word = std::to_string(int32_t(uint32_t(uint64_t(v))));
    return 0;
}

}  // namespace

// Moves the request on to the following trail by replacing its id cell, so the same request can
// then go to get-row. On any failure the cell keeps its old id, which lets a walk stop without
// losing its place.
int XML_TRAILS_NextIndex(XML_ROW *request)
{
    std::string id;
    int rc = trail_id(request, &id);
    // A null id is a valid start here, so -3 goes on while the other codes end the call.
    if (rc != 0 && rc != -3)
        return rc;
    char next[TRAILS_TRAIL_ID_MAX_LEN + 1] = "";
    // A null and an empty id both go down as a null pointer, so the two start the walk in the same
    // way.
    if (trails_next(rc == -3 || id.empty() ? nullptr : id.c_str(), next) != 0)
        return -1;
    // Ends the text at the last byte of the buffer, so the copy in set_id cannot read past it.
    next[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
    return set_id(request, next);
}

int XML_TRAILS_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    std::string id;
    int rc = trail_id(request, &id);
    if (rc != 0)
        return rc;
    // An id that is not in the list is no error: the result is 0 with *out left null, so a caller
    // has to test the row as well as the result.
    int row = trail_row(id);
    if (row == 0)
        return 0;
    XML_ROW *r = XML_FAMILY_NewRow();
    bool ok = r != nullptr;
    // The level is raised once for all the column reads. The loop has no return in it, so the
    // restore below is reached even when a cell cannot be added.
    DM_SetPrivilege(4);
    // A null row skips the loop, and the first cell that cannot be added ends it. Both then meet
    // in the failure branch after the restore.
    for (int c = 0; ok && c < COLUMNS; c++) {
        std::string value;
        bool null = false;
        if (c == ID) {
            value = id;
        } else if (c == DESCR) {
            // The value is cut at the first null, which drops the unused zero bytes behind the
            // text.
            std::string text(TEXT_SIZE + 1, '\0');
            null = DM_BufferGet(path_of(c, row).c_str(), TEXT_SIZE, text.data(), 0) != OK;
            value = text.c_str();
        } else if (c == ROW_STATUS) {
            // A row that was found is reported as status 1 without a read.
            value = "1";
        } else {
            uint32_t v = 0;
            // A failed read gives a null cell and the row goes on, so one unreadable column does
            // not cost the others.
            null = DM_IntGet(path_of(c, row).c_str(), &v, 0) != OK;
            // Shown with a sign, the same way number_word writes numbers for commands: a stored
            // 4294967295 reads as -1.
            value = std::to_string(int32_t(v));
        }
        ok = XML_FAMILY_AddCell(r, columns[c].name, null ? nullptr : value.c_str()) == 0;
    }
    DM_RestorePrivilege();
    if (!ok) {
        XML_ROW_FreeList(r);
        return -1;
    }
    *out = r;
    return 0;
}

int XML_TRAILS_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_TRAILS_NextIndex, XML_TRAILS_GetRow, columns}, request, out);
}

// The trails after the request's id, up to the last one (the id order does not wrap).
int XML_TRAILS_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_TDM_WalkTable(XML_TRAILS_NextIndex, XML_TRAILS_GetRow, 1, request, out);
}

// Runs one command for each settable cell, in the order of the request. There is no rollback: when
// a cell fails, the commands of the cells before it stay in effect and the cells after it are not
// tried.
int XML_TRAILS_SetRow(XML_ROW *request)
{
    std::string id, id_word;
    int rc = trail_id(request, &id);
    if (rc != 0)
        return rc;
    // As in get-row, an id that is not in the list ends with 0, and no command is run.
    if (trail_row(id) == 0)
        return 0;
    if (XML_FAMILY_Word(id.c_str(), TRAILS_TRAIL_ID_MAX_LEN, &id_word) != 0)
        return -1;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        // A null value means "leave as it is", not "clear": the cell is passed over.
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        int column = -1;
        // The search starts after ID, so the index cell matches nothing and is skipped below. If
        // it did match, it would land in the last branch and every set would be refused.
        for (int c = 1; c < COLUMNS && column < 0; c++)
            if (std::strcmp(param->name, columns[c].name) == 0)
                column = c;
        // A name outside the table is ignored, while a known column that cannot be set is refused
        // further down.
        if (column < 0)
            continue;
        std::string word;
        if (column == DESCR) {
            if (XML_FAMILY_Word(param->value, DESC_MAX_LEN, &word) != 0)
                return -1;
            rc = run("edit-trail", "edit-trail " + id_word + " " + word);
        } else if (column == OPER_STATUS || column == FORCE_ACTIVE) {
            if (number_word(param->value, &word) != 0)
                return -1;
            rc = column == OPER_STATUS ? run("act-trail-by-id", "act-trail-by-id " + id_word + " " + word)
                                       : run("protected-trail-force-active-by-id",
                                             "protected-trail-force-active-by-id " + id_word + " " + word);
        } else {
            // Source, destinations, protection and the status columns cannot be changed on an
            // existing trail, so a cell for one of them ends the request.
            return -1;
        }
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Sorts the cells by column first and then builds one add-trail line, so the order of cells in the
// request does not matter. The id is not looked up beforehand; an id already in use is left for
// the command to judge.
int XML_TRAILS_CreateRow(XML_ROW *request)
{
    std::string id;
    int rc = trail_id(request, &id);
    if (rc != 0)
        return rc;
    std::string values[COLUMNS];
    // Cells missing from the request count as "0", which gives the words low, reserved and
    // unprotected, slot and number 0, and the description "0".
    for (std::string &v : values)
        v = "0";
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr)
            continue;
        // When a name comes twice the later cell wins. A null value becomes an empty text, not the
        // default "0", so a null priority ends up as "unknown".
        for (int c = 0; c < COLUMNS; c++)
            if (std::strcmp(param->name, columns[c].name) == 0)
                values[c] = param->value != nullptr ? param->value : "";
    }
    std::string id_word, desc_word;
    if (XML_FAMILY_Word(id.c_str(), TRAILS_TRAIL_ID_MAX_LEN, &id_word) != 0 ||
        XML_FAMILY_Word(values[DESCR].c_str(), DESC_MAX_LEN, &desc_word) != 0)
        return -1;
    // Decides how many ends the line carries: an unprotected trail has a source and one
    // destination, the others a second destination too.
    bool unprotected = values[PROTECTED] == "0";
    std::string line = "add-trail " + id_word + " " + desc_word + " " + value_name(values[ACM_PRIO], ACM_NAMES) + " " +
                       value_name(values[OPER_STATUS], OPER_NAMES) + " " +
                       value_name(values[PROTECTED], PROTECTION_NAMES);
    // Source, first and second destination, in the order in which the command line lists them.
    // Within a row the order is slot, type, number, which the indices 0, 1 and 2 below depend on.
    const int edges[3][3] = {{SRC_SLOT, SRC_TYPE, SRC_NUM},
                             {DEST1_SLOT, DEST1_TYPE, DEST1_NUM},
                             {DEST2_SLOT, DEST2_TYPE, DEST2_NUM}};
    // The types in the trails module's numbering, the one get-row shows.
    for (int e = 0; e < (unprotected ? 2 : 3); e++) {
        std::string slot, num;
        // Slot and number must both parse before anything of this end is added; a failure drops
        // the whole line, so no command is run with half its words.
        if (number_word(values[edges[e][0]], &slot) != 0 || number_word(values[edges[e][2]], &num) != 0)
            return -1;
        line += " " + slot + " " + value_name(values[edges[e][1]], TRAILS_IfTypeStrList) + " " + num;
    }
    return run("add-trail", line);
}

int XML_TRAILS_DeleteRow(XML_ROW *request)
{
    std::string id, id_word;
    int rc = trail_id(request, &id);
    if (rc != 0)
        return rc;
    // A trail that is not in the list counts as deleted: 0 without a command.
    if (trail_row(id) == 0)
        return 0;
    if (XML_FAMILY_Word(id.c_str(), TRAILS_TRAIL_ID_MAX_LEN, &id_word) != 0)
        return -1;
    return run("del-trail-by-id", "del-trail-by-id " + id_word);
}
