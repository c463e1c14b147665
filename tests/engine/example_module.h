// The example module of docs/modules.md, built and started by the module kit's tests.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int EXAMPLE_create_entity();
int EXAMPLE_create_instance(ENTITY_ID parent);
