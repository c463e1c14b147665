// A started engine with the configuration service and a test type whose parameters cover
// the integer and buffer kinds. Each test case runs in a process of its own, so DM_Init
// runs once per case.
#pragma once

#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace param_test {

inline const char *const opt_names[] = {"none", "a", "b", "c"};
inline const char *const enum_names[] = {"up", "down"};
inline std::atomic<int> set_hook_calls{0}, hook_privilege{-1}, hook_lock_count{-1};

inline int refuse_13(ENTITY_ID, int, uint32_t v) { return v == 13 ? -1 : 0; }
inline int record_set(ENTITY_ID, int, uint32_t)
{
    set_hook_calls++;
    hook_privilege = DM_GetCurrentPrivilege();
    hook_lock_count = sDM_GetThreadCtx()->lock_count;
    return 0;
}

inline const DM_INT_DESC opt_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 4, opt_names, 0, nullptr};
inline const DM_INT_DESC range_u = {nullptr, nullptr, nullptr, 1, 1, 10, 0, 0, nullptr, 0, nullptr};
inline const DM_INT_DESC range_s = {nullptr, nullptr, nullptr, 0, uint32_t(-5), 5, 1, 0, nullptr, 0, nullptr};
inline const DM_INT_DESC enum_desc = {nullptr, nullptr, nullptr, 1, 1, 0, 0, 2, enum_names, 0, nullptr};
inline const uint32_t pers_defs[] = {7, 8};
inline const DM_INT_DESC pers_desc = {nullptr, nullptr, nullptr, 9, 0, 0xFFFFFFFF, 0, 0, nullptr, 2, pers_defs};
inline const DM_INT_DESC sys_desc = {nullptr, nullptr, nullptr, 3, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
inline const DM_INT_DESC hooked_desc = {record_set, nullptr, refuse_13, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
// A 64-bit value that its get hook makes anew at every get: both words the same count,
// written one byte at a time.
inline std::atomic<uint32_t> counted_gets{0};
inline int counted_get(ENTITY_ID, int, int len, void *dst)
{
    if (len < 8)
        return -1;
    uint32_t n = ++counted_gets;
    const uint32_t words[2] = {n, n};
    const auto *from = reinterpret_cast<const uint8_t *>(words);
    for (int i = 0; i < 8; i++)
        static_cast<uint8_t *>(dst)[i] = from[i];
    return 0;
}
inline const DM_BUFFER_DESC counted_desc = {8, nullptr, counted_get, nullptr, nullptr, 0, nullptr};
inline const DM_BUFFER_DESC str8_desc = {8, nullptr, nullptr, nullptr, "dflt", 0, nullptr};
inline const DM_BUFFER_DESC strdef_desc = {16, nullptr, nullptr, nullptr, "xyz", 0, nullptr};

inline int unit_id = -1;

inline int build(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("unit-x", "test unit", nullptr, nullptr, nullptr, nullptr, nullptr);
    const char *t = "unit-x";
    DM_CreateIntParam(t, "opt", "options", 1, PARAM_OPTIONS, ALL_RW_LVL, &opt_desc);
    DM_CreateIntParam(t, "range-u", "unsigned", 1, 0, ALL_RW_LVL, &range_u);
    DM_CreateIntParam(t, "range-s", "signed", 1, 0, ALL_RW_LVL, &range_s);
    DM_CreateIntParam(t, "enum", "enumeration", 1, 0, ALL_RW_LVL, &enum_desc);
    DM_CreateIntParam(t, "pers", "persistent", 4, PARAM_PERSISTANCE, ALL_RW_LVL, &pers_desc);
    DM_CreateIntParam(t, "syscfg", "configuration", 1, PARAM_SYS_CONFIG, ALL_RW_LVL, &sys_desc);
    DM_CreateIntParam(t, "hooked", "hooks", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &hooked_desc);
    DM_CreateIntParam(t, "nochange", "no change", 1, PARAM_NO_CHANGE | PARAM_SKIP_INIT, ALL_RW_LVL,
                      &hooked_desc);
    DM_CreateIntParam(t, "plain", "no descriptor", 1, 0, ALL_RW_LVL, nullptr);
    DM_CreateParam(t, "str8", "string of 8", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &str8_desc);
    DM_AddViewerFunc(t, "str8", DM_BufferStringViewer);
    DM_CreateParam(t, "strdef", "string with default", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &strdef_desc);
    DM_AddViewerFunc(t, "strdef", DM_BufferStringViewer);
    DM_CreateParam(t, "raw", "no descriptor", 1, 0, ALL_RW_LVL, nullptr);
    DM_CreateParam(t, "counted", "made by its get hook", 1, PARAM_GETBYHOOK, ALL_RW_LVL, &counted_desc);
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PersistInstall(ENTITY_ID(s));
    unit_id = DM_CreateInstance("unit-x", DM_ROOT_ID, 1);
    return 0;
}

inline void start_engine()
{
    // The engine's server listens in the root's tmp, as on a unit: without it the server's
    // thread logs its failure at a moment of its own, inside a test's look at the log.
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(build, 0), 0);
    ASSERT_GT(unit_id, 0);
    ASSERT_GT(PR_GetServiceId(), 0);
}

inline ENTITY_ID unit() { return ENTITY_ID(unit_id); }

// Runs fn in a child process (its own engine) and returns its exit code; -1 when it died.
template <class F>
int in_child(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string text_of(const char *name, int index = 1)
{
    char buf[256] = {};
    if (DM_GetParamByName(unit(), name, index, sizeof buf, buf, 0) != 0)
        return "<error>";
    return buf;
}

inline int set_text(const char *name, const char *text, uint32_t flags = 0, int index = 1)
{
    return DM_SetParamByName(unit(), name, index, 0, text, flags);
}

}  // namespace param_test
