// The management switch entity: start-up of the chip's PHYs and ports, the port state by
// slot, cross-connect role and protection, the guard against a management loop through the
// mate while the mate communication is lost, the deferred mate port, and mirroring to the
// mezzanine's debug port.
//
// Locks: MGMT_SWITCH_Lock (switch_lock below) only around the mate-communication processing
// and the periodic internal-loop check (their traces come after it); every register access
// takes HW_MDIO_READ_WRITE_LOCK inside the hardware layer; evaluated_lock only around the
// record of the last port-state evaluation. None is held across a call into the engine.
#include "Mgmt_Switch/mgmt_switch_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/vrex.h"
#include "engine/entity.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "hw/hw_api_mdio.h"
#include "util/log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const char *const MGMT_SWITCH = "mgmt-switch";

// The subscription cookies: the idc-board's identity, the protection admin and mode, and
// the mate-communication alarm.
enum : uint32_t {
    COOKIE_HW_MODE = 1,
    COOKIE_XC_ROLE = 2,
    COOKIE_SLOT_ID = 3,
    COOKIE_PROTECTION_ADMIN = 4,
    COOKIE_PROTECTION_MODE = 5,
    COOKIE_MATE_COMM_FAILURE = 6,
};

constexpr uint32_t HW_MODE_XC = 1;
constexpr int FIRST_EXTENSION_SLOT = 3, LAST_EXTENSION_SLOT = 6, MATE_SLOT = 2;

// Global registers.
constexpr int GLOBAL_CONTROL = 4, VTU_OPERATION = 5, VTU_VID = 6, VTU_DATA_1 = 7, VTU_DATA_2 = 8, VTU_DATA_3 = 9;
constexpr int MONITOR_CONTROL = 26;
constexpr uint16_t PPU_ENABLE = 0x4000, VTU_BUSY = 0x8000, VTU_LOAD = 0xB000;
constexpr int PHY_CONTROL = 0, PHY_SPECIAL = 28;
constexpr int PPU_TRIES = 5, PPU_RETRY_MS = 1000, VTU_INIT_POLLS = 5000, VTU_MIRROR_POLLS = 100;
constexpr int MATE_RETRY_PERIOD = 30;

struct State {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<int> hw_mode{0}, xc_role{0}, slot_id{0};
    std::atomic<int> prot_admin{MATE_IDU_PROT_DISABLE}, prot_mode{MATE_IDU_MODE_ACTIVE};
    std::atomic<int> internal_loops{0};  // InternalLoopsProtectionActive
    std::atomic<int> mate_ready{0}, mate_deferred{0};
    int mate_retry = 1;  // the tick's only
    std::mutex switch_lock;
    // What the port state was last evaluated from (hw-mode, xc-role, slot, admin, mode), or
    // nothing since the start-up sequence closed the ports. The engine's start-up pass sets
    // every stored value again (on a cold start the protection mode's set hook evaluates the
    // ports during it), and the sets this instance subscribed to reach it whenever the notify
    // engine gets to them, often after the unit serves its clients: one that changes none of
    // these must not undo what a command, a switch-over or the loop guard did meanwhile.
    std::mutex evaluated_lock;
    bool evaluated = false;
    std::array<uint32_t, 5> evaluated_from{};
};

State &state()
{
    static State *s = new State;  // never destroyed: engine threads may use it at exit
    return *s;
}

bool protection_in_force(int admin) { return admin == MATE_IDU_PROT_1PLUS1_HSB || admin == MATE_IDU_PROT_2PLUS0_HSB; }
bool extension_slot(int slot) { return slot >= FIRST_EXTENSION_SLOT && slot <= LAST_EXTENSION_SLOT; }

// ---------------------------------------------------------------------------------------
// Ports

enum class Wrong { CPU_PORT, MATE_PORT, MANAGED_PORT };

// The port's state bits set; a port control that does not read back open is logged and
// written open.
int open_port(int dev, Wrong which)
{
    int rc = MGMT_SWITCH_update(dev, MS_PORT_CONTROL, 0xFFFF, MS_PORT_STATE);
    uint16_t back = 0;
    int read = MGMT_SWITCH_read(dev, MS_PORT_CONTROL, &back);
    rc |= read;
    if (read == 0 && back != MS_PORT_OPEN) {
        switch (which) {
        case Wrong::CPU_PORT:
            log_err("ERROR :internal switch cpu-port port control is 0x%x should be 0x7f implementing rewrite\n", back);
            break;
        case Wrong::MATE_PORT:
            log_err("ERROR :internal switch mate-port port control is 0x%x should be 0x7f implementing rewrite\n", back);
            break;
        case Wrong::MANAGED_PORT:
            log_err("ERROR : managed port 0x%x port control is 0x%x should be 0x7f implementing rewrite \n", dev, back);
            break;
        }
        rc |= MGMT_SWITCH_write(dev, MS_PORT_CONTROL, MS_PORT_OPEN);
    }
    return rc;
}

int close_port(int dev) { return MGMT_SWITCH_update(dev, MS_PORT_CONTROL, uint16_t(~MS_PORT_STATE), 0); }

int flush_mac_table()
{
    if (HW_API_mdio_FlushSwitchMacLearning() != 0)
        return MGMT_SWITCH_unexpected("HW_API_mdio_FlushSwitchMacLearning", __LINE__);
    return 0;
}

int MGMT_SWITCH_EnableManagementSwitchPorts()
{
    int rc = 0;
    for (int dev = MS_FIRST_MANAGED_PORT; dev <= MS_LAST_MANAGED_PORT; dev++)
        rc |= open_port(dev, Wrong::MANAGED_PORT);
    return rc | flush_mac_table();
}

int MGMT_SWITCH_DisableManagementSwitchPorts()
{
    int rc = 0;
    for (int dev = MS_FIRST_MANAGED_PORT; dev <= MS_LAST_MANAGED_PORT; dev++)
        rc |= close_port(dev);
    return rc | flush_mac_table();
}

// A PHY's set-up: its special control bit 0, then power-down cleared with a reset and a
// restart of auto-negotiation.
int phy_setup(int phy)
{
    int rc = MGMT_SWITCH_update(phy, PHY_SPECIAL, 0xFFFF, 0x0001);
    return rc | MGMT_SWITCH_update(phy, PHY_CONTROL, 0x75FF, 0x8200);
}

// The PHY polling unit must be off before the PHYs are set up by hand.
int MGMT_SWITCH_InitFacingPhyHW()
{
    bool off = false;
    for (int attempt = 1; attempt <= PPU_TRIES && !off; attempt++) {
        uint16_t v = 0;
        if (MGMT_SWITCH_read(MS_GLOBAL_1, GLOBAL_CONTROL, &v) != 0)
            continue;
        if ((v & PPU_ENABLE) == 0) {
            off = true;
            break;
        }
        if (MGMT_SWITCH_write(MS_GLOBAL_1, GLOBAL_CONTROL, uint16_t(v & ~PPU_ENABLE)) == 0 &&
            MGMT_SWITCH_read(MS_GLOBAL_1, GLOBAL_CONTROL, &v) == 0 && (v & PPU_ENABLE) == 0) {
            off = true;
            break;
        }
        log_err("MGMT_SWITCH_InitFacingPhyHW: PPU disable failed %d/%d", attempt, PPU_TRIES);
        DM_Delay(PPU_RETRY_MS);
    }
    if (!off) {
        log_err("MGMT_SWITCH_InitFacingPhyHW: Cannot disable PPU on management switch");
        return -1;
    }
    int rc = 0;
    for (int phy = MS_FIRST_PHY; phy <= MS_LAST_PHY; phy++)
        rc |= phy_setup(phy);
    return rc;
}

int MGMT_SWITCH_InitMatePort()
{
    State &s = state();
    if (s.mate_ready.load() != 0)
        return 0;
    int rc = open_port(MS_MATE_PORT, Wrong::MATE_PORT);
    if (rc == 0)
        s.mate_ready.store(1);
    return rc;
}

int MGMT_SWITCH_InitCPUPort()
{
    int rc = open_port(MS_CPU_PORT, Wrong::CPU_PORT);
    constexpr int LINK_CONTROL = 1;
    constexpr uint16_t LINK_FORCED = 0x0033, LINK_EXPECTED = 0x2033;
    rc |= MGMT_SWITCH_update(MS_CPU_PORT, LINK_CONTROL, 0xFFFF, LINK_FORCED);
    uint16_t back = 0;
    int read = MGMT_SWITCH_read(MS_CPU_PORT, LINK_CONTROL, &back);
    rc |= read;
    if (read == 0 && back != LINK_EXPECTED) {
        log_err("ERROR :internal switch cpu port link control is 0x%x should be 0x2033 implementing rewrite\n", back);
        rc |= MGMT_SWITCH_write(MS_CPU_PORT, LINK_CONTROL, LINK_EXPECTED);
    }
    return rc;
}

// Waits for the VLAN table unit; *last is the last value read. 0 idle, -1 a read failed,
// 1 still busy after polls reads.
int vtu_wait(int polls, uint16_t *last)
{
    for (int i = 0; i < polls; i++) {
        if (MGMT_SWITCH_read(MS_GLOBAL_1, VTU_OPERATION, last) != 0)
            return -1;
        if ((*last & VTU_BUSY) == 0)
            return 0;
    }
    return 1;
}

// VLAN 10, the VLAN of the raw-Ethernet register protocol, between the CPU and the
// mezzanine's FPGA.
int MGMT_SWITCH_init_mii_daughter_board()
{
    const char *const failed =
        "MGMT_SWITCH_init_mii_daughter_board: failed init ManagementSwitch Mii-interface to DaughterBoard Phy (K9Q) \n";
    int rc = MGMT_SWITCH_update(MS_CPU_PORT, MS_PORT_CONTROL_2, 0xF3FF, 0x0400);
    rc |= MGMT_SWITCH_update(MS_MEZZANINE_PORT, MS_PORT_CONTROL_2, 0xF3FF, 0x0400);
    uint16_t op = 0;
    int wait = vtu_wait(VTU_INIT_POLLS, &op);
    if (wait < 0) {
        log_err("MGMT_SWITCH_init_mii_daughter_board: failed to wait for VTU busy bit \n");
        return -1;
    }
    if (wait > 0 || rc != 0) {
        log_err("%s", failed);
        return -1;
    }
    rc |= MGMT_SWITCH_update(MS_GLOBAL_1, VTU_VID, 0xE000, 0x100A);
    rc |= MGMT_SWITCH_write(MS_GLOBAL_1, VTU_DATA_1, 0x3333);
    rc |= MGMT_SWITCH_write(MS_GLOBAL_1, VTU_DATA_2, 0x3033);
    rc |= MGMT_SWITCH_write(MS_GLOBAL_1, VTU_DATA_3, 0x0030);
    rc |= MGMT_SWITCH_write(MS_GLOBAL_1, VTU_OPERATION, uint16_t((op & 0x0FFF) | VTU_LOAD));
    if (rc != 0) {
        log_err("%s", failed);
        return -1;
    }
    return 0;
}

// Egress port maps: every management port and the mate reach each other, the CPU and the
// mezzanine; an extension board of a shelf lets them reach the CPU only.
int MGMT_SWITCH_InitPortBase()
{
    static const struct {
        int dev;
        uint16_t map;
    } maps[] = {
        {MS_MATE_PORT, 0x6BE}, {0x11, 0x6BD}, {0x12, 0x6BB}, {0x13, 0x6B7}, {0x14, 0x6AF}, {MS_MEZZANINE_PORT, 0x400},
    };
    constexpr uint16_t CPU_ONLY = 0x400;
    bool extension = IDC_BOARD_IsXcExtension() == 1;
    int rc = 0;
    for (const auto &m : maps)
        rc |= MGMT_SWITCH_update(m.dev, MS_PORT_VLAN_MAP, 0xFC00, extension ? CPU_ONLY : m.map);
    if (rc != 0) {
        log_err("MGMT_SWITCH_init_mii_daughter_board: failed init ManagementSwitch Port Base \n");
        return -1;
    }
    return 0;
}

int MGMT_SWITCH_InitMezzaninePort()
{
    int rc = MGMT_SWITCH_update(MS_MEZZANINE_PORT, MS_PORT_CONTROL, 0xFFFF, MS_PORT_STATE);
    if (rc != 0)
        return rc;
    rc |= MGMT_SWITCH_init_mii_daughter_board();
    return rc | MGMT_SWITCH_InitPortBase();
}

// ---------------------------------------------------------------------------------------
// Port state by slot, role and protection

// Values the caller gives in place of the data model's.
struct Given {
    const uint32_t *hw_mode = nullptr, *xc_role = nullptr, *slot_id = nullptr, *admin = nullptr, *mode = nullptr;
};

int take_or_read(const uint32_t *given, const char *path, uint32_t *out)
{
    if (given != nullptr) {
        *out = *given;
        return 0;
    }
    if (DM_IntGet(path, out, DO_DEF) != OK) {
        char call[96];
        std::snprintf(call, sizeof call, "DM_IntGet(%s)", path);
        return MGMT_SWITCH_unexpected(call, __LINE__);
    }
    return 0;
}

int take_or_read_protection(const uint32_t *given_admin, const uint32_t *given_mode, uint32_t *admin, uint32_t *mode)
{
    uint32_t a = MATE_IDU_PROT_DISABLE, m = MATE_IDU_MODE_ACTIVE;
    if ((given_admin == nullptr || given_mode == nullptr) &&
        MATE_IDU_get_protection(given_admin == nullptr ? &a : nullptr, given_mode == nullptr ? &m : nullptr) != OK)
        return MGMT_SWITCH_unexpected("MATE_IDU_get_protection", __LINE__);
    *admin = given_admin != nullptr ? *given_admin : a;
    *mode = given_mode != nullptr ? *given_mode : m;
    return 0;
}

const char *const HW_MODE_PATH = "/platform/idc-board/hw-mode";
const char *const XC_ROLE_PATH = "/platform/idc-board/xc-role";
const char *const SLOT_ID_PATH = "/platform/idc-board/slot-id";

int apply_port_state(ENTITY_ID id, uint32_t hw_mode, uint32_t xc_role, uint32_t slot, uint32_t admin, uint32_t mode)
{
    if (slot == 0) {
        MGMT_SWITCH_EnDisMatePort(id, 1);
        return MGMT_SWITCH_EnDisManagementPorts(id, 1);
    }
    if (extension_slot(int(slot)))
        return MGMT_SWITCH_EnDisManagementPorts(id, 0);
    if (protection_in_force(int(admin)))
        return MGMT_SWITCH_EnDisManagementPorts(id, mode == MATE_IDU_MODE_STANDBY ? 1 : 0);
    if (hw_mode == HW_MODE_XC)
        return MGMT_SWITCH_EnDisManagementPorts(id, xc_role != 0 ? 1 : 0);
    return 0;
}

void forget_evaluation()
{
    State &s = state();
    std::lock_guard<std::mutex> l(s.evaluated_lock);
    s.evaluated = false;
}

// startup_pass: the set that asks comes from the engine's start-up pass of stored values.
int MGMT_SWITCH_Process(ENTITY_ID id, const Given &g, bool startup_pass = false)
{
    State &s = state();
    uint32_t hw_mode = 0, xc_role = 0, slot = 0, admin = 0, mode = 0;
    if (take_or_read(g.hw_mode, HW_MODE_PATH, &hw_mode) != 0 || take_or_read(g.xc_role, XC_ROLE_PATH, &xc_role) != 0 ||
        take_or_read(g.slot_id, SLOT_ID_PATH, &slot) != 0 || take_or_read_protection(g.admin, g.mode, &admin, &mode) != 0)
        return -1;
    s.hw_mode.store(int(hw_mode));
    s.xc_role.store(int(xc_role));
    s.slot_id.store(int(slot));
    s.prot_admin.store(int(admin));
    const std::array<uint32_t, 5> from = {hw_mode, xc_role, slot, admin, mode};
    if (startup_pass) {
        bool unchanged;
        {
            std::lock_guard<std::mutex> l(s.evaluated_lock);
            unchanged = s.evaluated && s.evaluated_from == from;
        }
        if (unchanged) {
            DM_LogMsg(id, MS_NOTIFICATIONS_DEBUG, "MGMT_SWITCH_Process: start-up pass, nothing changed\n");
            return 0;
        }
    }
    DM_LogMsg(id, MS_NOTIFICATIONS_DEBUG, "MGMT_SWITCH_Process: hw-mode %u xc-role %u slot %d admin %u mode %u\n", hw_mode,
              xc_role, int(slot), admin, mode);
    int rc = apply_port_state(id, hw_mode, xc_role, slot, admin, mode);
    std::lock_guard<std::mutex> l(s.evaluated_lock);
    s.evaluated = rc == 0;
    s.evaluated_from = from;
    return rc;
}

// ---------------------------------------------------------------------------------------
// The mate communication

bool mate_link_up(bool *up)
{
    uint16_t status = 0;
    if (MGMT_SWITCH_read(MS_MATE_PORT, MS_PORT_STATUS, &status) != 0)
        return false;
    *up = (status & MS_LINK_UP) != 0;
    return true;
}

// While the mate's keep-alives are lost on the active unit of slot 2, the management ports
// and the mate link together could close a loop: the ports close while the link is up.
// The management ports opened or closed under the switch lock: the trace (an engine call)
// comes after the lock is released.
enum class PortsMove { NONE, OPEN, CLOSE };

int move_ports(PortsMove move)
{
    if (move == PortsMove::NONE)
        return 0;
    return move == PortsMove::OPEN ? MGMT_SWITCH_EnableManagementSwitchPorts() : MGMT_SWITCH_DisableManagementSwitchPorts();
}

void trace_move(ENTITY_ID id, uint32_t mask, PortsMove move, const char *open_text, const char *close_text)
{
    if (move != PortsMove::NONE)
        DM_LogMsg(id, mask, "%s", move == PortsMove::OPEN ? open_text : close_text);
}

int MGMT_SWITCH_ProtectionMateCommunicationProcess(ENTITY_ID id, uint32_t alarm_state)
{
    State &s = state();
    int rc = 0;
    PortsMove move = PortsMove::NONE;
    {
        std::lock_guard<std::mutex> g(s.switch_lock);
        bool active_mate_slot = s.prot_mode.load() == MATE_IDU_MODE_ACTIVE && s.slot_id.load() == MATE_SLOT;
        if (alarm_state != 1) {
            s.internal_loops.store(0);
            if (active_mate_slot)
                move = PortsMove::OPEN;
        } else if (active_mate_slot) {
            s.internal_loops.store(1);
            bool up = false;
            if (!mate_link_up(&up))
                rc = -1;
            else if (up)
                move = PortsMove::CLOSE;
        }
        rc |= move_ports(move);
    }
    trace_move(id, MS_NOTIFICATIONS_DEBUG, move, "MGMT_SWITCH_ProtectionMateCommunicationProcess Open Ports\n",
               "MGMT_SWITCH_ProtectionMateCommunicationProcess Close Ports\n");
    return rc | flush_mac_table();
}

int MGMT_SWITCH_MateInternalCommunicationProcess(ENTITY_ID id)
{
    State &s = state();
    int rc = 0;
    PortsMove move = PortsMove::NONE;
    {
        std::lock_guard<std::mutex> g(s.switch_lock);
        bool up = false;
        uint16_t control = 0;
        if (!mate_link_up(&up) || MGMT_SWITCH_read(MS_FIRST_MANAGED_PORT, MS_PORT_CONTROL, &control) != 0) {
            rc = -1;
        } else {
            bool forwarding = (control & MS_PORT_STATE) == MS_PORT_STATE;
            if (!up && !forwarding)
                move = PortsMove::OPEN;
            else if (up && forwarding)
                move = PortsMove::CLOSE;
            rc = move_ports(move);
        }
    }
    trace_move(id, MS_COMPUTE_DEBUG, move, "MGMT_SWITCH_MateInternalCommunicationProcess Link Down Open Ports\n",
               "MGMT_SWITCH_MateInternalCommunicationProcess Link Up Close Ports\n");
    return rc | flush_mac_table();
}

// Under protection the mate port opens only every 30th look, so the mate has come up.
bool mate_retry_due(State &s)
{
    if (!protection_in_force(s.prot_admin.load()))
        return true;
    if (s.mate_retry % MATE_RETRY_PERIOD == 0) {
        s.mate_retry = 1;
        return true;
    }
    s.mate_retry++;
    return false;
}

// ---------------------------------------------------------------------------------------
// Callbacks

int MGMT_SWITCH_InitSubscribe(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subs[] = {
        {"idc-board", "hw-mode", COOKIE_HW_MODE},
        {"idc-board", "xc-role", COOKIE_XC_ROLE},
        {"idc-board", "slot-id", COOKIE_SLOT_ID},
        {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
        {"mate-idu", "mate-comm-failure-alarm", COOKIE_MATE_COMM_FAILURE},
    };
    if (MK_Subscribe(id, subs) != OK)
        return MGMT_SWITCH_unexpected("DM_SubscribeParamSet", __LINE__);
    return OK;
}

int MGMT_SWITCH_init(ENTITY_ID id)
{
    State &s = state();
    s.id.store(id);
    uint32_t hw_mode = 0, xc_role = 0, slot = 0, admin = 0, mode = 0;
    if (take_or_read(nullptr, HW_MODE_PATH, &hw_mode) != 0 || take_or_read(nullptr, XC_ROLE_PATH, &xc_role) != 0 ||
        take_or_read(nullptr, SLOT_ID_PATH, &slot) != 0 || take_or_read_protection(nullptr, nullptr, &admin, &mode) != 0)
        return -1;
    s.hw_mode.store(int(hw_mode));
    s.xc_role.store(int(xc_role));
    s.slot_id.store(int(slot));
    s.prot_admin.store(int(admin));
    s.prot_mode.store(int(mode));
    // The MDIO lock is initialised once, statically: other threads may hold it already.
    int err = MGMT_SWITCH_InitAllPorts(0);
    err |= MGMT_SWITCH_InitSubscribe(id);
    if (err != 0) {
        DM_CHECK_LINE("Err != OK");
        return -1;
    }
    return 0;
}

int MGMT_SWITCH_Compute(ENTITY_ID id)
{
    State &s = state();
    if (s.mate_deferred.load() != 0 && SHELF_MANAGER_IsRemoteServerActive() == 1 && mate_retry_due(s)) {
        DM_LogMsg(id, MS_COMPUTE_DEBUG, "MGMT_SWITCH_Compute: opening the deferred mate port\n");
        if (MGMT_SWITCH_MatePhySetup() != 0)
            MGMT_SWITCH_unexpected("MGMT_SWITCH_MatePhySetup", __LINE__);
        if (MGMT_SWITCH_EnDisMatePort(id, 0) != 0)
            MGMT_SWITCH_unexpected("MGMT_SWITCH_EnDisMatePort", __LINE__);
        s.mate_deferred.store(0);
    }
    if (s.internal_loops.load() == 1)
        MGMT_SWITCH_MateInternalCommunicationProcess(id);
    return 0;
}

int MGMT_SWITCH_Notify(ENTITY_ID dst, ENTITY_ID, const char *name, int, uint32_t cookie, int type, void *data)
{
    if (data == nullptr || name == nullptr) {
        DM_CHECK_LINE("(Extra == NULL || Name == NULL)");
        return -1;
    }
    if (type == NOTIFY_SET && cookie >= COOKIE_HW_MODE && cookie <= COOKIE_PROTECTION_MODE) {
        const auto *set = static_cast<const DM_NotifySet *>(data);
        if (set->data == nullptr || set->len < sizeof(uint32_t))
            return -1;
        uint32_t value = 0;
        std::memcpy(&value, set->data, sizeof value);
        Given g;
        const uint32_t **slot[] = {&g.hw_mode, &g.xc_role, &g.slot_id, &g.admin, &g.mode};
        *slot[cookie - COOKIE_HW_MODE] = &value;
        return MGMT_SWITCH_Process(dst, g, (set->flags & 1u) != 0);
    }
    if (type == NOTIFY_ALARM && cookie == COOKIE_MATE_COMM_FAILURE)
        return MGMT_SWITCH_ProtectionMateCommunicationProcess(dst,
                                                               static_cast<const DM_AlarmNotify *>(data)->state);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared with the commands

ENTITY_ID MGMT_SWITCH_instance() { return state().id.load(); }

int MGMT_SWITCH_unexpected(const char *call, int line) { return MK_LogUnexpected("mgmt_switch", call, line); }

namespace {

int access_failed(const char *op, int dev, int reg, int line)
{
    char call[96];
    std::snprintf(call, sizeof call, "%s(0x%x, %d)", op, unsigned(dev), reg);
    return MGMT_SWITCH_unexpected(call, line);
}

}  // namespace

int MGMT_SWITCH_read(int dev, int reg, uint16_t *value)
{
    if (HW_API_mdio_ReadFrom16BitReg(HW_API_MDIO_SWITCH_ID, dev, reg, value) != 0)
        return access_failed("HW_API_mdio_ReadFrom16BitReg", dev, reg, __LINE__);
    return 0;
}

int MGMT_SWITCH_write(int dev, int reg, uint16_t value)
{
    if (HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, dev, reg, value) != 0)
        return access_failed("HW_API_mdio_WriteTo16BitReg", dev, reg, __LINE__);
    return 0;
}

int MGMT_SWITCH_update(int dev, int reg, uint16_t keep, uint16_t set)
{
    uint16_t v = 0;
    if (MGMT_SWITCH_read(dev, reg, &v) != 0)
        return -1;
    return MGMT_SWITCH_write(dev, reg, uint16_t((v & keep) | set));
}

int MGMT_SWITCH_MatePhySetup() { return phy_setup(MS_MATE_PHY); }

int MGMT_SWITCH_EnDisManagementPorts(ENTITY_ID id, int disable)
{
    DM_LogMsg(id, MS_INIT_DEBUG, "MGMT_SWITCH_EnDisManagementPorts: %s\n", disable ? "close" : "open");
    return disable ? MGMT_SWITCH_DisableManagementSwitchPorts() : MGMT_SWITCH_EnableManagementSwitchPorts();
}

int MGMT_SWITCH_EnDisMatePort(ENTITY_ID id, int disable)
{
    DM_LogMsg(id, MS_INIT_DEBUG, "MGMT_SWITCH_EnDisMatePort: %s\n", disable ? "close" : "open");
    int rc = disable ? close_port(MS_MATE_PORT) : open_port(MS_MATE_PORT, Wrong::MATE_PORT);
    return rc != 0 ? rc : flush_mac_table();
}

// ---------------------------------------------------------------------------------------
// The type and the operations of other modules

int MGMT_SWITCH_create_entity()
{
    int err = MK_CreateType({MGMT_SWITCH, "ManagementSwitch", MGMT_SWITCH_init, nullptr, MGMT_SWITCH_Compute,
                             MGMT_SWITCH_Notify},
                            {});
    if (err == OK)
        err = MGMT_SWITCH_create_CLI_commands();
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int MGMT_SWITCH_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(MGMT_SWITCH, parent, 0);
    if (id != ERROR)
        state().id.store(ENTITY_ID(id));
    return id;
}

int MGMT_SWITCH_InitAllPorts(int refresh)
{
    State &s = state();
    ENTITY_ID id = s.id.load();
    forget_evaluation();
    int rc = MGMT_SWITCH_InitFacingPhyHW();
    if (SHELF_MANAGER_IsRemoteServerActive() == 1) {
        rc |= MGMT_SWITCH_MatePhySetup();
        rc |= MGMT_SWITCH_InitMatePort();
    } else {
        rc |= MGMT_SWITCH_EnDisMatePort(id, 1);
        s.mate_deferred.store(1);
    }
    rc |= MGMT_SWITCH_InitCPUPort();
    rc |= MGMT_SWITCH_InitMezzaninePort();
    if (MGMT_SWITCH_EnDisManagementPorts(id, 1) != 0)
        log_err("Failed Disable Management Switch on Init");
    if (refresh != 0 && MGMT_SWITCH_Process(id, Given{}) != 0)
        log_err("Failed to update Management Switch status");
    return rc;
}

int MGMT_SWITCH_handleProtectionSwitch(ENTITY_ID id, const uint32_t *mode)
{
    DM_CHECK(mode == nullptr, -1);
    Given g;
    g.mode = mode;
    return MGMT_SWITCH_Process(id, g);
}

int MGMT_SWITCH_ProtectionSwitch_ISR(int mode)
{
    State &s = state();
    s.prot_mode.store(mode);
    if (s.prot_admin.load() == MATE_IDU_PROT_2PLUS2_HSB || extension_slot(s.slot_id.load()))
        return 0;
    DM_LogMsg(s.id.load(), MS_NOTIFICATIONS_DEBUG, "MGMT_SWITCH_ProtectionSwitch_ISR: mode %d\n", mode);
    if (mode == MATE_IDU_MODE_ACTIVE)
        return MGMT_SWITCH_EnDisManagementPorts(s.id.load(), 0);
    if (mode == MATE_IDU_MODE_STANDBY)
        return MGMT_SWITCH_EnDisManagementPorts(s.id.load(), 1);
    return -1;
}

int MGMT_SWITCH_PortMirroringDaughterboard(int activation)
{
    // Each step stops the operation at its first failed access (already logged).
    if (MGMT_SWITCH_update(MS_DEBUG_PORT, MS_PORT_CONTROL, 0xFFFF, MS_PORT_STATE) != 0)
        return -1;
    for (int dev : {MS_DEBUG_PORT, MS_MEZZANINE_PORT, MS_CPU_PORT})
        if (MGMT_SWITCH_update(dev, MS_PORT_CONTROL_2, 0xF7FF, 0x0400) != 0)
            return -1;
    uint16_t op = 0;
    if (vtu_wait(VTU_MIRROR_POLLS, &op) != 0)
        return -1;
    static const struct {
        int reg;
        uint16_t value;
    } entry[] = {{VTU_VID, 0x100A}, {VTU_DATA_1, 0x3333}, {VTU_DATA_2, 0x3003}, {VTU_DATA_3, 0x0030},
                 {VTU_OPERATION, VTU_LOAD}};
    for (const auto &e : entry)
        if (MGMT_SWITCH_write(MS_GLOBAL_1, e.reg, e.value) != 0)
            return -1;
    if (vtu_wait(VTU_MIRROR_POLLS, &op) != 0)
        return -1;
    uint16_t monitor = 0;
    if (MGMT_SWITCH_read(MS_GLOBAL_1, MONITOR_CONTROL, &monitor) != 0)
        return -1;
    monitor = activation == 1 ? uint16_t((monitor | 0x5500) & 0x55FF) : uint16_t(monitor | 0xFF00);
    if (MGMT_SWITCH_write(MS_GLOBAL_1, MONITOR_CONTROL, monitor) != 0)
        return -1;
    for (int dev : {MS_CPU_PORT, MS_MEZZANINE_PORT})
        if (MGMT_SWITCH_update(dev, MS_PORT_CONTROL_2, 0xFFFF, 0x0030) != 0)
            return -1;
    return 0;
}
