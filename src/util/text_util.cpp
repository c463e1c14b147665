/*
 * Handles bounded C strings, number parsing, atomic words, a CRC-32 and the writing and reading of
 * simple XML. Most functions stand alone, but crc32_init must fill the table before crc32_stream
 * is used. The XML reader is a chain: expat_XMLParse feeds a file to expat block by block, and the
 * handlers collect the text of the wanted elements in one fixed area. At a record's closing tag
 * the caller's function gets pointers into that area. The next record overwrites it and the end of
 * the parse frees it, so the function must copy what it wants to keep.
 */
#include "util/text_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expat.h>

#include "util/log.h"

namespace {

// The messages name the file these helpers have always lived in, as every deliverable
// reports them alike.
constexpr const char *SOURCE = "../util_linux";

uint32_t crc32_table[256];

// ASCII letters only, whatever the locale.
inline int fold(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

// Copies at most size - 1 bytes and closes them with a zero: "abcdef" with size 4 gives "abc".
// With size 0 dst is not touched. The two areas must not overlap.
char *xstrncpy(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return dst;
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// size is the whole buffer, not the room left: "hello" plus "world" with size 8 gives "hellowo". A
// full or unterminated dst stays as it is.
char *xstrncat(char *dst, const char *src, size_t size)
{
    size_t have = strnlen(dst, size);
    if (have + 1 >= size)
        return dst;
    xstrncpy(dst + have, src, size - have);
    return dst;
}

// A null part counts as empty, so two nulls give "". The caller frees the result. *out is set last
// and its old block is not freed, so first may be the string *out held.
char *add_text(char **out, const char *first, const char *second)
{
    size_t a = first != nullptr ? std::strlen(first) : 0;
    size_t b = second != nullptr ? std::strlen(second) : 0;
    char *s = static_cast<char *>(std::malloc(a + b + 1));
    if (s != nullptr) {
        if (a != 0)
            std::memcpy(s, first, a);
        if (b != 0)
            std::memcpy(s + a, second, b);
        s[a + b] = '\0';
    }
    if (out != nullptr)
        *out = s;
    return s;
}

// text is not changed. The result is a new block for the caller to free, except when strdup fails
// and text itself comes back: compare the pointers before freeing.
char *remove_trail(char *text, char c)
{
    char *copy = strdup(text);
    if (copy == nullptr) {
        log_err("remove_trail: strdup error: %s", strerror(errno));
        return text;
    }
    size_t n = std::strlen(copy);
    while (n > 0 && copy[n - 1] == c)
        copy[--n] = '\0';
    return copy;
}

// Reverses only the first max characters, in place: "abcd" with max 3 becomes "cbad".
char *strnrev(char *text, size_t max)
{
    if (text == nullptr)
        return text;
    size_t n = strnlen(text, max);
    for (size_t i = 0; n > 1 && i < n / 2; ++i) {
        char t = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = t;
    }
    return text;
}

int strnicmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Read as unsigned, so bytes above 127 sort after ASCII. Equal zeros end the loop, which
        // is why stricmp can pass SIZE_MAX.
        int ca = fold(static_cast<unsigned char>(a[i])), cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int stricmp(const char *a, const char *b) { return strnicmp(a, b, SIZE_MAX); }

int is_digit(int c) { return c >= '0' && c <= '9'; }

int UTILS_is_plain_name(const char *name)
{
    return name != nullptr && name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                   std::strchr(name, '/') == nullptr
               ? 1
               : 0;
}

int UTILS_is_ascii_7(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if (*p < 32 || *p > 127)
            return 0;
    return 1;
}

int util_FindStrInArray(const char *word, const char *const *array, int count)
{
    // Null entries are skipped and do not end the array; of equal words the first wins.
    for (int i = 0; i < count; ++i)
        if (array[i] != nullptr && std::strcmp(array[i], word) == 0)
            return i;
    return -1;
}

int safe_parse_number(const char *text, int64_t *out, int base)
{
    if (text == nullptr || out == nullptr)
        return -1;
    // Works on a copy because the binary suffix is cut off in place; text beyond 254 characters is
    // dropped.
    char buf[255];
    xstrncpy(buf, text, sizeof buf);
    char *p = buf;
    size_t len = std::strlen(p);
    if (len == 0)
        return -1;
    bool complement = false;
    if (p[0] == '~' && len >= 2) {
        complement = true;
        ++p;
        --len;
    }
    // With base 0, "~101b" loses its "~" and its "b", is read as binary 5 and gives ~5, which is
    // -6.
    if (base == 0 && len >= 2 && p[len - 1] == 'b') {
        base = 2;
        p[--len] = '\0';
    }
    char *end = nullptr;
    // strtoll sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    long long v = std::strtoll(p, &end, base);
    if (errno == ERANGE || errno == EINVAL || end == p)
        return -1;
    *out = complement ? ~int64_t(v) : int64_t(v);
    return 0;
}

int check_and_set(uint32_t *word, uint32_t expected, uint32_t new_value)
{
    // The strong form does not fail by chance: 0 means the word really differed. The value found
    // there is not passed back, so a caller must load it again.
    return __atomic_compare_exchange_n(word, &expected, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
               ? 1
               : 0;
}

// Returns the new value, and retries when another thread changed the word after the load. It wraps
// at 32 bits: 5 with delta -7 gives 0xFFFFFFFE.
uint32_t atomic_inc(uint32_t *word, int32_t delta)
{
    for (;;) {
        uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        uint32_t next = old + uint32_t(delta);
        if (check_and_set(word, old, next))
            return next;
    }
}

void crc32_init()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        // Divides one byte, highest bit first. For i = 1 seven shifts bring the bit to the top and
        // the eighth gives 0x04C11DB7.
        for (int k = 0; k < 8; ++k)
            c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
        crc32_table[i] = c;
    }
}

void crc32_stream(uint32_t *crc, const uint8_t *bytes, uint32_t len)
{
    uint32_t c = *crc;
    // Bytes enter at the low end: from 0, the bytes 01 02 03 04 just fill the register as
    // 0x01020304. The state stays in *crc, so a message may be split over calls.
    for (uint32_t i = 0; i < len; ++i)
        c = ((c << 8) | bytes[i]) ^ crc32_table[c >> 24];
    *crc = c;
}

// Empties the buffer even when the write fails, so the caller can always go on filling it.
int XmlFlushBuf(FILE *f, char *buf, int *len)
{
    int rc = 0;
    if (*len > 0 && std::fwrite(buf, 1, size_t(*len), f) != size_t(*len))
        rc = -1;
    *len = 0;
    return rc;
}

int XmlPrintStr(FILE *f, const char *tag, const char *text, int indent)
{
    // Null writes no element at all and counts as success, while "" writes an empty one. After a
    // write error the output goes on and rc keeps the failure.
    if (text == nullptr)
        return 0;
    int rc = 0;
    for (int i = 0; i < indent; ++i)
        if (std::fputc('\t', f) == EOF)
            rc = -1;
    if (std::fprintf(f, "<%s>", tag) < 0)
        rc = -1;
    char buf[100];
    int len = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const char *esc = *p == '&' ? "&amp;" : *p == '"' ? "&quot;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
        if (esc != nullptr) {
            // The text before it must go out first to keep the order: "a<b" is written as "a",
            // "&lt;", "b".
            if (XmlFlushBuf(f, buf, &len) != 0 || std::fputs(esc, f) == EOF)
                rc = -1;
            continue;
        }
        buf[len++] = *p;
        if (len == int(sizeof buf) && XmlFlushBuf(f, buf, &len) != 0)
            rc = -1;
    }
    if (XmlFlushBuf(f, buf, &len) != 0 || std::fprintf(f, "</%s>", tag) < 0)
        rc = -1;
    return rc;
}

int XmlPrintLine(FILE *f, const char *tag, const char *text, int indent)
{
    int rc = XmlPrintStr(f, tag, text, indent);
    if (rc == 0 && text != nullptr && std::fputc('\n', f) == EOF)
        rc = -1;
    return rc;
}

namespace {

EXPAT_PARSE_STATE *state_of(void *parser)
{
    return static_cast<EXPAT_PARSE_STATE *>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

// Deeper documents are refused: no description file needs more than a few levels.
constexpr int EXPAT_MAX_DEPTH = 32;

// error holds for the whole parse, record_bad until the next record starts. A bad record is still
// handed to the caller's function.
void invalid_record(EXPAT_PARSE_STATE *s, const char *func)
{
    s->error = -1;
    s->record_bad = 1;
    log_err("(%s) %s:: XML parser error: invalid record %d '%s'", SOURCE, func, s->in_field, s->record_tag);
}

void start_hndl(void *parser, const XML_Char *name, const XML_Char **)
{
    EXPAT_PARSE_STATE *s = state_of(parser);
    if (++s->depth > EXPAT_MAX_DEPTH) {
        log_err("(%s) expat_XMLParse:: elements nested deeper than %d", SOURCE, EXPAT_MAX_DEPTH);
        s->error = -1;
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
        return;
    }
    // A new record reuses the area from its start. Clearing the values keeps a missing field null
    // instead of pointing at the last record's text.
    if (std::strcmp(name, s->record_tag) == 0) {
        s->pos = s->text;
        s->in_field = 0;
        s->record_bad = 0;
        for (int i = 0; i < s->count; ++i)
            s->values[i] = nullptr;
        return;
    }
    int i = util_FindStrInArray(name, s->names, s->count);
    if (i < 0)
        return;
    // Before the first record pos is null and no value is set; text in such a field is then
    // refused by char_hndl.
    if (s->pos != nullptr)
        s->values[i] = s->pos;
    s->in_field = 1;
}

void char_hndl(void *parser, const XML_Char *text, int len)
{
    EXPAT_PARSE_STATE *s = state_of(parser);
    if (!s->in_field)
        return;
    // expat may deliver one field's text in several calls, so each call appends at pos.
    if (s->pos == nullptr) {
        invalid_record(s, "char_hndl");
        return;
    }
    // The last byte of the area stays free for the field's closing zero, so the write
    // position always points into the area.
    size_t usable = size_t(s->area + EXPAT_TEXT_AREA - 1 - s->pos);
    if (size_t(len) > usable) {
        if (s->error == 0)
            invalid_record(s, "char_hndl");
        len = int(usable);
    }
    std::memcpy(s->pos, text, size_t(len));
    s->pos += len;
}

void end_hndl(void *parser, const XML_Char *name)
{
    EXPAT_PARSE_STATE *s = state_of(parser);
    s->depth--;
    if (std::strcmp(name, s->record_tag) == 0) {
        s->func(s, s->arg);
        return;
    }
    if (s->pos == nullptr)
        return;
    *s->pos = '\0';
    // Steps over the zero, so fields "ab" and "c" lie as "ab", zero, "c", zero. On the last byte
    // pos stays, and further fields of the record are empty strings there.
    if (s->pos < s->area + EXPAT_TEXT_AREA - 1)
        s->pos++;
    s->in_field = 0;
}

// Entity declarations are refused outright: the files never need them, and they are how
// a hostile file expands text or reaches outside itself.
void entity_decl_hndl(void *parser, const XML_Char *name, int, const XML_Char *, int, const XML_Char *,
                      const XML_Char *, const XML_Char *, const XML_Char *)
{
    EXPAT_PARSE_STATE *s = state_of(parser);
    log_err("(%s) expat_XMLParse:: entity declaration '%s' refused", SOURCE, name);
    s->error = -1;
    XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

}  // namespace

int expat_XMLParse(const char *path, const char *const *names, int count, const char *record_tag,
                   EXPAT_RECORD_FUNC func, void *arg)
{
    static const char *const FUNC = "expat_XMLParse";
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        log_err("(%s) %s:: can't open file '%s'for parsing: %m", SOURCE, FUNC, path);
        return -1;
    }
    auto *s = static_cast<EXPAT_PARSE_STATE *>(std::calloc(1, sizeof(EXPAT_PARSE_STATE)));
    // At least one element is asked for, because calloc of nothing may return null and look like a
    // failure.
    char **values = static_cast<char **>(std::calloc(size_t(count > 0 ? count : 1), sizeof(char *)));
    XML_Parser parser = s != nullptr && values != nullptr ? XML_ParserCreate(nullptr) : nullptr;
    if (parser == nullptr) {
        log_err("(%s) %s:: can't allocate buffer for XML file '%s' parsing: %m", SOURCE, FUNC, path);
        std::free(values);
        std::free(s);
        std::fclose(f);
        return -1;
    }
    s->text = s->area;
    s->values = values;
    s->names = names;
    s->record_tag = record_tag;
    s->count = count;
    s->arg = arg;
    s->func = func;
    // The handlers get the parser, which XML_StopParser needs; state_of fetches the state from its
    // user data.
    XML_UseParserAsHandlerArg(parser);
    XML_SetElementHandler(parser, start_hndl, end_hndl);
    XML_SetCharacterDataHandler(parser, char_hndl);
    XML_SetEntityDeclHandler(parser, entity_decl_hndl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser, s);

    int rc = 0;
    char block[1000];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f);
        // A short block marks the end: 2300 bytes come as 1000, 1000 and 300. A file of exactly
        // 1000 bytes takes a second, empty block to finish the document.
        bool last = n < sizeof block;
        if (XML_Parse(parser, block, int(n), last) != XML_STATUS_OK) {
            // The handlers' own stops arrive here as XML_ERROR_ABORTED, after they have logged the
            // reason.
            if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED) {
                log_err("(%s) %s:: file '%s' line %d refused", SOURCE, FUNC, path,
                        int(XML_GetCurrentLineNumber(parser)));
                rc = -1;
                break;
            }
            log_err("(%s) %s:: file '%s' line %d XML parsing error : %s", SOURCE, FUNC, path,
                    int(XML_GetCurrentLineNumber(parser)), XML_ErrorString(XML_GetErrorCode(parser)));
            rc = -1;
            break;
        }
        if (last)
            break;
    }
    // Well-formed XML can still hold a bad record. -1 does not mean that nothing was delivered:
    // the function has already run for the records closed so far.
    if (s->error != 0)
        rc = -1;
    XML_ParserFree(parser);
    std::fclose(f);
    std::free(values);
    std::free(s);
    return rc;
}
