// The outdoor unit module against the simulated unit (sim-odu) on "/dev/rfu", in an engine
// of the test's own with the real rfu entity under a stand-in "/radio": model detection,
// the connection process with its configuration push, the decoders of what the unit sends,
// the protection mute frames and the link going away and coming back.
#include "RFU/rfu_internal.h"
#include "Mate_IDU/Mate_IDU.h"
#include "IDC_Board/IDC_Board.h"
#include "Platform/Platform.h"
#include "comm/comm_fixture.h"
#include "engine/command.h"
#include "engine/rm_api.h"
#include "engine/rm_internal.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "start/global.h"
#include "support/radio_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/rm_peer.h"
#include "support/unit_params.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using comm_test::SimLink;

struct Item {
    int id;
    int64_t value;
    int64_t ms;
};

class RfuLink : public ::testing::Test {
protected:
    ENTITY_ID id = 0;

    // Engine time runs twenty times faster unless a test measures the pacing itself.
    void start(const char *model = "corvane", const char *scale = "0.05", int (*build)(uint32_t) = radio_stand_in_build)
    {
        setenv("QOMD_TIME_SCALE", scale, 1);
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        odu_ = std::make_unique<SimLink>("rfu", "sim-odu");
        remote_ = std::make_unique<SimLink>("remote");
        odu().ok(std::string("model ") + model);
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_AUX), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(DM_EntityFind("/radio/rfu", &id), 0);
    }
    void start_ready(const char *model = "corvane", const char *scale = "0.05")
    {
        start(model, scale);
        ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    }

    SimLink &odu() { return *odu_; }

    // The unit's answer to a GET_INT request with these (id, value) items, decoded as the
    // link delivers it.
    int reply(std::initializer_list<std::pair<uint16_t, uint32_t>> items)
    {
        std::vector<uint8_t> m = {0x80, 0x01, 0x00, uint8_t(items.size())};
        for (auto &[rfu_id, value] : items)
            m.insert(m.end(), {uint8_t(rfu_id >> 8), uint8_t(rfu_id), uint8_t(value >> 24), uint8_t(value >> 16),
                               uint8_t(value >> 8), uint8_t(value)});
        return RFU_COMM_Rx_connection_oriented(id, m.data(), int(m.size()));
    }

    uint32_t get(const char *name)
    {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(DM_IntGetByName(id, name, 0, &v, DO_DEF), 0) << name;
        return v;
    }
    std::string text(const char *name)
    {
        char path[200], t[100] = "";
        std::snprintf(path, sizeof path, "/radio/rfu/%s", name);
        EXPECT_EQ(DM_GetParam(path, sizeof t, t, DO_DEF), 0) << name;
        return t;
    }
    int alarm(const char *name)
    {
        int state = -1;
        EXPECT_EQ(DM_AlarmGetByName(id, name, 0, &state), 0) << name;
        return state;
    }
    bool becomes(const char *name, uint32_t value, int ms = 20000)
    {
        return test_wait_for([&] { return get(name) == value; }, ms);
    }

    // SET items the unit received since the last call.
    std::vector<Item> sets()
    {
        std::vector<Item> out;
        std::istringstream in(odu().cmd("sets"));
        Item it;
        while (in >> it.id >> it.value >> it.ms)
            out.push_back(it);
        return out;
    }
    // The information frames the unit received (hex), since the last call.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        std::istringstream in(odu().cmd("rx"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("I ", 0) == 0)
                out.push_back(line.substr(line.rfind(' ') + 1));
        return out;
    }

    std::unique_ptr<SimLink> odu_, remote_;
};

// ---------------------------------------------------------------------------------------

TEST(RfuTypes, TheDecisionTable)
{
    struct Case {
        uint32_t raw;
        const char *part;
        int oem;
        uint32_t code;
    } const cases[] = {
        {1, "", 0, 3},          {1, "", 1, 32},          {3, "0131320-02", 0, 3},
        {2, "0131320-02", 1, 2}, {6, "0131320-02", 0, 5}, {6, "0151690-01", 0, 11},
        {6, "0151699-01", 0, 6}, {6, "0151750", 0, 11},   {8, "1012345", 0, 7},
        {8, "1112345", 0, 9},   {8, "1212345", 0, 8},    {8, "9990000-01", 1, 37},
        {4, "9990000-01", 0, 4}, {14, "", 1, 43},         {6, "015000000000000000000000000000", 0, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RFU_decide_type(c.raw, c.part, c.oem), c.code) << c.raw << " " << c.part << " " << c.oem;
}

TEST_F(RfuLink, IdTableBothWays)
{
    start();
    struct Case {
        const char *name;
        int id;
    } const cases[] = {{"tx-freq", 66}, {"last-cfg-parameter-sent", 585}, {"part-number", 2222},
                       {"temp-in-celsius-pa", 397}, {"seq-nonlin-pd-attn", 386}, {"rfu-xpic-support", 350}};
    for (const Case &c : cases) {
        uint16_t rfu_id = 0;
        const char *name = nullptr;
        EXPECT_EQ(RFU_COMM_convert_new_id_to_old(id, c.name, &rfu_id), 0);
        EXPECT_EQ(rfu_id, c.id) << c.name;
        ASSERT_EQ(RFU_COMM_convert_old_id_to_new(id, &name, uint16_t(c.id)), 0);
        EXPECT_STREQ(name, c.name);
    }
    uint16_t rfu_id = 0;
    EXPECT_EQ(RFU_COMM_convert_new_id_to_old(id, "rfu-pa-temp", &rfu_id), 0);
    EXPECT_EQ(rfu_id, 397);  // paired twice; 397 names the first pair
    size_t mark = test_unit_log_mark();
    const char *name = nullptr;
    EXPECT_EQ(RFU_COMM_convert_new_id_to_old(id, "entity-state", &rfu_id), -1);
    EXPECT_EQ(RFU_COMM_convert_old_id_to_new(id, &name, 1), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("Error - unable to convert RFU new parameter name to old id, new_id = entity-state"),
              std::string::npos);
    EXPECT_NE(log.find("Error - unable to convert RFU old parameter name to new id, old_id = 1"), std::string::npos);
}

// A Corvane unit that lost its configuration: detected, pushed in paced cycles that end with
// the configuration flag, refreshed, then polled.
TEST_F(RfuLink, ColdUnitIsDetectedAndConfigured)
{
    start_ready("corvane", "0.5");
    EXPECT_EQ(get("communication-status"), COMMUNICATION_STATUS_CONNECTED);
    EXPECT_EQ(alarm("communication-failure"), 0);
    EXPECT_EQ(text("rfu-type"), "7300KX RFU");
    uint32_t corvane = 0;
    EXPECT_EQ(RFU_IsCorvane(&corvane), 0);
    EXPECT_EQ(corvane, 1u);
    char name[32] = "";
    EXPECT_EQ(RFU_GetTypeDisplayName(name), 2);

    std::vector<Item> items;
    ASSERT_TRUE(test_wait_for([&] {
        for (const Item &i : sets())
            items.push_back(i);
        return std::any_of(items.begin(), items.end(), [](const Item &i) { return i.id == 181; });
    }));
    auto last_cfg = std::find_if(items.begin(), items.end(), [](const Item &i) { return i.id == 585; });
    ASSERT_NE(last_cfg, items.end());
    EXPECT_EQ(last_cfg->value, 2);
    size_t pushed = size_t(last_cfg - items.begin()) + 1;
    ASSERT_GE(pushed, 12u);
    // The thresholds go doubled; a 7 GHz unit takes its frequency unscaled.
    auto value_of = [&](int rfu_id) {
        auto it = std::find_if(items.begin(), items.end(), [&](const Item &i) { return i.id == rfu_id; });
        return it == items.end() ? INT64_MIN : it->value;
    };
    EXPECT_EQ(value_of(33), -100);
    EXPECT_EQ(value_of(66), 37086000);
    EXPECT_EQ(value_of(178), 2);  // a Corvane parameter
    // Each message waits 100 ms before it goes; every ten parameters add a pause of 100 ms.
    // A message the line held back may reach the unit just before the next one.
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < pushed; i++)
        gaps.push_back(items[i].ms - items[i - 1].ms);
    std::vector<int64_t> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(sorted[sorted.size() / 2], 100);
    EXPECT_GE(items[pushed - 1].ms - items[0].ms, int64_t(100 * (pushed - 2)));

    // The unit is polled once ready: the one-second group reads the configuration flag.
    requests();
    ASSERT_TRUE(test_wait_for([&] {
        for (const std::string &r : requests())
            if (r.rfind("00010003024900000000", 0) == 0)
                return true;
        return false;
    }));
}

TEST_F(RfuLink, AResetUnitIsConfiguredAgainUnlessItKeptItsConfiguration)
{
    start_ready();
    auto has = [](const std::vector<Item> &items, int rfu_id) {
        return std::any_of(items.begin(), items.end(), [&](const Item &i) { return i.id == rfu_id; });
    };
    std::vector<Item> first;
    ASSERT_TRUE(test_wait_for([&] {
        for (const Item &i : sets())
            first.push_back(i);
        return has(first, 585);
    }));
    struct Case {
        bool keep;
        bool pushed;
    } const cases[] = {{true, false}, {false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        odu().ok(c.keep ? "keep-cfg on" : "keep-cfg off");
        odu().ok("reset");
        // A push ends with the configuration flag; a unit that kept it gets the refresh's log
        // time (which the minute poll sends too) and nothing more.
        std::vector<Item> items;
        ASSERT_TRUE(test_wait_for(
            [&] {
                for (const Item &i : sets())
                    items.push_back(i);
                return has(items, c.pushed ? 585 : 181);
            },
            30000));
        if (!c.pushed) {
            DM_Delay(20000);
            for (const Item &i : sets())
                items.push_back(i);
        }
        EXPECT_EQ(has(items, 585), c.pushed);
    }
}

// A unit that answers type 2 stays unknown: every second the part number and the four values
// of the decision are asked again, and nothing else.
TEST_F(RfuLink, AnUnknownTypeIsAskedAgainEverySecond)
{
    start("raw 2");
    const std::string part = "0002000108ae00000015" + std::string(42, '0');
    const std::string four = "00010004" "024900000000" "00ed00000000" "017d00000000" "015600000000";
    std::vector<std::string> seen;
    ASSERT_TRUE(test_wait_for(
        [&] {
            for (const std::string &r : requests())
                seen.push_back(r);
            return std::count(seen.begin(), seen.end(), four) >= 4;
        },
        30000));
    for (const std::string &r : seen)
        EXPECT_TRUE(r == part || r == four) << r;
    auto parts = std::count(seen.begin(), seen.end(), part), fours = std::count(seen.begin(), seen.end(), four);
    EXPECT_LE(std::abs(parts - fours), 1);
    EXPECT_EQ(get("rfu-type"), RFU_TYPE_UNKNOWN);
    EXPECT_EQ(RFU_COMM_is_connection_ready(), 0);
}

TEST_F(RfuLink, RepliesAreAppliedWithinTheirLimits)
{
    start_ready();
    uint32_t int_errors = 0, unknown = 0, before_unknown = 0;
    RFU_COMM_counters(&before_unknown, nullptr, nullptr);

    // A keep-alive is answered with exactly 80 05.
    requests();
    odu().ok("send-i 0005");
    ASSERT_TRUE(test_wait_for([&] {
        auto r = requests();
        return std::find(r.begin(), r.end(), "8005") != r.end();
    }));

    // Five items are refused whole; a persistent second item stops the reply after the first.
    // (Values the unit is never asked for, so no poll writes over them.)
    uint32_t tx_freq = get("tx-freq");
    odu().ok("send-i 8001000500ea00000009016200000009015600000005014d00000001015600000005");
    odu().ok("send-i 80010003016200000007004200000001016200000008");
    ASSERT_TRUE(becomes("cable-tilt", 7));
    EXPECT_EQ(get("tx-index"), 0u);
    EXPECT_EQ(get("tx-freq"), tx_freq);
    DM_Delay(2000);
    EXPECT_EQ(get("cable-tilt"), 7u);

    // Garbage and unknown types are counted and dropped; the unit keeps serving.
    odu().ok("send-i 8140");
    odu().ok("send 00");
    odu().ok("send 5a");
    ASSERT_TRUE(test_wait_for([&] {
        RFU_COMM_counters(&unknown, &int_errors, nullptr);
        return unknown > before_unknown && int_errors >= 2;
    }));
    odu().ok("set 219 -120");
    EXPECT_TRUE(becomes("rx-level", uint32_t(-60)));
}

// Predistortion values: the first after a connection is taken whatever its counter, later
// ones only when the counter moves on by 1 to 10; each group is acknowledged, a bad word count
// ends the message before its acknowledgement.
TEST_F(RfuLink, FastControlValues)
{
    start_ready();
    odu().cmd("gfm");
    struct Step {
        const char *frame;
        const char *ack;  // the group the unit then receives, "" none
        bool applied;
    } const steps[] = {
        {"00500000020300050100ff00", "3 5 256 65280\n", true},
        {"00500000020300050100ff00", "3 5 256 65280\n", false},
        {"00500000020300100003ffff", "3 16 3 65535\n", false},
        {"005000000203000f00010002", "3 15 1 2\n", true},
        {"0050000005060001000200030004000500060007", "", false},
        {"005000000502000100", "", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.frame);
        size_t mark = test_unit_log_mark();
        odu().ok(std::string("send ") + s.frame);
        std::string acks;
        if (*s.ack != '\0') {
            ASSERT_TRUE(test_wait_for([&] { return !(acks += odu().cmd("gfm")).empty(); }));
            EXPECT_EQ(acks, std::string(s.ack));
        }
        // The value reaches predistortion, which this engine does not have.
        const char *passed = "PD_UpdateNonLinear";
        if (s.applied)
            EXPECT_TRUE(test_wait_for([&] { return test_unit_log_since(mark).find(passed) != std::string::npos; }));
        else
            EXPECT_EQ(test_unit_log_since(mark).find(passed), std::string::npos);
    }
    EXPECT_EQ(odu().cmd("gfm"), "");
}

TEST_F(RfuLink, ProtectionMuteFramesAreNeverSentTwice)
{
    start_ready();
    odu().cmd("cl");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([this, i] { EXPECT_EQ(RFU_COMM_send_protection_mute_unmute_message_to_RFU(id, i % 2 == 0), 0); });
    for (auto &t : threads)
        t.join();
    std::string cl;
    ASSERT_TRUE(test_wait_for([&] {
        cl += odu().cmd("cl");
        return std::count(cl.begin(), cl.end(), '\n') >= 3;
    }));
    std::istringstream in(cl);
    std::string word;
    int mutes = 0, unmutes = 0;
    while (in >> word)
        mutes += word == "mute", unmutes += word == "unmute";
    EXPECT_EQ(mutes, 2);
    EXPECT_EQ(unmutes, 2);

    // Under 2+0 protection the radio features are on: protection mute is not the unit's own.
    const uint32_t two_plus_zero = 5;
    PLATFORM_protection_handle_radio_features(&two_plus_zero, nullptr);
    ASSERT_EQ(PLATFORM_is_radio_features_enabled(), 1);
    EXPECT_EQ(RFU_COMM_send_protection_mute_unmute_message_to_RFU(id, 1), 0);
    EXPECT_EQ(RFU_COMM_send_multi_get_int_to_RFU(id, "rfu-type", nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(test_wait_for([&] {
        auto r = requests();
        return std::find(r.begin(), r.end(), "00010001015600000000") != r.end();
    }));
    EXPECT_EQ(odu().cmd("cl"), "");
}

TEST_F(RfuLink, ALostLinkResetsTheUnitsValuesAndComesBack)
{
    start_ready();
    odu().ok("set 219 -120");
    ASSERT_TRUE(becomes("rx-level", uint32_t(-60)));
    odu().ok("refuse on");
    ASSERT_TRUE(becomes("communication-status", COMMUNICATION_STATUS_DISCONNECTED, 60000));
    EXPECT_EQ(alarm("communication-failure"), 1);
    // The unit's values go back to their defaults after the status.
    EXPECT_TRUE(becomes("rfu-type", RFU_TYPE_UNKNOWN));
    EXPECT_TRUE(becomes("rx-level", uint32_t(-99)));
    EXPECT_EQ(RFU_COMM_is_connection_ready(), 0);

    odu().ok("refuse off");
    odu().ok("reset");
    ASSERT_TRUE(becomes("communication-status", COMMUNICATION_STATUS_CONNECTED, 60000));
    ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    EXPECT_EQ(alarm("communication-failure"), 0);
    EXPECT_EQ(get("rfu-type"), 5u);
}

TEST_F(RfuLink, NothingStartsWhileTheProtectionModeIsUndecided)
{
    MATE_IDU_set_mode_undecided(1);
    start();
    DM_Delay(5000);  // five engine seconds
    EXPECT_EQ(RFU_COMM_get_state(), RFU_COMM_STATE_INIT);
    EXPECT_EQ(alarm("communication-failure"), 0);
    EXPECT_EQ(RFU_COMM_send_protection_mute_unmute_message_to_RFU(id, 1), 0);
    EXPECT_NE(COM_LinkStatus(LINK_RFU_CO), 0);
    MATE_IDU_set_mode_undecided(0);
    EXPECT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    EXPECT_EQ(odu().cmd("cl").find("mute"), std::string::npos);
}

TEST_F(RfuLink, CableAndReceiveLevelAlarms)
{
    start_ready();
    // The IF cable: bit 2 of aux register 8 reports a short, bit 1 an open cable.
    struct Case {
        uint8_t reg;
        int shorted, open;
    } const cases[] = {{0x06, 1, 0}, {0x02, 0, 1}, {0x00, 0, 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(fpgaWrite8(FPGA_DEV_ID_AUX, 0, 8, c.reg), 0);
        EXPECT_TRUE(test_wait_for([&] { return alarm("cable-short") == c.shorted && alarm("cable-open") == c.open; }))
            << int(c.reg);
    }

    // The trap: a level below nominal - margin raises the alarm, one at or above clears it.
    ASSERT_EQ(DM_IntSetByName(id, "en-alarm-gen-on-rsl-degrade", 0, RFU_ENABLE, DO_DEF), 0);
    odu().ok("set 219 -150");
    EXPECT_TRUE(test_wait_for([&] { return alarm("rsl-lower-than-user-defined-thr") == 1; }, 20000));
    odu().ok("set 219 -60");
    EXPECT_TRUE(test_wait_for([&] { return alarm("rsl-lower-than-user-defined-thr") == 0; }, 20000));
}

// The transmit limits of one reply give "tx-freq" its window; an out-of-window frequency goes
// to the window's top only while the unit is connected.
TEST_F(RfuLink, TheTransmitWindowMovesTheFrequencyOnlyWhileConnected)
{
    MATE_IDU_set_mode_undecided(1);  // the link stays down; the status is set by hand
    start();
    const struct Case {
        uint32_t status;
        uint32_t tx_freq;
    } cases[] = {{COMMUNICATION_STATUS_DISCONNECTED, 11000000}, {COMMUNICATION_STATUS_CONNECTED, 10986000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(DM_IntSetByName(id, "occupied-bw-command", 0, 28000, DO_DEF), 0);
        ASSERT_EQ(reply({{238, 1000000}, {239, 1200000}}), 0);
        ASSERT_EQ(DM_IntSetByName(id, "tx-freq", 0, 11000000, DO_DEF), 0);
        ASSERT_EQ(DM_IntSetByName(id, "communication-status", 0, c.status, DO_DEF), 0);
        ASSERT_EQ(reply({{238, 1000000}, {239, 1100000}}), 0);
        uint32_t low = 0, high = 0;
        ASSERT_EQ(DM_GetParamMinMaxByName(id, "tx-freq", &low, &high, nullptr), 0);
        EXPECT_EQ(low, 10014000u);
        EXPECT_EQ(high, 10986000u);
        EXPECT_EQ(get("tx-freq"), c.tx_freq);
        // The receive window follows the same limits (not a Tobrin unit).
        ASSERT_EQ(DM_GetParamMinMaxByName(id, "rx-freq", &low, &high, nullptr), 0);
        EXPECT_EQ(high, 10986000u);
    }
    MATE_IDU_set_mode_undecided(0);
}

// The active master of a 2+2 pair with an XPIC script copies a user's frequency to its mate
// first; with the mate's remote link down the set is refused as a whole.
int protected_pair_build(uint32_t arg)
{
    if (radio_stand_in_build(arg) != 0 || test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 4}, {"protection-mode", 0}}) <= 0 ||
        test_stand_in("mrmc", "/radio", 0, {{"script-type", 2}}) <= 0)
        return -1;
    return 0;
}

TEST_F(RfuLink, AFrequencyTheMateCannotTakeIsRefused)
{
    start("corvane", "0.05", protected_pair_build);
    ASSERT_TRUE(test_wait_for([&] { return GLOBAL_IsEntityReady(id) == 1; }));
    uint32_t before = get("tx-freq");
    struct Case {
        int source;
        int result;
        int dm_errno;
    } const cases[] = {{SRC_CLI, -1, 9601}, {SRC_WEB, -1, 9601}, {SRC_COMPUTE, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        DM_SetSource(c.source);
        DM_ErrnoGet();
        EXPECT_EQ(DM_IntSetByName(id, "tx-freq", 0, 37100000, DO_DEF), c.result);
        EXPECT_EQ(DM_ErrnoGet(), c.dm_errno);
        EXPECT_EQ(get("tx-freq"), c.result == 0 ? 37100000u : before);
    }
    DM_SetSource(SRC_NONE);
}

// The main unit of a shelf copies its debug port setting to the other units it reaches:
// slot 3 is a unit started with sim/unit, slot 4 a unit that refuses every set.
int shelf_main_build(uint32_t arg)
{
    if (radio_stand_in_build(arg) != 0 ||
        DM_CreateEntity("rm-shelf", "remote units' parent", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        RM_Create("remote-vrex") != 0)
        return -1;
    int shelf = DM_CreateInstance("rm-shelf", DM_ROOT_ID, 0);
    return shelf > 0 && RM_Init(ENTITY_ID(shelf)) == 0 ? 0 : -1;
}

// Loopback addresses no other test program uses at the same time.
std::string loopback_address(int offset)
{
    unsigned pid = unsigned(getpid());
    return "127." + std::to_string(100 + offset + ((pid >> 16) & 31)) + "." + std::to_string((pid >> 8) & 255) +
           "." + std::to_string(pid & 255);
}

TEST_F(RfuLink, TheShelfsMainUnitCopiesTheDebugPortSetting)
{
    IDC_BOARD_set_identity_for_tests(1, 1, 1);
    TestUnit other("rfu-slot3");
    ASSERT_EQ(other.up(), 0);
    std::string slot3 = loopback_address(0), slot4 = loopback_address(64), out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "farlinkd", other.root, slot3, "127.0.0.1"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0)
        << out;
    FakeRemoteUnit refusing;
    ASSERT_EQ(refusing.listen(slot4), 0) << slot4;
    refusing.refuse(true, 9);

    start("corvane", "1", shelf_main_build);  // remote keep-alives at their real pace
    ASSERT_TRUE(test_wait_for([&] { return GLOBAL_IsEntityReady(id) == 1; }));
    ASSERT_EQ(RM_BindName(3, slot3.c_str(), "3", "slot 3"), 0);
    ASSERT_EQ(RM_BindName(4, slot4.c_str(), "4", "slot 4"), 0);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(3) == 1 && RM_IsConnected(4) == 1; }));

    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_IntSetByName(id, "rfu-debug-port-admin", 0, RFU_ENABLE, DO_DEF), 0);
    UnitParams params;
    ASSERT_TRUE(params.connect(other));
    EXPECT_TRUE(params.becomes("/radio/rfu/rfu-debug-port-admin", "enable"));
    EXPECT_TRUE(test_wait_for([&] {
        return test_unit_log_since(mark).find("RFU: the debug port admin enable was not set on slot 4") !=
               std::string::npos;
    }));
    EXPECT_NE(test_unit_log_since(mark).find("RFU: the debug port was enabled on slot 3"), std::string::npos);
    EXPECT_EQ(get("rfu-debug-port-admin"), RFU_ENABLE);
    // Once ready, the value it already has is refused.
    EXPECT_EQ(DM_IntSetByName(id, "rfu-debug-port-admin", 0, RFU_ENABLE, DO_DEF), -1);
    RM_SetAdmin(3, REMOTE_ADMIN_DOWN);
    RM_SetAdmin(4, REMOTE_ADMIN_DOWN);
}

// A standby unit whose radio features are off neither counts the ATPC countdown nor offers
// the cancel command; the active unit does both.
int one_plus_one_build(uint32_t arg)
{
    if (radio_stand_in_build(arg) != 0 || test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 2}, {"protection-mode", 0}}) <= 0)
        return -1;
    return 0;
}

TEST_F(RfuLink, AStandbyUnitHoldsTheAtpcOverrideBack)
{
    start("corvane", "0.05", one_plus_one_build);
    ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    odu().ok("set 218 15");  // the unit transmits at its maximum level
    ASSERT_EQ(DM_IntSetByName(id, "atpc-admin", 0, RFU_ENABLE, DO_DEF), 0);
    ASSERT_EQ(DM_IntSetByName(id, "atpc-timeout", 0, 600, DO_DEF), 0);
    auto cancel_errno = [&] {
        DM_ErrnoGet();
        int was = DM_SetPrivilege(OPERATOR_LVL);  // as an operator runs it
        EXPECT_EQ(CMD_ExecCommand(id, "atpc-timer-override-cancel", "atpc-timer-override-cancel"), -1);
        DM_SetPrivilege(was);
        return DM_ErrnoGet();
    };
    const struct Case {
        uint32_t mode;
        bool counts;
    } cases[] = {{MATE_IDU_MODE_STANDBY, false}, {MATE_IDU_MODE_ACTIVE, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(DM_IntSet("/platform/mate-idu/protection-mode", c.mode, DO_DEF), 0);
        if (c.counts) {
            EXPECT_TRUE(test_wait_for([&] { return get("atpc-timer-counter") > 0; }));
            EXPECT_TRUE(test_wait_for([&] { return cancel_errno() == 4500; }));  // offered, nothing to cancel
        } else {
            EXPECT_TRUE(test_wait_for([&] { return cancel_errno() != 4500; }));
            DM_Delay(3000);
            EXPECT_EQ(get("atpc-timer-counter"), 0u);
        }
    }
}

}  // namespace
