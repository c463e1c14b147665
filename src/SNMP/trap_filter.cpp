// The trap filter: which of the four trap managers gets an alarm or event record, and the
// per-destination record the trap sender gets with it; the status change filter's hook and
// the reading back of the managers' trapsink lines.
#include "SNMP/snmp.h"
#include "SNMP/trap_param.h"
#include "SNMP/v3_user.h"

#include "engine/change_stamp.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr uint32_t DISABLE = 3;
const char *const MNG_ADDRESS_PATH = "/management/networking/ip-address";
const char *const SNMP_PATH = "/management/mng-protocols/snmp";

const char *rec_text(const uint8_t *record, uint32_t at) { return reinterpret_cast<const char *>(record + at); }

// A text parameter of the manager copied into the record's field of len bytes (the last
// stays 0).
int put_text(ENTITY_ID id, const char *name, int index, uint8_t *field, int len)
{
    char text[128] = "";
    int res = DM_BufferGetByName(id, name, index, sizeof text, text, DO_DEF);
    if (res != OK)
        return res;
    text[sizeof text - 1] = '\0';
    std::memcpy(field, text, strnlen(text, size_t(len - 1)));
    return OK;
}

int put_int(ENTITY_ID id, const char *name, int index, uint8_t *field)
{
    uint32_t value = 0;
    int res = DM_IntGetByName(id, name, index, &value, DO_DEF);
    if (res == OK)
        be_put32(field, value);
    return res;
}

// A manager's settings and its record as the filter last read them. The record lacks the
// v3 password and the link's admin state, which every record gets afresh.
struct Manager {
    int decided = ERROR;  // OK once admin, address and both filters were read
    uint32_t admin = 0, address = 0, group = 0, severity = 0;
    int filled = ERROR;  // the result of building the record
    uint8_t record[SNMP_TRAP_PARAM_SIZE] = {};
};

// The four managers' settings, kept while the change counts of the snmp instance and the
// management address are those read before the values, and the unit's mode and slot hold.
struct Settings {
    ENTITY_ID snmp = 0, mng = 0;
    uint32_t snmp_count = 0, mng_count = 0;
    int mode = -1, slot = -1;
    Manager m[SNMP_TRAP_MANAGERS];
};

std::mutex settings_mutex;  // guards `current` alone; never held across an engine call
std::shared_ptr<const Settings> current;
std::atomic<uint64_t> current_serial{0};  // grows whenever `current` is replaced

// Each filtering thread's copy of `current`, so that the settings in use cost no lock.
struct ThreadCopy {
    std::shared_ptr<const Settings> settings;
    uint64_t serial = 0;
};
thread_local ThreadCopy thread_copy;

bool still_current(const Settings &s, ENTITY_ID id, int mode, int slot)
{
    return s.snmp == id && s.mng != 0 && s.mode == mode && s.slot == slot &&
           s.snmp_count == DM_EntityChangeCount(id) && s.mng_count == DM_EntityChangeCount(s.mng);
}

int read_int(ENTITY_ID id, const char *name, int index, uint32_t *value)
{
    return DM_IntGetByName(id, name, index, value, DO_DEF);
}

// The manager's record: the read's result on the first failure.
int fill(ENTITY_ID id, int m, const Settings &s, const Manager &mg, uint8_t *p)
{
    int res;
    if (s.mode == 0) {
        struct in_addr a = {htonl(mg.address)};
        inet_ntop(AF_INET, &a, reinterpret_cast<char *>(p + TRAP_PARAM_ADDRESS), TRAP_PARAM_ADDRESS_LEN);
        if ((res = put_int(id, "trap-port", m, p + TRAP_PARAM_PORT)) != OK)
            return res;
        if ((res = put_text(id, "trap-community", m, p + TRAP_PARAM_COMMUNITY, TRAP_PARAM_COMMUNITY_LEN)) != OK)
            return res;
    } else {
        std::snprintf(reinterpret_cast<char *>(p + TRAP_PARAM_ADDRESS), TRAP_PARAM_ADDRESS_LEN, "192.0.2.%u",
                      unsigned(uint8_t(m)));
        be_put32(p + TRAP_PARAM_PORT, uint32_t(m));
        std::string internal = SNMP_secret("internal-read-community");
        if (internal.empty())
            return ERROR;
        std::snprintf(reinterpret_cast<char *>(p + TRAP_PARAM_COMMUNITY), TRAP_PARAM_COMMUNITY_LEN, "%s_%d",
                      internal.c_str(), s.slot);
    }
    if ((res = put_text(id, "trap-clli", m, p + TRAP_PARAM_CLLI, TRAP_PARAM_CLLI_LEN)) != OK ||
        (res = put_int(id, "version", 0, p + TRAP_PARAM_VERSION)) != OK ||
        (res = put_text(id, "v3-username", 0, p + TRAP_PARAM_V3_USER, TRAP_PARAM_V3_USER_LEN)) != OK ||
        (res = put_int(id, "v3-security-mode", 0, p + TRAP_PARAM_V3_SECURITY_MODE)) != OK ||
        (res = put_int(id, "v3-auth-algorithm", 0, p + TRAP_PARAM_V3_AUTH_ALGORITHM)) != OK)
        return res;
    if (s.mng == 0)
        return ERROR;
    return put_int(s.mng, "ip-address", 0, p + TRAP_PARAM_MNG_ADDRESS);
}

// Reads every manager's settings. The counts are read before the values, so a change made
// while they are read shows at the next call.
std::shared_ptr<const Settings> read_settings(ENTITY_ID id, int mode, int slot)
{
    auto s = std::make_shared<Settings>();
    s->snmp = id;
    s->mode = mode;
    s->slot = slot;
    s->snmp_count = DM_EntityChangeCount(id);
    ENTITY_ID mng = 0;
    if (DM_EntityFind(MNG_ADDRESS_PATH, &mng) == OK && mng != 0) {
        s->mng = mng;
        s->mng_count = DM_EntityChangeCount(mng);
    }
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++) {
        Manager &mg = s->m[m - 1];
        if (read_int(id, "trap-admin", m, &mg.admin) == OK && read_int(id, "trap-manager", m, &mg.address) == OK &&
            read_int(id, "trap-group-filter", m, &mg.group) == OK &&
            read_int(id, "trap-severity-filter", m, &mg.severity) == OK)
            mg.decided = OK;
        mg.filled = fill(id, m, *s, mg, mg.record);
    }
    return s;
}

// The settings of the snmp instance id, read again when anything they came from changed.
const Settings &settings_of(ENTITY_ID id, int mode, int slot)
{
    ThreadCopy &t = thread_copy;
    if (t.serial != current_serial.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(settings_mutex);
        t.settings = current;
        t.serial = current_serial.load(std::memory_order_relaxed);
    }
    if (t.settings != nullptr && still_current(*t.settings, id, mode, slot))
        return *t.settings;
    t.settings = read_settings(id, mode, slot);
    std::lock_guard<std::mutex> g(settings_mutex);
    current = t.settings;
    t.serial = current_serial.fetch_add(1, std::memory_order_acq_rel) + 1;
    return *t.settings;
}

// Whether the record goes to the manager by the manager's settings and filters.
bool stand_alone_passes(ENTITY_ID id, int m, const Manager &mg, const uint8_t *record, uint32_t trap)
{
    if (mg.decided != OK) {
        DM_CHECK_LINE("DM_IntGetByName(entity_id, TRAP_SETTINGS, manager_id, &res, DO_DEF)");
        return false;
    }
    if (mg.admin == DISABLE || mg.address == 0)
        return false;
    if (trap == 1 || trap == 2) {
        uint32_t group = be_get32(record + SM_AS_REC_GROUP);
        // Group 0 never passes a filter that names groups.
        if (mg.group != 0 && (group == 0 || group > 32 || (mg.group & (1u << (group - 1))) == 0))
            return false;
        uint32_t bit = be_get32(record + SM_AS_REC_STATE) == 1 ? be_get32(record + SM_AS_REC_SEVERITY) : 5;
        return bit < 32 && (mg.severity & (1u << bit)) != 0;
    }
    if (trap == TRAP_CODE_HEARTBEAT && be_get32(record + SM_AS_REC_INSTANCE) != uint32_t(m)) {
        DM_LogMsg(id, 0x20, "TRAP_FILTER_ALARM for HEARTBEAT, dismissed for instance %d\n", m);
        return false;
    }
    return true;
}

}  // namespace

int TRAP_filter_alarm(int m, const uint8_t *record, SM_TRAP_DEST *out, void *arg)
{
    DM_CHECK(record == NULL || out == NULL || m < 1 || m > SNMP_TRAP_MANAGERS, -1);
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    if (id == 0 && DM_EntityFind(SNMP_PATH, &id) != OK)
        id = 0;
    char password[SNMP_V3_PASSWORD_BUF] = "";
    // The plain password leaves the stack on every way out.
    std::unique_ptr<char, void (*)(char *)> wipe(password, [](char *p) { explicit_bzero(p, SNMP_V3_PASSWORD_BUF); });
    if (id == 0 || SNMP_v3_plain_password(id, password) != OK) {
        DM_CHECK_LINE("snmp_userdata == NULL");
        return -1;
    }
    uint32_t trap = be_get32(record + SM_AS_REC_TRAP);
    if (trap == TRAP_CODE_NONE) {
        DM_LogMsg(id, 0x20, "TRAP_FILTER_ALARM DISMISS for %.50s\n", rec_text(record, SM_AS_REC_NAME));
        return -1;
    }
    int mode = SNMP_mode();
    bool heartbeat = trap == TRAP_CODE_HEARTBEAT;
    const Manager &mg = settings_of(id, mode, SNMP_modeSlotID()).m[m - 1];
    if (mode == 0) {
        if (!stand_alone_passes(id, m, mg, record, trap))
            return -1;
    } else if (heartbeat) {
        if (mode == 2) {
            DM_LogMsg(id, 0x20,
                      "TRAP_FILTER_ALARM for HEARTBEAT, dismissed for instance %d (Only MASTER can send HEARTBEAT)\n",
                      m);
            return -1;
        }
        if (be_get32(record + SM_AS_REC_INSTANCE) != uint32_t(m))
            return -1;
    } else if (m != 1) {
        return -1;  // a shelf's records go through the main unit's proxy: manager 1 only
    }
    if (mg.filled != OK) {
        DM_CHECK_LINE("res != OK");
        return mg.filled;
    }
    auto *param = static_cast<uint8_t *>(malloc(SNMP_TRAP_PARAM_SIZE));
    if (param == nullptr) {
        DM_CHECK_LINE("(trapParam == NULL)");
        return -1;
    }
    std::memcpy(param, mg.record, SNMP_TRAP_PARAM_SIZE);
    std::memcpy(param + TRAP_PARAM_V3_PASSWORD, password, strnlen(password, TRAP_PARAM_V3_PASSWORD_LEN - 1));
    if (trap == TRAP_CODE_LINK_UP || trap == TRAP_CODE_LINK_DOWN) {
        uint32_t admin = 0;
        if (DM_IntGetByName(be_get32(record + SM_AS_REC_ENTITY), "admin", 0, &admin, DO_DEF) == OK)
            be_put32(param + TRAP_PARAM_ADMIN_STATE, admin);
        else
            log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                    "DM_IntGetByName(alarm->originEntity, ADMIN, 0, (int*)&(trapParam->admin_state), DO_DEF)",
                    "SNMP", __LINE__);
    }
    out->data = param;
    out->size = SNMP_TRAP_PARAM_SIZE;
    return 0;
}

int TRAP_status_change_filter_set(ENTITY_ID, int manager, uint32_t value)
{
    if (SM_AS_SetTrapMode(value == 1 ? 1 : 0, manager - 1) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                "SM_AS_SetTrapMode(filter_mode, instance - 1)", "SNMP", __LINE__);
        return ERROR;
    }
    return OK;
}

int TRAP_get_param(int field, int manager, void *out)
{
    DM_CHECK(out == NULL, ERROR);
    char line[256] = "";
    if (find_line_occurrence("trapsink", line, sizeof line, manager, unit_path("/etc/snmp/snmpd.conf").c_str()) < 0)
        return ERROR;
    DM_LogMsg(DM_ROOT_ID, 0x20, "SNMP.c: trap read line = %s\n", line);
    char *save = nullptr;
    char *word = strtok_r(line, " \t\r\n", &save);
    for (int i = 0; word != nullptr && i < field + 1; i++)
        word = strtok_r(nullptr, " \t\r\n", &save);
    if (word == nullptr)
        return ERROR;
    if (field == 0) {
        struct in_addr a = {};
        if (inet_pton(AF_INET, word, &a) != 1)
            return ERROR;
        *static_cast<uint32_t *>(out) = ntohl(a.s_addr);
    } else if (field == 1) {
        DM_LogMsg(DM_ROOT_ID, 0x20, "SNMP.c: trap community = %s\n", word);
        std::snprintf(static_cast<char *>(out), 32, "%s", word);
    } else if (field == 2) {
        DM_LogMsg(DM_ROOT_ID, 0x20, "SNMP.c: trap port = %s\n", word);
        *static_cast<uint32_t *>(out) = uint32_t(std::strtoul(word, nullptr, 10));
    } else {
        return ERROR;
    }
    return OK;
}
