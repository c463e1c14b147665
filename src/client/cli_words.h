// The shell's reading of a command line, typed or a line of a script: its words and its
// quoted texts.
#pragma once

#include <string>
#include <vector>

// Splits a line as the engine's command parser does for double quotes: blanks separate
// words, a line ending in blanks has a final empty word.
std::vector<std::string> cli_tokenize(const char *line);

// A text with its double quotes taken as the word splitter takes them (the quotes go, a
// backslash before a quote gives the quote), its blanks kept as typed.
std::string cli_unquote_text(const std::string &text);
