// The board's identity as its Init decided it, read by every module's threads: its slot,
// whether it sits in a cross-connect shelf and whether as the shelf's main board.
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include <atomic>

namespace {

std::atomic<int32_t> slot_id{-1};
std::atomic<bool> in_xc{false};
std::atomic<bool> main_board{true};

}  // namespace

void IDC_BOARD_record_mode(int xc, int main)
{
    in_xc = xc != 0;
    main_board = main != 0;
}

void IDC_BOARD_record_slot(int32_t slot) { slot_id = slot; }

int IDC_BOARD_SlotId() { return slot_id; }
int IDC_BOARD_IsXc() { return in_xc ? 1 : 0; }
int IDC_BOARD_IsXcMain() { return in_xc && main_board ? 1 : 0; }
int IDC_BOARD_IsXcExtension() { return in_xc && !main_board ? 1 : 0; }
