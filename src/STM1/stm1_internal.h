// What the STM-1 module's files share: the module state, the register helpers and the
// operations one file runs for another.
#pragma once

#include "STM1/um/um.h"
#include "engine/vrex.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace stm1 {

constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t TDM_E1 = 1, TDM_T1 = 2;
constexpr int MAX_VC = 84;
constexpr int VC_WORDS = 6;
constexpr int MAPPING_ENABLED = 128, MAPPING_DISABLED = 0;
constexpr uint32_t MAPPER_BASE = 0;

constexpr uint32_t DEBUG_STM1_COMPUTE = 0x80000000u;
constexpr uint32_t DEBUG_STM1_GENERAL = 0x40000000u;
constexpr uint32_t DEBUG_STM1_MAPPER = 0x20000000u;
constexpr uint32_t DEBUG_STM1_NOTIFY = 0x10000000u;
constexpr uint32_t DEBUG_STM1_IRQ_ALARM = 0x08000000u;
constexpr uint32_t DEBUG_STM1_PM = 0x04000000u;
constexpr uint32_t DEBUG_STM1_TRAILS = 0x02000000u;
constexpr uint32_t DEBUG_STM1_AIS = 0x01000000u;
constexpr uint32_t DEBUG_STM1_AIS_NOTIFY = 0x00400000u;
constexpr uint32_t DEBUG_STM1_MAPPER_EXTRA = 0x00200000u;
constexpr uint32_t DEBUG_STM1_SYNC = 0x00100000u;
constexpr uint32_t DEBUG_STM1_RDI = 0x00080000u;
constexpr uint32_t DEBUG_STM1_RDI_EXTRA = 0x00040000u;

// Board interrupt bits (status 97, latch 98) and the mapper-status bits built from TMUX 61.
constexpr uint32_t IRQ_UM_LP = 1u << 0, IRQ_UM_HP = 1u << 1, IRQ_LOS = 1u << 2, IRQ_SFP_ABSENT = 1u << 3,
                   IRQ_SFP_TX_FAULT = 1u << 4, IRQ_SFP_DEF0 = 1u << 5, IRQ_PLL = 1u << 6, IRQ_AIS = 1u << 7;
constexpr uint32_t UM_LOF = 1u << 19, UM_SD = 1u << 18, UM_EXBER = 1u << 17;

// The module state. The latch and status words are changed by the interrupt thread and the
// compute at once: every change is one atomic operation.
struct State {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<uint32_t> tdm_type{0}, links{0}, vcs{0};
    std::atomic<uint32_t> compute_admin{ENABLE};
    std::atomic<uint32_t> last_admin{0};
    std::atomic<uint32_t> irq_latch{0}, irq_status{0}, um_latch{0}, um_status{0};
    std::atomic<uint32_t> pll_state{0}, pll_count{0};
    std::atomic<uint32_t> loop_fallback{0};
    std::atomic<uint32_t> ticks{0};
    std::atomic<int> last_ssm{-1};
    std::atomic<uint32_t> irq_count{0}, irq_threshold{100000};
    std::array<std::atomic<int>, MAX_VC> mapping_status{};
    std::array<std::atomic<int>, MAX_VC> vc_to_ts{};
    std::array<std::atomic<uint16_t>, VC_WORDS> rdi_prev_um{}, rdi_prev_fpga{};
    // The line PM: the 15-minute end the engine signalled, handed over at the next compute
    // tick (the snapshot of the driver's totals is stm1_pm.cpp's own, under its lock).
    std::atomic<bool> pm_15_expired{false};
    std::atomic<bool> thread_started{false};
    // The board's register channel runs: the compute touches the board only then.
    std::atomic<bool> hw_ready{false};
};
extern State st;

int unexpected(const char *call, int line);
// Debug lines under the instance's mask.
void dbg(uint32_t mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Parameters of the instance by name.
int get_int(const char *name, uint32_t *value, uint32_t flags = DO_DEF, int index = 0);
int set_int(const char *name, uint32_t value, uint32_t flags = DO_DEF, int index = 0);
int set_alarm(const char *name, bool on);
bool in_init();

// Mapper registers of a block: 0 or -1; a modify is a locked read-modify-write.
int tmux_write(uint32_t reg, uint32_t value);
int tmux_read(uint32_t reg, uint32_t *value);
int tmux_modify(uint32_t reg, uint32_t mask, uint32_t value);
int vtmpr_read(int block, uint32_t reg, uint32_t *value);
int vtmpr_modify(int block, uint32_t reg, uint32_t mask, uint32_t value);

// The G.707 trace block: 0x80 and up to 15 characters, the CRC-7 ORed into byte 0.
void trace_block(const char *text, uint8_t block[16]);

// stm1_vc.cpp
int STM1_convert_ifnum_to_block_ind(int ifnum, int *block, int *link);
int STM1_set_um_mapping_type(int block, int link, int en_dis);
int STM1_RX_disable();
int STM1_DJA_InitLinkWonder(int vc, int en_dis);
int STM1_MRXC_Connections_Init();

// stm1_irq.cpp
void STM1_read_irq_status_and_latch(ENTITY_ID id);
int STM1_alarms_handler(ENTITY_ID id, uint32_t admin);
int STM1_detect_AIS(ENTITY_ID id, uint32_t admin, uint32_t ais_admin);
int STM1_clear_AIS_detect();
int STM1_clear_AIS_signal();
int STM1_setAISinUM(const uint16_t status[6], const uint16_t latch[6], int force);
int STM1_setRDIinUM(const uint16_t status[6], const uint16_t latch[6], int from_compute);
int STM1_setRDIinFPGA(const uint16_t status[6], const uint16_t latch[6], int from_compute);
int HW_API_STM_GetRDIData(uint16_t status[6], uint16_t latch[6]);
int STM1_enable_cpu_interrupts(ENTITY_ID id);
int RDI_V_SIGNALING_ADMIN_set(ENTITY_ID id, int index, uint32_t value);

// stm1_line.cpp
int STM1_set_signal_clock_source(ENTITY_ID id, uint32_t mode);
int STM1_update_clock_status(ENTITY_ID id, uint32_t admin);
int STM1_compute_loopback_counter_handler(ENTITY_ID id, uint32_t admin);
int STM1_set_SSM_clock_indicator(int indication);
int STM1_set_j0_mode(uint32_t length);
int STM1_update_transmitted_j0_string(ENTITY_ID id, const char *sender);
int STM1_get_received_j0_trace_identifier_string(ENTITY_ID id);
int STM1_j0_compare(ENTITY_ID id);
int SIGNAL_CLOCK_SOURCE_set(ENTITY_ID id, int index, uint32_t value);
int SIGNAL_CLOCK_SOURCE_STATUS_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_VC_set(ENTITY_ID id, int index, uint32_t value);
int SYNC_CLOCK_SOURCE_VC_test(ENTITY_ID id, int index, uint32_t value);
int SYNC_CLOCK_SOURCE_VC_set(ENTITY_ID id, int index, uint32_t value);
int TRACE_LENGTH_test(ENTITY_ID id, int index, uint32_t value);
int EXCESSIVE_BER_THRESHOLD_set(ENTITY_ID id, int index, uint32_t value);
int SIGNAL_DEGRADE_THRESHOLD_set(ENTITY_ID id, int index, uint32_t value);
int STM1_set_loopback(ENTITY_ID id, int index, uint32_t value);
int TIMEOUT_set(ENTITY_ID id, int index, uint32_t value);

// stm1_pm.cpp: records of four counters EB, BBE, ES, SES (32-bit, big-endian).
constexpr int PM_COUNTERS = 4, PM_RECORD_SIZE = 16;
int STM1_pm_calc(ENTITY_ID id, uint32_t admin);
// Adds what a second added (15-minute mode, capped) or a closed 15-minute record (day mode).
void STM1_pm_accumulate(ENTITY_ID id, uint32_t record[PM_COUNTERS], const uint32_t sample[PM_COUNTERS], bool day);
// Closes the driver's 15-minute interval (PM_Interval(PM_15MIN)) in step with the seconds'
// snapshot, whoever asks (the hand-over, the test menu); the driver's result.
int STM1_pm_close_driver_interval();
int STM1_pm_get_counter(ENTITY_ID id, PARAM_BASE *param, void *data, int index, void *out);
int STM1_pm_15_expired_hook(ENTITY_ID id, PARAM_BASE *param);
int STM1_pm_24_expired_hook(ENTITY_ID id, PARAM_BASE *param);
int STM1_pm_line_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// stm1_debug.cpp: the technician commands (instance, argc, argv) -> 0/-1.
int STM1_set_debuger(ENTITY_ID id, int argc, char **argv);
int STM1_set_test(ENTITY_ID id, int argc, char **argv);
int STM1_dev_write_reg(ENTITY_ID id, int argc, char **argv);
int STM1_dev_read_reg(ENTITY_ID id, int argc, char **argv);
int STM1_um_traffic_test(ENTITY_ID id, int argc, char **argv);
int STM1_port_mirroring(ENTITY_ID id, int argc, char **argv);
// True when the text is the decimal printing of its own value (no sign, zeros or blanks).
bool STM1_is_decimal(const char *text);

// stm1_init.cpp
int STM1_init(ENTITY_ID id);
int STM1_InitSubscribe(ENTITY_ID id);

}  // namespace stm1
