// "/radio": the radio interface of the unit. It holds the administrative enable of the whole
// radio side and the answer to whether the radio runs (RADIO_is_enabled, asked by every module
// at start-up), accounts the radio's capacity in VCs (the units in which the radio script's
// capacity is shared between high-priority Ethernet, the wayside channel and TDM trails) and
// sets the Ethernet-against-TDM priority scheme and MAC header compression. Results are 0/-1
// unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

// A VC count to read rather than assume, and the available count of an over-committed radio.
#define RADIO_UNKNOWN (-1)
#define RADIO_ILLEGAL_BW_CONF (-1)

int RADIO_create_entity();
int RADIO_create_instance(ENTITY_ID parent);  // the new id, or -1

// 1 when the radio interface is enabled, 0 when not, -1 when its state cannot be read (the
// unit has no radio interface, or not yet). The first answer that could be read is kept
// for the life of the process: on a warm start the interface's operational status (1
// enabled), on a cold start its configured admin (2 enabled).
int RADIO_is_enabled();

// The VCs left for traffic of no specific type: the script's capacity less the Ethernet,
// wayside and trail VCs. Each count is assumed as given, or read when RADIO_UNKNOWN. 0 with
// *available (RADIO_ILLEGAL_BW_CONF when the traffic needs more than the script offers), or
// -1 when a read failed.
int RADIO_getAvailableVCs(int ethernet_vcs, int wayside_vcs, int trails_vcs, int *available);
// The VCs each kind of traffic uses now.
int RADIO_getEthernetVCsUsage(int *vcs);
int RADIO_getWaysideVCsUsage(int *vcs);
int RADIO_getTrailsVCsUsage(int *vcs);

// The viewer of the VC parameters: VCs shown as Kbps, Kbps entered rounded up to whole VCs
// (2112 Kbps a VC with E1 interfaces, 1600 otherwise).
int VC_2_BANDWIDTH_converter(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
