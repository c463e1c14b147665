// Header compression on running R3+ units (board sub-type 5), as operators and the board
// meet it: the counters its admin hides, the aging time in the block's pulse units and the
// once-a-second pulse, the excluding rules in their parameters and in the block's table,
// the debug commands on the tables, a window that stops answering, and the stored rules
// written back by a cold start.
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include "hw/hw_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string HC = "/radio/enhanced-hc/";
constexpr uint32_t INTERNAL = 5;
constexpr double TIME_SCALE = 0.1;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The lines at error level that the header compression module wrote (its functions, its
// file, its rules).
std::string hc_faults(const std::string &log)
{
    std::string out;
    std::istringstream in(test_log_faults(log));
    for (std::string l; std::getline(in, l);)
        if (has(l, "_HC") || has(l, "enhanced-hc") || has(l, "xcluding"))
            out += l + "\n";
    return out;
}

// Lines of the window's cycle log that write the register.
std::vector<uint32_t> written(const std::string &cycles, uint32_t address)
{
    std::vector<uint32_t> values;
    std::string mark = "W " + hex(address) + " ";
    for (size_t at = 0; (at = cycles.find(mark, at)) != std::string::npos; at += mark.size())
        values.push_back(uint32_t(std::stoul(cycles.substr(at + mark.size(), 10), nullptr, 16)));
    return values;
}

struct HcBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // Header compression is the enhanced compression mode's: the legacy one hides it.
    void up()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/radio/compression-mode", "enhanced", 2));
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(HC + "enhanced-hc-admin", INTERNAL) == 0; }));
    }
    uint32_t ess(uint32_t address) const
    {
        return uint32_t(std::stoul(sim_reg({"ess", "get", hex(address)}), nullptr, 16));
    }
    void set_ess(uint32_t address, uint32_t value) const { sim_reg({"ess", "set", hex(address), hex(value)}); }
    std::string cycles() const { return test_read_file(unit.root + HW_SIM_ESS_LOG); }
    // The cycles but the aging pulse, which the compute sends once a second.
    std::string cycles_but_pulses() const
    {
        std::string other;
        std::istringstream in(cycles());
        for (std::string l; std::getline(in, l);)
            if (l.find(" 0x0130001C ") == std::string::npos)
                other += l + "\n";
        return other;
    }
    void clear_cycles() const { sim_reg({"ess", "log", "clear"}); }
    // The transcript of commands run in the enhanced-hc instance.
    std::string hc(const std::string &lines) const { return unit.shell("cd /radio/enhanced-hc\n" + lines); }
};

struct HcUnit : SharedUnit<HcUnit, HcBase> {
    static constexpr const char *TAG = "hc";
    void start() { up(); }
};

struct HcOwnUnit : OwnUnit, HcBase {
    HcOwnUnit() : OwnUnit("hc-own"), HcBase(own_unit, own_p) {}
};

const char *const HC_COUNTERS[] = {
    "enhanced-hc-num-occupied-entries",     "enhanced-hc-num-usr-cfg-flow-occupied-entries",
    "enhanced-hc-input-bytes",              "enhanced-hc-output-bytes",
    "enhanced-hc-num-uncompressed-frames-excl-rules", "enhanced-hc-num-uncompressed-frames-intern-res",
    "enhanced-hc-num-compressed-frames",    "enhanced-hc-num-learning-frames",
    "enhanced-hc-rx-bytes-in",              "enhanced-hc-rx-bytes-out",
};

}  // namespace

// The admin stored "disable" at a cold start hides the ten counters; enabled, they read the
// block's registers, a 64-bit counter from its two.
TEST_F(HcUnit, TheAdminHidesTheCountersWhileDisabled)
{
    ASSERT_EQ(p.get(HC + "enhanced-hc-admin", INTERNAL), "disable");
    for (const char *name : HC_COUNTERS)
        EXPECT_EQ(p.get_code(HC + name, INTERNAL), 22) << name;
    set_ess(0x01300100, 1);
    set_ess(0x01300104, 2);
    set_ess(0x0130004C, 17);
    ASSERT_TRUE(p.set(HC + "enhanced-hc-admin", "enable", 2));
    EXPECT_TRUE(test_wait_for([&] { return p.get(HC + "enhanced-hc-input-bytes", INTERNAL) == "4294967298"; }));
    EXPECT_EQ(p.get(HC + "enhanced-hc-num-occupied-entries", INTERNAL), "17");

    std::string out = hc("show-enhanced-hc-counters\n");
    EXPECT_TRUE(has(out, " | Tx Bytes In                                | 4294967298           |")) << out;
    EXPECT_TRUE(has(out, " | Active Flows                               | 17                   |")) << out;

    ASSERT_TRUE(p.set(HC + "enhanced-hc-admin", "disable", 2));
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(HC + "enhanced-hc-input-bytes", INTERNAL) == 22; }));
}

// The aging time in the block's pulse units (up to 255 s with divider 1, else an eighth with
// divider 8) from the external pulse, read back by the debug command; the layer, refresh rate
// and counted flow type in their fields. The pulse source and divider commands change their
// field alone.
TEST_F(HcUnit, TheSettingsReachTheirRegisterFields)
{
    const struct {
        const char *param, *value;
        uint32_t address, mask, field;
        uint32_t divider;      // of the aging timer register; 0: not an aging time
        const char *fw_aging;  // what get-aging-time-from-fw prints
    } settings[] = {
        {"enhanced-hc-aging-time", "255", 0x01300008, 0x00FF0000, 255u << 16, 1, "255"},
        {"enhanced-hc-aging-time", "256", 0x01300008, 0x00FF0000, 32u << 16, 8, "256"},
        {"enhanced-hc-aging-time", "1920", 0x01300008, 0x00FF0000, 240u << 16, 8, "1920"},
        {"enhanced-hc-aging-time", "300", 0x01300008, 0x00FF0000, 37u << 16, 8, "296"},
        {"enhanced-hc-mode", "l3", 0x01300008, 0x3, 1, 0, nullptr},
        {"enhanced-hc-mode", "l2", 0x01300008, 0x3, 0, 0, nullptr},
        {"enhanced-hc-refresh-rate", "16", 0x01300008, 0x18000000, 0, 0, nullptr},
        {"enhanced-hc-refresh-rate", "64", 0x01300008, 0x18000000, 2u << 27, 0, nullptr},
        {"enhanced-hc-counter-flow-type", "90", 0x01300004, 0x00FF0000, 0x5Au << 16, 0, nullptr},
    };
    for (const auto &s : settings) {
        ASSERT_TRUE(p.set(HC + s.param, s.value, INTERNAL)) << s.param << " " << s.value;
        EXPECT_EQ(ess(s.address) & s.mask, s.field) << s.param << " " << s.value;
        if (s.divider == 0)
            continue;
        // The external source (bit 30 clear) and the divider.
        EXPECT_EQ(ess(0x0130001C) & 0x7FFFFFFF, s.divider) << s.value;
        EXPECT_TRUE(has(hc("get-aging-time-from-fw\n"), std::string(s.fw_aging) + "\n")) << s.value;
    }
    EXPECT_EQ(p.set_code(HC + "enhanced-hc-aging-time", "1921", INTERNAL), 1);
    EXPECT_EQ(p.set_code(HC + "enhanced-hc-aging-time", "0", INTERNAL), 2);
    EXPECT_NE(p.set_code(HC + "enhanced-hc-refresh-rate", "128", INTERNAL), 0);

    // The internal source counts the field alone.
    std::string out = hc("set-aging-timer-pulse-source internal\nget-aging-time-from-fw\n");
    EXPECT_TRUE(has(out, "37\n")) << out;
    EXPECT_EQ(ess(0x0130001C) & 0x7FFFFFFF, 0x40000008u);
    out = hc("set-aging-timer-pulse-divider 0x40000000\nset-aging-timer-pulse-source external\nshow-aging-timer-info\n");
    EXPECT_TRUE(has(out, "Invalid Input. Please insert a Pulse-Divider correct Value\n")) << out;
    for (const char *line : {"  Aging Time in SW  =  300\n", "  Aging Time in Reg =  37\n", "  Pulse Divider     =  8\n",
                             "  Pulse Source      =  External\n"})
        EXPECT_TRUE(has(out, line)) << line << out;
    out = hc("set-aging-timer-pulse-divider 0x3FFFFFFF\n");
    EXPECT_EQ(ess(0x0130001C) & 0x7FFFFFFF, 0x3FFFFFFFu) << out;
    ASSERT_TRUE(p.set(HC + "enhanced-hc-aging-time", "300", INTERNAL));
    EXPECT_EQ(ess(0x0130001C) & 0x7FFFFFFF, 8u);
}

// Once activated, the compute pulses the aging timer register once an engine second (its
// pulse bit set, the rest as read); deactivated, it stops.
TEST_F(HcUnit, TheAgingPulseRunsOnceASecondWhileActive)
{
    clear_cycles();
    auto begun = std::chrono::steady_clock::now();
    hc("activate-aging-pulse\n");
    ASSERT_TRUE(test_wait_for([&] { return written(cycles(), 0x0130001C).size() >= 3; })) << cycles();
    hc("deactivate-aging-pulse\n");
    double engine_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() / TIME_SCALE;
    // A compute that had read the flag just before lands all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<uint32_t> pulses = written(cycles(), 0x0130001C);
    EXPECT_LE(double(pulses.size()), engine_seconds + 2) << cycles();
    for (uint32_t v : pulses)
        EXPECT_EQ(v & 0x80000000, 0x80000000u) << hex(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(written(cycles(), 0x0130001C).size(), pulses.size());
}

// Rules in their parameters, in the block's table with its bytes reversed and in the active
// register; the refusals with their messages; deletions by entry and name, and the clear.
TEST_F(HcUnit, ExcludingRulesLiveInTheParametersAndTheTable)
{
    std::string out = hc("add-excluding-rule r2 vlan 0x8100E00A\n"
                         "add-excluding-rule r3 mac-da 00:11:22:33:44:55\n"
                         "add-excluding-rule r4 eth-type 0x88F7\n"
                         "add-excluding-rule f1 flow-type 10\n");
    const struct {
        uint32_t address, value;
    } table[] = {
        {0x01382000, 0x0AE00081}, {0x01382004, 0x00010000}, {0x01382008, 0x33221100}, {0x0138200C, 0x00025544},
        {0x01382010, 0x0000F788}, {0x01382014, 0x00040000}, {0x01382018, 0x00000010}, {0x0138201C, 0x00000000},
        {0x01300024, 0x0000000F},
    };
    for (const auto &t : table)
        EXPECT_EQ(ess(t.address), t.value) << hex(t.address) << "\n" << out;
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-name[3]", INTERNAL), "r4");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-type[2]", INTERNAL), "mac-da");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-value[4]", INTERNAL), "0x10      ");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule[1]", INTERNAL), std::to_string(0x000100008100E00AULL));
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rules-active-entries", INTERNAL), "15");

    const struct {
        const char *line, *message;
    } refusals[] = {
        {"r2 flow-type 0x20", "Rules was not added: An excluding-rule with the given name already exists\n"},
        {"r9 vlan 0x8100e00a", "Rules was not added: An excluding-rule for VLAN with the given value already exists\n"},
        {"r9 vlan 0x8100EFFB", "Invalid Input for VLAN Rule. VLAN ID = 4091 is invalid.\nVLAN_ID must be > 0 and <= 4090\n"},
        {"r9 vlan 0x8100E000", "Invalid Input for VLAN Rule. VLAN ID = 0 is invalid."},
        {"r9 vlan 0", "Invalid Input for VLAN rule:\nVLAN's excluding rule consists of all VLAN fields:\n"},
        {"1abc eth-type 0x800", "rule's name is invalid: rule's name must start with a letter\n"},
        {"--- eth-type 0x800", "rule's name is invalid: rule's name must start with a letter\n"},
        {"abcdefghijk eth-type 0x800", "rule's name is invalid: rule's name must be at most 10 characters\n"},
        {"a%d eth-type 0x800", "rule's name is invalid: rule's name must hold no blank, quote, slash or '%'\n"},
        {"r9 mac-sa 00:11:22:33:44", "Invalid Input. Illegal MAC-Address\n"},
        {"r9 eth-type 0x10000", "Wrong ETH_TYPE Value: Value must be an integer or a hexa which is >= 0 and <= 0xFFFF\n"},
        {"r9 flow-type 100", "Wrong FLOW_TYPE number: it should be >= 0 and <= 0xFF\n"},
        {"r9 vlan", "Illegal Value\nexcluding-rules can be added as follows:\n"},
        {"r9 ip-da 0x800", "Illegal Value\nexcluding-rules can be added as follows:\n"},
    };
    // Each refusal is the operator's answer: the module logs no line at error level. (The
    // unit's start may still be logging its own, a loaded unit's agents' and monitors' ready
    // handling coming after the suite's start: "snmpd: not installed in this unit".)
    size_t mark = unit.log().size();
    for (const auto &r : refusals) {
        out = hc(std::string("add-excluding-rule ") + r.line + "\n");
        EXPECT_TRUE(has(out, r.message)) << r.line << "\n" << out;
        EXPECT_TRUE(has(out, "operation failed")) << r.line << "\n" << out;
    }
    EXPECT_EQ(hc_faults(unit.log().substr(mark)), "") << unit.log().substr(mark);
    EXPECT_EQ(ess(0x01300024), 0x0000000Fu);
    for (const char *line : {"del-excluding-rule-by-entry 33\n", "del-excluding-rule-by-entry 0\n"}) {
        out = hc(line);
        EXPECT_TRUE(has(out, "Illegal Input: entry number must be greater than 0 and smaller than 33\n")) << out;
    }

    // The hardware's own view after a debug deactivation; the parameters keep the rule.
    out = hc("deactivate-excluding-rule-entry 3\nshow-excluding-rules-fw\nshow-excluding-rules-table\n"
             "show-active-register-val\n");
    EXPECT_TRUE(has(out, " | 3      | 0x01382010 | Eth-Type  | 0x88F7               | Inactive   |\n")) << out;
    EXPECT_TRUE(has(out, " | 1      | 0x01382000 | VLAN      | 0x8100E00A           | Active     |\n")) << out;
    EXPECT_TRUE(has(out, " | 3        | r4          | Eth-Type  | 0x88F7              |\n")) << out;
    EXPECT_TRUE(has(out, " | 2        | r3          | MAC-DA    | 00:11:22:33:44:55   |\n")) << out;
    EXPECT_TRUE(has(out, "\tActive Register: 0x0000000B\n")) << out;

    // A rule set directly goes into its table entry; the bitmap and the other rows stay.
    ASSERT_TRUE(p.set(HC + "enhanced-hc-excluding-rule[6]", std::to_string(0x0004000000000800ULL), INTERNAL));
    EXPECT_EQ(ess(0x01382028), 0x00000008u);
    EXPECT_EQ(ess(0x0138202C), 0x00040000u);
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rules-active-entries", INTERNAL), "15");

    // Entries are taken lowest first, up to 32.
    out = hc("del-excluding-rule-by-name r3\ndel-excluding-rule-by-name nobody\n");
    EXPECT_TRUE(has(out, "A rule with the given name does not exist\n")) << out;
    EXPECT_EQ(ess(0x01300024), 0x0000000Du);
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-value[2]", INTERNAL), " ");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-name[2]", INTERNAL), "---");
    // The freed entry takes the longest name and the highest VLAN id.
    std::string fill = "add-excluding-rule abcdefghij vlan 0x8100EFFA\n";
    for (int n = 1; n < 29; n++)
        fill += "add-excluding-rule e" + std::to_string(n) + " eth-type " + std::to_string(0x100 + n) + "\n";
    out = hc(fill + "add-excluding-rule full eth-type 0x900\n");
    EXPECT_TRUE(has(out, "Rules was not added: Excluding Rules Table is Full\n")) << out;
    EXPECT_EQ(ess(0x01300024), 0xFFFFFFFFu);
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-name[2]", INTERNAL), "abcdefghij");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-value[2]", INTERNAL), "0x8100EFFA");
    EXPECT_EQ(ess(0x01382008), 0xFAEF0081u);

    out = hc("clear-excluding-rules-table x\n");
    EXPECT_EQ(ess(0x01300024), 0xFFFFFFFFu) << out;
    hc("clear-excluding-rules-table\n");
    EXPECT_EQ(ess(0x01300024), 0u);
    EXPECT_EQ(ess(0x01382000), 0u);
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rules-active-entries", INTERNAL), "0");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-type[1]", INTERNAL), "none");
}

// Two operators adding rules at once never take the same entry: each of the 32 rules is in
// an entry of its own, in the parameters and in the table.
TEST_F(HcUnit, TwoOperatorsAddingAtOnceNeverShareAnEntry)
{
    std::string mine, theirs, their_out;
    for (uint32_t n = 0; n < 16; n++) {
        mine += "add-excluding-rule a" + std::to_string(n) + " eth-type " + hex(0x200 + n) + "\n";
        theirs += "add-excluding-rule b" + std::to_string(n) + " eth-type " + hex(0x300 + n) + "\n";
    }
    // The other operator's shell, with a script of its own.
    std::thread other([&] {
        std::string file = unit.root + "/other.cli";
        test_write_file(file, "cd /radio/enhanced-hc\n" + theirs);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &their_out, {"QOMD_ROOT=" + unit.root});
    });
    std::string my_out = hc(mine);
    other.join();
    EXPECT_EQ(ess(0x01300024), 0xFFFFFFFFu) << my_out << their_out;
    std::vector<uint32_t> types;
    for (int n = 1; n <= 32; n++) {
        std::string name = p.get(HC + "enhanced-hc-excluding-rule-name[" + std::to_string(n) + "]", INTERNAL);
        ASSERT_TRUE(name.size() >= 2 && (name[0] == 'a' || name[0] == 'b')) << n << " " << name;
        uint32_t value = uint32_t(std::stoul(name.substr(1))) + (name[0] == 'a' ? 0x200 : 0x300);
        types.push_back(value);
        // The table entry holds the rule of that name, its two bytes reversed.
        EXPECT_EQ(ess(0x01382000 + 8 * uint32_t(n - 1)), (value & 0xFF) << 8 | value >> 8) << name;
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());
    hc("clear-excluding-rules-table\n");
    EXPECT_EQ(ess(0x01300024), 0u);
}

// The debug commands on the learning, aging and decompression tables, with their argument
// checks.
TEST_F(HcUnit, TheTableCommandsShowTheBlocksTables)
{
    // Learning entry 3: register word k is record word k.
    set_ess(0x013A0030, 0x11111111);
    set_ess(0x013A0034, 0x22222222);
    set_ess(0x013A0038, 0x33333333);
    set_ess(0x013A003C, 0x86000000);  // refresh counter 33, valid
    set_ess(0x01390014, 0xCAFE0001);
    set_ess(0x013C0000 + 80 * 7, 0x0102030A);
    set_ess(0x013E8000 + 4 * 7, 0x00AB1234);
    std::string out = hc("get-learning-table-entry 3\nshow-learning-table\nget-aging-table-entry 5\n"
                         "get-decompression-table-entry 7\n");
    for (const char *line : {"Entry: 0x111111112222222233333333\n", "Key = 0x2222222233333333\n",
                             "Refresh Counter = 33\n", "Validity = 1\n",
                             "  | 3     | 0x2222222233333333 |  33         | 1        |\n",
                             "index = 5. data = 0xCAFE0001\n", "Flow Type = 0xAB\n", "Header Bytes:\n01 02 03 0A 00 ",
                             "12 34\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(has(out, "  | 4     |")) << out;

    const struct {
        const char *line, *message;
    } refusals[] = {
        {"get-aging-table-entry 256", "Invalid Input. Index must be lesser than 256\n"},
        {"get-aging-table-entry 4294967301", "Invalid Input. Index must be lesser than 256\n"},  // not entry 5
        {"get-aging-table-entry abc", "Invalid Input. Please insert a aging entry index to get its values\n"},
        {"get-learning-table-entry", "Invalid Input. Please insert a learning-entry index to get its values\n"},
        {"get-decompression-table-entry 1 2",
         "Invalid Input. Please insert a decompression entry index to get its values\n"},
        {"show-aging-table 1", "Invalid Input. Do not add arguments\n"},
        {"show-excluding-rules-fw 1", "illegal input: commands shouldn't be followed by arguments\n"},
        {"show-learning-table --help", "<cr>\n"},
    };
    for (const auto &r : refusals) {
        clear_cycles();
        out = hc(std::string(r.line) + "\n");
        EXPECT_TRUE(has(out, r.message)) << r.line << "\n" << out;
        // The unit's other modules read the queue block meanwhile; the HC block is not read.
        EXPECT_FALSE(has(cycles_but_pulses(), " 0x013")) << r.line << "\n" << cycles_but_pulses();
    }
}

// A window that stops answering: the counters command prints nothing, logs the reader that
// failed and raises the active-register alarm; the unit serves on. After an FPGA reload (the
// rule table empty) a warm start writes nothing to the block and a cold start writes the
// stored rules back.
TEST_F(HcOwnUnit, AHeldWindowAndTheStartsAfterAReload)
{
    up();
    hc("add-excluding-rule r2 vlan 0x8100E00A\nadd-excluding-rule r3 mac-da 00:11:22:33:44:55\n");
    ASSERT_EQ(ess(0x01300024), 3u);

    sim_reg({"hold", "tm_pages:3", "88", "never"});
    std::string out = hc("show-enhanced-hc-counters\n");
    EXPECT_FALSE(has(out, "HC Counters")) << out;
    EXPECT_TRUE(test_wait_for([&] {
        return has(log(), "ENHANCED_HC_CLI_show_HC_counters() - ERROR: ENHANCED_HC_HW_get_count_of_learning_frames Failed");
    })) << log();
    EXPECT_TRUE(p.becomes("/radio/ess-active-reg-status-alarm", "raised"));
    EXPECT_EQ(p.get(HC + "enhanced-hc-admin", INTERNAL), "disable");
    sim_reg({"hold", "tm_pages:3", "88", "0"});

    for (uint32_t a = 0x01382000; a < 0x01382100; a += 4)
        set_ess(a, 0);
    set_ess(0x01300024, 0);
    ASSERT_TRUE(p.set(HC + "enhanced-hc-admin", "enable", 2));
    // A warm start: the block runs on, so nothing is written to it; the counters follow the
    // stored admin.
    ASSERT_EQ(unit.down(), 0);
    clear_cycles();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_TRUE(has(log(), "warm reset event")) << log();
    EXPECT_EQ(p.get(HC + "enhanced-hc-num-occupied-entries", INTERNAL), "0");
    EXPECT_EQ(p.get(HC + "enhanced-hc-excluding-rule-name[1]", INTERNAL), "r2");
    EXPECT_EQ(ess(0x01300024), 0u);
    EXPECT_FALSE(has(cycles_but_pulses(), "W 0x013")) << cycles();

    ASSERT_EQ(unit.down(), 0);
    test_set_fpga_reg(unit, "common", 10, 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_TRUE(test_wait_for([&] { return ess(0x01300024) == 3; }));
    for (const auto &[address, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x01382000, 0x0AE00081}, {0x01382004, 0x00010000}, {0x01382008, 0x33221100}, {0x0138200C, 0x00025544}})
        EXPECT_EQ(ess(address), value) << hex(address);
    EXPECT_EQ(p.get("/radio/ess-active-reg-status-alarm", INTERNAL), "cleared");
}
