// The pseudowire card as a whole ("/interfaces/pwc"): its entity type and those of the card
// tables, their instances on the card's own engine "pwc", the link to the card, the
// host-card state machine and the configuration upload, and what other modules may ask of
// the card. Results are 0 (OK) / -1 (ERROR) unless said otherwise.
#pragma once

#include "PWC/pwc_common.h"

#include <cstdint>

// The entity types of the card ("pwc" and every card table made so far); 0 or the first
// error. Called once by the start-up tree builder.
int PWC_create_entity();
// The "pwc" engine, the pwc instance under the parent and the card tables' instances under
// it, all bound to the engine; 0, or -1 when the engine or its queues cannot be had. A
// table that cannot be made is logged and skipped.
int PWC_create_instance(ENTITY_ID parent);

// 1 when the daughter board is the pseudowire card, else 0.
int PWC_is_card_installed();
// "/interfaces/pwc/simulation-mode" (2 enable, 3 disable).
int PWC_get_simulation_mode(uint32_t *value);
// The card's own address and subnet for pseudowire traffic; either output may be none.
int PWC_get_traffic_ip_addr_subnet(uint32_t *address, uint32_t *subnet);
// "/interfaces/pwc/front-panel-clock-admin" (2 enable, 3 disable).
int PWC_get_front_panel_clock_admin(uint32_t *value);
// "/interfaces/pwc/clock-recovery" (0 adaptive, 1 differential).
int PWC_get_clock_recovery(uint32_t *value);
// 1 when the TDM port is the clock-recovery port of an exported clock; a failed read gives 1
// and fails.
int PWC_check_tdm_port_referred(uint32_t port, uint32_t *referred);

// The card's two fault sources on the daughter board's interrupt registers.
#define PWC_INTERRUPT_FP_CLOCK_LOS 0
#define PWC_INTERRUPT_ETH_TRAF_PORT_LOC 1
// Masks (masked 1) or unmasks (0) a source; the low-cost card's front-panel source stays
// masked. -1 for another source or value.
int PWC_hw_interrupt_masking_bit_set(ENTITY_ID id, int bit, int masked);
// A source's status bit as last passed to the protection logic (1 or 0), and its change
// without passing it on.
int PWC_irq_fpgastatus_bit_get(ENTITY_ID id, int bit);
int PWC_irq_fpgastatus_bit_set(ENTITY_ID id, int bit, int value);
