// The VLAN list as an operator types it: comma-separated VLAN ids and ranges, 1..4090.
// Pure text handling, without the engine (the fuzz target builds it alone).
#pragma once

#include <cstdint>

constexpr unsigned VLAN_LIST_MAX = 4090;

// Calls each(v, arg) for every VLAN of the list in order; text is cut in place. -1 at the
// first bad token (VLANs of earlier tokens were passed), or each's first -1.
int vlan_list_walk(char *text, int (*each)(unsigned v, void *arg), void *arg);
// Sets (on) or clears VLAN v's bit of a 512-byte bitmap (bit v mod 32 of big-endian word
// v div 32).
void vlan_bmp_put(uint8_t *bitmap, unsigned v, bool on);
