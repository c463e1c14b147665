// The card's PSN tunnels on real units with the pseudowire card and sim-pwc: the three add
// commands with their checks against the card's own address and the tunnel's MA, the record
// the card takes, the status asked of the card on every read, the delete and the replay.
#include "PWC/pwc_card_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string TUNNELS = "/interfaces/pwc/tunnels";
const std::string SOAM = "/interfaces/pwc/soam";

struct TunnelsUnit : TablesUnit {
    void start()
    {
        up();
        ASSERT_TRUE(ready());
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
        ASSERT_EQ(run(SOAM, "domain-add 1 md1 5"), 0u);
        ASSERT_EQ(run(SOAM, "association-add 5 1 ma5 c-type 100 1 2 1s disable 7 enable"), 0u);
    }
};

TEST_F(TunnelsUnit, TunnelsAreCheckedAgainstTheCardsAddressAndTheirAssociationThenSentWhole)
{
    start();
    std::string out;
    struct Case {
        const char *line;
        const char *printed;
        uint32_t err;
    } cases[] = {
        {"add-udpip-tunnel 1 10.2.2.2 10.1.2.1 none", "next-hop-ip and source-ip cannot be in different sub-networks\n",
         9828},
        {"add-udpip-tunnel 1 10.1.1.1 10.1.1.254 none", "dest-ip-addr or next-hop-ip cannot be the same as source-ip-addr\n",
         9828},
        {"add-udpip-tunnel 1 10.2.2.2 10.1.1.254 none 0 5", "Maintenance Association 5 has different VLAN type or VLAN ID\n",
         9828},
        {"add-udpip-tunnel 1 10.2.2.2 10.1.1.254 c-type", "", 9826},
        {"add-udpip-tunnel 1 10.2.2.2 10.1.1.254 q-type 5",
         "Invalid VLAN type: q-type. Should be: [none|c-type|s-type]\n", 9829},
        {"add-eth-tunnel 3 none", "Maintenance Association Id or Remote MAC Address should be specified\n", 9830},
        {"add-mpls-tunnel 4 15 16 10.1.1.254 none", "Bad Source MPLS Label: 15. Should be in range [16..1048575]\n",
         9829},
        {"add-mpls-tunnel 4 16 16 10.1.1.1 none", "next-hop-ip cannot be the same as source-ip-addr\n", 9828},
        {"add-udpip-tunnel 1 10.2.2.2 10.1.1.254 none 0 6", "", 9846},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(TUNNELS, c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    EXPECT_EQ(command(TUNNELS, "add-udpip-tunnel 1 10.2.2.2 10.1.1.254 c-type 100 --help"),
              "PSN Tunnel ToS (DSCP) [0-63]. Optional parameter. Default is 0.\n<cr>");
    EXPECT_EQ(count_of(received(), "CREATE_PSN_TUNNEL"), 0u);

    // The UDP/IP tunnel of MA 5 goes to the card with the MA's local MEP, then into its row.
    EXPECT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.2 10.1.1.254 c-type 100 0 0 5"), 0u);
    EXPECT_EQ(payloads_of("CREATE_PSN_TUNNEL"),
              (std::vector<std::string>{"000000020000000000000001000000640000" "0a020202" "0a0101fe" "00" "0005" "0001"
                                        "000000000000" "00000000" "00000000" "00"}));
    EXPECT_EQ(p.get(TUNNELS + "/tunnel-id[2]", INTERNAL), "2");
    EXPECT_EQ(p.get(TUNNELS + "/source-ip-addr[2]", INTERNAL), "10.1.1.1");
    EXPECT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.3 10.1.1.254 none"), 9841u);

    // An Ethernet tunnel's record carries no MPLS labels; a number is read for its digits.
    EXPECT_EQ(run(TUNNELS, "add-eth-tunnel 12abc none 02:00:00:00:00:01"), 0u);
    std::vector<std::string> eth = payloads_of("CREATE_PSN_TUNNEL");
    ASSERT_EQ(eth.size(), 1u);
    EXPECT_EQ(eth[0].substr(0, 16), "0000000c00000001");
    EXPECT_EQ(eth[0].substr(62), "020000000001" "00000000" "00000000" "00");
    EXPECT_EQ(p.get(TUNNELS + "/source-mpls-label[12]", INTERNAL), "16");
    EXPECT_EQ(run(TUNNELS, "add-mpls-tunnel 4 16 1048575 10.1.1.254 none 3"), 0u);

    // The state asks the card on every read.
    received();
    EXPECT_EQ(run(TUNNELS, "show-tunnel-by-id 2", &out), 0u);
    std::vector<std::string> row = cells(out, "2");
    ASSERT_GE(row.size(), 10u) << out;
    EXPECT_EQ(row[1], "udpip");
    EXPECT_EQ(count_of(received(), "GET_PSN_TUNNEL_STATUS"), 1u);
    EXPECT_EQ(p.get(TUNNELS + "/oper-status[2]", INTERNAL), "up");
    ASSERT_EQ(ctl("reply GET_PSN_TUNNEL_STATUS 00000000000000000001"), "ok");
    EXPECT_EQ(p.get(TUNNELS + "/oper-status[2]", INTERNAL), "down");
    ASSERT_EQ(ctl("reply GET_PSN_TUNNEL_STATUS 00000000000000000002"), "ok");
    EXPECT_NE(p.get_code(TUNNELS + "/oper-status[2]", INTERNAL), 0);
    EXPECT_TRUE(logged("Invalid Operational Status retrieved from CARD: 2"));
    ASSERT_EQ(ctl("reply GET_PSN_TUNNEL_STATUS default"), "ok");
    EXPECT_EQ(run(TUNNELS, "show-tunnel-by-id 2 3", &out), 0u);  // refused with 9826, yet a success
    EXPECT_EQ(out, "");
    EXPECT_EQ(run(TUNNELS, "show-tunnel-by-id 7"), 9840u);

    // The MA stays while its tunnel does; the delete goes to the card and clears the row.
    EXPECT_EQ(run(SOAM, "association-admin 5 disable", &out), 9847u);
    EXPECT_EQ(out, "Maintenance Association is still in use by PSN tunnel 2.\n");
    received();
    EXPECT_EQ(run(TUNNELS, "delete-tunnel 2"), 0u);
    EXPECT_EQ(payloads_of("DELETE_PSN_TUNNEL"), (std::vector<std::string>{"00000002" + std::string(84, '0')}));
    EXPECT_EQ(p.get(TUNNELS + "/tunnel-id[2]", INTERNAL), "0");
    EXPECT_EQ(p.get(TUNNELS + "/psn-type[2]", INTERNAL), "ethernet");
    EXPECT_EQ(p.get(TUNNELS + "/vlan-type[2]", INTERNAL), "c-type");
    EXPECT_EQ(p.get(TUNNELS + "/dest-mpls-label[2]", INTERNAL), "16");
    EXPECT_EQ(run(TUNNELS, "delete-tunnel 2", &out), 9840u);
    EXPECT_EQ(out, "Tunnel 2 does not exist\n");
}

TEST_F(TunnelsUnit, TheCardGetsTheServiceOamBeforeTheTunnels)
{
    start();
    ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.2 10.1.1.254 c-type 100 0 0 5"), 0u);
    ASSERT_EQ(run(TUNNELS, "add-eth-tunnel 5 none 02:00:00:00:00:05"), 0u);
    ASSERT_EQ(p.set_code(TUNNELS + "/entity-debug", "0x200000", INTERNAL), 0);
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-ok"));
    std::vector<std::string> order;
    for (const std::string &m : received()) {
        std::string type = m.substr(0, m.find(' '));
        if (type.find("SOAM") != std::string::npos || type.find("TUNNEL") != std::string::npos)
            order.push_back(type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CREATE_SOAM_MD", "CREATE_SOAM_MA", "CREATE_PSN_TUNNEL",
                                                "CREATE_PSN_TUNNEL"}));
    EXPECT_TRUE(traced("sTUNNELS_send_config_to_card complete. 2 records sent"));

    // The operator's views of the service OAM and the tunnels, as a transcript.
    std::string shown;
    for (const auto &[entity, line] : std::vector<std::pair<std::string, std::string>>{
             {SOAM, "show-domain-list"}, {SOAM, "show-maid-list"}, {TUNNELS, "show-tunnel-by-id"},
             {TUNNELS, "show-tunnel-by-id 5"}})
        shown += line + "\n" + command(entity, line);
    // The source MAC is the unit's own port's: each unit has its own.
    const std::string own = p.get(TUNNELS + "/source-mac-addr[2]", INTERNAL);
    ASSERT_EQ(own.size(), 17u) << own;
    for (size_t at; (at = shown.find(own)) != std::string::npos;)
        shown.replace(at, own.size(), "<unit's port MAC>");
    test_check_golden("pwc-oam", shown);
}

// Association-remove keeps an MA that a tunnel uses, in recovery mode too; a row cleared
// behind the commands' back (here at the internal level) leaves a tunnel the card cannot
// take, and the replay stops there instead of sending it without its MEP.
TEST_F(TunnelsUnit, TheReplayStopsAtATunnelWhoseAssociationIsGone)
{
    start();
    ASSERT_EQ(run(TUNNELS, "add-eth-tunnel 1 none 02:00:00:00:00:01"), 0u);
    ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.2 10.1.1.254 c-type 100 0 0 5"), 0u);
    ASSERT_EQ(run(TUNNELS, "add-eth-tunnel 3 none 02:00:00:00:00:03"), 0u);
    ASSERT_EQ(ctl("status SET_ETH_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    ASSERT_EQ(p.set_code("/interfaces/pwc/recovery-mode", "enable", OPERATOR), 0);
    EXPECT_EQ(run(SOAM, "association-admin 5 disable"), 0u);
    EXPECT_EQ(run(SOAM, "association-remove 5"), 9847u);
    ASSERT_EQ(p.set_code(SOAM + "/association.id[5]", "0", INTERNAL), 0);
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    EXPECT_TRUE(logged("result == FALSE"));
    std::vector<std::string> tunnels;
    for (const std::string &m : received())
        if (m.rfind("CREATE_PSN_TUNNEL ", 0) == 0)
            tunnels.push_back(m.substr(18, 8));
    EXPECT_EQ(tunnels, (std::vector<std::string>{"00000001"}));
}

}  // namespace
