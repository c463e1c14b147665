// What the request families of the client share inside the library: the argument checks in
// their fixed order and the module-record test.
#pragma once

#include "smi/smi.h"

#include <cstdio>
#include <cstring>
#include <string>

bool smi_has_module(smi_api_client *handle, int module);

// Reading one message of a daemon's stream socket (smi_frame.cpp).
enum { SMI_FRAME_OK = 0, SMI_FRAME_CLOSED = -1, SMI_FRAME_MALFORMED = -2 };
// Reads one message, header and body, into buf (SMI_MSG_MAX_SIZE bytes) and decodes its
// header: waits without limit for its first byte and a second of engine time for the rest.
// SMI_FRAME_MALFORMED for a length field below the header or above the buffer, or bytes that
// stop short: the message is dropped with whatever else the socket holds now, and *why
// (when given) says what was wrong; SMI_FRAME_CLOSED at the end of the stream or an error.
int smi_frame_read(int fd, uint8_t *buf, smi_msg_header *header, std::string *why);
// Copies a name into a fixed text field, NUL-terminated.
inline void smi_set_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}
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
    // The few ranges from 0 that print the short text.
    SmiCheck &short_range(long v, long high)
    {
        if (rc == 0 && (v < 0 || v > high)) {
            smi_print_short_range(int(v), int(high));
            rc = SMI_ERR_RANGE;
        }
        return *this;
    }
    // A refusal that prints nothing.
    SmiCheck &refuse_if(bool bad, int result)
    {
        if (rc == 0 && bad)
            rc = result;
        return *this;
    }
};

// A message record of a kind, zeroed.
template <typename Msg> struct SmiZeroed : Msg {
    SmiZeroed() { std::memset(static_cast<Msg *>(this), 0, sizeof(Msg)); }
};

// A request record under construction, zeroed: each setter also sets the field's presence
// bit (with2: a second-mask field, with the marker). Self is the family's own builder.
template <typename Msg, typename Self> struct SmiMsg : SmiZeroed<Msg> {
    Self &with(unsigned tag)
    {
        this->cindex |= 1u << tag;
        return static_cast<Self &>(*this);
    }
    Self &with2(unsigned tag)
    {
        this->cindex |= 1u << SMI_MARKER_BIT;
        this->cindex2 |= 1u << tag;
        return static_cast<Self &>(*this);
    }
    template <size_t N> Self &text(char (&field)[N], const char *value, unsigned tag)
    {
        smi_set_text(field, N, value);
        return with(tag);
    }
};

// One request of a kind to a module; copy runs on the decoded reply of the request's own type.
template <typename Msg, typename Copy>
int smi_exchange(smi_api_client *h, int module, const smi_kind *kind, uint16_t type, const Msg &m, Copy copy)
{
    SmiZeroed<Msg> reply;
    bool decoded = false;
    int rc = smi_request(h, module, kind, type, &m, &reply, &decoded);
    if (rc == 0 && decoded)
        copy(static_cast<const Msg &>(reply));
    return rc;
}

// A port and one value of it, in [low, high] when high >= low: the request of a family whose
// message builder names the port (Builder::port).
template <typename Builder, typename T, typename Msg>
int smi_port_set(smi_api_client *h, int module, const smi_kind *kind, uint16_t type, const char *name, long value,
                 T Msg::*field, unsigned tag, long low, long high)
{
    SmiCheck c(h, module);
    c.ifname(name);
    if (high >= low)
        c.range(value, low, high);
    if (c.rc != 0)
        return c.rc;
    Builder m;
    m.port(name).with(tag);
    m.*field = T(value);
    return smi_exchange(h, module, kind, type, static_cast<const Msg &>(m), [](const Msg &) {});
}

// A port's value read back; with tag >= 0 the request names the field too.
template <typename Builder, typename T, typename Msg, typename Out>
int smi_port_get(smi_api_client *h, int module, const smi_kind *kind, uint16_t type, const char *name, Out *out,
                 T Msg::*field, int tag)
{
    SmiCheck c(h, module);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    Builder m;
    m.port(name);
    if (tag >= 0)
        m.with(unsigned(tag));
    return smi_exchange(h, module, kind, type, static_cast<const Msg &>(m), [&](const Msg &r) { *out = Out(r.*field); });
}
