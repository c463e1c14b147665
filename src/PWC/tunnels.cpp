// The card's PSN tunnel table: its 18 columns, the derived near end (the card's traffic
// address and its port's MAC) and the status asked of the card on every read, the 46-byte
// tunnel record, the queries of the other tables and the replay of every row.
#include "PWC/tunnels_internal.h"

#include "PWC/PWC.h"
#include "PWC/eth_port_pwc.h"
#include "PWC/pwc_table.h"
#include "PWC/soam.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

const char *const TUNNELS = "tunnels";
const char *const FILE_NAME = "../PWC/Tunnels.c";
// Row numbers and tunnel ids are the same thing here: tunnel 3 lives in row 3, and rows run from 1
// to ROWS inclusive. A row is in use when its "tunnel-id" column is not 0, so an empty row still
// has readable columns.
constexpr int ROWS = PSN_TUNNEL_ID_MAX;
constexpr uint32_t STATUS_SIZE = 10, LABEL_MIN = 16;

// Callers return this result directly as their own, so both helpers have to hand back something
// other than OK after logging.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

// Reads the stored value of one integer column. The text naming the column is built only on the
// failing path, so a successful read costs no string work.
int read_column(ENTITY_ID id, const char *column, int instance, uint32_t *value)
{
    if (DM_IntGetByName(id, column, instance, value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", instance, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}

// Looks the table up by path for the public queries that take no entity id. The caller's name is
// passed in so that the log shows which query failed.
int find_table(ENTITY_ID *id, const char *function)
{
    if (DM_EntityFind(TUNNELS_PATH, id) != OK)
        return check_line("DM_EntityFind(ENTITY_TUNNELS_PATH, &id) != OK", function, __LINE__);
    return OK;
}

// Tells whether a row holds a tunnel. A failed read counts as an empty row, so the status getters
// below then skip the card and go straight to the stored value.
bool row_exists(ENTITY_ID id, int instance)
{
    uint32_t stored = 0;
    return DM_IntGetByName(id, "tunnel-id", instance, &stored, DO_MEM) == OK && stored != 0;
}

// ---------------------------------------------------------------------------------------
// The derived columns

int source_ip_get(ENTITY_ID, int, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (PWC_get_traffic_ip_addr_subnet(value, nullptr) != OK)
        return unexpected("PWC_get_traffic_ip_addr_subnet(&ip, NULL)", __LINE__);
    return OK;
}

// Get hook of "source-mac-addr", the same for every row. The port fills the caller's buffer
// directly, so len must describe the real size of dst.
int source_mac_get(ENTITY_ID, int, int len, void *dst)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    if (ETH_PORT_PWC_get_port_mac_addr(static_cast<uint8_t *>(dst), len) != OK)
        return unexpected("ETH_PORT_PWC_get_port_mac_addr(data, len)", __LINE__);
    return OK;
}

// The tunnel's state fresh from the card: no cache.
int get_statuses(ENTITY_ID id, int instance)
{
    // Without a ready card the read of a status column fails for an existing tunnel; an old stored
    // value is not given out instead.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    uint8_t request[4], reply[STATUS_SIZE] = {};
    // The row number can go out as the tunnel id because the two are equal.
    be_put32(request, uint32_t(instance));
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, request, sizeof request, PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS, reply,
                                        sizeof reply, &status, PWC_REQUEST_POOL_GET) != OK)
        return check_line("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS, "
                          "&reply, sizeof(reply), &status, PWC_REQUEST_POOL_GET) != OK",
                          "sTUNNELS_get_statuses", __LINE__);
    // The exchange itself worked, but the card turned the request down. The stored columns keep
    // their earlier values.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, instance, status, PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS);
        return ERROR;
    }
    if (DM_BufferSetByName(id, "actual-remote-mac-addr", instance, 6, reply, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, ACTUAL_REMOTE_MAC_ADDR, instance, 6, mac, DO_MEM)", __LINE__);
    // The 10-byte reply is the MAC in bytes 0 to 5 followed by a 32-bit status in bytes 6 to 9.
    uint32_t card = be_get32(reply + 6);
    if (card > 1) {
        log_err("Invalid Operational Status retrieved from CARD: %d\n", int(card));
        return ERROR;
    }
    // The card's sense is the reverse of the column's: 0 from the card is stored as 1, which
    // oper_names shows as "up", and 1 is stored as 0, "down". Values above 1 were refused above.
    if (DM_IntSetByName(id, "oper-status", instance, card == 0 ? 1 : 0, DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, OPER_STATUS, instance, value, DO_MEM)", __LINE__);
    return OK;
}

// Get hook of "actual-remote-mac-addr". An existing tunnel is refreshed from the card first; an
// empty row answers from memory without any traffic.
int actual_remote_mac_get(ENTITY_ID id, int instance, int len, void *dst)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    if (row_exists(id, instance) && get_statuses(id, instance) != OK)
        return ERROR;
    // This has to read the stored value with DO_MEM. A read that went through the column's get
    // hook would enter this function again without end.
    if (DM_BufferGetByName(id, "actual-remote-mac-addr", instance, len, dst, DO_MEM) != OK)
        return unexpected("DM_BufferGetByName(id, ACTUAL_REMOTE_MAC_ADDR, instance, len, data, DO_MEM)", __LINE__);
    return OK;
}

// Get hook of "oper-status", working like the MAC getter above: refresh when the row is in use,
// then read the value that get_statuses just stored.
int oper_status_get(ENTITY_ID id, int instance, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (row_exists(id, instance) && get_statuses(id, instance) != OK)
        return ERROR;
    return read_column(id, "oper-status", instance, value);
}

// ---------------------------------------------------------------------------------------
// The replay

int send_config_to_card(ENTITY_ID id, int is_validation)
{
    const char *function = "sTUNNELS_send_config_to_card";
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s started\n", function);
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, function, __LINE__);
    // No lock was obtained here, so there is nothing to release. Every later exit, good or bad,
    // must unlock.
    if (user_data == nullptr)
        return ERROR;
    int sent = 0;
    for (int row = 1; row <= ROWS; row++) {
        uint32_t tunnel = 0;
        if (TUNNELS_get_id_by_instance(id, row, &tunnel) != OK) {
            check_line("err != OK", function, __LINE__);
            PWC_TABLE_unlock(user_data, function, __LINE__);
            return ERROR;
        }
        if (tunnel == 0)
            continue;
        // The null parameters make the sender read the stored row itself, so the card receives
        // what the table holds at this moment.
        if (sTUNNELS_send_create_message(id, tunnel, nullptr, is_validation) != OK) {
            PWC_TABLE_unlock(user_data, function, __LINE__);
            return ERROR;
        }
        sent++;
    }
    PWC_TABLE_unlock(user_data, function, __LINE__);
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s complete. %d records sent\n", function, sent);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The entity

const PWC_TABLE_DEF entity_def = {TUNNELS, FILE_NAME, PWC_MODULE_TUNNELS, &PWC_ENTITY_TREE::tunnels_id,
                                  send_config_to_card, sizeof(PWC_COMMON_USER_DATA)};

// An inhibited start is not an error: it returns OK but skips the closing init step.
int TUNNELS_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, entity_def, &inhibited) != OK)
        return ERROR;
    return inhibited ? OK : PWC_TABLE_init_done(id, entity_def);
}

// Receives the card's messages for this table. A foreign notification type is logged and still
// returns OK, while a wrong cookie or message type returns ERROR.
int TUNNELS_Notification(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_SYNC)
        return OK;  // a waiter's marker that the queue got this far
    if (type != NOTIFY_COMM) {
        PWC_COMMON_entity_log(id, "\"TUNNELS_Notification: invalid notification type %d.\\n\"", type);
        return OK;
    }
    if (cookie != COM_DATA_IND) {
        PWC_COMMON_entity_log(id, "\"TUNNELS_Notification: invalid cookie %d.\\n\"", int(cookie));
        return ERROR;
    }
    auto *comm = static_cast<COM_NOTIFY_DATA *>(data);
    uint32_t message_type = 0;
    // When the begin step fails, the matching end step is not called. Once it succeeds, both
    // branches below must reach PWC_COMMON_end_receive_handler, which is why the unknown type sets
    // rc instead of returning.
    if (PWC_COMMON_begin_receive_handler(id, comm, &message_type) != OK)
        return ERROR;
    int rc = OK;
    // The range test relies on the PSN tunnel message types having consecutive numbers, with
    // create as the lowest and the status query as the highest. A new type for this table must
    // fall inside that range or its replies are rejected.
    if (message_type >= PWC_MSG_TYPE_CREATE_PSN_TUNNEL && message_type <= PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS) {
        rc = PWC_COMMON_response_handler(id, comm);
    } else {
        PWC_COMMON_entity_log(id, "\"TUNNELS_Notification: invalid PWC message type (%d) received.\\n\"",
                              int(message_type));
        rc = ERROR;
    }
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

// A name's position is the stored number, so the order matters: "mpls" is last, just as
// PSN_TYPE_MPLS is the highest type the create message accepts. Reordering these lists would
// change the meaning of stored rows.
const char *const psn_names[] = {"udpip", "ethernet", "mpls"};
const char *const vlan_names[] = {"none", "c-type", "s-type"};
const char *const oper_names[] = {"down", "up"};
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, ROWS, 0, 0, nullptr, 0, nullptr};
// An MPLS label has 20 bits, so the top value is 1048575. Labels 0 to 15 are reserved by the MPLS
// standard, hence the start at 16.
const DM_INT_DESC label_desc = {nullptr, nullptr, nullptr, LABEL_MIN, LABEL_MIN, 1048575, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC three_bits_desc = {nullptr, nullptr, nullptr, 0, 0, 7, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC psn_desc = {nullptr, nullptr, nullptr, PSN_TYPE_ETHERNET, 0, 0, 0, NAMES(psn_names), 0, nullptr};
const DM_INT_DESC vlan_type_desc = {nullptr, nullptr, nullptr, 1, 0, 0, 0, NAMES(vlan_names), 0, nullptr};
// VLAN id 4095 is reserved in 802.1Q, so the range ends at 4094.
const DM_INT_DESC vid_desc = {nullptr, nullptr, nullptr, 0, 0, 4094, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC ip_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// DSCP is a six-bit field, which gives 0 to 63.
const DM_INT_DESC tos_desc = {nullptr, nullptr, nullptr, 0, 0, 63, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC ma_desc = {nullptr, nullptr, nullptr, 0, 0, SOAM_MA_ID_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC source_ip_desc = {nullptr, source_ip_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC oper_desc = {nullptr, oper_status_get, nullptr, 0, 0, 0, 0, NAMES(oper_names), 0, nullptr};
#undef NAMES
const uint8_t no_mac[6] = {};
const DM_BUFFER_DESC mac_desc = {6, nullptr, nullptr, nullptr, no_mac, 0, nullptr};
const DM_BUFFER_DESC source_mac_desc = {6, nullptr, source_mac_get, nullptr, no_mac, 0, nullptr};
const DM_BUFFER_DESC actual_mac_desc = {6, nullptr, actual_remote_mac_get, nullptr, no_mac, 0, nullptr};

// P marks the columns that are stored and persisted; H marks those answered by a get hook. The
// four H columns, source address, source MAC, actual remote MAC and operational status, are
// derived and so are not persisted.
constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;
constexpr int RO = RO_LVL;
const MK_PARAM param_rows[] = {
    MK_Int("tunnel-id", "PSN Tunnel Id", P, RO, &id_desc, ROWS),
    MK_Int("source-mpls-label", "Source MPLS Label", P, RO, &label_desc, ROWS),
    MK_Int("dest-mpls-label", "Destination MPLS Label", P, RO, &label_desc, ROWS),
    MK_Int("mpls-exp", "MPLS Experimental bits", P, RO, &three_bits_desc, ROWS),
    MK_Int("psn-type", "Type of this PSN tunnel", P, RO, &psn_desc, ROWS),
    MK_Int("vlan-type", "VLAN type supported by this PSN tunnel", P, RO, &vlan_type_desc, ROWS),
    MK_Int("s-vid", "PSN Tunnel S-VLAN Id", P, RO, &vid_desc, ROWS),
    MK_Int("c-vid", "PSN Tunnel C-VLAN Id", P, RO, &vid_desc, ROWS),
    MK_Int("p-bits", "PSN Tunnel P-bits", P, RO, &three_bits_desc, ROWS),
    MK_Viewer(MK_Int("dest-ip-addr", "Destination IP address for UDP/IP tunnel", P, RO, &ip_desc, ROWS), DM_ip_viewer),
    MK_Viewer(MK_Int("next-hop-ip", "Next hop IP address for UDP/IP tunnel", P, RO, &ip_desc, ROWS), DM_ip_viewer),
    MK_Int("tos-dscp", "PSN Tunnel ToS (DSCP)", P, RO, &tos_desc, ROWS),
    MK_Int("ma-id", "Maintenance Association Id", P, RO, &ma_desc, ROWS),
    MK_Viewer(MK_Buffer("remote-mac-addr", "Remote MAC Address for this PSN tunnel", P, RO, &mac_desc, ROWS),
              PWC_COMMON_mac_addr_viewer),
    MK_Viewer(MK_Int("source-ip-addr", "Source IP address for this tunnel", H, RO, &source_ip_desc, ROWS),
              DM_ip_viewer),
    MK_Viewer(MK_Buffer("source-mac-addr", "Source MAC Address for this PSN tunnel", H, RO, &source_mac_desc, ROWS),
              PWC_COMMON_mac_addr_viewer),
    MK_Viewer(MK_Buffer("actual-remote-mac-addr", "Actual Remote MAC Address for this PSN tunnel", H, RO,
                        &actual_mac_desc, ROWS),
              PWC_COMMON_mac_addr_viewer),
    MK_Int("oper-status", "Operational Status", H, RO, &oper_desc, ROWS),
};

}  // namespace

// Collects a stored row into a tunnelParams for the create message. A missing tunnel is an error
// here, and params is cleared only after the row is known to exist. A read that fails later leaves
// it partly filled, so use it only after OK.
int sTUNNELS_fill_tunnel_params_struct(ENTITY_ID id, uint32_t tunnel_id, tunnelParams *params)
{
    DM_CHECK(params == NULL, ERROR);
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (TUNNELS_get_instance_by_id(id, tunnel_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return check_line("instance == PWC_COMMON_INVALID_INSTANCE", "sTUNNELS_fill_tunnel_params_struct", __LINE__);
    *params = {};
    params->tunnelId = tunnel_id;
    // Pairs each column with the struct member it fills, so a new plain integer column needs one
    // more line here and a matching one in sTUNNELS_write_row.
    const struct {
        const char *column;
        uint32_t tunnelParams::*field;
    } columns[] = {{"psn-type", &tunnelParams::psnType},   {"vlan-type", &tunnelParams::vlanType},
                   {"s-vid", &tunnelParams::sVid},         {"c-vid", &tunnelParams::cVid},
                   {"p-bits", &tunnelParams::pBits},       {"dest-ip-addr", &tunnelParams::destIp},
                   {"next-hop-ip", &tunnelParams::nextHopIp}, {"tos-dscp", &tunnelParams::tosDscp},
                   {"ma-id", &tunnelParams::maId}};
    for (const auto &c : columns)
        if (read_column(id, c.column, instance, &(params->*c.field)) != OK)
            return ERROR;
    if (DM_BufferGetByName(id, "remote-mac-addr", instance, 6, params->remoteMacAddr, DO_MEM) != OK)
        return unexpected("DM_BufferGetByName(id, REMOTE_MAC_ADDR, instance, 6, mac, DO_MEM)", __LINE__);
    // The MPLS columns are read for every tunnel type; the create message decides whether they are
    // sent.
    if (read_column(id, "source-mpls-label", instance, &params->srcMplsLabel) != OK ||
        read_column(id, "dest-mpls-label", instance, &params->dstMplsLabel) != OK ||
        read_column(id, "mpls-exp", instance, &params->mplsExp) != OK)
        return ERROR;
    return OK;
}

// Builds the 46-byte record and waits for the card's verdict. Passing parameters lets a caller
// send values that are not in the table; passing null sends the stored row. The id in the record
// comes from tunnel_id, not from the struct.
int sTUNNELS_send_create_message(ENTITY_ID id, uint32_t tunnel_id, const tunnelParams *given, int is_validation)
{
    tunnelParams row;
    if (given == nullptr) {
        if (sTUNNELS_fill_tunnel_params_struct(id, tunnel_id, &row) != OK)
            return unexpected("sTUNNELS_fill_tunnel_params_struct(id, tunnel_id, &params)", __LINE__);
        given = &row;
    }
    const tunnelParams &t = *given;
    // Fields are put at fixed byte offsets because some are unaligned, such as the 32-bit
    // destination address at 18 and the 16-bit MA id at 27. A plain struct copy could add padding
    // and would use the host's byte order. Whatever is not set below goes out as zero.
    uint8_t record[TUNNELS_RECORD_SIZE] = {};
    be_put32(record, tunnel_id);
    if (t.psnType > PSN_TYPE_MPLS) {
        log_err("Invalid PSN Tunnel type: %d", int(t.psnType));
        return ERROR;
    }
    be_put32(record + 4, t.psnType);
    // Labels and experimental bits fill the tail, bytes 37 to 45, only for an MPLS tunnel. For the
    // other types these nine bytes stay zero even if the row holds labels.
    if (t.psnType == PSN_TYPE_MPLS) {
        be_put32(record + 37, t.srcMplsLabel);
        be_put32(record + 41, t.dstMplsLabel);
        record[45] = uint8_t(t.mplsExp);
    }
    be_put32(record + 8, t.vlanType);
    be_put16(record + 12, uint16_t(t.sVid));
    be_put16(record + 14, uint16_t(t.cVid));
    be_put16(record + 16, uint16_t(t.pBits));
    be_put32(record + 18, t.destIp);
    be_put32(record + 22, t.nextHopIp);
    record[26] = uint8_t(t.tosDscp);
    be_put16(record + 27, uint16_t(t.maId));
    // A tunnel with a maintenance association also carries the id of its local MEP in bytes 29 and
    // 30. If the association has no local MEP, the call fails before anything is sent. With an MA
    // id of 0 those bytes stay zero.
    if (t.maId != 0) {
        uint32_t mep = 0, exists = 0;
        if (SOAM_get_local_mep_by_maid(t.maId, &mep, &exists) != OK)
            return unexpected("SOAM_get_local_mep_by_maid(maId, &localMepId, &result)", __LINE__);
        if (exists == 0)
            return check_line("result == FALSE", "sTUNNELS_send_create_message", __LINE__);
        be_put16(record + 29, uint16_t(mep));
    }
    std::memcpy(record + 31, t.remoteMacAddr, 6);
    uint32_t type = is_validation ? PWC_MSG_TYPE_VALIDATE_PSN_TUNNEL : PWC_MSG_TYPE_CREATE_PSN_TUNNEL, status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, record, sizeof record, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, NULL, 0, &status, "
                          "PWC_REQUEST_POOL_SET)",
                          __LINE__);
    // Reaching this point means the card answered; any status but OK is its refusal and is
    // analysed for the log under the message type used.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, 0, status, type);
        return ERROR;
    }
    return OK;
}

// The delete message has the same 46-byte size as the create message, but only the id is filled
// in.
int sTUNNELS_send_delete_message(ENTITY_ID id, uint32_t tunnel_id)
{
    uint8_t record[TUNNELS_RECORD_SIZE] = {};
    be_put32(record, tunnel_id);
    return PWC_TABLE_send(id, int(tunnel_id), record, sizeof record, PWC_MSG_TYPE_DELETE_PSN_TUNNEL);
}

// Writes a tunnel's columns into its row, for an add or for clearing it. The row is taken from
// t.tunnelId, so that field must hold the real id even when the other values are meant to empty
// the row.
int sTUNNELS_write_row(ENTITY_ID id, const tunnelParams &t, bool add)
{
    int row = int(t.tunnelId);
    auto write = [&](const char *column, uint32_t value) {
        if (DM_IntSetByName(id, column, row, value, PWC_PARAM_COMMAND_FLAGS) != OK)
            return check_line((std::string("DM_IntSetByName(id, ") + column + ", instance, value, flags) != OK").c_str(),
                              "sTUNNELS_save_tunnel_params", __LINE__);
        return OK;
    };
    // "tunnel-id" is what makes a row exist, so it is cleared first on a removal and set last on
    // an add. A reader then never finds an id on a half-written row, and an add that fails midway
    // leaves the row counted as empty.
    if (!add && write("tunnel-id", 0) != OK)
        return ERROR;
    const struct {
        const char *column;
        uint32_t value;
    } columns[] = {{"psn-type", t.psnType},   {"vlan-type", t.vlanType},    {"s-vid", t.sVid},
                   {"c-vid", t.cVid},         {"p-bits", t.pBits},          {"dest-ip-addr", t.destIp},
                   {"next-hop-ip", t.nextHopIp}, {"tos-dscp", t.tosDscp},   {"ma-id", t.maId}};
    for (const auto &c : columns)
        if (write(c.column, c.value) != OK)
            return ERROR;
    if (DM_BufferSetByName(id, "remote-mac-addr", row, 6, t.remoteMacAddr, PWC_PARAM_COMMAND_FLAGS) != OK)
        return check_line("DM_BufferSetByName(id, REMOTE_MAC_ADDR, instance, 6, mac, flags) != OK",
                          "sTUNNELS_save_tunnel_params", __LINE__);
    if (write("source-mpls-label", t.srcMplsLabel) != OK || write("dest-mpls-label", t.dstMplsLabel) != OK ||
        write("mpls-exp", t.mplsExp) != OK)
        return ERROR;
    return add ? write("tunnel-id", t.tunnelId) : OK;
}

// Registers the type first, since the columns and commands are then attached to it by name. Any
// failing step ends the registration with ERROR.
int TUNNELS_create_entity()
{
    if (MK_CreateType({TUNNELS, "PSN Tunnels", TUNNELS_init, PWC_TABLE_terminate, nullptr, TUNNELS_Notification}, {}) !=
        OK) {
        log_err("ERROR in Tunnels_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    if (MK_CreateRows(TUNNELS, {{param_rows, {}, {}}}) != OK) {
        log_err("ERROR in TUNNELS_create_entity() - failed to Tunnels_create_params \n");
        return ERROR;
    }
    if (MK_CreateRows(TUNNELS, {{{}, {}, TUNNELS_command_rows()}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(TUNNELS, {"show-tunnel-by-id"}) != OK) {
        log_err("ERROR in TUNNELS_create_entity() - failed to Tunnels_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

int TUNNELS_create_instance(ENTITY_ID parent)
{
    // Kept as an int so that it can be compared with ERROR; ENTITY_ID is unsigned. The caller gets
    // the failure value unchanged.
    int id = DM_CreateInstance(TUNNELS, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", TUNNELS);
    return id;
}

// Separates three outcomes: an id outside the range is an ERROR, an unused id returns OK with
// PWC_COMMON_INVALID_INSTANCE, and a used one returns its own number. For id 3, a stored 3 gives
// instance 3 and a stored 0 gives the invalid instance. Callers must check both the result and the
// instance.
int TUNNELS_get_instance_by_id(ENTITY_ID id, uint32_t tunnel_id, int *instance)
{
    DM_CHECK(instance == NULL, ERROR);
    if (tunnel_id < 1 || tunnel_id > PSN_TUNNEL_ID_MAX)
        return check_line("IS_BETWEEN(PSN_TUNNEL_ID_MIN, PSN_TUNNEL_ID_MAX, tunnel_id) == FALSE",
                          "TUNNELS_get_instance_by_id", __LINE__);
    uint32_t stored = 0;
    if (read_column(id, "tunnel-id", int(tunnel_id), &stored) != OK)
        return ERROR;
    *instance = stored != 0 ? int(tunnel_id) : PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// Gives 0 with OK for an empty row, which the replay uses to skip it.
int TUNNELS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    return read_column(id, "tunnel-id", instance, tunnel_id);
}

// An id out of range fails instead of reporting 0, and *exists is left untouched on failure.
int TUNNELS_check_tunnel_exists(uint32_t tunnel_id, uint32_t *exists)
{
    DM_CHECK(exists == NULL, ERROR);
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (find_table(&id, "TUNNELS_check_tunnel_exists") != OK || TUNNELS_get_instance_by_id(id, tunnel_id, &instance) != OK)
        return ERROR;
    *exists = instance != PWC_COMMON_INVALID_INSTANCE ? 1 : 0;
    return OK;
}

// Finds the lowest tunnel using a maintenance association, or 0 when there is none. Since 0 in
// "ma-id" means no association, asking for ma_id 0 would return the first tunnel without one.
int TUNNELS_check_tunnel_ma_assigned(uint32_t ma_id, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    ENTITY_ID id = 0;
    if (find_table(&id, "TUNNELS_check_tunnel_ma_assigned") != OK)
        return ERROR;
    *tunnel_id = 0;
    for (int row = 1; row <= ROWS; row++) {
        uint32_t stored = 0, ma = 0;
        if (read_column(id, "tunnel-id", row, &stored) != OK || read_column(id, "ma-id", row, &ma) != OK)
            return ERROR;
        // The stored id is tested too, because an empty row can still hold a value in "ma-id".
        if (stored != 0 && ma == ma_id) {
            *tunnel_id = stored;
            return OK;
        }
    }
    return OK;
}

// Unlike the existence query, this treats an unused id as an error, since there is no type to
// report.
int TUNNELS_get_psn_type(uint32_t tunnel_id, uint32_t *psn_type)
{
    DM_CHECK(psn_type == NULL, ERROR);
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (find_table(&id, "TUNNELS_get_psn_type") != OK || TUNNELS_get_instance_by_id(id, tunnel_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return check_line("instance == PWC_COMMON_INVALID_INSTANCE", "TUNNELS_get_psn_type", __LINE__);
    return read_column(id, "psn-type", instance, psn_type);
}

// A tunnel that does not exist makes this fail; a result of 0 means that the tunnel exists with
// another type.
int TUNNELS_has_psn_type(uint32_t tunnel_id, uint32_t psn_type, uint32_t *result)
{
    DM_CHECK(result == NULL, ERROR);
    uint32_t type = 0;
    if (TUNNELS_get_psn_type(tunnel_id, &type) != OK)
        return ERROR;
    *result = type == psn_type ? 1 : 0;
    return OK;
}
