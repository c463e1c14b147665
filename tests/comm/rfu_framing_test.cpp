// The outdoor unit's framing as the device encodes and decodes it: END delimiters, ESC
// escapes, two Fletcher check bytes, write pieces of 30 bytes, frames spread over reads,
// and the check and framing flags.
#include "comm/comm_private.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

struct Framing : ::testing::Test {
    COM_DEV_LAYER dev{};
    RFU_DEV_DATA rfu{};
    uint8_t buf[RFU_MAX_FRAME];
    COM_FRAME *frame = nullptr;

    void SetUp() override
    {
        sRFU_InitData(&rfu, &dev);
        rfu.read_buf = buf;
    }
    void TearDown() override { COM_FrameFree(frame); }

    // What one encoding hands on, piece by piece.
    std::vector<Bytes> encode(const Bytes &data, int chunk = RFU_WRITE_CHUNK)
    {
        COM_FRAME *f = COM_FrameCreate(RFU_MAX_FRAME);
        COM_FrameAdd(f, data.data(), int(data.size()));
        std::vector<Bytes> pieces;
        sRFU_Encode(&rfu, f, chunk, [](void *arg, const uint8_t *b, int n) {
            static_cast<std::vector<Bytes> *>(arg)->push_back(Bytes(b, b + n));
        }, &pieces);
        COM_FrameFree(f);
        return pieces;
    }
    Bytes wire(const Bytes &data)
    {
        Bytes all;
        for (const Bytes &p : encode(data))
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // One read's bytes through the decoder: "P:<hex>" for a frame, "R" for a refused one,
    // "-" when the read ran out before a frame ended.
    std::vector<std::string> read(const Bytes &bytes)
    {
        std::memcpy(buf, bytes.data(), bytes.size());
        rfu.unread = int32_t(bytes.size());
        rfu.read_pos = 0;
        std::vector<std::string> out;
        while (rfu.unread > 0) {
            if (frame == nullptr)
                frame = COM_FrameCreate(RFU_MAX_FRAME);
            int rc = sRFU_Decode(&rfu, frame);
            if (rc == DATA_PENDING) {
                out.push_back("-");
                break;
            }
            std::string r = rc == DATA_PASS ? "P:" : "R";
            if (rc == DATA_PASS)
                for (int i = 0; i < COM_FrameLen(frame); ++i) {
                    char h[4];
                    std::snprintf(h, sizeof h, "%02x", COM_FrameData(frame)[i]);
                    r += h;
                }
            out.push_back(r);
            COM_FrameFree(frame);
            frame = nullptr;
        }
        return out;
    }
};

TEST_F(Framing, EncodingEscapesAndChecks)
{
    EXPECT_EQ(wire({'a', 'b', 'c'}), (Bytes{0xC0, 0x61, 0x62, 0x63, 0x8C, 0x4C, 0xC0}));
    Bytes escaped = wire({0xC0, 0xDB});
    EXPECT_EQ(Bytes(escaped.begin() + 1, escaped.begin() + 5), (Bytes{0xDB, 0xDC, 0xDB, 0xDD}));
    // Flags: no check bytes, no delimiters.
    rfu.crc_flags = RFU_CRC_IN;
    EXPECT_EQ(wire({'a', 'b', 'c'}), (Bytes{0xC0, 0x61, 0x62, 0x63, 0xC0}));
    rfu.framed_flags = RFU_FRAMED_IN;
    EXPECT_EQ(wire({'a', 'b', 'c'}), (Bytes{0x61, 0x62, 0x63}));
}

TEST_F(Framing, WritesGoOutInPiecesOfThirtyBytes)
{
    // 31 data bytes, two check bytes and two ENDs: 35 bytes, written as 30 and 5.
    auto pieces = encode(Bytes(31, 0x11));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 30u);
    EXPECT_EQ(pieces[1].size(), 5u);
    // Escapes count on the line: 199 bytes of END take 400 bytes and 14 pieces.
    pieces = encode(Bytes(199, 0xC0));
    EXPECT_EQ(pieces.size(), 14u);
    EXPECT_EQ(pieces.back().size(), 402u - 13 * 30);
}

TEST_F(Framing, DecodingFramesAcrossReads)
{
    struct Case {
        const char *name;
        std::vector<Bytes> reads;
        std::vector<std::vector<std::string>> results;
        uint32_t errors;
    } cases[] = {
        {"leading ENDs skipped", {{0xC0, 0xC0, 0x61, 0x62, 0x63, 0x8C, 0x4C, 0xC0}}, {{"P:616263"}}, 0},
        {"bad check byte", {{0xC0, 0x61, 0x62, 0x63, 0x8C, 0x4D, 0xC0}}, {{"R"}}, 1},
        {"escapes", {wire({0xC0, 0xDB, 0x41})}, {{"P:c0db41"}}, 0},
        {"an escape of another byte is that byte", {{0xC0, 0xDB, 0x41}}, {{"-"}}, 0},
        {"split over three reads", {{0xC0, 0x61}, {0x62, 0x63}, {0x8C, 0x4C, 0xC0}}, {{"-"}, {"-"}, {"P:616263"}}, 0},
        {"two frames in one read", {{0xC0, 0x61, 0x62, 0x63, 0x8C, 0x4C, 0xC0, 0xC0, 0x61, 0x62, 0x63, 0x8C, 0x4C, 0xC0}},
         {{"P:616263", "P:616263"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(read(c.reads[i]), c.results[i]) << "read " << i;
        EXPECT_EQ(rfu.stats.err.load(), c.errors);
        COM_FrameFree(frame);
        frame = nullptr;
    }
}

TEST_F(Framing, AFrameOfOnlyCheckBytesIsAnErrorAndTakesItsReadWithIt)
{
    // Two bytes whose sums check (0xFF 0xFF), then a good frame in the same read.
    Bytes bytes = {0xC0, 0xFF, 0xFF, 0xC0};
    Bytes good = wire({'o', 'k'});
    bytes.insert(bytes.end(), good.begin(), good.end());
    EXPECT_EQ(read(bytes), std::vector<std::string>{"R"});
    EXPECT_EQ(rfu.stats.err.load(), 1u);
    EXPECT_EQ(read(good), std::vector<std::string>{"P:6f6b"});
}

TEST_F(Framing, AnOverlongFrameIsRefusedAndTheNextOneStillChecks)
{
    // 150 bytes, then 60 more: the frame is full at 199 and the rest of that read goes,
    // the frame that followed in it too.
    EXPECT_EQ(read(Bytes(150, 0x55)), std::vector<std::string>{"-"});
    Bytes second(60, 0x55);
    Bytes lost = wire({'x'});
    second.insert(second.end(), lost.begin(), lost.end());
    EXPECT_EQ(read(second), std::vector<std::string>{"R"});
    // The next frame decodes from clean sums.
    EXPECT_EQ(read(wire({'g'})), std::vector<std::string>{"P:67"});
    EXPECT_EQ(rfu.stats.err.load(), 0u);
}

TEST_F(Framing, WithoutFramingEveryReadIsOneFrameChecksAndAll)
{
    rfu.framed_flags = RFU_FRAMED_OUT;
    EXPECT_EQ(read({1, 2, 3, 4, 5, 6, 7}), std::vector<std::string>{"P:01020304050607"});
    // Without the check the bytes pass as they came, delimiters still cut frames.
    rfu.framed_flags = RFU_FRAMED_IN | RFU_FRAMED_OUT;
    rfu.crc_flags = 0;
    EXPECT_EQ(read({0xC0, 0x61, 0x62, 0xC0}), std::vector<std::string>{"P:6162"});
}

TEST_F(Framing, ConfigurationCodes)
{
    uint32_t errors = 7;
    rfu.stats.err = 3;
    COM_CONFIG get = {C_GET_ERRORS, reinterpret_cast<uintptr_t>(&errors)};
    EXPECT_EQ(sRFU_Config(&rfu, &get), DATA_TAKEN);
    EXPECT_EQ(errors, 3u);
    COM_CONFIG set = {C_SET_ERRORS, 9};
    EXPECT_EQ(sRFU_Config(&rfu, &set), DATA_TAKEN);
    EXPECT_EQ(rfu.stats.err.load(), 9u);
    COM_CONFIG crc = {C_RFU_CRC, RFU_CRC_OUT}, framed = {C_RFU_FRAMED, RFU_FRAMED_IN};
    EXPECT_EQ(sRFU_Config(&rfu, &crc), DATA_TAKEN);
    EXPECT_EQ(sRFU_Config(&rfu, &framed), DATA_TAKEN);
    EXPECT_EQ(rfu.crc_flags.load(), RFU_CRC_OUT);
    EXPECT_EQ(rfu.framed_flags.load(), RFU_FRAMED_IN);
    COM_CONFIG address = {C_ADDRESS, 2};
    EXPECT_EQ(sRFU_Config(&rfu, &address), DATA_REJ);
}

}  // namespace
