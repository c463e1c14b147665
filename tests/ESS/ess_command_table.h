// The radio entity's engineering commands as the unit must list them, and the rows of the
// engine's command listing ("debug show-commands") that the tests hold them against.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The ESS's 44 commands in their order (privilege 5; 0x2200 for those that change the
// hardware), then the traffic manager's two page-register commands, registered last.
struct EssCommandRow {
    const char *name;
    uint32_t flags;
};
inline const std::vector<EssCommandRow> &ess_command_table()
{
    static const std::vector<EssCommandRow> rows = {
        {"show-ess-modes", 0x2000},
        {"ess-write", 0x2200},
        {"ess-read", 0x2000},
        {"show-ft2kb-table", 0x2000},
        {"show-ft-table-entry", 0x2000},
        {"show-ft2hl-table", 0x2000},
        {"show-ft-desc", 0x2000},
        {"flush-hc", 0x2200},
        {"clear-hc-counters", 0x2200},
        {"show-cos-to-queue-table", 0x2000},
        {"show-gmac-configurations", 0x2000},
        {"show-hc-configurations", 0x2000},
        {"show-queue-configurations", 0x2000},
        {"show-hc-counters", 0x2000},
        {"show-sync-counters", 0x2000},
        {"show-cut-through-counters", 0x2000},
        {"show-gfp-counters", 0x2000},
        {"show-queue-counters", 0x2000},
        {"clear-queue-counters", 0x2000},
        {"show-gmac-counters", 0x2000},
        {"clear-gmac-counters", 0x2000},
        {"dump-hc-registers", 0x2200},
        {"dump-gmac-registers", 0x2000},
        {"dump-queue-registers", 0x2000},
        {"show-etm-relevant-registers", 0x2000},
        {"show-radio-faults-reg", 0x2000},
        {"get-lmhc-ingress-fifo-stat", 0x2000},
        {"get-lmhc-ingress-slave-counter", 0x2000},
        {"get-lmhc-ingress-slave-max-fill-level", 0x2000},
        {"clear-lmhc-ingress-slave-counter", 0x2200},
        {"clear-lmhc-ingress-slave-fifo-fill-level", 0x2200},
        {"get-lmhc-ingress-master-counter", 0x2000},
        {"get-lmhc-ingress-master-max-fill-level", 0x2000},
        {"clear-lmhc-ingress-master-counter", 0x2200},
        {"clear-lmhc-ingress-master-fifo-fill-level", 0x2200},
        {"get-lmhc-egress-fifo-stat", 0x2000},
        {"get-lmhc-egress-slave-counter", 0x2000},
        {"get-lmhc-egress-slave-max-fill-level", 0x2000},
        {"clear-lmhc-egress-slave-counter", 0x2200},
        {"clear-lmhc-egress-slave-fifo-fill-level", 0x2200},
        {"get-lmhc-egress-master-counter", 0x2000},
        {"get-lmhc-egress-master-max-fill-level", 0x2000},
        {"clear-lmhc-egress-master-counter", 0x2200},
        {"clear-lmhc-egress-master-fifo-fill-level", 0x2200},
    };
    return rows;
}
// fpga-write is logged in the configuration change log like ess-write.
inline const std::vector<EssCommandRow> &page_register_commands()
{
    static const std::vector<EssCommandRow> rows = {{"fpga-read", 0x2000}, {"fpga-write", 0x2200}};
    return rows;
}

// One row of "debug show-commands": the command's name, whether it is inhibited, the
// privilege it needs and its flags.
struct ListedCommand {
    std::string name;
    int inhibited = -1, privilege = -1;
    uint32_t flags = 0;
};

// The listed commands of one entity ("radio", "interfaces/ethernet/bridge/eth-port[8]") in
// listing order, without its sub-entities' and the names the listing wraps over two lines.
inline std::vector<ListedCommand> listed_commands(const std::string &listing, const std::string &entity)
{
    std::vector<ListedCommand> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(entity + "/", 0) != 0)
            continue;
        std::istringstream row(line);
        ListedCommand c;
        std::string path, time, flags;
        row >> path >> c.inhibited >> c.privilege >> time >> flags;
        c.name = path.substr(entity.size() + 1);
        if (c.name.empty() || c.name.find('/') != std::string::npos || flags.empty())
            continue;
        c.flags = uint32_t(std::stoul(flags, nullptr, 16));
        out.push_back(c);
    }
    return out;
}
