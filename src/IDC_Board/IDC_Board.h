// The board's identity as other modules read it: so far the shelf slot the board sits in,
// taken from the backplane's slot code in "/proc/slotid" when first asked and fixed for the
// life of the process.
#pragma once

// 0 stand-alone, 1 main, 2 main or extension, 3..6 extension. A missing file or an unknown
// code is logged and counts as stand-alone (0).
int IDC_BOARD_SlotId();
