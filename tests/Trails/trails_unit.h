// What the trail tests on a started stand-alone unit share: the trails instance's columns read
// and set at the internal level, its shell, a trail added with add-trail and the row and time
// slots it got, a row's revertive timer, and the unit's log of LUT lines written.
#pragma once

#include "support/shared_unit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trails_unit {

const std::string T = "/interfaces/pdh/trails/";
constexpr uint32_t INTERNAL = 5;
constexpr int WAIT_MS = 60000;

inline std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

// One LUT line stored, as the unit's LUT log has it.
struct LutWrite {
    int type = -1, line = -1;
    unsigned value = 0;
};

template <class Base>
struct TrailsOn : Base {
    using Base::Base;
    std::string get(const std::string &path) { return this->p.get(path, INTERNAL); }
    int set(const std::string &path, const std::string &value) { return this->p.set_code(path, value, INTERNAL); }
    bool becomes(const std::string &path, const std::string &value)
    {
        return test_wait_for([&] { return get(path) == value; }, WAIT_MS);
    }
    std::string shell(const std::string &lines, int *rc = nullptr)
    {
        return this->unit.shell("cd " + T + "\n" + lines, rc);
    }
    // A trail through add-trail, and its row.
    int add(const std::string &args)
    {
        int rc = -1;
        std::string out = shell("add-trail " + args + "\n", &rc);
        EXPECT_EQ(rc, 0) << out;
        std::string id = args.substr(0, args.find(' '));
        for (int row = 1; row <= 180; row++)
            if (get(col("trail.record-state", row)) == "valid" && get(col("trail.id", row)) == id)
                return row;
        ADD_FAILURE() << "no row for " << id << "\n" << out;
        return 1;
    }
    // The time slots of a row, from its "(n) a b ..." text.
    int slot(int row, int i)
    {
        std::string text = get(col("trail.time-slots", row));
        size_t at = text.find(')') + 1;
        for (int k = 0; k < i; k++)
            at = text.find(' ', at + 1);
        return std::stoi(text.substr(at + 1));
    }
    // The row's revertive timer as the debug dump shows it ("?" when it is not shown).
    std::string timer(int row)
    {
        char line[64];
        std::snprintf(line, sizeof line, "\tTrail IndexInDb %3d\tTimer: ", row);
        std::string out = shell("dump-revertive-timers-array\n");
        size_t at = out.find(line);
        if (at == std::string::npos)
            return "?";
        at += std::strlen(line);
        return out.substr(at, out.find('\n', at) - at);
    }
    // A counter of the current 15-minute interval of one end point of a row's trail PM
    // ("ActivePathCount", "NumOfSwitches"; -1 when not shown). A row's counters outlive its
    // trail.
    int pm_count(int row, int endpoint, const char *counter)
    {
        std::string text = get(T + "trail-pm-group/trail-pm[" + std::to_string(row) + "]/trail-endpoint" +
                               std::to_string(endpoint) + "-pm-15");
        std::string key = std::string(counter) + ":";
        size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
    }
    // The LUT lines written since the last take, in order; the log starts anew.
    std::vector<LutWrite> lut_writes()
    {
        std::vector<LutWrite> out;
        std::string text = this->sim_reg({"lut-log"});
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos)
                nl = text.size();
            LutWrite w;
            unsigned v = 0;
            if (std::sscanf(text.substr(at, nl - at).c_str(), "%d %d 0x%x", &w.type, &w.line, &v) == 3) {
                w.value = v;
                out.push_back(w);
            }
            at = nl + 1;
        }
        return out;
    }
};

// The writes of one LUT line among those, in order.
inline std::vector<unsigned> writes_of(const std::vector<LutWrite> &log, int type, int line)
{
    std::vector<unsigned> out;
    for (const LutWrite &w : log)
        if (w.type == type && w.line == line)
            out.push_back(w.value);
    return out;
}

// Whether one line's writes hold a freeze-RDI pulse: the bit (0x1000) set, then cleared.
inline bool freeze_pulsed(const std::vector<unsigned> &writes)
{
    bool on = false;
    for (unsigned v : writes) {
        if (v & 0x1000)
            on = true;
        else if (on)
            return true;
    }
    return false;
}

// The log as text, for a failure's message.
inline std::string lut_text(const std::vector<LutWrite> &log)
{
    std::string out;
    for (const LutWrite &w : log) {
        char line[48];
        std::snprintf(line, sizeof line, "%d %d 0x%x\n", w.type, w.line, w.value);
        out += line;
    }
    return out;
}

}  // namespace trails_unit
