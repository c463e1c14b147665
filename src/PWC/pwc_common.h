// The layer every pseudowire-card entity talks to the card through: the entities' common
// user data and their entity-id tree, two pools of request slots, request ids, a request
// sent and its caller blocked until the matching reply or a deadline, messages without
// reply, the checks and matching of what the card sends back, reply statuses turned into
// engine errors, one entity mutex that serialises configuration work, the message trace,
// print helpers, the MAC viewer and the card simulation of the pwc entity.
// Results are 0 (OK) / -1 (ERROR) unless said otherwise; failed checks write the check line.
#pragma once

#include "PWC/pwc_wire.h"

#include <cstdint>
#include <pthread.h>
#include <type_traits>
#include <vector>

typedef uint32_t ENTITY_ID;
struct COM_NOTIFY_DATA;
struct DM_PARAM;

// The words of a table's user data that a client thread sets and the compute thread reads
// or counts down (the cache timers and the rows they were filled for): relaxed atomic
// reads and writes of plain words.
inline uint32_t PWC_COMMON_load(const uint32_t &field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
inline int32_t PWC_COMMON_load(const int32_t &field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
template <typename T> inline void PWC_COMMON_store(T &field, std::type_identity_t<T> value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}
// One tick of such a timer: one less, 0 staying 0; a value a client set meanwhile is what
// the next tick counts from, never overwritten by the old one less.
void PWC_COMMON_count_down(uint32_t *field);

// The pwc entity's instance; its parameters gate every card entity.
#define PWC_PATH "/interfaces/pwc"

// Host-card states, the values of "host-card-comm-status".
enum PWC_OPERATIONAL_STATE : uint32_t {
    PWC_OPER_STATE_INIT = 0,
    PWC_OPER_STATE_KEEP_ALIVE = 1,
    PWC_OPER_STATE_CONF_UPLOADING = 2,
    PWC_OPER_STATE_CONF_VALIDATION = 3,
    PWC_OPER_STATE_READY = 4,
};

// A row query's answer for a row id that names no row.
#define PWC_COMMON_INVALID_INSTANCE (-1)

// Values of the card entities' enable/disable parameters ("simulation-mode", "recovery-mode").
#define PWC_PARAM_ENABLE 2
#define PWC_PARAM_DISABLE 3

// "entity-debug" bits of the card entities.
#define PWC_DEBUG_NO_PERIODIC_TRACE 0x800000u
#define PWC_DEBUG_TRACE_DUMP 0x1000000u
#define PWC_DEBUG_TRACE 0x2000000u
#define PWC_DEBUG_CONFIG 0x200000u
#define PWC_DEBUG_INIT 0x20000000u

// The instance ids of all card entities, each written by that entity's Init (0 until then).
struct PWC_ENTITY_TREE {
    uint32_t pwc_id;
    uint32_t tdm_ports_id;
    uint32_t ds0_bundles_id;
    uint32_t eth_port_id;
    uint32_t pw_profiles_id;
    uint32_t pws_id;
    uint32_t tunnels_id;
    uint32_t tunnel_groups_id;
    uint32_t soam_id;
    uint32_t clock_1588_id;  // no entity: stays 0
};

// An entity's replay of its configuration to the card (uploading, or validating).
typedef int (*PWC_SEND_CONFIG_FUNC)(ENTITY_ID id, int is_validation);

// The head of every card entity's user data; an entity's own fields follow it.
struct PWC_COMMON_USER_DATA {
    pthread_mutex_t *entity_mutex;  // the one of all card entities
    char *last_locking_function;    // shared, at most 49 characters
    int32_t *last_locking_line;     // shared
    uint8_t sapId;                  // a PWC_MODULE
    PWC_SEND_CONFIG_FUNC send_config_to_card;  // none until the entity's Init sets it
    uint32_t is_root;               // 1 for the pwc entity
    PWC_ENTITY_TREE *tree;          // the pwc entity's, shared
    uint32_t compute_ticks;         // kept by the entity itself
};

// Request slots. The SET pool holds requests that change or validate configuration (one at
// a time), the GET pool status and statistics reads.
enum PWC_REQUEST_POOL_INDEX {
    PWC_REQUEST_POOL_SET = 0,
    PWC_REQUEST_POOL_GET = 1,
};
#define PWC_SET_QUEUE_SIZE 1
#define PWC_GET_QUEUE_SIZE 5

enum PWC_REQUEST_STATE : int32_t {
    PWC_REQUEST_IDLE = 0,      // allocated, not sent yet
    PWC_REQUEST_WAITING = 1,   // waiting for the reply
    PWC_REQUEST_MATCHING = 2,  // a reply with its id is being matched, or was bad
    PWC_REQUEST_COMPLETE = 3,
};

struct PWC_REQUEST {
    int32_t allocated;
    pthread_cond_t condition;  // on the monotonic clock
    pthread_mutex_t mutex;     // held by the caller from allocation until it waits
    uint32_t id;
    int32_t state;
    void *response;  // the caller's
    uint32_t response_size;
    int32_t response_status;
    uint32_t original_message_type;
    int32_t replied;  // the reply was stored: the waiter's wake-up is not spurious
};

struct PWC_REQUEST_POOL {
    uint32_t size;
    PWC_REQUEST *requests;
    pthread_mutex_t mutex;
    pthread_cond_t condition;  // a slot was returned
};

// The pwc entity's user data begins so; its own fields follow. Lock order: pool mutex, then
// slot mutex; the request id mutex alone.
struct PWC_ROOT_USER_DATA {
    PWC_COMMON_USER_DATA common;
    PWC_REQUEST_POOL request_pools[2];
    uint32_t next_request_id;
    pthread_mutex_t next_request_id_mutex;
};

// Serialises the changes of the host-card state (tests and changes under it).
extern pthread_mutex_t gPWC_operational_state_mutex;

// ---------------------------------------------------------------------------------------
// Start, user data and the card's facts

// Once, when the card entity types are created: the shared mutexes and the unit's TDM
// interface type (platform/inventory).
int PWC_COMMON_init();
// 1 when the unit's TDM interfaces are E1.
int PWC_COMMON_is_e1_mode();
// The host-card state; 4 (logged) when it cannot be read.
uint32_t PWC_COMMON_get_operational_state();
int sPWC_COMMON_set_operational_state(uint32_t state);
// "/interfaces/pwc/recovery-mode" from memory.
int PWC_COMMON_get_recovery_mode(uint32_t *value);
// The pwc entity's user data and instance, from its init_user_data to its free_user_data
// (none and 0 otherwise).
PWC_ROOT_USER_DATA *sPWC_COMMON_root_user_data();
ENTITY_ID sPWC_COMMON_root_id();
// An entity error line: syslog "<entity name> entity: " and the formatted message (which
// carries its own quotes).
void PWC_COMMON_entity_log(ENTITY_ID id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Raises (1) or clears (0) "/interfaces/pwc/pwc-config-mismatch".
int PWC_CONF_MISMATCH_alarm(int raise);
// The card's capacity from "platform/daughter-board/hardware": 1 for the low-cost card (6),
// else 0.
int PWC_get_card_capacity(uint32_t *capacity);
// 1 for the full card, 0 for the low-cost one; the full card when the hardware is unreadable.
int PWC_is_full_card();
// The get hook of the clock parameters: the parameter's default on the low-cost card, its
// stored value on the full one.
int PWC_COMMON_clock_param_get(ENTITY_ID id, int instance, uint32_t *value);

// A zeroed user data of user_data_size bytes (at least the common part; the pwc entity's at
// least PWC_ROOT_USER_DATA) attached to the instance: the root's with its tree and request
// pools, a child's with its parent's tree. None (logged) on failure.
PWC_COMMON_USER_DATA *PWC_COMMON_init_user_data(ENTITY_ID id, uint32_t user_data_size, uint8_t sapId,
                                                uint32_t is_root);
// The Terminate work of every card entity: releases what init_user_data made.
int PWC_COMMON_free_user_data(ENTITY_ID id);
PWC_ENTITY_TREE *PWC_COMMON_get_entity_tree(ENTITY_ID id);

// ---------------------------------------------------------------------------------------
// Requests, messages and what the card sends back

// Sends the request on the entity's service access point and blocks until its reply (whose
// payload must be reply_size bytes, copied into reply) or the deadline: 3 s in state ready,
// 10 s otherwise (engine error 9801). On 0 *status is the card's status word.
int PWC_COMMON_send_packet_and_wait(ENTITY_ID id, const void *message, uint32_t message_size, uint32_t message_type,
                                    void *reply, uint32_t reply_size, uint32_t *status, int pool_index);
// Sends a message that gets no reply (request id 0).
int PWC_COMMON_send_unsolicited_packet(ENTITY_ID id, const void *message, uint32_t message_size,
                                       uint32_t message_type, uint32_t priority);
// Checks a received frame (size before any field) and traces it; *message_type its type.
// On -1 the frame is released (and the payload's frame cleared): the caller returns at once.
int PWC_COMMON_begin_receive_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify, uint32_t *message_type);
// The header and payload of a frame the begin handler accepted.
int PWC_COMMON_get_message(const COM_NOTIFY_DATA *comm_notify, PWC_MESSAGE_HEADER *header, const uint8_t **payload);
// Hands a reply to its waiting request; a late or unknown one is dropped (a successful one
// of a set type raises "pwc-config-mismatch"). 0 unless the frame or header is missing.
int PWC_COMMON_response_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify);
// Releases the frame.
int PWC_COMMON_end_receive_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify);
// A non-zero status becomes its log line and engine error (9802 to 9805); 257 on a set also
// raises "pwc-config-mismatch". Both return 0: the caller fails its operation.
int PWC_COMMON_analyze_set_reply_status(ENTITY_ID id, int instance, uint32_t status, uint32_t message_type);
int PWC_COMMON_analyze_get_reply_status(ENTITY_ID id, int instance, uint32_t status, uint32_t message_type);

// Composes the header and sends one message on the entity's service access point (urgently
// for a non-zero priority), or hands it to the card simulation while the pwc entity's
// "simulation-mode" is enabled.
int sPWC_compose_packet_and_send(ENTITY_ID id, uint32_t request_id, const void *payload, uint32_t size, uint32_t type,
                                 uint32_t priority);
// The trace of one message under the instance's "entity-debug" bits; -1 without a header.
int sPWC_COMMON_log_pwc_message(ENTITY_ID id, int direction, const PWC_MESSAGE_HEADER *header, const uint8_t *data,
                                uint32_t data_size);
// The built-in card: 1 and the reply (header made a reply, *payload its payload) when the
// card would answer the message, 0 when it would not.
int sPWC_COMMON_simulate_card_response(ENTITY_ID id, PWC_MESSAGE_HEADER *header, std::vector<uint8_t> *payload);

// ---------------------------------------------------------------------------------------
// The entity mutex (not recursive, one for all card entities): a second lock by its holder
// and an unlock by another thread are refused and logged.
int PWC_COMMON_entity_mutex_lock(PWC_COMMON_USER_DATA *user_data, const char *function, int line);
int PWC_COMMON_entity_mutex_unlock(PWC_COMMON_USER_DATA *user_data, const char *function, int line);

// ---------------------------------------------------------------------------------------
// Printing and MAC addresses

// A CLI table's separator line under its header.
int PWC_COMMON_print_table_header_separator(int columns, const int *widths);
// Prints the entity's common user data; the user data, or none.
PWC_COMMON_USER_DATA *PWC_COMMON_print_user_data(ENTITY_ID id);
// "aa:bb:cc:dd:ee:ff" into six bytes; -1 for a malformed address.
int PWC_COMMON_parse_mac_addr(const char *text, uint8_t mac[6]);
// The viewer of 6-byte MAC buffer parameters.
int PWC_COMMON_mac_addr_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
