// Shared by the ESS module's files: its state words, its three mutexes, its debug masks and
// the small forms every ESS function repeats (the access result, a list of steps run in
// order).
//
// Lock order: cut_thru_job_mutex, then the queue-counters mutex, then header compression's
// mutex, then the register lock of every read-modify-write (ESS_RegisterLock), then the
// window's cbus mutex (hw/), which every access takes innermost. None is held across a
// call into the engine that may block on another module (an alarm, a parameter set).
#pragma once

#include "ESS/ESS.h"
#include "engine/module_kit.h"

#include <atomic>
#include <pthread.h>
#include <span>

namespace ess {

// Debug masks of the radio instance's "entity-debug".
constexpr uint32_t DEBUG_PROCEDURES = 0x1000000;
constexpr uint32_t DEBUG_COMPUTE = 0x2000000;
constexpr uint32_t DEBUG_CAPABILITY = 0x3000000;
constexpr uint32_t DEBUG_COUNTERS = 0x4000000;  // counters, queue mapping, the cut-through job
constexpr uint32_t DEBUG_CT_STEPS = 0x5000000;

constexpr int ENABLE = 2, DISABLE = 3;
// The far end takes ESS settings from this radio version on.
constexpr uint32_t REMOTE_ESS_VERSION = 9;

// The traffic path last programmed: a compression state 0..4, or 5 before the first.
constexpr int OPER_STATE_UNDEFINED = 5;

struct State {
    std::atomic<ENTITY_ID> radio_id{0};
    std::atomic<int> extension{0};
    std::atomic<int> aging_pulse{0};
    std::atomic<int> init_in_progress{0};  // from ESS_init's start to its successful end
    std::atomic<int> system_ready{0};      // 0 while a cold start programs the hardware
    std::atomic<int> cut_through_ready{0};
    std::atomic<int> radio_fault{0};  // the compute's last radio-fault state
    std::atomic<unsigned> compute_counter{0};
    std::atomic<int> current_oper_state{OPER_STATE_UNDEFINED};
};
extern State state;

// Serialises the queue control register's changes (its port bits above all) between
// modules and the cut-through job, and the GMAC's global receive register between the job
// and the sync settings. Recursive.
extern pthread_mutex_t cut_thru_job_mutex;
// Behind ESS_RegisterLock.
extern pthread_mutex_t register_mutex;
// Held while a queue counter snapshot is latched and read.
extern pthread_mutex_t queue_counters_mutex;

// An access result: 0 for ESS_OK; otherwise "ERROR - fn() at line N: text" is written and
// the code comes back. alarm_for then raises the active-register alarm for codes 10
// and 11: a caller holding a mutex of its own releases it first.
int access_logged(const char *fn, int line, int code);
void alarm_for(int code);
// The access results of a caller that holds a mutex across its accesses: logged only.
int read_logged(const char *fn, int line, uint32_t address, uint32_t *value);
int write_logged(const char *fn, int line, uint32_t address, uint32_t value);

// A change of the queue control register's bits under cut_thru_job_mutex, which the port
// operations and the cut-through job hold for the same register: a failed read writes
// nothing; every failure is logged and gives -1. only_changes leaves a register that holds
// the bits already unwritten.
int queue_control_update(const char *fn, int line, uint32_t mask, uint32_t bits, bool only_changes = false);

// Writes 1 to QUEUE_CLEAR_COUNTERS_REGISTER under the queue-counters mutex and, when that
// cleared them, resets the software totals kept of the queue counters in the same hold. The
// access code, logged only (the caller raises its alarm).
int clear_queue_counters(const char *fn, int line);

// Opens the traffic manager's page device, which carries the window, unless it is open; a
// device that cannot be opened fails the access that follows.
void open_window();

// The 64-bit value of a counter reader's 8 bytes: two words, the high one first.
uint64_t counter64(const uint8_t *counter);

// The commands of the LMHC FIFOs' counters and fill levels, in their order.
std::span<const MK_COMMAND> lmhc_commands();

// The house line of an engine call that failed unexpectedly; -1.
int log_unexpected(const char *call, int line);

// Locks and releases a module mutex; a failure writes "fn() ERROR: errno = N [text]".
int lock(const char *fn, pthread_mutex_t *m);
int unlock(const char *fn, pthread_mutex_t *m);

// Steps of a procedure run in order; the first failing one writes "fn() - ERROR: step
// Failed" and ends the procedure with -1.
struct Step {
    const char *name;
    int (*run)();
};
int run_steps(const char *fn, std::span<const Step> steps);

// Debug lines on the radio instance.
#define ESS_DEBUG(mask, ...) DM_LogMsg(ess::state.radio_id.load(), (mask), __VA_ARGS__)

}  // namespace ess

// The operations the module's files share, named as the rest of the system knows them.
int ESS_Init_QUEUE_Counters_Read_Mutex();
int ESS_Flush_HC_Aging_Table();
int ESS_Flush_HC_Learning_Table();
int ESS_set_GMAC_rx_port_status(int mode);
int ESS_Enable_GMAC_Tx_Rx_Ports();
int ESS_Queue_Enable_Rx_Tx_Ports();
int ESS_set_gmac_pause_src(uint32_t source);
int ESS_retrieve_gmac_pause_src_and_set_to_no_pause(uint32_t *saved);
int ESS_HW_map_cos_to_ess_queue(uint32_t cos, uint32_t queue);
int ESS_map_cos_to_corresponding_ess_queues();
int ESS_prevent_traffic_from_ess_higest_prio_queue();
int ESS_Set_DC_RX_Destination_Address(uint32_t destination);
int ESS_Set_DC_TX_Destination_Address(uint32_t destination);
int ESS_init_cold_reset(ENTITY_ID id);
int ESS_Initiate_GMAC();
int ESS_Initiate_QUEUE();
int ESS_Initiate_HC();
int ESS_Initiate_Cut_Through_Addresses();
int ESS_Initiate_Sync_Addresses();
int ESS_Initialize_ESS_parameters();
// The compression path: the full recalculation (also the cold start's step), the compute's
// periodic capability and radio-fault check, the notification actions, the warm start.
int ESS_calculate_ess_operational_states();
int ESS_Initiate_ESS_Operational_States();
int ESS_periodical_calculation_of_compression_capability();
int ESS_check_for_radio_faults_status();
int ESS_remote_compression_capability_notification(uint32_t value);
int ESS_enhanced_hc_admin_notification(uint32_t value);
int ESS_compression_mode_notification(uint32_t value);
int ESS_Calculate_and_Set_Mismatch_Alarm();
int ESS_init_warm_reset(ENTITY_ID id);
// The settings that follow other entities' configuration: the sync mode (wayside or PTP
// transport), the traffic manager's bits, the GMAC flow control and the learning-table
// depth agreed with the far end.
int ESS_configure_ess_sync();
int ESS_apply_ess_sync_configurations_in_FW(int mode);
int ESS_TM_Admin_notification(uint32_t admin);
int ESS_initiate_TM_Admin_configurations();
int ESS_configure_TM_cos_and_wayside_bits_per_tm_admin(uint32_t admin);
int ESS_map_all_traffic_to_ess_queue_3_by_simulating_jumbo_mode();
int ESS_configure_ess_flow_control();
int ESS_ETM_flow_control_admin_notification(uint32_t value);
int ESS_LEARNING_TABLE_SIZE_set(ENTITY_ID id, int index, uint32_t value);
int ESS_remote_learning_table_size_notification(uint32_t remote);
int ESS_set_learning_table_size_in_FW(uint32_t local, uint32_t remote);
int ESS_HW_set_learning_table_depth(uint32_t enumeration);
int ESS_Get_Learning_Table_Size_According_To_Enum(uint32_t enumeration, uint32_t *size);
