// The STM-1 interface's start: whether the board is fitted, its E1 or T1 personality, and on
// a cold start the bring-up of the board FPGA, the PLL and the SDH mapper with all its
// blocks and internal connections; on a warm start only the software side is restarted.
#define DM_LOG_FILE "STM1/stm1_init"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"

#include "engine/engine.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "hw/eth_fpga.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_mdio.h"
#include "hw/hw_api_stm.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <string>

using namespace stm1;

namespace {

const char *um_text(UM_RESULT r) { return STM1_um_return_code_text(r); }

void general(const char *what) { dbg(DEBUG_STM1_GENERAL, ">>>>>>>>>%s\n", what); }

// Registers which alarm hides which. Loss of signal masks loss of frame, that masks excessive BER,
// then signal degrade, then the J0 mismatch, so the cause is shown and not its consequences. The
// first failure ends the loop with the remaining pairs unregistered; start() continues whatever
// this returns.
int STM1_mask_alarms(ENTITY_ID id)
{
    static const struct {
        // The first two are the names the alarm call needs, the last two serve the log message
        // alone.
        const char *masking, *masked, *masking_macro, *masked_macro;
    } masks[] = {{"stm1-sfp-not-detected", "stm1-lof", "SFP_NOT_DETECTED_ALARM", "STM1_LOF_ALARM"},
                 {"stm1-los", "stm1-lof", "STM1_LOS_ALARM", "STM1_LOF_ALARM"},
                 {"stm1-lof", "stm1-excessive-ber", "STM1_LOF_ALARM", "STM1_EXCESSIVE_BER_ALARM"},
                 {"stm1-excessive-ber", "stm1-signal-degrade", "STM1_EXCESSIVE_BER_ALARM", "STM1_SIGNAL_DEGRADE_ALARM"},
                 {"stm1-signal-degrade", "j0-mismatch", "STM1_SIGNAL_DEGRADE_ALARM", "J0_MISMATCH"},
                 {"stm1-sfp-tx-fault", "j0-mismatch", "SFP_TX_FAULT_ALARM", "J0_MISMATCH"},
                 {"stm1-pll-unlocked", "j0-mismatch", "STM1_PLL_UNLOCKED_ALARM", "J0_MISMATCH"}};
    for (const auto &m : masks)
        if (DM_AlarmMaskAddByName(id, m.masking, m.masked) != OK) {
            log_err("ERROR in STM1_mask_alarms() - %s failed to mask %s \n", m.masking_macro, m.masked_macro);
            return ERROR;
        }
    return OK;
}

int STM1_init_phy()
{
    general("STM1_init_phy");
    if (HW_API_init_phy(0) != OK) {
        log_err("STM1_init_phy: failed in HW_API_init_phy\n");
        return ERROR;
    }
    return OK;
}

int STM1_phy_link_up()
{
    general("STM1_phy_link_up");
    return HW_API_check_switch_db_link_status(0) == OK ? OK : ERROR;
}

// Gives the board the unit's own MAC address. It has nothing to report and returns OK; the int
// result is there so that it fits cold_start's table of steps.
int STM1_set_mac_to_db_fpga()
{
    general("STM1_set_mac_to_db_fpga");
    uint8_t mac[6] = {};
    raw_GetOwnMac(mac);
    dbg(DEBUG_STM1_GENERAL, "STM1_set_mac_to_db_fpga [0x%x-0x%x-0x%x-0x%x-0x%x-0x%x]\n", mac[0], mac[1], mac[2], mac[3],
        mac[4], mac[5]);
    HW_API_STM_set_mac_address(mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return OK;
}

// Tells the FPGA the E1 or T1 mode and its slot. st.tdm_type must already be set, which start()
// does before it chooses between warm and cold.
int STM1_set_fpga_basic_registers()
{
    general("STM1_set_fpga_basic_registers");
    uint32_t slot = 0, protection = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &slot, DO_DEF) != OK) {
        log_err("ERROR in STM1_set_fpga_basic_registers - failed to get idc-board SLOT_ID\n");
        return ERROR;
    }
    if (DM_IntGet("platform/mate-idu/protection-admin", &protection, DO_DEF) != OK) {
        log_err("ERROR in STM1_set_fpga_basic_registers - failed to get mate-idu PROTECTION_ADMIN\n");
        return ERROR;
    }
    if (HW_API_STM_set_e1_t1_mode(int(st.tdm_type)) != OK) {
        log_err("STM1_set_fpga_basic_registers: failed to configure %s to FPGA\n", st.tdm_type == TDM_E1 ? "E1" : "T1");
        return ERROR;
    }
    // Protection counts as on for admin values 2 and 5. STM1_set_fpga_protection_registers makes
    // the same test, and the two must agree.
    if (HW_API_STM_set_slot_mode(int(slot), protection == 2 || protection == 5) != OK) {
        log_err("STM1_set_fpga_basic_registers: failed to configure mode for slot %d to FPGA\n", int(slot));
        return ERROR;
    }
    return OK;
}

// Brings the FPGA logic out of reset and then resets the chips behind it, the mapper first and the
// PLL second.
int STM1_release_fpga_sw_reset()
{
    general("STM1_release_fpga_sw_reset");
    if (HW_API_STM_release_fpga_sw_reset() != OK) {
        log_err("STM1_release_fpga_sw_reset: failed to release fpga sw reset\n");
        return ERROR;
    }
    if (HW_API_STM_reset_mapper() != OK) {
        log_err("STM1_release_fpga_sw_reset: failed to reset ultramapper\n");
        return ERROR;
    }
    // A failed PLL reset is logged and does not stop the start. STM1_init_pll comes later in
    // cold_start, and its failure does.
    if (HW_API_STM_reset_pll() != OK)
        log_err("STM1_release_fpga_sw_reset: failed to reset pll\n");
    return OK;
}

// Checks that the board FPGA is really running its logic. The loaded FPGA answers a write to this
// register with the bitwise complement, so a bus that merely echoes the value, or returns a
// constant, does not pass by accident. On failure it raises the file-load alarm with the firmware
// file's name.
int STM1_db_fpga_load_test()
{
    general("STM1_db_fpga_load_test");
    uint32_t value = 0;
    bool ok = true;
    // The first read just proves that the register can be reached; its value is overwritten by the
    // second. An access failure at any of the three steps clears ok and ends in the same alarm as
    // a wrong answer.
    if (HW_API_STM_get_sw_reg(&value) != OK) {
        unexpected("HW_API_STM_get_sw_reg(&value)", __LINE__);
        ok = false;
    } else if (HW_API_STM_set_sw_reg(DB_FPGA_LOAD_TEST_VALUE) != OK) {
        unexpected("HW_API_STM_set_sw_reg(DB_FPGA_LOAD_TEST_VALUE)", __LINE__);
        ok = false;
    } else if (HW_API_STM_get_sw_reg(&value) != OK) {
        unexpected("HW_API_STM_get_sw_reg(&value)", __LINE__);
        ok = false;
    }
    // The complement is taken on 32 bits, which sets the upper half, so both sides are cut to 16.
    // If the value written were 0x1234, the register would have to read 0xEDCB.
    if (ok && (value & 0xFFFF) == (~uint32_t(DB_FPGA_LOAD_TEST_VALUE) & 0xFFFF))
        return OK;
    uint32_t type = 0;
    // Needed for the file name alone. STM1_init lets just board type 12 get this far, so the name
    // normally ends in fpga_db_12.fw.
    DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF);
    std::string file = "/usr/local/lib/idu_fw/fpga_db_" + std::to_string(type) + ".fw";
    ENTITY_ID fpga = 0;
    // The alarm belongs to the FPGA's entity, so it is raised only once that is found. Failing to
    // raise it is logged and changes nothing else: the load test returns ERROR either way.
    if (DM_EntityFind("/platform/idc-board/fpga", &fpga) != OK ||
        DM_AlarmSetByName(fpga, "file-load-error-alarm", 1, ALARM_RAISE, file.c_str()) != OK)
        unexpected("DM_AlarmSetByName(idc-board/fpga, file-load-error-alarm)", __LINE__);
    log_err("STM1: Daughter board fpga loading problem (%s)", file.c_str());
    return ERROR;
}

// Mutes the transmitter before touching the protection settings, and does not unmute it here. An
// early return therefore also leaves the line muted.
int STM1_set_fpga_protection_registers()
{
    general("STM1_set_fpga_protection_registers");
    if (HW_API_STM_set_tx_mute(1) != OK) {
        log_err("STM1_set_fpga_protection_registers: failed to configure 'TX Mute' to FPGA\n");
        return ERROR;
    }
    uint32_t admin = 0, mode = 0;
    if (DM_IntGet("platform/mate-idu/protection-admin", &admin, DO_DEF) != OK) {
        log_err("STM1_set_fpga_protection_registers: failed to get PROTECTION_ADMIN\n");
        return ERROR;
    }
    if (DM_IntGet("platform/mate-idu/protection-mode", &mode, DO_DEF) != OK) {
        log_err("STM1_set_fpga_protection_registers: failed to get PROTECTION_MODE\n");
        return ERROR;
    }
    if (HW_API_STM_set_protection_mode(int(mode)) != OK) {
        log_err("STM1_set_fpga_protection_registers: failed to set PROTECTION_MODE to FPGA, mode=%s,\n",
                mode == 0 ? "Active" : "StandBy");
        return ERROR;
    }
    // The stored admin has more values than the FPGA is given: 2 and 5 are written as 2,
    // everything else as 3.
    const bool on = admin == 2 || admin == 5;
    if (HW_API_STM_set_protection_admin(on ? 2 : 3) != OK) {
        log_err("STM1_set_fpga_protection_registers: failed to set PROTECTION_ADMIN to FPGA, admin=%s\n",
                on ? "Enable" : "Disable");
        return ERROR;
    }
    return OK;
}

int STM1_init_pll()
{
    general("STM1_init_pll");
    if (HW_API_PLL_init() != OK) {
        log_err("STM1_init_pll: failed to Init pll\n");
        return ERROR;
    }
    return OK;
}

// The board has no traffic-affecting self test of its own: it passes.
int STM1_perform_traffic_test() { return 1; }

// Placeholders for the up and down callbacks that CGA_Prov and umPM_Init ask for. They leave a
// trace line and do nothing else.
void STM1_app_up_fnc() { dbg(DEBUG_STM1_GENERAL, ">>>>>>>>>STM1_app_up_fnc\n"); }
void STM1_app_dn_fnc() { dbg(DEBUG_STM1_GENERAL, ">>>>>>>>>STM1_app_dn_fnc\n"); }

// Starts the performance monitoring software. Both warm and cold start run it, so it must not
// depend on the mapper having just been initialised.
int STM1_init_pm()
{
    general("STM1_init_pm");
    // Sets bit 4 of TMUX register 75 and bits 8 and 9 (0x300) of MPU register 21, leaving their
    // other bits alone.
    if (tmux_modify(75, 1u << 4, 1u << 4) != OK || um_reg_modify(MAPPER_BASE, UM_MPU + 21, 0x300, 0x300) != OK)
        return ERROR;
    // umCGA_Init takes no arguments and gets its settings through this global, so the assignment
    // must come first. The last value is 2 for E1 and 1 for T1.
    umCGA_Config = {{1, 4, 3, 0, 0, 0}, st.tdm_type == TDM_E1 ? 2u : 1u};
    UM_RESULT r = umCGA_Init();
    if (r != UM_SUCCESS) {
        log_err("STM1_init_pm: umCGA_Init failed (%s) \n", um_text(r));
        return ERROR;
    }
    r = CGA_Prov(47, 4, 25, 4, STM1_app_up_fnc, STM1_app_dn_fnc);
    if (r != UM_SUCCESS) {
        log_err("STM1_init_pm: CGA_Prov failed (%s) \n", um_text(r));
        return ERROR;
    }
    r = umPM_Init(STM1_app_up_fnc, STM1_app_dn_fnc);
    if (r != UM_SUCCESS) {
        log_err("STM1_init_pm: umPM_Init failed (%s) \n", um_text(r));
        return ERROR;
    }
    return OK;
}

// Opens the interrupts at the FPGA and then inside the mapper. The mapper's own registers were
// closed by STM1_init_ultramapper, so this has to run after it.
int STM1_unmask_interrupts()
{
    general("STM1_unmask_interrupts");
    if (HW_API_STM_fpga_unmask_interrupts() != OK) {
        log_err("STM1_unmask_interrupts: failed to unmask fpga irq's\n");
        return ERROR;
    }
    // TMUX register 25 is written whole: 0xFFCB has bits 2, 4 and 5 clear and the rest set. The
    // MPU registers are changed bit by bit, clearing bit 3 of register 12 and bits 1 to 3 of
    // register 13.
    if (tmux_write(25, 0xFFCB) != OK || um_reg_modify(MAPPER_BASE, UM_MPU + 12, 1u << 3, 0) != OK ||
        um_reg_modify(MAPPER_BASE, UM_MPU + 13, 0xE, 0) != OK)
        return ERROR;
    return OK;
}

// Judges by the interrupt status held in memory, not by a new read of the hardware, so cold_start
// calls STM1_read_irq_status_and_latch right before it. A set PLL bit means the PLL has no lock;
// the LED is changed and the start fails.
int STM1_check_if_board_ready(ENTITY_ID id)
{
    if ((st.irq_status.load() & IRQ_PLL) != 0) {
        DM_LedSetByName(id, "stm1-led", 1, 3);
        log_err("STM1 board is not ready: PLL_NOT_LOCKED\r\n");
        return ERROR;
    }
    DM_Delay(50);
    return OK;
}

// The TMUX's set-up: UM_SUCCESS, or the result of the step that failed (UM_FAILURE for a
// register the board did not take), each failure logged with its step.
UM_RESULT STM1_TMUX_init()
{
    const bool e1 = st.tdm_type == TDM_E1;
    if (tmux_write(8, 8) != OK) {
        log_err("STM1_TMUX_init: failed to write TMUX register 8\n");
        return UM_FAILURE;
    }
    UM_RESULT r = umTMUX_Init(MAPPER_BASE, e1 ? 285 : 13);
    if (r != UM_SUCCESS) {
        log_err(e1 ? "STM1_TMUX_init: Error in umTMUX_Init, E1 configuration (%s)\n"
                   : "STM1_TMUX_init: Error in umTMUX_Init, T1 configuration (%s)\n",
                um_text(r));
        return r;
    }
    // The setting is looked up for E1 alone, since the && stops early for T1. It starts as
    // DISABLE, and a failed read also skips the register, so concatenation is configured only when
    // it was read as enabled.
    uint32_t concat = DISABLE;
    if (e1 && get_int("concat-config-admin", &concat) == OK && concat == ENABLE &&
        tmux_modify(81, 0xFFF, 0xFFF) != OK) {
        log_err("STM1_TMUX_init: failed to set the concatenation bits of TMUX register 81\n");
        return UM_FAILURE;
    }
    if (tmux_modify(82, 0xC0, 0xC0) != OK) {
        log_err("STM1_TMUX_init: failed to set bits 6-7 of TMUX register 82\n");
        return UM_FAILURE;
    }
    // Zeroed first, so the fields not assigned below reach the driver as 0.
    UM_TMUX_PROV prov = {};
    prov.valid = 1;
    for (auto &sts : prov.sts1) {
        sts[0] = 2;
        sts[1] = 1;
        sts[2] = 2;
    }
    prov.e1_fields[0] = prov.e1_fields[1] = e1 ? 2 : 0;
    // Bit 14 is set in both entries, beside the low values 0 and 2, giving 0x4000 and 0x4002.
    prov.entries[0] = 0 | 1u << 14;
    prov.entries[1] = 2 | 1u << 14;
    r = umTMUX_Prov(MAPPER_BASE, &prov);
    if (r != UM_SUCCESS)
        log_err("STM1_TMUX_init: Error in umTMUX_Prov (%s)\n", um_text(r));
    return r;
}

// Runs near the end of the mapper set-up. A failed SSM setting does not cut it short: the link
// registers and TMUX register 84 are still written, and the SSM result is returned at the end, so
// the start fails all the same.
int STM1_set_overheads()
{
    if (tmux_modify(216, 0xC000, 0) != OK)
        return ERROR;
    int rc = STM1_set_SSM_clock_indicator(1);
    // Remembered only when the mapper took it, so that st.last_ssm matches what is being sent.
    if (rc == OK)
        st.last_ssm = 1;
    // One register per link, from 248 for link 1 up to 268 for link 21 in E1 or 275 for link 28 in
    // T1. Mask 0x18 with value 0x08 sets bit 3 and clears bit 4.
    for (int block = 0; block < UM_BLOCKS; block++)
        for (int link = 1; link <= int(st.links); link++)
            if (vtmpr_modify(block, 248 + uint32_t(link - 1), 0x18, 0x08) != OK)
                return ERROR;
    uint32_t discard = 0;
    // The value read is not used, but a failed read stops the write.
    if (tmux_read(84, &discard) != OK || tmux_write(84, 3) != OK)
        return ERROR;
    return rc;
}

// Writes one level to registers 22 and then 21 of each DJA block. One call is half a pulse; the
// full pulse is two calls, as at the end of STM1_init_ultramapper.
int dja_pulse_value(uint32_t value)
{
    for (int block = 0; block < UM_BLOCKS; block++) {
        dbg(DEBUG_STM1_MAPPER, "STM1_DJA_Init blk=%d val=0x%x\r\n", block, unsigned(value));
        if (um_reg_write(MAPPER_BASE, um_dja(block) + 22, value) != OK ||
            um_reg_write(MAPPER_BASE, um_dja(block) + 21, value) != OK)
            return ERROR;
    }
    return OK;
}

int STM1_init_ultramapper()
{
    general("STM1_init_ultramapper");
    const bool e1 = st.tdm_type == TDM_E1;
    const int links = int(st.links);
    UM_RESULT r = umDeviceInit(MAPPER_BASE, 4, 1);
    if (r != UM_SUCCESS) {
        log_err("STM1_init_ultramapper: failed to init ultramapper device (%s)\n", um_text(r));
        return ERROR;
    }
    if ((r = umPLL_Init(MAPPER_BASE)) != UM_SUCCESS) {
        log_err("STM1_init_ultramapper: failed to init umpll (%s)\n", um_text(r));
        return ERROR;
    }
    if ((r = STM1_TMUX_init()) != UM_SUCCESS) {
        log_err("STM1_init_ultramapper: failed to init Tmux device (%s)\n", um_text(r));
        return ERROR;
    }
    if ((r = umSTS1_ConnectInit(MAPPER_BASE)) != UM_SUCCESS) {
        log_err("STM1_init_ultramapper: failed to init STS1 connection (%s)\n", um_text(r));
        return ERROR;
    }
    // Ties each TMUX port to its SPE mapper. n = 1 joins 0x511 to 0x110, n = 2 joins 0x512 to
    // 0x120 and n = 3 joins 0x513 to 0x130. The log counts the SPE from 0, hence n - 1.
    for (uint32_t n = 1; n <= 3; n++)
        if ((r = umSTS1_Connect(MAPPER_BASE, 1, 0x510 + n, 0x100 + (n << 4))) != UM_SUCCESS) {
            log_err("STM1_TMUX_SPEMPR_Connect: Error in umSTS1_Connect, umTWOWAY TMUX(X,%u)<-->SPE(%u) configuration "
                    "(%s)\n",
                    n, n - 1, um_text(r));
            return ERROR;
        }
    for (int block = 0; block < UM_BLOCKS; block++) {
        // The same 2, 1, 2 that STM1_TMUX_init puts in each sts1 row. A change on one side should
        // be checked against the other.
        UM_SPE_PROV spe = {1, {2, 1, 2}};
        if ((r = umSPE_Prov(MAPPER_BASE, block, &spe)) != UM_SUCCESS) {
            log_err("STM1_SPEMPR_VTMPR_Connect: Error in umSPE_Prov, block = %d (%s)\n", block, um_text(r));
            return ERROR;
        }
    }
    for (int block = 0; block < UM_BLOCKS; block++) {
        // The low two bits carry the block number counted from 1, and T1 adds bit 2. E1 gives
        // 0x19, 0x1A and 0x1B for the three blocks, T1 gives 0x1D, 0x1E and 0x1F.
        uint32_t flags = (e1 ? 0x18u : 0x1Cu) | uint32_t(block + 1);
        if ((r = umSPE_Init(MAPPER_BASE, block, flags)) != UM_SUCCESS) {
            log_err("STM1_SPEMPR_Init: Error in umSPE_Init, Block=%d flags=%x (%s)\n", block, flags, um_text(r));
            return ERROR;
        }
    }
    if ((r = umXC1_ConnectInit(MAPPER_BASE)) != UM_SUCCESS) {
        log_err("STM1_MRXC_Init: Error in umXC1_ConnectInit (%s)\n", um_text(r));
        return ERROR;
    }
    // Fills 84 cross connect registers with one start value for E1 and T1 alike. It must stay
    // ahead of STM1_MRXC_Connections_Init further down, which sets up the real connections.
    for (uint32_t reg = 1552; reg <= 1635; reg++)
        if (um_reg_write(MAPPER_BASE, UM_MRXC + reg, 0x731F) != OK)
            return ERROR;
    const uint32_t dja_mode = e1 ? 2 : 3;
    // UM_NONE stands where a link number would go, so there is one call per block and not one per
    // link.
    for (int block = 0; block < UM_BLOCKS; block++)
        if ((r = umDS1DJA_Init(MAPPER_BASE, block, UM_NONE, dja_mode)) != UM_SUCCESS) {
            log_err("STM1_DJA_Init: Error in umDS1DJA_Init, Block=%d, mode=0x%x (%s)\n", block, dja_mode, um_text(r));
            return ERROR;
        }
    // Sets the resting level, 0xFFFF for E1 and 0 for T1. For T1 the pulse at the end of this
    // function starts from this 0.
    if (dja_pulse_value(e1 ? 0xFFFF : 0) != OK)
        return ERROR;
    for (int block = 0; block < UM_BLOCKS; block++)
        for (int link = 1; link <= links; link++) {
            // Each link is mapped and at once unmapped, so it ends disabled, in line with the
            // MAPPING_DISABLED that start() stored for the VCs. Both results are taken before
            // testing, so the disabling is tried even when the enabling failed.
            int a = STM1_set_um_mapping_type(block, link, MAPPING_ENABLED);
            int b = STM1_set_um_mapping_type(block, link, MAPPING_DISABLED);
            if (a != OK || b != OK) {
                log_err("STM1_VTMPR_Init: Error in STM1_set_um_mapping_type, Block=%d, link=%d\n", block, link);
                return ERROR;
            }
            // Register 61 for link 1, up to 81 for link 21 or 88 for link 28.
            if (um_reg_write(MAPPER_BASE, um_vtmpr(block) + uint32_t(link) + 60, 0xFFFF) != OK)
                return ERROR;
        }
    // All ones closes the interrupts in this register while the set-up goes on.
    // STM1_unmask_interrupts later clears bits 1 to 3.
    if (um_reg_write(MAPPER_BASE, UM_MPU + 13, 0xFFFF) != OK)
        return ERROR;
    for (int block = 0; block < UM_BLOCKS; block++) {
        // 0x8001 for E1 and 0x8801 for T1.
        const uint32_t global = 0x8001u | (e1 ? 0 : 0x800u);
        if ((r = umFRM_SubBlockInit(MAPPER_BASE, block, UM_FRM_GLOBAL, global)) != UM_SUCCESS) {
            log_err("STM1_FRM_Init: Error during init of umFRM_GLOBAL eSubBlock, %s configuration, block=%d, "
                    "FrmSubParam=%x (%s)\n",
                    e1 ? "E1" : "T1", block, global, um_text(r));
            return ERROR;
        }
        // Two sub-blocks share one message. The || stops at the first failure, so r still holds
        // the result of the one that failed.
        if ((r = umFRM_SubBlockInit(MAPPER_BASE, block, UM_FRM_SYS_INTF, 0x18000)) != UM_SUCCESS ||
            (r = umFRM_SubBlockInit(MAPPER_BASE, block, UM_FRM_SUB3, 0)) != UM_SUCCESS) {
            log_err("STM1_FRM_Init: Error during init of umFRM_SYS_INTF eSubBlock, block=%d, FrmSubParam=%x (%s)\n",
                    block, 0x18000u, um_text(r));
            return ERROR;
        }
        if ((r = umFRM_SubBlockInit(MAPPER_BASE, block, UM_FRM_SIGNALING, 0)) != UM_SUCCESS) {
            log_err("STM1_FRM_Init: Error during init of umFRM_SIGNALING eSubBlock, block=%d (%s)\n", block,
                    um_text(r));
            return ERROR;
        }
        // The record is sent twice with the same first value, 0 for E1 or 8 for T1, and a second
        // value of 4 and then 1. A failure of either call is logged and the set-up goes on to the
        // next sub-block.
        UM_FRM_LINK arbiter = {e1 ? 0u : 8u, 4};
        if ((r = umFRM_LinkInit(MAPPER_BASE, block, UM_FRM_LNK_ARBITER, 0, 3, &arbiter)) != UM_SUCCESS)
            log_err("STM1_FRM_Init: Error during init of umFRM_LNK_ARBITER eSubBlock, umFRM_ARLR2, block=%d (%s)\n",
                    block, um_text(r));
        arbiter.second = 1;
        if ((r = umFRM_LinkInit(MAPPER_BASE, block, UM_FRM_LNK_ARBITER, 0, 3, &arbiter)) != UM_SUCCESS)
            log_err("STM1_FRM_Init: Error during init of umFRM_LNK_ARBITER eSubBlock, umLNK_ENABLE, block=%d (%s)\n",
                    block, um_text(r));
        UM_FRM_LINK fifo = {64, 0};
        if ((r = umFRM_LinkInit(MAPPER_BASE, block, UM_FRM_LNK_FF, 0, 3, &fifo)) != UM_SUCCESS) {
            log_err("STM1_FRM_Init: Error during init of umFRM_LNK_FF eSubBlock, block=%d (%s)\n", block, um_text(r));
            return ERROR;
        }
        // Links are enabled after all the block's sub-blocks are set up. UM_NONE in the link's
        // place makes it one call per block.
        if ((r = umFRM_LinkEnable(MAPPER_BASE, block, UM_NONE, 3)) != UM_SUCCESS) {
            log_err("STM1_FRM_Init: Error Link enabling, block=%d (%s)\n", block, um_text(r));
            return ERROR;
        }
    }
    // Comes after the loop because the connections join blocks to each other, and by now each
    // framer is configured.
    if (STM1_MRXC_Connections_Init() != OK)
        return ERROR;
    if (STM1_set_overheads() != OK) {
        log_err("STM1_init_ultramapper() - failed to set STM1 overheads \n");
        return ERROR;
    }
    // T1 alone gets the pulse, up to 0xFFFF and back to its resting 0, after everything else is in
    // place. E1 stays at the 0xFFFF written earlier.
    if (!e1 && (dja_pulse_value(0xFFFF) != OK || dja_pulse_value(0) != OK))
        return ERROR;
    return OK;
}

// Applies the stored clock source. Shared by both starts, which run it after reading the interrupt
// status and before enabling interrupts in the CPU.
int apply_clock_source(ENTITY_ID id)
{
    uint32_t clock = 0;
    if (get_int("clock-source", &clock) != OK) {
        log_err("ERROR in STM1_init() - failed to Read clock source mode \n");
        return ERROR;
    }
    if (STM1_set_signal_clock_source(id, clock) != OK) {
        log_err("ERROR in STM1_init() - failed to Config clock source mode %d \n", int(clock));
        return ERROR;
    }
    return OK;
}

// Restarts the software around a board that keeps its configuration: there is no FPGA reset, load
// test, PLL or mapper initialisation here, and the interrupts are not unmasked again. Adding such
// a step would disturb running hardware.
int warm_start(ENTITY_ID id)
{
    dbg(DEBUG_STM1_GENERAL, "STM1 warm init\r\n");
    if (STM1_init_phy() != OK) {
        log_err("ERROR in STM1_init() - failed to init phy \n");
        return ERROR;
    }
    if (STM1_phy_link_up() != OK) {
        log_err("ERROR in STM1_init() - failed to wait for phy link up \n");
        return ERROR;
    }
    // Puts the stored loopback setting back to off, so that a loopback does not outlast a warm
    // restart.
    if (set_int("line-loopback", 0) != OK) {
        log_err("ERROR in warm STM1_init() - failed to disable loopback\n");
        return ERROR;
    }
    // Brings the known interrupt state up to date before interrupts are enabled in the CPU below.
    STM1_read_irq_status_and_latch(id);
    if (apply_clock_source(id) != OK)
        return ERROR;
    if (STM1_init_pm() != OK) {
        log_err("ERROR in STM1_init() - failed to Initialize PM\n");
        return ERROR;
    }
    if (STM1_enable_cpu_interrupts(id) != OK) {
        log_err("ERROR in warm STM1_init() - failed to Enable interrupt in CPU \n");
        return ERROR;
    }
    // Copies the setting shared by all interfaces into the STM-1's own parameter. DO_MEM is passed
    // for the write, so it is meant for memory and not as a saved configuration. The cold start
    // has no such copy.
    uint32_t ais = DISABLE;
    if (DM_IntGet("/interfaces/ais-line-detection-admin", &ais, DO_DEF) != OK) {
        log_err("ERROR in warm STM1_init() - failed to get AIS detection admin in interfaces \n");
        return ERROR;
    }
    if (set_int("ais-detection-admin", ais, DO_MEM) != OK) {
        log_err("ERROR in warm STM1_init() - failed to set AIS detection admin in STM1\n");
        return ERROR;
    }
    return OK;
}

// Brings the hardware up from reset. The order matters: the FPGA must be reset, reachable,
// configured and proven by the load test before the PLL and the mapper behind it are initialised,
// and CPU interrupts are enabled last, when there is something ready to serve them.
int cold_start(ENTITY_ID id)
{
    dbg(DEBUG_STM1_GENERAL, "STM1 cold init, %s\r\n", st.tdm_type == TDM_E1 ? "E1" : "T1");
    // The steps that take no arguments and need no delay between them, run from top to bottom. The
    // first that does not return OK logs its own message and ends the start.
    static const struct {
        int (*step)();
        const char *failure;
    } steps[] = {
        {HW_API_COMMON_db_fpga_reset, "ERROR in STM1_init() - failed to reset db fpga \n"},
        {STM1_init_phy, "ERROR in STM1_init() - failed to init phy \n"},
        {STM1_phy_link_up, "ERROR in STM1_init() - failed to wait for phy link up \n"},
        {STM1_set_mac_to_db_fpga, "ERROR in STM1_init() - failed to Configure MAC to FPGA \n"},
        {STM1_set_fpga_basic_registers, "ERROR in STM1_init() - failed to Configure FPGA registers \n"},
        {STM1_release_fpga_sw_reset, "ERROR in STM1_init() - failed to release FPGA SW_Reset \n"},
        {STM1_db_fpga_load_test, "ERROR in STM1_init() - Failed FPGA load test. \n"},
    };
    for (const auto &s : steps)
        if (s.step() != OK) {
            log_err("%s", s.failure);
            return ERROR;
        }
    DM_Delay(500);
    if (STM1_set_fpga_protection_registers() != OK) {
        log_err("ERROR in STM1_init() - failed to Configure FPGA protection registers \n");
        return ERROR;
    }
    if (STM1_init_pll() != OK) {
        log_err("ERROR in STM1_init() - failed to Init PLL device \n");
        return ERROR;
    }
    // Compared with 1 and not with OK, because this test reports a pass as 1.
    if (STM1_perform_traffic_test() != 1) {
        log_err("ERROR in STM1_init() - failed to Perform traffic-affecting BIST \n");
        return ERROR;
    }
    DM_Delay(500);
    if (STM1_init_ultramapper() != OK) {
        log_err("ERROR in STM1_init() - failed to Initialize UM device \n");
        return ERROR;
    }
    if (STM1_init_pm() != OK) {
        log_err("ERROR in STM1_init() - failed to Initialize PM\n");
        return ERROR;
    }
    if (STM1_unmask_interrupts() != OK) {
        log_err("ERROR in STM1_init() - failed to Unmask all interrupts in FPGA and UM\n");
        return ERROR;
    }
    // Follows the unmasking and fills in the status that the readiness check on the next line
    // looks at.
    STM1_read_irq_status_and_latch(id);
    if (STM1_check_if_board_ready(id) != OK) {
        log_err("ERROR in STM1_init() - STM1_check_if_board_ready returned error \n");
        return ERROR;
    }
    if (apply_clock_source(id) != OK)
        return ERROR;
    DM_Delay(500);
    if (STM1_enable_cpu_interrupts(id) != OK) {
        log_err("ERROR in STM1_init() - failed to Enable interrupt in CPU \n");
        return ERROR;
    }
    return OK;
}

// Does the work both kinds of start share, before and after the hardware part. The E1 or T1 choice
// has to be settled first, since the steps below size their loops by st.links and st.vcs. Any
// ERROR returned from here makes STM1_init raise the initialisation alarm.
int start(ENTITY_ID id)
{
    if (STM1_InitSubscribe(id) != OK) {
        log_err("ERROR in STM1_init() - failed to initSubscribe \n");
        return ERROR;
    }
    if (ethFpgaAccessInit(unit_realtime() ? 50 : 0) != 0) {
        log_err("ERROR in STM1_init() - failed to init ethFpgaAccess \n");
        return ERROR;
    }
    // Set as soon as register access is open, well before the board is configured, so it does not
    // mean that the start has succeeded.
    st.hw_ready = true;
    STM1_mask_alarms(id);
    uint32_t type = 0;
    if (DM_IntGet("platform/inventory/type-of-tdm-interfaces", &type, DO_DEF) != OK) {
        log_err("STM1_init: Error reading Pdh board assembly, %d\n", int(type));
        return ERROR;
    }
    if (type != TDM_E1 && type != TDM_T1) {
        log_err("STM1_init: unknown Pdh board board type = %d\n", int(type));
        return ERROR;
    }
    // Both are needed by the register steps further down: E1 has 21 links in each of the three
    // mapper blocks and T1 has 28, which makes the 63 or 84 VCs.
    st.tdm_type = type;
    st.links = type == TDM_E1 ? 21 : 28;
    const uint32_t vcs = type == TDM_E1 ? 63 : 84;
    if (set_int("interface-type", type == TDM_E1 ? 5 : 6) != OK) {
        log_err("STM1_init: failed to set INTERFACE_TYPE to %d\r\n", type == TDM_E1 ? 5 : 6);
        return ERROR;
    }
    if (set_int("max-num-of-vc", vcs) != OK) {
        log_err("STM1_init: failed to set MAX_NUM_OF_VC to %d\r\n", int(vcs));
        return ERROR;
    }
    st.vcs = vcs;
    if (DM_SetNumOfInstances(id, "ais-detection-status-on-vc", int(vcs)) != OK) {
        log_err("STM1_init: failed to SetNumOfInstances of AIS_DETECTION_STATUS_ON_VC to %d\r\n", int(vcs));
        return ERROR;
    }
    // The limits are passed by address, so the 1 needs a variable of its own. The upper limit
    // follows the personality, 63 or 84.
    const uint32_t low = 1;
    if (DM_SetParamMinMax("/interfaces/sdh/stm1/sync-vc", &low, &vcs) != OK) {
        log_err("STM1_init: failed to SetParamMinMax of SYNC_VC to min=%d, max=%d\r\n", 1, int(vcs));
        return ERROR;
    }
    // Clears the whole array and not just st.vcs entries, so nothing from a larger earlier
    // configuration remains. -1 marks a VC without a time slot, since 0 could be a real one.
    for (size_t i = 0; i < MAX_VC; i++) {
        st.mapping_status[i] = MAPPING_DISABLED;
        st.vc_to_ts[i] = -1;
    }
    // With the previous RDI maps at zero, an RDI already present at the first comparison counts as
    // new.
    for (size_t i = 0; i < VC_WORDS; i++)
        st.rdi_prev_um[i] = st.rdi_prev_fpga[i] = 0;
    if ((GLOBAL_IsWarmStart() == 1 ? warm_start(id) : cold_start(id)) != OK)
        return ERROR;
    // Looks for a length in the stored configuration. Only when there is none is a default set, 1
    // for E1 or 2 for T1, which the log messages give as lengths 15 and 62. A length chosen by the
    // user is thus kept.
    uint32_t length = 0;
    if (get_int("trace-identifier-string-length", &length, DO_FILE) != OK) {
        const uint32_t def = type == TDM_E1 ? 1 : 2;
        if (set_int("trace-identifier-string-length", def, DO_MEM | DO_DEFAULT) != OK) {
            log_err(type == TDM_E1 ? "STM1_init: Error in set default LENGTH=15 to StringDescriptorLength, E1 config\n"
                                   : "STM1_init: Error in set default LENGTH=62 to StringDescriptorLength, T1 config\n");
            return ERROR;
        }
    }
    if (DM_IntSet("/platform/max-physical-sdh-ports", 1, DO_DEF) != OK) {
        log_err("STM1_init: Error in set MAX_PHYSICAL_SDH_PORTS to %d interfaces\n", 1);
        return ERROR;
    }
    // The parameter concerns DS1 alone, so it is inhibited on an E1 board.
    if (type == TDM_E1 && DM_InhibitParam(id, "ds1-standard-klm-mapping") != OK) {
        log_err("STM1_init: Error in inhibit DS1_STANDARD_KLM_MAPPING param\n");
        return ERROR;
    }
    dbg(DEBUG_STM1_GENERAL, "STM1_init end\n");
    return OK;
}

// The subscriptions in their order, each with the name its failure is logged by.
const struct {
    // The numbers run from 0 to 8 and do not follow the table's order: 8 stands before 7. Keep
    // each number with its parameter when moving rows.
    MK_SUBSCRIPTION row;
    const char *name;
} subscriptions[] = {
    {{"stm1", "admin", 0}, "STM1_ADMIN"},
    {{"stm1", "trace-identifier-string-length", 1}, "TRACE_IDENTIDIER_STRING_LENGTH"},
    {{"stm1", "transmit-trace-identifier", 2}, "TRANSMITTED_J0_TRACE_IDENTIFIER_STRING"},
    {{"stm1", "force-mute", 3}, "TRANSMIT_SILENT"},
    {{"stm1", "line-tx-protection-mode", 4}, "LINE_TX_PROTECTION_MODE"},
    {{"mate-idu", "protection-admin", 5}, "PROTECTION_ADMIN"},
    {{"mate-idu", "protection-mode", 6}, "PROTECTION_MODE"},
    {{"stm1", "ais-detection-admin", 8}, "AIS_DETECTION_ADMIN"},
    {{"stm1", "ais-vc-signaling-admin", 7}, "AIS_VC_SIGNALING_ADMIN"},
};

}  // namespace

namespace stm1 {

int STM1_InitSubscribe(ENTITY_ID id)
{
    // Subscribes one row at a time, although the call takes an array and a count, so that a
    // failure can be logged with the row's name. Rows already subscribed stay so.
    for (const auto &s : subscriptions)
        if (MK_Subscribe(id, {&s.row, 1}) != OK) {
            log_err("STM1_InitSubscribe: failed to Subscribe on %s\n", s.name);
            return ERROR;
        }
    return OK;
}

// Decides whether there is an STM-1 board to start. No daughter board, or one of another type, is
// a normal case: the entity is inhibited and OK is returned. A board of type 12 must pass
// STM1_checkDB and then start().
int STM1_init(ENTITY_ID id)
{
    st.id = id;
    // Set before any test of the hardware, so the counter and threshold have defined values even
    // on a unit without the board.
    st.irq_count = 0;
    st.irq_threshold = 100000;
    if (HW_API_COMMON_is_daughter_board_present() == 0) {
        DM_CHECK(DM_EntityInhibit(id) != OK, ERROR);
        return OK;
    }
    uint32_t type = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK) {
        log_err("ERROR in STM1_init() - failed to get Daughter board BOARD_TYPE \n");
        return ERROR;
    }
    if (type != 12) {
        DM_CHECK(DM_EntityInhibit(id) != OK, ERROR);
        return OK;
    }
    if (STM1_checkDB() != OK) {
        log_err("ERROR in STM1_init(): no STM1 DB found\n");
        return ERROR;
    }
    if (start(id) == OK)
        return OK;
    // Reached when start() fails. The earlier error returns, for an unreadable board type or a
    // failed STM1_checkDB, do not raise this alarm.
    if (set_alarm("k9q-initialization-failure", true) < 0)
        log_err("STM1_init: failed to raise the K9Q_INITIALIZATION_FAILURE_ALARM\n");
    return ERROR;
}

}  // namespace stm1

namespace stm1 {

// Gives the test menu in stm1_debug.cpp linkable names for functions that are private to this
// file. The declarations there are written by hand and must be changed together with these.
int STM1_menu_init_phy() { return STM1_init_phy(); }
int STM1_menu_release_fpga_sw_reset() { return STM1_release_fpga_sw_reset(); }
int STM1_menu_traffic_test() { return STM1_perform_traffic_test(); }
int STM1_menu_unmask_interrupts() { return STM1_unmask_interrupts(); }

}  // namespace stm1
