// The sync entity's commands: the shelf-wide sources (set-sync-source, set-sync-mode and the
// displays), the interfaces' clock sources (set-clock-source, view-clock-source), the removal
// of a slot's sync configuration and the debug commands, with their completers.
#include "Sync/sync_internal.h"

#include "Inventory/Inventory.h"
#include "ShelfManager/ShelfManager.h"
#include "Trails/Trails.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/privilege.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/decimal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// Implements the sync entity's commands and their completers, tied to their names by the
// SYNC_COMMANDS table at the end. set-sync-source parses its words into SourceArgs, then, in one
// series on the module's engine and under the trail lock, builds a checked record and stores it in
// place of the old one. The clock-source commands work on separate parameters owned by the
// interfaces, and the view can read them from another slot. Refusals reach the user as printed
// text, a DM error code or both, and a removed source keeps its record with the valid mark
// cleared.
constexpr int ERR_NOT_TRAIL = 9200, ERR_NO_IF = 9201, ERR_SLOT = 9202, ERR_PROTECTED = 9203, ERR_RESERVED = 9204,
              ERR_USED = 9208, ERR_TRAIL = 9209, ERR_FAILED = 9210, ERR_AUTOMATIC = 9211, ERR_TAKES_SYNC = 9220,
              ERR_FORCE = 9225;
// The row find_trail starts from and returns for no trail. It lies outside the rows 1 to 180 that
// tdm_record treats as trails.
constexpr int NO_TRAIL = 360;

const char *const ID_WORDS[] = {"1", "2", "3", "4"};
const char *const ID_HELP[] = {"Priority 1", "Priority 2", "Priority 3", "Priority 4"};
const char *const SLOT0_WORDS[] = {"0"};
const char *const SLOT0_HELP[] = {"Slot 0"};
const char *const SLOT_WORDS[] = {"1", "2", "3", "4", "5", "6"};
const char *const SLOT_HELP[] = {"Slot 1", "Slot 2", "Slot 3", "Slot 4", "Slot 5", "Slot 6"};
// The position is the kind used throughout: 0 none, 1 pdh, 2 trail, 3 eth, 4 sdh, 5 pw-ref. The
// parser and the completer test these numbers, so the order is fixed.
const char *const KIND_WORDS[] = {"none", "pdh", "trail", "eth", "sdh", "pw-ref"};
// The same six words in the order the completer offers them; no code takes a position from this
// list.
const char *const KIND_COMPLETE[] = {"eth", "sdh", "pdh", "trail", "pw-ref", "none"};
// A word's position goes straight into SourceArgs::type, so the order must match the interface
// type codes: 0 line, 1 radio channel, 2 STM VC, 3 PW line.
const char *const IF_WORDS[] = {"line", "radio", "stm", "pw"};
const char *const IF_HELP_WORDS[] = {"line", "radio", "stm", "pw", "N/A"};
const char *const IF_HELP[] = {"PDH line - E1 / T1", "Radio Channel", "STM VC", "Pseudo-Wire channel", "N/A"};
// DO-NOT-USE must stay last, because print_quality_help hides it by printing one entry fewer. The
// words must equal the names of SYNC_quality_str, against which the parser compares.
const char *const E1_QUALITY_WORDS[] = {"Automatic", "G.811", "SSU-A", "SSU-B", "G.813/8262", "DO-NOT-USE"};
const char *const E1_QUALITY_HELP[] = {"Setting quality to Automatic", "Setting quality to G.811",
                                       "Setting quality to SSU-A",     "Setting quality to SSU-B",
                                       "Setting quality to G.813/8262", "Setting quality to DO NOT USE"};
const char *const T1_QUALITY_HELP_WORDS[] = {"Automatic", "PRS", "Transit Node", "Stratum2", "Stratum3",
                                             "SMC",       "Stratum3E", "UNKNOWN", "DO-NOT-USE"};
// The completer's spelling: TransitNode is one word here, as SYNC_quality_str has it and as the
// parser matches it. The help list above shows it with a blank.
const char *const T1_QUALITY_WORDS[] = {"Automatic", "PRS", "TransitNode", "Stratum2", "Stratum3",
                                        "SMC",       "Stratum3E", "UNKNOWN", "DO-NOT-USE"};
const char *const T1_QUALITY_HELP[] = {"Setting quality to Automatic",
                                       "Setting quality to PRS (G.811)",
                                       "Setting quality to Transit Node (G.812 type V)",
                                       "Setting quality to Stratum 2 (G.812 type II)",
                                       "Setting quality to Stratum 3 (G.812 type IV)",
                                       "Setting quality to SMC (G.812/8262)",
                                       "Setting quality to Stratum 3E (G.812 type III)",
                                       "Setting quality to UNKNOWN",
                                       "Setting quality to DO NOT USE"};
// The positions are the cases of the switch in SYNC_set_clock_source: 0 sdh, 1 eth, 2 pdh, 3
// pw-ref.
const char *const CLOCK_KINDS[] = {"sdh", "eth", "pdh", "pw-ref"};
// The position doubles as the stored value for the Ethernet, PW reference and E1/T1 port settings:
// 0 local, 1 sync. The STM port uses another code for sync.
const char *const CLOCK_OPTIONS[] = {"local", "sync"};
const char *const CLOCK_OPTION_HELP[] = {"Setting the clock source to use the local clock",
                                         "Setting the clock source to use the sync. interface clock"};
const char *const PDH_KINDS[] = {"line", "radio", "stm", "pw"};
const char *const PDH_KIND_HELP[] = {"Setting the Line interface clock source per specific port",
                                     "Setting the Radio interface clock source per specific channel",
                                     "Setting the STM-1/OC-3 interface clock source per specific VC",
                                     "Setting the Pseudo-Wire interface clock source per specific channel"};

// A port is addressed by adding its number and the setting, as in "e1t1-port[5]/clock-source".
// SYNC_CLOCK_PORT below holds the number of the port that takes the sync clock.
const char *const E1T1_PORT = "/interfaces/pdh/port-group/e1t1-port";
const char *const SYNC_CLOCK_PORT = "/interfaces/pdh/port-group/e1t1-sync-clock-port";
const char *const RADIO_CHANNEL = "/radio/sync-clock-source-channel";
const char *const STM_VC = "/interfaces/sdh/stm1/sync-clock-source-vc";
const char *const STM_CLOCK = "/interfaces/sdh/stm1/clock-source";
// view-clock-source reads this status on its own unit and the plain setting above for another
// slot.
const char *const STM_CLOCK_STATUS = "/interfaces/sdh/stm1/clock-source-status";
const char *const PW_LINE = "/interfaces/pw-tdm/pw-line-clock";
const char *const PW_REF = "/interfaces/pw-tdm/pw-reference-clock";
const char *const ETH_CLOCK = "/interfaces/ethernet/clock-source";

// The keywords of set-sync-source are compared without regard to case (the others exactly,
// with GLOBAL_get_option).
template <size_t N> int keyword_index(const char *w, const char *const (&words)[N])
{
    // The array length comes from the argument's type, so a word added to a table is matched with
    // no change here.
    for (size_t i = 0; i < N; i++)
        if (strcasecmp(w, words[i]) == 0)
            return int(i);
    return -1;
}

template <size_t N> int option_index(const char *w, const char *const (&words)[N])
{
    return GLOBAL_get_option(w, words, int(N));
}

// Leaves out one trailing word that is null or empty, so that it does not count as an argument.
// The command name in argv[0] is kept, so the result is at least 1 whenever argc was.
int drop_empty_last(int argc, char **argv)
{
    if (argc > 1 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        return argc - 1;
    return argc;
}

// A decimal word that an int holds (the slot, port and source numbers narrow to one).
bool parse_number(const char *w, long *out)
{
    // On refusal *out stays as it was, so a default set by the caller survives. Negative numbers
    // are accepted here; the callers check the range.
    int32_t v = 0;
    if (!parse_decimal(w, INT32_MIN, INT32_MAX, &v))
        return false;
    *out = v;
    return true;
}

// Refuses an empty word and any sign. set-clock-source uses it ahead of parse_number, which would
// let "-3" through.
bool all_digits(const char *w)
{
    if (*w == '\0')
        return false;
    for (; *w != '\0'; w++)
        if (*w < '0' || *w > '9')
            return false;
    return true;
}

bool is_help(const char *w) { return std::strcmp(w, "--help") == 0; }

int network() { return sync_state().network; }

// The quality help list; below the administrator's privilege without its last pair.
void print_quality_help()
{
    // Below the administrator level the list ends one entry early (5 of 6 on E1, 8 of 9 on T1),
    // which leaves out DO-NOT-USE, the quality the parser refuses to such a user. With an unknown
    // network nothing is printed.
    bool limited = DM_GetSessionPrivilege() < ADMIN_USER_LVL;
    if (network() == 1)
        GLOBAL_command_help(E1_QUALITY_WORDS, E1_QUALITY_HELP, limited ? 5 : 6);
    else if (network() == 2)
        GLOBAL_command_help(T1_QUALITY_HELP_WORDS, T1_QUALITY_HELP, limited ? 8 : 9);
}

// Offers slot 0 on a standalone unit and 1 to 6 in a shelf, the same split port_record enforces.
void print_slot_list()
{
    if (SYNC_isStandalone() == 1)
        GLOBAL_command_help(SLOT0_WORDS, SLOT0_HELP, 1);
    else
        GLOBAL_command_help(SLOT_WORDS, SLOT_HELP, 6);
}

// Returns ERROR so that the parser can print and refuse in one statement.
int invalid(const char *w)
{
    CMD_printf("Invalid parameter (%s). \nRefer to help: set-sync-source --help.\n", w);
    return ERROR;
}

// The trail row 1..180 that starts or ends at the interface, NO_TRAIL when none (or without
// the trail module).
// The trail of the table behind an interface of a slot (360 or a failure: none).
int find_trail(int slot, int type, int num)
{
    // A failed search counts as no trail. For tdm_record that means a trail source is refused,
    // while a pdh source may go on.
    const TRAILS_TrailEdgeStruct edge = {int32_t(slot), uint32_t(type), uint32_t(num)};
    int row = NO_TRAIL;
    if (TRAILS_FindTrailEntryByEdge(&edge, &row) != 0)
        return NO_TRAIL;
    return row;
}

// A parsed set-sync-source line.
struct SourceArgs {
    int kind = -1;  // index in KIND_WORDS
    // True for a bare "none": all sources are removed and the other fields keep their defaults.
    bool remove_all = false;
    // -1 until a slot word has been read. port_record refuses it as a wrong slot in both modes.
    long slot = -1;
    // An interface type code. It stays -1 when a pdh or trail line ends before its type and
    // number, and tdm_record answers that with ERR_NO_IF.
    int type = -1;
    // Stays 0 for eth, sdh and pw-ref, which are stored with interface number 0.
    long num = 0;
    // -1 when the line gives no priority; store_source refuses anything outside 1 to 4.
    long id = -1;
    int quality = -1;
};

// Reads a priority: "primary" is 1, "secondary" is 2, otherwise a number from 1 to 4. A number out
// of range is still returned, so the caller must go by *ok and not by the value.
long id_word(const char *w, bool *ok)
{
    *ok = true;
    if (strcasecmp(w, "primary") == 0)
        return 1;
    if (strcasecmp(w, "secondary") == 0)
        return 2;
    long v = 0;
    if (!parse_number(w, &v) || v < 1 || v > 4)
        *ok = false;
    return v;
}

// 1 when the line is parsed, 0 when a help print ended it, -1 when it is refused.
int parse_source_args(int args, char **a, SourceArgs *p)
{
    p->kind = keyword_index(a[0], KIND_WORDS);
    if (p->kind < 0)
        return invalid(a[0]);
    bool none = p->kind == 0;
    p->remove_all = none && args == 1;
    if (p->remove_all)
        return 1;
    // Index of the next word not yet read. The branches below move it past the slot, and past type
    // and number for pdh and trail, so that priority and quality are read by the same code for
    // every kind.
    int i = 1;
    if (args > 1) {
        const char *w = a[1];
        long v = 0;
        if (strcasecmp(w, "primary") == 0 || strcasecmp(w, "secondary") == 0) {
            v = strcasecmp(w, "primary") == 0 ? 1 : 2;
        } else if (is_help(w)) {
            // The second word means something different by kind: a priority after "none", a slot
            // after the others. The help follows that.
            if (none)
                GLOBAL_command_help(ID_WORDS, ID_HELP, 4);
            else
                print_slot_list();
            return 0;
        } else if (!parse_number(w, &v)) {
            return invalid(w);
        }
        // A priority must be 1 to 4 and a slot 0 to 6. Whether slot 0 or slots 1 to 6 fit the
        // unit's mode is tested later.
        if (none ? (v < 1 || v > 4) : (v < 0 || v > 6))
            return invalid(w);
        (none ? p->id : p->slot) = v;
        i = 2;
    }
    if (none) {
        // "none" takes at most a priority, so a third word is refused before anything is removed.
        if (args > 2) {
            CMD_printf(" Too many arguments \n");
            return ERROR;
        }
        return 1;
    }
    bool tdm = p->kind == 1 || p->kind == 2;
    if (tdm) {
        // Within the first three words a closing --help asks about the interface type. Later help
        // requests belong to the number, the priority or the quality.
        if (args <= 3 && is_help(a[args - 1])) {
            GLOBAL_command_help(IF_HELP_WORDS, IF_HELP, 5);
            return 0;
        }
        // Type and number are taken together. A line as short as "pdh 5" skips this, leaves type
        // at -1 and is refused by tdm_record.
        if (args >= 4) {
            p->type = keyword_index(a[2], IF_WORDS);
            if (p->type < 0)
                return invalid(a[2]);
            if (is_help(a[3])) {
                CMD_printf("\nSet the specific interface number\n");
                return 0;
            }
            if (!parse_number(a[3], &p->num))
                return invalid(a[3]);
            i = 4;
        }
    } else {
        // These kinds name their interface type by themselves, so the line has no type or number
        // word and the priority follows the slot directly.
        p->type = p->kind == 3 ? SYNC_IF_TYPE_ETH : p->kind == 4 ? SYNC_IF_TYPE_STM_PHY : SYNC_IF_TYPE_PW_REF;
    }
    if (args > i) {
        const char *w = a[i];
        if (is_help(w)) {
            CMD_printf("arg_index == %d \nargc == %d \n", i + 1, args + 1);
            GLOBAL_command_help(ID_WORDS, ID_HELP, 4);
            return 0;
        }
        bool ok = false;
        p->id = id_word(w, &ok);
        if (!ok)
            return invalid(w);
        i++;
    }
    // Stands when the line has no quality word: 11 on E1, 12 on T1.
    p->quality = sync_default_quality();
    if (args > i) {
        const char *w = a[i];
        int code = -1;
        // Codes 0 to 15 are tried, so "Failure", code 16, cannot be configured. The first code
        // whose name matches wins.
        for (int c = 0; c <= 15 && code < 0; c++)
            if (strcasecmp(w, SYNC_quality_str(uint32_t(c))) == 0)
                code = c;
        // The word "N/A" matches the first unused code of the table (1 on E1, 2 on T1) and has to
        // be refused here.
        if (code >= 0 && std::strcmp(SYNC_quality_str(uint32_t(code)), "N/A") == 0)
            return invalid(w);
        if (code < 0) {
            if (is_help(a[args - 1])) {
                print_quality_help();
                return 0;
            }
            return invalid(w);
        }
        // Automatic is accepted for a radio channel or an Ethernet port. For other interfaces the
        // default quality takes its place and the command carries on, with ERR_AUTOMATIC noted:
        // "sdh 3 1 Automatic" on E1 stores quality 11.
        if (code == 0 && p->type != SYNC_IF_TYPE_RADIO_VC && p->type != SYNC_IF_TYPE_ETH) {
            CMD_printf("WARNING: can not use Automatic quality with non-radio/Ethernet interface.\nSetting quality to "
                       "the default value!\n");
            DM_ErrnoSetForce(ERR_AUTOMATIC);
            code = sync_default_quality();
        } else if (code == SYNC_QUALITY_DNU && DM_GetSessionPrivilege() < ADMIN_USER_LVL) {
            // Setting DO-NOT-USE by hand is kept for administrators, in step with the shortened
            // help list. Unlike the Automatic case this refuses the whole line.
            CMD_printf("ERROR: can not explicitly set 'DO NOT USE' quality to an interface.\n");
            log_err("ERROR: can not explicitly set 'DO NOT USE' quality to an interface.\n");
            DM_ErrnoSetForce(ERR_FAILED);
            return ERROR;
        }
        p->quality = code;
        i++;
    }
    // A word left after the quality refuses the line, so nothing is stored from a command that was
    // understood in part.
    if (args > i) {
        CMD_printf(" Too many arguments \n");
        return ERROR;
    }
    return 1;
}

// The new record of a pdh or trail source (step 10); -1 with the DM error set.
int tdm_record(ENTITY_ID id, const SourceArgs &p, SYNC_SOURCE *rec)
{
    // No value is lost in narrowing: parse_number admits nothing outside the range of an int.
    int slot = int(p.slot), type = p.type, num = int(p.num);
    // The type is tested first, so the -1 of an incomplete line does not reach SYNC_isEdgeLegal.
    if (type < 0 || SYNC_isEdgeLegal(id, slot, type, num) != OK) {
        DM_ErrnoSetForce(ERR_NO_IF);
        return ERROR;
    }
    // Receives the number of the source that already uses the interface, or 0. Only a different
    // source is a conflict: entering source 2 again with its own interface, perhaps for a new
    // quality, is allowed.
    int used = 0;
    if (SYNC_isEdgeUsedBySyncSource(&used, slot, type, num) != OK) {
        log_err("ERROR in SYNC_set_sync_source: SYNC_isEdgeUsedBySyncSource failed");
        return ERROR;
    }
    if (used != 0 && used != p.id) {
        DM_ErrnoSetForce(ERR_USED);
        return ERROR;
    }
    SYNC_SOURCE current{};
    bool keep_active = false;
    // The active mark is carried into the new record when the present one is active on the STM
    // port of the same slot. A record that cannot be read costs the mark but does not stop the
    // command.
    if (p.id >= 1 && p.id <= 4) {
        if (sync_read_source(int(p.id), SYNC_SOURCE_PARAM, &current) != OK)
            log_err("ERROR in SYNC_set_sync_source: DM_BufferGetByName(SYNC_SOURCE) failed");
        else
            keep_active = int(current.sync_edge.SlotId) == slot && current.sync_edge.IfType == SYNC_IF_TYPE_STM_PHY &&
                          current.active == 1;
    }
    // An interface that takes its transmit clock from the sync source cannot also be one, or the
    // clock would follow itself in a loop. Radio channels are left out of this test. If the test
    // itself fails, that is logged and the command goes on.
    if (type != SYNC_IF_TYPE_RADIO_VC) {
        int using_sync = 0;
        if (SYNC_isEdgeUsingSyncClock(&using_sync, SYNC_isStandalone() == 1 ? 0 : sync_own_slot(), slot, type, num,
                                      SYNC_SPECIFIC_EDGE) != OK)
            log_err("ERROR in SYNC_set_sync_source: SYNC_isEdgeUsingSyncClock failed");
        else if (using_sync == 1) {
            CMD_printf("ERROR in %s(%d)\n", "SYNC_set_sync_source", 4555);
            DM_ErrnoSetForce(ERR_TAKES_SYNC);
            return ERROR;
        }
    }
    // Searched for both kinds, since a trail source needs a trail at the interface and a pdh
    // source needs one absent.
    int trail = find_trail(slot, type, num);
    uint32_t trail_index = 0;
    if (p.kind == 2) {
        if (trail == NO_TRAIL) {
            CMD_printf("ERROR: selected interface does not belong to a trail\n");
            DM_ErrnoSetForce(ERR_NOT_TRAIL);
            return ERROR;
        }
        // Start at 0, and either flag refuses the trail: a protected or a reserved trail cannot
        // serve as a source.
        uint8_t is_protected = 0, is_reserved = 0;
        TRAILS_GetTrailProtectionFlags(trail, &is_protected, &is_reserved);
        if (is_protected) {
            CMD_printf("ERROR: can not use protected trail as sync source\n");
            DM_ErrnoSetForce(ERR_PROTECTED);
            return ERROR;
        }
        if (is_reserved) {
            CMD_printf("ERROR: can not use reserved trail as sync source\n");
            DM_ErrnoSetForce(ERR_RESERVED);
            return ERROR;
        }
        // Kept in the record for view-sync-source, which reads the trail's ID by this row. A pdh
        // source keeps 0, meaning no trail to show.
        trail_index = uint32_t(trail);
    } else if (trail >= 1 && trail <= 180) {
        // An interface that ends in a trail is taken by it and cannot be a plain pdh source. Row
        // 12 is refused here, while the 360 of find_trail passes.
        CMD_printf("ERROR: selected interface belongs to a trail (trailIndex = %d) and is unavailable for sync signal.\n",
                   trail);
        DM_ErrnoSetForce(ERR_TRAIL);
        return ERROR;
    }
    *rec = SYNC_SOURCE{};
    // The record was zeroed just before, so a field not set below is 0 and nothing of the replaced
    // source remains.
    rec->valid = 1;
    rec->sync_edge = {uint32_t(slot), uint32_t(type), uint32_t(num)};
    rec->trail_index = trail_index;
    rec->priority = uint8_t(p.id);
    rec->quality = uint16_t(p.quality);
    rec->active = keep_active ? 1 : 0;
    return OK;
}

// The new record of an eth, sdh or pw-ref source (step 11).
int port_record(ENTITY_ID id, const SourceArgs &p, SYNC_SOURCE *rec)
{
    int slot = int(p.slot), type = p.type;
    bool standalone = SYNC_isStandalone() == 1;
    // A standalone unit accepts slot 0 alone, a shelf slots 1 to 6. The parser let 0 to 6 through
    // in both modes, and a line without a slot arrives as -1 and fails here too.
    if (standalone ? slot != 0 : (slot < 1 || slot > 6)) {
        DM_ErrnoSetForce(ERR_SLOT);
        return ERROR;
    }
    bool keep_active = false;
    // An sdh source entered again on the same slot keeps its active mark if the present record is
    // active and is an STM port or an STM VC. An unreadable record just means that the mark is not
    // kept.
    if (type == SYNC_IF_TYPE_STM_PHY && p.id >= 1 && p.id <= 4) {
        SYNC_SOURCE current{};
        if (sync_read_source(int(p.id), SYNC_SOURCE_PARAM, &current) == OK)
            keep_active = int(current.sync_edge.SlotId) == slot &&
                          (current.sync_edge.IfType == SYNC_IF_TYPE_STM_PHY ||
                           current.sync_edge.IfType == SYNC_IF_TYPE_STM_LINE) &&
                          current.active == 1;
    }
    // Ethernet has a rule of its own per slot, tested before the general legality check. This
    // refusal goes to the log without setting a DM error code here.
    if (type == SYNC_IF_TYPE_ETH && SYNC_isEthSyncSourceAllowed(id, slot) != OK) {
        log_err("ERROR in SYNC_set_sync_source: Cannot configure Eth source on selected slot (%d)", slot);
        return ERROR;
    }
    // Interface number 0 is passed throughout, as in the stored record: the line carries no number
    // for these kinds.
    if (SYNC_isEdgeLegal(id, slot, type, 0) != OK) {
        DM_ErrnoSetForce(ERR_NO_IF);
        return ERROR;
    }
    // As for pdh and trail, 0 is no user and the source's own number is no conflict.
    int used = 0;
    if (SYNC_isEdgeUsedBySyncSource(&used, slot, type, 0) != OK)
        return ERROR;
    if (used != 0 && used != p.id) {
        DM_ErrnoSetForce(ERR_USED);
        return ERROR;
    }
    // The same guard against a clock loop as in tdm_record, here for all three port kinds. A
    // failure of the test is logged and does not refuse the source.
    int using_sync = 0;
    if (SYNC_isEdgeUsingSyncClock(&using_sync, standalone ? 0 : sync_own_slot(), slot, type, 0, SYNC_SPECIFIC_EDGE) !=
        OK)
        log_err("ERROR in SYNC_set_sync_source: SYNC_isEdgeUsingSyncClock failed");
    else if (using_sync == 1) {
        CMD_printf("ERROR in %s(%d)\n", "SYNC_set_sync_source", 4690);
        DM_ErrnoSetForce(ERR_TAKES_SYNC);
        return ERROR;
    }
    *rec = SYNC_SOURCE{};
    // trail_index stays at the 0 it was given above, since a port source has no trail.
    rec->valid = 1;
    rec->sync_edge = {uint32_t(slot), uint32_t(type), 0};
    rec->priority = uint8_t(p.id);
    rec->quality = uint16_t(p.quality);
    rec->active = keep_active ? 1 : 0;
    return OK;
}

// Replaces a source in two writes: the old one is marked not valid, then the new record goes in
// under the same number. If a later step fails, the old source has already been removed.
int store_source(const SourceArgs &p, SYNC_SOURCE rec)
{
    // The range test comes first, so a line without a priority (id -1) stops before any write. It
    // also covers the hold_off index at the end. Deleting a source that is not valid succeeds
    // without a write.
    if (p.id < 1 || p.id > 4 || SYNC_delete_sync_source(int(p.id) - 1) != OK) {
        log_err("ERROR: SYNC_set_sync_source - Failed in SYNC_delete_sync_source");
        return ERROR;
    }
    // Both start at -1. Differing values after the call mean that the slot has an active and a
    // standby unit.
    int active = -1, standby = -1;
    if (SYNC_getActiveMate(int(rec.sync_edge.SlotId), &active, &standby) != OK) {
        log_err("ERROR: SYNC_set_sync_source - Failed in SYNC_getActiveMate");
        return ERROR;
    }
    // In a shelf, a source on slot 2 of such a pair is stored under slot 1, so the record stays
    // the same whichever unit is active. view-sync-source turns it back for display: with slot 2
    // active, the stored 1 is shown as 2.
    if (SYNC_isStandalone() == 0 && rec.sync_edge.SlotId == 2 && active != standby)
        rec.sync_edge.SlotId = 1;
    if (sync_write_source(int(p.id), SYNC_SOURCE_PARAM, rec, DO_DEF) != OK) {
        DM_ErrnoSetForce(ERR_FAILED);
        CMD_printf("SYNC_set_sync_source: operation failed\n");
        return ERROR;
    }
    // Cleared after the record is stored, so the new source does not inherit the hold-off of the
    // one it replaced.
    sync_state().hold_off[p.id - 1] = 0;
    return OK;
}

void print_set_source_usage()
{
    for (const char *line :
         {"USAGE: \n", "set-sync-source [eth|sdh|pw-reference-clock] <slot #> <priority/ID> [quality] \n",
          "set-sync-source pdh <slot #> [line|stm|radio|pw] <if-num> <priority/ID> [quality] \n",
          "set-sync-source trail <slot #> <if-type> <if-num> <priority/ID> [quality] \n",
          "set-sync-source none <priority/ID>\n", "set-sync-source none \n", "EXAMPLES: \n",
          "set-sync-source eth 4 1 <priority/ID> [quality] \n",
          "set-sync-source pdh 5 stm  43 <priority/ID> [quality] \n",
          "set-sync-source pdh 5 radio 10 <priority/ID> [quality] \n",
          "set-sync-source trail 2 radio 2 <priority/ID> [quality] \n"})
        CMD_printf("%s", line);
}

// Parses first, then checks and stores. Help and badly formed lines are answered on the calling
// side and wait for neither the engine nor the trail lock.
int SYNC_set_sync_source(uint32_t id, int argc, char **argv)
{
    argc = drop_empty_last(argc, argv);
    int args = argc - 1;
    char **a = argv + 1;
    // The full usage is printed when --help is the sole argument; further along the line the
    // parser answers with help for that position.
    if (args == 1 && is_help(a[0])) {
        print_set_source_usage();
        return OK;
    }
    if (args == 0)
        return invalid(argv[0]);
    SourceArgs p;
    int parsed = parse_source_args(args, a, &p);
    // 0 from a help print and the negative value of a refusal are both handed back as the
    // command's result.
    if (parsed <= 0)
        return parsed;
    // One series on the module's engine: no decision lands between the checks and the store.
    return sync_serial([&] {
        DM_LogMsg(id, SYNC_DEBUG_FLAG_MUTEX, "SYNC_set_sync_source: TAKING sync lock \n");
        // No trail changes while the edge and trail tables are checked and the record stored.
        if (TRAILS_ConfigChangeLock() != 0) {
            log_err("SYNC_set-sync-source: pthread_mutex_lock(TRAILS_ConfigChangeLock) failed %d (%s)", EDEADLK,
                    std::strerror(EDEADLK));
            return ERROR;
        }
        // Once the lock is held, every outcome goes through rc and not through a return, so that
        // the unlock below is reached on each path. Keep it so when adding a step.
        int rc = OK;
        if (p.remove_all) {
            // Stops at the first source that cannot be removed; those before it stay removed.
            for (int i = 0; i < SYNC_SOURCES && rc == OK; i++)
                if (SYNC_delete_sync_source(i) != OK) {
                    log_err("ERROR: SYNC_set_sync_source - REMOVE_ALL failed in SYNC_delete_sync_source");
                    rc = ERROR;
                }
        } else if (p.kind == 0) {
            // The parser has limited the priority of "none" to 1 to 4, so the index is 0 to 3.
            if (SYNC_delete_sync_source(int(p.id) - 1) != OK) {
                log_err("ERROR: SYNC_set_sync_source - REMOVE_ONE failed in SYNC_delete_sync_source");
                rc = ERROR;
            }
        } else {
            SYNC_SOURCE rec{};
            bool tdm = p.kind == 1 || p.kind == 2;
            rc = tdm ? tdm_record(ENTITY_ID(id), p, &rec) : port_record(ENTITY_ID(id), p, &rec);
            if (rc == OK)
                rc = store_source(p, rec);
        }
        // Released only after the record has been stored, so the trail checked above is still the
        // one in the table at that moment.
        TRAILS_ConfigChangeUnlock();
        DM_LogMsg(id, SYNC_DEBUG_FLAG_SYNC_SRC, "SYNC_set_sync_source: Return value = %d.\n", rc);
        return rc;
    });
}

namespace {

// The body of set-sync-mode, run on the module's engine by the wrapper below. The mode is stored
// before the alarm changes, so a failed store leaves the alarm telling of the mode still in force.
int set_sync_mode(uint32_t id, int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "automatic") == 0) {
        if (DM_IntSetByName(id, "sync-node-mode", 0, 0, DO_DEF) != OK) {
            log_err("ERROR in SYNC_set_sync_mode failed in DM_IntSet(SYNC/SYNC_NODE_MODE_AUTO)\n");
            DM_ErrnoSetForce(ERR_FAILED);
            return ERROR;
        }
        DM_AlarmSetByName(id, "sync-node-mode-forced", 0, 0);
        return OK;
    }
    if (argc >= 2 && std::strcmp(argv[1], "force") == 0) {
        // "force" without a source is refused with the same code as a number that is wrong or
        // names an unused source.
        if (argc < 3) {
            DM_ErrnoSetForce(ERR_FORCE);
            return ERROR;
        }
        // Recognised ahead of the number check and answered with a message: neither the mode nor
        // the alarm changes.
        if (std::strcmp(argv[2], "internal") == 0) {
            CMD_printf("Internal option not supported. \n");
            return OK;
        }
        long n = 0;
        if (!parse_number(argv[2], &n) || n < 1 || n > 4) {
            DM_ErrnoSetForce(ERR_FORCE);
            return ERROR;
        }
        SYNC_SOURCE rec{};
        if (sync_read_source(int(n), SYNC_SOURCE_PARAM, &rec) != OK) {
            log_err("ERROR in SYNC_set_sync_mode failed in DM_BufferGet(SYNC/SYNC_SOURCE) sync source = %d\n", int(n));
            DM_ErrnoSetForce(ERR_FAILED);
            return ERROR;
        }
        // Only a source that is valid now can be forced. Running in one series keeps it from being
        // removed between this test and the store.
        if (rec.valid != 1) {
            DM_ErrnoSetForce(ERR_FORCE);
            return ERROR;
        }
        if (DM_IntSetByName(id, "sync-node-mode", 0, uint32_t(n), DO_DEF) != OK) {
            log_err("ERROR in SYNC_set_sync_mode failed in DM_IntSet(SYNC/SYNC_NODE_MODE_AUTO) sync source = %d\n",
                    int(n));
            DM_ErrnoSetForce(ERR_FAILED);
            return ERROR;
        }
        // Cleared and raised again so that the alarm carries the new number: going from source 1
        // to source 3, its text must change from "1" to "3".
        DM_AlarmSetByName(id, "sync-node-mode-forced", 0, 0);
        DM_AlarmSetByName(id, "sync-node-mode-forced", 0, ALARM_RAISE, argv[2]);
        return OK;
    }
    // Reached when the first word is neither "automatic" nor "force", or is absent; it counts as a
    // help request and succeeds.
    for (const char *line : {"Set sync mode to automatic or force certain interface to be the sync source \n",
                             "USAGE: \n", "set-sync-mode <automatic | force> [<sync-source ID (priority)> | internal] \n",
                             "EXAMPLES: \n", "set-sync-mode automatic \n", "set-sync-mode force 5 \n",
                             "set-sync-mode internal \n"})
        CMD_printf("%s", line);
    return OK;
}

}  // namespace

// The forced source is checked and the mode stored in one series on the module's engine.
int SYNC_set_sync_mode(uint32_t id, int argc, char **argv)
{
    // The words are trimmed before the series starts. The lambda captures by reference, which
    // holds because sync_serial gives its result back before this function returns.
    argc = drop_empty_last(argc, argv);
    return sync_serial([&] { return set_sync_mode(id, argc, argv); });
}

int SYNC_view_sync_source(uint32_t id, int argc, char **argv)
{
    argc = drop_empty_last(argc, argv);
    if (argc > 1 && is_help(argv[1])) {
        CMD_printf(" USAGE: view-sync-source \n");
        return OK;
    }
    if (argc > 1) {
        CMD_printf("Incorrect number of parameters. \nsyntax: view-sync-source  \n");
        return ERROR;
    }
    uint32_t mode = 0;
    if (DM_IntGet("platform/mate-idu/protection-mode", &mode, DO_DEF) != OK) {
        log_err("ERROR in SYNC_view_sync_source: DM_IntGet(MATE_IDU/PROTECTION_MODE) failed");
        return ERROR;
    }
    // The active source, the mode and the timer are shown only while the protection mode is 0. The
    // table of sources below is printed in every mode.
    if (mode == 0) {
        uint32_t active = 0, node = 0, revertive = 0;
        if (DM_IntGetByName(id, "active-sync-source", 0, &active, DO_DEF) != OK ||
            DM_IntGetByName(id, "sync-node-mode", 0, &node, DO_DEF) != OK ||
            DM_IntGetByName(id, "sync-source-revertive-timer", 0, &revertive, DO_DEF) != OK) {
            log_err("ERROR in SYNC_view_sync_source: failed to read the sync state");
            return ERROR;
        }
        // Read as signed so that the stored 0xFFFFFFFF becomes -1, none. Values other than -1 and
        // 1 to 4 are reported as unknown.
        int a = int32_t(active);
        if (a == -1)
            CMD_printf("\nActive Sync Source: %s %d\n", "None", -1);
        else if (a >= 1 && a <= 4)
            CMD_printf("\nActive Sync Source: %s %d\n", "", a);
        else
            CMD_printf("\nActive Sync Source: ERROR - Unknown number\n");
        if (node == 0)
            CMD_printf("Sync Mode: Automatic\n");
        else
            CMD_printf("Sync Mode: Forced to Sync Source %d\n", int(node));
        if (revertive == 0)
            CMD_printf("Revertive Timer is OFF\n");
        else
            CMD_printf("Revertive Timer is %d seconds\n", int(revertive));
    }
    CMD_printf("\n%-10s %-10s %-21s %-5s %-13s %-5s %-10s %-10s", "Source ID", "Validity", "Trail ID", "Slot",
               "If Type", "If #", "Quality", "Status");
    CMD_printf("\n%s\n", std::string(88, '-').c_str());
    int rc = OK;
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        rc = sync_read_source(n, SYNC_SOURCE_PARAM, &rec);
        // An unreadable source gets a line of its own and the loop goes on, so one bad record does
        // not hide the others.
        if (rc != OK) {
            CMD_printf("Failed to read %d sync source\n", n);
            continue;
        }
        CMD_printf("%-10d ", int(rec.priority));
        // The remaining columns mean nothing for a source that is not valid, so the row ends after
        // its number.
        if (rec.valid != 1) {
            CMD_printf("%-10s \n", "Not Valid");
            continue;
        }
        // Sized for the 21-character column plus the closing zero. The copy below takes at most 21
        // bytes into a zeroed array, so a longer trail ID is cut and still terminated.
        char trail_id[22] = "";
        if (rec.trail_index != 0) {
            std::string path = "/interfaces/pdh/trails/trail.id[" + std::to_string(rec.trail_index) + "]";
            char text[64] = "";
            if (DM_GetParam(path.c_str(), sizeof text, text, DO_DEF) == OK)
                std::memcpy(trail_id, text, sizeof trail_id - 1);
        }
        // The stored slot may be the fixed one of a protected pair (see store_source). The active
        // slot is shown instead when it is known; otherwise the stored one stays.
        int active = -1, standby = -1;
        int shown = int(rec.sync_edge.SlotId);
        if (SYNC_getActiveMate(shown, &active, &standby) == OK && active >= 0)
            shown = active;
        // Starts as Failure, so a status that cannot be read is shown as failed and not as a good
        // clock.
        uint32_t status = SYNC_QUALITY_FAILURE;
        DM_IntGetByName(id, "sync-source-status", n, &status, DO_DEF);
        CMD_printf("%-10s %-21s %-5d %-13s %-5d %-10s %-10s \n", "Valid", trail_id, shown,
                   SYNC_if_type_str(rec.sync_edge.IfType), int(rec.sync_edge.IfNum), SYNC_quality_str(rec.quality),
                   SYNC_quality_str(status));
    }
    return rc;
}

int SYNC_show_system_clock_quality(uint32_t id, int argc, char **argv)
{
    argc = drop_empty_last(argc, argv);
    // The command takes no argument. Any word prints the usage, and only --help makes that a
    // success.
    if (argc > 1) {
        CMD_printf(" USAGE: show-system-clock-quality \n");
        return is_help(argv[1]) ? OK : ERROR;
    }
    uint32_t active = 0;
    if (DM_IntGetByName(id, "active-sync-source", 0, &active, DO_DEF) != OK) {
        log_err("ERROR in SYNC_show_system_clock_quality: DM_IntGet(ACTIVE_SYNC_SOURCE) failed");
        return ERROR;
    }
    int n = int32_t(active);
    // Covers -1 and any value outside the four sources. Having no active source is an ordinary
    // state, so the command succeeds.
    if (n < 1 || n > 4) {
        CMD_printf("There is no Active sync source in the system (active-sync-source = %d\n", n);
        return OK;
    }
    SYNC_SOURCE rec{};
    if (sync_read_source(n, SYNC_SOURCE_PARAM, &rec) != OK) {
        log_err("ERROR in SYNC_show_system_clock_quality: DM_BufferGet(SYNC_SOURCE) failed");
        return ERROR;
    }
    if (rec.valid != 1) {
        CMD_printf("Sync source %d is not valid\n", n);
        return OK;
    }
    int status = 0;
    if (SYNC_getSyncSourceStatus(n, 1, int(rec.sync_edge.SlotId), &status) != OK) {
        log_err("ERROR in SYNC_show_system_clock_quality: SYNC_getSyncSourceStatus failed");
        return ERROR;
    }
    // The status appears as a name and as its code in hexadecimal: code 11 on E1 prints
    // "G.813/8262 (SSM: 0xB)".
    CMD_printf("\nSync source [%d] clock quality is %s (SSM: 0x%0X)\n\n", n, SYNC_quality_str(uint32_t(status)),
               unsigned(status));
    return OK;
}

// show-sync-ssm-value (ssm true) and show-sync-clock-quality.
int show_source_quality(int argc, char **argv, bool ssm)
{
    // Shared body of the two show commands. They differ in the usage text and in the final line;
    // the checks and the status they read are the same.
    argc = drop_empty_last(argc, argv);
    const char *usage = ssm ? " USAGE: show-sync-ssm-quality <sync source id>  \n"
                            : " USAGE: show-sync-clock-quality <sync source id>  \n";
    long n = 0;
    // The tests run from left to right, so argv[1] is not touched when the line has no argument,
    // and n is compared only after it has been parsed.
    if (argc < 2 || is_help(argv[1]) || !parse_number(argv[1], &n) || n < 1 || n > 4) {
        CMD_printf("%s", usage);
        return argc >= 2 && is_help(argv[1]) ? OK : ERROR;
    }
    SYNC_SOURCE rec{};
    if (sync_read_source(int(n), SYNC_SOURCE_PARAM, &rec) != OK) {
        log_err("ERROR in show-sync quality: DM_BufferGet(SYNC_SOURCE) failed");
        return ERROR;
    }
    // A source that is not configured is reported as such and counts as a successful command,
    // unlike a number outside 1 to 4.
    if (rec.valid != 1) {
        CMD_printf(" Sync source %d is not valid\n", int(n));
        return OK;
    }
    int status = 0;
    if (SYNC_getSyncSourceStatus(int(n), 1, int(rec.sync_edge.SlotId), &status) != OK) {
        log_err("ERROR in show-sync quality: SYNC_getSyncSourceStatus failed");
        return ERROR;
    }
    // The quality form prints "N/A" for a status outside the table. The SSM form names such a
    // value illegal, because there the raw number is what was asked for.
    if (!ssm)
        CMD_printf("\nSync source [%d] clock quality is %s (SSM: 0x%0X)\n\n", int(n), SYNC_quality_str(uint32_t(status)),
                   unsigned(status));
    else if (status >= 0 && status <= 16)
        CMD_printf("\nSync source [%d] SSM is 0x%0X (quality: %s)\n\n", int(n), unsigned(status),
                   SYNC_quality_str(uint32_t(status)));
    else
        CMD_printf("\nSync source [%d] SSM is 0x%0X (illegal SSM value)\n\n", int(n), unsigned(status));
    return OK;
}

int SYNC_show_ssm_quality(uint32_t, int argc, char **argv) { return show_source_quality(argc, argv, true); }
int SYNC_show_clock_quality(uint32_t, int argc, char **argv) { return show_source_quality(argc, argv, false); }

// ---------------------------------------------------------------------------------------
// Clock sources

int clock_write(const std::string &path, uint32_t value, const char *failure, int port = 0)
{
    // A port above 0 selects the E1/T1 log text with its number, and failure is then not used; the
    // line case therefore passes an empty one. Other callers leave port at 0.
    if (DM_IntSet(path.c_str(), value, DO_DEF) != OK) {
        if (port > 0)
            log_err("SYNC_set_clock_source - Failure in E1/T1[%d]/CLOCK_SOURCE Set handler", port);
        else
            log_err("%s", failure);
        return ERROR;
    }
    return OK;
}

int SYNC_set_clock_source(uint32_t, int argc, char **argv)
{
    argc = drop_empty_last(argc, argv);
    int args = argc - 1;
    char **a = argv + 1;
    // A line that is too short prints a message and still returns OK, here and in the two checks
    // further down, whereas an illegal word returns ERROR.
    if (args == 0) {
        CMD_printf("set-clock-source: illegal number of parameters\n");
        return OK;
    }
    if (is_help(a[0])) {
        // The radio's capacity serves this text only: a unit whose capacity cannot be read
        // (no trail module yet) still sets its clock sources.
        uint32_t capacity = 0;
        if (DM_IntGet("/radio/current-available-capacity", &capacity, DO_DEF) != OK)
            log_err("SYNC_set_clock_source - Failure in RADIO CURRENT_AVAILABLE_CAP Get handler");
        for (const char *line : {"USAGE: \n", "set-clock-source <eth|sdh|pw-ref> <local|sync> \n",
                                 "set-clock-source <pdh> <line|stm|radio|pw> <interface #> <local|sync> \n",
                                 "EXAMPLES: \n", "set-clock-source eth sync \n", "set-clock-source pdh stm 35 sync \n\n",
                                 "LIMITATIONS: Interface number limitations using pdh: \n",
                                 " line:  w/o  daughterboard - 16 \n", " line:  with daughterboard - 32 \n"})
            CMD_printf("%s", line);
        CMD_printf(" stm:   %d \n", 0);
        CMD_printf(" Current available radio VCs: %d \n", int(capacity));
        CMD_printf(" line pw:  16 \n");
        return OK;
    }
    int kind = option_index(a[0], CLOCK_KINDS);
    if (kind < 0) {
        log_err("SYNC_set_clock_source: GLOBAL_get_option failure for if_option - illegal option %s", a[0]);
        return ERROR;
    }
    // Stays -1 for every kind but pdh; together with number 0 it marks a setting with no interface
    // number.
    int sub = -1;
    long number = 0;
    const char *option = nullptr;
    // Kind 2 is pdh, whose line has an interface type and a number before local or sync. The other
    // kinds take that option directly after the first word.
    if (kind != 2) {
        if (args == 2 && is_help(a[1])) {
            GLOBAL_command_help(CLOCK_OPTIONS, CLOCK_OPTION_HELP, 2);
            return OK;
        }
        // --help after a complete line: nothing more can be typed, so only <cr> is offered. The
        // test for the option's own help has to come before it.
        if (is_help(a[args - 1])) {
            CMD_printf("<cr>\n");
            return OK;
        }
        if (args == 1) {
            CMD_printf("Set: illegal number of parameters for %s interface\n", a[0]);
            return OK;
        }
        option = a[1];
    } else {
        // The help checks go by position, before the test on the number of words, so that help
        // works on a line still being typed.
        if (args >= 2 && is_help(a[1])) {
            GLOBAL_command_help(PDH_KINDS, PDH_KIND_HELP, 4);
            return OK;
        }
        if (args >= 3 && is_help(a[2])) {
            CMD_printf("Please insert interface instance (radio channel / STM-1 vc / E1/T1 port)\n");
            return OK;
        }
        if (args >= 4 && is_help(a[3])) {
            GLOBAL_command_help(CLOCK_OPTIONS, CLOCK_OPTION_HELP, 2);
            return OK;
        }
        if (is_help(a[args - 1])) {
            CMD_printf("<cr>\n");
            return OK;
        }
        if (args < 4) {
            CMD_printf("Set: illegal number of parameters for %s interface\n", "pdh");
            return OK;
        }
        sub = option_index(a[1], PDH_KINDS);
        if (sub < 0) {
            log_err("SYNC_set_clock_source: GLOBAL_get_option failure for if_trail_option - illegal option %s", a[1]);
            return ERROR;
        }
        // Digits only, then the range of an int: "-3" fails the first test and "99999999999" the
        // second.
        if (!all_digits(a[2]) || !parse_number(a[2], &number)) {
            log_err("SYNC_set_clock_source: Illegal interface (port/vc/channel) number %s", a[2]);
            return ERROR;
        }
        option = a[3];
    }
    int sync = option_index(option, CLOCK_OPTIONS);
    if (sync < 0) {
        log_err("SYNC_set_clock_source: GLOBAL_get_option failure for sync_option - illegal option %s", option);
        return ERROR;
    }
    DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_CLK_SRC,
              "DEBUG: SYNC_set_clock_source: if_option=%s, if_num=%d, sync_option=%s\n\n", a[0], int(number), option);
    // The radio, STM and PW settings hold the number of the channel that takes the sync clock,
    // with 0 for none. So "pdh stm 35 sync" writes 35 and "pdh stm 35 local" writes 0. A line port
    // keeps its number in both cases, because the number is part of its path.
    if (sync == 0 && sub != 0)
        number = 0;
    uint32_t v = uint32_t(number);
    switch (kind) {
    case 2:
        switch (sub) {
        case 0:
            if (INVENTORY_is_pdh_assembles() != 1) {
                CMD_printf("No PDH line ports assembled. \n");
                return ERROR;
            }
            return clock_write(std::string(E1T1_PORT) + "[" + std::to_string(number) + "]/clock-source",
                               uint32_t(sync), "", int(number));
        case 1:
            return clock_write(RADIO_CHANNEL, v,
                               "SYNC_set_clock_source - Failure in RADIO/SYNC_CLOCK_SOURCE_CHANNEL Set handler");
        case 2:
            return clock_write(STM_VC, v, "SYNC_set_clock_source - Failure in STM-1/SYNC_CLOCK_SOURCE_VC Set handler");
        default:
            // Without the daughterboard there is nothing to set; this is told to the user and is
            // not an error.
            if (!sync_has_pw_card()) {
                CMD_printf("Pseudo-Wire daughterboard does not exist. \n");
                return OK;
            }
            return clock_write(PW_LINE, v, "SYNC_set_clock_source - Failure in PW_TDM/PW_LINE_CLOCK Set handler");
        }
    case 0:
        // The STM port has four clock choices, listed in view-clock-source as Internal, Loop, STM1
        // VC and Sync. Sync is therefore 3 and local is 0, not the plain option index.
        return clock_write(STM_CLOCK, sync == 1 ? 3 : 0,
                           "SYNC_set_clock_source - Failure in STM-1/SIGNAL_CLOCK_SOURCE Set handler");
    case 1:
        return clock_write(ETH_CLOCK, uint32_t(sync), "SYNC_set_clock_source - Failure in ETHERNET/CLOCK_SOURCE Set handler");
    default:
        if (!sync_has_pw_card()) {
            CMD_printf("Pseudo-Wire daughterboard does not exist. \n");
            return OK;
        }
        return clock_write(PW_REF, uint32_t(sync),
                           "SYNC_set_clock_source - Failure in PW_TDM/PW_REFERENCE_CLOCK Set handler");
    }
}

void print_view_clock_help()
{
    for (const char *line :
         {"USAGE: \n", "view-clock-source --help\n", "view-clock-source \n", "view-clock-source all\n",
          "view-clock-source <slot #>\n", "view-clock-source <slot #> all\n", "OPTIONS: \n",
          "    -- help  : Show help info on this command.\n",
          "    <slot #> : View clock sources of slot <slot #>. If missing - uses the current slot.\n",
          "    all      : View all clock sources (including non-existing interfaces) of the current slot.\n",
          "EXAMPLES: \n", "    view-clock-source        (current slot) \n", "    view-clock-source 0      (for Standalone) \n",
          "    view-clock-source 3      (for slot 3 in XC) \n",
          "    view-clock-source 2 all  (for slot 2 in XC, show all interfaces) \n"})
        CMD_printf("%s", line);
}

// Two forms of a table line: this one leaves the interface number empty, for settings with no
// number or with nothing on the sync clock.
void row(const char *name, const char *value) { CMD_printf("%-14s %-14s \n", name, value); }
void row(const char *name, const char *value, int number) { CMD_printf("%-14s %-14s %-18d \n", name, value, number); }

int SYNC_view_clock_source(uint32_t id, int argc, char **argv)
{
    argc = drop_empty_last(argc, argv);
    int args = argc - 1;
    char **a = argv + 1;
    bool standalone = SYNC_isStandalone() == 1;
    // A standalone unit counts as slot 0, so its own slot compares equal to the 0 a user may type.
    int own = standalone ? 0 : sync_own_slot();
    int slot = own;
    bool all = false;
    if (args == 1) {
        if (is_help(a[0])) {
            print_view_clock_help();
            return OK;
        }
        if (std::strcmp(a[0], "all") == 0) {
            all = true;
        } else if (!parse_decimal(a[0], 0, INT32_MAX, &slot)) {
            CMD_printf("Illegal parameter (%s). Refer to help: view-clock-source --help \n", a[0]);
            return ERROR;
        }
    } else if (args == 2) {
        // Both words are judged before the message, so that it names the wrong one: the slot if
        // that is no number, otherwise the second word.
        bool number = parse_decimal(a[0], 0, INT32_MAX, &slot);
        if (!number || std::strcmp(a[1], "all") != 0) {
            CMD_printf("Illegal parameter (%s). Refer to help: view-clock-source --help \n", number ? a[1] : a[0]);
            return ERROR;
        }
        all = true;
    } else if (args > 2) {
        CMD_printf("Illegal number of parameters. Refer to help: view-clock-source --help. \n");
        return ERROR;
    }
    if (standalone && slot != 0) {
        CMD_printf("Unit in standalone - requested slot must be 0. \n");
        return ERROR;
    }
    // Another slot of the shelf is read over the remote interface. The checks below make sure that
    // the slot is legal and alive first, so that no row has to wait for a unit that cannot answer.
    bool remote = !standalone && slot != own;
    if (remote) {
        // An extension shows its own interfaces only.
        if (sync_unit_is_extension()) {
            CMD_printf("Cannot display clock sources of other slots in an extension. \n");
            return ERROR;
        }
        if (slot < 1 || slot > 6) {
            CMD_printf("Slot ID must be a legal slot number. \n");
            return ERROR;
        }
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, 0, &alive) != OK) {
            log_err("SYNC_view_clock_source: SHELF_MANAGER_GetAliveSlotPopulation(%d) failed", slot);
            return OK;
        }
        if (alive != 1) {
            CMD_printf("Requested slot is not alive. \n");
            return ERROR;
        }
    }
    // One reader for both cases: the parameter path is the same on each unit, and a remote read is
    // limited by SYNC_REMOTE_TIMEOUT_MS.
    auto get = [&](const std::string &path, uint32_t *v) {
        return remote ? RM_IntGet(slot, path.c_str(), v, DO_DEF, SYNC_REMOTE_TIMEOUT_MS) : DM_IntGet(path.c_str(), v, DO_DEF);
    };
    // Tells whether a kind of interface is to be shown, by asking whether its number 1 is legal on
    // the slot. With "all" the question is skipped and kinds that do not exist are tried as well.
    auto exists = [&](int type) {
        return all || (remote ? SYNC_isEdgeLegal(id, slot, type, 1) : SYNC_isLocalEdgeLegal(id, type, 1)) == OK;
    };
    CMD_printf("Displaying clock sources for slot #%d\n\n", slot);
    CMD_printf("%-14s %-14s %-18s \n", "Interface", "Clock Source", "Interface Number");
    CMD_printf("-------------------------------------------------- \n");
    // Remembers a failure while the other rows are still printed, so one unreadable setting does
    // not cut the list short.
    int rc = OK;
    uint32_t v = 0;
    if (get(ETH_CLOCK, &v) != OK) {
        CMD_printf("Failed to read Eth clock source.\n");
        rc = ERROR;
    } else {
        row("Eth Clock", v == 0 ? "Local" : v == 1 ? "Sync" : "ERROR");
    }
    if (INVENTORY_is_pdh_assembles() == 1 && exists(SYNC_IF_TYPE_LINE)) {
        // Two reads are needed: first which port takes the sync clock, then that port's own
        // setting. With port 5 and setting 1 the row is "Sync" with number 5; a port below 1 means
        // that every line is local.
        uint32_t port = 0;
        if (get(SYNC_CLOCK_PORT, &port) != OK) {
            // The row is left out (the other rows still shown) while the PDH ports module is
            // not on the unit.
            log_err("SYNC_view_clock_source ERROR: Cannot get Port Group Entity ID \n");
            rc = ERROR;
        } else if (int(port) < 1) {
            row("E1/T1", "Local");
        } else if (get(std::string(E1T1_PORT) + "[" + std::to_string(port) + "]/clock-source", &v) != OK) {
            CMD_printf("Failed to read E1/T1 port [%-d] clock source.\n", int(port));
            rc = ERROR;
        } else if (v == 0) {
            row("E1/T1", "Local");
        } else if (v == 1) {
            row("E1/T1", "Sync", int(port));
        } else {
            row("E1/T1", "ERROR");
        }
    }
    // For settings that hold a channel number: above 0 is the channel on the sync clock, anything
    // else is local. It shares v and rc with the rest of the function by reference.
    auto channel_row = [&](int type, const char *path, const char *name, const char *failure) {
        if (!exists(type))
            return;
        if (get(path, &v) != OK) {
            CMD_printf("%s", failure);
            rc = ERROR;
        } else if (int(v) > 0) {
            row(name, "Sync", int(v));
        } else {
            row(name, "Local");
        }
    };
    channel_row(SYNC_IF_TYPE_RADIO_VC, RADIO_CHANNEL, "Radio Channel", "Failed to read Radio sync clock source channel.\n");
    channel_row(SYNC_IF_TYPE_STM_LINE, STM_VC, "STM-1 VC", "Failed to read STM-1 VC clock source.\n");
    if (exists(SYNC_IF_TYPE_STM_PHY)) {
        // The own unit can give the clock in use; for another slot the configured setting is read
        // in its place. Both are shown with the same four names.
        if (get(remote ? STM_CLOCK : STM_CLOCK_STATUS, &v) != OK) {
            CMD_printf("Failed to read STM-1 clock source.\n");
            rc = ERROR;
        } else {
            // The position is the stored code, and 3 is what set-clock-source writes for "sync". A
            // larger code is shown as "Unknown", which keeps the index inside the table.
            static const char *const names[] = {"Internal", "Loop", "STM1 VC", "Sync"};
            row("STM-1 PHY", v <= 3 ? names[v] : "Unknown");
        }
    }
    if (sync_has_pw_card()) {
        channel_row(SYNC_IF_TYPE_PW_LINE, PW_LINE, "PW line", "Failed to read PW LINE clock source.\n");
        if (exists(SYNC_IF_TYPE_PW_REF)) {
            if (get(PW_REF, &v) != OK) {
                CMD_printf("Failed to read PW REF clock source.\n");
                rc = ERROR;
            } else {
                row("PW ref. clk.", int(v) < 1 ? "Local" : "Sync");
            }
        }
    }
    return rc;
}

// Sets a clock setting back to local when it takes the sync clock; failures are logged.
void back_to_local(const std::string &path, bool any_number)
{
    // any_number tells how the setting is coded: true where a channel number is stored and any
    // value but 0 means sync, false where 1 alone means sync. So a radio value of 10 is cleared,
    // and a setting already local is not written again.
    uint32_t v = 0;
    if (DM_IntGet(path.c_str(), &v, DO_DEF) != OK) {
        log_err("ERROR: SYNC_remove_sync_conf - failed to read %s", path.c_str());
        return;
    }
    if ((any_number ? v != 0 : v == 1) && DM_IntSet(path.c_str(), 0, DO_DEF) != OK)
        log_err("ERROR: SYNC_remove_sync_conf - failed to set %s to local", path.c_str());
}

int SYNC_remove_sync_conf(uint32_t, int, char **)
{
    // The shelf-wide sources are skipped on an extension, which has none; its own interface clocks
    // are still reset below.
    if (!sync_unit_is_extension()) {
        // On the module's engine, as set-sync-source removes them: a source decision marks the
        // records it chose by reading and writing them back, and a removal stored between the
        // two would be undone (the source valid again, and chosen).
        sync_serial([] {
            // Goes on after a failure, so that as much as possible is removed, unlike
            // "set-sync-source none", which stops at the first one.
            for (int i = 0; i < SYNC_SOURCES; i++)
                if (SYNC_delete_sync_source(i) != OK)
                    log_err("ERROR: SYNC_remove_sync_conf - REMOVE_ALL failed in SYNC_delete_sync_source");
            return OK;
        });
    }
    if (INVENTORY_is_pdh_assembles() == 1) {
        uint32_t port = 0;
        // The port on the sync clock has to be looked up first, since it is part of the path to
        // reset. With 0 no line port needs a change.
        if (DM_IntGet(SYNC_CLOCK_PORT, &port, DO_DEF) != OK)
            log_err("ERROR: SYNC_remove_sync_conf - failed to read %s", SYNC_CLOCK_PORT);
        else if (port > 0)
            back_to_local(std::string(E1T1_PORT) + "[" + std::to_string(port) + "]/clock-source", false);
    }
    back_to_local(ETH_CLOCK, false);
    // The STM VC and radio settings hold a channel number, hence true; the Ethernet one above is a
    // plain 0 or 1.
    back_to_local(STM_VC, true);
    back_to_local(RADIO_CHANNEL, true);
    if (sync_has_pw_card()) {
        back_to_local(PW_REF, false);
        back_to_local(PW_LINE, true);
    }
    // Succeeds whatever happened: each step logs its own failure and the next one still runs.
    return OK;
}

int SYNC_debug_show_flags(uint32_t, int, char **)
{
    for (const char *line : {"SYNC DEBUG FLAGS\n", "----------------\n",
                             "SYNC_DEBUG_FLAG_GENERAL        0x10000000  General info \n",
                             "SYNC_DEBUG_FLAG_SPECIFIC       0x20000000  Various extended prints \n",
                             "SYNC_DEBUG_FLAG_INIT           0x01000000  Init only \n",
                             "SYNC_DEBUG_FLAG_SYNC_SRC       0x02000000  Sync source activity \n",
                             "SYNC_DEBUG_FLAG_CLK_SRC        0x04000000  Clock source activity \n",
                             "SYNC_DEBUG_FLAG_COMPUTE        0x00100000  Global Compute  \n",
                             "SYNC_DEBUG_FLAG_LOCAL_COMPUTE  0x00200000  Local Compute \n",
                             "SYNC_DEBUG_FLAG_PARAM_COMPUTE  0x00400000  Param in Compute \n",
                             "SYNC_DEBUG_FLAG_MUTEX          0x00800000  Mutex activity \n",
                             "SYNC_DEBUG_FLAG_ESMC_SSM\t   0x00020000  ESMC SSM activity \n",
                             "SYNC_DEBUG_FLAG_ESMC\t\t   0x00040000  ESMC general activity \n", "\n"})
        CMD_printf("%s", line);
    return OK;
}

int SYNC_debug_sync_source(uint32_t, int, char **) { return SYNC_debug_HW_show_sync_source(); }
int SYNC_debug_clock_source(uint32_t, int, char **) { return SYNC_debug_HW_show_clock_source(); }
int SYNC_debug_regen_admin(uint32_t, int, char **) { return SYNC_debug_synce_hw_dump(); }

int SYNC_debug_read_ssm_tx(uint32_t, int, char **) { return SYNC_debug_HW_show_ssm_tx(); }

int SYNC_debug_show_ssm_mask_counter(uint32_t, int, char **)
{
    CMD_printf("\ns_ssm_mask_counter : %d \n", sync_state().ssm_mask_counter);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Completers

int complete_ids(int *state, char *option) { return CMD_CompleteFromList(state, option, ID_WORDS, 4); }

// The words offered are those the parser matches. DO-NOT-USE is offered at every privilege level
// and refused later to a user who may not set it. With no known network there is nothing to offer.
int complete_quality(int *state, char *option)
{
    if (network() == 1)
        return CMD_CompleteFromList(state, option, E1_QUALITY_WORDS, 6);
    if (network() == 2)
        return CMD_CompleteFromList(state, option, T1_QUALITY_WORDS, 9);
    return ERROR;
}

int SYNC_set_sync_source_complete(uint32_t, int argc, char **argv, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, KIND_COMPLETE, 6);
    if (argc < 3)
        return ERROR;
    int kind = keyword_index(argv[1], KIND_WORDS);
    // A first word that is not a kind leaves the later positions without a meaning, so nothing is
    // offered.
    if (kind < 0)
        return ERROR;
    bool none = kind == 0, tdm = kind == 1 || kind == 2;
    switch (argc) {
    case 3:
        if (none)
            return complete_ids(state, option);
        // The slots follow the mode, as in print_slot_list.
        return SYNC_isStandalone() == 1 ? CMD_CompleteFromList(state, option, SLOT0_WORDS, 1)
                                        : CMD_CompleteFromList(state, option, SLOT_WORDS, 6);
    case 4:
        if (none)
            return ERROR;
        // From here the two line forms part: pdh and trail go on with an interface type, the port
        // kinds with the priority.
        return tdm ? CMD_CompleteFromList(state, option, IF_WORDS, 4) : complete_ids(state, option);
    // For pdh and trail this position is the interface number, which has no fixed list. The port
    // kinds have reached their quality.
    case 5: return !none && !tdm ? complete_quality(state, option) : ERROR;
    case 6: return tdm ? complete_ids(state, option) : ERROR;
    case 7: return tdm ? complete_quality(state, option) : ERROR;
    default: return ERROR;
    }
}

int SYNC_set_sync_mode_complete(uint32_t, int argc, char **argv, int *state, char *option)
{
    static const char *const modes[] = {"automatic", "force"};
    // After "force" the source numbers are offered once; nothing follows them.
    if (argc >= 3 && std::strcmp(argv[1], "force") == 0)
        return argc <= 3 ? complete_ids(state, option) : ERROR;
    if (argc == 2)
        return CMD_CompleteFromList(state, option, modes, 2);
    return ERROR;
}

int SYNC_set_clock_source_complete(uint32_t, int argc, char **argv, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, CLOCK_KINDS, 4);
    if (argc == 3) {
        // pdh needs its interface type next, while the other kinds go straight to local or sync.
        if (std::strcmp(argv[1], "pdh") == 0)
            return CMD_CompleteFromList(state, option, PDH_KINDS, 4);
        if (option_index(argv[1], CLOCK_KINDS) >= 0)
            return CMD_CompleteFromList(state, option, CLOCK_OPTIONS, 2);
        return ERROR;
    }
    // With pdh the option is the fifth word. The fourth is a free interface number, so argc 4
    // falls through to ERROR.
    if (argc == 5 && std::strcmp(argv[1], "pdh") == 0)
        return CMD_CompleteFromList(state, option, CLOCK_OPTIONS, 2);
    return ERROR;
}

// LOGGED_NOT_STBY is NOT_STBY with the bit 0x0200 added. In the table below it marks the commands
// that change the configuration.
constexpr uint32_t LOGGED_NOT_STBY = 0x8200, ON_STBY = 0x2000, NOT_STBY = 0x8000;

}  // namespace

// Takes an index from 0 to 3, while the stored records are numbered 1 to 4; callers holding a
// priority must subtract 1.
int SYNC_delete_sync_source(int index)
{
    if (index > 3 || index < 0) {
        DM_LogMsg(SYNC_getSyncEntityId(), SYNC_DEBUG_FLAG_SYNC_SRC,
                  "ERROR:  SYNC_delete_sync_source: Sync source ID out of scope (%d). \n", index);
        return ERROR;
    }
    SYNC_SOURCE rec{};
    if (sync_read_source(index + 1, SYNC_SOURCE_PARAM, &rec) != OK) {
        log_err("ERROR in SYNC_delete_sync_source failed on DM_BufferGetByName(SYNC_SOURCE) \n");
        return ERROR;
    }
    // Nothing to remove counts as success and is not written, so removing twice stores no second
    // change.
    if (rec.valid != 1)
        return OK;
    // Only the valid mark is cleared; the number, interface and quality stay in the record. It is
    // written with DO_DEF, not the memory-only flag used by the repair at init.
    rec.valid = 0;
    if (sync_write_source(index + 1, SYNC_SOURCE_PARAM, rec, DO_DEF) != OK) {
        log_err("ERROR in SYNC_delete_sync_source failed on DM_BufferSetByName(SYNC_SOURCE) \n");
        return ERROR;
    }
    return OK;
}

// SYNC_CreateEntity registers these rows with the type. A null last field means that the command
// has no completer. SYNC_Init inhibits some of these commands by name on an extension, so a
// renamed command must be changed there as well.
const MK_COMMAND SYNC_COMMANDS[] = {
    {"set-sync-source", "Sets the Primary and Secondary Synchronization Sources.", 2, LOGGED_NOT_STBY,
     SYNC_set_sync_source, SYNC_set_sync_source_complete},
    {"view-sync-source", "View the Synchronization Sources in the shelf.", 1, ON_STBY, SYNC_view_sync_source, nullptr},
    {"set-clock-source", "Set an interface to use Sync. clock", 2, LOGGED_NOT_STBY, SYNC_set_clock_source,
     SYNC_set_clock_source_complete},
    {"view-clock-source", "View the clock sources of all the interfaces in the slot.", 1, ON_STBY,
     SYNC_view_clock_source, nullptr},
    {"debug-info-show-flags", "Show all the debug flgas of Sync Entity.", 5, ON_STBY, SYNC_debug_show_flags, nullptr},
    {"debug-sync-source", "Debug - Dump the Sync Sources FPGA configuration", 5, ON_STBY, SYNC_debug_sync_source,
     nullptr},
    {"debug-clock-source", "Debug - Dump the slot's Sync Destinations FPGA configuration", 5, ON_STBY,
     SYNC_debug_clock_source, nullptr},
    {"debug-regen-admin", "Debug - Dump the Regenerator Admin configuration", 5, ON_STBY, SYNC_debug_regen_admin,
     nullptr},
    {"rem-sync-conf", "Remove all sync configurations in the slot", 5, LOGGED_NOT_STBY, SYNC_remove_sync_conf, nullptr},
    {"set-sync-mode", "Set sync mode to automatic or force", 2, LOGGED_NOT_STBY, SYNC_set_sync_mode,
     SYNC_set_sync_mode_complete},
    {"show-system-clock-quality", "Show clock quality of main sync source", 2, NOT_STBY, SYNC_show_system_clock_quality,
     nullptr},
    {"show-sync-ssm-value", "Show ssm clock quality of chosen sync source", 2, NOT_STBY, SYNC_show_ssm_quality, nullptr},
    {"show-sync-clock-quality", "Show clock quality of chosen sync source", 2, NOT_STBY, SYNC_show_clock_quality,
     nullptr},
    {"debug-read-ssm-tx", "Debug - Read SSM TX value from FPGA register from all slots", 5, ON_STBY,
     SYNC_debug_read_ssm_tx, nullptr},
    {"debug-show-ssm-mask_counter", "Debug - Show SSM mask counter", 5, ON_STBY, SYNC_debug_show_ssm_mask_counter,
     nullptr},
};
// Worked out from the table, so an added row is registered with no other change. It has to be
// defined here, where the size of the array is known.
const int SYNC_COMMAND_COUNT = int(sizeof SYNC_COMMANDS / sizeof SYNC_COMMANDS[0]);
