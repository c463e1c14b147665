// XML the engine writes: description files from the running model, parameter XML viewers,
// the debug sub-commands around them, and branch signatures.
#include "engine/param_fixture.h"
#include "support/request_client.h"
#include "util/unit_root.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace param_test;

namespace {

DM_ALARM_DESC alarm_desc = {"raised <%1>", "origin & more", ALARM_SEVERITY_MINOR, "/led", 0, 12, 3, 4,
                            nullptr, "cause", "act", 0, 7, 0, nullptr};
DM_ALARM_DESC event_desc = {"event text", nullptr, ALARM_SEVERITY_MAJOR, nullptr, 5, 0, 6, 7,
                            nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
const DM_INT_DESC seven = {nullptr, nullptr, nullptr, 7, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};

int reset_cmd(uint32_t, int, char **) { return 0; }

// Writes one "param" element with what the viewer was given and how it runs.
int viewer(ENTITY_ID id, PARAM_BASE *param, int index, int access)
{
    XMLPrint("<param id=\"%u\" name=\"%s\" index=\"%d\" access=\"%d\" privilege=\"%d\" locks=\"%d\"/>", id,
             param->name, index, access, DM_GetCurrentPrivilege(), sDM_GetThreadCtx()->lock_count);
    return 1;
}

// "view <path>": the parameter's XML to the client, and the result as the command's.
int view_cmd(uint32_t, int argc, char **argv) { return argc > 1 ? DM_GetXMLParam(argv[1]) : -1; }

int xml_id = -1, sig_ids[2] = {-1, -1};

// Beside the fixture's "unit-x": "xml-x" with alarms and commands, and two "sig-x".
int build_xml(uint32_t arg)
{
    build(arg);
    DM_CreateEntity("xml-x", "described unit", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("xml-x", "admin-only", "admin level", 1, 0, ADMIN_LVL, &range_u);
    DM_AddXMLViewer("xml-x", "admin-only", viewer);
    DM_CreateIntParam("xml-x", "plain", "no viewer", 1, 0, ALL_RW_LVL, &range_u);
    DM_CreateAlarmParam("xml-x", "crit", 1, &alarm_desc);
    DM_CreateEventParam("xml-x", "ev", 1, &event_desc);
    CMD_AddEntityCommand("xml-x", "reset", "reset the unit", ALL_RW_LVL, 0, reset_cmd, nullptr);
    CMD_AddEntityCommand("xml-x", "view", "XML of a parameter", ALL_RW_LVL, 0, view_cmd, nullptr);
    xml_id = DM_CreateInstance("xml-x", DM_ROOT_ID, 1);
    DM_CreateEntity("sig-x", "signed unit", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("sig-x", "kept", "persisted", 2, PARAM_PERSISTANCE, ALL_RW_LVL, &seven);
    DM_CreateIntParam("sig-x", "mate", "persisted, synchronised with the mate", 1,
                      PARAM_PERSISTANCE | MATE_SYNC_PARAM, ALL_RW_LVL, &seven);
    DM_CreateIntParam("sig-x", "live", "not persisted", 1, 0, ALL_RW_LVL, &seven);
    DM_CreateParam("sig-x", "label", "persisted text", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &str8_desc);
    DM_AddViewerFunc("sig-x", "label", DM_BufferStringViewer);
    for (int i = 0; i < 2; i++)
        sig_ids[i] = DM_CreateInstance("sig-x", DM_ROOT_ID, i + 1);
    return 0;
}

void write_etc(const char *name, const std::string &records)
{
    mkdir(unit_path("/usr").c_str(), 0755);
    mkdir(unit_path("/usr/local").c_str(), 0755);
    mkdir(unit_path("/usr/local/etc").c_str(), 0755);
    test_write_file(unit_path("/usr/local/etc/") + name, "<dataroot>\n" + records + "</dataroot>\n");
}

void start_xml_engine()
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(build_xml, 0), 0);
    ASSERT_GT(xml_id, 0);
    ASSERT_GT(sig_ids[1], 0);
}

// A command line run through the request socket: the printed text and the XML chunks.
struct CmdRun {
    RequestReply reply;
    std::string printed;
    std::vector<std::string> xml;
};

CmdRun run(RequestClient &client, uint32_t id, const std::string &line, uint32_t privilege = 4)
{
    CmdRun out;
    RequestHeader h;
    h.privilege = privilege;
    std::string name = line.substr(0, line.find(' '));
    EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(name), rq_str(line)}, &out.reply, h)) << line;
    for (auto &[type, data] : out.reply.intermediate) {
        if (type == REPLY_PRINT)
            out.printed += data;
        else if (type == REPLY_XML)
            out.xml.push_back(data);
    }
    return out;
}

PARAM_BASE *base(const char *type, const char *name) { return sDM_GetParamBase(type, name); }
ENTITY_ID xml() { return ENTITY_ID(xml_id); }

// The declaration, the root element with the "od" namespace and the time it was written
// ("YYYY-MM-DDTHH:MM:SS"), and the root's end.
bool written_form(const std::string &text)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataroot xmlns:od=\"";
    const std::string end = "</dataroot>\n";
    size_t at = text.find("\" generated=\"");
    if (text.compare(0, decl.size(), decl) != 0 || at == std::string::npos || text.size() < end.size() ||
        text.compare(text.size() - end.size(), end.size(), end) != 0)
        return false;
    const size_t from = at + std::strlen("\" generated=\"");
    std::string stamp = text.substr(from, 19);
    const std::string form = "dddd-dd-ddTdd:dd:dd";
    for (size_t i = 0; i < form.size(); i++)
        if (i >= stamp.size() || (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != form[i]))
            return false;
    return text.compare(from + 19, 3, "\">\n") == 0;
}

}  // namespace

// The three writers give what the model holds, in the form the loaders read: loading the
// written files puts back descriptors that were changed since.
TEST(WrittenDescriptions, HoldTheModelAndReadBackIntoIt)
{
    write_etc("params.xml", "<params><entity_name>unit-x</entity_name><param_name>opt</param_name>"
                            "<help>a &lt; b &amp; c</help><privilege>1</privilege><userConfirm>7</userConfirm>"
                            "<userConfirmIfValue>b</userConfirmIfValue></params>\n");
    write_etc("commands.xml", "<commands><entity_name>xml-x</entity_name><command_name>reset</command_name>"
                              "<user_name>Reset</user_name><help>restart</help><privilege>2</privilege>"
                              "<userConfirm>3</userConfirm></commands>\n");
    start_xml_engine();
    std::string dir = test_make_dir("xmlw");
    std::string p = dir + "/p.xml", c = dir + "/c.xml", a = dir + "/a.xml", v = dir + "/v.xml";
    ASSERT_EQ(DM_CreateParamXML(p.c_str(), 0), 0);
    ASSERT_EQ(DM_CreateCommandXML(c.c_str()), 0);
    ASSERT_EQ(DM_CreateAlarmXML(a.c_str()), 0);
    ASSERT_EQ(DM_CreateParamXML(v.c_str(), 1), 0);

    std::string params = test_read_file(p), commands = test_read_file(c), alarms = test_read_file(a),
                values = test_read_file(v);
    for (const std::string *text : {&params, &commands, &alarms, &values})
        EXPECT_TRUE(written_form(*text)) << *text;

    EXPECT_NE(params.find("<params>\n\t<entity_name>unit-x</entity_name>\n\t<param_name>opt</param_name>\n"
                          "\t<help>a &lt; b &amp; c</help>\n\t<privilege>1</privilege>\n\t<userConfirm>7</userConfirm>\n"
                          "\t<userConfirmIfValue>b</userConfirmIfValue>\n</params>\n"),
              std::string::npos)
        << params;
    EXPECT_NE(params.find("<param_name>range-u</param_name>\n\t<help>unsigned</help>\n\t<privilege>1</privilege>\n"
                          "</params>"),
              std::string::npos)
        << params;
    // Alarms, events, commands and the standard parameters are not parameter records.
    for (const char *absent : {"<param_name>crit</param_name>", "<param_name>ev</param_name>", "reset",
                               "<param_name>entity-ver</param_name>", "<user_name>", "<nms_name>"})
        EXPECT_EQ(params.find(absent), std::string::npos) << absent;

    EXPECT_NE(commands.find("<commands>\n\t<entity_name>xml-x</entity_name>\n\t<command_name>reset</command_name>\n"
                            "\t<user_name>Reset</user_name>\n\t<help>restart</help>\n\t<privilege>2</privilege>\n"
                            "\t<userConfirm>3</userConfirm>\n</commands>\n"),
              std::string::npos)
        << commands;
    EXPECT_NE(commands.find("<command_name>view</command_name>"), std::string::npos) << commands;

    int severity_level = base("xml-x", "crit.severity")->privilege;
    EXPECT_NE(alarms.find("<alarms>\n<entity_name>xml-x</entity_name>\n<alarm_name>crit</alarm_name>\n"
                          "<alarm_id>3</alarm_id>\n<description>raised &lt;%1&gt;</description>\n"
                          "<alarm_event>0</alarm_event>\n<severity>minor</severity>\n"
                          "<origin>origin &amp; more</origin>\n<led>/led</led>\n<group>4</group>\n"
                          "<alarm_info></alarm_info>\n<probable_cause>cause</probable_cause>\n"
                          "<corrective_actions>act</corrective_actions>\n<Clear_trap>12</Clear_trap>\n"
                          "<privilege>" +
                          std::to_string(severity_level) + "</privilege>\n<pb_cause>7</pb_cause>\n</alarms>\n"),
              std::string::npos)
        << alarms;
    // An event: a raise trap but no clear trap, and neither privilege nor cause number.
    EXPECT_NE(alarms.find("<alarm_name>ev</alarm_name>\n<alarm_id>6</alarm_id>\n<description>event text</description>\n"
                          "<alarm_event>1</alarm_event>\n<severity>major</severity>\n<group>7</group>\n"
                          "<alarm_info></alarm_info>\n<Raise_trap>5</Raise_trap>\n</alarms>\n"),
              std::string::npos)
        << alarms;

    // The value names of every integer parameter that has them, and nothing else.
    std::string names;
    for (const char *n : {"none", "a", "b", "c", "up", "down"})
        names += "<Parameters_Values>\n<value>" + std::string(n) + "</value>\n</Parameters_Values>\n";
    EXPECT_NE(values.find(names), std::string::npos) << values;
    EXPECT_EQ(values.find("<params>"), std::string::npos);

    // Spoil what the files describe, then read the written files back.
    PARAM_BASE *opt = base("unit-x", "opt"), *reset = sCMD_GetCmdBase("xml-x", "reset");
    snprintf(opt->info, sizeof opt->info, "spoilt");
    opt->privilege = TECH_LVL;
    opt->confirm_id = 0;
    reset->privilege = TECH_LVL;
    snprintf(reset->info, sizeof reset->info, "spoilt");
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_LoadParamsXML(p.c_str()), 0);
    EXPECT_EQ(DM_LoadCommandsXML(c.c_str()), 0);
    EXPECT_EQ(DM_LoadAlarmsXML(a.c_str()), 0);
    EXPECT_STREQ(opt->info, "a < b & c");
    EXPECT_EQ(opt->privilege, ALL_RW_LVL);
    EXPECT_EQ(opt->confirm_id, 7u);
    EXPECT_STREQ(reset->info, "restart");
    EXPECT_EQ(reset->privilege, OPERATOR_LVL);
    auto *crit = static_cast<const DM_ALARM_DESC *>(base("xml-x", "crit")->desc);
    EXPECT_NE(crit, &alarm_desc);
    EXPECT_STREQ(crit->text, alarm_desc.text);
    EXPECT_STREQ(crit->origin, alarm_desc.origin);
    EXPECT_STREQ(crit->led, alarm_desc.led);
    EXPECT_EQ(crit->severity, alarm_desc.severity);
    EXPECT_EQ(crit->clear_trap, 12u);
    EXPECT_EQ(crit->cause_num, 7u);
    EXPECT_EQ(crit->reserved, 1u);
    EXPECT_EQ(base("xml-x", "crit.severity")->privilege, severity_level);
    std::string log = test_unit_log_since(mark);
    for (const char *bad : {"not found", "exceed", "not match", "err == ERROR", "no string section"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;

    // A file that cannot be made: -1 and DM error 13.
    DM_ErrnoGet();
    EXPECT_EQ(DM_CreateAlarmXML((dir + "/none/a.xml").c_str()), -1);
    EXPECT_EQ(DM_ErrnoGet(), int(DM_ERR_OUTPUT_FILE));
    EXPECT_NE(test_unit_log_since(mark).find("(fh == NULL)"), std::string::npos);
    test_remove_tree(dir);
}

// The viewer runs with the lock released at privilege 4 and learns what the session may do
// with the parameter; its XML reaches the client of the request.
TEST(XmlViewers, AccessFollowsTheSessionPrivilegeAndInhibition)
{
    start_xml_engine();
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    std::string path = "xml-x[1]/admin-only";
    struct Case {
        uint32_t privilege;
        const char *access;
    } cases[] = {{VIEWER_USER_LVL, "3"}, {OPERATOR_USER_LVL, "1"}, {ADMIN_USER_LVL, "2"}, {TECH_USER_LVL, "2"}};
    for (const Case &k : cases) {
        CmdRun r = run(client, xml(), "view " + path, k.privilege);
        EXPECT_EQ(r.reply.retval, 0) << k.privilege;
        ASSERT_EQ(r.xml.size(), 1u) << k.privilege;
        EXPECT_EQ(r.xml[0], "<param id=\"" + std::to_string(xml()) +
                                "\" name=\"admin-only\" index=\"1\" access=\"" + k.access +
                                "\" privilege=\"4\" locks=\"0\"/>")
            << k.privilege;
    }
    ASSERT_EQ(DM_InhibitParam(xml(), "admin-only"), 0);
    CmdRun inhibited = run(client, xml(), "view " + path, ADMIN_USER_LVL);
    ASSERT_EQ(inhibited.xml.size(), 1u);
    EXPECT_NE(inhibited.xml[0].find("access=\"3\""), std::string::npos) << inhibited.xml[0];

    // No viewer, or no such parameter: -1 and no XML.
    size_t mark = test_unit_log_mark();
    for (const char *bad : {"xml-x[1]/plain", "xml-x[1]/no-such", "no-such[1]/opt"}) {
        CmdRun r = run(client, xml(), std::string("view ") + bad);
        EXPECT_EQ(r.reply.retval, -1) << bad;
        EXPECT_TRUE(r.xml.empty()) << bad;
    }
    EXPECT_NE(test_unit_log_since(mark).find("DM_GetXMLParam:path=no-such[1]/opt"), std::string::npos);
    EXPECT_EQ(DM_AddXMLViewer("xml-x", "no-such", viewer), -1);
}

// Equal persisted values give equal signatures; what the mate comparison leaves out
// (mate-synchronised and unpersisted parameters) does not move its signature.
TEST(Signature, BranchSignatureFollowsThePersistedValues)
{
    start_xml_engine();
    ENTITY_ID one = ENTITY_ID(sig_ids[0]), two = ENTITY_ID(sig_ids[1]);
    auto mate_sig = [](ENTITY_ID id) {
        uint32_t s = 0;
        EXPECT_EQ(DM_BranchSignature(id, PARAM_PERSISTANCE, PARAM_PERSISTANCE | PARAM_SYS_VREX | MATE_SYNC_PARAM, &s),
                  0);
        return s;
    };
    auto all_sig = [](ENTITY_ID id) {
        uint32_t s = 0;
        EXPECT_EQ(DM_BranchSignature(id, PARAM_PERSISTANCE, PARAM_PERSISTANCE, &s), 0);
        return s;
    };
    auto set = [](ENTITY_ID id, const char *name, const char *value, int index = 1) {
        ASSERT_EQ(DM_SetParamByName(id, name, index, 0, value, DO_DEF), 0) << name;
    };
    EXPECT_NE(mate_sig(one), 0u);
    EXPECT_EQ(mate_sig(one), mate_sig(two));
    EXPECT_EQ(all_sig(one), all_sig(two));

    uint32_t mate_before = mate_sig(two), all_before = all_sig(two);
    set(two, "live", "99");
    EXPECT_EQ(mate_sig(two), mate_before);
    EXPECT_EQ(all_sig(two), all_before);
    set(two, "mate", "99");
    EXPECT_EQ(mate_sig(two), mate_before);
    EXPECT_NE(all_sig(two), all_before);
    set(two, "kept", "8", 2);
    EXPECT_NE(mate_sig(two), mate_before);
    set(two, "kept", "7", 2);
    EXPECT_EQ(mate_sig(two), mate_before);
    set(two, "label", "other");
    EXPECT_NE(mate_sig(two), mate_before);

    // The root's branch holds both instances: it moves with either.
    uint32_t root_before = mate_sig(DM_ROOT_ID);
    set(one, "kept", "9");
    EXPECT_NE(mate_sig(DM_ROOT_ID), root_before);

    // "debug signature" shows the signature of all persisted parameters of its branch.
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    CmdRun r = run(client, two, "debug signature");
    EXPECT_EQ(r.printed, "signature=" + std::to_string(all_sig(two)) + ", err=0\n");
}

// "parse-xml" reads "alarms.xml" of the working directory again; "non-xml-alarms" lists
// the alarms and events the file has not described; "list-confirmation" the texts.
TEST(XmlDebugCommands, ParseXmlReplacesDescriptorsOnARunningEngine)
{
    write_etc("User_Confirmation.xml", "<User_Confirmation><ID>1</ID><Text>one\\n</Text></User_Confirmation>\n"
                                       "<User_Confirmation><ID>2</ID><Text>two\\n</Text></User_Confirmation>\n"
                                       "<User_Confirmation><ID>4</ID><Text>four\\n</Text></User_Confirmation>\n");
    start_xml_engine();
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    char crit_path[MAX_PATH_LEN], ev_path[MAX_PATH_LEN];
    ASSERT_EQ(DM_GetParamPath(xml(), "crit", 1, crit_path), 0);
    ASSERT_EQ(DM_GetParamPath(xml(), "ev", 1, ev_path), 0);
    // The configuration service's own alarm and event are not in this test's file either.
    EXPECT_EQ(run(client, xml(), "debug non-xml-alarms").printed,
              "management/mng-services/cfg-service/store-write-failure\n"
              "management/mng-services/cfg-service/store-damaged\n" +
                  std::string(crit_path) + "\n" + ev_path + "\n");

    std::string dir = test_make_dir("parsexml");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    test_write_file(dir + "/alarms.xml",
                    "<dataroot><alarms><entity_name>xml-x</entity_name><alarm_name>crit</alarm_name>"
                    "<alarm_event>0</alarm_event><description>from the file</description><severity>critical</severity>"
                    "</alarms></dataroot>\n");
    CmdRun parsed = run(client, xml(), "debug parse-xml");
    EXPECT_EQ(parsed.reply.retval, 0);
    auto *crit = static_cast<const DM_ALARM_DESC *>(base("xml-x", "crit")->desc);
    EXPECT_STREQ(crit->text, "from the file");
    EXPECT_EQ(crit->severity, uint32_t(ALARM_SEVERITY_CRITICAL));
    EXPECT_EQ(run(client, xml(), "debug non-xml-alarms").printed,
              "management/mng-services/cfg-service/store-write-failure\n"
              "management/mng-services/cfg-service/store-damaged\n" +
                  std::string(ev_path) + "\n");

    EXPECT_EQ(run(client, xml(), "debug list-confirmation").printed, "1) one\n2) two\n");
    ASSERT_EQ(chdir("/"), 0);
    test_remove_tree(dir);
}

// On a real unit, "debug xml-print" writes its text and then that many bytes of digits with
// DM_XMLWrite; the client receives what the thread's buffer gathered, chunk by chunk.
TEST(XmlStream, WritesReachTheClientInChunksOfTheThreadBuffer)
{
    TestUnit u{"xmlstream"};
    ASSERT_EQ(u.up(), 0);
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(u.path("/tmp/vrex1")); }));
    std::string digits;
    for (int i = 0; i < 2000; i++)
        digits += char('0' + i % 10);
    const std::string x999(999, 'x');
    struct Case {
        std::string text;
        int count;
        std::vector<std::string> chunks;
    } cases[] = {
        // 1000 bytes held; 100 more would pass 1022, so the 1000 go first.
        {x999, 100, {x999 + "\n", digits.substr(0, 100)}},
        // A piece of 1024 bytes or more goes out on its own, after what was held.
        {"x", 2000, {"x\n", digits.substr(0, 2000)}},
        // Up to 1022 bytes are gathered into one chunk; one more byte sends the first piece.
        {"abc", 1018, {"abc\n" + digits.substr(0, 1018)}},
        {"abc", 1019, {"abc\n", digits.substr(0, 1019)}},
        {"abc", 0, {"abc\n"}},
    };
    for (const Case &k : cases) {
        CmdRun r = run(client, 0, "debug xml-print " + k.text + " " + std::to_string(k.count));
        EXPECT_EQ(r.reply.retval, 0);
        EXPECT_EQ(r.xml, k.chunks) << k.text.size() << " then " << k.count;
    }
}
