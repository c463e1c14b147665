// What other modules ask of the Ethernet bridge: its wayside port, through which the
// wayside channel reaches the switch and the wayside FPGA block. 0, or -1 with the failing
// call logged.
#pragma once

#include <cstdint>

// The wayside block's high-rate bit: with admin 2 (enable) set for capacity 1 ("wide"),
// with any other admin set while the PTP-optimised transport admin is 2.
int BRIDGE_set_wayside_fpga(uint32_t admin, uint32_t capacity, uint32_t ptp_admin);
// The wayside policer and shaper of the switch: removed with admin 3, else set for the
// capacity's rate.
int BRIDGE_set_wayside_policer(uint32_t admin, uint32_t capacity);
int BRIDGE_set_wayside_shaper(uint32_t admin, uint32_t capacity);
// A new capacity of an enabled wayside: the block, the policer, the shaper and the wayside
// port's "wayside-capacity"; nothing with admin 3.
int BRIDGE_set_wayside_capacity(uint32_t capacity, uint32_t admin);
// Sets that integer parameter of the wayside port (Ethernet port 4) with normal access.
int BRIDGE_set_wayside_param(const char *name, uint32_t value);
