// Description files come from the unit's disk and may be damaged: run the record reader
// over arbitrary bytes and apply the records as confirmation texts.
#include "engine/vrex.h"
#include "util/text_util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char *const names[] = {"ID", "Text", "entity_name", "param_name"};

int touch(EXPAT_PARSE_STATE *s, void *)
{
    size_t total = 0;
    for (int i = 0; i < s->count; i++)
        if (s->values[i] != nullptr)
            total += std::string(s->values[i]).size();
    return total > EXPAT_TEXT_AREA ? -1 : 0;
}

std::string &file_path()
{
    static std::string path = [] {
        char dir[] = "/tmp/xmlfuzzXXXXXX";
        return std::string(mkdtemp(dir)) + "/in.xml";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(file_path().c_str(), "we");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    expat_XMLParse(file_path().c_str(), names, 4, "errno", touch, nullptr);
    DM_LoadConfirmationXML(file_path().c_str());
    return 0;
}
