// The card's own status read from the card when it is read (one GET_CARD_STATUS serves every
// read within two Compute ticks), its up-time viewer, and the pwc entity's diagnostic
// commands: "show-card-configuration", "dump-user-data" and "pwc-debug".
#include "PWC/pwc_internal.h"

#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Goes into the log with unexpected(), next to the __LINE__ taken at the call site.
const char *const FILE_NAME = "pwc_status";
// Start value of get_status_remaining_time after a successful refresh. While the counter is not
// zero, reads are answered from the stored parameters; at zero the next read asks the card.
constexpr int STATUS_VALID_TICKS = 2;
// Two 16-bit numbers and a dot take at most 11 characters, as in "65535.65535", so 12 bytes with
// the terminator are enough.
constexpr size_t SW_VERSION_SIZE = 20;
// Protection codes as they arrive in the card's reply; a code that is neither of these is logged
// and stored as 0.
constexpr uint32_t PROTECTION_ACTIVE = 1, PROTECTION_STANDBY = 2;

// Hands back the logger's result so that a caller can log and return in one statement; show_line
// ignores the result and goes on.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// Refreshes the five status parameters from the card unless the last answer is still valid.
// sw_version, when given, takes the software version instead of its parameter (the caller is
// that parameter's own get hook).
int sPWC_get_statuses(ENTITY_ID id, char *sw_version, int sw_len)
{
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    DM_CHECK(user_data == NULL, ERROR);
    // Tested before the stored answer is considered, so a card that is not ready gives
    // PWC_ERR_NOT_READY even while the last answer still counts as valid.
    if (PWC_COMMON_get_operational_state() != PWC_OPER_STATE_READY) {
        DM_ErrnoSet(PWC_ERR_NOT_READY);
        return ERROR;
    }
    // Within the valid period the integer parameters already hold their values, so only the
    // version text has to be copied out, and only for a caller that gave a buffer.
    if (user_data->get_status_remaining_time != 0) {
        if (sw_version != nullptr && DM_BufferGetByName(id, "pw-sw-version", 0, sw_len, sw_version, DO_MEM) != OK)
            return unexpected("DM_BufferGetByName(id, \"pw-sw-version\")", __LINE__);
        return OK;
    }
    uint8_t reply[PWC_CARD_STATUS_SIZE];
    uint32_t status = 0;
    // Two results come back: the return value for the exchange itself and status for the card's
    // verdict, which is looked at only once the exchange has succeeded. Either failure leaves the
    // counter at zero, so the next read asks the card again.
    if (PWC_COMMON_send_packet_and_wait(id, nullptr, 0, PWC_MSG_TYPE_GET_CARD_STATUS, reply, sizeof reply, &status,
                                        PWC_REQUEST_POOL_GET) != OK)
        return ERROR;
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, int(DM_GetEntityInstance(id)), status, PWC_MSG_TYPE_GET_CARD_STATUS);
        return ERROR;
    }
    char version[SW_VERSION_SIZE];
    // Reply fields sit at fixed byte offsets. The version is the pair at 10 and 12, so the values
    // 3 and 12 become "3.12". The last field used is four bytes at offset 28, so
    // PWC_CARD_STATUS_SIZE must be at least 32.
    std::snprintf(version, sizeof version, "%d.%d", int(be_get16(reply + 10)), int(be_get16(reply + 12)));
    uint32_t protection = be_get32(reply + 24), stored_protection = 0;
    if (protection == PROTECTION_ACTIVE) {
        stored_protection = 1;
        DM_LogMsg(id, PWC_DEBUG_COMM, "%s: Protection status reported by card : ACTIVE\n", "pwc");
    } else if (protection == PROTECTION_STANDBY) {
        stored_protection = 2;
        DM_LogMsg(id, PWC_DEBUG_COMM, "%s: Protection status reported by card : STANDBY\n", "pwc");
    } else {
        // An unknown code does not fail the refresh: stored_protection stays 0 and the other
        // parameters are still updated.
        PWC_COMMON_entity_log(id, "\"Unknown Protection status %d reported by PWC card\"", int(protection));
    }
    // The chain stops at the first store that fails, so the parameters before it may already be
    // new while the later ones keep their old values.
    if (DM_IntSetByName(id, "card-up-time", 0, be_get32(reply + 28), DO_MEM) != OK ||
        DM_IntSetByName(id, "internal-sw-version", 0, be_get32(reply + 14), DO_MEM) != OK ||
        DM_IntSetByName(id, "pw-fpga-version", 0, be_get16(reply + 18), DO_MEM) != OK ||
        DM_IntSetByName(id, "protection", 0, stored_protection, DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, status parameter, DO_MEM)", __LINE__);
    // The text is cut to sw_len if the caller's buffer is shorter than the version.
    if (sw_version != nullptr)
        std::snprintf(sw_version, size_t(sw_len), "%s", version);
    else if (DM_BufferSetByName(id, "pw-sw-version", 0, int(std::strlen(version) + 1), version, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, \"pw-sw-version\")", __LINE__);
    // Set last, once the stores have succeeded; starting the period earlier would let a
    // half-finished refresh be served as valid.
    user_data->get_status_remaining_time = STATUS_VALID_TICKS;
    return OK;
}

// One line of "show-card-configuration": the parameter's name and its value as text.
void show_line(ENTITY_ID id, const char *name)
{
    // Fifty characters plus the terminator, to match the 50-column value field printed below.
    char text[51] = "";
    // A failed read is logged but does not end the listing; the line is still printed under its
    // name.
    if (DM_GetParamByName(id, name, 0, sizeof text, text, DO_DEF) != OK)
        unexpected("DM_GetParamByName(id, name, 0, sizeof(text), text, DO_DEF)", __LINE__);
    CMD_printf("%-30s : %-50s\n", name, text);
}

void show_lines(ENTITY_ID id, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        show_line(id, name);
}

// Probes with trylock so that the dump does not wait for a slot another thread holds. The answer
// is a snapshot and may be out of date when it is printed.
const char *slot_mutex_state(PWC_REQUEST *r)
{
    int rc = pthread_mutex_trylock(&r->mutex);
    if (rc == 0) {
        // A successful probe has taken the mutex, so it is released at once; otherwise the slot
        // would stay locked after the dump.
        pthread_mutex_unlock(&r->mutex);
        return "UNLOCKED";
    }
    if (rc == EBUSY)
        return "LOCKED";
    log_err("PWC Request pool mutex locking failed. Mutex state = %d\n", rc);
    return "ERROR";
}

// The state value is the index into names, so the order of the texts must follow the state values.
// The range test comes first: with four names, -1 or 4 gives "unknown" instead of a read outside
// the array.
const char *request_state_name(int32_t state)
{
    static const char *const names[] = {"idle", "waiting for response", "response not found", "complete"};
    return state >= 0 && size_t(state) < std::size(names) ? names[state] : "unknown";
}

int print_menu()
{
    CMD_printf("PWC Debug Menu: pwd-debug [command] [par1] [par2] ... where par1\n");
    CMD_printf("    0 - print the debug menu\n");
    CMD_printf("    1 - set host-card comm status: par1=0-disable, 1-enable(default)\n");
    CMD_printf("    2 - set host-card comm tracing for all entities: par1=0-disable(default), 1-enable\n");
    CMD_printf("    3 - set host-card comm detailed tracing for all entities: par1=0-disable(default), 1-enable\n");
    return OK;
}

// For input that cannot be run: the user sees the menu, but the command still fails, whereas
// print_menu alone succeeds.
int menu_and_fail()
{
    print_menu();
    return ERROR;
}

}  // namespace

// One get hook can serve several integer status parameters, because it asks the engine which
// parameter is being read and uses that name for the lookup after the refresh.
int PWC_STATUS_int_get(ENTITY_ID id, int index, uint32_t *value)
{
    char name[MAX_NAME_LEN + 1] = "";
    if (DM_GetCurrentParam(name, int(sizeof name)) != OK)
        return unexpected("DM_GetCurrentParam(name, sizeof(name))", __LINE__);
    if (sPWC_get_statuses(id, nullptr, 0) != OK)
        return ERROR;
    // DO_MEM takes the value that the refresh has just stored, or the one kept from a refresh that
    // is still valid.
    if (DM_IntGetByName(id, name, index, value, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, name, index, value, DO_MEM)", __LINE__);
    return OK;
}

// Passing dst as the version buffer makes sPWC_get_statuses write the text straight to the reader;
// the index is not used.
int PWC_STATUS_sw_version_get(ENTITY_ID id, int, int len, void *dst)
{
    return sPWC_get_statuses(id, static_cast<char *>(dst), len);
}

int PWC_CARD_UP_TIME_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir == TO_INT) {
        log_err("PWC_CARD_UP_TIME_viewer doesn't support str->int conversion");
        return ERROR;
    }
    uint32_t t = *static_cast<uint32_t *>(value);
    // Each unit is divided out and reduced by the next larger one. For 93784 seconds: 1 day, 26 %
    // 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds. A length of zero or less becomes size 0,
    // so nothing is written.
    int n = std::snprintf(text, size_t(len > 0 ? len : 0), "%d days %d hours %d minutes %d seconds", int(t / 86400),
                          int(t / 3600 % 24), int(t / 60 % 60), int(t % 60));
    // snprintf returns the length the full text needs, so n >= len means it was cut off, which is
    // reported as ERROR.
    return n >= 0 && n < len ? OK : ERROR;
}

int PWC_SHOW_CARD_CONFIG_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Both flags are taken before the privilege is raised, so the raised level does not widen the
    // list of lines.
    bool technician = DM_GetSessionPrivilege() >= 4;
    bool full = PWC_is_full_card() == 1;
    // The lines a session may see are chosen here; the reads run at the engine's top level.
    int saved = DM_SetPrivilege(INTERNAL_LVL);
    if (full || technician)
        show_lines(id, {"front-panel-clock-admin", "export-clk-sys-ref", "export-clk-sys-ref-cr-port",
                        "export-clk-front-panel", "export-clk-front-panel-cr-port", "front-panel-clock-signal-input",
                        "front-panel-clock-signal-output", "import-clk-front-panel"});
    show_lines(id, {"ip-addr-udpip-traffic", "ip-subnet-udpip-traffic"});
    if (full || technician)
        show_lines(id, {"clock-recovery", "differential-clock-source", "differential-clock-freq"});
    show_lines(id, {"tdm-interface-type", "svlan-ethertype"});
    // The version and up-time reads go through sPWC_get_statuses, which refuses when the card is
    // not ready, so these lines are left out instead of failing one by one.
    bool ready = PWC_COMMON_get_operational_state() == PWC_OPER_STATE_READY;
    if (ready) {
        show_lines(id, {"pw-sw-version", "pw-fpga-version", "card-up-time"});
        uint32_t admin = PWC_PROTECTION_ADMIN_DISABLE;
        // The protection lines appear only when the admin mode was read and is 1+1; a failed read
        // just drops them.
        if (sPWC_get_protection(&admin, nullptr) == OK && admin == PWC_PROTECTION_ADMIN_1P1)
            show_lines(id, {"protection", "quick-protection-switching"});
    }
    if (technician) {
        show_lines(id, {"internal-ip", "internal-mac-addr", "host-card-comm-status", "host-card-comm-last-event",
                        "simulation-mode", "debug-card-address", "missed-keep-alives-thresh"});
        if (ready)
            show_line(id, "internal-sw-version");
    }
    // Restores the caller's level. An early return added between the two DM_SetPrivilege calls
    // would leave the session at INTERNAL_LVL.
    DM_SetPrivilege(saved);
    return OK;
}

int PWC_DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The common part is printed first, and a null result ends the dump with OK before the
    // PWC-specific data is touched.
    if (PWC_COMMON_print_user_data(id) == nullptr)
        return OK;
    auto *user_data = static_cast<PWC_USER_DATA *>(DM_GetUserData(id));
    PWC_ROOT_USER_DATA *root = &user_data->root;
    // Indexed by the pool constants, so the order of the names must match their values.
    static const char *const pool_names[] = {"Set pool", "Get pool"};
    for (int p : {PWC_REQUEST_POOL_SET, PWC_REQUEST_POOL_GET}) {
        PWC_REQUEST_POOL *pool = &root->request_pools[p];
        CMD_printf(" == %s ==\n", pool_names[p]);
        CMD_printf(" size: %u\n", pool->size);
        for (uint32_t i = 0; i < pool->size; i++) {
            PWC_REQUEST *r = &pool->requests[i];
            CMD_printf("     == REQUEST %u: ==\n", i);
            CMD_printf("     allocated : %d\n", int(r->allocated));
            CMD_printf("     id : %lu\n", static_cast<unsigned long>(r->id));
            CMD_printf("     mutex : %s\n", slot_mutex_state(r));
            CMD_printf("     state : %s\n", request_state_name(r->state));
            CMD_printf("     response_size : %u\n", r->response_size);
            CMD_printf("     response_status : %d\n", int(r->response_status));
            CMD_printf("     original_message_type : 0x%02X\n", r->original_message_type);
        }
    }
    // The counter is copied under its own mutex and printed after the unlock, so the lock is not
    // held during output.
    pthread_mutex_lock(&root->next_request_id_mutex);
    uint32_t next_id = root->next_request_id;
    pthread_mutex_unlock(&root->next_request_id_mutex);
    CMD_printf("next_request_id                : %lu\n", static_cast<unsigned long>(next_id));
    CMD_printf("get_status_remaining_time      : %d\n", int(user_data->get_status_remaining_time));
    CMD_printf("keep_alive_received_once       : %s\n", user_data->keep_alive_received_once ? "true" : "false");
    CMD_printf("last_received_keep_alive_ticks : %d\n", int(user_data->last_received_keep_alive_ticks));
    CMD_printf("common.compute_ticks           : %d\n", int(sPWC_compute_ticks(user_data)));
    CMD_printf("lb_action_on_comm_ready        : %d\n", int(user_data->lb_action_on_comm_ready));
    CMD_printf("force_keep_alive_sending               : %s\n", user_data->force_keep_alive_sending ? "true" : "false");
    CMD_printf("skipped_invalid_protection_keep_alives : %d\n", int(user_data->skipped_invalid_protection_keep_alives));
    return OK;
}

int PWC_DEBUG_MENU_cmd(uint32_t, int argc, char **argv)
{
    // Drops one empty trailing argument so that the count checks below see only real parameters.
    if (argc > 1 && argv[argc - 1][0] == '\0')
        argc--;
    // A lone "--help" shows the full menu; this test must stay ahead of MK_WantsHelp, which
    // answers with "<cr>".
    if (argc < 2 || (argc == 2 && std::strcmp(argv[1], "--help") == 0))
        return print_menu();
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Matches no case, so a first argument that leaves it unchanged ends in the default branch
    // with the menu and ERROR.
    int command = -1;
    parse_decimal(argv[1], 0, 3, &command);
    switch (command) {
    case 0: return print_menu();
    case 1: {
        // The command name, "1" and the on/off value make three arguments, so the value has to be
        // given explicitly.
        if (argc != 3) {
            CMD_printf("Invalid number of parameters\n");
            return ERROR;
        }
        int on = 0;
        if (!parse_decimal(argv[2], 0, 1, &on))
            return menu_and_fail();
        if (COM_LinkAdmin(PWC_LINK, "audp", on == 1 ? ADMIN_UP : ADMIN_DOWN) != OK)
            return unexpected("COM_LinkAdmin(PWC_LINK, \"audp\", admin)", __LINE__);
        return CMD_printf("Host-Card interface %s\n", on == 1 ? "enabled" : "disabled");
    }
    case 2:
    case 3: return CMD_printf("Not implemented yet\n");
    default: return menu_and_fail();
    }
}
