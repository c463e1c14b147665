// Board addresses inside a unit root: the unit's own loopback address and the "host" lines
// of DIR/sim/udp, read again when the file changes.
#include "support/test_support.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

uint32_t ip(const char *text)
{
    struct in_addr a {};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

TEST(UnitAddress, HostLinesMapBoardAddressesAndFollowTheFile)
{
    unit_mkdirs(unit_path("/sim"));
    test_write_file(unit_path("/sim/udp"), "address 127.1.2.3\nport-base 2449\nhost 10.11.0.2 127.4.5.6 /tmp/b\n"
                                           "host 10.11.0.3 not-an-address\nhost garbage\n");
    EXPECT_EQ(unit_own_address(), ip("127.1.2.3"));
    struct Case {
        const char *board, *reached;
    } cases[] = {
        {"10.11.0.2", "127.4.5.6"},
        {"10.11.0.3", "10.11.0.3"},  // a broken line maps nothing
        {"192.0.2.1", "192.0.2.1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unit_map_address(ip(c.board)), ip(c.reached)) << c.board;

    test_write_file(unit_path("/sim/udp"), "address 127.1.2.9\nhost 10.11.0.2 127.7.7.7\nhost 192.0.2.1 127.8.8.8\n");
    EXPECT_EQ(unit_own_address(), ip("127.1.2.9"));
    EXPECT_EQ(unit_map_address(ip("10.11.0.2")), ip("127.7.7.7"));
    EXPECT_EQ(unit_map_address(ip("192.0.2.1")), ip("127.8.8.8"));
}

}  // namespace
