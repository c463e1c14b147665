// What other modules ask of the protection module (the mate unit, "platform/mate-idu").
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The "mate-idu" entity type and its instance 0 under "/platform" (tree builder). 0 / -1,
// the instance's id.
int MATE_IDU_create_entity();
int MATE_IDU_create_instance(ENTITY_ID parent);

// Protection admin values of "platform/mate-idu/protection-admin" and modes of
// "platform/mate-idu/protection-mode".
enum {
    MATE_IDU_PROT_1PLUS1_HSB = 2,
    MATE_IDU_PROT_DISABLE = 3,
    MATE_IDU_PROT_2PLUS2_HSB = 4,
    MATE_IDU_PROT_2PLUS0_HSB = 5,
};
enum { MATE_IDU_MODE_ACTIVE = 0, MATE_IDU_MODE_STANDBY = 1 };

// The unit's protection as every module reads it: admin and mode from "platform/mate-idu"
// (each out may be none). A unit without that instance is an unprotected, active unit:
// 3 "disable" and 0 "active". 0, or -1 when the instance exists and a read failed (the
// outs are then left alone).
int MATE_IDU_get_protection(uint32_t *admin, uint32_t *mode);

// Whether this unit can talk to its mate: always 1 on this board.
int MATE_COM_is_supported();

// 1 once this unit's protection mode has been decided; a unit without protection has
// nothing to decide.
int MATE_IDU_is_mode_determined();

// 1 when the unit is standby and no switch-over runs, or active with one running (the mode
// word still holds the mode being left); else 0, also on a unit without the protection
// instance. The Ethernet ports keep learning off while it is 1.
int MATE_IDU_is_standby_activity_mode_determined();
// 1 while a configuration copy to the mate unit runs, else 0.
int MATE_IDU_is_copy_to_mate_in_progress();
// 1 while datagrams arrive from the mate unit (its protocol session is up), else 0.
int MATE_IDU_is_mate_session_up();
// 1 while the protection waits for its mate and this unit is active (it carries the traffic
// alone), else 0.
int MATE_IDU_is_waiting_active();
// Before a reboot: the active unit of a protected pair hands the traffic to its mate (a
// manual switch), its queued notifications are handled and the protection instance is
// inhibited. 0, or -1 when the protection's admin or mode cannot be read; nothing on a unit
// without the protection instance.
int MATE_IDU_reboot_switch_check();
// 1 while a multi-unit LAG change holds the local lockout request it forced on, with the
// request's state before it in *initial; else 0. A process that ends meanwhile puts it back.
int MATE_IDU_lockout_to_restore(uint8_t *initial);

// Creation-flag bits the protection selects parameters and commands by.
enum : uint32_t {
    MATE_IDU_STBY_RADIO_CFG_PARAM = 0x1000,   // a radio setting the standby unit may keep for itself
    MATE_IDU_PERMIT_CMD_ON_STBY = 0x2000,     // a command usable on the standby unit
    MATE_IDU_BLOCKED_ON_STBY_PARAM = 0x8000,  // blocked on the standby unit
};

// Applies the unit's radio features to protection: is_synched 1 when the radio features are
// off (the standby unit's radio settings follow the mate, its transmitter is muted by the
// protection), protection_enabled 1 when protection is configured. Re-flags the standby
// radio settings, then applies the active privilege set (protection disabled) or, on the
// standby unit, the standby set or the unit's own radio settings. 0, or -1 at the first
// failure (earlier steps stay applied). A unit whose protection mode cannot be read counts
// as standby.
int MATE_IDU_handle_radio_features_change(int is_synched, int protection_enabled);
// Sets the privilege of every parameter and command of the tree whose creation flags under
// mask equal value; a refused one is logged and the walk goes on. The walk's result.
int MATE_IDU_SetGlobalPrivilege(int privilege, uint32_t value, uint32_t mask);
// The privilege sets of the active and the standby unit; failures are logged. 0.
int MATE_IDU_set_active_privileges();
int MATE_IDU_set_standby_privileges();

// 0 only on the standby unit of an enabled protection whose radio script runs in adaptive
// ACM ("/radio/mrmc/operation-mode" 2), else 1; a unit without that script counts as not
// adaptive.
int MATE_IDU_is_acm_switch_allowed();
// Switches the protection's excessive-BER switching off, in memory only ("excessive-ber-
// switch-admin" 3); nothing on a unit without the protection instance. 0 or -1.
int MATE_IDU_disable_exc_ber_admin();

// The id of the "platform/mate-idu" instance, 0 on a unit without it.
int MATE_IDU_get_id();
// 1 when this unit's radio configuration is mirrored to the mate unit: the active unit
// of a 2+2 pair and a change from a user's client; 0 otherwise (always on a unit
// without the protection instance); -1 when a value cannot be read.
int MATE_IDU_check_freq_internal_copy();
// 1 when a frequency set is copied to the mate unit: this unit is the active master of a
// 2+2 pair ("protection-admin" 4, "protection-mode" 0), runs an XPIC radio script (bit 1 of
// "/radio/mrmc/script-type") and the set came from a user's client; 0 otherwise (always on a
// unit without the protection instance); -1 when a value cannot be read.
int MATE_IDU_check_freq_internal_copy_xpic();

// Held around the copy of a user's radio change to slot 2 (after the user's own checks
// passed here): the copy is the 2+2 master's act, so it runs at the engine's privilege, past
// slot 2's users, for whom the script and the shared frequencies are read-only.
struct MATE_IDU_CopyPrivilege {
    int saved;
    MATE_IDU_CopyPrivilege();
    ~MATE_IDU_CopyPrivilege();
    MATE_IDU_CopyPrivilege(const MATE_IDU_CopyPrivilege &) = delete;
    MATE_IDU_CopyPrivilege &operator=(const MATE_IDU_CopyPrivilege &) = delete;
};

// The 2+2 roles, from the protection record (0 without it): the unit in slot 1 (master),
// protection 2+2, 2+2 running, and the 2+2 master or slave.
int Is_master();
int Is_protection_2P2();
int Is_protection_2P2_ready();
int Is_protection_2P2_master();
int Is_protection_2P2_slave();

// The mate unit's MAC address as last learnt from the mate (6 bytes, all 0 before that).
const uint8_t *MATE_COM_get_mate_mac_addr();
