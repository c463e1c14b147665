// The installed application packages as a row table.
#include "xml_app/xml_software_tables.h"

#include "engine/vrex.h"

#include "engine/param_array.h"
#include "xml_app/xml_family.h"

#include <cstring>
#include <string>

namespace {

const char *const SOFTWARE = "/management/mng-services/mng-software";
const char *const VERSIONS = "application-version";
constexpr int RECORD = 316;

XML_TABLE_COLUMN columns[] = {
    {0, 0, 0, "genEquipMngSwIDUVersionsCounter", SOFTWARE, ""},
    {0, 1, 1, "genEquipMngSwIDUVersionsPackageName", SOFTWARE, VERSIONS},
    {0, 2, 1, "genEquipMngSwIDUVersionsTargetDevice", SOFTWARE, VERSIONS},
    {0, 3, 1, "genEquipMngSwIDUVersionsRunningVersion", SOFTWARE, VERSIONS},
    {0, 4, 1, "genEquipMngSwIDUVersionsInstalledVersion", SOFTWARE, VERSIONS},
    {0, 5, 1, "genEquipMngSwIDUVersionsUpgradePackage", SOFTWARE, VERSIONS},
    {0, 6, 1, "genEquipMngSwIDUVersionsDowngradePackage", SOFTWARE, VERSIONS},
};
// The record offset of each text column; a field ends at the next one.
constexpr size_t FIELDS[] = {4, 24, 146, 176, 255, 285};
constexpr size_t FIELD_ENDS[] = {24, 36, 176, 206, 285, RECORD};

const XML_FAMILY family = {XML_SW_VERSIONS_NextIndex, XML_SW_VERSIONS_GetRow, columns};

// The software instance and its number of package records: 0, 1 without the instance, or the
// count's failure.
int records(ENTITY_ID *id, int *count)
{
    if (DM_EntityFind(SOFTWARE, id) != OK)
        return 1;
    return DM_GetNumOfInstnaces(*id, VERSIONS, count);
}

}  // namespace

int XML_SW_VERSIONS_NextIndex(XML_ROW *request)
{
    int32_t index = 0;
    if (XML_FAMILY_Index(request, columns, &index) != 0)
        return XML_FAMILY_SetIndex(request, 1);
    ENTITY_ID id = 0;
    int count = 0;
    int rc = records(&id, &count);
    if (rc == 1)
        return 0;  // the index stays; the get-row that follows fails
    if (rc != OK)
        return rc;
    return XML_FAMILY_SetIndex(request, index >= 1 && index < count ? index + 1 : 1);
}

int XML_SW_VERSIONS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int rc = XML_TABLE_CheckRowCells(request, columns, 1);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    int count = 0;
    if ((rc = records(&id, &count)) != OK)
        return rc;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, columns, &index)) != 0)
        return rc;
    if (index < 1 || index > count)
        return -1;
    char rec[RECORD] = {};
    DM_SetPrivilege(4);
    rc = DM_BufferGetByName(id, VERSIONS, index, RECORD, rec, 0);
    DM_RestorePrivilege();
    if (rc != OK)
        return -1;
    if (rec[4] == '\0')
        return 0;
    XML_ROW *row = XML_FAMILY_NewRow();
    std::string counter = std::to_string(index);
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, columns[0].name, counter.c_str()) == 0;
    for (size_t f = 0; ok && f < std::size(FIELDS); f++) {
        std::string text(rec + FIELDS[f], strnlen(rec + FIELDS[f], FIELD_ENDS[f] - FIELDS[f]));
        ok = XML_FAMILY_AddCell(row, columns[f + 1].name, text.c_str()) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_SW_VERSIONS_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(family, request, reply);
}

int XML_SW_VERSIONS_GetTable(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetTable(family, request, reply); }
