// What the platform's own files share.
#pragma once

#include <atomic>
#include <cstdint>

typedef uint32_t ENTITY_ID;

#define SYSTEM_RESET_REQUIRED "system-reset-required"
#define INCOMPATIBLE_FEATURES "incompatible-features-enabled"
#define RESET_REQUIRED_LIST "reset-required-list"
#define RESET_MARKER_FILE "/var/db/reset_alarm.text"
#define INCOMPATIBLE_PAIRS 7

// Written from single call sites (Init, the radio-features recompute), read without a lock;
// the radio-features flag also by other modules' threads (the protection switch-over).
struct PlatformState {
    ENTITY_ID id = 0;
    uint32_t dual_power = 0;                   // the board has a second power-supply input
    std::atomic<uint32_t> radio_features = 0;  // see PLATFORM_is_radio_features_enabled
};
extern PlatformState platform_state;

// One power-supply input: its GPIO line (1 reports under-voltage), LED, admin and alarm.
struct PsInput {
    int gpio;
    const char *led;
    const char *admin;
    const char *alarm;
    const char *tag;  // in the log lines
};
inline constexpr PsInput PS_INPUTS[2] = {
    {20, "ps1-led", "power-supply-1-alarm-admin", "under-voltage-condition-ps-1", "PS1"},
    {21, "ps2-led", "power-supply-2-alarm-admin", "under-voltage-condition-ps-2", "PS2"},
};
