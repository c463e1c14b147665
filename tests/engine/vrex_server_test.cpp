// The request server driven through its socket, as clients drive it: a unit with its times
// scaled, and the server inside the test program. (One unit shared by the cases of a
// started unit: vrex_server_unit_test.cpp.)
#include "engine/vrex.h"
#include "support/as_account.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <mutex>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A refusal is answered as the engine's privilege checks answer: the call failed (result 0,
// return value -1) with DM error 9.
bool Refused(const RequestReply &r) { return r.result == 0 && r.retval == -1 && r.dm_errno == 9; }

// A client that sends part of a request and nothing more loses its connection after the
// request time-out; a connection idle between requests is kept.
TEST(RequestServerTimes, APartRequestEndsItsConnectionAnIdleOneStays)
{
    TestUnit unit{"server-times"};
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.02"}), 0);
    RequestClient idle, part;
    ASSERT_TRUE(test_wait_for([&] { return idle.connect(unit.path("/tmp/vrex1")); }));
    ASSERT_TRUE(part.connect(unit.path("/tmp/vrex1")));
    size_t mark = unit.log().size();
    ASSERT_TRUE(part.send_raw(part.build(FID_DM_Nop, {}).substr(0, 20)));
    EXPECT_TRUE(part.closed_by_peer(5000));
    EXPECT_NE(unit.log().find("dm_server: request incomplete after 10000 ms (20 of 56 bytes)", mark), std::string::npos)
        << unit.log().substr(mark);
    RequestReply r;
    ASSERT_TRUE(idle.call(FID_DM_Nop, {}, &r));
    EXPECT_EQ(r.result, 0u);
}

// ---------------------------------------------------------------------------------------
// The server inside the test program, with test functions in the entries that start-up
// services fill, to reach what the engine's own functions cannot show.

std::atomic<int> runs{0};

int SourceAndLine(const void *batch, int len, uint32_t *io, int out_len, void *out)
{
    runs++;
    std::string what(static_cast<const char *>(batch), strnlen(static_cast<const char *>(batch), size_t(len)));
    if (what == "source") {
        *io = uint32_t(DM_GetSource());
        return int(DM_GetClientUid());
    }
    if (what == "getline") {
        if (DM_SendClientReply(REPLY_PRINT, 0, "hello", 5) != 0)
            return -2;
        return DM_GetLine("Password:", out_len, static_cast<char *>(out), ECHO_OFF);
    }
    return -1;
}

int FillTwo(void *record, void *d1, int l1, void *d2, int l2)
{
    runs++;
    std::memset(record, 'R', 896);
    std::memset(d1, 'A', size_t(l1));
    std::memset(d2, 'B', size_t(l2));
    return 7;
}

struct InProcessServer : ::testing::Test {
    RequestClient client;
    void SetUp() override
    {
        ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
        ASSERT_EQ(DM_SetRemoteFunction(FID_DM_HandleMultiMsgCore, reinterpret_cast<DM_FUNC>(SourceAndLine)), 0);
        ASSERT_EQ(DM_SetRemoteFunction(FID_SM_GetTrapAndData, reinterpret_cast<DM_FUNC>(FillTwo)), 0);
        ASSERT_EQ(DM_StartServer(), 0);
        ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    }
    RequestReply core(const std::string &what, uint16_t out_len, const RequestHeader &h = {})
    {
        RequestReply r;
        EXPECT_TRUE(client.call(FID_DM_HandleMultiMsgCore,
                                {rq_str(what), rq_int(uint32_t(what.size() + 1)), rq_io(std::string(4, '\0')),
                                 rq_int(out_len), rq_out(out_len)},
                                &r, h));
        return r;
    }
};

TEST_F(InProcessServer, AnEntryNoServiceFilledIsRefused)
{
    size_t mark = test_unit_log_mark();
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_HandleMultiMsg, {}, &r));
    EXPECT_EQ(r.result, uint32_t(RES_NO_FUNCTION));
    EXPECT_NE(test_unit_log_since(mark).find("dm_server:function 54 not set"), std::string::npos);
}

TEST_F(InProcessServer, FilledEntriesAreFixedOnce)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_SetRemoteFunction(FID_SM_GetTrapAndData, reinterpret_cast<DM_FUNC>(FillTwo)), -1);
    EXPECT_EQ(DM_SetRemoteFunction(FID_DM_Nop, reinterpret_cast<DM_FUNC>(FillTwo)), -1);
    EXPECT_EQ(DM_SetRemoteFunction(62, reinterpret_cast<DM_FUNC>(FillTwo)), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("DM_SetRemoteFunction bad index 56"), std::string::npos);
    EXPECT_NE(log.find("DM_SetRemoteFunction bad index 46"), std::string::npos);
    EXPECT_NE(log.find("((id < 0) || (id >= DM_FUNCTION_COUNT)) in ../vrex_server at DM_SetRemoteFunction"),
              std::string::npos)
        << log;
}

TEST_F(InProcessServer, ClientKindGivesTheRequestSource)
{
    struct Case {
        uint32_t header_size, kind;
        int source;
    } cases[] = {
        {32, CLIENT_NMS, SRC_UNKNOWN_CLIENT}, {56, CLIENT_UNKNOWN, SRC_UNKNOWN_CLIENT}, {56, CLIENT_CLI, SRC_CLI},
        {56, CLIENT_WEB, SRC_WEB},           {56, CLIENT_SNMP, SRC_SNMP},             {56, CLIENT_SNMP2, SRC_SNMP},
        {56, CLIENT_NMS, SRC_NMS},           {56, 77, SRC_UNKNOWN_CLIENT},
        // Last: a root peer's request of another unit's engine gives its connection to that unit.
        {56, CLIENT_REMOTE, SRC_REMOTE_ENGINE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        RequestHeader h;
        h.header_size = c.header_size;
        h.client_kind = c.kind;
        h.uid = 1234;
        RequestReply r = core("source", 4, h);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.retval, 1234) << "a root peer's uid is taken from the header";
        ASSERT_GE(r.data.size(), 4u);
        // The io(4) word the function set comes back big-endian.
        uint32_t source = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        EXPECT_EQ(int(source), c.source);
    }
}

std::mutex trace_m;
std::string trace_text;
int CollectTrace(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(trace_m);
    trace_text += line;
    return 0;
}

std::string trace_now()
{
    std::lock_guard<std::mutex> g(trace_m);
    return trace_text;
}

TEST_F(InProcessServer, TraceFunctionSeesEveryRequestAndKeepAlive)
{
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_Nop, {rq_int(35)}, &r));  // before any trace function: nothing
    DM_SetServerTrace(CollectTrace);
    ASSERT_TRUE(client.call(FID_DM_Nop, {rq_int(35)}, &r));
    ASSERT_TRUE(client.call(62, {}, &r));
    // The serving thread traces a reply after sending it.
    EXPECT_TRUE(test_wait_for([] { return trace_now().find(" invoke=5 result=0\n") != std::string::npos; }));
    DM_SetServerTrace(nullptr);
    std::string trace_text = trace_now();
    EXPECT_EQ(trace_text.find(":server: got message 1 "), std::string::npos) << trace_text;
    EXPECT_NE(trace_text.find(":server: got message 2 func=46\n"), std::string::npos) << trace_text;
    EXPECT_NE(trace_text.find(":server: reply message 2 after "), std::string::npos) << trace_text;
    EXPECT_NE(trace_text.find(":keep alive #2\n"), std::string::npos) << trace_text;
    EXPECT_NE(trace_text.find(":server: got message 3 func=62\n"), std::string::npos) << trace_text;
    EXPECT_NE(trace_text.find(" invoke=5 result=0\n"), std::string::npos) << trace_text;
    EXPECT_EQ(trace_text.find(":keep alive #3"), std::string::npos) << trace_text;
}

TEST_F(InProcessServer, OutputsThatDoNotFitAreCutAtTheFirst)
{
    RequestReply r;
    // 896 + 3104 = 4000 bytes fit, the next 100 do not.
    ASSERT_TRUE(client.call(FID_SM_GetTrapAndData,
                            {rq_out(896), rq_out(3104), rq_int(3104), rq_out(100), rq_int(100)}, &r));
    EXPECT_EQ(r.result, uint32_t(RES_REPLY_OVERFLOW));
    EXPECT_EQ(r.retval, 7);
    EXPECT_EQ(r.data, std::string(896, 'R') + std::string(3104, 'A'));
    EXPECT_NE(test_unit_log().find("(session->Length + Length > session->MaxLength) in ../vrex_server at MessageReply"),
              std::string::npos);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(InProcessServer, InputLineLongerThanTheBufferKeepsTheConnectionInStep)
{
    size_t mark = test_unit_log_mark();
    client.lines.push_back(std::string(70, 'x'));
    RequestReply r = core("getline", 50);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.retval, 0);
    ASSERT_EQ(r.intermediate.size(), 2u);
    EXPECT_EQ(r.intermediate[0], std::make_pair(uint32_t(REPLY_PRINT), std::string("hello")));
    EXPECT_EQ(r.intermediate[1], std::make_pair(uint32_t(REPLY_INPUT), std::string("Password:") + '\0'));
    EXPECT_EQ(r.data, std::string(4, '\0') + std::string(50, 'x'));
    EXPECT_NE(test_unit_log_since(mark).find("line input larger then buffer 71>50"), std::string::npos);
    // The 21 bytes left over were consumed: the next request is served normally.
    client.lines.push_back("secret");
    r = core("getline", 50);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.data.substr(4, 7), std::string("secret") + '\0');
    ASSERT_TRUE(client.call(FID_DM_Nop, {}, &r));
    EXPECT_EQ(r.result, 0u);
}

TEST_F(InProcessServer, InputLineSentInPiecesIsReceivedWhole)
{
    // A client whose answer arrives in several pieces: the line is read until complete.
    std::string req = client.build(FID_DM_HandleMultiMsgCore, {rq_str("getline"), rq_int(8), rq_io(std::string(4, '\0')),
                                                                 rq_int(50), rq_out(50)});
    ASSERT_TRUE(client.send_raw(req));
    uint8_t head[VREX_REPLY_HEADER_SIZE];
    auto read_reply_head = [&](VREX_REPLY_HEADER *h) {
        ASSERT_EQ(recv(client.fd(), head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
        vrex_get_reply_header(head, h);
        std::string skip(h->data_len, '\0');
        if (h->data_len > 0) {
            ASSERT_EQ(recv(client.fd(), skip.data(), skip.size(), MSG_WAITALL), ssize_t(skip.size()));
        }
    };
    VREX_REPLY_HEADER h;
    read_reply_head(&h);
    EXPECT_EQ(h.type, uint32_t(REPLY_PRINT));
    read_reply_head(&h);
    EXPECT_EQ(h.type, uint32_t(REPLY_INPUT));
    EXPECT_EQ(h.retval, uint32_t(ECHO_OFF));
    std::string answer = std::string("\0\0\0\x0b", 4) + "0123456789" + '\0';
    for (char ch : answer) {
        ASSERT_TRUE(client.send_raw(std::string(1, ch)));
        usleep(2000);
    }
    RequestReply r;
    ASSERT_TRUE(client.read_reply(client.last_msg_id(), &r));
    EXPECT_EQ(r.data.substr(4, 11), std::string("0123456789") + '\0');
}

// The whole engine started in the test program, with a few instances to walk over.
const DM_INT_DESC speed_desc = {nullptr, nullptr, nullptr, 10, 0, 100, 0, 0, nullptr, 0, nullptr};

int TwoBoxes(uint32_t)
{
    if (DM_CreateEntity("box", "a box", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        DM_CreateIntParam("box", "speed", "operator-level speed", 1, 0, OPERATOR_LVL, &speed_desc) != 0)
        return -1;
    return DM_CreateInstance("box", 0, 1) > 0 && DM_CreateInstance("box", 0, 2) > 0 ? 0 : -1;
}

// A local account claiming privilege 5 sets an operator-level parameter only when its group
// is allowed to.
TEST(RequestServerPrivilege, GroupLevelDecidesWhatAClaimedPrivilegeMaySet)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(TwoBoxes, 0), 0);
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    RequestClient probe;
    ASSERT_TRUE(test_wait_for([&] { return probe.connect(); }));
    struct Case {
        gid_t gid;
        int retval;
        uint32_t dm_errno;
        uint32_t value_after;
    } cases[] = {{500, -1, 9, 10}, {501, 0, 0, 42}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gid);
        std::string answer = test_as_account(40001, c.gid, [] {
            RequestClient peer;
            RequestHeader claim;
            claim.privilege = 5;
            RequestReply r;
            if (!peer.connect() || !peer.call(FID_DM_IntSet, {rq_str("/box[1]/speed"), rq_int(42), rq_int(0)}, &r, claim))
                return std::string("!call");
            return std::to_string(r.retval) + " " + std::to_string(r.dm_errno);
        });
        EXPECT_EQ(answer, std::to_string(c.retval) + " " + std::to_string(c.dm_errno));
        RequestReply r;
        ASSERT_TRUE(probe.call(FID_DM_IntGet, {rq_str("/box[1]/speed"), rq_out(4), rq_int(0)}, &r));
        EXPECT_EQ(r.retval, 0);
        ASSERT_EQ(r.data.size(), 4u);
        EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(r.data.data())), c.value_after);
    }
}

// A daemon running as an ordinary account trusts that account as it trusts root: the
// engine started in a child that runs as uid 40600 (its unit root handed over to it) serves
// its own account every function, and a set with any flags. A whole process takes the
// account, as the daemon does (the engine's start swaps the process's user ids), forked
// while this one runs no other thread.
TEST(RequestServerPrivilege, TheDaemonsOwnAccountIsTrusted)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    std::string out;
    ASSERT_EQ(test_run({"chown", "-R", "40600:40600", unit_root()}, &out), 0) << out;
    const int status = test_in_child([] {
        if (setgroups(0, nullptr) != 0 || setgid(40600) != 0 || setuid(40600) != 0)
            return 90;
        if (DM_Init(TwoBoxes, 0) != 0)
            return 91;
        RequestClient self;
        if (!test_wait_for([&] { return self.connect(); }))
            return 92;
        std::string m;
        RequestReply r;
        for (uint32_t func = 0; func < DM_FUNCTION_COUNT; func++) {
            if (!self.call(func, {}, &r))
                return 93;
            m += Refused(r) ? 'R' : '.';
        }
        if (!self.call(FID_DM_IntSet, {rq_str("/box[1]/speed"), rq_int(42), rq_int(DO_MEM)}, &r))
            return 94;
        m += r.retval == 0 ? '.' : 'R';
        if (m == std::string(DM_FUNCTION_COUNT + 1, '.'))
            return 0;
        std::fprintf(stderr, "refused (R) to the daemon's own account: %s\n", m.c_str());
        return 1;
    });
    EXPECT_EQ(status, 0) << "90: no account, 91: no engine, 92: no connection, 93-94: a call failed, 1: refused";
}

TEST(RequestServerSessions, WalksLeftOpenAreReleasedWhenTheConnectionCloses)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(TwoBoxes, 0), 0);
    POOL *pool = sDM_GetSessionPool();
    const int all = POOL_FreeCount(pool);
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    RequestReply r;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(client.call(FID_DM_GetEntityFirstChild, {rq_int(0), rq_out(4), rq_out(4)}, &r));
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.retval, 1);
    }
    // A walk taken to its end releases its session itself.
    uint32_t session = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()) + 4);
    ASSERT_TRUE(client.call(FID_DM_GetEntityNextChild, {rq_int(session), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 1);
    ASSERT_TRUE(client.call(FID_DM_GetEntityNextChild, {rq_int(session), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(POOL_FreeCount(pool), all - 2);
    // Another client's walk is not touched when the first one goes.
    RequestClient other;
    ASSERT_TRUE(other.connect());
    ASSERT_TRUE(other.call(FID_DM_GetEntityFirstChild, {rq_int(0), rq_out(4), rq_out(4)}, &r));
    EXPECT_EQ(POOL_FreeCount(pool), all - 3);
    client.close();
    EXPECT_TRUE(test_wait_for([&] { return POOL_FreeCount(pool) == all - 1; }));
    other.close();
    EXPECT_TRUE(test_wait_for([&] { return POOL_FreeCount(pool) == all; }));
}

TEST(RequestServerLine, WithoutClientReturnsAtOnce)
{
    char buf[8] = "keep";
    EXPECT_EQ(DM_GetLine("Password:", sizeof buf, buf, ECHO_OFF), 0);
    EXPECT_STREQ(buf, "keep");
}

}  // namespace
