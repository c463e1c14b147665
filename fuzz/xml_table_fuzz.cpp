// A back end's TABLE document: arbitrary bytes parsed as one; every list that parses is
// written back, and what the writer gives parses again into as many rows.
#include "xml/xml_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int count(const XML_ROW *rows)
{
    int n = 0;
    for (; rows != nullptr; rows = rows->next)
        n++;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    XML_ROW *rows = nullptr;
    if (XML_TABLE_Parse(0, text.c_str(), &rows) != 0)
        return 0;
    char *written = nullptr;
    if (XML_TABLE_Write(size % 2 == 0 ? 1 : 0, rows, &written) != 0)
        std::abort();
    XML_ROW *again = nullptr;
    if (XML_TABLE_Parse(0, written, &again) != 0 || count(again) != count(rows))
        std::abort();
    XML_ROW_FreeList(again);
    XML_ROW_FreeList(rows);
    std::free(written);
    return 0;
}
