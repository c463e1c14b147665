// The outdoor unit of a unit started with sim/unit as the tests drive it: the simulated unit
// (sim-odu) through its control socket, the indoor unit's "/radio/rfu" parameters through the
// request socket, and the SET items the outdoor unit received.
#pragma once

#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A unit started once for the cases of a suite, with its outdoor unit's link up (its
// protection mode decided) on a clock ten times as fast.
struct RfuSharedUnit {
    std::unique_ptr<TestUnit> unit;
    std::unique_ptr<UnitParams> params;

    void start(const char *tag)
    {
        unit = std::make_unique<TestUnit>(tag);
        params = std::make_unique<UnitParams>();
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(params->connect(*unit));
    }
    void stop()
    {
        params.reset();
        unit.reset();
    }
};

struct RfuDriver {
    static constexpr const char *RFU = "/radio/rfu/";

    TestUnit *unit = nullptr;
    UnitParams *params = nullptr;
    // When set, every set() first keeps the parameter's value as it was (its first one), so
    // that it can be put back: (path, value) in the order of the first sets.
    std::vector<std::pair<std::string, std::string>> *undo = nullptr;

    // One command to sim-odu; lines ending with "." when multi.
    std::string odu(const std::string &line, bool multi = false)
    {
        return test_sim_ask(unit->path("/sim/rfu.ctl"), line, multi);
    }
    std::string get(const char *name) { return params->get(std::string(RFU) + name); }
    bool becomes(const char *name, const std::string &value, int ms = 60000)
    {
        return params->becomes(std::string(RFU) + name, value, ms);
    }
    std::string get_internal(const char *name) { return params->get(std::string(RFU) + name, 5); }
    bool set(const char *name, const std::string &value, uint32_t privilege = 5)
    {
        return set_path(std::string(RFU) + name, value, privilege);
    }
    bool set_path(const std::string &path, const std::string &value, uint32_t privilege = 5)
    {
        if (undo != nullptr) {
            bool kept = false;
            for (auto &[p, v] : *undo)
                kept = kept || p == path;
            if (!kept)
                undo->emplace_back(path, params->get(path, 5));
        }
        return params->set(path, value, privilege);
    }
    // A GET_INT answer of the unit carrying these (id, value) items, as if it had been asked.
    void reply(std::initializer_list<std::pair<int, int64_t>> items) { ASSERT_EQ(send_reply(items), "ok"); }
    std::string send_reply(std::initializer_list<std::pair<int, int64_t>> items)
    {
        char hex[16];
        std::string frame = "8001";
        std::snprintf(hex, sizeof hex, "%04x", unsigned(items.size()));
        frame += hex;
        for (auto &[id, value] : items) {
            std::snprintf(hex, sizeof hex, "%04x%08x", unsigned(id), unsigned(uint32_t(value)));
            frame += hex;
        }
        return odu("send-i " + frame);
    }
    // SET items the unit received: "ID VALUE MS" lines, kept across calls.
    std::vector<std::vector<int64_t>> received;
    void drain()
    {
        std::istringstream in(odu("sets", true));
        int64_t a, b, c;
        while (in >> a >> b >> c)
            received.push_back({a, b, c});
    }
    bool unit_got(int id, int64_t value, int64_t *ms = nullptr)
    {
        return test_wait_for([&] {
            drain();
            for (auto &r : received)
                if (r[0] == id && r[1] == value) {
                    if (ms != nullptr)
                        *ms = r[2];
                    return true;
                }
            return false;
        });
    }
    // Whether the unit asked for this id since the last "gets".
    bool asked(int id)
    {
        std::istringstream in(odu("gets", true));
        int64_t asked_id, ms;
        while (in >> asked_id >> ms)
            if (asked_id == id)
                return true;
        return false;
    }
    // Configured and polled: the one-second poll asks for the transmit level only then.
    bool polled()
    {
        odu("gets", true);
        return test_wait_for([&] { return asked(218); });
    }
    std::string tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit->root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
};
