// The view engine's rows on an engine of the test's own: module rows with filters, shared and
// alternative columns and compact rows, and the interfaces rows of a unit with the
// pseudowire card, read from the thread's XML output.
#include "engine/entity_life.h"
#include "engine/param_list.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "support/xml_reply.h"
#include "util/bytes.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml_app/xml_files_pages.h"
#include "xml_app/xml_if_pages.h"
#include "xml_app/xml_service_tables.h"
#include "xml_app/xml_view_engine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <regex>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const DM_INT_DESC number_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
// Fails every read, which gives the "broken" parameter a value that can never be obtained.
int unreadable(ENTITY_ID, int, uint32_t *) { return -1; }
const DM_INT_DESC unreadable_desc = {nullptr, unreadable, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr};

// Entity ids set by build(), which DM_Init() runs anew for each test. current is the instance that
// holds the alarm table.
int eth1 = -1, eth2 = -1, lag1 = -1, current = -1;

// Compares nothing but the path field, over its full fixed length. Bytes after the text's end
// therefore count too, so records must be zeroed before the path is written, as add() does below.
int compare_path(const void *a, const void *b)
{
    return std::memcmp(static_cast<const uint8_t *>(a) + SM_AS_REC_PATH, static_cast<const uint8_t *>(b) + SM_AS_REC_PATH,
                       SM_AS_REC_PATH_LEN);
}
const DM_LIST_DESC alarms_desc{compare_path, 0, 0};

// Declares all types before creating any instance. The instances cover two Ethernet ports, a LAG,
// the platform with its daughter board, the card's tree below interfaces and the alarm services.
int build(uint32_t)
{
    const char *e = "eth-port";
    DM_CreateEntity(e, "port", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam(e, "interface-index", "index", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam(e, "auto-negotiation", "auto", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam(e, "broken", "a value that cannot be read", 1, PARAM_GETBYHOOK, ALL_RW_LVL, &unreadable_desc);
    const char *l = "lag-port";
    DM_CreateEntity(l, "lag", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam(l, "wayside-auto-negotiation", "auto", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("platform", "platform", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("daughter-board", "card", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("daughter-board", "board-type", "type", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("interfaces", "interfaces", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("pwc", "the card", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("pwc", "tdm-interface-type", "E1 or T1", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("tdm-ports", "card ports", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("eth-port-pwc", "card port", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("eth-port-pwc", "auto-negotiation", "auto", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("inventory", "inventory", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("inventory", "type-of-tdm-interfaces", "E1 or T1", 1, 0, ALL_RW_LVL, &number_desc);
    // Listed from the outermost to the innermost: the loop further down creates each one below its
    // predecessor, so the order is the path.
    const char *const services[] = {"management", "mng-services", "alarm-service", "alarm-current"};
    for (const char *t : services)
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("alarm-current", "sequence-count", "changes", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateListParam("alarm-current", "current-alarm-table", "alarms", SM_AS_ALARM_REC_SIZE, 200, ALL_RW_LVL, 0,
                       &alarms_desc);
    DM_CreateEntity("alarm-external", "inputs", nullptr, nullptr, nullptr, nullptr, nullptr);
    // Four parameters with 2 elements each, one element per input. They are declared with
    // TECH_LVL, unlike the ALL_RW_LVL ones around them, so a session of privilege 0 does not see
    // them.
    for (const char *name : {"external-input", "external-input.admin", "external-input.text", "external-input.severity"})
        DM_CreateIntParam("alarm-external", name, "an input", 2, 0, TECH_LVL, &number_desc);
    ENTITY_ID parent = DM_ROOT_ID, service = DM_ROOT_ID;
    for (const char *t : services) {
        // service trails parent by one level. After the last round parent is the alarm-current
        // instance and service is alarm-service above it, so alarm-external is created as a
        // sibling of alarm-current.
        service = parent;
        parent = ENTITY_ID(DM_CreateInstance(t, parent, 0));
    }
    current = int(parent);
    DM_CreateInstance("alarm-external", service, 0);
    // Port 2 is created before port 1 on purpose of the order checks: module rows keep this order
    // and give 5002 before 5001, while the interfaces table lists 5001 first.
    eth2 = DM_CreateInstance(e, DM_ROOT_ID, 2);
    eth1 = DM_CreateInstance(e, DM_ROOT_ID, 1);
    lag1 = DM_CreateInstance(l, DM_ROOT_ID, 1);
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    DM_CreateInstance("daughter-board", ENTITY_ID(platform), 0);
    DM_CreateInstance("inventory", ENTITY_ID(platform), 0);
    // The card's entities exist in every test. Whether its rows appear depends on the board type
    // alone, which the tests set themselves.
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    int pwc = DM_CreateInstance("pwc", ENTITY_ID(interfaces), 0);
    DM_CreateInstance("tdm-ports", ENTITY_ID(pwc), 0);
    DM_CreateInstance("eth-port-pwc", ENTITY_ID(pwc), 0);
    return 0;
}

// The thread's client: the XML chunks the writers send, read back by the test.
int client[2] = {-1, -1};

// What the message writers wrote since the last call: the chunks sent, then the rest.
std::string written()
{
    std::string bytes, out;
    char buf[65536];
    // Ends when the socket is empty, which works only because SetUp() makes this end non-blocking;
    // otherwise the last read would wait forever.
    for (ssize_t n; (n = read(client[1], buf, sizeof buf)) > 0;)
        bytes.append(buf, size_t(n));
    // Walks over the chunks, each a reply header followed by data_len bytes. A chunk with 100
    // bytes of XML moves the position by the header size plus 100, and a remainder shorter than a
    // header ends the loop.
    for (size_t at = 0; at + VREX_REPLY_HEADER_SIZE <= bytes.size();) {
        VREX_REPLY_HEADER h{};
        vrex_get_reply_header(reinterpret_cast<const uint8_t *>(bytes.data() + at), &h);
        out.append(bytes, at + VREX_REPLY_HEADER_SIZE, h.data_len);
        at += VREX_REPLY_HEADER_SIZE + h.data_len;
    }
    // Output that has not filled a chunk is still in the thread's buffer. It is newer than
    // anything sent, so it is appended last.
    const char *rest = DM_GetThreadBuffer();
    if (rest != nullptr)
        out.append(rest, DM_GetThreadBufferLen());
    // Empties the buffer, so that the next call returns only what is written from here on.
    DM_SetThreadBufferLen(0);
    return out;
}

// Returns the first group of every match, in the order of the text. The pattern therefore needs a
// pair of parentheses even where only the number of matches is of interest, as in "<(table) ".
std::vector<std::string> all(const std::string &text, const std::string &pattern)
{
    std::regex re(pattern);
    std::vector<std::string> out;
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
        out.push_back((*m)[1]);
    return out;
}

struct XmlViewRows : ::testing::Test {
    void SetUp() override
    {
        // The engine runs inside this process, so the test thread is itself the one that writes
        // replies. Each test starts a new engine and opens a socket pair of its own.
        ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
        XML_HANDLER_Init();
        ASSERT_EQ(DM_Init(build, 0), 0);
        DM_SetPrivilege(4);
        // The values differ from port to port so that a row can be recognised by them. Port 2
        // keeps its auto-negotiation at 0 and the LAG has only the wayside parameter.
        ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth1), "interface-index", 1, 5001, 0), 0);
        ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth2), "interface-index", 1, 5002, 0), 0);
        ASSERT_EQ(DM_IntSetByName(ENTITY_ID(eth1), "auto-negotiation", 1, 1, 0), 0);
        ASSERT_EQ(DM_IntSetByName(ENTITY_ID(lag1), "wayside-auto-negotiation", 1, 7, 0), 0);
        XML_InitData();
        // client[0] is the end the writers send to and client[1] the end written() reads. Both
        // live in the same thread, so reading must not block.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client), 0);
        ASSERT_EQ(fcntl(client[1], F_SETFL, O_NONBLOCK), 0);
        DM_SetClientSocket(client[0]);
        // Throws away whatever the start-up wrote, so a test sees its own output only.
        written();
    }
    void TearDown() override
    {
        // The thread lets go of the socket before it is closed, so no later output goes to a
        // closed descriptor.
        DM_SetClientSocket(0);
        close(client[0]);
        close(client[1]);
    }
};

// Used by all the module tables here; the count 2 passed along with it must match.
const XML_VIEW_COLUMN columns[] = {{"Interface", nullptr, 0, 0}, {"Auto", nullptr, 1, 0}};

TEST_F(XmlViewRows, ModuleRowsFilterShareCellsAndWriteCompactRows)
{
    // Records of columns 0, 1, 0: three cells; column 1 lists the alternatives of each kind.
    // The module table keeps the index's order (the LAG of this engine has index 0).
    const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Param("auto-negotiation", 1),
                                   XML_VIEW_Param("wayside-auto-negotiation", 1), XML_VIEW_Func(VIEW_cell_placeholder, 0)};
    // The 4 is the number of cell records, and the null filter admits every module, the LAG
    // included, since it is listed under the Ethernet type as well.
    EXPECT_EQ(XML_VIEW_ModuleTable("Ports", "PORTS", {4, nullptr, cells, MODULE_TYPE_ETH}, columns, 2, 0), 0);
    std::string doc = written();
    // The output is a fragment without a single outer element, so it is wrapped in one to be
    // well-formed for the lint.
    EXPECT_EQ(xml_lint("<m>" + doc + "</m>"), "") << doc;
    EXPECT_EQ(all(doc, "<row num=\"([0-9]+)\""), (std::vector<std::string>{"0", "1", "2"})) << doc;
    EXPECT_EQ(all(doc, "<module type=\"1\" index=\"([0-9]+)\""), (std::vector<std::string>{"5002", "5001", "0"}));
    // Four records give only three cells per row: the two records of column 1 follow each other
    // and share one cell. The last record names column 0 again but opens a new cell, since it does
    // not follow the first.
    EXPECT_EQ(all(doc, "<cell num=\"([0-9])\">"), (std::vector<std::string>{"0", "1", "0", "0", "1", "0", "0", "1", "0"}));
    // Within the shared cell each module writes the parameter it has: the two ports
    // auto-negotiation, the LAG the wayside one. The parameter a module lacks leaves no trace.
    EXPECT_EQ(all(doc, "name=\"(auto-negotiation|wayside-auto-negotiation)\""),
              (std::vector<std::string>{"auto-negotiation", "auto-negotiation", "wayside-auto-negotiation"}))
        << doc;
    // The placeholder writes a parameter without name or value, one for each of the three rows.
    EXPECT_EQ(all(doc, "<param (type=\"17\") access=\"1\"></param>").size(), 3u) << doc;

    // A filtered module leaves no gap; compact rows carry the values as attributes, empty for
    // a value that cannot be read.
    const XML_VIEW_CELL compact[] = {XML_VIEW_Param("auto-negotiation", 0), XML_VIEW_Param("broken", 1)};
    // The filter drops the LAG, leaving rows 0 and 1. Row 0 is port 2 with the value 0 it never
    // changed, row 1 is port 1 with the 1 from SetUp(). The unreadable parameter still gets its
    // attribute, so the columns stay aligned.
    EXPECT_EQ(XML_VIEW_ModuleTableCompact("Ports", "PORTS", {2, XML_VIEW_filter_not_lag, compact, MODULE_TYPE_ETH},
                                          columns, 2, 0),
              0);
    doc = written();
    EXPECT_EQ(xml_lint("<m>" + doc + "</m>"), "") << doc;
    EXPECT_EQ(all(doc, "(<row [^>]*>)"),
              (std::vector<std::string>{"<row num=\"0\" value0=\"0\" value1=\"\">", "<row num=\"1\" value0=\"1\" value1=\"\">"}))
        << doc;
}

TEST_F(XmlViewRows, TheCardsPortsJoinTheInterfacesAndEthernetPages)
{
    // Runs the same page for both interface types of the card, and only the numbers of its 16 TDM
    // ports should change.
    for (uint32_t t1 : {1u, 2u}) {
        // With board type 16 the card's rows are present; the end of this test sets 11 and they
        // are gone.
        ASSERT_EQ(DM_IntSet("platform/daughter-board/board-type", 16, 0), 0);
        ASSERT_EQ(DM_IntSet("interfaces/pwc/tdm-interface-type", t1, 0), 0);
        VIEW_reduced_interfaces_table(nullptr);
        std::string doc = written();
        EXPECT_EQ(xml_lint("<m>" + doc + "</m>"), "") << doc;
        std::vector<std::string> indexes = all(doc, "<module type=\"[0-9]+\" index=\"([0-9]+)\"");
        // 22 rows: two that belong to the card, its 16 TDM ports, then the LAG with the two
        // Ethernet ports, and finally the card's own Ethernet port.
        ASSERT_EQ(indexes.size(), 2u + 16u + 3u + 1u) << doc;
        // First index of the TDM ports. Type 1 gives 433 to 448 and type 2 gives 233 to 248 for
        // ports 1 to 16.
        int base = t1 == 1 ? 433 : 233;
        EXPECT_EQ(indexes[0], "41");
        EXPECT_EQ(indexes[1], "42");
        // Port 1 is at position 2, behind the two leading rows, hence 1 + port.
        for (int port = 1; port <= 16; port++)
            EXPECT_EQ(indexes[size_t(1 + port)], std::to_string(base + port - 1));
        // Position 18 is the first after the TDM ports (2 + 16). The LAG has index 0, and 5201 is
        // the card's Ethernet port.
        EXPECT_EQ(std::vector<std::string>(indexes.begin() + 18, indexes.end()),
                  (std::vector<std::string>{"0", "5001", "5002", "5201"}));
        // Row numbers start at 0 and go on across the groups, so the last of 22 rows is 21.
        EXPECT_EQ(all(doc, "<row num=\"([0-9]+)\"").back(), "21");
    }
    // The card's Ethernet port follows the rows of an Ethernet port page, not of other pages.
    const XML_VIEW_CELL cells[] = {XML_VIEW_Func(VIEW_cell_interface_name, 0), XML_VIEW_Param("auto-negotiation", 1)};
    // The two calls differ in nothing but the caption, so the caption alone decides whether the
    // card's port is added.
    for (const char *caption : {"Managed Switch Ethernet Ports", "Other Ports"}) {
        XML_VIEW_ModuleTable(caption, "PORTS", {2, XML_VIEW_filter_not_lag, cells, MODULE_TYPE_ETH}, columns, 2, 0);
        std::string doc = written();
        EXPECT_EQ(xml_lint("<m>" + doc + "</m>"), "") << doc;
        // A shortcut that holds for these two captions only: "Managed" starts with M and "Other"
        // does not. Another caption in the list would need a different test.
        bool ethernet = caption[0] == 'M';
        // The filter takes out the LAG, which leaves the two ports, and the card's port makes
        // three.
        EXPECT_EQ(all(doc, "<row num=\"([0-9]+)\"").size(), ethernet ? 3u : 2u) << doc;
        EXPECT_EQ(doc.find("value=\"PWE T-card traffic port\"") != std::string::npos, ethernet) << doc;
    }
    // A page without modules of its own: the card's port is its row 0.
    XML_VIEW_ModuleTable("Metro Switch Ethernet Ports", "PORTS", {2, nullptr, cells, MODULE_TYPE_E1T1}, columns, 2, 0);
    std::string alone = written();
    EXPECT_EQ(xml_lint("<m>" + alone + "</m>"), "") << alone;
    // The pattern ends right after the number, so it also demands a row without further
    // attributes.
    EXPECT_EQ(all(alone, "<row num=\"([0-9]+)\">"), std::vector<std::string>{"0"}) << alone;
    // One table start only: adding the card's port to an empty page must not open a second table.
    EXPECT_EQ(all(alone, "<(table) ").size(), 1u) << alone;
    EXPECT_TRUE(alone.find("value=\"PWE T-card traffic port\"") != std::string::npos) << alone;
    // Without the card's board type nothing of the card.
    ASSERT_EQ(DM_IntSet("platform/daughter-board/board-type", 11, 0), 0);
    VIEW_reduced_interfaces_table(nullptr);
    // Down to the LAG and the two ports. The two leading rows, the TDM ports and 5201 all depend
    // on the card.
    EXPECT_EQ(all(written(), "<module type=\"[0-9]+\" index=\"([0-9]+)\"").size(), 3u);
}

// A listing that cannot be run leaves its row's param without a value.
TEST_F(XmlViewRows, FilesRowWithoutLsHasNoListing)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/usr/local/etc")), 0);
    // A list with a single path and no particular file, so the page has one row with two
    // parameters: the path and its listing.
    test_write_file(unit_path("/usr/local/etc/files_list.xml"),
                    "<l><files_list><path>/tmp/</path><file>N/A</file></files_list></l>");
    // Copied into a string before setenv(), which may invalidate the pointer from getenv(). The
    // check is needed because a string cannot be built from null.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Points PATH at a directory this test never creates, so that no ls is found. The page must
    // still return 0.
    setenv("PATH", unit_path("/nothing").c_str(), 1);
    EXPECT_EQ(VIEW_files_table(nullptr), 0);
    // Put back directly after the call, so that nothing but VIEW_files_table() runs with the
    // changed PATH.
    setenv("PATH", path.c_str(), 1);
    std::string doc = written();
    EXPECT_EQ(xml_lint("<m>" + doc + "</m>"), "") << doc;
    // The second parameter has no value attribute at all, which differs from an empty one.
    EXPECT_EQ(all(doc, "<param ([^>]*)>"), (std::vector<std::string>{"value=\"/tmp/\" type=\"1\" access=\"1\"",
                                                                     "type=\"1\" access=\"1\""}))
        << doc;
}

// The current alarms' interface index: the card's ports by their own numbering, 65001 for an
// alarm outside every module; and a snapshot replaced while other requests read it.
TEST_F(XmlViewRows, CurrentAlarmInterfaceIndexesAndConcurrentRefreshes)
{
    // Writes one raw alarm record with its numbers in big-endian order. The record starts zeroed,
    // which the path comparison of the list needs, and snprintf cuts a path that is too long while
    // keeping its terminator.
    auto add = [](const char *path, uint32_t instance, uint32_t ifindex, uint32_t severity, uint32_t seq) {
        uint8_t rec[SM_AS_ALARM_REC_SIZE] = {};
        std::snprintf(reinterpret_cast<char *>(rec + SM_AS_REC_PATH), SM_AS_REC_PATH_LEN, "%s", path);
        be_put32(rec + SM_AS_REC_INSTANCE, instance);
        be_put32(rec + SM_AS_REC_IF_IDX, ifindex);
        be_put32(rec + SM_AS_REC_SEVERITY, severity);
        be_put32(rec + SM_AS_REC_SEQ, seq);
        be_put32(rec + SM_AS_REC_STATE, 1);
        ASSERT_EQ(DM_ListAddByName(ENTITY_ID(current), "current-alarm-table", rec), 0);
    };
    // Each alarm covers another way to an interface index: a TDM port by instance, the front panel
    // clock, the card as a whole, a place outside every module and an ordinary index of 1. The
    // paths must differ, as the list compares by path alone.
    add("/interfaces/pwc/tdm-ports/los-alarm", 3, 0, 3, 1);
    add("/interfaces/pwc/front-panel-clock/loss", 1, 65001, 3, 2);
    add("/interfaces/pwc/other", 1, 0, 3, 3);
    add("/platform/fan-alarm", 1, 0, 1, 4);
    add("/radio/link-down", 1, 1, 3, 5);
    // Raised before each use, so every table() call sets a count not used before, although the
    // alarms themselves stay the same.
    uint32_t sequence = 1;
    // Sets the interface type, fetches the whole table and returns the interface index of each
    // row. It uses EXPECT throughout because ASSERT cannot be used in a function that returns a
    // value.
    auto table = [&](uint32_t tdm) {
        EXPECT_EQ(DM_IntSet("platform/inventory/type-of-tdm-interfaces", tdm, 0), 0);
        EXPECT_EQ(DM_IntSetByName(ENTITY_ID(current), "sequence-count", 0, ++sequence, 0), 0);
        XML_ROW *request = nullptr, *reply = nullptr;
        // A null counter in the request names no particular alarm.
        EXPECT_EQ(XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='genEquipCurrentAlarmCounter' isnull='1'/></CELL></ROW></TABLE>",
                                  &request), 0);
        EXPECT_EQ(XML_CURRENT_ALARM_GetTable(request, &reply), 0);
        std::vector<std::string> indexes;
        for (XML_ROW *r = reply; r != nullptr; r = r->next) {
            XML_CELL *c = r->cells;
            // Six steps from the first cell lead to the seventh, which holds the interface index.
            // A row that is too short or has no value gives "<null>", so the result keeps one
            // entry per row.
            for (int i = 0; c != nullptr && i < 6; i++)
                c = c->next;
            indexes.push_back(c != nullptr && c->params->value != nullptr ? c->params->value : "<null>");
        }
        // The request and the reply are separate lists, and the caller frees both.
        XML_ROW_FreeList(request);
        XML_ROW_FreeList(reply);
        return indexes;
    };
    // The critical fan alarm first, then the minors in their order.
    EXPECT_EQ(table(1), (std::vector<std::string>{"65001", "235", "41", "5201", "1"}));
    // The los-alarm of port 3 gives 433 + 2 = 435 here and 233 + 2 = 235 above. The inventory's
    // type runs opposite to tdm-interface-type of the interfaces page, where 1 leads to 433. The
    // other four indexes do not depend on it.
    EXPECT_EQ(table(2), (std::vector<std::string>{"65001", "435", "41", "5201", "1"}));

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            // Each reader has its own privilege setting and its own request, and shares only the
            // alarm snapshot with the others.
            DM_SetPrivilege(4);
            XML_ROW *request = nullptr;
            XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='genEquipCurrentAlarmCounter' isnull='0'><![CDATA[5]]>"
                               "</PARAM></CELL></ROW></TABLE>", &request);
            while (!stop) {
                XML_ROW *reply = nullptr;
                // The reply is not compared with anything. The point is that reading and freeing
                // rows goes on while table(1) replaces the snapshot they come from.
                XML_CURRENT_ALARM_GetRow(request, &reply);
                XML_ROW_FreeList(reply);
            }
            XML_ROW_FreeList(request);
        });
    // Each round raises the sequence count and so asks for another refresh, and also checks the
    // setting and the calls inside table().
    for (int i = 0; i < 200; i++)
        table(1);
    // The readers end only on this flag, so it is set before joining them.
    stop = true;
    for (std::thread &t : readers)
        t.join();
}

// A session that sees nothing of the alarm inputs is refused at every request, whatever an
// earlier session saw.
TEST_F(XmlViewRows, AlarmInputsHiddenFromTheSessionAreRefusedEveryTime)
{
    XML_ROW *request = nullptr;
    ASSERT_EQ(XML_TABLE_Parse(0, "<TABLE><ROW><CELL><PARAM name='genEquipUnitAlarmInputCounter' isnull='0'>"
                                 "<![CDATA[1]]></PARAM></CELL></ROW></TABLE>", &request), 0);
    // Two refusals in a row show that the second request is not let through by what the first left
    // behind. The 4 then gets a row, and the last 0 must be refused even after that success.
    for (int session : {0, 0, 4, 0}) {
        DM_SetSessionPrivilege(session);
        XML_ROW *reply = nullptr;
        int rc = XML_ALARM_INPUT_GetRow(request, &reply);
        EXPECT_EQ(rc, session == 0 ? -1 : 0) << session;
        // A refusal must also leave reply at null, so no row reaches the caller along with the
        // error.
        EXPECT_EQ(reply != nullptr, session != 0) << session;
        XML_ROW_FreeList(reply);
        // Stepping to the next input is held to the same rule as reading one, since it would
        // otherwise reveal which inputs exist.
        EXPECT_EQ(XML_ALARM_INPUT_NextIndex(request), session == 0 ? -1 : 0) << session;
    }
    // Gives the thread its full session privilege back after the last refused round.
    DM_SetSessionPrivilege(4);
    XML_ROW_FreeList(request);
}

}  // namespace
