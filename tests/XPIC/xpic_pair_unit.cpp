// XPIC on a real slot pair: one 2-slot shelf whose slots 1 and 2 form a protected pair. The
// roles by slot, the mate addresses, the mate reached as remote unit 7 and synchronised, the
// command's range check, the radio script change that the 2+2 master copies to slot 2, and the
// slave staying in charge of nothing new when only its software link to the master goes.
#include "support/request_client.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

class XpicPair : public ::testing::Test {
protected:
    std::string dir;

    // The pair runs on a clock four times as fast, as the XPIC rig's units do and for the same
    // reasons: the master's reads of its slave give up after one engine second and a lost
    // report is not sent again, so a faster clock would leave a busy machine too little time
    // to carry a message. The remote units' keep-alive (four misses take slot 2 down) and
    // the slave's loss of its master then take a quarter of the wall time.
    static std::vector<std::string> env()
    {
        return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.25"};
    }

    void SetUp() override
    {
        dir = test_make_dir("xpic-pair");
        std::string out;
        ASSERT_EQ(0, test_run({test_source_dir() + "/sim/shelf", "up", dir, "2", "--pair", "1,2"}, &out, env())) << out;
    }

    void TearDown() override
    {
        std::string out;
        test_run({test_source_dir() + "/sim/shelf", "down", dir}, &out, env());
        test_remove_tree(dir);
    }

    std::string cli(const char *slot, const std::string &lines) const
    {
        std::string root = dir + "/" + slot, file = root + "/xpic.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"});
        return out;
    }

    std::string get(const char *slot, const std::string &param) const
    {
        return cli(slot, "cd /radio/xpic\nget " + param + "\n");
    }

    // Slot 1's line for slot 2 in its table of remote units reads "up      STATE".
    bool slot1_sees_slot2(const char *state) const
    {
        std::string table = cli("slot1", "cd /platform/shelf-manager/remote-vrex\nshow\n");
        return has(table, std::string("slot 2          up      ") + state);
    }

    // The slot's protection mode, then the reason of its latest switch.
    std::string protection(const char *slot) const
    {
        return cli(slot, "cd /platform/mate-idu\nget protection-mode\nget latest-switch-reason\n");
    }

    // Active since the protection it was enabled with decided: a unit whose protection is
    // disabled reads active too, and enabling first takes it to standby (SW_PROT_ENABLE_CAUSE)
    // until the pair decides.
    bool active_after_enable(const char *slot) const
    {
        std::string p = protection(slot);
        return has(p, "\nactive") && !has(p, "SW_PROT_DISABLE_CAUSE") && !has(p, "SW_PROT_ENABLE_CAUSE");
    }

    // Slot 1's outdoor unit taken for one of this grade ("rfu-grade-N"), read back.
    std::string set_grade(const std::string &grade) const
    {
        return cli("slot1", "cd /radio/mrmc\nset connected-rfu-grade " + grade + "\nget connected-rfu-grade\n");
    }

    // A command line of "/radio/mrmc" run by a user's management client (a technician's
    // privilege) on the slot: whether it succeeded and the engine error it left.
    std::pair<bool, uint32_t> mrmc_cmd(const char *slot, const std::string &line) const
    {
        RequestClient c;
        RequestReply r;
        RequestHeader h;
        h.privilege = 3;
        bool sent = c.connect(dir + "/" + slot + "/tmp/vrex1") &&
                    c.call(FID_CMD_ExecCommand,
                           {rq_int(0), rq_str("/radio/mrmc/" + line.substr(0, line.find(' '))), rq_str(line)}, &r, h);
        return {sent && r.retval == 0, r.dm_errno};
    }

    // The script, mode and profile the slot's configuration store holds for the next start,
    // and whether it demands that start.
    std::string stored_script(const char *slot) const
    {
        RequestClient c;
        if (!c.connect(dir + "/" + slot + "/tmp/vrex1"))
            return "!connect";
        std::string out;
        for (const char *name : {"mrmc-script", "operation-mode", "current-tx-profile"}) {
            RequestReply r;
            const uint32_t DO_FILE = 4;
            bool ok = c.call(FID_DM_GetParam,
                             {rq_str(std::string("/radio/mrmc/") + name), rq_int(512), rq_out(512), rq_int(DO_FILE)},
                             &r) &&
                      r.retval == 0;
            out += (ok ? std::string(r.data.c_str()) : "-") + " ";
        }
        RequestReply r;
        c.call(FID_DM_GetParam, {rq_str("/radio/mrmc/reset-required-mrmc"), rq_int(512), rq_out(512), rq_int(0)}, &r);
        return out + r.data.c_str();
    }
};

// Slot 2's remote engine daemon held stopped (not ended, so its unit does not start another)
// for the guard's life.
struct StoppedFarlinkd {
    pid_t pid;
    explicit StoppedFarlinkd(const std::string &root)
        : pid(pid_t(std::stol("0" + test_read_file(root + "/var/run/farlinkd.pid"))))
    {
        if (pid > 0)
            kill(pid, SIGSTOP);
    }
    ~StoppedFarlinkd()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
    }
};

TEST_F(XpicPair, RolesMateSyncRangeCheckAndLossOfTheMastersSoftware)
{
    EXPECT_TRUE(has(get("slot1", "xsm-mode"), "xsm-master-1"));
    EXPECT_TRUE(has(get("slot1", "xpic-mate-ip-address"), "192.0.2.2"));
    EXPECT_TRUE(has(get("slot2", "xsm-mode"), "xsm-slave-0"));
    EXPECT_TRUE(has(get("slot2", "xpic-mate-ip-address"), "192.0.2.1"));

    // The mate is remote unit 7 "MATE"; once it answers, the master asks the slave to sync
    // and the slave reports its outdoor unit up.
    EXPECT_TRUE(test_wait_for(
        [&] { return has(cli("slot1", "cd /platform/shelf-manager/remote-vrex\nshow\n"), "MATE       XPIC            up      up"); },
        60000));
    EXPECT_TRUE(test_wait_for([&] { return has(cli("slot1", "cd /radio/xpic\nshow-xsm-status\n"), "SLAVE  Odu State: ENABLED"); },
                              60000))
        << cli("slot1", "cd /radio/xpic\nshow-xsm-status\n");
    EXPECT_TRUE(has(get("slot1", "debug-current-state"), "xsm-state-xpic-disabled"))  // no XPIC script
        << cli("slot1", "cd /radio/xpic\nget debug-current-state\nget debug-last-event\nshow-xsm-status\n")
        << test_read_file(dir + "/slot1/var/log/qomd.log");
    EXPECT_TRUE(has(get("slot2", "debug-current-state"), "xsm-state-slave"));

    std::string out = cli("slot1", "cd /radio/xpic\nsend-remote-msg remote-msg 8\n");
    EXPECT_TRUE(has(out, "MsgStatus out of range 8 (0 to 7)")) << out;
    EXPECT_TRUE(has(cli("slot1", "cd /radio/xpic\nshow-xsm-status\n"), "Last Remote Status Sent:  000"));
    out = cli("slot2", "cd /radio/xpic\nrequest-slave-sync\nshow-xsm-status\n");
    EXPECT_TRUE(has(out, "SLAVE_MODE")) << out;

    // 2+2 with slot 1 the active master: a radio script change made on slot 1 goes to slot 2
    // only once slot 1's own checks pass, and fails on both when slot 2 cannot be reached.
    for (const char *slot : {"slot1", "slot2"})
        cli(slot, "cd /platform/mate-idu\nset entity-debug 0x4000000\nset protection-admin 2+2-hsb\n");
    // The 2+2 slave in slot 2 follows its master: once slot 1 carries the traffic, both do.
    ASSERT_TRUE(test_wait_for([&] { return active_after_enable("slot1") && active_after_enable("slot2"); }, 60000))
        << protection("slot1") << protection("slot2");

    // Refused by slot 1 alone: with its outdoor unit taken for a grade 1 unit, a grade 2 script
    // that slot 2 would take.
    const std::string before = stored_script("slot2");
    EXPECT_TRUE(has(before, " off")) << before;
    const std::string change = "change-script-cmd ACM_70Mbps-28MHz-128QAM-Grade-2 acm-fixed-mode profile-3";
    out = set_grade("rfu-grade-1");
    ASSERT_TRUE(has(out, "\nrfu-grade-1")) << out;
    auto [ok, err] = mrmc_cmd("slot1", change);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, 3u);  // the script's own check, not the copy nor the command's privilege
    EXPECT_TRUE(has(stored_script("slot1"), " off"));
    EXPECT_EQ(stored_script("slot2"), before);
    out = set_grade("rfu-grade-2");
    ASSERT_TRUE(has(out, "\nrfu-grade-2")) << out;

    ASSERT_TRUE(test_wait_for([&] { return slot1_sees_slot2("up"); }, 60000));
    std::tie(ok, err) = mrmc_cmd("slot1", change);
    EXPECT_TRUE(ok) << err;
    const std::string changed = "ACM_70Mbps-28MHz-128QAM-Grade-2 acm-fixed-mode profile-3 on";
    // The configuration service writes the store after the sets return.
    for (const char *slot : {"slot1", "slot2"})
        EXPECT_TRUE(test_wait_for([&] { return stored_script(slot) == changed; }, 60000))
            << slot << ": " << stored_script(slot);
    // Both slots are active: only the master copies, and slot 2 takes the copy as it comes,
    // from another unit's engine, without copying it on (and although its own users may not
    // change its script).
    EXPECT_TRUE(has(test_read_file(dir + "/slot1/var/log/qomd.out"),
                    "MATE_IDU: Check freq internal copy conditions return TRUE\n(Master,2+2,Active)"));
    EXPECT_TRUE(has(test_read_file(dir + "/slot2/var/log/qomd.out"),
                    "MATE_IDU: Check freq internal copy conditions return FALSE\n(Not Master,2+2,Active)"));
    // Nothing runs before the restart.
    EXPECT_TRUE(has(cli("slot2", "cd /radio/mrmc\nget mrmc-script\n"), "43Mbps-7MHz-16QAM-Grade-1"));

    {
        StoppedFarlinkd stopped(dir + "/slot2");
        ASSERT_TRUE(test_wait_for([&] { return slot1_sees_slot2("down"); }, 60000));
        std::tie(ok, err) = mrmc_cmd("slot1", "change-script-cmd 43Mbps-7MHz-16QAM-Grade-1 regular-mode profile-0");
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, 9601u);
        EXPECT_EQ(stored_script("slot1"), changed);
        // Slot 1 still serves.
        EXPECT_TRUE(has(cli("slot1", "cd /radio/mrmc\nget mrmc-script\n"), "43Mbps-7MHz-16QAM-Grade-1"));
    }
    EXPECT_EQ(stored_script("slot2"), changed);
    for (const char *slot : {"slot1", "slot2"})
        cli(slot, "cd /platform/mate-idu\nset protection-admin disable\n");
    EXPECT_TRUE(test_wait_for(
        [&] { return has(cli("slot1", "cd /platform/shelf-manager/remote-vrex\nshow\n"), "MATE       XPIC            up      up"); },
        60000));

    // Slot 1 stops: the slave loses its software communication with the master while the
    // backplane channel still reads up, which leaves it in charge of nothing new.
    ASSERT_EQ(0, test_run({test_source_dir() + "/sim/unit", "down", dir + "/slot1"}, &out, env())) << out;
    EXPECT_TRUE(test_wait_for([&] { return has(get("slot2", "debug-last-event"), "xsm-master-slave-sw-comm-dn"); },
                              60000));
    EXPECT_TRUE(has(get("slot2", "debug-current-state"), "xsm-state-slave"));
    std::string log = test_read_file(dir + "/slot2/var/log/qomd.log");
    EXPECT_FALSE(has(log, "SLAVE_XPIC_ENABLE_set")) << log;
}

}  // namespace
