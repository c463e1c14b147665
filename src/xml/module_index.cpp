// The module and interface index and the IF-MIB attributes of its modules.
#include "xml/module_index.h"

#include "engine/entity_life.h"
#include "engine/param_alarm.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "util/bytes.h"
#include "util/database.h"
#include "util/enterprise_oid.h"
#include "util/log.h"
#include "xml_entity/nms_db.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps a list of the entities that act as interfaces and answers queries about their type,
// interface index, name and numbered attributes. MODULE_INDEX_Build collects entity ids in a tree
// walk, then makes a record for each entity that matches a row of entity_types and passes its
// filter. Two key sets, by entity and by interface index, point to the same records. Type, index
// and name stay as they were at the last build, while attributes such as speed, status and
// counters are read from engine parameters at each query. index_mutex guards the list and the
// keys.
struct MODULE_INDEX_REC {
    ENTITY_ID entity;
    int ifIndex;
    int type;
    int instance;
    // add_entity gives this the same value as instance; MODULE_INDEX_GetInstance reports this one,
    // while the attribute code uses the other.
    int moduleInstance;
    // Owned by the record and allocated with strdup; null when the builder could not read the
    // interface type.
    char *name;
    // Records are chained in the order in which the tree walk found them.
    MODULE_INDEX_REC *next;
};

// Returns a malloc-allocated text that the record takes over, or null when no name can be made.
typedef char *(*NAME_BUILDER)(ENTITY_ID id, int type, int instance);
// False keeps the entity out of the index; its alarms are then stamped as those of a
// non-interface.
typedef bool (*ENTITY_FILTER)(ENTITY_ID id, int type, int instance);

// Ties an entity name in the engine's tree to a module type and to the functions that name and
// filter its instances.
struct MODULE_INDEX_ENTITY_TYPE {
    const char *name;
    int type;
    NAME_BUILDER builder;
    ENTITY_FILTER filter;
};

constexpr uint32_t KEY_BUCKETS = 64;
// Bounds the base name alone; the " #n" suffix comes on top of it.
constexpr int NAME_BASE_SIZE = 50;
constexpr int COUNTER_TEXT_SIZE = 64;
constexpr int ALIAS_SIZE = 65;

// Recursive because MODULE_INDEX_FirstHasIfType calls MODULE_INDEX_FirstByType with the lock held,
// and that function locks again.
std::recursive_mutex index_mutex;
// The list owns the records; keys only holds their addresses.
MODULE_INDEX_REC *first_rec = nullptr, *last_rec = nullptr;
DB *keys = nullptr;

// A failed read gives false, and each caller picks its own fallback value.
bool read_int(ENTITY_ID id, const char *name, int index, uint32_t *value)
{
    return DM_IntGetByName(id, name, index, value, 0) == OK;
}

bool read_path_int(const char *path, uint32_t *value) { return DM_IntGet(path, value, 0) == OK; }

bool readable(ENTITY_ID id, const char *name)
{
    // The value returned here must go back through DM_SetPrivilege, so no return may be placed
    // between the two calls.
    int old = DM_RestorePrivilege();
    bool ok = DM_CanGet(id, name) == 1;
    DM_SetPrivilege(old);
    return ok;
}

bool every_instance(ENTITY_ID, int, int) { return true; }

bool branch_not_empty(ENTITY_ID id, int, int)
{
    int old = DM_RestorePrivilege();
    // Only a result of exactly 0 counts as not empty; any other result keeps the entity out.
    bool full = DM_IsBranchEmpty(id) == 0;
    DM_SetPrivilege(old);
    return full;
}

// Ports 1 and 2 of a board of type 7 with sub-type bit 0 are no Ethernet ports of the NMS.
bool eth_port_filter(ENTITY_ID, int, int instance)
{
    uint32_t bitmask = 0, board = 0;
    // A port is kept when either board parameter cannot be read.
    if (!read_path_int("platform/inventory/board-sub-type-bitmask", &bitmask) ||
        !read_path_int("platform/inventory/board-type", &board))
        return true;
    // Bitmask 3 on board type 7 drops instance 2 but keeps instance 3, since only bit 0 is tested.
    return !((bitmask & 1) != 0 && board == 7 && (instance == 1 || instance == 2));
}

char *lag_name(ENTITY_ID, int, int instance)
{
    // The extra 16 bytes leave room for the number; instance 3 gives "LAG #3".
    char text[NAME_BASE_SIZE + 16];
    std::snprintf(text, sizeof text, "%s #%d", "LAG", instance);
    return strdup(text);
}

// Starts from a fixed text or the interface-type parameter, swaps it for the NMS database's text
// if there is one, then adds the instance number. Radio instance 1 without a database entry
// becomes "Radio Interface #1".
char *interface_type_name(ENTITY_ID id, int type, int instance)
{
    char base[NAME_BASE_SIZE] = "";
    if (type == MODULE_TYPE_USER_CHANNEL)
        std::snprintf(base, sizeof base, "User Channel");
    else if (type == MODULE_TYPE_RADIO)
        std::snprintf(base, sizeof base, "Radio Interface");
    else if (type == MODULE_TYPE_EOW)
        std::snprintf(base, sizeof base, "EOW");
    else {
        // The record is still made when this fails, only without a name.
        if (DM_GetParamByName(id, "interface-type", 1, sizeof base, base, 0) != OK)
            return nullptr;
        base[sizeof base - 1] = '\0';
        uint32_t kind = 0;
        // The parameter is read a second time as a number, because value 2 must show as DS1
        // whatever its text is.
        if (type == MODULE_TYPE_E1T1 && read_int(id, "interface-type", 1, &kind) && kind == 2)
            std::snprintf(base, sizeof base, "DS1");
    }
    // The database is asked with the untranslated text, which also serves as the fallback.
    const char *shown = NMS_DB_GetValue(base);
    std::string text = shown != nullptr ? shown : base;
    // The cut comes before the number is added, so a long text cannot push the instance number
    // out.
    if (text.size() > size_t(NAME_BASE_SIZE)) {
        std::string whole = text;
        text.resize(NAME_BASE_SIZE);
        log_err("Given value is %s ,the returned text is too long %s.\n", base, whole.c_str());
    }
    if (type != MODULE_TYPE_USER_CHANNEL && type != MODULE_TYPE_EOW && instance > 0)
        text += " #" + std::to_string(instance);
    return strdup(text.c_str());
}

// Ethernet and LAG ports share one module type, so lookups and counts by type cover both. Each
// entity name appears once; a second row with the same name would give an entity two records,
// because add_entity does not stop at the first match.
const MODULE_INDEX_ENTITY_TYPE entity_types[] = {
    {"e1t1-port", MODULE_TYPE_E1T1, interface_type_name, branch_not_empty},
    {"stm1", MODULE_TYPE_STM1, interface_type_name, branch_not_empty},
    {"radio", MODULE_TYPE_RADIO, interface_type_name, every_instance},
    {"eow", MODULE_TYPE_EOW, interface_type_name, every_instance},
    {"user-channel", MODULE_TYPE_USER_CHANNEL, interface_type_name, every_instance},
    {"eth-port", MODULE_TYPE_ETH, interface_type_name, eth_port_filter},
    {"lag-port", MODULE_TYPE_ETH, lag_name, branch_not_empty},
};

// These entities get no record, but add_entity stamps their alarms with interface index 1, the
// index of radio instance 1.
const char *const radio_sub_entities[] = {"framer", "multi-radio", "radio-diversity", "rfic", "radio-loopback",
                                          "xpic",   "mrmc",        "rfu",             "modem"};

// The interface index; alarms and events of the instance are stamped with it. -1 (index 0,
// nothing stamped) when a parameter it needs cannot be read.
int calc_if_index(ENTITY_ID id, int type, int n, int *ifindex)
{
    *ifindex = 0;
    uint32_t v = 0;
    int result = 0;
    uint32_t stamp = 0;
    // The offsets keep the types apart: E1/T1 port 3 gets 203 when interface-type is 1 and 403
    // otherwise, and STM1 port 1 gets 101 or 151. They rely on small instance numbers, since user
    // channel 11 would get 31, the index of EOW 1.
    switch (type) {
    case MODULE_TYPE_ETH:
        if (!read_int(id, "interface-index", 1, &v))
            return -1;
        // Ethernet and LAG ports take their index from a parameter, not from the instance number.
        result = int(v);
        break;
    case MODULE_TYPE_E1T1:
        if (!read_int(id, "interface-type", 1, &v))
            return -1;
        result = n + (v == 1 ? 200 : 400);
        break;
    case MODULE_TYPE_RADIO:
        result = n;
        break;
    case MODULE_TYPE_STM1:
        if (!read_int(id, "interface-type", 1, &v))
            return -1;
        result = n + (v == 5 ? 100 : 150);
        break;
    case MODULE_TYPE_USER_CHANNEL:
        result = n + 20;
        break;
    case MODULE_TYPE_EOW:
        result = n + 30;
        break;
    default:
        result = n + 1400;
        stamp = MODULE_INDEX_NO_IFINDEX;
        break;
    }
    *ifindex = result;
    DM_AlarmDoAllIfIdx(id, stamp != 0 ? stamp : uint32_t(result));
    return 0;
}

void free_records()
{
    // The keys go first because they refer to the records; no callbacks are passed, as the loop
    // below frees those.
    if (keys != nullptr)
        DB_Destroy(keys, nullptr, nullptr);
    // A null keys makes every lookup fail cleanly until the next build.
    keys = nullptr;
    for (MODULE_INDEX_REC *r = first_rec; r != nullptr;) {
        MODULE_INDEX_REC *next = r->next;
        // The name comes from strdup and the record from new, so each needs its own way of
        // release.
        std::free(r->name);
        delete r;
        r = next;
    }
    first_rec = last_rec = nullptr;
}

// Makes the record for one entity and stamps the entity's alarms with an interface index, or with
// a substitute when it is not an interface.
int add_entity(ENTITY_ID id)
{
    char type_name[MAX_NAME_LEN] = "";
    if (DM_GetEntityName(id, type_name) != OK) {
        log_err("Entity name not found for entity %d.", int(id));
        return -1;
    }
    int instance = DM_GetEntityInstance(id);
    // An entity without an instance number counts as number 1, so a lone EOW gets index 31.
    if (instance <= 0)
        instance = 1;
    bool added = false;
    for (const MODULE_INDEX_ENTITY_TYPE &row : entity_types) {
        if (std::strcmp(row.name, type_name) != 0)
            continue;
        // A rejected entity leaves added false and so falls through to the stamping at the end.
        if (row.filter != nullptr && !row.filter(id, row.type, instance))
            continue;
        auto *rec = new MODULE_INDEX_REC{id, 0, row.type, instance, instance, nullptr, nullptr};
        // On failure ifIndex stays 0 and the record is kept, so type and name can still be looked
        // up.
        calc_if_index(id, row.type, instance, &rec->ifIndex);
        rec->name = row.builder != nullptr ? row.builder(id, row.type, instance) : nullptr;
        if (last_rec != nullptr)
            last_rec->next = rec;
        else
            first_rec = rec;
        last_rec = rec;
        // Both keys store the record's address as an integer, which find and
        // MODULE_INDEX_EntityByIfIndex read back as a pointer.
        DB_Add(keys, "ENTITY", uint32_t(id), uintptr_t(rec));
        DB_Add(keys, "INDEX", uint32_t(rec->ifIndex), uintptr_t(rec));
        added = true;
    }
    if (!added) {
        bool radio_part = false;
        for (const char *sub : radio_sub_entities)
            radio_part = radio_part || std::strcmp(sub, type_name) == 0;
        DM_AlarmDoAllIfIdx(id, radio_part ? 1 : MODULE_INDEX_NO_IFINDEX);
    }
    return 0;
}

// The caller must hold index_mutex for as long as it uses the result, because the next build or
// clear deletes the record.
MODULE_INDEX_REC *find(ENTITY_ID entity)
{
    MODULE_INDEX_REC *rec = nullptr;
    if (keys == nullptr || DB_FindPtr(keys, "ENTITY", uint32_t(entity), &rec) != 0)
        return nullptr;
    return rec;
}

// DM_WalkTree takes a plain function that receives only an id, so the target list is passed
// through this pointer. It is set only while MODULE_INDEX_Build walks the tree.
std::vector<ENTITY_ID> *walk_ids = nullptr;
// Runs under the engine's lock (the walk holds it). A link instance stands for another
// instance, which the walk reaches itself: it is indexed and stamped once.
int collect(ENTITY_ID id)
{
    const DM_Object *obj = sDM_GetObj(id);
    if (obj != nullptr && obj->link == 0)
        walk_ids->push_back(id);
    return 0;
}

// Stores four raw bytes in host byte order, not text; memcpy is used because value need not be
// aligned for an integer.
void put_number(char *value, uint32_t number) { std::memcpy(value, &number, sizeof number); }

// The target must hold MODULE_INDEX_ATTR_SIZE bytes; longer text is cut and still ends in NUL.
void put_text(char *value, const char *text) { std::snprintf(value, MODULE_INDEX_ATTR_SIZE, "%s", text); }

// An unreadable parameter gives false, so the callers then report E1 figures.
bool pw_t1()
{
    uint32_t v = 0;
    return read_path_int("/interfaces/pwc/tdm-interface-type", &v) && v == 1;
}

// Also false when the board type cannot be read, so a test for "not type 8" then succeeds.
bool board_type_is(uint32_t type)
{
    uint32_t v = 0;
    return read_path_int("platform/inventory/board-type", &v) && v == type;
}

bool flag_is_1(ENTITY_ID id, const char *name)
{
    uint32_t v = 0;
    return read_int(id, name, 1, &v) && v == 1;
}

// Maps 0, 1 and 2 to 10, 100 and 1000 Mbit/s in bits per second; any other rate gives 0.
uint32_t rate_to_speed(uint32_t rate) { return rate == 0 ? 10000000 : rate == 1 ? 100000000 : rate == 2 ? 1000000000 : 0; }

// Picks the rate parameter by the port's role. The management flag wins over the wayside flag, and
// the latter is not consulted on board type 8.
uint32_t eth_speed(ENTITY_ID id)
{
    const char *name = "ethernet-rate";
    if (flag_is_1(id, "management-only"))
        name = "management-ethernet-rate";
    else if (!board_type_is(8) && flag_is_1(id, "wayside-only"))
        name = "wayside-ethernet-rate";
    uint32_t rate = 0;
    return read_int(id, name, 1, &rate) ? rate_to_speed(rate) : 0;
}

// Gives bits per second, or 0 for an unknown type and for most failed reads; E1/T1 and pseudo-wire
// ports fall back to a fixed rate instead.
uint32_t speed(ENTITY_ID id, int type)
{
    uint32_t v = 0;
    switch (type) {
    case MODULE_TYPE_ETH:
    case MODULE_TYPE_PW_ETH:
        return eth_speed(id);
    case MODULE_TYPE_E1T1:
        // Anything but a readable 1 counts as T1.
        return read_int(id, "interface-type", 1, &v) && v == 1 ? 2048000 : 1544000;
    case MODULE_TYPE_RADIO:
        // The parameter is scaled by 1000, so 400000 becomes 400000000; the result fits 32 bits up
        // to a parameter value of 4294967.
        return read_path_int("/radio/mrmc/max-chosen-bitrate", &v) ? v * 1000 : 0;
    case MODULE_TYPE_STM1:
        return 155520000;
    case MODULE_TYPE_USER_CHANNEL:
        if (!read_int(id, "type", 1, &v))
            return 0;
        return v >= 1 && v <= 3 ? 9600 : v == 4 || v == 5 ? 64000 : 0;
    case MODULE_TYPE_EOW:
        return 64000;
    case MODULE_TYPE_PW_TDM:
    case MODULE_TYPE_CLOCK_IN:
    case MODULE_TYPE_CLOCK_OUT:
        return pw_t1() ? 1544000 : 2048000;
    default:
        return 0;
    }
}

// Leaves value as the caller passed it when the port has no address to report or the read fails.
void phys_address(ENTITY_ID id, int type, char *value)
{
    char text[MODULE_INDEX_ATTR_SIZE] = "";
    if (type == MODULE_TYPE_ETH) {
        // Wayside and protection ports report no address, except on board type 8, where these
        // flags are ignored.
        if (!board_type_is(8) && (flag_is_1(id, "wayside-only") || flag_is_1(id, "protection-only")))
            return;
        // A management port uses the address of the management network; other ports use their own,
        // once the access check has passed.
        bool ok = flag_is_1(id, "management-only")
                      ? DM_GetParam("/management/networking/ip-address/hw-address", sizeof text, text, 0) == OK
                      : readable(id, "mac-address") && DM_GetParamByName(id, "mac-address", 1, sizeof text, text, 0) == OK;
        if (ok)
            put_text(value, text);
    } else if (type == MODULE_TYPE_PW_ETH) {
        if (DM_GetParamByName(id, "mac-address", 1, sizeof text, text, 0) == OK)
            put_text(value, text);
    }
}

// Turns the engine's 2 and 3 into the IF-MIB values 1 (up) and 2 (down); everything else becomes
// 0.
uint32_t map_admin(uint32_t v) { return v == 2 ? 1 : v == 3 ? 2 : 0; }

// Chooses the admin parameter for the type, writes its full path to path if that is not null, and
// returns the mapped value. An unknown type returns 0 and leaves path alone.
uint32_t admin_status(ENTITY_ID id, int type, int instance, char *path)
{
    const char *name = nullptr;
    int index = 1;
    bool indexed_path = false;
    switch (type) {
    case MODULE_TYPE_ETH:
        name = "admin";
        // The roles are tested in a fixed order, so a port flagged both management and wayside
        // uses the management parameter.
        if (flag_is_1(id, "management-only"))
            name = "management-port-admin";
        else if (!board_type_is(8) && flag_is_1(id, "wayside-only"))
            name = "wayside-port-admin";
        else if (!board_type_is(8) && flag_is_1(id, "protection-only"))
            name = "protection-port-admin";
        break;
    case MODULE_TYPE_E1T1:
    case MODULE_TYPE_STM1:
    case MODULE_TYPE_USER_CHANNEL:
    case MODULE_TYPE_EOW:
        name = "admin";
        break;
    case MODULE_TYPE_RADIO:
        name = "radio-if-interface";
        break;
    case MODULE_TYPE_PW_TDM:
        name = "admin";
        // The pseudo-wire ports share one entity, so the instance number selects the element of
        // its parameter.
        index = instance;
        indexed_path = true;
        break;
    case MODULE_TYPE_PW_ETH:
        name = "admin";
        indexed_path = true;
        break;
    case MODULE_TYPE_CLOCK_IN:
    case MODULE_TYPE_CLOCK_OUT:
        name = "front-panel-clock-admin";
        break;
    default:
        return 0;
    }
    char entity_path[MAX_PATH_LEN + 1];
    // A failed path lookup is only logged; the status is still read and returned.
    if (DM_GetEntityPath(id, entity_path) != OK)
        log_err("module_index: calc_admin - DM_GetEntityPath failed");
    else if (path != nullptr) {
        // The leading slash is added only when the engine's path lacks it. With the index,
        // instance 5 gives a path ending in "/admin[5]".
        std::string text = std::string(entity_path[0] == '/' ? "" : "/") + entity_path + "/" + name;
        if (indexed_path)
            text += "[" + std::to_string(instance) + "]";
        put_text(path, text.c_str());
    }
    uint32_t v = 0;
    return read_int(id, name, index, &v) ? map_admin(v) : 0;
}

// Turns 1 into 1 (up) and 0 into 2 (down); other values become 0.
uint32_t map_oper(uint32_t v) { return v == 1 ? 1 : v == 0 ? 2 : 0; }

uint32_t oper_status(ENTITY_ID id, int type, int instance)
{
    uint32_t v = 0;
    switch (type) {
    case MODULE_TYPE_ETH:
    case MODULE_TYPE_E1T1:
    case MODULE_TYPE_STM1:
        return read_int(id, "oper-status", 1, &v) ? map_oper(v) : 0;
    case MODULE_TYPE_RADIO:
        if (!read_int(id, "radio-if-interface-operational-status", 1, &v))
            return 0;
        // A radio whose own interface is down is reported down at once; otherwise the framer's
        // status decides.
        if (v == 0)
            return 2;
        return read_path_int("/radio/framer/oper-status", &v) ? map_oper(v) : 0;
    case MODULE_TYPE_USER_CHANNEL:
    case MODULE_TYPE_EOW:
        // These types report their admin status as operational status; null is passed because no
        // path is wanted here.
        return admin_status(id, type, instance, nullptr);
    case MODULE_TYPE_PW_TDM:
    case MODULE_TYPE_PW_ETH:
        return read_int(id, "oper-status", instance, &v) ? map_oper(v) : 0;
    default:
        return 0;
    }
}

// A counter read as text: the low 32 bits of its unsigned decimal, 1 when it does not parse.
uint32_t counter_text(ENTITY_ID id, const char *name)
{
    char text[COUNTER_TEXT_SIZE] = "";
    // A failed read gives 1 as well, the same as text without digits.
    if (DM_GetParamByName(id, name, 1, sizeof text, text, 0) != OK)
        return 1;
    text[sizeof text - 1] = '\0';
    char *end = nullptr;
    // strtoull signals overflow only through errno, which it never clears itself.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || errno != 0)
        return 1;
    // Keeps the value modulo 2 to the 32nd: 5000000000 becomes 705032704.
    return uint32_t(v);
}

// Codes 9-19: the counter parameters of Ethernet ports and of the card's Ethernet port.
void counter(ENTITY_ID id, int type, int code, char *value)
{
    // Indexed by code minus 9, so the order is fixed: code 12 reads entry 3, the input discards.
    // attr passes only codes 9 to 19, which keeps the index within the eleven entries.
    static const char *const eth[] = {"if-table-inoctets",     "if-table-inucastpkts",     "if-table-innucastpkts",
                                      "if-table-indiscards",   "if-table-inerrors",        "if-table-inunknownprotos",
                                      "if-table-outoctets",    "if-table-outucastpkts",    "if-table-outnucastpkts",
                                      "if-table-outdiscards",  "if-table-outerrors"};
    if (type == MODULE_TYPE_ETH) {
        uint32_t v = 0;
        // value is left untouched when the counter cannot be read.
        if (DM_IntGetByName(id, eth[code - 9], 0, &v, 0) == OK)
            put_number(value, v);
        return;
    }
    if (type != MODULE_TYPE_PW_ETH)
        return;
    switch (code) {
    case 10: case 11: case 14: case 17:
        // These counters are reported as a constant 0 for the card's port.
        put_number(value, 0);
        break;
    case 12:
        put_number(value, counter_text(id, "rx-dropped"));
        break;
    case 16:
        put_number(value, counter_text(id, "tx-packets"));
        break;
    case 18:
        put_number(value, counter_text(id, "tx-dropped"));
        break;
    case 19:
        put_number(value, counter_text(id, "tx-jabber"));
        break;
    default:
        break;
    }
}

// Chooses the product part of the object id from board parameters. The tests run from the most
// specific to the general, so their order matters: board type 7 with sub-type 7 in hardware mode 1
// gives ".1.7.10" even if bit 0 of the bitmask is set.
std::string object_leaf()
{
    uint32_t mode = 0;
    if (!read_path_int("/platform/idc-board/hw-mode", &mode)) {
        log_err("(%s) in %s at %s line %d", "err != OK", __FILE__, __func__, __LINE__);
        // An unreadable mode counts as 0, which selects the variants without xc.
        mode = 0;
    }
    bool xc = mode == 1;
    uint32_t board = 0, sub = 0, bitmask = 0, mux = 0;
    bool has_board = read_path_int("platform/inventory/board-type", &board);
    bool has_sub = read_path_int("platform/inventory/board-sub-type", &sub);
    // Board type 8 with another sub-type falls through to the bitmask and mux tests.
    if (has_board && has_sub && board == 8 && (sub == 1 || sub == 2))
        return sub == 1 ? ".1.8.1" : ".1.8.2";
    if (has_board && has_sub && board != 8 && sub == 7)
        return xc ? ".1.7.10" : ".1.7.9";
    if (read_path_int("platform/inventory/board-sub-type-bitmask", &bitmask) && (bitmask & 1) != 0)
        return xc ? ".1.7.5" : ".1.7.4";
    if (has_sub && sub == 5 && read_path_int("platform/inventory/mux-sub-type", &mux) && mux == 1)
        return xc ? ".1.7.8" : ".1.7.7";
    // Reached also when the board parameters cannot be read, so a leaf is always returned.
    return xc ? ".1.7.3" : ".1.7.2";
}

// Returns the IF-MIB interface type. E1 and T1 must be told apart the same way as in speed and
// if_mtu: E1 gives 19, 2048000 and 256, and T1 gives 18, 1544000 and 193.
uint32_t if_type(ENTITY_ID id, int type)
{
    uint32_t v = 0;
    switch (type) {
    case MODULE_TYPE_ETH: case MODULE_TYPE_PW_ETH: return 6;
    case MODULE_TYPE_E1T1: return read_int(id, "interface-type", 1, &v) && v == 1 ? 19 : 18;
    case MODULE_TYPE_RADIO: case MODULE_TYPE_STM1: return 39;
    case MODULE_TYPE_USER_CHANNEL: return 22;
    case MODULE_TYPE_EOW: case MODULE_TYPE_CLOCK_IN: case MODULE_TYPE_CLOCK_OUT: return 1;
    case MODULE_TYPE_PW_TDM: return pw_t1() ? 18 : 19;
    default: return 0;
    }
}

uint32_t if_mtu(ENTITY_ID id, int type)
{
    uint32_t v = 0;
    switch (type) {
    // Only a gigabit port gets the larger value; an unreadable rate makes speed return 0 and so
    // gives 1548.
    case MODULE_TYPE_ETH: case MODULE_TYPE_PW_ETH: return speed(id, type) == 1000000000 ? 12000 : 1548;
    case MODULE_TYPE_E1T1: return read_int(id, "interface-type", 1, &v) && v == 1 ? 256 : 193;
    case MODULE_TYPE_RADIO: case MODULE_TYPE_STM1: return 2430;
    case MODULE_TYPE_PW_TDM: return pw_t1() ? 193 : 256;
    default: return 0;
    }
}

void hc_octets(ENTITY_ID id, int type, const char *name, char *value)
{
    // The port's 64-bit counters hold their bytes most significant first.
    uint8_t bytes[8] = {};
    // Stays 0 for other types and failed reads, so the text "0" is written in those cases.
    uint64_t v = 0;
    if (type == MODULE_TYPE_ETH && DM_BufferGetByName(id, name, 1, sizeof bytes, bytes, 0) == OK)
        v = be_get64(bytes);
    // Written as decimal text because put_number carries only 32 bits.
    std::snprintf(value, MODULE_INDEX_ATTR_SIZE, "%" PRIu64, v);
}

void display_name(ENTITY_ID id, int type, int instance, char *value)
{
    // The range test relies on the pseudo-wire and clock types having consecutive values.
    // entity_types has no rows for them, so their names are built here instead of being taken from
    // a record.
    if (type >= MODULE_TYPE_PW_TDM && type <= MODULE_TYPE_CLOCK_OUT) {
        MODULE_INDEX_GetPwPortName(type, instance, value, MODULE_INDEX_ATTR_SIZE);
        return;
    }
    MODULE_INDEX_REC *rec = find(id);
    put_text(value, rec != nullptr && rec->name != nullptr ? rec->name : "");
}

// Dispatches on the attribute code, which also decides whether value receives a four-byte number
// or text; the caller must read it accordingly. The result is 0 even when a parameter could not be
// read. Only codes 6 and 39 can fill path.
int attr(ENTITY_ID id, int code, char *value, char *path, int instance, int ifindex, int type)
{
    switch (code) {
    case 0: put_number(value, uint32_t(ifindex)); break;
    case 1: case 22: display_name(id, type, instance, value); break;
    case 2: put_number(value, if_type(id, type)); break;
    case 3: put_number(value, if_mtu(id, type)); break;
    case 4: put_number(value, speed(id, type)); break;
    case 5: phys_address(id, type, value); break;
    case 6: put_number(value, admin_status(id, type, instance, path)); break;
    case 7: put_number(value, oper_status(id, type, instance)); break;
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
        counter(id, type, code, value);
        break;
    case 21: MODULE_INDEX_ObjectId(ifindex, value, MODULE_INDEX_ATTR_SIZE); break;
    case 23: case 24: case 25: case 26: {
        // Indexed by code minus 23, so code 25 reads "mc-pkts-sent".
        static const char *const names[] = {"mc-pkts-rcv", "brdc-pkts-rcv", "mc-pkts-sent", "brdc-pkts-sent"};
        uint32_t v = 0;
        if (type != MODULE_TYPE_ETH || DM_IntGetByName(id, names[code - 23], 0, &v, 0) != OK)
            v = 0;
        put_number(value, v);
        break;
    }
    case 27: hc_octets(id, type, "good-octets-rcv", value); break;
    case 31: hc_octets(id, type, "good-octets-sent", value); break;
    // Text rather than a number, in the same form as codes 27 and 31.
    case 28: case 29: case 30: case 32: case 33: case 34: put_text(value, "0"); break;
    case 39: {
        ENTITY_ID owner = id;
        // The alias of a radio is kept on the "/radio" entity, so owner replaces the entity asked
        // for.
        if (type == MODULE_TYPE_RADIO && DM_EntityFind("/radio", &owner) != OK)
            break;
        char alias[ALIAS_SIZE] = "";
        if (readable(owner, "interface-alias") && DM_GetParamByName(owner, "interface-alias", 0, sizeof alias, alias, 0) == OK) {
            alias[sizeof alias - 1] = '\0';
            put_text(value, alias);
            // The path is given only when the alias was read.
            if (path != nullptr)
                DM_GetParamPath(owner, "interface-alias", 0, path);
        }
        break;
    }
    // Codes without a case, such as 8 or 20, read as the number 0.
    default: put_number(value, 0); break;
    }
    return 0;
}

}  // namespace

// Replaces the whole index. The lock is held throughout, so other threads cannot see it half
// built.
void MODULE_INDEX_Build()
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    free_records();
    keys = DB_Create(KEY_BUCKETS);
    std::vector<ENTITY_ID> ids;
    // The walk only gathers ids; reading parameters and stamping alarms wait until it has finished
    // and no longer holds the engine's lock.
    walk_ids = &ids;
    DM_WalkTree(DM_ROOT_ID, collect);
    walk_ids = nullptr;
    // Without key storage the index stays empty and lookups return -1.
    if (keys == nullptr)
        return;
    for (ENTITY_ID id : ids)
        add_entity(id);
}

// Lookups by entity or index fail after this until the next build.
void MODULE_INDEX_Clear()
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    free_records();
}

// As in the next three lookups, the output is written only on success; an entity without a record
// gives -1.
int MODULE_INDEX_GetType(ENTITY_ID entity, int *type)
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = find(entity);
    if (rec == nullptr || type == nullptr)
        return -1;
    *type = rec->type;
    return 0;
}

int MODULE_INDEX_GetIfIndex(ENTITY_ID entity, int *ifindex)
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = find(entity);
    if (rec == nullptr || ifindex == nullptr)
        return -1;
    *ifindex = rec->ifIndex;
    return 0;
}

// The result is at least 1, because add_entity raises smaller instance numbers.
int MODULE_INDEX_GetInstance(ENTITY_ID entity, int *instance)
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = find(entity);
    if (rec == nullptr || instance == nullptr)
        return -1;
    *instance = rec->moduleInstance;
    return 0;
}

int MODULE_INDEX_EntityByIfIndex(int ifindex, ENTITY_ID *entity)
{
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = nullptr;
    if (keys == nullptr || entity == nullptr || DB_FindPtr(keys, "INDEX", uint32_t(ifindex), &rec) != 0)
        return -1;
    *entity = rec->entity;
    return 0;
}

// An entity without a record or name gives an empty text and 0, not an error.
int MODULE_INDEX_GetName(ENTITY_ID entity, char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = find(entity);
    const char *name = rec != nullptr && rec->name != nullptr ? rec->name : "";
    int len = int(std::strlen(name));
    // size must include the NUL: a name of 10 characters needs 11 bytes. A name that does not fit
    // is refused, not cut.
    if (len >= size) {
        log_err("The displayed name is longer (%d) then name_size (%d).", len, size);
        return -1;
    }
    std::memcpy(buf, name, size_t(len) + 1);
    return 0;
}

// Returns 0 even when nothing matches; the caller must test *entity for -1. The second argument is
// ignored.
int MODULE_INDEX_FirstByType(int type, int, int *entity)
{
    if (entity == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    *entity = -1;
    for (MODULE_INDEX_REC *r = first_rec; r != nullptr; r = r->next)
        if (r->type == type) {
            *entity = int(r->entity);
            break;
        }
    return 0;
}

// Continues a walk from *entity, which is both input and output. The end of the list gives 0 with
// *entity at -1, while a starting entity without a record gives -1.
int MODULE_INDEX_NextOfTypes(const int *types, int count, int *entity)
{
    if (entity == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    // The lookup must come before the next line overwrites the starting entity.
    MODULE_INDEX_REC *rec = find(ENTITY_ID(*entity));
    *entity = -1;
    if (rec == nullptr)
        return -1;
    for (MODULE_INDEX_REC *r = rec->next; r != nullptr; r = r->next)
        for (int i = 0; types != nullptr && i < count; i++)
            if (r->type == types[i]) {
                *entity = int(r->entity);
                return 0;
            }
    return 0;
}

// For the Ethernet type the count includes LAG ports.
int MODULE_INDEX_CountByType(int type, int *count)
{
    if (count == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    *count = 0;
    for (MODULE_INDEX_REC *r = first_rec; r != nullptr; r = r->next)
        if (r->type == type)
            (*count)++;
    return 0;
}

// Needs no lock of its own, as the counting function takes it.
int MODULE_INDEX_HasType4(int *flag)
{
    int count = 0;
    MODULE_INDEX_CountByType(MODULE_TYPE_STM1, &count);
    if (flag != nullptr)
        *flag = count > 0 ? 1 : 0;
    return 0;
}

// Looks only at the first entity of the type. No such entity gives flag 0 and success; an
// unreadable interface type gives flag 0 and -1.
int MODULE_INDEX_FirstHasIfType(uint32_t wanted, int type, int *flag)
{
    if (flag == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    *flag = 0;
    int entity = -1;
    MODULE_INDEX_FirstByType(type, 1, &entity);
    if (entity < 0)
        return 0;
    uint32_t v = 0;
    if (!read_int(ENTITY_ID(entity), "interface-type", 1, &v)) {
        log_err("Failed to get value of param INTERFACE_TYPE for entity #%d.", entity);
        return -1;
    }
    *flag = v == wanted ? 1 : 0;
    return 0;
}

// Takes instance, index and type from the record, so it works only for indexed entities. value
// must hold MODULE_INDEX_ATTR_SIZE bytes.
int MODULE_INDEX_GetIfAttr(ENTITY_ID entity, int code, char *value, char *path)
{
    if (value == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    MODULE_INDEX_REC *rec = find(entity);
    if (rec == nullptr)
        return -1;
    return attr(entity, code, value, path, rec->instance, rec->ifIndex, rec->type);
}

// Lets the caller supply instance, index and type, which serves ports without a record, such as
// the pseudo-wire and clock ports.
int MODULE_INDEX_GetIfAttrOf(ENTITY_ID entity, int code, char *value, char *path, int instance, int ifindex, int type)
{
    if (value == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(index_mutex);
    // From code 22 on the caller's values are ignored and a record is required.
    if (code >= 22) {
        MODULE_INDEX_REC *rec = find(entity);
        if (rec == nullptr)
            return -1;
        return attr(entity, code, value, path, rec->instance, rec->ifIndex, rec->type);
    }
    return attr(entity, code, value, path, instance, ifindex, type);
}

// Reads no records and so takes no lock. A name longer than the buffer is cut, and the result is
// still 0.
int MODULE_INDEX_GetPwPortName(int type, int instance, char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return -1;
    switch (type) {
    case MODULE_TYPE_PW_TDM:
        std::snprintf(buf, size_t(size), pw_t1() ? "PW T1 #%d" : "PW E1 #%d", instance);
        return 0;
    case MODULE_TYPE_PW_ETH:
        std::snprintf(buf, size_t(size), "PW Ethernet traffic port");
        return 0;
    case MODULE_TYPE_CLOCK_IN:
        std::snprintf(buf, size_t(size), "Reference clock input port");
        return 0;
    case MODULE_TYPE_CLOCK_OUT:
        std::snprintf(buf, size_t(size), "Reference clock output port. This port contains the following signals: T4 "
                                         "output clock, 1pps output and TOD output in format RS-422");
        return 0;
    default:
        // The buffer holds an empty text even when the type is refused.
        buf[0] = '\0';
        return -1;
    }
}

// Joins the enterprise id, the product leaf and the interface index: leaf ".1.7.2" with index 203
// ends in ".1.7.2.203".
int MODULE_INDEX_ObjectId(int ifindex, char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return -1;
    std::string oid = std::string(ENTERPRISE_OID) + object_leaf();
    std::snprintf(buf, size_t(size), "%s.%d", oid.c_str(), ifindex);
    return 0;
}
