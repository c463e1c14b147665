// The key order of the XML tables, so that "T9" lists before "T10".
#include "xml/xml_compare_keys.h"

#include <cstring>

int XML_CompareKeys(const char *first, const char *second)
{
    if (first == nullptr || second == nullptr)
        return first == second ? 0 : (first == nullptr ? -1 : 1);
    size_t a = std::strlen(first), b = std::strlen(second);
    if (a != b)
        return a < b ? -1 : 1;
    return std::strcmp(first, second);
}
