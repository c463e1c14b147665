// What a T1 unit's E1/T1 ports keep across restarts: a stored line code the line cannot take
// comes up as the line's own in memory only, one port stored as the sync clock input takes it
// again after a warm restart (a second is logged), loopbacks end, a port's admin is the
// trails' after every restart (a port without a trail comes up disabled), and a cold restart
// applies the unit-wide AIS settings to the ports. The test restarts a TestUnit of its own.
#include "PDH/pdh_unit.h"
#include "engine/persist.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

struct PortGroupRestartUnit : OwnUnit, PdhBase {
    PortGroupRestartUnit() : OwnUnit("pdh-restart"), PdhBase(own_unit, own_p) { keep_default_trails = true; }
};

TEST_F(PortGroupRestartUnit, WhatTheStoreAndTheRestartGiveBack)
{
    up(2);
    // The start's default trails hold the first ports; the ports looked at here are beyond.
    ASSERT_TRUE(test_wait_default_trails(unit.root));
    const int vcs = std::atoi(p.get("/radio/max-available-tdm-cap").c_str());
    ASSERT_GE(vcs, 1);
    ASSERT_LT(vcs, 10);
    ASSERT_TRUE(p.store(PG + "line-code-9-16", "hdb3"));
    ASSERT_TRUE(p.store(port(12, "clock-source"), "sync"));
    ASSERT_TRUE(p.store(port(14, "clock-source"), "sync"));
    ASSERT_TRUE(p.set(port(10, "admin"), "enable"));
    ASSERT_TRUE(p.set(port(2, "line-loopback"), "loopback-towards-line"));
    ASSERT_EQ(p.get(port(2, "loopback-towards-line")), "raised");
    ASSERT_EQ(reg("liuc:8", 2) & 0x02, 0x02u);

    restart(false);
    EXPECT_EQ(p.get(PG + "line-code-9-16"), "b8zs");
    EXPECT_EQ(stored(PG + "line-code-9-16"), "hdb3");
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "12");
    EXPECT_EQ(p.get(port(12, "admin")), "enable");
    EXPECT_EQ(p.get(port(12, "clock-source")), "sync");
    EXPECT_NE(unit.log().find("Found more than one E1T1 Port that uses sync clock! (Used port 12. Excess port 14)"),
              std::string::npos);
    EXPECT_EQ(p.get(port(14, "admin")), "disable");
    EXPECT_EQ(p.get(port(2, "line-loopback")), "off");
    EXPECT_EQ(p.get(port(2, "loopback-towards-line")), "cleared");
    EXPECT_EQ(reg("liuc:8", 2) & 0x02, 0u);
    // An operator's enable of a port no trail holds does not outlive the restart.
    EXPECT_EQ(p.get(port(10, "admin")), "disable");
    EXPECT_EQ(p.get(port(vcs, "admin")), "enable");

    // Every port disabled, then enabled: after a cold restart only the trails' ports are.
    // (The start refused port 14's stored sync clock and shows its default; its store still
    // holds sync until port 14 is set.)
    ASSERT_TRUE(p.set(port(12, "clock-source"), "local"));
    ASSERT_TRUE(p.set(port(14, "clock-source"), "sync"));
    ASSERT_TRUE(p.set(port(14, "clock-source"), "local"));
    EXPECT_EQ(stored(port(14, "clock-source")), "local");
    int rc = -1;
    group_command("disable-all-ports", &rc);
    ASSERT_EQ(rc, 0);
    group_command("enable-all-ports ram", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(p.get(port(10, "admin")), "enable");
    // The unit-wide AIS settings hold for the ports after the cold start too.
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "enable"));
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "single-frame"));
    board_sets("fpga_xc", 334, 0, 0xFFFF);
    board_sets("fpga_xc", 335, 0x1000, 0x1000);
    restart(true);
    // The first ports (one a radio VC) carry the default trails, which set their admin; the
    // others come up disabled.
    for (int n : {vcs + 1, 10, 16})
        EXPECT_EQ(p.get(port(n, "admin")), "disable") << n;
    EXPECT_EQ(reg("fpga_xc", 151) >> vcs, 0u) << reg("fpga_xc", 151);
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "0");
    EXPECT_EQ(p.get(PG + "ais-detection-admin"), "enable");
    EXPECT_EQ(reg("fpga_xc", 334), 0xFFFFu);
    EXPECT_EQ(reg("fpga_xc", 335) & 0x1000, 0u);
}

// The ports the start's default trails hold come up enabled after every restart, cold or
// warm, though an older root's store says "disable" for each of them, and the others
// disabled though it says "enable": the trails alone set a port's admin.
TEST_F(PortGroupRestartUnit, PortsOfTheTrailsComeBackEnabledAfterEveryRestart)
{
    up(1);
    // The start's default trails are all stored (they stop at the first port the radio
    // cannot carry): a restart while the last one is being stored would leave its row
    // partial, which the next start drops.
    ASSERT_TRUE(test_wait_default_trails(unit.root));
    const int vcs = std::atoi(p.get("/radio/max-available-tdm-cap").c_str());
    ASSERT_GE(vcs, 1);
    ASSERT_LT(vcs, 16);
    auto enabled = [&] {
        for (int n = 1; n <= vcs; n++)
            if (p.get(port(n, "admin")) != "enable")
                return false;
        return (reg("fpga_xc", 151) & ((1u << vcs) - 1)) == (1u << vcs) - 1;
    };
    auto shown = [&] {
        std::string all;
        for (int n = 1; n <= 16; n++)
            all += p.get(port(n, "admin")).substr(0, 1);
        return all + " " + std::to_string(reg("fpga_xc", 151));
    };
    ASSERT_TRUE(test_wait_for(enabled, 60000)) << shown();
    for (int round = 0; round < 10; round++) {
        const bool cold = round % 2 == 0;
        ASSERT_TRUE(enabled()) << "before restart " << round << ": " << shown();
        ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        // What a root of an earlier release may hold: the trails' ports stored disabled, the
        // others enabled. (A relative path: the test's own root is not put in front of it.)
        const std::string file = std::filesystem::relative(unit.root + CONFIG_DB_FILE).string();
        PR_STORE *db = PR_Open(file.c_str(), "w");
        ASSERT_NE(db, nullptr);
        for (int n = 1; n <= 16; n++) {
            const uint8_t admin[4] = {0, 0, 0, uint8_t(n <= vcs ? 3 : 2)};
            std::string key = "interfaces/pdh/port-group/e1t1-port[" + std::to_string(n) + "]/admin";
            EXPECT_EQ(PR_Write(db, key.c_str(), admin, 4), 0) << key;
        }
        PR_Close(db);
        if (cold)
            test_set_fpga_reg(unit, "common", 10, 24);
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        EXPECT_TRUE(test_wait_for(enabled, 60000)) << (cold ? "cold" : "warm") << " restart " << round << ": "
                                                    << shown();
        for (int n = vcs + 1; n <= 16; n++)
            EXPECT_EQ(p.get(port(n, "admin")), "disable") << n;
    }
}

}  // namespace
