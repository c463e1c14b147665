// The configuration change log.
#define DM_LOG_FILE "configLog"
#include "engine/configLog.h"

#include "engine/security.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/decimal.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

const char *const LOG_TYPE = "config-log";
const char *const LOG_LIST = "config-log-db-list";
const char *const LOG_EVENT = "config-log-event-file-corrupt";
const char *const LOG_COPY = "copy-text-to-standby";

// Field offsets of a stored record.
enum : size_t {
    REC_NUMBER = 0,
    REC_USER = 4,
    REC_SOURCE = 56,
    REC_ADDR = 60,
    REC_TIME = 64,
    REC_TYPE = 68,
    REC_PATH = 72,
    REC_TEXT = 327,
    REC_NEW_TEXT = REC_TEXT + CONFIG_LOG_VALUE_LEN,
};

std::atomic<int> enabled{0};
std::atomic<uint32_t> mate_flag{0};
std::atomic<uint32_t> record_number{0};
std::atomic<ENTITY_ID> server_id{0};
// Records added since the file was last written: the write waits for the end of a burst.
std::atomic<bool> save_pending{false};
char list_key[33] = "lu bax";  // the security log's key, copied at Init

const DM_LIST_DESC list_desc{sDM_LogNumberCompare, LIST_FULL_DROP_OLDEST, 0};
const DM_ALARM_DESC event_desc{nullptr, "", 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
const DM_BUFFER_DESC copy_desc{CONFIG_LOG_REC_SIZE, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

const char *const type_names[] = {"N/A", "CMD", "PARAM", "PARAM(P)", "TEXT"};

const char *type_name(uint32_t type) { return type < 5 ? type_names[type] : type_names[0]; }

bool is_param_type(uint32_t type) { return type == CONFIG_LOG_PARAM || type == CONFIG_LOG_PARAM_P; }

// The fields of a record as the view and the dump show them.
struct ShownRecord {
    std::string number, user, source, addr, time, type, path, text;
};

ShownRecord shown(const uint8_t *rec)
{
    ShownRecord s;
    s.number = std::to_string(be_get32(rec + REC_NUMBER));
    s.user = sDM_LogGetText(rec + REC_USER, MAX_NAME_LEN);
    s.source = sDM_LogSourceName(int32_t(be_get32(rec + REC_SOURCE)), be_get32(rec + REC_ADDR));
    char addr[INET_ADDRSTRLEN], when[32];
    sDM_LogAddrText(rec + REC_ADDR, addr, sizeof addr);
    sDM_LogTimeText(be_get32(rec + REC_TIME), when, sizeof when);
    s.addr = addr;
    s.time = when;
    uint32_t type = be_get32(rec + REC_TYPE);
    s.type = type_name(type);
    s.path = sDM_LogGetText(rec + REC_PATH, CONFIG_LOG_PATH_LEN);
    if (is_param_type(type)) {
        char text[140];
        std::snprintf(text, sizeof text, "old: \"%s\" new: \"%s\"",
                      sDM_LogGetText(rec + REC_TEXT, CONFIG_LOG_VALUE_LEN).c_str(),
                      sDM_LogGetText(rec + REC_NEW_TEXT, CONFIG_LOG_VALUE_LEN).c_str());
        s.text = text;
    } else {
        s.text = sDM_LogGetText(rec + REC_TEXT, CONFIG_LOG_TEXT_LEN);
    }
    return s;
}

int send_to_server(int type, int len, const void *data, const char *type_text)
{
    ENTITY_ID server = server_id;
    if (server == 0 || DM_SendNotification(0, server, type, len, data) != OK) {
        log_err("%s: Failed to send notification id[%d] (%s) to entity id[%d]", "config_LogSend", type, type_text,
                int(server));
        return -1;
    }
    return 0;
}

// The account that made a change: the session's user, else the uid's account.
void fill_user(const DM_SessionCtx &session, uint8_t *field)
{
    char name[MAX_NAME_LEN] = {};
    if (session.user_name[0] != '\0')
        std::snprintf(name, sizeof name, "%.*s", MAX_NAME_LEN - 1, session.user_name);
    else if (DM_GetUserNameByUid(session.client_uid, name, sizeof name) != OK)
        std::snprintf(name, sizeof name, "%s", "unknown");
    sDM_LogPutText(field, MAX_NAME_LEN, name);
}

int save_log(ENTITY_ID id)
{
    save_pending = false;
    std::string path = sDM_LogListPath(id, LOG_LIST);
    if (path.empty()) {
        DM_CHECK_LINE("OK != ret");
        return -1;
    }
    if (DM_ListSaveSecure(path.c_str(), CONFIG_LOG_FILE, list_key) != OK) {
        // The list marks every record changed after a failed save, so the next save
        // writes the whole log into the new file.
        unlink(unit_path(CONFIG_LOG_FILE).c_str());
        DM_EventSetByName(id, LOG_EVENT, 1);
        log_err("%s: Failed to save entry in config log file, parameter path[%s], file name[%s]", "config_LogEntryAdd",
                path.c_str(), CONFIG_LOG_FILE);
        return -1;
    }
    return 0;
}

int config_LogEntryAdd(ENTITY_ID id, const uint8_t *rec)
{
    if (DM_ListAddByName(id, LOG_LIST, rec) != OK) {
        log_err("%s: Failed to add entry to config log list param, entity id[%d], seq num[%d], text[%s]",
                "config_LogEntryAdd", int(id), int(be_get32(rec + REC_NUMBER)),
                sDM_LogGetText(rec + REC_TEXT, CONFIG_LOG_TEXT_LEN).c_str());
        return -1;
    }
    save_pending = true;
    uint32_t debug = 0;
    if (sDM_GetDebugMask(id, &debug) == OK && (debug & 0x1000) != 0) {
        ShownRecord s = shown(rec);
        std::fprintf(stderr, "%4d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", int(be_get32(rec + REC_NUMBER)), s.user.c_str(),
                     s.source.c_str(), s.addr.c_str(), s.time.c_str(), s.type.c_str(), s.path.c_str(), s.text.c_str());
    }
    return 0;
}

int config_LogClear(ENTITY_ID id)
{
    std::string path = sDM_LogListPath(id, LOG_LIST);
    if (path.empty() || DM_ListEraseByName(id, LOG_LIST) != OK) {
        DM_CHECK_LINE("OK != ret");
        return -1;
    }
    save_pending = false;
    if (DM_ListSaveSecure(path.c_str(), CONFIG_LOG_FILE, list_key) != OK) {
        DM_CHECK_LINE("OK != ret");
        return -1;
    }
    record_number = 0;
    return 0;
}

int handle_add(ENTITY_ID id, ENTITY_ID sender, uint32_t cookie, int type, const void *data)
{
    uint8_t rec[CONFIG_LOG_REC_SIZE] = {};
    if (type == NOTIFY_CONFIG_ADD_RAW) {
        std::memcpy(rec, data, sizeof rec);
        // A record copied from the mate is shown as one of ours: its texts escaped too.
        auto again = [&rec](size_t at, size_t len) {
            std::string text = sDM_LogGetText(rec + at, len);
            std::memset(rec + at, 0, len);
            sDM_LogPutText(rec + at, len, text.c_str());
        };
        again(REC_USER, MAX_NAME_LEN);
        again(REC_PATH, CONFIG_LOG_PATH_LEN);
        if (is_param_type(be_get32(rec + REC_TYPE))) {
            again(REC_TEXT, CONFIG_LOG_VALUE_LEN);
            again(REC_NEW_TEXT, CONFIG_LOG_VALUE_LEN);
        } else {
            again(REC_TEXT, CONFIG_LOG_TEXT_LEN);
        }
    } else {
        CONFIG_LOG_MSG m;
        std::memcpy(&m, data, sizeof m);
        be_put32(rec + REC_NUMBER, ++record_number);
        fill_user(m.session, rec + REC_USER);
        be_put32(rec + REC_SOURCE, uint32_t(m.session.source));
        std::memcpy(rec + REC_ADDR, &m.session.client_addr, 4);
        be_put32(rec + REC_TIME, m.time);
        be_put32(rec + REC_TYPE, m.type);
        sDM_LogPutText(rec + REC_PATH, CONFIG_LOG_PATH_LEN, std::string(m.path, strnlen(m.path, sizeof m.path)).c_str());
        auto text_at = [&m](size_t at, size_t len) { return std::string(m.text + at, strnlen(m.text + at, len)); };
        if (is_param_type(m.type)) {
            sDM_LogPutText(rec + REC_TEXT, CONFIG_LOG_VALUE_LEN, text_at(0, CONFIG_LOG_VALUE_LEN - 1).c_str());
            sDM_LogPutText(rec + REC_NEW_TEXT, CONFIG_LOG_VALUE_LEN,
                           text_at(CONFIG_LOG_VALUE_LEN, CONFIG_LOG_VALUE_LEN - 1).c_str());
        } else {
            sDM_LogPutText(rec + REC_TEXT, CONFIG_LOG_TEXT_LEN, text_at(0, CONFIG_LOG_TEXT_LEN - 1).c_str());
        }
    }
    if (config_LogEntryAdd(id, rec) != OK) {
        log_err("%s: Failed to add new entry to config log, entity id[%d], seq number[%d], text[%s]",
                "config_NotificationHandle_Add", int(id), int(be_get32(rec + REC_NUMBER)),
                sDM_LogGetText(rec + REC_TEXT, CONFIG_LOG_TEXT_LEN).c_str());
        log_err("%s: Failed to handle ADD notification, receiver entity id[%d], sender entity id[%d], cookie[%d]",
                "config_NotificationHandle", int(id), int(sender), int(cookie));
        return -1;
    }
    // On the active unit of a 1+1 pair the protection carries this unit's own records to the
    // standby unit's log.
    if (type == NOTIFY_CONFIG_ADD && mate_flag == 1 &&
        DM_BufferSetByName(id, LOG_COPY, 0, CONFIG_LOG_REC_SIZE, rec, DO_MEM | DO_NOTIFY) != OK)
        log_err("%s: Failed to copy record[%d] for the standby unit", "config_NotificationHandle_Add",
                int(be_get32(rec + REC_NUMBER)));
    return 0;
}

int config_NotificationHandle(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int type,
                              void *data)
{
    DM_LogMsg(id, 64,
              "%s: *** DEBUG ***\treceive notification type[%d], receiver entity id[%d], sender entity id[%d]\n",
              "config_NotificationHandle", type, int(id), int(sender));
    int result = 0;
    if ((type == NOTIFY_CONFIG_ADD || type == NOTIFY_CONFIG_ADD_RAW) && data != nullptr) {
        result = handle_add(id, sender, cookie, type, data);
    } else if (type == NOTIFY_CONFIG_CLEAR) {
        if (config_LogClear(id) != OK) {
            log_err("%s: Failed to delete config log, entity id[%d]", "config_NotificationHandle", int(id));
            log_err("%s: Failed to handle CLEAR notification, receiver entity id[%d], sender entity id[%d], "
                    "cookie[%d]",
                    "config_NotificationHandle", int(id), int(sender), int(cookie));
            result = -1;
        }
    } else if (type != NOTIFY_SYNC) {
        log_err("%s: Invalid notification type[%d], valid range is[%d] to [%d]", "config_NotificationHandle", type, 0,
                11);
        return -1;
    }
    // The file is written once per burst, after its last record.
    if (save_pending && DM_NotifyCount(id) == 0 && save_log(id) != OK)
        result = -1;
    return result;
}

int config_LogFileLoad(ENTITY_ID id)
{
    uint32_t number = 0;
    int err = sDM_LogLoad(id, LOG_LIST, CONFIG_LOG_FILE, list_key, LOG_EVENT, &number);
    std::string path = sDM_LogListPath(id, LOG_LIST);
    if (err == -1)
        log_err("%s: Failed to get number of items in param path[%s]", "config_LogFileLoad", path.c_str());
    else if (err == -2)
        log_err("%s: Failed to get record from param path[%s]", "config_LogFileLoad", path.c_str());
    else
        record_number = number;
    return err == OK ? 0 : -1;
}

// The command framework's writer of a logged command.
int config_LogCommand(const char *name, const char *value)
{
    if (!DM_ConfigLogIsEnabled())
        return 0;
    CONFIG_LOG_MSG m;
    DM_ConfigLogEntryInit(&m, CONFIG_LOG_CMD);
    std::snprintf(m.path, sizeof m.path, "%s", name != nullptr ? name : "");
    std::snprintf(m.text, sizeof m.text, "%s", value != nullptr ? value : "");
    return DM_ConfigLogEntryAddParam(&m);
}

int config_LogInit(ENTITY_ID id)
{
    DM_LogMsg(id, 64, "%s: *** DEBUG ***\tinit config log service, entity id[%d]\n", "config_LogInit", int(id));
    std::snprintf(list_key, sizeof list_key, "%s", DM_GetListKey());
    if (config_LogFileLoad(id) != OK) {
        log_err("%s: Failed to load config log file to entity id[%d]", "config_LogInit", int(id));
        return -1;
    }
    server_id = id;
    CMD_SetConfigLogFunc(config_LogCommand);
    return 0;
}

// Prints one row of the view (fields as given) in the view's columns.
void print_row(const char *const fields[8])
{
    static const int widths[] = {6, 8, 11, 15, 18, 10, 80, 100};
    CMD_PrintColumnArray(8, widths, 1, fields);
}

int view_config_log(uint32_t id, int argc, char **argv)
{
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("Usage: \n");
        CMD_printf("\t\t%s [start entry] [length]\n", "view-config-log");
        CMD_printf("where:\n");
        CMD_printf("\t- [start entry] - optional, default value 0 - first entry to display from list\n");
        CMD_printf("\t- [length] - optional, default value 100, number of entries to display\n\n");
        return 0;
    }
    static const char headline[] = "id#user#source#ip#time#type#name#text";
    CMD_PrintFormat(8, headline, '#', 1, 6, 8, 11, 15, 18, 10, 80, 100);
    std::string rule(std::strlen(headline), '=');
    CMD_printf("%s%s%s%s\n", rule.c_str(), rule.c_str(), rule.c_str(), rule.c_str());
    int count = 0;
    if (DM_ListGetNumberOfItemsByName(id, LOG_LIST, &count) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_ListGetNumberOfItemsByName",
                DM_LOG_FILE, __LINE__);
        return -1;
    }
    int start = 0, length = 100;
    for (auto [at, name, value] : {std::tuple{1, "start", &start}, std::tuple{2, "length", &length}}) {
        if (argc > at && !parse_decimal(argv[at], INT32_MIN, INT32_MAX, value)) {
            CMD_printf("Bad %s: %s\n", name, argv[at]);
            return -1;
        }
    }
    if (start < 0)
        start = 0;
    if (length < 1)
        length = 100;
    uint8_t rec[CONFIG_LOG_REC_SIZE];
    // length + 1 records: the view has always shown one more than asked.
    for (int pos = start, printed = 0; pos < count && printed <= length; pos++, printed++) {
        if (DM_ListGetByName(id, LOG_LIST, pos, rec) != OK)
            break;
        ShownRecord s = shown(rec);
        const char *fields[] = {s.number.c_str(), s.user.c_str(), s.source.c_str(), s.addr.c_str(),
                                s.time.c_str(),   s.type.c_str(), s.path.c_str(),   s.text.c_str()};
        print_row(fields);
    }
    return 0;
}

int clear_config_log(uint32_t, int, char **)
{
    return send_to_server(NOTIFY_CONFIG_CLEAR, 0, nullptr, "NOTIFY_CONFIG_CLEAR");
}

int add_text_job(void *arg)
{
    auto *text = static_cast<std::string *>(arg);
    sDM_ConfigLogAddText("%s", text->c_str());
    delete text;
    return 0;
}

// "debug config-log <texts> [&]": a TEXT record of the joined words, from a job with "&".
int debug_config_log(uint32_t, int argc, char **argv)
{
    std::string text;
    for (int i = 2; i < argc; i++) {
        if (text.size() + 1 + std::strlen(argv[i]) > CONFIG_LOG_TEXT_LEN - 1)
            break;
        text += ' ';
        text += argv[i];
    }
    if (argc > 2 && std::strcmp(argv[argc - 1], "&") == 0) {
        text += "byjob";
        auto *copy = new std::string(text);
        if (DM_AddJob(add_text_job, copy) != OK) {
            delete copy;
            return -1;
        }
        return 0;
    }
    return sDM_ConfigLogAddText("%s", text.c_str());
}

int debug_raise_log(uint32_t, int, char **)
{
    ENTITY_ID server = server_id;
    DM_CHECK(server == 0, ERROR);
    return DM_EventSetByName(server, LOG_EVENT, 1);
}

const MK_PARAM log_params[] = {
    MK_List(LOG_LIST, "config log database", CONFIG_LOG_REC_SIZE, CONFIG_LOG_MAX, INTERNAL_LVL, 0, &list_desc),
    MK_Buffer(LOG_COPY, "config log's text to copied from active unit to standby", PARAM_CONFIG_IGNORE, INTERNAL_LVL,
              &copy_desc),
};
const MK_ALARM log_events[] = {MK_Event(LOG_EVENT, &event_desc)};
const MK_COMMAND log_commands[] = {
    {"view-config-log", "view config log", ADMIN_LVL, 0, view_config_log, nullptr},
    {"clear-config-log", "clear config log", INTERNAL_LVL, CMD_FLAG_CONFIG_LOG, clear_config_log, nullptr},
};

// The text of a parameter's value by its get operation, cut to fit a value field. Secrets
// and values without a text form give their placeholder and nothing.
void value_text(DM_PARAM *param, int index, char *out)
{
    std::memset(out, 0, CONFIG_LOG_VALUE_LEN);
    PARAM_BASE *base = param->param_base;
    if (base->secret) {
        std::memcpy(out, CONFIG_LOG_SECRET_TEXT, sizeof CONFIG_LOG_SECRET_TEXT);
        return;
    }
    if (base->getparam == nullptr || (base->type == PARAM_BUFFER && base->viewer == nullptr))
        return;
    // The setter may write the value: the log reads it whatever the reading rights.
    std::vector<char> text(size_t(base->size) * 4 + 64, '\0');
    int privilege = DM_SetPrivilege(4);
    int err = base->getparam(param, index, int(text.size()), text.data(), DO_DEF);
    DM_SetPrivilege(privilege);
    if (err == OK)
        std::snprintf(out, CONFIG_LOG_VALUE_LEN, "%s", text.data());
}

}  // namespace

int DM_ConfigLogEntryInit(CONFIG_LOG_MSG *msg, int type)
{
    std::memset(msg, 0, sizeof *msg);
    sDM_SaveSessionCtx(&msg->session);
    msg->time = uint32_t(time(nullptr));
    msg->type = uint32_t(type);
    return 0;
}

int DM_ConfigLogEntryAddParam(const CONFIG_LOG_MSG *msg)
{
    DM_CHECK(msg == NULL, ERROR);
    return send_to_server(NOTIFY_CONFIG_ADD, sizeof *msg, msg, "NOTIFY_CONFIG_ADD");
}

int DM_ConfigLogAddEntry(const void *record)
{
    DM_CHECK(record == NULL, ERROR);
    return send_to_server(NOTIFY_CONFIG_ADD_RAW, CONFIG_LOG_REC_SIZE, record, "NOTIFY_CONFIG_ADD_RAW");
}

int sDM_ConfigLogAddText(const char *fmt, ...)
{
    CONFIG_LOG_MSG m;
    DM_ConfigLogEntryInit(&m, CONFIG_LOG_TEXT);
    va_list ap;
    va_start(ap, fmt);
    if (fmt != nullptr)
        std::vsnprintf(m.text, sizeof m.text, fmt, ap);
    else
        m.text[0] = '\0';
    va_end(ap);
    return DM_ConfigLogEntryAddParam(&m);
}

int DM_ConfigLogEnable(int flag)
{
    enabled = flag;
    return 0;
}

int DM_ConfigLogIsEnabled() { return enabled; }

int DM_ConfigLogUserModeEnter(uint32_t *saved)
{
    DM_CHECK(saved == NULL, ERROR);
    *saved = DM_GetConfigLogFlags();
    DM_SetConfigLogFlag(1, CONFIG_LOG_FLAG_USER);
    return 0;
}

int DM_ConfigLogUserModeLeave(uint32_t saved) { return DM_SetConfigLogFlags(saved); }

void config_LogSourceUpdate(int source)
{
    bool user = source == SRC_CLI || source == SRC_WEB || source == SRC_SNMP || source == SRC_NMS;
    DM_SetConfigLogFlag(user ? 1 : 0, CONFIG_LOG_FLAG_USER);
}

int DM_ConfigLogSetMateFlag(int flag)
{
    mate_flag = uint32_t(flag);
    return 0;
}

int sDM_ConfigLogSrvCreate()
{
    int ret = MK_CreateType(
        {LOG_TYPE, "config log service", config_LogInit, nullptr, nullptr, config_NotificationHandle},
        {{log_params, log_events, log_commands}});
    if (ret == OK)
        ret = CMD_AddDebugCommand("config-log", "add record to config log", debug_config_log, nullptr);
    if (ret == OK)
        ret = CMD_AddDebugCommand("raise-log", "raise event...", debug_raise_log, nullptr);
    DM_CHECK(OK != ret, ERROR);
    return OK;
}

int sDM_ConfigLogSrvInstanceCreate(ENTITY_ID log_srv)
{
    DM_Queue *notify_queue = DM_CreateQueue();
    DM_Queue *compute_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine("config-log-engine", NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    if (notify_queue == nullptr || compute_queue == nullptr || engine == nullptr ||
        DM_AssignNotifyToEngine(engine, notify_queue) != OK ||
        DM_AssignComputeToEngine(engine, compute_queue) != OK) {
        log_err("Failed to assign new created queue to the config log engine");
        return -1;
    }
    int config_entity_id = DM_CreateInstance(LOG_TYPE, log_srv, 0);
    DM_CHECK(ERROR == config_entity_id, ERROR);
    if (DM_EntityEngineBind(engine, ENTITY_ID(config_entity_id)) != OK) {
        log_err("Failed to bind new created engine to the config log entity");
        return -1;
    }
    return config_entity_id;
}

ENTITY_ID DM_ConfigLogServer() { return server_id; }

int DM_ConfigLogUnitInfoFileCreate()
{
    ENTITY_ID id = server_id;
    DM_LogMsg(id, 64, "%s: *** DEBUG ***\tcreate config log file for unit info, file name[%s]\n",
              "DM_ConfigLogUnitInfoFileCreate", CONFIG_LOG_DUMP_FILE);
    std::string file = unit_path(CONFIG_LOG_DUMP_FILE);
    unlink(file.c_str());
    // The dump holds user names, addresses and settings: readable by its owner only.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0)
            close(fd);
        log_err("%s: Failed to open file[%s] for writing", "DM_ConfigLogUnitInfoFileCreate", CONFIG_LOG_DUMP_FILE);
        return -1;
    }
    std::fprintf(fp, "%-6s%-50s%-15s%-18s%-18s%-10s%-200s%-250s\n", "id", "user", "source", "ip", "time stamp",
                 "type", "full path", "text");
    uint8_t rec[CONFIG_LOG_REC_SIZE];
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = id != 0 ? DM_ListFirstByName(id, LOG_LIST, rec, &cursor) : 0; r == 1; r = DM_ListNext(cursor, rec)) {
        ShownRecord s = shown(rec);
        std::fprintf(fp, "%-6d%-50s%-15s%-18s%-18s%-10s%-200s%-250s\n", int(be_get32(rec + REC_NUMBER)),
                     s.user.c_str(), s.source.c_str(), s.addr.c_str(), s.time.c_str(), s.type.c_str(),
                     s.path.c_str(), s.text.c_str());
    }
    return std::fclose(fp) == 0 ? 0 : -1;
}

int sDM_ConfigLogSetBegin(DM_PARAM *param, int index, uint32_t flags, bool differs, CONFIG_LOG_MSG *msg)
{
    PARAM_BASE *base = param->param_base;
    if (!differs || !DM_ConfigLogIsEnabled() || (base->flags & PARAM_CONFIG_IGNORE) || !(flags & DO_NOTIFY) ||
        (DM_GetConfigLogFlags() & (CONFIG_LOG_FLAG_IN_CMD | CONFIG_LOG_FLAG_USER)) != CONFIG_LOG_FLAG_USER ||
        base->privilege == RO_LVL)
        return 0;
    DM_ConfigLogEntryInit(msg, (base->flags & PARAM_PERSISTANCE) ? CONFIG_LOG_PARAM_P : CONFIG_LOG_PARAM);
    value_text(param, index, msg->text);
    return 1;
}

void sDM_ConfigLogSetEnd(DM_PARAM *param, int index, CONFIG_LOG_MSG *msg)
{
    value_text(param, index, msg->text + CONFIG_LOG_VALUE_LEN);
    ENTITY_ID owner = param->obj != nullptr ? param->obj->myself : DM_ROOT_ID;
    if (DM_GetParamPath(owner, param->param_base->name, index, msg->path) != OK)
        return;
    DM_ConfigLogEntryAddParam(msg);
}
