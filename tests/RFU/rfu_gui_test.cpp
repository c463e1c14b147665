// The outdoor unit's engineering port (TCP 2029) as an engineering tool meets it on a unit
// started with sim/unit beside sim-odu: numbered reads and sets, the direct command the unit
// answers later, malformed frames, the privilege of the user who opened the port, the
// port's end once disabled, the access word kept out of the logs, and the listening address
// and allowed peers of two units side by side.
#include "support/eng_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t PORT = 2029;
const char *const ADMIN = "/radio/rfu/rfu-debug-port-admin";

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string frame(unsigned type, uint32_t id, const std::string &data, unsigned flags = 0,
                  const std::string &word = "WQZB")
{
    return word + be16(type) + be16(0) + be32(id) + be16(flags) + be16(unsigned(data.size())) + data;
}

struct Reply {
    unsigned type = 0;
    uint32_t id = 0;
    std::string data;
};

bool parse(const std::string &bytes, Reply *r, const std::string &word = "WQZB")
{
    if (bytes.size() < 16 || bytes.compare(0, 4, word) != 0)
        return false;
    auto b = [&](size_t i) { return unsigned(uint8_t(bytes[i])); };
    r->type = b(4) << 8 | b(5);
    r->id = uint32_t(b(8)) << 24 | b(9) << 16 | b(10) << 8 | b(11);
    size_t n = b(14) << 8 | b(15);
    if (bytes.size() != 16 + n)
        return false;
    r->data = bytes.substr(16);
    return true;
}

class RfuGui : public ::testing::Test {
protected:
    TestUnit unit{"rfugui"};
    UnitParams params;
    EngClient tool;
    std::string address;

    // The unit's log lines about its start and the port, for a port that did not open.
    std::string port_lines()
    {
        std::istringstream in(unit.log());
        std::string line, out;
        while (std::getline(in, line))
            for (const char *key : {"reset event", "RFU GUI", "RFU_gui", "engineering", "stop requested"})
                if (line.find(key) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
        return out;
    }

    void up()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(params.connect(unit));
        ASSERT_TRUE(params.becomes("/radio/rfu/communication-status", "connected", 60000));
        address = EngClient::unit_address(unit);
    }
    // One request and its reply (none: "").
    Reply ask(const std::string &request, bool expect_reply = true)
    {
        Reply r;
        EXPECT_TRUE(tool.send(request));
        std::string head = tool.receive_exact(16, expect_reply ? 30000 : 1500);
        if (head.size() == 16) {
            size_t n = size_t(uint8_t(head[14])) << 8 | uint8_t(head[15]);
            std::string all = head + (n > 0 ? tool.receive_exact(n) : "");
            EXPECT_TRUE(parse(all, &r, request.substr(0, 4))) << all.size();
        }
        return r;
    }
    std::string odu(const std::string &line, bool multi = false)
    {
        return test_sim_ask(unit.path("/sim/rfu.ctl"), line, multi);
    }
};

TEST_F(RfuGui, ServesNumberedPathsDirectCommandsAndMalformedFrames)
{
    up();
    // The port's requests are traced, so the trace too can show what may never appear in it.
    ASSERT_TRUE(params.set("/radio/rfu/entity-debug", "0x10000000", 4));
    ASSERT_TRUE(params.set(ADMIN, "enable", 4));
    ASSERT_TRUE(tool.connect(address, PORT));

    Reply r = ask(frame(1, 10000, "x"));
    EXPECT_EQ(r.type, 0x8001u);
    EXPECT_EQ(r.data, std::string("connected", 10));

    struct Refused {
        unsigned type;
        uint32_t id;
        unsigned reply;
    } refused[] = {
        {1, 10050, 0xC001},  // no path numbered so
        {1, 9999, 0xC001},   // outside the numbered paths
        {0, 9999, 0xC000},
        {6, 10100, 0xC006},
        {5, 10000, 0x8005},  // no such request: nothing done, no error
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.id);
        r = ask(frame(c.type, c.id, "keep"));
        EXPECT_EQ(r.type, c.reply);
        EXPECT_EQ(r.data, "keep");
    }

    // Frames that are not whole or not ours get no answer; the connection stays.
    std::string good = frame(1, 10001, "");
    for (const std::string &bad : {frame(1, 10000, "", 0, "WQZC"), good.substr(0, 15), good + "extra"}) {
        r = ask(bad, false);
        EXPECT_EQ(r.type, 0u);
    }
    EXPECT_EQ(ask(good).type, 0x8001u);

    // A direct command 0x50: the unit gets message 240 with the first data word's halves
    // exchanged and answers later; its answer reaches the tool with the request's id.
    odu("rx", true);
    ASSERT_TRUE(tool.send(frame(3, 0x00050001, std::string("\x11\x22\x33\x44", 4) + std::string(26, '\x55'))));
    std::string sent;
    ASSERT_TRUE(test_wait_for([&] {
        sent += odu("rx", true);
        return sent.find(" 00f0") != std::string::npos;
    }));
    std::string command = " 00f0" "0050" "0001" "0005" "0000" "33441122";
    for (int i = 0; i < 16; i++)
        command += "55";  // 20 bytes of the 30 given
    EXPECT_NE(sent.find(command + "00000000\n"), std::string::npos) << sent;
    r = Reply();
    std::string head = tool.receive_exact(20);  // the unit's answer; the request itself has none
    ASSERT_TRUE(parse(head, &r)) << head.size();
    EXPECT_EQ(r.type, 0x8003u);
    EXPECT_EQ(r.id, 0x00050001u);
    EXPECT_EQ(r.data, std::string("\x11\x22\x33\x44", 4));

    // An entity command by number.
    EXPECT_EQ(ask(frame(6, 10090, "show-debug-flags")).type, 0x8006u);
    EXPECT_EQ(ask(frame(6, 10090, "no-such-command")).type, 0xC006u);

    // Disabled with no client: the port ends by itself.
    ASSERT_TRUE(params.set(ADMIN, "disable", 4));
    tool.close();
    EXPECT_TRUE(test_wait_for([&] { return unit.log().find("RFU_gui_tcp_terminate") != std::string::npos; }, 60000));
    EXPECT_FALSE(EngClient::accepts(address, PORT));
    // The access word reached no log line and no trace.
    for (const char *file : {"/var/log/qomd.log", "/var/log/qomd.out"}) {
        std::string text = test_read_file(unit.path(file));
        EXPECT_EQ(text.find("WQZB"), std::string::npos) << file;
        EXPECT_EQ(text.find("1465997890"), std::string::npos) << file;
    }
    EXPECT_NE(unit.log().find("engineering port 2029: connection from"), std::string::npos);
}

// Reopened at a warm start, the port serves at the unit's setting (operator by default), not
// at the privilege of whoever started the unit; the unit's own access word holds.
TEST_F(RfuGui, AReopenedPortServesAsAnOperatorWithTheUnitsAccessWord)
{
    up();
    ASSERT_TRUE(params.set(ADMIN, "enable", 4));
    ASSERT_TRUE(tool.connect(address, PORT));
    // Texts travel with their terminating zero, as the port's own replies carry them.
    EXPECT_EQ(ask(frame(0, 10004, std::string("10", 3))).type, 0x8000u);  // root may set what it likes
    tool.close();
    ASSERT_EQ(unit.down(), 0);
    std::string settings = unit.path("/etc/qomd/engineering-ports");
    test_write_file(settings, test_read_file(settings) + "access-word K7pq\n");
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    up();
    // Past one whole wait for a client (30 engine seconds): the port looks at its setting
    // then, and stays open although it serves as an operator.
    usleep(3500 * 1000);
    ASSERT_TRUE(tool.connect(address, PORT)) << port_lines();
    EXPECT_EQ(ask(frame(1, 10000, ""), false).type, 0u);  // the product's word no more
    Reply r = ask(frame(0, 10009, std::string("enable", 7), 0, "K7pq"));
    EXPECT_EQ(r.type & 0xFFFF, 0xC000u) << "an admin-only parameter";
    EXPECT_EQ(ask(frame(0, 10004, std::string("12", 3), 0, "K7pq")).type, 0x8000u);
    EXPECT_TRUE(params.becomes("/radio/rfu/max-tx-level", "12"));
}

// The port opens only with an access word its frames can carry: the unit's shipped word
// goes when the setting is changed, and a word of another length or none keeps the port
// closed with a line that says why (and never shows the word).
TEST_F(RfuGui, AnAccessWordThePortCannotCarryKeepsItClosed)
{
    up();
    std::string settings = unit.path("/etc/qomd/engineering-ports");
    std::string own;  // the unit's lines without its access word
    std::istringstream in(test_read_file(settings));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("access-word", 0) != 0)
            own += line + "\n";
    const struct {
        const char *line;
        const char *why;
    } cases[] = {
        {"access-word SeCrEtW0rd\n", "the access word in /etc/qomd/engineering-ports has 10 characters"},
        {"access-word Abc\n", "the access word in /etc/qomd/engineering-ports has 3 characters"},
        {"", "no access word is set in /etc/qomd/engineering-ports"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        test_write_file(settings, own + c.line);
        ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
        size_t mark = unit.log().size();
        EXPECT_FALSE(params.set(ADMIN, "enable", 4));
        EXPECT_NE(unit.log().find(std::string("RFU GUI: port 2029 not opened: ") + c.why, mark), std::string::npos)
            << port_lines();
        EXPECT_FALSE(EngClient::accepts(address, PORT));
    }
    EXPECT_EQ(unit.log().find("SeCrEtW0rd"), std::string::npos);
    // A usable word opens it.
    test_write_file(settings, own + "access-word Zq4x\n");
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    ASSERT_TRUE(params.set(ADMIN, "enable", 4));
    ASSERT_TRUE(tool.connect(address, PORT));
    EXPECT_EQ(ask(frame(5, 0, "", 0, "Zq4x")).type, 0x8005u);
    tool.close();

    // Reopened at a warm start without a usable word: the port stays closed, the outdoor
    // unit is managed as ever.
    ASSERT_EQ(unit.down(), 0);
    test_write_file(settings, own + "access-word SeCrEtW0rd\n");
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    size_t mark = unit.log().size();
    up();
    EXPECT_NE(unit.log().find("RFU GUI: port 2029 not opened: the access word", mark), std::string::npos)
        << port_lines();
    EXPECT_FALSE(EngClient::accepts(address, PORT));
}

// Guesses of the access word: the third on a connection closes it, so the fourth is never
// read; each one makes the guessing peer wait, longer as it goes on, and the log holds one
// line about them however many come.
TEST_F(RfuGui, AGuessedAccessWordIsCutShortAndSlowed)
{
    up();
    ASSERT_TRUE(params.set("/radio/rfu/entity-debug", "0x10000000", 4));
    ASSERT_TRUE(params.set(ADMIN, "enable", 4));
    std::string trace = unit.path("/var/log/qomd.out");
    size_t mark = unit.log().size();
    auto began = std::chrono::steady_clock::now();
    // Each frame is read on its own (the port takes one read as one frame): the next is sent
    // once the trace shows the last one read.
    auto read_by_unit = [&](uint32_t id) {
        return test_read_file(trace).find("GUI_REQUEST:id=" + std::to_string(id) + ",") != std::string::npos;
    };
    auto guess_three = [&](uint32_t first) {
        auto start = std::chrono::steady_clock::now();
        for (uint32_t id = first; id < first + 3; id++) {
            EXPECT_TRUE(tool.send(frame(5, id, "", 0, "WQZA")));
            EXPECT_TRUE(test_wait_for([&] { return read_by_unit(id); })) << id;
        }
        EXPECT_TRUE(tool.send(frame(5, first + 3, "", 0, "WQZA")));
        EXPECT_TRUE(tool.closed_by_peer());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ASSERT_TRUE(tool.connect(address, PORT));
    guess_three(1000);
    EXPECT_FALSE(read_by_unit(1003));
    // The same peer again: its fourth to sixth failures wait 2, 4 and 8 engine seconds
    // (1.4 s at this unit's time scale) before the connection is closed.
    ASSERT_TRUE(tool.connect(address, PORT));
    EXPECT_GE(guess_three(2000), 1.4);
    EXPECT_FALSE(read_by_unit(2003));
    std::string log = unit.log().substr(mark);
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    };
    // One line a minute of the unit's time (6 s here) about one peer's guesses.
    size_t minutes = size_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 6);
    EXPECT_GE(count("engineering port 2029: wrong access word from "), 1u);
    EXPECT_LE(count("engineering port 2029: wrong access word from "), 1 + minutes) << log;
    EXPECT_LE(count("closed after three wrong access words"), 1 + minutes) << log;
    // The port still serves a tool that knows the word.
    ASSERT_TRUE(tool.connect(address, PORT));
    EXPECT_EQ(ask(frame(5, 0, "")).type, 0x8005u);
}

}  // namespace

namespace {

// The port answers a request of no kind (type 5) at once.
bool answers(EngClient &tool)
{
    Reply r;
    return tool.send(frame(5, 0, "")) && parse(tool.receive_exact(16), &r) && r.type == 0x8005;
}

// Two units side by side each serve both engineering ports on their own address; a unit
// with a list of allowed peers refuses (and logs) any other; a tool that vanishes in the
// middle of a frame leaves the port serving.
TEST(EngineeringPorts, TwoUnitsServeTheirOwnAddressesAndAllowedPeers)
{
    TestUnit units[2] = {TestUnit{"engport-a"}, TestUnit{"engport-b"}};
    std::string address[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(units[i].up({"QOMD_TIME_SCALE=0.1"}), 0);
        UnitParams p;
        ASSERT_TRUE(p.connect(units[i]));
        ASSERT_TRUE(p.set(ADMIN, "enable", 4));
        ASSERT_TRUE(p.set("/radio/modem/mdp-debug-port-admin", "enable", 4));
        address[i] = EngClient::unit_address(units[i]);
    }
    ASSERT_NE(address[0], address[1]);
    for (int i = 0; i < 2; i++) {
        EngClient gui, mdp;
        ASSERT_TRUE(gui.connect(address[i], PORT));
        EXPECT_TRUE(answers(gui));
        ASSERT_TRUE(mdp.connect(address[i], 2160));
    }

    // Only the allowed peer is served by the second unit.
    std::string settings = units[1].path("/etc/qomd/engineering-ports");
    test_write_file(settings, test_read_file(settings) + "allow 127.77.0.1\n");
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    EngClient stranger, friendly;
    ASSERT_TRUE(stranger.connect(address[1], PORT, "127.77.0.2"));
    EXPECT_TRUE(stranger.closed_by_peer());
    EXPECT_TRUE(test_wait_for([&] {
        return units[1].log().find("engineering port 2029: connection from 127.77.0.2:") != std::string::npos &&
               units[1].log().find("refused, not an allowed peer") != std::string::npos;
    }));
    ASSERT_TRUE(friendly.connect(address[1], PORT, "127.77.0.1"));
    EXPECT_TRUE(answers(friendly));

    // A tool that goes away in the middle of a frame.
    EngClient gone, next;
    ASSERT_TRUE(gone.connect(address[0], PORT));
    ASSERT_TRUE(gone.send(frame(1, 10000, "").substr(0, 7)));
    struct linger hard = {1, 0};
    setsockopt(gone.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    gone.close();
    ASSERT_TRUE(next.connect(address[0], PORT));
    EXPECT_TRUE(answers(next));
}

}  // namespace
