// The unit's NMS value file: arbitrary bytes read as one; every stored pair's display text
// fits the loader's limit, and a lookup always gives a text.
#include "xml_entity/nms_db.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const std::string &file()
{
    static const std::string path = [] {
        char name[] = "/tmp/nms_value_file_fuzz.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(file().c_str(), "w");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    NMS_DB_LoadFile(file().c_str());
    for (const char *text : {"enable", "e1-port", "", "-x"}) {
        const char *shown = NMS_DB_GetValue(text);
        if (shown == nullptr || std::strlen(shown) > 99 + std::strlen(text))
            std::abort();
    }
    return 0;
}
