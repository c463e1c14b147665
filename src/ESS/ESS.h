// The Ethernet sub-system (ESS) of the radio path: the FPGA block between the radio port's
// traffic manager and the radio framer (GMAC, header and data compression, the ESS queues
// and GFP framing). It has no entity of its own: its parameters, alarms and commands extend
// "/radio". Its registers are reached through the window of hw/hw_api_ess.h. Results are
// 0/-1 unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// ---------------------------------------------------------------------------------------
// Module state (single words: one writer at a time, read without a lock)

// The radio instance that carries the extension; 0 until the radio module sets it.
int ESS_Set_Radio_Entity_ID(ENTITY_ID id);
ENTITY_ID ESS_Get_Radio_Entity_ID();
// 1 while the extension exists on the radio entity, 0 once the radio module inhibited it
// (and on boards without the ESS): callers skip their ESS work while it is 0.
void ESS_Set_Extension_Enabled(int enabled);
int ESS_Is_Extension_Enabled();
// Whether header compression sends its once-a-second aging pulse.
void ESS_set_hc_aging_pulse_flag(int flag);
int ESS_get_hc_aging_pulse_flag();
// The far-end unit's radio version as last stored; -1 when it cannot be read. A far end
// above 8 takes ESS settings.
int ESS_Get_Remote_Radio_Version();

// ---------------------------------------------------------------------------------------
// Register accesses at a call site: a failed access writes "ERROR - fn() at line N: text"
// and raises "ess-active-reg-status-alarm" for the two busy-action codes; -1 then.

int ESS_access_read(const char *fn, int line, uint32_t address, uint32_t *value);
int ESS_access_write(const char *fn, int line, uint32_t address, uint32_t value);
// Read-modify-write of the bits under mask, under the register lock; a failed read writes
// nothing.
int ESS_access_update(const char *fn, int line, uint32_t address, uint32_t mask, uint32_t bits);
#define ESS_READ(address, value) ESS_access_read(__func__, __LINE__, (address), (value))
#define ESS_WRITE(address, value) ESS_access_write(__func__, __LINE__, (address), (value))
#define ESS_UPDATE(address, mask, bits) ESS_access_update(__func__, __LINE__, (address), (mask), (bits))

// Raises (1) or clears (0) "ess-active-reg-status-alarm" on the radio instance with the reason.
int ESS_set_active_reg_status_alarm(int state, const char *reason);
int ESS_Set_Mismatch_Alarm(int state);

// While one lives on a thread, the active-register alarm of the thread's failed accesses
// waits and is raised when it ends: a caller that holds a mutex of its own across accesses
// declares it before the lock, so that the alarm service is called with the mutex free.
class ESS_AlarmHold {
public:
    ESS_AlarmHold();
    ~ESS_AlarmHold();
    ESS_AlarmHold(const ESS_AlarmHold &) = delete;
    ESS_AlarmHold &operator=(const ESS_AlarmHold &) = delete;

private:
    int code_ = 0;
    int *previous_;
};

// The ESS register lock, held for its scope: every read-modify-write of an ESS register,
// by whichever module or thread, reads and writes under it, so that no change writes back
// a word another changed meanwhile. Recursive. Taken after cut_thru_job_mutex, the
// queue-counters mutex and header compression's mutex, before the window's own; nothing
// under it calls the engine (declare an ESS_AlarmHold before it).
class ESS_RegisterLock {
public:
    ESS_RegisterLock();
    ~ESS_RegisterLock();
    ESS_RegisterLock(const ESS_RegisterLock &) = delete;
    ESS_RegisterLock &operator=(const ESS_RegisterLock &) = delete;
};

// ---------------------------------------------------------------------------------------
// The radio entity's extension (called by the radio module)

// Rows of the entity type "radio"; each stops at its first failure.
int ESS_create_params();
int ESS_create_alarms();
int ESS_create_CLI_commands();
// Inhibit the rows on the radio instance of a unit whose radio interface is disabled.
int ESS_inhibit_params();
int ESS_inhibit_alarms();
int ESS_inhibit_CLI_commands();
// The radio instance's tick and its notifications (the Notify callback's arguments).
int ESS_compute(ENTITY_ID id);
int ESS_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
                      void *data);

// On a board without the ESS the radio module declares the extension's rows left out of
// its type, so that the description files' records of them are skipped there.
int ESS_leave_out_extension();

// ---------------------------------------------------------------------------------------
// Start (called by the traffic manager's Init: the mutexes first, ESS_init last)

int ESS_init_ess_mutexes();
// Subscribes the radio instance and programs the hardware (a cold start) or takes it as it
// runs (a warm one). 0 at once on boards without the extension and with the radio disabled.
int ESS_init();

// ---------------------------------------------------------------------------------------
// Cut-through (2 enable, 3 disable). On boards without the ESS every call does nothing.

// What the cut-through path follows: the traffic manager's "cut-through-admin" and its
// admin (the path is off while the traffic manager is).
struct ESS_CUT_THROUGH_REQUEST {
    uint32_t ct_admin;
    uint32_t tm_admin;
};
// Closes the queue ports, drains the queues, switches the GMAC and the queue block and the
// CoS map for the request, and reopens the ports, under cut_thru_job_mutex; every failing
// exit restores the MTU and the ports. A request before the cold start opened the ports is
// left to the cold start's end. A drain that does not end in ten engine seconds fails.
int ESS_Apply_FCT_2_HW(const ESS_CUT_THROUGH_REQUEST &request);
// The cold start's last application, from the traffic manager's stored admins.
int ESS_initiate_cut_through_configurations();
// Takes (0) or releases (1) cut_thru_job_mutex, the lock of every change of the queue control
// register (the queue ports above all); recursive.
int ESS_QueuesAccessMutex(int unlock);
// Opens (1) or closes (0) the queue ports (bits 6, 7 and 15); the caller holds the lock.
int ESS_SetQueuesPortAdmin(int open);
// Bit 3 of the queue control register: while set, reads of the queue counters clear them.
// Changed under cut_thru_job_mutex (which the caller may hold: it is recursive).
int HW_API_ESS_set_clear_bit(uint32_t value);
// A 64-bit total {high, low} of a free-running 32-bit register, read under the latch; exact
// while it is read once per wrap.
int ESS_updateSWCounter64(uint32_t counter[2], uint32_t reg, uint32_t latch);
// The total {high, low} of the cut-through transmit frames (queue 0's free-running
// transmit counter, 0x200001C0), extended by a reading under the debug-statistics latch.
// The ESS keeps it: every clear of the queue counters resets it with the counter.
int ESS_cut_thru_tx_frames(uint32_t total[2]);
// Adds a clear-on-read of the register to the total: under cut_thru_job_mutex bit 3 is set
// while the latch is held (no other reader meets it set) and reset on every exit.
int ESS_updateClearOnReadRegister32(uint32_t counter[2], uint32_t reg, uint32_t latch);
// Read-clears the cut-through frame counters (resetting the transmit total) and zeroes the
// traffic manager's "cut-through-tx-frames".
int ESS_clear_cut_thru_counters();

// ---------------------------------------------------------------------------------------
// Queue and GMAC ports (mode 2 enable, 3 disable; the getters 2, 3 or -1)

int ESS_Queue_Set_Rx_Sync_Port_Status(int mode);
int ESS_Queue_Get_Rx_Sync_Port_Status();
int ESS_Queue_Set_Rx_Eth_Port_Status(int mode);
int ESS_Queue_Get_Rx_Eth_Port_Status();

// ---------------------------------------------------------------------------------------
// Counter latches and readers. One non-recursive mutex covers every latch-and-read: a lock
// that returns 0 holds it until its unlock; a lock that fails has released it. A reader
// takes no lock (its caller holds one) and fills 8 bytes with two 32-bit words, the high
// one first, each in the process's byte order (as the 64-bit counter parameters hold
// them); the alarm of a failed read is raised by the unlock, once the mutex is free.

int HW_API_ESS_Lock_QUEUE_GenericCounters(uint32_t latch);
int HW_API_ESS_UnLock_QUEUE_GenericCounters(uint32_t latch);
int HW_API_ESS_Lock_Generic_Counters();
int HW_API_ESS_Unlock_Generic_Counters();
int HW_API_ESS_Lock_Debug_Stat();
int HW_API_ESS_Unlock_Debug_Stat();
int HW_API_ESS_Lock_QUEUE_Debug_Counters();
int HW_API_ESS_UnLock_QUEUE_Debug_Counters();

int HW_API_ESS_GFP_Get_Tx_Frames_Count(uint8_t *counter);
int HW_API_ESS_GFP_Get_Tx_Bytes_In_Count(uint8_t *counter);
int HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count(uint8_t *counter);
int HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count(uint8_t *counter);
int HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count(uint8_t *counter);
int HW_API_ESS_GFP_Get_Rx_Frames(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames(uint8_t *counter);
int HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes(uint8_t *counter);
int HW_API_ESS_Get_CUT_THRU_Tx_Frames(uint8_t *counter);
int HW_API_ESS_Get_CUT_THRU_Tx_Bytes(uint8_t *counter);
int HW_API_ESS_Get_CUT_THRU_Rx_Frames(uint8_t *counter);
int HW_API_ESS_Get_CUT_THRU_Rx_Bytes(uint8_t *counter);

// The depth of ESS queue 0..3 under the debug-counter latch; a queue above 3 reads nothing,
// leaves *depth and gives 0.
int ESS_read_queue_depth(uint32_t queue, uint32_t *depth);

// ---------------------------------------------------------------------------------------
// Header compression: the flow type its monitor 0 counts (0..255).
int HW_API_ESS_special_ft_statistics_set(uint32_t flow_type);
// Flushes the learning and aging tables and clears the HC counters.
int ESS_Flush_HC_All();
// Clears the HC counters; also the handler of "clear-hc-counters" (beyond "--help" its
// arguments are not looked at).
int ESS_CLI_clear_enhanced_HC_counters(uint32_t id, int argc, char **argv);

// ---------------------------------------------------------------------------------------
// Flow types: bits 7..6 tagging, 5..4 encapsulation, 3..0 the L3/L4 class that indexes the
// key-byte (FT2KB) and header-length (FT2HL) tables; table 0 is Tx, 1 Rx.

// "0000".."1111" for 0..15, most significant bit first; "" above.
const char *ESS_get_nibble_in_binary_string(uint32_t nibble);
// Entry n's address in a key-byte table; -1 for a table other than 0 or 1.
int ESS_Read_FT2KB_Get_Entry_Address(uint32_t n, int table, uint32_t *address);
// Entry n's 64-bit value: word0 the most significant half; 0 or -1 (logged).
int ESS_Read_FT2KB_Table_Entry(uint32_t n, int table, uint32_t *word0, uint32_t *word1);
// Class n's (0..15) header length; -1 for another n or a failed read.
int ESS_Get_FT_HL_From_Table(uint32_t n, uint8_t *length, int table);
// Prints the unknown notice for a flow type the system does not support; -1 only when the
// print fails.
int ESS_Is_FT_Supported(uint32_t flow_type);
// argv[1] as a flow type 0..255, or -1 after the usage line.
int ESS_FlowType_Description_Check_Input_Validity(int argc, char **argv, int *flow_type);
// Prints a flow type's description block: 0, or -1 when one of its reads failed (the
// field then prints "read failed").
int Get_and_Print_FT_Desc(uint32_t flow_type);
// "show-ft2kb-table", "show-ft2hl-table", "show-ft-table-entry", "show-ft-desc".
int ESS_CLI_show_FT2KB_table(uint32_t id, int argc, char **argv);
int ESS_CLI_show_FT2HL_table(uint32_t id, int argc, char **argv);
int ESS_CLI_show_flow_type_table_entry(uint32_t id, int argc, char **argv);
int ESS_CLI_show_flow_type_description(uint32_t id, int argc, char **argv);
// "show-gmac-counters" prints the 36 GMAC counters (a failed read ends the table with -1);
// "clear-gmac-counters" clears them first to last, stopping at the first failed write.
int ESS_CLI_show_GMAC_counters(uint32_t id, int argc, char **argv);
int ESS_CLI_clear_GMAC_counters(uint32_t id, int argc, char **argv);
// "show-queue-counters" prints the queue block's debug counters read under the debug
// latch, "clear-queue-counters" clears them and the software cut-through totals.
int ESS_CLI_show_QUEUE_counters(uint32_t id, int argc, char **argv);
int ESS_CLI_clear_QUEUE_counters(uint32_t id, int argc, char **argv);
// The GFP and cut-through, and the PTP transport counters, read under the generic latch and
// printed once it is released; a failed read prints nothing. Also "show-gfp-counters" of
// the Ethernet ports and "show-ptp-opt-transport-counters" of the traffic manager.
int ESS_CLI_show_GFP_counters(uint32_t id, int argc, char **argv);
int ESS_CLI_show_ptp_optimized_transport_counters(uint32_t id, int argc, char **argv);
// The traffic manager's cut-through totals ("cut-through-tx-frames", "cut-through-rx-frames");
// also "show-cut-through-counters" of the traffic manager.
int ESS_CLI_show_cut_through_counters(uint32_t id, int argc, char **argv);
// "show-hc-counters": header compression's counter table.
int ESS_CLI_show_enhanced_HC_counters(uint32_t id, int argc, char **argv);
// The register dumps (label, address and content of each register in map order; a failed
// read ends the dump) and the decoded prints of the configuration registers.
int ESS_CLI_dump_QUEUE_registers(uint32_t id, int argc, char **argv);
int ESS_CLI_dump_GMAC_registers(uint32_t id, int argc, char **argv);
int ESS_CLI_dump_HC_registers(uint32_t id, int argc, char **argv);
int ESS_CLI_show_GMAC_configurations(uint32_t id, int argc, char **argv);
int ESS_CLI_show_HC_configurations(uint32_t id, int argc, char **argv);
int ESS_CLI_show_QUEUE_configurations(uint32_t id, int argc, char **argv);
// The ESS queue of each CoS, and every ESS mode with the blocks' destinations.
int ESS_CLI_show_cos_To_ess_queues_table(uint32_t id, int argc, char **argv);
int ESS_CLI_show_ESS_modes(uint32_t id, int argc, char **argv);
// The radio faults byte and the traffic manager's PTP, mode and scheduler registers.
int ESS_CLI_show_radio_faults_reg(uint32_t id, int argc, char **argv);
int ESS_CLI_show_etm_relevant_registers(uint32_t id, int argc, char **argv);
// "fpga-read DEVICE PAGE 0xADDRESS" and "fpga-write DEVICE PAGE 0xADDRESS 0xVALUE": one 8-bit
// register of the traffic manager's page device (the device word is not looked at); a
// failed access prints no value and gives -1.
int ESS_CLI_read_TM_page_register(uint32_t id, int argc, char **argv);
int ESS_CLI_write_TM_page_register(uint32_t id, int argc, char **argv);
// Registers "fpga-read" and "fpga-write" on the entity type "radio" (on every board), the
// traffic manager's last commands; a failure is logged in the caller's name and stops there.
int ESS_create_TM_page_register_commands(const char *caller);
// "ess-read ADDRESS" and "ess-write ADDRESS DATA" (hexadecimal, "0x" optional) print the
// register's value (after the write, the value read back).
int ESS_CLI_read_from_ESS_register(uint32_t id, int argc, char **argv);
int ESS_CLI_write_to_ESS_register(uint32_t id, int argc, char **argv);
// "flush-hc all-tables|learning-table|aging-table" and the completer of its word.
int ESS_CLI_flush_HC(uint32_t id, int argc, char **argv);
int ESS_CLI_complete_flush_hc_table(uint32_t id, int argc, char **argv, int *state, char *option);

// ---------------------------------------------------------------------------------------
// The compression path: which of header compression (HC) and data compression (DC) the
// traffic passes, as both ends of the radio link agree on it.

// What header compression's use depends on: "/radio/compression-mode" (0 legacy,
// 1 enhanced) and "/radio/enhanced-hc/enhanced-hc-admin" (taken as 0 in legacy mode).
struct ESS_HC_STATE {
    uint32_t compression_mode;
    uint32_t hc_admin;
};
// Reads both from the engine; -1 logged when a read fails.
int ESS_read_hc_state(ESS_HC_STATE *hc);
// With the compression mode enhanced and HC enabled the GMAC stops sending frames to HC and
// every HC table is flushed, so that both link ends relearn; otherwise nothing is done.
// The _for form takes the state read before and calls nothing of the engine, for callers
// that hold a mutex of their own (with an ESS_AlarmHold).
int ESS_perform_consecutive_actions_if_hc_is_enabled();
int ESS_perform_consecutive_actions_for(const ESS_HC_STATE &hc);
// The GMAC's HC mode (GMAC_RX_DFLT_SYS_HDR bit 7): 2 sends frames to HC, though only while HC
// is enabled, the mode is enhanced and no radio fault is present (else it succeeds and
// leaves the bit); 3 stops it. Other modes fail. The _for form as above.
int ESS_GMAC_Set_HC_Mode(int mode);
int ESS_GMAC_Set_HC_Mode_for(const ESS_HC_STATE &hc, int mode);
// 2 when frames go to HC, else 3.
int ESS_GMAC_Get_HC_Mode(int *mode);
// The GMAC's DC mode (bit 8): 2 on, 3 off; other modes fail without a write.
int ESS_GMAC_Set_DC_Mode(int mode);
