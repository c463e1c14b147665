// What the loopback entities share: the countdown that ends their loopbacks, the timeout
// hook, and the mirror accessors through which an entity shows another module's loopback as
// its own parameter. No module lock: these run on the engine threads and the setting
// client's thread, and take the engine's lock only through its calls.
#pragma once

#include "Loopback/Loopback.h"

#include <cstdint>

constexpr uint32_t SECS_IN_MINUTE = 60;
constexpr uint32_t LOOPBACK_EXPIRED = 0;
extern const char *const LOOPBACK_TIMEOUT;  // "timeout", minutes, 0 unlimited
extern const char *const LOOPBACK_COUNTER;  // "counter", seconds left, 0 no countdown

int RADIO_LOOPBACK_create_entity();
int RADIO_LOOPBACK_create_instance(ENTITY_ID parent);
int LINE_LOOPBACK_create_entity();
int LINE_LOOPBACK_create_instance(ENTITY_ID parent);

// The house line for a call that failed; -1.
int loopback_unexpected(const char *call, int line);

// One tick of the entity's countdown: the counter falls by one while a timeout is set, and
// at 0 every loopback of the kind is switched off. -1 on a failure (logged).
int LOOPBACK_compute_loopback_counter_handler(ENTITY_ID id, int kind);
// A mirrored loopback of the kind went on (the countdown restarts at the timeout) or off
// (the countdown stops once no loopback of the kind is left on). -1 on a failure (logged).
int LOOPBACK_loopback_changed(ENTITY_ID id, int kind, bool on);
// The "timeout" set hook's work: with a loopback of the kind on, the countdown restarts at
// the new timeout (0 stops it). -1 refuses the set.
int LOOPBACK_TIMEOUT_set(ENTITY_ID id, uint32_t value, int kind);

// The owner's parameter param[index] of instance entity_path[instance]: read, checked by its
// own range and test hook without a change, or set with all its hooks, at the privilege the
// mirror was accessed at (never the hooks' own), so the owner's levels apply to the user of
// the mirror. -1 when the path cannot be made or the owner refuses (its engine error stays
// the thread's).
int LOOPBACK_mirror_get(const char *entity_path, int instance, const char *param, int index, uint32_t *value);
int LOOPBACK_mirror_test(const char *entity_path, int instance, const char *param, int index, uint32_t value);
int LOOPBACK_mirror_set(const char *entity_path, int instance, const char *param, int index, uint32_t value);
