// The NTP client: the "ntp" entity under the time service, which starts and stops the
// unit's ntpd through its init script, manages the server line of "/etc/ntp.conf", reports
// the daemon's state and synchronisation and counts jumps of the clock. Functions return
// 0, or -1 with the failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define NTP_DAEMON_NAME "ntpd"
// Fields of NTP_get_current: the synchronised server (a text of up to 17 characters and its
// terminating zero) and the poll interval (uint32_t).
enum { NTP_FIELD_SERVER = 1, NTP_FIELD_POLL = 6 };

int NTP_create_entity();
int NTP_create_instance(ENTITY_ID parent);
// Runs the init script's start and records the daemon's id; -1 when the script fails or no
// daemon runs after it. The caller holds the module's daemon lock (the hooks and the monitor).
int NTP_agent_start();
// Runs the init script's stop and forgets the daemon's id; 0.
int NTP_agent_stop();
int NTP_restart();
// The field's current value from the daemon's query program; with admin disabled, or no
// synchronised peer, the server is "NA" (the reader is told why) and the poll interval stays.
int NTP_get_current(int field, void *dst);
