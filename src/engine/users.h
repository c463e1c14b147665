// Linux accounts of the unit (its own "/etc/passwd", "/etc/shadow", "/etc/group"), password
// checks, the session user name and the credentials hand-over store.
#pragma once

#include <cstdint>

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

// 1 when the calling thread's request comes from a peer that may use the credential and
// password functions (uid 0, the daemon's own uid, or the engine itself).
int DM_PeerMayUseCredentials();

// "$1$" and 8 characters of the salt alphabet, NUL-terminated, into 12 bytes. 0 or -1.
int sDM_MakeCryptSalt(char salt[12]);

// 0 when the name has 2..32 letters, digits, '_' or '-' (the first not '-').
int sDM_ValidUserName(const char *name);

int DM_AddUserWithAging(const char *name, const char *password, int privilege, int max_days, const char *expiry,
                        int force_change);
int DM_DeleteUser_pam(const char *name);

// Registers "add-user", "delete-user" and "auth" debug commands. 0 or -1.
int sDM_UsersDebug();
