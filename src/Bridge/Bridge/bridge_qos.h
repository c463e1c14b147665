// What the bridge's QoS files share: the rows of the policer and static-MAC tables (stored
// field by field, big-endian), the builders of those tables and the QoS parameter rows.
#pragma once

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "engine/module_kit.h"

#include <cstddef>
#include <cstdint>
#include <span>

// "qos-vlan-id-prio": entry v (1..4090) is VLAN v's queue 0..3, or BRIDGE_NO_QUEUE.
constexpr int BRIDGE_VLAN_PRIO_SIZE = 4095;
constexpr uint8_t BRIDGE_NO_QUEUE = 4;

struct BRIDGE_POLICER_CLASS {
    char name[21];
    uint32_t match, rate, cbs, ebs;
    int32_t action;  // 0 drop, 1 flow-control, -1 unknown
};
// Name (21), ports text (100), class count (1), five classes of 41 bytes.
struct BRIDGE_POLICER_ENTRY {
    char name[21];
    char ports[100];
    uint8_t count;
    BRIDGE_POLICER_CLASS classes[5];
};
constexpr int BRIDGE_POLICER_ENTRY_SIZE = 327;
void BRIDGE_policer_encode(const BRIDGE_POLICER_ENTRY &e, uint8_t *out);
BRIDGE_POLICER_ENTRY BRIDGE_policer_decode(const uint8_t *in);

// The parameter rows of the maps, the WS-MII shaper and the policer table.
std::span<const MK_PARAM> BRIDGE_qos_params();
// The QoS commands, in their order of the bridge's command list.
std::span<const MK_COMMAND> BRIDGE_qos_commands();
// Hooks of "qos-scheduler-queue-weight" (instances 1..4 are queues 0..3).
int QOS_SCHEDULER_QUEUE_WEIGHT_get(ENTITY_ID id, int index, uint32_t *value);
int QOS_SCHEDULER_QUEUE_WEIGHT_set(ENTITY_ID id, int index, uint32_t value);
// A QoS change by a command: the next read of the maps and tables asks the daemons again.
void BRIDGE_qos_changed();

// The ports whose "qos-policer-name" is pmap: "Eth%d " items into text (100 bytes, may be
// none) and a flag per port number into ports (9 bytes, may be none). -1 on a failed read
// or a text longer than 99 characters.
int BRIDGE_policer_ports_text(ENTITY_ID bridge, const char *pmap, char *text, uint8_t *ports);
// The table builders: 0, or -1 with the published list left as it was.
int BRIDGE_prepare_policers_list_handler(uint32_t bridge_id);
// The "+"-joined words of text as a set: word i > 0 of the table is bit i - 1; -1 (out
// unchanged) at an unknown word.
int BRIDGE_convert_to_bmp(const char *text, uint32_t *out, int n, const char *const *table);

// An option word a front end may send as its index: a whole decimal text low..high becomes
// the table's word (in place, size bytes); a word stays. -1 for a number outside the range.
int BRIDGE_cli_cmd_to_snmp_adjust(char *option, size_t size, const char *const *table, int low, int high);
// DSCP values 8p..8p+7 of IP precedence p to the queue: -1 at the first refusal.
int BRIDGE_set_ip_precedence_pbit_val(uint8_t precedence, uint8_t queue);
// Changes a class of a policy map: match types (unsetting those dropped when the map listed
// the class), police rate, burst word and action. A policer attached to ports is detached
// for the change and attached again to the same ports, whether the change succeeded or not.
int BRIDGE_modify_policer(ENTITY_ID bridge, const char *pmap, const char *cmap, uint32_t rate, uint32_t burst,
                          int action, uint32_t match, bool attached, bool listed);
