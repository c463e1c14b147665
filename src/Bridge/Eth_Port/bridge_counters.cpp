// The switch's interface counters copied into an eth-port's counter parameters, and the
// radio port's per-second PM sample: frame, error and octet rates, the line bit rate and
// the utilisation of the radio link's Ethernet capacity, from the difference between two
// counter blocks. The sample runs for port 8 only, once a second, so its previous values
// have one writer.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Bridge/Bridge.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "hw/hw_api_framer.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstring>
#include <iterator>
#include <string>
#include <mutex>

namespace {

// Turns raw switch counter blocks into port parameters, and for the radio port also into rates and
// a utilisation. ETH_PORT_update_radio_pm_stat drives the sample: it fetches a block, stores its
// counters through ETH_PORT_update_if_rmon_stat, compares it with the block before and adds the
// results to the caller's record. Utilisation comes either from the capacity model or, with the
// ESS extension, from the share of idle bytes. The previous block and GFP readings are shared
// state under previous_mutex, while the rate and utilisation formulas touch no shared state.
const char *const ETH_PORT_NAME = "eth-port";
constexpr uint32_t DEBUG_UTILIZATION = 0x40000;
// One limit for frames, errors and octets per second. A rate equal to it passes; a higher one is
// taken as a bad reading and becomes 0.
constexpr uint64_t RATE_LIMIT = 125000000;
constexpr int RADIO_PORT = 8;
const char *const TM_PATH = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// Offsets in the counter block.
enum : size_t {
    // Byte positions in the raw block. The 64-bit counters at 0 and 80 take eight bytes, the two
    // at 136 and 138 take two, and the rest take four, so a row's width must agree with its
    // offset. The last counter ends at byte 139, so a block needs at least 140 bytes.
    GOOD_OCTETS_RCV = 0, BAD_OCTETS_RCV = 8, IN_UNICASTS = 12, BRDC_PKTS_RCV = 16, MC_PKTS_RCV = 20, IN_PAUSE = 24,
    UNDERSIZE = 28, FRAGMENTS = 32, OVERSIZE = 36, JABBER = 40, IN_RX_ERR = 44, BAD_CRC = 48, PKTS_64 = 52,
    PKTS_65_127 = 56, PKTS_128_255 = 60, PKTS_256_511 = 64, PKTS_512_1023 = 68, PKTS_1024_MAX = 72,
    GOOD_OCTETS_SENT = 80, OUT_UNICASTS = 88, BRDC_PKTS_SENT = 92, MC_PKTS_SENT = 96, OUT_PAUSE = 100,
    DEFERRED = 104, COLLISIONS = 108, SINGLE_COLLISION = 112, MULTIPLE_COLLISION = 116, EXCESS_COLLISION = 120,
    LATE_COLLISION = 124, OUT_FCS_ERR = 128, POLICY_IN_DISCARDS = 132, POLICY_IN_FILTERED = 136,
    POLICY_OUT_FILTERED = 138,
};
enum Width { W16, W32, W64 };
struct CounterRow {
    const char *name;
    size_t offset;
    Width width;
};

// Written for every port, port 8 included: "out-pause", "excess-collision-drop" and "out-filtered"
// come from the switch even where the traffic manager supplies other transmit counters.
const CounterRow GROUP_A[] = {
    {"good-octets-rcv", GOOD_OCTETS_RCV, W64}, {"bad-octets-rcv", BAD_OCTETS_RCV, W32},
    {"in-uni-casts", IN_UNICASTS, W32}, {"brdc-pkts-rcv", BRDC_PKTS_RCV, W32}, {"mc-pkts-rcv", MC_PKTS_RCV, W32},
    {"in-pause", IN_PAUSE, W32}, {"undersize-pkts", UNDERSIZE, W32}, {"fragments-pkts", FRAGMENTS, W32},
    {"oversize-pkts", OVERSIZE, W32}, {"jabber-pkts", JABBER, W32}, {"in-rx-err", IN_RX_ERR, W32},
    {"in-fcs-err", BAD_CRC, W32}, {"out-pause", OUT_PAUSE, W32}, {"excess-collision-drop", EXCESS_COLLISION, W32},
    {"in-discards", POLICY_IN_DISCARDS, W32}, {"in-filtered", POLICY_IN_FILTERED, W16},
    {"out-filtered", POLICY_OUT_FILTERED, W16}, {"pkts-64-octets", PKTS_64, W32},
    {"pkts-65-127-octets", PKTS_65_127, W32}, {"pkts-128-255-octets", PKTS_128_255, W32},
    {"pkts-256-511-octets", PKTS_256_511, W32}, {"pkts-512-1023-octets", PKTS_512_1023, W32},
    {"pkts-1024-max-octets", PKTS_1024_MAX, W32},
};
// The transmit side: the first four come from the radio traffic manager where it exists,
// the other six are then hidden.
const CounterRow GROUP_B[] = {
    {"good-octets-sent", GOOD_OCTETS_SENT, W64}, {"out-uni-casts", OUT_UNICASTS, W32},
    {"brdc-pkts-sent", BRDC_PKTS_SENT, W32}, {"mc-pkts-sent", MC_PKTS_SENT, W32},
    {"out-fcs-err", OUT_FCS_ERR, W32}, {"deferred", DEFERRED, W32}, {"collisions", COLLISIONS, W32},
    {"single-collision-frame", SINGLE_COLLISION, W32}, {"multiple-collision-frame", MULTIPLE_COLLISION, W32},
    {"late-collision-detect", LATE_COLLISION, W32},
};
// Paired by index with the first four rows of GROUP_B, so the order must match: entry 0 feeds
// "good-octets-sent" and entry 3 feeds "mc-pkts-sent".
const char *const TM_COUNTERS[] = {"stats-port-counter-bytes-tx", "stats-port-counter-ucast-frames-tx",
                                   "stats-port-counter-bcast-frames-tx", "stats-port-counter-mcast-frames-tx"};
// Also the point where GROUP_B splits: rows below it are read from the traffic manager, rows from
// it onwards are hidden. A further counter needs this number, TM_COUNTERS and the row order
// changed together.
constexpr int TM_ROWS = 4;

int set_row(ENTITY_ID id, const CounterRow &row, const uint8_t *block)
{
    if (row.width == W64) {
        // The 64-bit counters are 8-byte buffers holding the block's big-endian bytes.
        BRIDGE_TRY(DM_BufferSetByName(id, row.name, 0, 8, block + row.offset, DO_DEF));
        return OK;
    }
    // Both widths end up in a 32-bit parameter. A 16-bit counter with the bytes 01 02 is stored as
    // 258.
    const uint32_t value = row.width == W16 ? be_get16(block + row.offset) : be_get32(block + row.offset);
    BRIDGE_TRY(DM_IntSetByName(id, row.name, 0, value, DO_DEF));
    return OK;
}

// Looked up afresh on each call and not cached; a failed lookup counts as no traffic manager.
bool has_traffic_manager()
{
    ENTITY_ID tm = 0;
    return DM_EntityFind(TM_PATH, &tm) == OK;
}

uint64_t get64(const uint32_t *w) { return (uint64_t(w[0]) << 32) | w[1]; }
// Splits the value high word first, the order port_pms_calc uses: 0x100000002 is stored as 1 and
// 2. get64 is the exact inverse, so the two have to change together.
void set64(uint32_t *w, uint64_t v)
{
    w[0] = uint32_t(v >> 32);
    w[1] = uint32_t(v);
}
// Leaves the peak alone when the value equals it. Nothing here resets sum or peak; that belongs to
// the owner of the record.
void add_and_peak(uint32_t *sum, uint32_t *peak, uint64_t value)
{
    set64(sum, get64(sum) + value);
    if (value > get64(peak))
        set64(peak, value);
}

// The previous raw block of the radio port and the previous GFP readings.
std::mutex previous_mutex;
// All zero until a first sample completes. It is written in one place, at the very end of
// ETH_PORT_update_radio_pm_stat.
uint8_t previous_block[SMI_IF_STATS_SIZE];
uint64_t previous_bytes_out = 0, previous_idle_bytes = 0;

uint32_t difference32(const uint8_t *previous, const uint8_t *current, size_t offset)
{
    const uint32_t p = be_get32(previous + offset), c = be_get32(current + offset);
    return p > c ? 0xFFFFFFFFu - p + c : c - p;
}

int read_int(const char *path, uint32_t *value)
{
    BRIDGE_TRY(DM_IntGet(path, value, DO_DEF));
    return OK;
}

}  // namespace

bridge_radio_rates bridge_radio_sample_rates(const uint8_t *previous, const uint8_t *current, uint32_t interval_ms)
{
    bridge_radio_rates r{};
    // A received frame falls into one of three classes, unicast, broadcast or multicast. Pause
    // frames have a counter of their own and are not added.
    for (size_t off : {IN_UNICASTS, BRDC_PKTS_RCV, MC_PKTS_RCV})
        r.frames += difference32(previous, current, off);
    for (size_t off : {UNDERSIZE, FRAGMENTS, OVERSIZE, JABBER, IN_RX_ERR, BAD_CRC})
        r.errors += difference32(previous, current, off);
    // Good octets alone, as a 64-bit difference; unsigned arithmetic keeps it right across a wrap.
    r.octets = be_get64(current + GOOD_OCTETS_RCV) - be_get64(previous + GOOD_OCTETS_RCV);
    // The sums of several 32-bit differences are cut back to 32 bits: 0x100000005 becomes 5.
    r.frames &= 0xFFFFFFFFu;
    r.errors &= 0xFFFFFFFFu;
    // A 0 ms interval (two samples in the same millisecond) counts as 1 ms.
    const uint64_t interval = interval_ms == 0 ? 1 : interval_ms;
    auto rate = [&](uint64_t diff) {
        // Scales to one second: 1500 frames in 500 ms give 1500 * 1000 / 500 = 3000. A value above
        // the limit becomes 0 and is not clamped, so a bad reading cannot set a peak or inflate a
        // sum.
        uint64_t v = diff * 1000 / interval;
        return v > RATE_LIMIT ? 0 : v;
    };
    r.frame_rate = rate(r.frames);
    r.error_rate = rate(r.errors);
    r.octet_rate = rate(r.octets);
    // Adds 20 octets per frame and converts to bits: 1000 frames of 64 octets a second give (64000
    // + 20000) * 8 = 672000. It builds on the limited rates, so a frame rate rejected as 0 adds
    // nothing.
    r.line_rate = (r.octet_rate + 20 * r.frame_rate) * 8;
    return r;
}

// Derives the Ethernet throughput, in units of 1000 bit/s, from the radio bit rate less the
// wayside and TDM shares, and relates the octet rate to it. Bits per second over that unit gives
// thousandths, hence the final division by 10. With a throughput of 39589, 2500000 octets a second
// give 20000000 / 39589 = 505, so 50 percent. On failure the output is left unset.
int bridge_capacity_utilisation(const bridge_capacity_inputs &in, uint64_t octet_rate, uint32_t *utilisation,
                                bridge_capacity_trace *trace)
{
    // Signed, because the deductions can exceed the bit rate. A bit rate of 64000 with one wayside
    // share and 10 interfaces of size 33 gives 1000 - 32 - 330 - 17 = 621.
    const int32_t data_size = int32_t(in.rx_bitrate / 64) - 32 * int32_t(in.wayside_share) -
                              int32_t(in.tdm_ifs * in.container_size) - 17;
    // With 621 from above and the divisor 514, the throughput is 621 * 32768 / 514 = 39589. The
    // product is formed in 32 bits, so it holds for data sizes below 131072.
    const uint32_t packet_size = in.mhc_admin == 2 ? 506 : 514;
    // A data size of 0 or below leaves no Ethernet capacity: the sample fails as for a
    // zero throughput.
    const uint32_t throughput = data_size <= 0 ? 0 : uint32_t(uint32_t(data_size) * 32768u / packet_size);
    // Filled before the zero check, so a caller that passes a trace has the inputs of a failed
    // calculation too. Null is accepted.
    if (trace != nullptr)
        *trace = {data_size, packet_size, throughput};
    if (throughput == 0) {
        log_err("ETH_PORT_update_radio_pm_stat: Denominator is zero. ethefctthruput(%d)", 0);
        return ERROR;
    }
    *utilisation = uint32_t(octet_rate * 8 / throughput / 10);
    return OK;
}

// The two differences are disjoint parts of the line, so their sum is the whole: 750 sent and 250
// idle give 75. The result cannot exceed 100.
uint32_t bridge_ess_utilisation(uint64_t bytes_out_delta, uint64_t idle_delta)
{
    // No movement on the line: nothing was sent.
    if (bytes_out_delta + idle_delta == 0)
        return 0;
    return uint32_t(bytes_out_delta * 100 / (bytes_out_delta + idle_delta));
}

// Stops at the first failed set, so the parameters may then hold a mix of new and old counters.
int ETH_PORT_update_if_rmon_stat(ENTITY_ID id, const smi_if_stats *stats)
{
    const uint8_t *block = stats->raw;
    for (const CounterRow &row : GROUP_A)
        if (set_row(id, row, block) != OK)
            return ERROR;
    // The instance test comes first, so the other ports skip the entity lookup.
    const bool tm = DM_GetEntityInstance(id) == RADIO_PORT && has_traffic_manager();
    if (!tm) {
        for (const CounterRow &row : GROUP_B)
            if (set_row(id, row, block) != OK)
                return ERROR;
        return OK;
    }
    for (int i = 0; i < TM_ROWS; ++i) {
        const std::string path = std::string(TM_PATH) + "/" + TM_COUNTERS[i];
        uint8_t value[8] = {};
        // The byte counter is a 64-bit buffer copied unchanged; the three frame counters are plain
        // integers.
        if (i == 0) {
            BRIDGE_TRY(DM_BufferGet(path.c_str(), 8, value, DO_DEF));
            BRIDGE_TRY(DM_BufferSetByName(id, GROUP_B[i].name, 0, 8, value, DO_DEF));
        } else {
            uint32_t count = 0;
            BRIDGE_TRY(DM_IntGet(path.c_str(), &count, DO_DEF));
            BRIDGE_TRY(DM_IntSetByName(id, GROUP_B[i].name, 0, count, DO_DEF));
        }
    }
    return ETH_PORT_inhibit_stats_gmii_port(id);
}

int ETH_PORT_inhibit_stats_gmii_port(ENTITY_ID id)
{
    // Hides rows 4 to 9, "out-fcs-err" to "late-collision-detect", which would otherwise show
    // values nobody refreshes on this port.
    for (int i = TM_ROWS; i < int(std::size(GROUP_B)); ++i)
        BRIDGE_TRY(DM_InhibitParam(id, GROUP_B[i].name));
    return OK;
}

// The lock is taken after the hardware has been read, so no other holder waits for that access. A
// failed read leaves the previous readings as they are, and the next difference covers the longer
// span.
int ETH_PORT_Calculate_Utilization_According_to_ESS_Counter(ENTITY_ID id, uint32_t *utilisation)
{
    uint64_t bytes_out = 0, idle = 0;
    if (!bridge_ess_read_counters(&bytes_out, &idle))
        return ERROR;
    std::lock_guard<std::mutex> lock(previous_mutex);
    const uint64_t out_delta = bytes_out - previous_bytes_out, idle_delta = idle - previous_idle_bytes;
    *utilisation = bridge_ess_utilisation(out_delta, idle_delta);
    DM_LogMsg(id, DEBUG_UTILIZATION,
              "%s[%d]: Utilization: tx_bytes_out_current=%llu, tx_bytes_out_preiovus=%llu, tx_bytes_out_delta=%llu, "
              "tx_idle_bytes_current=%llu, tx_idle_bytes_previous=%llu, tx_idle_bytes_delta=%llu, eth_utilization=%d\n",
              ETH_PORT_NAME, DM_GetEntityInstance(id), (unsigned long long)bytes_out,
              (unsigned long long)previous_bytes_out, (unsigned long long)out_delta, (unsigned long long)idle,
              (unsigned long long)previous_idle_bytes, (unsigned long long)idle_delta, int(*utilisation));
    // Stored last, since both the differences and the log line above need the old values.
    previous_bytes_out = bytes_out;
    previous_idle_bytes = idle;
    return OK;
}

bool bridge_ess_read_counters(uint64_t *bytes_out, uint64_t *idle_bytes)
{
    static const char *const FUNCTION = "ETH_PORT_Calculate_Utilization_According_to_ESS_Counter";
    // Holding the counters makes the two readings belong to the same moment, without which their
    // ratio would be skewed. Once this succeeds, each way out goes through the unlock.
    if (HW_API_ESS_Lock_Generic_Counters() != OK) {
        log_err("%s: HW_API_ESS_Lock_QUEUE_Counters Failed\n", FUNCTION);
        return false;
    }
    // The calls take byte pointers, but get64 reads the result as two host words with the high one
    // first.
    uint32_t out[2] = {}, idle[2] = {};
    if (HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count(reinterpret_cast<uint8_t *>(out)) != OK ||
        HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count(reinterpret_cast<uint8_t *>(idle)) != OK) {
        log_err("%s Failed\n", FUNCTION);
        HW_API_ESS_Unlock_Generic_Counters();
        return false;
    }
    // A failed unlock discards readings that were already taken: the outputs are set only after it
    // succeeds.
    if (HW_API_ESS_Unlock_Generic_Counters() != OK) {
        log_err("%s: HW_API_ESS_UnLock_QUEUE_Counters Failed\n", FUNCTION);
        return false;
    }
    *bytes_out = get64(out);
    *idle_bytes = get64(idle);
    return true;
}

int bridge_ess_extension_enabled() { return ESS_Is_Extension_Enabled(); }

// The order matters: the rates need the old block, the capacity model needs the octet rate, and
// the new block may replace the old one only when all of it has worked.
int ETH_PORT_update_radio_pm_stat(ENTITY_ID id, port_pms_calc *pm)
{
    smi_if_stats stats{};
    BRIDGE_TRY(smi_if_get_statistics(azg, ETH_PORT_get_ipi_name(id), &stats));
    BRIDGE_TRY(ETH_PORT_update_if_rmon_stat(id, &stats));
    const uint32_t interval = DM_GetInterval(id);
    uint8_t previous[SMI_IF_STATS_SIZE];
    {
        // Copies the block out under the lock, so the calculation and the parameter reads run
        // without holding it.
        std::lock_guard<std::mutex> lock(previous_mutex);
        std::memcpy(previous, previous_block, sizeof previous);
    }
    const bridge_radio_rates r = bridge_radio_sample_rates(previous, stats.raw, interval);
    // Tests the raw differences, not the rates, and merely reports. The sample goes on, as rates
    // above the limit have already been turned into 0.
    if (r.octets > RATE_LIMIT || r.frames > RATE_LIMIT || r.errors > RATE_LIMIT)
        log_err("ETH_PORT_update_radio_pm_stat: Invalid values read from IPI. bits_rate(%llu) frame_rate(%llu) "
                "frame_err_rate(%llu)",
                (unsigned long long)r.octets, (unsigned long long)r.frames, (unsigned long long)r.errors);
    set64(pm->frame_rate, r.frame_rate);
    set64(pm->frame_error_rate, r.error_rate);
    set64(pm->octet_rate, r.octet_rate);
    // Octet and line rate also feed a sum and a peak, whereas the frame and error rates above are
    // replaced with each sample.
    add_and_peak(pm->octet_rate_sum, pm->octet_rate_peak, r.octet_rate);
    set64(pm->line_rate, r.line_rate);
    add_and_peak(pm->line_rate_sum, pm->line_rate_peak, r.line_rate);

    uint32_t utilisation = 0;
    // Exactly 0 selects the capacity model; any other answer selects the ESS counters.
    if (bridge_ess_extension_enabled() == 0) {
        bridge_capacity_inputs in{};
        uint32_t wayside = 0, capacity = 0, tdm_type = 0;
        BRIDGE_TRY(read_int("/interfaces/wayside/admin", &wayside));
        BRIDGE_TRY(read_int("/interfaces/wayside/capacity", &capacity));
        // The wayside channel takes its share when both conditions hold, admin 2 and capacity 1.
        in.wayside_share = wayside == 2 && capacity == 1 ? 1 : 0;
        BRIDGE_TRY(read_int("/radio/mhc-admin", &in.mhc_admin));
        BRIDGE_TRY(read_int("/platform/inventory/type-of-tdm-interfaces", &tdm_type));
        // Any other interface type gives 0. The interface counts are then not read, tdm_ifs stays
        // 0 and the model deducts nothing for TDM.
        in.container_size = tdm_type == 1 ? 33 : tdm_type == 2 ? 25 : 0;
        if (in.container_size != 0) {
            uint8_t max = 0, min = 0;
            BRIDGE_TRY(HW_API_ACM_get_pm_max_actual_tdm_ifs(&max));
            BRIDGE_TRY(HW_API_ACM_get_pm_min_actual_tdm_ifs(&min));
            // The mean of the highest and lowest count, rounded down: 16 and 9 give 12.
            in.tdm_ifs = (uint32_t(max) + min) / 2;
        }
        BRIDGE_TRY(read_int("/radio/mrmc/current-rx-bitrate", &in.rx_bitrate));
        bridge_capacity_trace trace{};
        if (bridge_capacity_utilisation(in, r.octet_rate, &utilisation, &trace) != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_UTILIZATION,
                  "%s[%d]: Utilization: ws=%d, mhc=%d, tdm=%d, vc=%d, datasize=%d, efctpktsize=%d, ethefctthruput=%d, "
                  "bits_rate=%llu, eth_utilization=%d\n",
                  ETH_PORT_NAME, DM_GetEntityInstance(id), int(in.wayside_share), in.mhc_admin == 2 ? 1 : 0,
                  int(in.container_size), int(in.tdm_ifs), trace.data_size, int(trace.packet_size),
                  int(trace.throughput), (unsigned long long)r.octet_rate, int(utilisation));
    } else if (ETH_PORT_Calculate_Utilization_According_to_ESS_Counter(id, &utilisation) != OK) {
        log_err("%s: ETH_PORT_Calculate_Utilization_According_to_ESS_Counter Failed\n", "ETH_PORT_update_radio_pm_stat");
        return ERROR;
    }
    // Clamped before it is added, so sum and peak stay within percent values even when the model
    // yields more than 100.
    if (utilisation > 100)
        utilisation = 100;
    pm->utilization = utilisation;
    pm->utilization_sum += utilisation;
    if (utilisation > pm->utilization_peak)
        pm->utilization_peak = utilisation;
    std::lock_guard<std::mutex> lock(previous_mutex);
    // Every failure above returns before this point, so the block for comparison moves on only
    // with a complete sample.
    std::memcpy(previous_block, stats.raw, sizeof previous_block);
    return OK;
}
