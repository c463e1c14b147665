// Persistent values through the configuration service: the real store file read with the
// Berkeley DB tools, restarts of the engine (each in a process of its own), reports, flush
// rules, and sudden death of an engine during a burst of persistent sets.
#include "engine/param_fixture.h"
#include "util/unit_root.h"

#include <csignal>
#include <fcntl.h>

using namespace param_test;

namespace {

// With -p the tool prints printable bytes as they are and others as a backslash and two hex
// digits, key and value on lines of their own after a space; the searched strings follow that
// form. It reads the file, not the engine's memory, so callers flush first.
std::string dump_store()
{
    std::string out;
    test_run({"db5.3_dump", "-p", unit_path(CONFIG_DB_FILE)}, &out);
    return out;
}

// Writes a line to the result file a parent reads after the child ended.
void note(const std::string &line)
{
    // The old content is written back with the new line, so the notes of several children in one
    // test pile up. Callers therefore search for a piece of the text.
    std::string f = unit_path("/tmp/child.out");
    std::string old = test_read_file(f);
    test_write_file(f, old + line + "\n");
}

std::string notes() { return test_read_file(unit_path("/tmp/child.out")); }

}  // namespace

TEST(PersistService, SetIsStoredBigEndianUnderItsPathAndComesBackAfterARestart)
{
    unit_mkdirs(unit_path("/tmp"));
    // The child's return value tells which step failed: 2 for a set, 3 for the flush.
    int rc = in_child([] {
        start_engine();
        if (DM_IntSetByName(unit(), "pers", 1, 0x01020304, 0) != 0 ||
            DM_IntSetByName(unit(), "pers", 2, 5, 0) != 0 || DM_IntSetByName(unit(), "syscfg", 1, 42, 0) != 0 ||
            set_text("str8", "hello") != 0 || DM_IntSetByName(unit(), "plain", 1, 77, 0) != 0)
            return 2;
        // The sets return before their values need be in the file, so the flush comes before the
        // counter is read and the store dumped.
        if (PR_Flush() != 0)
            return 3;
        // Of the five sets above, four are of stored parameters (pers, pers[2], syscfg, str8).
        // plain is not stored, hence the expected count of 4.
        uint32_t count = 0;
        DM_IntGetByName(ENTITY_ID(PR_GetServiceId()), "cfg-counter", 1, &count, DO_MEM);
        note("counter " + std::to_string(count));
        DM_CreateReport("/tmp/report.txt");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string d = dump_store();
    // The key includes its final NUL. Index 1 is written without brackets, while other indexes
    // carry theirs, as in pers[2].
    EXPECT_NE(d.find(" unit-x[1]/pers\\00\n \\01\\02\\03\\04\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" unit-x[1]/pers[2]\\00\n \\00\\00\\00\\05\n"), std::string::npos) << d;
    // 42 is 0x2a, the code of the asterisk, so the dump shows its last byte as that character.
    EXPECT_NE(d.find(" unit-x[1]/syscfg\\00\n \\00\\00\\00*\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" unit-x[1]/str8\\00\n hello\\00\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" cfg-counter\\00\n \\00\\00\\00\\04\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("plain"), std::string::npos);
    EXPECT_NE(notes().find("counter 4"), std::string::npos) << notes();
    std::string report = test_read_file(unit_path("/tmp/report.txt"));
    // 0x01020304 is 16777216 + 131072 + 768 + 4 = 16909060.
    EXPECT_NE(report.find("unit-x[1]/pers = 16909060\n"), std::string::npos) << report;
    // Index 4 was never set, so the report gives its default.
    EXPECT_NE(report.find("unit-x[1]/pers[4] = 9\n"), std::string::npos) << report;
    EXPECT_NE(report.find("unit-x[1]/syscfg = 42\n"), std::string::npos) << report;
    EXPECT_NE(report.find("unit-x[1]/str8 = hello\n"), std::string::npos) << report;

    rc = in_child([] {
        start_engine();
        uint32_t v1 = 0, v2 = 0, v3 = 0, sys = 0;
        DM_IntGetByName(unit(), "pers", 1, &v1, 0);
        DM_IntGetByName(unit(), "pers", 2, &v2, 0);
        DM_IntGetByName(unit(), "pers", 3, &v3, 0);
        // After the restart the plain read of syscfg gives 3, although the store still holds 42,
        // which the DO_FILE read below returns.
        DM_IntGetByName(unit(), "syscfg", 1, &sys, 0);
        uint32_t stored_sys = 0, file_or_default = 0;
        DM_IntGetByName(unit(), "syscfg", 1, &stored_sys, DO_FILE);
        // With DO_FILE and DO_DEFAULT together the two getters differ: the integer one returns the
        // stored 16909060, the buffer one the default "dflt" even though "hello" is stored.
        DM_IntGetByName(unit(), "pers", 1, &file_or_default, DO_FILE | DO_DEFAULT);
        char buf_fd[16] = {};
        DM_BufferGetByName(unit(), "str8", 1, sizeof buf_fd, buf_fd, DO_FILE | DO_DEFAULT);
        uint32_t count = 0;
        DM_IntGetByName(ENTITY_ID(PR_GetServiceId()), "cfg-counter", 1, &count, DO_MEM);
        note("values " + std::to_string(v1) + " " + std::to_string(v2) + " " + std::to_string(v3) + " " +
             std::to_string(sys) + " stored-sys " + std::to_string(stored_sys) + " int-file-default " +
             std::to_string(file_or_default) + " buf-file-default " + buf_fd + " str8 " + text_of("str8") +
             " counter " + std::to_string(count));
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_NE(notes().find("values 16909060 5 9 3 stored-sys 42 int-file-default 16909060 buf-file-default dflt "
                           "str8 hello counter 4"),
              std::string::npos)
        << notes();
}

TEST(PersistService, GetFromTheStoreOfAnIndexNeverStoredKeepsTheCurrentValue)
{
    start_engine();
    ASSERT_EQ(DM_IntSetByName(unit(), "pers", 3, 55, DO_MEM), 0);
    // 1234 is neither the default nor the value set, so finding it again proves that the failed
    // read left the output alone.
    uint32_t v = 1234;
    EXPECT_EQ(DM_IntGetByName(unit(), "pers", 3, &v, DO_FILE), -1);
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(DM_IntGetByName(unit(), "pers", 3, &v, DO_MEM), 0);
    EXPECT_EQ(v, 55u);
    char buf[8];
    EXPECT_EQ(DM_BufferGetByName(unit(), "raw", 1, sizeof buf, buf, DO_FILE), -1)
        << "a buffer without PARAM_PERSISTANCE has no stored value";
}

// A read of the stored value right after a set finds that set, whether the service has
// written it yet or not (a module that restores a value from the store must not undo the
// set before it). The global lock held here keeps the service from writing.
TEST(PersistService, AReadOfTheStoredValueFindsASetNotWrittenYet)
{
    start_engine();
    // These flushed values give the store older records. A read that looked only at the file would
    // later return 11 and "old" instead of the pending values.
    ASSERT_EQ(DM_IntSetByName(unit(), "pers", 1, 11, 0), 0);
    ASSERT_EQ(set_text("str8", "old"), 0);
    ASSERT_EQ(PR_Flush(), 0);
    auto stored = [] {
        uint32_t v = 0;
        char text[16] = {};
        // The return codes are combined with OR, so the leading 0 in the result means that both
        // reads succeeded.
        int rc = DM_IntGetByName(unit(), "pers", 1, &v, DO_FILE);
        rc |= DM_BufferGetByName(unit(), "str8", 1, sizeof text, text, DO_FILE);
        return std::to_string(rc) + " " + std::to_string(v) + " " + text;
    };
    {
        DM_LOCK_SCOPE();
        ASSERT_EQ(DM_IntSetByName(unit(), "pers", 1, 12, 0), 0);
        // Two sets of one index are pending at once, and the later one, 13, has to win.
        ASSERT_EQ(DM_IntSetByName(unit(), "pers", 1, 13, 0), 0);
        ASSERT_EQ(set_text("str8", "new"), 0);
        EXPECT_EQ(stored(), "0 13 new");
        ASSERT_EQ(DM_IntSetByName(unit(), "pers", 3, 55, DO_MEM), 0);
        uint32_t v = 1234;
        EXPECT_EQ(DM_IntGetByName(unit(), "pers", 3, &v, DO_FILE), -1) << "set in memory only";
    }
    // The flush stands outside the block because the service cannot write while the lock is held.
    ASSERT_EQ(PR_Flush(), 0);
    EXPECT_EQ(stored(), "0 13 new");
    EXPECT_NE(dump_store().find(" unit-x[1]/pers\\00\n \\00\\00\\00\\0d\n"), std::string::npos) << dump_store();
}

// A full store queue refuses persistent sets with DM error 21 and says so once, not for
// every refused set; a plain set goes on; once the queue drained, filling it says so again.
// The global lock held here keeps the service from taking the queue.
TEST(PersistService, AFullQueueRefusesPersistentSetsAndSaysSoOncePerFill)
{
    start_engine();
    uint32_t last = 0;
    auto fill_and_refuse = [&] {
        DM_LOCK_SCOPE();
        size_t mark = test_unit_log_mark();
        // What else the start left in the queue counts too: the sets go until it is full.
        int taken = 0;
        while (taken <= MAX_NOTIFY_QUEUE_SIZE && DM_IntSetByName(unit(), "pers", 1, uint32_t(taken), 0) == 0)
            last = uint32_t(taken++);
        EXPECT_EQ(DM_ErrnoGet(), 21);
        EXPECT_GT(taken, MAX_NOTIFY_QUEUE_SIZE - 100);
        EXPECT_LE(taken, MAX_NOTIFY_QUEUE_SIZE);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(DM_IntSetByName(unit(), "pers", 2, 7, 0), -1);
            EXPECT_EQ(DM_ErrnoGet(), 21);
        }
        EXPECT_EQ(DM_IntSetByName(unit(), "plain", 1, 5, 0), 0);
        std::string said = test_unit_log_since(mark);
        size_t first = said.find("config notify queue full, set pers failed");
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find("config notify queue full", first + 1), std::string::npos) << said;
    };
    fill_and_refuse();
    ASSERT_EQ(PR_Flush(), 0);
    ASSERT_EQ(DM_IntSetByName(unit(), "pers", 2, 8, 0), 0);
    fill_and_refuse();
    ASSERT_EQ(PR_Flush(), 0);
    uint32_t v = 0;
    ASSERT_EQ(DM_IntGetByName(unit(), "pers", 1, &v, DO_FILE), 0);
    EXPECT_EQ(v, last);
    ASSERT_EQ(DM_IntGetByName(unit(), "pers", 2, &v, DO_FILE), 0);
    EXPECT_EQ(v, 8u);
}

namespace {

// 99 means that no flush was tried yet, since the test expects -1 or 0 from PR_Flush. It is atomic
// because the notify thread stores it while the test thread polls.
std::atomic<int> flush_from_notify{99};

int flush_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t, int type, void *)
{
    // Notifications of other types must not flush, or they could set the result before the test
    // sends its own.
    if (type == 1000)
        flush_from_notify = PR_Flush();
    return 0;
}

// Passed to DM_Init in place of build: it makes the usual tree, then adds a listener under the
// root whose notify function tries the flush. The positive instance id is turned into 0 for
// success.
int build_with_listener(uint32_t arg)
{
    build(arg);
    DM_CreateEntity("listener", "listener", nullptr, nullptr, nullptr, flush_notify, nullptr);
    int id = DM_CreateInstance("listener", DM_ROOT_ID, 0);
    return id > 0 ? 0 : -1;
}

}  // namespace

TEST(PersistService, FlushFromANotifyThreadIsRefused)
{
    ASSERT_EQ(DM_Init(build_with_listener, 0), 0);
    ENTITY_ID listener = 0;
    ASSERT_EQ(DM_EntityFind("/listener", &listener), 0);
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_SendNotification(listener, listener, 1000, 0, nullptr), 0);
    ASSERT_TRUE(test_wait_for([] { return flush_from_notify.load() != 99; }));
    EXPECT_EQ(flush_from_notify.load(), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(source == NOTIFY_THREAD) in ../persist at PR_Flush"),
              std::string::npos);
    // The same call succeeds from the test's own thread, so the refusal depends on the caller's
    // thread.
    EXPECT_EQ(PR_Flush(), 0);
}

TEST(PersistService, RemoveAndSetDefaultValueCommand)
{
    start_engine();
    ASSERT_EQ(DM_IntSetByName(unit(), "pers", 1, 11, 0), 0);
    ASSERT_EQ(PR_Flush(), 0);
    // A stored value: the command changes nothing.
    ENTITY_ID svc = ENTITY_ID(PR_GetServiceId());
    EXPECT_EQ(CMD_ExecCommand(svc, "set-default-val", "set-default-val /unit-x[1]/pers 20"), 0);
    uint32_t v = 0;
    DM_IntGetByName(unit(), "pers", 1, &v, 0);
    EXPECT_EQ(v, 11u);
    // No stored value: the text becomes value and default, and nothing is written.
    EXPECT_EQ(CMD_ExecCommand(svc, "set-default-val", "set-default-val /unit-x[1]/pers[2] 21"), 0);
    DM_IntGetByName(unit(), "pers", 2, &v, 0);
    EXPECT_EQ(v, 21u);
    DM_IntGetByName(unit(), "pers", 2, &v, DO_DEFAULT);
    EXPECT_EQ(v, 21u);
    // Without this flush, a write wrongly queued by the command could be missed by the dump.
    ASSERT_EQ(PR_Flush(), 0);
    EXPECT_EQ(dump_store().find("pers[2]"), std::string::npos);
    ASSERT_EQ(DM_RemoveDB(), 0);
    EXPECT_EQ(dump_store().find("unit-x"), std::string::npos);
}

// An engine killed with SIGKILL during a burst of persistent sets, many times over: every
// restart opens the store and reads for each index one of the values set, never garbage.
TEST(PersistService, SuddenDeathDuringABurstOfPersistentSets)
{
    const char *env = getenv("QOMD_SUDDEN_DEATH_ROUNDS");
    int rounds = env ? atoi(env) : 6;
    unit_mkdirs(unit_path("/tmp"));
    srand(unsigned(getpid()));
    for (int r = 0; r < rounds; r++) {
        // The child uses this pipe to say that its burst is running, so the kill cannot land
        // during start-up.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[0]);
            if (DM_Init(build, 0) != 0 || unit_id <= 0)
                _exit(2);
            // Values: 1000000 * run + k, never the defaults 7, 8, 9.
            uint32_t base = uint32_t(1000000 * (r + 1));
            for (uint32_t k = 0;; k++) {
                // By now the sets for k = 0 to 99 are done.
                if (k == 100)
                    (void)!write(go[1], "g", 1);
                // The limit keeps k below 10000, which the check after the restart relies on.
                // Afterwards the child idles, as it must still be alive to be killed.
                if (k < 10000)
                    DM_IntSetByName(unit(), "pers", int(1 + k % 4), base + k, 0);
                else
                    usleep(1000);
            }
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 instead of blocking for ever.
        close(go[1]);
        char c;
        ASSERT_EQ(read(go[0], &c, 1), 1);
        close(go[0]);
        usleep(useconds_t(rand() % 200000));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        // A child that left through _exit(2) was not ended by the signal and fails here.
        ASSERT_TRUE(WIFSIGNALED(status));

        // The check runs in a fresh process, so the parent never starts an engine and the next
        // round forks from a clean state.
        int rc = in_child([] {
            if (DM_Init(build, 0) != 0 || PR_GetConfigDB() == nullptr)
                return 3;
            for (int i = 1; i <= 4; i++) {
                uint32_t v = 0;
                DM_IntGetByName(unit(), "pers", i, &v, 0);
                // Defaults are allowed because the kill may come before an index was first stored.
                bool def = v == pers_defs[0] || v == pers_defs[1] || v == pers_desc.def;
                // Index i only ever gets values with k % 4 == i - 1. For example 3000041 at index
                // 2 is run 3 with k = 41, and 41 % 4 = 1, so it passes; at index 3 it would fail
                // as another index's value. Values of earlier rounds pass too.
                bool written = v >= 1000000 && v % 1000000 < 10000 && (v % 1000000) % 4 == uint32_t(i - 1);
                if (!def && !written) {
                    note("index " + std::to_string(i) + " read " + std::to_string(v));
                    return 4;
                }
            }
            return 0;
        });
        ASSERT_EQ(rc, 0) << "round " << r << ": " << notes();
    }
}
