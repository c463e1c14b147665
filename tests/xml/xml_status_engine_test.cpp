// The shelf's configuration status page on an engine of the test's own, whose shelf manager
// stand-in holds the backup texts the test writes (a shelf's slots answer them only with their
// archives, which a test unit does not make); read by xmlreq through the engine's request
// server, every reply through xmllint.
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "support/xml_engine.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int TEXT = 256;
const DM_BUFFER_DESC text_desc = {TEXT, nullptr, nullptr, nullptr, "", 0, nullptr};

ENTITY_ID shelf = 0;

int build(uint32_t)
{
    for (const char *t : {"platform", "shelf-manager"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Slots 1 to 6, as the shelf manager numbers them.
    DM_CreateParam("shelf-manager", "unit-config-backup", "Unit configuration backup information", 7, 0, OPERATOR_LVL,
                   &text_desc);
    DM_AddViewerFunc("shelf-manager", "unit-config-backup", DM_BufferStringViewer);
    ENTITY_ID platform = ENTITY_ID(DM_CreateInstance("platform", DM_ROOT_ID, 0));
    shelf = ENTITY_ID(DM_CreateInstance("shelf-manager", platform, 0));
    return 0;
}

struct XmlStatusEngine : ::testing::Test {
    void SetUp() override { xml_test_engine(build); }
    // The page's rows at the privilege: per row, its cells' first values by cell number.
    static std::vector<std::map<int, std::string>> rows(int privilege)
    {
        std::string doc = xml_test_engine_line(".xmlget -table CONFIGURATION_STATUS_TABLE", privilege);
        EXPECT_NE(doc.find("<table type=\"CONFIGURATION_STATUS_TABLE\" text=\"Configuration Status\">"),
                  std::string::npos)
            << doc;
        static const std::regex row_re("<row num=\"[0-9]+\">(.*?)</row>");
        static const std::regex cell_re("<cell num=\"([0-9]+)\"><param value=\"([^\"]*)\"");
        std::vector<std::map<int, std::string>> found;
        for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
            std::string body = (*r)[1];
            std::map<int, std::string> row;
            for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c)
                row[std::stoi((*c)[1])] = (*c)[2];
            found.push_back(row);
        }
        return found;
    }
};

void backup(int slot, const std::string &text)
{
    ASSERT_EQ(DM_BufferSetByName(shelf, "unit-config-backup", slot, int(text.size() + 1), text.c_str(), 0), 0);
}

// A slot's backup text gives its row word by word (the words shown by their NMS names); each
// word is cut to its field, and the words after one that does not parse stay empty.
TEST_F(XmlStatusEngine, ConfigurationStatusRowsOfTheBackupTexts)
{
    backup(3, "3 T1 2048 backup T2 ok");
    backup(4, "4 20261228T101112Z 1 restore T4 failed");
    std::vector<std::map<int, std::string>> shown = rows(2);
    ASSERT_EQ(shown.size(), 6u);
    const std::map<int, std::string> slot3 = {{0, "Slot 3"}, {1, "T1"}, {2, "2048"}, {3, "Backup"}, {4, "T2"}, {5, "Ok"}};
    EXPECT_EQ(shown[2], slot3);
    const std::map<int, std::string> slot4 = {{0, "Slot 4"}, {1, "20261228T101112"}, {2, "0"}, {3, ""}, {4, ""}, {5, ""}};
    EXPECT_EQ(shown[3], slot4);
}

}  // namespace
