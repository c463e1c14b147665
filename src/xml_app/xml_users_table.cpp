// The management accounts as a row table.
#include "xml_app/xml_users_table.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"

#include "engine/param_list.h"
#include "util/bytes.h"
#include "util/text_util.h"
#include "util/unit_clock.h"
#include "xml/xml_compare_keys.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace {

const char *const USERS = "/management/mng-services/users";
const char *const LIST = "users-account-lists";
// Layout of an account record of 80 bytes: the name at the start, then big-endian 32-bit numbers
// at these offsets. The privilege fills the last four bytes, 76 to 79.
constexpr size_t REC = 80, U_AGING = 52, U_EXPIRE = 56, U_LOGIN = 64, U_PRIVILEGE = 76;
// Characters kept of a name and a password from a request. A name in a record is searched for its
// end over one byte more, 50 in all, which stays short of the first number at 52.
constexpr size_t NAME_LEN = 49, PASSWORD_LEN = 50;
constexpr uint32_t INTERNAL = 4;
// Both in seconds: the age at which the list is due for a refresh, and the pause without calls
// that has to come before it.
constexpr long REFRESH_AFTER = 60, QUIET_FOR = 10;
const char *const MASK = "********";
// Indexed by the privilege number. Level 4 has no word here, so create-row must limit the number
// to 0 through 3 before it looks one up.
const char *const PRIVILEGE_WORDS[] = {"viewer", "operator", "admin", "tech"};

// Must follow the order of columns[]. The name comes first because the index check covers the
// first column alone, and get-row fills everything from C_PRIVILEGE on with nulls when there is no
// account.
enum { C_NAME, C_PASSWD, C_PRIVILEGE, C_AGING, C_EXPIRE, C_LAST_IN, C_STATUS, COLUMNS };
XML_TABLE_COLUMN columns[] = {
    {0, 0, 1, "genEquipSecurityUsersName", nullptr, "name"},
    {0, 1, 1, "genEquipSecurityUsersPasswd", nullptr, "passwd"},
    {0, 2, 0, "genEquipSecurityUsersPriviledge", nullptr, "privilege"},
    {0, 3, 0, "genEquipSecurityUsersPasswdAging", nullptr, "aging"},
    {0, 4, 0, "genEquipSecurityUsersExprDate", nullptr, "expire"},
    {0, 5, 0, "genEquipSecurityUsersLastLogin", nullptr, "last_in"},
    {0, 6, 0, "genEquipSecurityUsersRowStatus", nullptr, ""},
};

const XML_FAMILY family = {XML_USERS_NextIndex, XML_USERS_GetRow, columns};  // the next-row step

// The last quiet point and the last refresh, in seconds of the unit's clock.
std::atomic<long> last_quiet{0}, last_refresh{0};

// One record with its name already taken out as a string, so the users of each_account need not
// care whether the name field is terminated.
struct Account {
    std::string name;
    uint8_t rec[REC];
};

// Accounts at the internal level show up for a level 4 session alone. The walk puts the old level
// back before it asks, so the test does not run under the level raised for the list read.
bool visible(const uint8_t *rec) { return be_get32(rec + U_PRIVILEGE) != INTERNAL || DM_GetSessionPrivilege() == 4; }

// Refreshes the account list when it is a minute old and no walk is under way; its result.
int refresh()
{
    int old = DM_SetPrivilege(4);
    long now = long(unit_clock_now());
    int rc = 0;
    // Both conditions must hold. With the last refresh at 1000 and the last quiet stamp at 1055, a
    // call at 1062 finds the list old enough but the pause just 7 seconds, so it leaves the list
    // alone.
    if (now - last_refresh.load() > REFRESH_AFTER && now - last_quiet.load() > QUIET_FOR) {
        rc = CMD_ExecCommand(0, "/management/mng-services/users/update-users-list", "update-users-list");
        // A failed command leaves both times as they were, so the next call tries again instead of
        // waiting a minute.
        if (rc == 0) {
            // The clock is read again because the command may have taken a while; the minute
            // counts from its end.
            last_refresh.store(long(unit_clock_now()));
            last_quiet.store(long(unit_clock_now()));
        }
    } else if (now - last_quiet.load() <= QUIET_FOR) {
        // Each call inside the quiet time starts it anew. A walk whose steps are at most 10
        // seconds apart thus keeps the list from changing under it, however long it takes.
        last_quiet.store(now);
    }
    DM_SetPrivilege(old);
    return rc;
}

// Calls f for every visible account in list order until it returns true.
template <class F> void each_account(F f)
{
    ENTITY_ID users = 0;
    // A missing entity, like a failed count below, looks to the caller like an empty list; no
    // error is passed on.
    if (DM_EntityFind(USERS, &users) != OK)
        return;
    int old = DM_SetPrivilege(4);
    int count = 0;
    if (DM_ListGetNumberOfItemsByName(users, LIST, &count) != OK)
        count = 0;
    DM_SetPrivilege(old);
    for (int i = 0; i < count; i++) {
        Account a;
        // The level is raised around the single read and put back at once, so the visibility test
        // and f run at the caller's own level.
        old = DM_SetPrivilege(4);
        int rc = DM_ListGetByName(users, LIST, i, a.rec);
        DM_SetPrivilege(old);
        // An item that cannot be read is passed over in the same way as a hidden one, and the walk
        // goes on.
        if (rc != OK || !visible(a.rec))
            continue;
        // The bounded length keeps a name that fills its field without a terminator from running
        // on into the numbers behind it.
        a.name.assign(reinterpret_cast<const char *>(a.rec), strnlen(reinterpret_cast<const char *>(a.rec), NAME_LEN + 1));
        if (f(a))
            return;
    }
}

// The index cell's name: 0, -3 for a null name, -1 otherwise.
int index_name(const XML_ROW *request, std::string *name)
{
    int rc = XML_TABLE_CheckRowCells(request, columns, 1);
    if (rc != 0)
        return rc;
    // Callers differ on the null name: next-index takes it as a start from the first account,
    // get-row and delete-row refuse it.
    const char *value = request->cells->params->value;
    if (value == nullptr)
        return -3;
    *name = value;
    return 0;
}

void quiet_after_change()
{
    // The two stamps work together: the zero makes the list count as old, and the quiet time
    // delays its refresh. After a change at 1000, a call at 1005 moves the quiet stamp to 1005,
    // and one at 1020 runs the update.
    last_quiet.store(long(unit_clock_now()));
    last_refresh.store(0);
}

}  // namespace

// Finds the next name in one pass over a list that need not be sorted, by keeping the smallest
// name of all and the smallest one above the given name. After the last name it wraps to the
// first, so a caller that walks the accounts has to notice the wrap itself. With amy, bob and dan,
// bob leads to dan and dan to amy.
int XML_USERS_NextIndex(XML_ROW *request)
{
    if (IDC_BOARD_IsXcExtension() == 1)
        return -1;
    int rc = refresh();
    if (rc != 0)
        return rc;
    std::string given;
    rc = index_name(request, &given);
    // A null name passes on: rc then keeps the comparison with the given name switched off, and
    // the first account is chosen.
    if (rc == -1)
        return -1;
    std::optional<std::string> first, next;
    each_account([&](const Account &a) {
        if (!first || XML_CompareKeys(a.name.c_str(), first->c_str()) < 0)
            first = a.name;
        if (rc == 0 && XML_CompareKeys(a.name.c_str(), given.c_str()) > 0 &&
            (!next || XML_CompareKeys(a.name.c_str(), next->c_str()) < 0))
            next = a.name;
        // The whole list has to be seen, since a smaller name may still follow.
        return false;
    });
    const std::optional<std::string> &chosen = next ? next : first;
    // Empty when no account is visible to the session at all.
    if (!chosen)
        return -1;
    // Copied before the old value is freed, so the request keeps its name when memory runs out.
    char *copy = strdup(chosen->c_str());
    if (copy == nullptr)
        return -1;
    std::free(request->cells->params->value);
    request->cells->params->value = copy;
    return 0;
}

// A name that is unknown, or hidden from the session, still gets a row: the name, the mask and
// nulls in the other cells. The caller tells it from a real account by those nulls, not by the
// result.
int XML_USERS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    if (IDC_BOARD_IsXcExtension() == 1)
        return -1;
    int rc = refresh();
    if (rc != 0)
        return rc;
    std::string name;
    if (index_name(request, &name) != 0)
        return -1;
    // Cut to the length that create-row keeps, so a longer name finds the account that was made
    // from it.
    name = name.substr(0, NAME_LEN);
    std::optional<Account> found;
    each_account([&](const Account &a) {
        if (a.name == name)
            found = a;
        return found.has_value();
    });
    XML_ROW *row = XML_FAMILY_NewRow();
    // Reads through found, so it may be called in the branch that has tested found and nowhere
    // else. Values come out signed: an expiry stored as 4294967295 reads as -1.
    auto number = [&](size_t offset) { return std::to_string(int32_t(be_get32(found->rec + offset))); };
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, columns[C_NAME].name, name.c_str()) == 0 &&
              XML_FAMILY_AddCell(row, columns[C_PASSWD].name, MASK) == 0;
    if (found) {
        // The login time is written without a sign, unlike the other numbers, so values from
        // 2147483648 up stay positive.
        std::string last_in = std::to_string(be_get32(found->rec + U_LOGIN));
        // Leading with ok stops at the first failed cell and keeps a null row from being used.
        ok = ok && XML_FAMILY_AddCell(row, columns[C_PRIVILEGE].name, number(U_PRIVILEGE).c_str()) == 0 &&
             XML_FAMILY_AddCell(row, columns[C_AGING].name, number(U_AGING).c_str()) == 0 &&
             XML_FAMILY_AddCell(row, columns[C_EXPIRE].name, number(U_EXPIRE).c_str()) == 0 &&
             XML_FAMILY_AddCell(row, columns[C_LAST_IN].name, last_in.c_str()) == 0 &&
             XML_FAMILY_AddCell(row, columns[C_STATUS].name, "1") == 0;
    } else {
        for (int c = C_PRIVILEGE; ok && c < COLUMNS; c++)
            ok = XML_FAMILY_AddCell(row, columns[c].name, nullptr) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_USERS_GetNextRow(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetNextRow(family, request, reply); }

int XML_USERS_GetTable(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    if (IDC_BOARD_IsXcExtension() == 1)
        return -1;
    // Every visible account once, from the one after the request's name round to it.
    XML_ROW *last = nullptr;
    // The name of the first row marks the end of the walk, since next-index wraps and does not
    // report an end. From bob among amy, bob and dan the rows are dan, amy, bob, and the second
    // dan stops it. The request's name cell moves along with the walk.
    std::string first;
    for (;;) {
        int rc = XML_USERS_NextIndex(request);
        if (rc != 0) {
            // Once there are rows, a failing step ends the table with what was collected; before
            // the first row its code is returned.
            if (*reply != nullptr)
                return 0;
            return rc;
        }
        std::string now = request->cells->params->value;
        if (now == first)
            return 0;
        if (first.empty())
            first = now;
        XML_ROW *row = nullptr;
        // A failing row, in contrast, drops the whole table, so the caller gets no partial list to
        // free.
        if (XML_USERS_GetRow(request, &row) != 0) {
            XML_ROW_FreeList(*reply);
            *reply = nullptr;
            return -1;
        }
        if (last != nullptr)
            last->next = row;
        else
            *reply = row;
        last = row;
    }
}

int XML_USERS_CreateRow(XML_ROW *request)
{
    if (IDC_BOARD_IsXcExtension() == 1 || request == nullptr)
        return -1;
    ENTITY_ID users = 0;
    // The right to add is checked here at the session's own level. This has to come before the
    // level is raised for the command, which would hide what the session may do.
    if (DM_EntityFind(USERS, &users) != OK || XML_CanSet(users, "add-user") != 1)
        return -1;
    // These defaults stand for cells that are missing or null: privilege viewer, aging 0 and no
    // expiry date.
    int64_t privilege = 0, aging = 0, expire = 0;
    std::string name, password;
    for (const XML_CELL *c = request->cells; c != nullptr; c = c->next) {
        const XML_PARAM *p = c->params;
        if (p == nullptr || p->name == nullptr || p->value == nullptr)
            continue;
        // Picks where a numeric cell goes; null means that the cell is the name, the password or
        // one to ignore.
        int64_t *number = std::strcmp(p->name, columns[C_PRIVILEGE].name) == 0 ? &privilege
                          : std::strcmp(p->name, columns[C_AGING].name) == 0   ? &aging
                          : std::strcmp(p->name, columns[C_EXPIRE].name) == 0  ? &expire
                                                                               : nullptr;
        if (number != nullptr) {
            // Base 0 rather than the base 10 of the trail numbers. A parse error ends the request
            // with the parser's own code.
            int rc = safe_parse_number(p->value, number, 0);
            if (rc != 0)
                return rc;
        } else if (std::strcmp(p->name, columns[C_NAME].name) == 0) {
            name = std::string(p->value).substr(0, NAME_LEN);
        } else if (std::strcmp(p->name, columns[C_PASSWD].name) == 0) {
            password = std::string(p->value).substr(0, PASSWORD_LEN);
        }
    }
    // The privilege must be within 0 to 3 before it indexes PRIVILEGE_WORDS. The other limits keep
    // the values inside the signed 32 bits in which get-row shows them.
    if (privilege < 0 || privilege > 3 || aging < 0 || aging > INT32_MAX || expire < INT32_MIN || expire > INT32_MAX)
        return -1;
    std::string name_word, password_word;
    if (XML_FAMILY_Word(name.c_str(), NAME_LEN, &name_word) != 0 ||
        XML_FAMILY_Word(password.c_str(), PASSWORD_LEN, &password_word) != 0)
        return -1;
    // Without an expiry the date word is a blank, so the line has the same shape but no date.
    std::string date = " ";
    if (expire != 0) {
        struct tm day;
        char text[16];
        // The expiry is a count of days, so 2 becomes 172800 seconds. The product is made in 64
        // bits; in 32 it would overflow from 24856 days on.
        if (!unit_local_time(int64_t(expire) * 86400, &day) ||
            std::strftime(text, sizeof text, "%Y-%m-%d", &day) == 0)
            return -1;
        date = text;
    }
    std::string line = "add-user-internal " + name_word + " " + PRIVILEGE_WORDS[privilege] + " " + password_word + " " +
                       std::to_string(aging) + " " + date;
    // The command runs at level 4 in place of the session's level, which the check at the top has
    // made up for. The old level must be put back before returning.
    int old = DM_SetPrivilege(4);
    int rc = CMD_ExecCommand(0, "/management/mng-services/users/add-user-internal", line.c_str());
    DM_SetPrivilege(old);
    // Done for a failed command too, so the list is read anew after any attempt.
    quiet_after_change();
    return rc;
}

int XML_USERS_DeleteRow(XML_ROW *request)
{
    if (IDC_BOARD_IsXcExtension() == 1)
        return -1;
    std::string name, word;
    // The order matters: index_name has to succeed before the cell's name is looked at. A cell
    // that is not the name column is refused, so no other value can be taken for an account to
    // delete.
    if (index_name(request, &name) != 0 || std::strcmp(request->cells->params->name, columns[C_NAME].name) != 0 ||
        XML_FAMILY_Word(name.c_str(), NAME_LEN, &word) != 0)
        return -1;
    int rc = XML_FAMILY_Run("/management/mng-services/users/delete-user", "delete-user " + word);
    // As in create-row, stamped whatever the result was.
    quiet_after_change();
    return rc;
}
