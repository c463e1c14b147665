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
                stream += bytes;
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
