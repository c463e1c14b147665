// The outdoor unit's parameter ids: the fixed pairs of the rfu instance's parameter names
// and the 16-bit ids the unit knows them by, looked up both ways, and the listing of the
// pairs with their creation flags.
#define DM_LOG_FILE "RFU/RFU_comm"
#include "RFU/rfu_internal.h"

#include "engine/vrex.h"
#include "util/database.h"
#include "util/log.h"

#include <cstdlib>
#include <cstring>

namespace {

// One row of the id table. Init stores each row twice, once under its name and once under its id,
// so either half can be looked up from the other.
struct IdPair {
    // Points at a string literal, which lives as long as the program. The id table stores this
    // pointer itself as its value, so a name must not come from a temporary buffer.
    const char *name;
    uint16_t id;
};

// In the order the tables are built: a lookup of an id paired twice (397) finds the
// first name.
const IdPair PAIRS[] = {
    {"seq-nonlin-pd-attn", 386}, {"pm-rx-level-threshold-1", 33}, {"pm-rx-level-threshold-2", 34},
    {"pm-tx-level-threshold", 131}, {"atpc-admin", 35}, {"mute-tx", 36}, {"antenna-type", 37},
    {"max-tx-level", 38}, {"quillet-debug-mode", 53}, {"tx-freq", 66},
    {"atpc-ref-rx-level", 88}, {"rx-freq", 132}, {"reset-to-bootloader", 468}, {"soft-reset", 466},
    {"predistortion-admin", 159}, {"last-cfg-parameter-sent", 585}, {"serial-number", 2201},
    {"software-version-number", 2204}, {"part-number", 2222}, {"update-previous-pm-interval", 408},
    {"standard-organization", 201}, {"temp-in-celsius", 216}, {"temp-in-fahrenheit", 217},
    {"tx-level-status", 218}, {"rx-level", 219}, {"synthesizer-status", 220}, {"power-supply-status", 221},
    {"tx-index", 234}, {"tx-variance", 235}, {"rx-variance", 236},
    {"band", 237}, {"min-tx-freq", 238}, {"max-tx-freq", 239}, {"min-rx-freq", 389}, {"max-rx-freq", 390},
    {"wend-tx-rx-freq-separation", 241}, {"pmax", 243}, {"pm-current-min-rx-level", 801},
    {"pm-current-max-rx-level", 802}, {"pm-current-tx-level-thresh1-exceed", 803},
    {"pm-current-rx-level-thresh1-exceed", 804}, {"pm-current-rx-level-thresh2-exceed", 805},
    {"pm-previous-min-rx-level", 806}, {"pm-previous-max-rx-level", 807},
    {"pm-previous-tx-level-thresh1-exceed", 808}, {"pm-previous-rx-level-thresh1-exceed", 809},
    {"pm-previous-rx-level-thresh2-exceed", 810}, {"pm-current-min-tx-level", 811},
    {"pm-current-max-tx-level", 812}, {"pm-previous-min-tx-level", 813},
    {"pm-previous-max-tx-level", 814}, {"tx-if-freq", 340}, {"rx-if-freq", 341}, {"rfu-type", 342},
    {"rfu-rf-loopback", 470}, {"rfu-if-loopback", 471}, {"rf-loopback-support", 348},
    {"if-loopback-support", 387}, {"pd-cal-tables-format", 388}, {"alarm-status", 347},
    {"alarm-status2", 371}, {"alarm-status3", 4228}, {"predistortion-support", 349}, {"lo-sense", 165},
    {"cable-tilt", 354}, {"pd-ripple-coeff-and-cable-tilt", 2223}, {"pd-group-delay", 2224},
    {"pmax-without-pd", 384}, {"pmin", 352}, {"rx-level-diversity", 360},
    {"rx-level-combined", 380}, {"temp-in-celsius-pa", 397}, {"min-snr", 362}, {"max-snr", 363},
    {"min-ne", 364}, {"max-ne", 365}, {"agc-state", 366}, {"map-mid-was", 367}, {"rx-main-power", 368},
    {"rx-diversity-power", 369},
    {"tx-detector-voltage", 370}, {"pm-current-min-rx-level-diversity", 815},
    {"pm-current-max-rx-level-diversity", 816}, {"pm-current-rx-level-thresh1-exceed-diversity", 817},
    {"pm-current-rx-level-thresh2-exceed-diversity", 818}, {"pm-previous-min-rx-level-diversity", 819},
    {"pm-previous-max-rx-level-diversity", 820}, {"pm-previous-rx-level-thresh1-exceed-diversity", 821},
    {"pm-previous-rx-level-thresh2-exceed-diversity", 822}, {"pm-current-min-rx-level-combined", 823},
    {"pm-current-max-rx-level-combined", 824}, {"pm-current-rx-level-thresh1-exceed-combined", 825},
    {"pm-current-rx-level-thresh2-exceed-combined", 826}, {"pm-previous-min-rx-level-combined", 827},
    {"pm-previous-max-rx-level-combined", 828}, {"pm-previous-rx-level-thresh1-exceed-combined", 829},
    {"pm-previous-rx-level-thresh2-exceed-combined", 830}, {"rsl-connector-source", 177}, {"rfu-mode", 178},
    {"delay-calibration", 179},
    {"ne-freq-max", 372}, {"delay-calibration-result", 373}, {"rfu-address", 375},
    {"quillet-min-rx-level-main", 376}, {"quillet-max-rx-level-main", 377},
    {"quillet-min-rx-level-diversity", 378}, {"quillet-max-rx-level-diversity", 379},
    {"delay-calibration-operation", 180}, {"ifc-support", 381}, {"max-bandwidth", 382},
    {"min-bandwidth", 383}, {"log-interval", 183}, {"log-admin", 182}, {"log-time", 181},
    {"fpga-version-number", 2225}, {"phase-noise", 185}, {"idu-type-wend-command", 343},
    {"occupied-bw-command", 355}, {"modem-qam-command", 321}, {"tx-loop-integrator-min", 391},
    {"tx-loop-integrator-max", 392}, {"rx-if-detector-min", 393}, {"rx-if-detector-max", 394},
    {"tx-if-detector-min", 395}, {"tx-if-detector-max", 396}, {"tx-mmw-detector-min", 4201},
    {"tx-mmw-detector-max", 4202}, {"pwm-mmw-vva-min", 4203}, {"pwm-mmw-vva-max", 4204},
    {"pwm-rfic-vga-min", 4205},
    {"pwm-rfic-vga-max", 4206}, {"tx-rfic-accesses", 4207}, {"rx-rfic-accesses", 4208},
    {"minus-5-volt-detector-min", 4209}, {"minus-5-volt-detector-max", 4210},
    {"plus-3-point-4-volt-detector-min", 4211}, {"plus-3-point-4-volt-detector-max", 4212},
    {"plus-6-point-6-volt-detector-min", 4213}, {"plus-6-point-6-volt-detector-max", 4214},
    {"plus-6-point-7-volt-detector-min", 4215},
    {"plus-6-point-7-volt-detector-max", 4216}, {"plus-14-volt-detector-min", 4217},
    {"plus-14-volt-detector-max", 4218}, {"vtx-detector-min", 4219}, {"vtx-detector-max", 4220},
    {"plus-4-point-25-volt-detector-min", 4237}, {"plus-4-point-25-volt-detector-max", 4238},
    {"tx-ref-det-diff-min", 4239}, {"tx-ref-det-diff-max", 4240}, {"bias-status", 398},
    {"rfu-pa-temp", 397}, {"xpic-mode", 158}, {"green-mode-admin", 186}, {"green-mode-ref-rx-level", 187},
    {"data-sci-errors", 4221}, {"max-cpu-usage", 4222}, {"rsl-min", 4223}, {"rsl-max", 4224},
    {"mute-status", 4225}, {"num-of-critical-errors", 4226},
    {"num-of-general-errors", 4227}, {"write-fpga-command", 469}, {"rfu-xpic-support", 350},
};
// The count is checked at compile time, so adding or removing a row of PAIRS fails the build until
// 163 is changed with it.
static_assert(sizeof PAIRS / sizeof PAIRS[0] == 163, "the id table holds 163 pairs");

// Built once by the rfu instance's Init and only read afterwards.
DB *new_to_old = nullptr;
// Keyed by id, with the name's pointer as the value. It is set together with new_to_old, so
// outside Init the two are either both null or both filled.
DB *old_to_new = nullptr;

}  // namespace

// Fills both tables from PAIRS and publishes them at the end. It takes no lock, so it has to
// finish before other threads start converting. The lookups fail with ERROR until it has
// succeeded.
int RFU_COMM_init_par_ids_conversion_db(ENTITY_ID)
{
    // A repeated call keeps the tables already built, so names handed out and lookups in progress
    // are not disturbed.
    if (new_to_old != nullptr && old_to_new != nullptr)
        return OK;
    // Both tables are built through local pointers, so a half-filled table is never visible to the
    // lookups.
    DB *names = DB_Create(512);
    DB *ids = DB_Create(512);
    if (names == nullptr || ids == nullptr) {
        RFU_log_unexpected("RFU/RFU_comm", names == nullptr ? "DB_Create(512) names" : "DB_Create(512) ids", __LINE__);
        // Either creation may be the one that failed, so each table is destroyed only if it
        // exists.
        if (names != nullptr)
            DB_Destroy(names, nullptr, nullptr);
        if (ids != nullptr)
            DB_Destroy(ids, nullptr, nullptr);
        return ERROR;
    }
    for (const IdPair &p : PAIRS) {
        // The name is the key here and the numeric key stays 0; the lookup by name has to pass the
        // same 0. For example "tx-freq" with 0 gives 66.
        if (DB_Add(names, p.name, 0, p.id) != OK)
            return RFU_log_unexpected("RFU/RFU_comm", "DB_Add(RFU_COMM_new_to_old_param_id_conversion_db)", __LINE__);
        // The numeric key is used here and the string key is null. Because 397 occurs twice in
        // PAIRS, this add has to accept a repeated number, or Init would end in ERROR at
        // "rfu-pa-temp". The value is a pointer to static text, so nobody has to free it.
        if (DB_Add(ids, nullptr, p.id, reinterpret_cast<uintptr_t>(p.name)) != OK)
            return RFU_log_unexpected("RFU/RFU_comm", "DB_Add(RFU_COMM_old_to_new_param_id_conversion_db)", __LINE__);
    }
    // Reached only when every pair is in both tables. After an earlier failure the two pointers
    // are still null, so a later Init call starts again from new tables.
    new_to_old = names;
    old_to_new = ids;
    return OK;
}

// Gives the outdoor unit's id for a parameter name, such as 132 for "rx-freq". On any failure
// *rfu_id is left as it was, so the caller must check the result before using it.
int RFU_COMM_convert_new_id_to_old(ENTITY_ID id, const char *name, uint16_t *rfu_id)
{
    if (name == nullptr || rfu_id == nullptr)
        return ERROR;
    uintptr_t v = 0;
    // The null test makes a call before Init fail like an unknown name instead of searching a
    // table that does not exist.
    if (new_to_old == nullptr || DB_Find(new_to_old, name, 0, &v) != OK) {
        log_err("Error - unable to convert RFU new parameter name to old id, new_id = %s\n", name);
        return ERROR;
    }
    *rfu_id = uint16_t(v);
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU convert new to old, old_id = %d, new_id = %s\n", int(*rfu_id), name);
    return OK;
}

// The reverse lookup: 132 gives "rx-freq". The way back is not exact for the id paired twice:
// "rfu-pa-temp" converts to 397, but 397 converts to "temp-in-celsius-pa". The returned name
// belongs to the table, so the caller must neither change nor free it; on failure *name is
// untouched.
int RFU_COMM_convert_old_id_to_new(ENTITY_ID id, const char **name, uint16_t rfu_id)
{
    if (name == nullptr)
        return ERROR;
    uintptr_t v = 0;
    if (old_to_new == nullptr || DB_Find(old_to_new, nullptr, rfu_id, &v) != OK) {
        log_err("Error - unable to convert RFU old parameter name to new id, old_id = %d\n", int(rfu_id));
        return ERROR;
    }
    *name = reinterpret_cast<const char *>(v);
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU convert old to new, old_id = %d, new_id = %s\n", int(rfu_id), *name);
    return OK;
}

// Command that walks the name table and prints the flags of each parameter, optionally only those
// sharing a bit with a hexadecimal mask.
int RFU_COMM_show_param_flags(uint32_t id, int argc, char **argv)
{
    // The flags are looked up by this entity name together with the parameter name, so the listing
    // depends on which entity the command is run on.
    char type_name[MAX_NAME_LEN] = "";
    if (DM_GetEntityName(id, type_name) != OK) {
        log_err("RFU_COMM_show_param_flags: could not get entity name\n");
        return ERROR;
    }
    // argv[0] is the command's own name.
    bool any = argc < 2 || argv == nullptr || argv[1] == nullptr;
    // The argument is read as hexadecimal with or without 0x: "10" means 0x10, not ten. Text that
    // is not hexadecimal gives 0, which matches no parameter, so only the heading is printed.
    uint32_t mask = any ? 0xFFFFFFFFu : uint32_t(std::strtoul(argv[1], nullptr, 16));
    CMD_printf("RFU params and their flags (matching 0x%X%sflag):\n\n", mask, any ? " any " : " ");
    if (new_to_old == nullptr) {
        log_err("RFU_COMM_show_param_flags: DB operation failed\n");
        return ERROR;
    }
    DB_CURSOR cursor = nullptr;
    uintptr_t value = 0;
    char name[MAX_NAME_LEN] = "";
    // The cursor calls return 1 while they deliver an entry and a negative number on failure; any
    // other result ends the listing normally.
    int more = DB_First(new_to_old, &cursor, &value, name);
    for (; more == 1; more = DB_Next(&cursor, &value, name)) {
        uint32_t flags = DM_GetParamFlag(type_name, name);
        // One shared bit is enough: mask 0x30 lists a parameter with flags 0x11 and skips one with
        // 0x01. Without an argument the test is bypassed, so parameters with no flags at all are
        // listed too, which an explicit FFFFFFFF would leave out.
        if (!any && (flags & mask) == 0)
            continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", flags);
        CMD_PrintColumn(3, 30, 20, 10, 2, name, (flags & PARAM_PERSISTANCE) ? "PERSIST" : "NON-PERSIST", hex);
    }
    // A walk that breaks off is reported as ERROR even though the rows before it have already been
    // printed.
    if (more < 0) {
        log_err("RFU_COMM_show_param_flags: DB operation failed\n");
        return ERROR;
    }
    return OK;
}
