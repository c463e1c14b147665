// The store primitives and the configuration store's replace, salvage and removal, checked
// against the real Berkeley DB files with the Berkeley DB tools.
#include "engine/persist.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string dump(const std::string &file)
{
    std::string out;
    test_run({"db5.3_dump", "-p", unit_path(file)}, &out);
    return out;
}

const char *STORE = "/var/db/test.db";

}  // namespace

TEST(PersistStore, WriteReadReplaceAndTheKeyIncludesItsNul)
{
    unit_mkdirs(unit_path("/var/db"));
    PR_STORE *db = PR_Open(STORE, "w");
    ASSERT_NE(db, nullptr);
    const uint8_t v1[4] = {0, 0, 0, 7}, v2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(PR_Write(db, "/a/x", v1, 4), 0);
    EXPECT_EQ(PR_Write(db, "/a/y", v2, 8), 0);
    EXPECT_EQ(PR_Write(db, "/a/x", v2, 4), 0);  // replaces
    uint8_t buf[8] = {};
    EXPECT_EQ(PR_Read(db, "/a/x", 8, buf), 4);
    EXPECT_EQ(std::memcmp(buf, v2, 4), 0);
    EXPECT_EQ(PR_Read(db, "/a/y", 4, buf), 0) << "a value longer than the buffer reads as absent";
    EXPECT_EQ(PR_Read(db, "/a/none", 8, buf), 0);
    EXPECT_EQ(PR_Sync(db), 0);
    PR_Close(db);

    struct stat st;
    ASSERT_EQ(stat(unit_path(STORE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string d = dump(STORE);
    EXPECT_NE(d.find(" /a/x\\00\n \\01\\02\\03\\04\n"), std::string::npos) << d;
    EXPECT_EQ(PR_Open("/var/db/missing.db", ""), nullptr);
    EXPECT_NE(test_unit_log().find("PR_Open fail on open "), std::string::npos);
    EXPECT_EQ(PR_FileExist(STORE), 0);
    EXPECT_EQ(PR_FileExist("/var/db/missing.db"), -1);
}

TEST(PersistStore, ReadOnlyStoreRefusesWritesAndNoStoreIsACheck)
{
    unit_mkdirs(unit_path("/var/db"));
    PR_Close(PR_Open(STORE, "w"));
    PR_STORE *db = PR_Open(STORE, "r");
    ASSERT_NE(db, nullptr);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(PR_Write(db, "k", "v", 2), -1);
    PR_Close(db);
    EXPECT_EQ(PR_Read(nullptr, "k", 4, &db), -1);
    EXPECT_EQ(PR_Write(nullptr, "k", "v", 2), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(err != 0) in ../persist at PR_Write"), std::string::npos) << log;
    EXPECT_NE(log.find("(db == NULL) in ../persist at PR_Read"), std::string::npos) << log;
}

TEST(PersistStore, EncipheredStoreNeedsItsKey)
{
    unit_mkdirs(unit_path("/var/db"));
    PR_STORE *db = PR_OpenSecure("/var/db/sec.db", "w", "0123456789abcdef0123456789abcdef");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(PR_Write(db, "secret", "clear-text-pw", 14), 0);
    PR_Close(db);
    EXPECT_EQ(test_read_file(unit_path("/var/db/sec.db")).find("clear-text-pw"), std::string::npos);
    EXPECT_EQ(PR_OpenSecure("/var/db/sec.db", "", "another key"), nullptr);
    db = PR_OpenSecure("/var/db/sec.db", "", "0123456789abcdef0123456789abcdef");
    ASSERT_NE(db, nullptr);
    char buf[16] = {};
    EXPECT_EQ(PR_Read(db, "secret", 16, buf), 14);
    EXPECT_STREQ(buf, "clear-text-pw");
    PR_Close(db);
}

TEST(PersistStore, ReplaceKeepsTheOldStoreWhenTheNewFileIsBad)
{
    ASSERT_EQ(sPR_OpenConfigDB(), 0);
    uint8_t one[4] = {0, 0, 0, 1}, two[4] = {0, 0, 0, 2}, buf[4];
    ASSERT_EQ(PR_Write(PR_GetConfigDB(), "/p", one, 4), 0);

    // Not a store, and a missing file: the old store stays, with its values.
    test_write_file(unit_path("/var/db/garbage.db"), "not a database at all");
    EXPECT_EQ(sPR_ReplaceDB("/var/db/garbage.db"), -1);
    EXPECT_EQ(sPR_ReplaceDB("/var/db/none.db"), -1);
    ASSERT_NE(PR_GetConfigDB(), nullptr);
    EXPECT_EQ(PR_Read(PR_GetConfigDB(), "/p", 4, buf), 4);
    EXPECT_EQ(std::memcmp(buf, one, 4), 0);

    PR_STORE *other = PR_Open("/var/db/new.db", "w");
    ASSERT_EQ(PR_Write(other, "/p", two, 4), 0);
    PR_Close(other);
    EXPECT_EQ(sPR_ReplaceDB("/var/db/new.db"), 0);
    EXPECT_EQ(PR_Read(PR_GetConfigDB(), "/p", 4, buf), 4);
    EXPECT_EQ(std::memcmp(buf, two, 4), 0);
    EXPECT_EQ(PR_FileExist("/var/db/new.db"), -1);

    EXPECT_EQ(DM_RemoveDB(), 0);
    EXPECT_EQ(PR_Read(PR_GetConfigDB(), "/p", 4, buf), 0);
    sPR_CloseConfigDB();
    EXPECT_EQ(DM_RemoveDB(), -1);
    EXPECT_EQ(sPR_ReplaceDB("/var/db/new.db"), -1);
}

TEST(PersistStore, SalvageKeepsEveryRecordAndAnUnsalvageableStoreIsSetAside)
{
    unit_mkdirs(unit_path("/var/db"));
    PR_STORE *db = PR_Open(CONFIG_DB_FILE, "w");
    char key[32];
    uint8_t v[4];
    for (int i = 0; i < 2000; i++) {
        snprintf(key, sizeof key, "/k/%d", i);
        be_put32(v, uint32_t(i));
        ASSERT_EQ(PR_Write(db, key, v, 4), 0);
    }
    PR_Close(db);
    ASSERT_EQ(PR_Restore(CONFIG_DB_FILE), 0);
    EXPECT_EQ(PR_Restore("/var/db/none.db"), -1);
    db = PR_Open(CONFIG_DB_FILE, "r");
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 2000; i += 7) {
        snprintf(key, sizeof key, "/k/%d", i);
        ASSERT_EQ(PR_Read(db, key, 4, v), 4);
        EXPECT_EQ(be_get32(v), uint32_t(i));
    }
    PR_Close(db);

    // Bucket information overwritten: neither usable nor salvageable. Start-up must not
    // hang on it: it is moved aside and the store starts empty.
    std::string path = unit_path(CONFIG_DB_FILE), data = test_read_file(path);
    std::memset(data.data() + 64, 0xff, 256);
    test_write_file(path, data);
    ASSERT_NE(PR_Verify(CONFIG_DB_FILE), 0);
    ASSERT_EQ(sPR_OpenConfigDB(), 0);
    EXPECT_NE(test_unit_log().find("kept as /var/db/vrexcfg.db.damaged"), std::string::npos);
    EXPECT_EQ(PR_Read(PR_GetConfigDB(), "/k/1", 4, v), 0);
    sPR_CloseConfigDB();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test_read_file(path + ".damaged"), data);
}

namespace {

// The writer of the sudden-death runs: ever new keys (so the hash pages keep splitting)
// and rewrites of older ones: key k takes the value k, later 2k and 2k+1; never returns.
// After its first sync it writes a byte to synced_fd.
[[noreturn]] void write_forever(uint32_t first, int synced_fd)
{
    PR_STORE *db = PR_Open(CONFIG_DB_FILE, "w");
    if (db == nullptr)
        _exit(3);
    uint8_t v[4];
    char key[32];
    for (uint32_t i = first;; i++) {
        snprintf(key, sizeof key, "/unit/p%u", i);
        be_put32(v, i);
        if (PR_Write(db, key, v, 4) != 0)
            _exit(4);
        snprintf(key, sizeof key, "/unit/p%u", i / 2);
        if (PR_Write(db, key, v, 4) != 0)
            _exit(4);
        if (i % 50 == 0 && PR_Sync(db) == 0 && synced_fd >= 0) {
            if (write(synced_fd, "s", 1) != 1)
                _exit(5);
            close(synced_fd);
            synced_fd = -1;
        }
    }
}

}  // namespace

// A writer killed at a random moment, many times over: every restart opens the store and
// every value read is one of the values written. Every other round the moment is taken
// after the writer's first sync, so some keys are kept however slow the machine is.
TEST(PersistStore, SuddenDeathNeverLeavesAnUnreadableStoreOrAForeignValue)
{
    const char *env = getenv("QOMD_SUDDEN_DEATH_ROUNDS");
    int rounds = env ? atoi(env) : 12;
    unit_mkdirs(unit_path("/var/db"));
    uint32_t highest = 0;
    srand(unsigned(getpid()));
    for (int r = 0; r < rounds; r++) {
        int synced[2];
        ASSERT_EQ(pipe(synced), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(synced[0]);
            write_forever(highest + 1, synced[1]);
        }
        close(synced[1]);
        if (r % 2 == 1) {
            pollfd p{synced[0], POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 60000), 1) << "round " << r << ": the writer never synced";
        }
        usleep(useconds_t(20000 + rand() % 150000));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        close(synced[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);

        ASSERT_EQ(sPR_OpenConfigDB(), 0) << "round " << r;
        ASSERT_EQ(PR_Verify(CONFIG_DB_FILE), 0) << "round " << r;
        uint8_t v[4];
        char key[32];
        uint32_t k = 1;
        for (;; k++) {
            snprintf(key, sizeof key, "/unit/p%u", k);
            if (PR_Read(PR_GetConfigDB(), key, 4, v) != 4)
                break;
            uint32_t got = be_get32(v);
            ASSERT_TRUE(got == k || got == 2 * k || got == 2 * k + 1) << key << " = " << got;
        }
        // Keys are written in order, so every key below the first missing one was there
        // before: none lost in the middle.
        for (uint32_t m = k + 1; m < k + 2000; m++) {
            snprintf(key, sizeof key, "/unit/p%u", m);
            ASSERT_EQ(PR_Read(PR_GetConfigDB(), key, 4, v), 0) << "round " << r << ": " << key
                                                               << " present after a gap at " << k;
        }
        ASSERT_GE(k - 1, highest) << "round " << r << ": synced keys lost";
        highest = k - 1;
        sPR_CloseConfigDB();
    }
    EXPECT_GT(highest, 0u);
}

// A writer killed while the library made the file leaves it empty; the library then waits on
// it as on a file another process is still creating. The unit starts from the defaults.
TEST(PersistStore, AnEmptyStoreLeftByACreationCutShortStartsAfresh)
{
    unit_mkdirs(unit_path("/var/db"));
    test_write_file(unit_path(CONFIG_DB_FILE), "");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sPR_OpenConfigDB(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no wait on the empty file";
    ASSERT_NE(PR_GetConfigDB(), nullptr);
    const uint8_t v[4] = {0, 0, 0, 9};
    EXPECT_EQ(PR_Write(PR_GetConfigDB(), "/unit/p1", v, 4), 0);
    sPR_CloseConfigDB();
    EXPECT_EQ(PR_Verify(CONFIG_DB_FILE), 0);
    // Any store opened for writing, not only the configuration's.
    test_write_file(unit_path(STORE), "");
    PR_STORE *db = PR_Open(STORE, "w");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(PR_Write(db, "/a/x", v, 4), 0);
    PR_Close(db);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no wait on the empty file";
}
