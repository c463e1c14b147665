// The unit's protection as the other modules read it, whether or not the unit has the
// protection module's instance.
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "engine/vrex.h"
#include "engine/entity_life.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"


namespace {

const char *const MATE_IDU_PATH = "platform/mate-idu";
constexpr uint32_t MRMC_ACM_ADAPTIVE_MODE = 2;

// The path is looked up again on each call, so the answer changes as soon as the entity appears or
// goes. Nothing is cached that would have to be reset.
bool have_mate_idu()
{
    ENTITY_ID id = 0;
    return DM_EntityFind(MATE_IDU_PATH, &id) == OK;
}

constexpr int HAND_OVER_MS = 5000, HAND_OVER_POLL_MS = 100;

// Whether the FPGA has made this unit standby, waiting up to HAND_OVER_MS for it.
bool handed_over()
{
    // The read comes before the time check, so there is one last look after the final delay:
    // waited runs 0, 100 ... 5000, which makes 51 reads and 50 delays. A failed read counts as not
    // standby yet and is tried again. Time spent in the reads is not counted.
    for (int waited = 0;; waited += HAND_OVER_POLL_MS) {
        uint8_t activity = 0;
        if (HW_API_MATE_IDU_get_protection_mode(&activity) == OK && activity == MATE_IDU_MODE_STANDBY)
            return true;
        if (waited >= HAND_OVER_MS)
            return false;
        DM_Delay(HAND_OVER_POLL_MS);
    }
}

}  // namespace

// Either pointer may be null when the caller wants only the other value. A unit without the
// instance answers OK with protection disabled and mode active, so a caller can treat a lone unit
// like any active one.
int MATE_IDU_get_protection(uint32_t *admin, uint32_t *mode)
{
    if (!have_mate_idu()) {
        if (admin != nullptr)
            *admin = MATE_IDU_PROT_DISABLE;
        if (mode != nullptr)
            *mode = MATE_IDU_MODE_ACTIVE;
        return OK;
    }
    // Both reads go into locals first: if the second one fails, the caller's variables still hold
    // what they held before the call.
    uint32_t a = 0, m = 0;
    if (admin != nullptr && DM_IntGet("platform/mate-idu/protection-admin", &a, DO_DEF) != OK)
        return ERROR;
    if (mode != nullptr && DM_IntGet("platform/mate-idu/protection-mode", &m, DO_DEF) != OK)
        return ERROR;
    if (admin != nullptr)
        *admin = a;
    if (mode != nullptr)
        *mode = m;
    return OK;
}

int MATE_COM_is_supported() { return 1; }

int MATE_IDU_is_mode_determined()
{
    // A unit without the protection instance has no mode to decide.
    state_context *ctx = mate_ctx;
    return ctx == nullptr || !have_mate_idu() || ctx->mode_determined.load() != 0 ? 1 : 0;
}

// A missing context or instance gives 0 here, whereas MATE_IDU_is_mode_determined gives 1.
// switch_over stores the new mode near its end, so "active with a switch in progress" still shows
// the old mode, while standby counts once no switch is running.
int MATE_IDU_is_standby_activity_mode_determined()
{
    state_context *ctx = mate_ctx;
    if (ctx == nullptr || !have_mate_idu())
        return 0;
    uint32_t mode = ctx->mode.load();
    int programming = ctx->switch_in_progress.load();
    int answer = (mode == MATE_IDU_MODE_STANDBY && programming == 0) || (mode == MATE_IDU_MODE_ACTIVE && programming == 1)
                     ? 1
                     : 0;
    DM_LogMsg(mate_idu_instance.load(), 0x20000000,
              "MATE_IDU_is_standby_activity_mode_determined: Mode %d, prog %d, ret %d\n", int(mode), programming, answer);
    return answer;
}

int MATE_IDU_is_copy_to_mate_in_progress()
{
    state_context *ctx = mate_ctx;
    return ctx != nullptr && ctx->copy_in_progress.load() != 0 ? 1 : 0;
}

int MATE_IDU_is_mate_session_up()
{
    state_context *ctx = mate_ctx;
    return ctx != nullptr && ctx->udp_operative.load() != 0 ? 1 : 0;
}

int MATE_IDU_is_waiting_active()
{
    state_context *ctx = mate_ctx;
    if (ctx == nullptr || !have_mate_idu() || ctx->next_state.load() != STATE_WAIT)
        return 0;
    uint32_t mode = MATE_IDU_MODE_STANDBY;
    return MATE_IDU_get_protection(nullptr, &mode) == OK && mode == MATE_IDU_MODE_ACTIVE ? 1 : 0;
}

// Order matters: the switch command and the wait need the entity still working, so resetting is
// set and the entity inhibited after them. Once admin and mode are read, failures are logged and
// the answer stays OK; an unreadable admin or mode gives ERROR before anything has been changed.
int MATE_IDU_reboot_switch_check()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(MATE_IDU_PATH, &id) != OK)
        return OK;
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_STANDBY;
    if (DM_IntGetByName(id, "protection-admin", 0, &admin, DO_DEF) != OK ||
        DM_IntGetByName(id, "protection-mode", 0, &mode, DO_DEF) != OK) {
        log_err("MATE_IDU_reboot_switch_check: the protection admin or mode cannot be read");
        return ERROR;
    }
    state_context *ctx = mate_ctx;
    // A standby unit, an unprotected one or one whose role is still open has nothing to hand over,
    // so it skips both the command and the wait of up to five seconds. When the command itself
    // fails, the wait below still runs.
    bool handing = ctx != nullptr && ctx->mode_determined.load() != 0 && admin != MATE_IDU_PROT_DISABLE &&
                   mode == MATE_IDU_MODE_ACTIVE;
    if (handing) {
        // The mate takes the traffic before this unit goes down.
        log_notice("MATE_IDU: INVOKE MANUAL SWITCH (reboot)");
        if (CMD_ExecCommand(id, "manual-switch-cmd", "manual-switch-cmd") != OK)
            log_err("MATE_IDU_reboot_switch_check: manual-switch-cmd failed");
    }
    if (DM_NotifySync(id) != OK)
        log_err("MATE_IDU_reboot_switch_check: DM_NotifySync(id) failed");
    // The request of a report unit goes through its mate, whose switch comes back a while
    // later: the unit stays up until its FPGA has made it standby, or the mate had its time.
    if (handing && !handed_over())
        log_err("MATE_IDU_reboot_switch_check: the mate did not take the traffic over within %d ms", HAND_OVER_MS);
    if (ctx != nullptr)
        ctx->resetting.store(1);
    if (DM_EntityInhibit(id) != OK)
        log_err("MATE_IDU_reboot_switch_check: DM_EntityInhibit(id) failed");
    return OK;
}

// The answer is 0 in one case: protection enabled, this unit standby and the script mode 2.
// Whatever cannot be read counts in favour of allowing the switch.
int MATE_IDU_is_acm_switch_allowed()
{
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(&admin, &mode) != OK)
        return 1;
    if (admin == MATE_IDU_PROT_DISABLE || mode != MATE_IDU_MODE_STANDBY)
        return 1;
    // A unit without the radio script runs no adaptive script.
    uint32_t script_mode = 0;
    if (DM_IntGet("/radio/mrmc/operation-mode", &script_mode, DO_DEF) != OK)
        return 1;
    return script_mode == MRMC_ACM_ADAPTIVE_MODE ? 0 : 1;
}

int MATE_IDU_disable_exc_ber_admin()
{
    if (!have_mate_idu())
        return OK;
    // Written with DO_MEM, which leaves alone the DO_FILE value that exc_ber_without_protection
    // reads back when protection ends.
    if (DM_IntSet("platform/mate-idu/excessive-ber-switch-admin", MATE_IDU_PROT_DISABLE, DO_MEM) != OK) {
        log_err("ERROR in MATE_IDU_disable_exc_ber_admin() - failed to disable EXC_BER_SWITCH_ADMIN");
        return ERROR;
    }
    return OK;
}

int MATE_IDU_get_id()
{
    ENTITY_ID id = 0;
    return DM_EntityFind(MATE_IDU_PATH, &id) == OK ? int(id) : 0;
}

namespace {

// Three answers: 1 to copy, 0 not to, -1 when a value could not be read. The XPIC form adds one
// condition, the script type.
int check_freq_internal_copy(bool xpic)
{
    if (!have_mate_idu())
        return 0;
    uint32_t admin = 0, mode = 0, script = 0;
    if (MATE_IDU_get_protection(&admin, &mode) != OK)
        return -1;
    // A unit without the radio script runs no XPIC script.
    ENTITY_ID mrmc = 0;
    // Without the radio script entity the read is skipped and script stays 0, which makes the XPIC
    // condition false. An entity that is there but cannot be read is a failure instead.
    if (xpic && DM_EntityFind("/radio/mrmc", &mrmc) == OK && DM_IntGet("/radio/mrmc/script-type", &script, DO_DEF) != OK)
        return -1;
    // Only a user's own request is copied: the copy itself reaches slot 2 from another
    // unit's engine, and the engine's threads act on their own.
    int source = DM_GetSource();
    bool user = source == SRC_UNKNOWN_CLIENT || source == SRC_CLI || source == SRC_WEB || source == SRC_SNMP ||
                source == SRC_NMS;
    // Bit 1 of the script type marks XPIC: 2 and 3 pass, 1 and 4 do not.
    bool master = Is_master() == 1, two_plus_two = admin == MATE_IDU_PROT_2PLUS2_HSB,
         active = mode == MATE_IDU_MODE_ACTIVE, xpic_script = (script & 0x2) != 0;
    bool copy = master && two_plus_two && active && user && (!xpic || xpic_script);
    ENTITY_ID self = ENTITY_ID(MATE_IDU_get_id());
    const char *result = copy ? "TRUE" : "FALSE";
    if (xpic)
        DM_LogMsg(self, 0x4000000, "MATE_IDU: Check freq internal copy conditions return %s\n(%s,%s,%s,%s)\n", result,
                  master ? "Master" : "Not Master", two_plus_two ? "2+2" : "Not 2+2", active ? "Active" : "Standby",
                  xpic_script ? "XPIC" : "Not XPIC");
    else
        DM_LogMsg(self, 0x4000000, "MATE_IDU: Check freq internal copy conditions return %s\n(%s,%s,%s)\n", result,
                  master ? "Master" : "Not Master", two_plus_two ? "2+2" : "Not 2+2", active ? "Active" : "Standby");
    return copy ? 1 : 0;
}

}  // namespace

int MATE_IDU_check_freq_internal_copy() { return check_freq_internal_copy(false); }

int MATE_IDU_check_freq_internal_copy_xpic() { return check_freq_internal_copy(true); }

// The constructor keeps the value DM_SetPrivilege hands back and the destructor sets it again, so
// the privilege is restored on early returns too. Nested objects unwind in reverse order, each to
// what it found.
MATE_IDU_CopyPrivilege::MATE_IDU_CopyPrivilege() : saved(DM_SetPrivilege(4)) {}
MATE_IDU_CopyPrivilege::~MATE_IDU_CopyPrivilege() { DM_SetPrivilege(saved); }
