// The modem entity's tests on a running unit: starting it, the modem chip's control socket,
// the GPIO pulses and the modem's commands.
#pragma once

#include "support/shared_unit.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline const std::string MODEM = "/radio/modem";

// The helpers, on the unit a suite gives them.
struct ModemUnitBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // Starts the unit (a board file edited by lines when given) and connects to it and to its
    // modem chip.
    void start(const std::string &board_extra = "")
    {
        if (!board_extra.empty())
            unit.board(test_read_file(test_source_dir() + "/sim/board") + board_extra);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
        connect_chip();
    }
    // Waits for the chip's control socket.
    void connect_chip()
    {
        std::string path = unit.path("/sim/modem.ctl");
        ASSERT_TRUE(test_wait_for([&] { return access(path.c_str(), F_OK) == 0; }));
    }
    // One command to the chip (the log's lines for "log", which empties it).
    std::string chip(const std::string &line)
    {
        return test_sim_ask(unit.path("/sim/modem.ctl"), line, line == "log");
    }
    std::string pulses() { return test_read_file(unit.path("/sim/gpio.pulses")); }
    // The GPIO lines pulsed, in order.
    std::vector<int> lines_pulsed(const std::string &text)
    {
        std::vector<int> out;
        std::istringstream in(text);
        int line = 0;
        long ms = 0;
        while (in >> line >> ms)
            if (line == 4 || line == 5)
                out.push_back(line);
        return out;
    }
    std::string modem(const char *param) { return p.get(MODEM + "/" + param); }
    // What one command printed (the shell's echo of the script's lines left out).
    std::string shell(const std::string &line)
    {
        std::string out = unit.shell("cd " + MODEM + "\n" + line);
        std::string echo = "2: " + line;
        size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
};

// The requests of the chip log, as "OP" or "OP->RESULT", and the stage lines.
inline std::vector<std::string> boot_steps(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        std::string kind, op, seq, rest;
        w >> kind;
        if (kind == "req") {
            w >> op;
            out.push_back(op + "->" + l.substr(l.rfind(' ') + 1));
        } else if (kind == "unanswered" || kind == "first-stage") {
            w >> op;
            out.push_back(kind + " " + op);
        }
    }
    return out;
}
