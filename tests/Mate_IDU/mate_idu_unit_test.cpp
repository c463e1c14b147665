// The protection module of one real unit: what reaches its protection FPGA from the unit's
// own settings.
#include "support/test_support.h"
#include "support/unit_regs.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The local address in protection registers 3..6, as dotted text.
std::string fpga_local_ip(const TestUnit &unit)
{
    std::string ip;
    for (uint32_t reg = 3; reg <= 6; reg++)
        ip += (ip.empty() ? "" : ".") + std::to_string(test_fpga_reg(unit, "protection", reg) & 0xFF);
    return ip;
}

// The unit's address set right after its start (while the start's own notifications are
// still queued for the protection) reaches the FPGA, as does a later one.
TEST(MateOwnUnit, TheUnitsAddressReachesTheProtectionFpgaFromTheStartOn)
{
    TestUnit unit("mateown");
    ASSERT_EQ(unit.up(), 0);
    for (const char *ip : {"10.20.0.9", "10.20.0.10"}) {
        SCOPED_TRACE(ip);
        std::string out = unit.shell(std::string("cd /management/networking/ip-address\nset ip-address ") + ip + "\n");
        ASSERT_EQ(out.find("operation failed"), std::string::npos) << out;
        EXPECT_TRUE(test_wait_for([&] { return fpga_local_ip(unit) == ip; })) << fpga_local_ip(unit);
    }
}

}  // namespace
