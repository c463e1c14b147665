/*
 * Reads and writes a unit's parameters, one request a call, over the client that connect() opens.
 * Each request carries the caller's privilege in its header, and success needs both an answer and
 * a zero return value. The plain forms fold a refusal and a missing answer into one result; the
 * _code forms keep them apart.
 */
#include "support/unit_params.h"

#include "util/vrex_proto.h"

bool UnitParams::connect(const TestUnit &unit)
{
    // An earlier connection is dropped first, so the same object can be connected again.
    client.close();
    return test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); });
}

std::string UnitParams::get(const std::string &path, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(0)}, &r, h) || r.retval != 0)
        return "-";
    // Going through c_str() ends the text at its first NUL byte, so that comparisons see the value
    // alone.
    return r.data.c_str();
}

int UnitParams::get_code(const std::string &path, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(0)}, &r, h))
        return -99;
    if (r.retval == 0)
        return 0;
    // A refusal without an error code becomes -1, since 0 would read as success.
    return r.dm_errno != 0 ? int(r.dm_errno) : -1;
}

bool UnitParams::set(const std::string &path, const std::string &value, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    return client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r, h) && r.retval == 0;
}

// The set flags DO_MEM | DO_FILE: memory and the store, no hook.
constexpr uint32_t MEMORY_AND_STORE = 2 | 4;

bool UnitParams::store(const std::string &path, const std::string &value, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    return client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(MEMORY_AND_STORE)}, &r, h) &&
           r.retval == 0;
}

int UnitParams::set_code(const std::string &path, const std::string &value, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    if (!client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r, h))
        return -99;
    if (r.retval == 0)
        return 0;
    return r.dm_errno != 0 ? int(r.dm_errno) : -1;
}

bool UnitParams::becomes(const std::string &path, const std::string &value, int timeout_ms)
{
    // A refused get reads as "-" and so counts as not yet there, unless "-" is the value waited
    // for.
    return test_wait_for([&] { return get(path) == value; }, timeout_ms);
}
