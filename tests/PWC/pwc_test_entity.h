// A stand-in of the pwc entity at "/interfaces/pwc" (for the card layer's own tests), or the entity itself:
// an entity type "pwc" with "host-card-comm-status", "simulation-mode", "pwc-config-mismatch"
// and two probes of the shared helpers ("clock-probe" read through the clock get hook,
// "mac-probe" shown by the MAC viewer), the card link 5 addressed as the card's entity does
// it, and a child "pwc-probe" under it that talks on another service access point. Both
// hand replies to the request machinery and keep every other message they receive. With
// the neighbours the card's layer reads (platform, inventory, mate-idu, daughter-board),
// made in an engine's tree builder.
#pragma once

#include "PWC/pwc_common.h"

#include <cstdint>
#include <string>
#include <vector>

// The card's board address of a stand-alone unit and the unit's own internal one, where the
// built-in simulation answers.
#define PWC_TEST_CARD_ADDRESS 0xC000020Bu
#define PWC_TEST_OWN_ADDRESS 0xC0000201u

// What the stand-in makes: its tree builder (DM_Init's) with the child's service access point
// (0: no child), and PWC_TEST_NO_LINK for a child that only takes frames handed to it (and a
// stand-in without a socket). PWC_TEST_REAL_ENTITY makes the pwc entity itself in its place
// (its own Init, link and state machine; the child under it), with the same neighbours.
#define PWC_TEST_NO_LINK 0x100u
#define PWC_TEST_REAL_ENTITY 0x200u
int pwc_test_build(uint32_t child_sap);
ENTITY_ID pwc_test_id();
ENTITY_ID pwc_test_child_id();
// Addresses link 5 from "simulation-mode": the own internal address while it is enabled,
// else the card's; both through the unit root's host lines.
int pwc_test_address_link();

// A message received and not taken as a reply.
struct PwcTestMessage {
    ENTITY_ID to;
    PWC_MESSAGE_HEADER header;
    std::vector<uint8_t> payload;
};
// Takes the messages kept so far (all of them, or those of one type).
std::vector<PwcTestMessage> pwc_test_received(int64_t type = -1);
