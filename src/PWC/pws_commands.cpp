// The commands of the pseudowire table: "add-pw" with its argument words, the checks that
// guard a new or a newly enabled pseudowire in their order (ports, bundles, profiles, tunnels,
// source ids, clock recovery, packet size and the card port's bandwidth), "modify-pw" that
// moves a pseudowire onto or off the card, "delete-pw" and "show-pw-by-id".
#include "PWC/PWC.h"
#include "PWC/ds0_bundles.h"
#include "PWC/pw_profiles.h"
#include "PWC/pws.h"
#include "PWC/tdm_ports.h"
#include "PWC/tunnels_queries.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/decimal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// These codes end up as the DM error through refuse() or PWC_TABLE_refuse(). Several of them, such
// as ERR_NO_BUNDLE, ERR_NO_TUNNEL, ERR_NO_GROUP and ERR_RTP_MODE, are raised without a text, so
// the code is then the whole answer given here.
constexpr uint32_t ERR_LINE_TYPE = 9806, ERR_NO_PW = 9816, ERR_NO_PROFILE = 9817, ERR_NO_BUNDLE = 9827,
                   ERR_BUNDLE_TAKEN = 9835, ERR_CHANNELIZED = 9836, ERR_PW_EXISTS = 9838, ERR_PORT_TAKEN = 9839,
                   ERR_NO_TUNNEL = 9840, ERR_NO_GROUP = 9845, ERR_PAYLOAD = 9857, ERR_RTP_MODE = 9859;
// Upper ends of the accepted ranges, themselves still accepted; bundle, tunnel and group ids start
// at 1. Tunnels and groups share one argument word but not one limit: 100 is a valid tunnel id and
// an invalid group id.
constexpr uint32_t BUNDLE_ID_MAX = 496, TUNNEL_ID_MAX = 128, GROUP_ID_MAX = 64, PACKET_MAX = 1458;
constexpr int ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;

// What a check ends with: go on, refused (its message printed, its DM error set), or a
// failure of the engine (logged).
enum Result { ACCEPTED = 0, REFUSED = 1, HELP = 2 };

// Callers return this value as their own result. A failure of the engine therefore leaves a check
// through the int, while a refusal leaves through *result with OK as the int; the two paths must
// not be mixed.
int unexpected(const char *call, int line) { return PWS_unexpected(call, line); }

// The position of a word is the value stored as pwType and compared with the PW_TYPE_ constants,
// so the order here must follow those constants.
const char *const pw_type_names[] = {"e1-satop", "cespsn", "cas-cespsn"};
// The position is stored as psnType. It also selects the row of psn_ranges and is compared with
// the type a tunnel or group reports, so all of these must keep the same order.
const char *const psn_names[] = {"udpip", "ethernet", "mpls"};

// The match is exact and case-sensitive. The result doubles as the stored type value, and -1 means
// the word is not in the list; callers test for it before converting to unsigned.
int name_index(const char *word, const char *const *names, int count)
{
    for (int i = 0; i < count; i++)
        if (std::strcmp(word, names[i]) == 0)
            return i;
    return -1;
}

// A refusal: the message (none when empty) and the DM error; *result REFUSED.
int refuse(int *result, uint32_t code, const char *fmt = nullptr, ...) __attribute__((format(printf, 3, 4)));
// It returns OK although the command is refused, so that a check can end with "return refuse(...)"
// and its caller still tells a refusal from an engine failure. Some formats come from psn_ranges
// and are chosen at run time, so their conversions have to be matched to the arguments by hand.
int refuse(int *result, uint32_t code, const char *fmt, ...)
{
    // The text is built first and then printed through "%s", so a percent sign inside a word the
    // operator typed is not read as a conversion. Text beyond 511 characters is cut off by
    // vsnprintf.
    if (fmt != nullptr) {
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        CMD_printf("%s", text);
    }
    // A code of 0 leaves the DM error as it was; the 32-byte payload check of a clock-recovery
    // master uses this.
    if (code != 0)
        DM_ErrnoSet(int(code));
    *result = REFUSED;
    return OK;
}

// An "enable" or "disable" word.
bool read_enable(const char *word, uint32_t *value)
{
    // Any other word, including a different case such as "Enable", gives false and leaves *value
    // as it was.
    if (std::strcmp(word, "enable") == 0)
        *value = ENABLE;
    else if (std::strcmp(word, "disable") == 0)
        *value = DISABLE;
    else
        return false;
    return true;
}

// What differs between the PSN types for the source and destination ids: one pair of limits for
// both, and the texts that name the id as a UDP port, an ECID or an MPLS label.
struct PsnRange {
    // Both ends are accepted. With the MPLS row 16 passes and 15 is refused, while the other two
    // rows start at 1.
    uint32_t low, high;
    // These are printf formats whose arguments are fixed by the callers: the help texts take two
    // ints, the "bad" texts the typed word and two ints, and the "taken" text the source id and
    // the id of the pseudowire holding it. A changed conversion needs the matching change at the
    // call.
    const char *src_help, *dst_help, *src_bad, *dst_bad, *src_taken;
};
// Indexed by psnType, so the rows stand in the order of psn_names.
const PsnRange psn_ranges[] = {
    {1, 65535, "Source UDP Port for UDP IP tunnel[%d-%d]\n", "Destination UDP Port for UDP IP tunnel [%d-%d]\n",
     "Bad Source UDP Port: %s. Should be in range [%d..%d]\n", "Bad Destination UDP Port: %s. Should be in range [%d..%d]\n",
     "Source UDP port %d already assigned to PW Id %d.\n"},
    {1, 1048575, "Source ECID for Ethernet tunnel [%d-%d]\n", "Destination ECID for Ethernet tunnel [%d-%d]\n",
     "Bad Source ECID: %s. Should be in range [%d..%d]\n", "Bad Destination ECID: %s. Should be in range [%d..%d]\n",
     "Source ECID %d already assigned to PW Id %d.\n"},
    {16, 1048575, "Source Label for MPLS tunnel [%d-%d]\n", "Destination Label for MPLS tunnel [%d-%d]\n",
     "Bad Source MPLS Label: %s. Should be in range [%d..%d]\n",
     "Bad Destination MPLS Label: %s. Should be in range [%d..%d]\n", "Source MPLS Label %d already assigned to PW Id %d.\n"},
};

// The help of "add-pw" at a position of 4 or more, its types read.
void add_help(int position, uint32_t pw_type, uint32_t psn_type)
{
    // psn_type indexes the table unchecked; the caller passes either 0 or an index that name_index
    // found.
    const PsnRange &r = psn_ranges[psn_type];
    switch (position) {
    case 4:
        // The same word is a port number for e1-satop and a bundle number for the two other types,
        // which is why the type words must be read before this help can be given.
        if (pw_type == PW_TYPE_E1_SATOP)
            CMD_printf("TDM port id [%d-%d]\n", 1, NUM_TDM_PORTS);
        else
            CMD_printf("DS0 bundle id [%d-%d]\n", 1, int(BUNDLE_ID_MAX));
        break;
    case 5: CMD_printf("Profile id [%d-%d]\n", int(PW_PROFILE_ID_MIN), int(PW_PROFILE_ID_MAX)); break;
    // Whether this word is a tunnel or a group depends on the protection word, which comes later
    // at position 11. One line therefore covers both, with the tunnel limit of 128; a group id is
    // held to 64 when the command is parsed.
    case 6: CMD_printf("Tunnel or Group id [%d-%d]\n", 1, int(TUNNEL_ID_MAX)); break;
    case 7: CMD_printf(r.src_help, int(r.low), int(r.high)); break;
    case 8: CMD_printf(r.dst_help, int(r.low), int(r.high)); break;
    case 9: CMD_printf("Clock Recovery Master [enable|disable]\n%s\n", "<cr>"); break;
    case 10: CMD_printf("Admin [enable|disable]\n%s\n", "<cr>"); break;
    case 11: CMD_printf("PSN Tunnel Protection [enable|disable]\n%s\n", "<cr>"); break;
    default: CMD_printf("<cr>\n"); break;
    }
}

// The words of "add-pw" into a record; *result as the checks give it.
int sPWS_add_pw_get_params(ENTITY_ID, int argc, char **argv, PWS_PW_PARAMS *pw, int *result)
{
    *result = REFUSED;
    int position = 0;
    bool help = PWC_TABLE_wants_help(&argc, argv, &position);
    // The first three positions can be explained without knowing any type, so they are answered
    // before the type words are looked at.
    if (help && position <= 3) {
        if (position == 1)
            CMD_printf("PW id [%d-%d]\n", int(PW_ID_MIN), int(PW_ID_MAX));
        else
            CMD_printf(position == 2 ? "PW type [%s|%s|%s]\n" : "Psn type [%s|%s|%s]\n",
                       (position == 2 ? pw_type_names : psn_names)[0], (position == 2 ? pw_type_names : psn_names)[1],
                       (position == 2 ? pw_type_names : psn_names)[2]);
        *result = HELP;
        return OK;
    }
    int pw_type = 0, psn_type = 0;
    // The type words are read ahead of the remaining help and of the count check. Help from
    // position 4 on depends on them, and a misspelt type is reported as such even when the number
    // of words is wrong too. With fewer words both types stay 0, and without a help request the
    // count check then refuses the command.
    if (argc > 4) {
        if ((pw_type = name_index(argv[2], pw_type_names, 3)) < 0)
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad pw-type parameter: should be [%s|%s|%s]\n",
                          pw_type_names[0], pw_type_names[1], pw_type_names[2]);
        if ((psn_type = name_index(argv[3], psn_names, 3)) < 0)
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad psn-type parameter: should be [%s|%s|%s]\n", psn_names[0],
                          psn_names[1], psn_names[2]);
    }
    if (help) {
        add_help(position, uint32_t(pw_type), uint32_t(psn_type));
        *result = HELP;
        return OK;
    }
    // The command name counts as a word: 9 is the name with its eight required words, and 12 adds
    // cr-master, admin and psn-tunnel-protection. From here on argv[1] to argv[8] can be read
    // without further tests.
    if (argc < 9 || argc > 12)
        return refuse(result, PWC_ERR_ARG_COUNT);
    *pw = {};
    pw->pwType = uint32_t(pw_type);
    pw->psnType = uint32_t(psn_type);
    // The three optional words start as disabled, so a command of nine words describes an
    // unprotected pseudowire that is no clock-recovery master and is stored without being put on
    // the card.
    pw->psnTunnelProtection = pw->crMasterPw = pw->admin = DISABLE;
    if (!parse_decimal(argv[1], PW_ID_MIN, PW_ID_MAX, &pw->pwId))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad pw-id: %s. Should be in range [%d..%d]\n", argv[1],
                      int(PW_ID_MIN), int(PW_ID_MAX));
    if (pw->pwType == PW_TYPE_E1_SATOP) {
        if (!parse_decimal(argv[4], 1, NUM_TDM_PORTS, &pw->tdmPortOrBundleId))
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad tdm port id: %s. Should be in range [%d..%d]\n", argv[4],
                          1, NUM_TDM_PORTS);
    } else if (!parse_decimal(argv[4], 1, BUNDLE_ID_MAX, &pw->tdmPortOrBundleId)) {
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad DS0 bundle id: %s. Should be in range [%d..%d]\n", argv[4],
                      1, int(BUNDLE_ID_MAX));
    }
    if (!parse_decimal(argv[5], PW_PROFILE_ID_MIN, PW_PROFILE_ID_MAX, &pw->tdmProfileId))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad profile id: %s. Should be in range [%d..%d]\n", argv[5],
                      int(PW_PROFILE_ID_MIN), int(PW_PROFILE_ID_MAX));
    // The last word is read before argv[6] because it decides what that one means. With argv[6] as
    // "100", the command passes this stage without protection, as tunnel 100, but is refused when
    // argv[11] is "enable", since groups end at 64. Only a count of 12 has an argv[11].
    if (argc == 12 && !read_enable(argv[11], &pw->psnTunnelProtection))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad PSN Tunnel Protection parameter: should be [%s|%s]\n",
                      "enable", "disable");
    if (pw->psnTunnelProtection == ENABLE) {
        if (!parse_decimal(argv[6], 1, GROUP_ID_MAX, &pw->psnTunnelOrGroupId))
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad PSN Tunnel Group id: %s. Should be in range [%d..%d]\n",
                          argv[6], 1, int(GROUP_ID_MAX));
    } else if (!parse_decimal(argv[6], 1, TUNNEL_ID_MAX, &pw->psnTunnelOrGroupId)) {
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad PSN Tunnel id: %s. Should be in range [%d..%d]\n", argv[6], 1,
                      int(TUNNEL_ID_MAX));
    }
    // Source and destination ids share the limits of the PSN type. An id of 10 is accepted for
    // udpip and ethernet but refused for mpls, whose range begins at 16.
    const PsnRange &r = psn_ranges[pw->psnType];
    if (!parse_decimal(argv[7], r.low, r.high, &pw->srcPsnId))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, r.src_bad, argv[7], int(r.low), int(r.high));
    if (!parse_decimal(argv[8], r.low, r.high, &pw->dstPsnId))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, r.dst_bad, argv[8], int(r.low), int(r.high));
    // The optional words go by position, not by name: to give the admin word the operator must
    // also give cr-master, and protection requires both before it.
    if (argc > 9 && !read_enable(argv[9], &pw->crMasterPw))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad CR-Master parameter: should be [%s|%s]\n", "enable",
                      "disable");
    if (argc > 10 && !read_enable(argv[10], &pw->admin))
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "Bad admin parameter: should be [%s|%s]\n", "enable", "disable");
    *result = ACCEPTED;
    return OK;
}

// Tells how tdmPortOrBundleId is to be read: a TDM port for e1-satop, a DS0 bundle for the other
// types.
bool is_bundle_type(uint32_t pw_type) { return pw_type != PW_TYPE_E1_SATOP; }

// The TDM port a record's pseudowire runs on.
int port_of(const PWS_PW_PARAMS &pw, uint32_t *port)
{
    // A bundle belongs to a port, so its port is looked up; for e1-satop the record already holds
    // it. Checks of line type, CAS and clock recovery work on the port and need this step first.
    if (!is_bundle_type(pw.pwType)) {
        *port = pw.tdmPortOrBundleId;
        return OK;
    }
    if (DS0_BUNDLES_get_port_id_by_bundle_id(pw.tdmPortOrBundleId, port) != OK)
        return unexpected("DS0_BUNDLES_get_port_id_by_bundle_id(bundle_id, &port_id)", __LINE__);
    return OK;
}

// Another existing pseudowire of the PSN type with the source id.
int sPWS_find_src_psn_id(ENTITY_ID id, const PWS_PW_PARAMS &pw, int *result)
{
    // Walks the whole id range, using the id as the row's instance, and stops at the first clash.
    // *result is written only on a clash, so the caller must set it to ACCEPTED beforehand.
    for (uint32_t other = PW_ID_MIN; other <= PW_ID_MAX; other++) {
        uint32_t stored = 0, psn = 0, src = 0;
        // When an existing pseudowire is being enabled, its own row holds the same source id and
        // would otherwise be reported as a clash.
        if (other == pw.pwId)
            continue;
        if (PWS_get_id_by_instance(id, int(other), &stored) != OK)
            return ERROR;
        // A stored id of 0 marks an empty row.
        if (stored == 0)
            continue;
        if (PWS_read(id, "psn-type", int(other), &psn, DO_DEF) != OK ||
            PWS_read(id, "src-udp-port-or-ecid", int(other), &src, DO_DEF) != OK)
            return ERROR;
        // Both values must agree: UDP port 5000 and ECID 5000 can exist side by side, two UDP
        // ports 5000 cannot. The admin state is not looked at, so a disabled pseudowire keeps its
        // source id reserved.
        if (psn == pw.psnType && src == pw.srcPsnId)
            return refuse(result, PWC_ERR_WRONG_STATE, psn_ranges[pw.psnType].src_taken, int(pw.srcPsnId),
                          int(other));
    }
    return OK;
}

// A clock-recovery master needs a clock-recovery port without another master pseudowire.
int sPWS_check_cr_master(ENTITY_ID id, const PWS_PW_PARAMS &pw, int *result)
{
    // As in the source id search, *result is touched only on a refusal and must be ACCEPTED on
    // entry. The port test comes first, so the table is walked only for a port that uses clock
    // recovery.
    uint32_t port = 0, cr = 0;
    if (port_of(pw, &port) != OK)
        return ERROR;
    if (TDM_PORTS_check_port_CR_ref(port, &cr) != OK)
        return unexpected("TDM_PORTS_check_port_CR_ref(port_id, &result)", __LINE__);
    if (cr == 0)
        return refuse(result, PWC_ERR_BAD_ARGUMENT, "TDM Port %d is not in clock-recovery mode.\n", int(port));
    for (uint32_t other = PW_ID_MIN; other <= PW_ID_MAX; other++) {
        uint32_t stored = 0, master = DISABLE, other_port = 0;
        if (other == pw.pwId)
            continue;
        if (PWS_get_id_by_instance(id, int(other), &stored) != OK)
            return ERROR;
        if (stored == 0)
            continue;
        if (PWS_read(id, "cr-master", int(other), &master, DO_DEF) != OK)
            return ERROR;
        // Only the cr-master column counts here, not admin, so a disabled master still occupies
        // its port.
        if (master != ENABLE)
            continue;
        if (PWS_get_port_id(other, &other_port) != OK)
            return ERROR;
        // Ports are compared rather than bundle ids, because two pseudowires on different bundles
        // may run on the same port and that port accepts one master.
        if (other_port == port)
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "Clock Recovery master PW %d already assigned to TDM Port %d.\n",
                          int(other), int(port));
    }
    return OK;
}

// The checks of a pseudowire about to be enabled, in their order.
int sPWS_check_if_admin_enable_possible(ENTITY_ID id, const PWS_PW_PARAMS &pw, int *result)
{
    *result = REFUSED;
    // Relies on sPWS_add_pw_validate_params having found the port or bundle, the profile and the
    // tunnel or group to exist. It is the last step of that method and runs only for a record
    // whose admin is ENABLE.
    uint32_t port = 0;
    if (is_bundle_type(pw.pwType)) {
        uint32_t enabled = 0, cas = 0;
        if (DS0_BUNDLES_check_bundle_is_enabled(pw.tdmPortOrBundleId, &enabled) != OK)
            return unexpected("DS0_BUNDLES_check_bundle_is_enabled(bundle_id, &result)", __LINE__);
        if (enabled == 0)
            return refuse(result, PWC_ERR_WRONG_STATE, "DS0 bundle %d is disabled.\n", int(pw.tdmPortOrBundleId));
        if (port_of(pw, &port) != OK)
            return ERROR;
        if (TDM_PORTS_check_port_cas(port, &cas) != OK)
            return unexpected("TDM_PORTS_check_port_cas(port_id, &result)", __LINE__);
        // The match is required both ways: a port with CAS takes only cas-cespsn, and a port
        // without it takes only cespsn. For cespsn on a CAS port the two sides are true and false,
        // and the pseudowire is refused.
        if ((cas != 0) != (pw.pwType == PW_TYPE_CAS_CESPSN))
            return refuse(result, PWC_ERR_BAD_ARGUMENT, "PW type is not compatible with the line type of TDM port %d.\n",
                          int(port));
    } else {
        uint32_t enabled = 0;
        port = pw.tdmPortOrBundleId;
        if (TDM_PORTS_check_port_is_enabled(port, &enabled) != OK)
            return unexpected("TDM_PORTS_check_port_is_enabled(port_id, &result)", __LINE__);
        if (enabled == 0)
            return refuse(result, PWC_ERR_WRONG_STATE, "TDM Port %d is disabled.\n", int(port));
    }
    uint32_t line_type = 0, frames = 0;
    if (TDM_PORTS_get_line_type(port, &line_type) != OK)
        return unexpected("TDM_PORTS_get_line_type(port_id, &line_type)", __LINE__);
    if (PW_PROFILES_get_payload_size(pw.tdmProfileId, &frames) != OK)
        return unexpected("PW_PROFILES_get_payload_size(profile_id, &payload_size)", __LINE__);
    // A payload size of 0 is refused with the code alone, before the line type is looked at, so
    // the rules below deal with nonzero sizes.
    if (frames == 0)
        return refuse(result, ERR_PAYLOAD);
    // The line type limits the profile's payload size: exactly 16 for the two E1 multiframe types
    // and exactly 24 for DS1-D4 and DS1-ESF. The four types that only break out accept any nonzero
    // size at this point, and a type not listed is refused.
    switch (line_type) {
    case TDM_LINE_TYPE_E1_MF:
        if (frames != 16)
            return refuse(result, ERR_PAYLOAD,
                          "PW Profile %d has incompatible payload size. The only value supported in case of E1-MF is 16\n",
                          int(pw.tdmProfileId));
        break;
    case TDM_LINE_TYPE_E1_MF_CRC:
        if (frames != 16)
            return refuse(
                result, ERR_PAYLOAD,
                "PW Profile %d has incompatible payload size. The only value supported in case of E1-MF-CRC is 16\n",
                int(pw.tdmProfileId));
        break;
    case TDM_LINE_TYPE_DS1_D4:
    case TDM_LINE_TYPE_DS1_ESF:
        if (frames != 24)
            return refuse(result, ERR_PAYLOAD,
                          "PW Profile %d has incompatible payload size. The only value supported in case of DS1-D4 or "
                          "DS1-ESF is 24\n",
                          int(pw.tdmProfileId));
        break;
    case TDM_LINE_TYPE_E1_UNFRAMED:
    case TDM_LINE_TYPE_E1:
    case TDM_LINE_TYPE_E1_CRC:
    case TDM_LINE_TYPE_DS1_UNFRAMED: break;
    default: return refuse(result, ERR_LINE_TYPE);
    }
    // The packet size is worked out for a tunnel, not for a group. Without protection the record's
    // id is the tunnel itself; with protection it names a group, and the group's primary tunnel
    // takes its place.
    uint32_t tunnel = pw.psnTunnelOrGroupId, bytes = 0, fits = 0;
    if (pw.psnTunnelProtection == ENABLE && TUNNEL_GROUPS_get_primary_tunnel_id(pw.psnTunnelOrGroupId, &tunnel) != OK)
        return unexpected("TUNNEL_GROUPS_get_primary_tunnel_id(group_id, &tunnel_id)", __LINE__);
    if (sPWS_calculate_pw_packet_size(id, pw.pwType, pw.tdmPortOrBundleId, pw.tdmProfileId, tunnel, frames, &bytes) !=
        OK)
        return ERROR;
    // Logged ahead of the limit test, so the computed size is handed to the log for a refused
    // pseudowire as well.
    DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "%s: PW %d packet size is %d bytes\n", "sPWS_check_if_admin_enable_possible",
              int(pw.pwId), int(bytes));
    // The limit itself still passes: 1458 bytes are accepted and 1459 are refused.
    if (bytes > PACKET_MAX)
        return refuse(result, PWC_ERR_BAD_ARGUMENT,
                      "PW with configured parameters cannot be enabled.\nIts Ethernet packet size exceeds supported "
                      "maximum value.\n");
    if (PWS_check_used_bandwidth(&pw, 0, &fits) != OK)
        return unexpected("PWS_check_used_bandwidth(&pwParams, 0, &result)", __LINE__);
    if (fits == 0)
        return refuse(result, PWC_ERR_BAD_ARGUMENT,
                      "Total bandwidth used by all active PW services exceeds the PWC traffic port's rate.\n");
    // Multiframe lines have already been held to 16 or 24, so this limit can only refuse a
    // pseudowire on the other line types. There 32 passes and 40 is refused.
    if (pw.pwType == PW_TYPE_E1_SATOP && frames > 32)
        return refuse(result, ERR_PAYLOAD,
                      "PW Profile %d has incompatible payload size. Should be not greater than 32 for SATOP.\n",
                      int(pw.tdmProfileId));
    uint32_t rtp = 0;
    if (PW_PROFILES_get_rtp_header_used(pw.tdmProfileId, &rtp) != OK)
        return unexpected("PW_PROFILES_get_rtp_header_used(profile_id, &rtp_header_used)", __LINE__);
    // The clock-recovery setting and the timestamp mode matter only when the profile uses the RTP
    // header; without it neither is read. With it, timestamp mode 1 is refused while the
    // clock-recovery value is 0.
    if (rtp != 0) {
        uint32_t clock = 0, mode = 0;
        if (PWC_get_clock_recovery(&clock) != OK)
            return unexpected("PWC_get_clock_recovery(&clock_recovery)", __LINE__);
        if (PW_PROFILES_get_rtp_timestamp_mode(pw.tdmProfileId, &mode) != OK)
            return unexpected("PW_PROFILES_get_rtp_timestamp_mode(profile_id, &mode)", __LINE__);
        if (clock == 0 && mode == 1)
            return refuse(result, ERR_RTP_MODE);
    }
    uint32_t self = 0, cr = 0, master = 0;
    if (TDM_PORTS_is_port_cr_and_refers_to_itself(port, &self) != OK)
        return unexpected("TDM_PORTS_is_port_cr_and_refers_to_itself(port_id, &result)", __LINE__);
    // A master on a port whose clock recovery refers to itself skips the search for an active
    // master, because it is the one to fill that role. Without this exception the port's first
    // master could not be enabled, as the check would ask for one already active. Others on a
    // clock-recovery port need that master enabled before them.
    if (!(self != 0 && pw.crMasterPw == ENABLE)) {
        if (TDM_PORTS_check_port_CR_ref(port, &cr) != OK)
            return unexpected("TDM_PORTS_check_port_CR_ref(port_id, &result)", __LINE__);
        if (cr != 0) {
            if (TDM_PORTS_has_active_cr_master(port, &master) != OK)
                return unexpected("TDM_PORTS_has_active_cr_master(port_id, &result)", __LINE__);
            if (master == 0)
                return refuse(result, PWC_ERR_WRONG_STATE, "No active CR Master for TDM Port %d.\n", int(port));
        }
    }
    *result = ACCEPTED;
    return OK;
}

// The checks of a new pseudowire (is_new) or of one about to be enabled, in their order.
int sPWS_add_pw_validate_params(ENTITY_ID id, bool is_new, const PWS_PW_PARAMS &pw, int *result)
{
    *result = REFUSED;
    // *result stays REFUSED until the very end, so an early return cannot pass as acceptance. For
    // an existing pseudowire the test below is skipped, since its row is expected to be there.
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (is_new) {
        if (PWS_get_instance_by_id(id, pw.pwId, &instance) != OK)
            return unexpected("PWS_get_instance_by_id(id, pw_id, &instance)", __LINE__);
        if (instance != PWC_COMMON_INVALID_INSTANCE)
            return refuse(result, ERR_PW_EXISTS, "PW %d already exists.\n", int(pw.pwId));
    }
    uint32_t line_type = 0, other = 0;
    if (is_bundle_type(pw.pwType)) {
        uint32_t exists = 0;
        if (DS0_BUNDLES_bundle_exists(pw.tdmPortOrBundleId, &exists) != OK)
            return unexpected("DS0_BUNDLES_bundle_exists(bundle_id, &result)", __LINE__);
        if (exists == 0)
            return refuse(result, ERR_NO_BUNDLE);
        // Asked only for a new pseudowire: one that is being enabled already holds the bundle and
        // would find itself. An answer of 0 means that nothing is assigned.
        if (is_new) {
            if (PWS_pw_exists_on_ds0_bundle(pw.tdmPortOrBundleId, &other) != OK)
                return unexpected("PWS_pw_exists_on_ds0_bundle(bundle_id, &pw_id)", __LINE__);
            if (other != 0)
                return refuse(result, ERR_BUNDLE_TAKEN, "PW %d is already assigned to DS0 Bundle %d.\n", int(other),
                              int(pw.tdmPortOrBundleId));
        }
        if (DS0_BUNDLES_get_line_type(pw.tdmPortOrBundleId, &line_type) != OK)
            return unexpected("DS0_BUNDLES_get_line_type(bundle_id, &line_type)", __LINE__);
    } else {
        // An e1-satop pseudowire takes a whole port, so a port divided into channels is refused,
        // whether the pseudowire is new or being enabled.
        uint32_t channelized = 0;
        if (TDM_PORTS_check_port_is_channelized(pw.tdmPortOrBundleId, &channelized) != OK)
            return unexpected("TDM_PORTS_check_port_is_channelized(port_id, &result)", __LINE__);
        if (channelized != 0)
            return refuse(result, ERR_CHANNELIZED, "TDM Port %d is channelized.\n", int(pw.tdmPortOrBundleId));
        // As with bundles, an existing pseudowire would be reported as the occupant of its own
        // port.
        if (is_new) {
            if (PWS_pw_exists_on_tdm_port(pw.tdmPortOrBundleId, &other) != OK)
                return unexpected("PWS_pw_exists_on_tdm_port(port_id, &pw_id)", __LINE__);
            if (other != 0)
                return refuse(result, ERR_PORT_TAKEN, "PW %d is already assigned to TDM port %d.\n", int(other),
                              int(pw.tdmPortOrBundleId));
        }
        if (TDM_PORTS_get_line_type(pw.tdmPortOrBundleId, &line_type) != OK)
            return unexpected("TDM_PORTS_get_line_type(port_id, &line_type)", __LINE__);
    }
    uint32_t exists = 0, psn_type = 0;
    if (PW_PROFILES_profile_exists(pw.tdmProfileId, &exists) != OK)
        return unexpected("PW_PROFILES_profile_exists(profile_id, &result)", __LINE__);
    if (exists == 0)
        return refuse(result, ERR_NO_PROFILE, "PW Profile %d does not exists.\n", int(pw.tdmProfileId));
    // Protection decides whether the id is looked up among the groups or among the tunnels. Both
    // branches ask for existence first and compare the PSN type afterwards.
    if (pw.psnTunnelProtection == ENABLE) {
        if (TUNNEL_GROUPS_check_group_exists(pw.psnTunnelOrGroupId, &exists) != OK)
            return unexpected("TUNNEL_GROUPS_check_group_exists(group_id, &result)", __LINE__);
        if (exists == 0)
            return refuse(result, ERR_NO_GROUP);
        if (TUNNEL_GROUPS_get_psn_type(pw.psnTunnelOrGroupId, &psn_type) != OK)
            return unexpected("TUNNEL_GROUPS_get_psn_type(group_id, &psn_type)", __LINE__);
        // The type reported by the group is tested against the size of psn_names before it is used
        // as an index, so an unknown value prints as "unknown".
        if (psn_type != pw.psnType)
            return refuse(result, PWC_ERR_WRONG_STATE, "Can't attach %s pseudowire to %s tunnel group.\n",
                          psn_names[pw.psnType], psn_type < 3 ? psn_names[psn_type] : "unknown");
    } else {
        if (TUNNELS_check_tunnel_exists(pw.psnTunnelOrGroupId, &exists) != OK)
            return unexpected("TUNNELS_check_tunnel_exists(tunnel_id, &result)", __LINE__);
        if (exists == 0)
            return refuse(result, ERR_NO_TUNNEL);
        if (TUNNELS_get_psn_type(pw.psnTunnelOrGroupId, &psn_type) != OK)
            return unexpected("TUNNELS_get_psn_type(tunnel_id, &psn_type)", __LINE__);
        if (psn_type != pw.psnType)
            return refuse(result, PWC_ERR_WRONG_STATE, "Can't attach %s pseudowire to %s tunnel.\n",
                          psn_names[pw.psnType], psn_type < 3 ? psn_names[psn_type] : "unknown");
    }
    // Applies to masters on unframed lines whose port's clock recovery refers to itself. The
    // payload in bytes must divide by 32: 256 leaves nothing and passes, 200 leaves 8 and is
    // refused. The test also holds for a pseudowire stored as disabled.
    if (pw.crMasterPw == ENABLE &&
        (line_type == TDM_LINE_TYPE_E1_UNFRAMED || line_type == TDM_LINE_TYPE_DS1_UNFRAMED)) {
        uint32_t port = 0, self = 0, bytes = 0;
        if (port_of(pw, &port) != OK)
            return ERROR;
        if (TDM_PORTS_is_port_cr_and_refers_to_itself(port, &self) != OK)
            return unexpected("TDM_PORTS_is_port_cr_and_refers_to_itself(port_id, &result)", __LINE__);
        if (self != 0) {
            if (PWS_get_payload_size_bytes(pw.tdmProfileId, is_bundle_type(pw.pwType) ? 1 : 0, pw.tdmPortOrBundleId,
                                           &bytes) != OK)
                return unexpected("PWS_get_payload_size_bytes(profile_id, is_bundle, port_or_bundle, &bytes)",
                                  __LINE__);
            if (bytes % 32 != 0)
                return refuse(result, 0,
                              "Can't create clock recovery master pw with payload size %d bytes. Payload size for "
                              "cr-master pw must be a multiple of 32 bytes.\n",
                              int(bytes));
        }
    }
    // A separate variable is needed because the two searches report only a refusal, while *result
    // is still REFUSED from the start. When one of them refuses, returning OK hands that REFUSED
    // to the caller.
    int verdict = ACCEPTED;
    if (sPWS_find_src_psn_id(id, pw, &verdict) != OK)
        return ERROR;
    if (verdict != ACCEPTED)
        return OK;
    if (pw.crMasterPw == ENABLE) {
        if (sPWS_check_cr_master(id, pw, &verdict) != OK)
            return ERROR;
        if (verdict != ACCEPTED)
            return OK;
    }
    // A disabled pseudowire is accepted here without the port, packet size and bandwidth checks.
    // These are made up for when modify-pw enables it and calls this method again.
    if (pw.admin != ENABLE) {
        *result = ACCEPTED;
        return OK;
    }
    return sPWS_check_if_admin_enable_possible(id, pw, result);
}

// The row of a new pseudowire, "pw-id" last: the queries take a row for a pseudowire once it
// has its id.
int write_row(ENTITY_ID id, const PWS_PW_PARAMS &pw)
{
    // The row's instance is the pseudowire id itself. Writing stops at the first failure and
    // earlier columns keep their new values, but with "pw-id" not yet written a search that skips
    // rows with id 0 still passes over this one.
    const struct {
        const char *column;
        uint32_t value;
    } columns[] = {{"pw-type", pw.pwType},
                   {"psn-type", pw.psnType},
                   {"tdm-port-or-ds0bundle", pw.tdmPortOrBundleId},
                   {"pw-profile-id", pw.tdmProfileId},
                   {"psn-tunnel-protection", pw.psnTunnelProtection},
                   {"psn-tunnel-or-group-id", pw.psnTunnelOrGroupId},
                   {"src-udp-port-or-ecid", pw.srcPsnId},
                   {"dst-udp-port-or-ecid", pw.dstPsnId},
                   {"cr-master", pw.crMasterPw},
                   {"admin", pw.admin},
                   {"pw-id", pw.pwId}};
    for (const auto &c : columns)
        if (DM_IntSetByName(id, c.column, int(pw.pwId), c.value, PWC_PARAM_COMMAND_FLAGS) != OK)
            return unexpected((std::string("DM_IntSetByName(id, ") + c.column + ", instance, value, flags)").c_str(),
                              __LINE__);
    return OK;
}

// The row emptied, "pw-id" first.
int clear_row(ENTITY_ID id, int instance)
{
    // The reverse of write_row: once the id is 0 the row no longer counts as a pseudowire while
    // its other columns are being reset. The three switches go back to DISABLE, the other columns
    // to 0.
    const struct {
        const char *column;
        uint32_t value;
    } columns[] = {{"pw-id", 0},
                   {"pw-type", 0},
                   {"psn-type", 0},
                   {"tdm-port-or-ds0bundle", 0},
                   {"pw-profile-id", 0},
                   {"psn-tunnel-protection", DISABLE},
                   {"psn-tunnel-or-group-id", 0},
                   {"src-udp-port-or-ecid", 0},
                   {"dst-udp-port-or-ecid", 0},
                   {"cr-master", DISABLE},
                   {"admin", DISABLE}};
    for (const auto &c : columns)
        if (DM_IntSetByName(id, c.column, instance, c.value, PWC_PARAM_COMMAND_FLAGS) != OK)
            return unexpected((std::string("DM_IntSetByName(id, ") + c.column + ", instance, value, flags)").c_str(),
                              __LINE__);
    return OK;
}

// Takes the caller's function name and line so that the table lock is recorded against the command
// and not against this helper. A null result means there is no lock; the commands then return
// ERROR without an unlock.
PWC_COMMON_USER_DATA *lock(ENTITY_ID id, const char *function, int line)
{
    return PWC_TABLE_lock(id, PWS_FILE_NAME, function, line);
}

// Lets a command release the lock and return in one statement. The rc argument is evaluated before
// the body runs, so a call placed there still works under the lock.
int unlocked(PWC_COMMON_USER_DATA *user_data, const char *function, int line, int rc)
{
    PWC_TABLE_unlock(user_data, function, line);
    return rc;
}

// Parses first, then takes the lock for the checks, the card message and the row. Checks and write
// must share one lock, or another command could take the id, the port or the source id in between.
int PWS_ADD_PW_cmd(uint32_t id, int argc, char **argv)
{
    const char *function = "PWS_ADD_PW_cmd";
    PWS_PW_PARAMS pw{};
    int result = REFUSED;
    if (sPWS_add_pw_get_params(id, argc, argv, &pw, &result) != OK)
        return ERROR;
    // The refusal has already printed its message and set its error, so only the command's failure
    // is left to return.
    if (result == REFUSED)
        return ERROR;
    if (result == HELP)
        return OK;
    if (result != ACCEPTED) {
        PWC_COMMON_entity_log(id, "\"Unexpected result %d in function %s line %d\\n\"", result, function, __LINE__);
        return ERROR;
    }
    uint32_t recovery = DISABLE;
    if (PWC_COMMON_get_recovery_mode(&recovery) != OK)
        return unexpected("PWC_COMMON_get_recovery_mode(&recovery_mode)", __LINE__);
    // In recovery mode a new pseudowire is turned away whatever its admin word, before the table
    // is locked.
    if (recovery == ENABLE)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    PWC_COMMON_USER_DATA *user_data = lock(id, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    if (sPWS_add_pw_validate_params(id, true, pw, &result) != OK || result == REFUSED)
        return unlocked(user_data, function, __LINE__, ERROR);
    // The card is told before the row is written, so if the card is not ready or the create
    // message fails, the table remains unchanged. A disabled pseudowire goes straight to the
    // table.
    if (pw.admin == ENABLE) {
        if (PWC_TABLE_card_ready() != 1) {
            PWC_TABLE_unlock(user_data, function, __LINE__);
            return PWC_TABLE_card_not_ready();
        }
        if (sPWS_send_create_message(id, pw.pwId, &pw, 0) != OK)
            return unlocked(user_data, function, __LINE__, ERROR);
    }
    // Alarm masking is updated only after the row is complete; if writing the row fails, it is not
    // called at all.
    if (write_row(id, pw) != OK || sPWS_update_alarm_masking(id, int(pw.pwId)) != OK)
        return unlocked(user_data, function, __LINE__, ERROR);
    return unlocked(user_data, function, __LINE__, OK);
}

// The pseudowire id word of modify, delete and the shows.
bool read_pw_id(const char *word, const char *fmt, uint32_t *pw_id)
{
    // The caller supplies the wording, and its format must take the typed word and two ints. On
    // false the message is printed and the DM error set, so the caller only returns ERROR.
    if (parse_decimal(word, PW_ID_MIN, PW_ID_MAX, pw_id))
        return true;
    CMD_printf(fmt, word, int(PW_ID_MIN), int(PW_ID_MAX));
    DM_ErrnoSet(PWC_ERR_BAD_ARGUMENT);
    return false;
}

// A master pseudowire that enabled clock-recovery slaves depend on.
int sPWS_check_active_cr_slaves_for_pw(const PWS_PW_PARAMS &pw, uint32_t *has)
{
    *has = 0;
    // A pseudowire that is not a master has no slaves depending on it, so the answer is 0 without
    // looking up the port.
    if (pw.crMasterPw != ENABLE)
        return OK;
    uint32_t port = 0;
    if (port_of(pw, &port) != OK)
        return ERROR;
    if (TDM_PORTS_has_active_cr_slaves(port, has) != OK)
        return unexpected("TDM_PORTS_has_active_cr_slaves(port_id, &result)", __LINE__);
    return OK;
}

// Expects the table lock to be held and does not release it on any path; PWS_MODIFY_PW_cmd does
// that once after the return. Nothing but the admin column changes here, and the rest of the
// record is read back from the row.
int modify_locked(ENTITY_ID id, uint32_t pw_id, uint32_t admin)
{
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (PWS_get_instance_by_id(id, pw_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return PWC_TABLE_refuse(ERR_NO_PW);
    PWS_PW_PARAMS pw{};
    uint32_t current = DISABLE;
    if (sPWS_fill_pw_params_struct(id, pw_id, &pw) != OK || PWS_read(id, "admin", instance, &current, DO_MEM) != OK)
        return ERROR;
    // Asking for the state the pseudowire already has is an error, not a silent success. It also
    // keeps a second create or delete message from going to the card.
    if (current == admin) {
        CMD_printf("PW %d is already %s.\n", int(pw_id), admin == ENABLE ? "enabled" : "disabled");
        return PWC_TABLE_refuse(PWC_ERR_SAME_STATE);
    }
    uint32_t recovery = DISABLE;
    if (PWC_COMMON_get_recovery_mode(&recovery) != OK)
        return unexpected("PWC_COMMON_get_recovery_mode(&recovery_mode)", __LINE__);
    if (admin == ENABLE) {
        if (recovery == ENABLE)
            return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
        // Must be set before validation, which stops short of the enable checks when the record's
        // admin is not ENABLE.
        pw.admin = ENABLE;
        int result = REFUSED;
        // Passing false drops the "already exists" and "already assigned" tests, which this
        // pseudowire's own row would fail, and keeps the rest.
        if (sPWS_add_pw_validate_params(id, false, pw, &result) != OK || result == REFUSED)
            return ERROR;
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        if (sPWS_send_create_message(id, pw_id, &pw, 0) != OK)
            return ERROR;
    } else if (recovery != ENABLE) {
        // Disabling a master would leave its enabled slaves without a clock source, so they must
        // be disabled first. In recovery mode this whole branch is skipped: no slave check, no
        // card message and no clearing of statistics, only the column changes.
        uint32_t slaves = 0;
        if (sPWS_check_active_cr_slaves_for_pw(pw, &slaves) != OK)
            return ERROR;
        if (slaves != 0) {
            CMD_printf("PW can not be disabled because some active cr-slaves exist\n");
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
        // The order matters: if the delete message fails, the statistics are kept and the admin
        // column below still says enabled.
        if (sPWS_send_delete_message(id, pw_id) != OK || sPWS_clear_statistics(id, instance) != OK)
            return ERROR;
    }
    // Written last, so the stored state changes only after the steps before it have succeeded.
    if (DM_IntSetByName(id, "admin", instance, admin, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected("DM_IntSetByName(id, ADMIN, instance, admin, PWC_PARAM_COMMAND_FLAGS)", __LINE__);
    return OK;
}

int PWS_MODIFY_PW_cmd(uint32_t id, int argc, char **argv)
{
    const char *function = "PWS_MODIFY_PW_cmd";
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            return CMD_printf("PW id [%d-%d]\n", int(PW_ID_MIN), int(PW_ID_MAX));
        return CMD_printf(position == 2 ? "Admin [enable|disable]\n" : "<cr>\n");
    }
    if (argc != 3)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t pw_id = 0, admin = DISABLE;
    if (!read_pw_id(argv[1], "Bad PW id: %s. Should be in range [%d..%d]\n", &pw_id))
        return ERROR;
    if (!read_enable(argv[2], &admin)) {
        CMD_printf("Bad admin parameter: should be [disable|enable]\n");
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    PWC_COMMON_USER_DATA *user_data = lock(id, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    // The result is kept so that a single unlock serves success and failure alike. Unlike add-pw,
    // the alarm masking that follows runs after the lock is released.
    int rc = modify_locked(id, pw_id, admin);
    PWC_TABLE_unlock(user_data, function, __LINE__);
    if (rc != OK)
        return ERROR;
    return sPWS_update_alarm_masking(id, int(pw_id));
}

int PWS_DELETE_PW_cmd(uint32_t id, int argc, char **argv)
{
    const char *function = "PWS_DELETE_PW_cmd";
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            return CMD_printf("PW id [%d-%d]\n", int(PW_ID_MIN), int(PW_ID_MAX));
        return CMD_printf("<cr>\n");
    }
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t pw_id = 0;
    if (!read_pw_id(argv[1], "Bad PW id: %s. Should be in range [%d..%d]\n", &pw_id))
        return ERROR;
    PWC_COMMON_USER_DATA *user_data = lock(id, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    uint32_t admin = DISABLE;
    if (PWS_get_instance_by_id(id, pw_id, &instance) != OK)
        return unlocked(user_data, function, __LINE__, ERROR);
    // The refusal sets its error while the lock is still held, as it is evaluated before
    // unlocked() releases it.
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return unlocked(user_data, function, __LINE__, PWC_TABLE_refuse(ERR_NO_PW));
    if (PWS_read(id, "admin", instance, &admin, DO_DEF) != OK)
        return unlocked(user_data, function, __LINE__, ERROR);
    // An enabled pseudowire has to be disabled with modify-pw first. That is where the delete
    // message and the check for dependent slaves belong, so this command changes only the table.
    if (admin == ENABLE) {
        PWC_TABLE_unlock(user_data, function, __LINE__);
        CMD_printf("PW %d is enabled.\n", int(pw_id));
        return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
    }
    // clear_row is an argument and therefore runs before unlocked() gives up the lock; its result
    // becomes the command's result.
    return unlocked(user_data, function, __LINE__, clear_row(id, instance));
}

// The widths, the header and each printed line must agree on this count. A line is made of the id,
// the eight columns read in a loop, and then master, admin and status: 1 + 8 + 3 = 12.
constexpr int SHOW_COLUMNS = 12;
const int show_widths[SHOW_COLUMNS] = {4, 10, 8, 6, 5, 7, 7, 6, 6, 7, 7, 6};

void sPWS_show_header()
{
    CMD_PrintFormatArray(SHOW_COLUMNS,
                         "PW Id|PW type|PSN type|Port/ DS0 bundle|PW pro- file|Path protect|Tunnel or Tunnel "
                         "Group|Src PSN ID|Dst PSN ID|CR Master|Admin|Oper status",
                         '|', 1, show_widths);
    PWC_COMMON_print_table_header_separator(SHOW_COLUMNS, show_widths);
}

// One row; ERROR, after the row is printed with an empty status, when its status cannot be read.
int sPWS_show_info(ENTITY_ID id, int instance)
{
    // Listed in the order of the header's second to ninth fields; a column moved here would appear
    // under the wrong title.
    const char *const columns[] = {"pw-type",       "psn-type",          "tdm-port-or-ds0bundle", "pw-profile-id",
                                   "psn-tunnel-protection", "psn-tunnel-or-group-id", "src-udp-port-or-ecid",
                                   "dst-udp-port-or-ecid"};
    // The instance is printed as the pseudowire id, which holds because write_row stores a
    // pseudowire at the instance equal to its id.
    std::string line = std::to_string(instance);
    for (const char *column : columns) {
        char text[64] = "";
        if (DM_GetParamByName(id, column, instance, sizeof text, text, DO_DEF) != OK)
            return unexpected("DM_GetParamByName(id, column, instance, sizeof(text), text, DO_DEF)", __LINE__);
        line += std::string("|") + text;
    }
    uint32_t master = DISABLE;
    char admin[16] = "", status[16] = "";
    if (PWS_read(id, "cr-master", instance, &master, DO_DEF) != OK ||
        DM_GetParamByName(id, "admin", instance, sizeof admin, admin, DO_DEF) != OK)
        return ERROR;
    // The status is read with other flags than the configured columns. Its failure is kept in rc
    // instead of returned at once, so the configuration of the pseudowire is still shown; a
    // failure in any earlier column returns before the row is printed.
    int rc = DM_GetParamByName(id, "oper-status", instance, sizeof status, status, DO_HOOK | DO_MEM);
    // Discards whatever a failed read may have left in the buffer.
    if (rc != OK)
        status[0] = '\0';
    line += std::string("|") + (master == ENABLE ? "yes" : "no") + "|" + admin + "|" + status;
    CMD_PrintFormatArray(SHOW_COLUMNS, line.c_str(), '|', 1, show_widths);
    return rc == OK ? OK : ERROR;
}

int PWS_SHOW_PW_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            return CMD_printf("PW id [%d-%d]\n", int(PW_ID_MIN), int(PW_ID_MAX));
        return CMD_printf("<cr>\n");
    }
    // Without an id the command lists all existing pseudowires in ascending order of id. The table
    // lock is not taken for showing.
    if (argc == 1) {
        bool any = false;
        for (uint32_t pw_id = PW_ID_MIN; pw_id <= PW_ID_MAX; pw_id++) {
            int instance = PWC_COMMON_INVALID_INSTANCE;
            if (PWS_get_instance_by_id(id, pw_id, &instance) != OK)
                return ERROR;
            if (instance == PWC_COMMON_INVALID_INSTANCE)
                continue;
            // The header waits for the first pseudowire found, so an empty table gives only the
            // "No PW is configured." line.
            if (!any)
                sPWS_show_header();
            any = true;
            // A failed row ends the listing. If only its status could not be read, that row has
            // been printed but those after it are not.
            if (sPWS_show_info(id, instance) != OK)
                return ERROR;
        }
        if (!any)
            CMD_printf("No PW is configured.\n");
        return OK;
    }
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t pw_id = 0;
    if (!read_pw_id(argv[1], "Bad pw-id: %s. Should be in range [%d..%d]\n", &pw_id))
        return ERROR;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (PWS_get_instance_by_id(id, pw_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return PWC_TABLE_refuse(ERR_NO_PW);
    sPWS_show_header();
    return sPWS_show_info(id, instance);
}

// Ties each command word to its help text, access level, flags and handler. The handlers read
// their words by position, so the order given in a help text must stay that of the argv indexes in
// its handler.
const MK_COMMAND command_rows[] = {
    {"add-pw",
     "Add new PW: add-pw <pw-id> <pw-type> <psn-type> <tdm-port|ds0-bundle-id> <profile-id> <tunnel|group-id> "
     "<src-psn-id> <dst-psn-id> [cr-master] [admin] [psn-tunnel-protection]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, PWS_ADD_PW_cmd, nullptr},
    {"delete-pw", "Delete a PW: delete-pw <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, PWS_DELETE_PW_cmd, nullptr},
    {"show-pw-by-id", "Show a PW by Id : show-pw-by-id [id]", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, PWS_SHOW_PW_BY_ID_cmd,
     nullptr},
    {"modify-pw", "Modify admin status of a PW: modify-pw <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, PWS_MODIFY_PW_cmd,
     nullptr},
};

}  // namespace

// The span refers to a constant array with static storage, so it remains valid for the whole run
// and the caller has nothing to release.
std::span<const MK_COMMAND> PWS_command_rows() { return command_rows; }
