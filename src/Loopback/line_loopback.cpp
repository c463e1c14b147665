// "/diagnostics/loopback/line-loopback": the line loopbacks in one place. Its parameters
// mirror the loopbacks of the E1/T1 ports, of the STM-1 interface and of the pseudowire
// card's TDM ports, each keeping its owner's values; its timeout ends the E1/T1 loopbacks,
// while the STM-1 interface and the pseudowire ports count down their own (mirrored here
// too). The mirrors of a board the unit does not have are inhibited.
#include "Loopback/loopback_internal.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Platform/Platform.h"
#include "STM1/STM1.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <initializer_list>

namespace {

// This one string serves as the entity type's name, as the name of its E1/T1 mirror parameter and
// as the name of the port parameter behind it, so changing it changes all three.
const char *const LINE_LOOPBACK = "line-loopback";
const char *const E1T1_PORT_PATH = "/interfaces/pdh/port-group/e1t1-port";
const char *const STM1_PATH = "/interfaces/sdh/stm1";
const char *const TDM_PORTS_PATH = "/interfaces/pwc/tdm-ports";
const char *const LINE_LOOPBACK_ID = "line-loopback.id";
const char *const STM1_TIMEOUT = "stm1-timeout";
const char *const STM1_COUNTER = "stm1-counter";
const char *const STM1_LINE_LOOPBACK = "stm1-line-loopback";
const char *const STM1_LINE_LOOPBACK_ID = "stm1-line-loopback.id";
const char *const PW_TDM_TIMEOUT = "pw-tdm-timeout";
const char *const PW_TDM_COUNTER = "pw-tdm-counter";
const char *const PW_TDM_LOOPBACK = "pw-tdm-loopback";
const char *const PW_TDM_LOOPBACK_ID = "pw-tdm-loopback.id";
constexpr uint32_t DEF_LOOPBACK_OFF = 1;  // the E1/T1 ports' "off"; the others' is 0
// Sets both the number of pseudowire mirror instances and the highest value their id parameter
// takes.
constexpr int PW_TDM_PORTS = 16;
constexpr uint32_t COOKIE_E1T1_LOOPBACK = 1;

// The E1/T1 ports the mirror was made for: the unit's physical ports when the type was made,
// as the port group made its ports. A daughter board counted in later adds none here.
int line_ports = 0;

// The E1/T1 mirror: instance i is port i's loopback.
int line_get(ENTITY_ID, int index, uint32_t *value)
{
    // Each E1/T1 port is an entity of its own, so the mirror's index becomes the entity instance
    // and the parameter index is 0: mirror instance 3 reads the "line-loopback" of port 3. The
    // pseudowire mirrors do it the other way round.
    return LOOPBACK_mirror_get(E1T1_PORT_PATH, index, LINE_LOOPBACK, 0, value);
}
int line_test(ENTITY_ID, int index, uint32_t value)
{
    // The port itself judges the value, so its rules are not repeated here.
    return LOOPBACK_mirror_test(E1T1_PORT_PATH, index, LINE_LOOPBACK, 0, value);
}
int line_set(ENTITY_ID, int index, uint32_t value)
{
    // Forwarded without waiting for this entity to be ready, unlike the STM-1 and pseudowire sets.
    // Init subscribes to the same port parameter, and that notification, not this hook, starts or
    // ends the countdown.
    return LOOPBACK_mirror_set(E1T1_PORT_PATH, index, LINE_LOOPBACK, 0, value);
}

// The STM-1 and pseudowire mirrors are read at their owner at once, but tested and set there
// only once this entity is up: the owners restore their own values at start.
bool forwarding(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) != 0; }

// One body serves the timeout, counter and loopback of the STM-1 interface. The owner's parameter
// name comes in as a template argument, which leaves a plain function with the signature the
// descriptor tables take.
template <const char *const *PARAM>
int stm1_get(ENTITY_ID, int, uint32_t *value)
{
    return LOOPBACK_mirror_get(STM1_PATH, 0, *PARAM, 0, value);
}
template <const char *const *PARAM>
int stm1_test(ENTITY_ID id, int, uint32_t value)
{
    // Until the entity is ready the value is accepted without asking the owner, and stm1_set then
    // drops it in the same way, so a value arriving during start cannot overwrite what the owner
    // restored.
    return forwarding(id) ? LOOPBACK_mirror_test(STM1_PATH, 0, *PARAM, 0, value) : OK;
}
template <const char *const *PARAM>
int stm1_set(ENTITY_ID id, int, uint32_t value)
{
    return forwarding(id) ? LOOPBACK_mirror_set(STM1_PATH, 0, *PARAM, 0, value) : OK;
}
// These have to be named variables: a template argument can be the address of a static object but
// not a string literal.
const char *const STM1_OWN_TIMEOUT = "loopback-timeout";
const char *const STM1_OWN_COUNTER = "loopback-counter";
const char *const STM1_OWN_LOOPBACK = "line-loopback";

const char *const TDM_PORTS_TIMEOUT = "timeout";
const char *const TDM_PORTS_COUNTER = "counter";
const char *const TDM_PORTS_LOOPBACK = "loopback";

// A read the owner cannot answer is the owner's answer, not a fault of this entity's.
int pw_timeout_get(ENTITY_ID, int, uint32_t *value)
{
    return LOOPBACK_mirror_get(TDM_PORTS_PATH, 0, TDM_PORTS_TIMEOUT, 0, value);
}
int pw_timeout_test(ENTITY_ID id, int, uint32_t value)
{
    // The owner is not asked until the entity is ready. A refusal is logged here, whereas
    // pw_loopback_test hands the owner's answer back without a log line.
    if (forwarding(id) && LOOPBACK_mirror_test(TDM_PORTS_PATH, 0, TDM_PORTS_TIMEOUT, 0, value) != OK)
        return loopback_unexpected(
            "DM_IntSet(PARAM_FULL_PATH(ENTITY_TDM_PORTS_PATH, TDM_PORTS_LOOPBACK_TIMEOUT), data, DO_TEST)", __LINE__);
    return OK;
}
int pw_timeout_set(ENTITY_ID id, int, uint32_t value)
{
    if (forwarding(id) && LOOPBACK_mirror_set(TDM_PORTS_PATH, 0, TDM_PORTS_TIMEOUT, 0, value) != OK)
        return loopback_unexpected(
            "DM_IntSet(PARAM_FULL_PATH(ENTITY_TDM_PORTS_PATH, TDM_PORTS_LOOPBACK_TIMEOUT), data, DO_DEF)", __LINE__);
    return OK;
}
int pw_counter_get(ENTITY_ID, int, uint32_t *value)
{
    return LOOPBACK_mirror_get(TDM_PORTS_PATH, 0, TDM_PORTS_COUNTER, 0, value);
}
// Instance i is the pseudowire TDM port i's loopback.
int pw_loopback_get(ENTITY_ID, int index, uint32_t *value)
{
    // The TDM ports are reached through a single entity, so the index selects the parameter
    // instance and the entity instance stays 0. Swapping the two would address another entity.
    return LOOPBACK_mirror_get(TDM_PORTS_PATH, 0, TDM_PORTS_LOOPBACK, index, value);
}
int pw_loopback_test(ENTITY_ID id, int index, uint32_t value)
{
    return forwarding(id) ? LOOPBACK_mirror_test(TDM_PORTS_PATH, 0, TDM_PORTS_LOOPBACK, index, value) : OK;
}
int pw_loopback_set(ENTITY_ID id, int index, uint32_t value)
{
    return forwarding(id) ? LOOPBACK_mirror_set(TDM_PORTS_PATH, 0, TDM_PORTS_LOOPBACK, index, value) : OK;
}

int TIMEOUT_set(ENTITY_ID id, int, uint32_t value)
{
    // Restarts a running countdown with the new value if an E1/T1 loopback is on, and does nothing
    // otherwise. With one on, 10 minutes puts 600 in the counter; 0 puts 0 there, which leaves the
    // loopback on without a limit.
    if (LOOPBACK_TIMEOUT_set(id, value, LINE_LOOPBACK_TYPE) != OK)
        return loopback_unexpected("LOOPBACK_TIMEOUT_set(id, data, LINE_LOOPBACK_TYPE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init, compute, notifications

void inhibit(ENTITY_ID id, std::initializer_list<const char *> names)
{
    // A name that cannot be inhibited is logged and the remaining names are still tried.
    for (const char *name : names)
        if (DM_InhibitParam(id, name) != OK)
            loopback_unexpected("DM_InhibitParam(id, name)", __LINE__);
}

// Runs after LINE_LOOPBACK_create_entity, which sets line_ports. The type carries the STM-1 and
// pseudowire parameters on every unit, so it is here, for the instance, that those without a board
// are inhibited.
int LINE_LOOPBACK_init(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subscriptions[] = {{"e1t1-port", LINE_LOOPBACK, COOKIE_E1T1_LOOPBACK}};
    if (MK_Subscribe(id, subscriptions) != OK)
        return loopback_unexpected("DM_SubscribeParamSet(id, E1T1_PORT, LINE_LOOPBACK, ...)", __LINE__);
    for (int n = 1; n <= line_ports; n++) {
        char name[MAX_PATH_LEN + 1];
        ENTITY_ID port = 0;
        if (NAMES_create_full_name(E1T1_PORT_PATH, n, name) != OK)
            return loopback_unexpected("NAMES_create_full_name(E1T1_PORT_PATH, port, name)", __LINE__);
        // The ports have to exist before this entity starts: a port that is not found ends Init
        // with the error.
        if (DM_EntityFind(name, &port) != OK)
            return loopback_unexpected("DM_EntityFind(name, &entity_id)", __LINE__);
        if (DM_IntSetByName(id, LINE_LOOPBACK_ID, n, port, DO_DEF) != OK)
            return loopback_unexpected("DM_IntSetByName(id, LINE_LOOPBACK_ENTITY_ID, port, entity_id, DO_DEF)",
                                       __LINE__);
    }
    const bool stm1 = STM1_checkDB() == OK;
    if (stm1) {
        // A board whose interface module is not on the unit leaves the id at 0; its mirrors
        // then fail as their owner is missing.
        ENTITY_ID owner = 0;
        if (DM_EntityFind(STM1_PATH, &owner) != OK)
            loopback_unexpected("DM_EntityFind(ENTITY_STM1_PATH, &entity_id)", __LINE__);
        else if (DM_IntSetByName(id, STM1_LINE_LOOPBACK_ID, 1, owner, DO_DEF) != OK)
            return loopback_unexpected("DM_IntSetByName(id, STM1_LINE_LOOPBACK_ENTITY_ID, 1, entity_id, DO_DEF)",
                                       __LINE__);
    }
    // Only an answer of exactly 1 counts as a pseudowire card; with any other the id loop is
    // skipped and the four pseudowire parameters are inhibited.
    const bool pw = DAUGHTER_BOARD_is_pw_card() == 1;
    for (int k = 1; pw && k <= PW_TDM_PORTS; k++)
        if (DM_IntSetByName(id, PW_TDM_LOOPBACK_ID, k, uint32_t(k), DO_DEF) != OK)
            return loopback_unexpected("DM_IntSetByName(id, PW_TDM_LOOPBACK_ENTITY_ID, port, port, DO_DEF)",
                                       __LINE__);
    if (!stm1)
        inhibit(id, {STM1_TIMEOUT, STM1_COUNTER, STM1_LINE_LOOPBACK, STM1_LINE_LOOPBACK_ID});
    if (!pw)
        inhibit(id, {PW_TDM_TIMEOUT, PW_TDM_COUNTER, PW_TDM_LOOPBACK, PW_TDM_LOOPBACK_ID});
    return OK;
}

int LINE_LOOPBACK_compute(ENTITY_ID id)
{
    // Each run takes one off the counter, which is in seconds, so the timeout is right only if
    // this runs once a second. A timeout of 2 starts the count at 120, and the 120th run brings it
    // to 0 and switches the E1/T1 loopbacks off. A failure is logged without failing the compute.
    if (LOOPBACK_compute_loopback_counter_handler(id, LINE_LOOPBACK_TYPE) != OK)
        DM_CHECK_LINE("LOOPBACK_compute_loopback_counter_handler(id, LINE_LOOPBACK_TYPE) != OK");
    return OK;
}

int LINE_LOOPBACK_notifications(ENTITY_ID receiver, ENTITY_ID, const char *, int, uint32_t cookie, int type,
                                void *data)
{
    // Init subscribed with this cookie; other cookies and types are passed over as OK, not treated
    // as errors.
    if (type != 0 || cookie != COOKIE_E1T1_LOOPBACK)
        return OK;
    const auto *set = static_cast<const DM_NotifySet *>(data);
    uint32_t value = DEF_LOOPBACK_OFF;
    // The value is copied out of the notification below, so a missing or too short buffer has to
    // be refused first.
    if (set == nullptr || set->data == nullptr || set->len < sizeof value)
        return ERROR;
    // Copying the bytes makes no assumption about how the buffer is aligned.
    std::memcpy(&value, set->data, sizeof value);
    // Values 2 and 3 count as on and restart the countdown from the full timeout. Value 1 ends it,
    // but only when no other E1/T1 port is still looped: with ports 1 and 2 on, switching port 1
    // off leaves the count running for port 2.
    if (LOOPBACK_loopback_changed(receiver, LINE_LOOPBACK_TYPE, value != DEF_LOOPBACK_OFF) != OK)
        DM_CHECK_LINE("LOOPBACK_loopback_changed(receiver, LINE_LOOPBACK_TYPE, value) != OK");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

// Each mirror keeps its owner's values: the E1/T1 ports count from 1 "off", the STM-1
// interface and the pseudowire ports from 0 "off".
const char *const e1t1_loopback_names[] = {"off", "loopback-towards-line", "loopback-towards-radio"};
// Value 2 means towards the line here but towards the radio in the pseudowire table, so the two
// tables cannot be merged although both start with "off" at 0.
const char *const stm1_loopback_names[] = {"off", "loopback-towards-system", "loopback-towards-line"};
const char *const pw_loopback_names[] = {"off", "loopback-towards-line", "loopback-towards-radio"};

// The upper limits belong together: 1440 minutes make 86400 seconds, the limit of counter_desc.
// Raising one calls for raising the other.
const DM_INT_DESC timeout_desc = {TIMEOUT_set, nullptr, nullptr, 0, 0, 1440, 0, 0, nullptr, 0, nullptr};
// Without hooks, as the counter is this entity's own value, written by the shared countdown and by
// TIMEOUT_set.
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 86400, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC line_desc = {line_set, line_get, line_test, DEF_LOOPBACK_OFF, 1, 3, 0, 3, e1t1_loopback_names, 0,
                               nullptr};
const DM_INT_DESC stm1_timeout_desc = {stm1_set<&STM1_OWN_TIMEOUT>, stm1_get<&STM1_OWN_TIMEOUT>,
                                       stm1_test<&STM1_OWN_TIMEOUT>, 1, 0, 1440, 0, 0, nullptr, 0, nullptr};
// Only a get hook: the owner runs this countdown, and the mirror just shows it.
const DM_INT_DESC stm1_counter_desc = {nullptr, stm1_get<&STM1_OWN_COUNTER>, nullptr, 0, 0, 86400, 0, 0, nullptr,
                                       0, nullptr};
const DM_INT_DESC stm1_loopback_desc = {stm1_set<&STM1_OWN_LOOPBACK>, stm1_get<&STM1_OWN_LOOPBACK>,
                                        stm1_test<&STM1_OWN_LOOPBACK>, 0, 0, 0, 0, 3, stm1_loopback_names, 0, nullptr};
const DM_INT_DESC pw_timeout_desc = {pw_timeout_set, pw_timeout_get, pw_timeout_test, 1, 0, 1440, 0, 0, nullptr, 0,
                                     nullptr};
const DM_INT_DESC pw_counter_desc = {nullptr, pw_counter_get, nullptr, 0, 0, 86400, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC pw_loopback_desc = {pw_loopback_set, pw_loopback_get, pw_loopback_test, 0, 0, 0, 0, 3,
                                      pw_loopback_names, 0, nullptr};
const DM_INT_DESC pw_id_desc = {nullptr, nullptr, nullptr, 0, 0, PW_TDM_PORTS, 0, 0, nullptr, 0, nullptr};

// For the mirrors that can be set. The mirrored counters carry PARAM_GETBYHOOK alone, as they are
// read-only.
constexpr uint32_t MIRROR_FLAGS = PARAM_GETBYHOOK | PARAM_SYS_CONFIG;

}  // namespace

int LINE_LOOPBACK_create_entity()
{
    // The count is kept for Init and LINE_LOOPBACK_clear_all, whose loops must not go past the
    // instances made here. Both use this stored number and do not ask the platform again, so a
    // later change in the port count cannot take them out of range.
    const int ports = line_ports = int(PLATFORM_GetNumberOfPhysicalPdhPorts());
    const MK_PARAM params[] = {
        MK_Int(LOOPBACK_TIMEOUT, "Loopback timeout in minutes (0 for unlimited)", PARAM_PERSISTANCE, OPERATOR_LVL,
               &timeout_desc),
        MK_Int(LOOPBACK_COUNTER, "Loopback counter in seconds", PARAM_NON_PERSISTANCE, RO_LVL, &counter_desc),
        MK_Int(LINE_LOOPBACK, "Line loopback", MIRROR_FLAGS, OPERATOR_LVL, &line_desc, ports),
        MK_Int(LINE_LOOPBACK_ID, "Line loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc, ports),
        MK_Int(STM1_TIMEOUT, "Stm1 Loopback timeout in minutes (0 for unlimited)", MIRROR_FLAGS, OPERATOR_LVL,
               &stm1_timeout_desc),
        MK_Int(STM1_COUNTER, "Stm1 Loopback counter in seconds", PARAM_GETBYHOOK, RO_LVL, &stm1_counter_desc),
        MK_Int(STM1_LINE_LOOPBACK, "Stm1 Line loopback", MIRROR_FLAGS, OPERATOR_LVL, &stm1_loopback_desc),
        MK_Int(STM1_LINE_LOOPBACK_ID, "Stm1 Line loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
        MK_Int(PW_TDM_TIMEOUT, "PW_TDM Loopback timeout in minutes (0 for unlimited)", MIRROR_FLAGS, OPERATOR_LVL,
               &pw_timeout_desc),
        MK_Int(PW_TDM_COUNTER, "PW_TDM Loopback counter in seconds", PARAM_GETBYHOOK, RO_LVL, &pw_counter_desc),
        MK_Int(PW_TDM_LOOPBACK, "PW_TDM loopback", MIRROR_FLAGS, OPERATOR_LVL, &pw_loopback_desc, PW_TDM_PORTS),
        MK_Int(PW_TDM_LOOPBACK_ID, "PW_TDM loopback id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &pw_id_desc,
               PW_TDM_PORTS),
    };
    return MK_CreateType({LINE_LOOPBACK, "Line loopback", LINE_LOOPBACK_init, nullptr, LINE_LOOPBACK_compute,
                          LINE_LOOPBACK_notifications},
                         {{params}});
}

// Needs the type from LINE_LOOPBACK_create_entity. LOOPBACK_create_instance passes the container's
// id as parent and only logs an ERROR from here.
int LINE_LOOPBACK_create_instance(ENTITY_ID parent) { return DM_CreateInstance(LINE_LOOPBACK, parent, 0); }

// Goes through this entity's own mirror, so each read and set reaches the port. With three ports
// at 1, 2 and 3, a query returns 1 at port 2 without reading port 3, while a clear sets ports 2
// and 3 to 1.
int LINE_LOOPBACK_clear_all(ENTITY_ID id, int mode)
{
    for (int i = 1; i <= line_ports; i++) {
        uint32_t status = DEF_LOOPBACK_OFF;
        if (DM_IntGetByName(id, LINE_LOOPBACK, i, &status, DO_DEF) != OK)
            return loopback_unexpected("DM_IntGetByName(id, LINE_LOOPBACK, i, &status, DO_DEF)", __LINE__);
        if (status == DEF_LOOPBACK_OFF)
            continue;
        if (mode == LOOPBACK_QUERY)
            return 1;
        // The port's change can come back through LINE_LOOPBACK_notifications. When the timeout
        // has run out the counter is already 0, so LOOPBACK_loopback_changed leaves it alone. A
        // failure here stops the walk: earlier ports stay off and later ones keep their loopback.
        if (DM_IntSetByName(id, LINE_LOOPBACK, i, DEF_LOOPBACK_OFF, DO_DEF) != OK)
            return loopback_unexpected("DM_IntSetByName(id, LINE_LOOPBACK, i, DEF_LOOPBACK_OFF, DO_DEF)", __LINE__);
    }
    return OK;
}
