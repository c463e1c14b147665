// The management protocols: the "mng-protocols" entity under "/management" (telnet through
// xinetd, SSH, the web server, the CLI inactivity time-out and its spread over a shelf, the
// monitors that restart a service whose state disagrees with its admin) and, as its child,
// the SNMP entity. Functions return 0, or -1 with the failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int MNG_PROTOCOLS_create_entity();
int MNG_PROTOCOLS_create_instance(ENTITY_ID parent);
int MNG_Protocols_inhibit_params(ENTITY_ID instance);
int MNG_Protocols_Uninhibit_params(ENTITY_ID instance);
// Sets the unit's own time-out on the unit in that slot when the shelf's protection lets it.
int MNG_Protocols_update_inactivity_timeout(ENTITY_ID instance, int slot);
int MNG_Protocols_spread_inactivity_timeout(ENTITY_ID instance);

// Each sets *restarted to 1 when it restarted its service; 0 at once when busy.
int Telnet_monitor(int *restarted);
int Web_monitor(int *restarted);

// The web side (web parameters and commands of the same entity).
int MNG_Protocols_create_params_Web();
int MNG_Protocols_create_web_commands();
int MNG_Protocols_init_Web(ENTITY_ID instance);
// A warm start's restart of the web server (stopped when enabled, then its admin applied
// again), run beside the start-up.
int MNG_Protocols_restart_Web(ENTITY_ID instance);
// Whether the instance is in its Init, or the calling thread runs the warm start's restarts
// that belong to it: the sets these make write no security line and restart nothing more.
bool MNG_Protocols_starting(ENTITY_ID instance);
int MNG_Protocols_inhibit_web(ENTITY_ID instance, int on);
void Web_status_show();
