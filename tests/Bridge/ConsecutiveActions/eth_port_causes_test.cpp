// The Ethernet ports' causes on one unit started with sim/unit (a board of sub-type 2),
// shared by the cases: the bridge's poll of the local cause register and the radio
// loopbacks' hold on the radio port; a far end started for its case learning this unit's
// causes. Each case reads only what the unit logged since it began, and leaves the cause
// register, the radio's loss of frame and the loopbacks as it found them.
#include "Bridge/Eth_Port/eth_port_unit.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct PortCauses : PortsUnitBase {
    struct Started {
        TestUnit unit{"ports"};
        UnitParams p;
    };
    static Started *started;
    TestUnit &unit = started->unit;
    UnitParams &p = started->p;
    size_t log_mark = 0, out_mark = 0;

    static void SetUpTestSuite()
    {
        started = new Started;
        started->unit.board(test_board({{"board-sub-type", "2"}}));
        ASSERT_EQ(started->unit.up(), 0);
        ASSERT_TRUE(started->p.connect(started->unit));
        ASSERT_TRUE(bridge_ready(started->unit));
    }
    static void TearDownTestSuite()
    {
        delete started;
        started = nullptr;
    }
    void SetUp() override
    {
        log_mark = unit.log().size();
        out_mark = test_read_file(unit.path("/var/log/qomd.out")).size();
    }
    std::string reg(const std::vector<std::string> &args) const { return reg_of(unit, args); }
    unsigned lcl_2_rmt() const { return value(reg({"get", "common", "14"})); }
    // What the unit logged since the case began.
    std::string case_log() const
    {
        return unit.log().substr(log_mark) + test_read_file(unit.path("/var/log/qomd.out")).substr(out_mark);
    }
    using PortsUnitBase::logs;
    bool logs(const std::string &line) const
    {
        return test_wait_for([&] { return case_log().find(line) != std::string::npos; });
    }
    std::string switch_state() const { return switch_state_of(unit); }
};
PortCauses::Started *PortCauses::started = nullptr;

// The bridge's one-second look at the local cause register (what this unit tells the far
// end): a change from 0x30 to 0x20 posts the clear of 0x10 before the raise of 0x20 on
// "/int-q"; an unchanged register posts nothing and is written back on every tick. Then
// the radio loopbacks: one switched on disables the radio port in the switch; one switched
// off while another is still on leaves the port disabled (the loopback module's answer),
// and the last one off enables it again. The switch sees one disable and one enable: a
// bridge that let the port up at the first loopback off would disable it again when that
// loopback came back on.
TEST_F(PortCauses, LocalCausePollAndRadioLoopbacks)
{
    auto count = [&](const std::string &text) {
        const std::string all = case_log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    };
    const std::string out_file = unit.path("/var/log/qomd.out");
    reg({"set", "common", "14", "0x30"});
    ASSERT_TRUE(logs("bridge: Local raised 0x30"));
    const size_t from = test_read_file(out_file).size();
    reg({"set", "common", "14", "0x20"});
    ASSERT_TRUE(test_wait_for([&] { return has_from(test_read_file(out_file), from, "bridge: Local raised 0x20"); }));
    std::string since = test_read_file(out_file).substr(from);
    const size_t cleared = since.find("bridge: Local cleared 0x10");
    ASSERT_NE(cleared, std::string::npos) << since;
    EXPECT_LT(cleared, since.find("bridge: Local raised 0x20")) << since;
    EXPECT_EQ(lcl_2_rmt(), 0x20u);

    // Unchanged: each tick writes the value back (seen as the failing write's line, once a
    // tick) and posts nothing.
    const std::string write_back = "HW_API_COMMON_set_lcl_2_rmt_cause(current) - returned unexpected value";
    const size_t posted = count("bridge: Local "), failed = count(write_back);
    reg({"fail", "common", "14", "write"});
    EXPECT_TRUE(test_wait_for([&] { return count(write_back) >= failed + 3; })) << case_log();
    reg({"fail", "common", "14", "none"});
    EXPECT_EQ(count("bridge: Local "), posted) << case_log();
    EXPECT_EQ(lcl_2_rmt(), 0x20u);

    const std::string DISABLED = "/interfaces/ethernet/bridge/radio-port-disabled";
    const std::string IF = "/radio/rfic/if-loopback", DIGITAL = "/radio/modem/digital-loopback";
    // The loopbacks stay on until switched off (no countdown).
    const std::string timeout = "/diagnostics/loopback/radio-loopback/timeout", found_timeout = p.get(timeout);
    ASSERT_TRUE(p.set(timeout, "0"));
    ASSERT_EQ(p.get(DISABLED), "off");
    const size_t mark = switch_requests(unit.root).size();
    ASSERT_TRUE(p.set(IF, "on", 5));
    EXPECT_TRUE(p.becomes(DISABLED, "on"));
    EXPECT_TRUE(test_wait_for([&] { return port_line(switch_state(), "eth8").find(" flags=0 ") != std::string::npos; }))
        << port_line(switch_state(), "eth8");
    ASSERT_TRUE(p.set(DIGITAL, "near-end", 5));
    for (const auto &[path, value] : {std::pair<std::string, std::string>{IF, "off"},
                                      {IF, "on"},
                                      {DIGITAL, "no-loopback"},
                                      {IF, "off"}})
        ASSERT_TRUE(p.set(path, value, 5)) << path << " " << value;
    EXPECT_TRUE(p.becomes(DISABLED, "off"));
    EXPECT_TRUE(test_wait_for([&] { return port_line(switch_state(), "eth8").find(" flags=0 ") == std::string::npos; }))
        << port_line(switch_state(), "eth8");
    // Requests 8 and 9: the interface's up flag set and unset.
    std::vector<std::string> eth8;
    for (const std::string &r : switch_requests(unit.root, mark))
        if (r.rfind("8 eth8", 0) == 0 || r.rfind("9 eth8", 0) == 0)
            eth8.push_back(r.substr(0, 6));
    EXPECT_EQ(eth8, (std::vector<std::string>{"9 eth8", "8 eth8"}));

    // Put back for the other cases: no local cause, the loopbacks' countdown.
    EXPECT_TRUE(p.set(timeout, found_timeout));
    reg({"set", "common", "14", "0"});
    EXPECT_TRUE(logs("bridge: Local cleared 0x20"));
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));
}

// Two units over one radio link, played by the test: B learns A's causes through its remote
// cause register. Far-end faults act on B only when its mute override includes them.
TEST_F(PortCauses, FarEndLossOfFrameActsOnlyWithTheRemoteOverride)
{
    TestUnit far{"ports-far"};
    far.board(test_board({{"board-sub-type", "2"}}));
    ASSERT_EQ(far.up(), 0);
    UnitParams fp;
    ASSERT_TRUE(fp.connect(far));
    ASSERT_TRUE(bridge_ready(unit));
    hold_cause_poll(far);
    // The single pipe disables port 2 on both: its PHY is muted throughout.

    lof(unit, true);
    ASSERT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0x20; }));
    auto radio = [&] {
        reg_of(far, {"set", "common", "13", std::to_string(lcl_2_rmt())});
        reg_of(far, {"event", "common", "1", "0x4"});
    };
    radio();
    EXPECT_TRUE(logs(far, "bridge: Remote raised 0x20 (0)"));
    EXPECT_EQ(value(reg_of(far, {"get", "ethernet", "16"})), 0x02u);

    lof(unit, false);
    ASSERT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));
    radio();
    EXPECT_TRUE(logs(far, "bridge: Interrupt - Remote (0x0) cleared (0x20)"));
    ASSERT_TRUE(fp.set("/interfaces/ethernet/gbe-mute-override", "lof-loc-remote"));
    EXPECT_TRUE(logs(far, "bridge: Override configuration changed 0x5"));

    lof(unit, true);
    ASSERT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0x20; }));
    radio();
    EXPECT_TRUE(logs(far, "bridge: Remote raised 0x20 (1)"));
    EXPECT_TRUE(test_wait_for([&] { return value(reg_of(far, {"get", "ethernet", "16"})) == 0x07u; }));

    lof(unit, false);  // put back for the other cases
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));
}

}  // namespace
