// The card's service OAM entity: the MD and MA tables as dotted columns of two row
// parameters, the MEP status of an MA read from the card and kept for two ticks, the records
// and queries other modules read, the card records of an MD and an MA, and the replay (every
// MD, then every enabled MA).
#include "PWC/soam.h"
#include "PWC/soam_internal.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

// Keeps the service OAM configuration of the card in table rows and sends it to the card, row by
// row, when a replay is asked for. A row's number is the id of the MD or MA it holds, and an id
// column of 0 marks the row as empty; lookups here rest on both rules. Reading the defects or the
// remote MAC column runs a get hook, which asks the card, stores both answers and then reads the
// stored column. SOAM_compute ages those answers, and SOAM_notification receives the card's
// replies. The user data holds just the age and the row of the last answer.
const char *const SOAM = "soam";
const char *const FILE_NAME = "../PWC/Soam.c";
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE, DISABLE = PWC_PARAM_DISABLE;
// The status reply is 20 bytes: three 16-bit ids from offset 0, the 32-bit defects at 10 and the
// six MAC bytes at 14 to 19. CACHE_TICKS is the count given to a fresh answer, which SOAM_compute
// then runs down.
constexpr uint32_t MEP_STATUS_SIZE = 20, CACHE_TICKS = 2;
// Signed copies of the id limits, as table instances are int. There is one row for each possible
// id, so the largest id is also the last row.
constexpr int MD_ROWS = SOAM_MD_ID_MAX, MA_ROWS = SOAM_MA_ID_MAX;

int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

SOAM_USER_DATA *user_data_of(ENTITY_ID id) { return static_cast<SOAM_USER_DATA *>(DM_GetUserData(id)); }

// Reads one integer column of a row from the stored table. The column name goes into the reported
// text, so a failure in a loop over columns can still be told apart.
int read_column(ENTITY_ID id, const char *column, int instance, uint32_t *value)
{
    if (DM_IntGetByName(id, column, instance, value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", instance, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}

int read_name(ENTITY_ID id, const char *column, int instance, char name[SOAM_NAME_MAX])
{
    // Clearing first leaves zeros in the bytes the table read does not fill.
    std::memset(name, 0, SOAM_NAME_MAX);
    if (DM_BufferGetByName(id, column, instance, SOAM_NAME_MAX, name, DO_MEM) != OK)
        return unexpected((std::string("DM_BufferGetByName(id, ") + column + ", instance, NAME_MAX, name, DO_MEM)").c_str(),
                          __LINE__);
    // A stored name that fills the whole buffer has no terminator of its own. Ending it here costs
    // such a name its last character but keeps later string reads inside the buffer.
    name[SOAM_NAME_MAX - 1] = '\0';
    return OK;
}

// The MA's row of another module's query: 1 in *exists when it holds the MA.
int find_ma(uint32_t ma_id, ENTITY_ID *id, uint32_t *exists, const char *function)
{
    if (DM_EntityFind(SOAM_PATH, id) != OK)
        return check_line("DM_EntityFind(ENTITY_SOAM_PATH, &id) != OK", function, __LINE__);
    // The id is used as the row number below, so it must be in range before the table is read.
    if (ma_id < 1 || ma_id > SOAM_MA_ID_MAX)
        return check_line("!IS_BETWEEN(1, MAX_MA_NUM, maId)", function, __LINE__);
    uint32_t stored = 0;
    if (read_column(*id, "association.id", int(ma_id), &stored) != OK)
        return ERROR;
    // An empty row is a valid answer, not a failure. For MA 5, row 5 holding 0 gives *exists = 0
    // and OK, holding 5 gives 1 and OK, and holding 7 is an inconsistent table and fails with
    // *exists left as it was.
    if (stored == 0) {
        *exists = 0;
        return OK;
    }
    if (stored != ma_id)
        return check_line("maIdInDb != maId", function, __LINE__);
    *exists = 1;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The MEP status

// The two status values of an MA's MEPs fresh from the card, unless this MA's are.
int get_mep_statuses(ENTITY_ID id, int instance)
{
    SOAM_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // One answer is kept at a time, so both the age and the row must match. Reading the defects
    // and then the MAC of MA 3 costs one exchange; reading MA 3, MA 4 and MA 3 again costs three.
    // The row field is signed because -1 stands for no answer yet, hence the cast for the unsigned
    // load.
    if (PWC_COMMON_load(u->get_mep_status_remaining_time) != 0 &&
        int32_t(PWC_COMMON_load(reinterpret_cast<const uint32_t &>(u->last_instance_mep_status_reported))) == instance)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    uint32_t ma_id = uint32_t(instance);
    uint8_t request[2], reply[MEP_STATUS_SIZE] = {};
    be_put16(request, uint16_t(ma_id));
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, request, sizeof request, PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP, reply,
                                        sizeof reply, &status, PWC_REQUEST_POOL_GET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), "
                          "PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP, &reply, sizeof(reply), &status, PWC_REQUEST_POOL_GET)",
                          __LINE__);
    // The exchange itself worked but the card answered with an error, so the reply bytes are not
    // used.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, instance, status, PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP);
        return ERROR;
    }
    // The stored MA supplies the MEP ids that the reply has to repeat.
    ma_params record;
    int row = 0;
    if (SOAM_ASSOCIATION_get_record(id, ma_id, &record, &row) != OK)
        return unexpected("SOAM_ASSOCIATION_get_record(id, maId, &ma_params, &instance)", __LINE__);
    uint32_t got_ma = be_get16(reply), got_mep = be_get16(reply + 2), got_rmep = be_get16(reply + 4);
    // The reply must name the same MA, local MEP and remote MEP as the row. An answer for another
    // MA, or one that no longer fits the configured MEPs, is logged and dropped, leaving the
    // stored status columns unchanged.
    if (got_ma != record.ma_id || got_mep != record.local_mep_id || got_rmep != record.rmep_id) {
        PWC_COMMON_entity_log(id,
                              "\"Wrong MA MEP Status reply message received. Expected MA=%d, mep=%d, rmep=%d. Received "
                              "MA=%d, mep=%d, rmep=%d.\\n\"",
                              int(record.ma_id), int(record.local_mep_id), int(record.rmep_id), int(got_ma),
                              int(got_mep), int(got_rmep));
        return ERROR;
    }
    // Both columns are filled from the one reply, whichever of them was asked for, so that they
    // always describe the same moment.
    if (DM_BufferSetByName(id, "association.rmep-actual-mac-addr", instance, 6, reply + 14, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, RMEP_ACTUAL_MAC_ADDR, instance, 6, mac, DO_MEM)", __LINE__);
    if (DM_IntSetByName(id, "association.mep-defects", instance, be_get32(reply + 10), DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, MEP_DEFECTS, instance, defects, DO_MEM)", __LINE__);
    // The answer is marked fresh only after both columns are stored. If either write fails, the
    // function has already returned and the next read of this MA asks the card again.
    PWC_COMMON_store(u->get_mep_status_remaining_time, CACHE_TICKS);
    __atomic_store_n(&u->last_instance_mep_status_reported, int32_t(instance), __ATOMIC_RELAXED);
    return OK;
}

// Get hook of the defects column: refreshes the stored value through get_mep_statuses, then hands
// it out.
int mep_defects_get(ENTITY_ID id, int instance, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    // Checked here as well as in get_mep_statuses, because that function returns early on a fresh
    // answer. Without this test a kept value would still be given while the card is not ready.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_mep_statuses(id, instance) != OK)
        return unexpected("sSOAM_get_mep_statuses(id, instance)", __LINE__);
    // DO_MEM takes the stored value; a read that went through the column's hook would come back
    // into this function.
    if (DM_IntGetByName(id, "association.mep-defects", instance, value, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, MEP_DEFECTS, instance, value, DO_MEM)", __LINE__);
    return OK;
}

// Get hook of the remote MAC column, the counterpart of mep_defects_get. It shares the kept answer
// with it, so the second of the two reads for the same MA normally needs no exchange.
int rmep_actual_mac_get(ENTITY_ID id, int instance, int len, void *dst)
{
    DM_CHECK(dst == NULL || len < 0, ERROR);
    // As for the defects, this keeps a fresh stored answer from being given while the card is not
    // ready.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_mep_statuses(id, instance) != OK)
        return unexpected("sSOAM_get_mep_statuses(id, instance)", __LINE__);
    if (DM_BufferGetByName(id, "association.rmep-actual-mac-addr", instance, len, dst, DO_MEM) != OK)
        unexpected("DM_BufferGetByName(id, RMEP_ACTUAL_MAC_ADDR, instance, len, data, DO_MEM)", __LINE__);
    return OK;
}

// The position in the list is the bit number in the defects word, from bit 0 for "rdi" to bit 5
// for "ais". Reordering the names would mislabel the defects.
const char *const defect_names[] = {"rdi", "mac-status", "remote-ccm", "error-ccm", "xcon-ccm", "ais"};

// Turns the defects word into names separated by spaces, for display only. The value 5 has bits 0
// and 2 set and shows "rdi remote-ccm"; 0 shows "no-defects"; 64 has only a bit without a name and
// shows "unknown". Where named and unnamed bits are set together, just the named ones appear.
int mep_defects_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR) {
        log_err("sSOAM_mep_deffects_viewer doesn't support str->int conversion");
        return ERROR;
    }
    DM_CHECK(text == NULL || value == NULL || len <= 0, ERROR);
    uint32_t bits = 0;
    // Copied bytewise because the value arrives as an untyped pointer, with no promise about its
    // alignment.
    std::memcpy(&bits, value, sizeof bits);
    std::string shown;
    for (size_t b = 0; b < std::size(defect_names); b++) {
        if ((bits & (1u << b)) == 0)
            continue;
        if (!shown.empty())
            shown += ' ';
        shown += defect_names[b];
    }
    if (bits == 0)
        shown = "no-defects";
    else if (shown.empty())
        shown = "unknown";
    // A text longer than the caller's buffer is cut to len - 1 characters and still terminated.
    std::snprintf(text, size_t(len), "%s", shown.c_str());
    return OK;
}

// ---------------------------------------------------------------------------------------
// The replay

int send_record(ENTITY_ID id, const uint8_t *record, uint32_t size, uint32_t type, int instance)
{
    // Two results are kept apart: the return code tells whether the exchange took place, and
    // status tells whether the card accepted the record. Success needs both.
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, record, size, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK)
        return unexpected("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, NULL, 0, &status, "
                          "PWC_REQUEST_POOL_SET)",
                          __LINE__);
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, instance, status, type);
        return ERROR;
    }
    return OK;
}

// Sends the rows in ascending order and stops at the first failure. Records sent before it are not
// taken back, and *sent counts only those the card accepted.
int replay_rows(ENTITY_ID id, int is_validation, int *sent)
{
    const char *function = "sSOAM_send_config_to_card";
    for (int row = 1; row <= MD_ROWS; row++) {
        uint32_t md_id = 0;
        if (read_column(id, "domain.id", row, &md_id) != OK)
            return check_line("err != OK", function, __LINE__);
        // An empty row; the ids in use need not be consecutive.
        if (md_id == 0)
            continue;
        md_params md;
        int instance = 0;
        if (SOAM_DOMAIN_get_record(id, md_id, &md, &instance) != OK)
            return check_line("err != OK", function, __LINE__);
        uint8_t record[SOAM_MD_RECORD_SIZE];
        sSOAM_build_md_record(md, record);
        // Validation and creation send the same bytes and differ only in the message type, so what
        // is validated is exactly what a creation would send.
        if (send_record(id, record, sizeof record,
                        is_validation ? PWC_MSG_TYPE_VALIDATE_SOAM_MD : PWC_MSG_TYPE_CREATE_SOAM_MD, row) != OK)
            return ERROR;
        (*sent)++;
    }
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s: sending MAs started \n", function);
    // The MAs come second because each MA record refers to its MD by id, and the card should have
    // the domain before the association that names it.
    for (int row = 1; row <= MA_ROWS; row++) {
        uint32_t ma_id = 0;
        if (read_column(id, "association.id", row, &ma_id) != OK)
            return check_line("err != OK", function, __LINE__);
        if (ma_id == 0)
            continue;
        ma_params ma;
        int instance = 0;
        if (SOAM_ASSOCIATION_get_record(id, ma_id, &ma, &instance) != OK)
            return check_line("err != OK", function, __LINE__);
        // A disabled MA stays in the table but is left out of both validation and creation, and
        // does not count as sent.
        if (ma.ma_admin != ENABLE)
            continue;
        uint8_t record[SOAM_MA_RECORD_SIZE];
        sSOAM_build_ma_record(ma, record);
        if (send_record(id, record, sizeof record,
                        is_validation ? PWC_MSG_TYPE_VALIDATE_SOAM_MA : PWC_MSG_TYPE_CREATE_SOAM_MA, row) != OK)
            return ERROR;
        (*sent)++;
    }
    return OK;
}

// Replay entry named in entity_def. The table lock is held across the whole walk, including the
// waits for the card's answers, so the MDs and MAs are sent as one run.
int send_config_to_card(ENTITY_ID id, int is_validation)
{
    const char *function = "sSOAM_send_config_to_card";
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s started\n", function);
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int sent = 0;
    int rc = replay_rows(id, is_validation, &sent);
    // Released before rc is looked at, so that a failed replay does not leave the table locked.
    PWC_TABLE_unlock(user_data, function, __LINE__);
    if (rc != OK)
        return ERROR;
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s complete. %d records sent\n", function, sent);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The entity

const PWC_TABLE_DEF entity_def = {SOAM, FILE_NAME, PWC_MODULE_SOAM, &PWC_ENTITY_TREE::soam_id, send_config_to_card,
                                  sizeof(SOAM_USER_DATA)};

// Prepares the instance between the shared PWC_TABLE_init and PWC_TABLE_init_done steps. An
// inhibited instance ends with OK straight after the first step: its status fields are not set
// here and the closing step is not run.
int SOAM_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, entity_def, &inhibited) != OK)
        return ERROR;
    if (inhibited)
        return OK;
    SOAM_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // Rows start at 1, so -1 matches none of them. Together with the zero count it makes the first
    // status read go to the card.
    u->last_instance_mep_status_reported = -1;
    u->get_mep_status_remaining_time = 0;
    return PWC_TABLE_init_done(id, entity_def);
}

int SOAM_compute(ENTITY_ID id)
{
    SOAM_USER_DATA *u = user_data_of(id);
    if (u == nullptr)
        return check_line("user_data == NULL", "SOAM_compute", __LINE__);
    // Once the count reaches 0, get_mep_statuses no longer accepts the stored answer, even for the
    // same MA.
    PWC_COMMON_count_down(&u->get_mep_status_remaining_time);
    return OK;
}

// Takes the card's messages for this entity. Only NOTIFY_COMM with the COM_DATA_IND cookie goes on
// to the message handling; the other kinds are settled before it.
int SOAM_notification(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_SET)
        return ERROR;
    if (type == NOTIFY_SYNC)
        return OK;  // a waiter's marker that the queue got this far
    if (type != NOTIFY_COMM) {
        PWC_COMMON_entity_log(id, "\"Notifications: invalid notification type %d received.\\n\"", type);
        return OK;
    }
    if (cookie != COM_DATA_IND) {
        PWC_COMMON_entity_log(id, "\"Notifications: invalid cookie %d received.\\n\"", int(cookie));
        return ERROR;
    }
    auto *comm = static_cast<COM_NOTIFY_DATA *>(data);
    uint32_t message_type = 0;
    // A failure here returns without the matching end call; from this point on, each path must
    // reach PWC_COMMON_end_receive_handler.
    if (PWC_COMMON_begin_receive_handler(id, comm, &message_type) != OK)
        return ERROR;
    int rc = OK;
    // The replies are recognized by two ranges of message types, ends included. A new type
    // numbered inside either range is taken as a reply too, while one outside both is refused
    // until it is added here.
    bool reply = (message_type >= PWC_MSG_TYPE_CREATE_SOAM_MD && message_type <= PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP) ||
                 (message_type >= PWC_MSG_TYPE_SEND_LINK_TRACE && message_type <= PWC_MSG_TYPE_GET_LOOPBACK_STATUS);
    if (reply) {
        rc = PWC_COMMON_response_handler(id, comm);
    } else {
        PWC_COMMON_entity_log(id, "\"SOAM_notification: invalid PWC message type (%d) received.\"", int(message_type));
        rc = ERROR;
    }
    // Runs for a refused message type as well, closing what the begin call opened.
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Rows

const char *const enable_names[] = {"enable", "disable"};
// The stored number of the VLAN type goes into the MA record unchanged, so the order of the names
// has to agree with what the card expects.
const char *const vlan_type_names[] = {"none", "c-type"};
// As with the VLAN type, the CCM interval is sent as the stored number; inserting a name in the
// middle would shift the meaning of rows already saved.
const char *const interval_names[] = {"invalid", "3.3ms", "10ms", "100ms", "1s", "10s", "1min", "10min"};
// Pairs a list with its own length, so adding a name needs no second change in the descriptions
// below.
#define NAMES(t) int32_t(std::size(t)), t
const DM_INT_DESC row_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
// The range includes 0, which is no valid id but the mark of an empty row.
const DM_INT_DESC md_id_desc = {nullptr, nullptr, nullptr, 0, 0, SOAM_MD_ID_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC level_desc = {nullptr, nullptr, nullptr, 0, 0, 7, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC ma_id_desc = {nullptr, nullptr, nullptr, 0, 0, SOAM_MA_ID_MAX, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, DISABLE, ENABLE, 0, 0, NAMES(enable_names), 0, nullptr};
const DM_INT_DESC vlan_type_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(vlan_type_names), 0, nullptr};
const DM_INT_DESC vlan_id_desc = {nullptr, nullptr, nullptr, 0, 0, 4094, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC mep_desc = {nullptr, nullptr, nullptr, 0, 0, 8191, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC interval_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, NAMES(interval_names), 0, nullptr};
const DM_INT_DESC prio_desc = {nullptr, nullptr, nullptr, 7, 0, 7, 0, 0, nullptr, 0, nullptr};
// The hook belongs to the H flag of the column in param_rows: the value comes from the card on
// reading.
const DM_INT_DESC defects_desc = {nullptr, mep_defects_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
#undef NAMES
const char no_name[SOAM_NAME_MAX] = "";
const DM_BUFFER_DESC name_desc = {SOAM_NAME_MAX, nullptr, nullptr, nullptr, no_name, 0, nullptr};
const uint8_t no_linktrace[SOAM_LINKTRACE_STATUS_SIZE] = {};
const DM_BUFFER_DESC linktrace_desc = {SOAM_LINKTRACE_STATUS_SIZE, nullptr, nullptr, nullptr, no_linktrace, 0, nullptr};
const uint8_t no_loopback[SOAM_LOOPBACK_STATUS_SIZE] = {};
const DM_BUFFER_DESC loopback_desc = {SOAM_LOOPBACK_STATUS_SIZE, nullptr, nullptr, nullptr, no_loopback, 0, nullptr};
const uint8_t no_mac[6] = {};
// Its hook fills the column on reading, like that of the defects.
const DM_BUFFER_DESC mac_desc = {6, nullptr, rmep_actual_mac_get, nullptr, no_mac, 0, nullptr};

constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;
constexpr int IL = INTERNAL_LVL;
// The configuration columns carry P and are kept persistently. The defects and the remote MAC
// carry H instead, since they are the card's to tell, and the linktrace and loopback results carry
// neither. Domain columns have a row per MD id, association columns a row per MA id.
const MK_PARAM param_rows[] = {
    MK_Int("domain", "Maintenance Domain", P, IL, &row_desc, MD_ROWS),
    MK_Int("domain.id", "Maintenance Domain Id", P, IL, &md_id_desc, MD_ROWS),
    MK_Viewer(MK_Text("domain.name", "Maintenace Domain Name", P, IL, &name_desc, MD_ROWS), DM_BufferStringViewer),
    MK_Int("domain.level", "Maintenance Domain Level", P, IL, &level_desc, MD_ROWS),
    MK_Int("association", "Maintenance Association", P, IL, &row_desc, MA_ROWS),
    MK_Int("association.id", "Maintenance Association Id", P, IL, &ma_id_desc, MA_ROWS),
    MK_Int("association.md-id", "Domain Id", P, IL, &md_id_desc, MA_ROWS),
    MK_Int("association.admin", "MA Admin", P, IL, &admin_desc, MA_ROWS),
    MK_Viewer(MK_Text("association.name", "Maintenace Association Name", P, IL, &name_desc, MA_ROWS),
              DM_BufferStringViewer),
    MK_Int("association.vlan-type", "VLAN Type", P, IL, &vlan_type_desc, MA_ROWS),
    MK_Int("association.vlan-id", "VLAN Id", P, IL, &vlan_id_desc, MA_ROWS),
    MK_Int("association.local-mep", "Local MEP Id", P, IL, &mep_desc, MA_ROWS),
    MK_Int("association.rmep", "Remote MEP Id", P, IL, &mep_desc, MA_ROWS),
    MK_Int("association.ccm-interval", "CCM Interval", P, IL, &interval_desc, MA_ROWS),
    MK_Int("association.ccm-admin", "CCM Admin", P, IL, &admin_desc, MA_ROWS),
    MK_Int("association.ccm-ltm-prio", "CCM Admin", P, IL, &prio_desc, MA_ROWS),
    MK_Viewer(MK_Int("association.mep-defects", "Local MEP defects", H, IL, &defects_desc, MA_ROWS), mep_defects_viewer),
    MK_Buffer("association.linktrace-status", "Linktrace Reply Status", 0, IL, &linktrace_desc, MA_ROWS),
    MK_Buffer("association.loopback-status", "Loopback Reply Status", 0, IL, &loopback_desc, MA_ROWS),
    MK_Viewer(MK_Buffer("association.rmep-actual-mac-addr", "Actual MAC Address of RMEP", H, IL, &mac_desc, MA_ROWS),
              PWC_COMMON_mac_addr_viewer),
};

}  // namespace

// Lays out the MD record: the id in bytes 0 and 1, high byte first, the level in byte 2 and the
// name from byte 3. MD 5 at level 3 named "abc" becomes 00 05 03 61 62 63, followed by zeros up to
// the record size.
void sSOAM_build_md_record(const md_params &md, uint8_t record[SOAM_MD_RECORD_SIZE])
{
    std::memset(record, 0, SOAM_MD_RECORD_SIZE);
    be_put16(record, uint16_t(md.md_id));
    record[2] = uint8_t(md.level);
    std::memcpy(record + 3, md.md_name, strnlen(md.md_name, SOAM_NAME_MAX - 1));
}

// Lays out the MA record at fixed offsets, numbers high byte first, with unused bytes zero. The
// name starts at 4 and the VLAN type at 48, which leaves the name 44 bytes; characters beyond that
// would be overwritten by the fields written after it. The last field ends at byte 73.
void sSOAM_build_ma_record(const ma_params &ma, uint8_t record[SOAM_MA_RECORD_SIZE])
{
    std::memset(record, 0, SOAM_MA_RECORD_SIZE);
    be_put16(record, uint16_t(ma.ma_id));
    be_put16(record + 2, uint16_t(ma.md_id));
    std::memcpy(record + 4, ma.ma_name, strnlen(ma.ma_name, SOAM_NAME_MAX - 1));
    be_put32(record + 48, ma.vlan_type);
    be_put16(record + 52, uint16_t(ma.vlan_id));
    be_put16(record + 54, uint16_t(ma.local_mep_id));
    be_put16(record + 56, uint16_t(ma.rmep_id));
    be_put32(record + 58, 1);
    // Sent as 1 or 0 rather than as the stored value, so anything other than ENABLE counts as off.
    be_put32(record + 62, ma.ccm_admin == ENABLE ? 1 : 0);
    be_put32(record + 66, ma.ccm_interval);
    be_put32(record + 70, ma.ccm_ltm_prio);
}

// Makes the file-local function callable from the table's other sources, with the same kept
// answer.
int sSOAM_get_mep_statuses(ENTITY_ID id, int instance) { return get_mep_statuses(id, instance); }

// Registers the type first, because both sets of rows are attached to it by name. A failing step
// ends the registration without undoing the earlier ones.
int SOAM_create_entity()
{
    if (MK_CreateType({SOAM, "Service OAM", SOAM_init, PWC_TABLE_terminate, SOAM_compute, SOAM_notification}, {}) !=
        OK) {
        log_err("ERROR in SOAM_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    if (MK_CreateRows(SOAM, {{param_rows, {}, {}}}) != OK) {
        log_err("ERROR in SOAM_create_entity() - failed to SOAM_create_params \n");
        return ERROR;
    }
    if (MK_CreateRows(SOAM, {{{}, {}, SOAM_command_rows()}}) != OK) {
        log_err("ERROR in SOAM_create_entity() - failed to SOAM_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

// Gives the new instance's id or ERROR; a failure is only logged, so the caller has to test the
// result.
int SOAM_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(SOAM, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", SOAM);
    return id;
}

int SOAM_DOMAIN_get_record(ENTITY_ID id, uint32_t md_id, md_params *record, int *instance)
{
    DM_CHECK(record == NULL || instance == NULL, ERROR);
    const char *function = "SOAM_DOMAIN_get_record";
    uint32_t stored = 0;
    // The range test stands first so that an id outside the table is never used as a row number.
    if (md_id < 1 || md_id > SOAM_MD_ID_MAX || read_column(id, "domain.id", int(md_id), &stored) != OK) {
        check_line("!IS_BETWEEN(1, MAX_MD_NUM, mdId)", "sSOAM_convertMdId_instance", __LINE__);
        return unexpected("sSOAM_convertMdId_instance(id, mdId, instance)", __LINE__);
    }
    // This also catches an empty row: it holds 0, and 0 cannot equal an id that passed the range
    // test.
    if (stored != md_id) {
        check_line("idInDB != mdId", "sSOAM_convertMdId_instance", __LINE__);
        return unexpected("sSOAM_convertMdId_instance(id, mdId, instance)", __LINE__);
    }
    *instance = int(md_id);
    // From here a failing read leaves the record partly filled, so its contents count only when OK
    // is returned.
    record->md_id = md_id;
    if (read_column(id, "domain.level", *instance, &record->level) != OK ||
        read_name(id, "domain.name", *instance, record->md_name) != OK)
        return unexpected(function, __LINE__);
    return OK;
}

// Collects an MA's row into one record, for the replay and for the check of the status reply.
// Unlike find_ma, it treats an empty row as a failure, so callers that walk the table test the id
// column first.
int SOAM_ASSOCIATION_get_record(ENTITY_ID id, uint32_t ma_id, ma_params *record, int *instance)
{
    DM_CHECK(record == NULL || instance == NULL, ERROR);
    if (ma_id < 1 || ma_id > SOAM_MA_ID_MAX)
        return check_line("!IS_BETWEEN(1, MAX_MA_NUM, maId)", "SOAM_ASSOCIATION_get_record", __LINE__);
    *instance = int(ma_id);
    std::memset(record, 0, sizeof *record);
    if (read_column(id, "association.id", *instance, &record->ma_id) != OK)
        return ERROR;
    // An empty row fails without a log entry, whereas a row holding a different id is reported
    // below as a damaged table.
    if (record->ma_id == 0)
        return ERROR;
    if (record->ma_id != ma_id) {
        log_err("Wrong MA Id %d in Maintenace Association record [%d] in DB\n", int(record->ma_id), *instance);
        return ERROR;
    }
    // Each entry ties a column to the record member it fills, so one loop does the reading. A new
    // integer column needs an entry here or in the second list.
    const struct {
        const char *column;
        uint32_t ma_params::*field;
    } columns[] = {{"association.admin", &ma_params::ma_admin}, {"association.md-id", &ma_params::md_id}};
    for (const auto &c : columns)
        if (read_column(id, c.column, *instance, &(record->*c.field)) != OK)
            return ERROR;
    if (read_name(id, "association.name", *instance, record->ma_name) != OK)
        return ERROR;
    const struct {
        const char *column;
        uint32_t ma_params::*field;
    } rest[] = {{"association.vlan-type", &ma_params::vlan_type},     {"association.vlan-id", &ma_params::vlan_id},
                {"association.local-mep", &ma_params::local_mep_id}, {"association.rmep", &ma_params::rmep_id},
                {"association.ccm-interval", &ma_params::ccm_interval}, {"association.ccm-admin", &ma_params::ccm_admin},
                {"association.ccm-ltm-prio", &ma_params::ccm_ltm_prio}};
    // Stops at the first column that cannot be read; the members after it stay 0 from the memset.
    for (const auto &c : rest)
        if (read_column(id, c.column, *instance, &(record->*c.field)) != OK)
            return ERROR;
    return OK;
}

// Looks an MA up for another module by id alone. A missing MA gives OK with *exists = 0 and leaves
// the other three outputs untouched, so the caller must test *exists before using them.
int SOAM_association_exists_get_vlan_type(uint32_t ma_id, uint32_t *vlan_type, uint32_t *vlan_id, uint32_t *exists,
                                          uint32_t *admin)
{
    DM_CHECK(vlan_type == NULL || vlan_id == NULL || exists == NULL || admin == NULL, ERROR);
    ENTITY_ID id = 0;
    if (find_ma(ma_id, &id, exists, "SOAM_association_exists_get_vlan_type") != OK)
        return ERROR;
    if (*exists == 0)
        return OK;
    // The reads stop at the first failure, so on ERROR some outputs may already be written
    // although *exists is 1.
    if (read_column(id, "association.vlan-type", int(ma_id), vlan_type) != OK ||
        read_column(id, "association.vlan-id", int(ma_id), vlan_id) != OK ||
        read_column(id, "association.admin", int(ma_id), admin) != OK)
        return ERROR;
    return OK;
}

// Follows the same contract: for a missing MA the result is OK with *exists = 0, and *local_mep is
// not written.
int SOAM_get_local_mep_by_maid(uint32_t ma_id, uint32_t *local_mep, uint32_t *exists)
{
    DM_CHECK(local_mep == NULL || exists == NULL, ERROR);
    ENTITY_ID id = 0;
    if (find_ma(ma_id, &id, exists, "SOAM_get_local_mep_by_maid") != OK)
        return ERROR;
    if (*exists == 0)
        return OK;
    return read_column(id, "association.local-mep", int(ma_id), local_mep);
}
