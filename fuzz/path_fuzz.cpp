// Instance and parameter paths come from clients: resolve arbitrary texts against a small
// tree with aliases, link instances and parameters.
#include "engine/vrex.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The second argument grows by 4 with each instance counted: 0, 4, 8 for counts of 0, 1, 2.
DM_PARAM *f_create(PARAM_BASE *base, DM_Object *) { return sDM_CreateParam(base, base->instances * 4); }

bool setup()
{
    sDM_InitEntityTables();
    sDM_InitObjPool();
    sDM_InitSessionPool();
    sDM_CreateRoot();
    DM_CreateEntity("platform", "p", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("eth-port", "e", nullptr, nullptr, nullptr, nullptr, nullptr);
    sDM_Lock();
    // One name is a prefix of the other and holds a dot, so a lookup has to tell them apart.
    for (const char *n : {"speed", "speed.max"}) {
        PARAM_BASE *b = sDM_CreateParamBase("eth-port", n, "i", 4, nullptr);
        // Both fields are filled in before the first eth-port instance is created below.
        b->first_index = 1;
        b->create = f_create;
    }
    sDM_Unlock();
    ENTITY_ID plat = ENTITY_ID(DM_CreateInstance("platform", 0, 0));
    ENTITY_ID port = 0;
    // Five calls, for -1 to 3; port keeps the id from the last, which the link instance then
    // takes.
    for (int i = -1; i < 4; i++)
        port = ENTITY_ID(DM_CreateInstance("eth-port", plat, i));
    DM_AddInstanceAlias("eth-port", "main", 2);
    DM_CreateLinkInstance(port, 0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static's initializer runs on the first input only; later inputs share the same tree.
    static bool ready = setup();
    (void)ready;
    std::string path(reinterpret_cast<const char *>(data), size);
    ENTITY_ID id = 0;
    DM_EntityFind(path.c_str(), &id);
    char name[MAX_NAME_LEN + 1], index_text[MAX_NAME_LEN + 1];
    int index = 0;
    if (DM_GetParamName(path.c_str(), &id, name, &index) == 0) {
        DM_PARAM *p = nullptr;
        sDM_Lock();
        // The parameter pointer is found and used under one hold of the lock.
        p = sDM_FindParam(id, name);
        if (p != nullptr)
            sDM_ConvertInstanceBase(p, &index);
        sDM_Unlock();
    }
    int off = 0;
    // A nonzero return ends the loop early; a call that returned 0 without advancing off would
    // repeat forever.
    while (off < int(path.size()) && DM_ParseName(path.c_str(), name, index_text, &off) == 0) {
    }
    DM_ErrnoGet();
    return 0;
}
