// The trap filter: records without a trap number never go to a manager; the others go to
// each manager with a destination record of its own.
#include "SNMP/snmp.h"

#include "util/bytes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST(TrapFilter, TrapNumberZeroIsNeverSent)
{
    uint8_t rec[SM_AS_ALARM_REC_SIZE] = {};
    SM_TRAP_DEST out{nullptr, 0};
    for (int manager = 1; manager <= SNMP_TRAP_MANAGERS; manager++)
        EXPECT_NE(TRAP_filter_alarm(manager, rec, &out, nullptr), 0);
    EXPECT_EQ(out.data, nullptr);
    be_put32(rec + SM_AS_REC_TRAP, 7);
    for (int manager = 1; manager <= SNMP_TRAP_MANAGERS; manager++) {
        ASSERT_EQ(TRAP_filter_alarm(manager, rec, &out, nullptr), 0);
        ASSERT_NE(out.data, nullptr);
        EXPECT_EQ(out.size, uint32_t(SNMP_TRAP_PARAM_SIZE));
        EXPECT_EQ(std::string(static_cast<char *>(out.data), 236), std::string(236, '\0'));
        free(out.data);
        out = {nullptr, 0};
    }
}
