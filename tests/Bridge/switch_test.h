// What tests of the bridge and its neighbours share about the switch: the requests
// sim-switchd logged, and the Ethernet port's "qos-policer-name" as its module reads it.
#pragma once

#include "Bridge/Bridge.h"
#include "Bridge/vlan_list.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// The requests sim-switchd logged in a root, each as "TYPE VALUE..." (its fields' values in
// the order sent, texts as they stand).
inline std::vector<std::string> switch_requests(const std::string &root, size_t from = 0)
{
    std::vector<std::string> out;
    std::string all = test_read_file(root + "/sim/switchd.log");
    size_t n = 0;
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(at, end - at);
        size_t t = line.find("\"type\":");
        if (t == std::string::npos || n++ < from)
            continue;
        std::string entry = std::to_string(std::atoi(line.c_str() + t + 7));
        for (size_t v = line.find("\"value\":"); v != std::string::npos; v = line.find("\"value\":", v + 8)) {
            size_t at_value = v + 8;
            if (line[at_value] == '"')
                entry += " " + line.substr(at_value + 1, line.find('"', at_value + 1) - at_value - 1);
            else
                entry += " " + line.substr(at_value, line.find_first_of(",}", at_value) - at_value);
        }
        out.push_back(entry);
    }
    return out;
}

// True when one line of a table printed by the CLI holds every part.
inline bool switch_test_row_with(const std::string &table, const std::vector<std::string> &parts)
{
    for (size_t at = 0, end; at < table.size(); at = end + 1) {
        end = table.find('\n', at);
        if (end == std::string::npos)
            end = table.size();
        const std::string line = table.substr(at, end - at);
        bool all = true;
        for (const std::string &part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// sim-reg on a unit root with the given arguments; its output (a failed run fails the test).
inline std::string switch_test_reg(const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(test_run(argv, &out), 0) << out;
    return out;
}

// A line to sim-switchd's control socket of a unit root; its answer ("state" answers lines).
inline std::string switch_test_ctl(const std::string &root, const std::string &line)
{
    return test_sim_ask(root + "/sim/switchd.ctl", line, line == "state");
}

// The hex of a record of a daemon's alarm (sim-switchd's "alarm MODULE ID FIELD=HEX"): the
// interface name padded to its field, then the bytes.
inline std::string switch_test_record(const std::string &name, int name_size, const std::string &rest_hex)
{
    std::string hex;
    for (char c : name) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", unsigned(uint8_t(c)));
        hex += b;
    }
    hex += std::string(size_t(2 * (name_size - int(name.size()))), '0');
    return hex + rest_hex;
}

// The bridge's VLAN database ("vlan-db"), which the bridge reads from the switch: VLANs
// 1..4090 of the simulated switch become exactly those of the list; true when it took them.
inline bool switch_test_vlan_db(const std::string &root, const std::vector<unsigned> &list)
{
    std::vector<bool> wanted(4091, false);
    std::string add = "vlan add", drop = "vlan delete";
    for (unsigned v : list)
        if (v <= 4090) {
            wanted[v] = true;
            add += " " + std::to_string(v);
        }
    for (unsigned v = 1; v <= 4090; ++v)
        if (!wanted[v])
            drop += " " + std::to_string(v);
    if (switch_test_ctl(root, drop) != "ok")
        return false;
    return add == "vlan add" || switch_test_ctl(root, add) == "ok";
}

// A command of an instance (its path) run by a client of the privilege: whether it
// succeeded, what it printed, the engine's error.
struct SwitchCmdRun {
    bool ok;
    std::string out;
    uint32_t dm_errno;
};
inline SwitchCmdRun switch_test_cmd(UnitParams &p, const std::string &at, const std::string &line, uint32_t privilege)
{
    RequestHeader h;
    h.privilege = privilege;
    RequestReply r;
    std::string name = at + "/" + line.substr(0, line.find(' '));
    bool sent = p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
    std::string out;
    for (const auto &[type, text] : r.intermediate)
        out += text;
    return {sent && r.retval == 0, out, r.dm_errno};
}

// The requests of one type.
inline std::vector<std::string> switch_requests_of(const std::vector<std::string> &all, int type)
{
    std::vector<std::string> out;
    std::string key = std::to_string(type);
    for (const std::string &r : all)
        if (r == key || r.rfind(key + " ", 0) == 0)
            out.push_back(r);
    return out;
}

// Get hook of an eth-port stand-in's "qos-policer-name": the policy the switch has on the
// port (create the parameter with PARAM_GETBYHOOK).
inline int switch_port_policer_name(ENTITY_ID id, int, int len, void *dst)
{
    char port[8], pmap[SMI_QOS_NAME_SIZE + 1] = "";
    std::snprintf(port, sizeof port, "eth%d", DM_GetEntityInstance(id));
    if (azg != nullptr)
        smi_qos_get_port_service_policy(azg, port, pmap);
    std::memset(dst, 0, size_t(len));
    std::memcpy(dst, pmap, std::min(std::strlen(pmap), size_t(len) - 1));
    return 0;
}

// ---------------------------------------------------------------------------------------
// The start's own configuration: a cold start configures the switch for the stored
// application and sets the bridge-ready bit (common register 10, 0x40) once every port has
// reported done.

// Waits for the bridge-ready bit of a unit root (a loaded machine's start takes long).
inline bool switch_test_bridge_ready(const std::string &root, int timeout_ms = 90000)
{
    return test_wait_for(
        [&] { return (std::strtoul(switch_test_reg(root, {"get", "common", "10"}).c_str(), nullptr, 0) & 0x40) != 0; },
        timeout_ms);
}

// Applies an Ethernet application at run time ("actual-ethernet-application"): first waits
// for the start's own configuration (a change made while it runs finds the bridge not ready
// and keeps what the start put in the switch), then for the bridge-ready bit of the change.
inline bool switch_test_apply(UnitParams &p, const std::string &root, const std::string &application)
{
    return switch_test_bridge_ready(root) &&
           p.set("/interfaces/ethernet/bridge/actual-ethernet-application", application, 5) &&
           switch_test_bridge_ready(root);
}
