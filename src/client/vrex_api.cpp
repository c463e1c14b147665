// Request stubs: one per engine function a client may call, each one request with the
// function's parameters in order. Integer outputs travel big-endian.
#include "client/vrex_client.h"

#include "util/bytes.h"
#include "util/log.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// A 4-byte integer parameter of kind io or out: starts as the caller's value, and the
// caller's value is taken back afterwards (unchanged unless the reply copied into it).
struct BeInt {
    // The value as it travels, most significant byte first. The message keeps only this array's
    // address, so the object must outlive SendAndRcv.
    uint8_t b[4];
    int *dst;
    // A null pointer gives 0, which lets a caller leave out an output it does not need. For
    // example, 258 becomes the bytes 00 00 01 02.
    explicit BeInt(int *d) : dst(d) { be_put32(b, d ? uint32_t(*d) : 0u); }
    // Runs after the return expression with SendAndRcv has been evaluated, so b already holds the
    // reply's bytes. When the request fails nothing was copied into b, and the caller gets its own
    // value back.
    ~BeInt()
    {
        if (dst)
            *dst = int(be_get32(b));
    }
};

// Same scheme as BeInt for an ENTITY_ID, which is unsigned and needs no casts.
struct BeId {
    uint8_t b[4];
    ENTITY_ID *dst;
    explicit BeId(ENTITY_ID *d) : dst(d) { be_put32(b, d ? *d : 0u); }
    ~BeId()
    {
        if (dst)
            *dst = be_get32(b);
    }
};

// Converts the record's eleven 32-bit fields from network to host order in place. Bytes between
// the listed offsets, such as 32 to 39, stay as received. Run it once per received record: on a
// little-endian host a second pass would swap the fields back.
void alarm_record_to_host(void *record)
{
    // The last field ends at byte 896, so the record must be at least that long.
    static const int offsets[] = {0, 4, 8, 12, 16, 20, 24, 28, 40, 48, 892};
    uint8_t *r = static_cast<uint8_t *>(record);
    for (int off : offsets) {
        uint32_t w;
        // Copying through w avoids any alignment demand on the caller's record.
        std::memcpy(&w, r + off, 4);
        w = ntohl(w);
        std::memcpy(r + off, &w, 4);
    }
}

}  // namespace

// Declares msg in the calling function and makes that function return ERROR when CreateMsg gives
// none. From here on SendAndRcv is what frees msg, so a return placed between the two would leak
// it.
#define NEW_MSG(id)                              \
    CLIENT_MSG *msg = CreateMsg(id);             \
    DM_CHECK(msg == NULL, ERROR)

int DM_EntityFind(const char *path, ENTITY_ID *id)
{
    // Declared outside the message because msg stores just the address of out.b, which
    // RetrieveParams fills during SendAndRcv.
    BeId out(id);
    NEW_MSG(FID_DM_EntityFind);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, out.b);
    return SendAndRcv(msg);
}

// Shared by the lookups that turn an id into text. size is the capacity of text including its NUL.
// A longer answer makes RetrieveParams reject the whole reply, so the result is -1 and text is
// untouched.
static int id_to_text(int fid, ENTITY_ID id, int size, char *text)
{
    NEW_MSG(fid);
    AddIntToMsg(msg, id);
    AddStrPtrToMsg(msg, size, text);
    return SendAndRcv(msg);
}

// The caller's buffer must have room for the size given here: 50 bytes means at most 49 characters
// and the NUL.
int DM_GetEntityName(ENTITY_ID id, char *name) { return id_to_text(FID_DM_GetEntityName, id, 50, name); }
int DM_GetEntityPath(ENTITY_ID id, char *path) { return id_to_text(FID_DM_GetEntityPath, id, 255, path); }
int DM_GetEntityInfo(ENTITY_ID id, char *info) { return id_to_text(FID_DM_GetEntityInfo, id, 255, info); }
int DM_GetEntityFullName(ENTITY_ID id, char *name) { return id_to_text(FID_DM_GetEntityFullName, id, 100, name); }

int DM_GetEntityParent(ENTITY_ID id, ENTITY_ID *parent)
{
    BeId out(parent);
    NEW_MSG(FID_DM_GetEntityParent);
    AddIntToMsg(msg, id);
    AddPtrToMsg(msg, 4, out.b);
    return SendAndRcv(msg);
}

int DM_GetEntityFirstChild(ENTITY_ID id, ENTITY_ID *child, int *session)
{
    BeId c(child);
    BeInt s(session);
    NEW_MSG(FID_DM_GetEntityFirstChild);
    AddIntToMsg(msg, id);
    // Outputs come back packed in the order they were added, with nothing to tell them apart:
    // child is bytes 0 to 3 and session bytes 4 to 7. Swapping these two calls would swap the
    // results.
    AddPtrToMsg(msg, 4, c.b);
    AddPtrToMsg(msg, 4, s.b);
    return SendAndRcv(msg);
}

// session is the number DM_GetEntityFirstChild stored. It goes by value, so the caller's copy
// stays the same from call to call.
int DM_GetEntityNextChild(int session, ENTITY_ID *child)
{
    BeId c(child);
    NEW_MSG(FID_DM_GetEntityNextChild);
    AddIntToMsg(msg, uint32_t(session));
    AddPtrToMsg(msg, 4, c.b);
    return SendAndRcv(msg);
}

int DM_SetParam(const char *path, int size, const void *value, int flags)
{
    NEW_MSG(FID_DM_SetParam);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(size));
    // Size 0 marks value as a NUL-terminated string. The size parameter still says 0 while the
    // array carries the real length: "up" with size 0 sends 0 and then 3 bytes. A null value with
    // size 0 sends an empty array.
    int n = size != 0 ? size : (value ? int(std::strlen(static_cast<const char *>(value))) + 1 : 0);
    AddCArrayToMsg(msg, n, value);
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

// On success exactly size bytes are copied into buffer, with no change of byte order. A reply with
// fewer bytes fails and leaves buffer as it was.
int DM_GetParam(const char *path, int size, void *buffer, int flags)
{
    NEW_MSG(FID_DM_GetParam);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(size));
    AddPtrToMsg(msg, size, buffer);
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

int DM_GetParamInfo(const char *path, char *info)
{
    NEW_MSG(FID_DM_GetParamInfo);
    AddStrToMsg(msg, path);
    AddStrPtrToMsg(msg, 255, info);
    return SendAndRcv(msg);
}

int DM_GetFirstParam(ENTITY_ID id, char *name, int *instances, int *session)
{
    BeInt n(instances), s(session);
    NEW_MSG(FID_DM_GetFirstParam);
    AddIntToMsg(msg, id);
    AddStrPtrToMsg(msg, 50, name);
    // The name takes only its real length in the reply, so what follows has no fixed offset: after
    // "mtu" (4 bytes with its NUL) instances is at 4 and session at 8.
    AddPtrToMsg(msg, 4, n.b);
    AddPtrToMsg(msg, 4, s.b);
    return SendAndRcv(msg);
}

int DM_GetNextParam(int session, char *name, int *instances)
{
    BeInt n(instances);
    NEW_MSG(FID_DM_GetNextParam);
    AddIntToMsg(msg, uint32_t(session));
    AddStrPtrToMsg(msg, 50, name);
    AddPtrToMsg(msg, 4, n.b);
    return SendAndRcv(msg);
}

// The answer goes to *result, while the return value is the engine's result or -1. Check the
// return value first, since a failure leaves *result unchanged.
static int path_to_int(int fid, const char *path, int *result)
{
    BeInt r(result);
    NEW_MSG(fid);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, r.b);
    return SendAndRcv(msg);
}

int DM_IsParamEnum(const char *path, int *result) { return path_to_int(FID_DM_IsParamEnum, path, result); }
int DM_GetParamType(const char *path, int *type) { return path_to_int(FID_DM_GetParamType, path, type); }

int DM_ConvertIntValToStr(const char *path, int value, int size, char *text)
{
    NEW_MSG(FID_DM_ConvertIntValToStr);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(value));
    // The size goes out as a parameter of its own and again as the capacity of the text slot
    // below; both must be the same number.
    AddIntToMsg(msg, uint32_t(size));
    AddStrPtrToMsg(msg, size, text);
    return SendAndRcv(msg);
}

int DM_GetParamMinMax(const char *path, int *min, int *max, int *third)
{
    // Each of the three may be null. Its slot is still sent and read, which keeps the later ones
    // at their right offsets.
    BeInt a(min), b(max), c(third);
    NEW_MSG(FID_DM_GetParamMinMax);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, a.b);
    AddPtrToMsg(msg, 4, b.b);
    AddPtrToMsg(msg, 4, c.b);
    return SendAndRcv(msg);
}

// Has no output parameters. Print, input and XML replies that arrive before the final one are
// handled inside SendAndRcv.
int CMD_ExecCommand(ENTITY_ID id, const char *command, const char *line)
{
    NEW_MSG(FID_CMD_ExecCommand);
    AddIntToMsg(msg, id);
    AddStrToMsg(msg, command);
    AddStrToMsg(msg, line);
    return SendAndRcv(msg);
}

int DM_GetPrivilegeLevel(int gid, int *level)
{
    BeInt l(level);
    NEW_MSG(FID_DM_GetPrivilegeLevel);
    // Replaces, for this message only, the privilege CreateMsg took from the client state, which
    // is -1 until set_privelege is called.
    msg->header.privilege = 4;
    AddIntToMsg(msg, uint32_t(gid));
    AddPtrToMsg(msg, 4, l.b);
    return SendAndRcv(msg);
}

int CMD_GetFirstCommand(ENTITY_ID id, char *name, char *info, int *session)
{
    BeInt s(session);
    NEW_MSG(FID_CMD_GetFirstCommand);
    AddIntToMsg(msg, id);
    AddStrPtrToMsg(msg, 50, name);
    AddStrPtrToMsg(msg, 255, info);
    AddPtrToMsg(msg, 4, s.b);
    return SendAndRcv(msg);
}

int CMD_GetNextCommand(int session, char *name, char *info)
{
    NEW_MSG(FID_CMD_GetNextCommand);
    AddIntToMsg(msg, uint32_t(session));
    AddStrPtrToMsg(msg, 50, name);
    AddStrPtrToMsg(msg, 255, info);
    return SendAndRcv(msg);
}

int DM_GetFirstDotParam(ENTITY_ID id, const char *prefix, char *name, int *session)
{
    BeInt s(session);
    NEW_MSG(FID_DM_GetFirstDotParam);
    AddIntToMsg(msg, id);
    // A null prefix is sent as a parameter of length 0, whereas "" is sent as one NUL byte.
    AddStrToMsg(msg, prefix);
    AddStrPtrToMsg(msg, 50, name);
    AddPtrToMsg(msg, 4, s.b);
    return SendAndRcv(msg);
}

int DM_GetNextDotParam(int session, char *name)
{
    NEW_MSG(FID_DM_GetNextDotParam);
    AddIntToMsg(msg, uint32_t(session));
    AddStrPtrToMsg(msg, 50, name);
    return SendAndRcv(msg);
}

int CMD_GetCmdOption(ENTITY_ID id, const char *command, int *index, const char *line, char *option)
{
    BeInt i(index);
    NEW_MSG(FID_CMD_GetCmdOption);
    AddIntToMsg(msg, id);
    AddStrToMsg(msg, command);
    // An in-out parameter: the reply's index replaces the caller's on success, and it comes ahead
    // of the option text in the reply.
    AddArrayToMsg(msg, 4, i.b);
    AddStrToMsg(msg, line);
    AddStrPtrToMsg(msg, 255, option);
    return SendAndRcv(msg);
}

// These requests have no output parameter: the answer is the return value itself, with -1 for a
// failure.
static int id_and_name(int fid, ENTITY_ID id, const char *name)
{
    NEW_MSG(fid);
    AddIntToMsg(msg, id);
    AddStrToMsg(msg, name);
    return SendAndRcv(msg);
}

int CMD_IsCommand(ENTITY_ID id, const char *name) { return id_and_name(FID_CMD_IsCommand, id, name); }
int DM_CanGet(ENTITY_ID id, const char *name) { return id_and_name(FID_DM_CanGet, id, name); }
int DM_CanSet(ENTITY_ID id, const char *name) { return id_and_name(FID_DM_CanSet, id, name); }

// uid and level keep the caller's values when the request fails, so they mean nothing until the
// return value has been checked.
int DM_AuthUser(const char *user, const char *password, int *uid, int *level)
{
    BeInt u(uid), l(level);
    NEW_MSG(FID_DM_AuthUser);
    msg->header.privilege = 4;
    AddStrToMsg(msg, user);
    AddStrToMsg(msg, password);
    AddPtrToMsg(msg, 4, u.b);
    AddPtrToMsg(msg, 4, l.b);
    return SendAndRcv(msg);
}

int DM_GetNextVal(const char *path, int size, int *index, char *value)
{
    BeInt i(index);
    NEW_MSG(FID_DM_GetNextVal);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(size));
    AddArrayToMsg(msg, 4, i.b);
    AddStrPtrToMsg(msg, size, value);
    return SendAndRcv(msg);
}

int DM_EntityHidden(ENTITY_ID id)
{
    NEW_MSG(FID_DM_EntityHidden);
    AddIntToMsg(msg, id);
    return SendAndRcv(msg);
}

int DM_GetEnv(const char *name, char *value)
{
    NEW_MSG(FID_DM_GetEnv);
    AddStrToMsg(msg, name);
    AddStrPtrToMsg(msg, 255, value);
    return SendAndRcv(msg);
}

int DM_LoginUser(const char *user)
{
    NEW_MSG(FID_DM_LoginUser);
    // Overrides the privilege of this one message; the client state keeps its own.
    msg->header.privilege = 5;
    AddStrToMsg(msg, user);
    return SendAndRcv(msg);
}

int DM_GetParamConfirmationText(const char *path, const char *value, char *text, int size)
{
    NEW_MSG(FID_DM_GetParamConfirmationText);
    AddStrToMsg(msg, path);
    AddStrToMsg(msg, value);
    AddStrPtrToMsg(msg, size, text);
    // Here the size follows the text slot, unlike in DM_ConvertIntValToStr. The order is part of
    // each function's request format.
    AddIntToMsg(msg, uint32_t(size));
    return SendAndRcv(msg);
}

int CMD_GetCommandConfirmationText(ENTITY_ID id, const char *command, const char *args, char *text, int size)
{
    NEW_MSG(FID_CMD_GetCommandConfirmationText);
    AddIntToMsg(msg, id);
    AddStrToMsg(msg, command);
    AddStrToMsg(msg, args);
    AddStrPtrToMsg(msg, size, text);
    AddIntToMsg(msg, uint32_t(size));
    return SendAndRcv(msg);
}

// record must have room for SM_AS_ALARM_REC_SIZE bytes and data for size bytes. Only record is
// converted to host order; data stays as received.
int SM_GetTrap(void *record, void *data, int size)
{
    NEW_MSG(FID_SM_GetTrap);
    AddPtrToMsg(msg, SM_AS_ALARM_REC_SIZE, record);
    AddPtrToMsg(msg, size, data);
    AddIntToMsg(msg, uint32_t(size));
    int res = SendAndRcv(msg);
    // After a failure record still holds the caller's old bytes, and converting those would
    // scramble them.
    if (res != ERROR)
        alarm_record_to_host(record);
    return res;
}

int DM_GetStrErr(int code, int size, char *text)
{
    NEW_MSG(FID_DM_GetStrErr);
    // The cast keeps the bit pattern, so a negative code survives: -1 travels as FF FF FF FF.
    AddIntToMsg(msg, uint32_t(code));
    AddIntToMsg(msg, uint32_t(size));
    AddStrPtrToMsg(msg, size, text);
    return SendAndRcv(msg);
}

#ifndef VREX_OLDER_PROTOCOL
// This stub and those after it exist only in builds without VREX_OLDER_PROTOCOL.
int DM_GetHostName(char *name, int size)
{
    NEW_MSG(FID_DM_GetHostName);
    AddStrPtrToMsg(msg, size, name);
    AddIntToMsg(msg, uint32_t(size));
    return SendAndRcv(msg);
}

int DM_IntSet(const char *path, int value, int flags)
{
    NEW_MSG(FID_DM_IntSet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(value));
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

// Unlike DM_GetParam, which hands over raw bytes, this gives the value in host order.
int DM_IntGet(const char *path, int *value, int flags)
{
    BeInt v(value);
    NEW_MSG(FID_DM_IntGet);
    AddStrToMsg(msg, path);
    AddPtrToMsg(msg, 4, v.b);
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

// Sends the level to the engine but leaves the client state alone: later messages still carry what
// set_privelege stored.
int DM_SetPrivilege(int level)
{
    NEW_MSG(FID_DM_SetPrivilege);
    AddIntToMsg(msg, uint32_t(level));
    return SendAndRcv(msg);
}

int DM_BufferSet(const char *path, int size, void *buffer, int flags)
{
    NEW_MSG(FID_DM_BufferSet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(size));
    // Added as in-out, so on success the reply's size bytes are copied back over buffer. It must
    // therefore be writable, unlike the value of DM_SetParam.
    AddArrayToMsg(msg, size, buffer);
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

int DM_BufferGet(const char *path, int size, void *buffer, int flags)
{
    NEW_MSG(FID_DM_BufferGet);
    AddStrToMsg(msg, path);
    AddIntToMsg(msg, uint32_t(size));
    AddPtrToMsg(msg, size, buffer);
    AddIntToMsg(msg, uint32_t(flags));
    return SendAndRcv(msg);
}

// The reply holds record, data and data2 back to back, so data must arrive with its full size
// bytes for data2 to be found at its place.
int SM_GetTrapAndData(void *record, void *data, int size, void *data2, int size2)
{
    NEW_MSG(FID_SM_GetTrapAndData);
    AddPtrToMsg(msg, SM_AS_ALARM_REC_SIZE, record);
    AddPtrToMsg(msg, size, data);
    AddIntToMsg(msg, uint32_t(size));
    AddPtrToMsg(msg, size2, data2);
    AddIntToMsg(msg, uint32_t(size2));
    int res = SendAndRcv(msg);
    if (res != ERROR)
        alarm_record_to_host(record);
    return res;
}

int DM_SecurityLogLine(const char *line)
{
    // Tested before the message is created, because returning afterwards would leave it unfreed.
    DM_CHECK(line == NULL, ERROR);
    NEW_MSG(FID_DM_SecurityLogLine);
    AddStrToMsg(msg, line);
    return SendAndRcv(msg);
}

int DM_SetClientIp(const char *addr)
{
    DM_CHECK(addr == NULL, ERROR);
    NEW_MSG(FID_DM_SetClientIp);
    AddStrToMsg(msg, addr);
    return SendAndRcv(msg);
}

int DM_SecurityLogEntry(const char *user, const char *line)
{
    DM_CHECK(user == NULL, ERROR);
    DM_CHECK(line == NULL, ERROR);
    NEW_MSG(FID_DM_SecurityLogEntry);
    AddStrToMsg(msg, user);
    AddStrToMsg(msg, line);
    return SendAndRcv(msg);
}

int DM_SetUserCred(const char *user, int size, const void *cred)
{
    DM_CHECK(user == NULL, ERROR);
    DM_CHECK(cred == NULL, ERROR);
    NEW_MSG(FID_DM_SetUserCred);
    AddStrToMsg(msg, user);
    AddIntToMsg(msg, uint32_t(size));
    // The credentials are plain bytes of the given size. Size 0 sends an empty array here; it does
    // not mean a string as in DM_SetParam.
    AddCArrayToMsg(msg, size, cred);
    return SendAndRcv(msg);
}

// Succeeds only when the reply carries all size bytes, and gives no separate count of how many of
// them are meaningful.
int DM_GetUserCred(const char *user, int size, void *cred)
{
    DM_CHECK(user == NULL, ERROR);
    DM_CHECK(cred == NULL, ERROR);
    NEW_MSG(FID_DM_GetUserCred);
    AddStrToMsg(msg, user);
    AddIntToMsg(msg, uint32_t(size));
    AddPtrToMsg(msg, size, cred);
    return SendAndRcv(msg);
}
#endif
