// The modem debug relay (TCP 2160) as a modem debugging tool meets it on a unit started with
// sim/unit beside the simulated chip: a host message and the chip's reply, a message the
// chip never answers, a raw block in paced chunks, the idle disconnect and the one listener.
#include "support/eng_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint16_t PORT = 2160;

// A host message as the tool builds it: header, payload, checksum (the little-endian word
// sum XOR 0xDEADBEEF, stored little-endian).
uint32_t checksum(const std::string &b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < b.size(); k++)
            w |= uint32_t(uint8_t(b[i + k])) << (8 * k);
        sum += w;
    }
    return sum ^ 0xDEADBEEFu;
}

std::string message(uint8_t opcode, uint8_t seq)
{
    std::string m = {char(opcode), char(seq & 0x0F), 0, 0};
    uint32_t c = checksum(m);
    for (int k = 0; k < 4; k++)
        m += char(c >> (8 * k));
    return m;
}

bool sound_reply(const std::string &r, uint8_t opcode)
{
    if (r.size() < 8 || uint8_t(r[0]) != opcode || size_t(uint8_t(r[3])) + 8 != r.size())
        return false;
    uint32_t c = checksum(r.substr(0, r.size() - 4));
    for (int k = 0; k < 4; k++)
        if (uint8_t(r[r.size() - 4 + size_t(k)]) != uint8_t(c >> (8 * k)))
            return false;
    return true;
}

TEST(MdpRelay, RelaysMessagesAndRawBlocksToTheChip)
{
    TestUnit unit{"mdp"};
    UnitParams p;
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    auto chip = [&](const std::string &line) { return test_sim_ask(unit.path("/sim/modem.ctl"), line, line == "log"); };
    ASSERT_TRUE(test_wait_for([&] { return chip("state").rfind("mode=firmware", 0) == 0; }, 60000));
    ASSERT_TRUE(p.set("/radio/modem/mdp-debug-port-admin", "enable", 4));
    EXPECT_FALSE(p.set("/radio/modem/mdp-debug-port-admin", "enable", 4));  // enabled already
    ASSERT_TRUE(p.set("/radio/modem/mdp-debug-port-admin", "disable", 4));
    ASSERT_TRUE(p.set("/radio/modem/mdp-debug-port-admin", "enable", 4));  // still the one listener

    // As shipped, the settings name no peer: the relay serves none, and says so.
    const std::string address = EngClient::unit_address(unit);
    EngClient tool;
    ASSERT_TRUE(tool.connect(address, PORT, address));
    EXPECT_TRUE(tool.closed_by_peer());
    EXPECT_TRUE(test_wait_for([&] { return unit.log().find("connection from " + address) != std::string::npos; }));
    EXPECT_NE(unit.log().find("refused, not an allowed peer"), std::string::npos);
    // The tool's address named, it is served.
    const std::string settings = unit.path("/etc/qomd/engineering-ports");
    test_write_file(settings, test_read_file(settings) + "allow " + address + "\n");
    ASSERT_TRUE(tool.connect(address, PORT, address));
    // The version request: the chip's reply, unframed, with its checksum.
    ASSERT_TRUE(tool.send(message(4, 1)));
    std::string head = tool.receive_exact(4);
    ASSERT_EQ(head.size(), 4u);
    std::string reply = head + tool.receive_exact(size_t(uint8_t(head[3])) + 4);
    EXPECT_TRUE(sound_reply(reply, 4)) << reply.size();

    // Opcode 7 has no reply, nor has a raw block (written in chunks of at most 256 bytes);
    // the next version request's reply is the next thing the tool gets.
    chip("log");
    ASSERT_TRUE(tool.send(message(7, 2)));
    EXPECT_EQ(tool.receive(1, 1500), "");
    ASSERT_TRUE(tool.send(std::string(1000, '\x55')));
    EXPECT_EQ(tool.receive(1, 1500), "");
    ASSERT_TRUE(tool.send(message(4, 3)));
    head = tool.receive_exact(4);
    ASSERT_EQ(head.size(), 4u);
    EXPECT_EQ(uint8_t(head[0]), 4);
    tool.receive_exact(size_t(uint8_t(head[3])) + 4);
    std::string log = chip("log"), chunks;
    for (size_t at = log.find("raw "); at != std::string::npos; at = log.find("raw ", at + 1))
        chunks += log.substr(at + 4, log.find('\n', at) - at - 4) + " ";
    EXPECT_EQ(chunks, "256 256 256 232 ") << log;

    // Twenty idle seconds end the client's service; the listener takes the next one.
    EXPECT_TRUE(tool.closed_by_peer());
    ASSERT_TRUE(tool.connect(address, PORT, address));
    ASSERT_TRUE(tool.send(message(4, 4)));
    EXPECT_EQ(tool.receive_exact(4).size(), 4u);
    std::string text = unit.log();
    EXPECT_NE(text.find("engineering port 2160: connection from"), std::string::npos);
    EXPECT_EQ(text.find("failed to bind server"), std::string::npos);
}

// A block the chip cannot take gets its failure lines, and they are text: the NULs and the
// return the lines' formats pad them with, and any other control byte, never reach the log raw.
TEST(MdpRelay, ItsLinesAboutAClientsBlocksAreText)
{
    TestUnit unit{"mdplines"};
    UnitParams p;
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(test_wait_for(
        [&] { return test_sim_ask(unit.path("/sim/modem.ctl"), "state").rfind("mode=firmware", 0) == 0; }, 60000));
    const std::string address = EngClient::unit_address(unit), settings = unit.path("/etc/qomd/engineering-ports");
    test_write_file(settings, test_read_file(settings) + "allow " + address + "/32\n");
    ASSERT_TRUE(p.set("/radio/modem/mdp-debug-port-admin", "enable", 4));
    size_t mark = unit.log().size();
    EngClient tool;
    ASSERT_TRUE(tool.connect(address, PORT, address));
    // A message whose reply the chip never sends back: its length word says more than came.
    ASSERT_TRUE(tool.send(std::string("\x04\x00\x00\x40\r\n\x00\x1b[2J", 10)));
    std::string log;
    ASSERT_TRUE(test_wait_for([&] {
        log = unit.log().substr(mark);
        return log.find("failed to forward message on carrier=0") != std::string::npos;
    })) << log;
    for (char c : log)
        EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) << int(c) << "\n" << log;
}

}  // namespace
