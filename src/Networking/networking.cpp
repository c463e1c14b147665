// The management networking entity and the unit's firewall.
#include "Networking/Networking.h"

#include "Bridge/Bridge/Bridge.h"
#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "start/global.h"
#include "util/log.h"
#include "util/net_cmd.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const NETWORKING = "networking";
const char *const BRIDGE_STATE = "/interfaces/ethernet/bridge/entity-state";
const char *const BRIDGE_APPLICATION = "/interfaces/ethernet/bridge/actual-ethernet-application";
const char *const BLOCK_TOWARDS_LINE = "block-management-towards-line";
const char *const IPTABLES = "/usr/sbin/iptables_32";
const char *const QOS_WARNING = "Warning !!!\nQoS priority should be set for the management VLAN\n\n";
constexpr uint32_t ENTITY_FAULT = 3;
// The value of a service that is switched off. It stands in for the admin state of a service whose
// module the unit does not have.
constexpr uint32_t DISABLE = 3;
constexpr uint32_t SINGLE_PIPE = 1;
constexpr uint32_t IN_BAND = 1;
constexpr uint32_t PROTECTION_2_2_PORT = 2446;
constexpr int DM_ERR_QOS_WARNING = 8000;
constexpr int DM_ERR_MISSING_WORD = 8001;
// The notification type of a rerun request.
constexpr int IPTABLES_RERUN = -1;

// The destination of rerun requests and the id used in the firewall's debug messages; all ones
// until NETWORKING_create_instance has succeeded.
ENTITY_ID networking_id = ENTITY_ID(-1);
// One run of the script at a time: Init and the notify engine may both ask.
std::mutex run_mutex;
// The argument line of the last run that succeeded (under run_mutex).
std::string last_run;

// Declared early because the notification code above its body calls it; it is defined after the
// parameter rows.
int iptables_config(bool only_changed);

int unexpected(const char *call, int line) { return MK_LogUnexpected(NETWORKING, call, line); }

// ---------------------------------------------------------------------------------------
// The firewall script

// One integer source of the argument list. A unit without the source's module passes the
// value the disabled service gives.
struct Source {
    // The type and parameter names answer whether the unit has the source, and the path is what
    // the value is read by. All three must name the same parameter.
    const char *type, *param, *path;
    uint32_t absent;
};

int read_source(const Source &s, uint32_t *value)
{
    // Absence is no error: the script still gets a value for this position, the one given in
    // absent. A source that exists but cannot be read is an error and stops the run.
    if (!MK_UnitHas(s.type, s.param)) {
        *value = s.absent;
        return OK;
    }
    if (DM_IntGet(s.path, value, DO_DEF) != OK)
        return unexpected(s.path, __LINE__);
    return OK;
}

// An address source in dotted form, turned into text by the parameter's own conversion.
int read_address(const Source &s, char *text, int len)
{
    uint32_t value = 0;
    if (read_source(s, &value) != OK)
        return ERROR;
    if (!MK_UnitHas(s.type, s.param)) {
        std::snprintf(text, size_t(len), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                      value & 0xFF);
        return OK;
    }
    if (DM_ConvertIntValToStr(s.path, value, len, text) != OK)
        return unexpected("DM_ConvertIntValToStr", __LINE__);
    return OK;
}

const Source PROTECTION_ADMIN = {"mate-idu", "protection-admin", "platform/mate-idu/protection-admin", DISABLE};
const Source MATE_ADDRESS = {"mate-idu", "mate-ip-address", "platform/mate-idu/mate-ip-address", 0};
const Source LOCAL_ADDRESS = {"ip-address", "ip-address", "/management/networking/ip-address/ip-address", 0};
const Source SNMP_ADMIN = {"snmp", "admin", "/management/mng-protocols/snmp/admin", DISABLE};
const Source WEB_ADMIN = {"mng-protocols", "web-admin", "/management/mng-protocols/web-admin", DISABLE};
// For a missing module the protocol and the RADIUS port still need a plausible value: 1812 is the
// standard RADIUS authentication port. The admin states beside them then read DISABLE.
const Source WEB_PROTOCOL = {"mng-protocols", "web-protocol", "/management/mng-protocols/web-protocol", 1};
const Source TELNET_ADMIN = {"mng-protocols", "telnet-admin", "/management/mng-protocols/telnet-admin", DISABLE};
const Source TRANSFER = {"idc-board", "file-transfer-protocol", "/platform/idc-board/file-transfer-protocol", 0};
const Source NTP_ADMIN = {"ntp", "admin", "/management/mng-services/time-service/ntp/admin", DISABLE};
const Source QUILLET_ADMIN = {"diagnostics", "quillet-admin", "/diagnostics/quillet-admin", DISABLE};
const Source RADIUS_ADMIN = {"radius", "radius-admin", "/management/mng-services/radius/radius-admin", DISABLE};
const Source RADIUS_PORT = {"radius", "server-port", "/management/mng-services/radius/server-port", 1812};
const Source MDP_ADMIN = {"modem", "mdp-debug-port-admin", "/radio/modem/mdp-debug-port-admin", DISABLE};
const Source RFU_ADMIN = {"rfu", "rfu-debug-port-admin", "/radio/rfu/rfu-debug-port-admin", DISABLE};
const char *const SERVER_URL = "/management/mng-services/mng-software/server-url";

// 1 when files move by SFTP to a server named by an "s..." URL.
int secure_transfer(uint32_t protocol, int *secure)
{
    *secure = 0;
    // A transfer protocol other than 1, or a unit without the URL parameter, leaves the flag 0 and
    // skips the read of the URL.
    if (protocol != 1 || !MK_UnitHas("mng-software", "server-url"))
        return OK;
    char url[128] = "";
    if (DM_BufferGet(SERVER_URL, sizeof url - 1, url, DO_DEF) != OK)
        return unexpected("DM_BufferGet(MNG_SOFTWARE_SERVER_URL)", __LINE__);
    *secure = url[0] == 's' || url[0] == 'S' ? 1 : 0;
    return OK;
}

// The parameter hooks of the bridge's management port, where the unit has a bridge.
bool have_bridge()
{
    // Asks for the entity itself, so the answer follows what has been created on this unit. Init
    // uses it to decide whether to check the bridge's state.
    ENTITY_ID bridge = 0;
    return DM_EntityFind("/interfaces/ethernet/bridge", &bridge) == OK;
}

// ---------------------------------------------------------------------------------------
// Hooks

int vlan_set(ENTITY_ID id, int, uint32_t vlan)
{
    // Values arriving before the entity is ready are accepted without being passed to the bridge.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t type = 0, previous = 0;
    if (DM_IntGetByName(id, "type", 0, &type, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, TYPE)", __LINE__);
    // Out of band the VLAN has no effect on the bridge, so the number is merely stored.
    if (type != IN_BAND)
        return OK;
    // The stored value is still the old VLAN while the hook runs. The protection side needs both:
    // a change from 10 to 20 passes 20 as the new and 10 as the previous one.
    if (DM_IntGetByName(id, "vlan", 0, &previous, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, VLAN, DO_MEM)", __LINE__);
    if (BRIDGE_set_management_vlan_param(vlan) != OK)
        return unexpected("BRIDGE_set_management_vlan_param", __LINE__);
    if (BRIDGE_set_protection_mgmt_vlan_param(vlan, previous) != OK)
        return unexpected("BRIDGE_set_protection_mgmt_vlan_param", __LINE__);
    // The set succeeds; the code and the text just remind the user that the management VLAN needs
    // a QoS priority.
    DM_ErrnoSet(DM_ERR_QOS_WARNING);
    CMD_printf("%s", QOS_WARNING);
    return OK;
}

int type_set(ENTITY_ID, int, uint32_t type)
{
    // Choosing in-band gives the reminder and nothing more. The effect on the
    // block-management-towards-line parameter comes through the entity's subscription to its own
    // type.
    if (type == IN_BAND) {
        DM_ErrnoSet(DM_ERR_QOS_WARNING);
        CMD_printf("%s", QOS_WARNING);
    }
    return OK;
}

int capacity_set(ENTITY_ID id, int, uint32_t capacity)
{
    // As with the VLAN, start-up values are not handed to the bridge from here.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (BRIDGE_set_management_capacity(capacity) != OK)
        return unexpected("BRIDGE_set_management_capacity", __LINE__);
    return OK;
}

int bridge_param(const char *name, uint32_t value)
{
    // A unit built without the bridge has no management port to give the value.
    if (!have_bridge())
        return ERROR;
    return BRIDGE_set_management_param(name, value, DO_DEF);
}
// The three hooks forward the value under the bridge's own parameter name. They have no readiness
// test, so a value set during start-up is forwarded as well.
int auto_negotiation_set(ENTITY_ID, int, uint32_t v) { return bridge_param("management-auto-negotiation", v); }
int duplex_set(ENTITY_ID, int, uint32_t v) { return bridge_param("management-duplex", v); }
int ethernet_rate_set(ENTITY_ID, int, uint32_t v) { return bridge_param("management-ethernet-rate", v); }

// These numbers are positions in duplex_names and rate_names below, so reordering those arrays
// would break the two tests.
constexpr uint32_t HALF_DUPLEX = 0, RATE_1000 = 2;

int duplex_test(ENTITY_ID id, int, uint32_t duplex)
{
    if (duplex != HALF_DUPLEX)
        return OK;
    // Half duplex at 1000 Mbps is refused, whichever of the two is set last. To go from 1000 full
    // to 100 half, the rate has to be lowered first and the duplex changed after it.
    uint32_t rate = 0;
    if (DM_IntGetByName(id, "ethernet-rate", 0, &rate, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, ETHERNET_RATE)", __LINE__);
    return rate == RATE_1000 ? ERROR : OK;
}

// 1000 Mbps is refused only beside half duplex, which the duplex test already keeps out.
int ethernet_rate_test(ENTITY_ID id, int, uint32_t rate)
{
    if (rate != RATE_1000)
        return OK;
    uint32_t duplex = 0;
    if (DM_IntGetByName(id, "duplex", 0, &duplex, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, DUPLEX)", __LINE__);
    return duplex == HALF_DUPLEX ? ERROR : OK;
}

int number_of_ports_test(ENTITY_ID, int, uint32_t ports)
{
    // Sub-type 7 boards refuse 2 and 3 ports; other boards accept what the row's range allows.
    return INVENTORY_IsBoardSubType7() == 1 && (ports == 2 || ports == 3) ? ERROR : OK;
}

int mtu_set(ENTITY_ID, int, uint32_t mtu)
{
    // The string must outlive the command, as the argument list points into it. The MTU applies to
    // eth1, the external management interface, and a nonzero status from ifconfig fails the set.
    std::string value = std::to_string(mtu);
    const char *const argv[] = {"ifconfig", "eth1", "mtu", value.c_str(), nullptr};
    int rc = NET_run(argv);
    if (rc != 0) {
        log_err("/sbin/ifconfig eth1 mtu %u failed (%d)", mtu, rc);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands. The user's shell runs the unit's iptables; the daemon waits for its status.

std::string iptables_line(const char *args)
{
    // The path is in single quotes because a shell reads the line, and the arguments are appended
    // unquoted so that the shell splits them: "--flush" gives '<path>' --flush.
    return std::string("'") + unit_path(IPTABLES) + "' " + args;
}

// Runs the line on the user's side: -1 when it could not run, else its status.
int run_on_client(const std::string &line)
{
    int status = 0;
    // A result of -1 means the line was not run and has been logged here already. Callers
    // therefore log again only for a status above 0.
    if (CMD_CliExecStatus(line.c_str(), &status) != OK) {
        log_err("%s: Failed to perform system call[%s]", "NETWORKING_iptables", line.c_str());
        return -1;
    }
    return status;
}

// The show and flush commands: the line's debug message, its run, and a log line when its
// status is not 0; the command itself always succeeds.
int iptables_debug(uint32_t id, int argc, char **argv, const char *args, const char *caller, const char *what,
                   const char *failure)
{
    // A request for help ends here, before any command line is built.
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    std::string line = iptables_line(args);
    DM_LogMsg(id, DM_DEBUG_NOTIFY, "%s: %s firewall (= iptables) configuration using the following system call[%s]\n",
              caller, what, line.c_str());
    if (run_on_client(line) > 0)
        log_err("%s: Failed to %s firewall configuration", caller, failure);
    return OK;
}

int iptables_show(uint32_t id, int argc, char **argv)
{
    // The filter table is listed with numeric addresses and rule numbers, so no name lookups delay
    // the output.
    return iptables_debug(id, argc, argv, "-t filter -nL --line-numbers", "NETWORKING_iptables_show", "Show", "show");
}

int iptables_flush(uint32_t id, int argc, char **argv)
{
    // Without a table option iptables works on the filter table, so this flushes the rules in its
    // chains and leaves other tables, such as nat, alone.
    return iptables_debug(id, argc, argv, "--flush", "NETWORKING_iptables_flush", "Flush", "flush");
}

// The position of a word is its option number: 0 inserts the logging rule and 1 deletes it. The
// help texts and LOG_WORDS must follow this array.
const char *const log_words[] = {"start", "stop"};
const char *const log_help[] = {"Start logging the pkts which enter to the INPUT chain",
                                "Stop logging the pkts which enter to the INPUT chain"};
constexpr int LOG_WORDS = 2;

int iptables_input_log(uint32_t id, int argc, char **argv)
{
    // Tested before the general help request because "--help" lists the two words with their
    // texts, whereas the other form just shows that the command may end here.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        GLOBAL_command_help(log_words, log_help, LOG_WORDS);
        return OK;
    }
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // argv[0] is the command itself, so fewer than two arguments means that start or stop is
    // missing.
    if (argc < 2) {
        DM_ErrnoSet(DM_ERR_MISSING_WORD);
        return ERROR;
    }
    int option = GLOBAL_get_option(argv[1], log_words, LOG_WORDS);
    if (option < 0 || option >= LOG_WORDS) {
        log_err("%s: Invalid func option[%d], valid range is[%d] to [%d]", "NETWORKING_iptables_input_log", option, 0,
                LOG_WORDS - 1);
        return ERROR;
    }
    // Start inserts the rule at position 1, ahead of rules that might accept or drop the packet;
    // LOG does not end the traversal, so the filtering is unchanged. Stop deletes by specification
    // and removes one matching rule per call, so two starts need two stops.
    std::string line = iptables_line(option == 0 ? "-I INPUT 1" : "-D INPUT");
    // Shared by both options on purpose: iptables -D finds the rule only if this text equals the
    // one it was inserted with. The limit holds logging to 5 packets a second after a burst of 5.
    line += " -i eth1 -j LOG --log-level 7 -m limit --limit 5/s --limit-burst 5 --log-prefix \"iptables firewall: \"";
    DM_LogMsg(id, DM_DEBUG_NOTIFY,
              "%s: [%s] Log pkts enter in iptables INPUT chain using the following system call[%s]\n",
              "NETWORKING_iptables_input_log", log_words[option], line.c_str());
    if (run_on_client(line) > 0)
        log_err("%s: Failed to perform system call[%s]", "NETWORKING_iptables_input_log", line.c_str());
    return OK;
}

int iptables_input_log_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Completion is offered for the one word after the command name, which makes two arguments.
    if (argc != 2) {
        log_err("%s: Invalid argc[%d], valid range is[%d] to [%d]", "NETWORKING_iptables_input_log_complete", argc, 2,
                2);
        return ERROR;
    }
    // state is a cursor kept by the caller: each call returns the next word and advances it, and
    // ERROR after "stop" ends the list.
    if (*state < 0 || *state >= LOG_WORDS)
        return ERROR;
    // Up to 255 bytes are written, so the caller's buffer has to hold at least that many.
    std::snprintf(option, 255, "%s", log_words[(*state)++]);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init and notifications

int inhibit_param(ENTITY_ID id, const char *name, int, void *)
{
    // Called once per parameter by DM_DoAll in inhibit_handler; inhibit_command below is its
    // counterpart for the commands.
    if (DM_InhibitParam(id, name) != OK) {
        log_err("%s: Failed to inhibit param name[%s], entity id[%d]", "NETWORKING_inhibit_handler", name, int(id));
        return ERROR;
    }
    return OK;
}

int inhibit_command(uint32_t id, const char *name, void *)
{
    if (CMD_CommandInhibit(id, name, 1) != OK) {
        log_err("%s: Failed to inhibit param name[%s], entity id[%d]", "NETWORKING_inhibit_handler", name, int(id));
        return ERROR;
    }
    return OK;
}

// An extension board's networking belongs to the main unit: closed for its lifetime.
int inhibit_handler(void *arg)
{
    // The id travels inside the job's pointer argument, so there is nothing to allocate or free.
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    if (DM_DoAll(id, 0, 0, nullptr, inhibit_param) != OK) {
        log_err("%s: Failed to [%s] ALL params under entity id[%d]", "NETWORKING_inhibit_handler", "inhibit", int(id));
        return ERROR;
    }
    // Reached only when the parameters have been closed; a failure there ends the job with the
    // commands still open.
    if (CMD_DoAll(id, 0, 0, nullptr, inhibit_command) != OK) {
        log_err("%s: Failed to [%s] ALL commands under entity id[%d]", "NETWORKING_inhibit_handler", "inhibit",
                int(id));
        return ERROR;
    }
    return OK;
}

enum {
    // Cookies 0 and 1 have actions of their own. The range 2 to 16 is handled as one: any of them
    // reruns the firewall script, and the number serves just to tell sources apart in the debug
    // log.
    COOKIE_APPLICATION = 0,
    COOKIE_TYPE = 1,
    COOKIE_FIRST_FIREWALL = 2,
    COOKIE_LAST_FIREWALL = 16,
};

// A new firewall source needs a row here with a cookie from 2 to 16, and its value must also be
// read in iptables_config. Both RADIUS rows may share 16 because the handler does not distinguish
// them.
const MK_SUBSCRIPTION subscriptions[] = {
    {"bridge", "actual-ethernet-application", COOKIE_APPLICATION},
    {NETWORKING, "type", COOKIE_TYPE},
    {"diagnostics", "quillet-admin", 2},
    {"idc-board", "file-transfer-protocol", 3},
    {"mng-software", "server-url", 4},
    {"mng-protocols", "telnet-admin", 5},
    {"mng-protocols", "web-admin", 6},
    {"mng-protocols", "web-protocol", 7},
    {"modem", "mdp-debug-port-admin", 8},
    {"ntp", "admin", 9},
    {"rfu", "rfu-debug-port-admin", 10},
    {"snmp", "admin", 11},
    {"xpic", "xpic-status", 12},
    {"radius", "radius-admin", 16},
    {"radius", "server-port", 16},
};

// One kernel setting: written into the kernel where the unit's network is real (the board,
// a unit in a network namespace of its own, where the setting is that namespace's), else
// recorded as the machine command that would set it. A kernel that knows the setting only
// under its current name (net.netfilter.nf_conntrack_*) is given it there.
struct KernelSetting {
    // current may be null when there is no second name to try. command is the readable form used
    // in the failure message of Init and is not executed.
    const char *path, *current, *value, *command;
};

int write_kernel_file(const char *path, const char *value)
{
    // Without O_CREAT a missing setting fails with ENOENT, which apply_kernel_setting relies on to
    // try the newer name. O_NOFOLLOW refuses a symbolic link as the last part of the path.
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return ERROR;
    std::string text = std::string(value) + "\n";
    // The value goes out in a single write, and a partial write counts as failure.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close stands first in the condition so that the descriptor is released even when the write
    // failed; an error from either gives ERROR.
    return close(fd) == 0 && ok ? OK : ERROR;
}

int apply_kernel_setting(const KernelSetting &k)
{
    if (NET_is_real() != 1) {
        // net.ipv4.ip_forward=1 for /proc/sys/net/ipv4/ip_forward
        std::string key = std::string(k.path).substr(std::strlen("/proc/sys/"));
        // The path must begin with "/proc/sys/", whose ten characters have just been cut off. The
        // remaining slashes become the dots of a sysctl key.
        std::replace(key.begin(), key.end(), '/', '.');
        key += std::string("=") + k.value;
        const char *argv[] = {"sysctl", "-w", key.c_str(), nullptr};
        return util_run_machine_cmd(argv);
    }
    if (write_kernel_file(k.path, k.value) == OK)
        return OK;
    // errno still belongs to the failed write just above, so no other call may come between. Only
    // a missing file leads to the second name; a refusal for another reason is reported at once.
    return k.current != nullptr && errno == ENOENT ? write_kernel_file(k.current, k.value) : ERROR;
}

int NETWORKING_init(ENTITY_ID id)
{
    // A unit without a bridge skips the check. Where there is one, its fault stops this entity
    // too, since the VLAN, capacity and port hooks all pass their values to it.
    if (have_bridge()) {
        uint32_t state = 0;
        if (DM_IntGet(BRIDGE_STATE, &state, DO_DEF) != OK)
            return unexpected("DM_IntGet(BRIDGE_ENTITY_STATE)", __LINE__);
        if (state == ENTITY_FAULT) {
            log_err("%s failed to init since %s failed to init", NETWORKING, "bridge");
            return ERROR;
        }
    }
    uint32_t role = 0;
    if (DM_IntGet("/platform/idc-board/xc-role", &role, DO_DEF) != OK)
        return unexpected("DM_IntGet(IDC_BOARD_XC_ROLE)", __LINE__);
    // The result is not examined: Init goes on with the present number of ports if this set fails.
    if (BRIDGE_get_board_id() == 4)
        DM_IntSetByName(id, "number-of-ports", 0, 1, DO_DEF);
    // A nonzero role ends Init early: ports and type become 0 in memory, and neither the kernel
    // settings, the subscriptions nor the firewall are touched. Closing the parameters and
    // commands is left to a job.
    if (role != 0) {
        if (DM_IntSetByName(id, "number-of-ports", 0, 0, DO_MEM) != OK ||
            DM_IntSetByName(id, "type", 0, 0, DO_MEM) != OK)
            return unexpected("DM_IntSetByName(id, NUMBER_OF_PORTS / TYPE, DO_MEM)", __LINE__);
        if (DM_AddJob(inhibit_handler, reinterpret_cast<void *>(uintptr_t(id))) != OK)
            return unexpected("DM_AddJob(NETWORKING_inhibit_handler)", __LINE__);
        return OK;
    }
    // Forwarding is switched on and the UDP tracking timeout set to 0. The second setting carries
    // both its older and its newer path.
    const KernelSetting proc[] = {
        {"/proc/sys/net/ipv4/ip_forward", nullptr, "1", "echo 1 > /proc/sys/net/ipv4/ip_forward"},
        {"/proc/sys/net/ipv4/netfilter/ip_conntrack_udp_timeout", "/proc/sys/net/netfilter/nf_conntrack_udp_timeout",
         "0", "echo 0 > /proc/sys/net/ipv4/netfilter/ip_conntrack_udp_timeout"},
    };
    // The first setting that cannot be applied ends Init with an error, before any subscription is
    // made.
    for (const auto &p : proc)
        if (apply_kernel_setting(p) != OK) {
            log_err("%s failed to init since %s failed", NETWORKING, p.command);
            return ERROR;
        }
    // Subscribing comes before the first firewall run, so a source that changes in the meantime
    // leads to a rerun instead of being missed.
    if (MK_Subscribe(id, subscriptions) != OK) {
        log_err("%s: Failed to subscribe entity name[%s], id[%d] for notification on[%s], received from entity "
                "name[%s], cookie[%d]",
                "NETWORKING_init_subscribe", NETWORKING, int(id), "-", "-", -1);
        return ERROR;
    }
    // Always runs the script, whatever the last argument line was. A failure makes Init fail, so
    // the entity does not come up without its firewall configured.
    if (NETWORKING_iptables_config() != OK) {
        log_err("%s: Failed to config firewall (= iptables)", "NETWORKING_init");
        return ERROR;
    }
    return OK;
}

int block_towards_line(ENTITY_ID id, bool open)
{
    // Opens or closes the user's access to the parameter; its value is not changed here.
    int rc = open ? DM_UninhibitParam(id, BLOCK_TOWARDS_LINE) : DM_InhibitParam(id, BLOCK_TOWARDS_LINE);
    if (rc != OK)
        return unexpected(open ? "DM_UninhibitParam(BLOCK_TOWARDS_LINE)" : "DM_InhibitParam(BLOCK_TOWARDS_LINE)",
                          __LINE__);
    return OK;
}

// only_changed: the engine's start-up pass of stored values brings each source's value
// again; a run is made only when it changes the argument line.
int rerun(const char *caller, bool only_changed = false)
{
    // Adds the caller's name to the log, after iptables_config has logged the cause.
    if (iptables_config(only_changed) != OK) {
        log_err("%s: Failed to config firewall (= iptables)", caller);
        return ERROR;
    }
    return OK;
}

int NETWORKING_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *, int, uint32_t cookie, int type,
                             void *data)
{
    DM_LogMsg(dst, DM_DEBUG_NOTIFY,
              "%s: Entity name[%s], id[%d], received notification from entity id[%d], notification_cookie[%d], "
              "type[%d] \n",
              "NETWORKING_notifications", NETWORKING, int(dst), int(sender), int(cookie), type);
    // Handled before the other checks because a request carries no data and its cookie is 0, which
    // would otherwise mean the bridge application. It runs the script even if the arguments are
    // unchanged.
    if (type == IPTABLES_RERUN)
        return rerun("NETWORKING_notifications");
    if (type != NOTIFY_SET) {
        log_err("%s: Invalid notification type[%d]", "NETWORKING_notifications", type);
        return ERROR;
    }
    auto *set = static_cast<DM_NotifySet *>(data);
    // Stays 0 when the notification has no data or fewer than four bytes. The firewall branch does
    // not use it, as iptables_config reads its sources afresh.
    uint32_t value = 0;
    if (set != nullptr && set->data != nullptr && set->len >= 4)
        std::memcpy(&value, set->data, sizeof value);
    // With an application other than single pipe the parameter has no meaning, so it is closed.
    if (cookie == COOKIE_APPLICATION)
        return value == SINGLE_PIPE ? OK : block_towards_line(dst, false);
    if (cookie == COOKIE_TYPE) {
        uint32_t application = 0;
        if (DM_IntGet(BRIDGE_APPLICATION, &application, DO_DEF) != OK)
            return unexpected("DM_IntGet(BRIDGE_ACTUAL_ETHERNET_APPLICATION)", __LINE__);
        // The type matters for this parameter only in the single pipe application. There in-band
        // (1) opens it and out-of-band (0) closes it.
        if (application != SINGLE_PIPE)
            return OK;
        return block_towards_line(dst, value == IN_BAND);
    }
    // Bit 0 of the flags marks the start-up pass. Those notifications are compared with the last
    // successful run, so a dozen unchanged sources do not start the script a dozen times.
    if (cookie >= COOKIE_FIRST_FIREWALL && cookie <= COOKIE_LAST_FIREWALL)
        return rerun("NETWORKING_notifications", set != nullptr && (set->flags & 1) != 0);
    log_err("%s: Invalid cookie[%d], valid cookies are[%d] to [%d]", "NETWORKING_notifications", int(cookie), 1,
            COOKIE_LAST_FIREWALL);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const type_names[] = {"out-of-band", "in-band"};
const char *const capacity_names[] = {"64kbps", "128kbps", "256kbps", "512kbps", "1mbps", "2mbps"};
const char *const off_on[] = {"off", "on"};
const char *const duplex_names[] = {"half-duplex", "full-duplex"};
const char *const rate_names[] = {"10mbps", "100mbps", "1000mbps"};
// Used for values 2 and 3, the range of block_desc below: "enable" is 2 and "disable" is 3, in
// agreement with DISABLE.
const char *const admin_names[] = {"enable", "disable"};

const DM_INT_DESC ports_desc = {nullptr, nullptr, number_of_ports_test, 2, 0, 3, 0, 0, nullptr, 0, nullptr};
// Board sub-type 7 has one management port.
const DM_INT_DESC ports_desc_sub_type_7 = {nullptr, nullptr, number_of_ports_test, 1, 1, 1, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC vlan_desc = {vlan_set, nullptr, nullptr, 1, 1, 4090, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC type_desc = {type_set, nullptr, nullptr, 0, 0, 1, 0, 2, type_names, 0, nullptr};
// The value is a position in capacity_names, so 5 stands for "2mbps". The six names and the upper
// bound of 5 have to change together.
const DM_INT_DESC capacity_desc = {capacity_set, nullptr, nullptr, 5, 0, 5, 0, 6, capacity_names, 0, nullptr};
const DM_INT_DESC auto_neg_desc = {auto_negotiation_set, nullptr, nullptr, 1, 0, 1, 0, 2, off_on, 0, nullptr};
const DM_INT_DESC duplex_desc = {duplex_set, nullptr, duplex_test, 1, 0, 1, 0, 2, duplex_names, 0, nullptr};
const DM_INT_DESC rate_desc = {ethernet_rate_set, nullptr, ethernet_rate_test, 1, 0, 2, 0, 3, rate_names, 0, nullptr};
// The range ends at 1500, the usual Ethernet payload size, and the hook hands the number to
// ifconfig without a check of its own.
const DM_INT_DESC mtu_desc = {mtu_set, nullptr, nullptr, 1500, 1000, 1500, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC block_desc = {nullptr, nullptr, nullptr, 3, 2, 3, 0, 2, admin_names, 0, nullptr};

// Kept outside params because the row depends on the board: NETWORKING_create_entity picks this
// one or the sub-type 7 row below.
const MK_PARAM ports_param =
    MK_Int("number-of-ports", "Number of management ports", PARAM_PERSISTANCE, OPERATOR_LVL, &ports_desc);
const MK_PARAM ports_param_sub_type_7 =
    MK_Int("number-of-ports", "Number of management ports", PARAM_PERSISTANCE, OPERATOR_LVL, &ports_desc_sub_type_7);

const MK_PARAM params[] = {
    MK_Int("vlan", "In-Band management VLAN ID", PARAM_PERSISTANCE | MATE_SYNC_PARAM, OPERATOR_LVL, &vlan_desc),
    MK_Int("type", "Management type", PARAM_PERSISTANCE | MATE_SYNC_PARAM, OPERATOR_LVL, &type_desc),
    MK_Int("capacity", "Management capacity", PARAM_PERSISTANCE, OPERATOR_LVL, &capacity_desc),
    MK_Int("auto-negotiation", "Management auto negotiation", PARAM_PERSISTANCE, OPERATOR_LVL, &auto_neg_desc),
    MK_Int("duplex", "Management half/full Duplex", PARAM_PERSISTANCE, OPERATOR_LVL, &duplex_desc),
    MK_Int("ethernet-rate", "Management ethernet rate (Mbps)", PARAM_PERSISTANCE, OPERATOR_LVL, &rate_desc),
    MK_Int("management-mtu", "MTU size of the management frames in Bytes.", PARAM_PERSISTANCE, ADMIN_LVL, &mtu_desc),
    MK_Int(BLOCK_TOWARDS_LINE,
           "Blocking the in-band management frames to egress via the Ethernet line interface in pipe application",
           PARAM_PERSISTANCE, OPERATOR_LVL, &block_desc),
};

// The show and flush commands take no words and so have no completion; the logging command
// completes start and stop.
const MK_COMMAND commands[] = {
    {"iptables-dbg-filter-tbl-config-show", "Show the firewall (= iptables filter table) configuration", INTERNAL_LVL,
     0x2000, iptables_show, nullptr},
    {"iptables-dbg-config-flush", "Flush the firewall (= iptables) configuration", INTERNAL_LVL, 0x2200,
     iptables_flush, nullptr},
    {"iptables-dbg-filter-tbl-input-chain-log",
     "log pkts which enter into the INPUT chain of the firewall (= iptables filter table)", INTERNAL_LVL, 0x2200,
     iptables_input_log, iptables_input_log_complete},
};

int iptables_config(bool only_changed)
{
    // The main unit does the filtering for the shelf, so an extension reports success without
    // reading any source. last_run stays as it was.
    if (IDC_BOARD_IsXcExtension() == 1) {
        DM_LogMsg(networking_id, DM_DEBUG_NOTIFY, "%s: Skipping Filtering and NAT functions on Extensions\n",
                  "NETWORKING_iptables_config");
        return OK;
    }
    // The two debug ports start as DISABLE because they are read only when the radio is enabled;
    // the other values are overwritten by the reads below.
    uint32_t protection = 0, snmp = 0, web = 0, web_protocol = 0, telnet = 0, transfer = 0, ntp = 0, quillet = 0,
             radius = 0, radius_port = 0, mdp = DISABLE, rfu = DISABLE;
    char mate[32] = "", local[32] = "";
    // The first source that cannot be read ends the run, so the script is never started with a
    // partial list and the rules in force stay as they are.
    if (read_source(PROTECTION_ADMIN, &protection) != OK || read_address(MATE_ADDRESS, mate, sizeof mate) != OK ||
        read_address(LOCAL_ADDRESS, local, sizeof local) != OK || read_source(SNMP_ADMIN, &snmp) != OK ||
        read_source(WEB_ADMIN, &web) != OK || read_source(WEB_PROTOCOL, &web_protocol) != OK ||
        read_source(TELNET_ADMIN, &telnet) != OK || read_source(TRANSFER, &transfer) != OK ||
        read_source(NTP_ADMIN, &ntp) != OK || read_source(QUILLET_ADMIN, &quillet) != OK ||
        read_source(RADIUS_ADMIN, &radius) != OK || read_source(RADIUS_PORT, &radius_port) != OK)
        return ERROR;
    int secure = 0;
    if (secure_transfer(transfer, &secure) != OK)
        return ERROR;
    if (RADIO_is_enabled() == 1 && (read_source(MDP_ADMIN, &mdp) != OK || read_source(RFU_ADMIN, &rfu) != OK))
        return ERROR;
    const uint32_t xpic_status = 0;

    std::string script = unit_path(NETWORKING_IPTABLES_SCRIPT);
    std::vector<std::string> items = {script, "iptables_config", std::to_string(protection), local, mate,
                                      std::to_string(PROTECTION_2_2_PORT)};
    for (uint32_t v : {snmp, web, web_protocol, telnet, uint32_t(secure), ntp, xpic_status, rfu, quillet, mdp, radius,
                       radius_port})
        items.push_back(std::to_string(v));
    std::string line;
    std::vector<const char *> argv;
    // The pointers are collected only after items is complete. Adding a string later could
    // reallocate the vector and leave the earlier pointers dangling.
    for (const std::string &item : items) {
        line += (line.empty() ? "" : " ") + item;
        argv.push_back(item.c_str());
    }
    // The null pointer marks the end of the argument list. The joined line is for the log and for
    // comparison; the script itself is started from the list, so no shell has to split the values.
    argv.push_back(nullptr);
    DM_LogMsg(networking_id, DM_DEBUG_NOTIFY,
              "%s: Config iptables using the following system call[%s], with protection admin[%u], local IP "
              "addr[%s], mate IP addr[%s], protection 2+2 port[%u], snmp admin[%u], web admin[%u], web protocol[%u], "
              "telnet admin[%u], ftp type[%d], ntp admin[%u], xpic status[%u], rfu debug admin[%u], qiullet debug "
              "admin[%u], pvg debug admin[%u], radius[%u:%u]\n",
              "NETWORKING_iptables_config", line.c_str(), protection, local, mate, PROTECTION_2_2_PORT, snmp, web,
              web_protocol, telnet, secure, ntp, xpic_status, rfu, quillet, mdp, radius, radius_port);
    // Held until the script has ended, so a second caller waits, and its comparison then sees the
    // outcome of the first run.
    std::lock_guard<std::mutex> lock(run_mutex);
    if (only_changed && line == last_run)
        return OK;
    // Forgotten before the run and restored only on success. After a failure the comparison cannot
    // match, so the next start-up notification tries again even with the same arguments.
    last_run.clear();
    int raw = util_run_argv(argv.data(), 1);
    // The result is a wait status, not an exit code. A script that could not be started, was ended
    // by a signal or exited with a nonzero code counts as failed.
    if (raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        log_err("%s: Failed to perform system call[%s]", "NETWORKING_iptables_config", line.c_str());
        return ERROR;
    }
    last_run = line;
    return OK;
}

}  // namespace

// Passing false forces a run even when the arguments equal those of the last one, which restores
// rules that something else has changed.
int NETWORKING_iptables_config() { return iptables_config(false); }

int NETWORKING_iptables_config_notification_send(ENTITY_ID sender)
{
    // The null data is no problem for the receiver, which tests the type before it looks at cookie
    // or data. The result tells whether the request was sent, not whether the script succeeded.
    if (DM_SendNotification(sender, networking_id, IPTABLES_RERUN, 0, nullptr) != OK) {
        log_err("%s: Failed to send iptables notification[%d] from entity id[%d] to NETWORKING entity id[%d]",
                "NETWORKING_iptables_config_notification_send", IPTABLES_RERUN, int(sender), int(networking_id));
        return ERROR;
    }
    return OK;
}

int NETWORKING_create_entity()
{
    // The inventory is read before the types are made.
    std::span<const MK_PARAM> ports(INVENTORY_IsBoardSubType7() == 1 ? &ports_param_sub_type_7 : &ports_param, 1);
    // The ports row goes in as a group of its own, ahead of the common rows, so that the rest of
    // the table serves both kinds of board.
    return MK_CreateType({NETWORKING, "Networking", NETWORKING_init, nullptr, nullptr, NETWORKING_notifications},
                         {{ports}, {params, {}, commands}});
}

int NETWORKING_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(NETWORKING, parent, 0);
    // A failed creation leaves the previous id in place, so -1 is not stored as if it were an
    // instance, though the caller still receives it.
    if (id != ERROR)
        networking_id = ENTITY_ID(id);
    return id;
}
