// The idle-login file's record, byte for byte from its layout: 12 bytes at uid x 12, a 16-bit
// count of open logins, a 16-bit field, the 32-bit last login and logout times, all
// big-endian: the file reads the same on every processor.
#include "util/idle_login.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/unit_root.h"

#include <string>

TEST(IdleLoginRecord, ARecordIsItsFourFieldsBigEndianAtItsUid)
{
    unit_mkdirs(unit_path("/var/db"));
    ASSERT_EQ(init_idle_login_db(0), 0);
    const IDLE_LOGIN_REC rec{0x0102, 0x0304, 0x05060708, 0xF0E0D0C0};
    ASSERT_EQ(write_idle_login_db_record(258, &rec), 0);
    std::string image = test_read_file(unit_path(IDLE_LOGIN_DB));
    ASSERT_EQ(image.size(), 18000u);
    const std::string want("\x01\x02\x03\x04\x05\x06\x07\x08\xF0\xE0\xD0\xC0", 12);
    EXPECT_EQ(image.substr(258 * 12, 12), want);

    // Bytes laid in the file by another machine read back as the same fields.
    image.replace(7 * 12, 12, std::string("\x00\x02\x00\x00\x65\x4C\x3B\x80\xFF\xFF\xFF\xFF", 12));
    test_write_file(unit_path(IDLE_LOGIN_DB), image);
    IDLE_LOGIN_REC got{};
    ASSERT_EQ(read_idle_login_db_record(7, &got), 0);
    EXPECT_EQ(got.logins, 2);
    EXPECT_EQ(got.reserved, 0);
    EXPECT_EQ(got.login_time, 0x654C3B80u);
    EXPECT_EQ(got.logout_time, 0xFFFFFFFFu);
}
