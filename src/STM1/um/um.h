// The STM-1 board's SDH mapper driver: the operations the STM-1 module calls, built on the
// mapper's register space (hw/eth_fpga.h, device "Mapper"). Every operation returns a
// UM_RESULT; the driver's read-modify-writes hold the Ethernet-FPGA access lock, so a
// caller never holds that lock across a call.
//
// Register use, as (block offset + register); blocks: MPU 0, VTMPR b 0x40000 + b x 0x10000,
// TMUX 0xD0000, framer b 0xE0000 + b x 0x10000, DJA b 0x160000 + b x 0x10000, MRXC 0x1C0000.
//   MPU 2, 3            umDeviceInit: mode, parameter
//   MPU 4               the PLL initialisation: 1
//   MPU 5               the field test's scratch register (it must read back what was written)
//   MPU 30..36          umCGA_Init: the clock-generator configuration and its mode
//   MPU 40..43          CGA_Prov: its four values
//   MPU 44              umPM_Init: 1
//   TMUX 0              umTMUX_Init: the configuration (285 E1, 13 T1)
//   TMUX 410..417       umTMUX_Prov: the record's words
//   TMUX 16             umLoopback of the line (block 0): 0 none, 1 external, 3 internal
//   TMUX 100, 101       the B2 block errors of the last second (low, high word): PM_Interval
//   TMUX 90             the STS-1 connection initialisation: 0
//   TMUX 91 + n - 1     umSTS1_Connect of TMUX port (X, n): the SPE port | direction << 12
//   VTMPR b 0           umSPE_Init: the flags
//   VTMPR b 2..4        umSPE_Prov: the VT-mapper connection fields
//   VTMPR b link + 219  umVT_Init: bits 3..0 the mapping type (15 out of service)
//   framer b 2s, 2s+1   framer sub-block s initialisation: the parameter's low and high words
//   framer b 0x20 + s   umFRM_LinkInit of sub-block s: first field | second field << 8
//   framer b 0x30       umFRM_LinkEnable: the direction
//   DJA b 0             umDS1DJA_Init: the mode
//   MRXC 0              umXC1_ConnectInit: 1
//   MRXC 0x10000 + dst  umXC1_Connect: the source endpoint feeding endpoint dst
#pragma once

#include <atomic>
#include <cstdint>

enum UM_RESULT { UM_SUCCESS = 1, UM_FAILURE = 2, UM_ARG_FAILURE = 3, UM_UNIMPLEMENTED = 4, UM_INCOMPLETE = 5 };

// Block offsets of the mapper's register space.
constexpr uint32_t UM_MPU = 0;
constexpr uint32_t UM_TMUX = 0xD0000;
constexpr uint32_t UM_MRXC = 0x1C0000;
constexpr uint32_t um_vtmpr(int block) { return 0x40000u + uint32_t(block) * 0x10000u; }
constexpr uint32_t um_framer(int block) { return 0xE0000u + uint32_t(block) * 0x10000u; }
constexpr uint32_t um_dja(int block) { return 0x160000u + uint32_t(block) * 0x10000u; }

constexpr int UM_BLOCKS = 3;
constexpr int UM_MAX_LINKS = 28;
constexpr int UM_NONE = -1;  // "no link" of the per-link operations
constexpr uint32_t UM_MAP_DISABLED = 15, UM_MAP_VC12 = 1, UM_MAP_VT15 = 0;

// Plain register access of the mapper (base + register): 0, or -1 when the board did not
// answer. A read-modify-write replaces the bits of mask by value under the access lock.
int um_reg_write(uint32_t base, uint32_t reg, uint32_t value);
int um_reg_read(uint32_t base, uint32_t reg, uint32_t *value);
int um_reg_modify(uint32_t base, uint32_t reg, uint32_t mask, uint32_t value);

UM_RESULT umDeviceInit(uint32_t base, int mode, int param);
UM_RESULT umPLL_Init(uint32_t base);
UM_RESULT umSTS1_ConnectInit(uint32_t base);
UM_RESULT umSTS1_Connect(uint32_t base, int direction, uint32_t tmux_port, uint32_t spe_port);

struct UM_SPE_PROV {
    uint32_t valid;
    uint32_t vt_connect[3];
};
UM_RESULT umSPE_Init(uint32_t base, int block, uint32_t flags);
UM_RESULT umSPE_Prov(uint32_t base, int block, const UM_SPE_PROV *prov);

// Mapping type 15 takes the link out of service, 1 maps it as VC-12, 0 as VT1.5.
UM_RESULT umVT_Init(uint32_t base, int block, int link, uint32_t type, int none);
UM_RESULT umDS1DJA_Init(uint32_t base, int block, int link, uint32_t mode);
UM_RESULT umXC1_ConnectInit(uint32_t base);
UM_RESULT umXC1_Connect(uint32_t base, int mode, uint32_t source, uint32_t destination);

struct UM_TMUX_PROV {
    uint32_t valid;
    uint32_t sts1[3][3];
    uint32_t e1_fields[2];
    uint32_t entries[2];  // bit 14 set, bit 15 clear
};
UM_RESULT umTMUX_Init(uint32_t base, uint32_t config);
UM_RESULT umTMUX_Prov(uint32_t base, const UM_TMUX_PROV *prov);

enum { UM_FRM_GLOBAL = 0, UM_FRM_SYS_INTF = 2, UM_FRM_SUB3 = 3, UM_FRM_SIGNALING = 5 };
enum { UM_FRM_LNK_ARBITER = 4, UM_FRM_LNK_FF = 5 };
struct UM_FRM_LINK {
    uint32_t first;
    uint32_t second;  // arbiter: 4 ARLR2, 1 link enable
};
UM_RESULT umFRM_SubBlockInit(uint32_t base, int block, int sub_block, uint32_t param);
UM_RESULT umFRM_LinkInit(uint32_t base, int block, int sub_block, int link, int direction, const UM_FRM_LINK *rec);
UM_RESULT umFRM_LinkEnable(uint32_t base, int block, int link, int direction);

// The clock generator: its configuration (six values and a mode) set before umCGA_Init.
struct UM_CGA_CONFIG {
    uint32_t value[6];
    uint32_t mode;
};
extern UM_CGA_CONFIG umCGA_Config;
typedef void (*UM_APP_FNC)();
UM_RESULT umCGA_Init();
UM_RESULT CGA_Prov(uint32_t a, uint32_t b, uint32_t c, uint32_t d, UM_APP_FNC up, UM_APP_FNC down);
UM_RESULT umPM_Init(UM_APP_FNC up, UM_APP_FNC down);

// The line PM the driver keeps: BBE since the last 15-minute close, ES and SES likewise,
// and whether the last second was invalid (loss of signal or of frame).
struct UM_LINE_PM {
    uint32_t bbe;
    uint16_t es, ses;
    uint8_t invalid;
};
// Whether PM is always calculated as for STS-3c (1 at start).
extern std::atomic<int> umCalcPmAsSts3s;
enum { PM_1SEC = 1, PM_15MIN = 2 };
// PM_1SEC counts the elapsed second into the record, PM_15MIN closes the interval (its
// totals start from zero). Each runs whole under the record's own lock, so callers on
// several threads never lose or double a second; the caller holds no lock of the driver.
UM_RESULT PM_Interval(int kind);
// A consistent copy of the record as the last PM_Interval left it.
UM_LINE_PM umLinePmGet();

// type 0 clears, 1 external (towards the system), 3 internal (towards the line).
UM_RESULT umLoopback(uint32_t base, int block, int sub_block, int type, int link, int time_slot);
// 0x100 tests the read symbol, 0x200..0x204 the write symbols; traffic is not disturbed.
UM_RESULT umFieldTest(uint32_t base, uint32_t code);

// "SUCCESS" .. "INCOMPLETE", or "UNKNOWN_ERR".
const char *STM1_um_return_code_text(int result);
