// The per-thread DM error code (the reason beside a -1), the error-text table and the
// per-instance debug print.
#pragma once

#include <cstdint>

#include "util/log.h"

typedef uint32_t ENTITY_ID;

enum DM_ERRNO {
    DM_ERR_NONE = 0,
    DM_ERR_ABOVE_MAX = 1,
    DM_ERR_BELOW_MIN = 2,
    DM_ERR_TEST_HOOK = 3,
    DM_ERR_SET_HOOK = 4,
    DM_ERR_NO_NOTIFY = 5,
    DM_ERR_PARAM_NOT_FOUND = 6,
    DM_ERR_INSTANCE_NOT_FOUND = 7,
    DM_ERR_NO_CONTEXT = 8,  // only returned by DM_ErrnoGet, never stored
    DM_ERR_NOT_PERMITTED = 9,
    DM_ERR_INDEX = 10,
    DM_ERR_WRONG_TYPE = 11,
    DM_ERR_FILE_OP = 12,
    DM_ERR_OUTPUT_FILE = 13,
    DM_ERR_NAME_REFUSED = 14,
    DM_ERR_CMD_NOT_FOUND = 15,
    DM_ERR_REMOTE_TIMEOUT = 16,
    DM_ERR_REMOTE_RECEIVE = 17,
    DM_ERR_TOO_LONG = 18,
    DM_ERR_USER_NOT_DELETED = 19,
    DM_ERR_NOT_PRINTABLE = 20,
    DM_ERR_QUEUE_FULL = 21,
    DM_ERR_INHIBITED = 22,
    DM_ERR_BAD_VALUE = 23,  // a value text the parameter does not take (no name of it, no number)
    DM_ERR_FAILED = 24,     // a command failed and said no reason of its own
    DM_ERR_MODULE_BASE = 1000,  // modules number their own codes from here
};

// Debug-mask bits of "entity-debug" that the engine itself prints under.
#define DM_DEBUG_COMPUTE 0x1
#define DM_DEBUG_NOTIFY 0x2
#define DM_DEBUG_INIT 0x10
#define DM_DEBUG_SIGNATURE 0x20

// A nonzero code is kept only when none is pending, so the first reason of a failure
// survives the later, more general ones; 0 clears.
void DM_ErrnoSet(int code);
void DM_ErrnoSetForce(int code);
// The pending code (0 none), cleared by the call.
int DM_ErrnoGet();

// A read in progress on this thread (a get of a value by path or by name, with its path
// resolution and its hooks, or a client's query of a parameter's type or size). The expected answers
// of a read, an index, interval, instance or parameter that is not there, are its DM error
// code alone: they write no log line, since a caller for whom such an answer is a fault logs
// it in its own words. Nests.
struct DM_ReadScope {
    DM_ReadScope();
    ~DM_ReadScope();
    DM_ReadScope(const DM_ReadScope &) = delete;
    DM_ReadScope &operator=(const DM_ReadScope &) = delete;
};
// Whether the calling thread is inside a read.
bool sDM_InRead();
// Whether the calling thread serves a client's request (the shells, the web and XML back
// ends, the SNMP agents, the NMS, another unit's engine, a sibling program).
bool sDM_ServesClient();
// The line of an expected answer: a refusal (a value, a name or an access the caller may not
// have) or a read of what is not there. Its DM error code tells the caller; the line is
// for a developer who follows the requests. None inside a read; at debug level for a client's
// request (an operator's mistake is no fault); at error level on the engine's own threads,
// where a refused call is a fault of the module that made it.
void sDM_LogAnswer(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The check line of an expected answer, by the same rule.
void sDM_AnswerCheck(const char *cond, const char *file, const char *func, int line);
// The check line of a refused access: by the same rule, but inside a read too (a read the
// caller may not make is no read of what is not there).
void sDM_RefusalCheck(const char *cond, const char *file, const char *func, int line);
// DM_CHECK for an expected answer.
#define DM_CHECK_ANSWER(cond, ret)                                   \
    do {                                                             \
        if (cond) {                                                  \
            sDM_AnswerCheck(#cond, DM_LOG_FILE, __func__, __LINE__); \
            return ret;                                              \
        }                                                            \
    } while (0)
// Whether the calling thread wrote an answer's line, or a line at warning level or above,
// since the scope began: an operation that fails after one of its steps said why writes no
// line of its own. Nests.
class DM_AnswerScope {
public:
    DM_AnswerScope();
    ~DM_AnswerScope();
    DM_AnswerScope(const DM_AnswerScope &) = delete;
    DM_AnswerScope &operator=(const DM_AnswerScope &) = delete;
    bool said() const;

private:
    unsigned answers_, faults_;
};

// Creates the error-text table (once; later calls keep it). 0 or -1.
int sDM_ErrnoInit();
// Registers (or replaces) the text of a code; a "\n" pair in it becomes a newline.
// Under the global lock. 0 or -1.
int sDM_AddErrnoText(int code, const char *text);
// The text of a code, or nullptr. Safe without the lock: texts are only added at start.
const char *DM_StrErr(int code);
// Copies the text of a code into buf (len bytes, zero included); -1 with no text or
// when it does not fit.
int DM_GetStrErr(int code, int len, char *buf);
// A malloc'd copy of text with each backslash-n pair turned into a newline (caller
// frees); nullptr when out of memory.
char *sDM_ConvertCR(const char *text);

// Writes a time-stamped line to standard error when mask is 0 or shares a bit with the
// instance's debug mask. -1 (check line) when the instance does not exist. No lock.
int DM_LogMsg(ENTITY_ID id, uint32_t mask, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// The instance store answers the debug mask of an instance: 0, or -1 when the instance
// does not exist (links resolved). Until one is set every instance but 0 is missing.
typedef int (*DM_DEBUG_MASK_FUNC)(ENTITY_ID id, uint32_t *mask);
void sDM_SetDebugMaskFunc(DM_DEBUG_MASK_FUNC fn);
// The debug mask of an instance (0 for id 0): 0, or -1 when it does not exist.
int sDM_GetDebugMask(ENTITY_ID id, uint32_t *mask);
