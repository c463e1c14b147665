// A stand-in of the protection module's "platform/mate-idu" for tests that start an engine
// of their own (the protection module is not part of the unit yet): "protection-admin" and
// "protection-mode", whose sets reach the type's subscribers as the real ones do (but not at
// the engine's start-up: a test decides what the subscribers are told), and the alarm
// "mate-comm-failure-alarm". A set of the mode takes the real module's path to the
// management switch (MGMT_SWITCH_handleProtectionSwitch), so a test program that uses it
// links the management switch.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Makes the type when it does not exist yet, and its instance 0 under parent with these
// values. The instance's id, or -1.
int mate_idu_stand_in_create(ENTITY_ID parent, uint32_t admin, uint32_t mode);
