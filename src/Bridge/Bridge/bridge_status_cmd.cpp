// The bridge's status blocks: the bridge block ("show-bridge-status" and the ports' status)
// and the bridge with every Ethernet port and LAG ("show-ports-status").
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstring>

namespace {

const char *const SEPARATOR81 = "---------------------------------------------------------------------------------\n";

// Privilege is raised to 4 just for this one read and the old level is put back before err is
// returned, so a failed read restores it too.
int read_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

// The buffer is cleared first and its last byte is forced to zero after the read, so out ends as a
// string even when the read fails or fills it. len must be at least 1; a 23-byte buffer gives at
// most 22 characters.
int read_text(ENTITY_ID id, const char *name, char *out, int len)
{
    std::memset(out, 0, size_t(len));
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(id, name, 0, len, out, DO_DEF);
    DM_SetPrivilege(old);
    out[len - 1] = '\0';
    return err;
}

// The start both commands share: help, the protocol, the separator. 1 when the command
// goes on, 0 after help, -1 on failure.
int status_start(uint32_t id, int argc, char **argv, uint32_t *protocol)
{
    // Help is answered before anything is read or printed, so it works whatever state the bridge
    // is in.
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n") == OK ? 0 : ERROR;
    BRIDGE_TRY(read_int(id, "stp-protocol", protocol));
    CMD_printf("%s", SEPARATOR81);
    return 1;
}


}  // namespace

// Prints one block and closes it with the separator. The caller passes the protocol it has already
// read: 0 gives the bridge ID alone, while other values add the root, cost and timer lines. The
// values are read before the first line is printed, so a failed read does not leave half a block
// on the screen.
int BRIDGE_bridge_status(ENTITY_ID id, uint32_t protocol)
{
    char bridge_id[23];
    BRIDGE_TRY(read_text(id, "bridge-id", bridge_id, sizeof bridge_id));
    if (protocol == 0) {
        CMD_printf("Bridge ID - %s\n", bridge_id);
    } else {
        char root_id[23];
        uint32_t role = 0, cost = 0, priority = 0, forward = 0, hello = 0, max_age = 0;
        BRIDGE_TRY(read_text(id, "root-id", root_id, sizeof root_id));
        BRIDGE_TRY(read_int(id, "bridge-role", &role));
        BRIDGE_TRY(read_int(id, "root-path-cost", &cost));
        BRIDGE_TRY(read_int(id, "priority", &priority));
        BRIDGE_TRY(read_int(id, "forward-time", &forward));
        BRIDGE_TRY(read_int(id, "hello-time", &hello));
        BRIDGE_TRY(read_int(id, "max-age", &max_age));
        static const char *const PROTOCOLS[] = {"STP", "RSTP", "Ring-RSTP", "MSTP"};
        // Protocol numbers start at 1 and the array at 0: 1 gives "STP", 4 gives "MSTP", and 5
        // would give an empty name instead of an index past the end.
        CMD_printf("STP protocol - %s\n", protocol >= 1 && protocol <= 4 ? PROTOCOLS[protocol - 1] : "");
        CMD_printf("Bridge ID - %s\n", bridge_id);
        CMD_printf("Root ID - %s\n", root_id);
        CMD_printf("Bridge Role - %s\n", role == 0 ? "Root bridge" : "Designated bridge");
        CMD_printf("Root path cost - %d\n", int(cost));
        CMD_printf("Bridge priority - %d, Forward delay - %d\n", int(priority), int(forward));
        CMD_printf("Hello time - %d, Max age - %d\n", int(hello), int(max_age));
    }
    CMD_printf("%s", SEPARATOR81);
    return OK;
}

int BRIDGE_ports_status(uint32_t id, int argc, char **argv)
{
    uint32_t protocol = 0;
    // Both 0 (help was shown) and a failure end the command here with that same value.
    if (int go = status_start(id, argc, argv, &protocol); go != 1)
        return go;
    // With protocol 0 the bridge block is left out, but the ports and LAGs below are still shown
    // and are handed the 0.
    if (protocol != 0)
        BRIDGE_TRY(BRIDGE_bridge_status(id, protocol));
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        ENTITY_ID port_id = BRIDGE_get_port_id(port);
        // A port taken out of service shows nothing.
        if (port_id == 0 || port_id == ENTITY_ID(-1) || sDM_IsEntityInhibit(port_id) != 0)
            continue;
        BRIDGE_TRY(ETH_PORT_port_status(port_id, protocol));
    }
    for (uint32_t lag = 1; lag <= 3; ++lag) {
        ENTITY_ID lag_id = LAG_get_entity_id(lag);
        // Unlike an Ethernet port without an id, which is skipped, a LAG without one ends the
        // whole command.
        if (lag_id == 0) {
            log_err("BRIDGE_ports_status: Failed get entity id for LAG-port num[%d]", int(lag));
            return ERROR;
        }
        // Only an answer of exactly 1 hides the LAG; other values let it be shown.
        if (DM_IsBranchEmpty(lag_id) != 1)
            BRIDGE_TRY(LAG_port_status(lag_id, protocol));
    }
    CMD_printf("%s", SEPARATOR81);
    return OK;
}

