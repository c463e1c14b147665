// The Ethernet ports and the consecutive actions on units started with sim/unit: the eight
// ports with the defaults and inhibits of their kind, set up in the switch at a cold start
// and left alone when the daemons load their file; the ports of a bridge that failed; the
// FPGA's radio and far-end events turned into port mutes, causes told to the far end and
// the switch side's interrupt; the gbe mute override and its commands; the bridge's poll of
// the local cause register and the radio loopbacks' hold on the radio port.
#include "Bridge/Eth_Port/eth_port_unit.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string PORT = "/interfaces/ethernet/bridge/eth-port";
constexpr uint32_t DO_DEFAULT_READ = 32, DO_MEM_AND_NOTIFY = 2 | 8;

// A unit for each case: cold starts, restarts, a failed bridge, a decided protection mode.
// The cases that share one unit are in eth_port_causes_test.cpp.
struct PortsUnit : PortsUnitBase {
    TestUnit unit{"ports"};
    UnitParams p;

    void SetUp() override { unit.board(test_board({{"board-sub-type", "2"}})); }

    void start()
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void restart()
    {
        ASSERT_EQ(unit.down(), 0);
        start();
    }

    std::string reg(const std::vector<std::string> &args) const { return reg_of(unit, args); }
    unsigned mute() const { return value(reg({"get", "ethernet", "16"})); }
    unsigned lcl_2_rmt() const { return value(reg({"get", "common", "14"})); }
    using PortsUnitBase::logs;
    bool logs(const std::string &line) const { return PortsUnitBase::logs(unit, line); }
    std::string switch_state() const { return switch_state_of(unit); }

    // A set as a client of the operator's privilege: the engine error it left (0 when done).
    uint32_t set_errno(const std::string &path, const std::string &value)
    {
        RequestHeader h;
        h.privilege = 2;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r, h));
        return r.retval == 0 ? 0 : r.dm_errno;
    }
    std::string default_of(const std::string &path)
    {
        RequestHeader h;
        h.privilege = 4;
        RequestReply r;
        if (!p.client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(DO_DEFAULT_READ)}, &r, h) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    // A command of "/interfaces/ethernet" as an operator runs it: its result, output and error.
    struct Run {
        bool ok;
        std::string out;
        uint32_t dm_errno;
    };
    Run command(const std::string &line)
    {
        RequestHeader h;
        h.privilege = 2;
        RequestReply r;
        std::string name = "/interfaces/ethernet/" + line.substr(0, line.find(' '));
        bool sent = p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
};

// The kinds of the eight ports at a cold start without the daemons' file, the switch set up
// port by port, a queue left by an earlier process replaced by a private one; then with the
// daemons' file present nothing is added again.
TEST_F(PortsUnit, ColdStartSetsThePortsUpByKind)
{
    // A queue of the same name and of another message size, as a crashed process leaves it.
    std::string queue = unit_mq_name_in(unit.root, "/int-q");
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = 8;
    mqd_t old = mq_open(queue.c_str(), O_RDWR | O_CREAT, 0666, &attr);
    ASSERT_NE(old, mqd_t(-1));
    mq_close(old);
    start();
    ASSERT_TRUE(bridge_ready(unit)) << "the start's own set-up of the switch";

    // Under the single pipe the start sets up, the traffic and management ports are added
    // to the bridge with spanning tree on, then taken out and added again with it off; the
    // ports without a role in it (4, 5) are added once. Only one line port carries the pipe:
    // port 2 is disabled whatever its default.
    struct Kind {
        int port;
        const char *admin_default;
        bool management_only;
        bool wayside_only;
        int adds;
        bool up;
    } const kinds[] = {
        {1, "enable", false, false, 2, true},   {2, "enable", false, false, 2, false},
        {3, "disable", false, false, 2, false}, {4, "disable", false, true, 1, false},
        {5, "disable", false, false, 1, false}, {6, "enable", true, false, 2, true},
        {7, "enable", true, false, 2, true},    {8, "enable", false, false, 0, false},
    };
    for (const Kind &k : kinds) {
        std::string port = PORT + "[" + std::to_string(k.port) + "]/";
        SCOPED_TRACE(port);
        EXPECT_EQ(default_of(port + "admin"), k.admin_default);
        EXPECT_EQ(set_errno(port + "management-only", "off"), k.management_only ? 9u : 22u);
        EXPECT_EQ(set_errno(port + "wayside-only", "off"), k.wayside_only ? 9u : 22u);
        EXPECT_EQ(set_errno(port + "protection-only", "off"), 22u);
        EXPECT_EQ(set_errno(port + "management-vlan", "1"), 22u);
        EXPECT_EQ(p.get(port + "entity-state"), "ready");
    }
    EXPECT_EQ(p.get(PORT + "[8]/connector-type"), "radio");
    EXPECT_EQ(default_of(PORT + "[8]/connector-type"), "radio");
    EXPECT_EQ(p.get(PORT + "[8]/ethernet-rate"), "1000mbps");
    EXPECT_EQ(set_errno(PORT + "[8]/flow-control", "on"), 22u);
    EXPECT_EQ(p.get(PORT + "[3]/gbe-loc-alarm", 2), "-");
    EXPECT_EQ(p.get(PORT + "[1]/connector-type"), "optical-sfp");
    EXPECT_EQ(p.get(PORT + "[1]/flow-control"), "off");
    EXPECT_EQ(p.get(PORT + "[1]/clock-recovery"), "-") << "a board of sub-type 2 has none";

    // The functionality LED's device knows green and gray only (the engine keeps the colour
    // set); the radio port's LED reaches no device, silently.
    p.set(PORT + "[2]/functionality-led", "yellow");
    EXPECT_TRUE(logs("eth-port[2] LED - invalid color (1)"));
    p.set(PORT + "[8]/functionality-led", "red");
    EXPECT_TRUE(p.set(PORT + "[3]/functionality-led", "green"));
    EXPECT_EQ(out_of(unit).find("eth-port[8] LED"), std::string::npos);

    std::vector<std::string> adds = switch_requests_of(switch_requests(unit.root), 38);
    std::string state = switch_state();
    for (int port = 1; port <= 7; ++port) {
        std::string name = "eth" + std::to_string(port);
        SCOPED_TRACE(name);
        const Kind &k = kinds[port - 1];
        EXPECT_EQ(std::count_if(adds.begin(), adds.end(),
                                [&](const std::string &r) { return r.find(" " + name) != std::string::npos; }),
                  k.adds);
        std::string line = port_line(state, name);
        EXPECT_NE(line.find(k.up ? "bridge=1 flags=1 " : "bridge=1 flags=0 "), std::string::npos) << line;
        EXPECT_NE(line.find("ingress-filter=1 regen=01234567"), std::string::npos) << line;
    }
    EXPECT_EQ(switch_requests_of(switch_requests(unit.root), 460).size(), 7u * 8u);

    // The queue is the unit's own, and works.
    mqd_t now = mq_open(queue.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(now, mqd_t(-1));
    struct stat st {};
    mq_attr now_attr{};
    EXPECT_EQ(fstat(now, &st), 0);
    EXPECT_EQ(mq_getattr(now, &now_attr), 0);
    mq_close(now);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(now_attr.mq_msgsize, 16);
    lof(unit, true);
    EXPECT_TRUE(logs("bridge: Local raised 0x20 (1)"));

    // The daemons load the saved configuration: nothing is added to the bridge again.
    ASSERT_EQ(unit.down(), 0);
    test_write_file(unit.path("/etc/ZebOS.conf"), "! switch configuration\nbridge 1 type 3 topology 0\n!\nend\n");
    test_write_file(unit.path("/sim/switchd.log"), "");
    start();
    for (const std::string &r : switch_requests_of(switch_requests(unit.root), 38))
        EXPECT_EQ(r.find(" eth"), std::string::npos) << r;
    EXPECT_TRUE(switch_requests_of(switch_requests(unit.root), 460).empty());
}

// A bridge that failed leaves its ports unconfigured.
TEST_F(PortsUnit, PortsOfAFailedBridgeFailTheirInit)
{
    unit.board(test_board({{"board-sub-type", "2"}}) + "main-fpga-image missing\n");
    start();
    EXPECT_TRUE(logs("eth-port[1] failed to init since bridge failed to init"));
    EXPECT_NE(p.get(PORT + "[1]/entity-state"), "ready");
    EXPECT_EQ(p.get("/interfaces/ethernet/bridge/entity-state"), "fault");
}

// A single-pipe unit: the radio's LOF mutes the user port and the FE port and is told to
// the far end; it is cleared once the framer shows no fault; the ACM and multi-radio causes
// and the Ethernet clock's refusal. A managed switch raises the switch side's interrupt
// instead, refuses a mute override on local LOC, posts one forced clear for a changed
// override, and turns the wayside override on for a link id mismatch.
TEST_F(PortsUnit, RadioLossOfFrameByApplication)
{
    start();
    ASSERT_TRUE(bridge_ready(unit));
    ASSERT_EQ(mute(), 0x02u) << "only port 2, disabled by the single pipe";
    lof(unit, true);
    EXPECT_TRUE(logs("bridge: Interrupt - LOF (0x20) raised"));
    EXPECT_TRUE(logs("bridge: Local raised 0x20 (1)"));
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0x20; }));
    EXPECT_EQ(mute() & 0x05u, 0x05u);

    // The clear waits until the framer itself shows no loss of frame.
    reg({"set", "framer", "11", "0"});
    ASSERT_TRUE(p.becomes("/radio/framer/radio-lof", "cleared"));
    reg({"event", "common", "1", "0x1"});
    EXPECT_TRUE(logs("bridge: Local cleared 0x20 (1) (1)"));
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));

    // The ACM degradation acts as the LOF does (the rule's "(1)") and is told to the far end;
    // the multi-radio fault is told too but acts on nothing while multi-radio is disabled; a
    // profile change is handed to the radio's ACM handling (nothing to do in fixed modulation).
    struct Cause {
        const char *what;
        std::vector<std::string> on, off;
        const char *vector;
        unsigned cause;
        const char *raised;
        bool mutes;
    } const causes[] = {
        {"ACM degradation", {"framer", "11", "0x02"}, {"framer", "11", "0"}, "0x2", 0x04,
         "bridge: Interrupt - ACM DEG (0x2) raised", true},
        {"multi-radio fault", {"common", "702", "0x80", "0x80"}, {"common", "702", "0", "0x80"}, "0x80", 0x40,
         "bridge: Interrupt - Multi Radio (0x80) raised", false},
    };
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> on = {"set"}, off = {"set"};
        on.insert(on.end(), c.on.begin(), c.on.end());
        off.insert(off.end(), c.off.begin(), c.off.end());
        char line[64];
        reg(on);
        reg({"event", "common", "1", c.vector});
        EXPECT_TRUE(logs(c.raised));
        std::snprintf(line, sizeof line, "bridge: Local raised 0x%x (%d)", c.cause, c.mutes ? 1 : 0);
        EXPECT_TRUE(logs(line));
        EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == c.cause; }));
        reg(off);
        reg({"event", "common", "1", c.vector});
        std::snprintf(line, sizeof line, "bridge: Local cleared 0x%x (1) (1)", c.cause);
        EXPECT_TRUE(logs(line));
        EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));
    }
    // A status byte the framer cannot give stands at 0: the event still posts, as a clear.
    reg({"set", "framer", "11", "0x02"});
    reg({"event", "common", "1", "0x2"});
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0x04; }));
    reg({"fail", "framer", "11", "read"});
    reg({"event", "common", "1", "0x2"});
    EXPECT_TRUE(logs("HW_API_FRAMER_get_ACM_status(&status) - returned unexpected value"));
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0; }));
    reg({"fail", "framer", "11", "none"});
    reg({"set", "framer", "11", "0"});

    reg({"event", "common", "1", "0x8"});
    EXPECT_TRUE(logs("bridge: Interrupt - ACM PROFILE (0x8)"));
    EXPECT_EQ(out_of(unit).find("MRMC_send_new_qam_to_odu() - returned unexpected value"), std::string::npos);

    // While the sync regenerator runs the Ethernet clock cannot be taken from sync.
    const std::string regenerator = "/interfaces/sync/sync-source-regenerator-admin";
    ASSERT_EQ(p.set_code(regenerator, "enable"), 0);
    EXPECT_EQ(p.set_code("/interfaces/ethernet/clock-source", "sync"), 9213);
    ASSERT_EQ(p.set_code(regenerator, "disable"), 0);

    EXPECT_TRUE(p.set("/interfaces/ethernet/bridge/ethernet-application", "managed-switch"));
    restart();
    ASSERT_TRUE(bridge_ready(unit));
    // No port is muted for it: the rule's own overrides are looked for in what the unit
    // wrote since (the mute register itself still moves with the start-up's port set-up).
    const std::string out_file = unit.path("/var/log/qomd.out");
    size_t from = test_read_file(out_file).size();
    lof(unit, true);
    EXPECT_TRUE(logs("bridge: Set SW IRQ"));
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0xA0; }));
    EXPECT_TRUE(test_wait_for([&] { return has_from(test_read_file(out_file), from, "bridge: Local raised 0x20 (1)"); }));
    std::string since = test_read_file(out_file).substr(from);
    for (const char *mute_line : {"PHY override - Shutdown, Received 0x1,", "PHY override - Shutdown, Received 0x10,",
                                  "FE override - Shutdown"})
        EXPECT_EQ(since.find(mute_line), std::string::npos) << mute_line << "\n" << since;

    Run refused = command("set-gbe-mute-override lof-loc");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.dm_errno, 5000u);
    EXPECT_EQ(p.get("/interfaces/ethernet/actual-gbe-mute-override"), "lof");
    Run help = command("set-gbe-mute-override --help");
    EXPECT_EQ(help.out.find("lof-loc"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("lof-excber-remote"), std::string::npos) << help.out;

    EXPECT_TRUE(command("set-gbe-mute-override lof").ok);
    EXPECT_TRUE(logs("bridge: Override configuration changed 0x9"));
    EXPECT_TRUE(logs("bridge: Local cleared 0x7f (3) (1)"));
    EXPECT_TRUE(logs("bridge: Un-Set SW IRQ"));
    std::string out = out_of(unit);
    size_t changed = out.find("Override configuration changed");
    EXPECT_EQ(out.find("Override configuration changed", changed + 1), std::string::npos);
    EXPECT_EQ(p.get("/interfaces/ethernet/gbe-mute-override"), "lof");
    EXPECT_EQ(command("show-gbe-mute-override").out, "On local LOF or link ID mismatch\n");

    // A link id mismatch puts the wayside override on (the framer's alarm reaches the bridge
    // once reported: no soak).
    const std::string soak = "/management/mng-services/alarm-service/global-soak";
    ASSERT_TRUE(p.set(soak, "0", 5));
    ASSERT_TRUE(p.set("/radio/framer/link-id", "5", 5));
    // The far end's link id as its mirror writes it (memory and notification only), twice:
    // the first after start only arms the comparison.
    for (int i = 0; i < 2; i++) {
        RequestHeader h;
        h.privilege = 5;
        RequestReply r;
        ASSERT_TRUE(p.client.call(FID_DM_SetParam,
                                  {rq_str("/platform/remote-idu/remote-link-id"), rq_int(0), rq_str("6"),
                                   rq_int(DO_MEM_AND_NOTIFY)},
                                  &r, h));
        ASSERT_EQ(r.retval, 0);
    }
    EXPECT_TRUE(p.becomes("/radio/framer/radio-link-id-mismatch", "raised"));
    EXPECT_TRUE(logs("bridge: Wayside override - 1, 0x1"));
    EXPECT_TRUE(logs("bridge: Local raised 0x2 (1)"));
}

// One FPGA event carrying the radio's LOF and a far-end cause: the LOF is posted first. The
// switch refusing the PHY power-down of port 1 (RJ-45) is logged, the mute stays, and the
// next message is served. The far end's causes going from 0x21 to 0x01 and to 0 post the
// clear of what went away before the raise of what is left. The application set again
// undoes every port action of the previous one, and a port whose function then changes is
// set up again for its role.
TEST_F(PortsUnit, EventOrderRefusedPowerDownAndApplicationChange)
{
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.2"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // The stand-alone unit settles active once its bridge is ready, and lets go of the hold
    // the protection puts on port 1 and the FE port at the start.
    ASSERT_TRUE(bridge_ready(unit));
    ASSERT_TRUE(logs("bridge: Port 1 PHY override - Un-Shutdown, Received 0x2, Last state 0x2"));
    ASSERT_TRUE(logs("bridge: FE override - Un-Shutdown, Received 0x2, Last state 0x2"));
    hold_cause_poll(unit);
    ASSERT_TRUE(p.set(PORT + "[1]/connector-type", "rj-45"));
    ASSERT_EQ(switch_test_ctl(unit.root, "link eth1 refuse 60"), "ok");
    reg({"set", "framer", "11", "0x20"});
    reg({"set", "common", "13", "0x21"});
    reg({"event", "common", "1", "0x5"});
    ASSERT_TRUE(logs("bridge: Remote raised 0x21 (0)"));
    std::string out = out_of(unit);
    size_t lof = out.find("bridge: Interrupt - LOF (0x20) raised"),
           remote = out.find("bridge: Interrupt - Remote (0x21) raised (0x21)");
    ASSERT_NE(lof, std::string::npos);
    EXPECT_LT(lof, remote);
    size_t refused = out.find("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE) - returned unexpected value");
    EXPECT_NE(refused, std::string::npos);
    EXPECT_LT(out.find("bridge: Local raised 0x20 (1)"), out.find("bridge: Remote raised 0x21 (0)"));
    EXPECT_EQ(mute() & 0x05u, 0x05u);
    EXPECT_EQ(lcl_2_rmt(), 0x20u);

    auto far_end = [&](const char *bits) {
        reg({"set", "common", "13", bits});
        reg({"event", "common", "1", "0x4"});
    };
    far_end("0x01");
    ASSERT_TRUE(logs("bridge: Interrupt - Remote (0x1) raised (0x1)"));
    out = out_of(unit);
    size_t cleared = out.find("bridge: Interrupt - Remote (0x1) cleared (0x20)");
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_LT(cleared, out.find("bridge: Interrupt - Remote (0x1) raised (0x1)"));
    far_end("0");
    ASSERT_TRUE(logs("bridge: Remote cleared 0x1 (1)"));
    EXPECT_NE(out_of(unit).find("bridge: Interrupt - Remote (0x0) cleared (0x1)"), std::string::npos);
    EXPECT_EQ(out_of(unit).find("bridge: Interrupt - Remote (0x0) raised"), std::string::npos);
    EXPECT_EQ(mute() & 0x05u, 0x05u) << "the radio's LOF still holds both ports";

    // The application set again: everything done under single pipe is undone at once, though
    // the radio's LOF is still there: the forced clear lets go of the user port and the FE port.
    const std::string application = "/interfaces/ethernet/bridge/actual-ethernet-application";
    ASSERT_TRUE(p.set(application, "single-pipe", 5));
    EXPECT_TRUE(logs("bridge: Local cleared 0x7f (3) (1)"));
    EXPECT_TRUE(logs("bridge: Port 1 PHY override - Un-Shutdown, Received 0x1, Last state 0x1"));
    EXPECT_TRUE(logs("bridge: FE override - Un-Shutdown, New state 0x0"));
    // A forced clear leaves the far end's register: the radio's LOF (0x20) stays in it. The
    // local cause poll then finds the LOF there and applies it again, whether or not port 1
    // lost its carrier meanwhile as the ports were set up: both ports held once more, port
    // 1's PHY powered down this time (the switch refused only the first), and the carrier
    // port 1 loses by it told to the far end as well (0x01).
    EXPECT_EQ(lcl_2_rmt() & 0x20u, 0x20u) << lcl_2_rmt();
    EXPECT_TRUE(test_wait_for([&] { return lcl_2_rmt() == 0x21u && (mute() & 0x05u) == 0x05u; }))
        << lcl_2_rmt() << " " << mute();
    ASSERT_TRUE(switch_test_bridge_ready(unit.root))
        << "the ports set up for the application";

    // Port 7 given the management function by the count of management ports (after a count
    // of 0 took it, and the default two, out of service) is set up for that role in the
    // switch at once.
    const std::string ports = "/management/networking/number-of-ports";
    ASSERT_TRUE(p.set(ports, "0"));
    ASSERT_TRUE(p.becomes(PORT + "[7]/management-only", "off", 20000));
    size_t from = switch_requests(unit.root).size();
    ASSERT_TRUE(p.set(ports, "1"));
    ASSERT_TRUE(p.becomes(PORT + "[7]/management-only", "on", 20000));
    EXPECT_TRUE(test_wait_for([&] {
        std::vector<std::string> after = switch_requests(unit.root, from);
        return std::any_of(after.begin(), after.end(), [](const std::string &r) {
            return r.rfind("112 ", 0) == 0 && r.find("eth7") != std::string::npos;
        });
    })) << "the port's forced default VLAN released";
    EXPECT_EQ(p.get(PORT + "[7]/functionality-led"), "green");
    EXPECT_EQ(out_of(unit).find("ETH_PORT_change_functionality"), std::string::npos);
}

}  // namespace

namespace {

// A port's link traps as its operational status has them: "" when they agree, else what
// they show. No read of the port's admin: such a read would put the switch's admin in the
// engine's memory by itself.
std::string traps_disagree(UnitParams &p, int port)
{
    const std::string at = PORT + "[" + std::to_string(port) + "]/";
    const std::string oper = p.get(at + "oper-status"), down = p.get(at + "std-trap-link-down"),
                      up = p.get(at + "std-trap-link-up");
    const bool is_up = oper == "up";
    if ((oper == "up" || oper == "down") && down == (is_up ? "cleared" : "raised") &&
        up == (is_up ? "raised" : "cleared"))
        return "";
    return "oper-status " + oper + ", std-trap-link-down " + down + ", std-trap-link-up " + up;
}

}  // namespace

// The per-second check takes each port's admin from the switch: on the default board and on
// one with its first line port on an SFP (sub-type 2), after a cold start, a warm start that
// changes the application to the managed switch and a cold start of that managed switch, the
// link traps of every port the application keeps in service follow its operational status,
// without anybody reading the port's admin.
TEST(PortTraps, FollowTheOperationalStatusAfterEachStart)
{
    // The start-up soak of the alarms (90 engine seconds) passes in 9.
    const std::vector<std::string> env = {"QOMD_TIME_SCALE=0.1"};
    struct Start {
        const char *what;
        const char *application;  // set before a warm start, or none
        bool cold;
    } const starts[] = {
        {"cold start", nullptr, true},
        {"warm start into the managed switch", "managed-switch", false},
        {"cold start of the managed switch", nullptr, true},
    };
    for (const char *sub_type : {"", "2"}) {
        SCOPED_TRACE(std::string("board sub-type ") + (*sub_type ? sub_type : "of the default board"));
        TestUnit unit("porttraps");
        if (*sub_type)
            unit.board(test_board({{"board-sub-type", sub_type}}));
        UnitParams p;
        bool first = true;
        for (const Start &s : starts) {
            SCOPED_TRACE(s.what);
            if (!first) {
                if (s.application != nullptr) {
                    ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/ethernet-application", s.application));
                }
                ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
                ASSERT_EQ(unit.down(), 0);
                if (s.cold)
                    test_set_fpga_reg(unit, "common", 10, 24);
            }
            first = false;
            ASSERT_EQ(unit.up(env), 0);
            ASSERT_TRUE(p.connect(unit));
            ASSERT_TRUE(switch_test_bridge_ready(unit.root));
            if (s.application != nullptr) {
                ASSERT_TRUE(p.becomes("/interfaces/ethernet/bridge/actual-ethernet-application", s.application));
            }
            int computed = 0;
            for (int port = 1; port <= 8; ++port) {
                SCOPED_TRACE("port " + std::to_string(port));
                if (p.get(PORT + "[" + std::to_string(port) + "]/entity-state.inhibit", 5) != "no")
                    continue;
                computed++;
                std::string last;
                EXPECT_TRUE(test_wait_for([&] { return (last = traps_disagree(p, port)).empty(); })) << last;
            }
            EXPECT_GE(computed, 4);
        }
    }
}
