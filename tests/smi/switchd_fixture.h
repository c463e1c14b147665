// Tests that drive the real client against sim-switchd in the test program's unit root: the
// simulator, its control socket and request log, handles (with or without a thread running
// their scheduler) and a recorder of what reaches the process's alarm callback.
#pragma once

#include "smi/smi.h"
#include "support/test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct SmiAlarmSeen {
    int id, module;
    uint32_t mask, detail;
    std::string text;
    std::vector<uint8_t> loc;
};

// A request refused before anything is sent: its result and what it prints.
struct SmiRefusal {
    const char *what;
    std::function<int()> call;
    int rc;
    std::string text;
};

// A set and the get that reads the value back.
struct SmiReadBack {
    const char *what;
    std::function<int()> set;
    std::function<int(uint32_t *)> get;
    uint32_t expected;
};

class SwitchdTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A started handle of the modules (a bit mask of 0..4); with run, a thread turns its scheduler.
    smi_api_client *open(uint32_t modules = 0x1F, bool run = false, int debug = 0, int *start_result = nullptr);
    std::string cmd(const std::string &line, bool multi = false) const { return test_sim_command(ctl_, line, multi); }
    std::vector<std::string> log_lines() const;
    // The last logged request, or the last of a type.
    std::string last_request(int type = -1) const;

    static std::vector<SmiAlarmSeen> alarms();
    static void clear_alarms();
    bool wait_alarm(int id, size_t from = 0, int timeout_ms = 10000) const;
    // Each refusal gives its result and text, and none reaches the daemons.
    void expect_refused(const std::vector<SmiRefusal> &cases) const;
    static void expect_read_back(const std::vector<SmiReadBack> &cases);

    std::string root_;
    pid_t sim_ = -1;
    int ctl_ = -1;

private:
    struct Open {
        smi_api_client *h;
        std::thread runner;
    };
    std::vector<Open> handles_;
};

// A message as a daemon sends it: header (type, length, id) and body.
std::vector<uint8_t> smi_test_message(uint16_t type, uint32_t id, const std::vector<uint8_t> &body,
                                      int length_field = -1);
std::vector<uint8_t> smi_test_tlv(uint16_t tag, const std::vector<uint8_t> &value);
std::vector<uint8_t> smi_test_u32(uint32_t v);
std::string smi_test_hex(const std::vector<uint8_t> &b);

// The field tags of a logged request in their order: "5,6,7" for the first mask, the
// marker as "31" and second-mask fields as "s0", "s3".
std::string smi_test_tags(const std::string &logged);
// The hex body of a logged request.
std::string smi_test_body(const std::string &logged);

// VLAN bitmaps: one of the given VLAN ids, and the ids set in one.
std::vector<uint8_t> smi_test_bitmap(std::initializer_list<unsigned> vids);
std::vector<unsigned> smi_test_members(const uint8_t *bmp);
