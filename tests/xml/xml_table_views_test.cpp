// The generic table views, the PM interval count, the TDM tables' row bases and the alarm
// pages of an engine without an alarm service, on an engine of the test's own: the views'
// documents taken from the thread's XML output.
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"
#include "xml/xml.h"
#include "xml/xml_view.h"
#include "xml_app/xml_alarm_views.h"
#include "xml_app/xml_menu.h"
#include "xml_entity/xml_table_views.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const DM_INT_DESC number_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
int table = -1, inventory = -1;

int build(uint32_t)
{
    DM_CreateEntity("rows", "indexed rows", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("rows", "weight", "a weight", 4, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam("rows", "size", "a size", 4, 0, ALL_RW_LVL, &number_desc);
    DM_CreateIntParam("rows", "traffic_only", "a traffic port", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("platform", "platform", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("platform", "max-physical-ports", "ports", 1, 0, ALL_RW_LVL, &number_desc);
    DM_CreateEntity("inventory", "inventory", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("inventory", "type-of-tdm-interfaces", "tdm type", 1, 0, ALL_RW_LVL, &number_desc);
    table = DM_CreateInstance("rows", DM_ROOT_ID, 1);
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    inventory = DM_CreateInstance("inventory", ENTITY_ID(platform), 0);
    return 0;
}

struct XmlTableViews : ::testing::Test {
    // One engine for the process: it starts once.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
        XML_HANDLER_Init();
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    }
    void SetUp() override
    {
        ASSERT_NE(table, -1);
        DM_SetSessionPrivilege(4);
        for (int i = 1; i <= 4; i++) {
            ASSERT_EQ(DM_IntSetByName(ENTITY_ID(table), "weight", i, uint32_t(10 * i), 0), 0);
            ASSERT_EQ(DM_IntSetByName(ENTITY_ID(table), "size", i, uint32_t(i), 0), 0);
        }
        // The thread's XML output goes to this client as the engine's XML chunks.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, client), 0);
        DM_SetClientSocket(client[0]);
    }
    void TearDown() override
    {
        DM_SetClientSocket(0);
        DM_FreeThreadBuffer();
        close(client[0]);
        close(client[1]);
    }
    int client[2] = {-1, -1};
    // What the views wrote to the thread's XML output since the last call: the chunks sent,
    // then what the thread still holds.
    std::string taken()
    {
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        for (ssize_t n; (n = read(client[1], buf, sizeof buf)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        std::string out;
        for (size_t at = 0; at + VREX_REPLY_HEADER_SIZE <= bytes.size();) {
            VREX_REPLY_HEADER h;
            vrex_get_reply_header(bytes.data() + at, &h);
            at += VREX_REPLY_HEADER_SIZE;
            out.append(reinterpret_cast<const char *>(bytes.data() + at), std::min<size_t>(h.data_len, bytes.size() - at));
            at += h.data_len;
        }
        char *held = DM_GetThreadBuffer();
        if (held != nullptr)
            out.append(held, DM_GetThreadBufferLen());
        DM_SetThreadBufferLen(0);
        return out;
    }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
};

XML_COL col(const char *text, int num) { return {const_cast<char *>(text), const_cast<char *>(""), num, nullptr}; }

int even(ENTITY_ID, int index, int *flag)
{
    *flag = index % 2 == 0 ? 1 : 0;
    return 0;
}

// Filtered rows keep their instance in cell 1000; entries of one cell number share it.
TEST_F(XmlTableViews, FilteredRowsShareCellsAndCarryTheirIndex)
{
    const XML_TABLE_ROW_ENTRY entries[] = {{0, "weight", 1}, {0, "size", 1}, {0, "size", 2}};
    const XML_TABLE_ROW_SPEC spec = {3, even, entries};
    const XML_COL columns[] = {col("Both", 1), col("Size", 2)};
    ASSERT_EQ(XML_TABLE_ViewFiltered(ENTITY_ID(table), "weight", "Rows", "ROWS", &spec, columns, 2, 0), 0);
    std::string doc = taken();
    EXPECT_TRUE(has(doc, "<row num=\"0\"><cell num=\"1000\"><param ")) << doc;
    EXPECT_TRUE(has(doc, "value=\"2\"")) << doc;
    EXPECT_TRUE(has(doc, "<row num=\"1\"><cell num=\"1000\">")) << doc;
    EXPECT_FALSE(has(doc, "<row num=\"2\"")) << doc;
    // Cell 1 holds weight and size of the row, cell 2 its size again.
    size_t row = doc.find("<row num=\"1\">"), one = doc.find("<cell num=\"1\">", row), two = doc.find("<cell num=\"2\">", row);
    ASSERT_NE(two, std::string::npos) << doc;
    std::string both = doc.substr(one, two - one);
    EXPECT_TRUE(has(both, "name=\"weight\"") && has(both, "value=\"40\"") && has(both, "name=\"size\"")) << both;
    EXPECT_EQ(both.find("<cell", 1), std::string::npos) << "one cell: " << both;
    // Without the index cell; a count parameter the entity lacks gives an empty body.
    XML_TABLE_ViewFiltered(ENTITY_ID(table), "weight", "Rows", "ROWS", &spec, columns, 2, 1);
    EXPECT_FALSE(has(taken(), "\"1000\""));
    XML_TABLE_ViewFiltered(ENTITY_ID(table), "missing", "Rows", "ROWS", &spec, columns, 2, 0);
    EXPECT_TRUE(has(taken(), "<body></body>"));
}

// A range of instances whatever their count, with its window; the value-attribute form of the
// ETM service table; the module columns' interface cell.
TEST_F(XmlTableViews, InstanceRangeAndModuleColumns)
{
    const char *const params[] = {"weight"};
    const XML_COL columns[] = {col("Weight", 3)};
    XML_TABLE_ViewInstanceRange("Rows", "ROWS", ENTITY_ID(table), "weight", params, columns, 1, 0, 2, 3);
    std::string doc = taken();
    EXPECT_TRUE(has(doc, "<row num=\"1\"><cell num=\"3\"><param ")) << doc;
    EXPECT_TRUE(has(doc, "<row num=\"2\">") && !has(doc, "<row num=\"0\">") && !has(doc, "<row num=\"3\">")) << doc;
    EXPECT_TRUE(has(doc, "<tableInfo total=\"2\" start=\"2\" end=\"3\">")) << doc;
    XML_TABLE_ViewInstanceRange("Services", "ETM_VLAN_SERVICE_TBL", ENTITY_ID(table), "weight", params, columns, 1, 0, 1,
                                1);
    EXPECT_TRUE(has(taken(), "<row num=\"0\"><cell num=\"3\" value=\"10\"></cell></row>"));

    const char *const module_params[] = {"size"};
    const ENTITY_ID entities[] = {ENTITY_ID(table), ENTITY_ID(table)};
    const XML_COL module_columns[] = {col("Interface", 0), col("Size", 5)};
    XML_TABLE_ViewModuleColumns("Sizes", "SIZES", 2, module_params, entities, module_columns, 2, 1);
    doc = taken();
    EXPECT_TRUE(has(doc, "<row num=\"1\"><cell num=\"0\"><param ")) << doc;
    EXPECT_TRUE(has(doc, "<cell num=\"5\"><param ")) << doc;
    EXPECT_TRUE(has(doc, "value=\"-1\"")) << "not an indexed module: " << doc;
}

// The intervals of a non-interval PM table are 1; the row bases follow the TDM interface type
// once read and keep it.
TEST_F(XmlTableViews, PmIntervalsAndTdmRowBases)
{
    int count = 0;
    EXPECT_EQ(XML_TABLE_GetPmIntervals("/rows", "weight", 1, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(XML_TABLE_GetPmIntervals("/rows", "missing", 2, &count), 0);
    EXPECT_EQ(XML_TABLE_GetPwTdmPortCount(), 16);

    ASSERT_EQ(DM_IntSetByName(ENTITY_ID(inventory), "type-of-tdm-interfaces", 1, 2, 0), 0);
    ASSERT_EQ(DM_IntSet("/platform/max-physical-ports", 12, 0), 0);
    EXPECT_EQ(XML_TABLE_GetE1T1RowBase(), -1) << "nothing before its first read";
    for (auto init : {XML_TABLE_InitE1T1RowBase, XML_TABLE_InitPwTdmRowBase, XML_TABLE_InitStm1RowBase,
                      XML_TABLE_InitMaxPhysicalPorts})
        EXPECT_EQ(init(), 0);
    EXPECT_EQ(XML_TABLE_GetE1T1RowBase(), 401);
    EXPECT_EQ(XML_TABLE_GetPwTdmRowBase(), 433);
    EXPECT_EQ(XML_TABLE_GetStm1RowBase(), 151);
    EXPECT_EQ(XML_TABLE_GetMaxPhysicalPorts(), 12);
    ASSERT_EQ(DM_IntSetByName(ENTITY_ID(inventory), "type-of-tdm-interfaces", 1, 1, 0), 0);
    EXPECT_EQ(XML_TABLE_InitE1T1RowBase(), 0);
    EXPECT_EQ(XML_TABLE_GetE1T1RowBase(), 401) << "read once";
}

// Without the alarm and event services the pages are their headers over empty bodies.
TEST_F(XmlTableViews, AlarmPagesOfAnEngineWithoutAlarms)
{
    XML_TABLE_REQUEST request = {0, 9, 0, "CURRENT_ALARM_TABLE", 0};
    XML_VIEW_CurrentAlarms(&request);
    std::string doc = taken();
    EXPECT_TRUE(has(doc, "<table type=\"CURRENT_ALARM_TABLE\" text=\"Current Alarms\">")) << doc;
    EXPECT_TRUE(has(doc, "num=\"11\"") && has(doc, "<body></body></table>")) << doc;
    request.table = "EVENT_LOG_TABLE";
    XML_VIEW_EventLog(&request);
    doc = taken();
    EXPECT_TRUE(has(doc, "<body></body><tableInfo total=\"0\" start=\"0\" end=\"0\">")) << doc;
}

// The port filter of the views: a traffic port's flag, none for another, and a failure where
// the parameter is missing.
TEST_F(XmlTableViews, TrafficOnlyFilter)
{
    int flag = -1;
    ASSERT_EQ(DM_IntSetByName(ENTITY_ID(table), "traffic_only", 1, 1, 0), 0);
    EXPECT_EQ(XML_MENU_cond_traffic_only(ENTITY_ID(table), &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(DM_IntSetByName(ENTITY_ID(table), "traffic_only", 1, 0, 0), 0);
    EXPECT_EQ(XML_MENU_cond_traffic_only(ENTITY_ID(table), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(XML_MENU_cond_traffic_only(ENTITY_ID(inventory), &flag), -1);
    EXPECT_EQ(flag, 0);
}

}  // namespace
