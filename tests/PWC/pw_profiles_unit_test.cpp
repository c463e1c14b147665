// The pseudowire profiles table on a real unit with the pseudowire card and sim-pwc: add,
// delete, copy and show as a client runs them, the column rules and their errors, the
// low-cost card's timestamp mode, and a unit without the card, whose commands change nothing.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string PROFILES = "/interfaces/pwc/pw-profiles";
constexpr uint32_t INTERNAL = 5, OPERATOR = 2;

struct ProfilesUnit : ::testing::Test {
    TestUnit unit{"pwprof"};
    UnitParams p;

    void up(const char *card)
    {
        if (card != nullptr)
            unit.board(test_board({{"pw-card", card}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // A command of the table run by an operator: its output, its DM error code in *err (0 when
    // it ran, ~0 for a failure without a code).
    std::string command(const std::string &line, uint32_t *err = nullptr)
    {
        RequestHeader h;
        h.privilege = OPERATOR;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str(PROFILES), rq_out(4)}, &r, h));
        if (r.data.size() < 4)
            return "";
        uint32_t id = uint32_t(uint8_t(r.data[0])) << 24 | uint32_t(uint8_t(r.data[1])) << 16 |
                      uint32_t(uint8_t(r.data[2])) << 8 | uint8_t(r.data[3]);
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand,
                                  {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r, h));
        if (err != nullptr)
            *err = r.retval == 0 ? 0 : r.dm_errno != 0 ? r.dm_errno : ~0u;
        std::string out;
        for (const auto &[type, data] : r.intermediate)
            out += data;
        return out;
    }
    uint32_t code(const std::string &line)
    {
        uint32_t err = 0;
        command(line, &err);
        return err;
    }
    std::string get(const std::string &column, int row) { return p.get(PROFILES + "/" + column + "[" + std::to_string(row) + "]", INTERNAL); }
    int set(const std::string &column, int row, const std::string &value)
    {
        return p.set_code(PROFILES + "/" + column + "[" + std::to_string(row) + "]", value, OPERATOR);
    }
};

// The profile's line of "show-pw-profile": its cells (the table's cells are padded with blanks,
// and no value of a profile holds one).
std::vector<std::string> cells(const std::string &show, const std::string &id)
{
    for (size_t at = 0, end; at < show.size(); at = end + 1) {
        end = show.find('\n', at);
        if (end == std::string::npos)
            end = show.size();
        std::vector<std::string> row;
        std::istringstream words(show.substr(at, end - at));
        for (std::string w; words >> w;)
            row.push_back(w);
        if (!row.empty() && row[0] == id)
            return row;
    }
    return {};
}

const std::vector<std::string> DEFAULTS = {"16", "9",   "enable", "no", "absolute", "1",    "disable", "96", "2",
                                           "2",  "3000", "5",     "2500", "10000",  "30",  "255",     "15"};

TEST_F(ProfilesUnit, ProfilesAreAddedShownCopiedAndDeletedWithTheirErrors)
{
    up("full");
    uint32_t err = 0;
    EXPECT_EQ(command("show-pw-profile", &err), "No PW profile is configured.\n");
    EXPECT_EQ(err, 0u);

    EXPECT_EQ(command("add-pw-profile 65", &err), "Bad profile id: 65. Should be in range [1..64]\n");
    EXPECT_EQ(err, 9829u);
    EXPECT_EQ(code("add-pw-profile x1"), 9829u);
    EXPECT_EQ(code("add-pw-profile"), 9826u);
    EXPECT_EQ(command("add-pw-profile --help"), "Profile id [1-64]\n");
    EXPECT_EQ(command("copy-pw-profile 1 --help"), "Destination profile id [1-64]\n");
    EXPECT_EQ(command("copy-pw-profile 1 2 --help"), "<cr>\n");

    EXPECT_EQ(code("add-pw-profile 1"), 0u);
    EXPECT_EQ(code("add-pw-profile 1"), 9837u);
    EXPECT_EQ(get("pw-profile-id", 1), "1");
    std::vector<std::string> expected = {"1"};
    expected.insert(expected.end(), DEFAULTS.begin(), DEFAULTS.end());
    std::string show = command("show-pw-profile 1", &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(cells(show, "1"), expected) << show;
    EXPECT_NE(show.find("Payload"), std::string::npos) << show;

    // A changed profile is copied whole; the copy's rules.
    EXPECT_EQ(set("payload-size", 1, "40"), 0);
    EXPECT_EQ(set("rtp-header-used", 1, "yes"), 0);
    EXPECT_NE(set("payload-size", 1, "65"), 0);
    EXPECT_EQ(get("payload-size", 1), "40");
    EXPECT_EQ(command("copy-pw-profile 1 1", &err), "Source and destination profile should be different.\n");
    EXPECT_EQ(err, 9829u);
    EXPECT_EQ(code("copy-pw-profile 9 2"), 9817u);
    EXPECT_EQ(code("copy-pw-profile 1 2"), 0u);
    EXPECT_EQ(code("copy-pw-profile 2 1"), 9837u);
    std::vector<std::string> one = cells(command("show-pw-profile"), "1");
    std::vector<std::string> two = cells(command("show-pw-profile"), "2");
    ASSERT_EQ(two.size(), one.size());
    EXPECT_EQ(std::vector<std::string>(two.begin() + 1, two.end()), std::vector<std::string>(one.begin() + 1, one.end()));
    EXPECT_EQ(two[1], "40");
    EXPECT_EQ(two[4], "yes");

    // A missing profile: its columns refuse sets, show and delete say so.
    EXPECT_EQ(set("payload-size", 3, "20"), 9817);
    EXPECT_EQ(command("show-pw-profile 3", &err), "Profile 3 does not exist.\n");
    EXPECT_EQ(err, 9817u);
    EXPECT_EQ(code("delete-pw-profile 3"), 9817u);

    // Deleted and added again, the profile has the defaults back.
    EXPECT_EQ(code("delete-pw-profile 1"), 0u);
    EXPECT_EQ(get("pw-profile-id", 1), "0");
    EXPECT_EQ(get("payload-size", 1), "16");
    EXPECT_EQ(code("add-pw-profile 1"), 0u);
    EXPECT_EQ(cells(command("show-pw-profile 1"), "1"), expected);
}

TEST_F(ProfilesUnit, TheLowCostCardHasNoDifferentialTimestamps)
{
    up("low-cost");
    ASSERT_EQ(code("add-pw-profile 4"), 0u);
    EXPECT_EQ(set("rtp-timestamp-mode", 4, "differential"), 9867);
    EXPECT_EQ(set("rtp-timestamp-mode", 4, "absolute"), 0);
    EXPECT_EQ(get("rtp-timestamp-mode", 4), "absolute");
}

TEST_F(ProfilesUnit, WithoutTheCardNoCommandChangesTheTable)
{
    up(nullptr);
    EXPECT_NE(code("add-pw-profile 8"), 0u);
    EXPECT_NE(code("delete-pw-profile 7"), 0u);
    EXPECT_NE(code("copy-pw-profile 7 8"), 0u);
    EXPECT_NE(set("payload-size", 8, "20"), 0);
}

}  // namespace
