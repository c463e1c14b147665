// The module and interface index: the unit's modules (Ethernet and LAG ports, E1/T1 ports,
// the radio, STM-1 interfaces, user channels, the engineering order wire) numbered for the
// NMS, with their display names and the IF-MIB attributes of each. Building it also stamps
// every alarm and event of every instance with the interface index it belongs to.
// Every operation holds the index's recursive mutex, always taken before the engine's lock.
#pragma once

#include "engine/vrex.h"

#include <cstdint>

// Module types.
enum MODULE_INDEX_TYPE {
    MODULE_TYPE_ETH = 1,   // Ethernet or LAG port
    MODULE_TYPE_E1T1 = 2,
    MODULE_TYPE_RADIO = 3,
    MODULE_TYPE_STM1 = 4,
    MODULE_TYPE_USER_CHANNEL = 5,
    MODULE_TYPE_EOW = 6,
    // Given by callers of the attribute reads only, never stored.
    MODULE_TYPE_PW_TDM = 11,
    MODULE_TYPE_PW_ETH = 12,
    MODULE_TYPE_CLOCK_IN = 13,
    MODULE_TYPE_CLOCK_OUT = 14,
};

// The interface index alarms of an instance outside every module carry.
constexpr uint32_t MODULE_INDEX_NO_IFINDEX = 65001;
// The smallest value buffer of the attribute reads.
constexpr int MODULE_INDEX_ATTR_SIZE = 250;

// Rebuilds the whole index from the entity tree (and stamps the alarms and events).
void MODULE_INDEX_Build();
// Frees every record.
void MODULE_INDEX_Clear();
// 0 and the entity's module type, interface index or instance; -1 when it is not indexed.
int MODULE_INDEX_GetType(ENTITY_ID entity, int *type);
int MODULE_INDEX_GetIfIndex(ENTITY_ID entity, int *ifindex);
int MODULE_INDEX_GetInstance(ENTITY_ID entity, int *instance);
int MODULE_INDEX_EntityByIfIndex(int ifindex, ENTITY_ID *entity);
// 0 and the display name ("" when not indexed or nameless); -1 (logged) when it does not
// fit with its terminator.
int MODULE_INDEX_GetName(ENTITY_ID entity, char *buf, int size);
// 0 and the first module of the type, or -1 in *entity. count is not looked at.
int MODULE_INDEX_FirstByType(int type, int count, int *entity);
// 0 and in *entity the next module after *entity whose type is one of types[0..count), or
// -1; -1 with -1 when *entity is not indexed.
int MODULE_INDEX_NextOfTypes(const int *types, int count, int *entity);
int MODULE_INDEX_CountByType(int type, int *count);
// 0; flag 1 when an STM-1 module exists.
int MODULE_INDEX_HasType4(int *flag);
// 0 and flag 1 when the first module of the type has "interface-type" equal to wanted
// (flag 0 without such a module); -1 when the parameter cannot be read.
int MODULE_INDEX_FirstHasIfType(uint32_t wanted, int type, int *flag);
// The IF-MIB attribute by code (ifTable column - 1 for 0..21, ifXTable column + 21 for
// 22..39): a 32-bit number at the start of value, or a text in it (value holds at least
// MODULE_INDEX_ATTR_SIZE bytes); codes 6 and 39 write the parameter's path into path (same
// size). 0, or -1 when the entity is not indexed.
int MODULE_INDEX_GetIfAttr(ENTITY_ID entity, int code, char *value, char *path);
// As GetIfAttr for a module the caller describes (codes 0-21); -1 when a code of 22 and
// above names an entity that is not indexed.
int MODULE_INDEX_GetIfAttrOf(ENTITY_ID entity, int code, char *value, char *path, int instance, int ifindex,
                             int type);
// The port names of the pseudowire card (module types 11-14) into buf (size bytes).
int MODULE_INDEX_GetPwPortName(int type, int instance, char *buf, int size);
// The unit's object identifier with the interface index (ifSpecific) into buf.
int MODULE_INDEX_ObjectId(int ifindex, char *buf, int size);
