// A daughter board card as the factory writes it, fitted to a simulated unit: its EEPROM
// image, its presence line and its FPGA image; and the looks at what the unit made of it.
#pragma once

#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace db_card {

const std::string DB = "/platform/daughter-board/";
constexpr size_t EEPROM_SIZE = 8192, CFG_SIZE = 228, WRK = 4096, WRK_SIZE = 256;
constexpr int GPIO_DB_PRESENT = 19;

inline uint32_t crc_of(const uint8_t *record, size_t size)
{
    static bool ready = false;
    if (!ready) {
        crc32_init();
        ready = true;
    }
    uint32_t crc = 0;
    crc32_stream(&crc, record + 4, uint32_t(size - 4));
    return crc;
}

// The older checksum form: the sum of the record's big-endian words after the checksum (the
// last one filled up with zeros), byte by byte.
inline uint32_t old_sum_of(const uint8_t *record, size_t size)
{
    uint32_t sum = 0;
    for (size_t at = 4; at < size; at++)
        sum += uint32_t(record[at]) << (24 - 8 * (at % 4));
    return sum;
}

// What the factory writes: a CONFIGURATION record (the WORKING half erased unless given).
struct Card {
    uint32_t type = 11, sub_type = 1, interfaces = 16, firmware = 3, hardware = 0;
    uint32_t cfg_hours = 0xFFFFFFFFu, date_code = 1609459200, hass = 2;
    const char *serial = "DB-0042", *part = "PDH-16E1", *comments = "factory";
    uint8_t mac[6] = {0x00, 0x20, 0x8f, 0x01, 0xa2, 0xff};
    bool old_checksum = false;
    int wrk_hours = -1;  // a valid WORKING record with these hours, or none

    std::vector<uint8_t> image() const
    {
        std::vector<uint8_t> e(EEPROM_SIZE, 0xFF);
        uint8_t *c = e.data();
        std::memset(c, 0, CFG_SIZE);
        be_put32(c + 4, type);
        be_put32(c + 8, sub_type);
        be_put32(c + 12, interfaces);
        be_put32(c + 16, firmware);
        be_put32(c + 20, hardware);
        std::memcpy(c + 24, mac, 6);
        be_put32(c + 36, cfg_hours);
        be_put32(c + 40, date_code);
        be_put32(c + 44, hass);
        std::memcpy(c + 56, serial, std::min<size_t>(24, std::strlen(serial)));
        std::memcpy(c + 80, part, std::strlen(part));
        std::memcpy(c + 100, comments, std::strlen(comments));
        be_put32(c, ~(old_checksum ? old_sum_of(c, CFG_SIZE) : crc_of(c, CFG_SIZE)));
        if (wrk_hours >= 0) {
            uint8_t *w = c + WRK;
            std::memset(w, 0x11, WRK_SIZE);
            be_put32(w + 4, uint32_t(wrk_hours));
            be_put32(w, ~crc_of(w, WRK_SIZE));
        }
        return e;
    }
};

inline bool cfg_checksum_is_crc(const std::vector<uint8_t> &e)
{
    return e.size() >= CFG_SIZE && be_get32(e.data()) == ~crc_of(e.data(), CFG_SIZE);
}

inline bool wrk_checksum_is_crc(const std::vector<uint8_t> &e)
{
    return e.size() >= WRK + WRK_SIZE && be_get32(e.data() + WRK) == ~crc_of(e.data() + WRK, WRK_SIZE);
}

inline std::string eeprom_path(const TestUnit &unit) { return unit.path("/dev/eeprom"); }

inline std::vector<uint8_t> eeprom(const TestUnit &unit)
{
    std::string s = test_read_file(eeprom_path(unit));
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The pseudowire card's links, up once it is fitted as sim/unit fits one: the switch's
// mezzanine and CPU ports and the card's PHY (status register 17, bit 10).
inline bool pw_card_links_up(const TestUnit &unit)
{
    const int links[][2] = {{0, 6}, {1, 1}, {0, 10}};
    for (const auto &l : links)
        if (hw_sim_mdio_set(unit.root, l[0], l[1], 17, 0x0400) != 0)
            return false;
    return true;
}

// Fits the card: its EEPROM, its presence line, a pseudowire card's links and (unless left
// out) its FPGA image; false when a folder or a link could not be made.
inline bool fit(const TestUnit &unit, const Card &card, bool with_image = true)
{
    unit.board(test_board({}));
    if (test_run({"mkdir", "-p", unit.path("/dev")}, nullptr) != 0)
        return false;
    std::vector<uint8_t> e = card.image();
    test_write_file(eeprom_path(unit), std::string(e.begin(), e.end()));
    test_write_file(unit.path("/sim/gpio"), std::string(GPIO_DB_PRESENT, '1') + "0");
    if (card.type == 16 && !pw_card_links_up(unit))
        return false;
    std::string image = unit.path(("/usr/local/lib/idu_fw/fpga_db_" + std::to_string(card.type) + ".fw").c_str());
    std::string dir = image.substr(0, image.rfind('/'));
    if (test_run({"mkdir", "-p", dir}, nullptr) != 0)
        return false;
    if (with_image)
        test_write_file(image, "image of card " + std::to_string(card.type));
    return true;
}

// The commands the card's FPGA was given, one a line, since the unit's first start.
inline std::string fpga_commands(const TestUnit &unit) { return test_read_file(unit.path("/sim/fpga/fpga_db.cmd")); }

// The transcript of a vrexsh script run in the card's folder.
inline std::string cd_and(const TestUnit &unit, const std::string &lines, int *rc = nullptr)
{
    return unit.shell("cd /platform/daughter-board\n" + lines, rc);
}

}  // namespace db_card
