// The card's tunnel protection groups on a real unit with the pseudowire card and sim-pwc:
// the pair checks in their order, the 12-byte record the card takes, the operator's and the
// card's switches with their event, the two-tick caches of the active tunnel and the switch
// counter, the delete and the replay after the tunnels.
#include "PWC/pwc_card_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string GROUPS = "/interfaces/pwc/tunnel-groups";
const std::string TUNNELS = "/interfaces/pwc/tunnels";
const std::string SOAM = "/interfaces/pwc/soam";
const std::string PWS = "/interfaces/pwc/pws";

struct GroupsUnit : TablesUnit {
    void start()
    {
        up();
        ASSERT_TRUE(ready());
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
        ASSERT_EQ(p.set_code("/interfaces/pwc/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
        ASSERT_EQ(run(SOAM, "domain-add 1 md1 5"), 0u);
        ASSERT_EQ(run(SOAM, "association-add 5 1 ma5 c-type 100 1 2 1s disable 7 enable"), 0u);
        // 1, 2: a pair; 3: mpls; 4: tunnel 1's next hop; 5: no MA; 6, 7: Ethernet with
        // the MA; 8: another destination.
        for (const char *line :
             {"add-udpip-tunnel 1 10.2.2.2 10.1.1.254 c-type 100 0 0 5", "add-udpip-tunnel 2 10.2.2.2 10.1.1.253 c-type 100 0 0 5",
              "add-mpls-tunnel 3 16 17 10.1.1.254 none", "add-udpip-tunnel 4 10.2.2.2 10.1.1.254 c-type 100 0 0 5",
              "add-udpip-tunnel 5 10.2.2.2 10.1.1.252 none", "add-eth-tunnel 6 c-type 100 0 02:00:00:00:00:06 5",
              "add-eth-tunnel 7 c-type 100 0 02:00:00:00:00:07 5",
              "add-udpip-tunnel 8 10.2.2.3 10.1.1.251 c-type 100 0 0 5"})
            ASSERT_EQ(run(TUNNELS, line), 0u) << line;
    }
    size_t switch_events() const
    {
        std::string log = test_read_file(unit.path("/var/log/event.log"));
        size_t n = 0;
        for (size_t at = 0; (at = log.find("PSN tunnel protection group 1 switched", at)) != std::string::npos; at++)
            n++;
        return n;
    }
};

TEST_F(GroupsUnit, APairIsCheckedInOrderThenSentAndWritten)
{
    start();
    std::string out;
    EXPECT_EQ(run(GROUPS, "show-tunnel-group-by-id", &out), 0u);
    EXPECT_EQ(out, "No tunnel groups\n");
    struct Case {
        const char *line;
        const char *printed;
        uint32_t err;
    } cases[] = {
        // Equal tunnels are refused before any tunnel is looked at, the ranges before that.
        {"add-tunnel-group 1 9 9", "Secondary tunnel cannot be equal to primary\n", 9829},
        {"add-tunnel-group 1 129 2", "Bad primary tunnel id: 129. Should be in range [1..128]\n", 9829},
        {"add-tunnel-group 1 1 0", "Bad secondary tunnel id: 0. Should be in range [1..128]\n", 9829},
        {"add-tunnel-group 65 1 2", "Bad tunnel group id: 65. Should be in range [1..64]\n", 9829},
        {"add-tunnel-group 1 1", "", 9826},
        {"add-tunnel-group 1 9 2", "Primary tunnel 9 does not exist\n", 9829},
        {"add-tunnel-group 1 1 9", "Secondary tunnel 9 does not exist\n", 9829},
        {"add-tunnel-group 1 1 5", "Primary or Secondary tunnel is not assigned to Maintenance Association\n", 9828},
        {"add-tunnel-group 1 3 1", "Primary or Secondary tunnel is not assigned to Maintenance Association\n", 9828},
        {"add-tunnel-group 1 1 6", "Primary and Secondary tunnels have different PSN types\n", 9828},
        {"add-tunnel-group 1 1 8", "Primary and Secondary tunnels have different dest-ip-addr\n", 9828},
        {"add-tunnel-group 1 1 4", "Primary and Secondary tunnels have the same next-hop-ip\n", 9828},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(GROUPS, c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    EXPECT_EQ(command(GROUPS, "add-tunnel-group 1 1 --help"), "Secondary tunnel id [1-128]\n");
    EXPECT_EQ(command(GROUPS, "add-tunnel-group --help"), "Tunnel group id [1-64]\n");
    EXPECT_EQ(count_of(received(), "CREATE_PSN_TUNNEL_GROUP"), 0u);

    EXPECT_EQ(run(GROUPS, "add-tunnel-group 1 1 2"), 0u);
    EXPECT_EQ(payloads_of("CREATE_PSN_TUNNEL_GROUP"), (std::vector<std::string>{"000000010000000100000002"}));
    EXPECT_EQ(p.get(GROUPS + "/tunnel-group-id[1]", INTERNAL), "1");
    EXPECT_EQ(p.get(GROUPS + "/tunnel-id-secondary[1]", INTERNAL), "2");
    // Ethernet tunnels are not compared on addresses.
    EXPECT_EQ(run(GROUPS, "add-tunnel-group 3 7 6"), 0u);
    const Case taken[] = {
        {"add-tunnel-group 1 6 7", "", 9844},
        {"add-tunnel-group 2 4 2", "Tunnel 2 is assigned to another Tunnel Protection group, id 1\n", 9842},
        {"add-tunnel-group 2 6 8", "Tunnel 6 is assigned to another Tunnel Protection group, id 3\n", 9842},
    };
    for (const Case &c : taken) {
        EXPECT_EQ(run(GROUPS, c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    EXPECT_EQ(run(TUNNELS, "delete-tunnel 2", &out), 9828u);
    EXPECT_EQ(out, "Tunnel 2 is assigned to tunnel Protection Group, id 1\n");

    // A pseudowire over group 1 keeps it; one over tunnel 4 keeps that tunnel out of groups.
    ASSERT_EQ(run("/interfaces/pwc/pw-profiles", "add-pw-profile 1"), 0u);
    ASSERT_EQ(run(PWS, "add-pw 1 e1-satop udpip 1 1 1 5000 5000 disable disable enable", &out), 0u) << out;
    ASSERT_EQ(run(PWS, "add-pw 2 e1-satop udpip 2 1 4 5001 5001", &out), 0u) << out;
    EXPECT_EQ(run(GROUPS, "delete-tunnel-group 1", &out), 9843u);
    EXPECT_EQ(out, "Tunnel group 1 is assigned to PW 1\n");
    EXPECT_EQ(run(GROUPS, "add-tunnel-group 2 4 8", &out), 9842u);
    EXPECT_EQ(out, "Tunnel 4 is assigned to PW, id 2\n");

    // The delete goes to the card with both tunnels 0; the row and its tunnels are free.
    received();
    EXPECT_EQ(run(GROUPS, "delete-tunnel-group 3"), 0u);
    EXPECT_EQ(payloads_of("DELETE_PSN_TUNNEL_GROUP"), (std::vector<std::string>{"000000030000000000000000"}));
    EXPECT_EQ(p.get(GROUPS + "/tunnel-group-id[3]", INTERNAL), "0");
    EXPECT_EQ(p.get(GROUPS + "/tunnel-id-primary[3]", INTERNAL), "0");
    EXPECT_EQ(run(GROUPS, "delete-tunnel-group 3"), 9845u);
    EXPECT_EQ(run(GROUPS, "delete-tunnel-group 0", &out), 9829u);
    EXPECT_EQ(out, "Bad tunnel group id: 0. Should be in range [1..64]\n");
    EXPECT_EQ(run(TUNNELS, "delete-tunnel 7"), 0u);

    // In recovery mode (after a failed upload) no group is added, and a delete changes only
    // the host's row, whatever uses the group.
    ASSERT_EQ(ctl("status SET_ETH_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    ASSERT_EQ(p.set_code("/interfaces/pwc/recovery-mode", "enable", OPERATOR), 0);
    EXPECT_EQ(run(GROUPS, "add-tunnel-group 4 6 8"), 9866u);
    EXPECT_EQ(run(GROUPS, "add-tunnel-group 4 6 6"), 9829u);
    received();
    EXPECT_EQ(run(GROUPS, "delete-tunnel-group 1"), 0u);
    EXPECT_EQ(count_of(received(), "DELETE_PSN_TUNNEL_GROUP"), 0u);
    EXPECT_EQ(p.get(GROUPS + "/tunnel-group-id[1]", INTERNAL), "0");
}

TEST_F(GroupsUnit, SwitchesRaiseTheEventAndReadsAreCachedForTwoTicks)
{
    start();
    ASSERT_EQ(run(GROUPS, "add-tunnel-group 1 1 2"), 0u);
    ASSERT_EQ(run(GROUPS, "add-tunnel-group 3 6 7"), 0u);
    EXPECT_EQ(run(GROUPS, "switch-to-standby 9"), 9845u);
    EXPECT_EQ(run(GROUPS, "switch-to-standby"), 9826u);
    EXPECT_EQ(switch_events(), 0u);
    received();
    EXPECT_EQ(run(GROUPS, "switch-to-standby 1"), 0u);
    EXPECT_EQ(payloads_of("PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY"), (std::vector<std::string>{"00000001"}));
    // The operator's switch sets the event, and the card's report of it again.
    EXPECT_TRUE(test_wait_for([&] { return switch_events() == 2; }, 10000));

    // The card's own switch sets it too; a report of 6 bytes is dropped.
    ASSERT_EQ(ctl("switch 1 1"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return switch_events() == 3; }, 10000));
    ASSERT_EQ(ctl("send 6 PSN_TUNNEL_GROUP_PROTECTION_SWITCHED 000000010002"), "ok");
    EXPECT_TRUE(logged("header->size != sizeof(PWC_PSN_TUNNEL_GROUP_PROTECTION_SWITCHED_REPORT)"));
    EXPECT_EQ(switch_events(), 3u);

    // Two reads of a row within two ticks ask once; another row asks again.
    ASSERT_EQ(ctl("switch 1 2"), "ok");
    EXPECT_TRUE(p.becomes(GROUPS + "/curr-active-tunnel[1]", "secondary", 10000));
    received();
    EXPECT_EQ(p.get(GROUPS + "/curr-active-tunnel[1]", INTERNAL), "secondary");
    EXPECT_EQ(p.get(GROUPS + "/curr-active-tunnel[1]", INTERNAL), "secondary");
    EXPECT_LE(count_of(received(), "GET_PSN_TUNNEL_GROUP_STATUS"), 1u);
    EXPECT_EQ(p.get(GROUPS + "/curr-active-tunnel[3]", INTERNAL), "primary");
    EXPECT_EQ(payloads_of("GET_PSN_TUNNEL_GROUP_STATUS"), (std::vector<std::string>{"00000003"}));

    // The show reads both through the hooks; the card counted three switches of group 1.
    std::string out;
    EXPECT_EQ(run(GROUPS, "show-tunnel-group-by-id 1", &out), 0u);
    EXPECT_EQ(cells(out, "1"), (std::vector<std::string>{"1", "1", "2", "secondary", "3"})) << out;
    EXPECT_NE(out.find("group-id"), std::string::npos) << out;
    EXPECT_EQ(run(GROUPS, "show-tunnel-group-by-id 2"), 9845u);
    // The operator's view of the groups, as a transcript.
    std::string shown;
    for (const char *line : {"show-tunnel-group-by-id", "show-tunnel-group-by-id 3", "show-tunnel-group-by-id --help"})
        shown += std::string(line) + "\n" + command(GROUPS, line);
    test_check_golden("pwc-groups", shown);
    received();
    EXPECT_EQ(run(GROUPS, "clear-counter-of-prot-switches"), 0u);
    EXPECT_EQ(payloads_of("GET_PSN_TUNNEL_GROUP_STATISTICS"),
              (std::vector<std::string>{"0000000100000001", "0000000300000001"}));
    EXPECT_TRUE(p.becomes(GROUPS + "/num-prot-switches[1]", "0", 10000));
    EXPECT_EQ(run(GROUPS, "clear-counter-of-prot-switches 2"), 9845u);
    EXPECT_EQ(command(GROUPS, "clear-counter-of-prot-switches --help"), "Tunnel group id [1-64]\n<cr>");
    EXPECT_NE(command(GROUPS, "dump-user-data", nullptr, INTERNAL).find("last_instance_statistics_reported: 1"),
              std::string::npos);

    // The card gets the groups after the tunnels, and validates them after a restart.
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-ok"));
    std::vector<std::string> order;
    for (const std::string &m : received()) {
        std::string type = m.substr(0, m.find(' '));
        if (type == "CREATE_PSN_TUNNEL_GROUP")
            order.push_back(m);
        else if (type == "CREATE_PSN_TUNNEL" && (order.empty() || order.back() != type))
            order.push_back(type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CREATE_PSN_TUNNEL", "CREATE_PSN_TUNNEL_GROUP 000000010000000100000002",
                                                "CREATE_PSN_TUNNEL_GROUP 000000030000000600000007"}));
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-validation-ok"));
    std::vector<std::string> validated = payloads_of("VALIDATE_PSN_TUNNEL_GROUP");
    EXPECT_EQ(validated, (std::vector<std::string>{"000000010000000100000002", "000000030000000600000007"}));
}

}  // namespace
