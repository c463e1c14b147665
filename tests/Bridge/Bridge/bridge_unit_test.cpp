// The bridge on units started with sim/unit: the switching daemons started cold and warm,
// kept across a restart of qomd, restarted when one is missing, supervised once the bridge
// is configured; the switch configured from scratch; the daemons' configuration file
// restored from its backup and its rewrite by imish seen by the file watch; the platform's
// system name reaching the switch over the bridge's handle.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

const std::string SAVED_WITH_RESERVED_VLANS = "! switch configuration\n"
                                              "bridge 1 type 3 topology 0\n"
                                              "vlan 4092 state 2 type 0\n"
                                              "vlan 4093 state 2 type 0\n"
                                              "vlan 4094 state 2 type 0\n"
                                              "!\n"
                                              "end\n";

struct BridgeUnit : ::testing::Test {
    TestUnit unit{"bridge"};

    std::string reg(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    // The bridge's bits of common register 10: 0x40 ready, 0x80 write needed.
    unsigned bridge_bits() const { return unsigned(std::strtoul(reg({"get", "common", "10"}).c_str(), nullptr, 0)) & 0xC0; }
    void set_bits(unsigned value, unsigned mask) const
    {
        reg({"set", "common", "10", std::to_string(value), std::to_string(mask)});
    }

    pid_t pid_of(const char *name) const
    {
        return pid_t(std::atoi(test_read_file(unit.path((std::string("/var/run/") + name + ".pid").c_str())).c_str()));
    }
    bool running(pid_t pid) const { return pid > 0 && kill(pid, 0) == 0 && !zombie(pid); }
    static bool zombie(pid_t pid)
    {
        std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(") ");
        return close != std::string::npos && stat[close + 2] == 'Z';
    }
    // qomd ends, the daemons stay, as across a restart of the management process.
    void stop_qomd() const
    {
        pid_t pid = pid_of("qomd");
        ASSERT_GT(pid, 0);
        kill(pid, SIGTERM);
        ASSERT_TRUE(test_wait_for([&] { return !running(pid); }));
    }
    void forget_requests() const
    {
        test_write_file(unit.path("/sim/switchd.log"), "");
        test_write_file(unit.path("/var/log/switchd.argv"), "");
    }
    std::vector<std::string> requests() const { return switch_requests(unit.root); }
    // The daemons started, without the imish runs of the saves.
    std::string argv_log() const
    {
        std::string all = test_read_file(unit.path("/var/log/switchd.argv")), started;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            if (all.compare(at, end - at, "imish") != 0)
                started += all.substr(at, end - at) + "\n";
        }
        return started;
    }
    // The bridge's debug output (class 0x10000 is kept over restarts).
    std::string out() const { return test_read_file(unit.path("/var/log/qomd.out")); }
    std::string events() const { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
    static bool has(const std::vector<std::string> &all, int type) { return !switch_requests_of(all, type).empty(); }
};

std::string cold_argv(const std::string &root)
{
    return "HSL -d\nimi -d -f " + root + "/etc/ZebOS.conf\nnsm -d\nonmd -d\nmstpd -d\nrmond -d\n";
}

}  // namespace

TEST_F(BridgeUnit, ColdStartConfiguresTheSwitchFromScratch)
{
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(argv_log(), cold_argv(unit.root));
    // A simulated unit's daemons run at normal priority (their real-time priorities are
    // checked in UnitPeers.ThreadsAndDaemonsTakeRealTimePrioritiesOnlyWhenAskedTo).
    for (const char *daemon : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond"}) {
        pid_t pid = pid_of((std::string("switchd-") + daemon).c_str());
        sched_param param{};
        EXPECT_EQ(sched_getscheduler(pid), SCHED_OTHER) << daemon;
        EXPECT_EQ(sched_getparam(pid, &param), 0) << daemon;
        EXPECT_EQ(param.sched_priority, 0) << daemon;
    }
    std::vector<std::string> expected = {"62 ", "59 1", "37 1 0 3", "440 0"};
    const int cos_queue[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int cos = 0; cos < 8; ++cos)
        expected.push_back("462 " + std::to_string(cos) + " " + std::to_string(cos_queue[cos]));
    for (int dscp = 0; dscp < 64; ++dscp)
        expected.push_back("464 " + std::to_string(cos_queue[dscp / 8]) + " " + std::to_string(dscp));
    for (int queue = 0; queue < 4; ++queue)
        expected.push_back("476 " + std::to_string(queue) + " " + std::to_string(1 << queue));
    for (const char *port : {"cpu", "wsc", "prot"})
        for (const std::string &r : {std::string("58 ") + port, std::string("38 ") + port + " 1 1",
                                     std::string("82 ") + port + " 1"})
            expected.push_back(r);
    std::vector<std::string> seen = requests();
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + long(expected.size())), expected);
    // Every port configured, the bridge becomes ready and its start saves the daemons'
    // configuration: the file the start found missing is written, nothing is left unsaved.
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    EXPECT_NE(test_read_file(unit.path("/etc/ZebOS.conf")), "");
    EXPECT_EQ(events().find("Bridge configuration loss"), std::string::npos);

    // The platform's system name goes to the switch over the bridge's handle.
    forget_requests();
    int rc = -1;
    unit.shell("cd /platform\nset system-name unit-a\n", &rc);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> names = switch_requests_of(requests(), 307);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("unit-a"), std::string::npos) << names[0];

    // With "diffserv" a cold start from scratch maps every DSCP to the highest queue (with
    // the saved file the daemons load the maps it holds and none is sent).
    unit.shell("cd /interfaces/ethernet/bridge\nset qos-ip-tos-tc-pbits-option diffserv\n", &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(unit.down(), 0);
    set_bits(0, 0x3F);  // the next start is a cold one
    for (const char *file : {"/etc/ZebOS.conf", "/etc/ZebOS.conf.bck"})
        unlink(unit.path(file).c_str());
    forget_requests();
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(argv_log(), cold_argv(unit.root));
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    std::vector<std::string> dscp = switch_requests_of(requests(), 464);
    ASSERT_EQ(dscp.size(), 64u);
    for (int d = 0; d < 64; ++d)
        EXPECT_EQ(dscp[size_t(d)], "464 3 " + std::to_string(d));
}

TEST_F(BridgeUnit, WarmStartKeepsTheDaemonsOrRestartsAllSix)
{
    // A saved configuration that holds the reserved VLANs, as the Ethernet application leaves it.
    test_run({"mkdir", "-p", unit.path("/etc")}, nullptr);
    test_write_file(unit.path("/etc/ZebOS.conf"), SAVED_WITH_RESERVED_VLANS);
    ASSERT_EQ(unit.up(), 0);
    EXPECT_FALSE(has(requests(), 37)) << "imi loaded bridge 1 from the file";
    // The start configures only the unit's own part and becomes ready; its save leaves
    // nothing unsaved.
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();

    // An application stored for the next start without its set hook (which would also have
    // the switch start from its defaults): the switch keeps the one it runs, and a reset is
    // asked for.
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.store("/interfaces/ethernet/bridge/ethernet-application", "managed-switch"));

    // All daemons up: nothing killed or started, the bridge only looked for.
    ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/entity-debug", "0x10000", 5));
    // Each start empties qomd's output file: what is read after one is that start's own.
    stop_qomd();
    forget_requests();
    pid_t nsm = pid_of("switchd-nsm");
    ASSERT_EQ(unit.up(), 0);
    UnitParams after;
    ASSERT_TRUE(after.connect(unit));
    EXPECT_TRUE(after.becomes("/platform/system-reset-required", "raised"));
    EXPECT_EQ(argv_log(), "");
    EXPECT_EQ(pid_of("switchd-nsm"), nsm);
    std::vector<std::string> seen = requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "62 ");
    EXPECT_EQ(seen[1], "59 1");
    for (int type : {37, 38, 440, 462, 86})
        EXPECT_FALSE(has(seen, type)) << type;
    for (const char *r : {"58 cpu", "58 wsc", "58 prot"})
        EXPECT_EQ(std::find(seen.begin(), seen.end(), r), seen.end()) << r;
    // This board has no dual-PHY ports: eth1 and eth2 are taken out of service at every
    // start (they are no bridge ports here, so nothing is reset), and the bridge still
    // becomes ready without them, its configuration left saved.
    for (const char *r : {"58 eth1", "43 eth1 1", "9 eth1 0", "60 eth1 1", "58 eth2", "43 eth2 1", "9 eth2 0", "60 eth2 1"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), r), seen.end()) << r;
    EXPECT_FALSE(has(seen, 42)) << "no bridge port deleted";
    EXPECT_TRUE(test_wait_for([&] { return out().find("bridge: Ready Notification Received") != std::string::npos; },
                              60000))
        << out();
    // The start's saves reach the file watch a little later on a busy machine.
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 60000)) << bridge_bits();

    // Once configured, a daemon that dies ends qomd, at once: the other threads, still
    // running, meet no object freed by the exit (a sanitizer report in its output).
    pid_t mstpd = pid_of("switchd-mstpd"), qomd = pid_of("qomd");
    ASSERT_EQ(kill(mstpd, SIGKILL), 0);
    ASSERT_TRUE(test_wait_for([&] { return !running(qomd); }, 90000));
    EXPECT_EQ(out().find("Sanitizer"), std::string::npos) << out();
    EXPECT_NE(unit.log().find("One of the daemons has crashed, performing reset/exit(1) 4[" + std::to_string(mstpd) +
                              "]"),
              std::string::npos);

    // The next start finds one missing: all six again, HSL keeping the switch's state, the
    // internal ports added and configured again.
    forget_requests();
    ASSERT_EQ(unit.up(), 0);
    std::string warm = cold_argv(unit.root);
    warm.replace(0, 6, "HSL -W -d");
    EXPECT_EQ(argv_log(), warm);
    seen = requests();
    EXPECT_FALSE(has(seen, 37));
    for (const char *r : {"58 cpu", "58 wsc", "58 prot"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), r), seen.end()) << r;
    EXPECT_EQ(switch_requests_of(seen, 62).size(), 1u);
    EXPECT_TRUE(has(seen, 86)) << "the reserved VLANs reach the internal ports";
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 60000)) << bridge_bits();

    // Unsaved changes at that restart: cold after all, the ready bit cleared and the switch
    // reset; the ports that report after the warm start set it again. The bit is set once
    // qomd is gone: a save of its start still under way would have cleared it.
    stop_qomd();
    set_bits(0x80, 0x80);
    ASSERT_EQ(kill(pid_of("switchd-mstpd"), SIGKILL), 0);
    forget_requests();
    const std::string before = unit.log();
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(argv_log(), cold_argv(unit.root));
    EXPECT_NE(unit.log().find("Switch HW reset", before.size()), std::string::npos);
    EXPECT_TRUE(test_wait_for([&] { return (bridge_bits() & 0x40u) != 0; }, 60000));
    EXPECT_TRUE(test_wait_for(
        [&] { return out().find("All Ports & Bridge are ready, restarting application") != std::string::npos; },
        60000))
        << out();
}

TEST_F(BridgeUnit, DamagedConfigurationFileAndItsRewrite)
{
    test_run({"mkdir", "-p", unit.path("/etc")}, nullptr);
    test_write_file(unit.path("/etc/ZebOS.conf"), "! cut short\nend\nend\n");
    test_write_file(unit.path("/etc/ZebOS.conf.bck"), SAVED_WITH_RESERVED_VLANS);
    ASSERT_EQ(unit.up(), 0);
    struct stat st {};
    EXPECT_NE(stat(unit.path("/etc/ZebOS.conf.bck").c_str(), &st), 0);
    EXPECT_NE(events().find("Bridge configuration loss"), std::string::npos);
    EXPECT_FALSE(has(requests(), 37)) << "the daemons loaded the backup's bridge";
    EXPECT_FALSE(has(requests(), 440)) << "and its QoS settings";
    // The start, ready, saves what the daemons run: the backup's lines, with the unit's own
    // part the start added.
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    std::string saved;
    EXPECT_TRUE(test_wait_for([&] {
        saved = test_read_file(unit.path("/etc/ZebOS.conf"));
        return saved != SAVED_WITH_RESERVED_VLANS;
    })) << "the start's save";
    for (const char *line : {"bridge 1 type 3 topology 0\n", "vlan 4092 state 2 type 0\n", "vlan 4093 state 2 type 0\n",
                             "vlan 4094 state 2 type 0\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    EXPECT_EQ(saved.find("cut short"), std::string::npos) << saved;

    // Configured, with unsaved changes: the daemons' shell saving the file clears the bit.
    set_bits(0x80, 0x80);
    std::string imish = unit.path("/usr/local/sbin/imish"), out;
    EXPECT_TRUE(test_wait_for(
        [&] {
            test_run({imish}, &out, {}, "enable\nwrite\n");
            return bridge_bits() == 0x40u;
        },
        90000))
        << out;
    std::string conf = test_read_file(unit.path("/etc/ZebOS.conf"));
    EXPECT_EQ(conf.substr(conf.size() - 4), "end\n");
}

// The file watch clears the write-needed bit on every save of the daemons' file: one that ends
// before the bridge is ready (the cold start's own saves) and one within the second of the
// save the watch saw before.
TEST_F(BridgeUnit, TheFileWatchSeesEverySave)
{
    test_run({"mkdir", "-p", unit.path("/etc")}, nullptr);
    test_write_file(unit.path("/etc/ZebOS.conf"), SAVED_WITH_RESERVED_VLANS);
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();

    // Unsaved changes at a restart: the start is cold and its own saves leave nothing unsaved,
    // however early they end.
    set_bits(0x80, 0x80);
    stop_qomd();
    ASSERT_EQ(unit.up(), 0);
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();

    // A save as the daemons' shell makes it: a new file renamed into place. Its time is set
    // before the rename, so the watch sees each file whole with the time given.
    const std::string conf = unit.path("/etc/ZebOS.conf"), spare = conf + ".new";
    const time_t second = time(nullptr) - 100;
    auto save = [&](const std::string &text, long nsec) {
        test_write_file(spare, text);
        const timespec times[2] = {{second, nsec}, {second, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, spare.c_str(), times, 0), 0);
        ASSERT_EQ(rename(spare.c_str(), conf.c_str()), 0);
    };
    set_bits(0x80, 0x80);
    save(SAVED_WITH_RESERVED_VLANS, 0);
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 30000)) << bridge_bits();
    // The next save within the same second.
    set_bits(0x80, 0x80);
    save("! saved again\n" + SAVED_WITH_RESERVED_VLANS, 500000000);
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 30000)) << bridge_bits();
}

// Background saves around the station test: one asked for while the station runs saves
// nothing and ends, so the next one, after the station stopped, writes the daemons' file;
// the set-to-default that waits for a running save then returns.
TEST_F(BridgeUnit, BackgroundSavesAroundTheStationTest)
{
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    const std::string saved = "Bridge configuration was written to disk (WEB)";
    auto saves = [&] {
        size_t n = 0;
        for (size_t at = unit.log().find(saved); at != std::string::npos; at = unit.log().find(saved, at + 1))
            ++n;
        return n;
    };
    auto write_in_bg = [&] {
        RequestHeader h;
        h.privilege = 5;
        RequestReply r;
        return p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("write-in-bg"), rq_str("write-in-bg")}, &r, h) &&
               r.retval == 0;
    };
    const std::string station = "/interfaces/ethernet/bridge/oob-station";
    ASSERT_TRUE(p.set(station, "activate-master", 5));
    const size_t before = saves();
    ASSERT_TRUE(write_in_bg());
    ASSERT_TRUE(p.set(station, "stop", 5));
    ASSERT_TRUE(write_in_bg());
    EXPECT_TRUE(test_wait_for([&] { return saves() > before; }, 30000)) << unit.log();

    int rc = -1;
    std::string out = unit.shell("cd /management/mng-services/cfg-service\nset-to-default\n", &rc, "yes\n");
    EXPECT_EQ(rc, 0) << out;
    struct stat st {};
    EXPECT_NE(stat(unit.path("/etc/ZebOS.conf").c_str(), &st), 0) << "removed by the set-to-default";
}

// A cold start whose daemons refuse one of eth3's requests of its application: the port's
// failure is logged, it is no longer busy, and the other ports' reports make the bridge ready.
TEST_F(BridgeUnit, APortThatFailsItsApplicationLeavesTheBridgeToBecomeReady)
{
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    // The daemons stay; the next start is a cold one (the board's reset code) that finds no
    // saved configuration, so every port is configured again.
    stop_qomd();
    set_bits(0, 0xC0);
    reg({"set", "common", "10", "24", "0x3F"});
    ASSERT_EQ(unlink(unit.path("/etc/ZebOS.conf").c_str()), 0);
    ASSERT_EQ(switch_test_ctl(unit.root, "link eth3 refuse 8"), "ok");
    ASSERT_EQ(unit.up(), 0);
    EXPECT_TRUE(test_wait_for([&] {
        return unit.log().find("(ETH_PORT_configure_switch_application(receiver, data, state, TRUE) != OK) in ") !=
               std::string::npos;
    })) << unit.log();
    EXPECT_TRUE(test_wait_for([&] { return (bridge_bits() & 0x40u) != 0; }, 90000)) << bridge_bits();
}

// "reset-idc-hw": the bridge shuts down before the reboot, so no switching daemon of the old
// run is left in the unit root; the start after the reset sets the ports up again.
TEST_F(BridgeUnit, AResetLeavesNoDaemonOfTheOldRun)
{
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.2"}), 0);
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    std::vector<pid_t> old;
    for (const char *role : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond"}) {
        old.push_back(pid_of((std::string("switchd-") + role).c_str()));
        ASSERT_TRUE(running(old.back())) << role;
    }
    const pid_t qomd = pid_of("qomd");
    int rc = -1;
    const std::string reset = unit.shell("cd /platform/idc-board\nreset-idc-hw\n", &rc, "yes\n");
    ASSERT_EQ(rc, 0) << reset;
    ASSERT_TRUE(test_wait_for([&] { return !running(qomd); }, 60000));
    EXPECT_NE(test_read_file(unit.path("/var/log/machine_commands")).find("sys_reboot"), std::string::npos);
    for (pid_t pid : old)
        EXPECT_FALSE(running(pid)) << pid;
    EXPECT_EQ(unit.log().find("daemon crashed, performing exit(1)"), std::string::npos) << unit.log();

    forget_requests();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.2"}), 0);
    EXPECT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    EXPECT_EQ(argv_log(), cold_argv(unit.root)) << "all six started again, cold";
    // The single pipe's carrier port is configured and up again.
    EXPECT_TRUE(has(requests(), 42)) << "ports added to the bridge";
    const std::string state = switch_test_ctl(unit.root, "state");
    const size_t at = state.find("port eth3 ");
    ASSERT_NE(at, std::string::npos) << state;
    EXPECT_NE(state.substr(at, state.find('\n', at) - at).find(" flags=1 "), std::string::npos) << state;
}

// A switching daemon lost while a multi-unit LAG change holds the local lockout request it
// forced on: the process ends with the request as it was before the change.
TEST_F(BridgeUnit, AnExitPutsBackTheLockoutALagChangeHolds)
{
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits() == 0x40u; }, 90000)) << bridge_bits();
    auto lockout = [&] { return std::strtoul(reg({"get", "protection", "1"}).c_str(), nullptr, 0) & 0x80u; };
    ASSERT_EQ(lockout(), 0u);
    const pid_t qomd = pid_of("qomd");
    ASSERT_TRUE(p.set("/platform/mate-idu/multi-unit-lag-admin", "enable"));
    // The change holds the lockout for three seconds; rmond ends at once.
    kill(pid_of("switchd-rmond"), SIGKILL);
    ASSERT_TRUE(test_wait_for([&] { return !running(qomd); }, 60000));
    EXPECT_NE(unit.log().find("crashed, performing"), std::string::npos) << unit.log();
    EXPECT_EQ(unit.log().find("Failed to restore initial lockout status"), std::string::npos);
    EXPECT_EQ(lockout(), 0u);
}

// A board whose switch device does not open: the bridge fails its Init (its ports with it).
TEST_F(BridgeUnit, WithoutItsSwitchDeviceTheBridgeFailsItsInit)
{
    unit.board(test_board({}));
    reg({"missing", "/dev/smi"});
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    EXPECT_TRUE(p.becomes("/interfaces/ethernet/bridge/entity-state", "fault", 30000));
    EXPECT_NE(unit.log().find("(err != MII_OK) in "), std::string::npos) << unit.log();
    EXPECT_NE(p.get("/interfaces/ethernet/bridge/eth-port[1]/entity-state"), "ready");
}
