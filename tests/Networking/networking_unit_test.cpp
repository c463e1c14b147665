// Management networking on real units. A unit with a network of its own (sim/unit up
// --netns) puts its addresses, routes, MTU and firewall on its own eth1, read here through
// nsenter, while the host's stay as they were; the firewall script gets its 18 items and
// reruns when a source changes (SNMP disabled: its port closed); the debug commands run the unit's iptables from the user's
// shell. An extension board of a shelf (slot 4) takes its link-local address, runs no
// firewall and closes every networking setting.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string NET = "/management/networking/";
const std::string IP = "/management/networking/ip-address/";
const std::string RADIUS = "/management/mng-services/radius/";

std::string host_state()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string out;
    test_run({"ip", "-4", "-o", "addr"}, &out);
    return std::string(name) + "\n" + out;
}

// A suite's one unit and its request client go together.
void drop_suite(TestUnit *&unit, UnitParams *&p)
{
    delete p;
    p = nullptr;
    delete unit;
    unit = nullptr;
}

struct NetnsUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static std::string host_before;

    static void SetUpTestSuite()
    {
        host_before = host_state();
        unit = new TestUnit("netns");
        std::string out;
        int rc = test_run({test_source_dir() + "/sim/unit", "up", "--netns", unit->root}, &out,
                          {"QOMD_BUILD_DIR=" + test_build_dir()});
        ASSERT_EQ(rc, 0) << out;
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
    }
    static void TearDownTestSuite() { drop_suite(unit, p); }

    // A program run in the unit's network (and host-name) namespace.
    static std::string in_unit(const std::vector<std::string> &argv)
    {
        std::string pid = test_words(test_read_file(unit->path("/var/run/qomd.pid"))).at(0), out;
        std::vector<std::string> all{"nsenter", "--net=/proc/" + pid + "/ns/net", "--uts=/proc/" + pid + "/ns/uts"};
        all.insert(all.end(), argv.begin(), argv.end());
        test_run(all, &out);
        return out;
    }
    static std::string runs() { return test_read_file(unit->path("/var/log/firewall_runs")); }
    // Typed at the shell's prompt: a script ignores the lines the daemon asks the shell to run.
    static std::string shell(const std::string &line)
    {
        std::string out;
        test_run({test_build_dir() + "/src/vrexsh", "-l"}, &out, {"QOMD_ROOT=" + unit->root, "TZ=UTC"},
                 "cd /management/networking\n" + line + "\nexit\n");
        return out;
    }
};
TestUnit *NetnsUnit::unit = nullptr;
UnitParams *NetnsUnit::p = nullptr;
std::string NetnsUnit::host_before;

TEST_F(NetnsUnit, AddressesRoutesAndMtuReachTheUnitsOwnInterfaceOnly)
{
    ASSERT_TRUE(p->set(IP + "subnet-mask", "255.255.255.0"));
    ASSERT_TRUE(p->set(IP + "ip-address", "10.0.0.2"));
    EXPECT_NE(in_unit({"ip", "-4", "addr", "show", "eth1"}).find("inet 10.0.0.2/24"), std::string::npos);

    // A new gateway replaces the old route; none leaves no default route.
    ASSERT_TRUE(p->set(IP + "default-gateway", "10.0.0.1"));
    ASSERT_TRUE(p->set(IP + "default-gateway", "10.0.0.9"));
    std::string routes = in_unit({"ip", "route"});
    EXPECT_NE(routes.find("default via 10.0.0.9"), std::string::npos) << routes;
    EXPECT_EQ(routes.find("10.0.0.1"), std::string::npos) << routes;
    // A new address keeps the gateway: the route is put back after the interface changed.
    ASSERT_TRUE(p->set(IP + "ip-address", "10.0.0.3"));
    routes = in_unit({"ip", "route"});
    EXPECT_NE(routes.find("default via 10.0.0.9"), std::string::npos) << routes;
    ASSERT_TRUE(p->set(IP + "default-gateway", "0.0.0.0"));
    EXPECT_EQ(in_unit({"ip", "route"}).find("default"), std::string::npos);

    ASSERT_TRUE(p->set(NET + "management-mtu", "1400"));
    EXPECT_NE(in_unit({"ip", "link", "show", "eth1"}).find("mtu 1400"), std::string::npos);
    EXPECT_EQ(p->get(NET + "management-mtu"), "1400");

    // The shelf's internal network is not a management address.
    EXPECT_FALSE(p->set(IP + "ip-address", "192.0.2.7"));
    EXPECT_EQ(p->get(IP + "ip-address"), "10.0.0.3");

    // The unit's hardware address is its own eth1's.
    std::string mac = p->get(IP + "hw-address");
    std::string link = in_unit({"ip", "link", "show", "eth1"});
    for (char &c : mac)
        c = char(tolower(c));
    EXPECT_NE(link.find("link/ether " + mac), std::string::npos) << mac << "\n" << link;

    // The product name is the unit's host name, a blank and all.
    ASSERT_TRUE(p->set("/platform/inventory/product-name", "Link A"));
    EXPECT_TRUE(test_wait_for([] { return in_unit({"hostname"}) == "Link A\n"; })) << in_unit({"hostname"});

    EXPECT_EQ(host_state(), host_before);
}

// The kernel's forwarding settings are the unit's network's: set there, never the machine's,
// and not recorded as machine commands.
TEST_F(NetnsUnit, ForwardingIsSetInTheUnitsOwnNetwork)
{
    const std::string forward = "/proc/sys/net/ipv4/ip_forward";
    std::string machine_forward = test_read_file(forward);
    EXPECT_EQ(in_unit({"cat", forward}), "1\n");
    std::string udp = in_unit({"cat", "/proc/sys/net/netfilter/nf_conntrack_udp_timeout"});
    if (!udp.empty()) {
        EXPECT_EQ(udp, "0\n");
    }
    EXPECT_EQ(test_read_file(forward), machine_forward);
    EXPECT_EQ(test_read_file(unit->path("/var/log/machine_commands")).find("sysctl"), std::string::npos);
    EXPECT_NE(access(unit->path(forward.c_str()).c_str(), F_OK), 0);
}

TEST_F(NetnsUnit, TheFirewallGetsEveryItemAndRerunsOnAChange)
{
    ASSERT_TRUE(test_wait_for([] { return !runs().empty(); }));
    std::vector<std::string> w = test_words(test_last_line(runs()));
    ASSERT_EQ(w.size(), 17u) << runs();  // the script's path is the 18th
    EXPECT_EQ(w[0], "iptables_config");
    EXPECT_EQ(w[4], "2446");  // position 6
    EXPECT_EQ(w[11], "0");    // position 13
    if (p->get("/radio/rfu/rfu-debug-port-admin") == "-") {
        EXPECT_EQ(w[12], "3");  // position 14
        EXPECT_EQ(w[14], "3");  // position 16
    }
    EXPECT_EQ(w[15], "3");  // RADIUS disabled
    EXPECT_EQ(w[16], "1812");

    ASSERT_TRUE(p->set(RADIUS + "radius-admin", "enable", 5));
    ASSERT_TRUE(p->set(RADIUS + "server-port", "1815", 5));
    ASSERT_TRUE(test_wait_for([] {
        std::vector<std::string> l = test_words(test_last_line(runs()));
        return l.size() == 17 && l[15] == "2" && l[16] == "1815";
    })) << runs();
    // The run is recorded as it starts; its rules follow.
    EXPECT_TRUE(test_wait_for(
        [] { return in_unit({"iptables", "-nL", "INPUT"}).find("udp spt:1815") != std::string::npos; }))
        << in_unit({"iptables", "-nL", "INPUT"});

    // SNMP disabled: the rerun has 3 at position 7 and the agent's port is no longer open on
    // eth1, whose chain ends in a drop.
    EXPECT_EQ(w[5], "2");
    EXPECT_TRUE(test_wait_for(
        [] { return in_unit({"iptables", "-S", "INPUT"}).find("-p udp -m udp --dport 161 -j ACCEPT") != std::string::npos; }))
        << in_unit({"iptables", "-S", "INPUT"});
    ASSERT_TRUE(p->set("/management/mng-protocols/snmp/admin", "disable", 5));
    ASSERT_TRUE(test_wait_for([] {
        std::vector<std::string> l = test_words(test_last_line(runs()));
        return l.size() == 17 && l[5] == "3";
    })) << runs();
    std::string rules;
    EXPECT_TRUE(test_wait_for([&] {
        rules = in_unit({"iptables", "-S", "INPUT"});
        return rules.find("--dport 161") == std::string::npos && rules.find("-i eth1 -j DROP") != std::string::npos;
    })) << rules;

    // The debug commands run the unit's iptables from the user's shell (the start's last
    // reruns may still be rebuilding the table: the show is asked again until it is whole).
    std::string shown;
    EXPECT_TRUE(test_wait_for([&] {
        shown = shell("iptables-dbg-filter-tbl-config-show");
        return shown.find("udp spt:1815") != std::string::npos;
    })) << shown;
    // A rerun still under way may put rules back: flush until the table stays empty.
    ASSERT_TRUE(test_wait_for([] {
        shell("iptables-dbg-config-flush");
        return in_unit({"iptables", "-S", "INPUT"}) == "-P INPUT ACCEPT\n";
    }));
    shell("iptables-dbg-filter-tbl-input-chain-log start");
    EXPECT_NE(in_unit({"iptables", "-S", "INPUT"}).find("--log-prefix \"iptables firewall: \""), std::string::npos);
    shell("iptables-dbg-filter-tbl-input-chain-log stop");
    EXPECT_EQ(in_unit({"iptables", "-S", "INPUT"}).find("-j LOG"), std::string::npos);
    EXPECT_EQ(host_state(), host_before);
}

// Slot 4 of a shelf: an extension board, whose unit root records its interface programs.
struct ExtensionUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static void SetUpTestSuite()
    {
        unit = new TestUnit("netext");
        std::string board = test_read_file(test_source_dir() + "/sim/board");
        size_t at = board.find("\nslotid ");
        ASSERT_NE(at, std::string::npos);
        unit->board(board.substr(0, at) + "\nslotid 22\n");
        ASSERT_EQ(unit->up(), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
    }
    static void TearDownTestSuite() { drop_suite(unit, p); }
};
TestUnit *ExtensionUnit::unit = nullptr;
UnitParams *ExtensionUnit::p = nullptr;

TEST_F(ExtensionUnit, TakesItsLinkLocalAddressRunsNoFirewallAndClosesTheSettings)
{
    EXPECT_EQ(p->get(IP + "ip-address"), "169.254.0.4");
    EXPECT_EQ(p->get(IP + "subnet-mask"), "255.255.255.0");
    EXPECT_EQ(p->get(IP + "internal-ip-address", 5), "192.0.2.4");
    std::string cmds = test_read_file(unit->path("/var/log/machine_commands"));
    EXPECT_NE(cmds.find("ifconfig\teth1\t169.254.0.4\tnetmask\t255.255.255.0\tup"), std::string::npos) << cmds;
    EXPECT_NE(cmds.find("ifconfig\teth0\t192.0.2.4\tnetmask\t255.255.255.0\tup"), std::string::npos) << cmds;
    EXPECT_NE(cmds.find("ifconfig\teth0\thw\tether\t02:51:C7:00:00:04"), std::string::npos) << cmds;
    EXPECT_EQ(test_read_file(unit->path("/var/log/firewall_runs")), "");
    // Closed to every user (privilege 4 is the unit's own, which inhibits do not stop).
    const char *const closed[] = {"number-of-ports", "type", "vlan", "management-mtu", "duplex"};
    ASSERT_TRUE(test_wait_for([] { return p->get(NET + "number-of-ports", 3) == "-"; }));
    for (const char *name : closed) {
        EXPECT_EQ(p->get(NET + name, 3), "-") << name;
        EXPECT_FALSE(p->set(NET + name, "1", 3)) << name;
    }
    EXPECT_EQ(p->get(NET + "number-of-ports"), "0");
    EXPECT_EQ(p->get(NET + "type"), "out-of-band");
}

}  // namespace
