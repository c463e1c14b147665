// The NTP client: the "ntp" entity under the time service, which starts and stops the
// unit's ntpd through its init script, manages the server line of "/etc/ntp.conf", reports
// the daemon's state and synchronisation and counts jumps of the clock. Functions return
// 0, or -1 with the failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int NTP_create_entity();
int NTP_create_instance(ENTITY_ID parent);
