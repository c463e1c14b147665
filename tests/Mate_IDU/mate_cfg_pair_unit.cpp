// The configuration of a protected pair on two real units (sim/pair), one pair shared by
// the steps: a one-sided change raises the mismatch alarm on both, --show-diff shows it, the
// copy to the mate installs it there and, once the mate restarted, the alarm clears.
#include "mate_pair_suite.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

struct MateCfgPair : MatePairSuite {
    static void SetUpTestSuite() { pair_up("matecfg"); }
};

TEST_F(MateCfgPair, MismatchDiffCopyAndCommands)
{
    // Each unit's start configures its switch and saves the daemons' configuration: the
    // files the units compare.
    for (char u : {'a', 'b'})
        ASSERT_TRUE(switch_test_bridge_ready(root(u))) << u;
    for (char u : {'a', 'b'})
        shell(u, "set protection-admin 1+1-hsb\n");
    ASSERT_TRUE(test_wait_for([] { return has('b', "protection-mode", "active") && has('a', "protection-mode", "standby"); },
                              120000));

    // A persistent setting made on b alone, while the channel is down: once b's register shows
    // the mate not ready, so that b pushes nothing (the channel's simulator takes the mate's
    // ready bit away at its next poll; a set before that went to the mate). b's protection
    // takes the change from its notification queue, which a busy machine may hold until the
    // channel is back: the push then reaches a after all, and the test tries another value.
    std::string value;
    for (int v = 7; v <= 9 && value.empty(); v++) {
        channel("channel fail");
        EXPECT_TRUE(test_wait_for([] {
            std::string out;
            return reg('b', {"get", "protection", "28"}, &out) == 0 && (std::strtoul(out.c_str(), nullptr, 0) & 0x02u) == 0;
        }));
        const std::string text = std::to_string(v);
        shell('b', "set min-revertive-timer " + text + "\n");
        EXPECT_TRUE(has('b', "min-revertive-timer", text.c_str()));
        channel("channel ok");
        bool pushed = false;
        EXPECT_TRUE(test_wait_for([&] {
            pushed = has('a', "min-revertive-timer", text.c_str());
            return pushed || (has('a', "configuration-mismatch-alarm", "raised") &&
                              has('b', "configuration-mismatch-alarm", "raised"));
        }, 70000));
        if (!pushed)
            value = text;
    }
    ASSERT_FALSE(value.empty());
    std::string details = shell('a', "cfg-mismatch-details\n");
    EXPECT_NE(details.find("Mate unit running configuration Checksum:           MISMATCH\n"), std::string::npos)
        << details;
    EXPECT_NE(details.find("Mate unit Warning Banner Checksum:                  MATCH\n"), std::string::npos);

    // The command's own errors and the debug commands (a script ends at a failed command).
    std::string out = shell('b', "copy-to-mate-cmd --show-diff --show-diff\n");
    EXPECT_NE(out.find("copy-to-mate-cmd --show-diff --show-diff\n\nUsage: copy-to-mate-cmd [--show-diff]\n"
                       "operation failed"),
              std::string::npos)
        << out;
    out = shell('b', "debug_sync\n");
    EXPECT_NE(out.find("2: debug_sync\nUnknown or missing option\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("operation failed"), std::string::npos) << out;
    out = shell('b', "debug_sync passive\n");
    EXPECT_NE(out.find("debug_sync passive\nUnknown or missing option\noperation failed"), std::string::npos) << out;
    out = shell('b', "debug-master-slave-status-cmd\n");
    EXPECT_NE(out.find("Ilegal slot number = "), std::string::npos) << out;

    // The differences, from the active unit.
    out = shell('b', "copy-to-mate-cmd --show-diff\n");
    size_t below = out.find("%%%% Configuration differences are shown below this line %%%%\n");
    size_t above = out.find("%%%% Configuration differences are shown above this line %%%%\n");
    ASSERT_NE(below, std::string::npos) << out;
    ASSERT_NE(above, std::string::npos) << out;
    std::string diff = out.substr(below, above - below);
    EXPECT_NE(diff.find("<name>platform/mate-idu/min-revertive-timer</name>"), std::string::npos) << diff;
    EXPECT_NE(diff.find("+\t<instId>1</instId><value>" + value + "</value>"), std::string::npos) << diff;
    EXPECT_TRUE(has('b', "copy-to-mate-status", "succeeded"));

    // In the background: the line at once, a second command refused, progress in the log.
    out = shell('b', "copy-to-mate-cmd --show-diff &\ncopy-to-mate-cmd\n");
    EXPECT_NE(out.find("mate-idu: executing copy-to-mate-cmd in background -- please check copy-to-mate-status...\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("copy-to-mate-cmd: another mate sync process runs already.\n"), std::string::npos) << out;
    EXPECT_TRUE(test_wait_for([] { return has('b', "copy-to-mate-status", "succeeded"); }, 60000));
    EXPECT_NE(test_read_file(root('b') + "/tmp/copy2mate.log").find("with cfg-mismatch-details command."),
              std::string::npos);

    // The copy, held after its transfer by a gate in b's remote shell: meanwhile the bridge's
    // "write" is refused on both units (the copy saves the daemons' configuration itself).
    const std::string held = dir + "/copy-held", gate = dir + "/copy-gate", rsh = dir + "/gated-rsh";
    test_write_file(rsh, "#!/bin/sh\n\"" + test_source_dir() + "/sim/mate-rsh\" \"$@\"\nrc=$?\n: > '" + held +
                             "'\nn=0\nwhile [ ! -e '" + gate + "' ] && [ $n -lt 1800 ]; do sleep 0.1; n=$((n + 1)); done\n"
                             "exit $rc\n");
    ASSERT_EQ(chmod(rsh.c_str(), 0755), 0);
    const std::string conf = root('b') + "/etc/qomd/shelf-copy.conf", settings = test_read_file(conf);
    test_write_file(conf, "account mateidu\nkey /home/mateidu/.ssh/id_rsa\nremote-shell " + rsh + "\n");
    std::thread copy([&out] { out = shell('b', "copy-to-mate-cmd\n"); });
    // Refused at once: nothing printed before the failure.
    const std::string REFUSED = "write\noperation failed";
    auto bridge_write = [](char u) { return shell(u, "cd /interfaces/ethernet/bridge\nwrite\n"); };
    const bool was_held = test_wait_for([&] { return access(held.c_str(), F_OK) == 0; }, 90000);
    std::string write_b = was_held ? bridge_write('b') : "", write_a;
    const bool a_refused = was_held && test_wait_for([&] {
        return (write_a = bridge_write('a')).find(REFUSED) != std::string::npos;
    });
    test_write_file(gate, "");
    copy.join();
    test_write_file(conf, settings);
    ASSERT_TRUE(was_held);
    EXPECT_NE(write_b.find(REFUSED), std::string::npos) << write_b;
    EXPECT_TRUE(a_refused) << write_a;

    // The copy: the mate installs, records its cold reset and, restarted, holds b's value.
    size_t start = out.find("copy-to-mate-cmd: starting mate sync operation...\n");
    size_t done = out.find("copy-to-mate-cmd: configuration sync on the mate unit succeeded.\n");
    EXPECT_NE(start, std::string::npos) << out;
    EXPECT_NE(done, std::string::npos) << out;
    EXPECT_NE(out.find("copy-to-mate-cmd: reset request sent to the mate unit.\n"), std::string::npos) << out;
    EXPECT_TRUE(has('b', "copy-to-mate-status", "succeeded"));
    // Done, "write" gets past the copy's check again (here it then waits for the bridge's
    // ready bit).
    write_b = bridge_write('b');
    EXPECT_NE(write_b.find("write\nPlease wait...\n"), std::string::npos) << write_b;
    EXPECT_TRUE(test_wait_for([] {
        return test_read_file(root('a') + "/var/log/machine_commands").find("reboot") != std::string::npos;
    }, 30000));
    std::string ignored;
    test_run({test_source_dir() + "/sim/unit", "down", root('a')}, &ignored, env());
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root('a')}, &ignored, env()), 0) << ignored;
    EXPECT_TRUE(has('a', "min-revertive-timer", value.c_str()));
    EXPECT_TRUE(test_wait_for([] { return has('b', "configuration-mismatch-alarm", "cleared"); }, 120000))
        << shell('b', "cfg-mismatch-details\n");
}

}  // namespace
