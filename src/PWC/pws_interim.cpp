// The pseudowire queries of a unit whose card has no pseudowire table yet: no pseudowire
// exists, so none uses a profile, a port or a bundle, none is active and none takes
// bandwidth; nor has it tunnel groups. The pseudowire and group tables replace this file.
#include "PWC/pws_queries.h"

#include "engine/vrex.h"

namespace {

int none(uint32_t *out)
{
    DM_CHECK(out == NULL, ERROR);
    *out = 0;
    return OK;
}

}  // namespace

int PWS_pw_uses_profile_id(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int PWS_pw_active_uses_profile_id(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int PWS_pw_active_on_tdm_port(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int PWS_pw_exists_on_ds0_bundle(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int PWS_pw_active_on_ds0_bundle(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int PWS_check_pw_exists_and_enabled_by_id(uint32_t, uint32_t *result) { return none(result); }
// A pseudowire that does not exist has no port and is no master.
int PWS_get_port_id(uint32_t, uint32_t *port)
{
    none(port);
    return ERROR;
}
int PWS_is_pw_cr_master(uint32_t, uint32_t *result) { return none(result); }
int PWS_check_used_bandwidth(const PWS_PW_PARAMS *, uint32_t, uint32_t *fits)
{
    DM_CHECK(fits == NULL, ERROR);
    *fits = 1;
    return OK;
}
int PWS_has_any_active_differential_pw(uint32_t *has) { return none(has); }
int PWS_pw_uses_tunnel(uint32_t, uint32_t *pw_id) { return none(pw_id); }
int TUNNEL_GROUPS_uses_tunnel(uint32_t, uint32_t *group_id) { return none(group_id); }
