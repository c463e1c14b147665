// The bridge's readiness and notifications, the details caches and the radio port's PM
// sample, in a started engine whose Init brings sim-switchd up in the test's root. The
// neighbours the bridge follows (mate unit, wayside, radio capacity inputs) are stand-ins
// made here as those modules make them. The pure rules (identifiers, bucket rule, VLAN
// lists, rates, capacity model, ESS share, cause polls, LLDP choice) are tables.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Ethernet/Ethernet.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/switch_test.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/inventory_internal.h"
#include "engine/dm_error.h"
#include "engine/notify.h"
#include "engine/entity_life.h"
#include "engine/param_alarm.h"
#include "engine/privilege.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "hw/smi.h"
#include "smi/smi.h"
#include "support/idc_identity_stand_in.h"
#include "support/board_files.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ----- pure rules

TEST(BridgeRules, IdentifiersBucketsAndVlanLists)
{
    const uint8_t id[8] = {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    char text[23];
    BRIDGE_stp_id_text(id, text, sizeof text);
    EXPECT_STREQ(text, "8000.00:11:22:33:44:55");

    const struct {
        uint32_t rate, cbs;
        int32_t want;
    } buckets[] = {{999, 16777200, 0}, {999, 16777200 - 610, 10}, {1000, 16777200 - 1250, 10},
                   {99999, 16777200 - 125, 1}, {100000, 16777200 - 40, 10}, {64, 0, 16777200 / 61}};
    for (const auto &b : buckets)
        EXPECT_EQ(BRIDGE_marvel_ba(b.rate, b.cbs), b.want) << b.rate << " " << b.cbs;
    EXPECT_EQ(BRIDGE_policer_action_from_smi(1), 0);
    EXPECT_EQ(BRIDGE_policer_action_from_smi(3), 1);
    EXPECT_EQ(BRIDGE_policer_action_from_smi(2), -1);
    EXPECT_EQ(ETH_PORT_convert_stp_state(5), 5);
    EXPECT_EQ(ETH_PORT_convert_stp_state(6), -1);

    const struct {
        std::vector<unsigned> vlans;
        const char *want;
    } lists[] = {{{1, 2, 3, 5, 4091}, "1-3,\n5\n"},
                 {{}, "\n"},
                 {{0, 4090}, "4090\n"},
                 {{7, 9, 10, 4092, 20}, "7,\n9-10,\n20\n"},
                 {{4091, 1}, "1\n"}};
    for (const auto &l : lists) {
        uint8_t bmp[SMI_VLAN_BMP_SIZE] = {};
        for (unsigned v : l.vlans)
            smi_bmp_set(bmp, v);
        EXPECT_EQ(BRIDGE_vlan_bmp_text(bmp), l.want);
    }
}

void put_block(uint8_t *block, uint64_t octets, uint32_t unicasts, uint32_t crc)
{
    be_put32(block, uint32_t(octets >> 32));
    be_put32(block + 4, uint32_t(octets));
    be_put32(block + 12, unicasts);
    be_put32(block + 48, crc);
}

TEST(BridgeRules, RadioRatesCapacityModelAndEssShare)
{
    uint8_t zero[SMI_IF_STATS_SIZE] = {}, now[SMI_IF_STATS_SIZE] = {};
    put_block(now, 10000000, 40000, 3);
    bridge_radio_rates r = bridge_radio_sample_rates(zero, now, 1000);
    EXPECT_EQ(r.frame_rate, 40000u);
    EXPECT_EQ(r.octet_rate, 10000000u);
    EXPECT_EQ(r.error_rate, 3u);
    EXPECT_EQ(r.line_rate, 86400000u);
    r = bridge_radio_sample_rates(zero, now, 500);
    EXPECT_EQ(r.frame_rate, 80000u);
    EXPECT_EQ(r.octet_rate, 20000000u);
    r = bridge_radio_sample_rates(zero, now, 0);  // counts as 1 ms: octets above the limit give 0
    EXPECT_EQ(r.octet_rate, 0u);
    EXPECT_EQ(r.frame_rate, 40000000u);

    uint8_t before[SMI_IF_STATS_SIZE] = {}, after[SMI_IF_STATS_SIZE] = {};
    put_block(before, 0, 0xFFFFFFF0u, 0);
    put_block(after, 0, 0x10, 0);
    EXPECT_EQ(bridge_radio_sample_rates(before, after, 1000).frames, 31u) << "a wrapped counter";

    bridge_capacity_inputs in{400000, 0, 3, 0, 0};
    bridge_capacity_trace trace{};
    uint32_t util = 0;
    ASSERT_EQ(bridge_capacity_utilisation(in, 25000000, &util, &trace), 0);
    EXPECT_EQ(trace.data_size, 6233);
    EXPECT_EQ(trace.packet_size, 514u);
    EXPECT_EQ(trace.throughput, 397359u);
    EXPECT_EQ(util, 50u);
    ASSERT_EQ(bridge_capacity_utilisation(in, 75000000, &util, nullptr), 0);
    EXPECT_EQ(util, 150u) << "clamped by the sample, not here";
    in.mhc_admin = 2;
    ASSERT_EQ(bridge_capacity_utilisation(in, 0, &util, &trace), 0);
    EXPECT_EQ(trace.packet_size, 506u);
    in = {64 * 17, 0, 3, 0, 0};  // data size 0
    EXPECT_EQ(bridge_capacity_utilisation(in, 1, &util, &trace), -1);
    in = {400000, 1, 3, 33, 200};  // TDM takes more than the link carries
    EXPECT_EQ(bridge_capacity_utilisation(in, 1, &util, &trace), -1);
    EXPECT_LT(trace.data_size, 0);

    EXPECT_EQ(bridge_ess_utilisation(300, 700), 30u);
    EXPECT_EQ(bridge_ess_utilisation(0, 0), 0u) << "no movement";
    EXPECT_EQ(bridge_ess_utilisation(500, 0), 100u);
}

TEST(BridgeRules, LldpManagementAddressChoice)
{
    const uint32_t own = 0x0A000005, mate = 0x0A000003, fip = 0x0A000009;
    const struct {
        int slot;
        uint32_t cookie, admin, floating, mate, want;
    } cases[] = {
        {0, 12, 3, 0, mate, own},    {0, 28, 3, 0, 0, own},      {0, 32, 3, 0, mate, 0},
        {0, 12, 4, 0, mate, mate},   {1, 32, 4, 0, 0x0B000000, own}, {0, 29, 4, fip, mate, 0},
        {0, 12, 2, 0, mate, mate},   {0, 12, 2, 0, 0, 0},        {0, 29, 5, fip, mate, mate},
        {1, 28, 2, 0, mate, own},    {1, 29, 2, 0, mate, own},   {1, 32, 2, 0, mate, 0},
        {1, 12, 2, fip, mate, fip},  {1, 29, 5, fip, mate, fip}, {1, 28, 5, fip, mate, 0},
        {0, 12, 7, 0, mate, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bridge_lldp_choose(c.slot, c.cookie, {c.admin, own, c.floating, c.mate}), c.want)
            << "slot " << c.slot << " cookie " << c.cookie << " admin " << c.admin;
}

std::vector<std::string> posted;
int record_post(uint32_t action, uint32_t source, uint8_t cause, uint32_t)
{
    posted.push_back(std::to_string(action) + "/" + std::to_string(source) + "/" + std::to_string(cause));
    return 0;
}

TEST(BridgeRules, CauseRegisterPolls)
{
    const struct {
        uint8_t last, current;
        bool changed;
        std::vector<std::string> want;
    } cases[] = {
        {0x30, 0x20, true, {"1/0/16", "0/0/32"}},
        {0x20, 0x20, false, {}},
        {0x00, 0x02, true, {"0/0/2"}},
        {0x40, 0x00, true, {"1/0/64"}},
    };
    for (const auto &c : cases) {
        posted.clear();
        EXPECT_EQ(bridge_cause_poll(LOCAL_IDU, c.last, c.current, record_post), c.changed);
        EXPECT_EQ(posted, c.want) << int(c.last) << " -> " << int(c.current);
    }
}

// ----- in a started engine

uint32_t protection_admin = 3;
// "board-type" of a daughter board stand-in with the pseudowire card's control beside it
// (0: no daughter board).
uint32_t daughter_board_type = 0;

int build(uint32_t)
{
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0x7FFFFFFF, 0, 0, nullptr, 0, nullptr};
    static DM_INT_DESC prot = plain, ports = plain, capacity = plain, wayside = plain, rx = plain, mhc = plain,
                       shutdown = plain;
    shutdown.def = 2;
    capacity.def = 5;  // the management policer's size as the networking module starts it
    prot.def = protection_admin;
    ports.def = 3;
    wayside.def = 3;
    rx.def = 400000;
    mhc.def = 3;
    for (const char *t : {"platform", "interfaces", "management", "radio", "mrmc", "inventory", "wayside"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mate-idu", "mate-idu", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("mate-idu", "protection-admin", "", 1, 0, ALL_RW_LVL, &prot);
    DM_CreateIntParam("mate-idu", "protection-mode", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("mate-idu", "mate-ip-address", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("multi-radio", "multi-radio", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("multi-radio", "shutdown-link-on-radio-fault", "", 1, 0, ALL_RW_LVL, &shutdown);
    DM_CreateIntParam("multi-radio", "multi-radio-radio-fault", "", 2, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("ip-address", "ip-address", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("ip-address", "ip-address", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("networking", "networking", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("networking", "number-of-ports", "", 1, 0, ALL_RW_LVL, &ports);
    DM_CreateIntParam("networking", "capacity", "", 1, 0, ALL_RW_LVL, &capacity);
    DM_CreateIntParam("wayside", "admin", "", 1, 0, ALL_RW_LVL, &wayside);
    DM_CreateIntParam("wayside", "capacity", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("radio", "mhc-admin", "", 1, 0, ALL_RW_LVL, &mhc);
    DM_CreateIntParam("mrmc", "current-rx-bitrate", "", 1, 0, ALL_RW_LVL, &rx);
    DM_CreateIntParam("inventory", "type-of-tdm-interfaces", "", 1, 0, ALL_RW_LVL, &plain);
    static DM_INT_DESC board_type = plain;
    board_type.def = daughter_board_type;
    if (daughter_board_type != 0) {
        DM_CreateEntity("daughter-board", "daughter-board", nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateIntParam("daughter-board", "board-type", "", 1, 0, ALL_RW_LVL, &board_type);
        DM_CreateEntity("pwc", "pwc", nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ETHERNET_create_entity();
    BRIDGE_create_entity();

    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0);
    DM_CreateInstance("inventory", ENTITY_ID(platform), 0);
    DM_CreateInstance("multi-radio", ENTITY_ID(platform), 0);
    int management = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int networking = DM_CreateInstance("networking", ENTITY_ID(management), 0);
    DM_CreateInstance("ip-address", ENTITY_ID(networking), 0);
    int radio = DM_CreateInstance("radio", DM_ROOT_ID, 0);
    DM_CreateInstance("mrmc", ENTITY_ID(radio), 0);
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    if (daughter_board_type != 0) {
        DM_CreateInstance("daughter-board", ENTITY_ID(platform), 0);
        DM_CreateInstance("pwc", ENTITY_ID(interfaces), 0);
    }
    DM_CreateInstance("wayside", ENTITY_ID(interfaces), 0);
    int ethernet = ETHERNET_create_instance(ENTITY_ID(interfaces));
    return BRIDGE_create_instance(ENTITY_ID(ethernet)) > 0 ? 0 : -1;
}

class BridgeReady : public ::testing::Test {
public:
    std::string root;
    ENTITY_ID bridge = 0;

    void SetUp() override
    {
        root = unit_root();
        test_description_files();
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON), 0);
        std::string sbin = root + "/usr/local/sbin";
        std::filesystem::create_directories(sbin);
        for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"}) {
            std::string to = sbin + "/" + d;
            unlink(to.c_str());
            ASSERT_EQ(link((test_build_dir() + "/sim/sim-switchd").c_str(), to.c_str()), 0) << to;
        }
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(DM_EntityFind("/interfaces/ethernet/bridge", &bridge), 0);
        ASSERT_NE(azg, nullptr);
        ASSERT_TRUE(test_wait_for([&] { return switch_test_ctl(root, "state").size() > 0; }));
        // The cold start's own configuration is done first; with the pseudowire card the
        // bridge-ready bit waits for the card's control.
        ASSERT_TRUE(switch_test_start_configured(root, bridge, daughter_board_type == 0));
    }

    void TearDown() override { switch_test_end_daemons(); }

    int notify(int type, uint32_t cookie = 0, uint32_t value = 0, int index = 0)
    {
        DM_NotifySet set{0, 0, 4, &value};
        return BRIDGE_notifications(bridge, bridge, nullptr, index, cookie, type, type == NOTIFY_SET ? &set : nullptr);
    }
    std::vector<std::string> sent_since(size_t from, int type) const
    {
        return switch_requests_of(switch_requests(root, from), type);
    }
    // The "returned unexpected value" lines of the unit's log.
    std::string unexpected() const
    {
        std::string all = test_read_file(root + "/var/log/qomd.log"), out;
        for (size_t at = all.find("returned unexpected"); at != std::string::npos;
             at = all.find("returned unexpected", at + 1))
            out += all.substr(all.rfind('\n', at) + 1, all.find('\n', at) - all.rfind('\n', at)) ;
        return out;
    }
    // The local cause register's bits of mask become want (the "/int-q" reader applies what
    // the bridge posts).
    static bool cause_becomes(uint8_t mask, uint8_t want)
    {
        return test_wait_for([&] {
            uint8_t cause = 0;
            return HW_API_COMMON_get_lcl_2_rmt_cause(&cause) == 0 && (cause & mask) == want;
        });
    }
    static uint8_t ready_bit()
    {
        uint8_t bit = 0;
        EXPECT_EQ(HW_API_COMMON_get_bridge_ready_reg(&bit), 0);
        return bit;
    }
};

TEST_F(BridgeReady, ReadyConfDoneAndTheMateLink)
{
    bridge_user_data *rec = bridge_data();
    ASSERT_NE(rec, nullptr);
    // From a bridge whose ports have not reported yet.
    rec->bridge_ready = 0;
    for (std::atomic<uint32_t> &r : rec->port_ready)
        r = 0;
    for (int port = 1; port <= 7; ++port) {
        rec->port_ready[port - 1] = 1;
        EXPECT_EQ(notify(NOTIFY_READY), 0);
        EXPECT_EQ(BRIDGE_is_ready(), 0) << port << " ports ready";
    }
    rec->port_ready[7] = 1;
    // The eighth completes it; the SNMP agent this unit lacks is the failing step after it.
    EXPECT_EQ(notify(NOTIFY_READY), -1);
    EXPECT_EQ(BRIDGE_is_ready(), 1);
    EXPECT_EQ(notify(NOTIFY_READY), 0) << "a later one is ignored";

    ASSERT_EQ(HW_API_COMMON_set_bridge_ready_reg(0), 0);
    // Saves are seen in the configuration file's time (the tick watches the file itself, so
    // it stays in place).
    const std::string conf = root + "/etc/ZebOS.conf";
    auto saved_at = [&] {
        std::error_code ec;
        return std::filesystem::last_write_time(conf, ec);
    };
    auto before = saved_at();
    size_t from = switch_requests(root).size();
    rec->port_busy[2] = 1;
    EXPECT_EQ(notify(CONF_DONE), 0);
    EXPECT_EQ(ready_bit(), 0) << "port 3 still busy";
    rec->port_busy[2] = 0;
    rec->pw_card_ready = 0;
    EXPECT_EQ(notify(CONF_DONE), 0);
    EXPECT_EQ(ready_bit(), 0) << "waits for the PW card";
    EXPECT_EQ(saved_at(), before) << "no save while waiting";
    rec->pw_card_ready = 1;
    EXPECT_EQ(notify(CONF_DONE), 0);
    EXPECT_EQ(ready_bit(), 1);
    EXPECT_EQ(sent_since(from, 36).size(), 1u) << "one flush";
    EXPECT_NE(saved_at(), before) << "saved through imish";
    before = saved_at();
    usleep(20000);
    EXPECT_EQ(notify(CONF_DONE), 0);
    EXPECT_EQ(sent_since(from, 36).size(), 1u) << "no second flush";
    EXPECT_NE(saved_at(), before) << "but a second save";

    // A port taken out of service while an application change waits for it gets no
    // notification: it no longer holds up READY, and reports done in its stead.
    ASSERT_EQ(HW_API_COMMON_set_bridge_ready_reg(0), 0);
    const ENTITY_ID eth5 = BRIDGE_get_port_id(5);
    rec->port_ready[4] = 0;
    rec->port_busy[4] = 1;
    EXPECT_EQ(BRIDGE_inhibit_port_entity_handler(eth5, 1), 0);
    EXPECT_EQ(rec->port_ready[4], 1u);
    EXPECT_EQ(rec->port_busy[4], 0u);
    EXPECT_TRUE(test_wait_for([] { return ready_bit() == 1; }));
    EXPECT_EQ(BRIDGE_inhibit_port_entity_handler(eth5, 0), 0);

    // The link to the mate: "disable" with mate communication keeps it up and powered; a
    // 2+2 pair's extension slot powers it down. (Before the bridge is ready: the wayside
    // block the ready part writes has no device in this root.)
    rec->bridge_ready = 0;
    from = switch_requests(root).size();
    EXPECT_EQ(notify(NOTIFY_SET, 12, 3), 0) << unexpected();
    std::vector<std::string> up = sent_since(from, 8), power = sent_since(from, 60);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_NE(up[0].find("prot"), std::string::npos) << up[0];
    ASSERT_EQ(power.size(), 1u);
    EXPECT_NE(power[0].find("prot 0"), std::string::npos) << power[0];
    EXPECT_TRUE(sent_since(from, 9).empty());
    idc_identity_stand_in_set(3, 1, 0);
    from = switch_requests(root).size();
    EXPECT_EQ(notify(NOTIFY_SET, 12, 4), 0);
    EXPECT_EQ(sent_since(from, 9).size(), 1u) << "flag down";
    power = sent_since(from, 60);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_NE(power[0].find("prot 1"), std::string::npos) << power[0];
    idc_identity_stand_in_set(0, 0, 0);

    // The LLDP management address on a stand-alone unit: "2+2-hsb" writes the lower of the
    // own and the mate's address; "1+1-hsb" without a mate address writes nothing.
    const char *lldp = "/interfaces/ethernet/bridge/lldp-management-address";
    ASSERT_EQ(DM_IntSet("/management/networking/ip-address/ip-address", 0x0A000005, DO_MEM), 0);
    ASSERT_EQ(DM_IntSet("/platform/mate-idu/mate-ip-address", 0x0A000003, DO_MEM), 0);
    EXPECT_EQ(notify(NOTIFY_SET, 12, 4), 0);
    uint32_t address = 0;
    EXPECT_EQ(DM_IntGet(lldp, &address, DO_MEM), 0);
    EXPECT_EQ(address, 0x0A000003u);
    ASSERT_EQ(DM_IntSet("/platform/mate-idu/mate-ip-address", 0, DO_MEM), 0);
    ASSERT_EQ(DM_IntSet(lldp, 0x01020304, DO_MEM), 0);
    EXPECT_EQ(notify(NOTIFY_SET, 12, 2), 0);
    EXPECT_EQ(DM_IntGet(lldp, &address, DO_MEM), 0);
    EXPECT_EQ(address, 0x01020304u) << "nothing written";
    // The same rule reached through the bridge's subscription: a new own address with the
    // stored "disable" is the LLDP address.
    ASSERT_EQ(DM_IntSet("/management/networking/ip-address/ip-address", 0x0A000007, DO_MEM | DO_NOTIFY), 0);
    EXPECT_TRUE(test_wait_for([&] { return DM_IntGet(lldp, &address, DO_MEM) == 0 && address == 0x0A000007u; }))
        << std::hex << address;

    // The wayside: enabling it gives port 4 to it; disabling takes the port back, and the
    // wayside's policer, which the port carries in the switch only, is detached and deleted.
    const char *wayside_only = "/interfaces/ethernet/bridge/eth-port[4]/wayside-only";
    ASSERT_EQ(BRIDGE_set_wayside_policer(2, 0), 0);
    EXPECT_EQ(notify(NOTIFY_SET, 11, 2), 0) << unexpected();
    uint32_t only = 0;
    EXPECT_EQ(DM_IntGet(wayside_only, &only, DO_MEM), 0);
    EXPECT_EQ(only, 1u);
    char attached[SMI_QOS_NAME_SIZE + 1] = "";
    EXPECT_EQ(smi_qos_get_port_service_policy(azg, "eth4", attached), 0);
    EXPECT_STREQ(attached, "__wsc_pmap");
    EXPECT_EQ(notify(NOTIFY_SET, 11, 3), 0) << unexpected();
    EXPECT_EQ(DM_IntGet(wayside_only, &only, DO_MEM), 0);
    EXPECT_EQ(only, 0u);
    EXPECT_EQ(BRIDGE_set_wayside_policer(3, 0), 0) << unexpected();
    EXPECT_EQ(smi_qos_get_port_service_policy(azg, "eth4", attached), 0);
    EXPECT_STREQ(attached, "");

    // Radio faults reach the local cause register through "/int-q" (the tick's poll is off
    // with the ready bit clear). A raised LOF raises 0x20.
    ASSERT_EQ(HW_API_COMMON_set_bridge_ready_reg(0), 0);
    ASSERT_EQ(HW_API_COMMON_set_lcl_2_rmt_cause(0), 0);
    DM_AlarmNotify raised{};
    raised.state = 1;
    EXPECT_EQ(BRIDGE_notifications(bridge, bridge, nullptr, 0, 15, NOTIFY_ALARM, &raised), 0);
    EXPECT_TRUE(cause_becomes(0x20, 0x20));
    // Multi-radio with link shutdown on radio fault enabled: the fault (0x40) stands while
    // either radio is faulty.
    const struct {
        uint32_t local, mate;
        uint8_t before, after;
        const char *what;
    } radios[] = {
        {1, 0, 0x00, 0x40, "local fault: raise"},
        {0, 1, 0x00, 0x40, "local clear while the mate radio is faulty: still raise"},
        {0, 0, 0x40, 0x00, "both clear: clear"},
    };
    for (const auto &r : radios) {
        ASSERT_EQ(DM_IntSet("/platform/multi-radio/multi-radio-radio-fault[2]", r.mate, DO_MEM), 0);
        ASSERT_EQ(HW_API_COMMON_set_lcl_2_rmt_cause(r.before), 0);
        EXPECT_EQ(notify(NOTIFY_SET, 18, r.local, 1), 0) << r.what;
        EXPECT_TRUE(cause_becomes(0x40, r.after)) << r.what;
    }
    EXPECT_EQ(notify(NOTIFY_SET, 77, 1), -1);
    EXPECT_EQ(notify(-9), -1);

    // A VLAN the daemons' database lacks (the cold start's single pipe made every VLAN: one
    // is taken out again), and one it has (the start made the reserved ones).
    ASSERT_EQ(switch_test_ctl(root, "vlan delete 4091"), "ok");
    ASSERT_EQ(BRIDGE_is_vlan_in_db(4091), 0);
    DM_ErrnoGet();
    EXPECT_EQ(BRIDGE_check_if_vlan_exist(4091), -1);
    EXPECT_EQ(DM_ErrnoGet(), 2001);
    EXPECT_EQ(BRIDGE_is_vlan_in_db(4094), 1);
    EXPECT_EQ(BRIDGE_check_if_vlan_exist(4094), 0);

    // A port taken out of service with a reset leaves the daemons' bridge as a bare member:
    // out of any aggregator, deleted and added back with spanning tree off, its policer
    // detached, default VLAN 4094. It no longer holds up READY and starts from defaults.
    ASSERT_EQ(smi_qos_set_pmap_name(azg, "pm5"), 0);
    ASSERT_EQ(smi_qos_set_port_service_policy(azg, "eth5", "pm5"), 0);
    ASSERT_EQ(DM_SetParamByName(eth5, "qos-policer-name", 0, 4, "pm5", DO_MEM), 0);
    rec->port_ready[4] = 0;
    from = switch_requests(root).size();
    EXPECT_EQ(BRIDGE_inhibit_port_num(5, 1), 0) << unexpected();
    std::vector<std::string> reset;
    for (int type : {64, 42, 38, 479, 84})
        for (const std::string &r : switch_requests_of(switch_requests(root, from), type))
            reset.push_back(r);
    EXPECT_EQ(reset, (std::vector<std::string>{"64 eth5", "42 eth5 1", "38 eth5 1 1", "479 pm5 eth5", "84 4094 eth5"}));
    EXPECT_STREQ((smi_qos_get_port_service_policy(azg, "eth5", attached), attached), "");
    EXPECT_EQ(sDM_IsEntityInhibit(eth5), 1);
    EXPECT_EQ(rec->port_ready[4], 1u);
    uint32_t force_default = 0;
    EXPECT_EQ(DM_IntGetByName(eth5, "force-default", 0, &force_default, DO_MEM), 0);
    EXPECT_EQ(force_default, 1u);
    EXPECT_EQ(BRIDGE_inhibit_port_entity_handler(eth5, 0), 0);

    // Hiding a whole instance: its parameters and commands are refused and its raised alarm
    // masked away; another module hiding one of them keeps it hidden when the bridge shows
    // them again. The by-name forms find the instance by its path.
    const ENTITY_ID eth3 = BRIDGE_get_port_id(3);
    const char *eth3_path = "/interfaces/ethernet/bridge/eth-port[3]";
    auto user_can = [&](const char *what, bool command) {
        int old = DM_SetPrivilege(3);
        int rc = command ? DM_CanSet(eth3, what) : DM_CanGet(eth3, what);
        DM_SetPrivilege(old);
        return rc == 1;
    };
    auto loc_alarm = [&] {
        int state = -1;
        EXPECT_EQ(DM_AlarmGetByName(eth3, "eth-loc-alarm", 1, &state), 0);
        return state;
    };
    ASSERT_TRUE(user_can("admin", false));
    ASSERT_TRUE(user_can("show-port-status", true));
    char port_text[] = "3";
    ASSERT_EQ(DM_AlarmSetByName(eth3, "eth-loc-alarm", 1, ALARM_RAISE, port_text), 0);
    ASSERT_EQ(loc_alarm(), 1);
    EXPECT_EQ(BRIDGE_inhibit_entity_parameters_handler(eth3, 1), 0) << unexpected();
    EXPECT_FALSE(user_can("admin", false));
    EXPECT_FALSE(user_can("show-port-status", true));
    EXPECT_EQ(loc_alarm(), 0) << "masked";
    const ENTITY_ID other = BRIDGE_get_port_id(7);
    ASSERT_EQ(DM_InhibitCountParam(other, eth3, "admin", 1), 0);
    EXPECT_EQ(BRIDGE_inhibit_entity_parameters_handler(eth3, 0), 0) << unexpected();
    EXPECT_TRUE(user_can("show-port-status", true));
    EXPECT_FALSE(user_can("admin", false)) << "still hidden by the other module";
    ASSERT_EQ(DM_InhibitCountParam(other, eth3, "admin", 0), 0);
    EXPECT_TRUE(user_can("admin", false));
    ASSERT_EQ(DM_AlarmSetByName(eth3, "eth-loc-alarm", 1, ALARM_RAISE, port_text), 0);
    EXPECT_EQ(loc_alarm(), 1) << "unmasked";
    EXPECT_EQ(DM_AlarmSetByName(eth3, "eth-loc-alarm", 1, ALARM_CLEAR, port_text), 0);

    EXPECT_EQ(BRIDGE_inhibit_parameters_by_name_handler(eth3_path, "admin", 0, reinterpret_cast<void *>(1)), 0);
    EXPECT_FALSE(user_can("admin", false));
    EXPECT_EQ(BRIDGE_inhibit_parameters_by_name_handler(eth3_path, "admin", 0, nullptr), 0);
    EXPECT_TRUE(user_can("admin", false));
    EXPECT_EQ(BRIDGE_inhibit_parameters_by_name_handler("/interfaces/ethernet/bridge/eth-port[9]", "admin", 0, nullptr),
              -1);
    EXPECT_EQ(BRIDGE_inhibit_entity_by_name_handler(eth3_path, 1), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(eth3), 1);
    EXPECT_EQ(BRIDGE_inhibit_entity_by_name_handler(eth3_path, 0), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(eth3), 0);
    EXPECT_EQ(BRIDGE_inhibit_entity_by_name_handler("/no/such/instance", 1), -1);

    // Read-only for every parameter but the internal ones.
    ASSERT_EQ(DM_DoAll(eth3, 0, 0, nullptr, BRIDGE_set_entity_parameter_read_only_privilege), 0);
    int level = -1;
    EXPECT_EQ(DM_GetParamPrivilegeByName(eth3, "admin", &level), 0);
    EXPECT_EQ(level, RO_LVL);
    EXPECT_EQ(DM_GetParamPrivilegeByName(eth3, "force-default", &level), 0);
    EXPECT_EQ(level, INTERNAL_LVL);

    // Port 1 or 8 reporting a special function: the maps are written port by port up to it,
    // then -1; its own map and those of the internal ports stay as they were.
    for (int special : {1, 8}) {
        SCOPED_TRACE(special);
        const uint16_t mark = 0x7FF;
        auto map_of = [](int sw_bit) {
            uint16_t v = 0;
            EXPECT_EQ(marvelRegRead(16 + sw_bit, 6, &v), 0) << sw_bit;
            return v;
        };
        for (int sw_bit = 0; sw_bit <= 10; ++sw_bit)
            ASSERT_EQ(marvelRegWrite(16 + sw_bit, 6, mark), 0) << sw_bit;
        auto *port = static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(BRIDGE_get_port_id(special)));
        ASSERT_NE(port, nullptr);
        const uint32_t traffic = port->traffic;
        port->traffic = 0;
        EXPECT_EQ(BRIDGE_configure_port_base(bridge, 0), -1);
        port->traffic = traffic;
        for (int n = 1; n < special; ++n)
            EXPECT_NE(map_of(ETH_PORT_get_port_sw_bit(n)), mark) << "eth" << n << " written";
        for (int n = special; n <= 8; ++n)
            EXPECT_EQ(map_of(ETH_PORT_get_port_sw_bit(n)), mark) << "eth" << n;
        EXPECT_EQ(map_of(6), mark) << "cpu";
    }
    EXPECT_EQ(BRIDGE_configure_port_base(bridge, 0), 0) << unexpected();

    // A port reporting ready for the first time beside the saved file: skipped unless it was
    // told to start from defaults, which disables it first and configures it fully.
    ASSERT_TRUE(std::filesystem::exists(conf));
    for (uint32_t force : {0u, 1u}) {
        SCOPED_TRACE(force);
        ASSERT_EQ(DM_IntSetByName(eth3, "admin", 0, 2, DO_MEM), 0);
        ASSERT_EQ(DM_IntSetByName(eth3, "force-default", 0, force, DO_MEM), 0);
        rec->port_ready[2] = 0;
        from = switch_requests(root).size();
        EXPECT_EQ(ETH_PORT_configure_switch_application(eth3, 1, 0, 1), 0) << unexpected();
        EXPECT_EQ(rec->port_ready[2], 1u);
        // Only eth3's own requests: the other ports' periodic reads (e.g. eth8's flow control)
        // may fall in between.
        std::vector<std::string> sent;
        for (const std::string &r : switch_requests(root, from))
            if (r.find(" eth3") != std::string::npos)
                sent.push_back(r);
        if (force == 0) {
            EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(sent);
        } else {
            // Disabled (flag down, PHY off) before the first request of the configuration.
            ASSERT_GE(sent.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
                      (std::vector<std::string>{"9 eth3 0", "60 eth3 1", "484 eth3 0"}));
            EXPECT_NE(std::find(sent.begin(), sent.end(), "78 2 2 eth3"), sent.end()) << "hybrid traffic port";
            EXPECT_EQ(switch_requests_of(sent, 90).size(), 1u);
        }
        uint32_t admin = 0;
        EXPECT_EQ(DM_IntGetByName(eth3, "admin", 0, &admin, DO_MEM), 0);
        EXPECT_EQ(admin, force ? 3u : 2u);
    }
    ASSERT_EQ(DM_IntSetByName(eth3, "force-default", 0, 0, DO_MEM), 0);
}

// With the pseudowire card a cold start waits for the card's control before the bridge
// declares its configuration done; the control's report opens the ports, also when the card
// gave up.
struct BridgePwCard : BridgeReady {
    void SetUp() override
    {
        daughter_board_type = 16;
        BridgeReady::SetUp();
    }
};

TEST_F(BridgePwCard, ColdStartWaitsForTheCard)
{
    // The start has configured every port, each reported done, and the bridge is ready; the
    // card's control has not reported.
    bridge_user_data *rec = bridge_data();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->pw_card_ready, 0u);
    for (int port = 1; port <= 8; ++port)
        EXPECT_EQ(rec->port_busy[port - 1], 0u) << port;
    EXPECT_EQ(BRIDGE_is_ready(), 1);
    EXPECT_EQ(ready_bit(), 0) << "the last port done, the card not yet";
    BRIDGE_set_pw_ready(0);
    EXPECT_TRUE(test_wait_for([] { return ready_bit() == 1; }));
    EXPECT_EQ(rec->pw_card_ready, 1u);
}

TEST_F(BridgeReady, DetailsCachesAndTheRadioSample)
{
    ENTITY_ID port3 = BRIDGE_get_port_id(3), port8 = BRIDGE_get_port_id(8);
    auto *rec3 = static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(port3));
    ASSERT_NE(rec3, nullptr);
    EXPECT_EQ(switch_test_ctl(root, "mstp port eth3 role=3 state=4 cost=2000"), "ok");
    rec3->refresh &= 0x00FFFFFFu;
    size_t from = switch_requests(root).size();
    uint32_t role = 0, state = 0, cost = 0;
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[3]/role", &role, DO_DEF), 0);
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[3]/state", &state, DO_DEF), 0);
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[3]/designated-path-cost", &cost, DO_DEF), 0);
    EXPECT_EQ(role, 3u);
    EXPECT_EQ(state, 4u);
    EXPECT_EQ(cost, 2000u);
    EXPECT_EQ(sent_since(from, 182).size(), 1u) << "one record for the three values";
    // The port's next tick clears the bit: the next get asks again.
    EXPECT_EQ(switch_test_ctl(root, "mstp port eth3 role=2"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return (rec3->refresh & 0x80000000u) == 0; })) << "the tick's";
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[3]/role", &role, DO_DEF), 0);
    EXPECT_EQ(role, 2u);
    EXPECT_EQ(sent_since(from, 182).size(), 2u);
    // Port 7 of a sub-type 7 board shows disabled whatever the daemon says, without asking it;
    // its role is still the daemon's.
    const InventoryState board = inventory_state;
    inventory_state.board_type = 7;
    inventory_state.board_sub_type = 7;
    ENTITY_ID port7 = BRIDGE_get_port_id(7);
    auto *rec7 = static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(port7));
    ASSERT_NE(rec7, nullptr);
    EXPECT_EQ(switch_test_ctl(root, "mstp port eth7 role=3 state=3"), "ok");
    rec7->refresh &= 0x00FFFFFFu;
    from = switch_requests(root).size();
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[7]/state", &state, DO_DEF), 0);
    EXPECT_EQ(state, 5u);
    EXPECT_EQ(sent_since(from, 182).size(), 0u);
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[7]/role", &role, DO_DEF), 0);
    EXPECT_EQ(role, 3u);
    inventory_state = board;
    rec7->refresh &= 0x00FFFFFFu;
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[7]/state", &state, DO_DEF), 0);
    EXPECT_EQ(state, 3u) << "another board shows the daemon's state";

    // The policer classes: one policy-map record serves every class value of the port; a
    // slot the map leaves empty (classes in slots 1 and 3 only) has its name emptied and
    // keeps its other values.
    ASSERT_EQ(smi_qos_set_pmap_name(azg, "pm3"), 0);
    for (const char *c : {"c1", "c3"}) {
        ASSERT_EQ(smi_qos_set_cmap_name(azg, c), 0);
        ASSERT_EQ(smi_qos_cmap_match_traffic_set(azg, c, 0x10000, 1), 0);
    }
    ASSERT_EQ(smi_mls_qos_pmapc_police(azg, "c1", "pm3", 999, 0, 16777200 - 61 * 10, 0xfffff0, 1, 2), 0);
    ASSERT_EQ(smi_mls_qos_pmapc_police(azg, "c3", "pm3", 1000, 0, 16777200 - 125 * 7, 0xfffff0, 3, 2), 0);
    ASSERT_EQ(switch_test_ctl(root, "qos slots pm3 c1 - c3"), "ok");
    ASSERT_EQ(smi_qos_set_port_service_policy(azg, "eth3", "pm3"), 0) << "the port's policer is the switch's";
    for (int slot : {2, 4, 5}) {
        ASSERT_EQ(DM_SetParamByName(port3, "qos-policer-class-name", slot, 4, "old", DO_MEM), 0);
        ASSERT_EQ(DM_IntSetByName(port3, "qos-policer-rate", slot, 77, DO_MEM), 0);
        ASSERT_EQ(DM_IntSetByName(port3, "qos-policer-cbs", slot, 5, DO_MEM), 0);
    }
    rec3->refresh &= 0x00FFFFFFu;
    from = switch_requests(root).size();
    char cname[51] = "";
    ASSERT_EQ(DM_GetParamByName(port3, "qos-policer-class-name", 1, 50, cname, DO_DEF), 0);
    EXPECT_STREQ(cname, "c1");
    const struct {
        const char *name;
        int index;
        uint32_t want;
    } policer[] = {{"qos-policer-rate", 1, 999},     {"qos-policer-cbs", 1, 10}, {"qos-policer-action", 1, 0},
                   {"qos-policer-type", 3, 0x10000}, {"qos-policer-cbs", 3, 7},  {"qos-policer-action", 3, 1},
                   {"qos-policer-rate", 2, 77},      {"qos-policer-cbs", 2, 5},  {"qos-policer-rate", 4, 77},
                   {"qos-policer-cbs", 4, 5},        {"qos-policer-rate", 5, 77}, {"qos-policer-cbs", 5, 5}};
    for (const auto &v : policer) {
        uint32_t got = 0;
        EXPECT_EQ(DM_IntGetByName(port3, v.name, v.index, &got, DO_DEF), 0) << v.name << v.index;
        EXPECT_EQ(got, v.want) << v.name << "[" << v.index << "]";
    }
    for (int slot : {1, 2, 3, 4, 5}) {
        ASSERT_EQ(DM_GetParamByName(port3, "qos-policer-class-name", slot, 50, cname, DO_DEF), 0);
        EXPECT_STREQ(cname, slot == 1 ? "c1" : slot == 3 ? "c3" : "") << slot;
    }
    EXPECT_EQ(sent_since(from, 445).size(), 1u) << "one policy-map record";

    // The radio port's sample: 40000 frames and 10000000 octets since the counters started.
    port_pms_calc pm{};
    EXPECT_EQ(switch_test_ctl(root, "stats eth8 in_unicasts=40000 good_octets_rcv=10000000"), "ok");
    ASSERT_EQ(ETH_PORT_update_radio_pm_stat(port8, &pm), 0);
    EXPECT_EQ(pm.frame_rate[1], 40000u);
    EXPECT_EQ(pm.octet_rate[1], 10000000u);
    EXPECT_EQ(pm.line_rate[1], 86400000u);
    EXPECT_EQ(pm.utilization, 20u) << "10 Mbyte/s on the 400000 model";
    uint32_t copied = 0;
    ASSERT_EQ(DM_IntGet("/interfaces/ethernet/bridge/eth-port[8]/in-uni-casts", &copied, DO_MEM), 0);
    EXPECT_EQ(copied, 40000u) << "the counters were copied";

    // A refused request fails the sample and keeps the previous block.
    EXPECT_EQ(switch_test_ctl(root, "status 22 -1"), "ok");
    EXPECT_EQ(ETH_PORT_update_radio_pm_stat(port8, &pm), -1);
    EXPECT_EQ(switch_test_ctl(root, "stats eth8 in_unicasts=40100 good_octets_rcv=10050000"), "ok");
    ASSERT_EQ(ETH_PORT_update_radio_pm_stat(port8, &pm), 0);
    EXPECT_EQ(pm.octet_rate_sum[1], 10000000u + pm.octet_rate[1]);
    EXPECT_GE(pm.octet_rate_peak[1], 10000000u);
    // 50000 octets in 100 frames since the first sample (not since zero: 10050000 in 40100).
    ASSERT_GT(pm.frame_rate[1], 0u);
    EXPECT_NEAR(double(pm.octet_rate[1]) / pm.frame_rate[1], 500.0, 10.0);
    // A receive bit rate leaving no data (size 0) fails the sample as a zero throughput does;
    // one leaving 63 of Ethernet throughput stores any sample above it as 100 %.
    ASSERT_EQ(DM_IntSet("/radio/mrmc/current-rx-bitrate", 64 * 17, DO_MEM), 0);
    EXPECT_EQ(switch_test_ctl(root, "stats eth8 in_unicasts=40200 good_octets_rcv=10150000"), "ok");
    EXPECT_EQ(ETH_PORT_update_radio_pm_stat(port8, &pm), -1);
    ASSERT_EQ(DM_IntSet("/radio/mrmc/current-rx-bitrate", 64 * 18, DO_MEM), 0);
    ASSERT_EQ(ETH_PORT_update_radio_pm_stat(port8, &pm), 0);
    EXPECT_GT(pm.octet_rate[1], 0u) << "the 100000 octets since the sample before the failed one";
    EXPECT_EQ(pm.utilization, 100u);
    EXPECT_EQ(pm.utilization_peak, 100u);
    ASSERT_EQ(DM_IntSet("/radio/mrmc/current-rx-bitrate", 400000, DO_MEM), 0);
    // The ESS share: the GFP bytes sent out of all sent (idle ones too) since the sample
    // before, from the ESS's latched counters (the low words here).
    uint32_t ess = 0;
    ASSERT_EQ(hw_sim_ess_set(root, 0x200000D4, 300), 0);
    ASSERT_EQ(hw_sim_ess_set(root, 0x200000DC, 700), 0);
    EXPECT_EQ(ETH_PORT_Calculate_Utilization_According_to_ESS_Counter(port8, &ess), 0);
    EXPECT_EQ(ess, 30u);

    // The spanning-tree daemon's role change of eth3 (rstp): a standby unit drops it, the
    // active one keeps it in the port's event record and sends the event.
    api_msg_alarm change{};
    std::memcpy(change.stp_role, "eth3", 4);
    change.stp_role[20] = 0x40;
    be_put32(change.stp_role + 24, 3);
    be_put32(change.stp_role + 28, 3);
    const uint8_t root_id[8] = {0x80, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(change.stp_role + 32, root_id, sizeof root_id);
    be_put32(change.stp_role + 40, 1);
    ASSERT_EQ(DM_IntSetByName(bridge, "stp-protocol", 0, 2, DO_MEM), 0);
    auto recorded = [&] {
        for (uint8_t b : rec3->stp_role_event)
            if (b != 0)
                return true;
        return false;
    };
    std::memset(rec3->stp_role_event, 0, sizeof rec3->stp_role_event);
    ASSERT_EQ(DM_IntSet("/platform/mate-idu/protection-mode", 1, DO_MEM), 0);
    BRIDGE_stp_role_event(17, 6, &change);
    EXPECT_FALSE(recorded()) << "standby";
    ASSERT_EQ(DM_IntSet("/platform/mate-idu/protection-mode", 0, DO_MEM), 0);
    const uint32_t events = DM_EventGetSequence();
    BRIDGE_stp_role_event(17, 6, &change);
    EXPECT_TRUE(recorded()) << "active";
    EXPECT_GT(DM_EventGetSequence(), events);
    ASSERT_EQ(DM_IntSetByName(bridge, "stp-protocol", 0, 0, DO_MEM), 0);
}

}  // namespace
