// The two trail id lists ("trail-id-list" of the trail table, "trail-id-pm-list" of the
// local one): records of (id, row) kept in id order, and "show-trail-id-list".
#define DM_LOG_FILE "Trails/trails_idlist"
#include "Trails/trails_internal.h"

#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "xml/xml_compare_keys.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Records that pair a trail id with its table row are built, ordered and printed here, while the
// engine's list functions do the storing and searching. Add and delete form their record with the
// same helper, so a search key has the same layout as a stored entry. Ordering looks at the id
// alone and carries the row along. The show command turns its argument into one of the two list
// names and lets the engine print that list.
struct TrailIdListElement {
    char Id[20];
    int32_t Index;
};
// Twenty id bytes and a four-byte row leave no padding; a field change that alters the record size
// stops the build here.
static_assert(sizeof(TrailIdListElement) == 24);

TrailIdListElement make_element(const char *trail_id, int row)
{
    // Zeroing first matters because strncpy adds no terminator when the id fills the whole copy
    // length; a longer id is cut there.
    TrailIdListElement e{};
    std::strncpy(e.Id, trail_id, TRAILS_TRAIL_ID_MAX_LEN);
    e.Index = row;
    return e;
}

// The row takes no part, so two records with one id compare equal whatever their rows.
int TRAIL_ID_LIST_compare(const void *first, const void *second)
{
    if (first == nullptr) {
        log_err("In TRAIL_ID_LIST_compare, first == NULL");
        return -1;
    }
    if (second == nullptr) {
        log_err("In TRAIL_ID_LIST_compare, second == NULL");
        return -1;
    }
    return XML_CompareKeys(static_cast<const TrailIdListElement *>(first)->Id,
                           static_cast<const TrailIdListElement *>(second)->Id);
}

// Printing through "%s" keeps a percent sign in an id from being read as a format.
int print_line(const char *text) { return CMD_printf("%s\n", text); }

}  // namespace

const DM_LIST_DESC TRAILS_IdListDesc = {TRAIL_ID_LIST_compare, LIST_FULL_REFUSE, 0};

int TRAIL_ID_LIST_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_INT)
        return OK;
    if (text == nullptr)
        return ERROR;
    // Emptied before the remaining checks, so a refused call leaves an empty string and not old
    // text.
    if (len > 0)
        text[0] = '\0';
    if (len < 255)
        return ERROR;
    if (value == nullptr) {
        log_err("TRAIL_ID_LIST_viewer val == NULL");
        return ERROR;
    }
    const auto *e = static_cast<const TrailIdListElement *>(value);
    // The precision of 20 stops the read at the end of Id. Id "A1" on row 7 prints as A1, two
    // tabs, 7.
    std::snprintf(text, size_t(len), "%.20s\t\t%d", e->Id, e->Index);
    return OK;
}

int TRAILS_add_trail_id_to_TRAIL_ID_LIST(ENTITY_ID id, const char *list, const char *trail_id, int row)
{
    if (list == nullptr) {
        log_err("In TRAILS_add_trail_id_to_TRAIL_ID_LIST, listName == NULL");
        return -1;
    }
    if (trail_id == nullptr) {
        log_err("In TRAILS_add_trail_id_to_TRAIL_ID_LIST, trailIdStr == NULL");
        return -1;
    }
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG | TRAILS_INIT_PROCESS_DEBUG_FLAG,
              "TRAILS_add_trail_id_to_TRAIL_ID_LIST(%s #%d)\n", trail_id, row);
    TrailIdListElement e = make_element(trail_id, row);
    if (DM_ListAddUnlistedByName(id, list, &e) != OK)
        return TRAILS_Unexpected("DM_ListAddByName", __LINE__);
    return 0;
}

int TRAILS_del_trail_id_from_TRAIL_ID_LIST(ENTITY_ID id, const char *list, const char *trail_id, int row)
{
    if (list == nullptr) {
        log_err("In TRAILS_del_trail_id_from_TRAIL_ID_LIST, listName == NULL");
        return -1;
    }
    if (trail_id == nullptr) {
        log_err("In TRAILS_del_trail_id_from_TRAIL_ID_LIST, trailIdStr == NULL");
        return -1;
    }
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG | TRAILS_INIT_PROCESS_DEBUG_FLAG,
              "TRAILS_del_trail_id_from_TRAIL_ID_LIST(%s #%d)\n", trail_id, row);
    int count = 0;
    // An empty list has nothing to delete and counts as success. When the count cannot be read,
    // the search below decides.
    if (DM_ListGetNumberOfItemsByName(id, list, &count) == OK && count == 0)
        return 0;
    TrailIdListElement e = make_element(trail_id, row);
    int position = -1;
    // An id that is not found is also success, so a delete may be repeated.
    if (DM_ListFindByName(id, list, &e, &position) != OK || position < 0)
        return 0;
    if (DM_ListDeleteByName(id, list, position) != OK)
        return TRAILS_Unexpected("DM_ListDeleteByName", __LINE__);
    return 0;
}

int TRAILS_Show_TRAIL_ID_LIST(uint32_t id, int argc, char **argv)
{
    // A trailing empty argument is dropped: the command, "global" and "" count as 2, not 3.
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    const char *example = "Example: show-trail-id-list global\n";
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d), needed is 2: show-trail-id-list+global/local:\n", argc);
        CMD_printf("%s", example);
        return -1;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Prints TRAIL_ID_LIST.\n");
        CMD_printf("Syntax: %s <Global/Local>.\n", "show-trail-id-list");
        return 0;
    }
    // The syntax line spells the words "Global" and "Local": either spelling is taken.
    const char *list = nullptr;
    if (strcasecmp(argv[1], "global") == 0)
        list = TRAILS_ID_LIST;
    else if (strcasecmp(argv[1], "local") == 0)
        list = TRAILS_ID_PM_LIST;
    else {
        CMD_printf("Bad argument(%s), needed is : show-trail-id-list+global/local:\n", argv[1]);
        CMD_printf("%s", example);
        return -1;
    }
    CMD_printf("Trail ID \t DB index\n");
    if (DM_ListShowByName(id, list, TRAIL_ID_LIST_compare, print_line, 255) != OK) {
        DM_CHECK_LINE("\"rc == ERROR\"");
        return -1;
    }
    return 0;
}
