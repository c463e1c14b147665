// The Ethernet application on one unit started with sim/unit (board sub-type 2, protection
// mode decided), shared by the steps: the start-up that ends with the bridge-ready bit, the
// port-based VLAN maps read back from the switch chip's registers, an application change
// single pipe -> managed switch as sim-switchd saw it, and a change the switch refuses.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string APPLICATION = BRIDGE + "/actual-ethernet-application";

struct EthernetApplication : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("ethapp");
        unit->board(test_board({{"board-sub-type", "2"}}));
        ASSERT_EQ(unit->up({}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // The start's own set-up of the switch done, and the unit's protection mode decided
        // (active, alone): until then the maps of an application applied stay cleared.
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
        ASSERT_TRUE(p->becomes("/platform/mate-idu/protection-mode", "active", 90000));
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string reg(const std::vector<std::string> &args) { return switch_test_reg(unit->root, args); }
    static unsigned value(const std::string &text) { return unsigned(std::strtoul(text.c_str(), nullptr, 0)); }
    // The port-based map register of a switch port (device 16 + switch port, register 6).
    static unsigned map_of(int sw_bit) { return value(reg({"smi", "get", std::to_string(16 + sw_bit), "6"})); }
    static bool bridge_ready() { return (value(reg({"get", "common", "10"})) & 0x40u) != 0; }
    static size_t count(const std::string &text)
    {
        std::string all = unit->log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // The bridge's debug output (class 0x10000 is set on it before each restart).
    static std::string out() { return test_read_file(unit->path("/var/log/qomd.out")); }
    static size_t written()
    {
        const std::string all = out(), text = "Bridge Register Update - Write Needed";
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // qomd ends and starts again warm; the switching daemons keep running, or with
    // daemons_gone end with it (the start then finds them missing).
    static void restart_qomd(bool daemons_gone = false)
    {
        ASSERT_TRUE(p->set(BRIDGE + "/entity-debug", "0x10000", 5));
        const pid_t pid = pid_t(std::atoi(test_read_file(unit->path("/var/run/qomd.pid")).c_str()));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        ASSERT_TRUE(test_wait_for([&] { return kill(pid, 0) != 0 || test_read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos; }));
        for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond"}) {
            const std::string pid_file = "/var/run/switchd-" + std::string(d) + ".pid";
            const pid_t daemon = pid_t(std::atoi(test_read_file(unit->path(pid_file.c_str())).c_str()));
            if (daemons_gone && daemon > 0)
                kill(daemon, SIGKILL);
        }
        ASSERT_EQ(unit->up({}), 0);
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(p->set(BRIDGE + "/entity-debug", "0x10000", 5));
    }
    // The lines of the log (and of the debug output) holding one of the words: shown when a
    // step fails.
    static std::string lines_with(const std::vector<std::string> &words, bool with_debug_output)
    {
        std::string all = unit->log() + (with_debug_output ? out() : std::string()), lines;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(at, end - at);
            if (std::any_of(words.begin(), words.end(), [&](const std::string &w) { return line.find(w) != std::string::npos; }))
                lines += line + "\n";
        }
        return lines;
    }
    static std::string lag_lines() { return lines_with({"lag", "LAG"}, true); }
    // The application set again (the hook runs even for the same value); true once every
    // port has reported done and the bridge-ready bit is back.
    static bool apply(const std::string &application)
    {
        if (!p->set(APPLICATION, application, 5))
            return false;
        if (switch_test_bridge_ready(unit->root))
            return true;
        ADD_FAILURE() << "no bridge-ready bit after the change; the bridge's and ports' lines:\n"
                      << lines_with({"Bridge", "Eth_Port"}, false);
        return false;
    }
};

TestUnit *EthernetApplication::unit = nullptr;
UnitParams *EthernetApplication::p = nullptr;

// The ports configure themselves for the application at start and report done: the bridge
// sets its ready bit, and the ports' notifications no longer fail.
TEST_F(EthernetApplication, StartMapsChangeAndRefusal)
{
    {
        SCOPED_TRACE("start-up, then the first change");
        ASSERT_TRUE(apply("single-pipe"));
        EXPECT_EQ(count("ETH_PORT_configure_switch_application"), 0u) << unit->log();
        EXPECT_EQ(count("BRIDGE_inhibit_parameters(receiver"), 0u);
        EXPECT_EQ(count("BRIDGE_set_port_busy"), 0u);
        // Single pipe runs no spanning tree: its protocol and the MSTP instance are hidden.
        for (const std::string &path : {BRIDGE + "/stp-protocol", BRIDGE + "/mstp/region-name"}) {
            RequestHeader operator_level;
            operator_level.privilege = 2;
            RequestReply r;
            ASSERT_TRUE(p->client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(0)}, &r,
                                       operator_level));
            EXPECT_NE(r.retval, 0) << path;
            EXPECT_EQ(r.dm_errno, 22u) << path;
        }
    }
    {
        SCOPED_TRACE("out-of-band maps: management port eth7, wayside and protection enabled");
        // The capacity's hook makes the management policer and gives eth7 its function.
        ASSERT_TRUE(p->set("/management/networking/number-of-ports", "1"));
        std::string capacity = p->get("/management/networking/capacity");
        ASSERT_TRUE(p->set("/management/networking/capacity", capacity))
            << capacity << "\n"
            << lines_with({"unexpected", "Bridge", "Eth_Port", "Networking"}, false);
        ASSERT_EQ(p->get(BRIDGE + "/eth-port[7]/management-only"), "on");
        ASSERT_TRUE(p->set("/interfaces/wayside/admin", "enable"));
        // Bits 12..15 are the chip's own: a map write leaves them as they were. Bit 11 is
        // learning off: the port's learning (enabled) clears it.
        reg({"smi", "set", "24", "6", "0xf800"});
        ASSERT_TRUE(apply("single-pipe"));
        EXPECT_EQ(map_of(0), 0x50u) << "eth7: cpu and prot";
        EXPECT_EQ(map_of(6), 0x11u) << "cpu: eth7 and prot";
        EXPECT_EQ(map_of(8), 0xf000u | 0x626u) << "eth1: eth8, eth2, eth6, eth5, eth3; learning";
    }
    {
        SCOPED_TRACE("in-band maps: no management port, wayside disabled");
        ASSERT_TRUE(p->set(BRIDGE + "/eth-port[7]/management-only", "off", 5));
        ASSERT_TRUE(p->set("/management/networking/number-of-ports", "0"));
        ASSERT_TRUE(p->set("/interfaces/wayside/admin", "disable"));
        // The switch refusing the protection port's reserved VLAN: the type stays.
        const std::string type = BRIDGE + "/management-type";
        ASSERT_EQ(test_sim_ask(unit->path("/sim/switchd.ctl"), "status 87 -1", false), "ok");
        EXPECT_FALSE(p->set(type, "in-band", 5));
        EXPECT_EQ(p->get(type, 5), "out-of-band");
        EXPECT_GT(count("BRIDGE_configure_in_band_protection"), 0u);
        // In band through the networking settings, on VLAN 100 with management blocked
        // towards the line: the bridge follows the type; "prot" takes 4092 and VLAN 100 and
        // leaves VLAN 1; the line ports of single pipe carry every VLAN but 100 and 4092..4094.
        const std::string networking = "/management/networking";
        const std::string vlan = p->get(networking + "/vlan");
        ASSERT_TRUE(p->set(networking + "/vlan", "100"));
        auto prot_requests = [](size_t from) {
            std::vector<std::string> out;
            for (const std::string &r : switch_requests(unit->root, from))
                if (r.find(" prot ") != std::string::npos && (r.rfind("86 ", 0) == 0 || r.rfind("87 ", 0) == 0 ||
                                                               r.rfind("88 ", 0) == 0)) {
                    std::string v = switch_request_vlans(r);
                    out.push_back(v.substr(0, v.find('}') + 1));
                }
            return out;
        };
        size_t mark = switch_requests(unit->root).size();
        ASSERT_TRUE(p->set(networking + "/type", "in-band"));
        ASSERT_TRUE(p->becomes(type, "in-band")) << unit->log();
        // (The bridge sets the management VLAN again so that its subscribers run: the
        // networking VLAN's own hook configures "prot" the same way first.)
        const std::vector<std::string> in_band = prot_requests(mark);
        ASSERT_FALSE(in_band.empty());
        ASSERT_EQ(in_band.size() % 3, 0u) << ::testing::PrintToString(in_band);
        for (size_t i = 0; i < in_band.size(); i += 3)
            EXPECT_EQ(std::vector<std::string>(in_band.begin() + long(i), in_band.begin() + long(i) + 3),
                      (std::vector<std::string>{"87 prot {4092}", "86 prot {100}", "88 prot {1}"}));
        ASSERT_TRUE(p->set(networking + "/block-management-towards-line", "enable"));
        mark = switch_requests(unit->root).size();
        ASSERT_TRUE(apply("single-pipe"));
        std::vector<std::string> line_ports = switch_requests_of(switch_requests(unit->root, mark), 90);
        for (const char *port : {"eth1", "eth2", "eth3"}) {
            size_t seen = 0;
            for (const std::string &r : line_ports)
                if (r.find(std::string(" ") + port + " ") != std::string::npos) {
                    EXPECT_EQ(switch_request_vlans(r), "90 2 2 " + std::string(port) + " 1 {100,4092,4093,4094} 0");
                    ++seen;
                }
            EXPECT_GT(seen, 0u) << port;
        }
        EXPECT_EQ(map_of(6), 0x73Fu);
        for (int sw_bit : {0, 1, 2, 5, 8, 9})
            EXPECT_NE(map_of(sw_bit) & 0x8u, 0u) << "eth4 in the traffic map of switch port " << sw_bit;
        // Out of band again: "prot" leaves the management VLAN and VLAN 1, keeps 4092, takes 4094.
        ASSERT_TRUE(p->set(networking + "/block-management-towards-line", "disable"));
        mark = switch_requests(unit->root).size();
        ASSERT_TRUE(p->set(networking + "/type", "out-of-band"));
        ASSERT_TRUE(p->becomes(type, "out-of-band"));
        EXPECT_EQ(prot_requests(mark), (std::vector<std::string>{"88 prot {1,100}", "87 prot {4092}", "86 prot {4094}"}));
        ASSERT_TRUE(p->set(networking + "/vlan", vlan));
    }
    {
        SCOPED_TRACE("single pipe by port: one carrying line port, the G-MII port on 4091, six MAC overrides");
        // The switch refuses the first override: the others still go out and the change ends well.
        ASSERT_EQ(test_sim_ask(unit->path("/sim/switchd.ctl"), "status 34 -1", false), "ok");
        const size_t refused = count("smi_bridge_add_mac_prio_ovr");
        const size_t mark = switch_requests(unit->root).size();
        ASSERT_TRUE(apply("single-pipe"));
        const std::vector<std::string> sent = switch_requests(unit->root, mark);
        EXPECT_EQ(p->get(BRIDGE + "/eth-port[1]/admin"), "enable");
        EXPECT_EQ(p->get(BRIDGE + "/eth-port[2]/admin"), "disable");
        for (const char *port : {"eth1", "eth2", "eth8"}) {
            std::vector<std::string> overrides;
            for (const std::string &r : switch_requests_of(sent, 34))
                if (r.find(std::string(" ") + port + " ") != std::string::npos)
                    overrides.push_back(r);
            ASSERT_EQ(overrides.size(), 6u) << port;
            const char *const macs[] = {"0180c2000000", "0180c2000002", "0180c2000003",
                                        "0180c2000008", "0180c200000e", "01000ccccccd"};
            for (size_t i = 0; i < 6; ++i)
                EXPECT_NE(overrides[i].find(macs[i]), std::string::npos) << overrides[i];
        }
        EXPECT_EQ(count("smi_bridge_add_mac_prio_ovr"), refused + 1);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "84 4091 eth8"), sent.end()) << "G-MII default VID";
    }
    {
        SCOPED_TRACE("single pipe -> managed switch on a ready bridge");
        size_t mark = switch_requests(unit->root).size();
        ASSERT_TRUE(apply("managed-switch"));
        std::vector<std::string> sent = switch_requests(unit->root, mark);
        std::vector<std::string> ranges = switch_requests_of(sent, 105);
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_NE(ranges[0].find(" 2 4094"), std::string::npos) << ranges[0];
        EXPECT_TRUE(switch_requests_of(sent, 104).empty()) << "no VLAN range added in the managed switch";
        // The daemons' RSTP bridge (type 3) is kept; the reserved VLANs are made again with
        // their priorities.
        EXPECT_TRUE(switch_requests_of(sent, 39).empty());
        std::vector<std::string> created = switch_requests_of(sent, 76);
        ASSERT_GE(created.size(), 4u);
        EXPECT_EQ(switch_requests_of(sent, 471),
                  (std::vector<std::string>{"471 7 4092 1", "471 0 4093 1", "471 7 4094 1"}))
            << "priority, VLAN, bridge";
        // The line ports are trunks of every VLAN but the reserved ones, learning and enabled.
        for (const char *port : {"1", "2"}) {
            EXPECT_EQ(p->get(BRIDGE + "/eth-port[" + std::string(port) + "]/type"), "trunk") << port;
            EXPECT_EQ(p->get(BRIDGE + "/eth-port[" + std::string(port) + "]/learning"), "enable") << port;
            EXPECT_EQ(p->get(BRIDGE + "/eth-port[" + std::string(port) + "]/admin"), "enable") << port;
        }
        // The managed switch refuses the multi-unit LAG before any of its requests (the
        // ports' periodic reads may fall in between).
        mark = switch_requests(unit->root).size();
        EXPECT_FALSE(p->set("/platform/mate-idu/multi-unit-lag-admin", "enable"));
        for (int type : {114, 115, 495})
            EXPECT_TRUE(switch_requests_of(switch_requests(unit->root, mark), type).empty()) << type;
        // A second change between the managed and the metro switch deletes no VLAN.
        mark = switch_requests(unit->root).size();
        ASSERT_TRUE(apply("metro-switch"));
        EXPECT_TRUE(switch_requests_of(switch_requests(unit->root, mark), 105).empty());
    }
    {
        SCOPED_TRACE("the switch refuses a VLAN of the internal port during a change");
        ASSERT_EQ(test_sim_ask(unit->path("/sim/switchd.ctl"), "status 86 -1", false), "ok");
        EXPECT_FALSE(p->set(APPLICATION, "managed-switch", 5));
        EXPECT_EQ(p->get(APPLICATION, 5), "metro-switch");
        EXPECT_FALSE(bridge_ready());
        // A later change goes through; the metro switch's provider bridge becomes the
        // VLAN-aware RSTP bridge (type 4).
        const size_t mark = switch_requests(unit->root).size();
        EXPECT_TRUE(apply("managed-switch"));
        EXPECT_EQ(switch_requests_of(switch_requests(unit->root, mark), 39), (std::vector<std::string>{"39 1 0 4"}));
        EXPECT_EQ(p->get(APPLICATION, 5), "managed-switch");
    }
    {
        SCOPED_TRACE("a failing switch device: the change fails, the registers stay");
        unsigned before = map_of(8);
        reg({"failing", "/dev/smi"});
        EXPECT_FALSE(p->set(APPLICATION, "single-pipe", 5));
        reg({"working", "/dev/smi"});
        EXPECT_EQ(map_of(8), before);
        EXPECT_EQ(p->get(APPLICATION, 5), "managed-switch");
    }
    {
        SCOPED_TRACE("warm start, the bridge-ready bit set: the daemons keep their configuration");
        ASSERT_TRUE(apply("managed-switch"));
        const size_t mark = switch_requests(unit->root).size();
        restart_qomd();
        EXPECT_TRUE(test_wait_for([] { return out().find("bridge: Ready Notification Received") != std::string::npos; },
                                  60000))
            << out();
        EXPECT_EQ(out().find("restarting application"), std::string::npos);
        for (int type : {39, 76, 105})
            EXPECT_TRUE(switch_requests_of(switch_requests(unit->root, mark), type).empty()) << type;
        EXPECT_TRUE(bridge_ready());
    }
    {
        SCOPED_TRACE("warm start whose daemons are gone: started again from what they saved, a change goes through");
        // A management port, its policer attached in the switching daemons.
        ASSERT_TRUE(p->set("/management/networking/number-of-ports", "1"));
        ASSERT_TRUE(p->set("/management/networking/capacity", p->get("/management/networking/capacity")));
        ASSERT_TRUE(apply("managed-switch"));
        // The daemons' configuration saved through their shell (the write-needed bit goes
        // once the bridge sees the file rewritten), then all of them ended with qomd: the
        // start finds them missing and, the bridge-ready bit kept, starts them warm from what
        // they saved without configuring the switch again ("Configure - false").
        std::string shell;
        EXPECT_TRUE(test_wait_for(
            [&] {
                test_run({unit->path("/usr/local/sbin/imish")}, &shell, {}, "enable\nwrite\n");
                return (value(reg({"get", "common", "10"})) & 0xC0u) == 0x40u;
            },
            60000))
            << shell;
        EXPECT_NE(test_read_file(unit->path("/etc/ZebOS.conf")).find("interface eth7 service-policy __mgmt_pmap\n"),
                  std::string::npos)
            << test_read_file(unit->path("/etc/ZebOS.conf"));
        restart_qomd(true);
        EXPECT_TRUE(test_wait_for([] { return out().find("bridge: Ready Notification Received") != std::string::npos; },
                                  60000))
            << out();
        EXPECT_NE(out().find("Starting ZebOS - Warm"), std::string::npos) << out();
        EXPECT_NE(out().find("Configure - false"), std::string::npos) << out();
        EXPECT_NE(switch_test_ctl(unit->root, "state").find("policy=__mgmt_pmap "), std::string::npos);
        // The management port keeps its policer: the change reaches every port and the
        // bridge-ready bit comes back.
        ASSERT_TRUE(apply("managed-switch"));
        ASSERT_TRUE(p->set(BRIDGE + "/eth-port[7]/management-only", "off", 5));
        ASSERT_TRUE(p->set("/management/networking/number-of-ports", "0"));
    }
    {
        SCOPED_TRACE("warm start with a cold decision: the application applied again, twice unsaved-neutral");
        // A bridge-ready bit lost over the restart: the daemons are configured afresh.
        reg({"set", "common", "10", "0", "0xC0"});
        restart_qomd();
        EXPECT_TRUE(test_wait_for(
            [] { return out().find("All Ports & Bridge are ready, restarting application") != std::string::npos; }, 60000))
            << out();
        EXPECT_TRUE(switch_test_bridge_ready(unit->root));
        // Init takes the configured application ("ethernet-application"), single pipe here.
        EXPECT_NE(out().find("Single Pipe, Global Configuration - Skip"), std::string::npos)
            << "checked against the saved file";
        EXPECT_EQ(written(), 0u) << "the re-application marks nothing unsaved";
        ASSERT_TRUE(apply("single-pipe"));
        EXPECT_EQ(written(), 0u) << "nor does the change after it";
        ASSERT_TRUE(apply("single-pipe"));
        EXPECT_EQ(written(), 1u) << "the third one does";
    }
    {
        SCOPED_TRACE("the multi-unit LAG with the mate unit, built and undone in single pipe (last: port 2 ends hidden)");
        const std::string MULTI_UNIT_LAG = "/platform/mate-idu/multi-unit-lag-admin";
        const std::string conf = unit->path("/etc/ZebOS.conf");
        size_t mark = switch_requests(unit->root).size();
        ASSERT_TRUE(p->set(MULTI_UNIT_LAG, "enable"));
        std::vector<std::string> sent = switch_requests(unit->root, mark);
        EXPECT_EQ(switch_requests_of(sent, 115), (std::vector<std::string>{"115 1"}));
        EXPECT_EQ(switch_requests_of(sent, 114), (std::vector<std::string>{"114 eth1 1", "114 eth2 0"}));
        // Port 1's traffic mirrored onto port 2 (source first on the wire).
        EXPECT_EQ(switch_requests_of(sent, 495), (std::vector<std::string>{"495 eth1 eth2 2"}));
        // Both ports join LAG 1: port 2's "type" and "vlan" (trunk and 1 from the managed
        // switch before, hidden in single pipe) are not compared with LAG 1's there.
        for (const char *port : {"1", "2"})
            EXPECT_EQ(p->get(BRIDGE + "/eth-port[" + std::string(port) + "]/lag-port"), "group-1")
                << port << "\n" << lag_lines();
        std::string state = switch_test_ctl(unit->root, "state");
        for (const char *line : {"mulag 1\n", "trunk-mask eth1 1\n", "trunk-mask eth2 0\n",
                                 "mirror eth2 source=eth1 direction=2\n", "lag sa1 members=eth1,eth2 "})
            EXPECT_NE(state.find(line), std::string::npos) << line << state;
        EXPECT_NE(state.find(" 7=2"), std::string::npos) << "LACP discarded\n" << state;
        // The daemons' configuration was saved through their shell.
        EXPECT_TRUE(test_wait_for([&] { return test_read_file(conf).find("mirror eth2 eth1 2\n") != std::string::npos; }))
            << test_read_file(conf);
        // On this active unit port 2's carrier is not port 1's: neither the daemon's LOC report
        // of eth2 nor port 2's own LOC alarm shuts port 1 (only a standby unit's port 1
        // follows port 2).
        const std::string shut = "bridge: Port 1 PHY override - Shutdown, Received 0x40";
        ASSERT_EQ(switch_test_ctl(unit->root, "alarm nsm 19 8=" + switch_test_record("eth2", 24, "00000001")), "ok");
        EXPECT_TRUE(test_wait_for([] { return out().find("bridge: Interrupt - LOC raised (Port 2)") != std::string::npos; },
                                  60000));
        // Port 2 takes port 1's optical connector: its carrier is the SFP's RX-LOC bit
        // (ethernet register 27, bit 6).
        const std::string loc_alarm = BRIDGE + "/eth-port[2]/gbe-loc-alarm";
        reg({"set", "ethernet", "27", "0x40", "0x40"});
        EXPECT_TRUE(test_wait_for([&] { return p->get(loc_alarm, 5) == "raised"; }, 60000)) << p->get(loc_alarm, 5);
        reg({"set", "ethernet", "27", "0", "0x40"});
        EXPECT_TRUE(test_wait_for([&] { return p->get(loc_alarm, 5) == "cleared"; }, 60000));
        EXPECT_EQ(out().find(shut), std::string::npos) << out();

        mark = switch_requests(unit->root).size();
        ASSERT_TRUE(p->set(MULTI_UNIT_LAG, "disable"));
        sent = switch_requests(unit->root, mark);
        EXPECT_EQ(switch_requests_of(sent, 115), (std::vector<std::string>{"115 0"}));
        EXPECT_EQ(switch_requests_of(sent, 496).size(), 1u);
        EXPECT_EQ(switch_requests_of(sent, 64), (std::vector<std::string>{"64 eth1", "64 eth2"}));
        for (const char *port : {"1", "2"})
            EXPECT_EQ(p->get(BRIDGE + "/eth-port[" + std::string(port) + "]/lag-port"), "not-aggregated") << port;
        state = switch_test_ctl(unit->root, "state");
        EXPECT_EQ(state.find("lag sa1"), std::string::npos) << state;
        EXPECT_EQ(state.find("mirror eth2"), std::string::npos) << state;
        EXPECT_NE(state.find(" 7=1"), std::string::npos) << "LACP tunnelled again\n" << state;
    }
}

}  // namespace
