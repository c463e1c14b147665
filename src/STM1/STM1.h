// What other modules ask of the STM-1 interface module.
#pragma once

// 0 when the fitted daughter board is the STM-1 board (board type 12, sub-type 11,
// hardware 2), else -1.
int STM1_checkDB();
