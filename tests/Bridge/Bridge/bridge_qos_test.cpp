// The ports' QoS settings and the bridge's QoS commands, on one managed-switch unit started
// with sim/unit (time scale 0.1, board sub-type 2) shared by the cases, with VLAN 100 in the
// switch and allowed on trunk port 3. What reaches the switch is read from sim-switchd's
// state lines ("qos ...") and its request log.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string port(int n, const std::string &name) { return BRIDGE + "/eth-port[" + std::to_string(n) + "]/" + name; }

struct QosUnit : ::testing::Test {
    // Both pointers are shared by the whole suite, and p talks to the unit, so it is made after
    // the unit is up and deleted before the unit goes down.
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        // The board data and the boardid file are put in place before up() starts the unit. The
        // application comes next, and the VLAN is added before port 3 is allowed to carry it.
        unit = new TestUnit("qos");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(p->store(BRIDGE + "/ethernet-application", "managed-switch", 5));
        ASSERT_TRUE(apply("managed-switch"));
        ASSERT_TRUE(cmd("vlan 100 add").ok);
        ASSERT_TRUE(switch_test_cmd(*p, BRIDGE + "/eth-port[3]", "set-allowed-vlans add 100", 2).ok);
    }
    static void TearDownTestSuite()
    {
        // An ASSERT that ends the set-up early can leave either pointer null; deleting a null
        // pointer does nothing, but down() needs the check.
        delete p;
        p = nullptr;
        if (unit != nullptr)
            unit->down();
        delete unit;
        unit = nullptr;
    }

    static unsigned long reg10()
    {
        // Base 0 lets strtoul take the register text in hexadecimal with 0x as well as in decimal.
        return std::strtoul(switch_test_reg(unit->root, {"get", "common", "10"}).c_str(), nullptr, 0);
    }
    // Runs one command line at the bridge node. Privilege 2 is the default; the show commands in
    // the cases pass 1 instead.
    static SwitchCmdRun cmd(const std::string &line, uint32_t privilege = 2)
    {
        return switch_test_cmd(*p, BRIDGE, line, privilege);
    }
    // The switch's state line that begins with the prefix; "" without one.
    static std::string state_line(const std::string &prefix)
    {
        std::string all = switch_test_ctl(unit->root, "state");
        // The leading newline ties the prefix to the start of a line, so the very first line of
        // the state is not found. Callers end the prefix with a space where a longer name could
        // match too, such as C1 and C10.
        size_t at = all.find("\n" + prefix);
        if (at == std::string::npos)
            return "";
        return all.substr(at + 1, all.find('\n', at + 1) - at - 1);
    }
    // A position in the request log: taken before an action and given to switch_requests, it
    // limits the result to what that action sent.
    static size_t logged() { return switch_requests(unit->root).size(); }
    // Bridge commands refused with their output and, when not 0, their engine code.
    struct Refusal {
        // A code of 0 means that the engine code is not compared, which suits refusals told by
        // their text alone.
        const char *line, *out;
        uint32_t code;
    };
    template <size_t N>
    static void expect_refused(const Refusal (&cases)[N])
    {
        for (const Refusal &c : cases) {
            SwitchCmdRun r = cmd(c.line);
            EXPECT_FALSE(r.ok) << c.line;
            EXPECT_EQ(r.out, c.out) << c.line;
            if (c.code != 0) {
                EXPECT_EQ(r.dm_errno, c.code) << c.line;
            }
        }
    }

    // The groups run in order on the one unit (each starts from what the one before left).
    static void PortClassificationSchedulingAndShaper();
    static void CopyBetweenPorts();
    static void QueueMapsVlanPrioritiesAndWeights();
    static void PolicersAndTheirClasses();
    static void StaticMacPriorities();
    static void CustomerNetworkPortInTheMetroSwitch();
    static void StaticMacPrioritiesInTheSinglePipe();

    // The application changed at run time; true once the bridge-ready bit is back.
    static bool apply(const std::string &application) { return switch_test_apply(*p, unit->root, application); }
};
TestUnit *QosUnit::unit = nullptr;
UnitParams *QosUnit::p = nullptr;


// Each group is a function of its own, so a failed ASSERT leaves only that group and the next ones
// still run, possibly from a state they don't expect. The trace names the group in each failure
// message.
TEST_F(QosUnit, PortsAndBridgeQos)
{
    {
        SCOPED_TRACE("port classification, scheduling and shaper");
        PortClassificationSchedulingAndShaper();
    }
    {
        SCOPED_TRACE("copies between ports");
        CopyBetweenPorts();
    }
    {
        SCOPED_TRACE("queue maps, VLAN priorities, weights");
        QueueMapsVlanPrioritiesAndWeights();
    }
    {
        SCOPED_TRACE("policers");
        PolicersAndTheirClasses();
    }
    {
        SCOPED_TRACE("static MAC priorities");
        StaticMacPriorities();
    }
    {
        SCOPED_TRACE("a customer-network port (metro switch)");
        CustomerNetworkPortInTheMetroSwitch();
    }
    {
        SCOPED_TRACE("static MAC priorities in the single pipe");
        StaticMacPrioritiesInTheSinglePipe();
    }
}

void QosUnit::PortClassificationSchedulingAndShaper()
{
    // Shaper steps: 64 by 64 below 1000, 1000 by 1000 to 100000, then by 10000.
    struct {
        // A code of -1 stands for any non-zero code. For the steps, 960 is 15 times 64 and is
        // taken, while 100, 1500 and 105000 each miss the step of their range and give 2015.
        const char *rate;
        int code;
    } const rates[] = {{"64", 0},      {"128", 0},     {"960", 0},      {"1000", 0},  {"2000", 0},   {"100000", 0},
                       {"110000", 0},  {"1000000", 0}, {"63", -1},      {"100", 2015}, {"1500", 2015}, {"105000", 2015}};
    for (auto &c : rates) {
        int code = p->set_code(port(3, "qos-egress-shaper-rate"), c.rate, 2);
        if (c.code == -1)
            EXPECT_NE(code, 0) << c.rate;
        else
            EXPECT_EQ(code, c.code) << c.rate;
    }
    // Off: the rate is only stored; on programs it.
    ASSERT_TRUE(p->set(port(3, "qos-egress-shaper"), "off", 2));
    // The loop above leaves 1000000 as the last accepted rate, so 2000 is a real change, made
    // while the shaper is off and the switch still shows shape=0.
    ASSERT_TRUE(p->set(port(3, "qos-egress-shaper-rate"), "2000", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " shape=0 ")) << state_line("qos port eth3 ");
    ASSERT_TRUE(p->set(port(3, "qos-egress-shaper"), "on", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " shape=2000 unit=0")) << state_line("qos port eth3 ");
    EXPECT_EQ(p->get(port(3, "qos-egress-shaper")), "on");
    EXPECT_EQ(p->get(port(3, "qos-egress-shaper-rate")), "2000");

    // Both orders of the two sources show trust=3 on the switch; only force-trust tells them
    // apart, 1 when the VLAN bits win and 0 when the IP TOS does.
    ASSERT_TRUE(p->set(port(3, "qos-classify-initial"), "vlan-pbits-over-ip-tos", 2));
    std::string line = state_line("qos port eth3 ");
    EXPECT_TRUE(contains(line, " trust=3 force-trust=1 ")) << line;
    EXPECT_EQ(p->get(port(3, "qos-classify-initial")), "vlan-pbits-over-ip-tos");
    ASSERT_TRUE(p->set(port(3, "qos-classify-initial"), "ip-tos-over-vlan-pbits", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " trust=3 force-trust=0 "));
    EXPECT_EQ(p->get(port(3, "qos-classify-initial")), "ip-tos-over-vlan-pbits");

    // The override modes 1 and 2 are exchanged on the way to the switch and back.
    ASSERT_TRUE(p->set(port(3, "qos-classify-vid-override"), "queue-override", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " vlan-override=2 "));
    EXPECT_EQ(p->get(port(3, "qos-classify-vid-override")), "queue-override");
    ASSERT_TRUE(p->set(port(3, "qos-classify-mac-da-override"), "pbit-override", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " da-override=1 "));
    EXPECT_EQ(p->get(port(3, "qos-classify-mac-da-override")), "pbit-override");
    ASSERT_TRUE(p->set(port(3, "qos-classify-default"), "3rd", 2));
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " user-priority=5 "));
    EXPECT_EQ(p->get(port(3, "qos-classify-default")), "3rd");

    // The scheme the port has sends nothing; another goes out request by request (16 is
    // the client's 0 on the wire), and the switch's strict-queue mask reads back.
    std::string scheme = p->get(port(3, "qos-scheduling-scheme"));
    ASSERT_NE(scheme, "-");
    size_t from = logged();
    ASSERT_TRUE(p->set(port(3, "qos-scheduling-scheme"), scheme, 2));
    EXPECT_TRUE(switch_requests_of(switch_requests(unit->root, from), 456).empty());
    // Setting another scheme first makes the next set a real change whatever the port started
    // with; otherwise it could send nothing and the count of three would fail.
    ASSERT_TRUE(p->set(port(3, "qos-scheduling-scheme"), "all-queues-strict", 2));
    from = logged();
    ASSERT_TRUE(p->set(port(3, "qos-scheduling-scheme"), "fourth-and-third-queues-strict", 2));
    std::vector<std::string> sent = switch_requests_of(switch_requests(unit->root, from), 456);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "456 0 eth3");
    EXPECT_EQ(sent[1], "456 3 eth3");
    EXPECT_EQ(sent[2], "456 2 eth3");
    // The mask has one bit per queue, counted from 0: the requests for 3 and 2 give 8 + 4 = 12,
    // the fourth and third queues.
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " scheduling=12 "));
    EXPECT_EQ(p->get(port(3, "qos-scheduling-scheme")), "fourth-and-third-queues-strict");
    EXPECT_EQ(p->get(port(3, "qos-vlan-pbits-prio-remap[3]"), 5), "2");
}

void QosUnit::CopyBetweenPorts()
{
    // The fields a priority copy carries: classification, overrides, scheduling.
    auto priorities = [](int n) {
        std::string line = state_line("qos port eth" + std::to_string(n) + " ");
        // Cuts out the fields from trust up to policy, which leaves out the port's name. If a
        // marker is missing the whole line is returned, and since that holds the name, two ports
        // compare as different instead of passing by accident.
        size_t from = line.find(" trust="), to = line.find(" policy=");
        return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
    };
    // If the ports were already equal, the comparison after the copy would pass even if nothing
    // had been copied.
    ASSERT_NE(priorities(3), priorities(4)) << "port 3 was set apart above";
    ASSERT_TRUE(cmd("qos-copy-priorities-configurations 3 4").ok);
    EXPECT_EQ(priorities(4), priorities(3));
    EXPECT_EQ(p->get(port(4, "qos-scheduling-scheme")), "fourth-and-third-queues-strict");
    EXPECT_TRUE(contains(state_line("qos port eth4 "), " shape=0 ")) << "the shaper is a rate setting";

    // The rate settings to every other port: the shaper on with port 3's rate.
    ASSERT_TRUE(cmd("qos-copy-rate-limiting-configurations 3 0").ok);
    for (int n : {2, 4}) {
        EXPECT_TRUE(contains(state_line("qos port eth" + std::to_string(n) + " "), " shape=2000 unit=0")) << n;
        EXPECT_EQ(p->get(port(n, "qos-egress-shaper-rate")), "2000") << n;
    }
    // Port 2 has had no priority copy, so it must still differ from port 3 after the rate copy.
    EXPECT_NE(priorities(2), priorities(3)) << "priorities stay";
    // Only ports 2 and 4 are switched off again; their stored rate is not reset.
    ASSERT_TRUE(p->set(port(2, "qos-egress-shaper"), "off", 2));
    ASSERT_TRUE(p->set(port(4, "qos-egress-shaper"), "off", 2));

    // Equal source and destination only prints a message and still succeeds, so this table carries
    // its own ok flag and can't go through expect_refused. Destination "00" is refused although a
    // single 0 means all ports.
    struct {
        const char *line, *out;
        bool ok;
    } const refused[] = {
        {"qos-copy-priorities-configurations 3 3", "Source & destination ports are equal\n", true},
        {"qos-copy-priorities-configurations 9 4", "Illegal source port number\n", false},
        {"qos-copy-rate-limiting-configurations 3x 4", "Illegal source port number\n", false},
        {"qos-copy-priorities-configurations 3 00", "Illegal destination port number\n", false},
        {"qos-copy-rate-limiting-configurations 3", "qos-copy-priorities-configurations Source[1-8] Destination[1-8] (0-for all)\n",
         false},
    };
    for (auto &c : refused) {
        SwitchCmdRun r = cmd(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
    }
}

void QosUnit::QueueMapsVlanPrioritiesAndWeights()
{
    // The queue is kept as a VLAN priority on the switch: the 4th queue shows as 6 here, the 2nd
    // as 2 below.
    ASSERT_TRUE(cmd("qos-vlan-to-queue set 100 4th-queue").ok);
    EXPECT_EQ(state_line("qos vlan-priority 100 "), "qos vlan-priority 100 6");
    SwitchCmdRun show = cmd("qos-show-vlan-to-queue", 1);
    ASSERT_TRUE(show.ok);
    EXPECT_TRUE(contains(show.out, "VLAN Priorities\n---------------------------------------\n"));
    EXPECT_TRUE(contains(show.out, "\nVLANs 1-99: none\nVLAN 100: 4th-queue\nVLANs 101-4090: none\n")) << show.out;
    // A list naming a VLAN the switch lacks sets the others, then fails.
    ASSERT_TRUE(cmd("qos-vlan-to-queue set 100,200 2nd-queue").dm_errno == 2016);
    EXPECT_EQ(state_line("qos vlan-priority 100 "), "qos vlan-priority 100 2");
    EXPECT_TRUE(cmd("qos-vlan-to-queue set 100 5th-queue").out == "Illegal queue id (1st-4th)\n");

    // Precedence 5 is DSCP 40..47; the queue may come as its index.
    ASSERT_TRUE(p->set(BRIDGE + "/qos-ip-tos-tc-pbits-option", "ip-precedence", 2));
    // The 4th queue is set first so that the 2nd queue read back below can only come from the
    // second command.
    ASSERT_TRUE(cmd("qos-set-ip-pbit-val 5 4th-queue").ok);
    ASSERT_TRUE(cmd("qos-set-ip-pbit-val 5 2nd-queue").ok);
    std::string dscp = state_line("qos dscp-queue ");
    std::vector<std::string> q;
    // Splits the line at its spaces into one queue per DSCP value. The break is needed at the last
    // entry: find then returns npos, and adding 1 to it wraps to 0, which would start the loop
    // over from the beginning of the line.
    for (size_t at = std::strlen("qos dscp-queue "); at < dscp.size(); at = dscp.find(' ', at) + 1) {
        q.push_back(dscp.substr(at, dscp.find(' ', at) - at));
        if (dscp.find(' ', at) == std::string::npos)
            break;
    }
    ASSERT_EQ(q.size(), 64u) << dscp;
    // Precedence 5 covers 5 * 8 = 40 to 47, and the switch counts queues from 0, so the 2nd queue
    // reads as 1.
    for (int d = 40; d < 48; ++d)
        EXPECT_EQ(q[size_t(d)], "1") << d;
    // Moves the value away from the 2nd queue first; without this the show output would be the
    // same even if the bare index 1 had been ignored.
    ASSERT_TRUE(cmd("qos-set-ip-pbit-val 5 4th-queue").ok);
    ASSERT_TRUE(cmd("qos-set-ip-pbit-val 5 1").ok);
    EXPECT_TRUE(contains(cmd("qos-show-ip-pbit-val", 1).out, "IP pbit value 5 --> 2nd-queue\n"));
    // As an index a queue runs from 0 to 3, so 4 is refused although there is a 4th queue. Numbers
    // must be whole (3x is refused), and an overlong word gets the ordinary message.
    struct {
        const char *line, *out;
    } const refused[] = {{"qos-set-ip-pbit-val 8 1st-queue", "Illegal pbit value [0-7]\n"},
                         {"qos-set-vlan-tag-pbit-val 3x 1st-queue", "Illegal pbit value [0-7]\n"},
                         {"qos-set-vlan-tag-pbit-val 3 4", "Illegal queue id (1st-4th)\n"},
                         {"qos-set-vlan-tag-pbit-val 3 1st-queue-of-a-very-long-word", "Illegal queue id (1st-4th)\n"},
                         {"qos-set-scheduler-q-weight 2nd-queue 33", "Illegal weight value [1-32]\n"}};
    for (auto &c : refused) {
        SwitchCmdRun r = cmd(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
    }
    // Index 3 is shown as the 4th-queue, the highest index accepted.
    ASSERT_TRUE(cmd("qos-set-vlan-tag-pbit-val 0 3").ok);
    EXPECT_TRUE(contains(cmd("qos-show-vlan-tag-pbit-val", 1).out, "VLAN tag pbit value 0 --> 4th-queue\n"));

    // The queue is given by index, so 1 is the second entry of the weights line and the first
    // keeps its 1. The show command numbers queues by that same index.
    ASSERT_TRUE(cmd("qos-set-scheduler-q-weight 1 5").ok);
    EXPECT_TRUE(contains(state_line("qos weights "), "qos weights 1 5 "));
    EXPECT_TRUE(contains(cmd("qos-show-scheduler-q-weight", 1).out, "Scheduler queue 1 - 5\n"));
}

void QosUnit::PolicersAndTheirClasses()
{
    // Adding a policer whose name is taken gives 2040; the first one stays and gets the classes
    // below.
    ASSERT_TRUE(cmd("qos-policer add P1").ok);
    EXPECT_EQ(cmd("qos-policer add P1").dm_errno, 2040u);
    ASSERT_TRUE(cmd("qos-policer-class add C1 P1 arp+udp 512 1000").ok);
    // The match types are added up as bits: arp alone shows as 128 further down, so arp+udp is 128
    // + 1024 = 1152.
    EXPECT_EQ(state_line("qos class C1 "), "qos class C1 traffic=1152 match=1");
    // The burst size on the switch is a converted figure, not the 1000 bytes that were entered;
    // the show command below gives the entered value back.
    EXPECT_TRUE(contains(state_line("qos police P1 C1 "), " rate=512 unit=0 cbs=16716200 ebs=16777200 exceed=1 fc=2"))
        << state_line("qos police P1 C1 ");
    SwitchCmdRun show = cmd("qos-show-policers", 1);
    ASSERT_TRUE(show.ok);
    EXPECT_TRUE(contains(show.out, "Policer 1 - P1\n\nNot attached\n\nClass   1 -  C1\n\tMatching type: arp udp\n"
                                   "\tRate[Kbps]:512\n\tCBS[Bytes]:1000\n\tAction:drop\n"))
        << show.out;

    // The largest CBS depends on the rate: at 512 kbit/s it is 273404, one less than tried here,
    // while at 1000 kbit/s the 132585 of the next line is still taken.
    EXPECT_EQ(cmd("qos-policer-class add C2 P1 arp 512 273405").out, "Wrong CBS value, [0-273404] [bytes]\n");
    EXPECT_TRUE(cmd("qos-policer-class add C2 P1 arp 1000 132585").ok) << "the largest CBS from 1000 kbit/s";
    // Only the start of the output is compared, since rfind with position 0 can match nowhere
    // else.
    EXPECT_EQ(cmd("qos-policer-class add C3 P1 arp 1001 0").out.rfind("Illegal Rate\n", 0), 0u);
    EXPECT_EQ(cmd("qos-policer-class add C3 P1 arp+bogus 512 0").out, "Wrong match type\n");
    EXPECT_EQ(cmd("qos-policer-class add C1 P1 arp 512 0").dm_errno, 2033u);
    // With C1 and C2 this makes five classes, which fills P1: C6 is then refused with 2030. The 8
    // is a match type given by index.
    for (const char *c : {"C3", "C4", "C5"})
        ASSERT_TRUE(cmd(std::string("qos-policer-class add ") + c + " P1 8 64 0").ok) << c;
    EXPECT_EQ(state_line("qos class C3 "), "qos class C3 traffic=128 match=1") << "match index 8 is arp";
    EXPECT_EQ(cmd("qos-policer-class add C6 P1 arp 512 0").dm_errno, 2030u);

    // A refused class name leaves no class map behind.
    ASSERT_TRUE(cmd("qos-policer add P2").ok);
    // P2 exists and the other arguments are valid, so the refusal can only come from the percent
    // sign in the name.
    EXPECT_EQ(cmd("qos-policer-class add a%b P2 arp 512 0").dm_errno, 20u);
    EXPECT_EQ(state_line("qos class a%b"), "");

    // A class change on a policer attached to port 3 that the switch refuses: the port has
    // its policer again and qomd serves on.
    ASSERT_TRUE(p->set(port(3, "qos-policer-name"), "P2", 2));
    EXPECT_EQ(p->set_code(port(3, "qos-policer-name"), "P9", 2), 2038);
    // Makes the switch fail request 453. The failure hits one command only: D1 is refused, and D2
    // is added below without anything being reset.
    ASSERT_EQ(switch_test_ctl(unit->root, "status 453 -1"), "ok");
    EXPECT_FALSE(cmd("qos-policer-class add D1 P2 udp 512 1000").ok);
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " policy=P2 ")) << state_line("qos port eth3 ");
    EXPECT_EQ(p->get(port(3, "qos-policer-name")), "P2");
    EXPECT_TRUE(contains(test_read_file(unit->path("/var/log/qomd.log")), "smi_mls_qos_pmapc_police("));
    // The same change as the refused one, now with the switch answering normally, shows that the
    // policer can still be altered while attached and that port 3 keeps it.
    ASSERT_TRUE(cmd("qos-policer-class add D2 P2 udp 512 1000").ok);
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " policy=P2 "));
    EXPECT_TRUE(contains(cmd("qos-show-policers", 1).out, "Policer 2 - P2\n\nAttached to - Eth3 \n"));
    // Adding a class to an attached policer works, but removing one is refused until no port uses
    // the policer.
    EXPECT_EQ(cmd("qos-policer-class remove D2 P2").dm_errno, 2044u) << "in use";

    // Removing a class: from its policer, or the class map alone once no policer lists it.
    const Refusal removals[] = {
        {"qos-policer-class remove NOPE", "", 2039},
        {"qos-policer-class remove C1 P9", "", 2038},
        {"qos-policer-class remove C1 P2", "The policer class (C1) is not attached to policer (P2)\n", 0},
        {"qos-policer-class remove C5", "", 2044},
        {"qos-policer-class remove", "Unknown or missing option\n", 0},
    };
    expect_refused(removals);
    EXPECT_NE(state_line("qos class C5 "), "") << "a class its policer lists stays";
    // P1 is attached to no port, so its class can go. C5 was in no other policer, and its class
    // map disappears from the switch along with it, which is why a second removal finds no such
    // class (2039).
    ASSERT_TRUE(cmd("qos-policer-class remove C5 P1").ok);
    EXPECT_EQ(state_line("qos class C5 "), "");
    EXPECT_TRUE(contains(state_line("qos policy P1 "), " classes=C1,C2,C3,C4 ")) << state_line("qos policy P1 ");
    EXPECT_EQ(cmd("qos-policer-class remove C5 P1").dm_errno, 2039u);
    // A detach the switch refuses must leave the class listed in the policer; the repeat below
    // then succeeds because this failure, too, is used up by one command.
    ASSERT_EQ(switch_test_ctl(unit->root, "status 486 -1"), "ok");
    SwitchCmdRun detach = cmd("qos-policer-class remove C4 P1");
    EXPECT_FALSE(detach.ok);
    EXPECT_EQ(detach.out, "Unable to detach policer class (C4) from policer (P1)\n");
    EXPECT_TRUE(contains(state_line("qos policy P1 "), " classes=C1,C2,C3,C4 "));
    ASSERT_TRUE(cmd("qos-policer-class remove C4 P1").ok);
    ASSERT_TRUE(cmd("qos-policer-class add C4 P1 arp 512 0").ok) << "the freed place is taken again";
    // Unlike a single class, a whole policer can be removed while a port uses it: port 3 loses it
    // and shows policy=-.
    ASSERT_TRUE(cmd("qos-policer remove P2").ok);
    EXPECT_EQ(state_line("qos policy P2 "), "");
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " policy=- "));
    EXPECT_EQ(cmd("qos-policer remove P2").dm_errno, 2038u);
}

void QosUnit::StaticMacPriorities()
{
    // Port 4 is left without VLANs so that an entry for VLAN 100 on it can be refused with 2002 in
    // the table below.
    ASSERT_TRUE(switch_test_cmd(*p, BRIDGE + "/eth-port[4]", "set-allowed-vlans no-vlans", 2).ok);
    // Clears the 0x80 bit of the register first, so that finding it set after the next command
    // shows that this command set it.
    ASSERT_EQ(switch_test_reg(unit->root, {"set", "common", "10", "0", "0x80"}), "");
    ASSERT_TRUE(cmd("qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 5 100").ok);
    EXPECT_NE(reg10() & 0x80, 0u) << "unsaved";
    SwitchCmdRun show = cmd("qos-show-static-mac-priorities", 1);
    ASSERT_TRUE(show.ok);
    EXPECT_TRUE(contains(show.out, "MAC Address: 00:11:22:33:44:55, VLAN: 100, Dest port: Eth3, Priority: 5\n"))
        << show.out;
    // Each row changes one argument of the command accepted above, so the refusal points at that
    // argument. VLAN 4091 is out of range, 200 is in range but not in the switch (2001), and port
    // 4 does not carry VLAN 100 (2002).
    const Refusal refused[] = {
        {"qos-static-mac-priority set 00:00:00:00:00:00 eth-port 3 5 100", "", 2018},
        {"qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 8 100", "Wrong Priority [0-7]\n", 0},
        {"qos-static-mac-priority set 00:11:22:33:44:55 eth-port 9 5 100", "Wrong Destination Eth-port number [1-8]\n",
         0},
        {"qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 5 4091", "Wrong VLAN ID [1-4090]\n", 0},
        {"qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 5 200", "", 2001},
        {"qos-static-mac-priority set 00:11:22:33:44:55 eth-port 4 5 100", "", 2002},
        {"qos-static-mac-priority set 00:11:22:33:44:55 mac-port 3 5 100", "Unknown or missing option\n", 0},
    };
    expect_refused(refused);
    // Removal takes the address, port and VLAN but no priority.
    ASSERT_TRUE(cmd("qos-static-mac-priority remove 00:11:22:33:44:55 eth-port 3 100").ok);
    show = cmd("qos-show-static-mac-priorities", 1);
    EXPECT_FALSE(contains(show.out, "MAC Address:")) << show.out;

    // Port 3 in LAG 1: its own entry is refused, the LAG's goes to the aggregator (whose
    // VLANs are read from port 1); a LAG out of service is refused.
    ASSERT_TRUE(switch_test_cmd(*p, BRIDGE + "/eth-port[1]", "set-allowed-vlans add 100", 2).ok);
    ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
    ASSERT_TRUE(p->set(port(3, "lag-port"), "group-1"));
    // VLAN 100 and port 3 are the same as in the entry accepted earlier; only the membership in
    // the LAG makes it fail now.
    EXPECT_EQ(cmd("qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 5 100").dm_errno, 6126u);
    ASSERT_TRUE(cmd("qos-static-mac-priority set 00:11:22:33:44:55 lag-port 1 6 100").ok);
    show = cmd("qos-show-static-mac-priorities", 1);
    EXPECT_TRUE(contains(show.out, "MAC Address: 00:11:22:33:44:55, VLAN: 100, Dest port: LAG1, Priority: 6\n"))
        << show.out;
    // The switch holds the entry on the aggregator sa1, while the show command calls it LAG1.
    EXPECT_TRUE(contains(switch_test_ctl(unit->root, "state"), "interface sa1 vlan 100 priority 6\n"));
    ASSERT_TRUE(cmd("qos-static-mac-priority remove 00:11:22:33:44:55 lag-port 1 100").ok);
    EXPECT_EQ(cmd("qos-static-mac-priority set 00:11:22:33:44:55 lag-port 2 6 100").dm_errno, 6132u);
    // The groups that follow set up and address port 3 on its own, so it has to leave the LAG and
    // be enabled before this one ends.
    ASSERT_TRUE(p->set(port(3, "lag-port"), "not-aggregated"));
    ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
}

void QosUnit::CustomerNetworkPortInTheMetroSwitch()
{
    ASSERT_TRUE(apply("metro-switch"));
    ASSERT_TRUE(p->set(port(3, "type"), "provider-network", 2));
    // The override is set while the port is still a provider-network port, so the change of type
    // has something to take away; otherwise the disable read back would prove nothing.
    ASSERT_TRUE(p->set(port(3, "qos-classify-vid-override"), "queue-override", 2));
    // Becoming a customer-network port takes the VLAN override away; only disable is taken.
    ASSERT_TRUE(p->set(port(3, "type"), "customer-network", 2));
    EXPECT_EQ(p->get(port(3, "qos-classify-vid-override")), "disable");
    EXPECT_TRUE(contains(state_line("qos port eth3 "), " vlan-override=0 ")) << state_line("qos port eth3 ");
    for (const char *mode : {"queue-override", "pbit-override", "queue-and-pbit-override"})
        EXPECT_NE(p->set_code(port(3, "qos-classify-vid-override"), mode, 2), 0) << mode;
    // Setting disable again is accepted, which shows that the parameter is limited to this value
    // and not closed altogether.
    EXPECT_EQ(p->set_code(port(3, "qos-classify-vid-override"), "disable", 2), 0);
    EXPECT_EQ(p->get(port(3, "qos-classify-vid-override")), "disable");
}

void QosUnit::StaticMacPrioritiesInTheSinglePipe()
{
    ASSERT_TRUE(apply("single-pipe"));
    // Without a VLAN the entry is untagged (4091); only ports 1, 3 and 8 take one.
    ASSERT_TRUE(cmd("qos-static-mac-priority set 00:11:22:33:44:66 eth-port 3 4").ok);
    SwitchCmdRun show = cmd("qos-show-static-mac-priorities", 1);
    EXPECT_TRUE(contains(show.out, "MAC Address: 00:11:22:33:44:66, VLAN: untagged, Dest port: Eth3, Priority: 4\n"))
        << show.out;
    EXPECT_EQ(cmd("qos-static-mac-priority set 00:11:22:33:44:66 eth-port 2 4").out,
              "Wrong Destination Eth-port number [1, 3 or 8]\n");
    // In the place of the port, --help is taken as a port number and refused like port 2; in the
    // place of the VLAN, in the next check, it prints help.
    EXPECT_EQ(cmd("qos-static-mac-priority set 00:11:22:33:44:66 eth-port --help").out,
              "Wrong Destination Eth-port number [1, 3 or 8]\n");
    EXPECT_EQ(cmd("qos-static-mac-priority set 00:11:22:33:44:66 eth-port 3 4 --help").out, "VLAN ID [1-4090]\n<cr>\n");
    // Leaving out the VLAN here selects the untagged entry, just as it did when the entry was set.
    ASSERT_TRUE(cmd("qos-static-mac-priority remove 00:11:22:33:44:66 eth-port 3").ok);
    show = cmd("qos-show-static-mac-priorities", 1);
    EXPECT_FALSE(contains(show.out, "MAC Address: 00:11:22:33:44:66,")) << show.out;
}

}  // namespace
