// "/diagnostics/rmon": the switch daemon's interface counters of every switch port printed
// one block per port, their clearing, and the counters of the switch's eleven ports by the
// diagnostic monitor's index. The entity only carries commands; everything it shows is read
// from the switch at the time.
#include "Bridge/RMON/RMON.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"
#include "Daughter_Board/Daughter_Board.h"

#include "Radio/Radio.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_pm.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Prints and clears switch port counters on command. A print fetches one raw counter block from
// the switch daemon and runs it through tables of format, offset and width; for port 8 the size
// and egress lines come from traffic engine parameters instead. A clear of a numbered port resets
// the switch's counters first and then the copies held by the port's entity, so the two agree.
// Clearing everything takes the ports outside a LAG, then the LAGs, the internal ports and last
// the pseudowire card. The type must exist before its commands or its instance are created, since
// both refer to it by name.
const char *const RMON = "rmon";
const char *const TM_PATH = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";
const char *const UTILIZATION_PM = "port-utilization-pm-15";
constexpr int RADIO_PORT = 8, PORTS = 8, LAGS = 3;
constexpr uint32_t PERMIT_ON_STBY = 0x2000, RADIO_DISABLED = 3;

int unexpected(const char *call, int line) { return MK_LogUnexpected("../Bridge/Rmon", call, line); }

// One printed counter: its label and format, its place in the counter block and width.
struct Field {
    // Has to agree with bits: print_field passes an unsigned long long for 64 and an unsigned
    // otherwise, so a 64-bit row needs %llu and the rest %u.
    const char *format;
    size_t offset;
    // 64 or 32; field_value reads any other value as 16 bits.
    int bits;
};

// The high word comes first in the block: 00 00 00 01 00 00 00 02 gives 4294967298. The cast
// before the shift is needed because shifting a 32-bit value by 32 is undefined.
uint64_t be_get64(const uint8_t *p) { return (uint64_t(be_get32(p)) << 32) | be_get32(p + 4); }

uint64_t field_value(const uint8_t *block, const Field &f)
{
    return f.bits == 64 ? be_get64(block + f.offset) : f.bits == 32 ? be_get32(block + f.offset)
                                                                    : be_get16(block + f.offset);
}

void print_field(const uint8_t *block, const Field &f)
{
    // The value passes through a variadic call, where the compiler does not convert it to the type
    // the format expects; hence the explicit cast on each branch.
    if (f.bits == 64)
        CMD_printf(f.format, static_cast<unsigned long long>(field_value(block, f)));
    else
        CMD_printf(f.format, unsigned(field_value(block, f)));
}

// Rows print in table order, but each is read at its own byte offset, so rows can be moved without
// changing what they show.
const Field INGRESS[] = {
    {"InGoodOctets    %20llu\n", 0, 64}, {"InBadOctets     %20u\n", 8, 32},  {"InUnicast       %20u\n", 12, 32},
    {"InBroadcasts    %20u\n", 16, 32},  {"InMulticasts    %20u\n", 20, 32},
};
// Kept apart because the radio form leaves this line out, while for other ports it prints between
// the ingress and the error rows.
const Field IN_PAUSE = {"InPause         %20u\n", 24, 32};
const Field INGRESS_ERRORS[] = {
    {"InUndersize     %20u\n", 28, 32}, {"InFragments     %20u\n", 32, 32}, {"InOversize      %20u\n", 36, 32},
    {"InJabber        %20u\n", 40, 32}, {"InRxErr         %20u\n", 44, 32}, {"InFCSErr        %20u\n", 48, 32},
};
// print_radio_sizes borrows these formats by index for the values named in TM_SIZES, so both
// tables must keep the same length and order.
const Field SIZES[] = {
    {"64Octets        %20u\n", 52, 32}, {"65to127Octets   %20u\n", 56, 32}, {"128to255Octets  %20u\n", 60, 32},
    {"255to511Octets  %20u\n", 64, 32}, {"512to1023Octets %20u\n", 68, 32}, {"1024toMaxOctets %20u\n", 72, 32},
};
// The radio port's size histogram from the traffic engine, line for line.
const char *const TM_SIZES[] = {
    "stats-port-counter-64-oct-frames-tx",      "stats-port-counter-65-127-oct-frames-tx",
    "stats-port-counter-128-255-oct-frames-tx", "stats-port-counter-256-511-oct-frames-tx",
    "stats-port-counter-512-1023-oct-frames-tx", "stats-port-counter-1024-max-oct-frames-tx",
};
// The first four formats also serve print_radio_egress. Offsets are not evenly spaced, as the step
// from 116 to 124 shows, so a new row needs its own offset and not one counted on from its
// neighbour.
const Field EGRESS[] = {
    {"OutGoodOctets   %20llu\n", 80, 64}, {"OutUnicast      %20u\n", 88, 32},  {"OutBroadcasts   %20u\n", 92, 32},
    {"OutMulticasts   %20u\n", 96, 32},   {"OutPause        %20u\n", 100, 32}, {"Deferred        %20u\n", 104, 32},
    {"Collisions      %20u\n", 108, 32},  {"Single          %20u\n", 112, 32}, {"Multiple        %20u\n", 116, 32},
    {"Late            %20u\n", 124, 32},  {"OutFCSErr       %20u\n", 128, 32},
};
// Entry i prints with the format of EGRESS[i + 1], because EGRESS[0] is the octet line, which is
// read separately.
const char *const TM_EGRESS[] = {"stats-port-counter-ucast-frames-tx", "stats-port-counter-bcast-frames-tx",
                                 "stats-port-counter-mcast-frames-tx"};
// The two filter counters are 16 bits wide and share one word, at 136 and 138; reading either as
// 32 bits would mix in its neighbour.
const Field POLICY[] = {
    {"InDiscards      %20u\n", 132, 32}, {"InFiltered      %20u\n", 136, 16}, {"OutFiltered     %20u\n", 138, 16}};

const char *const SEPARATOR = "--------------------------\n";

int tm_int(const char *name, uint32_t *value)
{
    const std::string path = std::string(TM_PATH) + name;
    // Privilege is changed for this one read and put back before returning, whatever the result.
    // Logging is left to the caller.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet(path.c_str(), value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

// The radio port's transmit lines from the traffic engine; -1 at the first read that fails.
int print_radio_sizes()
{
    for (size_t i = 0; i < std::size(TM_SIZES); ++i) {
        uint32_t value = 0;
        // Lines already printed stay on the client's screen when a later read fails; the caller
        // then stops the whole print.
        if (tm_int(TM_SIZES[i], &value) != OK)
            return unexpected("DM_IntGet(ENHANCED_TM_STATS_PORT_COUNTER)", __LINE__);
        CMD_printf(SIZES[i].format, unsigned(value));
    }
    return OK;
}

int print_radio_egress()
{
    uint8_t bytes[8] = {};
    const std::string path = std::string(TM_PATH) + "stats-port-counter-bytes-tx";
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGet(path.c_str(), 8, bytes, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return unexpected("DM_BufferGet(ENHANCED_TM_STATS_PORT_COUNTER_BYTES_TX, 8, value, DO_DEF)", __LINE__);
    // The traffic engine's 64-bit counters hold two words in the process's order, the high
    // one first.
    uint32_t words[2] = {};
    // Copied as words because these are in the process's own byte order, unlike the switch block
    // that be_get64 reads. Words 1 and 2 print as 4294967298.
    std::memcpy(words, bytes, sizeof words);
    CMD_printf(EGRESS[0].format, (static_cast<unsigned long long>(words[0]) << 32) | words[1]);
    for (size_t i = 0; i < std::size(TM_EGRESS); ++i) {
        uint32_t value = 0;
        if (tm_int(TM_EGRESS[i], &value) != OK)
            return unexpected("DM_IntGet(ENHANCED_TM_STATS_PORT_COUNTER)", __LINE__);
        CMD_printf(EGRESS[i + 1].format, unsigned(value));
    }
    return OK;
}

// True means help has been printed and the command is finished. Help as the first word gives the
// port range; help further on says that nothing more is expected.
bool wants_port_help(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Port Number [%d-%d]\n", 1, PORTS);
        return true;
    }
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

// The port word of get-statistics and clear-port: 1..8, 8 only while the radio runs; else
// "Wrong Port Number" and 0.
int port_word(const char *text)
{
    char *end = nullptr;
    long port = std::strtol(text, &end, 10);
    // An empty word, trailing characters as in "3x" and numbers outside 1..8 are all refused. The
    // radio is asked only when the port is 8, the last test in the chain. The 0 returned on
    // failure cannot be mistaken for a port, as ports start at 1.
    if (*text == '\0' || *end != '\0' || port < 1 || port > PORTS || (port == RADIO_PORT && RADIO_is_enabled() == 0)) {
        CMD_printf("Wrong Port Number\n");
        return 0;
    }
    return int(port);
}

// The port's own copies of the counters go to zero with the switch's; ports 1..7 also mark
// their current utilisation interval invalid.
int zero_port_copies(ENTITY_ID port_id, int port)
{
    // A block of zeros goes in through the same update call that takes real counters.
    const smi_if_stats zeros{};
    if (ETH_PORT_update_if_rmon_stat(port_id, &zeros) != OK)
        return unexpected("ETH_PORT_update_if_rmon_stat(port_id, &if_stat)", __LINE__);
    // The interval is marked only on units that have this parameter; asking MK_UnitHas first keeps
    // the others from failing here.
    if (port != RADIO_PORT && MK_UnitHas("eth-port", UTILIZATION_PM) &&
        DM_PMSetIDFByName(port_id, UTILIZATION_PM, 1) != OK)
        return unexpected("DM_PMSetIDFByName(port_id, PORT_UTILIZATION_PM_15, TRUE)", __LINE__);
    return OK;
}

int get_statistics(uint32_t, int argc, char **argv)
{
    if (wants_port_help(argc, argv))
        return OK;
    // A missing port word ends the command with OK and no output.
    if (argc < 2)
        return OK;
    const int port = port_word(argv[1]);
    if (port == 0)
        return ERROR;
    if (RMON_print_statistics(ETH_PORT_get_port_ipi_name(port), port) != OK)
        return unexpected("RMON_print_statistics(ETH_PORT_get_port_ipi_name(port), port)", __LINE__);
    return OK;
}

// The interface name is a template argument, so each internal port gets a handler with the plain
// signature the command table needs.
template <const char *NAME>
int get_internal_statistics(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Port 0 selects the ordinary form. For RADIO this means all lines come from the switch's
    // counters for "eth8", where get-statistics 8 takes the size and egress lines from the traffic
    // engine.
    if (RMON_print_statistics(NAME, 0) != OK)
        return unexpected("RMON_print_statistics(name, 0)", __LINE__);
    return OK;
}

template <const char *NAME>
int clear_internal_port(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Only the switch's counters are cleared; zero_port_copies is for the numbered ports.
    return ETH_PORT_ipi_clear_statistics(id, NAME);
}

int clear_port(uint32_t id, int argc, char **argv)
{
    if (wants_port_help(argc, argv))
        return OK;
    if (argc < 2)
        return OK;
    const int port = port_word(argv[1]);
    if (port == 0)
        return ERROR;
    const ENTITY_ID port_id = BRIDGE_get_port_id(port);
    // Asked before anything is touched, so a port refused by the LAG module keeps its counters.
    if (LAG_lag_member_param_modify_restrict(port_id, uint32_t(port)) != OK)
        return ERROR;
    // The switch goes first: if it fails, the port's copies are left alone and do not show zero
    // against counters that still stand.
    if (ETH_PORT_ipi_clear_statistics(id, ETH_PORT_get_port_ipi_name(port)) != OK)
        return unexpected("ETH_PORT_ipi_clear_statistics(id, ETH_PORT_get_port_ipi_name(port))", __LINE__);
    return zero_port_copies(port_id, port);
}

// Named arrays and not string literals, because a literal cannot be a template argument; these
// names are what the handler templates are instantiated with.
constexpr char CPU[] = CPU_NAME, WSC[] = WS_MII_NAME, PROT[] = XC_PROTECTION_NAME, RADIO[] = "eth8";

// Every command may run on the standby unit; those that clear are also written to the
// configuration log.
const MK_COMMAND COMMANDS[] = {
    {"get-statistics", "Get RMON statistics", OPERATOR_LVL, PERMIT_ON_STBY, get_statistics, nullptr},
    {"get-cpu-statistics", "Get CPU RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY, get_internal_statistics<CPU>,
     nullptr},
    {"get-ws-mii-statistics", "Get WS-MII RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY,
     get_internal_statistics<WSC>, nullptr},
    {"get-protection-statistics", "Get Protection RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY,
     get_internal_statistics<PROT>, nullptr},
    {"clear-port", "Clear RMON statistics of an Eth-Port", OPERATOR_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     clear_port, nullptr},
    {"clear-lag-port", "Clear RMON statistics of a LAG-port", OPERATOR_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     LAG_rmon_statistics_clear_command_rmon_entity, nullptr},
    {"clear-cpu-port", "Clear CPU RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     clear_internal_port<CPU>, nullptr},
    {"clear-ws-mii-port", "Clear WS-MII RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     clear_internal_port<WSC>, nullptr},
    {"clear-protection-port", "Clear Protection RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     clear_internal_port<PROT>, nullptr},
    {"clear-all", "Clear RMON statistics from all ports", OPERATOR_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     RMON_clear_statistics, nullptr},
    {"get-radio-statistics", "Get radio RMON statistics", INTERNAL_LVL, PERMIT_ON_STBY,
     get_internal_statistics<RADIO>, nullptr},
};

}  // namespace

int RMON_create_entity()
{
    // The type is created bare; its commands are added by the next call, which finds the type by
    // name and so depends on this one having succeeded.
    int err = MK_CreateType({RMON, "Remote monitoring", nullptr, nullptr, nullptr, nullptr}, {});
    if (err == OK)
        err = RMON_create_CLI_commands();
    if (err != OK)
        log_check("err != OK", "../Bridge/Rmon.c", __func__, __LINE__);
    return err;
}

int RMON_create_instance(ENTITY_ID parent) { return DM_CreateInstance(RMON, parent, 0); }

int RMON_create_CLI_commands()
{
    int err = MK_CreateRows(RMON, {{{}, {}, COMMANDS}});
    if (err != OK)
        log_check("err != OK", "../Bridge/Rmon.c", __func__, __LINE__);
    return err;
}

int RMON_print_statistics(const char *name, int port)
{
    smi_if_stats stats{};
    // One fetch supplies every line taken from the switch, so those belong to the same reading.
    // The radio's traffic engine lines are read one by one afterwards.
    if (smi_if_get_statistics(azg, name, &stats) != OK)
        return unexpected("smi_if_get_statistics(azg, ifname, &if_stat)", __LINE__);
    const uint8_t *block = stats.raw;
    const bool radio = port == RADIO_PORT;
    CMD_printf("\nIngress statistics counter\n%s", SEPARATOR);
    for (const Field &f : INGRESS)
        print_field(block, f);
    if (!radio)
        print_field(block, IN_PAUSE);
    for (const Field &f : INGRESS_ERRORS)
        print_field(block, f);
    if (radio) {
        // The helper has already logged its failure, so only ERROR is passed on; the later
        // sections are then not printed.
        if (print_radio_sizes() != OK)
            return ERROR;
    } else {
        for (const Field &f : SIZES)
            print_field(block, f);
    }
    CMD_printf("\nEgress statistics counter\n%s", SEPARATOR);
    if (radio) {
        if (print_radio_egress() != OK)
            return ERROR;
    } else {
        for (const Field &f : EGRESS)
            print_field(block, f);
    }
    CMD_printf("\nPolicy counters\n%s", SEPARATOR);
    for (const Field &f : POLICY)
        print_field(block, f);
    return OK;
}

int RMON_get_statistics(int index, smi_if_stats *stats)
{
    // The index goes through the switch port name lookup, not the one used for ports 1..8, so the
    // two numberings must not be mixed. The caller receives the raw block, whose counters are
    // big-endian as field_value reads them.
    if (smi_if_get_statistics(azg, ETH_PORT_get_switch_port_ipi_name(index), stats) != OK)
        return unexpected("smi_if_get_statistics(azg, port_name, if_stat)", __LINE__);
    return OK;
}

// Stops at the first failure, and what was cleared before it stays cleared; running the command
// again starts from port 1.
int RMON_clear_statistics(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    for (int port = 1; port <= PORTS; ++port) {
        if (port == RADIO_PORT) {
            uint32_t radio = 0;
            int old = DM_SetPrivilege(4);
            int err = DM_IntGet("/radio/radio-if-interface", &radio, DO_DEF);
            DM_SetPrivilege(old);
            if (err != OK)
                return unexpected("DM_IntGet(RADIO_IF_INTERFACE, &radio_admin, DO_DEF)", __LINE__);
            // A disabled radio is skipped without an error, so the rest is still cleared;
            // clear-port 8 in contrast refuses the port when the radio is not enabled.
            if (radio == RADIO_DISABLED)
                continue;
        }
        // Members are cleared through their LAG below.
        if (LAG_is_lag_member(uint32_t(port)) != 0)
            continue;
        if (ETH_PORT_ipi_clear_statistics(id, ETH_PORT_get_port_ipi_name(port)) != OK)
            return unexpected("ETH_PORT_ipi_clear_statistics(id, port_name)", __LINE__);
        // zero_port_copies logs its own failures, so none is logged here.
        if (zero_port_copies(BRIDGE_get_port_id(port), port) != OK)
            return ERROR;
    }
    for (uint32_t lag = 1; lag <= LAGS; ++lag) {
        ENTITY_ID lag_id = LAG_get_entity_id(lag);
        // Checked before either clear, because the second one works by entity id and the first by
        // LAG number; a LAG without an entity is left untouched and ends the command.
        if (lag_id == 0) {
            log_err("RMON_clear_statistics: Failed get entity id for LAG-port num[%d]", int(lag));
            return ERROR;
        }
        if (LAG_rmon_statistics_clear(lag) != OK)
            return unexpected("LAG_rmon_statistics_clear(lag)", __LINE__);
        if (LAG_rmon_lag_members_buffer_clear(lag_id) != OK)
            return unexpected("LAG_rmon_lag_members_buffer_clear(lag_id)", __LINE__);
    }
    // The internal ports have no entity copies to reset, so the switch's counters are all there is
    // to clear.
    for (const char *name : {XC_PROTECTION_NAME, WS_MII_NAME, CPU_NAME})
        if (ETH_PORT_ipi_clear_statistics(id, name) != OK)
            return unexpected("ETH_PORT_ipi_clear_statistics(id, name)", __LINE__);
    // The pseudowire card's traffic port keeps its own counters, cleared by its own command.
    if (DAUGHTER_BOARD_is_pw_card() == 1) {
        // The card's port is looked up by path at each run, and its own command does the clearing.
        // By now everything else is cleared, so a failure here reports an error for the card
        // alone.
        ENTITY_ID pw_port = 0;
        if (DM_EntityFind("/interfaces/pwc/eth-port-pwc", &pw_port) != OK)
            return unexpected("DM_EntityFind(ETH_PORT_PWC_PATH, &eth_port_pwc_id)", __LINE__);
        if (CMD_ExecCommand(pw_port, "clear-rmon", "clear-rmon") != OK)
            return unexpected("CMD_ExecCommand(eth_port_pwc_id, \"clear-rmon\", \"clear-rmon\")", __LINE__);
    }
    return OK;
}
