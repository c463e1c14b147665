// A tool on the management network as the unit's engineering ports meet it: a TCP client of
// one unit's port, from a chosen source address when given.
#pragma once

#include "support/test_support.h"

#include <cstdint>
#include <string>

struct EngClient {
    int fd = -1;
    ~EngClient();
    // The address the unit's engineering ports listen on ("address" of its settings file).
    static std::string unit_address(const TestUnit &unit);
    // Connects to address:port (waiting up to 30 s for a listener), from source when given;
    // false when no connection was made.
    bool connect(const std::string &address, uint16_t port, const std::string &source = "");
    // One connection attempt: true when the port takes the connection.
    static bool accepts(const std::string &address, uint16_t port);
    bool send(const std::string &bytes);
    // Up to max bytes of what arrives within timeout_ms (real); "" when nothing did.
    std::string receive(size_t max, int timeout_ms = 30000);
    // Exactly n bytes, or what came within timeout_ms.
    std::string receive_exact(size_t n, int timeout_ms = 30000);
    // True when the unit closed the connection within timeout_ms.
    bool closed_by_peer(int timeout_ms = 30000);
    void close();
};
