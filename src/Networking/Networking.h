// The management networking entity ("/management/networking"): in-band management settings
// handed to the bridge, and the unit's firewall, an outside script run with the complete
// argument list whenever one of its sources changes. Functions return 0, or -1 with the
// failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define NETWORKING_IPTABLES_SCRIPT "/etc/qomd/qomd_iptables_conf"

int NETWORKING_create_entity();
// Creates the one instance and keeps its id as the target of rerun requests; the id or -1.
int NETWORKING_create_instance(ENTITY_ID parent);
// Runs the firewall script once with the current values (nothing on an extension board).
int NETWORKING_iptables_config();
// Asks the networking instance to rerun the script on its own notify engine.
int NETWORKING_iptables_config_notification_send(ENTITY_ID sender);
