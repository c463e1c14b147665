// The protection's commands: the operator's manual switch, copy to mate and mismatch report,
// and the internal commands that dump the protection or run single steps of the copy and of
// the mismatch check.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/mate_cfg.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/param_int.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "util/log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Handlers call this before anything else and return OK when it is true, so a request for help
// prints the empty argument list and the command itself does not run.
bool help(int argc, char **argv)
{
    if (!CMD_IsHelp(argc, argv))
        return false;
    CMD_printf("<cr>\n");
    return true;
}

// Pulses protection-manual-switch: a 1, then at once a 0. Failures of the earlier sets are logged
// and the sequence goes on; the command's result is that of the last set alone.
int manual_switch_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    // On a sub-type 7 board the mate's own request goes with it.
    if (INVENTORY_IsBoardSubType7() == 1) {
        // The mate gets the same pulse, 1 with DO_DEF and then 0 with DO_MEM, before this unit
        // sets its own parameter.
        const char *path = "platform/mate-idu/protection-manual-switch";
        if (RH_send_set_to_mate(path, 1, DO_DEF) != OK)
            mate_log_unexpected("RH_send_set_to_mate(PROTECTION_MANUAL_SWITCH, 1, DO_DEF)", __LINE__);
        if (RH_send_set_to_mate(path, 0, DO_MEM) != OK)
            mate_log_unexpected("RH_send_set_to_mate(PROTECTION_MANUAL_SWITCH, 0, DO_MEM)", __LINE__);
    }
    if (DM_IntSetByName(id, "protection-manual-switch", 0, 1, DO_DEF) != OK)
        mate_log_unexpected("DM_IntSetByName(mate_idu_entityId, PROTECTION_MANUAL_SWITCH, 0, 1, DO_DEF)", __LINE__);
    // Returning the parameter to 0 ends the pulse, so that the next command again makes a change
    // from 0 to 1.
    return DM_IntSetByName(id, "protection-manual-switch", 0, 0, DO_MEM);
}

int write_to_disk_cmd(uint32_t, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    MATE_IDU_request_write_to_disk();
    return OK;
}

// The archive must exist before the transfer starts: when it cannot be built, the command ends
// with the logged error and nothing is sent.
int sync_config_files_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    int content = 0;
    if (create_mate_sync_archive(QOMD_SYNC_TAR, &content) != OK)
        return mate_log_unexpected("create_mate_sync_archive( QOMD_SYNC_TAR_FULL_NAME, &archiveMap )", __LINE__);
    transfer_sync_files_to_mate(id, 2);
    return OK;
}

// No archive is built here. The transfer comes first and the sync request follows it, both with
// the same kind, 3.
int sync_bridge_config_file_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    transfer_sync_files_to_mate(id, 3);
    MATE_IDU_send_sync_req(id, 3);
    return OK;
}

// Prints the blocks that debug-state-context-cmd and debug-fpga-regs-status-cmd show singly, then
// the switch table and the protection status. A change to one of the shared show functions
// therefore alters two commands.
int protection_status_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    show_state_context();
    show_fpga_regs_status();
    show_fpga_switch_table_status();
    show_protection_status(id);
    CMD_printf("\n\n");
    return OK;
}

int state_context_cmd(uint32_t, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    show_state_context();
    return OK;
}

int fpga_regs_status_cmd(uint32_t, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    show_fpga_regs_status();
    return OK;
}

// Any result but OK from the check becomes a log line and ERROR, so the command's own status tells
// whether hardware and software agree.
int check_hw_sw_mismatches_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    if (check_hw_sw_mismatches(id) != OK) {
        log_err("MATE_IDU: the protection FPGA disagrees with the software (check-hw-sw-mismatches)");
        return ERROR;
    }
    return OK;
}

// The result is that of sending the request, not the mate's value, which is not printed here. The
// path is fixed to the mate's address parameter.
int get_mate_param_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    return MATE_IDU_send_get_param_req(id, "platform/mate-idu/mate-ip-address");
}

int hw_reset_request_cmd(uint32_t id, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    return MATE_IDU_send_hw_reset_req(id);
}

// Only the completion reads this list; debug_sync compares with its own literals. A new word has
// to be added in both places, and in the count given to CMD_CompleteFromList.
const char *const sync_words[] = {"active", "standby"};

// Forces a switch-over through switch_over_handler with the cause CAUSE_SW_MISMATCH. A missing
// option prints the message and returns OK, while an unknown word prints the same message and
// returns ERROR.
int debug_sync(uint32_t, int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("%-20s%s\n%-20s%s\n", "active", "set SW protection mode to active", "standby",
                   "set SW protection mode to standby");
        return OK;
    }
    if (argc < 2) {
        CMD_printf("Unknown or missing option\n");
        return OK;
    }
    // The numbers are those of protection-mode: "active" gives 0, "standby" gives 1. Any other
    // word gives -1, which must be refused before the cast below, where it would turn into
    // 4294967295.
    int activity = std::strcmp(argv[1], "active") == 0 ? 0 : std::strcmp(argv[1], "standby") == 0 ? 1 : -1;
    if (activity < 0) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    if (switch_over_handler(CAUSE_SW_MISMATCH, uint32_t(activity)) != OK) {
        log_err("fail at switch over handler - debug_sync");
        return ERROR;
    }
    return OK;
}

// Only the first argument is completed: argc counts the command word too, so 2 means that argv[1]
// is being typed.
int debug_sync_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, sync_words, 2);
}

// One unit's column of the master and slave table.
struct StatusColumn {
    // Cells in the order of the printed labels, which is not the order of status_paths.
    std::string text[8];
};

std::string dotted(uint32_t ip)
{
    struct in_addr a {};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// status_column picks the values by their position here, for example 5 for the unit's own address
// and 4 for its mate's. A path inserted or moved shifts those indexes, and the loops of
// master_slave_status_cmd count on exactly eight entries.
const char *const status_paths[] = {"platform/mate-idu/protection-admin",
                                    "platform/mate-idu/protection-mode",
                                    "platform/mate-idu/protection-role",
                                    "platform/mate-idu/mate-communication-status",
                                    "platform/mate-idu/mate-ip-address",
                                    "/management/networking/ip-address/ip-address",
                                    "/radio/rfu/mute-tx",
                                    "platform/remote-idu/remote-communication"};

// Turns eight raw values, in the order of status_paths, into cells. For example, values starting
// 2, 1, 0, 1 give "1+1", "STANDBY", "REPORT" and "UP". Each choice has a fallback text, so an
// unexpected number still fills its cell.
StatusColumn status_column(const uint32_t *v)
{
    StatusColumn c;
    c.text[0] = dotted(v[5]);
    c.text[1] = dotted(v[4]);
    c.text[2] = v[0] == 2 ? "1+1" : v[0] == 4 ? "2+2" : v[0] == 5 ? "2+0" : "Disable";
    c.text[3] = v[1] == 0 ? "ACTIVE" : "STANDBY";
    c.text[4] = v[2] == 0 ? "REPORT" : "DECISION";
    c.text[5] = v[3] == 1 ? "UP" : "DOWN";
    c.text[6] = v[6] == 2 ? "ENABLE" : "DISABLE";
    c.text[7] = v[7] != 0 ? "UP" : "DOWN";
    return c;
}

// Reads the same eight parameters from this unit and from the mate's slot and prints them side by
// side. Without a connection to the mate the table still appears, with its column unknown.
int master_slave_status_cmd(uint32_t, int argc, char **argv)
{
    if (help(argc, argv))
        return OK;
    int slot = IDC_BOARD_SlotId();
    if (slot != 1 && slot != 2) {
        CMD_printf("Ilegal slot number = %d\n", slot);
        return ERROR;
    }
    // Slots other than 1 and 2 were refused above, so the mate is simply the other one of the two.
    int mate_slot = slot == 1 ? 2 : 1;
    bool connected = RM_IsConnected(mate_slot) == 1;
    uint32_t local[8] = {}, mate[8] = {};
    // A failed local read is logged and the table goes on; a failed read from the mate, below,
    // ends the command before anything is printed.
    for (int i = 0; i < 8; i++)
        if (DM_IntGet(status_paths[i], &local[i], DO_DEF) != OK)
            mate_log_unexpected(status_paths[i], __LINE__);
    if (connected)
        for (int i = 0; i < 8; i++)
            if (RM_IntGet(mate_slot, status_paths[i], &mate[i], 0, 500) != OK)
                return mate_log_unexpected(status_paths[i], __LINE__);
    StatusColumn own = status_column(local), other = status_column(mate);
    static const char *const labels[] = {"LOCAL IP", "MATE IP", "TYPE", "MODE", "ROLE", "Mate Comm alarm",
                                         "Mute-TX", "L&R Status"};
    const char *dash = "---------------------------------------------------\n";
    CMD_printf("%s|       Protection Master and Slave Statuses      |\n%s", dash, dash);
    // The headings go by slot, not by the current mode: slot 1 is "Master" even while its MODE row
    // says STANDBY.
    CMD_printf("|     Param     |      %s    |       %s    |\n", slot == 1 ? "Master" : "Slave",
               slot == 1 ? "Slave" : "Master");
    CMD_printf("%s", dash);
    for (int i = 0; i < 8; i++)
        CMD_printf("%-16s|%-16s|%-16s|\n", labels[i], own.text[i].c_str(),
                   connected ? other.text[i].c_str() : "Unknown");
    return OK;
}

constexpr int OPER = 2, INTERNAL = 5;
constexpr uint32_t STBY = MATE_IDU_PERMIT_CMD_ON_STBY;

// Manual switch and copy to mate carry the blocked-on-standby flag; the other rows carry the
// permit flag. The last field is the completion handler, which only debug_sync has.
const MK_COMMAND commands[] = {
    {"manual-switch-cmd", "Manual switch command", OPER, MATE_IDU_BLOCKED_ON_STBY_PARAM, manual_switch_cmd, nullptr},
    {"debug-sync-vrex-tree-cmd", "Sync vrex tree command", INTERNAL, STBY, sync_vrex_tree, nullptr},
    {"debug-write-to-disk-cmd", "Write to disk command", INTERNAL, STBY, write_to_disk_cmd, nullptr},
    {"debug-sync-config-files-cmd", "Sync user config persist files command", INTERNAL, STBY, sync_config_files_cmd,
     nullptr},
    {"debug-sync-bridge-config-file-cmd", "Sync bridge config file command", INTERNAL, STBY,
     sync_bridge_config_file_cmd, nullptr},
    {"copy-to-mate-cmd", "Copy to mate command", OPER, MATE_IDU_BLOCKED_ON_STBY_PARAM | CMD_FLAG_CONFIG_LOG,
     copy_to_mate_cmd, nullptr},
    {"debug-protection-status-cmd", "Show protection status command", INTERNAL, STBY, protection_status_cmd, nullptr},
    {"debug-state-context-cmd", "Show state context command", INTERNAL, STBY, state_context_cmd, nullptr},
    {"debug-master-slave-status-cmd", "Show master & slave statuses", INTERNAL, STBY, master_slave_status_cmd,
     nullptr},
    {"check-hw-sw-mismatches", "check mismatch between hw to sw", INTERNAL, STBY, check_hw_sw_mismatches_cmd, nullptr},
    {"debug-fpga-regs-status-cmd", "Show fpga registers status command", INTERNAL, STBY, fpga_regs_status_cmd,
     nullptr},
    {"debug-get-mate-vrex-crc-cmd", "Get vrex crc from mate command", INTERNAL, STBY, request_mate_vrex_crc, nullptr},
    {"debug-get-mate-param-cmd", "Get param from mate command", INTERNAL, STBY, get_mate_param_cmd, nullptr},
    {"cfg-mismatch-details", "Show configuration mismatch details", OPER, STBY, config_mismatch_details_cmd, nullptr},
    {"debug-get-mate-warning-banner-crc-cmd", "Get user config persist files crc from mate command", INTERNAL, STBY,
     request_mate_warning_banner_crc, nullptr},
    {"debug-get-mate-bridge-config-file-crc-cmd", "Get bridge config file crc from mate command", INTERNAL, STBY,
     request_mate_bridge_config_file_crc, nullptr},
    {"debug-send-hw-reset-request-cmd", "Send hw-reset request command", INTERNAL, STBY, hw_reset_request_cmd,
     nullptr},
    {"debug_sync", "debug switch command", INTERNAL, STBY, debug_sync, debug_sync_complete},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed, and it stays
// valid because the table is static.
std::span<const MK_COMMAND> MATE_IDU_commands() { return commands; }
