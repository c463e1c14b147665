// A unit whose board file fits the pseudowire card ("pw-card full" or "pw-card low-cost"):
// the daughter board the unit finds, the card's end of link 5 in the unit root, and the
// card's simulator, started and stopped with the unit and keeping what it was given.
#include "support/test_support.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string ctl(const TestUnit &unit, const std::string &line, bool multi = false)
{
    return test_sim_ask(unit.path("/sim/pwc.ctl"), line, multi);
}

std::string own_address(const TestUnit &unit)
{
    std::string udp = test_read_file(unit.path("/sim/udp"));
    size_t at = udp.find("address ");
    return at == std::string::npos ? "" : udp.substr(at + 8, udp.find('\n', at) - at - 8);
}

TEST(PwcBoardLine, AFullCardIsFittedWithItsSimulatorAtTheFarEndOfLinkFive)
{
    TestUnit unit("pwc-full");
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(unit.shell("get /platform/daughter-board/board-type\nget /platform/daughter-board/board-sub-type\n"
                         "get /platform/daughter-board/entity-state\n"),
              "1: get /platform/daughter-board/board-type\npseudo-wire\n"
              "2: get /platform/daughter-board/board-sub-type\ne1/ds1\n"
              "3: get /platform/daughter-board/entity-state\nready\n");
    std::string eeprom = test_read_file(unit.path("/dev/eeprom"));
    ASSERT_EQ(eeprom.size(), 8192u);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(eeprom.data()) + 20), 5u);
    // The card's address is the unit's own with the last byte's top and bottom bits flipped;
    // its board address and the unit's own internal one are routed in the root.
    std::string own = own_address(unit);
    ASSERT_FALSE(own.empty());
    std::string card = own.substr(0, own.rfind('.') + 1) + std::to_string(std::stoi(own.substr(own.rfind('.') + 1)) ^ 0x81);
    EXPECT_EQ(test_read_file(unit.path("/sim/pwc.conf")), "address " + card + "\n");
    std::string udp = test_read_file(unit.path("/sim/udp"));
    EXPECT_NE(udp.find("host 192.0.2.11 " + card + "\n"), std::string::npos) << udp;
    EXPECT_NE(udp.find("host 192.0.2.1 " + own + "\n"), std::string::npos) << udp;
    // The card runs, and what it was given is there again after a restart of the unit.
    std::string state = ctl(unit, "state", true);
    EXPECT_NE(state.find("configured 0\n"), std::string::npos) << state;
    EXPECT_EQ(ctl(unit, "configured on"), "ok");
    std::string pid = test_read_file(unit.path("/var/run/sim-pwc.pid"));
    ASSERT_EQ(unit.down(), 0);
    EXPECT_TRUE(test_wait_for([&] { return ctl(unit, "state") == "no answer"; }));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(test_read_file(unit.path("/var/run/sim-pwc.pid")), pid);
    EXPECT_NE(ctl(unit, "state", true).find("configured 1\n"), std::string::npos);
    // Laid out again, the root keeps one line of each.
    udp = test_read_file(unit.path("/sim/udp"));
    EXPECT_EQ(udp.find("host 192.0.2.11 "), udp.rfind("host 192.0.2.11 "));
    // The peer can be started again on its own.
    std::string out;
    EXPECT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit.root, "pwc"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0)
        << out;
    EXPECT_NE(ctl(unit, "state", true).find("configured 1\n"), std::string::npos);
}

TEST(PwcBoardLine, ALowCostCardHasItsOwnHardwareCodeAndAMacAddressOfItsRoot)
{
    TestUnit unit("pwc-low-cost");
    unit.board(test_board({{"pw-card", "low-cost"}}));
    ASSERT_EQ(unit.up(), 0);
    std::string eeprom = test_read_file(unit.path("/dev/eeprom"));
    ASSERT_EQ(eeprom.size(), 8192u);
    const auto *e = reinterpret_cast<const uint8_t *>(eeprom.data());
    EXPECT_EQ(be_get32(e + 4), 16u);
    EXPECT_EQ(be_get32(e + 8), 31u);
    EXPECT_EQ(be_get32(e + 20), 6u);
    char mac[32];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x\n", e[24], e[25], e[26], e[27], e[28], e[29]);
    EXPECT_EQ(e[24] & 3, 2);  // unicast, locally administered
    std::string got = unit.shell("get /platform/daughter-board/mac\n");
    EXPECT_EQ(got, std::string("1: get /platform/daughter-board/mac\n") + mac);
    EXPECT_NE(ctl(unit, "state", true).find("keepalive 10000\n"), std::string::npos);
}

}  // namespace
