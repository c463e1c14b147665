// The PAM module pam_vrex. It denies nothing and authenticates no one: it watches the
// stack of every program that logs users in, reports failed logins, logins, logouts and
// password changes to the engine's security log, and counts each user's open sessions in
// the idle-login file that the engine scans for unused accounts.
// No failure here changes a PAM result: an engine that does not answer, a missing item or
// an unknown user only gives a log line, and the login goes on.
#include "client/vrex_client.h"
#include "util/idle_login.h"
#include "util/log.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <security/pam_modules.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ENGINE_CONNECT_MS = 2000;
constexpr int PAM_PRIVILEGE = 4;

// The web and NMS front ends put their connection kind in the terminal name.
struct TTY_KIND {
    const char *tty;
    int kind;
};
const TTY_KIND tty_kinds[] = {
    {"web_http", CLIENT_WEB},
    {"web_https", CLIENT_WEB},
    {"zq_http", CLIENT_NMS},
    {"zq_https", CLIENT_NMS},
};

int client_kind_of(const char *tty)
{
    for (const TTY_KIND &t : tty_kinds)
        if (tty != nullptr && std::strcmp(tty, t.tty) == 0)
            return t.kind;
    return CLIENT_CLI;
}

const char *text_or_empty(const void *item) { return item ? static_cast<const char *>(item) : ""; }

// The name to record: a RADIUS login is recorded under the name the server knows.
const char *pam_get_authenticated_username(pam_handle_t *pamh, const char *pam_user)
{
    const char *radius = std::getenv("LOGNAME_RADIUS");
    if (radius != nullptr)
        return radius;
    const void *data = nullptr;
    if (pam_get_data(pamh, "rad_authed_user", &data) == PAM_SUCCESS && data != nullptr)
        return static_cast<const char *>(data);
    return pam_user;
}

// The authentication result the modules before this one left: RADIUS's, unless its server
// could not be asked (PAM_AUTHINFO_UNAVAIL), else the Unix module's.
int pam_get_setcred_result(pam_handle_t *pamh, int *result)
{
    const void *data = nullptr;
    if (pam_get_data(pamh, "rad_setcred_return", &data) == PAM_SUCCESS && data != nullptr &&
        *static_cast<const int *>(data) != PAM_AUTHINFO_UNAVAIL) {
        *result = *static_cast<const int *>(data);
        return PAM_SUCCESS;
    }
    if (pam_get_data(pamh, "unix_setcred_return", &data) == PAM_SUCCESS && data != nullptr) {
        *result = *static_cast<const int *>(data);
        return PAM_SUCCESS;
    }
    return PAM_NO_MODULE_DATA;
}

// One security-log entry through the engine. The process's connection (and privilege) is
// left as it was: a connection opened here is closed here. The client kind stays set.
int pam_security_log(const char *user, const char *tty, const char *rhost, const char *text)
{
    int kind = client_kind_of(tty);
    int saved_sock = get_socket();
    int sock = saved_sock;
    bool opened = false;
    if (sock == -1) {
        sock = client_Init_with_timeout(ENGINE_CONNECT_MS);
        opened = sock != -1;
    }
    if (sock == -1) {
        log_err("user= %s : %s", user ? user : "", text);
        return -1;
    }
    set_socket(sock);
    set_client_id(kind);
    int saved_privilege = get_privilege();
    set_privelege(PAM_PRIVILEGE);
    if (rhost != nullptr && *rhost != '\0')
        DM_SetClientIp(rhost);
    DM_SecurityLogEntry(user, text);
    if (opened)
        close(sock);
    set_socket(saved_sock);
    set_privelege(saved_privilege);
    return 0;
}

struct SESSION_ITEMS {
    const char *user = "";
    const char *service = "";
    const char *tty = "";
    const char *rhost = "";
};

// PAM_USER, PAM_SERVICE, PAM_TTY and PAM_RHOST in this order; -1 at the first failure.
int get_session_items(pam_handle_t *pamh, SESSION_ITEMS *items)
{
    const struct {
        int type;
        const char **place;
    } wanted[] = {
        {PAM_USER, &items->user},
        {PAM_SERVICE, &items->service},
        {PAM_TTY, &items->tty},
        {PAM_RHOST, &items->rhost},
    };
    for (const auto &w : wanted) {
        const void *item = nullptr;
        int err = pam_get_item(pamh, w.type, &item);
        if (err != PAM_SUCCESS) {
            DM_CHECK_LINE("err != PAM_SUCCESS");
            return -1;
        }
        *w.place = text_or_empty(item);
    }
    return 0;
}

// The uid of the session's user from the password database; -1 when it is unknown.
int lookup_uid(const char *user, uid_t *uid)
{
    long max = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(max > 0 ? max : 4096));
    struct passwd pwbuf, *pw = nullptr;
    if (*user == '\0' || getpwnam_r(user, &pwbuf, buf.data(), buf.size(), &pw) != 0)
        pw = nullptr;
    if (pw == nullptr) {
        DM_CHECK_LINE("pw == NULL");
        return -1;
    }
    *uid = pw->pw_uid;
    return 0;
}

enum SESSION_EDGE { SESSION_OPEN, SESSION_CLOSE };

// Counts a session in or out of the user's idle-login record, read and written back under
// one lock so logins of one user at the same moment are all counted.
void count_session(uid_t uid, SESSION_EDGE edge)
{
    if (init_idle_login_db(0) != OK) {
        DM_CHECK_LINE("init_idle_login_db(FALSE) != OK");
        return;
    }
    auto change = [](IDLE_LOGIN_REC *user_data, void *arg) {
        uint32_t now = uint32_t(time(nullptr));
        if (*static_cast<SESSION_EDGE *>(arg) == SESSION_OPEN) {
            if (user_data->logins == 0)
                user_data->login_time = now;
            ++user_data->logins;
        } else {
            if (user_data->logins > 0)
                --user_data->logins;
            if (user_data->logins == 0)
                user_data->logout_time = now;
        }
    };
    if (update_idle_login_db_record(uint32_t(uid), change, &edge) != OK)
        DM_CHECK_LINE("update_idle_login_db_record(uid, change, &edge) != OK");
}

void session_edge(pam_handle_t *pamh, SESSION_EDGE edge)
{
    SESSION_ITEMS it;
    if (get_session_items(pamh, &it) != 0)
        return;
    uid_t uid = 0;
    if (lookup_uid(it.user, &uid) != 0)
        return;
    const char *name = pam_get_authenticated_username(pamh, it.user);
    if (edge == SESSION_OPEN) {
        log_err("<<< INTERNAL_DEBUG-(open_session):user=%s (%s),service=%s,tty=%s,rhost=%s,act_uid=%d,uid=%d",
                it.user, name, it.service, it.tty, it.rhost, int(getuid()), int(uid));
        pam_security_log(name, it.tty, it.rhost, "Login attempt successful");
    } else {
        log_err("<<< INTERNAL_DEBUG(close_session):user=%s (%s),service=%s,tty=%s,rhost=%s,uid=%d,euid=%d,pw_uid=%d",
                it.user, name, it.service, it.tty, it.rhost, int(getuid()), int(geteuid()), int(uid));
        pam_security_log(name, it.tty, it.rhost, "Logout");
    }
    // SSH keeps its own record of logins.
    if (std::strcmp(it.service, "sshd") != 0)
        count_session(uid, edge);
}

}  // namespace

extern "C" {

// Reports a failed authentication. It authenticates no one, so it never answers
// PAM_SUCCESS: as a "sufficient" line that would let anyone in. PAM_IGNORE leaves the
// decision to the modules that do authenticate.
PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int, int, const char **)
{
    const char *user = "", *tty = "", *rhost = "";
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_USER, &item) != PAM_SUCCESS)
        log_err("error in pam_sm_authenticate getting PAM_USER\n");
    else
        user = text_or_empty(item);
    if (pam_get_item(pamh, PAM_TTY, &item) != PAM_SUCCESS)
        log_err("error in pam_sm_authenticate getting PAM_SERVICE\n");
    else
        tty = text_or_empty(item);
    if (pam_get_item(pamh, PAM_RHOST, &item) != PAM_SUCCESS)
        log_err("error in pam_sm_authenticate getting PAM_RHOST\n");
    else
        rhost = text_or_empty(item);
    int result = PAM_SUCCESS;
    if (pam_get_setcred_result(pamh, &result) != PAM_SUCCESS) {
        log_err("error in pam_sm_authenticate - pam_get_data failed\n");
        return PAM_IGNORE;
    }
    if (result != PAM_SUCCESS)
        pam_security_log(user, tty, rhost, "Login attempt unsuccessful");
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *, int, int, const char **) { return PAM_SUCCESS; }

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int, int, const char **)
{
    // A hang-up of the login terminal must not end the login program while it reports.
    signal(SIGHUP, SIG_IGN);
    session_edge(pamh, SESSION_OPEN);
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int, int, const char **)
{
    session_edge(pamh, SESSION_CLOSE);
    return PAM_SUCCESS;
}

// Linux-PAM runs a password change in two passes, and each is logged.
PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int, int, const char **)
{
    const void *items[3] = {};
    const int types[3] = {PAM_USER, PAM_TTY, PAM_RHOST};
    for (int i = 0; i < 3; ++i) {
        int err = pam_get_item(pamh, types[i], &items[i]);
        if (err != PAM_SUCCESS) {
            DM_CHECK_LINE("err != PAM_SUCCESS");
            return PAM_SUCCESS;
        }
    }
    if (items[0] != nullptr && items[1] != nullptr && items[2] != nullptr)
        pam_security_log(text_or_empty(items[0]), text_or_empty(items[1]), text_or_empty(items[2]),
                         "User password changed");
    return PAM_SUCCESS;
}

}  // extern "C"
