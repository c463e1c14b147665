// The radio-link diagnostic monitor (TCP 2030): an engineering tool connects and gets one
// 6133-byte record of the radio link about every 5 s until it goes away; one client at a
// time. While a client is served the outdoor unit is held in its monitor debug mode.
//
// The listener and the client run on one thread started once by "quillet-admin"; it runs
// for the life of the process. The record buffer is that thread's.
#include "Diagnostics/Diagnostics.h"
#include "Diagnostics/quillet_record.h"

#include "Bridge/RMON/RMON.h"
#include "RFU/RFU.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "engine/entity.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/eng_port.h"
#include "util/log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t QUILLET_PORT = 2030;
// While one client is served the thread does not accept, so further connections wait in this queue
// and receive nothing until the current client is dropped.
constexpr int BACKLOG = 5;
// Together with the two REFRESH_WAIT_MS waits in PrepareParamsData this makes the period between
// records: 4000 + 2 * 500 = 5000 ms, plus the time to build and send.
constexpr int CYCLE_WAIT_MS = 4000;
constexpr int REFRESH_WAIT_MS = 500;
// A client that takes no record for this long is dropped like a broken connection.
constexpr uint32_t SEND_LIMIT_MS = 15000;
// The trace masks use high bits so that they stay clear of the per-port masks in port_block, which
// take bits 0 to 10. TRACE_START is both high bits together, so the start line carries the main
// bit and the RFU bit.
constexpr uint32_t TRACE_MAIN = 0x40000000;
constexpr uint32_t TRACE_RFU = 0x20000000;
constexpr uint32_t TRACE_START = 0x60000000;

const char *const RFU = "/radio/rfu/";
const char *const MODEM = "/radio/modem/";
const char *const FRAMER = "/radio/framer/";
const char *const ANALYZER = "/diagnostics/analyzer/";
const char *const DEBUG_MODE_PATH = "/radio/rfu/quillet-debug-mode";
const char *const E1T1_PORT = "/interfaces/pdh/port-group/e1t1-port";

// Set by Quillet_start_server and read on the service thread, hence atomic. The listener copies it
// once at its start and quilletServer once per client, so a changed id reaches a client only when
// the next one is taken.
std::atomic<ENTITY_ID> quillet_diagnostics_id{0};

// ---------------------------------------------------------------------------------------
// The record's constants

struct CONSTANT {
    // The length is stored because several constants contain NUL bytes, where strlen would stop
    // too early.
    size_t offset;
    const char *bytes;
    size_t length;
};

// sizeof counts the literal's own terminator, so the 1 is taken off; a NUL that belongs to the
// record has to be written out as \0. For example "   0 \0" gives six bytes.
#define C(off, text) {off, text, sizeof(text) - 1}
// The entries lie between the slots that the builder fills and do not overlap them. When a field
// is moved or widened, check its neighbours here: RADIO_BER takes bytes 33 and 34, and the blanks
// at 35 follow directly. The last entry covers 6129 to 6132, the end of the record.
const CONSTANT part_a_constants[] = {
    C(0, "\xC0\xC0\xC0\xC0"), C(12, "  "), C(17, "  "), C(22, "  "), C(27, "  "), C(29, "02  "), C(35, "  "),
    C(37, "3  "), C(51, "  "), C(53, "00000000000  "), C(77, "  "), C(79, "\xFF  \0  "), C(87, "  "),
    C(89, "\xFF\xFF\xFF  "), C(95, "   "), C(99, "  "), C(102, "  "), C(104, "\0  "), C(110, "  "), C(115, "  "),
    C(120, "  "), C(122, "333  "), C(134, "  "), C(136, "\0  "), C(142, "  "), C(149, "  "), C(156, "  "),
    C(163, "  "), C(170, "  "), C(172, "\0  "), C(179, "  "), C(181, "0\0  00000  000000  "), C(203, "  "),
    C(208, "  "), C(213, "  "), C(218, "  "), C(223, "  "), C(228, "  "), C(233, "  "), C(238, "  "),
    C(243, "  "), C(248, "  "), C(251, "  "), C(254, "  "), C(259, "  "), C(264, "  "), C(267, "  "),
    C(269, "1  "), C(275, "  "), C(280, "  "), C(283, "                                    "), C(319, "XXXX"),
    C(331, "   0 \0"), C(345, "   0 \0"), C(6129, "\xA5\xA5\xA5\xA5"),
};
#undef C

// The fill starts where the last counter slot of a port block ends, 226 + 12 * 15 = 406, and runs
// to the end of the block, 406 + 72 = 478.
constexpr size_t BLOCK_FILL_OFFSET = 406;
constexpr size_t BLOCK_FILL_SIZE = 72;

// Everything but the fields: the constants above, 0x01 runs of the port blocks, zeros
// elsewhere (the gap bytes of the port blocks among them).
void InitQuilletData(uint8_t *record)
{
    // Clearing comes first because the buffer is reused for each record of a client, and the gap
    // bytes are written by nobody else.
    std::memset(record, 0, QUILLET_RECORD_SIZE);
    for (const CONSTANT &c : part_a_constants)
        std::memcpy(record + c.offset, c.bytes, c.length);
    // Here k counts from 0, while port_block counts from 1. The first block's fill is at 707 + 406
    // = 1113 and ends at 1184, one byte before the second block.
    for (int k = 0; k < QUILLET_PORT_BLOCKS; k++)
        std::memset(record + QUILLET_BLOCK_START + QUILLET_BLOCK_SIZE * size_t(k) + BLOCK_FILL_OFFSET, 0x01,
                    BLOCK_FILL_SIZE);
}

// "rx-level" as the field's log name: "RX_LEVEL".
std::string log_name(const char *param)
{
    // Only dashes and letters change, so "temp-in-celsius-pa" becomes "TEMP_IN_CELSIUS_PA" and
    // digits stay. The cast to unsigned char is needed because toupper is undefined for negative
    // values other than EOF.
    std::string out;
    for (const char *p = param; *p != '\0'; p++)
        out += *p == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(*p)));
    return out;
}

// ---------------------------------------------------------------------------------------
// The builder

struct Builder {
    // The builder owns neither the buffer nor the source; both must outlive it. The buffer must
    // hold QUILLET_RECORD_SIZE bytes, as offsets are not checked against its end.
    uint8_t *record;
    const QUILLET_SOURCE &src;
    ENTITY_ID trace_id;

    // The format attribute counts the implicit this as argument 1, so fmt is 3 and the values
    // start at 4. The message is formatted here, cut at 159 characters, and passed on as a "%s"
    // argument so that a percent sign in a value is not taken as a format.
    void __attribute__((format(printf, 3, 4))) trace(uint32_t mask, const char *fmt, ...)
    {
        if (trace_id == 0)
            return;
        char line[160];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        DM_LogMsg(trace_id, mask, "%s", line);
    }

    // The text at the offset: cut at the slot's end, followed by a NUL when shorter.
    void put(size_t offset, size_t slot, const char *text)
    {
        // A text exactly as long as its slot also takes the first branch and gets no NUL. In a
        // 3-byte slot "-45" fills all three bytes, while "+5" is followed by a NUL in the third.
        // Nothing is written beyond the slot, which keeps the constants behind it intact.
        size_t n = std::strlen(text);
        if (n >= slot) {
            std::memcpy(record + offset, text, slot);
        } else {
            std::memcpy(record + offset, text, n);
            record[offset + n] = 0;
        }
    }

    void __attribute__((format(printf, 6, 7)))
    field(size_t offset, size_t slot, uint32_t mask, const char *name, const char *fmt, ...)
    {
        // The text is formatted in full and only put cuts it to the slot, so the trace can show
        // more characters than the record holds.
        char text[64];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        put(offset, slot, text);
        trace(mask, "QUILLET Data %s=%s\n", name, text);
    }

    // A failed read yields 0 and the build goes on, so one missing parameter does not cost the
    // client the whole record. Callers that add an offset to the result show that offset instead:
    // RADIO_BER becomes "02".
    uint32_t read_int(const std::string &path, const std::string &name, uint32_t flags = DO_DEF)
    {
        uint32_t v = 0;
        if (src.int_get(path.c_str(), &v, flags) != OK) {
            log_err("Quillet: faild to read %s", name.c_str());
            return 0;
        }
        return v;
    }
    // The explicit name is for parameters whose log name does not follow from the path, such as
    // "mute-tx", which is read for both MUTE_TRANSMITTER and MUTE_STATUS.
    uint32_t rfu(const char *param, const char *name = nullptr)
    {
        return read_int(std::string(RFU) + param, name != nullptr ? name : log_name(param));
    }
    // Any positive state counts as raised; zero, a negative state and a failed read all give 0.
    uint32_t alarm(const std::string &path, const std::string &name)
    {
        int state = 0;
        if (src.alarm_get(path.c_str(), &state) != OK) {
            log_err("Quillet: faild to read %s", name.c_str());
            return 0;
        }
        return state > 0 ? 1 : 0;
    }
    uint32_t rfu_alarm(const char *param, const char *name = nullptr)
    {
        return alarm(std::string(RFU) + param, name != nullptr ? name : log_name(param));
    }
    // The column numbers are the caller's: part_a uses 0 for ES, 1 for SES, 2 for BBE and 3 for
    // UAS, which is not the order of the fields in the record.
    uint32_t pm(int column, const char *name)
    {
        uint32_t v = 0;
        std::string path = std::string(FRAMER) + "radio-pm-15min-interval";
        if (src.pm_get(path.c_str(), column, &v) != OK) {
            log_err("Quillet: faild to read %s", name);
            return 0;
        }
        return v;
    }

    // The source delivers unsigned values, so a negative level arrives in two's complement and is
    // cast back: 0xFFFFFFD3 becomes -45. The plus flag prints a sign for positive values and zero
    // too, so 0 shows as "+0".
    void signed3(size_t offset, const char *param, uint32_t mask = TRACE_RFU)
    {
        field(offset, 3, mask, param, "%+02d", int32_t(rfu(param)));
    }
    // The format gives seven characters for values up to 99999, and the eighth byte is the NUL. A
    // value such as 100000 takes all eight bytes and leaves no NUL.
    void u5(size_t offset, const char *param) { field(offset, 8, TRACE_RFU, param, " %5u ", rfu(param)); }
    // The blank, the digit and the blank fill the 3-byte slot exactly, so no NUL follows. Since
    // rfu_alarm returns only 0 or 1, the text cannot grow.
    void a1(size_t offset, const char *param, const char *name = nullptr)
    {
        field(offset, 3, TRACE_RFU, param, " %1u ", rfu_alarm(param, name));
    }

    // The position n selects the slot: 639 + 4 * 1 = 643 for the first and 639 + 4 * 16 = 703 for
    // the last, whose gap byte at 706 is the one before the first port block. The value is shown
    // plus one, so an error rate value of 0, or a failed read, appears as "01".
    void e1t1_ports(int first)
    {
        for (int n = 1; n <= 16; n++) {
            char path[255];
            uint32_t ber = 0;
            int port = first + n - 1;
            if (NAMES_create_full_path(E1T1_PORT, port, "port-curr-ber", 0, path) != OK ||
                src.int_get(path, &ber, DO_DEF) != OK) {
                log_err("Quillet: faild to read E1T1_PORT_CURR_BER for port %d", port);
                ber = 0;
            }
            field(639 + 4 * size_t(n), 3, TRACE_MAIN, "E1T1_PORT_CURR_BER", "%02d", int(ber + 1));
        }
    }

    void part_a()
    {
        // One clock reading serves both the local time text at offset 4 and the seconds count at
        // offset 629, so the two cannot disagree within a record.
        time_t now = src.now();
        struct tm local {};
        localtime_r(&now, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        // Exactly the eight characters of HH:MM:SS are copied, without the terminator; the blanks
        // at offset 12 follow directly.
        std::memcpy(record + 4, clock, 8);
        trace(TRACE_MAIN, "QUILLET Data Time=%s\n", clock);

        field(14, 3, TRACE_MAIN, "TEMPERATURE", "%+02d",
              int32_t(read_int("/platform/idc-board/temperature", "TEMPERATURE")));
        signed3(19, "temp-in-celsius", TRACE_MAIN);
        signed3(24, "rx-level", TRACE_MAIN);
        field(33, 2, TRACE_MAIN, "RADIO_BER", "%02d",
              int(read_int(std::string(FRAMER) + "radio-ber", "RADIO_BER") + 2));
        field(40, 11, TRACE_MAIN, "DEFECTED_BLOCKS", "%011d",
              int(read_int(std::string(MODEM) + "defected-blocks", "DEFECTED_BLOCKS")));
        // The buffer is one byte longer than the 40 requested, so a text that uses all 40 can
        // still be terminated below. After a failed read the text is emptied, and the field then
        // shows eleven blanks. A text longer than eleven characters keeps its first eleven.
        char stress[41] = {};
        if (src.buffer_get((std::string(MODEM) + "ldpc-decoder-stress").c_str(), 40, stress) != OK) {
            log_err("Quillet: faild to read %s", "LDPC_DECODER_STRESS");
            stress[0] = '\0';
        }
        stress[40] = '\0';
        field(66, 11, TRACE_MAIN, "LDPC_DECODER_STRESS", "%11s", stress);
        field(85, 2, TRACE_MAIN, "RFU_STATUS", "%02d", int(rfu("rfu-status")));

        // The base value has bits 6, 4 and 2 clear, and each alarm sets one of them. With only
        // RADIO_LOF raised the byte is 0xAB | 0x40 = 0xEB; with all three raised it is 0xFF.
        uint8_t alarms = 0xAB;
        if (alarm(std::string(FRAMER) + "radio-lof", "RADIO_LOF"))
            alarms |= 0x40;
        if (alarm(std::string(FRAMER) + "radio-excessive-ber", "RADIO_EXCESSIVE_BER"))
            alarms |= 0x10;
        if (alarm(std::string(FRAMER) + "radio-signal-degrade", "RADIO_SIGNAL_DEGRADE"))
            alarms |= 0x04;
        record[94] = alarms;
        // The two status values are stored as raw bytes, not as text, so only the low eight bits
        // of each reach the record.
        record[98] = uint8_t(rfu("synthesizer-status"));
        record[101] = uint8_t(rfu("power-supply-status"));
        trace(TRACE_MAIN, "QUILLET Data ALARMS=0x%x SYNTHESIZER=0x%x POWER_SUPPLY=0x%x\n", alarms,
                  record[98], record[101]);

        uint32_t es = pm(0, "FRAMER_PM_COLUMN_ES");
        uint32_t ses = pm(1, "FRAMER_PM_COLUMN_SES");
        uint32_t uas = pm(3, "FRAMER_PM_COLUMN_UAS");
        uint32_t bbe = pm(2, "FRAMER_PM_COLUMN_BBE");
        field(107, 3, TRACE_MAIN, "FRAMER_PM_COLUMN_ES", "%03d", int(es));
        field(112, 3, TRACE_MAIN, "FRAMER_PM_COLUMN_SES", "%03d", int(ses));
        field(117, 3, TRACE_MAIN, "FRAMER_PM_COLUMN_UAS", "%03d", int(uas));
        field(127, 7, TRACE_MAIN, "FRAMER_PM_COLUMN_BBE", "%07d", int(bbe));
        field(139, 3, TRACE_MAIN, "TX_INDEX", "%03d", int(rfu("tx-index")));
        for (size_t offset : {144u, 151u, 158u, 165u})
            field(offset, 5, TRACE_MAIN, "MAX_TX_VAR", "%05d", int(src.max_tx_var()));
        field(175, 4, TRACE_MAIN, "MSE", "%04d", int(read_int(std::string(MODEM) + "mse", "MSE")));

        // Each of these texts has three bytes, and the two blanks behind it come from the
        // constants, hence the step of 5. Changing the order of the names changes which value
        // appears at which offset.
        static const char *const levels[] = {"pm-current-min-tx-level",          "temp-in-celsius-pa",
                                             "pm-current-min-rx-level",          "pm-current-max-rx-level",
                                             "pm-current-min-rx-level-diversity", "pm-current-max-rx-level-diversity"};
        for (size_t i = 0; i < 6; i++)
            signed3(200 + 5 * i, levels[i]);
        static const char *const snr[] = {"min-snr", "max-snr", "min-ne", "max-ne"};
        for (size_t i = 0; i < 4; i++)
            field(230 + 5 * i, 3, TRACE_RFU, snr[i], "%03d", int(rfu(snr[i])));
        field(250, 1, TRACE_RFU, "AGC_STATE", "%1d", int(rfu("agc-state")));
        field(253, 1, TRACE_RFU, "MAP_MID_WAS", "%1d", int(rfu("map-mid-was")));
        field(256, 3, TRACE_RFU, "RX_MAIN_POWER", "%3d", int32_t(rfu("rx-main-power")));
        field(261, 3, TRACE_RFU, "RX_DIVERSITY_POWER", "%3d", int32_t(rfu("rx-diversity-power")));
        field(266, 1, TRACE_RFU, "MUTE_TRANSMITTER", "%1d", int(rfu("mute-tx", "MUTE_TRANSMITTER")));
        field(272, 3, TRACE_RFU, "MAX_TRANSMIT_LEVEL", "%3d", int32_t(rfu("max-tx-level", "MAX_TRANSMIT_LEVEL")));
        field(277, 3, TRACE_RFU, "TX_DETECTOR_VOLTAGE", "%3d", int32_t(rfu("tx-detector-voltage")));
        field(282, 1, TRACE_RFU, "NE_FREQ_MAX", "%1d", int(rfu("ne-freq-max")));
        u5(323, "tx-loop-integrator-min");
        u5(337, "tx-loop-integrator-max");
        // The position in this list is the field's place in the record: entry k goes to 351 + 8 *
        // k. The 26 entries fill 351 to 558, right up to the RFU_STATUS text at 559, so inserting
        // or removing a name shifts the later ones.
        static const char *const detectors[] = {
            "rx-if-detector-min",
            "rx-if-detector-max",
            "tx-if-detector-min",
            "tx-if-detector-max",
            "tx-mmw-detector-min",
            "tx-mmw-detector-max",
            "pwm-mmw-vva-min",
            "pwm-mmw-vva-max",
            "pwm-rfic-vga-min",
            "pwm-rfic-vga-max",
            "tx-rfic-accesses",
            "rx-rfic-accesses",
            "minus-5-volt-detector-min",
            "minus-5-volt-detector-max",
            "plus-3-point-4-volt-detector-min",
            "plus-3-point-4-volt-detector-max",
            "plus-6-point-6-volt-detector-min",
            "plus-6-point-6-volt-detector-max",
            "plus-6-point-7-volt-detector-min",
            "plus-6-point-7-volt-detector-max",
            "plus-14-volt-detector-min",
            "plus-14-volt-detector-max",
            "vtx-detector-min",
            "vtx-detector-max",
            "data-sci-errors",
            "max-cpu-usage",
        };
        for (size_t k = 0; k < 26; k++)
            u5(351 + 8 * k, detectors[k]);
        field(559, 14, TRACE_RFU, "RFU_STATUS", " %11u ", rfu("rfu-status"));
        a1(573, "communication-failure");
        a1(576, "cable-open");
        a1(579, "cable-short");
        field(582, 5, TRACE_RFU, "RSL_MIN", " %+3d ", int32_t(rfu("rsl-min")));
        field(587, 5, TRACE_RFU, "RSL_MAX", " %+3d ", int32_t(rfu("rsl-max")));
        field(592, 8, TRACE_RFU, "MSE", " %5d ", int32_t(read_int(std::string(MODEM) + "mse", "MSE")));
        a1(600, "synthesizer-1-unlocked");
        a1(603, "synthesizer-3-unlocked");
        // Only the value 2 shows as 1 here; 0, 1 and a failed read show as 0. The MUTE_TRANSMITTER
        // field above prints the same parameter unchanged.
        field(606, 3, TRACE_RFU, "MUTE_STATUS", " %1u ", rfu("mute-tx", "MUTE_STATUS") == 2 ? 1u : 0u);
        field(609, 5, TRACE_RFU, "NUM_OF_CRITICAL_ERRORS", " %3u ", rfu("num-of-critical-errors"));
        field(614, 6, TRACE_RFU, "NUM_OF_GENERAL_ERRORS", " %3u ", rfu("num-of-general-errors"));
        a1(620, "rfu-loopback-active", "RFU_LOOPBACK");
        a1(623, "low-if-signal-to-rfu");
        a1(626, "no-signal-from-rfu");
        field(629, 14, TRACE_RFU, "TIME", " %11u ", uint32_t(now));
        e1t1_ports(1);
    }

    // k runs from 1 to QUILLET_PORT_BLOCKS and serves as the RMON index, the block position and
    // the trace bit. Port 1 starts at 707 with mask 0x1; port 11 starts at 707 + 478 * 10 = 5487
    // with mask 0x400 and ends at 5964, just before the analyzer fields.
    void port_block(int k)
    {
        QUILLET_RMON s {};
        if (src.rmon_get(k, &s) != OK) {
            log_err("Quillet: faild to read RMON statistic for port %d", k);
            // The structure is cleared again in case the failed call had filled part of it; the
            // block then shows zeros throughout.
            s = QUILLET_RMON{};
        }
        size_t base = QUILLET_BLOCK_START + QUILLET_BLOCK_SIZE * size_t(k - 1);
        uint32_t mask = 1u << (k - 1);
        // Each slot: the text, its NUL, and a gap byte left at 0.
        auto u64 = [&](size_t off, const char *name, uint64_t v) {
            field(base + off, 21, mask, name, "%20llu", (unsigned long long)v);
        };
        auto u32 = [&](size_t off, const char *name, uint32_t v) { field(base + off, 11, mask, name, "%10u", v); };
        auto u16 = [&](size_t off, const char *name, uint16_t v) { field(base + off, 6, mask, name, "%5u", v); };
        u64(0, "good_octets_rcv", s.good_octets_rcv);
        u32(22, "bad_octets_rcv", s.bad_octets_rcv);
        u32(34, "in_unicasts", s.in_unicasts);
        u32(46, "brdc_pkts_rcv", s.brdc_pkts_rcv);
        u32(58, "mc_pkts_rcv", s.mc_pkts_rcv);
        u32(70, "in_pause", s.in_pause);
        u32(82, "in_rx_err", s.in_rx_err);
        u32(94, "bad_octets_rcv", s.bad_octets_rcv);
        u32(106, "policy_in_discards", s.policy_in_discards);
        u16(118, "policy_in_filtered", s.policy_in_filtered);
        u64(125, "good_octets_sent", s.good_octets_sent);
        u32(147, "out_unicasts", s.out_unicasts);
        u32(159, "brdc_pkts_sent", s.brdc_pkts_sent);
        u32(171, "mc_pkts_sent", s.mc_pkts_sent);
        u32(183, "out_pause", s.out_pause);
        u32(195, "out_fcs_err", s.out_fcs_err);
        u16(207, "policy_out_filtered", s.policy_out_filtered);
        u32(214, "policy_out_filtered", s.policy_out_filtered);
        // The order here fixes the offsets, one counter every 12 bytes from 226. The fifteenth
        // lands at 226 + 12 * 14 = 394, and its slot and gap byte end where the 0x01 fill begins.
        // They share the trace name "statistic", so in the log only their order tells them apart.
        const uint32_t tail[] = {s.pkts_65_127_octets,     s.pkts_128_255_octets,   s.pkts_256_511_octets,
                                 s.pkts_512_1023_octets,   s.pkts_1024_max_octets,  s.undersize_pkts,
                                 s.fragments_pkts,         s.oversize_pkts,         s.jabber_pkts,
                                 s.deferred,               s.collisions,            s.single_collision_frame,
                                 s.multiple_collision_frame, s.excess_collision_drop, s.late_collision_detect};
        for (size_t i = 0; i < sizeof tail / sizeof tail[0]; i++)
            u32(226 + 12 * i, "statistic", tail[i]);
    }

    void analyzer_fields()
    {
        auto path = [](const char *name) { return std::string(ANALYZER) + name; };
        field(5965, 11, TRACE_MAIN, "E1T1_BIST_ERR_CNT", "%10u",
              read_int(path("e1t1-bist-err-cnt"), "E1T1_BIST_ERR_CNT"));
        field(5977, 4, TRACE_MAIN, "E1T1_BIT_RES", "%3u", read_int(path("e1t1-bist-res"), "E1T1_BIT_RES"));
        field(5982, 4, TRACE_MAIN, "E1T1_BIST_SYNC_IND", "%3u",
              read_int(path("e1t1-bist-sync-ind"), "E1T1_BIST_SYNC_IND"));
        // The slave end of an Ethernet test has no results of its own to show.
        uint32_t mode = read_int(path("analyzer_activate"), "ANALYZER_ACTIVATE", DO_MEM);
        // These zeros are what the record shows in modes 2 and 5. The results are otherwise read
        // with DO_MEM, which takes the stored values that PrepareParamsData refreshed after the
        // previous record. A mode that cannot be read counts as 0, so the results are then still
        // read.
        uint32_t count = 0, pass = 0, res = 0;
        if (mode != 2 && mode != 5) {
            count = read_int(path("ethernet-bist-err-cnt"), "ETHERNET_BIST_ERR_CNT", DO_MEM);
            pass = read_int(path("ethernet-bist-pass"), "ETHERNET_BIST_PASS", DO_MEM);
            res = read_int(path("ethernet-bist-res"), "ETHERNET_BIT_RES", DO_MEM);
        }
        field(5987, 11, TRACE_MAIN, "ETHERNET_BIST_ERR_CNT", "%10u", count);
        field(5999, 4, TRACE_MAIN, "ETHERNET_BIST_PASS", "%3u", pass);
        field(6004, 4, TRACE_MAIN, "ETHERNET_BIT_RES", "%3u", res);
    }

    void build()
    {
        // Without a readable port count the value is 16, so the second group of ports is not read.
        uint32_t ports = 16;
        if (src.int_get("/platform/max-physical-ports", &ports, DO_DEF) != OK) {
            log_err("Quillet: faild to read max physical ports");
            ports = 16;
        }
        trace(TRACE_START, "###### START MONITORING PRINTS #####\n");
        // This has to come before every field, because it clears the whole record. The fields
        // after it use separate slots.
        InitQuilletData(record);
        part_a();
        for (int k = 1; k <= QUILLET_PORT_BLOCKS; k++)
            port_block(k);
        analyzer_fields();
        if (ports > 16)
            e1t1_ports(17);
        // These 8-byte slots lie side by side from 6073 to 6128 and meet the closing constant at
        // 6129, so there is no room to widen one of them.
        u5(6113, "plus-4-point-25-volt-detector-min");
        u5(6121, "plus-4-point-25-volt-detector-max");
        u5(6073, "tx-ref-det-diff-min");
        u5(6081, "tx-ref-det-diff-max");
        u5(6105, "bias-status");
        field(6089, 8, TRACE_RFU, "RFU_PA_TEMP", " %5d ", int32_t(rfu("rfu-pa-temp")));
        u5(6097, "xpic-mode");
    }
};

// ---------------------------------------------------------------------------------------
// The engine as the source

int engine_buffer_get(const char *path, int len, void *dst) { return DM_BufferGet(path, len, dst, DO_DEF); }
// The 0 selects the current interval, as the pm_get member of QUILLET_SOURCE requires.
int engine_pm_get(const char *path, int column, uint32_t *value) { return DM_PMGetData(path, 0, column, value); }
// The switch ports' counters by the monitor's index, from the switch daemon's block.
int engine_rmon_get(int index, QUILLET_RMON *out)
{
    // The counters are taken from the raw block by byte offset, in an order that differs from
    // QUILLET_RMON. Bytes 48 to 55 and 76 to 79 are not used, so the offsets are not a plain
    // running sum. On failure out is left untouched and the caller clears it.
    smi_if_stats stats{};
    if (RMON_get_statistics(index, &stats) != OK)
        return ERROR;
    const uint8_t *b = stats.raw;
    // The high word comes first: the words 1 and 2 give 0x100000002. The cast before the shift is
    // needed because shifting a 32-bit value by 32 is undefined.
    auto u64 = [&](size_t at) { return (uint64_t(be_get32(b + at)) << 32) | be_get32(b + at + 4); };
    auto u32 = [&](size_t at) { return be_get32(b + at); };
    QUILLET_RMON &s = *out;
    s.good_octets_rcv = u64(0);
    s.bad_octets_rcv = u32(8);
    s.in_unicasts = u32(12);
    s.brdc_pkts_rcv = u32(16);
    s.mc_pkts_rcv = u32(20);
    s.in_pause = u32(24);
    s.undersize_pkts = u32(28);
    s.fragments_pkts = u32(32);
    s.oversize_pkts = u32(36);
    s.jabber_pkts = u32(40);
    s.in_rx_err = u32(44);
    s.pkts_65_127_octets = u32(56);
    s.pkts_128_255_octets = u32(60);
    s.pkts_256_511_octets = u32(64);
    s.pkts_512_1023_octets = u32(68);
    s.pkts_1024_max_octets = u32(72);
    s.good_octets_sent = u64(80);
    s.out_unicasts = u32(88);
    s.brdc_pkts_sent = u32(92);
    s.mc_pkts_sent = u32(96);
    s.out_pause = u32(100);
    s.deferred = u32(104);
    s.collisions = u32(108);
    s.single_collision_frame = u32(112);
    s.multiple_collision_frame = u32(116);
    s.excess_collision_drop = u32(120);
    s.late_collision_detect = u32(124);
    s.out_fcs_err = u32(128);
    s.policy_in_discards = u32(132);
    s.policy_in_filtered = be_get16(b + 136);
    s.policy_out_filtered = be_get16(b + 138);
    return OK;
}
time_t engine_now() { return time(nullptr); }

// The initializers are matched by position, so they must follow the member order of
// QUILLET_SOURCE.
const QUILLET_SOURCE engine_source = {DM_IntGet, DM_AlarmGet, engine_buffer_get, engine_pm_get, engine_rmon_get,
                                      RFU_get_debugMaxTxVar, engine_now};

// ---------------------------------------------------------------------------------------
// The service

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("quillet", call, line); }

// Reads the analyzer's Ethernet results through their get hooks, so the stored values the
// record shows are fresh; the values themselves are dropped.
void PrepareParamsData()
{
    // A failed read is only logged, and the next record then shows whatever value is stored. The
    // two waits between the reads are part of the record period, so changing them changes how
    // often the client gets a record.
    uint32_t dropped = 0;
    if (DM_IntGet("/diagnostics/analyzer/ethernet-bist-err-cnt", &dropped, DO_DEF) != OK)
        log_err("Faild in Quillet PrepareParamsData for ETHERNET_BIST_ERR_CNT");
    DM_Delay(REFRESH_WAIT_MS);
    if (DM_IntGet("/diagnostics/analyzer/ethernet-bist-pass", &dropped, DO_DEF) != OK)
        log_err("Faild in Quillet PrepareParamsData for ETHERNET_BIST_PASS");
    DM_Delay(REFRESH_WAIT_MS);
    if (DM_IntGet("/diagnostics/analyzer/ethernet-bist-res", &dropped, DO_DEF) != OK)
        log_err("Faild in Quillet PrepareParamsData for ETHERNET_BIT_RES");
}

// Serves one client until its connection breaks or it stops taking records; the outdoor
// unit's debug mode is 1 meanwhile and 0 again before the next client is taken.
int quilletServer(int fd)
{
    ENTITY_ID trace = quillet_diagnostics_id;
    // The buffer is allocated before the debug mode is switched on, so running out of memory
    // leaves the outdoor unit as it was.
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[QUILLET_RECORD_SIZE]);
    if (!record) {
        log_err("quilletServer:malloc failed\n");
        ::close(fd);
        return ERROR;
    }
    if (DM_IntSet(DEBUG_MODE_PATH, 1, DO_DEF) != OK) {
        log_err("Faild to set RFU quillet_debug_mode\n");
        ::close(fd);
        return ERROR;
    }
    // A record waits in the kernel for two records' time at most, and then the send gives up.
    ENG_PORT_send_timeout(fd, SEND_LIMIT_MS);
    int buffer = int(2 * QUILLET_RECORD_SIZE);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (;;) {
        Quillet_create_data(record.get(), engine_source, trace);
        // MSG_NOSIGNAL makes a closed connection an error return; otherwise SIGPIPE would by
        // default end the whole process. A departed client is noticed only by a send, so the debug
        // mode can stay on through the wait between two records.
        ssize_t sent = ::send(fd, record.get(), QUILLET_RECORD_SIZE, MSG_NOSIGNAL);
        // A short count is treated like an error: the record has no length field, and continuing
        // with a new one after a partial one would shift every offset for the reader.
        if (sent != ssize_t(QUILLET_RECORD_SIZE))
            break;
        DM_Delay(CYCLE_WAIT_MS);
        // Refreshing after the send means the values appear in the next record; the first one for
        // a client shows what was already stored.
        PrepareParamsData();
    }
    ::close(fd);
    record.reset();
    if (DM_IntSet(DEBUG_MODE_PATH, 0, DO_DEF) != OK)
        return log_unexpected(
            "DM_IntSet(PARAM_FULL_PATH(ENTITY_RFU_PATH,QUILLET_DEBUG_MODE), quillet_debug_mode, DO_DEF)", __LINE__);
    // The descriptor is already closed here; only its number is printed.
    DM_LogMsg(trace, TRACE_MAIN, "Drop connection #%d\n", fd);
    return OK;
}

void *Quillet_tcp_open_port(void *)
{
    DM_SetClientSocket(0);
    ENTITY_ID trace = quillet_diagnostics_id;
    DM_LogMsg(trace, TRACE_MAIN, "Open TCP port connection\n");
    // ENG_PORT_listen reports through step which call failed, and that only chooses the log text.
    // After any of these failures the thread ends without another attempt.
    ENG_PORT_STEP step = ENG_PORT_SOCKET;
    int listen_fd = ENG_PORT_listen(QUILLET_PORT, BACKLOG, &step);
    if (listen_fd < 0) {
        if (step == ENG_PORT_SOCKET)
            log_err("Error in open Quillet tcp socket\n");
        else if (step == ENG_PORT_FCNTL)
            log_err("Error to set sock option\n");
        else if (step == ENG_PORT_BIND)
            log_err("Error in bind Quillet tcp socket\n");
        else
            log_err("Error in listen Quillet tcp socket\n");
        return nullptr;
    }
    DM_LogMsg(trace, TRACE_MAIN, "OPEN TCP PORT\n");
    for (;;) {
        DM_LogMsg(trace, TRACE_MAIN, "wait to accept connection\n");
        struct sockaddr_in peer {};
        int fd = ENG_PORT_accept(listen_fd, QUILLET_PORT, &peer);
        // This test must stay ahead of the general one below: -2 is negative too, and would
        // otherwise be judged by an errno that need not belong to this call.
        if (fd == -2)
            continue;  // a peer outside the allowed list
        if (fd < 0) {
            // A client that gave up before it was taken, or a signal, ends nothing.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Any other accept error ends the service: the loop is left, the listening socket is
            // closed and the thread returns.
            log_err("Error in accept Quillet tcp socket\n");
            break;
        }
        DM_LogMsg(trace, TRACE_MAIN, "connection establish %x\n", unsigned(ntohl(peer.sin_addr.s_addr)));
        // Blocks until this client is gone, which is what limits the monitor to one client at a
        // time.
        quilletServer(fd);
    }
    ::close(listen_fd);
    return nullptr;
}

}  // namespace

// The builder lives only for this call and keeps nothing between records, so the result depends on
// the source alone. A source with fixed values and a fixed time gives the same record in the same
// time zone.
void Quillet_create_data(uint8_t *record, const QUILLET_SOURCE &source, ENTITY_ID trace_id)
{
    Builder{record, source, trace_id}.build();
}

// OK means only that the thread was created. The port is opened later on that thread, so a failure
// to bind or listen appears in the log and not in this result.
int Quillet_start_server(ENTITY_ID diagnostics_id)
{
    // The id is stored before the thread is created, because the thread reads it right at its
    // start and keeps that copy for its own messages.
    quillet_diagnostics_id = diagnostics_id;
    pthread_t quillet_thread;
    if (DM_CreateThread(&quillet_thread, NORMAL_THREAD_PRIORITY, Quillet_tcp_open_port, nullptr) != OK)
        return log_unexpected(
            "DM_CreateThread(&quillet_thread, NORMAL_THREAD_PRIORITY, (void *)Quillet_tcp_open_port, (void *)NULL)",
            __LINE__);
    return OK;
}
