// The pseudowire card's pages.
#include "xml_app/xml_pwc_pages.h"

#include "engine/vrex.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_view_engine.h"

#include <cstring>
#include <vector>

namespace {

// Answers a request for one of the card's display tables from a fixed list of page descriptions.
// VIEW_pwc_table looks the requested name up in pages(), finds the page's instance in the data
// model, checks that the session may see something of it and hands the caption, columns and cells
// to XML_VIEW_InstanceRows. The list is built once and only read after that, so a new page is a
// new entry in it and needs no new code.
struct Page {
    // A request must match name exactly. The instance is a data model path, and count names a
    // parameter of that same instance, not a number.
    const char *name, *caption, *instance, *count;
    std::vector<XML_VIEW_COLUMN> columns;
    std::vector<XML_VIEW_CELL> cells;
};

// The number, not the place in the list, ties a column to its cells: at() gives a cell the number
// of its column, and several cells with one number share that column.
XML_VIEW_COLUMN col(int num, const char *text) { return {text, nullptr, num, 0}; }
XML_VIEW_CELL at(const char *param, int column) { return XML_VIEW_Param(param, column); }

const std::vector<Page> &pages()
{
    // Built on the first call and kept for the life of the program, so references and data()
    // pointers into it stay valid. Numbers need not be consecutive or ascending, but a cell's
    // number has to occur among its own page's columns. On the UDP page column 20 stands before
    // 19, and "source-ip-addr", "dest-ip-addr" and "next-hop-ip" all go to column 5.
    static const std::vector<Page> all = {
        {"PWC_TDM_TBL", "TDM Ports", "/interfaces/pwc/tdm-ports", "admin",
         {col(1, "Operational Status"), col(2, "Enabled"), col(3, "Trail Assigned"), col(4, "Configuration"),
          col(5, "Timing")},
         {at("oper-status", 1), at("admin", 2), at("assigned", 3), at("line-coding", 4), at("line-type", 4),
          at("channelization", 4), at("idle-code", 4), at("timing-mode", 5), at("clock-source-reference", 5),
          at("clock-source-ref-port", 5)}},
        {"PWC_MEF_TBL", "MEF-8 Table", "/interfaces/pwc/tunnels", "tunnel-id",
         {col(0, "ID"), col(3, "Type"), col(4, "Layer 2 Settings"), col(20, "Path Protection/SOAM Settings")},
         {at("tunnel-id", 0), at("psn-type", 3), at("vlan-type", 4), at("s-vid", 4), at("c-vid", 4), at("p-bits", 4),
          at("source-mac-addr", 4), at("remote-mac-addr", 4), at("ma-id", 20)}},
        {"PWC_UDP_TBL", "UDP Table", "/interfaces/pwc/tunnels", "tunnel-id",
         {col(0, "ID"), col(3, "Type"), col(4, "Layer 2 Settings"), col(5, "Layer 3 Settings"),
          col(20, "MPLS Settings"), col(19, "TOS DSCP")},
         {at("tunnel-id", 0), at("psn-type", 3), at("vlan-type", 4), at("s-vid", 4), at("c-vid", 4), at("p-bits", 4),
          at("source-ip-addr", 5), at("dest-ip-addr", 5), at("next-hop-ip", 5), at("ma-id", 20), at("tos-dscp", 19)}},
        {"PWC_SERVICES_TBL", "Services Table", "/interfaces/pwc/pws", "admin",
         {col(0, "ID"), col(1, "Operational Status"), col(2, "Admin"), col(3, "Type"), col(6, "Profile ID"),
          col(7, "PSN Configuration")},
         {at("pw-id", 0), at("oper-status", 1), at("admin", 2), at("pw-type", 3), at("pw-profile-id", 6),
          at("psn-type", 7), at("tdm-port-or-ds0bundle", 7), at("psn-tunnel-or-group-id", 7),
          at("src-udp-port-or-ecid", 7), at("dst-udp-port-or-ecid", 7), at("psn-tunnel-protection", 7)}},
        {"PWC_PROFILES_TBL", "Profiles Table", "/interfaces/pwc/pw-profiles", "pw-profile-id",
         {col(0, "ID"), col(8, "Payload Size"), col(9, "Jitter Buffer"), col(10, "RTP"), col(11, "Payload Suppression"),
          col(12, "Payload Type"), col(13, "LOPS"), col(14, "Alarms Settings"), col(15, "Fill Patterns")},
         {at("pw-profile-id", 0), at("payload-size", 8), at("jitter-buffer-depth", 9), at("rtp-header-used", 10),
          at("rtp-timestamp-mode", 10), at("rtp-timestamp-abs-factor", 10), at("payload-suppression", 11),
          at("payload-type", 12), at("lops-detection", 13), at("conseq-packets-in-sync", 13),
          at("conseq-miss-pkts-out-sync", 13), at("pkt-loss-time-window", 14), at("alarm-thresh", 14),
          at("excessive-pkt-loss-thresh", 14), at("clear-alarm-thresh", 14), at("missing-pkts-to-ses", 14),
          at("ds0-filler", 15), at("cas-alarm-pattern", 15)}},
        {"PWC_BUNDLES_TBL", "DS0 Bundles Table", "/interfaces/pwc/ds0-bundles", "bundle-id",
         {col(0, "ID"), col(2, "Admin"), col(16, "TDM Port"), col(17, "Channels"), col(18, "Description")},
         {at("bundle-id", 0), at("admin", 2), at("bundle-tdm-port", 16), at("bundle-ds0-list", 17),
          at("bundle-desc", 18)}},
        {"PWC_TGROUPS_TBL", "Tunnel Groups Table", "/interfaces/pwc/tunnel-groups", "tunnel-group-id",
         {col(0, "ID"), col(16, "Primary Tunnel"), col(8, "Secondary Tunnel"), col(9, "Active Tunnel"),
          col(12, "Protection Switches")},
         {at("tunnel-group-id", 0), at("tunnel-id-primary", 16), at("tunnel-id-secondary", 8),
          at("curr-active-tunnel", 9), at("num-prot-switches", 12)}},
    };
    return all;
}

}  // namespace

int VIEW_pwc_table(const XML_TABLE_REQUEST *request)
{
    for (const Page &page : pages()) {
        // The null test has to come before strcmp, which may not be given a null pointer. A
        // request without a table name runs through the loop and ends in -1, just as an unknown
        // name does.
        if (request->table == nullptr || std::strcmp(request->table, page.name) != 0)
            continue;
        ENTITY_ID id = 0;
        // A card the session may see nothing of is a card it has not got.
        if (DM_EntityFind(page.instance, &id) != OK || XML_IsBranchEmpty(id) != 0)
            return -1;
        return XML_VIEW_InstanceRows(page.caption, page.name, id, page.count, page.cells.data(),
                                     int(page.cells.size()), page.columns.data(), int(page.columns.size()), 0);
    }
    return -1;
}
