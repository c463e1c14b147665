/*
 * Pins down a block cipher, the Base64 pair and a 7-bit checksum, first with fixed answers and
 * then with properties such as round trips. The block and buffer calls take no key: they use the
 * schedule that RC5_Init or RC5_SetKey loaded last, so each cipher case loads one before it
 * encrypts. The key file cases put a file under the unit's root and then call RC5_Init, which
 * reads it. The Base64 and checksum cases need no setup.
 */
#include "util/cipher.h"
#include "util/unit_root.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Two lower-case digits per byte, high half first: 0xa3 gives "a3".
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Encrypts one 8-byte block under the key loaded last, so the same block gives other text after
// RC5_SetKey.
std::string encrypt_hex(const uint8_t block[8])
{
    uint8_t out[8];
    RC5_EncryptBlock(block, out);
    return hex(out, 8);
}

// Puts the first len bytes of key in the unit's key file with exactly this mode. It takes effect
// at the next RC5_Init, not before.
void write_key_file(const uint8_t *key, size_t len, mode_t mode)
{
    std::string path = unit_path(RC5_KEY_FILE);
    // The directory has to exist before the file can be written into it.
    unit_mkdirs(unit_path("/etc/qomd"));
    test_write_file(path, std::string(reinterpret_cast<const char *>(key), len));
    // chmod sets the bits whatever the umask is, and also when the file is left from an earlier
    // row with another mode.
    chmod(path.c_str(), mode);
}

}  // namespace

// Stored passwords stay readable only while these never change.
TEST(RC5, KnownAnswersOfTheKeySchedule)
{
    const uint8_t zero[8] = {}, counting[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(RC5_Init(), 0);  // no key file: the default key
    EXPECT_EQ(encrypt_hex(zero), "a31458959a524c62");
    EXPECT_EQ(encrypt_hex(counting), "0f3189e1b852545c");
    uint8_t key[32] = {};
    RC5_SetKey(key);
    EXPECT_EQ(encrypt_hex(zero), "0447cd4c5de45f44");
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i);
    RC5_SetKey(key);
    // "password" is eight characters, so the cast reads one whole block and leaves out the
    // terminating zero.
    EXPECT_EQ(encrypt_hex(reinterpret_cast<const uint8_t *>("password")), "b90ad488fd623970");
}

TEST(RC5, BuffersRoundTripBlockByBlockWithoutChaining)
{
    // Loads a schedule before the first block; the checks down to the key loop hold under
    // whichever key that is.
    RC5_Init();
    uint8_t in[33], enc[40], dec[40];
    // 37 is odd, so the 33 bytes all differ and a swapped or repeated block shows. The last one is
    // 32 * 37 + 1 = 1185, cut to 161, which cannot be mistaken for zero padding.
    for (int i = 0; i < 33; ++i)
        in[i] = uint8_t(i * 37 + 1);
    // The fill marks bytes the cipher has not touched; enc[32] must still hold it after 32 bytes
    // are encrypted.
    std::memset(enc, 0xEE, sizeof enc);
    RC5_EncryptBuffer(in, enc, 32);
    EXPECT_EQ(enc[32], 0xEE) << "32 bytes write exactly 4 blocks";
    RC5_DecryptBuffer(enc, dec, 32);
    EXPECT_EQ(std::memcmp(in, dec, 32), 0);

    // 33 bytes: a fifth block holding the last byte and seven zeros.
    RC5_EncryptBuffer(in, enc, 33);
    // The initializer sets the first byte and zeroes the other seven, which is the padding the
    // fifth block must have.
    uint8_t last[8] = {in[32]}, last_enc[8];
    RC5_EncryptBlock(last, last_enc);
    EXPECT_EQ(std::memcmp(enc + 32, last_enc, 8), 0);
    // 37 is four blocks and five bytes, so 32 bytes are decrypted.
    RC5_DecryptBuffer(enc, dec, 37);  // the trailing partial block is ignored
    EXPECT_EQ(std::memcmp(in, dec, 32), 0);

    // No chaining: equal plaintext blocks give equal ciphertext blocks.
    uint8_t zeros[16] = {}, z[16];
    RC5_EncryptBuffer(zeros, z, 16);
    EXPECT_EQ(std::memcmp(z, z + 8, 8), 0);

    // Round trip over many blocks and keys.
    for (int k = 0; k < 8; ++k) {
        uint8_t key[32];
        // The first key byte is k * 31, from 0 to 217, so the eight keys differ.
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t(k * 31 + i * 7);
        RC5_SetKey(key);
        for (int b = 0; b < 64; ++b) {
            uint8_t blk[8], e[8], d[8];
            // The sum is cut to a byte: b = 2, i = 3, k = 1 gives 26 + 3 + 16 = 45. With b and k
            // both 0 the block is all zeros.
            for (int i = 0; i < 8; ++i)
                blk[i] = uint8_t(b * 13 + i * k + (b << i));
            RC5_EncryptBlock(blk, e);
            RC5_DecryptBlock(e, d);
            ASSERT_EQ(std::memcmp(blk, d, 8), 0) << k << " " << b;
        }
    }
}

TEST(RC5, KeyFileOfTheUnitReplacesTheDefaultKey)
{
    const uint8_t zero[8] = {};
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(0xA0 + i);
    // The file must be in place before RC5_Init, which is what reads it.
    write_key_file(key, 32, 0600);
    ASSERT_EQ(RC5_Init(), 0);
    std::string with_file = encrypt_hex(zero);
    // Loading the same 32 bytes directly must give the same ciphertext, which shows that the
    // file's bytes reach the schedule unchanged and in order.
    RC5_SetKey(key);
    EXPECT_EQ(encrypt_hex(zero), with_file);
    EXPECT_NE(with_file, "a31458959a524c62");
}

TEST(RC5, UnusableKeyFileIsRefusedAndTheDefaultKeyStays)
{
    const uint8_t zero[8] = {};
    uint8_t key[32] = {1};
    // Each row breaks one rule only: the first has the right length and a mode others can read,
    // the other two have the right mode and a wrong length.
    struct Case {
        size_t len;
        mode_t mode;
        const char *log;
    } cases[] = {
        {32, 0644, "must be readable by its owner only"},
        {31, 0600, "must hold exactly 32 bytes"},
        {0, 0600, "must hold exactly 32 bytes"},
    };
    for (const Case &c : cases) {
        write_key_file(key, c.len, c.mode);
        // The mark limits the search to this row's messages; the last two rows expect the same
        // text, so an older message could otherwise satisfy the check.
        size_t mark = test_unit_log_mark();
        EXPECT_EQ(RC5_Init(), -1) << c.log;
        EXPECT_NE(test_unit_log_since(mark).find(c.log), std::string::npos);
        // A refused file must leave the default schedule in force, so the known answer of the
        // default key comes back.
        EXPECT_EQ(encrypt_hex(zero), "a31458959a524c62");
    }
}

TEST(Base64, EncodesInGroupsWithPaddingAndStopsWhenFull)
{
    // size is the room in the output and n the number of characters returned, without the
    // terminating zero.
    struct Case {
        const char *in;
        int size;
        const char *out;
        int n;
    } cases[] = {
        {"abc", 10, "YWJj", 4},
        {"a", 10, "YQ==", 4},
        {"ab", 10, "YWI=", 4},
        {"", 10, "", 0},
        {"foobar", 10, "Zm9vYmFy", 8},
        {"abc", 2, "YW", 2},  // cut inside a group, no zero written
        {"abc", 4, "YWJj", 4},
    };
    for (const Case &c : cases) {
        char out[16];
        // The fill shows whether a zero was written behind the text. The buffer is larger than the
        // biggest size in the table, so out[n] is always inside it.
        std::memset(out, '#', sizeof out);
        int n = UTIL_Base64Encode(out, c.size, reinterpret_cast<const uint8_t *>(c.in), int(std::strlen(c.in)));
        EXPECT_EQ(n, c.n) << c.in;
        EXPECT_EQ(std::string(out, size_t(n)), c.out) << c.in;
        // The zero is added only when there is room: "abc" with size 4 fills all four places, so
        // out[4] keeps its '#'.
        EXPECT_EQ(out[n], n < c.size ? '\0' : '#') << c.in << " " << c.size;
    }
}

TEST(Base64, DecodeValidatesEveryCharacter)
{
    // bytes is what has been decoded when the call returns, also for a refused text: "YWJjYQ="
    // gives "abc" and "a" before its short last group makes it fail.
    struct Case {
        const char *in;
        const char *bytes;
        int rc;
    } cases[] = {
        {"YWJj", "abc", 0},
        {"YQ", "a", -1},        // two characters, no padding
        {"YQ==", "a", 0},
        {"YWI=", "ab", 0},
        {"YQ==YWJj", "a", -1},  // padding only in the last group
        {"Y!Jj", "", -1},
        {"YWJjYQ=", "abca", -1},
        {"YWJ", "ab", -1},
        {"Y", "", -1},
        {"", "", 0},
        {"YW=j", "a", -1},
        {"Zm9vYmFy", "foobar", 0},
    };
    for (const Case &c : cases) {
        uint8_t out[16];
        // size goes in as the room and comes back as the decoded count, so it has to be set again
        // for each row.
        int size = sizeof out;
        EXPECT_EQ(UTIL_Base64Decode(out, &size, c.in, int(std::strlen(c.in))), c.rc) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(size)), c.bytes) << c.in;
    }
    // A full output stops the writing, not the validation.
    uint8_t two[2];
    // The text decodes to the six bytes "abcdef", but only two fit: the call still succeeds and
    // size stays 2.
    int size = 2;
    EXPECT_EQ(UTIL_Base64Decode(two, &size, "YWJjZGVm", 8), 0);
    EXPECT_EQ(size, 2);
    size = 2;
    // The bad character is the sixth, well after the output is full, and must still be found.
    EXPECT_EQ(UTIL_Base64Decode(two, &size, "YWJjZ!Vm", 8), -1);
    // '=' is padding and not one of the 64 characters, so a caller has to treat it separately.
    EXPECT_EQ(UTIL_IsBase64Char('='), 0);
    EXPECT_EQ(UTIL_IsBase64Char('/'), 1);
    EXPECT_EQ(UTIL_IsBase64Char(0xC3), 0);
}

TEST(Base64, RoundTripOfEveryLengthAndByte)
{
    std::vector<uint8_t> data(256);
    // Runs from 255 down to 0, so the full length contains every byte value once.
    for (int i = 0; i < 256; ++i)
        data[size_t(i)] = uint8_t(255 - i);
    for (int len = 0; len <= 256; ++len) {
        // Leaves room for the padded text and its zero: length 256 needs 344 + 1 characters and
        // gets 349.
        std::vector<char> text(size_t(len) * 4 / 3 + 8);
        int n = UTIL_Base64Encode(text.data(), int(text.size()), data.data(), len);
        // Three bytes, or a started group of three, give four characters: length 4 gives 6 / 3 * 4
        // = 8.
        ASSERT_EQ(n, (len + 2) / 3 * 4);
        // One byte more than needed, so that length 0 still has a buffer and the returned size
        // must be the decoded count, not the room.
        std::vector<uint8_t> back(size_t(len) + 1);
        int size = int(back.size());
        ASSERT_EQ(UTIL_Base64Decode(back.data(), &size, text.data(), n), 0) << len;
        ASSERT_EQ(size, len);
        ASSERT_EQ(std::memcmp(back.data(), data.data(), size_t(len)), 0) << len;
    }
}

TEST(CRC7, CheckValueAndRange)
{
    const uint8_t check[] = "123456789";
    // Length 9 leaves out the array's terminating zero.
    EXPECT_EQ(UTIL_TableChecksum(0, check, 9), 0x75);
    // No input returns the starting value unchanged, which is what makes continuing in pieces
    // possible.
    EXPECT_EQ(UTIL_TableChecksum(0x33, check, 0), 0x33);
    // Continuing from a partial result equals one pass.
    EXPECT_EQ(UTIL_TableChecksum(UTIL_TableChecksum(0, check, 4), check + 4, 5), 0x75);
    // Tries each byte value once, with its low seven bits as the starting value; the result must
    // stay within seven bits.
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = uint8_t(b);
        ASSERT_LT(UTIL_TableChecksum(uint8_t(b & 127), &byte, 1), 128);
    }
}
