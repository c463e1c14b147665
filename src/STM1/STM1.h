// What other modules ask of the STM-1 interface module ("/interfaces/sdh/stm1").
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type (tree builder) and its instance under the sdh instance: 0/-1, and the
// instance id or -1.
int STM1_create_entity();
int STM1_create_instance(ENTITY_ID parent);

// 0 when the fitted daughter board is the STM-1 board (board type 12, sub-type 11,
// hardware 2), else -1.
int STM1_checkDB();

// The VC count of the interface (63 E1, 84 T1); 0 before start-up or when unreadable.
int STM1_get_max_num_of_vc();

// The trail hooks (0, or -1 logged). HwActivation 0 (a reserved trail) touches nothing and
// succeeds. if_num is the VC number 1..; a LUT entry for another number leaves the VCs'
// mapping state alone.
int STM1_SetStmToLvds(int time_slot, int if_num, int en_dis, int hw_activation, int multicast, int path,
                      int sncp_abr);
int STM1_SetLvdsToStm(int time_slot, int if_num, int en_dis, int hw_activation, int force_active, int sncp,
                      int path);
int STM1_set_trail_id(int if_num, const char *trail_id, int hw_activation);
// Enables (128) or disables (0) a VC's traffic in the mapper; while the interface is disabled
// only the state is kept, and enabling the interface applies it.
int STM1_set_trail_mapping_type(int if_num, int en_dis);
// 128 when the VC's link is mapped in the mapper, else 0.
int STM1_get_um_mapping_type(int vc, int *en_dis);
// Arms (or disarms) RDI handling of a VC toward its trail's time slot: source 1 the board
// FPGA's LVDS-to-line RDI (EnDis 1 arms), 0 the mapper's line RDI (EnDis 0 arms).
int STM1_Handle_RDI_interrupts(int vc, int source, int en_dis, int time_slot);

// "stm1-clear-peer-info": the peer's address, slot, port and description back to none and
// "node-to-node-connection" disabled; always 0.
int STM1_clear_peer_info(ENTITY_ID id, int argc, char **argv);
