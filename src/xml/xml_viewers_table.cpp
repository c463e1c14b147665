// The viewers of chosen parameters, registered once at start in this order.
#include "xml/module_index.h"
#include "xml/xml_view.h"

#include "engine/xml_parse.h"

namespace {

// Selects how a row is tested before its viewer is registered. BY_INSTANCE and ON_EXTENSION rows
// go through XML_add_viewer, which needs a live instance, while BY_PORT rows go through
// XML_add_port_viewer, which needs a module and a known parameter. The loop in XML_add_viewers
// names just the first two values and takes whatever is left as ON_EXTENSION, so a further value
// added here needs its own branch there or it will be run as an extension-unit row.
enum Check { BY_INSTANCE, BY_PORT, ON_EXTENSION };

// One registration request. The rows fill this struct by position, so a field that is added,
// removed or moved has to be matched in every row of the table; the first three fields are all
// strings, and swapping two of them would still compile. The strings are literals with static
// lifetime, so the pointers stay valid for the whole run however the engine keeps them.
struct ViewerRow {
    // Null in the BY_PORT rows, whose test does not look at an instance. In a row with another
    // check a null path makes XML_add_viewer return -1, and because the loop drops that result,
    // the viewer would be missing without any message.
    const char *path;  // the instance that must exist (by instance)
    // The first half of the registration key. DM_AddXMLViewer receives the type and the parameter
    // name but no path, so the path of a row decides whether to register and is not part of what
    // is registered. The type must therefore be the one that owns the parameter, and is not
    // derived from the last part of the path.
    const char *type_name;
    // The second half of the key, and also what the test is run on: DM_CanGet tries it on the
    // found instance, and sDM_GetParamBase looks it up under the type for port rows. A misspelt
    // name therefore fails the test and the row is skipped, rather than being registered under a
    // name that nothing uses.
    const char *name;
    // The function the engine is to call for this parameter. It must have the DM_XML_HOOK
    // signature of the viewers in xml_view.h, with the result 0 for a written param and -1 for
    // nothing written.
    DM_XML_HOOK viewer;
    // Set explicitly in each row. Left out, it would be value-initialized to BY_INSTANCE, the
    // first enumerator, and a port row with its null path would then be turned down.
    Check check;
};

// The instance probed for the enhanced-tm rows. It names one port, number 8, so on a unit where
// this path does not resolve, each of those rows fails in DM_EntityFind and none of the
// enhanced-tm viewers is registered. The pointer itself is const as well as the text, which keeps
// it a constant that the table below can use in its own initialization.
const char *const ETM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm";

// The rows are grouped by viewer: read-only ones first, then text, numeric enum, enum, and the
// special formats. No pair of type and name occurs twice, so no row replaces the viewer of an
// earlier one, and a new row should keep it that way. The same name under eth-port and lag-port,
// such as "allowed-vid", makes two separate keys and needs two rows. Paths are handed to
// DM_EntityFind exactly as written here, some with a leading "/" and some without.
const ViewerRow rows[] = {
    {"/xml-interface", "xml-interface", "sys-object-id", XML_view_read_only, BY_INSTANCE},
    {"/xml-interface", "xml-interface", "web-version", XML_view_read_only, BY_INSTANCE},
    {"/xml-interface", "xml-interface", "inv-gen-time", XML_view_read_only, BY_INSTANCE},
    {"/xml-interface", "xml-interface", "pm-gen-time", XML_view_read_only, BY_INSTANCE},
    {"/xml-interface", "xml-interface", "inv_trails-gen-time", XML_view_read_only, BY_INSTANCE},
    {"/xml-interface", "xml-interface", "trails-statuses-gen-time", XML_view_read_only, BY_INSTANCE},
    {nullptr, "eth-port", "qos-policer-class-name", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "qos-policer-rate", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "qos-policer-cbs", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "qos-vlan-pbits-prio-remap", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "qos-policer-action", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "attribute", XML_view_read_only, BY_PORT},
    {nullptr, "eth-port", "traffic_only", XML_view_read_only, BY_PORT},
    {nullptr, "lag-port", "qos-policer-class-name", XML_view_read_only, BY_PORT},
    {nullptr, "lag-port", "qos-vlan-pbits-prio-remap", XML_view_read_only, BY_PORT},
    {"/interfaces/ethernet/bridge", "bridge", "current-ethernet-application", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/ethernet/bridge", "bridge", "qos-scheduler-queue-weight", XML_view_read_only, BY_INSTANCE},
    {"/radio", "radio", "current-radio-admin", XML_view_read_only, BY_INSTANCE},
    {"/radio/mrmc", "mrmc", "reset-required-mrmc", XML_view_read_only, BY_INSTANCE},
    {"/radio/mrmc", "mrmc", "adaptive-tx-power-support", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/ethernet", "ethernet", "gbe-mute-override", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-services/mng-software", "mng-software", "server-password", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-services/mng-software", "mng-software", "proxy-password", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-protocols/snmp", "snmp", "v3-password", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-protocols/snmp", "snmp", "v3-auth-algorithm", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-protocols/snmp", "snmp", "v3-security-mode", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-protocols/snmp", "snmp", "v3-username", XML_view_read_only, BY_INSTANCE},
    {"/platform/idc-board", "idc-board", "user-password", XML_view_read_only, BY_INSTANCE},
    {"/platform/idc-board", "idc-board", "xc-role", XML_view_read_only, BY_INSTANCE},
    {"platform/inventory", "inventory", "logo", XML_view_read_only, BY_INSTANCE},
    {"platform/inventory", "inventory", "board-sub-type-bitmask", XML_view_read_only, BY_INSTANCE},
    {"/radio/rfu", "rfu", "rfu-q-copartner-carrier", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/port-group", "port-group", "e1t1-sync-clock-port", XML_view_read_only, BY_INSTANCE},
    {"/management/mng-protocols", "mng-protocols", "communication-inactivity-timeout", XML_view_read_only, ON_EXTENSION},
    {"/interfaces/pdh/trails", "trails", "trail.id", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.desc", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.src-slot-id", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.src-if-type", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.src-if-num", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-1-slot-id", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-1-if-type", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-1-if-num", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-2-slot-id", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-2-if-type", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.dest-2-if-num", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.acm-prio", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.activation", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.services-status", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-pri-path-services-status", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-sec-path-services-status", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-trail", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-active-trail", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-force-active", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail.protected-num-of-switches", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/pdh/trails", "trails", "trail-num-of-sncp-trails", XML_view_read_only, BY_INSTANCE},
    {"platform/shelf-manager", "shelf-manager", "mate-version-mismatch", XML_view_read_only, BY_INSTANCE},
    {"platform/shelf-manager", "shelf-manager", "unit-version-mismatch", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/sync", "sync", "local-sync-source-status", XML_view_read_only, BY_INSTANCE},
    {"/interfaces/sync", "sync", "sync-source-status", XML_view_read_only, BY_INSTANCE},
    {"/radio/enhanced-hc", "enhanced-hc", "enhanced-hc-excluding-rule-value", XML_view_read_only, BY_INSTANCE},
    {"/radio/enhanced-hc", "enhanced-hc", "enhanced-hc-excluding-rule-name", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-mac-table-mac-address", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-mac-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-mac-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-mac-table-usage", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-udp-ports-table-source-port", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-udp-ports-table-dest-port", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-udp-ports-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-udp-ports-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-udp-ports-table-usage", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-inband-mgmt-vlan-table-vlan", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-inband-mgmt-vlan-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-inband-mgmt-vlan-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-known-pdu-table-mac", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-known-pdu-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-known-pdu-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier1-qos-by-known-pdu-table-validity", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-vlan-table-priority", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-vlan-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-vlan-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-dscp-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-dscp-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-mpls-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-mpls-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "scheduler-cfg-table-weight", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "scheduler-cfg-table-priority", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "shaper-cfg-table-admin", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "shaper-cfg-table-cir", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "shaper-cfg-table-cbs", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "shaper-cfg-table-line-compensation", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-def-port-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier3-reg-prio-by-def-port-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-cos-to-queue-table-queue", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "queues-queue-size-size", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-name", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-cir", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-cbs", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-eir", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-ebs", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-color-mode", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-coupling-admin", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-line-compensation", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "policer-cfg-table-admin", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-serviceid-to-policer-table-policer", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-serviceid-to-policer-table-policer-per-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-qos-by-serviceid-table-validity", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-qos-by-serviceid-table-name", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-qos-by-serviceid-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-hier2-qos-by-serviceid-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "class-vlan-to-serviceid-table-serviceid", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "modifier-cos-color-to-pbit-table-cos", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "modifier-cos-color-to-pbit-table-color", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "modifier-cos-color-to-pbit-table-priority", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "modifier-cos-color-to-pbit-table-dei-cfi-bit", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-green-low-threshold", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-green-high-threshold", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-yellow-low-threshold", XML_view_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-yellow-high-threshold", XML_view_read_only, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-tdm-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sdh-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-radio-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-pw-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-src-tdm-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-src-sdh-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-src-radio-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-src-pw-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "sync-trail-tdm-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "sync-trail-sdh-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "sync-trail-radio-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "sync-trail-pw-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-clk-tdm-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-clk-sdh-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-clk-radio-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/interfaces", "interfaces", "available-sync-clk-pw-interfaces", XML_view_as_text, BY_INSTANCE},
    {"/radio", "radio", "current-available-capacity", XML_view_as_text, BY_INSTANCE},
    {nullptr, "eth-port", "qos-policer-type", XML_view_as_text, BY_PORT},
    {nullptr, "lag-port", "qos-policer-type", XML_view_as_text, BY_PORT},
    {"/interfaces/pwc/eth-port-pwc", "eth-port-pwc", "mac-address", XML_view_as_text, BY_INSTANCE},
    {"/interfaces/pwc/tunnels", "tunnels", "remote-mac-addr", XML_view_as_text, BY_INSTANCE},
    {"/interfaces/pwc/tunnels", "tunnels", "source-mac-addr", XML_view_as_text, BY_INSTANCE},
    {"/radio", "radio", "max-high-ethernet-capacity", XML_view_as_text_read_only, BY_INSTANCE},
    {"/radio", "radio", "high-priority-ethernet-bw", XML_view_numeric_enum, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-yellow-max-drop", XML_view_numeric_enum_read_only, BY_INSTANCE},
    {ETM, "enhanced-tm", "wred-drop-curve-table-green-max-drop", XML_view_numeric_enum_read_only, BY_INSTANCE},
    {"/radio/enhanced-hc", "enhanced-hc", "enhanced-hc-excluding-rule-type", XML_view_enum_read_only, BY_INSTANCE},
    {nullptr, "eth-port", "allowed-vid", XML_view_vlan_list, BY_PORT},
    {nullptr, "lag-port", "allowed-vid", XML_view_vlan_list, BY_PORT},
    {nullptr, "eth-port", "good-octets-rcv", XML_view_raw_text, BY_PORT},
    {nullptr, "eth-port", "good-octets-sent", XML_view_raw_text, BY_PORT},
    {"/management/networking/ip-address", "ip-address", "hw-address", XML_view_hw_address, BY_INSTANCE},
    {nullptr, "eth-port", "lag-port", XML_view_lag_port, BY_PORT},
    {"/interfaces/ethernet/bridge/service-oam", "service-oam", "ping-result", XML_view_ping_result, BY_INSTANCE},
};

}  // namespace

// Registers a viewer for a type and name once the parameter has proved readable on a sample
// instance. The instance id is used for that test alone and is dropped afterwards. A missing path,
// an unknown instance, an unreadable parameter and a refused registration all give the same -1, so
// a caller that needs the cause has to repeat the steps itself.
int XML_add_viewer(const char *path, const char *type_name, const char *name, DM_XML_HOOK viewer)
{
    ENTITY_ID id = 0;
    // The order of the three tests matters, because || stops at the first that is true: the null
    // test guards the lookup, and the lookup fills id before DM_CanGet uses it. Moved forward,
    // DM_CanGet would be asked about id 0. Its result is compared with 1 exactly, so an error code
    // is treated like a plain "no" and the row is not registered.
    if (path == nullptr || DM_EntityFind(path, &id) != OK || DM_CanGet(id, name) != 1)
        return -1;
    // Engine result codes do not leave this function: OK becomes 0 and whatever else comes back
    // becomes -1, which keeps the 0 or -1 convention of the functions in xml_view.h.
    return DM_AddXMLViewer(type_name, name, viewer) == OK ? 0 : -1;
}

// The counterpart of XML_add_viewer for parameters that belong to ports, where no single instance
// path is probed. It asks instead whether the unit has a module of module_type and whether the
// type knows the parameter. The first parameter is unnamed and ignored; it keeps the argument
// order the same as in XML_add_viewer, so the loop can pass the fields of a row in the same way to
// both.
int XML_add_port_viewer(const char *, const char *type_name, const char *name, DM_XML_HOOK viewer, int module_type)
{
    // Starts at -1 so that a lookup that reports success without setting the entity is still
    // caught by the entity < 0 test below. Beyond that test the value is not used: it shows that a
    // module is present and does not choose which port gets the viewer.
    int entity = -1;
    // Checked before the parameter lookup, so a unit without such a module leaves here without
    // taking the engine lock at all.
    if (MODULE_INDEX_FirstByType(module_type, 1, &entity) != 0 || entity < 0)
        return -1;
    // A row of a parameter this unit's ports do not have keeps nothing to register.
    {
        // Holds the engine lock for the descriptor lookup. The inner braces end the scope before
        // DM_AddXMLViewer is called below, so the registration is not made from inside this lock
        // scope. Keep the braces if code is added here.
        DM_LOCK_SCOPE();
        // The lookup is by type and name, so it works without any port id. The returned descriptor
        // is compared with null and then forgotten; it must not be carried out of this block,
        // since the lock that covers it ends there.
        if (sDM_GetParamBase(type_name, name) == nullptr)
            return -1;
    }
    // Reached with the lock scope closed. As in XML_add_viewer the registration is for the type,
    // so one successful row serves the eth-port or lag-port type as a whole and not the module
    // found above.
    return DM_AddXMLViewer(type_name, name, viewer) == OK ? 0 : -1;
}

// Walks the table once and tries each row on its own. The results of the two helpers are dropped
// on purpose of the design stated in the header: a row whose instance, module or parameter does
// not exist on this unit is simply passed over, and the rows after it are still tried. Instances
// have to exist before this is called, because a row that fails is not tried again later.
int XML_add_viewers()
{
    // The range loop takes its length from the array, so a row added to the table is picked up
    // without a count to maintain.
    for (const ViewerRow &row : rows) {
        // The port test comes first because those rows carry a null path that XML_add_viewer would
        // refuse. In the second branch || stops early for BY_INSTANCE, so the unit's role is
        // queried for ON_EXTENSION rows alone. For example, the "communication-inactivity-timeout"
        // row fails both comparisons, and is then registered through its instance if
        // XML_is_extension_unit() returns 1, and skipped if it returns 0.
        if (row.check == BY_PORT)
            XML_add_port_viewer(row.path, row.type_name, row.name, row.viewer, MODULE_TYPE_ETH);
        else if (row.check == BY_INSTANCE || XML_is_extension_unit() == 1)
            XML_add_viewer(row.path, row.type_name, row.name, row.viewer);
    }
    // Constant, whatever happened to the rows: a 0 here means that the table was walked, not that
    // a given viewer is in place.
    return 0;
}
