// The radio pages and row tables as a web or NMS back end meets them on one unit with its
// outdoor unit (sim-odu): through build/sim/xmlreq, every reply document through xmllint.
// The suite shares one started unit (SetUpTestSuite of support/shared_unit.h).
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Sends XML get and set requests to one running unit and checks the replies against the unit's own
// parameters and the simulated outdoor unit. A request line goes through xml_request, the reply
// document through the lint, and regular expressions or xml_reply_rows turn it into maps keyed by
// cell number or column name. Expected values mostly come from number(), which reads the same
// parameter by its path. The tests of a suite share one unit, so those that write a level, rate or
// script put the old value back. The second suite ends with its radio interface disabled.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using Row = std::map<std::string, std::string>;

std::vector<Row> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

// A page row's cells: number to the first param's (text, value).
using Cells = std::map<int, std::pair<std::string, std::string>>;
// Works on the text, not on an XML tree: the outer expression cuts out each row, the inner one its
// cells. The dot matches no line break, so a row has to stand on one line to be found. Header
// columns are col elements and never become rows.
std::vector<Cells> page_rows(const std::string &doc)
{
    static const std::regex row_re("<row num=\"[0-9]+\">(.*?)</row>");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex text_re(" text=\"([^\"]*)\""), value_re(" value=\"([^\"]*)\"");
    std::vector<Cells> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        // The inner iterator keeps pointing into this string, so it must be a named copy that
        // outlives the cell loop; a temporary would leave the iterator dangling.
        std::string body = (*r)[1];
        Cells row;
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[2];
            std::smatch t, v;
            row[std::stoi((*c)[1])] = {std::regex_search(inner, t, text_re) ? t.str(1) : "",
                                       std::regex_search(inner, v, value_re) ? v.str(1) : "<none>"};
        }
        rows.push_back(row);
    }
    return rows;
}

struct RadioBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // Each table request of the tests passes here, so replies to refused commands must be
    // well-formed too. The check is an EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, cells), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
    std::vector<Row> rows(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                          int privilege = 2)
    {
        return reply_rows(row(command, table, cells, privilege).doc);
    }
    // Gives the first reply row, or an empty map when there is none. Indexing that map yields "",
    // so a test that must know the row exists checks its size or compares with a non-empty value.
    Row one(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
            int privilege = 2)
    {
        std::vector<Row> r = rows(command, table, cells, privilege);
        return r.empty() ? Row{} : r[0];
    }
    // Returns the document alone; the result code is dropped, so a refused page shows only by its
    // missing table.
    std::string page(const std::string &table, int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, ".xmlget -table " + table, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a.doc;
    }
    // A parameter's value number as its viewer writes it ("" when none).
    std::string number(const std::string &path)
    {
        std::string doc = xml_request(unit, ".xmlget -param " + path, 4).doc;
        // The digits must fill the whole attribute: value="-20" gives "-20", while value="1.5" or
        // a word does not match.
        static const std::regex value_re(" value=\"(-?[0-9]+)\"");
        std::smatch m;
        return std::regex_search(doc, m, value_re) ? m.str(1) : "";
    }
};

struct XmlRadio : SharedUnit<XmlRadio, RadioBase> {
    static constexpr const char *TAG = "xmlradio";
    // The order matters: p can connect only to a unit that is up, and the tests compare values
    // that should have settled first. A failed ASSERT returns at once and skips the later steps.
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(unit.settle());
    }
};

// Every permutation row follows its operation mode; a session that may not read the list
// gets no table.
TEST_F(XmlRadio, ScriptPageRowsFollowTheirMode)
{
    std::string doc = page("MRMC_TABLE", 4);
    EXPECT_TRUE(has(doc, "<table type=\"MRMC_TABLE\" text=\"MRMC Table\"><header><col num=\"0\" text=\"Script Name\">"))
        << doc.substr(0, 400);
    std::vector<Cells> scripts = page_rows(doc);
    ASSERT_FALSE(scripts.empty());
    int regular = 0, adaptive = 0, symmetric = 0;
    for (const Cells &r : scripts) {
        // Cell 1 holds the mode. Using at() makes a missing cell throw and fail the test, where []
        // would quietly add an empty one.
        const std::string mode = r.at(1).second;
        if (mode == "regular-mode") {
            regular++;
            // Text and value of a profile cell must agree, for example "Profile-7" with value "7".
            // A regular script names its profile in cell 4 and leaves 2 and 3 blank; an adaptive
            // one uses 2 and 3 and leaves 4 blank.
            EXPECT_EQ(r.at(4).first, "Profile-" + r.at(4).second);
            EXPECT_EQ(r.at(2).second, "");
            EXPECT_EQ(r.at(3).second, "");
        } else if (mode == "acm-adaptive-mode") {
            adaptive++;
            EXPECT_EQ(r.at(3).first, "Profile-" + r.at(3).second);
            EXPECT_EQ(r.at(2).first, "Profile-0");
            EXPECT_EQ(r.at(4).second, "");
        }
        // A row with 1 in cell 7 carries two more cells, 8 and 9, and its cell 6 must exceed cell
        // 9. The other rows end at cell 7 and count as symmetric. The size is asserted first
        // because at(9) needs that cell.
        if (r.at(7).second == "1") {
            ASSERT_EQ(r.size(), 10u);
            EXPECT_GT(std::stol(r.at(6).second), std::stol(r.at(9).second));
        } else {
            symmetric++;
            EXPECT_EQ(r.size(), 8u);
        }
    }
    // At least one regular and one symmetric script must be present, or the checks in the loop
    // could pass without having run. Adaptive scripts are optional.
    EXPECT_GT(regular, 0);
    EXPECT_GT(symmetric, 0);
    EXPECT_FALSE(has(page("MRMC_TABLE", 2), "<table"));
    (void)adaptive;
}

// The outdoor unit's pages: its interface index first; the temperature column follows the
// measurement system.
TEST_F(XmlRadio, OutdoorUnitPages)
{
    std::string status = page("RFU_STATUS_TABLE");
    std::vector<Cells> rows = page_rows(status);
    ASSERT_EQ(rows.size(), 1u) << status;
    EXPECT_NE(rows[0].at(0).second, "-1");
    EXPECT_TRUE(has(status, "/radio/rfu/temp-in-celsius")) << status;
    ASSERT_TRUE(p.set("/platform/idc-board/measurement-system", "inch-ft"));
    EXPECT_TRUE(has(page("RFU_STATUS_TABLE"), "/radio/rfu/temp-in-fahrenheit"));
    // The outdoor unit's reading may move between two reads: the row is compared with the
    // readings on either side of it.
    auto temperature = [&] {
        return one(".xmlgetrow", "genEquipRfuStatusTable", {"genEquipRfuStatusId=1"})["genEquipRfuStatusTemperature"];
    };
    // Integer arithmetic that drops the fraction: 25 gives 385 / 5 = 77, and 26 gives 394 / 5 = 78
    // rather than 78.8. An empty reading is passed through because stoi would throw on it.
    auto fahrenheit = [](const std::string &c) { return c.empty() ? c : std::to_string((9 * std::stoi(c) + 160) / 5); };
    auto matches = [&](bool convert) {
        // The three readings are taken left to right, so the row's value lies between the two
        // others in time. If the unit moves from 25 to 26 meanwhile, both 77 and 78 are accepted;
        // a larger jump is left to the next try of the wait.
        std::string before = number("/radio/rfu/temp-in-celsius"), shown = temperature(),
                    after = number("/radio/rfu/temp-in-celsius");
        return convert ? shown == fahrenheit(before) || shown == fahrenheit(after) : shown == before || shown == after;
    };
    EXPECT_TRUE(test_wait_for([&] { return matches(true); }, 10000)) << temperature();
    ASSERT_TRUE(p.set("/platform/idc-board/measurement-system", "metric"));
    EXPECT_TRUE(test_wait_for([&] { return matches(false); }, 10000)) << temperature();
    EXPECT_TRUE(one(".xmlgetrow", "genEquipRfuStatusTable", {"genEquipRfuStatusId=2"}).empty());
    for (const char *table : {"RFU_CONFIGURATION_TABLE", "RFU_UPLOAD_TABLE"})
        EXPECT_EQ(page_rows(page(table)).size(), 1u) << table;
}

// The script table walks the records from position 0; the MRMC row's selected script is
// written at the session's right to change scripts; a current profile cell changes nothing.
TEST_F(XmlRadio, ScriptAndMrmcTables)
{
    const std::string scripts = "genEquipRadioMRMCScriptTable", radio = "genEquipRadioMRMCScriptRadioId",
                      index = "genEquipRadioMRMCScriptIndex";
    // Blank key cells ask for the table from its beginning.
    std::vector<Row> all = rows(".xmlgettable", scripts, {radio + "=", index + "="}, 4);
    ASSERT_FALSE(all.empty());
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i][index], std::to_string(i));
        EXPECT_EQ(all[i][radio], "1");
    }
    // Indexes count from 0, so the number of rows is the first index without a record: with 5
    // rows, 4 is the last and 5 finds nothing.
    XmlAnswer past = row(".xmlgetrow", scripts, {radio + "=1", index + "=" + std::to_string(all.size())}, 4);
    EXPECT_TRUE(reply_rows(past.doc).empty());
    // Asking for the row after the last one comes back round to index 0. A missing row would give
    // "" here, so "0" also proves that a row was returned.
    EXPECT_EQ(one(".xmlgetnextrow", scripts, {radio + "=1", index + "=" + std::to_string(all.size() - 1)}, 4)[index], "0");

    const std::string mrmc = "genEquipRadioMRMCTable", id = "genEquipRadioMRMCRadioId";
    Row before = one(".xmlgetrow", mrmc, {id + "=1"});
    ASSERT_EQ(before.size(), 15u);
    EXPECT_EQ(before["genEquipRadioMRMCCurrTxProfile"], number("/radio/mrmc/current-tx-profile"));
    const std::string selected = before["genEquipRadioMRMCSelectedScriptIndex"];
    // Privilege 0 is too low for this write. The read that follows shows that the refusal left the
    // selection as it was.
    EXPECT_EQ(row(".xmlsetrow", mrmc, {id + "=1", "genEquipRadioMRMCSelectedScriptIndex=0x3"}, 0).result, -1);
    EXPECT_EQ(one(".xmlgetrow", mrmc, {id + "=1"})["genEquipRadioMRMCSelectedScriptIndex"], selected);
    // The script module takes the new script at the next reset and says so.
    XmlAnswer changed = row(".xmlsetrow", mrmc, {id + "=1", "genEquipRadioMRMCSelectedScriptIndex=0x3"});
    EXPECT_EQ(changed.result, 0);
    EXPECT_TRUE(has(changed.printed, "system reset is required")) << changed.printed;
    EXPECT_EQ(row(".xmlsetrow", mrmc, {id + "=1", "genEquipRadioMRMCCurrTxProfile=7"}).result, 0);
    // Selects the original script again, as the later tests use the same unit.
    EXPECT_EQ(row(".xmlsetrow", mrmc, {id + "=1", "genEquipRadioMRMCSelectedScriptIndex=" + selected}).result, 0);
    EXPECT_TRUE(one(".xmlgetrow", mrmc, {id + "=2"}).empty());

    const std::string status = "genEquipRadioStatusTable";
    Row s = one(".xmlgetnextrow", status, {"genEquipRadioStatusRadioId="});
    EXPECT_EQ(s["genEquipRadioStatusRadioId"], "1");
    EXPECT_EQ(s.size(), 6u);
    EXPECT_TRUE(one(".xmlgetrow", status, {"genEquipRadioStatusRadioId=2"}).empty());
}

// The far-end unit's writable columns are set directly, the read-only ones left alone; an
// address reads as its signed 32-bit value.
TEST_F(XmlRadio, FarEndUnitTable)
{
    const std::string table = "genEquipRemoteRadioTable", id = "genEquipRemoteRadioRadioId";
    Row before = one(".xmlgetnextrow", table, {id + "="});
    ASSERT_EQ(before.size(), 13u);
    const std::string level = before["genEquipRemoteRadioRemoteForceMaxTxLevel"];
    // Picks a level that surely differs from the present one, so reading it back proves the write:
    // "10" becomes "11", anything else becomes "10".
    const std::string other = level == "10" ? "11" : "10";
    // The read-only receive level is sent along with the writable column. The set still succeeds
    // as a whole, and the second read must show only the transmit level changed.
    EXPECT_EQ(row(".xmlsetrow", table,
                  {id + "=1", "genEquipRemoteRadioRemoteRxLevel=-20", "genEquipRemoteRadioRemoteForceMaxTxLevel=" + other})
                  .result,
              0);
    Row after = one(".xmlgetrow", table, {id + "=1"});
    EXPECT_EQ(after["genEquipRemoteRadioRemoteForceMaxTxLevel"], other);
    EXPECT_EQ(after["genEquipRemoteRadioRemoteRxLevel"], before["genEquipRemoteRadioRemoteRxLevel"]);
    EXPECT_EQ(row(".xmlsetrow", table, {id + "=1", "genEquipRemoteRadioRemoteForceMaxTxLevel=" + level}).result, 0);
    EXPECT_EQ(row(".xmlgetrow", table, {id + "=2"}).result, -1);
    const std::string mask = number("/platform/remote-idu/remote-subnet-mask");
    ASSERT_FALSE(mask.empty());
    EXPECT_EQ(after["genEquipRemoteRadioRemoteSubnetMask"], std::to_string(int32_t(std::stoul(mask))));
}

// The outdoor unit's configuration: an action column of 0 ends the set, 1 runs its command;
// numbers in any base.
TEST_F(XmlRadio, OutdoorUnitConfigurationAndUpload)
{
    const std::string table = "genEquipRfuCfgTable", id = "genEquipRfuCfgId";
    Row before = one(".xmlgetrow", table, {id + "=1"});
    ASSERT_EQ(before.size(), 18u);
    EXPECT_EQ(before["genEquipRfuCfgClearComDeviceError"], "0");
    const std::string level = before["genEquipRfuCfgMaxTxLevel"], freq = before["genEquipRfuCfgTxFreq"];
    const std::string lower = std::to_string(std::stoi(level) - 1);
    // The columns are applied in the order sent. The level comes before the action column and is
    // written; the frequency comes after the 0 and must stay unchanged. With the frequency placed
    // first, this would no longer show that the 0 ends the set.
    EXPECT_EQ(row(".xmlsetrow", table,
                  {id + "=1", "genEquipRfuCfgMaxTxLevel=" + lower, "genEquipRfuCfgClearComDeviceError=0",
                   "genEquipRfuCfgTxFreq=1"})
                  .result,
              0);
    Row after = one(".xmlgetrow", table, {id + "=1"});
    EXPECT_EQ(after["genEquipRfuCfgMaxTxLevel"], lower);
    EXPECT_EQ(after["genEquipRfuCfgTxFreq"], freq);
    EXPECT_EQ(row(".xmlsetrow", table, {id + "=1", "genEquipRfuCfgClearComDeviceError=1"}).result, 0);
    // Puts the original level back, written in hexadecimal: 20 is sent as 0x14 and must read back
    // as the decimal "20".
    EXPECT_EQ(row(".xmlsetrow", table, {id + "=1", "genEquipRfuCfgMaxTxLevel=0x" + [&] {
                                            char hex[16];
                                            std::snprintf(hex, sizeof hex, "%x", unsigned(std::stoi(level)));
                                            return std::string(hex);
                                        }()})
                  .result,
              0);
    EXPECT_EQ(one(".xmlgetrow", table, {id + "=1"})["genEquipRfuCfgMaxTxLevel"], level);
    EXPECT_TRUE(rows(".xmlgetrow", table, {id + "=2"}).empty());

    const std::string upload = "genEquipRfuUploadTable", uid = "genEquipRfuUploadId";
    Row u = one(".xmlgetnextrow", upload, {uid + "="});
    EXPECT_EQ(u[uid], "1");
    EXPECT_EQ(u["genEquipRfuUploadSwCommand"], "2");
    EXPECT_EQ(u["genEquipRfuUploadSwStatus"], number("/radio/rfu/rfu-sw-upload/internal-download-status"));
    EXPECT_EQ(row(".xmlgetrow", upload, {uid + "=2"}).result, -1);
}

// SwCommand starts the internal download only while none runs: the outdoor unit is reset
// into its bootloader (468 = 1); while a download runs nothing is started.
TEST_F(XmlRadio, SwCommandStartsTheDownload)
{
    const std::string upload = "genEquipRfuUploadTable", uid = "genEquipRfuUploadId";
    const std::string status = "/radio/rfu/rfu-sw-upload/internal-download-status";
    // Talks to the simulated outdoor unit through its control file, so the test sees what reached
    // that unit and not only what the reply claims.
    auto odu = [&](const std::string &line) { return test_sim_ask(unit.path("/sim/rfu.ctl"), line, true); };
    ASSERT_EQ(number(status), "0");
    odu("sets");
    XmlAnswer started = row(".xmlsetrow", upload, {uid + "=1", "genEquipRfuUploadSwCommand=1"});
    EXPECT_EQ(started.result, 0) << started.printed;
    std::string sets;
    EXPECT_TRUE(test_wait_for([&] {
        // Replies are collected over the polls, so the write is found whichever reply brings it.
        // The space after the 1 keeps a value such as 10 from matching.
        sets += odu("sets");
        return sets.find("468 1 ") != std::string::npos;
    }, 30000)) << sets;
    // A second command while it sends starts nothing.
    if (number(status) == "3") {
        // Tried only if the status still reads 3, since the download may have moved on by now. The
        // command answers 0 although it starts nothing.
        EXPECT_EQ(row(".xmlsetrow", upload, {uid + "=1", "genEquipRfuUploadSwCommand=1"}).result, 0);
    }
    // Either 5 or 1 is accepted as the end of the download.
    EXPECT_TRUE(test_wait_for([&] {
        std::string s = number(status);
        return s == "5" || s == "1";
    }, 120000)) << number(status);
    // The outdoor unit was reset for the download, so the test waits until it is connected again
    // before the next test uses the shared unit.
    EXPECT_TRUE(p.becomes("/radio/rfu/communication-status", "connected", 60000));
}

// The auxiliary channels: one row each at their fixed interface index.
TEST_F(XmlRadio, AuxiliaryChannelTables)
{
    const std::string wayside = "genEquipInterfacesAuxWaySideTable", user = "genEquipInterfacesAuxUserChanTable";
    // With a single row, every starting point leads to it: a blank index, one below it, and 31
    // itself, where the walk comes round again.
    for (const char *from : {"", "5", "31"})
        EXPECT_EQ(one(".xmlgetnextrow", wayside, {std::string("ifIndex=") + from})["ifIndex"], "31") << from;
    EXPECT_EQ(one(".xmlgetnextrow", user, {"ifIndex="})["ifIndex"], "21");
    EXPECT_EQ(row(".xmlgetrow", user, {"ifIndex=22"}).result, -1);
    Row w = one(".xmlgetrow", wayside, {"ifIndex=31"});
    ASSERT_EQ(w.size(), 6u);
    const std::string rate = w["genEquipInterfacesAuxWaySideRate"], other = rate == "1" ? "0" : "1";
    EXPECT_EQ(row(".xmlsetrow", wayside, {"ifIndex=31", "genEquipInterfacesAuxWaySideRate=" + other}).result, 0);
    // Reads the rate through its parameter path, which shows that the set reached the unit and not
    // just the table's view of it.
    EXPECT_EQ(number("/interfaces/wayside/ethernet-rate"), other);
    EXPECT_EQ(row(".xmlsetrow", wayside, {"ifIndex=31", "genEquipInterfacesAuxWaySideRate=" + rate}).result, 0);
    // Index 21 belongs to the user channel, so the wayside table must refuse it even with a valid
    // rate.
    EXPECT_EQ(row(".xmlsetrow", wayside, {"ifIndex=21", "genEquipInterfacesAuxWaySideRate=" + rate}).result, -1);
}

// With the radio interface disabled the script and far-end tables answer nothing while the
// MRMC and modem status rows still do; qomd keeps serving an outdoor unit that went quiet.
struct XmlRadioOff : SharedUnit<XmlRadioOff, RadioBase> {
    static constexpr const char *TAG = "xmlradiooff";
    // This suite brings up its unit by the same steps but keeps it apart from XmlRadio, whose
    // script and far-end tests could not pass once the radio interface is disabled.
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(unit.settle());
    }
};

TEST_F(XmlRadioOff, DisabledRadioAndQuietOutdoorUnit)
{
    // The row and page must keep their full shape, 18 columns and one row, while the outdoor unit
    // gives no answers. It is made to answer again before the radio is disabled, so the two
    // conditions are tested separately.
    ASSERT_EQ(test_sim_ask(unit.path("/sim/rfu.ctl"), "quiet on"), "ok");
    Row cfg = one(".xmlgetrow", "genEquipRfuCfgTable", {"genEquipRfuCfgId=1"});
    EXPECT_EQ(cfg.size(), 18u);
    EXPECT_EQ(page_rows(page("RFU_STATUS_TABLE")).size(), 1u);
    ASSERT_EQ(test_sim_ask(unit.path("/sim/rfu.ctl"), "quiet off"), "ok");

    ASSERT_TRUE(p.set("/radio/radio-if-interface", "disable"));
    const std::string scripts = "genEquipRadioMRMCScriptTable";
    // Index 0 is the first record while the radio is enabled, so an empty reply here comes from
    // the disabled interface and not from a bad key.
    for (const char *command : {".xmlgetrow", ".xmlgetnextrow"})
        EXPECT_TRUE(rows(command, scripts, {"genEquipRadioMRMCScriptRadioId=1", "genEquipRadioMRMCScriptIndex=0"}, 4)
                        .empty())
            << command;
    EXPECT_EQ(row(".xmlgetrow", scripts, {"genEquipRadioMRMCScriptRadioId=1", "genEquipRadioMRMCScriptIndex=0"}, 4).result,
              -1);
    EXPECT_TRUE(rows(".xmlgetnextrow", "genEquipRemoteRadioTable", {"genEquipRemoteRadioRadioId="}).empty());
    // The same 15 and 6 columns as with the radio enabled: these rows keep their full shape.
    EXPECT_EQ(one(".xmlgetrow", "genEquipRadioMRMCTable", {"genEquipRadioMRMCRadioId=1"}).size(), 15u);
    EXPECT_EQ(one(".xmlgetrow", "genEquipRadioStatusTable", {"genEquipRadioStatusRadioId=1"}).size(), 6u);
}

}  // namespace
