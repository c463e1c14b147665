// What a T1 unit's E1/T1 ports keep across restarts: a stored line code the line cannot take
// comes up as the line's own in memory only, one port stored as the sync clock input takes it
// again after a warm restart (a second is logged), loopbacks end, the stored admin holds and
// the in-memory "enable-all-ports ram" does not outlive a cold restart, which applies the
// unit-wide AIS settings to the ports (those the start's default trails hold are the
// trails'). The test restarts a TestUnit of its own.
#include "PDH/pdh_unit.h"

#include <cstdlib>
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
    ASSERT_TRUE(p.store(PG + "line-code-9-16", "hdb3"));
    ASSERT_TRUE(p.store(port(4, "clock-source"), "sync"));
    ASSERT_TRUE(p.store(port(7, "clock-source"), "sync"));
    ASSERT_TRUE(p.set(port(3, "admin"), "enable"));
    ASSERT_TRUE(p.set(port(2, "line-loopback"), "loopback-towards-line"));
    ASSERT_EQ(p.get(port(2, "loopback-towards-line")), "raised");
    ASSERT_EQ(reg("liuc:8", 2) & 0x02, 0x02u);

    restart(false);
    EXPECT_EQ(p.get(PG + "line-code-9-16"), "b8zs");
    EXPECT_EQ(stored(PG + "line-code-9-16"), "hdb3");
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "4");
    EXPECT_EQ(p.get(port(4, "admin")), "enable");
    EXPECT_EQ(p.get(port(4, "clock-source")), "sync");
    EXPECT_NE(unit.log().find("Found more than one E1T1 Port that uses sync clock! (Used port 4. Excess port 7)"),
              std::string::npos);
    EXPECT_EQ(p.get(port(7, "admin")), "disable");
    EXPECT_EQ(p.get(port(2, "line-loopback")), "off");
    EXPECT_EQ(p.get(port(2, "loopback-towards-line")), "cleared");
    EXPECT_EQ(reg("liuc:8", 2) & 0x02, 0u);
    EXPECT_EQ(p.get(port(3, "admin")), "enable");

    // Every port stored disabled, then enabled in memory only: a cold restart reads the store.
    // (The start refused port 7's stored sync clock and shows its default; its store still
    // holds sync until port 7 is set.)
    ASSERT_TRUE(p.set(port(4, "clock-source"), "local"));
    ASSERT_TRUE(p.set(port(7, "clock-source"), "sync"));
    ASSERT_TRUE(p.set(port(7, "clock-source"), "local"));
    EXPECT_EQ(stored(port(7, "clock-source")), "local");
    int rc = -1;
    group_command("disable-all-ports", &rc);
    ASSERT_EQ(rc, 0);
    group_command("enable-all-ports ram", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(p.get(port(3, "admin")), "enable");
    // The unit-wide AIS settings hold for the ports after the cold start too.
    ASSERT_TRUE(p.set("/interfaces/ais-line-detection-admin", "enable"));
    ASSERT_TRUE(p.set("/interfaces/ais-detection-criterion", "single-frame"));
    board_sets("fpga_xc", 334, 0, 0xFFFF);
    board_sets("fpga_xc", 335, 0x1000, 0x1000);
    restart(true);
    // The first ports (one a radio VC) carry the start's default trails, which set their
    // admin; the others come up as stored.
    int vcs = std::atoi(p.get("/radio/max-available-tdm-cap").c_str());
    ASSERT_GE(vcs, 1);
    ASSERT_LT(vcs, 16);
    for (int n : {vcs + 1, 16})
        EXPECT_EQ(p.get(port(n, "admin")), "disable") << n;
    EXPECT_EQ(reg("fpga_xc", 151) >> vcs, 0u) << reg("fpga_xc", 151);
    EXPECT_EQ(p.get(PG + "e1t1-sync-clock-port"), "0");
    EXPECT_EQ(p.get(PG + "ais-detection-admin"), "enable");
    EXPECT_EQ(reg("fpga_xc", 334), 0xFFFFu);
    EXPECT_EQ(reg("fpga_xc", 335) & 0x1000, 0u);
}

}  // namespace
