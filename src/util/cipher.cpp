/*
 * Turns stored text and binary values into forms that can be kept or sent: an RC5 block cipher,
 * base64 and a 7-bit checksum. Both cipher directions read one subkey array shared by the whole
 * process, so a key must be installed before the first block; RC5_Init picks it from the key file
 * or the built-in default and hands it to RC5_SetKey. The buffer calls only split their input into
 * blocks for the block calls. Base64 and the checksum use fixed tables and keep no state between
 * calls.
 */
#include "util/cipher.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

namespace {

constexpr uint32_t P32 = 0xB7E15163;
constexpr uint32_t Q32 = 0x9E3779B9;
constexpr int ROUNDS = 12;
// The length takes part in the mixing: 34 words give 102 steps, so cutting the array to the 26
// words used would change those 26 too, and data already enciphered could no longer be read.
constexpr int SCHEDULE_WORDS = 34;  // mixed as for 16 rounds; 12 rounds use S[0..25]

// The product's key since its first release: stored passwords are enciphered with it
// unless the unit has its own key file.
constexpr uint8_t default_key[RC5_KEY_LEN] = {
    0x5a, 0x13, 0xc7, 0x9e, 0x41, 0x2b, 0xf0, 0x86, 0x3d, 0xa4, 0x77, 0x0c, 0xe9, 0x52, 0x18, 0xbb,
    0x6f, 0xd1, 0x24, 0x8a, 0x93, 0x3e, 0x05, 0xcc, 0x71, 0xb8, 0x4d, 0xe2, 0x1a, 0x67, 0xf5, 0x30,
};

uint32_t S[SCHEDULE_WORDS];

// Counts come from the data, so they are reduced to 0..31 here; 0 is handled apart because
// shifting a 32-bit value by 32 is undefined.
inline uint32_t rotl(uint32_t x, uint32_t n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); }
inline uint32_t rotr(uint32_t x, uint32_t n) { return n % 32 == 0 ? x : (x >> (n % 32)) | (x << (32 - n % 32)); }

// -1 when the file exists but cannot serve as a key; 1 when absent; 0 with key filled.
int read_key_file(const std::string &path, uint8_t key[RC5_KEY_LEN])
{
    // With O_NOFOLLOW a symbolic link as the last path component fails to open, which is then
    // reported as an unusable key, not as an absent one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return 1;
        log_err("RC5_Init: can't open key file %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    // The checks look at the opened descriptor, so the file examined is the one read, even if the
    // path is replaced meanwhile. Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        log_err("RC5_Init: key file %s is not a regular file", path.c_str());
    else if ((st.st_mode & 077) != 0)
        log_err("RC5_Init: key file %s must be readable by its owner only", path.c_str());
    else if (st.st_size != RC5_KEY_LEN || ::read(fd, key, RC5_KEY_LEN) != RC5_KEY_LEN)
        log_err("RC5_Init: key file %s must hold exactly %d bytes", path.c_str(), RC5_KEY_LEN);
    else
        rc = 0;
    ::close(fd);
    return rc;
}

constexpr std::array<uint8_t, 256> make_crc7_table()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // The CRC-7 of byte i, most significant bit first, in the low 7 bits.
        uint8_t c = uint8_t(i & 0x80 ? i ^ 0x89 : i);
        // Seven more shifts complete the eight bits, the first having been handled above. XOR with
        // 0x89 also clears bit 7, so c stays within 7 bits. For i = 1 the shifts reach 0x80 on the
        // last turn, giving 0x09.
        for (int j = 1; j < 8; ++j) {
            c = uint8_t(c << 1);
            if (c & 0x80)
                c ^= 0x89;
        }
        t[size_t(i)] = c;
    }
    return t;
}
constexpr std::array<uint8_t, 256> crc7_table = make_crc7_table();

constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// Expands the key into S, overwriting the previous subkeys in place; a block processed on another
// thread at that moment would see a mixture of both keys.
int RC5_SetKey(const uint8_t key[RC5_KEY_LEN])
{
    // Key bytes are gathered least significant first, although the data blocks are read
    // big-endian. Both orders are part of the stored format.
    uint32_t L[RC5_KEY_LEN / 4];
    for (int i = 0; i < RC5_KEY_LEN / 4; ++i)
        L[i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
               uint32_t(key[4 * i + 3]) << 24;
    S[0] = P32;
    for (int i = 1; i < SCHEDULE_WORDS; ++i)
        S[i] = S[i - 1] + Q32;
    uint32_t A = 0, B = 0;
    // i and j wrap separately: the 102 steps go three times over S and nearly thirteen times over
    // the 8 key words. The sums rely on unsigned wrap-around modulo 2^32.
    for (int k = 0, i = 0, j = 0; k < 3 * SCHEDULE_WORDS; ++k) {
        A = S[i] = rotl(S[i] + A + B, 3);
        B = L[j] = rotl(L[j] + A + B, A + B);
        i = (i + 1) % SCHEDULE_WORDS;
        j = (j + 1) % (RC5_KEY_LEN / 4);
    }
    return 0;
}

int RC5_Init()
{
    uint8_t key[RC5_KEY_LEN];
    int rc = read_key_file(unit_path(RC5_KEY_FILE), key);
    // Subkeys are set in every case: an absent file (1) counts as success with the default key,
    // while an unusable one (-1) also gets the default key but is reported to the caller.
    RC5_SetKey(rc == 0 ? key : default_key);
    std::memset(key, 0, sizeof key);
    return rc < 0 ? -1 : 0;
}

// Both words are loaded before anything is stored, so in and out may be the same block.
int RC5_EncryptBlock(const uint8_t in[RC5_BLOCK_LEN], uint8_t out[RC5_BLOCK_LEN])
{
    uint32_t A = be_get32(in) + S[0];
    uint32_t B = be_get32(in + 4) + S[1];
    for (int r = 1; r <= ROUNDS; ++r) {
        A = rotl(A ^ B, B) + S[2 * r];
        B = rotl(B ^ A, A) + S[2 * r + 1];
    }
    be_put32(out, A);
    be_put32(out + 4, B);
    return 0;
}

int RC5_DecryptBlock(const uint8_t in[RC5_BLOCK_LEN], uint8_t out[RC5_BLOCK_LEN])
{
    uint32_t A = be_get32(in);
    uint32_t B = be_get32(in + 4);
    for (int r = ROUNDS; r >= 1; --r) {
        // Runs the rounds backwards. B is undone first because its rotation count was the finished
        // A, still at hand; the recovered B then supplies the count for A.
        B = rotr(B - S[2 * r + 1], A) ^ A;
        A = rotr(A - S[2 * r], B) ^ B;
    }
    be_put32(out, A - S[0]);
    be_put32(out + 4, B - S[1]);
    return 0;
}

void RC5_EncryptBuffer(const uint8_t *in, uint8_t *out, uint32_t len)
{
    // For len 20, whole is 16 and the last 4 bytes go through a zero-filled block, so 24 bytes are
    // written. The true length is not recorded; the caller has to keep it.
    uint32_t whole = len / RC5_BLOCK_LEN * RC5_BLOCK_LEN;
    for (uint32_t at = 0; at < whole; at += RC5_BLOCK_LEN)
        RC5_EncryptBlock(in + at, out + at);
    if (whole < len) {
        uint8_t last[RC5_BLOCK_LEN] = {};
        std::memcpy(last, in + whole, len - whole);
        RC5_EncryptBlock(last, out + whole);
    }
}

void RC5_DecryptBuffer(const uint8_t *in, uint8_t *out, uint32_t len)
{
    for (uint32_t at = 0; at + RC5_BLOCK_LEN <= len; at += RC5_BLOCK_LEN)
        RC5_DecryptBlock(in + at, out + at);
}

// The range test comes before the cast, so an end-of-input value such as -1 is refused instead of
// being narrowed to some character.
int UTIL_IsBase64Char(int c) { return c >= 0 && c < 256 && b64_value(char(c)) >= 0 ? 1 : 0; }

int UTIL_Base64Encode(char *out, int out_size, const uint8_t *in, int in_len)
{
    int n = 0;
    auto put = [&](char c) {
        if (n >= out_size)
            return false;
        out[n++] = c;
        return true;
    };
    // Each group packs up to three bytes into the top of a 24-bit value and cuts it into four
    // 6-bit indexes. The two bytes "Ma" give 0x4D6100, hence "TWE=".
    for (int i = 0; i < in_len; i += 3) {
        int rest = in_len - i;
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest > 1)
            v |= uint32_t(in[i + 1]) << 8;
        if (rest > 2)
            v |= in[i + 2];
        char group[4] = {b64_alphabet[v >> 18], b64_alphabet[(v >> 12) & 63],
                         rest > 1 ? b64_alphabet[(v >> 6) & 63] : '=', rest > 2 ? b64_alphabet[v & 63] : '='};
        for (char c : group)
            if (!put(c))
                return n;
    }
    // A result equal to out_size means the text fills the buffer and has no terminating zero.
    if (n < out_size)
        out[n] = '\0';
    return n;
}

int UTIL_Base64Decode(uint8_t *out, int *out_size, const char *in, int in_len)
{
    int room = *out_size, n = 0, i = 0;
    // Bytes beyond the caller's room are dropped, while the input is still checked to its end.
    auto put = [&](uint32_t byte) {
        if (n < room)
            out[n++] = uint8_t(byte);
    };
    while (in_len - i >= 2) {
        int c0 = b64_value(in[i]), c1 = b64_value(in[i + 1]);
        if (c0 < 0 || c1 < 0)
            break;
        put(uint32_t(c0) << 2 | uint32_t(c1) >> 4);
        // Padding is accepted only in the final group of four; "=" anywhere else stops the
        // decoding.
        bool last = i + 4 == in_len;
        if (i + 2 >= in_len)
            break;
        if (in[i + 2] == '=') {
            if (last && in[i + 3] == '=')
                i += 4;
            break;
        }
        int c2 = b64_value(in[i + 2]);
        if (c2 < 0)
            break;
        put((uint32_t(c1) & 15) << 4 | uint32_t(c2) >> 2);
        if (i + 3 >= in_len)
            break;
        if (in[i + 3] == '=') {
            if (last)
                i += 4;
            break;
        }
        int c3 = b64_value(in[i + 3]);
        if (c3 < 0)
            break;
        put((uint32_t(c2) & 3) << 6 | uint32_t(c3));
        i += 4;
    }
    *out_size = n;
    // i moves only past complete groups, so "TWE" without its "=" yields two bytes and still
    // returns -1. Empty input returns 0.
    return i == in_len ? 0 : -1;
}

uint8_t UTIL_TableChecksum(uint8_t crc, const uint8_t *data, uint32_t len)
{
    // The shift lines the 7-bit remainder up with the next byte's top bits before the lookup.
    // Since crc is the whole state, data may be summed in pieces by passing each result on to the
    // next call.
    for (uint32_t i = 0; i < len; ++i)
        crc = crc7_table[uint8_t(crc << 1) ^ data[i]];
    return crc;
}
