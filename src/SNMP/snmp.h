// The SNMP module: what other modules may call. For now only its trap filter, which the
// alarm service asks for every alarm and event record and each of the 4 trap managers.
#pragma once

#include <cstdint>

#include "engine/AlarmService.h"

#define SNMP_TRAP_MANAGERS 4
#define SNMP_TRAP_PARAM_SIZE 236  // the per-destination record handed to the trap sender

// (manager 1..4, alarm record, out, argument) -> 0: send, with *out a new zeroed 236-byte
// SNMP_TRAP_PARAM the trap queue owns; non-zero: not to this manager. Records of trap
// number 0 are never sent.
int TRAP_filter_alarm(int manager, const uint8_t *record, SM_TRAP_DEST *out, void *arg);
