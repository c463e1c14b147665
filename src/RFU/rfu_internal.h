// Shared by the outdoor unit module's files only: parameter classes, debug masks, message
// types, the module state and the functions one file gives the others.
#pragma once

#include "RFU/RFU.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct COM_FRAME;
struct DM_Timer;
struct DB;

// Parameter classes (bits of the creation flags): which models have a parameter.
enum : uint32_t {
    RFU_NO_DISC_CLR_PARAM = 0x4000,
    RFU_TOBRIN_PARAM = 0x20000,
    RFU_PELLITE_PARAM = 0x40000,
    RFU_CORVANE_PARAM = 0x80000,
    RFU_WEND_PARAM = 0x100000,
    RFU_COMMON_PARAM = 0x200000,
    STBY_RADIO_CFG_PARAM = 0x1000,
    BLOCKED_ON_STBY_PARAM = 0x8000,
    PERMIT_CMD_ON_STBY = 0x2000,
};

// Debug masks of the rfu instance's "entity-debug".
enum : uint32_t {
    RFU_STATE_DEBUG_FLAG = 0x80000000,
    RFU_COMM_DEBUG_FLAG = 0x40000000,
    RFU_PM_DEBUG_FLAG = 0x20000000,
    RFU_GUI_DEBUG_FLAG = 0x10000000,
    RFU_NOTIFICATIONS_DEBUG_FLAG = 0x08000000,
    RFU_FCP_DEBUG_FLAG = 0x04000000,
    RFU_COMM_ATPC_DEBUG_FLAG = 0x02000000,
    RFU_COMM_FCP_DEBUG_FLAG = 0x01000000,
    RFU_COMM_CL_DEBUG_FLAG = 0x00800000,
    RFU_ALARM_DEBUG_FLAG = 0x00400000,
    RFU_SET_INT_DEBUG_FLAG = 0x00200000,
    RFU_MUTE_DEBUG_FLAG = 0x00100000,
    RFU_ATPC_OVERRIDE_DEBUG_FLAG = 0x00080000,
    RFU_RSL_TRAP_DEBUG_FLAG = 0x00020000,
};

// Message types of the reliable link (0) and the fast general message of link 1.
enum : uint16_t {
    RFU_COMM_GET_INT_REQ = 1,
    RFU_COMM_GET_STR_REQ = 2,
    RFU_COMM_SET_INT_REQ = 3,
    RFU_COMM_SET_STR_REQ = 4,
    RFU_COMM_KEEP_ALIVE_REQ = 5,
    RFU_COMM_ALARM = 6,
    RFU_COMM_RFI_TERMINAL = 10,
    RFU_COMM_FPGA_UPLOAD_ACK = 20,
    RFU_COMM_FPGA_UPLOAD_NACK = 21,
    RFU_COMM_FPGA_UPLOAD_START = 65,
    RFU_COMM_FPGA_UPLOAD_END = 66,
    RFU_COMM_FPGA_UPLOAD_DATA = 67,
    RFU_COMM_GUI_DIRECT_COMMAND = 240,
    RFU_COMM_DEBUG_DSP_COMMAND = 241,
    RFU_COMM_GET_INT_RSP = 0x8001,
    RFU_COMM_GET_STR_RSP = 0x8002,
    RFU_COMM_SET_INT_RSP = 0x8003,
    RFU_COMM_SET_STR_RSP = 0x8004,
    RFU_COMM_KEEP_ALIVE_RSP = 0x8005,
    RFU_COMM_FAST_GENERAL_MESSAGE = 80,
};
enum : uint8_t {
    RFU_COMM_GFM_MSE = 1,
    RFU_COMM_GFM_PD_3RD_ORDER_NL = 2,
    RFU_COMM_GFM_PD_3RD_ORDER_NL_ACK = 3,
    RFU_COMM_GFM_QAM = 4,
    RFU_COMM_GFM_PD_5TH_ORDER_NL = 5,
    RFU_COMM_GFM_PD_5TH_ORDER_NL_ACK = 6,
    RFU_COMM_GFM_QAM_ACK = 7,
};
constexpr int RFU_FCP_MAX_NUM_WORDS_FOR_OPCODE = 5;
constexpr int RFU_MAX_ITEMS = 4;

// Values shared by the module's files.
enum : uint32_t { RFU_ENABLE = 2, RFU_DISABLE = 3, RFU_OFF = 0, RFU_ON = 1 };
enum : uint32_t { COMMUNICATION_STATUS_CONNECTED = 2, COMMUNICATION_STATUS_DISCONNECTED = 3 };
enum : uint32_t { RFU_COMM_STATE_INIT = 1, RFU_COMM_STATE_CONNECTED = 2, RFU_COMM_STATE_DISCONNECTED = 3 };
constexpr uint32_t LAST_CFG_PARAMETER_SENT_VALUE = 2;
constexpr int RFU_STR_PARAM_MAX_SIZE = 65;

#define ENTITY_RFU "rfu"
#define ENTITY_RFU_PATH "/radio/rfu"

// The "returned unexpected value" line of the module; -1.
int RFU_log_unexpected(const char *file, const char *call, int line);
// What a module that has not joined the unit yet would have taken: logged once per kind and
// dropped; -1 when the caller must fail, as it would without that module.
int RFU_not_available(const char *what);

// The four families the schedule, the connection process and the visibility test by;
// -1 (logged) when a predicate fails.
struct RFU_FAMILY {
    uint32_t wend = 0, corvane = 0, pellite = 0, tobrin = 0;
};
int RFU_read_family(RFU_FAMILY *f);
// Asks the unit for up to four values (a GET_INT request); -1 (logged) on a failed send.
int RFU_ask(ENTITY_ID id, const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr);

// ids (rfu_ids.cpp)
int RFU_COMM_init_par_ids_conversion_db(ENTITY_ID id);
int RFU_COMM_convert_new_id_to_old(ENTITY_ID id, const char *name, uint16_t *rfu_id);
int RFU_COMM_convert_old_id_to_new(ENTITY_ID id, const char **name, uint16_t rfu_id);
int RFU_COMM_show_param_flags(uint32_t id, int argc, char **argv);

// messages (rfu_comm.cpp)
int RFU_COMM_check_LAPB_connection(ENTITY_ID id, int *connected);
int RFU_COMM_is_link_connected(ENTITY_ID id);
int RFU_COMM_send_keep_alive_rsp_to_RFU(ENTITY_ID id);
// The header bytes (when given) and the data, unchanged, as one link-0 message; -1 while
// the link is down, without data or beyond one frame.
int RFU_COMM_send_GUI_message_to_RFU(ENTITY_ID id, const void *header, int header_len, const void *data, int len);
// An FPGA-upload message: the type, then for DATA the 16-bit packet number and for END the
// 32-bit value, then the data. No link test.
int RFU_COMM_send_upload_FPGA_frame_to_RFU(ENTITY_ID id, uint16_t type, uint32_t value, const void *data, int len);
int RFU_COMM_prepare_protection_mute_unmute_frame(ENTITY_ID id, int mute);
int RFU_COMM_Rx_comm_packet(ENTITY_ID id, int link, COM_FRAME *frame);
// The decoders on bytes (the frame's data), for the receive path and the fuzz targets.
int RFU_COMM_Rx_connection_oriented(ENTITY_ID id, const uint8_t *msg, int len);
int RFU_COMM_Rx_connection_less(ENTITY_ID id, const uint8_t *msg, int len);
// Counters of the decoders: unknown messages, GET_INT_RSP and GET_STR_RSP errors.
void RFU_COMM_counters(uint32_t *unknown, uint32_t *int_errors, uint32_t *str_errors);

// fast control (rfu_fcp.cpp)
int RFU_FCP_Init(ENTITY_ID id);
int RFU_FCP_InitAfterIduRfuCommConnected(ENTITY_ID id);
int RFU_FCP_Handler(ENTITY_ID id, const uint8_t *data, int length);

// connection (rfu_connect.cpp)
int RFU_COMM_init_comm_state(ENTITY_ID id);
int RFU_COMM_check_communication(ENTITY_ID id);
int RFU_COMM_state_change_disconnected_to_connected(ENTITY_ID id);
int RFU_COMM_state_change_connected_to_disconnected(ENTITY_ID id);
int RFU_COMM_get_alarm_status_from_RFU(ENTITY_ID id);
uint32_t RFU_COMM_get_state();

// entity (rfu.cpp, rfu_params.cpp, rfu_notify.cpp)
int RFU_PARAM_create();
int RFU_ALARM_create_alarms();
int RFU_EVENT_create_events();
int RFU_CreateCliCommands();
int RFU_NOTIFY_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
                             int type, void *data);
int RFU_inhibit_param_according_to_rfu_type(ENTITY_ID id);
int RFU_UpdatePdMaxTxLevelIfRequired(ENTITY_ID id, int instance, uint32_t on_off);
int RFU_check_cable(ENTITY_ID id, int instance);
// RfuMuteTxMutex: held while "mute-tx" is read from its store and set again.
void RFU_mute_tx_lock();
void RFU_mute_tx_unlock();
// Every integer and buffer parameter shown again (model unknown).
int RFU_uninhibit_all_params(ENTITY_ID id);
int RFU_RSL_TRAP_OVERRIDE_inhibit_handler(ENTITY_ID id);

// The engineering port (rfu_gui.cpp). The port's thread runs requests at privilege (the
// user's who enabled it); -1 while it runs already or when it cannot start (no access word
// its frames can carry: logged). The relays send a message of the outdoor unit to the
// client; -1 without a client.
int RFU_init_GUI_tcp_interface(ENTITY_ID id, int privilege);
// One frame of the client, read whole into frame (room for 256 bytes and a terminating
// zero at frame[length]), with the port's access word: -1 when it is not accepted (no
// reply), else 0 (the reply, when the type has one, written to fd).
int RFU_gui_tcp_handle_request(ENTITY_ID id, uint8_t *frame, int fd, int length, const std::string &word);
// Serves one connected client on the calling thread until it leaves, idles out or sends a
// third wrong access word, and closes its socket; false when the port has no usable access
// word (the client is then dropped unserved and the port should end).
bool RFU_gui_tcp_serve_client(ENTITY_ID id, int fd);
int RFU_send_to_gui_direct_reply_from_RFU(ENTITY_ID id, const uint8_t *message, int length);
int RFU_send_to_gui_get_rsp_from_RFU(ENTITY_ID id, const uint8_t *message, int length);

// The uploads (rfu_upld_frm.cpp, rfu_upld_sw.cpp): the link-0 upload replies while an
// internal firmware upload runs, and every bootloader or unknown link-1 message.
int RFU_FW_UPLOAD_Receive_Frame(uint16_t type);
// The upload timer both uploads share: one upload at a time takes it (-1 while the other,
// or the same, holds it) with its callback; the release stops it. The timer itself lives for
// the process's life.
enum { RFU_UPLOAD_FW = 1, RFU_UPLOAD_SW = 2 };
int RFU_upload_timer_take(int owner, void (*callback)(DM_Timer *, void *), void *arg);
void RFU_upload_timer_release(int owner);
DM_Timer *RFU_upload_timer();
int RFU_SW_UPLOAD_Receive_Bootloader_Frame(ENTITY_ID rfu_id, const uint8_t *data, int length);
// The S-record text of an outdoor unit's image file (the bytes of the whole file: 'P', the
// header's length, at least 2, then the text), every record checked before the unit is asked
// into its bootloader: RFU_IMAGE_OK with *text, else the failure (*why for RFU_IMAGE_TEXT).
enum { RFU_IMAGE_OK = 0, RFU_IMAGE_SHORT, RFU_IMAGE_SIGNATURE, RFU_IMAGE_HEADER, RFU_IMAGE_TEXT };
int RFU_SW_UPLOAD_image_text(const std::string &file, std::string *text, std::string *why);

// Instance user data of "/radio/rfu" (attached by its Init, never freed): pending
// local-remote frequency changes and the ATPC override countdown.
struct FREQ_LOCAL_data {
    DM_Timer *tx_forty_sec_timer;
    DM_Timer *tx_one_sec_timer;
    uint32_t RX_FREQ_old;
    DM_Timer *rx_forty_sec_timer;
    DM_Timer *rx_one_sec_timer;
    uint32_t TX_FREQ_old;
    uint32_t atpc_timer_counter;
};
// The instance's record, or none (logged with the caller's text) before its Init ran.
FREQ_LOCAL_data *RFU_freq_local_data(ENTITY_ID id, const char *failure_text);

// Configuration hooks and frequency timers (rfu_param_cfg.cpp).
int RFU_InitTimers(ENTITY_ID id);
DM_Timer *RFU_GetFrequencyTimer();
DM_Timer *RFU_GetTxIfFreqTimer();
DM_Timer *RFU_GetRxIfFreqTimer();
DM_Timer *RFU_GetAtpcOverrideTimer();
void RFU_SendFrequencyTimerHandler(DM_Timer *timer, void *arg);
int RFU_send_set(ENTITY_ID id, const char *name, int32_t value);
int TX_FREQ_test(ENTITY_ID id, int instance, uint32_t value);
int TX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int RX_FREQ_test(ENTITY_ID id, int instance, uint32_t value);
int RX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int MAX_TRANSMIT_LEVEL_set(ENTITY_ID id, int instance, uint32_t value);
int ATPC_ENABLE_set(ENTITY_ID id, int instance, uint32_t value);
int GREEN_MODE_ENABLE_set(ENTITY_ID id, int instance, uint32_t value);
int MUTE_TRANSMITTER_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_MODE_test(ENTITY_ID id, int instance, uint32_t value);
int RFU_MODE_set(ENTITY_ID id, int instance, uint32_t value);
int DELAY_CALIBRATION_get(ENTITY_ID id, int instance, uint32_t *value);
int DELAY_CALIBRATION_set(ENTITY_ID id, int instance, uint32_t value);
int LOG_ENABLE_set(ENTITY_ID id, int instance, uint32_t value);
int EN_ALARM_GEN_ON_RSL_DEGRADE_set(ENTITY_ID id, int instance, uint32_t value);
// q of the delay calibration: the user's value in the unit's steps of 4.2, halves away
// from zero.
int32_t RFU_delay_calibration_steps(int32_t value);

// Monitor hooks (rfu_param_mntr.cpp).
// Reads of the unit's encodings: receive levels in half dB, frequencies in tens, counts of
// seconds in a 15-minute interval, the IF cable support. The stored value stays raw.
enum { RFU_HALF_DB = 1, RFU_TIMES_TEN, RFU_CAP_900, RFU_IFC };
int RFU_PARAM_get_converted(ENTITY_ID id, const char *name, int instance, int encoding, uint32_t *value);
int RFU_TEMP_get(ENTITY_ID id, int instance, uint32_t *value);
int TX_RX_FREQ_SEPARATION_get(ENTITY_ID id, int instance, uint32_t *value);
int ATPC_TIMER_COUNTER_get(ENTITY_ID id, int instance, uint32_t *value);
int MIN_TX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int MAX_TX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int MIN_RX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int MAX_RX_FREQ_set(ENTITY_ID id, int instance, uint32_t value);
int PMAX_set(ENTITY_ID id, int instance, uint32_t value);
int PMIN_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_TYPE_set(ENTITY_ID id, int instance, uint32_t value);
int TX_VARIANCE_set(ENTITY_ID id, int instance, uint32_t value);
int DELAY_CALIBRATION_RESULT_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_ADDRESS_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_DEBUG_PORT_ADMIN_test(ENTITY_ID id, int instance, uint32_t value);
int RFU_DEBUG_PORT_ADMIN_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_PARAM_accept(ENTITY_ID id, int instance, uint32_t value);
// The windows [lower, upper] of the transmit and receive frequencies from the unit's limits
// (already times ten) narrowed by half the occupied bandwidth, applied to the frequency,
// its local-remote twin and the far-end mirror. -1 when a pointer is missing.
int RFU_PARAM_update_MinMax_TX_FREQ(ENTITY_ID id, uint32_t *lower, uint32_t *upper, uint32_t occupied_bw);
int RFU_PARAM_update_MinMax_RX_FREQ(ENTITY_ID id, uint32_t *lower, uint32_t *upper, uint32_t occupied_bw);
void RFU_reset_debugVar();
// Warm start: the debug port opened again when it was enabled.
int RFU_PARAM_Init(ENTITY_ID id);

// Alarms (rfu_alarm.cpp). Decoders answer 0 while the connection is not ready.
int RFU_ALARM_add_masks(ENTITY_ID id);
int RFU_ALARM_process_rx_alarm(ENTITY_ID id, int alarm_id);
int RFU_ALARM_check_alarms_status(ENTITY_ID id, uint32_t word);
int RFU_ALARM_check_alarms_status2(ENTITY_ID id, uint32_t word);
int RFU_ALARM_check_alarms_status3(ENTITY_ID id, uint32_t word);
int RFU_SYNTHESIZER_ALARM_SetAlarmBitMask(ENTITY_ID id, uint32_t mask);
int RFU_SYNTHESIZER_ALARM_ClearAlarmBitMask(ENTITY_ID id, uint32_t mask);
// *out: 1 when any alarm of the group is raised (an unreadable state counts as cleared). 0.
int RFU_ALARM_get_power_supply_alarms_status(ENTITY_ID id, uint32_t *out);
int RFU_ALARM_get_synth_unlock_alarms_status(ENTITY_ID id, uint32_t *out);
int RFU_ALARM_get_rx_level_out_of_range_alarms_status(ENTITY_ID id, uint32_t *out);
int RFU_ALARM_update_mute_tx_alarm(ENTITY_ID id);
int RFU_ALARM_update_rfu_status(ENTITY_ID id);
int ALARM_STATUS_set(ENTITY_ID id, int instance, uint32_t value);
int ALARM_STATUS2_set(ENTITY_ID id, int instance, uint32_t value);
int ALARM_STATUS3_set(ENTITY_ID id, int instance, uint32_t value);

// Command hooks (rfu_param_cmd.cpp).
int RFU_RF_LOOPBACK_COMMAND_test(ENTITY_ID id, int instance, uint32_t value);
int RFU_RF_LOOPBACK_COMMAND_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_IF_LOOPBACK_COMMAND_test(ENTITY_ID id, int instance, uint32_t value);
int RFU_IF_LOOPBACK_COMMAND_set(ENTITY_ID id, int instance, uint32_t value);
int QUILLET_DEBUG_MODE_set(ENTITY_ID id, int instance, uint32_t value);
int TX_FREQ_LOCAL_REMOTE_test(ENTITY_ID id, int instance, uint32_t value);
int TX_FREQ_LOCAL_REMOTE_set(ENTITY_ID id, int instance, uint32_t value);
int RX_FREQ_LOCAL_REMOTE_test(ENTITY_ID id, int instance, uint32_t value);
int RX_FREQ_LOCAL_REMOTE_set(ENTITY_ID id, int instance, uint32_t value);
int SOFT_RESET_get(ENTITY_ID id, int instance, uint32_t *value);
int DELAY_CALIBRATION_OPERATION_set(ENTITY_ID id, int instance, uint32_t value);
int PROT_MUTE_TRANSMITTER_set(ENTITY_ID id, int instance, uint32_t value);
int XPIC_MUTE_TRANSMITTER_set(ENTITY_ID id, int instance, uint32_t value);
int OCCUPIED_BW_COMMAND_set(ENTITY_ID id, int instance, uint32_t value);
int OCCUPIED_BW_COMMAND_get(ENTITY_ID id, int instance, uint32_t *value);
int MODEM_QAM_COMMAND_get(ENTITY_ID id, int instance, uint32_t *value);
int MODEM_FAST_QAM_COMMAND_set(ENTITY_ID id, int instance, uint32_t value);

// Performance monitoring (rfu_pm.cpp).
int RFU_PARAM_create_pm_param();
void RFU_PM_reset_state();
int RFU_PM_get_five_second_curr_pm_from_RFU(ENTITY_ID id);
// Marks the parameter's current interval invalid and closes it.
int RFU_PM_push_invalid_current_pm_interval(ENTITY_ID id, const char *name);
// The unit's current (running) and previous (closed) threshold-2 counts arriving.
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_set(ENTITY_ID id, int instance, uint32_t value);
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set(ENTITY_ID id, int instance, uint32_t value);
int PM_CURRENT_RX_LEVEL_THRESH2_EXCEED_COMBINED_set(ENTITY_ID id, int instance, uint32_t value);
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_set(ENTITY_ID id, int instance, uint32_t value);
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_DIVERSITY_set(ENTITY_ID id, int instance, uint32_t value);
int PM_PREVIOUS_RX_LEVEL_THRESH2_EXCEED_COMBINED_set(ENTITY_ID id, int instance, uint32_t value);

// ATPC override (rfu_atpc.cpp).
int RFU_atpc_override_compute_handler(ENTITY_ID id);
void RFU_AtpcOverrideTimerExpireHandler(DM_Timer *timer, void *arg);
int ATPC_OVERRIDE_STATE_set(ENTITY_ID id, int instance, uint32_t value);
int ATPC_TIMEOUT_test(ENTITY_ID id, int instance, uint32_t value);
int ATPC_TIMEOUT_set(ENTITY_ID id, int instance, uint32_t value);
int RFU_atpc_override_cancel(uint32_t id, int argc, char **argv);
int RFU_ATPC_OVERRIDE_inhibit_handler(ENTITY_ID id, uint32_t admin);
void RFU_ATPC_OVERRIDE_stop_timer(ENTITY_ID id);
int RFU_ATPC_OVERRIDE_protection_handler(ENTITY_ID id, int32_t protection_mode);
