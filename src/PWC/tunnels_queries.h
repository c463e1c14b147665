// What the service OAM asks of the PSN tunnels: the lowest tunnel that uses an MA, 0 when
// none. 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

int TUNNELS_check_tunnel_ma_assigned(uint32_t ma_id, uint32_t *tunnel_id);
