// Software management ("/management/mng-services/mng-software"): downloads and installs
// the unit's packages with rpm, reports their versions and runs installations on the other
// units of a shelf and after a countdown.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The entity type with its parameters, events and commands: 0, or -1 at the first failure.
int MNG_SOFTWARE_create_entity();
// The single instance under the mng-services instance: its id, or -1.
int MNG_SOFTWARE_create_instance(ENTITY_ID parent);
// Entries of application-version filled at start, never more than 32.
unsigned MNG_SOFTWARE_get_version_count();
// The newest version of the package files named prefix + digit... in the updates directory
// (downgrade: its downgrade directory), at most size - 1 characters: 0 found, -1 none.
int MNG_SOFTWARE_find_update_version(const char *prefix, char *dst, int size, int downgrade);
