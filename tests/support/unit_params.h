// Parameters of a running unit read and set through its request socket, as a client of a
// given privilege does.
#pragma once

#include "support/request_client.h"
#include "support/test_support.h"

#include <cstdint>
#include <string>

struct UnitParams {
    RequestClient client;

    // Connects to the unit's request socket (waiting for it to answer).
    bool connect(const TestUnit &unit);
    // A value's text, or "-" when the get is refused.
    std::string get(const std::string &path, uint32_t privilege = 4);
    // The same get's outcome: 0 read, the DM error code of a refusal (-1 without one), -99
    // without an answer.
    int get_code(const std::string &path, uint32_t privilege = 4);
    bool set(const std::string &path, const std::string &value, uint32_t privilege = 4);
    // The same set's outcome: 0 done, the DM error code of a refusal (-1 without one), -99
    // without an answer.
    int set_code(const std::string &path, const std::string &value, uint32_t privilege = 4);
    // The value written to memory and the store without the parameter's hooks, as a stored
    // configuration of an earlier release would hold it.
    bool store(const std::string &path, const std::string &value, uint32_t privilege = 4);
    // Waits until the value's text is `value`.
    bool becomes(const std::string &path, const std::string &value, int timeout_ms = 30000);
};
