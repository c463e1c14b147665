// "/platform/inventory": what board the unit runs on. At start the entity loads the
// board's identity, build data and factory calibration from its two inventory files (Berkeley
// DB hash stores: the hardware file the factory wrote, read-only, and the production file,
// which takes back the writable items), keeps the board type and sub-type and offers the
// predicates by which other modules decide what the board has. It also counts the board's
// working hours into the production file.
//
// Every function here may be called from any thread once the instance's Init ran; before
// it (or after a failed Init) the board-type predicates answer 0.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Creation-flag bits that say which inventory file loads a parameter.
#define FILE_READ_ONLY 0x80000000u   // the hardware inventory file
#define FILE_READ_WRITE 0x40000000u  // the production inventory file

#define INVENTORY_HW_FILE "/var/db/nvram/idu_inventory_hw.db"
#define INVENTORY_PRODUCTION_FILE "/var/db/idu_inventory.db"

// The entity type with its parameters, alarms, event and command: 0, or -1 at the first step
// that failed (logged). The instance: instance 0 under the platform; its id, or -1.
int INVENTORY_create_entity();
int INVENTORY_create_instance(ENTITY_ID parent);

// Board type 7 (the main board) and its sub-type: 1 or 0.
int INVENTORY_IsBoardSubType1();
int INVENTORY_IsBoardSubTypeAbove4();
int INVENTORY_IsBoardSubTypeAbove4Slot(int slot);  // the slot is not looked at
int INVENTORY_IsBoardSubType6();
int INVENTORY_IsBoardSubType7();

// Assembled options from "idc-sub-type": 1 or 0 (0 also when it cannot be read, logged).
int INVENTORY_is_eow_assemble();
int INVENTORY_is_uc_assemble();
int INVENTORY_is_external_alarm_assemble();
int INVENTORY_is_aux_assemble();
// E1/T1 ports on this board, or on the shelf unit of a slot (read remotely): 1 or 0.
int INVENTORY_is_pdh_assembles();
int INVENTORY_is_rm_pdh_assembles(int slot);

// Getters: 0 and the answer through the pointer, -1 when unreadable.
int INVENTORY_IsSyncEthSupported(uint32_t *flag);
int INVENTORY_IsDualPowerSupported(uint32_t *flag);
// From "hw-feature". An invalid field prints its line to the calling session and gives -1;
// an unreadable "hw-feature" is logged, leaves the answer alone and gives 0.
int INVENTORY_get_rfic_ref_clock(uint32_t *value);
int INVENTORY_get_if_loop_freq(uint32_t *value);
int INVENTORY_get_board_version(uint32_t *flag);
int INVENTORY_is_fan_exist(uint32_t *flag);

// Reads "board-modules" of the inventory of a unit through the caller's integer getter (a
// local or a remote read of a full path) and tells whether the board can run XPIC. No
// getter: flag 0 and 0; a failed read: -1 (logged).
typedef int (*INVENTORY_INT_GETTER)(const char *path, uint32_t *value, uint32_t flags);
struct INSTANCE_INF {
    int param_index;
    int entity_instance;
};
int INVENTORY_is_board_xpic_support(INVENTORY_INT_GETTER get, INSTANCE_INF inf, uint32_t *flag);

// "company-name" without the product's own maker, "product-name" the default one: 1 or 0,
// -1 when unreadable.
int INVENTORY_IsOemCompanyName();
int INVENTORY_IsDefaultProductName();

// Hooks and steps other code may name (tests, the description of the entity).
int INVENTORY_TOTAL_NUM_OF_INTERFACES_get(ENTITY_ID id, int index, uint32_t *value);
int INVENTORY_set_board_sub_type_bitmask();
int INVENTORY_configuration_verify(ENTITY_ID id);
