// "/radio/framer": supervision of the radio frame through the framer block of the main FPGA.
// Once a second it reads the loss-of-frame status and the B1 error and byte counters, keeps
// a 20-second bit-error-ratio estimate ("radio-ber"), the LOF, excessive-BER and
// signal-degrade alarms with the link-state traps, and G.826-style PM (ES, SES, BBE, UAS) in
// 15-minute and 24-hour intervals; it also compares the local link id with the far end's.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int FRAMER_create_entity();                    // 0, or the first failing creation's -1
int FRAMER_create_instance(ENTITY_ID parent);  // the new id, or -1

// A loss of frame seen between two seconds (the bridge's interrupt path): the next second
// counts as an LOF second. Any thread; it only sets a flag.
void FRAMER_set_LOF_latch();

// The live G.826 state: committed counters, the values to fall back to or commit when the
// availability changes, and the run of seconds toward that change.
struct FRAMER_PM_STATE {
    uint32_t es = 0, ses = 0, bbe = 0, uas = 0;
    uint32_t pending_es = 0, pending_bbe = 0;
    uint32_t run_length = 0;
    uint8_t available = 1;
};

// One second of B1 errors (and LOF) through the state: above 2399 errors, or with LOF, the
// second is severely errored. ES, SES, UAS and pending ES stay within 900 (a 15-minute
// interval). Pure; the compute runs it once a second.
void FRAMER_PM_second(FRAMER_PM_STATE *state, uint32_t errors, int lof);

// The BER index of a 20-second window (k from 2 to 15: a ratio of 10^-(k+1); 16 no errors),
// from accumulated B1 errors and byte counts (kilobytes). Pure; exposed for the tests.
int FRAMER_CalculateHighBER(uint32_t errors, uint32_t bytes);
int FRAMER_CalculateLowBER(uint32_t bytes);
