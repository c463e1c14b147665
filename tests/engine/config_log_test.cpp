// The configuration change log as users meet it: sets and commands through the request
// socket, "view-config-log", "clear-config-log", the dump, and the enciphered file.
#include "engine/log_fixture.h"
#include "support/as_account.h"

#include <algorithm>
#include <sys/stat.h>

using namespace log_test;

namespace {

// Record fields.
uint32_t number_of(const std::vector<uint8_t> &r) { return be_get32(r.data()); }
// These read fixed offsets of a raw record, whose numbers are big-endian words. The layout is
// tight from the path on: its 255 bytes from 72 end at 327, where the old value starts, and the
// old value's 60 bytes end at 387, where the new one starts.
std::string user_of(const std::vector<uint8_t> &r) { return field(r, 4, 50); }
uint32_t source_of(const std::vector<uint8_t> &r) { return be_get32(r.data() + 56); }
uint32_t type_of(const std::vector<uint8_t> &r) { return be_get32(r.data() + 68); }
std::string path_of(const std::vector<uint8_t> &r) { return field(r, 72, 255); }
std::string old_of(const std::vector<uint8_t> &r) { return field(r, 327, 60); }
std::string new_of(const std::vector<uint8_t> &r) { return field(r, 387, 60); }
// Covers the same bytes as the old and new values together, 60 + 60 = 120 from offset 327. The
// record's type decides which reading makes sense: commands and text records use this one.
std::string text_of(const std::vector<uint8_t> &r) { return field(r, 327, 120); }

// Asks the engine for the path of index 1, so the expected text follows the engine's own way of
// writing paths.
std::string unit_path_of(const char *name)
{
    char path[MAX_PATH_LEN];
    EXPECT_EQ(DM_GetParamPath(unit(), name, 1, path), 0);
    return path;
}

// Starts an engine for each test. The accounts are written first, since records name the user that
// belongs to a uid.
class ConfigLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_accounts();
        start_engine();
    }
    ENTITY_ID log() { return DM_ConfigLogServer(); }
    std::string instance_path(ENTITY_ID id)
    {
        char path[MAX_PATH_LEN];
        EXPECT_EQ(DM_GetEntityPath(id, path), 0);
        return path;
    }
};

TEST_F(ConfigLog, UserSetOfAnIntegerRecordsOldAndNewValueUserAndSource)
{
    Client cli;
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(7), rq_int(0)}).retval, 0);
    // A set may return before its record is in the log, so each reading of the records is preceded
    // by this wait.
    sync_logs();
    auto recs = config_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(type_of(recs[0]), uint32_t(CONFIG_LOG_PARAM));
    EXPECT_EQ(path_of(recs[0]), unit_path_of("level"));
    EXPECT_EQ(old_of(recs[0]), "5");
    EXPECT_EQ(new_of(recs[0]), "7");
    EXPECT_EQ(user_of(recs[0]), "root");  // the session's uid 0
    EXPECT_EQ(source_of(recs[0]), uint32_t(SRC_CLI));

    std::string view;
    // Holds the header as it was before the view, in spite of its name; it is put back after the
    // command, so the raised privilege covers just that one call.
    RequestHeader admin = cli.head;
    cli.head.privilege = ADMIN_USER_LVL;
    ASSERT_EQ(cli.command(log(), "view-config-log", &view), 0);
    cli.head = admin;
    EXPECT_NE(view.find("old: \"5\" new: \"7\""), std::string::npos) << view;
    EXPECT_NE(view.find("terminal"), std::string::npos) << view;

    // What is not recorded: the same value again, a read-only level, an ignored parameter,
    // a set by the engine's own thread, and a failed set.
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(7), rq_int(0)}).retval, 0);
    // The call succeeds and the record is still left out: the parameter's level decides, not the
    // result.
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/ro"), rq_int(9), rq_int(0)}).retval, 0);
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/ignored"), rq_int(9), rq_int(0)}).retval, 0);
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(101), rq_int(0)}).retval, -1);
    ASSERT_EQ(DM_IntSetByName(unit(), "level", 1, 8, 0), 0);
    // A persistent parameter, an index, a buffer, from the web with an address: by the
    // type, the path, both texts, and the source.
    cli.head.client_kind = CLIENT_WEB;
    EXPECT_EQ(cli.call(FID_DM_SetClientIp, {rq_str("192.0.2.7")}).retval, 0);
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/pers"), rq_int(6), rq_int(0)}).retval, 0);
    EXPECT_EQ(cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level[2]"), rq_int(9), rq_int(0)}).retval, 0);
    EXPECT_EQ(cli.call(FID_DM_SetParam, {rq_str("/unit-x[1]/name"), rq_int(0), rq_str("north"), rq_int(0)}).retval,
              0);
    sync_logs();
    recs = config_records();
    // One record from the first set and three from the web client. The newest comes first, so name
    // is at 0, level[2] at 1 and pers at 2.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(type_of(recs[2]), uint32_t(CONFIG_LOG_PARAM_P));
    EXPECT_EQ(new_of(recs[2]), "6");
    EXPECT_EQ(path_of(recs[1]), instance_path(unit()) + "/level[2]");
    // Index 2 still had its starting value 5, although index 1 has changed twice by now: each
    // index keeps its own old value.
    EXPECT_EQ(old_of(recs[1]), "5");
    EXPECT_EQ(old_of(recs[0]), "");
    EXPECT_EQ(new_of(recs[0]), "north");
    EXPECT_EQ(source_of(recs[0]), uint32_t(SRC_WEB));
    // The view is asked for as a CLI client again; the rows still say web, because the source is
    // stored in the record when the set is made.
    cli.head.client_kind = CLIENT_CLI;
    cli.head.privilege = ADMIN_USER_LVL;
    ASSERT_EQ(cli.command(log(), "view-config-log", &view), 0);
    EXPECT_NE(view.find("web"), std::string::npos) << view;
    EXPECT_NE(view.find("192.0.2.7"), std::string::npos) << view;
    EXPECT_NE(view.find("PARAM(P)"), std::string::npos) << view;
}

// The client kind in a request header is the client's word: a local account's sets are a
// user's, whatever kind it names (none, another unit's engine, an unknown one), and its
// source is the shell's however it names its front end; only a trusted peer's kind makes a
// set a non-user's or names its source.
TEST_F(ConfigLog, TheClientKindOfAnUntrustedPeerDoesNotExemptItsSets)
{
    // The request socket lies in the unit's /tmp, so another account must be able to pass through
    // the root directory and use that directory.
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    struct Case {
        unsigned uid, gid;
        uint32_t kind;
        bool recorded;
    } cases[] = {{0, 0, 0, false},                {0, 0, CLIENT_REMOTE, false}, {1001, 501, 0, true},
                 {1001, 501, CLIENT_REMOTE, true}, {1001, 501, 99, true},        {1001, 501, CLIENT_WEB, true},
                 {1001, 501, CLIENT_SNMP, true},   {1001, 501, CLIENT_NMS, true}};
    uint32_t value = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " kind " + std::to_string(c.kind));
        // A new value for each case: setting the value already there leaves no record, and the
        // number also ties a record to its case.
        value++;
        // Makes its own connection, because the peer's account is what is being tested and the
        // whole call has to run under it. The result is text, so a failed connection or call,
        // "!call", cannot be mistaken for a return value.
        auto set = [&] {
            RequestClient peer;
            RequestHeader h;
            h.privilege = OPERATOR_USER_LVL;
            h.client_kind = c.kind;
            RequestReply r;
            if (!test_wait_for([&] { return peer.connect(); }) ||
                !peer.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(value), rq_int(0)}, &r, h))
                return std::string("!call");
            return std::to_string(r.retval);
        };
        ASSERT_EQ(c.uid == 0 ? set() : test_as_account(c.uid, c.gid, set), "0");
        sync_logs();
        auto recs = config_records();
        // When a case leaves no record, the newest one is from an earlier case or there is none at
        // all, so the value has to match too.
        bool recorded = !recs.empty() && new_of(recs[0]) == std::to_string(value);
        EXPECT_EQ(recorded, c.recorded);
        if (recorded) {
            EXPECT_EQ(user_of(recs[0]), "bob");
            EXPECT_EQ(source_of(recs[0]), uint32_t(SRC_CLI));
        }
    }
}

TEST_F(ConfigLog, LoggedCommandIsOneRecordAndItsSetsAreRecordedOnlyWith0x800)
{
    Client cli;
    ASSERT_EQ(cli.command(unit(), "apply 11"), 0);
    sync_logs();
    auto recs = config_records();
    // The handler's own sets add nothing: the whole command is this one record.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(type_of(recs[0]), uint32_t(CONFIG_LOG_CMD));
    EXPECT_EQ(path_of(recs[0]), instance_path(unit()) + "/apply");
    EXPECT_EQ(text_of(recs[0]), "11");

    ASSERT_EQ(cli.command(unit(), "apply-each 12"), 0);
    sync_logs();
    recs = config_records();
    // The record from before, and two new ones. The command is logged after its handler has
    // returned, so it is the newest, and the set made inside it comes next.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(type_of(recs[0]), uint32_t(CONFIG_LOG_CMD));
    EXPECT_EQ(type_of(recs[1]), uint32_t(CONFIG_LOG_PARAM));
    EXPECT_EQ(new_of(recs[1]), "12");
    // "--help" runs the handler but logs nothing.
    ASSERT_EQ(cli.command(unit(), "apply --help"), 0);
    sync_logs();
    EXPECT_EQ(config_records().size(), 3u);
}

TEST_F(ConfigLog, ClearLeavesOnlyItsOwnRecordAndIsRefusedToUsers)
{
    Client cli;
    for (uint32_t v = 10; v < 13; v++)
        cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(v), rq_int(0)});
    sync_logs();
    ASSERT_EQ(config_records().size(), 3u);
    // Walks through the user levels by counting up, viewer to tech; none of them may clear the
    // log.
    for (uint32_t privilege = VIEWER_USER_LVL; privilege <= TECH_USER_LVL; privilege++) {
        cli.head.privilege = privilege;
        EXPECT_EQ(cli.command(log(), "clear-config-log"), -1) << privilege;
    }
    cli.head.privilege = 4;
    ASSERT_EQ(cli.command(log(), "clear-config-log"), 0);
    sync_logs();
    auto recs = config_records();
    ASSERT_EQ(recs.size(), 1u);
    // The handler empties the log before its own run is logged, so that record is the first of a
    // new count.
    EXPECT_EQ(number_of(recs[0]), 1u);
    EXPECT_EQ(type_of(recs[0]), uint32_t(CONFIG_LOG_CMD));
    EXPECT_EQ(path_of(recs[0]), instance_path(log()) + "/clear-config-log");
}

TEST_F(ConfigLog, ViewShowsLengthPlusOneRecordsFromTheStartEntry)
{
    Client cli;
    // The level starts at 5 and each value differs from the one before it, so 20 sets make 20
    // records.
    for (uint32_t v = 1; v <= 20; v++)
        cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(v), rq_int(0)});
    sync_logs();
    ASSERT_EQ(config_records().size(), 20u);
    // Runs a view and returns the record numbers of its rows, top to bottom. An empty result means
    // that the table had a heading and no rows.
    auto rows = [&](const std::string &line) {
        std::string out;
        EXPECT_EQ(cli.command(log(), line, &out), 0);
        std::vector<int> numbers;
        // The rows start on the line after the rule of equal signs; each begins with its number,
        // which atoi reads up to the first other character.
        size_t at = out.find('\n', out.find("====")) + 1;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            numbers.push_back(atoi(out.c_str() + at));
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
        return numbers;
    };
    // The start entry counts back from the newest: 20 - 5 = 15. A length of 3 then gives four
    // rows, 15 down to 12.
    EXPECT_EQ(rows("view-config-log 5 3"), (std::vector<int>{15, 14, 13, 12}));
    // Entry 30 lies beyond the 20 records, which is not an error: the command succeeds and prints
    // no rows.
    EXPECT_EQ(rows("view-config-log 30"), std::vector<int>{});
    EXPECT_EQ(rows("view-config-log").size(), 20u);
    std::string help;
    ASSERT_EQ(cli.command(log(), "view-config-log --help", &help), 0);
    EXPECT_EQ(help.rfind("Usage: \n\t\tview-config-log [start entry] [length]\nwhere:\n", 0), 0u) << help;
}

TEST_F(ConfigLog, DebugCommandsAddTextRecordsAndRaiseTheEvent)
{
    Client cli;
    // The words are joined again with one blank before each, so the run of blanks shrinks and the
    // text starts with a blank.
    ASSERT_EQ(cli.command(log(), "debug config-log hello   world"), 0);
    ASSERT_EQ(cli.command(log(), "debug config-log later &"), 0);
    // A blank and the first word take 71 of the 120 characters. The second word would need 71
    // more, so it is left out whole instead of being cut.
    ASSERT_EQ(cli.command(log(), "debug config-log " + std::string(70, 'a') + " " + std::string(70, 'b')), 0);
    // The line ending in & is run by a job, whose record may come after the command has returned;
    // the log is therefore synced anew on every try.
    ASSERT_TRUE(test_wait_for([&] {
        sync_logs();
        return config_records().size() == 3;
    }));
    std::vector<std::string> texts;
    for (auto &r : config_records()) {
        EXPECT_EQ(type_of(r), uint32_t(CONFIG_LOG_TEXT));
        EXPECT_EQ(path_of(r), "");
        texts.push_back(text_of(r));
    }
    std::sort(texts.begin(), texts.end());
    // The job's record may come before or after the third one.
    EXPECT_EQ(texts, (std::vector<std::string>{" " + std::string(70, 'a'), " hello world", " later &byjob"}));

    ASSERT_EQ(cli.command(log(), "debug raise-log"), 0);
    uint32_t session = 0;
    ENTITY_ID event_log = 0;
    ASSERT_EQ(DM_GetEntityFirstChild(SM_ES_GetEventService(0), &event_log, &session), 1);
    // The walk over the children stops after the first, so its session has to be given back by
    // hand.
    DM_ClearSession(session);
    std::string shown;
    // The event travels through a service of its own and may show up late, so the event log is
    // read again until it is there.
    EXPECT_TRUE(test_wait_for([&] {
        cli.command(event_log, "show", &shown);
        return shown.find("config-log-event-file-corrupt") != std::string::npos;
    })) << shown;
}

TEST_F(ConfigLog, SecretValuesShowAsStarsInTheViewTheDumpAndTheLogLines)
{
    // Taken before the first secret is sent, so the search at the end covers the log lines of
    // every call in this test.
    size_t mark = test_unit_log_mark();
    Client cli;
    EXPECT_EQ(cli.call(FID_DM_SetParam, {rq_str("/unit-x[1]/password"), rq_int(0), rq_str("hunter2-pw"), rq_int(0)})
                  .retval,
              0);
    // Too long for the buffer: refused, and the refusal's lines do not show it either.
    EXPECT_EQ(cli.call(FID_DM_SetParam,
                       {rq_str("/unit-x[1]/password"), rq_int(0), rq_str(std::string(40, 'x') + "hunter3"), rq_int(0)})
                  .retval,
              -1);
    ASSERT_EQ(cli.command(unit(), "set-key hunter4 7"), 0);
    EXPECT_EQ(cli.call(FID_DM_SetParam, {rq_str("/unit-x[1]/comment"), rq_int(0), rq_str("rack 4"), rq_int(0)}).retval,
              0);
    sync_logs();
    auto recs = config_records();
    // The refused password left no record, so these are the password, the key command and the
    // comment, oldest last.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(old_of(recs[2]), "*****");
    EXPECT_EQ(new_of(recs[2]), "*****");
    // The command's whole argument text becomes the stars, including the 7, which is no secret by
    // itself.
    EXPECT_EQ(text_of(recs[1]), "*****");
    EXPECT_EQ(new_of(recs[0]), "rack 4") << "only a secret is masked";

    std::string view;
    ASSERT_EQ(cli.command(log(), "view-config-log", &view), 0);
    EXPECT_NE(view.find("old: \"*****\" new: \"*****\""), std::string::npos) << view;
    ASSERT_EQ(DM_ConfigLogUnitInfoFileCreate(), 0);
    std::string dump_path = unit_path(CONFIG_LOG_DUMP_FILE);
    std::string dump = test_read_file(dump_path);
    EXPECT_EQ(dump.rfind("id    user", 0), 0u) << dump;
    EXPECT_NE(dump.find("old: \"*****\" new: \"*****\""), std::string::npos) << dump;
    struct stat st {};
    ASSERT_EQ(stat(dump_path.c_str(), &st), 0);
    // The dump can be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Looks for the beginning of the first password instead of all of it, so that a value cut
    // short in the output is found as well.
    for (const std::string &text : {view, dump, test_unit_log_since(mark)})
        for (const char *secret : {"hunter2", "hunter3", "hunter4"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// Each engine run is a child process, so nothing but the files on disk passes from one run to the
// next. The children report through their exit code, 0 for success.
TEST(ConfigLogFile, EncipheredUnderTheHostKeyReadBackAfterRestartAndDroppedWithANewKey)
{
    write_accounts();
    // Made before the first start, because both log files are enciphered under this key from their
    // first save.
    new_host_key();
    std::string config = unit_path(CONFIG_LOG_FILE), security = unit_path(SECURITY_LOG_FILE);
    // First run: a few records in each log.
    ASSERT_EQ(in_child([] {
                  start_engine();
                  Client cli;
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(7), rq_int(0)});
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(8), rq_int(0)});
                  cli.call(FID_DM_SecurityLogLine, {rq_str("first run")});
                  sync_logs();
                  return config_records().size() == 2 && security_texts().size() == 1 ? 0 : 1;
              }),
              0);
    // Without the key the files are no databases; with it (the host key's MD5) they are.
    std::string out, digest;
    ASSERT_EQ(test_run({"md5sum", unit_path(SSH_HOST_KEY_FILE)}, &digest), 0);
    // The tool prints 32 hexadecimal digits and then the file name; just the digits are the
    // password.
    digest = digest.substr(0, 32);
    for (const std::string &file : {config, security}) {
        // The same dump is tried without and with the password, so the first failure is due to the
        // missing key and not to a broken file.
        EXPECT_NE(test_run({"db5.3_dump", file}, &out), 0) << file;
        EXPECT_EQ(test_run({"db5.3_dump", "-P", digest, file}, &out), 0) << file << out;
        EXPECT_EQ(out.find("first run"), std::string::npos);
    }
    EXPECT_EQ(test_read_file(config).find("level"), std::string::npos);
    // Second run, same key: the records are back and numbering goes on after them.
    ASSERT_EQ(in_child([] {
                  start_engine();
                  Client cli;
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(9), rq_int(0)});
                  cli.call(FID_DM_SecurityLogLine, {rq_str("second run")});
                  sync_logs();
                  auto recs = config_records();
                  auto texts = security_texts();
                  // Two records came from the first run and one from this, numbered 3. The newest
                  // is first, so index 2 is the oldest, whose new value was 7. The security log
                  // goes on in the same way with number 2.
                  bool ok = recs.size() == 3 && number_of(recs[0]) == 3 && new_of(recs[2]) == "7" &&
                            texts == std::vector<std::string>{"second run", "first run"} &&
                            be_get32(security_records()[0].data()) == 2;
                  return ok ? 0 : 1;
              }),
              0);
    // Third run with a new host key: both files are set aside at start, their events raised,
    // and both logs start again from number 1.
    new_host_key();
    ASSERT_EQ(in_child([] {
                  start_engine();
                  Client cli;
                  cli.call(FID_DM_SecurityLogLine, {rq_str("third run")});
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(10), rq_int(0)});
                  sync_logs();
                  auto recs = config_records();
                  // Code 1 stands for wrong records and 2, further down, for missing events, so a
                  // failed run tells which step it was.
                  if (recs.size() != 1 || number_of(recs[0]) != 1 || security_texts().size() != 1)
                      return 1;
                  // The events reach the event log through its own service, which the logs'
                  // syncs above do not wait for.
                  bool events = test_wait_for([&] {
                      uint32_t session = 0;
                      ENTITY_ID event_log = 0;
                      DM_GetEntityFirstChild(SM_ES_GetEventService(0), &event_log, &session);
                      DM_ClearSession(session);
                      std::string shown;
                      cli.command(event_log, "show", &shown);
                      return shown.find("security-log-event") != std::string::npos &&
                             shown.find("config-log-event-file-corrupt") != std::string::npos;
                  });
                  return events ? 0 : 2;
              }),
              0);
    // digest still belongs to the old key: it must not open the file the third run wrote, while
    // the files set aside below must still open with it.
    EXPECT_NE(test_run({"db5.3_dump", "-P", digest, config}, &out), 0);
    // The old files are kept, readable with the old key.
    for (const std::string &file : {config, security})
        EXPECT_EQ(test_run({"db5.3_dump", "-P", digest, file + ".damaged"}, &out), 0) << file;
}

TEST(ConfigLogFile, AfterAFailedSaveDeletedTheFileTheNextSaveWritesEveryRecord)
{
    write_accounts();
    std::string config = unit_path(CONFIG_LOG_FILE);
    ASSERT_EQ(in_child([&] {
                  start_engine();
                  Client cli;
                  for (uint32_t v = 10; v < 13; v++)
                      cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(v), rq_int(0)});
                  sync_logs();
                  // The file is damaged under the log: the next save fails and deletes it.
                  test_write_file(config, "not a database");
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(13), rq_int(0)});
                  sync_logs();
                  // The file has to be gone here; otherwise the next step would not show that a
                  // save can begin from nothing. The fourth record now exists in the running
                  // engine alone.
                  if (access(config.c_str(), F_OK) == 0)
                      return 1;
                  cli.call(FID_DM_IntSet, {rq_str("/unit-x[1]/level"), rq_int(14), rq_int(0)});
                  sync_logs();
                  // The fifth set must bring the file back. That it holds more than this last
                  // record is for the next process to show.
                  return access(config.c_str(), F_OK) == 0 ? 0 : 2;
              }),
              0);
    ASSERT_EQ(in_child([] {
                  start_engine();
                  auto recs = config_records();
                  // A fresh engine reads all five, numbered 5 down to 1, so the save after the
                  // deletion wrote the earlier four as well as the new one.
                  return recs.size() == 5 && number_of(recs[0]) == 5 && number_of(recs[4]) == 1 ? 0 : 1;
              }),
              0);
}

}  // namespace
