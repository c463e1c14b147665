// "/diagnostics/loopback": the loopbacks that take an interface out of service, gathered in
// one place and ended by themselves after a configurable time. The container holds the line
// loopback entity "line-loopback" (made where the board carries PDH interfaces), whose
// parameters mirror the loopbacks of the E1/T1 ports, the STM-1 interface and the pseudowire
// TDM ports, and the radio loopback entity "radio-loopback" (made while the radio interface
// is enabled), whose parameters mirror the loopbacks of the IF transceiver, the modem, the
// radio framer and the outdoor unit. Results are 0/-1 unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Kinds of loopback entity.
#define RADIO_LOOPBACK_TYPE 0
#define LINE_LOOPBACK_TYPE 1

// Modes of the clear-all functions.
#define LOOPBACK_QUERY 0      // 1 when a loopback of the kind is on, else 0
#define LOOPBACK_CLEAR_ALL 1  // every loopback of the kind switched off; 0 when done

int LOOPBACK_create_entity();  // the container and its child types; -1 at the first failure
// The container under parent (the diagnostics instance) and its children: the id, or -1
// when the container could not be made (a child that could not be made is only logged).
int LOOPBACK_create_instance(ENTITY_ID parent);

// Asks (LOOPBACK_QUERY) or switches off (LOOPBACK_CLEAR_ALL) the loopbacks of a kind through
// the loopback entity id; other kinds give 0. -1 when a read or set failed.
int LOOPBACK_clear_all_by_kind(ENTITY_ID id, int kind, int mode);

// The E1/T1 line loopbacks, through "/diagnostics/loopback/line-loopback" (id):
// LOOPBACK_QUERY 1 when one is on, else 0; LOOPBACK_CLEAR_ALL each that is on set "off", 0.
// -1 on a failed read or set. The STM-1 and pseudowire loopbacks keep their own timeouts and
// are not part of it.
int LINE_LOOPBACK_clear_all(ENTITY_ID id, int mode);

// The radio loopbacks that hold the radio port: the IF and baseband loopbacks, the modem's
// and the framer's digital loopbacks and the outdoor unit's RF loopback (not its IF
// loopback). id: "/diagnostics/loopback/radio-loopback". LOOPBACK_QUERY: 1 when one is on,
// else 0; LOOPBACK_CLEAR_ALL: each that is on set off, 0. -1 on a failed read or set.
int RADIO_LOOPBACK_clear_all(ENTITY_ID id, int mode);
