// QoS requests of the NSM daemon carried in the QoS message: QoS on or off, the global
// queue maps and weights, each port's trust, priorities, scheduling, shaping and overrides,
// VLAN priorities, and policers built of policy maps and class maps; and the reader of the
// policy-map record.
#include "smi/smi_internal.h"

#include "util/bytes.h"

namespace {

constexpr long BURST_MAX = 16777200;
constexpr long RATE_MAX = 1000000;
// The message's values for two scheduling modes that the API numbers differently; the port
// scheduling setter and getter translate with them.
constexpr uint8_t WIRE_STRICT_NONE = 0;
constexpr uint8_t WIRE_MODE_ZERO = 1;

// Builds a request by chaining: each method here hands a name and its tag to text() and returns
// the message itself, so with() calls can follow for other fields. with2() has its own numbering:
// with2(1) asks for the CoS table, while tag 1 here is the policy map.
struct QosMsg : SmiMsg<smi_qos_msg, QosMsg> {
    QosMsg &port(const char *n) { return text(ifname, n, 14); }
    QosMsg &pmap(const char *n) { return text(pmap_name, n, 1); }
    QosMsg &cmap(const char *n) { return text(cmap_name, n, 3); }
    QosMsg &bridge(const char *b) { return text(bridge_name, b, 30); }
};

int send(smi_api_client *h, uint16_t type, const smi_qos_msg &m)
{
    return smi_exchange(h, SMI_AC_NSM_MODULE, &smi_qos_kind, type, m, [](const smi_qos_msg &) {});
}

template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_qos_msg &m, Copy copy)
{
    return smi_exchange(h, SMI_AC_NSM_MODULE, &smi_qos_kind, type, m, copy);
}

// Policy-map and class-map names share the interface names' limit.
SmiCheck &map_name(SmiCheck &c, const char *name) { return c.name(name).length(name, SMI_QOS_NAME_SIZE); }

// A request naming one map (policy map with tag 1, class map with tag 3) and nothing else.
int map_only(smi_api_client *h, uint16_t type, const char *name, bool policy)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c, name).rc != 0)
        return c.rc;
    QosMsg m;
    return send(h, type, policy ? m.pmap(name) : m.cmap(name));
}

// Both maps of a policer's class.
int map_pair(smi_api_client *h, uint16_t type, const char *cmap, const char *pmap, bool null_is_error)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // The flag decides which check meets a null name: out() for removing a class map (486), name()
    // through map_name for adding one (455). The length limit is the same either way.
    if (null_is_error)
        c.out(cmap).out(pmap).length(cmap, SMI_QOS_NAME_SIZE).length(pmap, SMI_QOS_NAME_SIZE);
    else
        map_name(map_name(c, cmap), pmap);
    if (c.rc != 0)
        return c.rc;
    return send(h, type, QosMsg().pmap(pmap).cmap(cmap));
}

// The default bounds, 0 to -1, contain no value: a caller with a limit passes its own, such as 0
// to 7 for the user priority, while the scheduling and force-trust setters pass none.
template <typename T>
int port_set(smi_api_client *h, uint16_t type, const char *name, long value, T smi_qos_msg::*field, unsigned tag,
             long low = 0, long high = -1)
{
    return smi_port_set<QosMsg>(h, SMI_AC_NSM_MODULE, &smi_qos_kind, type, name, value, field, tag, low, high);
}

template <typename T, typename Out>
int port_get(smi_api_client *h, uint16_t type, const char *name, Out *out, T smi_qos_msg::*field, int echo_tag = -1)
{
    return smi_port_get<QosMsg>(h, SMI_AC_NSM_MODULE, &smi_qos_kind, type, name, out, field, echo_tag);
}

// A global table, zeroed before anything is sent.
template <size_t N> int table_get(smi_api_client *h, uint16_t type, uint8_t *out, uint8_t (smi_qos_msg::*field)[N],
                                  unsigned tag2)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    // From here on the old contents of out are gone, even if the exchange fails. N is taken from
    // the array type of the message field, not from a parameter, so the caller's buffer must be at
    // least that long.
    std::memset(out, 0, N);
    return get(h, type, QosMsg().with2(tag2), [&](const smi_qos_msg &r) { std::memcpy(out, r.*field, N); });
}

// The queue of one entry of a global map (CoS or DSCP).
int queue_of(smi_api_client *h, uint16_t type, uint8_t smi_qos_msg::*key, uint8_t value, unsigned tag, uint8_t queue)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.rc != 0)
        return c.rc;
    // key selects cos or dscp and tag is its matching number, 18 or 27; 19 marks the queue. CoS 5
    // to queue 2 is thus sent as cos = 5 and queue = 2 with tags 18 and 19. The values themselves
    // are not limited here.
    QosMsg m;
    m.*key = value;
    m.queue = queue;
    return send(h, type, m.with(tag).with(19));
}

// Enabling sends flag 0 with type 440 and disabling sends flag 1 with type 441, so a set flag
// means off.
int global_flag(smi_api_client *h, uint16_t type, uint32_t flag)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.rc != 0)
        return c.rc;
    QosMsg m;
    m.global_flag = flag;
    return send(h, type, m.with(29));
}

// The VLAN priority requests check the VLAN id before the bridge name.
int vlan_check(smi_api_client *h, const char *bridge, int vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    return c.range(vid, 1, 4094).bridge(bridge).rc;
}

}  // namespace

// Reads four big-endian bytes at offset 40, right before the class names, which start at 44.
uint32_t smi_qos_pmap_attached(const smi_qos_pmap *p) { return be_get32(p->raw + 40); }

// Gives the class name in one slot as terminated text. Names lie back to back from offset 44, each
// SMI_QOS_NAME_SIZE bytes long, so slot 2 starts at 44 + 2 * SMI_QOS_NAME_SIZE. A slot outside 0
// to SMI_QOS_PMAP_CLASSES - 1 gives an empty string.
void smi_qos_pmap_class(const smi_qos_pmap *p, int slot, char *out, size_t out_size)
{
    // Leaves before the first write: there is no room even for a terminator, and out_size - 1
    // below would wrap to a huge length.
    if (out_size == 0)
        return;
    out[0] = '\0';
    if (slot < 0 || slot >= SMI_QOS_PMAP_CLASSES)
        return;
    const char *name = reinterpret_cast<const char *>(p->raw + 44 + SMI_QOS_NAME_SIZE * slot);
    // The scan stops one byte short of the slot's end, so a name without a terminator cannot run
    // into the next slot.
    size_t n = strnlen(name, SMI_QOS_NAME_SIZE - 1);
    n = n < out_size - 1 ? n : out_size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

// ----- global settings

int smi_qos_global_enable(smi_api_client *h) { return global_flag(h, 440, 0); }
int smi_qos_global_disabled(smi_api_client *h) { return global_flag(h, 441, 1); }

int smi_qos_get_global_status(smi_api_client *h, uint8_t *status)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(status).rc != 0)
        return c.rc;
    return get(h, 442, QosMsg().with(0), [&](const smi_qos_msg &r) { *status = r.global_status; });
}

int smi_qos_global_cos_to_queue(smi_api_client *h, uint8_t cos, uint8_t queue)
{
    return queue_of(h, 462, &smi_qos_msg::cos, cos, 18, queue);
}

int smi_qos_get_cos_to_queue(smi_api_client *h, uint8_t *table)
{
    return table_get(h, 463, table, &smi_qos_msg::cos_queue, 1);
}

int smi_qos_global_dscp_to_queue(smi_api_client *h, uint8_t dscp, uint8_t queue)
{
    return queue_of(h, 464, &smi_qos_msg::dscp, dscp, 27, queue);
}

int smi_qos_get_dscp_to_queue(smi_api_client *h, uint8_t *table)
{
    return table_get(h, 465, table, &smi_qos_msg::dscp_queue, 2);
}

int smi_mls_qos_set_queue_weight(smi_api_client *h, uint8_t queue, int weight)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.range(weight, 1, 32).rc != 0)
        return c.rc;
    QosMsg m;
    m.queue = queue;
    m.queue_weight = uint8_t(weight);
    return send(h, 476, m.with(19).with(24));
}

int smi_mls_qos_get_queue_weight(smi_api_client *h, uint8_t *table)
{
    return table_get(h, 477, table, &smi_qos_msg::weights, 0);
}

int smi_qos_set_frame_type_priority_override(smi_api_client *h, int frame_type, uint8_t queue)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.range(frame_type, 0, 3).rc != 0)
        return c.rc;
    QosMsg m;
    m.frame_type = uint32_t(frame_type);
    m.queue = queue;
    return send(h, 470, m.with(19).with(21));
}

int smi_qos_set_vlan_priority(smi_api_client *h, const char *bridge, int vid, uint8_t priority)
{
    if (int rc = vlan_check(h, bridge, vid); rc != 0)
        return rc;
    QosMsg m;
    m.vid = uint16_t(vid);
    m.vlan_priority = priority;
    // Tag 22 marks the VLAN id and 16 the priority; the getter and the unset request send 22
    // without 16, as they carry no priority.
    return send(h, 471, m.bridge(bridge).with(16).with(22));
}

int smi_qos_get_vlan_priority(smi_api_client *h, const char *bridge, int vid, uint8_t *priority)
{
    // vlan_check knows nothing of the output pointer, so it is tested here, ahead of that call. A
    // null priority therefore gives SMI_ERROR even when the VLAN id is out of range too.
    if (!smi_has_module(h, SMI_AC_NSM_MODULE) || priority == nullptr)
        return SMI_ERROR;
    if (int rc = vlan_check(h, bridge, vid); rc != 0)
        return rc;
    QosMsg m;
    m.vid = uint16_t(vid);
    return get(h, 472, m.bridge(bridge).with(22), [&](const smi_qos_msg &r) { *priority = r.vlan_priority; });
}

int smi_qos_unset_vlan_priority(smi_api_client *h, const char *bridge, int vid)
{
    if (int rc = vlan_check(h, bridge, vid); rc != 0)
        return rc;
    QosMsg m;
    m.vid = uint16_t(vid);
    return send(h, 473, m.bridge(bridge).with(22));
}

// ----- policy maps and class maps

int smi_qos_set_pmap_name(smi_api_client *h, const char *pmap) { return map_only(h, 443, pmap, true); }

// Lists the policy maps in batches. Pass first = 1 to start; cursor may then be null and is not
// sent. For any other value cursor must hold the name to go on from, and the reply replaces it
// with the next one, so a caller repeats the call until cursor is empty. names must hold
// SMI_QOS_PMAP_NAMES_SIZE bytes.
int smi_qos_get_policy_map_names(smi_api_client *h, uint8_t *names, int first, char *cursor)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    c.out(names);
    if (first != 1)
        c.out(cursor).length(cursor, SMI_QOS_NAME_SIZE);
    if (c.rc != 0)
        return c.rc;
    QosMsg m;
    if (first != 1)
        m.pmap(cursor);
    m.first = uint32_t(first);
    m.with2(3);
    return get(h, 444, m, [&](const smi_qos_msg &r) {
        std::memcpy(names, r.pmap_names, SMI_QOS_PMAP_NAMES_SIZE);
        // The tenth name is where the next batch starts; empty after the last one.
        if (cursor != nullptr)
            smi_set_text(cursor, SMI_QOS_NAME_SIZE,
                         reinterpret_cast<const char *>(r.pmap_names + SMI_QOS_PMAP_NAMES_SIZE - SMI_QOS_NAME_SIZE));
    });
}

int smi_qos_get_policy_map(smi_api_client *h, const char *pmap, smi_qos_pmap *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c.out(out), pmap).rc != 0)
        return c.rc;
    return get(h, 445, QosMsg().pmap(pmap), [&](const smi_qos_msg &r) { *out = r.pmap; });
}

int smi_qos_pmap_delete(smi_api_client *h, const char *pmap) { return map_only(h, 446, pmap, true); }
int smi_qos_set_cmap_name(smi_api_client *h, const char *cmap) { return map_only(h, 447, cmap, false); }

int smi_qos_get_cmap_name(smi_api_client *h, const char *cmap, uint8_t *record)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c.out(record), cmap).rc != 0)
        return c.rc;
    // Hands over the class-map record as raw bytes, so the caller's buffer must hold
    // SMI_QOS_CMAP_SIZE of them.
    return get(h, 448, QosMsg().cmap(cmap),
               [&](const smi_qos_msg &r) { std::memcpy(record, r.cmap, SMI_QOS_CMAP_SIZE); });
}

int smi_qos_delete_cmap_name(smi_api_client *h, const char *cmap) { return map_only(h, 449, cmap, false); }

int smi_qos_cmap_match_traffic_set(smi_api_client *h, const char *cmap, uint32_t traffic_type, int match_mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c, cmap).range(match_mode, 0, 2).rc != 0)
        return c.rc;
    QosMsg m;
    m.traffic_type = traffic_type;
    m.match_mode = uint32_t(match_mode);
    // Tag 5 marks the traffic type and 6 the match mode; the unset request sends 5 alone and the
    // getter 6 alone.
    return send(h, 450, m.cmap(cmap).with(5).with(6));
}

int smi_qos_cmap_match_traffic_get(smi_api_client *h, const char *cmap, uint32_t *match_mode,
                                   uint32_t *traffic_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    c.out(match_mode).out(traffic_type);
    // match_mode is input as well as output, so the caller must set it to a value from 0 to 3
    // before the call. It may be dereferenced only once rc is known to be zero: a null pointer
    // makes the left side true, and || then skips the read.
    if (map_name(c, cmap).rc != 0 || c.range(long(*match_mode), 0, 3).rc != 0)
        return c.rc;
    QosMsg m;
    m.match_mode = *match_mode;
    return get(h, 451, m.cmap(cmap).with(6), [&](const smi_qos_msg &r) {
        *match_mode = r.match_mode;
        *traffic_type = r.traffic_type;
    });
}

int smi_qos_cmap_match_traffic_unset(smi_api_client *h, const char *cmap, uint32_t traffic_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c, cmap).rc != 0)
        return c.rc;
    QosMsg m;
    m.traffic_type = traffic_type;
    return send(h, 452, m.cmap(cmap).with(5));
}

int smi_mls_qos_pmapc_police(smi_api_client *h, const char *cmap, const char *pmap, uint32_t rate, int rate_unit,
                             uint32_t cbs, uint32_t ebs, int exceed_action, int fc_mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    map_name(map_name(c, cmap), pmap);
    // Burst sizes and rate must be at least 1. The cast to long cannot let a large value through:
    // 4000000000 stays above the maximum where long has 64 bits and turns negative where it has
    // 32.
    c.range(long(cbs), 1, BURST_MAX).range(long(ebs), 1, BURST_MAX).range(long(rate), 1, RATE_MAX);
    // refuse_if names the bad case, while range names the good one. A single rate unit passes,
    // SMI_QOS_RATE_BPS, although it is still sent in the message, and the exceed action must be
    // SMI_QOS_EXD_ACT_DROP or 3.
    c.range(fc_mode, 0, 2).refuse_if(rate_unit != SMI_QOS_RATE_BPS, SMI_ERR_RANGE);
    if (c.refuse_if(exceed_action != SMI_QOS_EXD_ACT_DROP && exceed_action != 3, SMI_ERR_RANGE).rc != 0)
        return c.rc;
    QosMsg m;
    m.rate = rate;
    m.rate_unit = uint32_t(rate_unit);
    m.cbs = cbs;
    m.ebs = ebs;
    m.exceed_action = uint32_t(exceed_action);
    m.fc_mode = uint32_t(fc_mode);
    return send(h, 453, m.pmap(pmap).cmap(cmap).with(7).with(8).with(9).with(10).with(11).with(12));
}

int smi_mls_qos_pmapc_police_get(smi_api_client *h, const char *cmap, const char *pmap, uint32_t *rate,
                                 uint32_t *rate_unit, uint32_t *cbs, uint32_t *ebs, uint32_t *exceed_action,
                                 uint32_t *fc_mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    c.out(rate).out(rate_unit).out(cbs).out(ebs).out(exceed_action).out(fc_mode);
    if (map_name(map_name(c, cmap), pmap).rc != 0)
        return c.rc;
    return get(h, 454, QosMsg().pmap(pmap).cmap(cmap), [&](const smi_qos_msg &r) {
        *rate = r.rate;
        *rate_unit = r.rate_unit;
        *cbs = r.cbs;
        *ebs = r.ebs;
        *exceed_action = r.exceed_action;
        *fc_mode = r.fc_mode;
    });
}

int smi_mls_qos_pmapc_set_cmap(smi_api_client *h, const char *cmap, const char *pmap)
{
    return map_pair(h, 455, cmap, pmap, false);
}

int smi_mls_qos_pmapc_del_cmap(smi_api_client *h, const char *cmap, const char *pmap)
{
    return map_pair(h, 486, cmap, pmap, true);
}

// ----- ports

int smi_qos_set_port_scheduling(smi_api_client *h, const char *name, uint32_t mode)
{
    // Mode 0 is sent as 1 and SMI_QOS_STRICT_QUEUE_NONE as 0; other modes go unchanged. Without
    // the translation, mode 0 would go out as the value that stands for SMI_QOS_STRICT_QUEUE_NONE.
    uint32_t wire = mode == 0 ? WIRE_MODE_ZERO : mode == SMI_QOS_STRICT_QUEUE_NONE ? WIRE_STRICT_NONE : mode;
    return port_set(h, 456, name, wire, &smi_qos_msg::scheduling, 13);
}

int smi_qos_get_port_scheduling(smi_api_client *h, const char *name, uint8_t *mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(mode).ifname(name).rc != 0)
        return c.rc;
    // Turns wire value 0 back into SMI_QOS_STRICT_QUEUE_NONE; other values, 1 included, are passed
    // on as they come. port_get has no parameter for such a translation, so the request is built
    // here.
    return get(h, 457, QosMsg().port(name).with(13), [&](const smi_qos_msg &r) {
        *mode = r.scheduling == WIRE_STRICT_NONE ? uint8_t(SMI_QOS_STRICT_QUEUE_NONE) : r.scheduling;
    });
}

int smi_qos_set_default_user_priority(smi_api_client *h, const char *name, int priority)
{
    return port_set(h, 458, name, priority, &smi_qos_msg::user_priority, 15, 0, 7);
}

int smi_qos_get_default_user_priority(smi_api_client *h, const char *name, uint32_t *priority)
{
    return port_get(h, 459, name, priority, &smi_qos_msg::user_priority, 15);
}

int smi_vlan_port_set_regen_user_priority(smi_api_client *h, const char *name, int priority, int regen)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(priority, 0, 7).range(regen, 0, 7).rc != 0)
        return c.rc;
    QosMsg m;
    m.user_priority = uint32_t(priority);
    m.regen_priority = uint32_t(regen);
    // 15 marks the priority used as key and 17 its regenerated value: priority 5 with regen 3 goes
    // out as user_priority = 5 and regen_priority = 3. The getter sends both tags too, but fills
    // the key alone.
    return send(h, 460, m.port(name).with(15).with(17));
}

int smi_vlan_port_get_regen_user_priority(smi_api_client *h, const char *name, int priority, uint32_t *regen)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(regen).ifname(name).range(priority, 0, 7).rc != 0)
        return c.rc;
    QosMsg m;
    m.user_priority = uint32_t(priority);
    return get(h, 461, m.port(name).with(15).with(17), [&](const smi_qos_msg &r) { *regen = r.regen_priority; });
}

int smi_qos_set_trust_state(smi_api_client *h, const char *name, int state)
{
    return port_set(h, 466, name, state, &smi_qos_msg::trust_state, 28, 0, 3);
}

int smi_qos_get_trust_state(smi_api_client *h, const char *name, uint32_t *state)
{
    return port_get(h, 467, name, state, &smi_qos_msg::trust_state);
}

int smi_qos_set_force_trust_cos(smi_api_client *h, const char *name, uint8_t flag)
{
    return port_set(h, 468, name, flag, &smi_qos_msg::force_trust_cos, 20);
}

int smi_qos_get_force_trust_cos(smi_api_client *h, const char *name, uint8_t *flag)
{
    return port_get(h, 469, name, flag, &smi_qos_msg::force_trust_cos);
}

int smi_qos_set_port_vlan_priority_override(smi_api_client *h, const char *name, int mode)
{
    return port_set(h, 474, name, mode, &smi_qos_msg::vlan_pri_override, 23, 0, 3);
}

int smi_qos_get_port_vlan_priority_override(smi_api_client *h, const char *name, uint32_t *mode)
{
    return port_get(h, 475, name, mode, &smi_qos_msg::vlan_pri_override);
}

int smi_qos_set_port_service_policy(smi_api_client *h, const char *name, const char *pmap)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c.ifname(name), pmap).rc != 0)
        return c.rc;
    // Setting (478) and unsetting (479) send the same two names and differ in the type number
    // alone, so unsetting needs the map's name as well.
    return send(h, 478, QosMsg().pmap(pmap).port(name));
}

int smi_qos_unset_port_service_policy(smi_api_client *h, const char *name, const char *pmap)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (map_name(c.ifname(name), pmap).rc != 0)
        return c.rc;
    return send(h, 479, QosMsg().pmap(pmap).port(name));
}

int smi_qos_get_port_service_policy(smi_api_client *h, const char *name, char *pmap)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(pmap).ifname(name).rc != 0)
        return c.rc;
    return get(h, 480, QosMsg().port(name),
               [&](const smi_qos_msg &r) { smi_set_text(pmap, SMI_QOS_NAME_SIZE, r.pmap_name); });
}

int smi_qos_set_traffic_shape(smi_api_client *h, const char *name, uint32_t rate, uint32_t rate_unit)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    QosMsg m;
    m.rate = rate;
    m.rate_unit = rate_unit;
    // Shares tags 7 and 8, rate and unit, with the police request, but neither RATE_MAX nor that
    // request's unit test applies here.
    return send(h, 481, m.port(name).with(7).with(8));
}

int smi_qos_unset_traffic_shape(smi_api_client *h, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return send(h, 482, QosMsg().port(name));
}

int smi_qos_get_traffic_shape(smi_api_client *h, const char *name, uint32_t *rate, uint32_t *rate_unit)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(rate).out(rate_unit).ifname(name).rc != 0)
        return c.rc;
    return get(h, 483, QosMsg().port(name), [&](const smi_qos_msg &r) {
        *rate = r.rate;
        *rate_unit = r.rate_unit;
    });
}

int smi_qos_set_port_da_priority_override(smi_api_client *h, const char *name, int mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(mode, 0, 3).rc != 0)
        return c.rc;
    QosMsg m;
    m.da_pri_override = uint32_t(mode);
    // This field's tag is in the with2 numbering, for which port_set has no parameter, so the
    // message is built by hand. The getter sends no such tag and can go through port_get.
    return send(h, 484, m.port(name).with2(4));
}

int smi_qos_get_port_da_priority_override(smi_api_client *h, const char *name, uint32_t *mode)
{
    return port_get(h, 485, name, mode, &smi_qos_msg::da_pri_override);
}
