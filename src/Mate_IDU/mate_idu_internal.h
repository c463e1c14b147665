// What the files of the protection module share: the protection record of the instance,
// the module's words and the functions one file gives another. Not for other modules.
#pragma once

#include "Mate_IDU/mate_proto.h"
#include "engine/engine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

typedef uint32_t ENTITY_ID;

enum { STATE_EMPTY = 0, STATE_IDLE = 1, STATE_WAIT = 2, STATE_DETERMINE = 3 };
enum { TRIGGER_NONE = 0, TRIGGER_DISABLE = 1, TRIGGER_ENABLE = 2, TRIGGER_CHANNEL_OK = 3, TRIGGER_CHANNEL_FAIL = 4,
       TRIGGER_TIMER = 5 };
enum { ROLE_REPORT = 0, ROLE_DECISION = 1 };
// Switch causes of the software.
enum { CAUSE_SW_ENABLE = 13, CAUSE_SW_DISABLE = 14, CAUSE_SW_WARM = 15, CAUSE_SW_MISMATCH = 16 };
// Kinds of the module's own notifications (and of the datagrams they become).
enum { KIND_SET = 0, KIND_COMMAND = 6, KIND_KEEP_ALIVE = 13, KIND_SINGLE_SET_IN = 14, KIND_SET_IN = 15,
       KIND_COMMAND_IN = 16, KIND_VREX_CRC_GET = 27, KIND_VREX_CRC_REPLY = 28, KIND_GET = 29, KIND_BANNER_CRC_GET = 30,
       KIND_BANNER_CRC_REPLY = 31, KIND_BRIDGE_CRC_GET = 32, KIND_BRIDGE_CRC_REPLY = 33, KIND_GET_IN = 34,
       KIND_LAST = 38, KIND_CONFIG_LOG_TEXT = 39 };
// The module's own notification that ends a discard of what was queued for the mate.
enum { KIND_DISCARD_MARK = 41 };
// Bits of the mismatch and pending-reply words.
enum : uint32_t {
    MISMATCH_VREX_CRC = 0x1, MISMATCH_BANNER_CRC = 0x2, MISMATCH_BRIDGE_CRC = 0x4, MISMATCH_SYNC_FILES = 0x100,
    MISMATCH_SYNC_BRIDGE = 0x200, MISMATCH_SYNC_FILE = 0x400, MISMATCH_WRITE_DISK = 0x800,
};

// The protection record of the mate-idu instance. Words read by other threads are atomic;
// the reply wait uses its own mutex.
struct state_context {
    std::atomic<int> local_role{0};
    std::atomic<int> activity{1};
    std::atomic<int> warm_boot_pending{0};
    std::atomic<int> mode_determined{0};
    std::atomic<int> udp_operative{0};
    std::atomic<int> copy_in_progress{0};
    std::atomic<int> switch_in_progress{1};
    std::atomic<int> udp_socket{-1};
    int init_timer_active = 0;
    int init_timer_count = 1;
    std::atomic<int> missed_keep_alives{1};
    int trigger = TRIGGER_NONE;
    int previous_state = STATE_EMPTY;
    std::atomic<int> next_state{STATE_IDLE};
    std::atomic<int> check_mismatch{1};
    std::atomic<uint32_t> admin{3};
    std::atomic<uint32_t> mode{1};
    std::atomic<uint32_t> hw_begin{0}, hw_end{0}, sw_begin{0}, sw_end{0};
    // Engine-clock microseconds of the last interrupt, its outdoor-unit request and its
    // bridge request (the timing report).
    std::atomic<uint32_t> isr_time{0}, odu_time{0}, bridge_time{0};
    std::atomic<int> slot_role_2p2{0};  // 1 master (slot 1), 2 slave (slot 2), 0 neither
    std::atomic<int> state_2p2{0};      // 3 once 2+2 runs
    std::atomic<uint32_t> mismatch_flags{0};
    // Replies still awaited; cleared by the listener under reply_mutex before it wakes the
    // waiter.
    uint32_t pending_flags = 0;
    std::mutex reply_mutex;
    std::condition_variable reply_cv;
    std::atomic<uint32_t> sync_requests_received{0};
    std::atomic<uint32_t> sync_requests_sent{0}, sync_send_errors{0};
    // Set when this unit goes down for a reset: the instance is inhibited and the mate's
    // requests that still come are left unserved by plan.
    std::atomic<int> resetting{0};
};

// Module words.
extern std::atomic<ENTITY_ID> mate_idu_instance;
extern state_context *mate_ctx;
// 1 while the switch-over interrupt prints its timing report.
extern std::atomic<int> mate_timing_report;
// The instance's engine: its compute (the state machine), its notifications and the
// switch-overs run there one at a time, so a read of the FPGA activity and the switch-over
// that follows it, the interrupt's switch-over and a radio-features change never interleave
// and hold no mutex across their engine calls. None before the instance is made.
DM_Engine *mate_engine();
// Runs f on the instance's engine and returns its result; in place on that thread, before
// the engines start and without an instance.
template <class F>
int mate_serial(F &&f)
{
    return DM_RunOnEngineCall(mate_engine(), f);
}

int mate_log_unexpected(const char *call, int line);

// The mate's identity on the protection FPGA (mate_com.cpp).
int MATE_COM_init(ENTITY_ID id);
int MATE_COM_update_local_ip(ENTITY_ID id);
int MATE_COM_update_local_mac(ENTITY_ID id);
int MATE_COM_clear_mate_info(ENTITY_ID id);
int MATE_COM_check_status(ENTITY_ID id);
uint8_t MATE_COM_get_fpga_channel_status();
// The 2+2 links (mate_idu_entity.cpp). The mate's ready bit as the protection reads it (under
// 2+2 it counts as set); 0 or -1. The mate link's status, 0 up: on the 2+2 slave the master
// in slot 1 tells (its "master-communication-status" 1), elsewhere the FPGA channel. The
// master's view: 1 on the 2+2 master while 2+2 runs with the channel up; another unit reads
// slot 1's over the shelf's remote access (0 without it; -1 when that read fails).
int MATE_IDU_mate_ready_bit(uint8_t *ready);
uint8_t MATE_IDU_channel_status();
int MATE_IDU_master_comm_status(uint32_t *value);
int MATE_COM_str_to_mac(uint8_t *mac, const char *text);

// The protection states (mate_idu_state.cpp).
int state_machine_hndl(ENTITY_ID id);
// The text of a switch cause (0..16), "" for another.
const char *mate_switch_cause_text(uint32_t cause);
// The software's switch-over to the activity (0 active, 1 standby); runs on the instance's
// engine (mate_serial).
int switch_over_handler(uint32_t cause, uint32_t activity);
void *switch_over_isr(void *arg);
int MATE_IDU_set_protection_access(ENTITY_ID id, uint32_t admin);
int MATE_IDU_global_subscribe(ENTITY_ID id, bool on);
// 1 when the FPGA's mode equals "protection-mode", 0 otherwise or when one cannot be read.
int MATE_IDU_is_protection_mode_synced(ENTITY_ID id);
// The periodic comparison of the hardware's and the software's mode, from the compute tick:
// the fifth disagreement in a row puts the software to the hardware's mode.
int MATE_IDU_sync_check_tick(ENTITY_ID id);

// The mate protocol (mate_idu_link.cpp).
void *rx_udp_thread(void *arg);
int MATE_IDU_set_mate_address(uint32_t address, uint16_t port);
int MATE_IDU_send_msg_to_mate(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, int kind,
                              const void *input, uint32_t input_len);
void MATE_IDU_keep_alive_tick(ENTITY_ID id);
// Waits until none of the mask's bits is pending or the seconds passed; 0, or the wait's
// error (a time-out is logged). Marking bits pending is the requester's part.
int MATE_IDU_wait_mate_reply(state_context *ctx, uint32_t mask, int seconds);
void MATE_IDU_mate_replied(state_context *ctx);
void MATE_IDU_set_pending(state_context *ctx, uint32_t mask);
// The change log's mate flag: 1 on the active unit of a 1+1 pair, 2 otherwise.
void MATE_IDU_set_config_log_mate_flag(state_context *ctx);
int MATE_IDU_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                           void *data);
void mate_communication_state_was_changed(ENTITY_ID id, int state);
// Drops the traffic for the mate that is queued on the instance now (pushes, requests and
// replies of the mate protocol) when it comes up; the instance's other notifications (the
// sets and alarms it subscribes to) are still delivered. 0, or -1 when the mark that ends
// the discard cannot be queued (nothing is dropped then).
int MATE_IDU_discard_queued(ENTITY_ID id);
// A record of the local configuration change log (the set of "copy-text-to-standby"): on the
// active unit of a 1+1 pair its text goes to the mate's log. 0, or -1 when it cannot be sent.
int MATE_IDU_config_log_text_add_handle(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t cookie,
                                        const void *data);
// Sets an integer of the mate unit through the shelf's remote access (the mate's slot,
// 5000 ms); the remote call's result.
int RH_send_set_to_mate(const char *path, uint32_t value, uint32_t access);

// The status reports and the hardware/software check of the debug commands
// (mate_idu_status.cpp); they print to the command's client. The check prints every
// disagreement as a "HW_SW_MISMATCH:" line and returns -1 when there was one.
void show_state_context();
void show_fpga_regs_status();
void show_fpga_switch_table_status();
void show_protection_status(ENTITY_ID id);
int check_hw_sw_mismatches(ENTITY_ID id);

// Radio features and privileges (mate_idu.cpp).
int set_radio_features_params_flags(int is_synched);
int set_mute_tx_and_local_remote(uint32_t action);
int MATE_IDU_set_protection_led(int color, int on);
// restore 1: the 2+2 slave's script command and the shared frequencies writable again;
// 0 (on becoming active under 2+2): read-only where the master alone sets them. 0, or -1
// at the first step that fails (the earlier ones stay).
int MATE_IDU_protection_2p2_change_expetional_param_privilege(ENTITY_ID id, int restore);

// Revertive protection (mate_revertive.cpp). Init runs it first; afterwards everything runs
// on the instance's notify engine.
enum { REVERTIVE_STEP_CONFIG = 0, REVERTIVE_STEP_ENABLE = 1, REVERTIVE_STEP_PRIMARY = 2, REVERTIVE_STEP_TIMER = 3 };
// Subscription cookies of the revertive inputs.
enum : uint32_t {
    REVERTIVE_COOKIE_IP_ADDRESS = 7, REVERTIVE_COOKIE_ADMIN = 10, REVERTIVE_COOKIE_MATE_IP = 11,
    REVERTIVE_COOKIE_DIVERSITY = 12, REVERTIVE_COOKIE_ROLE = 13, REVERTIVE_COOKIE_LOCKOUT = 14,
    REVERTIVE_COOKIE_FORCE = 15, REVERTIVE_COOKIE_MODE = 16, REVERTIVE_COOKIE_REVERTIVE_ADMIN = 17,
    REVERTIVE_COOKIE_PRIMARY = 18, REVERTIVE_COOKIE_MIN_TIMER = 19, REVERTIVE_COOKIE_MAX_TRIES = 20,
    REVERTIVE_COOKIE_MULTIPLIER = 21, REVERTIVE_COOKIE_TIMER = 22,
};
// Cookies of the other subscriptions.
enum : uint32_t {
    COOKIE_EXC_BER = 6, COOKIE_HW_ADDRESS = 8, COOKIE_EXT_ALARM = 9, COOKIE_CONFIG_LOG_TEXT = 26,
    COOKIE_MULTI_RADIO_ADMIN = 27,
};
// The module's own notification that runs the enable check on the notify engine.
enum { KIND_REVERTIVE_CHECK = 40 };
void revertive_hsb_init();
void revertive_hsb_step(int step);
void revertive_check_enable();
void revertive_set_admin(uint32_t admin, uint32_t revertive_admin);
// true when the primary-active flag changed.
bool revertive_update_primary(uint32_t admin, uint32_t mode, uint32_t primary);
// A subscribed set (cookie, new value) for the revertive part; 0, or -1 when an input of
// the step cannot be read.
int MATE_REVERTIVE_notify(ENTITY_ID id, uint32_t cookie, uint32_t value);
// The compute tick's protection-ready bit: a change runs the enable check.
void MATE_REVERTIVE_ready_tick(ENTITY_ID id, uint8_t local_ready);
