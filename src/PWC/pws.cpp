// The pseudowire table "/interfaces/pwc/pws": 64 pseudowires, each carrying a TDM port or a
// DS0 bundle over a PSN tunnel or a tunnel group, and only the enabled ones on the card. The
// columns, the row reads and the queries of the other tables, the sizes a pseudowire takes on
// the card's Ethernet port, its 106-byte create record, the replay and the entity; the
// commands are in pws_commands.cpp, the monitoring on its own side.
#include "PWC/pws.h"

#include "PWC/PWC.h"
#include "PWC/ds0_bundles.h"
#include "PWC/eth_port_pwc.h"
#include "PWC/pw_profiles.h"
#include "PWC/tunnels_queries.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"

#include <iterator>
#include <string>

namespace {

const char *const PWS = "pws";
// The comparison in PWS_notifications casts the incoming type the same way, so both sides are
// 4294967282. Being unsigned and beyond the range of int, this value cannot be a case label of the
// switch on an int and is tested in its default branch.
constexpr uint32_t NOTIFY_PW_15MIN_END = uint32_t(-14);

int unexpected(const char *call, int line) { return PWS_unexpected(call, line); }
int check_line(const char *condition, const char *function, int line)
{
    return PWS_check_line(condition, function, line);
}

// The queries called by other tables are given no entity id, so they look the table up by its path
// on each call. A failed lookup is logged under the name of the query that asked.
int find_table(ENTITY_ID *id, const char *function)
{
    if (DM_EntityFind(PWS_PATH, id) != OK)
        return check_line("DM_EntityFind(ENTITY_PWS_PATH, &pws_id) != OK", function, __LINE__);
    return OK;
}

// The columns of a row the queries look at.
struct Row {
    // Two of these columns need a second one to be understood: pw_type tells whether
    // port_or_bundle is a port or a bundle, and protection tells whether tunnel_or_group is a
    // tunnel or a group. A pw_id of 0 marks an empty row.
    uint32_t pw_id, pw_type, psn_type, port_or_bundle, profile, protection, tunnel_or_group, src, cr_master, admin;
};

// Reads the columns in turn with the caller's flags and stops at the first failure, which PWS_read
// has logged; the remaining fields then keep their old values. The destination column is not among
// them, so sPWS_fill_pw_params_struct reads it separately.
int read_row(ENTITY_ID id, int instance, Row *r, uint32_t flags)
{
    const struct {
        const char *column;
        uint32_t Row::*field;
    } columns[] = {{"pw-id", &Row::pw_id},
                   {"pw-type", &Row::pw_type},
                   {"psn-type", &Row::psn_type},
                   {"tdm-port-or-ds0bundle", &Row::port_or_bundle},
                   {"pw-profile-id", &Row::profile},
                   {"psn-tunnel-protection", &Row::protection},
                   {"psn-tunnel-or-group-id", &Row::tunnel_or_group},
                   {"src-udp-port-or-ecid", &Row::src},
                   {"cr-master", &Row::cr_master},
                   {"admin", &Row::admin}};
    for (const auto &c : columns)
        if (PWS_read(id, c.column, instance, &(r->*c.field), flags) != OK)
            return ERROR;
    return OK;
}

// The lowest existing pseudowire whose row matches, 0 when none.
template <class Match> int walk(const char *function, uint32_t *pw_id, uint32_t flags, Match match)
{
    // The rows are visited upwards and the first match ends the walk. The result is set to 0
    // before the table is looked up, so a failed walk also leaves 0 there, and only the return
    // value tells a failure from no match.
    DM_CHECK(pw_id == NULL, ERROR);
    *pw_id = 0;
    ENTITY_ID id = 0;
    if (find_table(&id, function) != OK)
        return ERROR;
    for (int row = 1; row <= NUM_PWS; row++) {
        Row r{};
        if (read_row(id, row, &r, flags) != OK)
            return ERROR;
        // Empty rows are dropped before the match runs, so the match functions below need not test
        // for existence.
        if (r.pw_id != 0 && match(r)) {
            *pw_id = r.pw_id;
            return OK;
        }
    }
    return OK;
}

// Whatever is not E1 SAToP counts as a bundle type, so a new pseudowire type falls on the bundle
// side unless this test is changed.
bool is_bundle_type(uint32_t pw_type) { return pw_type != PW_TYPE_E1_SATOP; }

// The TDM port of a pseudowire's type and column 4.
int port_of(uint32_t pw_type, uint32_t port_or_bundle, uint32_t *port)
{
    if (!is_bundle_type(pw_type)) {
        *port = port_or_bundle;
        return OK;
    }
    // For the bundle types column 4 holds a bundle number, and the port is the one that bundle
    // belongs to.
    if (DS0_BUNDLES_get_port_id_by_bundle_id(port_or_bundle, port) != OK)
        return unexpected("DS0_BUNDLES_get_port_id_by_bundle_id(bundle_id, &port_id)", __LINE__);
    return OK;
}

// The tunnel of a protection setting and column 7.
int tunnel_of(uint32_t protection, uint32_t tunnel_or_group, uint32_t *tunnel)
{
    if (protection != PWC_PARAM_ENABLE) {
        *tunnel = tunnel_or_group;
        return OK;
    }
    // A protected pseudowire names a group, and the group's primary tunnel stands for it wherever
    // a single tunnel is needed.
    if (TUNNEL_GROUPS_get_primary_tunnel_id(tunnel_or_group, tunnel) != OK)
        return unexpected("TUNNEL_GROUPS_get_primary_tunnel_id(group_id, &tunnel_id)", __LINE__);
    return OK;
}

// One pseudowire's rate on the card's Ethernet port in kbit/s.
int pw_bandwidth_kbps(ENTITY_ID id, uint32_t pw_type, uint32_t port_or_bundle, uint32_t profile, uint32_t tunnel,
                      uint32_t *kbps)
{
    // Multiplies the packets per second by the packet size. With 8 frames a packet, SAToP over
    // UDP/IP without RTP: 8000 / 8 = 1000 packets of 74 + 256 = 330 bytes, so 1000 * 330 / 1000 *
    // 8 = 2640 kbit/s. The division comes before the multiplication by 8, so the result is cut
    // down to a whole multiple of 8.
    uint32_t frames = 0, bytes = 0;
    if (PW_PROFILES_get_payload_size(profile, &frames) != OK)
        return unexpected("PW_PROFILES_get_payload_size(profile_id, &payload_size)", __LINE__);
    // The packet rate below divides by this number, so zero has to end here.
    if (frames == 0)
        return check_line("payload_size == 0", "PWS_check_used_bandwidth", __LINE__);
    if (sPWS_calculate_pw_packet_size(id, pw_type, port_or_bundle, profile, tunnel, frames, &bytes) != OK)
        return ERROR;
    // A remainder counts as one more packet, so the rate is not underestimated: 48 frames give 166
    // and a rest of 32, hence 167 packets.
    uint32_t packets = 8000 / frames + (8000 % frames != 0 ? 1 : 0);
    *kbps = packets * bytes / 1000 * 8;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The replay

int send_row(ENTITY_ID id, int row, int is_validation)
{
    // An empty or disabled row is skipped with 0 and does not end the replay. Passing no
    // parameters makes sPWS_send_create_message read the row itself, and the row number can serve
    // as the pseudowire id because the two are the same number in this table.
    uint32_t enabled = 0;
    if (PWS_row_is_enabled(id, row, &enabled) != OK)
        return -1;
    if (enabled == 0)
        return 0;
    return sPWS_send_create_message(id, uint32_t(row), nullptr, is_validation) == OK ? 1 : -1;
}

int send_config_to_card(ENTITY_ID id, int is_validation)
{
    return PWC_TABLE_replay(id, "sPWS_send_config_to_card", NUM_PWS, is_validation, send_row);
}

// ---------------------------------------------------------------------------------------
// The entity

const PWC_TABLE_DEF entity_def = {PWS, PWS_FILE_NAME, PWC_MODULE_PWS, &PWC_ENTITY_TREE::pws_id, send_config_to_card,
                                  sizeof(PWS_USER_DATA)};

// The monitoring is started between the two common steps, the place the table kit leaves for a
// table's own start-up work.
int PWS_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, entity_def, &inhibited) != OK)
        return ERROR;
    // Without the card this is a normal end: no monitoring is started and PWC_TABLE_init_done is
    // not called.
    if (inhibited)
        return OK;
    if (PWS_monitoring_init(id) != OK)
        return ERROR;
    return PWC_TABLE_init_done(id, entity_def);
}

int PWS_terminate(ENTITY_ID id)
{
    // An inhibited table has no user data and never started its monitoring, so there is nothing to
    // stop. Otherwise the monitoring ends before the common part, the reverse of the start.
    if (DM_GetUserData(id) != nullptr)
        PWS_monitoring_terminate(id);
    return PWC_TABLE_terminate(id);
}

// A reply of one of these types goes to the requester waiting for it and not to a report handler.
// A new request of this table that waits for its reply needs its type added here.
const uint32_t reply_types[] = {PWC_MSG_TYPE_CREATE_PW, PWC_MSG_TYPE_DELETE_PW, PWC_MSG_TYPE_VALIDATE_PW,
                                PWC_MSG_TYPE_GET_PW_STATISTICS, PWC_MSG_TYPE_GET_PW_STATUS};

int PWS_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    switch (type) {
    // The frame belongs to the called function from here on and is released there whatever the
    // result, so data must not be touched afterwards.
    case NOTIFY_COMM: return PWC_TABLE_notify_frame(id, cookie, data, "PWS", reply_types, PWS_monitoring_reports());
    case NOTIFY_SET: return PWS_monitoring_param_set(id, cookie);
    case NOTIFY_SYNC: return OK;
    default:
        if (uint32_t(type) == NOTIFY_PW_15MIN_END)
            return sPWS_PW_PM_15_expired(id, "pw-pm-15");
        return PWC_TABLE_invalid_notification(id, type);
    }
}

const char *const pw_type_names[] = {"e1-satop", "cespsn", "cas-cespsn"};
const char *const psn_names[] = {"udpip", "ethernet", "mpls"};
const char *const enable_names[] = {"enable", "disable"};
// Expands to an array's length followed by the array, filling two neighbouring fields of
// DM_INT_DESC, so a name added to a list is counted by itself.
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, PW_ID_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC pw_type_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(pw_type_names), 0, nullptr};
const DM_INT_DESC psn_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(psn_names), 0, nullptr};
const DM_INT_DESC port_desc = {nullptr, nullptr, nullptr, 0, 0, 496, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC profile_desc = {nullptr, nullptr, nullptr, 0, 0, 64, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC enable_desc = {nullptr, nullptr, nullptr, PWC_PARAM_DISABLE, PWC_PARAM_ENABLE, 0, 0,
                                 NAMES(enable_names), 0, nullptr};
const DM_INT_DESC tunnel_desc = {nullptr, nullptr, nullptr, 0, 0, 128, 0, 0, nullptr, 0, nullptr};
// One range serves the UDP ports, ECIDs and MPLS labels that share these columns. Its top, 1048575
// or 2^20 - 1, is the largest 20-bit MPLS label, so the narrower UDP port range is not enforced by
// this descriptor.
const DM_INT_DESC psn_id_desc = {nullptr, nullptr, nullptr, 0, 0, 1048575, 0, 0, nullptr, 0, nullptr};
#undef NAMES

// Each column below is persistent and has one instance per pseudowire.
constexpr uint32_t P = PARAM_PERSISTANCE;
constexpr int N = NUM_PWS;
// creator is the ending of the name that PWS_create_entity logs when this column cannot be
// created.
struct ColumnRow {
    MK_PARAM row;
    const char *creator;
};
// The names must match the strings given to PWS_read in this file. They are looked up at run time,
// so a column renamed in one place only still compiles and then fails on its first read.
const ColumnRow column_rows[] = {
    {MK_Int("pw-id", "PW Id", P, RO_LVL, &id_desc, N), "PW_ID"},
    {MK_Int("pw-type", "The emulated service to be carried over the PW", P, RO_LVL, &pw_type_desc, N), "PW_TYPE"},
    {MK_Int("psn-type", "PSN type that the PW uses over the network", P, RO_LVL, &psn_desc, N), "PSN_TYPE"},
    {MK_Int("tdm-port-or-ds0bundle", "TDM port number for SATOP or DS0 bundle id for CESoPSN PW service.", P, RO_LVL,
            &port_desc, N),
     "TDM_PORT_OR_DS0BUNDLE"},
    {MK_Int("pw-profile-id", "TDM profile id for this PW.", P, RO_LVL, &profile_desc, N), "PW_PROFILE_ID"},
    {MK_Int("psn-tunnel-protection", "Indicates whether the PSN tunnel protection is supported for this PW.", P,
            RO_LVL, &enable_desc, N),
     "PSN_TUNNEL_PROTECTION"},
    {MK_Int("psn-tunnel-or-group-id", "PSN tunnel or PSN tunnel protection group id for this PW.", P, RO_LVL,
            &tunnel_desc, N),
     "PSN_TUNNEL_OR_GROUP_ID"},
    {MK_Int("src-udp-port-or-ecid",
            "Source UDP Port for UDP IP tunnel or ECID for Ethernet tunnel or Label for MPLS tunnel", P, RO_LVL,
            &psn_id_desc, N),
     "SRC_UDP_PORT_OR_ECID"},
    {MK_Int("dst-udp-port-or-ecid",
            "Destination UDP Port for UDP IP tunnel or ECID for Ethernet tunnel or Label for MPLS tunnel", P, RO_LVL,
            &psn_id_desc, N),
     "DST_UDP_PORT_OR_ECID"},
    {MK_Int("cr-master", "Clock Reference master PW", P, RO_LVL, &enable_desc, N), "CR_MASTER"},
    {MK_Int("admin", "Admin status", P, RO_LVL, &enable_desc, N), "ADMIN"},
};

}  // namespace

int PWS_unexpected(const char *call, int line) { return PWC_TABLE_unexpected(PWS_FILE_NAME, call, line); }

int PWS_check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(PWS_FILE_NAME, condition, function, line);
}

// The description of the call is put together only on failure, so a good read costs no string. The
// temporary string lives until the logging call has returned, which keeps its c_str() valid there.
int PWS_read(ENTITY_ID id, const char *column, int instance, uint32_t *value, uint32_t flags)
{
    if (DM_IntGetByName(id, column, instance, value, flags) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", instance, &value, flags)").c_str(),
                          __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Rows

int PWS_get_instance_by_id(ENTITY_ID id, uint32_t pw_id, int *instance)
{
    DM_CHECK(instance == NULL, ERROR);
    if (pw_id < PW_ID_MIN || pw_id > PW_ID_MAX)
        return ERROR;
    uint32_t stored = 0;
    if (PWS_get_id_by_instance(id, int(pw_id), &stored) != OK)
        return ERROR;
    *instance = stored != 0 ? int(pw_id) : PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// An empty row gives OK with 0, which is not a failure.
int PWS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *pw_id)
{
    DM_CHECK(pw_id == NULL, ERROR);
    return PWS_read(id, "pw-id", instance, pw_id, DO_DEF);
}

// Here a missing pseudowire is a logged failure and not an answer, since the caller needs a
// complete set of parameters.
int sPWS_fill_pw_params_struct(ENTITY_ID id, uint32_t pw_id, PWS_PW_PARAMS *params)
{
    DM_CHECK(params == NULL, ERROR);
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (PWS_get_instance_by_id(id, pw_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return check_line("instance == PWC_COMMON_INVALID_INSTANCE", "sPWS_fill_pw_params_struct", __LINE__);
    Row r{};
    uint32_t dst = 0;
    // The destination is read apart from the other columns and joins them in the list below, whose
    // order has to follow the members of PWS_PW_PARAMS.
    if (read_row(id, instance, &r, DO_DEF) != OK || PWS_read(id, "dst-udp-port-or-ecid", instance, &dst, DO_DEF) != OK)
        return ERROR;
    *params = {r.pw_id, r.pw_type, r.psn_type, r.port_or_bundle, r.profile, r.protection, r.tunnel_or_group, r.src,
               dst,     r.cr_master, r.admin};
    return OK;
}

// Both columns are needed: an empty row counts as disabled whatever its admin column holds.
int PWS_row_is_enabled(ENTITY_ID id, int instance, uint32_t *enabled)
{
    DM_CHECK(enabled == NULL, ERROR);
    uint32_t pw_id = 0, admin = PWC_PARAM_DISABLE;
    if (PWS_read(id, "pw-id", instance, &pw_id, DO_MEM) != OK || PWS_read(id, "admin", instance, &admin, DO_MEM) != OK)
        return ERROR;
    *enabled = pw_id != 0 && admin == PWC_PARAM_ENABLE ? 1 : 0;
    return OK;
}

int PWS_any_enabled(ENTITY_ID id, uint32_t *any)
{
    DM_CHECK(any == NULL, ERROR);
    *any = 0;
    // *any is the result and the loop's end condition at once, so the scan stops at the first
    // enabled row. A failed read leaves it at 0.
    for (int row = 1; row <= NUM_PWS && *any == 0; row++)
        if (PWS_row_is_enabled(id, row, any) != OK)
            return ERROR;
    return OK;
}

// Takes a row number and gives the tunnel the pseudowire really names, or for a protected one the
// primary tunnel of its group.
int PWS_get_tunnel_id_assigned(ENTITY_ID id, int instance, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    uint32_t protection = PWC_PARAM_DISABLE, tunnel_or_group = 0;
    if (PWS_read(id, "psn-tunnel-protection", instance, &protection, DO_DEF) != OK ||
        PWS_read(id, "psn-tunnel-or-group-id", instance, &tunnel_or_group, DO_DEF) != OK)
        return ERROR;
    return tunnel_of(protection, tunnel_or_group, tunnel_id);
}

// ---------------------------------------------------------------------------------------
// The queries of the other tables

int PWS_pw_exists(uint32_t pw_id, uint32_t *exists)
{
    DM_CHECK(exists == NULL, ERROR);
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (find_table(&id, "PWS_pw_exists") != OK || PWS_get_instance_by_id(id, pw_id, &instance) != OK)
        return ERROR;
    *exists = instance != PWC_COMMON_INVALID_INSTANCE ? 1 : 0;
    return OK;
}

int PWS_check_pw_exists_and_enabled_by_id(uint32_t pw_id, uint32_t *enabled)
{
    DM_CHECK(enabled == NULL, ERROR);
    ENTITY_ID id = 0;
    if (find_table(&id, "PWS_check_pw_exists_and_enabled_by_id") != OK)
        return ERROR;
    *enabled = 0;
    // An impossible id is simply not enabled. The test also keeps the id, used below as the row
    // number, inside the table.
    if (pw_id < PW_ID_MIN || pw_id > PW_ID_MAX)
        return OK;
    return PWS_row_is_enabled(id, int(pw_id), enabled);
}

// Finds SAToP pseudowires alone, as they are the ones that name a port directly. A pseudowire
// whose bundle lies on this port is not reported; the bundle queries are there for that.
int PWS_pw_active_on_tdm_port(uint32_t port, uint32_t *pw_id)
{
    return walk("PWS_pw_active_on_tdm_port", pw_id, DO_DEF, [&](const Row &r) {
        // The type test is needed because the column is shared: 3 means port 3 in a SAToP row and
        // bundle 3 in the others.
        return r.pw_type == PW_TYPE_E1_SATOP && r.port_or_bundle == port && r.admin != PWC_PARAM_DISABLE;
    });
}

int PWS_pw_exists_on_tdm_port(uint32_t port, uint32_t *pw_id)
{
    return walk("PWS_pw_exists_on_tdm_port", pw_id, DO_DEF,
                [&](const Row &r) { return r.pw_type == PW_TYPE_E1_SATOP && r.port_or_bundle == port; });
}

// The counterpart for bundles, with the type test turned round so that a SAToP row on the port of
// the same number does not match.
int PWS_pw_active_on_ds0_bundle(uint32_t bundle_id, uint32_t *pw_id)
{
    return walk("PWS_pw_active_on_ds0_bundle", pw_id, DO_DEF, [&](const Row &r) {
        return is_bundle_type(r.pw_type) && r.port_or_bundle == bundle_id && r.admin != PWC_PARAM_DISABLE;
    });
}

int PWS_pw_exists_on_ds0_bundle(uint32_t bundle_id, uint32_t *pw_id)
{
    return walk("PWS_pw_exists_on_ds0_bundle", pw_id, DO_DEF,
                [&](const Row &r) { return is_bundle_type(r.pw_type) && r.port_or_bundle == bundle_id; });
}

// A disabled pseudowire counts as well, because it still refers to the profile and would need it
// when enabled. PWS_pw_active_uses_profile_id is the query that leaves disabled ones out.
int PWS_pw_uses_profile_id(uint32_t profile_id, uint32_t *pw_id)
{
    return walk("PWS_pw_uses_profile_id", pw_id, DO_MEM, [&](const Row &r) { return r.profile == profile_id; });
}

int PWS_pw_active_uses_profile_id(uint32_t profile_id, uint32_t *pw_id)
{
    return walk("PWS_pw_active_uses_profile_id", pw_id, DO_MEM,
                [&](const Row &r) { return r.admin != PWC_PARAM_DISABLE && r.profile == profile_id; });
}

// Only pseudowires that name the tunnel directly match. One that reaches it through a protection
// group is not found here but by PWS_pw_uses_tunnel_group with the group's id.
int PWS_pw_uses_tunnel(uint32_t tunnel_id, uint32_t *pw_id)
{
    return walk("PWS_pw_uses_tunnel", pw_id, DO_DEF, [&](const Row &r) {
        return r.protection != PWC_PARAM_ENABLE && r.tunnel_or_group == tunnel_id;
    });
}

int PWS_pw_uses_tunnel_group(uint32_t group_id, uint32_t *pw_id)
{
    return walk("PWS_pw_uses_tunnel_group", pw_id, DO_DEF, [&](const Row &r) {
        // The protection test keeps the two number spaces apart: without it, a pseudowire on
        // tunnel 4 would also be reported for group 4.
        return r.protection != PWC_PARAM_DISABLE && r.tunnel_or_group == group_id;
    });
}

// Reads the column of the row with this number without asking whether the pseudowire exists. An id
// out of range is logged and gives ERROR.
int PWS_is_pw_cr_master(uint32_t pw_id, uint32_t *is_master)
{
    DM_CHECK(is_master == NULL, ERROR);
    ENTITY_ID id = 0;
    uint32_t cr_master = PWC_PARAM_DISABLE;
    if (find_table(&id, "PWS_is_pw_cr_master") != OK)
        return ERROR;
    if (pw_id < PW_ID_MIN || pw_id > PW_ID_MAX)
        return check_line("!IS_BETWEEN(PW_ID_MIN, PW_ID_MAX, pw_id)", "PWS_is_pw_cr_master", __LINE__);
    if (PWS_read(id, "cr-master", int(pw_id), &cr_master, DO_DEF) != OK)
        return ERROR;
    *is_master = cr_master == PWC_PARAM_ENABLE ? 1 : 0;
    return OK;
}

int PWS_get_port_id(uint32_t instance, uint32_t *port)
{
    DM_CHECK(port == NULL, ERROR);
    ENTITY_ID id = 0;
    uint32_t pw_type = 0, port_or_bundle = 0;
    if (find_table(&id, "PWS_get_port_id") != OK)
        return ERROR;
    if (instance < PW_ID_MIN || instance > PW_ID_MAX)
        return check_line("!IS_BETWEEN(PW_ID_MIN, PW_ID_MAX, instance)", "PWS_get_port_id", __LINE__);
    if (PWS_read(id, "pw-type", int(instance), &pw_type, DO_DEF) != OK ||
        PWS_read(id, "tdm-port-or-ds0bundle", int(instance), &port_or_bundle, DO_DEF) != OK)
        return ERROR;
    // The two columns must be taken together, since for a bundle the port has to be fetched from
    // the bundle table.
    return port_of(pw_type, port_or_bundle, port);
}

int PWS_has_any_active_differential_pw(uint32_t *has)
{
    DM_CHECK(has == NULL, ERROR);
    uint32_t pw_id = 0;
    bool failed = false;
    // The match asks the profile table, which can fail, but a match can only say yes or no. The
    // failure is therefore carried out of the walk in a separate flag.
    int rc = walk("PWS_has_any_active_differential_pw", &pw_id, DO_MEM, [&](const Row &r) {
        uint32_t rtp = 0, mode = 0;
        // Disabled pseudowires are passed over before their profile is asked for, so a failing
        // profile lookup matters only for active ones.
        if (r.admin == PWC_PARAM_DISABLE)
            return false;
        if (PW_PROFILES_get_rtp_header_used(r.profile, &rtp) != OK ||
            PW_PROFILES_get_rtp_timestamp_mode(r.profile, &mode) != OK) {
            // Returning true ends the walk at once. The row then looks like a match, which is why
            // the flag is tested before the id is used.
            failed = true;
            return true;
        }
        // The timestamp mode counts only when the profile uses the RTP header; a stored mode of 1
        // without it is no match.
        return rtp == 1 && mode == 1;
    });
    if (rc != OK || failed)
        return ERROR;
    *has = pw_id != 0 ? 1 : 0;
    return OK;
}

// Multiplies the frames per packet by the bytes per frame: one byte a channel for a bundle, or a
// whole frame of 32 bytes in E1 mode and 24 otherwise. With 8 frames, a bundle of 4 channels gives
// 32 bytes and a whole E1 gives 256. The signalling bytes that sPWS_calculate_pw_packet_size adds
// for "cas-cespsn" are not included.
int PWS_get_payload_size_bytes(uint32_t profile_id, uint32_t is_bundle, uint32_t port_or_bundle, uint32_t *bytes)
{
    DM_CHECK(bytes == NULL, ERROR);
    uint32_t frames = 0, per_frame = 0;
    if (PW_PROFILES_get_payload_size(profile_id, &frames) != OK)
        return ERROR;
    if (is_bundle != 0) {
        if (DS0_BUNDLES_get_channels_count(port_or_bundle, &per_frame) != OK)
            return ERROR;
    } else {
        per_frame = PWC_COMMON_is_e1_mode() == 1 ? 32 : 24;
    }
    *bytes = frames * per_frame;
    return OK;
}

// Adds headers and payload and counts anything shorter than 64 bytes, the least Ethernet frame, as
// 64. For example "cas-cespsn" over UDP/IP with RTP, 16 frames of 5 channels: 70 + 12 + 4 = 86
// bytes of headers, 80 of samples and 3 of signalling make 169.
int sPWS_calculate_pw_packet_size(ENTITY_ID, uint32_t pw_type, uint32_t port_or_bundle, uint32_t profile_id,
                                  uint32_t tunnel_id, uint32_t frames, uint32_t *bytes)
{
    DM_CHECK(bytes == NULL, ERROR);
    uint32_t udpip = 0, rtp = 0;
    if (TUNNELS_has_psn_type(tunnel_id, PSN_TYPE_UDPIP, &udpip) != OK)
        return unexpected("TUNNELS_has_psn_type(tunnel_id, PSN_TYPE__UDPIP, &result)", __LINE__);
    if (PW_PROFILES_get_rtp_header_used(profile_id, &rtp) != OK)
        return unexpected("PW_PROFILES_get_rtp_header_used(profile_id, &rtp_header_used)", __LINE__);
    // The tunnel decides between the two base sizes: every tunnel that is not UDP/IP is counted
    // with 42.
    uint32_t headers = (udpip != 0 ? 70 : 42) + (rtp != 0 ? 12 : 0) + 4;
    uint32_t payload = 0;
    if (pw_type == PW_TYPE_E1_SATOP) {
        payload = frames * 32;
    } else {
        uint32_t channels = 0;
        if (DS0_BUNDLES_get_channels_count(port_or_bundle, &channels) != OK)
            return unexpected("DS0_BUNDLES_get_channels_count(bundle_id, &channels)", __LINE__);
        payload = frames * channels;
        // The signalling takes half a byte per channel, rounded up to whole bytes, once for each
        // full 16 frames: 5 channels add 3 bytes, and fewer than 16 frames add none.
        if (pw_type == PW_TYPE_CAS_CESPSN)
            payload += frames / 16 * ((channels + 1) / 2);
    }
    *bytes = headers + payload < 64 ? 64 : headers + payload;
    return OK;
}

// Sums the rates of the enabled pseudowires, adds the new one if given, and compares the total
// with the port rate less a reserve. OK with *fits at 0 means there is no room; ERROR means the
// sum could not be made. The new pseudowire is added on top of the table, so one already enabled
// there would be counted twice.
int PWS_check_used_bandwidth(const PWS_PW_PARAMS *new_pw, uint32_t rate, uint32_t *fits)
{
    const char *function = "PWS_check_used_bandwidth";
    DM_CHECK(fits == NULL, ERROR);
    *fits = 0;
    // A rate of 0 asks for the port's own rate, which then overwrites the argument. What the
    // caller gave must be remembered before that, as the trace at the end depends on it.
    bool rate_given = rate != 0;
    if (!rate_given && ETH_PORT_PWC_get_port_rate_kbps(&rate) != OK)
        return unexpected("ETH_PORT_PWC_get_port_rate_kbps(&port_rate)", __LINE__);
    // Above 10000 kbit/s the answer is yes without any sum, so the pseudowires are counted only
    // for a port of 10 Mbit/s or less.
    if (rate > 10000) {
        *fits = 1;
        return OK;
    }
    ENTITY_ID id = 0;
    if (find_table(&id, function) != OK)
        return ERROR;
    uint32_t total = 0;
    for (int row = 1; row <= NUM_PWS; row++) {
        Row r{};
        uint32_t tunnel = 0, kbps = 0;
        if (read_row(id, row, &r, DO_DEF) != OK)
            return ERROR;
        // Disabled pseudowires are not on the card and take no share of the port.
        if (r.pw_id == 0 || r.admin != PWC_PARAM_ENABLE)
            continue;
        if (PWS_get_tunnel_id_assigned(id, row, &tunnel) != OK ||
            pw_bandwidth_kbps(id, r.pw_type, r.port_or_bundle, r.profile, tunnel, &kbps) != OK)
            return ERROR;
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: PW bandwidth calculation: PwId=%d BW=%d KBps\n", function,
                  int(r.pw_id), int(kbps / 8));
        total += kbps;
    }
    DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: PW bandwidth calculation --TOTAL--BW=%d KBps\n", function, int(total / 8));
    // The tunnel comes from the new pseudowire's own parameters and not from a row, so it can be
    // judged before it is stored.
    if (new_pw != nullptr) {
        uint32_t tunnel = 0, kbps = 0;
        if (tunnel_of(new_pw->psnTunnelProtection, new_pw->psnTunnelOrGroupId, &tunnel) != OK ||
            pw_bandwidth_kbps(id, new_pw->pwType, new_pw->tdmPortOrBundleId, new_pw->tdmProfileId, tunnel, &kbps) !=
                OK)
            return ERROR;
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: Bandwidth calculation for new PwId=%d BW=%d\n", function,
                  int(new_pw->pwId), int(kbps));
        total += kbps;
    }
    // One fiftieth of the rate is kept free: at 10000 kbit/s the limit is 9800, so a total of 9800
    // still fits and 9808 does not.
    if (rate - rate / 50 >= total) {
        *fits = 1;
        return OK;
    }
    // Having no room is an answer and not an error, so what follows only traces the total and
    // returns OK with *fits still 0.
    if (rate_given)
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: BW used by active PW services is %d Kbps\n", function, int(total));
    if (new_pw != nullptr)
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: BW used by active and the new %d PW services is %d Kbps\n", function,
                  int(new_pw->pwId), int(total));
    return OK;
}

// ---------------------------------------------------------------------------------------
// The card messages

int sPWS_send_create_message(ENTITY_ID id, uint32_t pw_id, const PWS_PW_PARAMS *given, int is_validation)
{
    const char *function = "sPWS_send_create_message";
    PWC_ENTITY_TREE *tree = PWC_COMMON_get_entity_tree(id);
    if (tree == nullptr)
        return check_line("tree == NULL", function, __LINE__);
    PWS_PW_PARAMS row{};
    if (given == nullptr) {
        if (sPWS_fill_pw_params_struct(id, pw_id, &row) != OK)
            return ERROR;
        given = &row;
    }
    const PWS_PW_PARAMS &pw = *given;
    // Only enabled pseudowires may go to the card. The replay has already filtered its rows, and
    // this check holds the other callers to the same rule.
    if (pw.admin != PWC_PARAM_ENABLE)
        return check_line("pwParams.admin != ENABLE", function, __LINE__);
    ENTITY_ID profiles = tree->pw_profiles_id;
    int profile = PWC_COMMON_INVALID_INSTANCE;
    if (PW_PROFILES_get_instance_by_id(profiles, pw.tdmProfileId, &profile) != OK)
        return unexpected("PW_PROFILES_get_instance_by_id(tree->pw_profiles_id, profile_id, &instance)", __LINE__);
    // The lookup reports a missing profile through the instance and not through its result, so
    // this needs a check of its own.
    if (profile == PWC_COMMON_INVALID_INSTANCE)
        return check_line("pwProfileInstance == PWC_COMMON_INVALID_INSTANCE", function, __LINE__);
    // Reads one column of the profile's row. PWS_read logs a failure, so the callers below just
    // return ERROR.
    auto column = [&](const char *name, uint32_t *value) { return PWS_read(profiles, name, profile, value, DO_DEF); };
    uint32_t payload_bytes = 0, jitter = 0, lops = 0, rtp = 0, mode = 0, factor = 0, suppression = 0;
    if (PWS_get_payload_size_bytes(pw.tdmProfileId, is_bundle_type(pw.pwType) ? 1 : 0, pw.tdmPortOrBundleId,
                                   &payload_bytes) != OK)
        return unexpected("PWS_get_payload_size_bytes(profile_id, is_bundle, port_or_bundle, &bytes)", __LINE__);
    if (column("jitter-buffer-depth", &jitter) != OK || column("lops-detection", &lops) != OK ||
        column("rtp-header-used", &rtp) != OK || column("rtp-timestamp-mode", &mode) != OK ||
        column("rtp-timestamp-abs-factor", &factor) != OK || column("payload-suppression", &suppression) != OK)
        return ERROR;
    // The record carries mode + 1, that is 1 or 2, and keeps 0 for a pseudowire without RTP. A
    // greater mode would put an undefined value into that word.
    if (mode > 1) {
        log_err("Unexpected value in PW_PROFILES (id %d) / RTP_TIMESTAMP_MODE = %d", int(pw.tdmProfileId), int(mode));
        return ERROR;
    }
    uint8_t record[PWS_RECORD_SIZE] = {};
    // The order of this list is the wire layout, so a word inserted or moved shifts everything
    // after it. The enable/disable settings are sent as 1 and 0 whatever their stored values are,
    // and the timestamp mode is forced to 0 when the RTP header is not used.
    const uint32_t head[] = {pw_id,
                             pw.pwType,
                             pw.psnType,
                             is_bundle_type(pw.pwType) ? 1u : 0u,
                             pw.tdmPortOrBundleId,
                             pw.psnTunnelProtection == PWC_PARAM_ENABLE ? 1u : 0u,
                             pw.psnTunnelOrGroupId,
                             pw.srcPsnId,
                             pw.dstPsnId,
                             pw.crMasterPw == PWC_PARAM_ENABLE ? 1u : 0u,
                             1,
                             payload_bytes,
                             jitter,
                             lops == PWC_PARAM_ENABLE ? 1u : 0u,
                             rtp == 1 ? 1u : 0u,
                             rtp == 1 ? mode + 1 : 0u,
                             factor,
                             suppression == PWC_PARAM_ENABLE ? 1u : 0u};
    uint8_t *at = record;
    for (uint32_t v : head) {
        be_put32(at, v);
        at += 4;
    }
    // These profile columns go out unchanged as bytes 72 to 103, so the order of the names matters
    // here as well.
    const char *const tail[] = {"payload-type",         "conseq-packets-in-sync",    "conseq-miss-pkts-out-sync",
                                "pkt-loss-time-window", "excessive-pkt-loss-thresh", "alarm-thresh",
                                "clear-alarm-thresh",   "missing-pkts-to-ses"};
    for (const char *name : tail) {
        uint32_t v = 0;
        if (column(name, &v) != OK)
            return ERROR;
        be_put32(at, v);
        at += 4;
    }
    uint32_t filler = 0, cas_pattern = 0;
    if (column("ds0-filler", &filler) != OK || column("cas-alarm-pattern", &cas_pattern) != OK)
        return ERROR;
    // The last two fields are single bytes right behind the 26 words, and only the low byte of
    // each column is sent.
    record[104] = uint8_t(filler);
    record[105] = uint8_t(cas_pattern);
    // Validation and creation send the same record and differ in the message type alone, so the
    // card checks exactly what a create would carry.
    uint32_t type = is_validation ? PWC_MSG_TYPE_VALIDATE_PW : PWC_MSG_TYPE_CREATE_PW, status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, record, sizeof record, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) !=
        OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, NULL, 0, &status, "
                          "PWC_REQUEST_POOL_SET)",
                          __LINE__);
    // Up to here a failure meant that no answer came. From here the card has answered and refused,
    // and the analysis turns its status into the log line and the DM error.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, 0, status, type);
        return ERROR;
    }
    return OK;
}

int sPWS_send_delete_message(ENTITY_ID id, uint32_t pw_id)
{
    // The card gets a record of the full create size in which only the leading id is set; the rest
    // stays zero.
    uint8_t record[PWS_RECORD_SIZE] = {};
    be_put32(record, pw_id);
    return PWC_TABLE_send(id, 0, record, sizeof record, PWC_MSG_TYPE_DELETE_PW);
}

// ---------------------------------------------------------------------------------------

int PWS_create_entity()
{
    if (MK_CreateType({PWS, "PW Services", PWS_init, PWS_terminate, PWS_compute, PWS_notifications}, {}) != OK) {
        log_err("ERROR in Pws_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    // The flag carries a failure out of the loop, so the log names the column first and the common
    // line below follows. It also keeps the monitoring parameters from being created after a
    // failed column.
    bool params = true;
    for (const ColumnRow &c : column_rows) {
        // Each column is created by a call of its own, so that a failure can be pinned to its
        // name.
        if (MK_CreateRows(PWS, {{std::span<const MK_PARAM>(&c.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in PWS_create_params() - failed to Pws_create_param_%s \n", c.creator);
            params = false;
            break;
        }
    }
    if (!params || PWS_create_monitoring_params() != OK) {
        log_err("ERROR in PWS_create_entity() - failed to Pws_create_params \n");
        return ERROR;
    }
    if (PWS_create_alarms() != OK) {
        log_err("ERROR in PWS_create_entity() - failed to Pws_create_alarms \n");
        return ERROR;
    }
    if (PWS_create_pm_params() != OK) {
        log_err("ERROR in PWS_create_entity() - failed to Pws_create_pm_params \n");
        return ERROR;
    }
    // The order matters: the last call looks for "show-pw-by-id" among the type's commands and
    // fails if it is not there, so the command rows must be registered before it.
    if (MK_CreateRows(PWS, {{{}, {}, PWS_command_rows()}}) != OK ||
        MK_CreateRows(PWS, {{{}, {}, PWS_monitoring_command_rows()}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(PWS, {"show-pw-by-id"}) != OK) {
        check_line("err != OK", "PWS_create_CLI_commands", __LINE__);
        log_err("ERROR in PWS_create_entity() - failed to Pws_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

int PWS_create_instance(ENTITY_ID parent)
{
    // The id is kept as an int so that it can be compared with ERROR, which is passed on to the
    // caller after the log line.
    int id = DM_CreateInstance(PWS, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", PWS);
    return id;
}
