// "platform/multi-radio": the two units of a pair of adjacent shelf slots (1-2, 3-4, 5-6)
// combine their radios into one radio link for the Ethernet traffic. The FPGA stops using a
// radio that fails or is blocked and reports which radios it does not use; the master unit of
// the pair (the lower slot, or under 2+0 protection the active unit) raises the pair's alarms.
// A unit outside a shelf disables and hides the entity.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define MULTI_RADIO_LOCAL_UNIT 1
#define MULTI_RADIO_MATE_UNIT 2

int MULTI_RADIO_create_entity();                    // 0, or -1 at the first failing row
int MULTI_RADIO_create_instance(ENTITY_ID parent);  // the new id, or -1
ENTITY_ID MULTI_RADIO_get_entity_id();              // 0 until the instance's Init ran

// 1 when this unit is the pair's master, else 0. Reads parameters only; any thread.
int MULTI_RADIO_is_master_unit();

// The other slot of the pair (an odd slot plus 1, an even one minus 1, kept to 8 bits), and
// whether a slot is the lower (odd) one of its pair.
int MULTI_RADIO_get_mate_slot_id(int slot);
int MULTI_RADIO_is_lower_slot(int slot);

// The slot names the pair's alarms carry: "" for slot 0, "1".."6"; *size gets 7.
const char *const *MULTI_RADIO_get_idu_number_strings(int *size);
