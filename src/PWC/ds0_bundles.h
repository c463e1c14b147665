// The card's DS0 bundles "/interfaces/pwc/ds0-bundles": up to 496 sets of channels of one
// channelized TDM port each, every enabled one mirrored into the card, and what the TDM ports
// and the pseudowires ask of them. Results are 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define DS0_BUNDLES_PATH "/interfaces/pwc/ds0-bundles"
#define NUM_DS0_BUNDLES 496
#define DS0_CHANNELS 32

int DS0_BUNDLES_create_entity();
// The instance under the pwc instance, or -1.
int DS0_BUNDLES_create_instance(ENTITY_ID parent);

// The row of an existing bundle (its id), -1 when none; ERROR for an id outside 1..496.
int DS0_BUNDLES_get_instance_by_id(ENTITY_ID id, uint32_t bundle_id, int *instance);
// The stored "bundle-id" of a row (0: none).
int DS0_BUNDLES_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *bundle_id);
int DS0_BUNDLES_bundle_exists(uint32_t bundle_id, uint32_t *exists);
// Facts of an existing bundle; ERROR when it does not exist.
int DS0_BUNDLES_get_channels_count(uint32_t bundle_id, uint32_t *count);
int DS0_BUNDLES_get_port_id_by_bundle_id(uint32_t bundle_id, uint32_t *port);
int DS0_BUNDLES_get_line_type(uint32_t bundle_id, uint32_t *type);
int DS0_BUNDLES_check_bundle_is_enabled(uint32_t bundle_id, uint32_t *enabled);
// The lowest existing (or enabled) bundle on a port, 0 when none.
int DS0_BUNDLES_bundle_exists_on_tdm_port(uint32_t port, uint32_t *bundle_id);
int DS0_BUNDLES_bundle_active_on_tdm_port(uint32_t port, uint32_t *bundle_id);
// For each channel 0..31 of the port the bundle holding it (0: none) and that bundle's admin.
int DS0_BUNDLES_get_bundle_mapping_for_port_channels(uint32_t port, uint32_t ids[DS0_CHANNELS],
                                                     uint32_t admins[DS0_CHANNELS]);
