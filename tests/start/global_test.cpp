// The helpers the application modules share.
#include "start/global.h"

#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(ModuleHelpers, GetOptionFindsExactWords)
{
    const char *words[] = {"keep-ip-config", "<cr>"};
    EXPECT_EQ(GLOBAL_get_option("keep-ip-config", words, 2), 0);
    EXPECT_EQ(GLOBAL_get_option("<cr>", words, 2), 1);
    EXPECT_EQ(GLOBAL_get_option("KEEP-IP-CONFIG", words, 2), -1);
    EXPECT_EQ(GLOBAL_get_option(nullptr, words, 2), -1);
    EXPECT_EQ(GLOBAL_get_option("<cr>", words, 0), -1);
}

TEST(ModuleHelpers, PrintableNames)
{
    struct {
        const char *name;
        int printable;
    } cases[] = {
        {"bridge-1_A", 1}, {"a b", 0},   {"50%", 0}, {"a/b", 0},   {"a\"b", 0},
        {"a'b", 0},        {"a\\b", 0},  {"", 0},    {nullptr, 0}, {"caf\xc3\xa9", 0},
        {"tab\t", 0},      {"~!@#$^&*", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(GLOBAL_IsPrintableName(c.name), c.printable) << (c.name ? c.name : "(null)");
}

TEST(ModuleHelpers, PathTexts)
{
    char buf[255];
    EXPECT_EQ(NAMES_create_full_path("/interfaces/ethernet/eth-port", 8, "admin", 1, buf), 0);
    EXPECT_STREQ(buf, "/interfaces/ethernet/eth-port[8]/admin[1]");
    EXPECT_EQ(NAMES_create_full_name("/radio", 1, buf), 0);
    EXPECT_STREQ(buf, "/radio[1]");
    EXPECT_EQ(NAMES_create_dot_name("entity-state", "inhibit", buf), 0);
    EXPECT_STREQ(buf, "entity-state.inhibit");
    EXPECT_EQ(NAMES_create_full_path("/a", 1, "b", 1, nullptr), -1);
    EXPECT_EQ(NAMES_create_full_name("/a", 1, nullptr), -1);
    EXPECT_EQ(NAMES_create_dot_name("a", "b", nullptr), -1);
}

TEST(ModuleHelpers, Dos2UnixConvertsAndMovesTheFile)
{
    std::string dir = unit_path("/tmp");
    unit_mkdirs(dir);
    std::string src = dir + "/script.dos", dst = dir + "/script";
    test_write_file(src, "set\tx 1\r\nshow\x1a\r\n");
    EXPECT_EQ(GLOBAL_dos2unix(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(test_read_file(dst), "set x 1\nshow\n");
    struct stat st;
    EXPECT_NE(stat(src.c_str(), &st), 0);

    // An unwritable destination leaves the source in place.
    test_write_file(src, "a\r\n");
    EXPECT_EQ(GLOBAL_dos2unix(src.c_str(), (dir + "/no/such/dir/x").c_str()), -1);
    EXPECT_EQ(test_read_file(src), "a\r\n");
    EXPECT_EQ(GLOBAL_dos2unix((dir + "/missing").c_str(), dst.c_str()), -1);
}

TEST(ModuleHelpers, IsWarmStartFollowsTheEngineFlag)
{
    DM_SetWarmStart(1);
    EXPECT_EQ(GLOBAL_IsWarmStart(), 1);
    DM_SetWarmStart(2);
    EXPECT_EQ(GLOBAL_IsWarmStart(), 0);
    DM_SetWarmStart(0);
    EXPECT_EQ(GLOBAL_IsWarmStart(), 0);
}

namespace {

int fake_debug_mask(ENTITY_ID id, uint32_t *mask)
{
    if (id != 5)
        return -1;
    *mask = 0x4;
    return 0;
}

}  // namespace

TEST(ModuleHelpers, DebugPrintWithoutTimeFollowsTheInstanceMask)
{
    sDM_SetDebugMaskFunc(fake_debug_mask);
    struct {
        uint32_t id, mask;
        int result;
        const char *out;
    } cases[] = {
        {5, 0, 0, "x=1\n"}, {5, 0x4, 0, "x=1\n"}, {5, 0x2, 0, ""},
        {0, 0, 0, "x=1\n"}, {0, 0x4, 0, ""},      {9, 0, -1, ""},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(GLOBAL_DmLogMsgNoTime(c.id, c.mask, "x=%d\n", 1), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out) << c.id << "/" << c.mask;
    }
    sDM_SetDebugMaskFunc(nullptr);
}
