// Which scripts the unit offers: the test hook of "mrmc-script", the filter
// behind it (modem, outdoor unit bandwidth, XPIC, capacities) and the reasons
// it reports for the saved selection while the instance initialises.
#define DM_LOG_FILE "MRMC/mrmc_filter"
#include "MRMC/MRMC.h"
#include "MRMC/mrmc_internal.h"
#include "XPIC/XPIC.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

namespace {

struct Reason {
    const char *word;
    const char *alarm;
};
const Reason REASONS[] = {
    {"modem type mismatch", "modem-script-file-corrupt-alarm"},
    {"occupied bandwidth mismatch", "modem-script-file-corrupt-alarm"},
    {"hw capacity limitation", "modem-script-file-corrupt-alarm"},
    {"system capacity limitation", "modem-script-file-corrupt-alarm"},
    {"Q-Family limitation", "radio-script-not-supported-by-hw-alarm"},
};

// The thread's privilege raised to 4 for the check, restored on every way out.
struct PrivilegeScope {
    int saved;
    PrivilegeScope() : saved(DM_SetPrivilege(4)) {}
    ~PrivilegeScope() { DM_SetPrivilege(saved); }
};

int filtered(ENTITY_ID id, uint32_t value, const modem_script_hdr &h, MRMC_FILTER_REASON reason)
{
    MRMC_report_filter_reason(id, value, h.script_name, reason);
    return ERROR;
}

bool read_profile(ENTITY_ID id, const char *name, const char *call, uint32_t *p)
{
    if (DM_IntGetByName(id, name, 0, p, DO_DEF) != OK) {
        MRMC_log_unexpected(call, __LINE__);
        return false;
    }
    if (*p >= MRMC_MAX_PROFILES)
        *p = MRMC_MAX_PROFILES - 1;
    return true;
}

}  // namespace

int MRMC_SCRIPT_test(ENTITY_ID id, int index, uint32_t value) { return check_script_validity(id, index, value); }

int check_script_validity(ENTITY_ID id, int, uint32_t value)
{
    PrivilegeScope privilege;
    uint32_t n = (value + 2) / 3, grade = (value - 1) % 3 + 1;
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: mrmc_script_db is NULL \n");
        return ERROR;
    }
    const modem_script_hdr *h = MRMC_find_header(n);
    if (h == nullptr)
        return ERROR;
    if (Do_filter(id, *h, value) != OK) {
        DM_LogMsg(id, MRMC_DBG_FILTER,
                  "check_script_validity: the script %s didn't pass the Do_filter "
                  "function\n",
                  h->script_name);
        return ERROR;
    }
    if (fill_user_selection_db(id, n, *h) != OK)
        return MRMC_log_unexpected("fill_user_selection_db(id, mrmc_val, modem_script_hdr)", __LINE__);
    DM_LogMsg(id, MRMC_DBG_FILTER, "check_script_validity:the script %s filled in user selection db\n", h->script_name);
    uint32_t connected = 0;
    if (DM_IntGetByName(id, "connected-rfu-grade", 0, &connected, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,CONNECTED_RFU_GRADE,0,&connected_rfu_grade,DO_DEF)", __LINE__);
    DM_LogMsg(id, MRMC_DBG_FILTER, "check_script_validity:after getting connected rfu grade\n");
    if (connected != 0 && grade > connected) {
        DM_LogMsg(id, MRMC_DBG_FILTER,
                  "MRMC: filter rfu grade as a result of connected rfu grade "
                  "limitation!!! \n");
        DM_LogMsg(id, MRMC_DBG_FILTER, "check_script_validity: failed in rfu grade test\n");
        return ERROR;
    }
    return OK;
}

int Do_filter(ENTITY_ID id, const modem_script_hdr &h, uint32_t value)
{
    uint32_t modem_type = 0, modem_sub_type = 0;
    if (DM_IntGet("platform/inventory/modem-type", &modem_type, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,MODEM_TYPE),&"
                                   "inventory_modem_type, DO_DEF)",
                                   __LINE__);
    if (DM_IntGet("platform/inventory/modem-sub-type", &modem_sub_type, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,MODEM_SUB_TYPE),&"
                                   "inventory_modem_sub_type, DO_DEF)",
                                   __LINE__);
    if (uint32_t(h.modem_type) != modem_type || uint32_t(h.modem_sub_type) != modem_sub_type)
        return filtered(id, value, h, MRMC_REASON_MODEM_TYPE);

    uint32_t min_bw = 0, max_bw = 0;
    if (DM_IntGet("/radio/rfu/min-bandwidth", &min_bw, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,"
                                   "MINIMUM_BANDWIDTH),&rfu_min_bandwidth,DO_DEF)",
                                   __LINE__);
    if (DM_IntGet("/radio/rfu/max-bandwidth", &max_bw, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,"
                                   "MAXIMUX_BANDWIDTH),&rfu_max_bandwidth,DO_DEF)",
                                   __LINE__);
    uint64_t low_bw = uint64_t(min_bw) * 10, high_bw = uint64_t(max_bw) * 10;
    auto in_bw = [&](uint32_t khz) { return khz >= low_bw && khz <= high_bw; };
    bool asym = MRMC_IsAsymmetricScript(h.script_type) == 1;
    if (!in_bw(h.occupied_bw) || (asym && !in_bw(h.extra_future_use & 0xFFFF)))
        return filtered(id, value, h, MRMC_REASON_BANDWIDTH);

    uint32_t mode = 0;
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEF) != OK)
        MRMC_log_unexpected("DM_IntGetByName(id, OPERATION_MODE, 0, (int*)&op_mode, DO_DEF)", __LINE__);
    if (h.num_of_profiles < 1 || h.num_of_profiles > MRMC_MAX_PROFILES) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: num of acm profiles is out of bound\n");
        log_err("MRMC: num of acm profiles is out of bound\n");
        DM_AlarmSetByName(id, "modem-script-file-corrupt-alarm", 0, ALARM_RAISE, h.script_name);
        return ERROR;
    }
    if (sMRMC_xpic_filter(id, h.script_type) != OK) {
        log_err("MRMC: sMRMC_xpic_filter, mrmc_val=%d type=0x%x\n", int((value + 2) / 3), unsigned(h.script_type));
        return ERROR;
    }
    uint32_t hw_mbps = 0;
    if (DM_IntGet("platform/inventory/hw-supported-bit-bate", &hw_mbps, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,HW_SUPPORTED_BIT_RATE)"
                                   ",&hw_max_supported_bitrate,DO_DEF)",
                                   __LINE__);
    uint64_t hw_max = uint64_t(hw_mbps) * 1000;

    int last = h.num_of_profiles - 1;
    uint32_t low = h.profiles[0].bitrate, high = h.profiles[last].bitrate;
    uint32_t rx_low = h.profiles[0].rx_bitrate, rx_high = h.profiles[last].rx_bitrate;
    if (MRMC_is_persisted_script_in_init(id, value) == 1) {
        if (mode == 2) {
            uint32_t max_p = 0, min_p = 0;
            if (read_profile(id, "max-adaptive-acm-rx-profile",
                             "DM_IntGetByName(id,MAX_ADAPTIVE_ACM_RX_PROFILE,0, "
                             "&max_conf_acm_rx_profile,DO_DEF)",
                             &max_p))
                high = h.profiles[max_p].bitrate, rx_low = rx_high = h.profiles[max_p].rx_bitrate;
            if (read_profile(id, "min-adaptive-acm-rx-profile",
                             "DM_IntGetByName(id,MIN_ADAPTIVE_ACM_RX_PROFILE,0, "
                             "&min_conf_acm_rx_profile,DO_DEF)",
                             &min_p))
                low = h.profiles[min_p].bitrate;
        } else {
            uint32_t p = 0;
            if (read_profile(id, "current-tx-profile", "DM_IntGetByName(id,CURRENT_TX_PROFILE, 0, &tx_profile, DO_DEF)",
                             &p)) {
                low = high = h.profiles[p].bitrate;
                rx_low = rx_high = h.profiles[p].rx_bitrate;
            }
        }
    }
    int32_t rec[4];
    MRMC_mrmc_record(rec);
    uint32_t min_capacity = uint32_t(rec[1]);
    bool q_family = INVENTORY_IsBoardSubType1() == 1;
    if (low > hw_max || (asym && rx_low > hw_max))
        return filtered(id, value, h, MRMC_REASON_HW_CAPACITY);
    if (min_capacity > high || (asym && min_capacity > rx_high))
        return filtered(id, value, h, MRMC_REASON_SYSTEM_CAPACITY);
    if (q_family && (low > MRMC_Q_FAMILY_MAX_KBPS || (asym && rx_low > MRMC_Q_FAMILY_MAX_KBPS))) {
        DM_LogMsg(id, MRMC_DBG_Q_FAMILY, " MRMC (Q-Family): %s was filtered out!\n", h.script_name);
        return filtered(id, value, h, MRMC_REASON_Q_FAMILY);
    }
    return OK;
}

int MRMC_is_persisted_script_in_init(ENTITY_ID id, uint32_t value)
{
    uint32_t persisted = 0, stored = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &persisted, DO_DEFAULT) != OK)
        return ERROR;
    if (DM_IntGetByName(id, "mrmc-script", 0, &stored, DO_FILE) == OK)
        persisted = stored;
    return value == persisted && GLOBAL_IsEntityInInit(id) == 1 ? 1 : 0;
}

int MRMC_report_filter_reason(ENTITY_ID id, uint32_t value, const char *script_name, int reason)
{
    uint32_t persisted = 0, stored = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &persisted, DO_DEFAULT) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT,0,&persist_mrmc_val,DO_DEFAULT)", __LINE__);
    if (DM_IntGetByName(id, "mrmc-script", 0, &stored, DO_FILE) == OK)
        persisted = stored;
    DM_LogMsg(id, MRMC_DBG_FILTER, "tested_user_selection_val=%d, persist_mrmc_val=%d\n", int(value), int(persisted));
    if (reason < 0 || reason > MRMC_REASON_Q_FAMILY || value != persisted || GLOBAL_IsEntityInInit(id) != 1)
        return OK;
    DM_AlarmSetByName(id, REASONS[reason].alarm, 0, ALARM_RAISE, script_name);
    log_err("MRMC: modem script was filtered because %s\n", REASONS[reason].word);
    DM_LogMsg(id, MRMC_DBG_REASON, "MRMC: modem script was filtered because %s\n", REASONS[reason].word);
    return OK;
}

// XPIC scripts need a board that runs XPIC and a configuration that allows it (no
// "1+1-hsb" protection).
int sMRMC_xpic_filter(ENTITY_ID, uint8_t type)
{
    if (MRMC_IsXpicScript(type) == 0)
        return OK;
    const INSTANCE_INF instance_inf = {1, 0};
    uint32_t xpic_support = 0, not_valid = 0;
    if (XPIC_IsIduXpicSupport(XPIC_GetLocalInt, instance_inf, &xpic_support) != OK)
        return MRMC_log_unexpected("XPIC_IsIduXpicSupport(XPIC_GetLocalInt, instance_inf, &xpic_support)", __LINE__);
    if (xpic_support == 0)
        return ERROR;
    if (XPIC_IsValidUserConfiguration(XPIC_GetLocalInt, instance_inf, &not_valid) != OK)
        return MRMC_log_unexpected("XPIC_IsValidUserConfiguration(XPIC_GetLocalInt, instance_inf, &not_valid)",
                                   __LINE__);
    return not_valid != 0 ? ERROR : OK;
}
