// Tests of the register blocks: every block open, the tap (hw/sim_tap.h) writing down each
// access in front of the simulated board, and the registers of the test's unit root reached
// as the blocks name them.
#pragma once

#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "hw/sim_tap.h"
#include "util/unit_root.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RegBlockTest : public testing::Test {
protected:
    SimTap *tap = nullptr;

    void SetUp() override
    {
        clear_board();
        for (FPGA_DEVICE *d : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_E1T1, FPGA_DEV_ID_WAYSIDE, FPGA_DEV_ID_PROTECTION,
                               FPGA_DEV_ID_AUX, FPGA_DEV_ID_LIUC, FPGA_DEV_ID_XC, FPGA_DEV_ID_DB, FPGA_DEV_ID_DB_LIUC})
            ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(d), 0) << d->name;
        tap = &SimTap::install();
    }
    void TearDown() override { hw_dev_set_backend(&hw_sim_backend); }

    // Every register back to zero, nothing stuck or failing, for a test that follows others
    // in one process. The files are emptied, not removed: the backend keeps them open.
    static void clear_board()
    {
        std::string dir = unit_path("/sim/fpga");
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    truncate((dir + "/" + e->d_name).c_str(), 0);
            closedir(d);
        }
        truncate(unit_path("/sim/mdio").c_str(), 0);
    }

    uint32_t addr(const FPGA_DEVICE *d, uint16_t reg) { return uint16_t(d->base + reg); }
    uint16_t reg(const FPGA_DEVICE *d, uint16_t r, unsigned unit = 0)
    {
        HW_SIM_REG v = {};
        EXPECT_EQ(hw_sim_reg_get(unit_root(), d->node, unit, addr(d, r), &v), 0);
        return v.value;
    }
    void poke(const FPGA_DEVICE *d, uint16_t r, uint16_t value, unsigned unit = 0)
    {
        ASSERT_EQ(hw_sim_reg_set(unit_root(), d->node, unit, addr(d, r), value, 0xFFFF), 0);
    }
    // The bits under mask keep value whatever the driver writes; mask 0 frees the register.
    void stick(const FPGA_DEVICE *d, uint16_t r, uint16_t mask, uint16_t value)
    {
        ASSERT_EQ(hw_sim_reg_stick(unit_root(), d->node, 0, addr(d, r), mask, value), 0);
    }
    // HW_SIM_FAIL_READ and/or HW_SIM_FAIL_WRITE; 0 mends the register.
    void fault(const FPGA_DEVICE *d, uint16_t r, uint16_t how, unsigned unit = 0)
    {
        ASSERT_EQ(hw_sim_reg_fault(unit_root(), d->node, unit, addr(d, r), how), 0);
    }

    // One operation: its result and the accesses it made, in order.
    struct Case {
        const char *what;
        std::function<int()> op;
        int rc;
        Lines accesses;
    };
    void run(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            tap->take();
            EXPECT_EQ(c.op(), c.rc) << c.what;
            EXPECT_EQ(tap->take(), c.accesses) << c.what;
        }
    }
};
