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
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/idle_login.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

namespace {

const char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kShell[] = "/usr/local/sbin/vrexsh";

// The account of a name in the unit's password file.
bool find_passwd(const char *name, uint32_t *uid, uint32_t *gid)
{
    FILE *fp = fopen(unit_path("/etc/passwd").c_str(), "re");
    if (!fp)
        return false;
    struct passwd pw, *res = nullptr;
    char buf[1024];
    bool found = false;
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

// The stored hash of a name in the unit's shadow file; -1 when the file cannot be read,
// 0 with found false when there is no entry.
int find_shadow_hash(const char *name, std::string *hash, bool *found)
{
    *found = false;
    FILE *fp = fopen(unit_path("/etc/shadow").c_str(), "re");
    if (!fp)
        return -1;
    struct spwd sp, *res = nullptr;
    char buf[1024];
    while (fgetspent_r(fp, &sp, buf, sizeof buf, &res) == 0 && res) {
        if (strcmp(sp.sp_namp, name) == 0) {
            *hash = sp.sp_pwdp ? sp.sp_pwdp : "";
            *found = true;
            break;
        }
    }
    fclose(fp);
    return 0;
}

std::mutex creds_mutex;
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

int auth_pass(const char *user, const char *password)
{
    std::string stored;
    bool found = false;
    int err = find_shadow_hash(user, &stored, &found);
    DM_CHECK(err == ERROR, ERROR);
    if (!found || stored.empty())
        return ERROR;
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *enc = crypt_r(password, stored.c_str(), &data);
    if (enc == nullptr || enc[0] == '*')
        return ERROR;
    return strcmp(enc, stored.c_str()) == 0 ? OK : ERROR;
}

int DM_AuthUser(const char *user, const char *password, int *uid, int *privilege)
{
    if (!DM_PeerMayUseCredentials()) {
        DM_SecurityLog("authentication of %s refused: client uid %u may not check passwords", user ? user : "",
                       DM_GetClientUid());
        return ERROR;
    }
    DM_CHECK(user == nullptr || password == nullptr, ERROR);
    DM_LOCK();
    uint32_t u = 0, g = 0;
    if (!find_passwd(user, &u, &g)) {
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

int DM_LoginUser(const char *user)
{
    DM_CHECK(user == nullptr, ERROR);
    DM_SessionCtx &s = sDM_GetThreadCtx()->session;
    snprintf(s.user_name, sizeof s.user_name < 50 ? sizeof s.user_name : 50, "%s", user);
    return OK;
}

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

int DM_SetUserCred(const char *user, int length, const void *data)
{
    if (!DM_PeerMayUseCredentials()) {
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

int DM_GetUserCred(const char *user, int size, void *buffer)
{
    if (!DM_PeerMayUseCredentials()) {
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
    memcpy(buffer, entry.data(), std::min(entry.size(), size_t(size)));
    explicit_bzero(entry.data(), entry.size());
    it->second.pop_front();
    if (it->second.empty())
        users_creds_db->erase(it);
    return OK;
}

int sDM_MakeCryptSalt(char salt[12])
{
    uint8_t rnd[8];
    size_t got = 0;
    while (got < sizeof rnd) {
        ssize_t n = getrandom(rnd + got, sizeof rnd - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        DM_CHECK(n <= 0, ERROR);
        got += size_t(n);
    }
    memcpy(salt, "$1$", 3);
    for (int k = 0; k < 8; k++)
        salt[3 + k] = kSaltAlphabet[rnd[k] & 0x3f];
    salt[11] = '\0';
    return OK;
}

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
    bool digits = strspn(e, "0123456789") == n;
    if (digits || (e[0] == '-' && n > 1 && strspn(e + 1, "0123456789") == n - 1))
        return true;
    int y, m, d;
    char tail;
    return n == 10 && e[4] == '-' && e[7] == '-' && sscanf(e, "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && m >= 1 &&
           m <= 12 && d >= 1 && d <= 31;
}

int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    return system_unblocked(argv.data(), envp);
}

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
        if (!done && colon != std::string::npos && line.compare(0, colon, name) == 0 && colon == strlen(name)) {
            std::vector<std::string> f;
            std::string rest = line.substr(0, line.find_last_not_of('\n') + 1);
            size_t pos = 0;
            for (;;) {
                size_t c = rest.find(':', pos);
                f.push_back(rest.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
                if (c == std::string::npos)
                    break;
                pos = c + 1;
            }
            f.resize(std::max<size_t>(f.size(), 9));
            f[1] = hash;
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
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return ERROR;
    bool ok = fchmod(fd, st.st_mode & 07777) == 0 && (fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM) &&
              write(fd, out.data(), out.size()) == ssize_t(out.size()) && fsync(fd) == 0;
    explicit_bzero(out.data(), out.size());
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return ERROR;
    }
    return OK;
}

}  // namespace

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
    char salt[12];
    DM_CHECK(sDM_MakeCryptSalt(salt) != OK, ERROR);
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *cryptpass = crypt_r(password, salt, &data);
    DM_CHECK(cryptpass == NULL || cryptpass[0] == '*', ERROR);
    std::string hash = cryptpass;
    explicit_bzero(&data, sizeof data);

    std::vector<std::string> add = {"/usr/sbin/useradd", "--prefix", unit_root().empty() ? "/" : unit_root(),
                                    "-d", "/home", "-N", "-M", "-g", std::to_string(privilege + 500), "-s", kShell};
    if (expiry != nullptr && expiry[0] != '\0') {
        add.push_back("-e");
        add.push_back(expiry);
    }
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
    if (set_shadow_fields(user_name, hash.c_str(), force_change == 1 ? 0 : -1, max) != OK) {
        log_err("DM_AddUser:fail on %s", ("/usr/bin/chage -M " + std::to_string(max) + " " + user_name).c_str());
        DM_DeleteUser_pam(user_name);
        return ERROR;
    }
    DM_SecurityLog("User %s added", user_name);
    return OK;
}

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

bool last_is_help(int argc, char **argv) { return argc > 0 && strcmp(argv[argc - 1], "--help") == 0; }

int add_user_cmd(uint32_t /*id*/, int argc, char **argv)
{
    if (last_is_help(argc, argv))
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
    char password[50] = "";
    if (DM_GetLine("password:", 50, password, ECHO_OFF) != OK) {
        CMD_printf("bad password\n");
        return ERROR;
    }
    password[49] = '\0';
    int days = argc > 4 ? atoi(argv[4]) : 0;
    const char *expiry = argc > 5 ? argv[5] : nullptr;
    if (DM_AddUserWithAging(name, password, group, days, expiry, 1) != OK)
        CMD_printf("adding user %s failed\n", name);
    explicit_bzero(password, sizeof password);
    return OK;
}

int add_user_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc != 4)
        return ERROR;
    return CMD_CompleteFromList(state, option, DM_GroupNames, 4);
}

int delete_user_cmd(uint32_t, int argc, char **argv)
{
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    if (argc < 3)
        return OK;
    return DM_DeleteUser_pam(argv[2]);
}

int auth_cmd(uint32_t, int argc, char **argv)
{
    if (last_is_help(argc, argv))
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
    int uid = 0, privilege = 0;
    if (DM_AuthUser(argv[2], password, &uid, &privilege) == OK)
        CMD_printf("uid=%d ,privilege=%d\n", uid, privilege);
    else
        CMD_printf("cannot get uid for %s\n", argv[2]);
    explicit_bzero(password, sizeof password);
    return OK;
}

}  // namespace

int sDM_UsersDebug()
{
    int err = CMD_AddDebugCommand("add-user", "add users <name> <privilege> [<aging> <expire>] ", add_user_cmd,
                                  add_user_complete);
    err |= CMD_AddDebugCommand("delete-user", "delete user <user name>", delete_user_cmd, nullptr);
    err |= CMD_AddDebugCommand("auth", "test authintication", auth_cmd, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}
