// Radio features and the privilege sets of the protection roles: what a user may set on a
// unit, and what its radio does, as the unit turns active or standby or the protection
// configuration changes.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "engine/entity.h"
#include "engine/entity_life.h"
#include "util/log.h"

#include <atomic>
#include <initializer_list>

namespace {

const char *const MATE_IDU_PATH = "platform/mate-idu";
const char *const PROTECTION_MODE_PATH = "platform/mate-idu/protection-mode";
const char *const RFU_PATH = "/radio/rfu";
const char *const PROTECTION_MUTE_PATH = "/radio/rfu/protection-mute-transmitter";
const char *const REMOTE_COMM_DISABLE_PATH = "platform/remote-idu/remote-communication-disable";
constexpr uint32_t DEBUG_FLAGS = 0x400;
constexpr uint32_t MUTE_ENABLE = 2, MUTE_DISABLE = 3;

// The protection LED forced by a standby unit.
std::atomic<int> led_forced{0};

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Mate_IDU", call, line); }

// 0 stands for "not found", and debug() relies on it to drop its message while the entity does not
// exist.
ENTITY_ID mate_idu_id()
{
    ENTITY_ID id = 0;
    return DM_EntityFind(MATE_IDU_PATH, &id) == OK ? id : 0;
}

template <typename... Args> void debug(const char *format, Args... args)
{
    ENTITY_ID id = mate_idu_id();
    if (id != 0)
        DM_LogMsg(id, DEBUG_FLAGS, format, args...);
}

struct Privilege {
    // One step of a privilege set: the level to give to the parameters whose flags, under the
    // mask, equal the value. For example, 0x1 under 0x10011 takes those with bit 0x1 set and bits
    // 0x10 and 0x10000 clear.
    int level;
    uint32_t value, mask;
};
const Privilege active_set[] = {{ALL_RW_LVL, 0x1, 0x10011}, {ALL_RW_LVL, 0x10000, 0x10011}, {ALL_RW_LVL, 0x8000, 0x8000}};
// The groups of active_set turned read-only, plus one that stays writable. The order counts: flags
// 0x2001 match the first row and become read-only, then match the last row and become writable
// again. With the last row moved up, such a parameter would end read-only.
const Privilege standby_set[] = {
    {RO_LVL, 0x1, 0x10011}, {RO_LVL, 0x10000, 0x10011}, {RO_LVL, 0x8000, 0x8000}, {ALL_RW_LVL, 0x2000, 0x2000}};
// Value and mask are equal here, so a parameter must have both bits of a row to match.
const Privilege own_radio_set[] = {{ALL_RW_LVL, 0x1001, 0x1001}, {ALL_RW_LVL, 0x1020, 0x1020}};

// Called for each matching parameter, with arg pointing at the level. A refusal is logged and OK
// is still returned, so the walk does not see it as a failure.
int set_privilege_of(ENTITY_ID id, const char *name, int, void *arg)
{
    int level = *static_cast<int *>(arg);
    if (DM_SetParamGlobalPrivilege(id, name, level) != OK)
        log_unexpected("DM_SetParamGlobalPrivilege(id, name, privilege)", __LINE__);
    return OK;
}

// A row that fails is logged and the remaining rows are still applied.
void apply_set(const Privilege *rows, size_t count, const char *call)
{
    for (size_t i = 0; i < count; i++)
        if (MATE_IDU_SetGlobalPrivilege(rows[i].level, rows[i].value, rows[i].mask) != OK)
            log_unexpected(call, __LINE__);
}

// Called for each standby radio parameter. The flags are read and written under the entity's type
// name, not its id, so the change belongs to the type. is_synched equal to 1 clears
// MATE_SYNC_PARAM, and any other value sets it on persistent parameters; the other flag bits stay
// as they were.
int change_mate_sync_flag(ENTITY_ID id, const char *name, int, void *arg)
{
    int is_synched = *static_cast<int *>(arg);
    char type[MAX_NAME_LEN] = "";
    if (DM_GetEntityName(id, type) != OK)
        return log_unexpected("DM_GetEntityName(id, entity_name)", __LINE__);
    uint32_t flags = DM_GetParamFlag(type, name);
    debug("MATE_IDU: change_mate_sync_flag: param_name = %s, ,current_flag = 0x%X, is_synched = %s\n", name,
          unsigned(flags), is_synched ? "EN" : "DIS");
    if (is_synched == 1) {
        if ((flags & (PARAM_PERSISTANCE | MATE_SYNC_PARAM)) != 0)
            flags &= ~uint32_t(MATE_SYNC_PARAM);
    } else if ((flags & PARAM_PERSISTANCE) != 0) {
        flags |= MATE_SYNC_PARAM;
    }
    if (DM_SetParamFlag(type, name, flags) != OK)
        return log_unexpected("DM_SetParamFlag(entity_name, param_name, flag)", __LINE__);
    debug("MATE_IDU: change_mate_sync_flag: param_name= %s, new_flag = 0x%X\n", name, unsigned(flags));
    return OK;
}

}  // namespace

// The standby radio settings follow the mate (mirrored) while the radio features are off,
// and stay the unit's own while they are on; the outdoor unit's mute follows suit.
int set_radio_features_params_flags(int is_synched)
{
    // The same two bits serve as value and mask, so only parameters that are both persistent and
    // marked as standby radio settings are visited.
    if (DM_DoAllBranch(DM_ROOT_ID, PARAM_PERSISTANCE | MATE_IDU_STBY_RADIO_CFG_PARAM,
                       PARAM_PERSISTANCE | MATE_IDU_STBY_RADIO_CFG_PARAM, &is_synched, change_mate_sync_flag) != OK)
        return log_unexpected("DM_DoAllBranch(DM_ROOT_ID, 0x1001, 0x1001, change_mate_sync_flag)", __LINE__);
    // A unit without the outdoor-unit module has no mute to block.
    if (MK_UnitHas("rfu", "mute-tx") == 0)
        return OK;
    // The flags are read, changed in one bit and written back, so whatever else marks mute-tx
    // survives.
    uint32_t flags = DM_GetParamFlag("rfu", "mute-tx");
    if (is_synched != 0)
        flags |= MATE_IDU_BLOCKED_ON_STBY_PARAM;
    else
        flags &= ~uint32_t(MATE_IDU_BLOCKED_ON_STBY_PARAM);
    if (DM_SetParamFlag("rfu", "mute-tx", flags) != OK)
        return log_unexpected("DM_SetParamFlag(rfu, mute-tx, flag)", __LINE__);
    return OK;
}

// ENABLE: the protection mutes the transmitter and opens the local-remote channel; any
// other action the reverse.
int set_mute_tx_and_local_remote(uint32_t action)
{
    if (DM_IntSet(PROTECTION_MUTE_PATH, action == MUTE_ENABLE ? 3 : 2, DO_DEF) != OK)
        log_unexpected("DM_IntSet(PROTECTION_MUTE_TRANSMITTER)", __LINE__);
    uint32_t disable = 0;
    if (DM_IntGet(REMOTE_COMM_DISABLE_PATH, &disable, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(REMOTE_COMMUNICATION_DISABLE)", __LINE__);
        // After a failed read the word starts from 0, so what is stored below is 0 or 1.
        disable = 0;
    }
    // Only bit 0 belongs to the protection; the others are kept. With 5 stored, MUTE_ENABLE writes
    // 4 and any other action leaves 5.
    disable = action == MUTE_ENABLE ? disable & ~1u : disable | 1u;
    if (DM_IntSet(REMOTE_COMM_DISABLE_PATH, disable, DO_DEF) != OK)
        log_unexpected("DM_IntSet(REMOTE_COMMUNICATION_DISABLE)", __LINE__);
    return OK;
}

// Acts only on a change between forced and not forced. The exchange expects the opposite state, so
// a second call with on = 1 finds 1 where it expects 0 and returns OK without touching the LED.
// The colour is not remembered: another colour while the LED is already forced has no effect. Of
// several threads asking for the same change, one gets through.
int MATE_IDU_set_protection_led(int color, int on)
{
    int expected = on == 1 ? 0 : 1;
    if (!led_forced.compare_exchange_strong(expected, on == 1 ? 1 : 0))
        return OK;
    debug("MATE_IDU: FORCE LED TO BE %d ,status is %d\n", color, on);
    if (DM_LedSetColor("/platform/idc-board/protection-led", color, on, nullptr) != OK)
        log_unexpected("DM_LedSetColor(protection-led, color, on)", __LINE__);
    return OK;
}

// The walk receives the address of this by-value argument, which lives until the call returns. The
// result is that of the walk; parameters that refuse the level appear only in the log.
int MATE_IDU_SetGlobalPrivilege(int privilege, uint32_t value, uint32_t mask)
{
    return DM_DoAllCompleteBranch(DM_ROOT_ID, value, mask, &privilege, set_privilege_of);
}

// Like its standby counterpart, returns OK whatever the rows gave; failures are in the log.
int MATE_IDU_set_active_privileges()
{
    apply_set(active_set, std::size(active_set), "MATE_IDU_SetGlobalPrivilege(ALL_RW_LVL, value, mask)");
    return OK;
}

int MATE_IDU_set_standby_privileges()
{
    apply_set(standby_set, std::size(standby_set), "MATE_IDU_SetGlobalPrivilege(privilege, value, mask)");
    return OK;
}

namespace {

// Sets the mirroring flags first, then the privileges and the mute that fit the unit's state.
// Callers should pass is_synched as 0 or 1: some tests on the way ask for exactly 1, others for
// anything but 0.
int radio_features_change(int is_synched, int protection_enabled)
{
    uint32_t mode = MATE_IDU_MODE_STANDBY;
    // A mode that cannot be read counts as standby, so the standby branches below run rather than
    // being skipped.
    if (DM_IntGet(PROTECTION_MODE_PATH, &mode, DO_DEF) != OK)
        mode = MATE_IDU_MODE_STANDBY;
    debug("MATE_IDU: RADIO_FEATURES_HANDLER protection_mode = %s, is_synched = %s\n",
          mode == MATE_IDU_MODE_STANDBY ? "STANDBY" : "ACTIVE", is_synched ? "EN" : "DIS");
    if (set_radio_features_params_flags(is_synched) != OK)
        return log_unexpected("set_radio_features_params_flags(is_synched)", __LINE__);
    // Comes before the mode test, so a unit still recorded as standby also gets its write access
    // back once the protection is off.
    if (protection_enabled == 0)
        return MATE_IDU_set_active_privileges();
    // An active unit needs only the flags changed above; its privileges and mute are left alone.
    if (mode != MATE_IDU_MODE_STANDBY)
        return OK;
    if (is_synched == 1) {
        MATE_IDU_set_standby_privileges();
        return set_mute_tx_and_local_remote(MUTE_DISABLE);
    }
    // These rows open the radio parameters on top of the privileges already in force; the rest of
    // the standby set is not applied again. Unlike apply_set, the first failure ends the change,
    // before the mute is touched.
    for (const Privilege &p : own_radio_set)
        if (MATE_IDU_SetGlobalPrivilege(p.level, p.value, p.mask) != OK)
            return log_unexpected("MATE_IDU_SetGlobalPrivilege(ALL_RW_LVL, value, mask)", __LINE__);
    // mute-tx is opened by name, apart from the groups above. The entity id is used only when the
    // find succeeded.
    ENTITY_ID rfu = 0;
    if (DM_EntityFind(RFU_PATH, &rfu) != OK || DM_SetParamGlobalPrivilege(rfu, "mute-tx", ALL_RW_LVL) != OK)
        return log_unexpected("DM_SetParamGlobalPrivilege(rfu_id, MUTE_TX, ALL_RW_LVL)", __LINE__);
    return set_mute_tx_and_local_remote(MUTE_ENABLE);
}

}  // namespace

// On the instance's engine, so that it never interleaves with a switch-over.
int MATE_IDU_handle_radio_features_change(int is_synched, int protection_enabled)
{
    return mate_serial([&] { return radio_features_change(is_synched, protection_enabled); });
}

namespace {

const char *const MRMC_PATH = "/radio/mrmc";
constexpr uint32_t XPIC_SCRIPT = 0x2;  // "script-type" bit

// Gives the named parameters of the outdoor unit the group privilege; -1 at the first that
// cannot take it.
int rfu_privilege(std::initializer_list<const char *> names, int level)
{
    ENTITY_ID rfu = 0;
    if (DM_EntityFind(RFU_PATH, &rfu) != OK)
        return log_unexpected("DM_EntityFind(RFU_PATH, &rfu_id)", __LINE__);
    // Names ahead of a failing one keep their new level; nothing is rolled back.
    for (const char *name : names)
        if (DM_SetParamGlobalPrivilege(rfu, name, level) != OK)
            return log_unexpected("DM_SetParamGlobalPrivilege(rfu_id, name, privilege)", __LINE__);
    return OK;
}

}  // namespace

// Under 2+2 the master alone changes the radio script and the frequencies of both slots (it
// copies them to slot 2): on becoming active the slave's own script command, and with an
// XPIC script the frequencies the pair shares, are read-only; a protection disabled gives
// them back. A unit without the radio script module has none of them.
int MATE_IDU_protection_2p2_change_expetional_param_privilege(ENTITY_ID id, int restore)
{
    ENTITY_ID mrmc = 0;
    // Restoring asks for neither the 2+2 mode, the role nor the script, so it gives access back
    // whatever these are by then.
    if (restore == 1) {
        if (DM_EntityFind(MRMC_PATH, &mrmc) != OK)
            return OK;
        if (CMD_SetGlobalPrivilege(mrmc, "change-script-cmd", ALL_RW_LVL) != OK)
            return log_unexpected("CMD_SetGlobalPrivilege(mrmc_id, CHANGE_SCRIPT_CMD, ALL_RW_LVL)", __LINE__);
        DM_LogMsg(id, DEBUG_FLAGS, "MATE_IDU: Force the privilege of MRMC change script to RW\n");
        // All four frequencies are given back, although a master loses only the two remote ones;
        // granting the other two again changes nothing for it.
        if (rfu_privilege({"tx-freq", "rx-freq", "tx-freq-local-remote", "rx-freq-local-remote"}, ALL_RW_LVL) != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_FLAGS, "MATE_IDU: Force the privilege of RFU TX&RX to RW\n");
        return OK;
    }
    if (Is_protection_2P2() != 1 || DM_EntityFind(MRMC_PATH, &mrmc) != OK)
        return OK;
    uint32_t script = 0;
    if (DM_IntGetByName(mrmc, "script-type", 0, &script, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(mrmc_id, SCRIPT_TYPE)", __LINE__);
    bool xpic = (script & XPIC_SCRIPT) != 0;
    if (Is_protection_2P2_master() == 1) {
        // Without an XPIC script the master keeps everything. With one it loses only the remote
        // frequencies and goes on setting its own tx-freq and rx-freq.
        if (!xpic)
            return OK;
        if (rfu_privilege({"tx-freq-local-remote", "rx-freq-local-remote"}, RO_LVL) != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_FLAGS, "MATE_IDU: Set the privilege of RFU Remote TX&RX to RO\n");
    } else if (Is_protection_2P2_slave() == 1) {
        // The slave loses the script command whatever the script is; the test for XPIC further
        // down decides only about the frequencies.
        if (CMD_SetGlobalPrivilege(mrmc, "change-script-cmd", RO_LVL) != OK)
            return log_unexpected("CMD_SetGlobalPrivilege(mrmc_id, CHANGE_SCRIPT_CMD, RO_LVL)", __LINE__);
        DM_LogMsg(id, DEBUG_FLAGS, "MATE_IDU: Set the privilege of MRMC change script to RO\n");
        if (!xpic)
            return OK;
        if (rfu_privilege({"tx-freq-local-remote", "rx-freq-local-remote", "tx-freq", "rx-freq"}, RO_LVL) != OK)
            return ERROR;
        DM_LogMsg(id, DEBUG_FLAGS, "MATE_IDU: Set the privilege of RFU TX&RX to RO\n");
    }
    return OK;
}

namespace {
// The protection record, or none with the check line.
state_context *context()
{
    // The pointer is read once, so the test and the caller's use concern the same record. Callers
    // must handle nullptr; the two below answer 0 for it.
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        DM_CHECK_LINE("state_context==NULL");
    return ctx;
}
}  // namespace

// Looks at the slot role alone, without asking whether 2+2 is configured; Is_protection_2P2_master
// requires both.
int Is_master()
{
    state_context *ctx = context();
    return ctx != nullptr && ctx->slot_role_2p2.load() == 1 ? 1 : 0;
}

int Is_protection_2P2()
{
    state_context *ctx = context();
    return ctx != nullptr && ctx->admin.load() == MATE_IDU_PROT_2PLUS2_HSB ? 1 : 0;
}

// In these three the call to Is_protection_2P2 must stay on the left of the &&: its 1 shows that
// the record exists, and only then is mate_ctx dereferenced.
int Is_protection_2P2_ready() { return Is_protection_2P2() == 1 && mate_ctx->state_2p2.load() == 3 ? 1 : 0; }
int Is_protection_2P2_master() { return Is_protection_2P2() == 1 && mate_ctx->slot_role_2p2.load() == 1 ? 1 : 0; }
// Role 1 is the master and 2 the slave. With any other role both tests give 0, so "not master"
// does not mean "slave".
int Is_protection_2P2_slave() { return Is_protection_2P2() == 1 && mate_ctx->slot_role_2p2.load() == 2 ? 1 : 0; }
