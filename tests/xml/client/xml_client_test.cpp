// The back ends' layer against a stand-in request server: the lines it sends, the
// credentials they carry, its row operations over the reply file, and its login across a
// dropped connection.
#include "client/vrex_client.h"
#include "support/fake_engine.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"
#include "xml/xml_client.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One ExecCommand request as it reached the server: string field 1 is the command, field 2 the
// whole line, and privilege and uid are the credentials sent with the request.
struct Sent {
    std::string command, line;
    uint32_t privilege, uid;
};

// Each test gets its own listening engine and a freshly initialised client. The ExecCommand
// handler reads reply_doc and retval when a request arrives, so a test changes the next answer by
// assigning them before its call, and a value stays in force until it is assigned again.
struct XmlClientTest : testing::Test {
    FakeEngine engine;
    std::string reply_doc;  // the XML chunk each ExecCommand answers
    int32_t retval = 0;

    void SetUp() override
    {
        unit_mkdirs(unit_path("/tmp"));
        ASSERT_EQ(engine.listen_unix(unit_path("/tmp/vrex1")), 0);
        engine.on(FID_DM_GetPrivilegeLevel, [](FakeConn &, const FakeRequest &) {
            FakeReply r;
            r.u32(1, 2);
            return r;
        });
        engine.on(FID_CMD_ExecCommand, [this](FakeConn &c, const FakeRequest &) {
            // No chunk is sent for an empty reply_doc, so a test can have an answer without XML;
            // the final reply with retval follows in both cases.
            if (!reply_doc.empty())
                c.xml(reply_doc);
            FakeReply r;
            r.retval = retval;
            return r;
        });
        // Initialising comes last, when the socket listens and both handlers are in place, so a
        // request sent from here on finds its answer.
        ASSERT_EQ(XML_CLIENT_Init(CLIENT_NMS), 0);
    }
    void TearDown() override
    {
        // The client's socket and reconnect function are held outside the fixture, so they are
        // cleared here; otherwise the next test would start with a closed descriptor.
        close(get_socket());
        set_socket(-1);
        set_reconnect_func(nullptr);
        engine.stop();
    }
    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        for (const FakeRequest &q : engine.requests())
            if (q.func_id == FID_CMD_ExecCommand)
                out.push_back({q.str(1), q.str(2), q.privilege, q.uid});
        return out;
    }
    Sent last()
    {
        std::vector<Sent> s = sent();
        // With nothing sent, an empty Sent makes the caller's comparison fail; back() on an empty
        // vector would be undefined.
        return s.empty() ? Sent{} : s.back();
    }
};

TEST_F(XmlClientTest, CommandLinesAreWordsTheEngineSplitsBack)
{
    int error = -1;
    char text[256] = "x";
    // The last part of the path is repeated as the first word of the quoted command: a path ending
    // in /vlan with "add 10" gives "vlan add 10". The fourth argument set to 1 appends " &", and
    // empty arguments leave no double space, hence "reset &" further down.
    ASSERT_EQ(XML_CLIENT_RunCommand(7, "/interfaces/ethernet/bridge/vlan", "add 10", 0, 100, 2, &error, text), 0);
    EXPECT_EQ(error, 0);
    Sent s = last();
    EXPECT_EQ(s.command, ".xmlset");
    EXPECT_EQ(s.line, ".xmlset -reqid 7 -cmd /interfaces/ethernet/bridge/vlan \"vlan add 10\"");
    EXPECT_EQ(s.privilege, 2u);
    EXPECT_EQ(s.uid, 100u);
    ASSERT_EQ(XML_CLIENT_RunCommand(8, "/platform/reset", "", 1, 100, 2, &error, text), 0);
    EXPECT_EQ(last().line, ".xmlset -reqid 8 -cmd /platform/reset \"reset &\"");
    ASSERT_EQ(XML_CLIENT_RunCommand(8, "/platform/x", "a", 1, 100, 2, &error, text), 0);
    EXPECT_EQ(last().line, ".xmlset -reqid 8 -cmd /platform/x \"x a &\"");
    EXPECT_EQ(XML_CLIENT_RunCommand(8, "/platform/x", "a", 0, 100, -1, &error, text), -1);

    // A value holding a double quote stays one word.
    const char *paths[] = {"/platform/system-location", "/platform/system-contact-person"};
    const int kinds[] = {1, 2};
    const char *values[] = {"x\"y", "it's"};
    // One request goes out per parameter, so two parameters make the last two lines. Kinds are
    // written as quoted numbers, and a quote of either sort inside a value gets a backslash: x"y
    // becomes x\"y.
    ASSERT_EQ(XML_CLIENT_SetParams(3, paths, kinds, values, 2, 0, 100, 2, 5), 0);
    std::vector<Sent> s2 = sent();
    ASSERT_GE(s2.size(), 2u);
    EXPECT_EQ(s2[s2.size() - 2].line, ".xmlset -reqid 3 -session_id 5 -param /platform/system-location \"1\" \"x\\\"y\"");
    EXPECT_EQ(s2.back().line, ".xmlset -reqid 3 -session_id 5 -param /platform/system-contact-person \"2\" \"it\\'s\"");
    ASSERT_EQ(XML_CLIENT_SetParamsOneRequest(4, paths, kinds, values, 2, 6), 0);
    EXPECT_EQ(last().line, ".xmlset -reqid 4 -session_id 6 -param /platform/system-location \"1\" \"x\\\"y\" "
                           "/platform/system-contact-person \"2\" \"it\\'s\"");
    EXPECT_EQ(XML_CLIENT_SetParams(3, paths, kinds, values, 0, 0, 100, 2, 5), -1);

    const char *cmds[] = {"/a/b", "/c/d", "/e/f"};
    ASSERT_EQ(XML_CLIENT_GetCommands(2, cmds, 3, 100, 1), 0);
    EXPECT_EQ(last().line, ".xmlget -reqid 2 -cmd /a/b /c/d /e/f");
    const int types[] = {1, 6};
    // The count of 2 leaves the third path out; type and path are joined by a colon into one word.
    ASSERT_EQ(XML_CLIENT_GetParamsByType(2, cmds, types, 2, 100, 1), 0);
    EXPECT_EQ(last().line, ".xmlget -reqid 2 -param_by_type 1:/a/b 6:/c/d");
    const int idx[] = {3, 17};
    ASSERT_EQ(XML_CLIENT_GetIndexesLimitTable(9, "ports", 2, idx, 0, 9, 100, 1), 0);
    EXPECT_EQ(last().line, ".xmlget -reqid 9 -indexeslimittable ports 2 \"3 17\" 0 9");
    ASSERT_EQ(XML_CLIENT_OpenSession(1), 0);
    // The command field and the line's first word differ for this call, so both are checked.
    EXPECT_EQ(last().command, ".xmlget");
    EXPECT_EQ(last().line, ".xmlset -reqid 1 -open_session");
    // Lines over their limit are not sent.
    size_t before = sent().size();
    // A path of 3600 characters is over the limit; the call must fail before anything is sent,
    // hence the unchanged count.
    std::string long_path(3600, 'p');
    const char *one[] = {long_path.c_str()};
    EXPECT_EQ(XML_CLIENT_GetParams(1, one, 1, 100, 1), -1);
    EXPECT_EQ(sent().size(), before);
}

// A few parameters and commands run raised for an operator; the others with the caller's own
// rights.
TEST_F(XmlClientTest, CredentialsFollowTheParameterAndCommandRules)
{
    // Raising depends on the entry and on the caller's level. The scheduler weight at level 2 goes
    // out as 4 with uid 0, but at level 1 it stays 1 with uid 100; idc-board/user-password is
    // raised from level 1 already. Commands that are raised keep the caller's uid: lag-member-add
    // at level 2 is sent as 4 with uid 100.
    struct Case {
        const char *path;
        bool command;
        int privilege;
        uint32_t sent_privilege, sent_uid;
    } const cases[] = {
        {"/radio/enhanced-tm/scheduler-weight", false, 2, 4, 0},
        {"/radio/enhanced-tm/scheduler-weight", false, 1, 1, 100},
        {"/radio/enhanced-tm/rate", false, 2, 2, 100},
        {"/management/mng-services/mng-software/server-password", false, 2, 4, 0},
        {"/platform/idc-board/user-password", false, 1, 4, 0},
        {"/platform/idc-board/user-password", false, 0, 0, 100},
        // Adding an internal user is an administrator's, whichever way the path is written.
        {"management/mng-services/users/add-user-internal", true, 2, 2, 100},
        {"/management/mng-services/users/add-user-internal", true, 2, 2, 100},
        {"/management/mng-services/users/add-user-internal", true, 3, 4, 100},
        {"/management/mng-protocols/change-web-protocol", true, 2, 4, 100},
        {"/management/mng-protocols/change-web-protocol", true, 1, 1, 100},
        {"/interfaces/ethernet/lag-member-add", true, 2, 4, 100},
        {"lag-member-add", true, 1, 1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.privilege));
        int error = 0;
        if (c.command) {
            ASSERT_EQ(XML_CLIENT_RunCommand(1, c.path, "", 0, 100, c.privilege, &error, nullptr), 0);
        } else {
            const char *paths[] = {c.path};
            const int kinds[] = {1};
            const char *values[] = {"v"};
            ASSERT_EQ(XML_CLIENT_SetParams(1, paths, kinds, values, 1, 0, 100, c.privilege, -1), 0);
        }
        EXPECT_EQ(last().privilege, c.sent_privilege);
        EXPECT_EQ(last().uid, c.sent_uid);
    }
    // An empty transfer password is the unit's default one.
    engine.on(FID_DM_BufferGet, [](FakeConn &, const FakeRequest &) {
        FakeReply r;
        r.text(2, "the-default");
        return r;
    });
    const char *paths[] = {"platform/idc-board/user-password"};
    const int kinds[] = {1};
    // Two blanks count as empty, so the text from the BufferGet handler above, its field 2, is
    // sent in their place. The path has no leading slash, is recognised all the same and goes out
    // as written.
    const char *values[] = {"  "};
    ASSERT_EQ(XML_CLIENT_SetParams(1, paths, kinds, values, 1, 0, 100, 2, -1), 0);
    EXPECT_EQ(last().line, ".xmlset -reqid 1 -session_id -1 -param platform/idc-board/user-password \"1\" \"the-default\"");
}

TEST_F(XmlClientTest, RowOperationsReadTheReplyFileAndRemoveIt)
{
    reply_doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><message type=\"4\" id=\"1\" version=\"7.1.0.11\">"
                "<TABLE><ROW><CELL><PARAM name='a' isnull='0'><![CDATA[1]]></PARAM></CELL></ROW><ROW/></TABLE></message>";
    XML_TABLE *table = nullptr;
    ASSERT_EQ(XML_CLIENT_ReadTable("vlans", &table, 100, 2), 0);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->rows, nullptr);
    EXPECT_STREQ(table->rows->cells->params->value, "1");
    ASSERT_NE(table->rows->next, nullptr);
    XML_TABLE_Free(table, 1);
    EXPECT_EQ(last().line, ".xmlgettable -reqid 1 -table vlans");
    EXPECT_NE(access(GetXMLFileName(), F_OK), 0);

    XML_ROW *request = nullptr;
    // The request is parsed without isnull, but the document sent carries isnull='0' and a CDATA
    // section, so it is built anew from the row. Double quotes would end the quoted word, so say
    // "x" travels as say \'x\'.
    ASSERT_EQ(XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='k'>say \"x\"</PARAM></CELL></ROW></TABLE>", &request), 0);
    XML_ROW *reply = nullptr;
    ASSERT_EQ(XML_CLIENT_ReadNextRow("vlans", request, &reply, 100, 2), 0);
    EXPECT_NE(reply, nullptr);
    XML_ROW_FreeList(reply);
    EXPECT_EQ(last().command, ".xmlgetnextrow");
    // The document stands in double quotes with its apostrophes escaped, as the splitter reads it.
    EXPECT_EQ(last().line, ".xmlgetnextrow -reqid 1 -table vlans -xmlstring \"<?xml version=\\'1.0\\' "
                           "encoding=\\'UTF-8\\'?>\n<TABLE><ROW><CELL><PARAM name=\\'k\\' isnull=\\'0\\'>"
                           "<![CDATA[say \\'x\\']]></PARAM></CELL></ROW></TABLE>\"");
    EXPECT_NE(access(GetXMLFileName(), F_OK), 0);
    ASSERT_EQ(XML_CLIENT_SetRow("vlans", request, 100, 2), 0);
    EXPECT_EQ(last().command, ".xmlsetrow");
    // A refused row command and a reply without rows fail, and leave no reply file.
    retval = -1;
    // reply_doc still holds good rows, so retval alone causes these failures.
    EXPECT_EQ(XML_CLIENT_DeleteRow("vlans", request, 100, 2), -1);
    EXPECT_EQ(XML_CLIENT_ReadRow("vlans", request, &reply, 100, 2), -1);
    // reply still held the address freed above, so null here shows that the failing call cleared
    // it.
    EXPECT_EQ(reply, nullptr);
    // Back to success, so the missing row alone makes the next read fail.
    retval = 0;
    reply_doc = "<?xml version=\"1.0\"?><message type=\"5\" id=\"1\" version=\"7.1.0.11\"><TABLE></TABLE></message>";
    EXPECT_EQ(XML_CLIENT_ReadRow("vlans", request, &reply, 100, 2), -1);
    EXPECT_NE(access(GetXMLFileName(), F_OK), 0);
    EXPECT_EQ(XML_CLIENT_CreateRow("vlans", nullptr, 100, 2), -1);
    XML_ROW_FreeList(request);
}

// The reply file holds the last request's answer where a back end reads it, and a request
// that answered no XML leaves no earlier answer behind.
TEST_F(XmlClientTest, TheReplyFileHoldsTheLastAnswerOrNothing)
{
    const char *paths[] = {"/platform/entity-state"};
    reply_doc = "<message type=\"2\"><param id=\"a\"></param></message>";
    ASSERT_EQ(XML_CLIENT_GetParams(1, paths, 1, 100, 2), 0);
    EXPECT_EQ(test_read_file(GetXMLFileName()), reply_doc);
    // Shorter than the first document: a file overwritten without being cut would keep the old
    // tail.
    reply_doc = "<message type=\"2\"></message>";
    ASSERT_EQ(XML_CLIENT_GetParams(2, paths, 1, 100, 2), 0);
    EXPECT_EQ(test_read_file(GetXMLFileName()), reply_doc);
    reply_doc.clear();
    retval = -1;
    EXPECT_EQ(XML_CLIENT_GetParams(3, paths, 1, 100, 2), -1);
    EXPECT_NE(access(GetXMLFileName(), F_OK), 0);
}

// A row operation reads the answer its own request got, whatever was left or planted at the
// reply file's name, writes through nothing found there, and leaves the name empty; the next
// request that answers XML has its reply file again.
TEST_F(XmlClientTest, ARowOperationReadsItsOwnAnswerWhateverLiesAtTheReplyFileName)
{
    const std::string name = GetXMLFileName();
    const std::string target = unit_path("/tmp/planted-target");
    const std::string planted = "<message type=\"4\"><TABLE><ROW><CELL><PARAM name='a' isnull='0'>planted</PARAM>"
                                "</CELL></ROW></TABLE></message>";
    const std::string engine_row = "<message type=\"4\"><TABLE><ROW><CELL><PARAM name='a' isnull='0'>engine</PARAM>"
                                   "</CELL></ROW></TABLE></message>";
    const char *paths[] = {"/platform/entity-state"};
    XML_ROW *request = nullptr;
    ASSERT_EQ(XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='k'>1</PARAM></CELL></ROW></TABLE>", &request), 0);
    // leave puts something at the reply file's name before the row operation. An ASSERT that fails
    // inside it returns from the lambda, not from the test.
    struct Case {
        const char *what;
        std::function<void()> leave;
    } cases[] = {
        {"the thread's own earlier answer",
         [&] {
             reply_doc = "<message type=\"2\"><param id=\"a\"></param></message>";
             ASSERT_EQ(XML_CLIENT_GetParams(1, paths, 1, 100, 2), 0);
             ASSERT_EQ(test_read_file(name), reply_doc);
         }},
        {"a planted file", [&] { test_write_file(name, planted); }},
        {"a link to a planted file",
         [&] {
             test_write_file(target, planted);
             ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // symlink fails when the name exists, so each case starts from a free name.
        unlink(name.c_str());
        c.leave();
        // Set after leave(), because the first case assigns reply_doc for its own request.
        reply_doc = engine_row;
        XML_ROW *reply = nullptr;
        ASSERT_EQ(XML_CLIENT_ReadRow("vlans", request, &reply, 100, 2), 0);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply->cells->params->value, "engine");
        XML_ROW_FreeList(reply);
        XML_TABLE *table = nullptr;
        ASSERT_EQ(XML_CLIENT_ReadTable("vlans", &table, 100, 2), 0);
        EXPECT_STREQ(table->rows->cells->params->value, "engine");
        XML_TABLE_Free(table, 1);
        struct stat sb;
        // lstat looks at the name itself, so a leftover link would be noticed even if its target
        // were gone; access would follow it.
        EXPECT_NE(lstat(name.c_str(), &sb), 0);
    }
    EXPECT_EQ(test_read_file(target), planted);
    reply_doc = "<message type=\"2\"><param id=\"b\"></param></message>";
    ASSERT_EQ(XML_CLIENT_GetParams(2, paths, 1, 100, 2), 0);
    EXPECT_EQ(test_read_file(name), reply_doc);
    unlink(target.c_str());
    XML_ROW_FreeList(request);
}

TEST_F(XmlClientTest, LoginSucceedsOnItsRetryAfterTheEngineDroppedTheConnection)
{
    int calls = 0;
    engine.on(FID_DM_AuthUser, [&](FakeConn &c, const FakeRequest &q) {
        FakeReply r;
        // The first call ends the connection in both directions and suppresses the reply, so the
        // client loses it in mid-request. Later calls answer: retval by the password, field 2 the
        // uid, field 3 the level.
        if (++calls == 1) {
            shutdown(c.fd, SHUT_RDWR);
            r.send = false;
            return r;
        }
        r.retval = q.str(1) == "secret" ? 0 : -1;
        r.u32(2, 500);
        r.u32(3, 2);
        return r;
    });
    engine.on(FID_DM_LoginUser, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
    int uid = 0, level = 0;
    EXPECT_EQ(XML_CLIENT_Login("nms", "secret", &uid, &level), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(uid, 500);
    EXPECT_EQ(level, 2);
    // The dropped attempt must not reach LoginUser, so one call is expected after two AuthUser
    // calls.
    EXPECT_EQ(engine.count(FID_DM_LoginUser), 1u);
    // A wrong password on a sound connection is refused at once.
    EXPECT_EQ(XML_CLIENT_Login("nms", "wrong", &uid, &level), 1);
    // One more call, from 2 to 3: a refusal is not retried, unlike a lost connection, and Login
    // reports it as 1.
    EXPECT_EQ(calls, 3);
}

TEST(XmlClientPaths, OneLeadingSlashIsIgnored)
{
    // Being under a bridge prefix is not enough: eth-port[1]/admin is a bridge path, while
    // ethernet-application beside it is not, and a second ip-address level turns the first path
    // into a non-bridge one.
    EXPECT_EQ(XML_CLIENT_IsBridgePath("management/networking/ip-address"), 1);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("/management/networking/ip-address/ip-address"), 0);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("/interfaces/ethernet/bridge/eth-port[1]/admin"), 1);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("interfaces/ethernet/bridge/ethernet-application"), 0);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("/platform/mate-idu/multi-unit-lag-admin"), 1);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("/interfaces/wayside"), 1);
    EXPECT_EQ(XML_CLIENT_IsBridgePath("/platform/name"), 0);
    // 0 means equal. One slash is dropped, so //a/b is compared as /a/b and differs from a/b; two
    // nulls do not count as equal.
    EXPECT_EQ(XML_CLIENT_PathCompare("/a/b", "a/b"), 0);
    EXPECT_NE(XML_CLIENT_PathCompare("//a/b", "a/b"), 0);
    EXPECT_NE(XML_CLIENT_PathCompare(nullptr, nullptr), 0);
    EXPECT_TRUE(XML_CLIENT_IsDirectChild("/a", "a/b"));
    EXPECT_FALSE(XML_CLIENT_IsDirectChild("/a", "a/b/c"));
    char last[16];
    XML_CLIENT_LastPathPart("/a/bc", last, sizeof last);
    EXPECT_STREQ(last, "bc");
    EXPECT_FALSE(XML_CLIENT_HasText("   "));
    EXPECT_TRUE(XML_CLIENT_HasText(" x "));
}

}  // namespace
