// Readers of the daemons' static MAC priority lines and address-table dump.
#include "Bridge/Bridge/bridge_table_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Accepts plain digits up to 4294967295. The first-character test refuses an empty word, a sign or
// a leading blank, which strtoul would otherwise take. *out is written only on success, which is
// how a bad number leaves the caller's field as it was.
bool decimal(const char *word, uint32_t *out)
{
    if (word[0] < '0' || word[0] > '9')
        return false;
    // strtoul reports overflow through errno but does not clear it on success, so an old value
    // must be wiped first.
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(word, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul)
        return false;
    *out = uint32_t(v);
    return true;
}

// Works like decimal in base 16, so "1f" gives 31; strtoul also lets a "0x" prefix through.
bool hexadecimal(const char *word, uint32_t *out)
{
    if (word[0] == '\0' || word[0] == '-' || word[0] == '+' || std::strchr(word, ' ') != nullptr)
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(word, &end, 16);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul)
        return false;
    *out = uint32_t(v);
    return true;
}

// The daemon writes "hhhh.hhhh.hhhh": the pairs at 0, 2, 5, 7, 10 and 12.
void mac_from_dotted(const char *word, char *out, size_t size)
{
    // The last character read is at 12 + 1 = 13, so 14 characters are the least that can be
    // indexed; a shorter word leaves out untouched.
    if (std::strlen(word) < 14)
        return;
    // For "0011.2233.4455" these offsets step over the dots at 4 and 9 and give
    // "00:11:22:33:44:55".
    static const int at[] = {0, 2, 5, 7, 10, 12};
    std::string mac;
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            mac += ':';
        mac += word[at[i]];
        mac += word[at[i] + 1];
    }
    std::snprintf(out, size, "%s", mac.c_str());
}

}  // namespace

int bridge_static_mac_line(const char *line, static_mac_fields *f)
{
    if (std::strlen(line) <= 1)
        return 0;
    // strtok_r writes into the text it splits, so it works on a copy.
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", line);
    const char *prev = nullptr;
    char *save = nullptr;
    // Each word is judged by the one before it, so "vlan 10" stores 10 when w is "10" and prev is
    // "vlan". The step sets prev even after the continue below.
    for (char *w = strtok_r(copy, " \t\r\n", &save); w != nullptr; prev = w, w = strtok_r(nullptr, " \t\r\n", &save)) {
        if (prev == nullptr)
            continue;
        if (std::strcmp(prev, "mac-address") == 0)
            mac_from_dotted(w, f->mac, sizeof f->mac);
        else if (std::strcmp(prev, "interface") == 0)
            std::snprintf(f->interface, sizeof f->interface, "%s", w);
        else if (std::strcmp(prev, "vlan") == 0)
            decimal(w, &f->vlan);
        else if (std::strcmp(prev, "priority") == 0)
            decimal(w, &f->priority);
    }
    return 1;
}

int bridge_atu_line(const char *line, atu_fields *f)
{
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", line);
    // There is room for six words but five are enough; whatever follows the fifth is ignored.
    char *words[6] = {};
    int n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " \t\r\n", &save); w != nullptr && n < 6; w = strtok_r(nullptr, " \t\r\n", &save))
        words[n++] = w;
    if (n < 5)
        return 0;
    // The line is read into a local record, so *f changes only when all the numbers are good. "10
    // 00:11:22:33:44:55 0 6 1" gives VLAN 10, no trunk, map 0x6 and static 1.
    atu_fields r{};
    if (!decimal(words[0], &r.vlan) || !decimal(words[2], &r.trunk) || !hexadecimal(words[3], &r.port_map) ||
        !decimal(words[4], &r.is_static))
        return 0;
    std::snprintf(r.mac, sizeof r.mac, "%s", words[1]);
    *f = r;
    return 1;
}

int bridge_table_lines(const char *text, size_t size, int (*line)(const char *, void *), void *arg)
{
    std::string cur;
    // The index runs one past the text so that a last line without a newline is still handed over.
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\n') {
            // Characters past 255 are dropped up to the newline, and the rest does not become a
            // line of its own. A zero byte becomes a blank, since it would end the string early
            // for the reader.
            if (cur.size() < 255)
                cur += text[i] == '\0' ? ' ' : text[i];
            continue;
        }
        // Text that ends in a newline gets no extra empty call, but an empty line in the middle is
        // passed on as "".
        if (i == size && cur.empty())
            break;
        if (int rc = line(cur.c_str(), arg); rc != 0)
            return rc;
        cur.clear();
    }
    return 0;
}
