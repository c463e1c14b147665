// The parameters of the radio script entity beside "mrmc-script": what the
// loaded script says about itself, the operation mode and its profile limits,
// what the modem runs now, the power adaptation settings and switches, with
// their hooks; the entity's alarms; the script-type bits; the creation of the
// type.
#define DM_LOG_FILE "MRMC/mrmc_params"
#include "MRMC/MRMC.h"
#include "MRMC/tdm_radio_pm.h"
#include "MRMC/mrmc_internal.h"

#include "RFU/RFU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_e1t1.h"
#include "hw/hw_api_framer.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Serves as the upper bound for rows whose value has no tighter limit, such as the VC counts and
// the per-direction bandwidths.
constexpr uint32_t U32_MAX = 0xFFFFFFFFu;
constexpr uint32_t STBY_RADIO_CFG_PARAM = 0x1000;
// These are parameter values, not booleans: both are non-zero, so an admin value has to be
// compared with ENABLE and can't be used directly as a condition. The enable/disable rows start
// their range at ENABLE, which makes DISABLE the second name of enable_names.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t MAX_VC = 84;

// Clears *ok on a failed read and leaves it alone on success, so several reads can share one flag
// that the caller sets to true beforehand. The returned number counts only while the flag is still
// true; unlike most reads here, a failure is not logged.
uint32_t get_int(ENTITY_ID id, const char *name, bool *ok)
{
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK)
        *ok = false;
    return v;
}

// The current selection and its script header; false (with the module's debug
// line) when either is missing.
bool current(ENTITY_ID id, user_selection *sel, const modem_script_hdr **hdr, bool quiet = false)
{
    // The lookup takes two steps: the value of "mrmc-script" is the key of a selection, and that
    // selection's mrmc_val is the key of the script header. The two numbers are different keys, so
    // the parameter's value can't be passed to MRMC_find_header directly.
    uint32_t v = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &v, DO_DEF) != OK) {
        MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT,0,&mrmc_val,DO_DEF)", __LINE__);
        return false;
    }
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: mrmc_db is NULL \n");
        return false;
    }
    if (!MRMC_find_selection(v, sel)) {
        // The quiet flag silences just the two missing-record lines. A failed read of the
        // parameter and absent tables are still logged, since those don't depend on which script
        // is selected.
        if (!quiet)
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: didn't find %d user_selection in hash \n", int(v));
        return false;
    }
    *hdr = MRMC_find_header(sel->mrmc_val);
    if (*hdr == nullptr) {
        if (!quiet)
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: didn't find %d modem_script_hdr in hash \n", int(v));
        return false;
    }
    return true;
}

// Gives the mode the profile choices in this file turn on: 0 regular, 1 fixed ACM, 2 adaptive ACM,
// in the order of mode_names. It does not check the range, so callers decide for themselves what a
// mode above 2 means.
int operation_mode(ENTITY_ID id, uint32_t *mode)
{
    if (DM_IntGetByName(id, "operation-mode", 0, mode, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, OPERATION_MODE, 0, (int*)&op_mode , DO_DEF)", __LINE__);
    return OK;
}

// Keeps the later accesses to profiles[p] inside the array of MRMC_MAX_PROFILES entries: 15 passes
// and 16 is refused. The argument is unsigned, so a negative number converted on the way in shows
// up as a huge value and is refused as well. On refusal *out is left as it was.
int bounded_profile(ENTITY_ID id, uint32_t p, uint32_t *out)
{
    if (p > 15) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: acm profile is out of boundary\n");
        log_err("MRMC: acm profile is out of boundary\n");
        return ERROR;
    }
    *out = p;
    return OK;
}

// The TX (or RX) profile in use: the configured one in modes 0 and 1, the
// modem's in mode 2.
int profile_in_use(ENTITY_ID id, bool tx, uint32_t *p)
{
    // Picks the parameter by mode and direction. The adaptive names and "current-rx-profile" are
    // rows with get hooks, so reading them ends in the framer, while "current-tx-profile" is a
    // stored setting. For an asymmetric script in modes 0 and 1 the RX side comes out as profile
    // 0, because CURRENT_RX_PROFILE_get answers that without asking the framer.
    uint32_t mode = 0, v = 0;
    if (operation_mode(id, &mode) != OK)
        return ERROR;
    const char *name = nullptr;
    if (mode <= 1)
        name = tx ? "current-tx-profile" : "current-rx-profile";
    else if (mode == 2)
        name = tx ? "current-acm-adaptive-tx-profile" : "current-acm-adaptive-rx-profile";
    else
        return ERROR;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK)
        return MRMC_log_unexpected(name, __LINE__);
    return bounded_profile(id, v, p);
}

// A failed read is logged and then counts as symmetric, so callers can't tell the two apart.
// CURRENT_RX_PROFILE_get and RX_OCCUPIED_BW_get read the parameter themselves because they return
// an error in that case.
bool is_asym_param(ENTITY_ID id)
{
    uint32_t v = 0;
    if (DM_IntGetByName(id, "is-asymmetric-script", 0, &v, DO_DEF) != OK) {
        MRMC_log_unexpected("DM_IntGetByName(id,IS_ASYMMETRIC_SCRIPT,0,&is_asym_script,DO_DEF)", __LINE__);
        return false;
    }
    return v == 1;
}

// A field of the current script's header.
int header_field(ENTITY_ID id, uint32_t *value, uint32_t (*field)(const modem_script_hdr &))
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    if (!current(id, &sel, &h))
        return ERROR;
    *value = field(*h);
    return OK;
}

// A profile nibble of the framer.
int framer_profile(int (*read)(uint8_t *), uint32_t *value)
{
    // The framer calls write a single byte. Reading into a local uint8_t and then widening it sets
    // all four bytes of *value; handing them the address of the 32-bit value would leave the other
    // three bytes as they were.
    uint8_t p = 0;
    if (read(&p) != OK)
        return ERROR;
    *value = p;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Get hooks

int LOADED_SCRIPT_VERSION_get(ENTITY_ID id, int, int len, void *dst)
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    if (!current(id, &sel, &h))
        return ERROR;
    // The version comes from a script file, so it is passed as an argument and not as the format:
    // a percent sign in it is copied as text. Output longer than the destination is cut at len - 1
    // characters and still terminated.
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", h->version);
    return OK;
}

int LOADED_SCRIPT_DESCRIPTION_get(ENTITY_ID id, int, int len, void *dst)
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    if (!current(id, &sel, &h))
        return ERROR;
    char type[33];
    // An asymmetric script gets its own layout, with a bandwidth and a bitrate for each direction;
    // other scripts show a single figure for both. The text is built in a local buffer as large as
    // the parameter's declared 1024 bytes and then cut to the caller's length.
    MRMC_ScriptTypeToStr(h->script_type, type, sizeof type);
    char text[1024];
    if (MRMC_IsAsymmetricScript(h->script_type) == 1)
        std::snprintf(text, sizeof text,
                      "script name = %s\nscript type = %s\ntx occupied bandwidth = "
                      "%d\nrx occupied bandwidth = "
                      "%d\nrfu grade   = %s\ntx bitrate  = %d\nrx bitrate  = "
                      "%d\nfree text   = %s",
                      sel.name, type, int(h->occupied_bw), int(h->extra_future_use),
                      MRMC_grade_name(sel.grade & 0x3FFFFFFF), int(sel.bitrate), int(sel.rx_bitrate), h->free_text);
    else
        std::snprintf(text, sizeof text,
                      "script name        = %s\nscript type        = %s\noccupied "
                      "bandwidth = %d\nrfu grade          = "
                      "%s\nbitrate            = %d\nfree text          = %s",
                      sel.name, type, int(h->occupied_bw), MRMC_grade_name(sel.grade), int(sel.bitrate), h->free_text);
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", text);
    return OK;
}

int OPERATION_MODE_get(ENTITY_ID id, int, uint32_t *value)
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    // With no selection, or with a script that is not ACM, the hook returns OK and leaves *value
    // as the caller passed it, so the caller's number stands. The lookup is quiet because a
    // missing record is an accepted case here and not an error.
    if (!current(id, &sel, &h, true) || MRMC_IsAcmScript(h->script_type) == 0)
        return OK;
    uint8_t on = 0;
    if (HW_API_FRAMER_get_modem_engine_enable(&on) != OK)
        return ERROR;
    *value = on != 0 ? 1 : 0;
    return OK;
}

int ACM_TX_PROFILE_get(ENTITY_ID, int, uint32_t *value)
{
    return framer_profile(HW_API_FRAMER_get_acm_tx_profile, value);
}

int ACM_RX_PROFILE_get(ENTITY_ID, int, uint32_t *value)
{
    return framer_profile(HW_API_FRAMER_get_acm_rx_profile, value);
}

int CURRENT_RX_PROFILE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t asym = 0;
    if (DM_IntGetByName(id, "is-asymmetric-script", 0, &asym, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id, IS_ASYMMETRIC_SCRIPT, 0, (int*)&is_asym , DO_DEF)", __LINE__);
    // An asymmetric script is reported as profile 0 without reading the framer register. The
    // readers of "current-rx-profile", such as profile_in_use and limit_profile, therefore work
    // with profile 0 for such a script outside adaptive mode.
    if (asym == 1) {
        *value = 0;
        return OK;
    }
    return framer_profile(HW_API_FRAMER_get_reg10_profile, value);
}

int OCCUPIED_BANDWIDTH_get(ENTITY_ID id, int, uint32_t *value)
{
    return header_field(id, value, [](const modem_script_hdr &h) {
        // For an asymmetric script the bandwidths of both directions are added: 28000 kHz and
        // 14000 kHz give 42000. For other scripts the second field is left out of the sum, since
        // it carries a bandwidth only in the asymmetric case.
        return h.occupied_bw + (MRMC_IsAsymmetricScript(h.script_type) == 1 ? h.extra_future_use : 0);
    });
}

// A field of the TX or RX profile in use.
int profile_field(ENTITY_ID id, bool tx, uint32_t *value, uint32_t (*field)(const modem_script_hdr &, uint32_t))
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    uint32_t p = 0;
    if (!current(id, &sel, &h) || profile_in_use(id, tx, &p) != OK)
        return ERROR;
    *value = field(*h, p);
    return OK;
}

int CURRENT_TX_QAM_get(ENTITY_ID id, int, uint32_t *value)
{
    return profile_field(id, true, value,
                         [](const modem_script_hdr &h, uint32_t p) { return uint32_t(h.profiles[p].qam); });
}
int CURRENT_RX_QAM_get(ENTITY_ID id, int, uint32_t *value)
{
    return profile_field(id, false, value,
                         [](const modem_script_hdr &h, uint32_t p) { return uint32_t(h.profiles[p].qam); });
}
int CURRENT_TX_BITRATE_get(ENTITY_ID id, int, uint32_t *value)
{
    return profile_field(id, true, value, [](const modem_script_hdr &h, uint32_t p) { return h.profiles[p].bitrate; });
}
int CURRENT_RX_BITRATE_get(ENTITY_ID id, int, uint32_t *value)
{
    return profile_field(id, false, value, [](const modem_script_hdr &h, uint32_t p) {
        // Only an asymmetric script carries a separate RX rate. For the others the single bitrate
        // holds for both directions, so reading rx_bitrate there would not give the rate in use.
        return MRMC_IsAsymmetricScript(h.script_type) == 1 ? h.profiles[p].rx_bitrate : h.profiles[p].bitrate;
    });
}

// The profile the chosen maximum stands at: 0 in regular mode, else the
// adaptive maximum.
int max_chosen(ENTITY_ID id, bool rx, uint32_t *value)
{
    user_selection sel;
    const modem_script_hdr *h = nullptr;
    uint32_t mode = 0, p = 0;
    if (!current(id, &sel, &h) || operation_mode(id, &mode) != OK)
        return ERROR;
    // In mode 0 the read is skipped and p keeps its initial 0, so the rate of profile 0 is
    // reported. In the other modes, with a maximum of 5, the rate comes from profiles[5]. Passing
    // p both by value and as the output is fine, since bounded_profile tests its own copy before
    // it writes.
    if (mode != 0 &&
        (DM_IntGetByName(id, "max-adaptive-acm-rx-profile", 0, &p, DO_DEF) != OK || bounded_profile(id, p, &p) != OK))
        return ERROR;
    *value = rx && MRMC_IsAsymmetricScript(h->script_type) == 1 ? h->profiles[p].rx_bitrate : h->profiles[p].bitrate;
    return OK;
}
// Serves both "max-chosen-bitrate" and "tx-max-chosen-bitrate", which differ in default, range and
// access level but not in how the value is found. A change here shows up in both parameters.
int MAX_CHOSEN_BITRATE_get(ENTITY_ID id, int, uint32_t *value) { return max_chosen(id, false, value); }
int RX_MAX_CHOSEN_BITRATE_get(ENTITY_ID id, int, uint32_t *value) { return max_chosen(id, true, value); }

int SYSTEM_FACTOR_get(ENTITY_ID id, int, uint32_t *value)
{
    return header_field(id, value, [](const modem_script_hdr &h) { return uint32_t(h.system_factor); });
}

int CURRENT_SCRIPT_CAPACITY_get(ENTITY_ID id, int, uint32_t *value)
{
    *value = 0;
    // *value has been set to 0 first, so each error return below leaves a defined capacity of 0.
    // The hook repeats the lookup steps of current() in order to log them under its own name.
    uint32_t mode = 0, p = 0;
    if (operation_mode(id, &mode) != OK)
        return ERROR;
    if (mode > 2) {
        DM_LogMsg(id, MRMC_DBG_INIT, "CURRENT_SCRIPT_CAPACITY_get: operational mode unknown \n");
        log_err("CURRENT_SCRIPT_CAPACITY_get: operational mode unknown \n");
        return ERROR;
    }
    // In adaptive mode the capacity is that of the configured maximum profile, not of the profile
    // the modem happens to run, so it doesn't move with the link. Modes 0 and 1 use the configured
    // TX profile. The rate taken at the end is the bitrate field, which for an asymmetric script
    // is the TX rate.
    const char *name = mode == 2 ? "max-adaptive-acm-rx-profile" : "current-tx-profile";
    if (DM_IntGetByName(id, name, 0, &p, DO_DEF) != OK)
        return MRMC_log_unexpected(name, __LINE__);
    if (p > 15) {
        DM_LogMsg(id, MRMC_DBG_INIT, "CURRENT_SCRIPT_CAPACITY_get: acm profile is out of boundary\n");
        log_err("CURRENT_SCRIPT_CAPACITY_get: acm profile is out of boundary\n");
        return ERROR;
    }
    uint32_t v = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &v, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT,0,&mrmc_val,DO_DEF)", __LINE__);
    user_selection sel;
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_INIT, "CURRENT_SCRIPT_CAPACITY_get: mrmc_db is NULL \n");
        return ERROR;
    }
    if (!MRMC_find_selection(v, &sel)) {
        DM_LogMsg(id, MRMC_DBG_INIT, "CURRENT_SCRIPT_CAPACITY_get: didn't find %d user_selection in hash \n", int(v));
        return ERROR;
    }
    const modem_script_hdr *h = MRMC_find_header(sel.mrmc_val);
    if (h == nullptr) {
        DM_LogMsg(id, MRMC_DBG_INIT,
                  "CURRENT_SCRIPT_CAPACITY_get: didn't find %d modem_script_hdr in "
                  "hash \n",
                  int(v));
        return ERROR;
    }
    *value = h->profiles[p].bitrate;
    return OK;
}

// Fixed ACM mode counts as disabled: modes 0 and 1 both give DISABLE, and only mode 2 gives
// ENABLE. An ACM script alone is therefore not enough for this parameter to say enabled.
int CURRENT_ACM_MODE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t mode = 0;
    if (operation_mode(id, &mode) != OK)
        return ERROR;
    *value = mode == 2 ? ENABLE : DISABLE;
    return OK;
}

int RFU_QAM_get(ENTITY_ID id, int, uint32_t *value)
{
    // Finds the QAM in three ways, tried in order: from the reference class when power adaptation
    // applies, from the configured maximum profile in adaptive mode, and from the current TX
    // profile in modes 0 and 1. The order matters, because the first case also has mode 2 and
    // would otherwise be taken by the second.
    uint32_t admin = 1, mode = 0, status = 0, tobrin = 0;
    bool ok = true;
    admin = get_int(id, "adaptive-tx-power-admin", &ok);
    if (!ok || operation_mode(id, &mode) != OK)
        return ERROR;
    DM_IntGet("/radio/rfu/communication-status", &status, DO_DEF);
    // A failed query is logged and counted as "not this outdoor unit". The hook then carries on
    // with the profile-based answer instead of failing the whole read.
    if (RFU_IsTobrin(&tobrin) != OK) {
        MRMC_log_unexpected("RFU_IsTobrin(&is_tobrin_odu)", __LINE__);
        tobrin = 0;
    }
    // An admin value of 0 means adaptation is enabled, as power_admin_names puts the enable name
    // first. All four conditions must hold; if one fails, the reference class has no influence on
    // the result.
    if (admin == 0 && mode == 2 && status == 2 && tobrin == 1) {
        // The entries line up with ref_class_names: index 0 "class-2" gives 4, index 2 "class-5b"
        // gives 64, and index 4 "fcc" gives 4 again. A class added to one table needs its place in
        // the other, and in the bound of 5 checked below.
        static const uint32_t class_qam[] = {4, 16, 64, 256, 4};
        uint32_t c = get_int(id, "adaptive-tx-power-reference-class", &ok);
        if (!ok || c >= 5) {
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: invalid ref_class\n");
            return ERROR;
        }
        *value = class_qam[c];
        return OK;
    }
    if (mode == 2) {
        user_selection sel;
        const modem_script_hdr *h = nullptr;
        if (!current(id, &sel, &h))
            return ERROR;
        uint32_t p = get_int(id, "max-adaptive-acm-rx-profile", &ok);
        // The limit here is the script's own number of profiles, which is tighter than the 0..15
        // of bounded_profile: a script with 8 profiles accepts 0 to 7. The flag ok is still true
        // on arrival, so it reflects this read alone.
        if (!ok || p >= h->num_of_profiles) {
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Max profile is out of range\n");
            log_err("MRMC: Max profile is out of range\n");
            return ERROR;
        }
        *value = h->profiles[p].qam;
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: rfu_qam (max_adaptive_profile->qam) = %d\n", int(*value));
        return OK;
    }
    // Modes 0 and 1 are what remains below. They read "current-tx-qam", whose own hook looks up
    // the selection, the header and the profile in use again, so a failure in any of those steps
    // comes back through ok.
    if (mode > 2)
        return ERROR;
    *value = get_int(id, "current-tx-qam", &ok);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: rfu_qam (current_tx_qam) = %d\n", int(*value));
    return ok ? OK : ERROR;
}

int ADAPTIVE_TX_POWER_SUPPORT_get(ENTITY_ID, int, uint32_t *value)
{
    uint32_t unknown = 0, tobrin = 0;
    if (RFU_IsUnknown(&unknown) != OK)
        return MRMC_log_unexpected("RFU_IsUnknown(&result)", __LINE__);
    if (RFU_IsTobrin(&tobrin) != OK)
        return MRMC_log_unexpected("RFU_IsTobrin(&result)", __LINE__);
    *value = unknown == 1 || tobrin == 1 ? 1 : 0;
    return OK;
}

int TX_OCCUPIED_BW_get(ENTITY_ID id, int, uint32_t *value)
{
    *value = 0;
    // A symmetric script gives 0 with OK, so 0 here means "no separate figure" and not a failed
    // read. The bandwidth such a script has is reported by "occupied-bandwidth".
    if (!is_asym_param(id))
        return OK;
    return header_field(id, value, [](const modem_script_hdr &h) { return h.extra_future_use; });
}

int RX_OCCUPIED_BW_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t asym = 0;
    if (DM_IntGetByName(id, "is-asymmetric-script", 0, &asym, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,IS_ASYMMETRIC_SCRIPT,0,&is_asym_script,DO_DEF)", __LINE__);
    *value = 0;
    // The value was cleared after the read succeeded, so a symmetric script yields 0 with OK,
    // while a failed read returned earlier without touching *value.
    if (asym != 1)
        return OK;
    return header_field(id, value, [](const modem_script_hdr &h) { return uint32_t(h.occupied_bw); });
}

// The VC count of profile p from "num-of-vc-in-radio-name": the smaller of the
// two counts of an asymmetric script (its RX counts follow 8 places on;
// profiles from 8 have only their own), less the wayside's VC and at most 84
// unless raw.
int vc_count(ENTITY_ID id, uint32_t p, bool asym_rule, bool raw, uint32_t *value)
{
    uint8_t bytes[32] = {};
    if (DM_BufferGetByName(id, "num-of-vc-in-radio-name", 0, sizeof bytes, bytes, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_BufferGetByName(id, NUM_OF_VC_IN_RADIO_FRAME, "
                                   "0,sizeof(MRMC_num_of_vc), &vc_num,DO_DEF)",
                                   __LINE__);
    uint32_t offset = 0;
    // The raw form skips the wayside query altogether, so "max-radio-vc" can still be answered
    // when the wayside entity can't be read. The other forms fail in that case instead of
    // reporting a count that may be one too high.
    if (!raw && MRMC_get_ws_vc_offset(&offset) != OK)
        return MRMC_log_unexpected("MRMC_get_ws_vc_offset(&offset)", __LINE__);
    // Each count is a signed 16-bit number with the high byte first: bytes 0x00 0x54 give 84.
    // Assembling it from bytes keeps the result independent of the processor's byte order. Callers
    // pass p from 0 to 15, so the last byte read is number 31, the end of the buffer.
    auto count = [&](uint32_t i) { return int32_t(int16_t(uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]))); };
    int32_t c = count(p);
    // The test p < 8 has to come before count(p + 8), because the right-hand side would read past
    // the 32 bytes for larger profiles. As an example, profile 2 of an asymmetric script with 40
    // at place 2 and 30 at place 10 gives 30, and 29 once a wayside VC is taken off.
    if (asym_rule && is_asym_param(id) && p < 8 && count(p + 8) < c)
        c = count(p + 8);
    c -= int32_t(offset);
    // The subtraction is done in signed arithmetic and negative results become 0. A count of 0
    // less one wayside VC is -1; converted to unsigned without this step it would be a huge
    // number, which the cap would then turn into 84.
    uint32_t v = c < 0 ? 0 : uint32_t(c);
    if (!raw)
        MRMC_vc_num_patch(&v);
    *value = v;
    return OK;
}

int CURRENT_RX_VC_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t p = 0;
    return profile_in_use(id, false, &p) != OK ? ERROR : vc_count(id, p, true, false, value);
}
int CURRENT_TX_VC_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t p = 0;
    return profile_in_use(id, true, &p) != OK ? ERROR : vc_count(id, p, true, false, value);
}

// The profile of min-rx-vc (minimum) or max-rx-vc and max-radio-vc.
int limit_profile(ENTITY_ID id, bool minimum, uint32_t *p)
{
    // Outside adaptive mode the minimum and the maximum are the same profile, the current RX one,
    // so "min-rx-vc" and "max-rx-vc" agree. In mode 2 they follow the two configured limits. The
    // result is bounded to 0..15 before vc_count uses it as an index.
    uint32_t mode = 0;
    if (operation_mode(id, &mode) != OK)
        return ERROR;
    const char *name =
        mode == 2 ? (minimum ? "min-adaptive-acm-rx-profile" : "max-adaptive-acm-rx-profile") : "current-rx-profile";
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK)
        return MRMC_log_unexpected(name, __LINE__);
    return bounded_profile(id, v, p);
}
int MIN_RX_VC_get(ENTITY_ID id, int, uint32_t *value)
{
    // The asymmetric rule is off for the minimum and maximum RX counts: they take the entry of the
    // profile itself and don't compare it with the one 8 places on. The wayside deduction and the
    // cap still apply.
    uint32_t p = 0;
    return limit_profile(id, true, &p) != OK ? ERROR : vc_count(id, p, false, false, value);
}
int MAX_RX_VC_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t p = 0;
    return limit_profile(id, false, &p) != OK ? ERROR : vc_count(id, p, false, false, value);
}
int MAX_RADIO_VC_get(ENTITY_ID id, int, uint32_t *value)
{
    // Uses the same profile as "max-rx-vc" but applies the asymmetric rule and asks for the raw
    // count. The two can therefore differ for the same script: with 90 stored and a wayside VC in
    // use, this gives 90 while "max-rx-vc" gives 84.
    uint32_t p = 0;
    return limit_profile(id, false, &p) != OK ? ERROR : vc_count(id, p, true, true, value);
}

// ---------------------------------------------------------------------------------------
// Test hooks

int RFU_CHOSEN_GRADE_test(ENTITY_ID id, int, uint32_t value)
{
    uint32_t connected = 0;
    if (DM_IntGetByName(id, "connected-rfu-grade", 0, &connected, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,CONNECTED_RFU_GRADE,0,(int*)"
                                   "&connected_rfu_grade,DO_DEF)",
                                   __LINE__);
    // A connected grade of 0 means unknown and puts no limit on the choice. Otherwise the chosen
    // grade may not exceed the connected one: with grade 2 connected, 1 and 2 pass and 3 is
    // refused. CONNECTED_RFU_GRADE_set checks the same relation from the other side.
    if (connected != 0 && value > connected) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: You have chosen invalid rfu grade\n");
        return ERROR;
    }
    return OK;
}

// The selection a test hook checks against: the candidate one from the
// script-change command (CLI mode 1) or the stored one (mode 0).
bool tested_selection(ENTITY_ID id, user_selection *sel, mrmc_user_data **ud)
{
    // During a script change the new values must be judged against the script being moved to,
    // which is not stored yet; its number waits in the instance's private record. Testing against
    // the stored script would refuse values that suit the new one. The record is handed back
    // through *ud even in mode 0, where it may be null.
    uint32_t mode = DM_GetCliMode();
    *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    uint32_t v = 0;
    if (mode == 1) {
        if (*ud == nullptr) {
            DM_CHECK_LINE("mrmc_user_data == NULL");
            return false;
        }
        v = (*ud)->which_mrmc_val;
    } else if (mode == 0) {
        if (DM_IntGetByName(id, "mrmc-script", 0, &v, DO_DEF) != OK) {
            MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT,0,&which_mrmc,DO_DEF)", __LINE__);
            return false;
        }
    } else {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: invalid default ctx_data \n");
        return false;
    }
    if (!MRMC_find_selection(v, sel)) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: didn't find %d user_selection in hash \n", int(v));
        return false;
    }
    return true;
}

int OPERATION_MODE_test(ENTITY_ID id, int, uint32_t value)
{
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: mrmc_db is NULL \n");
        return ERROR;
    }
    user_selection sel;
    mrmc_user_data *ud = nullptr;
    if (!tested_selection(id, &sel, &ud))
        return ERROR;
    const modem_script_hdr *h = MRMC_find_header(sel.mrmc_val);
    if (h == nullptr) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: didn't find %d modem_script_hdr in hash \n", int(sel.mrmc_val));
        return ERROR;
    }
    // The script type decides which modes exist: an ACM script takes 1 or 2, any other takes just
    // 0. Moving between the two kinds of script therefore means changing the mode along with the
    // script.
    if (MRMC_IsAcmScript(h->script_type) == 1)
        return value == 1 || value == 2 ? OK : ERROR;
    return value == 0 ? OK : ERROR;
}

// The values index the refusal texts in profile_test, so the order here and there must stay the
// same.
enum ProfileHook { HOOK_MAX, HOOK_MIN, HOOK_CURRENT, HOOK_ETH };

// The shared shape of the four profile test hooks: the bound check against the
// selection's profile and the configured (or candidate) limits, then the
// selection's allowed range, which a value restored at start-up may leave.
int profile_test(ENTITY_ID id, uint32_t value, ProfileHook hook)
{
    static const char *const refusals[] = {
        "MRMC: Max ACM profile out of bound\n", "MRMC: Min ACM profile out of bound\n",
        "MRMC: Current Profile out of bound\n", "MRMC: Eth shut down threshold out of bound\n"};
    if (!MRMC_tables_exist()) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "MRMC: mrmc_user_select_db is NULL \n");
        return ERROR;
    }
    user_selection sel;
    mrmc_user_data *ud = nullptr;
    if (!tested_selection(id, &sel, &ud))
        return ERROR;
    int32_t min = 0, max = 15;
    // HOOK_CURRENT is tested against the selection alone, because the configured TX profile is not
    // tied to the adaptive limits. The wide defaults 0 and 15 stand for any limit that is not read
    // below.
    if (hook != HOOK_CURRENT) {
        // The record can be used without a null test here, since tested_selection has already
        // refused mode 1 without one. The candidate limits are used so that a new minimum and
        // maximum are checked against each other and not against the values they replace.
        if (DM_GetCliMode() == 1) {
            min = ud->candidate_min_profile;
            max = ud->candidate_max_profile;
        } else {
            uint32_t v = 0;
            // The minimum hook doesn't read the old minimum, nor the maximum hook the old maximum:
            // the value under test is about to replace it, so it must not restrict the change.
            if (hook != HOOK_MIN) {
                if (DM_IntGetByName(id, "min-adaptive-acm-rx-profile", 0, &v, DO_DEF) != OK)
                    return MRMC_log_unexpected("DM_IntGetByName(id,MIN_ADAPTIVE_ACM_RX_"
                                               "PROFILE,0,&min_acm_profile,DO_DEF)",
                                               __LINE__);
                min = int32_t(v);
            }
            if (hook != HOOK_MAX) {
                if (DM_IntGetByName(id, "max-adaptive-acm-rx-profile", 0, &v, DO_DEF) != OK)
                    return MRMC_log_unexpected("DM_IntGetByName(id,MAX_ADAPTIVE_ACM_RX_"
                                               "PROFILE,0,&max_acm_profile,DO_DEF)",
                                               __LINE__);
                max = int32_t(v);
            }
        }
    }
    // With a selection of profile 7 and a minimum of 2, a new maximum of 8 fails the first
    // comparison, 1 fails against the minimum, and 5 passes. The Ethernet threshold has to lie
    // between both limits; a new minimum only has to stay at or below the maximum.
    int32_t v = int32_t(value), n = sel.profile;
    bool ok = v <= n;
    if (hook == HOOK_MAX)
        ok = ok && v >= min;
    else if (hook == HOOK_MIN)
        ok = ok && v <= max;
    else if (hook == HOOK_ETH)
        ok = ok && v >= min && v <= max;
    if (!ok) {
        DM_LogMsg(id, MRMC_DBG_FILTER, "%s", refusals[hook]);
        return ERROR;
    }
    // The allowed range of the selection is a second and narrower test: with a range of 4 to 7, a
    // maximum of 3 passes the limits above and is still refused here. It is waived while the
    // entity is starting up, whereas the earlier bounds hold even then.
    if (value >= sel.low_profile && value <= sel.high_profile)
        return OK;
    return GLOBAL_IsEntityInInit(id) == 1 ? OK : ERROR;
}

int MAX_ADAPTIVE_ACM_RX_PROFILE_test(ENTITY_ID id, int, uint32_t v) { return profile_test(id, v, HOOK_MAX); }
int MIN_ADAPTIVE_ACM_RX_PROFILE_test(ENTITY_ID id, int, uint32_t v) { return profile_test(id, v, HOOK_MIN); }
int CURRENT_TX_PROFILE_test(ENTITY_ID id, int, uint32_t v) { return profile_test(id, v, HOOK_CURRENT); }
int ETH_SHUTDOWN_THRESHOLD_PROFILE_test(ENTITY_ID id, int, uint32_t v) { return profile_test(id, v, HOOK_ETH); }

// ---------------------------------------------------------------------------------------
// Set hooks

int CONNECTED_RFU_GRADE_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t chosen = 0;
    if (DM_IntGetByName(id, "rfu-chosen-grade", 0, &chosen, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,RFU_CHOSEN_GRADE,0,(int*)&rfu_chosen_grade,DO_DEF)", __LINE__);
    // Both grades must be known for a refusal. With grade 2 chosen, connecting 1 raises the alarm
    // and rejects the value, while 2, 3 or the unknown grade 0 is accepted and clears any alarm
    // left from before.
    if (chosen > 0 && value != 0 && value < chosen) {
        DM_LogMsg(id, MRMC_DBG_FILTER,
                  "MRMC: You have connected invalid rfu grade (chosen=%d, "
                  "connected=%d))\n",
                  int(chosen), int(value));
        std::string text = std::string("chosen:") + MRMC_grade_name(chosen);
        DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_RAISE, text.c_str());
        return ERROR;
    }
    DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_CLEAR);
    return OK;
}

int MAX_ADAPTIVE_ACM_RX_PROFILE_set(ENTITY_ID, int, uint32_t value)
{
    // The range of the parameter is 0 to 15, so the value fits the nibble and the mask drops
    // nothing.
    return HW_API_COMMON_set_radio_reg20_nibble(uint8_t(value & 0xFF)) == OK ? OK : ERROR;
}

int ETH_SHUTDOWN_THRESHOLD_PROFILE_set(ENTITY_ID, int, uint32_t value)
{
    return HW_API_FRAMER_set_eth_shutdown_threshold(uint8_t(value & 0xFF)) == OK ? OK : ERROR;
}

int ADAPTIVE_LATENCY_IMPROVE_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    DM_LogMsg(id, 0x200000, "%s: Latency Improve: Setting FPGA - %s\n", "mrmc",
              value == ENABLE ? "Enabled" : "Disabled");
    // ENABLE is 2 and DISABLE is 3, so the value is turned into 1 or 0 first. Passed on as it is,
    // DISABLE would also be non-zero.
    if (HW_API_E1T1_reduce_latency(value == ENABLE ? 1 : 0) != OK)
        return MRMC_log_unexpected("HW_API_E1T1_reduce_latency ((data==ENABLE) ? TRUE : FALSE)", __LINE__);
    return OK;
}

int EN_ALARM_ON_PROFILE_DEGRADE_set(ENTITY_ID id, int, uint32_t value)
{
    // Switching the supervision off also withdraws an alarm already raised, which would otherwise
    // stay up. Switching it on raises nothing at this point. A failure to clear is logged, but the
    // new setting is accepted all the same.
    if (value == DISABLE) {
        if (DM_AlarmSetByName(id, "acm-profile-below-defined-thr-alarm", 0, ALARM_CLEAR) != OK)
            MRMC_log_unexpected("DM_AlarmSetByName(id,ACM_DEGRADE_ALARM,0,ALARM_"
                                "CLEAR,NULL,NULL,NULL)",
                                __LINE__);
        DM_LogMsg(id, MRMC_DBG_INIT, "Trap on MRMC disabled\n");
    } else if (value == ENABLE) {
        DM_LogMsg(id, MRMC_DBG_INIT, "Trap on MRMC enabled\n");
    }
    return OK;
}

int ACM_DEGRADE_THRESHOLD_set(ENTITY_ID id, int, uint32_t value)
{
    // A new threshold can clear a standing alarm but does not raise one. If the alarm is up and
    // the modem runs TX profile 5, a threshold of 4 clears it and 6 leaves it up. Every failure on
    // the way is logged and the setting still succeeds.
    int state = 0;
    if (DM_AlarmGetByName(id, "acm-profile-below-defined-thr-alarm", 0, &state) != OK)
        MRMC_log_unexpected("DM_AlarmGetByName(id, ACM_DEGRADE_ALARM, 0, &alarm_status)", __LINE__);
    else if (state > 0) {
        uint8_t p = 0;
        if (HW_API_FRAMER_get_acm_tx_profile(&p) != OK)
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: fail to get current acm tx profile\n");
        else if (p >= value && DM_AlarmSetByName(id, "acm-profile-below-defined-thr-alarm", 0, ALARM_CLEAR) != OK)
            MRMC_log_unexpected("DM_AlarmSetByName(id,ACM_DEGRADE_ALARM,0,ALARM_"
                                "CLEAR,NULL,NULL,NULL)",
                                __LINE__);
    }
    DM_LogMsg(id, MRMC_DBG_INIT, "acm-profile-degrade-threshold set successfully.\n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Viewers

int mrmc_script_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    return MRMC_SCRIPT_viewer(dir, text, static_cast<uint32_t *>(value), len);
}

int script_type_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    // The conversion works in one direction: the type is derived from the loaded script, so text
    // can't be turned back into a number and the request is refused.
    if (dir != TO_STR || len <= 0)
        return ERROR;
    MRMC_ScriptTypeToStr(*static_cast<uint32_t *>(value), text, size_t(len));
    return OK;
}

int num_of_vc_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_INT)
        return OK;
    // The text is cleared before the length check, so even the error return leaves an empty string
    // behind. The longest output is ten lines of 14 characters and six of 15, as in "p10
    // VC#=-32768" with its line break: 230 characters, which fits the required 255.
    if (len > 0)
        std::memset(text, 0, size_t(len));
    if (len < 255)
        return ERROR;
    const uint8_t *b = static_cast<const uint8_t *>(value);
    std::string out;
    for (int p = 0; p < 16; p++) {
        char line[32];
        std::snprintf(line, sizeof line, "p%d VC#=%d\n", p, int(int16_t(uint16_t((b[2 * p] << 8) | b[2 * p + 1]))));
        out += line;
    }
    std::snprintf(text, size_t(len), "%s", out.c_str());
    return OK;
}

// ---------------------------------------------------------------------------------------
// The rows

const char *const grade_names[] = {"rfu-grade-1", "rfu-grade-2", "rfu-grade-3"};
// Indexed directly by the grade, both for the parameter and in MRMC_grade_name. The table for the
// chosen grade has no unknown entry, which is why that parameter's range starts at 1 and this
// one's at 0.
const char *const connected_grade_names[] = {"rfu-grade-unknown", "rfu-grade-1", "rfu-grade-2", "rfu-grade-3"};
// The position of a name is the number stored in "operation-mode", and the hooks compare with 0, 1
// and 2 directly. Reordering the names would change what users see without changing what the code
// does.
const char *const mode_names[] = {"regular-mode", "acm-fixed-mode", "acm-adaptive-mode"};
const char *const profile_names[] = {"profile-0",  "profile-1",  "profile-2",  "profile-3", "profile-4",  "profile-5",
                                     "profile-6",  "profile-7",  "profile-8",  "profile-9", "profile-10", "profile-11",
                                     "profile-12", "profile-13", "profile-14", "profile-15"};
// The enabling name comes first, so 0 means enabled, and the default of 1 used for the parameter
// means adaptation is off. RFU_QAM_get depends on this order.
const char *const power_admin_names[] = {"enable-adaptive-power", "disable-adaptive-power"};
const char *const pmax_mode_names[] = {"open-loop", "close-loop"};
const char *const ref_class_names[] = {"class-2", "class-4", "class-5b", "class-6a", "fcc"};
const char *const enable_names[] = {"enable", "disable"};
const char *const no_yes_names[] = {"no", "yes"};
const char *const off_on_names[] = {"off", "on"};

// Describes a number without set or test hook. The get hook may be null, as for "script-type" and
// "is-asymmetric-script", whose values are set from elsewhere and then read back as stored.
constexpr DM_INT_DESC num(DM_INT_GET_HOOK get, uint32_t def, uint32_t low, uint32_t high)
{
    return {nullptr, get, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr};
}
// The upper limit follows from the lower one and the number of names: low 1 with three grades
// gives 1 to 3, and ENABLE with two names gives 2 to 3. The count must not exceed the length of
// the name table.
constexpr DM_INT_DESC named(DM_INT_SET_HOOK set, DM_INT_GET_HOOK get, DM_INT_TEST_HOOK test, uint32_t def, uint32_t low,
                            int count, const char *const *names)
{
    return {set, get, test, def, low, low + uint32_t(count) - 1, 0, count, names, 0, nullptr};
}

// The range starts as 1..1 and holds a single value until it is widened, which is the same
// starting range that MRMC_LISTING assumes.
const DM_INT_DESC mrmc_script_desc = {MRMC_SCRIPT_set_with_retry, nullptr, MRMC_SCRIPT_test, 1, 1, 1, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC version_desc = {25, nullptr, LOADED_SCRIPT_VERSION_get, nullptr, "Loaded Script Version",
                                     0,  nullptr};
const DM_BUFFER_DESC description_desc = {
    1024, nullptr, LOADED_SCRIPT_DESCRIPTION_get, nullptr, "Loade Script Description", 0, nullptr};
const DM_INT_DESC chosen_grade_desc = named(nullptr, nullptr, RFU_CHOSEN_GRADE_test, 1, 1, 3, grade_names);
const DM_INT_DESC connected_grade_desc =
    named(CONNECTED_RFU_GRADE_set, nullptr, nullptr, 0, 0, 4, connected_grade_names);
const DM_INT_DESC operation_mode_desc = named(nullptr, OPERATION_MODE_get, OPERATION_MODE_test, 0, 0, 3, mode_names);
const DM_INT_DESC max_profile_desc =
    named(MAX_ADAPTIVE_ACM_RX_PROFILE_set, nullptr, MAX_ADAPTIVE_ACM_RX_PROFILE_test, 0, 0, 16, profile_names);
// The minimum can be set to profiles 0 to 5 only, although it shares the name table of 16 with the
// maximum.
const DM_INT_DESC min_profile_desc = named(nullptr, nullptr, MIN_ADAPTIVE_ACM_RX_PROFILE_test, 0, 0, 6, profile_names);
const DM_INT_DESC current_tx_profile_desc = named(nullptr, nullptr, CURRENT_TX_PROFILE_test, 0, 0, 16, profile_names);
const DM_INT_DESC acm_tx_profile_desc = named(nullptr, ACM_TX_PROFILE_get, nullptr, 0, 0, 16, profile_names);
const DM_INT_DESC occupied_bw_desc = num(OCCUPIED_BANDWIDTH_get, 5000, 0, 56000);
const DM_INT_DESC tx_qam_desc = num(CURRENT_TX_QAM_get, 4, 4, 1024);
const DM_INT_DESC tx_bitrate_desc = num(CURRENT_TX_BITRATE_get, 1000, 1000, 500000);
const DM_INT_DESC max_chosen_desc = num(MAX_CHOSEN_BITRATE_get, 1000, 1000, 500000);
const DM_INT_DESC system_factor_desc = num(SYSTEM_FACTOR_get, 256, 1, 1024);
const DM_BUFFER_DESC package_version_desc = {30, nullptr, nullptr, nullptr, "N/A", 0, nullptr};
const DM_INT_DESC eth_threshold_desc =
    named(ETH_SHUTDOWN_THRESHOLD_PROFILE_set, nullptr, ETH_SHUTDOWN_THRESHOLD_PROFILE_test, 0, 0, 16, profile_names);
const DM_INT_DESC power_admin_desc = named(nullptr, nullptr, nullptr, 1, 0, 2, power_admin_names);
const DM_INT_DESC pmax_mode_desc = named(nullptr, nullptr, nullptr, 0, 0, 2, pmax_mode_names);
// A signed setting from -2 to 2 with a default of -1, kept in unsigned fields. As an unsigned
// number the lower bound is 0xFFFFFFFE and thus above the upper one, so the range makes sense only
// when compared as signed.
const DM_INT_DESC delta_qam_desc = {nullptr, nullptr, nullptr, uint32_t(-1), uint32_t(-2), 2, 1,
                                    0,       nullptr, 0,       nullptr};
const DM_INT_DESC rfu_qam_desc = num(RFU_QAM_get, 4, 4, 1024);
const DM_INT_DESC ref_class_desc = named(nullptr, nullptr, nullptr, 0, 0, 5, ref_class_names);
const DM_INT_DESC rx_profile_desc = named(nullptr, CURRENT_RX_PROFILE_get, nullptr, 0, 0, 16, profile_names);
const DM_INT_DESC rx_qam_desc = num(CURRENT_RX_QAM_get, 4, 4, 1024);
const DM_INT_DESC rx_bitrate_desc = num(CURRENT_RX_BITRATE_get, 1000, 1000, 500000);
const DM_INT_DESC acm_rx_profile_desc = named(nullptr, ACM_RX_PROFILE_get, nullptr, 0, 0, 16, profile_names);
const DM_INT_DESC latency_desc =
    named(ADAPTIVE_LATENCY_IMPROVE_ADMIN_set, nullptr, nullptr, ENABLE, ENABLE, 2, enable_names);
const DM_INT_DESC power_support_desc = named(nullptr, ADAPTIVE_TX_POWER_SUPPORT_get, nullptr, 0, 0, 2, no_yes_names);
const DM_INT_DESC script_index_desc = {
    snmp_change_script_by_idx_cmd, MRMC_current_script_index_get, nullptr, 0, 0, 4000, 0, 0, nullptr, 0, nullptr};
// Holds 16 counts of two bytes, high byte first. vc_count, the viewer and MRMC_store_num_of_vc all
// assume this size and layout, so a change has to reach all of them.
const DM_BUFFER_DESC num_of_vc_desc = {32, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_INT_DESC rx_vc_desc = num(CURRENT_RX_VC_get, 0, 0, U32_MAX);
const DM_INT_DESC tx_vc_desc = num(CURRENT_TX_VC_get, 0, 0, U32_MAX);
const DM_INT_DESC min_rx_vc_desc = num(MIN_RX_VC_get, 0, 0, U32_MAX);
const DM_INT_DESC max_rx_vc_desc = num(MAX_RX_VC_get, 0, 0, U32_MAX);
// The default of 256 can't come from a script, whose type is a single byte, so it stands apart
// from every real type. MRMC_ScriptTypeToStr shows it as "UNK".
const DM_INT_DESC script_type_desc = num(nullptr, 256, 0, 256);
const DM_INT_DESC capacity_desc = num(CURRENT_SCRIPT_CAPACITY_get, 1000, 1000, 500000);
const DM_INT_DESC acm_mode_desc = named(nullptr, CURRENT_ACM_MODE_get, nullptr, DISABLE, ENABLE, 2, enable_names);
const DM_INT_DESC max_radio_vc_desc = num(MAX_RADIO_VC_get, 0, 0, U32_MAX);
const DM_INT_DESC reset_required_desc = named(nullptr, nullptr, nullptr, 0, 0, 2, off_on_names);
const DM_INT_DESC degrade_admin_desc =
    named(EN_ALARM_ON_PROFILE_DEGRADE_set, nullptr, nullptr, DISABLE, ENABLE, 2, enable_names);
const DM_INT_DESC degrade_threshold_desc = {
    ACM_DEGRADE_THRESHOLD_set, nullptr, nullptr, 7, 1, 7, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC asym_mode_desc = named(nullptr, nullptr, nullptr, DISABLE, ENABLE, 2, enable_names);
const DM_INT_DESC is_asym_desc = num(nullptr, 0, 0, 1);
const DM_INT_DESC tx_bw_desc = num(TX_OCCUPIED_BW_get, 0, 0, U32_MAX);
const DM_INT_DESC rx_bw_desc = num(RX_OCCUPIED_BW_get, 0, 0, U32_MAX);
const DM_INT_DESC rx_max_chosen_desc = num(RX_MAX_CHOSEN_BITRATE_get, 0, 0, U32_MAX);
const DM_INT_DESC tx_max_chosen_desc = num(MAX_CHOSEN_BITRATE_get, 0, 0, U32_MAX);

// P marks rows kept across restarts, H rows whose value is worked out by the get hook on reading.
constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;

// The names are the keys the hooks above use to read each other's values, so renaming a row means
// changing those strings too. The two permutation rows are copied from their own table, which must
// be initialised before this one.
const MK_PARAM params[] = {
    MK_Viewer(MK_Int("mrmc-script", "Mrmc script information", P, RO_LVL, &mrmc_script_desc), mrmc_script_viewer),
    MK_Text("loaded-script-version", "Modem script version information", H, RO_LVL, &version_desc),
    MK_Text("loaded-script-description", "Loaded script description information", H, RO_LVL, &description_desc),
    MK_Int("rfu-chosen-grade", "Rfu chosen grade information", 0, RO_LVL, &chosen_grade_desc),
    MK_Int("connected-rfu-grade", "Actual connected rfu grade information", 0, RO_LVL, &connected_grade_desc),
    MK_Int("operation-mode", "Operation mode information", P, RO_LVL, &operation_mode_desc),
    MK_Int("max-adaptive-acm-rx-profile", "Max adaptive acm profile information", P, RO_LVL, &max_profile_desc),
    MK_Int("min-adaptive-acm-rx-profile", "Min adaptive acm profile information", P, RO_LVL, &min_profile_desc),
    MK_Int("current-tx-profile", "Current tx profile information", P, RO_LVL, &current_tx_profile_desc),
    MK_Int("current-acm-adaptive-tx-profile", "Current acm adaptive tx profile information", H, RO_LVL,
           &acm_tx_profile_desc),
    MK_Int("occupied-bandwidth", "Occupied bandwidth information", H, RO_LVL, &occupied_bw_desc),
    MK_Int("current-tx-qam", "Current tx qam information", H, RO_LVL, &tx_qam_desc),
    MK_Int("current-tx-bitrate", "Current tx bitrate information", H, RO_LVL, &tx_bitrate_desc),
    MK_Int("max-chosen-bitrate", "Max chosen bitrate information", H, INTERNAL_LVL, &max_chosen_desc),
    MK_Int("system-factor", "System factor information", H, INTERNAL_LVL, &system_factor_desc),
    MK_Text("script-package-version", "Modem script package version information", P | MATE_SYNC_PARAM, RO_LVL,
            &package_version_desc),
    MK_Int("eth-shutdown-threshold-profile", "Ethernet shutdown RX profile threshold", P, OPERATOR_LVL,
           &eth_threshold_desc),
    MRMC_permutation_rows[0],
    MRMC_permutation_rows[1],
    MK_Int("adaptive-tx-power-admin", "TX maximum power adaptation admin", P, RO_LVL, &power_admin_desc),
    MK_Int("adaptive-pmax-mode", "Adaptive Pmax mode", P, INTERNAL_LVL, &pmax_mode_desc),
    MK_Int("adaptive-pmax-delta-qam", "adaptive pmax delta qam", P, INTERNAL_LVL, &delta_qam_desc),
    MK_Int("rfu-qam", "Rfu qam", H, INTERNAL_LVL, &rfu_qam_desc),
    MK_Int("adaptive-tx-power-reference-class", "TX maximum power adaptation reference class", P, RO_LVL,
           &ref_class_desc),
    MK_Int("current-rx-profile", "Current rx profile information", H, RO_LVL, &rx_profile_desc),
    MK_Int("current-rx-qam", "Current qam information", H, RO_LVL, &rx_qam_desc),
    MK_Int("current-rx-bitrate", "Current rx bitrate information", H, RO_LVL, &rx_bitrate_desc),
    MK_Int("current-acm-adaptive-rx-profile", "Current acm adaptive profile information", H, RO_LVL,
           &acm_rx_profile_desc),
    MK_Int("adaptive-latency-improve-admin", "Latency improve admin", P, INTERNAL_LVL, &latency_desc),
    MK_Int("adaptive-tx-power-support", "Latency improve admin", H, INTERNAL_LVL, &power_support_desc),
    MK_Int("mrmc-script-index", "Mrmc script index in SCRIPTS_DETAILED_PERMUTATION_LIST", H | PARAM_SKIP_INIT, INTERNAL_LVL,
           &script_index_desc),
    MK_Viewer(MK_Buffer("num-of-vc-in-radio-name", "Num of VC in radio frame", 0, INTERNAL_LVL, &num_of_vc_desc),
              num_of_vc_viewer),
    MK_Int("current-rx-vc", "Current profile Rx VC", H, RO_LVL, &rx_vc_desc),
    MK_Int("current-tx-vc", "Current profile Tx VC", H, RO_LVL, &tx_vc_desc),
    MK_Int("min-rx-vc", "Min profile Rx VC", H, RO_LVL, &min_rx_vc_desc),
    MK_Int("max-rx-vc", "Max profile Rx VC", H, RO_LVL, &max_rx_vc_desc),
    MK_Viewer(MK_Int("script-type", "Mrmc script type", P, INTERNAL_LVL, &script_type_desc), script_type_viewer),
    MK_Int("current-script-capacity", "current-script-capacity", H, RO_LVL, &capacity_desc),
    MK_Int("current-acm-mode", "current-acm-mode", H, RO_LVL, &acm_mode_desc),
    MK_Int("max-radio-vc", "Maximal Script Capacity", H, RO_LVL, &max_radio_vc_desc),
    MK_Int("reset-required-mrmc", "System reset required due to change of Mrmc script", 0, INTERNAL_LVL,
           &reset_required_desc),
    MK_Int("en-alarm-on-acm-profile-degrade", "enable alarm on profile degrade",
           P | PARAM_NO_CHANGE | STBY_RADIO_CFG_PARAM, OPERATOR_LVL, &degrade_admin_desc),
    MK_Int("acm-profile-degrade-threshold", "acm profile degrade threshold", P | STBY_RADIO_CFG_PARAM, OPERATOR_LVL,
           &degrade_threshold_desc),
    MK_Int("current-asymmetrical-script-mode", "current asymmetrical script mode", 0, RO_LVL, &asym_mode_desc),
    MK_Int("is-asymmetric-script", "is the configured script asymmetric", 0, INTERNAL_LVL, &is_asym_desc),
    MK_Int("tx-occupied-bw", "tx direction occupied bandwidth", H | MATE_SYNC_PARAM, RO_LVL, &tx_bw_desc),
    MK_Int("rx-occupied-bw", "rx direction occupied bandwidth", H | MATE_SYNC_PARAM, RO_LVL, &rx_bw_desc),
    MK_Int("rx-max-chosen-bitrate", "rx max chosen bitrate", H, RO_LVL, &rx_max_chosen_desc),
    MK_Int("tx-max-chosen-bitrate", "tx max chosen bitrate", H, RO_LVL, &tx_max_chosen_desc),
};

// One empty descriptor is shared by all the alarms, which differ by name alone. The hooks raise
// and clear them by those names.
const DM_ALARM_DESC alarm_desc = {};
const MK_ALARM alarms[] = {
    MK_Alarm("modem-script-file-not-found-alarm", &alarm_desc),
    MK_Alarm("modem-script-file-corrupt-alarm", &alarm_desc),
    MK_Alarm("mrmc-file-not-found-alarm", &alarm_desc),
    MK_Alarm("mrmc-file-corrupt-alarm", &alarm_desc),
    MK_Alarm("rfu-file-not-found-alarm", &alarm_desc),
    MK_Alarm("rfu-file-corrupt-alarm", &alarm_desc),
    MK_Alarm("fpga-file-not-found-alarm", &alarm_desc),
    MK_Alarm("fpga-file-currupt-alarm", &alarm_desc),
    MK_Alarm("incompatible-script-alarm", &alarm_desc),
    MK_Alarm("radio-script-not-supported-by-hw-alarm", &alarm_desc),
    MK_Alarm("acm-profile-below-defined-thr-alarm", &alarm_desc),
};

}  // namespace

int MRMC_create_type()
{
    // Hands the engine the descriptor of the type and three groups of rows: the parameters above,
    // the PM rows, and the TDM radio PM clock rows together with the alarms and commands. The
    // callback after MRMC_init has nothing to do for this type and just returns OK.
    return MK_CreateType(
        {MRMC_ENTITY, "MRMC mechanism", MRMC_init, [](ENTITY_ID) { return OK; }, MRMC_Compute, MRMC_notifications},
        {{params, {}, {}}, {MRMC_pm_params(), {}, {}}, {TDM_RADIO_PM_clock_params(), alarms, MRMC_commands}});
}

// ---------------------------------------------------------------------------------------
// Script types

int MRMC_IsRegularScript(uint32_t t) { return (t & 1) == 0 ? 1 : 0; }
// The type is a set of bits: 1 for ACM, 2 for XPIC and 4 for asymmetric. Type 3 is therefore an
// XPIC script with ACM, and type 5 an asymmetric one with ACM.
int MRMC_IsAcmScript(uint32_t t) { return (t & 1) != 0 ? 1 : 0; }
int MRMC_IsXpicScript(uint32_t t) { return (t & 2) != 0 ? 1 : 0; }
// Looks at the two low bits together, so it asks for XPIC without ACM: type 2 matches and type 3
// does not. The asymmetric bit is not considered.
int MRMC_IsXpicRegularScript(uint32_t t) { return (t & 3) == 2 ? 1 : 0; }
int MRMC_IsAsymmetricScript(uint32_t t) { return (t & 4) != 0 ? 1 : 0; }
int MRMC_IsAsymmetricXpicScript(uint32_t t) { return (t & 6) == 6 ? 1 : 0; }

void MRMC_ScriptTypeToStr(uint32_t type, char *buf, size_t size)
{
    static const char *const names[] = {"Regular script",
                                        "ACM script",
                                        "XPIC script",
                                        "XPIC ACM script",
                                        "Asymmetric Regular Script",
                                        "Asymmetric ACM Script",
                                        "Asymmetric XPIC ACM Script"};
    // The table is indexed by the type number, so the check against its last index has to go along
    // with any name added. A size of 0 writes nothing, not even a terminator.
    if (size > 0)
        std::snprintf(buf, size, "%s", type <= 6 ? names[type] : "UNK");
}

int MRMC_SetScriptType(ENTITY_ID id, uint32_t type)
{
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC_SetScriptType: script_type is 0x%x\n", unsigned(type));
    if (DM_IntSetByName(id, "script-type", 0, type, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntSetByName(id, SCRIPT_TYPE, 0, script_type, DO_DEF)", __LINE__);
    return OK;
}

int MRMC_GetScriptType(MRMC_GET_FUNC get_func, const uint32_t *desc, uint32_t *type)
{
    *type = 0;
    // Without a read function the type stays 0 and the call succeeds, so the caller sees a regular
    // script. The same 0 is left behind when building the path or reading fails, but then an error
    // is returned.
    if (get_func == nullptr)
        return OK;
    char path[256];
    if (NAMES_create_full_path("/radio/mrmc", int(desc[1]), "script-type", int(desc[0]), path) != OK)
        return ERROR;
    if (get_func(path, type, DO_DEF) != OK)
        return MRMC_log_unexpected("get_func(full_path, script_type, DO_DEF)", __LINE__);
    return OK;
}

int MRMC_store_num_of_vc(const void *data, size_t length)
{
    // The stored buffer has a fixed size, so shorter data is padded with zeros and longer data is
    // cut. With 16 bytes given, profiles 0 to 7 get their counts and 8 to 15 read as 0. The bytes
    // are stored as they come; vc_count takes them as high byte first.
    uint8_t bytes[32] = {};
    std::memcpy(bytes, data, length < sizeof bytes ? length : sizeof bytes);
    if (DM_BufferSet("/radio/mrmc/num-of-vc-in-radio-name", sizeof bytes, bytes, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_BufferSet(PARAM_FULL_PATH(ENTITY_MRMC_PATH, "
                                   "NUM_OF_VC_IN_RADIO_FRAME), ...)",
                                   __LINE__);
    return OK;
}

int MRMC_get_ws_vc_offset(uint32_t *offset)
{
    // The result is one VC when the wayside capacity reads 1 and its admin reads 2, and none in
    // all other cases. The offset is cleared before the reads, so it is 0 after a failure too, but
    // vc_count then gives up instead of using it.
    uint32_t capacity = 0, admin = 0;
    *offset = 0;
    if (DM_IntGet("/interfaces/wayside/capacity", &capacity, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_WAYSIDE_PATH, "
                                   "CAPACITY),&ws_capacity,DO_DEF)",
                                   __LINE__);
    if (DM_IntGet("/interfaces/wayside/admin", &admin, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_WAYSIDE_PATH, "
                                   "ADMIN),&ws_admin,DO_DEF)",
                                   __LINE__);
    *offset = capacity == 1 && admin == 2 ? 1 : 0;
    return OK;
}

void MRMC_vc_num_patch(uint32_t *count)
{
    // Caps the count in place: 100 becomes 84, while 84 and below stay as they are. vc_count calls
    // it after the wayside deduction, so a stored 85 with one wayside VC ends at 84 either way.
    if (*count > MAX_VC)
        *count = MAX_VC;
}

bool MRMC_current_selection(ENTITY_ID id, user_selection *sel, const modem_script_hdr **hdr)
{
    // Gives the module's other files the lookup used by the hooks here, with the quiet flag off,
    // so a missing selection or header is logged.
    return current(id, sel, hdr);
}

// Any number above 3 gets the name of the unknown grade, so the result is never null and can go
// straight into a format or a string, as CONNECTED_RFU_GRADE_set does. The names are static and
// must not be freed.
const char *MRMC_grade_name(uint32_t grade) { return grade <= 3 ? connected_grade_names[grade] : "rfu-grade-unknown"; }
