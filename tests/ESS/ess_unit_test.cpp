// The Ethernet sub-system on running R3+ units (board sub-type 5), as operators and the
// board meet it: its rows on "/radio", its command, the radio port's GFP counters read
// through its counter latch, the regenerator's change holding its receive ports, a window
// that stops answering, and a unit whose radio interface is disabled.
#include "ESS/ess_command_table.h"
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include "hw/hw_sim.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string RADIO = "/radio/";
const std::string RADIO_PORT = "/interfaces/ethernet/bridge/eth-port[8]/";
constexpr uint32_t INTERNAL = 5;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A line of the window's cycle log.
std::string cycle(char kind, uint32_t address, uint32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%c 0x%08X 0x%08X\n", kind, address, value);
    return line;
}

struct EssBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // With the unit's protection mode decided, so that its alarms are reported.
    void up()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string cycles() const { return test_read_file(unit.root + HW_SIM_ESS_LOG); }
    void clear_cycles() const { sim_reg({"ess", "log", "clear"}); }
    std::string events() const { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
    // A radio command as a client of the internal privilege runs it: its DM error code, 0
    // when it ran.
    uint32_t radio_command(const std::string &line)
    {
        RequestHeader h;
        h.privilege = INTERNAL;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str("/radio"), rq_out(4)}, &r, h));
        if (r.data.size() < 4)
            return ~0u;
        uint32_t radio = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand, {rq_int(radio), rq_str(line.substr(0, line.find(' '))), rq_str(line)},
                                  &r, h));
        return r.retval == 0 ? 0 : r.dm_errno;
    }
};

struct EssUnit : SharedUnit<EssUnit, EssBase> {
    static constexpr const char *TAG = "ess";
    void start() { up(); }
    void TearDown() override
    {
        if (started) {
            EXPECT_TRUE(p.set("/interfaces/sync/sync-source-regenerator-admin", "disable"));
        }
    }
};

struct EssOwnUnit : OwnUnit, EssBase {
    EssOwnUnit() : OwnUnit("ess-own"), EssBase(own_unit, own_p) {}
};

}  // namespace

TEST_F(EssUnit, TheRadioCarriesTheEssRowsAndItsCommand)
{
    const struct {
        const char *name, *value;
    } rows[] = {
        {"compression-mode", "legacy"},
        {"compression-capability", "legacy-compression"},
        {"compression-operational-state", "legacy-compression"},
        {"learning-table-size", "256"},
        {"remote-radio-version", "0"},
        {"current-enhanced-compression-mode", "disable"},
        {"ess-clearing-queue-0-in-process", "0"},
        {"ess-mismatch-alarm", "cleared"},
        {"ess-active-reg-status-alarm", "cleared"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(p.get(RADIO + r.name, INTERNAL), r.value) << r.name;
    // The compression mode is the operator's; the others are not.
    EXPECT_EQ(p.set_code(RADIO + "compression-mode", "enhanced", 2), 0);
    EXPECT_EQ(p.set_code(RADIO + "compression-mode", "legacy", 2), 0);
    EXPECT_NE(p.set_code(RADIO + "learning-table-size", "512", 2), 0);

    // "--help" (a trailing empty word aside) prints "<cr>" and touches nothing; the command
    // sets the counters' clear bit of the flush register and keeps the others.
    sim_reg({"ess", "set", "0x01300018", "0x2"});
    clear_cycles();
    std::string out = unit.shell("cd /radio\nclear-hc-counters --help\n");
    EXPECT_TRUE(has(out, "<cr>")) << out;
    EXPECT_FALSE(has(cycles(), "0x01300018")) << cycles();
    out = unit.shell("cd /radio\nclear-hc-counters\n");
    EXPECT_FALSE(has(out, "failed")) << out;
    EXPECT_EQ(sim_reg({"ess", "get", "0x01300018"}), "0x00000006");
    EXPECT_TRUE(has(cycles(), cycle('R', 0x01300018, 2) + cycle('W', 0x01300018, 6))) << cycles();
}

// Each GFP counter of the radio port: the generic latch written, then its high and low
// registers, as one 64-bit value.
TEST_F(EssUnit, TheRadioPortsGfpCountersReadTheLatchedSnapshot)
{
    const struct {
        const char *name;
        uint32_t high;
    } counters[] = {
        {"tx-useful-bytes", 0x200000C8}, {"tx-total-bytes", 0x200000D0}, {"tx-idle-bytes", 0x200000D8},
        {"tx-frames", 0x200000C0},       {"rx-bytes-l2", 0x20000168},    {"rx-frames", 0x20000160},
    };
    uint32_t n = 0;
    for (const auto &c : counters) {
        n++;
        sim_reg({"ess", "set", std::to_string(c.high), std::to_string(n)});
        sim_reg({"ess", "set", std::to_string(c.high + 4), "2"});
        clear_cycles();
        EXPECT_EQ(p.get(RADIO_PORT + c.name, INTERNAL), std::to_string((uint64_t(n) << 32) + 2)) << c.name;
        // The radio port's utilisation sample latches too, under the same lock: the get's
        // three cycles stand together.
        std::string own = cycle('W', 0x200000A4, 1) + cycle('R', c.high, n) + cycle('R', c.high + 4, 2);
        EXPECT_TRUE(has(cycles(), own)) << c.name << "\n" << cycles();
    }
}

// The regenerator's change closes the ESS queue's open receive ports (the Ethernet one, then
// the sync one) and opens them again after it.
TEST_F(EssUnit, TheRegeneratorsChangeHoldsTheOpenReceivePorts)
{
    // Flow control (bit 14) on, as the disabled traffic manager keeps it.
    sim_reg({"ess", "set", "0x20000028", "0x4300"});
    clear_cycles();
    EXPECT_TRUE(p.set("/interfaces/sync/sync-source-regenerator-admin", "enable"));
    std::vector<std::string> writes;
    std::string all = cycles();
    for (size_t at = 0; (at = all.find("W 0x20000028 ", at)) != std::string::npos; at++)
        writes.push_back(all.substr(at + 13, 10));
    EXPECT_EQ(writes, (std::vector<std::string>{"0x00004200", "0x00004000", "0x00004100", "0x00004300"})) << all;
    EXPECT_EQ(sim_reg({"ess", "get", "0x20000028"}), "0x00004300");
}

// A window whose action never ends: every read of the counters fails, logged and with the
// active-register alarm raised, and the next finds the action still busy. Readers that come
// together each get their answer; the unit goes on serving, and reads again once the window
// answers. Then the radio interface disabled, stored, and a cold restart: the ESS's rows and
// its mismatch alarm are inhibited, its active-register alarm stays.
TEST_F(EssOwnUnit, AHeldWindowAndADisabledRadio)
{
    up();
    sim_reg({"hold", "tm_pages:3", "88", "never"});
    EXPECT_EQ(p.get(RADIO_PORT + "tx-useful-bytes", INTERNAL), "-");
    EXPECT_TRUE(test_wait_for([&] {
        std::string l = log();
        return has(l, "ERROR - HW_API_ESS_Lock_QUEUE_GenericCounters() at line ") &&
               has(l, ": ESS-ACTION-REGISTER FAILED TO CLEAR") &&
               has(l, ": ESS-ACTION-REGISTER DIDN'T CLEAR FROM LAST TIME");
    })) << log();
    EXPECT_TRUE(p.becomes(RADIO + "ess-active-reg-status-alarm", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return has(events(), "ESS-ACTIVE-REG-ALARM RAISED: active reg didn't clear"); }))
        << events();

    std::vector<std::string> answers(2);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < answers.size(); i++)
        readers.emplace_back([&, i] {
            UnitParams own;
            if (own.connect(unit))
                answers[i] = own.get(RADIO_PORT + "tx-total-bytes", INTERNAL);
        });
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(answers, (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(p.get(RADIO + "compression-mode", INTERNAL), "legacy");
    sim_reg({"hold", "tm_pages:3", "88", "0"});
    sim_reg({"ess", "set", "0x200000C8", "0"});
    sim_reg({"ess", "set", "0x200000CC", "5"});
    EXPECT_TRUE(p.becomes(RADIO_PORT + "tx-useful-bytes", "5"));

    ASSERT_TRUE(p.store(RADIO + "radio-if-interface", "disable"));
    ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
    ASSERT_EQ(unit.down(), 0);
    test_set_fpga_reg(unit, "common", 10, 24);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_EQ(p.get(RADIO + "current-radio-admin", INTERNAL), "disable");
    for (const char *name : {"compression-mode", "compression-capability", "compression-operational-state",
                             "learning-table-size", "remote-radio-version", "current-enhanced-compression-mode",
                             "ess-clearing-queue-0-in-process", "ess-mismatch-alarm"})
        EXPECT_EQ(p.get_code(RADIO + name, INTERNAL), 22) << name;
    EXPECT_EQ(p.get_code(RADIO + "ess-active-reg-status-alarm", INTERNAL), 0);
    // Every ESS command but the cut-through counters is inhibited; the page registers stay.
    std::string listing = unit.shell("debug show-commands\n");
    std::vector<ListedCommand> listed = listed_commands(listing, "radio");
    auto inhibited = [&](const std::string &name) {
        for (const ListedCommand &c : listed)
            if (c.name == name)
                return c.inhibited;
        return -1;
    };
    for (const EssCommandRow &c : ess_command_table())
        EXPECT_EQ(inhibited(c.name), std::string(c.name) == "show-cut-through-counters" ? 0 : 1) << c.name;
    for (const EssCommandRow &c : page_register_commands())
        EXPECT_EQ(inhibited(c.name), 0) << c.name;
    sim_reg({"ess", "set", "0x01300018", "0"});
    for (const char *command : {"clear-hc-counters", "show-ft-desc 37", "show-gmac-counters", "ess-write 0x01500000 0",
                                "flush-hc all-tables", "show-queue-counters", "get-lmhc-ingress-fifo-stat"})
        EXPECT_EQ(radio_command(command), 22u) << command;
    EXPECT_EQ(sim_reg({"ess", "get", "0x01300018"}), "0x00000000");
    // It runs, though the traffic manager whose totals it shows was not made.
    EXPECT_NE(radio_command("show-cut-through-counters"), 22u);
    EXPECT_FALSE(has(log(), "Failed to Inhibit ESS")) << log();
}

// The compute on a running unit: the capability follows the configuration at the periodic
// tick; a radio fault takes header compression's GMAC mode off and flushes its tables once,
// and its end puts the mode back once. Header compression's aging pulse, one a tick, shows
// the ticks that pass.
TEST_F(EssUnit, TheComputeFollowsTheCapabilityAndRadioFaults)
{
    const std::string HC = "/radio/enhanced-hc/";
    ASSERT_TRUE(p.set(RADIO + "compression-mode", "enhanced", 2));
    // The enhanced mode shows header compression once the ESS has heard of it.
    ASSERT_TRUE(test_wait_for([&] { return p.set_code(HC + "enhanced-hc-admin", "enable", 2) == 0; }));
    EXPECT_TRUE(p.becomes(RADIO + "compression-capability", "enhanced-hc-enabled"));

    auto count = [&](const std::string &line) {
        std::string all = cycles();
        size_t n = 0;
        for (size_t at = 0; (at = all.find(line, at)) != std::string::npos; at += line.size())
            n++;
        return n;
    };
    auto ticks_pass = [&](size_t n) {
        size_t from = count("W 0x0130001C ");
        return test_wait_for([&] { return count("W 0x0130001C ") >= from + n; });
    };
    sim_reg({"ess", "set", "0x01500094", "0x80"});
    sim_reg({"ess", "set", "0x01300018", "0"});
    clear_cycles();
    unit.shell("cd /radio/enhanced-hc\nactivate-aging-pulse\n");
    test_set_fpga_reg(unit, "common", 503, 0x2);
    EXPECT_TRUE(test_wait_for([&] { return count(cycle('W', 0x01300018, 7)) == 1; })) << cycles();
    ASSERT_TRUE(ticks_pass(3));
    EXPECT_EQ(count("W 0x01500094 "), 1u) << cycles();
    EXPECT_EQ(count(cycle('W', 0x01500094, 0)), 1u) << cycles();
    EXPECT_EQ(count("W 0x01300018 "), 1u) << cycles();

    test_set_fpga_reg(unit, "common", 503, 0);
    EXPECT_TRUE(test_wait_for([&] { return count(cycle('W', 0x01500094, 0x80)) == 1; })) << cycles();
    ASSERT_TRUE(ticks_pass(3));
    EXPECT_EQ(count("W 0x01500094 "), 2u) << cycles();
    EXPECT_EQ(count("W 0x01300018 "), 1u) << cycles();

    unit.shell("cd /radio/enhanced-hc\ndeactivate-aging-pulse\n");
    EXPECT_TRUE(p.set(HC + "enhanced-hc-admin", "disable", 2));
    EXPECT_TRUE(p.set(RADIO + "compression-mode", "legacy", 2));
    EXPECT_TRUE(p.becomes(RADIO + "compression-capability", "legacy-compression"));
}
