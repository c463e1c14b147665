// The Ethernet sub-system started as the traffic manager's Init starts it (its mutexes, then
// ESS_init), on an engine of the test's own: the radio module over a real inventory (an R3+
// board, sub-type 5, unless a test says otherwise) with its header compression, stand-ins
// for the far-end unit, the mate unit and multi-radio, and a listener of the compression
// mode. The simulated board's ESS registers and its cycle log show what the ESS wrote, in
// order.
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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const TM = "/dev/tm_p";
constexpr unsigned ESS_PAGE = 3;
constexpr uint16_t ACTION = 88;
constexpr uint32_t LISTENER_COOKIE = 99, CURRENT_MODE_COOKIE = 98;

// The compression modes the listener heard, in order, and how often it heard the current
// enhanced compression mode (kept for the process: engine threads may still deliver while
// statics are destroyed).
std::mutex &heard_m = *new std::mutex;
std::vector<uint32_t> &heard = *new std::vector<uint32_t>;
std::atomic<int> &current_mode_heard = *new std::atomic<int>(0);

size_t heard_count()
{
    std::lock_guard<std::mutex> g(heard_m);
    return heard.size();
}

int listener_init(ENTITY_ID id)
{
    if (DM_SubscribeParamSet(id, "radio", "compression-mode", LISTENER_COOKIE) != OK)
        return ERROR;
    return MK_UnitHas("radio", "current-enhanced-compression-mode") == 1
               ? DM_SubscribeParamSet(id, "radio", "current-enhanced-compression-mode", CURRENT_MODE_COOKIE)
               : OK;
}

int listener_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    if (type != NOTIFY_SET || set == nullptr || set->len < 4)
        return OK;
    if (cookie == CURRENT_MODE_COOKIE)
        current_mode_heard++;
    if (cookie != LISTENER_COOKIE)
        return OK;
    uint32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    std::lock_guard<std::mutex> g(heard_m);
    heard.push_back(value);
    return OK;
}

// The traffic manager's Init as it starts the ESS (its mutexes first, ESS_init last), inside
// the engine's start before its engines run; what a test sets up comes just before.
std::function<void()> &before_ess = *new std::function<void()>;
std::atomic<int> ess_init_rc{-2};
// The cycles of the window from the start of ESS_init to its end: what the engine's own
// start does after the Inits (every stored value through its set hook) comes after.
std::string &init_cycles = *new std::string;

int tm_init(ENTITY_ID)
{
    if (!before_ess)
        return OK;
    before_ess();
    ess_init_rc = ESS_init_ess_mutexes() == OK ? ESS_init() : -3;
    init_cycles = test_read_file(unit_root() + HW_SIM_ESS_LOG);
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
                      {}) != OK ||
        MK_CreateType({"tm-stand-in", "Starts the ESS", tm_init, nullptr, nullptr, nullptr}, {}) != OK)
        return ERROR;
    // Header compression under the radio on boards with the ESS, as the tree builder makes it.
    int radio = RADIO_create_instance(DM_ROOT_ID);
    if (radio == ERROR || ENHANCED_HC_create_entity() != OK ||
        (INVENTORY_IsBoardSubTypeAbove4() == 1 && ENHANCED_HC_create_instance(ENTITY_ID(radio)) == ERROR) ||
        test_stand_in("remote-idu", "/platform", 0,
                      {{"remote-communication", 0},
                       {"remote-compression-capability", 0, 1, PARAM_SKIP_INIT},
                       {"remote-learning-table-size", 3, 1, PARAM_SKIP_INIT}}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 3}, {"protection-mode", 0}}) <= 0 ||
        test_stand_in("multi-radio", "/platform", 0, {{"admin", 3}}) <= 0 ||
        DM_CreateInstance("ess-listener", DM_ROOT_ID, 0) == ERROR ||
        DM_CreateInstance("tm-stand-in", DM_ROOT_ID, 0) == ERROR)
        return ERROR;
    return OK;
}

class Ess : public ::testing::Test {
protected:
    const std::string &root = unit_root();
    size_t log_mark = 0;

    // The board's inventory, then the engine; the ESS's window as the board's reset leaves it.
    // The ESS is not started.
    void start(uint32_t sub_type = 5)
    {
        boot(sub_type);
        ASSERT_EQ(ESS_init_ess_mutexes(), 0);
        clear();
    }
    // The same with the ESS started by the traffic manager's Init, once before() has set
    // the stage (the logs start just before ESS_init); ess_init_rc is its result. A start
    // that succeeded has had its compression mode heard by the ESS when this returns.
    void start_ess(std::function<void()> before = [] {}, uint32_t sub_type = 5)
    {
        before_ess = [this, before] {
            before();
            clear();
        };
        boot(sub_type);
        if (ess_init_rc == 0 && ess::state.system_ready == 1) {
            EXPECT_TRUE(test_wait_for([] { return current_mode_heard > 0; }));
        }
    }
    void boot(uint32_t sub_type)
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        test_description_files();
        test_inventory_files({{"board-type", 7}, {"board-sub-type", sub_type}});
        unit_mkdirs(unit_path("/tmp"));
        for (FPGA_DEVICE *dev :
             {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_ETHERNET, FPGA_DEV_ID_AUX, FPGA_DEV_ID_PROTECTION, FPGA_DEV_ID_WAYSIDE})
            ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(dev), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        DM_SetPrivilege(4);
    }
    // From here on: the cycle log and the unit log.
    void clear()
    {
        ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
        log_mark = test_unit_log_mark();
    }
    std::string cycles() const { return test_read_file(root + HW_SIM_ESS_LOG); }
    // The cycles but header compression's aging pulses, which run once a second from the
    // start's end on.
    std::vector<std::string> cycle_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(cycles());
        for (std::string l; std::getline(in, l);)
            if (l.find(" 0x0130001C ") == std::string::npos)
                lines.push_back(l);
        return lines;
    }
    std::string writes() const
    {
        std::string all;
        for (const std::string &l : cycle_lines())
            if (l[0] == 'W')
                all += l + "\n";
        return all;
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
    start_ess([&] {
        // What the hardware held before: open ports, store-and-forward and debug mode, every
        // queue control bit, the whole receive register.
        set_ess(0x01500080, 0x0000010B);
        set_ess(0x0150008C, 0xFFFFFFFF);
        set_ess(0x01500094, 0x0000FFFF);
        set_ess(0x20000028, 0xFFFFFFFF);
        ASSERT_EQ(ESS_set_active_reg_status_alarm(1, "active reg didn't clear"), 0) << log();
    });
    ASSERT_EQ(ess_init_rc, 0) << log();

    const struct {
        uint32_t address, value;
        const char *what;
    } registers[] = {
        {0x01500080, 0x00000037, "GMAC control: NPA header, forced HC and DC, both ports open"},
        {0x0150008C, 0xDE2FFFFF, "GMAC receive: NPA header length 5, no PTP optimized sync, no cut-through"},
        {0x01500094, 0x0000FC00, "default system header: HC, DC and length cleared"},
        {0x01500028, 0x00000660, "GMAC_RX_MAXLEN"},
        {0x015000A8, 0x00003097, "GMAC_TX_FIFOTHRESH"},
        {0x0150002C, 0x000004A0, "MAC_CONTROL"},
        {0x01500044, 0x00000000, "MAC_SRC_ADDR_LO"},
        {0x01500048, 0x01500000, "MAC_SRC_ADDR_HI"},
        {0x20000028, 0x4040C3D4,
         "queue control: chunk lengths 0x40, bits 15 and 4 kept, ports 6..9 open, all traffic to queue 3 (jumbo), "
         "flow control on"},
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

    std::vector<std::string> lines;
    std::istringstream in(init_cycles);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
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
    // The ports are opened last, the GMAC's, then the queues'; then the cut-through request
    // that waited for them (none here: off) closes the queue ports, drains, switches
    // cut-through off and reopens them; the flow control, which waits for the ready flag,
    // follows the traffic manager (none here: disabled) after them.
    std::vector<std::string> written;
    for (const std::string &l : lines)
        if (l[0] == 'W')
            written.push_back(l);
    size_t gmac = 0;
    while (gmac < written.size() && written[gmac] != w(0x01500080, 0x37))
        gmac++;
    ASSERT_LT(gmac + 3, written.size()) << init_cycles;
    EXPECT_EQ(written[gmac + 1], w(0x20000028, 0x404083D4));
    EXPECT_EQ(written[gmac + 2], w(0x20000028, 0x40400314)) << "the queue ports closed";
    EXPECT_EQ(written[gmac + 3], w(0x0150008C, 0xDE2FFFFF)) << "cut-through off in the GMAC";
    EXPECT_EQ(written[written.size() - 2], w(0x20000028, 0x404083D4)) << "the queue ports reopened";
    EXPECT_EQ(written.back(), w(0x20000028, 0x4040C3D4));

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
    start_ess([&] { hold(HW_SIM_HOLD_FOREVER); });
    EXPECT_EQ(ess_init_rc, -1);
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
    EXPECT_FALSE(has(cycles(), "0x01500084")) << cycles();
}

// A far end that comes up with radio version 8 has no ESS: the version is stored and the
// compression mode applied again for its subscribers; version 9 and above are only stored.
TEST_F(Ess, AFarEndWithoutEssMakesTheCompressionModeHeardAgain)
{
    start_ess();
    ASSERT_EQ(ess_init_rc, 0) << log();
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

// The far end's learning-table size is a value from the peer: one outside 0..3 is refused
// before it selects anything; a valid one makes the smaller table the depth.
TEST_F(Ess, TheFarEndsTableSizeIsCheckedBeforeUse)
{
    start_ess();
    ASSERT_EQ(ess_init_rc, 0) << log();
    ENTITY_ID radio = ESS_Get_Radio_Entity_ID();
    ASSERT_EQ(DM_IntSet("/radio/learning-table-size", 1, DO_MEM), 0);  // 1024 entries
    clear();
    for (uint32_t remote : {4u, 7u, 0xFFFFFFFFu}) {
        DM_NotifySet set = {0, 0, sizeof remote, &remote};
        EXPECT_EQ(ESS_notifications(radio, 0, "remote-learning-table-size", 0, 3, NOTIFY_SET, &set), -1) << remote;
        EXPECT_TRUE(has(log(), "table_size_enum_val = " + std::to_string(int(remote)) + " is not handled")) << log();
    }
    EXPECT_FALSE(has(cycles(), "W 0x01300008 ")) << cycles();
    const struct {
        uint32_t remote, depth;
    } cases[] = {{2, 2}, {0, 1}, {3, 3}};
    for (const auto &c : cases) {
        uint32_t remote = c.remote;
        DM_NotifySet set = {0, 0, sizeof remote, &remote};
        EXPECT_EQ(ESS_notifications(radio, 0, "remote-learning-table-size", 0, 3, NOTIFY_SET, &set), 0) << log();
        EXPECT_EQ((ess(0x01300008) >> 2) & 3, c.depth) << c.remote;
    }
    // A far end that is up but whose size cannot be read (hidden from the setter) counts as
    // the smallest table.
    ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-communication", 1, DO_MEM), 0);
    ENTITY_ID remote = 0;
    ASSERT_EQ(DM_EntityFind("/platform/remote-idu", &remote), 0);
    ASSERT_EQ(DM_IntSet("/platform/remote-idu/remote-learning-table-size", 0, DO_MEM), 0);
    ASSERT_EQ(DM_InhibitParam(remote, "remote-learning-table-size"), 0);
    int privilege = DM_SetPrivilege(5);
    EXPECT_EQ(ESS_LEARNING_TABLE_SIZE_set(radio, 1, 1), 0) << log();
    DM_SetPrivilege(privilege);
    EXPECT_EQ((ess(0x01300008) >> 2) & 3, 3u);
    ASSERT_EQ(DM_UninhibitParam(remote, "remote-learning-table-size"), 0);
    EXPECT_EQ(ESS_LEARNING_TABLE_SIZE_set(radio, 1, 1), 0) << log();
    EXPECT_EQ((ess(0x01300008) >> 2) & 3, 1u);
}

// Every read-modify-write of the queue control register waits for the mutex the port
// operations and the cut-through job hold for it: the flow control (cookie 16) and the sync
// mode (cookie 5) write nothing while another holds it.
TEST_F(Ess, TheQueueControlChangesWaitForTheCutThroughMutex)
{
    start_ess();
    ASSERT_EQ(ess_init_rc, 0) << log();
    ENTITY_ID radio = ESS_Get_Radio_Entity_ID();
    for (uint32_t cookie : {16u, 5u}) {
        set_ess(0x20000028, 0x00000401);  // flow control off, the wayside's CBUS bits on
        clear();
        ASSERT_EQ(pthread_mutex_lock(&ess::cut_thru_job_mutex), 0);
        std::atomic<int> rc{1};
        std::thread t([&] {
            uint32_t value = 3;
            DM_NotifySet set = {0, 0, sizeof value, &value};
            rc = ESS_notifications(radio, 0, "admin", 0, cookie, NOTIFY_SET, &set);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(rc.load(), 1) << cookie;
        EXPECT_FALSE(has(cycles(), "W 0x20000028 ")) << cookie << "\n" << cycles();
        ASSERT_EQ(pthread_mutex_unlock(&ess::cut_thru_job_mutex), 0);
        t.join();
        EXPECT_EQ(rc.load(), 0) << cookie << "\n" << log();
    }
    // Without a traffic manager: flow control on (bit 14), the sync mode neither wayside nor
    // PTP (bits 10 and 0 clear).
    EXPECT_EQ(ess(0x20000028), 0x00000000u);
    clear();
    uint32_t value = 3;
    DM_NotifySet set = {0, 0, sizeof value, &value};
    ASSERT_EQ(ESS_notifications(radio, 0, "admin", 0, 16, NOTIFY_SET, &set), 0);
    EXPECT_EQ(ess(0x20000028), 0x00004000u);
}

// Every read-modify-write of a shared register holds that register's lock: the queue
// control register's clear-on-read bit waits for cut_thru_job_mutex (which the cut-through
// job and the radio's port sequence hold across their own changes), the learning-table
// depth in HC_CONTROL1_REG and the CoS map for the register lock that header compression's
// hooks and the cut-through job take too. Each writes once the holder lets go.
TEST_F(Ess, SharedRegistersChangeUnderTheirLocks)
{
    start_ess();
    ASSERT_EQ(ess_init_rc, 0) << log();
    struct Case {
        const char *what;
        std::function<void(bool)> hold;  // true takes the lock, false releases it
        std::function<int()> change;
        const char *write;
    } cases[] = {
        {"clear-on-read bit",
         [](bool take) { take ? pthread_mutex_lock(&ess::cut_thru_job_mutex) : pthread_mutex_unlock(&ess::cut_thru_job_mutex); },
         [] { return HW_API_ESS_set_clear_bit(1) | HW_API_ESS_set_clear_bit(0); }, "W 0x20000028 "},
        {"learning-table depth", [](bool take) { take ? pthread_mutex_lock(&ess::register_mutex) : pthread_mutex_unlock(&ess::register_mutex); },
         [] { return ESS_HW_set_learning_table_depth(1); }, "W 0x01300008 "},
        {"CoS map", [](bool take) { take ? pthread_mutex_lock(&ess::register_mutex) : pthread_mutex_unlock(&ess::register_mutex); },
         [] { return ESS_HW_map_cos_to_ess_queue(2, 1); }, "W 0x20000030 "},
    };
    for (const Case &c : cases) {
        clear();
        c.hold(true);
        std::atomic<int> rc{1};
        std::thread t([&] { rc = c.change(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(rc.load(), 1) << c.what;
        EXPECT_FALSE(has(cycles(), c.write)) << c.what << "\n" << cycles();
        c.hold(false);
        t.join();
        EXPECT_EQ(rc.load(), 0) << c.what << "\n" << log();
        EXPECT_TRUE(has(cycles(), c.write)) << c.what << "\n" << cycles();
    }
    EXPECT_EQ((ess(0x01300008) >> 2) & 3, 1u);
    EXPECT_EQ((ess(0x20000030) >> 4) & 3, 1u);
    EXPECT_EQ(ess(0x20000028) & (1u << 3), 0u);
}

// A radio interface disabled at start starts nothing.
TEST_F(Ess, ADisabledRadioStartsNothing)
{
    start_ess([] { ASSERT_EQ(DM_IntSet("/radio/radio-if-interface", 3, DO_MEM), 0); });
    EXPECT_EQ(ess_init_rc, 0);
    EXPECT_EQ(init_cycles, "");
}

namespace {

void set_int(const char *path, uint32_t value, uint32_t flags = DO_MEM) { ASSERT_EQ(DM_IntSet(path, value, flags), 0) << path; }

// The compression mode enhanced with header compression enabled (local capability 2), and
// the far end as stored, before the start.
void local_enhanced(uint32_t version, uint32_t remote)
{
    set_int("/radio/compression-mode", 1);
    set_int("/radio/enhanced-hc/enhanced-hc-admin", 1);
    set_int("/radio/remote-radio-version", version);
    set_int("/platform/remote-idu/remote-compression-capability", remote);
}

// What a set of the far end's capability tells the ESS, as its notify engine does.
int far_end_capability(uint32_t value)
{
    set_int("/platform/remote-idu/remote-compression-capability", value);
    DM_NotifySet set = {0, 0, sizeof value, &value};
    return ESS_notifications(ESS_Get_Radio_Entity_ID(), 0, "remote-compression-capability", 0, 2, NOTIFY_SET, &set);
}

std::string radio_text(const char *name)
{
    char text[64] = "";
    EXPECT_EQ(DM_GetParamByName(ESS_Get_Radio_Entity_ID(), name, 0, sizeof text, text, DO_DEF), 0) << name;
    return text;
}

}  // namespace

// Both ends' capabilities decide the path: each state's destinations and the GMAC's modes,
// the radio's parameters and the mismatch alarm. The start programs the first path without
// pausing anything; a later change pauses the GMAC and closes the receive ports around it.
TEST_F(Ess, ThePathIsWhatBothEndsCanRun)
{
    start_ess([] { local_enhanced(8, 4); });
    ASSERT_EQ(ess_init_rc, 0) << log();
    // A far end of version 8 has no ESS: the legacy path, and the mismatch of 2 and 0.
    EXPECT_EQ(radio_text("compression-capability"), "enhanced-hc-enabled");
    EXPECT_EQ(radio_text("compression-operational-state"), "legacy-compression");
    EXPECT_EQ(ess(0x0150009C), 0x21000000u);
    EXPECT_EQ(ess(0x20000064), 0x2200u);
    EXPECT_EQ(alarm("ess-mismatch-alarm"), 1);
    EXPECT_FALSE(has(cycles(), "W 0x01500084 ")) << "the start paused the GMAC";
    EXPECT_EQ(radio_text("current-enhanced-compression-mode"), "enable");

    set_int("/radio/remote-radio-version", 9);
    set_ess(0x01500084, 0x1);  // the pause source that the change keeps
    const struct {
        uint32_t remote;
        const char *state;
        uint32_t gmac, queue, hc_slaves, sys_hdr;  // hc_slaves 0: not looked at
        int mismatch;
    } steps[] = {
        {4, "enhanced-hc-enabled", 0x01300000, 0x0140, 0x01502000, 0x080, 0},
        {3, "enhanced-hc-disabled", 0x20000000, 0x0150, 0, 0x000, 1},
        {2, "enhanced-hc-enabled", 0x01300000, 0x0140, 0x01502000, 0x080, 0},
        {1, "enhanced-hc-disabled", 0x20000000, 0x0150, 0, 0x000, 1},
        {0, "legacy-compression", 0x21000000, 0x2200, 0, 0x000, 1},
    };
    for (const auto &step : steps) {
        clear();
        ASSERT_EQ(far_end_capability(step.remote), 0) << step.remote << "\n" << log();
        EXPECT_EQ(radio_text("compression-operational-state"), step.state) << step.remote;
        EXPECT_EQ(ess(0x0150009C), step.gmac) << step.remote;
        EXPECT_EQ(ess(0x20000064), step.queue) << step.remote;
        if (step.hc_slaves != 0) {
            EXPECT_EQ(ess(0x0130000C), step.hc_slaves) << step.remote;
        }
        EXPECT_EQ(ess(0x01500094) & 0x180, step.sys_hdr) << step.remote;
        EXPECT_EQ(alarm("ess-mismatch-alarm"), step.mismatch) << step.remote;
        // Paused and closed first, opened and restored last.
        std::vector<std::string> lines = cycle_lines();
        ASSERT_GE(lines.size(), 4u) << step.remote;
        EXPECT_EQ(lines[1], w(0x01500084, 0x3)) << step.remote;
        EXPECT_EQ(lines.back(), w(0x01500084, 0x1)) << step.remote;
        EXPECT_EQ(ess(0x01500080) & 0x2, 0x2u) << step.remote;
        EXPECT_EQ(ess(0x20000028) & 0x100, 0x100u) << step.remote;
    }

    // The same far-end value again changes nothing, not even the alarm.
    ASSERT_EQ(ESS_Set_Mismatch_Alarm(0), 0);
    clear();
    EXPECT_EQ(far_end_capability(0), 0);
    EXPECT_EQ(writes(), "");
    EXPECT_EQ(alarm("ess-mismatch-alarm"), 0);
    // A far-end word that is no capability indexes nothing.
    EXPECT_EQ(far_end_capability(7), -1);
    EXPECT_TRUE(has(log(), "ESS_calculate_compression_operational_state() - ERROR: Case remote_capability = 7 Not Handled"))
        << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "legacy-compression");

    // Header compression disabled here (local 1): both ends bypass it, whatever the far end has.
    set_int("/radio/enhanced-hc/enhanced-hc-admin", 0, DO_DEF);
    EXPECT_TRUE(test_wait_for([] { return radio_text("compression-capability") == "enhanced-hc-disabled"; }));
    ASSERT_EQ(far_end_capability(4), 0) << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "enhanced-hc-disabled");
    EXPECT_EQ(ess(0x0150009C), 0x20000000u);
}

// A path change whose destination write fails keeps the state it had, so that the next
// change tries again; the receive ports are open and the pause source back all the same.
TEST_F(Ess, AFailedPathChangeKeepsTheStateAndReopensThePorts)
{
    start_ess([] { local_enhanced(9, 0); });
    ASSERT_EQ(ess_init_rc, 0) << log();
    set_ess(0x01500084, 0x2);
    ASSERT_EQ(hw_sim_ess_fault(root, 0x0150009C, HW_SIM_FAIL_WRITE), 0);
    EXPECT_EQ(far_end_capability(4), -1);
    EXPECT_TRUE(has(log(), "ESS_Set_GMAC_Destination_Address Failed")) << log();
    EXPECT_TRUE(has(log(), "Failed to Set the Traffic's Path")) << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "legacy-compression");
    EXPECT_EQ(ess(0x01500080) & 0x2, 0x2u);
    EXPECT_EQ(ess(0x20000028) & 0x100, 0x100u);
    EXPECT_EQ(ess(0x01500084) & 0x3, 0x2u);

    ASSERT_EQ(hw_sim_ess_fault(root, 0x0150009C, 0), 0);
    EXPECT_EQ(far_end_capability(4), 0) << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "enhanced-hc-enabled");
    EXPECT_EQ(ess(0x0150009C), 0x01300000u);
}

// The mismatch alarm is not the standby unit's, nor a multi-radio slave's (slot 0 is no
// lower slot); both reach the ESS as notifications.
TEST_F(Ess, TheMismatchAlarmIsTheActiveMastersOnly)
{
    start_ess([] { local_enhanced(8, 0); });
    ASSERT_EQ(ess_init_rc, 0) << log();
    ASSERT_EQ(alarm("ess-mismatch-alarm"), 1);
    const struct {
        const char *path;
        uint32_t value;
        int alarm;
    } steps[] = {
        {"/platform/mate-idu/protection-admin", 2, 1},
        {"/platform/mate-idu/protection-mode", 1, 0},
        {"/platform/mate-idu/protection-mode", 0, 1},
        {"/platform/multi-radio/admin", 2, 0},
        {"/platform/multi-radio/admin", 3, 1},
    };
    for (const auto &step : steps) {
        set_int(step.path, step.value, DO_DEF);
        EXPECT_TRUE(test_wait_for([&] { return alarm("ess-mismatch-alarm") == step.alarm; }))
            << step.path << " " << step.value;
    }
}

// A board of sub-type 7 leaves the alarm as it is.
TEST_F(Ess, ASubType7BoardLeavesTheMismatchAlarm)
{
    start_ess([] { local_enhanced(8, 0); }, 7);
    ASSERT_EQ(ess_init_rc, 0) << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "legacy-compression");
    EXPECT_EQ(alarm("ess-mismatch-alarm"), 0);
}

// The compression mode decides which of the radio's "mhc-admin" and header compression an
// operator may change; in legacy mode a change of header compression's admin makes the
// legacy mode heard again.
TEST_F(Ess, TheCompressionModeChoosesBetweenMacAndHeaderCompression)
{
    start_ess();
    ASSERT_EQ(ess_init_rc, 0) << log();
    ENTITY_ID radio = ESS_Get_Radio_Entity_ID(), hc = ENHANCED_HC_get_entity_id();
    auto inhibited = [&] {
        uint32_t v = 0;
        EXPECT_EQ(DM_IntGetByName(hc, "entity-state.inhibit", 1, &v, DO_MEM), 0);
        return v;
    };
    auto operator_sets_mhc = [&] {
        DM_ErrnoGet();  // what earlier calls left
        int previous = DM_SetPrivilege(OPERATOR_LVL);
        int rc = DM_IntSetByName(radio, "mhc-admin", 0, 2, DO_DEF);
        uint32_t code = rc == 0 ? 0 : DM_ErrnoGet();
        DM_SetPrivilege(previous);
        return code;
    };
    ASSERT_TRUE(test_wait_for([&] { return inhibited() == 1; }));
    EXPECT_EQ(operator_sets_mhc(), 0u);
    EXPECT_EQ(radio_text("current-enhanced-compression-mode"), "disable");

    size_t heard_before = heard_count();
    set_int("/radio/enhanced-hc/enhanced-hc-admin", 1, DO_DEF);
    EXPECT_TRUE(test_wait_for([&] { return heard_count() > heard_before; }));
    {
        std::lock_guard<std::mutex> g(heard_m);
        EXPECT_EQ(heard.back(), 0u);
    }

    set_int("/radio/compression-mode", 1, DO_DEF);
    EXPECT_TRUE(test_wait_for([&] { return inhibited() == 0; }));
    EXPECT_EQ(operator_sets_mhc(), 22u);
    EXPECT_TRUE(test_wait_for([] { return radio_text("current-enhanced-compression-mode") == "enable"; }));
    EXPECT_EQ(radio_text("compression-capability"), "enhanced-hc-enabled");
}

// A warm start takes the path the hardware runs as the current one and writes no
// destination; with header compression on it, the GMAC's HC mode comes back.
TEST_F(Ess, AWarmStartReadsThePathBack)
{
    DM_SetWarmStart(1);
    start_ess([&] {
        set_int("/radio/compression-mode", 1);
        set_int("/radio/enhanced-hc/enhanced-hc-admin", 1);
        set_ess(0x0150009C, 0x01300000);
        set_ess(0x0130000C, 0x01500110);
    });
    ASSERT_EQ(ess_init_rc, 0) << log();
    EXPECT_EQ(radio_text("compression-operational-state"), "hc-dc-active");
    EXPECT_EQ(radio_text("compression-capability"), "enhanced-hc-enabled");
    for (uint32_t destination : {0x0150009Cu, 0x20000064u, 0x0130000Cu})
        EXPECT_FALSE(has(writes(), w(destination, 0).substr(0, 13))) << std::hex << destination << "\n" << cycles();
    EXPECT_EQ(ess(0x01500094) & 0x80, 0x80u);
    EXPECT_EQ(ess::state.system_ready.load(), 1);
}

// A layer change while header compression is in the path takes the GMAC's HC mode off and
// flushes the block's tables before the layer is written, then puts the mode back; while
// it is out of the path only the layer is written.
TEST_F(Ess, ALayerChangeInThePathFlushesAroundIt)
{
    start_ess([] { local_enhanced(9, 4); });
    ASSERT_EQ(ess_init_rc, 0) << log();
    ASSERT_EQ(radio_text("compression-operational-state"), "enhanced-hc-enabled");
    ASSERT_EQ(ess(0x01500094) & 0x80, 0x80u);
    set_ess(0x01300018, 0);
    clear();
    set_int("/radio/enhanced-hc/enhanced-hc-mode", 1, DO_DEF);
    uint32_t sys_hdr = ess(0x01500094);
    std::vector<std::string> expected = {w(0x01500094, sys_hdr & ~0x80u), w(0x01300018, 0x7),
                                         w(0x01300008, (ess(0x01300008) & ~0x3u) | 1), w(0x01500094, sys_hdr)};
    std::vector<std::string> seen;
    std::istringstream in(writes());
    for (std::string l; std::getline(in, l);)
        seen.push_back(l);
    EXPECT_EQ(seen, expected) << cycles();

    ASSERT_EQ(far_end_capability(3), 0) << log();
    ASSERT_EQ(radio_text("compression-operational-state"), "enhanced-hc-disabled");
    clear();
    set_int("/radio/enhanced-hc/enhanced-hc-mode", 0, DO_DEF);
    EXPECT_EQ(writes(), w(0x01300008, ess(0x01300008) & ~0x3u) + "\n") << cycles();
}

// A GMAC destination that no path has fails a warm start.
TEST_F(Ess, AWarmStartOnAnUnknownPathFails)
{
    DM_SetWarmStart(1);
    start_ess([&] { set_ess(0x0150009C, 0x01400000); });
    EXPECT_EQ(ess_init_rc, -1);
    EXPECT_TRUE(has(log(), "ESS_extract_current_FW_operational_state() - ERROR: Unknown Case - 0x01400000")) << log();
    EXPECT_TRUE(has(log(), "ESS_init() - ERROR: ESS_init_warm_reset Failed")) << log();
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
