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
#include "support/idc_identity_stand_in.h"
#include "support/mate_mode_stand_in.h"
#include "support/radio_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/rm_peer.h"
#include "support/unit_params.h"
#include "engine/param_pm.h"
#include "engine/persist.h"
#include "util/bytes.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using comm_test::SimLink;

// A protected unit whose protection module has not decided the mode yet.
int undecided_build(uint32_t arg)
{
    mate_mode_stand_in_install();
    return radio_stand_in_build(arg) == 0 && mate_mode_stand_in_build() == 0 ? 0 : -1;
}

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
    // A message the line held back may reach the unit just before the next one, and on a
    // loaded machine several may arrive together after a stall: only the whole push is
    // measured, with room for a late first message.
    EXPECT_GE(items[pushed - 1].ms - items[0].ms, int64_t(100 * (pushed - 1) / 2));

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
    // Each read gives the frames that came since the last, its last line without its line
    // feed: the four may come over several reads.
    std::string cl;
    ASSERT_TRUE(test_wait_for([&] {
        std::string more = odu().cmd("cl");
        if (!more.empty())
            cl += more + "\n";
        return std::count(cl.begin(), cl.end(), '\n') >= 4;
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
    // (The link's restart raises the alarm after it set the status.)
    EXPECT_TRUE(test_wait_for([&] { return alarm("communication-failure") == 1; }, 20000));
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
    start("corvane", "0.05", undecided_build);
    DM_Delay(5000);  // five engine seconds
    EXPECT_EQ(RFU_COMM_get_state(), RFU_COMM_STATE_INIT);
    EXPECT_EQ(alarm("communication-failure"), 0);
    EXPECT_EQ(RFU_COMM_send_protection_mute_unmute_message_to_RFU(id, 1), 0);
    EXPECT_NE(COM_LinkStatus(LINK_RFU_CO), 0);
    mate_mode_stand_in_decide();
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
    start("corvane", "0.05", undecided_build);  // the link stays down; the status is set by hand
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
}

// Only the master slot of an active 2+2 pair with an XPIC script copies a user's frequency to
// its mate first (a real pair shows the copy and its refusal: XpicPair). A unit of such a pair
// that is not the master (here: no mate module to make it one) takes the set itself, whoever
// asks, though the mate's remote link is down.
int protected_pair_build(uint32_t arg)
{
    if (radio_stand_in_build(arg) != 0 || test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 4}, {"protection-mode", 0}}) <= 0 ||
        test_stand_in("mrmc", "/radio", 0, {{"script-type", 2}}) <= 0)
        return -1;
    return 0;
}

TEST_F(RfuLink, AUnitNotTheMasterTakesAUsersFrequencyItself)
{
    start("corvane", "0.05", protected_pair_build);
    ASSERT_TRUE(test_wait_for([&] { return GLOBAL_IsEntityReady(id) == 1; }));
    uint32_t before = get("tx-freq");
    struct Case {
        int source;
        uint32_t freq;
    } const cases[] = {{SRC_CLI, 37100000}, {SRC_WEB, before}, {SRC_COMPUTE, 37100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        DM_SetSource(c.source);
        DM_ErrnoGet();
        EXPECT_EQ(DM_IntSetByName(id, "tx-freq", 0, c.freq, DO_DEF), 0);
        EXPECT_EQ(DM_ErrnoGet(), 0);
        EXPECT_EQ(get("tx-freq"), c.freq);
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
    // This unit, slot 3's and slot 4's stand-in share a network of their own, as a shelf's do.
    ASSERT_EQ(test_own_network(), 0);
    idc_identity_stand_in_set(1, 1, 1);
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

// ---------------------------------------------------------------------------------------
// Alarms

// A raised communication failure clears the unit's alarms and keeps them down: the decoder's
// raise succeeds without effect. Until the unit is configured nothing is decoded at all.
TEST_F(RfuLink, ACommunicationFailureMasksTheUnitsAlarms)
{
    start_ready();
    ASSERT_EQ(RFU_ALARM_process_rx_alarm(id, 47), 0);
    ASSERT_EQ(alarm("hardware-failure-1"), 1);
    ASSERT_EQ(DM_AlarmSetByName(id, "communication-failure", 0, ALARM_RAISE), 0);
    EXPECT_EQ(alarm("hardware-failure-1"), 0);
    EXPECT_EQ(RFU_ALARM_process_rx_alarm(id, 47), 0);
    EXPECT_EQ(alarm("hardware-failure-1"), 0);
    ASSERT_EQ(DM_AlarmSetByName(id, "communication-failure", 0, ALARM_CLEAR), 0);
    EXPECT_EQ(RFU_ALARM_process_rx_alarm(id, 47), 0);
    EXPECT_EQ(alarm("hardware-failure-1"), 1);
}

TEST_F(RfuLink, NothingIsDecodedBeforeTheUnitIsConfigured)
{
    start("corvane", "0.05", undecided_build);
    EXPECT_EQ(RFU_ALARM_process_rx_alarm(id, 47), 0);
    EXPECT_EQ(RFU_ALARM_process_rx_alarm(id, 999), 0);
    EXPECT_EQ(DM_IntSetByName(id, "alarm-status", 0, 0x00020000, DO_DEF), 0);
    EXPECT_EQ(alarm("hardware-failure-1"), 0);
    EXPECT_EQ(alarm("tx-level-out-of-range"), 0);
}

// The three status words, family by family: each set bit raises its alarm and each clear bit
// of a non-zero word clears it, for the alarms the family has; a word of 0 changes nothing.
class RfuWords : public RfuLink, public ::testing::WithParamInterface<const char *> {};

TEST_P(RfuWords, StatusWordsSetTheFamilysAlarms)
{
    const std::string family = GetParam();
    // Every step needs the link to the outdoor unit up: a word is ignored while it
    // reconnects, and its loss raises the communication failure, which clears the alarms.
    // At 0.05 its timers are 20 times shorter and a loaded machine drops it; 0.5 gives ten
    // times the slack (and costs no time: the steps wait for nothing).
    start_ready(GetParam(), "0.5");
    struct Step {
        const char *families;
        const char *ids;  // alarm identifiers applied first
        const char *word;
        uint32_t value;
        const char *alarm;
        int state;
    } const steps[] = {
        {"corvane wend tobrin-sp", "", "alarm-status", 0x00020000, "tx-level-out-of-range", 1},
        {"corvane wend tobrin-sp", "", "alarm-status", 0, "tx-level-out-of-range", 1},
        {"corvane wend tobrin-sp", "", "alarm-status", 0x00000001, "tx-level-out-of-range", 0},
        // Word 1 of a Wend unit holds eight more alarms: all cleared by a word of bit 17 alone.
        {"wend", "12 13 14 17 21 24 26 28", "alarm-status", 0x00020000, "synthesizer-1-unlocked", 0},
        {"wend", "", "alarm-status", 0, "synthesizer-3-unlocked", 0},
        {"wend", "", "alarm-status", 0, "rx-level-out-of-range", 0},
        {"wend", "", "alarm-status", 0, "extreme-temp-cond", 0},
        {"wend", "", "alarm-status", 0, "power-failure-6v-sw", 0},
        {"wend", "", "alarm-status", 0, "power-failure-24v", 0},
        {"wend", "", "alarm-status", 0, "power-failure-vd", 0},
        {"wend", "", "alarm-status", 0x00100000, "synthesizer-1-unlocked", 1},
        // Corvane: 51 raises the temperature alarm, 52 clears the PA's, word 2 clears the first.
        {"corvane", "53 51", "alarm-status2", 0, "extreme-temp-cond", 1},
        {"corvane", "52", "alarm-status2", 0, "pa-extreme-temp-cond", 0},
        {"corvane", "", "alarm-status2", 0x00000080, "extreme-temp-cond", 0},
        {"corvane", "", "alarm-status2", 0x00000080, "delay-calibration-failure-1", 1},
        {"corvane", "", "alarm-status2", 0x40000000, "power-failure-12v", 1},
        {"corvane", "", "alarm-status2", 0x00000002, "fan-failure", 0},
        // Tobrin: synthesizers 1 and 3 together make one alarm, up while either is unlocked.
        {"tobrin-sp", "", "alarm-status", 0x00100000, "synthesizer-unlocked", 1},
        {"tobrin-sp", "", "alarm-status", 0x00040000, "synthesizer-unlocked", 1},
        {"tobrin-sp", "", "alarm-status", 0x00020000, "synthesizer-unlocked", 0},
        {"tobrin-sp", "", "alarm-status", 0x00100000, "synthesizer-1-unlocked", 0},
        {"tobrin-sp", "", "alarm-status2", 0x00000002, "fan-failure", 1},
        {"tobrin-sp", "", "alarm-status3", 0x80000000, "rfu-power-supply-failure", 1},
        {"tobrin-sp", "", "alarm-status3", 0x20000000, "rfu-power-supply-failure", 0},
        {"tobrin-sp", "", "alarm-status3", 0x20000000, "power-decreased-due-to-pa-temperature", 1},
    };
    for (const Step &s : steps) {
        if ((" " + std::string(s.families) + " ").find(" " + family + " ") == std::string::npos)
            continue;
        SCOPED_TRACE(std::string(s.word) + " " + std::to_string(s.value) + " " + s.alarm);
        std::istringstream ids(s.ids);
        int n = 0;
        while (ids >> n)
            ASSERT_EQ(RFU_ALARM_process_rx_alarm(id, n), 0) << n;
        ASSERT_EQ(DM_IntSetByName(id, s.word, 0, s.value, DO_DEF), 0);
        EXPECT_EQ(alarm(s.alarm), s.state) << "communication-failure " << alarm("communication-failure");
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RfuWords, ::testing::Values("corvane", "wend", "tobrin-sp"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name = i.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// "tx-mute" follows "mute-tx", except on a standby unit whose radio features are off; the
// protection's mute sets "mute-tx" only while protection is enabled.
TEST_F(RfuLink, TheTransmitMuteAlarmAndTheProtectionMute)
{
    start("corvane", "0.05", one_plus_one_build);
    ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    ASSERT_EQ(PLATFORM_is_radio_features_enabled(), 0);
    const struct Step {
        const char *path;
        uint32_t value;
        uint32_t mute_tx;
        int alarm;
    } steps[] = {
        {"/radio/rfu/mute-tx", RFU_DISABLE, RFU_DISABLE, 0},
        {"/radio/rfu/protection-mute-transmitter", RFU_ENABLE, RFU_ENABLE, 1},
        {"/platform/mate-idu/protection-mode", MATE_IDU_MODE_STANDBY, RFU_ENABLE, 0},
        {"/platform/mate-idu/protection-mode", MATE_IDU_MODE_ACTIVE, RFU_ENABLE, 1},
        {"/radio/rfu/protection-mute-transmitter", RFU_DISABLE, RFU_DISABLE, 0},
        {"/platform/mate-idu/protection-admin", MATE_IDU_PROT_DISABLE, RFU_DISABLE, 0},
        {"/radio/rfu/protection-mute-transmitter", RFU_ENABLE, RFU_DISABLE, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.path) + " " + std::to_string(s.value));
        ASSERT_EQ(DM_IntSet(s.path, s.value, DO_DEF), 0);
        EXPECT_TRUE(becomes("mute-tx", s.mute_tx));
        EXPECT_TRUE(test_wait_for([&] { return alarm("tx-mute") == s.alarm; }));
    }
}

// ---------------------------------------------------------------------------------------
// Commands

// A Tobrin unit makes its loopbacks itself: the commands go to the unit, and while the RF
// loopback is on "rx-freq" shows the transmit frequency.
TEST_F(RfuLink, TheLoopbacksOfATobrinUnit)
{
    start_ready("tobrin-sp");
    uint32_t rx = get("rx-freq"), tx = get("tx-freq");
    ASSERT_NE(rx, tx);
    sets();
    struct Step {
        const char *name;
        uint32_t value;
        int rfu_id;
        int active;
        uint32_t rx_freq;
    } const steps[] = {
        {"rfu-rf-loopback", RFU_ON, 470, 1, tx},
        {"rfu-rf-loopback", RFU_OFF, 470, 0, rx},
        {"rfu-if-loopback", RFU_ON, 471, 1, rx},
        {"rfu-if-loopback", RFU_OFF, 471, 0, rx},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.value));
        // The set waits for the unit's answer: a loaded machine may miss its time once.
        ASSERT_TRUE(test_wait_for([&] { return DM_IntSetByName(id, s.name, 0, s.value, DO_DEF) == 0; }));
        EXPECT_EQ(alarm("rfu-loopback-active"), s.active);
        EXPECT_EQ(get("rx-freq"), s.rx_freq);
        EXPECT_TRUE(test_wait_for([&] {
            for (const Item &i : sets())
                if (i.id == s.rfu_id && i.value == int64_t(s.value))
                    return true;
            return false;
        }));
    }
}

TEST(RfuQam, TheUnitsCodesOfTheModemsConstellations)
{
    const struct {
        uint32_t qam, code;
    } cases[] = {{16, 2}, {32, 3}, {128, 4}, {256, 5}, {64, 6}, {4, 7}, {8, 7}, {512, 8}, {1024, 9}, {100, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(RFU_PARAM_qam_to_rfu_code(c.qam), c.code) << c.qam;
}

TEST_F(RfuLink, TheDebugModeResetsTheLargestTransmitVariance)
{
    start_ready();
    ASSERT_EQ(DM_IntSetByName(id, "tx-variance", 0, 7, DO_DEF), 0);
    ASSERT_EQ(DM_IntSetByName(id, "tx-variance", 0, 3, DO_DEF), 0);
    EXPECT_EQ(RFU_get_debugMaxTxVar(), 7u);
    ASSERT_EQ(DM_IntSetByName(id, "quillet-debug-mode", 0, RFU_ON, DO_DEF), 0);
    EXPECT_EQ(RFU_get_debugMaxTxVar(), 0u);
}

// The far-end unit's mirror, as its module will have it.
int far_end_build(uint32_t arg)
{
    if (DM_PersistInstall(DM_ROOT_ID) != 0 || radio_stand_in_build(arg) != 0 || test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("remote-idu", "/platform", 0,
                      {{"remote-communication", 1}, {"mate-remote-communication", 0}, {"remote-tx-freq", 0},
                       {"remote-rx-freq", 0}}) <= 0)
        return -1;
    return 0;
}

// A local-remote change sets the far end first and this unit one second later; it stands only
// when the radio link is back 40 seconds later, else the old frequency returns.
TEST_F(RfuLink, ALocalRemoteChangeStandsOnlyWhenTheFarEndComesBack)
{
    start("corvane", "0.05", far_end_build);
    ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "no record");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(DM_IntSetByName(id, "tx-freq", 0, 37100000, DO_DEF), 0);
    const struct Case {
        uint32_t freq;
        uint32_t far_end_at_40s;
        uint32_t stands;  // the frequency kept, in memory and in the file
    } cases[] = {{37200000, 1, 37200000}, {37300000, 0, 37200000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.freq);
        uint32_t before = get("tx-freq");
        ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", 1, DO_DEF), 0);
        uint32_t started = uint32_t(DM_GetTimeMs());
        ASSERT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, c.freq, DO_DEF), 0);
        uint32_t far = 0;
        ASSERT_EQ(DM_IntGet("/platform/remote-idu/remote-rx-freq", &far, DO_DEF), 0);
        EXPECT_EQ(far, c.freq);
        ASSERT_TRUE(becomes("tx-freq", c.freq));
        EXPECT_GE(DM_ElapsedMs(started), 1000u);
        // One change at a time, and no ordinary change meanwhile.
        EXPECT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, c.freq + 1000, DO_DEF), -1);
        EXPECT_EQ(DM_IntSetByName(id, "tx-freq", 0, c.freq + 1000, DO_DEF), -1);
        ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", c.far_end_at_40s, DO_DEF), 0);
        ASSERT_TRUE(test_wait_for([&] { return data->TX_FREQ_old == 0; }));
        EXPECT_GE(DM_ElapsedMs(started), 40000u);
        EXPECT_EQ(get("tx-freq"), c.stands);
        uint32_t stored = 0;
        EXPECT_TRUE(test_wait_for([&] { return DM_IntGetByName(id, "tx-freq", 0, &stored, DO_FILE) == 0 && stored == c.stands; }))
            << stored;
        EXPECT_EQ(c.stands == c.freq, before != c.stands);
    }

    // A far end that refuses the frequency leaves nothing pending.
    ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", 1, DO_DEF), 0);
    uint32_t low = 0, high = 37250000;
    ASSERT_EQ(DM_SetParamMinMax("/platform/remote-idu/remote-rx-freq", &low, &high), 0);
    EXPECT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, 37300000, DO_DEF), -1);
    EXPECT_EQ(data->TX_FREQ_old, 0u);
    EXPECT_EQ(data->tx_one_sec_timer, nullptr);
    EXPECT_EQ(data->tx_forty_sec_timer, nullptr);
    EXPECT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, 37240000, DO_DEF), 0);
    EXPECT_TRUE(becomes("tx-freq", 37240000));
    ASSERT_TRUE(test_wait_for([&] { return data->TX_FREQ_old == 0; }));
    // Without the far end's link a change is refused; a set to the frequency in use is taken.
    ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", 0, DO_DEF), 0);
    EXPECT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, 37200000, DO_DEF), -1);
    EXPECT_EQ(DM_IntSetByName(id, "tx-freq-local-remote", 0, 37240000, DO_DEF), 0);
}

// ---------------------------------------------------------------------------------------
// Performance monitoring

int pm_build(uint32_t arg)
{
    return radio_stand_in_build(arg) == 0 && DM_PM_Install(DM_ROOT_ID) == 0 ? 0 : -1;
}

int pm_undecided_build(uint32_t arg)
{
    mate_mode_stand_in_install();
    return pm_build(arg) == 0 && mate_mode_stand_in_build() == 0 ? 0 : -1;
}

class RfuPm : public RfuLink {
protected:
    // 15-minute intervals of 15 engine seconds (days of 1440).
    void start_pm(bool ready = true)
    {
        start("corvane", "0.05", ready ? pm_build : pm_undecided_build);
        ASSERT_EQ(DM_IntSetByName(DM_PMGetServiceId(), "debug-time-factor", 1, 60, DO_DEF), 0);
        if (ready) {
            ASSERT_TRUE(test_wait_for([] { return RFU_COMM_is_connection_ready() == 1; }, 30000));
        }
    }
    std::string pm(const char *name, int k)
    {
        std::string path = "/radio/rfu/" + std::string(name) + "[" + std::to_string(k) + "]";
        char t[256] = "";
        EXPECT_EQ(DM_GetParam(path.c_str(), sizeof t, t, DO_DEF), 0) << path;
        return t;
    }
    int closed(const char *name)
    {
        int n = -1;
        EXPECT_EQ(DM_PMGetIntervals(id, name, &n), 0);
        return n;
    }
    // Waits for the next close of the parameter; its closed interval's text.
    std::string next_close(const char *name, int ms = 30000)
    {
        int before = closed(name);
        if (!test_wait_for([&] { return closed(name) > before; }, ms))
            return "no close";
        return pm(name, 1);
    }
    // SET items of one id the unit received, until one with the value.
    bool unit_got(int rfu_id, int64_t value)
    {
        return test_wait_for([&] {
            for (const Item &i : sets())
                if (i.id == rfu_id && i.value == value)
                    return true;
            return false;
        });
    }
};

TEST_F(RfuPm, TheUnitsClosedFiguresCloseTheInterval)
{
    start_pm();
    ASSERT_NE(next_close("pm-15min-interval"), "no close");  // the interval the unit was not yet in
    // The unit's closed figures: levels in half dB, a count above the interval's 900 seconds.
    for (const char *line : {"set 806 -90", "set 807 -60", "set 813 10", "set 814 20", "set 808 5", "set 809 6",
                             "set 810 950"})
        odu().ok(line);
    sets();
    requests();
    EXPECT_EQ(next_close("pm-15min-interval"),
              "Min Rx:-45, Max Rx:-30, Min Tx:10, Max Tx:20, Tx Thresh1:5, Rx Thresh1:6, Rx Thresh2:900, integrity:V");
    EXPECT_TRUE(unit_got(408, 1));
    // The previous values were asked in two requests.
    bool asked = false;
    for (const std::string &r : requests())
        asked = asked || r.rfind("00010003032800000000", 0) == 0;
    EXPECT_TRUE(asked);
    // Without a second receiver the diversity and combined intervals close invalid.
    EXPECT_EQ(next_close("pm-15min-interval-diversity"), "-15,-99,0,0,(X)");
    EXPECT_EQ(next_close("pm-15min-interval-combined"), "-15,-99,0,0,(X)");
    // A clear of the whole main 15-minute history clears the unit's interval too.
    ASSERT_EQ(DM_PMClearByName(id, "pm-15min-interval"), 0);
    EXPECT_TRUE(unit_got(408, 0));
}

// The day's record: levels widen, counts add up to at most a day's seconds.
TEST_F(RfuPm, TheDayMergesItsQuarters)
{
    start_pm();
    for (const char *line : {"set 806 -90", "set 807 -60", "set 813 10", "set 814 20", "set 808 900", "set 809 900",
                             "set 810 900"})
        odu().ok(line);
    uint8_t day[28] = {};
    const int32_t fields[7] = {-40, -50, 12, 15, 86000, 85600, 86400};
    for (int i = 0; i < 7; i++)
        be_put32(day + 4 * i, uint32_t(fields[i]));
    // Set just after a quarter closed, so the next close merges into it.
    int before = closed("pm-15min-interval");
    ASSERT_TRUE(test_wait_for([&] { return closed("pm-15min-interval") > before; }, 30000));
    int days = closed("pm-24hour-interval");
    ASSERT_EQ(DM_PMSetByName(id, "pm-24hour-interval", day), 0);
    ASSERT_NE(next_close("pm-15min-interval"), "no close");
    // The day may have ended with that quarter: the merged record is then the closed one.
    std::string merged = pm("pm-24hour-interval", closed("pm-24hour-interval") > days ? 1 : 0);
    EXPECT_EQ(merged.substr(0, merged.find(", integrity")),
              "Min Rx:-45, Max Rx:-30, Min Tx:10, Max Tx:20, Tx Thresh1:86400, Rx Thresh1:86400, Rx Thresh2:86400");

    // A day without readings (the cleared figures) takes the quarter's ranges as they are, a
    // receive level above the cleared -15 included.
    for (const char *line : {"set 806 -20", "set 807 -10", "set 808 0", "set 809 0", "set 810 0"})
        odu().ok(line);
    const int32_t cleared[7] = {-15, -99, 34, -99, 0, 0, 0};
    for (int i = 0; i < 7; i++)
        be_put32(day + 4 * i, uint32_t(cleared[i]));
    before = closed("pm-15min-interval");
    ASSERT_TRUE(test_wait_for([&] { return closed("pm-15min-interval") > before; }, 30000));
    days = closed("pm-24hour-interval");
    ASSERT_EQ(DM_PMSetByName(id, "pm-24hour-interval", day), 0);
    ASSERT_NE(next_close("pm-15min-interval"), "no close");
    merged = pm("pm-24hour-interval", closed("pm-24hour-interval") > days ? 1 : 0);
    EXPECT_EQ(merged.substr(0, merged.find(", Tx Thresh1")), "Min Rx:-10, Max Rx:-5, Min Tx:10, Max Tx:20");
}

// Intervals of a unit that is not connected close invalid; an interval whose closed figures
// never came stays open until a later boundary's figures close it, once.
TEST_F(RfuPm, IntervalsWithoutTheUnitsFigures)
{
    start_pm(false);
    EXPECT_EQ(next_close("pm-15min-interval").back(), 'X');
    uint32_t idf = 0;
    ASSERT_EQ(DM_PMGetIDFByName(id, "pm-24hour-interval", 0, &idf), 0);
    EXPECT_EQ(idf, 1u);
}

TEST_F(RfuPm, AQuietUnitLeavesTheIntervalOpenUntilItAnswers)
{
    start_pm();
    ASSERT_NE(next_close("pm-15min-interval"), "no close");
    odu().ok("quiet on");
    sets();
    int before = closed("pm-15min-interval");
    ASSERT_TRUE(unit_got(408, 1));  // a boundary passed while the unit was quiet
    // Looked at while the unit is still quiet: once it answers, the close may come at once.
    EXPECT_EQ(closed("pm-15min-interval"), before);
    odu().ok("quiet off");
    ASSERT_TRUE(test_wait_for([&] { return closed("pm-15min-interval") > before; }, 30000));
    EXPECT_EQ(closed("pm-15min-interval"), before + 1);
    EXPECT_EQ(pm("pm-15min-interval", 1).back(), 'V');
    EXPECT_EQ(RFU_COMM_is_connection_ready(), 1);
}

}  // namespace
