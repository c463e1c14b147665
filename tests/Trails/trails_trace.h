// The trails in an engine of a test's own: the tree builder's part that makes them with
// stand-ins of the modules they subscribe to, and the trace their handlers print (their debug
// flags on), kept in a file of the unit root while the test runs; the shelf manager's stand-in
// gives the ordering point.
#pragma once

#include "Trails/Trails.h"
#include "engine/vrex.h"
#include "support/mate_idu_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// The stand-ins, the trails and their PM under /interfaces/pdh: the trails' id, or -1.
inline int trails_engine_build()
{
    if (test_stand_in("interfaces", "", 0, {}) <= 0 || test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("shelf-manager", "/platform", 0,
                      {{"slot-population", 0, 7, PARAM_SKIP_INIT},
                       {"alive-slot-population", 0, 7, PARAM_SKIP_INIT},
                       {"extension-units-protection-admin", 3, 7, PARAM_SKIP_INIT}}) <= 0 ||
        test_stand_in("mrmc", "", 0, {{"num-of-vc-in-radio-name", 0, 1, PARAM_SKIP_INIT}}) <= 0 ||
        TRAILS_CreateEntity() != 0 || TPME_CreateEntity() != 0)
        return -1;
    ENTITY_ID pdh = 0, platform = 0;
    if (DM_EntityFind("/interfaces/pdh", &pdh) != 0 || DM_EntityFind("/platform", &platform) != 0 ||
        mate_idu_stand_in_create(platform, 3, 0) <= 0)
        return -1;
    int trails = TRAILS_CreateInstance(pdh);
    return trails > 0 && TPME_CreateInstance(ENTITY_ID(trails)) == 0 ? trails : -1;
}

struct TrailsTrace {
    static inline std::string trace_file;
    static inline int saved_stderr = -1;
    static void trace_to_file(const char *name)
    {
        trace_file = unit_root() + "/" + name;
        int fd = ::open(trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::fflush(stderr);
        saved_stderr = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    static void trace_back()
    {
        std::fflush(stderr);
        if (saved_stderr >= 0) {
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
            saved_stderr = -1;
        }
    }
    // The trace from `from` on, once it holds the text.
    static std::string traced(size_t from, const std::string &text)
    {
        std::string seen;
        test_wait_for([&] {
            seen = test_read_file(trace_file);
            seen = seen.size() > from ? seen.substr(from) : "";
            return seen.find(text) != std::string::npos;
        });
        return seen;
    }
    static size_t mark() { return test_read_file(trace_file).size(); }
    // The trace from `from` on once every notification sent before has been handled: the
    // trails take their notifications one at a time in order, so the line of a later one
    // means the earlier handlers have ended.
    static std::string handled(size_t from)
    {
        static uint32_t populated = 0;
        populated ^= 1;
        EXPECT_EQ(DM_IntSet("/platform/shelf-manager/slot-population[6]", populated, DO_DEF), 0);
        return traced(from, populated ? "SlotId 6 Is  Populated." : "SlotId 6 Is Not Populated.");
    }
};
