// The STM-1 board's technician commands: access tracing, direct register access to the
// board FPGA, the mapper and the PLL, the mapper's self test, port mirroring toward the
// board and the numbered test menu of single driver operations.
#define DM_LOG_FILE "STM1/stm1_debug"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"

#include "Mgmt_Switch/Mgmt_Switch.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/eth_fpga.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_mdio.h"
#include "hw/hw_api_stm.h"
#include "util/log.h"
#include "util/decimal.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace stm1 {

// These four are defined at the end of stm1_init.cpp as thin wrappers, because the functions
// behind them sit in that file's unnamed namespace and cannot be linked to directly. The
// declarations are repeated here by hand, so a changed parameter list on one side shows up as a
// link error, not a compile error.
int STM1_menu_init_phy();
int STM1_menu_release_fpga_sw_reset();
int STM1_menu_traffic_test();
int STM1_menu_unmask_interrupts();

namespace {

// Base 0 lets the text choose its own base: "16", "0x10" and "020" all give 16. Text that does not
// start with a number gives 0. The numbered test menu is stricter and takes plain decimals through
// STM1_is_decimal.
uint32_t number(const char *text) { return uint32_t(std::strtoul(text, nullptr, 0)); }

// Looks at the last argument, so "--help" also works after other arguments. Callers must ask this
// before args_ok: for the tracing command a lone "--help" has the right count and would be read as
// mask 0, which switches the tracers off.
bool wants_help(int argc, char **argv) { return argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0; }

// Exactly n arguments after the command, each present.
bool args_ok(int argc, char **argv, int n)
{
    // argc includes the command's own name in argv[0], so a register write with its three
    // arguments arrives with argc 4.
    if (argc - 1 != n) {
        CMD_printf("wrong number of arguments \n");
        return false;
    }
    for (int i = 1; i <= n; i++)
        if (argv[i] == nullptr) {
            CMD_printf("illegal null usage \n");
            return false;
        }
    return true;
}

// Indexed by the device number the technician types, 1 to 3. Entry 0 is a filler that saves a
// subtraction, and callers must reject other numbers before they index.
const char *const device_names[] = {"", "devCom", "devMapper", "devPll"};

ETH_FPGA_DEVICE *eth_device(uint32_t device)
{
    // Whatever is not 1 becomes the mapper, so callers come here with 1 or 2 alone. Device 3, the
    // PLL, has its own byte-wide register calls.
    return device == 1 ? ETH_FPGA_DEV_ID_COMMON : ETH_FPGA_DEV_ID_MAPPER;
}

const char *um_text(int r) { return STM1_um_return_code_text(r); }

// Hands the driver the address of a local word as an integer, so the word has to live until the
// call returns. Any non-zero mode is folded to 1, which the menu prints as DISABLE. A negative
// result counts as failure, while zero and positive results are OK.
int STM1_set_interrupt_mode(int mode)
{
    uint32_t word = mode != 0 ? 1 : 0;
    return fpgaIoctl(FPGA_DEV_ID_DB, 0, reinterpret_cast<uintptr_t>(&word), 0) < 0 ? ERROR : OK;
}

int STM1_interrupt_counter(int reset)
{
    // Just the value 1 resets. The counter is read after the reset, so a RESET reports the new
    // count and not the one that was thrown away.
    if (reset == 1)
        st.irq_count = 0;
    return int(st.irq_count.load());
}

int STM1_mask_interrupts()
{
    if (HW_API_STM_fpga_mask_interrupts() != OK) {
        log_err("STM1_mask_interrupts: failed to mask fpga irq's\n");
        return ERROR;
    }
    return um_reg_modify(MAPPER_BASE, UM_MPU + 13, 0xE, 0xE) == 0 ? OK : ERROR;
}

// Loopbacks of one kind in the three mapper blocks; the first failure is logged.
int block_loopbacks(const char *title, const char *what, int sub_block)
{
    CMD_printf("%s\n", title);
    for (int block = 0; block < UM_BLOCKS; block++) {
        // sub_block selects the kind of loopback: tests 15, 16 and 17 pass 1, 6 and 5. When a
        // block fails, the blocks before it keep the loopback they were given, since nothing is
        // undone here.
        int r = umLoopback(MAPPER_BASE, block, sub_block, 1, 0, 0);
        if (r != UM_SUCCESS) {
            log_err("STM1_set_test: failed to configure %s towards STM-1 %s\n", what, um_text(r));
            return ERROR;
        }
    }
    return OK;
}

// Prints count registers starting at base, one per line, showing the offset from base and the low
// 16 bits. The caller's line is the printf format and must fit the call: offset and value when
// block is left at -1, or offset, block and value when a block is given.
void dump(const char *title, const char *line, uint32_t base, uint32_t count, int block = -1)
{
    if (title != nullptr)
        CMD_printf("%s", title);
    for (uint32_t reg = 0; reg < count; reg++) {
        // Declared inside the loop so that a value from the previous register cannot carry over to
        // this one.
        uint32_t v = 0;
        um_reg_read(MAPPER_BASE, base + reg, &v);
        if (block < 0)
            CMD_printf(line, reg, v & 0xFFFF);
        else
            CMD_printf(line, reg, block, v & 0xFFFF);
    }
}

// Prints one row per VC from two bit maps of the same layout. row must hold three integer
// conversions, for the VC number, its status bit and its latch bit.
void print_rdi(const char *head, const char *rule, const char *row, const uint16_t status[6], const uint16_t latch[6])
{
    CMD_printf("%s", head);
    CMD_printf("%s", rule);
    for (uint32_t vc = 1; vc <= st.vcs; vc++) {
        // VCs count from 1 and are packed sixteen to a word, lowest bit first. VC 16 is word 0 bit
        // 15, VC 17 is word 1 bit 0, and the last T1 channel, VC 84, is word 5 bit 3, so six words
        // are enough.
        uint32_t w = (vc - 1) / 16, b = (vc - 1) % 16;
        CMD_printf(row, int(vc), (status[w] >> b) & 1, (latch[w] >> b) & 1);
    }
}

// Text for test 0 and nothing more. A new test also needs its case in run_test, its entries in
// test_name and test_count where it takes arguments, and a higher limit in STM1_set_test.
const char *const help_lines[] = {
    "1  = umDeviceinit     <mode, param>",
    "2  = umloopback       <blk_num, eBlock, type, linkNum, time_slot>",
    "3  = umTMUX_Init      <param>",
    "4  = umDS1DJA_Init    <ds1dja_blk, linkNum, param>",
    "5  = umFRM_LinkInit   <frmr_blk, eSubBlock, link, tx_rx>",
    "6  = umFRM_LinkEnable <frmr_blk, link, tx_rx>",
    "7  = HW_API_COMMON_db_fpga_reset",
    "8  = STM1_init_phy",
    "9  = STM1_release_fpga_sw_reset",
    "10 = STM1_perform_traffic_test",
    "11 = Read STM-1 Interrupt latches & statuses",
    "12 = HW_API_STM_DpramFpgaRead  <type, offset >",
    "13 = HW_API_STM_DpramFpgaWrite <type, offset, data>",
    "14 = TMUX loopback towards STM-1",
    "15 = SPE mapper loopback towards STM-1",
    "16 = VT mapper loopback towards STM-1",
    "17 = framer loopback towards STM-1",
    "18 = UM registers dump",
    "19 = STM1_set_um_mapping_type <block, link_num, 0-disable 1-enable>",
    "20 = STM1_set_interrupt_mode <0-enable, 1-disable>",
    "21 = STM1_interrupt_counter <0-read, 1-reset>",
    "22 = close PM interval",
    "23 = STM1_interrupt_thrshold < 0-read/1-set, new_val>",
    "24 = STM1 debug flags print",
    "25 = Trail mapping status array print",
    "26 = Mask FPGA & UM interrupts <0-unmask 1-mask> ",
    "27 = Init Manage Switch ",
    "28 = Flush Management Switch MAC Learning ",
    "29 = VTMPR mapping ",
    "30 = VTMPR mapping for handle um interrupt  ",
    "31 = VTMPR mapping for handle um interrupt-um_WWM() writing  ",
    "32 = Read RDI in FPGA and UM ",
};

// The names tests print before " - illegal value \n" (none: the test takes no arguments).
const char *test_name(int test)
{
    switch (test) {
    case 1: return "umDeviceInit";
    case 2: return "umLoopback";
    case 3: return "umTMUX_Init";
    case 4: return "umDS1DJA_Init";
    case 5: return "umFRM_LinkInit";
    case 6: return "umFRM_LinkEnable";
    case 12: return "HW_API_STM_StmLutRead";
    case 13: return "HW_API_STM_StmLutWrite";
    case 19: return "STM1_set_um_mapping_type";
    case 20: return "STM1_set_interrupt_mode";
    case 21: return "STM1_interrupt_counter";
    case 23: return "STM1_interrupt_threshold";
    case 26: return "STM1_unmask_interrupts";
    case 29:
    case 30: return "VTMPR";
    // A null name also relaxes the checking in STM1_set_test: arguments then skip STM1_is_decimal,
    // go through parse_decimal alone, and are reported under the label "STM1 test".
    default: return nullptr;
    }
}

// The argument count (argc) a test needs (0: any), and what it prints for another.
struct Count {
    // Includes the command name and the test number, so a test with two parameters needs 4.
    int argc;
    // Null when argc is 0. STM1_set_test looks at argc first and therefore does not print it in
    // that case.
    const char *wrong;
};
Count test_count(int test)
{
    static const std::string names[] = {"", "umDeviceInit", "umLoopback", "umTMUX_Init", "umDS1DJA_Init",
                                        "umFRM_LinkInit", "umFRM_LinkEnable"};
    // Indexed by test number, like names above. Test 2 takes five parameters, which with the
    // command name and test number makes 7.
    static const int argcs[] = {0, 4, 7, 3, 5, 6, 5};
    // Static because the returned Count carries a pointer into the string, which must outlive this
    // call. The text is rebuilt on each call, so a pointer should be used before the next call for
    // the same test.
    static std::string wrong[7];
    if (test >= 1 && test <= 6) {
        wrong[test] = names[test] + " - wrong number of arguments \n";
        return {argcs[test], wrong[test].c_str()};
    }
    switch (test) {
    case 12: return {4, "HW_API_STM_StmLutRead - wrong number of arguments \n"};
    case 13: return {5, "HW_API_STM_StmLutWrite - wrong number of arguments \n"};
    case 19: return {5, "STM1_set_um_mapping_type - wrong number of arrguments \n"};
    case 20: return {3, "STM1_set_interrupt_mode - wrong number of arrguments \n"};
    case 21: return {3, "STM1_interrupt_counter - wrong number of arrguments\n"};
    case 22: return {2, "closing PM interval - wrong number of arguments\n"};
    case 26: return {3, "STM1_unmask_interrupts - wrong number of arrguments \n"};
    case 29: return {4, "VTMPR - wrong number of arguments \n"};
    case 30: return {3, "VTMPR - wrong number of arguments \n"};
    case 31: return {2, "VTMPR - wrong number of arguments \n"};
    case 32: return {2, "\nWrong number of arguments.\n"};
    // Tests that land here accept any count and read missing parameters as 0. Test 23 is among
    // them because reading takes one parameter and setting takes two, so it checks argc itself.
    default: return {0, nullptr};
    }
}

// Shows the two per-link registers a VTMPR mapping touches. Test 29 calls it before and after its
// writes, so the "first" and "second" lines can be compared. en and ins are register offsets
// inside the block.
void print_vtmpr(const char *when, int block, uint32_t en, uint32_t ins)
{
    uint32_t a = 0, b = 0;
    vtmpr_read(block, en, &a);
    vtmpr_read(block, ins, &b);
    CMD_printf("%s printing of register of write for OumVTMPR_RDI_EN: %x \r\n", when, a);
    CMD_printf("%s printing of register of write for OumVTMPR_RDI_INS: %x \r\n", when, b);
}

// Prints bits 1 and 2 of the register 13 places after base. Test 30 passes a VTMPR block's base
// and test 31 the MPU's, since both keep the bits in question at the same offset. A register value
// of 0x4 prints IM0 as 0 and IM1 as 1.
void print_im(const char *when, uint32_t base)
{
    uint32_t v = 0;
    um_reg_read(MAPPER_BASE, base + 13, &v);
    CMD_printf("%s printing of register of IM0: %x \r\n", when, (v >> 1) & 1);
    CMD_printf("%s printing of register of IM1: %x \r\n", when, (v >> 2) & 1);
}

// Runs one menu entry. The test's first parameter is p[1], p[0] is unused, and parameters that
// were not typed are 0. The result of a driver call is printed for the technician; the return
// value is OK even when that call failed, except in tests 15 and 22, which can return ERROR.
int run_test(ENTITY_ID id, int test, int argc, const uint32_t *p)
{
    int r = 0;
    switch (test) {
    case 0:
        CMD_printf("STM1 set test help: \n");
        CMD_printf("------------------- \n");
        for (const char *line : help_lines)
            CMD_printf("%s\n", line);
        return OK;
    case 1:
        r = umDeviceInit(MAPPER_BASE, int(p[1]), int(p[2]));
        CMD_printf("umDeviceInit (mode=0x%x param=0x%x) %s\r\n", p[1], p[2], um_text(r));
        return OK;
    case 2:
        r = umLoopback(MAPPER_BASE, int(p[1]), int(p[2]), int(p[3]), int(p[4]), int(p[5]));
        CMD_printf("umLoopback (blk_num=0x%x, eBlock=0x%x, type=0x%x, linkNum=0x%x, time_slot=0x%x) %s\r\n", p[1],
                   p[2], p[3], p[4], p[5], um_text(r));
        return OK;
    case 3:
        r = umTMUX_Init(MAPPER_BASE, p[1]);
        CMD_printf("umTMUX_Init (param=0x%x) %s\r\n", p[1], um_text(r));
        return OK;
    case 4:
        r = umDS1DJA_Init(MAPPER_BASE, int(p[1]), int(p[2]), p[3]);
        CMD_printf("umDS1DJA_Init (ds1dja_blk=0x%x, linkNum=0x%x, param=0x%x) %s\r\n", p[1], p[2], p[3], um_text(r));
        return OK;
    case 5: {
        // The record is fixed and cannot be set from the command line. It differs from the
        // start-up code, which passes 64 and 0 for the UM_FRM_LNK_FF sub-block, so running this
        // test there replaces the second value.
        UM_FRM_LINK rec = {64, 1};
        r = umFRM_LinkInit(MAPPER_BASE, int(p[1]), int(p[2]), int(p[3]), int(p[4]), &rec);
        CMD_printf("umFRM_LinkInit (frmr_blk=0x%x, eSubBlock=0x%x, link=0x%x, tx_rx=0x%x) %s\r\n", p[1], p[2], p[3],
                   p[4], um_text(r));
        return OK;
    }
    case 6:
        r = umFRM_LinkEnable(MAPPER_BASE, int(p[1]), int(p[2]), int(p[3]));
        CMD_printf("umFRM_LinkEnable (frmr_blk=0x%x, link=0x%x, tx_rx=0x%x) %s\r\n", p[1], p[2], p[3], um_text(r));
        return OK;
    case 7: CMD_printf("HW_API_COMMON_db_fpga_reset (err=%d)\n", HW_API_COMMON_db_fpga_reset()); return OK;
    case 8: CMD_printf("STM1_init_phy (err=%d)\n", STM1_menu_init_phy()); return OK;
    case 9: CMD_printf("STM1_release_fpga_sw_reset (err=%d)\n", STM1_menu_release_fpga_sw_reset()); return OK;
    // This function reports a pass as 1, which is also what cold_start compares with, so "err=1"
    // on this line means success.
    case 10: CMD_printf("STM1_perform_traffic_test E1 (err=%d)\n", STM1_menu_traffic_test()); return OK;
    case 11: STM1_read_irq_status_and_latch(id); return OK;
    case 12: {
        uint16_t data = 0;
        // A non-zero type selects table 7, printed as LVDS2STM, and zero selects table 6, printed
        // as STM2LVDS. Test 13 uses the same choice, so a word written there can be read back here
        // with the same type and offset. One word is read.
        HW_API_STM_StmLutRead(p[1] != 0 ? 7 : 6, uint16_t(p[2]), &data, 1, 0);
        CMD_printf("HW_API_STM_StmLutRead: type=%s, offset=%x, data=%x\n", p[1] != 0 ? "LVDS2STM" : "STM2LVDS", p[2],
                   data);
        return OK;
    }
    case 13:
        // Offset and data are cut to 16 bits before the write, so both should stay within 65535.
        HW_API_STM_StmLutWrite(p[1] != 0 ? 7 : 6, uint16_t(p[2]), uint16_t(p[3]), 1);
        CMD_printf("HW_API_STM_StmLutWrite: type=%s, offset=%x, data=%x\n", p[1] != 0 ? "LVDS2STM" : "STM2LVDS", p[2],
                   p[3]);
        return OK;
    case 14:
        CMD_printf("TMUX loopback towards STM-1\n");
        // The TMUX is addressed as block 0, sub-block 0, and needs a single call, so
        // block_loopbacks with its loop over the mapper blocks is not used. The type passed is 3,
        // where block_loopbacks passes 1.
        r = umLoopback(MAPPER_BASE, 0, 0, 3, 0, 0);
        if (r != UM_SUCCESS)
            log_err("STM1_set_test: failed to configure TMUX loopback towards STM-1 %s\n", um_text(r));
        return OK;
    case 15: return block_loopbacks("SPE mapper loopback towards STM-1", "SPE mapper loopback", 1);
    case 16: block_loopbacks("VT mapper loopback towards STM-1", "VT mapper loopback", 6); return OK;
    case 17: block_loopbacks("Framer loopback towards STM-1", "Framer loopback", 5); return OK;
    // Prints one line per register read: 54 for the MPU, 1564 for the TMUX, 3 times 32647 for the
    // framers and 3056 for the MRXC, over 100000 lines in all. Expect it to hold the console for a
    // long time.
    case 18:
        CMD_printf(">>>>>>>REGISTER DUMP\n\n");
        dump("**********MPU REGISTERS**********\n", "Value of register offset %x in MPU: %x\n", UM_MPU, 54);
        dump("**********TMUX REGISTERS**********\n", "Value of register offset %x in TMUX: %x\n", UM_TMUX, 1564);
        CMD_printf("**********FRAMER REGISTERS**********\n");
        // The framer heading is printed once above, so each block passes a null title and puts its
        // block number into the line instead.
        for (int block = 0; block < UM_BLOCKS; block++)
            dump(nullptr, "Value of register offset %x in framer block %d: %x\n", um_framer(block), 32647, block);
        dump("**********MRXC REGISTERS**********\n", "Value of register offset %x in MRXC: %x\n", UM_MRXC, 3056);
        return OK;
    case 19:
        // Blocks count from 0 and links from 1, the numbering STM1_init_ultramapper uses for the
        // same call.
        r = STM1_set_um_mapping_type(int(p[1]), int(p[2]), int(p[3]));
        CMD_printf("STM1_set_um_mapping_type - Block=%d, link=%d, EnDis=%d (err=%d)\n", int(p[1]), int(p[2]),
                   int(p[3]), r);
        return OK;
    case 20:
        r = STM1_set_interrupt_mode(p[1] != 0 ? 1 : 0);
        CMD_printf("STM1_set_interrupt_mode - %s (err=%d)\n", p[1] != 0 ? "DISABLE" : "ENABLE", r);
        return OK;
    case 21:
        r = STM1_interrupt_counter(int(p[1]));
        CMD_printf("STM1_interrupt_counter %s - %d\n", p[1] == 1 ? "RESET" : "READ", r);
        return OK;
    case 22:
        r = STM1_pm_close_driver_interval();
        if (r != UM_SUCCESS) {
            log_err("closing PM interval: PM_Interval(PM_15MIN) failed, returnVal=%d\n", r);
            return ERROR;
        }
        return OK;
    case 23:
        // With no parameter typed p[1] is 0, so a bare "23" reads the threshold.
        if (p[1] == 0) {
            CMD_printf("STM1_interrupt_threshold %s - %d\n", "READ", int(st.irq_threshold.load()));
        } else if (p[1] == 1) {
            if (argc < 4) {
                CMD_printf("STM1_interrupt_threshold SET - wrong number of arguments\n");
                return OK;
            }
            // Holds until STM1_init runs again and puts the threshold back to 100000.
            st.irq_threshold = p[2];
            CMD_printf("STM1_interrupt_threshold %s - %d\n", "SET", int(st.irq_threshold.load()));
        } else {
            CMD_printf("STM1_interrupt_threshold - illegal value \n");
        }
        return OK;
    // Lists which bit belongs to which flag, not which flags are switched on. The longest name has
    // 23 characters, so the 27-character column keeps at least four spaces before the values.
    case 24: {
        static const struct {
            const char *name;
            uint32_t mask;
        } masks[] = {{"DEBUG_STM1_COMPUTE", DEBUG_STM1_COMPUTE},
                     {"DEBUG_STM1_GENERAL", DEBUG_STM1_GENERAL},
                     {"DEBUG_STM1_MAPPER", DEBUG_STM1_MAPPER},
                     {"DEBUG_STM1_NOTIFY", DEBUG_STM1_NOTIFY},
                     {"DEBUG_STM1_IRQ_ALARM", DEBUG_STM1_IRQ_ALARM},
                     {"DEBUG_STM1_PM", DEBUG_STM1_PM},
                     {"DEBUG_STM1_TRAILS", DEBUG_STM1_TRAILS},
                     {"DEBUG_STM1_AIS", DEBUG_STM1_AIS},
                     {"DEBUG_STM1_AIS_EXTRA", 0x00800000u},
                     {"DEBUG_STM1_AIS_NOTIFY", DEBUG_STM1_AIS_NOTIFY},
                     {"DEBUG_STM1_MAPPER_EXTRA", DEBUG_STM1_MAPPER_EXTRA},
                     {"DEBUG_STM1_SYNC", DEBUG_STM1_SYNC},
                     {"DEBUG_STM1_RDI", DEBUG_STM1_RDI},
                     {"DEBUG_STM1_RDI_EXTRA", DEBUG_STM1_RDI_EXTRA}};
        CMD_printf("STM1 debug flags: \n");
        CMD_printf("----------------- \n");
        for (const auto &m : masks)
            CMD_printf("%-27s0x%08X\n", m.name, m.mask);
        return OK;
    }
    case 25:
        CMD_printf("Trail_Mapping_Status: \r\n");
        for (int i = 0; i < MAX_VC; i++) {
            // Any state other than MAPPING_ENABLED is shown as "Ds". The index printed is the
            // array's own, starting at 0.
            CMD_printf(i <= 8 ? "0%d=%s " : "%d=%s ", i, st.mapping_status[size_t(i)] == MAPPING_ENABLED ? "En" : "Ds");
            // Index 0 is excluded because it is also divisible by ten. The first line thus holds
            // eleven entries, 0 to 10, and the following full lines hold ten.
            if (i > 0 && i % 10 == 0)
                CMD_printf("\n");
        }
        return OK;
    case 26:
        if (p[1] != 0)
            CMD_printf("STM1_mask_interrupts (err=%d)\n", STM1_mask_interrupts());
        else
            CMD_printf("STM1_unmask_interrupts (err=%d)\n", STM1_menu_unmask_interrupts());
        return OK;
    case 27: CMD_printf("Init Manage Switch (err=%d) \r\n", MGMT_SWITCH_InitAllPorts(1)); return OK;
    case 28:
        CMD_printf("Flush Management Switch MAC Learning (err=%d) \r\n", HW_API_mdio_FlushSwitchMacLearning());
        return OK;
    case 29: {
        // Only the mapper's VTMPR blocks and their links: another number would address some
        // other block's registers (block 9 is the TMUX).
        if (p[1] >= uint32_t(UM_BLOCKS) || p[2] < 1 || p[2] > uint32_t(UM_MAX_LINKS)) {
            CMD_printf("VTMPR - illegal value \n");
            return OK;
        }
        int block = int(p[1]);
        // One register per link in each group. Link 1 gives 220 and 276, link 28 gives 247 and
        // 303. The first group ends right below 248, where the per-link registers written by
        // STM1_set_overheads begin, so an unchecked link number would spill into them.
        uint32_t en = p[2] + 219, ins = p[2] + 275;
        CMD_printf("VTMPR MAPPING  \r\n");
        print_vtmpr("first", block, en, ins);
        // Mask and value are the same bit, so bit 10 is set and the register's other bits are
        // kept. The second write does the same with bit 1 of the other register. The test leaves
        // both set when it ends.
        vtmpr_modify(block, en, 1u << 10, 1u << 10);
        CMD_printf("umVTMPR_WWM(UM[1]=%x, blk=%x, (OumVTMPR_RDI_EN+(ind-1)=%x), %x/*?*/, MumVTMPR_RDI_EN=%x)) \r\n",
                   MAPPER_BASE, block, en, 1u << 10, 1u << 10);
        vtmpr_modify(block, ins, 1u << 1, 1u << 1);
        CMD_printf("umVTMPR_WWM(UM[1]=%x, blk=%x, (OumVTMPR_RDI_EN+(ind-1)=%x), rdival=%x/*?*/, MumVTMPR_RDI_EN=%x)) "
                   "\r\n",
                   MAPPER_BASE, block, ins, 1u << 1, 1u << 1);
        print_vtmpr("second", block, en, ins);
        return OK;
    }
    case 30:
    case 31: {
        // Test 31 works on the MPU and takes no block, so the range check concerns test 30 alone.
        if (test == 30 && p[1] >= uint32_t(UM_BLOCKS)) {
            CMD_printf("VTMPR - illegal value \n");
            return OK;
        }
        uint32_t base = test == 30 ? um_vtmpr(int(p[1])) : UM_MPU;
        CMD_printf(test == 30 ? "VTMPR MAPPING for handle um interrupt \r\n"
                              : "VTMPR MAPPING for handle um interrupt-um_WWM() writing \r\n");
        print_im("first", base);
        // Both tests clear bit 1; test 30 then sets bit 2 while test 31 clears it. A register
        // holding 0x7 ends as 0x5 after test 30 and as 0x1 after test 31. In the MPU these are two
        // of the three bits STM1_mask_interrupts sets, so test 31 changes live interrupt masking.
        um_reg_modify(MAPPER_BASE, base + 13, 1u << 1, 0);
        um_reg_modify(MAPPER_BASE, base + 13, 1u << 2, test == 30 ? 1u << 2 : 0);
        if (test == 30) {
            CMD_printf("umVTMPR_WWM(UM[1]=%x, blk=%x, (OumUMPR_VTMPR_IM0=%x), 0<<BumUMPR_VTMPR_IM1=%x, "
                       "MumUMPR_VTMPR_IM0=%x)) \r\n",
                       MAPPER_BASE, p[1], 13u, 0u, 1u << 1);
            CMD_printf("umVTMPR_WWM(UM[1]=%x, blk=%x, (OumUMPR_VTMPR_IM0=%x), 1<<BumUMPR_VTMPR_IM1=%x, "
                       "MumUMPR_VTMPR_IM0=%x)) \r\n",
                       MAPPER_BASE, p[1], 13u, 1u << 2, 1u << 2);
        } else {
            CMD_printf("umMPU_WWM (UM[1]=%x, OumUMPR_VTMPR_IM0=%x, 0<<BumUMPR_VTMPR_IM0=%x, MumUMPR_VTMPR_IM0=%x) "
                       "\r\n",
                       MAPPER_BASE, 13u, 0u, 1u << 1);
            CMD_printf("umMPU_WWM (UM[1]=%x, OumUMPR_VTMPR_IM0=%x, 1<<BumUMPR_VTMPR_IM0=%x, MumUMPR_VTMPR_IM0=%x) "
                       "\r\n",
                       MAPPER_BASE, 13u, 0u, 1u << 2);
        }
        print_im("second", base);
        return OK;
    }
    case 32: {
        // The FPGA and the mapper keep their own view of RDI. Each is fetched and printed by
        // itself, so if one cannot be read the other table still appears.
        uint16_t status[VC_WORDS] = {}, latch[VC_WORDS] = {};
        if (HW_API_STM_fpga_get_rdi_data(status, latch) == OK)
            print_rdi("\nRDI in FPGA: VC | Status | Latch \n", "            ----|--------|-------\n",
                      "             %02d |   %d    |   %d\n", status, latch);
        uint16_t um_status[VC_WORDS] = {}, um_latch[VC_WORDS] = {};
        if (HW_API_STM_GetRDIData(um_status, um_latch) == OK)
            print_rdi("\n\nRDI in UM: VC | Status | Latch \n", "          ----|--------|-------\n",
                      "           %02d |   %d    |   %d\n", um_status, um_latch);
        return OK;
    }
    default: return OK;
    }
}

}  // namespace

// Accepts a number only in the exact form it would be printed. Comparing the parsed value with the
// text rejects "007", "+5", " 5" and "-1", and also numbers too large for unsigned long, which
// strtoul turns into its maximum. "0" is accepted; null and empty text are not.
bool STM1_is_decimal(const char *text)
{
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    return *end == '\0' && std::to_string(v) == text;
}

int STM1_set_debuger(ENTITY_ID, int argc, char **argv)
{
    if (wants_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (!args_ok(argc, argv, 1))
        return ERROR;
    uint32_t mask = number(argv[1]);
    // All tracers go off first, so the mask describes the complete new state and not a change to
    // the old one. Mask 5 leaves just the common and PLL tracers running, even if the mapper's was
    // on before, and mask 0 stops them all.
    for (auto *dev : {ETH_FPGA_DEV_ID_COMMON, ETH_FPGA_DEV_ID_MAPPER, ETH_FPGA_DEV_ID_PLL})
        ethFpgaTracerOff(dev);
    rawServerTracerOff();
    if ((mask & 1) != 0)
        ethFpgaTracerOn(ETH_FPGA_DEV_ID_COMMON);
    if ((mask & 2) != 0)
        ethFpgaTracerOn(ETH_FPGA_DEV_ID_MAPPER);
    if ((mask & 4) != 0)
        ethFpgaTracerOn(ETH_FPGA_DEV_ID_PLL);
    if ((mask & 8) != 0)
        rawServerTracerOn();
    return OK;
}

int STM1_dev_write_reg(ENTITY_ID, int argc, char **argv)
{
    if (wants_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (!args_ok(argc, argv, 3))
        return ERROR;
    // The device number is cut to 16 bits, while address and value keep 32. Each may be typed in
    // decimal, hex or octal.
    uint32_t device = number(argv[1]) & 0xFFFF, addr = number(argv[2]), value = number(argv[3]);
    int rc;
    // Devices 1 and 2 share the 32-bit FPGA access. The PLL has 8-bit addresses and data, so for
    // device 3 the low byte of each is used: a typed value of 0x1FF writes 0xFF. Other numbers
    // must leave here, before device_names is indexed.
    if (device == 1 || device == 2)
        rc = ethFpgaWrite32(eth_device(device), addr, value);
    else if (device == 3)
        rc = HW_API_PLL_write_reg(uint8_t(addr & 0xFF), uint8_t(value & 0xFF));
    else {
        CMD_printf("unkwon device id %d \n", int(device));
        return ERROR;
    }
    if (rc == OK)
        CMD_printf("Write %s addr: 0x%X, data: 0x%X \n", device_names[device], addr, value);
    else
        CMD_printf("Write %s addr: 0x%X - failed \n", device_names[device], addr);
    return rc;
}

int STM1_dev_read_reg(ENTITY_ID, int argc, char **argv)
{
    if (wants_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (!args_ok(argc, argv, 2))
        return ERROR;
    uint32_t device = number(argv[1]) & 0xFFFF, addr = number(argv[2]), value = 0;
    int rc;
    if (device == 1 || device == 2) {
        rc = ethFpgaRead32(eth_device(device), addr, &value);
    } else if (device == 3) {
        // The PLL call fills a single byte. A separate variable keeps the widening to 32 bits
        // independent of byte order.
        uint8_t byte = 0;
        rc = HW_API_PLL_read_reg(uint8_t(addr & 0xFF), &byte);
        value = byte;
    } else {
        CMD_printf("unknown device id %d \n", int(device));
        return ERROR;
    }
    if (rc == OK)
        CMD_printf("Read %s addr: 0x%X, data: 0x%X \n", device_names[device], addr, value);
    else
        CMD_printf("Read %s addr: 0x%X - failed \n", device_names[device], addr);
    return rc;
}

// Runs the mapper's own field test six times, code 0x100 first and then 0x200 to 0x204. The first
// failure ends the command, so "Success" means all six passed, and the log names the write code
// that failed.
int STM1_um_traffic_test(ENTITY_ID, int, char **)
{
    int r = umFieldTest(MAPPER_BASE, 0x100);
    if (r != UM_SUCCESS) {
        log_err("ERROR in STM1_um_traffic_test - failed to test read-symbol (%s)\n", um_text(r));
        CMD_printf("Failure\n");
        return ERROR;
    }
    for (uint32_t code = 0x200; code <= 0x204; code++) {
        r = umFieldTest(MAPPER_BASE, code);
        if (r != UM_SUCCESS) {
            log_err("ERROR in STM1_set_field_test - failed to test write-symbol=0x%x (%s)\n", code, um_text(r));
            CMD_printf("Failure\n");
            return ERROR;
        }
    }
    CMD_printf("Success\n");
    return OK;
}

int STM1_port_mirroring(ENTITY_ID, int argc, char **argv)
{
    const char *const name = "debug-port-mirroring";
    // A trailing empty argument is dropped before counting, so "enable" followed by "" is accepted
    // as one argument. The argc > 1 test keeps the command name itself from being dropped.
    if (argc > 1 && argv[argc - 1] != nullptr && argv[argc - 1][0] == '\0')
        argc--;
    // Help is given only when it is the sole argument, unlike wants_help, and prints a real usage
    // text.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Activate or deactivate the port mirroring from the daughterbaord.\n");
        CMD_printf("Traffic is mirrored to RJ-45 port on the daughterbaord.\n");
        CMD_printf("In order for this to work that port MUST exist.\n");
        CMD_printf("Syntax: %s <Activation>.\n", name);
        CMD_printf("Activation - enable | disable.\n");
        return OK;
    }
    // The count is tested first, so argv[1] is not touched when no argument was given.
    if (argc != 2 || (std::strcmp(argv[1], "enable") != 0 && std::strcmp(argv[1], "disable") != 0)) {
        CMD_printf("Syntax is wrong.\n");
        CMD_printf("Syntax: %s <Activation>.\n", name);
        return ERROR;
    }
    if (MGMT_SWITCH_PortMirroringDaughterboard(std::strcmp(argv[1], "enable") == 0 ? 1 : 0) != OK)
        return unexpected("MGMT_SWITCH_PortMirroringDaughterboard(Activation)", __LINE__);
    return OK;
}

// Parses and checks everything for run_test: the test number, then the parameters, then their
// count. Errors in the command's form or its test number's format return ERROR, whereas an unknown
// test, a bad parameter or a wrong count is reported on the console and returns OK.
int STM1_set_test(ENTITY_ID id, int argc, char **argv)
{
    if (wants_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Ten is also the size of p below. The highest index written is argc - 2, at most 8, so
    // raising this limit means enlarging p.
    if (argc < 2 || argc > 10) {
        CMD_printf("wrong number of arguments \n");
        return ERROR;
    }
    if (argv[1] == nullptr) {
        CMD_printf("illegal null usage \n");
        return ERROR;
    }
    int test = 0;
    if (!STM1_is_decimal(argv[1]) || !parse_decimal(argv[1], 0, INT32_MAX, &test)) {
        CMD_printf("illegal register addr \n");
        return ERROR;
    }
    // No lower check is needed, as parse_decimal was given 0 as its minimum. This limit must grow
    // with the menu.
    if (test > 32) {
        CMD_printf("Illegal STM1 test command =%d \r\n", test);
        return OK;
    }
    uint32_t p[10] = {};
    const char *name = test_name(test);
    for (int i = 2; i < argc; i++) {
        if (name != nullptr && !STM1_is_decimal(argv[i])) {
            CMD_printf("%s - illegal value \n", name);
            return OK;
        }
        // argv[2] goes to p[1], so a parameter's index in p is its position after the test number.
        if (!parse_decimal(argv[i], 0, UINT32_MAX, &p[i - 1])) {
            CMD_printf("%s - illegal value \n", name != nullptr ? name : "STM1 test");
            return OK;
        }
    }
    // Values are checked before the count, so a command with both mistakes reports the value.
    Count want = test_count(test);
    if (want.argc != 0 && argc != want.argc) {
        CMD_printf("%s", want.wrong);
        return OK;
    }
    return run_test(id, test, argc, p);
}

}  // namespace stm1
