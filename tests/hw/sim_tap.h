// A device backend for tests of the register blocks: every request goes on to the
// simulation of the unit root (so registers keep what was written and windows answer as
// the board does) and is also written down, decoded, in order, so a test can compare the
// exact sequence an operation issued with the one its block gives. Lines name the block
// of the device table and the block-relative register:
//   "R aux 9"            8-bit read            "R16 ethernet 7"      16-bit read
//   "W framer 10=0xb3"   8-bit write           "W16 tm_pages:0 4=0x88a8"
//   "F aux 8 0x40/0x40"  field write: value/mask (8-bit; "F16" for 16-bit)
//   "RB ethernet 12 4"   run read of 4         "WB tm_pages:1 40 3"  run write
//   "TW tm_lut:6 3 00ff../00ff.."  masked table write of entry 3: data/mask in hex
//   "TR tm_lut:7 5 5"    table read of entry 5, 5 bytes
//   "IO tm_pages:2 36"   raw request with its code
//   "EV protection 0 1"  interrupt event 0 enabled (0: disabled)
//   "S 1819"             a write to an SPI port, its bytes in hex (" failed" when refused)
// Blocks on unit 0 are written without ":0". Thread-safe.
#pragma once

#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_dev.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct SimTap {
    std::mutex m;
    std::vector<std::string> lines;
    bool on = true;

    static SimTap &get()
    {
        static SimTap *t = new SimTap;  // never destroyed: device threads may outlive a test
        return *t;
    }
    // Makes the tap the backend of the process, with nothing written down.
    static SimTap &install()
    {
        SimTap &t = get();
        t.clear();
        static const HW_DEV_BACKEND backend = {"sim-tap", open, ioctl, close, write};
        hw_dev_set_backend(&backend);
        return t;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m);
        lines.clear();
    }
    // What was written down since the last take, and forgets it.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

private:
    static std::string hex(unsigned v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
    static std::string bytes(const uint8_t *p, unsigned n)
    {
        std::string s;
        for (unsigned i = 0; i < n; i++) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s;
    }
    static const FPGA_DEVICE *device_of(int fd)
    {
        for (const FPGA_DEVICE &d : fpga_dev_table)
            if (d.fd == fd)
                return &d;
        return nullptr;
    }
    static std::string decode(int fd, unsigned long request, uintptr_t arg, int rc)
    {
        const FPGA_DEVICE *d = device_of(fd);
        if (d == nullptr)
            return "? " + hex(unsigned(request));
        uint32_t word = uint32_t(request);
        unsigned op = word >> 28, unit = (word >> 24) & 0xF, mid = (word >> 16) & 0xFF;
        std::string block = d->name;
        if (unit != 0)
            block += ":" + std::to_string(unit);
        std::string reg = std::to_string(uint16_t((word & 0xFFFF) - d->base));
        std::string w16 = mid == 2 ? "16" : "";
        switch (op) {
        case 0x2: return "R" + w16 + " " + block + " " + reg;
        case 0x3: return "W" + w16 + " " + block + " " + reg + "=" + hex(unsigned(arg));
        case 0x1:
            return "F" + w16 + " " + block + " " + reg + " " + hex(unsigned(arg & 0xFFFF)) + "/" +
                   hex(unsigned(arg >> 16));
        case 0x4: return "RB " + block + " " + reg + " " + std::to_string(mid);
        case 0x5: return "WB " + block + " " + reg + " " + std::to_string(mid);
        case 0x6: {
            const auto *x = reinterpret_cast<const FPGA_XFER *>(arg);
            return "TR " + block + " " + std::to_string(word & 0xFFFF) + " " + std::to_string(x->len1);
        }
        case 0x0:
            if ((word & 0xFFFFFF) == FPGA_OP_MASKED_WRITE) {
                const auto *w = reinterpret_cast<const FPGA_MASKED_WRITE *>(arg);
                return "TW " + block + " " + std::to_string(w->index) + " " +
                       bytes(reinterpret_cast<const uint8_t *>(w->data), w->data_len) + "/" +
                       bytes(reinterpret_cast<const uint8_t *>(w->mask), w->mask_len);
            }
            return "IO " + block + " " + std::to_string(word & 0xFFFFFF);
        case 0x8: return "EV " + block + " " + std::to_string(word & 0xFFFFFF) + " " + std::to_string(arg);
        default: return "? " + block + " " + hex(word) + (rc < 0 ? " failed" : "");
        }
    }
    static int open(const char *node, int flags) { return hw_sim_backend.open(node, flags); }
    static int ioctl(int fd, unsigned long request, uintptr_t arg)
    {
        int rc = hw_sim_backend.ioctl(fd, request, arg);
        SimTap &t = get();
        std::lock_guard<std::mutex> g(t.m);
        if (t.on)
            t.lines.push_back(decode(fd, request, arg, rc));
        return rc;
    }
    static int close(int fd) { return hw_sim_backend.close(fd); }
    // Writes to other nodes than the FPGAs' (the SPI ports): "S 1819", the bytes in hex.
    static ssize_t write(int fd, const void *buf, size_t len)
    {
        ssize_t rc = hw_sim_backend.write(fd, buf, len);
        SimTap &t = get();
        std::lock_guard<std::mutex> g(t.m);
        if (t.on && device_of(fd) == nullptr)
            t.lines.push_back("S " + bytes(static_cast<const uint8_t *>(buf), unsigned(len)) + (rc < 0 ? " failed" : ""));
        return rc;
    }
};
