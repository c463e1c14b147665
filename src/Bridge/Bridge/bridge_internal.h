// What the bridge's own files share: the instance's private record, the module state of
// the start-up, and the small helpers every bridge file logs and reads through.
#pragma once

#include "Bridge/Bridge/Bridge.h"

#include <array>
#include <cstdint>
#include <mutex>

constexpr int BRIDGE_PORTS = 8;

// Engine access at the internal privilege (4) for the life of the guard: the bridge's own
// reads and writes, never a client's.
struct BridgePrivileged {
    int old;
    BridgePrivileged();
    ~BridgePrivileged();
};

// "vlan-db" (the switch's VLANs, 512 bytes of bits) read at the internal privilege: 0 or -1.
using VlanBitmap = std::array<uint8_t, 512>;
int bridge_read_vlan_db(ENTITY_ID id, VlanBitmap &db);
// The switch's VLAN type for an Ethernet application: S-VLANs on a metro switch.
int bridge_vlan_type(uint32_t application);
constexpr int BRIDGE_DAEMONS = 6;

// The bridge instance's user data: allocated by its Init, never freed while the process runs.
struct bridge_user_data {
    uint32_t port_busy[BRIDGE_PORTS];
    uint32_t bridge_ready;
    uint32_t port_ready[BRIDGE_PORTS];
    int32_t daemon_pid[BRIDGE_DAEMONS];  // HSL, nsm, imi, onmd, mstpd, rmond
    int32_t force_file_check_count;
    uint32_t write_in_progress;
    uint32_t write_pending;
    uint32_t fresh_bits;  // what was read from the daemons this tick (BRIDGE_FRESH_*)
    uint32_t pw_card_ready;
    // The cold start's maps were written while the protection mode still read standby: the
    // Ethernet ports' maps follow once the mode turns active.
    uint32_t maps_wait_for_active;
};

// The bits of bridge_user_data::fresh_bits: a value or table read from the daemons in this
// tick is not read again until the tick clears them.
constexpr uint32_t BRIDGE_FRESH_DIFFSERV = 1u << 23, BRIDGE_FRESH_PRECEDENCE = 1u << 24,
                   BRIDGE_FRESH_PBIT = 1u << 25, BRIDGE_FRESH_VLAN_PRIO = 1u << 26, BRIDGE_FRESH_STP = 1u << 27,
                   BRIDGE_FRESH_STATIC_MAC = 1u << 28, BRIDGE_FRESH_POLICERS = 1u << 29,
                   BRIDGE_FRESH_FORWARDING = 1u << 30, BRIDGE_FRESH_VLAN_LIST = 1u << 31;

// The record, or none before the Init made it.
bridge_user_data *bridge_data();
// The instance of eth-port 1..8 (0 the bridge): the one made at start-up, else the one found
// under the bridge by its path (ports made by their own module); -1 when there is none.
ENTITY_ID bridge_port_instance(int port);
// The first Ethernet port the board has: 1, or 3 on boards without the dual-PHY ports.
int bridge_first_port();

enum { APPLICATION_SINGLE_PIPE = 1, APPLICATION_MANAGED_SWITCH = 2, APPLICATION_METRO_SWITCH = 3 };
enum { MANAGEMENT_OUT_OF_BAND = 0, MANAGEMENT_IN_BAND = 1 };
enum { BRIDGE_ENABLE = 2, BRIDGE_DISABLE = 3 };
enum : uint32_t {
    TRAFFIC_RESERVED_VLAN_ID = 4091,
    PROTECTION_RESERVED_VLAN_ID = 4092,
    WAYSIDE_RESERVED_VLAN_ID = 4093,
    MGMT_RESERVED_VLAN_ID = 4094,
};

// The house line for a call that failed: "function - CALL - returned unexpected value -
// file:../Bridge/Bridge, line:N"; always -1.
int bridge_unexpected(const char *call, int line);
// A switch request or access that must give 0: on anything else the house line names the
// call and the function returns -1.
#define BRIDGE_TRY(expr)                                 \
    do {                                                 \
        if ((expr) != 0)                                 \
            return bridge_unexpected(#expr, __LINE__);   \
    } while (0)

// Stops and joins the thread that runs int_azg's event loop, before the handle is deleted.
void bridge_stop_event_loop();

// The management type and VLAN of the networking settings; a unit without them is managed
// out of band, on VLAN 1.
int bridge_management_type(uint32_t *type);
int bridge_management_vlan(uint32_t *vlan);
// The bridge's "actual-ethernet-application", read at privilege 4 (the parameter is
// internal); the caller's privilege is restored before the return.
int bridge_actual_application(uint32_t *application);
// Creates a management VLAN missing from the bridge's database (S-VLAN in the metro switch).
int bridge_add_management_vlan(ENTITY_ID id, uint32_t vlan, uint32_t application);
// The new 32-bit value a parameter set's notification carries; false without one.
bool bridge_notified_value(void *data, uint32_t *value);
// The protection admin of the mate unit (3 "disable" on a unit without protection).
int bridge_protection_admin(uint32_t *admin);

// The two module notifications of the bridge's Notify callback: NOTIFY_READY (the bridge
// becomes ready once every port is) and CONF_DONE (the bridge-ready bit and the save once
// no port is busy). 0, or -1 with the failing call logged.
int bridge_notify_ready(ENTITY_ID id, bridge_user_data *data);
int bridge_conf_done(ENTITY_ID id, bridge_user_data *data);
// Raises or clears "bridge-rstp-edge-ports" where the unit has that alarm; a failure is logged.
void bridge_update_rstp_edge_ports_alarm(ENTITY_ID id);

// One poll of a consecutive-action cause register: the bits gone since last are cleared and
// the bits of current raised, each through post(action, source, bits). Returns whether the
// value changed. Pure, so the rule is testable without the queue.
using bridge_cause_post = int (*)(uint32_t action, uint32_t source, uint8_t cause, uint32_t extra);
bool bridge_cause_poll(uint32_t source, uint8_t last, uint8_t current, bridge_cause_post post);
// The local cause register against the last local byte, under the lock the rules' own
// updates of both take (a write-back must not undo a cause the queue's reader has just
// set): equal, the value is written back and false returned; changed, current becomes the
// last byte and true is returned with the previous one in last.
bool bridge_local_cause_changed(uint8_t *last, uint8_t *current);
// Held by the two readers of the remote cause register, the FPGA interrupt and the poll,
// across read, posts and record, so that a change is posted once and the record never
// goes back to an older value.
std::mutex &bridge_remote_cause_lock();
// The LLDP management address of the choice table: 0 for none. slot 0 stand-alone, 1 main.
struct bridge_lldp_inputs {
    uint32_t protection_admin, own, floating, mate;
};
uint32_t bridge_lldp_choose(int slot, uint32_t cookie, const bridge_lldp_inputs &in);
