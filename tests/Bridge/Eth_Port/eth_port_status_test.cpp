// The Ethernet ports' status and link settings on one unit started with sim/unit (time
// scale 0.1, board sub-type 2, board id 2), shared by the cases: the tick's poll of the SFP
// cage, the copper link and the switch's port-based map into alarms, traps and LOC
// messages; the refusals of the link settings; auto-negotiation, the connector of port 1
// and management-only on port 6 as they reach the switch, the FPGA and the LEDs; a refused
// switch request that ends one port's tick only.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string PORT = "/interfaces/ethernet/bridge/eth-port";

std::string port(int n, const std::string &param) { return PORT + "[" + std::to_string(n) + "]/" + param; }

struct EthPortStatus : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("ethstat");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // The start's own set-up of the switch ends with the bridge-ready bit; the ports poll
        // only from then on.
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string reg(const std::vector<std::string> &args) { return switch_test_reg(unit->root, args); }
    // A port's single-colour LED as its last request left it: the unit's colour LEDs share
    // the simulated LED numbers, so the LED file's digit may be theirs.
    static std::string port_led(int led)
    {
        std::string log = test_read_file(unit->path("/sim/led.log")), last = "never-set";
        std::string key = " " + std::to_string(led) + " single-";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            last = log.substr(at + key.size(), log.find('\n', at) - at - key.size());
        return last + "\n";
    }
    static unsigned value(const std::string &text) { return unsigned(std::strtoul(text.c_str(), nullptr, 0)); }
    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    // The switch's state line of an interface.
    static std::string sw_port(const std::string &name)
    {
        std::string state = sw("state");
        size_t at = state.find("port " + name + " ");
        return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
    }
    static std::string out() { return unit->log() + test_read_file(unit->path("/var/log/qomd.out")); }
    static size_t count(const std::string &text)
    {
        std::string all = out();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    static bool logs(const std::string &text, size_t more_than = 0)
    {
        return test_wait_for([&] { return count(text) > more_than; });
    }
    static bool becomes(const std::string &path, const std::string &v) { return p->becomes(path, v, 20000); }

    // An optical port without its SFP module: the cage's missing bit raises gbe-sfp-alarm and
    // masks the TX-fault and LOC alarms under it; disabled, the port shows no SFP alarm and
    // its link counts down.
    static void sfp_cage()
    {
        ASSERT_EQ(p->get(port(1, "connector-type")), "optical-sfp");
        reg({"set", "ethernet", "10", "0xE0", "0xE0"});
        EXPECT_TRUE(becomes(port(1, "gbe-sfp-alarm"), "raised"));
        // the port's number is the alarm's text
        EXPECT_NE(unit->shell("cd " + PORT + "[1]\ninfo gbe-sfp-alarm\n")
                      .find("send_text:GbE port 1 SFP module missing\n"),
                  std::string::npos);
        // TX fault and LOC are set too: masked under the missing module, they show nothing.
        EXPECT_EQ(p->get(port(1, "gbe-sfp-tx-alarm")), "cleared");
        EXPECT_EQ(p->get(port(1, "gbe-loc-alarm")), "cleared");
        EXPECT_EQ(p->get(port(1, "eth-sfp-alarm")), "cleared");

        ASSERT_TRUE(p->set(port(1, "admin"), "disable"));
        EXPECT_TRUE(becomes(port(1, "gbe-sfp-alarm"), "cleared"));
        EXPECT_TRUE(becomes(port(1, "std-trap-link-down"), "raised"));
        EXPECT_NE(sw_port("eth1").find(" flags=0 "), std::string::npos) << sw_port("eth1");
        EXPECT_EQ(value(reg({"get", "fpga_xc", "170"})) & 3u, 0u) << "the SFP line LED is off";

        reg({"set", "ethernet", "10", "0", "0xE0"});
        ASSERT_TRUE(p->set(port(1, "admin"), "enable"));
        EXPECT_EQ(value(reg({"get", "fpga_xc", "170"})) & 3u, 2u) << "the SFP line LED shows an SFP";
    }

    // A copper port whose link changed has LOC for one tick; port 3 tells the consecutive
    // actions (the far end sees a local port LOC), port 4 only raises its own alarm. A port the
    // switch has cut off (port-based map 0) counts as down without LOC.
    static void copper_link()
    {
        ASSERT_TRUE(p->set(port(3, "entity-debug"), "0x80000", 5));
        ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
        ASSERT_TRUE(p->set(port(4, "admin"), "enable"));
        EXPECT_TRUE(becomes(port(3, "std-trap-link-up"), "raised"))
            << sw_port("eth3") << "\nthe chip's port-based map of eth3: " << reg({"smi", "get", "21", "6"});
        EXPECT_TRUE(becomes(port(3, "eth-loc-alarm"), "cleared"));
        EXPECT_TRUE(becomes(port(4, "eth-loc-alarm"), "cleared"));

        // An enabled copper port with its link up costs the switch two requests a tick: its
        // flags and its link-change indication, nothing else.
        size_t mark = switch_requests(unit->root).size();
        std::vector<std::string> polled;
        EXPECT_TRUE(test_wait_for([&] {
            polled.clear();
            for (const std::string &r : switch_requests(unit->root, mark))
                if (r.find(" eth3") != std::string::npos)
                    polled.push_back(r);
            return switch_requests_of(polled, 21).size() >= 5;
        }));
        size_t flags = switch_requests_of(polled, 50).size(), changes = switch_requests_of(polled, 21).size();
        // The window may cut one tick's pair.
        EXPECT_GE(changes, 4u);
        EXPECT_LE(changes, flags + 1);
        EXPECT_LE(flags, changes + 1) << "one flags request per link-change read";
        // Besides them only the port's periodic samples: the utilisation PM's statistics
        // read (every ten ticks), the LLDP neighbour check's requests (every thirty), and the
        // interface-index read (69) of the XML interface's module index, rebuilt with each
        // report file it writes.
        size_t samples = 0;
        for (const std::string &r : polled) {
            const int type = std::atoi(r.c_str());
            samples += type == 22 || type == 69 || (type >= 300 && type < 400) ? 1 : 0;
        }
        std::string seen;
        for (const std::string &r : polled)
            seen += r + "\n";
        EXPECT_EQ(polled.size(), flags + changes + samples) << seen;

        size_t posted = count("bridge: Local raised 0x1");
        size_t raised = count("eth-port[3]: Alarm Interrupt - LOC raised");
        ASSERT_EQ(sw("link eth3 flap"), "ok");
        EXPECT_TRUE(logs("eth-port[3]: Alarm Interrupt - LOC raised", raised));
        EXPECT_TRUE(logs("bridge: Local raised 0x1", posted));
        EXPECT_TRUE(logs("eth-port[3]: Alarm Interrupt - LOC cleared"));
        EXPECT_TRUE(becomes(port(3, "eth-loc-alarm"), "cleared"));

        posted = count("bridge: Local raised 0x1");
        ASSERT_EQ(sw("link eth4 down"), "ok");
        EXPECT_TRUE(becomes(port(4, "eth-loc-alarm"), "raised"));
        EXPECT_TRUE(becomes(port(4, "std-trap-link-down"), "raised"));
        ASSERT_EQ(sw("link eth4 up"), "ok");
        EXPECT_TRUE(becomes(port(4, "eth-loc-alarm"), "cleared"));
        EXPECT_EQ(count("bridge: Local raised 0x1"), posted) << "port 4 posts no LOC message";

        reg({"smi", "set", "21", "6", "0"});
        EXPECT_TRUE(becomes(port(3, "std-trap-link-down"), "raised"));
        EXPECT_EQ(p->get(port(3, "eth-loc-alarm")), "cleared");
        reg({"smi", "set", "21", "6", "0x7ff"});
        EXPECT_TRUE(becomes(port(3, "std-trap-link-up"), "raised"));

        for (int n : {3, 4})
            ASSERT_TRUE(p->set(port(n, "admin"), "disable"));
    }

    // Settings the ports refuse, by who asks and what the port is.
    static void refusals()
    {
        struct Case {
            int port;
            const char *param, *value;
            uint32_t privilege;
            bool done;
        } const cases[] = {
            {1, "duplex", "half-duplex", 4, false},
            {3, "ethernet-rate", "1000mbps", 4, false},
            {8, "admin", "disable", 2, false},
            {1, "connector-type", "optical-100basefx-sfp", 4, false},
            {1, "auto-negotiation", "on", 4, true},
            {1, "auto-negotiation", "off", 4, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.port) + " " + c.param + " " + c.value);
            EXPECT_EQ(p->set_code(port(c.port, c.param), c.value, c.privilege) == 0, c.done);
        }
        for (int n = 1; n <= 8; ++n)
            EXPECT_NE(p->set_code(port(n, "protection-only"), "on"), 0);
        // A power-down the switch refuses is logged and the set goes through; the setting
        // reads the switch's own state.
        ASSERT_EQ(p->get(port(1, "phy-shutdown"), 5), "off");
        ASSERT_EQ(sw("link eth1 refuse 60"), "ok");
        const size_t refused = count("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE)");
        EXPECT_EQ(p->set_code(port(1, "phy-shutdown"), "on", 5), 0);
        EXPECT_TRUE(logs("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE)", refused));
        EXPECT_EQ(p->get(port(1, "phy-shutdown"), 5), "off");
        // A technician may take the radio port down; it comes back up.
        EXPECT_EQ(p->set_code(port(8, "admin"), "disable"), 0);
        EXPECT_EQ(p->set_code(port(8, "admin"), "enable"), 0);
        EXPECT_NE(sw_port("eth8").find(" flags=1 "), std::string::npos) << sw_port("eth8");
    }

    // Auto-negotiation on makes duplex and rate read-only; off forces full duplex and the
    // port's natural rate in the switch.
    static void auto_negotiation()
    {
        ASSERT_TRUE(p->set(port(3, "auto-negotiation"), "on"));
        EXPECT_NE(sw_port("eth3").find(" duplex=2 "), std::string::npos) << sw_port("eth3");
        EXPECT_NE(p->set_code(port(3, "duplex"), "half-duplex", 2), 0);
        EXPECT_NE(p->set_code(port(3, "ethernet-rate"), "10mbps", 2), 0);
        EXPECT_EQ(p->get(port(3, "ethernet-rate")), "100mbps") << "the rate the link came up with";
        ASSERT_TRUE(p->set(port(3, "auto-negotiation"), "off"));
        std::string line = sw_port("eth3");
        EXPECT_NE(line.find(" duplex=1 "), std::string::npos) << line;
        EXPECT_NE(line.find(" bandwidth=100000000 "), std::string::npos) << line;
        EXPECT_EQ(p->set_code(port(3, "duplex"), "half-duplex", 2), 0);
        EXPECT_NE(sw_port("eth3").find(" duplex=0 "), std::string::npos) << sw_port("eth3");
        EXPECT_EQ(p->get(port(3, "duplex")), "half-duplex");
        EXPECT_EQ(p->set_code(port(3, "duplex"), "full-duplex", 2), 0);

        ASSERT_TRUE(p->set(port(1, "auto-negotiation"), "on"));
        ASSERT_TRUE(p->set(port(1, "auto-negotiation"), "on"));
        EXPECT_EQ(sw_port("eth1").find(" renegotiations=0"), std::string::npos) << sw_port("eth1");
        ASSERT_TRUE(p->set(port(1, "auto-negotiation"), "off"));
        line = sw_port("eth1");
        EXPECT_NE(line.find(" duplex=1 "), std::string::npos) << line;
        EXPECT_NE(line.find(" bandwidth=1000000000 "), std::string::npos) << line;
    }

    // Port 1 as RJ-45: the switch's connector, the functionality LED green, the SFP line LED
    // and TX mute upon RX LOC hidden; back to the SFP cage: gray, and the setting visible.
    static void connector()
    {
        // A muted SFP port of a stand-alone unit (ports 1 and 2 muted) shows its TX mute, and
        // clears it unmuted; on RJ-45 the same mute bit raises nothing, while a loss of the
        // copper link shows, and clears with the link.
        const std::string mute = reg({"get", "ethernet", "16"});
        reg({"set", "ethernet", "16", "3", "3"});
        EXPECT_TRUE(becomes(port(1, "gbe-tx-mute-alarm"), "raised"));
        reg({"set", "ethernet", "16", "0", "3"});
        EXPECT_TRUE(becomes(port(1, "gbe-tx-mute-alarm"), "cleared"));
        reg({"set", "ethernet", "16", "3", "3"});
        EXPECT_TRUE(becomes(port(1, "gbe-tx-mute-alarm"), "raised"));
        ASSERT_TRUE(p->set(port(1, "connector-type"), "rj-45"));
        EXPECT_TRUE(becomes(port(1, "gbe-tx-mute-alarm"), "cleared"));
        EXPECT_EQ(p->get(port(1, "eth-tx-mute-alarm")), "cleared");
        reg({"set", "ethernet", "16", std::to_string(value(mute) & 3u), "3"});
        ASSERT_EQ(sw("link eth1 down"), "ok");
        EXPECT_TRUE(becomes(port(1, "gbe-loc-alarm"), "raised"));
        ASSERT_EQ(sw("link eth1 up"), "ok");
        EXPECT_TRUE(becomes(port(1, "gbe-loc-alarm"), "cleared"));
        EXPECT_NE(sw_port("eth1").find(" connector=2 "), std::string::npos) << sw_port("eth1");
        EXPECT_EQ(port_led(0), "on\n") << "green";
        EXPECT_EQ(value(reg({"get", "fpga_xc", "170"})) & 3u, 1u);
        EXPECT_EQ(p->set_code(port(1, "tx-mute-upon-rx-loc"), "on", 2), 22);
        EXPECT_EQ(p->get(port(1, "actual-ethernet-rate")), "1000mbps");

        ASSERT_TRUE(p->set(port(1, "connector-type"), "optical-sfp"));
        EXPECT_NE(sw_port("eth1").find(" connector=0 "), std::string::npos) << sw_port("eth1");
        EXPECT_EQ(port_led(0), "off\n") << "gray";
        EXPECT_EQ(value(reg({"get", "fpga_xc", "170"})) & 3u, 2u);
        EXPECT_EQ(p->set_code(port(1, "tx-mute-upon-rx-loc"), "off", 2), 0);
    }

    // Port 6 given the management function by the count of management ports (one, then the
    // default two): its traffic settings are hidden, and so is its management VLAN while
    // management is out of band. In band the VLAN reaches the switch, and a change marks the
    // switch configuration unsaved.
    static void management_only()
    {
        const std::string ports = "/management/networking/number-of-ports";
        ASSERT_TRUE(p->set(ports, "1"));
        ASSERT_TRUE(becomes(port(6, "management-only"), "off"));
        ASSERT_TRUE(p->set(ports, "2"));
        ASSERT_TRUE(becomes(port(6, "management-only"), "on"));
        EXPECT_TRUE(becomes(port(6, "functionality-led"), "green"));
        EXPECT_EQ(p->set_code(port(6, "duplex"), "full-duplex", 2), 22);
        EXPECT_EQ(p->set_code(port(6, "vlan"), "5", 2), 22);
        EXPECT_EQ(p->set_code(port(6, "management-vlan"), "7", 5), 22) << "out of band";
        // In band takes the switch's reserved VLANs (the protection port's 4092): the
        // application is applied first, as a change of it would, and ends with the ready bit.
        const std::string application = "/interfaces/ethernet/bridge/actual-ethernet-application";
        ASSERT_TRUE(p->set(application, p->get(application, 5), 5));
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
        const std::string type = "/interfaces/ethernet/bridge/management-type";
        ASSERT_TRUE(p->set(type, "in-band", 5)) << unit->log();
        reg({"set", "common", "10", "0", "0x80"});
        // The port opens the setting and then sets it to the management VLAN itself (its
        // part of the type change, run on the port's own thread): set again until 7 holds.
        EXPECT_TRUE(test_wait_for([] {
            return p->set_code(port(6, "management-vlan"), "7", 5) == 0 &&
                   sw_port("eth6").find(" default-vid=7 ") != std::string::npos &&
                   p->get(port(6, "management-vlan")) == "7";
        }, 60000)) << sw_port("eth6");
        EXPECT_EQ(value(reg({"get", "common", "10"})) & 0x80u, 0x80u);

        // Back to traffic (in single-pipe the port then leaves service): the setting is closed.
        ASSERT_TRUE(p->set(port(6, "management-only"), "off", 5));
        EXPECT_NE(p->set_code(port(6, "management-vlan"), "8", 5), 0);
        EXPECT_EQ(sw_port("eth6").find(" default-vid=8 "), std::string::npos) << sw_port("eth6");
        ASSERT_TRUE(p->set(type, "out-of-band", 5));
    }

    // The switch refuses one flags request of eth3: that port's tick ends with the logged call,
    // the next tick polls it again, the other ports and the unit's service go on.
    static void refused_request()
    {
        ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
        ASSERT_TRUE(becomes(port(3, "std-trap-link-up"), "raised"));
        size_t failed = count("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags) - returned unexpected value");
        size_t before = switch_requests_of(switch_requests(unit->root), 50).size();
        ASSERT_EQ(sw("link eth3 refuse 50"), "ok");
        EXPECT_TRUE(logs("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags) - returned unexpected value", failed));
        ASSERT_EQ(sw("link eth3 down"), "ok");
        EXPECT_TRUE(becomes(port(3, "eth-loc-alarm"), "raised")) << "polled again on the next tick";
        EXPECT_GT(switch_requests_of(switch_requests(unit->root), 50).size(), before + 1);
        EXPECT_EQ(p->get(port(4, "admin")), "disable");
        ASSERT_EQ(sw("link eth3 up"), "ok");
        ASSERT_TRUE(p->set(port(3, "admin"), "disable"));
    }
};
TestUnit *EthPortStatus::unit = nullptr;
UnitParams *EthPortStatus::p = nullptr;

struct Case {
    const char *name;
    void (*run)();
};

// One unit serves every case (each starts a unit of its own under ctest): the cases run in
// two groups, each restoring what it changed.
TEST_F(EthPortStatus, PortStatusPolling)
{
    const Case cases[] = {{"sfp cage", sfp_cage}, {"copper link", copper_link}, {"refused request", refused_request}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST_F(EthPortStatus, LinkAndSpecialFunctionSettings)
{
    const Case cases[] = {{"refusals", refusals},
                          {"auto-negotiation", auto_negotiation},
                          {"connector", connector},
                          {"management-only", management_only}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
