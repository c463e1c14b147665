// Two units protecting each other (sim/pair): the roles and activities they settle on, a
// fault of the active unit, the FPGA's interrupt with its cause, the mate protocol's guard
// against datagrams that are not the mate's (no account of the machine reaches the pair's
// networks), and the multi-unit LAG of two dual-PHY boards
// across a switch-over.
#include "Bridge/switch_test.h"
#include "Mate_IDU/mate_proto.h"
#include "support/as_account.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct MatePair : testing::Test {
    std::string dir;
    const std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.05"};
    // Both units' board (sim/board's when empty).
    std::string board;

    void SetUp() override
    {
        dir = test_make_dir("matepair");
        if (!board.empty())
            for (char unit : {'a', 'b'}) {
                ASSERT_EQ(mkdir(root(unit).c_str(), 0755), 0);
                ASSERT_EQ(mkdir((root(unit) + "/sim").c_str(), 0755), 0);
                test_write_file(root(unit) + "/sim/board", board);
            }
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/pair", "up", dir}, &out, env), 0) << out;
    }
    void TearDown() override
    {
        std::string out;
        test_run({test_source_dir() + "/sim/pair", "down", dir}, &out, env);
        test_remove_tree(dir);
    }
    std::string root(char unit) const { return dir + "/" + unit; }
    // The unit's own address: the "address" line of its DIR/sim/udp, on its own network.
    std::string own_address(char unit) const
    {
        std::string udp = test_read_file(root(unit) + "/sim/udp");
        size_t at = udp.find("address ");
        return at == std::string::npos ? "" : udp.substr(at + 8, udp.find('\n', at) - at - 8);
    }
    struct sockaddr_in address_of(char unit) const
    {
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, own_address(unit).c_str(), &a.sin_addr);
        return a;
    }
    // A datagram socket on the link between the units' networks, bound to the address; -1
    // when it cannot be made.
    int link_socket(const std::string &address) const
    {
        int fd = test_shelf_socket(dir);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        if (fd >= 0 && (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
                        bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    std::string shell(char unit, const std::string &lines)
    {
        std::string file = root(unit) + "/script.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root(unit), "TZ=UTC"});
        return out;
    }
    std::string get(char unit, const char *name)
    {
        return shell(unit, std::string("cd /platform/mate-idu\nget ") + name + "\n");
    }
    std::string led(char unit)
    {
        std::string out = shell(unit, "cd /platform/idc-board\nget protection-led\n");
        size_t at = out.find("get protection-led\n");
        return at == std::string::npos ? out : out.substr(at + 19, out.find('\n', at + 19) - at - 19);
    }
    std::string config_log(char unit)
    {
        return shell(unit, "cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    }
    bool has(char unit, const char *name, const char *value)
    {
        return get(unit, name).find("get " + std::string(name) + "\n" + value + "\n") != std::string::npos;
    }
    std::string pair_ctl(const std::string &line)
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root('a') + "/sim/prot-pair.ctl").c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return "no answer";
        }
        std::string r = test_sim_command(fd, line, false);
        close(fd);
        return r;
    }
    // A register of a unit's FPGAs or switch chip (sim-reg's arguments), as a number.
    unsigned reg_of(char unit, std::vector<std::string> args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root(unit)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return unsigned(std::strtoul(out.c_str(), nullptr, 0));
    }
    // The Ethernet ports' mute register (bit port - 1).
    unsigned mutes(char unit) { return reg_of(unit, {"get", "ethernet", "16"}); }
    // The port-based map register of a switch port: its map (bits 0..10), learning off (bit 11).
    unsigned port_map(char unit, int sw_bit) { return reg_of(unit, {"smi", "get", std::to_string(16 + sw_bit), "6"}); }
    std::string debug_out(char unit) { return test_read_file(root(unit) + "/var/log/qomd.out"); }
    // The instance's compute count (its ticks) in a shell's output.
    static long ticks_in(const std::string &out)
    {
        size_t at = out.find("count=");
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
    }
    // Both 1+1; the ticks b ran from its own enable until it was seen with the decision role
    // and active.
    long enable_both()
    {
        shell('a', "cd /platform/mate-idu\nset protection-admin 1+1-hsb\n");
        long enabled = ticks_in(shell('b', "cd /platform/mate-idu\nget entity-statistics\nset protection-admin 1+1-hsb\n"));
        // b has the higher MAC: it takes the decision role and the traffic. (Each look reads
        // b's role, mode and tick count at once.)
        long decided = -1;
        EXPECT_TRUE(test_wait_for([&] {
            std::string out = shell('b', "cd /platform/mate-idu\nget protection-role\nget protection-mode\n"
                                         "get entity-statistics\n");
            if (out.find("\ndecision\n") == std::string::npos || out.find("\nactive\n") == std::string::npos)
                return false;
            if (decided < 0)
                decided = ticks_in(out);
            return has('a', "protection-mode", "standby");
        }));
        return enabled < 0 || decided < 0 ? -1 : decided - enabled;
    }
    // The time of day ("HH:MM:SS", in seconds) of the unit's change-log record of the path.
    long change_time(char unit, const std::string &path)
    {
        std::string view = config_log(unit);
        size_t at = view.find(path);
        if (at == std::string::npos)
            return -1;
        std::string entry = view.substr(view.rfind('\n', at) + 1, at - view.rfind('\n', at));
        size_t colon = entry.find(':');
        if (colon == std::string::npos || colon < 2)
            return -1;
        return std::atol(entry.c_str() + colon - 2) * 3600 + std::atol(entry.c_str() + colon + 1) * 60 +
               std::atol(entry.c_str() + colon + 4);
    }
};

TEST_F(MatePair, TheUnitsSettleTheirRolesAndFollowTheHardware)
{
    // Protection off: each unit is active on its own, its LED gray.
    ASSERT_TRUE(test_wait_for([&] { return has('a', "latest-switch-reason", "SW_PROT_DISABLE_CAUSE"); }));
    EXPECT_TRUE(has('a', "protection-mode", "active"));
    EXPECT_TRUE(has('a', "protection-role", "report"));
    EXPECT_EQ(led('a'), "gray");
    // The mate is there when b looks for it: b decides its role at once, not after the 70
    // ticks it would wait for a missing mate (within 80 ticks; the count includes the time
    // the test takes to look).
    // a's pseudowire card is on Ethernet port 5 (switch port 2). Its map is taken once both
    // starts have configured their switches (a ready bridge writes the maps).
    for (char unit : {'a', 'b'})
        ASSERT_TRUE(switch_test_bridge_ready(root(unit))) << unit;
    std::string pw = shell('a', "cd /interfaces/ethernet/bridge\nset pw-interface-port eth5\nget pw-interface-port\n");
    ASSERT_NE(pw.find("get pw-interface-port\neth5\n"), std::string::npos) << pw;
    // (The start's maps follow the bridge's readiness, which may come just after the bit.)
    EXPECT_TRUE(test_wait_for([&] { return port_map('a', 2) != 0; }, 60000))
        << "a's maps were never written: " << get('a', "protection-mode");
    const unsigned pw_map = port_map('a', 2);
    long ticks = enable_both();
    EXPECT_GE(ticks, 0);
    EXPECT_LE(ticks, 80);
    // The standby unit's Ethernet side: every port muted but the pseudowire port, cut off
    // with learning off (port 3, switch port 5), the pseudowire port's map and learning kept;
    // the change's two halves in the bridge's log, the urgent one first.
    EXPECT_TRUE(test_wait_for([&] { return mutes('a') == 0xEF; })) << mutes('a');
    // (The mutes come first in the change, the maps after them.)
    EXPECT_TRUE(test_wait_for([&] { return port_map('a', 5) == 0x800u; })) << port_map('a', 5);
    EXPECT_EQ(port_map('a', 2), pw_map);
    std::string debug = debug_out('a');
    size_t high = debug.find("bridge: Protection mode changed to standby (high priority)"),
           low = debug.find("bridge: Protection mode changed to standby from active (low priority)");
    EXPECT_NE(high, std::string::npos);
    EXPECT_NE(low, std::string::npos);
    EXPECT_LT(high, low);
    EXPECT_TRUE(has('a', "protection-role", "report"));
    EXPECT_TRUE(test_wait_for([&] { return has('a', "mate-communication-status", "on"); }));
    EXPECT_EQ(led('a'), "yellow");

    // A persistent setting made on the active unit reaches the standby, whose change log
    // shows it as coming from the mate's address.
    shell('b', "cd /platform/mate-idu\nset remote-ber-adjustment-time 55\n");
    ASSERT_TRUE(test_wait_for([&] { return has('a', "remote-ber-adjustment-time", "55"); }));
    std::string view = config_log('a');
    size_t at = view.find("platform/mate-idu/remote-ber-adjustment-time");
    ASSERT_NE(at, std::string::npos) << view;
    std::string entry = view.substr(view.rfind('\n', at) + 1, view.find('\n', at) - view.rfind('\n', at));
    EXPECT_NE(entry.find("10.11.0.2"), std::string::npos) << entry;
    // It reached a within 3 s, as each unit's own record of the change tells (to the second).
    long set_at = change_time('b', "platform/mate-idu/remote-ber-adjustment-time"),
         taken_at = change_time('a', "platform/mate-idu/remote-ber-adjustment-time");
    ASSERT_GE(set_at, 0) << config_log('b');
    ASSERT_GE(taken_at, 0) << view;
    EXPECT_LE((taken_at - set_at + 86400) % 86400, 3) << set_at << " " << taken_at;

    // The active unit's radio fails: the hardware hands the traffic to a.
    EXPECT_EQ(pair_ctl("fault b 3"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return has('a', "protection-mode", "active") && has('b', "protection-mode", "standby"); }));
    EXPECT_TRUE(has('a', "latest-switch-reason", "RADIO_LOF_FAILURE_CAUSE"));
    // a, active now, unmutes its ports beyond the overridden ones; b, standby, mutes every
    // port (it has no pseudowire port).
    EXPECT_TRUE(test_wait_for([&] { return (mutes('a') & 0xF8) == 0; })) << mutes('a');
    EXPECT_TRUE(test_wait_for([&] { return mutes('b') == 0xFF; })) << mutes('b');
    EXPECT_TRUE(test_wait_for([&] {
        return debug_out('a').find("bridge: Protection mode changed to active from standby (low priority)") !=
               std::string::npos;
    }));
    // The new standby's LED is yellow, the new active one's green again.
    EXPECT_EQ(led('b'), "yellow");
    EXPECT_EQ(led('a'), "green");
    // a logs the change with its cause; b, now standby, refuses an operator's change of a
    // persistent setting.
    EXPECT_TRUE(test_wait_for([&] {
        return shell('a', "cd /management/mng-services/event-service/event-log\nshow\n")
                   .find("Protection mode changed to active (radio LOF)") != std::string::npos;
    }));
    std::string refused =
        shell('b', "cli_debug privilege 1\ncd /radio\nset interface-alias standby-alias\nget interface-alias\n");
    EXPECT_EQ(refused.find("\nstandby-alias\n"), std::string::npos) << refused;

    // An interrupt with an activity the FPGA never reports changes nothing; a valid one applies
    // and holds the change-remote requests for the LOF adjustment time.
    std::string out;
    auto reg = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root('a')};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_run(argv, &out);
    };
    ASSERT_TRUE(test_wait_for([&] {
        return shell('a', "cd /platform/mate-idu\nset entity-debug 0x400000\nget entity-debug\n").find("\n0x400000\n") !=
               std::string::npos;
    }));
    ASSERT_EQ(reg({"event", "protection", "0", "0x0503"}), 0) << out;
    ASSERT_TRUE(test_wait_for([&] {
        return test_read_file(root('a') + "/var/log/qomd.log").find("MATE_IDU: ***** invalid FPGA protection activity *****") !=
               std::string::npos;
    }));
    EXPECT_TRUE(has('a', "protection-mode", "active"));
    // (The channel sets the mode bit and raises the event together, so that the periodic
    // check of the two never sees them apart.)
    EXPECT_EQ(pair_ctl("fault b 0"), "ok");
    EXPECT_EQ(pair_ctl("switch a standby 5"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return has('a', "protection-mode", "standby"); }));
    EXPECT_TRUE(has('a', "latest-switch-reason", "CH_RMT_TX_LOF_CAUSE"));
    ASSERT_TRUE(test_wait_for([&] {
        std::string debug = test_read_file(root('a') + "/var/log/qomd.out");
        return debug.find("MATE_IDU: START 1000 [msec] TIMER as a result of (change remote on LOF)") != std::string::npos &&
               debug.find("MATE_IDU: CLEAR CHANGE REMOTE REQUEST BIT (unlock fpga)") != std::string::npos;
    })) << test_read_file(root('a') + "/var/log/qomd.out").substr(0, 6000);

    // The hardware turns a active without telling the software: the periodic check puts the
    // software to the hardware's mode after five disagreements in a row. (The first check
    // comes 300 ticks after the enable: the wait reads the log, not a shell, until the fifth.)
    ASSERT_EQ(reg({"set", "protection", "0", "0", "0x08"}), 0) << out;
    ASSERT_TRUE(test_wait_for([&] {
        return test_read_file(root('a') + "/var/log/qomd.log").find("HW-SW protection mode NOT Synced (5 out of 5 times)") !=
               std::string::npos;
    }, 120000));
    ASSERT_TRUE(test_wait_for([&] { return has('a', "latest-switch-reason", "SW_MISMATCH_CAUSE"); }));
    EXPECT_TRUE(has('a', "protection-mode", "active"));
}

// The same pair on boards of sub-type 2: Ethernet ports 1 and 2 are the dual-PHY ports, on
// optical SFPs.
// No account of the machine speaks for b's mate, nor hears what is meant for it. The pair's
// addresses live on their own networks only: an account in no unit group enters neither
// network, binds neither the mate's address nor b's own at the mate port, and from a network
// of its own reaches neither. On the pair's link, where only root goes, a stranger's
// well-formed requests of every subtype (a reset, a security-log line, a set and a command
// among them) are dropped as not the mate's: b stays up and as it was.
TEST_F(MatePair, NoAccountOfTheMachineSpeaksForTheMate)
{
    ASSERT_GE(enable_both(), 0);
    const std::string mate_address = own_address('a'), b_address = own_address('b');
    ASSERT_FALSE(mate_address.empty() || b_address.empty());
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto at_port = [](const std::string &address) {
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(MATE_UDP_PORT);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return a;
    };
    // Requests of every subtype, each as the mate would send it.
    std::vector<std::vector<uint8_t>> forged;
    for (uint32_t subtype = MATE_SET; subtype <= MATE_CONFIG_LOG_TEXT; subtype++) {
        MATE_PROTOCOL_MSG m;
        m.msg_class = MATE_CLASS_REQUEST;
        m.msg_id = 900 + subtype;
        m.subtype = subtype;
        std::snprintf(m.name, sizeof m.name, "%s",
                      subtype == MATE_COMMAND ? "radio/modem/clear-counters"
                                              : "platform/mate-idu/remote-lof-adjustment-time[1]");
        m.type = subtype == MATE_COMMAND ? MATE_TYPE_COMMAND : MATE_TYPE_INT;
        m.length = 4;
        m.data[3] = 99;
        forged.emplace_back(MATE_MSG_SIZE);
        MATE_proto_encode(m, forged.back().data());
    }
    std::string tried = test_as_account(4711, 4711, [&] {
        std::string out;
        for (const char *net : {"/net-1", "/net-2", "/backplane"}) {
            int fd = open((dir + net).c_str(), O_RDONLY | O_CLOEXEC);
            out += fd < 0 || setns(fd, CLONE_NEWNET) != 0 ? "enter refused;" : "entered;";
            if (fd >= 0)
                close(fd);
        }
        for (const std::string &address : {mate_address, b_address}) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a = at_port(address);
            out += bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 && errno == EADDRNOTAVAIL
                       ? "bind refused;"
                       : "bound;";
            close(fd);
        }
        return out;
    });
    EXPECT_EQ(tried, "enter refused;enter refused;enter refused;bind refused;bind refused;");
    // Sent from a network of the account's own: the machine's would carry them off the machine.
    std::string sent;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            sent = "!unshare";
            return;
        }
        sent = test_as_account(4711, 4711, [&] {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), failed = 0;
            struct sockaddr_in to = at_port(b_address);
            for (const std::vector<uint8_t> &d : forged)
                failed += sendto(fd, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) < 0;
            close(fd);
            return std::to_string(failed) + " failed";
        });
    }).join();
    EXPECT_EQ(sent, std::to_string(forged.size()) + " failed");

    const std::string b_pid = test_read_file(root('b') + "/var/run/qomd.pid");
    const std::string lof = get('b', "remote-lof-adjustment-time");
    const std::string b_log = root('b') + "/var/log/qomd.log";
    const size_t b_mark = test_read_file(b_log).size();
    int stranger = link_socket(TEST_SHELF_STRANGER);
    ASSERT_GE(stranger, 0) << strerror(errno);
    struct sockaddr_in to = at_port(b_address);
    for (const std::vector<uint8_t> &d : forged)
        EXPECT_EQ(sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to),
                  ssize_t(d.size()));
    close(stranger);
    // Every one reached b and was dropped: the minute's count (three seconds here) ends with
    // the last of them, and holds them all but the one that opened the minute, or all of them
    // when the mate's own first datagrams, dropped before b knew its address, opened it.
    const std::regex counted("MATE_IDU Rx: datagram from " + std::string(TEST_SHELF_STRANGER) +
                             ", not the mate, dropped \\(1316 bytes\\) \\[(\\d+) more in the last minute\\]");
    std::smatch m;
    std::string since;
    EXPECT_TRUE(test_wait_for([&] {
        since = test_read_file(b_log).substr(b_mark);
        return std::regex_search(since, m, counted);
    }, 60000)) << since;
    EXPECT_GE(std::stoul(m.size() > 1 && m[1].matched ? m[1].str() : "0"), forged.size() - 1) << since;
    EXPECT_EQ(test_read_file(root('b') + "/var/run/qomd.pid"), b_pid);
    EXPECT_EQ(kill(pid_t(std::atol(b_pid.c_str())), 0), 0) << "b's daemon ended";
    EXPECT_EQ(get('b', "remote-lof-adjustment-time"), lof);
    EXPECT_EQ(shell('b', "cd /management/mng-services/log-srv/security-log\nview-security-log\n")
                  .find("Configuration copied from active IDU"),
              std::string::npos);
    EXPECT_TRUE(has('b', "mate-communication-status", "on"));
}

struct MatePairDualPhy : MatePair {
    MatePairDualPhy() { board = test_board({{"board-sub-type", "2"}}); }
    // Port 2's SFP loses its carrier or has it again (its RX-LOC bit, ethernet register 27
    // bit 6).
    void port_2_rx_loc(char unit, bool loc)
    {
        reg_of(unit, {"set", "ethernet", "27", loc ? "0x40" : "0", "0x40"});
    }
    std::string port_2_loc_alarm(char unit)
    {
        std::string out = shell(unit, "cd /interfaces/ethernet/bridge/eth-port[2]\nget gbe-loc-alarm\n");
        size_t at = out.find("get gbe-loc-alarm\n");
        return at == std::string::npos ? out : out.substr(at + 18, out.find('\n', at + 18) - at - 18);
    }
    // Port 1 as the standby unit of a multi-unit LAG holds it: forwarding to port 2 only
    // (switch port 9), port 2 forwarding nowhere, both unmuted.
    bool standby_lag_ports(char unit)
    {
        return (port_map(unit, 8) & 0x7FFu) == 0x200u && (port_map(unit, 9) & 0x7FFu) == 0 && mutes(unit) == 0xFC;
    }
    // Port 1 of the standby unit follows port 2's carrier: port 2's SFP, then the switching
    // daemon's LOC report of eth2, shut it (mute bit 0) for the multi-unit LAG's cause; port
    // 2's carrier back opens it again.
    void port_1_follows_port_2(char unit)
    {
        SCOPED_TRACE(std::string("unit ") + unit);
        const std::string SHUT = "bridge: Port 1 PHY override - Shutdown, Received 0x40",
                          OPEN = "bridge: Port 1 PHY override - Un-Shutdown, Received 0x40";
        size_t mark = debug_out(unit).size();
        auto logged_since = [&](const std::string &line) { return debug_out(unit).find(line, mark) != std::string::npos; };
        port_2_rx_loc(unit, true);
        EXPECT_TRUE(test_wait_for([&] { return (mutes(unit) & 0x01u) != 0 && logged_since(SHUT); }, 60000)) << mutes(unit);
        EXPECT_EQ(port_2_loc_alarm(unit), "raised");
        mark = debug_out(unit).size();
        port_2_rx_loc(unit, false);
        EXPECT_TRUE(test_wait_for([&] { return mutes(unit) == 0xFC && logged_since(OPEN); }, 60000)) << mutes(unit);

        mark = debug_out(unit).size();
        ASSERT_EQ(switch_test_ctl(root(unit), "alarm nsm 19 8=" + switch_test_record("eth2", 24, "00000001")), "ok");
        EXPECT_TRUE(test_wait_for([&] {
            return logged_since("bridge: Interrupt - LOC raised (Port 2)") && logged_since(SHUT) && (mutes(unit) & 0x01u) != 0;
        }, 60000)) << mutes(unit);
        // The daemon reports no clearing: port 2's own carrier, lost and back, opens port 1.
        mark = debug_out(unit).size();
        port_2_rx_loc(unit, true);
        EXPECT_TRUE(test_wait_for([&] { return port_2_loc_alarm(unit) == "raised"; }, 60000));
        port_2_rx_loc(unit, false);
        EXPECT_TRUE(test_wait_for([&] { return mutes(unit) == 0xFC && logged_since(OPEN); }, 60000)) << mutes(unit);
    }
};

TEST_F(MatePairDualPhy, OnlyTheMatesDatagramsAreHeard)
{
    for (char unit : {'a', 'b'})
        ASSERT_TRUE(switch_test_bridge_ready(root(unit))) << unit;
    ASSERT_GE(enable_both(), 0);
    // What a stranger puts on b's mate port (an empty datagram, a keep-alive, garbage) and
    // what from the mate's own address is no message is dropped, each kind with one line for
    // its first and one with the count of the others when the minute ends. b's server hears
    // its mate on throughout (a silent mate raises the alarm after 15 ticks; the minute is 60).
    // The pair's link, where a stranger (an address no unit has) and the mate's own address
    // send from (root alone reaches it).
    struct sockaddr_in to = address_of('b');
    to.sin_port = htons(MATE_UDP_PORT);
    const std::string b_log = root('b') + "/var/log/qomd.log";
    const size_t b_mark = test_read_file(b_log).size();
    int stranger = link_socket(TEST_SHELF_STRANGER), mate = link_socket(own_address('a'));
    ASSERT_GE(stranger, 0) << strerror(errno);
    ASSERT_GE(mate, 0) << strerror(errno);
    auto send = [&](int fd, const uint8_t *bytes, size_t n) {
        EXPECT_EQ(sendto(fd, bytes, n, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to), ssize_t(n));
    };
    uint8_t msg[1400] = {1, 0, 0, 0, 0, 0, 0, 28, 0, 0, 5, 0x24, 0, 0, 0, 1};
    send(stranger, msg, 0);
    send(stranger, msg, 1316);
    for (int i = 0; i < 1000; i++) {
        for (size_t k = 0; k < sizeof msg; k++)
            msg[k] = uint8_t(k * 31 + i * 7);
        send(stranger, msg, size_t(i * 37) % sizeof msg);
    }
    // From the mate's address: empty, too long, and a data length beyond the message.
    uint8_t broken[1316] = {1, 0, 0, 0, 0, 0, 0, 28, 0, 0, 5, 0x24, 0, 0, 0, 3};
    broken[288] = 0xFF;
    send(mate, broken, 0);
    send(mate, msg, 1400);
    send(mate, broken, sizeof broken);
    close(stranger);
    close(mate);
    auto since = [&] { return test_read_file(b_log).substr(std::min(b_mark, test_read_file(b_log).size())); };
    // A kind's count line: the latest of its datagrams, and how many came after the first.
    const std::string COUNT = " more in the last minute]";
    auto count_line = [&](const std::string &log, const std::string &kind) {
        for (size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) {
            size_t start = log.rfind('\n', at) + 1, end = log.find('\n', at);
            std::string line = log.substr(start, end - start);
            if (line.find(COUNT) != std::string::npos)
                return line;
        }
        return std::string();
    };
    const std::string FOREIGN = ", not the mate, dropped (", SIZE = "< protocol message size, discarded.";
    ASSERT_TRUE(test_wait_for([&] {
        std::string log = since();
        return !count_line(log, FOREIGN).empty() && !count_line(log, SIZE).empty();
    }, 60000)) << since();
    std::string log = since();
    auto count_of = [&](const std::string &text) {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    };
    // Each minute of the repeated-line limiter says its first datagram and, when it ends, how
    // many more came; a loaded unit may take the burst into a further minute. (A minute that a
    // stranger's datagram at the start opened may still run: its count then takes these in.)
    int counts = 0;
    unsigned long held = 0;
    for (size_t at = log.find(COUNT); at != std::string::npos; at = log.find(COUNT, at + 1)) {
        std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1);
        if (line.find(FOREIGN) == std::string::npos)
            continue;
        counts++;
        held += std::strtoul(line.c_str() + line.rfind('[') + 1, nullptr, 10);
    }
    const int firsts = count_of(FOREIGN) - counts;
    EXPECT_GE(counts, 1) << log;
    EXPECT_LE(firsts, counts + 1) << log;
    if (counts == 1 && firsts == 1) {  // one minute, opened by the burst's first datagram
        EXPECT_NE(log.find(", not the mate, dropped (0 bytes)\n"), std::string::npos) << log;
    }
    // Every datagram the socket kept is counted (the kernel may drop some of a burst).
    EXPECT_GE(held, 1u);
    EXPECT_LE(held + unsigned(firsts), 1002u) << log;
    EXPECT_EQ(count_of("MATE_IDU Rx: udp data size 0 < protocol message size, discarded.\n"), 1) << log;
    // (The listener reads at most 64 bytes past a message: the longer datagram is cut there.)
    EXPECT_NE(count_line(log, SIZE).find("MATE_IDU Rx: udp data size 1380 < protocol message size, discarded. [1" + COUNT),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(SIZE), 2) << log;
    EXPECT_EQ(count_of("MATE_IDU Rx: data length 4278190080 beyond the message, discarded."), 1) << log;
    for (const char *failure : {"exit Server", "UDP Socket stopped communicating"})
        EXPECT_EQ(log.find(failure), std::string::npos) << log;
    EXPECT_TRUE(has('b', "mate-communication-status", "on"));
    EXPECT_TRUE(has('b', "mate-comm-failure-alarm", "cleared"));
    EXPECT_TRUE(has('a', "mate-comm-failure-alarm", "cleared"));

    // Both units in a multi-unit LAG with each other (the active b first): on each, ports 1
    // and 2 in LAG 1 and the switching daemon told so.
    for (char unit : {'b', 'a'}) {
        std::string set = shell(unit, "cd /platform/mate-idu\nset multi-unit-lag-admin enable\nget multi-unit-lag-admin\n");
        ASSERT_NE(set.find("get multi-unit-lag-admin\nenable\n"), std::string::npos) << unit << "\n" << set;
        for (const char *port : {"1", "2"}) {
            std::string lag =
                shell(unit, std::string("cd /interfaces/ethernet/bridge/eth-port[") + port + "]\nget lag-port\n");
            EXPECT_NE(lag.find("get lag-port\ngroup-1\n"), std::string::npos) << unit << "\n" << lag;
        }
        std::string state = switch_test_ctl(root(unit), "state");
        for (const char *line : {"mulag 1\n", "trunk-mask eth1 1\n", "trunk-mask eth2 0\n", "mirror eth2 source=eth1 direction=2\n"})
            EXPECT_NE(state.find(line), std::string::npos) << unit << " " << line << state;
    }
    // The standby a: port 1 (switch port 8) forwards to port 2 (switch port 9) only and stays
    // up while port 2 has its carrier.
    EXPECT_TRUE(test_wait_for([&] { return standby_lag_ports('a'); }))
        << port_map('a', 8) << " " << port_map('a', 9) << " " << mutes('a');
    port_1_follows_port_2('a');
    // The active b's port 1 carries the users' traffic: its map is the active one.
    const unsigned active_map = port_map('b', 8) & 0x7FFu;
    EXPECT_NE(active_map, 0x200u);
    EXPECT_EQ(mutes('b') & 0x03u, 0u) << mutes('b');

    // A switch-over: b's radio fails. a, active now, gives port 1 the active map and opens
    // both ports; b, standby, takes the LAG's standby ports, and its port 1 follows its port 2.
    EXPECT_EQ(pair_ctl("fault b 3"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return has('a', "protection-mode", "active") && has('b', "protection-mode", "standby"); },
                              60000));
    EXPECT_TRUE(test_wait_for([&] { return (port_map('a', 8) & 0x7FFu) == active_map && (mutes('a') & 0x03u) == 0; }))
        << port_map('a', 8) << " " << mutes('a');
    EXPECT_TRUE(test_wait_for([&] { return standby_lag_ports('b'); }))
        << port_map('b', 8) << " " << port_map('b', 9) << " " << mutes('b');
    port_1_follows_port_2('b');
    // The active a's port 1 no longer follows its port 2.
    size_t mark = debug_out('a').size();
    port_2_rx_loc('a', true);
    EXPECT_TRUE(test_wait_for([&] { return port_2_loc_alarm('a') == "raised"; }, 60000));
    EXPECT_EQ(debug_out('a').find("Port 1 PHY override - Shutdown, Received 0x40", mark), std::string::npos);
    EXPECT_EQ(mutes('a') & 0x01u, 0u) << mutes('a');
    port_2_rx_loc('a', false);
}

}  // namespace
