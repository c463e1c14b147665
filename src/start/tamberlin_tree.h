// Start-up of the unit: the early steps before the engine (restart cause, failure paths),
// the tree builder that DM_Init runs, the start-up soak and scripts, and the maintenance
// commands registered with the tree. 0/-1 results unless a line says otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define INIT_COMPLETE_OK 21    // the engine and the tree came up
#define INIT_COMPLETE_LAST 26  // first code not accepted

// 0 when the alarm description file was read without error, else the loader's result.
extern uint32_t alarms_xml_load_status;

// Before DM_Init: the FPGA register devices, restart cause (warm after code 21 or 22),
// failure paths of the engine.
void TAMBERLIN_early_init();
void TAMBERLIN_init_fpga_devices();  // each failure is a check line; the next device is opened
int TAMBERLIN_get_init_complete();  // the previous run's code, 25 when unreadable
int TAMBERLIN_set_init_complete(int code);
int TAMBERLIN_is_pam_support();  // 1

// The tree builder given to DM_Init: 0, or the failed result of raising the
// reset-required alarm again on a warm start (the later steps then do not run).
int TAMBERLIN_build_tree();
int TAMBERLIN_create_initial_tree(ENTITY_ID *platform_id, ENTITY_ID *management_id,
                                  ENTITY_ID *mng_services_id);
int TAMBERLIN_create_entities();
// -1 when a step failed or the inventory's board type could not be read (then no
// instance of this step exists).
int TAMBERLIN_create_instances(ENTITY_ID platform_id, ENTITY_ID management_id, ENTITY_ID mng_services_id);
int TAMBERLIN_call_entities_init();  // always 0
int TAMBERLIN_init_entity(const char *path);
void TAMBERLIN_convert_conf_files_from_v0();
void TAMBERLIN_read_int_param_from_linux_conf_and_update_vrex(const char *path);
void TAMBERLIN_read_buff_param_from_linux_conf_and_update_vrex(const char *path);

// The alarm service's soak for the whole unit; 500 while the unit comes up.
int TAMBERLIN_set_global_soak(uint32_t soak);
void TAMBERLIN_global_soak_expired();

// The front-panel LEDs while the unit comes up: phase 0 once the board is initialised, 1
// after the built-in test, 2 and 3 once DM_Init returned (3 hands the LEDs to their alarm
// counts). -1 for another phase; the LED sets themselves are not looked at.
int TAMBERLIN_set_startup_leds(int phase);

// Software management's configuration actions. Save: "/etc/qomd/qomd_cfg set_to_def
// save_qomd_cfg" before older packages are installed; the script's raw wait status.
// Downgrade: "/etc/qomd/qomd_cfg_tmp set_to_def downgrade" (its status not looked at), then
// a cold reset of the unit; the reset's result.
int TAMBERLIN_save_cfg();
int TAMBERLIN_downgrade_cfg();

// Runs "/etc/qomd/run_dmscr &" when the script exists; 0 also without it.
int TAMBERLIN_run_vrex_scripts();
int ROOT_CLI_commands();

// Command handlers ("set-to-default" of "cfg-service", "clear-entire-pm" of "pm-service",
// the root's ".startup") and the completer of "set-to-default".
int TAMBERLIN_set_to_default(uint32_t id, int argc, char **argv);
int TAMBERLIN_set_to_default_complete(uint32_t id, int argc, char **argv, int *state, char *option);
int TAMBERLIN_clear_entire_pm(uint32_t id, int argc, char **argv);
int TAMBERLIN_startup_banner(uint32_t id, int argc, char **argv);

// Container entity types of the tree and their instances.
int TRAFFIC_create_entity();
int TRAFFIC_create_instance(ENTITY_ID parent);
int SERVICES_create_entity();
int SERVICES_create_instance(ENTITY_ID parent);
int SYSTEM_STATUS_create_entity();
int SYSTEM_STATUS_create_instance(ENTITY_ID parent);
