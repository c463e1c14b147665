// The bridge's general commands: its status, the FPGA's Ethernet counters, the forwarding
// table, the FPGA state, and the switching daemons' configuration (save in the foreground
// or the background, show) and shell.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Bridge/bridge_tables.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"


#include "Mate_IDU/Mate_IDU.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "smi/smi.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *S81 = "---------------------------------------------------------------------------------\n";
constexpr const char *S38 = "--------------------------------------\n";
// Single-bit flags for the flags column of the command tables below, combined with OR: the "write"
// row's MATE_SYNC | PERMIT_ON_STBY gives 0x12000.
constexpr uint32_t PERMIT_ON_STBY = 0x2000, MATE_SYNC = 0x10000;
// 4091 plays two parts: it is the VLAN that vlan_header titles "untagged", and the top of the
// range that "all VLANs" covers unless the session is a technician's, which goes up to 4094.
constexpr uint32_t UNTAGGED_VLAN = 4091, VLAN_TECH_MAX = 4094;
// The longest "write" waits for the bridge to be ready (engine ms); the board polls for ever.
constexpr uint32_t WRITE_READY_WAIT_MS = 30000;

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0; }

// p lives until the return, so the read is made within its scope. Callers preset *value and must
// test the result before using it.
int read_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    BridgePrivileged p;
    return DM_IntGetByName(id, name, 0, value, DO_DEF);
}

// The daemons' shell with fixed lines; its output to the client, or to reader.
int run_shell(const char *command, int (*reader)(int fd))
{
    // The command must bring its own newline, as the callers' "show vlan brief\n" does. "enable"
    // goes first, and the count of 2 passed below must follow the size of this array.
    const char *const lines[] = {"enable\n", command};
    std::string imish = unit_path(IMISH_FILE);
    return CMD_ExecuteCommands(imish.c_str(), 2, lines, reader == nullptr ? 1 : 0, reader);
}

// ---------------------------------------------------------------------------------------
// "show-bridge-status"

int BRIDGE_show_bridge_status(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t protocol = 0;
    // The protocol is read before anything is printed, so a failed read leaves no half-drawn
    // status; the value then goes to BRIDGE_bridge_status.
    if (read_int(ENTITY_ID(id), "stp-protocol", &protocol) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_id, STP_PROTOCOL)", __LINE__);
    CMD_printf("%s", S81);
    return BRIDGE_bridge_status(ENTITY_ID(id), protocol);
}

// ---------------------------------------------------------------------------------------
// The FPGA's Ethernet counters

const char *const STREAMS[] = {"traffic", "wayside"};
// Each help table runs parallel to its word table, entry for entry. These two texts are also the
// labels print_counter puts in front of a count.
const char *const STREAM_HELP[] = {"Traffic", "Wayside stream"};
// The order matters beyond the display: the index of a direction, 0 to 3, goes into the request
// byte that print_counter builds.
const char *const DIRECTIONS[] = {"switch-ingress", "switch-egress", "radio-ingress", "radio-egress"};
const char *const DIRECTION_HELP[] = {"Switch ingress packet-counter", "Switch egress packet-counter",
                                      "Radio ingress packet-counter", "Radio egress Packet-counter"};
// The index serves as the clear flag, so "no-clear" must stay at 0 and "clear" at 1.
const char *const CLEARING[] = {"no-clear", "clear"};
const char *const CLEARING_HELP[] = {"Read without clearing counter", "Clear counter after reading"};

// Returns the index of an exact match, or -1. The callers use that index directly as a stream,
// direction or clear value, so the order of the word tables carries meaning.
int word_of(const char *word, const char *const *words, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(word, words[i]) == 0)
            return i;
    return -1;
}

// stream must be 0 or 1 and direction 0 to 3, since both index the label tables unchecked. Any
// nonzero clear asks for clearing, so callers reject word_of's -1 beforehand.
int print_counter(int stream, int direction, int clear)
{
    uint32_t count = 0;
    // The request packs the choice into one byte: the stream in bit 0, the direction above it, and
    // 128 to clear after reading. Wayside (1) on radio-ingress (2) is 2 * 2 + 1 = 5, or 133 with
    // clearing.
    if (HW_API_ETHERNET_get_stats(uint8_t(direction * 2 + stream + (clear ? 128 : 0)), &count) != OK)
        return bridge_unexpected("HW_API_ETHERNET_get_stats(request, &count)", __LINE__);
    return CMD_printf("%s %s packet-counter: %d packets \n", STREAM_HELP[stream], DIRECTIONS[direction], int(count));
}

// Takes three words in fixed order and turns each into an index through pos. "wayside radio-egress
// clear" gives chosen = {1, 3, 1}, which print_counter sends as request 135.
int BRIDGE_show_eth_statistics(uint32_t, int argc, char **argv)
{
    // Row k - 1 describes argv[k]; argv[0] is no option. The counts are written by hand and must
    // match the arrays they stand beside.
    struct { const char *const *words, *const *help; int count; } pos[] = {
        {STREAMS, STREAM_HELP, 2}, {DIRECTIONS, DIRECTION_HELP, 4}, {CLEARING, CLEARING_HELP, 2}};
    int chosen[3] = {-1, -1, -1};
    for (int k = 1; k <= 3; ++k) {
        // Help is tested before the word is matched, so "traffic --help" lists the directions.
        // Words before it must already have been valid, because the loop checks them in turn.
        if (argc > k && is_help(argv[k]))
            return bridge_print_help_table(pos[k - 1].words, pos[k - 1].help, pos[k - 1].count);
        // The argc test comes first so that argv[k] is not read when the word is missing; a
        // missing word and an unknown one then share the same message.
        if (argc <= k || (chosen[k - 1] = word_of(argv[k], pos[k - 1].words, pos[k - 1].count)) < 0) {
            CMD_printf("Unknown or missing option\n");
            return ERROR;
        }
    }
    if (argc > 4 && is_help(argv[4]))
        return CMD_printf("<cr>\n");
    if (chosen[2] == 1)
        CMD_printf("The counter was cleared\n");
    return print_counter(chosen[0], chosen[1], chosen[2]);
}

// position runs one ahead of the argv index: position 2 completes argv[1], the stream. Past the
// last word there is nothing to offer, hence ERROR.
int BRIDGE_show_eth_statistics_complete(uint32_t, int position, char **, int *state, char *option)
{
    switch (position) {
    case 2: return CMD_CompleteFromList(state, option, STREAMS, 2);
    case 3: return CMD_CompleteFromList(state, option, DIRECTIONS, 4);
    case 4: return CMD_CompleteFromList(state, option, CLEARING, 2);
    default: return ERROR;
    }
}

int BRIDGE_show_all_traffic_statistics(uint32_t, int argc, char **argv)
{
    if (argc > 1 && is_help(argv[1]))
        return bridge_print_help_table(CLEARING, CLEARING_HELP, 2);
    // A missing word is turned into the same -1 that word_of returns for an unknown one, so a
    // single test below handles both.
    int clear = argc > 1 ? word_of(argv[1], CLEARING, 2) : -1;
    if (clear < 0) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    if (argc > 2 && is_help(argv[2]))
        return CMD_printf("<cr>\n");
    // Goes through all four directions of "traffic" before "wayside", so with clearing the
    // requests run 128, 130, 132, 134, then 129, 131, 133, 135. The first failure ends the
    // command, and the closing message is reached after all eight have succeeded.
    for (int stream = 0; stream < 2; ++stream)
        for (int direction = 0; direction < 4; ++direction)
            if (print_counter(stream, direction, clear) != OK)
                return ERROR;
    if (clear == 1)
        CMD_printf("The counters were cleared\n");
    return OK;
}

int BRIDGE_show_all_traffic_statistics_complete(uint32_t, int position, char **, int *state, char *option)
{
    return position == 2 ? CMD_CompleteFromList(state, option, CLEARING, 2) : ERROR;
}

// ---------------------------------------------------------------------------------------
// Saving the daemons' configuration

// 0 while the unit runs as an out-of-band station (nothing may be saved then), else 1; a
// unit without the setting is none.
int oob_station_active()
{
    // Checked first so that a unit without the setting gives a plain 0, with no read attempted and
    // no error reported.
    if (!MK_UnitHas("bridge", "oob-station"))
        return 0;
    uint32_t oob = 0;
    // A failed read is reported but counts as 0, so it does not by itself stop BRIDGE_write from
    // saving.
    if (read_int(BRIDGE_get_id(), "oob-station", &oob) != OK) {
        bridge_unexpected("DM_IntGetByName(bridge_id, OOB_STATION)", __LINE__);
        return 0;
    }
    // A nonzero setting gives 1, on which BRIDGE_write refuses to save.
    return oob != 0 ? 1 : 0;
}

// Saves in the foreground: it holds the caller until the bridge is ready and the configuration is
// written, so OK here means the write succeeded. BRIDGE_write_to_ipi_in_bg defers in the cases
// where this one waits or refuses.
int BRIDGE_write(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The copy to the mate unit writes the daemons' configuration itself.
    if (MATE_IDU_is_copy_to_mate_in_progress() != 0 || oob_station_active())
        return ERROR;
    CMD_printf("Please wait...\n");
    CMD_ClosePager();
    // Polls about every 100 ms. The register is read before the elapsed time is checked, so it is
    // read at least once and a bridge that turns ready on the last poll is still accepted. A
    // failed register read ends the command at once instead of being retried.
    for (uint32_t start = uint32_t(DM_GetTimeMs());;) {
        uint8_t ready = 0;
        if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
            return bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
        if (ready != 0)
            break;
        if (DM_ElapsedMs(start) >= WRITE_READY_WAIT_MS) {
            log_err("BRIDGE_write: the bridge is not ready, configuration not written\n");
            return ERROR;
        }
        DM_Delay(100);
    }
    if (BRIDGE_write_to_disk() != OK)
        return bridge_unexpected("BRIDGE_write_to_disk()", __LINE__);
    log_notice("Bridge configuration was written to disk (CLI)\n");
    return OK;
}

// Never waits: it either queues the job or sets write_pending, and returns OK in both cases. OK
// therefore means that the request was taken, not that anything has reached the disk yet.
int BRIDGE_write_to_ipi_in_bg(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    // A copy to the mate writes the daemons' configuration itself; the compute saves after it.
    if (MATE_IDU_is_copy_to_mate_in_progress() != 0) {
        data->write_pending = 1;
        return OK;
    }
    uint8_t ready = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK) {
        bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
        // An unreadable register is treated as "not ready", so the request is kept as pending and
        // not lost. BRIDGE_write, by contrast, gives up with an error here.
        ready = 0;
    }
    // While one write is running, a further request is just noted in write_pending, which keeps a
    // second job from being queued beside the first. Several such requests merge into one flag.
    if (ready == 0 || data->write_in_progress) {
        data->write_pending = 1;
        return OK;
    }
    // Both flags are set before the job is queued, so they already describe a running write should
    // the job start immediately.
    data->write_pending = 0;
    data->write_in_progress = 1;
    if (DM_AddJob(BRIDGE_write_to_disk_in_bg, nullptr) != OK) {
        // Undoes the two flags. If write_in_progress stayed set with no job behind it, each later
        // request would stop at the test above and no job would be queued from here again;
        // write_pending keeps the request alive.
        data->write_in_progress = 0;
        data->write_pending = 1;
        return bridge_unexpected("DM_AddJob(BRIDGE_write_to_disk_in_bg)", __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The daemons' configuration and shell

bool secret_word(const std::string &w) { return w == "password" || w == "secret" || w == "key"; }

// A configuration line with the value after each password, secret or key word masked.
std::string masked_line(const std::string &line)
{
    std::string out;
    bool mask_next = false;
    // Splits at single spaces and copies them through, so indentation survives. Runs of spaces
    // yield empty words, which leave mask_next untouched: in "key  abc" the value is still masked
    // despite the two spaces.
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        std::string word = line.substr(at, end - at);
        if (!word.empty()) {
            out += mask_next ? "*****" : word;
            // Decided from the original word even when that word was itself masked, so "password
            // secret x" comes out as "password ***** *****". The mask has a fixed length and does
            // not show how long the value was.
            mask_next = secret_word(word);
        }
        // A space is added just where one was found, so the last word gains none; at then passes
        // the end of the line and the loop stops.
        if (end < line.size())
            out += ' ';
        at = end + 1;
    }
    return out;
}

// The reader that run_shell is given for the running configuration. It collects the whole output
// before splitting it, so a line arriving in several pieces is still masked as one line.
int print_masked(int fd)
{
    std::string text = bridge_read_all(fd);
    // nl is set in the body before the loop step uses it. A last line without a newline ends at
    // text.size(): "a\nb" prints "a" and "b", each with a newline, and empty output prints
    // nothing.
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        CMD_printf("%s\n", masked_line(text.substr(at, nl - at)).c_str());
    }
    return OK;
}

int BRIDGE_show_running_config(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Passing print_masked keeps the raw text from going straight to the client, as it does for
    // "show vlan brief", where the reader is null.
    if (run_shell("show running-config\n", print_masked) != OK)
        return bridge_unexpected("CMD_ExecuteCommands(IMISH, 2, show running-config)", __LINE__);
    return OK;
}

int BRIDGE_show_vlan_brief(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (run_shell("show vlan brief\n", nullptr) != OK)
        return bridge_unexpected("CMD_ExecuteCommands(IMISH, 2, show vlan brief)", __LINE__);
    return OK;
}

int BRIDGE_flush_dynamic_entries(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The null test has to come first, as the request needs the shared handle. A missing handle
    // and a nonzero result from the request are reported alike.
    if (azg == nullptr || smi_bridge_flush_dynamic_entries(azg, IPI_BRIDGE_NAME) != 0)
        return bridge_unexpected("smi_bridge_flush_dynamic_entries(azg, IPI_BRIDGE_NAME)", __LINE__);
    return OK;
}

int BRIDGE_l2_shell(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The same program that run_shell drives, but started without prepared lines. The string stays
    // in a local so that the path remains valid during the call.
    std::string imish = unit_path(IMISH_FILE);
    CMD_CliExec(imish.c_str());
    return OK;
}

// ---------------------------------------------------------------------------------------
// The forwarding table

void vlan_header(uint32_t vlan)
{
    if (vlan == UNTAGGED_VLAN)
        CMD_printf(" Forwarding table for untagged:\n");
    else
        CMD_printf(" Forwarding table for VLAN %d:\n", int(vlan));
    CMD_printf("%s", S38);
}

// The bitmap starts empty and a failed database read gives 0, so callers treat an unreadable
// database like a VLAN that does not exist.
int vlan_exists(ENTITY_ID id, uint32_t vlan)
{
    VlanBitmap db{};
    return bridge_read_vlan_db(id, db) == OK && smi_bmp_is_member(db.data(), vlan) ? 1 : 0;
}

// Prepares the list without printing it; show-forwarding-table prepares its own range and then
// prints the rows. Here the VLAN argument is required, with 0 meaning 1 to 4091.
int BRIDGE_update_forwarding_table_list(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && is_help(argv[1]))
        return CMD_printf("VLAN ID [%d-%d, 0 for all]\n", 1, int(UNTAGGED_VLAN));
    if (argc < 2) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    long vlan = 0;
    if (!bridge_whole_number(argv[1], 0, UNTAGGED_VLAN, &vlan)) {
        CMD_printf("Wrong VLAN ID [%d-%d, 0 for all]\n", 1, int(UNTAGGED_VLAN));
        return ERROR;
    }
    uint32_t first = 1, last = UNTAGGED_VLAN;
    // A single VLAN must exist and narrows the range to itself, so 5 gives 5 to 5. For 0 the range
    // is left whole and no existence check is made.
    if (vlan != 0) {
        if (!vlan_exists(ENTITY_ID(id), uint32_t(vlan))) {
            DM_ErrnoSet(2001);
            return ERROR;
        }
        first = last = uint32_t(vlan);
    }
    if (BRIDGE_prepare_forwarding_table_handler(id, first, last) != OK)
        return bridge_unexpected("BRIDGE_prepare_forwarding_table_handler(bridge_id, first, last)", __LINE__);
    return OK;
}

// The rows of "forwarding-table-list", a header before each VLAN's; their count in *rows.
int print_forwarding_rows(ENTITY_ID id, int *rows)
{
    BridgePrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[ATU_ROW_SIZE];
    int number = 0;
    uint32_t last_vlan = 0;
    *rows = 0;
    // The list calls return 1 while they deliver a row and 0 at the end; any other value leaves
    // the loop too and is reported as a failure after it.
    int rc = DM_ListFirstByName(id, "forwarding-table-list", rec, &cursor);
    for (; rc == 1; rc = DM_ListNext(cursor, rec)) {
        atu_row r = atu_row_decode(rec);
        // The test on *rows forces a header before the first row even if its VLAN equals the
        // initial last_vlan of 0. Numbering restarts with each header while *rows runs on: rows in
        // VLANs 5, 5, 7 are numbered 1, 2, 1 and counted as 3. Rows of one VLAN need to be
        // adjacent, or its header is repeated.
        if (*rows == 0 || r.vlan != last_vlan) {
            CMD_printf("%s", S81);
            vlan_header(r.vlan);
            number = 0;
            last_vlan = r.vlan;
        }
        ++*rows;
        CMD_printf("%-4d: MAC: %-17s, Type: %-7s, Ports: %s\n", ++number, r.mac, r.is_static ? "Static" : "Dynamic",
                   r.ports);
    }
    return rc == 0 ? OK : bridge_unexpected("DM_ListFirstByName(bridge_id, FORWARDING_TABLE_LIST)", __LINE__);
}

int BRIDGE_show_forwarding_table(uint32_t bridge_id, int argc, char **argv)
{
    const ENTITY_ID id = ENTITY_ID(bridge_id);
    DM_RestorePrivilege();
    // The session's level is taken after DM_RestorePrivilege and before p is created; p then
    // covers the rest of the command. Keep this order, since the level decides which VLANs may be
    // asked for.
    const bool technician = DM_GetSessionPrivilege() == TECH_LVL;
    BridgePrivileged p;
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (bridge_actual_application(&application) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_id, ACTUAL_ETHERNET_APPLICATION)", __LINE__);
    const bool single_pipe = application == APPLICATION_SINGLE_PIPE;
    const uint32_t highest = technician ? VLAN_TECH_MAX : EVC_VLAN_MAX;
    if (argc > 1 && is_help(argv[1])) {
        CMD_printf("VLAN ID [%d-%d, 0 for all]\n", 1, int(highest));
        // "<cr>" is offered for a single pipe alone, because there the VLAN may be left out; other
        // applications demand it below.
        return single_pipe ? CMD_printf("<cr>\n") : OK;
    }
    if (argc > 2 && is_help(argv[2]))
        return CMD_printf("<cr>\n");
    // The range used when no VLAN is given, which only a single pipe permits: just 4091, shown as
    // untagged. vlan starts at -1 and is set by the parse.
    uint32_t first = UNTAGGED_VLAN, last = UNTAGGED_VLAN;
    long vlan = -1;
    if (argc < 2) {
        if (!single_pipe) {
            CMD_printf("Unknown or missing option\n");
            return ERROR;
        }
    } else if (!bridge_whole_number(argv[1], 0, long(highest), &vlan)) {
        CMD_printf("Wrong VLAN ID [%d-%d, 0 for all]\n", 1, int(highest));
        return ERROR;
    } else if (vlan != 0) {
        if (!vlan_exists(id, uint32_t(vlan))) {
            DM_ErrnoSet(2001);
            log_err("BRIDGE_show_forwarding_table: VLAN %ld does not exist\n", vlan);
            return ERROR;
        }
        first = last = uint32_t(vlan);
    } else {
        // For 0 the range depends on the session: 1 to 4094 for a technician, 1 to 4091 for
        // others. The second limit is not taken from highest, which bounds the number that may be
        // typed.
        first = 1;
        last = technician ? VLAN_TECH_MAX : UNTAGGED_VLAN;
    }
    // Must come before print_forwarding_rows, which reads the prepared list and does no VLAN
    // filtering of its own.
    if (BRIDGE_prepare_forwarding_table_handler(bridge_id, first, last) != OK)
        return bridge_unexpected("BRIDGE_prepare_forwarding_table_handler(bridge_id, first, last)", __LINE__);
    int rows = 0;
    if (print_forwarding_rows(id, &rows) != OK)
        return ERROR;
    if (rows > 0) {
        CMD_printf("%s", S81);
        return CMD_printf("Total: %d entries\n", rows);
    }
    CMD_printf("%s", S81);
    // print_forwarding_rows prints a header only along with a row, so an empty VLAN still needs
    // its title here. An empty range has no single VLAN to name and goes without.
    if (first == last)
        vlan_header(first);
    CMD_printf("---No entries\n");
    return CMD_printf("%s", S81);
}

// ---------------------------------------------------------------------------------------
// "bridge-fpga-state"

int BRIDGE_bridge_fpga_state(uint32_t, int argc, char **argv)
{
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The zeros are what gets shown if a register read fails: the failure is reported and the
    // display goes on, so one bad register does not hide the rest.
    uint8_t ready = 0, write = 0, lcl2rmt = 0, rmt = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK)
        bridge_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
    CMD_printf("Bridge FPGA ready state - %s\n", ready ? "Ready" : "Init");
    if (HW_API_COMMON_get_bridge_write_reg(&write) != OK)
        bridge_unexpected("HW_API_COMMON_get_bridge_write_reg(&write)", __LINE__);
    CMD_printf("Bridge FPGA write state - Write %s\n", write ? "Needed" : "Done");
    // A legend for the port states printed below. Apart from None the values are single bits, so a
    // state of 0x21 reads as Consecutive plus Bi-Directional.
    CMD_printf("\nOverride states:\n\tNone(0x%x)\n\tConsecutive(0x%x)\n\tProtection(0x%x)\n\tShutdown(0x%x)\n"
               "\tMute Only(0x%x)\n\tBi-Directional(0x%x)\n\tMulti Unit LAG(0x%x)\n",
               0u, 1u, 2u, 4u, 0x10u, 0x20u, 0x40u);
    // Ports count from 1 and the arrays from 0, hence port - 1, while BRIDGE_get_dual_phy_loc
    // takes the port number itself. Connector value 2 is shown as optical and anything else as
    // RJ-45.
    uint32_t phy[2] = {}, connector[2] = {};
    BRIDGE_get_overrides(phy, connector);
    for (int port = 1; port <= 2; ++port)
        CMD_printf("Port %d state - 0x%x, connector - %s, LOC indication - %s\n", port, unsigned(phy[port - 1]),
                   connector[port - 1] == 2 ? "Optical SFP" : "RJ-45", BRIDGE_get_dual_phy_loc(port) ? "On" : "Off");
    // Shared by the local and the remote section, so both calls must pass seven values in this
    // order. The values are single bits: a cause of 0x18 is Signal Degrade (8) plus Ex. BER
    // (0x10).
    static const char *const CAUSES = "\tPort LOC(0x%x)\n\tLink ID Mismatch(0x%x)\n\tACM Threshold(0x%x)\n"
                                      "\tSignal Degrade(0x%x)\n\tEx. BER(0x%x)\n\tRadio LOF(0x%x)\n\tMulti Radio(0x%x)\n";
    CMD_printf("\nLocal to Remote Cause states:\n");
    CMD_printf(CAUSES, 1u, 2u, 4u, 8u, 0x10u, 0x20u, 0x40u);
    if (HW_API_COMMON_get_lcl_2_rmt_cause(&lcl2rmt) != OK)
        bridge_unexpected("HW_API_COMMON_get_lcl_2_rmt_cause(&cause)", __LINE__);
    // Puts the cause read from the hardware next to the status byte the bridge software holds for
    // the local unit, so the two can be compared; the remote section does the same.
    CMD_printf("Local 2 Remote (E) 0x%x, Local 0x%x\n", unsigned(lcl2rmt),
               unsigned(BRIDGE_get_status_byte(LOCAL_IDU)));
    CMD_printf("\nRemote Cause states:\n");
    CMD_printf(CAUSES, 1u, 2u, 4u, 8u, 0x10u, 0x20u, 0x40u);
    if (HW_API_COMMON_get_rmt_cause(&rmt) != OK)
        bridge_unexpected("HW_API_COMMON_get_rmt_cause(&cause)", __LINE__);
    CMD_printf("Remote (D) 0x%x, Remote 0x%x\n", unsigned(rmt), unsigned(BRIDGE_get_status_byte(REMOTE_IDU)));
    return OK;
}

// Each row gives the name, help text, access level, flags, handler and word completion, with
// nullptr where there are no words to complete. Handlers that need the bridge take its id as their
// first argument.
const MK_COMMAND GENERAL_COMMANDS[] = {
    {"show-bridge-status", "Show the bridge status", ALL_RW_LVL, PERMIT_ON_STBY, BRIDGE_show_bridge_status, nullptr},
    {"show-ports-status", "Show status of all ports", ALL_RW_LVL, PERMIT_ON_STBY, BRIDGE_ports_status, nullptr},
    {"show-running-config", "Show current switch operating configuration", ALL_RW_LVL, PERMIT_ON_STBY,
     BRIDGE_show_running_config, nullptr},
    {"show-vlan-brief", "Show VLAN information", INTERNAL_LVL, PERMIT_ON_STBY, BRIDGE_show_vlan_brief, nullptr},
    {"show-eth-statistics", "Show ethernet statistics", ALL_RW_LVL, PERMIT_ON_STBY, BRIDGE_show_eth_statistics,
     BRIDGE_show_eth_statistics_complete},
    {"show-all-traffic-statistics", "Show all ports' ethernet statistics", ALL_RW_LVL, PERMIT_ON_STBY,
     BRIDGE_show_all_traffic_statistics, BRIDGE_show_all_traffic_statistics_complete},
    {"flush-dynamic-entries", "Flush dynamic learning table", INTERNAL_LVL, PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG,
     BRIDGE_flush_dynamic_entries, nullptr},
    {"update-forwarding-table-list", "Prepare the forwarding table list for a specific VLAN", INTERNAL_LVL,
     PERMIT_ON_STBY, BRIDGE_update_forwarding_table_list, nullptr},
    {"show-forwarding-table", "Shows the forwarding table for a specific VLAN", ALL_RW_LVL, PERMIT_ON_STBY,
     BRIDGE_show_forwarding_table, nullptr},
    {"bridge-fpga-state", "Show bridge FPGA state", INTERNAL_LVL, PERMIT_ON_STBY, BRIDGE_bridge_fpga_state, nullptr},
};

// The handlers in this table ignore their first argument; where one needs the bridge, it gets it
// through BRIDGE_get_id or bridge_data.
const MK_COMMAND GLOBAL_COMMANDS[] = {
    {"write", "Write the current switch configuration into configuration file", OPERATOR_LVL,
     MATE_SYNC | PERMIT_ON_STBY, BRIDGE_write, nullptr},
    {"write-in-bg", "Write the current switch configuration into configuration file", INTERNAL_LVL,
     MATE_SYNC | PERMIT_ON_STBY, BRIDGE_write_to_ipi_in_bg, nullptr},
    {".l2-shell", "Enter secondary shell", TECH_LVL, PERMIT_ON_STBY, BRIDGE_l2_shell, nullptr},
};

}  // namespace

// The tables are private to this file but have static storage, so the returned views stay valid
// for the whole run. Their length comes from the array, so a new row needs no count changed.
std::span<const MK_COMMAND> bridge_general_commands() { return GENERAL_COMMANDS; }
std::span<const MK_COMMAND> bridge_global_commands() { return GLOBAL_COMMANDS; }
