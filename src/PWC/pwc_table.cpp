// The card tables' shared shape: Init and Terminate, the dispatch of the card's frames, the
// commands' start, the set-hook gate, one judged request and the replay.
#include "PWC/pwc_table.h"

#include "PWC/PWC.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cstring>
#include <string>

namespace {

// Logged by PWC_TABLE_send and PWC_TABLE_replay, which take no file name from their caller.
const char *const FILE_NAME = "../PWC/PwcTables.c";

}  // namespace

// Returns ERROR itself, so a caller can log and fail in one statement. The file and line are
// passed in, which lets the shared helpers report under the name of the table they work for.
int PWC_TABLE_unexpected(const char *file, const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d\n", call, file, line);
    return ERROR;
}

// The condition text names the fault that was found, such as "user_data == NULL", not the state
// that was expected.
int PWC_TABLE_check(const char *file, const char *condition, const char *function, int line)
{
    log_err("(%s) in %s at %s line %d", condition, file, function, line);
    return ERROR;
}

// Shared first part of a table's Init. OK alone does not mean the table is usable: with no card
// installed the entity is inhibited, no user data is created, and the result is still OK with
// *inhibited set, so the caller must test that flag before going on.
int PWC_TABLE_init(ENTITY_ID id, const PWC_TABLE_DEF &def, bool *inhibited)
{
    *inhibited = false;
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Init started\n", def.name);
    if (PWC_is_card_installed() == 0) {
        DM_LogMsg(id, PWC_DEBUG_INIT, "%s: CARD is not installed, inhibiting entity\n", def.name);
        if (DM_EntityInhibit(id) != OK)
            return PWC_TABLE_unexpected(def.file, "DM_EntityInhibit(id)", __LINE__);
        *inhibited = true;
        return OK;
    }
    PWC_COMMON_USER_DATA *user_data = PWC_COMMON_init_user_data(id, def.user_data_size, def.module, 0);
    if (user_data == nullptr)
        return PWC_TABLE_check(def.file, "user_data == NULL", __func__, __LINE__);
    user_data->send_config_to_card = def.send_config;
    // def.slot is a pointer to member that selects which field of the tree receives this entity's
    // ID, so one function can serve tables with different slots.
    user_data->tree->*def.slot = id;
    // The entity is registered for frames only after its user data is filled in. The PWC module
    // itself is left out of this registration.
    if (def.module != PWC_MODULE_PWC &&
        COM_Register(def.module, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY) != OK)
        return PWC_TABLE_check(def.file, "COM_Register(sapId, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY) != OK",
                               __func__, __LINE__);
    return OK;
}

int PWC_TABLE_init_done(ENTITY_ID id, const PWC_TABLE_DEF &def)
{
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Init OK\n", def.name);
    return OK;
}

int PWC_TABLE_terminate(ENTITY_ID id)
{
    PWC_COMMON_free_user_data(id);
    return OK;
}

// Sorts one incoming frame by its message type: types in replies go to the common response
// handler, types in reports to the handler paired with them. Replies are searched first, so a type
// present in both lists is treated as a reply.
int PWC_TABLE_notify_frame(ENTITY_ID id, uint32_t cookie, void *data, const char *tag,
                           std::span<const uint32_t> replies, std::span<const PWC_TABLE_REPORT> reports)
{
    if (cookie != COM_DATA_IND) {
        PWC_COMMON_entity_log(id, "\"Notifications: invalid cookie %d received.\\n\"", int(cookie));
        return ERROR;
    }
    auto *comm = static_cast<COM_NOTIFY_DATA *>(data);
    uint32_t type = 0;
    // Once this succeeds, PWC_COMMON_end_receive_handler must follow on every path, which is why
    // the code below collects rc instead of returning early.
    if (PWC_COMMON_begin_receive_handler(id, comm, &type) != OK)
        return ERROR;
    int rc = OK;
    bool known = false;
    for (uint32_t reply : replies) {
        if (reply == type) {
            rc = PWC_COMMON_response_handler(id, comm);
            known = true;
            break;
        }
    }
    // The !known test skips this search after a reply match and ends it at the first matching
    // report.
    for (size_t i = 0; !known && i < reports.size(); i++) {
        if (reports[i].type == type) {
            rc = reports[i].handler(id, comm);
            known = true;
        }
    }
    // An unknown type is only logged; rc is still OK, so the caller does not see a failure.
    if (!known)
        log_err("%s_Notification: invalid PWC message type (%d) received.", tag, int(type));
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

int PWC_TABLE_invalid_notification(ENTITY_ID id, int type)
{
    PWC_COMMON_entity_log(id, "\"Notifications: invalid notification type %d received.\\n\"", type);
    return ERROR;
}

// Recognises "--help" as the last argument and reports its index. The caller's argc is changed
// even when the answer is false. For "cmd", "--help" and an empty string, argc goes from 3 to 2
// and position becomes 1.
bool PWC_TABLE_wants_help(int *argc, char **argv, int *position)
{
    // The test for more than one argument keeps the command name itself from being dropped.
    if (*argc > 1 && (argv[*argc - 1] == nullptr || argv[*argc - 1][0] == '\0'))
        (*argc)--;
    if (*argc < 2 || std::strcmp(argv[*argc - 1], "--help") != 0)
        return false;
    *position = *argc - 1;
    return true;
}

int PWC_TABLE_shows_read_stored_rows(const char *type, std::initializer_list<const char *> shows)
{
    // Stops at the first refusal; the show commands before it have already been permitted.
    for (const char *show : shows)
        if (CMD_PermitWhileInhibited(type, show) != OK)
            return MK_LogUnexpected("pwc_table", "CMD_PermitWhileInhibited(type, show)", __LINE__);
    return OK;
}

// Sets the error code and returns ERROR together, so a hook can refuse with a reason in one
// statement.
int PWC_TABLE_refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// On success the entity mutex is held and the caller must release it with PWC_TABLE_unlock. A null
// result means the lock was not obtained, so there is nothing to unlock.
PWC_COMMON_USER_DATA *PWC_TABLE_lock(ENTITY_ID id, const char *file, const char *function, int line)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    if (user_data == nullptr) {
        PWC_TABLE_check(file, "user_data == NULL", function, line);
        return nullptr;
    }
    if (PWC_COMMON_entity_mutex_lock(user_data, function, line) != OK)
        return nullptr;
    return user_data;
}

void PWC_TABLE_unlock(PWC_COMMON_USER_DATA *user_data, const char *function, int line)
{
    PWC_COMMON_entity_mutex_unlock(user_data, function, line);
}

int PWC_TABLE_card_ready() { return PWC_COMMON_get_operational_state() == PWC_OPER_STATE_READY ? 1 : 0; }

int PWC_TABLE_card_not_ready()
{
    CMD_printf("PWC card is not ready. Please try later...\n");
    return ERROR;
}

// Three results: 1 for enabled, 0 for any other mode value and -1 when the mode cannot be read.
// Test for a negative value before using it as a yes or no.
int PWC_TABLE_recovery_mode()
{
    uint32_t value = PWC_PARAM_DISABLE;
    if (PWC_COMMON_get_recovery_mode(&value) != OK)
        return -1;
    return value == PWC_PARAM_ENABLE ? 1 : 0;
}

// Tells a set hook whether to pass its change on to the card. OK with *send false means accept the
// value without sending it; ERROR means refuse the change.
int PWC_TABLE_set_hook_gate(ENTITY_ID id, bool *send)
{
    *send = false;
    // Comes before the card check, so values set while the entity is not yet ready are accepted
    // even if the card is not ready either.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    *send = recovery == 0;
    return OK;
}

// Sends one message from the set pool and waits for the card's verdict; no reply payload is
// expected, hence the null buffer. A failed exchange is logged here, while a refusal by the card
// goes to the status analysis, the only place where instance is used.
int PWC_TABLE_send(ENTITY_ID id, int instance, const void *message, uint32_t size, uint32_t type)
{
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, message, size, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK)
        return PWC_TABLE_unexpected(FILE_NAME, "PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, NULL, 0, "
                                               "&status, PWC_REQUEST_POOL_SET)",
                                    __LINE__);
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, instance, status, type);
        return ERROR;
    }
    return OK;
}

// Calls send_row for rows 1 to rows, counted from 1, under one hold of the entity mutex, so
// send_row runs with that mutex already taken. It returns a negative value on failure or the
// number of records sent: results 1, 0 and 1 log 2 records.
int PWC_TABLE_replay(ENTITY_ID id, const char *function, int rows, int is_validation,
                     int (*send_row)(ENTITY_ID id, int row, int is_validation))
{
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s started\n", function);
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    if (user_data == nullptr)
        return PWC_TABLE_check(FILE_NAME, "user_data == NULL", function, __LINE__);
    if (PWC_COMMON_entity_mutex_lock(user_data, function, __LINE__) != OK)
        return ERROR;
    int sent = 0;
    for (int row = 1; row <= rows; row++) {
        int rc = send_row(id, row, is_validation);
        // The first failure ends the replay; rows already sent are not taken back. The mutex has
        // to be released here as well as after the loop.
        if (rc < 0) {
            PWC_COMMON_entity_mutex_unlock(user_data, function, __LINE__);
            return ERROR;
        }
        sent += rc;
    }
    PWC_COMMON_entity_mutex_unlock(user_data, function, __LINE__);
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s complete. %d records sent\n", function, sent);
    return OK;
}

int PWC_TABLE_dump_user_data_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    return OK;
}

int PWC_TABLE_pm_read(ENTITY_ID id, const char *file, const char *name, void *record)
{
    if (DM_PMGetByName(id, name, 0, record) != OK)
        return PWC_TABLE_unexpected(file, (std::string("DM_PMGetByName(id, ") + name + ", 0, &record)").c_str(), __LINE__);
    // The failure text is put together from the parameter name so that the log shows which record
    // could not be read.
    return OK;
}

int PWC_TABLE_pm_write(ENTITY_ID id, const char *file, const char *name, const void *record)
{
    if (DM_PMSetByName(id, name, record) != OK)
        return PWC_TABLE_unexpected(file, (std::string("DM_PMSetByName(id, ") + name + ", &record)").c_str(), __LINE__);
    return OK;
}

int PWC_TABLE_pm_push(ENTITY_ID id, const char *file, const char *name)
{
    if (DM_PMPushByName(id, name) != OK)
        return PWC_TABLE_unexpected(file, (std::string("DM_PMPushByName(id, ") + name + ")").c_str(), __LINE__);
    return OK;
}

// Accepts a report only if its size is exactly the 8 leading bytes plus count elements: with
// 20-byte elements and a count of 3 it must be 68, and a count of 0 needs exactly 8. Use *count
// only after a true result, since it is also written before a size mismatch is found.
bool PWC_TABLE_pm_report_size_ok(uint32_t size, const uint8_t *payload, uint32_t element_size, const char *at_least,
                                 const char *exact, uint32_t *count)
{
    // Must come before the count is read, because the count occupies bytes 4 to 7 of the payload.
    if (size < 8) {
        // at_least and exact are used as printf formats, so both texts must take two int
        // arguments: the expected size, then the received one.
        log_err(at_least, 8, int(size));
        return false;
    }
    *count = be_get32(payload + 4);
    // Computed in 64 bits because the count comes from the message. In 32 bits, 4-byte elements
    // with a count of 0x40000000 would wrap to 0, and a bare 8-byte report would pass.
    uint64_t expected = 8 + uint64_t(element_size) * *count;
    if (expected != size) {
        log_err(exact, int(expected), int(size));
        return false;
    }
    return true;
}
