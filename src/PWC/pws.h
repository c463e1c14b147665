// Inside the pseudowire table "/interfaces/pwc/pws": the record of one pseudowire, the row
// reads its configuration side and its monitoring side share, and what the monitoring side
// (its own source files) adds to the entity: its columns, alarms, PM, commands, Init work,
// Compute, card reports and notifications. Included by the table's own files only.
// Results are 0 (OK) / -1 (ERROR) unless said otherwise.
#pragma once

#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"

#include <cstdint>
#include <pthread.h>
#include <span>

struct MK_COMMAND;

#define PWS_PATH "/interfaces/pwc/pws"
#define NUM_PWS 64
#define PW_ID_MIN 1u
#define PW_ID_MAX 64u

// Values of "pw-type"; the bundle types carry a DS0 bundle id in "tdm-port-or-ds0bundle".
enum PWS_PW_TYPE : uint32_t { PW_TYPE_E1_SATOP = 0, PW_TYPE_CESPSN = 1, PW_TYPE_CAS_CESPSN = 2 };
// "psn-tunnel-protection", "cr-master" and "admin" are PWC_PARAM_ENABLE / PWC_PARAM_DISABLE.

// One pseudowire as the host keeps it.
struct PWS_PW_PARAMS {
    uint32_t pwId;
    uint32_t pwType;
    uint32_t psnType;
    uint32_t tdmPortOrBundleId;
    uint32_t tdmProfileId;
    uint32_t psnTunnelProtection;  // 2 over a tunnel group, 3 over a tunnel
    uint32_t psnTunnelOrGroupId;
    uint32_t srcPsnId;
    uint32_t dstPsnId;
    uint32_t crMasterPw;  // 2 / 3
    uint32_t admin;       // 2 / 3
};

// The user data of the pws instance: the common part, then the monitoring's fields.
struct PWS_USER_DATA {
    PWC_COMMON_USER_DATA common;
    pthread_mutex_t pm_mutex;  // guards the PM fields and the PM records' read-modify-write
    uint8_t waiting_for_pm;    // the card's final 15-minute report is awaited
    int32_t pm_ticks;          // Compute ticks left for it
    uint32_t get_status_remaining_time;      // ticks the last status answer is reused
    uint32_t get_statistics_remaining_time;  // ticks the last counters answer is reused
    int32_t last_instance_status_reported;      // that answer's row, -1 none
    int32_t last_instance_statistics_reported;  // likewise
    uint32_t pm_24hour_expired_flag;  // the day ended while a 15-minute report was due
};

// ---------------------------------------------------------------------------------------
// Rows (the table's own instance id; a row is the pseudowire id)

// The row of a pseudowire (1..64): the id when it exists, else -1; an id outside 1..64 fails
// without a line.
int PWS_get_instance_by_id(ENTITY_ID id, uint32_t pw_id, int *instance);
// "pw-id" of a row (0: empty).
int PWS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *pw_id);
// An existing row's record (ERROR, logged, for an empty one).
int sPWS_fill_pw_params_struct(ENTITY_ID id, uint32_t pw_id, PWS_PW_PARAMS *params);
// 1 when the row holds a pseudowire whose "admin" is "enable" (from memory), else 0.
int PWS_row_is_enabled(ENTITY_ID id, int instance, uint32_t *enabled);
// 1 when any row holds an enabled pseudowire.
int PWS_any_enabled(ENTITY_ID id, uint32_t *any);
// The tunnel a row's pseudowire runs over: its tunnel, or its group's primary tunnel.
int PWS_get_tunnel_id_assigned(ENTITY_ID id, int instance, uint32_t *tunnel_id);

// ---------------------------------------------------------------------------------------
// The configuration side

#define PWS_FILE_NAME "../PWC/Pws.c"
#define PWS_RECORD_SIZE 106

// The house lines of a failed call and of a failed check; both give ERROR.
int PWS_unexpected(const char *call, int line);
int PWS_check_line(const char *condition, const char *function, int line);
// One integer column of a row (a failure logged).
int PWS_read(ENTITY_ID id, const char *column, int instance, uint32_t *value, uint32_t flags);
// The Ethernet packet of a pseudowire in bytes, headers included, at least 64.
int sPWS_calculate_pw_packet_size(ENTITY_ID id, uint32_t pw_type, uint32_t port_or_bundle, uint32_t profile_id,
                                  uint32_t tunnel_id, uint32_t frames, uint32_t *bytes);
// CREATE_PW (VALIDATE_PW when validating) of an enabled pseudowire from the record given, or
// from its row when none; DELETE_PW. ERROR when not sent, not answered or refused.
int sPWS_send_create_message(ENTITY_ID id, uint32_t pw_id, const PWS_PW_PARAMS *params, int is_validation);
int sPWS_send_delete_message(ENTITY_ID id, uint32_t pw_id);
// "add-pw", "delete-pw", "show-pw-by-id", "modify-pw".
std::span<const MK_COMMAND> PWS_command_rows();

// ---------------------------------------------------------------------------------------
// The monitoring side, called by the configuration side

// Its columns ("oper-status", the seven counters), after the configuration columns; its
// alarms; its PM parameters; its commands ("show-pw-stats", "clear-pw-stats",
// "dump-user-data"). Each logs its own failure line.
int PWS_create_monitoring_params();
int PWS_create_alarms();
int PWS_create_pm_params();
std::span<const MK_COMMAND> PWS_monitoring_command_rows();
// Init's monitoring work once the common Init has made the user data; Terminate's before the
// user data is freed.
int PWS_monitoring_init(ENTITY_ID id);
void PWS_monitoring_terminate(ENTITY_ID id);
// Compute, every tick of the "pwc" engine.
int PWS_compute(ENTITY_ID id);
// The card's reports to the table other than its replies.
std::span<const PWC_TABLE_REPORT> PWS_monitoring_reports();
// A set of a subscribed parameter (type 0) with its cookie.
int PWS_monitoring_param_set(ENTITY_ID id, uint32_t cookie);
// The 15-minute PM end the tdm-ports instance tells (notification -14).
int sPWS_PW_PM_15_expired(ENTITY_ID id, const char *name);
// The alarms of a row masked or unmasked from its pseudowire and the unit's protection mode.
int sPWS_update_alarm_masking(ENTITY_ID id, int instance);
// The seven counters of a row zeroed.
int sPWS_clear_statistics(ENTITY_ID id, int instance);
