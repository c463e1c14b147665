// The switching daemons' shell as the bridge drives it: lines on its standard input, answers
// on its standard output, over the running state the daemons keep.
//   enable                          nothing to answer
//   write                           saves the running state into DIR/etc/ZebOS.conf
//   show running-config [| include WORD]
//                                   the configuration of the running state and the shell's
//                                   own "enable password" line; with include, only the
//                                   lines holding WORD
//   show vlan brief                 the VLANs with their state and member interfaces
// A fault on command: a file DIR/sim/imish.fail naming a command word (its first line) makes
// that command print "% Command failed" and the shell end with status 1 at once.
#include "switchd.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string vlan_brief(const SwitchState &s)
{
    std::string out = "VLAN ID  Name             State    Member ports\n";
    for (auto &[vid, v] : s.vlans) {
        std::string members;
        for (auto &[name, p] : s.ports)
            if (p.vlans.count(vid) != 0)
                members += (members.empty() ? "" : " ") + name;
        char line[160];
        std::snprintf(line, sizeof line, "%-8u %-16s %-8s %s\n", unsigned(vid), v.name.empty() ? "-" : v.name.c_str(),
                      v.state == 2 ? "ACTIVE" : v.state == 1 ? "SUSPEND" : "INVALID", members.c_str());
        out += line;
    }
    return out;
}

}  // namespace

int switchd_imish(const std::string &root, const std::string &running_file)
{
    bool have_fault = false;
    std::string fail = switchd_read_file(root + "/sim/imish.fail", &have_fault);
    fail = fail.substr(0, fail.find('\n'));
    std::string line;
    bool ok = true;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.empty())
            continue;
        if (have_fault && first == fail) {
            std::printf("%% Command failed\n");
            return 1;
        }
        if (first == "enable")
            continue;
        bool have = false;
        std::string text = switchd_read_file(running_file, &have);
        if (!have) {
            std::printf("%% The switching daemons are not running\n");
            ok = false;
            continue;
        }
        if (first == "write") {
            std::printf("Building configuration...\n");
            if (!switchd_write_file(root + ZEBOS_CONF, text)) {
                std::printf("%% Can't write %s\n", ZEBOS_CONF);
                ok = false;
                continue;
            }
            std::printf("[OK]\n");
            continue;
        }
        std::string second, third, bar, include, word;
        words >> second;
        if (first == "show" && second == "running-config") {
            if (words >> bar >> include >> word, !bar.empty() && (bar != "|" || include != "include" || word.empty())) {
                std::printf("%% Invalid input\n");
                ok = false;
                continue;
            }
            std::istringstream lines(text + "enable password sim-shell-enable\n");
            for (std::string l; std::getline(lines, l);)
                if (word.empty() || l.find(word) != std::string::npos)
                    std::printf("%s\n", l.c_str());
        } else if (first == "show" && second == "vlan" && (words >> third, third == "brief")) {
            SwitchState s;
            switchd_config_load(s, text);
            std::printf("%s", vlan_brief(s).c_str());
        } else {
            std::printf("%% Unknown command\n");
            ok = false;
        }
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
