// What the Ethernet ports' unit tests share: the board's registers through sim-reg, the
// switch's state, the radio's loss of frame as the FPGA shows it, and what the unit logged.
#pragma once

#include "Bridge/switch_test.h"

#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

struct PortsUnitBase : ::testing::Test {
    static std::string reg_of(const TestUnit &u, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", u.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    static unsigned value(const std::string &text) { return unsigned(std::strtoul(text.c_str(), nullptr, 0)); }

    // The start's own set-up of the switch done: the bridge-ready bit (common register 10).
    static bool bridge_ready(const TestUnit &u)
    {
        return switch_test_bridge_ready(u.root);
    }
    // The bridge's one-second look at the cause registers (and the ports' poll) held off, once
    // the start is done: it runs only while the bridge-ready bit is set. On the board the far
    // end's cause register and its interrupt change together; a test writes the register
    // first, and the look would take the change before the interrupt could.
    static void hold_cause_poll(const TestUnit &u)
    {
        ASSERT_TRUE(bridge_ready(u));
        reg_of(u, {"set", "common", "10", "0", "0x40"});
    }

    // What the unit logged: its log and its standard error, where the bridge's debug log goes.
    static std::string out_of(const TestUnit &u)
    {
        return u.log() + test_read_file(u.path("/var/log/qomd.out"));
    }
    static bool logs(const TestUnit &u, const std::string &line)
    {
        return test_wait_for([&] { return out_of(u).find(line) != std::string::npos; });
    }
    // The switch's "state" answer on its control socket.
    static std::string switch_state_of(const TestUnit &u)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", u.path("/sim/switchd.ctl").c_str());
        std::string out;
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 && write(fd, "state\n", 6) == 6) {
            char buf[4096];
            for (ssize_t n; out.find("\n.\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
                out.append(buf, size_t(n));
        }
        close(fd);
        return out;
    }
    // The radio's loss of frame as the FPGA shows it, then its interrupt.
    static void lof(const TestUnit &u, bool on)
    {
        reg_of(u, {"set", "framer", "11", on ? "0x20" : "0"});
        reg_of(u, {"event", "common", "1", "0x1"});
    }
    static bool has_from(const std::string &text, size_t from, const std::string &part)
    {
        return text.size() > from && text.find(part, from) != std::string::npos;
    }
    static std::string port_line(const std::string &state, const std::string &name)
    {
        size_t at = state.find("port " + name + " ");
        return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
    }
};
