// The card's clocks and its share of protection: the test hooks of the clock parameters and
// what their sets need before and do after the card took them, the front-panel clock's
// alarm and LED, and the two card fault sources of the daughter board's interrupt registers
// (front-panel clock loss, loss of carrier on the traffic PHY) turned into the card's error
// indication of the protection logic: by the interrupt thread, and corrected every tick.
#include "PWC/pwc_internal.h"
#include "PWC/eth_port_pwc.h"
#include "PWC/pws_queries.h"
#include "PWC/tdm_ports.h"

#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_prot.h"
#include "start/global.h"
#include "util/bytes.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

const char *const FILE_NAME = "pwc_clock";
constexpr uint32_t DEBUG_CHECK = 0x40000000u, DEBUG_IRQ = 0x400000u;
// These two values are compared with stored parameters and with values still being set. The 0/1
// arguments of the mask and status functions are a separate convention and are converted where the
// two meet.
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;
// Values of the two export parameters. Only EXPORT_CLOCK_RECOVERY involves a recovery port, so it
// is the one that triggers the port checks.
constexpr uint32_t EXPORT_FRONT_PANEL = 1, EXPORT_CLOCK_RECOVERY = 2, EXPORT_CLOCK_1588 = 3;
constexpr uint32_t ERR_FP_REFERRED = 9819, ERR_FP_DISABLED = 9820, ERR_SYS_REF_PORT = 9821, ERR_FP_PORT = 9822;
constexpr uint32_t ERR_LOW_COST = 9867;
constexpr uint32_t CARD_ALARM_REPORT_SIZE = 2;
// How many times in a row sPWC_recover_interrupts must find the indication wrong before it
// rewrites it.
constexpr int RECOVERY_READS = 5;
// Limits latch and status words to the two sources handled here, so other bits of those registers
// can never change the error indication.
constexpr uint32_t SOURCES = (1u << PWC_INTERRUPT_FP_CLOCK_LOS) | (1u << PWC_INTERRUPT_ETH_TRAF_PORT_LOC);

// The status bits last passed to the protection logic, and the latch bits not yet processed:
// the process's one card.
std::atomic<uint32_t> applied_status{0};
// Filled and emptied by sPWC_read_and_process_interrupt_statuses. A pass that fails on a register
// read leaves it as it was.
std::atomic<uint32_t> stored_latch{0};
// Lets only the first sPWC_enable_interrupts create the thread. It goes back to false when the
// creation fails, so that a later call can try again.
std::atomic<bool> thread_started{false};

int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// Refuses a set for a reason the operator can correct: the code goes into the DM errno and the
// hook returns ERROR. Failed calls go through unexpected() instead, which sets no such code here.
int refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// Reads a parameter of the card's own entity by name, from the DO_MEM copy. Callers return ERROR
// on failure and do not use the value.
int read_mem(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (DM_IntGetByName(id, name, 0, value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + name + ", 0, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}

const char *source_name(int bit) { return bit == PWC_INTERRUPT_FP_CLOCK_LOS ? "FP LIU " : "GBE PHY "; }

// Stamps a trace line with monotonic time in nanoseconds, so that the gaps between two lines
// survive a change of the wall clock. The seconds are widened before the multiplication: 5 s and
// 20 ns print as 5000000020.
void perf_log(ENTITY_ID id, const char *text)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    DM_LogMsg(id, DEBUG_IRQ, "[PERF-LOG: %llu] : %s\n",
              static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec),
              text);
}

// ---------------------------------------------------------------------------------------
// The front-panel clock's alarm and LED

int set_fp_led(ENTITY_ID id, int colour)
{
    if (DM_LedSetByName(id, "front-panel-clock-led", 0, colour) != OK)
        return unexpected("DM_LedSetByName(id, FRONT_PANEL_CLOCK_LED, 0, color)", __LINE__);
    return OK;
}

int mask_fp_alarm(ENTITY_ID id, int mode)
{
    if (DM_AlarmMaskByName(id, "front-panel-clock", 0, mode) != OK)
        return unexpected("DM_AlarmMaskByName(id, FRONT_PANEL_CLOCK, 0, mode)", __LINE__);
    return OK;
}

// The alarm and LED of the full card's front-panel clock after its admin or import changed:
// both on, the alarm is heard and the LED green; else the alarm is masked and the LED gray.
int follow_fp_clock(ENTITY_ID id, uint32_t admin, uint32_t import)
{
    // A card that is not the full one is left untouched, and that counts as success. Its alarm is
    // masked once by sPWC_init_front_panel_led.
    if (PWC_is_full_card() != 1)
        return OK;
    // The alarm mask goes first, and the LED is changed only if that worked. A failure therefore
    // returns ERROR with the LED still showing its former colour.
    if (admin == ENABLE && import == ENABLE)
        return mask_fp_alarm(id, FORCE_UNMASK) == OK ? set_fp_led(id, COLOR_GREEN) : ERROR;
    return mask_fp_alarm(id, FORCE_MASK) == OK ? set_fp_led(id, COLOR_GRAY) : ERROR;
}

// A clock-recovery port named by an export: it must exist with a timing that allows it.
int check_cr_port(ENTITY_ID id, uint32_t port, uint32_t code, const char *hook, const char *referring)
{
    // A failed query and a port that cannot serve as a reference are refused alike. Starting from
    // 0 means that a query which writes nothing also counts as unsuitable.
    uint32_t ok = 0;
    if (TDM_PORTS_check_port_CR_ref(port, &ok) != OK || ok != 1) {
        // With a referring parameter the call comes from setting the export, and the log names it.
        // With nullptr the port itself is being set, so there is nothing further to name.
        if (referring != nullptr)
            DM_LogMsg(id, DEBUG_CHECK, "%s: Wrong timing mode of port %d referred by parameter %s\n", hook, int(port),
                      referring);
        else
            DM_LogMsg(id, DEBUG_CHECK, "%s: Wrong timing mode of port %d\n", hook, int(port));
        return refuse(int(code));
    }
    return OK;
}

// An export to clock recovery needs its port configured and able to recover a clock.
int check_export_port(ENTITY_ID id, const char *port_param, uint32_t code, const char *hook, const char *export_param)
{
    uint32_t port = 0;
    if (read_mem(id, port_param, &port) != OK)
        return ERROR;
    // Port 0 stands for "none chosen". It gets its own log text but the same error code as a port
    // with the wrong timing.
    if (port == 0) {
        DM_LogMsg(id, DEBUG_CHECK, "%s: %s is not configured\n", hook, port_param);
        return refuse(int(code));
    }
    return check_cr_port(id, port, code, hook, export_param);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Test hooks

int PWC_FRONT_PANEL_CLOCK_ADMIN_test(ENTITY_ID id, int, uint32_t value)
{
    // Only switching the clock off can break something that depends on it, so any other value
    // passes without a look at the references.
    if (value != DISABLE)
        return OK;
    const char *hook = "PWC_FRONT_PANEL_CLOCK_ADMIN_test";
    uint32_t sys_ref = 0, port = 0;
    if (read_mem(id, "export-clk-sys-ref", &sys_ref) != OK)
        return ERROR;
    // Two users can hold the clock: the system reference export, checked here, and a TDM port,
    // checked below. Both give the same error code, and only the debug log tells them apart.
    if (sys_ref == EXPORT_FRONT_PANEL) {
        DM_LogMsg(id, DEBUG_CHECK, "%s: Front Panel Clock is referred to by parameter %s\n", hook, "export-clk-sys-ref");
        return refuse(ERR_FP_REFERRED);
    }
    if (TDM_PORTS_check_front_panel_clock_assigned(&port) != OK)
        return ERROR;
    // The query reports the port that uses the clock, with 0 meaning none.
    if (port != 0) {
        DM_LogMsg(id, DEBUG_CHECK, "%s: Front Panel Clock is referred to by TDM Port %d\n", hook, int(port));
        return refuse(ERR_FP_REFERRED);
    }
    return OK;
}

// Checks the source itself. A clock-recovery value passes here on either card type, and its port
// is examined later, in sPWC_clock_set_before.
int PWC_EXPORT_CLK_SYS_REF_test(ENTITY_ID id, int, uint32_t value)
{
    if (value == EXPORT_FRONT_PANEL) {
        uint32_t admin = DISABLE;
        if (read_mem(id, "front-panel-clock-admin", &admin) != OK)
            return ERROR;
        // This comes before the card type check: on a low-cost card with the clock disabled, a
        // front-panel export is refused with 9820 and not with 9867.
        if (admin == DISABLE)
            return refuse(ERR_FP_DISABLED);
    }
    // The card type is consulted only once the entity is ready. Before that, a front-panel or 1588
    // value is accepted whatever the card is.
    if (GLOBAL_IsEntityReady(id) == 1 && PWC_is_full_card() != 1 &&
        (value == EXPORT_FRONT_PANEL || value == EXPORT_CLOCK_1588)) {
        DM_LogMsg(id, DEBUG_CHECK, "%s: Wrong parameter for low-cost card, data=%d.\n", "PWC_EXPORT_CLK_SYS_REF_test",
                  int(value));
        return refuse(ERR_LOW_COST);
    }
    return OK;
}

namespace {

// The port of an export: a port must recover a clock; none while the export still recovers.
int cr_port_test(ENTITY_ID id, uint32_t value, const char *export_param, uint32_t code, const char *hook,
                 const char *still)
{
    // A real port must be able to recover a clock at the time it is set, even if the export does
    // not use recovery yet.
    if (value != 0)
        return check_cr_port(id, value, code, hook, nullptr);
    uint32_t exported = 0;
    if (read_mem(id, export_param, &exported) != OK)
        return ERROR;
    // Clearing the port would leave the export pointing at nothing. The export has to be moved off
    // clock recovery first, and then 0 is accepted.
    if (exported == EXPORT_CLOCK_RECOVERY) {
        // The text comes from the caller as a format and must hold exactly two %s, for the hook
        // and then the export parameter.
        DM_LogMsg(id, DEBUG_CHECK, still, hook, export_param);
        return refuse(int(code));
    }
    return OK;
}

}  // namespace

int PWC_EXPORT_CLK_SYS_REF_CR_PORT_test(ENTITY_ID id, int, uint32_t value)
{
    return cr_port_test(id, value, "export-clk-sys-ref", ERR_SYS_REF_PORT, "PWC_EXPORT_CLK_SYS_REF_CR_PORT_test",
                        "%s: %s is still set to clock recovery\n");
}

// Differs from the system reference hook only in the export it looks at, the error code and the
// wording of the log.
int PWC_EXPORT_CLK_FRONT_PANEL_CR_PORT_test(ENTITY_ID id, int, uint32_t value)
{
    return cr_port_test(id, value, "export-clk-front-panel", ERR_FP_PORT, "PWC_EXPORT_CLK_FRONT_PANEL_CR_PORT_test",
                        "%s: %s is still set to adaptive\n");
}

// ---------------------------------------------------------------------------------------
// The sets' own parts

int sPWC_clock_set_before(ENTITY_ID id, const char *param, uint32_t value, bool *send)
{
    *send = true;
    // Parameters are told apart by name, so a renamed parameter would match no branch and be sent
    // without any check.
    auto is = [&](const char *name) { return std::strcmp(param, name) == 0; };
    // A field that the card uses only with another setting goes with that setting.
    const char *gate = nullptr;
    // The value the gate must hold for the field to be sent. It is read only when a gate was
    // chosen.
    uint32_t wanted = 0;
    // The port matters to the card only while its export is set to clock recovery. For example,
    // setting the port while the export is 1 (front panel) succeeds but clears *send.
    if (is("export-clk-sys-ref-cr-port")) {
        gate = "export-clk-sys-ref";
        wanted = EXPORT_CLOCK_RECOVERY;
    } else if (is("export-clk-front-panel-cr-port")) {
        gate = "export-clk-front-panel";
        wanted = EXPORT_CLOCK_RECOVERY;
    } else if (is("front-panel-clock-signal-input") || is("front-panel-clock-signal-output")) {
        // The signal types of the front-panel clock follow its admin: while the clock is disabled
        // they are not sent.
        gate = "front-panel-clock-admin";
        wanted = ENABLE;
    }
    // A closed gate is no error: the function returns OK and only *send tells the caller that the
    // card need not get the value. If the gate cannot be read, the result is ERROR and *send is
    // still true.
    if (gate != nullptr) {
        uint32_t current = 0;
        if (read_mem(id, gate, &current) != OK)
            return ERROR;
        *send = current == wanted;
        return OK;
    }
    // What remains are the exports and ungated parameters. The names are looked at only for value
    // 2, and another parameter that happens to hold 2 matches neither and passes.
    if (value != EXPORT_CLOCK_RECOVERY)
        return OK;
    if (is("export-clk-sys-ref"))
        return check_export_port(id, "export-clk-sys-ref-cr-port", ERR_SYS_REF_PORT, "PWC_EXPORT_CLK_SYS_REF_set",
                                 "export-clk-sys-ref");
    if (is("export-clk-front-panel"))
        return check_export_port(id, "export-clk-front-panel-cr-port", ERR_FP_PORT, "PWC_EXPORT_CLK_FRONT_PANEL_set",
                                 "export-clk-front-panel");
    return OK;
}

// For each of the two parameters the new value comes from the argument and only the other one is
// read from memory. The result thus does not depend on whether the new value has been stored yet.
int sPWC_clock_set_after(ENTITY_ID id, const char *param, uint32_t value)
{
    if (std::strcmp(param, "front-panel-clock-admin") == 0) {
        uint32_t import = DISABLE;
        if (read_mem(id, "import-clk-front-panel", &import) != OK || follow_fp_clock(id, value, import) != OK)
            return ERROR;
        // The interrupt mask sits on the card's hardware, so it is touched only with a card
        // installed. Enabling the clock passes 0 (unmasked), disabling it passes 1. A failed alarm
        // or LED update returns before this.
        if (PWC_is_card_installed() == 1 &&
            PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_FP_CLOCK_LOS, value == ENABLE ? 0 : 1) != OK)
            return ERROR;
        return OK;
    }
    if (std::strcmp(param, "import-clk-front-panel") == 0) {
        uint32_t admin = DISABLE;
        if (read_mem(id, "front-panel-clock-admin", &admin) != OK)
            return ERROR;
        // The import changes only alarm and LED. The interrupt source follows the admin alone.
        return follow_fp_clock(id, admin, value);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The card's alarm report and the front-panel LED at Init

int sPWC_alarms_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The size is checked before the payload is read, because be_get16 below takes two bytes
    // without a check of its own.
    DM_CHECK(header.size != CARD_ALARM_REPORT_SIZE, ERROR);
    if (PWC_is_full_card() != 1)
        return OK;
    // Any non-zero big-endian word means loss of signal: bytes 00 01 and 01 00 both count.
    bool los = be_get16(payload) != 0;
    uint32_t admin = DISABLE, import = DISABLE;
    if (read_mem(id, "front-panel-clock-admin", &admin) != OK || read_mem(id, "import-clk-front-panel", &import) != OK)
        return ERROR;
    // With the clock disabled the report changes neither alarm nor LED. A loss is logged as an
    // oddity and the message still counts as handled.
    if (admin == DISABLE) {
        if (los)
            log_err("PWC FP Clock Alarm: LOS reported on the disabled FP port\n");
        return OK;
    }
    int state = ALARM_CLEAR;
    if (DM_AlarmGetByName(id, "front-panel-clock", 0, &state) != OK)
        return unexpected("DM_AlarmGetByName(id, FRONT_PANEL_CLOCK, 0, &state)", __LINE__);
    // Acts only on a change, and only while the clock is imported. With the alarm raised, another
    // loss report ends here, while a report of 0 goes on to clear the alarm and turn the LED
    // green.
    if ((state == ALARM_RAISE) == los || import != ENABLE)
        return OK;
    if (DM_AlarmSetByName(id, "front-panel-clock", 0, los ? ALARM_RAISE : ALARM_CLEAR) != OK)
        return unexpected("DM_AlarmSetByName(id, FRONT_PANEL_CLOCK, 0, state)", __LINE__);
    return set_fp_led(id, los ? COLOR_GRAY : COLOR_GREEN);
}

// Sets the LED from stored state at Init, where no set or alarm report has run yet to do it. On a
// low-cost card it masks the alarm instead and leaves the LED alone.
int sPWC_init_front_panel_led(ENTITY_ID id)
{
    const char *name = "pwc";
    if (PWC_is_full_card() != 1)
        return mask_fp_alarm(id, FORCE_MASK);
    uint32_t admin = DISABLE, import = DISABLE;
    int alarm = ALARM_CLEAR;
    if (read_mem(id, "front-panel-clock-admin", &admin) != OK || read_mem(id, "import-clk-front-panel", &import) != OK)
        return ERROR;
    if (DM_AlarmGetByName(id, "front-panel-clock", 0, &alarm) != OK)
        return unexpected("DM_AlarmGetByName(id, FRONT_PANEL_CLOCK, 0, &alarm)", __LINE__);
    DM_LogMsg(id, PWC_DEBUG_INIT, "%s: fpClockPortAdmin = %d fpClockAlarm = %d fpClockImport = %d\n", name, int(admin),
              alarm, int(import));
    // Green needs all three conditions. A raised alarm makes the LED gray even with admin and
    // import enabled, which matches what sPWC_alarms_handler shows after a loss.
    bool green = admin == ENABLE && alarm != ALARM_RAISE && import == ENABLE;
    DM_LogMsg(id, PWC_DEBUG_INIT, green ? "%s: set FP LED GREEN\n" : "%s: set FP LED GRAY\n", name);
    return set_fp_led(id, green ? COLOR_GREEN : COLOR_GRAY);
}

// ---------------------------------------------------------------------------------------
// Interrupts

int PWC_hw_interrupt_masking_bit_set(ENTITY_ID id, int bit, int masked)
{
    // The argument speaks of masking, so 1 silences the source. Anything but 0 or 1 is refused
    // before the hardware is touched.
    DM_CHECK(masked != 0 && masked != 1, ERROR);
    if (bit != PWC_INTERRUPT_FP_CLOCK_LOS && bit != PWC_INTERRUPT_ETH_TRAF_PORT_LOC) {
        log_err("%s called with wrong interrupt bit 0x%x\n", "PWC_hw_interrupt_masking_bit_set", unsigned(bit));
        return ERROR;
    }
    // The low-cost card has no front-panel clock: its source stays masked.
    if (bit == PWC_INTERRUPT_FP_CLOCK_LOS && PWC_is_full_card() != 1)
        masked = 1;
    // The hardware call takes the opposite sense, 1 to let the source through, hence the
    // inversion. The processing pass reads the mask the same way: a set bit there means the source
    // is acted on.
    if (HW_API_DAUGHTER_BOARD_pw_set_mask_irq(bit, masked ? 0 : 1) != OK)
        return unexpected("HW_API_DAUGHTER_BOARD_pw_set_mask_irq(bit, !set)", __LINE__);
    DM_LogMsg(id, DEBUG_IRQ,
              bit == PWC_INTERRUPT_FP_CLOCK_LOS ? "PWC FrontPanelClockLos interrupt bit is %s\n"
                                                : "PWC EthTrafPortLOC interrupt bit is %s\n",
              masked ? "masked" : "unmasked");
    return OK;
}

// Returns the remembered state, not the hardware's. The range test comes before the shift, so a
// negative or too large bit yields 0 and not an undefined shift.
int PWC_irq_fpgastatus_bit_get(ENTITY_ID, int bit)
{
    return bit >= 0 && bit < 2 && (applied_status.load() & (1u << bit)) != 0 ? 1 : 0;
}

// Changes only the remembered state and leaves the indication alone; PWC_update_interrupts does
// both. The atomic or/and touches a single bit, so a concurrent change to the other source is not
// lost.
int PWC_irq_fpgastatus_bit_set(ENTITY_ID id, int bit, int value)
{
    DM_CHECK(value != 0 && value != 1, ERROR);
    DM_CHECK(bit != PWC_INTERRUPT_FP_CLOCK_LOS && bit != PWC_INTERRUPT_ETH_TRAF_PORT_LOC, ERROR);
    if (value)
        applied_status.fetch_or(1u << bit);
    else
        applied_status.fetch_and(~(1u << bit));
    DM_LogMsg(id, DEBUG_IRQ, "%s: IRQ FPGA Status bit %s is set to %s\n", "PWC_irq_fpgastatus_bit_set",
              source_name(bit), value ? "TRUE" : "FALSE");
    return OK;
}

int PWC_update_interrupts(ENTITY_ID id, int bit, int value)
{
    DM_LogMsg(id, DEBUG_IRQ, "PWC_update_interrupts: bit=%d, set=%d\n", bit, value);
    DM_CHECK(bit != PWC_INTERRUPT_FP_CLOCK_LOS && bit != PWC_INTERRUPT_ETH_TRAF_PORT_LOC, ERROR);
    DM_CHECK(value != 0 && value != 1, ERROR);
    // An unchanged source ends here, so the protection logic is written only when a source goes
    // from good to failed or back.
    if (PWC_irq_fpgastatus_bit_get(id, bit) == value)
        return OK;
    DM_LogMsg(id, DEBUG_IRQ, "PWC_update_interrupts: PWC_irq_fpgastatus_bit_set\n");
    if (PWC_irq_fpgastatus_bit_set(id, bit, value) != OK)
        return ERROR;
    if (HW_API_MATE_IDU_set_protection_pwc_err_ind(value) != OK)
        return unexpected("HW_API_MATE_IDU_set_protection_pwc_err_ind(set)", __LINE__);
    return OK;
}

// Runs in the interrupt thread and once from sPWC_enable_interrupts. Mask, status and latch are
// all read before anything is changed, so a failed read leaves the remembered state and the
// indication as they were.
int sPWC_read_and_process_interrupt_statuses(ENTITY_ID id)
{
    const char *function = "sPWC_read_and_process_interrupt_statuses";
    DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt - Read & Process statuses\n", function);
    uint16_t mask = 0, status = 0, latch = 0;
    perf_log(id, "Before HW_API_DAUGHTER_BOARD_pw_get_mask_irq");
    int err = HW_API_DAUGHTER_BOARD_pw_get_mask_irq(&mask);
    perf_log(id, "After HW_API_DAUGHTER_BOARD_pw_get_mask_irq");
    if (err != OK) {
        log_err("%s: failed, Err=%d\n", function, err);
        return ERROR;
    }
    perf_log(id, "Before HW_API_DAUGHTER_BOARD_pw_get_irq_status");
    err = HW_API_DAUGHTER_BOARD_pw_get_irq_status(&status);
    perf_log(id, "After HW_API_DAUGHTER_BOARD_pw_get_irq_status");
    if (err != OK) {
        log_err("%s: failed, Err=%d\n", function, err);
        return ERROR;
    }
    perf_log(id, "Before HW_API_DAUGHTER_BOARD_pw_get_irq_latch");
    err = HW_API_DAUGHTER_BOARD_pw_get_irq_latch(&latch);
    perf_log(id, "After HW_API_DAUGHTER_BOARD_pw_get_irq_latch");
    if (err != OK) {
        log_err("%s: failed\n, Err=%d\n", function, err);
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt - Read & Process statuses (status=0x%02x, mask=0x%02x, latch=0x%02x)\n",
              function, status, mask, latch);
    // fetch_or returns the value from before the merge, so the new latch bits are added again to
    // get the full set.
    uint32_t old_latch = stored_latch.fetch_or(latch), latched = (old_latch | latch) & SOURCES;
    uint32_t applied = applied_status.load();
    if (((latched | applied) & mask) != 0)
        DM_LogMsg(id, DEBUG_IRQ, "PWC Interrupt status/latch: old= 0x%02x/0x%02x, new=0x%02x/0x%02x, mask=0x%02x\n",
                  applied, old_latch, status, latch, mask);
    // Kept apart from the loop so that a failure on one source does not keep the other from being
    // processed.
    int rc = OK;
    for (int bit : {PWC_INTERRUPT_FP_CLOCK_LOS, PWC_INTERRUPT_ETH_TRAF_PORT_LOC}) {
        uint32_t b = 1u << bit;
        // The latch says that a source changed, the status says what it is now. A source that
        // failed and has already recovered is latched with status 0, so it is passed on as 0.
        // Masked sources are skipped.
        if ((latched & b) != 0 && (mask & b) != 0 && PWC_update_interrupts(id, bit, (status & b) != 0 ? 1 : 0) != OK)
            rc = ERROR;
    }
    stored_latch = 0;
    return rc;
}

// Compares the indication with the live status of both sources and rewrites it if they stay apart.
// It works from the registers alone and does not use the remembered status.
int sPWC_recover_interrupts(ENTITY_ID id)
{
    int expected = 0;
    uint8_t indication = 0;
    // The two registers are read one after the other, so a change in between can make them differ
    // for a moment. One agreeing read ends the loop with OK, and only five mismatches in a row
    // lead to a write.
    for (int read = 0; read < RECOVERY_READS; read++) {
        uint16_t status = 0;
        if (HW_API_DAUGHTER_BOARD_pw_get_irq_status(&status) != OK)
            return unexpected("HW_API_DAUGHTER_BOARD_pw_get_irq_status(&status)", __LINE__);
        if (HW_API_MATE_IDU_get_protection_pwc_err_ind(&indication) != OK)
            return unexpected("HW_API_MATE_IDU_get_protection_pwc_err_ind(&err_ind)", __LINE__);
        expected = (status & SOURCES) != 0 ? 1 : 0;
        // Any non-zero indication counts as set: a raw 4 is compared as 1.
        if ((indication != 0 ? 1 : 0) == expected)
            return OK;
    }
    DM_LogMsg(id, DEBUG_IRQ, "%s: Recover Interrupts - STATUS MISMATCH !!! \n", "sPWC_recover_interrupts");
    // Writes the expectation from the last of the reads, the most recent status known.
    if (HW_API_MATE_IDU_set_protection_pwc_err_ind(expected) != OK)
        return unexpected("HW_API_MATE_IDU_set_protection_pwc_err_ind(expected)", __LINE__);
    return OK;
}

namespace {

void *interrupt_thread(void *arg)
{
    const char *function = "sPWC_INTERRUPT_thread";
    // The id travels in the pointer value itself, so the argument refers to no memory that would
    // have to outlive the creator or be freed.
    auto id = ENTITY_ID(uintptr_t(arg));
    FPGA_DEVICE *dev = FPGA_DEV_ID_DB;
    DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt Thread started \n", function);
    // The protection event itself stays as the mate-idu set it: it carries the pair's own
    // switching, which a running card must not silence.
    if (HW_API_MATE_IDU_set_protection_k9q_admin(1) != OK)
        unexpected("HW_API_MATE_IDU_set_protection_k9q_admin(1)", __LINE__);
    // The driver delivers the daughter board's event only to a waiter that enabled it.
    if (fpgaEventEnable(dev, 0, 0, 1) != 0)
        unexpected("fpgaEventEnable(FPGA_DEV_ID_DB, 0, 0, 1)", __LINE__);
    // Failures in the set-up above are only logged, and the loop is entered regardless.
    for (;;) {
        DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt Thread - waiting for events\n", function);
        perf_log(id, "Before fpgaEventWait");
        uint32_t event = 0;
        int rc = fpgaEventWait(dev, 0, 0, &event);
        perf_log(id, "After fpgaEventWait");
        if (rc != 0) {
            log_err("%s: Error in fpgaEventWait %d\n", function, rc);
            // Without this pause a wait that keeps failing at once would spin at high priority and
            // flood the log.
            DM_Delay(1000);
            continue;
        }
        DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt Thread - event (0x%08x) occurred\n", function, event);
        // The registers are processed before the event is acknowledged below. A failure is logged
        // and the acknowledgement still follows, so one bad pass does not end the handling of
        // later events.
        if (sPWC_read_and_process_interrupt_statuses(id) != OK)
            log_err("%s: sPWC_read_and_process_interrupt_statuses failed\n", function);
        DM_LogMsg(id, DEBUG_IRQ, "%s: Protection Interrupt Thread - enable interrupts\n", function);
        if (fpgaEventAck(dev, 0, 0, event) != 0)
            log_err("%s: Error in fpgaEventAck\n", function);
        perf_log(id, "After fpgaEventAck, before Delay(1000)");
        // One event a second: what changes meanwhile stays latched for the next one, and the
        // per-tick recovery corrects the indication in any case.
        DM_Delay(1000);
        perf_log(id, "After Delay(1000)");
    }
    return nullptr;
}

}  // namespace

// Unmasks the sources whose ports are enabled, processes what is already pending, and then starts
// the thread. It may be called again: the masks and the pending state are handled anew, but no
// second thread is created.
int sPWC_enable_interrupts(ENTITY_ID id)
{
    const char *name = "pwc";
    DM_LogMsg(id, DEBUG_IRQ, "%s: Enabling protection intrerupts\n", name);
    uint32_t admin = DISABLE, port_admin = DISABLE;
    if (read_mem(id, "front-panel-clock-admin", &admin) != OK)
        return ERROR;
    if (admin == ENABLE && PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_FP_CLOCK_LOS, 0) != OK)
        return ERROR;
    // The Ethernet port's admin belongs to another entity, so it is read by path. If that fails,
    // this source's mask is left as it is and the rest goes on, unlike a failed read of the card's
    // own parameter above.
    if (DM_IntGet(ETH_PORT_PWC_PATH "/admin", &port_admin, DO_MEM) != OK)
        unexpected("DM_IntGet(ETH_PORT_PWC_PATH/admin, &admin, DO_MEM)", __LINE__);
    else if (port_admin == ENABLE && PWC_hw_interrupt_masking_bit_set(id, PWC_INTERRUPT_ETH_TRAF_PORT_LOC, 0) != OK)
        return ERROR;
    // Picks up a fault that was latched before the thread exists to wait for it. A failure is
    // logged and does not prevent the start of the thread.
    if (sPWC_read_and_process_interrupt_statuses(id) != OK)
        unexpected("sPWC_read_and_process_interrupt_statuses(id)", __LINE__);
    // exchange sets the flag and returns the old value in one step, so of two simultaneous callers
    // only one goes on to create the thread.
    if (thread_started.exchange(true))
        return OK;
    DM_LogMsg(id, DEBUG_IRQ, "%s: Creating protection interrupt thread\n", name);
    pthread_t thread;
    // Real-time where the unit takes it (DM_CreateThread keeps normal scheduling otherwise).
    if (DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, interrupt_thread, reinterpret_cast<void *>(uintptr_t(id))) !=
        OK) {
        thread_started = false;
        return unexpected("DM_CreateThread(&thread, URGENT_THREAD_PRIORITY, sPWC_INTERRUPT_thread, id)", __LINE__);
    }
    DM_LogMsg(id, DEBUG_IRQ, "%s succeded\n", "sPWC_init_createInterruptThread");
    return OK;
}

// Sets the protection interrupt to 1 first, then takes back the admin that the interrupt thread
// set when it started. If the first call fails, the second is not made.
int sPWC_disable_interrupts(ENTITY_ID id)
{
    DM_LogMsg(id, DEBUG_IRQ, "%s: Disabling protection interrupts\n", "pwc");
    if (HW_API_MATE_IDU_set_protection_interrupt(1) != OK)
        return unexpected("HW_API_MATE_IDU_set_protection_interrupt(1)", __LINE__);
    if (HW_API_MATE_IDU_set_protection_k9q_admin(0) != OK)
        return unexpected("HW_API_MATE_IDU_set_protection_k9q_admin(0)", __LINE__);
    return OK;
}

// Reads by absolute path, so the caller needs no entity id. The value is asked for with DO_DEF,
// unlike the DO_MEM reads elsewhere here, and a null pointer is refused with ERROR.
int PWC_get_clock_recovery(uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (DM_IntGet(PWC_PATH "/clock-recovery", value, DO_DEF) != OK)
        return unexpected("DM_IntGet(/interfaces/pwc/clock-recovery)", __LINE__);
    return OK;
}
