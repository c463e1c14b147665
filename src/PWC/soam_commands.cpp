// The commands of the service OAM entity: the MDs added and removed (on the card first, the
// row written after it accepted), and the shows of the MDs, the MAs and an MA's MEP status.
#include "PWC/soam_internal.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "PWC/tunnels_queries.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Source name handed to the table helpers with the failing call's text and line. It goes into
// reports, so it need not match this file's own path.
const char *const FILE_NAME = "../PWC/SoamCmd.c";
// ENABLE and DISABLE are the values held in the admin columns (2 and 3 by the record's comments).
// They are not positions in admin_words, so a parsed word has to be mapped to one of them before
// it is stored or compared.
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE;
constexpr uint32_t DISABLE = PWC_PARAM_DISABLE;
// Codes passed to PWC_TABLE_refuse as the command's result. Where a text is also printed, it comes
// from CMD_printf just before; several refusals, such as those for an MA that is already enabled,
// print no text here and rely on the code alone.
constexpr uint32_t ERR_NO_MA = 9846, ERR_MA_IN_TUNNEL = 9847, ERR_MA_EXISTS = 9848, ERR_NO_MD = 9849,
                   ERR_MD_HAS_MA = 9850, ERR_MA_ENABLED_ALREADY = 9852, ERR_MA_DISABLED_ALREADY = 9853,
                   ERR_MA_ENABLED = 9854, ERR_MA_DISABLED = 9855;
// Upper bounds for parsing, shown in the help and error texts too. MEP ids start at 1, so 0 stays
// free to mean "no MEP" in the saved targets; VLAN ids start at 0. The MEP bound also fits the
// 16-bit fields that put_target writes.
constexpr int MEP_MAX = 8191, VLAN_MAX = 4091;
// Longest name accepted, 20 characters: the 21-byte buffer less its terminator. Copies are limited
// to this length into zeroed buffers, which is what keeps the last byte 0.
constexpr int NAME_LEN = SOAM_NAME_MAX - 1;

// Reports a table or helper call that was not expected to fail. Callers return its result as their
// own failure, and pass __LINE__ themselves so that the report points at the failing call and not
// at this wrapper.
int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

// Writes one integer column of a row. The column name is spliced into the reported call text, so a
// failure says which column it was. Rows are written column by column with no rollback, which is
// why the callers choose the place of the id column with care.
int write_int(ENTITY_ID id, const char *column, int instance, uint32_t value)
{
    if (DM_IntSetByName(id, column, instance, value, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + column + ", instance, value, PWC_PARAM_COMMAND_FLAGS)")
                              .c_str(),
                          __LINE__);
    return OK;
}

// Writes a name column as a full 21-byte buffer. Passing "" therefore clears the old name
// completely instead of leaving its tail behind a new terminator.
int write_name(ENTITY_ID id, const char *column, int instance, const char *name)
{
    // strncpy adds no terminator when the source fills the limit. With the buffer zeroed and 20
    // bytes copied at most, byte 20 remains 0 even for a 20-character name.
    char buffer[SOAM_NAME_MAX] = {};
    std::strncpy(buffer, name, NAME_LEN);
    if (DM_BufferSetByName(id, column, instance, sizeof buffer, buffer, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected((std::string("DM_BufferSetByName(id, ") + column + ", instance, NAME_MAX, name, "
                                                                              "PWC_PARAM_COMMAND_FLAGS)")
                              .c_str(),
                          __LINE__);
    return OK;
}

// The existing MD rows' records, in instance order.
int existing_mds(ENTITY_ID id, md_params mds[SOAM_MD_ID_MAX], int *count)
{
    *count = 0;
    // Rows are numbered from 1 and there are as many as mds has slots, so *count cannot pass the
    // array's end.
    for (int row = 1; row <= SOAM_MD_ID_MAX; row++) {
        uint32_t md_id = 0;
        if (DM_IntGetByName(id, "domain.id", row, &md_id, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MD_ID, instance, &mdId, DO_MEM)", __LINE__);
        // An id of 0 marks a free row, whatever its other columns still hold. This has to be
        // tested before SOAM_DOMAIN_get_record, which would treat the empty row as a logged error.
        if (md_id == 0)
            continue;
        int instance = 0;
        if (SOAM_DOMAIN_get_record(id, md_id, &mds[*count], &instance) != OK)
            return unexpected("SOAM_DOMAIN_get_record(id, mdId, &md_params, &instance)", __LINE__);
        (*count)++;
    }
    return OK;
}

// One request of the SET pool: the command's failure (printed, or analysed) when it is not
// accepted.
int send_set(ENTITY_ID id, const uint8_t *record, uint32_t size, uint32_t type, int instance)
{
    // Two failures are kept apart: the exchange itself may fail, or the card may answer with a
    // status other than OK. In the second case the status, the message type and the instance go to
    // the analyser, which needs them to explain the refusal.
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, record, size, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK) {
        CMD_printf("Request sending to PWC card failed\n");
        return ERROR;
    }
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, instance, status, type);
        return ERROR;
    }
    return OK;
}

// Parses an MD id, which is also the row number in the MD table, so the range check here is what
// keeps later row accesses within 1 to 8. On failure the text is already printed and the caller
// just returns ERROR.
int md_id_argument(const char *word, int *md_id)
{
    if (parse_decimal(word, 1, SOAM_MD_ID_MAX, md_id))
        return OK;
    CMD_printf("Wrong Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// The work of domain-add under the entity mutex.
int domain_add_locked(ENTITY_ID id, int md_id, const char *name, int level)
{
    // The checks keep three things unique among the MDs: the id, the level and a non-empty name.
    // With MDs 1 (level 3) and 2 (level 5) present, adding id 4 at level 5 is refused at the
    // second record although row 4 is free.
    md_params mds[SOAM_MD_ID_MAX];
    int count = 0;
    if (existing_mds(id, mds, &count) != OK)
        return ERROR;
    for (int i = 0; i < count; i++) {
        if (mds[i].md_id == uint32_t(md_id)) {
            CMD_printf("Domain with ID %d already exists.\n", md_id);
            return ERROR;
        }
        if (mds[i].level == uint32_t(level)) {
            CMD_printf("Domain with level %d already exists.\n", level);
            return ERROR;
        }
        // Unnamed domains may coexist: an empty name is not compared, otherwise a second one would
        // clash with the first.
        if (name[0] != '\0' && std::strcmp(mds[i].md_name, name) == 0) {
            CMD_printf("Domain with this name already exists.\n");
            return ERROR;
        }
    }
    // The card is asked for after the host-side checks, so a duplicate is reported as such even
    // when the card is not ready.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    // The initialiser follows the field order of md_params: id, level, then a zeroed name, which
    // gives the copy below its terminator.
    md_params md = {uint32_t(md_id), uint32_t(level), {}};
    std::strncpy(md.md_name, name, NAME_LEN);
    uint8_t record[SOAM_MD_RECORD_SIZE];
    sSOAM_build_md_record(md, record);
    // The card goes first. If it refuses, the table has not been touched, and the user can repeat
    // the command without having to clean up a row.
    if (send_set(id, record, sizeof record, PWC_MSG_TYPE_CREATE_SOAM_MD, md_id) != OK)
        return ERROR;
    // The row enters the table with its id, written last.
    if (write_int(id, "domain.level", md_id, uint32_t(level)) != OK || write_name(id, "domain.name", md_id, name) != OK ||
        write_int(id, "domain.id", md_id, uint32_t(md_id)) != OK)
        return ERROR;
    return OK;
}

// Adds a domain in two stages: syntax, ranges and recovery mode are settled without the entity
// mutex, then domain_add_locked compares with the table, asks the card and writes the row under
// it. The comparison and the write must share one hold of the mutex, or two adds could both find
// the same level free.
int DOMAIN_ADD_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    // The help position is the index of the argument being asked about, so case n describes
    // argv[n]. Each new argument needs a case here as well as its parsing below.
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX);
        case 2: return CMD_printf("Domain name\n");
        case 3: return CMD_printf("Domain level[%d-%d]\n", 0, 7);
        default: return CMD_printf("<cr>\n");
        }
    }
    // argc counts the command word, so 4 means id, name and level, all mandatory.
    if (argc != 4)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int md_id = 0, level = 0;
    if (md_id_argument(argv[1], &md_id) != OK)
        return ERROR;
    // An overlong name is refused here because the later copies would cut it silently, and the
    // duplicate check would then compare the uncut text with cut ones.
    if (std::strlen(argv[2]) > size_t(NAME_LEN)) {
        CMD_printf("Domain Name is longer than %d symbols\n", NAME_LEN);
        return ERROR;
    }
    if (!parse_decimal(argv[3], 0, 7, &level)) {
        CMD_printf("Wrong Domain level[%d-%d]\n", 0, 7);
        return ERROR;
    }
    // Three outcomes: negative when the mode could not be read, 1 in recovery mode, 0 in normal
    // operation. Adding needs the card's acceptance, so it is refused in recovery mode.
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    // A null result means the mutex was not obtained, so there is nothing to release. Past this
    // point the single exit runs through the unlock; that is why the work sits in a separate
    // function which may return early.
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_DOMAIN_ADD_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = domain_add_locked(id, md_id, argv[2], level);
    PWC_TABLE_unlock(user_data, "SOAM_DOMAIN_ADD_cmd", __LINE__);
    return rc;
}

// The first MA of the MD, in instance order; 0 when none.
int ma_of_domain(ENTITY_ID id, uint32_t md_id, uint32_t *ma_id)
{
    *ma_id = 0;
    // A linear scan over the MA rows, since an MD does not record its associations. An id of 0
    // after an OK result means the domain is unused; a read failure is returned separately, so the
    // caller must test the result before the id.
    for (int row = 1; row <= SOAM_MA_ID_MAX; row++) {
        uint32_t stored = 0, md = 0;
        if (DM_IntGetByName(id, "association.id", row, &stored, DO_MEM) != OK ||
            DM_IntGetByName(id, "association.md-id", row, &md, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MA_ID/MA_MD_ID, instance, &value, DO_MEM)", __LINE__);
        // The stored id is tested as well as the MD id, so what a free row holds in its md-id
        // column does not count.
        if (stored != 0 && md == md_id) {
            *ma_id = stored;
            return OK;
        }
    }
    return OK;
}

// Removes a domain in the order existence, use by an MA, card, row. In recovery mode (1) the use
// check and the card message are both skipped and the row alone is cleared.
int domain_remove_locked(ENTITY_ID id, int md_id)
{
    md_params md;
    int instance = 0;
    uint32_t stored = 0;
    // The row's id is read directly first: SOAM_DOMAIN_get_record logs an error when the row does
    // not hold the id asked for, and a user naming an absent domain should just get the text
    // below. The row number is the MD id itself.
    if (DM_IntGetByName(id, "domain.id", md_id, &stored, DO_MEM) != OK || stored != uint32_t(md_id) ||
        SOAM_DOMAIN_get_record(id, uint32_t(md_id), &md, &instance) != OK) {
        CMD_printf("Domain with ID %d does not exist.\n", md_id);
        return PWC_TABLE_refuse(ERR_NO_MD);
    }
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 0) {
        // An MD with an MA stays: the card would lose the MA's domain.
        uint32_t ma_id = 0;
        if (ma_of_domain(id, uint32_t(md_id), &ma_id) != OK)
            return ERROR;
        if (ma_id != 0) {
            CMD_printf("Maintenance Association (ma-id=%d) exists on this domain.\n", int(ma_id));
            return PWC_TABLE_refuse(ERR_MD_HAS_MA);
        }
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        // The delete message uses the same record layout as the create, with just the id filled
        // in; level 0 and the empty name are fillers.
        md_params only_id = {uint32_t(md_id), 0, {}};
        uint8_t record[SOAM_MD_RECORD_SIZE];
        sSOAM_build_md_record(only_id, record);
        if (send_set(id, record, sizeof record, PWC_MSG_TYPE_DELETE_SOAM_MD, md_id) != OK)
            return ERROR;
    }
    // The row leaves the table with its id, written first.
    if (write_int(id, "domain.id", md_id, 0) != OK || write_int(id, "domain.level", md_id, 0) != OK ||
        write_name(id, "domain.name", md_id, "") != OK)
        return ERROR;
    return OK;
}

// Parses the id, then leaves the rest to domain_remove_locked. Unlike domain-add it does not
// refuse recovery mode here, because the locked part handles that mode by leaving the card out.
int DOMAIN_REMOVE_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX) : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int md_id = 0;
    if (md_id_argument(argv[1], &md_id) != OK)
        return ERROR;
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_DOMAIN_REMOVE_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = domain_remove_locked(id, md_id);
    PWC_TABLE_unlock(user_data, "SOAM_DOMAIN_REMOVE_cmd", __LINE__);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Associations

const char *const vlan_words[] = {"none", "c-type"};
// The order matters: callers take position 0 as ENABLE and any other match as DISABLE.
const char *const admin_words[] = {"enable", "disable"};
// Position plus one is the stored interval, so "3.3ms" is 1 and "10min" is 7. interval_words
// further down lists the same texts for display, shifted by one slot; the two have to change
// together.
const char *const interval_choices[] = {"3.3ms", "10ms", "100ms", "1s", "10s", "1min", "10min"};

// The position of a word among the choices, or -1.
int word_of(const char *word, const char *const *choices, int count)
{
    // The match is exact and case-sensitive: "Enable" or "en" gives -1. Callers must test for a
    // negative result before they use it as an index or a value.
    for (int i = 0; i < count; i++)
        if (std::strcmp(word, choices[i]) == 0)
            return i;
    return -1;
}

// Prints a fixed text, then yields the refusal's code through the comma operator. The text goes
// through "%s", so a percent sign in it would not be read as a format.
int bad_argument(const char *text) { return CMD_printf("%s", text), PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT); }

// Parses an MA id, which is also the MA's row number; the 1 to 128 range keeps later row accesses
// inside the table.
int ma_id_argument(const char *word, int *ma_id)
{
    if (parse_decimal(word, 1, SOAM_MA_ID_MAX, ma_id))
        return OK;
    CMD_printf("Wrong Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// Maps the typed word to the stored admin value. *admin is left alone when the word is wrong, so
// the caller has to look at the result before using it.
int admin_argument(const char *word, uint32_t *admin)
{
    int w = word_of(word, admin_words, 2);
    if (w < 0) {
        CMD_printf("Wrong MA Admin [%s|%s]\n", admin_words[0], admin_words[1]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    *admin = w == 0 ? ENABLE : DISABLE;
    return OK;
}

// Turns the word into the stored code. For example "1s" is found at position 3 and stored as 4,
// the same number association_add_params uses as its default.
int interval_argument(const char *word, uint32_t *interval)
{
    int w = word_of(word, interval_choices, 7);
    if (w < 0) {
        CMD_printf("Wrong CCM Interval [%s | %s | %s | %s | %s | %s | %s]\n", interval_choices[0], interval_choices[1],
                   interval_choices[2], interval_choices[3], interval_choices[4], interval_choices[5],
                   interval_choices[6]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    *interval = uint32_t(w + 1);
    return OK;
}

// The arguments of association-add into an MA record.
int association_add_params(int argc, char **argv, ma_params *ma)
{
    // Reused for each number in turn; every value is copied to its field before the next parse.
    // The record is zeroed first, which also terminates the name copied below. On failure the
    // record is left partly filled and must not be used.
    int v = 0;
    *ma = {};
    if (ma_id_argument(argv[1], &v) != OK)
        return ERROR;
    ma->ma_id = uint32_t(v);
    if (md_id_argument(argv[2], &v) != OK)
        return ERROR;
    ma->md_id = uint32_t(v);
    if (std::strlen(argv[3]) > size_t(NAME_LEN)) {
        CMD_printf("Maintenance Association Name is longer than %d symbols\n", NAME_LEN);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    std::strncpy(ma->ma_name, argv[3], NAME_LEN);
    // The position found is itself the stored VLAN type, 0 for "none" and 1 for "c-type", with no
    // mapping as for the admin words. Reordering vlan_words would change what existing rows mean.
    int vlan = word_of(argv[4], vlan_words, 2);
    if (vlan < 0) {
        CMD_printf("Wrong VLAN type [%s|%s]\n", vlan_words[0], vlan_words[1]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma->vlan_type = uint32_t(vlan);
    if (!parse_decimal(argv[5], 0, VLAN_MAX, &v)) {
        CMD_printf("Wrong VLAN Id[%d-%d]\n", 0, VLAN_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma->vlan_id = uint32_t(v);
    if (!parse_decimal(argv[6], 1, MEP_MAX, &v)) {
        CMD_printf("Wrong Local MEP Id[%d-%d]\n", 1, MEP_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma->local_mep_id = uint32_t(v);
    if (!parse_decimal(argv[7], 1, MEP_MAX, &v)) {
        CMD_printf("Wrong Remote MEP Id[%d-%d]\n", 1, MEP_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma->rmep_id = uint32_t(v);
    // The two MEPs are the two ends of the association, so equal ids are refused before anything
    // is compared with the table.
    if (ma->rmep_id == ma->local_mep_id)
        return bad_argument("Local and Remote MEP Ids cannot be the same\n");
    // Defaults for the four optional arguments, set before those are parsed so that an absent one
    // keeps its default. The arguments are positional: to give the CCM admin the user must give
    // the interval too. A bare add yields 1s, CCM disabled, priority 7 and a disabled MA.
    ma->ccm_interval = 4;  // "1s"
    ma->ccm_admin = DISABLE;
    ma->ccm_ltm_prio = 7;
    ma->ma_admin = DISABLE;
    if (argc > 8 && interval_argument(argv[8], &ma->ccm_interval) != OK)
        return ERROR;
    // Same words and mapping as admin_argument, written out here because the error text names the
    // CCM admin and not the MA admin.
    if (argc > 9) {
        int w = word_of(argv[9], admin_words, 2);
        if (w < 0) {
            CMD_printf("Wrong CCM Admin [%s|%s]\n", admin_words[0], admin_words[1]);
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
        ma->ccm_admin = w == 0 ? ENABLE : DISABLE;
    }
    if (argc > 10) {
        if (!parse_decimal(argv[10], 0, 7, &v)) {
            CMD_printf("Wrong CCM/LTM Priority [%d-%d]\n", 0, 7);
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
        ma->ccm_ltm_prio = uint32_t(v);
    }
    if (argc > 11 && admin_argument(argv[11], &ma->ma_admin) != OK)
        return ERROR;
    return OK;
}

// Writes the MA's row with its id last (add), or clears it with its id first (remove).
int write_ma_row(ENTITY_ID id, const ma_params &ma, bool add)
{
    // The MA id doubles as the row number, so a record can be written without searching for a free
    // row.
    int row = int(ma.ma_id);
    // The values of an empty row, given by position in the field order of ma_params. A field added
    // or moved in that struct must be followed here. Not everything is 0: both admins become
    // DISABLE and the interval returns to 4.
    const ma_params cleared = {ma.ma_id, DISABLE, 0, {}, 0, 0, 0, 0, 4, DISABLE, 0};
    const ma_params &r = add ? ma : cleared;
    // Once the id is 0 the row counts as free, so a failure while the other columns are being
    // cleared does not leave a half-cleared MA visible to readers.
    if (!add && write_int(id, "association.id", row, 0) != OK)
        return ERROR;
    // Integer columns are written from small tables so that add and remove share one list; a new
    // MA column needs a line here or in the second table. The name sits between the two because it
    // is written by a different call.
    const struct {
        const char *column;
        uint32_t value;
    } columns[] = {{"association.md-id", r.md_id},         {"association.admin", r.ma_admin}};
    for (const auto &c : columns)
        if (write_int(id, c.column, row, c.value) != OK)
            return ERROR;
    if (write_name(id, "association.name", row, r.ma_name) != OK)
        return ERROR;
    const struct {
        const char *column;
        uint32_t value;
    } rest[] = {{"association.vlan-type", r.vlan_type},       {"association.vlan-id", r.vlan_id},
                {"association.local-mep", r.local_mep_id},    {"association.rmep", r.rmep_id},
                {"association.ccm-interval", r.ccm_interval}, {"association.ccm-admin", r.ccm_admin},
                {"association.ccm-ltm-prio", r.ccm_ltm_prio}};
    for (const auto &c : rest)
        if (write_int(id, c.column, row, c.value) != OK)
            return ERROR;
    // Publishing the id as the final write means that a failure in an earlier column leaves the
    // row still free for anyone who looks at it.
    return add ? write_int(id, "association.id", row, ma.ma_id) : OK;
}

// Adds an MA after checking it against its domain and against the existing MAs. Within one MD all
// associations must share a VLAN type and differ in VLAN id; ids and non-empty names must be
// unique across all MDs.
int association_add_locked(ENTITY_ID id, const ma_params &ma)
{
    md_params md;
    int instance = 0;
    uint32_t stored = 0;
    // As in domain removal, the id is read first so that an absent domain does not cause a logged
    // error from SOAM_DOMAIN_get_record.
    if (DM_IntGetByName(id, "domain.id", int(ma.md_id), &stored, DO_MEM) != OK || stored != ma.md_id ||
        SOAM_DOMAIN_get_record(id, ma.md_id, &md, &instance) != OK) {
        CMD_printf("Maintenance Domain Id %d does not exist.\n", int(ma.md_id));
        return PWC_TABLE_refuse(ERR_NO_MD);
    }
    // The whole table is scanned, since name clashes can be in any row. The first clash in row
    // order decides the message: a name used in row 2 is reported before an id already taken in
    // row 5.
    for (int row = 1; row <= SOAM_MA_ID_MAX; row++) {
        ma_params other;
        if (SOAM_ASSOCIATION_get_record(id, uint32_t(row), &other, &instance) != OK)
            continue;  // an empty row
        if (other.ma_id == ma.ma_id) {
            CMD_printf("Maintenance Association with ID %d already exists.\n", int(ma.ma_id));
            return PWC_TABLE_refuse(ERR_MA_EXISTS);
        }
        if (ma.ma_name[0] != '\0' && std::strcmp(other.ma_name, ma.ma_name) == 0) {
            CMD_printf("Maintenance Association with this name already exists.\n");
            return PWC_TABLE_refuse(ERR_MA_EXISTS);
        }
        // The two checks after this apply within one domain. If MD 1 holds a c-type MA on VLAN
        // 100, then a "none" MA in MD 1 is refused for its type and another c-type on 100 for its
        // id, while c-type on 101 passes. The same VLAN under MD 2 is no clash.
        if (other.md_id != ma.md_id)
            continue;
        if (other.vlan_type != ma.vlan_type) {
            CMD_printf("Maintenance Domain already has an Association with different VLAN Type.\n");
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
        if (other.vlan_id == ma.vlan_id) {
            CMD_printf("Maintenance Association %s already uses the same VLAN ID.\n", other.ma_name);
            return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
        }
    }
    // Readiness is required even for a disabled MA, which sends nothing to the card.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    // A disabled MA lives in the host's table alone; association-admin sends its create message
    // when it is enabled later. An enabled one must be accepted by the card before its row is
    // written.
    if (ma.ma_admin == ENABLE) {
        uint8_t record[SOAM_MA_RECORD_SIZE];
        sSOAM_build_ma_record(ma, record);
        if (send_set(id, record, sizeof record, PWC_MSG_TYPE_CREATE_SOAM_MA, int(ma.ma_id)) != OK)
            return ERROR;
    }
    return write_ma_row(id, ma, true);
}

// Adds an association with seven mandatory and up to four optional arguments. Parsing needs
// nothing from the table, so it is finished before the mutex is taken; association_add_locked then
// does the comparisons, the card request and the row write in one hold.
int ASSOCIATION_ADD_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        case 2: return CMD_printf("Maintenance Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX);
        case 3: return CMD_printf("Maintenance Association name\n");
        case 4: return CMD_printf("VLAN type [%s|%s]\n", vlan_words[0], vlan_words[1]);
        case 5: return CMD_printf("VLAN Id[%d-%d]\n", 0, VLAN_MAX);
        case 6: return CMD_printf("Local MEP Id[%d-%d]\n", 1, MEP_MAX);
        case 7: return CMD_printf("Remote MEP Id[%d-%d]\n", 1, MEP_MAX);
        case 8:
            return CMD_printf("CCM Interval [%s | %s | %s | %s | %s | %s | %s]\n%s", interval_choices[0],
                              interval_choices[1], interval_choices[2], interval_choices[3], interval_choices[4],
                              interval_choices[5], interval_choices[6], "<cr>");
        case 9: return CMD_printf("CCM Admin [%s|%s]\n%s", admin_words[0], admin_words[1], "<cr>");
        case 10: return CMD_printf("CCM/LTM Priority [%d-%d]\n%s", 0, 7, "<cr>");
        case 11: return CMD_printf("MA Admin [%s|%s]\n%s", admin_words[0], admin_words[1], "<cr>");
        default: return CMD_printf("<cr>\n");
        }
    }
    // The command word and seven mandatory arguments make 8; the four optional ones raise the
    // limit to 12.
    if (argc < 8 || argc > 12)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    ma_params ma;
    if (association_add_params(argc, argv, &ma) != OK)
        return ERROR;
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_ASSOCIATION_ADD_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = association_add_locked(id, ma);
    PWC_TABLE_unlock(user_data, "SOAM_ASSOCIATION_ADD_cmd", __LINE__);
    return rc;
}

// A tunnel that uses the MA keeps it: its text and 9847.
int refuse_if_in_tunnel(uint32_t ma_id)
{
    // A tunnel id of 0 means that no tunnel uses the MA. The result of the call says just whether
    // the question could be answered, so both have to be looked at.
    uint32_t tunnel = 0;
    if (TUNNELS_check_tunnel_ma_assigned(ma_id, &tunnel) != OK)
        return unexpected("TUNNELS_check_tunnel_ma_assigned(maId, &tunnelId)", __LINE__);
    if (tunnel == 0)
        return OK;
    CMD_printf("Maintenance Association is still in use by PSN tunnel %d.\n", int(tunnel));
    return PWC_TABLE_refuse(ERR_MA_IN_TUNNEL);
}

// Removes an MA that is disabled and in no tunnel. No message goes to the card: an MA reaches it
// by being enabled, and disabling it in normal operation sent the delete already, so clearing the
// row is enough.
int association_remove_locked(ENTITY_ID id, int ma_id)
{
    ma_params ma;
    int instance = 0;
    if (SOAM_ASSOCIATION_get_record(id, uint32_t(ma_id), &ma, &instance) != OK) {
        CMD_printf("Maintenance Association with Id %d does not exist\n", ma_id);
        return PWC_TABLE_refuse(ERR_NO_MA);
    }
    if (refuse_if_in_tunnel(ma.ma_id) != OK)
        return ERROR;
    // Tested after the tunnel check, so an enabled MA that a tunnel uses is reported as in use;
    // the user learns first what blocks both disabling and removal.
    if (ma.ma_admin != DISABLE)
        return PWC_TABLE_refuse(ERR_MA_ENABLED);
    return write_ma_row(id, ma, false);
}

// Checks the argument count and the id before taking the mutex; whether the MA exists and may go
// is decided under it, so the answer still holds when the row is cleared.
int ASSOCIATION_REMOVE_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX)
                             : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int ma_id = 0;
    if (ma_id_argument(argv[1], &ma_id) != OK)
        return ERROR;
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_ASSOCIATION_REMOVE_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = association_remove_locked(id, ma_id);
    PWC_TABLE_unlock(user_data, "SOAM_ASSOCIATION_REMOVE_cmd", __LINE__);
    return rc;
}

// The MA of a command's first argument: its record, or the command's failure.
int existing_ma(ENTITY_ID id, const char *word, ma_params *ma)
{
    // instance is required by the call but dropped, because the row number equals the MA id and
    // callers use ma.ma_id in its place.
    int ma_id = 0, instance = 0;
    if (ma_id_argument(word, &ma_id) != OK)
        return ERROR;
    if (SOAM_ASSOCIATION_get_record(id, uint32_t(ma_id), ma, &instance) != OK) {
        CMD_printf("Maintenance Association Id %d does not exist\n", ma_id);
        return PWC_TABLE_refuse(ERR_NO_MA);
    }
    return OK;
}

// Enables or disables an existing MA. Enabling sends the card a create with the stored record and
// disabling a delete, after which the admin column follows. That is how settings changed while the
// MA was disabled reach the card.
int association_admin_locked(ENTITY_ID id, int argc, char **argv)
{
    if (argc != 3)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    ma_params ma;
    uint32_t admin = DISABLE;
    if (existing_ma(id, argv[1], &ma) != OK || admin_argument(argv[2], &admin) != OK)
        return ERROR;
    // Repeating the current state is refused, not ignored, so that the card does not get a second
    // create or delete for the same MA.
    if (admin == ma.ma_admin)
        return PWC_TABLE_refuse(admin == ENABLE ? ERR_MA_ENABLED_ALREADY : ERR_MA_DISABLED_ALREADY);
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    // In recovery mode an MA can be disabled but not enabled. Disabling then skips the tunnel
    // check and the card, and changes the host's row alone.
    if (admin == ENABLE && recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    if (admin == DISABLE && recovery == 0 && refuse_if_in_tunnel(ma.ma_id) != OK)
        return ERROR;
    if (recovery == 0) {
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        uint8_t record[SOAM_MA_RECORD_SIZE];
        sSOAM_build_ma_record(ma, record);
        // One record layout serves both directions; the message type carries the choice. A refusal
        // by the card leaves the admin column as it was.
        if (send_set(id, record, sizeof record,
                     admin == ENABLE ? PWC_MSG_TYPE_CREATE_SOAM_MA : PWC_MSG_TYPE_DELETE_SOAM_MA, int(ma.ma_id)) != OK)
            return ERROR;
    }
    return write_int(id, "association.admin", int(ma.ma_id), admin);
}

// Takes the mutex before the arguments are even counted, since association_admin_locked mixes
// parsing with reads of the MA's row. Its early returns all come back here to the unlock.
int ASSOCIATION_ADMIN_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            return CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        if (position == 2)
            return CMD_printf("MA Admin [%s|%s]\n", admin_words[0], admin_words[1]);
        return CMD_printf("<cr>\n");
    }
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_ASSOCIATION_ADMIN_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = association_admin_locked(id, argc, argv);
    PWC_TABLE_unlock(user_data, "SOAM_ASSOCIATION_ADMIN_cmd", __LINE__);
    return rc;
}

// The local MEP of a command: it must be the MA's.
int local_mep_argument(const char *word, const ma_params &ma)
{
    int mep = 0;
    if (!parse_decimal(word, 1, MEP_MAX, &mep)) {
        CMD_printf("Wrong Local MEP Id[%d-%d]\n", 1, MEP_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    // An MA has a single local MEP, so the typed id adds no choice; it must equal the stored one,
    // which catches a command aimed at the wrong association.
    if (uint32_t(mep) != ma.local_mep_id) {
        CMD_printf("Local MEP Id does not exist in Maintenance Association %d \n", int(ma.ma_id));
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    return OK;
}

// Turns the sending of CCMs on or off for an MA. An enabled MA is modified on the card before the
// column is written; for a disabled one the column alone changes and is sent with the next enable.
int ccm_admin_locked(ENTITY_ID id, int argc, char **argv)
{
    if (argc != 4)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    ma_params ma;
    if (existing_ma(id, argv[1], &ma) != OK || local_mep_argument(argv[2], ma) != OK)
        return ERROR;
    int w = word_of(argv[3], admin_words, 2);
    if (w < 0) {
        CMD_printf("Wrong CCM Admin [%s|%s]\n", admin_words[0], admin_words[1]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    uint32_t ccm = w == 0 ? ENABLE : DISABLE;
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    // As with the MA admin, switching on is refused in recovery mode, while switching off goes on
    // to the readiness check.
    if (ccm == ENABLE && recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    if (ma.ma_admin == ENABLE) {
        // The new value is put into the local copy of the record, since the modify message carries
        // the full MA. The stored column changes after the card has accepted.
        ma.ccm_admin = ccm;
        uint8_t record[SOAM_MA_RECORD_SIZE];
        sSOAM_build_ma_record(ma, record);
        if (send_set(id, record, sizeof record, PWC_MSG_TYPE_MODIFY_SOAM_MA, int(ma.ma_id)) != OK)
            return ERROR;
    }
    return write_int(id, "association.ccm-admin", int(ma.ma_id), ccm);
}

// Holds the mutex across ccm_admin_locked so that the record read there, the message built from it
// and the column written back belong to the same state of the row.
int CCM_ADMIN_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        case 2: return CMD_printf("Local MEP Id[%d-%d]\n", 1, MEP_MAX);
        case 3: return CMD_printf("CCM Admin [%s|%s]\n", admin_words[0], admin_words[1]);
        default: return CMD_printf("<cr>\n");
        }
    }
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_CCM_ADMIN_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = ccm_admin_locked(id, argc, argv);
    PWC_TABLE_unlock(user_data, "SOAM_CCM_ADMIN_cmd", __LINE__);
    return rc;
}

// Changes the interval in the host's row and sends nothing. That is why the MA must be disabled:
// the card picks the value up from the create message of the next enable.
int ccm_interval_locked(ENTITY_ID id, int argc, char **argv)
{
    if (argc != 4)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    ma_params ma;
    if (existing_ma(id, argv[1], &ma) != OK)
        return ERROR;
    // Checked before the remaining arguments, so an enabled MA is refused for its state even when
    // the interval word is also wrong.
    if (ma.ma_admin != DISABLE)
        return PWC_TABLE_refuse(ERR_MA_ENABLED);
    uint32_t interval = 0;
    if (local_mep_argument(argv[2], ma) != OK || interval_argument(argv[3], &interval) != OK)
        return ERROR;
    return write_int(id, "association.ccm-interval", int(ma.ma_id), interval);
}

// Wraps ccm_interval_locked in the mutex, so the MA cannot be enabled by another command between
// the admin check and the write of the interval.
int CCM_INTERVAL_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        case 2: return CMD_printf("Local MEP Id[%d-%d]\n", 1, MEP_MAX);
        case 3:
            return CMD_printf("CCM Interval [%s | %s | %s | %s | %s | %s | %s]\n", interval_choices[0],
                              interval_choices[1], interval_choices[2], interval_choices[3], interval_choices[4],
                              interval_choices[5], interval_choices[6]);
        default: return CMD_printf("<cr>\n");
        }
    }
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_CCM_INTERVAL_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = ccm_interval_locked(id, argc, argv);
    PWC_TABLE_unlock(user_data, "SOAM_CCM_INTERVAL_cmd", __LINE__);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Linktrace and loopback

const char *const dest_words[] = {"mac-addr", "mep-id"};
// Position is value: "no" is 0 and "yes" is 1, stored directly by optional_yes_no.
const char *const yes_no_words[] = {"no", "yes"};
// These equal the positions in dest_words and are also saved in the status records, so they must
// keep their numbers while such records may be read back.
constexpr uint32_t DEST_MAC = 0, DEST_MEP = 1;
// The reply sizes follow from the layouts decoded below. Linktrace: a 12-byte head, a 2-byte count
// and 10 entries of 8 bytes, 12 + 2 + 80 = 94. Loopback: the 12-byte head, two 4-byte counters and
// one flag byte, 12 + 8 + 1 = 21.
constexpr uint32_t LINKTRACE_ENTRIES = 10, LINKTRACE_REPLY_SIZE = 94, LOOPBACK_REPLY_SIZE = 21;

// Where a linktrace or loopback goes: an enabled MA's own local MEP towards its remote MEP or
// a MAC address.
struct Target {
    ma_params ma;
    // Selects which of mep and mac is meaningful. The other keeps its zero and is still sent and
    // saved, so the zero defaults are part of the message.
    uint32_t dest_type = DEST_MAC;
    uint32_t mep = 0;
    uint8_t mac[6] = {};
};

// The help of the positions linktrace and loopback share; false for another position.
bool target_help(int position, char **argv, int *rc)
{
    // *rc is written just for the positions handled here. On false the caller goes on with its own
    // later arguments, whose numbering starts at 5.
    switch (position) {
    case 1: *rc = CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX); return true;
    case 2: *rc = CMD_printf("Local MEP Id[%d-%d]\n", 1, MEP_MAX); return true;
    case 3: *rc = CMD_printf("Destination type [%s|%s]\n", dest_words[0], dest_words[1]); return true;
    case 4:
        // What the fourth argument means depends on the third, so the help looks at the word
        // already typed. A wrong word there is refused at once instead of offering a misleading
        // hint.
        if (std::strcmp(argv[3], "mac-addr") == 0)
            *rc = CMD_printf("MAC Address [xx:xx:xx:xx:xx:xx]\n");
        else if (std::strcmp(argv[3], "mep-id") == 0)
            *rc = CMD_printf("MEP Id[%d-%d]\n", 1, MEP_MAX);
        else
            *rc = (CMD_printf("Wrong destination type [%s|%s]\n", dest_words[0], dest_words[1]),
                   PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT));
        return true;
    default: return false;
    }
}

// Fills the target from argv[1] to argv[4]. It relies on the caller having checked that argc is at
// least 5. The MA must be enabled, since a disabled one is not set up on the card and could not
// send the message.
int target_arguments(ENTITY_ID id, char **argv, Target *t)
{
    if (existing_ma(id, argv[1], &t->ma) != OK)
        return ERROR;
    if (t->ma.ma_admin != ENABLE)
        return PWC_TABLE_refuse(ERR_MA_DISABLED);
    if (local_mep_argument(argv[2], t->ma) != OK)
        return ERROR;
    int dest = word_of(argv[3], dest_words, 2);
    if (dest < 0) {
        CMD_printf("Wrong destination type [%s|%s]\n", dest_words[0], dest_words[1]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    t->dest_type = uint32_t(dest);
    if (t->dest_type == DEST_MEP) {
        int mep = 0;
        if (!parse_decimal(argv[4], 1, MEP_MAX, &mep)) {
            CMD_printf("Wrong Remote MEP Id[%d-%d]\n", 1, MEP_MAX);
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
        // The MA knows a single remote MEP, so a MEP destination has to be that one. Other
        // stations can be addressed by MAC, which is not compared with the MA.
        if (uint32_t(mep) != t->ma.rmep_id) {
            CMD_printf("Remote MEP Id does not exist in Maintenance Association %d \n", int(t->ma.ma_id));
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
        t->mep = uint32_t(mep);
    } else if (PWC_COMMON_parse_mac_addr(argv[4], t->mac) != OK) {
        CMD_printf("Wrong MAC Address: %s\n", argv[4]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    return OK;
}

// An optional number within low..high (default when absent), or the command's failure.
int optional_number(int argc, char **argv, int at, int low, int high, uint32_t *value, const char *wrong)
{
    // An absent argument leaves *value untouched, so the default is whatever the caller put there.
    // With linktrace called with six words, position 6 is absent and the TTL stays 64.
    if (argc <= at)
        return OK;
    int v = 0;
    if (!parse_decimal(argv[at], low, high, &v)) {
        // wrong is used as a format and must hold exactly two %d, for the low and high bounds.
        CMD_printf(wrong, low, high);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    *value = uint32_t(v);
    return OK;
}

int optional_yes_no(int argc, char **argv, int at, uint32_t *value, const char *wrong)
{
    // Same contract as optional_number: the caller's initial value is the default. Here the text
    // in wrong needs two %s for the words.
    if (argc <= at)
        return OK;
    int w = word_of(argv[at], yes_no_words, 2);
    if (w < 0) {
        CMD_printf(wrong, yes_no_words[0], yes_no_words[1]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    *value = uint32_t(w);
    return OK;
}

// One request of the GET pool; reply_size 0 for none.
int send_get(ENTITY_ID id, const uint8_t *request, uint32_t size, uint32_t type, uint8_t *reply, uint32_t reply_size,
             int instance)
{
    // As in send_set, a failed exchange and a refusal by the card are reported differently. A
    // refusal goes to the analyser for GET requests; the reply buffer should be used after OK
    // alone.
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, request, size, type, reply, reply_size, &status, PWC_REQUEST_POOL_GET) !=
        OK) {
        CMD_printf("Request sending to PWC card failed\n");
        return ERROR;
    }
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, instance, status, type);
        return ERROR;
    }
    return OK;
}

// The head both requests share: MA id, local MEP, target MEP, target MAC.
void put_target(uint8_t *request, uint32_t ma_id, uint32_t local_mep, uint32_t mep, const uint8_t mac[6])
{
    // Big-endian fields in 12 bytes. MA 5 with local MEP 100 towards MEP 200 gives 00 05 00 64 00
    // C8 followed by six zero bytes of MAC. Requests continue at offset 12, and the caller's
    // buffer must have room for at least these 12 bytes.
    be_put16(request, uint16_t(ma_id));
    be_put16(request + 2, uint16_t(local_mep));
    be_put16(request + 4, uint16_t(mep));
    std::memcpy(request + 6, mac, 6);
}

// The saved target of a status record's head into the MA's record.
int save_target(ENTITY_ID id, const char *column, const Target &t, uint32_t size)
{
    // The zeroed record wipes the results of an earlier run, so old hops or counters are not shown
    // against the new target. The buffer has the linktrace size and also serves loopback, so size
    // must not exceed it. Layout: type at 0, MEP at 4, MAC at 8.
    uint8_t record[SOAM_LINKTRACE_STATUS_SIZE] = {};
    be_put32(record, t.dest_type);
    be_put32(record + 4, t.mep);
    std::memcpy(record + 8, t.mac, 6);
    if (DM_BufferSetByName(id, column, int(t.ma.ma_id), int(size), record, DO_MEM) != OK)
        return unexpected((std::string("DM_BufferSetByName(id, ") + column + ", instance, size, status, DO_MEM)").c_str(),
                          __LINE__);
    return OK;
}

// Starts a link trace and returns without waiting for hops. The card acknowledges the request, the
// target is saved in the MA's row, and get-linktrace-status later uses that saved target to ask
// for the results.
int LINKTRACE_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0, rc = OK;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (target_help(position, argv, &rc))
            return rc;
        if (position == 5)
            return CMD_printf("Use Forwarding Database (FDB) only [%s|%s]\n%s", yes_no_words[0], yes_no_words[1], "<cr>");
        if (position == 6)
            return CMD_printf("TTL [%d-%d]\n%s", 1, 99, "<cr>");
        return CMD_printf("<cr>\n");
    }
    if (argc < 5 || argc > 7)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    Target t;
    // Defaults when the last two arguments are left out: search the forwarding database only, and
    // start with a TTL of 64.
    uint32_t fdb_only = 1, ttl = 64;
    if (target_arguments(id, argv, &t) != OK ||
        optional_yes_no(argc, argv, 5, &fdb_only, "Wrong parameter fdb-only [%s|%s]\n") != OK ||
        optional_number(argc, argv, 6, 1, 99, &ttl, "Wrong TTL[%d-%d]\n") != OK)
        return ERROR;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    // The 12-byte head from put_target, then the FDB flag at 12 and the TTL at 16, 20 bytes in
    // all.
    uint8_t request[20] = {};
    put_target(request, t.ma.ma_id, t.ma.local_mep_id, t.mep, t.mac);
    be_put32(request + 12, fdb_only);
    be_put32(request + 16, ttl);
    if (send_get(id, request, sizeof request, PWC_MSG_TYPE_SEND_LINK_TRACE, nullptr, 0, int(t.ma.ma_id)) != OK)
        return ERROR;
    // Saved after the card has accepted, so a refused request leaves the previous run's target and
    // results in place.
    if (save_target(id, "association.linktrace-status", t, SOAM_LINKTRACE_STATUS_SIZE) != OK)
        return ERROR;
    return CMD_printf("\nPlease use get-linktrace-status command to get the link trace results\n");
}

// The saved target of the MA's last run (the status record's head), and the MA; ERROR with
// the command's text when the MA cannot be asked.
int saved_target(ENTITY_ID id, int argc, char **argv, const char *column, uint32_t size, const char *command,
                 const char *function, bool no_ma_text, Target *t, uint8_t *record)
{
    // Common first half of the two get-status commands: checks the MA, loads its status record
    // into the caller's buffer and decodes the target from it. The caller keeps the record, adds
    // the new results behind the head and writes it back whole. size must cover at least the 14
    // bytes decoded here.
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int ma_id = 0, instance = 0;
    if (ma_id_argument(argv[1], &ma_id) != OK)
        return ERROR;
    if (SOAM_ASSOCIATION_get_record(id, uint32_t(ma_id), &t->ma, &instance) != OK) {
        if (no_ma_text)
            CMD_printf("Maintenance Association Id does not exist.\n");
        return PWC_TABLE_refuse(ERR_NO_MA);
    }
    if (t->ma.ma_admin != ENABLE)
        return PWC_TABLE_refuse(ERR_MA_DISABLED);
    if (DM_BufferGetByName(id, column, instance, int(size), record, DO_MEM) != OK)
        return unexpected((std::string("DM_BufferGetByName(id, ") + column + ", instance, size, status, DO_MEM)").c_str(),
                          __LINE__);
    // Reads back what save_target wrote, at the same offsets. The two functions have to be changed
    // together.
    t->dest_type = be_get32(record);
    t->mep = be_get32(record + 4);
    std::memcpy(t->mac, record + 8, 6);
    static const uint8_t no_mac[6] = {};
    // A record of zeros decodes as a MAC target with a zero address, so it falls in this case and
    // is taken as "nothing was run". A MEP target with id 0 is treated alike, since valid MEP ids
    // start at 1.
    if ((t->dest_type == DEST_MEP && t->mep == 0) || (t->dest_type == DEST_MAC && std::memcmp(t->mac, no_mac, 6) == 0)) {
        CMD_printf("No saved parameters of last %s command\n", command);
        return ERROR;
    }
    // A type other than 0 or 1 passes the test above and is caught here, before it could be used
    // for a request. The flag that controls the missing-MA text also decides whether the failure
    // carries a code.
    if (t->dest_type != DEST_MEP && t->dest_type != DEST_MAC) {
        PWC_COMMON_entity_log(id, "\"%s: Wrong destination type %d\\n\"", function, int(t->dest_type));
        return no_ma_text ? PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT) : ERROR;
    }
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    return OK;
}

// Asks the card for the hops of the last trace, prints them sorted by TTL and stores them in the
// MA's record. The saved head is written back unchanged, so the command can be repeated to pick up
// more replies.
int GET_LINKTRACE_STATUS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX)
                             : CMD_printf("<cr>\n");
    Target t;
    uint8_t record[SOAM_LINKTRACE_STATUS_SIZE] = {};
    if (saved_target(id, argc, argv, "association.linktrace-status", sizeof record, "linktrace",
                     "SOAM_GET_LINKTRACE_STATUS_cmd", true, &t, record) != OK)
        return ERROR;
    uint8_t request[12] = {}, reply[LINKTRACE_REPLY_SIZE] = {};
    // The request is the head alone: MA, MEPs and MAC identify the run whose results are wanted.
    put_target(request, t.ma.ma_id, t.ma.local_mep_id, t.mep, t.mac);
    if (send_get(id, request, sizeof request, PWC_MSG_TYPE_GET_LINK_TRACE_STATUS, reply, sizeof reply,
                 int(t.ma.ma_id)) != OK)
        return ERROR;
    // A reply counts at most the ten entries it holds: nothing past them is read.
    uint32_t count = std::min<uint32_t>(be_get16(reply + 12), LINKTRACE_ENTRIES);
    // No entries is a normal answer, not a failure: the command still stores the count of 0 and
    // returns OK.
    if (count == 0) {
        CMD_printf("No Link Trace Report received yet\n");
    } else {
        uint32_t highest = 0;
        for (uint32_t e = 0; e < count; e++)
            highest = std::max<uint32_t>(highest, reply[14 + 8 * e + 1]);
        // The nearest hop (highest TTL) first; the record keeps the reply's order.
        for (int ttl = int(highest); ttl >= 0; ttl--) {
            for (uint32_t e = 0; e < count; e++) {
                // An entry is 8 bytes: flags, TTL, then the responder's MAC. Entry 3, for example,
                // starts at 14 + 24 = 38.
                const uint8_t *entry = reply + 14 + 8 * e;
                if (entry[1] != ttl)
                    continue;
                // The stored form is wider, 16 bytes per entry from offset 20: flags and TTL as
                // 32-bit numbers, the MAC, and two zero bytes. The index is that of the reply, so
                // entry 3 lands at 20 + 48 = 68 wherever it is printed.
                uint8_t *kept = record + 20 + 16 * e;
                std::memset(kept, 0, 16);
                be_put32(kept, entry[0]);
                be_put32(kept + 4, entry[1]);
                std::memcpy(kept + 8, entry + 2, 6);
                CMD_printf("   TTL                       : %d\n", ttl);
                CMD_printf("   Responder MAC address     : %02x:%02x:%02x:%02x:%02x:%02x\n", entry[2], entry[3], entry[4],
                           entry[5], entry[6], entry[7]);
                // Two bits of the flags byte are shown: 0x40 for a forwarded LTM and 0x20 for the
                // terminal MEP. A value of 0x60 prints "Yes" on both lines.
                CMD_printf("   LTM was forwarded         : %s\n", (entry[0] & 0x40) != 0 ? "Yes" : "No");
                CMD_printf("   Terminal MEP was reached  : %s\n", (entry[0] & 0x20) != 0 ? "Yes" : "No");
            }
        }
    }
    // The count bounds the stored entries. Slots past it are not cleared here, so a reader of the
    // record must stop at the count.
    be_put32(record + 16, count);
    if (DM_BufferSetByName(id, "association.linktrace-status", int(t.ma.ma_id), sizeof record, record, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, LINKTRACE_STATUS, instance, size, status, DO_MEM)", __LINE__);
    return OK;
}

// Starts a loopback run in the same way as a link trace: the card is asked, the target is saved,
// and the counters are fetched later by get-loopback-status.
int LOOPBACK_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0, rc = OK;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (target_help(position, argv, &rc))
            return rc;
        switch (position) {
        case 5: return CMD_printf("Number of packets [%d-%d]\n%s", 1, 10, "<cr>");
        case 6: return CMD_printf("Data size [%d-%d]\n%s", 0, 1488, "<cr>");
        case 7: return CMD_printf("Priority [%d-%d]\n%s", 0, 7, "<cr>");
        case 8: return CMD_printf("Transmission Rate [%d-%d]\n%s", 1, 10, "<cr>");
        case 9: return CMD_printf("VLAN Drop Eligible [%s|%s]\n%s", yes_no_words[0], yes_no_words[1], "<cr>");
        default: return CMD_printf("<cr>\n");
        }
    }
    if (argc < 5 || argc > 10)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    Target t;
    // Defaults for the optional arguments 5 to 9: one packet, no data, priority 7, rate 10, not
    // drop eligible. They are positional, so giving the rate means giving count, size and priority
    // too.
    uint32_t count = 1, size = 0, prio = 7, rate = 10, drop = 0;
    if (target_arguments(id, argv, &t) != OK ||
        optional_number(argc, argv, 5, 1, 10, &count, "Wrong number of packets [%d-%d]\n") != OK ||
        optional_number(argc, argv, 6, 0, 1488, &size, "Wrong data size [%d-%d]\n") != OK ||
        optional_number(argc, argv, 7, 0, 7, &prio, "Wrong priority [%d-%d]\n") != OK ||
        optional_number(argc, argv, 8, 1, 10, &rate, "Wrong transmission rate [%d-%d]\n") != OK ||
        optional_yes_no(argc, argv, 9, &drop, "Wrong parameter VLAN Drop Eligible [%s|%s]\n") != OK)
        return ERROR;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    // The head fills 12 bytes and five 32-bit numbers follow, 32 bytes in all.
    uint8_t request[32] = {};
    put_target(request, t.ma.ma_id, t.ma.local_mep_id, t.mep, t.mac);
    be_put32(request + 12, count);
    be_put32(request + 16, size);
    be_put32(request + 20, prio);
    // The message order differs from the command line: the drop flag at 24 comes before the rate
    // at 28, although the user types the rate first.
    be_put32(request + 24, drop);
    be_put32(request + 28, rate);
    if (send_get(id, request, sizeof request, PWC_MSG_TYPE_SEND_LOOPBACK, nullptr, 0, int(t.ma.ma_id)) != OK)
        return ERROR;
    if (save_target(id, "association.loopback-status", t, SOAM_LOOPBACK_STATUS_SIZE) != OK)
        return ERROR;
    return CMD_printf("\nPlease use get-loopback-status to get the loopback results\n");
}

// Fetches the counters of the last loopback run, prints them and keeps them in the MA's record
// behind the saved target. While the run is active the numbers may still grow, and the command can
// be repeated.
int GET_LOOPBACK_STATUS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX)
                             : CMD_printf("<cr>\n");
    Target t;
    uint8_t record[SOAM_LOOPBACK_STATUS_SIZE] = {};
    // The false argument suppresses the text for a missing MA and makes a wrong saved destination
    // type fail without a code, unlike the linktrace status command.
    if (saved_target(id, argc, argv, "association.loopback-status", sizeof record, "loopback",
                     "SOAM_GET_LOOPBACK_STATUS_cmd", false, &t, record) != OK)
        return ERROR;
    uint8_t request[12] = {}, reply[LOOPBACK_REPLY_SIZE] = {};
    put_target(request, t.ma.ma_id, t.ma.local_mep_id, t.mep, t.mac);
    if (send_get(id, request, sizeof request, PWC_MSG_TYPE_GET_LOOPBACK_STATUS, reply, sizeof reply,
                 int(t.ma.ma_id)) != OK)
        return ERROR;
    // The reply repeats the 12-byte head's space, then holds the sent count at 12, the received
    // count at 16 and the active flag at 20, the last of its 21 bytes.
    uint32_t sent = be_get32(reply + 12), got = be_get32(reply + 16);
    bool active = reply[20] != 0;
    be_put32(record + 16, sent);
    be_put32(record + 20, got);
    // Any non-zero flag from the card is stored as 1, so readers of the record see just 0 or 1.
    record[24] = active ? 1 : 0;
    CMD_printf("   Loopback Active     : %s\n", active ? "Yes" : "No");
    CMD_printf("   Sent                : %d\n", int(sent));
    CMD_printf("   Received            : %d\n", int(got));
    if (DM_BufferSetByName(id, "association.loopback-status", int(t.ma.ma_id), sizeof record, record, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, LOOPBACK_STATUS, instance, size, status, DO_MEM)", __LINE__);
    return OK;
}

// Collects the domains first and prints afterwards, so a read failure in a later row yields an
// error and not half a table.
int SHOW_DOMAIN_LIST_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    md_params mds[SOAM_MD_ID_MAX];
    int count = 0;
    if (existing_mds(id, mds, &count) != OK)
        return ERROR;
    if (count == 0)
        return CMD_printf("No Maintenace Domain exists\n");
    // One width per column, shared by the header, the separator and the rows; the count of 3
    // passed to the calls must match it.
    static const int widths[] = {12, 20, 10};
    CMD_PrintFormatArray(3, "Domain Id|Domain Name|Level", '|', 1, widths);
    PWC_COMMON_print_table_header_separator(3, widths);
    for (int i = 0; i < count; i++) {
        std::string row = std::to_string(mds[i].md_id) + "|" + mds[i].md_name + "|" + std::to_string(mds[i].level) + "|";
        CMD_PrintFormatArray(3, row.c_str(), '|', 1, widths);
    }
    CMD_printf("\nTotal: %d domains configured\n", count);
    return OK;
}

// Indexed directly by the stored interval, hence the extra "invalid" at 0: a stored 4 gives "1s"
// here, while interval_choices has it at position 3.
const char *const interval_words[] = {"invalid", "3.3ms", "10ms", "100ms", "1s", "10s", "1min", "10min"};

// Lists the MAs in row order, each with the level taken from its domain. Rows are printed as they
// are read, so a failure in the middle ends the command after the lines already shown.
int SHOW_MAID_LIST_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    static const int widths[] = {6, 7, 6, 12, 9, 9, 9, 9, 9, 9, 7};
    // Taken from the widths so that the two cannot differ. The header text and the row format must
    // still have eleven fields each by hand.
    constexpr int COLUMNS = int(std::size(widths));
    int shown = 0;
    for (int row = 1; row <= SOAM_MA_ID_MAX; row++) {
        uint32_t ma_id = 0;
        if (DM_IntGetByName(id, "association.id", row, &ma_id, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MA_ID, instance, &maId, DO_MEM)", __LINE__);
        if (ma_id == 0)
            continue;
        ma_params ma;
        md_params md;
        int instance = 0;
        if (SOAM_ASSOCIATION_get_record(id, ma_id, &ma, &instance) != OK)
            return unexpected("SOAM_ASSOCIATION_get_record(id, maId, &ma_params, &instance)", __LINE__);
        // The level is not part of the MA's record, so the domain must be looked up for every row.
        // instance is overwritten here, which does no harm because the row number is not used
        // again.
        if (SOAM_DOMAIN_get_record(id, ma.md_id, &md, &instance) != OK)
            return unexpected("SOAM_DOMAIN_get_record(id, ma_params.md_id, &md_params, &instance)", __LINE__);
        // The header waits for the first MA, so an empty table prints just the "No ... exists"
        // line. shown then serves as the total.
        if (shown++ == 0) {
            CMD_PrintFormatArray(COLUMNS,
                                 "MA ID|Admin|Level|Association Name|VLAN Type|VLAN ID|Local MEP|Remote MEP|CCM "
                                 "enabled|CCM interval|CCM/LTM Priority",
                                 '|', 1, widths);
            PWC_COMMON_print_table_header_separator(COLUMNS, widths);
        }
        const char *vlan = ma.vlan_type == 0 ? "none" : ma.vlan_type == 1 ? "c-type" : "Invalid";
        // Guards the index: interval_words has eight entries, so a stored value of 8 or more is
        // shown as "invalid" and not read past the array.
        const char *interval = ma.ccm_interval < std::size(interval_words) ? interval_words[ma.ccm_interval] : "invalid";
        char line[500];
        std::snprintf(line, sizeof line, "%d|%s|%d|%s|%s|%d|%d|%d|%s|%s|%d", int(ma.ma_id),
                      ma.ma_admin == ENABLE ? "enable" : "disable", int(md.level), ma.ma_name, vlan, int(ma.vlan_id),
                      int(ma.local_mep_id), int(ma.rmep_id), ma.ccm_admin == ENABLE ? "enable" : "disable", interval,
                      int(ma.ccm_ltm_prio));
        CMD_PrintFormatArray(COLUMNS, line, '|', 1, widths);
    }
    if (shown == 0)
        return CMD_printf("No Maintenace Association exists\n");
    CMD_printf("\nTotal: %d Maintenance Associations configured\n", shown);
    return OK;
}

// Shows an MA's configured MEPs next to the state observed for them. It needs an enabled MA, as a
// disabled one is not on the card and has no status to show.
int SHOW_MEP_STATUS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX)
                             : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int ma_id = 0;
    if (!parse_decimal(argv[1], 1, SOAM_MA_ID_MAX, &ma_id)) {
        CMD_printf("Wrong Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma_params ma;
    int instance = 0;
    // Refused with a code and no printed text, in contrast to existing_ma, which prints one for
    // the same case.
    if (SOAM_ASSOCIATION_get_record(id, uint32_t(ma_id), &ma, &instance) != OK)
        return PWC_TABLE_refuse(ERR_NO_MA);
    if (ma.ma_admin != ENABLE)
        return PWC_TABLE_refuse(ERR_MA_DISABLED);
    // The defects and the remote MEP's MAC are fetched as ready text, so they are printed
    // unchanged. They are read with DO_DEF, where the row's configured values in this module are
    // read with DO_MEM.
    char defects[61] = "", mac[21] = "";
    if (DM_GetParamByName(id, "association.mep-defects", instance, sizeof defects, defects, DO_DEF) != OK)
        return unexpected("DM_GetParamByName(id, MEP_DEFECTS, instance, sizeof(defects), defects, DO_DEF)", __LINE__);
    // Both parameters are fetched before the first line is printed, so a failed read produces no
    // partial report.
    if (DM_GetParamByName(id, "association.rmep-actual-mac-addr", instance, sizeof mac, mac, DO_DEF) != OK)
        return unexpected("DM_GetParamByName(id, RMEP_ACTUAL_MAC_ADDR, instance, sizeof(mac), mac, DO_DEF)", __LINE__);
    CMD_printf("Association Id      : %d\n", int(ma.ma_id));
    CMD_printf("Local MEP Id        : %d\n", int(ma.local_mep_id));
    CMD_printf("Remote MEP Id       : %d\n", int(ma.rmep_id));
    CMD_printf("CCM                 : %s\n", ma.ccm_admin == ENABLE ? "enabled" : "disabled");
    CMD_printf("RMEP actual MAC Addr: %s\n", mac);
    CMD_printf("Local MEP Defects   : %s\n", defects);
    return OK;
}

// Prints the common part of the entity's user data first, then the two fields of this entity's own
// structure. The cast holds just for an id of the service OAM entity, whose data has that type.
int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    auto *u = static_cast<SOAM_USER_DATA *>(DM_GetUserData(id));
    if (u == nullptr)
        return ERROR;
    CMD_printf("get_mep_status_remaining_time    : %d\n", int(u->get_mep_status_remaining_time));
    CMD_printf("last_instance_mep_status_reported: %d\n", int(u->last_instance_mep_status_reported));
    return OK;
}

// Binds command names and help to the handlers above, which are local to this file and reachable
// through this table. The last group of rows reads state; a new command needs its handler, its
// access level and the flag set for changing or showing.
const MK_COMMAND command_rows[] = {
    {"domain-add", "Add a Maintenance Domain: domain-add <id> <name> <level>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS,
     DOMAIN_ADD_cmd, nullptr},
    {"domain-remove", "Remove a Maintenance Domain: domain-remove <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS,
     DOMAIN_REMOVE_cmd, nullptr},
    {"association-add",
     "Add a Maintenance Association: association-add <id> <md-id> <name> <vlan-type> <vlan-id> <local-mep> <rmep> "
     "[ccm-interval] [ccm-admin] [ccm-ltm-prio] [admin]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, ASSOCIATION_ADD_cmd, nullptr},
    {"association-remove", "Remove a Maintenance Association: association-remove <id>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, ASSOCIATION_REMOVE_cmd, nullptr},
    {"association-admin",
     "Modify Maintainance Association Admin status: association-admin <association-id> <admin>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, ASSOCIATION_ADMIN_cmd, nullptr},
    {"ccm-admin", "Modify CCM Admin status of a MEP: ccm-admin <association-id> <local-mep> <admin>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, CCM_ADMIN_cmd, nullptr},
    {"ccm-interval", "Modify CCM interval time of a Maintenance Association: ccm-interval <association-id> <interval>",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, CCM_INTERVAL_cmd, nullptr},
    {"linktrace",
     "Traceroute message to a remote MEP: linktrace <association-id> <dest-type> <mep-id|mac-addr> [fdb-only] [ttl] ",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, LINKTRACE_cmd, nullptr},
    {"get-linktrace-status", "Get last Traceroute status: get-linktrace-status <association-id>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, GET_LINKTRACE_STATUS_cmd, nullptr},
    {"loopback",
     "Loopback message to a remote MEP: loopback <association-id> <local-mep> <dest-type> <mep-id|mac-addr> [num] "
     "[size] [prio] [rate] [drop-enable]",
     OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS, LOOPBACK_cmd, nullptr},
    {"get-loopback-status", "Get last loopback status: get-loopback-status <association-id>", OPERATOR_LVL,
     PWC_CMD_SHOW_FLAGS, GET_LOOPBACK_STATUS_cmd, nullptr},
    {"show-domain-list", "Show Maintenance Domains", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_DOMAIN_LIST_cmd, nullptr},
    {"show-maid-list", "Show Maintenance Associations", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_MAID_LIST_cmd, nullptr},
    {"show-mep-status", "Show Status of MEPs assigned to Association", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_MEP_STATUS_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

}  // namespace

// Returns a view of the static table, not a copy. The table is constant and lives as long as the
// program, so the caller may keep the span and has nothing to free.
std::span<const MK_COMMAND> SOAM_command_rows() { return command_rows; }
