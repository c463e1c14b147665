// Helpers shared by the application modules.
#include "start/global.h"

#include "engine/vrex.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Small stateless services for the other modules: engine queries, option-word lookup, text import,
// value viewers and path builders. Each viewer converts in both directions with one function,
// where dir equal to TO_INT means text to value and anything else means value to text. Bad input
// is reported through the return value, usually ERROR, and the two parsing viewers store nothing
// until the whole text has been accepted. The entity-state tests at the end share one privileged
// read.
int GLOBAL_IsWarmStart() { return DM_IsWarmStart() == 1 ? 1 : 0; }

uint32_t alarms_xml_load_status = 0;

int GLOBAL_DmLogMsgNoTime(uint32_t id, uint32_t mask, const char *fmt, ...)
{
    uint32_t debug = 0;
    // Id 0, the root, skips the lookup and keeps debug at 0, so only a call with mask 0 prints for
    // it.
    if (id != 0 && sDM_GetDebugMask(id, &debug) != 0) {
        DM_CHECK_LINE("obj == NULL");
        return ERROR;
    }
    if (mask != 0 && (mask & debug) == 0)
        return OK;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    return OK;
}

int GLOBAL_command_help(const char *const *words, const char *const *help, int count)
{
    for (int i = 0; i < count; i++)
        CMD_PrintColumn(2, 20, 100, 1, words[i], help[i]);
    return OK;
}

int GLOBAL_get_option(const char *word, const char *const *words, int count)
{
    // A null entry in words is tolerated by the loop below, but a null table or word is not.
    if (word == nullptr || words == nullptr || count <= 0)
        return ERROR;
    for (int i = 0; i < count; i++)
        if (words[i] != nullptr && std::strcmp(words[i], word) == 0)
            return i;
    return ERROR;
}

int GLOBAL_dos2unix(const char *src, const char *dst)
{
    if (src == nullptr || dst == nullptr)
        return ERROR;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return ERROR;
    // From here on dst exists and has lost its old content, so each later failure has to pass
    // through the unlink below.
    int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return ERROR;
    }
    bool failed = false;
    char buf[4096], conv[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            failed = true;
            break;
        }
        // Each input byte yields at most one output byte, so conv can never need more than the
        // size of buf.
        size_t m = 0;
        for (ssize_t i = 0; i < n; i++) {
            char c = buf[i];
            if (c == '\r' || c == 26)
                continue;
            conv[m++] = c == '\t' ? ' ' : c;
        }
        // A short write counts as a failure too; a block made only of dropped characters writes
        // nothing.
        if (m > 0 && write(out, conv, m) != ssize_t(m)) {
            failed = true;
            break;
        }
    }
    if (close(in) != 0)
        failed = true;
    // A delayed write error may be reported only at close, so this result decides about success as
    // well.
    if (close(out) != 0)
        failed = true;
    if (failed) {
        unlink(dst);
        return ERROR;
    }
    // The source goes last, once the copy is complete and closed.
    unlink(src);
    return OK;
}

int GLOBAL_int64_viewer(int dir, char *text, void *value, int len, int /*index*/, DM_PARAM * /*param*/)
{
    if (dir != TO_INT && len > 0) {
        const uint32_t *w = static_cast<const uint32_t *>(value);
        // With words 1 and 5 the value is 1 * 4294967296 + 5 = 4294967301.
        unsigned long long v = (static_cast<unsigned long long>(w[0]) << 32) | w[1];
        std::snprintf(text, size_t(len), "%llu", v);
    }
    return OK;
}

int GLOBAL_counter64_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    return GLOBAL_int64_viewer(dir, text, value, len, index, param);
}

int GLOBAL_hex_viewer(int dir, char *text, void *value, int len, int /*index*/, DM_PARAM * /*param*/)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        if (len > 0)
            std::snprintf(text, size_t(len), "0x%x", *v);
        return OK;
    }
    char *end = nullptr;
    errno = 0;
    // Base 16 accepts an optional 0x prefix, so text made by the branch above reads back.
    unsigned long long n = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || errno != 0)
        return ERROR;
    *v = uint32_t(n);
    return OK;
}

int GLOBAL_percentage_num_viewer(int dir, char *text, void *value, int len, int /*index*/,
                                 DM_PARAM * /*param*/)
{
    int32_t *v = static_cast<int32_t *>(value);
    if (dir != TO_INT) {
        // The longest text, "-2147483648%", has 12 characters and needs 13 bytes with its
        // terminator.
        if (len < 13)
            return ERROR;
        std::snprintf(text, size_t(len), "%d%%", *v);
        return OK;
    }
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '%' || errno != 0)
        return ERROR;
    *v = int32_t(n);
    return OK;
}

int DM_ip_viewer(int dir, char *text, void *value, int len, int /*index*/, DM_PARAM * /*param*/)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        // A negative len would become a huge size_t, so it is clamped to 0. The value 0x01020304
        // gives the fields 1, 2, 3 and 4.
        int n = std::snprintf(text, size_t(len > 0 ? len : 0), "%u.%u.%u.%u", *v >> 24, (*v >> 16) & 0xFF,
                              (*v >> 8) & 0xFF, *v & 0xFF);
        return n >= 0 && n < len ? OK : ERROR;
    }
    unsigned a, b, c, d;
    char extra;
    // The trailing %c catches text after the fourth number: it would raise the count to 5 and the
    // input is refused.
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return ERROR;
    *v = (a << 24) | (b << 16) | (c << 8) | d;
    return OK;
}

int GLOBAL_IsPrintableName(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        if (*p < 33 || *p > 126 || std::strchr("\"/\\'%", *p) != nullptr)
            return 0;
    }
    return 1;
}

int NAMES_create_full_path(const char *entity_path, int instance, const char *param, int index,
                           char *dst)
{
    if (dst == nullptr)
        return ERROR;
    // Entity "a", instance 1, parameter "b" and index 2 give "a[1]/b[2]".
    std::sprintf(dst, "%s[%d]/%s[%d]", entity_path, instance, param, index);
    return OK;
}

int NAMES_create_full_name(const char *entity_path, int instance, char *dst)
{
    if (dst == nullptr)
        return ERROR;
    std::sprintf(dst, "%s[%d]", entity_path, instance);
    return OK;
}

int NAMES_create_dot_name(const char *param, const char *sub, char *dst)
{
    if (dst == nullptr)
        return ERROR;
    std::sprintf(dst, "%s.%s", param, sub);
    return OK;
}

namespace {

// 1 when the instance's "entity-state" is want, 0 when not, -1 when unreadable.
int entity_state_is(uint32_t id, uint32_t want)
{
    // The caller's privilege is put back before the result is looked at, so the error path
    // restores it too.
    int saved = DM_SetPrivilege(4);
    uint32_t state = 0;
    int err = DM_IntGetByName(id, "entity-state", 0, &state, DO_DEF);
    DM_SetPrivilege(saved);
    if (err != OK) {
        log_err("function returned unexpected value- file:%s, line:%d\n", "global", __LINE__);
        return ERROR;
    }
    return state == want ? 1 : 0;
}

}  // namespace

int GLOBAL_IsEntityReady(uint32_t id) { return entity_state_is(id, 2); }
int GLOBAL_IsEntityInInit(uint32_t id) { return entity_state_is(id, 1); }
