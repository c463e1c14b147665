// What the bridge's own files share: the freshness bits of its record and the pure rules
// of the cause-register poll and of the LLDP management address.
#pragma once


#include <cstdint>

// The bits of bridge_user_data::fresh_bits: a value or table read from the daemons in this
// tick is not read again until the tick clears them.
constexpr uint32_t BRIDGE_FRESH_DIFFSERV = 1u << 23, BRIDGE_FRESH_PRECEDENCE = 1u << 24,
                   BRIDGE_FRESH_PBIT = 1u << 25, BRIDGE_FRESH_VLAN_PRIO = 1u << 26, BRIDGE_FRESH_STP = 1u << 27,
                   BRIDGE_FRESH_STATIC_MAC = 1u << 28, BRIDGE_FRESH_POLICERS = 1u << 29,
                   BRIDGE_FRESH_FORWARDING = 1u << 30, BRIDGE_FRESH_VLAN_LIST = 1u << 31;

// One poll of a consecutive-action cause register: the bits gone since last are cleared and
// the bits of current raised, each through post(action, source, bits). Returns whether the
// value changed. Pure, so the rule is testable without the queue.
using bridge_cause_post = int (*)(uint32_t action, uint32_t source, uint8_t cause, uint32_t extra);
bool bridge_cause_poll(uint32_t source, uint8_t last, uint8_t current, bridge_cause_post post);
// The LLDP management address of the choice table: 0 for none. slot 0 stand-alone, 1 main.
struct bridge_lldp_inputs {
    uint32_t protection_admin, own, floating, mate;
};
uint32_t bridge_lldp_choose(int slot, uint32_t cookie, const bridge_lldp_inputs &in);
