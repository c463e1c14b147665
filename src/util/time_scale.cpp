/*
 * Scales engine waits to real time, reading the environment again on each call.
 */
#include "util/time_scale.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

uint32_t util_env_time_scale()
{
    const char *env = std::getenv("QOMD_TIME_SCALE");
    if (env != nullptr && *env != '\0') {
        double f = std::strtod(env, nullptr);
        // Above this lower bound, rounding gives at least 1, so no wait scales to zero: 0.0006
        // gives 1.
        if (f > 0.0005 && f < 1000.0)
            return uint32_t(f * 1000.0 + 0.5);
    }
    return 1000;
}

uint32_t util_env_board_read_wait_ms()
{
    const char *env = std::getenv("QOMD_FPGA_READ_WAIT_MS");
    if (env != nullptr && std::atoi(env) > 0)
        return uint32_t(std::atoi(env));
    return UTIL_BOARD_READ_WAIT_MS;
}

void util_scaled_sleep_ms(uint32_t ms)
{
    uint64_t us = uint64_t(ms) * util_env_time_scale();
    timespec left{time_t(us / 1000000), long(us % 1000000) * 1000};
    // nanosleep leaves the unslept time in left, so a retry sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
