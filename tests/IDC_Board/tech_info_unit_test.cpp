// Tech-info of /platform/idc-board on one unit of the default board, shared by the cases,
// with one FTP server on loopback (pyftpdlib) for its transfers: hostile archives and file
// names refused, a downloaded configuration checked against the board, background runs, the
// password prompt, and the commands' help and argument rules (golden transcript). Each case
// names the server it uses and puts back the names and switches it changed. The cases that
// start or restart units of their own, or take long, are in tech_info_start_test.cpp.
#include "tech_info_session.h"

#include "support/as_account.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tech_info;

struct TechInfoUnit : ::testing::Test, TechInfoSession {
    static inline std::unique_ptr<TestUnit> shared;
    static inline pid_t server = -1;
    static inline std::string server_address;

    static void SetUpTestSuite()
    {
        shared = std::make_unique<TestUnit>("techinfo");
        ASSERT_EQ(shared->up(), 0);
        start_ftp_server(*shared, &server, &server_address);
    }
    static void TearDownTestSuite()
    {
        stop_ftp_server(&server);
        shared.reset();
    }

    TechInfoUnit() : TechInfoSession(*shared) { address = server_address; }
    void SetUp() override { ASSERT_TRUE(connect()); }
    void start_server() { use_server(); }
};

}  // namespace

TEST_F(TechInfoUnit, HostileArchivesAndFileNamesAreRefused)
{
    std::string work = unit.path("/work");
    test_remove_tree(work);
    unit_mkdirs(work + "/var/db");
    test_write_file(work + "/var/db/vrexcfg.db", "x");
    test_write_file(work + "/evil", "x");
    symlink("/etc/passwd", (work + "/link").c_str());
    struct Case {
        const char *what;
        std::vector<std::string> tar;  // run in the work folder
    } cases[] = {
        {"a member climbing out", {"tar", "-czPf", "a.tgz", "var/db/vrexcfg.db", "../work/evil"}},
        {"an absolute member", {"tar", "-czPf", "a.tgz", "var/db/vrexcfg.db", work + "/evil"}},
        {"a symbolic link as the database",
         {"tar", "-czf", "a.tgz", "--transform", "s#^link$#var/db/vrexcfg.db#", "link"}},
        {"a hard link", {"tar", "-czf", "a.tgz", "--hard-dereference", "var/db/vrexcfg.db", "evil"}},
    };
    // The hard link case: a second name for the database.
    unlink((work + "/evil").c_str());
    ASSERT_EQ(link((work + "/var/db/vrexcfg.db").c_str(), (work + "/evil").c_str()), 0);
    cases[3].tar = {"tar", "-czf", "a.tgz", "var/db/vrexcfg.db", "evil"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> cmd = {"sh", "-c", "cd \"$0\" && exec \"$@\"", work};
        cmd.insert(cmd.end(), c.tar.begin(), c.tar.end());
        std::string o;
        ASSERT_EQ(test_run(cmd, &o), 0) << o;
        ASSERT_EQ(rename((work + "/a.tgz").c_str(), unit.path("/var/lib/qomd/qomd_cfg.tar.gz").c_str()), 0);
        std::string out;
        EXPECT_EQ(exec("install-archive configuration", 4, &out), -1);
        EXPECT_EQ(out, "Failed to install-archive configuration");
        EXPECT_EQ(get(IDC + "config-install-status"), "failed");
        EXPECT_EQ(access(unit.path("/var/lib/qomd/vrexcfg.db").c_str(), F_OK), -1);
    }
    EXPECT_EQ(access(unit.path("/evil").c_str(), F_OK), -1);

    // Names that would leave the tech-info folder never reach the script.
    ASSERT_EQ(set(IDC + "host-ip", "127.0.0.1"), 0);
    std::string before = calls();
    for (const char *name : {"../../etc/passwd", "..", "sub/file"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(set(IDC + "cli-script-file-name", name), 0);
        uint32_t err = 0;
        EXPECT_EQ(exec("download-archive cli-script", 4, nullptr, &err), -1);
        EXPECT_EQ(err, 3002u);
        EXPECT_EQ(get(IDC + "download-cli-script-status"), "failed");
    }
    EXPECT_EQ(calls(), before);
    EXPECT_EQ(set(IDC + "cli-script-file-name", ""), 0);
}

TEST_F(TechInfoUnit, BackgroundRunsTheNmsCommandAndThePasswordPrompt)
{
    // "&" queues the operation; its status moves when the job has run. The job marks it in
    // progress before it makes the archive: with the archive there, "succeeded" is this run's.
    const std::string archive = unit.path("/var/lib/qomd/qomd_cfg.tar.gz");
    unlink(archive.c_str());
    auto made = [&] { return access(archive.c_str(), F_OK) == 0 && get(IDC + "config-creation-status") == "succeeded"; };
    EXPECT_EQ(exec("create-archive configuration &"), 0);
    EXPECT_TRUE(test_wait_for(made));
    // The management system's integer: 1 creates the configuration archive in the background.
    ASSERT_EQ(unlink(archive.c_str()), 0);
    EXPECT_EQ(set(IDC + "command", "1"), 0);
    EXPECT_EQ(get(IDC + "command"), "0");
    EXPECT_TRUE(test_wait_for(made));
    EXPECT_EQ(set(IDC + "command", "5"), 1);

    // The password is read without echo; an empty answer gives the default back.
    client.lines = {"n3w"};
    EXPECT_EQ(exec("change-user-password"), 0);
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_BufferGet, {rq_str(IDC + "user-password"), rq_int(50), rq_out(50), rq_int(0)}, &r));
    EXPECT_STREQ(r.data.c_str(), "n3w");
    client.lines = {""};
    EXPECT_EQ(exec("change-user-password"), 0);
    ASSERT_TRUE(client.call(FID_DM_BufferGet, {rq_str(IDC + "user-password"), rq_int(50), rq_out(50), rq_int(0)}, &r));
    EXPECT_STREQ(r.data.c_str(), "quendolin");

    // Help and completion follow the session's privilege.
    std::string out;
    exec("create-archive --help", 2, &out);
    EXPECT_EQ(out.find("protection"), std::string::npos);
    exec("download-archive --help", 1, &out);
    EXPECT_EQ(out, "warning-banner       Includes the login banner texts\n");

    test_check_golden("tech-info", unit.shell("cd platform/idc-board\ncreate-archive --help\nupload-archive --help\n"
                                              "download-archive --help\ninstall-archive --help\n"
                                              "change-user-password --help\ncreate-archive configuration --help\n"
                                              "create-archive\ncreate-archive configuration now\n"));
}

TEST_F(TechInfoUnit, DownloadedConfigurationIsCheckedAgainstTheBoard)
{
    start_server();
    // The unit is a board of type 7, sub-type 1.
    const std::string list_head = "<?xml version=\"1.0\"?>\n<software_installation_management>\n";
    auto pair = [](const char *type, const char *sub) {
        return std::string("<supported><board_type>") + type + "</board_type><board_sub_type>" + sub +
               "</board_sub_type></supported>\n";
    };
    struct Case {
        const char *what;
        std::string list;  // empty: the archive has none
        const char *admin;
        uint32_t err;  // 0: the archive is approved and kept
    } cases[] = {
        {"the list names this board", list_head + pair("3", "1") + pair("7", "1") + "</software_installation_management>\n",
         "enable", 0},
        {"the same type, another sub-type", list_head + pair("7", "2") + "</software_installation_management>\n",
         "enable", 9511},
        {"an older board's archive without a list", "", "enable", 0},
        // A record without its sub-type is passed over; it approves nothing.
        {"a record without its sub-type beside this board's",
         list_head + "<supported><board_type>7</board_type></supported>\n" + pair("7", "1") +
             "</software_installation_management>\n",
         "enable", 0},
        {"a record without its sub-type alone",
         list_head + "<supported><board_type>7</board_type></supported>\n</software_installation_management>\n",
         "enable", 9511},
        {"a list that is no XML", list_head + "<supported><board_type>7</board_type", "enable", 9512},
        {"the check switched off", list_head + pair("7", "2") + "</software_installation_management>\n", "disable",
         0},
    };
    const std::string archive = unit.path("/var/lib/qomd/qomd_cfg.tar.gz");
    const std::string admin = get(IDC + "version-management-admin");
    unit_mkdirs(unit.path("/srv/units/u1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string tree = unit.path("/srv/tree");
        test_remove_tree(tree);
        unit_mkdirs(tree + "/var/db");
        unit_mkdirs(tree + "/usr/local/etc");
        test_write_file(tree + "/var/db/vrexcfg.db", "db\n");
        std::vector<std::string> tar = {"tar", "-czf", unit.path("/srv/units/u1/qomd_cfg.tar.gz"), "-C", tree,
                                        "var/db/vrexcfg.db"};
        if (!c.list.empty()) {
            test_write_file(tree + "/usr/local/etc/software_installation_management.xml", c.list);
            tar.push_back("usr/local/etc/software_installation_management.xml");
        }
        std::string o;
        ASSERT_EQ(test_run(tar, &o), 0) << o;
        ASSERT_EQ(set(IDC + "version-management-admin", c.admin), 0);
        unlink(unit.path("/tmp/download.log").c_str());

        uint32_t err = 0;
        EXPECT_EQ(exec("download-archive configuration", 4, nullptr, &err), c.err == 0 ? 0 : -1);
        EXPECT_EQ(get(IDC + "config-download-status"), c.err == 0 ? "succeeded" : "failed");
        EXPECT_EQ(access(archive.c_str(), F_OK) == 0, c.err == 0) << "a rejected archive is deleted";
        if (c.err != 0) {
            EXPECT_EQ(err, c.err);
            std::string text = test_read_file(unit.path("/tmp/download.log"));
            EXPECT_NE(text.find(c.err == 9511 ? "not approved" : "cannot be parsed"), std::string::npos) << text;
        }
    }
    {
        SCOPED_TRACE("a link another account planted as the download log is not followed");
        // A file of root's alone, which the account may not write.
        const std::string secret = unit.path("/var/lib/qomd/secret"), log = unit.path("/tmp/download.log");
        test_write_file(secret, "kept\n");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        unlink(log.c_str());
        ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
        EXPECT_EQ(test_as_account(4711, 4711, [&] { return std::to_string(symlink(secret.c_str(), log.c_str())); }), "0");
        size_t mark = unit.log().size();
        // The server's archive (the last case's) names only another board.
        ASSERT_EQ(set(IDC + "version-management-admin", "enable"), 0);
        uint32_t err = 0;
        EXPECT_EQ(exec("download-archive configuration", 4, nullptr, &err), -1);
        EXPECT_EQ(test_read_file(secret), "kept\n");
        struct stat st {};
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_NE(test_read_file(log).find("not approved"), std::string::npos);
        EXPECT_NE(unit.log().find("/tmp/download.log: a link or a file not of this unit was planted there",
                                  mark),
                  std::string::npos);
    }
    EXPECT_EQ(set(IDC + "version-management-admin", admin), 0);

    // Nothing of the check is left behind.
    std::string o;
    ASSERT_EQ(test_run({"find", unit.path("/tmp"), "-name", "*version*"}, &o), 0);
    EXPECT_EQ(o, "");
}
