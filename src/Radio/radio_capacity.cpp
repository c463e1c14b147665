// The radio's capacity in VCs: the radio script offers a number of VCs, shared between
// high-priority Ethernet (only while Ethernet may take priority over TDM), a wide wayside
// channel and the TDM trails. Over-committed capacity is not refused after the fact: it
// shows as -1 in "current-available-capacity", raises the radio's capacity alarm and prints
// "ILLEGAL CONFIGURATION" in "show-radio-vc-status". Also the Ethernet FPGA's priority
// settings and the radio channel a clock source may use.
#include "Radio/Radio.h"

#include "Radio/radio_internal.h"
#include "ESS/ESS.h"
#include "Inventory/Inventory.h"
#include "Sync/Sync.h"
#include "engine/vrex.h"
#include "hw/hw_api_ethernet.h"
#include "start/global.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace radio;

namespace {

const char *const SCRIPT_CAPACITY = "/radio/mrmc/max-radio-vc";
const char *const TRAIL_VCS = "/interfaces/pdh/trails/radio-vcs-used-by-trails";
const char *const WAYSIDE_ADMIN = "/interfaces/wayside/admin";
const char *const WAYSIDE_CAPACITY = "/interfaces/wayside/capacity";
const char *const TDM_TYPE = "platform/inventory/type-of-tdm-interfaces";
// The only capacity value that costs a VC; RADIO_getWaysideVCsUsage counts any other as none.
constexpr uint32_t WAYSIDE_WIDE = 1;
constexpr uint32_t TDM_E1 = 1;
constexpr int KBPS_PER_VC_E1 = 2112;
constexpr int KBPS_PER_VC = 1600;
// Ceiling on what MAX_AVAILABLE_TDM_CAP_get reports: 100 free VCs are shown as 84.
constexpr int MAX_TDM_VCS = 84;
// The one scheme under which the Ethernet reservation is not charged; the code treats every other
// value as charging it.
constexpr int SCHEME_HIGH_TDM = 0;

// Indexed by the stored scheme and by the FPGA's mode bits, so the order must follow those values.
// Both users test the index against 3 first.
const char *const scheme_names[] = {"high-tdm-over-ethernet", "high-ethernet-over-tdm", "high-tdm-over-high-ethernet"};

// Leaves *value untouched when the read fails, which show_radio_vc_status_cmd relies on to keep
// its zeros.
int read_int(const char *path, int *value)
{
    uint32_t v = 0;
    if (DM_IntGet(path, &v, DO_DEF) != OK)
        return ERROR;
    *value = int32_t(v);
    return OK;
}

// The same for the radio's own parameters, found through instance(), so callers that are given no
// entity id can use it too.
int read_own(const char *name, int *value)
{
    uint32_t v = 0;
    if (DM_IntGetByName(instance(), name, 0, &v, DO_DEF) != OK)
        return ERROR;
    *value = int32_t(v);
    return OK;
}

bool in_init(ENTITY_ID id) { return GLOBAL_IsEntityInInit(id) == 1; }

// Kbps of one VC: the TDM interfaces' frame decides it.
int kbps_per_vc(int *kbps)
{
    uint32_t type = 0;
    if (DM_IntGet(TDM_TYPE, &type, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH, TYPE_OF_TDM_INTERFACES), ...)",
                              __LINE__);
    *kbps = type == TDM_E1 ? KBPS_PER_VC_E1 : KBPS_PER_VC;
    return OK;
}

// Common tail of the capacity get hooks. A result of -1 is stored as 0xFFFFFFFF, so a reader has
// to cast back to int32_t before comparing. The call text only names the failing request in the
// log.
int available_get(ENTITY_ID id, int ethernet, int wayside, int trails, const char *call, uint32_t *value)
{
    int available = 0;
    if (RADIO_getAvailableVCs(ethernet, wayside, trails, &available) != OK)
        return log_unexpected(call, __LINE__);
    (void)id;
    *value = uint32_t(available);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Usage and availability

int RADIO_getEthernetVCsUsage(int *vcs)
{
    int scheme = 0;
    if (vcs == nullptr || read_own(TRAFFIC_PRIORITY_SCHEME, &scheme) != OK)
        return ERROR;
    // The configured reservation stays stored under this scheme but costs nothing: a reservation
    // of 10 counts as 0 until the scheme changes.
    if (scheme == SCHEME_HIGH_TDM) {
        *vcs = 0;
        return OK;
    }
    return read_own(HIGH_PRIORITY_ETH_BW, vcs);
}

int RADIO_getWaysideVCsUsage(int *vcs)
{
    int admin = 0, capacity = 0;
    if (vcs == nullptr || read_int(WAYSIDE_ADMIN, &admin) != OK || read_int(WAYSIDE_CAPACITY, &capacity) != OK)
        return ERROR;
    *vcs = admin == int(ENABLE) && capacity == int(WAYSIDE_WIDE) ? 1 : 0;
    return OK;
}

int RADIO_getTrailsVCsUsage(int *vcs)
{
    if (vcs == nullptr)
        return ERROR;
    return read_int(TRAIL_VCS, vcs);
}

// With a script of 20 VCs, Ethernet 4, wayside 1 and trails 10, the answer is 5; with trails 16
// the sum is 21 and the answer is -1. Using up exactly everything gives 0, which is legal. Passing
// 0 for a kind leaves it out of the sum, while RADIO_UNKNOWN charges its present use.
int RADIO_getAvailableVCs(int ethernet_vcs, int wayside_vcs, int trails_vcs, int *available)
{
    if (available == nullptr)
        return ERROR;
    // The counts are by-value parameters, so filling them in here does not change anything at the
    // caller.
    if (ethernet_vcs == RADIO_UNKNOWN && RADIO_getEthernetVCsUsage(&ethernet_vcs) != OK)
        return log_unexpected("RADIO_getEthernetVCsUsage(&ethernetVcs)", __LINE__);
    if (wayside_vcs == RADIO_UNKNOWN && RADIO_getWaysideVCsUsage(&wayside_vcs) != OK)
        return log_unexpected("RADIO_getWaysideVCsUsage(&waysideVcs)", __LINE__);
    if (trails_vcs == RADIO_UNKNOWN && RADIO_getTrailsVCsUsage(&trails_vcs) != OK)
        return log_unexpected("RADIO_getTrailsVCsUsage(&trailsVcs)", __LINE__);
    int script = 0;
    if (read_int(SCRIPT_CAPACITY, &script) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MRMC_PATH, MAX_RADIO_VC), &maxScriptVCs, DO_DEF)",
                              __LINE__);
    // Counts of a few hundred VCs at most: the sum cannot overflow.
    int left = script - (ethernet_vcs + wayside_vcs + trails_vcs);
    *available = left < 0 ? RADIO_ILLEGAL_BW_CONF : left;
    DM_LogMsg(instance(), DEBUG_CAPACITY,
              "Radio: maxScriptVCs = %d, ethernetVcs= %d, waysideVcs = %d, trailsVcs = %d available = %d\n", script,
              ethernet_vcs, wayside_vcs, trails_vcs, *available);
    return OK;
}

namespace radio {

// The two entities hold the script capacity and the trail count, without which
// RADIO_getAvailableVCs fails. Only their presence matters, so the ids found are dropped.
bool capacity_sources_present()
{
    ENTITY_ID id = 0;
    return DM_EntityFind("/radio/mrmc", &id) == OK && DM_EntityFind("/interfaces/pdh/trails", &id) == OK;
}

// ---------------------------------------------------------------------------------------
// Get hooks of the capacity parameters

int MAX_AVAILABLE_TDM_CAP_get(ENTITY_ID id, int, uint32_t *value)
{
    // A state that cannot be read (-1) is treated like a disabled radio: the answer is 0 with
    // success, and no capacity is read.
    if (RADIO_is_enabled() != 1) {
        *value = 0;
        return OK;
    }
    uint32_t available = 0;
    // Trails are passed as 0 so that the result is the room for all TDM, existing trails included.
    // With script 50, Ethernet 10, wayside 1 and trails 30 it is 39, not 9.
    if (available_get(id, RADIO_UNKNOWN, RADIO_UNKNOWN, 0,
                      "RADIO_getAvailableVCs(RADIO_UNKNOWN, RADIO_UNKNOWN, 0, &available)", &available) != OK)
        return ERROR;
    // Over-commitment becomes 0 here because the value serves as an upper limit:
    // SYNC_CLOCK_SOURCE_CHANNEL_test compares against it as unsigned, where -1 would admit every
    // channel.
    int vcs = int32_t(available) == RADIO_ILLEGAL_BW_CONF ? 0 : int32_t(available);
    *value = uint32_t(std::min(vcs, MAX_TDM_VCS));
    return OK;
}

// Unlike MAX_AVAILABLE_TDM_CAP_get, this passes -1 through and applies no ceiling, so that
// over-commitment stays visible.
int CURRENT_AVAILABLE_CAP_get(ENTITY_ID id, int, uint32_t *value)
{
    if (RADIO_is_enabled() != 1) {
        *value = 0;
        return OK;
    }
    return available_get(id, RADIO_UNKNOWN, RADIO_UNKNOWN, RADIO_UNKNOWN,
                         "RADIO_getAvailableVCs(RADIO_UNKNOWN, RADIO_UNKNOWN, RADIO_UNKNOWN, &available)", value);
}

// Ethernet is passed as 0, so the result includes what Ethernet already reserves and does not
// depend on the scheme. Script 20, wayside 1 and trails 10 give 9.
int MAX_HIGH_ETH_CAP_get(ENTITY_ID id, int, uint32_t *value)
{
    return available_get(id, 0, RADIO_UNKNOWN, RADIO_UNKNOWN,
                         "RADIO_getAvailableVCs(0, RADIO_UNKNOWN, RADIO_UNKNOWN, &available)", value);
}

// ---------------------------------------------------------------------------------------
// The Ethernet FPGA's priority settings

int HIGH_PRIORITY_ETH_BW_test(ENTITY_ID id, int, uint32_t value)
{
    int scheme = 0;
    // A value is accepted unchecked during init, and under the high-TDM scheme, where it costs
    // nothing; TRAFFIC_PRIORITY_SCHEME_set checks the stored reservation when the scheme is
    // changed later. If the scheme cannot be read, the full check below applies.
    if (in_init(id) || (read_own(TRAFFIC_PRIORITY_SCHEME, &scheme) == OK && scheme == SCHEME_HIGH_TDM)) {
        DM_LogMsg(id, DEBUG_HPE_TEST, "HIGH_PRIORITY_ETH_BW_test value = %d return = OK(sceme = high-tdm) \n",
                  int32_t(value));
        return OK;
    }
    int available = RADIO_ILLEGAL_BW_CONF;
    // The new value replaces the stored reservation in the sum, so the old one is not counted
    // twice. With script 20, wayside 1 and trails 12, a value of 7 passes and 8 is refused.
    int rc = RADIO_getAvailableVCs(int32_t(value), RADIO_UNKNOWN, RADIO_UNKNOWN, &available);
    bool ok = rc == OK && available != RADIO_ILLEGAL_BW_CONF;
    // The capacity error is set only for a real excess; a failed read also returns ERROR, but
    // without this code.
    if (rc == OK && !ok)
        DM_ErrnoSet(ERR_ILLEGAL_CAPACITY);
    DM_LogMsg(id, DEBUG_HPE_TEST, "HIGH_PRIORITY_ETH_BW_test value = %d return = %s\n", int32_t(value),
              ok ? "OK" : "ERROR");
    return ok ? OK : ERROR;
}

// Only programs the FPGA, with the low byte of the value; whether the reservation fits is decided
// in HIGH_PRIORITY_ETH_BW_test.
int HIGH_PRIORITY_ETH_BW_set(ENTITY_ID id, int, uint32_t value)
{
    int rc = HW_API_ETHERNET_set_high_priority_eth_bw(uint8_t(value & 0xFF));
    DM_LogMsg(id, DEBUG_HPE_SET, "HIGH_PRIORITY_ETH_BW_set value = %d return = %s\n", int32_t(value),
              rc == OK ? "OK" : "ERROR");
    return rc == OK ? OK : ERROR;
}

int TRAFFIC_PRIORITY_SCHEME_set(ENTITY_ID id, int, uint32_t value)
{
    // Leaving high-TDM makes the stored reservation count, so it must fit before the hardware is
    // switched. Moving to high-TDM can only free VCs and needs no check.
    if (!in_init(id) && value != uint32_t(SCHEME_HIGH_TDM)) {
        int ethernet = 0, available = RADIO_ILLEGAL_BW_CONF;
        // The parameter is read directly because RADIO_getEthernetVCsUsage would answer 0 while
        // the stored scheme is still high-TDM. With script 20, trails 15 and no wayside, a
        // reservation of 8 is harmless under high-TDM but gives -1 here, and the change is
        // refused.
        if (read_own(HIGH_PRIORITY_ETH_BW, &ethernet) != OK)
            return log_unexpected("DM_IntGetByName(id, HIGH_PRIORITY_ETH_BW, 0, &ethernetVcs, DO_DEF)", __LINE__);
        if (RADIO_getAvailableVCs(ethernet, RADIO_UNKNOWN, RADIO_UNKNOWN, &available) != OK)
            return ERROR;
        if (available == RADIO_ILLEGAL_BW_CONF) {
            DM_ErrnoSet(ERR_ILLEGAL_CAPACITY);
            DM_LogMsg(id, DEBUG_HPE_SET, "TRAFFIC_PRIORITY_SCHEME_set value = %d return = ERROR (illegal configuration)\n",
                      int32_t(value));
            return ERROR;
        }
    }
    if (HW_API_ETHERNET_set_priority_mode(uint8_t(value & 0xFF)) != OK)
        return log_unexpected("HW_API_ETHERNET_set_priority_mode(val)", __LINE__);
    DM_LogMsg(id, DEBUG_HPE_SET, "TRAFFIC_PRIORITY_SCHEME_set value = %d return = OK\n", int32_t(value));
    return OK;
}

// MAC header compression in the Ethernet FPGA. On boards with the radio Ethernet
// sub-system its queue ports are closed around the change, under the lock of every change
// of those ports, so that no frame is cut by it.
int MHC_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t current = 0;
    if (DM_IntGetByName(id, CURRENT_RADIO_ADMIN, 0, &current, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, CURRENT_RADIO_ADMIN, 0, &current_radio_admin, DO_DEF)", __LINE__);
    // With the radio disabled the value is accepted without touching the FPGA.
    if (current == DISABLE)
        return OK;
    // Any answer but 1, a failure included, takes the plain path with no port handling.
    if (INVENTORY_IsBoardSubTypeAbove4() != 1) {
        if (HW_API_ETHERNET_set_reg17_bit0(value == ENABLE ? 1 : 0) != OK)
            return log_unexpected("HW_API_ETHERNET_set_reg17_bit0(val)", __LINE__);
        return OK;
    }
    // It must outlive the unlock below, so keep it declared at function scope and ahead of the
    // lock.
    ESS_AlarmHold hold;  // an ESS alarm is raised once the lock is free
    bool locked = ESS_QueuesAccessMutex(0) == OK;
    // A failure here is only logged, so that the steps that reopen the ports and release the lock
    // are still reached.
    if (ESS_SetQueuesPortAdmin(0) != OK)
        log_unexpected("ESS_SetQueuesPortAdmin(FALSE)", __LINE__);
    // The ports stay closed for a pause on both sides of the register write, 1 ms before and 4 ms
    // after, as scaled by the helper.
    util_scaled_sleep_ms(1);
    // The result is kept rather than returned at once: the ports must be reopened and the lock
    // released first, whatever the outcome.
    int rc = HW_API_ETHERNET_set_reg17_bit0(value == ENABLE ? 1 : 0);
    util_scaled_sleep_ms(4);
    if (ESS_SetQueuesPortAdmin(1) != OK)
        log_unexpected("ESS_SetQueuesPortAdmin(TRUE)", __LINE__);
    // Releases the lock only if it was obtained above.
    if (locked)
        ESS_QueuesAccessMutex(1);
    if (rc != OK)
        return log_unexpected("HW_API_ETHERNET_set_reg17_bit0(val)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The radio channel of a clock source. The synchronisation module validates the choice and
// programs the clock path; a unit without it takes no radio clock source.

int SYNC_CLOCK_SOURCE_CHANNEL_test(ENTITY_ID id, int, uint32_t value)
{
    // 0 means no radio clock source, so clearing it is accepted even with the radio disabled.
    if (value == 0)
        return OK;
    if (RADIO_is_enabled() != 1) {
        DM_ErrnoSet(ERR_SYNC_RADIO_DISABLED);
        CMD_printf("Cannot set Radio ch#%d as Clock Source  - interface is disabled.\n", int32_t(value));
        return ERROR;
    }
    // These checks compare with stored and calculated values, so they wait until the entity is
    // ready; before that only the synchronisation module's verdict applies.
    if (GLOBAL_IsEntityReady(id) == 1) {
        int current = 0, max = 0;
        if (read_own(SYNC_CLOCK_SOURCE_CHANNEL, &current) != OK)
            return log_unexpected("DM_IntGetByName(id, SYNC_CLOCK_SOURCE_CHANNEL, 0, &current, DO_DEF)", __LINE__);
        // A channel has to be cleared before another is chosen: going from 5 to 7 takes a set to 0
        // in between. Setting 5 again is refused too.
        if (current != 0) {
            DM_ErrnoSet(ERR_SYNC_CH_TAKEN);
            CMD_printf("Cannot set Radio clock to SYNC - Another Radio channel (#%d) is already configured!\n", current);
            return ERROR;
        }
        if (read_own(MAX_AVAILABLE_TDM_CAP, &max) != OK)
            return log_unexpected("DM_IntGetByName(id, MAX_AVAILABLE_TDM_CAP, 0, &max, DO_DEF)", __LINE__);
        // Channels run from 1 up to the TDM limit: with a limit of 39, channel 39 passes and 40
        // does not. A limit of 0 refuses them all.
        if (value > uint32_t(max)) {
            DM_ErrnoSet(ERR_SYNC_CH_RANGE);
            log_err("Cannot set Radio ch# %d as Clock Source  - not in range (%d).\n", int32_t(value), max);
            return ERROR;
        }
    }
    // Two answers come back: the return code says whether the validation worked, the verdict
    // whether the choice is allowed. Both must be good.
    int verdict = 1;
    if (SYNC_validate_clock_source_cfg(SYNC_IF_TYPE_RADIO_VC, int(value), 1, &verdict) != OK) {
        log_err("SYNC_CLOCK_SOURCE_CHANNEL_test: SYNC_validate_clock_source_cfg failure");
        return ERROR;
    }
    return verdict == 1 ? OK : ERROR;
}

int SYNC_CLOCK_SOURCE_CHANNEL_set(ENTITY_ID id, int, uint32_t value)
{
    // The stored channel is needed when clearing, since the new value 0 does not tell which
    // channel to disconnect.
    uint32_t current = 0;
    if (DM_IntGetByName(id, SYNC_CLOCK_SOURCE_CHANNEL, 0, &current, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(id, SYNC_CLOCK_SOURCE_CHANNEL, 0, &current, DO_DEF)", __LINE__);
    if (value == 0 && current == 0)
        return OK;
    // The last argument connects (1) or disconnects (0). The two conditions exclude each other, so
    // a single call changes the clock path.
    if (value != 0 && SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_RADIO_VC, int(value), SYNC_CLOCK_SOURCE_TIME_SLOT, 1) != OK)
        return log_unexpected("SYNC_ConfigureLvdsToIf(id, SYNC_IF_RADIO, val, 180, TRUE)", __LINE__);
    if (value == 0 && SYNC_ConfigureLvdsToIf(id, SYNC_IF_TYPE_RADIO_VC, int(current), SYNC_CLOCK_SOURCE_TIME_SLOT, 0) != OK)
        return log_unexpected("SYNC_ConfigureLvdsToIf(id, SYNC_IF_RADIO, current, 180, FALSE)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int show_registers_cmd(uint32_t, int argc, char **argv)
{
    if (argc > 0 && std::string_view(argv[argc - 1]) == "--help")
        return CMD_printf("<cr>\n");
    // These values come from the FPGA, not from the stored parameters, so they can be compared
    // with what show_radio_vc_status_cmd prints.
    uint8_t capacity = 0, mode = 0;
    if (HW_API_ETHERNET_get_reserved_capacity(&capacity) != OK)
        return log_unexpected("HW_API_ETHERNET_get_reserved_capacity(&capacity)", __LINE__);
    if (HW_API_ETHERNET_get_priority_mode(&mode) != OK)
        return log_unexpected("HW_API_ETHERNET_get_priority_mode(&mode)", __LINE__);
    // Only the two low bits select the mode. A register value of 0x06 gives 2, the third name; 3
    // has no name and prints as unknown.
    mode &= 0x03;
    CMD_printf("\nRadio Ethernet Priority Regsiters:\n");
    CMD_printf("====================================\n");
    CMD_printf("Ethernet Priority Mode\t= %s\n", mode < 3 ? scheme_names[mode] : "unknown");
    CMD_printf("Ethernet Reserved VCs\t= 0x%X\n", unsigned(capacity));
    return OK;
}

// Does its own sum instead of calling RADIO_getAvailableVCs, which would give no result at all
// after one failed read.
int show_radio_vc_status_cmd(uint32_t, int argc, char **argv)
{
    if (argc > 0 && std::string_view(argv[argc - 1]) == "--help")
        return CMD_printf("<cr>\n");
    // A value that cannot be read counts as 0.
    int script = 0, scheme = 0, ethernet = 0, trails = 0, wayside = 0;
    read_int(SCRIPT_CAPACITY, &script);
    // An unreadable scheme therefore counts as high-TDM, and Ethernet is not charged.
    read_own(TRAFFIC_PRIORITY_SCHEME, &scheme);
    read_own(HIGH_PRIORITY_ETH_BW, &ethernet);
    read_int(TRAIL_VCS, &trails);
    if (RADIO_getWaysideVCsUsage(&wayside) != OK)
        wayside = 0;
    // The Ethernet count is printed below in either case but subtracted only when the scheme
    // charges it. With script 20, Ethernet 8, trails 12 and wayside 1, 7 VCs remain under
    // high-TDM; under another scheme the result is -1 and prints as illegal.
    int remaining = scheme != SCHEME_HIGH_TDM ? script - (ethernet + trails + wayside) : script - (trails + wayside);
    CMD_printf("\nRadio Ethernet Priority Status:\n");
    CMD_printf("===================================\n");
    CMD_printf("Maximal Script Capacity:%d\n", script);
    CMD_printf("Traffic Priority Scheme:%s\n", scheme >= 0 && scheme < 3 ? scheme_names[scheme] : "unknown");
    CMD_printf("Allocated Ethernet VCs:\t%d\n", ethernet);
    CMD_printf("Allocated Trails VCs:\t%d\n", trails);
    CMD_printf("Allocated Wayside VCs:\t%d\n", wayside);
    CMD_printf("===================================\n");
    CMD_printf("Ethernet Priority Feature: %s\n", scheme != SCHEME_HIGH_TDM ? "ENABLED" : "DISABLED");
    if (remaining >= 0)
        CMD_printf("Remaining VCs:\t%d\n", remaining);
    else
        CMD_printf("ILLEGAL CONFIGURATION\n");
    return OK;
}

}  // namespace radio

// ---------------------------------------------------------------------------------------
// The viewer of the VC parameters

int VC_2_BANDWIDTH_converter(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    int kbps = 0;
    if (kbps_per_vc(&kbps) != OK)
        return ERROR;
    int32_t *vcs = static_cast<int32_t *>(value);
    if (dir != TO_INT) {
        // Zero and negative counts show as 0, so the -1 of an over-committed radio does not appear
        // as negative Kbps. Three VCs with E1 show as 6336.
        int shown = *vcs > 0 ? kbps * *vcs : 0;
        if (len > 0)
            std::snprintf(text, size_t(len), "%d", shown);
        DM_LogMsg(instance(), DEBUG_CAPACITY, "%d VCs=>%s Kbps (res=%d Kbps) value = %d\n", *vcs, text, kbps, shown);
        return OK;
    }
    // Rounding up guarantees at least the bandwidth asked for: with E1, 5000 Kbps is 2 VCs and a
    // remainder of 776, so 3 are stored and later shown as 6336. An exact 4224 stays at 2.
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long n = std::strtol(text, &end, 10);
    // The whole text must be one decimal number from 0 to the largest int32_t; empty text and
    // trailing characters are refused. *vcs is left unchanged on refusal.
    if (*text == '\0' || *end != '\0' || errno != 0 || n < 0 || n > 0x7FFFFFFFL) {
        log_err("Invalid input format %s\n", text);
        return ERROR;
    }
    *vcs = int32_t(n / kbps + (n % kbps != 0 ? 1 : 0));
    DM_LogMsg(instance(), DEBUG_CAPACITY, "%s Kbps=>%d VCs (res=%d Kbps)\n", text, *vcs, kbps);
    return OK;
}
