// The sync commands and ESMC on one real stand-alone E1 unit with synchronous Ethernet
// (board sub-type 5) beside the switching daemon's packet service (sim-hsl): sources set by
// command reach the local table at once, the refusals carry their DM errors, the clock
// sources are set, shown and removed, ESMC registers, sends per traffic port, takes the
// peer's quality, fails after silence, survives bad PDUs and reconnects, and the SSM received
// over the radio becomes the status of automatic radio sources.
#include "Bridge/switch_test.h"
#include "hw/hw_sim.h"
#include "support/default_trails.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "util/bytes.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/wait.h>

namespace {

const std::string SYNC = "/interfaces/sync/";
constexpr uint32_t INTERNAL = 5, OPERATOR = 1, ADMIN = 2;
// The sync entity's debug flags of its lock (a line each compute tick) and of the ESMC
// qualities (a line each received quality applied).
constexpr uint32_t SYNC_MUTEX_DEBUG = 0x00800000, ESMC_SSM_DEBUG = 0x00020000;
// Engine seconds of half a second: the ESMC ticks of the unit and the peer's repeats.
const char *const QOMD_SCALE = "QOMD_TIME_SCALE=0.5";

struct Reply {
    int retval = -99;
    uint32_t dm_errno = 0;
    std::string printed;
};

class SyncCommands : public ::testing::Test {
protected:
    static TestUnit *unit;
    static std::string hsl_ctl;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("sync-cmd");
        unit->board(test_board({{"board-sub-type", "5"}}));
        // The packet service is the one sim/unit starts beside the unit, on its clock.
        hsl_ctl = unit->root + "/sim/hsl.ctl";
        ASSERT_EQ(unit->up({QOMD_SCALE}), 0);
        // The cases' line and radio sources are ports no trail holds: the start's default
        // trails go.
        ASSERT_TRUE(test_drop_default_trails(*unit));
        // Ethernet may be a source only with its port enabled, which the start's
        // configuration of the bridge puts in force.
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
    }
    static void TearDownTestSuite()
    {
        unit->down();
        delete unit;
        unit = nullptr;
    }

    UnitParams p;
    uint32_t sync_id = 0;

    void SetUp() override
    {
        ASSERT_TRUE(p.connect(*unit));
        RequestReply r;
        ASSERT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str("/interfaces/sync"), rq_out(4)}, &r));
        ASSERT_GE(r.data.size(), 4u);
        sync_id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
    }

    Reply run(const std::string &line, uint32_t privilege = 4)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        Reply out;
        if (!p.client.call(FID_CMD_ExecCommand, {rq_int(sync_id), rq_str(line.substr(0, line.find(' '))), rq_str(line)},
                           &r, h))
            return out;
        out.retval = r.retval;
        out.dm_errno = r.dm_errno;
        for (auto &[type, data] : r.intermediate)
            if (type == REPLY_PRINT)
                out.printed += data;
        return out;
    }

    std::string source(int n) { return p.get(SYNC + "sync-source[" + std::to_string(n) + "]", INTERNAL); }
    std::string local(int n) { return p.get(SYNC + "local-sync-source[" + std::to_string(n) + "]", INTERNAL); }
    std::string hsl_ask(const std::string &line, bool multi = false) { return test_sim_ask(hsl_ctl, line, multi); }
    std::string out() { return test_read_file(unit->root + "/var/log/qomd.out"); }

    // Waits for a compute tick of the sync entity that starts from now (the debug line of its
    // lock, one each tick).
    void a_tick_passed()
    {
        ASSERT_TRUE(p.set(SYNC + "entity-debug", std::to_string(SYNC_MUTEX_DEBUG), INTERNAL));
        size_t from = out().size();
        EXPECT_TRUE(test_wait_for(
            [&] { return out().find("SYNC_compute: RELEASED sync lock", from) != std::string::npos; }, 15000));
        EXPECT_TRUE(p.set(SYNC + "entity-debug", "0", INTERNAL));
    }

    void sources_and_modes();
    void hardware_dumps();
    void regenerator_and_local_source_twice();
    void esmc();
    void radio_ssm();
};

TestUnit *SyncCommands::unit = nullptr;
std::string SyncCommands::hsl_ctl;

std::string head(int id, int slot, int type, int num)
{
    return "id= " + std::to_string(id) + " valid= 1 source= " + std::to_string(slot) + " " + std::to_string(type) +
           " " + std::to_string(num) + " index= 0";
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

}  // namespace

// One unit for every case (a unit start is the cost here): sources and modes, the clock
// sources, the regenerator's refusals, ESMC, and the radio's SSM.
TEST_F(SyncCommands, SourcesClockSourcesRegeneratorAndEsmc)
{
    sources_and_modes();
    if (HasFatalFailure())
        return;
    hardware_dumps();
    if (HasFatalFailure())
        return;
    regenerator_and_local_source_twice();
    if (HasFatalFailure())
        return;
    esmc();
    if (HasFatalFailure())
        return;
    radio_ssm();
}

void SyncCommands::sources_and_modes()
{
    // Ethernet of this unit as source 1: the default quality, dispatched to the local table
    // at once, and usable at once: the entry was empty (failed, so waited for) and a 30-minute
    // revertive wait would hold it back otherwise. Slot 3 does not exist on a stand-alone unit.
    a_tick_passed();
    ASSERT_TRUE(p.set(SYNC + "sync-source-revertive-timer", "1800"));
    Reply r = run("set-sync-source eth 0 1");
    EXPECT_EQ(r.retval, 0) << r.printed << r.dm_errno;
    EXPECT_EQ(source(1).rfind(head(1, 0, 5, 0), 0), 0u) << source(1);
    EXPECT_TRUE(has(source(1), "quality= 11")) << source(1);
    EXPECT_EQ(local(1).rfind(head(1, 0, 5, 0), 0), 0u) << local(1);
    EXPECT_TRUE(p.becomes(SYNC + "active-sync-source", "1", 15000)) << p.get(SYNC + "active-sync-source");
    ASSERT_TRUE(p.set(SYNC + "sync-source-revertive-timer", "0"));
    r = run("set-sync-source eth 3 1");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9202u);

    // "Automatic" on a line: warned, the default quality; on a radio channel it stays 0.
    r = run("set-sync-source pdh 0 line 5 2 Automatic");
    EXPECT_EQ(r.retval, 0) << r.printed;
    EXPECT_EQ(r.dm_errno, 9211u);
    EXPECT_TRUE(has(r.printed, "WARNING: can not use Automatic quality with non-radio/Ethernet interface.")) << r.printed;
    EXPECT_EQ(source(2).rfind(head(2, 0, 0, 5), 0), 0u) << source(2);
    EXPECT_TRUE(has(source(2), "quality= 11")) << source(2);
    r = run("set-sync-source pdh 0 radio 5 4 Automatic");
    EXPECT_EQ(r.retval, 0) << r.printed << r.dm_errno;
    EXPECT_EQ(source(4).rfind(head(4, 0, 1, 5), 0), 0u) << source(4);
    EXPECT_TRUE(has(source(4), "quality= 0")) << source(4);

    // Do-not-use: refused to an operator, taken from an administrator.
    r = run("set-sync-source pdh 0 line 6 3 DO-NOT-USE", OPERATOR);
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9210u);
    EXPECT_TRUE(has(r.printed, "ERROR: can not explicitly set 'DO NOT USE' quality to an interface.")) << r.printed;
    r = run("set-sync-source pdh 0 line 6 3 DO-NOT-USE", ADMIN);
    EXPECT_EQ(r.retval, 0) << r.printed << r.dm_errno;
    EXPECT_TRUE(has(source(3), "quality= 15")) << source(3);

    // Line 5 is source 2's: not again as 3. A radio channel that ends no trail.
    r = run("set-sync-source pdh 0 line 5 3");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9208u);
    r = run("set-sync-source trail 0 radio 2 1");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9200u);
    EXPECT_EQ(r.printed, "ERROR: selected interface does not belong to a trail\n");
    r = run("set-sync-source pdh x line 5 3");
    EXPECT_EQ(r.printed, "Invalid parameter (x). \nRefer to help: set-sync-source --help.\n");

    // "none 2" clears only source 2, and its local copy.
    EXPECT_EQ(run("set-sync-source none 2").retval, 0);
    EXPECT_TRUE(has(source(2), "valid= 0")) << source(2);
    EXPECT_TRUE(has(local(2), "valid= 0")) << local(2);
    EXPECT_EQ(source(1).rfind(head(1, 0, 5, 0), 0), 0u);
    EXPECT_EQ(source(3).rfind(head(3, 0, 0, 6), 0), 0u);

    // Forced mode needs a configured source.
    EXPECT_EQ(run("set-sync-source none 3").retval, 0);
    r = run("set-sync-mode force 3");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 9225u);
    EXPECT_EQ(run("set-sync-source pdh 0 line 6 3").retval, 0);
    EXPECT_EQ(run("set-sync-mode force 3").retval, 0);
    EXPECT_EQ(p.get(SYNC + "sync-node-mode"), "3");
    EXPECT_EQ(p.get(SYNC + "sync-node-mode-forced", INTERNAL), "raised");
    EXPECT_EQ(run("set-sync-mode automatic").retval, 0);
    EXPECT_EQ(p.get(SYNC + "sync-node-mode"), "0");

    // rem-sync-conf: every source gone.
    EXPECT_EQ(run("rem-sync-conf").retval, 0);
    for (int n = 1; n <= 4; n++) {
        std::string log = has(source(n), "valid= 0") ? "" : unit->log();
        EXPECT_TRUE(has(source(n), "valid= 0")) << n << source(n) << "\n"
                                                  << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }

    // Clock sources: Ethernet on the sync clock and its row (a radio channel is refused by
    // the radio while the unit has no trail module); another slot on a stand-alone unit; a
    // word that is no clock option.
    r = run("set-clock-source eth sync");
    ASSERT_EQ(r.retval, 0) << r.printed << r.dm_errno;
    EXPECT_EQ(p.get("/interfaces/ethernet/clock-source"), "sync");
    r = run("view-clock-source");
    EXPECT_TRUE(has(r.printed, "Displaying clock sources for slot #0\n\nInterface      Clock Source   Interface Number   \n"
                               "-------------------------------------------------- \nEth Clock      Sync           \n"))
        << r.printed;
    EXPECT_TRUE(has(r.printed, "Radio Channel  Local          \n")) << r.printed;
    r = run("view-clock-source 3");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.printed, "Unit in standalone - requested slot must be 0. \n");
    // A slot beyond the word's range is no slot, whatever its low bits (here 0) say.
    for (const char *line : {"view-clock-source 4294967296", "view-clock-source 4294967296 all"}) {
        r = run(line);
        EXPECT_EQ(r.retval, -1) << line;
        EXPECT_EQ(r.printed, "Illegal parameter (4294967296). Refer to help: view-clock-source --help \n") << line;
    }
    r = run("set-clock-source eth fast");
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.printed, "");
    // This unit has no STM-1 interface yet: the VC's clock is not set, and that is said.
    r = run("set-clock-source pdh stm 35 sync");
    EXPECT_EQ(r.retval, -1) << r.printed;
    EXPECT_TRUE(has(unit->log(), "SYNC_set_clock_source - Failure in STM-1/SYNC_CLOCK_SOURCE_VC Set handler"));

    // rem-sync-conf sets every interface back to its local clock.
    EXPECT_EQ(run("rem-sync-conf").retval, 0);
    EXPECT_EQ(p.get("/interfaces/ethernet/clock-source"), "local");
}

// The debug dumps read the hardware as the board keeps it: the LUT lines of the paths, the
// clock synthesiser over I2C and the two regenerator registers.
void SyncCommands::hardware_dumps()
{
    // A line source (never selected here: no line port module, so failed) keeps its path
    // enabled on the standby time slot 181; line 5 is peer 4 of the line LUT.
    ASSERT_EQ(run("set-sync-source pdh 0 line 5 2").retval, 0);
    Reply r = run("debug-sync-source", INTERNAL);
    EXPECT_EQ(r.retval, 0) << r.printed;
    EXPECT_TRUE(has(r.printed, "Local Sync Source : (HW configurations) \n\nSource  Valid  Register  Trail Id  "
                               "Table Type   Time Slot  IF   Ena/Dis  MC  \n"))
        << r.printed;
    EXPECT_TRUE(has(r.printed, "2       1      0x4       0         line2lvds    180        4    Dis      Dis \n"))
        << r.printed;
    EXPECT_TRUE(has(r.printed, "2       1      0x84      0         line2lvds    181        4    Ena      Dis \n"))
        << r.printed;
    ASSERT_EQ(run("set-sync-source none 2").retval, 0);
    EXPECT_FALSE(has(run("debug-sync-source", INTERNAL).printed, "line2lvds"));

    // The Ethernet clock on the sync clock: the sync line (peer 16) from time slot 180.
    ASSERT_EQ(run("set-clock-source eth sync").retval, 0);
    r = run("debug-clock-source", INTERNAL);
    EXPECT_EQ(r.retval, 0) << r.printed;
    EXPECT_TRUE(has(r.printed, "Local Clock Sources : (HW configurations) \n")) << r.printed;
    EXPECT_TRUE(has(r.printed, "Radio Ch   Local  0   \n")) << r.printed;
    EXPECT_TRUE(has(r.printed, "Ethernet   Sync   0    lvds2line    0x0090 16   Ena     Dis  180\n")) << r.printed;
    ASSERT_EQ(run("set-clock-source eth local").retval, 0);
    EXPECT_TRUE(has(run("debug-clock-source", INTERNAL).printed, "Ethernet   Local  0   \n"));

    // The synthesiser as the board's start programmed it; the regenerator registers as the
    // board holds them (set here to values no start writes, then put back).
    HW_SIM_REG xc16;
    ASSERT_EQ(hw_sim_reg_get(unit->root, "/dev/fpga_xc", 0, 16, &xc16), 0);
    uint32_t control = test_fpga_reg(*unit, "common", 712);
    ASSERT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_xc", 0, 16, uint16_t(xc16.value ^ 1), 0xFFFF), 0);
    test_set_fpga_reg(*unit, "common", 712, 0x5A);
    r = run("debug-regen-admin", INTERNAL);
    EXPECT_EQ(r.retval, 0) << r.printed;
    char si[40];
    std::snprintf(si, sizeof si, "Si5315: Reg = 0x%x \n", (xc16.value ^ 1) & 1);
    EXPECT_EQ(r.printed, std::string("SyncE HW dump \n    CR0 = 0x0 \n    CR1 = 0x18 \n    CR2 = 0x68 \n"
                                     "    CR3 = 0x0 \n    CR4 = 0x0 \n    CR5 = 0x64 \n    CR6 = 0x0 \n") +
                             si + "Main FPGA: GBE SyncE Control Register = 0x5a \n");
    EXPECT_EQ(hw_sim_reg_set(unit->root, "/dev/fpga_xc", 0, 16, uint16_t(xc16.value), 0xFFFF), 0);
    test_set_fpga_reg(*unit, "common", 712, control);
}

void SyncCommands::regenerator_and_local_source_twice()
{
    const std::string regen = SYNC + "sync-source-regenerator-admin";
    const std::string autoneg = "/interfaces/ethernet/bridge/eth-port[1]/auto-negotiation-mode";
    // Distribution of the sync clock on Ethernet and the regenerator exclude each other.
    ASSERT_EQ(p.set_code("/interfaces/ethernet/clock-source", "sync"), 0);
    EXPECT_EQ(p.set_code(regen, "enable"), 9220);
    ASSERT_EQ(p.set_code("/interfaces/ethernet/clock-source", "local"), 0);
    // An Ethernet local source refuses it too; written twice, its hardware is configured once
    // (the clock recovery port's negotiation, put back by hand in between, stays).
    const std::string eth = "id= 1 valid= 1 source= 0 5 0 index= 0 active= 0 quality= 11";
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[1]", eth, INTERNAL));
    EXPECT_EQ(p.get(autoneg), "manual-as-slave");
    EXPECT_EQ(p.set_code(regen, "enable"), 9208);
    ASSERT_TRUE(p.set(autoneg, "automatic"));
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[1]", eth, INTERNAL));
    EXPECT_EQ(p.get(autoneg), "automatic");
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[1]", "id= 1 valid= 0 source= 0 5 0 index= 0 active= 0 quality= 11",
                      INTERNAL));
    EXPECT_EQ(p.get(SYNC + "local-sync-source-status[1]"), "Failure");
}

void SyncCommands::esmc()
{
    // The client registers with {4, 10}, on the service that ran before the unit started:
    // its first connection is taken.
    ASSERT_TRUE(test_wait_for([&] { return has(hsl_ask("state"), "client 1 registrations 1"); }, 20000))
        << hsl_ask("state");
    EXPECT_EQ(unit->log().find("HSL_client_socket_init"), std::string::npos) << unit->log();
    // Nothing is sent with the Ethernet clock local; with it "sync" and ESMC enabled, one
    // 70-byte message per traffic port each tick, with the transmitted quality.
    ASSERT_EQ(p.set_code(SYNC + "esmc-admin", "enable"), 0);
    hsl_ask("rx", true);
    test_wait_for([] { return false; }, 1500);
    EXPECT_EQ(hsl_ask("rx", true), "");
    ASSERT_EQ(p.set_code("/interfaces/ethernet/clock-source", "sync"), 0);
    std::string sent;
    ASSERT_TRUE(test_wait_for([&] { return !(sent = hsl_ask("rx", true)).empty(); }, 10000));
    // Over a few ticks (counted by the lock's debug line), as many messages for each port: up
    // to one more or fewer at each end of the window, where a tick's line and its messages
    // can fall on either side of the reads.
    ASSERT_TRUE(p.set(SYNC + "entity-debug", std::to_string(SYNC_MUTEX_DEBUG), INTERNAL));
    hsl_ask("rx", true);
    size_t from = out().size();
    test_wait_for([] { return false; }, 2500);
    sent = hsl_ask("rx", true);
    size_t ticks = count(out().substr(from), "SYNC_compute: RELEASED sync lock");
    EXPECT_TRUE(p.set(SYNC + "entity-debug", "0", INTERNAL));
    EXPECT_GE(ticks, 2u);
    std::map<std::string, size_t> per_port;
    for (size_t at = 0; at < sent.size(); at = sent.find('\n', at) + 1) {
        std::string line = sent.substr(at, sent.find('\n', at) - at);
        if (line.empty())
            break;
        EXPECT_EQ(line.substr(line.find(' '), 4), " 70 ") << line;
        per_port[line.substr(0, line.find(' '))]++;
        if (sent.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_FALSE(per_port.empty()) << sent;
    for (auto &[ifindex, n] : per_port)
        EXPECT_LE(n > ticks ? n - ticks : ticks - n, 2u)
            << ifindex << ": " << n << " in " << ticks << " ticks\n" << sent;
    ASSERT_EQ(p.set_code("/interfaces/ethernet/clock-source", "local"), 0);

    // An automatic Ethernet source takes the peer's code 2 as 11.
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[2]", "id= 2 valid= 1 source= 0 5 0 index= 0 active= 0 quality= 0",
                      INTERNAL));
    ASSERT_EQ(hsl_ask("pdu 5009 2 1"), "ok");
    EXPECT_TRUE(p.becomes(SYNC + "local-sync-source-status[2]", "G.813/8262", 15000));
    // The peer falls silent but for PDUs with a bad OUI, two a tick: they are dropped without
    // resetting the count, and the source fails on the seventh tick (3 to 3.5 s after the last
    // good PDU, which came at most half a second before the silence), once.
    ASSERT_TRUE(p.set(SYNC + "entity-debug", std::to_string(ESMC_SSM_DEBUG), INTERNAL));
    size_t from_silence = out().size();
    ASSERT_EQ(hsl_ask("silent on"), "ok");
    auto silence = std::chrono::steady_clock::now();
    std::string bad_oui = "0180c2000002000000000000" "91130000" "0100" "0000" "46000000"
                          "0a010203000110000000010004" "02" + std::string(64, '0');
    bool failed = false;
    while (!failed && std::chrono::steady_clock::now() - silence < std::chrono::seconds(20)) {
        ASSERT_EQ(hsl_ask("raw " + bad_oui), "ok");
        test_wait_for([] { return false; }, 250);
        failed = p.get(SYNC + "local-sync-source-status[2]") == "Failure";
    }
    EXPECT_TRUE(failed);
    EXPECT_GE(std::chrono::steady_clock::now() - silence, std::chrono::milliseconds(2500));
    test_wait_for([] { return false; }, 2000);
    EXPECT_TRUE(p.set(SYNC + "entity-debug", "0", INTERNAL));
    EXPECT_EQ(count(out().substr(from_silence), "ssm received: 0x10,"), 1u) << out().substr(from_silence);
    // A 200-byte message (its PDU says do-not-use) is cut at 128 bytes and the rest read
    // away: the message after it is read from its header.
    std::string longer = "0180c2000002000000000000" "91130000" "0100" "0000" "c8000000"
                         "0a0019a7000110000000010004" "0f" + std::string(2 * 176 - 28, '0');
    ASSERT_EQ(hsl_ask("raw " + longer), "ok");
    EXPECT_TRUE(p.becomes(SYNC + "local-sync-source-status[2]", "DO-NOT-USE", 15000));
    ASSERT_EQ(hsl_ask("raw " + longer + "0180c2000002000000000000" "91130000" "0100" "0000" "46000000"
                      "0a0019a7000110000000010004" "04" + std::string(64, '0')), "ok");
    EXPECT_TRUE(p.becomes(SYNC + "local-sync-source-status[2]", "G.813/8262", 15000));

    // A closed connection: registered again within 2 s.
    ASSERT_EQ(hsl_ask("close"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return has(hsl_ask("state"), "client 1 registrations 2"); }, 4000))
        << hsl_ask("state");
    EXPECT_EQ(p.get(SYNC + "active-sync-source").empty(), false);

    // This board's radio port also counts its GFP and cut-through frames: the GFP counters
    // are the ESS's, the cut-through ones the traffic manager's.
    const std::string radio_port = "/interfaces/ethernet/bridge/eth-port[8]/";
    EXPECT_EQ(p.get(radio_port + "tx-useful-bytes", INTERNAL), "0");
    EXPECT_EQ(p.get(radio_port + "rx-cut-through-frames", INTERNAL), "0");
    EXPECT_EQ(p.get(radio_port + "admin", INTERNAL).empty(), false);
}

// The SSM the far end sends over the radio (the low four bits of common register 726, its
// change announced by the SSM interrupt) is the status of an automatic radio source: a code
// without meaning in an E1 network is the default quality, 0 and 1 are failures. A radio
// source with a configured quality keeps it.
void SyncCommands::radio_ssm()
{
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[3]", "id= 3 valid= 1 source= 0 1 5 index= 0 active= 0 quality= 0",
                      INTERNAL));
    ASSERT_TRUE(p.set(SYNC + "local-sync-source[4]", "id= 4 valid= 1 source= 0 1 5 index= 0 active= 0 quality= 8",
                      INTERNAL));
    EXPECT_TRUE(p.becomes(SYNC + "local-sync-source-status[4]", "SSU-B", 15000));
    // The unit has local radio sources now: the SSM interrupt is unmasked (bit 0 of common
    // register 732 clear), and the count of them is shown.
    EXPECT_TRUE(test_wait_for([&] { return (test_fpga_reg(*unit, "common", 732) & 1) == 0; }, 15000));
    EXPECT_EQ(run("debug-show-ssm-mask_counter", INTERNAL).printed, "\ns_ssm_mask_counter : 2 \n");
    const std::pair<uint32_t, const char *> received[] = {
        {3, "G.813/8262"}, {1, "Failure"}, {4, "SSU-A"}, {0, "Failure"}, {0x82, "G.811"}};
    for (auto [reg, status] : received) {
        test_set_fpga_reg(*unit, "common", 726, reg);
        ASSERT_EQ(hw_sim_event_raise(unit->root, "/dev/fpga", 1, 0x100), 0);
        EXPECT_TRUE(p.becomes(SYNC + "local-sync-source-status[3]", status, 15000))
            << reg << ": " << p.get(SYNC + "local-sync-source-status[3]");
        EXPECT_EQ(p.get(SYNC + "local-sync-source-status[4]"), "SSU-B") << reg;
    }
    for (int n : {3, 4}) {
        std::string n_text = std::to_string(n);
        EXPECT_TRUE(p.set(SYNC + "local-sync-source[" + n_text + "]",
                          "id= " + n_text + " valid= 0 source= 0 1 5 index= 0 active= 0 quality= 0", INTERNAL));
    }
    // Without them it is masked again.
    EXPECT_TRUE(test_wait_for([&] { return (test_fpga_reg(*unit, "common", 732) & 1) == 1; }, 15000));
}
