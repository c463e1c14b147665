// How often an instance's integer and text parameter values changed: a reader that keeps
// values of its own (a module's table of settings) compares counts to know that they are
// still the instance's, without reading every value again.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

// The count of the instance id: it grows with every change of a value's bytes (a set, a
// restore, a stored value read back, a get hook's write) and whenever a parameter of an
// instance under that id is made or freed, so an instance that replaced another under the
// same id counts on from where the other stopped. Takes no lock: a change counted after the
// count was read makes the next read differ. 0 for an id outside the pool.
uint32_t DM_EntityChangeCount(ENTITY_ID id);

// Counts a change of the parameter's value bytes on its instance; called after the bytes
// changed, with the global lock held.
void sDM_ParamChanged(DM_PARAM *param);
