// The CFM frames of a simulated cable: each opcode's bytes where another bridge reads them,
// the frames the reader refuses, and the inputs kept in the frame fuzz corpus.
#include "sim/cfm_frames.h"

#include "support/cfm_frame_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const CfmMac A = {0x00, 0x20, 0x8f, 0x7f, 0x01, 0x03}, B = {0x00, 0x20, 0x8f, 0x7f, 0x02, 0x03};

CfmFrame ccm()
{
    CfmFrame f;
    f.dst = cfm_ccm_group(3);
    f.src = A;
    f.vid = 100;
    f.pcp = 7;
    f.level = 3;
    f.opcode = CFM_CCM;
    f.flags = CFM_RDI | 4;
    f.sequence = 0x01020304;
    f.mep_id = 8191;
    f.md_name = "MD1";
    f.ma_name = "MA1";
    f.port_status = 2;
    f.if_status = 1;
    return f;
}

CfmFrame reparsed(const std::vector<uint8_t> &b)
{
    CfmFrame f;
    std::string why;
    EXPECT_TRUE(cfm_frame_parse(b.data(), b.size(), &f, &why)) << why;
    return f;
}

}  // namespace

TEST(CfmFrames, EachOpcodeWhereAPeerReadsIt)
{
    // CCM: tag, ethertype, level 3 version 0, opcode, flags, first TLV offset 70, sequence,
    // MEP id, MAID (MD name format 4, MA name format 2), 16 reserved bytes, port and
    // interface status TLVs, End TLV.
    std::vector<uint8_t> b = cfm_frame_build(ccm());
    ASSERT_EQ(b.size(), 14u + 4 + 4 + 70 + 4 + 4 + 1);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), std::vector<uint8_t>({1, 0x80, 0xc2, 0, 0, 0x33}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 26),
              std::vector<uint8_t>({0x81, 0x00, 0xe0, 100, 0x89, 0x02, 0x60, 1, 0x84, 70, 1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.begin() + 38),
              std::vector<uint8_t>({0x1f, 0xff, 4, 3, 'M', 'D', '1', 2, 3, 'M', 'A', '1'}));
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 9, b.end()), std::vector<uint8_t>({2, 0, 1, 2, 4, 0, 1, 1, 0}));
    CfmFrame f = reparsed(b);
    EXPECT_EQ(f.mep_id, 8191);
    EXPECT_EQ(f.md_name, "MD1");
    EXPECT_EQ(f.ma_name, "MA1");
    EXPECT_EQ(f.flags, CFM_RDI | 4);
    EXPECT_EQ(f.port_status, 2);
    EXPECT_EQ(f.pcp, 7);
    EXPECT_EQ(f.src, A);

    // No MD name: format 1 and no length byte before the MA name.
    CfmFrame y = ccm();
    y.md_name = "";
    y.ma_name = "MEG-ID-13";
    b = cfm_frame_build(y);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 32), std::vector<uint8_t>({1, 2, 9, 'M'}));
    EXPECT_EQ(reparsed(b).ma_name, "MEG-ID-13");

    // LTM: TTL, original and target MAC, first TLV offset 17, the egress identifier TLV.
    CfmFrame ltm;
    ltm.dst = cfm_ltm_group(3);
    ltm.src = A;
    ltm.level = 3;
    ltm.opcode = CFM_LTM;
    ltm.sequence = 9;
    ltm.ttl = 64;
    ltm.original = A;
    ltm.target = B;
    b = cfm_frame_build(ltm);
    EXPECT_EQ(b[5], 0x3b);
    EXPECT_EQ(b[14 + 3], 17);
    EXPECT_EQ(b[14 + 8], 64);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 14 + 15, b.begin() + 14 + 21), std::vector<uint8_t>(B.begin(), B.end()));
    EXPECT_EQ(b[14 + 21], 7);
    f = reparsed(b);
    EXPECT_EQ(f.ttl, 64);
    EXPECT_EQ(f.target, B);
    EXPECT_EQ(f.original, A);

    // LTR: reply TTL, relay action, the reply ingress TLV's MAC.
    CfmFrame ltr;
    ltr.dst = A;
    ltr.src = B;
    ltr.level = 3;
    ltr.opcode = CFM_LTR;
    ltr.flags = CFM_TERMINAL_MEP;
    ltr.sequence = 9;
    ltr.ttl = 63;
    ltr.relay_action = CFM_RLY_HIT;
    ltr.ingress_action = 1;
    ltr.ingress_mac = B;
    b = cfm_frame_build(ltr);
    EXPECT_EQ(b[14 + 3], 6);
    EXPECT_EQ(b[14 + 8], 63);
    EXPECT_EQ(b[14 + 9], CFM_RLY_HIT);
    f = reparsed(b);
    EXPECT_EQ(f.ingress_mac, B);
    EXPECT_EQ(f.relay_action, CFM_RLY_HIT);

    // LBM: the transaction, then the End TLV.
    CfmFrame lbm;
    lbm.dst = B;
    lbm.src = A;
    lbm.level = 7;
    lbm.opcode = CFM_LBM;
    lbm.sequence = 77;
    b = cfm_frame_build(lbm);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end()),
              std::vector<uint8_t>({0x89, 0x02, 0xe0, 3, 0, 4, 0, 0, 0, 77, 0}));
    EXPECT_EQ(reparsed(b).sequence, 77u);
}

TEST(CfmFrames, RefusedFramesAndKeptInputs)
{
    CfmFrame bad = ccm();
    bad.mep_id = 8192;
    EXPECT_TRUE(cfm_frame_build(bad).empty());
    bad = ccm();
    bad.md_name = std::string(42, 'd');  // 2 + 42 + 2 + 3 > 48
    EXPECT_TRUE(cfm_frame_build(bad).empty());
    bad.md_name = std::string(41, 'd');  // 48: the whole MAID
    std::vector<uint8_t> full = cfm_frame_build(bad);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(reparsed(full).md_name, bad.md_name);

    const std::vector<uint8_t> good = cfm_frame_build(ccm());
    struct Case {
        const char *name;
        size_t at;  // byte changed (SIZE_MAX: none), or the length cut to
        int value;  // -1: cut at "at"
    } const cases[] = {
        {"short Ethernet header", 10, -1},
        {"not a CFM ethertype", 17, 0x00},
        {"first TLV offset too small", 21, 69},
        {"first TLV offset past the end", 21, 200},
        {"unknown opcode", 19, 9},
        {"MEP id", 26, 0x20},
        {"MD name format", 28, 3},
        {"MD name length", 29, 45},
        {"MA name format", 33, 5},
        {"TLV past the end", good.size() - 7, 9},
        {"no End TLV", good.size() - 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        if (c.value < 0)
            b.resize(c.at);
        else
            b[c.at] = uint8_t(c.value);
        CfmFrame f;
        std::string why;
        EXPECT_FALSE(cfm_frame_parse(b.data(), b.size(), &f, &why));
        EXPECT_EQ(why, c.name);
    }

    auto inputs = test_fuzz_corpus("cfm_frame_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        cfm_frame_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
