// Parameters as the web and NMS back ends read them (".xmlget -param" through
// build/sim/xmlreq): the typed "param" elements of the viewers, the NMS display texts of
// the unit's value file, secrets masked, and a value file with faults that still serves.
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string LOCATION = "/platform/system-location";
constexpr int VIEWER = 0, OPERATOR = 2, ADMIN = 4;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The value file of this unit: a pair whose display text is too long (dropped, so it cannot
// hide the next one), a pair, then a fault on line 3 (the pairs before it stay).
const std::string LONG_TEXT(150, 'x');
std::string value_file()
{
    return "<list><Parameters_Values><value>disable</value><usrval>" + LONG_TEXT + "</usrval></Parameters_Values>\n"
           "<Parameters_Values><usrval>Disabled</usrval><value>disable</value></Parameters_Values>\n"
           "<Parameters_Values><value>x</value></usrval>\n";
}

struct XmlParamBase : UnitFixture {
    using UnitFixture::UnitFixture;

    void up()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        std::filesystem::create_directories(unit.path("/usr/local/etc"));
        test_write_file(unit.path("/usr/local/etc/Parameters_Values.xml"), value_file());
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // The one document of a line read at a privilege; it passes xmllint.
    std::string get(const std::string &paths, int privilege)
    {
        XmlAnswer a = xml_request(unit, ".xmlget -param " + paths, privilege);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a.doc;
    }
};

// The cases share one started unit (SharedUnit's SetUpTestSuite starts it).
struct XmlParam : SharedUnit<XmlParam, XmlParamBase> {
    static constexpr const char *TAG = "xmlparam";
    void start() { up(); }
};

TEST_F(XmlParam, TextParamCarriesItsNamesHelpLengthAndTheCallersAccess)
{
    ASSERT_TRUE(p.set(LOCATION, "<&\">"));
    std::string common = "<param id=\"/platform/system-location\" name=\"system-location\" confirm_message=\"\" "
                         "text=\"System location\" help=\"System location\" value=\"&#60;&#38;&#34;&#62;\" type=\"1\" "
                         "len=\"256\" access=\"";
    EXPECT_TRUE(has(get(LOCATION, OPERATOR), common + "2\"></param>"));
    EXPECT_TRUE(has(get(LOCATION, VIEWER), common + "1\"></param>"));
    ASSERT_TRUE(p.set(LOCATION, ""));
}

// Port 1 of this board is the management port, whose admin the bridge inhibits.
TEST_F(XmlParam, EnumerationListsItsNamesWithTheirDisplayTexts)
{
    std::string doc = get(BRIDGE + "/eth-port[3]/admin", OPERATOR);
    EXPECT_TRUE(has(doc, "type=\"6\" min=\"2\" max=\"3\" access=\"2\">")) << doc;
    // "disable" has its pair in the file.
    EXPECT_TRUE(has(doc, "<enum value=\"disable\" text=\"Disabled\" num=\"3\"></enum>")) << doc;
}

TEST_F(XmlParam, SecretsShowTheMaskReadOnlyAndStandAloneTimeoutIsEditable)
{
    std::string doc = get("/management/mng-services/mng-software/server-password "
                          "/management/mng-protocols/communication-inactivity-timeout",
                          ADMIN);
    EXPECT_TRUE(has(doc, "name=\"server-password\"")) << doc;
    EXPECT_TRUE(has(doc, "value=\"*****\" type=\"1\" len=\"50\" access=\"1\">")) << doc;
    EXPECT_TRUE(has(doc, "name=\"communication-inactivity-timeout\"")) << doc;
    EXPECT_TRUE(has(doc, "min=\"1\" max=\"60\" access=\"2\">")) << doc;
}

TEST_F(XmlParam, FaultsOfTheValueFileAreLoggedAndTheUnitServes)
{
    std::string all = unit.log();
    EXPECT_TRUE(has(all, "XML line 3 error : ")) << all;
    EXPECT_TRUE(has(all, "Parameters_Values.xml line 1: a text of 100 characters or more, the pair is dropped"))
        << all;
    EXPECT_FALSE(has(get(BRIDGE + "/eth-port[3]/admin", OPERATOR), LONG_TEXT));
}

}  // namespace
