/*
 * Checks the calling thread's pending error code, the table of texts for error codes, and the
 * debug log line with the mask that lets it through. A code stays pending until it is read, so
 * each step reads what it set before the next one begins. Texts are registered under the engine
 * lock and looked up after it is released. The log cases install their own mask lookup, send
 * standard error to a file while one call runs, and remove the lookup at the end.
 */
#include "engine/vrex.h"
#include "support/test_support.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

TEST(DMErrno, FirstReasonSurvivesAndGetClears)
{
    DM_ErrnoSet(22);
    DM_ErrnoSet(9);
    EXPECT_EQ(DM_ErrnoGet(), 22);
    EXPECT_EQ(DM_ErrnoGet(), 0);

    // Setting 0 drops the pending 9, so 10 counts as a first reason again.
    DM_ErrnoSet(9);
    DM_ErrnoSet(0);
    DM_ErrnoSet(10);
    EXPECT_EQ(DM_ErrnoGet(), 10);

    DM_ErrnoSet(9);
    DM_ErrnoSetForce(14);
    EXPECT_EQ(DM_ErrnoGet(), 14);
}

TEST(DMErrno, EachThreadHasItsOwnCode)
{
    DM_ErrnoSet(7);
    // The new thread starts with no code although 7 is pending here, and its own 3 does not
    // replace that 7.
    std::thread([] {
        EXPECT_EQ(DM_ErrnoGet(), 0);
        DM_ErrnoSet(3);
    }).join();
    EXPECT_EQ(DM_ErrnoGet(), 7);
}

TEST(DMErrnoText, TextsAreRegisteredReplacedAndCopiedOut)
{
    ASSERT_EQ(sDM_ErrnoInit(), 0);
    sDM_Lock();
    EXPECT_EQ(sDM_AddErrnoText(22, "Parameter inhibited"), 0);
    // The text holds a backslash and the letter n, as a description file would; the lookup below
    // returns a real line break.
    EXPECT_EQ(sDM_AddErrnoText(9, "first\\nsecond"), 0);
    EXPECT_EQ(sDM_AddErrnoText(22, "Parameter is inhibited"), 0);
    EXPECT_EQ(sDM_AddErrnoText(1003, "Module text"), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(sDM_AddErrnoText(5, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("no errno text for id=5\n"), std::string::npos);
    sDM_Unlock();

    EXPECT_STREQ(DM_StrErr(22), "Parameter is inhibited");
    EXPECT_STREQ(DM_StrErr(9), "first\nsecond");
    EXPECT_STREQ(DM_StrErr(1003), "Module text");
    EXPECT_EQ(DM_StrErr(5), nullptr);

    const char *text = "Parameter is inhibited";
    // The length counts the terminating zero: 22 characters need 23 bytes, so 23 succeeds and 22
    // is refused.
    int fit = int(std::strlen(text)) + 1;
    char buf[64];
    EXPECT_EQ(DM_GetStrErr(22, fit, buf), 0);
    EXPECT_STREQ(buf, text);
    mark = test_unit_log_mark();
    EXPECT_EQ(DM_GetStrErr(22, fit - 1, buf), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(strlen(str) + 1 > len) in ../dm_error at DM_GetStrErr line "),
              std::string::npos);
    mark = test_unit_log_mark();
    EXPECT_EQ(DM_GetStrErr(77, 64, buf), -1);
    EXPECT_NE(test_unit_log_since(mark).find("error string not found for 77\n"), std::string::npos);
    // A lookup failure leaves the pending code alone.
    DM_ErrnoSet(6);
    DM_GetStrErr(77, 64, buf);
    EXPECT_EQ(DM_ErrnoGet(), 6);
}

TEST(DMErrnoText, EngineStartCreatesTheTable)
{
    ASSERT_EQ(DM_Init(nullptr, 0), 0);
    sDM_Lock();
    EXPECT_EQ(sDM_AddErrnoText(3, "Test hook refused"), 0);
    sDM_Unlock();
    EXPECT_STREQ(DM_StrErr(3), "Test hook refused");
}

namespace {

std::map<ENTITY_ID, uint32_t> masks;

// An entity without an entry fails the lookup, which the cases with id 0 use.
int fake_debug_mask(ENTITY_ID id, uint32_t *mask)
{
    auto it = masks.find(id);
    if (it == masks.end())
        return -1;
    *mask = it->second;
    return 0;
}

// Runs fn with standard error going to a file; returns what it wrote.
template <class F>
std::string capture_stderr(F fn)
{
    std::string path = test_make_dir("stderr") + "/err";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Flushed before the switch so that earlier output stays out of the file, and again after fn
    // so that its output gets in.
    std::fflush(stderr);
    int saved = ::dup(2);
    ::dup2(fd, 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    return test_read_file(path);
}

}  // namespace

TEST(DMLogMsg, MaskRuleAndLineFormat)
{
    // A message with mask 0 prints whatever the entity's mask; otherwise one shared bit is enough.
    // For entity 5, 0x10 & 0x11 is 0x10 and prints; for entity 6, 0x1 & 0x10 is 0 and does not. A
    // suppressed message still returns 0.
    masks = {{5, 0x10}, {6, 0x1}};
    sDM_SetDebugMaskFunc(fake_debug_mask);
    struct Case {
        ENTITY_ID id;
        uint32_t mask;
        bool prints;
    } cases[] = {
        {5, 16, true},
        {6, 16, false},
        {6, 0, true},
        {0, 1, false},
        {0, 0, true},
        {5, 0x11, true},
    };
    for (const Case &c : cases) {
        int rc = -2;
        std::string out = capture_stderr([&] { rc = DM_LogMsg(c.id, c.mask, "hello %d\n", 42); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(!out.empty(), c.prints) << c.id << " " << c.mask << ": " << out;
        if (c.prints) {
            // "dd-mm-yy HH:MM:SS (tid)/id text"
            int d, mo, y, h, mi, s, tid;
            unsigned id;
            char text[32];
            ASSERT_EQ(std::sscanf(out.c_str(), "%2d-%2d-%2d %2d:%2d:%2d (%d)/%u %31[^\n]", &d, &mo, &y, &h, &mi,
                                  &s, &tid, &id, text),
                      9)
                << out;
            EXPECT_EQ(tid, int(gettid()));
            EXPECT_EQ(id, c.id);
            EXPECT_STREQ(text, "hello 42");
            EXPECT_EQ(out.back(), '\n');
        }
    }

    size_t mark = test_unit_log_mark();
    std::string out = capture_stderr([] { EXPECT_EQ(DM_LogMsg(99, 0, "x\n"), -1); });
    EXPECT_EQ(out, "");
    EXPECT_NE(test_unit_log_since(mark).find("(obj == NULL) in ../dm_error at DM_LogMsg line "), std::string::npos);
    sDM_SetDebugMaskFunc(nullptr);
}
