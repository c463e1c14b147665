// Shared by the files of the far-end mirror: the module data, the message senders and
// receive path, the mirroring of the pair table, and the execution of the far end's
// requests. Module data are atomics written as each function says; no lock of this
// module is held across an engine call.
#pragma once

#include "Remote/Remote.h"
#include "Remote/remote_msg.h"

#include <atomic>
#include <cstdint>

struct COM_FRAME;

#define ENTITY_REMOTE_IDU_PATH "platform/remote-idu"
#define REMOTE_IDU_TYPE "remote-idu"

// "entity-debug" bits of the instance.
#define REMOTE_DBG_INIT 0x1000000u
#define REMOTE_DBG_CONNECTION 0x10000000u
#define REMOTE_DBG_ATPC 0x20000000u
#define REMOTE_DBG_STATE 0x40000000u
#define REMOTE_DBG_MSG 0x80000000u

enum { REMOTE_STATE_INIT = 1, REMOTE_STATE_CONNECTED = 2, REMOTE_STATE_DISCONNECTED = 3 };
enum { REMOTE_COMM_DOWN = 0, REMOTE_COMM_UP = 1 };
#define REMOTE_LOW_PRIORITY_GET_SET_CO 256
#define REMOTE_APPLICATION_RM_TIME 5000

struct REMOTE_DATA {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<int> state{REMOTE_STATE_INIT};  // written by Init and the state machine only
    std::atomic<bool> process_done{false};      // the full send ran for this connection
    std::atomic<uint32_t> ticks{0};
    std::atomic<uint32_t> counter_co{0}, counter_cl{0};
};
REMOTE_DATA &REMOTE_data();

int REMOTE_log_unexpected(const char *call, int line);

// Messages and channels (remote_comm.cpp).
COM_FRAME *REMOTE_create_comm_message(ENTITY_ID id, uint32_t msg_class, uint32_t msg_id, uint32_t operation,
                                      const char *path, int len, const void *data);
int REMOTE_send_set_int_to_remote_over_connection_oriented_channel(ENTITY_ID id, const char *path, uint32_t value);
int REMOTE_send_set_int_to_remote_over_connection_less_channel(ENTITY_ID id, const char *path, uint32_t value);
int REMOTE_send_get_int_to_remote_over_connection_oriented_channel(ENTITY_ID id, const char *path);
int REMOTE_send_get_int_to_remote_over_connection_less_channel(ENTITY_ID id, const char *path);
// A frame for link 2, which takes it over whatever the outcome: handed to the link now or
// once the link has room, in the order given; a frame with a key takes the place of a waiting
// frame of the same key. -1 when it was handed at once and the link refused it.
int REMOTE_send_co_frame(COM_FRAME *frame, const char *key, const char *sender);
// Hands the waiting frames of link 2 on while it has room (drops them while not connected).
void REMOTE_send_waiting_co_frames();
// The set or get sender of a link (2 or 3).
int REMOTE_send_set_int(ENTITY_ID id, int link, const char *path, uint32_t value);
int REMOTE_send_get_int(ENTITY_ID id, int link, const char *path);
// A received frame of link 2 or 3; the frame is freed here whatever the outcome.
int REMOTE_Rx_comm_packet(ENTITY_ID id, int link, COM_FRAME *frame);
int REMOTE_Rx_set_get_low_priority_notify_handle(ENTITY_ID id, const void *payload);

// Request execution and routing (remote_exec.cpp). A request outside what the far end may
// touch is refused without a reply (-1) and logged once per path.
int REMOTE_process_set_request_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg, bool connection_oriented);
int REMOTE_process_get_request_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg, bool connection_oriented);
int REMOTE_process_get_reply_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg);
int REMOTE_check_route_param_to_main_board(int *send_to_main, int *slot);
int REMOTE_check_if_main_param_set(const char *name, int *result);
int REMOTE_check_if_main_param_get(const char *name, int *result);

// Mirroring (remote_mirror.cpp).
int REMOTE_process_connection(ENTITY_ID id);
int REMOTE_send_one_second_to_remote(ENTITY_ID id);
int REMOTE_send_ten_second_to_remote(ENTITY_ID id);
int REMOTE_mirror_notification(ENTITY_ID id, uint32_t cookie, int index, uint32_t value);
int REMOTE_send_cmd_to_farlinkd(ENTITY_ID id, const char *command, const char *name, int32_t value);
int Remote_get_local_unit_mode(uint32_t *mode);
// The local entity path and parameter name a far end's request may set or read (the
// targets of the set hooks); 1 when (entity, name) is one of them.
int REMOTE_is_mirror_target(ENTITY_ID entity, const char *name);
// 1 when name is one of the mirror parameters of the remote-idu instance.
int REMOTE_is_mirror_param(const char *name);
// The hooks of the mirror parameter of a row of the pair table (0-based; instantiated in
// remote_mirror.cpp for the rows that have them).
template <int ROW> int REMOTE_row_set(ENTITY_ID id, int index, uint32_t value);
template <int ROW> int REMOTE_row_get(ENTITY_ID id, int index, uint32_t *value);
template <int ROW> int REMOTE_row_test(ENTITY_ID id, int index, uint32_t value);

// The entity (remote_idu.cpp).
int REMOTE_update_remote_led(ENTITY_ID id);
int REMOTE_check_communication(ENTITY_ID id);
