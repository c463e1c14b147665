// The pwc entity at "/interfaces/pwc" in a test's own engine, with a child "pwc-probe" under
// it that stands for a card table which keeps what the card reports to it (on a service
// access point of its own, PWC_TEST_PROBE_SAP, beside the real tables'): it hands replies to the request machinery and keeps every other message it
// receives. The entity is the card's own (PWC_TEST_REAL_ENTITY: its Init, link 5, keep-alives
// and state machine) or, for the shared helpers' own cases, a stand-in: an entity type "pwc"
// with "host-card-comm-status", "simulation-mode", "pwc-config-mismatch" and two probes of
// the helpers ("clock-probe" read through the clock get hook, "mac-probe" shown by the MAC
// viewer), its link addressed as the entity's, keeping what it receives as the child does.
// With the neighbours the card's layer reads (platform, inventory, mate-idu,
// daughter-board), made in an engine's tree builder.
#pragma once

#include "PWC/pwc_common.h"

#include <cstdint>
#include <string>
#include <vector>

// The card's board address of a stand-alone unit and the unit's own internal one, where the
// built-in simulation answers.
#define PWC_TEST_CARD_ADDRESS 0xC000020Bu
#define PWC_TEST_OWN_ADDRESS 0xC0000201u

// The tree builder (DM_Init's) with the child's service access point (0: no child),
// PWC_TEST_REAL_ENTITY for the card's own entity, and PWC_TEST_NO_LINK for a child (and a
// stand-in) that only takes frames handed to it (no socket of its own).
#define PWC_TEST_NO_LINK 0x100u
// The probe's service access point: none of the card entities'.
#define PWC_TEST_PROBE_SAP 9u
#define PWC_TEST_REAL_ENTITY 0x200u
int pwc_test_build(uint32_t child_sap);
ENTITY_ID pwc_test_id();
ENTITY_ID pwc_test_child_id();
// The stand-in's addressing of link 5 from "simulation-mode": the own internal address while
// it is enabled, else the card's; both through the unit root's host lines.
int pwc_test_address_link();

// A message received and not taken as a reply.
struct PwcTestMessage {
    ENTITY_ID to;
    PWC_MESSAGE_HEADER header;
    std::vector<uint8_t> payload;
};
// Takes the messages kept so far (all of them, or those of one type).
std::vector<PwcTestMessage> pwc_test_received(int64_t type = -1);
