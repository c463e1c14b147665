/*
 * Creates simple entity types and instances on request from short parameter lists. Making an
 * instance first makes sure of its type, then looks up the parent, which must already exist. The
 * set of names made and the descriptors are shared by all callers under one lock.
 */
#include "support/radio_stand_ins.h"

#include "engine/vrex.h"
#include "engine/param_list.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>

int test_stand_in_type(const char *type, std::initializer_list<StandInInt> ints,
                       std::initializer_list<StandInBuffer> buffers)
{
    // Descriptors live as long as the engine: kept here for the process's life.
    static std::mutex m;
    static std::set<std::string> made;
    // A deque leaves its elements in place as it grows, so the addresses given to the engine stay
    // valid; a vector would move them.
    static std::deque<DM_INT_DESC> int_descs;
    static std::deque<DM_BUFFER_DESC> buffer_descs;
    std::lock_guard<std::mutex> g(m);
    // Only the first call for a name creates parameters; the lists of a later call with the same
    // name are ignored.
    if (made.insert(type).second) {
        if (DM_CreateEntity(type, type, nullptr, nullptr, nullptr, nullptr, nullptr) != OK)
            return ERROR;
        for (const StandInInt &i : ints) {
            int_descs.push_back({nullptr, nullptr, nullptr, i.def, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr});
            if (DM_CreateIntParam(type, i.name, i.name, i.instances, i.flags, ALL_RW_LVL, &int_descs.back()) != OK)
                return ERROR;
        }
        static const uint8_t zeros[256] = {};
        for (const StandInBuffer &b : buffers) {
            // A negative size asks for a list: -12 makes records of 12 bytes, and the instance
            // count is not used.
            if (b.size < 0) {
                if (DM_CreateListParam(type, b.name, b.name, -b.size, 64, ALL_RW_LVL, 0, nullptr) != OK)
                    return ERROR;
                continue;
            }
            // The shared zero block is the default of every buffer, so none may be larger than it.
            if (b.size > int(sizeof zeros))
                return ERROR;
            buffer_descs.push_back({b.size, nullptr, nullptr, nullptr, zeros, 0, nullptr});
            if (DM_CreateParam(type, b.name, b.name, b.instances, 0, ALL_RW_LVL, &buffer_descs.back()) != OK)
                return ERROR;
        }
    }
    return OK;
}

int test_stand_in(const char *type, const char *parent, int instance, std::initializer_list<StandInInt> ints,
                  std::initializer_list<StandInBuffer> buffers)
{
    if (test_stand_in_type(type, ints, buffers) != OK)
        return ERROR;
    ENTITY_ID parent_id = DM_ROOT_ID;
    if (*parent != '\0' && DM_EntityFind(parent, &parent_id) != OK)
        return ERROR;
    return DM_CreateInstance(type, parent_id, instance);
}
