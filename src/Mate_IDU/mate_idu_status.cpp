// What the protection's debug commands print: the software's state, the protection FPGA's
// bits, the FPGA's switch table and the pair's status, and the check of the hardware's
// protection bits against the software's settings.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_cfg.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <arpa/inet.h>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Indexed by the numeric state that name_of receives, so the order of the strings must follow the
// state values: reordering or inserting one shifts every later name.
const char *const state_names[] = {"PROTECTION_EMPTY_STATE", "PROTECTION_IDLE_STATE", "PROTECTION_WAIT_STATE",
                                   "PROTECTION_DETERMINE_STATE"};
// Same rule as the state names: a trigger's numeric value is its position here.
const char *const trigger_names[] = {"REASON_NONE", "PROTECTION_DISABLE", "PROTECTION_ENABLE", "FPGA_CHANNEL_OK",
                                     "FPGA_CHANNEL_FAIL", "TIMER_EXPIRED"};

// The sign is tested before the cast, because a negative int turned into size_t would become a
// huge index. With the four state names, 3 gives the last name, while 4 or -1 gives UNKNOWN.
const char *name_of(const char *const *names, size_t count, int value)
{
    return value >= 0 && size_t(value) < count ? names[value] : "UNKNOWN";
}

// Everything outside the three protected modes falls to DISABLE, so an unexpected admin value
// prints the same as protection switched off.
const char *admin_text(uint32_t admin)
{
    switch (admin) {
    case MATE_IDU_PROT_1PLUS1_HSB: return "1+1";
    case MATE_IDU_PROT_2PLUS2_HSB: return "2+2";
    case MATE_IDU_PROT_2PLUS0_HSB: return "2+0";
    default: return "DISABLE";
    }
}

// Reads one integer setting of this unit's own entity from the DO_MEM store. The status of the
// read is dropped, so callers get a plain number and cannot tell a failed read from a stored
// value.
uint32_t own(const char *name)
{
    uint32_t v = 0;
    DM_IntGetByName(mate_idu_instance.load(), name, 0, &v, DO_MEM);
    return v;
}

// Takes the address in host byte order and converts it, since inet_ntop expects network order:
// 0x0A000001 comes out as 10.0.0.1.
std::string dotted(uint32_t ip)
{
    struct in_addr a {};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Prints the raw value first and then a name for each known bit that is set, so a bit missing from
// the table still shows in the hex number. The suffix is glued to each name, which lets the same
// bits serve for found mismatches and for replies still awaited.
void print_flags(const char *title, uint32_t flags, const char *suffix)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{MISMATCH_VREX_CRC, "VREX_TREE_CRC_MISMATCH"},
                 {MISMATCH_BANNER_CRC, "WARNING_BANNER_CRC_MISMATCH"},
                 {MISMATCH_BRIDGE_CRC, "BRIDGE_CONFIG_FILE_CRC_MISMATCH"},
                 {MISMATCH_WRITE_DISK, "WRITE_TO_DISK_NACK"},
                 {MISMATCH_SYNC_FILES, "SYNC_CONFIG_FILES_NACK_MISMATCH"},
                 {MISMATCH_SYNC_BRIDGE, "SYNC_BRIDGE_CONFIG_FILE_NACK"}};
    CMD_printf("%-28s 0x%x", title, unsigned(flags));
    for (const auto &n : names)
        if ((flags & n.bit) != 0)
            CMD_printf(" %s%s", n.name, suffix);
    CMD_printf("\n");
}

// One bit of the protection FPGA, read through its getter.
struct FpgaBit {
    const char *label;
    // Writes one byte through the pointer and returns OK on success; the byte is used only after
    // OK.
    int (*read)(uint8_t *);
};
// Row order is print order, and show_fpga_regs_status walks the whole table, so a new single-byte
// getter needs only a row here.
const FpgaBit fpga_bits[] = {
    {"PROT_ON (protection admin)", HW_API_MATE_IDU_get_protection_admin},
    {"Protection communication bit", HW_API_MATE_IDU_get_protection_comm_bit},
    {"Local protection ready", HW_API_MATE_IDU_get_local_protection_ready_bit},
    {"PROT_DEC (local role)", HW_API_MATE_IDU_get_local_protection_role},
    {"SELF_ACTV_STBY (mode)", HW_API_MATE_IDU_get_protection_mode},
    {"Cable status", HW_API_MATE_IDU_get_cable_status},
    {"Channel status", HW_API_MATE_IDU_get_fpga_channel_status},
    {"Communication latch", HW_API_MATE_IDU_get_fpga_comm_latch},
    {"Mate protection ready", HW_API_MATE_IDU_get_mate_protection_ready_bit},
    {"Mate role", HW_API_MATE_IDU_get_mate_protection_role},
    {"Prot lockout", HW_API_MATE_IDU_get_local_lockout_status},
    {"Prot force", HW_API_MATE_IDU_get_local_force_switch_status},
    {"Excessive-BER switch request", HW_API_MATE_IDU_get_exc_ber_switch_req_status},
    {"SD switch request", HW_API_MATE_IDU_get_sd_switch_req_status},
    {"Manual state", HW_API_MATE_IDU_get_manual_state_bit},
    {"Line state", HW_API_MATE_IDU_get_line_state_bit},
    {"Freeze", HW_API_MATE_IDU_get_freeze_bit},
    {"LOF change remote TX sent", HW_API_MATE_IDU_get_lof_change_remote_tx_sent_status},
    {"EXC-BER change remote TX sent", HW_API_MATE_IDU_get_exc_ber_change_remote_tx_sent_status},
    {"Switch counter", HW_API_MATE_IDU_get_switch_counter},
    {"Interrupt counter", HW_API_MATE_IDU_get_interrupt_counter},
    {"Prot22", HW_API_MATE_IDU_2p2_get_protection_2p2},
    {"Prot22 master slave", HW_API_MATE_IDU_2p2_get_master_slave},
    {"2+2 no internal mate", HW_API_MATE_IDU_2p2_get_mate_status},
};

// The getter type is the same as for the one-byte bits, so the compiler cannot catch a mix-up:
// pass only getters that fill six bytes.
void print_mac(const char *label, int (*read)(uint8_t *))
{
    uint8_t m[6] = {};
    if (read(m) != OK)
        CMD_printf("%-32s read failed\n", label);
    else
        CMD_printf("%-32s %02X:%02X:%02X:%02X:%02X:%02X\n", label, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The hardware's view of one protection setting against the software's.
struct Expect {
    const char *sw;
    // Both values are kept only for the mismatch message; the verdict does not come from comparing
    // them later.
    uint32_t sw_value;
    const char *hw;
    uint32_t hw_value;
    // Worked out when the row is built, because the rule differs per row: some need equal values,
    // others need the hardware bit set or clear whatever number the setting holds.
    bool agrees;
};

}  // namespace

// Mixes three sources: the live context, this unit's settings through own(), and the CRC fields.
// Values are loaded one after another, so while the state machine runs, neighbouring lines may
// belong to slightly different moments.
void show_state_context()
{
    state_context *ctx = mate_ctx;
    CMD_printf("\n-------   SOFTWARE STATE CONTEXT   -------\n\n");
    if (ctx == nullptr) {
        CMD_printf("state_context: none\n");
        return;
    }
    CMD_printf("%-28s %s\n", "Protection admin:", admin_text(ctx->admin.load()));
    // Zero means active; any other value prints as standby.
    CMD_printf("%-28s %s\n", "Activity:", ctx->activity.load() == 0 ? "ACTIVE" : "STANDBY");
    // Taken from the configured setting, whereas the flags line below prints the context's
    // local_role, so the two can be compared.
    CMD_printf("%-28s %s\n", "Role:", own("protection-role") == ROLE_DECISION ? "DECISION ROLE" : "REPORT ROLE");
    CMD_printf("%-28s %s\n", "Lockout:", own("protection-lockout") != 0 ? "ON" : "OFF");
    CMD_printf("%-28s %s\n", "Force switch:", own("protection-force-switch") != 0 ? "ON" : "OFF");
    // The enabled value of this setting is 2, so a test for non-zero would be wrong here.
    CMD_printf("%-28s %s\n", "EXC-BER admin:", own("excessive-ber-switch-admin") == 2 ? "ENABLE" : "DISABLE");
    CMD_printf("%-28s %s\n", "Next state:", name_of(state_names, std::size(state_names), ctx->next_state.load()));
    CMD_printf("%-28s %s\n", "Previous state:", name_of(state_names, std::size(state_names), ctx->previous_state));
    CMD_printf("%-28s %s\n", "Trigger:", name_of(trigger_names, std::size(trigger_names), ctx->trigger));
    CMD_printf("%-28s %d\n", "Socket:", ctx->udp_socket.load());
    CMD_printf("Flags: local role %d, warm boot pending %d, mode determined %d, udp operative %d, copy in progress %d, "
               "switch in progress %d, check mismatch %d\n",
               ctx->local_role.load(), ctx->warm_boot_pending.load(), ctx->mode_determined.load(),
               ctx->udp_operative.load(), ctx->copy_in_progress.load(), ctx->switch_in_progress.load(),
               ctx->check_mismatch.load());
    CMD_printf("Counts: init timer %s %d, missed keep-alives %d, sync requests sent %u (%u errors), received %u\n",
               ctx->init_timer_active != 0 ? "on" : "off", ctx->init_timer_count, ctx->missed_keep_alives.load(),
               unsigned(ctx->sync_requests_sent.load()), unsigned(ctx->sync_send_errors.load()),
               unsigned(ctx->sync_requests_received.load()));
    // A zero time is treated as no check recorded and prints as Unavailable.
    time_t last = MATE_CFG_last_check_start();
    struct tm tm {};
    char when[32] = "Unavailable";
    // The order matters: localtime_r must fill tm before strftime reads it. When strftime returns
    // 0 the buffer's contents are unspecified, which is why the text is written again.
    if (last == 0 || localtime_r(&last, &tm) == nullptr || std::strftime(when, sizeof when, "%d/%b/%y-%H:%M:%S", &tm) == 0)
        std::snprintf(when, sizeof when, "Unavailable");
    CMD_printf("%-28s %s\n", "Last mismatch check:", when);
    uint32_t pending = 0;
    {
        // The pending flags are copied under reply_mutex and printed after it is released, so
        // console output never holds up other users of the lock.
        std::lock_guard<std::mutex> g(ctx->reply_mutex);
        pending = ctx->pending_flags;
    }
    print_flags("Mismatch flags:", ctx->mismatch_flags.load(), "");
    print_flags("Pending replies:", pending, "_CHECK_PEND");
    // Each local CRC is followed by the mate's, so a differing pair stands out on adjacent lines.
    for (const char *name : {"protection-vrex-crc", "mate-vrex-crc", "warning-banner-crc", "mate-warning-banner-crc",
                             "protection-bridge-config-file-crc", "mate-bridge-config-file-crc"}) {
        // Declared inside the loop so that one field's value cannot carry over into the next line.
        uint32_t v = 0;
        DM_IntGetByName(mate_idu_instance.load(), name, 0, &v, DO_DEF);
        CMD_printf("%-34s 0x%08x\n", name, unsigned(v));
    }
    CMD_printf("Switch-overs: hardware begin %u end %u, software begin %u end %u\n", unsigned(ctx->hw_begin.load()),
               unsigned(ctx->hw_end.load()), unsigned(ctx->sw_begin.load()), unsigned(ctx->sw_end.load()));
}

// Reads the hardware afresh on each call. A failed bit or MAC read is reported on its own line and
// the dump goes on; the mate IP and the cross-connect lines are left out when their reads fail.
void show_fpga_regs_status()
{
    CMD_printf("\n-------   FPGA REGISTERS STATUS    -------\n\n");
    for (const FpgaBit &b : fpga_bits) {
        uint8_t v = 0;
        if (b.read(&v) != OK)
            CMD_printf("%-32s read failed\n", b.label);
        else
            CMD_printf("%-32s %u\n", b.label, unsigned(v));
    }
    print_mac("Local MAC", HW_API_MATE_IDU_get_local_mac_address);
    print_mac("Mate MAC", HW_API_MATE_IDU_get_mate_mac_address);
    uint32_t ip = 0;
    if (HW_API_MATE_IDU_get_mate_ip_address(&ip) == OK)
        CMD_printf("%-32s %s\n", "Mate IP", dotted(ip).c_str());
    uint8_t admin = 0, mode = 0, e1 = 0;
    uint16_t selector = 0;
    // The three cross-connect lines appear only if both reads succeed. The selector is reduced to
    // 0 or 1, so any non-zero pattern prints as 1.
    if (HW_API_XC_get_config_bits(&admin, &mode, &e1) == OK && HW_API_XC_get_protection_if_selector(&selector) == OK)
        CMD_printf("%-32s %u\n%-32s %u\n%-32s %u\n", "XC switch selector", selector != 0 ? 1u : 0u, "XC Prot En/Dis",
                   unsigned(admin), "XC/DL", unsigned(mode));
}

void show_fpga_switch_table_status()
{
    CMD_printf("\n-------   FPGA SWITCH TABLE STATUS    -------\n\n");
    uint8_t status = 0;
    if (HW_API_MATE_IDU_get_switch_table_status(&status) != OK) {
        CMD_printf("switch table status: read failed\n");
        return;
    }
    // The cause sits in the upper four bits and the lower four are dropped: a status of 0x35 gives
    // cause 3.
    unsigned cause = unsigned(status) >> 4;
    // Only causes 1 to 10 are looked up; 0 and 11 to 15 print as a bare number.
    CMD_printf("switch table status: %u %s\n", cause, cause >= 1 && cause <= 10 ? mate_switch_cause_text(cause) : "");
}

// The id is used only for the alarms; the radio and far-end values are read by path.
void show_protection_status(ENTITY_ID id)
{
    CMD_printf("\n-------   PROTECTION STATUS   -------\n\n");
    // The value 3 stands for no radio interface. Starting from it means a read that fails also
    // ends in the disabled message.
    uint32_t radio = 3;
    if (DM_IntGet("/radio/radio-if-interface", &radio, DO_DEF) == OK && radio != 3) {
        for (const char *path : {"/radio/rfu/mute-tx", "/radio/rfu/protection-mute-transmitter"}) {
            uint32_t v = 0;
            bool read = DM_IntGet(path, &v, DO_DEF) == OK;
            // Three outcomes: a failed read is UNKNOWN, 2 is ENABLE, and any other value is
            // DISABLE.
            CMD_printf("%-40s %s\n", path, !read ? "UNKNOWN" : v == 2 ? "ENABLE" : "DISABLE");
        }
        uint32_t disabled = 0, up = 0;
        DM_IntGet("platform/remote-idu/remote-communication-disable", &disabled, DO_DEF);
        DM_IntGet("platform/remote-idu/remote-communication", &up, DO_DEF);
        CMD_printf("%-40s 0x%x\n%-40s %s\n", "far-end communication admin", unsigned(disabled), "far-end channel",
                   up != 0 ? "CHANNEL UP" : "CHANNEL DOWN");
    } else {
        CMD_printf("MATE_IDU: radio interface is disabled\n");
    }
    // The alarms are printed whether or not the radio interface is enabled.
    for (const char *alarm : {"lockout-alarm", "force-switch-alarm", "configuration-mismatch-alarm",
                              "cable-disconnected-alarm", "mate-comm-failure-alarm"}) {
        int state = ALARM_CLEAR;
        DM_AlarmGetByName(id, alarm, 1, &state);
        CMD_printf("%-40s %s\n", alarm, state == ALARM_RAISE ? "RAISED" : "CLEARED");
    }
}

// Reads all hardware bits, then all settings, then builds the list of expectations for the
// configured admin mode and prints each row that disagrees. Returns OK when no row disagrees and
// ERROR when at least one does; a failed read ends the check before anything is compared.
int check_hw_sw_mismatches(ENTITY_ID id)
{
    uint8_t p22 = 0, ms = 0, prot_on = 0, role = 0, mode = 0, lockout = 0, force = 0, manual = 0, line = 0;
    // The cross-connect's bits as its getters give them: the selector bit as it is, the
    // protection bit, and the cross-connect mode (1 while the cross-connect runs).
    uint8_t xc_admin = 0, xc_mode = 0, e1 = 0;
    uint16_t selector_bits = 0;
    // The chain stops at the first getter that fails, and the log entry carries one common name,
    // so it does not tell which getter it was.
    if (HW_API_MATE_IDU_2p2_get_protection_2p2(&p22) != OK || HW_API_XC_get_protection_if_selector(&selector_bits) != OK ||
        HW_API_XC_get_config_bits(&xc_admin, &xc_mode, &e1) != OK ||
        HW_API_MATE_IDU_2p2_get_master_slave(&ms) != OK || HW_API_MATE_IDU_get_protection_admin(&prot_on) != OK ||
        HW_API_MATE_IDU_get_local_protection_role(&role) != OK || HW_API_MATE_IDU_get_protection_mode(&mode) != OK ||
        HW_API_MATE_IDU_get_local_lockout_status(&lockout) != OK ||
        HW_API_MATE_IDU_get_local_force_switch_status(&force) != OK ||
        HW_API_MATE_IDU_get_manual_state_bit(&manual) != OK || HW_API_MATE_IDU_get_line_state_bit(&line) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_protection_bits()", __LINE__);
    uint32_t admin = 0, sw_role = 0, sw_mode = 0, sw_lockout = 0, sw_force = 0;
    // The settings come from the entity passed in, not from the global instance that own() uses.
    if (DM_IntGetByName(id, "protection-admin", 0, &admin, DO_MEM) != OK ||
        DM_IntGetByName(id, "protection-role", 0, &sw_role, DO_MEM) != OK ||
        DM_IntGetByName(id, "protection-mode", 0, &sw_mode, DO_MEM) != OK ||
        DM_IntGetByName(id, "protection-lockout", 0, &sw_lockout, DO_MEM) != OK ||
        DM_IntGetByName(id, "protection-force-switch", 0, &sw_force, DO_MEM) != OK)
        return mate_log_unexpected("DM_IntGetByName(id, protection settings)", __LINE__);
    const uint32_t selector = selector_bits != 0 ? 1 : 0;
    // The slot decides the expected XC/DL bit when protection is disabled or 2+2, and the
    // master/slave bit in 2+2.
    const bool slot1 = IDC_BOARD_SlotId() == 1;
    const char *const ADMIN = "protection-admin";
    auto set = [](uint32_t v) { return v != 0; };
    auto clear = [](uint32_t v) { return v == 0; };
    std::vector<Expect> e;
    // Appends to the list, so it must be called after the assignment to e in a case; called
    // before, its two rows would be overwritten.
    auto role_and_mode = [&] {
        e.push_back({"protection-role", sw_role, "PROT_DEC", role, role == sw_role});
        e.push_back({"protection-mode", sw_mode, "SELF_ACTV_STBY", mode, mode == sw_mode});
    };
    switch (admin) {
    // Without protection the selector must be set and the protection bits clear. XC/DL must be 0
    // in slot 1 and 1 otherwise. The hardware mode must be 0 whatever protection-mode holds; the
    // setting is only printed. Role is not compared.
    case MATE_IDU_PROT_DISABLE:
        e = {{ADMIN, admin, "PROT_ON", prot_on, clear(prot_on)},
             {ADMIN, admin, "Prot22", p22, clear(p22)},
             {ADMIN, admin, "XC switch selector", selector, set(selector)},
             {ADMIN, admin, "XC Prot En/Dis", xc_admin, clear(xc_admin)},
             {ADMIN, admin, "XC/DL", xc_mode, slot1 ? clear(xc_mode) : set(xc_mode)},
             {"protection-mode", sw_mode, "SELF_ACTV_STBY", mode, clear(mode)}};
        break;
    // Both modes expect the same bits: PROT_ON set, Prot22 clear, selector clear, and the
    // cross-connect running in either slot.
    case MATE_IDU_PROT_1PLUS1_HSB:
    case MATE_IDU_PROT_2PLUS0_HSB:
        e = {{ADMIN, admin, "PROT_ON", prot_on, set(prot_on)},
             {ADMIN, admin, "Prot22", p22, clear(p22)},
             {ADMIN, admin, "XC switch selector", selector, clear(selector)},
             {ADMIN, admin, "XC Prot En/Dis", xc_admin, set(xc_admin)},
             {ADMIN, admin, "XC/DL", xc_mode, set(xc_mode)}};
        role_and_mode();
        break;
    // Here PROT_ON is not compared, and the cross-connect's protection bit must be clear, the
    // reverse of 1+1. Slot 1 is expected to have master/slave and XC/DL both 0, the other slot
    // both 1.
    case MATE_IDU_PROT_2PLUS2_HSB: {
        const char *slot = slot1 ? "protection-admin(SLOT1)" : "protection-admin(SLOT2)";
        e = {{ADMIN, admin, "Prot22", p22, set(p22)},
             {ADMIN, admin, "XC switch selector", selector, clear(selector)},
             {ADMIN, admin, "XC Prot En/Dis", xc_admin, clear(xc_admin)},
             {slot, admin, "Prot22 master slave", ms, slot1 ? clear(ms) : set(ms)},
             {slot, admin, "XC/DL", xc_mode, slot1 ? clear(xc_mode) : set(xc_mode)}};
        role_and_mode();
        e.push_back({ADMIN, admin, "Prot auto on", uint32_t(manual) << 1 | line, manual == 0 && line == 0});
        // Lockout and force switch are compared with their settings only in 2+2.
        e.push_back({"protection-lockout", sw_lockout, "Prot lockout", lockout, lockout == sw_lockout});
        e.push_back({"protection-force-switch", sw_force, "Prot force", force, force == sw_force});
        break;
    }
    // An admin value outside the four modes leaves the list empty, so nothing is compared and the
    // result stays OK.
    default: break;
    }
    int result = OK;
    // Goes through the whole list instead of stopping at the first disagreement, so one run shows
    // them all.
    for (const Expect &x : e)
        if (!x.agrees) {
            CMD_printf("HW_SW_MISMATCH: S/W %s=%d, H/W %s=%d\n", x.sw, int(x.sw_value), x.hw, int(x.hw_value));
            result = ERROR;
        }
    return result;
}
