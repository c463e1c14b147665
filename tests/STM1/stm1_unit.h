// What the STM-1 tests on a running unit share: a unit with the STM-1 daughter board fitted
// (its FPGA, PLL and mapper answered by sim-eth-fpga), the board's control socket and the
// looks at its registers.
#pragma once

#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace stm1_unit {

const std::string STM1 = "/interfaces/sdh/stm1/";
constexpr uint32_t TMUX = 0xD0000;
constexpr uint32_t vtmpr(int block) { return 0x40000u + uint32_t(block) * 0x10000u; }

// The unit's environment: tenfold engine time (a register read waits the simulated board's
// own time for its answer, as sim/unit gives it).
inline std::vector<std::string> stm1_env() { return {"QOMD_TIME_SCALE=0.1"}; }

struct Stm1Base : UnitFixture {
    using UnitFixture::UnitFixture;

    // The board on the far end of the management line.
    std::string board(const std::string &line, bool multi = false) const
    {
        return test_sim_ask(unit.path("/sim/eth-fpga.ctl"), line, multi);
    }
    std::vector<std::string> board_lines(const std::string &what) const
    {
        std::vector<std::string> out;
        std::string r = board(what, true);
        size_t at = 0;
        while (at < r.size()) {
            size_t nl = r.find('\n', at);
            if (nl == std::string::npos)
                nl = r.size();
            if (nl > at && r.substr(at, nl - at) != ".")
                out.push_back(r.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    uint32_t reg(const char *space, uint32_t addr) const
    {
        return uint32_t(std::strtoul(board(std::string("get ") + space + " " + std::to_string(addr)).c_str(), nullptr, 0));
    }
    void set_reg(const char *space, uint32_t addr, uint32_t value) const
    {
        EXPECT_EQ(board(std::string("set ") + space + " " + std::to_string(addr) + " " + std::to_string(value)), "ok");
    }
    uint32_t mapper(uint32_t addr) const { return reg("mapper", addr); }
    std::string alarm(const std::string &name) { return p.get(STM1 + name); }
    bool alarm_becomes(const std::string &name, const std::string &state, int ms = 20000)
    {
        return p.becomes(STM1 + name, state, ms);
    }
    // The vrexsh transcript of commands run in the stm1 instance.
    std::string in_stm1(const std::string &lines, int *rc = nullptr)
    {
        return unit.shell("cd /interfaces/sdh/stm1\n" + lines, rc);
    }
};

}  // namespace stm1_unit
