// What the E1/T1 tests on a running unit share: the paths, a unit of a given line type
// started with its alarms reported at once, and the looks at its ports, its store, its LIU
// and LED logs and its code-violation counters.
#pragma once

#include "support/default_trails.h"
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pdh_unit {

const std::string PG = "/interfaces/pdh/port-group/";
constexpr uint32_t OPERATOR = 2;  // an operator's session
constexpr uint32_t DO_FILE_FLAG = 4;

inline std::string port(int n, const std::string &param)
{
    return PG + "e1t1-port[" + std::to_string(n) + "]/" + param;
}

struct PdhBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // Set by a case that keeps the start's default trails.
    bool keep_default_trails = false;

    // Starts the unit on a board of the line type (1 E1, 2 T1) with the board file's extra
    // items and a line connected to every port, without the start's default trails (the
    // cases set the ports themselves); alarms are reported as they change (no start-up soak).
    void up(int line_type, const TestBoardItems &items = {}, const char *scale = "0.1")
    {
        TestBoardItems hw = {{"type-of-tdm-interfaces", std::to_string(line_type)}};
        hw.insert(hw.end(), items.begin(), items.end());
        unit.board(test_board(hw));
        size_t from = unit.log().size();
        ASSERT_EQ(unit.up({std::string("QOMD_TIME_SCALE=") + scale}), 0);
        ASSERT_TRUE(p.connect(unit));
        if (!keep_default_trails) {
            ASSERT_TRUE(test_drop_default_trails(unit, from));
        }
        board_sets("fpga_xc", 152, 0, 0xFFFF);
        board_sets("fpga_db", 41, 0, 0xFFFF);
        no_soak();
    }
    // The unit comes up again: warm after a clean stop, cold when the board says so. A trail
    // table left empty gets the default trails again.
    void restart(bool cold, const char *scale = "0.1")
    {
        ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        if (cold)
            test_set_fpga_reg(unit, "common", 10, 24);
        ASSERT_EQ(unit.up({std::string("QOMD_TIME_SCALE=") + scale}), 0);
        ASSERT_TRUE(p.connect(unit));
        no_soak();
    }
    void no_soak() { ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0")); }
    // The value the store holds ("-" when it holds none).
    std::string stored(const std::string &path)
    {
        RequestReply r;
        if (!p.client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(DO_FILE_FLAG)}, &r) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    // The DM error of a get refused to the privilege (0 when it is answered).
    int get_code(const std::string &path, uint32_t privilege)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!p.client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(0)}, &r, h))
            return -99;
        return r.retval == 0 ? 0 : int(r.dm_errno);
    }
    // The DM error of an integer set of the value (0 when it is taken).
    int int_set_code(const std::string &path, uint32_t value, uint32_t privilege)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!p.client.call(FID_DM_IntSet, {rq_str(path), rq_int(value), rq_int(0)}, &r, h))
            return -99;
        return r.retval == 0 ? 0 : int(r.dm_errno);
    }
    // A command line of the port group through the shell: its transcript; *rc its status.
    std::string group_command(const std::string &line, int *rc = nullptr)
    {
        return unit.shell("cd " + PG + "\n" + line + "\n", rc);
    }
    // Bits under mask of a register of a block, as the simulated board holds them.
    uint32_t reg(const char *block_unit, int r)
    {
        return uint32_t(std::strtoul(sim_reg({"get", block_unit, std::to_string(r)}).c_str(), nullptr, 0));
    }
    void board_sets(const char *block, int r, uint32_t value, uint32_t mask)
    {
        sim_reg({"set", block, std::to_string(r), std::to_string(value), std::to_string(mask)});
    }
    // The LED log written since mark, and its size now.
    std::string led_log(size_t mark = 0) const
    {
        std::string all = test_read_file(unit.path("/sim/led.log"));
        return mark < all.size() ? all.substr(mark) : "";
    }
    size_t led_mark() const { return test_read_file(unit.path("/sim/led.log")).size(); }
    // Whether the last request of LED 0 (the main board's PDH LED) since mark set it to state.
    bool led_last(size_t mark, const std::string &state) const
    {
        std::string log = "\n" + led_log(mark);
        size_t at = log.rfind(" 0 ");
        return at != std::string::npos && log.compare(at + 3, state.size() + 1, state + "\n") == 0;
    }
};

inline const std::string FACTOR = "/management/mng-services/pm-service/debug-time-factor";

struct Counts {
    unsigned es = 0, ses = 0, uas = 0, bbe = 0, radio_uas = 0;
    char integrity = '?';
    bool read = false;
};

inline Counts parse(const std::string &text)
{
    Counts c;
    c.read = std::sscanf(text.c_str(), "ES:%u, SES:%u, UAS:%u, BBE:%u,Radio UAS:%u, integrity:%c", &c.es, &c.ses,
                         &c.uas, &c.bbe, &c.radio_uas, &c.integrity) == 6;
    return c;
}

struct LinePmBase : PdhBase {
    using PdhBase::PdhBase;
    Counts pm(int n, const char *name = "line-pm-15", int interval = 0)
    {
        return parse(p.get(port(n, name) + "[" + std::to_string(interval) + "]"));
    }
    // The board counts `count` code violations for the port's next `reads` seconds.
    void violations(int n, unsigned count, const std::string &reads = "1")
    {
        sim_reg({"e1t1-cv", std::to_string(n), std::to_string(count), reads});
    }
    bool counter_taken(int n) { return sim_reg({"e1t1-cv", std::to_string(n)}) == "0 0"; }
};

}  // namespace pdh_unit
