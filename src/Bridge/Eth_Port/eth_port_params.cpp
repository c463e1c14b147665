// The parameters of the Ethernet ports: the common group (also made on the LAG ports), the
// port-only group and the mirroring group, in their creation order. Most are windows onto
// the switching daemons; the hooks that read and write the daemons belong to the port's
// link, function, VLAN, QoS and counter settings and are attached there.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_lldp.h"
#include "Bridge/Eth_Port/eth_port_pm.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

namespace {

// Flag sets of the table.
constexpr uint32_t G = PARAM_GETBYHOOK;
// Flag set of the traffic settings. TS and TM below are built on it, so a flag added here also
// reaches the spanning-tree rows and, through TN, flow-control. Read-only results such as role and
// designated-path-cost spell out their flags from G instead, which keeps PARAM_SYS_CONFIG and
// MATE_SYNC_PARAM off them.
constexpr uint32_t T = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM | TRAFFIC_PARAM;
constexpr uint32_t TS = T | STP_PARAM;
constexpr uint32_t TM = TS | MSTP_PARAM;
constexpr uint32_t TN = T | PARAM_NO_CHANGE;
// QP and QR repeat the base of T but replace TRAFFIC_PARAM with a QoS mark, one for classification
// and scheduling, the other for the policer name and the egress shaper. They do not derive from T,
// so a change to the base has to be made in all three.
constexpr uint32_t QP = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM | QOS_PRIO_PARAM;
constexpr uint32_t QR = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM | QOS_RATE_PARAM;
// The peer values carry no PARAM_GETBYHOOK: they are stored values that an operator or the LLDP
// neighbour check writes, not ones fetched from a daemon on each read.
constexpr uint32_t PEER = PARAM_PERSISTANCE | PARAM_NO_CHANGE | MATE_SYNC_PARAM;
constexpr uint32_t MGMT = G | MANAGEMENT_PARAM;
constexpr uint32_t WAYSIDE = G | WAYSIDE_PARAM;
constexpr uint32_t U32_MAX = 0xFFFFFFFFu;

// Describes an integer whose values have texts. N comes from the array itself, so the upper bound
// follows the table: low 2 with the two texts of ENABLE gives the range 2 to 3, and low 0 with the
// five texts of PORT_TYPE gives 0 to 4. The default must lie inside that range, and nothing here
// checks it. Every pointer but the table is null; hooks are added later, on a copy, by with_hooks.
template <size_t N>
constexpr DM_INT_DESC names(uint32_t def, uint32_t low, const char *const (&tbl)[N])
{
    return {nullptr, nullptr, nullptr, def, low, low + uint32_t(N) - 1, 0, int32_t(N), tbl, 0, nullptr};
}

// Describes a plain number with inclusive bounds and no texts. It holds no step or granularity, so
// a rule of that kind cannot be expressed here and needs a test hook on the row.
constexpr DM_INT_DESC range(uint32_t def, uint32_t low, uint32_t high, int32_t is_signed = 0)
{
    return {nullptr, nullptr, nullptr, def, low, high, is_signed, 0, nullptr, 0, nullptr};
}

// In these tables the position of a text is its value, counted from the low bound given to
// names(). Inserting, removing or reordering a text therefore renumbers the ones after it, and
// also shifts values already stored and the meaning of the numeric defaults below. New texts
// belong at the end.
const char *const ENABLE[] = {"enable", "disable"};
const char *const OFF_ON[] = {"off", "on"};
const char *const DOWN_UP[] = {"down", "up"};
const char *const INTERFACE_TYPE[] = {"ethernet"};
const char *const CONNECTOR[] = {"rj-45", "electrical-sfp", "optical-sfp", "radio", "optical-100basefx-sfp"};
const char *const DUPLEX[] = {"half-duplex", "full-duplex"};
const char *const RATE3[] = {"10mbps", "100mbps", "1000mbps"};
const char *const RATE2[] = {"10mbps", "100mbps"};
const char *const ATTRIBUTE[] = {"gigabit-ethernet-port", "fast-ethernet-port"};
const char *const AUTONEG_MODE[] = {"automatic", "manual-as-master", "manual-as-slave"};
// The index equals the slot number, with 0 left for a user port: value 3 is idu-slot-3. The seven
// texts give the range 0 to 6.
const char *const CONNECTION[] = {"user-port",  "idu-slot-1", "idu-slot-2", "idu-slot-3",
                                  "idu-slot-4", "idu-slot-5", "idu-slot-6"};
const char *const MGMT_CAPACITY[] = {"64kbps", "128kbps", "256kbps", "512kbps", "1mbps", "2mbps"};
const char *const WAYSIDE_CAPACITY[] = {"narrow", "wide"};
const char *const PORT_TYPE[] = {"access", "trunk", "hybrid", "customer-network", "provider-network"};
const char *const ALLOWED_TYPE[] = {"none", "specific", "all"};
const char *const SERVICE_TYPE[] = {"service-network-point", "service-access-point"};
const char *const NO_YES[] = {"no", "yes"};
const char *const STATE[] = {"discarding", "listening", "learning", "forwarding", "blocking", "disabled"};
const char *const ROLE[] = {"master-port", "alternate", "root-port", "designated", "disabled", "backup", "none"};
const char *const CLASSIFY_INITIAL[] = {"ip-tos", "vlan-pbits", "ip-tos-over-vlan-pbits", "vlan-pbits-over-ip-tos",
                                        "port"};
const char *const CLASSIFY_DEFAULT[] = {"1st", "2nd", "3rd", "4th"};
const char *const PRIORITY_OVERRIDE[] = {"disable", "queue-override", "pbit-override", "queue-and-pbit-override"};
const char *const SCHEDULING[] = {"all-queues-strict", "fourth-queue-strict", "fourth-and-third-queues-strict",
                                  "all-queues-hrr"};
// The entries must keep their places, since the number is what the hooks exchange: arp is 8, udp
// is 11 and all is 17, the upper bound that names() derives from the 18 entries.
const char *const POLICER_TYPE[] = {"",         "unknown-unicast", "unknown-multicast", "broadcast",   "",
                                    "multicast", "unicast",         "",                  "arp",         "tcp-data",
                                    "tcp-control", "udp",           "non-tcp-udp",       "first-queue", "second-queue",
                                    "third-queue", "fourth-queue",  "all"};
const char *const POLICER_ACTION[] = {"drop", "flow-control"};
const char *const UTILIZATION[] = {"above-0", "above-20", "above-40", "above-60", "above-80", "no-threshold"};
const char *const CAPABILITIES[] = {"other",  "repeater",  "bridge",           "wlanAccessPoint",
                                    "router", "telephone", "docsisCableDevice", "stationOnly"};
// Here too the index is the port number, with 0 for none, so eth8 is 8 and the range is 0 to 8.
// Source and destination share this table.
const char *const MIRROR_PORT[] = {"none", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7", "eth8"};
const char *const MIRROR_DIRECTION[] = {"none", "tx", "rx", "both"};

// The enable/disable texts start at 2, not 0, so BRIDGE_ENABLE and BRIDGE_DISABLE must both fall
// within 2 to 3. This descriptor and learning_desc differ only in the default: an admin starts
// disabled, while learning starts enabled.
const DM_INT_DESC enable_desc = names(BRIDGE_DISABLE, 2, ENABLE);
const DM_INT_DESC learning_desc = names(BRIDGE_ENABLE, 2, ENABLE);
// One descriptor serves many rows; this one is used by flow-control, the egress shaper,
// phy-shutdown and others. That is why a hook must never be written into a descriptor here: it
// would apply to every row that points to it. with_hooks makes a copy for each hooked row instead.
const DM_INT_DESC off_desc = names(0, 0, OFF_ON);
const DM_INT_DESC on_desc = names(1, 0, OFF_ON);
const DM_INT_DESC down_up_desc = names(0, 0, DOWN_UP);
const DM_INT_DESC interface_type_desc = names(0, 0, INTERFACE_TYPE);
const DM_INT_DESC connector_desc = names(0, 0, CONNECTOR);
const DM_INT_DESC duplex_desc = names(1, 0, DUPLEX);
const DM_INT_DESC rate3_desc = names(1, 0, RATE3);
const DM_INT_DESC rate2_desc = names(1, 0, RATE2);
const DM_INT_DESC attribute_desc = names(1, 0, ATTRIBUTE);
const DM_INT_DESC autoneg_mode_desc = names(0, 0, AUTONEG_MODE);
const DM_INT_DESC connection_desc = names(0, 0, CONNECTION);
const DM_INT_DESC mgmt_capacity_desc = names(1, 0, MGMT_CAPACITY);
const DM_INT_DESC wayside_capacity_desc = names(1, 0, WAYSIDE_CAPACITY);
const DM_INT_DESC port_type_desc = names(1, 0, PORT_TYPE);
const DM_INT_DESC allowed_type_desc = names(0, 0, ALLOWED_TYPE);
const DM_INT_DESC service_type_desc = names(0, 0, SERVICE_TYPE);
const DM_INT_DESC no_yes_desc = names(0, 0, NO_YES);
const DM_INT_DESC state_desc = names(0, 0, STATE);
// The defaults in this block are indexes into the tables above. Role 4 is disabled, the peer
// capability default 2 is bridge, and the mirror direction default 2 is rx. A reordered table
// silently changes them.
const DM_INT_DESC role_desc = names(4, 0, ROLE);
const DM_INT_DESC classify_initial_desc = names(1, 0, CLASSIFY_INITIAL);
const DM_INT_DESC classify_default_desc = names(1, 0, CLASSIFY_DEFAULT);
const DM_INT_DESC priority_override_desc = names(0, 0, PRIORITY_OVERRIDE);
const DM_INT_DESC scheduling_desc = names(1, 0, SCHEDULING);
const DM_INT_DESC policer_type_desc = names(0, 0, POLICER_TYPE);
const DM_INT_DESC policer_action_desc = names(0, 0, POLICER_ACTION);
const DM_INT_DESC utilization_desc = names(0, 0, UTILIZATION);
const DM_INT_DESC capabilities_desc = names(2, 0, CAPABILITIES);
const DM_INT_DESC mirror_port_desc = names(0, 0, MIRROR_PORT);
const DM_INT_DESC mirror_direction_desc = names(2, 0, MIRROR_DIRECTION);

const DM_INT_DESC counter_desc = range(0, 0, U32_MAX);
// The port priority is the one range marked as signed. The per-instance priority has the same
// bounds but is unsigned and has its own default, so the two rows cannot share a descriptor.
const DM_INT_DESC priority_desc = range(128, 0, 240, 1);
const DM_INT_DESC msti_priority_desc = range(1, 0, 240);
const DM_INT_DESC path_cost_desc = range(1, 1, 200000000);
// A port's default VLAN stops at 4090, while the management VLAN may go up to 4094, the highest
// usable 802.1Q ID. Using the wrong one of the two would admit or refuse the IDs 4091 to 4094.
const DM_INT_DESC vlan_desc = range(1, 1, 4090);
const DM_INT_DESC mgmt_vlan_desc = range(1, 1, 4094);
// Three priority bits give the values 0 to 7. The row that uses this range has 8 instances, one
// for each incoming p-bit value.
const DM_INT_DESC remap_desc = range(0, 0, 7);
const DM_INT_DESC rate_desc = range(64, 64, 1000000);
const DM_INT_DESC cbs_desc = range(64, 0, 4192668);
const DM_INT_DESC threshold_desc = range(0, 0, 1000);
const DM_INT_DESC slot_desc = range(0, 0, 31);
const DM_INT_DESC peer_port_desc = range(0, 0, 255);

// The size includes the terminator: 17 characters of colon-separated text plus one. By the same
// count the 65-byte and 50-byte texts below hold at most 64 and 49 characters.
const DM_BUFFER_DESC mac_desc = {18, nullptr, nullptr, nullptr, "00:00:00:00:00:00", 0, nullptr};
// 512 bytes are 4096 bits, one for each value of a 12-bit VLAN ID. The content is binary, so its
// row is made with MK_Buffer and not MK_Text.
const DM_BUFFER_DESC vlan_bmp_desc = {512, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC text65_desc = {65, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_BUFFER_DESC text50_desc = {50, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_BUFFER_DESC evc_name_desc = {50, nullptr, nullptr, nullptr, "EVC name", 0, nullptr};
const DM_BUFFER_DESC counter64_desc = {8, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

// Record size and capacity of the maintenance-point lists. Each list and its shadow are made with
// the same pair and the same view descriptor, so a change in the record layout must reach both
// rows and the view.
constexpr int MEP_RECORD = 62, MIP_RECORD = 28, POINTS_MAX = 64;

// Makes a read-only 32-bit counter row on the shared counter_desc, whose range is the whole of
// uint32_t, so no count is ever out of bounds. Every row made with it in these tables leaves flags
// at G.
constexpr MK_PARAM Counter(const char *name, const char *info, uint32_t flags = G)
{
    return MK_Int(name, info, flags, RO_LVL, &counter_desc);
}

// The port's 64-bit counters hold the switch block's bytes, most significant first.
int msb_first_counter_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // Only the direction to text does anything; for TO_INT the value stays untouched and the
    // result is still OK. A length of zero or less writes nothing, and snprintf cuts the text to
    // len with its terminator. The bytes are assembled explicitly because a native load on a
    // little-endian processor would reverse them: 00 00 00 00 00 00 01 00 must show as 256.
    if (dir != TO_INT && len > 0)
        std::snprintf(text, size_t(len), "%llu",
                      static_cast<unsigned long long>(be_get64(static_cast<const uint8_t *>(value))));
    return OK;
}

// An integer descriptor has 32-bit bounds, so a 64-bit count is carried as an eight-byte buffer
// instead. Without the viewer the row would have no rule for turning those raw bytes into a
// decimal number.
constexpr MK_PARAM Counter64(const char *name, const char *info)
{
    return MK_Viewer(MK_Buffer(name, info, G, RO_LVL, &counter64_desc), msb_first_counter_viewer);
}

// The common group; connector-type's privilege is the entity's (internal on a LAG port).
std::vector<MK_PARAM> common_params(int connector_privilege)
{
    // The list is built anew on each call because one privilege depends on the caller. The two
    // msti rows have 15 instances and the p-bit remap has 8, and all instances of a row share one
    // descriptor, hence one default and one set of bounds. The names matter beyond display:
    // with_hooks finds a row's hooks by exact name, so a renamed row silently loses them unless
    // the hook table is changed too.
    return {
        MK_Text("mac-address", "MAC address", G, RO_LVL, &mac_desc),
        MK_Int("admin", "Port's admin", T, OPERATOR_LVL, &enable_desc),
        MK_Int("oper-status", "Operational status", G, RO_LVL, &down_up_desc),
        MK_Int("type", "Port's type", T, OPERATOR_LVL, &port_type_desc),
        MK_Int("priority", "Port's priority", TS, OPERATOR_LVL, &priority_desc),
        MK_Int("path-cost", "Path cost", TS, OPERATOR_LVL, &path_cost_desc),
        MK_Int("edge-port", "Enable as edge port", TS, OPERATOR_LVL, &no_yes_desc),
        MK_Int("msti-port-priority", "Interface priority for each defined MST instance", TM, OPERATOR_LVL,
               &msti_priority_desc, 15),
        MK_Int("msti-port-path-cost", "Path cost for each defined MST instance", TM, OPERATOR_LVL, &path_cost_desc,
               15),
        MK_Int("vlan", "Default VLAN ID", T, OPERATOR_LVL, &vlan_desc),
        MK_Int("auto-negotiation", "Auto negotiation", T, OPERATOR_LVL, &on_desc),
        MK_Int("duplex", "Half/Full duplex", T, OPERATOR_LVL, &duplex_desc),
        MK_Int("ethernet-rate", "Ethernet rate (mbps)", T, OPERATOR_LVL, &rate3_desc),
        MK_Int("state", "Port's state", G, RO_LVL, &state_desc),
        MK_Int("role", "Port's role", G | STP_PARAM | TRAFFIC_PARAM, RO_LVL, &role_desc),
        MK_Buffer("allowed-vid", "Allowed VLANs", G | TRAFFIC_PARAM, INTERNAL_LVL, &vlan_bmp_desc),
        MK_Int("interface-type", "Interface type", 0, RO_LVL, &interface_type_desc),
        MK_Int("interface-index", "Interface index", G, RO_LVL, &counter_desc),
        MK_Int("learning", "Learning admin", PARAM_PERSISTANCE | TRAFFIC_PARAM, OPERATOR_LVL, &learning_desc),
        MK_Int("allowed-vlans-type", "Allowed VLANs type", G | TRAFFIC_PARAM, INTERNAL_LVL, &allowed_type_desc),
        MK_Int("qos-classify-mac-da-override", "Classifier DA priority override", QP, OPERATOR_LVL,
               &priority_override_desc),
        MK_Int("qos-classify-initial", "Classifying initial criteria", QP, OPERATOR_LVL, &classify_initial_desc),
        MK_Int("qos-classify-default", "Priority override port", QP, OPERATOR_LVL, &classify_default_desc),
        MK_Int("qos-vlan-pbits-prio-remap", "VLAN pbits priority remap", G, INTERNAL_LVL, &remap_desc, 8),
        MK_Int("qos-classify-vid-override", "Classifier VID override priority", QP, OPERATOR_LVL,
               &priority_override_desc),
        MK_Int("qos-scheduling-scheme", "Scheduling scheme", QP, OPERATOR_LVL, &scheduling_desc),
        MK_List("if-meps-list", "MEPs list", MEP_RECORD, POINTS_MAX, INTERNAL_LVL, 0, &ETH_PORT_mep_view_desc),
        MK_List("if-meps-list-shadow", "MEPs list shadow", MEP_RECORD, POINTS_MAX, INTERNAL_LVL, 0, &ETH_PORT_mep_view_desc),
        MK_List("if-mips-list", "MIPs list", MIP_RECORD, POINTS_MAX, INTERNAL_LVL, 0, &ETH_PORT_mip_view_desc),
        MK_List("if-mips-list-shadow", "MIPs list shadow", MIP_RECORD, POINTS_MAX, INTERNAL_LVL, 0, &ETH_PORT_mip_view_desc),
        MK_Int("designated-path-cost", "Designated path cost", G | STP_PARAM | TRAFFIC_PARAM, RO_LVL, &counter_desc),
        MK_Int("traffic_only", "Traffic only", G, INTERNAL_LVL, &on_desc),
        MK_Text("interface-alias", "Interface alias", PARAM_PERSISTANCE, OPERATOR_LVL, &text65_desc),
        MK_Int("management-only", "Management only", 0, RO_LVL, &off_desc),
        MK_Int("wayside-only", "Wayside only", 0, RO_LVL, &off_desc),
        MK_Int("protection-only", "Protection only", 0, RO_LVL, &off_desc),
        Counter("if-table-inoctets", "The total number of octets received on the interface, including framing "
                                     "characters."),
        Counter("if-table-inucastpkts", "The number of subnetwork-unicast packets delivered to a higher-layer "
                                        "protocol."),
        Counter("if-table-innucastpkts", "The number of non-unicast packets delivered to a higher-layer protocol."),
        Counter("if-table-indiscards", "The number of inbound packets which were chosen to be discarded even though "
                                       "no errors had been detected to prevent their being deliverable to a "
                                       "higher-layer protocol."),
        Counter("if-table-inerrors", "The number of inbound packets that contained errors preventing them from being "
                                     "deliverable to a higher-layer protocol."),
        Counter("if-table-inunknownprotos", "The number of packets received via the interface which were discarded "
                                            "because of an unknown or\tunsupported protocol."),
        Counter("if-table-outoctets", "The total number of octets transmitted out of the interface, including framing "
                                      "characters."),
        Counter("if-table-outucastpkts", "The total number of packets that higher-level protocols requested be "
                                         "transmitted to a subnetwork-unicast address, including those that\twere "
                                         "discarded or not sent."),
        Counter("if-table-outnucastpkts", "The total number of packets that higher-level protocols requested be "
                                          "transmitted to a non-unicast address, including those\tthat were discarded "
                                          "or not sent."),
        Counter("if-table-outdiscards", "The number of outbound packets which were chosen to be discarded even though "
                                        "no errors had been detected to prevent their being transmitted."),
        Counter("if-table-outerrors", "The number of outbound packets that could not be transmitted because of "
                                      "errors."),
        MK_Int("attribute", "Port's attribute", G, INTERNAL_LVL, &attribute_desc),
        MK_Int("connector-type", "Connector type", PARAM_PERSISTANCE, connector_privilege, &connector_desc),
        MK_Int("port-service-type", "Service type to which the port is associated", PARAM_PERSISTANCE | TRAFFIC_PARAM,
               OPERATOR_LVL, &service_type_desc),
    };
}

// The port-only group up to the EVC name; the LAG membership, the LLDP settings and the
// GFP counters of the ports are made between and after these rows by their own modules.
const MK_PARAM port_params[] = {
    MK_Int("flow-control", "Flow control", TN, OPERATOR_LVL, &off_desc),
    MK_Text("qos-policer-name", "Policer name associated to this port", QR, OPERATOR_LVL, &text50_desc),
    MK_Text("qos-policer-class-name", "Policer class name associate to this policer", G, INTERNAL_LVL, &text50_desc,
            5),
    MK_Int("qos-policer-type", "Policer type", G | PARAM_OPTIONS, INTERNAL_LVL, &policer_type_desc, 5),
    MK_Int("qos-policer-rate", "Policer rate", G, INTERNAL_LVL, &rate_desc, 5),
    MK_Int("qos-policer-cbs", "Policer CBS", G, INTERNAL_LVL, &cbs_desc, 5),
    MK_Int("qos-policer-action", "Policer action", G, INTERNAL_LVL, &policer_action_desc, 5),
    MK_Int("qos-egress-shaper", "Egress shaper", QR, OPERATOR_LVL, &off_desc),
    MK_Int("qos-egress-shaper-rate",
           "Egress shaper rate:\nLess than 1Mbps - 64K Steps\nLess than 100Mbps - 1M Steps\nLess than 1Gbps - 10M Steps "
           "(GbE Ports Only)",
           QR, OPERATOR_LVL, &rate_desc),
    MK_Int("management-port-admin", "Port's admin", MGMT, RO_LVL, &enable_desc),
    MK_Int("management-capacity", "Management port capacity", MGMT, RO_LVL, &mgmt_capacity_desc),
    MK_Int("management-vlan", "Management VLAN id", MGMT, RO_LVL, &mgmt_vlan_desc),
    MK_Int("management-auto-negotiation", "Management auto negotiation", MGMT, RO_LVL, &on_desc),
    MK_Int("management-duplex", "Management half/full Duplex", MGMT, RO_LVL, &duplex_desc),
    MK_Int("management-ethernet-rate", "Management ethernet rate (Mbps)", MGMT, RO_LVL, &rate2_desc),
    MK_Int("wayside-port-admin", "Port's admin", WAYSIDE, RO_LVL, &enable_desc),
    MK_Int("wayside-capacity", "Wayside Port Capacity", WAYSIDE, RO_LVL, &wayside_capacity_desc),
    MK_Int("wayside-auto-negotiation", "Wayside auto negotiation", WAYSIDE, RO_LVL, &on_desc),
    MK_Int("wayside-duplex", "Wayside half/full Duplex", WAYSIDE, RO_LVL, &duplex_desc),
    MK_Int("wayside-ethernet-rate", "Wayside ethernet rate (Mbps)", WAYSIDE, RO_LVL, &rate2_desc),
    MK_Int("protection-port-admin", "Port's admin", G, RO_LVL, &enable_desc),
    Counter64("good-octets-rcv", "Good octets rcv"),
    Counter("bad-octets-rcv", "Bad octets rcv"),
    Counter("in-uni-casts", "In uni cast"),
    Counter("brdc-pkts-rcv", "Brdc pkts rcv"),
    Counter("mc-pkts-rcv", "Mc pkts rcv"),
    Counter("in-pause", "In pause"),
    Counter("undersize-pkts", "Undersize pkts"),
    Counter("fragments-pkts", "Fragments pkts"),
    Counter("oversize-pkts", "Oversize pkts"),
    Counter("jabber-pkts", "Jabber pkts"),
    Counter("in-rx-err", "In rx err"),
    Counter("in-fcs-err", "In fcs err"),
    Counter("pkts-64-octets", "In pkts 64 octets"),
    Counter("pkts-65-127-octets", "In pkts 65-127 octets"),
    Counter("pkts-128-255-octets", "In pkts 128-255 octets"),
    Counter("pkts-256-511-octets", "In pkts 256-511 octets"),
    Counter("pkts-512-1023-octets", "In pkts 512-1023 octets"),
    Counter("pkts-1024-max-octets", "In pkts 1024-MAX octets"),
    Counter64("good-octets-sent", "Good octets sent"),
    Counter("out-uni-casts", "Out uni cast"),
    Counter("brdc-pkts-sent", "Brdc pkts sent"),
    Counter("mc-pkts-sent", "Mc pkts sent"),
    Counter("out-pause", "Out pause"),
    Counter("deferred", "Deferred"),
    Counter("collisions", "Collisions"),
    Counter("single-collision-frame", "Single collision frame"),
    Counter("multiple-collision-frame", "Multiple collision frame"),
    Counter("excess-collision-drop", "Excess collision frame"),
    Counter("late-collision-detect", "Late collision detect"),
    Counter("out-fcs-err", "Out fcs err"),
    Counter("in-discards", "In discards"),
    Counter("in-filtered", "In filtered"),
    Counter("out-filtered", "Out filtered"),
    MK_Int("actual-duplex", "Actual duplex", G, INTERNAL_LVL, &duplex_desc),
    MK_Int("actual-ethernet-rate", "Actual ethernet rate", G, INTERNAL_LVL, &rate3_desc),
    MK_Int("fpga-flow-control", "FPGA flow control", PARAM_PERSISTANCE, INTERNAL_LVL, &off_desc),
    MK_Int("phy-shutdown", "PHY shutdown", G, INTERNAL_LVL, &off_desc),
    MK_Int("force-default", "Force default", PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL, &off_desc),
    MK_Int("throughput-threshold", "Throughput threshold [Mbps]", PARAM_PERSISTANCE, OPERATOR_LVL, &threshold_desc),
    MK_Int("capacity-threshold", "Capacity threshold [Mbps]", PARAM_PERSISTANCE, OPERATOR_LVL, &threshold_desc),
    MK_Int("utilization-threshold", "Utilization threshold [%]", PARAM_PERSISTANCE, OPERATOR_LVL, &utilization_desc),
    MK_Int("port-connection", "Port physical usage", PARAM_PERSISTANCE, OPERATOR_LVL, &connection_desc),
    MK_Text("peer-mac-address", "MAC address of the remote port", PEER, OPERATOR_LVL, &mac_desc),
    MK_Viewer(MK_Int("peer-ip-address", "IP address of the remote node", PEER, OPERATOR_LVL, &counter_desc),
              DM_ip_viewer),
    MK_Int("peer-slot-id", "ID of the remote slot (0 for standalone unit)", PEER, OPERATOR_LVL, &slot_desc),
    MK_Int("peer-port-number", "Remote port number (0 for not connected)", PEER, OPERATOR_LVL, &peer_port_desc),
    MK_Text("peer-description", "Text describing the remote interface", PEER, OPERATOR_LVL, &text65_desc),
    MK_Text("evc-name", "EVC name", PARAM_PERSISTANCE | TRAFFIC_PARAM, OPERATOR_LVL, &evc_name_desc),
};

// The single-row tables from here on stand apart from port_params because rows of other modules
// are created between them, or because a row depends on the board. Merging them would change the
// creation order.
const MK_PARAM loc_mute_params[] = {
    MK_Int("tx-mute-upon-rx-loc", "Mute TX laser upon RX loss of carrier", PARAM_PERSISTANCE | PARAM_SKIP_INIT,
           OPERATOR_LVL, &off_desc),
};
const MK_PARAM clock_recovery_params[] = {
    MK_Int("clock-recovery", "Clock recovery", PARAM_SKIP_INIT, INTERNAL_LVL, &off_desc),
};
const MK_PARAM autoneg_mode_params[] = {
    MK_Int("auto-negotiation-mode", "Auto negotiation mode", PARAM_NO_CHANGE | PARAM_SKIP_INIT, INTERNAL_LVL,
           &autoneg_mode_desc),
};
// These two rows are made exactly as written, without passing through with_hooks, so an entry for
// them in a hook table has no effect. LLDP rows come directly before and after them.
const MK_PARAM peer_params[] = {
    MK_Int("peer-system-capabilities", "LLDP remote system capabilities", PEER, OPERATOR_LVL, &capabilities_desc),
    MK_Text("peer-name", "name the remote shelf", PEER, OPERATOR_LVL, &text65_desc),
};

// Source and destination are read through hooks, whereas the direction is a stored setting without
// PARAM_GETBYHOOK.
const MK_PARAM mirroring_params[] = {
    MK_Int("port-mirroring-source", "Port mirroring source", G | PARAM_SYS_CONFIG | PARAM_SKIP_INIT, INTERNAL_LVL,
           &mirror_port_desc),
    MK_Int("port-mirroring-destination", "Port mirroring destination", G | PARAM_SYS_CONFIG | PARAM_SKIP_INIT,
           INTERNAL_LVL, &mirror_port_desc),
    MK_Int("port-mirroring-direction", "Port mirroring direction", PARAM_PERSISTANCE | PARAM_SKIP_INIT, INTERNAL_LVL,
           &mirror_direction_desc),
};

// The port's rows with their hooks: each hooked row points to its own copy of its
// descriptor (the copies live for the process, as the engine keeps them by pointer).
std::vector<MK_PARAM> with_hooks(std::span<const MK_PARAM> rows,
                                 std::initializer_list<std::span<const ETH_PORT_HOOK>> tables = {
                                     ETH_PORT_link_hooks(), ETH_PORT_special_hooks(), ETH_PORT_details_hooks(),
                                     ETH_PORT_vlan_hooks(), ETH_PORT_qos_hooks(),
                                     ETH_PORT_counter_hooks()})
{
    // These must be deques: push_back leaves references to existing elements valid, while a
    // growing vector would move its elements and leave every row made so far with a dangling
    // descriptor pointer. Being static, they serve all calls together and only grow, so a call
    // adds new copies even for rows it has hooked before.
    static std::deque<DM_INT_DESC> int_copies;
    static std::deque<DM_BUFFER_DESC> buffer_copies;
    // Only the copied rows are changed. The input keeps its plain descriptors, and a row that
    // finds no hook goes on pointing to the shared one.
    std::vector<MK_PARAM> out(rows.begin(), rows.end());
    for (MK_PARAM &row : out) {
        // Buffer rows are matched by name here because the hook tables are applied to integer
        // descriptors only. A new buffer row that needs a hook therefore needs its own case in
        // this loop; a table entry would be ignored.
        const bool mac = row.kind == MK_BUFFER && std::string_view(row.name) == "mac-address";
        const bool classes = row.kind == MK_BUFFER && std::string_view(row.name) == "qos-policer-class-name";
        if (mac || classes || (row.kind == MK_BUFFER && std::string_view(row.name) == "allowed-vid")) {
            buffer_copies.push_back(*row.buf_desc);
            // The last branch stands for allowed-vid and relies on the condition above admitting
            // just these three names. A fourth name added there without a branch here would be
            // given ALLOWED_VLANS_get.
            buffer_copies.back().get_hook = mac ? MAC_ADDRESS_get : classes ? POLICER_CLASS_NAME_get : ALLOWED_VLANS_get;
            row.buf_desc = &buffer_copies.back();
            continue;
        }
        // The one buffer row with all three hooks: reading, checking and setting the policer name
        // each go through the QoS code.
        if (row.kind == MK_BUFFER && std::string_view(row.name) == "qos-policer-name") {
            buffer_copies.push_back(*row.buf_desc);
            buffer_copies.back().get_hook = QOS_POLICER_NAME_get;
            buffer_copies.back().test_hook = QOS_POLICER_NAME_test;
            buffer_copies.back().set_hook = QOS_POLICER_NAME_set;
            row.buf_desc = &buffer_copies.back();
            continue;
        }
        // The address is a stored value, so it needs only a check of what is entered. It shares
        // mac_desc with mac-address, and the separate copies keep the get hook of that row and the
        // test hook of this one apart.
        if (row.kind == MK_BUFFER && std::string_view(row.name) == "peer-mac-address") {
            buffer_copies.push_back(*row.buf_desc);
            buffer_copies.back().test_hook = PEER_MAC_ADDRESS_test;
            row.buf_desc = &buffer_copies.back();
            continue;
        }
        // Lists and the remaining buffers leave here with their descriptors unchanged.
        if (row.kind != MK_INT)
            continue;
        // The search does not stop at a match, so the order of the tables decides: if two tables
        // name the same row, the later one wins. On a LAG port, for instance, an entry in
        // LAG_common_hooks replaces one in the details or VLAN hooks, and an entry in the QoS
        // hooks would replace that in turn.
        for (auto table : tables)
            for (const ETH_PORT_HOOK &h : table)
                if (std::string_view(row.name) == h.name) {
                    int_copies.push_back(*row.int_desc);
                    DM_INT_DESC &d = int_copies.back();
                    // All three hooks are overwritten, null ones included, so entries from two
                    // tables are not merged. If an earlier table gave get and set and a later one
                    // gives only get, the row ends up without a set hook.
                    d.set_hook = h.set;
                    d.get_hook = h.get;
                    d.test_hook = h.test;
                    row.int_desc = &d;
                }
    }
    return out;
}

// Reports a failure that has already been detected and hands the same code back, so a caller can
// log and return in one expression. It does not test err and must not be called with OK. The line
// it logs is its own, so the function name is what tells the callers apart.
int failed(const char *function, int err)
{
    log_check("err != OK", "../Bridge/Eth_Port.c", function, __LINE__);
    return err;
}

}  // namespace

int ETH_PORT_create_common_params(const char *type_name)
{
    // Any type name other than ETH_PORT is handled as a LAG port. The name must not be null, since
    // a string_view cannot be built from a null pointer.
    const bool port = std::string_view(type_name) == ETH_PORT;
    std::vector<MK_PARAM> rows = common_params(port ? OPERATOR_LVL : INTERNAL_LVL);
    // A port takes the default set of hook tables. A LAG port goes without the link, special and
    // counter hooks and uses LAG_common_hooks instead, placed after the details and VLAN tables so
    // that its entries override theirs, and before the QoS table.
    rows = port ? with_hooks(rows)
                : with_hooks(rows, {ETH_PORT_details_hooks(), ETH_PORT_vlan_hooks(), LAG_common_hooks(),
                                    ETH_PORT_qos_hooks()});
    // The row vector is local and ends with this call, but the hooked descriptors it points to
    // live on in the deques of with_hooks.
    int err = MK_CreateRows(type_name, {{rows}});
    return err != OK ? failed("ETH_PORT_create_common_params", err) : OK;
}

// Creates the port-only rows step by step. Each step runs only if all earlier ones returned OK,
// and the first error is logged and returned; rows created up to then are not removed here. The
// sequence of calls is the creation order, so a new step has to be placed deliberately.
int ETH_PORT_create_port_params()
{
    // Static, so the hooks are attached once, on the first call, and the rows stay valid for the
    // life of the process. A later call would reuse them without adding descriptor copies.
    static const std::vector<MK_PARAM> ports = with_hooks(port_params), loc_mute = with_hooks(loc_mute_params),
                                       clock_recovery = with_hooks(clock_recovery_params),
                                       autoneg_mode = with_hooks(autoneg_mode_params);
    int err = MK_CreateRows(ETH_PORT, {{ports}});
    if (err == OK)
        err = LAG_create_lag_group_param();
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{loc_mute}});
    // Clock recovery depends on the board subtype. On the other boards the row is not simply
    // passed over but handed to MK_LeaveOutRows, and an error from that call ends the sequence
    // like any other.
    if (err == OK)
        err = INVENTORY_IsBoardSubTypeAbove4() ? MK_CreateRows(ETH_PORT, {{clock_recovery}})
                                               : MK_LeaveOutRows(ETH_PORT, {{clock_recovery}});
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{autoneg_mode}});
    // The LLDP rows are split around peer_params: the head must run before it and the tail after
    // it, so that peer-system-capabilities and peer-name land between the two groups.
    if (err == OK)
        err = ETH_PORT_create_lldp_head_params();
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{peer_params}});
    if (err == OK)
        err = ETH_PORT_create_lldp_tail_params();
    if (err == OK)
        err = ETH_PORT_create_gfp_params();
    return err != OK ? failed("ETH_PORT_create_port_params", err) : OK;
}

int ETH_PORT_create_port_mirroring_params()
{
    // Kept for the process like the port rows. The hooks come from the default tables, so the
    // mirroring entries have to be in one of those six.
    static const std::vector<MK_PARAM> mirroring = with_hooks(mirroring_params);
    int err = MK_CreateRows(ETH_PORT, {{mirroring}});
    return err != OK ? failed("ETH_PORT_create_port_mirroring_params", err) : OK;
}

// Builds the whole Ethernet port type: common rows first, then the port-only rows, then mirroring.
// A failure in one group skips the rest and is logged twice, first under the name of the group's
// function and then under this one, which shows the path in the log.
int ETH_PORT_create_params()
{
    int err = ETH_PORT_create_common_params(ETH_PORT);
    if (err == OK)
        err = ETH_PORT_create_port_params();
    if (err == OK)
        err = ETH_PORT_create_port_mirroring_params();
    return err != OK ? failed("ETH_PORT_create_params", err) : OK;
}
