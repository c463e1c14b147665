// Inside the pwc entity: its user data, the card configuration record, and the functions its
// files share (entity and link in pwc.cpp, the host-card state machine and the upload in
// pwc_state.cpp, the card status and the diagnostic commands in pwc_status.cpp).
#pragma once

#include "PWC/PWC.h"

#include <atomic>
#include <cstdint>

// Values of "host-card-comm-last-event".
enum PWC_LAST_EVENT : uint32_t {
    PWC_EVENT_KEEP_ALIVE_CONF_REQUEST = 1,
    PWC_EVENT_KEEP_ALIVE_OK = 2,
    PWC_EVENT_CONF_UPLOADING_FAILURE = 3,
    PWC_EVENT_CONF_UPLOADING_OK = 4,
    PWC_EVENT_CONF_VALIDATION_FAILURE = 5,
    PWC_EVENT_CONF_VALIDATION_OK = 6,
    PWC_EVENT_CARD_RESET = 7,
    PWC_EVENT_HOST_RESET = 8,
    PWC_EVENT_CONF_VALIDATION_CMD = 9,
    PWC_EVENT_INTERNAL_ERROR = 10,
};

// What the TDM ports do with their loopbacks once the card is ready.
enum PWC_LB_ACTION : int32_t {
    PWC_LB_ACTION_NONE = 0,
    PWC_LB_ACTION_CLEAR = 1,   // after a warm start of the host
    PWC_LB_ACTION_RESEND = 2,  // after the card asked for its configuration
};

// Module notifications to the TDM ports.
#define PWC_NOTIFY_TDM_CLEAR_ALL_LOOPBACKS (-16)
#define PWC_NOTIFY_TDM_RESEND_LOOPBACKS (-15)

// "entity-debug" bits of the pwc entity beside those of pwc_common.h.
#define PWC_DEBUG_CONFIG_MSGS 0x40000000u
#define PWC_DEBUG_COMM 0x80000000u

// mate-idu values the card follows.
#define PWC_PROTECTION_ADMIN_1P1 2
#define PWC_PROTECTION_ADMIN_DISABLE 3
#define PWC_PROTECTION_MODE_STANDBY 1

#define PWC_SET_CARD_CONFIG_SIZE 64
#define PWC_KEEP_ALIVE_SIZE 9
#define PWC_CARD_STATUS_SIZE 32

// The pwc entity's user data: the root's shared part, then its own fields, each read and
// written by the engine's Compute and Notify threads, the upload job and the callers' hooks.
struct PWC_USER_DATA {
    PWC_ROOT_USER_DATA root;
    std::atomic<int32_t> get_status_remaining_time;
    std::atomic<int32_t> last_received_keep_alive_ticks;
    std::atomic<int32_t> keep_alive_received_once;
    std::atomic<int32_t> lb_action_on_comm_ready;
    std::atomic<int32_t> force_keep_alive_sending;
    std::atomic<int32_t> skipped_invalid_protection_keep_alives;
    std::atomic<int32_t> ready_wait_ticks;
    std::atomic<int32_t> bridge_signal_pending;
    std::atomic<int32_t> init_time_ms;  // engine time of Init, for the up-time debug
};

// Holds gPWC_operational_state_mutex for a scope.
struct PWC_STATE_LOCK {
    PWC_STATE_LOCK() { pthread_mutex_lock(&gPWC_operational_state_mutex); }
    ~PWC_STATE_LOCK() { pthread_mutex_unlock(&gPWC_operational_state_mutex); }
    PWC_STATE_LOCK(const PWC_STATE_LOCK &) = delete;
    PWC_STATE_LOCK &operator=(const PWC_STATE_LOCK &) = delete;
};

// The pwc entity's user data, or none (logged) outside its Init..Terminate.
PWC_USER_DATA *sPWC_user_data(ENTITY_ID id);
// The Compute calls so far (read from any thread).
uint32_t sPWC_compute_ticks(PWC_USER_DATA *user_data);

// ---- pwc.cpp
// Fills the 64-byte card configuration record from the parameters; replace_row, when not
// negative, takes replace_value in place of that parameter's stored value.
int sPWC_get_all_entity_params(ENTITY_ID id, uint8_t record[PWC_SET_CARD_CONFIG_SIZE], int replace_row,
                               uint32_t replace_value);
// The pwc entity's upload routine: the whole record as SET_CARD_CONFIG, or as
// VALIDATE_CARD_CONFIG when is_validation is set.
int sPWC_send_config_to_card(ENTITY_ID id, int is_validation);
// Addresses link 5: the unit's own internal address in simulation, else the debug address or
// the card's.
int sPWC_config_comm_interface(ENTITY_ID id);
// Inhibits "protection" while the mate-idu "protection-admin" is disable, releases it
// otherwise.
int sPWC_handle_protection_admin_change(ENTITY_ID id);
// The unit's slot id for the card's addresses: 1 when it is not 1 to 6.
uint32_t sPWC_slot_id();
// The mate-idu "protection-admin" and "protection-mode" from memory (disable and active on a
// unit without the instance).
int sPWC_get_protection(uint32_t *admin, uint32_t *mode);

// ---- pwc_state.cpp
int PWC_compute(ENTITY_ID id);
// Sets the host-card state and, in memory, the last event; the caller holds
// gPWC_operational_state_mutex.
int sPWC_set_state(ENTITY_ID id, uint32_t state, uint32_t event);
int sPWC_send_keep_alive(ENTITY_ID id);
int sPWC_keep_alive_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify);
// The upload (state conf-uploading) or validation (conf-validation) over every card entity.
int sPWC_configuration_uploading(ENTITY_ID id);
int PWC_CONFIG_VALIDATION_cmd(uint32_t id, int argc, char **argv);
int PWC_RECOVERY_MODE_test(ENTITY_ID id, int index, uint32_t value);

// ---- pwc_status.cpp
int PWC_STATUS_int_get(ENTITY_ID id, int index, uint32_t *value);
int PWC_STATUS_sw_version_get(ENTITY_ID id, int index, int len, void *dst);
int PWC_CARD_UP_TIME_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int PWC_SHOW_CARD_CONFIG_cmd(uint32_t id, int argc, char **argv);
int PWC_DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv);
int PWC_DEBUG_MENU_cmd(uint32_t id, int argc, char **argv);

// ---- pwc_clock.cpp
// The clock parameters' test hooks.
int PWC_FRONT_PANEL_CLOCK_ADMIN_test(ENTITY_ID id, int index, uint32_t value);
int PWC_EXPORT_CLK_SYS_REF_test(ENTITY_ID id, int index, uint32_t value);
int PWC_EXPORT_CLK_SYS_REF_CR_PORT_test(ENTITY_ID id, int index, uint32_t value);
int PWC_EXPORT_CLK_FRONT_PANEL_CR_PORT_test(ENTITY_ID id, int index, uint32_t value);
// A card-wide set's own parts: before it goes (ERROR with the DM error refuses it; *send
// cleared: stored without a message), and after the card took it.
int sPWC_clock_set_before(ENTITY_ID id, const char *param, uint32_t value, bool *send);
int sPWC_clock_set_after(ENTITY_ID id, const char *param, uint32_t value);
// The card's alarm report (the front-panel clock's loss of signal).
int sPWC_alarms_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm);
// Init: the front-panel clock's LED from its settings (the low-cost card's alarm masked).
int sPWC_init_front_panel_led(ENTITY_ID id);
// The interrupts: off at Init; on, processed once and their thread started (once a process)
// at the card's first keep-alive; the card's error indication made to agree with the status
// register on every tick.
int sPWC_disable_interrupts(ENTITY_ID id);
int sPWC_enable_interrupts(ENTITY_ID id);
int sPWC_recover_interrupts(ENTITY_ID id);
// Reads the mask, status and latch registers and passes each enabled, latched source's status
// to the protection logic.
int sPWC_read_and_process_interrupt_statuses(ENTITY_ID id);
// Passes a source's status to the protection logic when it changed.
int PWC_update_interrupts(ENTITY_ID id, int bit, int value);
