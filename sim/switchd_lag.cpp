// The static aggregators "sa1".."sa3" of the simulated NSM daemon. A port joins with the
// static-aggregator request (its key is the aggregator's number) and leaves with the delete
// request; an aggregator exists as an interface of its own (up flag, bandwidth, statistics,
// address, interface index 5100 + n) while it has members, with the members' bandwidth
// summed when its membership changes. Membership is part of the saved configuration
// ("static-agg" of an interface), so a restarted unit finds it.
//
// The multi-unit LAG with a mate unit's switch: the daemon's flag, the ports' trunk masks
// and the port mirroring are part of the saved configuration too ("mulag N", "trunk-mask IF
// N" for a mask a request set, "mirror DEST SOURCE DIRECTION"); the state shows the first two.
//
// Control commands ("lag ..." on the control socket):
//   lag preset AGG IF...   AGG's members are exactly the named interfaces ("none": empty)
//   lag refuse [STATUS]    the next add or delete request is answered with STATUS (-1)
#include "switchd.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t ADD_STATIC = 63, DELETE_STATIC = 64;
constexpr int GROUPS = 3;

// One-shot refusal of the next aggregator request.
bool refuse_armed = false;
int32_t refuse_status = -1;

std::string aggregator_name(int n) { return "sa" + std::to_string(n); }

bool is_aggregator(const std::string &name)
{
    for (int n = 1; n <= GROUPS; ++n)
        if (name == aggregator_name(n))
            return true;
    return false;
}

}  // namespace

bool switchd_lag_refused(uint16_t type, int32_t *status)
{
    if ((type != ADD_STATIC && type != DELETE_STATIC) || !refuse_armed)
        return false;
    refuse_armed = false;
    *status = refuse_status;
    return true;
}

void switchd_lag_sync(SwitchState &s)
{
    for (int n = 1; n <= GROUPS; ++n) {
        const std::string agg = aggregator_name(n);
        uint32_t members = 0, bandwidth = 0;
        for (auto &[name, p] : s.ports) {
            if (is_aggregator(name))
                continue;
            p.aggregator = p.static_agg != 0 ? aggregator_name(int(p.static_agg)) : "";
            if (p.static_agg == uint32_t(n)) {
                ++members;
                bandwidth += p.bandwidth;
            }
        }
        auto it = s.ports.find(agg);
        if (members == 0) {
            if (it != s.ports.end())
                s.ports.erase(it);
            continue;
        }
        Port &a = s.ports[agg];
        a.port = 100 + uint32_t(n);
        a.bridge = "1";
        a.hwaddr = SimBytes{0x00, 0x20, 0x8f, 0x00, 0x01, uint8_t(n)};
        // The members' bandwidth when they change; a rate set on the aggregator stays.
        if (a.agg_key != members) {
            a.agg_key = members;
            a.bandwidth = bandwidth;
        }
    }
}

std::string switchd_lag_command(SwitchState &s, const std::vector<std::string> &args)
{
    if (args.size() >= 1 && args[0] == "refuse") {
        long status = -1;
        if (args.size() > 2 || (args.size() == 2 && !number(args[1], &status)))
            return "error usage: lag refuse [STATUS]\n";
        refuse_armed = true;
        refuse_status = int32_t(status);
        return "ok\n";
    }
    int n = 0;
    for (int i = 1; args.size() >= 3 && i <= GROUPS; ++i)
        if (args[1] == aggregator_name(i))
            n = i;
    if (args.empty() || args[0] != "preset" || n == 0)
        return "error usage: lag preset AGG IF...|none, lag refuse [STATUS]\n";
    for (size_t i = 2; i < args.size(); ++i) {
        auto it = s.ports.find(args[i]);
        if (args[i] != "none" && (it == s.ports.end() || is_aggregator(args[i])))
            return "error interface " + args[i] + "\n";
    }
    for (auto &[name, p] : s.ports)
        if (p.static_agg == uint32_t(n))
            p.static_agg = 0;
    for (size_t i = 2; i < args.size(); ++i)
        if (args[i] != "none")
            s.ports[args[i]].static_agg = uint32_t(n);
    switchd_lag_sync(s);
    return "ok\n";
}

std::string switchd_lag_state(const SwitchState &s)
{
    std::string out;
    for (int n = 1; n <= GROUPS; ++n) {
        auto it = s.ports.find(aggregator_name(n));
        if (it == s.ports.end())
            continue;
        std::string members;
        for (auto &[name, p] : s.ports)
            if (p.static_agg == uint32_t(n) && !is_aggregator(name))
                members += (members.empty() ? "" : ",") + name;
        out += "lag " + it->first + " members=" + members + " flags=" + std::to_string(it->second.flags) +
               " bandwidth=" + std::to_string(it->second.bandwidth) + "\n";
    }
    return out;
}

std::string switchd_mulag_lines(const SwitchState &s)
{
    std::string out = s.mulag != 0 ? "mulag " + std::to_string(s.mulag) + "\n" : "";
    for (auto &[name, p] : s.ports)
        if (p.trunk_mask_set)
            out += "trunk-mask " + name + " " + std::to_string(p.trunk_mask) + "\n";
    return out;
}

std::string switchd_mulag_config_text(const SwitchState &s)
{
    std::string out = switchd_mulag_lines(s);
    for (auto &[dest, m] : s.mirrors)
        out += "mirror " + dest + " " + m.first + " " + std::to_string(m.second) + "\n";
    return out;
}

bool switchd_mulag_config_line(SwitchState &s, const std::string &line)
{
    std::istringstream in(line);
    std::string word, name, source;
    uint32_t value = 0;
    in >> word;
    if (word == "mulag" && in >> value) {
        s.mulag = value;
    } else if (word == "trunk-mask" && in >> name >> value && s.ports.count(name) != 0) {
        s.ports[name].trunk_mask = value;
        s.ports[name].trunk_mask_set = true;
    } else if (word == "mirror" && in >> name >> source >> value) {
        s.mirrors[name] = {source, value};
    } else {
        return word == "mulag" || word == "trunk-mask" || word == "mirror";
    }
    return true;
}
