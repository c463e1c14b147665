// The bytes a reply document may carry: every text the XML side writes passes through here,
// so a value holding a control byte or a broken UTF-8 sequence never makes a reply that a
// front end's parser refuses.
#pragma once

#include <cstddef>
#include <string>

// The length (1 to 4) of the XML character that starts at p, of the n bytes left; 0 when the
// byte at p starts none: a control byte other than tab, line feed and carriage return, a byte
// that begins no UTF-8 sequence, a cut or overlong sequence, a surrogate, a code point above
// U+10FFFF, U+FFFE or U+FFFF.
size_t XML_CharLength(const unsigned char *p, size_t n);

// The text with every byte that starts no XML character written "?".
std::string XML_CleanText(const char *text);

// Calls emit with the text escaped for an attribute value or element content: line feed,
// carriage return, double quote, ampersand, less-than and greater-than become "&#%d;",
// bytes that start no XML character become "?", plain runs are handed on unformatted.
typedef void (*XML_EMIT)(void *ctx, const char *bytes, size_t length);
void XML_EscapeText(const char *text, size_t length, XML_EMIT emit, void *ctx);
