// The radio loopbacks gathered under "/diagnostics/loopback/radio-loopback" on one running
// unit with its outdoor unit connected: the mirrors forward to their owners and take their
// refusals, the timeout's countdown ends the covered loopbacks (not the outdoor unit's IF
// loopback) and restarts with every loopback switched on and every timeout change, an
// asymmetric radio script makes the RF and IF loopbacks read-only for operators, and the
// bridge keeps the radio port disabled while a covered loopback is on.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const std::string LB = "/diagnostics/loopback/radio-loopback/";
const std::string DISABLED = "/interfaces/ethernet/bridge/radio-port-disabled";
constexpr uint32_t OPERATOR = 1;
constexpr uint32_t NOT_PERMITTED = 9;

// The loopbacks the countdown ends, by their owners' paths and the values they show on.
struct Owned {
    const char *mirror;
    const char *owner;
    const char *on;
    const char *off;
};
const Owned IF = {"if-loopback", "/radio/rfic/if-loopback", "on", "off"};
const Owned DIGITAL = {"digital-loopback", "/radio/modem/digital-loopback", "near-end", "no-loopback"};
const Owned RADIO_DIGITAL = {"radio-digital-loopback", "/radio/framer/radio-digital-loopback", "on", "off"};
const Owned RFU_RF = {"rfu-rf-loopback", "/radio/rfu/rfu-rf-loopback", "on", "off"};
const Owned RFU_IF = {"rfu-if-loopback", "/radio/rfu/rfu-if-loopback", "on", "off"};

struct RadioLoopbackUnit : ::testing::Test {
    static inline std::unique_ptr<TestUnit> unit;
    static inline std::unique_ptr<UnitParams> p;

    static void SetUpTestSuite()
    {
        unit = std::make_unique<TestUnit>("radioloop");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = std::make_unique<UnitParams>();
        ASSERT_TRUE(p->connect(*unit));
        // An outdoor unit with RF and IF loopbacks: it starts again as that model.
        ASSERT_EQ(test_sim_ask(unit->path("/sim/rfu.ctl"), "model tobrin-sp"), "ok");
        ASSERT_TRUE(p->becomes("/radio/rfu/communication-status", "connected", 60000));
        ASSERT_TRUE(p->becomes("/radio/rfu/rf-loopback-support", "yes", 60000));
        ASSERT_TRUE(p->becomes("/radio/rfu/if-loopback-support", "yes", 60000));
    }
    static void TearDownTestSuite()
    {
        p.reset();
        unit.reset();
    }
    void SetUp() override
    {
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->get(LB + "counter"), "0");
    }
    // Every loopback off and no countdown left for the next test.
    void TearDown() override
    {
        for (const Owned *o : {&IF, &DIGITAL, &RADIO_DIGITAL, &RFU_RF, &RFU_IF})
            EXPECT_TRUE(p->set(o->owner, o->off)) << o->owner;
        EXPECT_TRUE(p->becomes(LB + "counter", "0"));
        EXPECT_TRUE(p->set(LB + "timeout", "1"));
        // None of the entity's calls failed.
        const std::string log = unit->log();
        EXPECT_EQ(log.find("file:Loopback"), std::string::npos) << log;
    }

    static int counter() { return std::atoi(p->get(LB + "counter").c_str()); }
    // The most the countdown can have counted down since `since`: one a second of the unit's
    // time (a tenth of a real one here), the tick under way among them.
    static int counted_since(std::chrono::steady_clock::time_point since)
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
        return int(ms.count() / 100) + 1;
    }
    // Waits for the count that something restarted at `full` after `since`, when it was
    // `before`: once above that, it is no higher than `full` and no lower than what it can
    // have counted down from there. (A machine too slow to show the restart above the old
    // count leaves the bound alone to check.)
    static void restarted_at(int full, std::chrono::steady_clock::time_point since, int before)
    {
        int now = 0;
        EXPECT_TRUE(test_wait_for([&] {
            now = counter();
            return now > before || counted_since(since) >= full - before;
        }));
        EXPECT_LE(now, full);
        EXPECT_GE(now, full - counted_since(since));
    }
    static bool on(const Owned &o) { return p->set(LB + o.mirror, "on"); }
    static bool all_off(std::initializer_list<const Owned *> owned)
    {
        for (const Owned *o : owned)
            if (!p->becomes(o->owner, o->off))
                return false;
        return true;
    }
};

// A mirror shows and sets its owner's loopback and takes the owner's refusal with its error:
// the baseband loopback cannot go on while the IF loopback is.
TEST_F(RadioLoopbackUnit, MirrorsForwardToTheirOwners)
{
    ASSERT_TRUE(p->set(LB + "timeout", "0"));
    EXPECT_NE(p->get(LB + "if-loopback.id"), "0");
    EXPECT_EQ(p->get(LB + "bb-loopback.id"), p->get(LB + "if-loopback.id"));
    EXPECT_NE(p->get(LB + "rfu-rf-loopback.id"), "0");
    EXPECT_EQ(p->get(LB + "rfu-if-loopback.id"), "0");

    ASSERT_TRUE(on(IF));
    EXPECT_EQ(p->get(IF.owner), "on");
    EXPECT_EQ(p->get("/radio/rfic/if-loopback-alarm"), "raised");
    ASSERT_TRUE(p->set(RADIO_DIGITAL.owner, "on"));
    EXPECT_EQ(p->get(LB + RADIO_DIGITAL.mirror), "on");

    const int refused = p->set_code("/radio/rfic/bb-loopback", "on");
    ASSERT_NE(refused, 0);
    EXPECT_EQ(p->set_code(LB + "bb-loopback", "on"), refused);
    EXPECT_EQ(p->get("/radio/rfic/bb-loopback"), "off");
    EXPECT_EQ(p->get(LB + "bb-loopback"), "off");
    EXPECT_EQ(p->get(LB + "counter"), "0");  // no countdown with an unlimited timeout
}

// With the default timeout of one minute the first loopback starts the countdown and at its
// end every covered loopback is off; the outdoor unit's IF loopback neither starts it nor is
// ended by it, and does not hold the radio port.
TEST_F(RadioLoopbackUnit, CountdownEndsTheCoveredLoopbacks)
{
    ASSERT_EQ(p->get(LB + "timeout"), "1");
    ASSERT_TRUE(on(RFU_IF));
    EXPECT_EQ(p->get(RFU_IF.owner), "on");
    EXPECT_EQ(p->get(LB + "counter"), "0");

    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(p->set(DIGITAL.owner, DIGITAL.on));  // heard from the owner
    restarted_at(60, begun, 0);
    for (const Owned *o : {&IF, &RADIO_DIGITAL, &RFU_RF})
        ASSERT_TRUE(on(*o)) << o->mirror;
    EXPECT_TRUE(p->becomes(DISABLED, "on"));

    EXPECT_TRUE(all_off({&IF, &DIGITAL, &RADIO_DIGITAL, &RFU_RF}));
    EXPECT_EQ(p->get(LB + "counter"), "0");
    EXPECT_TRUE(p->becomes(DISABLED, "off"));
    EXPECT_EQ(p->get(RFU_IF.owner), "on");
    EXPECT_EQ(p->get(LB + RFU_IF.mirror), "on");
}

// Every loopback switched on and every timeout change restarts the count; a loopback off
// while another is on lets it go on, the last one off stops it; no loopback on, a timeout
// change starts nothing; timeout 0 stops a running count.
TEST_F(RadioLoopbackUnit, TimeoutChangesRestartTheCount)
{
    ASSERT_TRUE(p->set(LB + "timeout", "2"));
    EXPECT_EQ(p->get(LB + "counter"), "0");
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(on(DIGITAL));
    restarted_at(120, begun, 0);

    // As an operator sets it: the entity reads every loopback and writes the counter itself.
    int before = counter();
    begun = std::chrono::steady_clock::now();
    ASSERT_EQ(p->set_code(LB + "timeout", "5", OPERATOR), 0);
    restarted_at(300, begun, before);
    ASSERT_TRUE(test_wait_for([] { return counter() <= 285; }));
    before = counter();
    begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(on(RADIO_DIGITAL));
    restarted_at(300, begun, before);

    ASSERT_TRUE(p->set(LB + DIGITAL.mirror, "off"));
    const int left = counter();
    EXPECT_GT(left, 0);
    EXPECT_TRUE(test_wait_for([&] { return counter() < left && counter() > 0; }));
    ASSERT_TRUE(p->set(RADIO_DIGITAL.owner, "off"));
    EXPECT_TRUE(p->becomes(LB + "counter", "0"));

    begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(on(DIGITAL));
    restarted_at(300, begun, 0);
    ASSERT_TRUE(p->set(LB + "timeout", "0"));
    EXPECT_EQ(p->get(LB + "counter"), "0");
    EXPECT_EQ(p->get(DIGITAL.owner), DIGITAL.on);
}

// An asymmetric radio script switches the RF and IF loopbacks off and leaves them read-only
// for operators on this entity (their owners keep their own privileges); a symmetric one
// makes them settable again.
TEST_F(RadioLoopbackUnit, AsymmetricScriptMakesRfAndIfLoopbacksReadOnly)
{
    const std::string ASYMMETRIC = "/radio/mrmc/is-asymmetric-script";
    ASSERT_TRUE(p->set(LB + "timeout", "0"));
    ASSERT_EQ(p->set_code(LB + IF.mirror, "on", OPERATOR), 0);
    ASSERT_EQ(p->set_code(LB + RFU_RF.mirror, "on", OPERATOR), 0);

    ASSERT_TRUE(p->set(ASYMMETRIC, "1", 5));
    EXPECT_TRUE(all_off({&IF, &RFU_RF}));
    // Until the entity is read-only a probe is taken: it sets what is there already, so that
    // none turns a loopback on again meanwhile.
    EXPECT_TRUE(test_wait_for([&] { return p->set_code(LB + IF.mirror, "off", OPERATOR) == NOT_PERMITTED; }));
    EXPECT_EQ(p->set_code(LB + IF.mirror, "on", OPERATOR), int(NOT_PERMITTED));
    EXPECT_EQ(p->set_code(LB + RFU_RF.mirror, "on", OPERATOR), int(NOT_PERMITTED));
    // Root passes the read-only level, but not the mirrors' own check.
    EXPECT_NE(p->set_code(LB + RFU_RF.mirror, "on"), 0);
    EXPECT_NE(p->set_code(LB + IF.mirror, "on"), 0);
    EXPECT_EQ(p->get(RFU_RF.owner), "off");
    EXPECT_EQ(p->get(IF.owner), "off");
    EXPECT_EQ(p->set_code(IF.owner, "on", OPERATOR), 0);
    EXPECT_EQ(p->set_code(IF.owner, "off", OPERATOR), 0);

    ASSERT_TRUE(p->set(ASYMMETRIC, "0", 5));
    EXPECT_TRUE(test_wait_for([&] { return p->set_code(LB + IF.mirror, "on", OPERATOR) == 0; }));
    EXPECT_EQ(p->set_code(LB + RFU_RF.mirror, "on", OPERATOR), 0);
    EXPECT_EQ(p->get(RFU_RF.owner), "on");
}

}  // namespace
