// The daughter board's EEPROM as a card carries it: its CONFIGURATION and WORKING records
// (the input's first DB_CFG_SIZE bytes and the DB_WRK_SIZE after them, zeros where it is
// shorter), judged and mended as the unit reads them at its start. What the check keeps must
// pass it again unchanged.
#include "Daughter_Board/daughter_board_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t cfg[DB_CFG_SIZE] = {}, wrk[DB_WRK_SIZE] = {};
    std::memcpy(cfg, data, std::min(size, sizeof cfg));
    if (size > sizeof cfg)
        std::memcpy(wrk, data + sizeof cfg, std::min(size - sizeof cfg, sizeof wrk));
    if (DAUGHTER_BOARD_check_records(cfg, wrk) < 0)
        return 0;
    uint8_t cfg2[DB_CFG_SIZE], wrk2[DB_WRK_SIZE];
    std::memcpy(cfg2, cfg, sizeof cfg);
    std::memcpy(wrk2, wrk, sizeof wrk);
    if (DAUGHTER_BOARD_check_records(cfg2, wrk2) != 0 || std::memcmp(cfg, cfg2, sizeof cfg) != 0 ||
        std::memcmp(wrk, wrk2, sizeof wrk) != 0)
        std::abort();
    return 0;
}
