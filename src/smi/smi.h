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
    SMI_PROTOCOL_NSM = 1,
    SMI_PROTOCOL_LACP = 15,
    SMI_PROTOCOL_MSTP = 18,
    SMI_PROTOCOL_IMI = 19,
    SMI_PROTOCOL_RMON = 24,
    SMI_PROTOCOL_ONM = 25,
    SMI_PROTOCOL_API_CLIENT = 27,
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
// SMI_FIELD_SINT: a signed record integer, sign-extended to its wire width when sent.
// SMI_FIELD_VAR: a block of the length its TLV gives, kept as a 16-bit length (the one
// received, which may exceed the room) followed by the bytes that fit.
enum smi_field_form { SMI_FIELD_INT, SMI_FIELD_TEXT, SMI_FIELD_BLOCK, SMI_FIELD_SINT, SMI_FIELD_VAR };
struct smi_field {
    uint8_t tag;          // bit in its mask
    uint8_t second;       // 1: bit of the second mask
    smi_field_form form;
    uint16_t offset;      // in the host record
    uint16_t size;        // in the host record
    uint16_t wire;        // value bytes on the wire
    uint16_t length_field;  // 0: wire + 4; else the length field this kind fixes for it
                            // (the decoder still moves past an integer by its wire width)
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

// Byte images the daemons fill, big-endian; the accessors read the fields the system uses.
#define SMI_MSTP_BRIDGE_DETAILS_SIZE 720
#define SMI_MSTP_PORT_DETAILS_SIZE 140
#define SMI_MSTP_INSTANCE_DETAILS_SIZE 1076
#define SMI_MSTP_MSTI_PORT_DETAILS_SIZE 120
#define SMI_MSTP_BRIDGE_RECORD_SIZE 52
#define SMI_MSTP_REGION_NAME_SIZE 32
#define SMI_MSTP_MAC_TEXT_SIZE 18
#define SMI_QOS_NAME_SIZE 20
#define SMI_QOS_PMAP_NAMES 10
#define SMI_QOS_PMAP_NAMES_SIZE (SMI_QOS_PMAP_NAMES * SMI_QOS_NAME_SIZE)
#define SMI_QOS_PMAP_SIZE 204
#define SMI_QOS_PMAP_CLASSES 5
#define SMI_QOS_CMAP_SIZE 184
#define SMI_COS_TBL_SIZE 8
#define SMI_DSCP_TBL_SIZE 64
#define SMI_QOS_QUEUES 8
#define SMI_QOS_WEIGHT_TBL_SIZE (SMI_QOS_QUEUES * 4)

// One bit per VLAN id 0..4095: VLAN v is bit v mod 32 of the big-endian word v div 32.
#define SMI_BMP_IS_MEMBER(bmp, v) smi_bmp_is_member(bmp, v)
bool smi_bmp_is_member(const uint8_t *bmp, unsigned v);
void smi_bmp_set(uint8_t *bmp, unsigned v);
// A 128-bit member-port map of four big-endian words: bit p for switch port p.
bool smi_port_map_is_member(const uint8_t *map, unsigned port);

struct smi_vlan_info {
    uint8_t raw[SMI_VLAN_INFO_SIZE];
};
// The VLAN's name (NUL-terminated within the record), id, state and member ports.
void smi_vlan_info_name(const smi_vlan_info *info, char *out, size_t out_size);
uint16_t smi_vlan_info_vid(const smi_vlan_info *info);
uint32_t smi_vlan_info_state(const smi_vlan_info *info);
const uint8_t *smi_vlan_info_ports(const smi_vlan_info *info);

struct smi_vlan_if_info {
    uint8_t raw[SMI_VLAN_IF_INFO_SIZE];
};
uint32_t smi_vlan_if_info_kind(const smi_vlan_if_info *info);
const uint8_t *smi_vlan_if_info_static_members(const smi_vlan_if_info *info);  // a VLAN bitmap

struct smi_mstp_bridge_details {
    uint8_t raw[SMI_MSTP_BRIDGE_DETAILS_SIZE];
};
// The 8-byte identifiers (priority, then the MAC address), and the root path cost.
const uint8_t *smi_mstp_bridge_id(const smi_mstp_bridge_details *d);
const uint8_t *smi_mstp_root_id(const smi_mstp_bridge_details *d);
uint32_t smi_mstp_root_path_cost(const smi_mstp_bridge_details *d);

struct smi_mstp_port_details {
    uint8_t raw[SMI_MSTP_PORT_DETAILS_SIZE];
};
uint32_t smi_mstp_port_role(const smi_mstp_port_details *d);
uint32_t smi_mstp_port_state(const smi_mstp_port_details *d);
uint32_t smi_mstp_port_designated_cost(const smi_mstp_port_details *d);

struct smi_mstp_instance_details {
    uint8_t raw[SMI_MSTP_INSTANCE_DETAILS_SIZE];
};
const uint8_t *smi_mstp_instance_vlans(const smi_mstp_instance_details *d);  // a VLAN bitmap
const uint8_t *smi_mstp_instance_ports(const smi_mstp_instance_details *d);  // a member-port map

struct smi_qos_pmap {
    uint8_t raw[SMI_QOS_PMAP_SIZE];
};
uint32_t smi_qos_pmap_attached(const smi_qos_pmap *p);
// Class-map slot 0..4: its name, "" for an empty slot.
void smi_qos_pmap_class(const smi_qos_pmap *p, int slot, char *out, size_t out_size);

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
    smi_vlan_info vlan_info;                   // 13
    smi_vlan_if_info if_info;                  // 14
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

struct smi_mstp_msg {
    uint32_t cindex, cindex2;
    char ifname[SMI_IFNAME_SIZE];              // 0
    char bridge_name[SMI_BRIDGE_NAME_SIZE];    // 1
    uint8_t tx_hold_count;                     // 25, four bytes
    uint32_t instance;                         // 4
    uint32_t timeout_enable;                   // 27
    uint32_t bridge_guard;                     // 26
    uint32_t bridge_bpdu_filter;               // second 9
    uint16_t vid;                              // 2
    uint16_t revision;                         // 30, four bytes
    uint16_t port_priority;                    // 18, four bytes
    uint32_t timeout_interval;                 // 28
    int16_t msti_port_priority;                // 29, four bytes sign-extended
    uint32_t ageing_time;                      // 3
    uint32_t hello_time;                       // 5
    uint32_t max_age;                          // 6
    uint32_t edge;                             // 7
    uint32_t port_version;                     // 8
    uint32_t port_hello_time;                  // 17
    uint32_t bridge_priority;                  // 9
    uint32_t msti_bridge_priority;             // 10
    uint32_t forward_delay;                    // 11
    uint32_t msti_path_cost;                   // 12
    uint32_t msti_restricted_role;             // 13
    int16_t restricted_role;                   // 19, four bytes sign-extended
    uint32_t msti_restricted_tcn;              // 14
    int16_t restricted_tcn;                    // 20, four bytes sign-extended
    uint32_t p2p;                              // 15
    uint32_t path_cost;                        // 16
    uint32_t max_hops;                         // second 0
    uint32_t root_guard;                       // 21
    uint8_t port_bpdu_filter;                  // 22, four bytes
    uint8_t bpdu_guard;                        // 24, four bytes
    uint32_t bridge_forward;                   // 23
    uint32_t auto_edge;                        // second 1
    char region_name[SMI_MSTP_REGION_NAME_SIZE];  // second 2
    smi_mstp_bridge_details bridge_details;    // second 3
    smi_mstp_port_details port_details;        // second 4
    smi_mstp_instance_details instance_details;  // second 5
    uint8_t msti_port_details[SMI_MSTP_MSTI_PORT_DETAILS_SIZE];  // second 6
    uint8_t bridge_record[SMI_MSTP_BRIDGE_RECORD_SIZE];          // second 7
    char mac[SMI_MSTP_MAC_TEXT_SIZE];          // second 8, never carried
    uint8_t bridge_status;                     // second 10, four bytes
    uint8_t vlan_bmp[SMI_VLAN_BMP_SIZE];       // second 11
    uint32_t word12;                           // second 12
};

struct smi_qos_msg {
    uint32_t cindex, cindex2;
    uint32_t global_flag;                      // 29
    char pmap_name[SMI_QOS_NAME_SIZE];         // 1
    char cmap_name[SMI_QOS_NAME_SIZE];         // 3
    uint8_t pmap_names[SMI_QOS_PMAP_NAMES_SIZE];  // 26
    uint32_t traffic_type;                     // 5
    uint32_t rate;                             // 8
    uint8_t global_status;                     // 0
    uint32_t cbs;                              // 11
    uint32_t ebs;                              // 12
    char ifname[SMI_IFNAME_SIZE];              // 14
    char bridge_name[SMI_BRIDGE_NAME_SIZE];    // 30
    uint32_t user_priority;                    // 15
    uint32_t regen_priority;                   // 17
    uint8_t queue;                             // 19
    uint8_t cos;                               // 18
    uint8_t vlan_priority;                     // 16
    uint8_t dscp;                              // 27
    uint8_t force_trust_cos;                   // 20
    uint16_t vid;                              // 22
    uint8_t queue_weight;                      // 24
    uint8_t cos_queue[SMI_COS_TBL_SIZE];       // second 1
    uint8_t scheduling;                        // 13
    uint8_t weights[SMI_QOS_WEIGHT_TBL_SIZE];  // second 0
    smi_qos_pmap pmap;                         // 2
    uint8_t cmap[SMI_QOS_CMAP_SIZE];           // 4
    uint32_t match_mode;                       // 6, one byte
    uint32_t rate_unit;                        // 7, one byte
    uint32_t exceed_action;                    // 9, one byte
    uint32_t fc_mode;                          // 10, one byte
    uint32_t trust_state;                      // 28, one byte
    uint32_t frame_type;                       // 21, one byte
    uint32_t vlan_pri_override;                // 23, one byte
    uint32_t da_pri_override;                  // second 4, one byte
    uint32_t direction;                        // 25, one byte
    uint8_t dscp_queue[SMI_DSCP_TBL_SIZE];     // second 2
    uint32_t first;                            // second 3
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

// ----- CFM, LLDP and RMON records
// The daemons' own structures, carried whole as big-endian byte images; the offsets name
// the bytes the system reads, the others pass through unchanged.

#define SMI_CFM_NAME_SIZE 32
#define SMI_CFM_MD_INFO_SIZE 56
#define SMI_CFM_MD_LIST_SIZE (8 * SMI_CFM_MD_INFO_SIZE)
#define SMI_CFM_MA_INFO_SIZE 72
#define SMI_CFM_MEP_INFO_SIZE 140
#define SMI_CFM_RMEP_INFO_SIZE 168
#define SMI_CFM_PING_RESULT_SIZE 80
#define SMI_CFM_LINKTRACE_RESULT_SIZE 96
#define SMI_CFM_LINKTRACE_REPLY_SIZE 20
#define SMI_CFM_ERROR_RECORD_SIZE 48
#define SMI_CFM_MIP_LEVELS_SIZE 32
#define SMI_CFM_CURSOR_SIZE 20
#define SMI_CFM_HWADDR_SIZE 20
// The most MA records one list read may ask for: their bytes and the cursor fit a message.
#define SMI_CFM_MA_LIST_MAX 55

// Offsets in the MEP and remote-MEP records: the MEP id word, the interface name.
enum { SMI_CFM_MEP_ID_OFFSET = 72, SMI_CFM_MEP_IFNAME_OFFSET = 78 };

struct smi_cfm_md_info { uint8_t raw[SMI_CFM_MD_INFO_SIZE]; };
struct smi_cfm_ma_info { uint8_t raw[SMI_CFM_MA_INFO_SIZE]; };
struct smi_cfm_mep_info { uint8_t raw[SMI_CFM_MEP_INFO_SIZE]; };
struct smi_cfm_rmep_info { uint8_t raw[SMI_CFM_RMEP_INFO_SIZE]; };
struct smi_cfm_ping_result { uint8_t raw[SMI_CFM_PING_RESULT_SIZE]; };
struct smi_cfm_linktrace_result { uint8_t raw[SMI_CFM_LINKTRACE_RESULT_SIZE]; };
struct smi_cfm_linktrace_reply { uint8_t raw[SMI_CFM_LINKTRACE_REPLY_SIZE]; };
struct smi_cfm_error_record { uint8_t raw[SMI_CFM_ERROR_RECORD_SIZE]; };

// The records of a list reply: the value length the TLV carried (which may exceed the
// buffer) and the bytes that fit.
struct smi_cfm_record_list {
    uint16_t length;
    uint8_t data[SMI_MSG_MAX_BODY];
};

struct smi_cfm_msg {
    uint32_t cindex, cindex2;
    char bridge_name[SMI_BRIDGE_NAME_SIZE];    // 4
    uint16_t ethtype;                          // 12
    char if_name[SMI_IFNAME_SIZE];             // 5
    char ma_name[SMI_CFM_NAME_SIZE];           // 1
    char md_name[SMI_CFM_NAME_SIZE];           // 0
    char domain_name[SMI_CFM_NAME_SIZE];       // 8
    uint8_t mac_address[SMI_CFM_HWADDR_SIZE];  // 11, the first six bytes travel
    uint16_t level;                            // 3
    uint16_t vid;                              // 2
    uint8_t cc_interval;                       // 25
    uint32_t rmepid;                           // 7
    uint32_t mepid;                            // 6
    uint32_t sequence_no;                      // 10
    uint16_t no_of_entries;                    // 9
    uint8_t clear_error;                       // 24
    char direction[SMI_CFM_NAME_SIZE];         // 13
    uint32_t mep_priority;                     // 26
    uint32_t cache_route;                      // 27
    uint32_t cache_size;                       // 28
    uint8_t mip_if_level[SMI_CFM_MIP_LEVELS_SIZE];  // 29
    uint32_t first_call;                       // 20
    uint8_t debug_flag;                        // second 2
    uint8_t debug_status;                      // second 3
    smi_cfm_ma_info ma_info;                   // 14
    smi_cfm_md_info md_info;                   // 15
    smi_cfm_mep_info mep_info;                 // 18
    smi_cfm_ping_result ping_result;           // 16
    smi_cfm_linktrace_result linktrace_result;  // 17
    smi_cfm_rmep_info rmep_info;               // 19
    uint8_t reserved21[40];                    // 21
    uint8_t reserved22[124];                   // 22
    smi_cfm_error_record error_record;         // 23
    uint8_t md_list[SMI_CFM_MD_LIST_SIZE];     // 30
    uint8_t list_cursor[SMI_CFM_CURSOR_SIZE];  // second 1
    smi_cfm_record_list record_list;           // second 0, replies only
};

#define SMI_LLDP_TEXT_SIZE 50
#define SMI_LLDP_REMOTE_INFO_SIZE 1012
#define SMI_LLDP_REM_MACS 10
#define SMI_LLDP_REM_MAC_ARR_SIZE (SMI_LLDP_REM_MACS * SMI_ETHER_ADDR_LEN)
#define SMI_LLDP_CHASSIS_IP_SIZE 16

enum {
    PORT_DESCRIPTION_TLV_TX_ENABLE = 8,
    SYSTEM_NAME_TLV_TX_ENABLE = 16,
    SYSTEM_DESCRIPTION_TLV_TX_ENABLE = 32,
    SYSTEM_CAPABILITIES_TLV_TX_ENABLE = 64,
    MANAGEMENT_ADDRESS_TLV_TX_ENABLE = 128,
};
enum { SMI_LLDP_CHASSIS_ID_IP_ADDRESS = 0, SMI_LLDP_MGMT_IP_ADDRESS = 0 };
// Offsets in the neighbour record.
enum {
    SMI_LLDP_REMOTE_MAC_OFFSET = 2,
    SMI_LLDP_REMOTE_PORT_ID_OFFSET = 92,
    SMI_LLDP_REMOTE_SYSTEM_NAME_OFFSET = 686,
    SMI_LLDP_REMOTE_SYSTEM_DESCRIPTION_OFFSET = 737,
    SMI_LLDP_REMOTE_CAPABILITIES_OFFSET = 788,
    SMI_LLDP_REMOTE_MGMT_ADDRESS_OFFSET = 792,
};

struct smi_lldp_remote_info { uint8_t raw[SMI_LLDP_REMOTE_INFO_SIZE]; };
// Seven big-endian counters: frames out, age-outs, frames discarded, frames in error,
// frames in, TLVs discarded, TLVs unrecognised.
struct smi_lldp_port_statistics { uint8_t raw[28]; };

struct smi_lldp_msg {
    uint32_t cindex;
    char if_name[SMI_IFNAME_SIZE];             // 0
    uint8_t hardware_addr[SMI_ETHER_ADDR_LEN];  // 14
    uint8_t admin_status;                      // 1
    char system_name[SMI_LLDP_TEXT_SIZE];      // 13
    char system_description[SMI_LLDP_TEXT_SIZE];  // 12
    char locally_assigned_string[SMI_LLDP_TEXT_SIZE];  // 2
    uint8_t neighbour_mac[SMI_ETHER_ADDR_LEN];  // 9
    uint8_t rem_mac_arr[SMI_LLDP_REM_MAC_ARR_SIZE];  // 17
    uint16_t tlv_flag;                         // 3
    uint32_t tx_hold;                          // 4
    uint32_t tx_interval;                      // 5
    uint32_t reinit_delay;                     // 6
    uint32_t neighbour_limit;                  // 7
    uint32_t neighbour_interval;               // 10
    uint8_t neighbour_type;                    // 8
    uint32_t tx_delay;                         // 11
    smi_lldp_remote_info remote_info;          // 15
    smi_lldp_port_statistics port_statistics;  // 16
    uint32_t chassis_id_type;                  // 18, one byte
    char chassis_ip_address[SMI_LLDP_CHASSIS_IP_SIZE];  // 19
    uint32_t rem_mac_flag;                     // 20
    char port_description[SMI_LLDP_TEXT_SIZE];  // 21
    uint32_t mgmt_address_sub_type;            // 22, one byte
};

#define SMI_RMON_OWNER_SIZE 16
#define SMI_RMON_OID_SIZE 10
#define SMI_RMON_ALARM_VARIABLE_OUT 128
#define SMI_RMON_VARIABLE_SIZE 32
#define SMI_RMON_COMMUNITY_SIZE 128
#define SMI_RMON_DESCRIPTION_SIZE 256
#define SMI_RMON_IF_STATS_SIZE 252
#define SMI_RMON_ALARM_ENTRY_SIZE 76
#define SMI_RMON_EVENT_BATCH 5

struct smi_rmon_msg {
    uint32_t cindex, cindex2;
    char if_name[SMI_IFNAME_SIZE];             // 3
    uint32_t history_index;                    // 0
    uint32_t history_interval;                 // 1
    char history_owner[SMI_RMON_OWNER_SIZE];   // 2, 15 travel
    uint32_t alarm_poll_interval;              // 4
    uint8_t alarm_oid[512];                    // 5, the first 10 travel
    char alarm_variable[SMI_RMON_VARIABLE_SIZE];  // 13
    uint32_t alarm_sample_type;                // 6
    uint32_t alarm_startup;                    // 7
    uint8_t rising_threshold[8];               // 8
    uint8_t falling_threshold[8];              // 9
    uint32_t rising_event;                     // 10
    uint32_t falling_event;                    // 11
    char alarm_owner[SMI_RMON_OWNER_SIZE];     // 12, 15 travel
    uint32_t alarm_index;                      // 14
    uint32_t alarm_status;                     // second 4
    uint32_t event_index;                      // 15
    uint32_t event_status;                     // 16
    char event_community[SMI_RMON_COMMUNITY_SIZE];  // 17, 127 travel
    char event_description[SMI_RMON_DESCRIPTION_SIZE];  // 18, 255 travel
    char event_owner[SMI_RMON_OWNER_SIZE];     // 19, 15 travel
    uint32_t history_status;                   // 23
    uint32_t ether_entry_index;                // 20
    uint32_t history_bucket;                   // 24
    uint32_t history_info;                     // 21
    uint32_t event_type;                       // 25
    uint32_t ether_status;                     // 29
    uint32_t snmp_event_type;                  // 26
    uint32_t if_counter_value;                 // second 2
    char snmp_community[127];                  // 27
    char snmp_description[255];                // 30
    char owner[SMI_RMON_OWNER_SIZE];           // 22 and 28 (statistics and SNMP event owner), 15 travel
    uint32_t if_counter;                       // second 1, one byte
    uint8_t if_stats[SMI_RMON_IF_STATS_SIZE];  // second 0
    uint8_t alarm_entry[SMI_RMON_ALARM_ENTRY_SIZE];  // second 3
    uint8_t event_index_list[28];              // second 5: count, last index, five indexes
};

extern const smi_kind smi_if_kind, smi_vlan_kind, smi_mstp_kind, smi_qos_kind, smi_fc_kind, smi_mirror_kind,
    smi_alarm_kind, smi_cfm_kind, smi_lldp_kind, smi_rmon_kind;

int smi_if_encode(uint8_t **pnt, uint16_t *size, const smi_if_msg *msg);
int smi_if_decode(uint8_t **pnt, uint16_t *size, smi_if_msg *msg);
int smi_vlan_encode(uint8_t **pnt, uint16_t *size, const smi_vlan_msg *msg);
int smi_vlan_decode(uint8_t **pnt, uint16_t *size, smi_vlan_msg *msg);
int smi_mstp_encode(uint8_t **pnt, uint16_t *size, const smi_mstp_msg *msg);
int smi_mstp_decode(uint8_t **pnt, uint16_t *size, smi_mstp_msg *msg);
int smi_qos_encode(uint8_t **pnt, uint16_t *size, const smi_qos_msg *msg);
int smi_qos_decode(uint8_t **pnt, uint16_t *size, smi_qos_msg *msg);
int smi_fc_encode(uint8_t **pnt, uint16_t *size, const smi_fc_msg *msg);
int smi_fc_decode(uint8_t **pnt, uint16_t *size, smi_fc_msg *msg);
int smi_mirror_encode(uint8_t **pnt, uint16_t *size, const smi_mirror_msg *msg);
int smi_mirror_decode(uint8_t **pnt, uint16_t *size, smi_mirror_msg *msg);
int smi_cfm_encode(uint8_t **pnt, uint16_t *size, const smi_cfm_msg *msg);
int smi_cfm_decode(uint8_t **pnt, uint16_t *size, smi_cfm_msg *msg);
int smi_lldp_encode(uint8_t **pnt, uint16_t *size, const smi_lldp_msg *msg);
int smi_lldp_decode(uint8_t **pnt, uint16_t *size, smi_lldp_msg *msg);
int smi_rmon_encode(uint8_t **pnt, uint16_t *size, const smi_rmon_msg *msg);
int smi_rmon_decode(uint8_t **pnt, uint16_t *size, smi_rmon_msg *msg);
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
enum { SMI_IF_1000baseX_SFP = 0, SMI_IF_100baseFX_SFP = 1, SMI_IF_RJ45 = 2 };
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

// ----- VLAN requests

enum { SMI_VLAN_INVALID = 0, SMI_VLAN_DISABLED = 1, SMI_VLAN_ACTIVE = 2 };
enum { VLAN_CVLAN = 0, VLAN_SVLAN = 1 };
enum {
    SMI_VLAN_PORT_MODE_ACCESS = 1,
    SMI_VLAN_PORT_MODE_HYBRID = 2,
    SMI_VLAN_PORT_MODE_TRUNK = 3,
    SMI_VLAN_PORT_MODE_CN = 5,
    SMI_VLAN_PORT_MODE_PN = 6,
};
enum { SMI_VLAN_EGRESS_TAGGED = 1 };
enum { SMI_VLAN_CONFIGURED_ALL = 0, SMI_VLAN_CONFIGURED_NONE = 1, SMI_VLAN_CONFIGURED_SPECIFIC = 2 };
enum { SMI_PROTO_STP = 0, SMI_PROTO_GVRP = 4, SMI_PROTO_LACP = 7, SMI_PROTO_ESMC = 12 };
enum { SMI_PROTO_PROCESS_PEER = 0, SMI_PROTO_PROCESS_TUNNEL = 1, SMI_PROTO_PROCESS_DISCARD = 2 };
enum { SMI_FALSE = 0, SMI_TRUE = 1 };

// A VLAN name is optional (null: not sent); one with a blank goes out in double quotes.
int smi_vlan_add(smi_api_client *h, const char *bridge, const char *vlan_name, int vid, int state, int vlan_type);
int smi_vlan_delete(smi_api_client *h, const char *bridge, int vid, int vlan_type);
int smi_vlan_api_set_port_mode(smi_api_client *h, const char *name, int mode, int sub_mode);
int smi_vlan_api_get_port_mode(smi_api_client *h, const char *name, uint32_t *mode, uint32_t *sub_mode);
int smi_vlan_set_acceptable_frame_type(smi_api_client *h, const char *name, int mode, int frame_type);
int smi_vlan_get_acceptable_frame_type(smi_api_client *h, const char *name, uint32_t *frame_type);
int smi_vlan_set_ingress_filter(smi_api_client *h, const char *name, int on);
int smi_vlan_get_port_info(smi_api_client *h, const char *name, uint32_t *mode, uint32_t *sub_mode,
                           uint32_t *ingress_filter);
int smi_vlan_set_default_vid(smi_api_client *h, const char *name, int vid);
int smi_vlan_get_default_vid(smi_api_client *h, const char *name, uint16_t *vid);
// Bitmaps are SMI_VLAN_BMP_SIZE bytes; success_bmp marks the VLANs the daemon applied.
int smi_vlan_add_vlan_to_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp, const uint8_t *egress_bmp,
                              uint8_t *success_bmp);
int smi_vlan_add_unmodified_vlan_to_trunk_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp,
                                               uint8_t *success_bmp);
int smi_vlan_delete_vlan_from_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp,
                                   uint8_t *success_bmp);
int smi_vlan_port_request(smi_api_client *h, const char *name);
int smi_vlan_add_all_except_vid(smi_api_client *h, const char *name, int mode, int sub_mode,
                                const uint8_t *excluded_bmp, int egress_type, int add_option);
// The outputs of these four are zeroed before anything is sent.
int smi_get_all_vlan_config(smi_api_client *h, const char *bridge, uint8_t *vlan_bmp);
int smi_get_vlan_by_id(smi_api_client *h, const char *bridge, int vid, smi_vlan_info *out);
int smi_vlan_if_get(smi_api_client *h, const char *name, smi_vlan_if_info *out);
int smi_vlan_get_bridge_record(smi_api_client *h, const char *bridge, uint8_t *record);
int smi_port_tunneling(smi_api_client *h, const char *name, int protocol, int processing);
int smi_port_get_tunneling(smi_api_client *h, const char *name, int protocol, uint32_t *processing);
// vlanaddfail marks the VLANs the daemon could not add or delete.
int smi_vlan_range_add(smi_api_client *h, const char *bridge, const char *vlan_name, int first, int last, int state,
                       int vlan_type, uint8_t *vlanaddfail);
int smi_vlan_range_del(smi_api_client *h, const char *bridge, int first, int last, int vlan_type,
                       uint8_t *vlanaddfail);
int smi_bridge_tunneling(smi_api_client *h, const char *bridge, int protocol, int processing);
// The daemon writes the VLAN's address table to "/etc/ATU.conf" before it answers.
int smi_bridge_atu_dump(smi_api_client *h, int vid);
int smi_bridge_set_load_balancing(smi_api_client *h, const char *bridge, int mode);
int smi_bridge_get_load_balancing(smi_api_client *h, const char *bridge, uint32_t *mode);
// The daemon writes its DF table to "/etc/DF.conf" before it answers; a longer bridge
// name is cut to 15 characters.
int smi_bridge_df_dump(smi_api_client *h, const char *bridge);
int smi_bridge_set_port_trunk_mask(smi_api_client *h, const char *name, int flag);
int smi_bridge_set_mulag_flag(smi_api_client *h, int flag);

// ----- spanning-tree requests (the MSTP daemon)

int smi_mstp_add_instance(smi_api_client *h, const char *bridge, int instance, const uint8_t *vlan_bmp,
                          uint8_t *success_bmp);
int smi_mstp_delete_instance(smi_api_client *h, const char *bridge, int instance, const uint8_t *vlan_bmp,
                             uint8_t *success_bmp);
int smi_mstp_set_ageingtime(smi_api_client *h, const char *bridge, uint32_t time);
int smi_mstp_get_ageingtime(smi_api_client *h, const char *bridge, uint32_t *time);
int smi_mstp_port_command(smi_api_client *h, const char *bridge, const char *name);
int smi_mstp_add_port(smi_api_client *h, const char *bridge, const char *name, int instance);
int smi_mstp_delete_port(smi_api_client *h, const char *bridge, const char *name, int instance);
int smi_mstp_set_hellotime(smi_api_client *h, const char *bridge, uint32_t time);
int smi_mstp_get_hellotime(smi_api_client *h, const char *bridge, uint32_t *time);
int smi_mstp_set_maxage(smi_api_client *h, const char *bridge, uint32_t age);
int smi_mstp_get_maxage(smi_api_client *h, const char *bridge, uint32_t *age);
int smi_mstp_set_portedge(smi_api_client *h, const char *bridge, const char *name, uint32_t edge);
int smi_mstp_get_portedge(smi_api_client *h, const char *bridge, const char *name, uint32_t *edge);
int smi_mstp_set_port_version(smi_api_client *h, const char *bridge, const char *name, uint32_t version);
int smi_mstp_get_port_version(smi_api_client *h, const char *bridge, const char *name, uint32_t *version);
int smi_mstp_set_bridgepriority(smi_api_client *h, const char *bridge, uint32_t priority);
int smi_mstp_get_bridgepriority(smi_api_client *h, const char *bridge, uint32_t *priority);
int smi_mstp_set_forwarddelay(smi_api_client *h, const char *bridge, uint32_t delay);
int smi_mstp_get_forwarddelay(smi_api_client *h, const char *bridge, uint32_t *delay);
int smi_mstp_set_msti_bridgepriority(smi_api_client *h, const char *bridge, int instance, uint32_t priority);
int smi_mstp_get_msti_bridgepriority(smi_api_client *h, const char *bridge, int instance, uint32_t *priority);
int smi_mstp_set_msti_portpathcost(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t cost);
int smi_mstp_get_msti_portpathcost(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t *cost);
int smi_mstp_set_msti_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int instance,
                                           uint32_t on);
int smi_mstp_get_msti_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int instance,
                                           uint32_t *on);
int smi_mstp_set_msti_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int instance,
                                          uint32_t value);
int smi_mstp_get_msti_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int instance,
                                          uint32_t *value);
int smi_mstp_set_portpathcost(smi_api_client *h, const char *bridge, const char *name, uint32_t cost);
int smi_mstp_get_portpathcost(smi_api_client *h, const char *bridge, const char *name, uint32_t *cost);
int smi_mstp_set_port_p2p(smi_api_client *h, const char *bridge, const char *name, uint32_t on);
int smi_mstp_get_port_p2p(smi_api_client *h, const char *bridge, const char *name, uint32_t *on);
int smi_mstp_set_port_hellotime(smi_api_client *h, const char *bridge, const char *name, uint32_t time);
int smi_mstp_get_port_hellotime(smi_api_client *h, const char *bridge, const char *name, uint32_t *time);
int smi_mstp_set_maxhops(smi_api_client *h, const char *bridge, uint32_t hops);
int smi_mstp_get_maxhops(smi_api_client *h, const char *bridge, uint32_t *hops);
int smi_mstp_set_portpriority(smi_api_client *h, const char *bridge, const char *name, uint32_t priority);
int smi_mstp_get_portpriority(smi_api_client *h, const char *bridge, const char *name, uint16_t *priority);
int smi_mstp_set_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int on);
int smi_mstp_get_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int16_t *on);
int smi_mstp_set_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int value);
int smi_mstp_get_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int16_t *value);
int smi_mstp_set_port_rootguard(smi_api_client *h, const char *bridge, const char *name, uint32_t on);
int smi_mstp_get_port_rootguard(smi_api_client *h, const char *bridge, const char *name, uint32_t *on);
int smi_mstp_set_portbpdufilter(smi_api_client *h, const char *bridge, const char *name, uint8_t value);
int smi_mstp_get_portbpdufilter(smi_api_client *h, const char *bridge, const char *name, uint8_t *value);
int smi_mstp_enable_bridge(smi_api_client *h, const char *bridge);
int smi_mstp_disable_bridge(smi_api_client *h, const char *bridge, uint32_t bridge_forward);
int smi_mstp_set_port_bpduguard(smi_api_client *h, const char *bridge, const char *name, uint32_t value);
int smi_mstp_get_port_bpduguard(smi_api_client *h, const char *bridge, const char *name, uint8_t *value);
int smi_mstp_set_txholdcount(smi_api_client *h, const char *bridge, uint32_t count);
int smi_mstp_get_txholdcount(smi_api_client *h, const char *bridge, uint8_t *count);
int smi_mstp_set_bridgeguard(smi_api_client *h, const char *bridge, uint32_t value);
int smi_mstp_get_bridgeguard(smi_api_client *h, const char *bridge, uint32_t *value);
int smi_mstp_set_timeout_enable(smi_api_client *h, const char *bridge, uint32_t value);
int smi_mstp_get_timeout_enable(smi_api_client *h, const char *bridge, uint32_t *value);
int smi_mstp_set_timeout_interval(smi_api_client *h, const char *bridge, uint32_t interval);
int smi_mstp_get_timeout_interval(smi_api_client *h, const char *bridge, uint32_t *interval);
int smi_mstp_set_msti_portpriority(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t priority);
int smi_mstp_get_msti_portpriority(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   int16_t *priority);
int smi_mstp_set_revision_number(smi_api_client *h, const char *bridge, uint32_t revision);
int smi_mstp_get_revision_number(smi_api_client *h, const char *bridge, uint16_t *revision);
int smi_mstp_get_spanningtree_details(smi_api_client *h, const char *bridge, smi_mstp_bridge_details *out);
int smi_mstp_get_spanningtree_interface(smi_api_client *h, const char *name, smi_mstp_port_details *out);
int smi_mstp_get_spanningtree_mst(smi_api_client *h, const char *bridge, int instance,
                                  smi_mstp_instance_details *out);
int smi_mstp_get_bridge_record(smi_api_client *h, const char *bridge, uint8_t *record);
int smi_mstp_set_port_autoedge(smi_api_client *h, const char *bridge, const char *name, uint32_t value);
int smi_mstp_get_port_autoedge(smi_api_client *h, const char *bridge, const char *name, uint32_t *value);
// The region name is cut to 31 characters.
int smi_mstp_set_regionname(smi_api_client *h, const char *bridge, const char *region);
int smi_mstp_get_regionname(smi_api_client *h, const char *bridge, char *region);
int smi_mstp_get_spanningtree_mstdetail(smi_api_client *h, const char *bridge, int instance,
                                        smi_mstp_instance_details *out);
int smi_mstp_get_msti_port_details(smi_api_client *h, const char *name, int instance, uint8_t *record);
int smi_mstp_set_bpdufilter(smi_api_client *h, const char *bridge, uint32_t value);
int smi_mstp_get_bpdufilter(smi_api_client *h, const char *bridge, uint32_t *value);
int smi_mstp_get_bridge_status(smi_api_client *h, const char *bridge, uint8_t *status, uint32_t *forward);

// ----- QoS requests

enum { SMI_QOS_TRUST_NONE = 0, SMI_QOS_TRUST_8021P = 1, SMI_QOS_TRUST_DSCP = 2, SMI_QOS_TRUST_BOTH = 3 };
enum { SMI_QOS_VLAN_PRI_OVERRIDE_QUEUE = 2, SMI_QOS_VLAN_PRI_OVERRIDE_BOTH = 3 };
enum { SMI_QOS_DA_PRI_OVERRIDE_NONE = 0, SMI_QOS_DA_PRI_OVERRIDE_QUEUE = 2 };
enum { SMI_QOS_RATE_BPS = 0 };
enum { SMI_QOS_EXD_ACT_DROP = 1 };
enum { SMI_RESUME_ON_CBS_BUCKET_SIZE = 2 };
enum { SMI_QOS_MATCH_TYPE_OR_PRIORITY = 1 };
enum { SMI_QOS_TRAFFIC_ALL = 0x10000 };
enum { SMI_QOS_QUEUE3 = 3, SMI_QOS_STRICT_QUEUE_NONE = 16 };

int smi_qos_global_enable(smi_api_client *h);
int smi_qos_global_disabled(smi_api_client *h);
int smi_qos_get_global_status(smi_api_client *h, uint8_t *status);
int smi_qos_set_pmap_name(smi_api_client *h, const char *pmap);
// One batch of up to ten policy-map names (SMI_QOS_PMAP_NAMES_SIZE bytes). The first call
// passes first 1; each later one first 0 and the cursor the previous one left (the tenth
// name, empty after the last batch). cursor may be null with first 1.
int smi_qos_get_policy_map_names(smi_api_client *h, uint8_t *names, int first, char *cursor);
int smi_qos_get_policy_map(smi_api_client *h, const char *pmap, smi_qos_pmap *out);
int smi_qos_pmap_delete(smi_api_client *h, const char *pmap);
int smi_qos_set_cmap_name(smi_api_client *h, const char *cmap);
int smi_qos_get_cmap_name(smi_api_client *h, const char *cmap, uint8_t *record);
int smi_qos_delete_cmap_name(smi_api_client *h, const char *cmap);
int smi_qos_cmap_match_traffic_set(smi_api_client *h, const char *cmap, uint32_t traffic_type, int match_mode);
int smi_qos_cmap_match_traffic_get(smi_api_client *h, const char *cmap, uint32_t *match_mode,
                                   uint32_t *traffic_type);
int smi_qos_cmap_match_traffic_unset(smi_api_client *h, const char *cmap, uint32_t traffic_type);
int smi_mls_qos_pmapc_police(smi_api_client *h, const char *cmap, const char *pmap, uint32_t rate, int rate_unit,
                             uint32_t cbs, uint32_t ebs, int exceed_action, int fc_mode);
int smi_mls_qos_pmapc_police_get(smi_api_client *h, const char *cmap, const char *pmap, uint32_t *rate,
                                 uint32_t *rate_unit, uint32_t *cbs, uint32_t *ebs, uint32_t *exceed_action,
                                 uint32_t *fc_mode);
int smi_mls_qos_pmapc_set_cmap(smi_api_client *h, const char *cmap, const char *pmap);
// Mode 0 goes out as 1 and 16 as 0; a received 0 reads 16.
int smi_qos_set_port_scheduling(smi_api_client *h, const char *name, uint32_t mode);
int smi_qos_get_port_scheduling(smi_api_client *h, const char *name, uint8_t *mode);
int smi_qos_set_default_user_priority(smi_api_client *h, const char *name, int priority);
int smi_qos_get_default_user_priority(smi_api_client *h, const char *name, uint32_t *priority);
int smi_vlan_port_set_regen_user_priority(smi_api_client *h, const char *name, int priority, int regen);
int smi_vlan_port_get_regen_user_priority(smi_api_client *h, const char *name, int priority, uint32_t *regen);
int smi_qos_global_cos_to_queue(smi_api_client *h, uint8_t cos, uint8_t queue);
// The table outputs (8, 64 and 32 bytes) are zeroed before anything is sent.
int smi_qos_get_cos_to_queue(smi_api_client *h, uint8_t *table);
int smi_qos_global_dscp_to_queue(smi_api_client *h, uint8_t dscp, uint8_t queue);
int smi_qos_get_dscp_to_queue(smi_api_client *h, uint8_t *table);
int smi_qos_set_trust_state(smi_api_client *h, const char *name, int state);
int smi_qos_get_trust_state(smi_api_client *h, const char *name, uint32_t *state);
int smi_qos_set_force_trust_cos(smi_api_client *h, const char *name, uint8_t flag);
int smi_qos_get_force_trust_cos(smi_api_client *h, const char *name, uint8_t *flag);
int smi_qos_set_frame_type_priority_override(smi_api_client *h, int frame_type, uint8_t queue);
int smi_qos_set_vlan_priority(smi_api_client *h, const char *bridge, int vid, uint8_t priority);
int smi_qos_get_vlan_priority(smi_api_client *h, const char *bridge, int vid, uint8_t *priority);
int smi_qos_unset_vlan_priority(smi_api_client *h, const char *bridge, int vid);
int smi_qos_set_port_vlan_priority_override(smi_api_client *h, const char *name, int mode);
int smi_qos_get_port_vlan_priority_override(smi_api_client *h, const char *name, uint32_t *mode);
int smi_mls_qos_set_queue_weight(smi_api_client *h, uint8_t queue, int weight);
int smi_mls_qos_get_queue_weight(smi_api_client *h, uint8_t *table);
int smi_qos_set_port_service_policy(smi_api_client *h, const char *name, const char *pmap);
int smi_qos_unset_port_service_policy(smi_api_client *h, const char *name, const char *pmap);
int smi_qos_get_port_service_policy(smi_api_client *h, const char *name, char *pmap);
int smi_qos_set_traffic_shape(smi_api_client *h, const char *name, uint32_t rate, uint32_t rate_unit);
int smi_qos_unset_traffic_shape(smi_api_client *h, const char *name);
int smi_qos_get_traffic_shape(smi_api_client *h, const char *name, uint32_t *rate, uint32_t *rate_unit);
int smi_qos_set_port_da_priority_override(smi_api_client *h, const char *name, int mode);
int smi_qos_get_port_da_priority_override(smi_api_client *h, const char *name, uint32_t *mode);
int smi_mls_qos_pmapc_del_cmap(smi_api_client *h, const char *cmap, const char *pmap);

// ----- CFM requests (ONM daemon)
// Out records are zero-filled before anything is sent, and a failed check leaves them so.
// Loopback and linktrace results arrive later as alarms; the requests return only the
// daemon's immediate record. md_name "or null" arguments leave the field out when null.

int smi_cfm_add_ma(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid);
int smi_cfm_add_md(smi_api_client *h, const char *bridge, const char *md_name, int level);
int smi_cfm_add_mep(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                    const char *direction, const char *if_name, int mep_priority);
int smi_cfm_add_mip(smi_api_client *h, const char *bridge, int level, const char *if_name);
int smi_cfm_add_rmep(smi_api_client *h, const char *bridge, const char *md_name, uint32_t rmep_id, int vid,
                     const uint8_t *mac);
int smi_cfm_cc_enable(smi_api_client *h, const char *bridge, int level, int vid);
int smi_cfm_cc_set_interval(smi_api_client *h, const char *bridge, int level, int vid, int interval);
int smi_cfm_ma_get(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid,
                   smi_cfm_ma_info *out);
int smi_cfm_md_get(smi_api_client *h, const char *bridge, const char *md_name, int level, smi_cfm_md_info *out);
int smi_cfm_mep_get(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                    smi_cfm_mep_info *out);
int smi_cfm_remove_ma(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid);
int smi_cfm_remove_md(smi_api_client *h, const char *bridge, const char *md_name, int level);
// direction "up" or "down" in any letter case (else -1, nothing printed); sent in lower case.
int smi_cfm_remove_mep(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                       const char *direction, const char *if_name);
// priority 0..8 (the range text names 0 - 7).
int smi_cfm_send_ping(smi_api_client *h, const char *bridge, uint32_t mep_id, const char *md_name, int level,
                      int vid, int priority, smi_cfm_ping_result *out);
// level -1 leaves the level out; any other must be 1..7 taken modulo 256.
int smi_cfm_send_mac_ping(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                          const uint8_t *mac, uint32_t mep_id, int priority, smi_cfm_ping_result *out);
int smi_cfm_iterate_mep(smi_api_client *h, const char *if_name, const char *domain_name, int vid, uint32_t mep_id,
                        int entry, smi_cfm_mep_info *out);
int smi_cfm_iterate_rmep(smi_api_client *h, const char *if_name, const char *domain_name, int vid,
                         uint32_t mep_id, int entry, smi_cfm_rmep_info *out);
int smi_cfm_iterate_traceroute_cache(smi_api_client *h, const char *bridge, const char *domain_name,
                                     uint32_t mep_id, int vid, uint32_t sequence_no, int entry,
                                     smi_cfm_linktrace_result *out);
int smi_cfm_send_traceroute(smi_api_client *h, const char *bridge, const uint8_t *mac, const char *md_name,
                            int level, int vid, int priority, smi_cfm_linktrace_result *out);
int smi_cfm_get_errors(smi_api_client *h, const char *bridge, const char *md_name, int level);
int smi_cfm_get_rmep_clear(smi_api_client *h, const char *md_name, int level, const char *bridge);
int smi_cfm_set_hwaddr(smi_api_client *h, const uint8_t *mac);
// The six address bytes followed by 14 zero bytes (SMI_CFM_HWADDR_SIZE).
int smi_cfm_get_hwaddr(smi_api_client *h, uint8_t *out);
int smi_cfm_set_ether_type(smi_api_client *h, uint16_t ethtype);
int smi_cfm_get_ether_type(smi_api_client *h, uint16_t *out);
int smi_cfm_rmep_get(smi_api_client *h, const char *bridge, uint32_t rmep_id, int level, int vid,
                     smi_cfm_rmep_info *out);
int smi_cfm_get_rmep_info(smi_api_client *h, const char *bridge, uint32_t mep_id, smi_cfm_rmep_info *record);
int smi_cfm_get_mep_info(smi_api_client *h, const char *if_name, const char *bridge, uint32_t mep_id,
                         smi_cfm_mep_info *record);
int smi_cfm_get_number_of_errors(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                                 uint8_t clear, uint32_t *out);
int smi_cfm_get_error_entry(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                            int index, smi_cfm_error_record *out);
int smi_cfm_cc_disable(smi_api_client *h, const char *bridge, int level, int vid);
int smi_cfm_cc_get_interval(smi_api_client *h, const char *bridge, int level, int vid, uint8_t *out);
int smi_cfm_enable_traceroute_cache(smi_api_client *h, const char *bridge, int enable);
int smi_cfm_traceroute_set_cache_size(smi_api_client *h, const char *bridge, int size);
int smi_cfm_traceroute_get_cache_status(smi_api_client *h, const char *bridge, uint32_t *out);
int smi_cfm_traceroute_get_cache_size(smi_api_client *h, const char *bridge, uint32_t *out);
// mip_levels: SMI_CFM_MIP_LEVELS_SIZE bytes, eight big-endian flags; mac: 6 bytes.
int smi_ethernet_cfm_if_mip_list(smi_api_client *h, const char *bridge, const char *if_name, uint8_t *mip_levels,
                                 uint8_t *mac);
int smi_cfm_remove_mip(smi_api_client *h, const char *bridge, int level, const char *if_name);
int smi_cfm_remove_rmep(smi_api_client *h, const char *bridge, const char *md_name, uint32_t rmep_id, int vid);
// The eight MD records of the bridge (SMI_CFM_MD_LIST_SIZE bytes).
int smi_cfm_md_list_get(smi_api_client *h, const char *bridge, uint8_t *md_list);
int smi_cfm_traceroute_by_mepid(smi_api_client *h, const char *bridge, uint32_t mep_id, const char *md_name,
                                int level, int vid, int priority, smi_cfm_linktrace_result *out);
int smi_cfm_traceroute_get_actual_cache_size(smi_api_client *h, const char *bridge, uint32_t *out);
int smi_cfm_error_record_set_cache_size(smi_api_client *h, const char *bridge, int size);
int smi_cfm_error_record_get_cache_size(smi_api_client *h, const char *bridge, uint32_t *out);
int smi_cfm_set_cfm_debug_flag_status(smi_api_client *h, const char *bridge, uint8_t debug_flag,
                                      uint8_t debug_status, uint32_t mep_id);

// List reads, one batch of at most count records into list (zero-filled first; it holds
// count records). first_call 1 zero-fills the cursor; later calls pass back the cursor the
// previous batch left. The number of records received; a batch shorter than count ends the
// table. A reply with more records than asked, or whose records disagree with its count,
// gives -1 with at most count records copied.
int smi_cfm_ma_list_get(smi_api_client *h, const char *bridge, const char *md_name, int count, int first_call,
                        smi_cfm_ma_info *cursor, smi_cfm_ma_info *list);
int smi_cfm_rmep_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid, int count,
                          int first_call, smi_cfm_rmep_info *cursor, smi_cfm_rmep_info *list);
int smi_ethernet_cfm_if_mep_list(smi_api_client *h, const char *bridge, const char *if_name, int count,
                                 int first_call, smi_cfm_mep_info *cursor, smi_cfm_mep_info *list);
int smi_cfm_mep_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid, int count,
                         int first_call, smi_cfm_mep_info *cursor, smi_cfm_mep_info *list);
// cursor: SMI_CFM_CURSOR_SIZE bytes.
int smi_cfm_traceroute_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid,
                                uint32_t mep_id, int count, int first_call, uint32_t sequence_no, uint8_t *cursor,
                                smi_cfm_linktrace_reply *list);
int smi_cfm_traceroute_transid_list_get(smi_api_client *h, const char *bridge, uint32_t trans_id, int count,
                                        int first_call, uint32_t sequence_no, uint8_t *cursor,
                                        smi_cfm_linktrace_reply *list);

// ----- LLDP requests (ONM daemon)

// admin 2, 4 or 8, else -1 before anything else is looked at.
int smi_lldp_enable_port(smi_api_client *h, const char *if_name, int admin);
int smi_lldp_disable_port(smi_api_client *h, const char *if_name);
int smi_lldp_set_locally_assigned_string(smi_api_client *h, const char *if_name, const char *text);
int smi_lldp_get_locally_assigned_string(smi_api_client *h, const char *if_name, char *out);
int smi_lldp_set_port_basic_tlvs_enable(smi_api_client *h, const char *if_name, uint16_t flags);
int smi_lldp_get_port_basic_tlvs_enable(smi_api_client *h, const char *if_name, uint16_t *out);
int smi_lldp_set_port_msg_tx_hold_count(smi_api_client *h, const char *if_name, int hold);
int smi_lldp_get_port_msg_tx_hold_count(smi_api_client *h, const char *if_name, uint32_t *out);
int smi_lldp_set_port_msg_tx_interval(smi_api_client *h, const char *if_name, int interval);
int smi_lldp_get_port_msg_tx_interval(smi_api_client *h, const char *if_name, uint32_t *out);
int smi_lldp_set_port_reinit_delay(smi_api_client *h, const char *if_name, int delay);
int smi_lldp_get_port_reinit_delay(smi_api_client *h, const char *if_name, uint32_t *out);
int smi_lldp_set_port_too_many_neighbours(smi_api_client *h, const char *if_name, uint32_t limit, uint8_t type,
                                          const uint8_t *mac, uint32_t interval);
// The two outs are written only when the request succeeds.
int smi_lldp_get_port_too_many_neighbours(smi_api_client *h, const char *if_name, uint32_t *limit, uint8_t type,
                                          const uint8_t *mac, uint32_t *interval);
int smi_lldp_set_port_tx_delay(smi_api_client *h, const char *if_name, int delay);
int smi_lldp_get_port_tx_delay(smi_api_client *h, const char *if_name, uint32_t *out);
// Texts of at most 49 characters (else -3 with the length text, nothing sent).
int smi_lldp_set_system_description(smi_api_client *h, const char *text);
int smi_lldp_get_system_description(smi_api_client *h, char *out);
int smi_lldp_set_system_name(smi_api_client *h, const char *text);
int smi_lldp_get_system_name(smi_api_client *h, char *out);
// out: SMI_LLDP_REM_MAC_ARR_SIZE bytes.
int smi_lldp_get_rem_macs_on_port(smi_api_client *h, const char *if_name, uint8_t *out, uint32_t flag,
                                  const uint8_t *mac);
int smi_lldp_get_port(smi_api_client *h, const char *if_name, const uint8_t *mac, smi_lldp_remote_info *out);
int smi_lldp_get_port_statistics(smi_api_client *h, const char *if_name, smi_lldp_port_statistics *out);
int smi_lldp_set_hardware_address(smi_api_client *h, const uint8_t *mac);
int smi_lldp_get_hardware_address(smi_api_client *h, uint8_t *out);
int smi_lldp_set_chassis_id_type(smi_api_client *h, const char *if_name, uint32_t type);
int smi_lldp_get_chassis_id_type(smi_api_client *h, const char *if_name, uint32_t *out);
int smi_lldp_set_chassis_ip_address(smi_api_client *h, const char *address);
int smi_lldp_get_chassis_ip_address(smi_api_client *h, char *out);
int smi_lldp_set_port_description(smi_api_client *h, const char *if_name, const char *text);
int smi_lldp_set_mgmt_address_sub_type(smi_api_client *h, const char *if_name, uint32_t subtype);

// ----- RMON requests (RMON daemon)
// Entry indexes 1..65535 (else -2 with the range text). Owners hold 14 characters,
// communities 126, descriptions 254, the alarm variable 31.

int smi_rmon_validate_stat_interface(smi_api_client *h, int ether_index, const char *if_name);
int smi_rmon_add_stat_entry(smi_api_client *h, const char *if_name, int ether_index, const char *owner);
int smi_rmon_remove_stat_entry(smi_api_client *h, const char *if_name, int ether_index);
int smi_rmon_validate_history_stat(smi_api_client *h, int history_index, const char *if_name);
int smi_rmon_set_history_status(smi_api_client *h, int history_index);
int smi_rmon_get_history_status(smi_api_client *h, int history_index, uint32_t *out);
int smi_rmon_set_history_bucket(smi_api_client *h, int history_index, int buckets, const char *if_name);
int smi_rmon_get_history_bucket(smi_api_client *h, int history_index, uint32_t *out);
int smi_rmon_set_history_inactive(smi_api_client *h, int history_index);
int smi_rmon_add_history_index(smi_api_client *h, int history_index, const char *if_name);
int smi_rmon_set_datasource(smi_api_client *h, int history_index, const char *if_name);
int smi_rmon_set_history_index(smi_api_client *h, int history_index, const char *if_name);
int smi_rmon_get_history_index(smi_api_client *h, int history_index, uint32_t *out);
int smi_rmon_set_history_ctrl_interval(smi_api_client *h, int history_index, uint32_t interval,
                                       const char *if_name);
int smi_rmon_get_history_ctrl_interval(smi_api_client *h, int history_index, uint32_t *out);
int smi_rmon_set_history_ctrl_owner(smi_api_client *h, int history_index, const char *owner, const char *if_name);
// out: SMI_RMON_OWNER_SIZE bytes (15 from the reply).
int smi_rmon_get_history_ctrl_owner(smi_api_client *h, int history_index, char *out);
int smi_rmon_history_index_remove(smi_api_client *h, int history_index);
int smi_rmon_set_alarm_poll_interval(smi_api_client *h, int alarm_index, uint32_t interval);
int smi_rmon_get_alarm_poll_interval(smi_api_client *h, int alarm_index, uint32_t *out);
// oid: SMI_RMON_OID_SIZE bytes.
int smi_rmon_set_alarm_variable(smi_api_client *h, int alarm_index, const uint8_t *oid);
// out: SMI_RMON_ALARM_VARIABLE_OUT bytes, the ten of the reply then zeros.
int smi_rmon_get_alarm_variable(smi_api_client *h, int alarm_index, uint8_t *out);
int smi_rmon_set_sample_type(smi_api_client *h, int alarm_index, int type);
int smi_rmon_get_sample_type(smi_api_client *h, int alarm_index, uint32_t *out);
int smi_rmon_set_alarm_startup(smi_api_client *h, int alarm_index, int startup);
int smi_rmon_get_alarm_startup(smi_api_client *h, int alarm_index, uint32_t *out);
// Thresholds are two big-endian words (8 bytes); the first must lie in 1..65535.
int smi_rmon_set_rising_threshold(smi_api_client *h, int alarm_index, const uint8_t *threshold);
int smi_rmon_get_rising_threshold(smi_api_client *h, int alarm_index, uint8_t *out);
int smi_rmon_set_falling_threshold(smi_api_client *h, int alarm_index, const uint8_t *threshold);
int smi_rmon_get_falling_threshold(smi_api_client *h, int alarm_index, uint8_t *out);
int smi_rmon_set_rising_event_index(smi_api_client *h, int alarm_index, int event);
int smi_rmon_get_rising_event_index(smi_api_client *h, int alarm_index, uint32_t *out);
int smi_rmon_set_falling_event_index(smi_api_client *h, int alarm_index, int event);
int smi_rmon_get_falling_event_index(smi_api_client *h, int alarm_index, uint32_t *out);
int smi_rmon_set_alarm_owner(smi_api_client *h, int alarm_index, const char *owner);
int smi_rmon_get_alarm_owner(smi_api_client *h, int alarm_index, char *out);
int smi_rmon_set_alarm_entry(smi_api_client *h, int alarm_index, const char *variable, int interval,
                             const uint8_t *rising_threshold, const uint8_t *falling_threshold, int rising_event,
                             int falling_event, const char *owner);
// out: SMI_RMON_ALARM_ENTRY_SIZE bytes.
int smi_rmon_get_alarm_entry(smi_api_client *h, int alarm_index, uint8_t *out);
int smi_rmon_remove_alarm_index(smi_api_client *h, int alarm_index);
int smi_rmon_remove_event_index(smi_api_client *h, int event_index);
int smi_rmon_set_event_index(smi_api_client *h, int event_index);
// Every event index, in batches of five, into indexes (room for capacity): the result of
// the last wait, or -1 when the daemon sends more than the array holds (what fits is kept).
int smi_rmon_get_event_index(smi_api_client *h, uint32_t *indexes, size_t capacity);
int smi_rmon_set_event_active(smi_api_client *h, int event_index);
int smi_rmon_get_event_status(smi_api_client *h, int event_index, uint32_t *out);
int smi_rmon_set_event_community(smi_api_client *h, int event_index, const char *text);
// out: SMI_RMON_COMMUNITY_SIZE - 1 bytes.
int smi_rmon_get_event_community(smi_api_client *h, int event_index, char *out);
int smi_rmon_set_event_description(smi_api_client *h, int event_index, const char *text);
// out: SMI_RMON_DESCRIPTION_SIZE - 1 bytes.
int smi_rmon_get_event_description(smi_api_client *h, int event_index, char *out);
int smi_rmon_set_event_owner(smi_api_client *h, int event_index, const char *owner);
int smi_rmon_get_event_owner(smi_api_client *h, int event_index, char *out);
// type 0..3, refused with "\n\tError: Value [%d] is out of range: 0 - 3>\n".
int smi_rmon_set_event_type(smi_api_client *h, int event_index, int type);
int smi_rmon_get_event_type(smi_api_client *h, int event_index, uint32_t *out);
int smi_rmon_set_snmp_event_type(smi_api_client *h, int event_index, int type);
int smi_rmon_get_snmp_event_type(smi_api_client *h, int event_index, uint32_t *out);
int smi_rmon_set_snmp_community(smi_api_client *h, int event_index, const char *text);
int smi_rmon_get_snmp_community(smi_api_client *h, int event_index, char *out);
int smi_rmon_set_snmp_event_owner(smi_api_client *h, int event_index, const char *owner);
int smi_rmon_get_snmp_event_owner(smi_api_client *h, int event_index, char *out);
int smi_rmon_set_snmp_ether_status(smi_api_client *h, int ether_index, int status);
int smi_rmon_get_snmp_ether_status(smi_api_client *h, int ether_index, uint32_t *out);
int smi_rmon_set_snmp_description(smi_api_client *h, int event_index, const char *text);
int smi_rmon_get_snmp_description(smi_api_client *h, int event_index, char *out);
// out: SMI_RMON_IF_STATS_SIZE bytes.
int smi_rmon_get_if_stats(smi_api_client *h, const char *if_name, uint8_t *out);
int smi_rmon_get_if_counter(smi_api_client *h, const char *if_name, uint8_t counter, uint32_t *out);
int smi_rmon_flush_port(smi_api_client *h, const char *if_name);
int smi_rmon_flush_all_port(smi_api_client *h);
int smi_rmon_set_alarm_status(smi_api_client *h, int alarm_index, uint32_t status);
int smi_rmon_set_event_status(smi_api_client *h, int event_index, uint32_t status);
