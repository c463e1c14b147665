// "/platform": the unit-level node under the root. It holds the unit's system information
// (name, contact, location, description, services, position, slot label), the port counts
// other modules fill in, two debug switches, the supervision of the two power-supply inputs,
// and two unit-wide alarms: "system-reset-required" (kept raised while any module still
// needs a reset for a change to take effect) and "incompatible-features-enabled" (feature
// pairs of protection and radio that must not run together). It also keeps the unit's
// radio-features flag. Results are 0/-1 unless said otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int PLATFORM_create_entity();
int PLATFORM_create_instance(ENTITY_ID parent);  // the new id, or -1

// Reset requirement. Requesters: 0 a change only a cold reset undoes (kept across a warm
// start by the marker file "/var/db/reset_alarm.text"), 1 the bridge's Ethernet application,
// 4 the radio admin state. Raise: 0, or -1 when the requester could not be listed (alarm
// unchanged); a raise also leaves engine error 3009 for the calling request and prints its
// text to the calling session. Clear: always 0; the alarm clears with the last requester.
#define RESET_REQUESTER_IRREVERSIBLE 0
#define RESET_REQUESTER_BRIDGE_APPLICATION 1
#define RESET_REQUESTER_RADIO_ADMIN 4
int Raise_Reset_alarm(int requester);
int Clear_Reset_alarm(int requester);
// Writes the marker, then raises for requester 0.
void PLATFORM_raise_irreversible_alarms();
int PLATFORM_irreversible_alarm_exists();  // 1 when the marker says so, else 0

// The radio-features flag: 1 under 2+0 protection, or under 1+1 protection with frequency
// diversity. The recompute takes the protection admin and the diversity type from the
// pointers, or reads them when a pointer is none; it applies the flag to the protection
// module and the cross-connect. 0, or -1 when a read or an apply failed (logged).
int PLATFORM_protection_handle_radio_features(const uint32_t *protection_admin, const uint32_t *diversity_type);
int PLATFORM_is_radio_features_enabled();

// The incompatible-features alarm evaluated anew after a change of one of its inputs (the
// cookie of the subscription that brought it, the new value). 0, or -1 when an input could
// not be read (the alarm instances are then left as they were).
int PLATFORM_handle_incompatible_feature_alarm(ENTITY_ID id, uint32_t cookie, uint32_t value);

// "/platform/max-physical-ports", or 0 when it cannot be read.
uint32_t PLATFORM_GetNumberOfPhysicalPdhPorts();

// Removes the login warning banner "/etc/motd"; 0 also when there is none, else -1.
int Tech_Info_remove_warning_banner();
