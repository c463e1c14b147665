// The enhanced traffic manager ("enhanced-tm", the one instance under the radio Ethernet
// port "/interfaces/ethernet/bridge/eth-port[8]" while the radio interface is enabled): the
// data-model face of the traffic-manager FPGA between the switch's radio port and the radio
// path. Its Init starts the radio path's Ethernet sub-system (ESS). Results are 0/-1 unless
// a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type with its parameters and commands (called by the bridge while it creates
// its types); 0 or the failing step's result.
int ENHANCED_TM_create_entity();
// The instance under the radio port's instance: its id, or -1.
int ENHANCED_TM_create_instance(ENTITY_ID parent);
// The instance's id, stored by its Init; 0 before it.
ENTITY_ID ENHANCED_TM_get_entity_id();

// Read-clears the radio port's transmit counters and zeroes their statistics (the
// Ethernet port's "clear" of the radio port); 0 or -1.
int ENHANCED_TM_clear_port_counters();

// Queue 1's flow-control thresholds for the low-latency setting (2 enable, 3 disable),
// written only while the traffic manager's admin (tm_admin) is 3: 1 and 2 for low latency,
// else 24 and 29.
int ENHANCED_TM_update_first_queue_thresholds(ENTITY_ID id, uint32_t tm_admin, uint32_t low_latency);

// Rewrites the ESS's cut-through class register from the eight queues' scheduler
// priorities: each queue of priority 4 keeps its own class, every other queue takes the
// highest such queue's, and with none of priority 4 every field is 7. 0, or -1 when the
// write fails (logged, with the ESS's active-register alarm for a busy window).
int ENHANCED_TM_updateCT_HWRegister(ENTITY_ID id);
// The value that function writes, computed from the engine alone.
uint32_t ENHANCED_TM_CT_register_value(ENTITY_ID id);
