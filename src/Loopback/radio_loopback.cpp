// "/diagnostics/loopback/radio-loopback": the loopbacks of the radio path in one place. Each
// loopback parameter is a mirror of its owner's (the IF transceiver's IF and baseband
// loopbacks, the modem's digital loopback, the radio framer's digital loopback, the outdoor
// unit's RF and IF loopbacks); the entity adds the timeout after which they are switched
// off, makes the RF and IF loopbacks read-only while the radio script is asymmetric, and
// tells the bridge whether a radio loopback still holds the radio port.
#include "Loopback/loopback_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const RADIO_LOOPBACK = "radio-loopback";
const char *const RFIC_PATH = "/radio/rfic";
const char *const MODEM_PATH = "/radio/modem";
const char *const FRAMER_PATH = "/radio/framer";
const char *const RFU_PATH = "/radio/rfu";
const char *const IF_LOOPBACK = "if-loopback";
const char *const BB_LOOPBACK = "bb-loopback";
const char *const DIGITAL_LOOPBACK = "digital-loopback";
const char *const RADIO_DIGITAL_LOOPBACK = "radio-digital-loopback";
const char *const RFU_RF_LOOPBACK = "rfu-rf-loopback";
const char *const RFU_IF_LOOPBACK = "rfu-if-loopback";
constexpr uint32_t OFF = 0;

// Cookies 1 to 6, in the order of the subscriptions.
enum : uint32_t {
    COOKIE_IF_LOOPBACK = 1,
    COOKIE_BB_LOOPBACK,
    COOKIE_DIGITAL_LOOPBACK,
    COOKIE_RADIO_DIGITAL_LOOPBACK,
    COOKIE_RFU_RF_LOOPBACK,
    COOKIE_ASYMMETRIC_SCRIPT,
};

// The mirrored loopbacks: each forwards to the same parameter of its owner's instance 0.
struct Mirror {
    const char *name;
    const char *owner;
    const char *macro;  // the parameter's name in the failure lines
};
enum { M_IF, M_BB, M_DIGITAL, M_RADIO_DIGITAL, M_RFU_RF, M_RFU_IF };
const Mirror MIRRORS[] = {
    {IF_LOOPBACK, RFIC_PATH, "IF_LOOPBACK"},
    {BB_LOOPBACK, RFIC_PATH, "BB_LOOPBACK"},
    {DIGITAL_LOOPBACK, MODEM_PATH, "DIGITAL_LOOPBACK"},
    {RADIO_DIGITAL_LOOPBACK, FRAMER_PATH, "RADIO_DIGITAL_LOOPBACK"},
    {RFU_RF_LOOPBACK, RFU_PATH, "RFU_RF_LOOPBACK_COMMAND"},
    {RFU_IF_LOOPBACK, RFU_PATH, "RFU_IF_LOOPBACK_COMMAND"},
};
// The loopbacks that hold the radio port and that the countdown ends, in this order; the
// outdoor unit's IF loopback is not one of them.
const int COVERED[] = {M_IF, M_BB, M_DIGITAL, M_RADIO_DIGITAL, M_RFU_RF};

template <int M>
int mirror_get(ENTITY_ID, int index, uint32_t *value)
{
    return LOOPBACK_mirror_get(MIRRORS[M].owner, 0, MIRRORS[M].name, index, value);
}
// Whether "/radio/mrmc" runs an asymmetric script (no such instance: it does not).
bool asymmetric_script()
{
    uint32_t asymmetric = 0;
    return DM_IntGet("/radio/mrmc/is-asymmetric-script", &asymmetric, DO_DEF) == OK && asymmetric == 1;
}

template <int M>
int mirror_test(ENTITY_ID, int index, uint32_t value)
{
    // An asymmetric script cannot run the RF and IF loopbacks, whoever asks: the mirrors'
    // read-only level alone would still let root switch them on.
    if ((M == M_IF || M == M_RFU_RF) && value != OFF && asymmetric_script())
        return ERROR;
    return LOOPBACK_mirror_test(MIRRORS[M].owner, 0, MIRRORS[M].name, index, value);
}
template <int M>
int mirror_set(ENTITY_ID, int index, uint32_t value)
{
    return LOOPBACK_mirror_set(MIRRORS[M].owner, 0, MIRRORS[M].name, index, value);
}

int TIMEOUT_set(ENTITY_ID id, int, uint32_t value)
{
    if (LOOPBACK_TIMEOUT_set(id, value, RADIO_LOOPBACK_TYPE) != OK)
        return loopback_unexpected("LOOPBACK_TIMEOUT_set(id, data, RADIO_LOOPBACK_TYPE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init, compute, notifications

int RADIO_LOOPBACK_init(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subscriptions[] = {
        {"rfic", IF_LOOPBACK, COOKIE_IF_LOOPBACK},
        {"rfic", BB_LOOPBACK, COOKIE_BB_LOOPBACK},
        {"modem", DIGITAL_LOOPBACK, COOKIE_DIGITAL_LOOPBACK},
        {"framer", RADIO_DIGITAL_LOOPBACK, COOKIE_RADIO_DIGITAL_LOOPBACK},
        {"rfu", RFU_RF_LOOPBACK, COOKIE_RFU_RF_LOOPBACK},
        {"mrmc", "is-asymmetric-script", COOKIE_ASYMMETRIC_SCRIPT},
    };
    if (MK_Subscribe(id, subscriptions) != OK)
        return loopback_unexpected("DM_SubscribeParamSet(id, ...)", __LINE__);
    static const struct {
        const char *owner;
        const char *id_param;
        const char *find_call;
        const char *set_call;
    } ids[] = {
        {RFIC_PATH, "if-loopback.id", "DM_EntityFind(ENTITY_RFIC_PATH, &entity_id)",
         "DM_IntSetByName(id, IF_LOOPBACK_ENTITY_ID, 0, entity_id, DO_DEF)"},
        {RFIC_PATH, "bb-loopback.id", "DM_EntityFind(ENTITY_RFIC_PATH, &entity_id)",
         "DM_IntSetByName(id, BB_LOOPBACK_ENTITY_ID, 0, entity_id, DO_DEF)"},
        {MODEM_PATH, "digital-loopback.id", "DM_EntityFind(ENTITY_MODEM_PATH, &entity_id)",
         "DM_IntSetByName(id, DIGITAL_LOOPBACK_ENTITY_ID, 0, entity_id, DO_DEF)"},
        {FRAMER_PATH, "radio-digital-loopback.id", "DM_EntityFind(ENTITY_FRAMER_PATH, &entity_id)",
         "DM_IntSetByName(id, RADIO_DIGITAL_LOOPBACK_ENTITY_ID, 0, entity_id, DO_DEF)"},
        {RFU_PATH, "rfu-rf-loopback.id", "DM_EntityFind(ENTITY_RFU_PATH, &entity_id)",
         "DM_IntSetByName(id, RFU_RF_LOOPBACK_COMMAND_ENTITY_ID, 0, entity_id, DO_DEF)"},
    };
    for (const auto &row : ids) {
        ENTITY_ID owner = 0;
        if (DM_EntityFind(row.owner, &owner) != OK)
            return loopback_unexpected(row.find_call, __LINE__);
        if (DM_IntSetByName(id, row.id_param, 0, owner, DO_DEF) != OK)
            return loopback_unexpected(row.set_call, __LINE__);
    }
    return OK;
}

int RADIO_LOOPBACK_compute(ENTITY_ID id)
{
    if (LOOPBACK_compute_loopback_counter_handler(id, RADIO_LOOPBACK_TYPE) != OK)
        DM_CHECK_LINE("LOOPBACK_compute_loopback_counter_handler(id, RADIO_LOOPBACK_TYPE) != OK");
    return OK;
}

// An asymmetric script cannot run the RF and IF loopbacks: they go off and users may not set
// them again until the script is symmetric. The owners' parameters keep their privileges.
int asymmetric_script_changed(ENTITY_ID receiver, uint32_t asymmetric)
{
    const int level = asymmetric == 1 ? RO_LVL : OPERATOR_LVL;
    if (asymmetric == 1) {
        if (DM_IntSetByName(receiver, RFU_RF_LOOPBACK, 0, OFF, DO_DEF) != OK)
            loopback_unexpected("DM_IntSetByName(receiver , RFU_RF_LOOPBACK_COMMAND , 0 , OFF , DO_DEF)", __LINE__);
        if (DM_IntSetByName(receiver, IF_LOOPBACK, 0, OFF, DO_DEF) != OK)
            loopback_unexpected("DM_IntSetByName(receiver , IF_LOOPBACK , 0 , OFF , DO_DEF)", __LINE__);
    }
    if (DM_SetParamPrivilegeByName(receiver, RFU_RF_LOOPBACK, level) != OK)
        loopback_unexpected(asymmetric == 1 ? "DM_SetParamPrivilegeByName(receiver, RFU_RF_LOOPBACK_COMMAND, RO_LVL)"
                                            : "DM_SetParamPrivilegeByName(receiver, RFU_RF_LOOPBACK_COMMAND, OPERATOR_LVL)",
                            __LINE__);
    if (DM_SetParamPrivilegeByName(receiver, IF_LOOPBACK, level) != OK)
        loopback_unexpected(asymmetric == 1 ? "DM_SetParamPrivilegeByName(receiver, IF_LOOPBACK, RO_LVL)"
                                            : "DM_SetParamPrivilegeByName(receiver, IF_LOOPBACK, OPERATOR_LVL)",
                            __LINE__);
    return OK;
}

// The new value a set notification carries.
bool set_value(const DM_NotifySet *set, uint32_t *value)
{
    if (set == nullptr || set->data == nullptr || set->len < sizeof *value)
        return false;
    std::memcpy(value, set->data, sizeof *value);
    return true;
}

int RADIO_LOOPBACK_notifications(ENTITY_ID receiver, ENTITY_ID, const char *, int, uint32_t cookie, int type,
                                 void *data)
{
    if (type != 0)
        return OK;
    uint32_t value = OFF;
    if (!set_value(static_cast<const DM_NotifySet *>(data), &value))
        return ERROR;
    switch (cookie) {
    case COOKIE_IF_LOOPBACK:
    case COOKIE_BB_LOOPBACK:
    case COOKIE_DIGITAL_LOOPBACK:
    case COOKIE_RADIO_DIGITAL_LOOPBACK:
    case COOKIE_RFU_RF_LOOPBACK:
        // The modem's far-end loopback (2) is on as its near-end one is.
        if (LOOPBACK_loopback_changed(receiver, RADIO_LOOPBACK_TYPE, value != OFF) != OK)
            return loopback_unexpected("LOOPBACK_loopback_changed(receiver, RADIO_LOOPBACK_TYPE, value)", __LINE__);
        return OK;
    case COOKIE_ASYMMETRIC_SCRIPT: return asymmetric_script_changed(receiver, value);
    default: return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const off_on[] = {"off", "on"};

constexpr DM_INT_DESC loopback_desc(DM_INT_SET_HOOK set, DM_INT_GET_HOOK get, DM_INT_TEST_HOOK test)
{
    return {set, get, test, OFF, 0, 1, 0, 2, off_on, 0, nullptr};
}
const DM_INT_DESC timeout_desc = {TIMEOUT_set, nullptr, nullptr, 1, 0, 1440, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 86400, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
#define MIRROR_DESC(m) loopback_desc(mirror_set<m>, mirror_get<m>, mirror_test<m>)
const DM_INT_DESC if_desc = MIRROR_DESC(M_IF);
const DM_INT_DESC bb_desc = MIRROR_DESC(M_BB);
const DM_INT_DESC digital_desc = MIRROR_DESC(M_DIGITAL);
const DM_INT_DESC radio_digital_desc = MIRROR_DESC(M_RADIO_DIGITAL);
const DM_INT_DESC rfu_rf_desc = MIRROR_DESC(M_RFU_RF);
const DM_INT_DESC rfu_if_desc = MIRROR_DESC(M_RFU_IF);
#undef MIRROR_DESC

// The timeout's own creation flag; the engine gives it no meaning.
constexpr uint32_t TIMEOUT_FLAG = 0x1000;
constexpr uint32_t MIRROR_FLAGS = PARAM_GETBYHOOK | PARAM_SYS_CONFIG;

const MK_PARAM params[] = {
    MK_Int(LOOPBACK_TIMEOUT, "Loopback timeout in minutes", PARAM_PERSISTANCE | TIMEOUT_FLAG, OPERATOR_LVL,
           &timeout_desc),
    MK_Int(LOOPBACK_COUNTER, "Loopback counter in seconds", PARAM_NON_PERSISTANCE, RO_LVL, &counter_desc),
    MK_Int(IF_LOOPBACK, "IF loopback activation", MIRROR_FLAGS, OPERATOR_LVL, &if_desc),
    MK_Int("if-loopback.id", "IF loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
    MK_Int(BB_LOOPBACK, "BB loopback activation", MIRROR_FLAGS, INTERNAL_LVL, &bb_desc),
    MK_Int("bb-loopback.id", "BB loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
    MK_Int(DIGITAL_LOOPBACK, "Digital loopback activation", MIRROR_FLAGS, INTERNAL_LVL, &digital_desc),
    MK_Int("digital-loopback.id", "Digital loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
    MK_Int(RADIO_DIGITAL_LOOPBACK, "Radio digital loopback command", MIRROR_FLAGS, INTERNAL_LVL,
           &radio_digital_desc),
    MK_Int("radio-digital-loopback.id", "Radio digital loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL,
           &id_desc),
    MK_Int(RFU_RF_LOOPBACK, "RFU RF Loopback Enable Command", MIRROR_FLAGS, OPERATOR_LVL, &rfu_rf_desc),
    MK_Int("rfu-rf-loopback.id", "RFU RF Loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
    MK_Int(RFU_IF_LOOPBACK, "RFU IF Loopback Enable Command", MIRROR_FLAGS, INTERNAL_LVL, &rfu_if_desc),
    MK_Int("rfu-if-loopback.id", "RFU IF Loopback entity id", PARAM_NON_PERSISTANCE, INTERNAL_LVL, &id_desc),
};

}  // namespace

int RADIO_LOOPBACK_create_entity()
{
    return MK_CreateType({RADIO_LOOPBACK, "Radio loopback", RADIO_LOOPBACK_init, nullptr, RADIO_LOOPBACK_compute,
                          RADIO_LOOPBACK_notifications},
                         {{params}});
}

int RADIO_LOOPBACK_create_instance(ENTITY_ID parent) { return DM_CreateInstance(RADIO_LOOPBACK, parent, 0); }

int RADIO_LOOPBACK_clear_all(ENTITY_ID id, int mode)
{
    char call[96];
    for (int m : COVERED) {
        uint32_t status = OFF;
        if (DM_IntGetByName(id, MIRRORS[m].name, 0, &status, DO_DEF) != OK) {
            std::snprintf(call, sizeof call, "DM_IntGetByName(id, %s, 0, &status, DO_DEF)", MIRRORS[m].macro);
            return loopback_unexpected(call, __LINE__);
        }
        if (status == OFF)
            continue;
        if (mode == LOOPBACK_QUERY)
            return 1;
        if (DM_IntSetByName(id, MIRRORS[m].name, 0, OFF, DO_DEF) != OK) {
            std::snprintf(call, sizeof call, "DM_IntSetByName(id, %s, 0, OFF, DO_DEF)", MIRRORS[m].macro);
            return loopback_unexpected(call, __LINE__);
        }
    }
    return OK;
}
