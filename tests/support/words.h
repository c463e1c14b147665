// Small text helpers of the tests that read logs and command output.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The blank-separated words of a text.
inline std::vector<std::string> test_words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// The last non-empty line of a text, without its newline.
inline std::string test_last_line(const std::string &text)
{
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}

// How often part occurs in text (occurrences may overlap).
inline size_t test_count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}
