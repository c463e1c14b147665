/*
 * Gives the protection simulators masked access to the 16-bit registers of a unit root's
 * protection block, and edits the root's sim/udp file. The byte helpers and give_mode are built on
 * reg and set_reg, which add the block's base to the register number. The two address functions
 * work on the text file alone and keep nothing between calls.
 */
#include "prot_sim.h"

#include "hw/hw_sim.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace prot_sim {

namespace {
const char *const NODE = "/dev/fpga";
constexpr uint32_t BASE = 0xE0;
}  // namespace

uint16_t reg(const std::string &root, uint32_t r)
{
    // A failed read gives 0, so a caller cannot tell it from a register that holds 0.
    HW_SIM_REG v{};
    return hw_sim_reg_get(root, NODE, 0, BASE + r, &v) == 0 ? v.value : 0;
}

void set_reg(const std::string &root, uint32_t r, uint16_t value, uint16_t mask)
{
    hw_sim_reg_set(root, NODE, 0, BASE + r, value, mask);
}

void read_bytes(const std::string &root, uint32_t r, int n, uint8_t *out)
{
    for (int i = 0; i < n; i++)
        out[i] = uint8_t(reg(root, r + uint32_t(i)));
}

void write_bytes(const std::string &root, uint32_t r, int n, const uint8_t *in)
{
    for (int i = 0; i < n; i++)
        set_reg(root, r + uint32_t(i), in[i], 0xFF);
}

void give_mode(const std::string &root, bool standby, uint32_t cause)
{
    // The mode bit goes first, so it is in place when the event is raised. Standby with cause 10
    // raises 2 | 10 << 8, which is 0xA02.
    set_reg(root, STATUS, standby ? MODE : 0, MODE);
    hw_sim_event_raise(root, NODE, 0, uint32_t(standby ? 2 : 1) | (cause & 0xF) << 8);
}

std::string own_address(const std::string &root)
{
    std::ifstream in(root + "/sim/udp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string k, a;
        w >> k >> a;
        if (k == "address")
            return a;
    }
    return "";
}

bool keep_host_line(const std::string &root, uint32_t board, const std::string &loopback, const std::string &tag)
{
    std::string path = root + "/sim/udp";
    char ip[INET_ADDRSTRLEN] = "";
    uint32_t n = htonl(board);
    inet_ntop(AF_INET, &n, ip, sizeof ip);
    std::string kept, line;
    {
        std::ifstream in(path);
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string k, a, b, r, m;
            w >> k >> a >> b >> r >> m;
            // Only this tool's own earlier line for the tag goes: the shelf's line for the
            // same unit (its internal address) stays, so the pair can still reach each other.
            if (k == "host" && (a == ip || (r == tag && m == "prot")))
                continue;
            kept += line + "\n";
        }
    }
    kept += "host " + std::string(ip) + " " + loopback + " " + tag + " prot\n";
    std::string tmp = path + ".prot";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << kept;
        if (!out)
            return false;
    }
    // The text is built beside the path and renamed over it, so a reader does not open a file that
    // is still being written.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace prot_sim
