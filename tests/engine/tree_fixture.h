// A small parameter type for the engine's own tests (32-bit values, first index 1), made
// through the operation table the way the real types are, and the tables a test needs.
#pragma once

#include "engine/vrex.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tree_test {

// Counts t_setself() calls. SetUp does not reset it, so the count runs on across the cases of one
// process.
inline int set_self_calls = 0;

inline DM_PARAM *t_create(PARAM_BASE *base, DM_Object *)
{
    // Four bytes for each instance: three instances take 12 bytes.
    DM_PARAM *p = sDM_CreateParam(base, base->instances * 4);
    return p;
}

inline int t_get(DM_PARAM *p, int index, int len, void *buf, uint32_t)
{
    // The index is passed by address and used as converted: 1 reads at byte 0, 3 at byte 8. A
    // longer buffer is accepted here, while t_set() wants exactly four bytes.
    if (sDM_ConvertInstanceBase(p, &index) != 0 || len < 4)
        return -1;
    std::memcpy(buf, static_cast<char *>(p->values) + 4 * (index - 1), 4);
    return 0;
}

inline int t_set(DM_PARAM *p, int index, int len, const void *data, uint32_t)
{
    if (sDM_ConvertInstanceBase(p, &index) != 0 || len != 4)
        return -1;
    std::memcpy(static_cast<char *>(p->values) + 4 * (index - 1), data, 4);
    return 0;
}

inline int t_setself(DM_PARAM *, int, uint32_t)
{
    set_self_calls++;
    return 0;
}

inline int t_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // snprintf returns the length without the NUL, so a result equal to `len` means the text was
    // cut: "v12" needs a `len` of 4. Turning text into a value is refused.
    if (dir == TO_STR)
        return std::snprintf(text, size_t(len), "v%d", *static_cast<int32_t *>(value)) < len ? 0 : -1;
    return -1;
}

// Creates an integer-like parameter on a type; the descriptor, or none.
inline PARAM_BASE *make_param(const char *type, const char *name, int instances,
                              int privilege = ALL_RW_LVL, uint32_t flags = 0)
{
    // Held until every hook is filled in, so nobody else taking the lock meets a half-made
    // parameter.
    sDM_Lock();
    PARAM_BASE *b = sDM_CreateParamBase(type, name, "test parameter", instances, nullptr);
    if (b != nullptr) {
        b->type = PARAM_INTEGER;
        b->size = 4;
        b->first_index = 1;
        b->privilege = privilege;
        b->flags = flags;
        b->create = t_create;
        b->getparam = t_get;
        b->setparam = t_set;
        b->setself = t_setself;
        b->viewer = t_viewer;
        b->nextval = sDM_RangeNextVal;
    }
    sDM_Unlock();
    return b;
}

inline int take_errno() { return DM_ErrnoGet(); }

class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is created last, once the tables and pools are there.
        ASSERT_EQ(sDM_InitEntityTables(), 0);
        ASSERT_EQ(sDM_InitObjPool(), 0);
        ASSERT_EQ(sDM_InitSessionPool(), 0);
        ASSERT_EQ(sDM_CreateRoot(), 0);
        DM_SetSessionPrivilege(4);
        take_errno();
    }
    // Restores the level for whatever runs next, as a case may have lowered it.
    void TearDown() override { DM_SetSessionPrivilege(4); }
};

}  // namespace tree_test
