// "crypt": the unit's one cryptographic operation, making new SSH host keys through the
// script "/etc/qomd/keys_cmd". Start-up does not create it; a caller that wants it makes
// the type and its instance. 0/-1 results; the instance creator returns the new id or -1.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int CRYPT_create_entity();
int CRYPT_create_instance(ENTITY_ID parent);
// "generate-keys": the three key files one after the other, each only after the one before
// succeeded; 0 when all three were made.
int CRYPT_generate_keys(uint32_t id, int argc, char **argv);
