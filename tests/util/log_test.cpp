// The unit log: lines that come in floods are said once a minute with their count, and the
// file, which several processes write side by side, is begun anew at its size limit and is
// readable by root and the unit's user groups only.
#include "support/as_account.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The minutes on a clock of the test's own, put back to the real one at the end.
std::atomic<uint32_t> fake_ms{1000};
struct LogRepeatsTest : ::testing::Test {
    size_t mark = 0;
    void SetUp() override
    {
        log_use_clock([] { return fake_ms.load(); }, [] { return 1000u; });
        mark = test_unit_log_mark();
    }
    void TearDown() override { log_use_clock(nullptr, nullptr); }
    std::string since() const { return test_unit_log_since(mark); }
    // The minutes end; the count lines come from the log's own thread.
    bool minute_passes_and_told(const std::string &line)
    {
        fake_ms += 60000;
        return test_wait_for([&] { return since().find(line) != std::string::npos; });
    }
};

TEST_F(LogRepeatsTest, AFloodIsSaidOnceAMinuteWithItsCountAndOtherCausesAndKeysStayHeard)
{
    static LogRepeats flood, other;
    for (int i = 1; i <= 500; i++)
        EXPECT_EQ(flood.say("flood of one cause, number %d", i), i == 1) << i;
    // Another key of the cause, and another cause, are not held back by it.
    EXPECT_TRUE(flood.say_for(7, "flood of one cause, key 7"));
    EXPECT_TRUE(other.say("another cause"));
    EXPECT_FALSE(flood.say_for(7, "flood of one cause, key 7 again"));
    std::string log = since();
    EXPECT_EQ(count_of(log, "flood of one cause"), 2) << log;
    EXPECT_EQ(count_of(log, "another cause"), 1) << log;

    ASSERT_TRUE(minute_passes_and_told("flood of one cause, number 500 [499 more in the last minute]")) << since();
    ASSERT_TRUE(test_wait_for(
        [&] { return since().find("flood of one cause, key 7 again [1 more in the last minute]") != std::string::npos; }));
    // The cause that was said once has nothing to count; a new minute begins with a line.
    EXPECT_EQ(count_of(since(), "another cause"), 1);
    EXPECT_TRUE(flood.say("flood of one cause, the next minute"));
    EXPECT_TRUE(other.say("another cause, the next minute"));
}

TEST_F(LogRepeatsTest, KeysBeyondTheLimitShareOneMinute)
{
    static LogRepeats many;
    for (uint64_t key = 0; key < LOG_REPEAT_KEYS + 10; key++)
        many.say_for(key, "peer %u sends garbage", unsigned(key));
    std::string log = since();
    EXPECT_EQ(count_of(log, " sends garbage"), int(LOG_REPEAT_KEYS) + 1) << log;
    EXPECT_NE(log.find("peer " + std::to_string(LOG_REPEAT_KEYS) + " sends garbage\n"), std::string::npos);
    EXPECT_TRUE(minute_passes_and_told(
        "peer " + std::to_string(LOG_REPEAT_KEYS + 9) + " sends garbage [9 more in the last minute]"))
        << since();
}

// Four threads flood one cause at once: every line is counted, none twice.
TEST_F(LogRepeatsTest, LinesOfManyThreadsAreAllCounted)
{
    static LogRepeats shared;
    constexpr int THREADS = 4, EACH = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([] {
            for (int i = 0; i < EACH; i++)
                shared.say("the threads' own cause");
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(minute_passes_and_told("the threads' own cause [" + std::to_string(THREADS * EACH - 1) +
                                       " more in the last minute]"))
        << since();
    EXPECT_EQ(count_of(since(), "the threads' own cause"), 2) << since();
}

// A child forked while other threads allocate runs on to its exec or exit: the log's fork
// handler allocates nothing in it (an allocator lock another thread held at the fork stays
// held for ever in the child). The threads allocate from ever new call stacks, so the
// sanitizer's record of stacks keeps taking its lock.
int allocate_deep(unsigned pattern, int depth)
{
    if (depth == 0) {
        std::string *s = new std::string(64 + pattern % 512, 'x');
        int n = int(s->size());
        delete s;
        return n;
    }
    return (pattern & 1) != 0 ? allocate_deep(pattern >> 1, depth - 1) + 1 : allocate_deep(pattern >> 1, depth - 1) + 2;
}

TEST_F(LogRepeatsTest, ChildrenForkedWhileThreadsAllocateRunOn)
{
    static LogRepeats cause;
    cause.say("before the forks");  // the fork handler is in place
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&stop, t] {
            for (unsigned i = unsigned(t) << 20; !stop; i++)
                (void)allocate_deep(i * 2654435761u, 24);
        });
    int stuck = 0;
    for (int i = 0; i < 60 && stuck == 0; i++) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        EXPECT_GT(pid, 0);
        if (pid < 0)
            break;  // the threads are stopped and joined below either way
        int status = 0;
        bool ended = test_wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
        if (!ended) {
            stuck = i + 1;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(stuck, 0) << "child " << stuck << " never got past its fork";
}

// A caller that read the clock at a minute's last millisecond and was then held up while
// another caller began the next minute is counted in a minute: it begins no third one. The
// held-up caller waits half a second at most for the other's line, which it never sees where
// the clock is read under the log's own lock.
std::atomic<std::thread::id> held_caller{};
std::atomic<bool> other_said{false};
uint32_t clock_that_holds_a_caller_up()
{
    uint32_t now = fake_ms.load();
    if (std::this_thread::get_id() == held_caller.load()) {
        held_caller.store(std::thread::id{});
        fake_ms += 2;
        for (int i = 0; i < 50 && !other_said.load(); i++)
            usleep(10000);
    }
    return now;
}

TEST_F(LogRepeatsTest, ACallerHeldUpAtAMinutesEndBeginsNoMinuteOfItsOwn)
{
    static LogRepeats late;
    EXPECT_TRUE(late.say("a late caller's cause"));
    fake_ms += 59999;
    log_use_clock(clock_that_holds_a_caller_up, [] { return 1000u; });
    const uint32_t minute_end = fake_ms.load();
    std::thread held([] {
        held_caller.store(std::this_thread::get_id());
        late.say("a late caller's cause");
    });
    std::thread other([&] {
        while (fake_ms.load() == minute_end)
            usleep(1000);
        late.say("a late caller's cause");
        other_said.store(true);
    });
    held.join();
    other.join();
    std::string log = since();
    EXPECT_EQ(count_of(log, "a late caller's cause\n"), 2) << log;
    EXPECT_EQ(count_of(log, "a late caller's cause [1 more in the last minute]"), 1) << log;
}

// A line is text: what ends it (line feeds, returns and the NULs a format pads it with) goes,
// other control bytes, a peer's among them, are escaped; a dump's own line breaks and tabs stay.
TEST(UnitLog, ControlBytesOfALineAreEscaped)
{
    size_t mark = test_unit_log_mark();
    log_err("peer sent %s%c%c%c\r\n", "a\rb\x01" "c\x1b[2J\x7f", 0, 0, 0);
    log_notice("a dump\n\tof two lines\n");
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("]: peer sent a\\rb\\x01c\\x1b[2J\\x7f\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]: a dump\n\tof two lines\n"), std::string::npos) << log;
    for (char c : log)
        EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) << int(c);
}

// The access list of a file as the kernel keeps it: the ids of its named groups that may read.
std::vector<uint32_t> reading_groups(const std::string &path)
{
    uint8_t acl[256];
    ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    std::vector<uint32_t> groups;
    for (ssize_t at = 4; n > 4 && at + 8 <= n; at += 8) {
        uint16_t tag = uint16_t(acl[at] | acl[at + 1] << 8), perm = uint16_t(acl[at + 2] | acl[at + 3] << 8);
        uint32_t id = uint32_t(acl[at + 4] | acl[at + 5] << 8 | acl[at + 6] << 16 | uint32_t(acl[at + 7]) << 24);
        if (tag == 0x08 && (perm & 4) != 0)
            groups.push_back(id);
    }
    return groups;
}

// Four programs write one root's log side by side, 400 lines each, with a limit of 16 KiB:
// the log is begun anew many times, the older file kept once, and every line is whole and in
// its writer's order. An older log that other accounts could read is mended by the first of
// them; the files are root's and the unit groups' to read only.
TEST(UnitLog, WritersSideBySideBeginItAnewAtItsLimitAndKeepItPrivate)
{
    std::string root = test_make_dir("unitlog");
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    unit_mkdirs(root + "/etc/qomd");
    unit_mkdirs(root + "/var/log");
    test_write_file(root + "/etc/qomd/log.conf", "# the unit log\nsize-limit 16K\n");
    const std::string log = root + "/var/log/qomd.log", old = log + ".1";
    test_write_file(log, "an older line\n");
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    constexpr int WRITERS = 4, LINES = 400;
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; w++) {
        std::string tag(1, char('a' + w));
        writers.push_back(test_spawn_tied({test_build_dir() + "/tests/log_writer", tag, std::to_string(LINES)},
                                          {"QOMD_ROOT=" + root}, root + "/writer.out"));
        ASSERT_GT(writers.back(), 0);
    }
    for (pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(test_read_file(root + "/writer.out"), "");

    struct stat now {}, before {};
    ASSERT_EQ(stat(log.c_str(), &now), 0);
    ASSERT_EQ(stat(old.c_str(), &before), 0);
    const off_t limit = 16 << 10, line = 400;
    EXPECT_LT(now.st_size, limit + WRITERS * line);
    EXPECT_GE(before.st_size, limit);
    EXPECT_LT(before.st_size, limit + WRITERS * line);
    for (const char *f : {"/var/log/qomd.log.2", "/var/log/qomd.log.1.1"})
        EXPECT_NE(access((root + f).c_str(), F_OK), 0) << f;

    // Every line is whole, and each writer's lines in a file follow one another (a file begun
    // anew loses none of them); the last writer to end wrote its last line.
    const std::regex whole(R"(^\w{3} [ \d]\d \d\d:\d\d:\d\d user\.notice log_writer\[\d+\]: log_writer ([a-d]) line (\d+) \.{160}$)");
    long highest = 0;
    for (const std::string &file : {old, log}) {
        std::map<std::string, long> last;
        std::string text = test_read_file(file);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << file << ": a line without its end";
            std::string one = text.substr(at, end - at);
            at = end + 1;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(one, m, whole)) << file << ": " << one;
            long n = std::stol(m[2]);
            if (last.count(m[1]) != 0) {
                EXPECT_EQ(n, last[m[1]] + 1) << file << ": " << one;
            }
            last[m[1]] = n;
            highest = std::max(highest, n);
        }
    }
    EXPECT_EQ(highest, LINES);

    for (const std::string &file : {log, old}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(reading_groups(file), (std::vector<uint32_t>{500, 501, 502, 503})) << file;
    }
    // An account in no unit group may not read it; one in the operators' group may.
    auto open_as = [&](unsigned uid, unsigned gid) {
        return test_as_account(uid, gid, [&] {
            int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
            std::string r = fd >= 0 ? "read" : errno == EACCES ? "refused" : std::string("error ") + strerror(errno);
            if (fd >= 0)
                close(fd);
            return r;
        });
    };
    EXPECT_EQ(open_as(4711, 4711), "refused");
    EXPECT_EQ(open_as(4712, 501), "read");
    test_remove_tree(root);
}

}  // namespace
