// The switch-management client: the message format the switching daemons speak, the client
// handles that carry one synchronous request at a time to them, the delivery of their
// alarms, and the request functions of every switch operation.
//
// Every request function takes the handle first, checks its arguments in one fixed order
// (module record and outputs -1, null names -4, name lengths -3, ranges -2, the last two
// with a text on standard output) before anything is sent, and returns 0, one of the
// results below or the daemon's own negative status code.
#pragma once

#include <cstddef>
#include <cstdint>

// ----- results

enum {
    SMI_OK = 0,
    SMI_ERROR = -1,             // no module record, connection down, null output, codec or I/O failure
    SMI_ERR_RANGE = -2,         // an argument outside its range
    SMI_ERR_NAME_LENGTH = -3,   // a name longer than its field holds
    SMI_ERR_NAME_NULL = -4,     // a required name missing
    SMI_ERR_NO_MEMORY = -5,     // a module record could not be allocated
};

// ----- daemons

enum {
    SMI_AC_NSM_MODULE = 0,
    SMI_AC_LACP_MODULE = 1,
    SMI_AC_MSTP_MODULE = 2,
    SMI_AC_RMON_MODULE = 3,
    SMI_AC_ONM_MODULE = 4,
    SMI_AC_ALL_MODULES = 5,
    SMI_AC_MAX = 5,
};

// Module codes of alarm records (a daemon's number, or the client's own events).
enum { NSM_MODULE = 0, LACP_MODULE, MSTP_MODULE, RMON_MODULE, ONM_MODULE, SMI_MODULE_MAX, API_CLIENT };

// The daemons' own protocol numbers, the detail word of connection events.
enum {
    SMI_PROTO_NSM = 1,
    SMI_PROTO_LACP = 15,
    SMI_PROTO_MSTP = 18,
    SMI_PROTO_IMI = 19,
    SMI_PROTO_RMON = 24,
    SMI_PROTO_ONM = 25,
    SMI_PROTO_API_CLIENT = 27,
};

// The socket path of a module 0..4 (a fixed path, to be put under the unit root), or null.
const char *smi_module_socket_path(int module);
int smi_module_protocol(int module);

// ----- wire format

#define SMI_MSG_HEADER_SIZE 8
#define SMI_MSG_MAX_SIZE 4096
#define SMI_MSG_MAX_BODY (SMI_MSG_MAX_SIZE - SMI_MSG_HEADER_SIZE)
#define SMI_TLV_HEADER_SIZE 4
#define SMI_MARKER_BIT 31

enum {
    SMI_MSG_SERVICE_REQUEST = 0,
    SMI_MSG_SERVICE_REPLY = 1,
    SMI_MSG_STATUS = 2,
    SMI_MSG_ALARM = 501,
    SMI_MSG_MAX = 501,
};

struct smi_msg_header {
    uint16_t type;
    uint16_t length;  // header included
    uint32_t message_id;
};

// A cursor is a pointer into a buffer and the count of bytes left; both move.
int smi_msg_encode_header(uint8_t **pnt, uint16_t *size, const smi_msg_header *header);
int smi_msg_decode_header(uint8_t **pnt, uint16_t *size, smi_msg_header *header);
// The id of a connection's next message: the counter plus one, never 0.
uint32_t smi_next_message_id(uint32_t current);

int smi_tlv_encode_header(uint8_t **pnt, uint16_t *size, uint16_t bit, uint16_t value_length);

// The header dump of a message: the four lines, each ending in a line feed.
void smi_header_dump_text(const smi_msg_header *header, char *out, size_t out_size);
// The name of a message type ("Status message", "Unknown").
const char *smi_msg_type_name(unsigned type);

// A message kind: a fixed host record whose first word (and, for a kind with two masks,
// second word) is a presence mask, described field by field so one codec serves them all.
enum smi_field_form { SMI_FIELD_INT, SMI_FIELD_TEXT, SMI_FIELD_BLOCK };
struct smi_field {
    uint8_t tag;          // bit in its mask
    uint8_t second;       // 1: bit of the second mask
    smi_field_form form;
    uint16_t offset;      // in the host record
    uint16_t size;        // in the host record
    uint16_t wire;        // value bytes on the wire
    uint16_t length_field;  // 0: wire + 4; else the length field this kind fixes for it
};
struct smi_kind {
    const char *name;
    const smi_field *fields;
    size_t count;
    size_t record_size;
    bool two_masks;
    uint16_t min_body;
};

// Encodes the fields whose presence bits are set; the bytes written, or -1 (nothing usable
// is left in the buffer then). Decoding only adds to the record: pass it zeroed; the bytes
// consumed, or -1.
int smi_kind_encode(const smi_kind *kind, uint8_t **pnt, uint16_t *size, const void *record);
int smi_kind_decode(const smi_kind *kind, uint8_t **pnt, uint16_t *size, void *record);

// ----- records

#define SMI_IFNAME_SIZE 20
#define SMI_BRIDGE_NAME_SIZE 16
#define SMI_ETHER_ADDR_LEN 6
#define SMI_IF_STATS_SIZE 144
#define SMI_IF_INFO_BLOCK_SIZE 56
#define SMI_AGG_MEMBERS_SIZE 120
#define SMI_VLAN_BMP_SIZE 512
#define SMI_VLAN_INFO_SIZE 564
#define SMI_VLAN_IF_INFO_SIZE 1068
#define SMI_VLAN_BRIDGE_RECORD_SIZE 1060
#define SMI_VERSION_SIZE 62
#define SMI_STATUS_TEXT_SIZE 1024
#define SMI_ALARM_TEXT_SIZE 512

// The interface counters as the NSM daemon sends them: a big-endian byte image.
struct smi_if_stats {
    uint8_t raw[SMI_IF_STATS_SIZE];
};

struct smi_if_msg {
    uint32_t cindex, cindex2;
    char ifname[SMI_IFNAME_SIZE];              // 0
    char bridge_name[SMI_BRIDGE_NAME_SIZE];    // 12
    uint32_t mtu;                              // 1
    uint32_t bandwidth;                        // 2
    uint32_t autoneg;                          // 4
    uint8_t hw_addr[SMI_ETHER_ADDR_LEN];       // 5
    uint32_t proto_state;                      // 8
    uint32_t flags;                            // 3
    uint32_t multicast;                        // 7
    uint32_t duplex;                           // 6
    uint32_t change;                           // 9, one byte
    smi_if_stats stats;                        // 10
    uint32_t mdix;                             // 11, one byte
    uint16_t vid;                              // 13
    uint8_t forward;                           // 14
    uint32_t mac_mode;                         // 29, one byte
    uint8_t priority;                          // 30
    uint8_t spare16;                           // 16
    uint8_t info[SMI_IF_INFO_BLOCK_SIZE];      // 15
    uint32_t topology;                         // 17, one byte
    uint32_t bridge_type;                      // 18, one byte
    uint32_t non_configure;                    // 19, one byte
    uint32_t non_switching;                    // 21, one byte
    uint32_t egress_mode;                      // 20, one byte
    uint8_t stp_disable;                       // 22
    uint32_t agg_mode;                         // 23, one byte
    uint32_t agg_key;                          // 24
    uint8_t dot1q;                             // 25
    uint32_t dtag_mode;                        // 26, one byte
    uint32_t exist;                            // 27, one byte
    uint32_t learning;                         // 28, one byte
    uint32_t phy_state;                        // second 0
    uint32_t agg_count;                        // second 1
    uint32_t ifindex;                          // second 3
    uint8_t agg_members[SMI_AGG_MEMBERS_SIZE]; // second 2
    uint8_t port_id;                           // second 4
    uint32_t oper_status;                      // second 5
    uint32_t autoneg_mode;                     // second 6
    uint32_t jumbo_mode;                       // second 7
};

struct smi_vlan_msg {
    uint32_t cindex;
    char bridge_name[SMI_BRIDGE_NAME_SIZE];    // 0
    char vlan_name[SMI_BRIDGE_NAME_SIZE];      // 1
    char ifname[SMI_IFNAME_SIZE];              // 7
    uint32_t state;                            // 3, one byte
    uint32_t vlan_type;                        // 4, one byte
    uint32_t mode;                             // 5, one byte
    uint32_t sub_mode;                         // 6, one byte
    uint32_t frame_type;                       // 8
    uint32_t ingress_filter;                   // 9, one byte
    uint32_t egress_type;                      // 10, one byte
    uint8_t vlan_bmp[SMI_VLAN_BMP_SIZE];       // 11
    uint8_t vlan_info[SMI_VLAN_INFO_SIZE];     // 13
    uint8_t if_info[SMI_VLAN_IF_INFO_SIZE];    // 14
    uint8_t bridge_record[SMI_VLAN_BRIDGE_RECORD_SIZE];  // 15
    uint32_t protocol;                         // 16, one byte
    uint32_t processing;                       // 17, one byte
    uint8_t egress_bmp[SMI_VLAN_BMP_SIZE];     // 18
    uint16_t vid;                              // 2, four bytes
    uint8_t port_bmp[SMI_VLAN_BMP_SIZE];       // 19
    uint16_t ether_type;                       // 20
    uint32_t word21;                           // 21
    uint32_t add_option;                       // 22
    uint16_t first_vid;                        // 23, four bytes
    uint16_t last_vid;                         // 24, four bytes
    char version[SMI_VERSION_SIZE];            // 25
    uint32_t load_balancing;                   // 26
    uint32_t trunk_mask;                       // 27
    uint32_t mulag;                            // 28
};

struct smi_fc_msg {
    uint32_t cindex;
    uint32_t tx_pause;                         // 4
    uint32_t rx_pause;                         // 3
    char ifname[SMI_IFNAME_SIZE];              // 0
    uint32_t direction;                        // 1
};

struct smi_mirror_msg {
    uint32_t cindex;
    char source[SMI_IFNAME_SIZE];              // 0
    char destination[SMI_IFNAME_SIZE];         // 1
    uint32_t direction;                        // 2
};

struct smi_status_msg {
    int32_t status_code;
    char text[SMI_STATUS_TEXT_SIZE];
};

struct smi_service_msg {
    uint16_t version;
    uint16_t reserved;
    uint32_t words[3];
};

struct api_msg_alarm {
    uint32_t cindex;
    uint32_t module;                           // 0
    uint32_t alarm_id;                         // 1
    uint32_t detail;                           // 2
    char text[SMI_ALARM_TEXT_SIZE];            // 3
    uint8_t sub4[108];                         // 4
    uint8_t sub5[28];                          // 5
    uint8_t stp_role[68];                      // 6
    uint8_t sub7[72];                          // 7
    uint8_t loc[28];                           // 8
    uint8_t vlan_port[1048];                   // 9
    uint8_t sub10[32];                         // 10
    uint8_t sub11[28];                         // 11
    uint8_t shutdown[28];                      // 20
    uint8_t sub21[44];                         // 21
    uint8_t cfm_ping[92];                      // 12
    uint8_t cfm_xconnect[80];                  // 14
    uint8_t cfm_mep[68];                       // 16
    uint8_t cfm_xconnect2[88];                 // 17
    uint32_t value13;                          // 13
    uint32_t cfm_value;                        // 18
    uint8_t cfm_linktrace[96];                 // 19
};

extern const smi_kind smi_if_kind, smi_vlan_kind, smi_fc_kind, smi_mirror_kind, smi_alarm_kind;

int smi_if_encode(uint8_t **pnt, uint16_t *size, const smi_if_msg *msg);
int smi_if_decode(uint8_t **pnt, uint16_t *size, smi_if_msg *msg);
int smi_vlan_encode(uint8_t **pnt, uint16_t *size, const smi_vlan_msg *msg);
int smi_vlan_decode(uint8_t **pnt, uint16_t *size, smi_vlan_msg *msg);
int smi_fc_encode(uint8_t **pnt, uint16_t *size, const smi_fc_msg *msg);
int smi_fc_decode(uint8_t **pnt, uint16_t *size, smi_fc_msg *msg);
int smi_mirror_encode(uint8_t **pnt, uint16_t *size, const smi_mirror_msg *msg);
int smi_mirror_decode(uint8_t **pnt, uint16_t *size, smi_mirror_msg *msg);
int smi_alarm_encode(uint8_t **pnt, uint16_t *size, const api_msg_alarm *msg);
int smi_alarm_decode(uint8_t **pnt, uint16_t *size, api_msg_alarm *msg);
int smi_status_encode(uint8_t **pnt, uint16_t *size, const smi_status_msg *msg);
int smi_status_decode(uint8_t **pnt, uint16_t *size, smi_status_msg *msg);
int smi_service_decode(uint8_t **pnt, uint16_t *size, smi_service_msg *msg);

// ----- alarms

enum smi_alarm_type {
    SMI_ALARM_MEMORY_FAILURE = 0,
    SMI_ALARM_HARDWARE_FAILURE,
    SMI_ALARM_NSM_SERVER_SOCKET_DISCONNECT,
    SMI_ALARM_NSM_CLIENT_SOCKET_DISCONNECT,
    SMI_ALARM_TRANSPORT_FAILURE,
    SMI_ALARM_CFM,
    SMI_ALARM_PING_CFM,
    SMI_ALARM_TRACERT_CFM,
    SMI_ALARM_CFM_TYPE_RDI_ERR,
    SMI_ALARM_CFM_INTF_ERR,
    SMI_ALARM_CFM_PORT_ERR,
    SMI_ALARM_CFM_XCONFIG_ERR,
    SMI_ALARM_CFM_CONFIG_ERR,
    SMI_ALARM_CFM_FORWD_LOOP_ERR,
    SMI_ALARM_CFM_SOME_RMEP_CCM_ERR,
    SMI_ALARM_CFM_MA_VID_MISMATCH_ERR,
    SMI_ALARM_EFM,
    SMI_ALARM_STP,
    SMI_ALARM_RMON,
    SMI_ALARM_LOC,
    SMI_ALARM_API_SERVER_CONNECT,
    SMI_ALARM_API_SERVER_DISCONNECT,
    SMI_ALARM_NSM_VLAN_ADD_TO_PORT,
    SMI_ALARM_NSM_VLAN_DEL_FROM_PORT,
    SMI_ALARM_NSM_VLAN_PORT_MODE,
    SMI_ALARM_NSM_BRIDGE_PROTO_CHANGE,
    SMI_ALARM_NSM_PORT_SHUTDOWN,
    SMI_ALARM_NSM_PORT_STP_ROLE,
    SMI_ALARM_MAX,
};

// The one alarm callback of the process: (alarm id, module code, record). The record is the
// client's and valid only during the call.
typedef void (*smi_alarm_cb)(int alarm_id, int module, api_msg_alarm *record);
void ZebOS_api_client_set_alarm_cb(smi_alarm_cb callback);

// ----- handles

struct smi_api_client;

// A new handle (its scheduler made, not running) or null. The process-wide client lock
// exists for the whole life of the process whatever make_lock says.
smi_api_client *ZebOS_api_client_init(int make_lock);
// Selects module 0..4, or all with 5; 0, or -2 with the range text.
int ZebOS_api_client_create(smi_api_client *handle, int module, int debug);
// Connects every selected module (0 to 4 in order); the mask of modules that failed.
int ZebOS_api_client_start(smi_api_client *handle);
// Close a module's connection, or free its record (5: every started module); the handle
// goes with its last module. A handle whose scheduler runs on another thread has that
// thread stopped (smi_lib_break) and joined before its last module is deleted.
int ZebOS_api_client_stop(smi_api_client *handle, int module);
int ZebOS_api_client_delete(smi_api_client *handle, int module);

// The handle's scheduler, run by a thread the caller gives: read-ready jobs of the daemon
// sockets (their alarms), the reconnection timer and the held-message job. run_once waits
// at most timeout_ms (-1: no limit) for one turn; run turns until smi_lib_break.
int smi_lib_run_once(smi_api_client *handle, int timeout_ms);
void smi_lib_run(smi_api_client *handle);
void smi_lib_break(smi_api_client *handle);

// Whether module m of the handle is connected now.
bool smi_module_connected(smi_api_client *handle, int module);

// The request cycle of one message kind: sends the record with the type on the module's
// connection and waits for the reply of that type or a status. When the reply of the type
// arrives and reply is not null, it is decoded into reply (a zeroed record of the kind) and
// *decoded is set. 0, a negative daemon status, or -1.
int smi_request(smi_api_client *handle, int module, const smi_kind *kind, uint16_t type, const void *record,
                void *reply, bool *decoded);

// ----- interface and bridge requests

#define VIRTUAL_ROUTER_ID 0

enum {
    SMI_BRIDGE_TYPE_STP_VLANAWARE = 2,
    SMI_BRIDGE_RSTP = 3,
    SMI_BRIDGE_TYPE_RSTP_VLANAWARE = 4,
    SMI_BRIDGE_MSTP = 5,
    SMI_BRIDGE_PROVIDER_RSTP = 6,
    SMI_BRIDGE_PROVIDER_MSTP = 7,
};
enum { SMI_TOPO_NONE = 0, SMI_TOPO_RING = 1 };
enum { SMI_IF_RJ45 = 0, SMI_IF_100baseFX_SFP = 1, SMI_IF_1000baseX_SFP = 2 };
enum { SMI_BRIDGE_MAC_STATIC_PRI_OVR = 4, SMI_BRIDGE_MAC_PRI_OVR_DELETE = 5 };

int smi_if_set_mtu(smi_api_client *h, int vr, const char *name, uint32_t mtu);
int smi_if_get_mtu(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_if_set_bandwidth(smi_api_client *h, const char *name, uint32_t bandwidth);
int smi_if_get_bandwidth(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_set_flagup(smi_api_client *h, int vr, const char *name);
int smi_if_unset_flagup(smi_api_client *h, int vr, const char *name);
int smi_if_set_autoneg(smi_api_client *h, const char *name);
int smi_if_get_autoneg(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_set_hwaddr(smi_api_client *h, const char *name, const uint8_t *address);
int smi_if_get_hwaddr(smi_api_client *h, const char *name, uint8_t *out);
int smi_if_set_duplex(smi_api_client *h, int vr, const char *name, uint32_t duplex);
int smi_if_get_duplex(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_if_get_brief(smi_api_client *h, const char *name, smi_if_msg *out);
int smi_if_set_multicast(smi_api_client *h, int vr, const char *name);
int smi_if_get_multicast(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_if_unset_multicast(smi_api_client *h, int vr, const char *name);
int smi_if_change_get(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_get_statistics(smi_api_client *h, const char *name, smi_if_stats *out);
int smi_if_clear_statistics(smi_api_client *h, const char *name);
int smi_if_set_mdix(smi_api_client *h, int vr, const char *name, uint32_t mdix);
int smi_if_get_mdix(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_if_get_oper_state(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_set_gig_connector_type(smi_api_client *h, const char *name, int connector, int warm_init);
int smi_if_set_clock_recovery(smi_api_client *h, const char *name, int on);
int smi_if_set_auto_negotiation_mode(smi_api_client *h, const char *name, int mode);
int smi_if_set_jumbo_mode(smi_api_client *h, const char *name, int mode);
int smi_if_get_info_block(smi_api_client *h, const char *name, uint8_t *out);
int smi_bridge_add_mac_prio_ovr(smi_api_client *h, const char *bridge, const char *name, const uint8_t *address,
                                uint16_t vlan, uint32_t mode, int priority);
int smi_bridge_del_mac_prio_ovr(smi_api_client *h, const char *bridge, const char *name, const uint8_t *address,
                                uint16_t vlan);
int smi_bridge_flush_dynamic_entries(smi_api_client *h, const char *bridge);
int smi_bridge_add(smi_api_client *h, const char *bridge, int type, int topology);
int smi_bridge_port_add(smi_api_client *h, const char *bridge, const char *name, uint8_t spanning_tree_disable);
int smi_bridge_change_type(smi_api_client *h, const char *bridge, int type, int topology);
int smi_get_bridge_type(smi_api_client *h, const char *bridge, uint32_t *type, uint32_t *topology);
int smi_bridge_send_name(smi_api_client *h, const char *bridge);
int smi_bridge_port_del(smi_api_client *h, const char *bridge, const char *name);
int smi_if_get_flags(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_attach_aggregator(smi_api_client *h, const char *name, int mode, int key);
int smi_if_send_name(smi_api_client *h, const char *name);
int smi_if_send_fe1(smi_api_client *h);
int smi_if_phy_port_power_down(smi_api_client *h, int vr, const char *name, int down);
int smi_if_get_phy_power_down_status(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_lacp_add_static_aggregator(smi_api_client *h, const char *name, int key);
int smi_if_delete_static_aggregator(smi_api_client *h, const char *name);
int smi_if_get_aggregate_members(smi_api_client *h, const char *name, uint8_t *out);
int smi_if_get_aggregate_count(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_get_parent_name(smi_api_client *h, const char *name, char *out);
int smi_if_get_aggregation_mode(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_get_ifindex(smi_api_client *h, int vr, const char *name, uint32_t *out);
int smi_if_get_port_by_name(smi_api_client *h, int vr, const char *name, uint32_t *port);
int smi_if_get_name_by_port(smi_api_client *h, int vr, uint32_t port, char *out);
int smi_if_get_key_port(smi_api_client *h, const char *name, int key, uint8_t *out);
int smi_if_get_actual_duplex(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_get_actual_bandwidth(smi_api_client *h, const char *name, uint32_t *out);

// ----- port settings, flow control and mirroring

enum { SMI_PORT_LEARN_ENABLE = 0, SMI_PORT_LEARN_DISABLE = 1 };
enum { SMI_EGRESS_PORT_UNTAGGED = 0, SMI_EGRESS_PORT_TAGGED = 1, SMI_EGRESS_PORT_UNMODIFIED = 2 };
enum { SMI_DTAG_MODE_INTERNAL = 0 };
enum { SMI_FLOW_CONTROL_BOTH = 3 };
enum {
    SMI_PORT_MIRROR_DIRECTION_NONE = 0,
    SMI_PORT_MIRROR_DIRECTION_TRANSMIT = 1,
    SMI_PORT_MIRROR_DIRECTION_RECEIVE = 2,
    SMI_PORT_MIRROR_DIRECTION_BOTH = 3,
};

int smi_set_port_non_configure_state(smi_api_client *h, const char *name, uint32_t state);
int smi_get_port_non_configure_state(smi_api_client *h, const char *name, uint32_t *out);
int smi_set_port_learning_state(smi_api_client *h, const char *name, uint32_t state);
int smi_get_port_learning_state(smi_api_client *h, const char *name, uint32_t *out);
int smi_set_port_egress_mode(smi_api_client *h, const char *name, uint32_t mode);
int smi_set_port_non_switching_state(smi_api_client *h, const char *name, uint32_t state);
int smi_get_port_non_switching_status(smi_api_client *h, const char *name, uint32_t *out);
int smi_set_port_dot1q_state(smi_api_client *h, const char *name, uint8_t state);
int smi_get_port_dot1q_state(smi_api_client *h, const char *name, uint8_t *out);
int smi_set_port_dtag_mode(smi_api_client *h, const char *name, uint32_t mode);
int smi_get_port_dtag_mode(smi_api_client *h, const char *name, uint32_t *out);
int smi_if_bridge_port_exist(smi_api_client *h, const char *name, uint32_t *out);
int smi_bridge_exist(smi_api_client *h, const char *bridge, uint32_t *out);
int smi_warm_restart_done(smi_api_client *h);

int smi_port_force_default_vlan(smi_api_client *h, const char *name, int vid);
int smi_vlan_request_98(smi_api_client *h, const char *name);
int smi_set_port_based_vlan(smi_api_client *h, const char *name, const uint8_t *port_map);
int smi_vlan_request_100(smi_api_client *h, int vid);
int smi_vlan_request_101(smi_api_client *h, const uint8_t *port_map);
int smi_svlan_set_port_ether_type(smi_api_client *h, const char *name, uint16_t ether_type);
int smi_get_port_based_vlan(smi_api_client *h, const char *name, uint8_t *out);
int smi_get_zebos_version(smi_api_client *h, char *out);
int smi_port_unset_force_default_vlan(smi_api_client *h, const char *name);

int smi_port_add_flow_control(smi_api_client *h, const char *name, int direction);
int smi_port_delete_flow_control(smi_api_client *h, const char *name, int direction);
int smi_port_get_flow_control_statistics(smi_api_client *h, const char *name, uint32_t *direction,
                                         uint32_t *rxpause, uint32_t *txpause);
int smi_port_get_flow_control_status(smi_api_client *h, const char *name, uint32_t *out);

int smi_set_interface_mirror(smi_api_client *h, const char *destination, const char *source, int direction);
int smi_clear_interface_mirror(smi_api_client *h, const char *destination);
int smi_get_interface_mirror_direction(smi_api_client *h, const char *destination, uint32_t *out);
int smi_get_interface_mirror_source(smi_api_client *h, const char *destination, char *out);
int smi_get_interface_mirror_destination(smi_api_client *h, const char *source, char *out);
