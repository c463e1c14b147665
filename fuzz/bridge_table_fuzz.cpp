// The daemons' text for the bridge's tables: arbitrary bytes read both as the shell's static
// MAC priority lines and as an address-table dump; every field stays within its record.
#include "Bridge/Bridge/bridge_table_parse.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

int static_line(const char *line, void *arg)
{
    auto *f = static_cast<static_mac_fields *>(arg);
    bridge_static_mac_line(line, f);
    if (std::strlen(f->mac) > 17 || f->mac[sizeof f->mac - 1] != '\0' || f->interface[sizeof f->interface - 1] != '\0')
        std::abort();
    return 0;
}

int atu_line(const char *line, void *)
{
    atu_fields f{};
    if (bridge_atu_line(line, &f) == 0)
        return 1;
    if (std::strlen(f.mac) > 19)
        std::abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    static_mac_fields f{};
    bridge_table_lines(text, size, static_line, &f);
    bridge_table_lines(text, size, atu_line, nullptr);
    return 0;
}
