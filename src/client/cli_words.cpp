// The shell's reading of a command line: its words and its quoted texts.
#include "client/cli_words.h"

#include <cstring>

// Scans the line once, tracking whether it is inside double quotes; a blank ends a word only
// outside them. Both functions drop the quotes themselves, but the second returns one text instead
// of words. The line must not be null, and an unclosed quote runs to its end.
std::vector<std::string> cli_tokenize(const char *line)
{
    std::vector<std::string> words;
    size_t n = std::strlen(line), i = 0;
    while (i < n && line[i] == ' ')
        ++i;
    for (;;) {
        std::string cur;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            // At the end next is '\0', so a final backslash is kept as a plain character.
            char next = i + 1 < n ? line[i + 1] : '\0';
            if (!quoted) {
                if (c == ' ')
                    break;
                if (c == '"') {
                    quoted = true;
                    ++i;
                } else if (c == '\n') {
                    ++i;
                } else if (c == '\\' && (next == '"' || next == '\\')) {
                    cur += next;
                    i += 2;
                } else if (c == '\\' && next != '\0') {
                    cur += c;
                    cur += next;
                    i += 2;
                } else {
                    cur += c;
                    ++i;
                }
            } else {
                if (c == '"') {
                    quoted = false;
                    ++i;
                } else if (c == '\\' && next == '"') {
                    cur += '"';
                    i += 2;
                } else if (c == '\\' && next != '\0') {
                    // Two backslashes are consumed together, so the second cannot escape a closing
                    // quote.
                    cur += c;
                    cur += next;
                    i += 2;
                } else {
                    cur += c;
                    ++i;
                }
            }
        }
        // Pushed even when empty: "" counts as a word, and an empty line gives one empty word.
        words.push_back(cur);
        if (i >= n)
            break;
        while (i < n && line[i] == ' ')
            ++i;
        if (i >= n) {
            words.emplace_back();
            break;
        }
    }
    return words;
}

std::string cli_unquote_text(const std::string &text)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && (next == '"' || (!quoted && next == '\\'))) {
            out += next;
            // Steps over the escaped character, so an escaped quote does not toggle the state.
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
