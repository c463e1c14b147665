/*
 * Runs the simulator as a child process and keeps one control connection open for all commands.
 * start() waits for the control socket to appear before connecting; stop() closes it and ends the
 * child, after which start() may be called again.
 */
#include "support/sim_modem.h"

#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

SimModem::SimModem(const std::string &time_scale) : scale_(time_scale) { start(); }

SimModem::~SimModem() { stop(); }

void SimModem::start()
{
    std::string ctl = unit_path("/sim/modem.ctl");
    // A socket file left by an earlier run would end the wait below before the new process
    // listens.
    unlink(ctl.c_str());
    pid_ = test_spawn_tied({test_build_dir() + "/sim/sim-modem", unit_root()}, {"QOMD_TIME_SCALE=" + scale_},
                           unit_path("/var/log/sim-modem.out"));
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(test_wait_for([&] { return access(ctl.c_str(), F_OK) == 0; }));
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
}

void SimModem::stop()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child, so it is gone when stop() returns.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string SimModem::cmd(const std::string &line) { return test_sim_command(fd_, line, line == "log"); }
