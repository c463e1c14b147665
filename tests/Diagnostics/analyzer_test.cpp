// The traffic test's activation on an engine of its own in a child process, with stand-ins
// for the neighbours the unit does not have yet (protection, networking, wayside, the
// bridge's out-of-band station, the PDH port group with its two commands) on a cross-connect
// extension board with 16 PDH ports: the preparation one second apart, the Ethernet
// generator with and without loss of frame, "both" without trails, and "stop" leaving the
// preparation in place. A set before the instance is ready only stores the value.
#include "Diagnostics/Diagnostics.h"

#include "engine/command.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "engine/entity.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "start/global.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string AN = "/diagnostics/analyzer/";

std::mutex commands_m;
std::vector<std::string> port_group_commands;

int record_command(uint32_t, int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; i++)
        line += (i > 0 ? " " : "") + std::string(argv[i]);
    std::lock_guard<std::mutex> g(commands_m);
    port_group_commands.push_back(line);
    return 0;
}

const MK_COMMAND port_group_rows[] = {
    {"enable-all-ports", "", 0, 0, record_command, nullptr},
    {"disable-all-ports", "", 0, 0, record_command, nullptr},
};

// The neighbours the preparation turns off, with the engine time at which each was set to
// its off value: the steps are judged on the engine's clock, not by when a test that shares
// a loaded machine happened to look.
struct Prepared {
    const char *type, *parent, *param;
    uint32_t def, off;
    std::atomic<int32_t> set_at{-1};
};
Prepared prepared_steps[3] = {{"mate-idu", "/platform", "protection-admin", 2, 3},
                              {"networking", "/management", "number-of-ports", 6, 0},
                              {"wayside", "/interfaces", "admin", 2, 3}};

template <int I>
int stamp_set(ENTITY_ID, int, uint32_t value)
{
    if (value == prepared_steps[I].off)
        prepared_steps[I].set_at.store(DM_GetTimeMs());
    return 0;
}

int hooked_stand_in(int i, DM_INT_SET_HOOK hook)
{
    static DM_INT_DESC descs[3];
    const Prepared &p = prepared_steps[i];
    descs[i] = {hook, nullptr, nullptr, p.def, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
    ENTITY_ID parent = 0;
    if (test_stand_in_type(p.type, {}) != 0 ||
        DM_CreateIntParam(p.type, p.param, p.param, 1, 0, ALL_RW_LVL, &descs[i]) != 0 ||
        DM_EntityFind(p.parent, &parent) != 0)
        return -1;
    return DM_CreateInstance(p.type, parent, 0);
}

int build(uint32_t)
{
    if (ANALYZER_create_entity() != 0 ||
        MK_CreateType({"port-group", "PDH port group", nullptr, nullptr, nullptr, nullptr},
                      {{{}, {}, port_group_rows}}) != 0)
        return -1;
    if (test_stand_in("platform", "", 0, {{"max-physical-ports", 16}}) <= 0 ||
        test_stand_in("inventory", "/platform", 0, {{"num-of-tdm-interfaces", 16}, {"mux-sub-type", 0}}) <= 0 ||
        test_stand_in("idc-board", "/platform", 0, {{"hw-mode", 1}, {"xc-role", 1}}) <= 0 ||
        hooked_stand_in(0, stamp_set<0>) <= 0 || test_stand_in("management", "", 0, {}) <= 0 ||
        hooked_stand_in(1, stamp_set<1>) <= 0 || test_stand_in("interfaces", "", 0, {}) <= 0 ||
        hooked_stand_in(2, stamp_set<2>) <= 0 ||
        test_stand_in("ethernet", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("bridge", "/interfaces/ethernet", 0, {{"oob-station", 0}}) <= 0 ||
        test_stand_in("pdh", "/interfaces", 0, {}) <= 0)
        return -1;
    ENTITY_ID pdh = 0;
    if (DM_EntityFind("/interfaces/pdh", &pdh) != 0 || DM_CreateInstance("port-group", pdh, 0) <= 0)
        return -1;
    int diagnostics = test_stand_in("diagnostics", "", 0, {});
    if (diagnostics <= 0 || ANALYZER_create_instance(ENTITY_ID(diagnostics)) <= 0)
        return -1;
    // Not ready yet: the value is kept and nothing runs.
    return DM_IntSet((AN + "analyzer_activate").c_str(), 1, DO_DEF);
}

uint32_t value(const std::string &path)
{
    uint32_t v = 0xFFFFFFFFu;
    DM_IntGet(path.c_str(), &v, DO_DEF);
    return v;
}

// The board's side of a register, as sim-reg reads and sets it.
std::string sim_reg(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit_root()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(test_run(argv, &out), 0) << out;
    return out;
}

uint32_t bist_register() { return uint32_t(std::strtoul(sim_reg({"get", "common", "7"}).c_str(), nullptr, 0)); }

// What the session was told so far (reply headers and all).
std::string session_text(int fd)
{
    static std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        all.append(buf, size_t(n));
    return all;
}

bool told(int fd, const std::string &text)
{
    return test_wait_for([&] { return session_text(fd).find(text) != std::string::npos; });
}

std::vector<std::string> commands()
{
    std::lock_guard<std::mutex> g(commands_m);
    return port_group_commands;
}

int run()
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    for (FPGA_DEVICE *dev : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_ETHERNET, FPGA_DEV_ID_E1T1})
        HW_API_COMMON_init_fpga_dev_id(dev);
    if (DM_Init(build, 0) != 0)
        return 10;
    ENTITY_ID analyzer = 0;
    if (DM_EntityFind("/diagnostics/analyzer", &analyzer) != 0)
        return 11;
    EXPECT_TRUE(test_wait_for([&] { return GLOBAL_IsEntityReady(analyzer) == 1; }));

    // 16 PDH ports: channels 0..15.
    uint32_t min = 9, max = 0;
    EXPECT_EQ(DM_GetParamMinMax((AN + "e1t1-channel").c_str(), &min, &max, nullptr), 0);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 15u);
    // The set made before the instance was ready was stored and started nothing.
    usleep(300000);
    EXPECT_EQ(value(AN + "analyzer_activate"), 1u);
    EXPECT_EQ(value("/platform/mate-idu/protection-admin"), 2u);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 12;
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    DM_SetClientSocket(pair[0]);
    EXPECT_EQ(HW_API_ETHERNET_set_mute(0xFF), 0);
    EXPECT_EQ(DM_IntSet((AN + "e1t1-channel").c_str(), 5, DO_DEF), 0);

    // "ethernet_only": protection, management ports and wayside off about a second apart,
    // then the generator.
    EXPECT_EQ(DM_IntSet((AN + "analyzer_activate").c_str(), 1, DO_DEF), 0);
    const std::string prepared[3] = {"/platform/mate-idu/protection-admin", "/management/networking/number-of-ports",
                                     "/interfaces/wayside/admin"};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(test_wait_for([&] { return value(prepared[i]) == prepared_steps[i].off; }, 30000)) << prepared[i];
    // Each step a second of engine time after the one before.
    for (int i = 1; i < 3; i++) {
        int32_t before = prepared_steps[i - 1].set_at.load(), at = prepared_steps[i].set_at.load();
        EXPECT_GE(before, 0) << prepared[i - 1];
        EXPECT_GE(int64_t(at) - before, 1000) << prepared[i];
    }
    EXPECT_TRUE(test_wait_for([] { return value("/interfaces/ethernet/bridge/oob-station") == 1; }));
    // The engine keeps the value once the generator's hook is done.
    EXPECT_TRUE(test_wait_for([] { return value(AN + "ethernet-bit-admin") == 1; }));
    uint8_t mute = 0xAA;
    EXPECT_EQ(HW_API_ETHERNET_get_mute(&mute), 0);
    EXPECT_EQ(mute, 0);
    EXPECT_NE(bist_register() & 0x20, 0u);
    EXPECT_EQ(value(AN + "ethernet-bit-admin-status"), 0u);
    // The E1/T1 generator was switched off for the channel.
    EXPECT_TRUE(test_wait_for([] {
        auto c = commands();
        return !c.empty() && c.back() == "disable-all-ports ram";
    }));

    // Set from a session, the generator tells it how the start went; with loss of frame on
    // the radio the start succeeds and the status says failed.
    EXPECT_EQ(DM_IntSet((AN + "ethernet-bit-admin").c_str(), 1, DO_DEF), 0);
    EXPECT_TRUE(told(pair[1], "Ethernet generator - running\n"));
    sim_reg({"set", "e1t1", "58", "2"});
    EXPECT_EQ(DM_IntSet((AN + "ethernet-bit-admin").c_str(), 2, DO_DEF), 0);
    EXPECT_TRUE(told(pair[1], "Ethernet generator - NOT running (LOF = 0x2)\n"));
    EXPECT_EQ(value(AN + "ethernet-bit-admin-status"), 1u);
    EXPECT_EQ(value("/interfaces/ethernet/bridge/oob-station"), 2u);
    sim_reg({"set", "e1t1", "58", "0"});

    // "both" on a cross-connect extension: the E1/T1 generator on channel 5 with the ports
    // enabled in memory, no trails touched.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_IntSet((AN + "analyzer_activate").c_str(), 4, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return value(AN + "e1t1-bit-admin") == 1; }));
    EXPECT_EQ(commands().back(), "enable-all-ports ram");
    uint8_t on = 0;
    EXPECT_EQ(HW_API_COMMON_get_e1t1_bist_off_on(&on, 5), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(value(AN + "e1t1-bit-admin-status"), 0u);
    EXPECT_EQ(value(AN + "e1t1-channel"), 5u);
    EXPECT_EQ(DM_IntSet((AN + "e1t1-bit-admin").c_str(), 2, DO_DEF), 0);
    EXPECT_TRUE(told(pair[1], "E1/T1 generator - running\n"));
    EXPECT_EQ(test_unit_log_since(mark).find("TRAILS_"), std::string::npos) << test_unit_log_since(mark);

    // "stop": both generators off, the preparation stays as it was.
    EXPECT_EQ(DM_IntSet((AN + "analyzer_activate").c_str(), 0, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return value("/interfaces/ethernet/bridge/oob-station") == 0; }));
    EXPECT_TRUE(test_wait_for([] { return commands().back() == "disable-all-ports ram"; }));
    EXPECT_TRUE(test_wait_for([] { return (bist_register() & 0x20) == 0; }));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(value(prepared[i]), prepared_steps[i].off) << prepared[i];
    DM_SetClientSocket(0);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(Analyzer, ActivationPreparesTheUnitAndSwitchesTheGenerators) { EXPECT_EQ(test_in_child(run), 0); }
