// Remote data-model access between two units: this test program is a unit whose engine
// has the remote-unit entity (its tree stands in for the shelf manager's branch), and the
// other unit is a real qomd started with sim/unit, reached through its remote engine
// daemon stand-in on a loopback address of its own. The cases share one other unit, but for
// the one that restarts it and the entity's commands.
#include "engine/engine_fixture.h"
#include "engine/rm_api.h"
#include "engine/rm_internal.h"
#include "engine/suite_unit.h"
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/rm_peer.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int SLOT = 3;
const char *const DEBUG_PATH = "/diagnostics/entity-debug";
const char *const PRODUCT_PATH = "/platform/inventory/product-name";

// A loopback address no other test program uses at the same time.
std::string own_address()
{
    unsigned pid = unsigned(getpid());
    return "127." + std::to_string(100 + ((pid >> 16) & 63)) + "." + std::to_string((pid >> 8) & 255) + "." +
           std::to_string(pid & 255);
}

ENTITY_ID shelf_id = 0;

int logon_unit_parent(uint32_t)
{
    // The remote-unit entity's parent, with the remote-shell command the shelf manager adds.
    DM_CreateEntity("rm-shelf", "remote units' parent", nullptr, nullptr, nullptr, nullptr, nullptr);
    RM_Create("remote-vrex");
    RM_AddCmdRsh("rm-shelf", "logon-unit", "Logon other unit's CLI shell");
    int id = DM_CreateInstance("rm-shelf", DM_ROOT_ID, 0);
    if (id < 0 || RM_Init(ENTITY_ID(id)) != 0)
        return -1;
    shelf_id = ENTITY_ID(id);
    return 0;
}

// The engine of this unit, started once per test program.
void start_local_engine()
{
    static const bool ready = [] {
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        return DM_Init(logon_unit_parent, 0) == 0;
    }();
    ASSERT_TRUE(ready);
}

// Starts the remote engine daemon stand-in of the unit, on the address; 0 when it runs.
int start_link(const TestUnit &other, const std::string &address, const std::string &peer = "127.0.0.1")
{
    std::string out;
    int rc = test_run({test_source_dir() + "/sim/unit", "farlinkd", other.root, address, peer}, &out,
                      {"QOMD_BUILD_DIR=" + test_build_dir()});
    if (rc != 0)
        fprintf(stderr, "%s", out.c_str());
    return rc;
}

// The cases' helpers, on the other unit.
struct RemoteCases : ::testing::Test {
    TestUnit &other;
    std::string address = own_address();

    explicit RemoteCases(TestUnit &u) : other(u) {}

    pid_t link_pid() { return pid_t(std::stol(test_read_file(other.path("/var/run/farlinkd.pid")))); }

    // Stops the other unit's daemon and waits until it no longer runs; its pid.
    pid_t stop_link()
    {
        pid_t link = link_pid();
        EXPECT_EQ(kill(link, SIGSTOP), 0);
        EXPECT_TRUE(test_wait_for([&] {
            std::string stat = test_read_file("/proc/" + std::to_string(link) + "/stat");
            size_t paren = stat.rfind(')');
            return paren != std::string::npos && stat.compare(paren, 4, ") T ") == 0;
        }));
        return link;
    }

    void bind_and_wait()
    {
        ASSERT_EQ(RM_BindName(SLOT, address.c_str(), "3", "slot 3"), 0);
        ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(SLOT) == 1; }, 30000));
    }

    // What the other unit's own shell shows.
    std::string other_shows(const std::string &dir) { return other.shell("cd " + dir + "\nshow\n"); }
};

// One other unit shared by the cases, all in one test program whose engine they share too:
// each case leaves the unit's record as a fresh program has it (administratively down,
// nothing counted) and the engine's time scale as it was. The unit's record keeps the
// address once bound, so the entity's own commands, whose listing starts empty, have a
// program of their own (RemoteEntityUnit).
struct RemoteUnit : RemoteCases {
    static TestUnit *shared;
    static bool started;
    uint32_t scale = 0;

    RemoteUnit() : RemoteCases(*shared) {}
    static void SetUpTestSuite()
    {
        shared = new TestUnit("rm-other");
        started = test_own_network() == 0 && shared->up() == 0 && start_link(*shared, own_address()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override
    {
        start_local_engine();
        ASSERT_TRUE(started) << "the other unit did not start";
        scale = DM_GetTimeScale();
    }
    void TearDown() override
    {
        if (started)
            kill(link_pid(), SIGCONT);  // a case that stopped it and failed before going on
        RM_SetAdmin(SLOT, REMOTE_ADMIN_DOWN);
        RM_ClearOkCount(SLOT);
        RM_ClearErrCount(SLOT);
        DM_SetTimeScale(scale);
    }
};
TestUnit *RemoteUnit::shared = nullptr;
bool RemoteUnit::started = false;

// An other unit of the case's own, in a test program of its own.
struct RemoteFresh : CaseUnit, RemoteCases {
    RemoteFresh() : CaseUnit("rm-other"), RemoteCases(own) {}
    void SetUp() override
    {
        ASSERT_EQ(test_own_network(), 0);
        start_local_engine();
        ASSERT_EQ(other.up(), 0);
        ASSERT_EQ(start_link(other, address), 0);
        // Its daemon serves on this program's network, which no other account reaches.
        EXPECT_EQ(test_read_file(other.path("/var/log/farlinkd.out")).find("every local account"), std::string::npos);
    }
};
// A case that restarts the other unit.
struct RemoteRestartUnit : RemoteFresh {};
// The entity's commands, which list every unit's record the program ever bound.
struct RemoteEntityUnit : RemoteFresh {};

// The text a thread's client receives while fn runs (print replies concatenated).
std::string printed(const std::function<void()> &fn)
{
    std::string raw = engine_test::client_output(fn), text;
    for (size_t off = 0; off + VREX_REPLY_HEADER_SIZE <= raw.size();) {
        auto *h = reinterpret_cast<const uint8_t *>(raw.data() + off);
        uint32_t len = be_get32(h + REP_OFF_DATA_LEN);
        if (be_get32(h + REP_OFF_TYPE) == REPLY_PRINT)
            text.append(raw, off + VREX_REPLY_HEADER_SIZE, len);
        off += VREX_REPLY_HEADER_SIZE + len;
    }
    return text;
}

}  // namespace

TEST_F(RemoteUnit, ReadsAndSetsTheOtherUnitsParameters)
{
    EXPECT_EQ(RM_IsConnected(SLOT), 0);  // bound units wait for their first keep-alive
    bind_and_wait();
    DM_SetPrivilege(4);

    ENTITY_ID remote_inventory = 0;
    EXPECT_GE(RM_EntityFind(SLOT, "/platform/inventory", &remote_inventory, 5000), 0);
    EXPECT_GT(remote_inventory, 0u);

    EXPECT_EQ(RM_IntSet(SLOT, DEBUG_PATH, 0x5, DO_DEF, 5000), 0);
    uint32_t value = 0;
    EXPECT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 5000), 0);
    EXPECT_EQ(value, 0x5u);
    EXPECT_NE(other_shows("/diagnostics").find("entity-debug[1]=0x5\n"), std::string::npos);

    // Text values, and buffers as bytes.
    EXPECT_EQ(RM_SetParam(SLOT, DEBUG_PATH, "0x9", DO_DEF, 5000), 0);
    char text[64] = {0};
    EXPECT_EQ(RM_GetParam(SLOT, DEBUG_PATH, sizeof text, text, DO_DEF, 5000), 0);
    EXPECT_STREQ(text, "0x9");
    char product[100];
    std::memset(product, 'x', sizeof product);
    EXPECT_EQ(RM_BufferGet(SLOT, PRODUCT_PATH, 32, product, DO_DEF, 5000), 0);
    EXPECT_STREQ(product, "Product name");
    EXPECT_EQ(product[32], 'x');

    // The engine's own path operations reach the unit by its name and a colon.
    EXPECT_EQ(DM_IntSet("3:/diagnostics/entity-debug", 0x7, DO_DEF), 0);
    value = 0;
    EXPECT_EQ(DM_IntGet("3:/diagnostics/entity-debug", &value, DO_DEF), 0);
    EXPECT_EQ(value, 0x7u);
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(DM_GetParam("3:/platform/inventory/product-name", sizeof text, text, DO_DEF), 0);
    EXPECT_STREQ(text, "Product name");
    // A name no unit has, or one too long for a unit's name, stays a local path; a name of
    // 48 characters is still a unit's.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_IntGet("9:/diagnostics/entity-debug", &value, DO_DEF), -1);
    ASSERT_EQ(RM_BindName(5, "127.0.0.1", std::string(49, 'a').c_str(), nullptr), 0);
    ASSERT_EQ(RM_BindName(6, "127.0.0.1", std::string(48, 'a').c_str(), nullptr), 0);
    EXPECT_EQ(DM_IntGet((std::string(49, 'a') + ":/x").c_str(), &value, DO_DEF), -1);
    EXPECT_EQ(DM_IntGet((std::string(48, 'a') + ":/x").c_str(), &value, DO_DEF), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_EQ(log.find("RM_IntGet error on #9"), std::string::npos);
    EXPECT_EQ(log.find("RM_IntGet error on #5"), std::string::npos);
    EXPECT_NE(log.find("RM_IntGet error on #6//x"), std::string::npos) << log;
    RM_SetAdmin(5, REMOTE_ADMIN_DOWN);
    RM_SetAdmin(6, REMOTE_ADMIN_DOWN);

    // A command runs on the remote instance, its output reaching this thread's client.
    int rc = -2;
    std::string out = printed([&] { rc = RM_ExecCommand(SLOT, "/platform/inventory", "show", 5000); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("product-name[1]=Product name\n"), std::string::npos) << out;
    EXPECT_EQ(RM_ExecCommand(SLOT, "/no/such", "show", 5000), -1);
    EXPECT_NE(test_unit_log().find("RM_ExecCommand(3,/no/such): entity find fail"), std::string::npos);

    EXPECT_GE(RM_OkCount(SLOT), 8);
    EXPECT_EQ(RM_ErrCount(SLOT), 0);
}

// A peer the shelf lets in (any process on an address of the shelf) meets the other unit's
// engine through its remote engine daemon: it claims no more than the full access of a
// unit's own engine, reads nothing of the daemon's environment, writes no login or line
// into the security log, and its refusals stand there under the peer's address.
TEST_F(RemoteUnit, APeerOfTheShelfIsHeldToWhatAUnitMay)
{
    RequestClient peer;
    ASSERT_TRUE(peer.connect_tcp(address, 10002));
    RequestHeader claim;
    claim.privilege = 5;
    claim.client_kind = CLIENT_REMOTE;
    RequestReply r;
    // DM_SetPrivilege answers the privilege the request was served at.
    ASSERT_TRUE(peer.call(FID_DM_SetPrivilege, {rq_int(5)}, &r, claim));
    EXPECT_EQ(r.retval, 4);
    ASSERT_TRUE(peer.call(FID_DM_IntGet, {rq_str(DEBUG_PATH), rq_out(4), rq_int(0)}, &r, claim));
    EXPECT_EQ(r.retval, 0);
    const std::vector<std::pair<uint32_t, std::vector<RequestParam>>> refused = {
        {FID_DM_GetEnv, {rq_str("PATH"), rq_ostr(255)}},
        {FID_DM_SecurityLogEntry, {rq_str("admin"), rq_str("Login attempt successful")}},
        {FID_DM_SecurityLogLine, {rq_str("user admin logged out")}},
        {FID_DM_GetUserCred, {rq_str("admin"), rq_int(4), rq_io("....")}},
    };
    for (const auto &[func, params] : refused) {
        ASSERT_TRUE(peer.call(func, params, &r, claim));
        EXPECT_TRUE(r.retval == -1 && r.dm_errno == 9) << "function " << func;
    }
    // The peer's first refusal of the minute is a row under its address; the others are
    // counted for the minute's end.
    std::string view;
    const char *first = "DM_GetEnv refused: may read only";
    EXPECT_TRUE(test_wait_for([&] {
        view = other.shell("cd /management/mng-services/log-srv/security-log\nview-security-log\n");
        return view.find(first) != std::string::npos;
    })) << view;
    EXPECT_EQ(view.find("Login attempt successful"), std::string::npos) << view;
    EXPECT_EQ(view.find("logged out"), std::string::npos) << view;
    EXPECT_EQ(view.find("DM_GetUserCred refused"), std::string::npos) << view;
    size_t at = view.find(first);
    size_t start = view.rfind('\n', at);
    EXPECT_NE(view.substr(start, at - start).find(" 127.0.0.1 "), std::string::npos) << view;
}

TEST_F(RemoteUnit, BatchesRunOnTheOtherUnitAndOnThisOne)
{
    bind_and_wait();
    DM_SetPrivilege(4);
    DM_MS_T *ms = DM_MSCreate();
    ASSERT_NE(ms, nullptr);
    // 200 sets to one instance need several requests; the one path element selects the
    // instance for all of them, so the last value is the one that stays.
    ASSERT_EQ(DM_MSChangeEntity(ms, "/diagnostics"), 0);
    for (int i = 1; i <= 200; i++)
        ASSERT_EQ(DM_MSAddSetInt(ms, "entity-debug", 1, i, DO_DEF), 0);
    int debug = 0;
    ASSERT_EQ(DM_MSAddGetInt(ms, "entity-debug", 1, &debug, DO_DEF), 0);
    ASSERT_EQ(DM_MSChangeEntity(ms, "/platform/inventory"), 0);
    char product[100];
    std::memset(product, 'x', sizeof product);
    ASSERT_EQ(DM_MSAddGetBuf(ms, "product-name", 1, 32, product, DO_DEF), 0);
    EXPECT_EQ(RM_MSRun(SLOT, ms, 5000), 0);
    EXPECT_EQ(debug, 200);
    EXPECT_STREQ(product, "Product name");
    EXPECT_EQ(product[32], 'x');
    EXPECT_NE(other_shows("/diagnostics").find("entity-debug[1]=0xc8\n"), std::string::npos);

    // A batch may run again; a buffer set of a text carries its NUL.
    DM_MS_T *local = DM_MSCreate();
    ASSERT_EQ(DM_MSChangeEntity(local, "/rm-shelf/remote-vrex"), 0);
    ASSERT_EQ(DM_MSAddSetInt(local, "entity-debug", 1, 0x80, DO_DEF), 0);
    uint32_t got = 0;
    ASSERT_EQ(DM_MSAddGetInt(local, "entity-debug", 1, reinterpret_cast<int *>(&got), DO_DEF), 0);
    EXPECT_EQ(DM_MSRun(local), 0);
    EXPECT_EQ(got, 0x80u);
    got = 0;
    EXPECT_EQ(RM_MSRun(-1, local, 0), 0);
    EXPECT_EQ(got, 0x80u);

    // Failing elements stop the batch; what ran before them stays done, and a failing
    // message writes none of its destinations.
    DM_MS_T *bad = DM_MSCreate();
    ASSERT_EQ(DM_MSAddSetInt(bad, "entity-debug", 1, 1, DO_DEF), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_MSRun(bad), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(entity_id<0) in ../rm_api at DM_HandleMultiMsgCore"),
              std::string::npos);
    DM_MS_T *missing = DM_MSCreate();
    ASSERT_EQ(DM_MSChangeEntity(missing, "/diagnostics"), 0);
    ASSERT_EQ(DM_MSAddSetInt(missing, "entity-debug", 1, 0x11, DO_DEF), 0);
    ASSERT_EQ(DM_MSAddSetInt(missing, "no-such-param", 1, 1, DO_DEF), 0);
    debug = -1;
    ASSERT_EQ(DM_MSAddGetInt(missing, "entity-debug", 1, &debug, DO_DEF), 0);
    EXPECT_EQ(RM_MSRun(SLOT, missing, 5000), -1);
    EXPECT_EQ(debug, -1);
    EXPECT_NE(other_shows("/diagnostics").find("entity-debug[1]=0x11\n"), std::string::npos);

    // Builders refuse what cannot go out and leave the batch as it was.
    std::string big(4000, 'v');
    EXPECT_EQ(DM_MSAddSetBuf(missing, "p", 1, 3997, big.data(), DO_DEF), -1);
    EXPECT_EQ(DM_MSAddSetBuf(missing, "p", 1, 3996, big.data(), DO_DEF), -1);
    EXPECT_EQ(DM_MSAddGetBuf(missing, "p", 1, 8, nullptr, DO_DEF), -1);
    EXPECT_EQ(DM_MSAddSetInt(nullptr, "p", 1, 1, DO_DEF), -1);
    std::string log = test_unit_log();
    for (const char *line : {"(size > MS_MAX_MSG_SIZE) in ../rm_api",
                             "(buf_element->length >= MS_MAX_MSG_SIZE) in ../rm_api", "(pValue == NULL) in ../rm_api",
                             "(session == NULL) in ../rm_api"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (DM_MS_T *m : {ms, local, bad, missing})
        DM_MSDestroy(m);
}

TEST_F(RemoteRestartUnit, AUnitThatGoesDownFailsFastUntilItAnswersAgain)
{
    // Ten engine seconds in one real second: keep-alives every 100 ms.
    DM_SetTimeScale(100);
    bind_and_wait();
    ASSERT_EQ(other.down(), 0);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(SLOT) == 0; }, 30000));
    uint32_t value = 12345;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 100000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(value, 12345u);
    EXPECT_NE(test_unit_log().find("RM_IntGet error on #3//diagnostics/entity-debug"), std::string::npos);
    EXPECT_EQ(RM_MSRun(SLOT, nullptr, 1000), -1);

    ASSERT_EQ(other.up(), 0);
    ASSERT_EQ(start_link(other, address), 0);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(SLOT) == 1; }, 30000));
    EXPECT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 100000), 0);

    // Admin down: nothing goes out, and the state follows.
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(RM_SetAdmin(SLOT, REMOTE_ADMIN_DOWN), 0);
    EXPECT_EQ(RM_IsConnected(SLOT), 0);
    EXPECT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 1000), -1);
    EXPECT_NE(test_unit_log_since(mark).find("make_remote_msg: admin down for remote 3"), std::string::npos);
    EXPECT_EQ(RM_SetAdmin(SLOT, 2), -1);
    EXPECT_EQ(RM_SetAdmin(12, 1), -1);
    EXPECT_EQ(RM_BindName(-1, "127.0.0.1", nullptr, nullptr), -1);
    EXPECT_EQ(RM_BindName(0, std::string(46, '1').c_str(), nullptr, nullptr), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(admin > REMOTE_ADMIN_UP)"), std::string::npos);
    EXPECT_NE(log.find("(remote_id >= MAX_REMOTE_UNITS) in ../rm_api at RM_BindName"), std::string::npos);
    EXPECT_NE(log.find("(strlen(remoteNetAddr) >= INET6_ADDRSTRLEN)"), std::string::npos);
}

TEST_F(RemoteUnit, AnAnswerThatDoesNotComeInTimeIsEngineError16)
{
    // Four engine seconds in one real second: the unit is taken down only after four
    // keep-alives of 250 ms have failed, well after the request below has timed out.
    DM_SetTimeScale(250);
    bind_and_wait();
    uint32_t value = 0;
    ASSERT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 20000), 0);
    // The daemon stops answering: the request waits its whole time-out (2000 engine ms).
    pid_t link = stop_link();
    DM_ErrnoGet();
    auto start = std::chrono::steady_clock::now();
    int rc = RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 2000);
    int err = DM_ErrnoGet();
    auto waited = std::chrono::steady_clock::now() - start;
    kill(link, SIGCONT);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, DM_ERR_REMOTE_TIMEOUT);
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    // The unit answers again once the daemon does.
    ASSERT_TRUE(test_wait_for([&] { return RM_IntGet(SLOT, DEBUG_PATH, &value, DO_DEF, 20000) == 0; }, 30000));
}

TEST_F(RemoteUnit, AtMostElevenConnectionsToAUnitAreOpenAtOnce)
{
    bind_and_wait();
    DM_SetPrivilege(4);
    // While the daemon is stopped every exchange waits, each on a connection of its own:
    // of twelve requests (and the keep-alive) at least one finds the eleven taken.
    pid_t link = stop_link();
    size_t mark = test_unit_log_mark();
    std::atomic<int> failed_fast{0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 12; i++)
        requests.emplace_back([&] {
            uint32_t v = 0;
            auto start = std::chrono::steady_clock::now();
            if (RM_IntGet(SLOT, DEBUG_PATH, &v, DO_DEF, 60000) == -1 &&
                std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
                failed_fast++;
        });
    EXPECT_TRUE(test_wait_for([&] { return failed_fast > 0; }, 2000));
    kill(link, SIGCONT);
    for (std::thread &t : requests)
        t.join();
    EXPECT_GE(RM_ErrCount(SLOT), 1);
    EXPECT_NE(test_unit_log_since(mark).find("max number of socket to slot 3 exceeded"), std::string::npos);
    // The connections stay open for the next requests.
    uint32_t v = 0;
    EXPECT_EQ(RM_IntGet(SLOT, DEBUG_PATH, &v, DO_DEF, 60000), 0);
}

// Batch messages as another unit could send them, straight to the real unit's server.
TEST_F(RemoteUnit, TheReceiverRefusesMalformedBatches)
{
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(other.path("/tmp/vrex1")); }));
    auto el = [](uint16_t type, const std::string &fields) {
        std::string e(4, '\0');
        be_put16(reinterpret_cast<uint8_t *>(e.data()), type);
        std::string body = fields;
        body.resize((body.size() + 3) & ~size_t(3), '\0');
        be_put16(reinterpret_cast<uint8_t *>(e.data()) + 2, uint16_t(body.size()));
        return e + body;
    };
    auto word = [](uint32_t v) {
        std::string w(4, '\0');
        be_put32(reinterpret_cast<uint8_t *>(w.data()), v);
        return w;
    };
    const std::string path = el(1, std::string("/diagnostics") + '\0');
    const std::string get = el(4, word(77) + word(1) + word(0) + "entity-debug" + '\0');
    struct Case {
        const char *what;
        std::string batch;
        int retval;
        const char *log;
    } cases[] = {
        {"a get after the path", path + get, 0, nullptr},
        {"an unknown type is skipped", el(7, "junk") + path + get, 0, "DM_HandleMultiMsg Unsupported MS type:7, element_num=1"},
        {"no path before the get", get, -1, "(entity_id<0)"},
        {"an element past the end", path + get.substr(0, 10), -1, "(length > total - off - 4)"},
        {"a name without its NUL", path + el(4, word(77) + word(1) + word(0) + "entity-debug"), -1,
         "(name == NULL)"},
        {"a buffer size past the element", path + el(3, word(1) + word(0) + word(5000) + "x"), -1,
         "(size > length || name_at > length)"},
        {"an unknown instance", el(1, std::string("/no/such") + '\0') + get, -1, "(err==ERROR)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = other.log().size();
        RequestReply r;
        ASSERT_TRUE(client.call(FID_DM_HandleMultiMsgCore,
                                {rq_in(c.batch), rq_int(uint32_t(c.batch.size())), rq_io(word(0xffffffff)),
                                 rq_int(12), rq_out(12)},
                                &r));
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.retval, c.retval);
        if (c.retval == 0) {
            ASSERT_EQ(r.data.size(), 16u);
            EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(r.data.data()) + 4), 77u);  // the cookie
            EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(r.data.data()) + 8), 4u);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(test_wait_for([&] { return other.log().find(c.log, mark) != std::string::npos; }))
                << other.log().substr(mark);
        }
    }
    // Gets whose records overflow the reply: the server's result code 17.
    std::string many = path;
    for (int i = 0; i < 400; i++)
        many += get;
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_HandleMultiMsgCore,
                            {rq_in(many.substr(0, 3900)), rq_int(3900), rq_io(word(0xffffffff)), rq_int(4800),
                             rq_out(4800)},
                            &r));
    EXPECT_EQ(r.result, uint32_t(RES_REPLY_OVERFLOW));
}

// The entity's commands, as a user of this unit meets them.
TEST_F(RemoteEntityUnit, CommandsOfTheRemoteUnitEntity)
{
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    auto run = [&](const std::string &where, const std::string &line, RequestReply *r) {
        ENTITY_ID id = 0;
        EXPECT_EQ(DM_EntityFind(where.c_str(), &id), 0);
        RequestHeader h;
        h.privilege = 5;
        EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)},
                                r, h));
        std::string text;
        for (auto &[type, data] : r->intermediate)
            text += (type == REPLY_PRINT ? "" : "<" + std::to_string(type) + ">") + data;
        return text;
    };
    RequestReply r;
    const std::string header = "IP Addr          name         info          admin   state   err     ok      s   "
                               "max time\n" + std::string(89, '=') + "\n";
    EXPECT_EQ(run("/rm-shelf/remote-vrex", "show", &r), header);
    // The remote shell needs a unit that answers.
    EXPECT_EQ(run("/rm-shelf", "logon-unit --help", &r), "write remote name\n");
    EXPECT_EQ(run("/rm-shelf", "logon-unit 3 --help", &r), "<cr>\n");
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(RM_BindName(SLOT, address.c_str(), "3", "slot 3"), 0);
    run("/rm-shelf", "logon-unit 3", &r);
    EXPECT_EQ(r.retval, -1);
    EXPECT_NE(test_unit_log_since(mark).find("(rm->state == REMOTE_CONNECTION_DOWN)"), std::string::npos);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(SLOT) == 1; }, 30000));
    // The client runs the unit's own shell: the root's, not the machine's.
    EXPECT_EQ(run("/rm-shelf", "logon-unit 3", &r),
              "<5>'" + unit_root() + "/usr/local/sbin/vrexsh' -r " + address + std::string(1, '\0'));
    EXPECT_EQ(r.retval, 0);

    // "bind" keeps the name and info; "admin" takes known names and up or down only.
    EXPECT_EQ(run("/rm-shelf/remote-vrex", "bind 3 127.0.0.9", &r), "");
    EXPECT_EQ(r.retval, 0);
    std::string shown = run("/rm-shelf/remote-vrex", "show clear", &r);
    EXPECT_NE(shown.find("\n127.0.0.9        3          slot 3          up      down    0       0       0   0(0)"),
              std::string::npos)
        << shown;
    run("/rm-shelf/remote-vrex", "admin 3 sideways", &r);
    EXPECT_EQ(r.retval, -1);
    run("/rm-shelf/remote-vrex", "admin nine down", &r);
    EXPECT_EQ(r.retval, -1);
    EXPECT_NE(test_unit_log_since(mark).find("(remote_id == -1)"), std::string::npos);
    run("/rm-shelf/remote-vrex", "admin 3 down", &r);
    EXPECT_EQ(r.retval, 0);
    EXPECT_NE(run("/rm-shelf/remote-vrex", "show", &r).find("slot 3          down    down"), std::string::npos);
    // Completion offers the names of all records, the unbound ones' empty names included.
    ENTITY_ID rv = 0;
    ASSERT_EQ(DM_EntityFind("/rm-shelf/remote-vrex", &rv), 0);
    int state = 0;
    char option[CMD_OPTION_LEN];
    std::vector<std::string> names;
    while (CMD_GetCmdOption(rv, "admin", &state, "admin ", option) == 0)
        names.push_back(option);
    ASSERT_EQ(names.size(), size_t(MAX_REMOTE_UNITS));
    EXPECT_EQ(names[3], "3");

    // The debug sub-commands of the entity switch the batch traces and the connection debug.
    run("/rm-shelf/remote-vrex", "debug train yes", &r);
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(sRM_GetTrace(), 1);
    run("/rm-shelf/remote-vrex", "debug train no", &r);
    EXPECT_EQ(sRM_GetTrace(), 0);
    run("/rm-shelf/remote-vrex", "debug connection yes", &r);
    EXPECT_EQ(r.retval, 0);
}

// The stand-in of another unit that the modules' tests use: remote sets reach it with their
// path, value and options, reads with their path, and both come back as its script says.
TEST(FakeRemote, AnswersIntegerSetsAndReadsAsScripted)
{
    ASSERT_EQ(test_own_network(), 0);
    start_local_engine();
    constexpr int MATE = 4;
    std::string address = own_address();
    address.replace(0, address.find('.', 4), "127." + std::to_string(std::stoi(address.substr(4)) + 64));
    FakeRemoteUnit mate;
    ASSERT_EQ(mate.listen(address), 0) << address;
    ASSERT_EQ(RM_BindName(MATE, address.c_str(), "4", "slot 4"), 0);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(MATE) == 1; }, 30000));
    DM_SetPrivilege(4);

    EXPECT_EQ(RM_IntSet(MATE, "/radio/rfu/tx-freq", 7200000, DO_TEST, 5000), 0);
    mate.answer(3);
    EXPECT_EQ(RM_IntSet(MATE, "/radio/rfu/tx-freq", 7200000, DO_DEF, 5000), 3);
    mate.refuse(true, 9601);
    EXPECT_EQ(RM_IntSet(MATE, "/radio/rfu/rfu-debug-port-admin", 2, DO_DEF, 5000), -1);
    mate.refuse(false);
    mate.answer(0);
    // An answer held back inside the caller's time-out comes; one past it fails the set.
    mate.delay(200);
    EXPECT_EQ(RM_IntSet(MATE, "/radio/rfu/tx-freq", 2, DO_DEF, 5000), 0);
    mate.delay(3000);
    EXPECT_EQ(RM_IntSet(MATE, "/radio/rfu/tx-freq", 1, DO_DEF, 1000), -1);

    ASSERT_TRUE(mate.wait_sets(5));
    std::vector<FakeRemoteUnit::Set> sets = mate.sets();
    EXPECT_EQ(sets[0].path, "/radio/rfu/tx-freq");
    EXPECT_EQ(sets[0].value, 7200000u);
    EXPECT_EQ(sets[0].options, uint32_t(DO_TEST));
    EXPECT_EQ(sets[1].options, uint32_t(DO_DEF));
    EXPECT_EQ(sets[2].path, "/radio/rfu/rfu-debug-port-admin");
    EXPECT_EQ(sets[3].value, 2u);
    EXPECT_EQ(sets[4].value, 1u);

    // Reads: the value scripted for the path, a refusal for another, an answer past the
    // caller's time-out a failure.
    mate.delay(0);
    const char *status = "/management/mng-services/mng-software/install-status";
    mate.value(status, 1);
    uint32_t value = 0;
    EXPECT_EQ(RM_IntGet(MATE, status, &value, DO_DEF, 5000), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RM_IntGet(MATE, "/no/such", &value, DO_DEF, 5000), -1);
    mate.delay(3000);
    EXPECT_EQ(RM_IntGet(MATE, status, &value, DO_DEF, 1000), -1);
    EXPECT_EQ(mate.reads(), (std::vector<std::string>{status, "/no/such", status}));
    // Where the boards answer from processes of their own and a read waits a hundred times
    // the board's own 100 ms, a unit asked may wait as much longer on its board: so does the
    // wait for it (100 engine ms become 10 s).
    setenv("QOMD_FPGA_READ_WAIT_MS", "10000", 1);
    mate.delay(1500);
    EXPECT_EQ(RM_IntGet(MATE, status, &value, DO_DEF, 100), 0);
    unsetenv("QOMD_FPGA_READ_WAIT_MS");
    EXPECT_EQ(RM_IntGet(MATE, status, &value, DO_DEF, 100), -1);
    RM_SetAdmin(MATE, REMOTE_ADMIN_DOWN);
}

// On the machine's own network the daemon serves no one: it says why and ends before it
// listens; "sim/unit farlinkd" of a unit without a network of its own fails with its words.
TEST(FarLinkDaemon, OnTheMachinesNetworkItRefusesToServe)
{
    if (!test_network_handle().empty())
        GTEST_SKIP() << "this program left the machine's network for one of its own";
    std::string out;
    EXPECT_EQ(test_run({test_build_dir() + "/sim/farlinkd", "-a", "127.0.0.1", "127.0.0.1"}, &out), 1);
    EXPECT_NE(out.find("farlinkd: refused: not in a network of the unit's own"), std::string::npos) << out;
    EXPECT_NE(out.find("every local account of the machine could reach port 10002"), std::string::npos) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    TestUnit unit("farlink-machine");
    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(test_run({test_source_dir() + "/sim/unit", "farlinkd", unit.root, "127.0.0.1", "127.0.0.1"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0);
    EXPECT_NE(out.find("farlinkd: refused: not in a network of the unit's own"), std::string::npos) << out;
}
