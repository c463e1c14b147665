// What other modules ask of the far-end unit's mirror ("platform/remote-idu"): its entity,
// the relay of the outdoor unit's ATPC frames to the far end, and the link's state.
// Results are 0 (OK) / -1 (ERROR) unless stated.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The "remote-idu" entity type and its instance 0 under the platform (tree builder, only
// while the radio interface is enabled). 0 / -1; the instance's id or -1.
int REMOTE_create_entity();
int REMOTE_create_instance(ENTITY_ID platform);

// An outdoor-unit frame whose first byte is 6, carried unchanged to the far end on link 3.
// 0 without sending before the link was started or while the forwarding gate is shut;
// -1 for no frame, a frame above 255 bytes or a failed send. id: the caller's instance.
int REMOTE_send_ATPC_frame_to_remote(ENTITY_ID id, const void *data, int length);
// 1 forward, 0 do not (link-id mismatch raised, or radio LOF raised and bit 7 of the second
// byte clear), -1 when an alarm state cannot be read (the caller then forwards).
int REMOTE_is_ATPC_send_allowed(ENTITY_ID id, const uint8_t *data, int length);

// 1 while the reliable link to the far end is connected.
int REMOTE_is_connected();
