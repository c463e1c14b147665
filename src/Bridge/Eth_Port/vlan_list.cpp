// VLAN lists as operators type them ("5,7,100-110"), the printing of a VLAN bitmap as such a
// list, and the port's allowed-VLAN commands built on them.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/vlan_list.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/log.h"

#include <array>
#include <cstring>

namespace {

using VlanBitmap = std::array<uint8_t, SMI_VLAN_BMP_SIZE>;

// The position of a word here is its OPT_ value: ETH_PORT_set_allowed_vlans turns the matching
// index straight into the option. Reordering or inserting a word means changing the enum,
// OPTION_HELP and the count of 5 passed along with the table.
const char *const OPTION_WORDS[] = {"add", "all", "except", "no-vlans", "remove"};
const char *const OPTION_HELP[] = {"Add a VLAN", "Allow all VLANs", "Allow all VLANs except VLAN ID", "Allow no VLANs",
                                   "Remove a VLAN"};
enum { OPT_ADD = 0, OPT_ALL = 1, OPT_EXCEPT = 2, OPT_NONE = 3, OPT_REMOVE = 4 };

// The type decides how the port's VLANs are read: 1 means the list in "allowed-vid" counts, 2
// means all VLANs, and the show command prints other values as none.
int read_allowed_type(ENTITY_ID id, uint32_t *type)
{
    if (eth_port_read(id, "allowed-vlans-type", type, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, ALLOWED_VLANS_TYPE, 0, &allowed_type, DO_DEF)", __LINE__);
    return OK;
}

// bmp must have room for SMI_VLAN_BMP_SIZE bytes. The privilege is raised for the read alone and
// put back before the result is checked, so the error path cannot leave it raised.
int read_allowed_vid(ENTITY_ID id, uint8_t *bmp)
{
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(id, "allowed-vid", 0, SMI_VLAN_BMP_SIZE, bmp, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return eth_port_unexpected("DM_BufferGetByName(id, ALLOWED_VLANS, 0, sizeof(smi_vlan_bmp), bmp, DO_DEF)",
                                   __LINE__);
    return OK;
}

// Only an answer of exactly 1 counts as a LAG; every other result is printed as an Ethernet port.
const char *port_kind(ENTITY_ID id) { return LAG_is_lag_entity(id) == 1 ? "LAG-port" : "Eth-Port"; }

int ETH_PORT_show_allowed_vlans(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t type = 0;
    if (read_allowed_type(id, &type) != OK)
        return ERROR;
    const int instance = eth_port_of(id);
    // Only type 1 has a list worth printing, so the bitmap is not read for "all" and "none".
    if (type != 1)
        return CMD_printf("%s %d - allowed %s\n", port_kind(id), instance, type == 2 ? "all" : "none");
    VlanBitmap bmp{};
    if (read_allowed_vid(id, bmp.data()) != OK)
        return ERROR;
    CMD_printf("%s %d - allowed VLANs\n", port_kind(id), instance);
    CMD_printf("---------------------------------------\n");
    return BRIDGE_print_vlan_bmp(bmp.data());
}

int set_allowed_vlans_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the option word can be completed; the VLAN list after it is free text.
    if (argc <= 2)
        return CMD_CompleteFromList(state, option, OPTION_WORDS, 5);
    return ERROR;
}

constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000, BLOCKED_ON_STBY_MATE_SYNC = 0x18000;

const MK_COMMAND COMMON_COMMANDS[] = {
    {"set-allowed-vlans", "Set allowed VLANs", OPERATOR_LVL, BLOCKED_ON_STBY_MATE_SYNC | CMD_FLAG_CONFIG_LOG,
     ETH_PORT_set_allowed_vlans, set_allowed_vlans_complete},
    {"show-allowed-vlans", "Show allowed VLANs", ALL_RW_LVL, PERMIT_CMD_ON_STBY, ETH_PORT_show_allowed_vlans, nullptr},
};

}  // namespace

// words and texts are parallel arrays of at least count entries.
int bridge_print_help_table(const char *const *words, const char *const *texts, int count)
{
    for (int i = 0; i < count; ++i)
        CMD_printf("%-20s%s\n", words[i], texts[i]);
    return OK;
}

// With priority_mode 0 the listed VLANs' bits are set (add) or cleared in bitmap and all other
// bits stay. Otherwise bitmap is unused and each VLAN's priority is set or unset in the switch.
// text is cut up by the walk and cannot be parsed again. Nothing is rolled back on failure:
// "5,7,x" sets 5 and 7, then returns ERROR.
int ETH_PORT_vlan_list_parse(char *text, uint8_t *bitmap, int add, int priority_mode, uint32_t priority)
{
    if (text == nullptr || (priority_mode == 0 && bitmap == nullptr))
        return ERROR;
    // The callback is a plain function pointer, so its lambda can capture nothing; all it needs
    // travels through the void pointer in this struct.
    struct Walk {
        VlanBitmap db{};
        uint8_t *bitmap;
        int add;
        int priority_mode;
        uint32_t priority;
        int missing = 0;
    } walk{{}, bitmap, add, priority_mode, priority};
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(BRIDGE_get_id(), "vlan-db", 0, int(walk.db.size()), walk.db.data(), DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return eth_port_unexpected("DM_BufferGetByName(BRIDGE_get_id(), VLAN_DB, 0, sizeof(vlan_db), vlan_db, DO_DEF)",
                                   __LINE__);
    auto each = [](unsigned v, void *arg) {
        Walk &w = *static_cast<Walk *>(arg);
        if (!w.priority_mode) {
            vlan_bmp_put(w.bitmap, v, w.add != 0);
            return OK;
        }
        // A VLAN that is not in the bridge's database is counted and skipped, so the remaining
        // VLANs still get their priority. The error is raised once, after the walk.
        if (!smi_bmp_is_member(w.db.data(), v)) {
            ++w.missing;
            return OK;
        }
        // A refusal by the switch, unlike a missing VLAN, ends the walk at this VLAN; those before
        // it keep their new setting.
        if (w.add ? smi_qos_set_vlan_priority(azg, IPI_BRIDGE_NAME, int(v), uint8_t(w.priority)) != 0
                  : smi_qos_unset_vlan_priority(azg, IPI_BRIDGE_NAME, int(v)) != 0)
            return eth_port_unexpected("smi_qos_set_vlan_priority(azg, IPI_BRIDGE_NAME, vid, priority)", __LINE__);
        return OK;
    };
    if (vlan_list_walk(text, each, &walk) != OK)
        return ERROR;
    if (walk.missing > 0) {
        DM_ErrnoSet(DM_ERR_PRIORITY_VLAN_MISSING);
        return ERROR;
    }
    return OK;
}

// Add and remove report per VLAN through the success bitmap, which is then compared with the
// request. The all, except and none options are one call with a single result. request must be a
// full bitmap, though "no-vlans" ignores its content.
int ETH_PORT_set_allowed_vlans_handler(ENTITY_ID id, int option, const uint8_t *request, int mode)
{
    VlanBitmap success{}, egress{}, vlans{};
    egress.fill(0xFF);
    const char *name = ETH_PORT_get_ipi_name(id);
    int err = 0;
    switch (option) {
    case OPT_ADD: err = smi_vlan_add_vlan_to_port(azg, name, request, egress.data(), success.data()); break;
    case OPT_ALL:
    case OPT_EXCEPT:
    case OPT_NONE:
        // success has not been written yet, so it serves as the empty bitmap that "no-vlans"
        // needs.
        std::memcpy(vlans.data(), option == OPT_NONE ? success.data() : request, vlans.size());
        if (smi_vlan_add_all_except_vid(azg, name, mode, mode, vlans.data(), SMI_VLAN_EGRESS_TAGGED,
                                        option == OPT_ALL      ? SMI_VLAN_CONFIGURED_ALL
                                        : option == OPT_EXCEPT ? SMI_VLAN_CONFIGURED_SPECIFIC
                                                               : SMI_VLAN_CONFIGURED_NONE) != 0)
            return eth_port_unexpected("smi_vlan_add_all_except_vid(azg, name, mode, mode, bmp, TAGGED, configured)",
                                       __LINE__);
        return OK;
    case OPT_REMOVE: err = smi_vlan_delete_vlan_from_port(azg, name, request, success.data()); break;
    default: return ERROR;
    }
    if (err != 0)
        return eth_port_unexpected(option == OPT_ADD
                                       ? "smi_vlan_add_vlan_to_port(azg, name, bmp, egress_bmp, &success_bmp)"
                                       : "smi_vlan_delete_vlan_from_port(azg, name, bmp, &success_bmp)",
                                   __LINE__);
    int requested = 0, failed = 0;
    // The count starts at 2 because the command strips VLAN 1 from the request. Each VLAN the
    // switch did not confirm is printed on its own line.
    for (unsigned v = 2; v <= VLAN_LIST_MAX; ++v) {
        if (!smi_bmp_is_member(request, v))
            continue;
        ++requested;
        if (!smi_bmp_is_member(success.data(), v)) {
            ++failed;
            CMD_printf("%u \n", v);
        }
    }
    const bool add = option == OPT_ADD;
    // An empty request also ends here, since 0 equals 0: "add 1" on a port with a type 1 list
    // loses its only VLAN beforehand and reports that none were added.
    if (failed == requested) {
        DM_ErrnoSet(add ? DM_ERR_VLANS_NONE_ADDED : DM_ERR_VLANS_NONE_REMOVED);
        return ERROR;
    }
    // Partial success sets the error number but returns OK, so the caller still carries out its
    // follow-up work for the VLANs that did change. If 5 and 7 are requested and 7 fails, 7 is
    // printed and 5 stays in force.
    if (failed > 0) {
        CMD_printf(add ? "Some VLANs were not added successfully\n" : "Some VLANs were not removed successfully\n");
        DM_ErrnoSet(add ? DM_ERR_VLANS_NOT_ALL_ADDED : DM_ERR_VLANS_NOT_ALL_REMOVED);
    }
    return OK;
}

// The whole request is built and checked before the switch is touched. The allowed VLANs are read
// before and after the change, and the difference decides which MEPs are removed.
int ETH_PORT_set_allowed_vlans(uint32_t id, int argc, char **argv)
{
    uint32_t type = 0;
    if (eth_port_read(id, "type", &type, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, TYPE, 0, &type, DO_DEF)", __LINE__);
    if (type != 1 && type != 2 && type != 4) {
        DM_ErrnoSet(DM_ERR_PORT_TYPE_NO_VLAN);
        return ERROR;
    }
    // This comes ahead of the help as well, so a restricted LAG member gets the refusal even for
    // "--help".
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    VlanBitmap request{};
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return bridge_print_help_table(OPTION_WORDS, OPTION_HELP, 5);
    if (argc < 2) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    uint32_t allowed_type = 0;
    if (read_allowed_type(id, &allowed_type) != OK)
        return ERROR;
    int option = -1;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(argv[1], OPTION_WORDS[i]) == 0)
            option = i;
    // On a port that allows everything, removing VLANs is the same as allowing all except them:
    // "remove 5" runs as "except 5". This must precede the next step, which treats "except"
    // specially.
    if (option == OPT_REMOVE && allowed_type == 2)
        option = OPT_EXCEPT;
    if (option < 0) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    // An operator cannot type these ids, as the list parser stops at 4090, so they are put in
    // here. The checks below also end at 4090 and pass over them.
    if (option == OPT_ALL || option == OPT_EXCEPT)
        for (unsigned v = 4091; v <= 4094; ++v)
            vlan_bmp_put(request.data(), v, true);
    // These two words take no VLAN list, so their help ends here; the others first explain the
    // list.
    if ((option == OPT_ALL || option == OPT_NONE) && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (option != OPT_ALL && option != OPT_NONE) {
        if (argc >= 3 && std::strcmp(argv[2], "--help") == 0)
            return CMD_printf("VLAN IDs - The list of VIDs that will be %s\n", option == OPT_ADD ? "added" : "removed");
        if (MK_WantsHelp(argc, argv))
            return CMD_printf("<cr>\n");
        if (argc < 3 || argv[2][0] == '\0') {
            CMD_printf("Unknown or missing option\n");
            return ERROR;
        }
        if (ETH_PORT_vlan_list_parse(argv[2], request.data(), 1, 0, 0) != OK) {
            CMD_printf("Invalid input\n");
            return ERROR;
        }
        // VLAN 1 is dropped without a message, whichever option the list belongs to.
        vlan_bmp_put(request.data(), 1, false);
        // One unknown VLAN refuses the whole command while the port is still unchanged.
        for (unsigned v = 2; v <= VLAN_LIST_MAX; ++v)
            if (smi_bmp_is_member(request.data(), v) && BRIDGE_check_if_vlan_exist(v) != OK)
                return eth_port_unexpected("BRIDGE_check_if_vlan_exist(vid)", __LINE__);
        // Everything is allowed already, so there is nothing to add. The test stands after the
        // checks so that a bad list is still reported.
        if (option == OPT_ADD && allowed_type == 2)
            return OK;
    }
    // The earlier list must be saved before the handler runs, because the change overwrites it.
    VlanBitmap previous{}, now{};
    if (read_allowed_vid(id, previous.data()) != OK)
        return ERROR;
    if (ETH_PORT_set_allowed_vlans_handler(id, option, request.data(), ETH_PORT_convert_type_to_ipi(type)) != OK)
        return eth_port_unexpected("ETH_PORT_set_allowed_vlans_handler(id, option, bmp, mode)", __LINE__);
    if (ETH_PORT_USER_DATA *rec = eth_port_record(id); rec != nullptr)
        rec->refresh &= ~(1u << 30);
    BRIDGE_vlan_list_stale();
    // The list is read back instead of being derived from the request, so VLANs the switch failed
    // to remove keep their MEPs.
    if (read_allowed_vid(id, now.data()) != OK)
        return ERROR;
    // The port's local MEPs of the VLANs it left go.
    for (unsigned v = 2; v <= VLAN_LIST_MAX; ++v)
        if (smi_bmp_is_member(previous.data(), v) && !smi_bmp_is_member(now.data(), v))
            SERVICE_OAM_remove_meps_from_port(id, v);
    eth_port_write_needed();
    return OK;
}

// The rows of all five tables are attached to the given type in one call; a failure is logged here
// and also returned to the caller.
int ETH_PORT_create_CLI_common_commands(const char *type_name)
{
    int err = MK_CreateRows(type_name, {{.commands = ETH_PORT_STATUS_COMMANDS},
                                        {.commands = COMMON_COMMANDS},
                                        {.commands = ETH_PORT_REMAP_COMMANDS},
                                        {.commands = ETH_PORT_CFM_COMMANDS},
                                        {.commands = ETH_PORT_COUNTER_COMMANDS}});
    if (err != OK)
        log_check("err != OK", "../Bridge/Eth_Port.c", "ETH_PORT_create_CLI_common_commands", __LINE__);
    return err;
}
