// The interface and route programs of the management addresses (ifconfig, route, arping,
// hostname) behind the machine-command seam. Outside a unit root they run for real. A unit
// root started in a network and host-name namespace of its own (sim/unit up --netns; the
// root then holds "sim/netns") runs them for real inside it; any other unit root records
// each call in "/var/log/machine_commands" and keeps the interface aliases it was given in
// "sim/net/aliases" ("NAME ADDRESS" lines), so a later query sees them.
#pragma once

#include <cstdint>

// Runs argv (argv[0] a program name: "ifconfig", "route", "arping", "hostname"; its path
// comes from here) as an argument vector. The exit status (0 success), -1 when it could
// not run. Recorded calls give 0.
int NET_run(const char *const argv[]);

// 1 when the interface alias ("eth1:71") is configured, else 0.
int NET_alias_present(const char *alias);

// The IPv4 address the alias carries as dotted text into out (size bytes): 1, or 0 when
// the alias is not configured (out then "").
int NET_alias_address(const char *alias, char *out, int size);

// 1 when the unit runs inside its own network namespace (or outside any unit root).
int NET_is_real();

// The interface's hardware address (6 bytes), read with SIOCGIFHWADDR where the programs run
// for real; in a recorded root the one "ifconfig NAME hw ether" last gave it, else 02:00
// followed by the unit's own loopback address. 0 or -1.
int NET_get_hw_address(const char *ifname, uint8_t mac[6]);

// Sets the host name: for real on the board and in a unit's own host-name namespace (the
// hostname program would refuse a name with a blank), recorded in any other root. 0 or -1.
int NET_sethostname(const char *name);
