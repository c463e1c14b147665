// The radio's traffic features as row tables: header compression's excluding rules (the one
// table here whose rows are created and deleted), the compression state, and the radio
// port's cut-through and PTP optimized transport settings and counters. All describe the
// unit's one radio, radio id 1.
#include "xml_app/xml_families.h"

#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Translates between rows of text cells, keyed by a radio id cell, and the unit's stored
// parameters, driven by static column tables. A request first passes an index check; a read then
// builds a fresh row cell by cell and hands it over through reply, while a set walks the cells
// after the index and writes the parameter whose column name matches. Excluding rules are the
// exception: they carry a second index cell, and they are added and removed by running commands.
// Next-index calls rewrite the index cells inside the request itself, so the request doubles as
// the cursor of a walk.
const char *const TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";
const char *const HC = "/radio/enhanced-hc";
const char *const RADIO_ID = "genEquipRadioCfgRadioId";
// KIND_TEXT matters only to single_set_row, which refuses to write such a column with -1.
constexpr int KIND_INT = 0, KIND_TEXT = 1;

// ---------------------------------------------------------------------------------------
// The single-row tables

XML_TABLE_COLUMN status_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioCompOperationalState", "/radio", "compression-operational-state"},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
// The radio id must stay the first entry, because single_get_row answers it with a fixed 1 and
// starts reading parameters at the second. The entry with a null name ends the column loops, so it
// has to stay last.
XML_TABLE_COLUMN ct_cfg_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioCutThroughChannelAdmin", TM, "cut-through-admin"},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
// These columns are read with the counters flag set, so their values travel as text and are not
// squeezed into 32 bits.
XML_TABLE_COLUMN ct_counter_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioCutThroughTxFrames", TM, "cut-through-tx-frames"},
    {0, 2, KIND_INT, "genEquipRadioCutThroughTxBytes", TM, "cut-through-tx-bytes"},
    {0, 3, KIND_INT, "genEquipRadioCutThroughRxFrames", TM, "cut-through-rx-frames"},
    {0, 4, KIND_INT, "genEquipRadioCutThroughRxBytes", TM, "cut-through-rx-bytes"},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
XML_TABLE_COLUMN ptp_cfg_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioPtpTransportChannelAdmin", TM, "ptp-optimized-transport-admin"},
    {0, 2, KIND_INT, "genEquipRadioPtpTransportChannelMode", TM, "ptp-optimized-transport-mode"},
    {0, 0, 0, nullptr, nullptr, nullptr},
};
XML_TABLE_COLUMN ptp_counter_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioPtpTransportTxFrames", TM, "ptp-opt-transport-tx-frames"},
    {0, 2, KIND_INT, "genEquipRadioPtpTransportTxDroppedFrames", TM, "ptp-opt-transport-tx-dropped-frames"},
    {0, 3, KIND_INT, "genEquipRadioPtpTransportTxBytes", TM, "ptp-opt-transport-tx-bytes"},
    {0, 4, KIND_INT, "genEquipRadioPtpTransportTxDroppedBytes", TM, "ptp-opt-transport-tx-dropped-bytes"},
    {0, 5, KIND_INT, "genEquipRadioPtpTransportRxFrames", TM, "ptp-opt-transport-rx-frames"},
    {0, 6, KIND_INT, "genEquipRadioPtpTransportRxBytes", TM, "ptp-opt-transport-rx-bytes"},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// A new index of 1; a present index must be a number.
int single_next_index(XML_ROW *request, const XML_TABLE_COLUMN *columns)
{
    // A failed check is no error here: it means the request carries no usable index yet, and the
    // walk starts at 1. The dereference below relies on the check having passed.
    if (XML_TABLE_CheckRowCells(request, columns, 1) == 0) {
        int64_t v = 0;
        if (safe_parse_number(request->cells->params->value, &v, 10) != 0)
            return -1;
    }
    // The parsed number is dropped on purpose of the single row: an index of 1 or of 7 both become
    // 1.
    return XML_FAMILY_SetIndex(request, 1);
}

// The radio's row: 1 in the radio id, each column's parameter (instance 0) under the session
// privilege; counters read as text and given as unsigned decimals; a missing entity or a
// failed read gives a null cell.
int single_get_row(XML_ROW *request, XML_ROW **reply, const XML_TABLE_COLUMN *columns, bool counters)
{
    *reply = nullptr;
    int32_t index = 0;
    // Reading is stricter than stepping: an index of 2 fails here and leaves *reply null, though
    // single_next_index would have accepted it.
    if (XML_FAMILY_Index(request, columns, &index) != 0 || index != 1)
        return -1;
    XML_ROW *row = XML_FAMILY_NewRow();
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, columns[0].name, "1") == 0;
    // The ok flag in the loop condition stops the walk at the first cell that can't be added. A
    // parameter that can't be read does not stop it.
    for (const XML_TABLE_COLUMN *c = columns + 1; ok && c->name != nullptr; c++) {
        ENTITY_ID id = 0;
        std::string text;
        bool have = DM_EntityFind(c->path, &id) == OK;
        if (have && counters) {
            // One byte less than the zeroed buffer is offered to the read, so the text stays
            // terminated even when the read fills all it was given.
            char shown[64] = {};
            have = DM_GetParamByName(id, c->param, 0, sizeof shown - 1, shown, DO_DEF) == OK;
            // A text that is no number gives a null cell.
            char *end = nullptr;
            // strtoull reports overflow only through errno, so a value left over from an earlier
            // call would make a good counter look overflowed.
            errno = 0;
            unsigned long long v = have ? std::strtoull(shown, &end, 10) : 0;
            // The first character is tested because strtoull also takes blanks and a sign: "-1"
            // would otherwise come out as 18446744073709551615. An overflowing text is rejected
            // through errno.
            have = have && end != shown && shown[0] >= '0' && shown[0] <= '9' && errno == 0;
            text = std::to_string(v);
        } else if (have) {
            uint32_t v = 0;
            have = DM_IntGetByName(id, c->param, 0, &v, DO_DEF) == OK;
            // The stored 32 bits are shown as signed, so 4294967295 appears as "-1". A counter of
            // 3000000000 would appear as -1294967296 this way, which is why counters take the
            // branch above.
            text = std::to_string(int32_t(v));
        }
        // A value that can't be read still adds its cell, with null text, so the row keeps one
        // cell for each column in table order.
        ok = XML_FAMILY_AddCell(row, c->name, have ? text.c_str() : nullptr) == 0;
    }
    if (!ok) {
        // The row reaches the caller only through *reply, which is still null at this point, so a
        // partly built row has to be released here.
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

// The radio's row checked for a set (the index cell's check and number, 1), then
// apply(name, value) for every request cell after it that has both, in order; the first
// nonzero result ends the walk and is the result.
template <class Apply>
int set_radio_row(XML_ROW *request, const XML_TABLE_COLUMN *index_columns, Apply apply)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, index_columns, &index);
    if (rc != 0)
        return rc;
    if (index != 1)
        return -1;
    // The walk starts at the second cell because the first is the index just checked. A cell
    // lacking a name or a value is skipped without failing the set.
    for (const XML_CELL *cell = request->cells->next; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        if (p != nullptr && p->name != nullptr && p->value != nullptr && (rc = apply(p->name, p->value)) != 0)
            return rc;
    }
    return 0;
}

// The configuration tables' set-row: every named cell whose name begins with a column's
// name writes that column's parameter under the session privilege, so that its own checks
// and hooks apply. The first failure is the result; the cells before it stay.
int single_set_row(XML_ROW *request, const XML_TABLE_COLUMN *columns)
{
    return set_radio_row(request, columns, [&](const char *name, const char *value) {
        for (const XML_TABLE_COLUMN *c = columns; c->name != nullptr; c++) {
            // Only the column's length is compared, so a cell name with a suffix, such as
            // "genEquipRadioCutThroughChannelAdmin.1", still matches. The first match decides, so
            // a column whose name begins another's would hide the later one.
            if (std::strncmp(name, c->name, std::strlen(c->name)) != 0)
                continue;
            if (c->kind == KIND_TEXT)
                return -1;
            // A repeated radio id cell is accepted and ignored. This comes before the parse, so
            // its value isn't looked at.
            if (c->param == nullptr)
                return 0;  // the radio id
            int64_t v = 0;
            int rc = safe_parse_number(value, &v, 10);
            if (rc != 0)
                return rc;
            ENTITY_ID id = 0;
            // The codes differ by cause: 1 for a missing entity, the parser's own code for a bad
            // number, the setter's own code for a refused write. set_radio_row stops on whichever
            // is nonzero.
            if (DM_EntityFind(c->path, &id) != OK)
                return 1;
            // A negative number is stored as its 32-bit pattern: "-1" becomes 4294967295, which
            // single_get_row turns back into "-1".
            return DM_IntSetByName(id, c->param, 0, uint32_t(v), DO_DEF);
        }
        // A cell that matches no column counts as success, so extra cells don't block the rest of
        // the set.
        return 0;
    });
}

// Reports success without looking at the request; XML_RADIO_SINGLE_SetRowIgnored makes it
// reachable from outside the namespace.
int stub_ok(XML_ROW *) { return 0; }

// ---------------------------------------------------------------------------------------
// The excluding rules

constexpr int RULES = 32, TYPE_NONE = 5;
// The read buffers in XML_RADIO_COMP_RULES_GetRow and the length limits in
// XML_RADIO_COMP_RULES_CreateRow both derive from these two, so a change affects reading and
// creating alike.
constexpr size_t RULE_NAME_MAX = 10, RULE_VALUE_MAX = 17;  // the parameters' 11 and 18 bytes
const char *const RULE_TYPE = "enhanced-hc-excluding-rule-type";
const char *const RULE_NAME = "enhanced-hc-excluding-rule-name";
const char *const RULE_VALUE = "enhanced-hc-excluding-rule-value";
// The position is the rule type's number, so the order must not change: type 3 is sent as
// "mac-sa". TYPE_NONE, 5, lies one past the end and therefore can't be created.
const char *const type_words[] = {"flow-type", "vlan", "mac-da", "mac-sa", "eth-type"};

// The row functions pick these entries by position, 0 to 5, so reordering them would change which
// cell is read, matched or sent.
XML_TABLE_COLUMN rule_columns[] = {
    {0, 0, KIND_INT, RADIO_ID, nullptr, nullptr},
    {0, 1, KIND_INT, "genEquipRadioCompExclRuleId", nullptr, nullptr},
    {0, 2, KIND_INT, "genEquipRadioCompExclRuleType", HC, RULE_TYPE},
    {0, 3, KIND_TEXT, "genEquipRadioCompExclRuleName", HC, RULE_NAME},
    {0, 4, KIND_TEXT, "genEquipRadioCompExclRuleValue", HC, RULE_VALUE},
    {0, 5, KIND_INT, "genEquipRadioCompExclRuleRowStatus", nullptr, nullptr},
    {0, 0, 0, nullptr, nullptr, nullptr},
};

// The two index cells' numbers: 0, or the check's result, or -1 for a text that is no number.
int rule_index(const XML_ROW *request, int64_t *radio, int64_t *rule)
{
    // The numbers are parsed but not range-checked: radio 7 with rule 99 passes with 0, and
    // XML_RADIO_COMP_RULES_GetRow narrows them to radio 1 and rules 1 to 32 itself.
    int rc = XML_TABLE_CheckRowCells(request, rule_columns, 2);
    if (rc != 0)
        return rc;
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    if (first == nullptr || second == nullptr || safe_parse_number(first->value, radio, 10) != 0 ||
        safe_parse_number(second->value, rule, 10) != 0)
        return -1;
    return 0;
}

// The session may run the rules' command on the header compression instance.
bool rules_command_allowed(const char *command, ENTITY_ID *hc)
{
    // The lookup has to come first, since it fills the id on which the right to run the command is
    // then checked.
    return DM_EntityFind(HC, hc) == OK && XML_CanSet(*hc, command);
}

}  // namespace

int XML_RADIO_COMP_RULES_NextIndex(XML_ROW *request)
{
    // A value of 2 means enabled, as in radio_get_row. XML_RADIO_COMP_RULES_GetTable begins with
    // this function, so with a disabled radio the whole table fails instead of coming back empty.
    uint32_t radio = 0;
    if (DM_IntGet("/radio/radio-if-interface", &radio, DO_DEF) != OK || radio != 2)
        return -1;  // no rows while the radio interface is disabled
    int64_t id = 0, rule = 0;
    int64_t next = 1;
    // This check separates a request without index cells, which starts at rule 1, from one whose
    // cells hold no number, which fails inside rule_index.
    if (XML_TABLE_CheckRowCells(request, rule_columns, 2) == 0) {
        int rc = rule_index(request, &id, &rule);
        if (rc != 0)
            return rc;
        // The step wraps: 0 gives 1, 5 gives 6, and 32 gives 1 again.
        next = rule >= RULES ? 1 : rule + 1;
    }
    // The radio id is overwritten with 1 whatever the request held, so stepping also corrects a
    // wrong radio.
    if (XML_FAMILY_SetIndexCell(request, 0, int64_t(1)) != 0 || XML_FAMILY_SetIndexCell(request, 1, next) != 0)
        return -1;
    return 0;
}

int XML_RADIO_COMP_RULES_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int64_t radio = 0, rule = 0;
    // The rule number doubles as the parameter instance below. The range check makes the later
    // cast to int lossless.
    if (rule_index(request, &radio, &rule) != 0 || radio != 1 || rule < 1 || rule > RULES)
        return -1;
    ENTITY_ID hc = 0;
    if (DM_EntityFind(HC, &hc) != OK || XML_IsBranchEmpty(hc) != 0)
        return -1;
    // The privilege is set to 4 just for the three reads. There is no return before
    // DM_RestorePrivilege, and one added in between would skip the restore.
    DM_SetPrivilege(4);
    uint32_t type = TYPE_NONE;
    bool typed = DM_IntGetByName(hc, RULE_TYPE, int(rule), &type, DO_DEF) == OK;
    // Each buffer has one byte more than the read is offered: for the name, 12 bytes with 11
    // offered, which is 10 characters and a terminator. The spare zero byte ends the text even if
    // all 11 are filled.
    char name[RULE_NAME_MAX + 2] = {}, value[RULE_VALUE_MAX + 2] = {};
    bool named = DM_BufferGetByName(hc, RULE_NAME, int(rule), int(sizeof name - 1), name, DO_DEF) == OK;
    bool valued = DM_BufferGetByName(hc, RULE_VALUE, int(rule), int(sizeof value - 1), value, DO_DEF) == OK;
    DM_RestorePrivilege();
    std::string r = std::to_string(rule), t = std::to_string(type);
    XML_ROW *row = XML_FAMILY_NewRow();
    // An unused rule still yields a row. Its last cell is "1" when the type was read and isn't
    // TYPE_NONE, otherwise "2": type 1 gives "1", while type 5 or a failed read gives "2".
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, rule_columns[0].name, "1") == 0 &&
              XML_FAMILY_AddCell(row, rule_columns[1].name, r.c_str()) == 0 &&
              XML_FAMILY_AddCell(row, rule_columns[2].name, typed ? t.c_str() : nullptr) == 0 &&
              XML_FAMILY_AddCell(row, rule_columns[3].name, named ? name : nullptr) == 0 &&
              XML_FAMILY_AddCell(row, rule_columns[4].name, valued ? value : nullptr) == 0 &&
              XML_FAMILY_AddCell(row, rule_columns[5].name, typed && type != TYPE_NONE ? "1" : "2") == 0;
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

namespace {
const XML_FAMILY rules_family = {XML_RADIO_COMP_RULES_NextIndex, XML_RADIO_COMP_RULES_GetRow, rule_columns};
}

int XML_RADIO_COMP_RULES_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(rules_family, request, reply);
}

// Every rule once, 1..32, whatever the request's index: the walk of the family shape follows
// the first index cell alone, which is the radio id here.
int XML_RADIO_COMP_RULES_GetTable(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    // Called for its radio check and to put both index cells in place. The rule number it picks is
    // overwritten by the loop.
    if (XML_RADIO_COMP_RULES_NextIndex(request) != 0)
        return -1;
    XML_ROW *last = nullptr;
    for (int64_t rule = 1; rule <= RULES; rule++) {
        XML_ROW *row = nullptr;
        // The request's own second cell serves as the loop's cursor, so after a complete walk it
        // holds 32.
        if (XML_FAMILY_SetIndexCell(request, 1, rule) != 0 || XML_RADIO_COMP_RULES_GetRow(request, &row) != 0) {
            // One unreadable rule fails the whole table. The rows gathered so far hang off *reply,
            // which is still null if rule 1 was the one that failed, and they are released so the
            // caller never gets a partial list.
            XML_ROW_FreeList(*reply);
            *reply = nullptr;
            return -1;
        }
        (last == nullptr ? *reply : last->next) = row;
        // Keeping the tail lets the next row be linked on without walking the list again.
        last = row;
    }
    return 0;
}

// A set is accepted and changes nothing; rules change through XML_RADIO_COMP_RULES_CreateRow and
// XML_RADIO_COMP_RULES_DeleteRow.
int XML_RADIO_COMP_RULES_SetRow(XML_ROW *) { return 0; }

int XML_RADIO_COMP_RULES_CreateRow(XML_ROW *request)
{
    ENTITY_ID hc = 0;
    // The right to run the command is settled before the cells are looked at, so a session without
    // it gets -1 whatever it sent.
    if (request == nullptr || !rules_command_allowed("add-excluding-rule", &hc))
        return -1;
    // The command's arguments are positional, so an omitted cell must still fill its place with a
    // quoted empty word. With only type 1 given, the command reads: add-excluding-rule "" vlan "".
    std::string type = "\"\"", name = "\"\"", value = "\"\"";
    // The index cells pass through this loop too but match none of the names, so a requested rule
    // number isn't sent. Names must match exactly here, unlike in the set functions.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        if (p == nullptr || p->name == nullptr || p->value == nullptr || p->value[0] == '\0')
            continue;
        if (std::strcmp(p->name, rule_columns[2].name) == 0) {
            char *end = nullptr;
            long t = std::strtol(p->value, &end, 10);
            // The range is checked before the number indexes type_words: 4 selects "eth-type", and
            // 5 or a negative number fails.
            if (end == p->value || t < 0 || t >= long(std::size(type_words)))
                return -1;
            type = type_words[t];
        } else if (std::strcmp(p->name, rule_columns[3].name) == 0) {
            // Name and value reach the command as one quoted word each, bounded by their
            // parameters' sizes.
            if (XML_FAMILY_Word(p->value, RULE_NAME_MAX, &name) != 0)
                return -1;
        } else if (std::strcmp(p->name, rule_columns[4].name) == 0) {
            if (XML_FAMILY_Word(p->value, RULE_VALUE_MAX, &value) != 0)
                return -1;
        }
    }
    // The command takes the name before the type, which is not the order of the columns.
    return XML_FAMILY_Run("/radio/enhanced-hc/add-excluding-rule", "add-excluding-rule " + name + " " + type + " " + value);
}

int XML_RADIO_COMP_RULES_DeleteRow(XML_ROW *request)
{
    ENTITY_ID hc = 0;
    if (request == nullptr || !rules_command_allowed("del-excluding-rule-by-entry", &hc))
        return -1;
    int64_t radio = 0, rule = 0;
    // rule_index must succeed first, because the name test dereferences the second cell. That cell
    // has to be named exactly as the rule id column, so a number from some other cell can't select
    // the rule to delete.
    if (rule_index(request, &radio, &rule) != 0 || request->cells->next->params->name == nullptr ||
        std::strcmp(request->cells->next->params->name, rule_columns[1].name) != 0)
        return -1;
    // The rule number reaches the command as the number it parsed to.
    return XML_FAMILY_Run("/radio/enhanced-hc/del-excluding-rule-by-entry",
                          "del-excluding-rule-by-entry " + std::to_string(rule));
}

// Expands to the four read functions of a one-row table and the family object that ties them
// together. It opens an unnamed namespace in the middle, so it must be used at global scope. No
// set function is generated; a table that can be written needs its own.
#define XML_SINGLE_ROW_FAMILY(NAME, COLUMNS, COUNTERS)                                                   \
    int NAME##_NextIndex(XML_ROW *request) { return single_next_index(request, COLUMNS); }               \
    int NAME##_GetRow(XML_ROW *request, XML_ROW **reply)                                                  \
    {                                                                                                     \
        return single_get_row(request, reply, COLUMNS, COUNTERS);                                         \
    }                                                                                                     \
    namespace {                                                                                           \
    const XML_FAMILY NAME##_family = {NAME##_NextIndex, NAME##_GetRow, COLUMNS};                          \
    }                                                                                                     \
    int NAME##_GetNextRow(XML_ROW *request, XML_ROW **reply)                                              \
    {                                                                                                     \
        return XML_FAMILY_GetNextRow(NAME##_family, request, reply);                                      \
    }                                                                                                     \
    int NAME##_GetTable(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetTable(NAME##_family, request, reply); }

// The last argument selects how values are read: false for signed 32-bit numbers, true for
// counters read as text.
XML_SINGLE_ROW_FAMILY(XML_RADIO_COMP_STATUS, status_columns, false)
XML_SINGLE_ROW_FAMILY(XML_RADIO_CT_CFG, ct_cfg_columns, false)
XML_SINGLE_ROW_FAMILY(XML_RADIO_CT_COUNTERS, ct_counter_columns, true)
XML_SINGLE_ROW_FAMILY(XML_RADIO_PTP_CFG, ptp_cfg_columns, false)
XML_SINGLE_ROW_FAMILY(XML_RADIO_PTP_COUNTERS, ptp_counter_columns, true)

int XML_RADIO_SINGLE_SetRowIgnored(XML_ROW *request) { return stub_ok(request); }
int XML_RADIO_CT_CFG_SetRow(XML_ROW *request) { return single_set_row(request, ct_cfg_columns); }
int XML_RADIO_PTP_CFG_SetRow(XML_ROW *request) { return single_set_row(request, ptp_cfg_columns); }

// ---------------------------------------------------------------------------------------
// The radio's configuration rows: the radio link's settings of several instances in one row.

namespace {

// Says how a column is answered and written. R_ID shows a fixed 1 and isn't written, R_CLEAR shows
// 0 and runs a command, R_ADMIN shows the state already read for the row, and R_HI_BW is a number
// kept as text. R_PLAIN is an ordinary integer parameter.
enum RadioKind { R_ID, R_PLAIN, R_CLEAR, R_ADMIN, R_HI_BW };
// The instance belongs to the parameter, not to the path. R_ID entries have a null path, so they
// must never reach instance_path.
struct RadioColumn {
    const char *name;
    const char *path;  // "%d" takes the instance 0
    const char *param;
    RadioKind kind;
    int instance;
};

// The two block columns share the parameter "block-radio" and differ only by instance, 1 for local
// and 2 for mate traffic. Cells appear in a reply in this order.
const RadioColumn radio_columns[] = {
    {RADIO_ID, nullptr, nullptr, R_ID, 0},
    {"genEquipRadioCfgLinkID", "/radio/framer[%d]", "link-id", R_PLAIN, 0},
    {"genEquipRadioCfgMACHeaderCompression", "/radio", "mhc-admin", R_PLAIN, 0},
    {"genEquipRadioCfgClearCounters", "/radio/modem[%d]", "clear-counters", R_CLEAR, 0},
    {"genEquipRadioCfgIfLoopback", "/radio/rfic[%d]", "if-loopback", R_PLAIN, 0},
    {"genEquipRadioCfgExcessiveBERThreshold", "/radio/framer[%d]", "radio-excessive-ber-threshold", R_PLAIN, 0},
    {"genEquipRadioCfgSignalDegradeThreshold", "/radio/framer[%d]", "radio-signal-degrade-threshold", R_PLAIN, 0},
    {"genEquipRadioCfgRadioAdmin", "/radio", "radio-if-interface", R_ADMIN, 0},
    {"genEquipRadioCfgRadioOperationalStatus", "/radio", "radio-if-interface-operational-status", R_PLAIN, 0},
    {"genEquipRadioCfgRadioTrafficPriorityScheme", "/radio", "traffic-priority-scheme", R_PLAIN, 0},
    {"genEquipRadioCfgRadioHiPriorityEthernetBW", "/radio", "high-priority-ethernet-bw", R_HI_BW, 0},
    {"genEquipRadioCfgRadioMultiRadioEnable", "/platform/multi-radio", "admin", R_PLAIN, 0},
    {"genEquipRadioCfgRadioMultiRadioBlockLocalTraffic", "/platform/multi-radio", "block-radio", R_PLAIN, 1},
    {"genEquipRadioCfgRadioMultiRadioBlockMateTraffic", "/platform/multi-radio", "block-radio", R_PLAIN, 2},
    {"genEquipRadioCfgRadioCurrentAvailableCapacity", "/radio", "current-available-capacity", R_PLAIN, 0},
    {"genEquipRadioCfgRadioMultiRadioExcessiveBERAdmin", "/platform/multi-radio", "excessive-ber-admin", R_PLAIN, 0},
    {"genEquipRadioCfgRadioMultiRadioSignalDegradeAdmin", "/platform/multi-radio", "signal-degrade-admin", R_PLAIN, 0},
    {"genEquipRadioCfgEnAlarmGenOnRslDegrade", "/radio/rfu", "en-alarm-gen-on-rsl-degrade", R_PLAIN, 0},
    {"genEquipRadioCfgAlarmGenRslNominalLevel", "/radio/rfu", "rsl-degrade-alarm-gen-nominal-level", R_PLAIN, 0},
    {"genEquipRadioCfgAlarmGenRslDegradationMargin", "/radio/rfu", "rsl-degrade-alarm-gen-degradation-margin", R_PLAIN,
     0},
    {"genEquipRadioCfgLinkShutDownOnRadioFailure", "/platform/multi-radio", "shutdown-link-on-radio-fault", R_PLAIN, 0},
    {nullptr, nullptr, nullptr, R_ID, 0},
};
const RadioColumn compression_columns[] = {
    {RADIO_ID, nullptr, nullptr, R_ID, 0},
    {"genEquipRadioCompMode", "/radio", "compression-mode", R_PLAIN, 0},
    {"genEquipRadioEnhHeaderCompAdmin", "/radio/enhanced-hc", "enhanced-hc-admin", R_PLAIN, 0},
    {"genEquipRadioEnhDataCompAdmin", "/radio/enhanced-dc", "enhanced-dc-admin", R_PLAIN, 0},
    {"genEquipRadioEnhHeaderCompMode", "/radio/enhanced-hc", "enhanced-hc-mode", R_PLAIN, 0},
    {nullptr, nullptr, nullptr, R_ID, 0},
};
// The index check reads the column names only.
XML_TABLE_COLUMN radio_index_columns[] = {{0, 0, KIND_INT, RADIO_ID, nullptr, nullptr}};

constexpr size_t HI_BW_TEXT = 5;  // the parameter's value: 4 characters and the terminator
const char *const HI_BW_PATH = "/radio/high-priority-ethernet-bw";

// The path is used as a format: "/radio/modem[%d]" becomes "/radio/modem[0]", and a path without
// "%d" comes out unchanged because the extra argument is ignored. A path of 96 characters or more
// would be cut short.
std::string instance_path(const RadioColumn &c)
{
    char path[96];
    std::snprintf(path, sizeof path, c.path, 0);
    return path;
}

// The column's value as text, or false for a null cell.
bool radio_read(const RadioColumn &c, std::string *text)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(instance_path(c).c_str(), &id) != OK)
        return false;
    // This parameter holds text, so it is read by its full path and normalized: "0100" is shown as
    // "100", and a text that doesn't start with a number gives a null cell.
    if (c.kind == R_HI_BW) {
        char shown[HI_BW_TEXT * 2 + 1] = {};
        if (DM_GetParam(HI_BW_PATH, int(sizeof shown - 1), shown, DO_DEF) != OK)
            return false;
        char *end = nullptr;
        long v = std::strtol(shown, &end, 10);
        if (end == shown)
            return false;
        *text = std::to_string(v);
        return true;
    }
    uint32_t v = 0;
    if (DM_IntGetByName(id, c.param, c.instance, &v, DO_DEF) != OK)
        return false;
    *text = std::to_string(int32_t(v));
    return true;
}

int radio_get_row(XML_ROW *request, XML_ROW **reply, const RadioColumn *columns, bool follows_admin)
{
    *reply = nullptr;
    // The initial 3 is never shown: with follows_admin the read replaces it, and
    // compression_columns, the table read without it, has no R_ADMIN column.
    uint32_t admin = 3;
    if (follows_admin && DM_IntGet("/radio/radio-if-interface", &admin, DO_DEF) != OK)
        return -1;
    int32_t index = 0;
    if (XML_FAMILY_Index(request, radio_index_columns, &index) != 0 || index != 1)
        return -1;
    XML_ROW *row = XML_FAMILY_NewRow();
    bool ok = row != nullptr;
    for (const RadioColumn *c = columns; ok && c->name != nullptr; c++) {
        std::string text;
        // The order of the tests matters. The id, the clear column and the admin state are
        // answered before the disabled test, so with an admin state of 3 the row begins 1, -1, -1,
        // 0 and still shows the 3 itself.
        bool have = true;
        if (c->kind == R_ID)
            text = "1";
        else if (c->kind == R_CLEAR)
            text = "0";
        else if (c->kind == R_ADMIN)
            text = std::to_string(admin);
        else if (follows_admin && admin != 2)
            text = "-1";  // the radio interface is disabled
        else
            have = radio_read(*c, &text);
        ok = XML_FAMILY_AddCell(row, c->name, have ? text.c_str() : nullptr) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

// A column written from the cell's number under the session privilege.
int radio_write(const RadioColumn &c, const char *value)
{
    int64_t v = 0;
    // The parse comes first for every kind, so it also rejects a non-numeric text for R_HI_BW,
    // which is then stored as text.
    int rc = safe_parse_number(value, &v, 10);
    if (rc != 0)
        return rc;
    std::string path = instance_path(c);
    // Only a 1 runs the command; other numbers succeed without effect. Since the column reads as
    // 0, writing a row back as it was read clears nothing.
    if (c.kind == R_CLEAR)
        return v == 1 ? XML_FAMILY_Run((path + "/clear-counters").c_str(), "clear-counters") : 0;
    ENTITY_ID id = 0;
    if (DM_EntityFind(path.c_str(), &id) != OK)
        return 1;
    if (c.kind == R_HI_BW) {
        // "1000" fits and "10000" is refused. The zeroed 5-byte array then supplies the
        // terminator, and all 5 bytes are passed to the setter.
        if (std::strlen(value) >= HI_BW_TEXT)
            return -1;  // the parameter holds 4 characters
        char text[HI_BW_TEXT] = {};
        std::memcpy(text, value, std::strlen(value));
        return DM_SetParam(HI_BW_PATH, int(sizeof text), text, DO_DEF);
    }
    return DM_IntSetByName(id, c.param, c.instance, uint32_t(v), DO_DEF);
}

int radio_set_row(XML_ROW *request, const RadioColumn *columns)
{
    return set_radio_row(request, radio_index_columns, [&](const char *name, const char *value) {
        int rc = 0;
        // The loop starts past the radio id, whose null path can't be formatted. It doesn't stop
        // at a match, but no name in either table begins another, so a cell causes one write at
        // most.
        for (const RadioColumn *c = columns + 1; c->name != nullptr && rc == 0; c++)
            if (std::strncmp(name, c->name, std::strlen(c->name)) == 0)
                rc = radio_write(*c, value);
        return rc;
    });
}

}  // namespace

// Unlike the rules' next index, this doesn't look at the radio's state: the row exists while the
// radio is disabled.
int XML_RADIO_CFG_NextIndex(XML_ROW *request) { return single_next_index(request, radio_index_columns); }
int XML_RADIO_CFG_GetRow(XML_ROW *request, XML_ROW **reply)
{
    // With true, a disabled radio gives a row filled mostly with -1, and a failed read of the
    // admin state gives no row.
    return radio_get_row(request, reply, radio_columns, true);
}
// Writing doesn't depend on the admin state, which is needed because the admin column itself is
// written through here to enable the radio.
int XML_RADIO_CFG_SetRow(XML_ROW *request) { return radio_set_row(request, radio_columns); }
int XML_RADIO_COMP_CFG_NextIndex(XML_ROW *request) { return single_next_index(request, radio_index_columns); }
int XML_RADIO_COMP_CFG_GetRow(XML_ROW *request, XML_ROW **reply)
{
    // With false, the compression settings show their stored values whether or not the radio is
    // enabled.
    return radio_get_row(request, reply, compression_columns, false);
}
int XML_RADIO_COMP_CFG_SetRow(XML_ROW *request) { return radio_set_row(request, compression_columns); }

namespace {
// The families get only the index column; the full column tables are known to the row functions
// alone, so a new column needs no change here.
const XML_FAMILY radio_cfg_family = {XML_RADIO_CFG_NextIndex, XML_RADIO_CFG_GetRow, radio_index_columns};
const XML_FAMILY radio_comp_family = {XML_RADIO_COMP_CFG_NextIndex, XML_RADIO_COMP_CFG_GetRow, radio_index_columns};
}  // namespace

int XML_RADIO_CFG_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(radio_cfg_family, request, reply);
}
int XML_RADIO_CFG_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable(radio_cfg_family, request, reply);
}
int XML_RADIO_COMP_CFG_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(radio_comp_family, request, reply);
}
int XML_RADIO_COMP_CFG_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable(radio_comp_family, request, reply);
}
