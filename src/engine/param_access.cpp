// Type-independent parameter access: get and set by path and by name with the access
// checks, inhibition and read-only sets, queries, and walks over parameters.
#define DM_LOG_FILE "vrex"
#include "engine/configLog.h"
#include "engine/param_path.h"
#include "engine/tree_internal.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// These pointers stay null until their setter runs, so a caller of one must test it first. The
// hook table is kept by address, not copied, so it has to outlive its use here.
const DM_REMOTE_HOOKS *remote_hooks = nullptr;
DM_DENIED_HOOK set_denied_hook = nullptr;
DM_DENIED_HOOK get_denied_hook = nullptr;
DM_LIST_COUNT_FUNC list_count = nullptr;

// A list is counted by the installed function. Other types, and lists while no function is
// installed, give the instance count held in the parameter.
int count_of(DM_PARAM *param)
{
    if (param->param_base->type == PARAM_LIST && list_count != nullptr)
        return list_count(param);
    return param->instances;
}

// The instance a parameter walk runs over, when it is still the one the walk started on.
DM_Object *walk_owner(const DM_Cursor *cur)
{
    // Looking up by id and serial together is what ties the cursor to the one instance it started
    // on. An instance marked deleted ends the walk too, even if the lookup still finds it.
    DM_Object *obj = sDM_GetSameObj(cur->owner, cur->serial);
    if (obj == nullptr || (obj->state & DM_STATE_DELETED))
        return nullptr;
    return obj;
}

// The next parameter after the cursor that the caller may read.
DM_PARAM *next_readable(DM_Object *obj, DM_Cursor &cur)
{
    if (obj->params == nullptr)
        return nullptr;
    // The position moves inside the caller's cursor, so a stored session goes on from here at its
    // next step. Parameters the caller may not read are passed over without ending the walk.
    while (DM_ParamTable::Entry *e = obj->params->next(cur.pos))
        if (sDM_CanGet(e->value))
            return e->value;
    return nullptr;
}

// The count works as a switch, not a tally: 1 or more puts the requester in once, 0 or less takes
// it out. A call with 3 followed by a call with 0 leaves it out. The set is made on the first add
// and stays allocated when it becomes empty, so readers must test for both null and empty.
void id_set_change(DM_IdSet *&set, ENTITY_ID requester, int count)
{
    if (count >= 1) {
        if (set == nullptr)
            set = new DM_IdSet();
        if (std::find(set->begin(), set->end(), requester) == set->end())
            set->push_back(requester);
    } else if (set != nullptr) {
        // Taking out a requester that is not in the set changes nothing.
        set->erase(std::remove(set->begin(), set->end(), requester), set->end());
    }
}

}  // namespace

void DM_SetRemoteHooks(const DM_REMOTE_HOOKS *hooks) { remote_hooks = hooks; }
const DM_REMOTE_HOOKS *DM_GetRemoteHooks() { return remote_hooks; }

// Both hooks are replaced by one call, so passing null for either turns that report off.
void DM_SetDeniedHooks(DM_DENIED_HOOK set_denied, DM_DENIED_HOOK get_denied)
{
    set_denied_hook = set_denied;
    get_denied_hook = get_denied;
}

void sDM_ReportSetDenied(DM_PARAM *param, int index)
{
    if (set_denied_hook != nullptr)
        set_denied_hook(param, index);
}

void sDM_ReportGetDenied(DM_PARAM *param, int index)
{
    if (get_denied_hook != nullptr)
        get_denied_hook(param, index);
}

void sDM_SetListCountFunc(DM_LIST_COUNT_FUNC fn) { list_count = fn; }

// ---------------------------------------------------------------------------------------
// Access checks

namespace {

// Inhibited by itself (a parameter or command of its own), apart from its instance.
bool inhibited_itself(const DM_PARAM *param)
{
    // The flag and the requester set are independent, and either one is enough to inhibit.
    return param->inhibited == 1 || (param->inhibit_db != nullptr && !param->inhibit_db->empty());
}

// Returns 1 or 0, and the order of the tests decides which code a refusal gives: the read-only set
// (9), then inhibition (22), then privilege (9). A parameter that is both read-only and inhibited
// is therefore refused with 9.
int can_set(DM_PARAM *param, bool instance_passes)
{
    // Privilege 4 passes before any other test, so it can set read-only and inhibited parameters
    // as well.
    if (DM_GetCurrentPrivilege() == 4)
        return 1;
    if (param->ro_db != nullptr && !param->ro_db->empty()) {
        DM_ErrnoSet(9);
        return 0;
    }
    // With instance_passes, the inhibit state of the instance is left out and only the parameter's
    // own inhibition counts. For a parameter with a clear flag and no requesters on an inhibited
    // instance, true goes on to the privilege test and false refuses with 22.
    if (instance_passes ? inhibited_itself(param) : sDM_IsParamInhibited(param) != 0) {
        DM_ErrnoSet(22);
        return 0;
    }
    if (!sDM_PrivilegeCanSet(param->group_privilege, param->privilege)) {
        DM_ErrnoSet(9);
        return 0;
    }
    return 1;
}

}  // namespace

int sDM_IsParamInhibited(DM_PARAM *param)
{
    // An inhibited instance inhibits each of its parameters, whatever their own flag and set say.
    if (param->obj != nullptr && (param->obj->state & DM_STATE_INHIBIT))
        return 1;
    return inhibited_itself(param) ? 1 : 0;
}

int sDM_CanSet(DM_PARAM *param) { return can_set(param, false); }

// A command marked runs_inhibited may run while its instance is inhibited, but inhibition of the
// command itself still stops it, as do the read-only set and privilege.
int sDM_CanRun(DM_PARAM *cmd) { return can_set(cmd, cmd->param_base != nullptr && cmd->param_base->runs_inhibited); }

// Reading ignores the read-only set, but below privilege 4 an inhibited parameter cannot be read
// either.
int sDM_CanGet(DM_PARAM *param)
{
    if (DM_GetCurrentPrivilege() == 4)
        return 1;
    if (sDM_IsParamInhibited(param)) {
        DM_ErrnoSet(22);
        return 0;
    }
    if (!sDM_PrivilegeCanGet(param->group_privilege, param->privilege)) {
        DM_ErrnoSet(9);
        return 0;
    }
    return 1;
}

bool sDM_Permitted(DM_PARAM *param, int index, bool set, DM_REFUSAL how, DM_CheckSite site)
{
    if (set ? sDM_CanSet(param) : sDM_CanGet(param))
        return true;
    // The site comes from the caller, so the logged check names the place that asked and not this
    // helper.
    sDM_RefusalCheck(set ? "!sDM_CanSet(param)" : "!sDM_CanGet(param)", site.file, site.func, site.line);
    // With DM_REFUSE_AS_CHECKED the code from the failed check stands, such as 22 for inhibition.
    // The other modes ask for 9 whatever the cause was.
    if (how != DM_REFUSE_AS_CHECKED)
        DM_ErrnoSet(9);
    // Only DM_REFUSE_REPORTED reaches the denied hooks; set selects which of the two is told.
    if (how == DM_REFUSE_REPORTED)
        (set ? sDM_ReportSetDenied : sDM_ReportGetDenied)(param, index);
    return false;
}

bool sDM_SecretMasked(const DM_PARAM *param)
{
    // A secret is shown in full to a caller whose privilege would let it set the parameter. The
    // test uses ALL_RW_LVL in place of the parameter's own group_privilege, so the group plays no
    // part.
    return param->param_base->secret && DM_GetCurrentPrivilege() < 4 &&
           !sDM_PrivilegeCanSet(ALL_RW_LVL, param->privilege);
}

void sDM_MaskSecret(void *buf, int len)
{
    if (buf == nullptr || len <= 0)
        return;
    // The whole buffer is cleared first, so nothing of the value remains behind a mask that is
    // shorter than it.
    std::memset(buf, 0, size_t(len));
    // One byte is held back so that the text stays terminated when it is cut. With len 4, three
    // characters are copied and the fourth byte stays zero; with len 1 nothing is copied and the
    // result is an empty string.
    std::memcpy(buf, CONFIG_LOG_SECRET_TEXT, std::min(sizeof CONFIG_LOG_SECRET_TEXT, size_t(len)) - 1);
}

// A missing parameter gives 0, the same answer as a refusal, but it also goes through DM_CHECK.
// DM_CanGet answers 0 without that check.
int DM_CanSet(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, 0);
    return sDM_CanSet(param);
}

int DM_CanGet(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    return param ? sDM_CanGet(param) : 0;
}

// ---------------------------------------------------------------------------------------
// Get and set

namespace {

// The parameter of a get or set by name when the caller may do it. None after the line of a
// missing parameter, or after the caller's check line and the refusal's report.
DM_PARAM *permitted_param(ENTITY_ID id, const char *name, int index, bool set, DM_CheckSite site)
{
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr) {
        if (set)
            sDM_LogAnswer("parameter %s[%d] not found", name ? name : "", index);
        else
            sDM_LogAnswer("param %d/%s == NULL", int(id), name ? name : "");
        return nullptr;
    }
    return sDM_Permitted(param, index, set, DM_REFUSE_REPORTED, site) ? param : nullptr;
}

}  // namespace

// Any non-zero result of the type's setter is returned as -1, so callers learn the cause from the
// error code and the log, not from the return value.
int DM_SetParamByName(ENTITY_ID id, const char *name, int index, int len, const void *data,
                      uint32_t flags)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = permitted_param(id, name, index, true, DM_HERE);
    if (param == nullptr)
        return -1;
    DM_CHECK(param->param_base->setparam == NULL, -1);
    // A refusal or fault that the set itself said is not said again.
    DM_AnswerScope set;
    if (param->param_base->setparam(param, index, len, data, flags) != 0) {
        if (!set.said())
            sDM_LogAnswer("%s: fail to set %d/%s[%d]", "DM_SetParamByName", int(id), name, index);
        return -1;
    }
    return 0;
}

int DM_SetParam(const char *path, int len, const void *data, uint32_t flags)
{
    // The remote hook gets its arguments from the tuple and the local set gets them from the
    // lambda, so a change to the argument list has to be made in both.
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::SetParam, path, std::tuple(len, data, flags), DM_HERE,
                            [&](ENTITY_ID id, const char *name, int index) {
                                return DM_SetParamByName(id, name, index, len, data, flags);
                            });
}

// Meant to be called after a failed set, while its error code is still current. It prints what the
// parameter accepts for the four codes about a bad value, and stays silent for other codes or when
// the path finds no parameter.
void DM_PrintSetRefusal(const char *path)
{
    int code = DM_ErrnoGet();
    // The code is put back at once, so the early return below leaves it in place whatever reading
    // it did.
    DM_ErrnoSetForce(code);
    if (path == nullptr ||
        (code != DM_ERR_ABOVE_MAX && code != DM_ERR_BELOW_MIN && code != DM_ERR_BAD_VALUE && code != DM_ERR_TOO_LONG))
        return;
    // Both texts are filled under the lock and printed after the inner block has released it,
    // which is why the name is copied and not pointed to.
    std::string name, takes;
    {
        DM_LOCK_SCOPE();
        ENTITY_ID id = 0;
        char pname[MAX_NAME_LEN + 1] = {0};
        int index = 0;
        DM_PARAM *param = DM_GetParamName(path, &id, pname, &index) == OK ? sDM_FindParam(id, pname) : nullptr;
        PARAM_BASE *base = param != nullptr ? param->param_base : nullptr;
        if (base != nullptr) {
            name = base->name;
            // An index below the parameter's first one is raised to it, so 0 with a first_index of
            // 1 asks about instance 1.
            index = std::max(index, base->first_index);
            // The size of a text buffer includes the terminator: size 64 is announced as 63
            // characters, while a buffer with another viewer is announced as 64 bytes. An integer
            // refused as too long has no range to show, so nothing is printed.
            if (base->type == PARAM_INTEGER && code != DM_ERR_TOO_LONG)
                takes = sDM_IntValuesText(param, index);
            else if (base->type == PARAM_BUFFER && code == DM_ERR_TOO_LONG && base->viewer == DM_BufferStringViewer)
                takes = "a text of at most " + std::to_string(base->size - 1) + " characters";
            else if (base->type == PARAM_BUFFER && code == DM_ERR_TOO_LONG)
                takes = "at most " + std::to_string(base->size) + " bytes";
        }
    }
    if (!takes.empty())
        CMD_printf("%s takes %s\n", name.c_str(), takes.c_str());
    // The lookup and the printing may have changed the code, so the caller gets back the one it
    // came with.
    DM_ErrnoSetForce(code);
}

int DM_GetParamByName(ENTITY_ID id, const char *name, int index, int len, void *buf,
                      uint32_t flags)
{
    DM_ReadScope read;
    DM_LOCK_SCOPE();
    DM_PARAM *param = permitted_param(id, name, index, false, DM_HERE);
    if (param == nullptr)
        return -1;
    // A parameter without a getter reads as an empty string and counts as success. Only the first
    // byte is written, and only if there is room for it.
    if (param->param_base->getparam == nullptr) {
        if (buf != nullptr && len > 0)
            static_cast<char *>(buf)[0] = '\0';
        return 0;
    }
    int err = param->param_base->getparam(param, index, len, buf, flags);
    // Masking happens after a successful read and covers all len bytes, so the getters need not
    // know about secrets.
    if (err == 0 && sDM_SecretMasked(param))
        sDM_MaskSecret(buf, len);
    return err;
}

int DM_GetParam(const char *path, int len, void *buf, uint32_t flags)
{
    // The scope is opened here as well as in the by-name read, so that resolving the path and a
    // remote read also run inside it.
    DM_ReadScope read;
    return sDM_RemoteOrPath(&DM_REMOTE_HOOKS::GetParam, path, std::tuple(len, buf, flags),
                            DM_HERE_OR("get failed for %s"), [&](ENTITY_ID id, const char *name, int index) {
                                return DM_GetParamByName(id, name, index, len, buf, flags);
                            });
}

// ---------------------------------------------------------------------------------------
// Queries

namespace {

// A client's question about a parameter (a shell asks for a set's type before it sets) is
// answered by its code alone, as a read is: the set that follows says what is not there. The
// engine's own callers hear of a path that names nothing.
struct ClientQuery {
    // Optional because the scope is entered only when a client is served. It lasts as long as this
    // object, so a query must keep it as a named local.
    std::optional<DM_ReadScope> read;
    ClientQuery()
    {
        if (sDM_ServesClient())
            read.emplace();
    }
};

}  // namespace

int DM_GetParamInfo(const char *path, char *buf)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParamByPath(path);
    DM_CHECK(param == NULL, -1);
    // The caller's buffer must hold MAX_PATH_LEN bytes; longer text is cut to fit.
    snprintf(buf, MAX_PATH_LEN, "%s", param->param_base->info);
    return 0;
}

int DM_GetParamType(const char *path, int *type)
{
    ClientQuery query;
    // The index in the path is dropped, since the type comes from the descriptor and is the same
    // for each instance.
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_GetParamTypeByName(id, name, type);
    }, true);
}

int DM_GetParamTypeByName(ENTITY_ID id, const char *name, int *type)
{
    ClientQuery query;
    return sDM_ParamField(id, name, type, nullptr, DM_HERE, [](DM_PARAM *p) { return p->param_base->type; });
}

int DM_GetParamSize(const char *path, int *size)
{
    ClientQuery query;
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int) {
        return DM_GetParamSizeByName(id, name, size);
    }, true);
}

int DM_GetParamSizeByName(ENTITY_ID id, const char *name, int *size)
{
    ClientQuery query;
    return sDM_ParamField(id, name, size, nullptr, DM_HERE, [](DM_PARAM *p) { return p->param_base->size; });
}

int DM_GetNumOfInstnaces(ENTITY_ID id, const char *name, int *count)
{
    // Using count_of keeps this answer equal to the counts that the parameter walks give.
    return sDM_ParamField(id, name, count, nullptr, DM_HERE, count_of);
}

// Sets the count on the parameter and then on its sub-parameters by calling itself with each name
// from the dot walk, so deeper levels are reached too. The limit is tested again at each level
// against that descriptor's own maximum.
int DM_SetNumOfInstances(ENTITY_ID id, const char *name, int Instances)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    DM_CHECK(Instances > param->param_base->instances, -1);
    param->instances = Instances;
    char sub[MAX_NAME_LEN];
    uint32_t session = 0;
    int r = DM_GetFirstDotParam(id, name, sub, &session);
    if (r < 0)
        return 0;  // no sub-parameters
    int err = OK;
    while (r == 1) {
        // The recursion runs with the lock already held, so the lock has to be one that the same
        // thread can take again.
        if (DM_SetNumOfInstances(id, sub, Instances) != 0) {
            err = ERROR;
            // The walk frees its session only when it reaches the end, so leaving early has to
            // free it here.
            DM_ClearSession(session);
            break;
        }
        r = DM_GetNextDotParam(session, sub);
    }
    DM_CHECK(err == ERROR, -1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Walks

int DM_GetFirstParam(ENTITY_ID id, char *name, int *count, uint32_t *session)
{
    DM_LOCK_SCOPE();
    if (id == DM_ROOT_ID)
        return 0;
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, -1);
    if (obj->state & DM_STATE_DELETED)
        return 0;
    DM_Cursor cur{DM_CUR_PARAM, obj->myself, obj->serial, 0, nullptr, 0};
    // The first parameter is found before a session is taken, so a walk with nothing to show uses
    // none up.
    DM_PARAM *param = next_readable(obj, cur);
    if (param == nullptr)
        return 0;
    // The cursor has already moved past the first parameter, so the session starts with the
    // second. An id of 0 means failure, which leaves 0 free to mean that no walk is open.
    uint32_t s_id = DM_GetSessionId(cur);
    DM_CHECK(s_id == 0, -1);
    snprintf(name, MAX_NAME_LEN, "%s", param->param_base->name);
    if (count != nullptr)
        *count = count_of(param);
    if (session != nullptr)
        *session = s_id;
    return 1;
}

int DM_GetNextParam(uint32_t s_id, char *name, int *count)
{
    DM_LOCK_SCOPE();
    DM_Cursor *session = sDM_GetSession(s_id);
    // The kind is tested because sub-parameter walks draw their sessions from the same calls, and
    // their cursors go over a different table.
    if (session == nullptr || session->kind != DM_CUR_PARAM) {
        DM_CHECK_LINE("session == NULL");
        return -1;
    }
    // A vanished instance ends the walk like a finished one: the session is freed and 0 returned,
    // after which the id must not be used again.
    DM_Object *obj = walk_owner(session);
    DM_PARAM *param = obj ? next_readable(obj, *session) : nullptr;
    if (param == nullptr) {
        sDM_FreeSession(s_id);
        return 0;
    }
    snprintf(name, MAX_NAME_LEN, "%s", param->param_base->name);
    if (count != nullptr)
        *count = count_of(param);
    return 1;
}

// Start with *session at 0 and call until the result is not 0. Unlike the calls it wraps, it
// returns 0 for a name and -1 for both the end and an error. The end also puts *session back to 0,
// so a further call starts a new walk.
int DM_GetNextParamName(ENTITY_ID id, uint32_t *session, char *name)
{
    int count = 0;
    int r = *session == 0 ? DM_GetFirstParam(id, name, &count, session)
                          : DM_GetNextParam(*session, name, &count);
    if (r != 1) {
        if (r == 0)
            *session = 0;
        return -1;
    }
    // The bracket marks a parameter with several instances: "port" with a count of 4 comes back as
    // "port[". The buffer needs one byte beyond MAX_NAME_LEN for it.
    if (count >= 2)
        strcat(name, "[");
    return 0;
}

int DM_GetFirstDotParam(ENTITY_ID id, const char *name, char *sub_name, uint32_t *session)
{
    DM_LOCK_SCOPE();
    if (id == DM_ROOT_ID)
        return 0;
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    DM_ParamBaseTable *subs = param->param_base->sub_param;
    // Having no sub-parameters is -1 here, not an empty walk with 0; DM_SetNumOfInstances relies
    // on a negative result to stop with success.
    if (subs == nullptr || subs->empty())
        return -1;
    if (!sDM_CanGet(param))
        return 0;
    DM_Object *obj = param->obj;
    DM_Cursor cur{DM_CUR_DOTPARAM, obj->myself, obj->serial, 0, param->param_base, 0};
    // An empty table was turned away above, so there is an entry to take.
    DM_ParamBaseTable::Entry *e = subs->next(cur.pos);
    uint32_t s_id = DM_GetSessionId(cur);
    DM_CHECK(s_id == 0, -1);
    snprintf(sub_name, MAX_NAME_LEN, "%s", e->value->name);
    if (session != nullptr)
        *session = s_id;
    return 1;
}

int DM_GetNextDotParam(uint32_t s_id, char *sub_name)
{
    DM_LOCK_SCOPE();
    DM_Cursor *session = sDM_GetSession(s_id);
    if (session == nullptr || session->kind != DM_CUR_DOTPARAM) {
        DM_CHECK_LINE("session == NULL");
        return -1;
    }
    // Descriptors live for the process's life, so the walk needs no owner check.
    DM_ParamBaseTable *subs = session->param->sub_param;
    while (DM_ParamBaseTable::Entry *e = subs->next(session->pos)) {
        // The walk has only descriptors at hand, without an instance's group privilege or
        // inhibition, so it tests the descriptor's privilege with ALL_RW_LVL.
        if (sDM_PrivilegeCanGet(ALL_RW_LVL, e->value->privilege)) {
            snprintf(sub_name, MAX_NAME_LEN, "%s", e->value->name);
            return 1;
        }
    }
    sDM_FreeSession(s_id);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Inhibition and read-only sets

int DM_InhibitParam(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    param->inhibited = 1;
    return 0;
}

int DM_UninhibitParam(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    // Clears the flag only. Requesters entered through DM_InhibitCountParam keep the parameter
    // inhibited until they withdraw.
    param->inhibited = 0;
    return 0;
}

int DM_InhibitCountParam(ENTITY_ID requester, ENTITY_ID id, const char *name, int count)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    // Each requester withdraws only its own entry. If 5 and 7 both inhibit and 5 withdraws, the
    // parameter stays inhibited until 7 does so too.
    id_set_change(param->inhibit_db, requester, count);
    return 0;
}

int DM_RoCountParam(ENTITY_ID requester, ENTITY_ID id, const char *name, int count)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    // An entry here refuses sets below privilege 4 with code 9 and leaves reads alone.
    id_set_change(param->ro_db, requester, count);
    return 0;
}

int DM_ParamIsInhbitByName(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    // A missing parameter answers 0, the same as one that is not inhibited.
    return param ? sDM_IsParamInhibited(param) : 0;
}

// ---------------------------------------------------------------------------------------
// Re-apply, restore, next value

int DM_SetParamSelf(ENTITY_ID id, const char *name, int index, uint32_t flags)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    // The conversion works on a copy, so the failure line below still shows the index the caller
    // gave.
    int instance = index;
    DM_CHECK(sDM_ConvertInstanceBase(param, &instance) == ERROR, -1);
    // A type without setself has nothing to re-apply, and that is success. DM_Restore differs:
    // without a restore function it fails.
    if (param->param_base->setself == nullptr)
        return 0;
    if (param->param_base->setself(param, instance, flags) != 0) {
        log_err("set self fail for %s[%d]", name, index);
        return -1;
    }
    return 0;
}

int DM_Restore(ENTITY_ID id, const char *name, int index)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    int instance = index;
    DM_CHECK(sDM_ConvertInstanceBase(param, &instance) == ERROR, -1);
    if (param->param_base->restore == nullptr)
        return -1;
    return param->param_base->restore(param, instance);
}

int DM_GetNextValByName(ENTITY_ID id, const char *name, int index, int len, uint32_t *cursor,
                        char *buf)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    DM_CHECK(param == NULL, -1);
    if (param->param_base->nextval == nullptr || cursor == nullptr)
        return -1;
    // The cursor belongs to the caller and its meaning to the type's nextval, so it must be passed
    // back unchanged between calls.
    return param->param_base->nextval(param, index, len, buf, cursor);
}

int DM_GetNextVal(const char *path, int len, uint32_t *cursor, char *buf)
{
    return sDM_OnParamPath(path, DM_HERE, [&](ENTITY_ID id, const char *name, int index) {
        return DM_GetNextValByName(id, name, index, len, cursor, buf);
    });
}

// Lists the values of an integer range one per call, with the cursor counting steps from the
// minimum. For a range of 10 to 12, cursors 0, 1 and 2 give 10, 11 and 12, and 3 returns -1. The
// cursor must start at 0 to include the minimum.
int sDM_RangeNextVal(DM_PARAM *param, int index, int len, char *buf, uint32_t *cursor)
{
    // The limits are read as signed and added in 64 bits. With a maximum of 2147483647, the step
    // after it becomes 2147483648 and compares as greater, where 32 bits could not hold it and the
    // end would be missed.
    int64_t candidate = int64_t(int32_t(param->min)) + int64_t(*cursor);
    (*cursor)++;
    if (candidate > int64_t(int32_t(param->max)) || param->param_base->viewer == nullptr)
        return -1;
    int32_t value = int32_t(candidate);
    return param->param_base->viewer(TO_STR, buf, &value, len, index, param) == 0 ? 0 : -1;
}

int sDM_GetSubIntParam(DM_PARAM *param, int index, const char *suffix, uint32_t *value)
{
    DM_CHECK(param == NULL || suffix == NULL || param->obj == NULL, -1);
    char name[MAX_NAME_LEN];
    int n = snprintf(name, sizeof name, "%s.%s", param->param_base->name, suffix);
    // A name that was cut is not looked up, because the shortened form could match another
    // parameter. The length leaves out the terminator, so a result equal to MAX_NAME_LEN is
    // already one too long.
    int err = (n < 0 || n >= MAX_NAME_LEN) ? ERROR : DM_IntGetByName(param->obj->myself, name, index, value, 0);
    DM_CHECK(err == ERROR, -1);
    return 0;
}
