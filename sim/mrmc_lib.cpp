// sim-mrmc-lib: the radio script library a unit's software package carries,
// written for the board of a unit root, with damaged files on request for the
// readers' tests.
//
//   sim-mrmc-lib DIR [ITEM...]
//
// Writes DIR/usr/local/lib/mrmc: config/mrmc.tbl (a line for another mux
// sub-type, then the board's: minimum capacity 1000 kbit/s, default selection
// 1), config/rfu.tbl (grades 95..99, 100..104, 105..110: the outdoor unit's
// phase noise without its sign) and in scripts/ these scripts, each beside its
// LUT file
// (<key>.lut, E1 and T1 sections of the eight tables), for the modem type and
// sub-type of DIR/sim/board:
//   sym7_std_1.cfm       regular, 7 MHz, 1 profile of 43 Mbit/s 16 QAM, grade 1
//   acm28_std_2.cfm      ACM, 28 MHz, eight profiles of 10 to 80 Mbit/s (4, 8, 16, 32, 64,
//                        128, 128 and 256 QAM): 0-1 grade 1, 2-6 grade 2, 7 grade 3
//   nb1m7_std_3.cfm      regular, 1750 kHz, 1 profile of 2 Mbit/s 4 QAM
//   xpic28_std_4.cfm     XPIC ACM, 28 MHz
//   asym_1407_5.asym     asymmetric ACM, TX 14 MHz, RX 7 MHz
// Items add further files:
//   number=N             a regular 7 MHz script numbered N (num<N>_std_<N>.cfm)
// and, numbered N (the value after ":"; 20 when none):
//   capacity=K[:N]       a regular 14 MHz script whose profile carries K kbit/s
//   bandwidth=B[:N]      a regular script of B kHz
//   asym-rx=B[:N]        an asymmetric script, TX 7 MHz, RX B kHz
//   modem-type=T[:N]     a regular script made for modem type T
//   header-size          a script numbered 6 whose header size word says 675
//   duplicate            a second script numbered 2 (dup28_std_2.cfm)
//   profiles-17          a script numbered 7 with 17 profiles
//   missing-lut          a script numbered 8 without its LUT file
//   lut-extra-word       a script numbered 9 whose LUT's first table has one
//   word too many
//   lut-five[:N]         a regular script whose LUT file ends after five tables
//   acm16[:N]            an ACM 28 MHz script of 16 profiles, 5 to 80 Mbit/s, all grade 1
//   asym16[:N]           the same as an asymmetric ACM script (TX 14 MHz, RX 7 MHz)
//   xpic[:N]             a second XPIC ACM 28 MHz script (30 and 60 Mbit/s, 16 and 64 QAM)
//   library=LAST         a script of each number from 6 to LAST (lib<N>_std_<N>.cfm, each
//                        with its own LUT file), no two offering the same name: where N
//                        is a multiple of 50 an ACM script of 16 profiles (4 to 256 QAM,
//                        all grade 1) of N / 50 + 28 MHz, else a regular 16 or 64 QAM
//                        script of 3.5 MHz and 100 kHz more for each number
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Profile {
    uint32_t bitrate;
    uint16_t qam;
    uint16_t phase_noise;
    uint32_t rx_bitrate;
};

struct Script {
    std::string name;
    int32_t modem_type;
    int32_t modem_sub_type;
    uint8_t type;
    uint16_t bw;
    uint32_t rx_bw;
    std::vector<Profile> profiles;
    uint32_t size_word = 676;
    uint8_t profile_count = 0;  // 0: the number of profiles given
};

struct Board {
    long modem_type = 0, modem_sub_type = 0, mux_sub_type = 0, tdm_type = 1;
};

void put16(std::string &b, size_t at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

void put32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The size word, the 676-byte header and some configuration bytes.
std::string script_bytes(const Script &s)
{
    std::string b(4 + 676 + 64, '\0');
    put32(b, 0, s.size_word);
    const size_t h = 4;
    std::memcpy(&b[h + 1], s.name.c_str(), s.name.size() < 99 ? s.name.size() : 99);
    std::memcpy(&b[h + 101], "2.1.7", 5);
    put32(b, h + 128, uint32_t(s.modem_type));
    put32(b, h + 132, uint32_t(s.modem_sub_type));
    b[h + 136] = char(s.type);
    put16(b, h + 138, s.bw);
    b[h + 144] = char(s.profile_count != 0 ? s.profile_count : uint8_t(s.profiles.size()));
    for (size_t p = 0; p < s.profiles.size() && p < 16; p++) {
        size_t r = h + 148 + 16 * p;
        put32(b, r + 4, s.profiles[p].bitrate);
        put16(b, r + 8, s.profiles[p].qam);
        put16(b, r + 10, s.profiles[p].phase_noise);
        put32(b, r + 12, s.profiles[p].rx_bitrate);
    }
    const char text[] = "simulated radio script";
    std::memcpy(&b[h + 404], text, sizeof text - 1);
    put16(b, h + 660, 256);
    put32(b, h + 672, s.rx_bw);
    for (size_t i = 4 + 676; i < b.size(); i++)
        b[i] = char(i * 7);
    return b;
}

// The eight tables of one TDM type (the first `tables` of them); the first has
// one word too many when extra.
std::string lut_section(const char *label, bool extra, int count = 8)
{
    static const char *const tables[] = {"NCO_Const_LUT",      "Frame_Bytes_LUT",   "If_Number_LUT", "Frame_Size_LUT",
                                         "ACM_Parameters_LUT", "TX_FIFO_Depth_LUT", "GPI_Rx_FIFO",   "GPI_Tx_FIFO"};
    std::ostringstream o;
    o << label << "\n";
    for (int t = 0; t < count; t++) {
        int words = t == 2 ? 16 : 8;
        o << tables[t] << "," << t << "," << words << "\n";
        int written = words + (extra && t == 0 ? 1 : 0);
        for (int w = 0; w < written; w++) {
            int value = t == 2 ? 8 + 4 * w : 0x100 * t + w;
            char word[8];
            std::snprintf(word, sizeof word, "%4x", unsigned(value));
            o << word << ((w % 8 == 7 || w == written - 1) ? "\n" : " ");
        }
        o << "END_OF_TABLE\n";
    }
    return o.str();
}

bool write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return bool(f);
}

Board read_board(const std::string &path)
{
    Board b;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line == "[production]")
            break;
        std::istringstream in(line);
        std::string name, value;
        in >> name >> value;
        long v = std::strtol(value.c_str(), nullptr, 0);
        if (name == "modem-type")
            b.modem_type = v;
        else if (name == "modem-sub-type")
            b.modem_sub_type = v;
        else if (name == "mux-sub-type")
            b.mux_sub_type = v;
        else if (name == "type-of-tdm-interfaces")
            b.tdm_type = v;
    }
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim-mrmc-lib DIR [ITEM...]\n");
        return 2;
    }
    std::string root = argv[1];
    Board board = read_board(root + "/sim/board");
    std::string lib = root + "/usr/local/lib/mrmc";
    for (const char *d : {"/usr", "/usr/local", "/usr/local/lib", "/usr/local/lib/mrmc", "/usr/local/lib/mrmc/config",
                          "/usr/local/lib/mrmc/scripts"})
        mkdir((root + d).c_str(), 0755);

    char line[64];
    std::snprintf(line, sizeof line, "0x%lx,20000,0,2\n0x%lx,1000,0,1\n", board.mux_sub_type + 1, board.mux_sub_type);
    bool ok =
        write_file(lib + "/config/mrmc.tbl", line) && write_file(lib + "/config/rfu.tbl", "95,99\n100,104\n105,110\n");

    const int32_t mt = int32_t(board.modem_type), mst = int32_t(board.modem_sub_type);
    // Phase noise 94, 99 and 104 (plus 3: 97, 102 and 107) fall into grades 1, 2
    // and 3.
    std::vector<Script> scripts = {
        {"sym7_std_1.cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}},
        {"acm28_std_2.cfm",
         mt,
         mst,
         1,
         28000,
         0,
         {{10000, 4, 94, 0},
          {20000, 8, 94, 0},
          {30000, 16, 99, 0},
          {40000, 32, 99, 0},
          {50000, 64, 99, 0},
          {60000, 128, 99, 0},
          {70000, 128, 99, 0},
          {80000, 256, 104, 0}}},
        {"nb1m7_std_3.cfm", mt, mst, 0, 1750, 0, {{2000, 4, 94, 0}}},
        {"xpic28_std_4.cfm", mt, mst, 3, 28000, 0, {{20000, 16, 94, 0}, {40000, 64, 94, 0}}},
        {"asym_1407_5.asym", mt, mst, 5, 14000, 7000, {{20000, 16, 94, 10000}, {40000, 64, 94, 20000}}},
    };
    std::vector<std::string> no_lut;
    std::string extra_lut, five_lut;
    auto sixteen = [](uint32_t rx) {
        std::vector<Profile> ps;
        static const uint16_t qams[] = {4, 8, 16, 16, 32, 32, 64, 64, 128, 128, 128, 256, 256, 256, 256, 256};
        for (uint32_t p = 0; p < 16; p++)
            ps.push_back({5000 * (p + 1), qams[p], 94, rx * (p + 1)});
        return ps;
    };
    for (int i = 2; i < argc; i++) {
        std::string item = argv[i], key = item.substr(0, item.find('=')),
                    value = item.find('=') == std::string::npos ? "" : item.substr(item.find('=') + 1);
        long v = std::strtol(value.c_str(), nullptr, 10);
        std::string n = value.find(':') == std::string::npos ? "20" : value.substr(value.find(':') + 1);
        if (key == "number") {
            n = std::to_string(v);
            scripts.push_back({"num" + n + "_std_" + n + ".cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}});
        } else if (key == "capacity") {
            scripts.push_back({"cap_std_" + n + ".cfm", mt, mst, 0, 14000, 0, {{uint32_t(v), 64, 94, 0}}});
        } else if (key == "bandwidth") {
            scripts.push_back({"bw_std_" + n + ".cfm", mt, mst, 0, uint16_t(v), 0, {{43000, 16, 94, 0}}});
        } else if (key == "asym-rx") {
            scripts.push_back({"asymrx_0707_" + n + ".asym", mt, mst, 4, 7000, uint32_t(v), {{20000, 16, 94, 10000}}});
        } else if (key == "modem-type") {
            scripts.push_back({"mt_std_" + n + ".cfm", int32_t(v), mst, 0, 7000, 0, {{43000, 16, 94, 0}}});
        } else if (key == "header-size") {
            Script s{"hdr_std_6.cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}};
            s.size_word = 675;
            scripts.push_back(s);
        } else if (key == "duplicate") {
            scripts.push_back({"dup28_std_2.cfm", mt, mst, 0, 28000, 0, {{43000, 16, 94, 0}}});
        } else if (key == "profiles-17") {
            Script s{"p17_std_7.cfm", mt, mst, 1, 7000, 0, std::vector<Profile>(16, Profile{43000, 16, 94, 0})};
            s.profile_count = 17;
            scripts.push_back(s);
        } else if (key == "missing-lut") {
            scripts.push_back({"nolut_std_8.cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}});
            no_lut.push_back("nolut");
        } else if (key == "lut-extra-word") {
            scripts.push_back({"lutx_std_9.cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}});
            extra_lut = "lutx";
        } else if (key == "lut-five" || item.rfind("lut-five:", 0) == 0) {
            n = item.find(':') == std::string::npos ? "20" : item.substr(item.find(':') + 1);
            scripts.push_back({"lutf_std_" + n + ".cfm", mt, mst, 0, 7000, 0, {{43000, 16, 94, 0}}});
            five_lut = "lutf";
        } else if (item.rfind("acm16", 0) == 0) {
            n = item.find(':') == std::string::npos ? "20" : item.substr(item.find(':') + 1);
            scripts.push_back({"a16_std_" + n + ".cfm", mt, mst, 1, 28000, 0, sixteen(0)});
        } else if (item.rfind("asym16", 0) == 0) {
            n = item.find(':') == std::string::npos ? "20" : item.substr(item.find(':') + 1);
            scripts.push_back({"s16_1407_" + n + ".asym", mt, mst, 5, 14000, 7000, sixteen(2500)});
        } else if (item.rfind("xpic", 0) == 0) {
            n = item.find(':') == std::string::npos ? "20" : item.substr(item.find(':') + 1);
            scripts.push_back({"xp28_std_" + n + ".cfm", mt, mst, 3, 28000, 0, {{30000, 16, 94, 0}, {60000, 64, 94, 0}}});
        } else if (key == "library") {
            for (long k = 6; k <= v; k++) {
                std::string name = "lib" + std::to_string(k) + "_std_" + std::to_string(k) + ".cfm";
                if (k % 50 == 0) {
                    std::vector<Profile> ps = sixteen(0);
                    uint16_t bw = uint16_t(28000 + 1000 * (k / 50));
                    for (Profile &p : ps)
                        p.bitrate = p.bitrate * bw / 28000;
                    scripts.push_back({name, mt, mst, 1, bw, 0, ps});
                } else {
                    uint16_t bw = uint16_t(3500 + 100 * (k % 620));
                    uint16_t qam = k / 620 == 0 ? 16 : 64;
                    // Four or six bits a symbol, at about 0.8 symbols a hertz.
                    uint32_t kbps = uint32_t(bw) * (qam == 16 ? 4 : 6) * 8 / 10;
                    scripts.push_back({name, mt, mst, 0, bw, 0, {{kbps, qam, 94, 0}}});
                }
            }
        } else {
            std::fprintf(stderr, "sim-mrmc-lib: unknown item %s\n", item.c_str());
            return 2;
        }
    }
    for (const Script &s : scripts) {
        ok = ok && write_file(lib + "/scripts/" + s.name, script_bytes(s));
        std::string lut_key = s.name.substr(0, s.name.rfind('_', s.name.rfind('_') - 1));
        bool skip = false;
        for (const std::string &k : no_lut)
            skip = skip || k == lut_key;
        if (!skip) {
            bool extra = lut_key == extra_lut;
            int tables = lut_key == five_lut ? 5 : 8;
            ok = ok && write_file(lib + "/scripts/" + lut_key + ".lut",
                                  lut_section("E1_TABLES:", extra, tables) + lut_section("T1_TABLES:", extra, tables));
        }
    }
    if (!ok) {
        std::fprintf(stderr, "sim-mrmc-lib: cannot write %s\n", lib.c_str());
        return 1;
    }
    return 0;
}
