// The card's DS0 bundles "/interfaces/pwc/ds0-bundles": up to 496 sets of the 64 kbit/s
// channels of one channelized TDM port. An enabled bundle is on the card; a bundle changes
// its channels, and is deleted, only while disabled. A CAS port's channel 16 carries the
// signalling and never joins a bundle.
#include "PWC/ds0_bundles.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "PWC/tdm_ports.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char *const DS0_BUNDLES = "ds0-bundles";
const char *const FILE_NAME = "../PWC/Ds0Bundles.c";
// Id 0 marks an empty row. Valid ids start at 1, so a row's bundle-id column doubles as its "in
// use" flag.
constexpr uint32_t BUNDLE_ID_UNDEFINED = 0;
// Counted in characters without the terminator. Buffers and the column descriptor add one, so they
// hold 21 bytes.
constexpr int DESC_MAX = 20;
// Three big-endian 32-bit words: bundle id, port, channel map. The create, validate and delete
// messages all use this size.
constexpr uint32_t RECORD_SIZE = 12;
// Used as a bit position in the map, so the mask is 1 << 16. It matters only where
// TDM_PORTS_check_port_cas reports 1 for the port.
constexpr uint32_t CAS_CHANNEL = 16;
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;

// Refusal codes for this table's own rules, set beside the shared PWC_ERR_ codes. One rule can be
// reached from several commands: ERR_CHANNEL_TAKEN and ERR_INCOMPATIBLE come from both add-bundle
// and add-channel.
constexpr int ERR_CHANNEL_TAKEN = 9815, ERR_CHANNEL_NOT_IN_BUNDLE = 9831, ERR_CAS_CHANNEL_ONLY = 9833,
              ERR_INCOMPATIBLE = 9836, ERR_OTHER_PORT = 9856;

int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

// Follows the card's current mode, so the limit is asked for at each use and not cached. Commands
// accept channels from 1 up to this value. Both limits stay below 32, which keeps the shift 1u <<
// channel defined.
int last_channel() { return PWC_COMMON_is_e1_mode() == 1 ? 31 : 24; }

// One bundle's row as stored; id 0 when the row holds none.
struct Bundle {
    // Bit c of map stands for channel c, in T1 mode as well, so channels 1 to 5 are 0x3E. The
    // defaults describe an empty, disabled row, which is what bundle_row hands back for an unused
    // id.
    uint32_t id = 0, port = 0, map = 0, admin = DISABLE;
    bool exists() const { return id != BUNDLE_ID_UNDEFINED; }
    bool enabled() const { return admin == ENABLE; }
    // The bound is tested first because shifting a 32-bit value by 32 or more is undefined.
    bool holds(uint32_t channel) const { return channel < 32 && (map & (1u << channel)) != 0; }
};

// Reads the four columns one by one and stops at the first failure, so on ERROR *b may be partly
// filled and must not be used. An empty row is no error: it gives id 0, and callers test exists().
// The admin column alone takes the caller's flags; the oper-status hook and disable-by-port pass
// DO_MEM.
int read_bundle(ENTITY_ID id, int row, Bundle *b, uint32_t admin_flags = DO_DEF)
{
    if (DM_IntGetByName(id, "bundle-id", row, &b->id, DO_DEF) != OK ||
        DM_IntGetByName(id, "bundle-tdm-port", row, &b->port, DO_DEF) != OK ||
        DM_IntGetByName(id, "bundle-ds0-list", row, &b->map, DO_DEF) != OK ||
        DM_IntGetByName(id, "admin", row, &b->admin, admin_flags) != OK)
        return unexpected("DM_IntGetByName(id, column, instance, &value, DO_DEF)", __LINE__);
    return OK;
}

// Used by the queries other modules call, which bring no entity id of their own. The function
// argument is the caller's name, so the logged failure points at the query and not at this helper.
int find(ENTITY_ID *id, const char *function)
{
    if (DM_EntityFind(DS0_BUNDLES_PATH, id) != OK)
        return PWC_TABLE_check(FILE_NAME, "DM_EntityFind(ENTITY_DS0_BUNDLES_PATH, &id) != OK", function, __LINE__);
    return OK;
}

// An existing bundle by id, for the queries of other tables: ERROR when it does not exist.
int existing_bundle(uint32_t bundle_id, Bundle *b, const char *function)
{
    // Three different cases end in ERROR here: the table cannot be found, the id is outside 1 to
    // 496, or the row is empty. Commands use bundle_row instead, which reports an empty row as OK
    // so that they can print their own refusal.
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (find(&id, function) != OK || DS0_BUNDLES_get_instance_by_id(id, bundle_id, &instance) != OK)
        return ERROR;
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return ERROR;
    return read_bundle(id, instance, b);
}

// The lowest existing bundle of the port that the filter takes, 0 when none.
template <typename F> int first_on_port(uint32_t port, uint32_t *bundle_id, F take, const char *function)
{
    DM_CHECK(bundle_id == NULL, ERROR);
    *bundle_id = 0;
    // The output was cleared before this lookup, so a caller that gets ERROR finds 0 there and not
    // an old id.
    ENTITY_ID id = 0;
    if (find(&id, function) != OK)
        return ERROR;
    // Row number and bundle id are the same number, so scanning upwards makes the first match the
    // lowest id.
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        if (read_bundle(id, row, &b) != OK)
            return ERROR;
        if (b.exists() && b.port == port && take(b)) {
            *bundle_id = b.id;
            return OK;
        }
    }
    // Finding nothing is a success. Callers tell it from a hit by the id 0.
    return OK;
}

// ---------------------------------------------------------------------------------------
// The card messages

// In T1 mode the card numbers channel c as bit c - 1.
uint32_t card_map(uint32_t map) { return PWC_COMMON_is_e1_mode() == 1 ? map : map >> 1; }

// Creation and validation carry the same record and differ only in the message type. Bundle 5 on
// port 2 with channels 1 to 4 in E1 mode is sent as the words 5, 2, 0x1E. In T1 mode the last word
// becomes 0x0F, since card_map moves channel 1 to bit 0.
int send_create_message(ENTITY_ID id, uint32_t bundle_id, uint32_t port, uint32_t map, int is_validation)
{
    uint8_t record[RECORD_SIZE];
    be_put32(record, bundle_id);
    be_put32(record + 4, port);
    be_put32(record + 8, card_map(map));
    return PWC_TABLE_send(id, 0, record, RECORD_SIZE,
                          is_validation ? PWC_MSG_TYPE_VALIDATE_DS0_BUNDLE : PWC_MSG_TYPE_CREATE_DS0_BUNDLE);
}

// The card is given the id alone; the port and map words stay zero from the initializer.
int send_delete_message(ENTITY_ID id, uint32_t bundle_id)
{
    uint8_t record[RECORD_SIZE] = {};
    be_put32(record, bundle_id);
    return PWC_TABLE_send(id, 0, record, RECORD_SIZE, PWC_MSG_TYPE_DELETE_DS0_BUNDLE);
}

// The row callback of the replay, with three results: -1 on failure, 0 when the row has nothing
// for the card, 1 when a message was sent. Disabled bundles are skipped because the card holds
// enabled ones only.
int send_config_row(ENTITY_ID id, int row, int is_validation)
{
    Bundle b;
    if (read_bundle(id, row, &b) != OK)
        return -1;
    if (!b.exists() || !b.enabled())
        return 0;
    if (send_create_message(id, b.id, b.port, b.map, is_validation) != OK) {
        DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s failed\n", "sDS0_BUNDLES_send_config_to_card");
        return -1;
    }
    return 1;
}

// Handed to the shared table code through the table definition below. The same walk over the rows
// serves a real upload and a validation, chosen by is_validation.
int send_config_to_card(ENTITY_ID id, int is_validation)
{
    return PWC_TABLE_replay(id, "sDS0_BUNDLES_send_config_to_card", NUM_DS0_BUNDLES, is_validation, send_config_row);
}

// ---------------------------------------------------------------------------------------
// Rows

int write(ENTITY_ID id, const char *column, int row, uint32_t value)
{
    // A failure is logged with the column's name built into the call text, so one helper can serve
    // the four integer columns that are stored.
    if (DM_IntSetByName(id, column, row, value, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + column + ", instance, value, PWC_PARAM_COMMAND_FLAGS)").c_str(),
                          __LINE__);
    return OK;
}

// Written over the description when a bundle is deleted. The first zero byte makes the stored text
// empty.
const uint8_t no_desc[4] = {};

// The length counts the terminating zero when the text comes from add-bundle, which passes strlen
// + 1. An empty description is therefore stored as one byte and not as a zero-length buffer.
int write_desc(ENTITY_ID id, int row, const char *text, int len)
{
    if (DM_BufferSetByName(id, "bundle-desc", row, len, text, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected("DM_BufferSetByName(id, BUNDLE_DESC, instance, len, desc, PWC_PARAM_COMMAND_FLAGS)", __LINE__);
    return OK;
}

// The map's channel numbers, "1, 2, 5", or "none".
std::string channel_list(uint32_t map)
{
    std::string out;
    for (int c = 0; c < 32; c++)
        if ((map & (1u << c)) != 0)
            out += (out.empty() ? "" : ", ") + std::to_string(c);
    return out.empty() ? "none" : out;
}

// Converts the stored map to and from text. The direction comes from dir: TO_INT parses a decimal
// list into the map, anything else formats the map. Formatting 0x26 gives "01 02 05", two digits
// per channel with single spaces, unlike channel_list, which puts commas between plain numbers.
int DS0_LIST_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    DM_CHECK(text == NULL || value == NULL, ERROR);
    auto *map = static_cast<uint32_t *>(value);
    if (dir == TO_INT) {
        std::vector<int64_t> channels;
        // Limiting values to 0 to 31 keeps the shift below defined. Channel 0 is accepted here
        // although the commands start at 1.
        if (!parse_decimal_list(text, 0, 31, &channels))
            return ERROR;
        // The bits are gathered in a local and stored after the whole list has parsed, so bad text
        // leaves the old map alone. A channel named twice sets the same bit twice and does no
        // harm.
        uint32_t parsed = 0;
        for (int64_t c : channels)
            parsed |= 1u << c;
        *map = parsed;
        return OK;
    }
    // A length below 1 must be refused before the cast to size_t, which would turn a negative one
    // into a huge buffer size.
    if (len <= 0)
        return ERROR;
    std::string out;
    char number[8];
    for (int c = 0; c < 32; c++) {
        if ((*map & (1u << c)) == 0)
            continue;
        std::snprintf(number, sizeof number, "%02d", c);
        out += (out.empty() ? "" : " ") + std::string(number);
    }
    // Text longer than the buffer is cut to fit and still terminated, with no error reported.
    std::snprintf(text, size_t(len), "%s", out.c_str());
    return OK;
}

// A bundle's oper-status is its port's, while it is enabled.
int OPER_STATUS_get(ENTITY_ID id, int row, uint32_t *value)
{
    // Runs when the column is read, because oper-status is not stored. A missing or disabled
    // bundle reports 0 without asking the port table.
    Bundle b;
    if (read_bundle(id, row, &b, DO_MEM) != OK)
        return ERROR;
    *value = 0;
    if (!b.exists() || !b.enabled())
        return OK;
    char path[96];
    // The port number is the row index in the port table, so a bundle on port 3 reads
    // oper-status[3] there.
    std::snprintf(path, sizeof path, TDM_PORTS_PATH "/oper-status[%u]", b.port);
    if (DM_IntGet(path, value, DO_DEF) != OK)
        return unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_TDM_PORTS_PATH, TDM_PORTS_OPER_STATUS), &value, DO_DEF)",
                          __LINE__);
    return OK;
}

const char *const enable_names[] = {"enable", "disable"};
const char *const oper_names[] = {"down", "up"};

// Fills two neighbouring descriptor fields, the number of names and the array, so the count cannot
// drift from the array. NAMES(oper_names) gives 2, oper_names. It is undefined again right after
// the descriptors.
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, NUM_DS0_BUNDLES, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC port_desc = {nullptr, nullptr, nullptr, 0, 0, NUM_TDM_PORTS, 0, 0, nullptr, 0, nullptr};
// The full 32-bit range is needed because channel 31 uses the top bit of the map.
const DM_INT_DESC list_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// One byte more than DESC_MAX leaves room for the terminator of a 20-character description.
const DM_BUFFER_DESC desc_desc = {DESC_MAX + 1, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, DISABLE, ENABLE, 0, 0, NAMES(enable_names), 0, nullptr};
// The hook supplies the value on each read, so no code in this table writes the column. The
// matching row below carries PARAM_GETBYHOOK in place of the persistence flag.
const DM_INT_DESC oper_desc = {nullptr, OPER_STATUS_get, nullptr, 0, 0, 0, 0, NAMES(oper_names), 0, nullptr};
#undef NAMES

constexpr uint32_t P = PARAM_PERSISTANCE;
constexpr int N = NUM_DS0_BUNDLES;

// Pairs a column with the name logged when its creation fails. The columns are created one at a
// time so that the log can say which one failed.
struct ColumnRow {
    MK_PARAM row;
    const char *creator;
};
// Five columns are persistent and make up the stored bundle; oper-status is derived. The integer
// columns are read-only for users, so changes go through the commands and their checks, while the
// description may be edited directly at ADMIN_LVL.
const ColumnRow column_rows[] = {
    {MK_Int("bundle-id", "DS0 bundle Id", P, RO_LVL, &id_desc, N), "BUNDLE_ID"},
    {MK_Int("bundle-tdm-port", "TDM port assigned to DS0 bundle", P, RO_LVL, &port_desc, N), "BUNDLE_TDM_PORT"},
    {MK_Viewer(MK_Int("bundle-ds0-list", "List of the assigned DS0 channels on a particular TDM port", P, RO_LVL,
                      &list_desc, N),
               DS0_LIST_viewer),
     "BUNDLE_DS0_LIST"},
    {MK_Text("bundle-desc", "DS0 bundle description", P, ADMIN_LVL, &desc_desc, N), "BUNDLE_DESC"},
    {MK_Int("admin", "Admin status of this DS0 bundle", P, RO_LVL, &admin_desc, N), "ADMIN"},
    {MK_Int("oper-status", "Operational status of the DS0 bundle", PARAM_GETBYHOOK, RO_LVL, &oper_desc, N),
     "OPER_STATUS"},
};

// ---------------------------------------------------------------------------------------
// Arguments

int bad_range(const char *what, const char *word, int high)
{
    // The printed lower bound is fixed at 1, which suits its callers: bundle ids, ports and
    // channels all start there.
    CMD_printf("Bad %s: %s. Should be in range [%d..%d]\n", what, word, 1, high);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// *bundle_id is written only on success. On failure the message has already been printed and the
// refusal made, so the caller just ends.
bool parse_bundle_id(const char *word, uint32_t *bundle_id)
{
    int v = 0;
    if (!parse_decimal(word, 1, NUM_DS0_BUNDLES, &v)) {
        bad_range("bundle id", word, NUM_DS0_BUNDLES);
        return false;
    }
    *bundle_id = uint32_t(v);
    return true;
}

// The one bundle id of the single-id commands. True when done (help or refusal) with *result.
bool single_id_command(int argc, char **argv, bool show, uint32_t *bundle_id, int *result)
{
    // A true result means the command must return *result at once; false means it goes on with
    // *bundle_id. On false *result still holds ERROR, so callers must not return it later.
    int position = 0;
    // argc is passed by address, so it is examined for the word count only after this call.
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position != 1)
            *result = CMD_printf("<cr>\n");
        else if (show)
            *result = CMD_printf("Bundle Id [%d-%d]\n%s", 1, NUM_DS0_BUNDLES, "<cr>");
        else
            *result = CMD_printf("Bundle Id [%d-%d]\n", 1, NUM_DS0_BUNDLES);
        return true;
    }
    *result = ERROR;
    *bundle_id = 0;
    // The bare show command leaves *bundle_id at 0, which means every bundle. A typed 0 cannot be
    // mistaken for this, because parsing refuses values below 1.
    if (show && argc == 1)
        return false;
    if (argc != 2) {
        DM_ErrnoSet(PWC_ERR_ARG_COUNT);
        return true;
    }
    // The sense is reversed: a failed parse gives true, "done", with *result still ERROR from
    // above.
    return !parse_bundle_id(argv[1], bundle_id);
}

// The port and optional channel (0: all) of the by-port commands.
bool port_chan_command(ENTITY_ID id, int argc, char **argv, uint32_t *port, uint32_t *channel, int *result)
{
    // Follows the same convention as single_id_command: true means return *result, false means
    // carry on with the port and channel.
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            *result = CMD_printf("TDM port id [%d-%d]\n", 1, NUM_TDM_PORTS);
        else if (position == 2)
            *result = CMD_printf("Channel id [%d-%d]\n%s", 1, last_channel(), "<cr>");
        else
            *result = CMD_printf("<cr>\n");
        return true;
    }
    *result = ERROR;
    if (argc != 2 && argc != 3) {
        DM_ErrnoSet(PWC_ERR_ARG_COUNT);
        return true;
    }
    int v = 0;
    if (!parse_decimal(argv[1], 1, NUM_TDM_PORTS, &v)) {
        CMD_printf("Wrong TDM port [%d-%d]\n", 1, NUM_TDM_PORTS);
        DM_ErrnoSet(PWC_ERR_BAD_ARGUMENT);
        return true;
    }
    *port = uint32_t(v);
    *channel = 0;
    if (argc == 3) {
        // Since 0 is refused here, channel 0 can come only from leaving the word out, and callers
        // can rely on it meaning all channels.
        if (!parse_decimal(argv[2], 1, last_channel(), &v)) {
            CMD_printf("Wrong Channel Id [%d-%d]\n", 1, last_channel());
            DM_ErrnoSet(PWC_ERR_BAD_ARGUMENT);
            return true;
        }
        *channel = uint32_t(v);
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "TDM port=%d, channel=%d\n", int(*port), int(*channel));
    } else {
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "TDM port=%d, the command is for all channels\n", int(*port));
    }
    return false;
}

// Ends a command under the lock: unlocks, then prints the refusal and sets its code.
struct Locked {
    // Set by lock(). A successful lock() must be followed by exactly one fail() or done() on each
    // path out, and nothing that needs the lock may come after it.
    PWC_COMMON_USER_DATA *user_data;
    const char *function;
    // Returns ERROR in every case, so a command can end with "return locked.fail(...)". Code 0
    // leaves the error number as it was, and a null fmt prints nothing. The format attribute
    // counts the hidden this pointer as argument 1, hence 3 and 4.
    int fail(int code, const char *fmt = nullptr, ...) __attribute__((format(printf, 3, 4)))
    {
        // The lock is released before printing, so console output does not hold up others waiting
        // for the table.
        PWC_TABLE_unlock(user_data, function, __LINE__);
        if (fmt != nullptr) {
            char text[256];
            va_list ap;
            va_start(ap, fmt);
            // Messages are cut at 255 characters, so vsnprintf cannot run past the buffer.
            std::vsnprintf(text, sizeof text, fmt, ap);
            va_end(ap);
            CMD_printf("%s", text);
        }
        if (code != 0)
            DM_ErrnoSet(code);
        return ERROR;
    }
    // The argument is evaluated before the call. In "locked.done(write(...))" the write therefore
    // still happens under the lock, and the release follows it.
    int done(int rc)
    {
        PWC_TABLE_unlock(user_data, function, __LINE__);
        return rc;
    }
};

bool lock(ENTITY_ID id, const char *function, int line, Locked *locked)
{
    locked->function = function;
    // The caller's name and line are passed on so that the lock is recorded against the command
    // and not this helper. On a null result nothing is held and the caller returns without
    // unlocking.
    locked->user_data = PWC_TABLE_lock(id, FILE_NAME, function, line);
    return locked->user_data != nullptr;
}

// The bundle of a row id, read under the lock.
int bundle_row(ENTITY_ID id, uint32_t bundle_id, Bundle *b)
{
    *b = Bundle{};
    // An unused id gives OK with the empty Bundle set above, so callers must test exists() before
    // using the other fields. ERROR is left for failed reads and ids out of range.
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (DS0_BUNDLES_get_instance_by_id(id, bundle_id, &instance) != OK)
        return ERROR;
    return instance == PWC_COMMON_INVALID_INSTANCE ? OK : read_bundle(id, instance, b);
}

// The other bundle of the port holding one of the map's channels, 0 when none.
int sharing_bundle(ENTITY_ID id, uint32_t self, uint32_t port, uint32_t map, uint32_t *other)
{
    *other = 0;
    // Disabled bundles count too, which keeps channels exclusive among stored bundles, and
    // enabling needs no second check. For example, with bundle 3 on channels 1 to 5 (0x3E), a new
    // bundle asking for 5 to 8 (0x1E0) overlaps in 0x20, so *other becomes 3. The bundle named by
    // self is passed over, since its own channels are no conflict.
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        if (read_bundle(id, row, &b) != OK)
            return ERROR;
        if (b.exists() && b.id != self && b.port == port && (b.map & map) != 0) {
            *other = b.id;
            return OK;
        }
    }
    return OK;
}

// Folds three answers into two: a negative mode is a failed read and gives ERROR, 1 is refused
// with its own code, and the rest gives OK. Adding and enabling are blocked this way. Disabling is
// not; it asks for the mode itself and skips the card.
int recovery_refused()
{
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    return recovery == 1 ? PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE) : OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int DS0_BUNDLES_ADD_BUNDLE_cmd(uint32_t id, int argc, char **argv)
{
    // The work runs in three stages: parse the words without the lock, check against the stored
    // bundles and the port under the lock, then tell the card and store the row. Nothing is stored
    // or sent until the last check has passed.
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Bundle Id [%d-%d]\n", 1, NUM_DS0_BUNDLES);
        case 2: return CMD_printf("Port Id [%d-%d]\n", 1, NUM_TDM_PORTS);
        case 3: return CMD_printf("Start channel [%d-%d]\n", 1, last_channel());
        case 4: return CMD_printf("End channel [%d-%d]\n", 1, last_channel());
        case 5: return CMD_printf("Admin [enable|disable]\n");
        case 6: return CMD_printf("Description - max length is %d\n", DESC_MAX);
        default: return CMD_printf("<cr>\n");
        }
    }
    if (recovery_refused() != OK)
        return ERROR;
    // The command word counts as one, so 6 is a call without a description and 7 a call with one.
    if (argc != 6 && argc != 7)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t bundle_id = 0;
    int port = 0, start = 0, end = 0;
    if (!parse_bundle_id(argv[1], &bundle_id))
        return ERROR;
    if (!parse_decimal(argv[2], 1, NUM_TDM_PORTS, &port))
        return bad_range("port id", argv[2], NUM_TDM_PORTS);
    if (!parse_decimal(argv[3], 1, last_channel(), &start))
        return bad_range("start channel", argv[3], last_channel());
    if (!parse_decimal(argv[4], 1, last_channel(), &end))
        return bad_range("end channel", argv[4], last_channel());
    // Equal ends are allowed and give a bundle of one channel.
    if (end < start) {
        CMD_printf("Bad channel range: [%d : %d]\n", start, end);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    uint32_t admin = 0;
    if (std::strcmp(argv[5], "enable") == 0)
        admin = ENABLE;
    else if (std::strcmp(argv[5], "disable") == 0)
        admin = DISABLE;
    else {
        CMD_printf("Bad admin status: %s\n", argv[5]);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    const char *desc = argc == 7 ? argv[6] : "";
    if (std::strlen(desc) > size_t(DESC_MAX)) {
        CMD_printf("DS0 bundle description is too long");
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    // Both ends are included: start 1 and end 5 set bits 1 to 5, which is 0x3E.
    uint32_t map = 0;
    for (int c = start; c <= end; c++)
        map |= 1u << c;

    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    // This check has to be made under the lock, or two commands could both find the id free and
    // write the same row.
    Bundle existing;
    if (bundle_row(id, bundle_id, &existing) != OK)
        return locked.done(ERROR);
    if (existing.exists())
        return locked.fail(PWC_ERR_ROW_EXISTS, "Bundle %d already exists.\n", int(bundle_id));
    DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "Add bundle start id=%d port=%d channels=0x%04x admin=%d\n", int(bundle_id), port,
              map, int(admin));
    uint32_t cas = 0, other = 0, ok = 0;
    if (TDM_PORTS_check_port_cas(uint32_t(port), &cas) != OK)
        return locked.done(ERROR);
    // A range that merely spans channel 16 loses it with a warning: 15 to 17 is 0x38000 and
    // becomes 0x28000. If channel 16 is all that was asked for, the command is refused, as the
    // bundle would be left with no channels.
    if (cas == 1 && (map & (1u << CAS_CHANNEL)) != 0) {
        if (map == 1u << CAS_CHANNEL)
            return locked.fail(ERR_CAS_CHANNEL_ONLY);
        CMD_printf("Warning: DS0 channel used for CAS signaling can't be assigned to a DS0 bundle.\n");
        map &= ~(1u << CAS_CHANNEL);
    }
    // Comes after the signalling channel has been taken out, so that this check and the
    // compatibility check see the map that will be stored.
    if (sharing_bundle(id, bundle_id, uint32_t(port), map, &other) != OK)
        return locked.done(ERROR);
    if (other != 0)
        return locked.fail(ERR_CHANNEL_TAKEN);
    if (TDM_PORTS_check_channel_list_compatibility(uint32_t(port), map, &ok) != OK)
        return locked.done(ERROR);
    if (ok == 0)
        return locked.fail(ERR_INCOMPATIBLE);
    // A bundle added as disabled needs neither an enabled port nor a ready card; both are checked
    // later, when it is enabled.
    if (admin == ENABLE) {
        uint32_t enabled = 0;
        if (TDM_PORTS_check_port_is_enabled(uint32_t(port), &enabled) != OK)
            return locked.done(ERROR);
        if (enabled == 0)
            return locked.fail(PWC_ERR_WRONG_STATE, "TDM Port %d is disabled.\n", port);
        if (PWC_TABLE_card_ready() != 1) {
            // The lock is given up first, and the result comes from PWC_TABLE_card_not_ready, so
            // the value returned by done() is dropped on purpose.
            locked.done(ERROR);
            return PWC_TABLE_card_not_ready();
        }
        // The card is told before the row is written, so a failed send leaves no stored bundle
        // behind.
        if (send_create_message(id, bundle_id, uint32_t(port), map, 0) != OK)
            return locked.done(ERROR);
    }
    int row = int(bundle_id);
    // bundle-id goes last because it is what makes the row exist. If an earlier write fails, the
    // chain stops and the row still counts as empty.
    if (write(id, "bundle-tdm-port", row, uint32_t(port)) != OK ||
        write_desc(id, row, desc, int(std::strlen(desc)) + 1) != OK || write(id, "bundle-ds0-list", row, map) != OK ||
        write(id, "admin", row, admin) != OK || write(id, "bundle-id", row, bundle_id) != OK)
        return locked.done(ERROR);
    locked.done(OK);
    DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "Add bundle complete id=%d port=%d channels=0x%04x admin=%d instance=%d\n",
              int(bundle_id), port, map, int(admin), row);
    return OK;
}

// No message goes to the card, because a disabled bundle is not on it. The enabled check below is
// what makes that true.
int DS0_BUNDLES_DELETE_BUNDLE_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0;
    int result = OK;
    if (single_id_command(argc, argv, false, &bundle_id, &result))
        return result;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    Bundle b;
    uint32_t pw = 0;
    if (bundle_row(id, bundle_id, &b) != OK)
        return locked.done(ERROR);
    if (!b.exists())
        return locked.fail(PWC_ERR_NO_ROW, "Bundle %d not found.\n", int(bundle_id));
    if (b.enabled())
        return locked.fail(PWC_ERR_WRONG_STATE, "Bundle should be disabled before deletion.\n");
    // A pseudowire blocks deletion even when it is inactive, as it would be left pointing at a
    // missing bundle. Disabling is milder and asks for active pseudowires only.
    if (PWS_pw_exists_on_ds0_bundle(bundle_id, &pw) != OK)
        return locked.done(unexpected("PWS_pw_exists_on_ds0_bundle(bundle_id, &pw_id)", __LINE__));
    if (pw != 0)
        return locked.fail(PWC_ERR_WRONG_STATE, "Bundle %d is assigned to PW with ID = %d.\n", int(bundle_id), int(pw));
    int row = int(bundle_id);
    // The id is cleared first, the reverse of add-bundle, so the row stops existing before its
    // contents go. Should a later write fail, what remains is ignored and the next add-bundle
    // overwrites it. The admin column is left alone, since the check above has established that
    // the bundle is not enabled.
    int rc = write(id, "bundle-id", row, BUNDLE_ID_UNDEFINED) == OK && write(id, "bundle-tdm-port", row, 0) == OK &&
                     write(id, "bundle-ds0-list", row, 0) == OK && write_desc(id, row, reinterpret_cast<const char *>(no_desc),
                                                                              int(sizeof no_desc)) == OK
                 ? OK
                 : ERROR;
    return locked.done(rc);
}

// The three words of add-channel and delete-channel. True when done with *result.
bool channel_command(int argc, char **argv, uint32_t *bundle_id, uint32_t *port, uint32_t *channel, int *result)
{
    // Uses the same convention as the other word parsers: true means return *result. The outputs
    // are complete only when it returns false.
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: *result = CMD_printf("Bundle Id [%d-%d]\n", 1, NUM_DS0_BUNDLES); break;
        case 2: *result = CMD_printf("Port Id [%d-%d]\n", 1, NUM_TDM_PORTS); break;
        case 3: *result = CMD_printf("Channel [%d-%d]\n", 1, last_channel()); break;
        default: *result = CMD_printf("<cr>\n"); break;
        }
        return true;
    }
    *result = ERROR;
    if (argc != 4) {
        DM_ErrnoSet(PWC_ERR_ARG_COUNT);
        return true;
    }
    int v = 0;
    if (!parse_bundle_id(argv[1], bundle_id))
        return true;
    if (!parse_decimal(argv[2], 1, NUM_TDM_PORTS, &v)) {
        bad_range("port number", argv[2], NUM_TDM_PORTS);
        return true;
    }
    *port = uint32_t(v);
    // The mode's last channel is at most 31, so both callers may shift by the result without a
    // further check.
    if (!parse_decimal(argv[3], 1, last_channel(), &v)) {
        bad_range("channel", argv[3], last_channel());
        return true;
    }
    *channel = uint32_t(v);
    return false;
}

// Works on the stored row alone. The bundle is disabled, so the card learns of the new channel
// when the bundle is enabled and its whole map is sent.
int DS0_BUNDLES_ADD_CHANNEL_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0, port = 0, channel = 0;
    int result = OK;
    if (channel_command(argc, argv, &bundle_id, &port, &channel, &result))
        return result;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    Bundle b;
    uint32_t cas = 0, other = 0, ok = 0;
    if (bundle_row(id, bundle_id, &b) != OK)
        return locked.done(ERROR);
    if (!b.exists())
        return locked.fail(PWC_ERR_NO_ROW);
    if (b.enabled())
        return locked.fail(PWC_ERR_WRONG_STATE, "Bundle should be disabled before adding channels.\n");
    // The port is fixed when the bundle is added. The port word here only confirms that the
    // operator means the right bundle.
    if (b.port != port)
        return locked.fail(ERR_OTHER_PORT, "Bundle is assigned to another port.\n");
    // Tested before the search through the other bundles, which skips this one and so would not
    // notice a channel it already holds.
    if (b.holds(channel))
        return locked.fail(ERR_CHANNEL_TAKEN, "Channel %d is already in bundle %d\n", int(channel), int(bundle_id));
    if (TDM_PORTS_check_port_cas(port, &cas) != OK)
        return locked.done(ERROR);
    // Here the signalling channel is refused outright, since a single channel leaves nothing to
    // keep, whereas add-bundle can drop it from a longer range.
    if (cas == 1 && channel == CAS_CHANNEL)
        return locked.fail(PWC_ERR_BAD_ARGUMENT, "Bundle cannot contain channel 16 of port %d.\n", int(port));
    // For example, 0x3E (channels 1 to 5) with channel 7 added becomes 0xBE. Only the new bit is
    // checked against other bundles, but compatibility with the port is judged on the whole grown
    // map.
    uint32_t grown = b.map | (1u << channel);
    if (sharing_bundle(id, bundle_id, port, 1u << channel, &other) != OK)
        return locked.done(ERROR);
    if (other != 0)
        return locked.fail(ERR_CHANNEL_TAKEN, "Channel %d of port %d is already assigned to bundle %d\n", int(channel),
                           int(port), int(other));
    if (TDM_PORTS_check_channel_list_compatibility(port, grown, &ok) != OK)
        return locked.done(ERROR);
    if (ok == 0)
        return locked.fail(ERR_INCOMPATIBLE, "TDM port %d is incompatible with parameters of this bundle\n", int(port));
    return locked.done(write(id, "bundle-ds0-list", int(bundle_id), grown));
}

// Like add-channel it changes the stored map only, and needs no card. Taking a channel away cannot
// clash with another bundle, so that search is not repeated.
int DS0_BUNDLES_DELETE_CHANNEL_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0, port = 0, channel = 0;
    int result = OK;
    if (channel_command(argc, argv, &bundle_id, &port, &channel, &result))
        return result;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    Bundle b;
    if (bundle_row(id, bundle_id, &b) != OK)
        return locked.done(ERROR);
    if (!b.exists())
        return locked.fail(PWC_ERR_NO_ROW, "Bundle %d does not exist.\n", int(bundle_id));
    if (b.enabled())
        return locked.fail(PWC_ERR_WRONG_STATE, "Bundle should be disabled before deleting channels.\n");
    if (b.port != port)
        return locked.fail(PWC_ERR_BAD_ARGUMENT, "Bundle %d is assigned to another port %d.\n", int(bundle_id),
                           int(b.port));
    if (!b.holds(channel))
        return locked.fail(ERR_CHANNEL_NOT_IN_BUNDLE, "Channel %d is not in bundle %d\n", int(channel), int(bundle_id));
    // Refusing to remove the last channel keeps the rule that an existing bundle has at least one;
    // add-bundle upholds the same rule from the other side.
    if (b.map == 1u << channel)
        return locked.fail(PWC_ERR_WRONG_STATE, "Channel %d is the only one in bundle %d. Delete the whole bundle\n",
                           int(channel), int(bundle_id));
    // Clears one bit: 0x3E without channel 3 becomes 0x36.
    return locked.done(write(id, "bundle-ds0-list", int(bundle_id), b.map & ~(1u << channel)));
}

// Sends the stored bundle to the card and then marks it enabled. Channel conflicts are not looked
// for again, because both commands that add channels already refuse them for disabled bundles too.
int DS0_BUNDLES_ENABLE_BUNDLE_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0;
    int result = OK;
    if (single_id_command(argc, argv, false, &bundle_id, &result))
        return result;
    if (recovery_refused() != OK)
        return ERROR;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    Bundle b;
    uint32_t enabled = 0, ok = 0;
    if (bundle_row(id, bundle_id, &b) != OK)
        return locked.done(ERROR);
    if (!b.exists())
        return locked.fail(PWC_ERR_NO_ROW, "Bundle %d not found.\n", int(bundle_id));
    if (b.enabled())
        return locked.fail(PWC_ERR_SAME_STATE, "Bundle %d is already enabled.\n", int(bundle_id));
    if (TDM_PORTS_check_port_is_enabled(b.port, &enabled) != OK)
        return locked.done(ERROR);
    if (enabled == 0)
        return locked.fail(PWC_ERR_WRONG_STATE, "TDM Port %d is disabled.\n", int(b.port));
    // Asked again although it was checked when channels were added, since the port's settings
    // belong to another table and may have changed while the bundle was disabled.
    if (TDM_PORTS_check_channel_list_compatibility(b.port, b.map, &ok) != OK)
        return locked.done(ERROR);
    if (ok == 0)
        return locked.fail(ERR_INCOMPATIBLE);
    if (PWC_TABLE_card_ready() != 1) {
        locked.done(ERROR);
        return PWC_TABLE_card_not_ready();
    }
    // The admin value is stored only after the send has succeeded, so a failed send leaves the
    // bundle disabled.
    if (send_create_message(id, b.id, b.port, b.map, 0) != OK)
        return locked.done(ERROR);
    return locked.done(write(id, "admin", int(bundle_id), ENABLE));
}

// Removes the bundle from the card and then stores it as disabled. In recovery mode 1 the
// pseudowire check, the card check and the message are all skipped, and only the stored state
// changes.
int DS0_BUNDLES_DISABLE_BUNDLE_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0;
    int result = OK;
    if (single_id_command(argc, argv, false, &bundle_id, &result))
        return result;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    Bundle b;
    if (bundle_row(id, bundle_id, &b) != OK)
        return locked.done(ERROR);
    if (!b.exists())
        return locked.fail(PWC_ERR_NO_ROW, "Bundle %d not found.\n", int(bundle_id));
    uint32_t admin = DISABLE;
    // The admin value is read separately with DO_MEM, as in the by-port command; b serves only to
    // show that the bundle exists.
    if (DM_IntGetByName(id, "admin", int(bundle_id), &admin, DO_MEM) != OK)
        return locked.done(unexpected("DM_IntGetByName(id, ADMIN, instance, &admin, DO_MEM)", __LINE__));
    if (admin == DISABLE)
        return locked.fail(PWC_ERR_SAME_STATE, "Bundle %d is already disabled.\n", int(bundle_id));
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return locked.done(ERROR);
    if (recovery == 0) {
        uint32_t pw = 0;
        // An active pseudowire still needs the bundle's channels on the card, so it has to be
        // dealt with first. An inactive one does not stand in the way.
        if (PWS_pw_active_on_ds0_bundle(bundle_id, &pw) != OK)
            return locked.done(unexpected("PWS_pw_active_on_ds0_bundle(bundle_id, &pw_id)", __LINE__));
        if (pw != 0)
            return locked.fail(PWC_ERR_WRONG_STATE, "Bundle %d is assigned to active PW with ID = %d.\n",
                               int(bundle_id), int(pw));
        if (PWC_TABLE_card_ready() != 1) {
            locked.done(ERROR);
            return PWC_TABLE_card_not_ready();
        }
        // The stored state changes after the card has been told, so a failed send leaves the
        // bundle marked enabled.
        if (send_delete_message(id, bundle_id) != OK)
            return locked.done(ERROR);
    }
    return locked.done(write(id, "admin", int(bundle_id), DISABLE));
}

// Works in two passes: the first picks the bundles without changing anything, the second sends and
// stores them. The card is therefore asked for readiness once, and only when there is something to
// do.
int DS0_BUNDLES_ENABLE_BUNDLE_BY_PORT_CHAN_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t port = 0, channel = 0;
    int result = OK;
    if (port_chan_command(id, argc, argv, &port, &channel, &result))
        return result;
    if (recovery_refused() != OK)
        return ERROR;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    uint32_t enabled = 0;
    if (TDM_PORTS_check_port_is_enabled(port, &enabled) != OK)
        return locked.done(ERROR);
    if (enabled == 0)
        return locked.fail(PWC_ERR_WRONG_STATE, "TDM Port %d is disabled.\n", int(port));
    std::vector<Bundle> selected;
    bool incompatible = false;
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        uint32_t ok = 0;
        if (read_bundle(id, row, &b) != OK)
            return locked.done(ERROR);
        // With a channel given, at most one bundle can match, because two bundles of a port cannot
        // share a channel.
        if (!b.exists() || b.enabled() || b.port != port || (channel != 0 && !b.holds(channel)))
            continue;
        if (TDM_PORTS_check_channel_list_compatibility(port, b.map, &ok) != OK)
            return locked.done(ERROR);
        // An incompatible bundle is reported and passed over, and the others still go ahead. The
        // flag is kept to choose the right message when none is left.
        if (ok == 0) {
            CMD_printf("TDM port %d is incompatible with parameters of bundle %d\n", int(port), int(b.id));
            incompatible = true;
            continue;
        }
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, selected.empty() ? "DS0 bundles to enable: %d\n" : "                       %d\n",
                  int(b.id));
        selected.push_back(b);
    }
    if (selected.empty())
        return locked.fail(PWC_ERR_SAME_STATE, incompatible ? "No DS0 bundles have been enabled\n"
                                                             : "No disabled DS0 bundles found\n");
    if (PWC_TABLE_card_ready() != 1) {
        locked.done(ERROR);
        return PWC_TABLE_card_not_ready();
    }
    // Each bundle is sent and stored before the next one is begun. If one fails the command stops
    // there, and those already handled stay enabled both on the card and in the table.
    for (const Bundle &b : selected)
        if (send_create_message(id, b.id, b.port, b.map, 0) != OK || write(id, "admin", int(b.id), ENABLE) != OK)
            return locked.done(ERROR);
    return locked.done(OK);
}

int DS0_BUNDLES_DISABLE_BUNDLE_BY_PORT_CHAN_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t port = 0, channel = 0;
    int result = OK;
    if (port_chan_command(id, argc, argv, &port, &channel, &result))
        return result;
    // Read once before the lock, and the same answer is used for choosing the bundles and for
    // changing them. Any result other than 0 leaves the card and the pseudowires out of it.
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    Locked locked;
    if (!lock(id, __func__, __LINE__, &locked))
        return ERROR;
    std::vector<uint32_t> selected;
    bool left_out = false;
    std::string listed;
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        if (read_bundle(id, row, &b, DO_MEM) != OK)
            return locked.done(ERROR);
        // Compares with DISABLE and does not use enabled(), so the by-port and by-id commands
        // apply the same test to the DO_MEM value.
        if (!b.exists() || b.admin == DISABLE || b.port != port || (channel != 0 && !b.holds(channel)))
            continue;
        if (recovery == 0) {
            uint32_t pw = 0;
            if (PWS_pw_active_on_ds0_bundle(b.id, &pw) != OK)
                return locked.done(unexpected("PWS_pw_active_on_ds0_bundle(bundle_id, &pw_id)", __LINE__));
            // A bundle in use by an active pseudowire is reported and left enabled, while the
            // others on the port are still disabled.
            if (pw != 0) {
                CMD_printf("Bundle %d is assigned to active PW with %d.\n", int(b.id), int(pw));
                left_out = true;
                continue;
            }
        }
        listed += (selected.empty() ? "" : ", ") + std::to_string(b.id);
        selected.push_back(b.id);
    }
    if (!selected.empty())
        DM_LogMsg(id, PWC_DEBUG_TABLE_CMD, "DS0 bundles to disable: %s\n", listed.c_str());
    // The two messages separate "there were candidates, but pseudowires hold them" from "nothing
    // was enabled to begin with". Both carry the same error code.
    if (selected.empty())
        return locked.fail(PWC_ERR_SAME_STATE, left_out ? "No DS0 bundles have been disabled\n"
                                                         : "No enabled DS0 bundles found\n");
    if (recovery == 0 && PWC_TABLE_card_ready() != 1) {
        locked.done(ERROR);
        return PWC_TABLE_card_not_ready();
    }
    // For each bundle the card comes first and the stored state second. A failure ends the loop,
    // with the earlier bundles already disabled.
    for (uint32_t bundle_id : selected) {
        if (recovery == 0 && send_delete_message(id, bundle_id) != OK)
            return locked.done(ERROR);
        if (write(id, "admin", int(bundle_id), DISABLE) != OK)
            return locked.done(ERROR);
    }
    return locked.done(OK);
}

// Shared by the header, its separator and the rows, so that they line up. The five widths must
// match the five fields of the lines built below, and 20 fits the longest description.
const int bundle_widths[] = {9, 20, 7, 5, 35};

int show_header()
{
    CMD_PrintFormatArray(5, "Bundle ID|Description|Admin|Port|Channels", '|', 1, bundle_widths);
    return PWC_COMMON_print_table_header_separator(5, bundle_widths);
}

int show_bundle(ENTITY_ID id, const Bundle &b)
{
    char desc[DESC_MAX + 1] = "";
    // The bundle id serves directly as the row number. The last byte is set to zero after the
    // read, so the text ends inside the buffer whatever was stored.
    if (DM_BufferGetByName(id, "bundle-desc", int(b.id), sizeof desc, desc, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, BUNDLE_DESC, instance, sizeof(desc), desc, DO_DEF)", __LINE__);
    desc[DESC_MAX] = '\0';
    // The fields are joined with the same '|' that the formatter splits on, and in the order of
    // the header.
    std::string line = std::to_string(b.id) + "|" + desc + "|" + (b.enabled() ? "enable" : "disable") + "|" +
                       std::to_string(b.port) + "|" + channel_list(b.map);
    return CMD_PrintFormatArray(5, line.c_str(), '|', 1, bundle_widths);
}

int DS0_BUNDLES_SHOW_BUNDLE_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t bundle_id = 0;
    int result = OK;
    if (single_id_command(argc, argv, true, &bundle_id, &result))
        return result;
    Bundle b;
    // An id of 0 means the word was left out, and the whole table is listed further down. The show
    // commands take no table lock themselves.
    if (bundle_id != 0) {
        if (bundle_row(id, bundle_id, &b) != OK)
            return ERROR;
        if (!b.exists())
            return PWC_TABLE_refuse(PWC_ERR_NO_ROW);
        show_header();
        return show_bundle(id, b);
    }
    bool any = false;
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        if (read_bundle(id, row, &b) != OK)
            return ERROR;
        if (!b.exists())
            continue;
        // The header waits for the first bundle found, so an empty table prints just the message
        // at the end.
        if (!any)
            show_header();
        any = true;
        if (show_bundle(id, b) != OK)
            return ERROR;
    }
    if (!any)
        CMD_printf("No DS0 Bundle is configured\n");
    return OK;
}

int DS0_BUNDLES_SHOW_BUNDLE_BY_PORT_CHAN_cmd(uint32_t id, int argc, char **argv)
{
    uint32_t port = 0, channel = 0;
    int result = OK;
    if (port_chan_command(id, argc, argv, &port, &channel, &result))
        return result;
    bool any = false;
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        if (read_bundle(id, row, &b) != OK)
            return ERROR;
        if (!b.exists() || b.port != port || (channel != 0 && !b.holds(channel)))
            continue;
        if (!any)
            show_header();
        any = true;
        if (show_bundle(id, b) != OK)
            return ERROR;
    }
    // An empty result is reported in words and still counts as success, unlike showing a single
    // unknown id, which is refused.
    if (!any)
        CMD_printf("No bundles found");
    return OK;
}

// The commands that change bundles carry PWC_CMD_CHANGE_FLAGS, and the shows and the dump
// PWC_CMD_SHOW_FLAGS. The names of the two shows are repeated when the entity type is created, so
// renaming one means changing both places.
const MK_COMMAND command_rows[] = {
    {"show-bundle-by-id", "Show DS0 bundle by Id: show-bundle-by-id [id]", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     DS0_BUNDLES_SHOW_BUNDLE_BY_ID_cmd, nullptr},
    {"show-bundle-by-port-chan", "Show DS0 bundle by port/channel: show-bundle-by-port-chan <port-num> [chan-num]",
     OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, DS0_BUNDLES_SHOW_BUNDLE_BY_PORT_CHAN_cmd, nullptr},
    {"add-bundle", "Add a bundle: add-bundle <id> <port-num> <chan-start> <chan-end> [desc]", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_ADD_BUNDLE_cmd, nullptr},
    {"delete-bundle", "Delete a bundle by Id: delete-bundle <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS,
     DS0_BUNDLES_DELETE_BUNDLE_cmd, nullptr},
    {"add-channel", "Add channel to a bundle: add-chanel <id> <port-num> <chan-num>.", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_ADD_CHANNEL_cmd, nullptr},
    {"delete-channel", "Delete channel from a bundle: delete-chanel <id> <port-num> <chan-num>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_DELETE_CHANNEL_cmd, nullptr},
    {"disable-bundle-by-id", "Disable a DS0 bundle by its Id: disable-bundle-by-id <id>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_DISABLE_BUNDLE_BY_ID_cmd, nullptr},
    {"disable-bundle-by-port-chan",
     "Disable DS0 bundles assigned to a TDM port: disable-bundle-by-port <port-num> [chan-num]", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_DISABLE_BUNDLE_BY_PORT_CHAN_cmd, nullptr},
    {"enable-bundle-by-id", "Enable a DS0 bundle by its Id: enable-bundle-by-id <id>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_ENABLE_BUNDLE_BY_ID_cmd, nullptr},
    {"enable-bundle-by-port-chan",
     "Enable DS0 bundles assigned to a TDM port: enable-bundle-by-port <port-num> [chan-num]", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DS0_BUNDLES_ENABLE_BUNDLE_BY_PORT_CHAN_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, PWC_TABLE_dump_user_data_cmd,
     nullptr},
};

// ---------------------------------------------------------------------------------------
// Entity callbacks

const PWC_TABLE_DEF table = {DS0_BUNDLES, FILE_NAME, PWC_MODULE_DS0_BUNDLES, &PWC_ENTITY_TREE::ds0_bundles_id,
                             send_config_to_card, sizeof(PWC_COMMON_USER_DATA)};

// When the shared start-up reports the table as inhibited, the final step is left out and the
// result is still OK.
int DS0_BUNDLES_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, table, &inhibited) != OK)
        return ERROR;
    return inhibited ? OK : PWC_TABLE_init_done(id, table);
}

// Nothing has to be recomputed periodically: the stored columns change through commands, and
// oper-status is worked out when read.
int DS0_BUNDLES_compute(ENTITY_ID) { return OK; }

// The same three types that the send helpers above use. A new kind of message needs an entry here
// as well, so that its replies are matched.
const uint32_t reply_types[] = {PWC_MSG_TYPE_CREATE_DS0_BUNDLE, PWC_MSG_TYPE_DELETE_DS0_BUNDLE,
                                PWC_MSG_TYPE_VALIDATE_DS0_BUNDLE};

int DS0_BUNDLES_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    // Card replies arrive as NOTIFY_COMM and go to the shared frame handler with this table's
    // reply types. NOTIFY_SYNC is expected and needs no action; other types are reported as
    // invalid.
    switch (type) {
    case NOTIFY_COMM: return PWC_TABLE_notify_frame(id, cookie, data, "DS0_BUNDLES", reply_types, {});
    case NOTIFY_SYNC: return OK;
    default: return PWC_TABLE_invalid_notification(id, type);
    }
}

}  // namespace

int DS0_BUNDLES_create_entity()
{
    // The type has to exist before columns and commands can be attached to it by name, so the
    // order here is type, columns, commands. The first failure ends the work.
    if (MK_CreateType({DS0_BUNDLES, "DS0 Bundles", DS0_BUNDLES_init, PWC_TABLE_terminate, DS0_BUNDLES_compute,
                       DS0_BUNDLES_notifications},
                      {}) != OK) {
        log_err("ERROR in DS0_BUNDLES_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    for (const ColumnRow &c : column_rows) {
        // A span of one turns the single row into the list MK_CreateRows takes; the braces left
        // empty are the other kinds of rows.
        if (MK_CreateRows(DS0_BUNDLES, {{std::span<const MK_PARAM>(&c.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in DS0_BUNDLES_create_params() - failed to DS0_BUNDLES_create_param_%s \n", c.creator);
            log_err("ERROR in DS0_BUNDLES_create_entity() - failed to DS0_BUNDLES_create_params \n");
            return ERROR;
        }
    }
    if (MK_CreateRows(DS0_BUNDLES, {{{}, {}, command_rows}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(DS0_BUNDLES, {"show-bundle-by-id", "show-bundle-by-port-chan"}) != OK) {
        PWC_TABLE_check(FILE_NAME, "err != OK", "DS0_BUNDLES_create_CLI_commands", __LINE__);
        log_err("ERROR in DS0_BUNDLES_create_entity() - failed to DS0_BUNDLES_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

int DS0_BUNDLES_create_instance(ENTITY_ID parent)
{
    // Returns the new instance's id and not 0, so callers compare with ERROR to detect failure.
    int id = DM_CreateInstance(DS0_BUNDLES, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", DS0_BUNDLES);
    return id;
}

// No search is needed, because bundle n lives in row n; the stored id merely tells whether the row
// is in use. Id 7 gives instance 7 when row 7 is filled, and PWC_COMMON_INVALID_INSTANCE with OK
// when it is empty. An id outside 1 to 496 is an ERROR.
int DS0_BUNDLES_get_instance_by_id(ENTITY_ID id, uint32_t bundle_id, int *instance)
{
    DM_CHECK(instance == NULL, ERROR);
    if (bundle_id < 1 || bundle_id > NUM_DS0_BUNDLES)
        return PWC_TABLE_check(FILE_NAME, "!IS_BETWEEN(1, NUM_DS0_BUNDLES, bundle_id)", __func__, __LINE__);
    uint32_t stored = BUNDLE_ID_UNDEFINED;
    if (DS0_BUNDLES_get_id_by_instance(id, int(bundle_id), &stored) != OK)
        return ERROR;
    *instance = stored != BUNDLE_ID_UNDEFINED ? int(bundle_id) : PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// Gives 0 for an empty row, with OK. DS0_BUNDLES_get_instance_by_id relies on that to tell a free
// row from a failed read.
int DS0_BUNDLES_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *bundle_id)
{
    DM_CHECK(bundle_id == NULL, ERROR);
    if (DM_IntGetByName(id, "bundle-id", instance, bundle_id, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, BUNDLE_ID, instance, bundle_id, DO_DEF)", __LINE__);
    return OK;
}

int DS0_BUNDLES_bundle_exists(uint32_t bundle_id, uint32_t *exists)
{
    DM_CHECK(exists == NULL, ERROR);
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    // A free id within the range answers 0 with OK, but an id out of range, such as 0, is an
    // ERROR, and *exists is then not written.
    if (find(&id, __func__) != OK || DS0_BUNDLES_get_instance_by_id(id, bundle_id, &instance) != OK)
        return ERROR;
    *exists = instance != PWC_COMMON_INVALID_INSTANCE ? 1 : 0;
    return OK;
}

int DS0_BUNDLES_get_channels_count(uint32_t bundle_id, uint32_t *count)
{
    DM_CHECK(count == NULL, ERROR);
    Bundle b;
    // An unknown bundle is an ERROR here and not a count of 0. An existing bundle has at least one
    // channel, so a successful answer is 1 or more; the map 0x28000 gives 2.
    if (existing_bundle(bundle_id, &b, __func__) != OK)
        return ERROR;
    *count = uint32_t(std::popcount(b.map));
    return OK;
}

int DS0_BUNDLES_get_port_id_by_bundle_id(uint32_t bundle_id, uint32_t *port)
{
    DM_CHECK(port == NULL, ERROR);
    Bundle b;
    if (existing_bundle(bundle_id, &b, __func__) != OK)
        return ERROR;
    *port = b.port;
    return OK;
}

int DS0_BUNDLES_get_line_type(uint32_t bundle_id, uint32_t *type)
{
    uint32_t port = 0;
    // The line type belongs to the port and not to the bundle, so the bundle is used just to find
    // its port.
    if (DS0_BUNDLES_get_port_id_by_bundle_id(bundle_id, &port) != OK)
        return ERROR;
    return TDM_PORTS_get_line_type(port, type);
}

int DS0_BUNDLES_check_bundle_is_enabled(uint32_t bundle_id, uint32_t *enabled)
{
    DM_CHECK(enabled == NULL, ERROR);
    Bundle b;
    // A bundle that does not exist gives ERROR and not "disabled". Callers who are unsure ask
    // DS0_BUNDLES_bundle_exists first.
    if (existing_bundle(bundle_id, &b, __func__) != OK)
        return ERROR;
    *enabled = b.enabled() ? 1 : 0;
    return OK;
}

int DS0_BUNDLES_bundle_exists_on_tdm_port(uint32_t port, uint32_t *bundle_id)
{
    // The filter takes every bundle, so disabled ones count as well.
    return first_on_port(port, bundle_id, [](const Bundle &) { return true; }, __func__);
}

int DS0_BUNDLES_bundle_active_on_tdm_port(uint32_t port, uint32_t *bundle_id)
{
    return first_on_port(port, bundle_id, [](const Bundle &b) { return b.enabled(); }, __func__);
}

// Fills two arrays indexed by channel number, so ids[5] is the bundle holding channel 5. A channel
// in no bundle has 0 in both. The admins entries are the stored enable or disable values and not 0
// or 1.
int DS0_BUNDLES_get_bundle_mapping_for_port_channels(uint32_t port, uint32_t ids[DS0_CHANNELS],
                                                     uint32_t admins[DS0_CHANNELS])
{
    DM_CHECK(ids == NULL || admins == NULL, ERROR);
    // Cleared before the table is looked up, so free channels need no handling in the loop. After
    // an ERROR part way through the rows the arrays may be incomplete.
    std::memset(ids, 0, sizeof(uint32_t) * DS0_CHANNELS);
    std::memset(admins, 0, sizeof(uint32_t) * DS0_CHANNELS);
    ENTITY_ID id = 0;
    if (find(&id, __func__) != OK)
        return ERROR;
    for (int row = 1; row <= NUM_DS0_BUNDLES; row++) {
        Bundle b;
        if (read_bundle(id, row, &b) != OK)
            return ERROR;
        if (!b.exists() || b.port != port)
            continue;
        // Bundles of a port do not share channels, so no entry set by one bundle is overwritten by
        // a later one.
        for (uint32_t c = 0; c < DS0_CHANNELS; c++) {
            if (b.holds(c)) {
                ids[c] = b.id;
                admins[c] = b.admin;
            }
        }
    }
    return OK;
}
