// Tech-info of /platform/idc-board on a real unit: archives made and read back with the real
// tar, a transfer round trip against an FTP server on loopback (pyftpdlib), installing a
// downloaded configuration that the next start loads, hostile archives and file names
// refused, the password kept out of views and logs, background runs, and the commands'
// help and argument rules (golden transcript).
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string IDC = "/platform/idc-board/";
const std::string PASSWORD = "s3c\"r et";

struct TechInfoUnit : ::testing::Test {
    TestUnit unit{"techinfo"};
    RequestClient client;
    pid_t server = -1;
    std::string address;

    void SetUp() override
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    }
    void TearDown() override
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // An FTP server on a loopback address of this test's own, serving DIR/srv to one user;
    // the unit's script is told its port.
    void start_server()
    {
        unsigned h = unsigned(getpid()) * 2654435761u;
        address = "127." + std::to_string(10 + (h >> 8) % 200) + "." + std::to_string((h >> 16) % 250) + "." +
                  std::to_string(2 + (h >> 24) % 250);
        int port = 20000 + int(h % 20000);
        unit_mkdirs(unit.path("/srv"));
        test_write_file(unit.path("/sim/transfer"), "ftp-port " + std::to_string(port) + "\n");
        int in = -1, out = -1;
        server = test_spawn({"/usr/bin/python3", "-m", "pyftpdlib", "-i", address, "-p", std::to_string(port), "-u",
                             "tester", "-P", PASSWORD, "-d", unit.path("/srv"), "-w"},
                            {}, &in, &out, true);
        ASSERT_GT(server, 0);
        close(in);
        close(out);
        ASSERT_TRUE(test_wait_for([&] {
            std::string o;
            return test_run({"curl", "-s", "-o", "/dev/null", "ftp://" + address + ":" + std::to_string(port) + "/",
                             "-u", "tester:" + PASSWORD},
                            &o) == 0;
        }));
        ASSERT_EQ(set(IDC + "host-ip", address), 0);
        ASSERT_EQ(set(IDC + "host-path", "/units/u1"), 0);
        ASSERT_EQ(set(IDC + "user-name", "tester"), 0);
        ASSERT_EQ(set(IDC + "user-password", PASSWORD), 0);
    }

    std::string get(const std::string &path, uint32_t privilege = 5)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(1100), rq_out(1100), rq_int(0)}, &r, h) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    int set(const std::string &path, const std::string &value, uint32_t privilege = 5)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r, h))
            return -99;
        return r.retval == 0 ? 0 : int(r.dm_errno);
    }
    // Runs an idc-board command line; its result, with the printed text in *out.
    int exec(const std::string &line, uint32_t privilege = 4, std::string *out = nullptr, uint32_t *err = nullptr)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        std::string word = line.substr(0, line.find(' '));
        EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("platform/idc-board/" + word), rq_str(line)},
                                &r, h));
        if (out != nullptr) {
            out->clear();
            for (auto &[type, data] : r.intermediate)
                if (type == REPLY_PRINT)
                    *out += data;
        }
        if (err != nullptr)
            *err = r.dm_errno;
        return r.retval;
    }
    std::string members(const std::string &archive)
    {
        std::string out;
        EXPECT_EQ(test_run({"tar", "-tzf", archive}, &out), 0) << out;
        return out;
    }
    std::string calls() { return test_read_file(unit.path("/var/log/qomd_cfg.log")); }
};

}  // namespace

TEST_F(TechInfoUnit, ConfigurationArchiveGoesToTheServerComesBackAndIsInstalled)
{
    start_server();
    const std::string sampling = "/diagnostics/cpu-mem-sampling-rate";
    ASSERT_EQ(set(sampling, "7"), 0);
    EXPECT_EQ(exec("create-archive configuration"), 0);
    EXPECT_EQ(get(IDC + "config-creation-status"), "succeeded");
    std::string archive = unit.path("/var/lib/qomd/qomd_cfg.tar.gz");
    EXPECT_EQ(members(archive), "var/db/vrexcfg.db\n");

    EXPECT_EQ(exec("upload-archive configuration"), 0);
    EXPECT_EQ(get(IDC + "config-upload-status"), "succeeded");
    std::string sent = test_read_file(unit.path("/srv/units/u1/qomd_cfg.tar.gz"));
    EXPECT_EQ(sent, test_read_file(archive));

    // The unit moves on; the archive comes back from the server and is installed.
    ASSERT_EQ(set(sampling, "9"), 0);
    ASSERT_EQ(unlink(archive.c_str()), 0);
    EXPECT_EQ(exec("download-archive configuration"), 0);
    EXPECT_EQ(get(IDC + "config-download-status"), "succeeded");
    EXPECT_EQ(test_read_file(archive), sent);
    std::string out;
    EXPECT_EQ(exec("install-archive configuration", 4, &out), 0);
    EXPECT_EQ(get(IDC + "config-install-status"), "succeeded");
    EXPECT_EQ(get("/platform/system-reset-required"), "raised");
    EXPECT_EQ(get(sampling), "9");  // the running value stays until the next start
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up(), 0);
    client.close();
    ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    EXPECT_EQ(get(sampling), "7");

    // The password is shown and logged as "*****" only, and stays in the store.
    EXPECT_EQ(get(IDC + "user-password"), "*****");
    std::string log = calls();
    EXPECT_NE(log.find("upload_archive " + address + " /units/u1 tester ***** qomd_cfg.tar.gz qomd_cfg.tar.gz 0"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(PASSWORD), std::string::npos);
    EXPECT_EQ(unit.log().find(PASSWORD), std::string::npos);
    EXPECT_EQ(exec("upload-archive configuration"), 0);
}

TEST_F(TechInfoUnit, OtherArchivesTransfersAndTheirFailures)
{
    start_server();
    // Unit information, the event log and, for a tech session only, the protection archive.
    EXPECT_EQ(exec("create-archive unit-info"), 0);
    EXPECT_EQ(get(IDC + "unit-info-creation-status"), "succeeded");
    EXPECT_NE(members(unit.path("/var/lib/qomd/qomd_unit_info.tar.gz")).find("var/log/config_unit_info.log"),
              std::string::npos);
    EXPECT_EQ(exec("upload-archive unit-info"), 0);
    EXPECT_EQ(get(IDC + "unit-info-upload-status"), "succeeded");
    EXPECT_EQ(exec("create-archive protection", 5), -1);
    EXPECT_EQ(exec("create-archive protection", 4), 0);
    EXPECT_EQ(members(unit.path("/var/lib/qomd/qomd_sync.tar.gz")), "var/db/vrexcfg.db\n");
    size_t mark = unit.log().size();
    EXPECT_EQ(exec("upload-archive protection", 5), -1);
    EXPECT_NE(unit.log().substr(mark).find("Illegal option protection"), std::string::npos);

    // A certificate is checked by openssl before it is installed; a CSR file is only fetched.
    std::string key = unit.path("/srv/k.pem"), cert = unit.path("/srv/units/u1/unit.pem");
    std::string o;
    ASSERT_EQ(test_run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=unit"},
                       &o),
              0)
        << o;
    ASSERT_EQ(set(IDC + "security-file-name", "unit.pem"), 0);
    EXPECT_EQ(exec("download-archive security-file"), 0);
    EXPECT_EQ(get(IDC + "download-security-status"), "succeeded");
    EXPECT_EQ(test_read_file(unit.path("/etc/qomd/certs/target.pem")), test_read_file(cert));
    test_write_file(unit.path("/srv/units/u1/junk.pem"), "not a certificate\n");
    ASSERT_EQ(set(IDC + "security-file-name", "junk.pem"), 0);
    uint32_t err = 0;
    EXPECT_EQ(exec("download-archive security-file", 4, nullptr, &err), -1);
    EXPECT_EQ(err, 3003u);
    EXPECT_EQ(get(IDC + "download-security-status"), "failed");
    EXPECT_EQ(test_read_file(unit.path("/etc/qomd/certs/target.pem")), test_read_file(cert));
    ASSERT_EQ(set(IDC + "security-file-type", "target-csr-file"), 0);
    EXPECT_EQ(exec("download-archive security-file"), 0);
    EXPECT_EQ(get(IDC + "download-security-status"), "succeeded");

    // A CLI script comes with plain line ends; the banner becomes the login banner.
    test_write_file(unit.path("/srv/units/u1/script.cli"), "cli-ver\r\n\tls\r\n\x1a");
    EXPECT_EQ(exec("download-archive cli-script", 4, nullptr, &err), -1);
    EXPECT_EQ(err, 3008u);  // no name yet: nothing runs, the status stays
    EXPECT_EQ(get(IDC + "download-cli-script-status"), "ready");
    ASSERT_EQ(set(IDC + "cli-script-file-name", "script.cli"), 0);
    EXPECT_EQ(exec("download-archive cli-script"), 0);
    EXPECT_EQ(test_read_file(unit.path("/var/lib/qomd/cli_script")), "cli-ver\n ls\n");
    test_write_file(unit.path("/srv/units/u1/motd"), "Authorised use only\n");
    ASSERT_EQ(set(IDC + "warning-banner-file-name", "motd"), 0);
    EXPECT_EQ(exec("download-archive warning-banner"), 0);
    EXPECT_EQ(test_read_file(unit.path("/etc/motd")), "Authorised use only\n");

    // A public key goes up under the unit's own management address.
    EXPECT_EQ(exec("upload-archive public-key"), 0);
    EXPECT_EQ(get(IDC + "upload-pub-key-status"), "succeeded");
    EXPECT_NE(test_read_file(unit.path("/srv/units/u1/192.168.1.1_pub_key")), "");

    // A server that refuses the login fails the transfer.
    ASSERT_EQ(set(IDC + "user-password", "wrong"), 0);
    EXPECT_EQ(exec("upload-archive configuration", 4, nullptr, &err), -1);
    EXPECT_EQ(err, 3001u);
    EXPECT_EQ(get(IDC + "config-upload-status"), "failed");
    EXPECT_EQ(exec("download-archive configuration", 4, nullptr, &err), -1);
    EXPECT_EQ(err, 3002u);
    EXPECT_EQ(get(IDC + "config-download-status"), "failed");
}

TEST_F(TechInfoUnit, HostileArchivesAndFileNamesAreRefused)
{
    std::string work = unit.path("/work");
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
}

TEST_F(TechInfoUnit, BackgroundRunsTheNmsCommandAndThePasswordPrompt)
{
    // "&" queues the operation; its status moves when the job has run.
    EXPECT_EQ(exec("create-archive configuration &"), 0);
    EXPECT_TRUE(test_wait_for([&] { return get(IDC + "config-creation-status") == "succeeded"; }));
    // The management system's integer: 1 creates the configuration archive in the background.
    ASSERT_EQ(unlink(unit.path("/var/lib/qomd/qomd_cfg.tar.gz").c_str()), 0);
    EXPECT_EQ(set(IDC + "command", "1"), 0);
    EXPECT_EQ(get(IDC + "command"), "0");
    EXPECT_TRUE(test_wait_for([&] { return access(unit.path("/var/lib/qomd/qomd_cfg.tar.gz").c_str(), F_OK) == 0; }));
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

TEST(TechInfoShelf, AnExtensionBoardOffersNoArchivesAndIgnoresTheNmsCommand)
{
    TestUnit unit{"techinfo-ext"};
    std::string board = test_read_file(test_source_dir() + "/sim/board");
    size_t at = board.find("\nslotid ");
    ASSERT_NE(at, std::string::npos);
    unit_mkdirs(unit.path("/sim"));
    test_write_file(unit.path("/sim/board"), board.substr(0, at) + "\nslotid 20\n");  // slot 3
    ASSERT_EQ(unit.up(), 0);
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    RequestReply r;
    RequestHeader admin;
    admin.privilege = 3;
    for (const char *word : {"create-archive", "install-archive", "upload-archive", "download-archive",
                             "change-user-password"}) {
        std::string line = std::string(word) + " configuration";
        ASSERT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(IDC + word), rq_str(line)}, &r, admin));
        EXPECT_EQ(r.retval, -1) << word;
        EXPECT_EQ(r.dm_errno, 22u) << word;
    }
    RequestHeader h;
    h.privilege = 5;
    ASSERT_TRUE(client.call(FID_DM_SetParam, {rq_str(IDC + "host-ip"), rq_int(0), rq_str("10.0.0.1"), rq_int(0)}, &r, h));
    EXPECT_EQ(r.dm_errno, 22u);
    ASSERT_TRUE(client.call(FID_DM_SetParam, {rq_str(IDC + "command"), rq_int(0), rq_str("1"), rq_int(0)}, &r, h));
    EXPECT_EQ(r.retval, 0);
    usleep(300000);
    EXPECT_EQ(test_read_file(unit.path("/var/log/qomd_cfg.log")).find("create_conf_archive"), std::string::npos);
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
    // A newer board must have the list.
    ASSERT_EQ(unit.down(), 0);
    unit.board(test_board({{"board-type", "8"}, {"board-sub-type", "2"}}));
    ASSERT_EQ(unit.up(), 0);
    client.close();
    ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    std::string made;
    ASSERT_EQ(test_run({"tar", "-czf", unit.path("/srv/units/u1/qomd_cfg.tar.gz"), "-C", unit.path("/srv/tree"),
                        "var/db/vrexcfg.db"},
                       &made),
              0)
        << made;
    uint32_t err = 0;
    EXPECT_EQ(exec("download-archive configuration", 4, nullptr, &err), -1);
    EXPECT_EQ(err, 9511u);
    EXPECT_NE(access(archive.c_str(), F_OK), 0);

    // Nothing of the check is left behind.
    std::string o;
    ASSERT_EQ(test_run({"find", unit.path("/tmp"), "-name", "*version*"}, &o), 0);
    EXPECT_EQ(o, "");
}
