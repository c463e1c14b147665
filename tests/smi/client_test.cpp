// The client against the simulated switching daemons: what goes on the wire, what is
// refused before it, replies, statuses, alarms, connection events and faults.
#include "switchd_fixture.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The smallest alarm: a module under tag 0 and an id under tag 1, eight bytes each with their
// headers. It carries no detail and no text, so a receiver has to supply defaults for them.
std::vector<uint8_t> alarm_message(uint32_t module, uint32_t id)
{
    std::vector<uint8_t> body = smi_test_tlv(0, smi_test_u32(module));
    auto idt = smi_test_tlv(1, smi_test_u32(id));
    body.insert(body.end(), idt.begin(), idt.end());
    return smi_test_message(501, 77, body);
}

// Clears padding and unused fields as well. The tests pass it to smi_request directly, to try a
// module without going through the checks of a particular call.
smi_if_msg empty_if()
{
    smi_if_msg m;
    std::memset(&m, 0, sizeof m);
    return m;
}

}  // namespace

TEST_F(SwitchdTest, ConnectorTypeGoesOutWithTheMarkerAndTheSecondMask)
{
    smi_api_client *h = open();
    ASSERT_EQ(smi_if_set_gig_connector_type(h, "eth3", SMI_IF_RJ45, 1), 0);
    std::string line = last_request();
    // The log line shows the request as the daemon decoded it. Tag 0 appears twice with different
    // meanings: before the marker it is the interface name, after it the warm start flag.
    EXPECT_NE(line.find("\"type\":27,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"fields\":[{\"tag\":0,\"value\":\"eth3\"},{\"tag\":3,\"value\":2},"
                        "{\"tag\":31,\"marker\":true},{\"second\":0,\"value\":1}]"),
              std::string::npos)
        << line;
    // The body ends with tag 3, length 8, value 2, then the marker 001f0005, then second tag 0,
    // length 8, value 1. The marker's length reads 5, yet the next field starts right after its
    // four bytes; a decoder that skipped five would lose its place.
    EXPECT_NE(line.find("00030008000000020" "01f00050000000800000001\"}"), std::string::npos) << line;
    EXPECT_NE(cmd("state", true).find("port eth3 bridge= flags=1 mtu=1500 duplex=1 connector=2 warm=1"),
              std::string::npos);
}

TEST_F(SwitchdTest, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    smi_api_client *h = open();
    // One character more than fits: 19 characters and a terminator fill an interface name, and 15
    // a bridge name. The same limits are sent successfully further down.
    const char *name20 = "abcdefghijklmnopqrst";
    const char *bridge16 = "abcdefghijklmnop";
    uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    uint32_t out = 0;
    // Taken before the refusals, so the count checked after them covers both halves: nothing from
    // the table and exactly three requests at the limits.
    size_t sent = log_lines().size();
    // Some cases carry two mistakes to fix the order of the checks. A null output with a name that
    // is too long gives -1, so the output is looked at first. A mirror request with long names and
    // direction 9 gives -3, so lengths come before the direction. Reordering the checks would
    // change the status callers see.
    expect_refused({
        {"bridge type 10", [&] { return smi_bridge_add(h, "1", 10, 0); }, -2,
         "\n\tError: Value [10] is out of range: <1 - 9>\n"},
        {"bridge topology 3", [&] { return smi_bridge_add(h, "1", 9, 3); }, -2,
         "\n\tError: Value [3] is out of range: <0 - 2>\n"},
        {"interface name of 20", [&] { return smi_if_get_flags(h, name20, &out); }, -3,
         "\n\tError: Length of the string exceeds the limit\n"},
        {"bridge name of 16", [&] { return smi_bridge_exist(h, bridge16, &out); }, -3,
         "\n\tError: Length of the string exceeds the limit\n"},
        {"priority 8", [&] { return smi_bridge_add_mac_prio_ovr(h, "1", "eth1", mac, 10, 4, 8); }, -2,
         "\n\tError: Value [8] is out of range: 0 - 7>\n"},
        {"null address", [&] { return smi_bridge_add_mac_prio_ovr(h, "1", "eth1", nullptr, 10, 4, 1); }, -1, ""},
        {"flow-control direction 4", [&] { return smi_port_add_flow_control(h, "eth1", 4); }, -2,
         "\n\tError: Value [4] is out of range: <0 - 3>\n"},
        {"null interface name", [&] { return smi_if_get_flags(h, nullptr, &out); }, -4, ""},
        {"null output before a long name", [&] { return smi_if_get_flags(h, name20, nullptr); }, -1, ""},
        {"null name of the PHY state", [&] { return smi_if_get_phy_power_down_status(h, 0, nullptr, &out); }, -1, ""},
        {"long source before long destination", [&] { return smi_set_interface_mirror(h, name20, name20, 9); }, -3,
         "\n\tError: Length of the string exceeds the limit\n"},
        {"null mirror destination", [&] { return smi_set_interface_mirror(h, nullptr, "eth1", 1); }, -1, ""},
        {"default VLAN 0", [&] { return smi_port_force_default_vlan(h, "eth1", 0); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 4094>\n"},
        {"default VLAN 4095", [&] { return smi_port_force_default_vlan(h, "eth1", 4095); }, -2,
         "\n\tError: Value [4095] is out of range: <1 - 4094>\n"},
        {"connector warm start 2", [&] { return smi_if_set_gig_connector_type(h, "eth1", 2, 2); }, -2,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"aggregator key 0", [&] { return smi_lacp_add_static_aggregator(h, "eth1", 0); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 65535>\n"},
        {"module 6", [&] { return ZebOS_api_client_create(h, 6, 0); }, -2,
         "\n\tError: Value [6] is out of range: <0 - 5>\n"},
        {"delete module 6", [&] { return ZebOS_api_client_delete(h, 6); }, -2,
         "\n\tError: Value [6] is out of range: <0 - 5>\n"},
    });

    // The limits themselves go out (an unknown interface then gets the daemon's status).
    EXPECT_EQ(smi_if_get_flags(h, "abcdefghijklmnopqrs", &out), -10);
    EXPECT_EQ(smi_bridge_add(h, "abcdefghijklmno", 9, 2), 0);
    EXPECT_EQ(smi_port_force_default_vlan(h, "eth1", 4094), 0);
    EXPECT_EQ(log_lines().size(), sent + 3);

    // A handle without the NSM daemon refuses every NSM request.
    smi_api_client *onm = open(1u << SMI_AC_ONM_MODULE);
    smi_if_stats stats;
    EXPECT_EQ(smi_if_change_get(onm, "eth1", &out), -1);
    EXPECT_EQ(smi_if_get_statistics(onm, "eth1", &stats), -1);
    EXPECT_EQ(smi_if_set_jumbo_mode(onm, "eth1", 1), -1);
    // Here the module is present, and the null output alone causes the refusal.
    EXPECT_EQ(smi_if_change_get(h, "eth1", nullptr), -1);
}

TEST_F(SwitchdTest, AOneByteFieldCarriesTheLowByte)
{
    smi_api_client *h = open();
    // 258 is 0x102; the field holds one byte, so 2 goes out and 2 is read back. There is no range
    // check to refuse it.
    ASSERT_EQ(smi_set_port_learning_state(h, "eth1", 258), 0);
    EXPECT_NE(last_request().find("{\"tag\":28,\"value\":2}"), std::string::npos) << last_request();
    uint32_t learning = 0;
    ASSERT_EQ(smi_get_port_learning_state(h, "eth1", &learning), 0);
    EXPECT_EQ(learning, 2u);
}

TEST_F(SwitchdTest, StatusRepliesGiveTheirCodeOrSuccess)
{
    smi_api_client *h = open();
    // A value that no reply gives, so the test sees whether the output was written.
    uint32_t flags = 99;
    // A status prepared this way answers one request of that type. A negative code becomes the
    // result of the call and leaves the output alone.
    cmd("status 50 -7 port is gone");
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), -7);
    EXPECT_EQ(flags, 99u);
    // A code above zero counts as success, so the call returns 0. There was still no value in the
    // reply, and the output keeps its 99; a caller cannot take 0 to mean that the output was
    // filled.
    cmd("status 50 3");
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
    EXPECT_EQ(flags, 99u);
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
    EXPECT_EQ(flags, 0x41u);  // up and running
}

TEST_F(SwitchdTest, CountersComeWholeAndAReplyWithoutThemGivesZeros)
{
    smi_api_client *h = open();
    // The value exceeds 32 bits on purpose: 0x100000002 must arrive as 00 00 00 01 00 00 00 02,
    // which shows that both halves are kept and in network order.
    ASSERT_EQ(cmd("stats eth2 in_pause=5 good_octets_rcv=0x100000002 policy_out_filtered=7"), "ok");
    smi_if_stats s;
    ASSERT_EQ(smi_if_get_statistics(h, "eth2", &s), 0);
    EXPECT_EQ(std::vector<uint8_t>(s.raw, s.raw + 8), std::vector<uint8_t>({0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(std::vector<uint8_t>(s.raw + 24, s.raw + 28), std::vector<uint8_t>({0, 0, 0, 5}));
    // The counter is stored in network order, so its low byte is the last one, at offset 139.
    EXPECT_EQ(s.raw[139], 7);
    // Nonzero starts, so the 0 expected for tx has to be written by the call. The rx value is the
    // in_pause counter set above, reached through a different request.
    uint32_t direction = 9, rx = 9, tx = 9;
    ASSERT_EQ(smi_port_get_flow_control_statistics(h, "eth2", &direction, &rx, &tx), 0);
    EXPECT_EQ(rx, 5u);
    EXPECT_EQ(tx, 0u);

    const std::vector<uint8_t> zeros(144, 0);
    // A well-formed reply whose record has 20 bytes and not the full set of counters. The call
    // succeeds and gives zeros in place of a partial record.
    cmd("reply 22 " + smi_test_hex(smi_test_message(22, 1, smi_test_tlv(0, std::vector<uint8_t>(20, 0)))));
    // Filled with 0xFF so that the zeros must come from the client. The status case below does the
    // same and shows that a refused read clears the record too.
    std::memset(&s, 0xFF, sizeof s);
    EXPECT_EQ(smi_if_get_statistics(h, "eth2", &s), 0);
    EXPECT_EQ(std::vector<uint8_t>(s.raw, s.raw + 144), zeros);
    cmd("status 22 -7");
    std::memset(&s, 0xFF, sizeof s);
    EXPECT_EQ(smi_if_get_statistics(h, "eth2", &s), -7);
    EXPECT_EQ(std::vector<uint8_t>(s.raw, s.raw + 144), zeros);
}

TEST_F(SwitchdTest, AnAlarmBeforeTheReplyIsDeliveredLaterOnARunningHandle)
{
    smi_api_client *run = open(1u << SMI_AC_NSM_MODULE, true);
    // The connection event has to arrive before the list is cleared; otherwise it could land later
    // and upset the count of one alarm below.
    ASSERT_TRUE(wait_alarm(SMI_ALARM_API_SERVER_CONNECT));
    clear_alarms();
    uint32_t flags = 0;
    // Puts the alarm on the wire ahead of the reply to the next request of type 50. The waiting
    // call must set it aside and go on reading until its own reply comes.
    cmd("first 50 " + smi_test_hex(alarm_message(0, SMI_ALARM_NSM_PORT_SHUTDOWN)));
    ASSERT_EQ(smi_if_get_flags(run, "eth1", &flags), 0);
    EXPECT_EQ(flags, 0x41u);  // up and running
    ASSERT_TRUE(wait_alarm(SMI_ALARM_NSM_PORT_SHUTDOWN));
    auto a = alarms();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].module, 0);
    // Bits 0 and 1, for the two tags that the message carried.
    EXPECT_EQ(a[0].mask, 3u);
    EXPECT_EQ(a[0].detail, 0u);
    EXPECT_EQ(a[0].text, "");

    // Unsolicited: the read job delivers it with its sub-record.
    ASSERT_EQ(cmd("alarm nsm 19 text=eth1-down 8=657468310000"), "ok");
    ASSERT_TRUE(wait_alarm(SMI_ALARM_LOC));
    a = alarms();
    // The earlier alarm is still first in the list, so the new one is taken from the end.
    EXPECT_EQ(a.back().text, "eth1-down");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.back().loc.data())), "eth1");
    EXPECT_EQ(a.back().loc.size(), 28u);

    // A handle whose scheduler never runs keeps nothing of what its waits read.
    smi_api_client *idle = open(1u << SMI_AC_NSM_MODULE);
    clear_alarms();
    cmd("first 50 " + smi_test_hex(alarm_message(0, SMI_ALARM_NSM_PORT_SHUTDOWN)));
    EXPECT_EQ(smi_if_get_flags(idle, "eth1", &flags), 0);
    // A request on the running handle, made to give a wrongly kept alarm a chance to appear before
    // the list is checked.
    EXPECT_EQ(smi_if_get_flags(run, "eth1", &flags), 0);
    EXPECT_TRUE(alarms().empty());
}

TEST_F(SwitchdTest, StartReportsTheModulesThatDoNotListen)
{
    // Must come before the handle is opened, since connections are made at start.
    ASSERT_EQ(cmd("refuse onm"), "ok");
    int started = -1;
    smi_api_client *h = open((1u << SMI_AC_NSM_MODULE) | (1u << SMI_AC_ONM_MODULE), false, 0, &started);
    // The result reports the module that failed without undoing the rest: NSM is connected and
    // answers below. The listener test further down gets the same 16 with ONM as the sole module.
    EXPECT_EQ(started, 16);
    smi_if_msg m = empty_if();
    EXPECT_EQ(smi_request(h, SMI_AC_ONM_MODULE, &smi_if_kind, 300, &m, nullptr, nullptr), -1);
    // This module was not asked for when the handle was opened, which gives the same -1 as one
    // that could not be reached.
    EXPECT_EQ(smi_request(h, SMI_AC_MSTP_MODULE, &smi_if_kind, 120, &m, nullptr, nullptr), -1);
    uint32_t flags = 0;
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
    // No reconnection is tried for a module that never connected.
    ASSERT_EQ(cmd("listen onm"), "ok");
    EXPECT_FALSE(smi_module_connected(h, SMI_AC_ONM_MODULE));
}

TEST_F(SwitchdTest, ADaemonClosingDuringAWaitIsReconnectedOnce)
{
    smi_api_client *h = open(1u << SMI_AC_MSTP_MODULE, true);
    ASSERT_TRUE(wait_alarm(SMI_ALARM_API_SERVER_CONNECT));
    auto a = alarms();
    EXPECT_EQ(a[0].module, API_CLIENT);
    // Connection events come from the client itself, so the module is API_CLIENT and the detail
    // names the daemon concerned.
    EXPECT_EQ(a[0].detail, uint32_t(SMI_PROTOCOL_MSTP));
    clear_alarms();

    smi_mstp_port_details d;
    // Holds back the reply so that the request is still waiting when the daemon closes the
    // connection.
    cmd("delay 182 100000");
    // Starts at 1, which is neither success nor the expected failure, so the -1 must come from the
    // call. It is written in the other thread and read after the join.
    std::atomic<int> rc{1};
    std::thread waiting([&] { rc = smi_mstp_get_spanningtree_interface(h, "eth1", &d); });
    // The close must not overtake the request. Once the daemon has logged type 182, the thread has
    // sent it and can only be waiting for the reply.
    ASSERT_TRUE(test_wait_for([&] { return last_request().find("\"type\":182,") != std::string::npos; }));
    cmd("close mstp");
    waiting.join();
    EXPECT_EQ(rc, -1);
    a = alarms();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0].id, SMI_ALARM_API_SERVER_DISCONNECT);
    EXPECT_EQ(a[0].module, API_CLIENT);
    EXPECT_EQ(a[0].detail, uint32_t(SMI_PROTOCOL_MSTP));
    // No message stands behind this event, so no field bits are set, unlike an alarm sent by a
    // daemon.
    EXPECT_EQ(a[0].mask, 0u);
    // Between the loss and the reconnection, requests fail at once and do not wait for the new
    // connection.
    EXPECT_EQ(smi_mstp_get_spanningtree_interface(h, "eth1", &d), -1);

    // The one reconnection 5 (scaled) seconds later finds the daemon listening.
    ASSERT_TRUE(wait_alarm(SMI_ALARM_API_SERVER_CONNECT));
    // Removes the delay before asking again, or this request would wait for a reply held back as
    // before.
    cmd("delay 182 0");
    EXPECT_EQ(smi_mstp_get_spanningtree_interface(h, "eth1", &d), 0);

    // Lost again while nobody waits, with the daemon gone: the read job notices, the one
    // try fails and nothing more is tried, though the daemon listens again later.
    cmd("refuse mstp");
    // The list already holds a disconnect and a connect from the first loss. Searching from this
    // mark keeps those from satisfying the waits below.
    size_t mark = alarms().size();
    size_t log_mark = test_unit_log_mark();
    cmd("close mstp");
    ASSERT_TRUE(wait_alarm(SMI_ALARM_API_SERVER_DISCONNECT, mark));
    // Waiting for the failure in the log makes sure that the one try is over before the daemon
    // listens again.
    ASSERT_TRUE(test_wait_for([&] {
        return test_unit_log_since(log_mark).find("Reconnection to " + root_ + "/tmp/.mstpapiserv failed\n") !=
               std::string::npos;
    }));
    cmd("listen mstp");
    // Proves an absence, so it takes the whole waiting time whenever the test passes. The request
    // after it confirms that the module stays disconnected.
    EXPECT_FALSE(wait_alarm(SMI_ALARM_API_SERVER_CONNECT, mark, 2500));
    EXPECT_EQ(smi_mstp_get_spanningtree_interface(h, "eth1", &d), -1);
}

// What a daemon sends that is no message, or not the reply it should be: a request whose
// reply was broken fails, bytes that frame nothing are dropped and logged, and the
// connection stays up through all of it (only a closed connection is a lost daemon).
TEST_F(SwitchdTest, BrokenRepliesAndStrayBytesAreDroppedAndTheConnectionKept)
{
    smi_api_client *run = open(1u << SMI_AC_NSM_MODULE, true);
    ASSERT_TRUE(wait_alarm(SMI_ALARM_API_SERVER_CONNECT));
    smi_api_client *idle = open(1u << SMI_AC_NSM_MODULE);  // its scheduler never runs
    clear_alarms();
    const std::string malformed = "switch daemon /tmp/.nsmapiserv: malformed message dropped (";
    // The last argument overrides the length in the header: 8 bytes of header and 20 of body are
    // sent under a claimed length of 100, hence the 28 in the expected text.
    std::vector<uint8_t> short_body = smi_test_message(50, 1, std::vector<uint8_t>(20, 0), 100);
    // Faults of two layers. A wrong message length or a cut message is a framing fault and is
    // logged with the number of bytes dropped. A bad field inside a well-framed message, such as a
    // length of 40 with 8 bytes left or a length of 3 that is less than its own header, just makes
    // the request fail.
    struct Case {
        const char *what;
        bool as_reply;  // the reply of the next request; else sent at once to both handles
        std::vector<uint8_t> bytes;
        const char *logged;  // the framing fault, "" for a body its decoder refuses
    } cases[] = {
        {"length field 5000", true, smi_test_message(50, 1, {}, 5000), "a length field of 5000, 8 bytes dropped"},
        {"length field 7", true, smi_test_message(50, 1, {}, 7), "a length field of 7, 8 bytes dropped"},
        {"body cut short", true, short_body, "28 of the 100 bytes its header gives, 28 bytes dropped"},
        {"TLV past the body", true, smi_test_message(50, 1, {0, 3, 0, 40, 0, 0, 0, 1}), ""},
        {"TLV length 3", true, smi_test_message(50, 1, {0, 3, 0, 3, 0, 0, 0, 1}), ""},
        {"empty body", true, smi_test_message(50, 1, {}), ""},
        {"one stray byte", false, {0}, "a header cut short, 1 bytes dropped"},
        {"a header cut short", false, {0, 2, 0}, "a header cut short, 3 bytes dropped"},
        {"a stray message cut short", false, short_body, "28 of the 100 bytes its header gives, 28 bytes dropped"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = test_unit_log_mark();
        // Counts how often the exact line was logged since this case began, because a stray
        // message goes to two handles and should be reported once by each.
        auto logged = [&](size_t times) {
            std::string log = test_unit_log_since(mark), line = malformed + c.logged + ")";
            size_t n = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                n++;
            return n >= times;
        };
        uint32_t flags = 77;
        if (c.as_reply) {
            cmd("reply 50 " + smi_test_hex(c.bytes));
            EXPECT_EQ(smi_if_get_flags(run, "eth1", &flags), -1);
            // A broken reply must leave the output as the caller set it.
            EXPECT_EQ(flags, 77u);
            // An empty string would match any log line ending the same way, so body faults are
            // judged by the status alone.
            if (*c.logged != '\0') {
                EXPECT_TRUE(logged(1)) << test_unit_log_since(mark);
            }
        } else {
            ASSERT_EQ(cmd("raw nsm " + smi_test_hex(c.bytes)), "ok");
            // The running handle's read job finds them; the other's next request does.
            EXPECT_TRUE(test_wait_for([&] { return logged(1); })) << test_unit_log_since(mark);
            // The stray bytes were waiting on this connection. The request has to drop and log
            // them and still return its own reply, so the result is success.
            EXPECT_EQ(smi_if_get_flags(idle, "eth1", &flags), 0);
            EXPECT_TRUE(logged(2)) << test_unit_log_since(mark);
        }
        // After each fault both handles must read a correct value; bytes left over from the bad
        // message would spoil this reply.
        for (smi_api_client *h : {run, idle}) {
            flags = 0;
            EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
            EXPECT_EQ(flags, 0x41u);  // up and running
        }
    }
    // A disconnect or a connect here would mean that the client had treated bad bytes as a lost
    // daemon.
    EXPECT_TRUE(alarms().empty()) << "a connection event";
    EXPECT_TRUE(smi_module_connected(run, SMI_AC_NSM_MODULE));
    EXPECT_TRUE(smi_module_connected(idle, SMI_AC_NSM_MODULE));
}

TEST_F(SwitchdTest, AListenerOfAnotherUserIsNotTakenForTheDaemon)
{
    // Frees the socket path so that another process can bind it.
    ASSERT_EQ(cmd("refuse onm"), "ok");
    std::string path = root_ + "/tmp/.onmapiserv";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // the other user reaches the socket folder
    // Lets the child report that it is listening; starting the client earlier would fail for lack
    // of a listener and prove nothing about its owner.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t impostor = fork();
    if (impostor == 0) {
        // The group goes first, because a process that has given up its user id may no longer
        // change its group. Both calls need root; without it the child leaves with status 1. It
        // uses _exit so that the copied test runner does not run its exit handlers.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            _exit(2);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        // The listener must outlive the client's attempts, so the child sleeps until it is killed
        // below.
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that exits early makes the read return 0, and
    // the assertion fails where it would otherwise block for good.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    size_t mark = test_unit_log_mark();
    int started = -1;
    smi_api_client *h = open(1u << SMI_AC_ONM_MODULE, false, 0, &started);
    EXPECT_EQ(started, 16);
    // A second start tries again and is refused again, with the same result.
    EXPECT_EQ(ZebOS_api_client_start(h), 16);
    EXPECT_FALSE(smi_module_connected(h, SMI_AC_ONM_MODULE));
    std::string log = test_unit_log_since(mark);
    std::string refused = "switch daemon socket " + path + ": listener of uid 65534 refused\n";
    EXPECT_NE(log.find(refused), std::string::npos) << log;
    // First and last occurrence are the same, so the two starts logged the refusal once.
    EXPECT_EQ(log.find(refused), log.rfind(refused));
    // The child does not end by itself; the wait after the signal collects it, so no zombie
    // remains.
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
}

TEST_F(SwitchdTest, TheDebugFlagDumpsEveryReceivedHeader)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE, false, 1);
    // Four bytes of code and 1024 of text, with the 8-byte header 1036 in all, the length expected
    // in the dump. The zero code makes the call succeed.
    std::vector<uint8_t> status(4 + 1024, 0);
    // Message id 42 is the 0x0000002a of the dump.
    cmd("reply 50 " + smi_test_hex(smi_test_message(2, 42, status)));
    size_t mark = test_unit_log_mark();
    uint32_t flags;
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
    EXPECT_NE(test_unit_log_since(mark).find("API Message Header\n Message type: Status message (2)\n"
                                             " Message length: 1036\n Message ID: 0x0000002a\n"),
              std::string::npos)
        << test_unit_log_since(mark);
}

TEST_F(SwitchdTest, FourThreadsShareOneHandleAndEveryReplyReachesItsCaller)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    const char *names[] = {"eth1", "eth2", "eth3", "eth4"};
    // Makes the answer for eth3 differ from the rest, so a reply handed to the wrong thread can be
    // noticed: thread 2 expects 0, the others 0x41.
    ASSERT_EQ(smi_if_unset_flagup(h, 0, "eth3"), 0);
    // The threads count mistakes here and the main thread checks the sum after joining them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                uint32_t flags = 7;
                if (smi_if_get_flags(h, names[t], &flags) != 0 || flags != (t == 2 ? 0u : 0x41u))
                    ++wrong;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// The owner deletes a handle while other threads still hold its pointer and are in or about
// to make requests (the daemons' teardown against a hook's request): each request either
// completes or is refused; none touches the freed handle, nor does a later delete.
TEST_F(SwitchdTest, AHandleDeletedUnderRunningRequestsRefusesThem)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    std::atomic<int> served{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The bound is a safety stop; a thread normally leaves at its first failed request.
            // The sole failure allowed is -1, and anything else is counted as wrong.
            for (int i = 0; i < 100000; ++i) {
                uint32_t flags = 0;
                int rc = smi_if_get_flags(h, "eth1", &flags);
                if (rc != 0) {
                    if (rc != -1)
                        ++wrong;
                    return;
                }
                ++served;
            }
        });
    // Makes sure that requests are being served when the delete comes, so it meets running calls
    // and not threads that have yet to start.
    ASSERT_TRUE(test_wait_for([&] { return served >= 20; }));
    EXPECT_EQ(ZebOS_api_client_delete(h, SMI_AC_ALL_MODULES), 0);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    uint32_t flags;
    // The pointer is stale now, so the client has to recognise that without reading what it points
    // to. The same holds for the repeated delete, which reports -1.
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), -1);
    EXPECT_FALSE(smi_module_connected(h, SMI_AC_NSM_MODULE));
    EXPECT_EQ(ZebOS_api_client_delete(h, SMI_AC_ALL_MODULES), -1);
}

// Stop takes effect on both modules of the handle, and the handle itself survives it: a later
// start connects again and requests work as before.
TEST_F(SwitchdTest, StopAndDeleteActOnEveryStartedModuleWithFive)
{
    smi_api_client *h = open((1u << SMI_AC_NSM_MODULE) | (1u << SMI_AC_MSTP_MODULE));
    smi_if_msg m = empty_if();
    EXPECT_EQ(ZebOS_api_client_stop(h, SMI_AC_ALL_MODULES), 0);
    uint32_t flags;
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), -1);
    EXPECT_EQ(smi_request(h, SMI_AC_MSTP_MODULE, &smi_if_kind, 120, &m, nullptr, nullptr), -1);
    EXPECT_EQ(ZebOS_api_client_start(h), 0);
    EXPECT_EQ(smi_if_get_flags(h, "eth1", &flags), 0);
}

TEST_F(SwitchdTest, InterfaceAndBridgeRequestsChangeAndReadTheDaemonsState)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    uint32_t v = 0, w = 0;
    // Sets followed by the get that reads the same value back.
    struct Pair {
        const char *what;
        std::function<int()> set;
        std::function<int(uint32_t *)> get;
        uint32_t expected;
    } pairs[] = {
        {"mtu", [&] { return smi_if_set_mtu(h, 0, "eth1", 9000); }, [&](uint32_t *o) { return smi_if_get_mtu(h, 0, "eth1", o); }, 9000},
        {"bandwidth", [&] { return smi_if_set_bandwidth(h, "eth1", 100000000); },
         [&](uint32_t *o) { return smi_if_get_actual_bandwidth(h, "eth1", o); }, 100000},
        {"duplex", [&] { return smi_if_set_duplex(h, 0, "eth1", 0); }, [&](uint32_t *o) { return smi_if_get_duplex(h, 0, "eth1", o); }, 0},
        {"flag down", [&] { return smi_if_unset_flagup(h, 0, "eth2"); }, [&](uint32_t *o) { return smi_if_get_flags(h, "eth2", o); }, 0},
        {"link change seen", [] { return 0; }, [&](uint32_t *o) { return smi_if_change_get(h, "eth2", o); }, 1},
        {"flag up", [&] { return smi_if_set_flagup(h, 0, "eth2"); }, [&](uint32_t *o) { return smi_if_get_flags(h, "eth2", o); }, 0x41},
        {"mdix", [&] { return smi_if_set_mdix(h, 0, "eth1", 1); }, [&](uint32_t *o) { return smi_if_get_mdix(h, 0, "eth1", o); }, 1},
        {"PHY power down", [&] { return smi_if_phy_port_power_down(h, 0, "eth4", 1); },
         [&](uint32_t *o) { return smi_if_get_phy_power_down_status(h, 0, "eth4", o); }, 1},
        {"operational state of a powered-down port", [] { return 0; }, [&](uint32_t *o) { return smi_if_get_oper_state(h, "eth4", o); }, 2},
        {"non-configure", [&] { return smi_set_port_non_configure_state(h, "eth1", 1); },
         [&](uint32_t *o) { return smi_get_port_non_configure_state(h, "eth1", o); }, 1},
        {"non-switching", [&] { return smi_set_port_non_switching_state(h, "eth1", 1); },
         [&](uint32_t *o) { return smi_get_port_non_switching_status(h, "eth1", o); }, 1},
        {"double tag", [&] { return smi_set_port_dtag_mode(h, "eth1", SMI_DTAG_MODE_INTERNAL); },
         [&](uint32_t *o) { return smi_get_port_dtag_mode(h, "eth1", o); }, 0},
        {"flow control", [&] { return smi_port_add_flow_control(h, "eth1", SMI_FLOW_CONTROL_BOTH); },
         [&](uint32_t *o) { return smi_port_get_flow_control_status(h, "eth1", o); }, 3},
        {"flow control off", [&] { return smi_port_delete_flow_control(h, "eth1", SMI_FLOW_CONTROL_BOTH); },
         [&](uint32_t *o) { return smi_port_get_flow_control_status(h, "eth1", o); }, 0},
        {"bridge", [&] { return smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, SMI_TOPO_RING); },
         [&](uint32_t *o) { return smi_bridge_exist(h, "1", o); }, 1},
        {"bridge port", [&] { return smi_bridge_port_add(h, "1", "eth3", 1); },
         [&](uint32_t *o) { return smi_if_bridge_port_exist(h, "eth3", o); }, 1},
        {"interface index", [] { return 0; }, [&](uint32_t *o) { return smi_if_get_ifindex(h, 0, "cpu", o); }, 5006},
        {"port of an index above 5005", [] { return 0; }, [&](uint32_t *o) { return smi_if_get_port_by_name(h, 0, "cpu", o); }, 6},
        {"port of an index below 5006", [] { return 0; }, [&](uint32_t *o) { return smi_if_get_port_by_name(h, 0, "eth5", o); }, 2},
        {"aggregator", [&] { return smi_lacp_add_static_aggregator(h, "eth6", 2); },
         [&](uint32_t *o) { return smi_if_get_aggregate_count(h, "sa2", o); }, 1},
        {"mirror", [&] { return smi_set_interface_mirror(h, "eth2", "eth1", SMI_PORT_MIRROR_DIRECTION_RECEIVE); },
         [&](uint32_t *o) { return smi_get_interface_mirror_direction(h, "eth2", o); }, 2},
    };
    for (auto &p : pairs) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(p.set(), 0);
        // No row expects 12345, so a get that reports success without writing its output is
        // caught.
        v = 12345;
        ASSERT_EQ(p.get(&v), 0);
        EXPECT_EQ(v, p.expected);
    }
    // The call names eth2, the destination, first, but the message carries the source eth1 under
    // tag 0 and the destination under tag 1. Swapping them would mirror in the wrong direction.
    EXPECT_NE(last_request(495).find("\"fields\":[{\"tag\":0,\"value\":\"eth1\"},{\"tag\":1,\"value\":\"eth2\"},"
                                  "{\"tag\":2,\"value\":2}]"),
              std::string::npos);

    ASSERT_EQ(smi_get_bridge_type(h, "1", &v, &w), 0);
    EXPECT_EQ(v, uint32_t(SMI_BRIDGE_MSTP));
    EXPECT_EQ(w, uint32_t(SMI_TOPO_RING));
    // The bridge was made in the table above; adding it again brings back the daemon's status.
    EXPECT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), -12);
    ASSERT_EQ(smi_bridge_port_del(h, "1", "eth3"), 0);
    // A port that is in no bridge is an answer of 0 with success, not an error.
    ASSERT_EQ(smi_if_bridge_port_exist(h, "eth3", &v), 0);
    EXPECT_EQ(v, 0u);

    char name[SMI_IFNAME_SIZE];
    // The reverse of the table's lookup, where cpu with index 5006 gave port 6.
    ASSERT_EQ(smi_if_get_name_by_port(h, 0, 6, name), 0);
    EXPECT_STREQ(name, "cpu");
    // Asked from either end, the mirror gives the other interface: eth2 has the source eth1, and
    // eth1 has the destination eth2. Once it is cleared, the same question gives -13.
    ASSERT_EQ(smi_get_interface_mirror_source(h, "eth2", name), 0);
    EXPECT_STREQ(name, "eth1");
    ASSERT_EQ(smi_get_interface_mirror_destination(h, "eth1", name), 0);
    EXPECT_STREQ(name, "eth2");
    ASSERT_EQ(smi_clear_interface_mirror(h, "eth2"), 0);
    EXPECT_EQ(smi_get_interface_mirror_source(h, "eth2", name), -13);
    // The aggregator made with key 2 is called sa2; eth6 names it as parent, and its member list
    // starts with eth6.
    ASSERT_EQ(smi_if_get_parent_name(h, "eth6", name), 0);
    EXPECT_STREQ(name, "sa2");
    uint8_t members[SMI_AGG_MEMBERS_SIZE];
    ASSERT_EQ(smi_if_get_aggregate_members(h, "sa2", members), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(members), "eth6");

    uint8_t mac[6] = {0, 1, 2, 3, 4, 5}, back[6] = {};
    ASSERT_EQ(smi_if_set_hwaddr(h, "eth5", mac), 0);
    ASSERT_EQ(smi_if_get_hwaddr(h, "eth5", back), 0);
    EXPECT_EQ(std::memcmp(mac, back, 6), 0);
    uint8_t dot1q = 9;
    ASSERT_EQ(smi_set_port_dot1q_state(h, "eth5", 1), 0);
    ASSERT_EQ(smi_get_port_dot1q_state(h, "eth5", &dot1q), 0);
    EXPECT_EQ(dot1q, 1);

    // The port requests in the VLAN message.
    std::vector<uint8_t> map(SMI_VLAN_BMP_SIZE, 0), map_back(SMI_VLAN_BMP_SIZE, 0xFF);
    map[0] = 0x81;
    ASSERT_EQ(smi_set_port_based_vlan(h, "eth1", map.data()), 0);
    ASSERT_EQ(smi_get_port_based_vlan(h, "eth1", map_back.data()), 0);
    EXPECT_EQ(map_back, map);
    ASSERT_EQ(smi_port_force_default_vlan(h, "eth1", 4094), 0);
    EXPECT_NE(last_request().find("{\"tag\":2,\"value\":4094}"), std::string::npos);
    // Tag 2, length 8, then 4094 in four bytes as 00000ffe; a VLAN id takes 32 bits in this
    // message.
    EXPECT_NE(last_request().find("000200080000" "0ffe"), std::string::npos);
    ASSERT_EQ(smi_svlan_set_port_ether_type(h, "eth1", 0x88A8), 0);
    // The mtu of 9000 is left from the first row of the table, so these lines depend on it.
    EXPECT_NE(cmd("state", true).find("port eth1 bridge= flags=1 mtu=9000"), std::string::npos);
    EXPECT_NE(cmd("state", true).find("default-vid=4094 ether-type=0x88a8"), std::string::npos);
    char version[SMI_VERSION_SIZE];
    ASSERT_EQ(smi_get_zebos_version(h, version), 0);
    EXPECT_STREQ(version, "sim-switchd 1.0");
    EXPECT_NE(last_request().find("\"type\":109,"), std::string::npos);
    // The field is sent with an empty value; its tag alone says what is asked for. The warm
    // restart message below works the same way with tag 12.
    EXPECT_NE(last_request().find("\"fields\":[{\"tag\":25,\"value\":\"\"}]"), std::string::npos);
    ASSERT_EQ(smi_warm_restart_done(h), 0);
    EXPECT_NE(last_request().find("\"fields\":[{\"tag\":12,\"value\":\"\"}]"), std::string::npos);
}
