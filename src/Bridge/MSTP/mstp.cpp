// The MSTP entity "mstp": the MST region (name, revision) and, per MST instance 1..15, its
// VLANs and member ports. Nothing is stored here: every value lives in the MSTP daemon.
#include "Bridge/MSTP/MSTP.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exposes the MST region and its instances as parameters and two commands, turning each access
// into a call to the MSTP daemon's client. Reads of a parameter enter through the get hooks, and
// writes of the name and revision through the set hooks. Instance membership is read-only as a
// parameter and changes only through set-msti, which checks its words, calls the daemon and then
// marks the bridge as needing a write. show-msti reads the same two membership parameters back
// through the engine. The tables near the end tie hooks and handlers to their names, and the type
// has to be created before the instance that names it.
const char *const MSTP = "mstp";
const char *const MODULE_FILE = "../Bridge/MSTP";
constexpr int NUM_OF_MSTI = 15;
// Carried by the two writable parameters; the member lists take PARAM_GETBYHOOK alone because they
// have no set hook.
constexpr uint32_t MSTP_FLAGS = PARAM_GETBYHOOK | PARAM_SYS_CONFIG | PORT_BLOCKED_ON_STBY_PARAM | MATE_SYNC_PARAM;
constexpr int DM_ERR_NOT_PRINTABLE = 20;
const char *const LINE = "---------------------------------------\n";

// Callers return its result as their own failure, so logging and failing take one statement.
int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

void write_needed()
{
    // Called once the daemon has accepted a change. A failure here is logged and goes no further,
    // because the change itself is already made.
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
}

int REGION_NAME_get(ENTITY_ID, int, int len, void *dst)
{
    // The daemon call takes no length, so the name lands in a local buffer first and is then cut
    // to the caller's len. A name of len or more characters keeps its first len - 1 and the
    // terminator.
    char region[64] = {};
    if (smi_mstp_get_regionname(azg, IPI_BRIDGE_NAME, region) != 0)
        return unexpected("smi_mstp_get_regionname(azg, IPI_BRIDGE_NAME, (char *)pData)", __LINE__);
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", region);
    return OK;
}

int REGION_NAME_test(ENTITY_ID id, int, int, const void *data)
{
    // While the entity is not ready the name passes unchecked, and REGION_NAME_set likewise
    // returns OK without calling the daemon.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (GLOBAL_IsPrintableName(static_cast<const char *>(data)) != 1) {
        // ERROR alone carries no reason; the error number set here tells the refusal apart from
        // other failures.
        DM_ErrnoSet(DM_ERR_NOT_PRINTABLE);
        return ERROR;
    }
    return OK;
}

int REGION_NAME_set(ENTITY_ID id, int, int, const void *data)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (smi_mstp_set_regionname(azg, IPI_BRIDGE_NAME, static_cast<const char *>(data)) != 0)
        return unexpected("smi_mstp_set_regionname(azg, IPI_BRIDGE_NAME, (char *)pData)", __LINE__);
    // Comes after the daemon call so that a refused name does not mark the bridge.
    write_needed();
    return OK;
}

int REVISION_NUMBER_get(ENTITY_ID, int, uint32_t *value)
{
    uint16_t revision = 0;
    if (smi_mstp_get_revision_number(azg, IPI_BRIDGE_NAME, &revision) != 0)
        return unexpected("smi_mstp_get_revision_number(azg, IPI_BRIDGE_NAME, &revision)", __LINE__);
    *value = revision;
    return OK;
}

int REVISION_NUMBER_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    // The mask keeps the sixteen bits that the getter reads back: 65537 would go out as 1.
    if (smi_mstp_set_revision_number(azg, IPI_BRIDGE_NAME, value & 0xFFFF) != 0)
        return unexpected("smi_mstp_set_revision_number(azg, IPI_BRIDGE_NAME, (u_int16_t)data)", __LINE__);
    write_needed();
    return OK;
}

int INSTANCE_VLAN_MEMBERS_get(ENTITY_ID, int index, int len, void *dst)
{
    smi_mstp_instance_details details{};
    if (smi_mstp_get_spanningtree_mst(azg, IPI_BRIDGE_NAME, index, &details) != 0)
        return unexpected("smi_mstp_get_spanningtree_mst(azg, IPI_BRIDGE_NAME, instance, &details)", __LINE__);
    // Copies no more than the bitmap holds. With a larger len the bytes of dst past the bitmap
    // stay as the caller left them.
    std::memcpy(dst, smi_mstp_instance_vlans(&details), size_t(std::min(len, int(SMI_VLAN_BMP_SIZE))));
    return OK;
}

int INSTANCE_PORT_MEMBERS_get(ENTITY_ID, int index, int len, void *dst)
{
    smi_mstp_instance_details details{};
    if (smi_mstp_get_spanningtree_mstdetail(azg, IPI_BRIDGE_NAME, index, &details) != 0)
        return unexpected("smi_mstp_get_spanningtree_mstdetail(azg, IPI_BRIDGE_NAME, instance, &details)", __LINE__);
    // Members are gathered by port number before any text is built, so the list comes out in
    // ascending port order whatever the order of the switch bits. The extra element lets ports
    // index the array directly from 1.
    bool member[BRIDGE_PORTS + 1] = {};
    for (unsigned sw = 0; sw < 128; ++sw)
        if (smi_port_map_is_member(smi_mstp_instance_ports(&details), sw))
            member[ETH_PORT_get_port_num_by_sw_bit(int(sw))] = true;
    std::string text;
    // Ports 1 and 3 give "Eth1 Eth3 ", with a space after the last name too. Without members the
    // text is empty.
    for (int port = 1; port <= BRIDGE_PORTS; ++port)
        if (member[port])
            text += "Eth" + std::to_string(port) + " ";
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", text.c_str());
    return OK;
}

// Whole decimal numbers only.
bool whole_number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused below. A number too large for long comes back as the limit of long and fails the
    // range check. out is written only on success.
    long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

}  // namespace

bool MSTP_instance_absent(int instance)
{
    smi_mstp_instance_details details{};
    // The call's result is tested first: after a failed call details may still be all zero, which
    // would otherwise read as an absent instance. A zero first byte is the mark of absence, as in
    // instance_exists.
    return smi_mstp_get_spanningtree_mst(azg, IPI_BRIDGE_NAME, instance, &details) == 0 && details.raw[0] == 0;
}

namespace {

// 1 when the daemon has the instance, 0 when not, -1 when it could not be asked.
int instance_exists(long instance)
{
    smi_mstp_instance_details details{};
    if (smi_mstp_get_spanningtree_mst(azg, IPI_BRIDGE_NAME, int(instance), &details) != 0)
        return unexpected("smi_mstp_get_spanningtree_mst(azg, IPI_BRIDGE_NAME, instance, &details)", __LINE__);
    // Tells the user here, so callers compare the result with 1 and return ERROR without a message
    // of their own.
    if (details.raw[0] == 0) {
        CMD_printf("Instance %ld doesn't exist\n", instance);
        return 0;
    }
    return 1;
}

// The position is the meaning: MSTP_set_msti takes 0 and 1 as VLAN options, 2 and 3 as port
// options, and the even one of each pair as the add. OPTION_HELP runs parallel, so a new option
// has to go into both tables and the loops and completion that count to 4.
const char *const OPTIONS[] = {"vlan-add", "vlan-remove", "port-add", "port-remove"};
const char *const OPTION_HELP[] = {"Add a VLAN ID to be associated to instance",
                                   "Remove a VLAN ID which is associated to instance",
                                   "Add a port to be associated to instance",
                                   "Remove a port which is associated to instance"};

// Visitor for vlan_list_walk; arg is the bitmap being filled. It returns 0 for every VLAN, so a
// VLAN listed twice just sets the same bit again.
int mark_vlan(unsigned v, void *arg)
{
    vlan_bmp_put(static_cast<uint8_t *>(arg), v, true);
    return 0;
}

// The words are the instance in argv[1], the option in argv[2] and the VLAN list or port in
// argv[3]. Help is answered before anything is validated, so it works at each position of an
// unfinished command.
int MSTP_set_msti(uint32_t, int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return CMD_printf("Instance ID [1-%d]", NUM_OF_MSTI);
    if (argc >= 3 && std::strcmp(argv[2], "--help") == 0) {
        for (int i = 0; i < 4; ++i)
            CMD_printf("%-20s%s\n", OPTIONS[i], OPTION_HELP[i]);
        return OK;
    }
    int option = -1;
    // The argc test sits in the loop condition so that argv[2] is not read when it was not given;
    // option then stays -1 and is refused below.
    for (int i = 0; argc >= 3 && i < 4; ++i)
        if (std::strcmp(argv[2], OPTIONS[i]) == 0)
            option = i;
    const bool vlans = option == 0 || option == 1;
    if (argc >= 4 && std::strcmp(argv[3], "--help") == 0 && option >= 0)
        return CMD_printf(vlans ? "VLAN IDs - The list of VIDs to be associated to instance\n"
                                : "Port number to be associated to instance\n");
    if (argc > 4 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 4 || option < 0) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    long instance = 0;
    if (!whole_number(argv[1], 1, NUM_OF_MSTI, &instance)) {
        CMD_printf("Wrong instance ID [1-%d]", NUM_OF_MSTI);
        return ERROR;
    }
    if (!vlans) {
        long port = 0;
        if (!whole_number(argv[3], 1, BRIDGE_PORTS, &port)) {
            CMD_printf("Wrong port number [%d-%d]", 1, BRIDGE_PORTS);
            return ERROR;
        }
        // The port calls need an existing instance. The VLAN branch does not ask, and goes
        // straight to the add or delete instance call.
        if (instance_exists(instance) != 1)
            return ERROR;
        const char *name = ETH_PORT_get_port_ipi_name(int(port));
        if ((option == 2 ? smi_mstp_add_port(azg, IPI_BRIDGE_NAME, name, int(instance))
                         : smi_mstp_delete_port(azg, IPI_BRIDGE_NAME, name, int(instance))) != 0)
            return unexpected("smi_mstp_add_port(azg, IPI_BRIDGE_NAME, ETH_PORT_get_port_ipi_name(port), instance)",
                              __LINE__);
    } else {
        // The client takes its input as a writable buffer, so it gets the copy in sent while
        // request stays intact for the comparison with done.
        std::array<uint8_t, SMI_VLAN_BMP_SIZE> request{}, sent{}, done{};
        if (vlan_list_walk(argv[3], mark_vlan, request.data()) != 0) {
            CMD_printf("Invalid input\n");
            return ERROR;
        }
        sent = request;
        if ((option == 0 ? smi_mstp_add_instance(azg, IPI_BRIDGE_NAME, int(instance), sent.data(), done.data())
                         : smi_mstp_delete_instance(azg, IPI_BRIDGE_NAME, int(instance), sent.data(), done.data())) !=
            0)
            return unexpected("smi_mstp_add_instance(azg, IPI_BRIDGE_NAME, instance, vlan_bmp, vlan_done_bmp)",
                              __LINE__);
        // A partial result is not a failed command. If 10, 11 and 12 were requested and done holds
        // 10 and 11, the error number reports it, but the bridge is still marked and OK returned,
        // since part of the change took effect.
        if (request != done)
            DM_ErrnoSet(option == 0 ? DM_ERR_VLANS_NOT_ALL_ADDED : DM_ERR_VLANS_NOT_ALL_REMOVED);
    }
    write_needed();
    return OK;
}

int MSTP_set_msti_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the option word has a fixed set of candidates; the instance and the last word get none.
    if (argc == 3)
        return CMD_CompleteFromList(state, option, OPTIONS, 4);
    return ERROR;
}

int MSTP_show_msti(uint32_t id, int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return CMD_printf("Instance ID [1-%d]", NUM_OF_MSTI);
    if (argc > 2 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Without an instance the command ends quietly with OK.
    if (argc < 2)
        return OK;
    long instance = 0;
    if (!whole_number(argv[1], 1, NUM_OF_MSTI, &instance)) {
        CMD_printf("Wrong Instance ID [1-%d]", NUM_OF_MSTI);
        return ERROR;
    }
    if (instance_exists(instance) != 1)
        return ERROR;
    std::array<uint8_t, SMI_VLAN_BMP_SIZE> vlans{};
    char ports[100] = {};
    // The member parameters are registered at INTERNAL_LVL while this command is open at
    // ALL_RW_LVL, hence the switch of privilege around the reads. It is restored before err is
    // examined, so the failure path does not keep it.
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(id, "instance-vlan-members", int(instance), int(vlans.size()), vlans.data(), DO_DEF);
    if (err == OK)
        err = DM_BufferGetByName(id, "instance-port-members", int(instance), int(sizeof ports), ports, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return unexpected("DM_BufferGetByName(id, INSTANCE_MEMBERS, instance, size, buffer, DO_DEF)", __LINE__);
    CMD_printf("%sMSTI %ld - VLAN memebers\n%s", LINE, instance, LINE);
    BRIDGE_print_vlan_bmp(vlans.data());
    CMD_printf("%sMSTI %ld - Port memebers\n%s", LINE, instance, LINE);
    return CMD_printf("%s\n%s", ports, LINE);
}

const DM_BUFFER_DESC region_desc = {50, REGION_NAME_set, REGION_NAME_get, REGION_NAME_test, "", 0, nullptr};
const DM_INT_DESC revision_desc = {REVISION_NUMBER_set, REVISION_NUMBER_get, nullptr, 1, 0, 255, 0, 0, nullptr, 0,
                                   nullptr};
// No set or test hook: membership is changed through set-msti.
const DM_BUFFER_DESC vlan_members_desc = {SMI_VLAN_BMP_SIZE, nullptr, INSTANCE_VLAN_MEMBERS_get, nullptr, nullptr, 0,
                                          nullptr};
const DM_BUFFER_DESC port_members_desc = {100, nullptr, INSTANCE_PORT_MEMBERS_get, nullptr, "", 0, nullptr};

// NUM_OF_MSTI makes the member parameters indexed. The hooks pass the index to the daemon
// unchanged, so it is the instance number itself, starting at 1.
const MK_PARAM PARAMS[] = {
    MK_Text("region-name", "Name of the MST region", MSTP_FLAGS, OPERATOR_LVL, &region_desc),
    MK_Int("revision-number", "Revision number for configuration information", MSTP_FLAGS, OPERATOR_LVL,
           &revision_desc),
    MK_Buffer("instance-vlan-members", "Instance VLAN details", PARAM_GETBYHOOK, INTERNAL_LVL, &vlan_members_desc,
              NUM_OF_MSTI),
    MK_Text("instance-port-members", "Instance port details", PARAM_GETBYHOOK, INTERNAL_LVL, &port_members_desc,
            NUM_OF_MSTI),
};

constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000, BLOCKED_ON_STBY_MATE_SYNC = 0x18000;
const MK_COMMAND COMMANDS[] = {
    {"set-msti", "Set MSTP instance association", OPERATOR_LVL, BLOCKED_ON_STBY_MATE_SYNC | CMD_FLAG_CONFIG_LOG,
     MSTP_set_msti, MSTP_set_msti_complete},
    {"show-msti", "Show MSTP instance association", ALL_RW_LVL, PERMIT_CMD_ON_STBY, MSTP_show_msti, nullptr},
};

int MSTP_init(ENTITY_ID)
{
    uint32_t state = 0;
    int old = DM_SetPrivilege(4);
    // The entity depends on the bridge, so its state is read first; state 3 is taken as a bridge
    // that failed its own init, and this entity then refuses to start as well.
    int err = DM_IntGet("/interfaces/ethernet/bridge/entity-state", &state, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        log_check("err != OK", MODULE_FILE, "MSTP_init", __LINE__);
        return err;
    }
    if (state == 3) {
        log_err("%s failed to init since %s failed to init", MSTP, "bridge");
        return ERROR;
    }
    return OK;
}

}  // namespace

int MSTP_create_entity()
{
    int err = MK_CreateType({MSTP, "Multiple spanning tree protocol", MSTP_init, nullptr, nullptr, nullptr},
                            {{PARAMS, {}, COMMANDS}});
    if (err != OK)
        log_check("err != OK", MODULE_FILE, "MSTP_create_entity", __LINE__);
    return err;
}

int MSTP_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(MSTP, parent, 0);
    if (id == ERROR)
        log_check("id == ERROR", MODULE_FILE, "MSTP_create_instance", __LINE__);
    return id;
}
