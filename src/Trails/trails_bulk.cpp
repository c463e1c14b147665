// Trails made or removed many at once: the whole table cleared, the default trails (one per
// TDM port), a numbered series from one template, and the table printed back as add-trail
// lines. Every trail is made by the ordinary add-trail command, so all its checks apply.
#define DM_LOG_FILE "Trails/trails_bulk"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t E1T1_DBG = TRAILS_E1T1_INTERACTION_DEBUG_FLAG;
// Room for one command line or one piece of it; snprintf cuts off what does not fit.
constexpr size_t LINE_SIZE = 256;

// Only the last argument is looked at, so "--help" earlier in the line is taken as an ordinary
// value.
bool help_last(int argc, char **argv) { return argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0; }

int run_add_trail(ENTITY_ID id, const char *line) { return CMD_ExecCommand(id, "add-trail", line); }

// Default trails: line port i to interface i of the other kind in the unit's own slot.
int create_defaults(int ports, const char *far_type)
{
    // The slot is read once, and both ends of every trail lie in it. If it cannot be read, no
    // trail is made.
    ENTITY_ID id = TRAILS_GetId();
    uint32_t slot = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &slot, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntGet(/platform/idc-board/slot-id)", __LINE__);
    // Zero ports make no trail and count as success.
    for (int i = 1; i <= ports; i++) {
        char line[LINE_SIZE];
        std::snprintf(line, sizeof line, "%s TRAIL%d DefaultTrail%d high operational unprotected %d line %d %d %s %d",
                      "add-trail", i, i, int(slot), i, int(slot), far_type, i);
        // The first refusal ends the run, and the trails made before it stay. A second run on the
        // same table therefore meets its own earlier ids.
        if (run_add_trail(id, line) != OK)
            return -1;
    }
    return 0;
}

int add_def_trails(uint32_t id, int argc, char **argv)
{
    // Has to come before argc is compared, or an empty trailing argument would hide the "--help"
    // form.
    argc = TRAILS_CountArgs(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Add default trails to a standalone system.\n");
        CMD_printf("Syntax: %s.\n", argv[0]);
        return OK;
    }
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddDefaultTrails: Command Start...\n");
    uint32_t ports = 0;
    // Without the inventory's count no port is known: no default trail is made.
    if (DM_IntGet("platform/inventory/num-of-tdm-interfaces", &ports, DO_DEF) != OK) {
        TRAILS_Unexpected("DM_IntGet(platform/inventory/num-of-tdm-interfaces)", __LINE__);
        log_err("TRAILS_AddDefaultTrails: the number of TDM interfaces cannot be read, 0 ports used");
        ports = 0;
    }
    if (TRAILS_CreateDefaultTrails(int(ports)) != 0)
        return ERROR;
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddDefaultTrails: Command Complete...\n");
    return OK;
}

void multi_usage()
{
    CMD_printf("usage: add-multi-trails num_of_trails add_trails_mask priority activation protection src_slotId src "
               "src_IfIndex dest_slotId dest dest_IfIndex \n[dest_slotId_2 dest_2 dest_IfIndex_2 .. dest_slotId_n "
               "dest_n dest_IfIndex_n]\n");
    CMD_printf("\thave same as \"add-trail\" syntaxs\n");
    CMD_printf("\tbut without trailID and description and starts from number of trails to add and add trails mask\n");
    CMD_printf("\tdo not provide any parameters check you will see command and it's status\n");
    CMD_printf("\nadd-multi-trails 10 0101110110b low operational unprotected 4 line 16 4 radio 16\n");
    CMD_printf("\twill generate 10 add_trail commands from \"4 line 16 4 radio 16\" to \"4 line 25 4 radio 25\"\n");
    CMD_printf("\tonly 2,4,5,6,8,9 command will be executed, 1,3,7,10 commands will be skipped (acording to mask)\n");
    CMD_printf("\tmask can be in any format HEX (starts with '0x'), OCT (starts with '0'), \n");
    CMD_printf("\t\tDEC (regular number), BIN (bin must have endinf 'b' 110110101b)\n");
    CMD_printf("\tmask in binary layout is reversed for more friendly input, low bit ->0101110110b<-high bit\n");
    CMD_printf("\tmask -1 will execute all commands (-1 == 0xFFFFFFFF...)\n");
    CMD_printf("\tmask '~mask' will use inversed mask (~01010101b -> 10101010b or ~0xAAAA -> 0x5555)\n");
}

// One edge of the template: its slot for the unit's role, a known interface word, an index.
struct TemplateEdge {
    // Signed and wide, so that the range test sees the number as typed before it is narrowed to
    // int for the command line.
    long slot;
    uint32_t type;
    unsigned long index;
};

bool template_edge(char **argv, int first, bool standalone, TemplateEdge *e)
{
    char *end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error has to be
    // wiped first.
    errno = 0;
    e->slot = std::strtol(argv[first], &end, 10);
    if (errno != 0 || end == argv[first] || *end != '\0')
        return false;
    // A stand-alone unit has only slot 0, a shelf unit has slots 1..6; the other kind is refused.
    if (standalone ? e->slot != 0 : (e->slot < 1 || e->slot > 6))
        return false;
    // An unknown word comes back as the limit value, so the one comparison below refuses it
    // together with the chain and sync types.
    e->type = TRAILS_IsInterface(argv[first + 1]);
    if (e->type > TRAILS_IF_TYPE_PW_TDM_PORT)
        return false;
    // strtoul accepts a minus sign and wraps the number round, so it is refused here first.
    if (argv[first + 2][0] == '-')
        return false;
    e->index = std::strtoul(argv[first + 2], &end, 10);
    return errno == 0 && end != argv[first + 2] && *end == '\0' && e->index <= 180;
}

int add_multi_trails(uint32_t id, int argc, char **argv)
{
    argc = TRAILS_CountArgs(argc, argv);
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddMultiTrails: Command Start...\n");
    // The command name and five settings make 6 arguments and each edge adds 3, so a source and
    // one destination need 12 and each further destination 3 more. A wrong count prints the usage
    // and returns OK.
    if (help_last(argc, argv) || argc < 12 || (argc - 12) % 3 != 0) {
        multi_usage();
        return OK;
    }
    uint64_t mask = 0;
    if (TRAILS_parse_number(argv[2], &mask) != 0) {
        CMD_printf("Bad Arguments (mask).\n");
        return ERROR;
    }
    // The integer division drops the remainder: 12 arguments give 4 / 3 = 1 and 15 give 7 / 3 = 2.
    // With 18 it gives 3, which is refused below.
    int dests = (argc - 8) / 3;
    char *end = nullptr;
    long count = std::strtol(argv[1], &end, 10);
    // Only the words the converters know, as their texts, reach the command lines.
    uint32_t prio = TRAILS_AcmPrioStrToEnum(argv[3]), act = TRAILS_ActivationStrToEnum(argv[4]),
             prot = TRAILS_ProtectionStrToEnum(argv[5]);
    bool standalone = TRAILS_GetRole() == TRAILS_ROLE_STANDALONE;
    TemplateEdge edges[3];
    // An overflowing count needs no errno test, since strtol then returns a limit far outside
    // 0..180.
    bool ok = (dests == 1 || dests == 2) && *end == '\0' && end != argv[1] && count >= 0 && count <= 180 &&
              prio < TRAILS_ACM_PRIO_LAST && act < TRAILS_ACTIVATION_LAST && prot < TRAILS_PROTECTION_LAST;
    // Stops at the first bad edge. The edges are used only if ok survives, so an unfilled entry is
    // never read.
    for (int e = 0; ok && e <= dests; e++)
        ok = template_edge(argv, 6 + 3 * e, standalone, &edges[e]);
    if (!ok) {
        CMD_printf("Bad Arguments.\n");
        return ERROR;
    }
    // The type is at most TRAILS_IF_TYPE_PW_TDM_PORT after template_edge, so it can index the list
    // directly.
    auto letter = [](uint32_t type) { return TRAILS_IfTypeStrList[type][0]; };
    const char *type[3] = {TRAILS_IfTypeStrList[edges[0].type], TRAILS_IfTypeStrList[edges[1].type],
                           dests == 2 ? TRAILS_IfTypeStrList[edges[2].type] : ""};
    for (long t = 0; t < count; t++) {
        const TemplateEdge &s = edges[0], &d = edges[1];
        // Both indexes rise with t. Only the first of the series was held to 180; the later ones
        // are left to add-trail to judge.
        unsigned long si = s.index + t, di = d.index + t;
        char line[LINE_SIZE];
        int n = std::snprintf(line, sizeof line,
                              "%s %03d%d%c%02lu%d%c%02lu MT%03d-%d%c%02lu.%d%c%02lu %s %s %s %d %s %lu %d %s %lu", "add-trail",
                              int(t), int(s.slot), letter(s.type), si, int(d.slot), letter(d.type), di, int(t),
                              int(s.slot), letter(s.type), si, int(d.slot), letter(d.type), di,
                              TRAILS_AcmPrioStrList[prio], TRAILS_ActivationStrList[act],
                              TRAILS_ProtectedTrailStrList[prot], int(s.slot), type[0], si, int(d.slot), type[1], di);
        // snprintf returns the length it wanted, so n is tested against the buffer before it
        // serves as an offset into it.
        if (dests == 2 && n > 0 && size_t(n) < sizeof line)
            std::snprintf(line + n, sizeof line - size_t(n), " %d %s %lu", int(edges[2].slot), type[2],
                          edges[2].index + t);
        // Bit t selects trail t + 1. The test of t has to come first, because shifting a 64-bit
        // value by 64 or more is undefined.
        bool selected = t < 64 && (mask & (uint64_t(1) << t)) != 0;
        DM_LogMsg(id, E1T1_DBG, "TRAILS_AddMultiTrails: 0x%llX & 0x%llX (1 << %d) %s\n", (unsigned long long)mask,
                  t < 64 ? (unsigned long long)(uint64_t(1) << t) : 0ull, int(t), selected ? "EXECUTE" : "SKIPP");
        if (!selected) {
            CMD_printf("Adding Multi Trail: CMD: <%s> - SKIPPED\n", line);
            continue;
        }
        // A refused trail is only reported: the series goes on and the command still returns OK,
        // so the printed lines are the place to see what failed.
        int rc = run_add_trail(id, line);
        CMD_printf("Adding Multi Trail: CMD: <%s> - %s\n", line, rc == OK ? "OK" : "ERROR");
    }
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddMultiTrails: Command Complete...\n");
    return OK;
}

// A description as one argument of a command line: plain text as it stands; one holding a
// blank, a quote or a backslash in double quotes, each quote and backslash escaped outside
// the quotes, so that the command parser gives it back unchanged.
std::string script_word(const char *text)
{
    // An empty text goes on to the quoted form and becomes a pair of quotes, because printed bare
    // it would vanish and shift the arguments after it.
    if (std::strpbrk(text, " \"'\\") == nullptr && text[0] != '\0')
        return text;
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; c++) {
        // The quotes are closed, the character is written after a backslash, and the quotes are
        // opened again: a"b becomes "a"\""b".
        if (*c == '"' || *c == '\\') {
            out += '"';
            out += '\\';
            out += *c;
            out += '"';
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

int script_all_trails(uint32_t id, int argc, char **argv)
{
    argc = TRAILS_CountArgs(argc, argv);
    if (help_last(argc, argv)) {
        CMD_printf("usage: script-all-trails\r\n");
        CMD_printf("\tprints \"add-trail\" command for all trails in DB\r\n");
        CMD_printf("\n");
        return OK;
    }
    CMD_printf("Script All Trails...\n");
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        // Partial rows are left out along with empty ones, and so is a row whose state cannot be
        // read, since that reports as empty.
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        // Gives each field a defined value before the row is read into it.
        TRAILS_MakeEmptyTrail(&t);
        if (TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0) {
            TRAILS_Unexpected("TRAILS_GetTrailEntryFromDbByIndex", __LINE__);
            continue;
        }
        // A stored number outside the list prints as a word instead of indexing past its end.
        auto type = [](uint32_t v) { return v < TRAILS_IF_TYPE_LAST ? TRAILS_IfTypeStrList[v] : "unknown"; };
        std::string line = std::string("add-trail ") + t.Id + " " + script_word(t.Desc);
        char rest[LINE_SIZE];
        // The order is that of add-trail's arguments: priority, activation, protection, then the
        // source. Values outside their lists fall back to the same words the default trails use.
        std::snprintf(rest, sizeof rest, " %s %s %s %d %s %d",
                      t.AcmPrio < TRAILS_ACM_PRIO_LAST ? TRAILS_AcmPrioStrList[t.AcmPrio] : "high",
                      t.Activation < TRAILS_ACTIVATION_LAST ? TRAILS_ActivationStrList[t.Activation] : "operational",
                      t.ProtectedTrail < TRAILS_PROTECTION_LAST ? TRAILS_ProtectedTrailStrList[t.ProtectedTrail]
                                                                : "unprotected",
                      t.SrcEdge.SlotId, type(t.SrcEdge.IfType), int(t.SrcEdge.IfNum));
        line += rest;
        // Starts at 1 because entry 0 is never used. The first destination is printed even when
        // empty, the second only when it has a slot.
        for (int d = 1; d <= 2; d++) {
            const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
            if (d == 2 && e.SlotId < 0)
                continue;
            std::snprintf(rest, sizeof rest, " %d %s %d", e.SlotId, type(e.IfType), int(e.IfNum));
            line += rest;
        }
        CMD_printf("%s\n", line.c_str());
    }
    CMD_printf("End Of Script.\n");
    return OK;
}

}  // namespace

// Reads a mask as binary digits ending in "b" or as a C-style number, with an optional leading
// "~". *number is written only on success.
int TRAILS_parse_number(const char *text, uint64_t *number)
{
    if (text == nullptr || number == nullptr)
        return -1;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", text);
    char *s = buf;
    bool invert = *s == '~';
    if (invert)
        s++;
    size_t len = std::strlen(s);
    if (len == 0)
        return -1;
    uint64_t v = 0;
    // The suffix is tested before the number is tried, so a word ending in "b" is read as binary
    // and never reaches strtoll.
    if (s[len - 1] == 'b') {
        // One to 64 digits are needed before the suffix, one for each bit of the result.
        if (len < 2 || len - 1 > 64)
            return -1;
        for (size_t i = 0; i + 1 < len; i++) {
            if (s[i] != '0' && s[i] != '1')
                return -1;
            // The leftmost digit is bit 0, the reverse of usual notation, so that the digits line
            // up with the trails from left to right: "011b" sets bits 1 and 2 and gives 6.
            if (s[i] == '1')
                v |= uint64_t(1) << i;
        }
    } else {
        char *end = nullptr;
        errno = 0;
        // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. A number
        // beyond the signed 64-bit range is refused through errno.
        long long n = std::strtoll(s, &end, 0);
        if (errno != 0 || end == s || *end != '\0')
            return -1;
        // The conversion wraps, so "-1" becomes a mask with all 64 bits set.
        v = uint64_t(n);
    }
    // Turns all 64 bits, not just the digits given: "~0101b" is the inverse of 0xA,
    // 0xFFFFFFFFFFFFFFF5.
    if (invert)
        v = ~v;
    *number = v;
    DM_LogMsg(TRAILS_GetId(), E1T1_DBG, "TRAILS_parse_number: %s - 0x%llX\n", text, (unsigned long long)v);
    return 0;
}

// Drops at most one trailing argument that is null or empty; the commands here call it before they
// count or compare arguments.
int TRAILS_CountArgs(int argc, char **argv)
{
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    return argc;
}

int TRAILS_ClearAllTrails()
{
    ENTITY_ID id = TRAILS_GetId();
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        // Only valid rows are deleted; partial and unreadable ones are passed over and do not make
        // the call fail.
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        // Stops at the first failure, so a repeated call carries on with the rows that are left.
        if (TRAILS_DeleteTrailEntryFromDbByIndex(id, row) != 0)
            return TRAILS_Unexpected("TRAILS_DeleteTrailEntryFromDbByIndex", __LINE__);
    }
    return 0;
}

// Differs from the pseudowire variant below only in the word for the far end; numbering, ids and
// stopping rule are shared.
int TRAILS_CreateDefaultTrails(int ports) { return create_defaults(ports, "radio"); }

int TRAILS_CreatePWDefaultTrails(int ports) { return create_defaults(ports, "pw-tdm-port"); }

// A const at namespace scope is local to its source file unless an extern declaration comes first,
// so these three need one in the included header to be seen by other modules.
const TRAILS_CMD_HANDLER TRAILS_AddDefaultTrails = add_def_trails;
const TRAILS_CMD_HANDLER TRAILS_AddMultiTrails = add_multi_trails;
const TRAILS_CMD_HANDLER TRAILS_ScriptAllTrails = script_all_trails;
