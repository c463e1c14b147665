/*
 * Runs the idle-login file through its life: creation, the closing of open logins at a start,
 * refused uids, a damaged file, locking between processes and the counts taken from utmp. The file
 * is 1500 records of 12 bytes, indexed by uid, under the unit's root. Most cases first call
 * init_idle_login_db, whose argument 1 means a start and 0 only makes sure the file is there. The
 * locking cases fork children that compete for the same file, with pipes to order the steps or
 * carry results back.
 */
#include "util/idle_login.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <ctime>

#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

namespace {

std::string db_path() { return unit_path(IDLE_LOGIN_DB); }

// Creates the directories the file and utmp live in, and a passwd file with root (0), bob (1001)
// and amy (1002). The utmp case needs those names to turn users into uids.
class IdleLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        unit_mkdirs(unit_path("/var/db"));
        unit_mkdirs(unit_path("/etc"));
        unit_mkdirs(unit_path("/var/run"));
        test_write_file(unit_path("/etc/passwd"),
                        "root:x:0:0:root:/root:/bin/bash\nbob:x:1001:501::/home:/bin/sh\n"
                        "amy:x:1002:500::/home:/bin/sh\n");
    }
};

// Decodes a record from the raw bytes, so the file's content is checked without the code's own
// reading function. The image must reach past the record: uid 1499 takes bytes 17988 to 17999, the
// last of 18000.
IDLE_LOGIN_REC rec_at(const std::string &image, uint32_t uid)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(image.data()) + uid * 12;
    return {be_get16(p), be_get16(p + 2), be_get32(p + 4), be_get32(p + 8)};
}

TEST_F(IdleLogin, NewFileHoldsFreshRecordsAndStartClosesOpenLogins)
{
    // Taken before the call, so the times in the new records cannot be earlier.
    uint32_t before = uint32_t(time(nullptr));
    ASSERT_EQ(init_idle_login_db(0), 0);
    std::string image = test_read_file(db_path());
    ASSERT_EQ(image.size(), 18000u);
    for (uint32_t uid : {0u, 700u, 1499u}) {
        IDLE_LOGIN_REC r = rec_at(image, uid);
        EXPECT_EQ(r.logins, 0);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_GE(r.login_time, before);
        EXPECT_EQ(r.login_time, r.logout_time);
    }

    // One record with open logins, in the last slot of the file, and one without; a start must
    // change only the first.
    IDLE_LOGIN_REC open_rec{2, 7, 1000, 2000}, idle{0, 5, 3000, 4000}, got{};
    ASSERT_EQ(write_idle_login_db_record(1499, &open_rec), 0);
    ASSERT_EQ(write_idle_login_db_record(42, &idle), 0);
    ASSERT_EQ(init_idle_login_db(0), 0);  // no start: nothing changes
    ASSERT_EQ(read_idle_login_db_record(1499, &got), 0);
    EXPECT_EQ(got.logins, 2);

    before = uint32_t(time(nullptr));
    ASSERT_EQ(init_idle_login_db(1), 0);
    ASSERT_EQ(read_idle_login_db_record(1499, &got), 0);
    // The start closes the two logins and sets the logout time, but keeps the reserved field and
    // the login time.
    EXPECT_EQ(got.logins, 0);
    EXPECT_EQ(got.reserved, 7);
    EXPECT_EQ(got.login_time, 1000u);
    EXPECT_GE(got.logout_time, before);
    ASSERT_EQ(read_idle_login_db_record(42, &got), 0) << test_unit_log();
    EXPECT_EQ(got.reserved, 5);
    // No login was open here, so the old logout time stays.
    EXPECT_EQ(got.logout_time, 4000u);
    EXPECT_EQ(test_read_file(db_path()).size(), 18000u);
}

TEST_F(IdleLogin, UidOutsideTheFileIsRefused)
{
    ASSERT_EQ(init_idle_login_db(0), 0);
    size_t mark = test_unit_log_mark();
    IDLE_LOGIN_REC r{1, 0, 1, 1};
    // 1500 is the first uid behind the last record.
    EXPECT_EQ(read_idle_login_db_record(1500, &r), -1);
    EXPECT_NE(test_unit_log_since(mark).find("read_idle_login_record: uid=1500 is ilegal"), std::string::npos);
    EXPECT_EQ(write_idle_login_db_record(1500, &r), -1);
    EXPECT_EQ(init_idle_login_db_record(4000), -1);
    // A refused write must not lengthen the file; uid 4000 would lie at byte 48000.
    EXPECT_EQ(test_read_file(db_path()).size(), 18000u);
}

TEST_F(IdleLogin, ShortFileMakesTheStartFailWithoutChange)
{
    // 120 bytes are ten records, far fewer than a start has to read.
    test_write_file(db_path(), std::string(120, '\x01'));
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(init_idle_login_db(1), -1);
    EXPECT_NE(test_unit_log_since(mark).find("init_idle_login_db: failed to read idleLoginBuff(qomu_init)"),
              std::string::npos);
    EXPECT_EQ(test_read_file(db_path()), std::string(120, '\x01'));
}

// A child process takes the lock, tells the parent, and releases it after hold_us, or when
// the parent closes the pipe when hold_us is 0.
struct LockHolder {
    pid_t pid = -1;
    // Nothing is sent through this pipe: closing the parent's write end is the signal that ends a
    // hold without a time.
    int done[2] = {-1, -1};
    explicit LockHolder(useconds_t hold_us)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // The child must drop its own copy of the write end, or its read would never see the
            // end of the pipe.
            close(done[1]);
            close(ready[0]);
            // flock locks belong to an open file, so the child opens the file itself to conflict
            // with the parent's later open.
            int fd = open(db_path().c_str(), O_RDWR);
            flock(fd, LOCK_EX);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            if (hold_us)
                usleep(hold_us);
            else
                (void)!read(done[0], &c, 1);
            // Leaves without running the test program's exit handlers a second time; the lock goes
            // with the process.
            _exit(0);
        }
        // With this end closed, the read below returns even if the child dies before it reports.
        close(ready[1]);
        close(done[0]);
        done[0] = -1;
        // The constructor returns only after the child's byte has come, which it sends after
        // taking the lock.
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
    }
    ~LockHolder()
    {
        // Lets a child without a hold time go; one with a time finishes its sleep. Waiting for it
        // means that the lock is free once the destructor returns.
        close(done[1]);
        int st;
        waitpid(pid, &st, 0);
    }
};

TEST_F(IdleLogin, ShortHoldIsWaitedOutLongHoldFails)
{
    ASSERT_EQ(init_idle_login_db(0), 0);
    IDLE_LOGIN_REC r{3, 0, 10, 20}, got{};
    // A 2 ms hold ends within the three 1 ms retries; a busy machine may keep the holder
    // from running for longer than that, so rounds go on (for a while, not for a count) until
    // one shows a retry that succeeded.
    bool retried = test_wait_for([&] {
        // A fresh mark per round, so a retry logged in an earlier round does not count for this
        // one.
        size_t mark = test_unit_log_mark();
        LockHolder holder(2000);
        return write_idle_login_db_record(7, &r) == 0 &&
               test_unit_log_since(mark).find("<<< INTERNAL_DEBUG:flock = 1") != std::string::npos;
    });
    EXPECT_TRUE(retried);
    ASSERT_EQ(read_idle_login_db_record(7, &got), 0);
    EXPECT_EQ(got.logins, 3);

    std::string image = test_read_file(db_path());
    size_t mark = test_unit_log_mark();
    {
        // The holder lives to the end of this block, so the lock is held during the whole write
        // attempt.
        LockHolder holder(0);
        IDLE_LOGIN_REC other{9, 0, 1, 1};
        EXPECT_EQ(write_idle_login_db_record(8, &other), -1);
    }
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("<<< INTERNAL_DEBUG:flock = 3"), std::string::npos);
    EXPECT_NE(log.find("lock_idle_login_db: failed to lock file"), std::string::npos);
    EXPECT_NE(log.find("lock_idle_login_db(fd)!=OK"), std::string::npos);
    // A write that did not get the lock must leave every byte as it was.
    EXPECT_EQ(test_read_file(db_path()), image);
}

// Several processes count logins of one user at once: every update that reports success is
// in the file, none is lost between its read and its write.
TEST_F(IdleLogin, ConcurrentUpdatesOfOneRecordAreAllCounted)
{
    unlink(db_path().c_str());
    ASSERT_EQ(init_idle_login_db(0), 0);
    // At most 800 logins, well within the record's 16-bit count.
    constexpr int kProcs = 4, kEach = 200;
    int pipes[kProcs][2];
    for (int p = 0; p < kProcs; ++p) {
        ASSERT_EQ(pipe(pipes[p]), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int ok = 0;
            // Runs between the record's read and its write, so an update from another process in
            // that gap would be lost if the lock did not cover both.
            auto inc = [](IDLE_LOGIN_REC *r, void *) { ++r->logins; };
            // An update may fail when the lock stays busy through its retries, so the child counts
            // the successes instead of assuming 200.
            for (int i = 0; i < kEach; ++i)
                ok += update_idle_login_db_record(42, inc, nullptr) == 0;
            (void)!write(pipes[p][1], &ok, sizeof ok);
            _exit(0);
        }
        // With the parent's copy closed, a child that dies early gives a short read and not an
        // endless wait.
        close(pipes[p][1]);
    }
    int succeeded = 0;
    for (int p = 0; p < kProcs; ++p) {
        int ok = 0;
        EXPECT_EQ(read(pipes[p][0], &ok, sizeof ok), ssize_t(sizeof ok));
        close(pipes[p][0]);
        succeeded += ok;
    }
    while (wait(nullptr) > 0) {
    }
    IDLE_LOGIN_REC got{};
    ASSERT_EQ(read_idle_login_db_record(42, &got), 0) << test_unit_log();
    EXPECT_GT(succeeded, 0);
    // Compared with the reported successes, not with 800: a lost update makes the count smaller, a
    // failure that still wrote makes it larger.
    EXPECT_EQ(got.logins, succeeded);
}

// Adds one login session to the unit's utmp file through the C library.
void add_utmp(const char *user, const char *line, pid_t pid)
{
    struct utmp u;
    memset(&u, 0, sizeof u);
    u.ut_type = USER_PROCESS;
    u.ut_pid = pid;
    strncpy(u.ut_line, line, sizeof u.ut_line);
    // The id is the last two characters of the line, "11" for "pts/11". pututline replaces an
    // entry with the same id, so the sessions need different ones.
    strncpy(u.ut_id, line + strlen(line) - 2, sizeof u.ut_id);
    strncpy(u.ut_user, user, sizeof u.ut_user);
    // Points the library at the unit's file; otherwise the calls would go to the system's own.
    utmpname(unit_path("/var/run/utmp").c_str());
    setutent();
    ASSERT_NE(pututline(&u), nullptr);
    endutent();
}

TEST_F(IdleLogin, UtmpSessionsSetOpenLoginCounts)
{
    // The file has to exist first, as pututline does not create it.
    test_write_file(unit_path("/var/run/utmp"), "");
    add_utmp("bob", "pts/11", 100);
    add_utmp("bob", "pts/12", 101);
    // This user is not in the passwd file, so the session has no uid to count for and must not
    // make the sync fail.
    add_utmp("ghost", "pts/13", 102);
    add_utmp("amy", "pts/14", 103);
    // The start sets up the file with no open logins, so the counts below come from the sync
    // alone.
    ASSERT_EQ(init_idle_login_db(1), 0);
    uint32_t before = uint32_t(time(nullptr));
    ASSERT_EQ(utmp_sync(), 0);
    IDLE_LOGIN_REC got{};
    ASSERT_EQ(read_idle_login_db_record(1001, &got), 0);
    EXPECT_EQ(got.logins, 2);
    EXPECT_GE(got.login_time, before);
    ASSERT_EQ(read_idle_login_db_record(1002, &got), 0);
    EXPECT_EQ(got.logins, 1);
    ASSERT_EQ(read_idle_login_db_record(0, &got), 0);
    // root has no session in utmp, so its count stays 0.
    EXPECT_EQ(got.logins, 0);
}

}  // namespace
