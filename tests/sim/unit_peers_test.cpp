// The peers that sim/unit starts beside a unit: the outdoor unit on "/dev/rfu", the modem
// chip and the switching daemons' packet service, all up with the unit and gone with it, as
// are the serial lines that sim-line keeps; the chip keeps what it holds across a restart of
// the unit until its power goes, and a kept line outlives the peer behind it.
#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string ask(const std::string &ctl, const std::string &line)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "no answer";
    }
    std::string r = test_sim_command(fd, line, false);
    close(fd);
    return r;
}

pid_t pid_of(const TestUnit &unit, const char *name)
{
    std::string p = test_read_file(unit.path((std::string("/var/run/sim-") + name + ".pid").c_str()));
    return p.empty() ? -1 : pid_t(std::stol(p));
}

TEST(UnitPeers, StartAndStopWithTheUnit)
{
    TestUnit unit("peers");
    ASSERT_EQ(unit.up(), 0);
    std::string rfu = unit.path("/sim/rfu.ctl"), modem = unit.path("/sim/modem.ctl");
    EXPECT_EQ(ask(rfu, "state").rfind("connected=", 0), 0u);
    EXPECT_EQ(ask(rfu, "model oster"), "ok");
    EXPECT_EQ(ask(modem, "reg 5 0x77"), "ok");
    EXPECT_EQ(ask(modem, "state").rfind("mode=firmware ", 0), 0u);  // the unit booted it
    EXPECT_FALSE(test_read_file(unit.path("/usr/local/lib/idu_fw/pvg610.fw")).empty());
    // The synchronisation's ESMC client found the packet service at its first try.
    const std::string hsl = unit.path("/sim/hsl.ctl");
    EXPECT_TRUE(test_wait_for([&] { return ask(hsl, "state").rfind("client 1 registrations 1 ", 0) == 0; }))
        << ask(hsl, "state");
    EXPECT_EQ(unit.log().find("HSL_client_socket_init"), std::string::npos) << unit.log();
    pid_t odu = pid_of(unit, "rfu"), chip = pid_of(unit, "modem"), service = pid_of(unit, "hsl");
    pid_t lines[2] = {pid_of(unit, "rfu-line"), pid_of(unit, "remote-line")};
    ASSERT_GT(odu, 0);
    ASSERT_GT(chip, 0);
    ASSERT_GT(service, 0);
    ASSERT_GT(lines[0], 0);
    ASSERT_GT(lines[1], 0);

    // The packet service started again: the client registers with the new one.
    std::string out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit.root, "hsl"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0)
        << out;
    EXPECT_TRUE(test_process_ended(service));
    service = pid_of(unit, "hsl");
    ASSERT_GT(service, 0);
    EXPECT_TRUE(test_wait_for([&] { return ask(hsl, "state").rfind("client 1 registrations 1 ", 0) == 0; }))
        << ask(hsl, "state");

    ASSERT_EQ(unit.down(), 0);
    EXPECT_TRUE(test_wait_for([&] {
        return test_process_ended(odu) && test_process_ended(chip) && test_process_ended(service) &&
               test_process_ended(lines[0]) && test_process_ended(lines[1]);
    }));
    EXPECT_EQ(access(unit.path("/tmp/.hsl_async").c_str(), F_OK), -1) << "the service's socket went with it";
    EXPECT_EQ(access(unit.path("/dev/rfu").c_str(), F_OK), -1) << "the line went with the unit";
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(ask(modem, "reg 5"), "119");  // the chip kept its registers
    EXPECT_EQ(ask(modem, "power-off"), "ok");
    EXPECT_EQ(ask(modem, "reg 5"), "0");
    ASSERT_EQ(unit.down(), 0);

    // A board whose firmware package lacks the radio images.
    unit.board(test_board({{"radio-images", "missing"}}));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(access(unit.path("/usr/local/lib/rfu").c_str(), F_OK), -1);
    EXPECT_EQ(access(unit.path("/usr/local/lib/idu_fw/pvg610.fw").c_str(), F_OK), -1);
    EXPECT_EQ(access(unit.path("/usr/local/lib/rfu/corvane.sw").c_str(), F_OK), -1);
    ASSERT_EQ(unit.down(), 0);
}

// A serial line kept by sim-line outlives the peer behind it, as a board's UART does: the
// unit's side stays open and usable while the peer is gone (what it writes then is lost, its
// writes never wait), a second peer cannot take a line that is held, and the peer started
// again gets the same line and asks for the link.
TEST(UnitPeers, AKeptLineOutlivesItsPeer)
{
    TestUnit unit("line");
    std::string root = unit.root, build = test_build_dir(), out = unit.path("/var/log/sim-line.out");
    ASSERT_GT(test_spawn_tied({build + "/sim/sim-line", root, "remote"}, {}, out), 0);
    ASSERT_TRUE(test_wait_for([&] { return access(unit.path("/sim/remote.line").c_str(), F_OK) == 0; }));
    auto peer = [&] { return test_spawn_tied({build + "/sim/sim-link", root, "remote"}, {}, out); };
    pid_t first = peer();
    ASSERT_GT(first, 0);
    std::string ctl = unit.path("/sim/remote.ctl");
    ASSERT_TRUE(test_wait_for([&] { return ask(ctl, "state") != "no answer"; }));
    int fd = open(unit.path("/dev/remote").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto says = [&](const std::string &frame) {
        return test_wait_for([&] { return ask(ctl, "rx").find(frame) != std::string::npos; });
    };
    ASSERT_EQ(write(fd, "\x07one", 4), 4);
    EXPECT_TRUE(says("CL 076f6e65"));

    // A second peer on the held line is refused and ends.
    pid_t second = peer();
    EXPECT_TRUE(test_wait_for([&] { return test_process_ended(second); }));

    kill(first, SIGKILL);
    ASSERT_TRUE(test_wait_for([&] { return test_process_ended(first); }));
    // Nobody behind the line: far more than a pty holds goes out, each write taking what
    // the line has room for without waiting (the line drains it as fast as it is given CPU).
    std::string lost(4096, '\x07');
    size_t written = 0;
    EXPECT_TRUE(test_wait_for([&] {
        for (ssize_t n; written <= size_t(64 * 1024) && (n = write(fd, lost.data(), lost.size())) > 0;)
            written += size_t(n);
        return written > size_t(64 * 1024);
    })) << written;

    unlink(ctl.c_str());
    ASSERT_GT(peer(), 0);
    ASSERT_TRUE(test_wait_for([&] { return ask(ctl, "state") != "no answer"; }));
    // The peer's SABM arrives on the unit's side opened before it came.
    std::string got;
    EXPECT_TRUE(test_wait_for([&] {
        char b[64];
        ssize_t n = read(fd, b, sizeof b);
        if (n > 0)
            got.append(b, size_t(n));
        return got.find("\x01\x2f") != std::string::npos;
    }));
    ASSERT_EQ(write(fd, "\x07two", 4), 4);
    EXPECT_TRUE(says("CL 0774776f"));
    close(fd);
}

// The control-socket client (build/sim/sim-ctl) as an operator runs it on a unit's modem chip:
// the answer printed as the simulator gave it, "error ..." answers with exit status 1 and
// nothing changed (the "busy" refused would slow the chip's answers), and lines it refuses to send.
TEST(UnitPeers, ControlClientPrintsTheSimulatorsAnswer)
{
    TestUnit unit("ctl");
    ASSERT_EQ(unit.up(), 0);
    const std::string client = test_build_dir() + "/sim/sim-ctl", modem = unit.path("/sim/modem.ctl");
    auto run = [&](std::vector<std::string> words, std::string *out, const std::string &input = "") {
        words.insert(words.begin(), {client, modem});
        return test_run(words, out, {}, input);
    };
    std::string state, out;
    ASSERT_EQ(run({"state"}, &state), 0) << state;
    EXPECT_EQ(state.rfind("mode=firmware ", 0), 0u) << state;
    EXPECT_EQ(state, ask(modem, "state") + "\n");
    ASSERT_EQ(run({"reg", "5", "0x77"}, &out), 0) << out;
    EXPECT_EQ(out, "ok\n");

    const struct {
        std::vector<std::string> words;
        const char *answer;
    } refused[] = {
        {{"reg", "zz"}, "error reg ADDRESS (0..0xffff)\n"},
        {{"reg", "5", "0x10000"}, "error reg ADDRESS VALUE (0..0xffff)\n"},
        {{"busy", "soon"}, "error busy needs a number\n"},
        {{"frobnicate", "all"}, "error unknown command or arguments\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(run(c.words, &out), 1);
        EXPECT_EQ(out, c.answer);
    }
    EXPECT_EQ(ask(modem, "reg 5"), "119");

    // A line with a line break in it would be two commands: not sent.
    EXPECT_EQ(run({"reg 5 1\nreg 6 1"}, &out), 2);
    EXPECT_EQ(ask(modem, "reg 5"), "119");
    // Lines of its input, each answered in turn.
    EXPECT_EQ(run({}, &out, "reg 5\nversion\n"), 0);
    EXPECT_EQ(out, "119\n" + ask(modem, "version") + "\n");
    // No simulator at the path.
    EXPECT_EQ(test_run({client, unit.path("/sim/none.ctl"), "state"}, &out), 2);
    EXPECT_NE(out.find("none.ctl"), std::string::npos) << out;
    ASSERT_EQ(unit.down(), 0);
}

// The scheduling policies of a process's threads (SCHED_OTHER, SCHED_RR, ...).
std::set<int> policies(pid_t pid)
{
    std::set<int> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string stat = test_read_file(dir + "/" + e->d_name + "/stat");
        size_t close_paren = stat.rfind(')');
        if (e->d_name[0] == '.' || close_paren == std::string::npos)
            continue;
        // After the name: the state is field 3, the policy field 41.
        std::istringstream fields(stat.substr(close_paren + 1));
        std::string f;
        for (int i = 3; i <= 41 && fields >> f; ++i)
            if (i == 41)
                out.insert(std::stoi(f));
    }
    closedir(d);
    return out;
}

pid_t pid_in(const TestUnit &unit, const char *file)
{
    std::string p = test_read_file(unit.path(file));
    return p.empty() ? -1 : pid_t(std::stol(p));
}

// A simulated unit shares its host's cores: its threads and switching daemons ask for real-time
// priorities only when QOMD_REALTIME=1 is given (then they get them where the host permits).
TEST(UnitPeers, ThreadsAndDaemonsTakeRealTimePrioritiesOnlyWhenAskedTo)
{
    TestUnit unit("rtprio");
    for (bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "QOMD_REALTIME=1" : "default");
        if (realtime)
            setenv("QOMD_REALTIME", "1", 1);
        ASSERT_EQ(unit.up(), 0);
        unsetenv("QOMD_REALTIME");
        pid_t qomd = pid_in(unit, "/var/run/qomd.pid"), nsm = -1;
        ASSERT_GT(qomd, 0);
        ASSERT_TRUE(test_wait_for([&] { return (nsm = pid_in(unit, "/var/run/switchd-nsm.pid")) > 0; }, 90000));
        // The engine's threads have all started once the request server answers.
        std::set<int> threads = policies(qomd), daemon = policies(nsm);
        if (!realtime) {
            EXPECT_EQ(threads, std::set<int>{SCHED_OTHER});
            EXPECT_EQ(daemon, std::set<int>{SCHED_OTHER});
            EXPECT_NE(unit.log().find("real-time thread priorities not permitted"), std::string::npos);
        } else if (sched_get_priority_max(SCHED_RR) > 0 && geteuid() == 0) {
            EXPECT_EQ(threads.count(SCHED_RR), 1u);
            // Each daemon round robin at its real-time priority; imi without one.
            ASSERT_TRUE(test_wait_for([&] { return pid_in(unit, "/var/run/switchd-rmond.pid") > 0; }, 90000));
            const std::pair<const char *, int> priorities[] = {{"HSL", 50},   {"imi", 0},   {"nsm", 50},
                                                               {"onmd", 50}, {"mstpd", 50}, {"rmond", 30}};
            for (const auto &[name, priority] : priorities) {
                pid_t pid = pid_in(unit, ("/var/run/switchd-" + std::string(name) + ".pid").c_str());
                sched_param param{};
                EXPECT_EQ(sched_getscheduler(pid), priority != 0 ? SCHED_RR : SCHED_OTHER) << name;
                EXPECT_EQ(sched_getparam(pid, &param), 0) << name;
                EXPECT_EQ(param.sched_priority, priority) << name;
            }
        }
        ASSERT_EQ(unit.down(), 0);
    }
}

}  // namespace
