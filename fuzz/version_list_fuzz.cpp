// The version list of a configuration archive fetched from a file server: the boards it was
// made for, read from the XML file the archive carries before anyone may install it.
#include "IDC_Board/idc_board_internal.h"
#include "support/fuzz_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_unit_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string file = unit_path("/software_installation_management.xml");
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    std::vector<TECH_INFO_SUPPORTED_BOARD> list;
    if (TECH_INFO_read_version_list(file.c_str(), &list) != OK && !list.empty())
        std::abort();
    return 0;
}
