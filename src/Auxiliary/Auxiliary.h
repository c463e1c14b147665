// The unit's auxiliary services under "/interfaces": the auxiliary container, with the
// engineering order wire ("eow") and the user channel ("user-channel") below it, and the
// wayside channel ("/interfaces/wayside"), an Ethernet channel carried over the radio link
// beside the main payload and mapped onto the bridge's wayside port. Results are 0/-1
// unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity types with their parameters. Create-instance functions make instance 0 under
// the parent and return its id, or -1.
int AUXILIARY_create_entity();
int AUXILIARY_create_instance(ENTITY_ID parent);
int EOW_create_entity();
int EOW_create_instance(ENTITY_ID parent);
int UC_create_entity();
int UC_create_instance(ENTITY_ID parent);
int WAYSIDE_create_entity();
int WAYSIDE_create_instance(ENTITY_ID parent);

// The protection module's role change: 0 active (the configured type goes to the hardware
// unless the channel is disabled or the link ids mismatch), 1 standby (the channel idles).
// 0 as well while the user channel has not initialised; -1 when the update failed or for
// another mode.
int UC_set_protection_mode(int mode);

// The radio module's Init: with the radio disabled the wayside is disabled in memory (the
// stored admin stays) and inhibited. Nothing when radio_enabled is nonzero.
int WAYSIDE_inhibit_if_radio_disabled(ENTITY_ID id, int radio_enabled);
