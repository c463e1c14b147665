// The line loopback's mirror of the pseudowire TDM ports on a unit with the pseudowire card
// and sim-pwc: an enabled port takes a loop set through the mirror, the card is told and the
// port's alarm follows; a disabled port refuses it (the card table's refusal).
#include "PWC/pwc_card_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string LB = "/diagnostics/loopback/line-loopback/";

struct PwTdmCard : TablesUnit {};

TEST_F(PwTdmCard, TheMirrorLoopsAnEnabledCardPortAndTellsTheCard)
{
    up();
    ASSERT_TRUE(ready());
    EXPECT_EQ(p.set_code(LB + "pw-tdm-loopback[3]", "loopback-towards-line"), 9808);
    enable_port(3);
    received();
    const struct {
        const char *mirror, *port, *payload, *alarm;
    } cases[] = {
        {"loopback-towards-line", "loopback-towards-line", "SET_TDM_PORT_LOOPBACK 0000000300000001", "raised"},
        {"loopback-towards-radio", "loopback-towards-system", "SET_TDM_PORT_LOOPBACK 0000000300000002", "raised"},
        {"off", "no-loop", "SET_TDM_PORT_LOOPBACK 0000000300000000", "cleared"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(p.set_code(LB + "pw-tdm-loopback[3]", c.mirror), 0) << c.mirror;
        EXPECT_EQ(p.get(LB + "pw-tdm-loopback[3]"), c.mirror);
        EXPECT_EQ(port("loopback", 3), c.port) << c.mirror;
        EXPECT_EQ(port("loopback-alarm", 3), c.alarm) << c.mirror;
        std::vector<std::string> got = received();
        EXPECT_NE(std::find(got.begin(), got.end(), c.payload), got.end()) << c.mirror;
    }
    // The other ports stay as they were.
    EXPECT_EQ(p.get(LB + "pw-tdm-loopback[4]"), "off");
    EXPECT_EQ(port("loopback", 4), "no-loop");
}

}  // namespace
