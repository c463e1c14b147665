// The outdoor unit as an operator and the simulated unit (sim-odu) meet it on a unit started
// with sim/unit and shared by the cases of a suite: a unit that stops answering, the unit's
// values as users read them, what users' settings send, the frequency and power windows, the
// type check, the alarm messages of each family and the ATPC override. The start itself and a
// warm restart are in rfu_unit_start_test.cpp.
#include "RFU/rfu_unit_driver.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

// One started unit for the cases of a suite. Before each case the simulated outdoor unit
// starts again as a Corvane of its own power-up values (the case before may have changed its
// model, its values, its faults), with alarm status words that clear every alarm of the unit
// as it is connected again (and read 0 from then on, as at the start); the case then begins
// once that unit is configured and polled.
// What a case set on the indoor unit is put back before the next one.
class RfuUnit : public ::testing::Test, protected RfuDriver {
protected:
    static inline RfuSharedUnit shared;
    static inline bool as_started = false;  // the outdoor unit as the unit's start left it
    static inline std::vector<std::pair<std::string, std::string>> changed;
    std::vector<std::pair<std::string, std::string>> changes;
    size_t log_mark = 0;

    static void SetUpTestSuite()
    {
        as_started = true;
        changed.clear();
        shared.start("rfu");
    }
    static void TearDownTestSuite() { shared.stop(); }
    void SetUp() override
    {
        ASSERT_NE(shared.unit, nullptr);
        unit = shared.unit.get();
        params = shared.params.get();
        if (!as_started) {
            for (const char *line : {"quiet off", "refuse off", "keep-cfg off", "model corvane", "reset", "status 1 1",
                                     "status 2 1"})
                ASSERT_EQ(odu(line), "ok") << line;
        }
        as_started = false;
        // The configuration push ends with the configuration flag.
        std::string sets;
        ASSERT_TRUE(test_wait_for([&] {
            sets += odu("sets", true);
            return sets.find("585 2 ") != std::string::npos;
        }, 60000)) << sets;
        ASSERT_TRUE(becomes("communication-status", "connected"));
        ASSERT_TRUE(becomes("rfu-type", "7300KX RFU"));
        // The last case's settings back, in the reverse order of their first change.
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
            if (params->get(it->first, 5) != it->second) {
                EXPECT_TRUE(params->set(it->first, it->second, 5)) << it->first << " " << it->second;
            }
        changed.clear();
        undo = &changes;
        // Values a case's replies move by themselves (the windows, the unit's maximum level)
        // are put back to what they are now.
        for (const char *name : {"tx-freq", "rx-freq", "max-tx-level"})
            changes.emplace_back(RFU + std::string(name), params->get(RFU + std::string(name), 5));
        ASSERT_TRUE(polled());
        // Read at the connection, before the first poll; the reads of every minute find
        // nothing to clear.
        for (const char *line : {"status 1 0", "status 2 0"})
            ASSERT_EQ(odu(line), "ok") << line;
        odu("sets", true);
        log_mark = unit->log().size();
    }
    void TearDown() override { changed = changes; }

    // The unit's log since the case began.
    std::string log() const { return unit->log().substr(log_mark); }
    // How often the event log lists this event.
    int events(const char *name)
    {
        std::string text = unit->shell("cd /management/mng-services/event-service/event-log\nshow\n");
        int n = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            n++;
        return n;
    }
};

// The alarms and the ATPC override, on a unit of their own (a suite of its own runs beside
// the others).
class RfuAlarms : public RfuUnit {};

TEST_F(RfuUnit, AUnitThatStopsAnsweringIsDisconnectedAndConfiguredAgain)
{
    ASSERT_TRUE(becomes("communication-status", "connected"));
    ASSERT_EQ(odu("set 219 -100"), "ok");
    ASSERT_TRUE(becomes("rx-level", "-50"));
    ASSERT_EQ(odu("refuse on"), "ok");
    ASSERT_TRUE(becomes("communication-status", "disconnected", 120000));
    EXPECT_TRUE(becomes("rfu-type", "Unknown"));
    EXPECT_TRUE(becomes("rx-level", "-99"));
    ASSERT_EQ(odu("refuse off"), "ok");
    ASSERT_EQ(odu("reset"), "ok");
    EXPECT_TRUE(becomes("communication-status", "connected", 120000));
    EXPECT_TRUE(becomes("rfu-type", "7300KX RFU"));
}

// The outdoor unit's simulator stopped and started again: it finds the unit's line as it left
// it (as a board's UART stays), asks for the link, and the unit is connected and configured
// again with its link alarm cleared.
TEST_F(RfuUnit, AnOutdoorUnitStartedAgainFindsItsLineAndIsConnectedAgain)
{
    char line[256] = {};
    ASSERT_GT(readlink(unit->path("/dev/rfu").c_str(), line, sizeof line - 1), 0);
    std::string out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit->root, "rfu"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0)
        << out;
    // A peer the unit does not have is refused, not reported restarted.
    std::string none;
    EXPECT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit->root, "pwc"}, &none,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              1)
        << none;
    EXPECT_NE(none.find("has no pwc peer"), std::string::npos) << none;
    EXPECT_NE(access(unit->path("/var/run/sim-pwc.pid").c_str(), F_OK), 0);
    EXPECT_TRUE(test_wait_for([&] { return log().find("lapb disconnection by peer sabm") != std::string::npos; }))
        << log();
    EXPECT_TRUE(becomes("communication-status", "connected"));
    EXPECT_TRUE(becomes("communication-failure", "cleared"));
    std::string sets;
    EXPECT_TRUE(test_wait_for([&] {
        sets += odu("sets", true);
        return sets.find("585 2 ") != std::string::npos;
    }, 60000)) << "configured again: " << sets;
    char now[256] = {};
    ASSERT_GT(readlink(unit->path("/dev/rfu").c_str(), now, sizeof now - 1), 0);
    EXPECT_STREQ(now, line);
    EXPECT_EQ(log().find("/dev/rfu failed"), std::string::npos) << "the line itself never failed";
}

// The unit's encodings as users read them: receive levels in half dB, counts of an interval
// capped at 900, frequencies in tens, the IF cable support, the installation from the address.
TEST_F(RfuUnit, ValuesReadInTheUnitsEncodings)
{
    struct Case {
        int id;
        int64_t raw;
        const char *name;
        const char *reads;
        bool polled;  // the one-second poll asks for it: the unit's value, not a single answer
    } const cases[] = {
        {219, -198, "rx-level", "-99", true},
        {219, -1, "rx-level", "0", true},
        {805, 901, "pm-current-rx-level-thresh2-exceed", "900", false},
        {805, 899, "pm-current-rx-level-thresh2-exceed", "899", false},
        {381, 0, "ifc-support", "not-supported", false},
        {381, 2, "ifc-support", "supported", false},
        {381, 1, "ifc-support", "not-supported", false},
        {238, 1000, "min-tx-freq", "10000", false},
        {375, 30, "rfu-installation", "all-indoor", false},
        {375, 31, "rfu-installation", "split-mount", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.raw));
        if (c.polled) {
            ASSERT_EQ(odu("set " + std::to_string(c.id) + " " + std::to_string(c.raw)), "ok");
        }
        // A single answer is sent again while the value is not there: on a loaded machine the
        // link may be lost and come back in between, which resets the unit's values.
        EXPECT_TRUE(test_wait_for([&] {
            if (get_internal(c.name) == c.reads)
                return true;
            if (!c.polled)
                send_reply({{c.id, c.raw}});
            return false;
        })) << get_internal(c.name);
    }
}

// What a user's set sends to the unit, as the unit takes it.
TEST_F(RfuUnit, SettingsReachTheUnitInItsUnits)
{
    reply({{237, 2}});  // an 18 GHz unit takes frequencies in tens
    ASSERT_TRUE(becomes("band", "18g"));
    struct Case {
        const char *name;
        const char *value;
        int id;
        int64_t sent;
    } const cases[] = {
        {"pm-rx-level-threshold-1", "-50", 33, -100},
        {"pm-rx-level-threshold-2", "-70", 34, -140},
        {"pm-tx-level-threshold", "25", 131, 25},
        {"atpc-ref-rx-level", "-55", 88, -55},
        {"tx-freq", "37123456", 66, 3712345},
        {"rx-freq", "38300000", 132, 3830000},
        {"mute-tx", "enable", 36, 2},
        {"max-tx-level", "12", 38, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set(c.name, c.value));
        EXPECT_TRUE(unit_got(c.id, c.sent));
    }
    // A 7 GHz unit takes the frequency as it is; the intermediate frequency is asked for
    // 2000 engine ms after the change. The ask for the frequency set above comes first.
    ASSERT_TRUE(test_wait_for([&] { return asked(340); }));
    reply({{237, 12}});
    ASSERT_TRUE(becomes("band", "7g"));
    odu("gets", true);
    int64_t sent_at = 0;
    ASSERT_TRUE(set("tx-freq", "37500000"));
    ASSERT_TRUE(unit_got(66, 37500000, &sent_at));
    // The first ask after the send.
    int64_t asked_at = -1;
    ASSERT_TRUE(test_wait_for([&] {
        std::istringstream in(odu("gets", true));
        int64_t id, ms;
        while (in >> id >> ms)
            if (id == 340 && ms >= sent_at && asked_at < 0)
                asked_at = ms;
        return asked_at >= 0;
    }));
    // Both times are the simulated unit's, taken as frames arrive: at a tenth of real time a
    // loaded machine's few milliseconds of delivery are a few hundred engine ms. An ask sent
    // with the change (no wait) would arrive within them.
    EXPECT_GE(asked_at - sent_at, 1500);

    // Receiver mode: only main while the IF cable cannot carry diversity; delay calibration is
    // sent in the unit's steps in combined mode, and reads back rounded to them.
    EXPECT_FALSE(set("rfu-mode", "diversity"));
    reply({{381, 2}});
    ASSERT_TRUE(test_wait_for([&] { return get("ifc-support") == "supported"; }));
    ASSERT_TRUE(set("rfu-mode", "combined"));
    EXPECT_TRUE(unit_got(178, 4));
    ASSERT_TRUE(set("delay-calibration", "10"));
    EXPECT_TRUE(unit_got(179, 2));
    EXPECT_EQ(get("delay-calibration"), "8");
}

// A reply carrying both transmit limits moves the window of "tx-freq" (narrowed by half the
// radio script's occupied bandwidth at each end) and, while the unit is connected, an
// out-of-window frequency to its top; "pmax" limits the maximum level.
TEST_F(RfuUnit, TheUnitsLimitsMoveTheWindows)
{
    reply({{237, 2}});
    ASSERT_TRUE(becomes("band", "18g"));
    const int64_t half = std::stoll(get("occupied-bw-command")) / 2;
    reply({{238, 1000000}, {239, 1200000}});
    ASSERT_TRUE(test_wait_for([&] { return get("max-tx-freq") == "12000000"; }));
    ASSERT_TRUE(set("tx-freq", "11000000"));
    ASSERT_TRUE(unit_got(66, 1100000));
    reply({{238, 1000000}, {239, 1100000}});
    const int64_t low = 10000000 + half, high = 11000000 - half;
    EXPECT_TRUE(becomes("tx-freq", std::to_string(high)));
    EXPECT_TRUE(unit_got(66, high / 10));
    struct Bound {
        int64_t value;
        bool taken;
    } const bounds[] = {{low - 1, false}, {low, true}, {high + 1, false}, {high, true}};
    for (const Bound &b : bounds)
        EXPECT_EQ(set("tx-freq", std::to_string(b.value)), b.taken) << b.value;

    ASSERT_TRUE(set("max-tx-level", "25"));
    reply({{243, 20}});
    EXPECT_TRUE(becomes("max-tx-level", "20"));
    EXPECT_TRUE(unit_got(38, 20));
    EXPECT_FALSE(set("max-tx-level", "21"));
    reply({{352, 22}});  // a minimum above the level leaves it
    ASSERT_TRUE(test_wait_for([&] { return get("pmin") == "22"; }));
    EXPECT_EQ(get("max-tx-level"), "20");
}

TEST_F(RfuUnit, AnUnknownTypeIsAlarmedWhileConnected)
{
    reply({{342, 4}});
    EXPECT_TRUE(becomes("unknown-rfu-type", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return log().find("Invalid RFU Type data received: 4") != std::string::npos; }));
    reply({{342, 3}});
    EXPECT_TRUE(becomes("unknown-rfu-type", "cleared"));
}

// A Wend unit receives at its fixed separation from the transmit frequency.
TEST_F(RfuUnit, AWendUnitsReceiveFrequencyFollows)
{
    ASSERT_TRUE(becomes("communication-status", "connected"));
    for (const char *line : {"model wend", "set 241 12600", "keep-cfg on", "reset"})
        ASSERT_EQ(odu(line), "ok") << line;
    ASSERT_TRUE(becomes("rfu-type", "7300R ODU", 120000));
    ASSERT_TRUE(polled());
    EXPECT_FALSE(set("rx-freq", "37500000"));
    ASSERT_TRUE(set("tx-freq", "37600000"));
    EXPECT_TRUE(becomes("rx-freq", "37474000"));
    EXPECT_TRUE(unit_got(132, 37474000));
}

// A unit that goes quiet keeps its last values; users' settings are still taken and sent, and
// a value out of a monitor parameter's range ends its reply.
TEST_F(RfuUnit, AQuietUnitAndValuesOutOfRange)
{
    ASSERT_EQ(odu("set 219 -100"), "ok");
    ASSERT_TRUE(becomes("rx-level", "-50"));
    ASSERT_EQ(odu("quiet on"), "ok");
    ASSERT_EQ(odu("set 219 -150"), "ok");
    ASSERT_TRUE(set("pm-tx-level-threshold", "20"));
    EXPECT_TRUE(unit_got(131, 20));
    EXPECT_EQ(get("rx-level"), "-50");
    ASSERT_EQ(odu("quiet off"), "ok");

    size_t before = unit->log().size();
    reply({{354, 7}, {218, 99}, {354, 8}});  // "tx-level-status" above 34
    ASSERT_TRUE(test_wait_for([&] { return get("cable-tilt") == "7"; }));
    EXPECT_TRUE(test_wait_for([&] { return unit->log().find("tx-level-status", before) != std::string::npos; }));
    reply({{165, 1}});
    ASSERT_TRUE(test_wait_for([&] { return get("lo-sense") == "1"; }));
    EXPECT_EQ(get("cable-tilt"), "7");
    EXPECT_EQ(get("communication-status"), "connected");
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The ATPC override: at its maximum level for the whole timeout the unit is switched to the
// override level until an operator cancels; the timeout's steps, the refusal to disable ATPC
// during an override and a second cancel are reported with their notes and error texts.
TEST_F(RfuAlarms, AtpcOverride)
{
    std::string out = unit->shell("cd /radio/rfu\nset atpc-timeout 45\n");
    EXPECT_TRUE(has(out, "Note: The ATPC Timeout value must be a multiple of 30[sec]")) << out;
    EXPECT_TRUE(has(out, "The ATPC timeout must be a multiple of 30 seconds")) << out;
    // An override level above the maximum is alarmed every second.
    ASSERT_TRUE(set("atpc-admin", "enable", 4));
    ASSERT_TRUE(set("atpc-override-tx-level", "20", 4));
    EXPECT_TRUE(becomes("atpc-override-tx-higher-than-max", "raised"));
    for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
             {"atpc-override-tx-level", "5"}, {"atpc-timeout", "60"}})
        ASSERT_TRUE(set(name, value, 4)) << name;

    EXPECT_TRUE(becomes("atpc-override-tx-higher-than-max", "cleared"));
    // At the maximum the countdown runs; one second below it hides the counter, and the next
    // second at the maximum starts it again from the timeout.
    ASSERT_EQ(odu("set 218 15"), "ok");
    auto counter = [&] {
        std::string c = params->get(std::string(RFU) + "atpc-timer-counter", 2);  // as an operator sees it
        return c == "-" ? -1 : std::stoi(c);
    };
    ASSERT_TRUE(test_wait_for([&] { return counter() > 0; }));
    ASSERT_EQ(odu("set 218 14"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return counter() == -1; }));
    ASSERT_EQ(odu("set 218 15"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return counter() >= 55; }));

    ASSERT_TRUE(unit_got(38, 5, nullptr));
    EXPECT_TRUE(becomes("atpc-override", "raised"));
    EXPECT_TRUE(becomes("atpc-override-state", "on"));
    EXPECT_EQ(get("max-tx-level"), "15");
    ASSERT_TRUE(set("max-tx-level", "12", 4));  // stored, not sent during the override

    out = unit->shell("cd /radio/rfu\nset atpc-admin disable\n");
    EXPECT_TRUE(has(out, "Note: The ATPC Override mode must be cancelled prior to disabling ATPC admin")) << out;
    EXPECT_TRUE(has(out, "The ATPC override must be cancelled before ATPC is disabled")) << out;
    EXPECT_EQ(get("atpc-admin"), "enable");
    drain();
    for (auto &r : received)
        EXPECT_FALSE(r[0] == 38 && r[1] == 12) << "the maximum level went out during the override";

    unit->shell("cd /radio/rfu\natpc-timer-override-cancel\n");
    EXPECT_TRUE(unit_got(38, 12));
    EXPECT_TRUE(becomes("atpc-override", "cleared"));
    EXPECT_EQ(get("atpc-override-state"), "off");
    out = unit->shell("cd /radio/rfu\natpc-timer-override-cancel\n");
    EXPECT_TRUE(has(out, "The ATPC override is not active: there is nothing to cancel")) << out;
}

// ---------------------------------------------------------------------------------------
// Alarms

// The unit's alarm messages, family by family. Every step ends with 15 and 16, which work on
// every family, so the step's identifiers were all taken when the transmit-level alarm
// comes and goes; an identifier that means nothing for the family is logged.
class RfuFamily : public RfuUnit, public ::testing::WithParamInterface<const char *> {};

TEST_P(RfuFamily, AlarmMessagesFollowTheFamilysTable)
{
    const std::string family = GetParam();
    if (family != "corvane") {
        for (const std::string &line : {"model " + family, std::string("keep-cfg on"), std::string("reset")})
            ASSERT_EQ(odu(line), "ok") << line;
        ASSERT_TRUE(test_wait_for([&] {
            std::string t = get("rfu-type");
            return t != "Unknown" && t != "7300KX RFU" && t != "-";
        }, 120000)) << get("rfu-type") << unit->log().substr(unit->log().size() > 4000 ? unit->log().size() - 4000 : 0);
        ASSERT_TRUE(polled());
    }
    struct Step {
        const char *families;
        const char *ids;
        const char *alarm;
        const char *state;
        const char *refused;  // the ids logged as meaningless, "" none
    } const steps[] = {
        {"corvane pellite tobrin-sp", "47", "hardware-failure-1", "raised", ""},
        {"corvane pellite tobrin-sp", "48", "hardware-failure-1", "cleared", ""},
        {"wend", "47", "hardware-failure-1", "cleared", "47"},
        {"corvane pellite", "12", "synthesizer-1-unlocked", "raised", ""},
        {"corvane pellite", "9", "synthesizer-1-unlocked", "cleared", ""},
        {"tobrin-sp", "12 14 9", "synthesizer-unlocked", "raised", ""},
        {"tobrin-sp", "11", "synthesizer-unlocked", "cleared", ""},
        {"tobrin-sp", "10 13", "synthesizer-2-unlocked", "cleared", "10 13"},
        {"corvane pellite", "63", "fan-failure", "cleared", ""},
        {"tobrin-sp", "63", "fan-failure", "raised", ""},
        {"tobrin-sp", "64", "fan-failure", "cleared", ""},
        {"wend", "63", "fan-failure", "cleared", "63"},
        {"corvane", "45", "rx-level-path2-out-of-range", "raised", ""},
        {"pellite", "45", "rx-level-path2-out-of-range", "cleared", "45"},
        {"wend", "24", "power-failure-6v-sw", "raised", ""},
        {"wend", "23", "power-failure-6v-sw", "cleared", ""},
    };
    for (const Step &s : steps) {
        if (std::string(" ") .append(s.families).append(" ").find(" " + family + " ") == std::string::npos)
            continue;
        SCOPED_TRACE(s.ids);
        size_t mark = unit->log().size();
        ASSERT_EQ(odu(std::string("alarm ") + s.ids + " 15"), "ok");
        ASSERT_TRUE(becomes("tx-level-out-of-range", "raised"));
        EXPECT_EQ(get(s.alarm), s.state);
        std::string log = unit->log().substr(mark);
        std::istringstream refused(s.refused);
        int n = 0, count = 0;
        while (refused >> n) {
            count++;
            EXPECT_NE(log.find("in RFU_COMM_alarm_handler, Id = " + std::to_string(n) + "\n"), std::string::npos) << n;
        }
        if (count == 0) {
            EXPECT_EQ(log.find("RFU_ALARM_process_rx_alarm return error"), std::string::npos) << log;
        }
        ASSERT_EQ(odu("alarm 16"), "ok");
        ASSERT_TRUE(becomes("tx-level-out-of-range", "cleared"));
    }
    // 29 is the unit's reset, an event.
    const int resets = events("RFU reset occurred");
    ASSERT_EQ(odu("alarm 29"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return events("RFU reset occurred") > resets; }))
        << unit->shell("cd /management/mng-services/event-service/event-log\nshow\n");
}

INSTANTIATE_TEST_SUITE_P(Families, RfuFamily, ::testing::Values("corvane", "pellite", "tobrin-sp", "wend"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name = i.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// An identifier that means nothing is logged, and the message fails; the message's other
// identifiers still apply.
TEST_F(RfuAlarms, AnUnknownAlarmIdentifierIsLoggedAndTheRestApplied)
{
    const std::string failed = "function - RFU_COMM_alarm_handler(id, frame) - returned unexpected value";
    ASSERT_EQ(odu("alarm 999 47"), "ok");
    EXPECT_TRUE(becomes("hardware-failure-1", "raised"));
    EXPECT_TRUE(test_wait_for([&] {
        return log().find("Error - RFU_ALARM_process_rx_alarm return error, in RFU_COMM_alarm_handler, Id = 999") !=
                   std::string::npos &&
               log().find(failed) != std::string::npos;
    })) << log();
    EXPECT_EQ(get("communication-status"), "connected");
    // A message whose every identifier applies is no failure.
    size_t from = log().size();
    ASSERT_EQ(odu("alarm 48 15"), "ok");
    EXPECT_TRUE(becomes("tx-level-out-of-range", "raised"));
    EXPECT_EQ(get("hardware-failure-1"), "cleared");
    EXPECT_EQ(log().find(failed, from), std::string::npos) << log().substr(from);
    ASSERT_EQ(odu("alarm 16"), "ok");
    EXPECT_TRUE(becomes("tx-level-out-of-range", "cleared"));
}

// A synthesizer raise resends both frequencies 4000 ms later; a second raise 2 s after the
// first starts the wait again, so they are sent once, after the second.
TEST_F(RfuAlarms, ASynthesizerUnlockResendsTheFrequenciesOnce)
{
    int value = 0;
    // Every SET the unit received, in order; the unit's clock read by a threshold set the
    // unit timestamps when it takes it.
    std::vector<std::vector<int64_t>> seen;
    auto now = [&] {
        value = value == 20 ? 21 : 20;
        EXPECT_TRUE(set("pm-tx-level-threshold", std::to_string(value)));
        int64_t ms = -1;
        EXPECT_TRUE(test_wait_for([&] {
            drain();
            seen.insert(seen.end(), received.begin(), received.end());
            for (auto &r : received)
                if (r[0] == 131 && r[1] == value)
                    ms = r[2];
            received.clear();
            return ms >= 0;
        }));
        return ms;
    };
    auto count = [&](int rfu_id) { return std::count_if(seen.begin(), seen.end(), [&](auto &r) { return r[0] == rfu_id; }); };
    // The second raise must come within the first one's 4000 ms: a loaded machine may take
    // longer over the reads between them, and then the pair is cleared and raised again.
    int64_t second = -1;
    for (int attempt = 0; attempt < 4; attempt++) {
        const int64_t before = now();
        ASSERT_EQ(odu("alarm 12"), "ok");
        ASSERT_TRUE(becomes("synthesizer-1-unlocked", "raised"));
        int64_t first = now();
        second = first;
        ASSERT_TRUE(test_wait_for([&] { return (second = now()) - first >= 2000; }));
        ASSERT_EQ(odu("alarm 13"), "ok");
        ASSERT_TRUE(becomes("synthesizer-2-unlocked", "raised"));
        if (now() - before < 4000)
            break;
        second = -1;
        ASSERT_EQ(odu("alarm 9 10"), "ok");
        ASSERT_TRUE(becomes("synthesizer-1-unlocked", "cleared"));
        ASSERT_TRUE(becomes("synthesizer-2-unlocked", "cleared"));
        const int64_t cleared = now();
        ASSERT_TRUE(test_wait_for([&] { return now() - cleared >= 5000; }));
    }
    ASSERT_GE(second, 0) << "no two raises within 4000 engine ms in four attempts";
    seen.clear();
    int64_t tx_at = -1;
    ASSERT_TRUE(test_wait_for([&] {
        now();
        for (auto &r : seen)
            if (r[0] == 66)
                tx_at = r[2];
        return tx_at >= 0;
    }));
    EXPECT_GE(tx_at - second, 3900);
    ASSERT_TRUE(test_wait_for([&] { return now() - tx_at >= 5000; }));
    EXPECT_EQ(count(66), 1);
    EXPECT_EQ(count(132), 1);
    // Clearing starts nothing.
    ASSERT_EQ(odu("alarm 9 10"), "ok");
    ASSERT_TRUE(becomes("synthesizer-2-unlocked", "cleared"));
    seen.clear();
    int64_t cleared = now();
    ASSERT_TRUE(test_wait_for([&] { return now() - cleared >= 5000; }));
    EXPECT_EQ(count(66), 0);
}

// While the diagnostic monitor's debug mode is on, "rfu-status" sums up the alarms behind it.
TEST_F(RfuAlarms, TheStatusWordSumsUpTheAlarms)
{
    ASSERT_TRUE(set("quillet-debug-mode", "on"));
    ASSERT_TRUE(unit_got(53, 1));
    // power supply, synthesizer, transmit level, receive level, temperature
    ASSERT_EQ(odu("alarm 34 12 15 43 51"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return get_internal("rfu-status") == "3925868544"; })) << get_internal("rfu-status");
}

// ---------------------------------------------------------------------------------------
// Commands

TEST_F(RfuUnit, CommandValues)
{
    reply({{237, 2}});  // 18 GHz: frequencies go in tens
    ASSERT_TRUE(becomes("band", "18g"));
    reply({{238, 2200000}, {239, 2400000}});
    ASSERT_TRUE(test_wait_for([&] { return get("max-tx-freq") == "24000000"; }));
    ASSERT_TRUE(set("tx-freq", "23000000"));

    // The RF loopback of a unit that is not Tobrin: the receiver tuned to the transmit
    // frequency, refused while the unit has no loopback, always switched off.
    reply({{348, 0}});
    ASSERT_TRUE(becomes("rf-loopback-support", "no"));
    EXPECT_FALSE(set("rfu-rf-loopback", "on"));
    reply({{348, 1}});
    ASSERT_TRUE(becomes("rf-loopback-support", "yes"));
    // On until switched off: no countdown of the radio loopbacks (six seconds here).
    ASSERT_TRUE(set_path("/diagnostics/loopback/radio-loopback/timeout", "0"));
    const std::string rx_freq = get("rx-freq");  // moved into the receive window by the limits
    ASSERT_TRUE(set("rfu-rf-loopback", "on"));
    EXPECT_TRUE(unit_got(132, 2300000));
    EXPECT_TRUE(becomes("rfu-loopback-active", "raised"));
    EXPECT_EQ(get("rx-freq"), "23000000");
    reply({{348, 0}});
    ASSERT_TRUE(becomes("rf-loopback-support", "no"));
    ASSERT_TRUE(set("rfu-rf-loopback", "off"));
    EXPECT_TRUE(becomes("rfu-loopback-active", "cleared"));
    EXPECT_EQ(get("rx-freq"), rx_freq);
    EXPECT_TRUE(unit_got(132, std::stoll(rx_freq) / 10));

    // The occupied bandwidth goes in tens and narrows both windows by half at each end.
    ASSERT_TRUE(set("occupied-bw-command", "28000"));
    EXPECT_TRUE(unit_got(355, 2800));
    struct Bound {
        const char *name;
        const char *value;
        bool taken;
    } const bounds[] = {
        {"tx-freq", "22013999", false}, {"tx-freq", "22014000", true}, {"tx-freq", "23986001", false},
        {"tx-freq", "23986000", true},  {"rx-freq", "22013999", false}, {"rx-freq", "22014000", true},
    };
    for (const Bound &b : bounds)
        EXPECT_EQ(set(b.name, b.value), b.taken) << b.name << " " << b.value;

    // A software reset is sent and always reads "off"; a calibration error only sets the status.
    ASSERT_TRUE(set("soft-reset", "on"));
    EXPECT_TRUE(unit_got(466, 1));
    EXPECT_EQ(get_internal("soft-reset"), "off");
    drain();
    received.clear();
    ASSERT_TRUE(set("delay-calibration-operation", "error"));
    EXPECT_EQ(get("automatic-delay-calibration-status"), "error");
    ASSERT_TRUE(set("pm-tx-level-threshold", "22"));
    ASSERT_TRUE(unit_got(131, 22));
    for (auto &r : received)
        EXPECT_NE(r[0], 180) << "the calibration command went out";
}

}  // namespace
