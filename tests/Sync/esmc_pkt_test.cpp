// The ESMC packet reader on the inputs kept in its fuzz corpus (seeds: two messages, a
// 200-byte one followed by another, a bad OUI, short ones, an unknown interface), and the
// framing it keeps: what follows an overlong or unknown message is read from its header.
#include "Sync/esmc.h"

#include "support/esmc_pkt_fuzz.h"
#include "support/test_support.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::pair<int, int>> seen;  // (port, length) per handled message

int record(int port, const uint8_t *payload, int len)
{
    seen.emplace_back(port, len >= 14 ? payload[13] : -1);
    return 0;
}

// The kept inputs were written on a little-endian machine, and the header's integers are
// the processor's own (the switching daemon is a program of the same board): the messages
// with their header words put in this processor's order, the PDUs as they stand.
std::string in_host_order(std::string stream)
{
    for (size_t at = 0; at + HSL_HEADER_SIZE <= stream.size();) {
        const auto *b = reinterpret_cast<const uint8_t *>(stream.data() + at);
        auto le = [b](int at, int bytes) {
            uint32_t v = 0;
            for (int i = bytes - 1; i >= 0; i--)
                v = v << 8 | b[at + i];
            return v;
        };
        HSL_ASYNC_HEADER h;
        std::memcpy(&h, b, sizeof h);
        h.ifindex = le(12, 4);
        h.word1 = uint16_t(le(16, 2));
        h.word2 = uint16_t(le(18, 2));
        h.length = le(20, 4);
        std::memcpy(stream.data() + at, &h, sizeof h);
        if (h.length < HSL_HEADER_SIZE)
            break;
        at += h.length;
    }
    return stream;
}

}  // namespace

TEST(EsmcPacketReader, KeptInputsAndFraming)
{
    auto inputs = test_fuzz_corpus("esmc_pkt_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        esmc_pkt_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }

    // The seed "long200" (a 200-byte message with SSM 4, then one with SSM 8) and "unknownif"
    // then "two" on one stream: the handler sees ports and SSMs in order.
    std::string stream;
    for (const char *n : {"long200", "unknownif", "two"})
        for (const auto &[name, bytes] : inputs)
            if (name == n)
                stream += in_host_order(bytes);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[0], stream.data(), stream.size()), ssize_t(stream.size()));
    close(sv[0]);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    seen.clear();
    int error = 0, sock = sv[1];
    for (int i = 0; i < 10 && error == 0; i++) {
        HSL_ASYNC_HEADER h;
        HSL_read_async_pkt(&sock, &h, record, &error);
    }
    close(sv[1]);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 4}, {1, 8}, {1, 2}, {2, 11}}));
    EXPECT_EQ(error, 1);

    // The template and its check: version, event and reserved bits are not compared.
    uint8_t pdu[ESMC_PDU_SIZE];
    ESMC_build_pdu_template(pdu);
    EXPECT_EQ(pdu[13], 0x0F);
    pdu[6] = 0x18;
    EXPECT_EQ(ESMC_validate_pdu(pdu, ESMC_PDU_SIZE), 0);
    EXPECT_EQ(ESMC_validate_pdu(pdu, 13), -1);
    pdu[10] = 2;
    EXPECT_EQ(ESMC_validate_pdu(pdu, ESMC_PDU_SIZE), -1);
    EXPECT_EQ(HSL_ifindex_to_port(5011), 8);
    EXPECT_EQ(HSL_port_to_ifindex(3), 5006u);
}

TEST(EsmcPdu, TheTemplateIsItsFortySixBytesAndTheHeaderThisProcessorsWords)
{
    uint8_t pdu[ESMC_PDU_SIZE];
    std::memset(pdu, 0xEE, sizeof pdu);
    ESMC_build_pdu_template(pdu);
    // Slow-protocol subtype, ITU OUI, ITU subtype, version 1, reserved, the QL TLV (type 1,
    // length 4, do-not-use), then padding.
    std::vector<uint8_t> want = {0x0A, 0x00, 0x19, 0xA7, 0x00, 0x01, 0x10, 0, 0, 0, 0x01, 0x00, 0x04, 0x0F};
    want.resize(ESMC_PDU_SIZE, 0);
    EXPECT_EQ(std::vector<uint8_t>(pdu, pdu + sizeof pdu), want);

    // A header of this processor's words is read as such, its length as the unsigned word it
    // is: a message past the buffer is read to 128 bytes and the rest read away, however far
    // its length says it goes.
    struct Case {
        uint32_t length;
        size_t sent;
        int read;
    } cases[] = {{ESMC_MSG_SIZE, ESMC_MSG_SIZE, ESMC_MSG_SIZE}, {200, 200, 128}, {0x80000000u, 300, 128},
                 {0xFFFFFFFFu, 300, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        HSL_ASYNC_HEADER h{};
        h.ifindex = 5011;
        h.word1 = 1;
        h.length = c.length;
        std::string message(reinterpret_cast<const char *>(&h), sizeof h);
        pdu[13] = 0x02;
        message.append(reinterpret_cast<const char *>(pdu), sizeof pdu);
        message.resize(c.sent, '\0');
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[0], message.data(), message.size()), ssize_t(message.size()));
        close(sv[0]);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        seen.clear();
        int error = 0, sock = sv[1];
        HSL_ASYNC_HEADER got;
        EXPECT_EQ(HSL_read_async_pkt(&sock, &got, record, &error), c.read);
        EXPECT_EQ(error, 0);
        char rest;
        EXPECT_EQ(recv(sv[1], &rest, 1, MSG_DONTWAIT), 0) << "the message was read whole";
        close(sv[1]);
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{8, 2}}));
    }
}
