// What other modules ask of the Ethernet bridge: its entity and start-up (the switching
// daemons, the switch-management handles, the configuration file and its saves), the
// internal, management and wayside ports of the switch, its switch-management handle, and
// the numbering of the Ethernet side's ports. Functions return 0, or -1 with the failing
// call logged, unless their line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// ----- entity, instance and start-up

#define IPI_BRIDGE_NAME "1"
#define ZEBOS_CONF_FILE "/etc/ZebOS.conf"
#define ZEBOS_CONF_BCK_FILE "/etc/ZebOS.conf.bck"
#define HSL_FILE "/usr/local/sbin/HSL"
#define IMI_FILE "/usr/local/sbin/imi"
#define NSM_FILE "/usr/local/sbin/nsm"
#define ONMD_FILE "/usr/local/sbin/onmd"
#define MSTPD_FILE "/usr/local/sbin/mstpd"
#define RMOND_FILE "/usr/local/sbin/rmond"
#define IMISH_FILE "/usr/local/sbin/imish"

enum { BRIDGE_DEBUG_STARTUP = 0x10000, BRIDGE_DEBUG_EVC = 0x1000000 };

// The entity type "bridge" with its parameters and its event, and the bare "ethernet"
// container it lives in (instance "/interfaces/ethernet").
int BRIDGE_create_entity();
int ETHERNET_create_entity();
int ETHERNET_create_instance(ENTITY_ID parent);
// The bridge instance under "/interfaces/ethernet", bound to the bridge's own engine; its
// id, or -1.
int BRIDGE_create_instance(ENTITY_ID parent);
int BRIDGE_init(ENTITY_ID id);
int BRIDGE_compute(ENTITY_ID id);

// 1 cold (configure the daemons from scratch) or 0 warm; decided once, force makes it cold.
int BRIDGE_configure_ipi(int force);
// 1 when all six daemons run (their PIDs recorded), else 0.
int BRIDGE_check_ipi_existance();
// 1 when a daemon was missing (the others then killed), 0 when all run.
int BRIDGE_check_ipi_daemons();
// SIGKILL to every daemon found, then the handles are released; -1 when a PID read failed.
int BRIDGE_kill_ipi_daemons();
int BRIDGE_start_ipi_daemons(int warm);
int BRIDGE_start_ipi_clients(ENTITY_ID id, uint32_t application, int warm_restart, uint32_t management_type);
int BRIDGE_start_ipi(ENTITY_ID id, uint32_t application, uint32_t management_type);
[[noreturn]] void BRIDGE_exit(int status);
int BRIDGE_shutdown_before_reset();

// Accessors, each one word without a lock.
ENTITY_ID BRIDGE_get_id();
ENTITY_ID BRIDGE_get_port_id(int port);  // 0 for a port above 8
const ENTITY_ID *BRIDGE_get_port_id_table();
uint32_t BRIDGE_get_board_id();
int BRIDGE_is_ready();
int BRIDGE_is_port_ready(int port);
int BRIDGE_set_port_ready(int port);
int BRIDGE_set_port_busy(int port, int busy);
int BRIDGE_get_force_file_check_count();

// ----- the daemons' configuration file and its saves

void BRIDGE_check_zebos_conf_sanity(ENTITY_ID id);
int BRIDGE_check_write_needed(uint32_t application);
int BRIDGE_set_bridge_ready_reg(int ready);
// Nothing (0) while the bridge-ready bit is clear.
int BRIDGE_set_bridge_write_needed_reg(int needed);
int BRIDGE_reset_switch_hw();
int BRIDGE_check_zebos_file(ENTITY_ID id);
// The file's stamp as the daemons are about to load it: the reference of the first watch, so a
// save that ends before the bridge is ready still counts as a rewrite.
void BRIDGE_note_zebos_file();
int BRIDGE_write_mutex_lock();
int BRIDGE_write_mutex_unlock();
// Runs program (path search) with the lines on its standard input; with print its output
// goes to the client session, else to reader(fd) when given. -1 when nothing could run, the
// program could not be executed (exit status 127) or it ended with another non-zero status.
int CMD_ExecuteCommands(const char *program, int count, const char *const *lines, int print, int (*reader)(int fd));
// The daemons save their configuration through imish, under the write mutex; the file watch
// then clears the unsaved bit, unless a change came after the save began.
int BRIDGE_write_to_disk();
// Job of a deferred save: skipped on an out-of-band station; clears write in progress.
int BRIDGE_write_to_disk_in_bg(void *);
// Removes the configuration file and its backup; -1 when the file is still there.
int BRIDGE_set_to_default_ipi();

// ----- internal ports, QoS start values, radio-port flow control

int BRIDGE_add_internal_ports();
int BRIDGE_qos_init(ENTITY_ID id);
int BRIDGE_set_radio_flow_control();
int BRIDGE_set_ip_precedence_pbit_val(int precedence, int queue);
int BRIDGE_configure_internal_port(ENTITY_ID id, uint32_t application, uint32_t management_type);
int BRIDGE_configure_cpu(ENTITY_ID id, int mode, uint32_t management_type, uint32_t application);
int BRIDGE_configure_ws_mii(ENTITY_ID id, int mode);
int BRIDGE_configure_protection(ENTITY_ID id, int mode);
int BRIDGE_configure_out_of_band_protection(ENTITY_ID id, int mode);
int BRIDGE_configure_in_band_protection(ENTITY_ID id, int mode, uint32_t vlan);

// ----- management and wayside ports

// That integer parameter of eth-port `port` (0 the bridge); -1 with a log line when the
// instance is missing.
int BRIDGE_set_port(const char *name, int port, uint32_t value, uint32_t flags);
int BRIDGE_get_port(const char *name, int port, uint32_t *value, uint32_t flags);
int BRIDGE_set_management_param(const char *name, uint32_t value, uint32_t flags);
int BRIDGE_set_management_vlan_param(uint32_t vlan);
int BRIDGE_block_management_frames(ENTITY_ID id, uint32_t block);
int BRIDGE_set_protection_mgmt_vlan_param(uint32_t new_vlan, uint32_t old_vlan);
// bitmap (optional): SMI_VLAN_BMP_SIZE bytes, the ports the policer was detached from.
int BRIDGE_detach_policer_from_all_ports(const char *pmap, uint8_t *bitmap);
int BRIDGE_create_policer(const char *pmap, const char *cmap, uint32_t match, uint32_t rate, uint32_t cbs,
                          int action);
int BRIDGE_set_management_policer(uint32_t admin, uint32_t capacity);
int BRIDGE_attach_mgmt_policer(uint32_t ports);
int BRIDGE_set_num_of_management_ports(uint32_t ports);
int BRIDGE_set_management_capacity(uint32_t capacity);

// The wayside block's high-rate bit: with admin 2 (enable) set for capacity 1 ("wide"),
// otherwise set while the PTP-optimised transport admin is 2.
int BRIDGE_set_wayside_fpga(uint32_t admin, uint32_t capacity, uint32_t ptp_admin);
// The wayside policer and shaper of the switch: removed with admin 3, else set for the
// capacity's rate.
int BRIDGE_set_wayside_policer(uint32_t admin, uint32_t capacity);
int BRIDGE_set_wayside_shaper(uint32_t admin, uint32_t capacity);
// A new capacity of an enabled wayside: the block, the policer, the shaper, the policer on
// the wayside port and its "wayside-capacity"; nothing with admin 3.
int BRIDGE_set_wayside_capacity(uint32_t capacity, uint32_t admin);
// Sets that integer parameter of the wayside port (Ethernet port 4); nothing (0) on a unit
// whose Ethernet ports have no such parameter.
int BRIDGE_set_wayside_param(const char *name, uint32_t value);

// ----- the switch-management client

struct smi_api_client;
// The handle through which the bridge and the modules beside it send their switch requests
// (its scheduler never runs); null until the bridge's start-up has made it. int_azg only
// receives the daemons' alarms.
extern smi_api_client *azg;
extern smi_api_client *int_azg;

// ----- port names and numbering
// Pure lookups over fixed tables: no lock, no allocation, no request. Ports are the
// Ethernet ports 1..8 (8 the radio port), interface names those of the switching daemons
// ("eth1".."eth8", "sa1".."sa3", "cpu", "wsc", "prot"), switch ports the bits 0..10 of the
// switch chip's port maps, RMON indexes 1..11 those of the radio-link diagnostic monitor.

#define XC_PROTECTION_NAME "prot"
#define CPU_NAME "cpu"
#define WS_MII_NAME "wsc"
#define CPU_SW_BIT 6
#define WS_MII_SW_BIT 7
#define G_MII_SW_BIT 10

// The interface name of port 0..8 ("none" for 0); fixed text.
const char *ETH_PORT_get_port_ipi_name(int port);
// The name at the head of an eth-port instance's user data, or without user data the name
// of its instance number.
const char *ETH_PORT_get_ipi_name(ENTITY_ID id);
// 1..8 for "eth1".."eth8"; 0 for "none" and any other name.
int ETH_PORT_get_port_num_by_ipi_name(const char *name);
// The name of RMON index 1..11; none for index 0.
const char *ETH_PORT_get_switch_port_ipi_name(int index);
// The switch port of ports 1..6 and 8; 0 for port 7 and any number outside 1..8.
int ETH_PORT_get_port_sw_bit(int port);
// The port on a switch port; 0 for the internal ports 4, 6, 7 and any other number.
int ETH_PORT_get_port_num_by_sw_bit(int sw_bit);
// The display name "Eth%d" or "LAG%d" of an interface name, cut to size; "" gives "".
// -1 with a log line for any other name (out left as it was).
int ETH_PORT_ipi_port_name_to_velmora_convert(const char *name, int size, char *out);
// These OR the switch bits of a port group into the first word of a port map (a VLAN
// bitmap of SMI_VLAN_BMP_SIZE bytes, big-endian words); they never clear a bit. The first
// two read the number of management ports and give -1 when they cannot.
int ETH_PORT_get_management_ports_bmap(uint8_t *port_map);
int ETH_PORT_get_non_management_ports_bmap(uint8_t *port_map);
// The traffic ports: eth1, eth2, the non-management ports of 7, 6, 5, eth4 with the wayside
// disabled (admin 3), and eth3 whatever the protection admin; always 0.
int ETH_PORT_get_traffic_ports_bmap(uint8_t *port_map, uint32_t protection_admin, uint32_t wayside_admin);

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
// The daemons' alarms this module answers (the LOC report).
int BRIDGE_register_ipi_alarm_callbacks();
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
// Builds (single pipe only, else -1) or undoes (nothing, 0, outside single pipe) LAG 1 of
// ports 1 and 2 with the mate unit; mate_id is the protection instance.
int BRIDGE_enable_multi_unit_lag(ENTITY_ID mate_id);
int BRIDGE_disable_multi_unit_lag(ENTITY_ID mate_id);
// Copies port 1's settings that a LAG member shares to port 2; always 0.
int BRIDGE_config_ports_for_mulag(ENTITY_ID source, ENTITY_ID destination);
// Shows (admin 2) or hides port 2 to the users as the multi-unit LAG admin changes; the
// inhibit step's result.
int BRIDGE_config_port_2_for_mulag(ENTITY_ID id, uint32_t admin);

// ----- the switch chip's port-based VLAN maps

// The map (bits 0..10, learning's bit left out) of switch port 0..10; 0: forwards nowhere.
int BRIDGE_get_port_based_vlan(int sw_bit, uint32_t *map);
// Learning on the switch port: 3 (disable) sets the map register's bit 11, else clears it.
int BRIDGE_set_port_learning(int sw_bit, uint32_t learning);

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

// ----- the global Ethernet settings "/interfaces/ethernet"

// Sets "gbe-mute-override" to none (hook and notification); -1 when the set fails.
int ETHERNET_reset_gbe_mute_override();
int ETHERNET_get_actual_gbe_mute_override(uint32_t *value);

// ----- the link aggregation groups "lag-port" 1..3 (the aggregators "sa1".."sa3")
// LAG numbers are 1..3; 0 is "no LAG" for a port, LAG_LAST_GROUP "no valid LAG" in the
// results of the queries. The queries change nothing and log an out-of-range argument.

constexpr uint32_t LAG_LAST_GROUP = 4;

int LAG_create_entity();
// lag-port instance 1..3 under the bridge; its id, or -1.
int LAG_create_instance(ENTITY_ID parent, int instance);
// The bridge's "lag-load-balance" and "lag-ports-max-number" on the named type.
int LAG_create_load_balance_param(const char *entity);
int LAG_create_lag_ports_max_number_param(const char *entity);
// The eth-port "lag-port" (membership of the port) with its test and set hooks.
int LAG_create_lag_group_param();

uint32_t LAG_get_group(ENTITY_ID id);          // 1..3, else LAG_LAST_GROUP
ENTITY_ID LAG_get_entity_id(uint32_t lag);     // 0 before its Init or out of range
int LAG_is_lag_entity(ENTITY_ID id);           // 1 or 0
uint32_t LAG_lag_port_num_get_by_eth_port_num(uint32_t port);  // 0 none, LAG_LAST_GROUP bad port
int LAG_is_lag_member(uint32_t port);          // 1 unless the port's LAG number is 0
int LAG_is_aggregated(uint32_t port);          // 1 when its "lag-port" reads above 0
int LAG_is_eth_port_in_lag(ENTITY_ID lag_id, ENTITY_ID port_id);
const char *LAG_lag_port_ipi_name_get(uint32_t lag);           // none out of range
uint32_t LAG_lag_port_num_get_by_ipi_name(const char *name);   // 0 for any other name
int LAG_lag_members_num_get(uint32_t lag);     // -1 without entity or record
uint32_t LAG_lag_member_first_get(ENTITY_ID lag_id);           // 0 when empty
uint32_t LAG_lag_member_connector_type_get(uint32_t port);     // 4 when unreadable
int LAG_lag_group_admin_state_get(uint32_t lag);  // -1 without entity, 4 unreadable

// 0 on a lag-port or a port in no LAG; -1 with DM error 6126 for a member port.
int LAG_lag_member_param_modify_restrict(ENTITY_ID id, uint32_t port);
// The eth-port admin test of a member: enable refused (6137) while its LAG is disabled.
int LAG_lag_member_admin_test(uint32_t port, uint32_t admin);
// Sets the port's "lag-port" to lag (0: out of its LAG) with every rule applied.
int LAG_lag_member_add_remove(ENTITY_ID port_id, uint32_t lag);
// The port polling's link state (1 up, 0 down) of a member port.
int LAG_lag_member_oper_status_notify(uint32_t port, uint32_t oper);
int LAG_provider_ethertype_set(uint32_t lag, uint32_t ethertype);
int LAG_rmon_statistics_clear(uint32_t lag);
int LAG_rmon_lag_members_buffer_clear(ENTITY_ID lag_id);
// Handler of the RMON entity's "clear-lag-port".
int LAG_rmon_statistics_clear_command_rmon_entity(uint32_t id, int argc, char **argv);
// Prints one LAG's status block to the command's client; detailed with spanning tree.
int LAG_port_status(ENTITY_ID lag_id, uint32_t detailed);
// Takes the port out of its static aggregator in the switch, leaving the model alone.
int BRIDGE_force_remove_lag_from_port(int port);
// 1 when the port or LAG holds CFM MEPs (MIPs), 0 when not; a LAG without group counts 1.
int BRIDGE_is_port_contains_meps(ENTITY_ID id);
int BRIDGE_is_port_contains_mips(ENTITY_ID id);
// ----- the Ethernet application: its set hook, the bridge side, the inhibit rules

// Set hook of "actual-ethernet-application": marks the ports busy, clears the bridge-ready
// bit and reconfigures the switch for the new application; -1 leaves the old value.
int ACTUAL_ETHERNET_APPLICATION_set(ENTITY_ID id, int index, uint32_t value);
int BRIDGE_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t previous);
int BRIDGE_set_bridge_type(ENTITY_ID id, uint32_t application);
int BRIDGE_configure_global(ENTITY_ID id, uint32_t application, uint32_t previous, int skip, int ready);
int BRIDGE_configure_l2_tunneling(ENTITY_ID id, uint32_t application, int skip);
int BRIDGE_configure_management_type(ENTITY_ID id, uint32_t management_type);
int BRIDGE_set_bridge_tunneling(ENTITY_ID id, uint32_t choice);
// -1 when a VLAN 1..4095 is marked in the 512-byte failure bitmap.
int BRIDGE_check_for_failure(const uint8_t *bitmap);
// The "stp-protocol" value of a daemon bridge type; -1 for an unknown type.
int BRIDGE_convert_ipi_stp(uint32_t type, uint32_t topology);
// The S-tag type of a "provider-port-ethertype" choice.
uint16_t BRIDGE_get_provider_ethertype(uint32_t choice);
// 0 when the VLAN is in the bridge's "vlan-db"; else -1 (with DM error 2001 for a VLAN
// 1..4095 that is missing).
int BRIDGE_check_if_vlan_exist(uint32_t vlan);
int BRIDGE_is_vlan_in_db(uint32_t vlan);
// The application's and spanning-tree protocol's inhibit rules on the bridge (is_bridge 1)
// or on an eth-port or lag-port; stops at the first failing item.
int BRIDGE_inhibit_parameters(ENTITY_ID id, int is_bridge);
// Boards of sub-type 1 take ports 1 and 2 out of service; 0 at once on other boards.
int BRIDGE_inhibit_ports();
// The same as BRIDGE_inhibit_parameters_handler on the instance found by its path; -1 when
// there is none.
int BRIDGE_inhibit_parameters_by_name_handler(const char *path, const char *name, int index, void *inhibit);
// Inhibits (on) or uninhibits an instance; the by-name form finds it by its path (-1 when
// there is none).
int BRIDGE_inhibit_entity_handler(ENTITY_ID id, int on);
int BRIDGE_inhibit_entity_by_name_handler(const char *path, int on);
// Hides (hide 1) or shows every parameter and command of an instance and masks or unmasks
// its alarms. The bridge holds its own place in each item's inhibit set, so another
// module's hiding of the same item outlives the bridge showing it again.
int BRIDGE_inhibit_entity_parameters_handler(ENTITY_ID id, int hide);
int BRIDGE_inhibit_parameters_and_mask_alarms_handler(ENTITY_ID id, const char *name, int instances, void *hide);
int BRIDGE_inhibit_command_handler(uint32_t id, const char *name, void *hide);
// DM_DoAll callback: every parameter but an internal one (privilege 5) becomes read-only.
int BRIDGE_set_entity_parameter_read_only_privilege(ENTITY_ID id, const char *name, int instances, void *arg);
// A multi-radio admin change on a slave unit: the radio port (and in single pipe ports 1 and
// 3) hidden while multi-radio runs, shown again when it stops; nothing on the master or in
// 2+0 protection. 0 or -1.
int BRIDGE_handle_multi_radio_change(ENTITY_ID id, uint32_t admin);

// ----- the Ethernet application: the port side, by role

// A port that finished configuring tells the bridge with this notification type.
#define CONF_DONE (-2)
int ETH_PORT_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t management_type, int cold);
int ETH_PORT_configure_management_vlan(ENTITY_ID id, uint32_t management_type);
int ETH_PORT_remove_service_policy(ENTITY_ID id, const char *name, const char *pmap);

// ----- the port-based VLAN maps
// A map is a 512-byte port map (switch ports in its first big-endian word); none clears the
// member bits. Bit 11 (learning) and bits 12..15 stay as read; a failed read writes nothing.

int BRIDGE_set_port_based_vlan(int sw_bit, const uint8_t *port_map);
int BRIDGE_set_port_based_vlan_and_learning(int sw_bit, const uint8_t *port_map, uint32_t learning);
// Recomputes and writes every map: the Ethernet ports' only while the protection mode is
// active (0), the internal ports' always. Stops at the first failure.
int BRIDGE_configure_port_base(ENTITY_ID id, uint32_t protection_mode);
int BRIDGE_configure_port_base_when_ready(ENTITY_ID id);
int BRIDGE_configure_port_base_out_of_band_protection(ENTITY_ID id);

// The bridge's Notify callback as far as the application needs it: the ports' NOTIFY_READY
// and CONF_DONE (the bridge-ready bit, the save), and the bridge's own application,
// spanning-tree and entity-state changes. Its subscriptions to those.
int BRIDGE_notifications(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                         void *data);
int BRIDGE_init_subscribe(ENTITY_ID id);

// ----- readiness, subscriptions and the consecutive-action polls

// Picks the LLDP management address from the protection admin and the own, floating and
// mate addresses (value fills the item the cookie names) and writes it; always 0.
int BRIDGE_handle_set_lldp_mng_address(uint32_t value, uint32_t cookie);
// Writes the mate-protection Ethernet-LOC switch request: 1 when a dual-PHY port in loss of
// carrier is taken (connector overridden, or switchover on copper LOC enabled after the
// hold time), else 0; the write's result. Any thread.
int BRIDGE_select_active_dual_phy_port();
// The hold timer's expiry (60 s after the unit became active): selects again.
int BRIDGE_loc_switch_timer_expired();
// 1 while the hold timer runs.
int BRIDGE_loc_hold_running();
// Per tick of a ready bridge: the local and remote cause registers against their last
// bytes, changes posted on "/int-q"; the local one is written back when unchanged. Always 0.
int BRIDGE_check_local_status();
int BRIDGE_check_remote_status();
void BRIDGE_set_consecutive_status(uint32_t source, uint8_t value);
uint8_t BRIDGE_get_remote_status();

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
// The ESS extension and its latched GFP transmit counters belong to the ESS module: until
// it is on the unit the extension reads as off and the latch fails (false).
int bridge_ess_extension_enabled();
bool bridge_ess_read_counters(uint64_t *bytes_out, uint64_t *idle_bytes);

// ----- service functions: port counts, interface numbers, the CFM budget

int BRIDGE_get_num_of_eth_ports();  // 8
int BRIDGE_get_num_of_lag_ports();  // 3
// The management interfaces' number of Ethernet port 1..8 or LAG 1..3; -1 for another.
int BRIDGE_get_eth_port_if_number(int port);
int BRIDGE_get_lag_port_if_number(int lag);
// VLANs 1..4090 in the bridge's "vlan-db"; -1 when it cannot be read.
int BRIDGE_vlan_count(ENTITY_ID bridge_id);
enum { OAM_RESOURCE_VLAN = 1, OAM_RESOURCE_MIP = 2, OAM_RESOURCE_MEP = 3 };
// 0 when one more VLAN, MIP or local MEP of that level fits the ONM daemon's budget; -1
// when not or when a count cannot be read (the callers set DM error 2057).
int BRIDGE_check_oam_resources(int kind, uint32_t level);
// The pseudowire card control's wait is over (ready 1, gave up 0): the bridge opens its
// ports through its CONF_DONE notification.
void BRIDGE_set_pw_ready(int ready);

// ----- the ports' MEPs and MIPs (eth-port and lag-port instances)

// 1 when the daemon reports a MIP of that level on the port, 0 when not, -1 when it fails.
int ETH_PORT_is_mip_on_level(ENTITY_ID id, uint32_t level);
// Rebuild "if-meps-list" / "if-mips-list" from the daemon; 0 or -1 (logged).
int ETH_PORT_prepare_mep_list_handler(ENTITY_ID id);
int ETH_PORT_prepare_mip_list_handler(ENTITY_ID id);

// ----- the EVC database ("evc-db-list", one record per VLAN of "vlan-db")

// A record for VLAN: option 0 an add (a missing EVC id or description gets "evc" and the
// VLAN in four digits; is_range 1 takes the texts as prefixes of that form, cut to 16 and 64
// characters), option 1 only the VLAN; 0.
struct evc_entry;
int BRIDGE_evc_db_entry_build(int option, uint32_t vlan, const char *evc_id, const char *desc, int is_range,
                              evc_entry *out);
// Adds or replaces the VLAN's record; 0, or -1 logged.
int BRIDGE_evc_db_add(ENTITY_ID id, uint32_t vlan, const char *evc_id, const char *desc, int is_range);
// Removes the VLAN's record; 0 also when there was none or the delete failed (logged).
int BRIDGE_evc_db_remove(ENTITY_ID id, uint32_t vlan);
// Option 0 a new EVC id, 1 a new description (none: the default text); -1 when the VLAN
// has no record (logged) or for another option (DM error 2045).
int BRIDGE_evc_db_modify(ENTITY_ID id, int option, uint32_t vlan, const char *evc_id, const char *desc);
int BRIDGE_evc_db_remove_all(ENTITY_ID id);
// Single pipe: erases the list; otherwise one record per VLAN 1..4090 of "vlan-db", extra
// records removed and missing ones added with the default texts. 0 or -1 (logged).
int BRIDGE_evc_db_sync_with_vlan_db(ENTITY_ID id);
// The VLAN's EVC id (17 bytes) and description (65 bytes), "N/A" in both without a record; 0.
int BRIDGE_evc_db_get_by_vlan(uint32_t vlan, char *evc_id, char *desc);
// The EVC texts of the "vlan" and "vlan-range" commands, checked (DM errors 2045..2051, 20)
// and applied; 0 or -1 logged.
int BRIDGE_evc_db_add_from_vlan_command(ENTITY_ID id, int argc, uint32_t vlan, const char *evc_id, const char *desc,
                                        int is_range);
int BRIDGE_evc_db_modify_from_vlan_command(ENTITY_ID id, int option, int argc, uint32_t vlan, const char *evc_id,
                                           const char *desc);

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
// The bridge's status block (short for protocol 0); 0 or -1.
int BRIDGE_bridge_status(ENTITY_ID id, uint32_t stp_protocol);

// ----- RMON statistics ("/diagnostics/rmon") and interface counter clearing

// The "rmon" type with its commands, and its instance under parent (its id or -1).
int RMON_create_entity();
int RMON_create_instance(ENTITY_ID parent);
int RMON_create_CLI_commands();
// Prints one interface's counter block to the command's client; port 8 the radio form.
int RMON_print_statistics(const char *name, int port);
// The counters of RMON index 1..11 (unchecked: the caller keeps it in range) from the switch
// daemon; 0 or -1 logged. Runs on the caller's thread over the synchronous switch client.
int RMON_get_statistics(int index, smi_if_stats *stats);
// Handler of "clear-all".
int RMON_clear_statistics(uint32_t id, int argc, char **argv);
