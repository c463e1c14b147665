// The card tables' rows on a real unit with the pseudowire card and sim-pwc: an id beyond
// its range is refused with its text whatever its low bits are (2^32 + an existing row's id
// never reaches that row), and nothing changes on the host or the card; clients reading the
// card's status while the compute ticks count its caches and a loop's timer down; once the
// card is taken out, an operator's shows still read the stored rows.
#include "PWC/pwc_card_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string PWC = "/interfaces/pwc";
const std::string PROFILES = PWC + "/pw-profiles";
const std::string PWS = PWC + "/pws";
const std::string TUNNELS = PWC + "/tunnels";
const std::string GROUPS = PWC + "/tunnel-groups";
const std::string SOAM = PWC + "/soam";

// A command with one word out of its range: "{}" in the line is the word and in the
// printed text, high the word's largest value, row an id whose wrap would reach a row (an
// existing one, or a free one an add would take).
struct IdCase {
    const std::string *table;
    const char *line;
    const char *printed;
    int64_t high;
    int64_t row;
    uint32_t err;
};

std::string with(std::string text, const std::string &word)
{
    for (size_t at; (at = text.find("{}")) != std::string::npos;)
        text.replace(at, 2, word);
    return text;
}

struct IdsUnit : TablesUnit {
    // The rows the cases aim at: profile 3, pseudowire 1 (disabled) on port 1 over tunnel 1,
    // tunnels 1 to 4, group 1 of tunnels 3 and 4, bundle 1 on channelized port 2, domain 1
    // and its association 5.
    void start()
    {
        up("full");
        ASSERT_TRUE(ready());
        ASSERT_EQ(p.set_code(PWC + "/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
        ASSERT_EQ(p.set_code(PWC + "/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
        ASSERT_EQ(run(SOAM, "domain-add 1 md1 5"), 0u);
        ASSERT_EQ(run(SOAM, "association-add 5 1 ma5 c-type 100 1 2 1s disable 7 enable"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 1 10.2.2.2 10.1.1.254 none"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.3 10.1.1.253 none"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 3 10.2.2.4 10.1.1.252 c-type 100 0 0 5"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 4 10.2.2.4 10.1.1.251 c-type 100 0 0 5"), 0u);
        ASSERT_EQ(run(GROUPS, "add-tunnel-group 1 3 4"), 0u);
        enable_port(1);
        ASSERT_EQ(set_port("channelization", 2, "enable"), 0);
        ASSERT_EQ(bundles("add-bundle 1 2 1 2 disable"), 0u);
        ASSERT_EQ(run(PROFILES, "add-pw-profile 3"), 0u);
        ASSERT_EQ(run(PWS, "add-pw 1 e1-satop udpip 1 3 1 5000 5000"), 0u);
    }
    // Every stored row as the shows print them, and what the card holds.
    std::string tables()
    {
        std::string all;
        for (const auto &[table, line] : std::vector<std::pair<std::string, std::string>>{
                 {PROFILES, "show-pw-profile"},
                 {PWS, "show-pw-by-id"},
                 {TUNNELS, "show-tunnel-by-id"},
                 {GROUPS, "show-tunnel-group-by-id"},
                 {BUNDLES, "show-bundle-by-id"},
                 {PORTS, "show-port-configuration"},
                 {SOAM, "show-domain-list"},
                 {SOAM, "show-maid-list"},
             })
            all += line + ":\n" + command(table, line, nullptr, INTERNAL);
        return all + ctl("tables", true);
    }
};

// The messages that change what the card holds.
bool changes_the_card(const std::string &message)
{
    for (const char *prefix : {"CREATE_", "DELETE_", "SET_", "MODIFY_", "SEND_", "PSN_TUNNEL_GROUP_SWITCH", "TDM_PORT_CLEAR"})
        if (message.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(IdsUnit, AnIdOutOfItsRangeIsRefusedWithItsTextAndChangesNothing)
{
    start();
    const char *const range = ". Should be in range [1..";
    auto bad = [&](const char *item) { return std::string("Bad ") + item + ": {}" + range; };
    const std::string profile = bad("profile id"), pw_id = bad("pw-id"), pw_id_cmd = bad("PW id"),
                      tunnel = bad("PSN Tunnel Id"), group = bad("tunnel group id"), bundle = bad("bundle id");
    const std::vector<IdCase> cases = {
        {&PROFILES, "add-pw-profile {}", "", 64, 4, 9829},
        {&PROFILES, "delete-pw-profile {}", "", 64, 3, 9829},
        {&PROFILES, "show-pw-profile {}", "", 64, 3, 9829},
        {&PROFILES, "copy-pw-profile {} 4", "Bad source profile id: {}. Should be in range [1..64]\n", 64, 3, 9829},
        {&PROFILES, "copy-pw-profile 3 {}", "Bad destination profile id: {}. Should be in range [1..64]\n", 64, 4, 9829},
        {&PWS, "add-pw {} e1-satop udpip 1 3 1 5000 5000", "", 64, 2, 9829},
        {&PWS, "add-pw 2 e1-satop udpip {} 3 2 6000 6000", "Bad tdm port id: {}. Should be in range [1..16]\n", 16, 1, 9829},
        {&PWS, "add-pw 2 cespsn udpip {} 3 2 6000 6000", "Bad DS0 bundle id: {}. Should be in range [1..496]\n", 496, 1, 9829},
        {&PWS, "add-pw 2 e1-satop udpip 1 {} 2 6000 6000", "Bad profile id: {}. Should be in range [1..64]\n", 64, 3, 9829},
        {&PWS, "add-pw 2 e1-satop udpip 1 3 {} 6000 6000", "Bad PSN Tunnel id: {}. Should be in range [1..128]\n", 128, 2, 9829},
        {&PWS, "add-pw 2 e1-satop udpip 1 3 2 {} 6000", "Bad Source UDP Port: {}. Should be in range [1..65535]\n", 65535, 6000, 9829},
        {&PWS, "modify-pw {} enable", "", 64, 1, 9829},
        {&PWS, "delete-pw {}", "", 64, 1, 9829},
        {&PWS, "show-pw-by-id {}", "", 64, 1, 9829},
        {&PWS, "show-pw-stats {}", "", 64, 1, 9829},
        {&PWS, "clear-pw-stats {}", "", 64, 1, 9829},
        {&TUNNELS, "add-udpip-tunnel {} 10.2.2.9 10.1.1.254 none", "", 128, 5, 9829},
        {&TUNNELS, "add-eth-tunnel {} none 02:00:00:00:00:09", "", 128, 5, 9829},
        {&TUNNELS, "add-mpls-tunnel {} 16 17 10.1.1.254 none", "", 128, 5, 9829},
        {&TUNNELS, "delete-tunnel {}", "", 128, 2, 9829},
        {&TUNNELS, "show-tunnel-by-id {}", "Bad Tunnel id: {}. Should be in range [1..128]\n", 128, 2, 9829},
        {&GROUPS, "add-tunnel-group {} 1 2", "", 64, 2, 9829},
        {&GROUPS, "add-tunnel-group 2 {} 2", "Bad primary tunnel id: {}. Should be in range [1..128]\n", 128, 1, 9829},
        {&GROUPS, "add-tunnel-group 2 1 {}", "Bad secondary tunnel id: {}. Should be in range [1..128]\n", 128, 2, 9829},
        {&GROUPS, "delete-tunnel-group {}", "", 64, 1, 9829},
        {&GROUPS, "switch-to-standby {}", "", 64, 1, 9829},
        {&GROUPS, "show-tunnel-group-by-id {}", "", 64, 1, 9829},
        {&GROUPS, "clear-counter-of-prot-switches {}", "", 64, 1, 9829},
        {&BUNDLES, "add-bundle {} 2 3 4 disable", "", 496, 2, 9829},
        {&BUNDLES, "add-bundle 2 {} 3 4 disable", "Bad port id: {}. Should be in range [1..16]\n", 16, 2, 9829},
        {&BUNDLES, "add-bundle 2 2 {} 4 disable", "Bad start channel: {}. Should be in range [1..31]\n", 31, 3, 9829},
        {&BUNDLES, "delete-bundle {}", "", 496, 1, 9829},
        {&BUNDLES, "enable-bundle-by-id {}", "", 496, 1, 9829},
        {&BUNDLES, "disable-bundle-by-id {}", "", 496, 1, 9829},
        {&BUNDLES, "show-bundle-by-id {}", "", 496, 1, 9829},
        {&BUNDLES, "add-channel {} 2 5", "", 496, 1, 9829},
        {&BUNDLES, "add-channel 1 {} 5", "Bad port number: {}. Should be in range [1..16]\n", 16, 2, 9829},
        {&BUNDLES, "delete-channel 1 2 {}", "Bad channel: {}. Should be in range [1..31]\n", 31, 2, 9829},
        {&BUNDLES, "enable-bundle-by-port-chan {}", "Wrong TDM port [1-16]\n", 16, 2, 9829},
        {&BUNDLES, "show-bundle-by-port-chan 2 {}", "Wrong Channel Id [1-31]\n", 31, 1, 9829},
        {&PORTS, "show-port-configuration {}", "Wrong TDM port [1-16]\n", 16, 1, NOT_READY},
        {&SOAM, "domain-remove {}", "Wrong Domain Id[1-8]\n", 8, 1, 9829},
        {&SOAM, "association-remove {}", "Wrong Maintenance Association Id[1-128]\n", 128, 5, 9829},
        {&SOAM, "show-mep-status {}", "Wrong Maintenance Association Id[1-128]\n", 128, 5, 9829},
    };
    // The id tables' own texts where the case gives none.
    auto printed = [&](const IdCase &c) -> std::string {
        if (*c.printed != '\0')
            return c.printed;
        const std::string line = c.line;
        std::string text = c.table == &PROFILES  ? profile
                           : c.table == &TUNNELS ? tunnel
                           : c.table == &GROUPS  ? group
                           : c.table == &BUNDLES ? bundle
                           : line.rfind("modify-pw", 0) == 0 || line.rfind("delete-pw", 0) == 0 ? pw_id_cmd
                                                                                                : pw_id;
        return text + std::to_string(c.high) + "]\n";
    };
    std::string before = tables();
    received();
    for (const IdCase &c : cases) {
        for (const std::string &word : {std::to_string((int64_t(1) << 32) + c.row), std::string("-1"),
                                        std::to_string(c.high + 1), std::to_string((int64_t(1) << 32) + c.row) + "0"}) {
            std::string line = with(c.line, word), out;
            EXPECT_EQ(run(*c.table, line, &out), c.err) << line;
            EXPECT_EQ(out, with(printed(c), word)) << line;
        }
    }
    for (const std::string &m : received())
        EXPECT_FALSE(changes_the_card(m)) << m;
    EXPECT_EQ(tables(), before);
}

// Clients read the status the card gives, through the tables' caches, and restart a loop's
// timer, while the compute thread counts the caches and the timer down (the run that the
// thread checker watches).
TEST_F(IdsUnit, StatusReadsAndALoopTimerAcrossComputeTicks)
{
    start();
    ASSERT_EQ(set_port("loopback", 1, "loopback-towards-line"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    // A client of its own reading in a loop until told to stop; its first failure is told.
    auto reader = [&](const std::string &what, std::function<bool(UnitParams &)> read) {
        return std::thread([&, what, read] {
            UnitParams own;
            bool connected = own.connect(unit);
            while (connected && !stop)
                if (!read(own) && failed++ == 0)
                    ADD_FAILURE() << what;
            if (!connected)
                failed++;
        });
    };
    auto show = [](const std::string &table, const std::string &line) {
        return [table, line](UnitParams &own) {
            RequestHeader h;
            h.privilege = OPERATOR;
            RequestReply r;
            if (!own.client.call(FID_DM_EntityFind, {rq_str(table), rq_out(4)}, &r, h) || r.data.size() < 4)
                return false;
            uint32_t id = uint32_t(uint8_t(r.data[0])) << 24 | uint32_t(uint8_t(r.data[1])) << 16 |
                          uint32_t(uint8_t(r.data[2])) << 8 | uint8_t(r.data[3]);
            return own.client.call(FID_CMD_ExecCommand,
                                   {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r, h) &&
                   r.retval == 0;
        };
    };
    std::vector<std::thread> readers;
    readers.push_back(reader("groups", show(GROUPS, "show-tunnel-group-by-id")));
    readers.push_back(reader("MEPs", show(SOAM, "show-mep-status 5")));
    readers.push_back(reader("card port", show(PWC + "/eth-port-pwc", "show-port-config")));
    readers.push_back(reader("port status", [](UnitParams &own) {
        return own.get(PORTS + "/line-status[1]", INTERNAL) != "-";
    }));
    // Thirty ticks of new time limits: each restarts the timer from its own value.
    for (int i = 0; i < 30; i++) {
        const int minutes = 2 + i % 2;
        ASSERT_EQ(p.set_code(PORTS + "/timeout", std::to_string(minutes), OPERATOR), 0);
        uint32_t counter = uint32_t(std::stoul(p.get(PORTS + "/counter", INTERNAL)));
        EXPECT_LE(counter, uint32_t(minutes * 60));
        // A tick that wrote the old timer back would leave it a minute off.
        EXPECT_GT(counter, uint32_t(minutes * 60 - 30)) << "step " << i;
        usleep(100000);  // a tick, so that the timer and the caches run meanwhile
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(failed.load(), 0);
}

// The lines of a show that begin with the row's id.
bool shows_row(const std::string &shown, const std::string &id) { return !cells(shown, id).empty(); }

TEST_F(IdsUnit, WithoutTheCardAnOperatorsShowsReadTheStoredRows)
{
    start();
    // The card pulled: its EEPROM goes with it.
    ASSERT_EQ(unit.down(), 0);
    std::remove(unit.path("/dev/eeprom").c_str());
    unit.board(test_board({}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    struct Show {
        const std::string *table;
        const char *line;
        const char *row;
    } shows[] = {
        {&PROFILES, "show-pw-profile", "3"},
        {&PROFILES, "show-pw-profile 3", "3"},
        {&PWS, "show-pw-by-id", "1"},
        {&PWS, "show-pw-by-id 1", "1"},
        // A tunnel's row asks the card for its actual remote MAC: the first row ends a listing.
        {&TUNNELS, "show-tunnel-by-id", "1"},
        {&TUNNELS, "show-tunnel-by-id 4", "4"},
        {&GROUPS, "show-tunnel-group-by-id", "1"},
        {&BUNDLES, "show-bundle-by-id", "1"},
        {&BUNDLES, "show-bundle-by-id 1", "1"},
        {&BUNDLES, "show-bundle-by-port-chan 2", "1"},
        {&PORTS, "show-port-configuration", "16"},
        {&PORTS, "show-port-configuration 1", "1"},
    };
    for (const Show &s : shows) {
        uint32_t err = 0;
        std::string shown = command(*s.table, s.line, &err, OPERATOR);
        EXPECT_TRUE(shows_row(shown, s.row)) << s.line << ":\n" << shown << "(error " << err << ")";
    }
    // The port's stored settings, as the card had them.
    std::vector<std::string> port = cells(command(PORTS, "show-port-configuration 1", nullptr, OPERATOR), "1");
    EXPECT_NE(std::find(port.begin(), port.end(), "enable"), port.end());
    // Nothing else of the tables opens: their columns stay closed to the operator and their
    // changes are refused.
    EXPECT_EQ(p.get_code(PROFILES + "/payload-size[3]", OPERATOR), 22);
    uint32_t err = 0;
    command(PROFILES, "delete-pw-profile 3", &err, OPERATOR);
    EXPECT_NE(err, 0u);
    command(PWS, "delete-pw 1", &err, OPERATOR);
    EXPECT_NE(err, 0u);
    EXPECT_EQ(p.get(PROFILES + "/pw-profile-id[3]"), "3");
    EXPECT_EQ(p.get(PWS + "/pw-id[1]"), "1");
}

}  // namespace
