// The engine client library against a fake request server on the unit's "/tmp/vrex1".
#include "client/vrex_client.h"
#include "support/fake_engine.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the client library's real calls against a scripted server and checks what travels in both
// directions. A test gives the server a handler for a function id, makes the client call, then
// looks at the outputs, the recorded requests or the unit log. Socket, privilege, uid and hooks
// stay set in the library between calls, so the fixture sets them before a test and closes the
// socket afterwards. The server has to listen before the client connects. The connection tests at
// the end do without the fixture, because they start servers of their own kind.
struct ClientTest : testing::Test {
    FakeEngine engine;
    void SetUp() override
    {
        unit_mkdirs(unit_path("/tmp"));
        ASSERT_EQ(engine.listen_unix(unit_path("/tmp/vrex1")), 0);
        int sock = client_Init();
        ASSERT_GE(sock, 0);
        set_socket(sock);
        // Privilege 3 and uid 1234 are the values the header test expects to find in the recorded
        // request.
        set_privelege(3);
        set_uid(1234);
        set_client_id(CLIENT_CLI);
        // With no hooks set, a test sees only those it installs itself; the input test relies on
        // this for its first, empty answers.
        set_print_out(nullptr);
        set_get_input_func(nullptr);
        set_reconnect_func(nullptr);
    }
    void TearDown() override
    {
        // Closes whatever socket the library holds at this point, so a test that swaps it for -1
        // has to put the real one back first.
        close(get_socket());
        set_socket(-1);
        engine.stop();
    }
};

std::vector<std::string> g_chunks;
std::vector<uint32_t> g_chunk_lens;
// The hook is a plain function pointer without a context argument, so its results go to globals
// that the test clears first. The piece is copied by chunk_len, not as a C string, while
// header.data_len is kept apart because it gives the length of the whole text.
void collect_print(const CLIENT_REPLY *r, FILE **)
{
    g_chunks.emplace_back(reinterpret_cast<const char *>(r->data), r->chunk_len);
    g_chunk_lens.push_back(r->header.data_len);
}

int g_reconnects = 0;
// Only counts and leaves the socket as it is, so a request that had no socket still has none after
// the hook ran.
void count_reconnect(const CLIENT_MSG *) { ++g_reconnects; }

TEST_F(ClientTest, RequestHeaderAndParametersAreBigEndianFieldByField)
{
    engine.on(FID_DM_IntGet, [](FakeConn &, const FakeRequest &q) {
        FakeReply r;
        // Four different bytes make a wrong byte order visible: a swapped value would arrive as
        // 0x04030201. The 0 for an unexpected path makes a damaged string parameter fail the same
        // check.
        r.u32(1, q.str(0) == "radio/rfu/tx-level" ? 0x01020304u : 0u);
        r.retval = 0;
        return r;
    });
    int value = 0;
    ASSERT_EQ(DM_IntGet("radio/rfu/tx-level", &value, 8), 0);
    EXPECT_EQ(value, 0x01020304);
    auto reqs = engine.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const FakeRequest &q = reqs[0];
    EXPECT_EQ(q.header_size, 56u);
    EXPECT_EQ(q.magic, 0x6F79696Eu);
    EXPECT_EQ(q.privilege, 3u);
    EXPECT_EQ(q.uid, 1234u);
    EXPECT_EQ(q.client_kind, 1u);
    EXPECT_EQ(q.priority, 0u);
    EXPECT_EQ(q.total_len % 4, 0u);
    // path (str with NUL), out(4), int flags
    ASSERT_EQ(q.params.size(), 3u);
    EXPECT_EQ(q.params[0].kind, 2);
    EXPECT_EQ(q.params[0].size, sizeof "radio/rfu/tx-level");
    EXPECT_EQ(q.params[1].kind, 3);
    EXPECT_EQ(q.params[1].size, 4);
    EXPECT_EQ(q.params[2].kind, 0);
    EXPECT_EQ(q.params[2].u32(), 8u);
    // Each parameter takes 3 bytes ahead of its data, and the out parameter sends no data, only
    // its size. The path is 18 characters plus NUL, so the sum is 56 + 3 + 19 + 3 + 3 + 4 = 88,
    // already a multiple of 4.
    EXPECT_EQ(q.total_len, 56u + 3 + sizeof "radio/rfu/tx-level" + 3 + 3 + 4);

    // Forced privileges of the identification stubs.
    engine.on(FID_DM_GetPrivilegeLevel, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
    engine.on(FID_DM_LoginUser, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
    int level;
    DM_GetPrivilegeLevel(0, &level);
    DM_LoginUser("op");
    reqs = engine.requests();
    // Index 0 is still the DM_IntGet request from above. These two calls carry levels 4 and 5
    // although the fixture set 3.
    EXPECT_EQ(reqs[1].privilege, 4u);
    EXPECT_EQ(reqs[2].privilege, 5u);
    EXPECT_NE(reqs[1].msg_id, reqs[2].msg_id);
}

TEST_F(ClientTest, LongPrintReplyArrivesInChunksOfAtMost4096)
{
    std::string text;
    // Running numbers instead of one repeated character make lost, doubled or swapped chunks
    // change the joined text. The loop may overshoot, so the text is then cut to exactly 10000.
    for (int i = 0; text.size() < 10000; ++i)
        text += std::to_string(i) + ",";
    text.resize(10000);
    engine.on(FID_CMD_ExecCommand, [&](FakeConn &c, const FakeRequest &) {
        c.print(text);
        return FakeReply{};
    });
    g_chunks.clear();
    g_chunk_lens.clear();
    set_print_out(collect_print);
    ASSERT_EQ(CMD_ExecCommand(0, "show", "show"), 0);
    // 10000 bytes in pieces of at most 4096 need three or more, for example 4096 + 4096 + 1808.
    ASSERT_GE(g_chunks.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < g_chunks.size(); ++i) {
        EXPECT_LE(g_chunks[i].size(), 4096u);
        EXPECT_EQ(g_chunk_lens[i], 10000u);
        joined += g_chunks[i];
    }
    EXPECT_EQ(joined, text);
}

TEST_F(ClientTest, RepliesOfOtherRequestsOrWithoutMagicAreSkipped)
{
    engine.on(FID_DM_GetEnv, [](FakeConn &c, const FakeRequest &) {
        c.reply(1, "stale", 0, c.msg_id + 7);  // print of work started on another thread
        c.reply(0, "", 0, c.msg_id + 8);       // another request's final reply
        c.reply(0, "", 0, ~0u, 0x12345678);    // no magic
        FakeReply r;
        r.text(1, "300");
        return r;
    });
    // Starts empty, so a call that took one of the foreign replies for its own final one would
    // leave "" here instead of "300".
    char value[256] = {0};
    ASSERT_EQ(DM_GetEnv("TMOUT", value), 0);
    EXPECT_STREQ(value, "300");
}

TEST_F(ClientTest, FailedFinalRepliesLeaveOutputsAlone)
{
    engine.on(FID_DM_GetEntityParent, [](FakeConn &, const FakeRequest &q) {
        // Entity 1 gets an error from the function itself, which shows up in get_err() and logs
        // nothing. Any other id gets a result code saying the call could not be carried out, which
        // is logged.
        if (q.u32(0) == 1) {
            FakeReply r = FakeReply::fail(7);
            return r;
        }
        FakeReply r;
        r.result = RES_NO_FUNCTION;
        return r;
    });
    size_t mark = test_unit_log_mark();
    // 99 is a marker that neither reply contains, so a change would mean that a failed reply wrote
    // to the output.
    ENTITY_ID parent = 99;
    EXPECT_EQ(DM_GetEntityParent(1, &parent), -1);
    EXPECT_EQ(parent, 99u);
    EXPECT_EQ(get_err(), 7);
    EXPECT_EQ(test_unit_log_since(mark), "");
    EXPECT_EQ(DM_GetEntityParent(2, &parent), -1);
    EXPECT_EQ(parent, 99u);
    EXPECT_NE(test_unit_log_since(mark).find("invoke error:5"), std::string::npos);
}

TEST_F(ClientTest, OutTextLongerThanItsSlotFailsTheReply)
{
    engine.on(FID_DM_GetEntityName, [](FakeConn &, const FakeRequest &) {
        FakeReply r;
        // 60 characters and a NUL would fit the 64 bytes of name, so what refuses the reply is the
        // smaller slot size the client declares, not the caller's array.
        r.text(1, std::string(60, 'n'));
        return r;
    });
    size_t mark = test_unit_log_mark();
    char name[64] = "untouched";
    EXPECT_EQ(DM_GetEntityName(3, name), -1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_NE(test_unit_log_since(mark).find("(info->size < tmp) in ../vrex_client"), std::string::npos);
}

char *answer_hook(const char *prompt, int hidden)
{
    // The joined string is a temporary that dies on return, so the answer is handed over as a heap
    // copy made by strdup.
    return strdup((std::string(prompt) + (hidden ? "-hidden" : "-shown")).c_str());
}

TEST_F(ClientTest, InputRequestsAreAnsweredFromTheHookOrEmpty)
{
    std::vector<std::string> got;
    engine.on(FID_DM_AuthUser, [&](FakeConn &c, const FakeRequest &) {
        // Both questions are asked before the final reply, so got is filled by the time
        // DM_AuthUser returns. The first call adds two empty answers, the second the two made by
        // the hook.
        got.push_back(c.input("Password:", true));
        got.push_back(c.input("name:"));
        return FakeReply{};
    });
    int uid, level;
    ASSERT_EQ(DM_AuthUser("u", "p", &uid, &level), 0);
    set_get_input_func(answer_hook);
    ASSERT_EQ(DM_AuthUser("u", "p", &uid, &level), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "Password:-hidden", "name:-shown"}));
}

TEST_F(ClientTest, OversizedRequestIsNotSentAndNoSocketReconnectsTwice)
{
    g_reconnects = 0;
    set_reconnect_func(count_reconnect);
    size_t mark = test_unit_log_mark();
    // The 4100 characters do not fit the request buffer. The call fails before anything is sent,
    // which the count of 0 at the server confirms, and the reconnect hook runs once.
    std::string big(4100, 'x');
    EXPECT_EQ(DM_SecurityLogLine(big.c_str()), -1);
    EXPECT_EQ(g_reconnects, 1);
    EXPECT_EQ(engine.count(FID_DM_SecurityLogLine), 0u);
    EXPECT_NE(test_unit_log_since(mark).find("len + 3 + info->size > SERVER_BUFFER_SIZE"), std::string::npos);

    // Kept aside because TearDown closes the socket the library holds; without restoring it the
    // real descriptor would stay open.
    int sock = get_socket();
    set_socket(-1);
    g_reconnects = 0;
    EXPECT_EQ(DM_SetPrivilege(2), -1);
    EXPECT_EQ(g_reconnects, 2);
    set_socket(sock);
}

TEST_F(ClientTest, XmlChunksGoToAPrivateFileAndNeverThroughALink)
{
    engine.on(FID_CMD_ExecCommand, [](FakeConn &c, const FakeRequest &) {
        c.xml("<a>");
        c.xml("</a>");
        return FakeReply{};
    });
    ASSERT_EQ(CMD_ExecCommand(0, ".xmlget", ".xmlget"), 0);
    std::string name = GetXMLFileName();
    EXPECT_EQ(name.rfind(unit_path("/mnt/temp/xml."), 0), 0u);
    EXPECT_EQ(test_read_file(name), "<a></a>");
    struct stat sb;
    ASSERT_EQ(stat(name.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(unit_path("/mnt/temp").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);

    // A second request truncates; a symbolic link at the name is refused.
    ASSERT_EQ(CMD_ExecCommand(0, ".xmlget", ".xmlget"), 0);
    EXPECT_EQ(test_read_file(name), "<a></a>");
    std::string victim = unit_path("/victim");
    test_write_file(victim, "keep");
    // The link takes the place of the file under the same name. The command still succeeds, but
    // its XML must not reach the link's target.
    unlink(name.c_str());
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_EQ(CMD_ExecCommand(0, ".xmlget", ".xmlget"), 0);
    EXPECT_EQ(test_read_file(victim), "keep");
}

// A thread writes each request's XML reply over the last one in the same file (what a longer
// reply left is cut); a request without XML leaves the file as it was and says so; a file the
// back end removed is made again.
TEST_F(ClientTest, EachXmlReplyReplacesTheLastInTheThreadsFile)
{
    // Static, so that the handler below can read it without a capture while the loop changes it
    // from case to case.
    static std::vector<std::string> chunks;
    engine.on(FID_CMD_ExecCommand, [](FakeConn &c, const FakeRequest &) {
        for (const std::string &chunk : chunks)
            c.xml(chunk);
        return FakeReply{};
    });
    const std::string name = GetXMLFileName();
    struct stat first, later;
    // The order matters, as each case starts from the file the previous one left. The 12-byte
    // reply after the 37-byte one shows the cut, the case without chunks keeps the old text and
    // reports 0, and the last shows that an empty chunk does not end the reply.
    const struct {
        std::vector<std::string> chunks;
        std::string file;
        long written;
    } cases[] = {
        {{"<message>", "a long first reply", "</message>"}, "<message>a long first reply</message>", 37},
        {{"<m>short</m>"}, "<m>short</m>", 12},
        {{}, "<m>short</m>", 0},
        {{"<m>", "", "x</m>"}, "<m>x</m>", 8},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        chunks = cases[i].chunks;
        ASSERT_EQ(CMD_ExecCommand(0, ".xmlget", ".xmlget"), 0);
        EXPECT_EQ(test_read_file(name), cases[i].file);
        EXPECT_EQ(get_xml_reply_len(), cases[i].written);
        ASSERT_EQ(stat(name.c_str(), i == 0 ? &first : &later), 0);
        if (i > 0) {
            // The same inode number means the file was rewritten in place and not replaced by a
            // new one.
            EXPECT_EQ(later.st_ino, first.st_ino);
        }
    }
    unlink(name.c_str());
    chunks = {"<m>again</m>"};
    ASSERT_EQ(CMD_ExecCommand(0, ".xmlget", ".xmlget"), 0);
    EXPECT_EQ(test_read_file(name), "<m>again</m>");
    ASSERT_EQ(stat(name.c_str(), &later), 0);
    EXPECT_EQ(later.st_mode & 0777, 0600u);
}

TEST_F(ClientTest, RunCommandAndClosePagerRepliesReachTheirHooks)
{
    static std::vector<std::string> ran;
    ran.clear();
    set_run_cmd_function([](const char *cmd) {
        ran.push_back(cmd);
        return 0;
    });
    engine.on(FID_CMD_ExecCommand, [](FakeConn &c, const FakeRequest &) {
        c.run("ls -ghG /tmp");
        c.close_pager();
        // This and the pager reply come before the final one, so a result of 0 shows that neither
        // ends the call.
        c.reply(9, "");  // unknown type: reported and skipped
        return FakeReply{};
    });
    EXPECT_EQ(CMD_ExecCommand(0, "files", "files"), 0);
    EXPECT_EQ(ran, std::vector<std::string>{"ls -ghG /tmp"});
    // SetUp does not clear this hook as it does the others, so the test removes it itself.
    set_run_cmd_function(nullptr);
}

TEST(ClientConnect, OnlyTheOlderSocketGivesProtocolZero)
{
    unit_mkdirs(unit_path("/tmp"));
    FakeEngine older;
    // Only the older path has a listener, so the client has to fall back to it, and protocol 0
    // records that choice. Once this server stops, neither way of connecting finds one.
    ASSERT_EQ(older.listen_unix(unit_path("/tmp/vrex")), 0);
    int sock = client_Init();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(get_client_protocol(), 0);
    close(sock);
    older.stop();
    EXPECT_EQ(client_Init(), -1);
    EXPECT_EQ(client_Init_with_timeout(500), -1);
}

TEST(ClientConnect, ServerOfAnotherUserIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a server as another user";
    unit_mkdirs(unit_path("/tmp"));
    std::string path = unit_path("/tmp/vrex1");
    // The child gives up root before it creates its socket, so the folder has to be writable and
    // the unit root passable for other users.
    chmod(unit_path("/tmp").c_str(), 01777);
    chmod(unit_root().c_str(), 0755);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, since after setuid the process would no longer have the
        // right to do it. The child leaves through _exit so that it does not run the exit handlers
        // copied from the test process.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        FakeEngine impostor;
        impostor.on(FID_DM_AuthUser, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
        if (impostor.listen_unix(path) != 0)
            _exit(3);
        // Written only after listening has succeeded, so the parent's connection attempts meet a
        // running server and fail because of its owner.
        ssize_t w = write(ready[1], "r", 1);
        (void)w;
        sleep(30);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(client_Init(), -1);
    EXPECT_EQ(client_Init_with_timeout(500), -1);
    EXPECT_NE(test_unit_log_since(mark).find("engine socket served by uid 65534: refused"), std::string::npos);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(ClientConnect, RemoteEngineOverTcpWithTimeout)
{
    // An address of the loopback range of its own, so parallel tests do not meet.
    std::string addr = "127.0." + std::to_string(getpid() % 250 + 1) + ".9";
    FakeEngine remote;
    // The third number of the address is the process id modulo 250 plus 1, so it stays within 1 to
    // 250; process 1234 gets 235.
    ASSERT_EQ(remote.listen_tcp(addr, VREX_CLIENT_TCP_PORT), 0);
    remote.on(FID_DM_Nop, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
    remote.on(FID_DM_IntGet, [](FakeConn &, const FakeRequest &) {
        FakeReply r;
        r.u32(1, 42);
        return r;
    });
    int sock = client_Init_External(addr.c_str(), 2000);
    ASSERT_GE(sock, 0);
    set_socket(sock);
    int v = 0;
    EXPECT_EQ(DM_IntGet("x", &v, 0), 0);
    EXPECT_EQ(v, 42);
    // A server that never answers: the call ends after the time-out.
    remote.on(FID_DM_IntGet, [](FakeConn &, const FakeRequest &) {
        FakeReply r;
        // The request is taken but no reply goes out, so only the time-out of 2000 given at
        // connection can end the call.
        r.send = false;
        return r;
    });
    EXPECT_EQ(DM_IntGet("x", &v, 0), -1);
    close(sock);
    set_socket(-1);
    EXPECT_EQ(client_Init_External("not-an-address", 100), -1);
}

}  // namespace
