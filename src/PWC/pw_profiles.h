// The pseudowire profiles table of the card's host side, and its queries for the pseudowires.
// Results are 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define PW_PROFILES_PATH "/interfaces/pwc/pw-profiles"
#define NUM_PW_PROFILES 64
#define PW_PROFILE_ID_MIN 1u
#define PW_PROFILE_ID_MAX 64u

// Engine errors of the card tables.
#define PW_PROFILES_ERR_IN_USE 9814
#define PW_PROFILES_ERR_NO_PROFILE 9817
#define PW_PROFILES_ERR_ARG_COUNT 9826
#define PW_PROFILES_ERR_REFERRED 9828
#define PW_PROFILES_ERR_BAD_ARGUMENT 9829
#define PW_PROFILES_ERR_EXISTS 9837

int PW_PROFILES_create_entity();
// The instance under the pwc instance, or -1.
int PW_PROFILES_create_instance(ENTITY_ID parent);
// Row of a profile id (1..64): the id itself when the profile exists, else -1.
int PW_PROFILES_get_instance_by_id(ENTITY_ID id, uint32_t profile_id, int *instance);
// The stored id of a row (0: empty).
int PW_PROFILES_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *profile_id);
int PW_PROFILES_profile_exists(uint32_t profile_id, uint32_t *exists);
// Stored values of an existing profile; -1 without a line when it does not exist.
int PW_PROFILES_get_payload_size(uint32_t profile_id, uint32_t *frames);
int PW_PROFILES_get_rtp_header_used(uint32_t profile_id, uint32_t *used);
int PW_PROFILES_get_rtp_timestamp_mode(uint32_t profile_id, uint32_t *mode);
