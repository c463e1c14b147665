// The simulated pseudowire card (sim-pwc) beside a unit root of a test: the root's UDP
// settings (the unit's own loopback address, a port base of this run), the card's address
// and the host lines that route the card's board address and the unit's own internal one,
// the simulator started and stopped by pid, and its control socket.
#pragma once

#include "support/test_support.h"
#include "util/unit_root.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

// The messages the card at control socket ctl received since last asked, as "TYPE-NAME
// PAYLOAD" (the payload's hex in one word) in order, but the keep-alives and, unless `polls`,
// the host's polls on its own timers (the PM's current counts, the card's, ports' and
// pseudowires' alarms, the Ethernet port's rate): they come whenever their time is up, on a
// slow machine between any two steps of a test.
inline std::vector<std::string> sim_pwc_received(const std::string &ctl, bool polls = false)
{
    static const char *const timed[] = {"PM_CURRENT_TDM_REQUEST", "PM_CURRENT_PW_REQUEST", "CARD_ALARM_REQUEST",
                                        "ALARMS_REQUEST_ETH_PORT", "ETH_PORT_ACTUAL_RATE_REQUEST",
                                        "TDM_PORT_ALARM_MONITOR_REQUEST", "PW_ALARM_MONITOR_REQUEST"};
    std::vector<std::string> out;
    std::istringstream lines(test_sim_ask(ctl, "rx", true));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::vector<std::string> words;
        for (std::string x; w >> x;)
            words.push_back(x);
        if (words.size() < 4)
            continue;
        std::string payload;
        for (size_t i = 4 + 7; i < words.size(); i++)
            payload += words[i];
        if (words[1] == "KEEP_ALIVE" ||
            (!polls && std::find(std::begin(timed), std::end(timed), words[1]) != std::end(timed)))
            continue;
        out.push_back(words[1] + " " + payload);
    }
    return out;
}

struct SimPwc {
    std::string root, unit_ip, card_ip;
    int base = 0;
    pid_t pid = -1;

    // Lays out the root's files for addresses of this run and starts the card at that time
    // scale; false when it did not come up.
    bool start(const std::string &dir, const char *time_scale)
    {
        root = dir;
        std::random_device rd;
        std::mt19937 gen(rd());
        auto octet = [&] { return std::to_string(std::uniform_int_distribution<int>(1, 254)(gen)); };
        std::string net = "127." + octet() + "." + octet() + ".";
        unit_ip = net + "2";
        card_ip = net + "3";
        base = std::uniform_int_distribution<int>(2000, 6000)(gen) * 10 - 1;
        unit_mkdirs(root + "/sim");
        test_write_file(root + "/sim/udp", "address " + unit_ip + "\nport-base " + std::to_string(base) +
                                               "\nhost 192.0.2.11 " + card_ip + "\nhost 192.0.2.1 " + unit_ip + "\n");
        test_write_file(root + "/sim/pwc.conf", "address " + card_ip + "\n");
        return run(time_scale);
    }
    // Starts the card again on the files laid out (its state file kept).
    bool run(const char *time_scale)
    {
        unlink((root + "/sim/pwc.ctl").c_str());
        pid = test_spawn_tied({test_build_dir() + "/sim/sim-pwc", root}, {std::string("QOMD_TIME_SCALE=") + time_scale},
                              root + "/sim-pwc.out");
        return pid > 0 && test_wait_for([&] { return access((root + "/sim/pwc.ctl").c_str(), F_OK) == 0; });
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    std::string ctl(const std::string &line, bool multi = false) const
    {
        return test_sim_ask(root + "/sim/pwc.ctl", line, multi);
    }
    // The lines of a multi-line answer ("rx", "tables", "state").
    std::vector<std::string> lines(const std::string &command) const
    {
        std::vector<std::string> out;
        std::string text = ctl(command, true), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            out.push_back(line);
        return out;
    }
    int link_port() const { return base + 2; }
};
