// The Ethernet sub-system started as the traffic manager's Init starts it (its mutexes, then
// ESS_init), on an engine of the test's own: the radio module over a real inventory (an R3+
// board, sub-type 5, unless a test says otherwise), stand-ins for header compression's
// parameters and the far-end unit, and a listener of the compression mode. The simulated
// board's ESS registers and its cycle log show what the ESS wrote, in order.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "Enhanced_HC/Enhanced_HC.h"
#include "Inventory/Inventory.h"
#include "Radio/Radio.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/board_files.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const TM = "/dev/tm_p";
constexpr unsigned ESS_PAGE = 3;
constexpr uint16_t ACTION = 88;
constexpr uint32_t LISTENER_COOKIE = 99;

// The compression modes the listener heard, in order (kept for the process: engine threads
// may still deliver while statics are destroyed).
std::mutex &heard_m = *new std::mutex;
std::vector<uint32_t> &heard = *new std::vector<uint32_t>;

size_t heard_count()
{
    std::lock_guard<std::mutex> g(heard_m);
    return heard.size();
}

int listener_init(ENTITY_ID id) { return DM_SubscribeParamSet(id, "radio", "compression-mode", LISTENER_COOKIE); }

int listener_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    if (type != NOTIFY_SET || cookie != LISTENER_COOKIE || set == nullptr || set->len < 4)
        return OK;
    uint32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    std::lock_guard<std::mutex> g(heard_m);
    heard.push_back(value);
    return OK;
}

// As the tree builder does it: the inventory is read before the radio's type is made, which
// takes the ESS's rows on an R3+ board.
int build(uint32_t)
{
    if (INVENTORY_create_entity() != OK)
        return ERROR;
    int platform = test_stand_in("platform", "", 0, {});
    if (platform <= 0)
        return ERROR;
    int inventory = INVENTORY_create_instance(ENTITY_ID(platform));
    if (inventory == ERROR || DM_EntityInit(ENTITY_ID(inventory)) != OK)
        return ERROR;
    if (RADIO_create_entity() == ERROR ||
        MK_CreateType({"ess-listener", "Listens to the compression mode", listener_init, nullptr, nullptr,
                       listener_notify},
                      {}) != OK)
        return ERROR;
    int radio = RADIO_create_instance(DM_ROOT_ID);
    if (radio == ERROR || ENHANCED_HC_create_entity() != OK || ENHANCED_HC_create_instance(ENTITY_ID(radio)) == ERROR ||
        test_stand_in("remote-idu", "/platform", 0,
                      {{"remote-communication", 0}, {"remote-compression-capability", 0},
                       {"remote-learning-table-size", 3}}) <= 0 ||
        DM_CreateInstance("ess-listener", DM_ROOT_ID, 0) == ERROR)
        return ERROR;
    return OK;
}

class Ess : public ::testing::Test {
protected:
    const std::string &root = unit_root();
    size_t log_mark = 0;

    // The board's inventory, then the engine; the ESS's window as the board's reset leaves it.
    void start(uint32_t sub_type = 5)
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        test_description_files();
        test_inventory_files({{"board-type", 7}, {"board-sub-type", sub_type}});
        unit_mkdirs(unit_path("/tmp"));
        for (FPGA_DEVICE *dev : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_ETHERNET, FPGA_DEV_ID_AUX, FPGA_DEV_ID_PROTECTION})
            ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(dev), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        DM_SetPrivilege(4);
        ASSERT_EQ(ESS_init_ess_mutexes(), 0);
        clear();
    }
    // From here on: the cycle log and the unit log.
    void clear()
    {
        ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
        log_mark = test_unit_log_mark();
    }
    std::string cycles() const { return test_read_file(root + HW_SIM_ESS_LOG); }
    std::vector<std::string> cycle_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(cycles());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    std::string log() const { return test_unit_log_since(log_mark); }
    uint32_t ess(uint32_t address) const
    {
        uint32_t v = 0;
        EXPECT_EQ(hw_sim_ess_get(root, address, &v), 0);
        return v;
    }
    void set_ess(uint32_t address, uint32_t value) const { ASSERT_EQ(hw_sim_ess_set(root, address, value), 0); }
    void hold(uint8_t reads) const { ASSERT_EQ(hw_sim_reg_hold(root, TM, ESS_PAGE, ACTION, reads), 0); }
    static int alarm(const char *name)
    {
        int state = -1;
        EXPECT_EQ(DM_AlarmGet((std::string("/radio/") + name).c_str(), &state), 0) << name;
        return state;
    }
    static uint32_t radio_int(const char *name)
    {
        uint32_t v = 0xFFFFFFFF;
        EXPECT_EQ(DM_IntGet((std::string("/radio/") + name).c_str(), &v, DO_DEF), 0) << name;
        return v;
    }
};

std::string w(uint32_t address, uint32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "W 0x%08X 0x%08X", address, value);
    return line;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// Every block in its order and with its values; the receive and transmit ports opened last;
// the active-register alarm an earlier failure raised cleared by the start's success.
TEST_F(Ess, AColdStartProgramsEveryBlockInItsOrder)
{
    start();
    // What the hardware held before: open ports, store-and-forward and debug mode, every
    // queue control bit, the whole receive register.
    set_ess(0x01500080, 0x0000010B);
    set_ess(0x0150008C, 0xFFFFFFFF);
    set_ess(0x01500094, 0x0000FFFF);
    set_ess(0x20000028, 0xFFFFFFFF);
    ASSERT_EQ(ESS_set_active_reg_status_alarm(1, "active reg didn't clear"), 0) << log();
    clear();
    ASSERT_EQ(ESS_init(), 0) << log();

    const struct {
        uint32_t address, value;
        const char *what;
    } registers[] = {
        {0x01500080, 0x00000037, "GMAC control: NPA header, forced HC and DC, both ports open"},
        {0x0150008C, 0xFF2FFFFF, "GMAC receive: NPA header length 5"},
        {0x01500094, 0x0000FC00, "default system header: HC, DC and length cleared"},
        {0x01500028, 0x00000660, "GMAC_RX_MAXLEN"},
        {0x015000A8, 0x00003097, "GMAC_TX_FIFOTHRESH"},
        {0x0150002C, 0x000004A0, "MAC_CONTROL"},
        {0x01500044, 0x00000000, "MAC_SRC_ADDR_LO"},
        {0x01500048, 0x01500000, "MAC_SRC_ADDR_HI"},
        {0x20000028, 0x404083D0, "queue control: chunk lengths 0x40, bits 15 and 4 kept, ports 6..9 open"},
        {0x20000030, 0x00003FFF, "CoS 0..6 to queue 3, CoS 7 to queue 0"},
        {0x01300004, 0x00002040, "HC_CONTROL0"},
        {0x01300008, 0xF325100C, "HC_CONTROL1: refresh 64, aging 300 as 37, layer 2"},
        {0x0130001C, 0x00000008, "aging timers: divider 8, external pulse, pulse bit clear"},
        {0x01300018, 0x00000007, "every HC table flushed"},
        {0x01380020, 0x000003FF, "FT2KB transmit entry 4"},
        {0x01380024, 0x3FFFFFCF, "FT2KB transmit entry 4"},
        {0x01380050, 0x00000000, "FT2KB transmit entry 10"},
        {0x01380054, 0x00FFF3C3, "FT2KB transmit entry 10"},
        {0x01381050, 0x00000000, "FT2KB receive entry 10"},
        {0x01381054, 0x00FFF3C3, "FT2KB receive entry 10"},
        {0x013810F4, 0x00000000, "FT2KB receive entry 15"},
        {0x015000A0, 0x20020000, "GMAC cut-through address"},
        {0x2000006C, 0x00000152, "queue cut-through destination"},
        {0x015000A4, 0x20010000, "GMAC sync address"},
        {0x20000068, 0x00000151, "queue sync destination"},
    };
    for (const auto &r : registers)
        EXPECT_EQ(ess(r.address), r.value) << r.what;

    std::vector<std::string> lines = cycle_lines();
    EXPECT_GT(lines.size(), 300u);
    // The flow-type memory: 256 writes, flow type 0 to 255 in order.
    std::vector<std::string> ft, expected_ft;
    for (const std::string &l : lines)
        if (l.rfind("W 0x01500090 ", 0) == 0)
            ft.push_back(l);
    for (uint32_t n = 0; n < 256; n++)
        expected_ft.push_back(w(0x01500090, 0x80080000 | n));
    EXPECT_EQ(ft, expected_ft);
    // The transmit table before the receive table; the sync pair after the cut-through pair.
    auto at = [&](const std::string &line) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == line)
                return i;
        return lines.size();
    };
    EXPECT_LT(at(w(0x01380054, 0x00FFF3C3)), at(w(0x01381054, 0x00FFF3C3)));
    EXPECT_LT(at(w(0x2000006C, 0x152)), at(w(0x015000A4, 0x20010000)));
    EXPECT_LT(at(w(0x015000A4, 0x20010000)), at(w(0x20000068, 0x151)));
    // The ports are the last writes: the GMAC's, then the queues'.
    std::vector<std::string> writes;
    for (const std::string &l : lines)
        if (l[0] == 'W')
            writes.push_back(l);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], w(0x01500080, 0x37));
    EXPECT_EQ(writes.back(), w(0x20000028, 0x404083D0));

    EXPECT_EQ(alarm("ess-active-reg-status-alarm"), 0);
    EXPECT_EQ(ESS_get_hc_aging_pulse_flag(), 1);
    EXPECT_EQ(ess::state.system_ready.load(), 1);
    EXPECT_EQ(ess::state.cut_through_ready.load(), 1);
    // The compression mode was applied to itself: its subscribers heard it.
    EXPECT_TRUE(test_wait_for([] { return heard_count() >= 1; }));
}

// A window whose action never ends: the start stops at its first block with the alarm raised
// and the ready flags down, so that later changes of the pause source wait for a start.
TEST_F(Ess, AHeldWindowStopsTheColdStartAtTheGmac)
{
    start();
    hold(HW_SIM_HOLD_FOREVER);
    EXPECT_EQ(ESS_init(), -1);
    std::string l = log();
    for (const char *line : {"ERROR - ESS_Initiate_GMAC_CONTROL_reg() at line",
                             "ESS_Initiate_GMAC() - ERROR: ESS_Initiate_GMAC_CONTROL_reg Failed",
                             "ESS_init_cold_reset() - ERROR: ESS_Initiate_GMAC Failed",
                             "ESS_init() - ERROR: ESS_init_cold_reset Failed"})
        EXPECT_TRUE(has(l, line)) << line << "\n" << l;
    EXPECT_TRUE(has(l, "ESS-ACTION-REGISTER FAILED TO CLEAR")) << l;
    EXPECT_EQ(alarm("ess-active-reg-status-alarm"), 1);
    EXPECT_EQ(ESS_get_hc_aging_pulse_flag(), 0);
    EXPECT_EQ(ess::state.system_ready.load(), 0);
    EXPECT_EQ(ess::state.cut_through_ready.load(), 0);

    hold(0);
    clear();
    EXPECT_EQ(ESS_set_gmac_pause_src(0), 0);
    EXPECT_EQ(cycles(), "");
}

// A far end that comes up with radio version 8 has no ESS: the version is stored and the
// compression mode applied again for its subscribers; version 9 and above are only stored.
TEST_F(Ess, AFarEndWithoutEssMakesTheCompressionModeHeardAgain)
{
    start();
    ASSERT_EQ(ESS_init(), 0) << log();
    ASSERT_TRUE(test_wait_for([] { return heard_count() >= 1; }));
    size_t before = heard_count();
    auto far_end = [&](uint8_t version, uint32_t communication) {
        ASSERT_EQ(hw_sim_reg_set(root, "/dev/fpga", 0, 189, version, 0xFF), 0);
        ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", communication, DO_DEF), 0);
    };
    far_end(8, 1);
    EXPECT_TRUE(test_wait_for([] { return radio_int("remote-radio-version") == 8; }));
    EXPECT_TRUE(test_wait_for([&] { return heard_count() == before + 1; }));
    EXPECT_EQ(ESS_Get_Remote_Radio_Version(), 8);

    // Down changes nothing; up with version 9 stores it alone. The far end's next start
    // with version 7 is heard once: had 9 made a notification, it would have come first.
    far_end(9, 0);
    far_end(9, 1);
    EXPECT_TRUE(test_wait_for([] { return radio_int("remote-radio-version") == 9; }));
    far_end(7, 0);
    far_end(7, 1);
    EXPECT_TRUE(test_wait_for([] { return radio_int("remote-radio-version") == 7; }));
    EXPECT_TRUE(test_wait_for([&] { return heard_count() >= before + 2; }));
    EXPECT_EQ(heard_count(), before + 2);
}

// Bad arguments and the queue depths: a refused request touches no register.
TEST_F(Ess, BadArgumentsTouchNoRegisterAndDepthsTakeTheirHalf)
{
    start();
    set_ess(0x20000030, 0x00001234);
    clear();
    EXPECT_EQ(ESS_HW_map_cos_to_ess_queue(8, 1), -1);
    EXPECT_EQ(ess(0x20000030), 0x00001234u);
    EXPECT_EQ(ESS_set_GMAC_rx_port_status(4), -1);
    EXPECT_TRUE(has(log(), "ESS_set_GMAC_rx_port_status(): ERROR at line")) << log();
    EXPECT_TRUE(has(log(), "case of port_mode = 4 not handled")) << log();
    uint32_t depth = 77;
    EXPECT_EQ(ESS_read_queue_depth(5, &depth), 0);
    EXPECT_EQ(depth, 77u);
    EXPECT_EQ(HW_API_ESS_special_ft_statistics_set(256), -1);
    EXPECT_EQ(cycles(), "");

    // A CoS takes its two bits alone; the monitored flow type its byte.
    EXPECT_EQ(ESS_HW_map_cos_to_ess_queue(2, 1), 0);
    EXPECT_EQ(ess(0x20000030), 0x00001214u);
    set_ess(0x01300004, 0xFFFFFFFF);
    EXPECT_EQ(HW_API_ESS_special_ft_statistics_set(0x5A), 0);
    EXPECT_EQ(ess(0x01300004), 0xFF5AFFFFu);

    // Queue 0 and 1 share one register, 2 and 3 the other: the even queue in the low half,
    // each read between the debug latch and its release.
    set_ess(0x20000238, 0x00220011);
    set_ess(0x2000023C, 0x00440033);
    for (uint32_t q = 0; q < 4; q++) {
        EXPECT_EQ(ESS_read_queue_depth(q, &depth), 0);
        EXPECT_EQ(depth, 0x11 * (q + 1)) << q;
    }
    clear();
    EXPECT_EQ(ESS_read_queue_depth(1, &depth), 0);
    EXPECT_EQ(cycles(), w(0x20000094, 1) + "\nR 0x20000238 0x00220011\n" + w(0x20000094, 0) + "\n");
}

// What the radio instance's notifications do, by cookie: some need nothing done, unknown
// cookies and kinds fail with their line.
TEST_F(Ess, NotificationsWithoutWorkSucceedAndUnknownOnesFail)
{
    start();
    ENTITY_ID radio = ESS_Get_Radio_Entity_ID();
    ASSERT_NE(radio, 0u);
    uint32_t value = 2;
    DM_NotifySet set = {0, 0, sizeof value, &value};
    for (uint32_t cookie : {8u, 9u, 11u, 17u})
        EXPECT_EQ(ESS_notifications(radio, 0, "admin", 0, cookie, NOTIFY_SET, &set), 0) << cookie;
    for (uint32_t cookie : {0u, 1u, 18u}) {
        EXPECT_EQ(ESS_notifications(radio, 0, "admin", 0, cookie, NOTIFY_SET, &set), -1) << cookie;
        EXPECT_TRUE(has(log(), "ESS_SET_notifications_handler() - ERROR: Cookie " + std::to_string(cookie) +
                                   " Not Handled"))
            << log();
    }
    EXPECT_EQ(ESS_notifications(radio, 0, "admin", 0, 8, NOTIFY_SET, nullptr), -1);
    EXPECT_EQ(ESS_notifications(radio, 0, "admin", 0, 8, NOTIFY_COMM, &set), -1);
    EXPECT_TRUE(has(log(), "ESS_notifications() - ERROR: Case 5 Not Handled")) << log();
    EXPECT_EQ(cycles(), "");
}

// Starts that do nothing, or fail before any register: a warm start until its procedure
// exists, a radio interface disabled at start.
TEST_F(Ess, AWarmStartFailsAndADisabledRadioStartsNothing)
{
    start();
    ASSERT_EQ(DM_IntSet("/radio/radio-if-interface", 3, DO_MEM), 0);
    EXPECT_EQ(ESS_init(), 0);
    ASSERT_EQ(DM_IntSet("/radio/radio-if-interface", 2, DO_MEM), 0);
    DM_SetWarmStart(1);
    EXPECT_EQ(ESS_init(), -1);
    EXPECT_TRUE(has(log(), "ESS_init() - ERROR: ESS_init_warm_reset Failed")) << log();
    EXPECT_EQ(cycles(), "");
}

// A board without the ESS (sub-type 1): the radio has none of its rows, and its start says so.
TEST_F(Ess, ABoardWithoutEssHasNoExtension)
{
    start(1);
    EXPECT_EQ(ESS_Is_Extension_Enabled(), 0);
    for (const char *name : {"compression-mode", "compression-capability", "compression-operational-state",
                             "learning-table-size", "remote-radio-version", "current-enhanced-compression-mode",
                             "ess-clearing-queue-0-in-process", "ess-mismatch-alarm", "ess-active-reg-status-alarm"}) {
        int size = 0;
        EXPECT_NE(DM_GetParamSizeByName(ESS_Get_Radio_Entity_ID(), name, &size), 0) << name;
    }
    EXPECT_NE(CMD_IsCommand(ESS_Get_Radio_Entity_ID(), "clear-hc-counters"), 0);
    EXPECT_EQ(ESS_init(), 0);
    EXPECT_TRUE(has(log(), "ESS_Init not called: ESS Features are only supported on R3 boards and higher")) << log();
    EXPECT_EQ(cycles(), "");
}
