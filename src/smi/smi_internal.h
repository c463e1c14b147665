// What the request families of the client share inside the library: the argument checks in
// their fixed order and the module-record test.
#pragma once

#include "smi/smi.h"

#include <cstring>

bool smi_has_module(smi_api_client *handle, int module);
// The range text ("<lo - hi>") or, for the few requests that print it so, the short one.
void smi_print_range(int value, int low, int high);
void smi_print_short_range(int value, int high);
void smi_print_length();

// The checks of one request, in the order they are written: the first failure sticks and
// the later ones are skipped.
struct SmiCheck {
    int rc;
    SmiCheck(smi_api_client *h, int module) : rc(smi_has_module(h, module) ? 0 : SMI_ERROR) {}
    SmiCheck &out(const void *p)
    {
        if (rc == 0 && p == nullptr)
            rc = SMI_ERROR;
        return *this;
    }
    SmiCheck &name(const char *s)
    {
        if (rc == 0 && s == nullptr)
            rc = SMI_ERR_NAME_NULL;
        return *this;
    }
    SmiCheck &length(const char *s, size_t field)
    {
        if (rc == 0 && std::strlen(s) > field - 1) {
            smi_print_length();
            rc = SMI_ERR_NAME_LENGTH;
        }
        return *this;
    }
    SmiCheck &ifname(const char *s) { return name(s).length(s, SMI_IFNAME_SIZE); }
    SmiCheck &bridge(const char *s) { return name(s).length(s, SMI_BRIDGE_NAME_SIZE); }
    SmiCheck &range(long v, long low, long high)
    {
        if (rc == 0 && (v < low || v > high)) {
            smi_print_range(int(v), int(low), int(high));
            rc = SMI_ERR_RANGE;
        }
        return *this;
    }
};

// Copies a name into a fixed text field, NUL-terminated.
inline void smi_set_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}
