// What the traffic manager's tests on a running unit share: its path, text helpers, and a
// fixture that reads the traffic manager's registers and write log on the simulated board.
#pragma once

#include "support/shared_unit.h"

#include "hw/hw_sim.h"
#include "util/vrex_proto.h"

#include <sstream>
#include <string>
#include <vector>

inline const std::string TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline unsigned long number(const std::string &text) { return std::stoul(text, nullptr, 0); }

// A table entry as sim-reg shows it ("0a0b..."), and its fields as the driver lays them out:
// big-endian 32-bit words, bit 31 of word w the top bit of byte 4w.
struct Entry {
    std::vector<unsigned> bytes;
    explicit Entry(const std::string &hex)
    {
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(unsigned(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    unsigned field(int w, int hi, int lo) const
    {
        unsigned v = 0;
        for (int k = hi; k >= lo; k--) {
            size_t byte = size_t(4 * w + 3 - k / 8);
            v = v << 1 | (byte < bytes.size() ? (bytes[byte] >> (k % 8)) & 1 : 0);
        }
        return v;
    }
};

struct TmBoardView : UnitFixture {
    using UnitFixture::UnitFixture;

    // The lines of DIR/sim/fpga/tm.log, and emptying it.
    std::vector<std::string> writes() const { return lines_of(test_read_file(unit.root + HW_SIM_TM_LOG)); }
    void clear_writes() const { sim_reg({"tm", "log", "clear"}); }
    // The log without unit 2's lines: the queue PM's counter requests, made every second,
    // which no setting writes.
    std::string setting_writes() const
    {
        std::string out;
        for (const std::string &l : writes())
            if (l.rfind("P 2 ", 0) != 0)
                out += l + "\n";
        return out;
    }
    unsigned long page(int page, int reg) const
    {
        return number(sim_reg({"get", "tm_pages:" + std::to_string(page), std::to_string(reg)}));
    }
    // A 16-bit register of the pages: the pair of 8-bit registers from reg, high byte first.
    unsigned long page16(int page_number, int reg) const { return page(page_number, reg) << 8 | page(page_number, reg + 1); }
    Entry lut(int table, int entry) const
    {
        return Entry(sim_reg({"lut", "tm_lut:" + std::to_string(table), std::to_string(entry)}));
    }
    // A command line of the traffic manager at the privilege: 0, the DM error of a refusal,
    // or -1 without one; *out gets what it printed.
    int command(const std::string &line, uint32_t privilege, std::string *out = nullptr) const
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!p.client.call(FID_DM_EntityFind, {rq_str(TM.substr(0, TM.size() - 1)), rq_out(4)}, &r, h) ||
            r.data.size() < 4)
            return -99;
        uint32_t id = uint32_t(uint8_t(r.data[0])) << 24 | uint32_t(uint8_t(r.data[1])) << 16 |
                      uint32_t(uint8_t(r.data[2])) << 8 | uint8_t(r.data[3]);
        if (!p.client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r,
                           h))
            return -99;
        if (out != nullptr) {
            out->clear();
            for (const auto &[type, data] : r.intermediate)
                *out += data;
        }
        return r.retval == 0 ? 0 : r.dm_errno != 0 ? int(r.dm_errno) : -1;
    }
    unsigned long ess(uint32_t address) const { return number(sim_reg({"ess", "get", std::to_string(address)})); }
};
