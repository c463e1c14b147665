// The radio's capacity and its admin beside stand-ins for the modules that own the other
// figures (the radio script's capacity, the trails, the wayside), the radio Ethernet port
// and synchronisation, on an engine of its own in a child process, reached through its own
// request server as a user's requests reach it.
#include "Radio/Radio.h"

#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "support/board_files.h"
#include "support/radio_stand_ins.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

int build(uint32_t)
{
    if (RADIO_create_entity() != 0)
        return -1;
    if (test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("inventory", "/platform", 0, {{"board-type", 7}, {"board-sub-type", 1}, {"type-of-tdm-interfaces", 1}}) <= 0 ||
        RADIO_create_instance(DM_ROOT_ID) <= 0 || test_stand_in("mrmc", "/radio", 0, {{"max-radio-vc", 100}}) <= 0 ||
        test_stand_in("interfaces", "", 0, {}) <= 0 ||
        test_stand_in("wayside", "/interfaces", 0, {{"admin", 2}, {"capacity", 1}}) <= 0 ||
        test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("trails", "/interfaces/pdh", 0, {{"radio-vcs-used-by-trails", 20}}) <= 0 ||
        test_stand_in("ethernet", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("bridge", "/interfaces/ethernet", 0, {}) <= 0 ||
        test_stand_in("eth-port", "/interfaces/ethernet/bridge", 8,
                      {{"lag-port", 0}, {"edge-port", 0}, {"qos-egress-shaper", 0}},
                      {{"qos-policer-name", 50}, {"if-meps-list", -8}, {"if-mips-list", -8}}) <= 0 ||
        test_stand_in("sync", "/interfaces", 0, {}, {{"local-sync-source", 24, 4}}) <= 0)
        return -1;
    return 0;
}

struct Client {
    RequestClient c;
    uint32_t radio = 0;

    bool set(const char *path, const char *value, uint32_t *dm_errno = nullptr)
    {
        RequestReply r;
        bool ok = c.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r);
        if (dm_errno != nullptr)
            *dm_errno = r.dm_errno;
        return ok && r.retval == 0;
    }
    std::string get(const char *path)
    {
        RequestReply r;
        if (!c.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(0)}, &r) || r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    std::string command(const char *name)
    {
        RequestReply r;
        EXPECT_TRUE(c.call(FID_CMD_ExecCommand, {rq_int(radio), rq_str(name), rq_str(name)}, &r));
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return out;
    }
};

int32_t raw(const char *path)
{
    uint32_t v = 0;
    return DM_IntGet(path, &v, DO_DEF) == 0 ? int32_t(v) : -2;
}

int alarm()
{
    int state = -1;
    DM_AlarmGet("/radio/requested-cap-exceeds-radio-cap-alarm", &state);
    return state;
}

int run()
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    for (FPGA_DEVICE *dev : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_ETHERNET, FPGA_DEV_ID_AUX, FPGA_DEV_ID_PROTECTION})
        HW_API_COMMON_init_fpga_dev_id(dev);
    if (DM_Init(build, 0) != 0 || RADIO_is_enabled() != 1)
        return 10;
    DM_SetPrivilege(4);
    Client cl;
    if (!test_wait_for([&] { return cl.c.connect(); }) || DM_EntityFind("/radio", &cl.radio) != 0)
        return 11;

    // Kbps entered are rounded up to whole VCs of 2112 Kbps (E1) and shown back as Kbps.
    EXPECT_TRUE(cl.set("/radio/high-priority-ethernet-bw", "5000"));
    EXPECT_EQ(raw("/radio/high-priority-ethernet-bw"), 3);
    EXPECT_EQ(cl.get("/radio/high-priority-ethernet-bw"), "6336");
    EXPECT_FALSE(cl.set("/radio/high-priority-ethernet-bw", "50x"));

    // Scheme 1 with 10 VCs, a wide wayside and 20 trail VCs of 100: 69 left, and trails
    // may take 84 at most of the 89 that Ethernet and wayside leave.
    EXPECT_TRUE(cl.set("/radio/traffic-priority-scheme", "high-ethernet-over-tdm"));
    EXPECT_EQ(DM_IntSet("/radio/high-priority-ethernet-bw", 10, DO_DEF), 0);
    EXPECT_EQ(raw("/radio/current-available-capacity"), 69);
    EXPECT_EQ(raw("/radio/max-available-tdm-cap"), 84);
    EXPECT_EQ(raw("/radio/max-high-ethernet-capacity"), 79);
    EXPECT_TRUE(test_wait_for([] { return alarm() == 0; }));
    // More Ethernet than the script can carry is refused.
    uint32_t err = 0;
    EXPECT_FALSE(cl.set("/radio/high-priority-ethernet-bw", "200000", &err));
    EXPECT_EQ(err, 9401u);

    // 90 trail VCs: over-committed, shown as -1 with the alarm at the next tick; the trails'
    // own maximum does not count them.
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/trails/radio-vcs-used-by-trails", 90, DO_DEF), 0);
    EXPECT_EQ(raw("/radio/current-available-capacity"), -1);
    EXPECT_EQ(raw("/radio/max-available-tdm-cap"), 84);
    EXPECT_TRUE(test_wait_for([] { return alarm() == 1; }));
    std::string status = cl.command("show-radio-vc-status");
    EXPECT_NE(status.find("Maximal Script Capacity:100\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Ethernet Priority Feature: ENABLED\nILLEGAL CONFIGURATION\n"), std::string::npos) << status;
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/trails/radio-vcs-used-by-trails", 20, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return alarm() == 0; }));
    EXPECT_NE(cl.command("show-radio-vc-status").find("Remaining VCs:\t69\n"), std::string::npos);

    // The scheme and the reserved VCs as the Ethernet FPGA holds them; a mode the register
    // may hold but no scheme names is shown as unknown.
    std::string regs = cl.command("show-registers");
    EXPECT_NE(regs.find("Ethernet Priority Mode\t= high-ethernet-over-tdm\nEthernet Reserved VCs\t= 0xA\n"),
              std::string::npos)
        << regs;
    EXPECT_EQ(HW_API_ETHERNET_set_priority_mode(3), 0);
    regs = cl.command("show-registers");
    EXPECT_NE(regs.find("Ethernet Priority Mode\t= unknown\n"), std::string::npos) << regs;

    // Disabling is refused while the radio port is in a LAG, or the radio is a clock source.
    EXPECT_EQ(DM_IntSet("/interfaces/ethernet/bridge/eth-port[8]/lag-port", 1, DO_DEF), 0);
    EXPECT_FALSE(cl.set("/radio/radio-if-interface", "disable", &err));
    EXPECT_EQ(err, 6138u);
    EXPECT_EQ(DM_IntSet("/interfaces/ethernet/bridge/eth-port[8]/lag-port", 0, DO_DEF), 0);
    uint32_t source[6] = {1, 0, 1, 5, 0, 0};  // valid, slot 0, radio, VC 5
    EXPECT_EQ(DM_BufferSet("/interfaces/sync/local-sync-source[3]", sizeof source, source, DO_DEF), 0);
    EXPECT_FALSE(cl.set("/radio/radio-if-interface", "disable", &err));
    EXPECT_EQ(err, 9402u);
    source[2] = 2;  // an STM-1 source is no reason
    EXPECT_EQ(DM_BufferSet("/interfaces/sync/local-sync-source[3]", sizeof source, source, DO_DEF), 0);
    EXPECT_EQ(raw("/radio/radio-if-interface"), 2);

    // Ethernet settings on the radio port: the user is told and must answer first.
    EXPECT_EQ(DM_IntSet("/interfaces/ethernet/bridge/eth-port[8]/edge-port", 1, DO_DEF), 0);
    cl.c.lines.push_back("y");
    RequestReply r;
    EXPECT_TRUE(cl.c.call(FID_DM_SetParam, {rq_str("/radio/radio-if-interface"), rq_int(0), rq_str("disable"), rq_int(0)},
                          &r));
    std::string told;
    for (const auto &[type, text] : r.intermediate)
        told += text;
    EXPECT_NE(told.find("Ethernet settings"), std::string::npos) << told;
    EXPECT_EQ(raw("/radio/radio-if-interface"), 3);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(RadioCapacity, VcsAreSharedBetweenEthernetWaysideAndTrails)
{
    test_description_files();
    unit_mkdirs(unit_path("/tmp"));
    EXPECT_EQ(test_in_child(run), 0);
}
