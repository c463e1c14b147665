// The idle-login file "/var/db/idleLogin": per uid, the open logins and the last login and
// logout times. Shared by the engine and the PAM module, so it calls no engine code.
// Every operation opens its own descriptor and holds an exclusive flock for one operation.
#pragma once

#include <cstdint>
#include <string>

#define IDLE_LOGIN_DB "/var/db/idleLogin"
#define IDLE_LOGIN_MAX_UID 1500
#define IDLE_LOGIN_REC_SIZE 12

struct IDLE_LOGIN_REC {
    uint16_t logins;      // open logins of the user
    uint16_t reserved;    // 0 when created; passed through otherwise
    uint32_t login_time;  // seconds since the epoch
    uint32_t logout_time;
};

// All return 0 or -1 (after a logged line); descriptors are closed by the caller.
int init_idle_login_db(int start);
int open_idle_login_db(int *fd, int flags);
int lock_idle_login_db(int fd);  // non-blocking, three retries 1 ms apart
int unlock_idle_login_db(int fd);
int close_idle_login_db(int fd);
int read_idle_login_record(uint32_t uid, int fd, IDLE_LOGIN_REC *rec);
int write_idle_login_record(uint32_t uid, int fd, const IDLE_LOGIN_REC *rec);

// Whole operations: open, lock, one record, unlock, close.
int read_idle_login_db_record(uint32_t uid, IDLE_LOGIN_REC *rec);
int write_idle_login_db_record(uint32_t uid, const IDLE_LOGIN_REC *rec);
int init_idle_login_db_record(uint32_t uid);  // {0, 0, now, now}
// Reads the record, lets `change` alter it and writes it back under one lock, so two
// processes counting logins of one user never lose a count.
int update_idle_login_db_record(uint32_t uid, void (*change)(IDLE_LOGIN_REC *rec, void *arg), void *arg);

// Sets the open-login counts of the users logged in now (the unit's utmp file).
int utmp_sync();

// The uid of an account of the unit's "/etc/passwd"; -1 when there is none.
int get_uid_by_name(const char *name, uint32_t *uid);
