// Start-up of the unit around the engine: the restart cause, the tree builder that gives
// the data model its branches and module instances, the soak that holds alarms back while
// the unit comes up, and the maintenance commands that come with the tree.
//
// The builder never stops on a failed step: each failure is logged and the next step runs,
// so a unit with a missing module or a broken description file still comes up with
// everything else. Only the children of an instance that was not made are left out.
#include "start/tamberlin_tree.h"

#include "All_ODU/All_ODU.h"
#include "Auxiliary/Auxiliary.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Ethernet/Ethernet.h"
#include "Bridge/RMON/RMON.h"
#include "Daughter_Board/Daughter_Board.h"
#include "Framer/Framer.h"
#include "Diagnostics/Diagnostics.h"
#include "Enhanced_HC/Enhanced_HC.h"
#include "FIP/FIP.h"
#include "IDC_Board/IDC_Board.h"
#include "Interfaces/Interfaces.h"
#include "Inventory/Inventory.h"
#include "Loopback/Loopback.h"
#include "MNG_Protocols/MNG_Protocols.h"
#include "MNG_Services/MNG_Services.h"
#include "MNG_Software/MNG_Software.h"
#include "Mate_IDU/Mate_IDU.h"
#include "MRMC/MRMC.h"
#include "NTP/NTP.h"
#include "Networking/Networking.h"
#include "Networking/ip_address.h"
#include "MRMC/tdm_radio_pm.h"
#include "Mgmt_Switch/Mgmt_Switch.h"
#include "Modem/Modem.h"
#include "Multi_Radio/Multi_Radio.h"
#include "Platform/Platform.h"
#include "PD/PD.h"
#include "PDH/PDH.h"
#include "SDH/SDH.h"
#include "STM1/STM1.h"
#include "PWC/PWC.h"
#include "PW_TDM/PW_TDM.h"
#include "Trails/Trails.h"
#include "RFIC/RFIC.h"
#include "RFU/RFU.h"
#include "Radius/Radius.h"
#include "Users/Users.h"
#include "Radio/Radio.h"
#include "Radio_Diversity/Radio_Diversity.h"
#include "Remote/Remote.h"
#include "SNMP/snmp.h"
#include "ShelfManager/ShelfManager.h"
#include "Sync/Sync.h"
#include "Time_service/Time_service.h"
#include "XPIC/XPIC.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/i2c.h"
#include "start/global.h"
#include "start/tamberlin_hooks.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"
#include "xml_entity/xml_interface.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both script paths are as they stand on the unit; unit_path turns them into the path that is
// really run, so the bare constant is fit for log text only.
const char *const CFG_SCRIPT = "/etc/qomd/qomd_cfg";
const char *const RUN_SCRIPT = "/etc/qomd/run_dmscr";
// One parameter carries the whole start-up soak: TAMBERLIN_set_global_soak raises it and
// TAMBERLIN_global_soak_expired puts it back to 0.
const char *const GLOBAL_SOAK_PATH = "/management/mng-services/alarm-service/global-soak";
constexpr uint32_t STARTUP_SOAK = 500;
// 90000 ms is 90 s, counted from timer_start and not from the moment the soak is raised. The
// raised soak therefore lasts 90 s plus the time that the initialisations before the timer take.
constexpr uint32_t STARTUP_SOAK_MS = 90000;
// Has static storage because the timer is still running after TAMBERLIN_call_entities_init, which
// starts it, has returned.
DM_Timer global_soak_timer;  // started once per process
// Answer of TAMBERLIN_get_init_complete when the register cannot be read. It must stay different
// from 21 and 22, which stand for a warm start, so that an unread register leads to a cold one.
constexpr int INIT_COMPLETE_UNREAD = 25;

// The radio gate of the instance step, kept for the fixed initialisation: RADIO_is_enabled
// once /radio exists (-1, a state that could not be read, opens the gate as 1 does). It
// stays 0 while the unit has no /radio instance.
int radio_enabled = 0;

// The line number is a parameter because __LINE__ written in here would name this helper and not
// the call that failed.
void log_unexpected(const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d\n", call, "tamberlin_tree", line);
}

// ---------------------------------------------------------------------------------------
// Entity types, in the one order in which they are created.

struct EntityCreator {
    const char *call;  // the check line's condition
    // Only OK counts as success; the loops that run these tables log the text of a row that
    // answers anything else and go on with the next.
    int (*create)();
};

// The remote-vrex row wraps its call in a lambda without captures, since RM_Create takes an
// argument and the column holds a plain function pointer. A type needs its row here, or in the
// initial tree, before an instance row can make an instance of it by name.
const EntityCreator entity_creators[] = {
    {"IDC_BOARD_create_entity() != OK", IDC_BOARD_create_entity},
    {"FPGA_create_entity() != OK", FPGA_create_entity},
    {"REMOTE_create_entity() != OK", REMOTE_create_entity},
    {"MATE_IDU_create_entity() != OK", MATE_IDU_create_entity},
    {"MULTI_RADIO_create_entity() != OK", MULTI_RADIO_create_entity},
    {"RADIO_DIVERSITY_create_entity() != OK", RADIO_DIVERSITY_create_entity},
    {"ALL_ODU_create_entity() != OK", ALL_ODU_create_entity},
    {"TRAFFIC_create_entity() != OK", TRAFFIC_create_entity},
    {"SERVICES_create_entity() != OK", SERVICES_create_entity},
    {"NETWORKING_create_entity() != OK", NETWORKING_create_entity},
    {"IP_ADDRESS_create_entity() != OK", IP_ADDRESS_create_entity},
    {"FLOATING_IP_create_entity() != OK", FLOATING_IP_create_entity},
    {"INTERNAL_FLOATING_IP_create_entity() != OK", INTERNAL_FLOATING_IP_create_entity},
    {"MGMT_SWITCH_create_entity() != OK", MGMT_SWITCH_create_entity},
    {"SHELF_MANAGER_CreateEntity() != OK", SHELF_MANAGER_CreateEntity},
    {"MNG_PROTOCOLS_create_entity() != OK", MNG_PROTOCOLS_create_entity},
    {"SNMP_create_entity() != OK", SNMP_create_entity},
    {"MNG_SOFTWARE_create_entity() != OK", MNG_SOFTWARE_create_entity},
    {"USERS_create_entity() != OK", USERS_create_entity},
    {"RADIUS_create_entity() != OK", RADIUS_create_entity},
    {"RADIO_create_entity() != OK", RADIO_create_entity},
    {"XPIC_create_entity() != OK", XPIC_create_entity},
    {"FRAMER_create_entity() != OK", FRAMER_create_entity},
    {"MRMC_create_entity() != OK", MRMC_create_entity},
    {"MODEM_create_entity() != OK", MODEM_create_entity},
    {"RFU_create_entity() != OK", RFU_create_entity},
    {"PD_CreateEntity() != OK", PD_CreateEntity},
    {"RFU_SW_UPLOAD_create_entity() != OK", RFU_SW_UPLOAD_create_entity},
    {"RFU_FW_UPLOAD_create_entity() != OK", RFU_FW_UPLOAD_create_entity},
    {"RFIC_create_entity() != OK", RFIC_create_entity},
    {"ENHANCED_HC_create_entity() != OK", ENHANCED_HC_create_entity},
    {"INTERFACES_create_entity() != OK", INTERFACES_create_entity},
    {"MUX_create_entity() != OK", MUX_create_entity},
    {"ETHERNET_create_entity() != OK", ETHERNET_create_entity},
    {"BRIDGE_create_entity() != OK", BRIDGE_create_entity},
    {"PDH_create_entity() != OK", PDH_create_entity},
    {"SDH_create_entity() != OK", SDH_create_entity},
    {"STM1_create_entity() != OK", STM1_create_entity},
    {"PW_TDM_create_entity() != OK", PW_TDM_create_entity},
    {"TDM_RADIO_PM_create_entity() != OK", TDM_RADIO_PM_create_entity},
    {"PWC_create_entity() != OK", PWC_create_entity},
    {"PORT_GROUP_create_entity() != OK", PORT_GROUP_create_entity},
    {"AUXILIARY_create_entity() != OK", AUXILIARY_create_entity},
    {"WAYSIDE_create_entity() != OK", WAYSIDE_create_entity},
    {"TRAILS_CreateEntity() != OK", TRAILS_CreateEntity},
    {"RM_Create(\"remote-vrex\") != OK", [] { return RM_Create("remote-vrex"); }},
    {"TPME_CreateEntity() != OK", TPME_CreateEntity},
    {"SYNC_CreateEntity() != OK", SYNC_CreateEntity},
    {"UC_create_entity() != OK", UC_create_entity},
    {"EOW_create_entity() != OK", EOW_create_entity},
    {"DIAGNOSTICS_create_entity() != OK", DIAGNOSTICS_create_entity},
    {"ANALYZER_create_entity() != OK", ANALYZER_create_entity},
    {"RMON_create_entity() != OK", RMON_create_entity},
    {"LOOPBACK_create_entity() != OK", LOOPBACK_create_entity},
    {"BUILT_IN_TEST_create_entity() != OK", BUILT_IN_TEST_create_entity},
    {"SYSTEM_STATUS_create_entity() != OK", SYSTEM_STATUS_create_entity},
    {"XML_INTERFACE_create_entity() != OK", XML_INTERFACE_create_entity},
};

// ---------------------------------------------------------------------------------------
// Instances, parent by parent. A row's parent is the root, an id of the initial tree, or an
// earlier row; a row whose parent was not made is skipped without a log line of its own.

enum ParentKind { AT_ROOT, AT_PLATFORM, AT_MANAGEMENT, AT_MNG_SERVICES, AT_ROW };

// A row is tried when its gate instance exists, its radio condition holds and its option, if it
// has one, does not answer 0. A row that is not tried counts as not made, so its own children drop
// out in the same way.
struct InstanceRow {
    // Answers the new instance's id or ERROR, because the answer is kept as the parent id for
    // later rows. Creators with another signature or answer get a small wrapper below.
    int (*create)(ENTITY_ID parent);
    ParentKind parent;
    // Must be lower than the row's own index: the ids are filled in from front to back, and a
    // later row's id would be read before it is set. The other parent kinds ignore it.
    int parent_row;    // AT_ROW: index of the parent's row in this table
    const char *cond;  // "parent_id == ERROR" for a parent, "err == ERROR" for a leaf; none: not logged
    bool radio;        // only when the radio interface is enabled
    // Asked when the row is reached, and only if the gate and the radio condition have passed; 0
    // skips the row without counting as a failure.
    int (*option)();   // further gate (an assembled option of the board), or none
    // The default is -1 because 0 is a real row, ROW_IDC_BOARD. Rows that leave the field out are
    // gated by their parent.
    int gate_row = -1; // AT_ROW: the row whose instance gates this one, when not the parent's
};

// The board type the instance step read: boards of type 1 have no modem chip and no IF
// transceiver.
uint32_t instance_board_type = 0;
// Has no parameter, to fit the option column, so the board type must be in instance_board_type
// before the table is walked. Type 1 gives 0 and skips the modem and RFIC rows; other types give
// 1.
int board_has_modem() { return instance_board_type != 1 ? 1 : 0; }

// The external alarm inputs and output, where the board has them fitted.
int alarm_external_create(ENTITY_ID) { return SM_AS_AlarmExternalCreate(); }

// The remote units' table under the shelf manager (RM_Init answers 0 or -1, not an id).
int remote_vrex_create(ENTITY_ID parent) { return RM_Init(parent) == OK ? 0 : ERROR; }

// These are the indexes into instance_rows and must keep the same order as that table. A row
// added, moved or removed in just one of the two shifts the parent_row and gate_row references and
// the ROW_RADIO test in TAMBERLIN_create_instances.
enum {
    ROW_IDC_BOARD,
    ROW_FPGA,
    ROW_MATE_IDU,
    ROW_ALL_ODU,
    ROW_MGMT_SWITCH,
    ROW_SHELF_MANAGER,
    ROW_REMOTE_VREX,
    ROW_TRAFFIC,
    ROW_SERVICES,
    ROW_NETWORKING,
    ROW_IP_ADDRESS,
    ROW_FLOATING_IP,
    ROW_INTERNAL_FLOATING_IP,
    ROW_MNG_PROTOCOLS,
    ROW_SNMP,
    ROW_MNG_SOFTWARE,
    ROW_USERS,
    ROW_RADIUS,
    ROW_RADIO,
    ROW_MULTI_RADIO,
    ROW_RADIO_DIVERSITY,
    ROW_REMOTE,
    ROW_XPIC,
    ROW_FRAMER,
    ROW_MRMC,
    ROW_MODEM,
    ROW_RFU,
    ROW_RFU_SW_UPLOAD,
    ROW_RFU_FW_UPLOAD,
    ROW_PD,
    ROW_RFIC,
    ROW_ENHANCED_HC,
    ROW_INTERFACES,
    ROW_ALARM_EXTERNAL,
    ROW_AUXILIARY,
    ROW_USER_CHANNEL,
    ROW_EOW,
    ROW_WAYSIDE,
    ROW_MUX,
    ROW_SYNC,
    ROW_ETHERNET,
    ROW_BRIDGE,
    ROW_PDH,
    ROW_PORT_GROUP,
    ROW_TRAILS,
    ROW_TRAIL_PM,
    ROW_SDH,
    ROW_STM1,
    ROW_PW_TDM,
    ROW_PWC,
    ROW_DIAGNOSTICS,
    ROW_ANALYZER,
    ROW_RMON,
    ROW_LOOPBACK,
    ROW_BUILT_IN_TEST,
    ROW_SYSTEM_STATUS,
};
// ROW_RADIO must stand before the rows whose radio column is true, as radio_enabled is 0 until
// that row is made. This is why multi-radio, radio-diversity and remote follow it although their
// parent is the platform. Example of a failure: without /radio, ROW_RFU is skipped, and so are the
// two upload rows under it, with one log line for the radio itself.
const InstanceRow instance_rows[] = {
    /* ROW_IDC_BOARD */ {IDC_BOARD_create_instance, AT_PLATFORM, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_FPGA */ {FPGA_create_instance, AT_ROW, ROW_IDC_BOARD, "err == ERROR", false, nullptr},
    /* ROW_MATE_IDU */ {MATE_IDU_create_instance, AT_PLATFORM, 0, "err == ERROR", false, nullptr},
    /* ROW_ALL_ODU */ {ALL_ODU_create_instance, AT_PLATFORM, 0, "err == ERROR", false, nullptr},
    /* ROW_MGMT_SWITCH */ {MGMT_SWITCH_create_instance, AT_PLATFORM, 0, "err == ERROR", false, nullptr},
    /* ROW_SHELF_MANAGER */ {SHELF_MANAGER_CreateInstance, AT_PLATFORM, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_REMOTE_VREX */ {remote_vrex_create, AT_ROW, ROW_SHELF_MANAGER, "err == ERROR", false, nullptr},
    /* ROW_TRAFFIC */ {TRAFFIC_create_instance, AT_ROOT, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_SERVICES */ {SERVICES_create_instance, AT_ROW, ROW_TRAFFIC, "err == ERROR", false, nullptr},
    /* ROW_NETWORKING */ {NETWORKING_create_instance, AT_MANAGEMENT, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_IP_ADDRESS */ {IP_ADDRESS_create_instance, AT_ROW, ROW_NETWORKING, "err == ERROR", false, nullptr},
    /* ROW_FLOATING_IP */ {FLOATING_IP_create_instance, AT_ROW, ROW_NETWORKING, "err == ERROR", false, nullptr},
    /* ROW_INTERNAL_FLOATING_IP */ {INTERNAL_FLOATING_IP_create_instance, AT_ROW, ROW_NETWORKING, "err == ERROR",
                                    false, nullptr},
    /* ROW_MNG_PROTOCOLS */ {MNG_PROTOCOLS_create_instance, AT_MANAGEMENT, 0, nullptr, false, nullptr},
    /* ROW_SNMP */ {SNMP_create_instance, AT_ROW, ROW_MNG_PROTOCOLS, "err == ERROR", false, nullptr},
    /* ROW_MNG_SOFTWARE */ {MNG_SOFTWARE_create_instance, AT_MNG_SERVICES, 0, "err == ERROR", false, nullptr},
    /* ROW_USERS */ {USERS_create_instance, AT_MNG_SERVICES, 0, "err == ERROR", false, nullptr},
    /* ROW_RADIUS */ {RADIUS_create_instance, AT_MNG_SERVICES, 0, "err == ERROR", false, nullptr},
    /* ROW_RADIO */ {RADIO_create_instance, AT_ROOT, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_MULTI_RADIO */ {MULTI_RADIO_create_instance, AT_PLATFORM, 0, "err == ERROR", true, nullptr},
    /* ROW_RADIO_DIVERSITY */ {RADIO_DIVERSITY_create_instance, AT_PLATFORM, 0, "err == ERROR", true, nullptr},
    /* ROW_REMOTE */ {REMOTE_create_instance, AT_PLATFORM, 0, "err == ERROR", true, nullptr},
    /* ROW_XPIC */ {XPIC_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true, nullptr},
    /* ROW_FRAMER */ {FRAMER_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true, nullptr},
    /* ROW_MRMC */ {MRMC_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true, nullptr},
    /* ROW_MODEM */ {MODEM_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true, board_has_modem},
    /* ROW_RFU */ {RFU_create_instance, AT_ROW, ROW_RADIO, "parent_id == ERROR", true, nullptr},
    /* ROW_RFU_SW_UPLOAD */ {RFU_SW_UPLOAD_create_instance, AT_ROW, ROW_RFU, "err == ERROR", true, nullptr},
    /* ROW_RFU_FW_UPLOAD */ {RFU_FW_UPLOAD_create_instance, AT_ROW, ROW_RFU, "err == ERROR", true, nullptr},
    /* ROW_PD */ {PD_CreateInstance, AT_ROW, ROW_RADIO, "err == ERROR", true, nullptr},
    /* ROW_RFIC */ {RFIC_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true, board_has_modem},
    /* ROW_ENHANCED_HC */ {ENHANCED_HC_create_instance, AT_ROW, ROW_RADIO, "err == ERROR", true,
                           INVENTORY_IsBoardSubTypeAbove4},
    /* ROW_INTERFACES */ {INTERFACES_create_instance, AT_ROOT, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_ALARM_EXTERNAL */ {alarm_external_create, AT_ROW, ROW_INTERFACES, "err == ERROR", false,
                              INVENTORY_is_external_alarm_assemble},
    /* ROW_AUXILIARY */ {AUXILIARY_create_instance, AT_ROW, ROW_INTERFACES, "parent_id == ERROR", false,
                         INVENTORY_is_aux_assemble},
    /* ROW_USER_CHANNEL */ {UC_create_instance, AT_ROW, ROW_AUXILIARY, "err == ERROR", true, INVENTORY_is_uc_assemble},
    /* ROW_EOW */ {EOW_create_instance, AT_ROW, ROW_AUXILIARY, "err == ERROR", true, INVENTORY_is_eow_assemble},
    /* ROW_WAYSIDE */ {WAYSIDE_create_instance, AT_ROW, ROW_INTERFACES, "err == ERROR", false, nullptr},
    /* ROW_MUX */ {MUX_create_instance, AT_ROW, ROW_INTERFACES, "err == ERROR", false, nullptr},
    /* ROW_SYNC */ {SYNC_CreateInstance, AT_ROW, ROW_INTERFACES, "err == ERROR", false, nullptr},
    /* ROW_ETHERNET */ {ETHERNET_create_instance, AT_ROW, ROW_INTERFACES, "parent_id == ERROR", false, nullptr},
    /* ROW_BRIDGE */ {BRIDGE_create_instance, AT_ROW, ROW_ETHERNET, "parent_id == ERROR", false, nullptr},
    /* ROW_PDH */ {PDH_create_instance, AT_ROW, ROW_INTERFACES, "parent_id == ERROR", false, nullptr},
    /* ROW_PORT_GROUP */ {PORT_GROUP_create_instance, AT_ROW, ROW_PDH, "err == ERROR", false,
                          INVENTORY_is_pdh_assembles},
    /* ROW_TRAILS */ {TRAILS_CreateInstance, AT_ROW, ROW_PDH, "parent_id == ERROR", false, nullptr},
    // The E1/T1 PM goes with the board's PDH ports: it is tried also when the trails failed,
    // and then fails (logged) in turn.
    /* ROW_TRAIL_PM */ {TPME_CreateInstance, AT_ROW, ROW_TRAILS, "err == ERROR", false, nullptr, ROW_PDH},
    /* ROW_SDH */ {SDH_create_instance, AT_ROW, ROW_INTERFACES, "parent_id == ERROR", false, nullptr},
    // Every board has the instance; its Init inhibits it without the STM-1 board.
    /* ROW_STM1 */ {STM1_create_instance, AT_ROW, ROW_SDH, "err == ERROR", false, nullptr},
    /* ROW_PW_TDM */ {PW_TDM_create_instance, AT_ROW, ROW_INTERFACES, "err == ERROR", false, nullptr},
    /* ROW_PWC */ {PWC_create_instance, AT_ROW, ROW_INTERFACES, "err == ERROR", false, nullptr},
    /* ROW_DIAGNOSTICS */ {DIAGNOSTICS_create_instance, AT_ROOT, 0, "parent_id == ERROR", false, nullptr},
    /* ROW_ANALYZER */ {ANALYZER_create_instance, AT_ROW, ROW_DIAGNOSTICS, "err == ERROR", false, nullptr},
    /* ROW_RMON */ {RMON_create_instance, AT_ROW, ROW_DIAGNOSTICS, "err == ERROR", false, nullptr},
    // Its radio loopback child is made only while the radio interface is enabled.
    /* ROW_LOOPBACK */ {LOOPBACK_create_instance, AT_ROW, ROW_DIAGNOSTICS, "err == ERROR", false, nullptr},
    /* ROW_BUILT_IN_TEST */ {BUILT_IN_TEST_create_instance, AT_ROW, ROW_DIAGNOSTICS, "err == ERROR", false, nullptr},
    /* ROW_SYSTEM_STATUS */ {SYSTEM_STATUS_create_instance, AT_ROW, ROW_DIAGNOSTICS, "err == ERROR", false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Fixed initialisation: instances whose Init must run before the engine's general walk,
// in this order. The rest follow in the walk, parents before children.

// The main FPGA comes first, then the board's identity: the other modules' Init use both.
const char *const platform_inits[] = {
    "/platform/idc-board/fpga",
    "/platform/idc-board",
};

// The management addresses before the networking branch itself, then the bridge, the
// management switch and the protection module: all before the radio modules.
const char *const management_inits[] = {
    "/management/networking/ip-address",
    "/management/networking/floating-ip-address",
    "/management/networking/internal-floating-ip-address",
    "/management/mng-protocols/snmp",
    "/management/mng-services/time-service/ntp",
    "/management/networking",
    "/interfaces/ethernet/bridge",
    "platform/mgmt-switch",
    "platform/mate-idu",
};

// The radio modules that others' Init rely on, in this order, when the radio is enabled.
const char *const radio_inits[] = {
    "platform/multi-radio", "platform/radio-diversity", "/radio/modem", "/radio/mrmc", "/radio/rfic",
};

// The TDM interfaces between the external alarms and the outdoor unit.
const char *const tdm_inits[] = {
    "/interfaces/pdh",
    "/interfaces/sdh",
    "/interfaces/sdh/stm1",
};

// The outdoor unit after the external alarms, when the radio is enabled, and predistortion
// last: it listens to all the radio modules before it.
const char *const rfu_inits[] = {
    "/radio/rfu",
    "/radio/rfu/rfu-sw-upload",
    "/radio/rfu/rfu-fw-upload",
    "/radio/pd",
};

// The built-in test last before the start-up soak timer: its LED pattern follows it.
const char *const diagnostics_inits[] = {
    "/diagnostics/built-in-test",
};

// Once the soak timer runs: the trails, the shelf manager, synchronisation and the
// pseudowire card.
const char *const shelf_inits[] = {
    "/interfaces/pdh/trails",
    "platform/shelf-manager",
    "/interfaces/sync",
    "/interfaces/pwc",
};

// Fits the soak's end to the timer's callback signature; neither argument is needed, as the soak
// is a single global parameter.
void soak_timer_fired(DM_Timer *, void *) { TAMBERLIN_global_soak_expired(); }

// The results are dropped on purpose: TAMBERLIN_init_entity has already logged a failure with its
// path, and one entity that fails must not keep the later ones from their Init.
void init_list(const char *const *paths, size_t count)
{
    for (size_t i = 0; i < count; i++)
        TAMBERLIN_init_entity(paths[i]);
}

// ---------------------------------------------------------------------------------------
// Settings that outside daemons' files held before the configuration had versions.

struct ConvertRow {
    // Rows of one file must stand next to each other, because the conversion loop remembers its
    // answer for the last file only.
    const char *file;
    const char *param;
    // Chooses the copy routine: true compares and stores a string, false an integer.
    bool text;
    int index;  // 0: the path as it stands; n: "[n]" added
};

// TRAP_ROWS(2), for example, gives the three rows trap-manager[2], trap-port[2] and
// trap-community[2]. With the two communities that makes 14 rows for snmpd.conf, and 21 in the
// table, from four files.
const ConvertRow convert_rows[] = {
    {"/etc/snmp/snmpd.conf", "/management/mng-protocols/snmp/read-community", true, 0},
    {"/etc/snmp/snmpd.conf", "/management/mng-protocols/snmp/write-community", true, 0},
#define TRAP_ROWS(n)                                                                       \
    {"/etc/snmp/snmpd.conf", "/management/mng-protocols/snmp/trap-manager", false, n},     \
        {"/etc/snmp/snmpd.conf", "/management/mng-protocols/snmp/trap-port", false, n},    \
        {"/etc/snmp/snmpd.conf", "/management/mng-protocols/snmp/trap-community", true, n}
    TRAP_ROWS(1), TRAP_ROWS(2), TRAP_ROWS(3), TRAP_ROWS(4),
#undef TRAP_ROWS
    {"/etc/lighttpd/lighttpd.conf", "/management/mng-protocols/web-protocol", false, 0},
    {"/etc/autoupdate.d/autoupdate.dld", "/management/mng-services/mng-software/server-url", true, 0},
    {"/etc/autoupdate.d/autoupdate.dld", "/management/mng-services/mng-software/server-login", true, 0},
    {"/etc/autoupdate.d/autoupdate.dld", "/management/mng-services/mng-software/server-password", true, 0},
    {"/etc/autoupdate.d/autoupdate.conf", "/management/mng-services/mng-software/proxy-url", true, 0},
    {"/etc/autoupdate.d/autoupdate.conf", "/management/mng-services/mng-software/proxy-user", true, 0},
    {"/etc/autoupdate.d/autoupdate.conf", "/management/mng-services/mng-software/proxy-password", true, 0},
};

// 1 when the file exists and has no configuration-format line (its settings predate it).
int needs_conversion(const char *file)
{
    // Handed to find_line for the matched text, which is not looked at; the return value alone
    // decides.
    char line[50];
    // The string that unit_path returns is a temporary, but it lives until the end of this full
    // expression, so the pointer stays valid during the call.
    return find_line("# Configuration Format Version:", line, unit_path(file).c_str(), sizeof line) == -1 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// "set-to-default"

const char *const set_to_default_words[] = {"keep-ip-config", "<cr>"};
// Runs parallel to set_to_default_words: entry i explains word i, and the empty text belongs to
// "<cr>".
const char *const set_to_default_help[] = {"Keep current IP configuration", ""};
// Length of both arrays above, used for the help, the option lookup and the completion; it must
// change with them. The command also relies on keep-ip-config being word 0.
constexpr int SET_TO_DEFAULT_WORDS = 2;

// Writes the named parameters of one entity again, so that they are back in the store after
// DM_RemoveDB has emptied it. Failures are logged and not returned: by then the configuration is
// gone, and the command has to run to its end.
void reapply(const char *path, const char *const *names, size_t count)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(path, &id) != OK) {
        log_unexpected("DM_EntityFind", __LINE__);
        // Without the entity's id none of the names can be written; in the loop below, a name that
        // fails does not stop the others.
        return;
    }
    for (size_t i = 0; i < count; i++)
        if (DM_SetParamSelf(id, names[i], 0, DO_DEF) != OK)
            log_unexpected("DM_SetParamSelf", __LINE__);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Early start-up

int TAMBERLIN_is_pam_support() { return 1; }

// More than a getter: when the register holds INIT_COMPLETE_OK it also sets the reset counter to
// SW_RESET, so an extra call can repeat that write.
int TAMBERLIN_get_init_complete()
{
    uint8_t code = 0;
    if (HW_API_COMMON_get_sw_init_reg(&code) != OK)
        return INIT_COMPLETE_UNREAD;
    // The order of the two tests matters: the counter is written only after the code has been
    // found to be INIT_COMPLETE_OK. A failed write is logged, and the code is still returned.
    if (code == INIT_COMPLETE_OK && HW_API_COMMON_set_reset_counter(SW_RESET) != OK)
        log_unexpected("HW_API_COMMON_set_reset_counter(SW_RESET)", __LINE__);
    return code;
}

// Counterpart of TAMBERLIN_get_init_complete: the code stored here is what that function reads
// from the register, and what the warm or cold decision of the early start-up rests on.
int TAMBERLIN_set_init_complete(int code)
{
    // INIT_COMPLETE_OK is the lowest code accepted, and INIT_COMPLETE_LAST is an end mark that is
    // itself refused. A refused code leaves the register untouched.
    if (code >= INIT_COMPLETE_LAST || code < INIT_COMPLETE_OK) {
        DM_CHECK_LINE("(init_complete>=INIT_COMPLETE_LAST)||(init_complete<INIT_COMPLETE_OK)");
        return ERROR;
    }
    // The register call takes one byte, so the int is cut to its low 8 bits.
    if (HW_API_COMMON_set_sw_init_reg(uint8_t(code & 0xFF)) != OK) {
        log_unexpected("HW_API_COMMON_set_sw_init_reg( init_complete )", __LINE__);
        return ERROR;
    }
    return OK;
}

// Tries the devices in table order and returns nothing: a device that fails leaves a check line
// and the next one is still set up.
void TAMBERLIN_init_fpga_devices()
{
    // Each device is paired with the text of its own call, because a shared loop would otherwise
    // log the same condition for all of them.
    static const struct {
        FPGA_DEVICE *dev;
        const char *call;  // the check line's condition
    } devices[] = {
        {FPGA_DEV_ID_COMMON, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON) != OK"},
        {FPGA_DEV_ID_AUX, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_AUX) != OK"},
        {FPGA_DEV_ID_WAYSIDE, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_WAYSIDE) != OK"},
        {FPGA_DEV_ID_ETHERNET, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_ETHERNET) != OK"},
        {FPGA_DEV_ID_FRAMER, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_FRAMER) != OK"},
        {FPGA_DEV_ID_PROTECTION, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_PROTECTION) != OK"},
        {FPGA_DEV_ID_LUT, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_LUT) != OK"},
        {FPGA_DEV_ID_E1T1, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_E1T1) != OK"},
        {FPGA_DEV_ID_LIUC, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_LIUC) != OK"},
        {FPGA_DEV_ID_RADIO, "HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_RADIO) != OK"},
    };
    for (const auto &d : devices)
        if (HW_API_COMMON_init_fpga_dev_id(d.dev) != OK)
            DM_CHECK_LINE(d.call);
}

// Must run before TAMBERLIN_build_tree, which branches on warm or cold start. It returns nothing;
// trouble in its steps shows in the log only.
void TAMBERLIN_early_init()
{
    TAMBERLIN_init_fpga_devices();
    int code = TAMBERLIN_get_init_complete();
    // Codes 21 and 22 mean a warm start, and everything else is cold. Code 21 is logged as warm
    // with 0x15; an unread register gives 25, logged as cold with 0x19.
    if (code == 21 || code == 22) {
        DM_SetWarmStart(1);
        log_notice("warm reset event (0x%x)", unsigned(code));
    } else {
        DM_SetWarmStart(0);
        log_notice("cold reset event (0x%x)", unsigned(code));
    }
    // Events come first, then alarms, each time the failed Init before the failed parameter
    // setting. Only path texts are handed over: the idc-board instance they lead to is not made
    // until TAMBERLIN_create_instances.
    DM_SetFailPaths("/platform/idc-board/entity-init-fail-event", "/platform/idc-board/param-set-fail-event",
                    "/platform/idc-board/entity-init-fail-alarm", "/platform/idc-board/param-set-fail-alarm");
    // TAMBERLIN_is_pam_support is the constant 1, so the engine gets 1 here on every start.
    DM_UsersSetDisabled(TAMBERLIN_is_pam_support());
}

// ---------------------------------------------------------------------------------------
// The tree builder

int TAMBERLIN_build_tree()
{
    // ERROR stands for a branch that was not made. The ids are passed on even then, and
    // TAMBERLIN_create_instances uses that value to leave out the rows below the branch.
    ENTITY_ID platform_id = ENTITY_ID(ERROR), management_id = ENTITY_ID(ERROR), mng_services_id = ENTITY_ID(ERROR);
    // Comes first because it makes and initialises the inventory, from which the instance step
    // reads the board type and the fitted options.
    int err = TAMBERLIN_create_initial_tree(&platform_id, &management_id, &mng_services_id);
    if (err != OK)
        DM_CHECK_LINE("err != OK");

    // The types must exist before the instance step, since instances are created by the name of
    // their type, as with "traffic" at the end of the file.
    err = TAMBERLIN_create_entities();
    if (err != OK)
        DM_CHECK_LINE("err != OK");

    // The description files describe every entity type, so they come after the last type
    // and before the first module instance.
    if (DM_LoadParamsXML(unit_path("/usr/local/etc/params.xml").c_str()) != OK)
        DM_CHECK_LINE("err != OK");
    // The result goes to a global and not only to the log, so it can still be asked for after the
    // build; the other description files leave just a check line.
    alarms_xml_load_status = uint32_t(DM_LoadAlarmsXML(unit_path("/usr/local/etc/alarms.xml").c_str()));
    if (alarms_xml_load_status != OK)
        DM_CHECK_LINE("err != OK");
    if (DM_LoadCommandsXML(unit_path("/usr/local/etc/commands.xml").c_str()) != OK)
        DM_CHECK_LINE("err != OK");
    if (DM_LoadConfirmationXML(unit_path("/usr/local/etc/User_Confirmation.xml").c_str()) != OK)
        DM_CHECK_LINE("err != OK");
    if (DM_LoadErrnoXML(unit_path("/usr/local/etc/errno.xml").c_str()) != OK)
        DM_CHECK_LINE("err != OK");

    // Besides the instances this sets radio_enabled, which TAMBERLIN_call_entities_init reads to
    // decide on the radio lists. The two calls must keep this order.
    err = TAMBERLIN_create_instances(platform_id, management_id, mng_services_id);
    if (err != OK)
        DM_CHECK_LINE("err != OK");

    // A cold start converts settings of version 0 and then runs the configuration script. A warm
    // start does neither and only looks for an irreversible alarm.
    if (GLOBAL_IsWarmStart() == 0) {
        TAMBERLIN_convert_conf_files_from_v0();
        // The single quotes keep a unit root that contains spaces together as one word for the
        // shell.
        std::string cmd = "'" + unit_path(CFG_SCRIPT) + "' set_to_def";
        int status = system_unmasked(cmd.c_str());
        if (status != 0)
            log_err("TAMBERLIN_build_tree: %s set_to_def failed (status %d)", CFG_SCRIPT, status);
    } else if (PLATFORM_irreversible_alarm_exists() == 1) {
        // A failure here returns at once, so neither the entities' Init nor the root command below
        // is reached. The other steps log their failure and carry on.
        err = Raise_Reset_alarm(0);
        if (err != OK) {
            DM_CHECK_LINE("err != OK");
            return err;
        }
    }

    TAMBERLIN_call_entities_init();

    if (ROOT_CLI_commands() != OK)
        DM_CHECK_LINE("err != OK");
    // OK says that the builder reached its end, not that each step worked; the failed steps are
    // found in the log.
    return OK;
}

// Makes what the big tables rely on: the management branch with its services, then the platform
// with an initialised inventory. The three out parameters are set on every path, to ERROR where an
// instance was not made. The result is ERROR as soon as one checked step failed, although the
// later steps still run.
int TAMBERLIN_create_initial_tree(ENTITY_ID *platform_id, ENTITY_ID *management_id, ENTITY_ID *mng_services_id)
{
    int result = OK;
    // These types have instances made further down in this function, so they cannot wait for
    // entity_creators, which runs after it.
    const EntityCreator types[] = {
        {"MANAGEMENT_create_entity() != OK", MANAGEMENT_create_entity},
        {"MNG_SERVICES_create_entity() != OK", MNG_SERVICES_create_entity},
        {"TIME_SERVICE_create_entity() != OK", TIME_SERVICE_create_entity},
        {"PLATFORM_create_entity() != OK", PLATFORM_create_entity},
        {"INVENTORY_create_entity() != OK", INVENTORY_create_entity},
        {"DAUGHTER_BOARD_create_entity() != OK", DAUGHTER_BOARD_create_entity},
        {"NTP_create_entity() != OK", NTP_create_entity},
    };
    for (const EntityCreator &t : types)
        if (t.create() != OK) {
            DM_CHECK_LINE(t.call);
            result = ERROR;
        }

    *management_id = ENTITY_ID(MANAGEMENT_create_instance(DM_ROOT_ID));
    *mng_services_id = ENTITY_ID(ERROR);
    if (*management_id == ENTITY_ID(ERROR)) {
        DM_CHECK_LINE("*management_id == ERROR");
        result = ERROR;
    } else {
        *mng_services_id = ENTITY_ID(MNG_SERVICES_create_instance(*management_id));
        if (*mng_services_id == ENTITY_ID(ERROR)) {
            DM_CHECK_LINE("*mng_services_id == ERROR");
            result = ERROR;
        }
    }

    // Everything in this block hangs below the management services, so without that instance the
    // block is left out; the platform part after it still runs.
    if (*mng_services_id != ENTITY_ID(ERROR)) {
        ENTITY_ID s = *mng_services_id;
        // The command is attached to the entity type's name, not to an instance. It brings a
        // completion function because it takes an optional word; clear-entire-pm below takes none
        // and passes nullptr.
        if (CMD_AddEntityCommand("cfg-service", "set-to-default", "Set to default", OPERATOR_LVL, 0x8200,
                                 TAMBERLIN_set_to_default, TAMBERLIN_set_to_default_complete) != OK) {
            DM_CHECK_LINE("err != OK");
            result = ERROR;
        }
        if (DM_PersistInstall(s) != OK) {
            DM_CHECK_LINE("err != OK");
            result = ERROR;
        }
        if (SM_Init(s, 5, 1) != OK) {
            result = ERROR;
        } else {
            // The hooks and the flag below are set only when SM_Init has succeeded. From here on
            // the alarm service reaches the contacts through the two GPIO functions of
            // tamberlin_hooks.
            SM_AS_SetExternalHooks(TAMBERLIN_external_input_get, TAMBERLIN_external_output_set);
            // The present flags are read first and MATE_SYNC_PARAM is added to them with OR;
            // writing the new flag alone would wipe the others.
            uint32_t flags = DM_GetParamFlag("alarm-external", "external-input.severity");
            DM_SetParamFlag("alarm-external", "external-input.severity", flags | MATE_SYNC_PARAM);
        }
        if (DM_LogSrvCreateInstance(s) != OK)
            result = ERROR;
        if (CMD_AddEntityCommand("pm-service", "clear-entire-pm", "Clear entire PM", OPERATOR_LVL, 0x2200,
                                 TAMBERLIN_clear_entire_pm, nullptr) != OK) {
            DM_CHECK_LINE("err != OK");
            result = ERROR;
        }
        if (DM_PM_Install(s) != OK) {
            DM_CHECK_LINE("err != OK");
            result = ERROR;
        }
        DM_UsersEntityInstall(s);
        // Kept as an int so that it can be compared with ERROR before it is turned into an id. NTP
        // is made below this instance and is not tried without it.
        int time_id = TIME_SERVICE_create_instance(s);
        if (time_id == ERROR) {
            DM_CHECK_LINE("time_service_id == ERROR");
            result = ERROR;
        } else if (NTP_create_instance(ENTITY_ID(time_id)) == ERROR) {
            DM_CHECK_LINE("ntp_id == ERROR");
            result = ERROR;
        }
    }

    *platform_id = ENTITY_ID(PLATFORM_create_instance(DM_ROOT_ID));
    // Inventory and daughter board have the platform as their parent, so nothing is left to do
    // without it and the function can return here.
    if (*platform_id == ENTITY_ID(ERROR)) {
        DM_CHECK_LINE("*platform_id == ERROR");
        return ERROR;
    }
    // The instance step reads the board type and the assembled options from an
    // initialised inventory; the daughter board comes up with it.
    int inventory_id = INVENTORY_create_instance(*platform_id);
    if (inventory_id == ERROR) {
        DM_CHECK_LINE("inventory_id == ERROR");
        result = ERROR;
    } else {
        DM_EntityInit(ENTITY_ID(inventory_id));
    }
    int daughter_id = DAUGHTER_BOARD_create_instance(*platform_id);
    if (daughter_id == ERROR) {
        DM_CHECK_LINE("daughter_board_id == ERROR");
        result = ERROR;
    } else {
        DM_EntityInit(ENTITY_ID(daughter_id));
    }
    return result;
}

// Runs the whole table even after a failure and answers ERROR if at least one row failed; the
// check lines tell which.
int TAMBERLIN_create_entities()
{
    int result = OK;
    for (const EntityCreator &c : entity_creators)
        if (c.create() != OK) {
            DM_CHECK_LINE(c.call);
            result = ERROR;
        }
    return result;
}

// Walks instance_rows once from front to back, noting each new id so that later rows can use it as
// parent or gate. ERROR means that at least one row was tried and failed; rows that were skipped
// do not count.
int TAMBERLIN_create_instances(ENTITY_ID platform_id, ENTITY_ID management_id, ENTITY_ID mng_services_id)
{
    uint32_t board_type = 0;
    if (DM_IntGet("platform/inventory/board-type", &board_type, DO_DEF) != OK) {
        log_unexpected("DM_IntGet", __LINE__);
        // The modem and RFIC rows cannot be decided without the board type, so the step ends here
        // before the first row and no instance of the table is made.
        return ERROR;
    }
    instance_board_type = board_type;  // the gate of the modem and RF transceiver rows

    // Indexed by ParentKind, so the order must be that of the enum. AT_ROW has no entry here or in
    // gate_of_kind and must be sorted out before either array is indexed.
    const ENTITY_ID of_kind[] = {DM_ROOT_ID, platform_id, management_id, mng_services_id};
    // The management services' rows follow the management branch: a management services
    // instance that was not made fails them one by one.
    const ENTITY_ID gate_of_kind[] = {DM_ROOT_ID, platform_id, management_id, management_id};
    constexpr size_t ROWS = sizeof instance_rows / sizeof instance_rows[0];
    ENTITY_ID made[ROWS];
    int result = OK;
    for (size_t i = 0; i < ROWS; i++) {
        const InstanceRow &r = instance_rows[i];
        // Set before the row can be skipped, so that its children find ERROR and not an
        // uninitialised id.
        made[i] = ENTITY_ID(ERROR);
        ENTITY_ID parent = r.parent == AT_ROW ? made[r.parent_row] : of_kind[r.parent];
        // The gate decides whether the row is tried, the parent is what the creator receives, and
        // the two can differ. With PDH made and the trails failed, ROW_TRAIL_PM has the PDH id as
        // gate and ERROR as parent, so its creator is called and fails. Likewise ROW_USERS is
        // tried with an ERROR parent when only the management branch exists.
        ENTITY_ID gate = r.parent != AT_ROW ? gate_of_kind[r.parent] : r.gate_row >= 0 ? made[r.gate_row] : parent;
        // The tests run from left to right and stop at the first that applies, so the option
        // function is not called for a row already ruled out.
        if (gate == ENTITY_ID(ERROR) || (r.radio && radio_enabled == 0) || (r.option != nullptr && r.option() == 0))
            continue;
        made[i] = ENTITY_ID(r.create(parent));
        if (made[i] == ENTITY_ID(ERROR)) {
            // ROW_MNG_PROTOCOLS has no condition text: its failure makes the result ERROR but
            // writes no check line here.
            if (r.cond != nullptr)
                DM_CHECK_LINE(r.cond);
            result = ERROR;
        } else if (i == ROW_RADIO) {
            // Done inside the walk because the very next rows depend on it. An answer of -1 is not
            // 0, so a state that cannot be read lets the radio rows through.
            radio_enabled = RADIO_is_enabled();
        }
    }
    return result;
}

// Looks the entity up by its path and runs its Init. Both failures are logged here with the path,
// in different words, so a caller may ignore the result.
int TAMBERLIN_init_entity(const char *path)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(path, &id) != OK) {
        log_err("Fail to find entity %s in init", path);
        return ERROR;
    }
    if (DM_EntityInit(id) != OK) {
        log_err("Fail to init entity %s", path);
        return ERROR;
    }
    return OK;
}

// Runs the fixed lists in an order that their Init functions depend on, with the soak raised
// around them. Failures are logged and the next step follows, and the answer is OK in every case.
int TAMBERLIN_call_entities_init()
{
    // Alarms raised while the unit comes up soak longer, so start-up transients stay quiet.
    if (TAMBERLIN_set_global_soak(STARTUP_SOAK) != OK)
        log_err("Failed to set global soak");
    // Opens the I2C access ahead of the first Init; a failure is logged and the lists run all the
    // same.
    if (i2cAccessInit() != OK)
        log_err("ERROR: TAMBERLIN_call_entities_init - I2C init failed! ");
    init_list(platform_inits, sizeof platform_inits / sizeof platform_inits[0]);
    // Phase 0 turns the radio, IDU and RFU LEDs green and the protection and remote LEDs gray. It
    // follows the platform list because the LEDs sit below /platform/idc-board, which that list
    // has just initialised.
    TAMBERLIN_set_startup_leds(0);
    init_list(management_inits, sizeof management_inits / sizeof management_inits[0]);
    // Uses the value kept from the instance step, which is also 0 when /radio was not made; in
    // that case the paths in these lists have no instance to find.
    if (radio_enabled != 0)
        init_list(radio_inits, sizeof radio_inits / sizeof radio_inits[0]);
    // The same question gates ROW_ALARM_EXTERNAL, so the Init is called only on boards where that
    // row was eligible.
    if (INVENTORY_is_external_alarm_assemble() != 0)
        SM_external_alarm_entity_init();
    init_list(tdm_inits, sizeof tdm_inits / sizeof tdm_inits[0]);
    if (radio_enabled != 0)
        init_list(rfu_inits, sizeof rfu_inits / sizeof rfu_inits[0]);
    init_list(diagnostics_inits, sizeof diagnostics_inits / sizeof diagnostics_inits[0]);
    // Phase 1 changes only the protection LED, to green; the other four keep their phase 0
    // colours.
    TAMBERLIN_set_startup_leds(1);
    // The callback and its argument are in place before the timer is initialised and started, so
    // it cannot expire without them.
    global_soak_timer.callback = soak_timer_fired;
    global_soak_timer.arg = nullptr;
    timer_init(&global_soak_timer);
    timer_start(&global_soak_timer, STARTUP_SOAK_MS);
    // The soak timer is already running, so a slow Init in this list does not put off the end of
    // the soak.
    init_list(shelf_inits, sizeof shelf_inits / sizeof shelf_inits[0]);
    return OK;
}

// Carries settings over from the daemons' own files into the configuration, for units whose stored
// entity version is 0. A file that already has a format line is left out with all its rows.
void TAMBERLIN_convert_conf_files_from_v0()
{
    uint32_t version = 0;
    if (DM_IntGet("/platform/entity-ver", &version, DO_DEF) != OK) {
        log_unexpected("DM_IntGet", __LINE__);
        // A version that cannot be read is treated as 0, so the conversion is tried; the test on
        // each file still decides whether something is taken over.
        version = 0;
    }
    if (version != 0)
        return;
    log_notice("Converting Conf files from verion 0");
    // The file's answer is found at its first row and holds for the rows that follow. For the 14
    // rows of snmpd.conf needs_conversion is thus called once, and writing one row cannot change
    // the decision for the next.
    const char *checked = nullptr;
    int convert = 0;
    for (const ConvertRow &r : convert_rows) {
        if (checked == nullptr || strcmp(checked, r.file) != 0) {
            checked = r.file;
            convert = needs_conversion(r.file);
        }
        if (convert == 0)
            continue;
        char path[256];
        // Index 0 means a parameter without an index, so the path is used unchanged; index 3 turns
        // ".../trap-port" into ".../trap-port[3]".
        if (r.index != 0)
            snprintf(path, sizeof path, "%s[%d]", r.param, r.index);
        else
            snprintf(path, sizeof path, "%s", r.param);
        if (r.text)
            TAMBERLIN_read_buff_param_from_linux_conf_and_update_vrex(path);
        else
            TAMBERLIN_read_int_param_from_linux_conf_and_update_vrex(path);
    }
}

// Compares the built-in default with the value that the hook gets from the daemon's file and
// stores the latter only if they differ. With a default of 5, a file value of 7 is stored, while a
// file value of 5 writes nothing.
void TAMBERLIN_read_int_param_from_linux_conf_and_update_vrex(const char *path)
{
    uint32_t def = 0, file = 0;
    if (DM_IntGet(path, &def, DO_DEFAULT) != OK) {
        log_unexpected("DM_IntGet", __LINE__);
        // With 0 in place of an unread default, a file value other than 0 still counts as
        // different and is stored.
        def = 0;
    }
    if (DM_IntGet(path, &file, DO_HOOK) != OK) {
        log_unexpected("DM_IntGet", __LINE__);
        file = 0;
    }
    if (def != file && DM_IntSet(path, file, DO_FILE) != OK)
        log_unexpected("DM_IntSet", __LINE__);
}

// String version of the integer routine above, with the same rule: only a text that differs from
// the default is stored.
void TAMBERLIN_read_buff_param_from_linux_conf_and_update_vrex(const char *path)
{
    // Both buffers start zeroed and the reads are given 255 of the 256 bytes, so the last byte
    // stays 0 and strcmp finds an end.
    char def[256] = {}, file[256] = {};
    if (DM_BufferGet(path, 255, def, DO_DEFAULT) != OK) {
        log_unexpected("DM_BufferGet", __LINE__);
        // Cut to the empty string in case the failed read left part of a text behind.
        def[0] = '\0';
    }
    if (DM_BufferGet(path, 255, file, DO_HOOK) != OK) {
        log_unexpected("DM_BufferGet", __LINE__);
        file[0] = '\0';
    }
    if (strcmp(def, file) != 0 && DM_BufferSet(path, 0 /* VREX_STR_LEN */, file, DO_FILE) != OK)
        log_unexpected("DM_BufferSet", __LINE__);
}

// ---------------------------------------------------------------------------------------
// Soak, scripts, root commands

int TAMBERLIN_set_global_soak(uint32_t soak)
{
    if (DM_IntSet(GLOBAL_SOAK_PATH, soak, DO_DEF) != OK) {
        log_unexpected("DM_IntSet(PARAM_FULL_PATH(ENTITY_ALARM_SERVICE_PATH,GLOBAL_SOAK_PARAM), soak, DO_DEF)",
                       __LINE__);
        return ERROR;
    }
    return OK;
}

// Reached through soak_timer_fired. Writing 0 takes away the extra delay of the start-up, and
// alarms are no longer held back by it.
void TAMBERLIN_global_soak_expired()
{
    if (DM_IntSet(GLOBAL_SOAK_PATH, 0, DO_DEF) != OK)
        log_err("failed to set default global soak");
}

// Starts the unit's optional script and does not wait for it. A unit without the script is a
// normal case and gives OK.
int TAMBERLIN_run_vrex_scripts()
{
    std::string script = unit_path(RUN_SCRIPT);
    struct stat st;
    if (stat(script.c_str(), &st) != 0)
        return OK;
    // With the ampersand the shell returns at once, so the status checked below tells whether the
    // launch worked, not how the script itself ended.
    std::string cmd = "'" + script + "' &";
    if (system_unmasked(cmd.c_str()) != 0) {
        DM_CHECK_LINE("system_unmasked(\"/etc/qomd/run_dmscr &\") != OK");
        return ERROR;
    }
    return OK;
}

// The nullptr in place of an entity name makes this a command of the root and not of one entity
// type. The result is passed on, and the tree builder only logs it.
int ROOT_CLI_commands()
{
    int err = CMD_AddEntityCommand(nullptr, ".startup", "Start up", ALL_RW_LVL, 0x2000, TAMBERLIN_startup_banner,
                                   nullptr);
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

// Prints the company and product names and, when xc-role is 0, the management addresses as well.
// Everything is read before the first output, so a failed read returns ERROR without leaving half
// a banner.
int TAMBERLIN_startup_banner(uint32_t, int argc, char **argv)
{
    // Looks at the last argument, so help is given whatever stands before it; the command takes no
    // words, hence the bare "<cr>".
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    char company[100] = {}, product[100] = {};
    uint32_t role = 0;
    if (DM_BufferGet("platform/inventory/company-name", sizeof company, company, DO_DEF) != OK) {
        log_unexpected("DM_BufferGet(company-name)", __LINE__);
        return ERROR;
    }
    if (DM_BufferGet("platform/inventory/product-name", sizeof product, product, DO_DEF) != OK) {
        log_unexpected("DM_BufferGet(product-name)", __LINE__);
        return ERROR;
    }
    if (DM_IntGet("/platform/idc-board/xc-role", &role, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(xc-role)", __LINE__);
        return ERROR;
    }
    // With a role other than 0 the banner ends after the names, and the addresses are not even
    // read.
    if (role != 0) {
        CMD_printf("\n%s, %s\n\n", company, product);
        return OK;
    }
    const char *paths[] = {"/management/networking/ip-address/ip-address",
                           "/management/networking/ip-address/subnet-mask",
                           "/management/networking/ip-address/default-gateway",
                           "/management/networking/floating-ip-address/floating-ip"};
    char addr[4][16] = {};
    for (int i = 0; i < 4; i++)
        if (DM_GetParam(paths[i], sizeof addr[i], addr[i], DO_DEF) != OK) {
            log_unexpected("DM_GetParam", __LINE__);
            return ERROR;
        }
    CMD_printf("\n%s, %s\n", company, product);
    CMD_printf("\nIP Address........... %s", addr[0]);
    // The floating address is the last entry in paths but the second line printed, hence index 3
    // before 1 and 2.
    CMD_printf("\nFloating IP Address.. %s", addr[3]);
    CMD_printf("\nSubnet Mask.......... %s", addr[1]);
    CMD_printf("\nDefault Gateway...... %s\n\n", addr[2]);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Maintenance commands

int TAMBERLIN_set_to_default(uint32_t, int argc, char **argv)
{
    // Help asked for as the first word lists the possible words. Help after a word, as in
    // "set-to-default keep-ip-config --help", falls through to the next test and shows "<cr>",
    // since nothing more can follow.
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        GLOBAL_command_help(set_to_default_words, set_to_default_help, SET_TO_DEFAULT_WORDS);
        return OK;
    }
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Word 0 is keep-ip-config. Another answer, or no word at all, leaves keep_ip false, and the
    // IP settings are then not written back.
    bool keep_ip = argc > 1 && GLOBAL_get_option(argv[1], set_to_default_words, SET_TO_DEFAULT_WORDS) == 0;

    // The switching daemons start from their defaults too. While their saved configuration
    // stays nothing was removed: the command fails and no reset is asked for. Once it is
    // gone the unit needs its reset, whatever the steps after it find.
    int err = BRIDGE_set_to_default_ipi();
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    // Raised after the step that can still fail without loss and before the store is removed, so
    // the request for a reset stands even if one of the following steps returns early.
    PLATFORM_raise_irreversible_alarms();
    err = DM_RemoveDB();
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    err = Tech_Info_remove_warning_banner();
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    // The emptied store is what the next start loads: it keeps the current entity version.
    const char *const version[] = {"entity-ver"};
    // Must follow DM_RemoveDB, which would remove the value again.
    // TAMBERLIN_convert_conf_files_from_v0 reads this same parameter and takes 0 for a
    // configuration from before versions, so losing it could start a conversion at the next cold
    // start.
    reapply("/platform", version, 1);
    if (keep_ip) {
        const char *const address[] = {"ip-address", "subnet-mask", "default-gateway"};
        const char *const floating[] = {"floating-ip"};
        // The counts 3 and 1 are the lengths of the two arrays above and must change with them.
        reapply("/management/networking/ip-address", address, 3);
        reapply("/management/networking/floating-ip-address", floating, 1);
        // Clears the engine's error number, so that one set while the addresses were written back
        // does not remain after a command that succeeds.
        DM_ErrnoSet(0);
    }
    DM_SecurityLog("Configuration was set to factory default");
    // Comes last so that the store, the addresses written back and the security log entry have all
    // been written before the sync.
    util_sync();
    return OK;
}

int TAMBERLIN_set_to_default_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the first word after the command can be completed, which is the case of two arguments;
    // further words have no candidates.
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, set_to_default_words, SET_TO_DEFAULT_WORDS);
}

int TAMBERLIN_clear_entire_pm(uint32_t, int argc, char **argv)
{
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Starts at the root, so the clearing is not limited to one branch. The result is logged on
    // failure and also returned as the command's own.
    int err = DM_PMClearAll(DM_ROOT_ID);
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

// ---------------------------------------------------------------------------------------
// Containers

namespace {

// Passed as the first callback of the two containers below that should inhibit themselves; it
// gives them the engine call in the signature that DM_CreateEntity expects.
int inhibit_self(ENTITY_ID id) { return DM_EntityInhibit(id); }

}  // namespace

// A pure container: it only gives the services a place in the tree and needs no callbacks, so
// unlike the two types below it does not inhibit itself.
int TRAFFIC_create_entity() { return DM_CreateEntity("traffic", "Traffic", nullptr, nullptr, nullptr, nullptr, nullptr); }
// The name must match the one in TRAFFIC_create_entity, and the type must have been created first.
// The answer is the id that ROW_SERVICES gets as its parent.
int TRAFFIC_create_instance(ENTITY_ID parent) { return DM_CreateInstance("traffic", parent, 0); }
int SERVICES_create_entity()
{
    return DM_CreateEntity("services", "Services", inhibit_self, nullptr, nullptr, nullptr, nullptr);
}
int SERVICES_create_instance(ENTITY_ID parent) { return DM_CreateInstance("services", parent, 0); }
// Follows the pattern of the services container; its instance is made below /diagnostics by the
// last row of instance_rows.
int SYSTEM_STATUS_create_entity()
{
    return DM_CreateEntity("system-status", "System status", inhibit_self, nullptr, nullptr, nullptr, nullptr);
}
int SYSTEM_STATUS_create_instance(ENTITY_ID parent) { return DM_CreateInstance("system-status", parent, 0); }
