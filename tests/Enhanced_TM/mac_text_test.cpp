// The colon notation of the traffic manager's Ethernet addresses: what parses, what is
// refused whole (the bytes untouched), and the lower-case display.
#include "Enhanced_TM/mac_text.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(EtmMacText, TheColonNotationAndNothingElse)
{
    uint8_t mac[6] = {};
    ASSERT_TRUE(etm::mac_parse("00:1A:2b:C3:d4:Ff", mac));
    const uint8_t want[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xFF};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    char shown[etm::MAC_TEXT_SIZE];
    etm::mac_format(mac, shown);
    EXPECT_STREQ(shown, "00:1a:2b:c3:d4:ff");

    for (const char *bad : {"", "00:11:22:33:44", "00:11:22:33:44:55:", "00:11:22:33:44:5", "0:11:22:33:44:55",
                            "00-11-22-33-44-55", "00:11:22:33:44:5g", " 0:11:22:33:44:55", "+0:11:22:33:44:55",
                            "00:11:22:33:44:55 ", "001122334455"}) {
        uint8_t kept[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_FALSE(etm::mac_parse(bad, kept)) << bad;
        EXPECT_EQ(kept[0], 1) << bad;
    }
    EXPECT_FALSE(etm::mac_parse(nullptr, mac));
}
