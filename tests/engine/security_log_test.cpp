// The security log as clients meet it: lines through the request functions 57-59, refused
// accesses, "view-security-log", the list's limit, and the list key.
#include "engine/log_fixture.h"
#include "support/as_account.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace log_test;

namespace {

class SecurityLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_accounts();
        start_engine();
    }
    ENTITY_ID log() { return DM_SecurityLogServer(); }
    // The texts once the minutes of the refusals have ended (a minute in 0.6 real seconds),
    // with the count rows of `accounts` accounts told.
    static std::vector<std::string> after_the_minute(size_t counts)
    {
        DM_SetTimeScale(10);
        std::vector<std::string> texts;
        EXPECT_TRUE(test_wait_for([&] {
            sync_logs();
            texts = security_texts();
            return size_t(std::count_if(texts.begin(), texts.end(), [](const std::string &t) {
                       return t.find(" more refused from uid ") != std::string::npos;
                   })) >= counts;
        })) << texts.size();
        return texts;
    }
};

// A viewer's refused read, set and read again each answer code 9; the account's first refusal
// of the minute is a row naming its uid, the others are counted in one row when the minute
// ends.
TEST_F(SecurityLog, RefusedReadsAndSetsAreLoggedAndTheClientStillGetsCode9)
{
    Client viewer;
    viewer.head.privilege = VIEWER_USER_LVL;
    viewer.head.uid = 1001;
    RequestReply r = viewer.call(FID_DM_IntGet, {rq_str("/unit-x[1]/tech-only"), rq_out(4), rq_int(0)});
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9u);
    r = viewer.call(FID_DM_IntSet, {rq_str("/unit-x[1]/tech-only"), rq_int(3), rq_int(0)});
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9u);
    r = viewer.call(FID_DM_GetParam, {rq_str("/unit-x[1]/tech-only"), rq_int(20), rq_out(20), rq_int(0)});
    EXPECT_EQ(r.dm_errno, 9u);
    // An inhibited parameter is refused with code 22 and logs nothing.
    ASSERT_EQ(DM_InhibitParam(unit(), "name"), 0);
    r = viewer.call(FID_DM_GetParam, {rq_str("/unit-x[1]/name"), rq_int(20), rq_out(20), rq_int(0)});
    EXPECT_EQ(r.dm_errno, 22u);
    sync_logs();
    EXPECT_EQ(security_texts(), (std::vector<std::string>{"Insufficient permission to get value of tech-only (uid 1001)"}));
    // A minute in 0.6 real seconds.
    DM_SetTimeScale(10);
    std::vector<std::string> texts;
    EXPECT_TRUE(test_wait_for([&] {
        sync_logs();
        texts = security_texts();
        return texts.size() == 2;
    })) << texts.size();
    EXPECT_EQ(texts, (std::vector<std::string>{"2 more refused from uid 1001",
                                               "Insufficient permission to get value of tech-only (uid 1001)"}));
    EXPECT_EQ(field(security_records()[0], 4, 50), "bob");
}

TEST_F(SecurityLog, LinesOfClientsShowUserSourceAndAddressNewestFirst)
{
    Client local;  // the shell on the console: no address
    EXPECT_EQ(local.call(FID_DM_SecurityLogLine, {rq_str("from the console")}).retval, 0);
    Client remote;  // over SSH: the shell passes the address on
    EXPECT_EQ(remote.call(FID_DM_SetClientIp, {rq_str("198.51.100.4")}).retval, 0);
    EXPECT_EQ(remote.call(FID_DM_SetClientIp, {rq_str("not an address")}).retval, -1);
    EXPECT_EQ(remote.call(FID_DM_LoginUser, {rq_str("bob")}).retval, 0);
    EXPECT_EQ(remote.call(FID_DM_SecurityLogLine, {rq_str(std::string(200, 'L'))}).retval, 0);
    Client pam;  // a login reported for a user other than the session's
    EXPECT_EQ(pam.call(FID_DM_SecurityLogEntry, {rq_str("carol"), rq_str("Login attempt unsuccessful")}).retval, 0);
    Client nobody;
    nobody.head.uid = 4242;  // no account: "unknown"
    EXPECT_EQ(nobody.call(FID_DM_SecurityLogLine, {rq_str("who")}).retval, 0);
    sync_logs();

    auto recs = security_records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(field(recs[3], 4, 50), "root");  // uid 0's account
    EXPECT_EQ(field(recs[2], 4, 50), "bob");
    EXPECT_EQ(field(recs[2], 124, 120), std::string(119, 'L'));
    EXPECT_EQ(field(recs[1], 4, 50), "carol");
    EXPECT_EQ(field(recs[0], 4, 50), "unknown");
    EXPECT_EQ(be_get32(recs[0].data()), 4u);

    std::string view;
    Client admin;
    admin.head.privilege = ADMIN_USER_LVL;
    ASSERT_EQ(admin.command(log(), "view-security-log", &view), 0);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = view.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(view.substr(at, nl - at));
    ASSERT_GE(lines.size(), 6u) << view;
    EXPECT_EQ(lines[0].rfind("id     user     source    ip", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], std::string(90, '='));
    EXPECT_EQ(lines[2].rfind("4      unknown  terminal", 0), 0u) << view;
    EXPECT_EQ(lines[3].rfind("3      carol    terminal", 0), 0u) << view;
    EXPECT_NE(lines[4].find("cli      198.51.100.4"), std::string::npos) << view;
    EXPECT_NE(view.find("1      root     terminal"), std::string::npos) << view;

    for (uint32_t privilege : {VIEWER_USER_LVL, OPERATOR_USER_LVL}) {
        Client user;
        user.head.privilege = privilege;
        EXPECT_EQ(user.command(log(), "view-security-log"), -1) << privilege;
    }
}

// Password checks and the credential hand-over serve root and the daemon's own user only;
// an ordinary local account is refused, and each refusal is a security-log line.
TEST_F(SecurityLog, PasswordAndCredentialFunctionsRefuseOrdinaryAccountsAndLogIt)
{
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    std::string answers = test_as_account(40002, 501, [] {
        RequestClient peer;
        if (!test_wait_for([&] { return peer.connect(); }))
            return std::string("!connect");
        RequestReply a, b, c, d;
        if (!peer.call(FID_DM_AuthUser, {rq_str("root"), rq_str("guess"), rq_out(4), rq_out(4)}, &a) ||
            !peer.call(FID_DM_SetUserCred, {rq_str("root"), rq_int(4), rq_io("cred")}, &b) ||
            !peer.call(FID_DM_GetUserCred, {rq_str("root"), rq_int(4), rq_io("....")}, &c) ||
            !peer.call(FID_DM_SecurityLogEntry, {rq_str("root"), rq_str("Login attempt successful")}, &d))
            return std::string("!call");
        return std::to_string(a.retval) + std::to_string(b.retval) + std::to_string(c.retval) + std::to_string(d.retval);
    });
    EXPECT_EQ(answers, "-1-1-1-1");
    EXPECT_EQ(after_the_minute(1), (std::vector<std::string>{"3 more refused from uid 40002",
                                                             "DM_AuthUser refused: trusted peers only (uid 40002)"}));
}

// A local account in no user group tries to change the tree, read the daemon's environment
// and write the audit trail under another name: each request is refused, nothing changes,
// and the security log shows its first refusal and the count of the others under the
// account's own name and uid.
TEST_F(SecurityLog, AnAccountInNoGroupChangesNothingAndIsLoggedUnderItsName)
{
    std::string passwd = test_read_file(unit_path("/etc/passwd"));
    test_write_file(unit_path("/etc/passwd"), passwd + "intruder:x:4711:4711::/nonexistent:/bin/false\n");
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    const uint32_t target = unit();
    std::string answers = test_as_account(4711, 4711, [&] {
        RequestClient peer;
        if (!test_wait_for([&] { return peer.connect(); }))
            return std::string("!connect");
        RequestHeader claim;
        claim.privilege = 5;
        claim.uid = 0;
        const std::vector<std::pair<uint32_t, std::vector<RequestParam>>> calls = {
            {FID_DM_LoginUser, {rq_str("admin")}},
            {FID_DM_CreateInstance, {rq_str("unit-x"), rq_int(0), rq_int(2)}},
            {FID_DM_AddInstanceAlias, {rq_str("/unit-x[1]"), rq_str("alias"), rq_int(0)}},
            {FID_DM_ReplaceInstanceAlias, {rq_str("/unit-x[1]"), rq_str("alias"), rq_str("other")}},
            {FID_DM_RemoveInstanceAlias, {rq_str("/unit-x[1]"), rq_str("alias")}},
            {FID_DM_EntityFind, {rq_str("/unit-x[1]"), rq_out(4)}},
            {FID_DM_DeleteEntity, {rq_int(target)}},
            {FID_DM_GetEnv, {rq_str("QOMD_ROOT"), rq_ostr(255)}},
            {FID_DM_SecurityLogLine, {rq_str("FORGED: user admin logged out")}},
            {FID_DM_SetClientIp, {rq_str("10.9.8.7")}},
        };
        std::string marks;
        for (const auto &[func, params] : calls) {
            RequestReply r;
            if (!peer.call(func, params, &r, claim))
                return "!call " + std::to_string(func);
            marks += r.result == 0 && r.retval == -1 && r.dm_errno == 9 && r.data.find("/") == std::string::npos ? 'R'
                                                                                                               : '.';
        }
        return marks;
    });
    EXPECT_EQ(answers, "RRRRRRRRRR");
    ENTITY_ID still = 0;
    EXPECT_EQ(DM_EntityFind("/unit-x[1]", &still), 0);
    EXPECT_EQ(still, target);
    EXPECT_EQ(DM_EntityFind("/unit-x[2]", &still), -1);
    EXPECT_EQ(after_the_minute(1), (std::vector<std::string>{
                                       "9 more refused from uid 4711",
                                       "DM_LoginUser refused: the account is in no user group (uid 4711)",
                                   }));
    for (auto &r : security_records()) {
        EXPECT_EQ(field(r, 4, 50), "intruder");
        EXPECT_EQ(be_get32(r.data() + 56), 0u) << "no client address taken";
    }
    // The shown view names the account too.
    std::string view;
    Client admin;
    admin.head.privilege = ADMIN_USER_LVL;
    ASSERT_EQ(admin.command(log(), "view-security-log", &view), 0);
    EXPECT_NE(view.find("intruder"), std::string::npos) << view;
    EXPECT_EQ(view.find("FORGED"), std::string::npos) << view;
}

// A user of a group is logged under its own account only: it may not take another user's
// name, write lines of its own, or give its session an address its login (as the login
// path reported it) did not come from; its refusals are not blamed on anyone else.
TEST_F(SecurityLog, AGroupUserIsLoggedUnderItsOwnAccountAndLoginAddressOnly)
{
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    Client pam;  // the login path, as root
    EXPECT_EQ(pam.call(FID_DM_SetClientIp, {rq_str("198.51.100.7")}).retval, 0);
    EXPECT_EQ(pam.call(FID_DM_SecurityLogEntry, {rq_str("bob"), rq_str("Login attempt successful")}).retval, 0);
    std::string answers = test_as_account(1001, 501, [] {
        RequestClient peer;
        if (!test_wait_for([&] { return peer.connect(); }))
            return std::string("!connect");
        std::string out;
        for (const auto &[func, params] : std::vector<std::pair<uint32_t, std::vector<RequestParam>>>{
                 {FID_DM_LoginUser, {rq_str("admin")}},
                 {FID_DM_SetClientIp, {rq_str("10.9.8.7")}},
                 {FID_DM_SecurityLogLine, {rq_str("FORGED: user admin logged out")}},
                 {FID_DM_LoginUser, {rq_str("bob")}},
                 {FID_DM_SetClientIp, {rq_str("198.51.100.7")}},
                 {FID_DM_IntSet, {rq_str("/unit-x[1]/tech-only"), rq_int(3), rq_int(0)}},
             }) {
            RequestReply r;
            if (!peer.call(func, params, &r))
                return std::string("!call");
            out += std::to_string(r.retval) + " ";
        }
        return out;
    });
    EXPECT_EQ(answers, "-1 -1 -1 0 0 -1 ");
    after_the_minute(1);
    auto recs = security_records();
    std::vector<std::string> texts, users, addrs;
    for (auto &r : recs) {
        texts.push_back(field(r, 124, 120));
        users.push_back(field(r, 4, 50));
        char addr[INET_ADDRSTRLEN];
        sDM_LogAddrText(r.data() + 56, addr, sizeof addr);
        addrs.push_back(addr);
    }
    // The count is told under the session of the last refusal (its address the login's).
    EXPECT_EQ(texts, (std::vector<std::string>{"3 more refused from uid 1001",
                                               "DM_LoginUser refused: may name only its own account (uid 1001)",
                                               "Login attempt successful"}));
    EXPECT_EQ(users, (std::vector<std::string>{"bob", "bob", "bob"}));
    EXPECT_EQ(addrs, (std::vector<std::string>{"198.51.100.7", "0.0.0.0", "198.51.100.7"}));
}

// 2100 connections of a local account in no user group, each refused: the refusals are
// written once a minute with the count of the rest, and the records written before stay.
TEST_F(SecurityLog, RefusalsCannotPushTheOlderRecordsOut)
{
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    std::string passwd = test_read_file(unit_path("/etc/passwd"));
    test_write_file(unit_path("/etc/passwd"), passwd + "intruder:x:4711:4711::/nonexistent:/bin/false\n");
    for (int i = 1; i <= 10; i++)
        ASSERT_EQ(DM_SecurityLog("before %d", i), 0);
    // The engine's server takes connections once its socket is in place, which its thread
    // does after the start: waited for here, as root, whose connections are no refusals.
    ASSERT_TRUE(test_wait_for([] { return RequestClient().connect(); }));
    // A minute in six real seconds.
    DM_SetTimeScale(100);
    const int tries = 2100;
    auto start = std::chrono::steady_clock::now();
    std::string answers = test_as_account(4711, 4711, [] {
        for (int i = 0; i < tries; i++) {
            RequestClient peer;
            RequestReply r;
            if (!peer.connect() ||
                !peer.call(FID_DM_GetParam, {rq_str("/unit-x[1]/name"), rq_int(20), rq_out(20), rq_int(0)}, &r))
                return "!call " + std::to_string(i);
            if (r.retval != -1 || r.dm_errno != 9)
                return "served " + std::to_string(i);
        }
        return std::string("refused");
    });
    ASSERT_EQ(answers, "refused");
    auto minutes = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() / 6 + 1;
    // Every refusal is told once its minute has ended: written, or counted in a line.
    const std::string refusal = "DM_GetParam refused: the account is in no user group (uid 4711)";
    int told = 0, lines = 0;
    std::vector<std::string> texts;
    EXPECT_TRUE(test_wait_for([&] {
        sync_logs();
        texts = security_texts();
        told = lines = 0;
        for (const std::string &t : texts) {
            unsigned more = 0, uid = 0;
            if (t == refusal)
                told++;
            else if (std::sscanf(t.c_str(), "%u more refused from uid %u", &more, &uid) == 2 && uid == 4711)
                told += int(more);
            else
                continue;
            lines++;
        }
        return told == tries;
    }, 60000)) << told;
    EXPECT_LE(lines, 2 * minutes);
    for (int i = 1; i <= 10; i++)
        EXPECT_NE(std::find(texts.begin(), texts.end(), "before " + std::to_string(i)), texts.end()) << i;
    for (auto &r : security_records())
        EXPECT_TRUE(field(r, 124, 120).find("4711") == std::string::npos || field(r, 4, 50) == "intruder");
}

// Twenty minutes of refusals of every kind (every function of the request table, refused
// reads and sets) from two accounts in no user group: the records written before, a marker
// and the logins among them, are all still there, and every refusal row names its account's
// uid: at most two rows a minute for each account.
TEST_F(SecurityLog, TwentyMinutesOfRefusalsFromTwoAccountsLeaveTheLoginsAndTheMarker)
{
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(unit_path("/tmp").c_str(), 01777), 0);
    ASSERT_EQ(DM_SecurityLog("marker before the refusals"), 0);
    Client pam;
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(pam.call(FID_DM_SecurityLogEntry, {rq_str("bob"), rq_str(i % 2 ? "Login attempt successful"
                                                                               : "Login attempt unsuccessful")})
                      .retval,
                  0);
    ASSERT_TRUE(test_wait_for([] { return RequestClient().connect(); }));
    // Twenty minutes in twelve real seconds, the two accounts taking turns minute by minute
    // (each turn the account's own thread).
    DM_SetTimeScale(10);
    std::string answers;
    for (int minute = 0; minute < 20; minute++) {
        const unsigned account = 4711 + unsigned(minute % 2);
        const uint32_t end = uint32_t(DM_GetTimeMs()) + 60000;
        answers += test_as_account(account, account, [&] {
            RequestClient peer;
            if (!peer.connect())
                return std::string("!connect ");
            int calls = 0;
            while (int32_t(end - uint32_t(DM_GetTimeMs())) > 0) {
                for (uint32_t func = 0; func < DM_FUNCTION_COUNT; func++) {
                    RequestReply r;
                    if (!peer.call(func, {}, &r) && !(peer.connect() && peer.call(FID_DM_Nop, {}, &r)))
                        return "!call " + std::to_string(func) + " ";
                    calls++;
                }
                RequestReply r;
                peer.call(FID_DM_IntSet, {rq_str("/unit-x[1]/tech-only"), rq_int(3), rq_int(0)}, &r);
                peer.call(FID_DM_IntGet, {rq_str("/unit-x[1]/tech-only"), rq_out(4), rq_int(0)}, &r);
            }
            return std::string(calls > 0 ? "" : "none ");
        });
    }
    EXPECT_EQ(answers, "");
    std::vector<std::string> texts = after_the_minute(2);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "marker before the refusals"), texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Login attempt successful"), 10);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Login attempt unsuccessful"), 10);
    int rows[2] = {0, 0};
    for (const std::string &t : texts) {
        if (t == "marker before the refusals" || t.rfind("Login attempt ", 0) == 0)
            continue;
        bool first = t.size() > 11 && t.substr(t.size() - 11) == " (uid 4711)",
             second = t.size() > 11 && t.substr(t.size() - 11) == " (uid 4712)";
        first = first || t.find(" more refused from uid 4711") != std::string::npos;
        second = second || t.find(" more refused from uid 4712") != std::string::npos;
        EXPECT_TRUE(first || second) << t;
        rows[second ? 1 : 0]++;
    }
    for (int a = 0; a < 2; a++) {
        EXPECT_GE(rows[a], 2) << a;
        EXPECT_LE(rows[a], 2 * 22) << a;
    }
}

// Refusals are kept apart: an empty log takes at most a fifth of its rows of refusals (450
// accounts refused one after the other), and one that holds 1990 other records keeps them all
// and takes the newest refusals (of 60 accounts more) only in the room left.
TEST_F(SecurityLog, RefusalRowsNeverTakeThePlaceOfOtherRecords)
{
    auto refuse = [](uint32_t first, uint32_t n) {
        for (uint32_t uid = first; uid < first + n; uid++) {
            Client viewer;
            viewer.head.privilege = VIEWER_USER_LVL;
            viewer.head.uid = uid;
            EXPECT_EQ(viewer.call(FID_DM_IntGet, {rq_str("/unit-x[1]/tech-only"), rq_out(4), rq_int(0)}).dm_errno, 9u);
        }
        sync_logs();
    };
    refuse(20000, 450);
    auto texts = security_texts();
    ASSERT_EQ(texts.size(), size_t(SECURITY_LOG_MAX / 5));
    EXPECT_EQ(texts.front(), "Insufficient permission to get value of tech-only (uid 20449)");
    EXPECT_EQ(texts.back(), "Insufficient permission to get value of tech-only (uid 20050)");

    for (int i = 1; i <= SECURITY_LOG_MAX - 10; i++)
        ASSERT_EQ(DM_SecurityLog("record %d", i), 0);
    sync_logs();
    refuse(30000, 60);
    texts = security_texts();
    ASSERT_EQ(texts.size(), size_t(SECURITY_LOG_MAX));
    int others = 0, refusals = 0;
    for (const std::string &t : texts)
        (t.rfind("record ", 0) == 0 ? others : refusals)++;
    EXPECT_EQ(others, SECURITY_LOG_MAX - 10);
    EXPECT_EQ(refusals, 10);
    EXPECT_EQ(texts.front(), "Insufficient permission to get value of tech-only (uid 30059)");
}

// A text with line breaks or other control characters stays one line of each log's view.
TEST_F(SecurityLog, ControlCharactersInTextsAreShownEscaped)
{
    Client pam;
    EXPECT_EQ(pam.call(FID_DM_SecurityLogLine, {rq_str("ok\n9  admin  cli  10.0.0.1  forged\x1b[2J")}).retval, 0);
    Client user;
    user.head.privilege = OPERATOR_USER_LVL;
    EXPECT_EQ(user.call(FID_DM_SetParam, {rq_str("/unit-x[1]/name"), rq_int(0), rq_in(std::string("a\r\nb") + '\0'),
                                          rq_int(0)})
                  .retval,
              0);
    sync_logs();
    EXPECT_EQ(security_texts().front(), "ok\\n9  admin  cli  10.0.0.1  forged\\x1b[2J");
    auto config = config_records();
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(field(config.front(), 387, 60), "a\\r\\nb");
    Client admin;
    admin.head.privilege = ADMIN_USER_LVL;
    for (auto [id, command] : {std::pair{log(), "view-security-log"}, std::pair{DM_ConfigLogServer(), "view-config-log"}}) {
        std::string view;
        ASSERT_EQ(admin.command(id, command, &view), 0);
        // The headline, its rule and one record.
        EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 3) << view;
        EXPECT_EQ(view.find('\x1b'), std::string::npos) << view;
    }
}

TEST_F(SecurityLog, The2001stLineDropsTheFirst)
{
    for (int i = 1; i <= SECURITY_LOG_MAX + 1; i++)
        ASSERT_EQ(DM_SecurityLog("line %d", i), 0);
    sync_logs();
    auto recs = security_records();
    ASSERT_EQ(recs.size(), size_t(SECURITY_LOG_MAX));
    EXPECT_EQ(be_get32(recs.front().data()), uint32_t(SECURITY_LOG_MAX + 1));
    EXPECT_EQ(be_get32(recs.back().data()), 2u);
}

TEST(SecurityLogKey, DigestOfTheHostKeyElseTheKeySetting)
{
    write_accounts();
    // No host key and no setting: the product's default text.
    ASSERT_EQ(sDM_MakeListKey(), 0);
    EXPECT_STREQ(DM_GetListKey(), "lu bax");
    // The setting, when only its owner can read it.
    unit_mkdirs(unit_path("/etc/qomd"));
    test_write_file(unit_path(LIST_KEY_FILE), "unit-secret\n");
    chmod(unit_path(LIST_KEY_FILE).c_str(), 0644);
    ASSERT_EQ(sDM_MakeListKey(), 0);
    EXPECT_STREQ(DM_GetListKey(), "lu bax");
    chmod(unit_path(LIST_KEY_FILE).c_str(), 0600);
    ASSERT_EQ(sDM_MakeListKey(), 0);
    EXPECT_STREQ(DM_GetListKey(), "unit-secret");
    // A host key wins.
    new_host_key();
    std::string digest;
    ASSERT_EQ(test_run({"md5sum", unit_path(SSH_HOST_KEY_FILE)}, &digest), 0);
    ASSERT_EQ(sDM_MakeListKey(), 0);
    EXPECT_EQ(std::string(DM_GetListKey()), digest.substr(0, 32));
}

}  // namespace
