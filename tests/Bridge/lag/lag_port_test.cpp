// The link aggregation groups on a unit started with sim/unit (time scale 0.1, board
// sub-type 2, board id 2, managed switch), shared by the cases of a group: ports joining and
// leaving through "lag-port" and "lag-member" as the static aggregators of the switch show
// them, the refusals with their codes, the LAG's limits on its own settings, the loss and
// degradation alarms from the members' links, a switch that refuses the join, the CFM
// maintenance points of ports and LAGs (only in this application), and the members found
// again after a warm and a cold start.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";

std::string port(int n, const std::string &param) { return BRIDGE + "/eth-port[" + std::to_string(n) + "]/" + param; }
std::string lag(int n, const std::string &param) { return BRIDGE + "/lag-port[" + std::to_string(n) + "]/" + param; }

using CmdRun = SwitchCmdRun;

struct LagPort : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    // A unit in the managed switch: the application is taken at the next start.
    static void SetUpTestSuite()
    {
        unit = new TestUnit("lag");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // A new application is taken by a reset that starts the switch from its defaults
        // ("force-default"); later warm starts keep the switch's state. A cold one: after a
        // warm start with the switch's defaults the bridge would configure the ports for the
        // application (trunks with their VLANs), and the cases start from unconfigured ports.
        ASSERT_TRUE(p->set(BRIDGE + "/ethernet-application", "managed-switch"));
        restart(true);
        ASSERT_NE(unit->log().find("Bridge initialize with defaults"), std::string::npos);
        ASSERT_EQ(p->get(BRIDGE + "/force-default"), "0");
        // The reserved VLANs, as the application's set-up leaves them in the switch: the
        // bridge keeps running daemons on a warm start only with them.
        ASSERT_EQ(sw("vlan add 4091 4092 4093 4094"), "ok");
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    // Down and up again: warm, or cold with the board's code for one.
    static void restart(bool cold)
    {
        ASSERT_TRUE(test_wait_for([] { return (value(reg({"get", "common", "10"})) & 0x3F) == 21; }));
        ASSERT_EQ(unit->down(), 0);
        // A cold reset starts the board's registers afresh: the bridge-ready bit is clear
        // until the start has configured the switch.
        if (cold)
            reg({"set", "common", "10", "24", "0x7F"});
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        delete p;
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_EQ(p->get(BRIDGE + "/actual-ethernet-application"), "managed-switch");
        // The start's own configuration of the switch sets the ready bit; the ports poll only then.
        ASSERT_TRUE(switch_test_bridge_ready(unit->root))
            << reg({"get", "common", "10"});
    }

    static std::string reg(const std::vector<std::string> &args) { return switch_test_reg(unit->root, args); }
    static unsigned value(const std::string &text) { return unsigned(std::strtoul(text.c_str(), nullptr, 0)); }
    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    // The switch's line of an aggregator ("lag sa1 members=..."), or "" without members.
    static std::string sw_lag(const std::string &name)
    {
        std::string state = sw("state");
        size_t at = state.find("lag " + name + " ");
        return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
    }
    static std::string members(const std::string &name)
    {
        std::string line = sw_lag(name);
        size_t at = line.find("members=");
        return at == std::string::npos ? "" : line.substr(at + 8, line.find(' ', at) - at - 8);
    }
    // A command of lag-port n run by a client of the privilege.
    static CmdRun cmd(int n, const std::string &line, uint32_t privilege = 5)
    {
        return switch_test_cmd(*p, BRIDGE + "/lag-port[" + std::to_string(n) + "]", line, privilege);
    }
    // Every option the completer of a lag-port command offers for a line.
    static std::vector<std::string> complete(int n, const std::string &line)
    {
        RequestReply found;
        EXPECT_TRUE(p->client.call(FID_DM_EntityFind, {rq_str(BRIDGE + "/lag-port[" + std::to_string(n) + "]"), rq_out(4)},
                                   &found));
        const uint32_t id = found.data.size() >= 4 ? be_get32(reinterpret_cast<const uint8_t *>(found.data.data())) : 0;
        std::vector<std::string> options;
        uint8_t state[4] = {0, 0, 0, 0};
        for (int i = 0; i < 20; i++) {
            RequestHeader h;
            h.privilege = 2;
            RequestReply r;
            EXPECT_TRUE(p->client.call(FID_CMD_GetCmdOption,
                                       {rq_int(id), rq_str(line.substr(0, line.find(' '))),
                                        rq_io(std::string(reinterpret_cast<char *>(state), 4)), rq_str(line), rq_ostr(255)},
                                       &r, h));
            if (r.retval != 0)
                break;
            std::memcpy(state, r.data.data(), 4);
            options.push_back(r.data.c_str() + 4);
        }
        return options;
    }
    static bool shown(int n)
    {
        return unit->shell("cd " + BRIDGE + "\nls\n").find("lag-port[" + std::to_string(n) + "]") != std::string::npos;
    }
    static bool becomes(const std::string &path, const std::string &v) { return p->becomes(path, v, 20000); }
    static bool says(int n, const std::string &line, const std::string &text)
    {
        return test_wait_for([&] { return cmd(n, line).out.find(text) != std::string::npos; });
    }
    static std::string lag_lines()
    {
        std::string all = out(), r;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(at, end - at);
            if (line.find("LAG") != std::string::npos || line.find("lag") != std::string::npos || line.find("reset event") != std::string::npos)
                r += line + "\n";
        }
        return r;
    }
    static std::string out() { return unit->log() + test_read_file(unit->path("/var/log/qomd.out")); }
    // What a start left when the members are not found: the aggregator as the switch has it,
    // the memberships of the saved file, how the daemons were started and the end of the log.
    static std::string restart_report()
    {
        auto end = [](const std::string &text, size_t n) { return text.substr(text.size() > n ? text.size() - n : 0); };
        std::string conf = test_read_file(unit->path("/etc/ZebOS.conf")), saved;
        for (size_t at = 0, stop; at < conf.size(); at = stop + 1) {
            stop = conf.find('\n', at);
            if (stop == std::string::npos)
                stop = conf.size();
            const std::string line = conf.substr(at, stop - at);
            if (line.find("static-agg") != std::string::npos)
                saved += line + "\n";
        }
        return "\nswitch: " + sw_lag("sa2") + "\nsaved memberships (" + std::to_string(conf.size()) + " bytes saved):\n" +
               saved + "daemons started:\n" + end(test_read_file(unit->path("/var/log/switchd.argv")), 600) +
               "\nqomd.log ends:\n" + end(unit->log(), 3000);
    }

    // Ports 3 and 5 make LAG 1 in the switch and in the model; a port in it cannot be set
    // apart from it, and LAG 2 cannot take it.
    static void membership()
    {
        // The cold start configured the ports for the application (trunks classifying by
        // VLAN priority bits); an empty LAG keeps its own defaults, which a port must match
        // to join: an access port classified by port, carrying no trunk VLANs.
        for (int n : {3, 4, 5}) {
            SCOPED_TRACE(n);
            CmdRun none = at(BRIDGE + "/eth-port[" + std::to_string(n) + "]", "set-allowed-vlans no-vlans");
            ASSERT_TRUE(none.ok) << none.out << none.dm_errno;
            ASSERT_TRUE(p->set(port(n, "type"), "access", 2));
            ASSERT_TRUE(p->set(port(n, "qos-classify-initial"), "port", 2));
            ASSERT_TRUE(p->set(port(n, "admin"), "enable"));
            EXPECT_TRUE(becomes(port(n, "oper-status"), "up"));
        }
        EXPECT_FALSE(shown(1)) << "an empty LAG is hidden";
        ASSERT_TRUE(p->set(port(3, "lag-port"), "group-1"));
        EXPECT_EQ(members("sa1"), "eth3");
        EXPECT_TRUE(shown(1));
        EXPECT_EQ(p->get(lag(1, "lag-members-list")), "Eth3  ");
        CmdRun add = cmd(1, "lag-member add 5", 2);
        ASSERT_TRUE(add.ok) << add.dm_errno;
        EXPECT_EQ(cmd(1, "show-lag-members").out, "Eth3  Eth5  \n");
        EXPECT_EQ(members("sa1"), "eth3,eth5");
        EXPECT_EQ(p->get(lag(1, "lag-members-list")), "Eth3  Eth5  ") << "the first member is port 3";
        EXPECT_EQ(p->get(lag(1, "interface-index")), "5101");
        EXPECT_EQ(p->get(lag(1, "ethernet-rate")), "100mbps") << "the aggregator's bandwidth per member";
        EXPECT_EQ(p->get(lag(1, "attribute")), "fast-ethernet-port");
        // Both members joined up: both count, and the LAG is up without an alarm.
        EXPECT_TRUE(says(1, "lag-dbg-get-lag-members-oper-staus-bitmask", "lag_members_oper_status_bitmask[0X14]"));
        EXPECT_TRUE(becomes(lag(1, "oper-status"), "up"));
        EXPECT_TRUE(says(1, "lag-dbg-get-alarm", "has alarm[]"));
        EXPECT_EQ(out().find("Failed to inhibit bridge params"), std::string::npos)
            << "the inhibit rules run for a LAG with members";
        // Completion offers the options, then the ports that may join, or the members.
        using V = std::vector<std::string>;
        EXPECT_EQ(complete(1, "lag-member "), (V{"add", "remove"}));
        EXPECT_EQ(complete(1, "lag-member remove "), (V{"3", "5"}));
        const V joining = complete(1, "lag-member add ");
        EXPECT_NE(std::find(joining.begin(), joining.end(), "4"), joining.end());
        for (const char *member : {"3", "5"})
            EXPECT_EQ(std::find(joining.begin(), joining.end(), member), joining.end()) << member;
        EXPECT_EQ(complete(1, "lag-member foo "), V{});
        // The LAG's interface counters are its members' summed modulo 2^32.
        ASSERT_EQ(sw("stats eth3 in_unicasts=4294967200"), "ok");
        ASSERT_EQ(sw("stats eth5 in_unicasts=200"), "ok");
        EXPECT_TRUE(p->becomes(lag(1, "if-table-inucastpkts"), "104", 60000));
        for (const char *member : {"eth3", "eth5"})
            ASSERT_EQ(sw(std::string("stats ") + member + " in_unicasts=0"), "ok");
    }

    // Every refusal with its code; nothing changes.
    static void refusals()
    {
        ASSERT_TRUE(cmd(1, "lag-member add 4", 2).ok);
        // Commands of an empty, hidden LAG are refused as of any hidden entity.
        ASSERT_TRUE(p->set(port(1, "lag-port"), "group-2"));
        struct Command {
            int lag;
            const char *line;
            uint32_t code;
        } const commands[] = {
            {1, "lag-member add 9", 6102}, {1, "lag-member add 3x", 6102}, {1, "lag-member add", 6101},
            {1, "lag-member foo 3", 6100}, {2, "lag-member remove 4", 6125},
        };
        for (const Command &c : commands) {
            SCOPED_TRACE(c.line);
            CmdRun r = cmd(c.lag, c.line, 2);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.dm_errno, c.code);
        }
        ASSERT_TRUE(cmd(1, "lag-member remove 4", 2).ok);
        ASSERT_TRUE(p->set(port(4, "admin"), "enable"));
        // The member's read-only marks go with the notification that follows the removal.
        ASSERT_TRUE(test_wait_for([] { return p->set_code(port(4, "learning"), "enable", 2) == 0; }));

        // Settings of a candidate, each set and put back around its refused join.
        struct Set {
            const char *what;
            std::vector<std::pair<std::string, std::string>> before, after;
            std::string path, value;
            uint32_t privilege;
            int code;
        } const sets[] = {
            {"a move between LAGs", {}, {}, port(3, "lag-port"), "group-2", 4, 6103},
            {"the LAG it has", {}, {}, port(3, "lag-port"), "group-1", 4, 6103},
            {"a non-member out", {}, {}, port(4, "lag-port"), "not-aggregated", 4, 6125},
            {"other learning", {{port(4, "learning"), "disable"}}, {{port(4, "learning"), "enable"}},
             port(4, "lag-port"), "group-1", 4, 6123},
            {"half duplex first",
             {{port(4, "auto-negotiation"), "off"}, {port(4, "duplex"), "half-duplex"}},
             {{port(4, "duplex"), "full-duplex"}},
             port(4, "lag-port"), "group-3", 4, 6140},
            {"type of a member", {}, {}, port(3, "type"), "access", 2, 9},
            {"a member of a disabled LAG enabled", {{lag(1, "admin"), "disable"}}, {{lag(1, "admin"), "enable"}},
             port(3, "admin"), "enable", 2, 6137},
        };
        // A port still serving the message before takes its settings' marks from it a little
        // later (the duplex is the operator's once auto-negotiation is off, a member's type
        // read-only once it joined): each set is tried until it goes through, each refusal
        // until it gives its own code.
        auto settle = [](const std::string &path, const std::string &v) {
            return test_wait_for([&] { return p->set_code(path, v, 2) == 0; });
        };
        for (const Set &s : sets) {
            SCOPED_TRACE(s.what);
            for (auto &[path, v] : s.before)
                ASSERT_TRUE(settle(path, v)) << path;
            int got = 0;
            EXPECT_TRUE(test_wait_for([&] { return (got = int(p->set_code(s.path, s.value, s.privilege))) == s.code; }))
                << got;
            for (auto &[path, v] : s.after)
                ASSERT_TRUE(settle(path, v)) << path;
        }
        // On a ring the edge-port setting must match the LAG's too (the spanning tree's
        // settings show once it runs).
        const std::string stp = p->get(BRIDGE + "/stp-protocol");
        ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "ring-rstp", 2));
        std::string edge;
        ASSERT_TRUE(test_wait_for([&] {
            edge = p->get(lag(1, "edge-port"));
            return edge == "yes" || edge == "no";
        })) << edge;
        ASSERT_TRUE(test_wait_for([&] { return p->set(port(4, "edge-port"), edge == "yes" ? "no" : "yes", 2); }));
        EXPECT_EQ(p->set_code(port(4, "lag-port"), "group-1", 4), 6127);
        ASSERT_TRUE(settle(port(4, "edge-port"), edge));
        ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", stp, 2));
        EXPECT_EQ(p->get(port(3, "admin")), "enable") << "the LAG's admin reached its members";
        EXPECT_EQ(members("sa1"), "eth3,eth5");
    }

    // A member's own traffic settings and commands are its LAG's (6126, at a privilege the
    // engine's read-only mark lets through); the LAG's QoS settings reach its aggregator; its
    // STP role event has its block.
    static void member_and_lag_settings()
    {
        const std::string eth3 = BRIDGE + "/eth-port[3]";
        for (const char *line : {"clear-rmon", "qos-set-vlan-pbits-prio-remap 1 2", "qos-set-vlan-pbits-prio-remap --help"}) {
            CmdRun r = at(eth3, line, 4);
            EXPECT_FALSE(r.ok) << line;
            EXPECT_EQ(r.dm_errno, 6126u) << line;
        }
        // (the scheme a port has is taken before any guard: another one is asked)
        std::pair<const char *, const char *> qos[] = {
            {"qos-classify-initial", "port"},
            {"qos-classify-default", "2nd"},
            {"qos-classify-vid-override", "queue-override"},
            {"qos-classify-mac-da-override", "pbit-override"},
            {"qos-scheduling-scheme", "all-queues-hrr"},
        };
        const std::string scheme = p->get(port(3, "qos-scheduling-scheme"));
        qos[4].second = scheme == "all-queues-strict" ? "all-queues-hrr" : "all-queues-strict";
        const std::string before = sw_qos("eth3");
        for (auto &[param, value] : qos)
            EXPECT_EQ(p->set_code(port(3, param), value, 4), 6126) << param;
        EXPECT_EQ(sw_qos("eth3"), before);

        const char *const lag_qos[] = {"qos-classify-initial", "qos-classify-vid-override", "qos-scheduling-scheme"};
        std::vector<std::string> kept;
        for (const char *param : lag_qos)
            kept.push_back(p->get(lag(1, param)));
        ASSERT_TRUE(p->set(lag(1, "qos-classify-initial"), "vlan-pbits-over-ip-tos", 2));
        ASSERT_TRUE(p->set(lag(1, "qos-classify-vid-override"), "queue-override", 2));
        ASSERT_TRUE(p->set(lag(1, "qos-scheduling-scheme"), "fourth-queue-strict", 2));
        const std::string sa1 = sw_qos("sa1");
        for (const char *field : {" trust=3 force-trust=1 ", " vlan-override=2 ", " scheduling=8 "})
            EXPECT_NE(sa1.find(field), std::string::npos) << field << " in " << sa1;
        EXPECT_EQ(p->get(lag(1, "qos-classify-initial")), "vlan-pbits-over-ip-tos");
        EXPECT_EQ(p->get(lag(1, "qos-scheduling-scheme")), "fourth-queue-strict");
        // A port joins only with the LAG's QoS settings.
        EXPECT_EQ(p->set_code(port(4, "lag-port"), "group-1"), 6112) << "classification differs";
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_TRUE(p->set(lag(1, lag_qos[i]), kept[i], 2)) << lag_qos[i];


        // A member's spanning-tree state, role and designated path cost are refused; the LAG
        // answers its aggregator's.
        for (const char *param : {"state", "role", "designated-path-cost"})
            EXPECT_EQ(p->get(port(3, param)), "-") << param;
        ASSERT_EQ(sw("mstp port sa1 role=3 state=3 cost=700"), "ok");
        EXPECT_TRUE(p->becomes(lag(1, "role"), "designated"));
        EXPECT_EQ(p->get(lag(1, "state")), "forwarding");
        EXPECT_EQ(p->get(lag(1, "designated-path-cost")), "700");

        for (const std::string &path : {BRIDGE + "/lag-port[1]", eth3})
            EXPECT_NE(unit->shell("cd " + path + "\ninfo change-in-stp-role\n").find("bind size:72,"), std::string::npos)
                << path;
    }
    // The switch's QoS line of an interface.
    static std::string sw_qos(const std::string &name)
    {
        std::string state = sw("state");
        size_t at = state.find("qos port " + name + " ");
        return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
    }

    // The members' links: one down degrades the LAG, both lose it, both up leave no alarm;
    // a disabled LAG shows none.
    static void alarms()
    {
        EXPECT_TRUE(becomes(lag(1, "oper-status"), "up"));
        ASSERT_EQ(sw("link eth5 down"), "ok");
        EXPECT_TRUE(becomes(lag(1, "lag-degradation-alarm"), "raised"));
        EXPECT_TRUE(says(1, "lag-dbg-get-alarm", "LAG-port num[1], LAG entity id["));
        EXPECT_NE(cmd(1, "lag-dbg-get-alarm").out.find("] has alarm[lag-degradation-alarm]\n"), std::string::npos);
        // the LAG's number is the alarm's text
        EXPECT_NE(unit->shell("cd " + BRIDGE + "/lag-port[1]\ninfo lag-degradation-alarm\n")
                      .find("send_text:LAG 1 degradation: some of its members are down\n"),
                  std::string::npos);
        EXPECT_TRUE(says(1, "lag-dbg-get-lag-members-oper-staus-bitmask", "lag_members_oper_status_bitmask[0X4]"));
        ASSERT_EQ(sw("link eth3 down"), "ok");
        EXPECT_TRUE(becomes(lag(1, "lag-loss-alarm"), "raised"));
        EXPECT_TRUE(becomes(lag(1, "lag-degradation-alarm"), "cleared"));
        EXPECT_TRUE(becomes(lag(1, "oper-status"), "down"));
        ASSERT_EQ(sw("link eth3 up"), "ok");
        ASSERT_EQ(sw("link eth5 up"), "ok");
        EXPECT_TRUE(becomes(lag(1, "lag-loss-alarm"), "cleared"));
        EXPECT_EQ(p->get(lag(1, "lag-degradation-alarm")), "cleared");

        ASSERT_EQ(sw("link eth5 down"), "ok");
        EXPECT_TRUE(becomes(lag(1, "lag-degradation-alarm"), "raised"));
        ASSERT_TRUE(p->set(lag(1, "admin"), "disable", 2));
        EXPECT_TRUE(becomes(lag(1, "lag-degradation-alarm"), "cleared"));
        ASSERT_EQ(sw("link eth3 down"), "ok");
        EXPECT_TRUE(says(1, "lag-dbg-get-alarm", "has alarm[lag-loss-alarm]"));
        EXPECT_EQ(p->get(lag(1, "lag-loss-alarm")), "cleared") << "a disabled LAG raises nothing";
        ASSERT_TRUE(p->set(lag(1, "admin"), "enable", 2));
        ASSERT_EQ(sw("link eth3 up"), "ok");
        ASSERT_EQ(sw("link eth5 up"), "ok");
        EXPECT_TRUE(says(1, "lag-dbg-get-alarm", "has alarm[]"));
    }

    // The limits a LAG puts on its own settings, by its connector.
    static void limits()
    {
        ASSERT_TRUE(p->set(port(8, "lag-port"), "group-3"));
        EXPECT_EQ(p->get(lag(2, "connector-type")), "optical-sfp");
        EXPECT_EQ(p->get(lag(3, "connector-type")), "radio");
        struct Case {
            int lag;
            const char *param, *value;
        } const cases[] = {
            {1, "duplex", "half-duplex"},   {2, "duplex", "half-duplex"},       {3, "duplex", "half-duplex"},
            {2, "ethernet-rate", "100mbps"}, {3, "admin", "disable"},           {3, "auto-negotiation", "on"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.lag) + " " + c.param + " " + c.value);
            EXPECT_NE(p->set_code(lag(c.lag, c.param), c.value), 0);
        }
        EXPECT_EQ(p->set_code(lag(2, "ethernet-rate"), "1000mbps"), 0);
        // Clearing a LAG that holds the radio port also clears the radio's counters, which
        // lie in the traffic manager.
        CmdRun radio_clear = cmd(3, "lag-clear-rmon", 2);
        EXPECT_TRUE(radio_clear.ok) << radio_clear.out;
        EXPECT_TRUE(test_wait_for([&] { return out().find("CLEARING PORT COUNTERS") != std::string::npos ||
                                               radio_clear.out.find("CLEARING PORT COUNTERS") != std::string::npos; }))
            << out();
        for (int n : {2, 3})
            ASSERT_TRUE(cmd(n, "lag-port-remove", 2).ok);
        EXPECT_TRUE(test_wait_for([] { return !shown(2) && !shown(3); }));
        EXPECT_EQ(p->get(port(1, "admin")), "disable") << "a port that left stays disabled";
        EXPECT_EQ(p->get(port(8, "admin")), "enable") << "the radio port keeps its admin";
    }

    // The switch refuses the join: the set fails with its line, nothing changes, and the unit
    // goes on serving.
    static void refused_join()
    {
        ASSERT_EQ(sw("lag refuse"), "ok");
        EXPECT_NE(p->set_code(port(4, "lag-port"), "group-1"), 0);
        EXPECT_TRUE(test_wait_for([] {
            return out().find("LAG_ipi_wrap_add_port: Failed in smi_lacp_add_static_aggregator() for Eth-Port num[4], "
                              "LAG-port num[1], ifname[eth4], ret[-1]") != std::string::npos;
        }));
        EXPECT_EQ(p->get(lag(1, "lag-members-list")), "Eth3  Eth5  ");
        EXPECT_EQ(p->get(port(4, "lag-port")), "not-aggregated");
        EXPECT_EQ(members("sa1"), "eth3,eth5");
        EXPECT_NE(cmd(1, "lag-dbg-get-lag-members-bitmask").out.find("lag_members_bitmask[0X14]"), std::string::npos);
    }

    // A command at an instance path run by a client of the privilege.
    static CmdRun at(const std::string &path, const std::string &line, uint32_t privilege = 2)
    {
        return switch_test_cmd(*p, path, line, privilege);
    }
    // Whether a line of the text holds every part.
    static bool row_with(const std::string &text, const std::vector<std::string> &parts)
    {
        return switch_test_row_with(text, parts);
    }

    // Maintenance points in the managed switch: a LAG member takes none; MIPs on a port and
    // on a LAG, listed by service OAM per MD; a port's local MEP goes with its port's VLAN,
    // type or allowed VLAN.
    static void maintenance_points()
    {
        const std::string soam = BRIDGE + "/service-oam", eth4 = BRIDGE + "/eth-port[4]";
        ASSERT_EQ(sw("vlan add 100 200 300"), "ok");
        ASSERT_TRUE(switch_test_vlan_db(unit->root, {1, 100, 200, 300, 4091, 4092, 4093, 4094}));
        for (const char *line : {"domain add MD1 3 MA1 100", "association add MA2 MD1 200", "association add MA3 MD1 300"})
            ASSERT_TRUE(at(soam, line).ok) << line;
        // a member is read-only: the engine refuses its configuration commands (9) before
        // the commands' own check (6126)
        for (const char *line : {"mep set 40 3 100 down", "mip add 3"}) {
            CmdRun member = at(BRIDGE + "/eth-port[3]", line);
            EXPECT_FALSE(member.ok) << line;
            EXPECT_EQ(member.dm_errno, 9u) << line;
        }
        ASSERT_TRUE(at(eth4, "mip add 3").ok);
        EXPECT_EQ(at(eth4, "mip add 3").dm_errno, 2020u);
        EXPECT_EQ(at(eth4, "mip add 4").dm_errno, 2009u);
        CmdRun on_lag = cmd(1, "mip add 3", 2);
        ASSERT_TRUE(on_lag.ok) << on_lag.out << on_lag.dm_errno;
        CmdRun remove = cmd(1, "lag-port-remove", 2);
        EXPECT_FALSE(remove.ok);
        EXPECT_EQ(remove.dm_errno, 6131u) << "a LAG with a maintenance point stays";
        EXPECT_EQ(members("sa1"), "eth3,eth5");
        for (const char *line : {"show-mips-list md-level 3", "show-mips-list md-name MD1"}) {
            SCOPED_TRACE(line);
            std::string list = at(soam, line, 1).out;
            EXPECT_TRUE(row_with(list, {"Domain name", "Domain", "Port", "MAC address"})) << list;
            EXPECT_TRUE(row_with(list, {"MD1", "3 ", "eth-4", ":"})) << list;
            EXPECT_TRUE(row_with(list, {"MD1", "3 ", "LAG-1", ":"})) << list;
            EXPECT_NE(list.find("\nTotal: 2 MIPs configured\n"), std::string::npos) << list;
        }
        struct Refused {
            const char *line;
            uint32_t code;
            const char *out;
        } const refused[] = {
            {"show-mips-list md-level 5", 2009, ""},
            {"show-mips-list md-name MD9", 2006, ""},
            {"show-mips-list md-level 9", 0, "Wrong Domain level[1-7]\n"},
            {"show-mips-list md-kind 3", 0, "Unknown or missing option\n"},
            {"show-mips-list md-level", 0, "Unknown or missing option\n"},
        };
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.line);
            CmdRun run = at(soam, r.line, 1);
            EXPECT_FALSE(run.ok);
            if (r.code != 0) {
                EXPECT_EQ(run.dm_errno, r.code);
            }
            EXPECT_NE(run.out.find(r.out), std::string::npos) << run.out;
        }
        EXPECT_NE(at(soam, "show-mips-list md-level --help", 1).out.find("Domain level[1-7]"), std::string::npos);
        ASSERT_TRUE(at(eth4, "mip remove 3").ok);
        ASSERT_TRUE(cmd(1, "mip remove 3", 2).ok);
        EXPECT_NE(at(soam, "show-mips-list md-level 3", 1).out.find("Total: 0 MIPs configured"), std::string::npos);

        // each change takes the port's MEP out of service OAM's lists
        struct Change {
            const char *what;
            std::vector<std::pair<std::string, std::string>> before;
            const char *before_cmd, *mep, *id;
            std::pair<std::string, std::string> change;
            const char *change_cmd;
        } const changes[] = {
            {"default VLAN", {{"type", "access"}, {"vlan", "100"}}, nullptr, "mep set 41 3 100 down", "41 ",
             {"vlan", "200"}, nullptr},
            {"type", {}, nullptr, "mep set 42 3 200 down", "42 ", {"type", "trunk"}, nullptr},
            {"allowed VLANs", {}, "set-allowed-vlans add 300", "mep set 43 3 300 down", "43 ", {}, "set-allowed-vlans remove 300"},
        };
        for (const Change &c : changes) {
            SCOPED_TRACE(c.what);
            for (auto &[param, value] : c.before)
                ASSERT_TRUE(p->set(eth4 + "/" + param, value, 2)) << param;
            // The commands a port type shows follow its type change asynchronously.
            if (c.before_cmd != nullptr) {
                CmdRun before{};
                ASSERT_TRUE(test_wait_for([&] { return (before = at(eth4, c.before_cmd)).ok; }, 60000))
                    << c.before_cmd << ": " << before.out << before.dm_errno;
            }
            CmdRun set = at(eth4, c.mep);
            ASSERT_TRUE(set.ok) << set.out << set.dm_errno;
            EXPECT_TRUE(row_with(at(soam, "show-configured-local-meps", 1).out, {c.id, "MD1"}));
            if (c.change_cmd != nullptr) {
                ASSERT_TRUE(at(eth4, c.change_cmd).ok) << c.change_cmd;
            } else {
                ASSERT_TRUE(p->set(eth4 + "/" + c.change.first, c.change.second, 2)) << c.change.first;
            }
            std::string local = at(soam, "show-configured-local-meps", 1).out;
            EXPECT_FALSE(row_with(local, {c.id, "MD1"})) << local;
            EXPECT_NE(local.find("Total: 0 local MEPs configured"), std::string::npos) << local;
        }
        ASSERT_TRUE(p->set(eth4 + "/type", "access", 2));
    }

    // Leaving: the port is disabled and out of the aggregator; the last one hides the LAG
    // and takes its alarm.
    static void leaving()
    {
        ASSERT_TRUE(cmd(1, "lag-member remove 3", 2).ok);
        EXPECT_EQ(p->get(port(3, "admin")), "disable");
        EXPECT_EQ(members("sa1"), "eth5");
        EXPECT_EQ(p->get(port(3, "lag-port")), "not-aggregated");
        EXPECT_TRUE(test_wait_for([] { return p->set_code(port(3, "type"), "access", 2) == 0; })) << "read-write again";
        ASSERT_EQ(sw("link eth5 down"), "ok");
        EXPECT_TRUE(becomes(lag(1, "lag-loss-alarm"), "raised"));
        ASSERT_TRUE(p->set(port(5, "lag-port"), "not-aggregated"));
        EXPECT_TRUE(becomes(lag(1, "lag-loss-alarm"), "cleared"));
        EXPECT_TRUE(test_wait_for([] { return !shown(1); }));
        EXPECT_EQ(sw_lag("sa1"), "") << "the aggregator went with its last member";
        ASSERT_EQ(sw("link eth5 up"), "ok");
    }
};
TestUnit *LagPort::unit = nullptr;
UnitParams *LagPort::p = nullptr;

struct Case {
    const char *name;
    void (*run)();
};

TEST_F(LagPort, MembershipRulesAndAlarms)
{
    const Case cases[] = {{"membership", membership}, {"refusals", refusals},
                          {"member and LAG settings", member_and_lag_settings}, {"alarms", alarms},
                          {"limits", limits},         {"refused join", refused_join}, {"maintenance points", maintenance_points},
                          {"leaving", leaving}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        if (HasFatalFailure())
            return;
    }
}

// Members the switch keeps over a warm and over a cold start (its saved configuration) are
// the LAG's again, with their bitmask and read-only marks.
TEST_F(LagPort, RestartsFindTheMembersAgain)
{
    // No management ports: the application applied again after a warm start keeps ports 5
    // and 6 traffic ports, which stay members.
    ASSERT_TRUE(p->set("/management/networking/number-of-ports", "0"));
    // The bridge turns the management ports into traffic ports after the set has returned;
    // the running configuration saved below is theirs only once it has.
    EXPECT_TRUE(test_wait_for([] {
        const std::string running = test_read_file(unit->path("/var/run/switchd.running"));
        for (const char *port : {"eth6", "eth7"})
            if (running.find(std::string("interface ") + port + " bridge 1 stp-disable 0 non-switching 0 ") ==
                    std::string::npos ||
                running.find(std::string("interface ") + port + " qos trust 1 ") == std::string::npos)
                return false;
        return running.find("service-policy __mgmt_pmap") == std::string::npos;
    })) << test_read_file(unit->path("/var/run/switchd.running"));
    ASSERT_EQ(sw("lag preset sa2 eth5 eth6"), "ok");
    for (bool cold : {false, true}) {
        SCOPED_TRACE(cold ? "cold" : "warm");
        // The daemons' configuration saved as imish writes it, the unsaved mark cleared: a
        // warm start keeps the switch as it runs, a cold one loads the file.
        ASSERT_TRUE(test_wait_for([] { return members("sa2") == "eth5,eth6"; }));
        test_write_file(unit->path("/etc/ZebOS.conf"), test_read_file(unit->path("/var/run/switchd.running")));
        reg({"set", "common", "10", "0x40", "0xC0"});
        restart(cold);
        EXPECT_NE(unit->log().find(cold ? "cold reset event" : "warm reset event"), std::string::npos);
        // The switching daemon's aggregator and the LAG's model are filled by the start; the
        // lists are read once they are.
        EXPECT_TRUE(test_wait_for([] { return members("sa2") == "eth5,eth6"; })) << restart_report();
        EXPECT_TRUE(test_wait_for([] { return p->get(lag(2, "lag-members-list")) == "Eth5  Eth6  "; }))
            << p->get(lag(2, "lag-members-list")) << lag_lines();
        EXPECT_NE(cmd(2, "lag-dbg-get-lag-members-bitmask").out.find("lag_members_bitmask[0X30]"), std::string::npos);
        EXPECT_TRUE(test_wait_for([] { return p->set_code(port(5, "type"), "access", 2) == 9; }));
        EXPECT_TRUE(shown(2));
        EXPECT_FALSE(shown(1));
    }
}

}  // namespace
