// The radio-link monitor's 6133-byte record built from known values: every kind of field at
// its offset with its format, the constants and gap bytes, the slave-mode blanks, the ports
// above 16, and the log lines of values that cannot be read (the field is still written).
#include "Diagnostics/quillet_record.h"
#include "engine/vrex.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A path with no entry reads as 0, so a test sets only the values it checks. Negative numbers are
// stored as their unsigned wraparound, the way the reader hands them over.
std::map<std::string, uint32_t> ints;
std::map<std::string, uint32_t> mem_reads;  // paths read with the memory flag
// Paths whose read returns -1. fake_rmon does not look here: a port fails there by having no entry
// in rmon.
std::set<std::string> failing;
std::map<std::string, int> alarms;
std::map<int, uint32_t> pm_columns;
std::map<int, QUILLET_RMON> rmon;
std::string stress;
int tx_var_calls = 0;

// A failed read returns before the value is touched or the memory read counted, so any 0 in the
// record for such a path comes from the record builder and not from this fake.
int fake_int(const char *path, uint32_t *value, uint32_t flags)
{
    if (failing.count(path))
        return -1;
    // The comparison is exact: a read with further flags beside DO_MEM would not be counted.
    if (flags == DO_MEM)
        mem_reads[path]++;
    auto it = ints.find(path);
    *value = it == ints.end() ? 0 : it->second;
    return 0;
}
int fake_alarm(const char *path, int *state)
{
    if (failing.count(path))
        return -1;
    *state = alarms.count(path) ? alarms[path] : 0;
    return 0;
}
// Fills the whole destination as a fixed-size buffer. A text of len bytes or more is cut and
// leaves no terminating NUL, so the reader must bound its own copy.
int fake_buffer(const char *path, int len, void *dst)
{
    if (failing.count(path))
        return -1;
    std::memset(dst, 0, size_t(len));
    std::memcpy(dst, stress.data(), std::min(stress.size(), size_t(len)));
    return 0;
}
int fake_pm(const char *path, int column, uint32_t *value)
{
    if (failing.count(path))
        return -1;
    *value = pm_columns[column];
    return 0;
}
int fake_rmon(int port, QUILLET_RMON *stats)
{
    auto it = rmon.find(port);
    if (it == rmon.end())
        return -1;
    *stats = it->second;
    return 0;
}
// Each call gives a new value, 10, 20, 30 and so on, so the record shows how many reads were made
// and in what order.
uint32_t fake_tx_var() { return uint32_t(++tx_var_calls * 10); }
time_t fake_now() { return 1700000000; }

// The initialisers are positional: their order must follow the members of QUILLET_SOURCE.
const QUILLET_SOURCE fake = {fake_int, fake_alarm, fake_buffer, fake_pm, fake_rmon, fake_tx_var, fake_now};

const std::string RFU = "/radio/rfu/";
const std::string A = "/diagnostics/analyzer/";

struct QuilletRecord : ::testing::Test {
    // Prefilled with 0x77 so that a byte the builder skips can be told from one it wrote.
    std::vector<uint8_t> rec = std::vector<uint8_t>(QUILLET_RECORD_SIZE, 0x77);

    // The fakes' data is at file scope and outlives each test, so values left by one test would
    // otherwise show up in the next.
    void SetUp() override
    {
        ints.clear();
        mem_reads.clear();
        failing.clear();
        alarms.clear();
        pm_columns.clear();
        rmon.clear();
        stress.clear();
        tx_var_calls = 0;
    }
    // May be called again within a test: the record is overwritten, while mem_reads and
    // tx_var_calls go on counting from the earlier build.
    void build() { Quillet_create_data(rec.data(), fake, 0); }
    // Keeps embedded NULs. Nothing checks the range, so offset + n must stay within the record.
    std::string at(size_t offset, size_t n) const { return std::string(rec.begin() + offset, rec.begin() + offset + n); }
};

// A string made from a literal alone ends at its first NUL; the explicit length keeps the NULs
// inside a field. n must match the literal, or the comparison covers too little or reads past it.
std::string bytes(const char *text, size_t n) { return std::string(text, n); }

TEST_F(QuilletRecord, FieldsSitAtTheirOffsetsWithTheirFormats)
{
    ints["/platform/idc-board/temperature"] = 125;
    ints[RFU + "temp-in-celsius"] = uint32_t(-7);
    ints[RFU + "rx-level"] = uint32_t(-45);
    ints["/radio/framer/radio-ber"] = 7;
    ints["/radio/modem/defected-blocks"] = 1234;
    stress = "stress-text-longer-than-eleven";
    ints[RFU + "rfu-status"] = 3;
    alarms["/radio/framer/radio-lof"] = 1;
    // With this alarm and the one before it raised, the byte at 94 goes from 0xAB to 0xEF, so
    // together they add the bits 0x44.
    alarms["/radio/framer/radio-signal-degrade"] = 1;
    ints[RFU + "synthesizer-status"] = 0x1A5;
    ints[RFU + "power-supply-status"] = 0x42;
    pm_columns = {{0, 1}, {1, 2}, {2, 345}, {3, 4}};
    ints[RFU + "tx-index"] = 9;
    // Expected in two places with different padding: at the end of the run from 104, and at 592.
    ints["/radio/modem/mse"] = uint32_t(-312);
    ints[RFU + "pm-current-min-tx-level"] = 5;
    ints[RFU + "min-snr"] = 21;
    ints[RFU + "agc-state"] = 1;
    ints[RFU + "rx-main-power"] = uint32_t(-60);
    // Also shown twice: the value 2 itself at 266, and a flag of 1 at 606.
    ints[RFU + "mute-tx"] = 2;
    ints[RFU + "ne-freq-max"] = 4;
    ints[RFU + "tx-loop-integrator-min"] = 65535;
    ints[RFU + "rx-if-detector-min"] = 17;
    ints[RFU + "max-cpu-usage"] = 99;
    alarms[RFU + "cable-open"] = 1;
    ints[RFU + "rsl-min"] = uint32_t(-3);
    alarms[RFU + "rfu-loopback-active"] = 1;
    // The port slots are 4 bytes apart from 643, so port 3 is at 643 + 2 * 4 = 651. The text is
    // the value plus one: 5 gives "06", and an unset port gives "01".
    ints["/interfaces/pdh/port-group/e1t1-port[3]/port-curr-ber[0]"] = 5;
    ints[A + "e1t1-bist-err-cnt"] = 77;
    ints[A + "e1t1-bist-res"] = 1;
    ints[A + "ethernet-bist-err-cnt"] = 4242;
    ints[A + "ethernet-bist-pass"] = 1;
    ints[RFU + "rfu-pa-temp"] = uint32_t(-12);
    ints[RFU + "xpic-mode"] = 2;
    ints[RFU + "plus-4-point-25-volt-detector-max"] = 4250;
    QUILLET_RMON s{};
    // Larger than 32 bits can hold, so a counter narrowed on its way to the text would show.
    s.good_octets_rcv = 12345678901234ULL;
    s.bad_octets_rcv = 8;
    s.policy_in_filtered = 65535;
    s.policy_out_filtered = 9;
    // Above the largest signed 32-bit number: it must be printed as unsigned, and it fills its ten
    // characters.
    s.late_collision_detect = 4000000000u;
    rmon[2] = s;
    build();

    struct Field {
        size_t offset;
        std::string text;
    } fields[] = {
        {0, "\xC0\xC0\xC0\xC0"},
        {14, "+12"},  // "%+02d" of 125 cut to its slot
        {19, bytes("-7\0", 3)},
        {24, "-45"},
        {29, "02  09  3  "},
        {40, "00000001234  00000000000  "},
        {66, "stress-text  \xFF  "},
        {82, bytes("\0  03  \xFF\xFF\xFF  ", 10)},
        {94, "\xEF   \xA5  \x42  "},  // 0xAB | LOF | degrade; the low byte of the statuses
        {104, bytes("\0  001  002  004  333  0000345  \0  009  00010  00020  00030  00040  \0  -312  ", 77)},
        {181, bytes("0\0  00000  000000  +5\0  ", 24)},
        {230, "021  "},
        {250, bytes("1  0  -60  ", 11)},
        {266, "2  1  "},
        {282, "4" + std::string(36, ' ') + "XXXX" + bytes(" 65535 \0   0 \0", 14)},
        {351, bytes("    17 \0", 8)},
        {551, bytes("    99 \0", 8)},
        {559, bytes("           3 \0", 14)},
        {573, " 0  1  0 "},
        {582, "  -3 "},
        {592, bytes("  -312 \0", 8)},
        {606, " 1 "},
        {620, " 1 "},
        {629, bytes("  1700000000 \0", 14)},
        {643, bytes("01\0\0", 4)},
        {651, bytes("06\0\0", 4)},  // port 3
        {703, bytes("01\0\0", 4)},  // port 16
        {5965, bytes("        77\0\0  1\0\0  0\0\0      4242\0\0  1\0\0  0\0\0", 44)},
        {6089, bytes("   -12 \0     2 \0", 16)},
        {6121, bytes("  4250 \0\xA5\xA5\xA5\xA5", 12)},
    };
    // The trace names the offset of a field that differs, and EXPECT lets the rest of the table be
    // compared too.
    for (const Field &f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(at(f.offset, f.text.size()), f.text);
    }
    EXPECT_EQ(tx_var_calls, 4);

    // Port block 2: texts with their NUL, the gap bytes 0, then 72 bytes of 0x01.
    size_t b = QUILLET_BLOCK_START + QUILLET_BLOCK_SIZE;
    // Twenty characters, right-aligned, then two NULs: 14 digits after 6 spaces.
    EXPECT_EQ(at(b, 22), bytes("      12345678901234\0\0", 22));
    EXPECT_EQ(at(b + 22, 12), bytes("         8\0\0", 12));
    EXPECT_EQ(at(b + 94, 12), bytes("         8\0\0", 12));  // bad octets again
    EXPECT_EQ(at(b + 118, 7), bytes("65535\0\0", 7));
    // The same 9 appears twice, first five characters wide and then ten.
    EXPECT_EQ(at(b + 207, 19), bytes("    9\0\0         9\0\0", 19));
    EXPECT_EQ(at(b + 394, 12), bytes("4000000000\0\0", 12));
    EXPECT_EQ(at(b + 406, 72), std::string(72, '\x01'));
    // Every byte of the record was written: nothing of the old buffer is left.
    for (size_t i = 0; i < QUILLET_RECORD_SIZE; i++)
        ASSERT_NE(rec[i], 0x77) << i;
}

TEST_F(QuilletRecord, SlaveModeBlanksTheEthernetResultsAndPortsAbove16ReplaceTheSlots)
{
    ints[A + "analyzer_activate"] = 5;
    ints[A + "ethernet-bist-err-cnt"] = 99;
    // With 32 ports the sixteen slots show ports 17 to 32. Port 17's 8 gives "09" in the first
    // slot, where port 1's 3 would have given "04", and port 32's 10 gives "11" in the last.
    ints["/platform/max-physical-ports"] = 32;
    ints["/interfaces/pdh/port-group/e1t1-port[1]/port-curr-ber[0]"] = 3;
    ints["/interfaces/pdh/port-group/e1t1-port[17]/port-curr-ber[0]"] = 8;
    ints["/interfaces/pdh/port-group/e1t1-port[32]/port-curr-ber[0]"] = 10;
    build();
    EXPECT_EQ(at(5987, 11), bytes("         0\0", 11));
    EXPECT_EQ(mem_reads[A + "analyzer_activate"], 1u);
    // Uses count() because indexing the map would add the path.
    EXPECT_EQ(mem_reads.count(A + "ethernet-bist-err-cnt"), 0u);
    EXPECT_EQ(at(643, 4), bytes("09\0\0", 4));
    EXPECT_EQ(at(703, 4), bytes("11\0\0", 4));

    // Any other mode reads the three results from memory.
    ints[A + "analyzer_activate"] = 1;
    build();
    EXPECT_EQ(at(5987, 11), bytes("        99\0", 11));
    // The counts carry over from the first build, so 1 here also shows that slave mode did not
    // read this result from memory.
    EXPECT_EQ(mem_reads[A + "ethernet-bist-res"], 1u);
}

TEST_F(QuilletRecord, UnreadableValuesAreLoggedByNameAndStillWritten)
{
    // Nonzero on purpose: these paths fail below, so neither 2 nor 9 may reach the record.
    ints[RFU + "mute-tx"] = 2;
    ints[RFU + "rx-level"] = 9;
    failing = {RFU + "rx-level",
               RFU + "mute-tx",
               "/platform/idc-board/temperature",
               "/radio/framer/radio-pm-15min-interval",
               RFU + "rfu-loopback-active",
               A + "e1t1-bist-res",
               A + "ethernet-bist-res",
               "/platform/max-physical-ports",
               "/interfaces/pdh/port-group/e1t1-port[4]/port-curr-ber[0]"};
    // Taken just before the build, so that matching lines logged by earlier tests, which also lack
    // RMON data for most ports, are not counted.
    size_t mark = test_unit_log_mark();
    build();
    std::string log = test_unit_log_since(mark);
    // One failing path can give several lines: mute-tx gives two, the PM interval one for each of
    // its four columns. The RMON lines come from the empty rmon map.
    for (const char *line :
         {"Quillet: faild to read RX_LEVEL", "Quillet: faild to read TEMPERATURE", "Quillet: faild to read MUTE_TRANSMITTER",
          "Quillet: faild to read MUTE_STATUS", "Quillet: faild to read FRAMER_PM_COLUMN_ES",
          "Quillet: faild to read FRAMER_PM_COLUMN_SES", "Quillet: faild to read FRAMER_PM_COLUMN_UAS",
          "Quillet: faild to read FRAMER_PM_COLUMN_BBE", "Quillet: faild to read RFU_LOOPBACK",
          "Quillet: faild to read E1T1_BIT_RES", "Quillet: faild to read ETHERNET_BIT_RES",
          "Quillet: faild to read max physical ports", "Quillet: faild to read E1T1_PORT_CURR_BER for port 4",
          "Quillet: faild to read RMON statistic for port 1", "Quillet: faild to read RMON statistic for port 11"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The fields are there, with 0 for what could not be read.
    EXPECT_EQ(at(24, 3), bytes("+0\0", 3));
    EXPECT_EQ(at(266, 1), "0");
    EXPECT_EQ(at(606, 3), " 0 ");
    // Port 4's slot, 643 + 3 * 4. With the port count unreadable the slots still show the first
    // sixteen ports, and the unread value counts as 0, hence "01".
    EXPECT_EQ(at(655, 4), bytes("01\0\0", 4));
    // Port 11 is the eleventh block, ten block sizes after the first.
    size_t last = QUILLET_BLOCK_START + 10 * QUILLET_BLOCK_SIZE;
    EXPECT_EQ(at(last, 22), bytes("                   0\0\0", 22));
    EXPECT_EQ(at(last + 406, 72), std::string(72, '\x01'));
    // The closing mark fills the last four bytes, 6129 to 6132, so the failures before it have not
    // shifted the layout.
    EXPECT_EQ(at(6129, 4), "\xA5\xA5\xA5\xA5");
}

}  // namespace
