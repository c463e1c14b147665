// The bridge in a started engine whose Init brings the switching daemons up in the test's
// root (sim-switchd under the daemons' names): the management ports given back to traffic,
// the management capacity, the internal ports for out-of-band and in-band management and
// for a protected pair, a switch that refuses the wayside MII's reserved VLAN, and the save
// through imish. Stand-ins play the networking settings and the mate unit as those modules
// will have them. A second engine adds the radio and port 8's traffic manager.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/switch_test.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/notify.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"
#include "start/global.h"
#include "support/idc_identity_stand_in.h"
#include "support/board_files.h"
#include "support/bridge_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t protection_admin = 3;
uint32_t management_type = 0;
uint32_t management_vlan = 1;
uint32_t management_ports = 3;

// The radio interface enabled and the radio port's traffic manager, as their modules will
// have them ("radio-if-interface" enable, "enhanced-tm" "admin" under eth-port 8).
bool radio_with_traffic_manager = false;

int build(uint32_t)
{
    static DM_INT_DESC enable = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    enable.def = 2;
    if (radio_with_traffic_manager) {
        DM_CreateEntity("radio", "radio", nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateIntParam("radio", "radio-if-interface", "", 1, 0, ALL_RW_LVL, &enable);
        DM_CreateEntity("enhanced-tm", "enhanced-tm", nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateIntParam("enhanced-tm", "admin", "", 1, 0, ALL_RW_LVL, &enable);
    }
    if (bridge_stand_in_tree({protection_admin, management_type, management_vlan, management_ports}) != 0)
        return -1;
    if (radio_with_traffic_manager) {
        ENTITY_ID port8 = 0;
        if (DM_CreateInstance("radio", DM_ROOT_ID, 0) <= 0 ||
            DM_EntityFind("/interfaces/ethernet/bridge/eth-port[8]", &port8) != OK ||
            DM_CreateInstance("enhanced-tm", port8, 0) <= 0)
            return -1;
    }
    return 0;
}

// The daemons and their shell in the root, as sim/unit lays them out.
void lay_daemons(const std::string &root, bool with_imish = true)
{
    std::string sbin = root + "/usr/local/sbin";
    std::filesystem::create_directories(sbin);
    for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"}) {
        if (std::string(d) == "imish" && !with_imish)
            continue;
        std::string to = sbin + "/" + d;
        unlink(to.c_str());
        ASSERT_EQ(link((test_build_dir() + "/sim/sim-switchd").c_str(), to.c_str()), 0) << to;
    }
}

class BridgeEngine : public ::testing::Test {
public:
    std::string root;
    ENTITY_ID bridge = 0;
    int ctl = -1;

    void SetUp() override
    {
        root = unit_root();
        test_description_files();
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON), 0);
        lay_daemons(root);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(DM_EntityFind("/interfaces/ethernet/bridge", &bridge), 0);
        ASSERT_NE(azg, nullptr) << "the bridge's start-up made its handle";
        // The cold start's own configuration of the switch (the application, the ports, the
        // mate link) is done before a test configures anything itself.
        ASSERT_TRUE(switch_test_start_configured(root, bridge, true));
        ASSERT_TRUE(test_wait_for([&] {
            ctl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un a {};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root + "/sim/switchd.ctl").c_str());
            if (connect(ctl, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
                return true;
            close(ctl);
            return false;
        }));
    }

    void TearDown() override
    {
        if (ctl >= 0)
            close(ctl);
        switch_test_end_daemons();
    }

    // The requests the switch was sent (since a mark). A mark first lets the bridge and its
    // ports handle what was notified to them (the bridge's handling notifies the ports, and
    // theirs the bridge), so that what follows it is the test's own and the ports' periodic
    // reads (a ready bridge's ports read the switch every tick).
    size_t mark() const
    {
        EXPECT_TRUE(switch_test_notify_sync(bridge));
        for (int port = 1; port <= 8; ++port)
            EXPECT_TRUE(switch_test_notify_sync(BRIDGE_get_port_id(port))) << port;
        EXPECT_TRUE(switch_test_notify_sync(bridge));
        return switch_requests(root).size();
    }
    std::vector<std::string> sent(size_t from = 0) const { return switch_requests(root, from); }

    static void reserved_vlans(std::initializer_list<int> ids)
    {
        for (int v : ids)
            ASSERT_EQ(smi_vlan_add(azg, "1", nullptr, v, SMI_VLAN_ACTIVE, VLAN_CVLAN), 0) << v;
    }
};

}  // namespace

TEST_F(BridgeEngine, ManagementPortsGivenBackToTrafficComeBackDisabled)
{
    auto port_value = [](int port, const char *name) {
        uint32_t v = 99;
        std::string path = "/interfaces/ethernet/bridge/eth-port[" + std::to_string(port) + "]/" + name;
        EXPECT_EQ(DM_IntGet(path.c_str(), &v, DO_MEM), 0) << path;
        return v;
    };
    ASSERT_EQ(BRIDGE_set_num_of_management_ports(3), 0);
    for (int port = 5; port <= 7; ++port)
        EXPECT_EQ(port_value(port, "management-only"), 1u) << port;
    ASSERT_EQ(BRIDGE_set_num_of_management_ports(1), 0);
    for (int port = 5; port <= 6; ++port) {
        EXPECT_EQ(port_value(port, "admin"), 3u) << port;
        EXPECT_EQ(port_value(port, "management-only"), 0u) << port;
    }
    EXPECT_EQ(port_value(7, "management-only"), 1u);

    // A capacity with management ports sizes and attaches the policer; with none, nothing.
    size_t before = mark();
    ASSERT_EQ(BRIDGE_set_management_capacity(5), 0);
    std::vector<std::string> capacity = sent(before);
    EXPECT_NE(std::find(capacity.begin(), capacity.end(), "478 __mgmt_pmap eth7"), capacity.end());
    uint32_t rate = 0, unit = 0, cbs = 0, ebs = 0, action = 0, fc = 0;
    ASSERT_EQ(smi_mls_qos_pmapc_police_get(azg, "__mgmt_cmap", "__mgmt_pmap", &rate, &unit, &cbs, &ebs, &action, &fc), 0);
    EXPECT_EQ(rate, 2000u);
    EXPECT_EQ(cbs, 204000u);
    char pmap[SMI_QOS_NAME_SIZE + 1] = "";
    ASSERT_EQ(smi_qos_get_port_service_policy(azg, "eth7", pmap), 0);
    EXPECT_STREQ(pmap, "__mgmt_pmap");
    ASSERT_EQ(DM_IntSet("/management/networking/number-of-ports", 0, DO_DEF), 0);
    before = mark();
    ASSERT_EQ(BRIDGE_set_management_capacity(2), 0);
    // None of the policer's requests (each names its map or class). A ready bridge's ports
    // and the engine's other entities go on asking the switch meanwhile, with request types
    // the capacity's window shares (the ports' "79" reads, the service OAM's "409 1").
    for (const std::string &r : sent(before))
        EXPECT_EQ(r.find("__mgmt_"), std::string::npos) << r;
}

TEST_F(BridgeEngine, InternalPortsOutOfBandAndInBand)
{
    reserved_vlans({4092, 4093, 4094});
    ASSERT_EQ(BRIDGE_configure_internal_port(bridge, 1, 0), 0);
    uint16_t vid = 0;
    ASSERT_EQ(smi_vlan_get_default_vid(azg, "cpu", &vid), 0);
    EXPECT_EQ(vid, 4094);
    ASSERT_EQ(smi_vlan_get_default_vid(azg, "prot", &vid), 0);
    EXPECT_EQ(vid, 4092);
    uint32_t flags = 0, down = 1;
    ASSERT_EQ(smi_if_get_flags(azg, "prot", &flags), 0);
    ASSERT_EQ(smi_if_get_phy_power_down_status(azg, 0, "prot", &down), 0);
    EXPECT_EQ(flags & 1, 1u) << "an unprotected unit keeps the mate link up: it can talk to a mate";
    EXPECT_EQ(down, 0u);

    // In band on VLAN 100, which the switch does not have: it is created for the cpu port.
    // (The cold start's single pipe put every VLAN in the bridge.) The settings are only
    // stored: a notified type change would have the ready bridge configure the cpu port
    // itself, racing the call under test.
    ASSERT_EQ(switch_test_ctl(root, "vlan delete 100"), "ok");
    ASSERT_EQ(DM_IntSet("/management/networking/type", 1, DO_MEM), 0);
    ASSERT_EQ(DM_IntSet("/management/networking/vlan", 100, DO_MEM), 0);
    size_t before = mark();
    ASSERT_EQ(BRIDGE_configure_internal_port(bridge, 1, 1), 0);
    std::vector<std::string> seen = sent(before);
    EXPECT_EQ(switch_requests_of(seen, 76).size(), 1u) << "VLAN 100 added once";
    ASSERT_EQ(smi_vlan_get_default_vid(azg, "cpu", &vid), 0);
    EXPECT_EQ(vid, 100);
    uint32_t stored = 0;
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[6]/management-vlan", &stored, DO_MEM), 0);
    EXPECT_EQ(stored, 100u);
}

TEST_F(BridgeEngine, TwoPlusTwoOnSlotTwoClosesTheMateLink)
{
    reserved_vlans({4092, 4093, 4094});
    ASSERT_EQ(DM_IntSet("/platform/mate-idu/protection-admin", 4, DO_DEF), 0);
    ASSERT_EQ(DM_NotifySync(bridge), 0);
    struct Case {
        int slot;
        uint32_t up, down;
    } cases[] = {{2, 0, 1}, {1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        idc_identity_stand_in_set(c.slot, 0, 0);
        ASSERT_EQ(BRIDGE_configure_internal_port(bridge, 1, 0), 0);
        uint32_t flags = 0, down = 9;
        ASSERT_EQ(smi_if_get_flags(azg, "prot", &flags), 0);
        ASSERT_EQ(smi_if_get_phy_power_down_status(azg, 0, "prot", &down), 0);
        EXPECT_EQ(flags & 1, c.up);
        EXPECT_EQ(down, c.down);
    }
}

TEST_F(BridgeEngine, WaysideMiiRefusingItsReservedVlanStopsBeforeTheMateLink)
{
    // The switch has no VLAN 4092 (the cold start made it: it is taken out again): the
    // wayside MII cannot take it.
    reserved_vlans({4093, 4094});
    ASSERT_EQ(switch_test_ctl(root, "vlan delete 4092"), "ok");
    size_t before = mark();
    EXPECT_EQ(BRIDGE_configure_internal_port(bridge, 1, 0), -1);
    // The internal ports' requests (the ports' periodic reads fall in between under load).
    std::vector<std::string> seen;
    for (const std::string &r : sent(before))
        for (const char *port : {" cpu", " wsc", " prot"})
            if (r.find(port) != std::string::npos) {
                seen.push_back(r);
                break;
            }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind("86 wsc", 0), 0u) << seen.back();
    for (const std::string &s : seen)
        EXPECT_EQ(s.find("prot"), std::string::npos) << s;
}

TEST_F(BridgeEngine, SaveThroughImishAndItsFailure)
{
    ASSERT_EQ(BRIDGE_write_to_disk(), 0);
    std::string conf = test_read_file(root + "/etc/ZebOS.conf");
    EXPECT_NE(conf.find("bridge 1 type 3 topology 0\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.substr(conf.size() - 4), "end\n");
    // A change is in the daemons' running file by the time its answer arrives.
    ASSERT_EQ(smi_vlan_add(azg, "1", nullptr, 3077, SMI_VLAN_ACTIVE, VLAN_CVLAN), 0);
    EXPECT_NE(test_read_file(root + "/var/run/switchd.running").find("\nvlan 3077 state "), std::string::npos);
    // A reader that still has the file open goes on reading the text it opened, however
    // many changes are saved meanwhile; the file has each change as its answer arrives,
    // while that reader holds it and after.
    const std::string running = root + "/var/run/switchd.running";
    int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto held_text = [held] {
        std::string t(1 << 20, '\0');
        ssize_t n = pread(held, t.data(), t.size(), 0);
        t.resize(n > 0 ? size_t(n) : 0);
        return t;
    };
    const std::string opened = held_text();
    EXPECT_EQ(opened.substr(opened.size() - 4), "end\n");
    for (uint16_t vid : {3078, 3079, 3080, 3081}) {
        ASSERT_EQ(smi_vlan_add(azg, "1", nullptr, vid, SMI_VLAN_ACTIVE, VLAN_CVLAN), 0);
        if (vid < 3080)
            EXPECT_EQ(held_text(), opened) << vid;
        else if (vid == 3080)
            close(held);
        std::string now = test_read_file(running);
        EXPECT_NE(now.find("\nvlan " + std::to_string(vid) + " state "), std::string::npos) << vid;
        EXPECT_EQ(now.substr(now.size() - 4), "end\n") << vid;
    }

    ASSERT_EQ(unlink((root + "/usr/local/sbin/imish").c_str()), 0);
    EXPECT_EQ(BRIDGE_write_to_disk(), -1);
    EXPECT_NE(test_read_file(root + "/var/log/qomd.log").find("Configuration was not written to disk"),
              std::string::npos);
    static const char *const none[] = {"enable\n"};
    EXPECT_EQ(CMD_ExecuteCommands("/bin/true", 0, none, 0, nullptr), -1) << "nothing to send, nothing run";
    // The switch still answers through the same handle.
    uint32_t exist = 0;
    ASSERT_EQ(smi_bridge_exist(azg, "1", &exist), 0);
    EXPECT_EQ(exist, 1u);
}

// The same engine with the radio interface enabled and port 8's traffic manager.
class BridgeEngineRadio : public BridgeEngine {
public:
    void SetUp() override
    {
        radio_with_traffic_manager = true;
        BridgeEngine::SetUp();
    }
    void TearDown() override
    {
        BridgeEngine::TearDown();
        radio_with_traffic_manager = false;
    }
};

// With the radio port's traffic manager enabled, port 8 keeps its shaper off (4103) and all
// its queues strict; another port is not bound by it; with the manager disabled port 8
// takes both.
TEST_F(BridgeEngineRadio, TheTrafficManagerKeepsTheRadioPortsShaperOffAndItsQueuesStrict)
{
    auto set = [](int port, const char *name, uint32_t value) {
        DM_ErrnoGet();
        const std::string path = "/interfaces/ethernet/bridge/eth-port[" + std::to_string(port) + "]/" + name;
        int rc = DM_IntSet(path.c_str(), value, DO_DEF);
        int code = DM_ErrnoGet();
        return rc == 0 ? 0 : (code != 0 ? code : -1);
    };
    ENTITY_ID port8 = 0;
    ASSERT_EQ(DM_EntityFind("/interfaces/ethernet/bridge/eth-port[8]", &port8), 0);
    ASSERT_TRUE(test_wait_for([&] { return GLOBAL_IsEntityReady(port8) == 1; }, 60000));
    EXPECT_EQ(set(8, "qos-egress-shaper", 1), 4103) << "the shaper refused on the radio port";
    for (uint32_t scheme : {1u, 2u, 3u})
        EXPECT_NE(set(8, "qos-scheduling-scheme", scheme), 0) << scheme;
    EXPECT_EQ(set(8, "qos-scheduling-scheme", 0), 0);
    EXPECT_EQ(set(8, "qos-egress-shaper", 0), 0);
    EXPECT_EQ(set(3, "qos-scheduling-scheme", 3), 0);

    ASSERT_EQ(DM_IntSet("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin", 1, DO_DEF), 0);
    EXPECT_EQ(set(8, "qos-scheduling-scheme", 1), 0);
    EXPECT_EQ(set(8, "qos-egress-shaper", 1), 0);
    uint32_t rate = 0, unit = 9;
    ASSERT_EQ(smi_qos_get_traffic_shape(azg, "eth8", &rate, &unit), 0);
    EXPECT_GT(rate, 0u);
}

// The bridge's custom BPDUs (spanning tree, GVRP) and then the slow protocols (ESMC, LACP):
// a refused slow protocol is logged and does not fail the setting; a refused custom BPDU
// does, before the next request.
TEST_F(BridgeEngine, TunnellingGoesOnPastARefusedSlowProtocol)
{
    auto tunnelling = [&] {
        std::string state = switch_test_ctl(root, "state");
        size_t at = state.find("bridge-tunnelling ");
        return at == std::string::npos ? std::string() : state.substr(at, state.find('\n', at) - at);
    };
    ASSERT_EQ(BRIDGE_set_bridge_tunneling(bridge, 1), 0);
    EXPECT_EQ(tunnelling(), "bridge-tunnelling 0=2 4=2 7=2 12=2");

    ASSERT_EQ(switch_test_ctl(root, "tunnel refuse 12"), "ok");
    EXPECT_EQ(BRIDGE_set_bridge_tunneling(bridge, 0), 0);
    EXPECT_EQ(tunnelling(), "bridge-tunnelling 0=1 4=1 7=2 12=2") << "the slow protocols stop at their first refusal";
    EXPECT_NE(test_read_file(root + "/var/log/qomd.log")
                  .find("smi_bridge_tunneling(azg, IPI_BRIDGE_NAME, SMI_PROTO_ESMC, code) - returned unexpected value"),
              std::string::npos);

    ASSERT_EQ(switch_test_ctl(root, "tunnel refuse 0"), "ok");
    EXPECT_EQ(BRIDGE_set_bridge_tunneling(bridge, 1), -1);
    EXPECT_EQ(tunnelling(), "bridge-tunnelling 0=1 4=1 7=2 12=2") << "nothing after the refused spanning tree";
    EXPECT_EQ(BRIDGE_set_bridge_tunneling(bridge, 0), 0);
    EXPECT_EQ(tunnelling(), "bridge-tunnelling 0=1 4=1 7=1 12=1");
}
