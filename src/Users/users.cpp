// The users entity: login policy, account commands and the account scans.
#include "Users/Users.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/users.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "start/tamberlin_tree.h"
#include "util/idle_login.h"
#include "util/decimal.h"
#include "util/log.h"
#include "util/unit_clock.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The policy words, the script and the stack as the script's last good run left them.
const char *const PAM_APPLIED_RECORD = "/var/lib/qomd/system-auth-applied";

// Type name under which the parameters, the users-list copy, the commands, the event and the
// instance are all registered.
const char *const USERS = "users";
const char *const USERS_LIST = "users-account-lists";
constexpr uint32_t USERS_DEBUG_GENERAL = 0x40000000;
// One past the last index of privilege_names: privilege_text prints it as "internal", and
// add_user, which accepts names from that table only, cannot create such an account.
constexpr int PRIVILEGE_INTERNAL = 4;
constexpr long DAY = 86400;
// The daily scans run at the first tick at or after this second of the day (UTC).
constexpr long DAILY_SCAN_SECOND = 600;
// USERS_compute scans when faillog_counter is a multiple of this, so at counts 0, 10, 20 and so
// on.
constexpr int FAIL_LOG_PERIOD = 10;  // ticks between fail-log scans

// The users-list record fields this module reads (the engine fills them).
enum : size_t {
    // Byte offsets into a record. The name is copied out by record_name; the other fields are read
    // as four big-endian bytes by get32.
    U_NAME = 0,
    U_MAX_AGE = 52,
    U_EXPIRE = 56,
    U_LOGOUT = 60,
    U_LOGIN = 64,
    U_LOGINS = 68,
    U_NOTIFIED = 72,
    U_PRIVILEGE = 76,
};

// The index is the privilege number: add_user passes it on as the group and privilege_text turns
// it back into a name, so the order must not change.
const char *const privilege_names[] = {"viewer", "operator", "admin", "tech"};
constexpr int PRIVILEGES = 4;

// Module state. Lock order: faillog_mutex, then state_mutex; state_mutex is never held across
// an engine call.
std::mutex state_mutex;
ENTITY_ID users_id = 0;
// Guarded by state_mutex. The same mark is kept in each account's idle-login record by
// set_notified, and USERS_sync_fail_log rebuilds the set from those records at init.
std::set<uint32_t> faillog_hash;  // uids already reported as blocked
uint32_t faillog_counter = 0;
// Advanced under state_mutex before a notice is queued, so the first notice carries number 1 and 0
// stays free to mean "none handled yet".
uint64_t faillog_notices = 0;  // fail-log notices made, in scan order
// The fail-log notices are handled on the job engines, several at once: one at a time under
// faillog_mutex (taken before state_mutex, held across the engine calls of a report), so
// that two notices of one account cannot both find it unreported and report it twice, and a
// notice older than one already handled for its account (a scan's that waited behind a
// later scan's) is dropped. By uid, the newest notice handled.
std::mutex faillog_mutex;
std::map<uint32_t, uint64_t> faillog_handled;
// Makes the first tick after USERS_init run the daily scans whatever the time of day; daily_due
// clears it.
bool daily_start = true;
long daily_last_day = -1;  // the day whose daily scans ran

// Callers return this result as their own failure, so the call's text is logged and the error
// passed up in one statement.
int unexpected(const char *call, int line) { return MK_LogUnexpected("Users", call, line); }

// Joins four bytes, highest first, on any alignment. The bytes 00 00 01 2C give 300, and four FF
// bytes give -1, which expiry_text shows as "never".
int32_t get32(const uint8_t *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }

// ---------------------------------------------------------------------------------------
// Policy

const char *const policy_params[] = {"login-fail-threshold", "blocking-fail-login-time", "root-remote-access"};
// Indexed by policy bit minus 3, so the order has to match the last three entries of policy_field
// and the cookies in the subscriptions.
const char *const radius_params[] = {"radius-admin", "debug", "root-radius-enabled"};

// Ties a mask bit to its field. The bit must be 0 to 5, as nothing here checks it; callers pass a
// loop index below 6, a fixed bit or 2 plus a checked cookie.
int32_t *policy_field(USERS_SYS_AUTH_PARAMS *p, int bit)
{
    // This order is also that of policy_params followed by radius_params. Moving one entry without
    // the others would store a value in the wrong field.
    int32_t *fields[] = {&p->login_fail_thresh,    &p->blocking_fail_login_time, &p->root_remote_access,
                         &p->radius_enabled,       &p->radius_debug_enabled,     &p->radius_root_enabled};
    return fields[bit];
}

// A policy field's new value as the record holds it.
int32_t policy_value(int bit, uint32_t value) { return bit == 1 ? int32_t(value * 60) : int32_t(value); }

// Rewrites the policy with one field changed (field bit), once the instance is ready.
int policy_rewrite(ENTITY_ID id, int bit, uint32_t value)
{
    // Sets that come before the instance is ready succeed without running the script; USERS_init
    // hands over the whole policy itself.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    // Example: blocking time set to 5 minutes is bit 1. The mask becomes 63 without 2, which is
    // 61, so the other five fields are read from the parameters and field 1 gets 5 * 60 = 300
    // seconds from the argument.
    USERS_SYS_AUTH_PARAMS p{};
    if (USERS_get_sys_auth_params_data(id, 63u & ~(1u << bit), &p) != OK)
        return unexpected("USERS_get_sys_auth_params_data(entity_id, mask, &sys_auth_params)", __LINE__);
    *policy_field(&p, bit) = policy_value(bit, value);
    // The script takes all six values at each run, which is why one changed field needs the other
    // five read first.
    if (USERS_config_pam_sys_auth(&p) != OK)
        return unexpected("USERS_config_pam_sys_auth(&sys_auth_params)", __LINE__);
    return OK;
}

int threshold_set(ENTITY_ID id, int, uint32_t value)
{
    // policy_rewrite makes the same test but answers OK when it does nothing. Without the test
    // here, a set before readiness would be written to the security log as a configuration change.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (policy_rewrite(id, 0, value) != OK)
        return ERROR;
    DM_SecurityLog("Configuration of number of unsuccessful login attempts required to suspend users changed to: %d",
                   int(value));
    return OK;
}
// The parameter is in minutes and the policy in seconds; policy_value multiplies by 60 for this
// bit alone.
int blocking_set(ENTITY_ID id, int, uint32_t value) { return policy_rewrite(id, 1, value); }
int root_remote_set(ENTITY_ID id, int, uint32_t value) { return policy_rewrite(id, 2, value); }

// Computed at each read from the platform's answer: 2 is shown as "enable" and 3 as "disable", the
// numbering that root-remote-access uses too.
int pam_support_get(ENTITY_ID, int, uint32_t *value)
{
    *value = TAMBERLIN_is_pam_support() == 1 ? 2 : 3;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Add, delete and show

// Prints the help of the word being entered (words counted with the command).
bool print_help(int argc, char **argv, const char *const *helps, int count)
{
    // Only a "--help" in the last place counts. With "add-user bob --help" argc is 3, so helps[1],
    // the privilege text, is printed.
    if (argc < 2 || std::strcmp(argv[argc - 1], "--help") != 0)
        return false;
    // Past the last described word nothing is printed, but the result is still true, so the caller
    // stops instead of running the command.
    if (argc - 2 < count)
        CMD_printf("%s", helps[argc - 2]);
    return true;
}

// Returns ERROR in every case; a nonzero code is also left in the engine's errno for the caller to
// pick up.
int fail(int code)
{
    if (code != 0)
        DM_ErrnoSet(code);
    return ERROR;
}

// The checks and the account creation shared by both add commands.
int add_user(const char *name, const char *privilege, const char *aging, const char *expiry, const char *password)
{
    // Names of one character or none are refused with a message only, without an errno code.
    if (std::strlen(name) < 2) {
        CMD_printf("please use longer user name\n");
        return ERROR;
    }
    // Stays -1 when no name matches, since 0 is a real group ("viewer").
    int group = -1;
    for (int i = 0; i < PRIVILEGES; i++)
        if (std::strcmp(privilege, privilege_names[i]) == 0)
            group = i;
    if (group < 0) {
        CMD_printf("%s is not a valid group\n", privilege);
        return fail(5005);
    }
    int days = 0;
    // The second half accepts zero only when written as exactly "0", so another spelling that
    // parses to zero is not taken as "no aging".
    if (!parse_decimal(aging, INT32_MIN, INT32_MAX, &days) || (days == 0 && std::strcmp(aging, "0") != 0)) {
        CMD_printf("aging characters %s is not a valid\n", aging);
        return ERROR;
    }
    // Accepts 0 and 20 to 90 inclusive: 19, 91 and negative numbers are refused.
    if (days != 0 && (days < 20 || days > 90)) {
        CMD_printf("The optional values of aging are 0 or between 20 to 90\n");
        return ERROR;
    }
    // A null or empty expiry skips the date checks and is passed to the account creation as it
    // came.
    if (expiry != nullptr && expiry[0] != '\0') {
        struct tm tm {};
        // strptime returns null on a mismatch, otherwise the first character it did not use.
        // Testing that this is the terminator also refuses text that follows a good date.
        const char *end = strptime(expiry, "%Y-%m-%d", &tm);
        if (end == nullptr || *end != '\0') {
            CMD_printf("Ilegal expired date format = %s\n", expiry);
            return fail(5002);
        }
        // Its midnight has passed when the date is today's or earlier (compared as dates: a
        // date past 2038 is beyond what a 32-bit time_t holds).
        time_t now = unit_clock_now();
        struct tm today {};
        localtime_r(&now, &today);
        // The comparison includes equality, so today's date is refused and tomorrow's is the
        // earliest accepted. tm counts years from 1900 and months from 0, hence the additions.
        if (unit_civil_days(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) <=
            unit_civil_days(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday)) {
            CMD_printf("Ilegal creating account with past expired date\n");
            return fail(5003);
        }
    }
    // A password read from the client may come without its terminating NUL.
    char pass[51] = "";
    // A null password comes from add-user and means prompting for it with echo off.
    // add-user-internal supplies the word, which is copied and cut to the 50 characters the buffer
    // holds.
    if (password == nullptr) {
        if (DM_GetLine("password:", 50, pass, ECHO_OFF) != OK) {
            CMD_printf("bad password\n");
            return fail(5006);
        }
    } else {
        std::snprintf(pass, sizeof pass, "%s", password);
    }
    pass[50] = '\0';
    // Read after the password is in hand, so the failure branch below has to wipe the buffer
    // before it returns.
    uint32_t change = 0;
    if (DM_IntGetByName(users_id, "password-first-login-change", 0, &change, DO_DEF) != OK) {
        explicit_bzero(pass, sizeof pass);
        return unexpected("DM_IntGetByName(entity_id, PASSWORD_FIRST_LOGIN_CHANGE)", __LINE__);
    }
    // Expects the checks above to have passed: group is 0 to 3 and days is 0 or 20 to 90. The flag
    // for changing the password at first login is 1 only when the parameter reads 1.
    int err = DM_AddUserWithAging(name, pass, group, days, expiry, change == 1 ? 1 : 0);
    // Done before the result is looked at, so success and failure both leave no clear password on
    // the stack. explicit_bzero is used because a plain memset of a buffer that is not read again
    // may be optimized away.
    explicit_bzero(pass, sizeof pass);
    if (err != OK) {
        CMD_printf("adding user %s failed\n", name);
        return fail(5004);
    }
    return OK;
}

// Takes the words in the order name, privilege, aging and optional expiry; the password is never a
// word here, so add_user prompts for it.
int USERS_add_user(ENTITY_ID, int argc, char **argv)
{
    static const char *const helps[] = {
        "Enter user name with minimum of 2 characters\n", "Enter privilege name (press TAB for options)\n",
        ("Enter password aging in days ammount, or 0 with no aging. The optional values are 0 or between 20 to 90 "
         "days\n"),
        "An optional field. Enter account expired date (YYYY-MM-DD). The default is with no expiration\n"};
    if (print_help(argc, argv, helps, 4))
        return OK;
    // A missing or empty aging word prints the usage and still returns OK, as nothing was
    // attempted.
    if (argc < 4 || argv[3][0] == '\0') {
        CMD_printf("Usage: add-user <user> <privilege> <passwd aging in day amounts> [account expired YYYY-MM-DD]\n");
        return OK;
    }
    return add_user(argv[1], argv[2], argv[3], argc > 4 ? argv[4] : nullptr, nullptr);
}

// Differs from USERS_add_user in having the password as the third argument, which moves aging and
// expiry one place to the right.
int USERS_add_user_internal(ENTITY_ID, int argc, char **argv)
{
    static const char *const helps[] = {
        "Enter user name with minimum of 2 characters\n", "Enter privilege name (press TAB for options)\n",
        "Enter password token\n",
        ("Enter password aging in days ammount, or 0 with no aging.\n The optional values are 0 or between 20 to 90 "
         "days\n"),
        "An optional field. Enter account expired date (YYYY-MM-DD).\n The default is with no expiration\n"};
    if (print_help(argc, argv, helps, 5))
        return OK;
    if (argc < 5 || argv[4][0] == '\0') {
        CMD_printf("Usage: add-user <user> <privilege> <password> <passwd aging in day amounts> [account expired "
                   "YYYY-MM-DD]\n");
        return OK;
    }
    // The arguments are reordered here: argv[4] is the aging and argv[3] the password, which
    // add_user takes last.
    return add_user(argv[1], argv[2], argv[4], argc > 5 ? argv[5] : nullptr, argv[3]);
}

// Completes only the third word counting the command. The privilege stands there in both add
// commands, so they share this function.
int privilege_complete(ENTITY_ID, int argc, char **, int *state, char *option)
{
    if (argc != 3)
        return ERROR;
    return CMD_CompleteFromList(state, option, privilege_names, PRIVILEGES);
}

int USERS_delete_user(ENTITY_ID, int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n"), OK;
    // Without a name nothing is deleted and the command still returns OK.
    if (argc < 2)
        return OK;
    // The root account is refused before the engine is asked; deletion is final for any other name
    // given.
    if (std::strcmp(argv[1], "root") == 0)
        return ERROR;
    if (DM_DeleteUser_pam(argv[1]) != OK) {
        CMD_printf("delete user %s failed\n", argv[1]);
        return ERROR;
    }
    return OK;
}

// Copies one byte less than the zeroed buffer holds, so the result is terminated even when the
// name fills the field.
std::string record_name(const uint8_t *rec)
{
    char name[MAX_NAME_LEN] = {};
    std::memcpy(name, rec + U_NAME, MAX_NAME_LEN - 1);
    return name;
}

// Gives one name per call. Each call walks the list from the start and uses *state as the number
// of names already given: with *state at 2, two names are passed over and the third is returned.
int USERS_delete_user_auto_complete(ENTITY_ID id, int argc, char **, int *state, char *option)
{
    if (argc != 2)
        return ERROR;
    // The list is refreshed on the first call only, so the later calls of one completion do not
    // repeat the work.
    if (*state == 0)
        DM_UsersSyncList(id, USERS_LIST);
    uint8_t rec[USERS_LIST_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    int seen = 0;
    for (int r = DM_ListFirstByName(id, USERS_LIST, rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        std::string name = record_name(rec);
        // Root is skipped before counting, so it takes no position in the sequence that *state
        // indexes.
        if (name == "root")
            continue;
        if (seen++ == *state) {
            // Returning from the middle of a walk leaves the cursor open, so it is closed here.
            DM_ListCursorClose(cursor);
            std::snprintf(option, CMD_OPTION_LEN, "%s", name.c_str());
            (*state)++;
            return OK;
        }
    }
    return ERROR;
}

// The value is unsigned, so a negative number in the record becomes a very large one and ends as
// "unknown privilege" instead of indexing before the table.
std::string privilege_text(uint32_t privilege)
{
    if (privilege < uint32_t(PRIVILEGES))
        return privilege_names[privilege];
    return privilege == uint32_t(PRIVILEGE_INTERNAL) ? "internal" : "unknown privilege";
}

// The day counts from the epoch, with -1 for no expiry. It is widened before the multiplication:
// day 30000 is 2592000000 seconds, more than 32 signed bits hold.
std::string expiry_text(int32_t day)
{
    if (day == -1)
        return " never";
    struct tm tm {};
    unit_local_time(int64_t(day) * DAY, &tm);
    char text[32];
    strftime(text, sizeof text, " %d-%b-%Y", &tm);
    return text;
}

// Whole days, rounded towards zero: 90000 seconds ago gives 1 and 80000 gives 0.
long days_since(uint32_t when) { return long((unit_clock_now() - time_t(when)) / DAY); }

// Builds each row as text with '#' between the columns. Title and rows must be given the same
// column count and widths, or they no longer line up.
int show_users(ENTITY_ID id, bool internal)
{
    DM_UsersSyncList(id, USERS_LIST);
    if (internal) {
        CMD_PrintFormat(7, "\nuser#privilege#pwd aging#expired#last in#last out#login\n", '#', 1, 9, 10, 10, 15, 9, 9,
                        10);
        CMD_printf("%s\n", std::string(77, '=').c_str());
    } else {
        CMD_PrintFormat(5, "\nuser#privilege#pwd aging#expired#last logout\n", '#', 1, 9, 10, 10, 15, 12);
        CMD_printf("%s\n", std::string(58, '=').c_str());
    }
    // Read once before the walk; it decides whether plain show-users may list internal accounts.
    bool session_internal = DM_GetSessionPrivilege() == PRIVILEGE_INTERNAL;
    uint8_t rec[USERS_LIST_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, USERS_LIST, rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        uint32_t privilege = uint32_t(get32(rec + U_PRIVILEGE));
        // Internal accounts are left out of show-users unless the session itself is internal.
        // show-users-internal lists them regardless.
        if (!internal && privilege == uint32_t(PRIVILEGE_INTERNAL) && !session_internal)
            continue;
        int32_t aging = get32(rec + U_MAX_AGE);
        // Shadow files customarily use 99999 days for a password that does not age, so that value
        // and larger ones are shown as words.
        std::string age = aging > 99998 ? "no aging" : std::to_string(aging);
        std::string row = record_name(rec) + "#" + privilege_text(privilege) + "#" + age + "#" +
                          expiry_text(get32(rec + U_EXPIRE)) + "#";
        char tail[96];
        if (internal) {
            int32_t logins = get32(rec + U_LOGINS);
            // The last column joins three facts: YES when the login count is above 0, then the
            // count, then the notified field. Two logins and no notice give "YES(2)(0)".
            std::snprintf(tail, sizeof tail, "%ld#%ld#%s(%d)(%d)", days_since(uint32_t(get32(rec + U_LOGIN))),
                          days_since(uint32_t(get32(rec + U_LOGOUT))), logins > 0 ? "YES" : "NO", int(logins),
                          int(get32(rec + U_NOTIFIED)));
            CMD_PrintFormat(7, (row + tail).c_str(), '#', 1, 9, 10, 10, 15, 9, 9, 10);
        } else {
            std::snprintf(tail, sizeof tail, "%ld", days_since(uint32_t(get32(rec + U_LOGOUT))));
            CMD_PrintFormat(5, (row + tail).c_str(), '#', 1, 9, 10, 10, 15, 12);
        }
    }
    return OK;
}

int USERS_show_users(ENTITY_ID id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    return show_users(id, false);
}
int USERS_show_users_internal(ENTITY_ID id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    return show_users(id, true);
}

int USERS_change_password(ENTITY_ID, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    // The client's shell runs the tool as the terminal's own user, so it changes that
    // account's password: the line names no account and carries no text of the session.
    int status = 0;
    // A failure here means the tool could not be run; how the tool itself ended is in status.
    if (CMD_CliExecStatus(unit_path("/usr/bin/passwd").c_str(), &status) != OK)
        return ERROR;
    // Only a zero exit status is logged as a change. Any other status is returned as the command's
    // result.
    if (status == 0)
        DM_SecurityLog("User password changed");
    return status;
}

int USERS_update_users_list(ENTITY_ID id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    DM_UsersSyncList(id, USERS_LIST);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Scans

// Reads the idle-login record of a uid, sets its fail-log-notified field and writes it back.
int set_notified(uint32_t uid, uint16_t flag)
{
    // The mark lives in the record's reserved field, the one check_fail_log_notify reads at start.
    // The flag is passed by address because the callback receives a single untyped argument.
    return update_idle_login_db_record(
        uid, [](IDLE_LOGIN_REC *rec, void *arg) { rec->reserved = *static_cast<uint16_t *>(arg); }, &flag);
}

// Holds its own copy of everything the job needs, as the job runs after the scan's callback has
// returned.
struct FailNotice {
    uint32_t uid;
    std::string name;
    uint32_t context;
    int32_t count;
    bool exceeded;
    uint64_t number;  // in scan order
};

// Acts only when the state changes: over the limit and not yet reported raises the notice, back
// under it and reported clears it. The other two combinations do nothing, so an account that stays
// blocked is not reported at every scan.
int USERS_faillog_scan_bg(void *arg)
{
    // Takes over the notice queued by USERS_faillog_scan and frees it on every return path.
    std::unique_ptr<FailNotice> n(static_cast<FailNotice *>(arg));
    std::lock_guard<std::mutex> one(faillog_mutex);
    bool known;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        // A uid seen for the first time gets 0 here, below the first notice number, so its notice
        // always passes the test.
        uint64_t &handled = faillog_handled[n->uid];
        // Example: notices 7 and 9 concern one uid and 9 is handled first. When 7 gets the lock it
        // is below 9 and is dropped, so the older count cannot undo the newer one.
        if (n->number < handled)
            return OK;
        handled = n->number;
        known = faillog_hash.count(n->uid) != 0;
    }
    if (n->exceeded && !known) {
        DM_LogMsg(n->context, USERS_DEBUG_GENERAL,
                  "++++ handle faillog:user %s exceed the threshould (send event),fail_count=%d\n", n->name.c_str(),
                  int(n->count));
        // The stored mark is written before the set in memory. If the write fails the uid stays
        // unreported, and a notice from a later scan tries again.
        if (set_notified(n->uid, 1) != OK) {
            DM_CHECK_LINE("update_idle_login_db_record(faillog_notify->uid,...)!=OK");
            return ERROR;
        }
        {
            // Locked for the insertion alone: the logging and event calls that follow must run
            // without state_mutex.
            std::lock_guard<std::mutex> g(state_mutex);
            faillog_hash.insert(n->uid);
        }
        DM_SecurityLog("User %s blocked following several unsuccessful login attempts", n->name.c_str());
        if (DM_EventSetByName(n->context, "unsuccessful-consecutive-login-attempts", 0, n->name.c_str()) != OK) {
            DM_CHECK_LINE("DM_EventSetByName(faillog_notify->entity_id, UNSUCCESSFUL_LOGIN_EVENT)!=OK");
            return ERROR;
        }
    } else if (!n->exceeded && known) {
        DM_LogMsg(n->context, USERS_DEBUG_GENERAL, "++++ handle faillog:user %s cleared the fail_count(%d)\n",
                  n->name.c_str(), int(n->count));
        // Same order as when reporting: if the record cannot be written, the uid stays in the set
        // and a later notice repeats the clearing.
        if (set_notified(n->uid, 0) != OK) {
            DM_CHECK_LINE("update_idle_login_db_record(faillog_notify->uid,...)!=OK");
            return ERROR;
        }
        std::lock_guard<std::mutex> g(state_mutex);
        faillog_hash.erase(n->uid);
    }
    return OK;
}

// Callback of DM_ScanFailLog: copies the notification, numbers it and queues the handling as a
// job.
int USERS_faillog_scan(DM_FailLogNotify *notify)
{
    // The nothrow form returns null when memory is short, which the check below turns into an
    // error return.
    auto *n = new (std::nothrow) FailNotice{notify->uid, notify->name, notify->context, notify->count,
                                            notify->over_limit != 0, 0};
    DM_CHECK(n == NULL, ERROR);
    {
        // Numbered here and not in the job, since jobs may start in another order than the scan
        // produced them.
        std::lock_guard<std::mutex> g(state_mutex);
        n->number = ++faillog_notices;
    }
    // Once queued, the notice belongs to the job and must not be touched here. Only a refused job
    // leaves it to be deleted by this function.
    if (DM_AddJob(USERS_faillog_scan_bg, n) != OK) {
        delete n;
        DM_CHECK_LINE("DM_AddJob(USERS_faillog_scan_bg, faillog_notify)!=OK");
        return ERROR;
    }
    return OK;
}

// Accounts exempt from the idle deletion alone; the expiry scan does not consult this.
bool never_idle_deleted(const std::string &name) { return name == "admin" || name == "root"; }

// Job side of the idle scan: frees the name it was given and applies the exemption just before
// deleting.
int USERS_notify_login_idle_bg(void *arg)
{
    std::unique_ptr<std::string> name(static_cast<std::string *>(arg));
    if (never_idle_deleted(*name))
        return OK;
    DM_LogMsg(users_id, USERS_DEBUG_GENERAL, "++++ handle login_idle_bg:delete user %s\n", name->c_str());
    return DM_DeleteUser_pam(name->c_str());
}

// Callback of DM_ScanIdleLog. The name is copied to the heap for the job, which frees it; if the
// job is refused it is freed here.
int USERS_notify_login_idle(const char *user)
{
    auto *name = new (std::nothrow) std::string(user);
    DM_CHECK(name == NULL, ERROR);
    DM_LogMsg(users_id, USERS_DEBUG_GENERAL, "++++ handle login_idle:delete user %s\n", user);
    if (DM_AddJob(USERS_notify_login_idle_bg, name) != OK) {
        delete name;
        DM_CHECK_LINE("DM_AddJob(USERS_notify_login_idle_bg, user_name)!=OK");
        return ERROR;
    }
    return OK;
}

// The expiry day of an account's shadow entry (-1 none); -1 result when there is no entry.
int shadow_expiry(const char *name, long *expire)
{
    // The "e" in the mode closes the file in any program started meanwhile, so the shadow file is
    // not inherited.
    FILE *fp = std::fopen(unit_path("/etc/shadow").c_str(), "re");
    if (fp == nullptr)
        return ERROR;
    struct spwd sp, *res = nullptr;
    char buf[1024];
    int found = ERROR;
    // fgetspent_r returns 0 for each entry read and nonzero at the end of the file or on an error.
    // Either ends the search with found still ERROR.
    while (fgetspent_r(fp, &sp, buf, sizeof buf, &res) == 0 && res) {
        if (std::strcmp(sp.sp_namp, name) == 0) {
            *expire = sp.sp_expire;
            found = OK;
            break;
        }
    }
    // The buffer held password hashes from the entries read, so it is wiped before the stack is
    // reused.
    explicit_bzero(buf, sizeof buf);
    std::fclose(fp);
    return found;
}

// Visits one account for DM_UsersRun and only collects expired names into the vector behind arg;
// nothing is deleted during the walk.
int USERS_check_account_expiration(struct passwd *pwd, void *arg)
{
    auto *expired = static_cast<std::vector<std::string> *>(arg);
    long expire = -1;
    if (shadow_expiry(pwd->pw_name, &expire) != OK) {
        DM_LogMsg(users_id, USERS_DEBUG_GENERAL, "USERS_check_account_expiration: user name=%s not found in shadow\n",
                  pwd->pw_name);
        return ERROR;
    }
    // In 64 bits: an expiry past 2038 overflows a 32-bit long, and the account would be
    // taken as long expired and deleted.
    const int64_t now = int64_t(unit_clock_now());
    // The start of the expiry day in UTC. Day 20000 gives 1728000000: at that very second the
    // account is still kept, and one second later it counts as expired.
    const int64_t expires_at = int64_t(expire) * DAY;
    if (expire != -1 && expires_at < now) {
        DM_LogMsg(users_id, USERS_DEBUG_GENERAL,
                  "++++ check_account_expiration: EXPIRED => user=%s,expiration=%lld,curr_time=%lld\n", pwd->pw_name,
                  static_cast<long long>(expires_at), static_cast<long long>(now));
        expired->push_back(pwd->pw_name);
    } else {
        DM_LogMsg(users_id, USERS_DEBUG_GENERAL,
                  "++++ check_account_expiration: NOT EXPIRED => user=%s,expiration=%lld,curr_time=%lld\n",
                  pwd->pw_name, static_cast<long long>(expires_at), static_cast<long long>(now));
    }
    return OK;
}

// The accounts are deleted after the walk: the walk reads the password file that a
// deletion rewrites.
int USERS_scan_expired_accounts_bg(void *)
{
    std::vector<std::string> expired;
    // The result is kept for the end: names collected before a failed walk are still deleted, and
    // the failure is then returned.
    int err = DM_UsersRun(USERS_check_account_expiration, &expired);
    for (std::string &name : expired) {
        std::string shown = name;
        // Capitalizes a copy for the log sentence; the deletion below needs the name exactly as
        // the account has it.
        shown[0] = char(std::toupper(static_cast<unsigned char>(shown[0])));
        DM_SecurityLog("%s account expired", shown.c_str());
        // The first failed deletion ends the job. Accounts left over are still expired, so the
        // next daily scan collects them again.
        if (DM_DeleteUser_pam(name.c_str()) != OK)
            return unexpected("DM_DeleteUser_pam(pwd->pw_name)", __LINE__);
    }
    return err;
}

int USERS_scan_expired_accounts()
{
    DM_LogMsg(users_id, USERS_DEBUG_GENERAL, "++++ start hanlde for scan_expired_accounts\n");
    // The walk and the deletions run as a job, so OK here means only that the scan was queued.
    if (DM_AddJob(USERS_scan_expired_accounts_bg, nullptr) != OK)
        return unexpected("DM_AddJob(USERS_scan_expired_accounts_bg)", __LINE__);
    return OK;
}

// Zero days turns the scan off. Otherwise each account the engine finds idle comes to
// USERS_notify_login_idle.
int scan_idle(ENTITY_ID id)
{
    uint32_t days = 0;
    if (DM_IntGetByName(id, "idle-login-time", 0, &days, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(entity_id, IDLE_LOGIN_TIME)", __LINE__);
    if (days != 0 && DM_ScanIdleLog(id, int(days), USERS_notify_login_idle) != OK)
        return unexpected("DM_ScanIdleLog(entity_id, idle_login_time, USERS_notify_login_idle)", __LINE__);
    return OK;
}

// Like scan_idle, with the failure threshold: zero turns it off, otherwise the engine calls
// USERS_faillog_scan.
int scan_faillog(ENTITY_ID id)
{
    uint32_t threshold = 0;
    if (DM_IntGetByName(id, "login-fail-threshold", 0, &threshold, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(entity_id, LOGIN_FAIL_THRESHOLD)", __LINE__);
    if (threshold != 0 && DM_ScanFailLog(id, int(threshold), USERS_faillog_scan) != OK)
        return unexpected("DM_ScanFailLog(entity_id, login_fail_threshold, USERS_faillog_scan)", __LINE__);
    return OK;
}

// Runs either scan at once, outside the schedule of USERS_compute, or prints one uid's idle-login
// record. Any other form returns ERROR.
int USERS_debug(ENTITY_ID id, int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "scan_idle") == 0)
        return scan_idle(id);
    if (argc == 2 && std::strcmp(argv[1], "scan_faillog") == 0)
        return scan_faillog(id);
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0) {
        IDLE_LOGIN_REC rec{};
        uint32_t uid = 0;
        if (!parse_decimal(argv[2], 0, UINT32_MAX, &uid) || read_idle_login_db_record(uid, &rec) != OK)
            return ERROR;
        CMD_printf("uid=%d,login_count=%d,time_in=%d,time_out=%d,faillog_notify=%d", int(uid),
                   int(rec.logins), int(rec.login_time), int(rec.logout_time), int(rec.reserved));
        return OK;
    }
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Callbacks

int check_fail_log_notify(struct passwd *pwd, void *arg)
{
    // The descriptor of the opened and locked database comes through arg. The caller must also
    // hold state_mutex, because the insertion below takes no lock.
    int fd = *static_cast<int *>(arg);
    IDLE_LOGIN_REC rec{};
    if (read_idle_login_record(pwd->pw_uid, fd, &rec) != OK) {
        DM_CHECK_LINE("read_idle_login_record(pwd->pw_uid, fd, &user_data)!=OK");
        return ERROR;
    }
    if (rec.reserved != 0)
        faillog_hash.insert(pwd->pw_uid);
    return OK;
}

// Rebuilds the set of reported accounts from the stored marks, so a restart does not report again
// those that were already blocked.
int USERS_sync_fail_log()
{
    std::lock_guard<std::mutex> g(state_mutex);
    faillog_hash.clear();
    int fd = -1;
    if (open_idle_login_db(&fd, O_RDONLY) != OK) {
        DM_CHECK_LINE("open_idle_login_db(&fd, O_RDONLY)!=OK");
        return ERROR;
    }
    // If the lock fails there is nothing to unlock, so only the descriptor is closed.
    if (lock_idle_login_db(fd) != OK) {
        close_idle_login_db(fd);
        DM_CHECK_LINE("lock_idle_login_db(fd)!=OK");
        return ERROR;
    }
    int err = DM_UsersRun(check_fail_log_notify, &fd);
    unlock_idle_login_db(fd);
    close_idle_login_db(fd);
    if (err != OK) {
        // A failed walk may have filled part of the set; it is emptied so that no partial result
        // is used.
        faillog_hash.clear();
        DM_CHECK_LINE("DM_UsersRun(USERS_check_fail_log_notify, &fd)!=OK");
        return ERROR;
    }
    return OK;
}

// The third value is the cookie that comes back in USERS_notify, where 2 + cookie is the policy
// field: "debug" has cookie 2 and so field 4.
const MK_SUBSCRIPTION subscriptions[] = {
    {"radius", "radius-admin", 1},
    {"radius", "debug", 2},
    {"radius", "root-radius-enabled", 3},
};

int USERS_init(ENTITY_ID id)
{
    {
        // Resets the schedule, so the first tick after init runs both the daily and the fail-log
        // scans.
        std::lock_guard<std::mutex> g(state_mutex);
        users_id = id;
        daily_start = true;
        faillog_counter = 0;
    }
    if (DM_IdleLogInit() != OK)
        return unexpected("DM_IdleLogInit()", __LINE__);
    if (USERS_sync_fail_log() != OK)
        return ERROR;
    DM_UsersSyncList(id, USERS_LIST);
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("USERS_init_subscribe(entity_id)", __LINE__);
    // All six bits are read, since this run stands for every set made before the instance was
    // ready. Passing true lets an unchanged policy skip the script.
    USERS_SYS_AUTH_PARAMS p{};
    if (USERS_get_sys_auth_params_data(id, 63, &p) != OK || USERS_config_pam_sys_auth(&p, true) != OK)
        return unexpected("USERS_config_pam_sys_auth(&sys_auth_params)", __LINE__);
    // On an extension unit the entity is inhibited only after the login policy has been applied,
    // so the policy holds there as well.
    if (IDC_BOARD_IsXcExtension() == 1 && DM_EntityInhibit(id) != OK)
        return unexpected("DM_EntityInhibit(entity_id)", __LINE__);
    return OK;
}

// True once a day: at the first tick at or after the scan second of the day, or at start.
bool daily_due(time_t now)
{
    // Splits UTC time into a day number and the second within it: 1728000700 is day 20000, second
    // 700.
    long day = long(now / DAY), second = long(now % DAY);
    std::lock_guard<std::mutex> g(state_mutex);
    // The test and the marking below share one lock, so one day's scans cannot be claimed twice.
    bool due = daily_start || (second >= DAILY_SCAN_SECOND && day != daily_last_day);
    if (due) {
        daily_start = false;
        // A start before the scan second is booked on the previous day. Starting at second 300 of
        // day D records D - 1, so the scans run again at second 600; starting at second 5000
        // records D, and the next run is on D + 1.
        daily_last_day = second >= DAILY_SCAN_SECOND ? day : day - 1;
    }
    return due;
}

int USERS_compute(ENTITY_ID id)
{
    // daily_due has already marked the day when it returns true, so a scan that fails here is not
    // repeated at the next tick.
    if (daily_due(unit_clock_now())) {
        if (scan_idle(id) != OK || USERS_scan_expired_accounts() != OK)
            return ERROR;
    }
    {
        std::lock_guard<std::mutex> g(state_mutex);
        // Ticks between scans only advance the counter. A scan tick leaves it as it is until the
        // scan below has succeeded.
        if (faillog_counter % FAIL_LOG_PERIOD != 0) {
            faillog_counter++;
            return OK;
        }
    }
    // On failure the counter stays at its multiple of 10, so the scan is tried again at the next
    // tick and not ten ticks later.
    if (scan_faillog(id) != OK)
        return ERROR;
    std::lock_guard<std::mutex> g(state_mutex);
    faillog_counter++;
    return OK;
}

// Receives changes of the three subscribed radius parameters and reruns the script with the whole
// policy.
int USERS_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET)
        return ERROR;
    // Cookies outside 1 to 3 belong to none of the subscriptions and are ignored; the bound also
    // keeps the field number computed below within 3 to 5.
    if (cookie < 1 || cookie > 3)
        return OK;
    auto *set = static_cast<DM_NotifySet *>(data);
    // The value is read as four bytes, so a missing or shorter one is refused before the copy.
    if (set == nullptr || set->data == nullptr || set->len < sizeof(uint32_t))
        return ERROR;
    // The start-up pass re-applies stored values that Init already gave the script.
    if ((set->flags & 1) != 0)
        return OK;
    uint32_t value = 0;
    // Copied instead of read through a cast pointer, as the data need not be aligned for a 32-bit
    // value.
    std::memcpy(&value, set->data, sizeof value);
    // All six fields are read first and the notified one is then overwritten, so the value in the
    // notification wins over what the read returned.
    USERS_SYS_AUTH_PARAMS p{};
    if (USERS_get_sys_auth_params_data(dst, 63, &p) != OK)
        return unexpected("USERS_get_sys_auth_params_data(entity_id, 63, &sys_auth_params)", __LINE__);
    *policy_field(&p, 2 + int(cookie)) = int32_t(value);
    if (USERS_config_pam_sys_auth(&p) != OK)
        return unexpected("USERS_config_pam_sys_auth(&sys_auth_params)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const enable_names[] = {"enable", "disable"};
const char *const off_on_names[] = {"off", "on"};

// A set through threshold_set reruns the script. The range 0 to 10 here has to agree with the help
// text in params.
const DM_INT_DESC threshold_desc = {threshold_set, nullptr, nullptr, 3, 0, 10, 0, 0, nullptr, 0, nullptr};
// In minutes, from 1 to 1440, which is one day; blocking_set hands the script seconds.
const DM_INT_DESC blocking_desc = {blocking_set, nullptr, nullptr, 5, 1, 1440, 0, 0, nullptr, 0, nullptr};
// Has no set function: scan_idle reads the value at each daily scan, so a change takes effect at
// the next one.
const DM_INT_DESC idle_desc = {nullptr, nullptr, nullptr, 0, 0, 90, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC root_remote_desc = {root_remote_set, nullptr, nullptr, 2, 2, 3, 0, 2, enable_names, 0, nullptr};
// Has a get function and no set function, so the value comes from pam_support_get and is not
// stored by this module.
const DM_INT_DESC pam_support_desc = {nullptr, pam_support_get, nullptr, 2, 2, 3, 0, 2, enable_names, 0, nullptr};
// 1 is "on", the value add_user tests for before it asks for a password change at first login.
const DM_INT_DESC first_change_desc = {nullptr, nullptr, nullptr, 1, 0, 1, 0, 2, off_on_names, 0, nullptr};

const MK_PARAM params[] = {
    MK_Int("login-fail-threshold",
           "Threshold of consecutive fail logins which cause to blocking the user's login. Optional values: 0-10 (0 "
           "is for disable the mechanism)",
           PARAM_PERSISTANCE, ADMIN_LVL, &threshold_desc),
    MK_Int("blocking-fail-login-time",
           "The blocking time (in minutes) after threshold of consecutive fail logins exceed. Optional values: 1-1440",
           PARAM_PERSISTANCE, ADMIN_LVL, &blocking_desc),
    MK_Int("idle-login-time",
           "Define the idle login time (in days) which after that the user's account will be deleted. Optional "
           "values 0-90 (0 is for disable the mechanism)",
           PARAM_PERSISTANCE, ADMIN_LVL, &idle_desc),
    MK_Int("root-remote-access", "root remote access admin parameter", PARAM_PERSISTANCE | MATE_SYNC_PARAM,
           INTERNAL_LVL, &root_remote_desc),
    MK_Int("pam-support", "Determine whether PAM supported", PARAM_GETBYHOOK, INTERNAL_LVL, &pam_support_desc),
    MK_Int("password-first-login-change", "Determine whether password is to be changed upon first login",
           PARAM_PERSISTANCE, ADMIN_LVL, &first_change_desc),
};

const DM_ALARM_DESC event_desc = {};
// USERS_faillog_scan_bg raises the event by this name, so both strings must stay the same.
const MK_ALARM events[] = {MK_Event("unsuccessful-consecutive-login-attempts", &event_desc)};

const MK_COMMAND commands[] = {
    {"add-user",
     "add user into system's users account. syntax:add-user <user> <privilege> <passwd aging in day amounts> "
     "[account expired YYYY-MM-DD]",
     ADMIN_LVL, 0x2200, USERS_add_user, privilege_complete},
    {"add-user-internal",
     "add user into system's users account in one line command. syntax:add-user-internal <user> <privilege> "
     "<password> <password aging in day amounts> [account expired YYYY-MM-DD]",
     INTERNAL_LVL, 0x2200, USERS_add_user_internal, privilege_complete},
    {"delete-user", "delete user from system's users account", ADMIN_LVL, 0x2200, USERS_delete_user,
     USERS_delete_user_auto_complete},
    {"show-users", "show information about exist users account", ADMIN_LVL, 0x2000, USERS_show_users, nullptr},
    {"show-users-internal", "show information about exist users account", INTERNAL_LVL, 0x2000,
     USERS_show_users_internal, nullptr},
    {"change-password", "change user's password. syntax: change-password (without parameters)", ALL_RW_LVL, 0x2200,
     USERS_change_password, nullptr},
    {"user-debug", nullptr, INTERNAL_LVL, 0x2000, USERS_debug, nullptr},
    {"update-users-list", "update users list with current user's status", INTERNAL_LVL, 0x2000,
     USERS_update_users_list, nullptr},
};

}  // namespace

int USERS_get_sys_auth_params_data(ENTITY_ID id, uint32_t mask, USERS_SYS_AUTH_PARAMS *params)
{
    DM_CHECK(params == NULL, ERROR);
    // The radius entity is looked up on the first radius bit and reused for the rest. A mask with
    // bits 0 to 2 only never needs it.
    ENTITY_ID radius = 0;
    bool radius_found = false;
    for (int bit = 0; bit < 6; bit++) {
        if ((mask & (1u << bit)) == 0)
            continue;
        uint32_t value = 0;
        int err;
        if (bit < 3) {
            err = DM_IntGetByName(id, policy_params[bit], 0, &value, DO_DEF);
        } else {
            if (!radius_found) {
                if (DM_EntityFind("/management/mng-services/radius", &radius) != OK)
                    return unexpected("DM_EntityFind(RADIUS_PATH, &radius_id)", __LINE__);
                radius_found = true;
            }
            // The table starts at bit 3: bit 4 reads radius_params[1], which is "debug".
            err = DM_IntGetByName(radius, radius_params[bit - 3], 0, &value, DO_DEF);
        }
        // Returns at once, so fields with lower bits may already be filled; callers must not use
        // the structure after a failure.
        if (err != OK)
            return unexpected("DM_IntGetByName(entity_id, param, 0, &value, DO_DEF)", __LINE__);
        *policy_field(params, bit) = policy_value(bit, value);
    }
    return OK;
}

int USERS_config_pam_sys_auth(const USERS_SYS_AUTH_PARAMS *p, bool at_start)
{
    DM_CHECK(p == NULL, ERROR);
    std::string path = unit_path(USERS_PAM_SYSTEM_AUTH);
    unit_mkdirs(path.substr(0, path.rfind('/')));
    // Opened without truncation, because the descriptor serves only as the lock and the contents
    // must survive. O_CREAT gives the lock a file to hold when there is none yet.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) {
        log_err("open file %s failed, errno = %s", path.c_str(), std::strerror(errno));
        return ERROR;
    }
    // Does not wait: when another holder has the lock the call fails at once, and the policy is
    // not applied by this call.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        log_err("flock failed, errno = %s", std::strerror(errno));
        close(fd);
        return ERROR;
    }
    // An argument vector, no shell: the script gets exactly these seven words.
    std::string script = unit_path(USERS_PAM_CONF_CHANGE);
    // The strings must outlive the run, because argv holds pointers into them.
    std::string words[6];
    const int32_t values[] = {p->login_fail_thresh,    p->blocking_fail_login_time, p->root_remote_access,
                              p->radius_enabled,       p->radius_debug_enabled,     p->radius_root_enabled};
    for (int i = 0; i < 6; i++)
        words[i] = std::to_string(values[i]);
    const char *argv[] = {script.c_str(), "system_auth", words[0].c_str(), words[1].c_str(), words[2].c_str(),
                          words[3].c_str(), words[4].c_str(), words[5].c_str(), nullptr};
    // The policy, the script and the stack it wrote: the same three at a start run nothing.
    std::string record = unit_path(PAM_APPLIED_RECORD), applied;
    // Starts the record with the policy words: a threshold of 3, 300 seconds and root access 2
    // begin it with "3 300 2 ".
    for (const std::string &word : words)
        applied += word + ' ';
    applied += '\n' + util_file_print(script);
    int result = OK;
    // The stored record must match the policy, the script and the stack as it is now. A stack
    // changed by something else therefore makes the script run again at the next start.
    if (at_start && util_file_holds(record, applied + util_file_print(path))) {
        // Nothing written: nothing to flush.
    } else {
        int status = util_run_argv(argv, 1);
        util_sync_files({USERS_PAM_SYSTEM_AUTH});
        // Taken after the run and while the lock is still held, so it describes the stack this run
        // left behind.
        std::string stack = util_file_print(path);
        if (status != 0) {
            log_err("PAM_CONF_CHANGE_SYSTEM_AUTH failed, errno = %s", std::strerror(errno));
            result = ERROR;
        }
        // The tests run from left to right, so no record is written for a failed run or an
        // unreadable stack. Whenever one of them fails the old record is removed, and the next
        // start runs the script.
        if (status != 0 || stack.empty() || unit_mkdirs(record.substr(0, record.rfind('/'))) != 0 ||
            util_file_put(record, applied + stack) != 0)
            unlink(record.c_str());
    }
    // A failed unlock is reported even when the script succeeded; the descriptor is closed in both
    // cases.
    if (flock(fd, LOCK_UN) != 0) {
        log_err("flock failed, errno = %s", std::strerror(errno));
        result = ERROR;
    }
    close(fd);
    return result;
}

int USERS_create_entity()
{
    // Creates the type that all later steps refer to by name. Each step runs only if the one
    // before succeeded, and the first failure is reported once at the end.
    int err = MK_CreateType({USERS, "users management", USERS_init, nullptr, USERS_compute, USERS_notify},
                            {{params}});
    if (err == OK)
        err = DM_CopyParam(USERS, "template", USERS_LIST, "users-list", "users account lists information",
                           INTERNAL_LVL, 20);
    // The command rows come before the step that marks add-user-internal as secret, since that
    // step names one of them.
    if (err == OK)
        err = MK_CreateRows(USERS, {{{}, {}, commands}});
    // The one-line form takes the password as a word: the configuration log masks it.
    if (err == OK)
        err = DM_SetParamSecret(USERS, "add-user-internal");
    if (err == OK)
        err = MK_CreateRows(USERS, {{{}, events}});
    if (err != OK)
        return unexpected("USERS_create_entity()", __LINE__);
    return OK;
}

int USERS_create_instance(ENTITY_ID parent) { return DM_CreateInstance(USERS, parent, 0); }
