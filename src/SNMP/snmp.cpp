// The "snmp" entity: the agents' settings as parameters, each change turned into directive
// lines of their files and a SIGHUP; the SNMP mode of the unit, the heartbeat events, and
// the bridge's ready notification that starts the agents.
#include "SNMP/snmp.h"
#include "SNMP/trap_param.h"
#include "SNMP/v3_user.h"

#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/security.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "start/global.h"
#include "util/enterprise_oid.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <unistd.h>

// Ties the agents' configuration files to the parameter tree. SNMP_create_entity loads the default
// secrets and option tables into the descriptors, then registers the type with the parameter,
// event and command tables that lead to the hooks. A trap or community set hook hands the new
// value to an SNMP_Update function, which rewrites a family of lines, and flush_and_hup then
// signals the agents unless the entity is still initialising. SNMP_init reads the mode before it
// registers the trap filter and writes the lines. Mode, slot, floating flag and instance id are
// atomics shared by hooks, compute, notifications and accessors.
void SNMP_set_agentx_timeout(int value);

namespace {

const char *const SNMP = "snmp";
const char *const SNMP_CONF_FILE = "/etc/snmp/snmpd.conf";
const char *const MIB_FILE = "/usr/share/snmp/mibs/QOMU-MIB.txt";
// The stored values of the enable/disable parameters; they start at 2, so neither can be tested as
// a boolean.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr int COMMUNITY_SIZE = 32, CLLI_SIZE = 100, NAME_SIZE = 32, PASSWORD_SIZE = 33, MIB_VERSION_SIZE = 15;

std::atomic<ENTITY_ID> snmp_id{0};
// SNMP_read_mode fills these: mode_hw keeps the raw hardware mode, while snmp_mode also takes the
// role into account. floating_flag is updated in mode 1 alone, there and on a floating address
// notification.
std::atomic<int> snmp_mode{0}, mode_slot{0}, mode_hw{0}, floating_flag{0};
std::atomic<uint32_t> link_state_traps_admin{ENABLE};
// Both counters belong to the process, not to the instance: SNMP_init does not reset them, so
// heartbeat minutes are counted from the first compute call.
std::atomic<uint64_t> ticks{0}, minutes{0};

// The get hooks return this function's result as their own error; the set hooks drop it and go on,
// so there a failure shows in the log alone.
int unexpected(const char *call, int line) { return MK_LogUnexpected("SNMP", call, line); }

bool in_init(ENTITY_ID id) { return GLOBAL_IsEntityInInit(id) == 1; }

// The text of a buffer hook's value (not NUL-terminated when it fills the buffer).
std::string text_of(int len, const void *data)
{
    const char *p = static_cast<const char *>(data);
    return std::string(p, strnlen(p, size_t(len)));
}

void flush_and_hup(ENTITY_ID id)
{
    util_sync();
    if (!in_init(id) && SNMP_send_sighup_to_snmpd(id) != OK)
        unexpected("SNMP_send_sighup_to_snmpd(snmpID)", __LINE__);
}

// Turns an option value into its name for logs and lookups. It asks the instance in snmp_id, so
// that must be set first; a value without a name comes out as its number. It returns the caller's
// buffer so that it can stand inside a call.
const char *name_of(const char *param, uint32_t value, char *out, int size)
{
    if (DM_ConvertIntValToStrByName(snmp_id, param, 0, value, size, out) != OK)
        std::snprintf(out, size_t(size), "%u", value);
    return out;
}

// ---------------------------------------------------------------------------------------
// Hooks

int status_get(ENTITY_ID, int, uint32_t *value)
{
    *value = uint32_t(SNMP_status());
    return OK;
}

// Communities and CLLI texts go into directive lines.
int directive_text_test(ENTITY_ID, int, int len, const void *data)
{
    std::string text = text_of(len, data);
    // The conditional covers the whole "or": an empty text passes without being checked, and other
    // text must fit a directive line.
    return text.empty() || SNMP_text_fits_directive(text.c_str()) ? OK : ERROR;
}

// Rewrites the com2sec, access and proxy families with the new community of one side. A failing
// family is logged and the others are still written, and the hook reports OK in either case.
int community_set(ENTITY_ID id, bool read_side, int len, const void *data)
{
    std::string text = text_of(len, data);
    // The side that did not change is passed as null, which makes the update functions read its
    // stored community. Both pointers refer to the local text, so it has to outlive the three
    // calls.
    const char *ro = read_side ? text.c_str() : nullptr, *rw = read_side ? nullptr : text.c_str();
    if (SNMP_UpdateCom2SecTag(ro, rw) != OK)
        unexpected("SNMP_UpdateCom2SecTag(community)", __LINE__);
    if (SNMP_UpdateAccessTag(-1, ro, rw) != OK)
        unexpected("SNMP_UpdateAccessTag(-1, community)", __LINE__);
    if (SNMP_UpdateProxyTag(ro, rw) != OK)
        unexpected("SNMP_UpdateProxyTag(community)", __LINE__);
    flush_and_hup(id);
    // The log tells that the community changed, but gets asterisks in place of its value.
    if (!in_init(id))
        DM_SecurityLog(read_side ? "SNMP read community changed to: %s" : "SNMP write community changed to: %s",
                       "*****");
    return OK;
}
int read_community_set(ENTITY_ID id, int, int len, const void *data) { return community_set(id, true, len, data); }
int write_community_set(ENTITY_ID id, int, int len, const void *data) { return community_set(id, false, len, data); }

// The community of the stand-alone com2sec line of that side; -1 on a shelf (no such line).
int community_get(const char *sec, int len, void *dst)
{
    // The tag includes the security name, so the read and write lines are told apart by
    // "NB-40-Sec-Ro" and "NB-40-Sec-Rw".
    std::string tag = std::string("com2sec ") + sec + " default";
    char line[256] = "";
    if (find_line(tag.c_str(), line, SNMP_CONF_FILE, sizeof line) != OK)
        return unexpected("find_line(tag, buf, SNMP_CONF_FILE, SNMP_COMMUNITY_TAG_SIZE)", __LINE__);
    char *save = nullptr, *words[6] = {};
    int n = 0;
    for (char *w = strtok_r(line, " \t\r\n", &save); w != nullptr && n < 6; w = strtok_r(nullptr, " \t\r\n", &save))
        words[n++] = w;
    // In "com2sec NAME default COMMUNITY" the community is word 3. A "-Cn CONTEXT" pair after the
    // directive shifts it by two to word 5, the last one the array of six can hold. A line with
    // too few words is an error, so no unset pointer is read.
    int at = (n > 1 && std::strcmp(words[1], "-Cn") == 0) ? 5 : 3;
    if (at >= n)
        return ERROR;
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", words[at]);
    return OK;
}
int read_community_get(ENTITY_ID, int, int len, void *dst) { return community_get("NB-40-Sec-Ro", len, dst); }
int write_community_get(ENTITY_ID, int, int len, void *dst) { return community_get("NB-40-Sec-Rw", len, dst); }

int version_set(ENTITY_ID id, int, uint32_t value)
{
    // The new version is passed explicitly, and null communities leave the stored ones in use.
    if (SNMP_UpdateAccessTag(int(value), nullptr, nullptr) != OK)
        unexpected("SNMP_UpdateAccessTag(new_ver, NULL, NULL)", __LINE__);
    // Managers are numbered from 1, so manager 0 names none of them: the trap lines are rewritten
    // with the new version while every manager keeps its stored settings.
    if (SNMP_UpdateTrapTag(0, int(value), -1, -1, nullptr, nullptr, -1, -1, -1) != OK)
        unexpected("SNMP_UpdateTrapTag(0, new_ver, ...)", __LINE__);
    flush_and_hup(id);
    if (!in_init(id)) {
        char name[16];
        DM_SecurityLog("SNMP version used for communications changed to: %s", name_of("version", value, name, 16));
    }
    return OK;
}

// One trap manager's value changed: every trap family is rewritten with it.
int trap_update(ENTITY_ID id, int manager, int64_t address, int port, const char *community, const char *clli,
                int severity, int heartbeat, int admin)
{
    if (SNMP_UpdateTrapTag(manager, -1, address, port, community, clli, severity, heartbeat, admin) != OK)
        unexpected("SNMP_UpdateTrapTag(manager, ...)", __LINE__);
    flush_and_hup(id);
    return OK;
}
int trap_admin_set(ENTITY_ID id, int m, uint32_t v) { return trap_update(id, m, -1, -1, nullptr, nullptr, -1, -1, int(v)); }
int trap_manager_set(ENTITY_ID id, int m, uint32_t v)
{
    // The unsigned address is widened, not reinterpreted, so no address can turn into the -1 that
    // means "unchanged".
    return trap_update(id, m, int64_t(v), -1, nullptr, nullptr, -1, -1, -1);
}
int trap_port_set(ENTITY_ID id, int m, uint32_t v) { return trap_update(id, m, -1, int(v), nullptr, nullptr, -1, -1, -1); }
int trap_severity_set(ENTITY_ID id, int m, uint32_t v)
{
    return trap_update(id, m, -1, -1, nullptr, nullptr, int(v), -1, -1);
}
int trap_heartbeat_set(ENTITY_ID id, int m, uint32_t v)
{
    return trap_update(id, m, -1, -1, nullptr, nullptr, -1, int(v), -1);
}
int trap_community_set(ENTITY_ID id, int m, int len, const void *data)
{
    std::string text = text_of(len, data);
    // The result needs no check, as trap_update logs its failures and returns OK regardless.
    trap_update(id, m, -1, -1, text.c_str(), nullptr, -1, -1, -1);
    if (!in_init(id))
        DM_SecurityLog("SNMP trap community changed to: %s, for trap manager %d", "*****", m);
    return OK;
}
int trap_clli_set(ENTITY_ID id, int m, int len, const void *data)
{
    std::string text = text_of(len, data);
    return trap_update(id, m, -1, -1, nullptr, text.c_str(), -1, -1, -1);
}

// The get hooks of a manager's address, community and port: its trapsink line as the agent has it.
int trap_manager_get(ENTITY_ID, int m, uint32_t *out)
{
    // The first argument picks the field: 0 is the address, 1 the community and 2 the port. The
    // type behind the output pointer has to match it, a uint32_t for 0 and 2 and a character
    // buffer for 1.
    if (TRAP_get_param(0, m, out) != OK)
        return unexpected("TRAP_get_param(TRAP_MANAGER_IND, instance, data)", __LINE__);
    return OK;
}
int trap_community_get(ENTITY_ID, int m, int len, void *dst)
{
    // One byte more than COMMUNITY_SIZE leaves room for the terminator; the text is then cut to
    // the caller's length when copied out.
    char community[33] = "";
    if (TRAP_get_param(1, m, community) != OK)
        return unexpected("TRAP_get_param(TRAP_COMMUNITY_IND, instance, data)", __LINE__);
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", community);
    return OK;
}
int trap_port_get(ENTITY_ID, int m, uint32_t *out)
{
    if (TRAP_get_param(2, m, out) != OK)
        return unexpected("TRAP_get_param(TRAP_PORT_IND, instance, data)", __LINE__);
    return OK;
}

// Setting the name writes no directive. The "rwuser" line comes from SNMP_conf_update, called at
// init and handed to the v3 user code as its writer.
int v3_username_set(ENTITY_ID id, int, int len, const void *data)
{
    if (!in_init(id))
        DM_SecurityLog("SNMP v3 username changed to: %s", text_of(len, data).c_str());
    return OK;
}

// Shared by the v3 option hooks, which log and do not touch the agents' files. The text is used as
// a format, so it must hold exactly one %s, which receives the option's name.
int v3_named_set(ENTITY_ID id, const char *param, const char *text, uint32_t value)
{
    if (!in_init(id)) {
        char name[32];
        DM_SecurityLog(text, name_of(param, value, name, 32));
    }
    return OK;
}
int v3_security_mode_set(ENTITY_ID id, int, uint32_t v)
{
    return v3_named_set(id, "v3-security-mode", "SNMP v3 security mode changed to: %s", v);
}
int v3_auth_algorithm_set(ENTITY_ID id, int, uint32_t v)
{
    return v3_named_set(id, "v3-auth-algorithm", "SNMP v3 authentication algorithm changed to: %s", v);
}

// The version of the private MIB file: the third word of its "--QOMU-MIB VERSION" line.
int get_mib_ver(ENTITY_ID, int, int len, void *dst)
{
    char line[256] = "";
    // The search returns the number of the occurrence found, so a result below 1 means the line or
    // the file could not be read.
    if (find_line_occurrence("--QOMU-MIB VERSION", line, sizeof line, 1, MIB_FILE) < 1)
        return ERROR;
    char *save = nullptr;
    const char *w = strtok_r(line, " \t\n\r", &save);
    // The first call gave word one, "--QOMU-MIB"; two more steps pass "VERSION" and reach the
    // version itself. The null test stops the loop on a shorter line, which is then reported as an
    // error.
    for (int i = 0; i < 2 && w != nullptr; i++)
        w = strtok_r(nullptr, " \t\n\r", &save);
    if (w == nullptr)
        return ERROR;
    // The copy is limited by the smaller of the caller's buffer and the parameter's size, so a
    // version of 15 characters or more is cut to 14 and a terminator.
    int size = len < MIB_VERSION_SIZE ? len : MIB_VERSION_SIZE;
    std::snprintf(static_cast<char *>(dst), size_t(size), "%s", w);
    return OK;
}

int link_state_traps_set(ENTITY_ID, int, uint32_t value)
{
    // This setting lives in memory and not in the agents' files: the flag serves
    // SNMP_link_state_traps_admin, and the port module gets its own copy. Hence no flush and no
    // signal.
    link_state_traps_admin = value;
    ETH_PORT_set_link_traps_admin(value);
    return OK;
}

int admin_set(ENTITY_ID id, int, uint32_t value)
{
    // Before the bridge is ready the value is accepted without acting on it. SNMP_notifications
    // reads the stored "admin" when the ready notification arrives and applies it then.
    if (SNMP_bridge_lets_agents_run() != 1)
        return OK;
    // The last argument is the handler's silent flag, set while the entity is still initialising.
    if (ADMIN_SET_handler(id, value, in_init(id) ? 1 : 0) != OK) {
        log_err("SNMP: admin set failed");
        return ERROR;
    }
    return OK;
}

int agentx_timeout_set(ENTITY_ID id, int, uint32_t value)
{
    // The parameter is stored unsigned although its minimum is -1; the cast turns 4294967295 back
    // into -1. The agents are then restarted, where other settings make do with a SIGHUP.
    SNMP_set_agentx_timeout(int32_t(value));
    if (!in_init(id) && SNMP_agent_restart() != OK)
        unexpected("SNMP_agent_restart()", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int send_sig_hup_cmd(ENTITY_ID id, int, char **)
{
    // No file was written here, so there is nothing to sync before the signal. A failure is logged
    // and the command still returns OK.
    if (!in_init(id) && SNMP_send_sighup_to_snmpd(id) != OK)
        unexpected("SNMP_send_sighup_to_snmpd(snmpID)", __LINE__);
    return OK;
}

int restart_agents_cmd(ENTITY_ID id, int, char **)
{
    if (!in_init(id) && SNMP_agent_restart() != OK)
        unexpected("SNMP_agent_restart()", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init, compute, notifications

const char *sys_object_suffix(uint32_t bm, uint32_t mux, bool xc)
{
    // The order of the tests decides when several bits are set: bit 0 wins over everything, so a
    // bitmask of 9 gives "1.7.4" or "1.7.5" and not the "1.7.6" of bit 3.
    if (bm & 1)
        return xc ? "1.7.5" : "1.7.4";
    // This compares the whole bitmask, not single bits. With mux 1, a value of 16 gives "1.7.7" or
    // "1.7.8", but 24 fails the test and ends at "1.7.6" through bit 3. With another mux, 16 falls
    // to the last line.
    if ((bm == 16 || bm == 32 || bm == 64) && mux == 1)
        return xc ? "1.7.8" : "1.7.7";
    if (bm & 8)
        return "1.7.6";
    return xc ? "1.7.3" : "1.7.2";
}

// A unit whose inventory has no sub-type bitmask is a board without sub-types (0).
void write_sys_object_id()
{
    uint32_t mux = 0, bm = 0;
    // A mux sub-type that is absent or cannot be read stays 0, which just rules out the mux
    // variants.
    if (MK_UnitHas("inventory", "mux-sub-type") == 1)
        DM_IntGet("platform/inventory/mux-sub-type", &mux, DO_DEF);
    // A unit that has the bitmask but fails to deliver it is different from one without it: the
    // function returns and leaves the present line alone, so that no wrong identity is written.
    if (MK_UnitHas("inventory", "board-sub-type-bitmask") == 1 &&
        DM_IntGet("platform/inventory/board-sub-type-bitmask", &bm, DO_DEF) != OK)
        return;
    // The raw hardware mode is tested, not snmp_mode, so shelf main and shelf extension units get
    // the same variant. SNMP_read_mode must have run before.
    std::string oid = std::string(ENTERPRISE_OID) + "." + sys_object_suffix(bm, mux, mode_hw == 1);
    if (SNMP_UpdateSysObjectIdTag(oid.c_str()) != OK)
        log_err("SNMP_UpdateSysObjectIdTag(oid) failed");
}

// The net-snmp word of a security mode name.
const char *security_word(const char *mode)
{
    static const char *const table[][2] = {
        {"no-security", "noAuthNoPriv"}, {"authentication", "authNoPriv"}, {"authentication-privacy", "authPriv"}};
    for (const auto &row : table)
        if (std::strcmp(mode, row[0]) == 0)
            return row[1];
    // Null tells the caller that the name is unknown. That includes the plain number name_of
    // produces for a value without a name.
    return nullptr;
}

// The entity, its parameter and the cookie by which SNMP_notifications recognises the source. A
// new row needs its own case there, because an unknown cookie is answered with ERROR.
const MK_SUBSCRIPTION subscriptions[] = {
    {"ip-address", "ip-address", 1},
    {"floating-ip-address", "floating-ip", 2},
    {"ip-address", "slots-ip-address", 3},
};

int SNMP_init(ENTITY_ID id)
{
    if (MK_Subscribe(id, subscriptions) != OK)
        DM_CHECK_LINE("err != OK");
    // The v3 password deciphered into the user data.
    if (SNMP_v3_user_data_init(id) != OK)
        return ERROR;
    // Gives the v3 user code the function that writes the "rwuser" line, so that later changes of
    // user settings reach the agent's file.
    SNMP_v3_set_rwuser_writer(SNMP_conf_update);
    // Set before anything below uses name_of or the accessors, which work through this id.
    snmp_id = id;
    // The text itself is not used further. Reading it runs get_mib_ver, so init fails when the MIB
    // file or its version line is missing.
    char version[MIB_VERSION_SIZE] = "";
    if (DM_BufferGetByName(id, "mib-version", 0, MIB_VERSION_SIZE, version, DO_HOOK) != OK) {
        log_err("Reading MIB version from MIB file failed\n");
        return ERROR;
    }
    // The trap filter goes by the mode: it is known before the filter can be asked.
    SNMP_read_mode();
    // The instance id travels as the filter's opaque argument, carried in the pointer value
    // itself; nothing is allocated or to be freed.
    if (SM_AS_SetTrapFilter(TRAP_filter_alarm, SNMP_TRAP_MANAGERS, reinterpret_cast<void *>(uintptr_t(id))) != OK) {
        log_err("SNMP_init: registering trap_filter failed");
        return ERROR;
    }
    // From here to the system object id, a failed rewrite is logged and init goes on, so one bad
    // directive family does not keep the entity from coming up.
    if (SNMP_UpdateGroupTag() != OK)
        unexpected("SNMP_UpdateGroupTag()", __LINE__);
    if (SNMP_UpdateAgentSockTag() != OK)
        unexpected("SNMP_UpdateAgentSockTag()", __LINE__);
    if (SNMP_UpdateAgentAddrTag() != OK)
        unexpected("SNMP_UpdateAgentAddrTag()", __LINE__);
    if (SNMP_UpdateMasterTag() != OK)
        unexpected("SNMP_UpdateMasterTag()", __LINE__);
    if (SNMP_UpdateAuthTrapEnableTag(0) != OK)
        unexpected("SNMP_UpdateAuthTrapEnableTag(FALSE)", __LINE__);
    write_sys_object_id();
    // A warm start leaves the "rwuser" line as it stands and does not read the v3 settings. What
    // remains is to bring the link trap flag back into memory and to stop the agents if they are
    // administratively disabled.
    if (GLOBAL_IsWarmStart() == 1) {
        uint32_t admin = ENABLE;
        if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK) {
            DM_CHECK_LINE("err!=OK");
            return ERROR;
        }
        // The flag starts as ENABLE in a new process; running the stored value through its hook
        // restores it here and in the port module.
        if (DM_SetParamSelf(id, "snmp-link-state-traps-admin", 0, DO_HOOK) != OK)
            log_err("SNMP: link state trap admin self set failed");
        if (admin == DISABLE)
            SNMP_agent_stop();
        return OK;
    }
    char user[NAME_SIZE + 1] = "", mode[NAME_SIZE] = "";
    uint32_t sec_mode = 0;
    // The buffer has one byte more than is read, so a name that fills all 32 bytes is still
    // terminated.
    if (DM_BufferGetByName(id, "v3-username", 0, NAME_SIZE, user, DO_DEF) != OK ||
        DM_IntGetByName(id, "v3-security-mode", 0, &sec_mode, DO_DEF) != OK) {
        DM_CHECK_LINE("err!=OK");
        return ERROR;
    }
    // The stored number becomes the option name and then the net-snmp word: 3 gives
    // "authentication-privacy" and then "authPriv". A value without a name matches no row, and
    // init fails rather than write a user with an undefined security level.
    const char *word = security_word(name_of("v3-security-mode", sec_mode, mode, NAME_SIZE));
    if (word == nullptr) {
        log_err("SNMP_Init: fetching sec_mode failed");
        return ERROR;
    }
    return SNMP_conf_update(user, word);
}

int SNMP_terminate(ENTITY_ID id)
{
    void *data = DM_GetUserData(id);
    if (data == nullptr) {
        DM_CHECK_LINE("snmp_userdata == NULL");
        return ERROR;
    }
    // The instance lets go of the pointer before the memory is wiped and freed, so a later
    // DM_GetUserData does not return freed memory.
    DM_SetUserData(id, nullptr);
    explicit_bzero(data, PASSWORD_SIZE);  // the plain v3 password
    std::free(data);
    return OK;
}

}  // namespace

int SNMP_compute(ENTITY_ID id)
{
    // The counter is tested before it grows, so calls 1, 61, 121 and so on pass and the rest
    // return at once.
    if (ticks++ % 60 != 0)
        return OK;
    uint64_t minute = ++minutes;
    // The minute is counted before this test, so the count keeps running on an extension unit,
    // which raises no heartbeats.
    if (snmp_mode == 2)
        return OK;
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++) {
        uint32_t h = 0;
        if (DM_IntGetByName(id, "trap-heartbeat", m, &h, DO_DEF) == ERROR) {
            DM_CHECK_LINE("rc == ERROR");
            return ERROR;
        }
        // An interval of 5 fires at minutes 5, 10 and 15, the first being compute call 241. Zero
        // means off and is tested first, which also keeps the remainder from dividing by zero.
        if (h > 0 && minute % h == 0 && DM_EventSetByName(id, "heartbeat", m, nullptr, nullptr, nullptr) != OK)
            return unexpected("DM_EventSetByName(id, HEARTBEAT_EVENT, i, NULL, NULL, NULL)", __LINE__);
    }
    return OK;
}

namespace {

int SNMP_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_READY) {
        uint32_t admin = ENABLE;
        if (DM_IntGetByName(dst, "admin", 0, &admin, DO_DEF) != OK) {
            DM_CHECK_LINE("rc!=OK");
            return ERROR;
        }
        if (ADMIN_SET_handler(dst, admin, 1) != OK)
            return unexpected("ADMIN_SET_handler(snmpID, admin_status, TRUE)", __LINE__);
        return OK;
    }
    if (type != 0)
        return ERROR;
    switch (cookie) {
    case 2: {
        util_sync();
        if (snmp_mode != 1)
            return OK;
        const DM_NotifySet *set = static_cast<const DM_NotifySet *>(data);
        uint32_t value = 0;
        if (set != nullptr && set->data != nullptr && set->len >= sizeof value)
            std::memcpy(&value, set->data, sizeof value);
        floating_flag = value > 0 ? 1 : 0;
    }
        [[fallthrough]];
    case 1:
    case 3:
        util_sync();
        if (in_init(dst))
            return OK;
        if (SNMP_UpdateCom2SecTag(nullptr, nullptr) != OK)
            unexpected("SNMP_UpdateCom2SecTag(NULL, NULL)", __LINE__);
        else if (SNMP_send_sighup_to_snmpd(dst) != OK)
            unexpected("SNMP_send_sighup_to_snmpd(snmpID)", __LINE__);
        return OK;
    default:
        return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const status_names[] = {"down", "up"};
// Names are listed from the descriptor's minimum upwards: with a minimum of 2, "enable" is 2 and
// "disable" is 3. The order here therefore has to follow the numeric values.
const char *const enable_names[] = {"enable", "disable"};
const char *const version_names[] = {"v1", "v2c", "v3"};
const char *const off_on_names[] = {"off", "on"};
const char *const sec_mode_names[] = {"no-security", "authentication", "authentication-privacy"};
const char *const auth_names[] = {"sha", "md5", "no-auth"};

const DM_INT_DESC status_desc = {nullptr, status_get, nullptr, 0, 0, 1, 0, 2, status_names, 0, nullptr};
// The default communities and password are the secrets file's, filled in at creation.
char default_read[COMMUNITY_SIZE], default_write[COMMUNITY_SIZE], default_trap[COMMUNITY_SIZE];
// The descriptors below point at these arrays, so filling them before the type is registered is
// enough to set the defaults.
char v3_password_default[PASSWORD_SIZE];
const DM_BUFFER_DESC read_comm_desc = {COMMUNITY_SIZE, read_community_set, read_community_get, directive_text_test,
                                       default_read,   0,                  nullptr};
const DM_BUFFER_DESC write_comm_desc = {COMMUNITY_SIZE, write_community_set, write_community_get, directive_text_test,
                                        default_write,  0,                   nullptr};
const DM_INT_DESC version_desc = {version_set, nullptr, nullptr, 1, 1, 3, 0, 3, version_names, 0, nullptr};
const DM_INT_DESC trap_admin_desc = {trap_admin_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, enable_names, 0,
                                     nullptr};
const DM_INT_DESC trap_manager_desc = {trap_manager_set, trap_manager_get, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC trap_comm_desc = {COMMUNITY_SIZE, trap_community_set, trap_community_get, directive_text_test,
                                       default_trap,   0,                  nullptr};
// The default 162 is the standard port for SNMP traps.
const DM_INT_DESC trap_port_desc = {trap_port_set, trap_port_get, nullptr, 162, 0, 65535, 0, 0, nullptr, 0, nullptr};
// Option names and the group filter's default come from the engine's tables at creation.
DM_INT_DESC severity_desc = {trap_severity_set, nullptr, nullptr, 63, 1, 63, 0, 0, nullptr, 0, nullptr};
// Not const, like the severity descriptor: SNMP_create_entity replaces the default and the option
// table. The 31 here stays in force when no groups are reported.
DM_INT_DESC group_desc = {nullptr, nullptr, nullptr, 31, 0, 255, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC status_change_desc = {TRAP_status_change_filter_set, nullptr, nullptr, 0, 0, 1, 0, 2, off_on_names, 0,
                                        nullptr};
// Minutes between heartbeats, from 0 for none up to 1440, one day.
const DM_INT_DESC heartbeat_desc = {trap_heartbeat_set, nullptr, nullptr, 0, 0, 1440, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC clli_desc = {CLLI_SIZE, trap_clli_set, nullptr, directive_text_test, "", 0, nullptr};
const DM_BUFFER_DESC trap_name_desc = {NAME_SIZE, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_BUFFER_DESC v3_user_desc = {NAME_SIZE, v3_username_set, nullptr, nullptr, "v3defuser", 0, nullptr};
const DM_BUFFER_DESC v3_password_desc = {PASSWORD_SIZE, SNMP_V3_PASSWORD_Set, nullptr, nullptr, v3_password_default, 0,
                                         nullptr};
// Values 1 to 3 follow sec_mode_names, so the default 3 is "authentication-privacy". security_word
// must know every name listed there.
const DM_INT_DESC sec_mode_desc = {v3_security_mode_set, nullptr, nullptr, 3, 1, 3, 0, 3, sec_mode_names, 0, nullptr};
const DM_INT_DESC auth_desc = {v3_auth_algorithm_set, nullptr, nullptr, 0, 0, 2, 0, 3, auth_names, 0, nullptr};
const DM_BUFFER_DESC mib_desc = {MIB_VERSION_SIZE, nullptr, get_mib_ver, nullptr, nullptr, 0, nullptr};
const DM_INT_DESC link_traps_desc = {link_state_traps_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2,
                                     enable_names, 0, nullptr};
const DM_INT_DESC admin_desc = {admin_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, enable_names, 0, nullptr};
// The minimum is -1 stored as unsigned; agentx_timeout_set casts it back.
const DM_INT_DESC agentx_desc = {agentx_timeout_set, nullptr, nullptr, 360, uint32_t(-1), 3600, 1, 0, nullptr, 0,
                                 nullptr};

constexpr int M = SNMP_TRAP_MANAGERS;
// The agents' files keep what the last sets wrote and the bridge's ready notification starts
// the agents: the stored values do not go through their hooks again at start.
constexpr uint32_t SKIP = PARAM_SKIP_INIT;
// Entries ending in M exist once per trap manager. Among the persistent ones
// "snmp-link-state-traps-admin" alone lacks SKIP: its value is held in memory and not in a file,
// so its hook has to run again at start. "agentx-timeout" is not persistent.
const MK_PARAM params[] = {
    MK_Int("status", "SNMP service status", PARAM_GETBYHOOK, RO_LVL, &status_desc),
    MK_Secret(MK_Text("read-community", "SNMP read community", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &read_comm_desc)),
    MK_Secret(MK_Text("write-community", "SNMP write community", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &write_comm_desc)),
    MK_Int("version", "SNMP version", PARAM_PERSISTANCE | SKIP | PARAM_NO_CHANGE, ADMIN_LVL, &version_desc),
    MK_Int("trap-admin", "SNMP trap administrative state", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &trap_admin_desc, M),
    MK_Viewer(MK_Int("trap-manager", "SNMP trap manager host", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &trap_manager_desc, M),
              DM_ip_viewer),
    MK_Secret(MK_Text("trap-community", "SNMP trap community", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &trap_comm_desc, M)),
    MK_Int("trap-port", "SNMP trap port", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &trap_port_desc, M),
    MK_Int("trap-severity-filter", "SNMP trap severity filter", PARAM_PERSISTANCE | SKIP | PARAM_OPTIONS, OPERATOR_LVL,
           &severity_desc, M),
    MK_Int("trap-group-filter", "SNMP trap group filter", PARAM_PERSISTANCE | SKIP | PARAM_OPTIONS, INTERNAL_LVL, &group_desc,
           M),
    MK_Int("trap-status-change-filter", "SNMP trap status change filter", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL,
           &status_change_desc, M),
    MK_Int("trap-heartbeat", "SNMP trap heartbeat in minutes", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &heartbeat_desc, M),
    MK_Text("trap-clli", "SNMP trap clli", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &clli_desc, M),
    MK_Text("trap-name", "SNMP trap manager name", PARAM_PERSISTANCE | SKIP, OPERATOR_LVL, &trap_name_desc, M),
    MK_Text("v3-username", "SNMPv3 single user username", PARAM_PERSISTANCE | SKIP | MATE_SYNC_PARAM, RO_LVL, &v3_user_desc),
    MK_Viewer(MK_Secret(MK_Buffer("v3-password", "SNMPv3 single user password - has to be at least 8 characters long",
                                  PARAM_PERSISTANCE | SKIP | MATE_SYNC_PARAM, INTERNAL_LVL, &v3_password_desc)),
              SNMP_V3_password_Viewer),
    MK_Int("v3-security-mode", "SNMPv3 security mode", PARAM_PERSISTANCE | SKIP | MATE_SYNC_PARAM, RO_LVL, &sec_mode_desc),
    MK_Int("v3-auth-algorithm", "SNMPv3 authentication algorithm", PARAM_PERSISTANCE | SKIP | MATE_SYNC_PARAM, RO_LVL,
           &auth_desc),
    MK_Text("mib-version", "Private MIB file version", PARAM_GETBYHOOK, RO_LVL, &mib_desc),
    MK_Int("snmp-link-state-traps-admin", "Enable/disable snmp traps for links", PARAM_PERSISTANCE, ADMIN_LVL,
           &link_traps_desc),
    MK_Int("admin", "SNMP administrative state", PARAM_PERSISTANCE | SKIP, ADMIN_LVL, &admin_desc),
    MK_Int("agentx-timeout", "SNMP Master AgentX timeout", SKIP, INTERNAL_LVL, &agentx_desc),
};

const DM_ALARM_DESC event_desc = {};
// One event instance per trap manager, matching the index SNMP_compute passes when it raises a
// heartbeat.
const MK_ALARM events[] = {MK_Event("heartbeat", &event_desc, M)};

const MK_COMMAND commands[] = {
    {"status-show", "Show SNMP status", OPERATOR_LVL, 0x2000, SNMP_status_show, nullptr},
    {"change-user-settings", "Change the settings of the SNMPv3 user (security level / username / password)",
     ADMIN_LVL, 0x2200, SNMP_change_user_settings, SNMP_change_user_settings_complete},
    {"change-user-settings-web-ver", "Change the settings of the SNMPv3 user (security level / username / password)",
     INTERNAL_LVL, 0x2200, SNMP_change_user_settings_web_version, SNMP_change_user_settings_complete},
    {"send-sig-hup", "Send-SIG-HUP", INTERNAL_LVL, 0x2200, send_sig_hup_cmd, nullptr},
    {"restart-agents", "Restart-Agents", INTERNAL_LVL, 0x2200, restart_agents_cmd, nullptr},
    {"test-pass", "Test-Pass", INTERNAL_LVL, 0x2000, SNMP_test_pass, nullptr},
};

// The parameters the management-protocols entity inhibits on a shelf extension.
const char *const inhibited[] = {
    "read-community",    "write-community",  "version",           "trap-admin",
    "trap-manager",      "trap-community",   "trap-port",         "trap-severity-filter",
    "trap-group-filter", "trap-status-change-filter", "trap-heartbeat", "trap-clli",
    "trap-name",         "v3-username",      "v3-password",       "v3-security-mode",
    "v3-auth-algorithm", "mib-version",      "admin",
};

int inhibit_all(bool on)
{
    // The id is read once, so all names are handled on the same instance. A name that fails is
    // logged and the loop carries on, leaving the remaining parameters in the requested state.
    ENTITY_ID id = snmp_id;
    for (const char *name : inhibited) {
        int rc = on ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
        if (rc != OK)
            unexpected(on ? "DM_InhibitParam(snmpID, name)" : "DM_UninhibitParam(snmpID, name)", __LINE__);
    }
    // A command without an object on this instance is skipped silently; a failure is logged only
    // for one that exists.
    for (const char *cmd : {"change-user-settings", "change-user-settings-web-ver"})
        if (sCMD_GetCmdObj(id, cmd) != nullptr && CMD_CommandInhibit(id, cmd, on ? 1 : 0) != OK)
            unexpected("CMD_CommandInhibit(snmpID, command)", __LINE__);
    return OK;
}

}  // namespace

void SNMP_read_mode()
{
    uint32_t hw = 0, role = 0, slot = 0;
    // The comma puts the log call and the reset into the one statement the "if" governs, so a
    // failed read counts as 0 whatever the call left in the variable.
    if (DM_IntGet("/platform/idc-board/hw-mode", &hw, DO_DEF) != OK)
        unexpected("DM_IntGet(HW_MODE)", __LINE__), hw = 0;
    if (DM_IntGet("/platform/idc-board/xc-role", &role, DO_DEF) != OK)
        unexpected("DM_IntGet(XC_ROLE)", __LINE__), role = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &slot, DO_DEF) != OK)
        unexpected("DM_IntGet(SLOT_ID)", __LINE__), slot = 0;
    mode_hw = int(hw);
    mode_slot = int(slot);
    // Hardware mode 1 with role 0 gives 1, a shelf main; mode 1 with any other role gives 2, an
    // extension; any other hardware mode gives 0. A failed hardware mode read therefore ends as
    // stand-alone.
    snmp_mode = hw == 1 ? (role == 0 ? 1 : 2) : 0;
    // Needs the mode set just above. In the other modes the flag is not touched and keeps its
    // value.
    if (snmp_mode == 1) {
        uint32_t floating = 0;
        if (DM_IntGet("/management/networking/floating-ip-address/floating-ip", &floating, DO_DEF) != OK)
            unexpected("DM_IntGet(FLOATING_IP)", __LINE__);
        floating_flag = floating > 0 ? 1 : 0;
    }
}

ENTITY_ID SNMP_instance() { return snmp_id; }
int SNMP_mode() { return snmp_mode; }
int SNMP_modeSlotID() { return mode_slot; }
int SNMP_floating() { return floating_flag; }
uint32_t SNMP_link_state_traps_admin() { return link_state_traps_admin; }
int SNMP_inhibit_params() { return inhibit_all(true); }
int SNMP_uninhibit_params() { return inhibit_all(false); }

int SNMP_create_entity()
{
    bool secrets = true;
    // Each entry names a key of the secrets file, the array that receives its value and the size
    // of that array, terminator included.
    for (auto [key, out, size] : {std::tuple{"default-read-community", default_read, COMMUNITY_SIZE},
                                  std::tuple{"default-write-community", default_write, COMMUNITY_SIZE},
                                  std::tuple{"default-trap-community", default_trap, COMMUNITY_SIZE},
                                  std::tuple{"default-v3-password", v3_password_default, PASSWORD_SIZE}}) {
        std::string value = SNMP_secret(key);
        // One missing or oversized value makes this false for good, but the loop goes on so that
        // the other defaults are still filled.
        secrets = secrets && !value.empty() && value.size() < size_t(size);
        std::memset(out, 0, size_t(size));
        // The strict comparison keeps a byte for the terminator: 31 characters fit a community
        // array of 32, while 32 characters are left out entirely instead of being cut.
        if (value.size() < size_t(size))
            std::memcpy(out, value.data(), value.size());
        // Wipes the temporary copy; explicit_bzero is used because a plain memset on memory about
        // to be released may be optimised away.
        explicit_bzero(value.data(), value.size());
    }
    // Without them the defaults stay empty: nothing built in takes their place.
    if (!secrets)
        log_err("SNMP: the default communities or password are not set (%s)", SNMP_SECRETS_FILE);
    int count = 0;
    severity_desc.text_tbl = DM_AlarmGetSeverityTable(&count);
    severity_desc.text_tbl_size = count;
    int groups = 0;
    group_desc.text_tbl = SM_AS_GetAlarmGroupTable(&groups);
    group_desc.text_tbl_size = groups;
    // Sets one bit for every group but the last: 6 groups give (1 << 5) - 1 = 31. The test for 0
    // avoids a shift by -1.
    group_desc.def = groups > 0 ? (1u << (groups - 1)) - 1 : 31;
    // The descriptors have to be complete by now, as the parameter table points at them. Marking
    // the command as secret comes after this, since it refers to the type by name, and is tried
    // only if registration succeeded.
    int rc = MK_CreateType({SNMP, "SNMP management", SNMP_init, SNMP_terminate, SNMP_compute, SNMP_notifications},
                           {{params, events, commands}});
    // The web form takes the v3 password as a word: the configuration log masks it.
    if (rc == OK)
        rc = DM_SetParamSecret(SNMP, "change-user-settings-web-ver");
    if (rc != OK)
        DM_CHECK_LINE("rc != OK");
    return rc;
}

int SNMP_create_instance(ENTITY_ID parent) { return DM_CreateInstance(SNMP, parent, 0); }
