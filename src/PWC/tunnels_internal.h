// Inside the tunnel table: the tunnel's record as the host keeps it, the card messages of a
// tunnel, the row writes and the command table. Included by the table's own files only.
#pragma once

#include "PWC/tunnels_queries.h"

#include <cstdint>
#include <span>

struct MK_COMMAND;

#define TUNNELS_RECORD_SIZE 46
#define TUNNELS_MAC_ADDR_SIZE 6

struct tunnelParams {
    uint32_t tunnelId;
    uint32_t psnType;
    uint32_t vlanType;  // 0 none, 1 c-type, 2 s-type
    uint32_t sVid;
    uint32_t cVid;
    uint32_t pBits;
    uint32_t destIp;
    uint32_t nextHopIp;
    uint32_t tosDscp;
    uint32_t maId;
    uint8_t remoteMacAddr[TUNNELS_MAC_ADDR_SIZE];
    uint32_t srcMplsLabel;
    uint32_t dstMplsLabel;
    uint32_t mplsExp;
};

// An existing row's record (-1, logged, for an empty one).
int sTUNNELS_fill_tunnel_params_struct(ENTITY_ID id, uint32_t tunnel_id, tunnelParams *params);
// CREATE_PSN_TUNNEL (VALIDATE_PSN_TUNNEL when validating) from the record given, or from the
// row when none; a tunnel whose MA does not exist is not sent.
int sTUNNELS_send_create_message(ENTITY_ID id, uint32_t tunnel_id, const tunnelParams *params, int is_validation);
int sTUNNELS_send_delete_message(ENTITY_ID id, uint32_t tunnel_id);
// The row written with its id last (add), or cleared to these values with its id first.
int sTUNNELS_write_row(ENTITY_ID id, const tunnelParams &params, bool add);
std::span<const MK_COMMAND> TUNNELS_command_rows();
