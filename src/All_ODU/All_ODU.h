// "platform/all-odu": in an all-outdoor installation the outdoor unit's fan alarm is wired
// to the unit's second external alarm input and powered from the 3 V output on the first
// input's pins. While "admin" is "enable" input 2 of the alarm service's "alarm-external"
// is that fan alarm (severity warning) in memory only, so "disable" gives the input back
// its stored configuration. Extension boards of a shelf have it disabled and inhibited.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// 0, or -1 (logged) when the type or its parameter cannot be made.
int ALL_ODU_create_entity();
// The new instance's id, or -1.
int ALL_ODU_create_instance(ENTITY_ID parent);
// Applies one "admin" value (2 "enable", anything else disable): 0, or -1 (logged) at the
// first step that failed, the steps before it staying done.
int ALL_ODU_set(ENTITY_ID id, uint32_t admin);
