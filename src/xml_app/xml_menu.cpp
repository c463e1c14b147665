// The menu tree: its fixed items, the conditions that show them and the generators of the
// per-port, per-channel, per-queue and per-service entries.
#include "xml_app/xml_menu.h"

#include "Inventory/Inventory.h"
#include "engine/vrex.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- The readers the conditions are made of --------------------------------------------

constexpr const char *HW_MODE = "/platform/idc-board/hw-mode";
constexpr const char *XC_ROLE = "/platform/idc-board/xc-role";
constexpr const char *APPLICATION = "/interfaces/ethernet/bridge/current-ethernet-application";
// The enhanced traffic manager is looked up on port 8 alone; the conditions that use it do not ask
// about other ports.
constexpr const char *ETM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";
constexpr const char *ETM_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin";
constexpr const char *PW_SERVICES = "/interfaces/pwc/pws";
constexpr const char *RADIO_INTERFACES = "/interfaces/available-radio-interfaces";
constexpr int RADIO_INTERFACES_SIZE = 500;
constexpr int PW_ROWS = 64;
// Room for five characters and the terminator, so the largest pw-id that is read whole is 99999.
constexpr int PW_ID_SIZE = 6;
constexpr int QUEUES = 8;
constexpr int PW_PORTS = 16;
constexpr int ETH_PORTS = 8;  // the ordinals above are LAG ports
constexpr int NAME_SIZE = 51;

// A failed read counts as not equal.
bool equals(const char *path, uint32_t value)
{
    // Negating this test turns a failed read into true. cond_stp_menu, for example, shows its item
    // when the application cannot be read, while a plain test hides it.
    int flag = 0;
    return XML_int_equals(path, value, &flag) == 0 && flag == 1;
}

bool find(const char *path, ENTITY_ID *id) { return DM_EntityFind(path, id) == OK; }

bool exists(const char *path)
{
    ENTITY_ID id = 0;
    return find(path, &id);
}

bool not_empty(const char *path)
{
    // A missing branch and an empty one count the same. The lookup has to come first, since the
    // second test needs the id it fills in.
    ENTITY_ID id = 0;
    return find(path, &id) && XML_IsBranchEmpty(id) == 0;
}

bool readable(const char *path, const char *name)
{
    // Asks whether the parameter may be read, not what it holds; a branch that does not exist
    // answers false.
    ENTITY_ID id = 0;
    return find(path, &id) && XML_CanGet(id, name) != 0;
}

bool read_int(const char *path, uint32_t *value) { return DM_IntGet(path, value, 0) == OK; }

bool application_is(uint32_t value) { return equals(APPLICATION, value); }

// Both multi-radio tests check for the branch before reading from it, so a unit without one
// answers false to each.
bool multi_radio_on() { return exists("platform/multi-radio") && equals("platform/multi-radio/admin", 2); }

bool multi_radio_role() { return exists("platform/multi-radio") && equals("platform/multi-radio/unit-role", 2); }

// The smart pipe of a multi-radio unit in its second role carries no bridge of its own.
bool multi_radio_pipe() { return application_is(1) && multi_radio_on() && multi_radio_role(); }

// The text of a parameter by full path, terminated; false when it cannot be read.
bool read_text(const char *path, char *buf, int size)
{
    // The read is given one byte less than the buffer so that the terminator written below never
    // cuts into the text.
    if (DM_GetParam(path, size - 1, buf, 0) != OK)
        return false;
    buf[size - 1] = '\0';
    return true;
}

// Row's "pw-id" of the pseudowire services, read as text and parsed as a decimal.
int pw_id(ENTITY_ID pws, int row)
{
    // 0 stands for a failed read, a text without a number and a real 0 alike. The callers take it
    // as a row that is not in use.
    char text[PW_ID_SIZE] = "";
    if (DM_GetParamByName(pws, "pw-id", row, PW_ID_SIZE - 1, text, 0) != OK)
        return 0;
    text[PW_ID_SIZE - 1] = '\0';
    return std::atoi(text);
}

// The next module of type 1 after *entity (or the first when *entity is -1); false at the end.
bool next_module(int type, int *entity)
{
    // The index calls' results are not tested; the end is known only by -1 in *entity. Callers
    // begin with -1, and calling again after the end would start over from the first module.
    if (*entity == -1)
        MODULE_INDEX_FirstByType(type, 1, entity);
    else
        MODULE_INDEX_NextOfTypes(&type, 1, entity);
    return *entity != -1;
}

int first_if_type(uint32_t wanted)
{
    // The answer comes from the E1/T1 modules alone: the callers pass 1 for the E1 items and 2 for
    // the DS1 items, and a failed query hides both.
    int flag = 0;
    return MODULE_INDEX_FirstHasIfType(wanted, MODULE_TYPE_E1T1, &flag) == 0 && flag == 1 ? 1 : 0;
}

bool has_stm1()
{
    int flag = 0;
    return MODULE_INDEX_HasType4(&flag) == 0 && flag == 1;
}

// ---- The conditions ------------------------------------------------------------------------

int cond_always(const XML_MENU_ITEM *) { return -1; }

int cond_radio_up(const XML_MENU_ITEM *) { return equals("radio/radio-if-interface-operational-status", 1) ? 1 : 0; }

// Either value is enough: the item shows when the hardware mode is 0 or when the XC role is 0.
int cond_main_unit(const XML_MENU_ITEM *) { return equals(HW_MODE, 0) || equals(XC_ROLE, 0) ? 1 : 0; }

int cond_rmon(const XML_MENU_ITEM *)
{
    // RMON disappears only for the multi-radio pipe, and even there it returns when the protection
    // admin reads 5.
    return !multi_radio_pipe() || equals("platform/mate-idu/protection-admin", 5) ? 1 : 0;
}

int cond_tdm_trails(const XML_MENU_ITEM *i) { return not_empty("/interfaces/pdh/trails") && cond_main_unit(i) ? 1 : 0; }

int cond_etm(const XML_MENU_ITEM *)
{
    ENTITY_ID id = 0;
    // The branch must exist, have content and allow its admin to be read. Whether it is switched
    // on is left to cond_etm_enabled.
    return find(ETM, &id) && XML_IsBranchEmpty(id) == 0 && XML_CanGet(id, "admin") != 0 ? 1 : 0;
}

int cond_etm_enabled(const XML_MENU_ITEM *i) { return cond_etm(i) == 1 && equals(ETM_ADMIN, 2) ? 1 : 0; }

int cond_egress_policing(const XML_MENU_ITEM *i)
{
    // Each of these conditions includes the one before: egress policing needs the manager enabled,
    // and that needs cond_etm.
    return cond_etm_enabled(i) == 1 && readable(ETM, "policer-global-admin") ? 1 : 0;
}

int cond_pw_card(const XML_MENU_ITEM *)
{
    return exists("/platform/daughter-board") && equals("/platform/daughter-board/board-type", 16) ? 1 : 0;
}

int cond_pw_services(const XML_MENU_ITEM *i)
{
    ENTITY_ID pws = 0;
    if (cond_pw_card(i) != 1 || !find(PW_SERVICES, &pws))
        return 0;
    // One used row is enough, so the scan stops at the first pw-id that is not 0. The test matches
    // the one in pw_services, which keeps the item from showing above an empty list.
    for (int row = 1; row <= PW_ROWS; row++)
        if (pw_id(pws, row) != 0)
            return 1;
    return 0;
}

int cond_eth_utilization(const XML_MENU_ITEM *)
{
    // Uses the same emptiness test as eth_ports, so the item shows when that generator has at
    // least one port to write.
    for (int e = -1; next_module(MODULE_TYPE_ETH, &e);)
        if (XML_IsBranchEmpty(ENTITY_ID(e)) == 0)
            return 1;
    return 0;
}

int cond_e1(const XML_MENU_ITEM *) { return first_if_type(1); }
int cond_ds1(const XML_MENU_ITEM *) { return first_if_type(2); }
// The same STM-1 hardware is offered as STM-1 beside E1 and as OC-3 beside DS1; without a matching
// E1/T1 interface type neither item shows.
int cond_stm1(const XML_MENU_ITEM *i) { return has_stm1() && cond_e1(i) ? 1 : 0; }
int cond_oc3(const XML_MENU_ITEM *i) { return has_stm1() && cond_ds1(i) ? 1 : 0; }
int cond_pdh(const XML_MENU_ITEM *i) { return cond_e1(i) || cond_ds1(i) ? 1 : 0; }

int cond_memory_pm(const XML_MENU_ITEM *) { return equals("/diagnostics/mem-utilization-pm-admin", 2) ? 1 : 0; }
int cond_cpu_pm(const XML_MENU_ITEM *) { return equals("/diagnostics/cpu-utilization-pm-admin", 2) ? 1 : 0; }
// The parent shows when either of its children would, so it never opens on an empty list.
int cond_utilization(const XML_MENU_ITEM *i) { return cond_memory_pm(i) || cond_cpu_pm(i) ? 1 : 0; }

int cond_rfu_diversity(const XML_MENU_ITEM *) { return equals("/radio/rfu/rfu-type", 5) ? 1 : 0; }
int cond_framer(const XML_MENU_ITEM *) { return exists("/radio/framer") ? 1 : 0; }

int cond_xpi(const XML_MENU_ITEM *)
{
    return not_empty("/radio/xpic") && equals("/radio/xpic/xpic-status", 1) ? 1 : 0;
}

int cond_tdm_channels(const XML_MENU_ITEM *)
{
    char text[RADIO_INTERFACES_SIZE];
    // One "No" in the list of interfaces is enough to show the item. Which channels appear below
    // it is worked out line by line in tdm_channels.
    return not_empty("/interfaces") && read_text(RADIO_INTERFACES, text, sizeof text) && std::strstr(text, "No") ? 1
                                                                                                                : 0;
}

// Hidden only when multi-radio is on and the unit role is 2; one of the two alone leaves the item
// visible.
int cond_radio_ethernet(const XML_MENU_ITEM *) { return !(multi_radio_on() && multi_radio_role()) ? 1 : 0; }

int cond_external_alarms(const XML_MENU_ITEM *)
{
    uint32_t sub_type = 0;
    // Only bit 2 of the sub type counts: 6 shows the item and 3 does not, whatever the other bits
    // are.
    return read_int("platform/inventory/idc-sub-type", &sub_type) && (sub_type & 4) != 0 ? 1 : 0;
}

int cond_all_odu(const XML_MENU_ITEM *) { return not_empty("platform/all-odu") ? 1 : 0; }

int cond_dual_power(const XML_MENU_ITEM *)
{
    uint32_t flag = 0;
    // Both the call and the flag it fills must agree; a failed query hides the item.
    return INVENTORY_IsDualPowerSupported(&flag) == OK && flag != 0 ? 1 : 0;
}

int cond_stp_menu(const XML_MENU_ITEM *) { return !application_is(1) ? 1 : 0; }

int stp_protocol(uint32_t protocol)
{
    uint32_t application = 0, current = 0;
    // Here a failed read hides the item, because both values must be read before they are
    // compared. The four protocol items ask for different numbers, so one stored protocol can
    // match only one of them.
    return read_int(APPLICATION, &application) && application != 1 &&
                   read_int("/interfaces/ethernet/bridge/stp-protocol", &current) && current == protocol
               ? 1
               : 0;
}
int cond_stp(const XML_MENU_ITEM *) { return stp_protocol(1); }
int cond_rstp(const XML_MENU_ITEM *) { return stp_protocol(2); }
int cond_ring_rstp(const XML_MENU_ITEM *) { return stp_protocol(3); }
int cond_mstp(const XML_MENU_ITEM *) { return stp_protocol(4); }

int cond_qos(const XML_MENU_ITEM *) { return !multi_radio_pipe() ? 1 : 0; }
int cond_traffic_priority(const XML_MENU_ITEM *) { return readable("/radio", "traffic-priority-scheme") ? 1 : 0; }
int cond_compression(const XML_MENU_ITEM *) { return exists("/radio/enhanced-hc") ? 1 : 0; }

int cond_ethernet_ports(const XML_MENU_ITEM *)
{
    // The values are listed, not excluded, so an application that cannot be read hides the
    // Ethernet ports.
    return application_is(1) || application_is(2) || application_is(3) ? 1 : 0;
}

int cond_wayside(const XML_MENU_ITEM *)
{
    // True only when the traffic manager and its PTP transport are both at 2. Then the wayside
    // item is hidden although its branch has content.
    bool ptp_transport =
        equals(ETM_ADMIN, 2) &&
        equals("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-admin", 2);
    return not_empty("/interfaces/wayside") && !ptp_transport ? 1 : 0;
}

int cond_user_channel(const XML_MENU_ITEM *) { return not_empty("/interfaces/auxiliary/user-channel") ? 1 : 0; }
int cond_eow(const XML_MENU_ITEM *) { return not_empty("/interfaces/auxiliary/eow") ? 1 : 0; }

int cond_clock_source(const XML_MENU_ITEM *)
{
    static const char *const sources[][2] = {{"/interfaces/ethernet", "clock-source"},
                                             {"/radio", "sync-clock-source-channel"},
                                             {"/interfaces/pdh/port-group", "e1t1-sync-clock-port"}};
    // One readable parameter out of the three is enough; a branch that is missing just passes the
    // question to the next pair.
    for (const auto &source : sources) {
        ENTITY_ID id = 0;
        if (find(source[0], &id) && XML_CanGet(id, source[1]) == 1)
            return 1;
    }
    return 0;
}

int cond_sync_source(const XML_MENU_ITEM *i)
{
    ENTITY_ID id = 0;
    if (!find("/interfaces/sync", &id) || XML_IsBranchEmpty(id) != 0)
        return 0;
    // Once the sync branch has content, a main unit shows the item outright. Another unit needs
    // the regenerator parameter to be readable.
    return cond_main_unit(i) == 1 || XML_CanGet(id, "sync-source-regenerator-admin") != 0 ? 1 : 0;
}

// Joins the conditions of the two items below Synchronization, so the parent shows exactly when
// one of them does.
int cond_synchronization(const XML_MENU_ITEM *i) { return cond_clock_source(i) || cond_sync_source(i) ? 1 : 0; }

// A hardware mode that cannot be read counts as different from 0, so the radio state alone decides
// in that case.
int cond_radio_diversity(const XML_MENU_ITEM *i) { return !equals(HW_MODE, 0) && cond_radio_up(i) ? 1 : 0; }

int cond_multi_unit_lag(const XML_MENU_ITEM *) { return readable("platform/mate-idu", "multi-unit-lag-admin") ? 1 : 0; }

int cond_service_oam(const XML_MENU_ITEM *)
{
    return !multi_radio_pipe() && exists("/interfaces/ethernet/bridge/service-oam") ? 1 : 0;
}

int cond_radio_loopback(const XML_MENU_ITEM *) { return exists("/diagnostics/loopback/radio-loopback") ? 1 : 0; }

int cond_loopback(const XML_MENU_ITEM *i)
{
    // These are the conditions of the five entries in the loopback list. An entry added there with
    // a new condition has to be added here too, or its parent may stay hidden.
    return cond_pdh(i) || cond_radio_loopback(i) || cond_stm1(i) || cond_pw_card(i) || cond_oc3(i) ? 1 : 0;
}

int cond_config_management(const XML_MENU_ITEM *)
{
    // The item is hidden only when all four tests fail: for example hardware mode 1, XC role 1,
    // protection admin 2 and protection mode 1. An unreadable XC role shows it.
    return equals(HW_MODE, 0) || !equals(XC_ROLE, 1) || equals("platform/mate-idu/protection-admin", 3) ||
                   equals("platform/mate-idu/protection-mode", 0)
               ? 1
               : 0;
}

int cond_rfu_download(const XML_MENU_ITEM *i) { return cond_radio_up(i) && exists("/radio/rfu/rfu-sw-upload") ? 1 : 0; }
int cond_idu_rfu_monitoring(const XML_MENU_ITEM *) { return exists("/radio/rfu/rfu-co") ? 1 : 0; }

int cond_users(const XML_MENU_ITEM *)
{
    ENTITY_ID id = 0;
    // Asks for the right to set, unlike the other conditions, which ask for the right to read.
    return find("/management/mng-services/users", &id) && XML_CanSet(id, "show-users") != 0 ? 1 : 0;
}

int cond_radius(const XML_MENU_ITEM *) { return readable("/management/mng-services/radius", "radius-admin") ? 1 : 0; }

// ---- The tree ------------------------------------------------------------------------------

constexpr XML_MENU_ITEM item(uint32_t id, const char *text, XML_MENU_COND cond = cond_always)
{
    // The two null pointers are filled by XML_MENU_Link. cond_always gives -1, which shows the
    // item because the walk only tests for a value other than 0.
    return {id, text, -1, XML_MENU_FIXED, nullptr, nullptr, cond};
}
constexpr XML_MENU_ITEM generator(uint32_t id, XML_MENU_KIND kind)
{
    // A generator has no text of its own: each entry it writes brings its text and interface
    // index, and all of them carry this one id.
    return {id, nullptr, 0, kind, nullptr, nullptr, cond_always};
}

// The place in the array is both the display order and the index by which XML_MENU_Build attaches
// children, so an item inserted in the middle shifts the positions used there. The ids play no
// part in the order.
XML_MENU_ITEM top[] = {item(1, "Main View"),
                       item(2, "Faults"),
                       item(6, "PM & Counters"),
                       item(38, "Configuration"),
                       item(87, "Service OAM", cond_service_oam),
                       item(93, "Diagnostics & Maintenance"),
                       item(107, "Security")};
XML_MENU_ITEM faults[] = {item(3, "Current Alarms"), item(4, "Event Log"), item(5, "Alarm List View & Configuration")};
// Positions 3 to 11 are parents in XML_MENU_Build. The items that depend on hardware stay in the
// array and are hidden by their conditions when the menu is written.
XML_MENU_ITEM pm[] = {item(34, "PM Commands"),
                      item(7, "RMON", cond_rmon),
                      item(8, "TDM Trails", cond_tdm_trails),
                      item(123, "Enhanced Traffic Manager", cond_etm_enabled),
                      item(133, "Pseudowire", cond_pw_card),
                      item(145, "Ethernet Utilization PM", cond_eth_utilization),
                      item(26, "E1", cond_e1),
                      item(27, "DS1", cond_ds1),
                      item(30, "STM-1", cond_stm1),
                      item(31, "OC-3", cond_oc3),
                      item(9, "Radio", cond_radio_up),
                      item(35, "Utilization", cond_utilization)};
XML_MENU_ITEM pm_queues[] = {generator(124, XML_MENU_GEN_QUEUES)};
XML_MENU_ITEM pm_pw[] = {item(137, "Port RMON", cond_pw_card), item(134, "TDM Ports"),
                         item(142, "Pseudowire Services", cond_pw_services)};
XML_MENU_ITEM pm_pw_ports[] = {generator(135, XML_MENU_GEN_PW_PORTS)};
XML_MENU_ITEM pm_pw_services[] = {generator(143, XML_MENU_GEN_PW_SERVICES)};
XML_MENU_ITEM pm_eth_ports[] = {generator(146, XML_MENU_GEN_ETH_PORTS)};
// The E1 and DS1 lists use the same generator and would write the same modules. They differ in
// their id, and the condition of the parent decides which one is seen.
XML_MENU_ITEM pm_e1[] = {generator(28, XML_MENU_GEN_E1T1_PORTS)};
XML_MENU_ITEM pm_ds1[] = {generator(29, XML_MENU_GEN_E1T1_PORTS)};
XML_MENU_ITEM pm_stm1[] = {generator(32, XML_MENU_GEN_STM1_PORTS)};
XML_MENU_ITEM pm_oc3[] = {generator(33, XML_MENU_GEN_STM1_PORTS)};
// Positions 7 and 8 get children of their own: the TDM channels and the four Ethernet counters.
XML_MENU_ITEM pm_radio[] = {item(10, "Signal Level"),
                            item(11, "Signal Level Diversity", cond_rfu_diversity),
                            item(12, "Signal Level Combined", cond_rfu_diversity),
                            item(13, "Aggregate", cond_framer),
                            item(14, "MRMC"),
                            item(15, "MSE"),
                            item(16, "XPI", cond_xpi),
                            item(17, "TDM Channels", cond_tdm_channels),
                            item(21, "Ethernet", cond_radio_ethernet)};
XML_MENU_ITEM pm_radio_channels[] = {generator(19, XML_MENU_GEN_TDM_CHANNELS)};
XML_MENU_ITEM pm_radio_ethernet[] = {item(22, "Frame Error Rate"), item(23, "Throughput"), item(24, "Capacity"),
                                     item(25, "Utilization")};
XML_MENU_ITEM pm_utilization[] = {item(36, "CPU", cond_cpu_pm), item(37, "Memory", cond_memory_pm)};
XML_MENU_ITEM configuration[] = {item(39, "General"),   item(53, "Ethernet Switch"), item(61, "Radio"),
                                 item(67, "Interfaces"), item(78, "Services"),       item(82, "Protection"),
                                 item(85, "Trails", cond_tdm_trails), item(129, "Pseudowire", cond_pw_card)};
// "Versions" must stay at position 10, where its two children are attached.
XML_MENU_ITEM general[] = {item(40, "Unit Parameters"),
                           item(44, "Unit Chaining"),
                           item(45, "External Alarms", cond_external_alarms),
                           item(46, "Management"),
                           item(47, "Traps Configuration", cond_main_unit),
                           item(49, "NTP", cond_main_unit),
                           item(50, "IP Table"),
                           item(51, "SNMP", cond_main_unit),
                           item(52, "All ODU", cond_all_odu),
                           item(115, "Dual Power Supply", cond_dual_power),
                           item(41, "Versions")};
XML_MENU_ITEM versions[] = {item(42, "IDU"), item(43, "RFU")};
XML_MENU_ITEM ethernet_switch[] = {item(54, "Switch Configuration"),
                                   item(55, "STP Protocol", cond_stp_menu),
                                   item(56, "STP", cond_stp),
                                   item(57, "RSTP", cond_rstp),
                                   item(58, "Ring RSTP", cond_ring_rstp),
                                   item(59, "MSTP", cond_mstp),
                                   item(60, "QoS & Rate Limiting", cond_qos),
                                   item(118, "Enhanced Traffic Manager", cond_etm)};
// The first two items need only cond_etm, so they stay visible while the manager is switched off.
// The other three appear once its admin is 2.
XML_MENU_ITEM etm[] = {item(119, "Configuration & Parameters", cond_etm), item(120, "Classification", cond_etm),
                       item(128, "Egress Policing", cond_egress_policing), item(122, "WRED", cond_etm_enabled),
                       item(121, "Egress Shaper & Scheduler", cond_etm_enabled)};
XML_MENU_ITEM radio[] = {item(62, "Radio Parameters"),
                         item(63, "Remote Radio", cond_radio_up),
                         item(65, "Radio Thresholds", cond_radio_up),
                         item(64, "MRMC", cond_radio_up),
                         item(66, "ACM"),
                         item(116, "Traffic Priority", cond_traffic_priority),
                         item(125, "ATPC", cond_radio_up),
                         item(138, "Compression", cond_compression)};
// Position 10, Synchronization, is a parent. The port items follow the same conditions as their
// counterparts below PM & Counters, except Ethernet Ports.
XML_MENU_ITEM interfaces[] = {item(68, "IF Table"),
                              item(69, "Ethernet Ports", cond_ethernet_ports),
                              item(70, "E1 Ports", cond_e1),
                              item(71, "DS1 Ports", cond_ds1),
                              item(72, "STM-1 Ports", cond_stm1),
                              item(73, "OC-3 Ports", cond_oc3),
                              item(74, "Wayside Channel", cond_wayside),
                              item(75, "User Channel", cond_user_channel),
                              item(76, "EOW", cond_eow),
                              item(77, "AIS", cond_pdh),
                              item(113, "Synchronization", cond_synchronization)};
XML_MENU_ITEM synchronization[] = {item(112, "Sync Source", cond_sync_source),
                                   item(114, "Clock Source", cond_clock_source)};
XML_MENU_ITEM services[] = {item(79, "LLDP"), item(80, "LACP"), item(81, "IGMP Snooping")};
XML_MENU_ITEM protection[] = {item(83, "Protection Parameters"), item(117, "Radio Diversity", cond_radio_diversity),
                              item(84, "Ethernet Ring"), item(127, "Multi Unit LAG", cond_multi_unit_lag)};
// The child repeats its parent's condition, so the two show and vanish together.
XML_MENU_ITEM trails[] = {item(86, "TDM Trails", cond_tdm_trails)};
XML_MENU_ITEM pseudowire[] = {item(130, "Card Configuration"), item(132, "TDM Ports"),
                              item(141, "DS0 Bundles"),        item(140, "Pseudowire Profiles"),
                              item(139, "Pseudowire Service"), item(147, "Tunnels"),
                              item(150, "SOAM")};
XML_MENU_ITEM tunnels[] = {item(148, "PSN Tunnels"), item(149, "Tunnel Groups")};
XML_MENU_ITEM soam[] = {item(151, "Maintenance Domain"), item(152, "Maintenance Association")};
XML_MENU_ITEM service_oam[] = {item(88, "MAID List"), item(89, "MEP and MIP List"), item(90, "Advanced")};
XML_MENU_ITEM advanced[] = {item(91, "Manual Ping"), item(92, "Manual Linktrace")};
// The first item is a parent whose condition sums up those of the loopback list below.
XML_MENU_ITEM diagnostics[] = {item(94, "Loopback", cond_loopback),
                               item(98, "Configuration Management", cond_config_management),
                               item(99, "Software Management"),
                               item(100, "RFU Download", cond_rfu_download),
                               item(101, "IDU-RFU Interface Monitoring", cond_idu_rfu_monitoring),
                               item(102, "Resets"),
                               item(103, "File List"),
                               item(104, "ACM Commands"),
                               item(105, "BITs"),
                               item(106, "Save Unit Information")};
// "SDH Line" and "SONET Line" share their id; at most one of them shows.
XML_MENU_ITEM loopback[] = {item(95, "Radio", cond_radio_loopback), item(96, "PDH Line", cond_pdh),
                            item(97, "SDH Line", cond_stm1), item(97, "SONET Line", cond_oc3),
                            item(136, "Pseudowire TDM Ports", cond_pw_card)};
XML_MENU_ITEM security[] = {item(108, "Security Configuration"), item(109, "Users & Groups", cond_users),
                            item(126, "CSR File", cond_main_unit),    item(111, "Change Password", cond_main_unit),
                            item(110, "Security Audit Log"),          item(144, "RADIUS", cond_radius)};

// Published once the whole tree is linked: a request that comes before (the XML commands are
// registered earlier in the start) writes an empty menu, never a half-linked one.
std::atomic<XML_MENU_ITEM *> head{nullptr};

template <size_t N> void link(XML_MENU_ITEM *parent, XML_MENU_ITEM (&items)[N])
{
    // The length comes from the array type, so adding an item to a list needs no count to be
    // changed.
    XML_MENU_Link(parent, items, int(N));
}

// ---- The generators ------------------------------------------------------------------------

void entry(const XML_MENU_ITEM *item, const char *text, int32_t ifidx)
{
    // A generated entry is opened and closed at once, as it has no children.
    XML_start_print_menu(text, int32_t(item->id), ifidx);
    XML_end_print_menu();
}

// Each Ethernet and LAG port keeps its ordinal among them, also past a port left out.
void eth_ports(const XML_MENU_ITEM *item)
{
    int n = 0;
    char text[NAME_SIZE];
    for (int e = -1; next_module(MODULE_TYPE_ETH, &e);) {
        // Counted before the emptiness test, so with port 2 empty the entries are #1 and #3.
        // Ordinal 10 becomes "LAG port #2" but keeps 10 as its interface index.
        n++;
        if (XML_IsBranchEmpty(ENTITY_ID(e)) != 0)
            continue;
        if (n <= ETH_PORTS)
            std::snprintf(text, sizeof text, "Ethernet port #%d", n);
        else
            std::snprintf(text, sizeof text, "LAG port #%d", n - ETH_PORTS);
        entry(item, text, n);
    }
}

void modules(const XML_MENU_ITEM *item, int type)
{
    char name[NAME_SIZE];
    for (int e = -1; next_module(type, &e);) {
        int ifidx = -1;
        // A module whose name cannot be read is still listed, with an empty text, and one without
        // an interface index gets -1.
        if (MODULE_INDEX_GetName(ENTITY_ID(e), name, sizeof name) != 0)
            name[0] = '\0';
        if (MODULE_INDEX_GetIfIndex(ENTITY_ID(e), &ifidx) != 0)
            ifidx = -1;
        entry(item, name, ifidx);
    }
}

// A channel shows when its line of the available interfaces is not its own number (it is
// "No": taken by TDM) and its PM instance exists.
void tdm_channels(const XML_MENU_ITEM *item)
{
    char lines[RADIO_INTERFACES_SIZE], cap[10];
    if (!read_text(RADIO_INTERFACES, lines, sizeof lines) || !read_text("/radio/max-available-tdm-cap", cap, sizeof cap))
        return;
    char *end = nullptr;
    long parsed = std::strtol(cap, &end, 10);
    // A text without digits counts as one channel. A capacity of 0 or less lists none, since the
    // loop starts at 1.
    int count = end == cap ? 1 : int(parsed);
    // The added newline gives the first line one on each side like the others, so channel 1 can be
    // found there too.
    std::string text = std::string("\n") + lines;
    for (int channel = 1; channel <= count; channel++) {
        char own[24], path[64], label[24];
        std::snprintf(own, sizeof own, "\n%d\n", channel);
        std::snprintf(path, sizeof path, "%s[%d]", "/radio/mrmc/tdm-radio-pm", channel);
        if (text.find(own) != std::string::npos || !exists(path))
            continue;
        std::snprintf(label, sizeof label, "Channel #%d", channel);
        entry(item, label, channel);
    }
}

void numbered(const XML_MENU_ITEM *item, const char *format, int count)
{
    char text[24];
    for (int n = 1; n <= count; n++) {
        // The format must take exactly one int; the number is also passed on as the interface
        // index.
        std::snprintf(text, sizeof text, format, n);
        entry(item, text, n);
    }
}

void pw_services(const XML_MENU_ITEM *item)
{
    ENTITY_ID pws = 0;
    if (!find(PW_SERVICES, &pws))
        return;
    char text[24];
    // The entry carries the row number, not the pw-id, so unused rows leave gaps: rows 2 and 5 in
    // use give "Service #2" and "Service #5".
    for (int row = 1; row <= PW_ROWS; row++)
        if (pw_id(pws, row) != 0) {
            std::snprintf(text, sizeof text, "Service #%d", row);
            entry(item, text, row);
        }
}

void generate(const XML_MENU_ITEM *item)
{
    // A new generator kind needs a case here; without one the default writes nothing and the item
    // is silently missing.
    switch (item->kind) {
    case XML_MENU_GEN_ETH_PORTS:
        eth_ports(item);
        break;
    case XML_MENU_GEN_E1T1_PORTS:
        modules(item, MODULE_TYPE_E1T1);
        break;
    case XML_MENU_GEN_STM1_PORTS:
        modules(item, MODULE_TYPE_STM1);
        break;
    case XML_MENU_GEN_TDM_CHANNELS:
        tdm_channels(item);
        break;
    case XML_MENU_GEN_QUEUES:
        numbered(item, "Queue #%d", QUEUES);
        break;
    case XML_MENU_GEN_PW_PORTS:
        numbered(item, "Port #%d", PW_PORTS);
        break;
    case XML_MENU_GEN_PW_SERVICES:
        pw_services(item);
        break;
    default:
        break;
    }
}

}  // namespace

void XML_MENU_Link(XML_MENU_ITEM *parent, XML_MENU_ITEM *items, int count)
{
    // The top list has no parent, so null is accepted. An empty list leaves the parent without
    // children.
    if (parent != nullptr)
        parent->child = count > 0 ? items : nullptr;
    for (int i = 0; i < count; i++) {
        items[i].next = i + 1 < count ? &items[i + 1] : nullptr;
        // Clearing the child means a list has to be linked to its parent before children are
        // attached to its items; linking it afterwards would drop them.
        items[i].child = nullptr;
        if (items[i].kind == XML_MENU_FIXED)
            items[i].ifidx = -1;
    }
}

void XML_MENU_Build()
{
    // The links are written once: walks may already run on other threads.
    if (head.load(std::memory_order_acquire) != nullptr)
        return;
    // The calls run from the top down for that reason: pm, for example, is linked before anything
    // is attached to &pm[3].
    link(nullptr, top);
    link(&top[1], faults);
    link(&top[2], pm);
    link(&pm[3], pm_queues);
    link(&pm[4], pm_pw);
    link(&pm_pw[1], pm_pw_ports);
    link(&pm_pw[2], pm_pw_services);
    link(&pm[5], pm_eth_ports);
    link(&pm[6], pm_e1);
    link(&pm[7], pm_ds1);
    link(&pm[8], pm_stm1);
    link(&pm[9], pm_oc3);
    // A radio that was not up at start leaves the item without children for good.
    if (cond_radio_up(&pm[10]) == 1) {
        // These three calls belong together: the channels and Ethernet lists hang on items of
        // pm_radio, so that list is linked first.
        link(&pm[10], pm_radio);
        link(&pm_radio[7], pm_radio_channels);
        link(&pm_radio[8], pm_radio_ethernet);
    }
    link(&pm[11], pm_utilization);
    link(&top[3], configuration);
    link(&configuration[0], general);
    link(&general[10], versions);
    link(&configuration[1], ethernet_switch);
    // Position 7 is the Enhanced Traffic Manager item of the switch list.
    link(&ethernet_switch[7], etm);
    link(&configuration[2], radio);
    link(&configuration[3], interfaces);
    link(&interfaces[10], synchronization);
    link(&configuration[4], services);
    link(&configuration[5], protection);
    link(&configuration[6], trails);
    link(&configuration[7], pseudowire);
    link(&pseudowire[5], tunnels);
    link(&pseudowire[6], soam);
    link(&top[4], service_oam);
    link(&service_oam[2], advanced);
    link(&top[5], diagnostics);
    link(&diagnostics[0], loopback);
    link(&top[6], security);
    // Must remain the last step. The release pairs with the acquire in XML_MENU_Head, so a thread
    // that sees the head also sees every link written above.
    head.store(top, std::memory_order_release);
}

int XML_MENU_Init()
{
    XML_MENU_Build();
    return 0;
}

XML_MENU_ITEM *XML_MENU_Head() { return head.load(std::memory_order_acquire); }

void XML_print_menu_tree(const XML_MENU_ITEM *item)
{
    // Siblings are walked in the loop and children by recursion, so the depth of the calls is the
    // depth of the tree. A null item, as before the build, writes nothing.
    for (; item != nullptr; item = item->next) {
        // The conditions are asked anew at each print, so the menu follows the present state of
        // the unit. A hidden item takes its whole subtree with it, and an item without a condition
        // is hidden.
        if (item->cond == nullptr || item->cond(item) == 0)
            continue;
        if (item->kind != XML_MENU_FIXED) {
            generate(item);
            continue;
        }
        XML_start_print_menu(item->text, int32_t(item->id), item->ifidx);
        // Written between the start and the end call so that the children are nested inside their
        // parent's entry.
        XML_print_menu_tree(item->child);
        XML_end_print_menu();
    }
}

void XML_print_menu() { XML_print_menu_tree(XML_MENU_Head()); }

int XML_MENU_cond_traffic_only(uint32_t entity, int *flag)
{
    if (flag == nullptr)
        return -1;
    *flag = 0;
    // An empty port is answered without reading its flag: the result is 0 with *flag at 0. This
    // test still runs with the caller's own privilege.
    if (XML_IsBranchEmpty(entity) != 0)
        return 0;
    // Whether a port carries traffic is the unit's fact, read with the unit's rights: only
    // what the session may see of the port is the session's.
    uint32_t value = 0;
    int old = DM_SetPrivilege(4);
    int rc = DM_IntGetByName(entity, "traffic_only", 1, &value, 0);
    // Restored before the result is tested, so the failure return below cannot leave the raised
    // privilege in force.
    DM_SetPrivilege(old);
    if (rc != OK)
        return -1;
    *flag = value != 0 ? 1 : 0;
    return 0;
}

int XML_HANDLER_MenuOption(XML_REQUEST *req, int, int, char **, int, int)
{
    // The message has to be opened before the menu is written into it; the remaining arguments are
    // not used.
    XML_HANDLER_StartMessage(req, XML_MSG_MENU);
    XML_print_menu();
    return 0;
}
