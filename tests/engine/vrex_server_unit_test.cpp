// The request server of a real unit driven through its socket, as clients drive it: one unit
// started for all the cases.
#include "engine/vrex.h"
#include "support/default_trails.h"
#include "support/as_account.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <functional>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <algorithm>
#include <filesystem>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void patch32(std::string *req, size_t off, uint32_t v) { be_put32(reinterpret_cast<uint8_t *>(&(*req)[off]), v); }

size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The threads the unit's daemon runs now: a connection's thread ends when its client has gone.
long DaemonThreads(const TestUnit &unit)
{
    pid_t pid = pid_t(std::atol(test_read_file(unit.path("/var/run/qomd.pid")).c_str()));
    return std::atol(test_proc_stat_field(pid, 20).c_str());
}

// Runs fn when the scope ends, however it ends (a failed assertion too).
struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
};

// One real qomd in a unit root of its own, shared by the cases, and a client connected
// afresh for each. A case looks only at the log written since it began, and puts back what
// it changes (the daemon's file limit, the accounts file).
struct ServerUnit : ::testing::Test {
    static TestUnit *shared;
    static bool started;
    TestUnit &unit = *shared;
    RequestClient client;

    static void SetUpTestSuite()
    {
        shared = new TestUnit("server");
        // The cases fill the server's connections: the start's own work (its default trails)
        // is done first.
        started = shared->up() == 0 && test_wait_default_trails(shared->root);
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "the unit did not start";
        // The socket file exists a moment before the server listens on it.
        ASSERT_TRUE(test_wait_for([&] { return client.connect(sock()); }));
    }
    std::string sock() const { return unit.path("/tmp/vrex1"); }
};
TestUnit *ServerUnit::shared = nullptr;
bool ServerUnit::started = false;

TEST_F(ServerUnit, NopAnswersZeroWithBareHeaderAndWithKeepAliveWord)
{
    std::string req = client.build(FID_DM_Nop, {});
    ASSERT_EQ(req.size(), 56u);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(req.data()) + REQ_OFF_TOTAL_LEN), 56u);
    ASSERT_TRUE(client.send_raw(req));
    RequestReply r;
    ASSERT_TRUE(client.read_reply(client.last_msg_id(), &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data.size(), 0u);
    EXPECT_EQ(r.dm_errno, 0u);
    ASSERT_TRUE(client.call(FID_DM_Nop, {rq_int(35)}, &r));
    EXPECT_EQ(r.result, 0u);
}

// Each refused request gets its result code, the function does not run, and the
// connection stays for the next request. Its line is said at once, or, for a cause said
// already in the minute (counted), only in the count at the minute's end.
TEST_F(ServerUnit, RefusedRequestsAnswerTheirResultCodes)
{
    struct Case {
        const char *name;
        uint32_t func;
        std::vector<RequestParam> params;
        RequestHeader head;
        void (*patch)(std::string *);
        uint32_t result;
        const char *log;
        bool counted = false;
    };
    std::vector<RequestParam> ten(10, rq_int(1)), eleven(11, rq_int(1));
    RequestHeader prio61, priv6;
    prio61.priority = 61;
    priv6.privilege = 6;
    const std::vector<Case> cases = {
        {"priority 61", FID_DM_SetClientIp, {rq_str("bad")}, prio61, nullptr, RES_BAD_PRIORITY,
         "dm_server:bad priority 61"},
        {"3-byte integer", FID_DM_SetPrivilege, {rq_int(1, 3)}, {}, nullptr, RES_BAD_INT_SIZE, "wrong numeric size 3"},
        {"head past the total", FID_DM_SetClientIp, {rq_str("bad")}, {},
         [](std::string *r) { (*r)[57] = char(0x7F); }, RES_INCOMPLETE, "dm_server:message incomplete len=64"},
        {"size 0", FID_DM_SetClientIp, {RequestParam{PRM_OUT, 0, {}}}, {}, nullptr, RES_ZERO_PARAM,
         "dm_server: zero parameter encountered func=58"},
        {"ten parameters", FID_DM_SetClientIp, ten, {}, nullptr, RES_TEN_PARAMS, nullptr},
        {"eleven parameters", FID_DM_SetClientIp, eleven, {}, nullptr, RES_TOO_MANY_PARAMS,
         "dm_server:too many parameters (11)"},
        {"privilege 6", FID_DM_SetClientIp, {rq_str("bad")}, priv6, nullptr, RES_BAD_PRIVILEGE,
         "dm_server:bad privilege 6"},
        {"function 62", 62, {}, {}, nullptr, RES_NO_FUNCTION, "dm_server:function 62 not exist"},
        // A unit fills the start-up entries (the empty ones are refused in-process, below).
        {"filled start-up entry", FID_DM_HandleMultiMsg, {}, {}, nullptr, RES_BAD_PARAM_KIND,
         "dm_server:function 54 takes 3 parameters, got 0"},
        {"kind 5", FID_DM_SetClientIp, {RequestParam{5, 4, {}}}, {}, nullptr, RES_BAD_PARAM_KIND,
         "dm_server:unknown parameter type 5"},
        {"total below header", FID_DM_SetClientIp, {}, {}, [](std::string *r) { patch32(r, REQ_OFF_TOTAL_LEN, 40); },
         RES_BAD_LENGTH, "dm_server:wrong message length (40)"},
        {"too few parameters", FID_DM_SetClientIp, {}, {}, nullptr, RES_BAD_PARAM_KIND,
         "dm_server:function 58 takes 1 parameters, got 0", true},
        {"integer for a buffer", FID_DM_SetClientIp, {rq_int(7)}, {}, nullptr, RES_BAD_PARAM_KIND,
         "dm_server:parameter 1 does not fit function 58"},
        {"buffer shorter than its length", FID_DM_GetHostName, {rq_ostr(257), rq_int(0x0102, 2)}, {}, nullptr,
         RES_BAD_PARAM_KIND, "dm_server:parameter 1 does not fit function 45", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t mark = unit.log().size();
        std::string req = client.build(c.func, c.params, c.head);
        if (c.patch)
            c.patch(&req);
        ASSERT_TRUE(client.send_raw(req));
        RequestReply r;
        ASSERT_TRUE(client.read_reply(client.last_msg_id(), &r));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.retval, 0);
        EXPECT_EQ(r.data, "");
        std::string log = unit.log().substr(mark);
        if (c.log && !c.counted) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else if (c.log) {
            EXPECT_EQ(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("invalid ip address"), std::string::npos) << "the function ran";
    }
    // A 2-byte integer arrives zero-extended: 0x01 0x02 is 258 and bounds a buffer of 258.
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_GetHostName, {rq_ostr(258), rq_int(0x0102, 2)}, &r));
    EXPECT_EQ(r.result, 0u);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(r.data, std::string(host) + '\0');
}

TEST_F(ServerUnit, OutputsTextsAndOverflow)
{
    size_t mark = unit.log().size();
    RequestReply r;
    // The daemon's environment: its unit root.
    ASSERT_TRUE(client.call(FID_DM_GetEnv, {rq_str("QOMD_ROOT"), rq_ostr(255)}, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data, unit.root + '\0');
    ASSERT_TRUE(client.call(FID_DM_GetEnv, {rq_str("QOMD_NO_SUCH_VARIABLE"), rq_ostr(255)}, &r));
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.data, std::string(1, '\0'));
    // A text that does not fit its ostr: code 15, no data, no return value.
    ASSERT_TRUE(client.call(FID_DM_GetEnv, {rq_str("QOMD_BUILD_DIR"), rq_ostr(3)}, &r));
    EXPECT_EQ(r.result, uint32_t(RES_OSTR_OVERFLOW));
    EXPECT_EQ(r.data, "");
    // The request source and client address of later sets come from these.
    ASSERT_TRUE(client.call(FID_DM_SetClientIp, {rq_str("10.0.0.300")}, &r));
    EXPECT_EQ(r.retval, -1);
    EXPECT_NE(unit.log().find("invalid ip address 10.0.0.300", mark), std::string::npos);
    ASSERT_TRUE(client.call(FID_DM_SetClientIp, {rq_str("10.0.0.3")}, &r));
    EXPECT_EQ(r.retval, 0);
}

// What a command prints reaches the client as print replies of the request, before its
// final reply.
TEST_F(ServerUnit, CommandOutputComesAsPrintRepliesBeforeTheResult)
{
    RequestReply r;
    ASSERT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("lsp"), rq_str("lsp")}, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.retval, 0);
    ASSERT_FALSE(r.intermediate.empty());
    std::string text;
    for (const auto &[type, data] : r.intermediate) {
        EXPECT_EQ(type, uint32_t(REPLY_PRINT));
        text += data;
    }
    EXPECT_NE(text.find("show-cur-timings"), std::string::npos) << text;
    ASSERT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("no-such-command"), rq_str("no-such-command")}, &r));
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 15u);
}

// Framing faults end the connection without a reply; the server goes on serving others.
// Requests a client sends back to back, in one write or split anywhere, are answered one by
// one in their order.
TEST_F(ServerUnit, RequestsSentTogetherOrSplitAreServedInOrder)
{
    std::string path = "/platform/entity-state";
    std::string all;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; i++) {
        all += client.build(i == 1 ? FID_DM_IntGet : FID_DM_Nop,
                            i == 1 ? std::vector<RequestParam>{rq_str(path), rq_out(4), rq_int(0)}
                                   : std::vector<RequestParam>{});
        ids.push_back(client.last_msg_id());
    }
    for (size_t split : {all.size(), size_t(3), size_t(57), all.size() - 5}) {
        SCOPED_TRACE(split);
        ASSERT_TRUE(client.send_raw(all.substr(0, split)));
        if (split < all.size()) {
            usleep(20000);
            ASSERT_TRUE(client.send_raw(all.substr(split)));
        }
        for (size_t i = 0; i < ids.size(); i++) {
            RequestReply r;
            ASSERT_TRUE(client.read_reply(ids[i], &r)) << i;
            EXPECT_EQ(r.result, 0u) << i;
            EXPECT_EQ(r.retval, 0) << i;
            EXPECT_EQ(r.data.size(), i == 1 ? 4u : 0u) << i;
        }
    }
}

TEST_F(ServerUnit, FramingFaultsEndTheConnection)
{
    // A malformed request is a fault (error level); a client that leaves in the middle of
    // its request has nothing to act on (debug level). Either way the line comes once.
    struct Case {
        const char *name;
        void (*patch)(std::string *);
        const char *log;
        const char *level;
    } cases[] = {
        {"header size 5000", [](std::string *r) { patch32(r, REQ_OFF_HEADER_SIZE, 5000); },
         "msg header too big size=5000", " user.err "},
        {"wrong magic", [](std::string *r) { patch32(r, REQ_OFF_MAGIC, 0x12345678); }, "wrong message header",
         " user.err "},
        {"header of 20 bytes", [](std::string *r) { patch32(r, REQ_OFF_HEADER_SIZE, 20); }, "wrong header size (20)",
         " user.err "},
        {"total above 4096", [](std::string *r) { patch32(r, REQ_OFF_TOTAL_LEN, 4100); },
         "dm_server:wrong message length (4100)", " user.err "},
        {"total beyond what is sent, then the client leaves", [](std::string *r) { patch32(r, REQ_OFF_TOTAL_LEN, 64); },
         "recieved wrong size len=4,expected=8", " user.debug "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t mark = unit.log().size();
        ASSERT_TRUE(client.connect(sock()));
        std::string req = client.build(FID_DM_Nop, {rq_int(1, 1)});
        c.patch(&req);
        ASSERT_TRUE(client.send_raw(req));
        if (std::string(c.level) == " user.debug ")
            shutdown(client.fd(), SHUT_WR);
        EXPECT_TRUE(client.closed_by_peer());
        EXPECT_TRUE(test_wait_for([&] { return unit.log().find(c.log, mark) != std::string::npos; }))
            << unit.log().substr(mark);
        // The connection's thread is done with the line: a close ends nothing more.
        client.close();
        std::string log = unit.log().substr(mark);
        size_t at = log.find(c.log);
        ASSERT_NE(at, std::string::npos);
        size_t start = log.rfind('\n', at);
        std::string line = log.substr(start == std::string::npos ? 0 : start + 1, at - start);
        EXPECT_NE(line.find(c.level), std::string::npos) << line;
        EXPECT_EQ(CountOf(log, c.log), 1u) << log;
    }
    // Clients that connect and close, before a request or after one, leave no line once
    // their connections' threads have seen them go.
    client.close();
    long threads = DaemonThreads(unit);
    size_t mark = unit.log().size();
    for (bool ask : {false, true}) {
        ASSERT_TRUE(client.connect(sock()));
        RequestReply nop;
        if (ask) {
            ASSERT_TRUE(client.call(FID_DM_Nop, {}, &nop));
        }
        client.close();
    }
    EXPECT_TRUE(test_wait_for([&] { return DaemonThreads(unit) <= threads; }));
    std::string left = unit.log().substr(mark);
    EXPECT_EQ(left.find("../vrex_server"), std::string::npos) << left;
    EXPECT_EQ(left.find("dm_server"), std::string::npos) << left;
    // A header of 32 bytes (no magic, no client kind) is served.
    ASSERT_TRUE(client.connect(sock()));
    RequestHeader h32;
    h32.header_size = 32;
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_Nop, {}, &r, h32));
    EXPECT_EQ(r.result, 0u);
}

// A peer that is neither root nor the daemon's user is served at its group's level (the
// viewer level outside the four user groups), with the uid the kernel gives, whatever its
// header claims.
TEST_F(ServerUnit, UnprivilegedPeerIsCappedAtItsGroupLevel)
{
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    // Each case is an account of its own: the refusal is said once a minute per account.
    struct Case {
        gid_t gid;
        int level;
        uid_t uid;
    } cases[] = {{500, 0, 40000}, {501, 1, 40001}, {502, 2, 40002}, {503, 3, 40003}, {100, 0, 40004}, {1000, 0, 40005}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gid);
        size_t mark = unit.log().size();
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(c.gid) != 0 || setuid(c.uid) != 0)
                _exit(90);
            RequestClient peer;
            if (!peer.connect(sock()))
                _exit(91);
            RequestHeader claim;
            claim.privilege = 5;
            claim.uid = 0;
            RequestReply r;
            // DM_SetPrivilege answers the privilege the request was served at.
            if (!peer.call(FID_DM_SetPrivilege, {rq_int(5)}, &r, claim) || r.result != 0)
                _exit(92);
            int served = r.retval;
            claim.privilege = 0;
            if (!peer.call(FID_DM_SetPrivilege, {rq_int(4)}, &r, claim) || r.result != 0 || r.retval != 0)
                _exit(93);
            // Every feature of a user keeps working.
            if (!peer.call(FID_DM_GetHostName, {rq_ostr(100), rq_int(100)}, &r) || r.result != 0 || r.data.empty())
                _exit(94);
            _exit(served);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.level);
        std::string log = unit.log().substr(mark);
        std::string line = "dm_server: uid " + std::to_string(c.uid) + " may not claim privilege";
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << log;
    }
    // Root may claim anything.
    RequestHeader claim;
    claim.privilege = 5;
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_SetPrivilege, {rq_int(5)}, &r, claim));
    EXPECT_EQ(r.retval, 5);
}

// Who may call each function of the request table: any local account, an account of one
// of the four user groups, another unit's engine (relayed by the unit's remote engine
// daemon), or only a trusted peer (root or the daemon's own user). The tree, password
// checks, credentials, traps and the security log's lines and entries are trusted-only,
// other units' batches come from other units; nothing of the tree serves an account in no
// user group.
enum Caller { ANYONE, MEMBER, REMOTE, TRUSTED };

Caller DeclaredPolicy(uint32_t func)
{
    switch (func) {
    case FID_DM_CreateInstance:
    case FID_DM_AddInstanceAlias:
    case FID_DM_ReplaceInstanceAlias:
    case FID_DM_RemoveInstanceAlias:
    case FID_DM_DeleteEntity:
    case FID_DM_AuthUser:
    case FID_SM_GetTrap:
    case FID_SM_GetTrapAndData:
    case FID_DM_SecurityLogLine:
    case FID_DM_SecurityLogEntry:
    case FID_DM_SetUserCred:
    case FID_DM_GetUserCred: return TRUSTED;
    case FID_DM_HandleMultiMsg:
    case FID_DM_HandleMultiMsgCore: return REMOTE;
    case FID_DM_GetPrivilegeLevel:
    case FID_DM_GetStrErr:
    case FID_DM_GetHostName:
    case FID_DM_Nop:
    case FID_DM_SetPrivilege: return ANYONE;
    default: return MEMBER;
    }
}

struct Account {
    const char *name;
    unsigned uid, gid;
    Caller is;
};
const Account accounts[] = {
    {"root", 0, 0, TRUSTED},       {"viewer", 40010, 500, MEMBER}, {"operator", 40011, 501, MEMBER},
    {"admin", 40012, 502, MEMBER}, {"tech", 40013, 503, MEMBER},   {"no group", 4711, 4711, ANYONE},
    {"another unit", 0, 0, REMOTE},
};

// A connection as the account's programs open it; another unit's is root's connection on
// which the unit's remote engine daemon first names the unit (as sim/farlinkd does).
bool ConnectAs(const Account &a, RequestClient *peer, const std::string &sock)
{
    if (!peer->connect(sock))
        return false;
    if (a.is != REMOTE)
        return true;
    RequestHeader relay;
    relay.client_kind = CLIENT_REMOTE;
    RequestReply r;
    return peer->call(FID_DM_SetClientIp, {rq_str("192.0.2.3")}, &r, relay) && r.retval == 0;
}

// A refusal is answered as the engine's privilege checks answer: the call failed (result 0,
// return value -1) with DM error 9.
bool Refused(const RequestReply &r) { return r.result == 0 && r.retval == -1 && r.dm_errno == 9; }

// Runs fn as the account (in this process for root).
std::string AsAccount(const Account &a, const std::function<std::string()> &fn)
{
    return a.uid == 0 ? fn() : test_as_account(a.uid, a.gid, fn);
}

// Every function, bare (a function a caller may use then fails its argument check, so
// nothing runs), from each kind of account: refused exactly where the policy says.
TEST_F(ServerUnit, EveryFunctionServesTheCallersItsPolicyNames)
{
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    size_t mark = unit.log().size();
    for (const Account &a : accounts) {
        SCOPED_TRACE(a.name);
        std::string refused = AsAccount(a, [&] {
            RequestClient peer;
            if (!ConnectAs(a, &peer, sock()))
                return std::string("!connect");
            std::string marks;
            for (uint32_t func = 0; func < DM_FUNCTION_COUNT; func++) {
                RequestReply r;
                if (!peer.call(func, {}, &r))
                    return "!call " + std::to_string(func);
                marks += Refused(r) ? 'R' : '.';
            }
            return marks;
        });
        ASSERT_EQ(refused.size(), size_t(DM_FUNCTION_COUNT)) << refused;
        for (uint32_t func = 0; func < DM_FUNCTION_COUNT; func++)
            EXPECT_EQ(refused[func] == 'R', a.is < DeclaredPolicy(func)) << "function " << func;
    }
    // An account's first refusal of the minute is logged, naming the uid (unless an earlier
    // case's was); the others go to the security log's count.
    std::string log = unit.log().substr(mark);
    for (const char *uid : {"40013", "4711"})
        EXPECT_LE(CountOf(log, std::string("refused for uid ") + uid + ": "), 1u) << uid << "\n" << log;
}

// What a user may pass where the function itself would take more: the set flags of a
// user's set, the shell's own variables of the environment, its own account's name, and
// a client address its login came from (as the login path reported it). Another unit sets
// what its own engine sets and serves its own users (their names and addresses), but reads
// no more of the daemon.
TEST_F(ServerUnit, UntrustedPeersPassOnlyWhatAUserMay)
{
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    std::string passwd = test_read_file(unit.path("/etc/passwd"));
    AtEnd put_back{[&] { test_write_file(unit.path("/etc/passwd"), passwd); }};
    test_write_file(unit.path("/etc/passwd"), passwd + "sectest:x:40010:500::/nonexistent:/bin/false\n");
    RequestReply login;
    ASSERT_TRUE(client.call(FID_DM_SetClientIp, {rq_str("198.51.100.9")}, &login));
    ASSERT_TRUE(client.call(FID_DM_SecurityLogEntry, {rq_str("sectest"), rq_str("Login attempt successful")}, &login));
    ASSERT_EQ(login.retval, 0);
    struct Case {
        const char *name;
        uint32_t func;
        std::vector<RequestParam> params;
        bool refused_for_a_user;
        bool refused_for_a_unit;
    };
    const std::vector<Case> cases = {
        {"memory-only set", FID_DM_IntSet, {rq_str("/no-such/param"), rq_int(1), rq_int(DO_MEM)}, true, false},
        {"set without store or hook", FID_DM_SetParam,
         {rq_str("/no-such/param"), rq_int(0), rq_in(std::string("x") + '\0'), rq_int(DO_MEM | DO_NOTIFY)}, true,
         false},
        {"buffer set to the store only", FID_DM_BufferSet,
         {rq_str("/no-such/param"), rq_int(2), rq_io("xy"), rq_int(DO_FILE)}, true, false},
        {"a user's set", FID_DM_IntSet, {rq_str("/no-such/param"), rq_int(1), rq_int(0)}, false, false},
        {"a value check", FID_DM_IntSet, {rq_str("/no-such/param"), rq_int(1), rq_int(DO_TEST)}, false, false},
        {"the daemon's root", FID_DM_GetEnv, {rq_str("QOMD_ROOT"), rq_ostr(255)}, true, true},
        {"the shell's time-out", FID_DM_GetEnv, {rq_str("TMOUT"), rq_ostr(255)}, false, false},
        {"another user's name", FID_DM_LoginUser, {rq_str("admin")}, true, false},
        {"its own name", FID_DM_LoginUser, {rq_str("sectest")}, false, false},
        {"the address of its login", FID_DM_SetClientIp, {rq_str("198.51.100.9")}, false, false},
        {"another address", FID_DM_SetClientIp, {rq_str("10.9.8.7")}, true, false},
    };
    for (const Account &a : {accounts[0], accounts[1], accounts[6]}) {
        SCOPED_TRACE(a.name);
        std::string refused = AsAccount(a, [&] {
            RequestClient peer;
            if (!ConnectAs(a, &peer, sock()))
                return std::string("!connect");
            std::string marks;
            for (const Case &c : cases) {
                RequestReply r;
                if (!peer.call(c.func, c.params, &r))
                    return "!call " + std::string(c.name);
                marks += Refused(r) ? 'R' : '.';
            }
            return marks;
        });
        ASSERT_EQ(refused.size(), cases.size()) << refused;
        for (size_t i = 0; i < cases.size(); i++)
            EXPECT_EQ(refused[i] == 'R', a.is == MEMBER   ? cases[i].refused_for_a_user
                                         : a.is == REMOTE ? cases[i].refused_for_a_unit
                                                          : false)
                << cases[i].name;
    }
}

// A client that starts a long output ("debug infoall" walks the whole tree under the
// engine's lock) and never reads it holds up no one else.
TEST_F(ServerUnit, AClientThatDoesNotReadStallsOnlyItself)
{
    RequestClient stalled;
    ASSERT_TRUE(stalled.connect(sock()));
    ASSERT_TRUE(stalled.send_raw(stalled.build(FID_CMD_ExecCommand, {rq_int(0), rq_str("debug"), rq_str("debug infoall")})));
    const RequestParam path = rq_str("/management/mng-services/alarm-service/global-soak");
    for (int i = 0; i < 100; i++) {
        auto start = std::chrono::steady_clock::now();
        RequestReply r;
        ASSERT_TRUE(client.call(FID_DM_IntGet, {path, rq_out(4), rq_int(0)}, &r, {}));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.retval, 0);
        ASSERT_LT(ms.count(), 1000) << "get " << i;
    }
    // The socket held only part of the output: the rest waited for the client.
    int queued = 0;
    ASSERT_EQ(ioctl(stalled.fd(), FIONREAD, &queued), 0);
    // Once it reads, the stalled client gets its whole output.
    RequestReply r;
    ASSERT_TRUE(stalled.read_reply(stalled.last_msg_id(), &r, 60000));
    EXPECT_EQ(r.retval, 0);
    std::string printed;
    for (const auto &[type, data] : r.intermediate)
        printed += data;
    EXPECT_LT(size_t(queued), printed.size());
    EXPECT_NE(printed.find("infoall summary"), std::string::npos);
}

// 20,000 idle connections of one local account (from two processes, each within the
// machine's open-file limit): the account is held to a few, root's shell is still served,
// and the refusals are logged at most once a second.
TEST_F(ServerUnit, ManyIdleConnectionsOfOneAccountLeaveRootServed)
{
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    size_t mark = unit.log().size();
    auto start = std::chrono::steady_clock::now();
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const int per_process = 10000;
    std::vector<pid_t> pids;
    for (int p = 0; p < 2; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(finish[1]);
            rlimit files{};
            getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, per_process + 100);
            if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setgroups(0, nullptr) != 0 || setgid(4711) != 0 ||
                setuid(40020) != 0)
                _exit(90);
            std::string path = sock();
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
            int made = 0;
            for (int i = 0; i < per_process; i++) {
                int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                    break;
                made++;
            }
            char c = made == per_process ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1 || read(finish[0], &c, 1) < 0)
                _exit(91);
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(ready[1]);
    close(finish[0]);
    for (size_t p = 0; p < pids.size(); p++) {
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "a client process ended early";
        EXPECT_EQ(c, 'y') << "every connect was taken";
    }
    int rc = -1;
    std::string out = unit.shell("get /management/mng-services/alarm-service/global-soak\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("global-soak"), std::string::npos) << out;
    std::string log = unit.log().substr(mark);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    size_t refusals = CountOf(log, "dm_server: connection of uid 40020 refused");
    EXPECT_GE(refusals, 1u) << log;
    EXPECT_LE(refusals, size_t(seconds + 1)) << log;
    EXPECT_LE(CountOf(log, "accept fail"), size_t(seconds + 1)) << log;
    close(finish[1]);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(ready[0]);
}

// The descriptor numbers a process has open, and the inodes of the sockets among them.
std::set<int> OpenDescriptors(pid_t pid, std::vector<uint32_t> *sockets = nullptr)
{
    std::set<int> fds;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        fds.insert(std::stoi(entry.path().filename().string()));
        std::error_code gone;
        std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (sockets != nullptr && target.rfind("socket:[", 0) == 0)
            sockets->push_back(uint32_t(std::stoul(target.substr(8))));
    }
    return fds;
}

struct UnixSocket {
    bool listening = false;
    std::string name;     // a connection accepted on a listening socket carries its name
    uint32_t queued = 0;  // listening: connections not accepted yet
};

// Asks the kernel about the one Unix socket with inode ino (sock_diag): a listing of all
// of them is read in pieces and misses sockets that come and go meanwhile, a single one
// is not. false when ino is no Unix socket (any more).
bool UnixSocketOf(uint32_t ino, UnixSocket *out)
{
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    AtEnd close_nl{[nl] { close(nl); }};
    struct {
        nlmsghdr head;
        unix_diag_req req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = AF_UNIX;
    ask.req.udiag_states = ~0u;
    ask.req.udiag_ino = ino;
    ask.req.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
    ask.req.udiag_cookie[0] = ask.req.udiag_cookie[1] = ~0u;  // any: the inode alone names it
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != ssize_t(sizeof ask))
        return false;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = recv(nl, buf, sizeof buf, 0);
    auto *head = reinterpret_cast<nlmsghdr *>(buf);
    if (n < ssize_t(sizeof *head) || !NLMSG_OK(head, size_t(n)) || head->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return false;
    auto *msg = static_cast<unix_diag_msg *>(NLMSG_DATA(head));
    *out = UnixSocket{};
    out->listening = msg->udiag_state == TCP_LISTEN;
    int len = int(head->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
    for (auto *attr = reinterpret_cast<rtattr *>(msg + 1); RTA_OK(attr, len); attr = RTA_NEXT(attr, len)) {
        if (attr->rta_type == UNIX_DIAG_NAME)
            out->name.assign(static_cast<const char *>(RTA_DATA(attr)), RTA_PAYLOAD(attr));
        else if (attr->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(attr) >= sizeof(unix_diag_rqlen))
            out->queued = static_cast<const unix_diag_rqlen *>(RTA_DATA(attr))->udiag_rqueue;
    }
    return true;
}

// The connections to the request server of the daemon pid: those queued for accept and
// those accepted that it has not closed yet (a client that hung up stays until the daemon
// notices). *accepted gets how many it has taken. -1 when it listens on no sock.
int ServerConnections(pid_t pid, const std::string &sock, int *accepted)
{
    std::vector<uint32_t> sockets;
    OpenDescriptors(pid, &sockets);
    // The server binds a private name and renames it into place: its sockets carry the
    // name it bound, which begins with sock.
    UnixSocket listener;
    uint32_t listener_ino = 0;
    for (uint32_t ino : sockets) {
        UnixSocket s;
        if (UnixSocketOf(ino, &s) && s.listening && s.name.rfind(sock, 0) == 0) {
            listener = s;
            listener_ino = ino;
        }
    }
    if (listener_ino == 0)
        return -1;
    // Read after the queue: a connection accepted in between is counted twice, never missed.
    sockets.clear();
    OpenDescriptors(pid, &sockets);
    *accepted = 0;
    for (uint32_t ino : sockets) {
        UnixSocket s;
        if (ino != listener_ino && UnixSocketOf(ino, &s) && !s.listening && s.name == listener.name)
            ++*accepted;
    }
    return int(listener.queued) + *accepted;
}

// When the daemon runs out of descriptors, its failing accepts (one every engine
// millisecond while a connection waits) are said once a minute with their count, and it
// serves again as soon as descriptors are free.
TEST_F(ServerUnit, AcceptFailuresAreSaidOnceAMinute)
{
    pid_t daemon = pid_t(std::stol(test_read_file(unit.path("/var/run/qomd.pid"))));
    // The connections of the cases before this one may still be queued or open in the
    // daemon: closed after the descriptors are counted, they would leave room for all the
    // clients below. Count once the daemon holds this case's client alone.
    int accepted = 0;
    ASSERT_TRUE(test_wait_for([&] { return ServerConnections(daemon, sock(), &accepted) == 1 && accepted == 1; }))
        << "connections: " << ServerConnections(daemon, sock(), &accepted) << ", accepted " << accepted;
    // A new descriptor takes the lowest free number, and fails at the limit: leave two free
    // numbers below it, whatever the daemon holds above.
    std::set<int> open_fds = OpenDescriptors(daemon);
    int limit = 0;
    for (int free_below = 0; free_below < 2; limit++)
        free_below += open_fds.count(limit) == 0 ? 1 : 0;
    rlimit was{};
    ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, nullptr, &was), 0);
    rlimit tight = {rlim_t(limit), was.rlim_max};
    AtEnd put_back{[&] { prlimit(daemon, RLIMIT_NOFILE, &was, nullptr); }};
    ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, &tight, nullptr), 0);
    size_t mark = unit.log().size();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RequestClient>> held;
    for (int i = 0; i < 20; i++) {
        held.push_back(std::make_unique<RequestClient>());
        ASSERT_TRUE(held.back()->connect(sock()));
    }
    ASSERT_TRUE(test_wait_for([&] { return CountOf(unit.log().substr(mark), "accept fail on ") >= 1; }));
    // Failing on for seconds more writes no further line within the minute.
    EXPECT_FALSE(test_wait_for([&] { return CountOf(unit.log().substr(mark), "accept fail on ") >= 2; }, 3000));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::string log = unit.log().substr(mark);
    EXPECT_LE(CountOf(log, "accept fail on "), size_t(2 * (seconds / 60) + 1)) << log;
    ASSERT_EQ(prlimit(daemon, RLIMIT_NOFILE, &was, nullptr), 0);
    RequestReply r;
    ASSERT_TRUE(held.back()->call(FID_DM_Nop, {}, &r));
    EXPECT_EQ(r.result, 0u);
}

}  // namespace
