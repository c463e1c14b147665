// The path forms of the parameter functions: a parameter path resolved to its instance,
// parameter name and index, then the by-name form called. Each public path form keeps its
// own check line (its file, function and line, passed as DM_HERE) and its own error codes.
// For the parameter types' own files; not for modules.
#pragma once

#include "engine/vrex.h"

#include <tuple>

// Where a public function stands, for the check line written on its behalf; a function
// that reports an unknown path with a line of its own gives its format (one %s: the path).
struct DM_CheckSite {
    const char *file;
    const char *func;
    int line;
    const char *missing = nullptr;
};
#define DM_HERE (DM_CheckSite{DM_LOG_FILE, __func__, __LINE__})
#define DM_HERE_OR(missing) (DM_CheckSite{DM_LOG_FILE, __func__, __LINE__, missing})

// How a refused get or set ends: the check line always, DM error 9 (else the one the check
// left: 9 or 22), and the refusal's report to the security log's seam.
enum DM_REFUSAL { DM_REFUSE_AS_CHECKED, DM_REFUSE_NOT_PERMITTED, DM_REFUSE_REPORTED };

// 1 when the caller may set (set true) or get the parameter's index; else 0 after the
// caller's check line ("!sDM_CanSet(param)" or "!sDM_CanGet(param)") and what `how` says.
bool sDM_Permitted(DM_PARAM *param, int index, bool set, DM_REFUSAL how, DM_CheckSite site);

// A secret shown to a caller that may read it but not set it: the mask stands in for its
// value in what a get gives (a text, or the buffer's bytes), at most len bytes with the NUL.
// The value reaches only those who may change it.
bool sDM_SecretMasked(const DM_PARAM *param);
void sDM_MaskSecret(void *buf, int len);

// What a parameter path names. index: the path's bracketed number, else the parameter's
// first index.
struct DM_ParamRef {
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1] = "";
    int index = 0;
};

// Resolves path (none: -1) under the global lock, taken here; without_index leaves the
// path's index unread (a non-numeric one then passes). -1 writes no line of its own.
int sDM_ResolveParamPath(const char *path, DM_ParamRef *ref, bool without_index = false);

// The path form of an operation: fn(id, name, index) under the global lock, or -1 with the
// check line "err == ERROR" at the caller's site (or its own line) when the path does not
// resolve, an expected answer's line (sDM_LogAnswer).
template <class F>
int sDM_OnParamPath(const char *path, DM_CheckSite site, F &&fn, bool without_index = false)
{
    DM_LOCK_SCOPE();
    DM_ParamRef ref;
    if (sDM_ResolveParamPath(path, &ref, without_index) != 0) {
        if (site.missing != nullptr)
            sDM_LogAnswer(site.missing, path != nullptr ? path : "");
        else
            sDM_AnswerCheck("err == ERROR", site.file, site.func, site.line);
        return ERROR;
    }
    return fn(ref.id, ref.name, ref.index);
}

// The remote-access hook's member is offered the call first (the path, then args); when it
// takes it, its result, else the local path form.
template <class M, class... A, class F>
int sDM_RemoteOrPath(M DM_REMOTE_HOOKS::*member, const char *path, std::tuple<A...> args, DM_CheckSite site,
                     F &&fn)
{
    const DM_REMOTE_HOOKS *hooks = DM_GetRemoteHooks();
    int result = ERROR;
    if (hooks != nullptr && hooks->*member != nullptr &&
        std::apply([&](A... a) { return (hooks->*member)(path, a..., &result); }, args) == 0)
        return result;
    return sDM_OnParamPath(path, site, fn);
}

// One value of a named parameter into *out: field(param) under the global lock. -1 with the
// caller's check line "param == NULL" when the parameter is missing (an expected answer's
// line), or out_check when out is none (out_check none: out is not checked).
template <class T, class G>
int sDM_ParamField(ENTITY_ID id, const char *name, T *out, const char *out_check, DM_CheckSite site, G &&field)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr) {
        sDM_AnswerCheck("param == NULL", site.file, site.func, site.line);
        return ERROR;
    }
    if (out == nullptr && out_check != nullptr) {
        log_check(out_check, site.file, site.func, site.line);
        return ERROR;
    }
    *out = field(param);
    return OK;
}
