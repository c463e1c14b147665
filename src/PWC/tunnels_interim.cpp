// The tunnel queries of a unit whose card has no tunnel table yet: no tunnel exists, so none
// uses an MA. The tunnel table replaces this file.
#include "PWC/tunnels_queries.h"

#include "engine/vrex.h"

int TUNNELS_check_tunnel_ma_assigned(uint32_t, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    *tunnel_id = 0;
    return OK;
}
