// The simulated pseudowire card (sim-pwc) as the unit meets it on link 5: this test plays the
// unit with a UDP socket at the unit's address and port, sends the card its requests and
// keep-alives and reads what the card sends back, and drives the card's control socket.
#include "support/sim_pwc.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Plays the unit's side of the pseudowire link against a running sim-pwc process. The fixture
// starts a card in its own folder and binds a UDP socket where the card expects the unit; requests
// go out through message() and send_raw(), and answers come back through next(), which picks one
// datagram and discards those before it. A test therefore has to wait for messages in the order
// they arrive. Faults and alarms are set through the control socket, whose tables, state and rx
// answers show what the card took. The card's clock runs at 0.05, so one engine second lasts 50
// ms.
typedef std::vector<uint8_t> Bytes;

// One received datagram, taken apart. size is what the header claims while payload and bytes are
// what really arrived; they are kept apart because some faults make them disagree.
struct Msg {
    uint8_t sap = 0;
    uint32_t id = 0, type = 0, is_reply = 0, status = 0, size = 0;
    Bytes payload;
    size_t bytes = 0;  // the whole datagram
    uint16_t from_port = 0;
};

std::string hex(const Bytes &b)
{
    std::string s;
    char c[4];
    for (uint8_t x : b) {
        std::snprintf(c, sizeof c, "%02x", x);
        s += c;
    }
    return s;
}

Bytes be32(uint32_t v)
{
    Bytes b(4);
    be_put32(b.data(), v);
    return b;
}

// A payload of n bytes holding key at its head (4 bytes, or 2 for the service OAM records).
Bytes keyed(size_t n, uint32_t key, int width = 4)
{
    // A request too short for its key stays all zeros, so the table of cases can pass a size of 0
    // for requests without a body.
    Bytes b(n, 0);
    if (width == 4 && n >= 4)
        be_put32(b.data(), key);
    else if (width == 2 && n >= 2)
        be_put16(b.data(), uint16_t(key));
    return b;
}

struct PwcCard : ::testing::Test {
    SimPwc card;
    std::string dir;
    // Stays -1 until SetUp gets as far as the socket; googletest runs TearDown even after a failed
    // assertion in SetUp.
    int fd = -1;

    void SetUp() override
    {
        dir = test_make_dir("pwc-sim");
        ASSERT_TRUE(card.start(dir, "0.05")) << test_read_file(dir + "/sim-pwc.out");
        // Bound to the unit's address and link port because the card drops datagrams from
        // elsewhere, and sends its own there.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = address(card.unit_ip, card.link_port());
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    }
    void TearDown() override
    {
        // The card stops first, so that it is no longer using the folder when the tree is removed.
        card.stop();
        if (fd >= 0)
            close(fd);
        test_remove_tree(dir);
    }
    static struct sockaddr_in address(const std::string &ip, int port)
    {
        // Port 0 is allowed and lets the kernel choose one at bind, which the last test uses to
        // get a wrong source port.
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return a;
    }
    void send_raw(const Bytes &datagram, int from = -1)
    {
        struct sockaddr_in to = address(card.card_ip, card.link_port());
        // A from below 0 means the fixture's own socket. An empty datagram is a valid send: sendto
        // returns 0, which matches its size.
        EXPECT_EQ(sendto(from < 0 ? fd : from, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<struct sockaddr *>(&to), sizeof to),
                  ssize_t(datagram.size()));
    }
    static Bytes message(uint8_t sap, uint32_t type, uint32_t id, const Bytes &payload, uint32_t is_reply = 0)
    {
        // One SAP byte and seven big-endian words make the 29 bytes. Word i sits at 1 + 4 * i, so
        // the id (word 2) is at 9, the type at 13 and the payload size at 25, the same offsets
        // next() reads.
        Bytes m(29, 0);
        m[0] = sap;
        const uint32_t words[] = {0, 1, id, type, is_reply, 0, uint32_t(payload.size())};
        for (int i = 0; i < 7; i++)
            be_put32(m.data() + 1 + 4 * i, words[i]);
        m.insert(m.end(), payload.begin(), payload.end());
        return m;
    }
    void send(uint8_t sap, uint32_t type, uint32_t id, const Bytes &payload = {})
    {
        send_raw(message(sap, type, id, payload));
    }
    // The next datagram the card sends for which want() holds (others are passed over),
    // within timeout_ms of real time.
    std::optional<Msg> next(const std::function<bool(const Msg &)> &want, int timeout_ms = 10000)
    {
        // The deadline is fixed once, so unwanted datagrams such as keep-alives cannot stretch the
        // wait.
        int64_t end = sim_now() + timeout_ms;
        while (sim_now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, int(end - sim_now())) <= 0)
                continue;
            uint8_t buf[4096];
            struct sockaddr_in from = {};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
            // Less than a whole header cannot be taken apart and is skipped, which is why the
            // 28-byte garbage message is read with a plain recv in its test.
            if (n < 29)
                continue;
            Msg m;
            m.sap = buf[0];
            m.id = be_get32(buf + 9);
            m.type = be_get32(buf + 13);
            m.is_reply = be_get32(buf + 17);
            m.status = be_get32(buf + 21);
            // Taken from the header unchecked; compare payload.size() or bytes to learn what came.
            m.size = be_get32(buf + 25);
            m.payload.assign(buf + 29, buf + n);
            m.bytes = size_t(n);
            m.from_port = ntohs(from.sin_port);
            // A datagram that does not match is gone for good: a later call cannot find it again.
            if (want(m))
                return m;
        }
        return std::nullopt;
    }
    static int64_t sim_now()
    {
        // Real monotonic milliseconds, whatever the name suggests, so the timeouts here are not
        // scaled by the card's 0.05.
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    std::optional<Msg> reply_to(uint32_t id, int timeout_ms = 10000)
    {
        // Matches on the id alone, not the type, so a reply sent with a wrong type is still found.
        // Ids within a test must differ, or a late reply could be taken for a newer one.
        return next([id](const Msg &m) { return m.is_reply != 0 && m.id == id; }, timeout_ms);
    }
    std::optional<Msg> of_type(uint32_t type, int timeout_ms = 10000)
    {
        // Replies carry the type of their request, so they are left out here to find what the card
        // sends of its own accord.
        return next([type](const Msg &m) { return m.type == type && m.is_reply == 0; }, timeout_ms);
    }
    // A request and its reply.
    Msg ask(uint8_t sap, uint32_t type, uint32_t id, const Bytes &payload = {})
    {
        send(sap, type, id, payload);
        std::optional<Msg> r = reply_to(id);
        // A missing reply is recorded here and gives a default Msg, whose status is 0; a caller's
        // check for status 0 would not notice it.
        EXPECT_TRUE(r.has_value()) << "no reply to type " << type << " id " << id;
        return r.value_or(Msg{});
    }
    std::vector<std::string> tables() { return card.lines("tables"); }
    bool holds(const std::string &family_and_id)
    {
        // The added space keeps "tunnel 5" from matching tunnel 50, while a bare "tunnel" matches
        // a tunnel of any id.
        for (const std::string &l : tables())
            if (l.rfind(family_and_id + " ", 0) == 0)
                return true;
        return false;
    }
};

TEST_F(PwcCard, AnswersEveryRequestWithItsTypeIdAndTheReplySizeOfItsOwner)
{
    // The order of the rows matters because the card keeps records between requests: tunnel 1 is
    // set (80), validated (82) and queried (83) before it is deleted (81). The key is 1
    // throughout, two bytes wide for SAP 4.
    struct Case {
        uint32_t type;
        uint8_t sap;
        size_t request, reply;
        int key_width = 4;
    } cases[] = {
        {1, 0, 0, 0},      {16, 0, 64, 0},    {17, 0, 64, 0},    {20, 0, 0, 32},    {32, 1, 33, 0},
        {33, 1, 33, 0},    {34, 1, 8, 0},     {35, 1, 0, 0},     {39, 1, 4, 16},    {40, 1, 4, 68},
        {48, 2, 12, 0},    {50, 2, 12, 0},    {49, 2, 12, 0},    {64, 3, 30, 0},    {65, 3, 30, 0},
        {67, 3, 4, 16},    {68, 3, 8, 404},   {80, 5, 46, 0},    {82, 5, 46, 0},    {83, 5, 4, 10},
        {81, 5, 46, 0},    {96, 6, 12, 0},    {98, 6, 12, 0},    {99, 6, 8, 4},     {100, 6, 4, 4},
        {101, 6, 4, 0},    {97, 6, 12, 0},    {112, 7, 106, 0},  {114, 7, 106, 0},  {115, 7, 8, 56},
        {116, 7, 4, 8},    {113, 7, 106, 0},  {128, 4, 47, 0, 2}, {130, 4, 47, 0, 2}, {131, 4, 74, 0, 2},
        {133, 4, 74, 0, 2}, {134, 4, 74, 0, 2}, {135, 4, 2, 20, 2}, {137, 4, 20, 0, 2}, {138, 4, 12, 94, 2},
        {139, 4, 32, 0, 2}, {140, 4, 12, 21, 2}, {132, 4, 74, 0, 2}, {129, 4, 47, 0, 2}, {3, 0, 0, 0},
        {144, 0, 0, 0},    {145, 0, 0, 0},    {146, 0, 0, 197},
    };
    // The first request gets id 101, which the rx lines below repeat as 101 and as 00000065 in
    // hex.
    uint32_t id = 100;
    for (const Case &c : cases) {
        Msg r = ask(c.sap, c.type, ++id, keyed(c.request, 1, c.key_width));
        EXPECT_EQ(r.type, c.type) << c.type;
        EXPECT_EQ(r.sap, c.sap) << c.type;
        EXPECT_EQ(r.status, 0u) << c.type;
        EXPECT_EQ(r.size, c.reply) << c.type;
        // The SAP byte and the 28-byte header come on top of the payload: the tunnel status of 10
        // bytes makes a datagram of 39.
        EXPECT_EQ(r.bytes, 1 + 28 + c.reply) << c.type;
    }
    // Deleted and cleared records are gone; set ones stay.
    EXPECT_EQ(tables(), (std::vector<std::string>{"card-config 0 00000001" + std::string(120, '0'),
                                                  "tdm-port 1 00000001" + std::string(58, '0'),
                                                  "eth-port 1 00000001" + std::string(52, '0'), "clock-1588 0 "}));
    // "rx" shows each message as it came: SAP, type name, id, size and its bytes.
    std::vector<std::string> rx = card.lines("rx");
    ASSERT_EQ(rx.size(), std::size(cases));
    EXPECT_EQ(rx[0], "0 CFG_VALIDATION_START 101 28 00000000 00000001 00000065 00000001 00000000 00000000 00000000");
    // The seventh case, hence id 107. The size of 36 is the 28-byte header and 8 bytes of payload,
    // without the SAP byte.
    EXPECT_EQ(rx[6].substr(0, 30), "1 SET_TDM_PORT_LOOPBACK 107 36");
    // Reading rx empties it, so a second read straight after finds nothing.
    EXPECT_EQ(card.lines("rx"), std::vector<std::string>{});
}

TEST_F(PwcCard, RepliesComeFromWhatTheCardHolds)
{
    // A tunnel: its status names its remote MAC address and is up while the card holds it;
    // a validation with other contents, or of a tunnel the card lacks, fails; a delete
    // removes it.
    Bytes tunnel = keyed(46, 5);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The remote MAC address sits at bytes 31 to 36 of the 46-byte tunnel record.
    std::copy(mac, mac + 6, tunnel.begin() + 31);
    EXPECT_EQ(ask(5, 80, 1, tunnel).status, 0u);
    EXPECT_TRUE(holds("tunnel 5"));
    Msg status = ask(5, 83, 2, be32(5));
    EXPECT_EQ(status.payload, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0}));
    // The word after the six MAC bytes is 0 for a tunnel the card holds and 1 for one it does not.
    EXPECT_EQ(be_get32(ask(5, 83, 3, be32(6)).payload.data() + 6), 1u);
    Bytes other = tunnel;
    other[45] = 7;
    EXPECT_EQ(ask(5, 82, 4, tunnel).status, 0u);
    // The copy differs in its last byte alone, so the validation has to compare the record to its
    // end. An unknown tunnel gets the same status.
    EXPECT_EQ(ask(5, 82, 5, other).status, 0x1007u);
    EXPECT_EQ(ask(5, 82, 6, keyed(46, 6)).status, 0x1007u);
    // This record lacks the MAC address of the one held, yet the delete succeeds: it goes by the
    // key.
    EXPECT_EQ(ask(5, 81, 7, keyed(46, 5)).status, 0u);
    EXPECT_FALSE(holds("tunnel"));
    // A record of the wrong size is refused and not taken.
    EXPECT_EQ(ask(5, 80, 8, keyed(45, 9)).status, 0x1005u);
    EXPECT_FALSE(holds("tunnel"));
    // A short request gets its full-size reply with the refusal.
    Msg refused = ask(3, 68, 9, Bytes(4, 0));
    // Type 68 takes 8 bytes and gets 4. The reply keeps its 404 bytes so that a reader expecting
    // the fixed size can still parse the refusal.
    EXPECT_EQ(refused.status, 0x1005u);
    EXPECT_EQ(refused.size, 404u);

    // A TDM port is up while enabled; its line bits and loopback are the card's.
    Bytes port = keyed(33, 3);
    // Low byte of the big-endian word at 12.
    port[15] = 1;  // admin
    EXPECT_EQ(ask(1, 32, 10, port).status, 0u);
    Bytes loop = keyed(8, 3);
    loop[7] = 2;
    EXPECT_EQ(ask(1, 34, 11, loop).status, 0u);
    EXPECT_EQ(card.ctl("tdm-alarm 3 0x28"), "ok");
    // The alarm command makes the card send a report unasked. It must be fetched before the next
    // ask(), which would discard it while looking for its reply.
    std::optional<Msg> alarm = of_type(36);
    ASSERT_TRUE(alarm.has_value());
    EXPECT_EQ(alarm->sap, 1);
    EXPECT_EQ(alarm->payload, (Bytes{0, 0, 0, 3, 0x00, 0x28}));
    // Four words: the port, up (1), the line bits 0x28 set by command and the loopback 2 set by
    // request 34.
    EXPECT_EQ(ask(1, 39, 12, be32(3)).payload, (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x28, 0, 0, 0, 2}));
    port[15] = 0;
    EXPECT_EQ(ask(1, 32, 13, port).status, 0u);
    // The word at 4 is the up state, which drops to 0 once the port is set again with admin 0.
    EXPECT_EQ(be_get32(ask(1, 39, 14, be32(3)).payload.data() + 4), 0u);

    // The MEP reply names the MA's own MEP ids.
    Bytes ma = keyed(74, 9, 2);
    // The two MEP ids are 16-bit fields at 54 and 56 of the MA record; the reply returns them
    // right after the MA's key.
    be_put16(ma.data() + 54, 0x0102);
    be_put16(ma.data() + 56, 0x0304);
    EXPECT_EQ(ask(4, 131, 15, ma).status, 0u);
    Bytes mep = ask(4, 135, 16, Bytes{0, 9}).payload;
    ASSERT_EQ(mep.size(), 20u);
    EXPECT_EQ(Bytes(mep.begin(), mep.begin() + 6), (Bytes{0, 9, 1, 2, 3, 4}));

    // A pseudowire is up while held and free of alarms; a group switch flips its activity.
    EXPECT_EQ(ask(7, 112, 17, keyed(106, 4)).status, 0u);
    EXPECT_EQ(ask(7, 116, 18, be32(4)).payload, (Bytes{0, 0, 0, 4, 0, 0, 0, 1}));
    EXPECT_EQ(card.ctl("pw-alarm 4 1"), "ok");
    std::optional<Msg> pw_alarm = of_type(117);
    ASSERT_TRUE(pw_alarm.has_value());
    EXPECT_EQ(pw_alarm->sap, 7);
    // The same query gave 1 before the alarm, so the alarm alone takes the pseudowire down.
    EXPECT_EQ(ask(7, 116, 19, be32(4)).payload, (Bytes{0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(ask(6, 100, 20, be32(2)).payload, be32(1));
    EXPECT_EQ(ask(6, 101, 21, be32(2)).status, 0u);
    std::optional<Msg> switched = of_type(102);
    ASSERT_TRUE(switched.has_value());
    EXPECT_EQ(switched->sap, 6);
    // Group 2, then the new activity 2, standby. The status query spells the same change
    // differently: 1 before the switch and 0 after it.
    EXPECT_EQ(switched->payload, (Bytes{0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(ask(6, 100, 22, be32(2)).payload, be32(0));
    Bytes clear = be32(2);
    Bytes one = be32(1);
    clear.insert(clear.end(), one.begin(), one.end());
    // The second word of the request asks for clearing: this reply still shows the one switch made
    // above, and the repeat reads 0.
    EXPECT_EQ(ask(6, 99, 23, clear).payload, be32(1));
    EXPECT_EQ(ask(6, 99, 24, clear).payload, be32(0));
}

TEST_F(PwcCard, KeepAlivesAskForConfigurationUntilTheCardTakesItAndFollowTheHost)
{
    // The payload of the next keep-alive (every 10 engine s, half a real second here).
    auto keep_alive = [&] {
        // Three seconds cover several periods. A keep-alive of the wrong shape gives an empty
        // result, which equals none of the nine-byte payloads expected below.
        std::optional<Msg> k = of_type(0, 3000);
        if (!k.has_value() || k->payload.size() != 9 || k->sap != 0 || k->id != 0)
            return Bytes{};
        return k->payload;
    };
    // Whether a keep-alive with that payload comes (older ones may still wait in the socket).
    auto comes = [&](const Bytes &payload) { return test_wait_for([&] { return keep_alive() == payload; }, 10000); };
    auto host_keep_alive = [&](uint32_t protection) {
        Bytes p(9, 0);
        // The payload is a flag byte (1 asks for configuration), a disruption word at 1 and a
        // protection word at 5, where 1 is active and 2 standby.
        be_put32(p.data() + 5, protection);
        send(0, 0, 0, p);
    };
    auto drain = [&] {
        // Reads until 200 ms pass without a message, so that what is already queued cannot be
        // mistaken for something sent later.
        while (next([](const Msg &) { return true; }, 200).has_value()) {
        }
    };
    EXPECT_TRUE(comes({1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(ask(0, 16, 1, Bytes(64, 0)).status, 0u);
    EXPECT_TRUE(comes({0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The host goes standby: the card follows it, unless told otherwise.
    host_keep_alive(2);
    EXPECT_TRUE(comes({0, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(card.ctl("protection active"), "ok");
    EXPECT_TRUE(comes({0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Back to the host's last word, 2, which the next expected payload shows together with the
    // disruption. The 30 engine seconds take 1.5 s of real time.
    EXPECT_EQ(card.ctl("protection follow"), "ok");
    // 30 engine seconds without the host's keep-alives: the disruption word, cleared by the
    // next one.
    EXPECT_TRUE(comes({0, 0, 0, 0, 1, 0, 0, 0, 2}));
    host_keep_alive(1);
    EXPECT_TRUE(comes({0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(card.ctl("disrupt on"), "ok");
    EXPECT_TRUE(comes({0, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(card.ctl("disrupt off"), "ok");
    // Silent, then every 20 engine ms.
    EXPECT_EQ(card.ctl("keepalive off"), "ok");
    // Keep-alives queued before the command would otherwise fail the next check, whose 1.5 s span
    // three normal periods.
    drain();
    EXPECT_FALSE(of_type(0, 1500).has_value());
    // 20 engine ms is 1 ms of real time, so five of them come well within their timeouts.
    EXPECT_EQ(card.ctl("keepalive 20"), "ok");
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(of_type(0, 1000).has_value());
    // A reset: the card asks again and holds nothing.
    EXPECT_EQ(card.ctl("reset"), "ok");
    // Just the flag byte is compared, since the disruption word may have changed too: the host has
    // been quiet for a while.
    EXPECT_TRUE(test_wait_for([&] { Bytes k = keep_alive(); return !k.empty() && k[0] == 1; }));
    EXPECT_EQ(tables(), std::vector<std::string>{});
}

TEST_F(PwcCard, WhatTheCardWasGivenOutlivesItsRestartUntilAReset)
{
    EXPECT_EQ(ask(0, 16, 1, Bytes(64, 3)).status, 0u);
    EXPECT_EQ(ask(2, 48, 2, keyed(12, 7)).status, 0u);
    std::vector<std::string> before = tables();
    ASSERT_EQ(before.size(), 2u);
    card.stop();
    // run() starts the program again on the same folder, so whatever the tables show now was read
    // back from disk.
    ASSERT_TRUE(card.run("0.05"));
    EXPECT_EQ(tables(), before);
    // The newline in the search text makes the value match whole, so 1 is not found in a longer
    // number.
    EXPECT_NE(card.ctl("state", true).find("configured 1\n"), std::string::npos);
    std::optional<Msg> k = of_type(0);
    ASSERT_TRUE(k.has_value());
    // The card took its configuration before the restart and does not ask for it again. Older
    // keep-alives that still asked were discarded by the two ask() calls above.
    EXPECT_EQ(k->payload[0], 0);
    // Validating the record with the same contents proves that it came back intact, not just
    // listed.
    EXPECT_EQ(ask(2, 50, 3, keyed(12, 7)).status, 0u);
    EXPECT_EQ(card.ctl("reset"), "ok");
    // The second restart shows that the reset cleared the stored copy as well as the running
    // state.
    card.stop();
    ASSERT_TRUE(card.run("0.05"));
    EXPECT_EQ(tables(), std::vector<std::string>{});
    EXPECT_NE(card.ctl("state", true).find("configured 0\n"), std::string::npos);
    // The command sets the flag without a configuration request.
    EXPECT_EQ(card.ctl("configured on"), "ok");
    EXPECT_NE(card.ctl("state", true).find("configured 1\n"), std::string::npos);
}

TEST_F(PwcCard, PeriodicRequestsGetTheirReports)
{
    // What the reports tell: ports 2 and 5 enabled, pseudowires 3 and 9 held.
    for (uint32_t p : {2u, 5u}) {
        Bytes port = keyed(33, p);
        port[15] = 1;
        ask(1, 32, 100 + p, port);
    }
    ask(7, 112, 200, keyed(106, 3));
    ask(7, 112, 201, keyed(106, 9));
    Bytes eth = keyed(30, 1);
    eth[7] = 1;       // enabled
    eth[15] = 2;      // full duplex
    eth[19] = 2;      // 100 Mbit/s
    ask(3, 64, 300, eth);
    for (const char *line : {"tdm-alarm 5 0x200", "pw-alarm 9 0x10", "fp-los on", "tdm-pm 2 1 2 3", "tdm-pm 5 4 5 6 0",
                             "pw-pm 3 1 2 3 4 5 6 7 8", "eth-alarm 1"})
        EXPECT_EQ(card.ctl(line), "ok") << line;
    // A 52-byte element: the pseudowire's key, five 32-bit counters, three 64-bit ones and a
    // closing word. The eight numbers given to pw-pm 3 appear as 1 to 8; pseudowire 9 was given
    // none and reports zeros.
    const std::string pw3 = "00000003000000010000000200000003000000040000000500000000000000060000000000000007"
                            "000000000000000800000001",
                      pw9 = "00000009" + std::string(88, '0') + "00000001";
    // The lists start with a count, and the PM reports put a word before it that is 0 here. In the
    // TDM one the closing word is 1 for port 2 and 0 for port 5, because the command for port 5
    // ended in an extra 0.
    struct Case {
        uint32_t request;
        uint8_t sap;
        uint32_t report;
        std::string payload;
    } cases[] = {
        {18, 0, 19, "0001"},
        {37, 1, 38, "00000002" "00000002" "0000" "00000005" "0200"},
        {66, 3, 69, "00000001" "0001"},
        {70, 3, 71, "00000001" "00000001" "00000002" "00000002"},
        {118, 7, 119, "00000002" "00000003" "0000" "00000009" "0010"},
        {5, 1, 9, "00000000" "00000002" "00000002000000010000000200000003" "00000001"
                  "00000005000000040000000500000006" "00000000"},
        {6, 7, 10, "00000000" "00000002" + pw3 + pw9},
    };
    for (const Case &c : cases) {
        // Requests 5 and 6 carry one word, the others have no body. The id can be 0 because the
        // answer is found by the report's type.
        send(c.sap, c.request, 0, c.request == 5 || c.request == 6 ? be32(0) : Bytes{});
        std::optional<Msg> r = of_type(c.report);
        ASSERT_TRUE(r.has_value()) << c.request;
        EXPECT_EQ(r->sap, c.sap) << c.request;
        EXPECT_EQ(hex(r->payload), c.payload) << c.request;
    }
    EXPECT_EQ(card.ctl("eth-rate 3"), "ok");
    send(3, 70, 0);
    std::optional<Msg> rate = of_type(71);
    ASSERT_TRUE(rate.has_value());
    // The rate is the fourth word of the report; the command replaces the 2 that came from the
    // port's configuration.
    EXPECT_EQ(be_get32(rate->payload.data() + 12), 3u);

    // The 15-minute expiry: both reports, the last flagged; in parts on request.
    send(1, 4, 0);
    // The TDM report has to be fetched first: looking for type 8 first would discard it if it came
    // ahead.
    std::optional<Msg> tdm = of_type(7), pw = of_type(8);
    ASSERT_TRUE(tdm.has_value() && pw.has_value());
    EXPECT_EQ(tdm->sap, 1);
    EXPECT_EQ(pw->sap, 7);
    // The first word is the last-message flag, the second the number of elements: one message
    // holding both ports.
    EXPECT_EQ(hex(Bytes(tdm->payload.begin(), tdm->payload.begin() + 8)), "0000000100000002");
    EXPECT_EQ(hex(pw->payload), "00000001" "00000002" + pw3 + pw9);
    EXPECT_EQ(card.ctl("pm-final parts 2"), "ok");
    send(1, 4, 0);
    for (uint32_t type : {7u, 8u}) {
        // Two records in two parts give one element a message, and the flag is raised in the
        // second alone.
        for (const char *flags : {"0000000000000001", "0000000100000001"}) {
            std::optional<Msg> part = of_type(type);
            ASSERT_TRUE(part.has_value());
            EXPECT_EQ(hex(Bytes(part->payload.begin(), part->payload.begin() + 8)), flags) << type;
        }
    }
    EXPECT_EQ(card.ctl("pm-final off"), "ok");
    EXPECT_EQ(card.ctl("pm-final parts 1"), "ok");
    send(1, 4, 0);
    std::optional<Msg> unflagged = of_type(8);
    ASSERT_TRUE(unflagged.has_value());
    // With pm-final off no flag is set, so a reader waiting for the last message would not see
    // one.
    EXPECT_EQ(be_get32(unflagged->payload.data()), 0u);

    // 64 pseudowires do not fit one datagram the unit takes: the report comes in messages
    // of at most 1400 bytes.
    EXPECT_EQ(card.ctl("pm-final on"), "ok");
    // Keys 3 and 9 are already held and are replaced, not added, so the card ends with 64
    // pseudowires and not 66.
    for (uint32_t i = 1; i <= 64; i++)
        ask(7, 112, 400 + i, keyed(106, i));
    send(1, 4, 0);
    uint32_t elements = 0, last = 0;
    // 64 elements of 52 bytes are 3328 bytes. Beside 29 bytes of header and 8 of flag and count,
    // 1400 leaves room for 26 elements, so at least three messages come. The assertion ends the
    // loop should the flagged one stay away.
    while (last == 0) {
        std::optional<Msg> part = of_type(8);
        ASSERT_TRUE(part.has_value());
        EXPECT_LE(part->bytes, 1400u);
        elements += be_get32(part->payload.data() + 4);
        last = be_get32(part->payload.data());
    }
    EXPECT_EQ(elements, 64u);

    // A switch on command is reported at once.
    EXPECT_EQ(card.ctl("switch 7 2"), "ok");
    std::optional<Msg> switched = of_type(102);
    ASSERT_TRUE(switched.has_value());
    EXPECT_EQ(switched->payload, (Bytes{0, 0, 0, 7, 0, 0, 0, 2}));
}

TEST_F(PwcCard, FaultsOnCommandShapeWhatTheUnitGets)
{
    // A status for the next reply only, or for every one until cleared.
    EXPECT_EQ(card.ctl("status GET_CARD_STATUS 257 1"), "ok");
    EXPECT_EQ(ask(0, 20, 1).status, 257u);
    EXPECT_EQ(ask(0, 20, 2).status, 0u);
    EXPECT_EQ(card.ctl("status 16 0x1001"), "ok");
    EXPECT_EQ(ask(0, 16, 3, Bytes(64, 0)).status, 0x1001u);
    EXPECT_EQ(ask(0, 16, 4, Bytes(64, 0)).status, 0x1001u);
    EXPECT_NE(card.ctl("state", true).find("configured 0\n"), std::string::npos);
    EXPECT_EQ(card.ctl("status 16 0"), "ok");
    EXPECT_EQ(ask(0, 16, 5, Bytes(64, 0)).status, 0u);
    // A payload of the test's, then the card's own again.
    EXPECT_EQ(card.ctl("reply 20 0102"), "ok");
    EXPECT_EQ(ask(0, 20, 6).payload, (Bytes{1, 2}));
    EXPECT_EQ(card.ctl("reply 20 default"), "ok");
    EXPECT_EQ(ask(0, 20, 7).size, 32u);
    // One byte short: a payload, or the header itself when there is none.
    EXPECT_EQ(card.ctl("short 20"), "ok");
    send(0, 20, 8);
    std::optional<Msg> short_reply = reply_to(8);
    ASSERT_TRUE(short_reply.has_value());
    EXPECT_EQ(short_reply->size, 31u);
    EXPECT_EQ(short_reply->bytes, 1 + 28 + 31u);
    EXPECT_EQ(ask(0, 20, 9).size, 32u);
    EXPECT_EQ(card.ctl("wrong-type 20 19"), "ok");
    EXPECT_EQ(ask(0, 20, 10).type, 19u);
    EXPECT_EQ(ask(0, 20, 11).type, 20u);
    // Late, never, or held back until released.
    EXPECT_EQ(card.ctl("delay 20 40000"), "ok");
    send(0, 20, 12);
    EXPECT_FALSE(reply_to(12, 1000).has_value());
    EXPECT_TRUE(reply_to(12, 10000).has_value());
    EXPECT_EQ(card.ctl("delay 20 0"), "ok");
    EXPECT_EQ(card.ctl("silent 20 on"), "ok");
    send(0, 20, 13);
    EXPECT_FALSE(reply_to(13, 1000).has_value());
    EXPECT_EQ(card.ctl("silent 20 off"), "ok");
    EXPECT_EQ(card.ctl("hold on"), "ok");
    send(0, 20, 14);
    send(0, 1, 15);
    EXPECT_FALSE(reply_to(14, 1000).has_value());
    EXPECT_EQ(card.ctl("hold off"), "ok");
    EXPECT_TRUE(reply_to(14).has_value());
    EXPECT_TRUE(reply_to(15).has_value());
    // Messages of the test's, and broken ones.
    EXPECT_EQ(card.ctl("send 7 PW_ALARM_REPORT 000000040003"), "ok");
    std::optional<Msg> sent = of_type(117);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->sap, 7);
    EXPECT_EQ(sent->payload, (Bytes{0, 0, 0, 4, 0, 3}));
    EXPECT_EQ(card.ctl("garbage oversize"), "ok");
    std::optional<Msg> oversize = next([](const Msg &m) { return m.type == 20; });
    ASSERT_TRUE(oversize.has_value());
    EXPECT_EQ(oversize->size, 1000u);
    EXPECT_EQ(oversize->payload.size(), 4u);
    EXPECT_EQ(card.ctl("garbage short"), "ok");
    uint8_t buf[64];
    ssize_t n = 0;
    for (int i = 0; i < 50 && n != 28; i++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) == 1)
            n = recv(fd, buf, sizeof buf, 0);
    }
    EXPECT_EQ(n, 28);  // the SAP byte and 27 of the header
    // From another port of the card's address.
    EXPECT_EQ(card.ctl("from-other on"), "ok");
    send(0, 20, 16);
    std::optional<Msg> other = reply_to(16);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->from_port, card.link_port());
    EXPECT_EQ(card.ctl("from-other off"), "ok");
    // Quiet: it hears, and says nothing. What it said before (the replies above, a
    // keep-alive) may still be on its way on a loaded machine: read first.
    while (next([](const Msg &) { return true; }, 300).has_value()) {
    }
    EXPECT_EQ(card.ctl("quiet on"), "ok");
    send(0, 20, 17);
    EXPECT_FALSE(next([](const Msg &) { return true; }, 1500).has_value());
    EXPECT_EQ(card.ctl("quiet off"), "ok");
    // A flood of N messages at once.
    card.lines("rx");
    EXPECT_EQ(card.ctl("flood 200"), "ok");
    int flooded = 0;
    while (next([](const Msg &m) { return m.type == 41; }, 1000).has_value())
        flooded++;
    EXPECT_GE(flooded, 150);  // a few may overflow this socket's buffer
    EXPECT_LE(flooded, 200);
}

TEST_F(PwcCard, ControlLinesThatMeanNothingAreRefusedAndChangeNothing)
{
    ask(5, 80, 1, keyed(46, 3));
    // Its own keep-alives would move "sent" while a loaded machine runs the lines below.
    ASSERT_EQ(card.ctl("keepalive off"), "ok");
    std::vector<std::string> held = tables();
    std::string state = card.ctl("state", true);
    for (const char *line :
         {"", "bogus", "state now", "configured maybe", "keepalive 0", "keepalive -5", "disrupt", "protection both",
          "status", "status NO_SUCH_TYPE 1", "status 20 x", "status 20 1 0", "reply 20 0g", "reply 20 123",
          "delay 20 -1", "silent 20", "short", "wrong-type 20", "hold yes", "send 300 20", "send 0 20 zz",
          "tdm-alarm 17 1", "tdm-alarm 1 0x10000", "pw-alarm 0 1", "eth-alarm x", "eth-rate 0", "fp-los", "switch 1 3",
          "switch 65 1", "tdm-pm 1 1 2", "pw-pm 1 1 2 3", "pm-final parts 0", "pm-final parts", "quiet loud",
          "garbage long", "from-other", "flood 0", "flood 100001", "reset now", "tables all", "rx 1"}) {
        std::string answer = card.ctl(line);
        EXPECT_EQ(answer.rfind("error ", 0), 0u) << "'" << line << "': " << answer;
    }
    EXPECT_EQ(tables(), held);
    std::string after = card.ctl("state", true);
    auto without_clock = [](std::string s) {
        size_t at = s.find("uptime ");
        return at == std::string::npos ? s : s.erase(at, s.find('\n', at) - at);
    };
    EXPECT_EQ(without_clock(after), without_clock(state));
    EXPECT_EQ(card.ctl("keepalive on"), "ok");
    EXPECT_EQ(ask(0, 20, 2).status, 0u);
}

TEST_F(PwcCard, HearsOnlyTheUnitsAddressAndPort)
{
    // The unit's address from another port, and another address at the unit's port.
    int other_port = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Right address, but a port chosen by the kernel; the next socket has the right port and
    // another address. Together they show that the card checks both.
    struct sockaddr_in a = address(card.unit_ip, 0);
    ASSERT_EQ(bind(other_port, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    std::string stranger_ip = card.unit_ip.substr(0, card.unit_ip.rfind('.')) + ".4";
    int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in s = address(stranger_ip, card.link_port());
    ASSERT_EQ(bind(stranger, reinterpret_cast<struct sockaddr *>(&s), sizeof s), 0);
    // A configuration request, because accepting it would leave a record in the tables, which are
    // checked to be empty below.
    send_raw(message(0, 16, 1, Bytes(64, 0)), other_port);
    send_raw(message(0, 16, 2, Bytes(64, 0)), stranger);
    send_raw(Bytes{}, fd);
    // Sent last, so once its reply is here the three datagrams before it have been dealt with and
    // the counts below are settled.
    send(0, 20, 3);
    EXPECT_TRUE(reply_to(3).has_value());
    std::vector<std::string> rx = card.lines("rx");
    // Dropped datagrams do not appear in rx, so the one valid request is the only entry.
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].substr(0, 20), "0 GET_CARD_STATUS 3 ");
    EXPECT_EQ(tables(), std::vector<std::string>{});
    // The two from wrong sources and the empty one, which came from the right socket but has no
    // header.
    EXPECT_NE(card.ctl("state", true).find("dropped 3\n"), std::string::npos);
    close(other_port);
    close(stranger);
}

}  // namespace
