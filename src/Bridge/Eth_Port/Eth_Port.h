// What other modules ask of the Ethernet ports "eth-port" 1..8: the entity and its
// functions, the groups of parameters a lag-port shares with them, the port record and
// hooks, the details the switching daemons hold, the interface counters and radio PM
// sample, the ports' MEPs and MIPs, their status and counter commands, and the VLAN lists.
// Functions return 0, or -1 with the failing call logged, unless their line says otherwise.
#pragma once

#include "Bridge/Eth_Port/vlan_list.h"
#include "engine/param_int.h"

#include <atomic>
#include <cstdint>
#include <span>

typedef uint32_t ENTITY_ID;

// ----- the Ethernet ports "eth-port" 1..8

int ETH_PORT_create_entity();
// The instance of port 1..8 under the bridge with its kind's defaults and inhibits; -1.
int ETH_PORT_create_instance(ENTITY_ID parent, int port);
int ETH_PORT_init(ENTITY_ID id);
int ETH_PORT_terminate(ENTITY_ID id);
// 1 when the port carries user traffic, 0 when it serves a special function or does not
// exist, -1 without its record.
int ETH_PORT_is_traffic(int port);
int ETH_PORT_get_functionality(ENTITY_ID id, uint32_t *special);
int ETH_PORT_change_functionality(ENTITY_ID id, int special, uint32_t group_flags);
int ETH_PORT_disable_non_functional(ENTITY_ID id);
// With the radio disabled takes port 8 out of service; 0 with the radio enabled.
int ETH_PORT_inhibit_radio_port(ENTITY_ID radio_id, int enabled);
// Per-parameter callback of DM_DoAll: arg non-zero inhibits, zero shows again.
int BRIDGE_inhibit_parameters_handler(ENTITY_ID id, const char *name, int index, void *inhibit);
int BRIDGE_inhibit_port_entity_handler(ENTITY_ID id, int inhibit);
int BRIDGE_inhibit_port_num(int port, int reset);
// The SNMP module's "snmp-link-state-traps-admin": 2 (the start value) the ports raise and
// clear their link traps each tick, 3 they leave them as they are.
void ETH_PORT_set_link_traps_admin(uint32_t admin);

// Module bits of the parameter flags, by which groups of port parameters are inhibited.
enum : uint32_t {
    PORT_BLOCKED_ON_STBY_PARAM = 0x8000,
    MSTP_PARAM = 0x400000,
    STP_PARAM = 0x800000,
    QOS_RATE_PARAM = 0x1000000,
    QOS_PRIO_PARAM = 0x2000000,
    PROTECTION_PARAM = 0x4000000,
    WAYSIDE_PARAM = 0x8000000,
    MANAGEMENT_PARAM = 0x10000000,
    TRAFFIC_PARAM = 0x20000000,
};

// ----- the port record and hooks, and the helpers the LAG ports and the application use

inline constexpr const char *ETH_PORT = "eth-port";

// The port's user data, made by its Init and freed by its Terminate. A LAG port's record
// begins with the same four fields and keeps its STP-role event data at the same place.
struct ETH_PORT_USER_DATA {
    char name[8];
    std::atomic<uint32_t> traffic;  // also read by the bridge's engine (ETH_PORT_get_functionality)
    uint32_t lag;
    std::atomic<uint32_t> refresh;  // bits of what was read this tick: the compute and the get hooks
    uint8_t pm[88];
    uint32_t previous_loc;
    uint8_t stp_role_event[72];
    // A notification's inhibit re-evaluation was left to a later message still queued
    // (ETH_PORT_notifications); the port's own rules run it if the port leaves traffic first.
    std::atomic<bool> inhibits_owed;
};

// The hooks of one integer parameter of the eth-port type (each may be none). The port's
// parameter rows get them on a copy of their descriptor, so the LAG ports' rows stay bare.
struct ETH_PORT_HOOK {
    const char *name;
    DM_INT_SET_HOOK set;
    DM_INT_GET_HOOK get;
    DM_INT_TEST_HOOK test;
};

// The common group of parameters (also made on the LAG ports) and the event
// "change-in-stp-role" on the named type ("eth-port" or "lag-port").
int ETH_PORT_create_common_params(const char *type_name);
int ETH_PORT_create_common_events(const char *type_name);
// Binds "change-in-stp-role" instance 1 to the block; called by both types' Init.
int ETH_PORT_events_struct_bind(ENTITY_ID id);
// The commands common to "eth-port" and "lag-port" (so far "set-allowed-vlans" and
// "show-allowed-vlans").
int ETH_PORT_create_CLI_common_commands(const char *type_name);

constexpr uint32_t CONNECTOR_RJ45 = 0, CONNECTOR_OPTICAL = 2, CONNECTOR_RADIO = 3, CONNECTOR_FX = 4;
constexpr uint32_t PORT_DUPLEX_HALF = 0, PORT_DUPLEX_FULL = 1, PORT_AUTO_NEG = 2;
constexpr int ETH_RADIO_PORT = 8;

// "function - CALL - returned unexpected value - file:../Bridge/Eth_Port, line:N"; -1.
int eth_port_unexpected(const char *call, int line);
int eth_port_of(ENTITY_ID id);
// The bandwidth in bits per second of a rate value 0..2 ("10mbps".."1000mbps"); -1 else.
int eth_port_bandwidth_of_rate(uint32_t rate, uint32_t *bps);
// The rate value of a bandwidth given in units (1 bit/s or 1000 bit/s); -1 else.
int eth_port_rate_of_bandwidth(uint32_t bandwidth, uint32_t unit, uint32_t *rate);
// Marks the switch configuration unsaved; a failure is only logged.
void eth_port_write_needed();
// Hides the port's "management-vlan" while the bridge manages the unit out of band and shows
// it for in-band management; -1 when the bridge refuses.
int eth_port_follow_management_type(ENTITY_ID id, uint32_t management_type);
// A parameter of the port read at privilege 4 (the internal ones), the caller's kept.
int eth_port_read(ENTITY_ID id, const char *name, uint32_t *value, uint32_t flags);
// The new 32-bit value a parameter set's notification carries; false without one.
bool bridge_notified_value(void *data, uint32_t *value);

// ----- details from the switching daemons (the get hooks' one request per entity and tick)
// Each operation fetches one daemon record, returns the selected value in out and stores
// the others in their parameters, then sets its fresh bit; -1 (bit left clear) when a
// request or a set fails. user_data is the entity's record.

enum { PORT_STATE = 0, PORT_ROLE = 1, PORT_DESIGNATED_PATH_COST = 2 };
enum { BRIDGE_ID_UPDATE = 0, ROOT_ID_UPDATE = 1, ROOT_PATH_COST_UPDATE = 2, BRIDGE_ROLE_UPDATE = 3 };
enum { POLICER_CLASS_NAME_INFO = 0, POLICER_MATCH_TYPE_INFO = 1, POLICER_RATE_INFO = 2, POLICER_CBS_INFO = 3,
       POLICER_ACTION_INFO = 4 };
// A LAG member refuses with DM error 6126: its values are its LAG's.
int ETH_PORT_update_port_details(ENTITY_ID id, void *user_data, uint32_t *out, int selector);
// The bridge's spanning-tree record is bridge_params.h's BRIDGE_update_bridge_stp, a port's
// allowed VLANs the VLAN hooks' own read (eth_port_vlan.cpp).
// class_index 1..5; selector 0: out is a text buffer of at least 20 bytes.
int ETH_PORT_update_policers(ENTITY_ID id, void *user_data, void *out, int class_index, int selector);
int ETH_PORT_convert_stp_state(uint32_t state);  // 0..5, else -1
// The "qos-policer-action" of a switch exceed action: 1 gives 0, 3 gives 1, else -1.
int BRIDGE_policer_action_from_smi(uint32_t action);
// The switch chip's bucket rule for a policer's burst size.
int32_t BRIDGE_marvel_ba(uint32_t rate, uint32_t cbs);
// "PPPP.MM:MM:MM:MM:MM:MM" of an 8-byte spanning-tree identifier; size at least 23.
void BRIDGE_stp_id_text(const uint8_t *id, char *out, uint32_t size);
// Prints the VLANs 1..4090 of a 512-byte bitmap on the command's output, runs as "a-b",
// one item a line, items but the last ended by ","; 0 or -1.
int BRIDGE_print_vlan_bmp(const uint8_t *bmp);

// ----- interface counters and the radio port's PM sample

struct smi_if_stats;
// The radio port's PM sample record, in the port's user data: 64-bit values as two words,
// high first. The caller counts the samples; the rates are set, sums added to, peaks raised.
struct port_pms_calc {
    uint32_t samples;
    uint32_t unused;
    uint32_t frame_rate[2], frame_error_rate[2], octet_rate[2], octet_rate_sum[2], octet_rate_peak[2];
    uint32_t line_rate[2], line_rate_sum[2], line_rate_peak[2];
    uint32_t utilization, utilization_sum, utilization_peak;
};
// Copies a counter block into the port's counter parameters (port 8 with the radio traffic
// manager takes four transmit counters from it and hides six); -1 at the first failed set.
int ETH_PORT_update_if_rmon_stat(ENTITY_ID id, const smi_if_stats *stats);
int ETH_PORT_inhibit_stats_gmii_port(ENTITY_ID id);
// One second's sample of the radio port; -1 when the counters or a capacity input cannot be
// read (the previous block is then kept, so the next sample spans both intervals).
int ETH_PORT_update_radio_pm_stat(ENTITY_ID id, port_pms_calc *pm);
int ETH_PORT_Calculate_Utilization_According_to_ESS_Counter(ENTITY_ID id, uint32_t *utilisation);

// The pure steps of the sample, for the sample and its tests.
struct bridge_radio_rates {
    uint64_t frames, errors, octets;  // differences (wrapped 32-bit counters counted on)
    uint64_t frame_rate, error_rate, octet_rate, line_rate;
};
bridge_radio_rates bridge_radio_sample_rates(const uint8_t *previous, const uint8_t *current, uint32_t interval_ms);
struct bridge_capacity_inputs {
    uint32_t rx_bitrate, wayside_share, mhc_admin, container_size, tdm_ifs;
};
struct bridge_capacity_trace {
    int32_t data_size;
    uint32_t packet_size, throughput;
};
// The utilisation in percent (not yet clamped) of an octet rate on the radio link's
// capacity model; -1 when the model leaves no Ethernet throughput.
int bridge_capacity_utilisation(const bridge_capacity_inputs &in, uint64_t octet_rate, uint32_t *utilisation,
                                bridge_capacity_trace *trace);
// Percent of the sent bytes that were not idle; 0 when the line did not move.
uint32_t bridge_ess_utilisation(uint64_t bytes_out_delta, uint64_t idle_delta);
// Whether the radio path's ESS is in use, and its latched GFP transmit bytes-out and idle
// bytes; false (logged) when the latch, a read or the release failed.
int bridge_ess_extension_enabled();
bool bridge_ess_read_counters(uint64_t *bytes_out, uint64_t *idle_bytes);

// ----- the ports' MEPs and MIPs (eth-port and lag-port instances)

// 1 when the daemon reports a MIP of that level on the port, 0 when not, -1 when it fails.
int ETH_PORT_is_mip_on_level(ENTITY_ID id, uint32_t level);
// Rebuild "if-meps-list" / "if-mips-list" from the daemon; 0 or -1 (logged).
int ETH_PORT_prepare_mep_list_handler(ENTITY_ID id);
int ETH_PORT_prepare_mip_list_handler(ENTITY_ID id);

// A 64-bit column of the radio PM (1 and 2 peak and average throughput, 4 and 5 peak and
// average capacity) of the PM parameter at path, interval given, as decimal text (at most
// 21 bytes with its NUL); -1 for a missing path or text, another column or a failed read.
int ETH_PORT_pm_value_to_string(const char *path, int interval, int column, char *text);

// The status block of an Ethernet port, or of a LAG (handed to LAG_port_status); stp 0 is
// the short form. 0 or -1 (logged; lines already printed stay).
int ETH_PORT_port_status(ENTITY_ID id, uint32_t stp_protocol);
// Clears the switch's counters of one interface, and when the radio port's are among them
// marks its current quarter invalid (the traffic engine's port counters with them while the
// radio is enabled); 0 or -1.
int ETH_PORT_ipi_clear_statistics(ENTITY_ID id, const char *name);
// Takes the port's policer off the interface and prints it; 0 (also without one) or -1.
int ETH_PORT_detach_policers_handler(ENTITY_ID id, const char *name);
// Prints the classes of a policer (up to five); 0 or -1.
int ETH_PORT_show_policer_class_info(const char *policer);
// The first remote MAC address LLDP learned on the port into mac (6 bytes, may be none);
// always 0 (a failed request is logged and leaves mac as it was).
int ETH_PORT_remote_mac_address(ENTITY_ID id, uint8_t *mac);

// ----- VLAN lists, help tables and QoS rates

// Parses a comma list of VLANs and ranges (1..4090) into the bitmap (add sets, else clears),
// or in priority mode sets (clears) the QoS priority of each listed VLAN of the bridge's
// database; text is cut in place. -1 at the first bad token (what was done before it stays);
// in priority mode also when listed VLANs are missing (DM error 2016).
int ETH_PORT_vlan_list_parse(char *text, uint8_t *bitmap, int add, int priority_mode, uint32_t priority);
// A help table of option words and their texts, in columns of 20 and the rest; 0.
int bridge_print_help_table(const char *const *words, const char *const *texts, int count);
// A shaper or policer rate (kbit/s) on the switch's steps: 64..999 by 64, 1000..100000 by
// 1000, up to 1000000 by 10000.
bool BRIDGE_qos_rate_on_step(uint32_t rate);
