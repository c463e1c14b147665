// A recording port for the XPIC state machines: every action the machines take is written
// as one line ("send S 7", "xpi 1", "rfu 0 2", ...), and the reads answer what the test set.
#pragma once

#include "XPIC/xsm.h"

#include <string>
#include <vector>

struct FakeWorld {
    std::vector<std::string> log;
    std::vector<std::string> events;  // "xsm-event" texts
    uint32_t lop[2] = {1, 1};        // nonzero: preamble locked
    int user_mute[2] = {3, 3};
    int rfu_mute[2] = {3, 3};
    int sw_comm = 1;
    int user_read_fails = 0;
};

FakeWorld &fake();
// Installs the recording port on a fresh world and fresh host and slave records.
void fake_install();
void fake_remove();
// The log since the last call, then cleared.
std::vector<std::string> fake_take();
