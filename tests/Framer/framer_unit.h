// The radio framer's tests on a running unit: the framer block's registers, the
// simulator's failures and the 15-minute PM interval.
#pragma once

#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

inline const std::string FRAMER = "/radio/framer/";

// The helpers, on the unit a suite gives them.
struct FramerUnitBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // Starts the unit; engine time runs ten times as fast while QOMD_TIME_SCALE is set.
    void start()
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        // Alarms report at once, without the start-up soak.
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }

    void set_reg(const char *block, uint32_t n, uint32_t value) { test_set_fpga_reg(unit, block, n, value); }
    uint32_t reg(const char *block, uint32_t n) { return test_fpga_reg(unit, block, n); }
    bool becomes(const std::string &name, const std::string &value) { return p.becomes(FRAMER + name, value, 30000); }
    // ES, SES, BBE and UAS of the running 15-minute interval.
    std::vector<int> pm()
    {
        std::string text = p.get(FRAMER + "radio-pm-15min-interval");
        int es = 0, ses = 0, bbe = 0, uas = 0;
        char integrity = 0;
        if (std::sscanf(text.c_str(), "ES:%d, SES:%d, BBE:%d, UAS:%d, integrity:%c", &es, &ses, &bbe, &uas,
                        &integrity) != 5)
            return {};
        return {es, ses, bbe, uas};
    }
    // How often the line was logged since the test began.
    size_t count_in_log(const std::string &line)
    {
        std::string log = this->log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            n++;
        return n;
    }
};
