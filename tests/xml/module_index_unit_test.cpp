// The interface numbering a started unit gives its alarms: the module index stamps every
// alarm and event of every instance at start (once the XML side is up, which comes after the
// daemon serves requests), read back from the engine's parameter dump.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Alarm path -> interface index, from "debug infoall" of the instances.
std::map<std::string, std::string> stamps(const TestUnit &unit, const std::vector<std::string> &instances)
{
    std::string lines;
    for (const std::string &i : instances)
        lines += "cd " + i + "\ndebug infoall\n";
    std::string out = unit.shell(lines);
    std::map<std::string, std::string> found;
    std::string path;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.rfind("path:", 0) == 0)
            path = line.substr(5);
        else if (line.rfind("if_idx:", 0) == 0)
            found[path] = line.substr(7);
    }
    return found;
}

const std::string PORT3 = "/interfaces/pdh/port-group/e1t1-port[3]";

TEST(ModuleIndexUnit, E1PortRadioPartsAndOthersCarryTheirInterfaceIndex)
{
    TestUnit unit{"modidx"};
    unit.board(test_board({{"type-of-tdm-interfaces", "1"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(unit.xml_ready());
    auto found = stamps(unit, {PORT3, "/radio/modem", "/management/mng-services/alarm-service/alarm-external",
                               "/interfaces/ethernet/bridge/eth-port[1]"});
    ASSERT_TRUE(found.count("interfaces/pdh/port-group/e1t1-port[3]/loss-of-signal")) << unit.log();
    EXPECT_EQ(found["interfaces/pdh/port-group/e1t1-port[3]/loss-of-signal"], "203");
    EXPECT_EQ(found["radio/modem/firmware-load-error-alarm"], "1");
    EXPECT_EQ(found["management/mng-services/alarm-service/alarm-external/ext-in-alarm"], "65001");
    // An Ethernet port's alarms carry the port's own interface index.
    std::string port = found["interfaces/ethernet/bridge/eth-port[1]/eth-loc-alarm"];
    std::string shown = unit.shell("get /interfaces/ethernet/bridge/eth-port[1]/interface-index\n");
    EXPECT_NE(port, "65001");
    EXPECT_NE(shown.find("\n" + port + "\n"), std::string::npos) << port << "\n" << shown;
}

TEST(ModuleIndexUnit, T1PortsAreNumberedFrom400)
{
    TestUnit unit{"modidx1"};
    unit.board(test_board({{"type-of-tdm-interfaces", "2"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(unit.xml_ready());
    auto found = stamps(unit, {PORT3});
    EXPECT_EQ(found["interfaces/pdh/port-group/e1t1-port[3]/loss-of-signal"], "403") << unit.log();
}

}  // namespace

namespace {

// On a main board of sub-type 0 (sub-type bit 0), ports 1 and 2 are no modules of the NMS.
TEST(ModuleIndexUnit, FirstPortsOfASubTypeZeroBoardAreOutsideEveryModule)
{
    TestUnit unit{"modidx0"};
    unit.board(test_board({{"board-type", "7"}, {"board-sub-type", "0"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(unit.xml_ready());
    auto found = stamps(unit, {"/interfaces/ethernet/bridge/eth-port[1]"});
    ASSERT_TRUE(found.count("interfaces/ethernet/bridge/eth-port[1]/eth-loc-alarm")) << unit.log();
    EXPECT_EQ(found["interfaces/ethernet/bridge/eth-port[1]/eth-loc-alarm"], "65001");
}

}  // namespace
