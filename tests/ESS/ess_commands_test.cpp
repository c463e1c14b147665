// The radio's engineering commands on a running R3+ unit (board sub-type 5), as an engineer
// runs them from the shell: the command table itself; the flow-type tables the cold start
// left, the flow-type memory and a flow type's description; the GMAC, queue, GFP, PTP
// transport, cut-through, header compression and LMHC counters; the register reads, writes,
// dumps and decoded prints, the ESS's modes, the page registers; with bad input and failing
// reads. And a board without the ESS.
#include "ESS/ess_command_table.h"
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include "hw/hw_sim.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct EssCommands : SharedUnit<EssCommands, UnitFixture> {
    static constexpr const char *TAG = "ess-cmd";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string radio(const std::string &line) const { return unit.shell("cd /radio\n" + line + "\n"); }
    std::string cycles() const { return test_read_file(unit.root + HW_SIM_ESS_LOG); }
    // A command line on the instance at the path as a client of the privilege runs it: 0,
    // the DM error of a refusal, or -1 for a command that failed.
    int command(const std::string &path, const std::string &line, uint32_t privilege, std::string *out = nullptr)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str(path), rq_out(4)}, &r, h));
        if (r.data.size() < 4)
            return -99;
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)},
                                  &r, h));
        if (out != nullptr) {
            out->clear();
            for (const auto &[type, data] : r.intermediate)
                *out += data;
        }
        return r.retval == 0 ? 0 : r.dm_errno != 0 ? int(r.dm_errno) : -1;
    }
    bool alarm_raised() const { return p.get("/radio/ess-active-reg-status-alarm", 5) == "raised"; }
};


TEST_F(EssCommands, DescriptionsByClassAndTagging)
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
TEST_F(EssCommands, ADescriptionWhoseReadFailsSaysSo)
{
    sim_reg({"ess", "fail", "0x01300028", "read"});
    std::string out = radio("show-ft-desc 0");
    sim_reg({"ess", "fail", "0x01300028", "none"});
    EXPECT_TRUE(has(out, "\tTx Header Length  :   read failed\n")) << out;
    EXPECT_TRUE(has(out, "\tRx Header Length  :   0\n")) << out;
    EXPECT_TRUE(has(out, "\tTx Key-Byte Value :   0x0000000000000000\n")) << out;
    EXPECT_TRUE(has(out, "failed\n")) << out;
}

TEST_F(EssCommands, KeyByteAndHeaderLengthTables)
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
TEST_F(EssCommands, TheFlowTypeMemoryAnswersAQuery)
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
TEST_F(EssCommands, GmacCountersShowAndClearInOrder)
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

TEST_F(EssCommands, RegistersReadAndWrittenByAddress)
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
TEST_F(EssCommands, FlushHcByTable)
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

namespace {

// The radio lists the ESS's commands in their order, then the page-register commands, at
// the privilege and with the flags the table gives; the radio port's GFP counters are the
// operators', the front ports' are hidden.
TEST_F(EssCommands, TheCommandTableIsTheEssTableThenThePageRegisters)
{
    std::string listing = unit.shell("debug show-commands\n");
    std::vector<ListedCommand> radio = listed_commands(listing, "radio");
    std::vector<EssCommandRow> want = ess_command_table();
    want.insert(want.end(), page_register_commands().begin(), page_register_commands().end());
    ASSERT_EQ(want.size(), 46u);
    ASSERT_GE(radio.size(), want.size()) << listing;
    size_t first = radio.size() - want.size();
    for (size_t i = 0; i < want.size(); i++) {
        const ListedCommand &c = radio[first + i];
        EXPECT_EQ(c.name, want[i].name) << i;
        EXPECT_EQ(c.privilege, 5) << c.name;
        EXPECT_EQ(c.flags, want[i].flags) << c.name;
        EXPECT_EQ(c.inhibited, 0) << c.name;
    }
    for (size_t i = 0; i < first; i++)
        for (const EssCommandRow &w : want)
            EXPECT_NE(radio[i].name, w.name) << "listed twice";

    auto gfp = [&](int port) {
        for (const ListedCommand &c :
             listed_commands(listing, "interfaces/ethernet/bridge/eth-port[" + std::to_string(port) + "]"))
            if (c.name == "show-gfp-counters")
                return c;
        return ListedCommand{};
    };
    ListedCommand radio_port = gfp(8), front = gfp(1);
    EXPECT_EQ(radio_port.privilege, 1);
    EXPECT_EQ(radio_port.flags, 0x2000u);
    EXPECT_EQ(radio_port.inhibited, 0);
    EXPECT_EQ(front.inhibited, 1);
    std::string out;
    EXPECT_EQ(command("/interfaces/ethernet/bridge/eth-port[8]", "show-gfp-counters", 1, &out), 0);
    EXPECT_TRUE(has(out, "  |=GFP Counters====")) << out;
    EXPECT_EQ(command("/interfaces/ethernet/bridge/eth-port[1]", "show-gfp-counters", 1), 22);
    // The radio's own are the engineers'.
    EXPECT_EQ(command("/radio", "show-gfp-counters", 2), 9);
}

// The queue block's debug counters are latched, read high word first and shown in full; a
// failed read ends the table there and frees the latch.
TEST_F(EssCommands, QueueCountersAreReadUnderTheDebugLatch)
{
    sim_reg({"ess", "set", "0x200000C0", "0x000000E8"});
    sim_reg({"ess", "set", "0x200000C4", "0xD4A51000"});
    sim_reg({"ess", "set", "0x20000188", "1"});
    sim_reg({"ess", "set", "0x2000018C", "2"});
    sim_reg({"ess", "set", "0x200001FC", "77"});
    sim_reg({"ess", "log", "clear"});
    std::string out = radio("show-queue-counters");
    EXPECT_TRUE(has(out, "  |=Queue DEBUG COUNTERS==================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | QUEUE_TX_ETH_FRAME_IN          | 1000000000000        |\n")) << out;
    EXPECT_TRUE(has(out, "  | QUEUE_RX_SYNC_BYTE             | 4294967298           |\n")) << out;
    EXPECT_TRUE(has(out, "  | QUEUE3_TX_ETH_BYTE_OUT         | 77                   |\n")) << out;
    EXPECT_TRUE(has(out, "  | QUEUE_TX_SYNC_FRAME_OUT        | 0                    |\n")) << out;
    std::string reads = cycles();
    EXPECT_TRUE(has(reads, "W 0x20000094 0x00000001\nR 0x200000C0 0x000000E8\nR 0x200000C4 0xD4A51000\n")) << reads;
    EXPECT_TRUE(has(reads, "R 0x20000200 0x00000000\nW 0x20000094 0x00000000\n")) << reads;

    sim_reg({"ess", "fail", "0x20000164", "read"});
    out = radio("show-queue-counters");
    sim_reg({"ess", "fail", "0x20000164", "none"});
    EXPECT_TRUE(has(out, "  | QUEUE_TX_SYNC_BYTE_DROP  ")) << out;
    EXPECT_FALSE(has(out, "  | QUEUE_RX_ETH_FRAME ")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(log(), "ERROR - ESS_CLI_show_QUEUE_counters() at line ")) << log();
    EXPECT_FALSE(alarm_raised());
    EXPECT_FALSE(has(radio("show-queue-counters"), "failed"));

    // The clear starts the traffic manager's cut-through totals again with the hardware's.
    sim_reg({"ess", "set", "0x200001C0", "500"});
    EXPECT_TRUE(has(radio("show-cut-through-counters"), "  | Tx Frames                                  | 500 "));
    sim_reg({"ess", "log", "clear"});
    EXPECT_FALSE(has(radio("clear-queue-counters"), "failed"));
    EXPECT_TRUE(has(cycles(), "W 0x20000090 0x00000001\n")) << cycles();
    out = radio("show-cut-through-counters");
    EXPECT_TRUE(has(out, "  | Tx Frames                                  | 0                           |\n")) << out;
}

// The GFP, PTP transport and cut-through tables: each 64-bit counter as its two words make
// it. A failed read prints nothing and frees the latch for the next client.
TEST_F(EssCommands, LatchedTablesShowWholeCountersOrNothing)
{
    const struct {
        uint32_t high;
        const char *row;
    } gfp[] = {{0x200000C8, "Tx Useful Bytes"}, {0x200000D0, "Tx Total Bytes"}, {0x200000D8, "Tx Idle Bytes"},
               {0x200000C0, "Tx Frames"},       {0x20000168, "Rx Bytes"},       {0x20000160, "Rx Frames"},
               {0x20000140, "Tx Cut-Through Frames"}, {0x200001A0, "Rx Cut-Through Frames"}};
    uint32_t n = 0;
    for (const auto &c : gfp) {
        sim_reg({"ess", "set", std::to_string(c.high), std::to_string(++n)});
        sim_reg({"ess", "set", std::to_string(c.high + 4), "3"});
    }
    sim_reg({"ess", "log", "clear"});
    std::string out = radio("show-gfp-counters");
    n = 0;
    for (const auto &c : gfp) {
        char row[128];
        std::snprintf(row, sizeof row, "  | %-42s | %-27llu |\n", c.row, (unsigned long long)(++n) << 32 | 3);
        EXPECT_TRUE(has(out, row)) << row << out;
    }
    // The latch first, then the counters in the table's order (the radio port's own readings
    // take the latch between them).
    std::string reads = cycles();
    EXPECT_TRUE(has(reads, "W 0x200000A4 0x00000001\nR 0x200000C8 0x00000001\nR 0x200000CC 0x00000003\n"
                           "R 0x200000D0 0x00000002\n"))
        << reads;
    EXPECT_TRUE(has(reads, "R 0x20000140 0x00000007\nR 0x20000144 0x00000003\nR 0x200001A0 0x00000008\n")) << reads;

    sim_reg({"ess", "set", "0x20000180", "0"});
    sim_reg({"ess", "set", "0x20000184", "12345"});
    out = radio("show-sync-counters");
    EXPECT_TRUE(has(out, "  |==PTP-Transport Counters==================================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | Rx Frames                                  | 12345                       |\n")) << out;

    // The traffic manager's cut-through totals: the receive one is the hardware's counter.
    out = radio("show-cut-through-counters");
    EXPECT_TRUE(has(out, "  |==Cut-Through Counters====================================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | Rx Frames                                  | 34359738371                 |\n")) << out;

    sim_reg({"ess", "fail", "0x200001A0", "read"});
    out = radio("show-gfp-counters");
    sim_reg({"ess", "fail", "0x200001A0", "none"});
    EXPECT_TRUE(has(log(), "ESS_CLI_show_GFP_counters - ERROR: HW_API_ESS_Get_CUT_THRU_Rx_Frames Failed")) << log();
    EXPECT_FALSE(has(out, "GFP Counters")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(radio("show-gfp-counters"), "  | Rx Cut-Through Frames "));

    // Header compression's table; "--help" reads nothing.
    EXPECT_TRUE(has(radio("show-hc-counters"), " |==HC Counters====="));
    sim_reg({"ess", "log", "clear"});
    out = radio("show-hc-counters --help");
    EXPECT_TRUE(has(out, "<cr>\n")) << out;
    EXPECT_FALSE(has(out, "HC Counters")) << out;
    EXPECT_FALSE(has(cycles(), "R 0x013")) << cycles();
}

// The LMHC FIFOs in page 3: one-byte readings, 8-byte counters most significant first, and
// clears that pulse their bit; a failed access is logged and raises no alarm.
TEST_F(EssCommands, LmhcFifosReadAndClear)
{
    for (int r = 0; r < 8; r++)
        sim_reg({"set", "tm_pages:3", std::to_string(100 + r), std::to_string(r + 1)});
    for (int r = 0; r < 8; r++)
        sim_reg({"set", "tm_pages:3", std::to_string(129 + r), r == 7 ? "200" : "0"});
    sim_reg({"set", "tm_pages:3", "98", "5"});
    sim_reg({"set", "tm_pages:3", "119", "0x42"});
    const struct {
        const char *line, *printed;
    } cases[] = {
        {"get-lmhc-ingress-slave-counter", "Counter = 72623859790382856\n"},
        {"get-lmhc-egress-master-counter", "Counter = 200\n"},
        {"get-lmhc-ingress-fifo-stat", "fifo_stat = 5\n"},
        {"get-lmhc-egress-slave-max-fill-level", "max_fill_level = 66\n"},
    };
    for (const auto &c : cases) {
        std::string out = radio(c.line);
        EXPECT_TRUE(has(out, c.printed)) << c.line << out;
        EXPECT_FALSE(has(out, "failed")) << c.line << out;
    }
    sim_reg({"tm", "log", "clear"});
    std::string out = radio("clear-lmhc-egress-slave-counter");
    EXPECT_FALSE(has(out, "failed")) << out;
    std::string writes = test_read_file(unit.root + HW_SIM_TM_LOG);
    EXPECT_TRUE(has(writes, "P 3 117 0x10\nP 3 117 0x00\n")) << writes;

    sim_reg({"fail", "tm_pages:3", "98", "read"});
    out = radio("get-lmhc-ingress-fifo-stat");
    sim_reg({"fail", "tm_pages:3", "98", "none"});
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_FALSE(has(out, "fifo_stat")) << out;
    EXPECT_TRUE(has(log(), "ESS_Get_LMHC_Ingress_FIFO_Stat() - ERROR: HW_API_ESS_read_ingress_fifo_stat Failed"))
        << log();
    EXPECT_FALSE(alarm_raised());
}

// The dumps show label, address and content in map order and stop at a failed read.
TEST_F(EssCommands, RegisterDumpsStopAtAFailedRead)
{
    sim_reg({"ess", "set", "0x2000006C", "0x1234"});
    std::string out = radio("dump-queue-registers");
    EXPECT_TRUE(has(out, "\t|                  Register                  |  Address   |  Content   |\n")) << out;
    EXPECT_TRUE(has(out, "\t| CONTROL_REGISTER                           | 0x20000028 | ")) << out;
    EXPECT_TRUE(has(out, "\t| QUEUE_CT_DEST_ADDR_REGISTER                | 0x2000006C | 0x00001234 |\n")) << out;
    EXPECT_TRUE(has(radio("dump-hc-registers"), "\t| HC_CONTROL2_REG                            | 0x01300048 | "));

    sim_reg({"ess", "fail", "0x01500048", "read"});
    out = radio("dump-gmac-registers");
    sim_reg({"ess", "fail", "0x01500048", "none"});
    EXPECT_TRUE(has(out, "\t| MAC_SRC_ADDR_LO                            | 0x01500044 | ")) << out;
    EXPECT_FALSE(has(out, "MAC_SRC_ADDR_HI")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(log(), "ERROR - ESS_CLI_dump_GMAC_registers() at line ")) << log();
    EXPECT_FALSE(alarm_raised());
    out = radio("dump-gmac-registers");
    EXPECT_TRUE(has(out, "\t| GMAC_DST_ADDR_HI_REGISTER                  | 0x015000B0 | ")) << out;
    EXPECT_FALSE(has(out, "GMAC_RX_CUTTRU_COS_VALS_REGISTER")) << out;
}

// The decoded prints: the whole word, then each field shifted down.
TEST_F(EssCommands, ConfigurationPrintsDecodeTheFields)
{
    std::string rx = sim_reg({"ess", "get", "0x0150008C"});
    sim_reg({"ess", "set", "0x0150008C", "0x359305EE"});
    std::string out = radio("show-gmac-configurations");
    sim_reg({"ess", "set", "0x0150008C", rx});
    const char *fields[] = {"GMAC Global Rx\n",
                            "\tGMAC Global Rx:                0x359305EE\n",
                            "\tCut-through Mode:              0x00000001\n",
                            "\tHi-Classified CoS Val:         0x00000005\n",
                            "\tHi-Classified CoS Mode:        0x00000000\n",
                            "\tPTP-Opt-Sync mode              0x00000001\n",
                            "\tNPA header Length              0x00000012\n",
                            "\tCBUS Burst Length:             0x00000003\n",
                            "\tMax Payload Length:            0x000005EE\n"};
    for (const char *f : fields)
        EXPECT_TRUE(has(out, f)) << f << out;
    EXPECT_TRUE(has(out, "GMAC Default Sys-Header Register\n")) << out;

    std::string slaves = sim_reg({"ess", "get", "0x0130000C"});
    sim_reg({"ess", "set", "0x0130000C", "0x01502000"});
    out = radio("show-hc-configurations");
    EXPECT_TRUE(has(out, "\tRx Out:                        0x00000150\n")) << out;
    EXPECT_TRUE(has(out, "\tTx Out:                        0x00002000\n")) << out;
    sim_reg({"ess", "fail", "0x01300008", "read"});
    out = radio("show-hc-configurations");
    sim_reg({"ess", "fail", "0x01300008", "none"});
    sim_reg({"ess", "set", "0x0130000C", slaves});
    EXPECT_TRUE(has(out, "HC Control Register 0\n")) << out;
    EXPECT_FALSE(has(out, "HC Control Register 1")) << out;
    EXPECT_FALSE(has(out, "HC Slave Addresses")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(log(), "ESS_Print_HC_Control_Register_1_Reg() - returned unexpected value")) << log();

    out = radio("show-queue-configurations");
    size_t ct = out.find("\tcut-through-mode:"), fc = out.find("\tflow-control:"), rd = out.find("\tclear on rd state:");
    EXPECT_TRUE(ct < fc && fc < rd) << out;
}

// The CoS table as an ESS write leaves it.
TEST_F(EssCommands, CosTableFollowsTheRegister)
{
    std::string table = sim_reg({"ess", "get", "0x20000030"});
    EXPECT_TRUE(has(radio("ess-write 0x20000030 0x0000FFFF"), "Address: 0x20000030.  Value: 0x0000FFFF.\n"));
    std::string out = radio("show-cos-to-queue-table");
    EXPECT_FALSE(has(radio("ess-write 0x20000030 " + table), "failed"));
    EXPECT_TRUE(has(out, "\t|    CoS    |    Queue    |\n")) << out;
    for (int cos = 0; cos < 8; cos++) {
        char row[64];
        std::snprintf(row, sizeof row, "\t| %-9d | %-11d |\n", cos, 3);
        EXPECT_TRUE(has(out, row)) << row << out;
    }
}

// Rows of the modes table by label.
std::string mode_row(const std::string &out, const std::string &label)
{
    char start[64];
    std::snprintf(start, sizeof start, "\t| %-34s | ", label.c_str());
    size_t at = out.find(start);
    if (at == std::string::npos)
        return "(no row)";
    at += std::string(start).size();
    std::string value = out.substr(at, 34);
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

// The modes: header compression's rows blank in the legacy mode, its destinations shown
// while it runs on both ends; a row that cannot be made prints nothing.
TEST_F(EssCommands, EssModesFollowTheCompressionPath)
{
    std::string out = radio("show-ess-modes");
    EXPECT_TRUE(has(out, "\t|         ESS Functionality          |         Operational Mode           |\n")) << out;
    EXPECT_EQ(mode_row(out, "Compression Mode"), "Legacy");
    for (const char *blank : {"Enhanced HC Admin", "HC Mode", "HC Tx Destination", "HC Rx Destination"})
        EXPECT_EQ(mode_row(out, blank), "") << blank << out;
    EXPECT_EQ(mode_row(out, "Compression Capability"), "Legacy Compression");
    EXPECT_EQ(mode_row(out, "Wayside Admin"), "Disabled");
    EXPECT_EQ(mode_row(out, "ESS PTP Auto-Sync"), "PTP_MODE_HI_COS_QUEUE");
    EXPECT_EQ(mode_row(out, "Queue Destination"), "0x2200");

    ASSERT_TRUE(p.set("/radio/compression-mode", "enhanced", 5));
    ASSERT_TRUE(p.set("/radio/remote-radio-version", "9", 5));
    ASSERT_TRUE(test_wait_for([&] { return p.set_code("/radio/enhanced-hc/enhanced-hc-admin", "enable", 5) == 0; }));
    ASSERT_TRUE(p.set("/platform/remote-idu/remote-compression-capability", "hc-dc-active", 5));
    EXPECT_TRUE(p.becomes("/radio/compression-operational-state", "enhanced-hc-enabled"));
    out = radio("show-ess-modes");
    EXPECT_EQ(mode_row(out, "Enhanced HC Admin"), "Enabled") << out;
    EXPECT_EQ(mode_row(out, "HC Mode"), "Layer 2") << out;
    EXPECT_EQ(mode_row(out, "Compression Operational State"), "Enhanced HC Active (Enabled)") << out;
    EXPECT_EQ(mode_row(out, "HC Tx Destination"), "0x2000") << out;
    EXPECT_EQ(mode_row(out, "HC Rx Destination"), "0x0150") << out;
    EXPECT_EQ(mode_row(out, "Queue Destination"), "0x0140") << out;

    sim_reg({"ess", "fail", "0x20000064", "read"});
    out = radio("show-ess-modes");
    sim_reg({"ess", "fail", "0x20000064", "none"});
    EXPECT_FALSE(has(out, "ESS Functionality")) << out;
    EXPECT_TRUE(has(out, "failed")) << out;
    EXPECT_TRUE(has(log(), "ESS_CLI_show_ESS_modes - ERROR: ESS_get_queue_destination_in_string Failed")) << log();

    EXPECT_TRUE(p.set("/platform/remote-idu/remote-compression-capability", "legacy-compression", 5));
    EXPECT_TRUE(p.set("/radio/enhanced-hc/enhanced-hc-admin", "disable", 5));
    EXPECT_TRUE(p.set("/radio/remote-radio-version", "0", 5));
    EXPECT_TRUE(p.set("/radio/compression-mode", "legacy", 5));
    EXPECT_TRUE(p.becomes("/radio/compression-operational-state", "legacy-compression"));
}

// The radio faults byte and the traffic manager's registers, read from their pages.
TEST_F(EssCommands, PageRegistersOfTheRadioAndTheTrafficManager)
{
    sim_reg({"set", "tm_pages:3", "89", "0x81"});
    const char *sched[] = {"0x11", "0x22", "0x33", "0x44"};
    std::vector<std::string> kept;
    for (int i = 0; i < 4; i++) {
        kept.push_back(sim_reg({"get", "tm_pages:0", std::to_string(227 + i)}));
        sim_reg({"set", "tm_pages:0", std::to_string(227 + i), sched[i]});
    }
    std::string out = radio("show-etm-relevant-registers");
    for (int i = 0; i < 4; i++)
        sim_reg({"set", "tm_pages:0", std::to_string(227 + i), kept[size_t(i)]});
    sim_reg({"set", "tm_pages:3", "89", "0"});
    EXPECT_TRUE(has(out, "etm_auto_ptp_control (0x359) = 0x00000081\n")) << out;
    EXPECT_TRUE(has(out, "etm_enhanced_mode    (0x301) = 0x")) << out;
    EXPECT_TRUE(has(out, "etm_sched_reg_data   (0x3E3) = 0x11223344\n")) << out;

    test_set_fpga_reg(unit, "common", 503, 0x2);
    out = radio("show-radio-faults-reg");
    test_set_fpga_reg(unit, "common", 503, 0);
    EXPECT_TRUE(has(out, "radio_faults_reg_data = 0x00000002. status = 1. latch = 0\n")) << out;
}

// Any register of the traffic manager's page device, page unchecked, the address and value
// with their "0x"; a failed access prints no value. A write is logged as a configuration
// change.
TEST_F(EssCommands, FpgaReadAndWriteTakeThePageDevice)
{
    std::string out = radio("fpga-write tm 7 0x10 0xAB");
    EXPECT_TRUE(has(out, "\npage= 7, regAddress=0x0010, value=0xAB")) << out;
    EXPECT_EQ(sim_reg({"get", "tm_pages:7", "0x10"}), "0x00ab");
    out = radio("fpga-read x 7 0x10");
    EXPECT_TRUE(has(out, "\npage= 7, regAddress=0x0010, value=0xAB")) << out;
    EXPECT_FALSE(has(out, "failed")) << out;
    std::string view = unit.shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    EXPECT_TRUE(has(view, "radio/fpga-write")) << view;

    const struct {
        const char *line, *printed;
    } refused[] = {
        {"fpga-read tm 0 10", ""},
        {"fpga-read tm x 0x10", ""},
        {"fpga-write tm 7 0x10 AB", ""},
        {"fpga-read tm 0", "\nUsage:\n\n\tfpga-read <device> <page> <address>\n\n"},
        {"fpga-write tm 0 0x10", "\tvalue\t\t: value (hex) \n"},
    };
    for (const auto &c : refused) {
        out = radio(c.line);
        EXPECT_TRUE(has(out, c.printed)) << c.line << out;
        EXPECT_TRUE(has(out, "failed")) << c.line << out;
        EXPECT_FALSE(has(out, "page=")) << c.line << out;
    }
    EXPECT_TRUE(has(log(), "function - sscanf(argv[3], \"0x%X\", &address) - returned unexpected value")) << log();
    EXPECT_EQ(sim_reg({"get", "tm_pages:7", "0x10"}), "0x00ab");

    // A read or write that fails shows no value.
    sim_reg({"fail", "tm_pages:7", "0x10", "both"});
    for (const char *line : {"fpga-read tm 7 0x10", "fpga-write tm 7 0x10 0x01"}) {
        out = radio(line);
        EXPECT_TRUE(has(out, "failed")) << line << out;
        EXPECT_FALSE(has(out, "page=")) << line << out;
    }
    sim_reg({"fail", "tm_pages:7", "0x10", "none"});
    EXPECT_EQ(sim_reg({"get", "tm_pages:7", "0x10"}), "0x00ab");
    EXPECT_TRUE(has(log(), "function - fpgaRead8(FPGA_DEV_ID_TM_P, page, address, &value) - returned unexpected value"))
        << log();
    EXPECT_FALSE(alarm_raised());
}

// A board without the ESS: the radio has the page-register commands last and no ESS
// command, the Ethernet ports no GFP counters.
struct EssCommandsOldBoard : OwnUnit, UnitFixture {
    EssCommandsOldBoard() : OwnUnit("ess-cmd-old"), UnitFixture(own_unit, own_p) {}
};

TEST_F(EssCommandsOldBoard, HasThePageRegistersOnly)
{
    unit.board(test_board({{"board-sub-type", "1"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    std::string listing = unit.shell("debug show-commands\n");
    std::vector<ListedCommand> radio = listed_commands(listing, "radio");
    ASSERT_GE(radio.size(), 2u) << listing;
    EXPECT_EQ(radio[radio.size() - 2].name, "fpga-read");
    EXPECT_EQ(radio.back().name, "fpga-write");
    EXPECT_EQ(radio.back().flags, 0x2200u);
    for (const ListedCommand &c : radio)
        for (const EssCommandRow &w : ess_command_table())
            EXPECT_NE(c.name, w.name);
    EXPECT_FALSE(has(listing, "/show-gfp-counters")) << listing;
    std::string out = unit.shell("cd /radio\nfpga-write tm 7 0x12 0x34\n");
    EXPECT_TRUE(has(out, "page= 7, regAddress=0x0012, value=0x34")) << out;
    EXPECT_EQ(sim_reg({"get", "tm_pages:7", "0x12"}), "0x0034");
}

}  // namespace
