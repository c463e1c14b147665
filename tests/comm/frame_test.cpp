// Frames: the headroom in front, the one byte kept free at the end, headers taken and given
// back, copies, and the hex dump.
#include "comm/comm.h"
#include "support/test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks a frame through its head, tail and max_len offsets: the data lies between head and tail,
// added bytes move tail up, a read moves head up and a header moves it down. The cases on frames
// build them with COM_FrameCreate and hold them in an owning pointer that ends in COM_FrameFree,
// so an ASSERT that leaves a case early still releases them. The last case needs no frame and
// dumps a plain buffer into memory.
struct FrameDeleter {
    void operator()(COM_FRAME *f) const { COM_FrameFree(f); }
};
using Frame = std::unique_ptr<COM_FRAME, FrameDeleter>;

// The length is passed along, so data with zero bytes in it is compared whole.
std::string data_of(COM_FRAME *f) { return std::string(reinterpret_cast<char *>(COM_FrameData(f)), size_t(COM_FrameLen(f))); }

TEST(Frame, AFrameOfNBytesTakesNMinusOneAndHeadersGoInFront)
{
    Frame f(COM_FrameCreate(50));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->head, 20);
    EXPECT_EQ(f->tail, 20);
    EXPECT_EQ(f->max_len, 70);
    EXPECT_EQ(COM_FrameGetPriority(f.get()), 0u);
    std::string body(49, 'x');
    EXPECT_EQ(COM_FrameAdd(f.get(), body.data(), 49), 0);
    // Tail stands at 20 + 49 = 69; one more byte would bring it to max_len, 70, and is refused.
    EXPECT_EQ(COM_FrameAdd(f.get(), "y", 1), -1);
    EXPECT_EQ(COM_AddHeader(f.get(), "h", 1), 0);
    EXPECT_EQ(COM_FrameAdd(f.get(), "y", 1), -1) << "a header leaves the tail where it was";
    EXPECT_EQ(data_of(f.get()), "h" + body);

    // Twenty bytes of headroom exactly.
    Frame g(COM_FrameCreate(4));
    std::string header(20, 'H');
    EXPECT_EQ(COM_AddHeader(g.get(), header.data(), 20), 0);
    EXPECT_EQ(g->head, 0);
    EXPECT_EQ(COM_AddHeader(g.get(), "!", 1), -1);
    EXPECT_EQ(g->head, 0);
    EXPECT_EQ(COM_FrameFree(nullptr), 0);
}

TEST(Frame, TakingAndGivingBackBytes)
{
    Frame f(COM_FrameCreate(10));
    ASSERT_EQ(COM_FrameAdd(f.get(), "a", 1), 0);
    char two[2] = {};
    EXPECT_EQ(COM_FrameGetData(f.get(), two, 2), -1);
    EXPECT_EQ(f->head, 20) << "a refused read leaves the frame as it was";
    ASSERT_EQ(COM_FrameAdd(f.get(), "bc", 2), 0);
    ASSERT_EQ(COM_FrameGetData(f.get(), two, 2), 0);
    EXPECT_EQ(std::string(two, 2), "ab");
    // A peek: the two bytes read are given back exactly.
    ASSERT_EQ(COM_FrameTransferUp(f.get(), -2, 0), 0);
    EXPECT_EQ(data_of(f.get()), "abc");
    // Trailing bytes dropped; steps that would leave no valid frame are refused whole.
    ASSERT_EQ(COM_FrameTransferUp(f.get(), 0, 1), 0);
    EXPECT_EQ(data_of(f.get()), "ab");
    // Head is 20 and tail 22 here: -21 would put head before the buffer, 3 would put it past tail,
    // and -100 would put tail at 122 with max_len at 30.
    EXPECT_EQ(COM_FrameTransferUp(f.get(), -21, 0), -1);
    EXPECT_EQ(COM_FrameTransferUp(f.get(), 3, 0), -1);
    EXPECT_EQ(COM_FrameTransferUp(f.get(), 0, -100), -1) << "never past the data area";
    EXPECT_EQ(data_of(f.get()), "ab");

    // Writing in place, as a read from a file or socket does.
    uint8_t *at = COM_FrameAddDirect(f.get());
    at[0] = 'z';
    EXPECT_EQ(COM_FrameUpdate(f.get(), 1), 0);
    EXPECT_EQ(data_of(f.get()), "abz");
    // Tail is 23 and max_len 30, so this claims 7 bytes, which would use up the byte kept free.
    EXPECT_EQ(COM_FrameUpdate(f.get(), f->max_len - f->tail), -1);
    char out[8] = {};
    EXPECT_EQ(COM_FrameCopyOut(f.get(), out), 0);
    EXPECT_STREQ(out, "abz");
}

TEST(Frame, CopiesKeepHeadTailAndDataButNotThePriority)
{
    Frame f(COM_FrameCreate(40));
    ASSERT_EQ(COM_FrameAdd(f.get(), "0123456789abcdef", 16), 0);
    char skip[3];
    ASSERT_EQ(COM_FrameGetData(f.get(), skip, 3), 0);
    COM_FrameSetPriority(f.get(), 10);
    // 20 bytes of headroom plus the 3 read; tail is 20 + 16 = 36.
    ASSERT_EQ(f->head, 23);
    Frame c(COM_FrameCopy(f.get()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->head, 23);
    EXPECT_EQ(c->tail, 36);
    EXPECT_EQ(c->max_len, f->max_len);
    EXPECT_EQ(data_of(c.get()), "3456789abcdef");
    EXPECT_EQ(COM_FrameGetPriority(c.get()), 0u);
    Frame d(COM_FrameDup(f.get()));
    EXPECT_EQ(d->head, 23);
    EXPECT_EQ(d->tail, 36);
    EXPECT_EQ(COM_FrameGetPriority(nullptr), 0u);
}

TEST(Frame, DumpLinesOfSixteenWithTheirCharacters)
{
    std::string bytes = "ABCDEFGHIJKLMNOP\x01qrs";
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    ASSERT_EQ(COM_DumpBuffer(out, bytes.data(), int(bytes.size())), 0);
    COM_DumpBuffer(out, bytes.data(), 0);
    // open_memstream brings text and len up to date on a flush or close, so they are read only
    // after this; the buffer is then the caller's to free.
    std::fclose(out);
    std::string dump(text, len);
    std::free(text);
    // Four bytes fill 12 of the 48 hex columns, so the second line pads 36 + 10 = 46 spaces; the
    // unprintable 0x01 shows as a dot.
    EXPECT_EQ(dump, "0000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 " + std::string(10, ' ') +
                        "ABCDEFGHIJKLMNOP\n0010: 01 71 72 73 " + std::string(46, ' ') + ".qrs\n");
}

}  // namespace
