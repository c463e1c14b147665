// The radio images of sim-images, read back with the checks the loaders make: the modem
// firmware's size, checksum and record walk; the outdoor unit's image header; the S-record
// text (record types, lengths, the end of the text) and the records' own checksums, which
// only the unit's bootloader verifies. Every broken form fails its one check and no other.
#include "support/test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::string run_images(const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{test_build_dir() + "/sim/sim-images", root};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out);
    return rc == 0 ? "" : "exit " + std::to_string(rc) + ": " + out;
}

uint32_t le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return v;
}

// The failed checks of a modem firmware image: "size", "checksum", "walk".
std::set<std::string> firmware_faults(const std::string &img)
{
    if (img.size() < 8192 + 24 + 8)
        return {"size"};
    std::set<std::string> faults;
    uint32_t sum = 0;
    for (size_t i = 4; i < img.size() - 4; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < img.size() - 4; k++)
            w |= uint32_t(uint8_t(img[i + k])) << (8 * k);
        sum += w;
    }
    if ((sum ^ 0xDEADBEEF) != le32(img, img.size() - 4))
        faults.insert("checksum");
    // The records fill the data region up to the end word, which precedes the checksum.
    uint64_t region = le32(img, 12), pos = 24 + 8192, end = 24 + region;
    bool walk_ok = end + 8 == img.size();
    while (walk_ok && pos < end) {
        if (pos + 8 > end) {
            walk_ok = false;
            break;
        }
        if (le32(img, size_t(pos)) == 0)
            break;
        pos += 8 + (uint8_t(img[size_t(pos) + 6]) | uint32_t(uint8_t(img[size_t(pos) + 7])) << 8);
    }
    if (!walk_ok || pos > end)
        faults.insert("walk");
    return faults;
}

int hexval(const std::string &s, size_t at, size_t n, bool *ok)
{
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = at + i < s.size() ? s[at + i] : '?';
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            *ok = false;
        v = v * 16 + (d < 0 ? 0 : d);
    }
    return v;
}

// The failed checks of an outdoor-unit image: "header"; for a software image (text) also
// "records" (types 0, 3, 7 only, at most 255 characters, inside the text, ended by S7, each
// followed by CR LF) and "sums" (the records' checksums).
std::set<std::string> unit_image_faults(const std::string &img, bool text)
{
    if (img.size() < 2 || img[0] != 'P' || uint8_t(img[1]) < 2 || uint8_t(img[1]) > img.size())
        return {"header"};
    if (!text)
        return {};
    std::string t = img.substr(uint8_t(img[1]));
    std::set<std::string> faults;
    size_t at = 0;
    bool ended = false;
    while (!ended) {
        bool ok = true;
        if (at + 4 > t.size() || t[at] != 'S' || std::string("037").find(t[at + 1]) == std::string::npos) {
            faults.insert("records");
            break;
        }
        size_t n = size_t(hexval(t, at + 2, 2, &ok)), len = 4 + 2 * n;
        if (len > 255 || at + len + 2 > t.size() || t.compare(at + len, 2, "\r\n") != 0) {
            faults.insert("records");
            break;
        }
        unsigned sum = 0;
        for (size_t i = 0; i <= n; i++)
            sum += unsigned(hexval(t, at + 2 + 2 * i, 2, &ok));
        if ((sum & 0xFF) != 0xFF || !ok)
            faults.insert("sums");
        ended = t[at + 1] == '7';
        at += len + 2;
    }
    return faults;
}

struct Form {
    const char *name, *form, *fault;
};

TEST(SimImages, HealthyImagesPassEveryCheck)
{
    std::string root = test_make_dir("images");
    ASSERT_EQ(run_images(root, {}), "");
    std::string fw = test_read_file(root + "/usr/local/lib/idu_fw/pvg610.fw");
    EXPECT_EQ(firmware_faults(fw), std::set<std::string>{});
    EXPECT_EQ(std::string(fw.data() + 4, 3), std::string("\x04\x02\x11", 3));  // version 4.2.17
    std::string fpga = test_read_file(root + "/usr/local/lib/rfu/corvane.fw");
    EXPECT_EQ(unit_image_faults(fpga, false), std::set<std::string>{});
    EXPECT_NE(fpga.find('\xC0', 2), std::string::npos);  // bytes the serial framing escapes
    EXPECT_NE(fpga.find('\xDB', 2), std::string::npos);
    for (const char *m : {"corvane", "pellite", "tobrin", "dunmoor", "ralvek", "oster", "rfuq", "wendolite"}) {
        std::string sw = test_read_file(root + "/usr/local/lib/rfu/" + m + ".sw");
        EXPECT_EQ(unit_image_faults(sw, true), std::set<std::string>{}) << m;
        std::string text = sw.substr(uint8_t(sw[1]));
        EXPECT_EQ(text.rfind("S0", 0), 0u) << m;
        size_t lines = 0;
        for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
            lines++;
        EXPECT_EQ(lines, 12u) << m;  // S0, ten S3, S7
        EXPECT_NE(text.find("S3150020"), std::string::npos) << m;  // records of segment 2
    }

    // A second run keeps what the folder holds, a broken image a test placed among it.
    ASSERT_EQ(run_images(root, {"oster.sw", "type5"}), "");
    std::string broken = test_read_file(root + "/usr/local/lib/rfu/oster.sw");
    ASSERT_EQ(run_images(root, {}), "");
    EXPECT_EQ(test_read_file(root + "/usr/local/lib/rfu/oster.sw"), broken);
    ASSERT_EQ(run_images(root, {"oster.sw", "good"}), "");
    EXPECT_EQ(unit_image_faults(test_read_file(root + "/usr/local/lib/rfu/oster.sw"), true), std::set<std::string>{});
    test_remove_tree(root);
}

TEST(SimImages, EachBrokenFormFailsExactlyItsCheck)
{
    const Form forms[] = {
        {"pvg610.fw", "short", "size"},
        {"pvg610.fw", "bad-checksum", "checksum"},
        {"pvg610.fw", "past-end", "walk"},
        {"corvane.fw", "short", "header"},
        {"corvane.fw", "bad-header-length", "header"},
        {"tobrin.sw", "short", "header"},
        {"tobrin.sw", "bad-header-length", "header"},
        {"pellite.sw", "bad-checksum", "sums"},
        {"dunmoor.sw", "type5", "records"},
        {"ralvek.sw", "long-record", "records"},
        {"rfuq.sw", "past-end", "records"},
    };
    std::string root = test_make_dir("images");
    for (const Form &f : forms) {
        ASSERT_EQ(run_images(root, {f.name, f.form}), "") << f.name << " " << f.form;
        std::string name = f.name;
        bool fw = name == "pvg610.fw";
        std::string img = test_read_file(root + (fw ? "/usr/local/lib/idu_fw/" : "/usr/local/lib/rfu/") + name);
        std::set<std::string> got = fw ? firmware_faults(img) : unit_image_faults(img, name.ends_with(".sw"));
        EXPECT_EQ(got, std::set<std::string>{f.fault}) << f.name << " " << f.form;
    }
    // Forms an image does not have, and names no image has, are refused.
    EXPECT_NE(run_images(root, {"corvane.fw", "type5"}), "");
    EXPECT_NE(run_images(root, {"pvg610.fw", "bad-header-length"}), "");
    EXPECT_NE(run_images(root, {"other.sw", "good"}), "");
    test_remove_tree(root);
}

}  // namespace
