// Readers of what the switching daemons write for the bridge's tables: the lines of the
// shell's "static-priority-override" configuration and the address-table dump
// "/etc/ATU.conf". Pure text functions: no engine, no lock, no allocation beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>

// One static MAC priority as the shell's lines give it. Fields not found on a line keep
// what the previous line left, so one record is carried from line to line.
struct static_mac_fields {
    char mac[20];        // "xx:xx:xx:xx:xx:xx"
    char interface[24];  // the daemons' interface name ("eth1", "sa2")
    uint32_t vlan;
    uint32_t priority;
};

// Reads the words after "mac-address", "interface", "vlan" and "priority" of one line into
// *f. 1 when the line is one to add (longer than one character), 0 to skip it. A MAC word
// shorter than the daemon's "hhhh.hhhh.hhhh", or a number that is not decimal, leaves its
// field as it was.
int bridge_static_mac_line(const char *line, static_mac_fields *f);

// One line of the address-table dump: VLAN, MAC text, trunk flag, port map (hex), static flag.
struct atu_fields {
    uint32_t vlan;
    char mac[20];  // at most 19 characters
    uint32_t trunk;
    uint32_t port_map;
    uint32_t is_static;
};

// 1 when the line holds all five fields (a longer MAC word is cut to 19 characters), else 0:
// reading stops there.
int bridge_atu_line(const char *line, atu_fields *f);

// Splits text of length size into lines cut at 255 characters and calls line(text, arg) for
// each; the last line need not end in a newline. Returns what the last call returned that
// was not 0 (the walk stops there), or 0.
int bridge_table_lines(const char *text, size_t size, int (*line)(const char *, void *), void *arg);
