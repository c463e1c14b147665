// The classification table commands of the traffic manager on a running R3+ unit, as an
// operator and the web's table handlers run them: the level-3 defaults, CoS to queue with
// the ESS told, a MAC row set, modified and removed, the UDP, service and service-to-policer
// rows with their refusals, the words each command takes (golden transcripts of the shows and
// of the completion lines), and a failing register in the middle of a row.
#include "Enhanced_TM/tm_test_util.h"

#include "support/tmux_session.h"
#include "util/vrex_proto.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t OPERATOR = 2, INTERNAL = 5;
constexpr int DM_ABOVE_MAX = 1, DM_TEST_HOOK = 3, DM_SET_HOOK = 4, DM_INDEX = 10, DM_CMD_NOT_FOUND = 15,
              DM_BAD_MAC = 2018;
constexpr int ERR_ROW_NOT_IN_USE = 4104, ERR_POLICER_TAKEN = 4106;
// A command that fails with no reason of its own answers the generic code.
constexpr int FAILED = 24;

const std::string MAC = TM + "class-hier1-qos-by-mac-table-";

// The fields of each printed row, blanks between them folded to one.
std::string folded(const std::string &text)
{
    std::string out;
    for (const std::string &line : lines_of(text)) {
        std::string f;
        for (char c : line)
            if (c != ' ' || (!f.empty() && f.back() != ' '))
                f += c;
        while (!f.empty() && f.back() == ' ')
            f.pop_back();
        out += f + "\n";
    }
    return out;
}

struct CommandsBase : TmBoardView {
    using TmBoardView::TmBoardView;

    void up(const std::string &sub_type)
    {
        unit.board(test_board({{"board-sub-type", sub_type}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) == 0; }));
        // The notification lifts the commands' inhibition after the parameters'.
        ASSERT_TRUE(test_wait_for([&] { return command("show-queues-queue-size-tbl 1", OPERATOR) == 0; }));
    }
    // The writes of the table commands: without the ESS's answer to the switch-on (page 0
    // register 1 and page 3 register 89, which no table writes), which its notify engine may
    // still be giving when a test begins.
    std::string setting_writes() const
    {
        std::string out;
        for (const std::string &l : lines_of(TmBoardView::setting_writes()))
            if (l.rfind("P 0 1 ", 0) != 0 && l.rfind("P 3 89 ", 0) != 0)
                out += l + "\n";
        return out;
    }
    // A command line of the traffic manager run as an operator.
    int run(const std::string &line, std::string *out = nullptr) { return command(line, OPERATOR, out); }
    std::string printed(const std::string &line)
    {
        std::string out;
        run(line, &out);
        return out;
    }
};

struct Commands : SharedUnit<Commands, CommandsBase> {
    static constexpr const char *TAG = "etm-cmds";
    void start() { up("5"); }
};

struct CommandsOwnUnit : OwnUnit, CommandsBase {
    CommandsOwnUnit() : OwnUnit("etm-cmds-own"), CommandsBase(own_unit, own_p) {}
};

}  // namespace

// Out of the box the level-3 tables hold the standard code points; the p-bit table's
// priority and DEI columns describe their rows and write nothing.
TEST_F(Commands, TheLevel3Defaults)
{
    EXPECT_TRUE(has(folded(printed("show-classifier-hier3-reg-prio-by-dscp-tbl 47")), "\n47 46 7 green\n"));
    EXPECT_TRUE(has(folded(printed("show-classifier-hier3-reg-prio-by-dscp-tbl 15")), "\n15 14 1 yellow\n"));
    EXPECT_TRUE(has(folded(printed("show-classifier-hier3-reg-prio-by-vlan-pbits-tbl 12")), "\n12 5 1 5 yellow\n"));
    EXPECT_TRUE(has(folded(printed("show-classifier-hier3-reg-prio-by-mpls-tbl 1")), "\n1 0 yellow\n"));
    clear_writes();
    ASSERT_TRUE(p.set(TM + "class-hier3-reg-prio-by-vlan-table-priority[3]", "4", INTERNAL));
    ASSERT_TRUE(p.set(TM + "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit[3]", "1", INTERNAL));
    EXPECT_EQ(setting_writes(), "");
    ASSERT_TRUE(p.set(TM + "class-hier3-reg-prio-by-vlan-table-priority[3]", "1", INTERNAL));
    ASSERT_TRUE(p.set(TM + "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit[3]", "0", INTERNAL));
    // A DSCP entry goes to table 2 whatever the DSCP admin says.
    EXPECT_EQ(run("classifier-hier3-reg-prio-by-dscp-tbl set 47 3 yellow"), 0);
    EXPECT_EQ(lut(2, 46).bytes, (std::vector<unsigned>{0x0B}));
    EXPECT_EQ(run("classifier-hier3-reg-prio-by-dscp-tbl set 47 7 green"), 0);
}

// A CoS's queue reaches the FPGA as queue - 1 and the ESS hears of it.
TEST_F(Commands, CosToQueue)
{
    ASSERT_TRUE(p.set("/radio/entity-debug", "0x1000000"));
    EXPECT_EQ(run("classifier-cos-to-queue-tbl set 3 8"), 0);
    EXPECT_EQ(page(0, 170) >> 4 & 7, 7u);
    EXPECT_TRUE(test_wait_for([&] {
        return has(test_read_file(unit.path("/var/log/qomd.out")), "ESS_SET_notifications_handler(). Cookie = 8, Data = 8");
    }));
    ASSERT_TRUE(p.set("/radio/entity-debug", "0"));
    EXPECT_EQ(run("classifier-cos-to-queue-tbl set 8 1"), FAILED);
    EXPECT_TRUE(has(log(), "Illegal instance 8")) << log();
    EXPECT_EQ(run("classifier-cos-to-queue-tbl set 3 9"), DM_ABOVE_MAX);
    EXPECT_TRUE(has(folded(printed("show-classifier-cos-to-queue-tbl 8")), "\n7 8\n"));
    EXPECT_EQ(run("classifier-cos-to-queue-tbl set 3 4"), 0);
    EXPECT_EQ(page(0, 170) >> 4 & 7, 3u);
}

// A MAC row is set whole, modified only while in use, and emptied whatever its use; a set
// that its test pass refuses changes nothing.
TEST_F(Commands, MacRows)
{
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl set 3 00:11:22:33:44:55 5 yellow"), 0);
    EXPECT_EQ(p.get(MAC + "usage[3]", INTERNAL), "in-use");
    EXPECT_EQ(p.get(MAC + "validity[3]", INTERNAL), "valid");
    test_check_golden("enhanced-tm-mac", printed("show-classifier-hier1-qos-by-mac-tbl"));
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl modify 4 cos 2"), ERR_ROW_NOT_IN_USE);
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl remove 4"), 0);
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl set 3 aa:bb 1 green"), DM_BAD_MAC);
    EXPECT_TRUE(has(log(), "ENHANCED_TM_classifier_hier1_qos_by_mac_table: SET failure")) << log();
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl set 3 00:11:22:33:44:66 9 green"), DM_ABOVE_MAX);
    EXPECT_EQ(p.get(MAC + "mac-address[3]", INTERNAL), "00:11:22:33:44:55");
    EXPECT_EQ(p.get(MAC + "cos[3]", INTERNAL), "5");
    EXPECT_EQ(p.get(MAC + "color[3]", INTERNAL), "yellow");
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl modify 3 cos 2"), 0);
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl modify 3 color blue"), FAILED);
    // The all-zero address of the emptied row is the remove's to write.
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl set 3 00:00:00:00:00:00 1 green"), DM_TEST_HOOK);
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl remove 3"), 0);
    EXPECT_EQ(p.get(MAC + "mac-address[3]", INTERNAL), "00:00:00:00:00:00");
    EXPECT_EQ(p.get(MAC + "usage[3]", INTERNAL), "not-in-use");
    EXPECT_EQ(folded(printed("show-classifier-hier1-qos-by-mac-tbl")).find("\n3 "), std::string::npos);
}

// The UDP row's usage is its validity; a remove needs the row in use.
TEST_F(Commands, UdpRows)
{
    EXPECT_EQ(run("classifier-hier1-qos-by-udp-ports-tbl set 1 0 5000 destination-valid 3 green"), 0);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-usage[1]", INTERNAL), "udp-dest-port-in-use");
    EXPECT_TRUE(has(folded(printed("show-classifier-hier1-qos-by-udp-ports-tbl 1")), "\n1 0 5000 destination-valid 3 green\n"));
    EXPECT_EQ(run("classifier-hier1-qos-by-udp-ports-tbl remove 1"), 0);
    EXPECT_EQ(run("classifier-hier1-qos-by-udp-ports-tbl remove 1"), ERR_ROW_NOT_IN_USE);
}

// Service rows are numbered by service id from 1, and a service's name is refused before any
// other word when it is too long or would split the shown row.
TEST_F(Commands, ServiceRows)
{
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl set 0 1 green valid svc"), FAILED);
    EXPECT_TRUE(has(log(), "Illegal instance 0")) << log();
    std::string out;
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl set 0 x y z " + std::string(256, 'n'), &out), FAILED);
    EXPECT_EQ(out, "Wrong length of service NAME(256), Maximum is (256):\n");
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl set 4 1 green valid a|b"), FAILED);
    // The names' own tests refuse them too.
    EXPECT_EQ(p.set_code(TM + "class-hier2-qos-by-serviceid-table-name[5]", "a|b", INTERNAL), DM_TEST_HOOK);
    EXPECT_EQ(p.set_code(TM + "policer-name[5]", "line\nbreak", INTERNAL), DM_TEST_HOOK);
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl set 4 2 yellow valid voice-%s%n"), 0);
    EXPECT_TRUE(has(folded(printed("show-classifier-hier2-serviceid-mapping-tbl 4")), "\nvoice-%s%n 4 2 yellow valid\n"));
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl modify 4 name " + std::string(255, 'n')), 0);
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl modify 4 name service"), 0);
    EXPECT_EQ(run("classifier-hier2-serviceid-mapping-tbl modify 4 validity not-valid"), 0);

    EXPECT_EQ(run("classifier-vlan-to-serviceid-tbl set 4091 5"), FAILED);
    EXPECT_TRUE(has(log(), "Illegal instance 4091")) << log();
    EXPECT_EQ(run("classifier-vlan-to-serviceid-tbl set 7 4"), 0);
    EXPECT_TRUE(has(folded(printed("show-classifier-vlan-to-serviceid-tbl 7")), "\n7 service 4\n"));
    EXPECT_EQ(run("classifier-vlan-to-serviceid-tbl modify 7 service-id 0"), 0);
}

// A per-CoS service takes the block of eight from its policer, and moving it moves the whole
// block, or nothing when the new block is not free.
TEST_F(Commands, ServicePolicers)
{
    const std::string CMD = "classifier-serviceid-to-policer-tbl ";
    EXPECT_EQ(run(CMD + "set 4 16 off"), 0);
    EXPECT_EQ(run(CMD + "set 5 16 on"), ERR_POLICER_TAKEN);
    EXPECT_EQ(run(CMD + "set 5 24 on"), 0);
    for (int taken : {25, 31})
        EXPECT_EQ(p.set_code(TM + "class-serviceid-to-policer-table-policer[10]", std::to_string(taken), INTERNAL),
                  ERR_POLICER_TAKEN)
            << taken;
    EXPECT_EQ(run(CMD + "set 5 24 on"), ERR_POLICER_TAKEN);
    EXPECT_EQ(run(CMD + "set 5 24 off"), 0);
    EXPECT_EQ(run(CMD + "set 5 24 on"), 0);
    EXPECT_EQ(run(CMD + "modify 5 policer-id 32"), 0);
    EXPECT_TRUE(has(folded(printed("show-classifier-serviceid-to-policer-tbl 5")), "\n5 32 on\n"));
    EXPECT_EQ(p.set_code(TM + "class-serviceid-to-policer-table-policer[10]", "25", INTERNAL), 0);
    EXPECT_EQ(p.set_code(TM + "class-serviceid-to-policer-table-policer[10]", "39", INTERNAL), ERR_POLICER_TAKEN);
    // With 41 taken, the block of 40 is not free: nothing moves.
    EXPECT_EQ(p.set_code(TM + "class-serviceid-to-policer-table-policer[11]", "41", INTERNAL), 0);
    EXPECT_EQ(run(CMD + "modify 5 policer-id 40"), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.get(TM + "class-serviceid-to-policer-table-policer[6]", INTERNAL), "32");
    EXPECT_EQ(lut(5, 5).field(0, 24, 16), 0x120u);  // per CoS, policer 32
    EXPECT_EQ(p.set_code(TM + "class-serviceid-to-policer-table-policer[10]", "33", INTERNAL), ERR_POLICER_TAKEN);

    EXPECT_EQ(run(CMD + "set 5 0 off"), 0);
    EXPECT_EQ(run(CMD + "set 4 0 off"), 0);
    for (int row : {10, 11})
        EXPECT_TRUE(p.set(TM + "class-serviceid-to-policer-table-policer[" + std::to_string(row) + "]", "0", INTERNAL));
}

// While the traffic manager is disabled the in-band management VLAN's two commands still
// work; the other tables' commands are inhibited.
TEST_F(Commands, TheInBandCommandsWorkWhileDisabled)
{
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) != 0; }));
    EXPECT_EQ(run("classifier-hier2-inband-management-vlan-tbl set 100 yellow 6"), 0);
    EXPECT_EQ(page(0, 181), 0xD0u);
    EXPECT_EQ(page(0, 182), 100u);
    EXPECT_TRUE(has(folded(printed("show-classifier-hier2-inband-management-vlan-tbl")), "\n100 6 yellow\n"));
    EXPECT_EQ(run("classifier-hier2-inband-management-vlan-tbl modify vlan 4091"), DM_ABOVE_MAX);
    EXPECT_NE(run("show-classifier-hier1-qos-by-mac-tbl"), 0);
    EXPECT_EQ(run("classifier-hier2-inband-management-vlan-tbl set 1 green 0"), 0);
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) == 0; }));
}

// Each command's words: the operations it knows, its help, what it refuses.
TEST_F(Commands, TheWordsOfTheCommands)
{
    std::string out;
    EXPECT_EQ(run("classifier-hier1-qos-by-known-pdus-tbl remove 3", &out), 0);
    EXPECT_EQ(out, "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: Unknown or missing option");
    EXPECT_EQ(folded(printed("classifier-hier1-qos-by-known-pdus-tbl --help")),
              "set Set entire entry (row)\nmodify Modify single value (row, column)\n");
    EXPECT_EQ(printed("classifier-hier2-serviceid-mapping-tbl remove 3"),
              "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: Unknown or missing option");
    const struct {
        const char *line, *printed;
    } helps[] = {
        {"classifier-hier1-qos-by-mac-tbl set --help", "Please insert required instance (row)\n"},
        {"classifier-hier1-qos-by-mac-tbl set 1 --help", "Please insert MAC-address\n"},
        {"classifier-hier1-qos-by-mac-tbl set 1 2 3 4 --help", "<cr>\n"},
        {"classifier-hier1-qos-by-mac-tbl set 1", "Set: illegal number of parameters\n"},
        {"classifier-hier1-qos-by-mac-tbl modify 1 cos", "Modify: illegal number of parameters\n"},
        {"classifier-hier1-qos-by-mac-tbl remove", "Remove: illegal number of parameters\n"},
        {"classifier-hier1-qos-by-mac-tbl", "illegal number of parameters\n"},
        {"classifier-hier3-reg-prio-by-def-port-tbl set --help", "Please insert CoS\n"},
        {"show-classifier-hier1-qos-by-mac-tbl --help", "show <i>: presents i-th row\nshow presents the entire table\n"},
        {"show-classifier-hier2-inband-management-vlan-tbl --help", "show: presents the entire table\n"},
    };
    for (const auto &h : helps)
        EXPECT_EQ(printed(h.line), h.printed) << h.line;
    EXPECT_EQ(run("show-classifier-hier1-qos-by-mac-tbl 2x"), FAILED);
    EXPECT_EQ(run("classifier-hier3-reg-prio-by-mpls-tbl set 9 1 green"), FAILED);
    EXPECT_EQ(run("classifier-hier3-reg-prio-by-mpls-tbl modify 2 cos 8"), DM_ABOVE_MAX);
    EXPECT_EQ(run("classifier-hier1-qos-by-known-pdus-tbl modify 67 cos 1"), DM_INDEX);
}

// Every show as the shell prints it.
TEST_F(Commands, TheShowsAsTheShellPrintsThem)
{
    std::string shows;
    for (const char *show : {"show-classifier-hier1-qos-by-udp-ports-tbl", "show-classifier-hier1-qos-by-known-pdus-tbl 17",
                             "show-classifier-hier2-inband-management-vlan-tbl",
                             "show-classifier-hier2-serviceid-mapping-tbl 1", "show-classifier-vlan-to-serviceid-tbl 1",
                             "show-classifier-hier3-reg-prio-by-vlan-pbits-tbl", "show-classifier-hier3-reg-prio-by-mpls-tbl",
                             "show-classifier-hier3-reg-prio-by-dscp-tbl 47", "show-classifier-hier3-reg-prio-by-def-port-tbl",
                             "show-classifier-cos-to-queue-tbl", "show-classifier-serviceid-to-policer-tbl 1"})
        shows += std::string(show) + "\n";
    test_check_golden("enhanced-tm-classifier-shows", unit.shell("cd " + TM + "\n" + shows));
}

// The completer offers the list of the word being typed.
TEST_F(Commands, Completion)
{
    TmuxSession t({test_build_dir() + "/src/vrexsh"}, {"QOMD_ROOT=" + unit.root, "COLUMNS=120"}, 120, 40);
    t.type("cd " + TM);
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("enhanced-tm>")) << t.screen();
    const struct {
        const char *line, *offered;
    } cases[] = {
        {"classifier-hier1-qos-by-mac-tbl ", "modify remove set"},
        {"classifier-hier1-qos-by-mac-tbl modify 3 ", "color cos mac-address"},
        {"classifier-hier1-qos-by-mac-tbl modify 3 color ", "green yellow"},
        {"classifier-hier1-qos-by-udp-ports-tbl set 1 2 3 ", "destination-valid source-destination-valid source-valid"},
        {"classifier-hier1-qos-by-known-pdus-tbl set 1 2 green ", "not-valid valid"},
        {"policer-configuration-tbl modify 1 color-mode ", "color-aware color-blind"},
        {"queues-queue-size-tbl set 1 ", "0.25Mbit 0.5Mbit 0Mbit 1Mbit 2Mbit 3.5Mbit 3Mbit 4Mbit"},
        {"shaper-configuration-tbl set 2 ", "disable enable"},
        {"classifier-hier2-inband-management-vlan-tbl modify ", "color cos vlan"},
        {"classifier-hier2-inband-management-vlan-tbl set 100 ", "green yellow"},
        {"classifier-hier2-serviceid-mapping-tbl modify 4 ", "color cos name validity"},
        {"classifier-vlan-to-serviceid-tbl ", "modify set"},
        {"classifier-hier3-reg-prio-by-vlan-pbits-tbl set 3 1 ", "green yellow"},
        {"classifier-hier3-reg-prio-by-mpls-tbl modify 2 ", "color cos"},
        {"classifier-hier3-reg-prio-by-dscp-tbl modify 2 color ", "green yellow"},
        {"classifier-hier3-reg-prio-by-def-port-tbl modify ", "color cos"},
        {"classifier-serviceid-to-policer-tbl modify 4 policer-per-cos ", "off on"},
        {"policer-configuration-tbl set 1 ", "disable enable"},
        {"wred-thresholds-tbl ", "modify set"},
        {"modifier-vlan-pbits-remarking-tbl modify 3 ", "dei-cfi-bit priority-bit"},
        {"scheduler-configuration-tbl modify 3 ", "priority weight"},
    };
    std::string transcript;
    for (const auto &c : cases) {
        t.key("C-l");
        t.type(c.line);
        t.key("Tab");
        t.key("Tab");
        // Once the shell has typed the choices' common start, one more Tab lists them.
        std::vector<std::string> words;
        for (size_t at = 0, next; at < std::strlen(c.offered); at = next + 1) {
            next = std::string(c.offered).find(' ', at);
            words.push_back(std::string(c.offered).substr(at, next - at));
            if (next == std::string::npos)
                break;
        }
        bool common_start = true;
        for (const std::string &w : words)
            common_start = common_start && w[0] == words[0][0];
        if (common_start)
            t.key("Tab");
        std::string typed = std::string("enhanced-tm>") + c.line;
        typed.pop_back();
        auto offered = [&] {
            std::string screen = t.screen();
            // The line as typed, with what the shell added of the choices' common start.
            size_t at = screen.find(typed);
            if (at == std::string::npos || (at = screen.find('\n', at)) == std::string::npos)
                return std::string();
            at++;
            return folded(screen.substr(at, screen.find('\n', at) - at) + "\n");
        };
        EXPECT_TRUE(test_wait_for([&] { return offered() == std::string(c.offered) + "\n"; })) << c.line << "\n"
                                                                                              << t.screen();
        transcript += c.line + std::string("<Tab><Tab>\n") + offered();
        t.key("C-u");
    }
    test_check_golden("enhanced-tm-completion", transcript);
}

// The egress tables as rows: a row's words checked whole, the engine's test pass before the
// write (the queue sizes' own test is the write's), the live buckets in the policers' show.
TEST_F(Commands, TheEgressTables)
{
    EXPECT_EQ(run("queues-queue-size-tbl set 3 1Mbit"), DM_TEST_HOOK);
    EXPECT_TRUE(has(log(), "ENHANCED_TM_queues_queue_size_table: SET failure")) << log();
    EXPECT_EQ(run("queues-queue-size-tbl set 3 1.5Mbit"), FAILED);
    EXPECT_TRUE(has(log(), "ENHANCED_TM_queues_queue_size_table: SET Illegal size 1.5Mbit")) << log();
    EXPECT_EQ(printed("queues-queue-size-tbl modify 3 size 1Mbit"), "ENHANCED_TM_queues_queue_size_table: Unknown or missing option");

    EXPECT_EQ(run("policer-configuration-tbl set 1 enable 1000 4096 0 4096 color-blind disable 20 p1"), 0);
    const std::string P = TM + "policer-cfg-table-";
    EXPECT_EQ(p.get(P + "admin[2]", INTERNAL), "enable");
    EXPECT_EQ(p.get(P + "cir[2]", INTERNAL), "1000");
    EXPECT_EQ(p.get(P + "cbs[2]", INTERNAL), "4096");
    EXPECT_EQ(p.get(TM + "policer-name[2]", INTERNAL), "p1");
    EXPECT_EQ(p.get(P + "admin[1]", INTERNAL), "disable");
    EXPECT_EQ(lut(6, 1).field(0, 27, 27), 1u);
    EXPECT_EQ(printed("policer-configuration-tbl remove 1"), "ENHANCED_TM_policer_cfg_table: Unknown or missing option");
    EXPECT_EQ(run("policer-configuration-tbl modify 1 color-mode color-aware"), 0);
    EXPECT_EQ(p.get(P + "color-mode[2]", INTERNAL), "color-aware");
    EXPECT_EQ(run("policer-configuration-tbl modify 1 name a|b"), FAILED);
    sim_reg({"lut", "tm_lut:7", "1", "0007d00123"});
    EXPECT_TRUE(has(folded(printed("show-policer-configuration-tbl 1")),
                    "\np1 1 enable 1000 4096 1000 0 4096 291 color-aware disable 20\n"))
        << printed("show-policer-configuration-tbl 1");
    EXPECT_EQ(run("policer-configuration-tbl set 1 disable 0 12288 0 12288 color-blind disable 20 policer"), 0);

    const std::string W = TM + "wred-drop-curve-table-";
    ASSERT_TRUE(p.set(W + "green-high-threshold[1]", "2000", INTERNAL));
    ASSERT_TRUE(p.set(W + "yellow-high-threshold[1]", "2000", INTERNAL));
    clear_writes();
    EXPECT_NE(run("wred-thresholds-tbl set 1 3000 3000 3500 3500 50 50"), 0);
    EXPECT_TRUE(has(log(), "ENHANCED_TM_wred_table: SET (test) failure")) << log();
    EXPECT_EQ(setting_writes(), "");
    EXPECT_EQ(run("wred-thresholds-tbl set 1 1000 1000 3500 3500 50 50"), 0);
    EXPECT_EQ(p.get(W + "green-max-drop[1]", INTERNAL), "50");
    EXPECT_EQ(run("wred-thresholds-tbl modify 1 yellow-max-drop-threshold half"), FAILED);
    EXPECT_EQ(run("wred-thresholds-tbl set 1 0 0 4000 4000 0 0"), 0);

    EXPECT_EQ(run("show-scheduler-configuration-tbl 9"), FAILED);
    EXPECT_TRUE(has(log(), "Illegal instance 9")) << log();
    EXPECT_EQ(run("show-scheduler-configuration-tbl 2x"), FAILED);
    EXPECT_EQ(lines_of(printed("show-scheduler-configuration-tbl")).size(), 3u + 2 + 8);
    EXPECT_EQ(run("scheduler-configuration-tbl modify 2 weight 3"), 0);
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-weight[2]", INTERNAL), "3");
    EXPECT_EQ(run("scheduler-configuration-tbl set 2 4 1"), 0);
    EXPECT_EQ(run("shaper-configuration-tbl set 2 disable 2000 4096 20"), 0);
    EXPECT_EQ(lut(8, 1).field(0, 19, 9), 32u);
    EXPECT_EQ(run("shaper-configuration-tbl set 2 disable 0 4096 20"), 0);
    EXPECT_EQ(run("modifier-vlan-pbits-remarking-tbl set 4 5 1"), 0);
    EXPECT_EQ(page(0, 194) >> 5 & 7, 5u);
    EXPECT_EQ(run("modifier-vlan-pbits-remarking-tbl set 4 1 1"), 0);
    EXPECT_EQ(run("modifier-vlan-pbits-remarking-tbl modify 4 dei-cfi-bit 0"), 0);
    test_check_golden("enhanced-tm-egress-shows",
                      unit.shell("cd " + TM + "\nshow-queues-queue-size-tbl\nshow-policer-configuration-tbl 3\n"
                                 "show-wred-thresholds-tbl 2\nshow-modifier-vlan-pbits-remarking-tbl 5\n"
                                 "show-scheduler-configuration-tbl 8\nshow-shaper-configuration-tbl 1\n"));
}

// Each egress table writes its own lines: its set's debug line (the commands debug bit),
// and for a row the test pass refuses, its row writer's line of the row and its test
// failure, nothing being written; the queue sizes, which have no test pass, their set failure.
TEST_F(Commands, TheEgressTablesWriteTheirOwnLines)
{
    ASSERT_TRUE(p.set(TM + "entity-debug", "0x02000000"));
    struct Case {
        std::string line;
        std::vector<std::string> logged;
    } cases[] = {
        {"queues-queue-size-tbl set 3 1Mbit",
         {"QUEUE SIZE SET: instance=3, size=2\n", "ENHANCED_TM_queues_queue_size_table: SET failure"}},
        {"policer-configuration-tbl set 5 enable 1000 4096 0 4096 color-aware enable 300 p5",
         {"POLICER SET: instance=6, admin=enable, cir=1000, cbs=4096, ",
          "eir=0, ebs=4096, color mode=color-aware, coupling admin=enable, line_comp=300",
          "ENHANCED_TM_policer_cfg_table_set: invalid parameters: [6]: admin=enable, cbs=4096, cir=1000, ebs=4096, "
          "eir=0, color_mode=color-aware, coupling_admin=enable, line_comp=300",
          "ENHANCED_TM_policer_cfg_table: SET (test) failure"}},
        {"wred-thresholds-tbl set 3 5000 0 4000 4000 10 10",
         {"WRED SET: instance=3, green low=5000, yellow low=0, green high=4000, yellow high=4000, green max drop=10, "
          "yellow max drop=10",
          "ENHANCED_TM_wred_table_set: [3]: green low=5000, yellow low=0, green high=4000, yellow high=4000, green max "
          "drop=10, yellow max drop=10",
          "ENHANCED_TM_wred_table: SET (test) failure"}},
        {"modifier-vlan-pbits-remarking-tbl set 6 9 0",
         {"MODIFIER VLAN SET: instance=6, priority=9, dei_cfi=0", "ENHANCED_TM_modifier_table_set: [6]: priority bit=9, dei_cfi bit=0",
          "ENHANCED_TM_modifier_vlan_pbits_remarking_table: SET (test) failure"}},
        {"scheduler-configuration-tbl set 4 5 1",
         {"SCHEDULER SET: instance=4, priority=5, weight=1", "ENHANCED_TM_scheduler_table_set: [4]: priority=5, weight=1",
          "ENHANCED_TM_scheduler_cfg_table: SET (test) failure"}},
        {"shaper-configuration-tbl set 5 enable 1000 4096 300",
         {"SHAPER SET: instance=5, admin=enable, cir=1000, cbs=4096, line_comp=300",
          "ENHANCED_TM_shaper_cfg_table_set: invalid parameters: [5]: admin=enable, cbs=4096, cir=1000, line_comp=300",
          "ENHANCED_TM_shaper_cfg_table: SET (test) failure"}},
    };
    // The debug lines go to the daemon's output, the failures to the log.
    auto written = [&] { return unit.log() + test_read_file(unit.path("/var/log/qomd.out")); };
    for (const Case &c : cases) {
        size_t mark = unit.log().size(), out_mark = test_read_file(unit.path("/var/log/qomd.out")).size();
        clear_writes();
        EXPECT_NE(run(c.line), 0) << c.line;
        for (const std::string &line : c.logged)
            EXPECT_TRUE(test_wait_for([&] {
                return has(unit.log().substr(mark) + test_read_file(unit.path("/var/log/qomd.out")).substr(out_mark), line);
            })) << c.line << "\n" << line << "\n" << written();
        EXPECT_EQ(setting_writes(), "") << c.line;
    }
    EXPECT_EQ(run("scheduler-configuration-tbl set 2 1 1"), 0);
    EXPECT_TRUE(test_wait_for([&] { return has(written(), "SCHEDULER SET: instance=2, priority=1, weight=1\n"); }));
    ASSERT_TRUE(p.set(TM + "entity-debug", "0"));
}

// A failing destination-port register: the test pass holds, the full pass writes every other
// column and fails, and qomd serves.
TEST_F(Commands, AFailingRegisterInTheMiddleOfARow)
{
    sim_reg({"fail", "tm_pages", "18", "write"});  // entry 1's destination port
    EXPECT_EQ(run("classifier-hier1-qos-by-udp-ports-tbl set 2 100 200 source-destination-valid 3 green"), DM_SET_HOOK);
    sim_reg({"fail", "tm_pages", "18", "none"});
    EXPECT_TRUE(has(log(), "ENHANCED_TM_udp_table_set: invalid parameters: [2]: ")) << log();
    const std::string UDP = TM + "class-hier1-qos-by-udp-ports-table-";
    EXPECT_EQ(p.get(UDP + "source-port[2]", INTERNAL), "100");
    EXPECT_EQ(p.get(UDP + "dest-port[2]", INTERNAL), "0");
    EXPECT_EQ(p.get(UDP + "cos[2]", INTERNAL), "3");
    EXPECT_EQ(p.get(UDP + "usage[2]", INTERNAL), "in-use");
    EXPECT_EQ(page16(0, 20), 100u);
    EXPECT_EQ(run("classifier-hier1-qos-by-udp-ports-tbl remove 2"), 0);
}

// Before R3 the service tables' commands do not exist.
TEST_F(CommandsOwnUnit, OlderBoardsHaveNoServiceCommands)
{
    up("1");
    for (const char *line : {"classifier-hier2-serviceid-mapping-tbl set 1 1 green valid s",
                             "show-classifier-vlan-to-serviceid-tbl 1", "classifier-serviceid-to-policer-tbl set 1 0 off",
                             "show-policer-configuration-tbl 1"})
        EXPECT_EQ(run(line), DM_CMD_NOT_FOUND) << line;
    EXPECT_EQ(run("classifier-hier1-qos-by-mac-tbl set 1 00:11:22:33:44:55 1 green"), 0);
}
