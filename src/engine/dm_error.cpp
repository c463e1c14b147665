/*
 * Keeps the reason code of a failed call per thread, maps codes to texts, and decides whether and
 * at what level an expected answer is logged. The read depth and the answer count are
 * thread-local, so scopes on one thread never affect another. The text table and the debug mask
 * function are shared by the process: sDM_ErrnoInit must create the table before texts are added
 * or looked up, and the mask function must be set before DM_LogMsg can print for a nonzero
 * instance.
 */
#include "engine/vrex.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/database.h"

namespace {

DB *errno_db = nullptr;
DM_DEBUG_MASK_FUNC debug_mask_func = nullptr;

void free_text(uintptr_t value, void *) { std::free(reinterpret_cast<char *>(value)); }

thread_local int read_depth = 0;
thread_local unsigned answers_said = 0;

// The level of an answer's line; 0 when it writes none.
int answer_priority(bool in_read_too)
{
    if (read_depth > 0 && !in_read_too)
        return 0;
    // LOG_USER is 8, so a client's line gets 8|7 = 15 and an engine thread's 8|3 = 11. Neither can
    // be 0, which leaves 0 free to mean no line.
    return LOG_USER | (sDM_ServesClient() ? LOG_DEBUG : LOG_ERR);
}

void answer_check(int priority, const char *cond, const char *file, const char *func, int line)
{
    if (priority == 0)
        return;
    answers_said++;
    log_pri(priority, "(%s) in %s at %s line %d", cond, log_source_name(file), func, line);
}

}  // namespace

DM_ReadScope::DM_ReadScope() { read_depth++; }
DM_ReadScope::~DM_ReadScope() { read_depth--; }

bool sDM_InRead() { return read_depth > 0; }

bool sDM_ServesClient()
{
    switch (DM_GetSource()) {
    case SRC_UNKNOWN_CLIENT:
    case SRC_CLI:
    case SRC_WEB:
    case SRC_REMOTE_ENGINE:
    case SRC_SNMP:
    case SRC_NMS:
        return true;
    default:
        return false;
    }
}

void sDM_LogAnswer(const char *fmt, ...)
{
    int priority = answer_priority(false);
    if (priority == 0)
        return;
    answers_said++;
    va_list ap;
    va_start(ap, fmt);
    log_vpri(priority, fmt, ap);
    va_end(ap);
}

void sDM_AnswerCheck(const char *cond, const char *file, const char *func, int line)
{
    answer_check(answer_priority(false), cond, file, func, line);
}

void sDM_RefusalCheck(const char *cond, const char *file, const char *func, int line)
{
    answer_check(answer_priority(true), cond, file, func, line);
}

// The scope only remembers both counters and said() compares them later. Nothing is reset, so an
// inner scope cannot hide a line from the outer one.
DM_AnswerScope::DM_AnswerScope() : answers_(answers_said), faults_(log_thread_faults()) {}
DM_AnswerScope::~DM_AnswerScope() = default;
bool DM_AnswerScope::said() const { return answers_said != answers_ || log_thread_faults() != faults_; }

// On a thread without a context the code is dropped, and DM_ErrnoGet then returns
// DM_ERR_NO_CONTEXT instead.
void DM_ErrnoSet(int code)
{
    DM_CTX_T *ctx = sDM_GetThreadCtx();
    if (ctx == NULL)
        return;
    if (code == 0 || ctx->dm_errno == 0)
        ctx->dm_errno = code;
}

void DM_ErrnoSetForce(int code)
{
    DM_CTX_T *ctx = sDM_GetThreadCtx();
    if (ctx != NULL)
        ctx->dm_errno = code;
}

int DM_ErrnoGet()
{
    DM_CTX_T *ctx = sDM_GetThreadCtx();
    DM_CHECK(ctx == NULL, DM_ERR_NO_CONTEXT);
    int code = ctx->dm_errno;
    ctx->dm_errno = 0;
    return code;
}

int sDM_ErrnoInit()
{
    if (errno_db == nullptr)
        errno_db = DB_Create(128);
    return errno_db != nullptr ? OK : ERROR;
}

char *sDM_ConvertCR(const char *text)
{
    // The source length is enough, since each replaced pair shrinks from two characters to one.
    // The text must not be null; the callers here check that first.
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    if (copy == nullptr)
        return nullptr;
    char *o = copy;
    for (const char *p = text; *p != '\0'; ++p) {
        // Looking at p[1] stays in bounds because the last character is followed by the
        // terminating zero. A backslash before anything but n is copied as it is, and there is no
        // way to escape the pair itself.
        if (p[0] == '\\' && p[1] == 'n') {
            *o++ = '\n';
            ++p;
        } else {
            *o++ = *p;
        }
    }
    *o = '\0';
    return copy;
}

int sDM_AddErrnoText(int code, const char *text)
{
    if (text == nullptr) {
        log_err("no errno text for id=%d", code);
        return ERROR;
    }
    // The table owns its texts, so the old copy is freed and its entry removed before the new one
    // is added. Pointers that DM_StrErr gave out for this code end here.
    uintptr_t old = 0;
    if (DB_Find(errno_db, nullptr, uint32_t(code), &old) == OK) {
        free_text(old, nullptr);
        DB_Delete(errno_db, nullptr, uint32_t(code));
    }
    char *copy = sDM_ConvertCR(text);
    int err = copy != nullptr ? DB_Add(errno_db, nullptr, uint32_t(code), reinterpret_cast<uintptr_t>(copy))
                              : ERROR;
    if (err == ERROR)
        std::free(copy);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

const char *DM_StrErr(int code)
{
    uintptr_t text = 0;
    if (DB_Find(errno_db, nullptr, uint32_t(code), &text) != OK)
        return nullptr;
    return reinterpret_cast<const char *>(text);
}

int DM_GetStrErr(int code, int len, char *buf)
{
    const char *str = DM_StrErr(code);
    if (str == nullptr) {
        // No error has no text; a code without one is missing from the description file.
        if (code != DM_ERR_NONE)
            log_err("error string not found for %d", code);
        return ERROR;
    }
    // The sign of len is checked before the cast, as a negative length would turn into a huge
    // size_t. A text of 10 characters needs len 11.
    if (buf == nullptr || len < 0 || std::strlen(str) + 1 > size_t(len)) {
        DM_CHECK_LINE("strlen(str) + 1 > len");
        return ERROR;
    }
    std::memcpy(buf, str, std::strlen(str) + 1);
    return OK;
}

void sDM_SetDebugMaskFunc(DM_DEBUG_MASK_FUNC fn) { debug_mask_func = fn; }

// Id 0 has an empty mask and needs no mask function, so DM_LogMsg prints for it only when called
// with mask 0.
int sDM_GetDebugMask(ENTITY_ID id, uint32_t *mask)
{
    *mask = 0;
    if (id == 0)
        return OK;
    if (debug_mask_func == nullptr)
        return ERROR;
    return debug_mask_func(id, mask);
}

int DM_LogMsg(ENTITY_ID id, uint32_t mask, const char *fmt, ...)
{
    uint32_t debug = 0;
    if (sDM_GetDebugMask(id, &debug) != OK) {
        DM_CHECK_LINE("obj == NULL");
        return ERROR;
    }
    // A call with mask 0x20 prints when the instance's mask is 0x30 and stays silent when it is
    // 0x11.
    if (mask != 0 && (mask & debug) == 0)
        return OK;

    char stamp[30];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    size_t n = strftime(stamp, sizeof stamp, "%d-%m-%y %H:%M:%S ", &tm);
    stamp[n] = '\0';

    std::string line(stamp);
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "(%d)/%u ", int(syscall(SYS_gettid)), id);
    line += prefix;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the formatting pass needs its own copy of the arguments.
    va_copy(ap2, ap);
    int len = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len > 0) {
        size_t at = line.size();
        // The extra byte takes the terminating zero that vsnprintf writes; the second resize drops
        // it from the line.
        line.resize(at + size_t(len) + 1);
        std::vsnprintf(line.data() + at, size_t(len) + 1, fmt, ap2);
        line.resize(at + size_t(len));
    }
    va_end(ap2);
    // One write, so lines of several threads interleave only line by line.
    std::fwrite(line.data(), 1, line.size(), stderr);
    return OK;
}
