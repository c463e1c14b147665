// The PAM session library: logins of the web and NMS front end through Linux-PAM, the
// user's privilege from the engine, and the table of open sessions with its monitor.
// Lock order: vandle_mutex only; PAM calls made under it (closing a session) never call
// back into this library.
#include "client/vandle.h"

#include "client/vrex_client.h"
#include "util/bytes.h"
#include "util/database.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *PAM_SERVICE_NAME = "vandle_vrex";
constexpr int ENGINE_CONNECT_MS = 2000;
constexpr int VANDLE_PRIVILEGE = 4;
constexpr uint32_t SESSIONS_DB_SIZE = 8;
constexpr uint32_t MONITOR_PASS_MS = 60000;
constexpr int NO_TIMEOUT = -1;

struct PAM_SESSION_T {
    int32_t id;
    pam_handle_t *handle;  // owned: the session's open transaction
    int32_t timeout;       // minutes, NO_TIMEOUT until PAM_session_add
    int32_t remaining;     // minutes until the monitor closes it
};

// Answers of the conversation of the call running now. It holds the caller's texts only
// during PAM_AuthUser and PAM_ChangePass: a session closed later by the monitor may still
// converse, and must find no pointer into memory its caller has freed since.
struct CONV_DATA {
    const char *password;
    const char *new_password;
    int answered;  // hidden prompts answered so far
};

DB *sessions_db = nullptr;
pthread_mutex_t vandle_mutex;
pthread_t monitor_thread;
std::atomic<int32_t> session_counter{0};
CONV_DATA conv_data{};

struct ConvScope {
    ConvScope(const char *password, const char *new_password) { conv_data = {password, new_password, 0}; }
    ~ConvScope() { conv_data = {nullptr, nullptr, 0}; }
};

struct TableLock {
    int err;
    TableLock() : err(pthread_mutex_lock(&vandle_mutex)) {}
    ~TableLock()
    {
        if (err == 0)
            pthread_mutex_unlock(&vandle_mutex);
    }
};

void log_pam_error(int code) { log_err("pam error %d:%s", code, pam_strerror(nullptr, code)); }

int conv_func(int num_msg, const struct pam_message **msg, struct pam_response **resp, void *appdata_ptr)
{
    if (num_msg < 1 || msg == nullptr) {
        DM_CHECK_LINE("msg == NULL");
        return PAM_CONV_ERR;
    }
    if (appdata_ptr == nullptr) {
        DM_CHECK_LINE("appdata_ptr == NULL");
        return PAM_CONV_ERR;
    }
    if (num_msg > 1) {
        DM_CHECK_LINE("num_msg > 1");
        return PAM_CONV_ERR;
    }
    if (resp == nullptr)
        return PAM_SUCCESS;
    auto *data = static_cast<CONV_DATA *>(appdata_ptr);
    auto *reply = static_cast<pam_response *>(std::calloc(1, sizeof(pam_response)));
    if (reply == nullptr)
        return PAM_BUF_ERR;
    switch (msg[0]->msg_style) {
    case PAM_PROMPT_ECHO_OFF: {
        // The old password first, then the new one and its confirmation.
        const char *answer = data->answered == 0 ? data->password
                             : data->answered <= 2 ? data->new_password
                                                   : nullptr;
        if (answer != nullptr && (reply->resp = strdup(answer)) == nullptr) {
            std::free(reply);
            return PAM_BUF_ERR;
        }
        ++data->answered;
        break;
    }
    case PAM_ERROR_MSG:
        log_err("PAM_ERROR_MSG:%s", msg[0]->msg ? msg[0]->msg : "");
        break;
    default:
        break;
    }
    *resp = reply;
    return PAM_SUCCESS;
}

// A connection the engine broke is forgotten, so the next login connects afresh.
void drop_connection(const CLIENT_MSG *)
{
    int sock = get_socket();
    if (sock != -1) {
        close(sock);
        set_socket(-1);
    }
}

void connect_engine()
{
    set_reconnect_func(drop_connection);
    if (get_socket() == -1)
        set_socket(client_Init_with_timeout(ENGINE_CONNECT_MS));
    set_privelege(VANDLE_PRIVILEGE);
}

// The group id of a user of the password database; -1 for an unknown user.
int PAM_get_user_gid(const char *user, gid_t *gid)
{
    long max = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(max > 0 ? max : 4096));
    struct passwd pwbuf, *pw = nullptr;
    if (user == nullptr || getpwnam_r(user, &pwbuf, buf.data(), buf.size(), &pw) != 0 || pw == nullptr)
        return -1;
    *gid = pw->pw_gid;
    return 0;
}

// The privilege of a user who just logged in: credentials the engine kept for a RADIUS
// login, else the level of the user's group. 0, or the failing result.
int get_user_privilege(const char *user, int size, void *cred)
{
    if (DM_GetUserCred(user, size, cred) == 0)
        return 0;
    gid_t gid = 0;
    if (PAM_get_user_gid(user, &gid) != 0)
        return PAM_USER_UNKNOWN;
    if (cred == nullptr || size < 4) {
        DM_CHECK_LINE("cred == NULL || size < 4");
        return -1;
    }
    int level = -1;
    int err = DM_GetPrivilegeLevel(int(gid), &level);
    if (err != 0)
        return err;
    be_put32(static_cast<uint8_t *>(cred), uint32_t(level));
    return 0;
}

// Closes an entry's PAM session and ends its transaction; the handle is gone afterwards.
int close_entry(PAM_SESSION_T *entry)
{
    int rc = pam_close_session(entry->handle, 0);
    pam_end(entry->handle, rc);
    entry->handle = nullptr;
    return rc;
}

int sPAM_session_create(int32_t id, pam_handle_t *handle)
{
    auto *db_entry = new (std::nothrow) PAM_SESSION_T{id, handle, NO_TIMEOUT, NO_TIMEOUT};
    if (db_entry == nullptr) {
        DM_CHECK_LINE("db_entry == NULL");
        return -1;
    }
    TableLock lock;
    if (lock.err != 0 || sessions_db == nullptr ||
        DB_Add(sessions_db, nullptr, uint32_t(id), reinterpret_cast<uintptr_t>(db_entry)) != 0) {
        log_err("Failed to add session = %d\n", id);
        delete db_entry;
        return -1;
    }
    return 0;
}

// The entry of a session id; the table lock is held.
PAM_SESSION_T *find_entry(int32_t id)
{
    PAM_SESSION_T *entry = nullptr;
    if (sessions_db == nullptr || DB_FindPtr(sessions_db, nullptr, uint32_t(id), &entry) != 0)
        return nullptr;
    return entry;
}

// One entry of a monitor pass (the table lock is held): a timed-out session is closed and
// removed. The walk has already moved past the entry, so removing it is safe.
int sPAM_monitor_sessions(uintptr_t value, void *)
{
    auto *entry = reinterpret_cast<PAM_SESSION_T *>(value);
    if (entry->timeout == NO_TIMEOUT)
        return 0;
    if (--entry->remaining > 0)
        return 0;
    int rc = close_entry(entry);
    if (rc != PAM_SUCCESS)
        log_pam_error(rc);
    if (DB_Delete(sessions_db, nullptr, uint32_t(entry->id)) != 0) {
        log_err("sPAM_monitor_sessions: failed to delete session = %d\n", entry->id);
        return 0;
    }
    delete entry;
    return 0;
}

void *monitor_main(void *)
{
    for (;;) {
        util_scaled_sleep_ms(MONITOR_PASS_MS);
        int err = pthread_mutex_lock(&vandle_mutex);
        if (err != 0) {
            log_err("%s(%d): Fail to lock vandle_mutex, err = %d\n", __FILE__, __LINE__, err);
            continue;
        }
        DB_Iterator(sessions_db, sPAM_monitor_sessions, nullptr);
        err = pthread_mutex_unlock(&vandle_mutex);
        if (err != 0)
            log_err("%s(%d): Fail to unlock vandle_mutex, err = %d\n", __FILE__, __LINE__, err);
    }
    return nullptr;
}

}  // namespace

extern "C" {

int PAM_session_init(void)
{
    sessions_db = DB_Create(SESSIONS_DB_SIZE);
    if (sessions_db == nullptr) {
        log_err("PAM_session_init: failed to build sessions_db\n");
        return -1;
    }
    if (pthread_mutex_init(&vandle_mutex, nullptr) != 0) {
        log_err("PAM_session_init: failed to init the mutex\n");
        return -1;
    }
    return pthread_create(&monitor_thread, nullptr, monitor_main, nullptr);
}

int PAM_AuthUser(const char *user, const char *password, const char *rhost, const char *tty, int open_session,
                 int size, void *cred, int *session_id)
{
    ConvScope answers(password, nullptr);
    struct pam_conv conv = {conv_func, &conv_data};
    pam_handle_t *pamh = nullptr;
    int rc = pam_start(PAM_SERVICE_NAME, user, &conv, &pamh);
    if (rc == PAM_SUCCESS)
        rc = pam_set_item(pamh, PAM_RHOST, rhost);
    if (rc == PAM_SUCCESS)
        rc = pam_set_item(pamh, PAM_TTY, tty);
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(pamh, 0);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(pamh, 0);
    if (rc != PAM_SUCCESS) {
        log_pam_error(rc);
        if (pamh != nullptr)
            pam_end(pamh, rc);
        return rc;
    }
    if (open_session == 0) {
        pam_end(pamh, PAM_SUCCESS);
        return 0;
    }

    connect_engine();
    int err = get_user_privilege(user, size, cred);
    if (err != 0) {
        pam_end(pamh, err);
        return err;
    }
    DM_LoginUser(user);

    rc = pam_setcred(pamh, PAM_ESTABLISH_CRED);
    if (rc == PAM_SUCCESS) {
        rc = pam_open_session(pamh, 0);
        if (rc == PAM_SUCCESS) {
            int32_t id = ++session_counter;
            if (sPAM_session_create(id, pamh) == 0) {
                if (session_id != nullptr)
                    *session_id = id;
                return 0;
            }
            log_err("PAM_AuthUser: failed to create sessions's DB, user=%s\n", user ? user : "");
            // Nothing will ever close a session without an entry: close it now, so its
            // open-session count does not stay up.
            pam_close_session(pamh, 0);
            rc = -1;
        } else {
            log_pam_error(rc);
        }
    } else {
        log_pam_error(rc);
    }
    pam_setcred(pamh, PAM_DELETE_CRED);
    pam_end(pamh, rc);
    return rc;
}

int PAM_ChangePass(const char *user, const char *old_password, const char *new_password)
{
    ConvScope answers(old_password, new_password);
    struct pam_conv conv = {conv_func, &conv_data};
    pam_handle_t *pamh = nullptr;
    int rc = pam_start(PAM_SERVICE_NAME, user, &conv, &pamh);
    if (rc == PAM_SUCCESS)
        rc = pam_chauthtok(pamh, 0);
    if (rc != PAM_SUCCESS)
        log_pam_error(rc);
    if (pamh != nullptr)
        pam_end(pamh, rc);
    return rc;
}

// Takes the table lock and removes the entry with its session: a handle left in the table
// after pam_end would be closed again by the monitor or a delete.
int PAM_CloseSession(int session_id)
{
    PAM_SESSION_T *entry = nullptr;
    int rc;
    {
        TableLock lock;
        entry = lock.err == 0 ? find_entry(session_id) : nullptr;
        if (entry == nullptr) {
            log_err("PAM_CloseSession: session=%d not found in the DB\n", session_id);
            return -1;
        }
        rc = close_entry(entry);
        DB_Delete(sessions_db, nullptr, uint32_t(session_id));
    }
    delete entry;
    return rc;
}

int PAM_session_add(int session_id, int timeout_minutes)
{
    TableLock lock;
    PAM_SESSION_T *entry = lock.err == 0 ? find_entry(session_id) : nullptr;
    if (entry == nullptr) {
        log_err("PAM_session_add: failed to add session_id=%d\n", session_id);
        return -1;
    }
    entry->timeout = timeout_minutes;
    entry->remaining = timeout_minutes;
    return 0;
}

int PAM_session_check_and_refresh(int session_id)
{
    TableLock lock;
    PAM_SESSION_T *entry = lock.err == 0 ? find_entry(session_id) : nullptr;
    if (entry == nullptr)
        return -1;
    entry->remaining = entry->timeout;
    return 0;
}

int PAM_session_delete(int session_id)
{
    PAM_SESSION_T *entry = nullptr;
    {
        TableLock lock;
        entry = lock.err == 0 ? find_entry(session_id) : nullptr;
        if (entry == nullptr) {
            log_err("PAM_session_delete: session=%d not found in the DB\n", session_id);
            return -1;
        }
        int rc = close_entry(entry);
        if (rc != PAM_SUCCESS)
            log_pam_error(rc);
        if (DB_Delete(sessions_db, nullptr, uint32_t(session_id)) != 0) {
            log_err("PAM_session_delete: failed to delete session = %d from DB\n", session_id);
            return -1;
        }
    }
    delete entry;
    return 0;
}

}  // extern "C"
