// The shelf's slots as a row table.
#include "xml_app/xml_shelf_table.h"

#include "engine/vrex.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/param_int.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Serves one row per shelf slot and turns written cells into engine writes or shell-style
// commands. Each operation passes first through load(), which settles the unit, the cached shelf
// instance, the session's view of it, the requested index and the slot count. The next-row and
// table reads are left to the shared family code, which is given this file's NextIndex, GetRow and
// column table. The column table is both the list of cell names and the cache of the instance id,
// so its order is fixed by the column numbers used in GetRow and SetRow.
const char *const SHELF = "/platform/shelf-manager/";
const char *const IP = "/management/networking/ip-address";

XML_TABLE_COLUMN columns[] = {
    {0, 0, 0, "genEquipUnitShelfManagmentSlot", SHELF, ""},
    {0, 1, 0, "genEquipUnitShelfManagmentSlotPopulation", SHELF, "slot-population"},
    {0, 2, 0, "genEquipUnitShelfManagmentCommunicationStatus", SHELF, "alive-slot-population"},
    {0, 3, 0, "genEquipUnitShelfManagmentSlotMostSevereAlarm", SHELF, "shelf-most-severe-alarm"},
    {0, 4, 0, "genEquipUnitShelfManagmentMngSwCommand", "", ""},
    {0, 5, 0, "genEquipUnitShelfManagmentSlotReset", "", ""},
    {0, 6, 0, "genEquipUnitShelfManagmentSlotIp", IP, "slots-ip-address"},
};
const XML_FAMILY family = {XML_SHELF_SLOTS_NextIndex, XML_SHELF_SLOTS_GetRow, columns};
std::mutex shelf_mutex;  // the cached instance id

// The software operations of column 4 (values 1..5): command and its line.
struct SoftwareCommand {
    // The last part of the command's path; word is the text that starts the command line, and unit
    // tells whether " --unit <slot>" follows it.
    const char *command;
    const char *word;
    bool unit;
};
const SoftwareCommand software[] = {{"download", "download", false},
                                    {"upgrade", "upgrade", true},
                                    {"rollback", "rollback", true},
                                    {"downgrade", "downgrade", true},
                                    {"download", "download --downgrade", false}};

// The shelf manager, index and slot count: 0, -1 off a shelf's main unit or for a branch the
// session cannot see, the index check's result, or the engine's failure.
int load(XML_ROW *request, ENTITY_ID *id, int32_t *index, int *count)
{
    if (IDC_BOARD_IsXcExtension() == 1 || IDC_BOARD_SlotId() == 0)
        return -1;
    {
        // The lock covers the test, the fill and the read of the cached id, and is released before
        // the rights check and the slot count.
        std::lock_guard<std::mutex> hold(shelf_mutex);
        // Entity 0 marks the cache as empty. A failed lookup leaves it at 0, so the next request
        // looks again.
        if (columns[0].entity == 0) {
            ENTITY_ID found = 0;
            int rc = DM_EntityFind(SHELF, &found);
            if (rc != OK)
                return rc;
            // Only columns 0 to 3 belong to the shelf instance; columns 4 and 5 have no parameter,
            // and the address in column 6 sits on another instance that is looked up on each use.
            for (int c = 0; c < 4; c++)
                columns[c].entity = int32_t(found);
        }
        *id = ENTITY_ID(columns[0].entity);
    }
    // The cached id is shared by all sessions, so visibility has to be asked anew for each
    // request.
    if (XML_IsBranchEmpty(*id) == 1)
        return -1;
    int rc = XML_FAMILY_Index(request, columns, index);
    if (rc != 0)
        return rc;
    return DM_GetNumOfInstnaces(*id, "slot-population", count);
}

}  // namespace

int XML_SHELF_SLOTS_NextIndex(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int32_t index = 0;
    int count = 0;
    int rc = load(request, &id, &index, &count);
    // An index result of -3 starts the walk at slot 1; other non-zero results end it.
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    if (rc != 0)
        return rc;
    // The walk wraps: with 6 slots, index 3 gives 4, while 6 or 0 gives 1.
    return XML_FAMILY_SetIndex(request, index > 0 && index + 1 <= count ? index + 1 : 1);
}

int XML_SHELF_SLOTS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    ENTITY_ID id = 0;
    int32_t index = 0;
    int count = 0;
    int rc = load(request, &id, &index, &count);
    if (rc != 0)
        return rc;
    // A slot out of range is no error here: the answer is 0 with a null reply. SetRow answers -1
    // for the same index.
    if (index < 1 || index > count)
        return 0;
    ENTITY_ID ip = 0;
    bool have_ip = DM_EntityFind(IP, &ip) == OK;
    XML_ROW *row = XML_FAMILY_NewRow();
    bool ok = row != nullptr;
    for (int c = 0; ok && c < 7; c++) {
        // The command columns 4 and 5 have nothing to read and keep this "0".
        std::string text = "0";
        bool read = true;
        if (c == 0) {
            text = std::to_string(index);
        } else if (c <= 3 || c == 6) {
            uint32_t value = 0;
            ENTITY_ID at = c == 6 ? ip : id;
            // A failed read costs only its own cell, which is added with a null text; the rest of
            // the row still goes out.
            read = (c != 6 || have_ip) && DM_IntGetByName(at, columns[c].param, index, &value, 0) == OK;
            // The address prints unsigned, the others signed: 0xFFFFFFFE is "4294967294" in column
            // 6 and "-2" in columns 1 to 3.
            text = c == 6 ? std::to_string(value) : std::to_string(int32_t(value));
        }
        ok = XML_FAMILY_AddCell(row, columns[c].name, read ? text.c_str() : nullptr) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_SHELF_SLOTS_GetNextRow(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetNextRow(family, request, reply); }

int XML_SHELF_SLOTS_GetTable(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetTable(family, request, reply); }

int XML_SHELF_SLOTS_SetRow(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int32_t slot = 0;
    int count = 0;
    int rc = load(request, &id, &slot, &count);
    if (rc != 0)
        return rc;
    if (slot < 1 || slot > count)
        return -1;
    bool reset = false;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        int column = -1;
        // Only columns 4 to 6 can be written; cells with other names are passed over.
        for (int c = 4; c <= 6; c++)
            if (std::strcmp(param->name, columns[c].name) == 0)
                column = c;
        if (column < 0)
            continue;
        int64_t value = 0;
        if ((rc = safe_parse_number(param->value, &value, 0)) != 0)
            return rc;
        if (column == 4) {
            // Values without an operation run nothing.
            if (value < 1 || value > 5)
                return -1;
            // The range check above keeps value - 1 within the five entries. For slot 3, value 2
            // runs "upgrade --unit 3 &", and value 5 runs "download --downgrade &" on the download
            // path.
            const SoftwareCommand &op = software[value - 1];
            std::string path = std::string("/management/mng-services/mng-software/") + op.command;
            std::string line = std::string(op.word) + (op.unit ? " --unit " + std::to_string(slot) : "") + " &";
            rc = XML_FAMILY_Run(path.c_str(), line);
            // A software command ends the request, so cells after it are not looked at.
            return rc != OK ? rc : 0;
        }
        if (column == 5) {
            if (value != 1)
                continue;
            if ((rc = XML_FAMILY_Run("platform/shelf-manager/reset-unit", "reset-unit " + std::to_string(slot))) != OK)
                return rc;
            // The walk goes on after a reset, so a later command or address cell in the same row
            // still takes effect and then decides the result.
            reset = true;
            continue;
        }
        ENTITY_ID ip = 0;
        if (DM_EntityFind(IP, &ip) != OK)
            return 1;
        return DM_IntSetByName(ip, columns[6].param, slot, uint32_t(value), DO_DEF);
    }
    // A reset that ran is the row's change.
    return reset ? 0 : -1;
}
