// The board's identity as other modules read it, the "/platform/idc-board" entity, and the
// tech-info operations it carries (archives and file transfer with an outside server).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// 0 stand-alone, 1 main, 2 main or extension, 3..6 extension. A missing file or an unknown
// code is logged and counts as stand-alone (0).
int IDC_BOARD_SlotId();
// The hardware mode and role that follow from the slot: a board in a shelf slot runs in
// cross-connect (XC) mode, slots 3..6 as extensions. 1 or 0.
int IDC_BOARD_IsXc();
int IDC_BOARD_IsXcMain();
int IDC_BOARD_IsXcExtension();

// Makes the next start a cold one (init-complete code 24 now, no reset), so that it
// initialises the hardware again. Always 0; failures are logged.
int IDC_BOARD_prevent_warm_reset();

// The entity type with its parameters, events and commands; the first failure is returned.
int IDC_BOARD_create_entity();
// Instance 0 under parent ("/platform"): its id, or -1.
int IDC_BOARD_create_instance(ENTITY_ID parent);

// ---------------------------------------------------------------------------------------
// Tech-info: the archive operations run the unit's script "/etc/qomd/qomd_cfg" with an
// argument vector; handlers take (instance, argc, argv with the command name first) and
// return 0, -1, or the print result of a help or usage text.

int Tech_Info_create_params();
int Tech_Info_create_events();
int Tech_Info_create_CLI_commands();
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

// The certificate-request, CLI-script and utility commands, after the archive commands; the
// first failure is returned.
int Tech_Info_create_utility_commands();

// The check of downloaded configuration archives against the boards that will install
// them; 0 when every archive passed.
int TECH_INFO_verify_downgrade(ENTITY_ID id);
