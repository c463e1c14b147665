// Command output as a client receives it: print, pager and run-command replies on the
// thread's client socket, and the column layout of tabular displays.
#include "engine/reply_capture.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using capture::Client;
using capture::Reply;

// Drives the CMD_ output functions in process and checks the reply types, the payload bytes and
// the return values a client would get. A test that wants output constructs a Client, makes its
// calls, then collects the result either as typed replies or as one joined text. The client socket
// belongs to the thread, so setting it to 0 puts the thread back to having no client. The status
// tests add a second thread that plays the client's end of the socket, because the call under test
// waits for an answer from there.
TEST(CommandOutput, PrintfIsOneReplyWithoutNul)
{
    Client c;
    EXPECT_EQ(CMD_printf("%s[%d]=%s\n", "rate", 1, "10"), 0);
    EXPECT_EQ(CMD_ClosePager(), 0);
    EXPECT_EQ(CMD_PrintBuffer("ab", 2), 0);
    auto r = c.replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, 1u);
    EXPECT_EQ(r[0].data, "rate[1]=10\n");
    EXPECT_EQ(r[1].type, 4u);
    EXPECT_EQ(r[1].data, "");
    EXPECT_EQ(r[2].data, "ab");
}

TEST(CommandOutput, WithoutClientNothingIsSentAndPrintSucceeds)
{
    DM_SetClientSocket(0);
    EXPECT_EQ(CMD_printf("lost\n"), 0);
    EXPECT_EQ(CMD_ClosePager(), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_CliExec("true"), -1);
    // The expected text stops before the line number, so edits to the command source do not break
    // the check.
    EXPECT_NE(test_unit_log_since(mark).find("(fd == 0) in ../command at CMD_CliExec line "),
              std::string::npos);
    EXPECT_EQ(CMD_CliExec(nullptr), -1);
}

TEST(CommandOutput, CliExecSendsTheLineWithItsNul)
{
    Client c;
    EXPECT_EQ(CMD_CliExec("clear"), 0);
    auto r = c.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 5u);
    // The count of 6 takes in the literal's own terminating NUL: five letters and one zero byte.
    EXPECT_EQ(r[0].data, std::string("clear", 6));
}

TEST(CommandOutput, ExecRelaysOutputIn299BytePieces)
{
    Client c;
    // 600 bytes split as 299 + 299 + 2, so the last reply is two characters long. The shell's exit
    // status 3 comes back as the return value.
    EXPECT_EQ(CMD_Exec("head -c 600 /dev/zero | tr '\\0' x; exit 3"), 3);
    auto r = c.replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].data.size(), 299u);
    EXPECT_EQ(r[1].data.size(), 299u);
    EXPECT_EQ(r[2].data, "xx");
    for (auto &x : r)
        EXPECT_EQ(x.type, 1u);
}

TEST(CommandOutput, ExecOfSlowOutputLosesNothing)
{
    Client c;
    // The pause splits the output into two bursts; the relay has to read on after the first. The
    // joined text is compared, so the number of replies is left open.
    EXPECT_EQ(CMD_Exec("echo one; sleep 0.2; echo two"), 0);
    EXPECT_EQ(c.text(), "one\ntwo\n");
    DM_SetClientSocket(0);
    EXPECT_EQ(CMD_Exec("exit 255"), 255);
}

// A client of the same unit that runs run-command lines with its shell, as the CLI does.
TEST(CommandOutput, CliExecStatusReadsTheClientsExitStatus)
{
    Client c;
    std::thread client([&] {
        char hdr[48];
        ASSERT_EQ(recv(c.client_fd, hdr, 48, MSG_WAITALL), 48);
        uint32_t len = be_get32(reinterpret_cast<uint8_t *>(hdr) + 12);
        std::string line(len, '\0');
        ASSERT_EQ(recv(c.client_fd, line.data(), len, MSG_WAITALL), ssize_t(len));
        // The length in the header counts the NUL, which must not reach the shell's argument.
        line.resize(len - 1);
        std::string out;
        test_run({"/bin/sh", "-c", line}, &out);
    });
    int status = -1;
    EXPECT_EQ(CMD_CliExecStatus("(exit 7)", &status), 0);
    EXPECT_EQ(status, 7);
    client.join();
    // Nothing stays behind in the private result directory.
    std::string dir = unit_path("/var/run/vrex-result/") + std::to_string(geteuid());
    std::string out;
    test_run({"ls", "-A", dir}, &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(test_run({"stat", "-c", "%a", dir}, &out), 0);
    EXPECT_EQ(out, "700\n");
}

TEST(CommandOutput, CliExecStatusGivesUpWhenTheClientCloses)
{
    Client c;
    std::thread client([&] {
        char hdr[48];
        recv(c.client_fd, hdr, 48, MSG_WAITALL);
        // The client goes away without running the line, so no status can ever arrive and the call
        // has to end with -1 instead of waiting on.
        shutdown(c.client_fd, SHUT_RDWR);
    });
    int status = -1;
    EXPECT_EQ(CMD_CliExecStatus("true", &status), -1);
    client.join();
}

TEST(CommandOutput, PrintFormatWrapsEachColumn)
{
    // In the first row defghij is wider than 4 and has no blank or slash, so 4 - 1 = 3 characters
    // go on the first line and ghij on the next, behind 3 + 1 blanks for the finished first
    // column.
    struct Case {
        const char *text;
        char sep;
        std::vector<int> widths;
        int gap;
        const char *out;
    } cases[] = {
        {"abc#defghij", '#', {3, 4}, 1, "abc def  \n    ghij\n"},
        {"a,b,c,d", '|', {4}, 1, "a,b, \nc,d\n"},
        {"name|rw|info", '|', {6, 3, 10}, 2, "name    rw   info\n"},
        // A field that fills its column exactly still gets one blank.
        {"abcd|x", '|', {4, 2}, 0, "abcd x\n"},
        // Wrapped at the last blank or slash in the column, then at width-1.
        {"/a/b/c/d|x", '|', {5, 2}, 1, "/a/b/ x\nc/d   \n"},
        {"", '|', {4}, 1, ""},
    };
    for (auto &k : cases) {
        Client c;
        EXPECT_EQ(CMD_PrintFormatArray(int(k.widths.size()), k.text, k.sep, k.gap, k.widths.data()), 0);
        EXPECT_EQ(c.text(), k.out) << k.text;
    }
}

TEST(CommandOutput, PrintFormatNeedsEveryField)
{
    Client c;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_PrintFormat(3, "a#b", '#', 1, 4, 4, 4), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(p == NULL) in ../command at "), std::string::npos);
    EXPECT_EQ(CMD_PrintFormat(2, "a#b#c", '#', 1, 2, 2), 0);  // later fields are ignored
    // Just the second call's row is there, so the refused call had sent nothing before it failed.
    EXPECT_EQ(c.text(), "a  b\n");
}

TEST(CommandOutput, PrintColumnTakesWidthsGapAndFields)
{
    Client c;
    EXPECT_EQ(CMD_PrintColumn(3, 4, 50, 40, 1, "1)", "/platform/show", "info"), 0);
    EXPECT_EQ(CMD_PrintColumn(2, 4, 4, 1, nullptr, "x"), 0);
    // The name has 14 characters in a column of 50 plus a gap of 1, which leaves 37 blanks. The
    // null field prints as 4 + 1 blanks.
    EXPECT_EQ(c.text(), std::string("1)   /platform/show") + std::string(37, ' ') + "info\n" +
                            "     x\n");
}
