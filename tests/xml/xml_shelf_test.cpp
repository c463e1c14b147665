// A shelf of two units: the extension unit in slot 2 shows the management protocols'
// inactivity timeout read only (the shelf's main unit keeps it), the main unit editable; its
// menu leaves out what only the main unit serves.
#include "support/test_support.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace {

int shelf(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_source_dir() + "/sim/shelf"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out, {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"});
    EXPECT_EQ(rc, 0) << "sim/shelf " << args[0] << ": " << out;
    return rc;
}

TEST(XmlShelf, InactivityTimeoutIsReadOnlyOnTheExtensionUnit)
{
    std::string dir = test_make_dir("xml-shelf");
    ASSERT_EQ(shelf({"up", dir, "2"}), 0);
    for (const auto &[slot, access] : {std::pair<int, const char *>{1, "2"}, {2, "1"}}) {
        std::string out;
        EXPECT_EQ(test_run({test_build_dir() + "/sim/xmlreq", "-p", "2", dir + "/slot" + std::to_string(slot),
                            ".xmlget -param /management/mng-protocols/communication-inactivity-timeout"},
                           &out),
                  0)
            << out;
        std::string doc = out.substr(0, out.find("</message>") + 10);
        EXPECT_EQ(xml_lint(doc), "") << out;
        EXPECT_NE(doc.find(std::string("value=\"10\" type=\"4\" min=\"1\" max=\"60\" access=\"") + access + "\""),
                  std::string::npos)
            << slot << ": " << doc;
    }
    shelf({"down", dir});
    test_remove_tree(dir);
}

// The ids of the menu items a slot's unit shows its operator once its start has built the
// menu, and a parameter's value there.
std::multiset<int> menu_ids(const std::string &dir, int slot)
{
    std::multiset<int> ids;
    EXPECT_TRUE(test_wait_for([&] {
        std::string out;
        EXPECT_EQ(test_run({test_build_dir() + "/sim/xmlreq", "-p", "2", dir + "/slot" + std::to_string(slot),
                            ".xmlget -menu"},
                           &out),
                  0)
            << out;
        std::string doc = out.substr(0, out.find("</message>") + 10);
        EXPECT_EQ(xml_lint(doc), "") << out;
        static const std::regex id_re("<menu [^>]*id=\"([0-9]+)\"");
        ids.clear();
        for (std::sregex_iterator m(doc.begin(), doc.end(), id_re), end; m != end; ++m)
            ids.insert(std::stoi((*m)[1]));
        return ids.count(1) == 1;
    }));
    return ids;
}
std::string value_at(const std::string &dir, int slot, const std::string &path)
{
    std::string out;
    test_run({test_build_dir() + "/sim/xmlreq", "-p", "4", dir + "/slot" + std::to_string(slot), ".xmlget -param " + path},
             &out);
    static const std::regex value_re(" value=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(out, m, value_re) ? m.str(1) : "";
}

TEST(XmlShelf, ExtensionUnitMenuLeavesOutTheMainUnitsItems)
{
    std::string dir = test_make_dir("xml-shelf-menu");
    ASSERT_EQ(shelf({"up", dir, "2"}), 0);
    // Traps, NTP, SNMP, the CSR file, the password change and both trail items.
    const int main_only[] = {47, 49, 51, 126, 111, 8, 86};
    std::multiset<int> main_unit = menu_ids(dir, 1), extension = menu_ids(dir, 2);
    for (int id : main_only) {
        EXPECT_EQ(main_unit.count(id), 1u) << id;
        EXPECT_EQ(extension.count(id), 0u) << id;
    }
    // Configuration management on an extension unit: with protection disabled (3) or in its
    // mode 0 only.
    bool managed = value_at(dir, 2, "/platform/mate-idu/protection-admin") == "3" ||
                   value_at(dir, 2, "/platform/mate-idu/protection-mode") == "0";
    EXPECT_EQ(extension.count(98), managed ? 1u : 0u);
    EXPECT_EQ(main_unit.count(98), 1u);
    EXPECT_LE(extension.count(97), 1u);
    shelf({"down", dir});
    test_remove_tree(dir);
}

}  // namespace
