// The security log and the log services' parent entity.
#define DM_LOG_FILE "security"
#include "engine/security.h"

#include "engine/configLog.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "engine/vrex_server.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char *const SRV_TYPE = "log-srv";
const char *const SEC_TYPE = "security-log";
const char *const SEC_LIST = "security-log";
const char *const SEC_EVENT = "security-log-event";
// The list key of a unit without host key, unless the key setting gives another.
const char DEFAULT_LIST_KEY[] = "lu bax";
constexpr size_t LIST_KEY_LEN = 32;

// Field offsets of a stored record.
enum : size_t {
    REC_NUMBER = 0,
    REC_USER = 4,
    REC_KIND = 54,  // a byte of the padding after the user name: REC_REFUSAL, else 0
    REC_ADDR = 56,
    REC_UID = 60,
    REC_SESSION_USER = 64,
    REC_SOURCE = 116,
    REC_TIME = 120,
    REC_TEXT = 124,
};

// A record of a refusal (or of the count of one account's refusals). Refusals are kept apart
// from the other records: they hold at most REFUSAL_ROWS of the list, a refusal row takes the
// place of the oldest refusal row when the list is full, and never that of a login, an
// account or privilege change or any other record.
constexpr uint8_t REC_REFUSAL = 1;
constexpr int REFUSAL_ROWS = SECURITY_LOG_MAX / 5;

// The payload of a line: the number, the writer's session, the time and the text, a user
// name given in place of the session's (empty: none), and the record's kind.
struct SecurityLogMsg {
    uint32_t number;
    DM_SessionCtx session;
    uint32_t time;
    char text[SECURITY_LOG_TEXT_LEN];
    char user[MAX_NAME_LEN];
    uint8_t kind;
};

std::atomic<uint32_t> record_number{0};
std::atomic<ENTITY_ID> server_id{0};
// Lines added since the file was last written: the write waits for the end of a burst.
std::atomic<bool> save_pending{false};

const DM_LIST_DESC list_desc{sDM_LogNumberCompare, LIST_FULL_DROP_OLDEST, 0};
const DM_ALARM_DESC event_desc{nullptr, "", 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

// A line under the given session (none: the calling thread's).
int send_line(const char *who, const char *user, const char *text, const DM_SessionCtx *session = nullptr,
              uint8_t kind = 0)
{
    SecurityLogMsg m;
    std::memset(&m, 0, sizeof m);
    m.kind = kind;
    m.number = ++record_number;
    if (session != nullptr)
        m.session = *session;
    else
        sDM_SaveSessionCtx(&m.session);
    m.time = uint32_t(time(nullptr));
    std::snprintf(m.text, sizeof m.text, "%s", text != nullptr ? text : "");
    if (user != nullptr)
        std::snprintf(m.user, sizeof m.user, "%s", user);
    ENTITY_ID server = server_id;
    if (server == 0) {
        log_err("%s: no server for message %s", who, m.text);
        return -1;
    }
    if (DM_SendNotification(0, server, NOTIFY_SECURITY_LOG, sizeof m, &m) != OK) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

// The name a record shows: the one given, else the session's, else the uid's account.
std::string shown_user(const SecurityLogMsg &m)
{
    if (m.user[0] != '\0')
        return std::string(m.user, strnlen(m.user, MAX_NAME_LEN - 1));
    if (m.session.user_name[0] != '\0')
        return std::string(m.session.user_name, strnlen(m.session.user_name, MAX_NAME_LEN - 1));
    char name[MAX_NAME_LEN];
    if (DM_GetUserNameByUid(m.session.client_uid, name, sizeof name) == OK)
        return name;
    return "unknown";
}

int save_log(ENTITY_ID id)
{
    save_pending = false;
    std::string path = sDM_LogListPath(id, SEC_LIST);
    int err = path.empty() ? ERROR : DM_ListSaveSecure(path.c_str(), SECURITY_LOG_FILE, DM_GetListKey());
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}

// Makes room for a refusal row: the oldest refusal row goes when the refusals hold their
// share or the list is full. false when the list is full of other records (the refusal is
// kept out; the daemon's log still tells it).
bool room_for_refusal(ENTITY_ID id)
{
    uint8_t rec[SECURITY_LOG_REC_SIZE], oldest[SECURITY_LOG_REC_SIZE];
    int refusals = 0, count = 0;
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, SEC_LIST, rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        count++;
        if (rec[REC_KIND] == REC_REFUSAL) {
            refusals++;
            std::memcpy(oldest, rec, sizeof rec);  // the list runs newest first
        }
    }
    if (refusals < REFUSAL_ROWS && count < SECURITY_LOG_MAX)
        return true;
    return refusals > 0 && DM_ListFindAndDeleteByName(id, SEC_LIST, oldest) == OK;
}

int sec_notify(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t, int type, void *data)
{
    if (type == NOTIFY_SECURITY_LOG && data != nullptr) {
        SecurityLogMsg m;
        std::memcpy(&m, data, sizeof m);
        uint8_t rec[SECURITY_LOG_REC_SIZE] = {};
        be_put32(rec + REC_NUMBER, m.number);
        sDM_LogPutText(rec + REC_USER, MAX_NAME_LEN, shown_user(m).c_str());
        std::memcpy(rec + REC_ADDR, &m.session.client_addr, 4);
        be_put32(rec + REC_UID, m.session.client_uid);
        m.session.user_name[MAX_NAME_LEN - 1] = '\0';
        sDM_LogPutText(rec + REC_SESSION_USER, MAX_NAME_LEN, m.session.user_name);
        be_put32(rec + REC_SOURCE, uint32_t(m.session.source));
        be_put32(rec + REC_TIME, m.time);
        m.text[SECURITY_LOG_TEXT_LEN - 1] = '\0';
        sDM_LogPutText(rec + REC_TEXT, SECURITY_LOG_TEXT_LEN, m.text);
        rec[REC_KIND] = m.kind;
        if (m.kind == REC_REFUSAL && !room_for_refusal(id))
            return 0;
        if (DM_ListAddByName(id, SEC_LIST, rec) != OK) {
            DM_CHECK_LINE("err == ERROR");
            return -1;
        }
        save_pending = true;
    }
    if (!save_pending || DM_NotifyCount(id) > 0)
        return 0;
    return save_log(id);
}

// Runs md5sum on the file and keeps the 32 hexadecimal digits; 0 or -1.
int md5_of_file(const std::string &file, char digest[LIST_KEY_LEN + 1])
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char *argv[] = {"md5sum", "--", file.c_str(), nullptr};
    pid_t pid = -1;
    int err = posix_spawnp(&pid, "md5sum", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char out[LIST_KEY_LEN + 1] = {};
    size_t got = 0;
    while (err == 0 && got < LIST_KEY_LEN) {
        ssize_t n = read(fds[0], out + got, LIST_KEY_LEN - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = -1;
    if (err == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (err != 0 || got != LIST_KEY_LEN || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::strspn(out, "0123456789abcdef") != LIST_KEY_LEN)
        return -1;
    std::memcpy(digest, out, LIST_KEY_LEN + 1);
    return 0;
}

// The key of a unit without host key: the setting's first line, or the default text.
std::string fallback_key()
{
    std::string path = unit_path(LIST_KEY_FILE);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT)
            log_err("list key: can't open %s: %s", path.c_str(), strerror(errno));
        return DEFAULT_LIST_KEY;
    }
    struct stat st;
    char buf[LIST_KEY_LEN + 2] = {};
    std::string key;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        log_err("list key: %s must be a regular file readable by its owner only", path.c_str());
    } else {
        ssize_t n = read(fd, buf, sizeof buf - 1);
        key.assign(buf, n > 0 ? size_t(n) : 0);
        key = key.substr(0, key.find('\n'));
        if (key.empty() || key.size() > LIST_KEY_LEN) {
            log_err("list key: %s must hold 1 to %d characters", path.c_str(), int(LIST_KEY_LEN));
            key.clear();
        }
    }
    close(fd);
    std::memset(buf, 0, sizeof buf);
    return key.empty() ? DEFAULT_LIST_KEY : key;
}

int load_security_log(ENTITY_ID id)
{
    uint32_t number = 0;
    int err = sDM_LogLoad(id, SEC_LIST, SECURITY_LOG_FILE, DM_GetListKey(), SEC_EVENT, &number);
    if (err != OK) {
        log_check("err == ERROR", DM_LOG_FILE, "_load_security_log", __LINE__);
        return -1;
    }
    record_number = number;
    return 0;
}

int sDM_SecurityLogInit(ENTITY_ID id)
{
    sDM_MakeListKey();
    load_security_log(id);
    server_id = id;
    return 0;
}

int sDM_SecurityLogView(uint32_t id, int, char **)
{
    static const char headline[] = "id#user#source# ip# time# text";
    static const int widths[] = {6, 8, 8, 15, 18, 50};
    CMD_PrintFormat(6, headline, '#', 1, 6, 8, 8, 15, 18, 50);
    std::string rule(std::strlen(headline), '=');
    CMD_printf("%s%s%s\n", rule.c_str(), rule.c_str(), rule.c_str());
    uint8_t rec[SECURITY_LOG_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, SEC_LIST, rec, &cursor); r == 1; r = DM_ListNext(cursor, rec)) {
        std::string number = std::to_string(be_get32(rec + REC_NUMBER));
        std::string user = sDM_LogGetText(rec + REC_USER, MAX_NAME_LEN);
        std::string text = sDM_LogGetText(rec + REC_TEXT, SECURITY_LOG_TEXT_LEN);
        char addr[INET_ADDRSTRLEN], when[32];
        sDM_LogAddrText(rec + REC_ADDR, addr, sizeof addr);
        sDM_LogTimeText(be_get32(rec + REC_TIME), when, sizeof when);
        // Fields go to the columns as they are: a '#' in a text stays in its column.
        const char *fields[] = {number.c_str(),
                                user.c_str(),
                                sDM_LogSourceName(int32_t(be_get32(rec + REC_SOURCE)), be_get32(rec + REC_ADDR)),
                                addr,
                                when,
                                text.c_str()};
        CMD_PrintColumnArray(6, widths, 1, fields);
    }
    return 0;
}

int security_LogSrvCreate()
{
    static const MK_PARAM params[] = {
        MK_List(SEC_LIST, "security log table", SECURITY_LOG_REC_SIZE, SECURITY_LOG_MAX, INTERNAL_LVL, 0, &list_desc),
    };
    static const MK_ALARM events[] = {MK_Event(SEC_EVENT, &event_desc)};
    static const MK_COMMAND commands[] = {
        {"view-security-log", "view security log", ADMIN_LVL, 0, sDM_SecurityLogView, nullptr},
    };
    if (MK_CreateType({SRV_TYPE, "log service entity", nullptr, nullptr, nullptr, nullptr}, {}) != OK)
        return ERROR;
    return MK_CreateType({SEC_TYPE, "security log service", sDM_SecurityLogInit, nullptr, nullptr, sec_notify},
                         {{params, events, commands}});
}

// ---------------------------------------------------------------------------------------
// Refusals: one row a minute per account, whatever was refused, so that no account can push
// the other records out of the log by being refused over and over; the others of the minute
// are told as one row when it ends ("N more refused from uid U"). Each row names the uid.

constexpr uint32_t REFUSAL_WINDOW_MS = 60000;
// Accounts followed at once; beyond them the refusals share one count.
constexpr size_t REFUSAL_ACCOUNTS_MAX = 512;
constexpr uint32_t OTHER_ACCOUNTS = 0xFFFFFFFFu;

struct RefusalWindow {
    uint32_t start;         // engine ms of the row that opened the minute
    uint32_t left_out;      // refusals counted since
    DM_SessionCtx session;  // of the latest one counted: whom the count is told under
};

std::mutex refusal_mutex;
std::map<uint32_t, RefusalWindow> refusals;  // by account (client uid); guarded by refusal_mutex
DM_Timer refusal_timer;
bool refusal_timer_armed = false;  // guarded by refusal_mutex
uint32_t refusal_timer_due = 0;    // engine ms it is armed for; guarded by refusal_mutex

// Arms the timer for a minute that ends in `in` ms, unless it is armed for an earlier one.
// refusal_mutex held.
void arm_refusal_timer(uint32_t now, uint32_t in)
{
    if (refusal_timer_armed && int32_t(refusal_timer_due - (now + in)) <= 0)
        return;
    refusal_timer_armed = true;
    refusal_timer_due = now + in;
    timer_start(&refusal_timer, in);
}

struct RefusalCount {
    DM_SessionCtx session;
    std::string text;
};

RefusalCount count_line(uint32_t account, const RefusalWindow &w)
{
    char text[SECURITY_LOG_TEXT_LEN];
    if (account == OTHER_ACCOUNTS)
        std::snprintf(text, sizeof text, "%u more refused from other accounts", w.left_out);
    else
        std::snprintf(text, sizeof text, "%u more refused from uid %u", w.left_out, account);
    return {w.session, text};
}

void send_counts(const std::vector<RefusalCount> &counts)
{
    for (const RefusalCount &c : counts)
        send_line("DM_SecurityLog", nullptr, c.text.c_str(), &c.session, REC_REFUSAL);
}

// Takes the minutes that have ended out of the table, with the counts they have to tell;
// arms the timer for the next minute that holds a count. refusal_mutex held.
std::vector<RefusalCount> take_ended(uint32_t now)
{
    std::vector<RefusalCount> counts;
    uint32_t next = 0;
    for (auto it = refusals.begin(); it != refusals.end();) {
        uint32_t age = now - it->second.start;
        if (age >= REFUSAL_WINDOW_MS) {
            if (it->second.left_out > 0)
                counts.push_back(count_line(it->first, it->second));
            it = refusals.erase(it);
            continue;
        }
        if (it->second.left_out > 0 && (next == 0 || REFUSAL_WINDOW_MS - age < next))
            next = REFUSAL_WINDOW_MS - age;
        ++it;
    }
    refusal_timer_armed = false;
    if (next != 0)
        arm_refusal_timer(now, next);
    return counts;
}

void refusal_minute_ended(DM_Timer *, void *)
{
    std::vector<RefusalCount> counts;
    {
        std::lock_guard<std::mutex> g(refusal_mutex);
        counts = take_ended(uint32_t(DM_GetTimeMs()));
    }
    send_counts(counts);
}

int refusal_line(const char *text)
{
    DM_SessionCtx session;
    sDM_SaveSessionCtx(&session);
    uint32_t account = session.client_uid;
    std::vector<RefusalCount> counts;
    {
        std::lock_guard<std::mutex> g(refusal_mutex);
        static const bool timer_ready = [] {
            refusal_timer.callback = refusal_minute_ended;
            refusal_timer.arg = nullptr;
            timer_init(&refusal_timer);
            return true;
        }();
        (void)timer_ready;
        uint32_t now = uint32_t(DM_GetTimeMs());
        auto it = refusals.find(account);
        if (it == refusals.end() && refusals.size() >= REFUSAL_ACCOUNTS_MAX) {
            counts = take_ended(now);
            if (refusals.size() >= REFUSAL_ACCOUNTS_MAX) {
                account = OTHER_ACCOUNTS;
                it = refusals.find(account);
            }
        }
        if (it != refusals.end() && now - it->second.start < REFUSAL_WINDOW_MS) {
            it->second.left_out++;
            it->second.session = session;
            arm_refusal_timer(now, REFUSAL_WINDOW_MS - (now - it->second.start));
            return 0;
        }
        if (it != refusals.end()) {
            if (it->second.left_out > 0)
                counts.push_back(count_line(it->first, it->second));
            refusals.erase(it);
        }
        refusals[account] = {now, 0, session};
    }
    send_counts(counts);
    // The uid stays whole: a long text is cut before it.
    char uid[24], row[SECURITY_LOG_TEXT_LEN];
    int tail = std::snprintf(uid, sizeof uid, " (uid %u)", session.client_uid);
    std::snprintf(row, sizeof row, "%.*s%s", int(SECURITY_LOG_TEXT_LEN - 1) - tail, text, uid);
    return send_line("DM_SecurityLog", nullptr, row, nullptr, REC_REFUSAL) == OK ? 1 : -1;
}

// Client addresses the login path (a trusted peer) reported with its entries for each
// account, newest first. A few accounts and addresses each, as logins come and go.
constexpr size_t LOGIN_ADDRS_PER_ACCOUNT = 8;
constexpr size_t LOGIN_ACCOUNTS_MAX = 256;
std::mutex login_addr_mutex;
std::vector<std::pair<std::string, std::vector<uint32_t>>> login_addrs;  // newest account first

void set_denied(DM_PARAM *param, int) { DM_SecurityLogSetDenied(param); }
void get_denied(DM_PARAM *param, int) { DM_SecurityLogGetDenied(param); }

}  // namespace

int DM_SecurityLog(const char *fmt, ...)
{
    char text[SECURITY_LOG_TEXT_LEN] = "";
    va_list ap;
    va_start(ap, fmt);
    if (fmt != nullptr)
        std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return send_line("DM_SecurityLog", nullptr, text);
}

int DM_SecurityLogLine(const char *text) { return send_line("DM_SecurityLogLine", nullptr, text); }

int DM_SecurityLogEntry(const char *user, const char *text)
{
    DM_CHECK(user == NULL, ERROR);
    return send_line("DM_SecurityLogEntry", user, text);
}

int DM_SecurityLogGetDenied(const DM_PARAM *param)
{
    if (param == nullptr || sDM_GetThreadCtx()->dm_errno != DM_ERR_NOT_PERMITTED)
        return 0;
    char text[SECURITY_LOG_TEXT_LEN];
    std::snprintf(text, sizeof text, "Insufficient permission to get value of %s", param->param_base->name);
    return refusal_line(text) < 0 ? ERROR : OK;
}

int DM_SecurityLogSetDenied(const DM_PARAM *param)
{
    if (param == nullptr || sDM_GetThreadCtx()->dm_errno != DM_ERR_NOT_PERMITTED)
        return 0;
    char text[SECURITY_LOG_TEXT_LEN];
    std::snprintf(text, sizeof text, "Insufficient permission to set value of %s", param->param_base->name);
    return refusal_line(text) < 0 ? ERROR : OK;
}

int sDM_SecurityLogRefusal(const char *fmt, ...)
{
    char text[SECURITY_LOG_TEXT_LEN] = "";
    va_list ap;
    va_start(ap, fmt);
    if (fmt != nullptr)
        std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return refusal_line(text);
}

void sDM_NoteLoginAddress(const char *user, uint32_t addr)
{
    if (user == nullptr || addr == 0)
        return;
    std::lock_guard<std::mutex> g(login_addr_mutex);
    std::vector<uint32_t> addrs;
    for (auto it = login_addrs.begin(); it != login_addrs.end(); ++it)
        if (it->first == user) {
            addrs = std::move(it->second);
            login_addrs.erase(it);
            break;
        }
    addrs.erase(std::remove(addrs.begin(), addrs.end(), addr), addrs.end());
    addrs.insert(addrs.begin(), addr);
    if (addrs.size() > LOGIN_ADDRS_PER_ACCOUNT)
        addrs.resize(LOGIN_ADDRS_PER_ACCOUNT);
    login_addrs.insert(login_addrs.begin(), {user, std::move(addrs)});
    if (login_addrs.size() > LOGIN_ACCOUNTS_MAX)
        login_addrs.resize(LOGIN_ACCOUNTS_MAX);
}

bool sDM_LoginAddressKnown(const char *user, uint32_t addr)
{
    std::lock_guard<std::mutex> g(login_addr_mutex);
    for (const auto &[name, addrs] : login_addrs)
        if (user != nullptr && name == user)
            return std::find(addrs.begin(), addrs.end(), addr) != addrs.end();
    return false;
}

const char *DM_ClientSourceName(int source)
{
    switch (source) {
    case SRC_CLI: return "cli";
    case SRC_WEB: return "web";
    case SRC_SNMP: return "snmp";
    case SRC_NMS: return "nms";
    default: return "internal";
    }
}

const char *sDM_LogSourceName(int source, uint32_t addr)
{
    return source == SRC_CLI && addr == 0 ? "terminal" : DM_ClientSourceName(source);
}

int sDM_LogNumberCompare(const void *a, const void *b)
{
    uint32_t x = be_get32(static_cast<const uint8_t *>(a));
    uint32_t y = be_get32(static_cast<const uint8_t *>(b));
    return x > y ? -1 : x < y ? 1 : 0;
}

void sDM_LogTimeText(uint32_t seconds, char *out, int size)
{
    time_t when = time_t(seconds);
    struct tm tm {};
    localtime_r(&when, &tm);
    if (std::strftime(out, size_t(size), "%d/%b-%H:%M:%S", &tm) == 0 && size > 0)
        out[0] = '\0';
}

void sDM_LogAddrText(const uint8_t *addr, char *out, int size)
{
    if (inet_ntop(AF_INET, addr, out, socklen_t(size)) == nullptr && size > 0)
        out[0] = '\0';
}

int sDM_MakeListKey()
{
    std::string host_key = unit_path(SSH_HOST_KEY_FILE);
    if (access(host_key.c_str(), F_OK) == 0) {
        char digest[LIST_KEY_LEN + 1];
        if (md5_of_file(host_key, digest) == 0)
            return DM_SetListKey(digest);
        log_err("%s:fail to run %s", "_make_key", ("md5sum " + host_key).c_str());
    }
    std::string key = fallback_key();
    DM_SetListKey(key.c_str());
    std::fill(key.begin(), key.end(), '\0');
    return 0;
}

ENTITY_ID DM_SecurityLogServer() { return server_id; }

std::string sDM_LogListPath(ENTITY_ID id, const char *list)
{
    char path[MAX_PATH_LEN];
    if (DM_GetEntityPath(id, path) != OK)
        return "";
    return std::string("/") + path + "/" + list;
}

void sDM_LogPutText(uint8_t *field, size_t size, const char *text)
{
    if (text == nullptr || size == 0)
        return;
    size_t at = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        char piece[5] = {char(*p), 0};
        if (*p < 0x20 || *p == 0x7F) {
            switch (*p) {
            case '\n': std::memcpy(piece, "\\n", 3); break;
            case '\r': std::memcpy(piece, "\\r", 3); break;
            case '\t': std::memcpy(piece, "\\t", 3); break;
            default: std::snprintf(piece, sizeof piece, "\\x%02x", unsigned(*p)); break;
            }
        }
        size_t n = std::strlen(piece);
        if (at + n > size - 1)
            break;
        std::memcpy(field + at, piece, n);
        at += n;
    }
}

std::string sDM_LogGetText(const uint8_t *field, size_t size)
{
    return std::string(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), size));
}

int sDM_LogLoad(ENTITY_ID id, const char *list, const char *file, const char *key, const char *event,
                uint32_t *number)
{
    *number = 0;
    int checked = PR_CheckStore(file, key);
    if (checked == 0 && access(unit_path(file).c_str(), F_OK) != 0)
        return 0;
    std::string path = sDM_LogListPath(id, list);
    if (checked != 0 || DM_ListLoadSecure(path.c_str(), file, key) != OK) {
        // A new log starts; the old file is kept aside for a person to look at.
        DM_ListEraseNoNotify(path.c_str());
        if (checked == 0)
            PR_SetAside(file);
        DM_EventSetByName(id, event, 1);
        return 0;
    }
    int count = 0;
    if (DM_ListGetNumberOfItems(path.c_str(), &count) != OK)
        return -1;
    if (count == 0)
        return 0;
    int size = 0;
    if (DM_GetParamSizeByName(id, list, &size) != OK || size < 4)
        return -2;
    std::vector<uint8_t> rec(static_cast<size_t>(size));
    if (DM_ListGet(path.c_str(), 0, rec.data()) != OK)
        return -2;
    *number = be_get32(rec.data());
    return 0;
}

int sDM_LogSrvCreate()
{
    if (security_LogSrvCreate() == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    if (DM_ConfigLogIsEnabled() && sDM_ConfigLogSrvCreate() == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    DM_SetDeniedHooks(set_denied, get_denied);
    return OK;
}

int DM_LogSrvCreateInstance(ENTITY_ID parent)
{
    int log_srv_id = DM_CreateInstance(SRV_TYPE, parent, 0);
    DM_CHECK(log_srv_id == ERROR, ERROR);
    int security_log_id = DM_CreateInstance(SEC_TYPE, ENTITY_ID(log_srv_id), 0);
    DM_CHECK(security_log_id == ERROR, ERROR);
    if (DM_ConfigLogIsEnabled() && sDM_ConfigLogSrvInstanceCreate(ENTITY_ID(log_srv_id)) == ERROR)
        return ERROR;
    return OK;
}
