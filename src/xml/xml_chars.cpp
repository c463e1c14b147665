// Character checks and escaping shared by the reply printer and the TABLE document.
#include "xml/xml_chars.h"

#include <cstdint>
#include <cstring>

size_t XML_CharLength(const unsigned char *p, size_t n)
{
    if (n == 0)
        return 0;
    unsigned char c = p[0];
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    size_t len;
    uint32_t cp;
    // C0 and C1 are left out because they could only begin an overlong ASCII character, so the
    // two-byte form needs no overlong check further down. F5 and above would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Every continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82, then
        // 0x20AC, with length 3.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The first byte alone cannot rule these out: E0 80 80 decodes to 0, which is overlong, and F4
    // 90 80 80 decodes to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}

std::string XML_CleanText(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = std::strlen(text);
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        size_t len = XML_CharLength(p + i, n - i);
        if (len == 0) {
            out += '?';
            // Only one byte is skipped, so a good character right after a broken one survives: C3
            // 41 becomes "?A".
            i++;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

namespace {

// The "&#%d;" form of the six escaped bytes, made once instead of formatted per byte.
const char *reference(unsigned char c)
{
    // The default stands for ">", so the caller must pass one of the six escaped bytes and no
    // other.
    switch (c) {
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '"': return "&#34;";
    case '&': return "&#38;";
    case '<': return "&#60;";
    default: return "&#62;";
    }
}

}  // namespace

void XML_EscapeText(const char *text, size_t length, XML_EMIT emit, void *ctx)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    // Text before run has already been emitted; run to i is the plain stretch still waiting. "a<b"
    // is emitted as "a", "&#60;" and "b".
    size_t run = 0, i = 0;
    while (i < length) {
        unsigned char c = p[i];
        size_t len = 1;
        const char *replacement = nullptr;
        if (c == '\n' || c == '\r' || c == '"' || c == '&' || c == '<' || c == '>') {
            replacement = reference(c);
        } else if (c >= 0x20 && c < 0x80) {
            i++;
            // Printable ASCII is the common case and skips the UTF-8 check. A tab is not caught
            // here, but XML_CharLength gives 1 for it and it stays in the plain run.
            continue;
        } else if ((len = XML_CharLength(p + i, length - i)) == 0) {
            len = 1;
            replacement = "?";
        }
        if (replacement == nullptr) {
            i += len;
            continue;
        }
        if (i > run)
            emit(ctx, text + run, i - run);
        emit(ctx, replacement, std::strlen(replacement));
        i += len;
        run = i;
    }
    if (length > run)
        emit(ctx, text + run, length - run);
}
