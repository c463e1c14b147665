// What the files of the idc-board folder share: the tech-info rows of the idc-board type
// and the board's FPGA entity, which the tree builder reaches through IDC_Board.h.
#pragma once

#include "engine/module_kit.h"
#include "engine/vrex.h"

// The tech-info rows, in the places the idc-board type takes them: its parameters (the
// transfer password's default read first), its events, the archive commands, then the
// certificate-request and CLI-script commands; and the global utility commands of the root.
MK_TABLES Tech_Info_param_rows();
MK_TABLES Tech_Info_event_rows();
MK_TABLES Tech_Info_command_rows();
MK_TABLES Tech_Info_utility_command_rows();
MK_TABLES Tech_Info_global_command_rows();
