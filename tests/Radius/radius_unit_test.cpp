// RADIUS settings on a real unit: "/etc/radius/radius.conf" follows the server settings,
// privately and replaced whole; the secret is masked, cut to 64 characters and refused
// where it would break the file's lines; a restart writes the file from the stored values;
// an extension board of a shelf writes nothing. The file's reader takes what the PAM
// module would.
#include "Radius/Radius.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::string RADIUS = "/management/mng-services/radius/";

struct RadiusUnit : ::testing::Test {
    TestUnit unit{"radius"};
    UnitParams p;

    void start(int slotid = 31)
    {
        std::string board = test_read_file(test_source_dir() + "/sim/board");
        size_t at = board.find("\nslotid ");
        ASSERT_NE(at, std::string::npos);
        board = board.substr(0, at) + "\nslotid " + std::to_string(slotid) + "\n";
        unit.board(board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string conf() { return test_read_file(unit.path("/etc/radius/radius.conf")); }
    // The names in the file's folder.
    std::string folder()
    {
        std::string names;
        DIR *d = opendir(unit.path("/etc/radius").c_str());
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
            if (e->d_name[0] != '.')
                names += std::string(e->d_name) + " ";
        if (d != nullptr)
            closedir(d);
        return names;
    }
};

TEST_F(RadiusUnit, TheFileFollowsTheServerSettingsPrivatelyAndWhole)
{
    start();
    EXPECT_EQ(conf(), "vendor-id 31926\nserver 0.0.0.0 1812 NA 3 5\n");
    ASSERT_TRUE(p.set(RADIUS + "server-ip-address", "10.0.0.5", 3));
    std::string secret64(64, 's');
    ASSERT_TRUE(p.set(RADIUS + "server-shared-secret", secret64 + "X", 3));
    ASSERT_TRUE(p.set(RADIUS + "server-port", "1815", 3));
    ASSERT_TRUE(p.set(RADIUS + "server-request-attempts", "4", 3));
    ASSERT_TRUE(p.set(RADIUS + "server-timeout", "7", 3));
    EXPECT_EQ(conf(), "vendor-id 31926\nserver 10.0.0.5 1815 " + secret64 + " 4 7\n");
    struct stat st = {};
    ASSERT_EQ(stat(unit.path("/etc/radius/radius.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folder(), "radius.conf ");
    // Nobody reads the secret back, not even in the log.
    EXPECT_EQ(p.get(RADIUS + "server-shared-secret", 5), "********");
    EXPECT_EQ(unit.log().find(secret64), std::string::npos);
    // Secrets that would split or end the file's line are refused; the file stays.
    const char *const refused[] = {"two words", "tab\there", "hash#mark", "new\nline", ""};
    for (const char *s : refused)
        EXPECT_FALSE(p.set(RADIUS + "server-shared-secret", s, 3)) << s;
    EXPECT_EQ(conf(), "vendor-id 31926\nserver 10.0.0.5 1815 " + secret64 + " 4 7\n");

    // A restart writes the file again from what was stored.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unlink(unit.path("/etc/radius/radius.conf").c_str()), 0);
    start();
    EXPECT_EQ(conf(), "vendor-id 31926\nserver 10.0.0.5 1815 " + secret64 + " 4 7\n");
}

TEST_F(RadiusUnit, AnExtensionBoardIsDisabledAndWritesNoFile)
{
    start(20);  // slot 3 of a shelf
    EXPECT_EQ(p.get(RADIUS + "radius-admin"), "disable");
    EXPECT_EQ(conf(), "");
    EXPECT_EQ(folder(), "");
}

// The reader, on files a user or an older release may have left.
TEST(RadiusFile, ReadsCommentsVendorAndServersUpToTheFirstLineItCannotTake)
{
    std::string root = unit_root();
    unit_mkdirs(root + "/etc/radius");
    struct Case {
        const char *text;
        int vendor, servers, last_port;
    } cases[] = {
        {"# comment\n\n   vendor-id 7\nserver 10.0.0.1 1812 key 3 5\n", 7, 1, 1812},
        {"vendor-id 7\nserver 10.0.0.1 1812 key 3 5\nsecret 1\nserver 10.0.0.2 1813 key 3 5\n", 7, 1, 1812},
        {"server 10.0.0.1 65535 key 3 5\nserver 10.0.0.2 1813 key 3 5\n", 0, 1, 65535},
        {"server 10.0.0.1 0 key 3 5\nserver 10.0.0.2 1813 key 3 5\n", 0, 1, 0},
        {"server 10.0.0.1 1812 key 3 5\n\tserver 10.0.0.2 1813 key 3 5\n", 0, 2, 1813},
        {"server 10.0.300.1 1812 key 3 5\nserver 10.0.0.2 1813 key 3 5\n", 0, 1, 1812},
    };
    for (const Case &c : cases) {
        test_write_file(root + "/etc/radius/radius.conf", c.text);
        radius_config r;
        ASSERT_EQ(RADIUS_read_config(&r), 0) << c.text;
        EXPECT_EQ(r.vendor_id, c.vendor) << c.text;
        ASSERT_EQ(r.count, c.servers) << c.text;
        EXPECT_EQ(r.servers[r.count - 1].port, c.last_port) << c.text;
    }
    // What the writer writes reads back as it was.
    radius_config w = {};
    w.vendor_id = 31926;
    w.count = 1;
    w.servers[0] = {htonl(0x0a000005), 1812, "secret", 3, 5};
    ASSERT_EQ(RADIUS_write_config(&w), 0);
    radius_config r;
    ASSERT_EQ(RADIUS_read_config(&r), 0);
    EXPECT_EQ(r.servers[0].address, htonl(0x0a000005));
    EXPECT_STREQ(r.servers[0].secret, "secret");
    // The same settings again replace nothing; a change, or a file no longer private, is
    // written anew.
    const std::string file = root + "/etc/radius/radius.conf";
    auto inode = [&] {
        struct stat st = {};
        return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ino_t first = inode();
    ASSERT_EQ(RADIUS_write_config(&w), 0);
    EXPECT_EQ(inode(), first);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(RADIUS_write_config(&w), 0);
    struct stat st = {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    w.servers[0].port = 1813;
    ASSERT_EQ(RADIUS_write_config(&w), 0);
    ASSERT_EQ(RADIUS_read_config(&r), 0);
    EXPECT_EQ(r.servers[0].port, 1813);
    unlink((root + "/etc/radius/radius.conf").c_str());
    EXPECT_EQ(RADIUS_read_config(&r), -1);
}

}  // namespace
