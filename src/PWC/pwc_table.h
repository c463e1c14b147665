// The shape every card table shares: its Init and Terminate, the Notify dispatch of what the
// card sends it, the start of its commands (help, argument words, the common mutex), the
// set-hook gate, one request to the card judged by its reply, the replay of its enabled rows
// and "dump-user-data". Results are 0 (OK) / -1 (ERROR) unless said otherwise. Included by
// the card tables' own files only.
#pragma once

#include "PWC/pwc_common.h"

#include <cstdint>
#include <initializer_list>
#include <pthread.h>
#include <span>

struct COM_NOTIFY_DATA;

// Writes of the table commands: hooks, memory and the persisted configuration, with the
// test hooks (23), or without them (7).
#define PWC_PARAM_COMMAND_FLAGS (DO_HOOK | DO_MEM | DO_FILE | DO_TEST)
#define PWC_PARAM_COMMAND_NOTEST_FLAGS (DO_HOOK | DO_MEM | DO_FILE)
// Command creation flags: shows and dumps, and the commands that change a table.
#define PWC_CMD_SHOW_FLAGS 0x2000u
#define PWC_CMD_CHANGE_FLAGS 0x18000u

// Engine errors the card tables share.
#define PWC_ERR_ARG_COUNT 9826
#define PWC_ERR_NO_ROW 9827
#define PWC_ERR_WRONG_STATE 9828
#define PWC_ERR_BAD_ARGUMENT 9829
#define PWC_ERR_SAME_STATE 9832
#define PWC_ERR_ROW_EXISTS 9834
#define PWC_ERR_RECOVERY_MODE 9866
#define PWC_ERR_LOW_COST_CARD 9867

// "entity-debug" bit of the tables' refusals and of their command traces.
#define PWC_DEBUG_TABLE_CHECK 0x40000000u
#define PWC_DEBUG_TABLE_CMD 0x8000000u

// The house lines of a failed call and of a failed check, naming the table's source file
// ("../PWC/TdmPorts.c"); both give ERROR.
int PWC_TABLE_unexpected(const char *file, const char *call, int line);
int PWC_TABLE_check(const char *file, const char *condition, const char *function, int line);

// What a table's Init needs to know of it.
struct PWC_TABLE_DEF {
    const char *name;                      // the entity type
    const char *file;                      // its source, for the log lines
    uint8_t module;                        // its service access point (0: none, nothing registered)
    uint32_t PWC_ENTITY_TREE::*slot;       // its place in the entity tree
    PWC_SEND_CONFIG_FUNC send_config;      // its replay, or none
    uint32_t user_data_size;               // at least the common part
};
// The common Init: inhibited (OK, *inhibited set) without the card; else the user data, the
// replay, the tree slot and the link's service access point. The caller's own start-up work
// follows, then PWC_TABLE_init_done.
int PWC_TABLE_init(ENTITY_ID id, const PWC_TABLE_DEF &def, bool *inhibited);
int PWC_TABLE_init_done(ENTITY_ID id, const PWC_TABLE_DEF &def);
int PWC_TABLE_terminate(ENTITY_ID id);

// A report of the card and the table's handler of it (the frame is released by the caller).
struct PWC_TABLE_REPORT {
    uint32_t type;
    int (*handler)(ENTITY_ID id, COM_NOTIFY_DATA *comm);
};
// The part of a Notify for a frame of the card (type 5): the cookie checked, the frame
// checked, the replies of the table's own requests given to the waiting requester, reports
// to their handlers, any other type logged with the table's tag ("TDM_PORTS"); the frame is
// always released. The handler's result.
int PWC_TABLE_notify_frame(ENTITY_ID id, uint32_t cookie, void *data, const char *tag,
                           std::span<const uint32_t> replies, std::span<const PWC_TABLE_REPORT> reports);
// The line of a notification type the table does not take; ERROR.
int PWC_TABLE_invalid_notification(ENTITY_ID id, int type);

// The start of a command: the shell's trailing empty word dropped from *argc. True when the
// last word is "--help", with *position its place (1 for the first argument): the caller
// prints that position's help and returns.
bool PWC_TABLE_wants_help(int *argc, char **argv, int *position);
// Lets the table's shows of its stored rows run while the table is inhibited, for every
// session that may run them (a unit without the card keeps its rows). ERROR, logged, at the
// first name the type has no command of.
int PWC_TABLE_shows_read_stored_rows(const char *type, std::initializer_list<const char *> shows);
// Refuses a command with a DM error; ERROR.
int PWC_TABLE_refuse(int code);
// The common mutex for a command or a card-sending hook; none (logged) when the table has no
// user data (it is inhibited) or the lock fails.
PWC_COMMON_USER_DATA *PWC_TABLE_lock(ENTITY_ID id, const char *file, const char *function, int line);
void PWC_TABLE_unlock(PWC_COMMON_USER_DATA *user_data, const char *function, int line);
// 1 when the host-card state is ready.
int PWC_TABLE_card_ready();
// The refusal of a command that must message a card that is not ready (no DM error); ERROR.
int PWC_TABLE_card_not_ready();
// Recovery mode: 1 enabled, 0 disabled, -1 unreadable (logged).
int PWC_TABLE_recovery_mode();

// The gate of a card-sending set hook: OK with *send set when the value must go to the card;
// OK without it while the instance is being restored or in recovery mode; ERROR with 9800
// when the card is not ready.
int PWC_TABLE_set_hook_gate(ENTITY_ID id, bool *send);

// One configuration request on the SET pool and its reply: ERROR when it could not be sent
// or was not answered (logged), or when the card refused it (analysed: log line, DM error).
int PWC_TABLE_send(ENTITY_ID id, int instance, const void *message, uint32_t size, uint32_t type);

// The replay of a table: rows 1..rows in order, each one the table sends (send_row gives 1
// when it sent the row, 0 when the row is not on the card, -1 on a failure it has logged),
// under the common mutex; the first failure ends it. `function` names the replay in its
// debug lines.
int PWC_TABLE_replay(ENTITY_ID id, const char *function, int rows, int is_validation,
                     int (*send_row)(ENTITY_ID id, int row, int is_validation));

// A table's PM records by name: interval 0 read, the current interval written, the current
// interval closed; a failure is logged naming the table's source file.
int PWC_TABLE_pm_read(ENTITY_ID id, const char *file, const char *name, void *record);
int PWC_TABLE_pm_write(ENTITY_ID id, const char *file, const char *name, const void *record);
int PWC_TABLE_pm_push(ENTITY_ID id, const char *file, const char *name);
// The size of a PM report: the last flag, the count, then count elements of element_size
// bytes. True with *count; false, logged with at_least or exact (each given the expected and
// the received size), when the report does not hold that.
bool PWC_TABLE_pm_report_size_ok(uint32_t size, const uint8_t *payload, uint32_t element_size, const char *at_least,
                                 const char *exact, uint32_t *count);
// Holds a table's mutex (its PM mutex) for a scope.
class PWC_TABLE_MUTEX_HOLD {
  public:
    explicit PWC_TABLE_MUTEX_HOLD(pthread_mutex_t *mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~PWC_TABLE_MUTEX_HOLD() { pthread_mutex_unlock(mutex_); }
    PWC_TABLE_MUTEX_HOLD(const PWC_TABLE_MUTEX_HOLD &) = delete;
    PWC_TABLE_MUTEX_HOLD &operator=(const PWC_TABLE_MUTEX_HOLD &) = delete;

  private:
    pthread_mutex_t *mutex_;
};

// "dump-user-data" of a table: the common user data.
int PWC_TABLE_dump_user_data_cmd(uint32_t id, int argc, char **argv);
