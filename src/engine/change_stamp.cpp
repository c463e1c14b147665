/*
 * Keeps one atomic counter per pool id; the release add pairs with the acquire load, so a reader
 * seeing a new count also sees the changed bytes.
 */
#include "engine/change_stamp.h"

#include "engine/vrex.h"

#include <atomic>

namespace {
// By instance id.
std::atomic<uint32_t> changes[DM_OBJ_POOL_SIZE + 1];
}  // namespace

void sDM_ParamChanged(DM_PARAM *param)
{
    if (param->obj != nullptr && param->obj->myself <= DM_OBJ_POOL_SIZE)
        changes[param->obj->myself].fetch_add(1, std::memory_order_release);
}

uint32_t DM_EntityChangeCount(ENTITY_ID id)
{
    return id <= DM_OBJ_POOL_SIZE ? changes[id].load(std::memory_order_acquire) : 0;
}
