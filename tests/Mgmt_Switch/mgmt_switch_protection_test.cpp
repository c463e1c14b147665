// The management switch in a started engine beside stand-ins of its neighbours (the board's
// identity and the protection module, which the unit does not have yet), each case in a
// child process of its own against a fresh simulated chip: the port state by slot, role
// and protection, the notifications that re-evaluate it, the switch-over call, the
// mate-communication loop guard and the deferred mate port.
#include "Mgmt_Switch/Mgmt_Switch.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/engine.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/mate_idu_stand_in.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Board {
    uint32_t hw_mode, xc_role, slot, admin, mode;
};

Board start_board;  // what the stand-ins hold when the engine starts

int build(uint32_t)
{
    if (DM_CreateEntity("platform", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        MGMT_SWITCH_create_entity() != 0)
        return -1;
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    if (platform <= 0)
        return -1;
    // The board's identity as plain numbers, left out of the start-up pass: nothing reaches
    // the switch unless a case sets it.
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    if (DM_CreateEntity("idc-board", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    for (const char *name : {"hw-mode", "xc-role", "slot-id"})
        if (DM_CreateIntParam("idc-board", name, "", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &plain) != 0)
            return -1;
    const Board &b = start_board;
    int board = DM_CreateInstance("idc-board", ENTITY_ID(platform), 0);
    if (board <= 0 || DM_IntSetByName(ENTITY_ID(board), "hw-mode", 0, b.hw_mode, DO_MEM) != 0 ||
        DM_IntSetByName(ENTITY_ID(board), "xc-role", 0, b.xc_role, DO_MEM) != 0 ||
        DM_IntSetByName(ENTITY_ID(board), "slot-id", 0, b.slot, DO_MEM) != 0 ||
        mate_idu_stand_in_create(ENTITY_ID(platform), b.admin, b.mode) <= 0 ||
        MGMT_SWITCH_create_instance(ENTITY_ID(platform)) <= 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The chip, as the board holds it

uint16_t reg(int dev, int r)
{
    uint16_t v = 0xFFFF;
    hw_sim_mdio_get(unit_root(), 0, dev, r, &v);
    return v;
}

void poke(int dev, int r, uint16_t v) { hw_sim_mdio_set(unit_root(), 0, dev, r, v); }

constexpr uint16_t OPEN = 0x7F, CLOSED = 0x7C, LEARNING = 0x7E;

void set_managed(uint16_t v)
{
    for (int dev = 0x11; dev <= 0x14; dev++)
        poke(dev, 4, v);
}

bool managed_are(uint16_t v)
{
    for (int dev = 0x11; dev <= 0x14; dev++)
        if (reg(dev, 4) != v)
            return false;
    return true;
}

bool eventually(const std::function<bool()> &cond) { return test_wait_for(cond, 30000); }

ENTITY_ID mgmt_switch()
{
    ENTITY_ID id = 0;
    DM_EntityFind("platform/mgmt-switch", &id);
    return id;
}

// What the neighbours hold now (memory only: nobody is told).
int hold(const Board &b)
{
    return DM_IntSet("/platform/idc-board/hw-mode", b.hw_mode, DO_MEM) | DM_IntSet("/platform/idc-board/xc-role", b.xc_role, DO_MEM) |
           DM_IntSet("/platform/idc-board/slot-id", b.slot, DO_MEM) |
           DM_IntSet("/platform/mate-idu/protection-admin", b.admin, DO_MEM) |
           DM_IntSet("/platform/mate-idu/protection-mode", b.mode, DO_MEM);
}

// Starts the engine on a fresh chip in a child process and runs the case there: 0, or the
// case's own failure code; 100 when the engine did not start.
int in_engine(const Board &b, const std::function<int()> &scenario)
{
    return test_in_child([&] {
        setenv("QOMD_TIME_SCALE", "0.02", 1);
        start_board = b;
        SHELF_MANAGER_SetRemoteServerActive(0);
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_AUX) != 0 || DM_Init(build, 0) != 0)
            return 100;
        return scenario();
    });
}

class MgmtSwitchProtection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new board for every case: the switch's registers start from their reset values,
        // and the MDIO window is idle even if the last case's engine ended in the middle of
        // an access.
        unit_mkdirs(unit_path("/sim/fpga"));
        for (const char *f : {"/sim/fpga/mdio", "/sim/fpga/mdio.stats", "/sim/fpga/fpga.0"})
            unlink(unit_path(f).c_str());
    }
};

// ---------------------------------------------------------------------------------------

// The evaluation a protection-mode change runs, board by board; the management ports stand
// in "learning" before it, so a board that changes nothing leaves them there.
TEST_F(MgmtSwitchProtection, PortStateFollowsSlotRoleAndProtection)
{
    const struct {
        const char *name;
        Board board;
        uint16_t managed;  // after the evaluation
        bool mate_closed;  // the mate port too
    } cases[] = {
        {"stand-alone closes everything", {0, 0, 0, 5, 0}, CLOSED, true},
        {"stand-alone whatever the protection", {0, 0, 0, 2, 1}, CLOSED, true},
        {"slot 1 under 2+0, standby", {1, 0, 1, 5, 1}, CLOSED, false},
        {"slot 1 under 2+0, active", {1, 0, 1, 5, 0}, OPEN, false},
        {"slot 2 under 1+1, standby", {1, 1, 2, 2, 1}, CLOSED, false},
        {"extension slot opens", {1, 1, 3, 5, 1}, OPEN, false},
        {"slot 6 opens", {1, 1, 6, 3, 1}, OPEN, false},
        {"main board unprotected", {1, 0, 1, 3, 1}, OPEN, false},
        {"slot 2 as extension unprotected", {1, 1, 2, 3, 0}, CLOSED, false},
        {"slot 2, stand-alone mode, admin 0: nothing", {0, 0, 2, 0, 0}, LEARNING, false},
    };
    int rc = in_engine({0, 0, 0, 3, 0}, [&] {
        int n = 0;
        for (const auto &c : cases) {
            n++;
            set_managed(LEARNING);
            poke(0x10, 4, OPEN);
            if (hold(c.board) != 0)
                return n;
            int result = MGMT_SWITCH_handleProtectionSwitch(mgmt_switch(), &c.board.mode);
            if (result != 0 || !managed_are(c.managed) || (reg(0x10, 4) == CLOSED) != c.mate_closed)
                return n;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc > 0 && rc <= int(std::size(cases)) ? cases[rc - 1].name : "engine");
}

// The neighbours' sets reach the switch: the protection admin and the slot through their
// subscriptions, the protection mode through the protection module's set path, the alarm
// of the mate communication through its subscription.
TEST_F(MgmtSwitchProtection, NeighboursSetsReachTheSwitch)
{
    int rc = in_engine({1, 0, 1, 3, 1}, [] {
        if (!managed_are(CLOSED))
            return 1;  // start-up closes them until the board is evaluated
        set_managed(OPEN);
        if (DM_IntSet("/platform/mate-idu/protection-admin", 5, DO_DEF) != 0 ||
            !eventually([] { return managed_are(CLOSED); }))
            return 2;  // 2+0 on the standby unit
        if (DM_IntSet("/platform/mate-idu/protection-mode", 0, DO_DEF) != 0 || !managed_are(OPEN))
            return 3;
        if (DM_IntSet("/platform/mate-idu/protection-mode", 1, DO_DEF) != 0 || !managed_are(CLOSED))
            return 4;
        poke(0x10, 4, OPEN);
        if (DM_IntSet("/platform/idc-board/slot-id", 0, DO_DEF) != 0 ||
            !eventually([] { return reg(0x10, 4) == CLOSED; }))
            return 5;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The engine's start-up pass sets every stored value again, and the switch hears of them
// whenever the notify engine gets to them. One that brings what the ports were last
// evaluated from leaves them as a command, a switch-over or the loop guard left them since;
// one that changes a value, or comes before any evaluation (a warm start runs no set
// hooks) or after the start-up sequence closed the ports again, evaluates. Other sets
// evaluate as before, unchanged values too.
TEST_F(MgmtSwitchProtection, StartUpPassSetsOfEvaluatedValuesChangeNothing)
{
    const struct {
        const char *name;
        bool startup_pass, init_again;
        const char *path;
        uint32_t value;
        uint16_t managed;  // LEARNING before the set
        bool mate_closed;
    } steps[] = {
        {"first evaluation", true, false, "/platform/idc-board/slot-id", 1, OPEN, false},
        {"the slot again", true, false, "/platform/idc-board/slot-id", 1, LEARNING, false},
        {"the hardware mode again", true, false, "/platform/idc-board/hw-mode", 1, LEARNING, false},
        {"the protection admin again", true, false, "/platform/mate-idu/protection-admin", 3, LEARNING, false},
        {"an operator's set of the same value", false, false, "/platform/mate-idu/protection-admin", 3, OPEN, false},
        {"a new slot", true, false, "/platform/idc-board/slot-id", 0, CLOSED, true},
        {"after the start-up sequence again", true, true, "/platform/idc-board/slot-id", 0, CLOSED, true},
    };
    int rc = in_engine({1, 0, 1, 3, 1}, [&] {
        int n = 0;
        for (const auto &s : steps) {
            n++;
            if (s.init_again && MGMT_SWITCH_InitAllPorts(0) != 0)
                return n;
            set_managed(LEARNING);
            poke(0x10, 4, OPEN);
            uint32_t saved = DM_SwapCtxFlags(s.startup_pass ? DM_GetCtxFlags() | 1u : DM_GetCtxFlags() & ~1u);
            int set = DM_IntSet(s.path, s.value, DO_DEF);
            DM_SwapCtxFlags(saved);
            if (set != 0 || DM_NotifySync(mgmt_switch()) != 0 || !managed_are(s.managed) ||
                (reg(0x10, 4) == CLOSED) != s.mate_closed)
                return n;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc > 0 && rc <= int(std::size(steps)) ? steps[rc - 1].name : "engine");
}

// A switch-over keeps the mode; it moves the management ports only where the protection
// decides them.
TEST_F(MgmtSwitchProtection, SwitchOverCall)
{
    const struct {
        const char *name;
        Board board;
        int mode, result;
        uint16_t managed;
    } cases[] = {
        {"active", {1, 0, 1, 2, 1}, 0, 0, OPEN},
        {"standby", {1, 0, 1, 2, 0}, 1, 0, CLOSED},
        {"2+2 only keeps the mode", {1, 0, 1, 4, 0}, 1, 0, LEARNING},
        {"extension slot only keeps the mode", {1, 1, 4, 5, 0}, 0, 0, LEARNING},
        {"unknown mode", {1, 0, 1, 2, 0}, 2, -1, LEARNING},
    };
    int rc = in_engine({1, 0, 1, 3, 0}, [&] {
        int n = 0;
        for (const auto &c : cases) {
            n++;
            // The switch learns the board from an evaluation first.
            if (hold(c.board) != 0 || MGMT_SWITCH_handleProtectionSwitch(mgmt_switch(), &c.board.mode) != 0)
                return n;
            set_managed(LEARNING);
            if (MGMT_SWITCH_ProtectionSwitch_ISR(c.mode) != c.result || !managed_are(c.managed))
                return n;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc > 0 && rc <= int(std::size(cases)) ? cases[rc - 1].name : "engine");
}

// While the mate's keep-alives are lost, the active unit of slot 2 closes its management
// ports as long as the mate link is up, and opens them once it goes down.
TEST_F(MgmtSwitchProtection, MateCommunicationLossGuardsAgainstALoop)
{
    int rc = in_engine({1, 1, 2, 2, 1}, [] {
        ENTITY_ID mate = 0;
        if (DM_EntityFind("platform/mate-idu", &mate) != 0)
            return 1;
        // Under 2+2 the switch-over call only keeps the mode: the unit is active from now.
        if (DM_IntSet("/platform/mate-idu/protection-admin", 4, DO_MEM) != 0 ||
            MGMT_SWITCH_handleProtectionSwitch(mgmt_switch(), &start_board.mode) != 0 ||
            MGMT_SWITCH_ProtectionSwitch_ISR(0) != 0)
            return 2;
        set_managed(OPEN);
        poke(0x10, 0, 0x0800);  // the mate link is up
        if (DM_AlarmSetByName(mate, "mate-comm-failure-alarm", 1, 1) != 0 ||
            !eventually([] { return managed_are(CLOSED); }))
            return 3;
        poke(0x10, 0, 0x0000);  // the tick opens them once the link is down
        if (!eventually([] { return managed_are(OPEN); }))
            return 4;
        poke(0x10, 0, 0x0800);  // and closes them again while the alarm stays
        if (!eventually([] { return managed_are(CLOSED); }))
            return 5;
        if (DM_AlarmSetByName(mate, "mate-comm-failure-alarm", 1, 0) != 0 ||
            !eventually([] { return managed_are(OPEN); }))
            return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A mate port left closed at start-up (no remote engine yet) opens once the shelf manager
// has started it: at the next tick without protection, only on the 30th with it.
TEST_F(MgmtSwitchProtection, DeferredMatePortOpensWhenTheRemoteEngineRuns)
{
    const struct {
        uint32_t admin;
        int32_t earliest_ms;  // engine time after the flag
    } cases[] = {{3, 0}, {2, 29000}, {5, 29000}};
    for (const auto &c : cases) {
        SetUp();
        int rc = in_engine({1, 0, 1, c.admin, 0}, [&] {
            if (reg(0x10, 4) != CLOSED || reg(0, 28) != 0)
                return 1;
            DM_Delay(5000);  // ticks without the flag change nothing
            if (reg(0x10, 4) != CLOSED)
                return 2;
            int32_t start = DM_GetTimeMs();
            SHELF_MANAGER_SetRemoteServerActive(1);
            if (!eventually([] { return reg(0x10, 4) == OPEN; }))
                return 3;
            if (DM_GetTimeMs() - start < c.earliest_ms)
                return 4;
            return reg(0, 28) == 1 && reg(0, 0) == 0x8200 ? 0 : 5;  // the mate PHY set up first
        });
        EXPECT_EQ(rc, 0) << "admin " << c.admin;
    }
}

// The start-up sequence run again closes the management ports; with a refresh it then
// evaluates them from the board.
TEST_F(MgmtSwitchProtection, InitAllPortsWithRefreshEvaluates)
{
    const struct {
        Board board;
        uint16_t managed;
    } cases[] = {{{1, 0, 1, 3, 1}, OPEN}, {{1, 1, 3, 3, 1}, OPEN}, {{1, 0, 1, 5, 1}, CLOSED}};
    for (const auto &c : cases) {
        SetUp();
        int rc = in_engine(c.board, [&] {
            if (!managed_are(CLOSED))
                return 1;
            if (MGMT_SWITCH_InitAllPorts(0) != 0 || !managed_are(CLOSED))
                return 2;
            return MGMT_SWITCH_InitAllPorts(1) == 0 && managed_are(c.managed) ? 0 : 3;
        });
        EXPECT_EQ(rc, 0) << "slot " << c.board.slot << " admin " << c.board.admin;
    }
}

}  // namespace

namespace {

// Mirroring the CPU and mezzanine ports to the mezzanine's debug port, and back.
TEST_F(MgmtSwitchProtection, MirroringToTheDebugPort)
{
    const struct {
        int activation;
        uint16_t monitor_before, monitor_after;
    } cases[] = {{1, 0x0012, 0x5512}, {1, 0xFFFF, 0x55FF}, {0, 0x0012, 0xFF12}};
    int rc = in_engine({0, 0, 0, 3, 0}, [&] {
        int n = 0;
        for (const auto &c : cases) {
            n++;
            poke(0x1b, 26, c.monitor_before);
            for (int dev : {0x15, 0x16, 0x1a})
                poke(dev, 8, 0x0800);
            if (MGMT_SWITCH_PortMirroringDaughterboard(c.activation) != 0 || reg(0x1b, 26) != c.monitor_after ||
                (reg(0x15, 4) & 3) != 3 || reg(0x15, 8) != 0x0400 || reg(0x16, 8) != 0x0430 || reg(0x1a, 8) != 0x0430 ||
                reg(0x1b, 8) != 0x3003)
                return n;
        }
        // A VLAN table that stays busy stops it before the monitor is touched.
        hw_sim_mdio_stick(unit_root(), 0, 0x1b, 5, 0x8000, 0x8000);
        poke(0x1b, 26, 0);
        if (MGMT_SWITCH_PortMirroringDaughterboard(1) != -1 || reg(0x1b, 26) != 0)
            return 10;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
