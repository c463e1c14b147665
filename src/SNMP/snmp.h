// The SNMP module: the "snmp" entity under "/management/mng-protocols", the directive lines
// of the agents' configuration files, the agents' processes, and the trap filter the alarm
// service asks for every alarm and event record and each of the 4 trap managers.
// Functions return 0, or -1 with the failure logged, unless said otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "engine/AlarmService.h"

typedef uint32_t ENTITY_ID;

#define SNMP_TRAP_MANAGERS 4
#define SNMP_TRAP_PARAM_SIZE 236  // the per-destination record handed to the trap sender

// (manager 1..4, alarm record, out, argument) -> 0: send, with *out a new zeroed 236-byte
// SNMP_TRAP_PARAM the trap queue owns; non-zero: not to this manager. Records of trap
// number 0 are never sent.
int TRAP_filter_alarm(int manager, const uint8_t *record, SM_TRAP_DEST *out, void *arg);

// ---------------------------------------------------------------------------------------
// Entity

int SNMP_create_entity();
int SNMP_create_instance(ENTITY_ID parent);
// Inhibit (or uninhibit) the configuration parameters and the user-settings commands;
// failures are logged, the result is always 0.
int SNMP_inhibit_params();
int SNMP_uninhibit_params();

// The module's state set at Init: the instance, the SNMP mode (0 stand-alone, 1 shelf main,
// 2 shelf extension), the own slot and whether a shelf main has a floating address. The mode
// is the one every part of the module (configuration files, agents, trap filter) goes by.
ENTITY_ID SNMP_instance();
// Reads the board's hardware mode, cross-connect role and slot (and on a shelf main the
// floating address) and sets the mode from them; Init's step. Failed reads count as 0.
void SNMP_read_mode();
int SNMP_mode();
int SNMP_modeSlotID();
int SNMP_floating();
// The instance's compute, once a tick: every 60th tick (the first included) starts a minute,
// and at minute k each manager m whose "trap-heartbeat" h is not 0 and divides k gets the
// event "heartbeat" instance m. An extension unit (mode 2) raises none.
int SNMP_compute(ENTITY_ID id);
// The link-state traps flag (2 enable, 3 disable), read by the port modules without a lock.
uint32_t SNMP_link_state_traps_admin();

// ---------------------------------------------------------------------------------------
// Configuration files ("/etc/snmp/snmpd.conf", "/etc/snmp/snmptrapd.conf"). Each operation
// rewrites one directive family under the file lock of snmpd.conf; ro/rw none: read the
// stored community.

int SNMP_UpdateGroupTag();
int SNMP_UpdateAgentSockTag();
int SNMP_UpdateAgentAddrTag();
int SNMP_UpdateMasterTag();
int SNMP_UpdateAuthTrapEnableTag(int flag);
int SNMP_UpdateSysObjectIdTag(const char *oid);
int SNMP_UpdateCom2SecTag(const char *ro, const char *rw);
// version outside 1..3: the stored version.
int SNMP_UpdateAccessTag(int version, const char *ro, const char *rw);
int SNMP_UpdateProxyTag(const char *ro, const char *rw);
// Every trap family for the four managers; for the manager named, the values given (-1 or
// none: the stored one) replace the stored ones.
int SNMP_UpdateTrapTag(int manager, int version, int64_t address, int port, const char *community,
                       const char *clli, int severity, int heartbeat, int admin);
// The single "rwuser" line (user, net-snmp security word), replaced or appended under the
// file lock. This is where the SNMPv3 user settings put their user into the agent.
int SNMP_conf_update(const char *user, const char *word);
// The built-in secrets (default and internal communities, the default SNMPv3 password) are
// settings of the root-only "/etc/qomd/snmp_secrets", a "key value" line each: the value of
// the key, "" when the file or the key is missing.
#define SNMP_SECRETS_FILE "/etc/qomd/snmp_secrets"
std::string SNMP_secret(const char *key);
// A community or CLLI text fit for a directive line: no blank, control character, quote or
// "#"; 1 fit, 0 not.
int SNMP_text_fits_directive(const char *text);

// ---------------------------------------------------------------------------------------
// Agents (through the root's "/etc/init.d/snmpd")

int SNMP_agent_start();
int SNMP_agent_stop();
int SNMP_agent_restart();
int SNMP_update_pids();
// 1 up, 0 down, from the recorded process ids.
int SNMP_status();
// SIGHUP to the master agent (and the trap proxy on a shelf main) when admin is enabled and
// the agents run; 0 when nothing was to be signalled.
int SNMP_send_sighup_to_snmpd(ENTITY_ID instance);
int ADMIN_SET_handler(ENTITY_ID instance, uint32_t value, int silent);
// Whether the agents may run: 1 once the bridge is ready, or at once in a tree without the
// bridge instance (nothing to wait for); else 0.
int SNMP_bridge_lets_agents_run();
// Called by the management-protocols entity: *acted = 1 when it restarted the agents.
int SNMP_monitor(int *acted);
int SNMP_status_show(ENTITY_ID instance, int argc, char **argv);
