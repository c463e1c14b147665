// Persistent values of a real unit: what a user sets is in the configuration store in the
// stored form the board reads, survives a restart of the daemon, and survives the daemon
// being killed in the middle of a burst of sets.
#include "support/request_client.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

const std::string SYSLOG_PARAM = "/management/mng-services/event-service/event-log/event-to-syslog";

bool get_int(RequestClient &c, const std::string &path, uint32_t *value)
{
    RequestReply r;
    if (!c.call(FID_DM_IntGet, {rq_str(path), rq_out(4), rq_int(0)}, &r) || r.retval != 0 || r.data.size() != 4)
        return false;
    *value = (uint32_t(uint8_t(r.data[0])) << 24) | (uint32_t(uint8_t(r.data[1])) << 16) |
             (uint32_t(uint8_t(r.data[2])) << 8) | uint8_t(r.data[3]);
    return true;
}

bool connect(RequestClient &c, const TestUnit &u)
{
    return test_wait_for([&] { return c.connect(u.path("/tmp/vrex1")); });
}

pid_t daemon_pid(const TestUnit &u) { return pid_t(std::atoi(test_read_file(u.path("/var/run/qomd.pid")).c_str())); }

}  // namespace

TEST(PersistUnit, ASetValueIsInTheStoreInItsBoardFormAndBackAfterARestart)
{
    TestUnit u("persist");
    ASSERT_EQ(u.up(), 0);
    int rc = -1;
    std::string out = u.shell("cd /management/mng-services/event-service/event-log\n"
                              "set event-to-syslog yes\n",
                              &rc);
    ASSERT_EQ(rc, 0) << out;

    // The service writes off the setter's path: wait for the key in the file.
    std::string key = SYSLOG_PARAM.substr(1) + "\\00";
    std::string dump;
    ASSERT_TRUE(test_wait_for([&] {
        test_run({"db5.3_dump", "-p", u.path("/var/db/vrexcfg.db")}, &dump);
        return dump.find(" " + key + "\n") != std::string::npos;
    })) << dump;
    EXPECT_NE(dump.find(" " + key + "\n \\00\\00\\00\\01\n"), std::string::npos) << dump;

    ASSERT_EQ(u.down(), 0);
    ASSERT_EQ(u.up(), 0);
    RequestClient c;
    ASSERT_TRUE(connect(c, u));
    uint32_t v = 0;
    ASSERT_TRUE(get_int(c, SYSLOG_PARAM, &v));
    EXPECT_EQ(v, 1u);
}

// Each round starts the daemon, checks that every value it restored is one that was set,
// then kills it with SIGKILL at a random moment of a burst of sets. QOMD_SUDDEN_DEATH_ROUNDS
// sets the number of rounds (50 for the full run).
TEST(PersistUnit, SuddenDeathDuringABurstOfSetsLeavesOnlySetValues)
{
    const char *env = getenv("QOMD_SUDDEN_DEATH_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 4;
    constexpr int BURST = 10000;
    const std::vector<std::string> params = {"/traffic/entity-ver", "/interfaces/entity-ver",
                                             "/diagnostics/entity-ver"};
    // Every value ever sent (or in flight) per parameter; 0 is the default.
    std::map<std::string, std::set<uint32_t>> sent;
    for (auto &p : params)
        sent[p].insert(0);

    TestUnit u("sudden");
    std::mt19937 rng(12345);
    for (int round = 1; round <= rounds; round++) {
        size_t mark = u.log().size();
        ASSERT_EQ(u.up(), 0) << "round " << round;
        RequestClient c;
        ASSERT_TRUE(connect(c, u));
        for (auto &p : params) {
            uint32_t v = 0;
            ASSERT_TRUE(get_int(c, p, &v)) << p << " round " << round;
            EXPECT_EQ(sent[p].count(v), 1u) << p << " read " << v << " in round " << round;
        }
        std::string log = u.log().substr(mark);
        EXPECT_EQ(log.find("persistence not available"), std::string::npos) << log;

        std::atomic<int> done{0};
        std::atomic<bool> stopped{false};
        std::string why;
        std::thread burst([&] {
            for (int i = 1; i <= BURST; i++) {
                const std::string &p = params[size_t(i) % params.size()];
                uint32_t v = uint32_t(round) << 16 | uint32_t(i);
                sent[p].insert(v);  // before it leaves: the kill may land after the daemon took it
                RequestReply r;
                if (!c.call(FID_DM_IntSet, {rq_str(p), rq_int(v), rq_int(0)}, &r, {}) || r.retval != 0) {
                    why = "set " + std::to_string(i) + " of " + p + " answered " + std::to_string(r.retval);
                    break;
                }
                done = i;
            }
            stopped = true;
        });
        int at = std::uniform_int_distribution<int>(50, BURST - 50)(rng);
        // A loaded machine may take minutes for the burst: it is waited for as long as it
        // moves on, and given up only when it stopped or stood still for half a minute.
        int seen = -1;
        while (done < at && !stopped) {
            if (test_wait_for([&] { return done >= at || stopped; }, 30000))
                break;
            if (done == seen)
                break;
            seen = done;
        }
        bool reached = done >= at;
        pid_t pid = daemon_pid(u);
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        burst.join();
        ASSERT_TRUE(reached) << "the burst stopped at " << done << " of " << at << " in round "
                             << round << (why.empty() ? " (it stood still)" : ": " + why);
        ASSERT_TRUE(test_wait_for([&] { return test_process_ended(pid); }));
    }
    // A last start reads the store of the last killed run.
    ASSERT_EQ(u.up(), 0);
    RequestClient c;
    ASSERT_TRUE(connect(c, u));
    for (auto &p : params) {
        uint32_t v = 0;
        ASSERT_TRUE(get_int(c, p, &v));
        EXPECT_EQ(sent[p].count(v), 1u) << p << " read " << v;
    }
}

// A stop request (what `sim/unit down` and a shutdown send) lets the daemon write what it
// still held for the store: the last of a burst of sets is there after the restart.
TEST(PersistUnit, AStoppedUnitKeepsTheLastValuesSetBeforeTheStop)
{
    const std::vector<std::string> params = {"/traffic/entity-ver", "/interfaces/entity-ver",
                                             "/diagnostics/entity-ver"};
    TestUnit u("stop");
    ASSERT_EQ(u.up(), 0);
    RequestClient c;
    ASSERT_TRUE(connect(c, u));
    std::map<std::string, uint32_t> last;
    for (uint32_t i = 1; i <= 3000; i++) {
        const std::string &p = params[i % params.size()];
        RequestReply r;
        ASSERT_TRUE(c.call(FID_DM_IntSet, {rq_str(p), rq_int(i), rq_int(0)}, &r, {}) && r.retval == 0) << p;
        last[p] = i;
    }
    c.close();
    ASSERT_EQ(u.down(), 0);
    EXPECT_NE(u.log().find("qomd: stopped"), std::string::npos) << "the stop ran to its end";
    ASSERT_EQ(u.up(), 0);
    ASSERT_TRUE(connect(c, u));
    for (const auto &[p, v] : last) {
        uint32_t got = 0;
        ASSERT_TRUE(get_int(c, p, &got)) << p;
        EXPECT_EQ(got, v) << p;
    }
}
