// "/interfaces": the parent of the unit's interface entities. It holds two unit-wide AIS
// settings, which it passes on to the TDM interface entities the board has, and sixteen
// bitmaps of the TDM, SDH, radio and pseudowire interfaces available for traffic and for
// synchronisation, which the trails module writes (DM_BufferSet) and the XML interface reads.
// Bitmap layout: interface n (from 1) is bit (n - 1) mod 8 of byte (n - 1) div 8; sizes 4
// (TDM), 12 (SDH), 12 (radio) and 2 (pseudowire) bytes.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

int INTERFACES_create_entity();                    // 0, or -1 (logged)
int INTERFACES_create_instance(ENTITY_ID parent);  // the new id, or -1

// Viewers of the bitmaps: one line a counted interface, its number when available, else
// "No". The count is the family's: physical E1/T1 ports, the STM-1 interface's VCs, the
// radio VCs, the pseudowire TDM ports.
int INTERFACES_AVAILABLE_TDM_INTERFACES_viewer(int dir, char *text, void *value, int len, int index,
                                               DM_PARAM *param);
int INTERFACES_AVAILABLE_SDH_INTERFACES_viewer(int dir, char *text, void *value, int len, int index,
                                               DM_PARAM *param);
int INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer(int dir, char *text, void *value, int len, int index,
                                                 DM_PARAM *param);
int INTERFACES_AVAILABLE_PW_INTERFACES_viewer(int dir, char *text, void *value, int len, int index,
                                              DM_PARAM *param);
