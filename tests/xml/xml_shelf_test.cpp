// A shelf of two units: the extension unit in slot 2 shows the management protocols'
// inactivity timeout read only (the shelf's main unit keeps it), the main unit editable.
#include "support/test_support.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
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

}  // namespace
