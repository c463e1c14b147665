// The line loopbacks gathered under "/diagnostics/loopback/line-loopback" on one running E1
// unit of 16 ports: the mirrors show and set the E1/T1 ports' loopbacks through a user's
// shell, the timeout's countdown restarts with every loopback and timeout change and ends
// every E1/T1 loopback, a failing LIU write refuses the mirror's set, the mirrors forward at
// the caller's privilege, and the STM-1 and pseudowire mirrors are inhibited on a unit
// without those boards.
#include "PDH/pdh_unit.h"
#include "util/unit_root.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pdh_unit;

const std::string LB = "/diagnostics/loopback/line-loopback/";
constexpr uint32_t VIEWER = 0, OPERATOR_USER = 1, ADMIN_USER = 2, TECH_USER = 3;
constexpr int NOT_PERMITTED = 9, INHIBITED = 22, SET_HOOK_FAILED = 4;

std::string mirror(int n) { return LB + "line-loopback[" + std::to_string(n) + "]"; }

struct LineLoopbackUnit : SharedUnit<LineLoopbackUnit, PdhBase> {
    static constexpr const char *TAG = "lineloop";
    // The unit's description file raises the E1/T1 ports' loopback to the admin level, so
    // an operator may set the mirror but not its owner.
    void start()
    {
        std::string xml = test_read_file(test_source_dir() + "/etc/usr/local/etc/params.xml");
        const std::string rec = "<entity_name>e1t1-port</entity_name>\n\t<param_name>line-loopback</param_name>\n"
                                "\t<help>Line loopback</help>\n\t<privilege>2</privilege>";
        size_t at = xml.find(rec);
        ASSERT_NE(at, std::string::npos);
        xml.replace(at + rec.size() - std::string("2</privilege>").size(), 1, "3");
        unit_mkdirs(unit.path("/usr/local/etc"));
        test_write_file(unit.path("/usr/local/etc/params.xml"), xml);
        up(1);
    }
    void TearDown() override
    {
        sim_reg({"fail", "liuc:8", "1", "none"});
        EXPECT_TRUE(p.set(LB + "timeout", "0"));
        for (int n = 1; n <= 16; n++)
            EXPECT_TRUE(p.set(port(n, "line-loopback"), "off")) << n;
        EXPECT_EQ(p.get(LB + "counter"), "0");
    }
    // The mirror set through a user's shell: its transcript; *rc its status.
    std::string shell_set(int n, const char *value, int *rc)
    {
        return unit.shell("cd " + LB + "\nset line-loopback[" + std::to_string(n) + "] " + value + "\n", rc);
    }
    int counter() { return std::atoi(p.get(LB + "counter").c_str()); }
    // The most the countdown can have counted since `since`: one a second of the unit's time
    // (a tenth of a real one), the tick under way among them.
    static int counted_since(std::chrono::steady_clock::time_point since)
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
        return int(ms.count() / 100) + 1;
    }
    // Waits for the count that the change at `since` restarted at `full`, when it was
    // `before` (the change reaches this entity through a notification): once above that, it
    // is at most full and no lower than what it can have counted down from there.
    void restarted_at(int full, std::chrono::steady_clock::time_point since, int before)
    {
        int now = 0;
        EXPECT_TRUE(test_wait_for([&] {
            now = counter();
            return now > before || counted_since(since) >= full - before;
        }));
        EXPECT_LE(now, full);
        EXPECT_GE(now, full - counted_since(since));
    }
};

// The mirrors show each port's instance and loopback and set it as the port's own parameter
// would: the port's alarm follows, and the values keep the ports' numbering.
TEST_F(LineLoopbackUnit, MirrorsShowAndSetThePorts)
{
    EXPECT_NE(p.get(LB + "line-loopback.id[1]"), "0");
    EXPECT_NE(p.get(LB + "line-loopback.id[16]"), "0");
    EXPECT_NE(p.get(LB + "line-loopback.id[16]"), p.get(LB + "line-loopback.id[1]"));
    int rc = -1;
    shell_set(3, "loopback-towards-line", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(p.get(port(3, "line-loopback")), "loopback-towards-line");
    EXPECT_EQ(p.get(port(3, "loopback-towards-line")), "raised");
    ASSERT_TRUE(p.set(port(4, "line-loopback"), "loopback-towards-radio"));
    EXPECT_EQ(p.get(mirror(4)), "loopback-towards-radio");
    EXPECT_EQ(p.get(mirror(5)), "off");
    // The owner's range applies: 0 is no E1/T1 loopback value.
    EXPECT_NE(p.set_code(mirror(5), "0"), 0);
    EXPECT_EQ(p.get(port(5, "line-loopback")), "off");
    // With timeout 0 nothing counts and the loopbacks stay.
    EXPECT_EQ(p.get(LB + "counter"), "0");
}

// Timeout 2: 120 seconds counted down from each loopback switched on and from each timeout
// change while one is on; one of two switched off keeps the count; at 0 every port is off.
TEST_F(LineLoopbackUnit, TimeoutEndsEveryLoopback)
{
    ASSERT_TRUE(p.set(LB + "timeout", "2"));
    EXPECT_EQ(p.get(LB + "counter"), "0") << "no loopback is on";
    auto since = std::chrono::steady_clock::now();
    int rc = -1;
    shell_set(3, "loopback-towards-line", &rc);
    ASSERT_EQ(rc, 0);
    restarted_at(120, since, 0);
    ASSERT_TRUE(test_wait_for([&] { return counter() <= 110; }));
    EXPECT_GT(counter(), 0);

    since = std::chrono::steady_clock::now();
    int before = counter();
    ASSERT_TRUE(p.set(mirror(7), "loopback-towards-radio"));
    restarted_at(120, since, before);
    ASSERT_TRUE(test_wait_for([&] { return counter() <= 115; }));
    ASSERT_TRUE(p.set(mirror(7), "off"));
    ASSERT_TRUE(p.becomes(port(7, "loopback-towards-radio"), "cleared"));
    int left = counter();
    ASSERT_TRUE(test_wait_for([&] { return counter() < left; }));
    EXPECT_GT(counter(), 0) << "port 3 still counts";

    // A new timeout restarts the count; 0 stops it and the loopback stays.
    since = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.set(LB + "timeout", "5"));
    restarted_at(300, since, 120);
    ASSERT_TRUE(p.set(LB + "timeout", "0"));
    EXPECT_EQ(p.get(LB + "counter"), "0");
    EXPECT_EQ(p.get(port(3, "line-loopback")), "loopback-towards-line");

    ASSERT_TRUE(p.set(LB + "timeout", "1"));
    ASSERT_TRUE(p.set(mirror(9), "loopback-towards-line"));
    // The countdown switches the ports off one after the other.
    EXPECT_TRUE(p.becomes(port(3, "line-loopback"), "off", 20000));
    EXPECT_TRUE(p.becomes(port(9, "line-loopback"), "off"));
    EXPECT_EQ(p.get(port(9, "loopback-towards-line")), "cleared");
    EXPECT_EQ(p.get(LB + "counter"), "0");
    EXPECT_EQ(log().find("file:Loopback"), std::string::npos) << log();
}

// A loopback the LIU does not take fails at the mirror with the port's own error: the port,
// its alarm and the count stay as they were, and the unit goes on serving.
TEST_F(LineLoopbackUnit, FailingLiuWriteRefusesTheMirror)
{
    ASSERT_TRUE(p.set(LB + "timeout", "2"));
    sim_reg({"fail", "liuc:8", "1", "both"});
    EXPECT_EQ(p.set_code(mirror(3), "loopback-towards-radio"), SET_HOOK_FAILED);
    EXPECT_EQ(p.get(port(3, "line-loopback")), "off");
    EXPECT_EQ(p.get(port(3, "loopback-towards-radio")), "cleared");
    EXPECT_EQ(p.get(LB + "counter"), "0");
    int rc = -1;
    shell_set(3, "loopback-towards-radio", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(log().find("HW_API_LIUC_set_loopback(port, value)"), std::string::npos) << log();
    sim_reg({"fail", "liuc:8", "1", "none"});
    EXPECT_TRUE(p.set(mirror(3), "loopback-towards-radio"));
    EXPECT_EQ(p.get(port(3, "loopback-towards-radio")), "raised");
}

// A mirror forwards at its caller's privilege: a viewer may not set it, and an operator may
// read and set it only where the port's own level lets an operator (here, raised to the
// admin level, it may read but not set).
TEST_F(LineLoopbackUnit, MirrorsForwardAtTheCallersPrivilege)
{
    EXPECT_EQ(p.set_code(mirror(2), "loopback-towards-line", VIEWER), NOT_PERMITTED);
    EXPECT_EQ(p.get(port(2, "line-loopback")), "off");
    // The port's admin level hides it from a viewer, through the mirror too.
    EXPECT_EQ(p.get(mirror(2), VIEWER), "-");
    EXPECT_EQ(p.get(mirror(2), OPERATOR_USER), "off");
    EXPECT_EQ(p.set_code(port(2, "line-loopback"), "loopback-towards-line", OPERATOR_USER), NOT_PERMITTED);
    EXPECT_EQ(p.set_code(mirror(2), "loopback-towards-line", OPERATOR_USER), NOT_PERMITTED);
    EXPECT_EQ(p.get(port(2, "line-loopback")), "off");
    EXPECT_EQ(p.set_code(mirror(2), "loopback-towards-line", ADMIN_USER), 0);
    EXPECT_EQ(p.get(port(2, "line-loopback")), "loopback-towards-line");
}

// Without the STM-1 board and the pseudowire card their mirrors are not there to use, nor
// the pseudowire TDM settings.
TEST_F(LineLoopbackUnit, OtherBoardsMirrorsAreInhibited)
{
        for (const char *name : {"stm1-timeout", "stm1-counter", "stm1-line-loopback", "stm1-line-loopback.id",
                             "pw-tdm-timeout", "pw-tdm-counter", "pw-tdm-loopback[1]", "pw-tdm-loopback.id[7]"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p.get_code(LB + name, TECH_USER), INHIBITED);
    }
    EXPECT_EQ(p.set_code(LB + "stm1-line-loopback", "loopback-towards-system", TECH_USER), INHIBITED);
    EXPECT_EQ(p.get_code("/interfaces/pw-tdm/pw-line-clock", TECH_USER), INHIBITED);
}

}  // namespace
