// Tech-info of /platform/idc-board on units of their own: a configuration archive made, sent
// to an FTP server on loopback (pyftpdlib) and back, installed and loaded by the next start;
// the other archives, certificates, scripts and banners sent and fetched and their failures
// (a long case: alone, it keeps the shared unit's run short); a newer board, which takes a
// downloaded configuration only with its list of boards; and an extension board of a shelf,
// which offers no archives. The cases that share one unit are in tech_info_unit_test.cpp.
#include "tech_info_session.h"

#include "support/request_client.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tech_info;

// The unit first: the session holds on to it.
struct OwnUnit {
    TestUnit own{"techinfo"};
};

struct TechInfoOwnUnit : ::testing::Test, OwnUnit, TechInfoSession {
    pid_t server = -1;

    TechInfoOwnUnit() : TechInfoSession(own) {}
    void TearDown() override { stop_ftp_server(&server); }

    void start(const std::string &board)
    {
        unit.board(board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(connect());
    }
    void start_server()
    {
        start_ftp_server(unit, &server, &address);
        use_server();
    }
    // The configuration store in an archive, as db5.3_dump prints it.
    std::string archived_store(const std::string &archive)
    {
        const std::string dir = unit.path("/tmp/archived");
        std::string out;
        test_run({"rm", "-rf", dir}, nullptr);
        EXPECT_EQ(test_run({"mkdir", "-p", dir}, &out), 0) << out;
        EXPECT_EQ(test_run({"tar", "-xzf", archive, "-C", dir}, &out), 0) << out;
        EXPECT_EQ(test_run({"db5.3_dump", "-p", dir + "/var/db/vrexcfg.db"}, &out), 0) << out;
        return out;
    }
    // The printed value of a key of such a dump; "-" when the store has no such key.
    static std::string stored_value(const std::string &dump, const std::string &key)
    {
        const std::string line = " " + key + "\\00\n ";
        size_t at = dump.find(line);
        if (at == std::string::npos)
            return "-";
        at += line.size();
        return dump.substr(at, dump.find('\n', at) - at);
    }
};

}  // namespace

TEST_F(TechInfoOwnUnit, ConfigurationArchiveGoesToTheServerComesBackAndIsInstalled)
{
    start(test_board({}));
    start_server();
    const std::string sampling = "/diagnostics/cpu-mem-sampling-rate";
    ASSERT_EQ(set(sampling, "7"), 0);
    EXPECT_EQ(exec("create-archive configuration"), 0);
    EXPECT_EQ(get(IDC + "config-creation-status"), "succeeded");
    std::string archive = unit.path("/var/lib/qomd/qomd_cfg.tar.gz");
    EXPECT_EQ(members(archive), "var/db/vrexcfg.db\n");
    // The archive holds the values set just before it, however far behind the store's writes
    // were: a unit just started keeps its notify threads busy.
    const std::string stored = archived_store(archive);
    EXPECT_EQ(stored_value(stored, "diagnostics/cpu-mem-sampling-rate"), "\\00\\00\\00\\07") << stored;
    EXPECT_EQ(stored_value(stored, "platform/idc-board/user-name"), "tester\\00") << stored;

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

TEST_F(TechInfoOwnUnit, OtherArchivesTransfersAndTheirFailures)
{
    start(test_board({}));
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

// The unit is a board of type 8, sub-type 2: a configuration archive without the list of
// the boards it suits is not approved.
TEST_F(TechInfoOwnUnit, ANewerBoardTakesAConfigurationOnlyWithItsListOfBoards)
{
    start(test_board({{"board-type", "8"}, {"board-sub-type", "2"}}));
    start_server();
    const std::string archive = unit.path("/var/lib/qomd/qomd_cfg.tar.gz");
    std::string tree = unit.path("/srv/tree");
    unit_mkdirs(tree + "/var/db");
    unit_mkdirs(unit.path("/srv/units/u1"));
    test_write_file(tree + "/var/db/vrexcfg.db", "db\n");
    std::string made;
    ASSERT_EQ(test_run({"tar", "-czf", unit.path("/srv/units/u1/qomd_cfg.tar.gz"), "-C", tree, "var/db/vrexcfg.db"},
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
