// Text, number and XML helpers shared by the daemon and every client: bounded copies,
// case-insensitive comparison, number parsing, the CRC-32 step, atomic words, XML element
// writing with escaping and a small record reader for XML files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Copies at most size - 1 characters; the result always ends in a zero (size >= 1).
char *xstrncpy(char *dst, const char *src, size_t size);
// Appends what fits in size bytes with the zero (nothing when full).
char *xstrncat(char *dst, const char *src, size_t size);
// A malloc'd concatenation of first and second (each optional), also stored in *out;
// nullptr when out of memory. The caller frees it.
char *add_text(char **out, const char *first, const char *second);
// A malloc'd copy of text without trailing c characters (caller frees); text itself
// when the copy cannot be made.
char *remove_trail(char *text, char c);
// Reverses the first min(strlen, max) characters in place.
char *strnrev(char *text, size_t max);
int stricmp(const char *a, const char *b);  // folds A..Z only
int strnicmp(const char *a, const char *b, size_t n);
int is_digit(int c);
int UTILS_is_ascii_7(const char *text);  // 1 when every character is in 32..127
// 1 when a file name a user gave is one plain name (no folder, not "." or ".."), so the
// file stays in the folder it is made in; else 0.
int UTILS_is_plain_name(const char *name);
// Index of the first entry equal to word (missing entries skipped), or -1.
int util_FindStrInArray(const char *word, const char *const *array, int count);

// Base 0: "0x" hex, leading 0 octal, a trailing "b" binary; a leading "~" inverts every
// bit. Characters after the digits are ignored. 0, or -1 (no digit, out of range).
int safe_parse_number(const char *text, int64_t *out, int base);

// Atomically: when *word == expected, store new_value and return 1; else 0.
int check_and_set(uint32_t *word, uint32_t expected, uint32_t new_value);
uint32_t atomic_inc(uint32_t *word, int32_t delta);  // returns the new value

// The non-reflected CRC-32 (polynomial 0x04C11DB7), bytes entering at the low end, no
// final step. crc32_init runs once before any crc32_stream.
void crc32_init();
void crc32_stream(uint32_t *crc, const uint8_t *bytes, uint32_t len);

// "<tag>text</tag>" after indent tabs, with & " < > escaped; nothing for a missing
// text. 0, or -1 when a write failed.
int XmlPrintStr(FILE *f, const char *tag, const char *text, int indent);
int XmlPrintLine(FILE *f, const char *tag, const char *text, int indent);  // + newline
int XmlFlushBuf(FILE *f, char *buf, int *len);

#define EXPAT_TEXT_AREA 4096

struct EXPAT_PARSE_STATE;
// Called at the end of each record; field i is state->values[i] (nullptr when absent),
// valid until the next record starts.
typedef int (*EXPAT_RECORD_FUNC)(EXPAT_PARSE_STATE *state, void *arg);

struct EXPAT_PARSE_STATE {
    char *text;    // the record text area
    char *pos;     // next free byte; nullptr until the first record starts
    char **values;  // one per field name
    const char *const *names;
    const char *record_tag;
    int count;
    int in_field;
    void *arg;
    EXPAT_RECORD_FUNC func;
    int error;  // -1 after an invalid record
    int record_bad;  // the current record broke a limit: its texts are cut
    int depth;
    char area[EXPAT_TEXT_AREA];
};

// Reads the XML file at path (used as given) and calls func once per element named
// record_tag with the texts of its child elements named in names. 0, or -1 when the file
// cannot be read or parsed or a record was invalid (records before the fault are given).
int expat_XMLParse(const char *path, const char *const *names, int count, const char *record_tag,
                   EXPAT_RECORD_FUNC func, void *arg);
