// The trap-manager, user, version and slot status pages as a web or NMS back end reads them
// on one stand-alone unit: through build/sim/xmlreq, every reply document through xmllint.
#include "support/rm_peer.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A page's rows: per row, the value of each cell's first param ("<none>" without one).
std::vector<std::vector<std::string>> cells(const std::string &doc)
{
    static const std::regex row_re("<row num=\"([0-9]+)\">(.*?)</row>");
    static const std::regex cell_re("<cell num=\"[0-9]+\">(.*?)</cell>");
    static const std::regex value_re("<param [^>]*value=\"([^\"]*)\"");
    std::vector<std::vector<std::string>> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        EXPECT_EQ(std::stoul((*r)[1]), rows.size());
        std::string body = (*r)[2];
        std::vector<std::string> row;
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[1];
            std::smatch v;
            row.push_back(std::regex_search(inner, v, value_re) ? v.str(1) : "<none>");
        }
        rows.push_back(row);
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::map<std::string, std::string>> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

struct StatusBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // A row command on a table whose request row holds these cells ("name=value", "name=" null).
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, cells), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
    XmlAnswer get(const std::string &table, int privilege)
    {
        XmlAnswer a = xml_request(unit, ".xmlget -table " + table, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
};

struct XmlStatusPages : SharedUnit<XmlStatusPages, StatusBase> {
    static constexpr const char *TAG = "xmlstatus";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

// The accounts as their owner lists them, internal ones only to an internal session, none to
// a session that may not list users; the logout age follows the unit's clock.
TEST_F(XmlStatusPages, UsersTableFollowsTheSessionPrivilege)
{
    int rc = -1;
    std::string out = unit.shell("cd /management/mng-services/users\n"
                                 "add-user-internal bob operator Qx7#pw-bob 90 2099-01-02\n"
                                 "add-user-internal carol tech Qx7#pw-carol 0\n",
                                 &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_FALSE(has(get("USERS_TABLE", 0).doc, "<table")) << "a viewer sees no accounts";
    const Rows listed = {{"bob", "Operator", "90 days", " 02-Jan-2099", "Today"},
                         {"carol", "Tech", "No aging", " Never", "Today"}};
    XmlAnswer admin = get("USERS_TABLE", 2);
    EXPECT_TRUE(has(admin.doc, "<table type=\"USERS_TABLE\" text=\"Users\"><header><col num=\"0\" text=\"User Name\">"))
        << admin.doc;
    EXPECT_EQ(cells(admin.doc), listed);
    Rows internal = cells(get("USERS_TABLE", 4).doc);
    ASSERT_EQ(internal.size(), 3u);
    EXPECT_EQ(internal[2][0], "root");
    EXPECT_EQ(internal[2][1], "Internal");
    // Thirty hours on, then three days on.
    for (const auto &[ahead, text] : {std::pair<const char *, const char *>{"108000", "Yesterday"}, {"259300", "3 days ago"}}) {
        test_write_file(unit.path("/sim/clock"), std::string(ahead) + "\n");
        Rows later = cells(get("USERS_TABLE", 2).doc);
        ASSERT_EQ(later.size(), 2u);
        EXPECT_EQ(later[0][4], text);
    }
    std::remove(unit.path("/sim/clock").c_str());
    EXPECT_FALSE(has(log(), "Qx7#pw")) << "a password was logged";
    unit.shell("cd /management/mng-services/users\ndelete-user bob\ndelete-user carol\n", nullptr, "yes\nyes\n");
}

// The accounts as rows in key order (shorter names first), created and deleted by the row
// commands with the session's rights, the password never shown or logged.
TEST_F(XmlStatusPages, UsersTableWalksCreatesAndDeletes)
{
    const std::string table = "genEquipSecurityUsersTable", name = "genEquipSecurityUsersName";
    int rc = -1;
    std::string made = unit.shell("cd /management/mng-services/users\n"
                                  "add-user-internal bob operator Qx7#pw-bob 90\n"
                                  "add-user-internal al viewer Qx7#pw-alice 0\n"
                                  "add-user-internal carol tech Qx7#pw-carol 0\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << made;
    auto next = [&](const std::string &from) {
        auto rows = reply_rows(row(".xmlgetnextrow", table, {name + "=" + from}).doc);
        return rows.size() == 1 ? rows[0][name] : "<" + std::to_string(rows.size()) + " rows>";
    };
    const std::pair<const char *, const char *> walk[] = {
        {"", "al"}, {"al", "bob"}, {"bob", "carol"}, {"carol", "al"}, {"b", "al"}, {"zz", "bob"}};
    for (const auto &[from, to] : walk)
        EXPECT_EQ(next(from), to) << "after \"" << from << "\"";
    EXPECT_EQ(reply_rows(row(".xmlgettable", table, {name + "="}).doc).size(), 3u) << "root stays hidden";
    auto bob = reply_rows(row(".xmlgetrow", table, {name + "=bob"}).doc);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(bob[0]["genEquipSecurityUsersPasswd"], "********");
    EXPECT_EQ(bob[0]["genEquipSecurityUsersPriviledge"], "1");
    EXPECT_EQ(bob[0]["genEquipSecurityUsersPasswdAging"], "90");
    EXPECT_EQ(bob[0]["genEquipSecurityUsersRowStatus"], "1");
    auto nobody = reply_rows(row(".xmlgetrow", table, {name + "=nobody"}).doc);
    ASSERT_EQ(nobody.size(), 1u);
    EXPECT_EQ(nobody[0], (std::map<std::string, std::string>{{name, "nobody"},
                                                              {"genEquipSecurityUsersPasswd", "********"},
                                                              {"genEquipSecurityUsersPriviledge", "<null>"},
                                                              {"genEquipSecurityUsersPasswdAging", "<null>"},
                                                              {"genEquipSecurityUsersExprDate", "<null>"},
                                                              {"genEquipSecurityUsersLastLogin", "<null>"},
                                                              {"genEquipSecurityUsersRowStatus", "<null>"}}));
    EXPECT_TRUE(reply_rows(row(".xmlgetrow", table, {name + "=root"}).doc)[0]["genEquipSecurityUsersPriviledge"] ==
                "<null>")
        << "an internal account is not read below its level";
    EXPECT_EQ(reply_rows(row(".xmlgetrow", table, {name + "=root"}, 4).doc)[0]["genEquipSecurityUsersPriviledge"], "4");

    // Creation: by a session that may add accounts (not an operator), never of an internal one.
    const std::vector<std::string> dave = {name + "=dave", "genEquipSecurityUsersPasswd=Qx7#pw-dave",
                                           "genEquipSecurityUsersPriviledge=1", "genEquipSecurityUsersPasswdAging=30"};
    EXPECT_EQ(row(".xmlcreaterow", table, dave, 1).result, -1);
    std::vector<std::string> internal = dave;
    internal[2] = "genEquipSecurityUsersPriviledge=4";
    EXPECT_EQ(row(".xmlcreaterow", table, internal, 3).result, -1);
    std::string shown = unit.shell("cd /management/mng-services/users\nshow-users\n");
    EXPECT_FALSE(has(shown, "dave")) << shown;
    EXPECT_EQ(row(".xmlcreaterow", table, dave, 3).result, 0);
    // An expiry of day 1 is 1970-01-02, which the account tools refuse as past.
    XmlAnswer erin = row(".xmlcreaterow", table,
                         {name + "=erin", "genEquipSecurityUsersPasswd=Qx7#pw-erin", "genEquipSecurityUsersExprDate=1"}, 3);
    EXPECT_NE(erin.result, 0);
    EXPECT_TRUE(has(erin.printed, "past expired date")) << erin.printed;
    shown = unit.shell("cd /management/mng-services/users\nshow-users\n");
    EXPECT_TRUE(has(shown, "dave") && !has(shown, "erin")) << shown;
    auto created = reply_rows(row(".xmlgetrow", table, {name + "=dave"}).doc);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["genEquipSecurityUsersPriviledge"], "1");
    EXPECT_EQ(created[0]["genEquipSecurityUsersPasswdAging"], "30");

    // Deletion by the account's name only; every change of the table is refused.
    EXPECT_EQ(row(".xmldeleterow", table, {"genEquipSecurityUsersPasswd=dave"}, 3).result, -1);
    EXPECT_EQ(row(".xmlsetrow", table, {name + "=dave", "genEquipSecurityUsersPasswdAging=5"}, 3).result, -1);
    for (const char *gone : {"dave", "al", "bob", "carol"})
        EXPECT_EQ(row(".xmldeleterow", table, {name + "=" + gone}, 3).result, 0) << gone;
    shown = unit.shell("cd /management/mng-services/users\nshow-users\n");
    EXPECT_FALSE(has(shown, "dave") || has(shown, "carol")) << shown;
    EXPECT_FALSE(has(log(), "Qx7#pw")) << "a password was logged";
}

// The unit's installed packages as its software module shows them, the outdoor unit's
// version records and the four trap managers with their community hidden.
TEST_F(XmlStatusPages, VersionAndTrapManagerPages)
{
    Rows idu = cells(get("VERSIONS_IDU_TABLE", 1).doc);
    ASSERT_FALSE(idu.empty());
    std::string shown = unit.shell("cd /management/mng-services/mng-software\nshow\n");
    for (const auto &row : idu) {
        ASSERT_EQ(row.size(), 10u);
        EXPECT_TRUE(has(shown, row[0]) && has(shown, row[2])) << row[0] << " " << row[2] << "\n" << shown;
    }
    Rows rfu = cells(get("VERSIONS_RFU_TABLE", 1).doc);
    EXPECT_EQ(rfu.size(), 8u);
    for (const auto &row : rfu)
        EXPECT_EQ(row.size(), 3u);
    XmlAnswer traps = get("TRAP_MANAGERS_TABLE", 1);
    Rows managers = cells(traps.doc);
    ASSERT_EQ(managers.size(), 4u) << traps.doc;
    for (const auto &row : managers) {
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(row[4], "*****");
    }
    EXPECT_TRUE(has(traps.doc, "trap-port[4]")) << traps.doc;
}

// The package table holds the page's packages in record order, walks round from the last
// row to the first and refuses rows past the records and every change.
TEST_F(XmlStatusPages, PackageVersionsTableWalksTheRecords)
{
    const std::string table = "genEquipMngSwIDUVersionsTable", counter = "genEquipMngSwIDUVersionsCounter";
    Rows page = cells(get("VERSIONS_IDU_TABLE", 1).doc);
    auto all = reply_rows(row(".xmlgettable", table, {counter + "="}).doc);
    ASSERT_EQ(all.size(), page.size());
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i][counter], std::to_string(i + 1));
        EXPECT_EQ(all[i]["genEquipMngSwIDUVersionsPackageName"], page[i][0]);
        EXPECT_EQ(all[i]["genEquipMngSwIDUVersionsRunningVersion"], page[i][2]);
        EXPECT_EQ(all[i]["genEquipMngSwIDUVersionsDowngradePackage"], page[i][5]);
        EXPECT_EQ(all[i].size(), 7u);
    }
    // The records past the packages are empty: no row. The software module keeps 32.
    const std::string past = std::to_string(all.size());
    EXPECT_TRUE(reply_rows(row(".xmlgetnextrow", table, {counter + "=" + past}).doc).empty());
    auto next = reply_rows(row(".xmlgetnextrow", table, {counter + "=32"}).doc);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][counter], "1");
    EXPECT_EQ(row(".xmlgetrow", table, {counter + "=33"}).result, -1);
    for (const char *command : {".xmlsetrow", ".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(row(command, table, {counter + "=1", "genEquipMngSwIDUVersionsPackageName=x"}).result, -1) << command;
}

// The timers belong to a shelf's main unit: every operation fails on a stand-alone unit.
TEST_F(XmlStatusPages, TimerTableRefusesAStandAloneUnit)
{
    const std::string table = "genEquipMngSwTimerTable", slot = "genEquipMngSwTimerSlotNumber";
    for (const char *command : {".xmlgetrow", ".xmlsetrow"})
        EXPECT_EQ(row(command, table, {slot + "=1", "genEquipMngSwTimerTimerAbort=1"}).result, -1) << command;
    for (const char *command : {".xmlgetnextrow", ".xmlgettable"})
        EXPECT_TRUE(reply_rows(row(command, table, {slot + "=1"}).doc).empty()) << command;
}

int shelf(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_source_dir() + "/sim/shelf"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out, {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"});
    EXPECT_EQ(rc, 0) << "sim/shelf " << args[0] << ": " << out;
    return rc;
}

// A row command at privilege 2 on a slot's unit, through xmlreq's one line.
XmlAnswer slot_row(const std::string &dir, int slot, const std::string &command, const std::string &table,
                   const std::vector<std::string> &cells)
{
    std::string xml = "<TABLE><ROW>";
    for (const std::string &c : cells) {
        size_t eq = c.find('=');
        xml += "<CELL><PARAM name='" + c.substr(0, eq) + "' isnull='0'><![CDATA[" + c.substr(eq + 1) + "]]></PARAM></CELL>";
    }
    std::vector<XmlAnswer> a = xml_requests_at(dir + "/slot" + std::to_string(slot),
                                               {command + " -table " + table + " -xmlstring \"" + xml + "</ROW></TABLE>\""}, 2);
    return a.empty() ? XmlAnswer{} : a[0];
}

std::string slot_page(const std::string &dir, int slot, const std::string &table)
{
    std::string out;
    EXPECT_EQ(test_run({test_build_dir() + "/sim/xmlreq", "-p", "3", dir + "/slot" + std::to_string(slot),
                        ".xmlget -table " + table},
                       &out),
              0)
        << out;
    std::string doc = out.substr(0, out.find("</message>") + 10);
    EXPECT_EQ(xml_lint(doc), "") << out;
    return doc;
}

// On a shelf of two, each slot's unit shows its own installation status, the other slot's as
// read from its unit, and "N/A" for the empty slots; a pulled slot becomes "N/A". The
// configuration rows carry the six fields of each backup text.
TEST(XmlStatusShelf, SlotPagesShowEachSlotsStatus)
{
    std::string dir = test_make_dir("xml-status-shelf");
    ASSERT_EQ(shelf({"up", dir, "2"}), 0);
    const Rows empty = {{"N/A"}, {"N/A"}, {"N/A"}, {"N/A"}};
    Rows main;
    // The main unit reaches slot 2 once its keep-alive answers.
    EXPECT_TRUE(test_wait_for([&] {
        main = cells(slot_page(dir, 1, "SOFTWARE_STATUS_TABLE"));
        return main.size() == 6u && main[1][0] != "N/A";
    }, 30000));
    ASSERT_EQ(main.size(), 6u);
    EXPECT_EQ(main[0][0], "Ready");
    EXPECT_EQ(main[1][0], "Ready");
    EXPECT_EQ(Rows(main.begin() + 2, main.end()), empty);
    Rows extension;
    EXPECT_TRUE(test_wait_for([&] {
        extension = cells(slot_page(dir, 2, "SOFTWARE_STATUS_TABLE"));
        return extension.size() == 6u && extension[0][0] != "N/A";
    }, 30000));
    ASSERT_EQ(extension.size(), 6u);
    EXPECT_EQ(extension[0][0], "Ready");
    EXPECT_EQ(extension[1][0], "Ready");

    Rows backups = cells(slot_page(dir, 1, "CONFIGURATION_STATUS_TABLE"));
    ASSERT_FALSE(backups.empty());
    for (size_t i = 0; i < backups.size(); i++) {
        ASSERT_EQ(backups[i].size(), 6u);
        EXPECT_EQ(backups[i][0], "Slot " + std::to_string(i + 1));
        EXPECT_EQ(backups[i][2], "0");
    }

    // The timers: on the main unit only; an abort other than 1 runs nothing.
    const std::string timers = "genEquipMngSwTimerTable", number = "genEquipMngSwTimerSlotNumber";
    const std::string timer = "genEquipMngSwTimerInstallationTimer", abort = "genEquipMngSwTimerTimerAbort";
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", timers, {number + "=2", "genEquipMngSwTimerTimeToInstall=9", timer + "=30",
                                                       abort + "=1"}).result, 0);
    auto timer_row = [&](int slot) {
        auto rows = reply_rows(slot_row(dir, slot, ".xmlgetrow", timers, {number + "=2"}).doc);
        return rows.empty() ? std::map<std::string, std::string>{} : rows[0];
    };
    std::map<std::string, std::string> set = timer_row(1);
    EXPECT_EQ(set[timer], "30");
    EXPECT_EQ(set[abort], "0");
    EXPECT_EQ(set[number], "2");
    for (const char *value : {"0", "2"})
        EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", timers, {number + "=2", abort + "=" + value}).result, 0) << value;
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", timers, {number + "=2", abort + "=1"}).result, 0);
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", timers, {number + "=2"}).result, -1);
    EXPECT_EQ(timer_row(1)["genEquipMngSwTimerTimeToInstall"], "0");

    // The slots: their state read, the command columns 0; a reset other than 1 and a
    // software value without an operation run nothing; the address is set at the slot.
    const std::string slots = "genEquipUnitShelfManagmentTable", slot_cell = "genEquipUnitShelfManagmentSlot";
    auto slot_rows = reply_rows(slot_row(dir, 1, ".xmlgettable", slots, {slot_cell + "=0"}).doc);
    ASSERT_GE(slot_rows.size(), 2u);
    for (size_t i = 0; i < slot_rows.size(); i++) {
        EXPECT_EQ(slot_rows[i][slot_cell], std::to_string(i + 1));
        EXPECT_EQ(slot_rows[i]["genEquipUnitShelfManagmentMngSwCommand"], "0");
        EXPECT_EQ(slot_rows[i]["genEquipUnitShelfManagmentSlotReset"], "0");
        EXPECT_NE(slot_rows[i]["genEquipUnitShelfManagmentSlotPopulation"], "<null>");
    }
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", slots, {slot_cell + "=2", "genEquipUnitShelfManagmentSlotReset=2"}).result, -1);
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", slots, {slot_cell + "=2", "genEquipUnitShelfManagmentMngSwCommand=6"}).result, -1);
    // An address in the main unit's own subnet.
    const std::string ip_cell = "genEquipUnitShelfManagmentSlotIp";
    std::vector<XmlAnswer> own_ip =
        xml_requests_at(dir + "/slot1", {".xmlget -param /management/networking/ip-address/ip-address"}, 4);
    std::smatch m;
    static const std::regex value_re(" value=\"([0-9.]+)\"");
    ASSERT_TRUE(!own_ip.empty() && std::regex_search(own_ip[0].doc, m, value_re)) << (own_ip.empty() ? "" : own_ip[0].doc);
    in_addr parsed{};
    uint32_t own = m.str(1).find('.') != std::string::npos && inet_aton(m.str(1).c_str(), &parsed) != 0
                       ? ntohl(parsed.s_addr)
                       : uint32_t(std::stoul(m.str(1)));
    ASSERT_NE(own, 0u) << "slot 1 has no address";
    const std::string address = std::to_string((own & 0xffffff00u) | 0x63u);
    EXPECT_EQ(slot_row(dir, 1, ".xmlsetrow", slots, {slot_cell + "=3", ip_cell + "=" + address}).result, 0);
    auto third = reply_rows(slot_row(dir, 1, ".xmlgetrow", slots, {slot_cell + "=3"}).doc);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0][ip_cell], address);
    EXPECT_EQ(slot_row(dir, 2, ".xmlgetrow", slots, {slot_cell + "=1"}).result, -1);
    EXPECT_TRUE(timer_row(2).empty());
    EXPECT_EQ(slot_row(dir, 2, ".xmlsetrow", timers, {number + "=2", timer + "=5"}).result, -1);

    ASSERT_EQ(shelf({"pull", dir, "2"}), 0);
    EXPECT_TRUE(test_wait_for([&] {
        main = cells(slot_page(dir, 1, "SOFTWARE_STATUS_TABLE"));
        return main.size() == 6u && main[1][0] == "N/A";
    }, 30000));
    shelf({"down", dir});
    test_remove_tree(dir);
}

// Slot 4's engine played by the remote unit stand-in (its unit stopped, the stand-in on its
// address): its installation status as read, then, when its answer comes only after the read's
// time-out, the status last read; a pulled slot shows "N/A".
TEST(XmlStatusShelf, SoftwareStatusOfASlotThatAnswersLate)
{
    std::string dir = test_make_dir("xml-status-peer");
    ASSERT_EQ(shelf({"up", dir, "4"}), 0);
    Rows main;
    ASSERT_TRUE(test_wait_for([&] {
        main = cells(slot_page(dir, 1, "SOFTWARE_STATUS_TABLE"));
        return main.size() == 6u && main[3][0] == "Ready";
    }, 60000));
    // Slot 4's unit and its remote engine daemon stop; the stand-in takes the daemon's address.
    for (const char *daemon : {"/slot4/var/run/qomd.pid", "/slot4/var/run/farlinkd.pid"}) {
        std::string pid = test_read_file(dir + daemon);
        ASSERT_FALSE(pid.empty()) << daemon;
        ASSERT_EQ(kill(pid_t(std::stoi(pid)), SIGKILL), 0) << daemon;
        ASSERT_TRUE(test_wait_for([&] { return test_process_ended(pid_t(std::stoi(pid))); }, 10000)) << daemon;
    }
    FakeRemoteUnit peer;
    const char *status = "/management/mng-services/mng-software/install-status";
    peer.value(status, 1);
    // Its socket is made in slot 4's network, where the unit's address is.
    int own = open("/proc/self/ns/net", O_RDONLY), slot4 = open((dir + "/net-4").c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    ASSERT_GE(slot4, 0);
    int entered = setns(slot4, CLONE_NEWNET), listened = entered == 0 ? peer.listen("10.250.0.14") : -1;
    int back = setns(own, CLONE_NEWNET);
    close(own);
    close(slot4);
    ASSERT_EQ(back, 0);
    ASSERT_EQ(entered, 0);
    ASSERT_EQ(listened, 0);
    ASSERT_EQ(shelf({"pull", dir, "2"}), 0);
    EXPECT_TRUE(test_wait_for([&] {
        main = cells(slot_page(dir, 1, "SOFTWARE_STATUS_TABLE"));
        return main.size() == 6u && main[1][0] == "N/A" && main[3][0] == "In progress";
    }, 60000)) << (main.size() == 6u ? main[1][0] + " " + main[3][0] : "");
    EXPECT_EQ(main[0][0], "Ready");
    EXPECT_FALSE(peer.reads().empty());
    peer.delay(6000);
    size_t reads = peer.reads().size();
    main = cells(slot_page(dir, 1, "SOFTWARE_STATUS_TABLE"));
    ASSERT_EQ(main.size(), 6u);
    EXPECT_EQ(main[3][0], "In progress");
    EXPECT_EQ(main[1][0], "N/A");
    EXPECT_GT(peer.reads().size(), reads);
    shelf({"down", dir});
    test_remove_tree(dir);
}

}  // namespace
