// Another unit as remote data-model access meets it: the request format served on TCP port
// 10002 of a loopback address, answering keep-alives at once, integer sets and reads as a
// script says (the remote call's result, a refusal, an answer held back; the value a read
// gives), recording every set and read. Tests of modules that set or read a value on a mate
// or shelf unit (RM_IntSet, RM_IntGet) bind its address.
#pragma once

#include "support/fake_engine.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeRemoteUnit {
public:
    struct Set {
        std::string path;
        uint32_t value = 0, options = 0;
    };
    FakeRemoteUnit();
    ~FakeRemoteUnit() { engine_.stop(); }
    // 0, or -1 when the address cannot be served.
    int listen(const std::string &address);
    // How the sets that come from now on are answered: the remote function's result
    // (0 by default); refused (a failed request, with the engine error code given); held
    // back for that many engine milliseconds before the answer (0: at once).
    void answer(int32_t result);
    void refuse(bool on, uint32_t dm_errno = 0);
    void delay(uint32_t engine_ms);
    // The value reads of path give from now on; a path without one is refused with DM
    // error 6 (no such parameter).
    void value(const std::string &path, uint32_t v);
    std::vector<Set> sets();
    // The paths read, in order.
    std::vector<std::string> reads();
    // Waits up to timeout_ms (real) until n sets arrived.
    bool wait_sets(size_t n, int timeout_ms = 30000);

private:
    FakeEngine engine_;
    std::mutex mu_;
    std::vector<Set> sets_;
    std::vector<std::string> reads_;
    std::map<std::string, uint32_t> values_;
    int32_t result_ = 0;
    bool refuse_ = false;
    uint32_t dm_errno_ = 0, delay_ms_ = 0;
};
