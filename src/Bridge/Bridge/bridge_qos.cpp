// The bridge's QoS as the switch daemons hold it: the CoS, DSCP and VLAN queue maps (read
// once per tick), the scheduler's queue weights, the WS-MII shaper, and the policer and
// static-MAC-priority tables, built in a shadow list and synchronised into the list the
// front ends read.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_qos.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t SYS_SET = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM;
// Lies outside the 802.1p range 0 to 7, so it can stand for a VLAN without a priority of its own.
constexpr uint8_t NO_VLAN_PRIORITY = 8;
constexpr const char *WS_MII = "wsc";
// Policy maps that the policer list passes over; internal_policer compares whole names, so a name
// that merely begins like one of these is still listed.
const char *const INTERNAL_POLICERS[] = {"__wsc_pmap", "__mgmt_pmap", "__radio_pmap"};

// Logs under the getter's name when the bridge has no record yet and still returns null, so each
// caller must test the result before reading the freshness bits.
bridge_user_data *fresh_record(const char *getter)
{
    bridge_user_data *data = bridge_data();
    if (data == nullptr)
        log_check("bridge_user_data == NULL", "../Bridge/Bridge.c", getter, __LINE__);
    return data;
}

// The stored value of a buffer map, read at the internal privilege.
int stored(ENTITY_ID id, const char *name, int len, void *dst)
{
    BridgePrivileged p;
    return DM_BufferGetByName(id, name, 0, len, dst, DO_MEM);
}

// The map getters hand the daemon's map out and keep it for the rest of the tick.
int keep(ENTITY_ID id, const char *name, int len, const void *map, uint32_t bit)
{
    BridgePrivileged p;
    if (DM_BufferSetByName(id, name, 0, len, map, DO_MEM) != OK)
        return bridge_unexpected("DM_BufferSetByName(id, name, 0, len, map, DO_MEM)", __LINE__);
    // The bit is set only after the store succeeded; after a failed store the next read asks the
    // daemon again instead of handing out an old map.
    bridge_data()->fresh_bits |= bit;
    return OK;
}

// The three map getters share one pattern: refuse a buffer that is too short, hand out the stored
// map if its freshness bit is set, else ask the daemon, fill dst and let keep() store the result.
// BRIDGE_qos_changed clears the bits to force a new read.
int QOS_VLAN_TAG_PBIT_VAL_get(ENTITY_ID id, int, int len, void *dst)
{
    bridge_user_data *data = fresh_record("QOS_VLAN_TAG_PBIT_VAL_get");
    if (data == nullptr || len < SMI_COS_TBL_SIZE)
        return ERROR;
    if ((data->fresh_bits & BRIDGE_FRESH_PBIT) != 0)
        return stored(id, "qos-vlan-tag-pbit-val", SMI_COS_TBL_SIZE, dst);
    uint8_t map[SMI_COS_TBL_SIZE] = {};
    BRIDGE_TRY(smi_qos_get_cos_to_queue(azg, map));
    // Only the two low bits are kept, so the result is always a queue from 0 to 3; a raw 5 becomes
    // 1.
    for (uint8_t &q : map)
        q &= 3;
    std::memcpy(dst, map, sizeof map);
    return keep(id, "qos-vlan-tag-pbit-val", SMI_COS_TBL_SIZE, map, BRIDGE_FRESH_PBIT);
}

// The IP maps: DSCP d's queue, or for precedence p the queue of its first DSCP (8p).
template <bool PRECEDENCE>
int ip_map_get(ENTITY_ID id, int, int len, void *dst)
{
    const char *name = PRECEDENCE ? "qos-ip-precedence-val" : "qos-diffserv-val";
    const int size = PRECEDENCE ? 8 : SMI_DSCP_TBL_SIZE;
    // Both maps come from the same DSCP table, but each has its own freshness bit because each is
    // stored under its own name.
    const uint32_t bit = PRECEDENCE ? BRIDGE_FRESH_PRECEDENCE : BRIDGE_FRESH_DIFFSERV;
    bridge_user_data *data = fresh_record(PRECEDENCE ? "QOS_IP_PRECEDENCE_VAL_get" : "QOS_DIFFSERV_VAL_get");
    if (data == nullptr || len < size)
        return ERROR;
    if ((data->fresh_bits & bit) != 0)
        return stored(id, name, size, dst);
    uint8_t dscp[SMI_DSCP_TBL_SIZE] = {}, map[SMI_DSCP_TBL_SIZE] = {};
    BRIDGE_TRY(smi_qos_get_dscp_to_queue(azg, dscp));
    // Precedence is the top three bits of the DSCP, so precedence 5 takes the entry of DSCP 40;
    // for the DSCP map the index is used as it is.
    for (int i = 0; i < size; ++i)
        map[i] = dscp[PRECEDENCE ? 8 * i : i] & 3;
    std::memcpy(dst, map, size_t(size));
    return keep(id, name, size, map, bit);
}

// Asks the daemon once for each VLAN in the database, which makes this the costliest of the map
// reads and the freshness bit most useful here.
int QOS_VLAN_ID_PRIO_get(ENTITY_ID id, int, int len, void *dst)
{
    bridge_user_data *data = fresh_record("QOS_VLAN_ID_PRIO_get");
    if (data == nullptr || len < BRIDGE_VLAN_PRIO_SIZE)
        return ERROR;
    if ((data->fresh_bits & BRIDGE_FRESH_VLAN_PRIO) != 0)
        return stored(id, "qos-vlan-id-prio", BRIDGE_VLAN_PRIO_SIZE, dst);
    VlanBitmap db{};
    if (bridge_read_vlan_db(id, db) != OK)
        return ERROR;
    // Indexed directly by VLAN ID; entry 0 belongs to no VLAN and stays 0.
    std::vector<uint8_t> map(BRIDGE_VLAN_PRIO_SIZE, 0);
    for (uint32_t v = 1; v <= EVC_VLAN_MAX; ++v) {
        // Set before the membership test, so a VLAN that is not in the database, or has no
        // priority, reads as having no queue.
        map[v] = BRIDGE_NO_QUEUE;
        if (!smi_bmp_is_member(db.data(), v))
            continue;
        uint8_t priority = NO_VLAN_PRIORITY;
        BRIDGE_TRY(smi_qos_get_vlan_priority(azg, IPI_BRIDGE_NAME, int(v), &priority));
        // Turns the priority into a queue: 0, 2 and 4 give queues 0, 1 and 2, and any other value,
        // such as 6, gives queue 3.
        if (priority != NO_VLAN_PRIORITY)
            map[v] = priority == 0 ? 0 : priority == 2 ? 1 : priority == 4 ? 2 : 3;
    }
    std::memcpy(dst, map.data(), map.size());
    return keep(id, "qos-vlan-id-prio", BRIDGE_VLAN_PRIO_SIZE, map.data(), BRIDGE_FRESH_VLAN_PRIO);
}

// Queues are numbered from 1 here, while the daemon's table holds big-endian 32-bit weights from
// offset 0: index 3 reads bytes 8 to 11. An index outside 1 to 4 is an error and leaves value
// untouched.
int QUEUE_WEIGHT_get(ENTITY_ID, int index, uint32_t *value)
{
    uint8_t table[32] = {};
    BRIDGE_TRY(smi_mls_qos_get_queue_weight(azg, table));
    if (index < 1 || index > 4)
        return ERROR;
    *value = be_get32(table + 4 * (index - 1));
    return OK;
}

// Until the entity is ready the value is accepted without a daemon call. Afterwards the index is
// passed on counted from 0, so queue 1 goes out as 0.
int QUEUE_WEIGHT_set(ENTITY_ID id, int index, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    BRIDGE_TRY(smi_mls_qos_set_queue_weight(azg, uint8_t(index - 1), int(value)));
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

// Only a rate in bits per second is accepted from the daemon; any other unit is an error, since
// the number could not be compared with the parameter.
int WS_MII_SHAPER_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t rate = 0, unit = 0;
    BRIDGE_TRY(smi_qos_get_traffic_shape(azg, WS_MII, &rate, &unit));
    if (unit != SMI_QOS_RATE_BPS)
        return ERROR;
    // With a rate of 0 the daemon has no figure to show, so the stored parameter is returned in
    // its place.
    if (rate == 0) {
        BridgePrivileged p;
        return DM_IntGetByName(id, "ws-mii-egress-shaper-rate", 0, value, DO_MEM);
    }
    *value = rate;
    return OK;
}

// The step check applies only once the entity is ready; before that any value passes. A refusal
// sets the error number so that the caller can tell the user why.
int WS_MII_SHAPER_test(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1 || BRIDGE_qos_rate_on_step(value))
        return OK;
    DM_ErrnoSet(DM_ERR_RATE_STEP);
    return ERROR;
}

// Marks the configuration unsaved, unlike the plain set (a change the next start would lose).
int WS_MII_SHAPER_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    BRIDGE_TRY(smi_qos_set_traffic_shape(azg, WS_MII, value, SMI_QOS_RATE_BPS));
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

// ----- the policer table

int policer_compare(const void *a, const void *b)
{
    return strverscmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Clears the whole field first, so equal texts always give equal bytes, and copies at most size -
// 1 of them, so a terminating zero remains: a 21-byte field holds 20 characters.
void put_text(uint8_t *at, size_t size, const char *text)
{
    std::memset(at, 0, size);
    std::memcpy(at, text, strnlen(text, size - 1));
}

// Bounded by the field size, so a name that fills its field without a terminating zero is still
// read correctly.
std::string get_text(const uint8_t *at, size_t size)
{
    return std::string(reinterpret_cast<const char *>(at), strnlen(reinterpret_cast<const char *>(at), size));
}

bool internal_policer(const char *name)
{
    for (const char *n : INTERNAL_POLICERS)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// One policer's row: its ports and its classes as the daemon tells them.
int policer_entry(ENTITY_ID bridge, const char *name, BRIDGE_POLICER_ENTRY *e)
{
    *e = {};
    std::snprintf(e->name, sizeof e->name, "%s", name);
    smi_qos_pmap pmap{};
    BRIDGE_TRY(smi_qos_get_policy_map(azg, name, &pmap));
    // An unattached policy map skips the port scan and keeps the empty ports text from the reset
    // above.
    if (smi_qos_pmap_attached(&pmap) > 0 && BRIDGE_policer_ports_text(bridge, name, e->ports, nullptr) != OK)
        return ERROR;
    // The daemon's class slots may have gaps. Rows are packed through e->count, so a class's
    // position in the entry need not be its slot number; with slots 0 and 2 in use the entry holds
    // classes 0 and 1.
    for (int i = 0; i < SMI_QOS_PMAP_CLASSES; ++i) {
        char cmap[SMI_QOS_NAME_SIZE + 1] = "";
        smi_qos_pmap_class(&pmap, i, cmap, sizeof cmap);
        if (cmap[0] == '\0')
            continue;
        BRIDGE_POLICER_CLASS &c = e->classes[e->count++];
        std::snprintf(c.name, sizeof c.name, "%s", cmap);
        // All of these must be passed to the two calls, but mode and fc are not kept in the entry.
        uint32_t mode = 0, rate = 0, unit = 0, burst = 0, ebs = 0, action = 0, fc = 0;
        BRIDGE_TRY(smi_qos_cmap_match_traffic_get(azg, cmap, &mode, &c.match));
        BRIDGE_TRY(smi_mls_qos_pmapc_police_get(azg, cmap, name, &rate, &unit, &burst, &ebs, &action, &fc));
        c.rate = rate;
        // The committed burst is computed from the rate and the daemon's burst together rather
        // than copied.
        c.cbs = uint32_t(BRIDGE_marvel_ba(rate, burst));
        c.ebs = ebs;
        c.action = BRIDGE_policer_action_from_smi(action);
    }
    return OK;
}

const DM_BUFFER_DESC pbit_desc = {SMI_COS_TBL_SIZE, nullptr, QOS_VLAN_TAG_PBIT_VAL_get, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC precedence_desc = {8, nullptr, ip_map_get<true>, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC diffserv_desc = {SMI_DSCP_TBL_SIZE, nullptr, ip_map_get<false>, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC vlan_prio_desc = {BRIDGE_VLAN_PRIO_SIZE, nullptr, QOS_VLAN_ID_PRIO_get, nullptr, nullptr, 0,
                                       nullptr};
const DM_INT_DESC shaper_desc = {WS_MII_SHAPER_set, WS_MII_SHAPER_get, WS_MII_SHAPER_test, 64, 64, 1000000, 0, 0,
                                 nullptr, 0, nullptr};
// Shared by the live list and its shadow, so both sort their records the same way.
const DM_LIST_DESC policers_desc = {policer_compare, LIST_FULL_GROW, 0};

// The four maps have get hooks but no set hooks; the shaper rate is the one row here with set and
// test hooks. The two lists must keep the same record size, as the shadow is synchronised into the
// live one.
const MK_PARAM QOS_PARAMS[] = {
    MK_Buffer("qos-vlan-tag-pbit-val", "VLAN tag pbits to queue allocation", PARAM_GETBYHOOK, INTERNAL_LVL,
              &pbit_desc),
    MK_Buffer("qos-ip-precedence-val", "IP pbits to queue allocation", PARAM_GETBYHOOK, INTERNAL_LVL,
              &precedence_desc),
    MK_Buffer("qos-diffserv-val", "Diffserv IP pbits value", PARAM_GETBYHOOK, INTERNAL_LVL, &diffserv_desc),
    MK_Buffer("qos-vlan-id-prio", "VLAN IDs priorities", PARAM_GETBYHOOK, INTERNAL_LVL, &vlan_prio_desc),
    MK_Int("ws-mii-egress-shaper-rate",
           "WS-MII egress shaper rate:\nLess than 1Mbps - 64K Steps\nLess than 100Mbps - 1M Steps\nLess than 1Gbps - "
           "10M Steps (GbE Ports Only)",
           SYS_SET | QOS_RATE_PARAM, INTERNAL_LVL, &shaper_desc),
    MK_List("qos-policers-list", "Policers list", BRIDGE_POLICER_ENTRY_SIZE, 10, INTERNAL_LVL, PARAM_NON_PERSISTANCE,
            &policers_desc),
    MK_List("qos-policers-list-shadow", "Policers list shadow", BRIDGE_POLICER_ENTRY_SIZE, 10, INTERNAL_LVL,
            PARAM_NON_PERSISTANCE, &policers_desc),
};

}  // namespace

// The span points at a static table, so it stays valid for the life of the program.
std::span<const MK_PARAM> BRIDGE_qos_params() { return QOS_PARAMS; }

int QOS_SCHEDULER_QUEUE_WEIGHT_get(ENTITY_ID id, int index, uint32_t *value) { return QUEUE_WEIGHT_get(id, index, value); }
int QOS_SCHEDULER_QUEUE_WEIGHT_set(ENTITY_ID id, int index, uint32_t value) { return QUEUE_WEIGHT_set(id, index, value); }

// Call after changing QoS in the daemons. The stored maps and lists stay where they are, but with
// their bits cleared the next read fetches them anew. Without a bridge record there is nothing to
// clear.
void BRIDGE_qos_changed()
{
    if (bridge_data() != nullptr)
        bridge_data()->fresh_bits &= ~(BRIDGE_FRESH_DIFFSERV | BRIDGE_FRESH_PRECEDENCE | BRIDGE_FRESH_PBIT | BRIDGE_FRESH_VLAN_PRIO |
                                       BRIDGE_FRESH_STATIC_MAC | BRIDGE_FRESH_POLICERS);
}

// Packs the entry without padding: name at 0, ports text at 21, class count at 121, then 41 bytes
// for each class from 122, so class 1 starts at 163. Unused class slots are written too, as they
// stand in the entry. BRIDGE_policer_decode reads the same offsets, so a layout change must be
// made in both.
void BRIDGE_policer_encode(const BRIDGE_POLICER_ENTRY &e, uint8_t *out)
{
    std::memset(out, 0, BRIDGE_POLICER_ENTRY_SIZE);
    put_text(out, 21, e.name);
    put_text(out + 21, 100, e.ports);
    out[121] = e.count;
    for (int k = 0; k < SMI_QOS_PMAP_CLASSES; ++k) {
        uint8_t *c = out + 122 + 41 * k;
        put_text(c, 21, e.classes[k].name);
        be_put32(c + 21, e.classes[k].match);
        be_put32(c + 25, e.classes[k].rate);
        be_put32(c + 29, e.classes[k].cbs);
        be_put32(c + 33, e.classes[k].ebs);
        be_put32(c + 37, uint32_t(e.classes[k].action));
    }
}

// The inverse of BRIDGE_policer_encode.
BRIDGE_POLICER_ENTRY BRIDGE_policer_decode(const uint8_t *in)
{
    BRIDGE_POLICER_ENTRY e{};
    std::snprintf(e.name, sizeof e.name, "%s", get_text(in, 21).c_str());
    std::snprintf(e.ports, sizeof e.ports, "%s", get_text(in + 21, 100).c_str());
    // Capped so that a caller looping up to count cannot run past the classes array, whatever byte
    // the record holds.
    e.count = in[121] <= SMI_QOS_PMAP_CLASSES ? in[121] : SMI_QOS_PMAP_CLASSES;
    for (int k = 0; k < SMI_QOS_PMAP_CLASSES; ++k) {
        const uint8_t *c = in + 122 + 41 * k;
        std::snprintf(e.classes[k].name, sizeof e.classes[k].name, "%s", get_text(c, 21).c_str());
        e.classes[k].match = be_get32(c + 21);
        e.classes[k].rate = be_get32(c + 25);
        e.classes[k].cbs = be_get32(c + 29);
        e.classes[k].ebs = be_get32(c + 33);
        // The cast restores the sign, so a negative action survives the trip through the unsigned
        // field.
        e.classes[k].action = int32_t(be_get32(c + 37));
    }
    return e;
}

// Finds the ports whose "qos-policer-name" equals pmap; ports 1 and 3 give "Eth1 Eth3 ", with the
// trailing space. Either output may be null. The text buffer needs 100 bytes. The ports array is
// indexed by port number, so it needs BRIDGE_PORTS + 1 entries, and only matches are written: the
// caller must clear it first.
int BRIDGE_policer_ports_text(ENTITY_ID, const char *pmap, char *text, uint8_t *ports)
{
    std::string out;
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        const ENTITY_ID pid = bridge_port_instance(port);
        if (pid == ENTITY_ID(-1))
            continue;
        char name[51] = "";
        if (DM_GetParamByName(pid, "qos-policer-name", 0, sizeof name - 1, name, DO_DEF) != OK)
            return bridge_unexpected("DM_GetParamByName(port_id, QOS_POLICER_NAME, 0, 50, name, DO_DEF)", __LINE__);
        if (std::strcmp(name, pmap) != 0)
            continue;
        if (ports != nullptr)
            ports[port] = 1;
        std::string item = "Eth" + std::to_string(port) + " ";
        // Leaves room for the terminating zero in the 100-byte text. On this error text is not
        // written, though ports may already hold marks.
        if (out.size() + item.size() > 99)
            return ERROR;
        out += item;
    }
    if (text != nullptr)
        std::snprintf(text, 100, "%s", out.c_str());
    return OK;
}

// Rebuilds the policer list at most once per freshness period: empty the shadow, page through the
// daemon's policy map names, add an encoded record for each one that is not internal, then
// synchronise the shadow into the live list. Readers of the live list therefore do not see it half
// filled.
int BRIDGE_prepare_policers_list_handler(uint32_t bridge_id)
{
    const ENTITY_ID id = ENTITY_ID(bridge_id);
    bridge_user_data *data = fresh_record("BRIDGE_prepare_policers_list_handler");
    if (data == nullptr)
        return ERROR;
    if ((data->fresh_bits & BRIDGE_FRESH_POLICERS) != 0)
        return OK;
    {
        BridgePrivileged p;
        // Clears what an earlier build left behind, including one that stopped on an error.
        BRIDGE_TRY(DM_ListEraseByName(id, "qos-policers-list-shadow"));
    }
    char cursor[SMI_QOS_NAME_SIZE + 1] = "";
    // The first call passes 1 to start from the beginning; later calls pass 0 and continue from
    // the cursor. An empty cursor after a page means that it was the last.
    for (bool first = true;; first = false) {
        uint8_t names[SMI_QOS_PMAP_NAMES_SIZE] = {};
        BRIDGE_TRY(smi_qos_get_policy_map_names(azg, names, first ? 1 : 0, cursor));
        for (int i = 0; i < SMI_QOS_PMAP_NAMES; ++i) {
            std::string name = get_text(names + SMI_QOS_NAME_SIZE * i, SMI_QOS_NAME_SIZE);
            // An empty name ends only this page; the cursor decides whether another follows.
            if (name.empty())
                break;
            if (internal_policer(name.c_str()))
                continue;
            BRIDGE_POLICER_ENTRY e;
            // One unreadable policer abandons the build before the synchronisation, so the live
            // list keeps its former content and the clear freshness bit makes the next call try
            // again.
            if (policer_entry(id, name.c_str(), &e) != OK)
                return ERROR;
            uint8_t rec[BRIDGE_POLICER_ENTRY_SIZE];
            BRIDGE_policer_encode(e, rec);
            BridgePrivileged p;
            if (DM_ListAddByName(id, "qos-policers-list-shadow", rec) != OK)
                bridge_unexpected("DM_ListAddByName(bridge_id, QOS_POLICERS_LIST_SHADOW, &policer_entry)", __LINE__);
        }
        if (cursor[0] == '\0')
            break;
    }
    {
        BridgePrivileged p;
        BRIDGE_TRY(DM_ListSyncByName(id, "qos-policers-list-shadow", id, "qos-policers-list"));
    }
    // Set last, so that only a completed synchronisation counts as fresh.
    data->fresh_bits |= BRIDGE_FRESH_POLICERS;
    return OK;
}

// Turns words joined by '+' into a bit mask, where table entry i sets bit i - 1 and entry 0 sets
// none. With the table "none", "a", "b", "c", the text "a+c" gives bits 0 and 2, that is 5.
// Repeated words change nothing. An unknown word is an error and leaves out unwritten.
int BRIDGE_convert_to_bmp(const char *text, uint32_t *out, int n, const char *const *table)
{
    std::string copy = text;
    uint32_t set = 0;
    size_t at = 0;
    while (true) {
        size_t plus = copy.find('+', at);
        std::string word = copy.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        int i = DM_FindStrInArray(word.c_str(), table, n);
        if (i == -1) {
            DM_CHECK_LINE("i == -1");
            return ERROR;
        }
        if (i > 0)
            set |= 1u << (i - 1);
        if (plus == std::string::npos)
            break;
        at = plus + 1;
    }
    *out = set;
    return OK;
}

