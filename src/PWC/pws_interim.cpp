// The tunnel-group queries of a unit whose card has no tunnel group table yet: no group
// exists, so none holds a tunnel and none can carry a pseudowire. The group table replaces
// this file.
#include "PWC/pws_queries.h"

#include "engine/vrex.h"

int TUNNEL_GROUPS_uses_tunnel(uint32_t, uint32_t *group_id)
{
    DM_CHECK(group_id == NULL, ERROR);
    *group_id = 0;
    return OK;
}

int TUNNEL_GROUPS_check_group_exists(uint32_t, uint32_t *exists)
{
    DM_CHECK(exists == NULL, ERROR);
    *exists = 0;
    return OK;
}

// A group that does not exist has no PSN type and no primary tunnel.
int TUNNEL_GROUPS_get_psn_type(uint32_t, uint32_t *psn_type)
{
    DM_CHECK(psn_type == NULL, ERROR);
    return ERROR;
}

int TUNNEL_GROUPS_get_primary_tunnel_id(uint32_t, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    return ERROR;
}
