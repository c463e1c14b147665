// What other modules ask of the Ethernet bridge: its entity and start-up (the switching
// daemons, the switch-management handles, the configuration file and its saves), the
// internal, management and wayside ports of the switch, its switch-management handle, the
// numbering of the Ethernet side's ports, its service functions and EVC database, and what
// the modules beside it under Bridge/ share of its record, settings and helpers. Functions
// return 0, or -1 with the failing call logged, unless their line says otherwise.
#pragma once

#include <atomic>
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

// The entity type "bridge" with its parameters and its event.
int BRIDGE_create_entity();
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
// The pause generation the radio port's traffic manager tm follows, in *pause: 2 "enable"
// while tm is enabled and a traffic port (not inhibited, enabled) has flow control on, else
// 3 "disable". 0, or -1 (logged) when tm's admin cannot be read.
int BRIDGE_radio_pause_generation(ENTITY_ID tm, uint32_t *pause);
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

// The daemons' alarms the bridge answers itself (the LOC report among them).
int BRIDGE_register_ipi_alarm_callbacks();

// The switch daemons' alarms: the 28-slot handler table.
struct api_msg_alarm;
typedef void (*BRIDGE_IPI_ALARM_CB)(int alarm_id, int module, api_msg_alarm *record);
// 0, or -1 without change when the slot is taken or the id outside 0..27.
int BRIDGE_set_ipi_alarm_callback(int alarm_id, BRIDGE_IPI_ALARM_CB callback);
// Removes the alarm id's handler (an id outside the table is ignored).
void BRIDGE_clear_ipi_alarm_callback(int alarm_id);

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

// The bridge's status block (short for protocol 0); 0 or -1.
int BRIDGE_bridge_status(ENTITY_ID id, uint32_t stp_protocol);

// ----- bridge-wide settings the modules beside the bridge use

// The S-tag type of a "provider-port-ethertype" choice: 0x88A8, 0x9100, 0x9200, else 0x8100.
uint16_t BRIDGE_convert_etype(uint32_t choice);
// Tunnelling of LACP (7), ESMC (12) or both (any other protocol) for choice 0 tunnel, 1
// discard.
int BRIDGE_set_bridge_tunneling_slow_prot(ENTITY_ID id, uint32_t value, int protocol);

// Module error codes of the bridge's and the ports' VLAN, spanning-tree and QoS settings
// (texts in errno.xml).
enum : int {
    DM_ERR_VLAN_MISSING = 2001,
    DM_ERR_PORT_TYPE_NO_VLAN = 2014,
    DM_ERR_PRIORITY_VLAN_MISSING = 2016,
    DM_ERR_VLANS_NOT_ALL_ADDED = 2028,
    DM_ERR_VLANS_NOT_ALL_REMOVED = 2029,
    DM_ERR_BRIDGE_PRIORITY = 2034,
    DM_ERR_PORT_PRIORITY = 2035,
    DM_ERR_VLANS_NONE_ADDED = 2036,
    DM_ERR_VLANS_NONE_REMOVED = 2037,
    DM_ERR_BRIDGE_HELLO_TIME = 2041,
    DM_ERR_BRIDGE_FORWARD_TIME = 2042,
    DM_ERR_BRIDGE_MAX_AGE = 2043,
    DM_ERR_PW_PORT_NOT_TRAFFIC = 2054,
    DM_ERR_PW_PORT_CONNECTOR = 2055,
    DM_ERR_LAG_MEMBER = 6126,
    DM_ERR_RATE_STEP = 2015,
    DM_ERR_BAD_MAC = 2018,
    DM_ERR_POLICER_FULL = 2030,
    DM_ERR_CLASS_EXISTS = 2033,
    DM_ERR_NO_POLICER = 2038,
    DM_ERR_NO_CLASS = 2039,
    DM_ERR_POLICER_EXISTS = 2040,
    DM_ERR_POLICER_IN_USE = 2044,
    DM_ERR_LAG_NOT_IN_SERVICE = 6132,
    DM_ERR_SHAPER_RADIO_TM = 4103,
};

// ----- the bridge's record and helpers, shared by the modules under Bridge/

constexpr int BRIDGE_PORTS = 8;

// Engine access at the internal privilege (4) for the life of the guard: the bridge's own
// reads and writes, never a client's.
struct BridgePrivileged {
    int old;
    BridgePrivileged();
    ~BridgePrivileged();
};

constexpr int BRIDGE_DAEMONS = 6;

// The bridge instance's user data: allocated by its Init, never freed while the process runs.
// The ports' engine writes the ready and busy flags that the bridge's engine reads.
struct bridge_user_data {
    std::atomic<uint32_t> port_busy[BRIDGE_PORTS];
    std::atomic<uint32_t> bridge_ready;
    std::atomic<uint32_t> port_ready[BRIDGE_PORTS];
    int32_t daemon_pid[BRIDGE_DAEMONS];  // HSL, nsm, imi, onmd, mstpd, rmond
    int32_t force_file_check_count;
    uint32_t write_in_progress;
    uint32_t write_pending;
    // What was read from the daemons this tick (BRIDGE_FRESH_*): set by the readers on request
    // threads, cleared by the tick on the engine thread.
    std::atomic<uint32_t> fresh_bits;
    uint32_t pw_card_ready;
    // The cold start's maps were written while the protection mode still read standby: the
    // Ethernet ports' maps follow once the mode turns active.
    uint32_t maps_wait_for_active;
};

// The record, or none before the Init made it.
bridge_user_data *bridge_data();
// A port's VLAN membership changed: the next "update-vlan-list" reads the VLANs again, also
// within the tick that last read them.
void BRIDGE_vlan_list_stale();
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

// The management type and VLAN of the networking settings; a unit without them is managed
// out of band, on VLAN 1.
int bridge_management_type(uint32_t *type);
int bridge_management_vlan(uint32_t *vlan);
// The bridge's "actual-ethernet-application", read at privilege 4 (the parameter is
// internal); the caller's privilege is restored before the return.
int bridge_actual_application(uint32_t *application);
// Creates a management VLAN missing from the bridge's database (S-VLAN in the metro switch).
int bridge_add_management_vlan(ENTITY_ID id, uint32_t vlan, uint32_t application);
// The protection admin of the mate unit (3 "disable" on a unit without protection).
int bridge_protection_admin(uint32_t *admin);

// Raises or clears "bridge-rstp-edge-ports" where the unit has that alarm; a failure is logged.
void bridge_update_rstp_edge_ports_alarm(ENTITY_ID id);
