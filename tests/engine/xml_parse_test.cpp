// The description files read by a starting engine, good and damaged.
#include "engine/module_kit.h"
#include "engine/param_fixture.h"
#include "support/request_client.h"
#include "util/unit_root.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace param_test;

namespace {

// The engine holds this object by address: in the damaged-file test, base("crit")->desc must still
// equal &alarm_desc after a refused record. It therefore has to be a lasting object, not a local
// of the builder. Its text differs from the text in alarms.xml so that a test can tell which
// descriptor is in use.
DM_ALARM_DESC alarm_desc = {"module text", nullptr, ALARM_SEVERITY_MINOR, nullptr, 1, 2, 3, 4,
                            nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
// Compared by address too. An alarm record that names this event must leave desc pointing here.
DM_ALARM_DESC event_desc = {"module event", nullptr, ALARM_SEVERITY_MAJOR, nullptr, 5, 0, 6, 7,
                            nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

int run_cmd(uint32_t, int, char **) { return 0; }

// Builder callback for DM_Init. It adds to the rows of the fixture's build() one parameter, one
// alarm, one event and one command, so that each kind of record has a row to land on. A record
// whose name has no row here ends up as a "not found" line in the log.
int build_described(uint32_t arg)
{
    build(arg);
    // No test here writes a record for this parameter, so its names come from the default rule:
    // hyphens become spaces and the first letter a capital, which turns "tx-freq-local-remote"
    // into "Tx freq local remote".
    DM_CreateIntParam("unit-x", "tx-freq-local-remote", "frequency", 1, 0, ALL_RW_LVL, &range_u);
    DM_CreateAlarmParam("unit-x", "crit", 1, &alarm_desc);
    DM_CreateEventParam("unit-x", "ev", 1, &event_desc);
    CMD_AddEntityCommand("unit-x", "reset", "reset the unit", ALL_RW_LVL, 0, run_cmd, nullptr);
    return 0;
}

// Puts one description file where the starting engine looks for it, so it must run before DM_Init.
// It writes the XML declaration and opens <dataroot> but does not close it: the caller ends
// records with </dataroot>, or leaves that out to get a damaged file.
void write_etc(const char *name, const std::string &records)
{
    std::string dir = unit_path("/usr/local/etc");
    // mkdir makes one level at a time, so parents come first. The results are ignored because a
    // second call in the same test finds the directories already there.
    mkdir(unit_path("/usr").c_str(), 0755);
    mkdir(unit_path("/usr/local").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    test_write_file(dir + "/" + name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataroot>\n" + records);
}

// The text goes in unescaped, so a '<' or '&' in it would become markup.
std::string el(const char *tag, const std::string &text) { return "<" + std::string(tag) + ">" + text + "</" + tag + ">"; }

// Gives nullptr when unit-x has no such row, as the left-out test expects for "board-only". Most
// callers dereference the result at once, so a row missing from the builder crashes the test
// instead of failing an expectation.
PARAM_BASE *base(const char *name) { return sDM_GetParamBase("unit-x", name); }

}  // namespace

TEST(DescriptionFiles, ParamsRecordsSetNamesHelpPrivilegeAndConfirmation)
{
    // Each record tries one rule on a row of its own, so that an expectation below points to one
    // cause. The lengths sit on the limits: 254 characters of help pass and 255 do not, and a user
    // name of 50 characters is already too long.
    write_etc("params.xml",
              "<params>" + el("entity_name", "unit-x") + el("param_name", "opt") + el("user_name", "Options") +
                  el("nms_name", "optNms") + el("help", "the options") + el("privilege", "3") +
                  el("userConfirm", "7") + el("userConfirmIfValue", "b") + "</params>\n" +
                  // 255 characters of help: the record is refused whole.
                  "<params>" + el("entity_name", "unit-x") + el("param_name", "enum") +
                  el("help", std::string(255, 'h')) + el("privilege", "4") + "</params>\n" +
                  "<params>" + el("entity_name", "unit-x") + el("param_name", "range-u") +
                  el("help", std::string(254, 'k')) + el("privilege", "1") + "</params>\n" +
                  // No privilege element: read-only.
                  "<params>" + el("entity_name", "unit-x") + el("param_name", "range-s") + "</params>\n" +
                  "<params>" + el("entity_name", "unit-x") + el("param_name", "no-such") + "</params>\n" +
                  "<params>" + el("entity_name", "unit-x") + el("param_name", "raw") +
                  el("user_name", std::string(50, 'u')) + "</params>\n</dataroot>\n");
    // Taken before DM_Init so that the searches below see the lines of this start and none from
    // earlier.
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_Init(build_described, 0), 0);
    std::string log = test_unit_log_since(mark);

    PARAM_BASE *opt = base("opt");
    EXPECT_STREQ(opt->user_name, "Options");
    EXPECT_STREQ(opt->nms_name, "optNms");
    EXPECT_STREQ(opt->info, "the options");
    EXPECT_EQ(opt->privilege, ADMIN_LVL);
    EXPECT_EQ(opt->confirm_id, 7u);
    EXPECT_STREQ(opt->confirm_value, "b");
    // The old level is 1, given by the builder as ALL_RW_LVL, and the new one is the record's 3,
    // which reads back as ADMIN_LVL.
    EXPECT_NE(log.find("changed privilege at unit-x/opt from 1 to 3"), std::string::npos) << log;

    EXPECT_STREQ(base("enum")->info, "enumeration");
    // The record also asked for privilege 4. That the level is unchanged shows that the long help
    // stopped the other elements from being applied as well.
    EXPECT_EQ(base("enum")->privilege, ALL_RW_LVL);
    EXPECT_NE(log.find("params.xml: info string exceed 255 bytes in unit-x/enum"), std::string::npos) << log;
    EXPECT_EQ(std::string(base("range-u")->info), std::string(254, 'k'));
    // This record was applied, as its help shows, but it asks for the level the row already has. A
    // change line is written for a real change, not for each record.
    EXPECT_EQ(log.find("changed privilege at unit-x/range-u"), std::string::npos) << log;

    // A missing privilege element counts as 0 and does not mean "leave as it is", so a record
    // written just to set a name or help also takes away write access.
    EXPECT_EQ(base("range-s")->privilege, RO_LVL);
    EXPECT_NE(log.find("changed privilege at unit-x/range-s from 1 to 0"), std::string::npos) << log;
    EXPECT_NE(log.find("params.xml: XML: parameter unit-x/no-such not found"), std::string::npos) << log;
    EXPECT_NE(log.find("user name exceed 50 byte in unit-x/raw"), std::string::npos) << log;
    EXPECT_STREQ(base("raw")->user_name, "Raw");

    // Without a record the default names stand.
    EXPECT_STREQ(base("tx-freq-local-remote")->user_name, "Tx freq local remote");
    EXPECT_STREQ(base("tx-freq-local-remote")->nms_name, "Tx freq local remote");
}

TEST(DescriptionFiles, CommandsAlarmsConfirmationsAndErrorTexts)
{
    // "reset" exists and "gone" does not. The userConfirm value 3 is the ID of the text written to
    // User_Confirmation.xml below.
    write_etc("commands.xml", "<commands>" + el("entity_name", "unit-x") + el("command_name", "reset") +
                                  el("user_name", "Reset") + el("help", "restart the unit") +
                                  el("privilege", "2") + el("userConfirm", "3") + "</commands>\n" +
                                  "<commands>" + el("entity_name", "unit-x") + el("command_name", "gone") +
                                  "</commands>\n</dataroot>\n");
    write_etc("alarms.xml",
              "<alarms>" + el("entity_name", "unit-x") + el("alarm_name", "crit") + el("alarm_id", "40") +
                  el("Raise_trap", "41") + el("alarm_info", "file info") + el("privilege", "3") +
                  el("alarm_event", "0") + el("description", "file text") + el("severity", "Major") +
                  el("probable_cause", "cause") + el("pb_cause", "9") + "</alarms>\n" +
                  // An alarm record for an event: info and privilege taken, descriptor kept.
                  "<alarms>" + el("entity_name", "unit-x") + el("alarm_name", "ev") + el("alarm_info", "ev info") +
                  el("alarm_event", "0") + el("description", "not used") + "</alarms>\n" +
                  "<alarms>" + el("entity_name", "unit-x") + el("alarm_name", "opt") + "</alarms>\n</dataroot>\n");
    write_etc("User_Confirmation.xml",
              "<User_Confirmation>" + el("ID", "3") + el("Text", "Really reset?") + "</User_Confirmation>\n</dataroot>\n");
    // The doubled backslash puts the two characters '\' and 'n' into the file. The loader turns
    // them into one newline, which DM_StrErr(1001) has to return.
    write_etc("errno.xml", "<errno>" + el("ID", "1001") + el("Text", "first\\nsecond") + "</errno>\n</dataroot>\n");
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_Init(build_described, 0), 0);
    std::string log = test_unit_log_since(mark);

    // Commands are looked up through their own function, not through base(). The assertion has to
    // stop the test on null because the next lines dereference cmd.
    PARAM_BASE *cmd = sCMD_GetCmdBase("unit-x", "reset");
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd->user_name, "Reset");
    EXPECT_STREQ(cmd->info, "restart the unit");
    EXPECT_EQ(cmd->privilege, OPERATOR_LVL);
    EXPECT_EQ(cmd->confirm_id, 3u);
    EXPECT_NE(log.find("commands.xml: XML: command unit-x/gone not found"), std::string::npos) << log;

    // The cast holds because "crit" was made as an alarm row. What it finds is no longer
    // alarm_desc but a descriptor filled from the record: text, alarm_id, raise_trap and cause_num
    // all carry the file's values.
    auto *d = static_cast<const DM_ALARM_DESC *>(base("crit")->desc);
    EXPECT_STREQ(d->text, "file text");
    EXPECT_EQ(d->severity, 0u);  // "Major" is no severity name
    EXPECT_EQ(d->alarm_id, 40u);
    EXPECT_EQ(d->raise_trap, 41u);
    // The record has no element for the clear trap, and the field reads 0. Likewise origin is null
    // below: an absent element leaves its field empty.
    EXPECT_EQ(d->clear_trap, 0u);
    EXPECT_EQ(d->reserved, 1u);
    EXPECT_EQ(d->cause_num, 9u);
    EXPECT_STREQ(d->cause, "cause");
    EXPECT_EQ(d->origin, nullptr);
    // The privilege in an alarm record reaches the alarm's sub-parameters: the 3 given for "crit"
    // is seen on "crit.severity".
    EXPECT_EQ(base("crit.severity")->privilege, ADMIN_LVL);

    // The record says alarm_event 0, as the one for the alarm "crit" does, while "ev" was made as
    // an event. The mismatch is logged and the descriptor stays, yet alarm_info is still taken.
    EXPECT_NE(log.find("Alarm Event unit-x/ev not match type"), std::string::npos) << log;
    EXPECT_EQ(base("ev")->desc, &event_desc);
    EXPECT_STREQ(base("ev")->info, "ev info");
    // "opt" does exist, but as a plain parameter, so an alarm record cannot reach it.
    EXPECT_NE(log.find("alarms.xml: xml: Alarm/Event unit-x/opt not found"), std::string::npos) << log;

    EXPECT_STREQ(DM_ConfirmationText(3), "Really reset?");
    EXPECT_EQ(DM_ConfirmationText(4), nullptr);
    EXPECT_STREQ(DM_StrErr(1001), "first\nsecond");
}

// Rows that the unit's module makes only on other boards, declared left out: their records
// (an alarm's sub-parameters with it) are skipped without a line, while a record of a row
// that nobody makes or leaves out is still refused; the rows made stay described.
int build_leaving_out(uint32_t arg)
{
    // The tables are static, so they outlive this callback and pointers into them stay valid after
    // it returns.
    static const DM_INT_DESC int_desc = {};
    static const MK_PARAM params[] = {MK_Int("board-only", nullptr, 0, ALL_RW_LVL, &int_desc)};
    static const MK_ALARM alarms[] = {MK_Alarm("board-alarm", &alarm_desc)};
    static const MK_COMMAND commands[] = {{"board-cmd", nullptr, ALL_RW_LVL, 0, run_cmd, nullptr}};
    // The ordinary rows are made first, then the three others are declared left out. None of those
    // three is created, which is why base("board-only") is null later.
    build_described(arg);
    return MK_LeaveOutRows("unit-x", {{params, alarms, commands}});
}

TEST(DescriptionFiles, RecordsOfRowsLeftOutOnThisBoardAreSkippedQuietly)
{
    auto param = [](const char *name) {
        return "<params>" + el("entity_name", "unit-x") + el("param_name", name) + el("help", "h") +
               el("privilege", "1") + "</params>\n";
    };
    // Four cases in one file: a left-out row, a sub-parameter of a left-out alarm, a name one
    // letter longer than a left-out one, and a row that exists. The third shows that names are
    // compared whole and not by their beginning.
    write_etc("params.xml", param("board-only") + param("board-alarm.u-svr") + param("board-onlyy") + param("opt") +
                                "</dataroot>\n");
    write_etc("commands.xml", "<commands>" + el("entity_name", "unit-x") + el("command_name", "board-cmd") +
                                  "</commands>\n</dataroot>\n");
    write_etc("alarms.xml", "<alarms>" + el("entity_name", "unit-x") + el("alarm_name", "board-alarm") +
                                el("alarm_event", "0") + el("description", "x") + "</alarms>\n</dataroot>\n");
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_Init(build_leaving_out, 0), 0);
    std::string log = test_unit_log_since(mark);

    EXPECT_NE(log.find("XML: parameter unit-x/board-onlyy not found"), std::string::npos) << log;
    // The trailing space in "board-only " matters. The log rightly holds "board-onlyy not found",
    // which contains "board-only", so a search without the space would fail on that line.
    for (const char *quiet : {"board-only ", "board-only not", "board-alarm", "board-cmd"})
        EXPECT_EQ(log.find(quiet), std::string::npos) << quiet << "\n" << log;
    EXPECT_STREQ(base("opt")->info, "h");
    EXPECT_EQ(base("board-only"), nullptr);
    // An unknown row type is refused with -1 and not silently accepted.
    EXPECT_EQ(DM_LeaveOutRow("no-such-type", "board-only"), -1);
}

// Damaged and hostile files: each is logged with its name, the engine starts, and the
// records before the damage (and only valid records) are applied.
TEST(DescriptionFiles, DamagedAndHostileFilesLeaveDefaults)
{
    std::string good = "<params>" + el("entity_name", "unit-x") + el("param_name", "opt") + el("help", "good") +
                       el("privilege", "1") + "</params>\n";
    // Forty open elements inside <dataroot> go past the nesting limit of 32 that the log line
    // names.
    std::string deep;
    for (int i = 0; i < 40; i++)
        deep += "<x>";
    // The file ends inside the second record. "opt" comes from a closed record and is applied,
    // while "enum" keeps its default because its record was not finished.
    write_etc("params.xml", good + "<params>" + el("entity_name", "unit-x") + el("param_name", "enum") +
                                el("help", "cut off"));
    write_etc("commands.xml", deep + "<commands/>");
    // An overlong text spoils its own record and not the file: ID 5 is dropped, and ID 6 after it
    // is still read.
    write_etc("User_Confirmation.xml",
              "<User_Confirmation>" + el("ID", "5") + el("Text", std::string(5000, 'x')) + "</User_Confirmation>\n" +
                  "<User_Confirmation>" + el("ID", "6") + el("Text", "six") + "</User_Confirmation>\n</dataroot>\n");
    // Written directly because a DOCTYPE has to stand before the root element, and write_etc would
    // already have opened <dataroot>. The directory exists thanks to the write_etc calls above, so
    // this cannot move ahead of them. Expanded, &b; would be four times ten characters, but the
    // declaration of 'a' is refused first and error 1002 gets no text.
    test_write_file(unit_path("/usr/local/etc/errno.xml"),
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
                    "<d><errno><ID>1002</ID><Text>&b;</Text></errno></d>\n");
    // A level no user or parameter has: the record is refused whole, then the file ends early.
    write_etc("alarms.xml", "<alarms>" + el("entity_name", "unit-x") + el("alarm_name", "crit") +
                                el("alarm_event", "0") + el("privilege", "9") + el("alarm_info", "changed") +
                                el("description", "x") + "</alarms>\n<alarms><alarm_name>");
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_Init(build_described, 0), 0);
    std::string log = test_unit_log_since(mark);

    EXPECT_STREQ(base("opt")->info, "good");
    EXPECT_STREQ(base("enum")->info, "enumeration");
    EXPECT_NE(log.find("file '" + unit_path("/usr/local/etc/params.xml") + "' line"), std::string::npos) << log;
    EXPECT_NE(log.find("nested deeper than 32"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid record"), std::string::npos) << log;
    EXPECT_EQ(DM_ConfirmationText(5), nullptr);
    EXPECT_STREQ(DM_ConfirmationText(6), "six");
    EXPECT_NE(log.find("entity declaration 'a' refused"), std::string::npos) << log;
    EXPECT_EQ(DM_StrErr(1002), nullptr);
    EXPECT_NE(log.find("alarms.xml' line"), std::string::npos) << log;
    // The pointer is still the module's own. The description and alarm_info in that record were
    // well formed, so the privilege of 9 alone made the record fail, and nothing of it was
    // applied.
    EXPECT_EQ(base("crit")->desc, &alarm_desc);
    EXPECT_EQ(std::string(base("crit")->info), "");
    EXPECT_NE(log.find("alarms.xml: privilege 9 out of range in unit-x/crit"), std::string::npos) << log;
    // The engine still answers.
    EXPECT_EQ(text_of("opt"), "none");
}

// A real unit with the shipped files: every record names something that exists, and an
// error text from errno.xml reaches a client through the request server with its newline.
TEST(DescriptionFiles, ShippedFilesApplyCleanlyAndErrorTextsReachClients)
{
    TestUnit u{"described"};
    ASSERT_EQ(u.up(), 0);
    RequestClient client;
    // The connection is retried until the request server accepts it, so the test does not rely on
    // the server listening as soon as up() returns.
    ASSERT_TRUE(test_wait_for([&] { return client.connect(u.path("/tmp/vrex1")); }));
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_GetStrErr, {rq_int(DM_ERR_NOT_PERMITTED), rq_int(256), rq_ostr(256)}, &r));
    EXPECT_EQ(r.retval, 0);
    // More than one byte, so a reply that held just a terminator would not pass.
    EXPECT_GT(r.data.size(), 1u);
    std::string log = u.log();
    // Fragments of the complaints that the loaders write. The search covers the unit's whole log,
    // so a line from any other part containing one of these words fails the test too.
    for (const char *bad : {"not found", "XML parsing error", "exceed", "invalid record", "err == ERROR",
                            "not match type", "refused"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
    u.down();

    TestUnit v{"errno"};
    // write_etc cannot serve here: it writes below unit_path(), while this unit has its own root
    // behind v.path(). The file must be in place before v.up().
    mkdir(v.path("/usr").c_str(), 0755);
    mkdir(v.path("/usr/local").c_str(), 0755);
    mkdir(v.path("/usr/local/etc").c_str(), 0755);
    test_write_file(v.path("/usr/local/etc/errno.xml"),
                    "<dataroot><errno><ID>1500</ID><Text>line one\\nline two</Text></errno></dataroot>\n");
    ASSERT_EQ(v.up(), 0);
    RequestClient c2;
    ASSERT_TRUE(test_wait_for([&] { return c2.connect(v.path("/tmp/vrex1")); }));
    ASSERT_TRUE(c2.call(FID_DM_GetStrErr, {rq_int(1500), rq_int(256), rq_ostr(256)}, &r));
    EXPECT_EQ(r.retval, 0);
    // The reply carries bytes after the text's terminator or at least the terminator itself, so
    // the comparison stops at the first NUL.
    EXPECT_EQ(r.data.substr(0, r.data.find('\0')), "line one\nline two");
}
