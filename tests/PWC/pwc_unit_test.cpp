// The pwc entity on real units with the pseudowire card fitted and sim-pwc at the far end of
// link 5, each test on a unit of its own: the card's link and addresses, the keep-alives both
// ways, the configuration upload and validation and the bridge told once, the silent, reset
// and disrupted card, the card-wide sets and recovery mode, the card's status and the
// diagnostic commands; a unit in a container of its own; and a unit without the card.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string PWC = "/interfaces/pwc/";
constexpr uint32_t INTERNAL = 5, OPERATOR = 2;

struct PwcUnit : ::testing::Test {
    TestUnit unit{"pwc"};
    UnitParams p;

    // The card fitted (full or low-cost), engine time ten times as fast; start lines of
    // sim-pwc taken before it sends anything.
    void up(const char *card = "full", const std::string &card_start = "", const char *scale = "0.1")
    {
        unit.board(test_board({{"pw-card", card}}));
        if (!card_start.empty())
            test_write_file(unit.path("/sim/pwc.start"), card_start);
        ASSERT_EQ(unit.up({std::string("QOMD_TIME_SCALE=") + scale}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string ctl(const std::string &line, bool multi = false) const
    {
        return test_sim_ask(unit.path("/sim/pwc.ctl"), line, multi);
    }
    std::string get(const std::string &name) { return p.get(PWC + name, INTERNAL); }
    bool becomes(const std::string &name, const std::string &value, int ms = 30000)
    {
        return test_wait_for([&] { return get(name) == value; }, ms);
    }
    bool ready() { return becomes("host-card-comm-status", "ready"); }
    // The payloads (hex) of the messages of one type sim-pwc received since it was last asked;
    // the other messages are kept for the next call.
    std::vector<std::string> rx(const std::string &type)
    {
        std::string all = ctl("rx", true);
        held += all;
        std::vector<std::string> out;
        std::string rest;
        for (size_t at = 0, end; at < held.size(); at = end + 1) {
            end = held.find('\n', at);
            if (end == std::string::npos)
                end = held.size();
            std::string line = held.substr(at, end - at);
            if (line.empty() || line == ".")
                continue;
            if (line.find(" " + type + " ") == std::string::npos) {
                rest += line + "\n";
                continue;
            }
            // "SAP TYPE ID SIZE" then the message in groups of four bytes: the payload after
            // the header's seven words.
            std::vector<std::string> words;
            for (size_t w = 0, e; w < line.size(); w = e + 1) {
                e = line.find(' ', w);
                if (e == std::string::npos)
                    e = line.size();
                words.push_back(line.substr(w, e - w));
            }
            std::string payload;
            for (size_t i = 4 + 7; i < words.size(); i++)
                payload += words[i];
            out.push_back(payload);
        }
        held = rest;
        return out;
    }
    std::string held;
    // A get's DM error code, 0 when it succeeded.
    uint32_t get_error(const std::string &name)
    {
        RequestHeader h;
        h.privilege = INTERNAL;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_GetParam, {rq_str(PWC + name), rq_int(512), rq_out(512), rq_int(0)}, &r, h));
        return r.retval == 0 ? 0 : r.dm_errno;
    }
    // A command of the pwc entity as a client of that privilege runs it: its output, and its
    // DM error code in *err (0 when it ran).
    std::string command(const std::string &line, uint32_t privilege = INTERNAL, uint32_t *err = nullptr)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str("/interfaces/pwc"), rq_out(4)}, &r, h));
        if (r.data.size() < 4)
            return "";
        uint32_t id = be32(r.data);
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)},
                                  &r, h));
        if (err != nullptr)
            *err = r.retval == 0 ? 0 : r.dm_errno != 0 ? r.dm_errno : ~0u;
        std::string out;
        for (const auto &[type, data] : r.intermediate)
            out += data;
        return out;
    }
    static uint32_t be32(const std::string &b)
    {
        return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
    }
    bool logged(const std::string &text, int ms = 30000)
    {
        return test_wait_for([&] { return unit.log().find(text) != std::string::npos; }, ms);
    }
    // The entity's debug lines (its "entity-debug" bits set) go to the daemon's output.
    bool debug_logged(const std::string &text, int ms = 30000)
    {
        return test_wait_for([&] { return test_read_file(unit.path("/var/log/qomd.out")).find(text) != std::string::npos; }, ms);
    }
    size_t count(const std::string &text) const
    {
        std::string log = unit.log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }
};

// The word at a byte offset of a payload in hex.
uint32_t word_at(const std::string &hex, size_t offset) { return uint32_t(std::stoul(hex.substr(2 * offset, 8), nullptr, 16)); }

TEST_F(PwcUnit, WithoutTheCardTheEntityIsInhibitedAndNoLinkIsBound)
{
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // Every parameter of the inhibited entity is refused.
    EXPECT_NE(get_error("host-card-comm-status"), 0u);
    EXPECT_EQ(get("svlan-ethertype"), "-");
    std::string udp = test_read_file(unit.path("/sim/udp"));
    std::string own = udp.substr(udp.find("address ") + 8);
    own = own.substr(0, own.find('\n'));
    std::string out;
    EXPECT_EQ(test_run({"ss", "-uln"}, &out), 0);
    EXPECT_EQ(out.find(own + ":2451"), std::string::npos) << out;
    EXPECT_EQ(unit.log().find("waiting for the PW card"), std::string::npos);
}

TEST_F(PwcUnit, TheCardComesUpItsConfigurationIsUploadedAndTheBridgeGoesOn)
{
    // The card held silent until the bridge's debug lines are on, so its signal is seen.
    up("full", "quiet on\n");
    EXPECT_EQ(p.get("/platform/max-pw-tdm-ports"), "16");
    EXPECT_EQ(get("internal-ip"), "192.0.2.11");
    EXPECT_EQ(get("internal-mac-addr").substr(9), "00:00:11");
    EXPECT_EQ(p.set_code("/interfaces/ethernet/bridge/entity-debug", "0x80000000", INTERNAL), 0);
    EXPECT_EQ(ctl("quiet off"), "ok");
    ASSERT_TRUE(ready());
    EXPECT_EQ(get("host-card-comm-last-event"), "conf-uploading-ok");
    EXPECT_TRUE(debug_logged("BRIDGE_set_pw_ready(): Done waiting for PWC. (is PW card ready == TRUE)"));
    std::vector<std::string> configs = rx("SET_CARD_CONFIG");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].size(), 128u);
    EXPECT_EQ(word_at(configs[0], 52), 0u);
    EXPECT_EQ(word_at(configs[0], 60), 0u);
    EXPECT_EQ(word_at(configs[0], 32), 0xFFFFFF00u);
    EXPECT_TRUE(rx("VALIDATE_CARD_CONFIG").empty());
    EXPECT_EQ(unit.log().find("Bridge: PW card failing to be ready"), std::string::npos);
    // The host's keep-alive every ten engine seconds, telling the card the unit is active.
    rx("KEEP_ALIVE");
    std::vector<std::string> keep_alives;
    ASSERT_TRUE(test_wait_for([&] {
        for (const std::string &k : rx("KEEP_ALIVE"))
            keep_alives.push_back(k);
        return keep_alives.size() >= 2;
    }));
    EXPECT_EQ(keep_alives[0], "000000000000000001");

    // A card-wide set reaches the card in the whole record while the card is ready; the
    // card's refusal is the set's, logged, and changes nothing.
    EXPECT_EQ(p.set_code(PWC + "svlan-ethertype", "0x8100", INTERNAL), 0);
    configs = rx("SET_CARD_CONFIG");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(word_at(configs[0], 52), 3u);
    EXPECT_EQ(get("svlan-ethertype"), "0x8100");
    EXPECT_EQ(ctl("status SET_CARD_CONFIG 4101 1"), "ok");
    EXPECT_EQ(p.set_code(PWC + "svlan-ethertype", "0x9100", INTERNAL), 9804);
    EXPECT_EQ(get("svlan-ethertype"), "0x8100");
    EXPECT_TRUE(logged("PWC Set request failed (msg=SET_CARD_CONFIG(0x10), instance=0, status=0x1005) : Agent error: "
                       "Bad (invalid) argument"));

    // "config-validation" replays the configuration as validations between their brackets.
    rx("CFG_VALIDATION_START");
    uint32_t err = 1;
    command("config-validation", INTERNAL, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(get("host-card-comm-last-event"), "conf-validation-ok");
    EXPECT_EQ(rx("CFG_VALIDATION_START").size(), 1u);
    EXPECT_EQ(rx("VALIDATE_CARD_CONFIG").size(), 1u);
    EXPECT_EQ(rx("CFG_VALIDATION_FINISH").size(), 1u);
    EXPECT_EQ(get("host-card-comm-status"), "ready");

    // Recovery mode is for a configuration mismatch only, and a started unit leaves it only
    // by a restart.
    EXPECT_EQ(p.set_code(PWC + "recovery-mode", "enable"), 9864);
    EXPECT_EQ(p.set_code(PWC + "recovery-mode", "disable"), 9865);

    // The next start is warm and the card kept its configuration: it is validated.
    ASSERT_EQ(unit.down(), 0);
    held.clear();
    std::remove(unit.path("/sim/pwc.start").c_str());
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    EXPECT_EQ(get("host-card-comm-last-event"), "conf-validation-ok");
    EXPECT_EQ(get("svlan-ethertype"), "0x8100");
    EXPECT_TRUE(rx("SET_CARD_CONFIG").empty());
    EXPECT_EQ(rx("VALIDATE_CARD_CONFIG").size(), 1u);
}

// The clock recovery reaches the card in the record's own codes: the mode one more than the
// parameter, the differential sources "sys-ref-clk", "front-panel" and "clock-1588" as 3, 4
// and 2; quick protection switching is off without 1+1 protection.
TEST_F(PwcUnit, TheCardRecordCodesTheClockRecoveryAsTheCardReadsIt)
{
    up();
    ASSERT_TRUE(ready());
    const struct {
        const char *line;
        uint32_t mode, source, freq;
    } cases[] = {
        {"set-clock-recovery differential front-panel 125", 2, 4, 2},
        {"set-clock-recovery differential clock-1588", 2, 2, 2},
        {"set-clock-recovery differential sys-ref-clk 25", 2, 3, 1},
        {"set-clock-recovery differential serdes 25", 2, 1, 1},
        {"set-clock-recovery adaptive", 1, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t err = 1;
        command(c.line, INTERNAL, &err);
        ASSERT_EQ(err, 0u) << c.line;
        rx("VALIDATE_CARD_CONFIG");
        command("config-validation", INTERNAL);
        std::vector<std::string> sent = rx("VALIDATE_CARD_CONFIG");
        ASSERT_EQ(sent.size(), 1u) << c.line;
        EXPECT_EQ(word_at(sent[0], 36), c.mode) << c.line;
        EXPECT_EQ(word_at(sent[0], 40), c.source) << c.line;
        EXPECT_EQ(word_at(sent[0], 44), c.freq) << c.line;
        EXPECT_EQ(word_at(sent[0], 48), 0u) << c.line;
    }
}

TEST_F(PwcUnit, ASilentCardRaisesTheDisruptionAndTheBridgeGoesOnWithoutIt)
{
    up("full", "quiet on\n", "0.04");
    EXPECT_EQ(get("host-card-comm-status"), "keep-alive");
    EXPECT_EQ(get("host-card-comm-last-event"), "host-reset");
    // Outside the ready state the card-wide sets and the card's status are refused.
    EXPECT_EQ(p.set_code(PWC + "svlan-ethertype", "0x8100", INTERNAL), 9800);
    EXPECT_EQ(get("svlan-ethertype"), "0x88a8");
    EXPECT_EQ(get_error("pw-sw-version"), 9800u);
    uint32_t err = 0;
    command("config-validation", INTERNAL, &err);
    EXPECT_EQ(err, 9800u);
    // Sixteen tens of ticks missed before the first keep-alive, then the bridge at tick 301.
    ASSERT_TRUE(logged("pwc entity: \"16 Keep Alive messages not received\\n\"", 40000));
    EXPECT_EQ(p.get(PWC + "pwc-host-comm-disrupt", INTERNAL), "raised");
    ASSERT_TRUE(logged("Bridge: PW card failing to be ready - opening ports", 40000));
    // Keep-alives flowing again: the card is taken and the alarm clears.
    EXPECT_EQ(ctl("quiet off"), "ok");
    ASSERT_TRUE(ready());
    EXPECT_TRUE(test_wait_for([&] { return p.get(PWC + "pwc-host-comm-disrupt", INTERNAL) == "cleared"; }));
    EXPECT_EQ(count("16 Keep Alive messages not received"), 1u);
    // Silent after that, six missed keep-alives are enough.
    EXPECT_EQ(ctl("quiet on"), "ok");
    ASSERT_TRUE(logged("pwc entity: \"6 Keep Alive messages not received\\n\"", 40000));
}

TEST_F(PwcUnit, AResetCardIsUploadedAgainAndADisruptedOneReported)
{
    up();
    ASSERT_TRUE(ready());
    rx("SET_CARD_CONFIG");
    EXPECT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(becomes("host-card-comm-last-event", "card-reset"));
    EXPECT_EQ(p.get(PWC + "pwc-card-reset", INTERNAL), "raised");
    ASSERT_TRUE(becomes("host-card-comm-last-event", "conf-uploading-ok"));
    EXPECT_EQ(p.get(PWC + "pwc-card-reset", INTERNAL), "cleared");
    EXPECT_EQ(rx("SET_CARD_CONFIG").size(), 1u);
    // The card says it misses the host's keep-alives.
    EXPECT_EQ(ctl("disrupt on"), "ok");
    EXPECT_TRUE(logged("pwc entity: \"PWC Card reported Host-Card communication disruption\""));
    EXPECT_EQ(p.get(PWC + "host-pwc-comm-disrupt", INTERNAL), "raised");
    EXPECT_EQ(ctl("disrupt off"), "ok");
    EXPECT_TRUE(logged("pwc entity: \"PWC Card cleared Host-Card communication disruption\""));
    EXPECT_EQ(p.get(PWC + "host-pwc-comm-disrupt", INTERNAL), "cleared");

    // A card that refuses its configuration with 257 during the upload: ready, with the
    // mismatch; recovery mode is then taken and the sets stored without a message.
    EXPECT_EQ(ctl("status SET_CARD_CONFIG 257 1"), "ok");
    EXPECT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(becomes("host-card-comm-last-event", "conf-uploading-failure"));
    EXPECT_EQ(get("host-card-comm-status"), "ready");
    EXPECT_EQ(p.get(PWC + "pwc-config-mismatch", INTERNAL), "raised");
    EXPECT_EQ(p.set_code(PWC + "recovery-mode", "enable"), 0);
    rx("SET_CARD_CONFIG");
    EXPECT_EQ(p.set_code(PWC + "svlan-ethertype", "0x9200", INTERNAL), 0);
    EXPECT_EQ(get("svlan-ethertype"), "0x9200");
    EXPECT_TRUE(rx("SET_CARD_CONFIG").empty());
    EXPECT_EQ(p.set_code(PWC + "recovery-mode", "disable"), 9865);
}

TEST_F(PwcUnit, TheCardsStatusIsReadFromTheCardOnceForEveryReadOfATick)
{
    up();
    ASSERT_TRUE(ready());
    EXPECT_EQ(ctl("reply GET_CARD_STATUS 00000000000000000000000c0022000000000000000000000000000100015fcd"), "ok");
    rx("GET_CARD_STATUS");
    // One listing reads the three status lines with one request.
    std::string shown = command("show-card-configuration", INTERNAL);
    EXPECT_NE(shown.find("pw-sw-version                  : 12.34"), std::string::npos) << shown;
    EXPECT_NE(shown.find("card-up-time                   : 1 days 1 hours 1 minutes 1 seconds"), std::string::npos)
        << shown;
    EXPECT_EQ(rx("GET_CARD_STATUS").size(), 1u);
    usleep(600000);  // six ticks
    EXPECT_EQ(get("pw-sw-version"), "12.34");
    EXPECT_EQ(rx("GET_CARD_STATUS").size(), 1u);
    // A protection status the card does not know.
    EXPECT_EQ(ctl("reply GET_CARD_STATUS 00000000000000000000000c0022000000000000000000000000000000015fcd"), "ok");
    usleep(600000);
    EXPECT_EQ(get("pw-sw-version"), "12.34");
    EXPECT_TRUE(logged("pwc entity: \"Unknown Protection status 0 reported by PWC card\""));
    EXPECT_EQ(rx("GET_CARD_STATUS").size(), 1u);
    // The built-in card answers in simulation mode, on the unit's own internal address.
    EXPECT_EQ(p.set_code(PWC + "entity-debug", "0x80000000", INTERNAL), 0);
    EXPECT_EQ(p.set_code(PWC + "simulation-mode", "enable", INTERNAL), 0);
    EXPECT_TRUE(debug_logged("sPWC_config_comm_interface: Host-Card comm set in simulation mode. Card IP=C0000201"));
    usleep(600000);
    EXPECT_EQ(get("pw-sw-version"), "12.34");
    EXPECT_EQ(get("card-up-time"), "7 days 11 hours 22 minutes 33 seconds");
    EXPECT_TRUE(rx("GET_CARD_STATUS").empty());
    // A debug address takes the link there.
    EXPECT_EQ(p.set_code(PWC + "simulation-mode", "disable", INTERNAL), 0);
    std::string conf = test_read_file(unit.path("/sim/pwc.conf"));
    std::string card = conf.substr(8, conf.find('\n') - 8);
    EXPECT_EQ(p.set_code(PWC + "debug-card-address", card, INTERNAL), 0);
    char hex[16];
    unsigned a, b, c, d;
    ASSERT_EQ(std::sscanf(card.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
    std::snprintf(hex, sizeof hex, "%X", a << 24 | b << 16 | c << 8 | d);
    EXPECT_TRUE(debug_logged(std::string("Host-Card comm set in ordinary mode. Card IP=") + hex));
    usleep(600000);
    EXPECT_EQ(get("card-up-time"), "1 days 1 hours 1 minutes 1 seconds");
    EXPECT_EQ(rx("GET_CARD_STATUS").size(), 1u);
}

// Simulation mode is kept: the unit restarted in it comes up on the built-in card, which
// answers every keep-alive, and the bridge goes on with the card.
TEST_F(PwcUnit, ARestartInSimulationModeComesUpOnTheBuiltInCard)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(p.set_code(PWC + "simulation-mode", "enable", INTERNAL), 0);
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(get("simulation-mode"), "enable");
    ASSERT_EQ(p.set_code("/interfaces/ethernet/bridge/entity-debug", "0x80000000", INTERNAL), 0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(get("host-card-comm-last-event"), "conf-validation-ok");
    EXPECT_EQ(get("pwc-host-comm-disrupt"), "cleared");
    EXPECT_EQ(get("pwc-config-mismatch"), "cleared");
    EXPECT_TRUE(debug_logged("BRIDGE_set_pw_ready(): Done waiting for PWC. (is PW card ready == TRUE)"));
    EXPECT_EQ(unit.log().find("Unexpected message received. Message type KEEP_ALIVE"), std::string::npos);
    // Nothing of it went to the card at the end of the link.
    std::string heard = ctl("rx", true);
    EXPECT_EQ(heard.find("KEEP_ALIVE"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("VALIDATE"), std::string::npos) << heard;
}

TEST_F(PwcUnit, TheDiagnosticCommandsShowWhatTheSessionMaySee)
{
    up("low-cost");
    ASSERT_TRUE(ready());
    uint32_t err = 1;
    std::string op = command("show-card-configuration", OPERATOR, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(op.find("front-panel-clock-admin"), std::string::npos) << op;
    EXPECT_EQ(op.find("clock-recovery"), std::string::npos) << op;
    EXPECT_EQ(op.find("internal-ip"), std::string::npos) << op;
    EXPECT_NE(op.find("svlan-ethertype                : 0x88a8"), std::string::npos) << op;
    EXPECT_NE(op.find("pw-sw-version                  : 2.5"), std::string::npos) << op;
    std::string tech = command("show-card-configuration", 4);
    EXPECT_NE(tech.find("front-panel-clock-admin        : "), std::string::npos) << tech;
    EXPECT_NE(tech.find("differential-clock-freq        : "), std::string::npos) << tech;
    EXPECT_NE(tech.find("internal-ip                    : 192.0.2.11"), std::string::npos) << tech;
    EXPECT_NE(tech.find("host-card-comm-status          : ready"), std::string::npos) << tech;
    EXPECT_EQ(command("set-clock-recovery adaptive", OPERATOR, &err), "");
    EXPECT_NE(err, 0u);
    // The low-cost card's record says so.
    std::vector<std::string> configs;
    EXPECT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        for (const std::string &c : rx("SET_CARD_CONFIG"))
            configs.push_back(c);
        return !configs.empty();
    }));
    EXPECT_EQ(word_at(configs[0], 60), 1u);
    ASSERT_TRUE(ready());

    // The transcripts of an operator's listing (the card's up time left out) and of the
    // debug menu.
    std::string steady = op.substr(0, op.find("card-up-time")) + op.substr(op.find('\n', op.find("card-up-time")) + 1);
    test_check_golden("pwc", "show-card-configuration (operator, low-cost card)\n" + steady + "pwc-debug\n" +
                                 command("pwc-debug") + "pwc-debug 2 1\n" + command("pwc-debug 2 1"));

    std::string dump = command("dump-user-data");
    EXPECT_NE(dump.find("==== Common User Data for Entity ID "), std::string::npos) << dump;
    EXPECT_NE(dump.find(" == Set pool ==\n size: 1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" == Get pool ==\n size: 5\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("     state : idle\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("keep_alive_received_once       : true\n"), std::string::npos) << dump;

    EXPECT_EQ(command("pwc-debug 1", INTERNAL, &err), "Invalid number of parameters\n");
    EXPECT_NE(err, 0u);
    std::string menu = command("pwc-debug 4", INTERNAL, &err);
    EXPECT_EQ(menu.rfind("PWC Debug Menu: pwd-debug [command] [par1] [par2] ... where par1\n", 0), 0u) << menu;
    EXPECT_NE(err, 0u);
    EXPECT_EQ(command("pwc-debug 1 0"), "Host-Card interface disabled\n");
    rx("KEEP_ALIVE");
    usleep(2500000);  // two keep-alive periods
    EXPECT_TRUE(rx("KEEP_ALIVE").empty());
    EXPECT_EQ(command("pwc-debug 1 1"), "Host-Card interface enabled\n");
    EXPECT_TRUE(test_wait_for([&] { return !rx("KEEP_ALIVE").empty(); }));
}

TEST_F(PwcUnit, AStandbyHostSaysSoAndWaitsForItsCardToBeStandby)
{
    // The card stays active whatever the host says.
    up("full", "protection active\n");
    ASSERT_TRUE(ready());
    // A mate that decides: this unit becomes the standby of a 1+1 pair.
    std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"};
    pid_t mate = test_spawn_tied({test_build_dir() + "/sim/sim-mate", unit.path(""), "decision"}, env,
                                 unit.path("/sim-mate.out"));
    ASSERT_GT(mate, 0);
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reap{mate};
    ASSERT_TRUE(test_wait_for([&] { return test_sim_ask(unit.path("/sim/mate.ctl"), "rx", true) != "no answer"; }));
    EXPECT_EQ(p.set_code("/platform/mate-idu/protection-admin", "1+1-hsb"), 0);
    ASSERT_TRUE(test_wait_for([&] { return p.get("/platform/mate-idu/protection-mode") == "standby"; }, 60000));

    // The host's keep-alives say standby.
    ASSERT_TRUE(test_wait_for([&] {
        for (const std::string &k : rx("KEEP_ALIVE"))
            if (k == "000000000000000002")
                return true;
        return false;
    }));
    // The card's own protection, read from its status.
    EXPECT_EQ(ctl("reply GET_CARD_STATUS 00000000000000000000000c0022000000000000000000000000000100015fcd"), "ok");
    EXPECT_EQ(get("protection"), "active");

    // A card that asks for its configuration while still active is not given it.
    EXPECT_EQ(p.set_code(PWC + "entity-debug", "0x80000000", INTERNAL), 0);
    rx("SET_CARD_CONFIG");
    EXPECT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(becomes("host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(debug_logged("Skip uploading, wait for PWC in standby: Protection Mode on HOST is STANDBY, but CARD is "
                             "Still ACTIVE.",
                             60000))
        << "protection-mode " << p.get("/platform/mate-idu/protection-mode") << ", state "
        << get("host-card-comm-status") << "\n"
        << [&] {
               std::string log = test_read_file(unit.path("/var/log/qomd.out"));
               return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
           }();
    usleep(2500000);  // two more keep-alives
    EXPECT_EQ(get("host-card-comm-status"), "keep-alive");
    EXPECT_TRUE(rx("SET_CARD_CONFIG").empty());
}

TEST_F(PwcUnit, AUnitInAContainerOfItsOwnReachesItsCardOnItsOwnNetwork)
{
    unit.board(test_board({{"pw-card", "full"}}));
    std::string out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", "--netns", unit.root}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}),
              0)
        << out;
    ASSERT_TRUE(p.connect(unit));
    EXPECT_TRUE(ready()) << test_read_file(unit.path("/var/log/sim-pwc.out"));
    // A restarted card comes back on the same network.
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit.root, "pwc"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}),
              0)
        << out;
    EXPECT_EQ(ctl("reset"), "ok");
    EXPECT_TRUE(becomes("host-card-comm-last-event", "card-reset"));
    EXPECT_TRUE(becomes("host-card-comm-last-event", "conf-uploading-ok"));
}

TEST_F(PwcUnit, ASpoofedKeepAliveChangesNothing)
{
    up("full", "from-other on\n");
    // Keep-alives from another port of the card's address are not the card's.
    usleep(3000000);  // three keep-alive periods
    EXPECT_EQ(get("host-card-comm-status"), "keep-alive");
    EXPECT_EQ(ctl("from-other off"), "ok");
    EXPECT_TRUE(ready());
}

}  // namespace
