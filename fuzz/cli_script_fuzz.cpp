// A CLI script fetched from a file server, as the shell reads each of its lines: the words of
// the command and the quoted text a buffer's value is given as. No word is made of more than
// the line holds.
#include "client/cli_words.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string script(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at < script.size();) {
        size_t end = script.find('\n', at);
        std::string line = script.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? script.size() : end + 1;
        line.resize(std::strlen(line.c_str()));
        size_t total = 0;
        for (const std::string &w : cli_tokenize(line.c_str()))
            total += w.size();
        if (total > line.size() || cli_unquote_text(line).size() > line.size())
            std::abort();
    }
    return 0;
}
