// The bridge's QoS commands: copying a port's priority or rate settings to others, the
// p-bit and IP queue maps, VLAN priorities, scheduler weights, policers with their classes
// and static MAC priorities, and their show commands. Each change goes straight to the
// switch daemons and marks their configuration unsaved.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_qos.h"
#include "Bridge/Bridge/bridge_tables.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "Inventory/Inventory.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/ether.h>
#include <string>
#include <vector>

namespace {

// Bounds used both in the help texts and in the checks; rates are in Kbps, weights are plain
// numbers.
constexpr int RATE_MIN = 64, RATE_MAX = 1000000, WEIGHT_MIN = 1, WEIGHT_MAX = 32;
// EBS_RATE is handed to the switch as the excess burst and is also the value marvel_cbs() counts
// down from. UNTAGGED takes the place of a VLAN ID when the single-pipe application is given none.
constexpr uint32_t EBS_RATE = 0xFFFFF0, UNTAGGED = 4091;
// Longest option texts option_word() accepts. Its buffer is sized from MATCH_MAX, so a larger
// limit for some option needs a larger buffer there as well.
constexpr size_t OPTION_MAX = 15, MATCH_MAX = 30;
constexpr int DM_ERR_VLAN_NOT_ON_PORT = 2002;
constexpr const char *RATE_STEPS = "Less than 1Mbps - 64K Steps\nLess than 100Mbps - 1M Steps\nLess than 1Gbps - 10M "
                                   "Steps (GbE Ports Only)\n";
const char *const S39 = "---------------------------------------\n";
const char *const S81 =
    "---------------------------------------------------------------------------------\n";

// The position is the queue number the switch gets: "1st-queue" is 0 and "4th-queue" is 3.
// Reordering the words would change what the commands set.
const char *const QUEUES[] = {"1st-queue", "2nd-queue", "3rd-queue", "4th-queue"};
// Position 0 sets and position 1 removes; the handlers compare the index with these numbers, so
// the order matters here and in ADD_REMOVE.
const char *const SET_REMOVE[] = {"set", "remove"};
const char *const VLAN_QUEUE_HELP[] = {"Set a VLAN", "Remove a VLAN"};
const char *const ADD_REMOVE[] = {"add", "remove"};
const char *const POLICER_HELP[] = {"Add a policer", "Remove a policer"};
const char *const CLASS_HELP[] = {"Add a policer class", "Remove a policer class"};
const char *const STATIC_MAC_HELP[] = {"Set a static MAC priority", "Remove a static MAC priority"};
// Position 1 means a LAG. Help and completion for the single-pipe application pass a count of 1
// and so offer just the first word.
const char *const KINDS[] = {"eth-port", "lag-port"};
const char *const KIND_HELP[] = {"Static MAC priority on an Eth-port", "Static MAC priority on a LAG-port"};
// Indexed by the action field of a policer class, 0 or 1; show_policers() tests for these two
// values before it looks in here.
const char *const ACTIONS[] = {"drop", "flow-control"};
constexpr int MATCH_WORDS = 18;
// Position i > 0 stands for bit i - 1 of a class's match mask: "arp" at 8 is 0x80, "udp" at 11 is
// 0x400, so "arp+udp" is 0x480. The empty words at 4 and 7 keep the places of bits 3 and 6, which
// have no option word; dropping them would shift the words after them to wrong bits.
const char *const MATCH[MATCH_WORDS] = {"",          "unknown-unicast", "unknown-multicast", "broadcast",
                                        "",          "multicast",       "unicast",           "",
                                        "arp",       "tcp-data",        "tcp-control",       "udp",
                                        "non-tcp-udp", "first-queue",   "second-queue",      "third-queue",
                                        "fourth-queue", "all"};
// Runs in step with MATCH, position by position, as bridge_print_help_table() is given both tables
// with one count.
const char *const MATCH_HELP[MATCH_WORDS] = {"",
                                             "Specify unknown unicast frames",
                                             "Specify unknown multicast frames",
                                             "Specify broadcast frames",
                                             "",
                                             "Specify multicast frames",
                                             "Specify unicast frames",
                                             "",
                                             "Specify ARP frames",
                                             "Specify TCP data frames",
                                             "Specify TCP control frames",
                                             "Specify UDP frames",
                                             "Specify non TCP/UDP frames",
                                             "Specify queue0",
                                             "Specify queue1",
                                             "Specify queue2",
                                             "Specify queue3",
                                             "Specify all traffic"};

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0; }
// The argc test comes first, so a handler may ask about a position the user did not type. Handlers
// ask position by position before MK_WantsHelp(), whose answer is the plain "<cr>".
bool help_at(int argc, char **argv, int k) { return argc > k && is_help(argv[k]); }

// Returns the position of an exact match or -1. Empty table words are passed over, so the empty
// text that option_word() gives for an overlong argument is unknown in every table, MATCH
// included.
int word_of(const char *word, const char *const *table, int count)
{
    for (int i = 0; i < count; ++i)
        if (table[i][0] != '\0' && std::strcmp(word, table[i]) == 0)
            return i;
    return -1;
}

int missing()
{
    CMD_printf("Unknown or missing option\n");
    return ERROR;
}

// Called once the daemons have taken a change: the cached maps and tables are dropped, so the next
// read sees the change, and the configuration is marked unsaved.
void changed()
{
    BRIDGE_qos_changed();
    BRIDGE_set_bridge_write_needed_reg(1);
}

// An option word of the command line, copied bounded and with a front end's number turned
// into its word; a longer word is none (unknown).
std::string option_word(const char *arg, size_t max, const char *const *table, int low, int high, const char *log)
{
    // An overlong text is refused here and not cut to fit, since its first characters could happen
    // to spell a valid word.
    if (std::strlen(arg) > max)
        return "";
    char buf[MATCH_MAX + 1];
    std::snprintf(buf, sizeof buf, "%s", arg);
    // A number is replaced by its word inside buf: "2" with QUEUES becomes "3rd-queue". A number
    // out of range is logged and stays as digits, which then match no word, so the caller refuses
    // it in its own way.
    if (BRIDGE_cli_cmd_to_snmp_adjust(buf, sizeof buf, table, low, high) != OK)
        log_err(log, arg);
    return buf;
}

// Takes the word or its index, so "3rd-queue" and "2" both give 2; -1 for an unknown queue.
int queue_of(const char *arg, const char *log)
{
    return word_of(option_word(arg, OPTION_MAX, QUEUES, 0, 3, log).c_str(), QUEUES, 4);
}

// The largest CBS of a rate and the burst word the switch keeps for a CBS.
uint32_t cbs_factor(uint32_t rate) { return rate <= 999 ? 61 : rate <= 99999 ? 125 : 4; }
// Uses the same rate bands as cbs_factor(), and the two must change together: each limit times its
// factor stays below EBS_RATE (16777200), for example 273404 * 61 = 16677644 and 4192668 * 4 =
// 16770672. That keeps the unsigned subtraction in marvel_cbs() from wrapping.
uint32_t largest_cbs(uint32_t rate) { return rate <= 999 ? 273404 : rate <= 99999 ? 132585 : 4192668; }
// The word falls as the burst grows. At rate 512 the factor is 61, so a CBS of 10000 bytes gives
// 16777200 - 610000 = 16167200, and a CBS of 0 gives EBS_RATE itself. The caller must have checked
// cbs against largest_cbs(rate).
uint32_t marvel_cbs(uint32_t rate, uint32_t cbs) { return EBS_RATE - cbs * cbs_factor(rate); }

ENTITY_ID bridge_of(uint32_t id) { return ENTITY_ID(id); }

// ----- copy of a port's settings

struct CopyJob {
    // The port entity written to; it reaches copy_param() through the untyped argument of
    // DM_DoAll().
    ENTITY_ID destination;
};

// Callback of DM_DoAll() for one parameter of the source port. It answers OK even after a failed
// copy, so one parameter that cannot be copied does not end the walk over the others.
int copy_param(ENTITY_ID source, const char *name, int count, void *arg)
{
    int type = -1;
    // Parameters that are not integers, or whose type cannot be read, are passed over without a
    // message.
    if (DM_GetParamTypeByName(source, name, &type) != OK || type != PARAM_INTEGER)
        return OK;
    const ENTITY_ID destination = static_cast<CopyJob *>(arg)->destination;
    // Instances are numbered from the parameter's own base. With base 1 and count 4 the loop
    // copies 1..4; a count of 0 still copies one instance.
    const int base = DM_GetParamInstanceBase(source, name);
    for (int i = base; i < base + std::max(count, 1); ++i) {
        uint32_t value = 0;
        if (DM_IntGetByName(source, name, i, &value, DO_DEF) != OK ||
            DM_IntSetByName(destination, name, i, value, DO_DEF) != OK) {
            log_err("BRIDGE_copy_port_to_port: failed to copy %s[%d]\n", name, i);
            // The remaining instances of this parameter are given up; the walk goes on with the
            // next parameter.
            break;
        }
    }
    return OK;
}

// One body for two commands: FLAG selects which group of port parameters DM_DoAll() visits,
// priorities or rate limiting, as instantiated in the command table.
template <uint32_t FLAG>
int BRIDGE_copy_port_to_port(uint32_t, int argc, char **argv)
{
    const int first = bridge_first_port();
    if (help_at(argc, argv, 1))
        return CMD_printf("Source[%d-%d]\n", first, BRIDGE_PORTS);
    if (help_at(argc, argv, 2))
        return CMD_printf("Destination[%d-%d] (0 for all)\n", first, BRIDGE_PORTS);
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 3) {
        CMD_printf("%s Source[%d-%d] Destination[%d-%d] (0-for all)\n", "qos-copy-priorities-configurations", first,
                   BRIDGE_PORTS, first, BRIDGE_PORTS);
        return ERROR;
    }
    long source = 0, destination = 0;
    if (!bridge_whole_number(argv[1], first, BRIDGE_PORTS, &source)) {
        CMD_printf("Illegal source port number\n");
        return ERROR;
    }
    // "0" is compared as text before the range check. It leaves destination at 0, which the loop
    // below reads as all ports.
    if (std::strcmp(argv[2], "0") != 0 && !bridge_whole_number(argv[2], first, BRIDGE_PORTS, &destination)) {
        CMD_printf("Illegal destination port number\n");
        return ERROR;
    }
    // Nothing to copy, which counts as success: no parameter is written and the configuration is
    // not marked unsaved.
    if (source == destination) {
        CMD_printf("Source & destination ports are equal\n");
        return OK;
    }
    // The source is left out even when all ports are asked for: source 2 with destination 0 writes
    // each port from first to BRIDGE_PORTS except 2.
    for (int port = first; port <= BRIDGE_PORTS; ++port) {
        if (port == source || (destination != 0 && port != destination))
            continue;
        CopyJob job{bridge_port_instance(port)};
        if (DM_DoAll(bridge_port_instance(int(source)), FLAG, FLAG, &job, copy_param) != OK)
            return bridge_unexpected("DM_DoAll(src_port_id, flag, flag, dst_port, copy_handler)", __LINE__);
    }
    changed();
    return OK;
}

// ----- queue maps

// The pbit and queue of the two pbit commands: 1 ready, 0 help printed, -1 refused.
int BRIDGE_pbit_queue_val(int argc, char **argv, int n, uint8_t *value, uint8_t *queue)
{
    // The comma expression prints the help and yields 0, the code for "help printed", whatever
    // CMD_printf() returns.
    if (help_at(argc, argv, 1))
        return CMD_printf("pbit value [%d-%d]\n", 0, n - 1), 0;
    if (help_at(argc, argv, 2))
        return CMD_printf("Queue id (1st-4th)\n"), 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n"), 0;
    if (argc < 3) {
        CMD_printf("%s 'Pbit value [%d-%d]' 'Queue id (1st-4th)'\n", argv[0], 0, n - 1);
        return ERROR;
    }
    long pbit = 0;
    // Besides the range, a leading zero is refused: "5" and "0" pass, "05" does not.
    if (!bridge_whole_number(argv[1], 0, n - 1, &pbit) || (argv[1][0] == '0' && argv[1][1] != '\0')) {
        CMD_printf("Illegal pbit value [%d-%d]\n", 0, n - 1);
        return ERROR;
    }
    int q = queue_of(argv[2], "BRIDGE_pbit_queue_val: Failed to adjust command to SNMP for P-bit Q id option[%s]");
    if (q < 0) {
        CMD_printf("Illegal queue id (1st-4th)\n");
        return ERROR;
    }
    *value = uint8_t(pbit);
    *queue = uint8_t(q);
    // The two outputs have been written just before this; on help or refusal they keep the
    // caller's values.
    return 1;
}

int vlan_tag_pbit_val(uint32_t, int argc, char **argv)
{
    uint8_t pbit = 0, queue = 0;
    int ready = BRIDGE_pbit_queue_val(argc, argv, SMI_COS_TBL_SIZE, &pbit, &queue);
    // Covers both ways of stopping: 0 after help ends the command as a success, a negative value
    // as an error.
    if (ready <= 0)
        return ready;
    BRIDGE_TRY(smi_qos_global_cos_to_queue(azg, pbit, queue));
    changed();
    return OK;
}

// Reads which IP field the bridge uses for queueing: 1 means DSCP, and other values are treated as
// IP precedence. The BridgePrivileged object lasts just for this read.
int tos_option(uint32_t id, uint32_t *option)
{
    BridgePrivileged p;
    return DM_IntGetByName(bridge_of(id), "qos-ip-tos-tc-pbits-option", 0, option, DO_DEF);
}

int ip_pbit_val(uint32_t id, int argc, char **argv)
{
    // The option is read before the arguments, because it decides the range that the help and the
    // checks must show.
    uint32_t option = 0;
    if (tos_option(id, &option) != OK)
        return bridge_unexpected("DM_IntGetByName(id, QOS_IP_TOS_TC_PBITS_OPTION, 0, &option, DO_DEF)", __LINE__);
    uint8_t pbit = 0, queue = 0;
    // In DSCP mode the value is one entry of the DSCP table. Otherwise it is a precedence 0..7,
    // and BRIDGE_set_ip_precedence_pbit_val() spreads it over eight DSCP entries.
    int ready = BRIDGE_pbit_queue_val(argc, argv, option == 1 ? SMI_DSCP_TBL_SIZE : 8, &pbit, &queue);
    if (ready <= 0)
        return ready;
    if (option == 1)
        BRIDGE_TRY(smi_qos_global_dscp_to_queue(azg, pbit, queue));
    else if (BRIDGE_set_ip_precedence_pbit_val(pbit, queue) != OK)
        return ERROR;
    changed();
    return OK;
}

// Reads a queue map of size bytes and prints a line per entry. The format must take an int and
// then a string, in that order.
int show_map(uint32_t id, const char *name, int size, const char *format)
{
    // Sized for the largest map shown, the DSCP one; a caller must not pass a greater size.
    uint8_t map[SMI_DSCP_TBL_SIZE] = {};
    {
        // The inner block ends the privileged access before the printing starts.
        BridgePrivileged p;
        if (DM_BufferGetByName(bridge_of(id), name, 0, size, map, DO_DEF) != OK)
            return bridge_unexpected("DM_BufferGetByName(id, name, 0, size, map, DO_DEF)", __LINE__);
    }
    // The mask keeps the index inside the four queue names whatever byte was read.
    for (int i = 0; i < size; ++i)
        CMD_printf(format, i, QUEUES[map[i] & 3]);
    return OK;
}

int show_vlan_tag_pbit_val(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return show_map(id, "qos-vlan-tag-pbit-val", SMI_COS_TBL_SIZE, "VLAN tag pbit value %d --> %s\n");
}

// Follows the same option as ip_pbit_val(), so the value numbers listed are the ones the set
// command accepts at that moment.
int show_ip_pbit_val(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t option = 0;
    if (tos_option(id, &option) != OK)
        return ERROR;
    return option == 1 ? show_map(id, "qos-diffserv-val", SMI_DSCP_TBL_SIZE, "IP pbit value %d --> %s\n")
                       : show_map(id, "qos-ip-precedence-val", 8, "IP pbit value %d --> %s\n");
}

int vlan_to_queue(uint32_t, int argc, char **argv)
{
    if (help_at(argc, argv, 1))
        return bridge_print_help_table(SET_REMOVE, VLAN_QUEUE_HELP, 2);
    if (argc < 2)
        return OK;
    // Compared directly, without option_word(): this command takes the words "set" and "remove"
    // but not their index.
    const int option = word_of(argv[1], SET_REMOVE, 2);
    if (help_at(argc, argv, 2))
        return CMD_printf("VLAN IDs - The list of VIDs that will be %s\n", option == 0 ? "added" : "removed");
    // Position 3 is the queue, which just "set" has; for "remove" a help request there falls
    // through to "<cr>".
    if (option == 0 && help_at(argc, argv, 3))
        return CMD_printf("Queue ID (1st-4th)\n");
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (option < 0 || argc < 3)
        return missing();
    // Stays 0 for "remove", which has no queue argument.
    int queue = 0;
    if (option == 0) {
        if (argc < 4) {
            CMD_printf("Invalid input\n");
            return ERROR;
        }
        // Here too the queue must be spelled out: "3rd-queue" is known, "2" is not.
        queue = word_of(argv[3], QUEUES, 4);
        if (queue < 0) {
            CMD_printf("Illegal queue id (1st-4th)\n");
            return ERROR;
        }
    }
    // A private copy, because the parser is handed a writable buffer and argv should keep its
    // text.
    std::string list = argv[2];
    // The third argument tells set from remove. The queue is passed doubled: "3rd-queue" has index
    // 2 and goes down as 4.
    int err = ETH_PORT_vlan_list_parse(list.data(), nullptr, option == 0, 1, uint32_t(2 * queue));
    // Done before the result is looked at, so the next show asks the daemons again after a failed
    // list as well. The unsaved mark further down is set on success alone.
    BRIDGE_qos_changed();
    if (err != OK)
        return ERROR;
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

// Prints the VLAN map as runs: neighbouring VLANs with the same queue share one line.
int show_vlan_to_queue(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Indexed by VLAN ID directly; entry 0 is not printed.
    std::vector<uint8_t> map(BRIDGE_VLAN_PRIO_SIZE, 0);
    {
        BridgePrivileged p;
        if (DM_BufferGetByName(bridge_of(id), "qos-vlan-id-prio", 0, BRIDGE_VLAN_PRIO_SIZE, map.data(), DO_DEF) != OK)
            return bridge_unexpected("DM_BufferGetByName(id, QOS_VLAN_ID_PRIO, 0, sizeof(prio), prio, DO_DEF)",
                                     __LINE__);
    }
    CMD_printf("VLAN Priorities\n%s", S39);
    // No step in the loop header: v jumps past the run just printed. If VLANs 1-9 have no queue
    // and VLAN 10 has queue 1, the output starts with "VLANs 1-9: none".
    for (int v = 1; v <= int(EVC_VLAN_MAX);) {
        int last = v;
        // The bound is tested before map[last + 1] is read, so the look-ahead does not pass entry
        // EVC_VLAN_MAX.
        while (last < int(EVC_VLAN_MAX) && map[size_t(last + 1)] == map[size_t(v)])
            ++last;
        // BRIDGE_NO_QUEUE is 4, just past the last queue; it and larger values print as "none"
        // instead of indexing QUEUES.
        const char *queue = map[size_t(v)] < 4 ? QUEUES[map[size_t(v)]] : "none";
        if (last == v)
            CMD_printf("VLAN %d: %s\n", v, queue);
        else
            CMD_printf("VLANs %d-%d: %s\n", v, last, queue);
        v = last + 1;
    }
    return OK;
}

// ----- scheduler weights

int set_scheduler_q_weight(uint32_t id, int argc, char **argv)
{
    if (help_at(argc, argv, 1))
        return CMD_printf("Queue id (1st-4th)\n");
    if (help_at(argc, argv, 2))
        return CMD_printf("Weight [%d-%d]\n", WEIGHT_MIN, WEIGHT_MAX);
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 3) {
        CMD_printf("%s 'Queue id (1st-4th)' 'Weight [%d-%d]'\n", argv[0], WEIGHT_MIN, WEIGHT_MAX);
        return ERROR;
    }
    int queue = queue_of(argv[1], "BRIDGE_set_qos_scheduler_q_weight: Failed to adjust command to SNMP for scheduler "
                                  "Q id option[%s]");
    if (queue < 0) {
        CMD_printf("Illegal queue id (1st-4th)\n");
        return ERROR;
    }
    long weight = 0;
    if (!bridge_whole_number(argv[2], WEIGHT_MIN, WEIGHT_MAX, &weight)) {
        CMD_printf("Illegal weight value [%d-%d]\n", WEIGHT_MIN, WEIGHT_MAX);
        return ERROR;
    }
    BridgePrivileged p;
    // The parameter's instances run 1..4 while queues run 0..3: "1st-queue" is index 0 and goes to
    // instance 1.
    if (DM_IntSetByName(bridge_of(id), "qos-scheduler-queue-weight", queue + 1, uint32_t(weight), DO_DEF) != OK)
        return ERROR;
    // Sets the unsaved mark alone; unlike the map commands, this one does not call
    // BRIDGE_qos_changed().
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

int show_scheduler_q_weight(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The number printed is the queue index 0..3, so "Scheduler queue 0" is the "1st-queue" of the
    // set command; the read again adds 1 for the instance.
    for (int i = 0; i < 4; ++i) {
        uint32_t weight = 0;
        BridgePrivileged p;
        if (DM_IntGetByName(bridge_of(id), "qos-scheduler-queue-weight", i + 1, &weight, DO_DEF) != OK)
            return ERROR;
        CMD_printf("Scheduler queue %d - %d\n", i, int(weight));
    }
    return OK;
}

// ----- policers

int policer(uint32_t id, int argc, char **argv)
{
    if (help_at(argc, argv, 1))
        return bridge_print_help_table(ADD_REMOVE, POLICER_HELP, 2);
    if (help_at(argc, argv, 2))
        return CMD_printf("Policer name\n");
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // With no argument the option is -1 without touching argv[1]; "add" may also come as 0 and
    // "remove" as 1.
    const int option = argc < 2 ? -1 : word_of(option_word(argv[1], OPTION_MAX, ADD_REMOVE, 0, 1, "BRIDGE_modify_policer: Failed to adjust command to SNMP for policer option[%s]").c_str(), ADD_REMOVE, 2);
    if (option < 0 || argc < 3 || argv[2][0] == '\0')
        return missing();
    const char *name = argv[2];
    smi_qos_pmap pmap{};
    // Looked up once for both branches: adding needs the name to be free, removing needs it to
    // exist and then works from the contents of pmap.
    const bool exists = smi_qos_get_policy_map(azg, name, &pmap) == 0;
    if (option == 0) {
        if (exists)
            return bridge_refuse(DM_ERR_POLICER_EXISTS);
        // Checked before the switch is asked to create the map, so a refused name leaves nothing
        // behind.
        if (GLOBAL_IsPrintableName(name) != 1)
            return bridge_refuse(DM_ERR_NOT_PRINTABLE);
        BRIDGE_TRY(smi_qos_set_pmap_name(azg, name));
    } else {
        if (!exists)
            return bridge_refuse(DM_ERR_NO_POLICER);
        // Indexed by port number, hence the extra element; entry 0 is not used.
        uint8_t ports[BRIDGE_PORTS + 1] = {};
        // Taking a policer away goes from the outside in: first off its ports, then its classes,
        // then the map itself.
        if (smi_qos_pmap_attached(&pmap) > 0) {
            if (BRIDGE_policer_ports_text(bridge_of(id), name, nullptr, ports) != OK)
                return ERROR;
            for (int port = 1; port <= BRIDGE_PORTS; ++port)
                if (ports[port] != 0)
                    BRIDGE_TRY(smi_qos_unset_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), name));
        }
        // Goes through all the slots and skips empty ones rather than stopping at the first, so a
        // class behind a gap is removed too.
        for (int i = 0; i < SMI_QOS_PMAP_CLASSES; ++i) {
            char cmap[SMI_QOS_NAME_SIZE + 1] = "";
            smi_qos_pmap_class(&pmap, i, cmap, sizeof cmap);
            if (cmap[0] == '\0')
                continue;
            // Taken off the policer's list first, then deleted below as a class map. A failure of
            // either step is reported but does not stop the clean-up; the result of the command
            // rests on deleting the policy map at the end.
            if (smi_mls_qos_pmapc_del_cmap(azg, cmap, name) != 0)
                bridge_unexpected("smi_mls_qos_pmapc_del_cmap(azg, cmap_name, pmap_name)", __LINE__);
            if (smi_qos_delete_cmap_name(azg, cmap) != 0)
                bridge_unexpected("smi_qos_delete_cmap_name(azg, cmap_name)", __LINE__);
        }
        BRIDGE_TRY(smi_qos_pmap_delete(azg, name));
    }
    changed();
    return OK;
}

// The ports the policer was attached to get it back (after a detach for a class change).
void reattach(const char *pmap, const uint8_t *ports)
{
    // Carries on after a port that fails, so the others still get their policer. Failures are just
    // reported, and the caller's own result is left as it was.
    for (int port = 1; port <= BRIDGE_PORTS; ++port)
        if (ports[port] != 0 && smi_qos_set_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), pmap) != 0)
            bridge_unexpected("smi_qos_set_port_service_policy(azg, ETH_PORT_get_port_ipi_name(port), pmap)",
                              __LINE__);
}

// Removes a class map. With a policer name the class is first taken off that policer; with a null
// name the delete is tried directly, and a refusal by the switch is answered as "in use".
int delete_policer_class(const char *pmap_name, const char *cmap)
{
    // Filled by the lookup but not read afterwards; the call serves to learn whether the class
    // exists.
    uint8_t record[SMI_QOS_CMAP_SIZE] = {};
    if (smi_qos_get_cmap_name(azg, cmap, record) != 0)
        return bridge_refuse(DM_ERR_NO_CLASS);
    if (pmap_name != nullptr) {
        smi_qos_pmap pmap{};
        if (smi_qos_get_policy_map(azg, pmap_name, &pmap) != 0)
            return bridge_refuse(DM_ERR_NO_POLICER);
        // The class must be in one of this policer's slots; a class that exists elsewhere gets the
        // message below and nothing is changed.
        bool listed = false;
        for (int i = 0; i < SMI_QOS_PMAP_CLASSES && !listed; ++i) {
            char name[SMI_QOS_NAME_SIZE + 1] = "";
            smi_qos_pmap_class(&pmap, i, name, sizeof name);
            listed = std::strcmp(name, cmap) == 0;
        }
        if (!listed) {
            CMD_printf("The policer class (%s) is not attached to policer (%s)\n", cmap, pmap_name);
            return ERROR;
        }
        // A policer attached to a port is not altered here. BRIDGE_modify_policer(), by contrast,
        // detaches it for the change and attaches it again.
        if (smi_qos_pmap_attached(&pmap) > 0)
            return bridge_refuse(DM_ERR_POLICER_IN_USE);
        // Must come before the class map is deleted, as the policer still refers to it until then.
        if (smi_mls_qos_pmapc_del_cmap(azg, cmap, pmap_name) != 0) {
            CMD_printf("Unable to detach policer class (%s) from policer (%s)\n", cmap, pmap_name);
            return ERROR;
        }
    }
    if (smi_qos_delete_cmap_name(azg, cmap) != 0)
        return bridge_refuse(DM_ERR_POLICER_IN_USE);
    return OK;
}

// Arguments by position: 2 class, 3 policer, 4 match types, 5 rate, 6 CBS. The rate is checked
// early because the CBS limit, and so the help for position 6, depends on it.
int class_add(uint32_t id, int argc, char **argv)
{
    if (help_at(argc, argv, 3))
        return CMD_printf("Policer name\n");
    // MATCH_WORDS rows go to the help printer, the empty ones included; the hint about joining
    // words follows the table.
    if (help_at(argc, argv, 4)) {
        bridge_print_help_table(MATCH, MATCH_HELP, MATCH_WORDS);
        return CMD_printf("\nMultiple selection availabe, e.g. arp+udp\n");
    }
    if (help_at(argc, argv, 5))
        return CMD_printf("Rate value in Kbps [%d-%d]\n%s", RATE_MIN, RATE_MAX, RATE_STEPS);
    if (argc < 6)
        return missing();
    // Text that does not start with a number gives 0, and one too large gives the greatest long;
    // both fall outside the range tested next.
    const long rate = std::strtol(argv[5], nullptr, 10);
    if (rate < RATE_MIN || rate > RATE_MAX) {
        CMD_printf("Wrong rate value, [%d-%d] [Kbps]\n", RATE_MIN, RATE_MAX);
        return ERROR;
    }
    // In range is not enough: the rate must also lie on a step the switch can do, which the
    // message lists.
    if (!BRIDGE_qos_rate_on_step(uint32_t(rate))) {
        CMD_printf("Illegal Rate\nRate value in Kbps [%d-%d]\n%s", RATE_MIN, RATE_MAX, RATE_STEPS);
        return ERROR;
    }
    // The limit depends on the rate's band: 512 Kbps allows up to 273404 bytes, 2000 Kbps up to
    // 132585.
    const uint32_t largest = largest_cbs(uint32_t(rate));
    if (help_at(argc, argv, 6))
        return CMD_printf("CBS - Normal burst size in bytes [%d-%d]\n", 0, int(largest));
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 7)
        return missing();
    const char *cmap = argv[2], *pmap_name = argv[3];
    smi_qos_pmap pmap{};
    // The policer must exist already and the class must not; both are settled before anything is
    // created.
    if (smi_qos_get_policy_map(azg, pmap_name, &pmap) != 0)
        return bridge_refuse(DM_ERR_NO_POLICER);
    uint8_t record[SMI_QOS_CMAP_SIZE] = {};
    if (smi_qos_get_cmap_name(azg, cmap, record) == 0)
        return bridge_refuse(DM_ERR_CLASS_EXISTS);
    // Numbers start at 1 because word 0 is empty. "8" becomes "arp"; "4" turns into an empty word
    // and is refused below, as is a text longer than MATCH_MAX.
    std::string match_text = option_word(argv[4], MATCH_MAX, MATCH, 1, MATCH_WORDS - 1,
                                         "BRIDGE_set_policer_class: Failed to adjust command to SNMP for policer match "
                                         "option[%s]");
    uint32_t match = 0;
    if (match_text.empty() || BRIDGE_convert_to_bmp(match_text.c_str(), &match, MATCH_WORDS, MATCH) != OK) {
        CMD_printf("Wrong match type\n");
        return ERROR;
    }
    long cbs = 0;
    // The full range check matters for marvel_cbs(), whose subtraction relies on cbs not exceeding
    // largest.
    if (!bridge_whole_number(argv[6], 0, long(largest), &cbs)) {
        CMD_printf("Wrong CBS value, [%d-%d] [bytes]\n", 0, int(largest));
        return ERROR;
    }
    // Looks for the first free slot, or for one that already names this class. Leaving the loop by
    // either break keeps slot below SMI_QOS_PMAP_CLASSES.
    int slot = 0;
    bool listed = false;
    for (; slot < SMI_QOS_PMAP_CLASSES; ++slot) {
        char name[SMI_QOS_NAME_SIZE + 1] = "";
        smi_qos_pmap_class(&pmap, slot, name, sizeof name);
        if (name[0] == '\0')
            break;
        if (std::strcmp(name, cmap) == 0) {
            listed = true;
            break;
        }
    }
    // The loop ran to its end: no free slot and no slot with this name.
    if (slot == SMI_QOS_PMAP_CLASSES)
        return bridge_refuse(DM_ERR_POLICER_FULL);
    // The name is checked before the class map is made: a refused one leaves none behind.
    if (GLOBAL_IsPrintableName(cmap) != 1)
        return bridge_refuse(DM_ERR_NOT_PRINTABLE);
    // A class the policer already lists is not created again; listed also makes
    // BRIDGE_modify_policer() clear match types that are no longer wanted.
    if (!listed)
        BRIDGE_TRY(smi_qos_set_cmap_name(azg, cmap));
    // Classes added by this command get the drop action. The CBS in bytes is turned into the
    // switch's burst word here, and the attached flag makes the call detach and reattach the ports
    // around the change.
    if (BRIDGE_modify_policer(bridge_of(id), pmap_name, cmap, uint32_t(rate), marvel_cbs(uint32_t(rate), uint32_t(cbs)),
                              SMI_QOS_EXD_ACT_DROP, match, smi_qos_pmap_attached(&pmap) > 0, listed) != OK)
        return bridge_unexpected("BRIDGE_modify_policer(pmap, cmap, rate, cbs, action, match, attached, listed)",
                                 __LINE__);
    changed();
    return OK;
}

// Sorts out add and remove, then leaves adding to class_add(), which answers the help from
// position 3 on by itself.
int policer_class(uint32_t id, int argc, char **argv)
{
    if (help_at(argc, argv, 1))
        return bridge_print_help_table(ADD_REMOVE, CLASS_HELP, 2);
    if (help_at(argc, argv, 2))
        return CMD_printf("Policer class name\n");
    const int option = argc < 2 ? -1 : word_of(option_word(argv[1], OPTION_MAX, ADD_REMOVE, 0, 1, "BRIDGE_set_policer_class: Failed to adjust command to SNMP for policer class option[%s]").c_str(), ADD_REMOVE, 2);
    if (option < 0)
        return missing();
    if (option == 0)
        return class_add(id, argc, argv);
    if (help_at(argc, argv, 3))
        return CMD_printf("Policer name\n%s\n", "<cr>");
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 3)
        return missing();
    // The policer name is optional, and an empty one counts as not given; the class map is then
    // deleted without being taken off a policer first.
    if (delete_policer_class(argc > 3 && argv[3][0] != '\0' ? argv[3] : nullptr, argv[2]) != OK) {
        log_err("BRIDGE_delete_policer_class(bridge_id, pmap_name, cmap_name) failed\n");
        return ERROR;
    }
    changed();
    return OK;
}

int update_policers_list(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return BRIDGE_prepare_policers_list_handler(id);
}

// Rebuilds the published list before walking it, so the output shows the daemons' present state
// and not an earlier list.
int show_policers(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (BRIDGE_prepare_policers_list_handler(id) != OK)
        return bridge_unexpected("BRIDGE_prepare_policers_list_handler(bridge_id)", __LINE__);
    BridgePrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[BRIDGE_POLICER_ENTRY_SIZE];
    int n = 0;
    // The list calls answer 1 for a record, 0 at the end and something else on failure; rc is kept
    // after the loop so that a broken walk ends in an error.
    int rc = DM_ListFirstByName(bridge_of(id), "qos-policers-list", rec, &cursor);
    for (; rc == 1; rc = DM_ListNext(cursor, rec)) {
        const BRIDGE_POLICER_ENTRY e = BRIDGE_policer_decode(rec);
        CMD_printf("%sPolicer %d - %s\n", S39, ++n, e.name);
        if (e.ports[0] != '\0')
            CMD_printf("\nAttached to - %s\n", e.ports);
        else
            CMD_printf("\nNot attached\n");
        for (int k = 0; k < e.count; ++k) {
            const BRIDGE_POLICER_CLASS &c = e.classes[k];
            CMD_printf("\nClass   %d -  %s\n\tMatching type:", k + 1, c.name);
            if (c.match == 0)
                CMD_printf(" ");
            // The reverse of the table rule: bit b prints MATCH[b + 1], so 0x480 prints "arp udp".
            for (int bit = 0; bit < MATCH_WORDS - 1; ++bit)
                if ((c.match >> bit) & 1u)
                    CMD_printf(" %s", MATCH[bit + 1]);
            // The action is tested before it is used as an index, since it may be -1 for unknown.
            CMD_printf("\n\tRate[Kbps]:%d\n\tCBS[Bytes]:%d\n\tAction:%s\n", int(c.rate), int(c.cbs),
                       c.action == 0 || c.action == 1 ? ACTIONS[c.action] : "unknown");
        }
        if (e.count == 0)
            CMD_printf("\nNo classes attached\n");
    }
    CMD_printf("%s", S39);
    return rc == 0 ? OK : ERROR;
}

// ----- static MAC priorities

int wrong_eth_port(bool single, int first)
{
    // The single-pipe application names its ports one by one; otherwise they form a range.
    if (single)
        CMD_printf("Wrong Destination Eth-port number [%d, %d or %d]\n", first, 3, BRIDGE_PORTS);
    else
        CMD_printf("Wrong Destination Eth-port number [%d-%d]\n", first, BRIDGE_PORTS);
    return ERROR;
}

int vlan_help(bool single)
{
    CMD_printf("VLAN ID [%d-%d]\n", 1, int(EVC_VLAN_MAX));
    // In the single-pipe application the VLAN may be left out, so the command could end here and
    // "<cr>" is offered too.
    return single ? CMD_printf("<cr>\n") : OK;
}

// Arguments by position: 1 set or remove, 2 MAC, 3 port kind, 4 port number. Set then takes a
// priority and a VLAN, remove just a VLAN. The checks run before the daemon call, so a refused
// request changes nothing.
int static_mac_priority(uint32_t id, int argc, char **argv)
{
    // Needed before the first help answer: the application decides the port kinds offered, the
    // ports allowed and whether a VLAN is required.
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return bridge_unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
    const bool single = application == APPLICATION_SINGLE_PIPE;
    const bool t1 = INVENTORY_IsBoardSubType1() != 0;
    const int first = bridge_first_port();
    if (help_at(argc, argv, 1))
        return bridge_print_help_table(SET_REMOVE, STATIC_MAC_HELP, 2);
    if (help_at(argc, argv, 2))
        return CMD_printf("MAC address [xx:xx:xx:xx:xx:xx]\n");
    if (help_at(argc, argv, 3))
        return bridge_print_help_table(KINDS, KIND_HELP, single ? 1 : 2);
    if (argc < 4)
        return missing();
    const int kind = word_of(option_word(argv[3], OPTION_MAX, KINDS, 0, 1, "BRIDGE_set_static_mac_prio: Failed to adjust command to SNMP for static MAC priority on option[%s]").c_str(), KINDS, 2);
    if (kind < 0)
        return missing();
    const bool lag = kind == 1;
    if (help_at(argc, argv, 4)) {
        if (single)
            return CMD_printf("Wrong Destination Eth-port number [%d, %d or %d]\n", first, 3, BRIDGE_PORTS);
        return lag ? CMD_printf("Destination LAG-port number [%d-%d]\n", 1, 3)
                   : CMD_printf("Destination Eth-port number [%d-%d]\n", first, BRIDGE_PORTS);
    }
    const int option = word_of(argv[1], SET_REMOVE, 2);
    // Set has the priority at position 5, which pushes the VLAN to 6; for remove the VLAN is at 5.
    const int vlan_at = option == 0 ? 6 : 5;
    if (option == 0 && help_at(argc, argv, 5))
        return CMD_printf("Priority [0-7]\n");
    if (option >= 0 && help_at(argc, argv, vlan_at))
        return vlan_help(single);
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Set needs 6 words and remove 5, counting the command, plus one for the VLAN outside single
    // pipe: a set there needs 7.
    if (option < 0 || argc < (option == 0 ? 6 : 5) + (single ? 0 : 1))
        return missing();
    ether_addr mac{};
    static const ether_addr zero{};
    // The all-zero address parses well but is refused like a malformed one.
    if (ether_aton_r(argv[2], &mac) == nullptr || std::memcmp(&mac, &zero, sizeof mac) == 0)
        return bridge_refuse(DM_ERR_BAD_MAC);
    long port = 0;
    if (lag) {
        if (!bridge_whole_number(argv[4], 1, 3, &port)) {
            CMD_printf("Wrong Destination LAG-port number [%d-%d]\n", 1, 3);
            return ERROR;
        }
        // An entity ID of 0 means there is no such LAG.
        const ENTITY_ID lag_id = LAG_get_entity_id(uint32_t(port));
        if (lag_id == 0) {
            DM_CHECK_LINE("0 == lag_entity_id");
            return ERROR;
        }
        if (DM_IsBranchEmpty(lag_id) == 1)
            return bridge_refuse(DM_ERR_LAG_NOT_IN_SERVICE);
    } else if (!bridge_whole_number(argv[4], first, BRIDGE_PORTS, &port) ||
               (single && port != 1 && port != 3 && port != BRIDGE_PORTS) ||
               (t1 && single && port != 3 && port != BRIDGE_PORTS)) {
        // Reached by a number out of range, by a single-pipe port other than 1, 3 or BRIDGE_PORTS,
        // or by port 1 in single pipe when the board is of sub-type 1.
        return wrong_eth_port(single, first);
    }
    // Kept just when the single-pipe application gets no VLAN text; in the other cases the text
    // must be a number from 1 to EVC_VLAN_MAX.
    long vlan = UNTAGGED;
    // The VLAN may lie past the end of argv, so a missing one is read as empty text.
    const char *vlan_text = argc > vlan_at ? argv[vlan_at] : "";
    if (!(single && vlan_text[0] == '\0') && !bridge_whole_number(vlan_text, 1, EVC_VLAN_MAX, &vlan)) {
        CMD_printf("Wrong VLAN ID [%d-%d]\n", 1, int(EVC_VLAN_MAX));
        return ERROR;
    }
    const char *ifname = lag ? LAG_lag_port_ipi_name_get(uint32_t(port)) : ETH_PORT_get_port_ipi_name(int(port));
    // Removal ends here, ahead of the checks on the VLAN, the port's allowed list and LAG
    // membership. An entry whose VLAN has since been taken off the port can thus still be removed.
    if (option == 1) {
        BRIDGE_TRY(smi_bridge_del_mac_prio_ovr(azg, IPI_BRIDGE_NAME, ifname, mac.ether_addr_octet, uint16_t(vlan)));
        changed();
        return OK;
    }
    long priority = 0;
    if (!bridge_whole_number(argv[5], 0, 7, &priority)) {
        CMD_printf("Wrong Priority [0-7]\n");
        return ERROR;
    }
    // Untagged has no VLAN that could exist, so the check is left out for it.
    if (vlan != long(UNTAGGED) && BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
        return bridge_unexpected("BRIDGE_check_if_vlan_exist(vlan_id)", __LINE__);
    // A LAG's VLANs are read from the Ethernet port of its number.
    const ENTITY_ID pid = bridge_port_instance(int(port));
    uint32_t type = 0;
    {
        BridgePrivileged p;
        BRIDGE_TRY(DM_IntGetByName(pid, "allowed-vlans-type", 0, &type, DO_DEF));
        // Type 2 lets all VLANs through and type 0 refuses them; for other types the VLAN must be
        // in the port's bitmap. Untagged is not checked against the list.
        if (type != 2 && vlan != long(UNTAGGED)) {
            VlanBitmap allowed{};
            BRIDGE_TRY(DM_BufferGetByName(pid, "allowed-vid", 0, int(allowed.size()), allowed.data(), DO_DEF));
            if (type == 0 || !smi_bmp_is_member(allowed.data(), uint32_t(vlan)))
                return bridge_refuse(DM_ERR_VLAN_NOT_ON_PORT);
        }
    }
    // Asked for an Ethernet port alone; a refusal ends the command before the daemon is called.
    if (!lag && LAG_lag_member_param_modify_restrict(bridge_of(id), uint32_t(port)) != OK)
        return ERROR;
    BRIDGE_TRY(smi_bridge_add_mac_prio_ovr(azg, IPI_BRIDGE_NAME, ifname, mac.ether_addr_octet, uint16_t(vlan),
                                           SMI_BRIDGE_MAC_STATIC_PRI_OVR, int(priority)));
    // Marked unsaved like every other change of the daemons' configuration: unsaved, the
    // priority would be gone after the next start.
    changed();
    return OK;
}

int update_static_mac_list(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return BRIDGE_prepare_static_mac_prio_list_handler(id);
}

// Like show_policers(): the list is rebuilt first, then walked, and a walk that breaks off gives
// an error after the closing line.
int show_static_macs(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (BRIDGE_prepare_static_mac_prio_list_handler(id) != OK)
        return bridge_unexpected("BRIDGE_prepare_static_mac_prio_list_handler(bridge_id)", __LINE__);
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return ERROR;
    CMD_printf("%s", S81);
    BridgePrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[STATIC_MAC_ROW_SIZE];
    int rc = DM_ListFirstByName(bridge_of(id), "static-mac-priorities-list", rec, &cursor);
    for (; rc == 1; rc = DM_ListNext(cursor, rec)) {
        const static_mac_row e = static_mac_row_decode(rec);
        const char *kind = e.lag != 0 ? "LAG" : "Eth";
        // Rows with a real VLAN are printed as they are, and the UNTAGGED number is shown as
        // "untagged" in the single-pipe application. Rows that fit neither case are passed over.
        if (e.vlan >= 1 && e.vlan <= EVC_VLAN_MAX)
            CMD_printf("MAC Address: %s, VLAN: %d, Dest port: %s%d, Priority: %d\n", e.mac, int(e.vlan), kind,
                       int(e.port), int(e.priority));
        else if (application == APPLICATION_SINGLE_PIPE && e.vlan == UNTAGGED)
            CMD_printf("MAC Address: %s, VLAN: untagged, Dest port: %s%d, Priority: %d\n", e.mac, kind, int(e.port),
                       int(e.priority));
    }
    CMD_printf("%s", S81);
    return rc == 0 ? OK : ERROR;
}

// ----- completers (the command word is position 1)

int complete_queue_3(uint32_t, int argc, char **, int *state, char *option)
{
    // The queue is the second argument of the p-bit commands, which is position 3 when the command
    // word counts as 1.
    return argc == 3 ? CMD_CompleteFromList(state, option, QUEUES, 4) : ERROR;
}

int complete_queue_2(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? CMD_CompleteFromList(state, option, QUEUES, 4) : ERROR;
}

int complete_vlan_to_queue(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, SET_REMOVE, 2);
    // Position 3 is the free-form VLAN list, which has no words to offer; the queue follows at 4.
    return argc == 4 ? CMD_CompleteFromList(state, option, QUEUES, 4) : ERROR;
}

int complete_policer(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? CMD_CompleteFromList(state, option, ADD_REMOVE, 2) : ERROR;
}

int complete_policer_class(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, ADD_REMOVE, 2);
    // Class name and policer name, at positions 3 and 4, are not completed; position 5 is the
    // match type.
    return argc == 5 ? CMD_CompleteFromList(state, option, MATCH, MATCH_WORDS) : ERROR;
}

int complete_static_mac(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, SET_REMOVE, 2);
    if (argc != 4)
        return ERROR;
    uint32_t application = 0;
    bridge_actual_application(&application);
    // The count cuts off "lag-port" for the single-pipe application, just as the help does.
    return CMD_CompleteFromList(state, option, KINDS, application == APPLICATION_SINGLE_PIPE ? 1 : 2);
}

constexpr uint32_t P = 0x2000, D = 0x8000, M = 0x10000, L = CMD_FLAG_CONFIG_LOG;

// A row gives name, help text, user level, flags, handler and completer, with nullptr where there
// is nothing to complete. The two copy commands differ just in the flag of their template.
const MK_COMMAND QOS_COMMANDS[] = {
    {"qos-copy-priorities-configurations", "Copy priorities configuration from one port to another", OPERATOR_LVL,
     D | L, BRIDGE_copy_port_to_port<QOS_PRIO_PARAM>, nullptr},
    {"qos-copy-rate-limiting-configurations", "Copy rate limiting configuration from one port to another",
     OPERATOR_LVL, D | L, BRIDGE_copy_port_to_port<QOS_RATE_PARAM>, nullptr},
    {"qos-set-vlan-tag-pbit-val", "Set VLAN tag pbits to queue allocation", OPERATOR_LVL, M | D | L,
     vlan_tag_pbit_val, complete_queue_3},
    {"qos-show-vlan-tag-pbit-val", "Show VLAN tag pbits to queue allocation", ALL_RW_LVL, P, show_vlan_tag_pbit_val,
     nullptr},
    {"qos-set-ip-pbit-val", "Set IP pbits to queue allocation", OPERATOR_LVL, M | D | L, ip_pbit_val,
     complete_queue_3},
    {"qos-show-ip-pbit-val", "Show IP pbits to queue allocation", ALL_RW_LVL, P, show_ip_pbit_val, nullptr},
    {"qos-vlan-to-queue", "Set QoS VLAN Priorities", OPERATOR_LVL, M | D | L, vlan_to_queue, complete_vlan_to_queue},
    {"qos-show-vlan-to-queue", "Show QoS VLAN Priorities", ALL_RW_LVL, P, show_vlan_to_queue, nullptr},
    {"qos-set-scheduler-q-weight", "Set QoS scheduler queue's weight", OPERATOR_LVL, M | D | L,
     set_scheduler_q_weight, complete_queue_2},
    {"qos-show-scheduler-q-weight", "Show QoS scheduler queues' weights", ALL_RW_LVL, P, show_scheduler_q_weight,
     nullptr},
    {"qos-policer", "Add/Remove a policer", OPERATOR_LVL, M | D | L, policer, complete_policer},
    {"qos-policer-class", "Add/Remove a policer class", OPERATOR_LVL, M | D | L, policer_class,
     complete_policer_class},
    {"qos-update-policers-list", "Prepare policers list", INTERNAL_LVL, P, update_policers_list, nullptr},
    {"qos-show-policers", "Show QoS policers", ALL_RW_LVL, P, show_policers, nullptr},
    {"qos-static-mac-priority", "Set/Remove a static MAC priority", OPERATOR_LVL, M | D | L, static_mac_priority,
     complete_static_mac},
    {"qos-update-static-mac-priorities-list", "Prepare static MAC priorities list", INTERNAL_LVL, P,
     update_static_mac_list, nullptr},
    {"qos-show-static-mac-priorities", "Show static MAC priorities", ALL_RW_LVL, P, show_static_macs, nullptr},
};

}  // namespace

// The span points at the static table, so it stays valid for the life of the program.
std::span<const MK_COMMAND> BRIDGE_qos_commands() { return QOS_COMMANDS; }

int BRIDGE_cli_cmd_to_snmp_adjust(char *option, size_t size, const char *const *table, int low, int high)
{
    // One character that is not a digit makes it a word: "1st-queue" starts with a digit but stays
    // as it is.
    const size_t digits = std::strspn(option, "0123456789");
    if (option[digits] != '\0')
        return OK;
    // An empty text counts as 0, so it becomes the first word where low is 0 and is refused where
    // low is 1.
    const long n = digits == 0 ? 0 : std::strtol(option, nullptr, 10);
    // At most nine digits are accepted, which keeps the number within a long of 32 bits; longer
    // texts are refused whatever their value.
    if (digits > 9 || n < low || n > high) {
        log_err("BRIDGE_snmp_is_cmd_option_alphabetic_string: Invalid converted CMD option[%d], valid range is[%d] to "
                "[%d]",
                int(n), low, high);
        log_err("BRIDGE_cli_cmd_to_snmp_adjust: Failed to convert CMD option string[%s] to CMD option integer", option);
        return ERROR;
    }
    // The range check above is what keeps this index inside the table, so high must not pass its
    // last word. The buffer must have room for the longest word, or the word is cut.
    std::snprintf(option, size, "%s", table[n]);
    return OK;
}

int BRIDGE_set_ip_precedence_pbit_val(uint8_t precedence, uint8_t queue)
{
    // Precedence is the upper three bits of a DSCP value, so precedence 5 covers 40..47 and 7
    // covers 56..63. Values set before a refusal keep the new queue.
    for (int i = 0; i < 8; ++i)
        BRIDGE_TRY(smi_qos_global_dscp_to_queue(azg, uint8_t(precedence * 8 + i), queue));
    return OK;
}

int BRIDGE_modify_policer(ENTITY_ID bridge, const char *pmap, const char *cmap, uint32_t rate, uint32_t burst,
                          int action, uint32_t match, bool attached, bool listed)
{
    // The ports are noted down before the detach, as afterwards the attachments could no longer be
    // read back.
    uint8_t ports[BRIDGE_PORTS + 1] = {};
    if (attached) {
        // If the ports cannot be read the function stops with the policer still attached and the
        // class untouched.
        if (BRIDGE_policer_ports_text(bridge, pmap, nullptr, ports) != OK)
            return ERROR;
        BRIDGE_TRY(BRIDGE_detach_policer_from_all_ports(pmap, nullptr));
    }
    // From here on failures are kept in err instead of returned, so that control reaches the
    // reattachment at the end.
    int err = OK;
    if (listed) {
        uint32_t mode = 0, old = 0;
        // old & ~match are the types set now but no longer wanted: old 0x480 (arp, udp) with match
        // 0x80 unsets 0x400. They are cleared apart because the set call below is given just the
        // wanted types.
        if (smi_qos_cmap_match_traffic_get(azg, cmap, &mode, &old) != 0)
            err = bridge_unexpected("smi_qos_cmap_match_traffic_get(azg, cmap_name, &mode, &traffic_type)", __LINE__);
        else if ((old & ~match) != 0 && smi_qos_cmap_match_traffic_unset(azg, cmap, old & ~match) != 0)
            err = bridge_unexpected("smi_qos_cmap_match_traffic_unset(azg, cmap_name, traffic_type)", __LINE__);
    }
    // Each step runs only if the ones before it succeeded: match types first, then the rate, burst
    // and action.
    if (err == OK && smi_qos_cmap_match_traffic_set(azg, cmap, match, SMI_QOS_MATCH_TYPE_OR_PRIORITY) != 0)
        err = bridge_unexpected("smi_qos_cmap_match_traffic_set(azg, cmap_name, match, SMI_QOS_MATCH_TYPE_OR_PRIORITY)",
                                __LINE__);
    if (err == OK && smi_mls_qos_pmapc_police(azg, cmap, pmap, rate, SMI_QOS_RATE_BPS, burst, EBS_RATE, action,
                                              SMI_RESUME_ON_CBS_BUCKET_SIZE) != 0)
        err = bridge_unexpected("smi_mls_qos_pmapc_police(azg, cmap_name, pmap_name, rate, SMI_QOS_RATE_BPS, cbs, "
                                "EBS_RATE, action, SMI_RESUME_ON_CBS_BUCKET_SIZE)",
                                __LINE__);
    // The ports get their policer back, also after a failure (they would go unpoliced).
    if (attached)
        reattach(pmap, ports);
    // Tells about the class change alone; a port that could not be attached again is reported by
    // reattach() but does not show here.
    return err;
}
