// The simulated modem chip (build/sim/sim-modem) for a test program's own unit root, with
// its control socket.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class SimModem {
public:
    // time_scale: the chip's QOMD_TIME_SCALE (its "busy" times are engine milliseconds).
    explicit SimModem(const std::string &time_scale = "0.05");
    ~SimModem();
    SimModem(const SimModem &) = delete;
    SimModem &operator=(const SimModem &) = delete;
    void start();
    void stop();
    // One control command; "log" gives its lines without the final ".".
    std::string cmd(const std::string &line);

private:
    std::string scale_;
    pid_t pid_ = -1;
    int fd_ = -1;
};
