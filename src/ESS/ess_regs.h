// The ESS register map as the module uses it: 32-bit registers at 32-bit ESS addresses. A
// destination register holds the upper 16 bits of the base address of the block that takes
// a block's output (0x2000 names the queue block).
#pragma once

#include <cstdint>

namespace ess {

// Block bases.
constexpr uint32_t HC_BASE = 0x01300000;
constexpr uint32_t FT2KB_TX_BASE = 0x01380000;
constexpr uint32_t FT2KB_RX_BASE = 0x01381000;
constexpr uint32_t GMAC_BASE = 0x01500000;
constexpr uint32_t QUEUE_BASE = 0x20000000;

// GMAC registers, in the order of the GMAC register dump (which leaves out the cut-through
// CoS values), the two address registers of the cold start after them.
constexpr uint32_t GMAC_VER_ID = 0x01500000;
constexpr uint32_t GMAC_RX_MAXLEN = 0x01500028;
constexpr uint32_t MAC_CONTROL_REGISTER = 0x0150002C;
constexpr uint32_t MAC_SRC_ADDR_LO = 0x01500044;
constexpr uint32_t MAC_SRC_ADDR_HI = 0x01500048;
constexpr uint32_t GMAC_CONTROL_REGISTER = 0x01500080;
constexpr uint32_t GMAC_PAUSE_REGISTER = 0x01500084;
constexpr uint32_t GMAC_EXTFLOW_REGISTER = 0x01500088;
constexpr uint32_t GMAC_RX_REGISTER = 0x0150008C;
constexpr uint32_t GMAC_RX_FT_MEM_REGISTER = 0x01500090;
constexpr uint32_t GMAC_RX_DFLT_SYS_HDR_REGISTER = 0x01500094;
constexpr uint32_t GMAC_RX_CUTTRU_COS_VALS_REGISTER = 0x01500098;
constexpr uint32_t GMAC_RX_NORMAL_ADDR_REGISTER = 0x0150009C;
constexpr uint32_t GMAC_RX_CUT_THRU_ADDR_REGISTER = 0x015000A0;
constexpr uint32_t GMAC_RX_SYNC_ADDR_REGISTER = 0x015000A4;
constexpr uint32_t GMAC_TX_FIFOTHRESH_REGISTER = 0x015000A8;
constexpr uint32_t GMAC_DST_ADDR_LO_REGISTER = 0x015000AC;
constexpr uint32_t GMAC_DST_ADDR_HI_REGISTER = 0x015000B0;

// GMAC_CONTROL_REGISTER bits.
constexpr uint32_t GMAC_TX_PORT = 1u << 0, GMAC_RX_PORT = 1u << 1, GMAC_NPA_HEADER_MODE = 1u << 2;
constexpr uint32_t GMAC_RX_STORE_AND_FORWARD = 1u << 3, GMAC_RX_FORCE_DEFAULT_HC = 1u << 4;
constexpr uint32_t GMAC_RX_FORCE_DEFAULT_DC = 1u << 5, GMAC_CBUS_TO_MEMORY_DEBUG = 1u << 8;
// GMAC_PAUSE_REGISTER bits 1..0: the pause packets' source; 3 sends none.
constexpr uint32_t GMAC_PAUSE_SRC_MASK = 0x3, GMAC_PAUSE_SRC_NO_PAUSE = 3;
// GMAC_RX_REGISTER fields.
constexpr uint32_t GMAC_RX_CUT_THROUGH_MODE = 1u << 29, GMAC_RX_PTP_OPT_SYNC_MODE = 1u << 24;
constexpr uint32_t GMAC_RX_NPA_HEADER_LENGTH_MASK = 0x1Fu << 19;
// GMAC_RX_FT_MEM_REGISTER: a flow type's memory access.
constexpr uint32_t FT_MEM_WRITE = 1u << 31, FT_MEM_ACTIVE = 1u << 19, FT_MEM_HC = 1u << 15;
// GMAC_RX_DFLT_SYS_HDR_REGISTER fields.
constexpr uint32_t DFLT_SYS_HDR_OUTPUT_ADDRESS = 1u << 9, DFLT_SYS_HDR_DC = 1u << 8, DFLT_SYS_HDR_HC = 1u << 7;
constexpr uint32_t DFLT_SYS_HDR_FIELDS = 0x3FF;

// The GMAC counters: 36 registers from here, 4 bytes apart, read and cleared (written
// 0xFFFFFFFF) without a lock.
constexpr uint32_t GMAC_COUNTERS_BASE = 0x01504200;
constexpr int GMAC_COUNTERS = 36;
constexpr uint32_t GMAC_COUNTER_CLEAR = 0xFFFFFFFF;
// Their names, in register order.
extern const char *const GMAC_COUNTER_NAMES[GMAC_COUNTERS];

// HC registers, the first seven in the order of the HC register dump.
constexpr uint32_t HC_VERSION_REG = 0x01300000;
constexpr uint32_t HC_CONTROL0_REG = 0x01300004;
constexpr uint32_t HC_CONTROL1_REG = 0x01300008;
constexpr uint32_t HC_CBUS_SLAVES_ADDR_REG = 0x0130000C;
constexpr uint32_t HC_TX_AGING_TIMERS_REG = 0x0130001C;
constexpr uint32_t HC_FIFOS_STATE_REG = 0x01300020;
constexpr uint32_t HC_CONTROL2_REG = 0x01300048;
constexpr uint32_t HC_FLUSH_REG = 0x01300018;
constexpr uint32_t FT_TO_HEADER_LENGTH_TX_TABLE = 0x01300028;  // 16 bytes up to 0x01300034
constexpr uint32_t FT_TO_HEADER_LENGTH_RX_TABLE = 0x01300038;  // 16 bytes up to 0x01300044

// HC_CONTROL0_REG fields: the flow types the two monitors count.
constexpr uint32_t HC0_MONITOR1_FT_MASK = 0xFFu << 24, HC0_MONITOR0_FT_MASK = 0xFFu << 16;
constexpr int HC0_MONITOR0_FT_SHIFT = 16;
// HC_CONTROL1_REG fields.
constexpr uint32_t HC1_DEBUG_COUNTER_MODE = 1u << 31;
constexpr int HC1_RX_DECOMP_DEPTH_SHIFT = 29, HC1_REFRESH_SHIFT = 27, HC1_AGING_SHIFT = 16;
constexpr int HC1_UTILITY_SHIFT = 4, HC1_DEPTH_SHIFT = 2;
constexpr uint32_t HC1_REFRESH_MASK = 0x3u << 27, HC1_AGING_MASK = 0xFFu << 16, HC1_DEPTH_MASK = 0x3u << 2;
constexpr uint32_t HC1_MODE_MASK = 0x3;
// HC_TX_AGING_TIMERS_REG fields.
constexpr uint32_t HC_AGING_PULSE = 1u << 31, HC_AGING_PULSE_INTERNAL = 1u << 30, HC_AGING_DIVIDER_MASK = 0x3FFFFFFF;
// HC_FLUSH_REG bits, set by read-modify-write.
constexpr uint32_t HC_FLUSH_LEARNING = 1u << 0, HC_FLUSH_AGING = 1u << 1, HC_CLEAR_COUNTERS = 1u << 2;

// The flow-type key-byte tables: two words an entry, 16 entries.
constexpr int FT2KB_ENTRIES = 16;
constexpr uint32_t FT2KB_ENTRY_SIZE = 8;

// Queue block registers, the first seventeen in the order of the queue register dump.
constexpr uint32_t ESS_QUEUE_CONTROL_REGISTER = 0x20000028;
constexpr uint32_t RADIO_LOOP_REGISTER = 0x2000002C;
constexpr uint32_t COS_TABLE_REGISTER = 0x20000030;
constexpr uint32_t QUEUE_0_PAUSE_THRESHOLD_REGISTER = 0x20000034;
constexpr uint32_t QUEUE_1_PAUSE_THRESHOLD_REGISTER = 0x20000038;
constexpr uint32_t QUEUE_2_PAUSE_THRESHOLD_REGISTER = 0x2000003C;
constexpr uint32_t QUEUE_3_PAUSE_THRESHOLD_REGISTER = 0x20000040;
constexpr uint32_t QUEUE_SYNC_PAUSE_THRESHOLD_REGISTER = 0x20000044;
constexpr uint32_t QUEUE_01_TRANSMIT_THRESHOLD_REGISTER = 0x20000048;
constexpr uint32_t QUEUE_23_TRANSMIT_THRESHOLD_REGISTER = 0x2000004C;
constexpr uint32_t QUEUE_SYNC_TRANS_THRES_REGISTER = 0x20000050;
constexpr uint32_t QUEUE_FORCE_FC_REGISTER = 0x20000054;
constexpr uint32_t QUEUE_FC_STATUS_REGISTER = 0x20000058;
constexpr uint32_t RX_ETH_MTU_REGISTER = 0x2000005C;
constexpr uint32_t RX_SYNC_MTU_REGISTER = 0x20000060;
constexpr uint32_t QUEUE_ETH_DEST_ADDR_REGISTER = 0x20000064;
constexpr uint32_t QUEUE_SYNC_DEST_ADDR_REGISTER = 0x20000068;
constexpr uint32_t QUEUE_CT_DEST_ADDR_REGISTER = 0x2000006C;
constexpr uint32_t QUEUE_CLEAR_COUNTERS_REGISTER = 0x20000090;
constexpr uint32_t QUEUE_LOCK_DBG_STAT = 0x20000094;
constexpr uint32_t QUEUE_LOCK_GEN_STAT = 0x200000A4;
constexpr uint32_t QUEUE_01_DEPTH_REGISTER = 0x20000238;
constexpr uint32_t QUEUE_23_DEPTH_REGISTER = 0x2000023C;

// ESS_QUEUE_CONTROL_REGISTER fields.
constexpr int QCR_SYNC_CHUNK_SHIFT = 24, QCR_ETH_CHUNK_SHIFT = 16;
constexpr uint32_t QCR_FLOW_CONTROL = 1u << 14, QCR_MASK_IDLE = 1u << 13, QCR_MASK_FIX = 1u << 12;
constexpr uint32_t QCR_GFP_LOOP = 1u << 11, QCR_RX_MII_CBUS = 1u << 10, QCR_RX_SYNC_PORT = 1u << 9;
constexpr uint32_t QCR_RX_ETH_PORT = 1u << 8, QCR_TX_SYNC_PORT = 1u << 7, QCR_TX_ETH_PORT = 1u << 6;
constexpr uint32_t QCR_CUT_THROUGH_MODE = 1u << 5, QCR_CLEAR_ON_READ = 1u << 3, QCR_JUMBO_MODE = 1u << 2;
constexpr uint32_t QCR_ETH_GFP_LOOP = 1u << 1, QCR_TX_MII_CBUS = 1u << 0;
// The port admin: bits 6, 7 and 15 together.
constexpr uint32_t QCR_PORT_ADMIN = QCR_TX_ETH_PORT | QCR_TX_SYNC_PORT | (1u << 15);
// The receive and transmit ports opened at the end of a cold start.
constexpr uint32_t QCR_RX_TX_PORTS = QCR_TX_ETH_PORT | QCR_TX_SYNC_PORT | QCR_RX_ETH_PORT | QCR_RX_SYNC_PORT;

// COS_TABLE_REGISTER: CoS c (0..7) in bits 2c+1..2c holds its ESS queue 0..3.
constexpr int COS_VALUES = 8, ESS_QUEUES = 4;

// 64-bit queue counters: the high word's register, the low word at + 4.
constexpr uint32_t QUEUE_TX_ETH_FRAME_IN = 0x200000C0;
constexpr uint32_t QUEUE_TX_ETH_BYTE_IN = 0x200000C8;
constexpr uint32_t QUEUE_TX_ETH_BYTE_OUT = 0x200000D0;
constexpr uint32_t QUEUE_TX_ETH_IDLE_BYTE = 0x200000D8;
constexpr uint32_t QUEUE_TX_ETH_FRAME_DROP = 0x200000E0;
constexpr uint32_t QUEUE_TX_ETH_BYTE_DROP_CNT = 0x200000E8;
constexpr uint32_t QUEUE_TX_SYNC_FRAME_IN_CNT = 0x20000100;
constexpr uint32_t QUEUE_TX_SYNC_BYTE_IN = 0x20000108;
constexpr uint32_t QUEUE_TX_SYNC_BYTE_OUT = 0x20000110;
constexpr uint32_t QUEUE_TX_SYNC_IDLE_BYTE = 0x20000118;
constexpr uint32_t QUEUE_TX_SYNC_FRAME_DROP = 0x20000120;
constexpr uint32_t QUEUE_TX_SYNC_BYTE_DROP = 0x20000128;
constexpr uint32_t QUEUE_TX_CUT_THRU_FRAME = 0x20000140;
constexpr uint32_t QUEUE_TX_CUT_THRU_BYTE = 0x20000148;
constexpr uint32_t QUEUE_RX_ETH_FRAME = 0x20000160;
constexpr uint32_t QUEUE_RX_ETH_BYTE = 0x20000168;
constexpr uint32_t QUEUE_RX_SYNC_FRAME = 0x20000180;
constexpr uint32_t QUEUE_RX_SYNC_BYTE = 0x20000188;
constexpr uint32_t QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_HI = 0x200001A0;
constexpr uint32_t QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_LOW = 0x200001A4;
constexpr uint32_t QUEUE_RX_CUT_THRU_BYTE = 0x200001A8;
// 32-bit queue counters: four registers a kind, queue 0 first.
constexpr uint32_t QUEUE0_TX_ETH_FRAME_IN_CNT = 0x200001C0;
constexpr uint32_t QUEUE0_TX_ETH_FRAME_OUT = 0x200001D0;
constexpr uint32_t QUEUE0_TX_ETH_BYTE_IN = 0x200001E0;
constexpr uint32_t QUEUE0_TX_ETH_BYTE_OUT = 0x200001F0;
constexpr uint32_t QUEUE_TX_SYNC_FRAME_OUT = 0x20000200;

}  // namespace ess
