// A unit of the radio script tests, started on a script library written by sim-mrmc-lib,
// and the ways the tests reach it: its parameters, the commands of "/radio/mrmc", its
// peer simulators and what the modem chip was asked.
#pragma once

#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mrmc_test {

inline const std::string MRMC = "/radio/mrmc/";

constexpr uint32_t STORE_ONLY = 4;  // the set flag that writes the configuration store alone
constexpr uint32_t TEST_ONLY = 16;  // the set flag that only runs the value's checks

typedef std::vector<std::pair<std::string, std::string>> Stored;

// A unit of its own root and a management client of it; a suite that shares one unit
// holds one of these, a test of a unit of its own inherits it.
struct MrmcDriver {
    TestUnit unit{"mrmc"};
    UnitParams p;

    // Writes the library with these items (a fresh one), lets the test change it,
    // and starts the unit with the start-up soak of its alarms ended.
    void start(const std::vector<std::string> &items = {}, const std::vector<std::string> &env = {},
               const std::function<void()> &change = {})
    {
        test_remove_tree(unit.path("/usr/local/lib/mrmc"));
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-mrmc-lib", unit.root};
        argv.insert(argv.end(), items.begin(), items.end());
        std::string out;
        ASSERT_EQ(test_run(argv, &out), 0) << out;
        if (change)
            change();
        ASSERT_EQ(unit.up(env), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    // Writes the values to the store alone and starts the unit again from cold,
    // so that the start-up puts them into force.
    void restart_with(const Stored &stored, const std::function<void()> &while_down = {},
                      const std::vector<std::string> &env = {})
    {
        for (const auto &[name, value] : stored) {
            RequestHeader h;
            h.privilege = 5;
            RequestReply r;
            ASSERT_TRUE(
                p.client.call(FID_DM_SetParam, {rq_str(MRMC + name), rq_int(0), rq_str(value), rq_int(STORE_ONLY)}, &r, h) &&
                r.retval == 0)
                << name << ": error " << r.dm_errno;
        }
        ASSERT_EQ(unit.down(), 0);
        // A cold start, which puts the stored script into force.
        test_set_fpga_reg(unit, "common", 10, 0);
        if (while_down)
            while_down();
        ASSERT_EQ(unit.up(env), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    // Whether the value's checks accept it (nothing is set).
    bool check(const std::string &name, const std::string &value)
    {
        RequestReply r;
        return p.client.call(FID_DM_SetParam, {rq_str(MRMC + name), rq_int(0), rq_str(value), rq_int(TEST_ONLY)}, &r) &&
               r.retval == 0;
    }
    // One command to a peer simulator of the unit (its DIR/sim/NAME.ctl); the
    // listing commands answer lines ending with ".".
    std::string peer(const char *name, const std::string &line)
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", unit.path((std::string("/sim/") + name + ".ctl").c_str()).c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return "!connect";
        }
        std::string r = test_sim_command(fd, line, line == "log" || line == "sets" || line == "gfm");
        close(fd);
        return r;
    }
    std::string chip(const std::string &line) { return peer("modem", line); }
    // A command line of "/radio/mrmc" run as a management client of the highest
    // user privilege runs it: its result, what it printed and the engine error
    // it left.
    struct Run {
        bool ok;
        std::string out;
        uint32_t dm_errno;
    };
    Run run(const std::string &line)
    {
        RequestReply r;
        std::string name = MRMC + line.substr(0, line.find(' '));
        RequestHeader h;
        h.privilege = 5;
        bool sent = p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
    // The chip's requests since the last look, as "OP HEX RESULT".
    std::vector<std::string> chip_requests()
    {
        std::vector<std::string> out;
        std::istringstream in(chip("log"));
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string kind, op, seq, hex, arrow, result;
            if (w >> kind >> op >> seq >> hex >> arrow >> result && kind == "req")
                out.push_back(op + " " + hex + " " + result);
            else if (kind == "req")  // a request without payload
                out.push_back(op + " - " + arrow);
        }
        return out;
    }
    // What one command of an entity printed (the shell's echo left out).
    std::string command(const std::string &path, const std::string &line)
    {
        std::string out = unit.shell("cd " + path + "\n" + line + "\n");
        std::string echo = "2: " + line;
        size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
    std::string event_log() { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
    std::string get(const std::string &name) { return p.get(MRMC + name); }
    bool set(const std::string &name, const std::string &value) { return p.set(MRMC + name, value); }
    void write_table(const char *name, const std::string &text)
    {
        test_write_file(unit.path("/usr/local/lib/mrmc/config/") + name, text);
    }
    // The alarms the unit reports now, as "show" of the current alarms prints
    // them.
    std::string current_alarms()
    {
        return unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
    }
    bool alarm_shows(const std::string &text)
    {
        return test_wait_for([&] { return current_alarms().find(text) != std::string::npos; });
    }
};

// The chip's requests of one opcode ("OP HEX RESULT" lines).
inline std::vector<std::string> of_opcode(const std::vector<std::string> &requests, const std::string &op)
{
    std::vector<std::string> out;
    for (const std::string &r : requests)
        if (r.compare(0, op.size() + 1, op + " ") == 0)
            out.push_back(r.substr(op.size() + 1));
    return out;
}

inline std::string threshold_row(int table, int profile, int next)
{
    char b[64];
    std::snprintf(b, sizeof b, "%02x%02x22fc0000%02x%02x 0", table, profile, table == 0 ? 3 : 0, next);
    return b;
}

}  // namespace mrmc_test
