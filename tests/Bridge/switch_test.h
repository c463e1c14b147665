// What tests of the bridge and its neighbours share about the switch: the requests
// sim-switchd logged, and the Ethernet port's "qos-policer-name" as its module reads it.
#pragma once

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/vlan_list.h"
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

// A logged request with its VLAN bitmaps (512 bytes in hex) given as the VLANs they hold.
inline std::string switch_request_vlans(const std::string &request)
{
    std::string out;
    size_t at = 0;
    while (at < request.size()) {
        size_t end = request.find(' ', at);
        if (end == std::string::npos)
            end = request.size();
        std::string field = request.substr(at, end - at);
        if (field.size() == 2 * SMI_VLAN_BMP_SIZE) {
            std::vector<uint8_t> bmp(SMI_VLAN_BMP_SIZE);
            for (size_t i = 0; i < bmp.size(); ++i)
                bmp[i] = uint8_t(std::stoul(field.substr(2 * i, 2), nullptr, 16));
            std::string list;
            for (unsigned v = 0; v < 4096; ++v)
                if (smi_bmp_is_member(bmp.data(), v))
                    list += (list.empty() ? "" : ",") + std::to_string(v);
            field = "{" + list + "}";
        }
        out += (out.empty() ? "" : " ") + field;
        at = end + 1;
    }
    return out;
}

// ----- A bridge started in the test's own engine. The engine's start-up pass after a cold
// start configures the switch, as on a unit: a test waits for that before it configures
// anything itself, and ends the daemons only once the bridge no longer counts as ready.
#include "Bridge/Bridge/bridge_internal.h"
#include "engine/entity_life.h"
#include "engine/notify.h"
#include "hw/hw_api_common.h"

#include <atomic>
#include <memory>
#include <thread>

// Waits (bounded) until every notification queued for an entity before now has been handled.
// The sync message waits on a thread of its own, so that a queue that never drains fails the
// test instead of hanging it. An inhibited entity is handed nothing: there is nothing to wait
// for.
inline bool switch_test_notify_sync(ENTITY_ID id, int timeout_ms = 30000)
{
    if (sDM_IsEntityInhibit(id) == 1)
        return true;
    auto done = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 handled, -1 refused
    std::thread([id, done] { done->store(DM_NotifySync(id) == 0 ? 1 : -1); }).detach();
    return test_wait_for([&] { return done->load() != 0; }, timeout_ms) && done->load() == 1;
}

// Waits (90 s bound) until the engine's start has configured the bridge in the root: every
// port configured and reported (the bridge ready), each port's and then the bridge's queue
// handled (the ports' CONF_DONE among them), and, with ready_bit, the bridge-ready bit set.
// Without ready_bit the bit is left to the test (a start that waits for something more).
inline bool switch_test_start_configured(const std::string &root, ENTITY_ID bridge, bool ready_bit)
{
    auto failed = [&](const char *what) {
        ADD_FAILURE() << what << "; the unit's log:\n" << test_read_file(root + "/var/log/qomd.log");
        return false;
    };
    if (!test_wait_for([] { return BRIDGE_is_ready() == 1; }, 90000))
        return failed("the bridge never became ready");
    for (int port = 1; port <= BRIDGE_PORTS; ++port)
        if (!switch_test_notify_sync(BRIDGE_get_port_id(port), 90000))
            return failed("a port's notifications were not handled");
    if (!switch_test_notify_sync(bridge, 90000))
        return failed("the bridge's notifications were not handled");
    if (ready_bit && !test_wait_for([] {
            uint8_t bit = 0;
            return HW_API_COMMON_get_bridge_ready_reg(&bit) == 0 && bit != 0;
        }, 90000))
        return failed("the bridge-ready bit was never set");
    return true;
}

// Ends the daemons of a bridge started in the test's engine. The bridge stops counting as
// ready first: the switch client takes a ready bridge's lost daemons for a crash and ends
// the process.
inline void switch_test_end_daemons()
{
    if (bridge_user_data *rec = bridge_data(); rec != nullptr)
        rec->bridge_ready = 0;
    HW_API_COMMON_set_bridge_ready_reg(0);
    BRIDGE_kill_ipi_daemons();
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

// Waits for the bridge-ready bit of a unit root: the one wait of every test for the start's
// configuration of the switch and for an application applied. A cold start configures the
// switch and saves it before it sets the bit; on two cores running four tests of units that
// took more than 90 s. The bound leaves room within the 300 s of a test, and a failure tells
// where the unit's log ended.
inline bool switch_test_bridge_ready(const std::string &root, int timeout_ms = 150000)
{
    if (test_wait_for(
            [&] { return (std::strtoul(switch_test_reg(root, {"get", "common", "10"}).c_str(), nullptr, 0) & 0x40) != 0; },
            timeout_ms))
        return true;
    const std::string log = test_read_file(root + "/var/log/qomd.log");
    ADD_FAILURE() << "no bridge-ready bit in " << root << " within " << timeout_ms / 1000
                  << " s; the end of the unit's log:\n"
                  << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    return false;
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
