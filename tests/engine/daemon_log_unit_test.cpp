// The daemon's log as an operator reads it, on a real unit: normal use (walks of the whole
// tree over the request socket, clients that come, ask once and go) writes no error line,
// real faults still do, and a flood of malformed requests from several threads is said once a
// minute with its count, whole, in the unit's own log and nowhere else.
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/words.h"
#include "util/bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// Callers waiting for a module that is not built yet take their documented failure path, a
// logged failed read: the radio's capacity reads of the TDM trails. They go when the trails
// entity comes.
const char *const AWAITING_OWNER[] = {
    "RADIO_getTrailsVCsUsage(&trailsVcs) - returned unexpected value",
    "RADIO_getAvailableVCs(",
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string fault_lines(const std::string &log)
{
    std::string out;
    for (const std::string &line : lines_of(test_log_faults(log))) {
        if (line.empty())
            continue;
        bool awaited = false;
        for (const char *owed : AWAITING_OWNER)
            awaited = awaited || line.find(owed) != std::string::npos;
        if (!awaited)
            out += line + "\n";
    }
    return out;
}

pid_t daemon_pid(const TestUnit &unit)
{
    return pid_t(std::atol(test_read_file(unit.path("/var/run/qomd.pid")).c_str()));
}

// A connection's thread ends when its client has gone.
long daemon_threads(const TestUnit &unit) { return std::atol(test_proc_stat_field(daemon_pid(unit), 20).c_str()); }

// What a walk met: reads made, and the answers by DM error code (0: a value).
struct Walk {
    size_t reads = 0;
    std::map<uint32_t, size_t> answers;
};

std::string text_out(const RequestReply &r)
{
    return r.data.substr(0, r.data.find('\0'));
}

// Every index of every parameter of the instance and of its sub-tree read as text, as the
// shell's "get" reads it, the intervals of PM parameters also as records, as a manager reads
// their history; the indexes one below and one past each parameter's count are read too.
bool walk(RequestClient &c, ENTITY_ID id, Walk *w)
{
    RequestReply r;
    std::string path;
    if (id != DM_ROOT_ID) {
        if (!c.call(FID_DM_GetEntityPath, {rq_int(id), rq_ostr(255)}, &r) || r.retval != 0)
            return false;
        path = "/" + text_out(r);
        while (path.size() > 1 && path[1] == '/')
            path.erase(0, 1);
    }
    std::vector<std::pair<std::string, int>> params;
    if (!c.call(FID_DM_GetFirstParam, {rq_int(id), rq_ostr(50), rq_out(4), rq_out(4)}, &r))
        return false;
    if (r.retval == 1) {
        std::string name = text_out(r);
        size_t at = name.size() + 1;
        params.emplace_back(name, int(be_get32(reinterpret_cast<const uint8_t *>(r.data.data() + at))));
        uint32_t session = be_get32(reinterpret_cast<const uint8_t *>(r.data.data() + at + 4));
        for (;;) {
            if (!c.call(FID_DM_GetNextParam, {rq_int(session), rq_ostr(50), rq_out(4)}, &r))
                return false;
            if (r.retval != 1)
                break;
            name = text_out(r);
            params.emplace_back(name, int(be_get32(reinterpret_cast<const uint8_t *>(r.data.data() + name.size() + 1))));
        }
    }
    for (const auto &[name, count] : params) {
        std::string p = path + "/" + name;
        if (!c.call(FID_DM_GetParamType, {rq_str(p), rq_out(4)}, &r))
            return false;
        bool pm = r.retval == 0 && r.data.size() == 4 &&
                  be_get32(reinterpret_cast<const uint8_t *>(r.data.data())) == uint32_t(PARAM_PM);
        for (int i = -1; i <= count; i++) {
            std::string indexed = i < 0 ? p : p + "[" + std::to_string(i) + "]";
            if (!c.call(FID_DM_GetParam, {rq_str(indexed), rq_int(255), rq_out(255), rq_int(0)}, &r))
                return false;
            w->reads++;
            w->answers[r.retval == 0 ? 0 : r.dm_errno]++;
            if (pm && i >= 0) {
                if (!c.call(FID_sDM_PMGet, {rq_str(indexed), rq_int(64), rq_out(64)}, &r))
                    return false;
                w->reads++;
                w->answers[r.retval == 0 ? 0 : r.dm_errno]++;
            }
        }
    }
    std::vector<ENTITY_ID> children;
    if (!c.call(FID_DM_GetEntityFirstChild, {rq_int(id), rq_out(4), rq_out(4)}, &r))
        return false;
    if (r.retval == 1) {
        children.push_back(be_get32(reinterpret_cast<const uint8_t *>(r.data.data())));
        uint32_t session = be_get32(reinterpret_cast<const uint8_t *>(r.data.data() + 4));
        for (;;) {
            if (!c.call(FID_DM_GetEntityNextChild, {rq_int(session), rq_out(4)}, &r))
                return false;
            if (r.retval != 1)
                break;
            children.push_back(be_get32(reinterpret_cast<const uint8_t *>(r.data.data())));
        }
    }
    for (ENTITY_ID child : children)
        if (!walk(c, child, w))
            return false;
    return true;
}

// One unit for the cases, started fresh with its engine time ten times as fast, and let
// finish its start: the protocol monitors' first pass, from the 63rd to the 69th compute of
// "mng-protocols", and the SNMP monitor report what the simulated root lacks (xinetd, the web
// server, the agents).
struct DaemonLog : ::testing::Test {
    static TestUnit *shared;
    static bool started;
    TestUnit &unit = *shared;
    RequestClient client;

    static void SetUpTestSuite()
    {
        shared = new TestUnit("daemonlog");
        started = shared->up({"QOMD_TIME_SCALE=0.1"}) == 0;
        RequestClient c;
        started = started && test_wait_for([&] { return c.connect(shared->path("/tmp/vrex1")); }) &&
                  test_wait_for([&] {
                      RequestReply r;
                      if (!c.call(FID_DM_GetParam,
                                  {rq_str("/management/mng-protocols/entity-statistics"), rq_int(255), rq_out(255),
                                   rq_int(0)},
                                  &r))
                          return false;
                      return std::atol(r.data.c_str() + std::string("count=").size()) > 72;
                  });
        // The SNMP monitor reports the agents the root lacks once the bridge lets them run,
        // which a loaded unit reaches after that pass: the start is over when it has.
        if (started)
            test_wait_for([] {
                return shared->log().find("SNMP monitor: the agents are not installed") != std::string::npos;
            }, 60000);
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "the unit did not start";
        ASSERT_TRUE(client.connect(unit.path("/tmp/vrex1")));
    }
};
TestUnit *DaemonLog::shared = nullptr;
bool DaemonLog::started = false;

TEST_F(DaemonLog, NormalUseWritesNoErrorLine)
{
    size_t mark = unit.log().size();
    long threads = daemon_threads(unit);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Walk w;
        ASSERT_TRUE(walk(client, DM_ROOT_ID, &w));
        // The tree is whole, and the walk met what a walk meets: values, indexes and
        // intervals that are not there (a fresh unit's PM history is empty).
        EXPECT_GT(w.reads, 10000u);
        EXPECT_GT(w.answers[0], 1000u);
        EXPECT_GT(w.answers[DM_ERR_INDEX], 1000u);
    }
    client.close();
    // Clients that come, ask once and go.
    for (int i = 0; i < 200; i++) {
        RequestClient once;
        ASSERT_TRUE(once.connect(unit.path("/tmp/vrex1")));
        RequestReply r;
        ASSERT_TRUE(once.call(FID_DM_IntGet, {rq_str("/platform/entity-state"), rq_out(4), rq_int(0)}, &r));
        EXPECT_EQ(r.retval, 0);
    }
    EXPECT_TRUE(test_wait_for([&] { return daemon_threads(unit) <= threads; }));
    std::string log = unit.log().substr(mark);
    EXPECT_EQ(fault_lines(log), "") << log.size() << " bytes logged";
}

// Still logged at error level: a malformed request, a client gone silent in the middle of
// its request, a store that can no longer be written.
TEST_F(DaemonLog, RealFaultsStillLog)
{
    struct Case {
        const char *name;
        std::function<bool()> fault;  // false: the fault cannot be made here
        const char *logged;
    };
    // The store's folder mounted read-only over itself, for the last case; put back however
    // the test ends.
    std::string ro_dir = unit.path("/var/db");
    bool mounted = false;
    struct Unmount {
        const std::string &dir;
        bool &mounted;
        ~Unmount()
        {
            if (mounted)
                umount(dir.c_str());
        }
    } unmount{ro_dir, mounted};
    Case cases[] = {
        {"a malformed request",
         [&] {
             RequestReply r;
             return client.call(62, {}, &r) && r.result == RES_NO_FUNCTION;
         },
         "dm_server:function 62 not exist"},
        {"a client silent in the middle of its request",
         [&] {
             std::string req = client.build(FID_DM_Nop, {rq_int(1)});
             RequestClient silent;
             return silent.connect(unit.path("/tmp/vrex1")) && silent.send_raw(req.substr(0, req.size() - 4)) &&
                    silent.closed_by_peer();
         },
         "dm_server: request incomplete after"},
        {"a store made read-only",
         [&] {
             if (mount(ro_dir.c_str(), ro_dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return false;
             mounted = true;
             if (mount(nullptr, ro_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                 return false;
             RequestReply r;
             return client.call(FID_DM_IntSet,
                                {rq_str("/management/mng-services/event-service/event-log/event-to-syslog"), rq_int(1),
                                 rq_int(0)},
                                &r);
         },
         "configuration store /var/db/vrexcfg.db: writes fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t mark = unit.log().size();
        if (!c.fault()) {
            EXPECT_FALSE(mounted) << "the fault was not made";
            std::printf("%s: cannot be made here (no bind mount), not checked\n", c.name);
            continue;
        }
        std::string line;
        EXPECT_TRUE(test_wait_for([&] {
            line = fault_lines(unit.log().substr(mark));
            return line.find(c.logged) != std::string::npos;
        })) << unit.log().substr(mark);
    }
    if (mounted) {
        EXPECT_EQ(umount(ro_dir.c_str()), 0);
        mounted = false;
        RequestReply r;
        ASSERT_TRUE(client.call(FID_DM_IntSet,
                                {rq_str("/management/mng-services/event-service/event-log/event-to-syslog"), rq_int(0),
                                 rq_int(0)},
                                &r));
        EXPECT_TRUE(test_wait_for(
            [&] { return unit.log().find("configuration store /var/db/vrexcfg.db: writes succeed again") != std::string::npos; }));
        // The store's recovery is no fault.
        EXPECT_EQ(fault_lines(unit.log()).find("writes succeed again"), std::string::npos);
    }
}

// Four clients send malformed requests as fast as the daemon serves them until the second
// minute of the flood has begun (a minute is six real seconds here), so that the flood is as
// long on a slow machine as on a fast one: the log says the cause once a minute with the count
// of the others, every request is counted once, each line is whole, and none went towards the
// machine's syslog (no connect or send to "/dev/log" while strace watches, where strace is at
// hand).
TEST_F(DaemonLog, AFloodOfMalformedRequestsIsSaidOnceAMinuteWithItsCount)
{
    constexpr int THREADS = 4;
    size_t mark = unit.log().size();
    std::string trace = unit.path("/tmp/burst.strace");
    std::string said = unit.path("/tmp/strace.out");
    pid_t strace = test_spawn_tied({"/usr/bin/strace", "-f", "-e", "trace=connect,sendto,sendmsg", "-o", trace, "-p",
                                    std::to_string(daemon_pid(unit))},
                                   {}, said);
    // strace says "Process N attached with M threads" once it watches them all.
    bool traced = strace > 0 && test_wait_for([&] { return test_read_file(said).find(" attached") != std::string::npos; },
                                              10000);
    // Each line said, and each count, is of requests of the flood; together they are all of them.
    const std::regex whole(
        R"(^\w{3} [ \d]\d \d\d:\d\d:\d\d user\.err qomd\[\d+\]: dm_server:function 10[0-3] not exist( \[(\d+) more in the last minute\])?$)");
    long told = 0, lines = 0, counts = 0, firsts_after_a_count = 0;
    std::string broken;
    auto read_log = [&] {
        told = lines = counts = firsts_after_a_count = 0;
        broken.clear();
        for (const std::string &line : lines_of(unit.log().substr(mark))) {
            std::smatch m;
            if (std::regex_match(line, m, whole)) {
                told += m[1].matched ? std::stol(m[2]) : 1;
                lines++;
                counts += m[1].matched ? 1 : 0;
                firsts_after_a_count += !m[1].matched && counts > 0 ? 1 : 0;
            } else if (line.find("not exist") != std::string::npos) {
                broken += line + "\n";
            }
        }
    };
    std::atomic<int> failed{0};
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> clients;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < THREADS; t++)
        clients.emplace_back([&, t] {
            RequestClient c;
            if (!c.connect(unit.path("/tmp/vrex1"))) {
                failed++;
                return;
            }
            RequestReply r;
            while (!stop.load()) {
                if (!c.call(uint32_t(100 + t), {}, &r) || r.result != RES_NO_FUNCTION) {
                    failed++;
                    return;
                }
                sent++;
            }
        });
    // The flood goes on until a minute's count was told and the next minute's first line said.
    EXPECT_TRUE(test_wait_for([&] {
        read_log();
        return firsts_after_a_count > 0 || failed.load() > 0;
    }, 120000)) << told << " told in " << lines << " lines";
    stop.store(true);
    for (std::thread &t : clients)
        t.join();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(test_wait_for([&] {
        read_log();
        return told >= sent.load();
    }, 120000)) << told << " told in " << lines << " lines";
    EXPECT_EQ(told, sent.load());
    EXPECT_EQ(broken, "");
    // A first line and a count for each minute the flood lasted (engine minutes of six seconds).
    EXPECT_LE(lines, 2 * (seconds / 6 + 2)) << seconds << " s";
    if (strace > 0) {
        kill(strace, SIGINT);
        waitpid(strace, nullptr, 0);
    }
    if (traced)
        EXPECT_EQ(test_read_file(trace).find("/dev/log"), std::string::npos) << test_read_file(trace).substr(0, 2000);
    else
        std::printf("strace could not watch the daemon: its calls not checked\n");
}

}  // namespace
