// Header compression ("enhanced-hc", instance "/radio/enhanced-hc" on boards with the ESS):
// the operator's control of the ESS's header-compression block (its admin, the layer it
// compresses up to, the refresh rate, the aging time, the counted flow type, the counters)
// and the excluding rules that leave kinds of frames uncompressed, with debug commands on
// the block's registers, tables and aging timer. Results are 0/-1.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type with its parameters and commands (the tree builder's list).
int ENHANCED_HC_create_entity();
// The instance under the radio instance: its id, or -1.
int ENHANCED_HC_create_instance(ENTITY_ID parent);
// The instance's id; -1 when its creation failed, 0 before it.
ENTITY_ID ENHANCED_HC_get_entity_id();

// The handler of "show-enhanced-hc-counters" (also run by the radio's counter command): the
// twelve counters in a table, or nothing at all when one cannot be read.
int ENHANCED_HC_CLI_show_HC_counters(uint32_t id, int argc, char **argv);

// An aging time in seconds as the block takes it: up to 255 s the time itself with pulse
// divider 1, longer times the time / 8 with divider 8.
void ENHANCED_HC_aging_time_fields(uint32_t seconds, uint32_t *field, uint32_t *divider);
