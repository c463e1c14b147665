// The commands of the tunnel table: one add command per kind of tunnel (its arguments
// counted by its VLAN type), checked against the tunnel's MA and the card's own address, on
// the card first and then in the row; the delete of a tunnel nothing uses; the show.
#include "PWC/tunnels_internal.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "PWC/tunnel_groups.h"
#include "PWC/soam.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/decimal.h"

#include <arpa/inet.h>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Handed to the lock, check and unexpected-failure helpers together with a function name or failed
// call and a line number, so a report can point to the place.
const char *const FILE_NAME = "../PWC/TunnelsCmd.c";
constexpr uint32_t ERR_NO_ETH_TARGET = 9830, ERR_NO_TUNNEL = 9840, ERR_TUNNEL_EXISTS = 9841, ERR_NO_MA = 9846,
                   ERR_MA_DISABLED = 9855;
// These values double as indexes into vlan_words and vlan_help, and vlan_type_argument stores the
// index it finds as the type. The constants and both arrays must therefore stay in the same order.
constexpr uint32_t VLAN_NONE = 0, VLAN_C = 1, VLAN_S = 2;
// An MPLS label is a 20-bit field, so 1048575 is its largest value, and labels 0 to 15 are
// reserved by the standard, which makes 16 the first usable one.
constexpr int VLAN_ID_MAX = 4091, LABEL_MIN = 16, LABEL_MAX = 1048575;
const char *const vlan_words[] = {"none", "c-type", "s-type"};
const char *const vlan_help[] = {"VLAN tagging not supported", "C-type VLAN", "S-type VLAN"};

// Used when a call that should succeed returns a failure. The call's text and the line are passed
// on, and the result becomes the command's own return value, so callers write it as a single
// return statement.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

// Prints the accepted range for the operator, then lets the refusal supply the return value, so a
// caller can return this call directly.
int bad_range(const char *item, const char *word, int low, int high)
{
    CMD_printf("Bad %s: %s. Should be in range [%d..%d]\n", item, word, low, high);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// A leading decimal number within low..high (what follows it is not read).
int number(const char *word, const char *item, int low, int high, uint32_t *value)
{
    // The range check is part of the parse, so *value is only relied on after OK. With the range
    // 1..4091, "12x" is taken as 12, while "0" and "5000" are refused with the range printed.
    if (!parse_leading_decimal(word, low, high, value))
        return bad_range(item, word, low, high);
    return OK;
}

int ip_address(const char *word, const char *item, uint32_t *value)
{
    struct in_addr a {};
    if (inet_pton(AF_INET, word, &a) != 1) {
        CMD_printf("Bad %s: %s.\n", item, word);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    *value = ntohl(a.s_addr);
    return OK;
}

int id_help() { return CMD_printf("%s [%d-%d]\n", "PSN Tunnel Id", 1, PSN_TUNNEL_ID_MAX); }
int vlan_id_help() { return CMD_printf("%s [%d-%d]\n", "PSN Tunnel VLAN Id", 1, VLAN_ID_MAX); }
int vlan_type_help() { return GLOBAL_command_help(vlan_words, vlan_help, 3); }
// The closing "<cr>" tells the operator that the command may also end here, which is why it is
// printed for optional arguments and not by id_help, ip_help or the VLAN help.
int optional_help(const char *item, int low, int high, int def)
{
    return CMD_printf("%s [%d-%d]. Optional parameter. Default is %d.\n%s", item, low, high, def, "<cr>");
}
int ip_help(const char *item) { return CMD_printf("%s [%d.%d.%d.%d .. %d.%d.%d.%d]\n", item, 0, 0, 0, 0, 255, 255, 255, 255); }

// The VLAN type word at argv[at]: its value, or the command's failure.
int vlan_type_argument(const char *word, uint32_t *type)
{
    // The match is exact and case-sensitive, with no abbreviations. The index is the stored value,
    // so "s-type" gives 2, which is VLAN_S.
    for (uint32_t i = 0; i < 3; i++)
        if (std::strcmp(word, vlan_words[i]) == 0) {
            *type = i;
            return OK;
        }
    CMD_printf("Invalid VLAN type: %s. Should be: [%s|%s|%s]\n", word, vlan_words[0], vlan_words[1], vlan_words[2]);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// Stores the id in the field that belongs to the tunnel's VLAN type, so t->vlanType must be set
// before the call and must not be VLAN_NONE. With c-type, "100" sets cVid to 100 and leaves sVid
// at 0; any other type goes to sVid.
int vlan_id_argument(const char *word, tunnelParams *t)
{
    uint32_t vid = 0;
    if (number(word, "PSN Tunnel VLAN Id", 1, VLAN_ID_MAX, &vid) != OK)
        return ERROR;
    (t->vlanType == VLAN_C ? t->cVid : t->sVid) = vid;
    return OK;
}

// Clears every field before setting the few that have a non-zero default, so an optional argument
// the operator leaves out reads as 0. The labels start at LABEL_MIN, which keeps them in the legal
// range for tunnels that take no labels. Each parser calls this first, and the delete uses it to
// build its blank row.
void defaults(tunnelParams *t, uint32_t psn_type)
{
    *t = {};
    t->psnType = psn_type;
    t->srcMplsLabel = LABEL_MIN;
    t->dstMplsLabel = LABEL_MIN;
}

// The parsers: 1 for a help request answered, 0 for arguments taken, -1 for a failure.
enum { PARSED = 0, HELPED = 1 };

// Arguments are positional, and argv[0] is the command word. Untagged: id, destination, next hop,
// "none", [ToS], [MA]. Tagged: id, destination, next hop, type, VLAN id, [ToS], [P-bits], [MA]. An
// optional argument can be given only when those before it are given too.
int udpip_params(int argc, char **argv, tunnelParams *t)
{
    defaults(t, PSN_TYPE_UDPIP);
    int position = 0;
    bool help = PWC_TABLE_wants_help(&argc, argv, &position);
    int last = help ? position : argc;  // the arguments typed before the help word
    bool tagged = false;
    // The VLAN type is read before help is answered or arguments are counted, because it decides
    // what the later positions mean. With a help word at position 4 or earlier the type has not
    // been typed yet, so argv[4] is left alone.
    if (last > 4) {
        if (vlan_type_argument(argv[4], &t->vlanType) != OK)
            return ERROR;
        tagged = t->vlanType != VLAN_NONE;
    }
    if (help) {
        // Positions of the two arguments that shift with tagging: ToS moves from 5 to 6 behind the
        // VLAN id, and the MA id from 6 to 8 behind the VLAN id and P-bits.
        int tos = tagged ? 6 : 5, ma = tagged ? 8 : 6;
        if (position == 1)
            id_help();
        else if (position == 2)
            ip_help("Destination IP address for this tunnel");
        else if (position == 3)
            ip_help("Next hop IP address for this PSN tunnel");
        else if (position == 4)
            vlan_type_help();
        else if (tagged && position == 5)
            vlan_id_help();
        else if (position == tos)
            optional_help("PSN Tunnel ToS (DSCP)", 0, 63, 0);
        else if (tagged && position == 7)
            optional_help("PSN Tunnel P-bits", 0, 7, 0);
        else if (position == ma)
            optional_help("Maintenance Association Id or 0", 0, SOAM_MA_ID_MAX, 0);
        else
            CMD_printf("<cr>\n");
        return HELPED;
    }
    int args = argc - 1;
    // Gives 4 to 6 arguments untagged and 5 to 8 tagged, the extra required one being the VLAN id.
    // This must come before the reads below, which index argv[1] to argv[3], and argv[5] when
    // tagged, without testing argc again.
    if (args < 4 || args > (tagged ? 8 : 6) || (tagged && args < 5))
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    if (number(argv[1], "PSN Tunnel Id", 1, PSN_TUNNEL_ID_MAX, &t->tunnelId) != OK ||
        ip_address(argv[2], "Destination IP address for this tunnel", &t->destIp) != OK ||
        ip_address(argv[3], "Next hop IP address for this PSN tunnel", &t->nextHopIp) != OK)
        return ERROR;
    // The cursor starts just after the VLAN type and moves on by one for each argument consumed.
    // For a tagged command with 6 arguments argc is 7: the VLAN id is read at 5, the ToS at 6, and
    // then at equals argc, so P-bits and MA id keep their default 0.
    int at = 5;
    if (tagged && vlan_id_argument(argv[at++], t) != OK)
        return ERROR;
    if (at < argc && number(argv[at++], "PSN Tunnel ToS (DSCP)", 0, 63, &t->tosDscp) != OK)
        return ERROR;
    if (tagged && at < argc && number(argv[at++], "PSN Tunnel P-bits", 0, 7, &t->pBits) != OK)
        return ERROR;
    if (at < argc && number(argv[at++], "Maintenance Association Id or 0", 0, SOAM_MA_ID_MAX, &t->maId) != OK)
        return ERROR;
    return PARSED;
}

// Untagged order is id, "none", [MAC], [MA]; tagged order is id, type, VLAN id, P-bits, [MAC],
// [MA]. Unlike in the other two parsers, P-bits are required for a tagged tunnel. The MAC and MA
// id are each optional by count, but the final test demands at least one of them.
int eth_params(int argc, char **argv, tunnelParams *t)
{
    defaults(t, PSN_TYPE_ETHERNET);
    int position = 0;
    bool help = PWC_TABLE_wants_help(&argc, argv, &position);
    int last = help ? position : argc;
    bool tagged = false;
    if (last > 2) {
        if (vlan_type_argument(argv[2], &t->vlanType) != OK)
            return ERROR;
        tagged = t->vlanType != VLAN_NONE;
    }
    if (help) {
        // Tagging puts the VLAN id and P-bits ahead of the MAC address, so both the MAC and the MA
        // id move by two positions.
        int mac = tagged ? 5 : 3, ma = tagged ? 6 : 4;
        if (position == 1)
            id_help();
        else if (position == 2)
            vlan_type_help();
        else if (tagged && position == 3)
            vlan_id_help();
        else if (tagged && position == 4)
            CMD_printf("%s [%d-%d]\n", "PSN Tunnel P-bits", 0, 7);
        else if (position == mac)
            CMD_printf("%s - [xx:xx:xx:xx:xx:xx]\n%s", "Remote MAC Address for this PSN tunnel", "<cr>");
        else if (position == ma)
            optional_help("Maintenance Association Id or 0", 0, SOAM_MA_ID_MAX, 0);
        else
            CMD_printf("<cr>\n");
        return HELPED;
    }
    int args = argc - 1;
    // The tagged minimum of 4 guarantees that argv[3] and argv[4] exist for the two unconditional
    // reads that follow.
    if (tagged ? (args < 4 || args > 6) : (args < 2 || args > 4))
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    if (number(argv[1], "PSN Tunnel Id", 1, PSN_TUNNEL_ID_MAX, &t->tunnelId) != OK)
        return ERROR;
    int at = 3;
    // The || fixes the order: the VLAN id is taken from argv[3] and at is advanced before the
    // P-bits are taken from argv[4].
    if (tagged && (vlan_id_argument(argv[at++], t) != OK || number(argv[at++], "PSN Tunnel P-bits", 0, 7, &t->pBits) != OK))
        return ERROR;
    if (at < argc && PWC_COMMON_parse_mac_addr(argv[at], t->remoteMacAddr) != OK) {
        CMD_printf("Bad %s: %s.\n", "Remote MAC Address for this PSN tunnel", argv[at]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    // Steps over the MAC position whether or not a MAC was typed. Without one, at goes past argc
    // and the MA test below is simply false, so the MA id stays 0.
    at++;
    if (at < argc && number(argv[at++], "Maintenance Association Id or 0", 0, SOAM_MA_ID_MAX, &t->maId) != OK)
        return ERROR;
    static const uint8_t no_mac[TUNNELS_MAC_ADDR_SIZE] = {};
    // The remote end must come from a typed MAC address or from an MA. A MAC of all zeros counts
    // as not given, so it can serve as a placeholder when only an MA id is wanted; without an MA
    // it is refused.
    if (t->maId == 0 && std::memcmp(t->remoteMacAddr, no_mac, sizeof no_mac) == 0) {
        CMD_printf("Maintenance Association Id or Remote MAC Address should be specified\n");
        return PWC_TABLE_refuse(ERR_NO_ETH_TARGET);
    }
    return PARSED;
}

// Untagged order is id, source label, destination label, next hop, "none", [exp], [destination].
// Tagged, the VLAN id and P-bits come between the type and exp, and the P-bits may be left out
// only if nothing follows them. No MA id is taken here, so maId stays 0 and validate_add skips its
// MA checks.
int mpls_params(int argc, char **argv, tunnelParams *t)
{
    defaults(t, PSN_TYPE_MPLS);
    int position = 0;
    bool help = PWC_TABLE_wants_help(&argc, argv, &position);
    int last = help ? position : argc;
    bool tagged = false;
    if (last > 5) {
        if (vlan_type_argument(argv[5], &t->vlanType) != OK)
            return ERROR;
        tagged = t->vlanType != VLAN_NONE;
    }
    if (help) {
        int exp = tagged ? 8 : 6, dest = tagged ? 9 : 7;
        if (position == 1)
            id_help();
        else if (position == 2)
            CMD_printf("%s [%d-%d]\n", "Source MPLS Label", LABEL_MIN, LABEL_MAX);
        else if (position == 3)
            CMD_printf("%s [%d-%d]\n", "Destination MPLS Label", LABEL_MIN, LABEL_MAX);
        else if (position == 4)
            ip_help("Next Hop IP");
        else if (position == 5)
            vlan_type_help();
        else if (tagged && position == 6)
            vlan_id_help();
        else if (tagged && position == 7)
            optional_help("PSN Tunnel P-bits", 0, 7, 0);
        else if (position == exp)
            optional_help("MPLS Experimental", 0, 7, 0);
        else if (position == dest)
            CMD_printf("%s [%d.%d.%d.%d .. %d.%d.%d.%d]\n%s", "Destination IP", 0, 0, 0, 0, 255, 255, 255, 255, "<cr>");
        else
            CMD_printf("<cr>\n");
        return HELPED;
    }
    int args = argc - 1;
    // The tagged minimum is one higher because of the required VLAN id, and the maximum two higher
    // because P-bits are possible as well: 5 to 7 arguments become 6 to 9.
    if (tagged ? (args < 6 || args > 9) : (args < 5 || args > 7))
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    if (number(argv[1], "PSN Tunnel Id", 1, PSN_TUNNEL_ID_MAX, &t->tunnelId) != OK ||
        number(argv[2], "Source MPLS Label", LABEL_MIN, LABEL_MAX, &t->srcMplsLabel) != OK ||
        number(argv[3], "Destination MPLS Label", LABEL_MIN, LABEL_MAX, &t->dstMplsLabel) != OK ||
        ip_address(argv[4], "Next Hop IP", &t->nextHopIp) != OK)
        return ERROR;
    // Same moving cursor as in udpip_params, starting after the VLAN type at argv[5]. With 8
    // tagged arguments argc is 9: VLAN id at 6, P-bits at 7, exp at 8, and the destination IP
    // stays 0.
    int at = 6;
    if (tagged && vlan_id_argument(argv[at++], t) != OK)
        return ERROR;
    if (tagged && at < argc && number(argv[at++], "PSN Tunnel P-bits", 0, 7, &t->pBits) != OK)
        return ERROR;
    if (at < argc && number(argv[at++], "MPLS Experimental", 0, 7, &t->mplsExp) != OK)
        return ERROR;
    if (at < argc && ip_address(argv[at++], "Destination IP", &t->destIp) != OK)
        return ERROR;
    return PARSED;
}

// Checks that need stored data, so add_tunnel calls it with the lock held and before anything is
// sent to the card. Returns OK, or the failure after printing or recording its reason; it changes
// nothing itself.
int validate_add(ENTITY_ID id, const tunnelParams &t)
{
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (TUNNELS_get_instance_by_id(id, t.tunnelId, &instance) != OK)
        return ERROR;
    // The lookup succeeds even when the id is not in the table and then leaves the invalid
    // instance, so a valid instance here means the id is already taken.
    if (instance != PWC_COMMON_INVALID_INSTANCE)
        return PWC_TABLE_refuse(ERR_TUNNEL_EXISTS);
    if (t.sVid != 0 && t.cVid != 0) {
        CMD_printf("Wrong %s or %s parameter value\n", "c-vid", "s-vid");
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    // An maId of 0 means no MA was asked for. Otherwise the MA must exist and be enabled, and it
    // must carry the same VLAN tagging as the tunnel.
    if (t.maId != 0) {
        uint32_t vlan_type = 0, vlan_id = 0, exists = 0, admin = 0;
        if (SOAM_association_exists_get_vlan_type(t.maId, &vlan_type, &vlan_id, &exists, &admin) != OK)
            return unexpected("SOAM_association_exists_get_vlan_type(maId, &vlanType, &vlanId, &exists, &admin)",
                              __LINE__);
        if (exists == 0)
            return PWC_TABLE_refuse(ERR_NO_MA);
        if (admin == PWC_PARAM_DISABLE)
            return PWC_TABLE_refuse(ERR_MA_DISABLED);
        // The VLAN id is compared only for the tunnel's own type. A c-type tunnel with id 100
        // matches a c-type MA with id 100 but not one with 200, while for an untagged tunnel equal
        // types are enough.
        bool same = vlan_type == t.vlanType && (t.vlanType != VLAN_C || vlan_id == t.cVid) &&
                    (t.vlanType != VLAN_S || vlan_id == t.sVid);
        if (!same) {
            CMD_printf("Maintenance Association %d has different VLAN type or VLAN ID\n", int(t.maId));
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
    }
    // An Ethernet tunnel takes no IP addresses, so its nextHopIp is still 0 and the address and
    // subnet checks below would not make sense for it.
    if (t.psnType == PSN_TYPE_ETHERNET)
        return OK;
    uint32_t source = 0, mask = 0;
    if (DM_IntGetByName(id, "source-ip-addr", 1, &source, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SOURCE_IP_ADDR, 1, &srcIp, DO_DEF)", __LINE__);
    // Only the mask is wanted here, so null is passed for the address; the source address was read
    // just above.
    if (PWC_get_traffic_ip_addr_subnet(nullptr, &mask) != OK)
        return unexpected("PWC_get_traffic_ip_addr_subnet(NULL, &subnet)", __LINE__);
    if (t.psnType == PSN_TYPE_UDPIP && (t.destIp == source || t.nextHopIp == source)) {
        CMD_printf("dest-ip-addr or next-hop-ip cannot be the same as source-ip-addr\n");
        return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
    }
    // Only the next hop is compared for MPLS. The destination IP is optional there and stays 0
    // when it is not typed.
    if (t.psnType == PSN_TYPE_MPLS && t.nextHopIp == source) {
        CMD_printf("next-hop-ip cannot be the same as source-ip-addr\n");
        return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
    }
    if ((t.nextHopIp & mask) != (source & mask)) {
        CMD_printf("next-hop-ip and source-ip cannot be in different sub-networks\n");
        return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
    }
    return OK;
}

// Common path of the three add commands, which differ only in the parser passed in. Parsing comes
// before the lock, so help and bad arguments never take it.
int add_tunnel(ENTITY_ID id, int argc, char **argv, int (*parse)(int, char **, tunnelParams *))
{
    tunnelParams t;
    int parsed = parse(argc, argv, &t);
    // An answered help request ends the command successfully, with no tunnel touched; every other
    // result except PARSED is a failure already reported by the parser.
    if (parsed != PARSED)
        return parsed == HELPED ? OK : ERROR;
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    // The lock is held from the duplicate check to the row write, so another command taking the
    // same lock cannot add the same id in between. A null result means there is nothing to unlock.
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "sTUNNELS_add_tunnel", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    // From here on each step runs only while rc is OK, and there is no early return, so every
    // outcome reaches the unlock at the end. A step added here must keep to that pattern.
    int rc = validate_add(id, t);
    if (rc == OK && PWC_TABLE_card_ready() != 1)
        rc = PWC_TABLE_card_not_ready();
    // The card comes before the row: if the message fails, the row is not written and the table
    // does not list a tunnel the card did not accept.
    if (rc == OK && sTUNNELS_send_create_message(id, t.tunnelId, &t, 0) != OK)
        rc = check_line("sTUNNELS_send_create_message(id, cmdParams.tunnelId, &cmdParams, FALSE) != OK",
                        "sTUNNELS_add_tunnel", __LINE__);
    if (rc == OK)
        rc = sTUNNELS_write_row(id, t, true);
    PWC_TABLE_unlock(user_data, "sTUNNELS_add_tunnel", __LINE__);
    return rc;
}

int ADD_UDPIP_TUNNEL_cmd(uint32_t id, int argc, char **argv) { return add_tunnel(id, argc, argv, udpip_params); }
int ADD_ETH_TUNNEL_cmd(uint32_t id, int argc, char **argv) { return add_tunnel(id, argc, argv, eth_params); }
int ADD_MPLS_TUNNEL_cmd(uint32_t id, int argc, char **argv) { return add_tunnel(id, argc, argv, mpls_params); }

// Must be called with the lock held. It may return from the middle because the caller does the
// unlocking.
int delete_locked(ENTITY_ID id, uint32_t tunnel_id)
{
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    // In recovery mode, the lookup, the usage checks and the card message are all skipped, and
    // only the stored row is cleared.
    if (recovery == 0) {
        int instance = PWC_COMMON_INVALID_INSTANCE;
        if (TUNNELS_get_instance_by_id(id, tunnel_id, &instance) != OK)
            return ERROR;
        if (instance == PWC_COMMON_INVALID_INSTANCE) {
            CMD_printf("Tunnel %d does not exist\n", int(tunnel_id));
            return PWC_TABLE_refuse(ERR_NO_TUNNEL);
        }
        uint32_t pw = 0, group = 0;
        if (PWS_pw_uses_tunnel(tunnel_id, &pw) != OK || TUNNEL_GROUPS_uses_tunnel(tunnel_id, &group) != OK)
            return unexpected("PWS_pw_uses_tunnel / TUNNEL_GROUPS_uses_tunnel", __LINE__);
        // An id of 0 means no user was found. A tunnel still carrying a PW or belonging to a
        // protection group is kept, and the message names the user so the operator can remove that
        // first.
        if (pw != 0) {
            CMD_printf("Tunnel %d is assigned to PW, id %d\n", int(tunnel_id), int(pw));
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
        if (group != 0) {
            CMD_printf("Tunnel %d is assigned to tunnel Protection Group, id %d\n", int(tunnel_id), int(group));
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        if (sTUNNELS_send_delete_message(id, tunnel_id) != OK)
            return check_line("sTUNNELS_send_delete_message(id, tunnelId) != OK", "TUNNELS_DELETE_TUNNEL_cmd", __LINE__);
    }
    // Deleting overwrites the row with default values instead of removing it. The tunnel id stays
    // in the struct because that is the only way sTUNNELS_write_row learns which tunnel is meant;
    // the final false sets this call apart from the add.
    tunnelParams cleared;
    defaults(&cleared, PSN_TYPE_ETHERNET);
    cleared.tunnelId = tunnel_id;
    cleared.vlanType = VLAN_C;
    return sTUNNELS_write_row(id, cleared, false);
}

int DELETE_TUNNEL_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? id_help() : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t tunnel_id = 0;
    if (number(argv[1], "PSN Tunnel Id", 1, PSN_TUNNEL_ID_MAX, &tunnel_id) != OK)
        return ERROR;
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "TUNNELS_DELETE_TUNNEL_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    // All the work sits in delete_locked so that its many exits come back to this one place and
    // the unlock follows each of them.
    int rc = delete_locked(id, tunnel_id);
    PWC_TABLE_unlock(user_data, "TUNNELS_DELETE_TUNNEL_cmd", __LINE__);
    return rc;
}

// One width per column, 17 in all: the id and the 16 parameters in show_tunnel. The widths, the
// header text and that column list must change together, or cells end up under the wrong heading.
const int show_widths[] = {4, 6, 7, 7, 7, 5, 12, 12, 5, 4, 18, 16, 18, 18, 8, 8, 5};
constexpr int SHOW_COLUMNS = int(std::size(show_widths));

void show_header()
{
    CMD_PrintFormatArray(SHOW_COLUMNS,
                         "Id|PSN Type|VLAN Type|S-VLAN Id|C-VLAN Id|P- bits|Dest IP Address|Next Hop IP|TOS/ DSCP|MA "
                         "Id|Remote MAC|Source IP|Source MAC|Actual remote MAC|Src MPLS Label|Dst MPLS Label|MPLS Exp",
                         '|', 1, show_widths);
    PWC_COMMON_print_table_header_separator(SHOW_COLUMNS, show_widths);
}

// One tunnel's row; a failed read of its card status prints the row with that cell empty and
// fails.
int show_tunnel(ENTITY_ID id, int instance)
{
    static const char *const columns[] = {"psn-type",        "vlan-type",      "s-vid",           "c-vid",
                                          "p-bits",          "dest-ip-addr",   "next-hop-ip",     "tos-dscp",
                                          "ma-id",           "remote-mac-addr", "source-ip-addr", "source-mac-addr",
                                          "actual-remote-mac-addr", "source-mpls-label", "dest-mpls-label", "mpls-exp"};
    // The row is built as one string with '|' between cells, the same separator that the header
    // uses, and starts with the instance number.
    std::string row = std::to_string(instance);
    uint32_t psn = 0;
    if (DM_IntGetByName(id, "psn-type", instance, &psn, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, PSN_TYPE, instance, &psnType, DO_MEM)", __LINE__);
    bool failed = false;
    for (size_t c = 0; c < std::size(columns); c++) {
        char text[20] = "";
        bool mpls_cell = c >= 13;
        // The last three columns, from index 13, are the labels and the experimental bits. For
        // other tunnel types they are not read but still add an empty cell, so the row keeps its
        // 17 cells.
        if (!mpls_cell || psn == PSN_TYPE_MPLS) {
            if (DM_GetParamByName(id, columns[c], instance, c == 15 ? 3 : int(sizeof text), text, DO_DEF) != OK) {
                // Only the actual remote MAC may fail to read without losing the row. A failure in
                // any other column returns at once, before the row is printed.
                if (std::strcmp(columns[c], "actual-remote-mac-addr") != 0)
                    return unexpected("DM_GetParamByName(id, column, instance, sizeof(value), value, DO_DEF)", __LINE__);
                text[0] = '\0';
                failed = true;
            }
        }
        row += '|';
        row += text;
    }
    CMD_PrintFormatArray(SHOW_COLUMNS, row.c_str(), '|', 1, show_widths);
    return failed ? ERROR : OK;
}

int SHOW_TUNNEL_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Tunnel id [%d-%d]\n%s", 1, PSN_TUNNEL_ID_MAX, "<cr>") : CMD_printf("<cr>\n");
    if (argc > 2) {
        DM_ErrnoSet(PWC_ERR_ARG_COUNT);
        return OK;
    }
    // With an id, a single tunnel is looked up and shown; without one, the code below goes through
    // the whole table.
    if (argc == 2) {
        uint32_t tunnel_id = 0;
        if (number(argv[1], "Tunnel id", 1, PSN_TUNNEL_ID_MAX, &tunnel_id) != OK)
            return ERROR;
        int instance = PWC_COMMON_INVALID_INSTANCE;
        if (TUNNELS_get_instance_by_id(id, tunnel_id, &instance) != OK)
            return ERROR;
        if (instance == PWC_COMMON_INVALID_INSTANCE)
            return PWC_TABLE_refuse(ERR_NO_TUNNEL);
        // Printed only after the lookup has succeeded, so a refused id leaves no empty table on
        // the screen.
        show_header();
        return show_tunnel(id, instance);
    }
    int shown = 0;
    for (int row = 1; row <= PSN_TUNNEL_ID_MAX; row++) {
        uint32_t stored = 0;
        if (TUNNELS_get_id_by_instance(id, row, &stored) != OK)
            return ERROR;
        // A stored id of 0 marks an unused row, since valid tunnel ids start at 1.
        if (stored == 0)
            continue;
        // The header waits for the first tunnel in use, so an empty table prints only "No
        // tunnels".
        if (shown++ == 0)
            show_header();
        // The first row that fails ends the listing with an error. If only its actual remote MAC
        // was unreadable, that row has already been printed.
        if (show_tunnel(id, row) != OK)
            return ERROR;
    }
    if (shown == 0)
        CMD_printf("No tunnels\n");
    return OK;
}

// Each entry ties a command word to its help text, access level, flags and handler. Adding and
// deleting use the change flags and the two display commands the show flags; the dump handler is
// shared table code and needs the internal level.
const MK_COMMAND command_rows[] = {
    {"add-udpip-tunnel",
     "Add UDP/IP PSN tunnel: add-udpip-tunnel <id> <dest-ip> <next-hop-ip> <vlan-type> <vlan-id> [tos-dscp] [p-bits] "
     "[ma-id]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, ADD_UDPIP_TUNNEL_cmd, nullptr},
    {"add-eth-tunnel",
     "Add an Ethernet PSN tunnel: add-eth-tunnel <id> <vlan-type> <vlan-id> <p-bits> [remote-mac-addr] [ma-id]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, ADD_ETH_TUNNEL_cmd, nullptr},
    {"add-mpls-tunnel",
     "Add an MPLS PSN tunnel: add-mpls-tunnel <id> <src-label> <dest-label> <next-hop-ip> <vlan-type> <vlan-id> "
     "<p-bits> [exp] [dest-ip]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, ADD_MPLS_TUNNEL_cmd, nullptr},
    {"delete-tunnel", "Delete PSN tunnel: delete-tunnel <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, DELETE_TUNNEL_cmd,
     nullptr},
    {"show-tunnel-by-id", "Show PSN tunnel(s): show-tunnel-by-id [id]", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_TUNNEL_BY_ID_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, PWC_TABLE_dump_user_data_cmd,
     nullptr},
};

}  // namespace

// The span only points at command_rows, which has static storage, so it stays valid for the whole
// run and the caller has nothing to free.
std::span<const MK_COMMAND> TUNNELS_command_rows() { return command_rows; }
