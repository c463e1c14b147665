// Values only the switching daemons know, behind get hooks: a port's spanning-tree state,
// role and designated cost and its policer classes (the allowed VLANs are the VLAN hooks',
// the bridge's spanning-tree identifiers bridge_params.cpp's). One daemon record serves every value of it: the operation
// stores them all, sets the entity's fresh bit, and the hooks answer from the stored
// values until the entity's compute clears the bits on its next tick.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "Inventory/Inventory.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t FRESH_PORT_DETAILS = 1u << 31, FRESH_POLICERS = 1u << 29;
constexpr int POLICER_CLASSES = SMI_QOS_PMAP_CLASSES;
constexpr uint32_t FIRST_MATCH_MODE = 3;

ETH_PORT_USER_DATA *record_of(ENTITY_ID id) { return static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(id)); }

// The selected value goes to out, the others to their parameters.
int deliver(ENTITY_ID id, const char *name, int index, uint32_t value, bool selected, uint32_t *out)
{
    if (selected) {
        *out = value;
        return OK;
    }
    BRIDGE_TRY(DM_IntSetByName(id, name, index, value, DO_DEF));
    return OK;
}

// The interface name the daemons know the port or LAG by; none after the check line.
const char *ipi_name_of(ENTITY_ID id)
{
    if (LAG_is_lag_entity(id)) {
        uint32_t lag = LAG_get_group(id);
        if (lag == LAG_LAST_GROUP) {
            DM_CHECK_LINE("LAG_LAST_GROUP == lag_port_num");
            return nullptr;
        }
        const char *name = LAG_lag_port_ipi_name_get(lag);
        if (name == nullptr)
            DM_CHECK_LINE("NULL == ifname");
        return name;
    }
    return ETH_PORT_get_ipi_name(id);
}

// A port without a policy map has no classes for the daemon to tell: its values stay.
bool policers_of(ENTITY_ID id)
{
    char name[51] = "";
    return DM_GetParamByName(id, "qos-policer-name", 0, sizeof name - 1, name, DO_DEF) == OK && name[0] != '\0';
}

// The refreshes running on this thread. A refresh sets the entity's other values, and a set
// made for a user logs the value it replaces, read through these same hooks: while its
// entity's refresh runs, a hook answers the stored value instead of starting another one.
thread_local std::vector<std::pair<ENTITY_ID, uint32_t>> refreshing;

struct RefreshScope {
    RefreshScope(ENTITY_ID id, uint32_t bit) { refreshing.emplace_back(id, bit); }
    ~RefreshScope() { refreshing.pop_back(); }
    RefreshScope(const RefreshScope &) = delete;
    RefreshScope &operator=(const RefreshScope &) = delete;
};

bool refresh_runs(ENTITY_ID id, uint32_t bit)
{
    return std::find(refreshing.begin(), refreshing.end(), std::make_pair(id, bit)) != refreshing.end();
}

// The get hooks of a port's (or a LAG's) spanning-tree state, role and designated path cost:
// the stored value while the entity's bit is set, else one read of the daemon's record.
// Port 7 of a sub-type 7 board is always disabled.
template <int SELECTOR>
int port_details_get(ENTITY_ID id, int, uint32_t *value)
{
    static const char *const HOOKS[] = {"STATE_get", "ROLE_get", "DESIGNATED_PATH_COST_get"};
    static const char *const CALLS[] = {"ETH_PORT_update_port_details(id, eth_port_user_data, data, PORT_STATE)",
                                        "ETH_PORT_update_port_details(id, eth_port_user_data, data, PORT_ROLE)",
                                        ("ETH_PORT_update_port_details(id, eth_port_user_data, data, "
                                         "PORT_DESIGNATED_PATH_COST)")};
    if (SELECTOR == PORT_STATE && !LAG_is_lag_entity(id) && eth_port_of(id) == 7 && INVENTORY_IsBoardSubType7()) {
        *value = 5;
        return OK;
    }
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr) {
        log_check("eth_port_user_data == NULL", "../Bridge/Eth_Port.c", HOOKS[SELECTOR], __LINE__);
        return ERROR;
    }
    if ((rec->refresh & FRESH_PORT_DETAILS) != 0 || refresh_runs(id, FRESH_PORT_DETAILS))
        return OK;
    RefreshScope scope(id, FRESH_PORT_DETAILS);
    if (ETH_PORT_update_port_details(id, rec, value, SELECTOR) != OK) {
        log_check(CALLS[SELECTOR], "../Bridge/Eth_Port.c", HOOKS[SELECTOR], __LINE__);
        return ERROR;
    }
    return OK;
}

// The get hooks of the policer values: the stored value while the port's bit is set, else
// the operation.
template <int SELECTOR>
int policer_get(ENTITY_ID id, int index, uint32_t *value)
{
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr) {
        DM_CHECK_LINE("eth_port_user_data == NULL");
        return ERROR;
    }
    if ((rec->refresh & FRESH_POLICERS) != 0 || refresh_runs(id, FRESH_POLICERS))
        return OK;
    RefreshScope scope(id, FRESH_POLICERS);
    return policers_of(id) ? ETH_PORT_update_policers(id, rec, value, index, SELECTOR) : OK;
}

const ETH_PORT_HOOK DETAILS_HOOKS[] = {
    {"state", nullptr, port_details_get<PORT_STATE>, nullptr},
    {"role", nullptr, port_details_get<PORT_ROLE>, nullptr},
    {"designated-path-cost", nullptr, port_details_get<PORT_DESIGNATED_PATH_COST>, nullptr},
    {"qos-policer-type", nullptr, policer_get<POLICER_MATCH_TYPE_INFO>, nullptr},
    {"qos-policer-rate", nullptr, policer_get<POLICER_RATE_INFO>, nullptr},
    {"qos-policer-cbs", nullptr, policer_get<POLICER_CBS_INFO>, nullptr},
    {"qos-policer-action", nullptr, policer_get<POLICER_ACTION_INFO>, nullptr},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_details_hooks() { return DETAILS_HOOKS; }

int POLICER_CLASS_NAME_get(ENTITY_ID id, int index, int len, void *dst)
{
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr) {
        DM_CHECK_LINE("eth_port_user_data == NULL");
        return ERROR;
    }
    if ((rec->refresh & FRESH_POLICERS) != 0 || refresh_runs(id, FRESH_POLICERS) || !policers_of(id))
        return OK;
    RefreshScope scope(id, FRESH_POLICERS);
    char name[SMI_QOS_NAME_SIZE + 1] = "";
    BRIDGE_TRY(ETH_PORT_update_policers(id, rec, name, index, POLICER_CLASS_NAME_INFO));
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", name);
    return OK;
}

int ETH_PORT_convert_stp_state(uint32_t state) { return state <= 5 ? int(state) : -1; }

int32_t BRIDGE_marvel_ba(uint32_t rate, uint32_t cbs)
{
    const int32_t x = int32_t(16777200u - cbs);
    if (rate <= 999)
        return x / 61;
    if (rate <= 99999)
        return x / 125;
    return x / 4;
}

void BRIDGE_stp_id_text(const uint8_t *id, char *out, uint32_t size)
{
    std::snprintf(out, size, "%02X%02X.%02X:%02X:%02X:%02X:%02X:%02X", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
                  id[7]);
}

std::string BRIDGE_vlan_bmp_text(const uint8_t *bmp)
{
    std::string text;
    char piece[16];
    int first = 0, last = 0;
    auto flush = [&](bool final) {
        if (first == 0)
            return;
        if (first == last)
            std::snprintf(piece, sizeof piece, final ? "%d\n" : "%d,\n", first);
        else
            std::snprintf(piece, sizeof piece, final ? "%d-%d\n" : "%d-%d,\n", first, last);
        text += piece;
    };
    for (int v = 1; v < 4096; ++v) {
        if (!smi_bmp_is_member(bmp, unsigned(v)))
            continue;
        if (v > int(TRAFFIC_RESERVED_VLAN_ID) - 1)
            break;
        if (first != 0 && v == last + 1) {
            last = v;
            continue;
        }
        flush(false);
        first = last = v;
    }
    flush(true);
    return text.empty() ? "\n" : text;
}

int BRIDGE_print_vlan_bmp(const uint8_t *bmp) { return CMD_printf("%s", BRIDGE_vlan_bmp_text(bmp).c_str()); }

int ETH_PORT_update_port_details(ENTITY_ID id, void *user_data, uint32_t *out, int selector)
{
    auto *rec = static_cast<ETH_PORT_USER_DATA *>(user_data);
    if (!LAG_is_lag_entity(id)) {
        // A member's spanning-tree values are its LAG's.
        int port = ETH_PORT_get_port_num_by_ipi_name(ETH_PORT_get_ipi_name(id));
        if (LAG_lag_member_param_modify_restrict(id, uint32_t(port)) != OK)
            return ERROR;
    }
    const char *name = ipi_name_of(id);
    if (name == nullptr)
        return ERROR;
    smi_mstp_port_details details{};
    uint32_t non_switching = 0;
    BRIDGE_TRY(smi_mstp_get_spanningtree_interface(azg, name, &details));
    // The non-switching status is read with the details, but the state shown is the
    // spanning tree's own, also on a port added without spanning tree (single pipe's).
    BRIDGE_TRY(smi_get_port_non_switching_status(azg, name, &non_switching));
    const uint32_t values[] = {uint32_t(ETH_PORT_convert_stp_state(smi_mstp_port_state(&details))),
                               smi_mstp_port_role(&details), smi_mstp_port_designated_cost(&details)};
    const char *const names[] = {"state", "role", "designated-path-cost"};
    for (int i = 0; i < 3; ++i)
        if (deliver(id, names[i], 0, values[i], selector == i, out) != OK)
            return ERROR;
    rec->refresh |= FRESH_PORT_DETAILS;
    return OK;
}

int ETH_PORT_update_policers(ENTITY_ID id, void *user_data, void *out, int class_index, int selector)
{
    auto *rec = static_cast<ETH_PORT_USER_DATA *>(user_data);
    char pmap_name[51] = "";
    BRIDGE_TRY(DM_GetParamByName(id, "qos-policer-name", 0, sizeof pmap_name - 1, pmap_name, DO_DEF));
    smi_qos_pmap pmap{};
    BRIDGE_TRY(smi_qos_get_policy_map(azg, pmap_name, &pmap));
    uint32_t match_mode = FIRST_MATCH_MODE;
    for (int i = 0; i < POLICER_CLASSES; ++i) {
        const int index = i + 1;
        const bool asked = index == class_index;
        char cmap[SMI_QOS_NAME_SIZE + 1] = "";
        smi_qos_pmap_class(&pmap, i, cmap, sizeof cmap);
        if (asked && selector == POLICER_CLASS_NAME_INFO)
        {
            const size_t n = std::min(std::strlen(cmap), size_t(SMI_QOS_NAME_SIZE - 1));
            std::memcpy(out, cmap, n);
            static_cast<char *>(out)[n] = '\0';
        }
        else
            BRIDGE_TRY(DM_SetParamByName(id, "qos-policer-class-name", index, int(std::strlen(cmap) + 1), cmap, DO_DEF));
        if (cmap[0] == '\0')
            continue;
        uint32_t type = 0, rate = 0, unit = 0, cbs = 0, ebs = 0, action = 0, fc = 0;
        BRIDGE_TRY(smi_qos_cmap_match_traffic_get(azg, cmap, &match_mode, &type));
        auto *word = static_cast<uint32_t *>(out);
        if (deliver(id, "qos-policer-type", index, type, asked && selector == POLICER_MATCH_TYPE_INFO, word) != OK)
            return ERROR;
        BRIDGE_TRY(smi_mls_qos_pmapc_police_get(azg, cmap, pmap_name, &rate, &unit, &cbs, &ebs, &action, &fc));
        if (deliver(id, "qos-policer-rate", index, rate, asked && selector == POLICER_RATE_INFO, word) != OK ||
            deliver(id, "qos-policer-cbs", index, uint32_t(BRIDGE_marvel_ba(rate, cbs)),
                    asked && selector == POLICER_CBS_INFO, word) != OK ||
            deliver(id, "qos-policer-action", index, uint32_t(BRIDGE_policer_action_from_smi(action)),
                    asked && selector == POLICER_ACTION_INFO, word) != OK)
            return ERROR;
    }
    rec->refresh |= FRESH_POLICERS;
    return OK;
}

int BRIDGE_policer_action_from_smi(uint32_t action) { return action == 1 ? 0 : action == 3 ? 1 : -1; }
