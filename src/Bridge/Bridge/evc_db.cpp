// The EVC database: one record per VLAN of the bridge's VLAN database, naming its Ethernet
// virtual connection for the management systems; kept in the persistent list "evc-db-list"
// (copied to the mate unit with the list's other changes), rebuilt against "vlan-db" at
// start-up, and its debug commands.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Records live in the list as fixed-size byte images ordered by VLAN, and the code works on
// decoded copies of them. A command or VLAN change passes through argument checks, then a builder
// that fills in default texts, then an add, replace or delete on the list under a temporarily
// changed privilege. The lower functions such as BRIDGE_evc_db_add do not check texts themselves,
// so the checks must come first. The sync compares a copy of the list with the VLAN bitmap and
// repairs the list until both name the same VLANs.
const char *const EVC_LIST = "evc-db-list";
const char *const DEFAULT_PREFIX = "evc";

// size counts the terminator; longer text is cut and a null source gives an empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// For log lines only: a null pointer must not reach a %s.
const char *text_or_null(const char *t) { return t != nullptr ? t : "(null)"; }

// Looks a record up by VLAN alone: the key is a zeroed record with just its first four bytes
// filled, which are the bytes evc_entry_compare reads. On failure *out is left as it was.
int read_record(ENTITY_ID id, uint32_t vlan, evc_entry *out)
{
    uint8_t key[EVC_RECORD_SIZE] = {}, rec[EVC_RECORD_SIZE];
    be_put32(key, vlan);
    // Holds the changed privilege until the function returns, on either path.
    BridgePrivileged p;
    if (DM_ListFindAndGetByName(id, EVC_LIST, key, rec) != OK)
        return ERROR;
    *out = evc_entry_decode(rec);
    return OK;
}

// The list call takes the full old and new images, so the caller must pass the old record as it
// was read. Both must have the same VLAN, or the record's place in the order would change.
int replace_record(ENTITY_ID id, const evc_entry &old_rec, const evc_entry &new_rec)
{
    uint8_t a[EVC_RECORD_SIZE], b[EVC_RECORD_SIZE];
    evc_entry_encode(old_rec, a);
    evc_entry_encode(new_rec, b);
    BridgePrivileged p;
    return DM_ListReplaceByName(id, EVC_LIST, a, b);
}

// Every record in VLAN order; -1 when the list cannot be walked.
int all_records(ENTITY_ID id, std::map<uint32_t, evc_entry> *out)
{
    // The privilege covers the whole walk, from the first record to the last.
    BridgePrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[EVC_RECORD_SIZE];
    int rc = DM_ListFirstByName(id, EVC_LIST, rec, &cursor);
    // A result of 1 means a record was delivered and 0 means the end. Anything else is a failure,
    // in which case *out still holds the records read so far.
    while (rc == 1) {
        evc_entry e = evc_entry_decode(rec);
        (*out)[e.vlan] = e;
        rc = DM_ListNext(cursor, rec);
    }
    return rc == 0 ? OK : ERROR;
}

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0; }

}  // namespace

// The constructor keeps the previous privilege and the destructor restores it, so early returns
// need no clean-up and nested guards unwind in the right order.
BridgePrivileged::BridgePrivileged() : old(DM_SetPrivilege(4)) {}
BridgePrivileged::~BridgePrivileged() { DM_SetPrivilege(old); }

// The whole text must be a decimal number within low and high: "12a" and "" are refused, while
// leading blanks or a sign are accepted as strtol does. *out is written on success only.
bool bridge_whole_number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Sets the error number that tells the user the reason and returns ERROR, so a check can refuse in
// one statement.
int bridge_refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Records

void evc_entry_encode(const evc_entry &e, uint8_t *out)
{
    // Clearing first matters: the copies below bring no terminator of their own, and the unused
    // bytes between the fields must be equal in equal records.
    std::memset(out, 0, EVC_RECORD_SIZE);
    // Big-endian, the form that evc_entry_compare and evc_entry_decode read back.
    be_put32(out, e.vlan);
    std::memcpy(out + 4, e.evc_id, EVC_ID_MAX);
    // The description starts at 21: four bytes of VLAN, sixteen of id and one zero byte that ends
    // the id.
    std::memcpy(out + 21, e.desc, EVC_DESC_MAX);
}

evc_entry evc_entry_decode(const uint8_t *in)
{
    // Starts from zero because the copies take only the text bytes; the byte after each text stays
    // zero and ends it, even when the text has full length.
    evc_entry e{};
    e.vlan = be_get32(in);
    std::memcpy(e.evc_id, in + 4, EVC_ID_MAX);
    std::memcpy(e.desc, in + 21, EVC_DESC_MAX);
    return e;
}

// Orders records by VLAN and ignores the texts, which lets a key with nothing but the VLAN match a
// full record.
int evc_entry_compare(const void *a, const void *b)
{
    int32_t x = int32_t(be_get32(static_cast<const uint8_t *>(a)));
    int32_t y = int32_t(be_get32(static_cast<const uint8_t *>(b)));
    return x < y ? -1 : x > y ? 1 : 0;
}

void evc_range_text(const char *prefix, uint32_t vlan, char *out, int max_len)
{
    // The prefix and the VLAN in at least four digits, cut to max_len (and 127) characters;
    // by hand, as the start-up sync makes two of these a VLAN.
    char digits[10];
    // Digits are collected lowest first, at least four of them. VLAN 25 gives 5, 2, 0, 0, and ten
    // places are enough for the largest 32-bit number.
    int n = 0;
    for (uint32_t v = vlan; v != 0 || n < 4; v /= 10)
        digits[n++] = char('0' + v % 10);
    // out must have room for this many characters and the terminator.
    const int cap = std::min(max_len, 127);
    int len = 0;
    for (const char *p = prefix; *p != '\0' && len < cap; ++p)
        out[len++] = *p;
    // Written back in reverse, so "evc" and 25 give "evc0025". When space runs out the lowest
    // digits are lost: a 14-character prefix cut at 16 gets just "00", the same for VLANs 25 and
    // 26.
    while (n > 0 && len < cap)
        out[len++] = digits[--n];
    out[len] = '\0';
}

// Builds a complete record without touching the list. A null text becomes the default name with
// the VLAN, a given one is copied as it is, and for a range it serves as a prefix.
int BRIDGE_evc_db_entry_build(int option, uint32_t vlan, const char *evc_id, const char *desc, int is_range,
                              evc_entry *out)
{
    *out = evc_entry{};
    out->vlan = vlan;
    // Option 1 stops at a record that has the VLAN and empty texts.
    if (option == 1)
        return OK;
    // The two texts are decided separately: for VLAN 25 an id "north" without a description gives
    // "north" and "evc0025", or "north0025" if it is a range.
    if (evc_id == nullptr)
        evc_range_text(DEFAULT_PREFIX, vlan, out->evc_id, EVC_ID_MAX);
    else if (is_range != 0)
        evc_range_text(evc_id, vlan, out->evc_id, EVC_ID_MAX);
    else
        copy_text(out->evc_id, EVC_ID_MAX + 1, evc_id);
    if (desc == nullptr)
        evc_range_text(DEFAULT_PREFIX, vlan, out->desc, EVC_DESC_MAX);
    else if (is_range != 0)
        evc_range_text(desc, vlan, out->desc, EVC_DESC_MAX);
    else
        copy_text(out->desc, EVC_DESC_MAX + 1, desc);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Changes

namespace {

void log_add(ENTITY_ID id, uint32_t vlan, const char *evc_id, const char *desc, int is_range)
{
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_evc_db_add: *** DEBUG ***\tAdd entry to EVC DB, vlan_id[%d], evc_id[%s], evc_desc[%s], bridge "
              "entity id[%d], is \"vlan-range\" command[%s]\n",
              int(vlan), text_or_null(evc_id), text_or_null(desc), int(id), is_range ? "TRUE" : "FALSE");
}

// The record of a VLAN that has none; -1 (logged) when the list refuses it.
int add_new_record(ENTITY_ID id, const evc_entry &e)
{
    uint8_t rec[EVC_RECORD_SIZE];
    evc_entry_encode(e, rec);
    BridgePrivileged p;
    if (DM_ListAddByName(id, EVC_LIST, rec) != OK) {
        log_err("BRIDGE_evc_db_add: Failed to add entry to EVC DB, vlan_id[%d], evc_id[%s], evc_desc[%s], bridge "
                "entity id[%d]",
                int(e.vlan), e.evc_id, e.desc, int(id));
        return ERROR;
    }
    return OK;
}

}  // namespace

// Adds or replaces: a VLAN that already has a record loses both its old texts, including one the
// caller did not give, which becomes the default. Length, characters and uniqueness are for the
// caller to check.
int BRIDGE_evc_db_add(ENTITY_ID id, uint32_t vlan, const char *evc_id, const char *desc, int is_range)
{
    log_add(id, vlan, evc_id, desc, is_range);
    evc_entry e{}, old_rec{};
    BRIDGE_evc_db_entry_build(0, vlan, evc_id, desc, is_range, &e);
    // The lookup chooses the path, and the record it brings back is also the old image that the
    // replacement needs.
    if (read_record(id, vlan, &old_rec) == OK) {
        DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                  "BRIDGE_evc_db_add: *** DEBUG ***\tReplace entry in EVC DB, vlan_id[%d], old evc_id[%s], old "
                  "evc_desc[%s], new evc_id[%s], new evc_desc[%s], bridge entity id[%d]\n",
                  int(vlan), old_rec.evc_id, old_rec.desc, e.evc_id, e.desc, int(id));
        if (replace_record(id, old_rec, e) != OK) {
            log_err("BRIDGE_evc_db_add: Failed to replace entry in EVC DB, vlan_id[%d], old evc_id[%s], old "
                    "evc_desc[%s], new evc_id[%s], new evc_desc[%s], bridge entity id[%d]",
                    int(vlan), old_rec.evc_id, old_rec.desc, e.evc_id, e.desc, int(id));
            return ERROR;
        }
        return OK;
    }
    return add_new_record(id, e);
}

int BRIDGE_evc_db_remove(ENTITY_ID id, uint32_t vlan)
{
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_evc_db_remove: *** DEBUG ***\tRemove entry from EVC DB, vlan_id[%d], bridge entity id[%d]\n",
              int(vlan), int(id));
    uint8_t key[EVC_RECORD_SIZE] = {};
    be_put32(key, vlan);
    BridgePrivileged p;
    // A failed delete is logged and the function still returns OK, so removing a VLAN without a
    // record does not stop the caller.
    if (DM_ListFindAndDeleteByName(id, EVC_LIST, key) != OK)
        log_err("BRIDGE_evc_db_remove: Failed to remove entry from EVC DB, vlan_id[%d], bridge entity id[%d]",
                int(vlan), int(id));
    return OK;
}

// Changes one text and keeps the other by building a new record from the old one. Unlike
// BRIDGE_evc_db_add it needs an existing record and fails without one.
int BRIDGE_evc_db_modify(ENTITY_ID id, int option, uint32_t vlan, const char *evc_id, const char *desc)
{
    evc_entry old_rec{}, e{};
    if (read_record(id, vlan, &old_rec) != OK) {
        log_err("BRIDGE_evc_db_modify: Failed to get entry in EVC DB, vlan_id[%d], bridge entity id[%d]", int(vlan),
                int(id));
        return ERROR;
    }
    // The range flag must be 0 here: with 1 a kept description "evc0025" would have its number
    // added again. A null new text gives the default name.
    if (option == 0)
        BRIDGE_evc_db_entry_build(0, vlan, evc_id, old_rec.desc, 0, &e);
    else if (option == 1)
        BRIDGE_evc_db_entry_build(0, vlan, old_rec.evc_id, desc, 0, &e);
    else {
        log_err("BRIDGE_evc_db_modify: Invalid modify option[%d], valid range is[%d] to [%d]", option, 0, 1);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_evc_db_modify: *** DEBUG ***\tModify entry in EVC DB, vlan_id[%d], old evc_id[%s], old "
              "evc_desc[%s], new evc_id[%s], new evc_desc[%s], bridge entity id[%d]\n",
              int(vlan), old_rec.evc_id, old_rec.desc, e.evc_id, e.desc, int(id));
    if (replace_record(id, old_rec, e) != OK) {
        log_err("BRIDGE_evc_db_modify: Failed to replace entry in EVC DB, vlan_id[%d], old evc_id[%s], old "
                "evc_desc[%s], new evc_id[%s], new evc_desc[%s], bridge entity id[%d]",
                int(vlan), old_rec.evc_id, old_rec.desc, e.evc_id, e.desc, int(id));
        return ERROR;
    }
    return OK;
}

int BRIDGE_evc_db_remove_all(ENTITY_ID id)
{
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_evc_db_remove_all: *** DEBUG ***\tRemove all entries from EVC DB, bridge entity id[%d]\n",
              int(id));
    BridgePrivileged p;
    if (DM_ListEraseByName(id, EVC_LIST) != OK) {
        log_err("BRIDGE_evc_db_remove_all: Failed to remove all entries from EVC DB, bridge entity id[%d]", int(id));
        return ERROR;
    }
    return OK;
}

// The caller's buffers must hold EVC_ID_MAX + 1 and EVC_DESC_MAX + 1 bytes. A VLAN without a
// record is no error: both texts become "N/A" and the result is still OK.
int BRIDGE_evc_db_get_by_vlan(uint32_t vlan, char *evc_id, char *desc)
{
    evc_entry e{};
    if (read_record(BRIDGE_get_id(), vlan, &e) != OK) {
        copy_text(evc_id, EVC_ID_MAX + 1, "N/A");
        copy_text(desc, EVC_DESC_MAX + 1, "N/A");
        return OK;
    }
    copy_text(evc_id, EVC_ID_MAX + 1, e.evc_id);
    copy_text(desc, EVC_DESC_MAX + 1, e.desc);
    return OK;
}

// Compares the exact text, case included, with each record, since the list is ordered by VLAN and
// not by id. Returns 1 or 0; a list that cannot be read gives 0.
int BRIDGE_evc_db_is_evc_id_exist(const char *evc_id)
{
    std::map<uint32_t, evc_entry> records;
    if (all_records(BRIDGE_get_id(), &records) != OK)
        return 0;
    for (const auto &[vlan, e] : records)
        if (std::strcmp(e.evc_id, evc_id) == 0)
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Argument handling of the VLAN commands

int BRIDGE_evc_db_args_validate(int argc, uint32_t vlan, const char *evc_id, const char *desc, bool evc_command,
                                int option)
{
    // Which texts are checked depends on the word count. An EVC command has the id as its fourth
    // word and the description as its fifth; a VLAN command has one word more before them.
    bool check_id = false, check_desc = false;
    // In the two modify forms the one new text is the fourth word, whichever text it is.
    if (option == 2)
        check_id = argc >= 4;
    else if (option == 3)
        check_desc = argc >= 4;
    else {
        check_id = argc >= (evc_command ? 4 : 5);
        check_desc = argc >= (evc_command ? 5 : 6);
    }
    // Fewer than three words means that no VLAN was given.
    if (evc_command && argc <= 2)
        return bridge_refuse(DM_ERR_EVC_OPTION);
    if (vlan < 1 || vlan > EVC_VLAN_MAX)
        return bridge_refuse(DM_ERR_EVC_VLAN_RANGE);
    // An empty text counts as none given.
    if (check_id && evc_id != nullptr && evc_id[0] != '\0') {
        // The search includes the VLAN's own record, so an id the VLAN already has is refused as
        // well. A text longer than a stored id can never match and goes on to the length test.
        if (BRIDGE_evc_db_is_evc_id_exist(evc_id) == 1)
            return bridge_refuse(DM_ERR_EVC_ID_USED);
        if (std::strlen(evc_id) > size_t(EVC_ID_MAX))
            return bridge_refuse(DM_ERR_EVC_ID_LONG);
        if (GLOBAL_IsPrintableName(evc_id) != 1)
            return bridge_refuse(DM_ERR_NOT_PRINTABLE);
    }
    // Descriptions need not be unique; only their length and characters are tested.
    if (check_desc && desc != nullptr && desc[0] != '\0') {
        if (std::strlen(desc) > size_t(EVC_DESC_MAX))
            return bridge_refuse(DM_ERR_EVC_DESC_LONG);
        if (GLOBAL_IsPrintableName(desc) != 1)
            return bridge_refuse(DM_ERR_NOT_PRINTABLE);
    }
    return OK;
}

namespace {

// Uses the same word counts as the add form of BRIDGE_evc_db_args_validate, and the two must stay
// in step, or a text could be stored unchecked. Missing and empty texts become null, which later
// selects the default name.
void args_get(int argc, const char *evc_id, const char *desc, bool evc_command, const char **id_out,
              const char **desc_out)
{
    *id_out = argc >= (evc_command ? 4 : 5) && evc_id != nullptr && evc_id[0] != '\0' ? evc_id : nullptr;
    *desc_out = argc >= (evc_command ? 5 : 6) && desc != nullptr && desc[0] != '\0' ? desc : nullptr;
}

// The position of a word here is its option number: the switch in update_execute and the checks in
// BRIDGE_evc_db_update depend on this order, and UPDATE_HELP must follow it.
const char *const UPDATE_OPTIONS[] = {"add", "remove", "modify-evc-id", "modify-evc-description", "delete-all"};
const char *const UPDATE_HELP[] = {"add an evc", "remove an evc", "modify evc id", "modify evc description",
                                   "delete all evcs"};
// Indexed by the option numbers of BRIDGE_evc_db_args_validate, where 2 and 3 are the modify
// forms; the callers pass 0, 2 or 3.
const char *const COMMAND_OPTIONS[] = {"add", "add", "modify-evc-id", "modify-evc-description"};

void invalid_args(const char *who, uint32_t vlan, const char *evc_id, const char *desc, int argc, bool evc_command,
                  int option)
{
    log_err("%s: One of the following arguments is invalid: vlan_id[%d], evc_id[%s], evc_desc[%s], argc[%d], "
            "is_evc_command[%s], command option[%s]",
            who, int(vlan), text_or_null(evc_id), text_or_null(desc), argc, evc_command ? "TRUE" : "FALSE",
            COMMAND_OPTIONS[option]);
}

}  // namespace

int BRIDGE_evc_db_add_from_vlan_command(ENTITY_ID id, int argc, uint32_t vlan, const char *evc_id, const char *desc,
                                        int is_range)
{
    // For a range this tests the bare prefix; the finished id does not exist yet and is tested
    // further down.
    if (BRIDGE_evc_db_args_validate(argc, vlan, evc_id, desc, false, 0) != OK) {
        invalid_args("BRIDGE_evc_db_add_from_vlan_command", vlan, evc_id, desc, argc, false, 0);
        return ERROR;
    }
    const char *use_id = nullptr, *use_desc = nullptr;
    args_get(argc, evc_id, desc, false, &use_id, &use_desc);
    // A range's ids are its prefix and the VLAN cut to 16 characters: a long prefix gives
    // the VLANs after the first the id the first took, which stays the first's.
    evc_entry built{};
    BRIDGE_evc_db_entry_build(0, vlan, use_id, use_desc, is_range, &built);
    // The check above has already compared a single VLAN's given id. A range is compared after
    // building, and the VLAN's own record counts too, so repeating a range with the same prefix is
    // refused.
    if (is_range != 0 && BRIDGE_evc_db_is_evc_id_exist(built.evc_id) == 1) {
        invalid_args("BRIDGE_evc_db_add_from_vlan_command", vlan, built.evc_id, desc, argc, false, 0);
        return bridge_refuse(DM_ERR_EVC_ID_USED);
    }
    // Gets the prefix and not the built text: the add builds the record again, and a finished id
    // would have its number appended twice.
    if (BRIDGE_evc_db_add(id, vlan, use_id, use_desc, is_range) != OK) {
        log_err("BRIDGE_evc_db_update: Failed to add entry to EVC DB, vlan_id[%d], evc_id[%s], evc_desc[%s], bridge "
                "entity id[%d]",
                int(vlan), text_or_null(use_id), text_or_null(use_desc), int(id));
        return ERROR;
    }
    return OK;
}

int BRIDGE_evc_db_modify_from_vlan_command(ENTITY_ID id, int option, int argc, uint32_t vlan, const char *evc_id,
                                           const char *desc)
{
    // Checked first because the number is used as an index into COMMAND_OPTIONS when a failure is
    // logged.
    if (option != 0 && option != 1) {
        log_err("BRIDGE_evc_db_modify_from_vlan_command: Invalid modify option[%d], valid range is[%d] to [%d]", option,
                2, 3);
        return ERROR;
    }
    // Options 0 and 1 here are 2 and 3 for the checks, hence the shift by two. The EVC form is
    // selected, so the new text is checked from four words on.
    if (BRIDGE_evc_db_args_validate(argc, vlan, evc_id, desc, true, option + 2) != OK) {
        invalid_args("BRIDGE_evc_db_modify_from_vlan_command", vlan, evc_id, desc, argc, true, option + 2);
        return ERROR;
    }
    if (BRIDGE_evc_db_modify(id, option, vlan, evc_id, desc) != OK) {
        log_err("BRIDGE_evc_db_modify_from_vlan_command: Failed to modify [%s] in EVC DB, vlan_id[%d], evc_id[%s], "
                "evc_desc[%s], bridge entity id[%d]",
                option == 0 ? "evc-id" : "evc-description", int(vlan), text_or_null(evc_id), text_or_null(desc),
                int(id));
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Synchronising with the VLAN database

int BRIDGE_evc_db_sync_with_vlan_db(ENTITY_ID id)
{
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (bridge_actual_application(&application) != OK) {
        DM_CHECK_LINE("OK != rc");
        return ERROR;
    }
    // Single pipe keeps no EVC records, so the list is emptied without a comparison. A failed
    // erase is logged, and the sync still counts as done.
    if (application == APPLICATION_SINGLE_PIPE) {
        DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                  "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tSingle-pipe application, deleting EVC DB, bridge "
                  "entity id[%d]\n",
                  int(id));
        if (BRIDGE_evc_db_remove_all(id) != OK)
            log_err("BRIDGE_evc_db_sync_with_vlan_db: Failed to remove all entries from EVC DB, bridge entity id[%d]",
                    int(id));
        return OK;
    }
    VlanBitmap db{};
    if (bridge_read_vlan_db(id, db) != OK)
        return bridge_unexpected("DM_BufferGetByName(bridge_id, VLAN_DB, 0, sizeof(vlan_db), vlan_db, DO_DEF)", __LINE__);
    // The walk uses this copy, so adding to and deleting from the real list below does not disturb
    // the cursor.
    std::map<uint32_t, evc_entry> records;
    if (all_records(id, &records) != OK)
        return bridge_unexpected("DM_ListFirstByName(bridge_id, EVC_DB_LIST, &evc_db_entry, &cursor)", __LINE__);
    // The map is in VLAN order and the loop counts upward, so one pass compares both sides. With
    // VLANs 1 and 5 in the bridge and records 5 and 7, it adds 1, keeps 5 and deletes 7.
    auto cursor = records.begin();
    // Records below VLAN 1 are never reached by the walk.
    while (cursor != records.end() && cursor->first < 1) {
        log_err("BRIDGE_evc_db_sync_with_vlan_db: Unexpected state, please check!");
        ++cursor;
    }
    // The mask is read once: the walk's lines are per VLAN, 4090 of them.
    uint32_t debug = 0;
    // If the mask cannot be read, tracing stays off and the sync goes on.
    const bool trace = sDM_GetDebugMask(id, &debug) == OK && (debug & BRIDGE_DEBUG_EVC) != 0;
    int mismatches = 0;
    for (uint32_t v = 1; v <= EVC_VLAN_MAX; ++v) {
        // Once the records are used up the value lies above the last VLAN, so the remaining VLANs
        // of the database are seen as missing a record. A record above EVC_VLAN_MAX acts the same
        // way and stays in the list.
        const uint32_t at = cursor == records.end() ? EVC_VLAN_MAX + 1 : cursor->first;
        const bool in_db = smi_bmp_is_member(db.data(), int(v));
        if (in_db && at > v) {
            // Counts differences found, in both directions; the number is for the closing debug
            // line only.
            ++mismatches;
            if (trace)
                DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                          "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tMismatch: vlan_id[%d] exists in VLAN "
                          "DB but NOT in EVC DB, bridge entity id[%d]\n",
                          int(v), int(id));
            // The walk found no record: add at once; one that came meanwhile is replaced.
            if (trace)
                log_add(id, v, nullptr, nullptr, 0);
            evc_entry e{};
            // Null texts give both id and description the default name, such as "evc0012" for VLAN
            // 12.
            BRIDGE_evc_db_entry_build(0, v, nullptr, nullptr, 0, &e);
            if (add_new_record(id, e) != OK && BRIDGE_evc_db_add(id, v, nullptr, nullptr, 0) != OK) {
                log_err("BRIDGE_evc_db_sync_with_vlan_db: Failed to add entry to EVC DB, vlan_id[%d], evc_id[%s], "
                        "evc_desc[%s], bridge entity id[%d], is_evc_command[%s]",
                        int(v), "(null)", "(null)", int(id), "FALSE");
                return ERROR;
            }
        } else if (in_db && at == v) {
            if (trace)
                DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                          "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tHit: vlan_id[%d] exists in both VLAN "
                          "DB and EVC DB, bridge entity id[%d]\n",
                          int(v), int(id));
            // The cursor moves only when its record's VLAN is reached; this keeps it from ever
            // falling behind the counter.
            ++cursor;
        } else if (!in_db && at == v) {
            ++mismatches;
            if (trace)
                DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                          "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tMismatch: vlan_id[%d] exists in EVC "
                          "DB but NOT in VLAN DB, bridge entity id[%d]\n",
                          int(v), int(id));
            // Moves on in the copy before the real record is deleted; without it the next VLAN
            // would meet a record already dealt with.
            ++cursor;
            uint8_t key[EVC_RECORD_SIZE] = {};
            be_put32(key, v);
            BridgePrivileged p;
            // A failed delete ends the sync with ERROR, stricter than BRIDGE_evc_db_remove, which
            // logs it and reports OK.
            if (DM_ListFindAndDeleteByName(id, EVC_LIST, key) != OK) {
                log_err("BRIDGE_evc_db_sync_with_vlan_db: Failed to remove entry from EVC DB, vlan_id[%d], bridge "
                        "entity id[%d]",
                        int(v), int(id));
                return ERROR;
            }
        } else if (in_db && at < v) {
            // Both branches for an equal VLAN advance the cursor, so this is a guard against a
            // change that breaks that rule.
            log_err("BRIDGE_evc_db_sync_with_vlan_db: Unexpected state, please check!");
        }
    }
    if (mismatches > 0)
        DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                  "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tME SAD: Found [%d]mismatches between VLAN DB and "
                  "EVC DB, bridge entity id[%d]\n",
                  mismatches, int(id));
    else
        DM_LogMsg(id, BRIDGE_DEBUG_EVC,
                  "BRIDGE_evc_db_sync_with_vlan_db: *** DEBUG ***\tHIP-HIP-HURAY: EVC DB is synced with VLAN DB, bridge "
                  "entity id[%d]\n",
                  int(id));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Debug commands

namespace {

int update_help(int argc, int option)
{
    // Index of the word being asked about: 2 is the VLAN, 3 the first text and 4 the second.
    const int last = argc - 1;
    if (last == 2) {
        if (option == 4)
            return CMD_printf("<cr>\n");
        return CMD_printf("VLAN ID[%d-%d]\n", 2, int(EVC_VLAN_MAX));
    }
    if (last == 3 && option == 0)
        return CMD_printf("WORD The ascii name of the EVC ID (max [%d] characters)\n%s\n", EVC_ID_MAX, "<cr>");
    if (last == 3 && option == 2)
        return CMD_printf("WORD The ascii name of the EVC ID (max [%d] characters)\n", EVC_ID_MAX);
    if (last == 3 && option == 3)
        return CMD_printf("WORD The ascii name of the EVC description (max [%d] characters)\n", EVC_DESC_MAX);
    if (last == 4 && option == 0)
        return CMD_printf("WORD The ascii name of the evc_description (max [%d] characters)\n%s\n", EVC_DESC_MAX,
                          "<cr>");
    return CMD_printf("<cr>\n");
}

// Expects arguments already checked by BRIDGE_evc_db_update. For option 4 the VLAN is 0 and is not
// used.
int update_execute(ENTITY_ID id, int option, uint32_t vlan, int argc, char **argv)
{
    const char *arg3 = argc > 3 ? argv[3] : nullptr, *arg4 = argc > 4 ? argv[4] : nullptr;
    switch (option) {
    case 0: {
        const char *use_id = nullptr, *use_desc = nullptr;
        // Turns empty words into null, so that adding with "" gives the default name.
        args_get(argc, arg3, arg4, true, &use_id, &use_desc);
        if (BRIDGE_evc_db_add(id, vlan, use_id, use_desc, 0) == OK)
            return OK;
        log_err("BRIDGE_evc_db_update_execute_command: Failed to add entry to EVC DB, vlan_id[%d], evc_id[%s], "
                "evc_desc[%s], bridge entity id[%d]",
                int(vlan), text_or_null(use_id), text_or_null(use_desc), int(id));
        return ERROR;
    }
    case 1:
        if (BRIDGE_evc_db_remove(id, vlan) == OK)
            return OK;
        log_err("BRIDGE_evc_db_update_execute_command: Failed to remove entry from EVC DB, vlan_id[%d], bridge entity "
                "id[%d]",
                int(vlan), int(id));
        return ERROR;
    case 2:
        // The word goes in as it stands: left out it gives the default id, but an empty one is
        // stored as an empty id, unlike in the add case.
        if (BRIDGE_evc_db_modify(id, 0, vlan, arg3, nullptr) == OK)
            return OK;
        log_err("BRIDGE_evc_db_update_execute_command: Failed to modify evc_id in EVC DB, argc[%d], vlan_id[%d], "
                "evc_id[%s], evc_desc[%s], bridge entity id[%d], is_evc_command[%s]",
                argc, int(vlan), text_or_null(arg3), "(null)", int(id), "TRUE");
        return ERROR;
    case 3:
        if (BRIDGE_evc_db_modify(id, 1, vlan, nullptr, arg3) == OK)
            return OK;
        log_err("BRIDGE_evc_db_update_execute_command: Failed to modify evc_description in EVC DB, vlan_id[%d], "
                "evc_id[%s], evc_desc[%s], bridge entity id[%d]",
                int(vlan), "(null)", text_or_null(arg3), int(id));
        return ERROR;
    case 4:
        if (BRIDGE_evc_db_remove_all(id) == OK)
            return OK;
        log_err("BRIDGE_evc_db_update_execute_command: Failed to remove all entries from EVC DB, bridge entity id[%d]",
                int(id));
        return ERROR;
    default:
        log_err("BRIDGE_evc_db_update_execute_command: Invalid option type[%d], valid range is[%d] to [%d]", option, 0,
                4);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
}

int BRIDGE_evc_db_update(uint32_t id, int argc, char **argv)
{
    // General help comes before the word count is tested, because it needs no further arguments.
    if (argc >= 2 && is_help(argv[1]))
        return bridge_print_help_table(UPDATE_OPTIONS, UPDATE_HELP, 5);
    if (argc < 3)
        return bridge_refuse(DM_ERR_EVC_OPTION);
    int option = 0;
    // Exact match only; ending at 5 means that no word matched. The test of the index comes first
    // and keeps the loop inside the table.
    while (option < 5 && std::strcmp(argv[1], UPDATE_OPTIONS[option]) != 0)
        ++option;
    if (option == 5) {
        log_err("BRIDGE_evc_db_update_execute_command: Invalid option type[%d], valid range is[%d] to [%d]", option, 0,
                4);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
    // Placed after the option is known, as the help text depends on it, and before the VLAN is
    // parsed, as the help word is no number.
    if (MK_WantsHelp(argc, argv))
        return update_help(argc, option);
    long vlan = 0;
    // Deleting everything names no VLAN, so the third word is not parsed and vlan stays 0.
    if (option != 4 && !bridge_whole_number(argv[2], 1, EVC_VLAN_MAX, &vlan)) {
        log_err("BRIDGE_evc_db_update: Failed to convert vlan_id[%s] from string to integer", argv[2]);
        return ERROR;
    }
    const char *arg3 = argc > 3 ? argv[3] : nullptr, *arg4 = argc > 4 ? argv[4] : nullptr;
    int checked = OK;
    // Adding checks both texts and the modify forms check the one they change. Removal has no text
    // to check, and its VLAN range was tested by the conversion above.
    if (option == 0)
        checked = BRIDGE_evc_db_args_validate(argc, uint32_t(vlan), arg3, arg4, true, 0);
    else if (option == 2)
        checked = BRIDGE_evc_db_args_validate(argc, uint32_t(vlan), arg3, nullptr, true, 2);
    else if (option == 3)
        checked = BRIDGE_evc_db_args_validate(argc, uint32_t(vlan), nullptr, arg3, true, 3);
    if (checked != OK) {
        log_err("BRIDGE_evc_db_update: One of the following arguments is invalid: vlan_id[%d], evc_id[%s], "
                "evc_desc[%s], argc[%d], is_evc_command[%s], command option[%s]",
                int(vlan), text_or_null(arg3), text_or_null(arg4), argc, "TRUE", UPDATE_OPTIONS[option]);
        return ERROR;
    }
    if (update_execute(ENTITY_ID(id), option, uint32_t(vlan), argc, argv) != OK) {
        log_err("BRIDGE_evc_db_update: Failed to execute command option[%s], vlan_id[%d], argc[%d], bridge entity "
                "id[%d]",
                UPDATE_OPTIONS[option], int(vlan), argc, int(id));
        return ERROR;
    }
    return OK;
}

// Only the option word can be completed; at the other positions ERROR means there is nothing to
// offer.
int BRIDGE_evc_db_update_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 2)
        return CMD_CompleteFromList(state, option, UPDATE_OPTIONS, 5);
    return ERROR;
}

// Column widths; the row of underscores in BRIDGE_evc_db_show has the same 8, 16 and 64 characters
// and must change with them.
const int EVC_WIDTHS[] = {8, 16, 64};

int evc_row(const std::string &line) { return CMD_PrintFormatArray(3, line.c_str(), '|', 1, EVC_WIDTHS); }

int BRIDGE_evc_db_show(uint32_t id, int argc, char **argv)
{
    if (argc >= 2 && is_help(argv[1]))
        return CMD_printf("VLAN ID[%d-%d]\n%s\n", 1, int(EVC_VLAN_MAX), "<cr>");
    if (argc > 2 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // 0 stands for all VLANs. It cannot come from the user, since the conversion accepts 1 and
    // above.
    long vlan = 0;
    if (argc >= 2 && !bridge_whole_number(argv[1], 1, EVC_VLAN_MAX, &vlan)) {
        CMD_printf("Valid VLAN ID is[%d-%d]\n", 1, int(EVC_VLAN_MAX));
        return ERROR;
    }
    // The list is copied before anything is printed, so a failed read gives an error and no
    // half-printed table.
    std::map<uint32_t, evc_entry> records;
    if (all_records(ENTITY_ID(id), &records) != OK)
        return bridge_unexpected("DM_ListFirstByName(bridge_id, EVC_DB_LIST, &evc_db_entry, &cursor)", __LINE__);
    if (evc_row("VLAN ID|EVC ID|EVC Description") != OK ||
        evc_row("________|________________|________________________________________________________________") != OK)
        return ERROR;
    // The map gives the rows in VLAN order. A VLAN without a record leaves just the heading, and
    // the result is OK.
    for (const auto &[v, e] : records)
        if ((vlan == 0 || uint32_t(vlan) == v) &&
            evc_row(std::to_string(v) + "|" + e.evc_id + "|" + e.desc) != OK)
            return ERROR;
    return OK;
}

int BRIDGE_evc_db_sync_with_vlan_db_command(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (BRIDGE_evc_db_sync_with_vlan_db(ENTITY_ID(id)) != OK) {
        log_err("BRIDGE_evc_db_sync_with_vlan_db_command: Failed to sync between VLAN DB and EVC DB, bridge entity "
                "id[%d]",
                int(id));
        return ERROR;
    }
    return OK;
}

constexpr uint32_t PERMIT_ON_STBY = 0x2000, NOT_ON_STBY = 0x8000, MATE_SYNC = 0x10000;

// The two commands that change the list carry MATE_SYNC and NOT_ON_STBY, while the one that only
// reads carries PERMIT_ON_STBY. A new command needs the flags of its kind.
const MK_COMMAND EVC_COMMANDS[] = {
    {"bridge-dbg-evc-db-update", "Update (add/remove) the EVC DB", INTERNAL_LVL,
     MATE_SYNC | NOT_ON_STBY | CMD_FLAG_CONFIG_LOG, BRIDGE_evc_db_update, BRIDGE_evc_db_update_complete},
    {"bridge-dbg-evc-db-show", "Show the EVC DB", INTERNAL_LVL, PERMIT_ON_STBY, BRIDGE_evc_db_show, nullptr},
    {"bridge-dbg-evc-db-sync-with-vlan-db", "Sync between VLAN DB and EVC DB", INTERNAL_LVL,
     MATE_SYNC | NOT_ON_STBY | CMD_FLAG_CONFIG_LOG, BRIDGE_evc_db_sync_with_vlan_db_command, nullptr},
};

}  // namespace

// The span points into the static table above and copies nothing, so it stays valid for the life
// of the program.
std::span<const MK_COMMAND> bridge_evc_commands() { return EVC_COMMANDS; }
