// Two units joined by the radio link (sim/radio-link): each mirrors the other in
// "platform/remote-idu", sets reach the far end's own parameters, a cut link goes down and
// comes back with one more full send, and the far end reaches only what the mirror needs.
// One unit against the plain far end of sim/unit shows the message on the line byte for byte.
#include "Remote/remote_msg.h"
#include "hw/hw_sim.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string REMOTE = "/platform/remote-idu/";
const std::string SOAK = "/management/mng-services/alarm-service/global-soak";
constexpr int REMOTE_LED = 5;
constexpr int LED_GREEN = 1;

std::string sim_hex(const std::vector<uint8_t> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// The hex of a link-3 frame (its SAP byte 0 first) holding one message.
std::string cl_frame(uint32_t msg_class, uint32_t operation, const std::string &path, uint32_t type,
                     const std::vector<uint8_t> &data)
{
    REMOTE_COMM_MSG m;
    m.msg_class = msg_class;
    m.msg_id = 77;
    m.operation = operation;
    m.param_type = type;
    m.param_size = uint32_t(data.size());
    std::vector<uint8_t> out(data.size() + REMOTE_MSG_OVERHEAD);
    REMOTE_encode_comm_message(m, path.c_str(), data.data(), out.data(), int(out.size()));
    out.insert(out.begin(), 0);
    return sim_hex(out);
}

// The path text of a message shown in hex by the link's "rx" (after its 24-byte header).
std::string hex_of(const std::string &text)
{
    return sim_hex(std::vector<uint8_t>(text.begin(), text.end()));
}

struct RemoteLink : ::testing::Test {
    std::string dir;
    TestUnit a{"remote-a"}, b{"remote-b"};
    UnitParams pa, pb;
    std::vector<std::string> seen;  // every line of the link's "rx" so far

    const std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir()};

    void SetUp() override
    {
        // Half the real rate: at a fifth the mirror's rows came five times as often, more than
        // the device threads of two units on cores shared with other suites took off the far
        // link's queue, which then refused the reliable link's own frames and the link dropped.
        setenv("QOMD_TIME_SCALE", "0.5", 1);
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/radio-link", "up", a.root, b.root}, &out, env), 0) << out;
        ASSERT_EQ(a.up(), 0);
        ASSERT_EQ(b.up(), 0);
        ASSERT_TRUE(pa.connect(a));
        ASSERT_TRUE(pb.connect(b));
        // Alarms are reported at once, not after the start-up soak.
        ASSERT_TRUE(pa.set(SOAK, "0"));
        ASSERT_TRUE(pb.set(SOAK, "0"));
    }
    void TearDown() override
    {
        a.down();
        b.down();
        std::string out;
        test_run({test_source_dir() + "/sim/radio-link", "down", a.root, b.root}, &out, env);
        unsetenv("QOMD_TIME_SCALE");
    }
    std::string link(const std::string &line) { return test_sim_ask(a.path("/sim/remote.ctl"), line); }
    // The lines the link carried since the last look, added to `seen`.
    void collect()
    {
        std::istringstream in(test_sim_ask(a.path("/sim/remote.ctl"), "rx", true));
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && l != ".")
                seen.push_back(l);
    }
    // How many set requests from A (class 1, operation 0) named the remote-idu parameter.
    int sets_from_a(const std::string &name)
    {
        collect();
        std::string path = hex_of("platform/remote-idu[0]/" + name + "[0]");
        int n = 0;
        for (const std::string &l : seen) {
            if (l.rfind("A ", 0) != 0)
                continue;
            size_t at = l.find(path);
            // The message's class word sits at byte 12 after the SAP byte: hex offset 2 + 24.
            size_t data = l.rfind(' ') + 1;
            if (at != std::string::npos && l.size() > data + 50 && l.compare(data + 2 + 24, 8, "00000001") == 0 &&
                l.compare(data + 2 + 40, 8, "00000000") == 0)
                n++;
        }
        return n;
    }
    // Waits until the full send stopped repeating: the count of a row it alone sends stays
    // the same over several of A's one-second sends. That count.
    // -1 when it has not settled within two minutes (each count seen is printed: a link that
    // went down and up again makes a full send more each time).
    int settled_full_sends()
    {
        int sent = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::string counts;
        for (int stable = 0; stable < 2;) {
            int now = sets_from_a("remote-slot-id");
            counts += " " + std::to_string(now);
            stable = now == sent ? stable + 1 : 0;
            sent = now;
            int severe = sets_from_a("remote-most-severe-alarm");
            if (!test_wait_for([&] { return sets_from_a("remote-most-severe-alarm") >= severe + 3; }) ||
                std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the full sends did not settle: " << counts << ", the link dropped "
                              << link_drops() << " times\n"
                              << a.log() << "\nunit b:\n"
                              << b.log();
                return -1;
            }
        }
        return sent;
    }
    // Whether B answered a set of its mirror parameter with that value (the 4 bytes in hex):
    // the answer leaves once B stored it.
    bool b_stored(const std::string &name, const std::string &value)
    {
        collect();
        std::string path = hex_of("platform/remote-idu[0]/" + name + "[0]");
        for (const std::string &l : seen) {
            size_t data = l.rfind(' ') + 1;
            if (l.rfind("B ", 0) == 0 && l.size() >= data + 2 + 2 * 292 && l.compare(data + 2 + 24, 8, "00000002") == 0 &&
                l.compare(data + 2 + 48, path.size(), path) == 0 && l.compare(data + 2 + 2 * 288, 8, value) == 0)
                return true;
        }
        return false;
    }
    // How often unit A's connection-oriented far link was dropped (its own count), -1 unknown.
    int link_drops()
    {
        std::string out = a.shell("cd /platform/remote-idu/remote-co\nshow-statisics\n");
        size_t at = out.find("lapb:");
        at = at == std::string::npos ? at : out.find("disconnet=", at);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 10);
    }
    bool both_up()
    {
        return pa.get(REMOTE + "remote-communication") == "up" && pb.get(REMOTE + "remote-communication") == "up";
    }
};

}  // namespace

TEST_F(RemoteLink, TheUnitsMirrorEachOtherAndSetTheFarEndsOwnValues)
{
    ASSERT_TRUE(test_wait_for([&] { return both_up(); }));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-failure", "cleared"));
    EXPECT_TRUE(pb.becomes(REMOTE + "remote-communication-failure", "cleared"));

    // The full send goes once per connection, not on later ticks: the rows sent only by it
    // (and by changes) went at least as often as it ran, and no more once it settled. (On a
    // loaded machine a module can still change such a value after the link came up.)
    int full = settled_full_sends();
    ASSERT_GE(full, 1);
    const int drops = link_drops();
    ASSERT_GE(drops, 0);
    const char *const full_only[] = {"remote-atpc-admin", "remote-green-mode-admin", "remote-force-mute-tx"};
    std::map<std::string, int> settled;
    for (const char *row : full_only) {
        settled[row] = sets_from_a(row);
        EXPECT_GE(settled[row], full) << row;
    }
    int severe = sets_from_a("remote-most-severe-alarm");
    ASSERT_TRUE(test_wait_for([&] { return sets_from_a("remote-most-severe-alarm") >= severe + 3; }));
    // A full send more would carry every such row again. One row alone may go again as a
    // change: a set of its value here, or the far end's set of it, notifies it once more (a
    // loaded unit's modules can still be starting). A connection the link dropped meanwhile
    // (its acknowledgements late on a loaded machine) makes one full send more when it is back.
    std::string grown;
    int least = -1;
    for (const char *row : full_only) {
        int more = sets_from_a(row) - settled[row];
        grown += std::string(" ") + row + " +" + std::to_string(more);
        least = least < 0 ? more : std::min(least, more);
    }
    const int dropped = link_drops() - drops;
    EXPECT_LE(least, dropped) << grown << ", the link dropped " << dropped << " times\n" << a.log();
    EXPECT_EQ(pb.get(REMOTE + "remote-slot-id"), "standalone");
    // Shelf-wide values changed at start-up, before the link came up, were carried by the full
    // send rather than tried on a disconnected link.
    for (TestUnit *u : {&a, &b})
        EXPECT_EQ(test_read_file(u->path("/var/log/qomd.log")).find("Error executing 'remote-set"), std::string::npos);

    // A's most severe alarm shows on B.
    ASSERT_TRUE(pa.set("/management/mng-services/alarm-service/alarm-external/external-input.admin[1]", "enable"));
    std::string out;
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-gpio", a.root, "set", "10", "0"}, &out), 0) << out;
    const std::string most_severe = "/management/mng-services/alarm-service/alarm-current/most-severe";
    ASSERT_TRUE(test_wait_for([&] { return pa.get(most_severe) != "cleared"; }));
    std::string worst = pa.get(most_severe);
    EXPECT_TRUE(pb.becomes(REMOTE + "remote-most-severe-alarm", worst)) << worst;

    // "remote-set" tells the far end's mirror a value.
    int rc = -1;
    out = a.shell("cd /platform/remote-idu\nremote-set remote-rx-level -70\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(test_wait_for([&] { return b_stored("remote-rx-level", "ffffffba"); }));
    out = a.shell("cd /platform/remote-idu\nremote-set remote-rx-level\n", &rc);
    EXPECT_NE(rc, 0) << out;

    // A far end's frequency change: answered at once, applied a second later, one at a time.
    std::string before = pb.get("/radio/rfu/tx-freq");
    ASSERT_TRUE(pa.set(REMOTE + "remote-tx-freq", "38400000", 5));
    ASSERT_TRUE(pa.set(REMOTE + "remote-tx-freq", "38500000", 5));
    EXPECT_TRUE(pb.becomes("/radio/rfu/tx-freq", "38400000")) << before;
    // After 40 engine seconds the change stands (the link is up): the second never applied.
    RequestClient &cb = pb.client;
    EXPECT_TRUE(test_wait_for([&] {
        RequestReply r;
        return cb.call(FID_DM_IntGet, {rq_str("/radio/rfu/tx-freq"), rq_out(4), rq_int(4)}, &r) &&
               r.retval == 0 && r.data.size() == 4 && uint8_t(r.data[3]) == (38400000u & 0xFF);
    }, 60000));
    EXPECT_EQ(pb.get("/radio/rfu/tx-freq"), "38400000");
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-tx-freq", "38400000"));

    // B's floating address, as B tells it, is no address for B itself.
    out = b.shell("cd /platform/remote-idu\nremote-set remote-floating-ip-address 3232236033\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(pa.becomes(REMOTE + "remote-floating-ip-address", "192.168.2.1"));
    RequestReply r;
    ASSERT_TRUE(pa.client.call(FID_DM_SetParam,
                               {rq_str(REMOTE + "remote-ip-address"), rq_int(0), rq_str("192.168.2.1"), rq_int(0)}, &r));
    EXPECT_NE(r.retval, 0);
    EXPECT_EQ(r.dm_errno, 9300u);
}

TEST_F(RemoteLink, ACutLinkGoesDownAndComesBackWithOneMoreFullSend)
{
    ASSERT_TRUE(test_wait_for([&] { return both_up(); }));
    int full = settled_full_sends();
    ASSERT_GE(full, 1);
    // A full send carries the row; a module may still change its value on a loaded machine,
    // which sends it once more: count from here.
    int atpc = sets_from_a("remote-atpc-admin");
    int rc = -1;
    std::string out = b.shell("cd /platform/remote-idu\nremote-set remote-ip-address 3232236034\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(pa.becomes(REMOTE + "remote-ip-address", "192.168.2.2"));

    ASSERT_EQ(link("cut on"), "ok");
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication", "down"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-failure", "raised"));
    EXPECT_EQ(pa.get(REMOTE + "remote-ip-address"), "0.0.0.0");
    EXPECT_TRUE(test_wait_for([&] { return hw_sim_led_get(a.root, REMOTE_LED) == 2; }));
    out = a.shell("cd /platform/remote-idu\nremote-reset-idc-hw\n", &rc, "yes\n");
    EXPECT_NE(rc, 0) << out;
    out = a.shell("cd /platform/remote-idu\nremote-set remote-rx-level -70\n", &rc);
    EXPECT_NE(rc, 0) << out;
    // Only the connectionless link id keeps going out while the link is down.
    int severe = sets_from_a("remote-most-severe-alarm");
    int ids = sets_from_a("remote-link-id");
    ASSERT_TRUE(test_wait_for([&] { return sets_from_a("remote-link-id") >= ids + 3; }));
    EXPECT_EQ(sets_from_a("remote-most-severe-alarm"), severe);

    // A protected standby reports no failure of its far end and shows the remote LED green.
    ASSERT_TRUE(pa.set("/platform/mate-idu/protection-mode", "standby"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-failure", "cleared"));
    EXPECT_TRUE(test_wait_for([&] { return hw_sim_led_get(a.root, REMOTE_LED) == LED_GREEN; }));
    ASSERT_TRUE(pa.set("/platform/mate-idu/protection-mode", "active"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-failure", "raised"));

    // Back: the full send runs again, once for each new connection.
    ASSERT_EQ(link("cut off"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return both_up(); }));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-failure", "cleared"));
    int again = settled_full_sends();
    EXPECT_GT(again, full);
    // The new connection's full send carried it. (On a loaded core the count of full sends
    // grew by two while this row went once more: the row that counts them went out once
    // besides a full send, which of the steps above made it the log does not tell.)
    EXPECT_GE(sets_from_a("remote-atpc-admin") - atpc, 1);
}

// What B could send A over the connectionless link, hostile or broken: only the mirror's own
// requests are carried out and answered.
TEST_F(RemoteLink, TheFarEndReachesOnlyWhatTheMirrorNeeds)
{
    ASSERT_TRUE(test_wait_for([&] { return both_up(); }));
    const std::string rx_level = "platform/remote-idu[0]/remote-rx-level[0]";
    const std::vector<uint8_t> minus_70 = {0xFF, 0xFF, 0xFF, 0xBA};
    size_t mark = test_read_file(a.path("/var/log/qomd.log")).size();
    std::string passwd = test_read_file(a.path("/etc/passwd"));
    std::string slot = pa.get("/platform/idc-board/debug-slot-id", 5);
    const struct {
        const char *what;
        std::string frame;
        const char *logged;
    } refused[] = {
        {"a command of a branch this unit lacks",
         cl_frame(1, 0, "/management/mng-services/no-such-branch[0]/add-user[0]", REMOTE_MSG_TYPE_COMMAND, {0, 0, 0, 0}),
         "DM_GetParamName(msg_data->param_full_name"},
        {"the users' add-user",
         cl_frame(1, 0, "/management/mng-services/users[0]/add-user[0]", REMOTE_MSG_TYPE_COMMAND, {0, 0, 0, 0}),
         "far-end request for /management/mng-services/users[0]/add-user[0] refused"},
        {"a command outside the list",
         cl_frame(1, 0, "/platform/idc-board[0]/show-debug-flags[0]", REMOTE_MSG_TYPE_COMMAND, {0, 0, 0, 0}),
         "far-end request for /platform/idc-board[0]/show-debug-flags[0] refused"},
        {"a parameter outside the list", cl_frame(1, 0, "/platform/idc-board[0]/debug-slot-id[0]", 0, {0, 0, 0, 5}),
         "far-end request for /platform/idc-board[0]/debug-slot-id[0] refused"},
        {"a read outside the list", cl_frame(1, 1, "/platform/inventory[0]/serial-number[0]", 1, {}),
         "far-end request for /platform/inventory[0]/serial-number[0] refused"},
        {"a frame of 200 bytes", "0001" + std::string(398, '0'), "short message of 200 bytes dropped"},
        {"a size past the end", cl_frame(1, 0, rx_level, 0, minus_70).substr(0, 2 + 2 * 284) + "000000ff" + "ffffffba",
         "overrunning message of 292 bytes dropped"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(link("send-a " + c.frame), "ok");
        EXPECT_TRUE(test_wait_for([&] {
            return test_read_file(a.path("/var/log/qomd.log")).find(c.logged, mark) != std::string::npos;
        }));
    }
    // The mirror's own set is carried out and answered on the link it came by.
    ASSERT_EQ(link("send-a " + cl_frame(1, 0, rx_level, 0, minus_70)), "ok");
    int replies = 0, refused_replies = 0;
    auto count_replies = [&] {
        collect();
        replies = refused_replies = 0;
        for (const std::string &l : seen) {
            if (l.rfind("A CL 00", 0) != 0 || l.compare(5 + 2 + 24, 8, "00000002") != 0)
                continue;
            if (l.find(hex_of(rx_level)) != std::string::npos && l.find("ffffffba") != std::string::npos)
                replies++;
            for (const char *p : {"add-user", "show-debug-flags", "debug-slot-id", "serial-number"})
                if (l.find(hex_of(p)) != std::string::npos)
                    refused_replies++;
        }
        return replies > 0;
    };
    EXPECT_TRUE(test_wait_for(count_replies));
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(refused_replies, 0);
    EXPECT_EQ(test_read_file(a.path("/etc/passwd")), passwd);
    EXPECT_EQ(pa.get("/platform/idc-board/debug-slot-id", 5), slot);
    // A refused path is logged once however often it comes.
    std::string log = test_read_file(a.path("/var/log/qomd.log")).substr(mark);
    size_t first = log.find(refused[1].logged);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(refused[1].logged, first + 1), std::string::npos);

    // With the link ids apart A holds its reliable link down and drops the far end's ATPC
    // frames unread.
    ASSERT_TRUE(pa.set(REMOTE + "entity-debug", "0x20000000"));
    ASSERT_TRUE(pa.set("/radio/framer/link-id", "7"));
    EXPECT_TRUE(pa.becomes("/radio/framer/radio-link-id-mismatch", "raised"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-disable", "disabled-by-link-id-mismatch"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication", "down"));
    ASSERT_EQ(link("send-a 0006800102030405"), "ok");
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(a.path("/var/log/qomd.out"))
                   .find("REMOTE ATPC message received, but wasn't handled due to link ID mismatch") !=
               std::string::npos;
    }));
    ASSERT_TRUE(pa.set("/radio/framer/link-id", "1"));
    EXPECT_TRUE(pa.becomes(REMOTE + "remote-communication-disable", "enable"));
    EXPECT_TRUE(test_wait_for([&] { return both_up(); }));
}
// One unit against the plain far end of sim/unit, its link up.
struct RemoteLine : ::testing::Test {
    TestUnit u{"remote-line"};
    UnitParams p;
    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", "0.2", 1);
        ASSERT_EQ(u.up(), 0);
        ASSERT_TRUE(p.connect(u));
        ASSERT_TRUE(p.becomes(REMOTE + "remote-communication", "up"));
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
};

// The message as it leaves on the line.
TEST_F(RemoteLine, ARemoteSetLeavesAsOneInformationFrame)
{
    test_sim_ask(u.path("/sim/remote.ctl"), "rx", true);
    int rc = -1;
    std::string out = u.shell("cd /platform/remote-idu\nremote-set remote-rx-level -70\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    const std::string head = "0001000000000000180000012800000001";
    const std::string path = hex_of("platform/remote-idu[0]/remote-rx-level[0]");
    std::vector<std::string> found;
    ASSERT_TRUE(test_wait_for([&] {
        std::istringstream in(test_sim_ask(u.path("/sim/remote.ctl"), "rx", true));
        for (std::string l; std::getline(in, l);) {
            size_t data = l.rfind(' ') + 1;
            if (l.rfind("I 1 ", 0) == 0 && l.compare(data, head.size(), head) == 0 &&
                l.compare(data + 2 + 48, path.size(), path) == 0 && l.size() >= data + 2 + 2 * 292 &&
                l.compare(data + 2 + 2 * 288, 8, "ffffffba") == 0)
                found.push_back(l.substr(data + 2));
        }
        return !found.empty();
    }));
    ASSERT_EQ(found.size(), 1u);
    const std::string &msg = found[0];
    EXPECT_EQ(msg.size(), 2u * 296);
    EXPECT_EQ(msg.substr(2 * 20, 8), "00000000");  // operation: set
    EXPECT_EQ(msg.substr(2 * 280, 16), "0000000000000004");  // integer, 4 bytes
    EXPECT_EQ(msg.substr(2 * 288, 8), "ffffffba");
    // The path is zero-padded to its 256 bytes.
    EXPECT_EQ(msg.substr(2 * 24 + path.size(), 2 * 256 - path.size()), std::string(2 * 256 - path.size(), '0'));
}

// A far end slow to acknowledge (its every frame leaves late): the reliable link carries a
// frame a round trip, and a row told faster than that reaches the far end with its newest
// value; no older value comes after a newer one and no set is refused for a full link.
TEST_F(RemoteLine, AFarEndSlowToAcknowledgeGetsTheRowsNewestValueAndNoOlderAfterIt)
{
    const std::string ctl = u.path("/sim/remote.ctl");
    // The values of a row that reached the far end, in the order they came.
    std::vector<std::string> frames;
    auto values_of = [&](const std::string &name) {
        std::istringstream in(test_sim_ask(ctl, "rx", true));
        for (std::string l; std::getline(in, l);)
            if (l.rfind("I 1 ", 0) == 0)
                frames.push_back(l.substr(l.rfind(' ') + 1 + 2));
        const std::string path = hex_of("platform/remote-idu[0]/" + name + "[0]");
        std::vector<long> values;
        for (const std::string &f : frames)
            if (f.size() >= 2 * 292 && f.compare(48, path.size(), path) == 0)
                values.push_back(std::stol(f.substr(2 * 288, 8), nullptr, 16));
        return values;
    };
    // The connection's full send is over (its last row came), so the unit sends the row of
    // the slot id no more of itself.
    ASSERT_TRUE(test_wait_for([&] { return !values_of("remote-web-protocol").empty(); }));
    ASSERT_EQ(test_sim_ask(ctl, "delay 1500"), "ok");
    size_t mark = u.log().size(), before = values_of("remote-slot-id").size();
    constexpr int SETS = 200;
    std::string script = "cd /platform/remote-idu\n";
    for (int v = 1; v <= SETS; v++)
        script += "remote-set remote-slot-id " + std::to_string(v) + "\n";
    int rc = -1;
    std::string out = u.shell(script, &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<long> got;
    EXPECT_TRUE(test_wait_for([&] {
        got = values_of("remote-slot-id");
        got.erase(got.begin(), got.begin() + long(before));
        return !got.empty() && got.back() == SETS;
    }, 120000)) << testing::PrintToString(got);
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_LT(got[i - 1], got[i]) << i;
    std::string log = u.log().substr(mark);
    EXPECT_EQ(log.find("number of message in queue exceed"), std::string::npos) << log;
    EXPECT_EQ(log.find("returned unexpected value - file:Remote"), std::string::npos) << log;
    EXPECT_EQ(test_sim_ask(ctl, "delay 0"), "ok");
}
