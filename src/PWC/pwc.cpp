// The pwc entity: its type with the card-wide parameters, alarms, LED and commands, the
// instances on the card's engine, Init, the link to the card and its addressing, the
// card-wide configuration record and its sets, and the notifications it takes.
#include "PWC/pwc_internal.h"
#include "PWC/ds0_bundles.h"
#include "PWC/eth_port_pwc.h"
#include "PWC/pws_queries.h"
#include "PWC/soam.h"
#include "PWC/tunnel_groups.h"
#include "PWC/tunnels_queries.h"
#include "PWC/pw_profiles.h"
#include "PWC/tdm_ports.h"

#include "Daughter_Board/Daughter_Board.h"
#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "comm/comm.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_mdio.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cstring>
#include <iterator>

namespace {

// Name of the entity type: the rows are created under it, the instance and its engine carry it,
// and the log lines begin with it.
const char *const PWC = "pwc";
const char *const FILE_NAME = "pwc";

// The unit maker's organisationally unique identifier, at the head of the card's internal
// MAC address.
constexpr uint8_t MAKER_OUI[3] = {0x02, 0x50, 0x57};

// Kept in host byte order; sPWC_config_comm_interface converts to network order when it sets up
// the link. Slot ids run 1 to 6, so the last byte comes out as 0x0B to 0x10 here and as 0x01 to
// 0x06 for OWN_IP_BASE, and the two ranges never meet.
constexpr uint32_t INTERNAL_IP_BASE = 0xC000020A;  // + slot id: the card's board address
constexpr uint32_t OWN_IP_BASE = 0xC0000200;       // + slot id: the unit's own internal address
constexpr uint32_t E1T1_SUB_TYPE = 31;
constexpr uint32_t PW_SUB_TYPE_E1T1_PORT_NUM = 16;
constexpr int PW_PHY_ADDRESS = 1;  // the card's PHY on the MDIO bus
constexpr int READY_WAIT_TICKS = 300;

// Tags given to the subscriptions below and switched on in PWC_notifications. A new subscription
// needs its own value here and a case there, otherwise its NOTIFY_SET ends in the "invalid cookie"
// branch.
enum Cookie : uint32_t {
    COOKIE_DEBUG_ADDRESS = 0,
    COOKIE_SIMULATION_MODE = 1,
    COOKIE_PROTECTION_ADMIN = 2,
    COOKIE_PROTECTION_MODE = 3,
};

// Logs the failed call with its line. Callers either return the result as their own failure or
// drop it, which marks a step whose failure is logged but does not stop the work.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// ---------------------------------------------------------------------------------------
// The card configuration record: one row a word, in the record's order.

typedef int (*EncodeFunc)(uint32_t value, uint32_t *word);

// The encoders turn a stored parameter value into the word the card expects. An encoder that
// returns ERROR stops the whole record, so nothing is sent to the card.
int as_is(uint32_t v, uint32_t *w)
{
    *w = v;
    return OK;
}
// The stored enable and disable values are not sent as they are: the card gets 1 for
// PWC_PARAM_ENABLE and 0 for anything else.
int enabled(uint32_t v, uint32_t *w)
{
    *w = v == PWC_PARAM_ENABLE ? 1 : 0;
    return OK;
}
// The card counts the modes from 1: stored 0 (adaptive) goes out as 1 and stored 1 (differential)
// as 2.
int recovery_mode(uint32_t v, uint32_t *w)
{
    if (v > 1) {
        log_err("Unknown clock recovery mode: %d\n", int(v));
        return ERROR;
    }
    *w = v + 1;
    return OK;
}
// The card numbers the sources in another order than the parameter does, so the value is looked up
// and not copied. Stored 2 (sys-ref-clk) goes out as 3, 3 (front-panel) as 4 and 4 (clock-1588) as
// 2. A name added to diff_source_names needs a code here too, or its value is refused.
int differential_source(uint32_t v, uint32_t *w)
{
    static const uint32_t card_codes[] = {0, 1, 3, 4, 2};  // none serdes sys-ref-clk front-panel clock-1588
    if (v >= std::size(card_codes)) {
        log_err("Unknown differential clock source: %d\n", int(v));
        return ERROR;
    }
    *w = card_codes[v];
    return OK;
}
// The word is the position in diff_freq_names: 0 none, 1 for 25 MHz, 2 for 125 MHz. The check
// keeps any other number from reaching the card.
int differential_freq(uint32_t v, uint32_t *w)
{
    if (v > 2) {
        log_err("Unknown differential-clock-freq enum value: %d\n", int(v));
        return ERROR;
    }
    *w = v;
    return OK;
}
// The word depends on two settings: it is 1 only when the parameter is enabled and the protection
// admin is 1+1 at the moment the record is built. With protection off, an enabled parameter still
// goes out as 0. If the protection admin cannot be read, the whole record fails.
int quick_switching(uint32_t v, uint32_t *w)
{
    uint32_t admin = PWC_PROTECTION_ADMIN_DISABLE;
    if (sPWC_get_protection(&admin, nullptr) != OK)
        return ERROR;
    *w = admin == PWC_PROTECTION_ADMIN_1P1 && v == PWC_PARAM_ENABLE ? 1 : 0;
    return OK;
}
// The card gets the position in svlan_names, not the Ethernet type itself: 0 stands for 0x88a8 and
// 3 for 0x8100.
int svlan_type(uint32_t v, uint32_t *w)
{
    if (v > 3) {
        log_err("Unknown svlan-ethertype enum value: %d\n", int(v));
        return ERROR;
    }
    *w = v;
    return OK;
}

// One word of the record: which parameter it is read from and how its value is encoded. A row
// without a parameter has no encoder either, so sPWC_get_all_entity_params must test param before
// it calls encode.
struct RecordWord {
    const char *param;  // none: the card's capacity
    EncodeFunc encode;
};
// The position in this table is the position on the wire: row n fills bytes 4n to 4n+3. Rows must
// therefore not be moved or dropped, and RecordRow has to follow any change. The array takes its
// length from the message size; if that size grew without new rows, the added entries would be
// null and be sent as further capacity words.
const RecordWord record_words[PWC_SET_CARD_CONFIG_SIZE / 4] = {
    {"front-panel-clock-admin", enabled},
    {"export-clk-sys-ref", as_is},
    {"export-clk-sys-ref-cr-port", as_is},
    {"export-clk-front-panel", as_is},
    {"export-clk-front-panel-cr-port", as_is},
    {"front-panel-clock-signal-input", as_is},
    {"front-panel-clock-signal-output", as_is},
    {"ip-addr-udpip-traffic", as_is},
    {"ip-subnet-udpip-traffic", as_is},
    {"clock-recovery", recovery_mode},
    {"differential-clock-source", differential_source},
    {"differential-clock-freq", differential_freq},
    {"quick-protection-switching", quick_switching},
    {"svlan-ethertype", svlan_type},
    {"import-clk-front-panel", enabled},
    {nullptr, nullptr},
};
// Indexes into record_words, in the same order. card_param_set uses them both to find the
// parameter's name and to tell which word takes the new value, so an entry out of step would send
// the value in another parameter's word. The capacity word, row 15, is never set and has no entry.
enum RecordRow {
    ROW_FRONT_PANEL_CLOCK_ADMIN,
    ROW_EXPORT_CLK_SYS_REF,
    ROW_EXPORT_CLK_SYS_REF_CR_PORT,
    ROW_EXPORT_CLK_FRONT_PANEL,
    ROW_EXPORT_CLK_FRONT_PANEL_CR_PORT,
    ROW_FP_SIGNAL_INPUT,
    ROW_FP_SIGNAL_OUTPUT,
    ROW_IP_ADDR,
    ROW_IP_SUBNET,
    ROW_CLOCK_RECOVERY,
    ROW_DIFFERENTIAL_SOURCE,
    ROW_DIFFERENTIAL_FREQ,
    ROW_QUICK_SWITCHING,
    ROW_SVLAN_ETHERTYPE,
    ROW_IMPORT_CLK_FRONT_PANEL,
};

// The set of every card-wide parameter: accepted silently while the values are restored at
// start, refused outside the ready state, stored only in recovery mode, else sent to the card
// in the whole record with the new value in its word.
int card_param_set(ENTITY_ID id, int row, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (PWC_COMMON_get_operational_state() != PWC_OPER_STATE_READY) {
        DM_ErrnoSet(PWC_ERR_NOT_READY);
        return ERROR;
    }
    // In recovery mode the set succeeds without any contact with the card, so the value can be
    // stored while the card keeps what it was last sent.
    uint32_t recovery = PWC_PARAM_DISABLE;
    if (PWC_COMMON_get_recovery_mode(&recovery) != OK)
        return ERROR;
    if (recovery == PWC_PARAM_ENABLE)
        return OK;
    // sPWC_clock_set_before may refuse the set or clear send. With send cleared the set is
    // accepted here and now: no record goes out and sPWC_clock_set_after is not called.
    const char *param = record_words[row].param;
    bool send = true;
    if (sPWC_clock_set_before(id, param, value, &send) != OK)
        return ERROR;
    if (!send)
        return OK;
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    DM_CHECK(user_data == NULL, ERROR);
    PWC_COMMON_USER_DATA *common = &user_data->root.common;
    // sPWC_send_config_to_card takes the same lock, so for this entity a single set and a full
    // upload cannot build and exchange their records at the same time.
    if (PWC_COMMON_entity_mutex_lock(common, __func__, __LINE__) != OK)
        return ERROR;
    uint8_t record[PWC_SET_CARD_CONFIG_SIZE];
    uint32_t status = 0;
    // The parameter table may still hold the old value while its set hook runs, so the new value
    // is passed in with its row and takes the place of the stored one in that word.
    int rc = sPWC_get_all_entity_params(id, record, row, value);
    if (rc == OK)
        rc = PWC_COMMON_send_packet_and_wait(id, record, sizeof record, PWC_MSG_TYPE_SET_CARD_CONFIG, nullptr, 0,
                                             &status, PWC_REQUEST_POOL_SET);
    // Released before rc is looked at, so that the failure paths below leave the lock free as
    // well.
    PWC_COMMON_entity_mutex_unlock(common, __func__, __LINE__);
    if (rc != OK)
        return ERROR;
    // Two different failures: rc tells that the record could not be built or exchanged, status
    // that the card answered and refused. Only the refusal is passed on to be analysed and
    // reported.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, int(DM_GetEntityInstance(id)), status, PWC_MSG_TYPE_SET_CARD_CONFIG);
        return ERROR;
    }
    // Reached only after the card has accepted the record, so the follow-up work of a clock
    // parameter is never done for a refused value.
    return sPWC_clock_set_after(id, param, value);
}

// A set hook is told the entity, an index and the value, but not which record row it serves.
// Instantiating one function for each row puts the row into the hook itself:
// card_set<ROW_SVLAN_ETHERTYPE> is the hook that sends word 13.
template <int ROW> int card_set(ENTITY_ID id, int, uint32_t value) { return card_param_set(id, ROW, value); }

// ---------------------------------------------------------------------------------------
// Get hooks of the card's own facts

int internal_ip_get(ENTITY_ID, int, uint32_t *value)
{
    *value = INTERNAL_IP_BASE + sPWC_slot_id();
    return OK;
}

// The last byte is 16 plus the slot id, so slot 1 gives 0x11 and slot 6 gives 0x16, and cards in
// different slots have different addresses. A destination shorter than 6 bytes receives only the
// leading ones.
int internal_mac_get(ENTITY_ID, int, int len, void *dst)
{
    uint8_t mac[6] = {MAKER_OUI[0], MAKER_OUI[1], MAKER_OUI[2], 0x00, 0x00, uint8_t(16 + sPWC_slot_id())};
    std::memcpy(dst, mac, size_t(len < 6 ? len : 6));
    return OK;
}

// The value is the position in tdm_type_names: 0 for e1, and 1 for t1 whenever E1 mode is not
// reported.
int tdm_interface_type_get(ENTITY_ID, int, uint32_t *value)
{
    *value = PWC_COMMON_is_e1_mode() == 1 ? 0 : 1;
    return OK;
}

// "quick-protection-switching" is never in use on the low-cost card.
int quick_switching_get(ENTITY_ID id, int index, uint32_t *value)
{
    // Reads with DO_MEM and without DO_HOOK, because this function is itself the get hook of that
    // parameter. On a card that is not the full one the stored value is left alone and disable is
    // reported in its place.
    if (PWC_is_full_card() == 1)
        return DM_IntGetByName(id, "quick-protection-switching", index, value, DO_MEM) == OK ? OK : ERROR;
    *value = PWC_PARAM_DISABLE;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The type's rows

const char *const enable_names[] = {"enable", "disable"};
// In these clock tables the position of a name is the number that is stored and sent on to the
// card, so a name put in the middle would change the meaning of configurations already saved.
const char *const export_sys_ref_names[] = {"none", "front-panel", "clock-recovery", "clock-1588"};
const char *const export_fp_names[] = {"none", "sys-ref-clk", "clock-recovery", "clock-1588"};
const char *const signal_names[] = {"sync", "e1t1"};
const char *const recovery_names[] = {"adaptive", "differential"};
// The positions are the input of differential_source, and set-clock-recovery arrives at the same
// numbers as its own word index plus 1. All three places have to change together.
const char *const diff_source_names[] = {"none", "serdes", "sys-ref-clk", "front-panel", "clock-1588"};
const char *const diff_freq_names[] = {"none", "25", "125"};
const char *const tdm_type_names[] = {"e1", "t1"};
const char *const protection_names[] = {"unknown", "active", "standby"};
const char *const state_names[] = {"init", "keep-alive", "conf-uploading", "conf-validation", "ready"};
const char *const event_names[] = {"keep-alive-conf-request", "keep-alive-ok", "conf-uploading-failure",
                                   "conf-uploading-ok", "conf-validation-failure", "conf-validation-ok",
                                   "card-reset", "host-reset", "conf-validation-cmd", "internal-error"};
const char *const svlan_names[] = {"0x88a8", "0x9100", "0x9200", "0x8100"};

// Fills two neighbouring descriptor fields, the number of names and the table, so the count cannot
// drift from the array. It works on arrays only, not on pointers.
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC fp_admin_desc = {card_set<ROW_FRONT_PANEL_CLOCK_ADMIN>, PWC_COMMON_clock_param_get,
                                   PWC_FRONT_PANEL_CLOCK_ADMIN_test, 3, 2, 0, 0,
                                   NAMES(enable_names), 0, nullptr};
const DM_INT_DESC export_sys_ref_desc = {card_set<ROW_EXPORT_CLK_SYS_REF>, nullptr, PWC_EXPORT_CLK_SYS_REF_test, 0, 0, 0, 0,
                                         NAMES(export_sys_ref_names), 0, nullptr};
const DM_INT_DESC export_sys_ref_port_desc = {card_set<ROW_EXPORT_CLK_SYS_REF_CR_PORT>, PWC_COMMON_clock_param_get,
                                              PWC_EXPORT_CLK_SYS_REF_CR_PORT_test, 0, 0, 16, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC export_fp_desc = {card_set<ROW_EXPORT_CLK_FRONT_PANEL>, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0,
                                    0, NAMES(export_fp_names), 0, nullptr};
const DM_INT_DESC export_fp_port_desc = {card_set<ROW_EXPORT_CLK_FRONT_PANEL_CR_PORT>, PWC_COMMON_clock_param_get,
                                         PWC_EXPORT_CLK_FRONT_PANEL_CR_PORT_test, 0, 0, 16, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC fp_input_desc = {card_set<ROW_FP_SIGNAL_INPUT>, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0,
                                   NAMES(signal_names), 0, nullptr};
const DM_INT_DESC fp_output_desc = {card_set<ROW_FP_SIGNAL_OUTPUT>, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0,
                                    NAMES(signal_names), 0, nullptr};
const DM_INT_DESC ip_addr_desc = {card_set<ROW_IP_ADDR>, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC ip_subnet_desc = {card_set<ROW_IP_SUBNET>, nullptr, nullptr, 0xFFFFFF00u, 0, 0xFFFFFFFFu, 0, 0, nullptr,
                                    0, nullptr};
// The three clock recovery descriptors have no set hook, so storing them sends nothing to the card
// by itself. set-clock-recovery writes them together and then restarts the card. Their values
// still travel in words 9 to 11 of each record.
const DM_INT_DESC clock_recovery_desc = {nullptr, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0, NAMES(recovery_names),
                                         0, nullptr};
const DM_INT_DESC diff_source_desc = {nullptr, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0, NAMES(diff_source_names),
                                      0, nullptr};
const DM_INT_DESC diff_freq_desc = {nullptr, PWC_COMMON_clock_param_get, nullptr, 0, 0, 0, 0, NAMES(diff_freq_names), 0,
                                    nullptr};
// The limits match the slot ids that sPWC_slot_id can return, 1 to 6. A wider slot range there
// needs a wider range here.
const DM_INT_DESC internal_ip_desc = {nullptr, internal_ip_get, nullptr, INTERNAL_IP_BASE + 1, INTERNAL_IP_BASE + 1,
                                      INTERNAL_IP_BASE + 6, 0, 0, nullptr, 0, nullptr};
const uint8_t no_mac[6] = {};
const DM_BUFFER_DESC internal_mac_desc = {6, nullptr, internal_mac_get, nullptr, no_mac, 0, nullptr};
const DM_BUFFER_DESC sw_version_desc = {20, nullptr, PWC_STATUS_sw_version_get, nullptr, "", 0, nullptr};
const DM_INT_DESC fpga_version_desc = {nullptr, PWC_STATUS_int_get, nullptr, 0, 0, 65535, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC tdm_type_desc = {nullptr, tdm_interface_type_get, nullptr, 0, 0, 0, 0, NAMES(tdm_type_names), 0,
                                   nullptr};
const DM_INT_DESC protection_desc = {nullptr, PWC_STATUS_int_get, nullptr, 0, 0, 0, 0, NAMES(protection_names), 0,
                                     nullptr};
const DM_INT_DESC up_time_desc = {nullptr, PWC_STATUS_int_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// The communication state and the last event have no hooks, and their rows carry neither the
// persistence nor the hook flag: they are plain values in memory that the code writes.
const DM_INT_DESC state_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(state_names), 0, nullptr};
const DM_INT_DESC event_desc = {nullptr, nullptr, nullptr, PWC_EVENT_HOST_RESET, 1, 0, 0, NAMES(event_names), 0, nullptr};
const DM_INT_DESC simulation_desc = {nullptr, nullptr, nullptr, PWC_PARAM_DISABLE, 2, 0, 0, NAMES(enable_names), 0,
                                     nullptr};
const DM_INT_DESC debug_address_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC thresh_desc = {nullptr, nullptr, nullptr, 5, 1, 500, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC internal_sw_desc = {nullptr, PWC_STATUS_int_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC quick_switching_desc = {card_set<ROW_QUICK_SWITCHING>, quick_switching_get, nullptr, PWC_PARAM_ENABLE,
                                          2, 0, 0, NAMES(enable_names), 0, nullptr};
const DM_INT_DESC recovery_desc = {nullptr, nullptr, PWC_RECOVERY_MODE_test, PWC_PARAM_DISABLE, 2, 0, 0,
                                   NAMES(enable_names), 0, nullptr};
const DM_INT_DESC svlan_desc = {card_set<ROW_SVLAN_ETHERTYPE>, nullptr, nullptr, 0, 0, 0, 0, NAMES(svlan_names), 0,
                                nullptr};
const DM_INT_DESC import_fp_desc = {card_set<ROW_IMPORT_CLK_FRONT_PANEL>, PWC_COMMON_clock_param_get, nullptr, 3, 2, 0,
                                    0, NAMES(enable_names), 0, nullptr};
#undef NAMES

// Short forms for the flags column of param_rows. In that table a row carries H exactly when its
// descriptor names a get hook; keep the two in step when a hook is added or taken away.
constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;

// Each row with the creator's name its failure line gives.
struct ParamRow {
    MK_PARAM row;
    const char *creator;
};
// PWC_create_entity creates these rows one by one in this order and stops at the first that fails.
const ParamRow param_rows[] = {
    {MK_Int("front-panel-clock-admin", "Indicates whether the front panel port is enabled.", P | H, ADMIN_LVL,
            &fp_admin_desc),
     "FRONT_PANEL_CLOCK_ADMIN"},
    {MK_Int("export-clk-sys-ref", "Configure which clock the PWC card exports to the system reference clock.", P,
            ADMIN_LVL, &export_sys_ref_desc),
     "EXPORT_CLK_SYS_REF"},
    {MK_Int("export-clk-sys-ref-cr-port",
            "TDM port serving as clock recovery reference if export-clk-sys-ref is set to clock-recovery, 0 - otherwise",
            P | H, ADMIN_LVL, &export_sys_ref_port_desc),
     "EXPORT_CLK_SYS_REF_CR_PORT"},
    {MK_Int("export-clk-front-panel", "Configure which clock the PWC card exports to the front panel clock.", P | H,
            ADMIN_LVL, &export_fp_desc),
     "EXPORT_CLK_FRONT_PANEL"},
    {MK_Int("export-clk-front-panel-cr-port",
            "TDM port serving as clock recovery reference if export-clk-front-panel is set to clock-recovery, 0 - "
            "otherwise",
            P | H, ADMIN_LVL, &export_fp_port_desc),
     "EXPORT_CLK_FRONT_PANEL_CR_PORT"},
    {MK_Int("front-panel-clock-signal-input", "Configure the type of input clock signal of the front panel port.", P | H,
            ADMIN_LVL, &fp_input_desc),
     "FRONT_PANEL_CLOCK_SIGNAL_INPUT"},
    {MK_Int("front-panel-clock-signal-output", "Configure the type of output clock signal of the front panel port.",
            P | H, ADMIN_LVL, &fp_output_desc),
     "FRONT_PANEL_CLOCK_SIGNAL_OUTPUT"},
    {MK_Viewer(MK_Int("ip-addr-udpip-traffic", "IP Address for outbound UDP/IP or MPLS traffic", P, OPERATOR_LVL,
                      &ip_addr_desc),
               DM_ip_viewer),
     "IP_ADDR_UDPIP_TRAFFIC"},
    {MK_Viewer(MK_Int("ip-subnet-udpip-traffic", "IP Subnet for outbound UDP/IP or MPLS traffic", P, OPERATOR_LVL,
                      &ip_subnet_desc),
               DM_ip_viewer),
     "IP_SUBNET_UDPIP_TRAFFIC"},
    {MK_Int("clock-recovery", "Clock Recovery mode", P | H, INTERNAL_LVL, &clock_recovery_desc), "CLOCK_RECOVERY"},
    {MK_Int("differential-clock-source", "Differential Clock Source", P | H, INTERNAL_LVL, &diff_source_desc),
     "DIFFERENTIAL_CLOCK_SOURCE"},
    {MK_Int("differential-clock-freq", "Frequency for Differential Clock Source, MHz", P | H, INTERNAL_LVL,
            &diff_freq_desc),
     "DIFFERENTIAL_CLOCK_FREQ"},
    {MK_Viewer(MK_Int("internal-ip", "Internal IP Address of this PWC card", H, INTERNAL_LVL, &internal_ip_desc),
               DM_ip_viewer),
     "INTERNAL_IP"},
    {MK_Viewer(MK_Buffer("internal-mac-addr", "Internal MAC Address of this PWC card", H, INTERNAL_LVL,
                         &internal_mac_desc),
               PWC_COMMON_mac_addr_viewer),
     "INTERNAL_MAC_ADDR"},
    {MK_Text("pw-sw-version", "Software version of the application running on this PWC card.", H, RO_LVL,
             &sw_version_desc),
     "PW_SW_VERSION"},
    {MK_Int("pw-fpga-version", "PWC card FPGA version.", H, INTERNAL_LVL, &fpga_version_desc), "PW_FPGA_VERSION"},
    {MK_Int("tdm-interface-type", "TDM interface type (E1/T1) of this PWC card", H, RO_LVL, &tdm_type_desc),
     "TDM_INTERFACE_TYPE"},
    {MK_Int("protection", "HSB Protection status as known on this PWC card.", H, RO_LVL, &protection_desc),
     "PROTECTION"},
    {MK_Viewer(MK_Int("card-up-time", "Time elapsed since last reset of this PWC card.", H, RO_LVL, &up_time_desc),
               PWC_CARD_UP_TIME_viewer),
     "CARD_UP_TIME"},
    {MK_Int("host-card-comm-status", "Host-Card communication status", 0, INTERNAL_LVL, &state_desc),
     "HOST_CARD_COMM_STATUS"},
    {MK_Int("host-card-comm-last-event", "Host-Card communication status", 0, INTERNAL_LVL, &event_desc),
     "HOST_CARD_COMM_LAST_EVENT"},
    {MK_Int("simulation-mode", "Card Simulation Mode. If enabled, simulates reply messages from the card",
            P | MATE_SYNC_PARAM, INTERNAL_LVL, &simulation_desc),
     "SIMULATION_MODE"},
    {MK_Viewer(MK_Int("debug-card-address",
                      "Card IP address for debugging purposes. Overrides internal-ip. Not used if 0.0.0.0",
                      P | MATE_SYNC_PARAM, INTERNAL_LVL, &debug_address_desc),
               DM_ip_viewer),
     "DEBUG_CARD_ADDRESS"},
    {MK_Int("missed-keep-alives-thresh",
            "Max number of missed Keep Alive messages before Communication disruption alarm is raised. Range 1..500", P,
            INTERNAL_LVL, &thresh_desc),
     "MISSED_KEEP_ALIVES_THRESH"},
    {MK_Int("internal-sw-version", "Internal Software version of the application running on this PWC card.", H,
            INTERNAL_LVL, &internal_sw_desc),
     "INTERNAL_SW_VERSION"},
    {MK_Int("quick-protection-switching", "Enable or disable quick protection switching on card.", P | H, OPERATOR_LVL,
            &quick_switching_desc),
     "QUICK_PROTECTION_SWITCHING"},
    {MK_Int("recovery-mode", "Enable or disable PWC recovery mode.", 0, OPERATOR_LVL, &recovery_desc), "RECOVERY_MODE"},
    {MK_Int("svlan-ethertype", "Configure the Ethernet type for S-Vlan tagged PWC traffic.", P, ADMIN_LVL, &svlan_desc),
     "SVLAN_TYPE"},
    {MK_Int("import-clk-front-panel", "Indicates whether the input front panel clock is enabled.", P | H, ADMIN_LVL,
            &import_fp_desc),
     "SVLAN_TYPE"},
};

// One descriptor with no fields set serves all the alarm rows, so a change to it touches every
// alarm of this entity.
const DM_ALARM_DESC alarm_desc = {};
const struct {
    MK_ALARM row;
    const char *creator;
} alarm_rows[] = {
    {MK_Alarm("front-panel-clock", &alarm_desc), "FRONT_PANEL_CLOCK"},
    {MK_Alarm("pwc-card-reset", &alarm_desc), "PWC_CARD_RESET"},
    {MK_Alarm("pwc-config-mismatch", &alarm_desc), "PWC_CONFIG_MISMATCH"},
    {MK_Alarm("pwc-host-comm-disrupt", &alarm_desc), "PWC_HOST_COMM_DISRUPT"},
    {MK_Alarm("host-pwc-comm-disrupt", &alarm_desc), "HOST_PWC_COMM_DISRUPT"},
};
const MK_PARAM led_rows[] = {MK_Led("front-panel-clock-led", "External clock input LED", RO_LVL, nullptr)};

constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;
constexpr uint32_t DONT_PERMIT_CMD_ON_STBY = 0x8000;
// Declared early because the command table needs its address, while the body stands further down
// beside its word lists.
int set_clock_recovery_cmd(uint32_t id, int argc, char **argv);
// set-clock-recovery is the one command here that is not permitted on standby and that carries
// MATE_SYNC_PARAM; it changes configuration and restarts the card.
const MK_COMMAND command_rows[] = {
    {"show-card-configuration", "Show the PWC board configuration", OPERATOR_LVL, PERMIT_CMD_ON_STBY,
     PWC_SHOW_CARD_CONFIG_cmd, nullptr},
    {"config-validation", "Validate configuration on the PWC board", INTERNAL_LVL, PERMIT_CMD_ON_STBY,
     PWC_CONFIG_VALIDATION_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PERMIT_CMD_ON_STBY, PWC_DUMP_USER_DATA_cmd,
     nullptr},
    {"pwc-debug", "PWC Debug Menu", INTERNAL_LVL, PERMIT_CMD_ON_STBY, PWC_DEBUG_MENU_cmd, nullptr},
    {"set-clock-recovery",
     "Set clock recovery parameters: set-clock-recovery <adaptive/differential> "
     "[serdes/sys-ref-clk/front-panel/clock-1588] [25/125]",
     OPERATOR_LVL, DONT_PERMIT_CMD_ON_STBY | MATE_SYNC_PARAM, set_clock_recovery_cmd, nullptr},
};

// ---------------------------------------------------------------------------------------
// The card tables: each one's type creator and instance creator, in the order of their
// creation. A table joins with its module.

struct TableModule {
    const char *name;  // for the failure line of its instance
    // Registers the table's type and returns OK or a failure. A null entry is skipped, and a
    // failure stops PWC_create_entity.
    int (*create_entity)();
    // Returns the new instance id or ERROR. Only an id above 0 is bound to the card's engine; an
    // ERROR is logged and the next table goes on. A null entry is skipped.
    int (*create_instance)(ENTITY_ID parent);
};
// Types: tdm-ports, ds0-bundles, tunnels, tunnel-groups, pw-profiles, pws, eth-port-pwc,
// soam. Instances in the same order.
const TableModule table_modules[] = {
    {"tdm-ports", TDM_PORTS_create_entity, TDM_PORTS_create_instance},
    {"ds0-bundles", DS0_BUNDLES_create_entity, DS0_BUNDLES_create_instance},
    {"tunnels", TUNNELS_create_entity, TUNNELS_create_instance},
    {"tunnel-groups", TUNNEL_GROUPS_create_entity, TUNNEL_GROUPS_create_instance},
    {"pw-profiles", PW_PROFILES_create_entity, PW_PROFILES_create_instance},
    {"pws", PWS_create_entity, PWS_create_instance},
    {"eth-port-pwc", ETH_PORT_PWC_create_entity, ETH_PORT_PWC_create_instance},
    {"soam", SOAM_create_entity, SOAM_create_instance},
};

// ---------------------------------------------------------------------------------------
// Init

int sPWC_init_HW()
{
    // The PHY has to be initialised before the link to the switch is checked through it. Either
    // failure ends Init.
    if (HW_API_init_phy(PW_PHY_ADDRESS) != OK)
        return unexpected("HW_API_init_phy(MDIO_PW_PHY_SMI_DEV_ADDRESS_FOR_PORT_CFG)", __LINE__);
    if (HW_API_check_switch_db_link_status(PW_PHY_ADDRESS) != OK)
        return unexpected("HW_API_check_switch_db_link_status(MDIO_PW_PHY_SMI_DEV_ADDRESS_FOR_PORT_CFG)", __LINE__);
    // A failure here is only logged, unlike the two steps above, and the hardware setup still
    // counts as done.
    if (HW_API_DAUGHTER_BOARD_set_slot_num(int(sPWC_slot_id())) != OK)
        unexpected("HW_API_DAUGHTER_BOARD_set_slot_num(slot_id)", __LINE__);
    return OK;
}

int sPWC_init_COMM(ENTITY_ID id)
{
    // The steps build on each other: the link is created, the module is registered on it, the
    // entity is attached, and only then is the address set and the link brought up. Any failure
    // ends Init, as nothing can be exchanged with the card without the link.
    if (COM_CreateEthernetLink(PWC_LINK) != OK)
        return unexpected("COM_CreateEthernetLink(PWC_LINK)", __LINE__);
    if (COM_Register(PWC_MODULE_PWC, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY) != OK)
        return unexpected("COM_Register(PWC_MODULE_PWC, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY)", __LINE__);
    if (COM_CreateEntity(PWC_LINK, id) != OK)
        return unexpected("COM_CreateEntity(PWC_LINK, id)", __LINE__);
    if (sPWC_config_comm_interface(id) != OK)
        return unexpected("sPWC_config_comm_interface(id)", __LINE__);
    DM_LogMsg(id, PWC_DEBUG_COMM, "%s: IDC-PWC UDP communication enabled.\n", PWC);
    return OK;
}

// The low-cost card has no front-panel clock and no differential clock recovery.
int inhibit_low_cost(ENTITY_ID id)
{
    // All the front-panel parameters and also the LED, which is inhibited by name in the same way
    // as a parameter.
    static const char *const front_panel[] = {"front-panel-clock-admin",        "import-clk-front-panel",
                                              "export-clk-front-panel",         "export-clk-front-panel-cr-port",
                                              "front-panel-clock-signal-input", "front-panel-clock-signal-output",
                                              "front-panel-clock-led"};
    static const char *const recovery[] = {"clock-recovery", "differential-clock-source", "differential-clock-freq",
                                           "quick-protection-switching"};
    // The command goes as well as the parameters, since it is the way an operator writes the three
    // clock recovery values.
    if (CMD_CommandInhibit(id, "set-clock-recovery", 1) != OK)
        return unexpected("CMD_CommandInhibit(id, \"set-clock-recovery\")", __LINE__);
    for (const char *name : front_panel)
        if (DM_InhibitParam(id, name) != OK)
            return unexpected("DM_InhibitParam(id, name)", __LINE__);
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Low-cost card. Params %s, %s, %s, %s, %s, %s, %s are inhibited\n", PWC,
              front_panel[0], front_panel[1], front_panel[2], front_panel[3], front_panel[4], front_panel[5],
              front_panel[6]);
    for (const char *name : recovery)
        if (DM_InhibitParam(id, name) != OK)
            return unexpected("DM_InhibitParam(id, name)", __LINE__);
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Low-cost card. Params %s, %s, %s are inhibited\n", PWC, recovery[0], recovery[1],
              recovery[2]);
    return OK;
}

// The first two watch parameters of this entity, the last two watch the mate unit and so name the
// path of the other entity. The third column comes back as the cookie in PWC_notifications.
const MK_SUBSCRIPTION subscriptions[] = {
    {PWC, "debug-card-address", COOKIE_DEBUG_ADDRESS},
    {PWC, "simulation-mode", COOKIE_SIMULATION_MODE},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN, "platform/mate-idu"},
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE, "platform/mate-idu"},
};

// Prepares user data, hardware, link and subscriptions, in that order, and leaves the entity in
// the keep-alive state. Steps that return here make Init fail; those that only log leave the card
// usable with less.
int PWC_init(ENTITY_ID id)
{
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Init started\n", PWC);
    // Without a card Init still succeeds, but leaves before any user data is made or any link is
    // opened. Code that looks up the user data of such an entity must expect none.
    if (PWC_is_card_installed() == 0) {
        DM_LogMsg(id, PWC_DEBUG_INIT, "%s: CARD is not installed, inhibiting entity\n", PWC);
        DM_EntityInhibit(id);
        return OK;
    }
    // The common code allocates the block, but with the size of the whole PWC_USER_DATA, so the
    // fields specific to this entity fit behind the common ones. The cast relies on the returned
    // pointer being the start of that block.
    auto *user_data = reinterpret_cast<PWC_USER_DATA *>(
        PWC_COMMON_init_user_data(id, sizeof(PWC_USER_DATA), PWC_MODULE_PWC, 1));
    if (user_data == nullptr)
        return unexpected("PWC_COMMON_init_user_data(id, sizeof(PWC_USER_DATA), PWC_MODULE_PWC, 1)", __LINE__);
    // Lets the common code upload the card-wide record without knowing this entity's type.
    user_data->root.common.send_config_to_card = sPWC_send_config_to_card;
    user_data->keep_alive_received_once = 0;
    user_data->lb_action_on_comm_ready = PWC_LB_ACTION_NONE;
    user_data->force_keep_alive_sending = 0;
    user_data->ready_wait_ticks = READY_WAIT_TICKS;
    user_data->bridge_signal_pending = 1;
    // Publishes the entity id in the shared tree, where code that holds only common user data can
    // find it.
    user_data->root.common.tree->pwc_id = id;
    if (sPWC_init_HW() != OK)
        return unexpected("sPWC_init_HW()", __LINE__);
    // Sub-type 31 sets the limit to 16 TDM ports. With another sub-type, or when the read or the
    // set fails, the limit is left as it is; each of these cases is logged and Init goes on.
    uint32_t sub_type = 0;
    if (DM_IntGet("platform/daughter-board/board-sub-type", &sub_type, DO_DEF) != OK)
        unexpected("DM_IntGet(platform/daughter-board/board-sub-type)", __LINE__);
    else if (sub_type == E1T1_SUB_TYPE) {
        if (DM_IntSet("/platform/max-pw-tdm-ports", PW_SUB_TYPE_E1T1_PORT_NUM, DO_DEF) != OK)
            unexpected("DM_IntSet(/platform/max-pw-tdm-ports)", __LINE__);
    } else {
        log_err("sub_type = %d not supported\n", int(sub_type));
    }
    if (sPWC_init_COMM(id) != OK)
        return unexpected("sPWC_init_COMM(id)", __LINE__);
    {
        // The extra block ends the guard's scope right after the state change, so the rest of Init
        // does not run with the state lock held. The link is already configured at this point, so
        // the keep-alive state starts with a way to reach the card.
        PWC_STATE_LOCK g;
        if (sPWC_COMMON_set_operational_state(PWC_OPER_STATE_KEEP_ALIVE) != OK)
            unexpected("sPWC_COMMON_set_operational_state(PWC_OPER_STATE_KEEP_ALIVE)", __LINE__);
    }
    // After a warm start the action taken once communication is ready changes from the "none" set
    // above to "clear".
    if (GLOBAL_IsWarmStart() == 1) {
        DM_LogMsg(id, PWC_DEBUG_INIT, "%s: warm reset treatment\n", PWC);
        user_data->lb_action_on_comm_ready = PWC_LB_ACTION_CLEAR;
    }
    if (PWC_is_full_card() == 0 && inhibit_low_cost(id) != OK)
        return ERROR;
    if (sPWC_init_front_panel_led(id) != OK)
        return unexpected("sPWC_init_front_panel_led(id)", __LINE__);
    if (sPWC_disable_interrupts(id) != OK)
        unexpected("sPWC_disable_interrupts(id)", __LINE__);
    // Subscribing comes before the current protection admin is applied. A change between the two
    // steps then arrives as a notification; in the other order it could be missed.
    if (MK_Subscribe(id, subscriptions) != OK)
        return unexpected("sPWC_subscribe_parameters(id)", __LINE__);
    if (sPWC_handle_protection_admin_change(id) != OK)
        return unexpected("sPWC_handle_protection_admin_change(id)", __LINE__);
    // Taken at the very end, so times measured from it leave out the duration of Init itself.
    user_data->init_time_ms = DM_GetTimeMs();
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: Init OK\n", PWC);
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: *** TIME DEBUG *** Start taking time (%d) \n", PWC, int(user_data->init_time_ms));
    return OK;
}

int PWC_terminate(ENTITY_ID id)
{
    PWC_COMMON_free_user_data(id);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notifications

int on_comm(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    // Once PWC_COMMON_begin_receive_handler has succeeded, every way out must pass
    // PWC_COMMON_end_receive_handler exactly once. That is why the cases below set rc and break
    // and do not return.
    uint32_t type = 0;
    if (PWC_COMMON_begin_receive_handler(id, comm, &type) != OK)
        return ERROR;
    PWC_MESSAGE_HEADER header;
    // Only the header is asked for; its isReply flag is needed to sort the alarm reports. The
    // handlers get the notification itself and read the payload on their own.
    int rc = PWC_COMMON_get_message(comm, &header, nullptr);
    if (rc != OK) {
        PWC_COMMON_end_receive_handler(id, comm);
        return ERROR;
    }
    switch (type) {
    case PWC_MSG_TYPE_KEEP_ALIVE:
        // Keep-alives are unsolicited both ways; the built-in card of simulation mode answers
        // the host's with one marked as a reply, which is the card's keep-alive all the same.
        rc = sPWC_keep_alive_handler(id, comm);
        break;
    case PWC_MSG_TYPE_CARD_ALARM_REPORT:
        // The same type is used in both directions: a reply belongs to a request the host has
        // sent, while a report without the reply mark is news from the card and goes to the alarms
        // handler.
        if (header.isReply != 0) {
            rc = PWC_COMMON_response_handler(id, comm);
        } else {
            rc = sPWC_alarms_handler(id, comm);
        }
        break;
    // These are exchanges that the host starts, so the message is handed over as the answer to a
    // waiting request.
    case PWC_MSG_TYPE_CFG_VALIDATION_START:
    case PWC_MSG_TYPE_CFG_VALIDATION_FINISH:
    case PWC_MSG_TYPE_SET_CARD_CONFIG:
    case PWC_MSG_TYPE_VALIDATE_CARD_CONFIG:
    case PWC_MSG_TYPE_GET_CARD_STATUS:
        rc = PWC_COMMON_response_handler(id, comm);
        break;
    default:
        log_err("PWC_Notification: invalid PWC message type (0x%02x) received.", type);
        rc = ERROR;
        break;
    }
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

int PWC_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_SET) {
        switch (cookie) {
        case COOKIE_DEBUG_ADDRESS:
        case COOKIE_SIMULATION_MODE:
            // Before the entity is ready the change is ignored, because Init configures the link
            // from the stored values itself. A failed reconfiguration is logged, and the
            // notification still counts as handled.
            if (GLOBAL_IsEntityReady(id) == 1 && sPWC_config_comm_interface(id) != OK)
                PWC_COMMON_entity_log(id, "\"%s: sPWC_config_comm_interface() failed.\\n\"", __func__);
            return OK;
        case COOKIE_PROTECTION_ADMIN:
            // Handled without a ready check, unlike the other cookies, since it does no more than
            // show or hide the "protection" parameter.
            return sPWC_handle_protection_admin_change(id);
        case COOKIE_PROTECTION_MODE:
            // Only raises a flag in the user data; nothing is sent from here.
            if (GLOBAL_IsEntityReady(id) == 1) {
                if (PWC_USER_DATA *user_data = sPWC_user_data(id))
                    user_data->force_keep_alive_sending = 1;
            }
            return OK;
        default:
            PWC_COMMON_entity_log(id, "\"%s: invalid NOTIFY_SET cookie %d received.\\n\"", __func__, int(cookie));
            return ERROR;
        }
    }
    if (type == NOTIFY_COMM) {
        // Of the communication events only received data is accepted, since data is then read as a
        // COM_NOTIFY_DATA.
        if (cookie != COM_DATA_IND) {
            PWC_COMMON_entity_log(id, "\"Notifications: invalid NOTIFY_COMM cookie %d received.\\n\"", int(cookie));
            return ERROR;
        }
        return on_comm(id, static_cast<COM_NOTIFY_DATA *>(data));
    }
    if (type == NOTIFY_SYNC)
        return OK;  // a waiter's marker that the queue got this far
    PWC_COMMON_entity_log(id, "\"Notifications: invalid notification type %d received.\\n\"", type);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// "set-clock-recovery"

const char *const mode_words[] = {"adaptive", "differential"};
const char *const mode_help[] = {"Adaptive recovery mode", "Differential recovery mode"};
// Leaves out "none", so the stored value is the position plus 1. serdes must stay first: ordinary
// users are given the list from the second word on, which hides exactly that entry.
const char *const source_words[] = {"serdes", "sys-ref-clk", "front-panel", "clock-1588"};
const char *const source_help[] = {"SerDes", "System reference clock", "Front panel clock", "PTP Clock"};
// Also without "none": 25 is stored as 1 and 125 as 2.
const char *const freq_words[] = {"25", "125"};
const char *const freq_help[] = {"25 MHz", "125 MHz"};
// The same numbers serve the card tables under other names in pw_profiles.h: 9826 for the argument
// count, 9828 for an entry that is referred to and 9829 for a bad argument.
constexpr uint32_t ERR_BAD_ARGUMENTS = 9826, ERR_ACTIVE_DIFFERENTIAL_PW = 9828, ERR_BAD_OPTION = 9829;

// Always returns ERROR, so a caller can set the engine error and leave in one statement.
int refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// Whether a pseudowire in service recovers its clock differentially; a failed query counts
// as one.
bool any_active_differential_pw()
{
    // Starts at 1, so the answer leans towards "in use"; a wrong "no" would let the mode change
    // under a running pseudowire.
    uint32_t has = 1;
    if (PWS_has_any_active_differential_pw(&has) != OK)
        return true;
    return has != 0;
}

int set_clock_recovery_cmd(uint32_t id, int argc, char **argv)
{
    // An empty last word is dropped before anything is counted. Otherwise "adaptive" followed by
    // an empty word would have argc 3 and be refused by the exact count check.
    if (argc > 1 && argv[argc - 1][0] == '\0')
        argc--;
    // Sessions below privilege 4 do not see or get serdes. Moving the start of the word list by
    // one and shortening it by one keeps help, matching and error text in agreement.
    bool technician = DM_GetSessionPrivilege() >= 4;
    int first_source = technician ? 0 : 1;
    // The number of words typed so far selects the help: modes at 2, sources at 3, frequencies at
    // 4. After "adaptive", or after clock-1588, which takes no frequency, nothing more can follow
    // and <cr> is shown.
    if (MK_WantsHelp(argc, argv)) {
        switch (argc) {
        case 2: return GLOBAL_command_help(mode_words, mode_help, 2);
        case 3:
            if (std::strcmp(argv[1], "differential") == 0)
                return GLOBAL_command_help(source_words + first_source, source_help + first_source, 4 - first_source);
            break;
        case 4:
            if (std::strcmp(argv[1], "differential") == 0 && std::strcmp(argv[2], "clock-1588") != 0)
                return GLOBAL_command_help(freq_words, freq_help, 2);
            break;
        default: break;
        }
        return CMD_printf("<cr>\n");
    }
    if (argc < 2)
        return refuse(ERR_BAD_ARGUMENTS);
    // "adaptive" leaves all three at 0, so it also resets the source and the frequency to none.
    uint32_t mode = 0, source = 0, freq = 0;
    if (std::strcmp(argv[1], "adaptive") == 0) {
        if (argc != 2)
            return refuse(ERR_BAD_ARGUMENTS);
    } else if (std::strcmp(argv[1], "differential") == 0) {
        mode = 1;
        if (argc < 3)
            return refuse(ERR_BAD_ARGUMENTS);
        // The index returned counts from the start of the list that was passed in, which depends
        // on the session's privilege.
        int s = GLOBAL_get_option(argv[2], source_words + first_source, 4 - first_source);
        if (s < 0) {
            if (technician)
                CMD_printf("Invalid differential clock source: %s. Should be: [%s|%s|%s|%s]\n", argv[2], source_words[0],
                           source_words[1], source_words[2], source_words[3]);
            else
                CMD_printf("Invalid differential clock source: %s. Should be: [%s|%s|%s]\n", argv[2], source_words[1],
                           source_words[2], source_words[3]);
            return refuse(ERR_BAD_OPTION);
        }
        // Brings the index back to the stored numbering. "front-panel" is 2 in the technician's
        // list, giving 2 + 0 + 1 = 3, and 1 in the shorter list, giving 1 + 1 + 1 = 3.
        source = uint32_t(s + first_source + 1);
        if (source == 4) {  // clock-1588 runs at 125 MHz
            // The frequency is fixed for this source, so a typed one is refused and not ignored,
            // even if it is 125.
            if (argc != 3)
                return refuse(ERR_BAD_ARGUMENTS);
            freq = 2;
        } else {
            if (argc != 4)
                return refuse(ERR_BAD_ARGUMENTS);
            int f = GLOBAL_get_option(argv[3], freq_words, 2);
            if (f < 0) {
                CMD_printf("Bad %s: %s. Should be [%s|%s].\n", "differential-clock-freq", argv[3], freq_words[0],
                           freq_words[1]);
                return refuse(ERR_BAD_OPTION);
            }
            // Index 0 ("25") becomes 1 and index 1 ("125") becomes 2, as 0 means none.
            freq = uint32_t(f + 1);
        }
    } else {
        CMD_printf("Invalid command option: %s. Should be: [%s|%s]\n", argv[1], mode_words[0], mode_words[1]);
        return refuse(ERR_BAD_OPTION);
    }
    // Checked only when the result is adaptive, since that is the change that takes differential
    // recovery away from pseudowires using it. It comes after the parsing, so a mistyped command
    // gets its own error first.
    if (mode == 0 && any_active_differential_pw()) {
        CMD_printf("There is at least one active PW that uses differential clock recovery");
        return refuse(ERR_ACTIVE_DIFFERENTIAL_PW);
    }
    // The sets run in order and stop at the first failure, and the card is restarted only when all
    // three have succeeded.
    constexpr uint32_t FULL_SET = DO_HOOK | DO_MEM | DO_FILE | DO_TEST;
    if (DM_IntSetByName(id, "clock-recovery", 0, mode, FULL_SET) != OK ||
        DM_IntSetByName(id, "differential-clock-source", 0, source, FULL_SET) != OK ||
        DM_IntSetByName(id, "differential-clock-freq", 0, freq, FULL_SET) != OK)
        return ERROR;
    // The card takes its new clock recovery with the restart and the upload after it.
    IDC_BOARD_make_cold_reset();
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared inside the entity

PWC_USER_DATA *sPWC_user_data(ENTITY_ID id)
{
    // Gives null when the entity has no user data, so callers test the result before they use it.
    auto *user_data = static_cast<PWC_USER_DATA *>(DM_GetUserData(id));
    DM_CHECK(user_data == NULL, nullptr);
    return user_data;
}

uint32_t sPWC_compute_ticks(PWC_USER_DATA *user_data)
{
    // An atomic read, so the counter can be read while another thread advances it. Relaxed order
    // says nothing about other fields: a new count does not prove that other user data written by
    // that thread is visible yet.
    return __atomic_load_n(&user_data->root.common.compute_ticks, __ATOMIC_RELAXED);
}

uint32_t sPWC_slot_id()
{
    // Callers add the result to an address or MAC base without checking it, so it must stay within
    // 1 to 6. A failed read or a number outside that range, such as 0 or 7, silently becomes 1.
    uint32_t slot = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &slot, DO_DEF) != OK || slot < 1 || slot > 6)
        slot = 1;
    return slot;
}

int sPWC_get_protection(uint32_t *admin, uint32_t *mode)
{
    // The pointers are handed on unchanged. Callers in this entity pass null for the mode when
    // they need the admin only.
    if (MATE_IDU_get_protection(admin, mode) != OK)
        return unexpected("MATE_IDU_get_protection(&admin, &mode)", __LINE__);
    return OK;
}

int sPWC_get_all_entity_params(ENTITY_ID id, uint8_t record[PWC_SET_CARD_CONFIG_SIZE], int replace_row,
                               uint32_t replace_value)
{
    // Builds the record from the stored parameters, 4 bytes a row. A replace_row of -1 matches no
    // row, so every word then comes from the table. The first failure ends the work with a partly
    // filled record, which the caller must not send.
    std::memset(record, 0, PWC_SET_CARD_CONFIG_SIZE);
    for (size_t row = 0; row < std::size(record_words); row++) {
        const RecordWord &w = record_words[row];
        uint32_t value = 0, word = 0;
        if (w.param == nullptr) {
            // The capacity word: 0 for the full card, 1 for any other.
            word = PWC_is_full_card() == 1 ? 0 : 1;
        } else {
            // The replacement takes the same way through the encoder as a stored value, so an
            // out-of-range value is refused before anything is sent.
            if (int(row) == replace_row)
                value = replace_value;
            else if (DM_IntGetByName(id, w.param, 0, &value, DO_DEF) != OK)
                return unexpected("DM_IntGetByName(id, param, 0, &value, DO_DEF)", __LINE__);
            if (w.encode(value, &word) != OK)
                return ERROR;
        }
        // Words go out with the high byte first whatever the host's byte order. svlan-ethertype is
        // row 13, so the value 3 fills bytes 52 to 55 with 0, 0, 0, 3.
        be_put32(record + 4 * row, word);
    }
    return OK;
}

int sPWC_send_config_to_card(ENTITY_ID id, int is_validation)
{
    // Sends the whole record as it is stored, in contrast to card_param_set, which swaps in one
    // new value. It waits for the card's answer, so the calling thread is held until the reply or
    // the failure.
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s started\n", __func__);
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    DM_CHECK(user_data == NULL, ERROR);
    PWC_COMMON_USER_DATA *common = &user_data->root.common;
    // Setting and validating use the same record and the same path; only the message type tells
    // the card which one is meant.
    uint32_t type = is_validation ? PWC_MSG_TYPE_VALIDATE_CARD_CONFIG : PWC_MSG_TYPE_SET_CARD_CONFIG;
    if (PWC_COMMON_entity_mutex_lock(common, __func__, __LINE__) != OK)
        return ERROR;
    uint8_t record[PWC_SET_CARD_CONFIG_SIZE];
    uint32_t status = 0;
    int rc = sPWC_get_all_entity_params(id, record, -1, 0);
    if (rc == OK)
        rc = PWC_COMMON_send_packet_and_wait(id, record, sizeof record, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET);
    PWC_COMMON_entity_mutex_unlock(common, __func__, __LINE__);
    if (rc != OK)
        return ERROR;
    // The card answered but did not accept the record. The type is passed along so that the report
    // fits the request, set or validation.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, int(DM_GetEntityInstance(id)), status, type);
        return ERROR;
    }
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s complete\n", __func__);
    return OK;
}

int sPWC_config_comm_interface(ENTITY_ID id)
{
    // Runs at Init and again whenever the debug address or the simulation mode changes. A failed
    // read of the mode is only logged and leaves the preset "disable", so the link is then set up
    // for a real card.
    uint32_t mode = PWC_PARAM_DISABLE, debug_address = 0;
    if (DM_IntGetByName(id, "simulation-mode", 0, &mode, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, \"simulation-mode\")", __LINE__);
    uint32_t destination = 0;
    // In simulation the unit talks to its own internal address, and the debug address is not even
    // read.
    if (mode != PWC_PARAM_DISABLE) {
        destination = OWN_IP_BASE + sPWC_slot_id();
    } else {
        if (DM_IntGetByName(id, "debug-card-address", 0, &debug_address, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, \"debug-card-address\")", __LINE__);
        // A debug address other than 0 wins over the address derived from the slot. Without one,
        // slot 3 gives a last byte of 0x0A + 3 = 0x0D.
        destination = debug_address != 0 ? debug_address : INTERNAL_IP_BASE + sPWC_slot_id();
    }
    // A board address reaches its simulated board through the unit root's host lines.
    if (COM_Config(PWC_LINK, "ethernet", C_IP_ADDRESS, uintptr_t(htonl(unit_map_address(destination)))) != OK)
        return unexpected("COM_Config(PWC_LINK, \"ethernet\", C_IP_ADDRESS, ip_address)", __LINE__);
    // The address is configured before the link is brought up, and this is repeated at every
    // reconfiguration.
    if (COM_LinkAdmin(PWC_LINK, "audp", ADMIN_UP) != OK)
        return unexpected("COM_LinkAdmin(PWC_LINK, \"audp\", ADMIN_UP)", __LINE__);
    // Prints the address before unit_map_address is applied, so the one in actual use can differ
    // from the line in the log.
    DM_LogMsg(id, PWC_DEBUG_COMM, "%s: Host-Card comm set in %s mode. Card IP=%X\n", "sPWC_config_comm_interface",
              mode == PWC_PARAM_ENABLE ? "simulation" : "ordinary", destination);
    return OK;
}

int sPWC_handle_protection_admin_change(ENTITY_ID id)
{
    // With protection disabled the "protection" status is hidden, and any other admin value shows
    // it again. Init calls this for the starting value and PWC_notifications for each later
    // change.
    uint32_t admin = PWC_PROTECTION_ADMIN_DISABLE;
    if (sPWC_get_protection(&admin, nullptr) != OK)
        return ERROR;
    int rc = admin == PWC_PROTECTION_ADMIN_DISABLE ? DM_InhibitParam(id, "protection") : DM_UninhibitParam(id, "protection");
    if (rc != OK)
        return unexpected(admin == PWC_PROTECTION_ADMIN_DISABLE ? "DM_InhibitParam(id, \"protection\")"
                                                                : "DM_UninhibitParam(id, \"protection\")",
                          __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Public

int PWC_create_entity()
{
    // The common part comes before the type and its rows. The card tables follow last, after the
    // pwc type, under whose instance theirs are created.
    if (PWC_COMMON_init() != OK)
        return ERROR;
    if (MK_CreateType({PWC, "Pseudo Wire Card", PWC_init, PWC_terminate, PWC_compute, PWC_notifications}, {}) != OK)
        return ERROR;
    // Each row goes in through a call of its own, with a span of length 1, so that a failure can
    // be logged with the name of the row that caused it.
    for (const ParamRow &p : param_rows) {
        if (MK_CreateRows(PWC, {{std::span<const MK_PARAM>(&p.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in PWC_create_params() - failed to PWC_create_param_%s \n", p.creator);
            log_err("ERROR in PWC_create_entity() - failed to PWC_create_params \n");
            return ERROR;
        }
    }
    for (const auto &a : alarm_rows) {
        if (MK_CreateRows(PWC, {{{}, std::span<const MK_ALARM>(&a.row, 1), {}}}) != OK) {
            log_err("ERROR in PWC_create_alarms() - failed to PWC_create_alarm_%s \n", a.creator);
            log_err("ERROR in PWC_create_entity() - failed to PWC_create_alarms \n");
            return ERROR;
        }
    }
    if (MK_CreateRows(PWC, {{led_rows, {}, {}}}) != OK) {
        log_err("ERROR in PWC_create_leds() - failed to PWC_create_led_FRONT_PANEL_CLOCK_LED \n");
        log_err("ERROR in PWC_create_entity() - failed to PWC_create_leds \n");
        return ERROR;
    }
    if (MK_CreateRows(PWC, {{{}, {}, command_rows}}) != OK) {
        log_err("ERROR in PWC_create_entity() - failed to PWC_create_CLI_commands \n");
        return ERROR;
    }
    for (const TableModule &t : table_modules) {
        // A table type that cannot be created stops everything, whereas a failed table instance in
        // PWC_create_instance is logged and passed over.
        if (t.create_entity != nullptr && t.create_entity() != OK) {
            DM_CHECK_LINE("\"err != OK\"");
            return ERROR;
        }
    }
    return OK;
}

int PWC_create_instance(ENTITY_ID parent)
{
    // The card has one engine with one queue for computes and one for notifications. The pwc
    // instance and the table instances are bound to it below.
    DM_Queue *compute_queue = DM_CreateQueue();
    DM_Queue *notify_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine(PWC, NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    if (compute_queue == nullptr || notify_queue == nullptr || engine == nullptr)
        return ERROR;
    // Both queues are attached before any instance exists, so an instance is never bound to an
    // engine without its queues.
    if (DM_AssignComputeToEngine(engine, compute_queue) != OK)
        return unexpected("DM_AssignComputeToEngine(engine, compute_queue)", __LINE__);
    if (DM_AssignNotifyToEngine(engine, notify_queue) != OK)
        return unexpected("DM_AssignNotifyToEngine(engine, notify_queue)", __LINE__);
    // Kept as a signed int so that it can be compared with ERROR; it is converted to ENTITY_ID
    // only after that test.
    int id = DM_CreateInstance(PWC, parent, 0);
    if (id == ERROR)
        return ERROR;
    if (DM_EntityEngineBind(engine, ENTITY_ID(id)) != OK)
        unexpected("DM_EntityEngineBind(engine, id)", __LINE__);
    for (const TableModule &t : table_modules) {
        if (t.create_instance == nullptr)
            continue;
        int table = t.create_instance(ENTITY_ID(id));
        // One table failing does not take the others down: the line names the table and the loop
        // goes on, and the function still returns OK.
        if (table == ERROR) {
            log_err("Failed to create %s instance\n", t.name);
            continue;
        }
        // A result of 0 is neither an error nor an instance to bind, so it is passed over without
        // a line.
        if (table > 0 && DM_EntityEngineBind(engine, ENTITY_ID(table)) != OK)
            unexpected("DM_EntityEngineBind(engine, table_id)", __LINE__);
    }
    return OK;
}

// Reduces the answer to exactly 1 or 0, since callers compare with those numbers; any result other
// than 1 counts as not installed.
int PWC_is_card_installed() { return DAUGHTER_BOARD_is_pw_card() == 1 ? 1 : 0; }

// Reads by full path, so a caller elsewhere needs no entity id.
int PWC_get_simulation_mode(uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (DM_IntGet(PWC_PATH "/simulation-mode", value, DO_DEF) != OK)
        return unexpected("DM_IntGet(/interfaces/pwc/simulation-mode)", __LINE__);
    return OK;
}

int PWC_get_traffic_ip_addr_subnet(uint32_t *address, uint32_t *subnet)
{
    // Either pointer may be null when the caller wants only the other value. The address is read
    // first, so it may already be written when reading the subnet fails.
    if (address != nullptr && DM_IntGet(PWC_PATH "/ip-addr-udpip-traffic", address, DO_DEF) != OK)
        return unexpected("DM_IntGet(/interfaces/pwc/ip-addr-udpip-traffic)", __LINE__);
    if (subnet != nullptr && DM_IntGet(PWC_PATH "/ip-subnet-udpip-traffic", subnet, DO_DEF) != OK)
        return unexpected("DM_IntGet(/interfaces/pwc/ip-subnet-udpip-traffic)", __LINE__);
    return OK;
}

int PWC_get_front_panel_clock_admin(uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (DM_IntGet(PWC_PATH "/front-panel-clock-admin", value, DO_DEF) != OK)
        return unexpected("DM_IntGet(/interfaces/pwc/front-panel-clock-admin)", __LINE__);
    return OK;
}

// Tells whether a TDM port is the clock recovery source of either exported clock. With front-panel
// port 3 and sys-ref port 0, port 3 gives 1 and port 5 gives 0. The parameters hold 0 when no port
// is chosen, so the question makes sense only for a port number from 1 up.
int PWC_check_tdm_port_referred(uint32_t port, uint32_t *referred)
{
    DM_CHECK(referred == NULL, ERROR);
    uint32_t front_panel = 0, sys_ref = 0;
    // If either port cannot be read, the answer is set to "referred" along with the error, so a
    // caller that looks only at the value will not treat the port as free.
    if (DM_IntGet(PWC_PATH "/export-clk-front-panel-cr-port", &front_panel, DO_DEF) != OK ||
        DM_IntGet(PWC_PATH "/export-clk-sys-ref-cr-port", &sys_ref, DO_DEF) != OK) {
        *referred = 1;
        return unexpected("DM_IntGet(/interfaces/pwc/export-clk-*-cr-port)", __LINE__);
    }
    *referred = port == front_panel || port == sys_ref ? 1 : 0;
    return OK;
}
