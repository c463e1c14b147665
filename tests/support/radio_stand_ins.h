// Stand-ins for the neighbours of the radio modules that are not part of the unit yet (the
// radio script, the trails, the Ethernet ports and LAGs, synchronisation, the far-end
// unit): an entity type with plain integer and buffer parameters, and its instance, made in
// an engine's tree builder as those modules will have them.
#pragma once

#include <cstdint>
#include <initializer_list>

struct StandInInt {
    const char *name;
    uint32_t def;
    int instances = 1;
    uint32_t flags = 0;  // creation flags (PARAM_SKIP_INIT where the owner's row has it)
};

struct StandInBuffer {
    const char *name;
    int size;  // at most 256 bytes, zeros until set; below 0, a list of records of -size bytes
    int instances = 1;
};

// Makes the type when it does not exist yet (plain rows: no hooks, any value, read and
// written by anyone) and an instance of it under the parent path ("" the root). The new
// instance's id, or -1.
int test_stand_in(const char *type, const char *parent, int instance, std::initializer_list<StandInInt> ints,
                  std::initializer_list<StandInBuffer> buffers = {});
// Only the type (when it does not exist yet), so that the caller can add parameters of other
// kinds before the first instance: 0, or -1.
int test_stand_in_type(const char *type, std::initializer_list<StandInInt> ints,
                       std::initializer_list<StandInBuffer> buffers = {});
