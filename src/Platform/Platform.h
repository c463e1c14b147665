// The platform branch of the data model as far as start-up needs it: "/platform" with the
// unit-wide reset-required alarm, "/platform/inventory" with the board identity read from
// the board's hardware inventory file and its assembled-option predicates, and
// "/platform/daughter-board". Creators return 0/-1; instance creators the new id or -1.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int PLATFORM_create_entity();
int PLATFORM_create_instance(ENTITY_ID parent);
int INVENTORY_create_entity();
int INVENTORY_create_instance(ENTITY_ID parent);
int DAUGHTER_BOARD_create_entity();
int DAUGHTER_BOARD_create_instance(ENTITY_ID parent);

// Assembled options of the board, read from "platform/inventory"; 0 when unreadable.
int INVENTORY_is_aux_assemble();
int INVENTORY_is_eow_assemble();
int INVENTORY_is_external_alarm_assemble();
int INVENTORY_is_pdh_assembles();
int INVENTORY_is_uc_assemble();
// 1 when the board type the inventory loaded is 7 and its sub-type above 4.
int INVENTORY_IsBoardSubTypeAbove4();

// Reset-required alarm of "/platform": requester 0 is an irreversible change, kept across
// a warm start by the marker file "/var/db/reset_alarm.text".
int Raise_Reset_alarm(int requester);  // 0, or -1 when the requester could not be listed
int Clear_Reset_alarm(int requester);  // 0
int PLATFORM_irreversible_alarm_exists();  // 1 when the marker says so, else 0
void PLATFORM_raise_irreversible_alarms();

// Parent of the interface instances under the root.
int INTERFACES_create_entity();
int INTERFACES_create_instance(ENTITY_ID parent);

// Removes the login warning banner "/etc/motd"; 0 also when there is none, else -1.
int Tech_Info_remove_warning_banner();
