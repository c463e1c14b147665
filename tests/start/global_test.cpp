// The helpers the application modules share.
#include "start/global.h"

#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The result is the index of the matching word, or -1. Case counts, a null word matches nothing,
// and the count bounds the search: with 0 even a listed word is not found.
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
    // A blank, a percent sign, a slash, either quote, a backslash, a tab or a byte above 0x7F
    // makes a name unprintable here, as does an empty or null name.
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
    // Covers three changes at once: the tab becomes a blank, each carriage return goes and the
    // 0x1A byte is dropped, which leaves two lines ending in plain newlines.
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

// Plays the engine's mask lookup: instance 5 has mask 0x4, and every other id fails without
// touching the output.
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
    // Mask 0 needs no matching bit; otherwise one must be shared, so for instance 5 mask 0x4
    // prints and 0x2 stays silent, both with result 0. A failed lookup gives -1 even for mask 0,
    // as id 9 shows. Id 0 gives 0 although fake_debug_mask would refuse it.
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

TEST(ModuleHelpers, ViewersOfCountersHexAndPercentages)
{
    char text[32];
    // The high word comes first: {1, 0} is 1 * 2^32 + 0 = 4294967296.
    uint32_t words[2] = {1, 0};
    EXPECT_EQ(GLOBAL_int64_viewer(TO_STR, text, words, sizeof text, 1, nullptr), 0);
    EXPECT_STREQ(text, "4294967296");
    uint32_t big[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(GLOBAL_counter64_viewer(TO_STR, text, big, sizeof text, 1, nullptr), 0);
    EXPECT_STREQ(text, "18446744073709551615");
    EXPECT_EQ(GLOBAL_counter64_viewer(TO_INT, text, words, sizeof text, 1, nullptr), 0);
    EXPECT_EQ(words[0], 1u);  // read-only: nothing changes

    // A refused text must leave the value at its starting 7. The prefix 0x is optional and leading
    // blanks are skipped, but the prefix alone or a stray letter fails.
    struct {
        const char *text;
        int result;
        uint32_t value;
    } hex[] = {{"1f", 0, 31}, {"0x1F", 0, 31}, {"  0xff", 0, 255}, {"1g", -1, 7}, {"", -1, 7}, {"0x", -1, 7}};
    for (auto &h : hex) {
        uint32_t v = 7;
        char t[16];
        snprintf(t, sizeof t, "%s", h.text);
        EXPECT_EQ(GLOBAL_hex_viewer(TO_INT, t, &v, sizeof t, 1, nullptr), h.result) << h.text;
        EXPECT_EQ(v, h.value) << h.text;
    }
    uint32_t v = 0xabc;
    EXPECT_EQ(GLOBAL_hex_viewer(TO_STR, text, &v, sizeof text, 1, nullptr), 0);
    EXPECT_STREQ(text, "0xabc");

    // The percent sign must follow the digits directly; what comes after it is ignored, so 42%abc
    // gives 42. A refused text leaves the starting 9.
    struct {
        const char *text;
        int result;
        int32_t value;
    } pct[] = {{"42%", 0, 42}, {"42%abc", 0, 42}, {"-3%", 0, -3}, {"42", -1, 9}, {"42 %", -1, 9}, {"%", -1, 9}};
    for (auto &p : pct) {
        int32_t n = 9;
        char t[16];
        snprintf(t, sizeof t, "%s", p.text);
        EXPECT_EQ(GLOBAL_percentage_num_viewer(TO_INT, t, &n, sizeof t, 1, nullptr), p.result) << p.text;
        EXPECT_EQ(n, p.value) << p.text;
    }
    int32_t n = 75;
    EXPECT_EQ(GLOBAL_percentage_num_viewer(TO_STR, text, &n, sizeof text, 1, nullptr), 0);
    EXPECT_STREQ(text, "75%");
}

TEST(ModuleHelpers, HelpTableHasTwoColumns)
{
    const char *words[] = {"keep-ip-config", "<cr>"};
    const char *help[] = {"keep the management address", "run"};
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DM_SetClientSocket(sv[0]);
    EXPECT_EQ(GLOBAL_command_help(words, help, 2), 0);
    EXPECT_EQ(GLOBAL_command_help(words, help, 0), 0);
    DM_SetClientSocket(0);
    // Closing the writing end makes read() return 0 after the buffered bytes; with it open the
    // loop below would block.
    close(sv[0]);
    std::string all, text;
    char buf[1024];
    ssize_t r;
    while ((r = read(sv[1], buf, sizeof buf)) > 0)
        all.append(buf, size_t(r));
    close(sv[1]);
    // Each message is a 48-byte header followed by its text. Bytes 12 to 15 hold the text length,
    // high byte first, so the next header starts 48 + len further on.
    for (size_t at = 0; at + 48 <= all.size();) {
        uint32_t len = (uint8_t(all[at + 12]) << 24) | (uint8_t(all[at + 13]) << 16) | (uint8_t(all[at + 14]) << 8) |
                       uint8_t(all[at + 15]);
        text += all.substr(at + 48, len);
        at += 48 + len;
    }
    // The second column starts after 21 characters: 14 plus 7 blanks for the long word, 4 plus 17
    // for the short one. The call with count 0 added nothing.
    EXPECT_EQ(text, "keep-ip-config       keep the management address\n"
                    "<cr>                 run\n");
}

TEST(ModuleHelpers, EntityStateTestsReadAtPrivilege4)
{
    ASSERT_EQ(sDM_InitEntityTables(), 0);
    ASSERT_EQ(sDM_InitObjPool(), 0);
    ASSERT_EQ(sDM_InitSessionPool(), 0);
    ASSERT_EQ(sDM_CreateRoot(), 0);
    sDM_InitEntityLife();
    ASSERT_EQ(DM_CreateEntity("dev", "d", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID id = ENTITY_ID(DM_CreateInstance("dev", 0, 0));
    ASSERT_GT(int(id), 0);
    DM_SetSessionPrivilege(VIEWER_USER_LVL);  // may not read the internal "entity-state"
    EXPECT_EQ(GLOBAL_IsEntityReady(id), 0);
    EXPECT_EQ(GLOBAL_IsEntityInInit(id), 0);
    DM_SetPrivilege(4);
    // State 1 means in initialisation and 2, set further down, means ready; before either is set
    // both helpers give 0. The write itself needs the raised privilege.
    ASSERT_EQ(DM_IntSetByName(id, "entity-state", 1, 1, DO_MEM), 0);
    DM_SetSessionPrivilege(VIEWER_USER_LVL);
    EXPECT_EQ(GLOBAL_IsEntityInInit(id), 1);
    // The helper reads a parameter this level may not read, so it must raise the privilege itself
    // and put the caller's level back afterwards.
    EXPECT_EQ(DM_GetCurrentPrivilege(), VIEWER_USER_LVL);
    DM_SetPrivilege(4);
    ASSERT_EQ(DM_IntSetByName(id, "entity-state", 1, 2, DO_MEM), 0);
    EXPECT_EQ(GLOBAL_IsEntityReady(id), 1);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(GLOBAL_IsEntityReady(4999), -1);
    EXPECT_NE(test_unit_log_since(mark).find("function returned unexpected value- file:global, line:"),
              std::string::npos);
}
