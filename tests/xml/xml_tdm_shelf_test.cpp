// The trails and sync-source tables on a shelf of three (sim/shelf): the main unit adds
// trails through the trails module, which judges the slots; an extension unit answers none
// of the shelf-wide tables.
#include "support/test_support.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int shelf(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_source_dir() + "/sim/shelf"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out, {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"});
    EXPECT_EQ(rc, 0) << "sim/shelf " << args[0] << ": " << out;
    return rc;
}

const std::string TRAILS = "genEquipTdmTrailsTable", TRAIL = "genEquipTdmTrail";

XmlAnswer at(const std::string &dir, int slot, const std::string &line, int privilege = 2)
{
    std::vector<XmlAnswer> a = xml_requests_at(dir + "/slot" + std::to_string(slot), {line}, privilege);
    return a.empty() ? XmlAnswer{} : a[0];
}

std::string row_line(const std::string &command, const std::string &table, const std::vector<std::string> &cells)
{
    std::string xml = "<TABLE><ROW>";
    for (const std::string &c : cells) {
        size_t eq = c.find('=');
        xml += "<CELL><PARAM name='" + c.substr(0, eq) + "' isnull='0'><![CDATA[" + c.substr(eq + 1) + "]]></PARAM></CELL>";
    }
    return command + " -table " + table + " -xmlstring \"" + xml + "</ROW></TABLE>\"";
}

// A shelf manager's value of slot n as slot s's unit has it.
std::string shelf_value(const std::string &dir, int s, const std::string &name, int n)
{
    std::string doc =
        at(dir, s, ".xmlget -param /platform/shelf-manager/" + name + "[" + std::to_string(n) + "]", 4).doc;
    static const std::regex value_re(" value=\"([0-9]+)\"");
    std::smatch m;
    return std::regex_search(doc, m, value_re) ? m.str(1) : "";
}

// Whether slot s's unit sees slot n alive (the value its viewer writes).
std::string alive(const std::string &dir, int s, int n) { return shelf_value(dir, s, "alive-slot-population", n); }

std::vector<std::string> trail_cells(const std::string &id, int dest_slot)
{
    return {TRAIL + "ID=" + id,        TRAIL + "SrcSlot=1",  TRAIL + "SrcNum=1",
            TRAIL + "Dest1Slot=" + std::to_string(dest_slot), TRAIL + "Dest1Type=1", TRAIL + "Dest1Num=1"};
}

TEST(XmlTdmShelf, TrailsBelongToTheMainUnit)
{
    std::string dir = test_make_dir("xml-tdm-shelf");
    ASSERT_EQ(shelf({"up", dir, "3"}), 0);
    for (int n : {2, 3})
        EXPECT_TRUE(test_wait_for([&] { return alive(dir, 1, n) == "1"; }, 60000)) << n;
    ASSERT_EQ(shelf({"pull", dir, "3"}), 0);
    EXPECT_TRUE(test_wait_for([&] { return alive(dir, 1, 3) == "0"; }, 60000));

    // A trail to the pulled slot is the trails module's to refuse: nothing is added.
    XmlAnswer refused = at(dir, 1, row_line(".xmlcreaterow", TRAILS, trail_cells("TO-3", 3)));
    EXPECT_EQ(refused.result, -1) << refused.printed;
    std::string none = at(dir, 1, row_line(".xmlgetrow", TRAILS, {TRAIL + "ID=TO-3"})).doc;
    EXPECT_FALSE(has(none, "<ROW>")) << none;
    // One to the slot that is there is added, once the main has the counts of the trail's
    // interfaces (its lines, slot 2's radio), which its passes over the slots fill in.
    for (auto [name, n] : {std::pair<const char *, int>{"TDM-interfaces", 1}, {"radio-interfaces", 2}})
        EXPECT_TRUE(test_wait_for([&] {
            std::string v = shelf_value(dir, 1, name, n);
            return !v.empty() && v != "0";
        }, 60000)) << name << " of slot " << n;
    XmlAnswer added = at(dir, 1, row_line(".xmlcreaterow", TRAILS, trail_cells("TO-2", 2)));
    EXPECT_EQ(added.result, 0) << added.printed;
    std::string listed = at(dir, 1, row_line(".xmlgettable", TRAILS, {TRAIL + "ID="})).doc;
    EXPECT_TRUE(has(listed, "<![CDATA[TO-2]]>")) << listed;
    EXPECT_FALSE(has(listed, "TO-3")) << listed;

    // The extension unit keeps no shelf-wide table and may not show the sync sources.
    for (const char *command : {".xmlgetrow", ".xmlsetrow", ".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(at(dir, 2, row_line(command, TRAILS, trail_cells("TO-2", 2))).result, -1) << command;
    EXPECT_FALSE(has(at(dir, 2, row_line(".xmlgettable", TRAILS, {TRAIL + "ID=TO-2"})).doc, "<ROW>"));
    EXPECT_EQ(at(dir, 2, row_line(".xmlgetrow", "genEquipSynchronizationSrcTable",
                                  {"genEquipSynchronizationSrcPriority=1"}))
                  .result,
              -1);

    EXPECT_EQ(at(dir, 1, row_line(".xmldeleterow", TRAILS, {TRAIL + "ID=TO-2"})).result, 0);
    shelf({"down", dir});
    test_remove_tree(dir);
}

}  // namespace
