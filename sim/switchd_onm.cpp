// The ONM daemon's CFM state as tests and scenarios set it from the control socket, and as
// the switch configuration text keeps it across warm starts:
//   cfm domain NAME LEVEL            a maintenance domain
//   cfm ma MD NAME VID [INTERVAL [CC]]
//                                    an association (CCM interval code, default 4; CC on
//                                    unless 0)
//   cfm mep ID MD MA IF [up|down]    a local end point
//   cfm rmep ID MD VID [KEY=VALUE...]
//                                    a remote end point (made when missing) and what the
//                                    daemon knows of it: learned=0|1, state=2|3 (failed, ok),
//                                    rdi=, port=, if= (status TLVs), rx-interval= (0 none
//                                    received), mac= / actual= (12 hex digits), rx-md=,
//                                    rx-ma=, rx-level=, silent=0|1 (no answer for it)
//   cfm rmep-remove ID               forgets a remote end point
//   cfm mip IF LEVEL [remove]        an intermediate point of the interface
#include "switchd.h"

#include <cstring>
#include <sstream>

namespace {

void put_text(SimBytes &b, size_t at, const std::string &s, size_t width)
{
    SimBytes t = sim_text(s, width);
    std::copy(t.begin(), t.end(), b.begin() + long(at));
}

bool hex_mac(const std::string &text, SimBytes *out) { return sim_unhex(text, out) && out->size() == 6; }

std::string hex(const SimBytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (uint8_t c : b) {
        t += digits[c >> 4];
        t += digits[c & 15];
    }
    return t;
}

// One KEY=VALUE of "cfm rmep"; false for an unknown key or a bad value.
bool rmep_key(CfmRmep &m, const std::string &kv)
{
    size_t eq = kv.find('=');
    if (eq == std::string::npos)
        return false;
    std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    long n = 0;
    bool num = number(v, &n);
    if (k == "rx-md")
        m.rx_md = v;
    else if (k == "rx-ma")
        m.rx_ma = v;
    else if (k == "mac")
        return v == "none" ? (m.mac.clear(), true) : hex_mac(v, &m.mac);
    else if (k == "actual")
        return hex_mac(v, &m.actual_mac);
    else if (!num)
        return false;
    else if (k == "learned")
        m.configured = n == 0;
    else if (k == "state")
        m.state = uint8_t(n);
    else if (k == "rdi")
        m.rdi = uint8_t(n);
    else if (k == "port")
        m.port_status = uint8_t(n);
    else if (k == "if")
        m.if_status = uint8_t(n);
    else if (k == "rx-interval")
        m.rx_interval = uint8_t(n);
    else if (k == "rx-level")
        m.rx_level = n;
    else if (k == "silent")
        m.silent = n != 0;
    else
        return false;
    return true;
}

std::string rmep_words(uint32_t id, const CfmRmep &m)
{
    std::string t = std::to_string(id) + " " + m.md + " " + std::to_string(m.vid) +
                    " learned=" + (m.configured ? "0" : "1") + " state=" + std::to_string(m.state) +
                    " rdi=" + std::to_string(m.rdi) + " port=" + std::to_string(m.port_status) +
                    " if=" + std::to_string(m.if_status) + " rx-interval=" + std::to_string(m.rx_interval) +
                    " rx-level=" + std::to_string(m.rx_level);
    if (!m.mac.empty())
        t += " mac=" + hex(m.mac);
    if (!m.actual_mac.empty())
        t += " actual=" + hex(m.actual_mac);
    if (!m.rx_md.empty())
        t += " rx-md=" + m.rx_md;
    if (!m.rx_ma.empty())
        t += " rx-ma=" + m.rx_ma;
    return t;
}

}  // namespace

SimBytes onm_rmep_record(SwitchState &s, uint32_t id, const CfmRmep &m)
{
    SimBytes r(168, 0);
    put_text(r, 0, m.md, 32);
    uint32_t level = 0;
    std::string ma_name;
    uint8_t interval = 0;
    auto md = s.cfm.mds.find(m.md);
    if (md != s.cfm.mds.end()) {
        level = md->second.level;
        for (auto &[name, ma] : md->second.mas)
            if (ma.vid == m.vid) {
                ma_name = name;
                interval = ma.cc_interval;
            }
    }
    put_text(r, 32, ma_name, 32);
    be_put32(&r[64], level);
    be_put16(&r[68], m.vid);
    be_put32(&r[72], id);
    if (!m.actual_mac.empty())
        std::copy(m.actual_mac.begin(), m.actual_mac.end(), r.begin() + 76);
    if (!m.mac.empty())
        std::copy(m.mac.begin(), m.mac.end(), r.begin() + 82);
    r[88] = m.rdi;
    r[89] = m.state;
    r[90] = uint8_t((m.configured ? 1 : 0) | (m.mac.empty() ? 0 : 4));
    r[91] = interval;
    r[92] = m.port_status;
    r[93] = m.if_status;
    put_text(r, 94, m.rx_md.empty() ? m.md : m.rx_md, 32);
    put_text(r, 126, m.rx_ma.empty() ? ma_name : m.rx_ma, 32);
    be_put32(&r[160], m.rx_level < 0 ? level : uint32_t(m.rx_level));
    r[164] = m.rx_interval;
    return r;
}

std::string onm_command(SwitchState &s, const std::vector<std::string> &args)
{
    CfmState &c = s.cfm;
    long a = 0, b = 0;
    const size_t n = args.size();
    if (n == 3 && args[0] == "domain" && number(args[2], &a)) {
        c.mds[args[1]].level = uint32_t(a);
        return "ok\n";
    }
    if (n >= 4 && n <= 6 && args[0] == "ma" && number(args[3], &a) && c.mds.count(args[1])) {
        CfmMa &ma = c.mds[args[1]].mas[args[2]];
        ma.vid = uint16_t(a);
        ma.cc = 1;
        if (n >= 5 && number(args[4], &b))
            ma.cc_interval = uint8_t(b);
        if (n == 6 && number(args[5], &b))
            ma.cc = uint8_t(b);
        return "ok\n";
    }
    if ((n == 5 || n == 6) && args[0] == "mep" && number(args[1], &a) && c.mds.count(args[2]) &&
        c.mds[args[2]].mas.count(args[3])) {
        CfmMep m;
        m.md = args[2];
        m.ma = args[3];
        m.ifname = args[4];
        m.level = c.mds[args[2]].level;
        m.vid = c.mds[args[2]].mas[args[3]].vid;
        m.down = n == 6 && args[5] == "down";
        c.meps[uint32_t(a)] = m;
        return "ok\n";
    }
    if (n >= 4 && args[0] == "rmep" && number(args[1], &a) && number(args[3], &b)) {
        CfmRmep &m = c.rmeps[uint32_t(a)];
        m.md = args[2];
        m.vid = uint16_t(b);
        for (size_t i = 4; i < n; ++i)
            if (!rmep_key(m, args[i]))
                return "error bad key " + args[i] + "\n";
        return "ok\n";
    }
    if ((n == 3 || (n == 4 && args[3] == "remove")) && args[0] == "mip" && number(args[2], &a) && a >= 1 && a <= 7) {
        if (n == 4)
            c.mips.erase({uint32_t(a), args[1]});
        else
            c.mips.insert({uint32_t(a), args[1]});
        return "ok\n";
    }
    if (n == 2 && args[0] == "rmep-remove" && number(args[1], &a))
        return c.rmeps.erase(uint32_t(a)) ? "ok\n" : "error no such remote MEP\n";
    return "";
}

std::string onm_config_text(const SwitchState &s)
{
    std::string t;
    for (auto &[name, d] : s.cfm.mds) {
        t += "cfm domain " + name + " " + std::to_string(d.level) + "\n";
        for (auto &[ma, a] : d.mas)
            t += "cfm ma " + name + " " + ma + " " + std::to_string(a.vid) + " " + std::to_string(a.cc_interval) +
                 " " + std::to_string(a.cc) + "\n";
    }
    for (auto &[id, m] : s.cfm.meps)
        t += "cfm mep " + std::to_string(id) + " " + m.md + " " + m.ma + " " + m.ifname + " " +
             (m.down ? "down" : "up") + "\n";
    for (auto &[id, m] : s.cfm.rmeps)
        t += "cfm rmep " + rmep_words(id, m) + "\n";
    for (auto &[level, ifname] : s.cfm.mips)
        t += "cfm mip " + ifname + " " + std::to_string(level) + "\n";
    return t;
}

bool onm_config_line(SwitchState &s, const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != "cfm")
        return false;
    std::vector<std::string> args;
    while (in >> word)
        args.push_back(word);
    onm_command(s, args);
    return true;
}
