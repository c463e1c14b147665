// Manages the unit's login accounts: checks passwords, adds and removes accounts, scans login
// records and fills a list parameter describing the accounts. Lookups read the password and shadow
// files afresh, so account data is not cached between calls. Accounts are created and deleted by
// the system tools, while the hash and aging fields are written straight into the shadow file.
// DM_UsersRun drives the fail-log scan, the idle scan and the list sync by calling back once per
// managed account. Separately, credentials wait in an in-memory queue per user, guarded by
// creds_mutex, between DM_SetUserCred and DM_GetUserCred. Privilege levels are tied to group ids
// as gid minus 500, and creation, listing and the managed-account test all depend on that.
#define DM_LOG_FILE "privilege"
#include "engine/vrex.h"
#include "engine/users.h"

#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <crypt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/decimal.h"
#include "util/idle_login.h"
#include "util/unit_clock.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

namespace {

// Exactly 64 characters, so a six-bit value indexes it without a range check. Adding or removing
// one would break the mask in sDM_MakeCryptSalt.
const char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kShell[] = "/usr/local/sbin/vrexsh";

// The account of a name in the unit's password file.
bool find_passwd(const char *name, uint32_t *uid, uint32_t *gid)
{
    // The "e" flag closes the descriptor on exec, so tools started elsewhere in the process do not
    // inherit the open file.
    FILE *fp = fopen(unit_path("/etc/passwd").c_str(), "re");
    if (!fp)
        return false;
    struct passwd pw, *res = nullptr;
    char buf[1024];
    bool found = false;
    // The strings in pw point into buf and are overwritten by the next read, so an entry has to be
    // used before the loop goes round. The first entry with the name wins.
    while (!found && fgetpwent_r(fp, &pw, buf, sizeof buf, &res) == 0 && res) {
        if (strcmp(pw.pw_name, name) == 0) {
            *uid = pw.pw_uid;
            *gid = pw.pw_gid;
            found = true;
        }
    }
    fclose(fp);
    return found;
}

// The shadow entry of a name in the unit's shadow file: its hash, maximum age and expiry
// (-1 when empty). -1 when the file cannot be read, 0 with found false when there is none.
struct ShadowEntry {
    std::string hash;
    long max_days = -1;
    long expire = -1;
};

int find_shadow(const char *name, ShadowEntry *entry, bool *found)
{
    *found = false;
    FILE *fp = fopen(unit_path("/etc/shadow").c_str(), "re");
    if (!fp)
        return -1;
    struct spwd sp, *res = nullptr;
    char buf[1024];
    while (fgetspent_r(fp, &sp, buf, sizeof buf, &res) == 0 && res) {
        if (strcmp(sp.sp_namp, name) == 0) {
            // sp_pwdp points into buf, so the hash is copied into the string here, before buf is
            // wiped below.
            entry->hash = sp.sp_pwdp ? sp.sp_pwdp : "";
            entry->max_days = sp.sp_max;
            entry->expire = sp.sp_expire;
            *found = true;
            break;
        }
    }
    // buf still holds the last shadow line read, hash included. Wiping it leaves the caller's
    // entry as the copy that matters.
    explicit_bzero(buf, sizeof buf);
    fclose(fp);
    return 0;
}

// Guards both the users_creds_db pointer and the map behind it. Take it before testing the
// pointer, since DM_SetUserCred may be creating the map at that moment.
std::mutex creds_mutex;
// Maps a user name to its waiting credentials, oldest first. It stays null until the first
// DM_SetUserCred, and a name whose queue runs empty is erased.
std::map<std::string, std::deque<std::vector<uint8_t>>> *users_creds_db = nullptr;

}  // namespace

int DM_IdleLogInit()
{
    if (init_idle_login_db(1) != 0) {
        log_err("Failed to init idleLogin file");
        return -1;
    }
    DM_CHECK(utmp_sync() != OK, ERROR);
    return OK;
}

// Hashes the given password with the stored hash as the setting, because crypt reads the method
// and salt from the front of that string. The same password then reproduces the stored text
// exactly. An account without a shadow entry or with an empty hash is refused, so an empty field
// never means login without a password.
int auth_pass(const char *user, const char *password)
{
    ShadowEntry entry;
    bool found = false;
    int err = find_shadow(user, &entry, &found);
    DM_CHECK(err == ERROR, ERROR);
    const std::string &stored = entry.hash;
    if (!found || stored.empty())
        return ERROR;
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *enc = crypt_r(password, stored.c_str(), &data);
    // crypt_r reports failure as null or as a token starting with '*'. Such a result must be
    // turned away before the comparison, since it is not a hash.
    if (enc == nullptr || enc[0] == '*')
        return ERROR;
    return strcmp(enc, stored.c_str()) == 0 ? OK : ERROR;
}

// Checks the calling client first, then finds the account, then its password. *uid is written only
// after the password matched, so callers must not read it on ERROR. The privilege comes from the
// account's group id. The lock is released by hand, so a new return after DM_LOCK needs its own
// DM_UNLOCK.
int DM_AuthUser(const char *user, const char *password, int *uid, int *privilege)
{
    if (!DM_PeerTrusted()) {
        DM_SecurityLog("authentication of %s refused: client uid %u may not check passwords", user ? user : "",
                       DM_GetClientUid());
        return ERROR;
    }
    DM_CHECK(user == nullptr || password == nullptr, ERROR);
    DM_LOCK();
    uint32_t u = 0, g = 0;
    if (!find_passwd(user, &u, &g)) {
        // The lookup can fail simply because no entry matched, which need not set errno. ENOENT
        // then gives the message a meaningful text.
        log_err("cannot find user %s: %s", user, strerror(errno ? errno : ENOENT));
        DM_UNLOCK();
        DM_SecurityLog("authentication failed for user %s", user);
        return ERROR;
    }
    if (auth_pass(user, password) != OK) {
        DM_UNLOCK();
        DM_SecurityLog("authentication failed for user %s", user);
        return ERROR;
    }
    *uid = int(u);
    DM_GetPrivilegeLevel(g, privilege);
    DM_UNLOCK();
    return OK;
}

// Records the name in the calling thread's session and checks no password, so authentication has
// to come from elsewhere, such as DM_AuthUser.
int DM_LoginUser(const char *user)
{
    DM_CHECK(user == nullptr, ERROR);
    DM_SessionCtx &s = sDM_GetThreadCtx()->session;
    // The name is cut to 49 characters plus the NUL, or to less if the session field is smaller
    // than 50 bytes.
    snprintf(s.user_name, sizeof s.user_name < 50 ? sizeof s.user_name : 50, "%s", user);
    return OK;
}

// Scans for the first entry with this uid, so when several names share a uid the earliest in the
// file is returned. The name is cut to size - 1 characters, and the buffer is left untouched on
// ERROR.
int DM_GetUserNameByUid(uint32_t uid, char *name, int size)
{
    FILE *fp = fopen(unit_path("/etc/passwd").c_str(), "re");
    if (!fp)
        return ERROR;
    struct passwd pw, *res = nullptr;
    char buf[1024];
    int ret = ERROR;
    while (fgetpwent_r(fp, &pw, buf, sizeof buf, &res) == 0 && res) {
        if (pw.pw_uid == uid) {
            snprintf(name, size_t(size), "%s", pw.pw_name);
            ret = OK;
            break;
        }
    }
    fclose(fp);
    return ret;
}

// Appends a private copy of the bytes to the user's queue, so the caller may reuse or wipe its own
// buffer afterwards. Earlier credentials are kept, not replaced. A length of 0 is accepted and
// queues an empty credential, but data must be non-null even then.
int DM_SetUserCred(const char *user, int length, const void *data)
{
    if (!DM_PeerTrusted()) {
        DM_SecurityLog("credentials for %s refused: client uid %u may not hand over credentials", user ? user : "",
                       DM_GetClientUid());
        return ERROR;
    }
    std::lock_guard<std::mutex> g(creds_mutex);
    if (users_creds_db == nullptr)
        users_creds_db = new (std::nothrow) std::map<std::string, std::deque<std::vector<uint8_t>>>;
    DM_CHECK(users_creds_db == NULL, ERROR);
    const void *creds = data;
    DM_CHECK(creds == NULL, ERROR);
    DM_CHECK(user == NULL || length < 0, ERROR);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    (*users_creds_db)[user].emplace_back(p, p + length);
    return OK;
}

// Hands out the oldest waiting credential once: it is wiped and removed as it is read. A smaller
// buffer gets only the front part and the rest is gone. With a 100-byte credential and size 64, 64
// bytes are copied and all 100 are discarded. ERROR means bad arguments, a refused client or
// nothing waiting.
int DM_GetUserCred(const char *user, int size, void *buffer)
{
    if (!DM_PeerTrusted()) {
        DM_SecurityLog("credentials of %s refused: client uid %u may not take credentials", user ? user : "",
                       DM_GetClientUid());
        return ERROR;
    }
    std::lock_guard<std::mutex> g(creds_mutex);
    if (users_creds_db == nullptr || user == nullptr || buffer == nullptr || size < 0)
        return ERROR;
    auto it = users_creds_db->find(user);
    if (it == users_creds_db->end() || it->second.empty())
        return ERROR;
    std::vector<uint8_t> &entry = it->second.front();
    // A credential handed over empty has no storage to copy from or to wipe.
    if (!entry.empty()) {
        memcpy(buffer, entry.data(), std::min(entry.size(), size_t(size)));
        // Freeing a vector does not clear its memory, so the bytes are wiped before pop_front
        // releases them.
        explicit_bzero(entry.data(), entry.size());
    }
    it->second.pop_front();
    // Dropping the empty queue keeps the map from growing with names that have nothing waiting.
    if (it->second.empty())
        users_creds_db->erase(it);
    return OK;
}

// Builds a setting string for crypt_r: the prefix "$6$", which selects SHA-512 crypt, then random
// characters and a NUL, filling the array exactly. On ERROR the array must not be used.
int sDM_MakeCryptSalt(char salt[CRYPT_SALT_SIZE])
{
    // The 4 bytes taken off are the three prefix characters and the final NUL.
    constexpr int CHARS = CRYPT_SALT_SIZE - 4;
    uint8_t rnd[CHARS];
    size_t got = 0;
    while (got < sizeof rnd) {
        // getrandom may be interrupted or return fewer bytes than asked for, so the loop continues
        // from what it already has until the array is full.
        ssize_t n = getrandom(rnd + got, sizeof rnd - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        DM_CHECK(n <= 0, ERROR);
        got += size_t(n);
    }
    memcpy(salt, "$6$", 3);
    // The mask keeps the low six bits. Since 256 is a multiple of 64, each character is equally
    // likely. For example, byte 0xC5 gives index 5, the character '3'.
    for (int k = 0; k < CHARS; k++)
        salt[3 + k] = kSaltAlphabet[rnd[k] & 0x3f];
    salt[3 + CHARS] = '\0';
    explicit_bzero(rnd, sizeof rnd);
    return OK;
}

// Accepts 2 to 32 ASCII letters, digits, '_' and '-'. This excludes ':' and newline, which
// separate fields and entries in the password and shadow files. A leading '-' is refused because
// the name is passed to command-line tools. A null name counts as length 0 and is refused before
// name[0] is read.
int sDM_ValidUserName(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    if (n < 2 || n > 32 || name[0] == '-')
        return ERROR;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return ERROR;
    }
    return OK;
}

namespace {

// An expiry useradd takes: a date YYYY-MM-DD or a number of days.
bool valid_expiry(const char *e)
{
    size_t n = strlen(e);
    if (n == 0 || n > 10)
        return false;
    // Day counts may be plain digits or digits after one minus sign, so "20000" and "-1" pass
    // while a lone "-" does not.
    bool digits = strspn(e, "0123456789") == n;
    if (digits || (e[0] == '-' && n > 1 && strspn(e + 1, "0123456789") == n - 1))
        return true;
    int y, m, d;
    char tail;
    // The trailing %c detects leftover text: a result of 3 means the input ended with the day.
    // "2030-12-3x" has the right length and dashes but yields 4, so it is refused.
    return n == 10 && e[4] == '-' && e[7] == '-' && sscanf(e, "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && m >= 1 &&
           m <= 12 && d >= 1 && d <= 31;
}

// Passes the arguments as separate strings, not as one shell command line, so their characters
// need no quoting. The pointers refer into args, which must stay unchanged during the call. The
// environment holds nothing but a fixed PATH, so the caller's variables do not reach the tool.
int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    return system_unblocked(argv.data(), envp);
}

// Joins the arguments with spaces for log messages only. Nothing is quoted, so the result is not
// meant to be run.
std::string command_text(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Sets the hash, and the aging fields chage sets, of one entry of the unit's shadow file,
// so the hash never appears in a process's arguments. The file is replaced whole with its
// mode kept. last_change < 0 leaves that field.
int set_shadow_fields(const char *name, const char *hash, long last_change, long max_days)
{
    // The whole file is rebuilt in memory and written to a temporary file, which then takes the
    // old one's place. Readers see either the old contents or the new. ERROR is also returned when
    // no entry has the name, and then nothing is written.
    std::string path = unit_path("/etc/shadow");
    FILE *in = fopen(path.c_str(), "re");
    if (!in)
        return ERROR;
    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        fclose(in);
        return ERROR;
    }
    std::string out, line;
    bool done = false;
    char buf[4096];
    while (fgets(buf, sizeof buf, in)) {
        line = buf;
        size_t colon = line.find(':');
        // The text before the first colon must equal the whole name, so "bob" does not match a
        // line starting "bobby:". Only the first match is changed, and other lines are copied as
        // they are.
        if (!done && colon != std::string::npos && line.compare(0, colon, name) == 0 && colon == strlen(name)) {
            std::vector<std::string> f;
            std::string rest = line.substr(0, line.find_last_not_of('\n') + 1);
            size_t pos = 0;
            // Splits at each colon and keeps empty fields, so the positions stay correct.
            // "bob:!:19000:0:99999:7:::" has eight colons and gives nine fields, the last three
            // empty.
            for (;;) {
                size_t c = rest.find(':', pos);
                f.push_back(rest.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
                if (c == std::string::npos)
                    break;
                pos = c + 1;
            }
            // A short line is padded to the nine fields of a shadow entry, which makes the indexes
            // 1, 2 and 4 below valid. Extra fields are kept.
            f.resize(std::max<size_t>(f.size(), 9));
            f[1] = hash;
            // Field 2 is the day of the last password change. A value of 0 makes the login
            // programs demand a new password, while a negative argument leaves what useradd wrote.
            if (last_change >= 0)
                f[2] = std::to_string(last_change);
            f[4] = std::to_string(max_days);
            line.clear();
            for (size_t i = 0; i < f.size(); i++)
                line += (i ? ":" : "") + f[i];
            line += "\n";
            done = true;
        }
        out += line;
    }
    fclose(in);
    if (!done)
        return ERROR;
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one filesystem.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return ERROR;
    // mkstemp creates the file with mode 0600 and the caller's ownership, so the old mode and
    // owner are restored before it goes live. EPERM from fchown is tolerated, for runs without the
    // right to change owners. The fsync puts the data on disk before the rename can expose it.
    bool ok = fchmod(fd, st.st_mode & 07777) == 0 && (fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM) &&
              write(fd, out.data(), out.size()) == ssize_t(out.size()) && fsync(fd) == 0;
    // The text holds the password hashes of all the accounts in the file, so it is wiped whether
    // or not the write succeeded.
    explicit_bzero(out.data(), out.size());
    // close comes first in the condition so that the descriptor is released even when an earlier
    // step failed. The rename is reached only if everything before it worked; otherwise the
    // temporary file is removed and the shadow file stays as it was.
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return ERROR;
    }
    return OK;
}

}  // namespace

// Validates and hashes first, so a failure there leaves nothing behind. useradd then creates the
// account without a password, the idle-login record is set up once the uid exists, and the hash
// goes in last. An empty or null expiry means none is set.
int DM_AddUserWithAging(const char *user_name, const char *password, int privilege, int max_days, const char *expiry,
                        int force_change)
{
    DM_CHECK(((privilege < VIEWER_USER_LVL) || (privilege > TECH_USER_LVL)), ERROR);
    DM_CHECK(user_name == nullptr || password == nullptr, ERROR);
    DM_CHECK(strlen(user_name) >= 50, ERROR);
    DM_CHECK(strlen(user_name) < 2, ERROR);
    if (sDM_ValidUserName(user_name) != OK) {
        log_err("DM_AddUser: bad user name");
        return ERROR;
    }
    if (expiry != nullptr && expiry[0] != '\0' && !valid_expiry(expiry)) {
        log_err("DM_AddUser: bad expiry %s for %s", expiry, user_name);
        return ERROR;
    }
    char salt[CRYPT_SALT_SIZE];
    DM_CHECK(sDM_MakeCryptSalt(salt) != OK, ERROR);
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *cryptpass = crypt_r(password, salt, &data);
    DM_CHECK(cryptpass == NULL || cryptpass[0] == '*', ERROR);
    // The result points into data, so it is copied before data is wiped.
    std::string hash = cryptpass;
    explicit_bzero(&data, sizeof data);

    // The group carries the privilege: level 2 becomes gid 502, which account_privilege later
    // turns back into 2. -N and -M stop useradd from creating a group or a home directory.
    // --prefix needs a path, so an empty unit root becomes "/".
    std::vector<std::string> add = {"/usr/sbin/useradd", "--prefix", unit_root().empty() ? "/" : unit_root(),
                                    "-d", "/home", "-N", "-M", "-g", std::to_string(privilege + 500), "-s", kShell};
    if (expiry != nullptr && expiry[0] != '\0') {
        add.push_back("-e");
        add.push_back(expiry);
    }
    // The "--" ends the options, so whatever follows is taken as the user name.
    add.push_back("--");
    add.push_back(user_name);
    if (run_tool(add) != OK) {
        log_err("DM_AddUser:fail on %s", command_text(add).c_str());
        return ERROR;
    }
    uint32_t uid;
    DM_CHECK(get_uid_by_name(user_name, &uid) != OK, ERROR);
    DM_CHECK(init_idle_login_db_record(uid) != OK, ERROR);
    // The password and the aging chage would set ("-M 0 -d 1970-01-01" to force a change at
    // the first login, then "-M <days>"): chage works only on the machine's own files.
    long max = max_days == 0 ? 99999 : max_days;
    // Here max_days 0 has become 99999, in effect no aging. Only force_change equal to 1 sets the
    // last change to day 0; other values keep the date from useradd.
    if (set_shadow_fields(user_name, hash.c_str(), force_change == 1 ? 0 : -1, max) != OK) {
        log_err("DM_AddUser:fail on %s", ("/usr/bin/chage -M " + std::to_string(max) + " " + user_name).c_str());
        // Without its hash the account could not be logged in to, yet its name would be taken, so
        // the half-made account is removed again.
        DM_DeleteUser_pam(user_name);
        return ERROR;
    }
    DM_SecurityLog("User %s added", user_name);
    return OK;
}

// Looks up the uid before userdel runs, because the name can no longer be resolved afterwards. The
// idle-login record is then initialised again, so an account later given the same uid does not
// start from the old data. ERROR from that last step means the account itself is already gone.
int DM_DeleteUser_pam(const char *user_name)
{
    DM_CHECK(user_name == nullptr, ERROR);
    if (sDM_ValidUserName(user_name) != OK) {
        log_err("DM_DeleteUser: bad user name");
        return ERROR;
    }
    uint32_t uid;
    DM_CHECK(get_uid_by_name(user_name, &uid) != OK, ERROR);
    std::vector<std::string> del = {"/usr/sbin/userdel", "--prefix", unit_root().empty() ? "/" : unit_root(), "--",
                                    user_name};
    int err = run_tool(del);
    DM_CHECK(err != 0, ERROR);
    DM_SecurityLog("User %s deleted", user_name);
    DM_CHECK(init_idle_login_db_record(uid) != OK, ERROR);
    return OK;
}

namespace {

// Expects the name in argv[2], the group in argv[3], and optionally the aging days in argv[4] and
// the expiry in argv[5]. With the name or group missing it only prints hints and returns OK. The
// password is asked for without echo and is not taken from the command line.
int add_user_cmd(uint32_t /*id*/, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    if (argc == 2)
        CMD_printf("Enter user name\n");
    else if (argc == 3)
        CMD_printf("Enter group name (press TAB for options)\n");
    if (argc < 4 || argv[3][0] == '\0') {
        CMD_printf("missing parameter\n");
        return OK;
    }
    const char *name = argv[2];
    if (strlen(name) < 2) {
        CMD_printf("please use longer user name\n");
        return ERROR;
    }
    int group = -1;
    // The position in DM_GroupNames is the privilege level itself, so the order of that table
    // decides which gid the new account gets.
    for (int i = 0; i < 4; i++)
        if (strcmp(argv[3], DM_GroupNames[i]) == 0)
            group = i;
    if (group < 0) {
        CMD_printf("%s is not a valid group\n", argv[3]);
        return ERROR;
    }
    if (sDM_ValidUserName(name) != OK) {
        CMD_printf("%s is not a valid user name\n", name);
        return ERROR;
    }
    int days = 0;
    // Leaving out the days keeps 0, which DM_AddUserWithAging treats as no aging limit.
    if (argc > 4 && !parse_decimal(argv[4], INT32_MIN, INT32_MAX, &days)) {
        CMD_printf("aging characters %s is not a valid\n", argv[4]);
        return ERROR;
    }
    char password[50] = "";
    if (DM_GetLine("password:", 50, password, ECHO_OFF) != OK) {
        CMD_printf("bad password\n");
        return ERROR;
    }
    password[49] = '\0';
    const char *expiry = argc > 5 ? argv[5] : nullptr;
    // The final 1 forces a new password at the first login. A failure is reported as text, and the
    // command still returns OK.
    if (DM_AddUserWithAging(name, password, group, days, expiry, 1) != OK)
        CMD_printf("adding user %s failed\n", name);
    explicit_bzero(password, sizeof password);
    return OK;
}

// Completes only the group name, the fourth word of the command.
int add_user_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc != 4)
        return ERROR;
    return CMD_CompleteFromList(state, option, DM_GroupNames, 4);
}

int delete_user_cmd(uint32_t, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    if (argc < 3)
        return OK;
    return DM_DeleteUser_pam(argv[2]);
}


// ---------------------------------------------------------------------------------------
// The users list

// Field offsets of a users-list record.
enum : size_t {
    // The name fills the area before offset 52, and 32-bit words follow, ending at byte 80.
    // set_user_data writes this layout and users_viewer reads it, so both depend on the same
    // offsets. The name has to stay at 0 because users_compare reads from the start of the record.
    U_NAME = 0,
    U_MAX_AGE = 52,
    U_EXPIRE = 56,
    U_LOGOUT = 60,
    U_LOGIN = 64,
    U_LOGINS = 68,
    U_SECOND = 72,
    U_PRIVILEGE = 76,
};

// Only the name counts, so records with the same name and different data are equal. That lets
// set_user_data find a user's old record by searching with the new one.
int users_compare(const void *a, const void *b)
{
    return strncmp(static_cast<const char *>(a), static_cast<const char *>(b), MAX_NAME_LEN);
}

const DM_LIST_DESC users_desc{users_compare, LIST_FULL_GROW, 0};

// Reverses the gid chosen at creation: gid 502 gives 2. uid 0 gives 4 whatever its group, as does
// any gid from 504 up. The result is within 0 to 4 only for accounts that pass
// sDM_IsManagedAccount.
int account_privilege(const struct passwd *pwd)
{
    return pwd->pw_uid == 0 || pwd->pw_gid >= 504 ? 4 : int(pwd->pw_gid) - 500;
}

// Carries the target list through the void pointer of DM_UsersRun.
struct SyncRun {
    ENTITY_ID id;
    const char *list;
};

// Builds one user's record from the password entry, shadow entry and idle-login record, then
// replaces or adds it in the list. It returns 0 even after a problem, because ERROR would make
// DM_UsersRun stop and leave the remaining users out of date.
int set_user_data(struct passwd *pwd, void *arg)
{
    auto *run = static_cast<SyncRun *>(arg);
    // Zeroed so that the bytes behind the name and between the fields have a defined value.
    uint8_t rec[USERS_LIST_REC_SIZE] = {};
    snprintf(reinterpret_cast<char *>(rec + U_NAME), MAX_NAME_LEN, "%s", pwd->pw_name);
    ShadowEntry entry;
    bool found = false;
    IDLE_LOGIN_REC idle{};
    bool have_idle = false;
    if (find_shadow(pwd->pw_name, &entry, &found) == OK && found) {
        have_idle = read_idle_login_db_record(pwd->pw_uid, &idle) == OK;
        if (!have_idle)
            DM_CHECK_LINE("read_idle_login_db_record(pwd->pw_uid,&user_idle)!=OK");
    }
    if (!found || !have_idle) {
        log_err("no shadow entry for %s", pwd->pw_name);
        return 0;
    }
    // An empty shadow field is -1 and is stored as 0xffffffff; users_viewer casts back to a signed
    // value to recognise it.
    be_put32(rec + U_MAX_AGE, uint32_t(int32_t(entry.max_days)));
    be_put32(rec + U_EXPIRE, uint32_t(int32_t(entry.expire)));
    be_put32(rec + U_LOGOUT, idle.logout_time);
    be_put32(rec + U_LOGIN, idle.login_time);
    be_put32(rec + U_LOGINS, idle.logins);
    be_put32(rec + U_SECOND, idle.reserved);
    be_put32(rec + U_PRIVILEGE, uint32_t(account_privilege(pwd)));
    uint8_t old[USERS_LIST_REC_SIZE];
    // The lookup also fetches the current record into old, which the replace call needs to say
    // which record is meant.
    if (DM_ListFindAndGetByName(run->id, run->list, rec, old) == OK) {
        if (DM_ListReplaceByName(run->id, run->list, old, rec) != OK)
            log_err("cannot replace user %s", pwd->pw_name);
    } else if (DM_ListAddByName(run->id, run->list, rec) != OK) {
        log_err("cannot add %s", pwd->pw_name);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Login scans

struct FailRun {
    // One open file serves the whole scan, and each callback seeks to its own record.
    FILE *fp;
    std::string path;
    uint32_t context;
    int limit;
    DM_FAIL_LOG_HANDLER handler;
};

// Reports one account's failure count to the handler. The file is indexed by uid, so an account
// beyond its end has no record and is skipped without a call. Returning -1 ends the whole scan.
int check_fail_login_record(struct passwd *pwd, void *arg)
{
    auto *fail_run = static_cast<FailRun *>(arg);
    struct stat st;
    if (fstat(fileno(fail_run->fp), &st) != 0) {
        log_err("stat to %s failed, errno=%s\n", fail_run->path.c_str(), strerror(errno));
        return -1;
    }
    // Computed as off_t so that a large uid is not limited to 32-bit arithmetic where off_t is
    // wider.
    off_t at = off_t(pwd->pw_uid) * FAIL_LOG_REC_SIZE;
    if (st.st_size < at + FAIL_LOG_REC_SIZE)
        return 0;
    if (fseeko(fail_run->fp, at, SEEK_SET) != 0) {
        log_err("fseek from %s failed, errno=%s\n", fail_run->path.c_str(), strerror(errno));
        return -1;
    }
    uint8_t rec[FAIL_LOG_REC_SIZE];
    if (fread(rec, 1, sizeof rec, fail_run->fp) != sizeof rec) {
        log_err("fread from %s failed, errno=%s\n", fail_run->path.c_str(), strerror(errno));
        return -1;
    }
    // The failure count: the record's first field, a signed 16-bit word in the board's order.
    int32_t count = int16_t(be_get16(rec));
    // The last field is 1 once the limit is reached: with limit 3, a count of 2 gives 0 and 3
    // gives 1. The handler is called in both cases. The name points into the scan's buffer and is
    // valid only during the call.
    DM_FailLogNotify notify{pwd->pw_uid, pwd->pw_name, fail_run->context, count,
                            count >= fail_run->limit ? 1u : 0u};
    if (fail_run->handler(&notify) != OK) {
        DM_CHECK_LINE("fail_run->handler(notify)!=OK");
        return -1;
    }
    return 0;
}

// The time is taken once for the scan, so all accounts are measured against the same moment.
struct IdleRun {
    int fd;
    int limit;
    uint32_t now;
    DM_IDLE_LOG_HANDLER handler;
};

int check_idle_login_record(struct passwd *pwd, void *arg)
{
    auto *fail_run = static_cast<IdleRun *>(arg);
    IDLE_LOGIN_REC user_data;
    if (read_idle_login_record(pwd->pw_uid, fail_run->fd, &user_data) != OK) {
        DM_CHECK_LINE("read_idle_login_record(pwd->pw_uid, fail_run->fd, &user_data)!=OK");
        return -1;
    }
    // Accounts with a nonzero login count are skipped. The check that the logout lies before now
    // keeps the unsigned subtraction from wrapping. Whole days are compared: with limit 30, a
    // logout 2592000 seconds ago is reported, but one second less counts as 29 days and is not.
    if (user_data.logins == 0 && user_data.logout_time < fail_run->now &&
        (fail_run->now - user_data.logout_time) / 86400 >= uint32_t(fail_run->limit))
        fail_run->handler(pwd->pw_name);
    return 0;
}

// ---------------------------------------------------------------------------------------
// "show-users"

int show_users_cmd(uint32_t id, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    if (argc != 3)
        return OK;
    // The list is brought up to date first, so the output shows the accounts as they are now.
    DM_CHECK(DM_UsersSyncList(id, argv[2]) != OK, ERROR);
    uint8_t rec[USERS_LIST_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, argv[2], rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        char line[USERS_LIST_REC_SIZE];
        if (users_viewer(TO_STR, line, rec, sizeof line, 0, nullptr) == OK)
            CMD_printf("%s\n", line);
    }
    return OK;
}

// The parameter names of the instance, one per call.
int show_users_complete(uint32_t id, int argc, char **, int *state, char *option)
{
    if (argc != 3)
        return ERROR;
    char name[MAX_NAME_LEN];
    uint32_t session = 0;
    int r = DM_GetFirstParam(id, name, nullptr, &session);
    // Each call starts again at the first parameter and skips the *state names already offered.
    // With *state at 2, two further steps lead to the third name.
    for (int i = 0; r == 1 && i < *state; i++)
        r = DM_GetNextParam(session, name, nullptr);
    if (r != 1)
        return ERROR;
    DM_ClearSession(session);
    snprintf(option, CMD_OPTION_LEN, "%s", name);
    (*state)++;
    return OK;
}

bool users_disabled = false;

}  // namespace

// Managed means a gid from 500 to 504, or uid 0 in any group. A null entry gives 0.
int sDM_IsManagedAccount(const struct passwd *pwd)
{
    return pwd != nullptr && ((pwd->pw_gid >= 500 && pwd->pw_gid <= 504) || pwd->pw_uid == 0) ? 1 : 0;
}

// Calls fn for each managed account in file order and stops at the first ERROR; any other result
// continues. The entry lives in the local buffer, so fn must copy what it wants to keep.
int DM_UsersRun(DM_USERS_RUN_FUNC fn, void *arg)
{
    FILE *fp = fopen(unit_path("/etc/passwd").c_str(), "re");
    DM_CHECK(fp == NULL, ERROR);
    struct passwd pw, *res = nullptr;
    char buf[1024];
    int result = OK;
    while (fgetpwent_r(fp, &pw, buf, sizeof buf, &res) == 0 && res) {
        if (sDM_IsManagedAccount(&pw) && fn(&pw, arg) == ERROR) {
            result = ERROR;
            break;
        }
    }
    fclose(fp);
    return result;
}

int DM_ScanFailLog(uint32_t context, int limit, DM_FAIL_LOG_HANDLER handler)
{
    DM_CHECK(handler == NULL, ERROR);
    FailRun fail_run{nullptr, unit_path(FAIL_LOG_FILE), context, limit, handler};
    fail_run.fp = fopen(fail_run.path.c_str(), "re");
    if (fail_run.fp == nullptr) {
        // A missing file means no failed login has been recorded, so there is nothing to report
        // and the scan succeeds.
        if (errno == ENOENT)
            return OK;
        log_err("fopen to %s failed, errno = %s", fail_run.path.c_str(), strerror(errno));
        return ERROR;
    }
    int err = DM_UsersRun(check_fail_login_record, &fail_run);
    fclose(fail_run.fp);
    DM_CHECK(err != OK, ERROR);
    return OK;
}

// Holds the database lock from before the first record until after the last, so the handler runs
// with it held. Every exit after the open closes the descriptor, and a failed scan unlocks first.
int DM_ScanIdleLog(uint32_t, int limit, DM_IDLE_LOG_HANDLER handler)
{
    DM_CHECK(handler == NULL, ERROR);
    int fd = -1;
    DM_CHECK(open_idle_login_db(&fd, O_RDONLY) != OK, ERROR);
    if (lock_idle_login_db(fd) != OK) {
        DM_CHECK_LINE("lock_idle_login_db(fd)!=OK");
        close_idle_login_db(fd);
        return ERROR;
    }
    IdleRun fail_run{fd, limit, uint32_t(unit_clock_now()), handler};
    if (DM_UsersRun(check_idle_login_record, &fail_run) != OK) {
        DM_CHECK_LINE("DM_UsersRun(check_idle_login_record,&fail_run)");
        unlock_idle_login_db(fd);
        close_idle_login_db(fd);
        return ERROR;
    }
    if (unlock_idle_login_db(fd) != OK) {
        DM_CHECK_LINE("unlock_idle_login_db(fd)!=OK");
        close_idle_login_db(fd);
        return ERROR;
    }
    DM_CHECK(close_idle_login_db(fd) != OK, ERROR);
    return OK;
}

// Works in two passes: records whose name is no longer in the password file are deleted, then each
// managed account is added or refreshed.
int DM_UsersSyncList(ENTITY_ID id, const char *list_name)
{
    DM_CHECK(list_name == NULL, ERROR);
    // Records of accounts that are gone.
    uint8_t rec[USERS_LIST_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, list_name, rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        uint32_t uid, gid;
        char name[MAX_NAME_LEN] = {};
        // Copying one byte less than the zeroed array holds guarantees a terminated name.
        memcpy(name, rec + U_NAME, MAX_NAME_LEN - 1);
        if (!find_passwd(name, &uid, &gid))
            DM_ListDeleteCurrent(cursor);
    }
    SyncRun run{id, list_name};
    DM_UsersRun(set_user_data, &run);
    return OK;
}

// Turns a record into one line of text and supports only that direction. For name bob, maximum age
// 90, no expiry, privilege 2, a logout three days ago and no logins, it gives "bob 90 never", then
// DM_GroupNames[2], then "3 no".
int users_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR || text == nullptr || value == nullptr || len <= 0)
        return ERROR;
    const auto *rec = static_cast<const uint8_t *>(value);
    char name[MAX_NAME_LEN] = {};
    memcpy(name, rec + U_NAME, MAX_NAME_LEN - 1);
    int idx = snprintf(text, size_t(len), "%s %d", name, int32_t(be_get32(rec + U_MAX_AGE)));
    if (idx > len) {
        DM_CHECK_LINE("idx > length");
        return ERROR;
    }
    std::string tail;
    char part[64];
    int32_t expire = int32_t(be_get32(rec + U_EXPIRE));
    // The expiry is a day count, with -1 for none. The 64-bit product matters from day 24856 on,
    // where the seconds no longer fit a signed 32-bit integer.
    if (expire != -1) {
        struct tm tm {};
        unit_local_time(int64_t(expire) * 86400, &tm);
        strftime(part, sizeof part, " %d-%b-%Y", &tm);
        tail += part;
    } else {
        tail += " never";
    }
    uint32_t privilege = be_get32(rec + U_PRIVILEGE);
    tail += " ";
    // Levels 0 to 3 have group names. Anything higher prints as "root", which also keeps the index
    // within the table.
    tail += privilege < 4 ? DM_GroupNames[privilege] : "root";
    snprintf(part, sizeof part, " %ld", long((time(nullptr) - time_t(be_get32(rec + U_LOGOUT))) / 86400));
    tail += part;
    tail += be_get32(rec + U_LOGINS) != 0 ? " yes" : " no";
    snprintf(text + idx, size_t(len - idx), "%s", tail.c_str());
    return OK;
}

int DM_UsersSetDisabled(int flag)
{
    users_disabled = flag != 0;
    return OK;
}

// With logins managed through PAM (the only way this unit runs) the management services'
// users module owns the accounts: there is nothing to install here.
int DM_UsersEntityInstall(ENTITY_ID) { return OK; }

// Asks for a password and prints the uid and privilege on a match. An unknown user and a wrong
// password print the same text, and both return OK because the command itself ran.
int sDM_AuthCmd(uint32_t, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    if (argc < 3) {
        CMD_printf("missing parameter\n");
        return OK;
    }
    char password[50] = "";
    if (DM_GetLine("password:", 50, password, ECHO_OFF) != OK) {
        CMD_printf("bad password\n");
        return ERROR;
    }
    // A line that fills the buffer comes without its terminating NUL.
    password[sizeof password - 1] = '\0';
    int uid = 0, privilege = 0;
    if (DM_AuthUser(argv[2], password, &uid, &privilege) == OK)
        CMD_printf("uid=%d ,privilege=%d\n", uid, privilege);
    else
        CMD_printf("cannot get uid for %s\n", argv[2]);
    explicit_bzero(password, sizeof password);
    return OK;
}

int sDM_UsersDebug()
{
    // The results are combined so that one failed registration does not prevent the others from
    // being tried. With OK as 0 and ERROR as -1, a single failure leaves err at ERROR.
    int err = CMD_AddDebugCommand("add-user", "add users <name> <privilege> [<aging> <expire>] ", add_user_cmd,
                                  add_user_complete);
    err |= CMD_AddDebugCommand("delete-user", "delete user <user name>", delete_user_cmd, nullptr);
    err |= CMD_AddDebugCommand("show-users", "show users <users parameter>", show_users_cmd, show_users_complete);
    DM_CHECK(err == ERROR, ERROR);
    // The parameter is created only if the template lacks it, so a repeated call does not try to
    // define it twice.
    if (sDM_GetParamBase("template", "users-list") == nullptr) {
        err = DM_CreateListParam("template", "users-list", "users data", USERS_LIST_REC_SIZE, 20, INTERNAL_LVL, 0,
                                 &users_desc);
        // The viewer is attached to the parameter just created, so this step is skipped when
        // creation failed, and one check below covers both.
        if (err == OK)
            err = DM_AddViewerFunc("template", "users-list", users_viewer);
        if (err == ERROR) {
            log_check("err == ERROR", DM_LOG_FILE, "sDM_CreateUsersParam", __LINE__);
            DM_CHECK_LINE("err == ERROR");
            return ERROR;
        }
    }
    return OK;
}
