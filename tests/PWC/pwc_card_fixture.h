// The fixture of the card's suites: a started unit with the pseudowire card and sim-pwc,
// its parameters and commands as an operator reaches them, what sim-pwc holds and received,
// and the cells of a shown table.
#pragma once

#include "engine/dm_error.h"
#include "support/sim_pwc.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>


inline const std::string PORTS = "/interfaces/pwc/tdm-ports";
inline const std::string BUNDLES = "/interfaces/pwc/ds0-bundles";
inline constexpr uint32_t INTERNAL = 5, OPERATOR = 2;
// A refusal with no code of its own (the card not ready, a wrong word): the generic one.
inline constexpr uint32_t NOT_READY = DM_ERR_FAILED;

struct TablesUnit : ::testing::Test {
    TestUnit unit{"pwtab"};
    UnitParams p;
    std::string held;
    // The unit's engine time: tenfold unless a case needs the card to meet the unit's own
    // windows in ticks, which a loaded machine may not run the card within at that rate.
    std::string time_scale = "0.1";

    void up(const char *card = "full", const TestBoardItems &items = {}, const std::string &card_start = "")
    {
        TestBoardItems board = items;
        if (card != nullptr)
            board.push_back({"pw-card", card});
        unit.board(test_board(board));
        if (!card_start.empty())
            test_write_file(unit.path("/sim/pwc.start"), card_start);
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=" + time_scale}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    bool ready() { return p.becomes("/interfaces/pwc/host-card-comm-status", "ready", 30000); }
    std::string ctl(const std::string &line, bool multi = false) const
    {
        return test_sim_ask(unit.path("/sim/pwc.ctl"), line, multi);
    }
    // What sim-pwc holds of a family ("tdm-port", "ds0-bundle"): id to record (hex).
    std::map<int, std::string> held_by_card(const std::string &family) const
    {
        std::map<int, std::string> out;
        std::istringstream lines(ctl("tables", true));
        for (std::string f, id, hex; lines >> f && f != ".";) {
            lines >> id >> hex;
            if (f == family)
                out[std::stoi(id)] = hex;
        }
        return out;
    }
    // The messages sim-pwc received since last asked (sim_pwc_received).
    std::vector<std::string> received(bool polls = false) { return sim_pwc_received(unit.path("/sim/pwc.ctl"), polls); }
    // A command of a table as an operator runs it: its output, its DM error in *err (0 when
    // it ran, NOT_READY for a failure without a code).
    std::string command(const std::string &entity, const std::string &line, uint32_t *err = nullptr,
                        uint32_t privilege = OPERATOR)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str(entity), rq_out(4)}, &r, h));
        if (r.data.size() < 4)
            return "";
        uint32_t id = uint32_t(uint8_t(r.data[0])) << 24 | uint32_t(uint8_t(r.data[1])) << 16 |
                      uint32_t(uint8_t(r.data[2])) << 8 | uint8_t(r.data[3]);
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand,
                                  {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r, h));
        if (err != nullptr)
            *err = r.retval == 0 ? 0 : r.dm_errno != 0 ? r.dm_errno : NOT_READY;
        std::string out;
        for (const auto &[type, data] : r.intermediate)
            out += data;
        return out;
    }
    // A command's DM error as command() gives it, and its output in *out.
    uint32_t run(const std::string &entity, const std::string &line, std::string *out = nullptr)
    {
        uint32_t err = 0;
        std::string printed = command(entity, line, &err);
        if (out != nullptr)
            *out = printed;
        return err;
    }
    // The payloads of the messages of one type sim-pwc received since last asked.
    std::vector<std::string> payloads_of(const std::string &type)
    {
        std::vector<std::string> out;
        for (const std::string &m : received())
            if (m.compare(0, type.size() + 1, type + " ") == 0)
                out.push_back(m.substr(type.size() + 1));
        return out;
    }
    uint32_t bundles(const std::string &line, std::string *out = nullptr)
    {
        uint32_t err = 0;
        std::string printed = command(BUNDLES, line, &err);
        if (out != nullptr)
            *out = printed;
        return err;
    }
    std::string port(const std::string &column, int n) { return p.get(PORTS + "/" + column + "[" + std::to_string(n) + "]", INTERNAL); }
    int set_port(const std::string &column, int n, const std::string &value)
    {
        return p.set_code(PORTS + "/" + column + "[" + std::to_string(n) + "]", value, OPERATOR);
    }
    // A port that enables with the defaults but for its loop reference.
    void enable_port(int n, const char *line_type = nullptr, bool channelized = false)
    {
        if (line_type != nullptr) {
            ASSERT_EQ(set_port("line-type", n, line_type), 0);
        }
        ASSERT_EQ(set_port("channelization", n, channelized ? "enable" : "disable"), 0);
        ASSERT_EQ(set_port("clock-source-ref-port", n, n == 16 ? "1" : std::to_string(n + 1)), 0);
        ASSERT_EQ(set_port("admin", n, "enable"), 0);
    }
    // The board's registers through sim-reg: its answer without the last line feed.
    std::string sim_reg(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    // Whether the unit logs the line (the default wait: a loaded machine's card messages may
    // take seconds to be served).
    bool logged(const std::string &text)
    {
        return test_wait_for([&] { return unit.log().find(text) != std::string::npos; });
    }
    // A debug line of the unit's output.
    bool traced(const std::string &text)
    {
        return test_read_file(unit.path("/var/log/qomd.out")).find(text) != std::string::npos;
    }
};

// The cells of a shown table's line that begins with first (cells are padded with blanks,
// and no value shown here holds one).
inline std::vector<std::string> cells(const std::string &shown, const std::string &first)
{
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;)
            row.push_back(w);
        if (!row.empty() && row[0] == first)
            return row;
    }
    return {};
}

// How many messages of a type sim-pwc received since last asked.
inline size_t count_of(const std::vector<std::string> &messages, const std::string &type)
{
    size_t n = 0;
    for (const std::string &m : messages)
        n += m.compare(0, type.size() + 1, type + " ") == 0 ? 1 : 0;
    return n;
}
