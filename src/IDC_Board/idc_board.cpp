// Board identity: the shelf slot from the backplane's slot code.
#include "IDC_Board/IDC_Board.h"

#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>

namespace {

const char *const SLOT_FILE = "/proc/slotid";

struct SlotCode {
    int code;  // as "/proc/slotid" gives it
    int slot;
};
const SlotCode slot_codes[] = {{24, 1}, {26, 2}, {20, 3}, {22, 4}, {12, 5}, {14, 6}, {31, 0}};

int read_slot()
{
    int raw = -1;
    if (FILE *f = std::fopen(unit_path(SLOT_FILE).c_str(), "re")) {
        if (std::fscanf(f, "%d", &raw) != 1)
            raw = -1;
        std::fclose(f);
    }
    for (const SlotCode &c : slot_codes)
        if (c.code == raw)
            return c.slot;
    log_err("IDC_BOARD_SlotId: no valid slot code in %s (%d), taken as stand-alone", SLOT_FILE, raw);
    return 0;
}

}  // namespace

int IDC_BOARD_SlotId()
{
    static const int slot = read_slot();
    return slot;
}
