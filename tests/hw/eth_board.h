// The STM-1 board at the far end of the test's simulated management line: sim-eth-fpga
// started in the test's unit root, driven through its control socket, and the unit's side
// of the raw-Ethernet register protocol started once per test process.
#pragma once

#include "hw/eth_fpga.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Lines = std::vector<std::string>;

class EthBoardTest : public testing::Test {
protected:
    // Engine time of the test: reads wait 300 real ms for their answer, so a loaded machine
    // still answers in time (the PLL's 500 ms waits then take 1.5 s each).
    static constexpr const char *SCALE = "3";

    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", SCALE, 1);
        std::string ctl = unit_path("/sim/eth-fpga.ctl");
        unlink(ctl.c_str());
        unlink(unit_path("/sim/eth-fpga").c_str());
        pid_ = test_spawn_tied({test_build_dir() + "/sim/sim-eth-fpga", unit_root()}, {},
                               unit_path("/var/log/sim-eth-fpga.out"));
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(test_wait_for([&] { return access(ctl.c_str(), F_OK) == 0; })) << ctl;
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0) << ctl;
        ASSERT_EQ(ethFpgaAccessInit(50), 0);
        for (int i = 0; i < ETH_FPGA_DEV_COUNT; ++i)
            eth_fpga_dev_table[i].trace = 0;
        rawServerTracerOff();
    }

    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        setenv("QOMD_TIME_SCALE", SCALE, 1);
    }

    // One command; its reply without the final line feed (for "rx" and "ops" the lines).
    std::string cmd(const std::string &line)
    {
        return test_sim_command(fd_, line, line == "rx" || line == "ops");
    }
    void ok(const std::string &line) { EXPECT_EQ(cmd(line), "ok") << line; }

    Lines lines(const std::string &what)
    {
        Lines out;
        std::string r = cmd(what);
        size_t at = 0;
        while (at < r.size()) {
            size_t nl = r.find('\n', at);
            if (nl == std::string::npos)
                nl = r.size();
            out.push_back(r.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    // The requests the board carried out since the last call, and the frames it received.
    Lines ops() { return lines("ops"); }
    Lines rx() { return lines("rx"); }
    uint32_t get(const char *space, uint32_t addr)
    {
        return uint32_t(std::stoul(cmd(std::string("get ") + space + " " + std::to_string(addr))));
    }
    void set(const char *space, uint32_t addr, uint32_t value)
    {
        ok(std::string("set ") + space + " " + std::to_string(addr) + " " + std::to_string(value));
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};
