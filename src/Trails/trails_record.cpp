// The trail record, its enumerations with their text and letter forms, and the converters
// between texts and values.
#define DM_LOG_FILE "Trails/trails_record"
#include "Trails/Trails.h"

#include "util/log.h"

#include <cstdlib>
#include <cstring>

// Each table is indexed by the numeric value of its enumeration, so the order of the texts is part
// of the contract: the converters below return the position of a match as the value. A new
// enumerator needs its text at the same position, and the matching _LAST limit must not exceed the
// table's length, because str_to_enum reads every entry below that limit.
const char *const TRAILS_IfTypeStrList[7] = {"line", "radio", "stm-1", "pw-tdm-port", "chain", "sync", "unknown"};
const char *const TRAILS_AcmPrioStrList[2] = {"low", "high"};
const char *const TRAILS_ActivationStrList[2] = {"reserved", "operational"};
const char *const TRAILS_ProtectedTrailStrList[3] = {"unprotected", "protected", "protected-abr"};
const char *const TRAILS_ProtectedTrailPathStrList[3] = {"none", "primary", "secondary"};
const char *const TRAILS_RecordStateStrList[3] = {"empty", "partial", "valid"};
const char *const TRAILS_ProtectedTrailSwitchReasonStrList[6] = {
    "no-switch", "BER-switch", "revertive-switch", "force-active-switch", "RDI-detected-switch",
    "signal-failure-switch"};

namespace {

// Runs parallel to TRAILS_IfTypeStrList, one letter per type: value 3, "pw-tdm-port", gives 'p'.
// Reordering one without the other makes the letter and text forms disagree.
const char IF_TYPE_LETTERS[] = "lrmpcs?";

// A number when each of the first three characters, up to the end, is a decimal digit.
bool looks_decimal(const char *text)
{
    for (int i = 0; i < 3 && text[i] != '\0'; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Tries the names first and a decimal number second, so with the priority table both "high" and
// "1" give 1. Null or unrecognised text gives limit, which is one past the last valid value;
// callers must compare against it before using the result as an index.
uint32_t str_to_enum(const char *text, const char *const *names, uint32_t limit, const char *null_line)
{
    if (text == nullptr) {
        log_err("%s", null_line);
        return limit;
    }
    for (uint32_t v = 0; v < limit; v++)
        if (std::strcmp(text, names[v]) == 0)
            return v;
    if (looks_decimal(text)) {
        // The range test is made on the unsigned long, before the cast, so a huge number cannot be
        // narrowed into a small valid value.
        unsigned long v = std::strtoul(text, nullptr, 10);
        if (v < limit)
            return uint32_t(v);
    }
    return limit;
}

// Pairs names[i] with ids[i], so both arrays need at least count entries. Text goes straight to
// strcmp and must not be null; -1 means no name matched.
int str_to_id(const char *text, const char *const *names, const int *ids, int count)
{
    for (int i = 0; i < count; i++)
        if (std::strcmp(text, names[i]) == 0)
            return ids[i];
    return -1;
}

void empty_edge(TRAILS_TrailEdgeStruct *edge) { *edge = {-1, 0, 0}; }

}  // namespace

int TRAILS_MakeEmptyTrail(TRAILS_TrailStruct *trail)
{
    DM_CHECK(trail == NULL, -1);
    std::memset(trail, 0, sizeof *trail);
    // Zeroing leaves SlotId at 0, which TRAILS_IsEmptyEdge does not treat as empty, so the edges
    // must be reset after the memset.
    for (auto &edge : trail->DestEdgeList)
        empty_edge(&edge);
    empty_edge(&trail->SrcEdge);
    std::strcpy(trail->Id, TRAILS_NO_TRAIL_ID);
    std::strcpy(trail->Desc, TRAILS_NO_TRAIL_DESC);
    trail->AcmPrio = TRAILS_ACM_PRIO_HIGH;
    trail->Activation = TRAILS_ACTIVATION_OPERATIONAL;
    trail->ProtectedTrail = TRAILS_PROTECTION_BARE;
    return 0;
}

// The caller's buffer must hold the longest name, "pw-tdm-port", with its terminator: 12 bytes. On
// failure the buffer is left untouched.
int TRAILS_IfTypeEnumToStr(uint32_t type, char *text)
{
    if (text == nullptr) {
        log_err("In TRAILS_IfTypeEnumToStr, IfTypeStr == NULL");
        return -1;
    }
    if (type >= TRAILS_IF_TYPE_LAST) {
        log_err("In TRAILS_IfTypeEnumToStr, IfTypeEnum >= TRAILS_IF_TYPE_LAST");
        return -1;
    }
    std::strcpy(text, TRAILS_IfTypeStrList[type]);
    return 0;
}

// A '?' is returned both for an out-of-range value and for the "unknown" type; only the former is
// logged.
char TRAILS_IfTypeEnumToChar(uint32_t type)
{
    if (type >= TRAILS_IF_TYPE_LAST) {
        log_err("In TRAILS_IfTypeEnumToChar, IfTypeEnum >= TRAILS_IF_TYPE_LAST");
        return '?';
    }
    return IF_TYPE_LETTERS[type];
}

// The result is the type value, not a truth value: "line" gives 0, while a failed look-up gives
// the nonzero TRAILS_IF_TYPE_LAST.
uint32_t TRAILS_IsInterface(const char *text)
{
    return str_to_enum(text, TRAILS_IfTypeStrList, TRAILS_IF_TYPE_LAST, "In TRAILS_IsInterface, IfTypeStr == NULL");
}

uint32_t TRAILS_AcmPrioStrToEnum(const char *text)
{
    return str_to_enum(text, TRAILS_AcmPrioStrList, TRAILS_ACM_PRIO_LAST,
                       "In TRAILS_AcmPrioStrToEnum, AcmPrioStr == NULL");
}

uint32_t TRAILS_ActivationStrToEnum(const char *text)
{
    return str_to_enum(text, TRAILS_ActivationStrList, TRAILS_ACTIVATION_LAST,
                       "In TRAILS_ActivationStrToEnum, ActivationStr == NULL");
}

uint32_t TRAILS_ProtectionStrToEnum(const char *text)
{
    return str_to_enum(text, TRAILS_ProtectedTrailStrList, TRAILS_PROTECTION_LAST,
                       "In TRAILS_ProtectionStrToEnum, ProtectionStr == NULL");
}

uint32_t TRAILS_ProtectionPathStrToEnum(const char *text)
{
    return str_to_enum(text, TRAILS_ProtectedTrailPathStrList, TRAILS_PROTECTED_PATH_TYPE_LAST,
                       "In TRAILS_ProtectionPathStrToEnum, ProtectionPathStr == NULL");
}

int TRAILS_DpramTypeStrToId(const char *text)
{
    static const char *const names[] = {"line2lvds",   "lvds2line",   "radio2lvds", "lvds2radio",
                                        "dbline2lvds", "dblvds2line", "dbstm2lvds", "dblvds2stm"};
    static const int ids[] = {0, 1, 2, 3, 4, 5, 6, 7};
    if (text == nullptr) {
        log_err("In TRAILS_DpramTypeStrToId, DpramTypeStr == NULL");
        return -1;
    }
    return str_to_id(text, names, ids, 8);
}

int TRAILS_FpgaStrToId(const char *text)
{
    static const char *const names[] = {"linefpga", "dblinefpga", "radiofpga", "stmfpga"};
    static const int ids[] = {0, 1, 2, 3};
    DM_CHECK(text == NULL, -1);
    return str_to_id(text, names, ids, 4);
}

int TRAILS_MdioIdStrToMdioId(const char *text)
{
    static const char *const names[] = {"switch", "db"};
    // These ids start at 1, so the position in names cannot stand in for them: "db" is at position
    // 1 but gives 2.
    static const int ids[] = {1, 2};
    if (text == nullptr) {
        log_err("In TRAILS_MdioIdStrToMdioId, MdioIdStr == NULL");
        return -1;
    }
    return str_to_id(text, names, ids, 2);
}

// A null edge counts as empty, and slot 0 counts as occupied.
bool TRAILS_IsEmptyEdge(const TRAILS_TrailEdgeStruct *edge) { return edge == nullptr || edge->SlotId < 0; }

bool TRAILS_IsStandaloneEdge(const TRAILS_TrailEdgeStruct *edge)
{
    if (edge == nullptr) {
        log_err("In TRAILS_IsStandaloneEdge, TrailEdgePtr == NULL");
        return false;
    }
    return edge->SlotId == SLOT_STANDALONE;
}

// Both protected variants count, so callers need not tell them apart; any other value, even one
// out of range, gives false.
bool TRAILS_IsProtected(uint32_t protection)
{
    return protection == TRAILS_PROTECTION_PROTECTED || protection == TRAILS_PROTECTION_PROTECTED_ABR;
}
