// The users entity under mng-services: the login policy of the management accounts (the
// PAM policy script), the commands that add, delete and list accounts, and the daily
// expiry and idle scans and the fail-log scan. Functions return 0, or -1 with the failure
// logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define USERS_PAM_CONF_CHANGE "/etc/qomd/pam_conf_change"
#define USERS_PAM_SYSTEM_AUTH "/etc/pam.d/system-auth"

// The policy handed to the PAM script, in its argument order.
struct USERS_SYS_AUTH_PARAMS {
    int32_t login_fail_thresh;
    int32_t blocking_fail_login_time;  // seconds
    int32_t root_remote_access;        // 2 enable, 3 disable
    int32_t radius_enabled;
    int32_t radius_debug_enabled;
    int32_t radius_root_enabled;
};

int USERS_create_entity();
int USERS_create_instance(ENTITY_ID parent);

// Fills the fields whose mask bit (bit 0 the first field .. bit 5 the last) is set from
// the parameters' current values; the others are left. -1 at the first failing read.
int USERS_get_sys_auth_params_data(ENTITY_ID id, uint32_t mask, USERS_SYS_AUTH_PARAMS *params);
// Runs the PAM script with "system_auth" and the six fields while holding an exclusive
// lock on "/etc/pam.d/system-auth". -1 when it could not run, failed or the unlock failed.
// At a start (at_start) the script is not run when the policy, the script and the stack are
// exactly what its last run left.
int USERS_config_pam_sys_auth(const USERS_SYS_AUTH_PARAMS *params, bool at_start = false);
