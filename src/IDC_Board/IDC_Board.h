// The board's identity as other modules read it, the "/platform/idc-board" entity with its
// main FPGA child, and the tech-info operations it carries (archives and file transfer with
// an outside server).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The board's identity, fixed once while "/platform/idc-board" initialises and never changed
// afterwards. Until then the slot is -1 and the board reads as stand-alone and main.
// Slot: 0 stand-alone, 1 main, 2 main or extension (by the mate's protection), 3..6
// extension.
int IDC_BOARD_SlotId();
// 1 in a cross-connect shelf; as its main board; as one of its extensions. Else 0.
int IDC_BOARD_IsXc();
int IDC_BOARD_IsXcMain();
int IDC_BOARD_IsXcExtension();
// The slot of the mate board of a protected pair: 2 for slot 1, else 1.
int IDC_BOARD_MateSlotId(int slot);

// Restarts the unit cold: init-complete code 24 now, the reset about 7 seconds later from
// the engine's timer thread. Always 0.
int IDC_BOARD_make_cold_reset();

// Makes the next start a cold one (init-complete code 24 now, no reset), so that it
// initialises the hardware again. Always 0; failures are logged.
int IDC_BOARD_prevent_warm_reset();
// 1 once this run asked for a cold next start (the end of start-up then leaves the code as it is).
int IDC_BOARD_warm_reset_prevented();

// The entity type with its parameters, events and commands; the first failure is returned.
int IDC_BOARD_create_entity();
// Instance 0 under parent ("/platform"): its id, or -1.
int IDC_BOARD_create_instance(ENTITY_ID parent);

// "/platform/idc-board/fpga": the main FPGA, loaded from "/usr/local/lib/idu_fw" on a cold
// start by the instance's Init, which runs before every other module's; its versions, its
// register trace switches and the engineering commands. The type first (the first failure
// is returned), then instance 0 under the idc-board instance (its id, or -1).
int FPGA_create_entity();
int FPGA_create_instance(ENTITY_ID parent);

// ---------------------------------------------------------------------------------------
// Tech-info: the archive operations run the unit's script "/etc/qomd/qomd_cfg" with an
// argument vector; handlers take (instance, argc, argv with the command name first) and
// return 0, -1, or the print result of a help or usage text.

// On an XC board: the commands a main (is_extension 0) or extension board does not offer.
int Tech_Info_update_CLI_commands(ENTITY_ID id, int is_extension);

int Tech_Info_create_archive(uint32_t id, int argc, char **argv);
int Tech_Info_install_archive(uint32_t id, int argc, char **argv);
int Tech_Info_upload_archive_to_host(uint32_t id, int argc, char **argv);
int Tech_Info_download_archive_to_target(uint32_t id, int argc, char **argv);
int Tech_Info_change_user_password_cmd(uint32_t id, int argc, char **argv);
// Set hook of "command": 1..4 run create, install, upload or download of "configuration"
// in the background (on an XC main board the shelf manager's backup and restore).
int CFG_COMMAND_set(ENTITY_ID id, int index, uint32_t value);
// Queues the operation of kind 0 create, 1 upload, 2 download, 3 install with the arguments
// before the final "&" as a job; the queueing result.
int Tech_Info_perpare_bg_commands(ENTITY_ID id, int argc, char **argv, int kind);

// The check of downloaded configuration archives against the boards that will install
// them; 0 when every archive passed.
int TECH_INFO_verify_downgrade(ENTITY_ID id);
