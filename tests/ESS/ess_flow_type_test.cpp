// The radio's flow-type commands on a running R3+ unit (board sub-type 5), as an engineer
// runs them from the shell: the key-byte and header-length tables the cold start left, the
// flow-type memory, and a flow type's description, with bad input and failing reads.
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include "hw/hw_sim.h"

#include <gtest/gtest.h>
#include <string>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct EssFlowTypes : SharedUnit<EssFlowTypes, UnitFixture> {
    static constexpr const char *TAG = "ess-ft";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string radio(const std::string &line) const { return unit.shell("cd /radio\n" + line + "\n"); }
    std::string cycles() const { return test_read_file(unit.root + HW_SIM_ESS_LOG); }
};

TEST_F(EssFlowTypes, DescriptionsByClassAndTagging)
{
    std::string out = radio("show-ft-desc 37");
    EXPECT_TRUE(has(out, "\tID                :   37   [00100101]\n")) << out;
    EXPECT_TRUE(has(out, "\tDescription       :   IPV6 with UDP - BMAC, Un-Tagged\n")) << out;
    EXPECT_TRUE(has(out, "\tTx Key-Byte Value :   0x00003FFF3FFFFFCF\n")) << out;
    EXPECT_FALSE(has(out, "Un-Known")) << out;

    out = radio("show-ft-desc 64");
    EXPECT_TRUE(has(out, "\tDescription       :   S-Tagged\n")) << out;
    EXPECT_FALSE(has(out, "Un-Known")) << out;

    // An unknown flow type is a notice: the block follows it.
    out = radio("show-ft-desc 3");
    size_t notice = out.find("Flow-Type #003 is Un-Known to the System\n");
    ASSERT_NE(notice, std::string::npos) << out;
    EXPECT_NE(out.find("\tDescription       :   Un-Tagged\n", notice), std::string::npos) << out;
    EXPECT_FALSE(has(out, "failed")) << out;

    for (const char *bad :
         {"show-ft-desc 256", "show-ft-desc x", "show-ft-desc -1", "show-ft-desc", "show-ft-desc 1 2"}) {
        out = radio(bad);
        EXPECT_TRUE(has(out, "Illegal Input: please enter a flow-type between 0 and 255")) << bad << out;
        EXPECT_TRUE(has(out, "failed")) << bad << out;
        EXPECT_FALSE(has(out, "Flow Type - ")) << bad << out;
    }
}

// A header length or key-byte word that cannot be read is shown as such, never as a value,
// and the command fails.
TEST_F(EssFlowTypes, ADescriptionWhoseReadFailsSaysSo)
{
    sim_reg({"ess", "fail", "0x01300028", "read"});
    std::string out = radio("show-ft-desc 0");
    sim_reg({"ess", "fail", "0x01300028", "none"});
    EXPECT_TRUE(has(out, "\tTx Header Length  :   read failed\n")) << out;
    EXPECT_TRUE(has(out, "\tRx Header Length  :   0\n")) << out;
    EXPECT_TRUE(has(out, "\tTx Key-Byte Value :   0x0000000000000000\n")) << out;
    EXPECT_TRUE(has(out, "failed\n")) << out;
}

TEST_F(EssFlowTypes, KeyByteAndHeaderLengthTables)
{
    std::string out = radio("show-ft2kb-table rx");
    EXPECT_TRUE(has(out, "\t|=FlowTypeToKeyByte Rx Table========================|\n")) << out;
    EXPECT_TRUE(has(out, "\t| 0          | 0x01381000      | 0x0000000000000000 |\n")) << out;
    EXPECT_TRUE(has(out, "\t| 10         | 0x01381050      | 0x0000000000FFF3C3 |\n")) << out;
    EXPECT_TRUE(has(out, "\t| 15         | 0x01381078      |")) << out;
    EXPECT_TRUE(has(radio("show-ft2kb-table tx"), "\t| 4          | 0x01380020      | 0x000003FF3FFFFFCF |\n"));

    // Class 5 is the second byte from the top of the second Tx register.
    sim_reg({"ess", "set", "0x0130002C", "0x11122314"});
    out = radio("show-ft2hl-table tx");
    EXPECT_TRUE(has(out, "\t|=FlowTypeToHeaderLength Tx Table==========|\n")) << out;
    EXPECT_TRUE(has(out, "\t| 05 | ****0101       | 0018               |\n")) << out;
    EXPECT_TRUE(has(out, "\t| 07 | ****0111       | 0020               |\n")) << out;

    // The table word is exact; the usage line is no failure.
    for (const char *bad :
         {"show-ft2kb-table RX", "show-ft2kb-table", "show-ft2kb-table rx tx", "show-ft2hl-table Tx"}) {
        out = radio(bad);
        EXPECT_TRUE(has(out, "Illegal Input: please type the command followed with table type: rx/tx")) << bad << out;
        EXPECT_FALSE(has(out, "failed")) << bad << out;
        EXPECT_FALSE(has(out, "Table====")) << bad << out;
    }

    // A failing entry ends the table after the rows read so far.
    sim_reg({"ess", "fail", "0x01381018", "read"});
    out = radio("show-ft2kb-table rx");
    sim_reg({"ess", "fail", "0x01381018", "none"});
    EXPECT_TRUE(has(out, "\t| 2          | 0x01381010      |")) << out;
    EXPECT_FALSE(has(out, "\t| 3          |")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
}

// The cold start stored every flow type active; a query selects the id's low byte and reads
// the entry back.
TEST_F(EssFlowTypes, TheFlowTypeMemoryAnswersAQuery)
{
    sim_reg({"ess", "log", "clear"});
    std::string out = radio("show-ft-table-entry 300");
    EXPECT_TRUE(has(out, "Reg Value  = 0x0008002C\n")) << out;
    EXPECT_TRUE(has(out, "FlowT-ID   = 44\n")) << out;
    EXPECT_TRUE(has(out, "Active Bit = 1\n")) << out;
    EXPECT_TRUE(has(out, "HC Bit     = 0\n")) << out;
    EXPECT_TRUE(has(cycles(), "W 0x01500090 0x0000002C\nR 0x01500090 0x0008002C\n")) << cycles();

    out = radio("show-ft-table-entry abc");
    EXPECT_TRUE(has(out, "Invalid Input: Please supply a FT ID between 0 and 255\n")) << out;
    EXPECT_FALSE(has(out, "Reg Value")) << out;
}

}  // namespace

namespace {

// The GMAC's counters: shown as stored, cleared first to last by writing all ones, which
// the GMAC reads as 0; a failed write stops the clear there.
TEST_F(EssFlowTypes, GmacCountersShowAndClearInOrder)
{
    sim_reg({"ess", "set", "0x01504200", "17"});
    sim_reg({"ess", "set", "0x01504220", "4000000000"});
    sim_reg({"ess", "set", "0x01504224", "9"});
    sim_reg({"ess", "set", "0x0150428C", "3"});
    std::string out = radio("show-gmac-counters");
    EXPECT_TRUE(has(out, "  |=GMAC DEBUG COUNTERS===================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | RX_GOOD_FRAMES                 | 17                   |\n")) << out;
    EXPECT_TRUE(has(out, "  | RX_UNDERSIZED_FRAMES           | 4000000000           |\n")) << out;
    EXPECT_TRUE(has(out, "  | RX_DMA_OVERRUNS                | 3                    |\n")) << out;

    sim_reg({"ess", "log", "clear"});
    sim_reg({"ess", "fail", "0x01504224", "write"});
    out = radio("clear-gmac-counters");
    sim_reg({"ess", "fail", "0x01504224", "none"});
    EXPECT_TRUE(has(out, "failed")) << out;
    std::string log = cycles();
    EXPECT_TRUE(has(log, "W 0x01504220 0xFFFFFFFF\n")) << log;
    for (uint32_t a = 0x01504224; a <= 0x0150428C; a += 4) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", a);
        EXPECT_FALSE(has(log, std::string("W ") + address)) << address << log;
    }
    EXPECT_EQ(sim_reg({"ess", "get", "0x01504220"}), "0x00000000");
    EXPECT_EQ(sim_reg({"ess", "get", "0x01504224"}), "0x00000009");

    out = radio("clear-gmac-counters");
    EXPECT_FALSE(has(out, "failed")) << out;
    EXPECT_EQ(out.find("  | "), std::string::npos) << out;
    EXPECT_TRUE(has(radio("show-gmac-counters"), "  | RX_DMA_OVERRUNS                | 0                    |\n"));
    EXPECT_EQ(sim_reg({"ess", "get", "0x01504224"}), "0x00000000");
}

}  // namespace

namespace {

TEST_F(EssFlowTypes, RegistersReadAndWrittenByAddress)
{
    sim_reg({"ess", "set", "0x01500000", "0x00010203"});
    std::string line = "Address: 0x01500000.  Value: 0x00010203.\n";
    EXPECT_TRUE(has(radio("ess-read 0x01500000"), line));
    EXPECT_TRUE(has(radio("ess-read 1500000"), line));
    std::string out = radio("ess-read xyz");
    EXPECT_TRUE(has(out, "Illegal Address\n")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(radio("ess-read"), "Illegal Input\n Input: command essRegAddr!\n"));

    // The CoS table is the unit's: it is put back.
    std::string cos_table = sim_reg({"ess", "get", "0x20000030"});
    out = radio("ess-write 0x20000030 0x0000FFFF");
    EXPECT_TRUE(has(out, "Address: 0x20000030.  Value: 0x0000FFFF.\n")) << out;
    EXPECT_EQ(sim_reg({"ess", "get", "0x20000030"}), "0x0000ffff");
    out = radio("ess-write 0x20000030 zz");
    EXPECT_TRUE(has(out, "Illegal Data\n")) << out;
    EXPECT_EQ(sim_reg({"ess", "get", "0x20000030"}), "0x0000ffff");
    EXPECT_TRUE(has(radio("ess-write 0x20000030"), "Illegal Input\n Input: command essRegAddr essRegData!\n"));
    EXPECT_FALSE(has(radio("ess-write 0x20000030 " + cos_table), "failed"));
}

// Each table word sets its own bits of the flush register; anything else is refused.
TEST_F(EssFlowTypes, FlushHcByTable)
{
    const struct {
        const char *word;
        const char *after;
    } cases[] = {{"learning-table", "0x00000001"}, {"aging-table", "0x00000002"}, {"all-tables", "0x00000007"}};
    for (const auto &c : cases) {
        sim_reg({"ess", "set", "0x01300018", "0"});
        std::string out = radio(std::string("flush-hc ") + c.word);
        EXPECT_FALSE(has(out, "failed")) << c.word << out;
        EXPECT_EQ(sim_reg({"ess", "get", "0x01300018"}), c.after) << c.word;
    }
    sim_reg({"ess", "set", "0x01300018", "0"});
    for (const char *bad : {"flush-hc", "flush-hc everything"}) {
        std::string out = radio(bad);
        EXPECT_TRUE(has(out, "Flush HC: Illegal Input\n")) << bad << out;
        EXPECT_TRUE(has(out, "failed")) << bad << out;
    }
    EXPECT_EQ(sim_reg({"ess", "get", "0x01300018"}), "0x00000000");
}

}  // namespace
