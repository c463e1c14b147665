// A stand-in of the board's identity for test programs that run an engine of their own
// without an idc-board instance, whose Init would decide it from the board. Compiled into
// those programs (not into the support library): its definitions take the place of the
// identity module's, whose recording the real Init also reaches here.
#pragma once

// The identity that Init would have recorded: the slot, in a cross-connect shelf, as its
// main board.
void idc_identity_stand_in_set(int slot, int xc, int main);
