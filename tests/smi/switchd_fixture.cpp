/*
 * Runs the real client library against a freshly started sim-switchd for each test and gives the
 * tests helpers to build messages and read the request log. SetUp starts the simulator and
 * connects to its control socket, open() creates handles and may give one a scheduler thread, and
 * TearDown stops those threads before deleting the handles and ending the simulator. Alarms arrive
 * through a process-wide callback into a mutex-guarded list that tests copy or wait on. Requests
 * are checked through the simulator's log, read afresh from disk at each call.
 */
#include "switchd_fixture.h"

#include "control.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::mutex seen_mutex;
// Shared by the whole process because the callback carries no pointer to a fixture. Access it only
// with seen_mutex held, since alarms can arrive on a scheduler thread while the test reads.
std::vector<SmiAlarmSeen> seen;

void record_alarm(int id, int module, api_msg_alarm *a)
{
    std::lock_guard<std::mutex> g(seen_mutex);
    seen.push_back({id, module, a->cindex, a->detail, a->text, std::vector<uint8_t>(a->loc, a->loc + sizeof a->loc)});
}

// Returns a descriptor that the caller must close, or -1. A failed attempt closes its own socket,
// so SetUp can call this repeatedly while the simulator starts.
int connect_to(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

}  // namespace

void SwitchdTest::SetUp()
{
    // The reconnection's 5 seconds pass in one: long enough for a test to see the connection
    // down on a busy machine, short enough to wait for.
    setenv("QOMD_TIME_SCALE", "0.2", 1);
    root_ = unit_root();
    ASSERT_FALSE(root_.empty());
    sim_ = test_spawn_tied({test_build_dir() + "/sim/sim-switchd", root_}, {}, root_ + "/sim-switchd.out");
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(test_wait_for([&] { return (ctl_ = connect_to(root_ + "/sim/switchd.ctl")) >= 0; }));
    clear_alarms();
    ZebOS_api_client_set_alarm_cb(record_alarm);
}

void SwitchdTest::TearDown()
{
    // A runner must be told to stop and be joined before its handle is deleted, because its loop
    // uses the handle. Destroying a joinable std::thread would also end the process.
    for (auto &o : handles_) {
        if (o.runner.joinable()) {
            smi_lib_break(o.h);
            o.runner.join();
        }
        ZebOS_api_client_delete(o.h, SMI_AC_ALL_MODULES);
    }
    handles_.clear();
    if (ctl_ >= 0)
        close(ctl_);
    // sim_ is -1 until the spawn succeeds, and kill(-1, ...) would signal every process that the
    // user may signal.
    if (sim_ > 0) {
        kill(sim_, SIGTERM);
        // Waits for the simulator to exit, so it cannot write to the log after the removal below
        // and the next test starts without old requests.
        waitpid(sim_, nullptr, 0);
    }
    std::remove((root_ + "/sim/switchd.log").c_str());
}

smi_api_client *SwitchdTest::open(uint32_t modules, bool run, int debug, int *start_result)
{
    smi_api_client *h = ZebOS_api_client_init(handles_.empty() ? 1 : 0);
    EXPECT_NE(h, nullptr);
    for (int m = 0; m < SMI_AC_MAX; ++m)
        if (modules & (1u << m)) {
            EXPECT_EQ(ZebOS_api_client_create(h, m, debug), 0);
        }
    int rc = ZebOS_api_client_start(h);
    // A caller that passes start_result judges the outcome itself; otherwise a start that does not
    // return 0 fails the test.
    if (start_result != nullptr)
        *start_result = rc;
    else
        EXPECT_EQ(rc, 0);
    handles_.push_back({h, {}});
    if (run) {
        // One turn here first: the handle counts as one whose scheduler runs from now on.
        smi_lib_run_once(h, 0);
        // The lambda captures the handle pointer by value. A reference into handles_ would dangle
        // once a later open() made the vector grow.
        handles_.back().runner = std::thread([h] { smi_lib_run(h); });
    }
    return h;
}

std::vector<std::string> SwitchdTest::log_lines() const
{
    std::vector<std::string> lines;
    std::string all = test_read_file(root_ + "/sim/switchd.log"), line;
    for (char c : all) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            // Text after the last newline is never returned, so a line still being written is left
            // out.
            line += c;
        }
    }
    return lines;
}

std::string SwitchdTest::last_request(int type) const
{
    auto lines = log_lines();
    // The comma keeps type 26 from matching a line of type 263.
    std::string key = "\"type\":" + std::to_string(type) + ",";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (type < 0 || it->find(key) != std::string::npos)
            return *it;
    return "";
}

std::vector<SmiAlarmSeen> SwitchdTest::alarms()
{
    std::lock_guard<std::mutex> g(seen_mutex);
    return seen;
}

void SwitchdTest::clear_alarms()
{
    std::lock_guard<std::mutex> g(seen_mutex);
    seen.clear();
}

bool SwitchdTest::wait_alarm(int id, size_t from, int timeout_ms) const
{
    return test_wait_for(
        [&] {
            auto a = alarms();
            for (size_t i = from; i < a.size(); ++i)
                if (a[i].id == id)
                    return true;
            return false;
        },
        timeout_ms);
}

std::vector<uint8_t> smi_test_message(uint16_t type, uint32_t id, const std::vector<uint8_t> &body, int length_field)
{
    std::vector<uint8_t> m(8);
    be_put16(&m[0], type);
    // The length counts the 8-byte header, so a 12-byte body gives 20. A length_field of 0 or more
    // is written instead, whatever the real size.
    be_put16(&m[2], uint16_t(length_field >= 0 ? length_field : int(body.size() + 8)));
    be_put32(&m[4], id);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

std::vector<uint8_t> smi_test_tlv(uint16_t tag, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> b(4);
    be_put16(&b[0], tag);
    // The length includes the 4-byte field header: a 4-byte value gives 8.
    be_put16(&b[2], uint16_t(value.size() + 4));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

std::vector<uint8_t> smi_test_u32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    be_put32(b.data(), v);
    return b;
}

std::string smi_test_hex(const std::vector<uint8_t> &b) { return sim_hex(b); }

std::string smi_test_tags(const std::string &logged)
{
    std::string tags;
    size_t at = logged.find("\"fields\":[");
    size_t end = logged.find("],\"body\"");
    while (at != std::string::npos && (at = logged.find('{', at)) != std::string::npos && at < end) {
        bool second = logged.compare(at, 10, "{\"second\":") == 0;
        // Skips to the tag's digits: 10 characters for {"second": and 7 for the other kind of
        // entry.
        size_t num = at + (second ? 10 : 7);
        size_t stop = logged.find_first_not_of("0123456789", num);
        tags += (tags.empty() ? "" : ",") + std::string(second ? "s" : "") + logged.substr(num, stop - num);
        at = stop;
    }
    return tags;
}

std::string smi_test_body(const std::string &logged)
{
    size_t at = logged.find("\"body\":\"");
    if (at == std::string::npos)
        return "";
    at += 8;
    return logged.substr(at, logged.find('"', at) - at);
}

void SwitchdTest::expect_refused(const std::vector<SmiRefusal> &cases) const
{
    size_t sent = log_lines().size();
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
    EXPECT_EQ(log_lines().size(), sent);
}

void SwitchdTest::expect_read_back(const std::vector<SmiReadBack> &cases)
{
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.set(), 0);
        // A start value that no case expects, so a getter that returns 0 without writing its
        // result is caught.
        uint32_t v = 12345;
        ASSERT_EQ(c.get(&v), 0);
        EXPECT_EQ(v, c.expected);
    }
}

std::vector<uint8_t> smi_test_bitmap(std::initializer_list<unsigned> vids)
{
    std::vector<uint8_t> b(SMI_VLAN_BMP_SIZE, 0);
    for (unsigned v : vids)
        smi_bmp_set(b.data(), v);
    return b;
}

std::vector<unsigned> smi_test_members(const uint8_t *bmp)
{
    std::vector<unsigned> v;
    // Walks the ids upwards, so the result is in ascending order however the bitmap was built.
    for (unsigned i = 0; i < 4096; ++i)
        if (SMI_BMP_IS_MEMBER(bmp, i))
            v.push_back(i);
    return v;
}
