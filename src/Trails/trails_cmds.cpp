// The trails' command table and the commands that add and edit trails: the edge parser, the
// number test, the two information commands, the id search and the change notification.
#define DM_LOG_FILE "Trails/trails_cmds"
#include "Trails/trails_shelf.h"

#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/engine.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>

namespace {

constexpr uint32_t DBG = TRAILS_COMMANDS_TRAILS_DEBUG_FLAG;
// add_trail waits this long before anything else, so adds sent one after another run at no more
// than 1000 / 625 = 1.6 a second. Help requests and refused commands wait too.
constexpr int ADD_TRAIL_PACING_MS = 625;
// Both counts include the command word. The minimum of 12 is that word, five fields (id,
// description, priority, activation, protection) and two edges of three words each.
constexpr int MIN_ADD_ARGS = 12, MAX_ADD_ARGS = 36;
// Positions in argv where an edge starts. An edge takes three words (slot, type, number), so the
// source is argv[6..8], the first destination argv[9..11] and the second argv[12..14].
constexpr int SRC_ARG = 6, DEST_1_ARG = 9, DEST_2_ARG = 12;
// Row number that means "no match" between TRAILS_FindTrailEntryById and its callers. It has to
// lie outside 1..TRAILS_MAX_NUMBER_OF_TRAILS, since a real row with this number would be taken for
// a miss.
constexpr int TRAIL_NOT_FOUND = 360;
// The constant does not fit in a positive 32-bit int, so the cast yields the negative number with
// the same bits.
constexpr int TRAILS_NOTIFICATION_ON_DB_CHANGE = int(0xDBDBDBDBu);

// Drops one trailing argument if it is null or empty, so that a blank at the end of the line does
// not count: three arguments with argv[2] == "" become two. Blanks elsewhere stay, and argc 0
// returns without touching argv.
int count_args(int argc, char **argv)
{
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    return argc;
}

int show_debug_flags(uint32_t, int argc, char **argv)
{
    // The last word is compared, whatever stands before it. The test for two arguments keeps the
    // command's own name out of the comparison.
    if (argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    CMD_printf("\n");
    CMD_printf("===============================================================\n");
    // Names and values are literal text here, not taken from the flag constants, so a flag that
    // changes must be changed in this list by hand as well.
    CMD_printf("TRAILS_NOTIFICATIONS_DEBUG_FLAG\t\t\t\t0x80000000\n");
    CMD_printf("TRAILS_COMMANDS_TRAILS_DEBUG_FLAG           0x40000000\n");
    CMD_printf("TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG     0x20000000\n");
    CMD_printf("TRAILS_INFO_DEBUG_FLAG\t\t\t\t\t\t0x10000000\n");
    CMD_printf("TRAILS_COMPUTE_TRAILS_DEBUG_FLAG\t\t\t0x08000000\n");
    CMD_printf("TRAILS_COMPUTE_LOCAL_TRAILS_DEBUG_FLAG\t\t0x04000000\n");
    CMD_printf("TRAILS_SNCP_DEBUG_FLAG\t\t\t\t\t\t0x02000000\n");
    CMD_printf("TRAILS_INIT_PROCESS_DEBUG_FLAG              0x01000000\n");
    CMD_printf("TRAILS_E1T1_INTERACTION_DEBUG_FLAG          0x00800000\n");
    CMD_printf("TRAILS_SHELFMNG_INTERACTION_DEBUG_FLAG      0x00400000\n");
    CMD_printf("TRAILS_SNCP_ABR_DEBUG_FLAG              \t0x00100000\n");
    CMD_printf("===============================================================\n\n");
    return OK;
}

int show_data_types_sizes(uint32_t, int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    CMD_printf("\n");
    CMD_printf("====================================================\n");
    // The STATUS row measures int, the type these handlers return. The casts are needed because
    // sizeof yields size_t while %4d reads an int.
    CMD_printf("sizeof(STATUS)             = %4d [bytes].\n", int(sizeof(int)));
    CMD_printf("sizeof(ENTITY_ID)          = %4d [bytes].\n", int(sizeof(ENTITY_ID)));
    CMD_printf("sizeof(TRAILS_IfTypeEnum)      = %4d [bytes].\n", int(sizeof(TRAILS_IfTypeEnum)));
    CMD_printf("sizeof(TRAILS_AcmPrioEnum)     = %4d [bytes].\n", int(sizeof(TRAILS_AcmPrioEnum)));
    CMD_printf("sizeof(TRAILS_TrailEdgeStruct) = %4d [bytes].\n", int(sizeof(TRAILS_TrailEdgeStruct)));
    CMD_printf("sizeof(TRAILS_TrailStruct)     = %4d [bytes].\n", int(sizeof(TRAILS_TrailStruct)));
    CMD_printf("sizeof(time_t)             = %4d [bytes].\n", int(sizeof(time_t)));
    CMD_printf("====================================================\n\n");
    return OK;
}

void add_trail_help()
{
    const char *cmd = "add-trail";
    CMD_printf("Add a trail to the data base.\n");
    CMD_printf("Syntax: %s <Id> <Desc> <Prio> <Active> <Protection> \n<Slot1/IfType1/IfNum1> "
               "[<Slot2/IfType2/IfNum2>....<Slot9/IfType9/IfNum9>]\n",
               cmd);
    CMD_printf("Id - The trail Id.\n");
    CMD_printf("Desc - The trail description.\n");
    CMD_printf("Prio - The trail priority %s/%s.\n", "low", "high");
    CMD_printf("Active - Trail activation %s/%s.\n", "reserved", "operational");
    CMD_printf("Protection - SNCP protection %s/%s/%s.\n", "unprotected", "protected", "protected-abr");
    CMD_printf("Slot - The slot Id: 0 in standalone, 1-6 in XC configuration.\n");
    CMD_printf("IfType - The interface type (line/radio/stm-1/pw-tdm-port).\n");
    CMD_printf("IfNum - The interface number.\n");
    CMD_printf("For all trail types, the first endpoint entered is the source endpoint.\n");
    CMD_printf("For an Unportected trail, the second endpoint entered is the destination endpoint.\n");
    CMD_printf("For a Protected or Protected-ABR trail, the second endpoint entered is the\nprimary path destination "
               "endpoint, and the third endpoint entered is the\nsecondary path destination endpoint.\n");
    CMD_printf("\n");
    CMD_printf("Unprotected trail example: \n%s id1 desc1 high operational unprotected 1 line 1 1 radio 1.\n", cmd);
    CMD_printf("Protected trail example: \n%s id1 desc1 high operational protected 1 line 1 2 radio 1 3 radio 1.\n", cmd);
    CMD_printf("Protected-ABR trail example: \n%s id1 desc1 high operational protected-abr 1 line 1 2 radio 1 3 radio "
               "1.\n",
               cmd);
}

// Parses argv from left to right into a local trail and stops at the first bad word. The table is
// not written until the validation has accepted the whole trail, so the refusals before that point
// need no clean-up; a failure after it goes through the rollback.
int add_trail(uint32_t id, int argc, char **argv)
{
    DM_Delay(ADD_TRAIL_PACING_MS);
    DM_LogMsg(id, DBG, "TRAILS_AddTrail: Add Trail Command Start...\n");
    TRAILS_TrailStruct t;
    // Emptied first, because the command fills just some of the fields: an unprotected trail, for
    // one, leaves DestEdgeList[2] as this call set it.
    if (TRAILS_MakeEmptyTrail(&t) != 0)
        return TRAILS_Unexpected("TRAILS_MakeEmptyTrail", __LINE__);
    // Must come before the counts are tested: a trailing blank would turn 12 arguments into 13 and
    // fail the whole-edge test below.
    argc = count_args(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        add_trail_help();
        return OK;
    }
    if (argc < MIN_ADD_ARGS || argc > MAX_ADD_ARGS) {
        CMD_printf("Wrong number of arguments(%d), Minimum is %d, Maximum is %d: add-trail+ID+desc+acm-prio + 2 or more "
                   "TrailEdges (up to 9 each TrailEdge is 3):\n",
                   argc - 1, MIN_ADD_ARGS, MAX_ADD_ARGS);
        CMD_printf("Type \"add-trail --help\" for an example of a valid trail.\n");
        return ERROR;
    }
    // Words beyond the minimum have to form whole edges: 15 arguments leave 3 and pass, 14 leave 2
    // and are refused.
    if ((argc - MIN_ADD_ARGS) % 3 != 0) {
        CMD_printf("Wrong number of arguments above %d (%d), Please supply valid edges\n", MIN_ADD_ARGS, argc - 1);
        CMD_printf("Example: add-trail IdX DescriptorY high operational unprotected 1 line 1 1 radio 1 3 radio 3\n");
        return ERROR;
    }
    size_t id_len = std::strlen(argv[1]);
    if (id_len > size_t(TRAILS_TRAIL_ID_MAX_LEN)) {
        CMD_printf("Wrong length of Trail ID(%d), Maximum is (%d):\n", int(id_len), TRAILS_TRAIL_ID_MAX_LEN);
        return ERROR;
    }
    // Any result other than 1 refuses the id. The reason goes to the log under the notifications
    // flag, not through CMD_printf like the neighbouring refusals.
    if (GLOBAL_IsPrintableName(argv[1]) != 1) {
        DM_LogMsg(id, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "Invalid trail id - illegal characters: [%s]", argv[1]);
        return ERROR;
    }
    // An id of exactly TRAILS_TRAIL_ID_MAX_LEN characters is allowed, and strncpy then writes no
    // terminator. The end of the string rests on the byte that TRAILS_MakeEmptyTrail left behind
    // it.
    std::strncpy(t.Id, argv[1], TRAILS_TRAIL_ID_MAX_LEN);
    size_t desc_len = std::strlen(argv[2]);
    if (desc_len > size_t(TRAILS_TRAIL_DESC_MAX_STR_SIZE - 1)) {
        CMD_printf("Wrong length of Trail Descriptor(%d), Maximum is (%d):\n", int(desc_len),
                   TRAILS_TRAIL_DESC_MAX_STR_SIZE - 1);
        return ERROR;
    }
    std::strncpy(t.Desc, argv[2], sizeof t.Desc - 1);
    // The three word-to-enum calls below share one convention: a result at or above the LAST
    // member means the word was not recognised.
    t.AcmPrio = TRAILS_AcmPrioStrToEnum(argv[3]);
    if (t.AcmPrio >= TRAILS_ACM_PRIO_LAST) {
        CMD_printf("Trail ACM Priority (%s) is not valid. Must be %s/%s\n", argv[3], "high", "low");
        return ERROR;
    }
    t.Activation = TRAILS_ActivationStrToEnum(argv[4]);
    if (t.Activation >= TRAILS_ACTIVATION_LAST) {
        CMD_printf("Trail Activation (%s) is not valid. Must be %s/%s\n", argv[4], "reserved", "operational");
        return ERROR;
    }
    t.ProtectedTrail = TRAILS_ProtectionStrToEnum(argv[5]);
    if (t.ProtectedTrail >= TRAILS_PROTECTION_LAST) {
        CMD_printf("Trail Protection (%s) is not valid.\nMust be %s/%s/%s\n", argv[5], "unprotected", "protected",
                   "protected-abr");
        return ERROR;
    }
    // The || stops at the first bad edge, so one message is printed. Destinations are numbered
    // from 1 in DestEdgeList, and entry 0 is not filled here.
    if (TRAILS_ReadTrailEdge(id, argv, SRC_ARG, "Source", &t.SrcEdge) != 0 ||
        TRAILS_ReadTrailEdge(id, argv, DEST_1_ARG, "Destination 1", &t.DestEdgeList[1]) != 0)
        return ERROR;
    int dests = 1;
    // Fifteen arguments or more mean that argv[12..14] exist and hold a second destination.
    if (argc >= MIN_ADD_ARGS + 3) {
        char label[32];
        std::snprintf(label, sizeof label, "Destination %d", 2);
        if (TRAILS_ReadTrailEdge(id, argv, DEST_2_ARG, label, &t.DestEdgeList[2]) != 0)
            return ERROR;
        dests = 2;
    }
    // This test and the next tie the protection to the edge count: a protected trail leaves here
    // with two destinations and an unprotected one with exactly one. "protected" with 12 arguments
    // is refused here, "unprotected" with 15 just below.
    if (TRAILS_IsProtected(t.ProtectedTrail) && dests != 2) {
        CMD_printf("invalid trail definition for interfaces x,y,z: protected trail may include only three interfaces.\n");
        return ERROR;
    }
    if (!TRAILS_IsProtected(t.ProtectedTrail) && dests == 2) {
        CMD_printf("Multicast trails are currently not supported. %d destination are not valid.\n", dests);
        return ERROR;
    }
    // Only a trail the validation accepts is stored: an unreadable identity or protection
    // admin (-1) refuses it too, with the DM error its failed read left.
    if (TRAILS_IsValidTrail(id, &t, dests) != 1) {
        DM_LogMsg(id, DBG, "TRAILS_AddTrail: Trail Is Not Validated and Not added to DB\n");
        return ERROR;
    }
    DM_LogMsg(id, DBG, "TRAILS_AddTrail: Trail Is Validated, adding to DB...\n");
    // row starts at 0, which is no table row. If the insert fails before it has chosen a row, the
    // range test below then skips the rollback.
    int needed = 0, row = 0;
    // While this flag is set, TRAIL_DOT_ID_Set turns a failed dispatch into a refused id write;
    // otherwise it accepts the write and logs the failure. It is cleared before the rollback, so
    // that an id write made while deleting is not refused for that reason.
    TRAILS_AddTrailInProgress = 1;
    int rc = TRAILS_AddValidatedTrailToDb(id, &t, dests, &needed, &row);
    TRAILS_AddTrailInProgress = 0;
    if (rc != 0) {
        DM_LogMsg(id, DBG, "TRAILS_AddTrail: Trail NOT added. performing rollback on index %d.\n", row);
        if (row >= 1 && row <= TRAILS_MAX_NUMBER_OF_TRAILS)
            TRAILS_DeleteTrailEntryFromDbByIndex(id, row);
        return ERROR;
    }
    DM_LogMsg(id, DBG, "TRAILS_AddTrail: Trail added Successfully.\n");
    DM_LogMsg(id, DBG, "XC: Add Trail Command Complete.\n");
    // The result is not used: the trail is already stored, so a unit without the XML interface
    // still reports the add as done.
    TRAILS_NotifyOnDBChange(id);
    return OK;
}

// Changes the description of an existing trail; the id serves just to find the row. Both lengths
// are checked before the search, and listeners are notified after the edit.
int edit_trail(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    DM_LogMsg(id, DBG, "XC: Edit Trail By ID Command Start...\n");
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Edit a trail by ID.\n");
        CMD_printf("Syntax: %s <Id>  <Descriptor>.\n", "edit-trail");
        CMD_printf("Id - The trails Id.\n");
        CMD_printf("Descriptor - The trails description.\n");
        return OK;
    }
    // An extra hint for the commonest slip. Control goes on to the count test below, which refuses
    // the command.
    if (argc == 2)
        CMD_printf("Descriptor was not typed.\n");
    if (argc != 3) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: edit-trail <Id>  <Descriptor>.\n", argc);
        CMD_printf("Example: edit-trail xxx yyy\n");
        return ERROR;
    }
    if (std::strlen(argv[1]) > size_t(TRAILS_TRAIL_ID_MAX_LEN)) {
        CMD_printf("Wrong length of Trail ID(%d), Maximum is: (%d)\n", int(std::strlen(argv[1])), TRAILS_TRAIL_ID_MAX_LEN);
        return ERROR;
    }
    if (std::strlen(argv[2]) > size_t(TRAILS_TRAIL_DESC_MAX_STR_SIZE - 1)) {
        CMD_printf("Wrong length of descriptor (%d), Maximum is: (%d)\n", int(std::strlen(argv[2])),
                   TRAILS_TRAIL_DESC_MAX_STR_SIZE - 1);
        return ERROR;
    }
    int row = TRAIL_NOT_FOUND;
    // A non-zero result means a null pointer, not a miss. A miss returns 0 and leaves
    // TRAIL_NOT_FOUND in row, hence the second test.
    if (TRAILS_FindTrailEntryById(id, argv[1], &row) != 0)
        return ERROR;
    if (row == TRAIL_NOT_FOUND) {
        CMD_printf("Trail Id not found.\n");
        return ERROR;
    }
    TRAILS_EditTrailEntryFromDbByIndex(id, row, argv[2]);
    DM_LogMsg(id, DBG, "XC: Edit Trail Command Complete.\n");
    TRAILS_NotifyOnDBChange(id);
    return OK;
}

// Values for the fourth field of the command rows below. C is S (0x8000 and 0x200) with 0x10000
// added, and D shares no bit with either.
const int D = 0x2000, C = 0x18200, S = 0x8200;

}  // namespace

// Returns 1 if the first n characters, or those up to the terminator, are all decimal digits.
// Signs and spaces fail, so "12" gives 1 and "-1" gives 0. Null gives 0, but an empty text or n
// below 1 gives 1, so callers still need a range test.
int TRAILS_IsNumberStr(const char *text, int n)
{
    if (text == nullptr)
        return 0;
    if (n > 100)
        n = 100;
    if (n < 1 || text[0] == '\0')
        return 1;
    for (int i = 0; i < n && text[i] != '\0'; i++)
        if (text[i] < '0' || text[i] > '9')
            return 0;
    return 1;
}

// Turns three words starting at argv[first] into an edge. It prints the reason and returns -1 at
// the first bad word, with label naming the edge in the message. The caller must have made sure
// that argv reaches first + 2; add_trail does so through its argument count.
int TRAILS_ReadTrailEdge(ENTITY_ID id, char **argv, int first, const char *label, TRAILS_TrailEdgeStruct *edge)
{
    if (argv == nullptr || label == nullptr || edge == nullptr || argv[first] == nullptr || argv[first + 1] == nullptr ||
        argv[first + 2] == nullptr) {
        log_err("In TRAILS_ReadTrailEdge, Ptr == NULL");
        return -1;
    }
    const char *slot = argv[first], *type = argv[first + 1], *num = argv[first + 2];
    if (TRAILS_IsNumberStr(slot, int(std::strlen(slot))) != 1) {
        CMD_printf("%s Slot ID (%s) is not a number. Must be %d..%d\n", label, slot, 0, 6);
        return -1;
    }
    long slot_id = std::strtol(slot, nullptr, 10);
    // The digit test has already refused a minus sign, so the upper bound is enough. A number too
    // long for long comes back from strtol as LONG_MAX and is refused here too.
    if (slot_id > 6) {
        CMD_printf("%s Slot ID (%s) is out of range. Must be %d..%d\n", label, slot, 0, 6);
        return -1;
    }
    uint32_t if_type = TRAILS_IsInterface(type);
    // This bound also keeps if_type a valid index for TRAILS_IfTypeStrList in the log line below.
    if (if_type > TRAILS_IF_TYPE_PW_TDM_PORT) {
        CMD_printf("%s Interface (%s) is not valid. Must be %s/%s/%s/%s\n", label, type, "line", "radio", "stm-1",
                   "pw-tdm-port");
        return -1;
    }
    if (TRAILS_IsNumberStr(num, int(std::strlen(num))) != 1) {
        CMD_printf("%s Interface Number (%s) is not a number. Must be %d..%d\n", label, num, 1, 180);
        return -1;
    }
    long if_num = std::strtol(num, nullptr, 10);
    // The lower bound is needed because "0" passes the digit test, as does an empty word, which
    // strtol reads as 0.
    if (if_num < 1 || if_num > 180) {
        CMD_printf("%s Interface Number (%s) is out of range. Must be %d..%d\n", label, num, 1, 180);
        return -1;
    }
    // The edge is written after all three words have passed, so a refused edge leaves the caller's
    // struct as it was.
    edge->SlotId = int32_t(slot_id);
    edge->IfType = if_type;
    edge->IfNum = uint32_t(if_num);
    DM_LogMsg(id, DBG, "TRAILS_ReadTrailEdge: Trail %s = Slot %d, Type = %s, Num = %d.\n", label, int(slot_id),
              TRAILS_IfTypeStrList[if_type], int(if_num));
    return 0;
}

// Scans the rows from 1 upwards and returns the first match. The result is 0 whether or not the
// trail exists, with *row telling the two apart; -1 is kept for null pointers.
int TRAILS_FindTrailEntryById(ENTITY_ID id, const char *trail_id, int *row)
{
    if (trail_id == nullptr || row == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *row = TRAIL_NOT_FOUND;
    for (int r = 1; r <= TRAILS_MAX_NUMBER_OF_TRAILS; r++) {
        // The state is tested first, so ids are compared in valid rows alone. A row still marked
        // partial is passed over even if its id matches.
        if (TRAILS_GetTrailRecordState(id, r) != TRAILS_VALID_RECORD || !TRAILS_IsTrailIdInEntry(id, trail_id, r))
            continue;
        DM_LogMsg(id, DBG, "TRAILS_FindTrailEntryById: found trail %s\n", trail_id);
        *row = r;
        return 0;
    }
    DM_LogMsg(id, DBG, "TRAILS_FindTrailEntryById: trail %s not found.\n", trail_id);
    return 0;
}

// Tells the XML interface that the trail table has changed. The message has no data, so it does
// not say which row changed or how. The entity is looked up on each call, and its absence is
// logged and returned as -1.
int TRAILS_NotifyOnDBChange(ENTITY_ID id)
{
    ENTITY_ID xml = 0;
    if (DM_EntityFind("/xml-interface", &xml) != OK) {
        log_err("TRAILS_NotifyOnDBChange: \"/xml-interface\" is not on this unit, the table change is not sent");
        return -1;
    }
    if (DM_SendNotification(id, xml, TRAILS_NOTIFICATION_ON_DB_CHANGE, 0, nullptr) != OK)
        return TRAILS_Unexpected("DM_SendNotification", __LINE__);
    return 0;
}

namespace {

// The handler pointers are copied from TRAILS_ShowHandlers and TRAILS_SncpCommands when this table
// is initialised, so both must hold their values by then. A later change to them would not reach
// the table.
const MK_COMMAND table_head[] = {
    {"show-debug-flags", "Show Debug Flags for the XC Entity", 5, D, show_debug_flags, nullptr},
    {"show-data-types-sizes", "Show the sizes of all data types", 5, D, show_data_types_sizes, nullptr},
    {"add-trail",
     "Add a Trail: add-trail <id> <desc> <acm-prio> <activation> <protected> <src-slot> <src-type> <src-num> "
     "<dest1-slot> <dest2-type> <dest3-num> ... <dest9-num>",
     2, C, add_trail, nullptr},
    {"edit-trail", "Edit a Trail: edit-trail <id> <desc>", 2, C, edit_trail, nullptr},
    {"del-trail-by-src", "Delete a Trail by Source: del-trail-by-src <src-slot> <src-type> <src-num>", 2, C, TRAILS_ShowHandlers.del_by_src,
     nullptr},
    {"del-trail-by-id", "Delete a Trail by ID: del-trail-by-id <id>", 2, C, TRAILS_ShowHandlers.del_by_id, nullptr},
    {"act-trail-by-id", "Activate(or Reserve) a Trail by ID: act-trail-by-id <id> <operatioal/reserved>", 2, C,
     TRAILS_ShowHandlers.act_by_id, nullptr},
    {"show-trail-by-src", "Show a Trail by Source Edge show-trail-by-src <src-slot-id> <src-if-type> <src-if-num>", 2, D,
     TRAILS_ShowHandlers.show_by_src, nullptr},
    {"show-trail-by-id", "Show a Trail by Trail ID show-trail-by-id <id>", 1, D, TRAILS_ShowHandlers.show_by_id, nullptr},
    {"show-all-trails", "Show all Trails show-all-trails", 1, D, TRAILS_ShowHandlers.show_all, nullptr},
    {"show-all-trail-pms", "Show all Trails PM show-all-trail-pms", 2, D, TRAILS_SncpCommands.show_all_pms, nullptr},
    {"show-trail-pms-by-id", "Show Trail PM's using a trail id show-all-trails <id>", 2, D,
     TRAILS_SncpCommands.show_pms_by_id, nullptr},
    {"show-all-trail-alarms", "Show all Trails alarms show-all-trails-alarms", 2, D, TRAILS_ShowHandlers.show_alarms, nullptr},
    {"show-all-local-trails", "Show all local Trails show-all-local-trails", 5, D, TRAILS_ShowHandlers.show_all_local, nullptr},
    {"del-all-trails", "Delete all Trails del-all-trails", 2, C, TRAILS_ShowHandlers.del_all, nullptr},
    {"act-all-trails", "Activate (or Reserve) all Trails act-all-trails <operational/reserved>", 2, C, TRAILS_ShowHandlers.act_all,
     nullptr},
    {"del-all-local-trails", "Delete all Local Trails del-all-local-trails", 5, S, TRAILS_ShowHandlers.del_all_local, nullptr},
    {"add-def-trails", "Add default Trails (use on standalone units with empty database) add-def-trails", 2, S,
     TRAILS_AddDefaultTrails, nullptr},
};

const MK_COMMAND table_sncp_and_statistics[] = {
    {"protected-trail-force-active-by-id", "Force active a protected trail <id> to some path", 2, C,
     TRAILS_SncpCommands.force_by_id, nullptr},
    {"protected-trail-force-active", "Force active all protected trails to some path", 2, C,
     TRAILS_SncpCommands.force_all, nullptr},
    {"protected-trail-switch-reset", "Reset the switch counter for all protected trails <id>", 2, C,
     TRAILS_SncpCommands.reset_all, nullptr},
    {"protected-trail-switch-reset-by-id", "Reset the switch counter for a protected trail <id>", 2, C,
     TRAILS_SncpCommands.reset_by_id, nullptr},
    {"show-trails-statistics", "Show the trails statistics with options [ts|trails]", 2, D,
     TRAILS_ShowTrailsStatisticsCmd, nullptr},
    {"show-local-trails-statistics", "Show the local trails statistics with options [ts|trails]", 3, D,
     TRAILS_ShowLocalTrailsStatisticsCmd, nullptr},
};

// Two rows here use a bare 0x8000 instead of S, which leaves out the 0x200 bit.
const MK_COMMAND table_tail[] = {
    {"add-test-trails", "Add test Trails (use on XC units with empty database) add-test-trails", 5, S,
     TRAILS_AddTestTrails, nullptr},
    {"perform-local-trail-consistency-check", "Verify that the local DB configuration including HW is valid", 3, 0x8000,
     TRAILS_PerformLocalTrailDBConsistencyCheck, nullptr},
    {"add-multi-trails", "Add Multi Trails (use on XC units with empty database) add-multi-trails", 5, S, TRAILS_AddMultiTrails,
     nullptr},
    {"script-all-trails", "Prints \"add-trail\" command for each trail in DB", 5, 0x8000, TRAILS_ScriptAllTrails, nullptr},
    {"show-trail-id-list", "Show sorted list of the Trail Ids and DB index", 5, D, TRAILS_Show_TRAIL_ID_LIST, nullptr},
};

}  // namespace

// Registers the command rows in a fixed order: head, the first eight debug commands, SNCP and
// statistics, the remaining debug commands, tail. Returns -1 if any row failed.
int TRAILS_CreateCliCommands()
{
    const std::span<const MK_COMMAND> debug(TRAILS_DebugCommands, TRAILS_DEBUG_COMMANDS);
    // The split needs at least eight debug commands, since subspan past the end of a span is
    // undefined.
    const std::span<const MK_COMMAND> parts[] = {table_head, debug.subspan(0, 8), table_sncp_and_statistics,
                                                 debug.subspan(8), table_tail};
    int rc = 0;
    // Each row is registered by a call of its own, so a failing row is logged and the rows after
    // it are still created.
    for (const auto &part : parts)
        for (const MK_COMMAND &row : part)
            if (MK_CreateRows("trails", {{{}, {}, std::span<const MK_COMMAND>(&row, 1)}}) != OK) {
                log_err("(%s) in %s at %s line %d", "\"Error != OK\"", __func__, DM_LOG_FILE, __LINE__);
                rc = -1;
            }
    return rc;
}
