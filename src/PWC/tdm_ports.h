// The card's 16 TDM ports "/interfaces/pwc/tdm-ports": their configuration, mirrored into the
// card for every enabled port, and what the other card tables and the card's clocks ask of
// them. Results are 0 (OK) / -1 (ERROR); a port outside 1..16 fails with its log line.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define TDM_PORTS_PATH "/interfaces/pwc/tdm-ports"
#define NUM_TDM_PORTS 16

// Line types: unframed E1 and T1 are 0 and 5; CAS ports ("e1-mf", "e1-mf-crc") 3 and 4.
enum TDM_PORTS_LINE_TYPE : uint32_t {
    TDM_LINE_TYPE_E1_UNFRAMED = 0,
    TDM_LINE_TYPE_E1 = 1,
    TDM_LINE_TYPE_E1_CRC = 2,
    TDM_LINE_TYPE_E1_MF = 3,
    TDM_LINE_TYPE_E1_MF_CRC = 4,
    TDM_LINE_TYPE_DS1_UNFRAMED = 5,
    TDM_LINE_TYPE_DS1_D4 = 6,
    TDM_LINE_TYPE_DS1_ESF = 7,
};

int TDM_PORTS_create_entity();
// The instance under the pwc instance, or -1.
int TDM_PORTS_create_instance(ENTITY_ID parent);

// The instance of a port: the port itself.
int TDM_PORTS_get_instance_by_id(ENTITY_ID id, uint32_t port, int *instance);
// 1 or 0 in the out value, from the stored columns.
int TDM_PORTS_check_port_is_enabled(uint32_t port, uint32_t *enabled);
int TDM_PORTS_check_port_is_channelized(uint32_t port, uint32_t *channelized);
// 1 when the port is channelized and the map does not hold a CAS port's channel 16.
int TDM_PORTS_check_channel_list_compatibility(uint32_t port, uint32_t channel_map, uint32_t *ok);
int TDM_PORTS_check_port_cas(uint32_t port, uint32_t *is_cas);
int TDM_PORTS_get_line_type(uint32_t port, uint32_t *type);
// A clock-recovery port; one that names itself as reference (a master).
int TDM_PORTS_check_port_CR_ref(uint32_t port, uint32_t *result);
int TDM_PORTS_is_port_cr_and_refers_to_itself(uint32_t port, uint32_t *result);
// 1 when an enabled pseudowire runs on an enabled clock-recovery slave of the master port
// (the master's own master pseudowire aside).
int TDM_PORTS_has_active_cr_slaves(uint32_t port, uint32_t *result);
// 1 when the port's clock-recovery master is enabled and carries an enabled master pseudowire.
int TDM_PORTS_has_active_cr_master(uint32_t port, uint32_t *result);
// The lowest port timed absolutely from the front-panel clock, 0 when none.
int TDM_PORTS_check_front_panel_clock_assigned(uint32_t *port);
// 1 when an enabled port is timed absolutely from the 1588 clock.
int TDM_PORTS_check_clock_1588_assigned(uint32_t *used);
