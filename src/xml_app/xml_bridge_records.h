// The bridge's list records as the XML pages and families read them, decoded field by field
// (big-endian words, zero-padded texts) from the layout the bridge stores.
#pragma once

#include <cstdint>
#include <string>

// "vlan-db-list": VLAN id (u32 at 0), name (20 at 4), state (u32 at 24), member ports (100
// at 28), EVC id (17 at 128), EVC description (65 at 145).
constexpr int XML_VLAN_RECORD_SIZE = 210;
struct XML_VLAN_RECORD {
    int32_t id;
    std::string name, ports, evc_id, desc;
    uint32_t state;
};
XML_VLAN_RECORD XML_VLAN_Decode(const uint8_t *rec);

// "forwarding-table-list": MAC text (20 at 0), VLAN (u32 at 20), ports text (100 at 28),
// static flag (u32 at 128).
constexpr int XML_FORWARDING_RECORD_SIZE = 132;
struct XML_FORWARDING_RECORD {
    std::string mac, ports;
    uint32_t vlan, is_static;
};
XML_FORWARDING_RECORD XML_FORWARDING_Decode(const uint8_t *rec);

// "static-mac-priorities-list": MAC text (20 at 0), VLAN (u32 at 20), LAG flag, port number
// and priority (bytes at 24, 25, 26).
constexpr int XML_STATIC_MAC_RECORD_SIZE = 27;
struct XML_STATIC_MAC_RECORD {
    std::string mac;
    uint32_t vlan;
    uint8_t lag, port, priority;
};
XML_STATIC_MAC_RECORD XML_STATIC_MAC_Decode(const uint8_t *rec);

// "qos-policers-list": name (21 at 0), attached ports (100 at 21), class count (byte at
// 121), at most five classes of 41 bytes from 122: name (21), traffic-type bits, CIR, CBS,
// EBS and action (u32 at 21, 25, 29, 33, 37). The count is cut at five.
constexpr int XML_POLICER_RECORD_SIZE = 327;
constexpr int XML_POLICER_CLASSES = 5;
struct XML_POLICER_CLASS {
    std::string name;
    uint32_t traffic, cir, cbs;
    int32_t action;
};
struct XML_POLICER_RECORD {
    std::string name, ports;
    int count;
    XML_POLICER_CLASS classes[XML_POLICER_CLASSES];
};
XML_POLICER_RECORD XML_POLICER_Decode(const uint8_t *rec);
