// Shared by the traffic manager's files: its state words, its debug masks, the creation
// bits of its configuration stages, the usage bitmaps and the rows each file declares.
#pragma once

#include "Enhanced_TM/Enhanced_TM.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <atomic>
#include <span>
#include <vector>

struct DM_PARAM;
struct PARAM_BASE;

namespace etm {

constexpr uint32_t ENABLE = 2, DISABLE = 3;

// Creation bits of the parameters the switch-on sequence re-applies, stage by stage.
constexpr uint32_t FIRST_STAGE_PARAM = 0x800, SECOND_STAGE_PARAM = 0x400;

// Debug masks of the instance's "entity-debug".
constexpr uint32_t DEBUG_INIT = 0x00010000, DEBUG_NOTIFY = 0x00020000, DEBUG_POLICER = 0x00040000,
                   DEBUG_WRED = 0x00080000, DEBUG_QUEUES = 0x00100000, DEBUG_SHAPER = 0x00200000,
                   DEBUG_SCHEDULER = 0x00800000, DEBUG_PARSER = 0x01000000, DEBUG_COMMANDS = 0x02000000, DEBUG_ADMIN = 0x04000000,
                   DEBUG_PM = 0x08000000, DEBUG_VIEWER = 0x20000000, DEBUG_SHAPER_DEPENDENCY = 0x80000000,
                   DEBUG_CUT_THROUGH = 0x4000, DEBUG_PTP = 0x8000, DEBUG_CLASSIFIER = 0x00400000,
                   DEBUG_DEBUG = 0x10000000, DEBUG_WAYSIDE_DEPENDENCY = 0x40000000;

struct State {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<uint32_t> compute_admin{ENABLE};
    std::atomic<uint32_t> time_evaluation{DISABLE};
    std::atomic<uint32_t> compute_counter{0};
    std::atomic<uint32_t> drain_wait_ms{2000};  // the disable's wait for the ESS to drain
};
extern State state;

// The instance's user data: the policer ids taken by services and the service ids that a
// VLAN maps to; id n is bit n mod 32 of word n / 32.
struct UserData {
    uint32_t policer_usage[8];
    uint32_t service_usage[8];
};
void usage_mark(uint32_t *bitmap, unsigned id);
void usage_clear(uint32_t *bitmap, unsigned id);
bool usage_taken(const uint32_t *bitmap, unsigned id);

// The entity's own gets and sets for a scope: they pass the inhibition users meet.
struct Privileged {
    int old = DM_SetPrivilege(4);
    ~Privileged() { DM_SetPrivilege(old); }
    Privileged() = default;
    Privileged(const Privileged &) = delete;
    Privileged &operator=(const Privileged &) = delete;
};

// Whether the board has the R3+ rows (service ids, policers, cut-through...).
bool r3_board();

// The instance's debug lines.
#define ETM_DEBUG(mask, ...) DM_LogMsg(etm::state.id.load(), (mask), __VA_ARGS__)

// "admin": the switch-on and switch-off sequence, and the configuration stages' callback.
int ADMIN_Set(ENTITY_ID id, int index, uint32_t admin);
// "debug-set-delay <delay_ms>": sets the disable's drain wait and prints the wait in force.
int ENHANCED_TM_CLI_set_delay(uint32_t id, int argc, char **argv);
int ENHANCED_TM_admin_handler(ENTITY_ID id, const char *name, int count, void *options);

// A parameter row with its name in the creation failure line (none: the row's name in
// upper case, '_' for '-').
struct ParamRow {
    MK_PARAM param;
    const char *label = nullptr;
};

// A rate in kbit/s as whole units of one of the two tick timers: the slow tick (0, 64 kbit/s
// units) up to 100000 kbit/s, the fast tick (1, fast_unit kbit/s) above; a remainder rounds up.
struct RateUnits {
    uint32_t units;
    uint32_t tick;
};
RateUnits rate_units(uint32_t kbps, uint32_t fast_unit);
const char *tick_text(uint32_t tick);  // "SLOW" or "FAST"

// The egress rows, in creation order: policers (R3+ boards), WRED, the modifier, the
// shaper, the scheduler and the queues.
std::span<const ParamRow> policer_rows();
std::span<const ParamRow> wred_rows();
std::span<const ParamRow> modifier_rows();
std::span<const ParamRow> shaper_rows();
std::span<const ParamRow> scheduler_rows();
std::span<const ParamRow> queue_size_rows();
// The rows of the statistics, flow control and low latency, in creation order.
std::span<const ParamRow> port_statistics_rows();
std::span<const ParamRow> service_statistics_rows();  // R3+ boards
std::span<const ParamRow> queue_statistics_rows();
std::span<const ParamRow> queue_red_statistics_rows();  // R3+ boards
std::span<const ParamRow> flow_control_rows();
std::span<const ParamRow> low_latency_rows();
// The handler of "tm-latency-admin" and its completer.
int ESS_CLI_pwe_low_latency_command(uint32_t id, int argc, char **argv);
int ETM_complete_low_latency(uint32_t id, int argc, char **argv, int *state, char *option);

// A colour's (0 green, 1 yellow) WRED curve of queue 1..8 recomputed and written, one of its
// values (which: 0 the high threshold, 1 the low one, 2 the max drop) taken from new_value
// and the others from the data model; -1 when a read or the write fails or high <= low.
int ENHANCED_TM_calculate_wred_curve(int queue, uint32_t colour, uint32_t which, uint32_t new_value);
// The max drops' text form: the stored 0..255 as a whole percentage.
int ENHANCED_TM_WRED_drop_lvl_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// Cut-through and PTP optimized transport: the PTP admin row (every board) and the R3+ rows;
// the groups' inhibit rules (run by Init and the notifications, for the traffic manager's
// admin); the wayside channel's admin changed to the value; the counter clear behind
// "clear-ptp-and-ct-counters" (bit 3 of the ESS queue control is reset on every exit).
std::span<const ParamRow> ptp_admin_row();
std::span<const ParamRow> ptp_ct_rows_r3();
int ETM_PTP_ADMIN_notify_handler(uint32_t tm_admin);
int ETM_CUT_THROUGH_ADMIN_notification(uint32_t tm_admin);
int ENHANCED_TM_wayside_notification(ENTITY_ID id, uint32_t wayside);
int ETM_CLI_Clear_ptp_counters();

// Commands of the entity's table in registration order, and whether R3+ boards alone have them.
struct CommandGroup {
    std::span<const MK_COMMAND> rows;
    bool r3_only;
    bool line_log = false;  // a failed registration is logged with the source line, not the name
};
std::vector<CommandGroup> pm_and_debug_commands();
// The edit and show commands of the classification tables, in the command table's order
// (the service-id pairs on R3+ boards).
std::vector<CommandGroup> classifier_commands();
// Those of the queue-size, policer (R3+ boards), WRED, remarking, scheduler and shaper tables.
std::vector<CommandGroup> cfg_table_commands();
// The PTP transport and cut-through commands and the internal-data show (R3+ boards).
std::vector<CommandGroup> ptp_ct_commands();

// The PM: its parameters, the per-second handlers of the compute, the interval ends, the
// column accessor and viewer, and the commands' handlers.
int ENHANCED_TM_create_pm_params();
int ENHANCED_TM_pm_handler_queues(ENTITY_ID id);
int ENHANCED_TM_pm_handler_services(ENTITY_ID id);
int ENHANCED_TM_PM_QUEUE_15MIN_end(ENTITY_ID id);
int ENHANCED_TM_PM_QUEUE_24HR_end(ENTITY_ID id, const char *name);
int ENHANCED_TM_PM_QUEUE_column_data(ENTITY_ID id, PARAM_BASE *param, void *data, int column, void *value);
int ENHANCED_TM_PM_QUEUE_view_line(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int ENHANCED_TM_clear_all_counters(uint32_t id, int argc, char **argv);
int ENHANCED_TM_stats_print_queue_counters(uint32_t id, int argc, char **argv);
int ENHANCED_TM_stats_print_service_counters(uint32_t id, int argc, char **argv);
int ENHANCED_TM_stats_print_port_counters(uint32_t id, int argc, char **argv);

// Bit n of a usage bitmap (see UserData): its test, and its set (value non-zero) or clear.
int ENHANCED_TM_bitmap_test_bit(const uint32_t *words, unsigned n);
void ENHANCED_TM_bitmap_set_bit(uint32_t *words, unsigned n, int value);

// The text form of the classification tables' MAC addresses ("00:11:22:33:44:55").
int ENHANCED_TM_MAC_address_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// The classification tables' rows, in creation order: level 1 (MAC addresses, UDP ports and
// known PDUs), the in-band management VLAN, the QoS of service ids (R3+ boards), level 3
// (p-bits, DSCP, MPLS, the port's default) with CoS to queue, and the VLAN-to-service and
// service-to-policer maps (R3+ boards).
std::span<const ParamRow> level1_rows();
std::span<const ParamRow> inband_rows();
std::span<const ParamRow> service_qos_rows();
std::span<const ParamRow> level3_rows();
std::span<const ParamRow> service_map_rows();
// The in-band management VLAN entry set again through its own set path, so that it holds in
// both admin states of the traffic manager; 0, or -1 logged.
int ENHANCED_TM_reapply_inband_entry(ENTITY_ID id);
// The usage maps rebuilt from the stored VLAN-to-service and service-to-policer maps, for a
// start that finds the FPGA running; 0, or -1 logged.
int ETM_sync_user_data(ENTITY_ID id, UserData *data);
// Service 0's default name "default-service" (R3+ boards); 0, or -1 logged.
int ENHANCED_TM_name_default_service(ENTITY_ID id);

// The test hook of the service and policer names: a name is one field of the tables' shown
// rows ('|' separates them) and goes to terminals, so '|' and control characters are refused.
bool table_name_ok(const char *name, size_t len);
int ENHANCED_TM_table_name_Test(ENTITY_ID id, int index, int len, const void *data);

// For its scope the thread's sets may write the all-zero MAC address, which the MAC table's
// test hook otherwise refuses: the mark of the command that empties a row, which no
// privilege gives.
class ZeroMacWrite {
public:
    ZeroMacWrite();
    ~ZeroMacWrite();
    ZeroMacWrite(const ZeroMacWrite &) = delete;
    ZeroMacWrite &operator=(const ZeroMacWrite &) = delete;
    static bool active();

private:
    bool outer;
};

}  // namespace etm
