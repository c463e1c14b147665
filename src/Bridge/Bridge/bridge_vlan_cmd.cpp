// The bridge's VLAN database as the switch daemon holds it ("vlan-db"), the VLAN table view
// ("vlan-db-list") and the commands that change and show them: "vlan", "vlan-range",
// "show-vlan-info", "update-vlan-list" and the DF dump.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Bridge/bridge_qos.h"
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {


// Lowest VLAN ID the changing commands take; VLAN 1 can be shown but not added, removed or renamed
// here. VLAN_NAME_MAX only fills in the help text: an overlong name is found by smi_vlan_add,
// which answers SMI_ERR_NAME_LENGTH.
constexpr int VLAN_MIN = 2, VLAN_NAME_MAX = 15;

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0; }

// The first argument position (1 the first after the command word) holding "--help"; 0.
int help_position(int argc, char **argv)
{
    // Starting past the command word leaves 0 free to mean that no help was asked for.
    for (int i = 1; i < argc; ++i)
        if (is_help(argv[i]))
            return i;
    return 0;
}


// The in-band management VLAN, which stays in the switch: 1 when vlan is it.
int is_management_vlan(uint32_t vlan)
{
    // Starts as out-of-band with VLAN 0. If either setting can't be read the answer is 0, and the
    // caller goes on as with an ordinary VLAN.
    uint32_t type = MANAGEMENT_OUT_OF_BAND, mgmt = 0;
    if (bridge_management_type(&type) != OK || type != MANAGEMENT_IN_BAND)
        return 0;
    return bridge_management_vlan(&mgmt) == OK && mgmt == vlan ? 1 : 0;
}

// A change of the switch's VLANs: the next listing rebuilds the VLAN table.
void vlans_changed()
{
    // Only the fresh bit is cleared. The rows of "vlan-db-list" stay as they are until
    // BRIDGE_prepare_vlan_info runs again. Without bridge data there is no bit to clear.
    if (bridge_data() != nullptr)
        bridge_data()->fresh_bits &= ~BRIDGE_FRESH_VLAN_LIST;
}

}  // namespace

// Gives code outside this file a way to mark the list stale, since vlans_changed is local to it.
void BRIDGE_vlan_list_stale() { vlans_changed(); }

// ---------------------------------------------------------------------------------------
// "vlan-db" and the VLAN table

int VLAN_DB_get(ENTITY_ID, int, int len, void *dst)
{
    // The daemon fills a local bitmap first, so a failed call leaves dst untouched.
    VlanBitmap db{};
    if (azg == nullptr || smi_get_all_vlan_config(azg, IPI_BRIDGE_NAME, db.data()) != 0)
        return bridge_unexpected("smi_get_all_vlan_config(azg, IPI_BRIDGE_NAME, vlan_db)", __LINE__);
    // Copies the smaller of the caller's len and the bitmap size, so a short buffer gets the
    // lowest part of the map and bytes of a longer one past the map are not written.
    std::memcpy(dst, db.data(), size_t(std::min<int>(len, int(db.size()))));
    return OK;
}

// Lays a row out as a fixed record with big-endian numbers: VLAN at 0, name at 4, state at 24,
// ports at 28, EVC ID at 128, description at 145. vlan_row_decode reads the same offsets and
// vlan_row_compare relies on the VLAN coming first, so the three must change together.
void vlan_row_encode(const vlan_row &r, uint8_t *out)
{
    // Clearing the record first supplies the zero that ends each text: the copies below leave out
    // the last byte of their field.
    std::memset(out, 0, VLAN_ROW_SIZE);
    be_put32(out, r.vlan);
    std::memcpy(out + 4, r.name, sizeof r.name - 1);
    be_put32(out + 24, r.state);
    std::memcpy(out + 28, r.ports, sizeof r.ports - 1);
    std::memcpy(out + 128, r.evc_id, sizeof r.evc_id - 1);
    std::memcpy(out + 145, r.desc, sizeof r.desc - 1);
}

vlan_row vlan_row_decode(const uint8_t *in)
{
    // The zeroed row ends each text even when the record's field is filled to its last copied
    // byte.
    vlan_row r{};
    r.vlan = be_get32(in);
    std::memcpy(r.name, in + 4, sizeof r.name - 1);
    r.state = be_get32(in + 24);
    std::memcpy(r.ports, in + 28, sizeof r.ports - 1);
    std::memcpy(r.evc_id, in + 128, sizeof r.evc_id - 1);
    std::memcpy(r.desc, in + 145, sizeof r.desc - 1);
    return r;
}

// Orders encoded records, not vlan_row structs, by VLAN alone. Comparing instead of subtracting
// avoids wrap-around: 1 - 2 in uint32_t would be a huge positive number.
int vlan_row_compare(const void *a, const void *b)
{
    uint32_t x = be_get32(static_cast<const uint8_t *>(a)), y = be_get32(static_cast<const uint8_t *>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// The member ports text of a VLAN record's switch-port bitmap; -1 past 99 characters.
int member_text(const uint8_t *map, char *out, size_t size)
{
    const bool radio = RADIO_is_enabled() != 0, sub1 = INVENTORY_IsBoardSubType1() != 0;
    // Indexed by Ethernet port number for switch bits 0 to 10 and by the bit itself above that.
    // Collecting first and printing afterwards puts the Ethernet ports in port number order,
    // whatever order their switch bits have.
    bool member[128] = {};
    for (unsigned b = 0; b < 128; ++b) {
        // Bit 10 counts only while the radio is enabled, and bits 8 and 9 are left out on boards
        // of sub-type 1, even if the daemon's map has them set.
        if (!smi_port_map_is_member(map, b) || (b == 10 && !radio) || ((b == 8 || b == 9) && sub1))
            continue;
        if (b < 11) {
            // A switch bit that has no port gives a number of 0 or less and is dropped.
            int port = ETH_PORT_get_port_num_by_sw_bit(int(b));
            if (port > 0)
                member[port] = true;
        } else {
            member[b] = true;
        }
    }
    std::string text;
    for (unsigned b = 1; b < 128; ++b) {
        if (!member[b])
            continue;
        char item[16];
        // Every item ends in a blank, which stays at the end of the text too. Bit 100 is printed
        // as "LAG1 ", since 100 - 99 is 1.
        std::snprintf(item, sizeof item, b < 11 ? "Eth%u " : "LAG%u ", b < 11 ? b : b - 99);
        // Keeps the text within the 100 byte ports field of the record, its ending zero included.
        // Nineteen items of five characters, such as "Eth1 ", make 95; a twentieth would make 100
        // and fails the call instead of cutting the list short.
        if (text.size() + std::strlen(item) > 99)
            return ERROR;
        text += item;
    }
    std::snprintf(out, size, "%s", text.c_str());
    return OK;
}

}  // namespace

// Rebuilds "vlan-db-list" when it is stale: the shadow list is emptied, filled from the daemon and
// the EVC database, then copied over the published list, and last of all the fresh bit is set. An
// early error return therefore leaves the published rows alone and the bit clear, so the next call
// tries again. It is both the handler of "update-vlan-list" and a step of "show-vlan-info".
int BRIDGE_prepare_vlan_info(uint32_t bridge_id, int argc, char **argv)
{
    // BRIDGE_show_vlan_info calls with argc 0 and a null argv, so argv may be looked at only after
    // the count is checked.
    if (argc > 1 && MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    const ENTITY_ID id = ENTITY_ID(bridge_id);
    bridge_user_data *data = bridge_data();
    if (data == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return ERROR;
    }
    // Nothing has marked the list stale since the last full build, so the daemon need not be asked
    // again.
    if ((data->fresh_bits & BRIDGE_FRESH_VLAN_LIST) != 0)
        return OK;
    {
        // The braces end p's life right after the erase, so it is not held during the checks and
        // daemon calls that follow. The same is done around the sync below.
        BridgePrivileged p;
        if (DM_ListEraseByName(id, "vlan-db-list-shadow") != OK)
            return bridge_unexpected("DM_ListEraseByName(bridge_id, VLAN_DB_LIST_SHADOW)", __LINE__);
    }
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (bridge_actual_application(&application) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_id, ACTUAL_ETHERNET_APPLICATION, 0, &application, DO_DEF)",
                                 __LINE__);
    // No VLAN rows are built for the single pipe application. The fresh bit stays clear, so the
    // next call looks at the application again.
    if (application == APPLICATION_SINGLE_PIPE)
        return OK;
    VlanBitmap db{};
    if (bridge_read_vlan_db(id, db) != OK)
        return bridge_unexpected("DM_BufferGetByName(bridge_id, VLAN_DB, 0, sizeof(vlan_db), vlan_db, DO_DEF)",
                                 __LINE__);
    // Walks the bitmap from 1, so VLAN 1 gets a row although the commands that change VLANs start
    // at 2.
    for (uint32_t v = 1; v <= EVC_VLAN_MAX; ++v) {
        if (!smi_bmp_is_member(db.data(), v))
            continue;
        smi_vlan_info info{};
        if (smi_get_vlan_by_id(azg, IPI_BRIDGE_NAME, int(v), &info) != 0)
            return bridge_unexpected("smi_get_vlan_by_id(azg, IPI_BRIDGE_NAME, vlan_id, &vlan_info)", __LINE__);
        // Name, state and ports come from the daemon's record, the EVC texts from the EVC
        // database; the VLAN ID is what joins the two.
        vlan_row row{};
        row.vlan = v;
        smi_vlan_info_name(&info, row.name, sizeof row.name);
        row.state = smi_vlan_info_state(&info);
        if (member_text(smi_vlan_info_ports(&info), row.ports, sizeof row.ports) != OK)
            return ERROR;
        if (BRIDGE_evc_db_get_by_vlan(v, row.evc_id, row.desc) != OK) {
            log_err("BRIDGE_prepare_vlan_info: Failed to prepare EVC info for vlan_id[%d], bridge entity id[%d]",
                    int(v), int(id));
            return ERROR;
        }
        uint8_t rec[VLAN_ROW_SIZE];
        vlan_row_encode(row, rec);
        BridgePrivileged p;
        if (DM_ListAddByName(id, "vlan-db-list-shadow", rec) != OK)
            bridge_unexpected("DM_ListAddByName(bridge_id, VLAN_DB_LIST_SHADOW, &vlan_entry)", __LINE__);
    }
    {
        // Readers of "vlan-db-list" keep seeing the previous rows up to this call, because the
        // loop above touches only the shadow.
        BridgePrivileged p;
        if (DM_ListSyncByName(id, "vlan-db-list-shadow", id, "vlan-db-list") != OK)
            return bridge_unexpected("DM_ListSyncByName(bridge_id, VLAN_DB_LIST_SHADOW, bridge_id, VLAN_DB_LIST)",
                                     __LINE__);
    }
    // Set only after the sync has succeeded; set any earlier, a failed build would pass for a
    // current one.
    data->fresh_bits |= BRIDGE_FRESH_VLAN_LIST;
    return OK;
}

namespace {

// Only the two known states have a word of their own; any other value shows as INVALID.
const char *state_text(uint32_t state)
{
    return state == SMI_VLAN_ACTIVE ? "ACTIVE" : state == SMI_VLAN_DISABLED ? "SUSPEND" : "INVALID";
}

// Column widths in the order of the heading in BRIDGE_show_vlan_info. The underscores of its
// second line are typed out by hand, so a new width must be changed there as well.
const int VLAN_WIDTHS[] = {8, 20, 8, 50, 16, 64};

// The line must hold six fields parted by '|', one for each entry of VLAN_WIDTHS.
int vlan_table_row(const std::string &line) { return CMD_PrintFormatArray(6, line.c_str(), '|', 1, VLAN_WIDTHS); }

int BRIDGE_show_vlan_info(uint32_t id, int argc, char **argv)
{
    if (argc >= 2 && is_help(argv[1]))
        return CMD_printf("VLAN ID[%d-%d]\n%s\n", 1, int(EVC_VLAN_MAX), "<cr>");
    // 0 stands for "show all". It can't clash with a request, since the accepted range starts at
    // 1, and an empty argument counts as none given.
    long vlan = 0;
    if (argc >= 2 && argv[1][0] != '\0' && !bridge_whole_number(argv[1], 1, EVC_VLAN_MAX, &vlan)) {
        CMD_printf("Wrong VLAN ID[%d-%d]\n", 1, int(EVC_VLAN_MAX));
        return ERROR;
    }
    // Refreshes the list if it is stale. The zero argument count keeps this command's own
    // arguments from being taken as a request for help there.
    if (BRIDGE_prepare_vlan_info(id, 0, nullptr) != OK)
        return ERROR;
    if (vlan_table_row("VLAN ID|Name|State|Member ports|EVC ID|EVC Description") != OK ||
        vlan_table_row("________|____________________|________|__________________________________________________|"
                       "________________|________________________________________________________________") != OK)
        return ERROR;
    BridgePrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[VLAN_ROW_SIZE];
    int rc = DM_ListFirstByName(ENTITY_ID(id), "vlan-db-list", rec, &cursor);
    // The walk goes on while rc is 1; 0 is the normal end and any other value is returned as an
    // error below. A VLAN that isn't in the list simply gives a table without rows.
    for (; rc == 1; rc = DM_ListNext(cursor, rec)) {
        vlan_row r = vlan_row_decode(rec);
        if (vlan != 0 && r.vlan != uint32_t(vlan))
            continue;
        if (vlan_table_row(std::to_string(r.vlan) + "|" + r.name + "|" + state_text(r.state) + "|" + r.ports + "|" +
                           r.evc_id + "|" + r.desc) != OK) {
            // Leaving in the middle of the walk, so the cursor has to be closed by hand.
            DM_ListCursorClose(cursor);
            return ERROR;
        }
    }
    return rc == 0 ? OK : ERROR;
}

// ---------------------------------------------------------------------------------------
// "vlan"

enum { OPT_ADD, OPT_REMOVE, OPT_NAME, OPT_ENABLE, OPT_DISABLE, OPT_EVC_ID, OPT_EVC_DESC, OPT_COUNT };
// The order must follow the OPT_ values, because option_of returns the index and that index is
// used as the option: "enable" is found at 3, which is OPT_ENABLE. The help texts below run in the
// same order.
const char *const VLAN_OPTIONS[] = {"add", "remove", "name", "enable", "disable", "evc-id", "evc-description"};
const char *const VLAN_OPTION_HELP[] = {"Add a VLAN",
                                        "Remove a VLAN",
                                        "Ascii name of the VLAN",
                                        "Enable",
                                        "Disable",
                                        "Ascii name of the EVC id",
                                        "Ascii name of the EVC description"};

// Matches whole words only and is case sensitive; an abbreviation gives -1. The index has a
// meaning only together with the array that was passed in.
int option_of(const char *word, const char *const *words, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(word, words[i]) == 0)
            return i;
    return -1;
}

// The line is itself the format and must hold exactly one %d, which max fills. Pass only texts
// written in this file, not user input.
int print_with_cr(const char *line, int max)
{
    CMD_printf(line, max);
    return CMD_printf("%s\n", "<cr>");
}

// 2 when help was printed, 0 when none was asked for, -1 (DM error 2045) on a bad option.
int BRIDGE_set_vlan_help_text_print(int argc, char **argv)
{
    // Checked before the argument count, so that "vlan --help" is answered although it has no
    // option yet.
    if (argc >= 2 && is_help(argv[1])) {
        CMD_printf("VLAN ID [%d-%d]\n", VLAN_MIN, int(EVC_VLAN_MAX));
        return 2;
    }
    if (argc < 3)
        return bridge_refuse(DM_ERR_EVC_OPTION);
    if (is_help(argv[2])) {
        bridge_print_help_table(VLAN_OPTIONS, VLAN_OPTION_HELP, OPT_COUNT);
        return 2;
    }
    const int option = option_of(argv[2], VLAN_OPTIONS, OPT_COUNT);
    if (option < 0) {
        log_err("BRIDGE_set_vlan_help_text_print: Invalid option type[%d], valid range is[%d] to [%d]", option, 0,
                OPT_COUNT - 1);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
    // These two options need a value. BRIDGE_set_vlan_execute_command relies on this when it reads
    // argv[3] for them without a check. A missing "name" value is refused there instead.
    if ((option == OPT_EVC_ID || option == OPT_EVC_DESC) && argc < 4)
        return bridge_refuse(DM_ERR_EVC_OPTION);
    // Help in places 1 and 2 has been answered above, so what is left is 0 for none or a place
    // after the option. For "vlan 5 add --help" it is 3, and the VLAN name is described.
    const int at = help_position(argc, argv);
    if (at < 3)
        return 0;
    const char *vlan_name = "WORD The ascii name of the VLAN (max [%d] characters)\n";
    const char *evc_id = "WORD The ascii name of the EVC ID (max [%d] characters)\n";
    const char *evc_desc = "WORD The ascii name of the EVC description (max [%d] characters)\n";
    switch (option) {
    case OPT_ADD:
        if (at == 3)
            print_with_cr(vlan_name, VLAN_NAME_MAX);
        else if (at == 4)
            print_with_cr(evc_id, EVC_ID_MAX);
        else if (at == 5)
            print_with_cr(evc_desc, EVC_DESC_MAX);
        else
            CMD_printf("<cr>\n");
        break;
    case OPT_NAME:
        if (at == 3)
            CMD_printf(vlan_name, VLAN_NAME_MAX);
        else
            CMD_printf("<cr>\n");
        break;
    case OPT_EVC_ID:
    case OPT_EVC_DESC:
        if (at == 3)
            CMD_printf(option == OPT_EVC_ID ? evc_id : evc_desc, option == OPT_EVC_ID ? EVC_ID_MAX : EVC_DESC_MAX);
        else
            CMD_printf("<cr>\n");
        break;
    // "remove", "enable" and "disable" take no further argument.
    default: CMD_printf("<cr>\n"); break;
    }
    return 2;
}

// Carries out one option for one VLAN. The caller has already checked the ID, the option and
// whether the VLAN exists. The switch daemon is changed first and the EVC database after it, and
// the VLAN list is marked stale as soon as the daemon has accepted a change.
int BRIDGE_set_vlan_execute_command(ENTITY_ID id, int option, const char *name, uint32_t vid, int argc, char **argv)
{
    BridgePrivileged p;
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (bridge_actual_application(&application) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_id, ACTUAL_ETHERNET_APPLICATION, 0, &application, DO_DEF)",
                                 __LINE__);
    // Worked out once from the running application, so that an add and the delete that may undo it
    // use the same VLAN type.
    const int kind = bridge_vlan_type(application);
    switch (option) {
    case OPT_ADD: {
        // Tested before anything is changed, so a refusal here leaves nothing to undo.
        if (BRIDGE_check_oam_resources(OAM_RESOURCE_VLAN, 0) != OK)
            return bridge_refuse(DM_ERR_OAM_RESOURCES);
        // The name is optional for "add", so only one that was given is tested; for "name" below,
        // a missing one is refused.
        if (name != nullptr && GLOBAL_IsPrintableName(name) != 1)
            return bridge_refuse(DM_ERR_NOT_PRINTABLE);
        int rc = smi_vlan_add(azg, IPI_BRIDGE_NAME, name, int(vid), SMI_VLAN_ACTIVE, kind);
        // A name that is too long is the user's mistake and gets its own error; other codes are
        // reported as unexpected.
        if (rc == SMI_ERR_NAME_LENGTH)
            return bridge_refuse(DM_ERR_VLAN_NAME_LONG);
        if (rc != 0)
            return bridge_unexpected("smi_vlan_add(azg, IPI_BRIDGE_NAME, name, vlan_id, SMI_VLAN_ACTIVE, vlan_type)",
                                     __LINE__);
        // Done before the EVC step, so the list is rebuilt even if that step fails and the VLAN is
        // taken out again.
        vlans_changed();
        const char *evc_id = argc > 4 ? argv[4] : nullptr, *evc_desc = argc > 5 ? argv[5] : nullptr;
        if (BRIDGE_evc_db_add_from_vlan_command(id, argc, vid, evc_id, evc_desc, 0) != OK) {
            log_err("BRIDGE_set_vlan_execute_command: Failed to add entry to EVC DB, argc[%d], vlan_id[%d], "
                    "evc_id[%s], evc__desc[%s], bridge entity id[%d]",
                    argc, int(vid), evc_id != nullptr ? evc_id : "(null)", evc_desc != nullptr ? evc_desc : "(null)",
                    int(id));
            // Undoes the daemon's add so that no VLAN is left there without its EVC entry. The
            // command fails in either case; a failing undo is reported as well.
            if (smi_vlan_delete(azg, IPI_BRIDGE_NAME, int(vid), kind) != 0)
                bridge_unexpected("smi_vlan_delete(azg, IPI_BRIDGE_NAME, vlan_id, vlan_type)", __LINE__);
            return ERROR;
        }
        return OK;
    }
    case OPT_REMOVE:
        // In-band management runs over this VLAN, so removing it would cut off access to the unit.
        if (is_management_vlan(vid) == 1)
            return bridge_refuse(DM_ERR_MANAGEMENT_VLAN);
        if (smi_vlan_delete(azg, IPI_BRIDGE_NAME, int(vid), kind) != 0)
            return bridge_unexpected("smi_vlan_delete(azg, IPI_BRIDGE_NAME, vlan_id, vlan_type)", __LINE__);
        vlans_changed();
        // By now the daemon has dropped the VLAN, and a failure here does not bring it back; the
        // command returns an error.
        if (BRIDGE_evc_db_remove(id, vid) != OK) {
            log_err("BRIDGE_set_vlan_execute_command: Failed to remove entry from EVC DB, vlan_id[%d], bridge entity "
                    "id[%d]",
                    int(vid), int(id));
            return ERROR;
        }
        // The maintenance end points of the VLAN go last. A failure is reported but does not fail
        // the command, as the VLAN itself is gone.
        if (SERVICE_OAM_remove_vlan_meps(vid) != OK)
            bridge_unexpected("SERVICE_OAM_remove_vlan_meps(vlan_id)", __LINE__);
        return OK;
    case OPT_NAME: {
        if (name == nullptr)
            return bridge_refuse(DM_ERR_EVC_OPTION);
        if (GLOBAL_IsPrintableName(name) != 1)
            return bridge_refuse(DM_ERR_NOT_PRINTABLE);
        // Renaming uses the add call too, with SMI_VLAN_INVALID in the state's place. Enable and
        // disable do the reverse: they pass a state and no name, so each call carries only the
        // value it changes.
        int rc = smi_vlan_add(azg, IPI_BRIDGE_NAME, name, int(vid), SMI_VLAN_INVALID, kind);
        if (rc == SMI_ERR_NAME_LENGTH)
            return bridge_refuse(DM_ERR_VLAN_NAME_LONG);
        if (rc != 0)
            return bridge_unexpected("smi_vlan_add(azg, IPI_BRIDGE_NAME, name, vlan_id, SMI_VLAN_INVALID, vlan_type)",
                                     __LINE__);
        vlans_changed();
        return OK;
    }
    case OPT_ENABLE:
    case OPT_DISABLE:
        // Only disabling is refused for the management VLAN; enabling it is allowed.
        if (option == OPT_DISABLE && is_management_vlan(vid) == 1)
            return bridge_refuse(DM_ERR_MANAGEMENT_VLAN);
        if (smi_vlan_add(azg, IPI_BRIDGE_NAME, nullptr, int(vid), option == OPT_ENABLE ? SMI_VLAN_ACTIVE
                                                                                        : SMI_VLAN_DISABLED,
                         kind) != 0)
            return bridge_unexpected("smi_vlan_add(azg, IPI_BRIDGE_NAME, NULL, vlan_id, state, vlan_type)", __LINE__);
        vlans_changed();
        return OK;
    case OPT_EVC_ID:
        if (BRIDGE_evc_db_modify_from_vlan_command(id, 0, argc, vid, argv[3], nullptr) != OK) {
            log_err("BRIDGE_set_vlan_execute_command: Failed to modify evc_id in EVC DB, argc[%d], vlan_id[%d], "
                    "evc_id[%s], evc_desc[%s], bridge entity id[%d]",
                    argc, int(vid), argv[3], "(null)", int(id));
            return ERROR;
        }
        vlans_changed();
        return OK;
    case OPT_EVC_DESC:
        // The description goes in the second text's place, behind a filler for the ID, and argc is
        // raised by one to count that filler: "vlan 5 evc-description X" has an argc of 4 and
        // passes 5.
        if (BRIDGE_evc_db_modify_from_vlan_command(id, 1, argc + 1, vid, "evc id dummy", argv[3]) != OK) {
            log_err("BRIDGE_set_vlan_execute_command: Failed to modify evc_description in EVC DB, argc[%d], "
                    "vlan_id[%d], evc_id[%s], evc_desc[%s], bridge entity id[%d]",
                    argc, int(vid), "evc id dummy", argv[3], int(id));
            return ERROR;
        }
        vlans_changed();
        return OK;
    default:
        log_err("BRIDGE_set_vlan_execute_command: Invalid option type[%d], valid range is[%d] to [%d]", option, 0,
                OPT_COUNT - 1);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
}

// Handler of "vlan <id> <option> [values]". The help step runs first and also checks the argument
// count and the option, so the code after it can read argv[1] and argv[2] and use the option as an
// index.
int BRIDGE_set_vlan(uint32_t id, int argc, char **argv)
{
    int help = BRIDGE_set_vlan_help_text_print(argc, argv);
    if (help == 2)
        return OK;
    if (help != 0) {
        log_err("BRIDGE_set_vlan: Failed to print help text for vlan_id[%s], argc[%d]", argc > 1 ? argv[1] : "",
                argc);
        return ERROR;
    }
    long vid = 0;
    if (!bridge_whole_number(argv[1], VLAN_MIN, EVC_VLAN_MAX, &vid)) {
        CMD_printf("Wrong VLAN ID [%d-%d]\n", VLAN_MIN, int(EVC_VLAN_MAX));
        return ERROR;
    }
    const int option = option_of(argv[2], VLAN_OPTIONS, OPT_COUNT);
    // An empty argument counts as no name, which lets "add" take an EVC ID after a name left
    // blank.
    const char *name = argc > 3 && argv[3][0] != '\0' ? argv[3] : nullptr;
    // "add" needs a VLAN that is not there yet; every other option needs one that is.
    const int exists = BRIDGE_is_vlan_in_db(uint32_t(vid));
    if (option == OPT_ADD && exists == 1)
        return bridge_refuse(DM_ERR_VLAN_EXISTS);
    if (option != OPT_ADD && exists != 1)
        return bridge_refuse(DM_ERR_VLAN_MISSING);
    if (BRIDGE_set_vlan_execute_command(ENTITY_ID(id), option, name, uint32_t(vid), argc, argv) != OK) {
        log_err("BRIDGE_set_vlan: Failed to execute command option[%s], vlan_id[%d], name[%s], argc[%d], bridge entity "
                "id[%d]",
                VLAN_OPTIONS[option], int(vid), name != nullptr ? name : "(null)", argc, int(id));
        return ERROR;
    }
    // Reached only after the change was made; help, refusals and failures return earlier.
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

// Offers the option words for the third word of the line, the command word included; other places
// have no completion.
int BRIDGE_set_vlan_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 3)
        return CMD_CompleteFromList(state, option, VLAN_OPTIONS, OPT_COUNT);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// "vlan-range"

const char *const RANGE_OPTIONS[] = {"add", "remove"};
// Same order as RANGE_OPTIONS, where 0 is "add" and 1 is "remove"; the range code tests for these
// numbers directly.
const char *const RANGE_OPTION_HELP[] = {"Add a range of VLANs", "Remove a range of VLANs"};
// Index 0 must stay "disable": BRIDGE_set_vlan_range turns 0 into SMI_VLAN_DISABLED and 1 into
// SMI_VLAN_ACTIVE.
const char *const ADMIN_WORDS[] = {"disable", "enable"};
const char *const ADMIN_HELP[] = {"Disable VLAN", "Enable VLAN"};

// 2 when help was printed, 0 when none was asked for, -1 (DM error 2045) otherwise.
int BRIDGE_set_vlan_range_help_text_print(int argc, char **argv)
{
    // Looked up before the argument count is checked, so help for the first three places works on
    // an unfinished command.
    const int at = help_position(argc, argv);
    if (at == 1 || at == 2) {
        CMD_printf(at == 1 ? "Start VLAN ID [%d-%d]\n" : "End VLAN ID [%d-%d]\n", VLAN_MIN, int(EVC_VLAN_MAX));
        return 2;
    }
    if (at == 3) {
        bridge_print_help_table(RANGE_OPTIONS, RANGE_OPTION_HELP, 2);
        return 2;
    }
    if (argc < 4)
        return bridge_refuse(DM_ERR_EVC_OPTION);
    const int option = option_of(argv[3], RANGE_OPTIONS, 2);
    if (option < 0) {
        log_err("BRIDGE_set_vlan_range_help_text_print: Invalid option type[%d], valid range is[%d] to [%d]", option, 0,
                1);
        return bridge_refuse(DM_ERR_EVC_OPTION);
    }
    if (at == 0)
        return 0;
    // Only "add" has arguments after the option: EVC ID prefix, description prefix and admin state
    // in places 4 to 6. For "remove" just the end of the line is offered.
    if (option == 0 && at == 4)
        print_with_cr("WORD The ascii prefix of the EVC ID (max [%d] characters)\n", EVC_ID_MAX);
    else if (option == 0 && at == 5)
        print_with_cr("WORD The ascii prefix of the EVC description (max [%d] characters)\n", EVC_DESC_MAX);
    else if (option == 0 && at == 6) {
        bridge_print_help_table(ADMIN_WORDS, ADMIN_HELP, 2);
        CMD_printf("%s\n", "<cr>");
    } else
        CMD_printf("<cr>\n");
    return 2;
}

// Handles a single VLAN of the range, and the caller has already matched the option with the
// bitmap. The steps are those of "vlan add" and "vlan remove", but the VLAN gets no name, takes
// the given admin state, and its EVC texts are prefixes.
int BRIDGE_set_vlan_range_execute_command(ENTITY_ID id, int option, uint32_t vid, int admin, int argc,
                                          const char *evc_prefix, const char *desc_prefix)
{
    uint32_t application = APPLICATION_SINGLE_PIPE;
    if (bridge_actual_application(&application) != OK)
        return bridge_unexpected("DM_IntGetByName(bridge_id, ACTUAL_ETHERNET_APPLICATION, 0, &application, DO_DEF)",
                                 __LINE__);
    const int kind = bridge_vlan_type(application);
    if (option == 0) {
        // Asked anew for each VLAN, so a long range can stop partway when the resources run out.
        if (BRIDGE_check_oam_resources(OAM_RESOURCE_VLAN, 0) != OK)
            return bridge_refuse(DM_ERR_OAM_RESOURCES);
        int rc = smi_vlan_add(azg, IPI_BRIDGE_NAME, nullptr, int(vid), admin, kind);
        if (rc == SMI_ERR_NAME_LENGTH)
            return bridge_refuse(DM_ERR_VLAN_NAME_LONG);
        if (rc != 0)
            return bridge_unexpected("smi_vlan_add(azg, IPI_BRIDGE_NAME, NULL, vlan_id, admin_state, vlan_type)",
                                     __LINE__);
        vlans_changed();
        if (BRIDGE_evc_db_add_from_vlan_command(id, argc, vid, evc_prefix, desc_prefix, 1) != OK) {
            log_err("BRIDGE_set_vlan_range_execute_command: Failed to add entry to EVC DB, argc[%d], vlan_id[%d], "
                    "evc_id[%s], evc_desc[%s], bridge entity id[%d]",
                    argc, int(vid), evc_prefix != nullptr ? evc_prefix : "(null)",
                    desc_prefix != nullptr ? desc_prefix : "(null)", int(id));
            // Takes back only this VLAN; those added earlier in the range stay.
            if (smi_vlan_delete(azg, IPI_BRIDGE_NAME, int(vid), kind) != 0)
                bridge_unexpected("smi_vlan_delete(azg, IPI_BRIDGE_NAME, vlan_id, vlan_type)", __LINE__);
            return ERROR;
        }
        return OK;
    }
    // Skipped with success instead of refused, so that a range around the management VLAN still
    // removes the others.
    if (is_management_vlan(vid) == 1)
        return OK;
    if (smi_vlan_delete(azg, IPI_BRIDGE_NAME, int(vid), kind) != 0)
        return bridge_unexpected("smi_vlan_delete(azg, IPI_BRIDGE_NAME, vlan_id, vlan_type)", __LINE__);
    vlans_changed();
    // Unlike in "vlan remove", a failure here is only logged, and the range goes on with the next
    // VLAN.
    if (BRIDGE_evc_db_remove(id, vid) != OK)
        log_err("BRIDGE_set_vlan_range_execute_command: Failed to remove entry from EVC DB, vlan_id[%d], bridge entity "
                "id[%d]",
                int(vid), int(id));
    if (SERVICE_OAM_remove_vlan_meps(vid) != OK)
        bridge_unexpected("SERVICE_OAM_remove_vlan_meps(vlan_id)", __LINE__);
    return OK;
}

int BRIDGE_set_vlan_range(uint32_t bridge_id, int argc, char **argv)
{
    const ENTITY_ID id = ENTITY_ID(bridge_id);
    int help = BRIDGE_set_vlan_range_help_text_print(argc, argv);
    if (help == 2)
        return OK;
    if (help != 0) {
        log_err("BRIDGE_set_vlan_range: Failed to print help text for start_vlan_id[%s], end_vlan_id[%s], argc[%d]",
                argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "", argc);
        return ERROR;
    }
    long start = 0, end = 0;
    if (!bridge_whole_number(argv[1], VLAN_MIN, EVC_VLAN_MAX, &start)) {
        CMD_printf("Wrong [%s] VLAN ID [%d-%d]\n", "start", VLAN_MIN, int(EVC_VLAN_MAX));
        return ERROR;
    }
    // The end must lie above the start, so a range holds at least two VLANs: with a start of 10
    // the lowest end is 11. A start of EVC_VLAN_MAX leaves no valid end.
    if (!bridge_whole_number(argv[2], start + 1, EVC_VLAN_MAX, &end)) {
        CMD_printf("Wrong [%s] VLAN ID [%d-%d]\n", "end", int(start + 1), int(EVC_VLAN_MAX));
        return ERROR;
    }
    const int option = option_of(argv[3], RANGE_OPTIONS, 2);
    int admin = SMI_VLAN_ACTIVE;
    // The admin state is optional and new VLANs are active without it. A wrong word is refused
    // before any VLAN is touched.
    if (argc > 6 && argv[6][0] != '\0') {
        int word = option_of(argv[6], ADMIN_WORDS, 2);
        if (word < 0) {
            CMD_printf("Unknown or missing option\n");
            return ERROR;
        }
        admin = word == 0 ? SMI_VLAN_DISABLED : SMI_VLAN_ACTIVE;
    }
    // An empty argument stands for a prefix left out, so an admin state can be given without EVC
    // texts: vlan-range 10 20 add "" "" disable.
    const char *evc_prefix = argc > 4 && argv[4][0] != '\0' ? argv[4] : nullptr;
    const char *desc_prefix = argc > 5 && argv[5][0] != '\0' ? argv[5] : nullptr;
    DM_LogMsg(id, BRIDGE_DEBUG_EVC,
              "BRIDGE_set_vlan_range: *** DEBUG ***\t[%s] VLAN range, from VLAN[%d] to VLAN[%d], evc_id[%s], "
              "evc_desc[%s], admin state[%s], bridge entity id[%d]\n",
              RANGE_OPTIONS[option], int(start), int(end), evc_prefix != nullptr ? evc_prefix : "(null)",
              desc_prefix != nullptr ? desc_prefix : "(null)", admin == SMI_VLAN_ACTIVE ? "enable" : "disable",
              int(id));
    // One reading of the database serves the whole range. The changes made by the loop don't
    // disturb it, since each VLAN is visited once.
    VlanBitmap db{};
    if (bridge_read_vlan_db(id, db) != OK)
        return bridge_unexpected("DM_BufferGetByName(bridge_id, VLAN_DB, 0, sizeof(vlan_db), vlan_db, DO_DEF)",
                                 __LINE__);
    if (option == 0) {
        // The EVC arguments are checked once, with the first VLAN of the range, before anything is
        // added.
        if (BRIDGE_evc_db_args_validate(argc, uint32_t(start), evc_prefix, desc_prefix, false, 0) != OK)
            return ERROR;
    }
    for (uint32_t v = uint32_t(start); v <= uint32_t(end); ++v) {
        const bool in_db = smi_bmp_is_member(db.data(), v);
        // A VLAN that is already there is reported and passed over, not treated as a failure:
        // adding 10 to 12 when 11 exists adds 10 and 12 and returns OK. "remove" treats missing
        // VLANs in the same way.
        if (option == 0 && in_db) {
            DM_ErrnoSet(DM_ERR_VLAN_EXISTS);
            CMD_printf("VLAN[%d] is already a member of the VLAN database\n", int(v));
            continue;
        }
        if (option == 1 && !in_db) {
            DM_ErrnoSet(DM_ERR_VLAN_MISSING);
            CMD_printf("VLAN[%d] is not a member of the VLAN database\n", int(v));
            continue;
        }
        // A real failure ends the command at this VLAN. Those handled before it keep their new
        // state.
        if (BRIDGE_set_vlan_range_execute_command(id, option, v, admin, argc, evc_prefix, desc_prefix) != OK) {
            log_err("BRIDGE_set_vlan_range: Failed to execute command option[%s], vlan_id[%d], name[%s], argc[%d], "
                    "bridge entity id[%d]",
                    RANGE_OPTIONS[option], int(v), "(null)", argc, int(id));
            return ERROR;
        }
    }
    BRIDGE_set_bridge_write_needed_reg(1);
    return OK;
}

// Completes the option in place 3 and the admin state in place 6; argc also counts the command
// word, hence 4 and 7. The VLAN IDs and EVC prefixes are free input.
int BRIDGE_set_vlan_range_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == 4)
        return CMD_CompleteFromList(state, option, RANGE_OPTIONS, 2);
    if (argc == 7)
        return CMD_CompleteFromList(state, option, ADMIN_WORDS, 2);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// "show-df-dump"

int BRIDGE_show_df_dump(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The daemon is asked for its dump before the file is opened, so that the file read below is
    // the one just produced.
    if (azg == nullptr || smi_bridge_df_dump(azg, IPI_BRIDGE_NAME) != 0)
        return bridge_unexpected("smi_bridge_df_dump(azg, IPI_BRIDGE_NAME)", __LINE__);
    FILE *f = std::fopen(unit_path("/etc/DF.conf").c_str(), "re");
    if (f == nullptr)
        return bridge_unexpected("fopen(DF_CONF_FILE, \"r\")", __LINE__);
    const char *dashes = "-----------------------------------------------------------------";
    std::vector<unsigned> words;
    // The first pass reads the eight words and prints the forwarding lines. The second reads them
    // again from the start of the file and leaves them in words for the mask table below.
    for (int pass = 0; pass < 2; ++pass) {
        std::rewind(f);
        words.clear();
        for (int i = 0; i < 8; ++i) {
            unsigned w = 0;
            if (std::fscanf(f, "%x", &w) != 1) {
                // Fewer than eight hex words is an error, and the file must be closed on this way
                // out too.
                std::fclose(f);
                return bridge_unexpected("fscanf(fp, \"%x\", &df_entry)", __LINE__);
            }
            words.push_back(w);
        }
        if (pass == 1)
            break;
        CMD_printf("%s\n", dashes);
        for (int i = 0; i < 8; ++i) {
            CMD_printf("%d Forward to:", i);
            // Bit sw of word i stands for switch port sw: 0x5 has bits 0 and 2 set and names the
            // ports on those two. Bits without an Ethernet port are not named, but still show in
            // the hex value at the end of the line.
            for (int sw = 0; sw <= 10; ++sw)
                if ((words[size_t(i)] >> sw) & 1u && ETH_PORT_get_port_num_by_sw_bit(sw) > 0)
                    CMD_printf(" Eth%d", ETH_PORT_get_port_num_by_sw_bit(sw));
            CMD_printf(" (0x%x)\n", words[size_t(i)]);
        }
    }
    std::fclose(f);
    CMD_printf("%s\nSwitch port  ", dashes);
    // This loop and the ones below run from bit 10 down with the same filter, so the nth entry of
    // each row belongs to the same port. Change the order or the filter in all of them together.
    for (int sw = 10; sw >= 0; --sw)
        if (ETH_PORT_get_port_num_by_sw_bit(sw) > 0)
            CMD_printf("%d ", sw);
    CMD_printf("\nNB-40 port    ");
    for (int sw = 10; sw >= 0; --sw)
        if (ETH_PORT_get_port_num_by_sw_bit(sw) > 0)
            CMD_printf("%d ", ETH_PORT_get_port_num_by_sw_bit(sw));
    for (int i = 0; i < 8; ++i) {
        CMD_printf("\nTrunkMask[%d]  ", i);
        for (int sw = 10; sw >= 0; --sw)
            if (ETH_PORT_get_port_num_by_sw_bit(sw) > 0)
                CMD_printf("%s", (words[size_t(i)] >> sw) & 1u ? "1 " : "0 ");
    }
    return CMD_printf("\n%s\n", dashes);
}

// ---------------------------------------------------------------------------------------
// Rows

const DM_LIST_DESC vlan_rows_desc = {vlan_row_compare, LIST_FULL_GROW, 0};
// Sorts the EVC records with their own comparison; the two VLAN lists share the descriptor above
// and so have the same order.
const DM_LIST_DESC evc_desc = {evc_entry_compare, LIST_FULL_GROW, 0};

// The VLAN list and its shadow are rebuilt from other data and are not kept, while the EVC
// database is stored and synchronised with the mate. Both VLAN lists need the same record size
// because one is copied onto the other. The shadow is declared for a single row and relies on
// growing when full.
const MK_PARAM VLAN_PARAMS[] = {
    MK_List("vlan-db-list", "VLAN and EVC database list", VLAN_ROW_SIZE, int(EVC_VLAN_MAX), INTERNAL_LVL,
            PARAM_NON_PERSISTANCE, &vlan_rows_desc),
    MK_List("vlan-db-list-shadow", "VLAN database list shadow", VLAN_ROW_SIZE, 1, INTERNAL_LVL, PARAM_NON_PERSISTANCE,
            &vlan_rows_desc),
    MK_List("evc-db-list", "EVC DB (according to VLAN ID)", EVC_RECORD_SIZE, int(EVC_VLAN_MAX), INTERNAL_LVL,
            PARAM_PERSISTANCE | MATE_SYNC_PARAM, &evc_desc),
};

// Flag bits for the command tables below, combined with the CMD_FLAG_ values.
constexpr uint32_t PERMIT_ON_STBY = 0x2000, MATE_SYNC = 0x10000;

// Only the two commands that change VLANs carry MATE_SYNC; the others read or rebuild this unit's
// own list.
const MK_COMMAND VLAN_COMMANDS[] = {
    {"vlan", "Add, remove or modify values associated with a single VLAN", OPERATOR_LVL,
     MATE_SYNC | PERMIT_ON_STBY | CMD_FLAG_CONFIG_LOG, BRIDGE_set_vlan, BRIDGE_set_vlan_complete},
    {"vlan-range", "Add or remove values associated with a range of VLANs", OPERATOR_LVL, MATE_SYNC | PERMIT_ON_STBY,
     BRIDGE_set_vlan_range, BRIDGE_set_vlan_range_complete},
    {"show-vlan-info", "Show VLAN database information", ALL_RW_LVL, PERMIT_ON_STBY, BRIDGE_show_vlan_info, nullptr},
    {"update-vlan-list", "Prepare VLAN list", INTERNAL_LVL, PERMIT_ON_STBY, BRIDGE_prepare_vlan_info, nullptr},
};
const MK_COMMAND DF_COMMANDS[] = {
    {"show-df-dump", "Show DF dump", INTERNAL_LVL, PERMIT_ON_STBY, BRIDGE_show_df_dump, nullptr},
};

}  // namespace

// Registers the rows of this file together with the QoS and EVC ones under "bridge". Each group
// gives its parameters first and its commands last, with empty braces where it has none. The
// result of MK_CreateRows is handed straight to the caller.
int BRIDGE_create_vlan_rows()
{
    return MK_CreateRows("bridge", {{VLAN_PARAMS, {}, VLAN_COMMANDS}, {BRIDGE_qos_params(), {}, BRIDGE_qos_commands()},
                                    {{}, {}, bridge_evc_commands()},
                                    {{}, {}, DF_COMMANDS}});
}
