// Which outdoor unit is attached: the type code decided from the unit's raw answer, its part
// number and the inventory's company name, the family predicates every module asks, the
// display name and the band test.
#define DM_LOG_FILE "RFU/RFU"
#include "RFU/rfu_internal.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <initializer_list>

namespace {

const char *const RFU_TYPE = "rfu-type";
// Callers reserve one byte more than this, because a part number that fills all 21 characters
// leaves no room for a terminator.
constexpr int PART_NUMBER_LEN = 21;

bool in(uint32_t code, std::initializer_list<uint32_t> set)
{
    for (uint32_t c : set)
        if (c == code)
            return true;
    return false;
}

// The decided code of the attached unit, read through the get hook.
int decided_type(uint32_t *code)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH, &id) != OK)
        return RFU_log_unexpected("RFU/RFU", "DM_EntityFind(ENTITY_RFU_PATH, &id)", __LINE__);
    if (DM_IntGetByName(id, RFU_TYPE, 0, code, DO_DEF) != OK)
        return RFU_log_unexpected("RFU/RFU", "DM_IntGetByName(id, RFU_TYPE, 0, &RfuType, DO_DEF)", __LINE__);
    return OK;
}

// The result is cleared before the read, so a failed lookup leaves 0 rather than a stale flag;
// callers must check the return code to tell "no" from "not known". In the family sets below each
// plain code is paired with one 29 higher, the form that RFU_decide_type gives OEM units, so the
// sets have to stay in step with RFU_TYPE_OEM_OFFSET.
int predicate(uint32_t *result, std::initializer_list<uint32_t> set)
{
    if (result == nullptr)
        return ERROR;
    *result = 0;
    uint32_t code = 0;
    if (decided_type(&code) != OK)
        return ERROR;
    *result = in(code, set) ? 1 : 0;
    return OK;
}

}  // namespace

RFU_TYPE_E RFU_decide_type(uint32_t raw, const std::string &part, int oem)
{
    // The unknown code leaves before the OEM shift, since RFU_IsUnknown compares with the
    // unshifted value alone.
    if (raw == RFU_TYPE_UNKNOWN)
        return RFU_TYPE_UNKNOWN;
    uint32_t code = raw;
    // Raw 1 and 3 are merged into 3 whatever the part number says. For other values a matching
    // prefix overrides the raw code, and without a match the raw code stands: raw 8 with a part
    // starting "10" becomes 7, with one starting "12" it stays 8.
    if (raw == 1 || raw == 3) {
        code = 3;
    } else {
        std::string p = part.substr(0, PART_NUMBER_LEN);
        auto starts = [&](const char *prefix) { return p.compare(0, std::strlen(prefix), prefix) == 0; };
        // The longer 01517xx and 0151690 prefixes must be tried before the plain 015: "0151700A"
        // gives 11 here, but would give 6 if the order were swapped.
        if (starts("013"))
            code = 5;
        else if (starts("0151690") || starts("0151700") || starts("0151710") || starts("0151720") ||
                 starts("0151750"))
            code = 11;
        else if (starts("015"))
            code = 6;
        else if (starts("10"))
            code = 7;
        else if (starts("11"))
            code = 9;
    }
    return oem == 1 ? code + RFU_TYPE_OEM_OFFSET : code;
}

int RFU_TYPE_get(ENTITY_ID id, int instance, uint32_t *value)
{
    uint32_t raw = 0;
    if (value == nullptr)
        return ERROR;
    // DO_MEM fetches the stored raw answer. A DO_DEF read, as in decided_type, goes through the
    // get hook and would lead back into this function.
    if (DM_IntGetByName(id, RFU_TYPE, instance, &raw, DO_MEM) != OK)
        return RFU_log_unexpected("RFU/RFU", "DM_IntGetByName(id, RFU_TYPE, instance, data, DO_MEM)", __LINE__);
    std::string part;
    // For raw 1, 2 and 3 the part number is not read, so an unreadable one cannot fail the call;
    // RFU_decide_type then gets an empty part, which matches no prefix.
    if (raw != 1 && raw != 2 && raw != 3) {
        char text[PART_NUMBER_LEN + 1] = "";
        if (DM_BufferGetByName(id, "part-number", 0, PART_NUMBER_LEN, text, DO_DEF) != OK)
            return RFU_log_unexpected("RFU/RFU", "DM_BufferGetByName(id, PART_NUMBER, 0, ...)", __LINE__);
        text[PART_NUMBER_LEN] = '\0';
        part = text;
    }
    // An inventory that cannot be read counts as the maker's own.
    *value = RFU_decide_type(raw, part, raw == RFU_TYPE_UNKNOWN ? 0 : INVENTORY_IsOemCompanyName() == 1 ? 1 : 0);
    return OK;
}

int RFU_IsWend(uint32_t *r) { return predicate(r, {3, 32}); }
int RFU_IsCorvane(uint32_t *r) { return predicate(r, {5, 34}); }
int RFU_IsPellite(uint32_t *r) { return predicate(r, {6, 11, 35, 40}); }
// This set is exactly the union of the SP, Dunmoor, Ralvek, Oster and RfuQ sets, so a code added
// to one of those belongs here too.
int RFU_IsTobrin(uint32_t *r) { return predicate(r, {7, 8, 9, 10, 12, 13, 14, 36, 37, 38, 39, 41, 42, 43}); }
int RFU_IsTobrinSP(uint32_t *r) { return predicate(r, {7, 9, 36, 38}); }
int RFU_IsDunmoor(uint32_t *r) { return predicate(r, {8, 10, 37, 39}); }
int RFU_IsRalvek(uint32_t *r) { return predicate(r, {12, 41}); }
int RFU_IsOster(uint32_t *r) { return predicate(r, {13, 42}); }
int RFU_IsRfuQ(uint32_t *r) { return predicate(r, {14, 43}); }
int RFU_IsUnknown(uint32_t *r) { return predicate(r, {RFU_TYPE_UNKNOWN}); }

int RFU_IsRfLoopbackCommandSupported(ENTITY_ID, uint32_t *result) { return RFU_IsTobrin(result); }

// Writes with no length check: the caller's buffer must hold at least 23 bytes, for the 22
// characters of "Mega Vectored Rate ODU" and the terminator. Returns the matching row's index, 0
// standing for a unit that no family claims.
int RFU_GetTypeDisplayName(char *name)
{
    struct Row {
        int (*is)(uint32_t *);
        const char *call;
        const char *short_name;
        const char *long_name;
    };
    static const Row rows[] = {
        {nullptr, nullptr, "unknown", "unknown"},
        {RFU_IsWend, "RFU_IsWend(&flag)", "rfu-MV", "Mega Vectored Rate ODU"},
        {RFU_IsCorvane, "RFU_IsCorvane(&flag)", "rfu-KX", "Kilo Xtend RF Unit"},
        {RFU_IsPellite, "RFU_IsPellite(&flag)", "rfu-WL", "Wide Link Base ODU"},
        {RFU_IsTobrinSP, "RFU_IsTobrinSP(&flag)", "rfu-M", "RF Unit Type M"},
        {RFU_IsDunmoor, "RFU_IsDunmoor(&flag)", "rfu-G", "RF Unit Type G"},
        {RFU_IsRalvek, "RFU_IsRalvek(&flag)", "rfu_KX", "RF Unit Type M-G"},
        {RFU_IsOster, "RFU_IsOster(&flag)", "rfu-T", "RF Unit Type T"},
        {RFU_IsRfuQ, "RFU_IsRfuQ(&flag)", "rfu-Q", "RF Unit Type Q"},
    };
    if (name == nullptr)
        return ERROR;
    int row = 0;
    // Starts at 1 because row 0 has no predicate to call. The loop goes on after a match, so a
    // failed read in a later row still fails the whole call.
    for (int i = 1; i < int(sizeof rows / sizeof rows[0]); i++) {
        uint32_t flag = 0;
        if (rows[i].is(&flag) != OK)
            return RFU_log_unexpected("RFU/RFU", rows[i].call, __LINE__);
        if (flag == 1 && row == 0)
            row = i;
    }
    // An inventory that cannot be read shows the short names.
    std::strcpy(name, INVENTORY_IsDefaultProductName() == 1 ? rows[row].long_name : rows[row].short_name);
    return row;
}

int RFU_IsOdu6G7G(ENTITY_ID id, uint32_t *result)
{
    // Unlike the family predicates, this leaves the result untouched when the read fails.
    if (result == nullptr)
        return ERROR;
    uint32_t band = 0;
    if (DM_IntGetByName(id, "band", 0, &band, DO_DEF) != OK)
        return RFU_log_unexpected("RFU/RFU", "DM_IntGet(full_path, &band, DO_DEF)", __LINE__);
    *result = band == 12 || band == 13 ? 1 : 0;
    return OK;
}

// Stops at the first failure, leaving the later fields as they were, so the record is usable only
// after OK.
int RFU_read_family(RFU_FAMILY *f)
{
    if (RFU_IsWend(&f->wend) != OK)
        return RFU_log_unexpected("RFU/RFU", "RFU_IsWend(&IsWend)", __LINE__);
    if (RFU_IsCorvane(&f->corvane) != OK)
        return RFU_log_unexpected("RFU/RFU", "RFU_IsCorvane(&IsCorvane)", __LINE__);
    if (RFU_IsPellite(&f->pellite) != OK)
        return RFU_log_unexpected("RFU/RFU", "RFU_IsPellite(&IsPellite)", __LINE__);
    if (RFU_IsTobrin(&f->tobrin) != OK)
        return RFU_log_unexpected("RFU/RFU", "RFU_IsTobrin(&IsTobrin)", __LINE__);
    return OK;
}
