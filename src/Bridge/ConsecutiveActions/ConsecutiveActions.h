// What other modules ask of the consecutive actions: the queue "/int-q" and its messages,
// the overrides of the Ethernet ports, the cause registers, the Ethernet side of a
// protection change with the multi-unit LAG, and the multi-radio change. Functions return 0,
// or -1 with the failing call logged, unless their line says otherwise.
#pragma once

#include <cstdint>
#include <mutex>

typedef uint32_t ENTITY_ID;

// ----- consecutive actions: the queue "/int-q" and the port overrides
// The rules run on the queue's one reader thread; any thread may post. The dual-PHY ports'
// overrides are guarded by a mutex per port, held across the switch requests; the other
// words are single loads and stores.

enum { CONSECUTIVE_RAISE = 0, CONSECUTIVE_CLEAR = 1, CONSECUTIVE_CLEAR_OLD = 2, CONSECUTIVE_FORCE_CLEAR = 3,
       CONSECUTIVE_SSM = 4 };
enum { LOCAL_IDU = 0, REMOTE_IDU = 1 };
enum : uint8_t {
    LCL2RMT_PORT_LOC = 0x01,
    LCL2RMT_LINK_ID_MISMATCH = 0x02,
    LCL2RMT_ACM_THRESHOLD = 0x04,
    LCL2RMT_SD = 0x08,
    LCL2RMT_EXBER = 0x10,
    LCL2RMT_RADIO_LOF = 0x20,
    LCL2RMT_MULTI_RADIO_FAULT = 0x40,
    LCL2RMT_ALL = 0x7F,
};
enum : uint32_t {
    NONE_OVERRIDE = 0x00,
    CONSECUTIVE_OVERRIDE = 0x01,
    PROTECTION_OVERRIDE = 0x02,
    SHUTDOWN_OVERRIDE = 0x04,
    CONSECUTIVE_MUTE_OVERRIDE = 0x10,
    BIDIRECTIONAL_OVERRIDE = 0x20,
    MULTI_UNIT_LAG_OVERRIDE = 0x40,
};
// A message on the queue: action, source, cause byte (three reserved bytes), extra; 16 bytes
// in the board's byte order.
constexpr int BRIDGE_INT_MSG_SIZE = 16;
// The switch daemon's LOC record: the interface name (zero-padded) and a flags word
// (big-endian, bit 0x1 raised) after it.
constexpr int LOC_NAME_SIZE = 24;

// The module state from the application in force at start, the mute override and the
// multi-unit LAG admin; before the queue exists.
void BRIDGE_init_consecutive_actions(uint32_t application);
// Makes the queue (a leftover of an earlier run is replaced) and starts the reader, the
// switch client's event loop and the FPGA interrupt decoder.
int BRIDGE_init_interrupt_q_and_threads();
// Queues one message (blocks while 10 wait); -1 before the queue exists or when sending fails.
int BRIDGE_send_int_msg(uint32_t action, uint32_t source, uint8_t cause, uint32_t extra);
int BRIDGE_consecutive_actions_handler(ENTITY_ID id, uint32_t action, uint32_t source, uint8_t cause, uint32_t extra);
int BRIDGE_consecutive_raise(ENTITY_ID id, uint32_t application, uint32_t source, uint8_t cause);
int BRIDGE_consecutive_clear(ENTITY_ID id, uint32_t action, uint32_t application, uint32_t source, uint8_t cause);
uint32_t BRIDGE_consecutive_application();

void BRIDGE_set_gbe_mute_override(uint32_t bits);
uint32_t BRIDGE_get_gbe_mute_override();
void BRIDGE_set_multi_radio_admin(uint32_t value);
void BRIDGE_set_multi_unit_lag_admin(uint32_t value);
uint32_t BRIDGE_get_multi_unit_lag_admin();
uint8_t BRIDGE_get_pw_port_num();
uint8_t BRIDGE_get_pw_exception_mask();
// The PHY and connector overrides of ports 1 and 2 (port 1 first), read under their mutexes.
void BRIDGE_get_overrides(uint32_t phy[2], uint32_t connector[2]);
uint32_t BRIDGE_get_fe_override();
uint32_t BRIDGE_get_wayside_override();
// The LOC latch of port 1 or 2, cleared with clear; 0 for other ports.
uint32_t BRIDGE_get_loc_latch(int port, int clear);
// The dual-PHY LOC state of port 1 or 2, written by the LOC report and the port polling.
void BRIDGE_set_dual_phy_loc(int port, uint32_t loc);
uint32_t BRIDGE_get_dual_phy_loc(int port);
// The recorded local and remote cause bytes; a set is logged.
void BRIDGE_set_status_byte(uint32_t source, uint8_t value);
uint8_t BRIDGE_get_status_byte(uint32_t source);
int BRIDGE_update_lcl_2_rmt_cause(int set, uint8_t cause);

// Adds (shutdown 1) or removes causes of a dual-PHY port; 0xFFFF removes all.
int BRIDGE_port_phy_override(int port, int shutdown, uint32_t cause);
int BRIDGE_port_connector_override(int port, uint32_t connector, int warm);
int BRIDGE_fe_override(int shutdown, uint32_t cause);
int BRIDGE_wayside_override(int on);
int BRIDGE_set_wayside_override(uint32_t mode);
int BRIDGE_set_pw_port(int port);
int BRIDGE_restart_autoneg(int port);
struct api_msg_alarm;
void BRIDGE_loc_callback_handler(int alarm_id, int module, api_msg_alarm *record);

// ----- protection: the Ethernet side of a mode change and the multi-unit LAG

// The urgent half of a change to mode 0 (active) or 1 (standby): mutes, port maps and
// learning, the optical ports; -1 makes the protection abandon the change.
int BRIDGE_set_protection_mode(uint32_t mode);
// The slower half after the rest of the unit changed: RJ-45 PHYs, auto-negotiation, the
// multi-unit LAG's privileges, the flush of learned addresses; 0 or -1.
int BRIDGE_set_protection_mode_low_priority(uint32_t mode, uint32_t previous);
// A unit settled active that was never standby: the protection's cause that ports 1, 2 and 3
// hold from the start (the protection tells only a unit that was standby) is removed; the
// pseudowire port keeps its own. 0.
int BRIDGE_release_start_protection_override();
// Builds (single pipe only, else -1) or undoes (nothing, 0, outside single pipe) LAG 1 of
// ports 1 and 2 with the mate unit; mate_id is the protection instance.
int BRIDGE_enable_multi_unit_lag(ENTITY_ID mate_id);
int BRIDGE_disable_multi_unit_lag(ENTITY_ID mate_id);
// Copies port 1's settings that a LAG member shares to port 2; always 0.
int BRIDGE_config_ports_for_mulag(ENTITY_ID source, ENTITY_ID destination);
// Shows (admin 2) or hides port 2 to the users as the multi-unit LAG admin changes; the
// inhibit step's result.
int BRIDGE_config_port_2_for_mulag(ENTITY_ID id, uint32_t admin);

// A multi-radio admin change on a slave unit: the radio port (and in single pipe ports 1 and
// 3) hidden while multi-radio runs, shown again when it stops; nothing on the master or in
// 2+0 protection. 0 or -1.
int BRIDGE_handle_multi_radio_change(ENTITY_ID id, uint32_t admin);
// 1 when the port is one of single pipe's ports 1 and 3 that this slave handed to the
// multi-radio master: a configuration of the port, which holds the bridge's write lock, keeps
// it down. Else 0.
int BRIDGE_multi_radio_holds_port(int port);

// Stops and joins the thread that runs int_azg's event loop, before the handle is deleted.
void bridge_stop_event_loop();

// The local cause register against the last local byte, under the lock the rules' own
// updates of both take (a write-back must not undo a cause the queue's reader has just
// set): equal, the value is written back and false returned; changed, current becomes the
// last byte and true is returned with the previous one in last.
bool bridge_local_cause_changed(uint8_t *last, uint8_t *current);
// Held by the two readers of the remote cause register, the FPGA interrupt and the poll,
// across read, posts and record, so that a change is posted once and the record never
// goes back to an older value.
std::mutex &bridge_remote_cause_lock();
