// Linux accounts of the unit (its own "/etc/passwd", "/etc/shadow", "/etc/group"), password
// checks, the session user name and the credentials hand-over store.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

// Idle-login file at the start of the users management: closes open logins, then counts
// the current utmp sessions. 0 or -1.
int DM_IdleLogInit();

// Password check under the global lock; outputs untouched on -1.
int DM_AuthUser(const char *user, const char *password, int *uid, int *privilege);
int auth_pass(const char *user, const char *password);  // 0 when it matches the shadow entry
int DM_LoginUser(const char *user);                      // session name, at most 49 characters
int DM_GetUserNameByUid(uint32_t uid, char *name, int size);

// Hand-over store: entries of one name are taken oldest first; -1 when there is none.
int DM_SetUserCred(const char *user, int length, const void *data);
int DM_GetUserCred(const char *user, int size, void *buffer);

// 1 when the calling thread's request comes from a trusted peer (uid 0, the daemon's own
// uid, or the engine itself): only those may check passwords, hand over credentials, take
// traps off the queue or write security-log entries under another user's name.
int DM_PeerTrusted();

// A new salt of the SHA-512 crypt scheme: "$6$" and 16 random characters of the salt
// alphabet, NUL-terminated, into CRYPT_SALT_SIZE bytes. 0 or -1. (Stored hashes of the older
// MD5 scheme, "$1$", still verify: crypt takes the scheme from the stored hash.)
constexpr int CRYPT_SALT_SIZE = 20;
int sDM_MakeCryptSalt(char salt[CRYPT_SALT_SIZE]);

// 0 when the name has 2..32 letters, digits, '_' or '-' (the first not '-').
int sDM_ValidUserName(const char *name);

int DM_AddUserWithAging(const char *name, const char *password, int privilege, int max_days, const char *expiry,
                        int force_change);
int DM_DeleteUser_pam(const char *name);

// Registers the "add-user", "delete-user" and "show-users" debug commands and the
// "users-list" template parameter. 0 or -1.
int sDM_UsersDebug();
// The handler of the engine's debug command "auth": asks for the password and shows the
// uid and privilege the user's credentials give.
int sDM_AuthCmd(uint32_t id, int argc, char **argv);

// ---------------------------------------------------------------------------------------
// Walks of the managed accounts (primary group 500..504, or uid 0) of the unit's
// "/etc/passwd", in the file's order.

struct passwd;
int sDM_IsManagedAccount(const struct passwd *pwd);
// fn(account, arg) for every managed account; a result of -1 stops the walk. 0, or -1 when
// the file cannot be read or fn stopped it.
typedef int (*DM_USERS_RUN_FUNC)(struct passwd *pwd, void *arg);
int DM_UsersRun(DM_USERS_RUN_FUNC fn, void *arg);

// What a failed-login handler is given.
struct DM_FailLogNotify {
    uint32_t uid;
    const char *name;
    uint32_t context;
    int32_t count;      // failures in the system's failed-login file
    uint32_t over_limit;  // 1 when count is at least the caller's limit
};
typedef int (*DM_FAIL_LOG_HANDLER)(DM_FailLogNotify *notify);
typedef int (*DM_IDLE_LOG_HANDLER)(const char *name);
#define FAIL_LOG_FILE "/var/log/faillog"
#define FAIL_LOG_REC_SIZE 24

// handler for every managed account with a record in "/var/log/faillog" (none: 0 without a
// call); a handler result other than 0 ends the scan with -1.
int DM_ScanFailLog(uint32_t context, int limit, DM_FAIL_LOG_HANDLER handler);
// handler(name) for every managed account without open login whose last logout is at least
// limit whole days back. The idle-login file stays locked for the whole walk, so a handler
// must not open it again. 0 or -1.
int DM_ScanIdleLog(uint32_t context, int limit, DM_IDLE_LOG_HANDLER handler);

// The users list: one 80-byte record per managed account, keyed by name.
#define USERS_LIST_REC_SIZE 80
// Makes the instance's users list match the accounts; 0.
int DM_UsersSyncList(ENTITY_ID id, const char *list_name);
// The viewer of a users-list record: "name max-age expiry group idle-days logged-in".
int users_viewer(int dir, char *text, void *value, int len, int index, struct DM_PARAM *param);

// Logins are managed through PAM: the engine's own users entity is then not installed.
int DM_UsersSetDisabled(int flag);
int DM_UsersEntityInstall(ENTITY_ID parent);  // 0
