// The auxiliary channels in a started engine, over the simulated FPGA: the user channel's
// hardware type following its settings, the radio link's id-mismatch alarm and the
// protection role; the wayside's admin and capacity reaching the wayside block through the
// bridge, its refusal beside PTP-optimised transport, a bridge that failed, the radio
// module disabling it and its admin re-applied at a warm start; the built-in-test
// container. Stand-ins play the framer, the protection module and the bridge with its
// ports as those modules will have them; the switch is sim-switchd, reached through the
// bridge's handle.
#include "Auxiliary/Auxiliary.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/switch_test.h"
#include "Diagnostics/Diagnostics.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"
#include "support/board_files.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both flags are read while DM_Init builds and starts the tree, so they must have their value
// before SetUp runs. The derived fixtures set them in their constructors and put them back in
// their destructors, so the next test in the same process starts plain.
bool bridge_fails = false;  // the bridge stand-in's Init fails
bool warm = false;          // a warm start with the wayside enabled wide beside PTP transport

int bridge_init(ENTITY_ID) { return bridge_fails ? -1 : 0; }

// One entity the engine needs but whose real module is not used here. The type doubles as its
// name, parent is an absolute path with an empty string for the root, and each entry of params
// becomes a plain integer parameter.
struct StandIn {
    const char *type, *parent;
    int instance;
    std::vector<const char *> params;
};
// Order matters: build creates the instances from top to bottom and looks each parent up by path,
// so a parent has to stand above its children. The enhanced-tm entry, for example, needs
// eth-port[8] to exist already.
const StandIn stand_ins[] = {
    {"radio", "", 0, {}},
    {"framer", "/radio", 0, {}},
    {"mate-idu", "/platform", 0, {"protection-mode", "protection-admin"}},
    {"ethernet", "/interfaces", 0, {}},
    {"bridge", "/interfaces/ethernet", 0, {}},
    {"eth-port", "/interfaces/ethernet/bridge", 4,
     {"wayside-auto-negotiation", "wayside-duplex", "wayside-ethernet-rate", "wayside-capacity"}},
    {"eth-port", "/interfaces/ethernet/bridge", 8, {}},
    {"enhanced-tm", "/interfaces/ethernet/bridge/eth-port[8]", 0, {"admin", "ptp-optimized-transport-admin"}},
};

int build(uint32_t)
{
    // Static storage keeps the descriptors valid after build has returned, since the engine is
    // handed only their addresses.
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
    static const DM_ALARM_DESC alarm = {};
    DM_CreateEntity("platform", "platform", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("interfaces", "interfaces", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("diagnostics", "diagnostics", nullptr, nullptr, nullptr, nullptr, nullptr);
    for (const StandIn &s : stand_ins) {
        DM_CreateEntity(s.type, s.type, std::string(s.type) == "bridge" ? bridge_init : nullptr, nullptr, nullptr,
                        nullptr, nullptr);
        for (const char *p : s.params)
            DM_CreateIntParam(s.type, p, p, 1, 0, ALL_RW_LVL, &plain);
    }
    // The policer name is not stored: PARAM_GETBYHOOK has each read answered by
    // switch_port_policer_name.
    static const DM_BUFFER_DESC policer = {50, nullptr, switch_port_policer_name, nullptr, nullptr, 0, nullptr};
    DM_CreateParam("eth-port", "qos-policer-name", "qos-policer-name", 1, PARAM_GETBYHOOK, ALL_RW_LVL, &policer);
    DM_CreateAlarmParam("framer", "radio-link-id-mismatch", 1, &alarm);
    BUILT_IN_TEST_create_entity();
    AUXILIARY_create_entity();
    EOW_create_entity();
    UC_create_entity();
    WAYSIDE_create_entity();

    DM_CreateInstance("platform", DM_ROOT_ID, 0);
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    int diagnostics = DM_CreateInstance("diagnostics", DM_ROOT_ID, 0);
    for (const StandIn &s : stand_ins) {
        ENTITY_ID parent = DM_ROOT_ID;
        if (*s.parent != '\0')
            DM_EntityFind(s.parent, &parent);
        DM_CreateInstance(s.type, parent, s.instance);
    }
    // The create functions return the new entity's id, which is then the parent of the next level:
    // the eow and the user channel hang under auxiliary, while the wayside sits beside it directly
    // under interfaces.
    int aux = AUXILIARY_create_instance(ENTITY_ID(interfaces));
    EOW_create_instance(ENTITY_ID(aux));
    UC_create_instance(ENTITY_ID(aux));
    int wayside = WAYSIDE_create_instance(ENTITY_ID(interfaces));
    BUILT_IN_TEST_create_instance(ENTITY_ID(diagnostics));
    // The values a warm start finds are written once the instances exist and before build returns,
    // so they are in place when the entities initialise. Admin 2 is enabled and capacity 1 the
    // high rate; the traffic manager gets both its settings enabled, the very pair that refuses a
    // wayside enabled at run time.
    if (warm) {
        DM_IntSetByName(ENTITY_ID(wayside), "admin", 0, 2, DO_MEM);
        DM_IntSetByName(ENTITY_ID(wayside), "capacity", 0, 1, DO_MEM);
        for (const char *p : {"admin", "ptp-optimized-transport-admin"})
            DM_IntSet((std::string("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/") + p).c_str(), 2, DO_MEM);
    }
    return 0;
}

// Instance 0 is written without an index in a path, other instances carry theirs in brackets, as
// in eth-port[4] and eth-port[8].
const char *const UC = "/interfaces/auxiliary/user-channel";
const char *const WAYSIDE = "/interfaces/wayside";
const char *const PROTECTION_MODE = "/platform/mate-idu/protection-mode";
const char *const MISMATCH = "/radio/framer/radio-link-id-mismatch";
const char *const ETM_ADMIN = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin";
const char *const ETM_PTP = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-admin";

constexpr uint16_t XC_CHANNELS = 157;  // the user-channel type field, bits 0-5
// The field the cross-connect block holds for each user-channel type 0..5.
const uint16_t uc_fields[] = {0x00, 0x30, 0x0C, 0x18, 0x0D, 0x0E};

// Gives each test a switch of its own, a client handle to it and a newly built engine. The helpers
// read what the simulated FPGA holds, so a test can compare a parameter set through the engine
// with its effect on the hardware.
class Auxiliary : public ::testing::Test {
public:
    ENTITY_ID uc = 0, wayside = 0;

    // The order is needed: the switch with its handle and the two FPGA devices must be there
    // before DM_Init, because entities already act on them while they initialise, as the warm
    // start shows. The ids can be looked up only after build has made the instances.
    void SetUp() override
    {
        test_description_files();
        start_switch();
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC), 0);
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_WAYSIDE), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(DM_EntityFind(UC, &uc), 0);
        ASSERT_EQ(DM_EntityFind(WAYSIDE, &wayside), 0);
    }

    void TearDown() override
    {
        // The handle goes while the daemons still run, and is reset to null because azg is a
        // global that outlives the fixture. The null test covers a SetUp that stopped before
        // creating it.
        if (azg != nullptr)
            ZebOS_api_client_delete(azg, SMI_AC_ALL_MODULES);
        azg = nullptr;
        if (sim_ > 0) {
            kill(sim_, SIGTERM);
            // Reaping the child makes sure it has ended before the next test starts its own
            // switch.
            waitpid(sim_, nullptr, 0);
        }
    }

    // The switching daemons and the bridge's handle to them, as the bridge's start-up leaves it.
    void start_switch()
    {
        std::string root = unit_root();
        sim_ = test_spawn_tied({test_build_dir() + "/sim/sim-switchd", root}, {}, root + "/sim-switchd.out");
        ASSERT_GT(sim_, 0);
        // A spawned process is not yet a listening one, so the control socket is tried until a
        // connection is accepted. Each try uses a new socket and closes it whatever the outcome,
        // so repeated tries leave no descriptors open.
        ASSERT_TRUE(test_wait_for([&] {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un a {};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root + "/sim/switchd.ctl").c_str());
            bool up = connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            return up;
        }));
        // The client has to be initialised, then given its NSM module, then started; the modules
        // under test use the same global handle for their switch calls.
        azg = ZebOS_api_client_init(1);
        ASSERT_NE(azg, nullptr);
        ASSERT_EQ(ZebOS_api_client_create(azg, SMI_AC_NSM_MODULE, 0), 0);
        ASSERT_EQ(ZebOS_api_client_start(azg), 0);
    }

    pid_t sim_ = -1;

    static uint32_t get(const std::string &path, int flags = DO_DEF)
    {
        // Starts from a value the tests do not expect, so a failed read cannot pass for a real 0
        // or 1.
        uint32_t v = 0xFFFFFFFFu;
        EXPECT_EQ(DM_IntGet(path.c_str(), &v, flags), 0) << path;
        return v;
    }
    static int set(const std::string &path, uint32_t value) { return DM_IntSet(path.c_str(), value, DO_DEF); }
    static std::string text(const std::string &path)
    {
        char t[100] = "";
        EXPECT_EQ(DM_GetParam(path.c_str(), sizeof t, t, DO_DEF), 0) << path;
        return t;
    }

    // The user-channel type the cross-connect block holds, or -1 for a field no type has.
    static int hw_uc_type()
    {
        // The mask 0x003F leaves bits 0-5, and a failed read keeps 0xFFFF, which matches no entry
        // and gives -1. A field of 0x0D, for instance, is found at index 4 and so reads as type 4.
        uint16_t field = 0xFFFF;
        EXPECT_EQ(hw_api_get_field16(FPGA_DEV_ID_XC, XC_CHANNELS, 0x003F, &field), 0);
        for (int t = 0; t <= 5; t++)
            if (uc_fields[t] == field)
                return t;
        return -1;
    }
    static int hw_high_rate()
    {
        // Bit 6 of the wayside block's register 0 is the high rate. The 0xFF start value makes a
        // failed read differ from both 0 and 1.
        uint8_t bit = 0xFF;
        EXPECT_EQ(hw_api_get_bit8(FPGA_DEV_ID_WAYSIDE, 0, 6, &bit), 0);
        return bit;
    }
    // A set of the channel's own parameter, handled once its notification has been served.
    void uc_set(const char *name, uint32_t value)
    {
        ASSERT_EQ(set(std::string(UC) + "/" + name, value), 0) << name;
        // Waits for the user channel's handler; without it the hardware could be read before the
        // new value has reached it.
        ASSERT_EQ(DM_NotifySync(uc), 0);
    }
    void mismatch(int state)
    {
        // The alarm belongs to the framer, but the wait is on the user channel, since that is the
        // entity whose reaction is checked.
        ASSERT_EQ(DM_AlarmSet(MISMATCH, state), 0);
        ASSERT_EQ(DM_NotifySync(uc), 0);
    }
};

// The warm state is set in the constructor because GoogleTest runs it before SetUp, where DM_Init
// needs it; the destructor runs after TearDown.
class AuxiliaryWarmStart : public Auxiliary {
protected:
    AuxiliaryWarmStart()
    {
        warm = true;
        DM_SetWarmStart(1);
    }
    ~AuxiliaryWarmStart() override
    {
        warm = false;
        DM_SetWarmStart(0);
    }
};

// Same pattern as the warm start: the flag is up before DM_Init calls bridge_init, and down again
// once the test is over.
class AuxiliaryBridgeFailed : public Auxiliary {
protected:
    AuxiliaryBridgeFailed() { bridge_fails = true; }
    ~AuxiliaryBridgeFailed() override { bridge_fails = false; }
};

}  // namespace

// Nothing is set beforehand, so these are the values and states the start itself leaves.
TEST_F(Auxiliary, ContainersAndOrderWireAsCreated)
{
    EXPECT_EQ(text("/diagnostics/built-in-test/entity-state.inhibit"), "yes") << "the container stays inhibited";
    EXPECT_EQ(text("/interfaces/auxiliary/eow/admin"), "enable");
    EXPECT_EQ(text(std::string(UC) + "/admin"), "disable");
    EXPECT_EQ(text(std::string(UC) + "/type"), "asynchronous-rs232");
    EXPECT_EQ(text(std::string(UC) + "/entity-state"), "ready");
}

// The steps build on each other: each begins with the settings, alarm and role the one before
// left, so they cannot be reordered. The hardware holds the set type only while the channel is
// enabled, the link ids match and the unit is active; otherwise it holds 0, and the set type comes
// back when the obstacle goes.
TEST_F(Auxiliary, UserChannelTypeFollowsSettingsMismatchAndRole)
{
    ASSERT_EQ(set(PROTECTION_MODE, 0), 0);  // active
    struct Step {
        const char *what;
        // Lambdas without captures convert to a plain function pointer, so the fixture is passed
        // as an argument.
        void (*act)(Auxiliary *);
        int type;  // what the hardware then holds
    } steps[] = {
        {"enabled with type 4", [](Auxiliary *a) { a->uc_set("admin", 2);
             a->uc_set("type", 4); }, 4},
        {"the link ids mismatch", [](Auxiliary *a) { a->mismatch(1); }, 0},
        {"a type set while they mismatch", [](Auxiliary *a) { a->uc_set("type", 5); }, 0},
        {"the mismatch cleared", [](Auxiliary *a) { a->mismatch(0); }, 5},
        {"disabled", [](Auxiliary *a) { a->uc_set("admin", 3); }, 0},
        {"enabled again", [](Auxiliary *a) { a->uc_set("admin", 2); }, 5},
        {"the unit standby", [](Auxiliary *) { ASSERT_EQ(UC_set_protection_mode(1), 0); }, 0},
        {"a set read while the stored role is active", [](Auxiliary *a) { a->uc_set("type", 2); }, 2},
        // The stored role may lag the protection module's change.
        {"active again, stored role standby",
         [](Auxiliary *) {
             // The stored role stays standby while the call says active, and type 2 still returns:
             // the call goes by its argument. A later set of the type goes by the stored role
             // instead, which is why type 3 then gives 0.
             ASSERT_EQ(set(PROTECTION_MODE, 1), 0);
             ASSERT_EQ(UC_set_protection_mode(1), 0);
             ASSERT_EQ(UC_set_protection_mode(0), 0);
         },
         2},
        {"a set read while the stored role is standby", [](Auxiliary *a) { a->uc_set("type", 3); }, 0},
        {"a mode that is no role", [](Auxiliary *) { ASSERT_EQ(UC_set_protection_mode(2), -1); }, 0},
        {"a mode that is no role, when active",
         [](Auxiliary *) {
             // Type 3, set during standby, appears once the unit is active, and the refused mode 2
             // leaves it there. The step before showed the same refusal leaving a 0 alone.
             ASSERT_EQ(UC_set_protection_mode(0), 0);
             ASSERT_EQ(UC_set_protection_mode(2), -1);
         },
         3},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act(this);
        EXPECT_EQ(hw_uc_type(), s.type);
    }
}

// Follows the high-rate bit through the order of sets: capacity 1 while disabled leaves it 0,
// enabling brings it to 1, and from then on it follows each change of capacity at once.
TEST_F(Auxiliary, WaysideAdminAndCapacityReachTheWaysideBlock)
{
    EXPECT_EQ(text(std::string(WAYSIDE) + "/entity-state"), "ready");
    ASSERT_EQ(set(std::string(WAYSIDE) + "/capacity", 1), 0);
    EXPECT_EQ(hw_high_rate(), 0) << "a disabled wayside's capacity waits for its admin";
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 2), 0);
    EXPECT_EQ(hw_high_rate(), 1);
    ASSERT_EQ(set(std::string(WAYSIDE) + "/capacity", 0), 0);
    EXPECT_EQ(hw_high_rate(), 0);
    EXPECT_EQ(get("/interfaces/ethernet/bridge/eth-port[4]/wayside-capacity"), 0u);
    ASSERT_EQ(set(std::string(WAYSIDE) + "/capacity", 1), 0);
    EXPECT_EQ(hw_high_rate(), 1);
    EXPECT_EQ(get("/interfaces/ethernet/bridge/eth-port[4]/wayside-capacity"), 1u);

    // The port settings land on the bridge's wayside port under their port names.
    for (const char *name : {"auto-negotiation", "duplex", "ethernet-rate"}) {
        ASSERT_EQ(set(std::string(WAYSIDE) + "/" + name, 0), 0) << name;
        EXPECT_EQ(get(std::string("/interfaces/ethernet/bridge/eth-port[4]/wayside-") + name), 0u) << name;
    }

    // Disabled, the block keeps the high rate only for PTP-optimised transport.
    ASSERT_EQ(set(ETM_ADMIN, 2), 0);
    ASSERT_EQ(set(ETM_PTP, 2), 0);
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 3), 0);
    EXPECT_EQ(hw_high_rate(), 1);
    ASSERT_EQ(set(ETM_ADMIN, 3), 0);  // a disabled traffic manager's PTP admin does not count
    // Admin already is 3; setting it again has the wayside weigh the traffic manager's settings
    // anew, so the check does not rely on their change reaching the block by itself.
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 3), 0);
    EXPECT_EQ(hw_high_rate(), 0);
}

TEST_F(Auxiliary, WaysideCapacityProgramsThePolicerAndShaperOfTheSwitch)
{
    // The capacity to set and what the switch and the wayside block must then hold. Capacity 1
    // comes twice so that the change is checked in both directions: 64 has to give way to 2000
    // again.
    struct Case {
        uint32_t capacity, rate, cbs;
        int high_rate;
    } cases[] = {{1, 2000, 16527200, 1}, {0, 64, 16655200, 0}, {1, 2000, 16527200, 1}};
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 2), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        ASSERT_EQ(set(std::string(WAYSIDE) + "/capacity", c.capacity), 0);
        // The start values differ from the expected ones, so a get that reports success without
        // filling them in still fails the test.
        uint32_t rate = 0, unit = 9, cbs = 0, ebs = 0, action = 0, fc = 0;
        ASSERT_EQ(smi_mls_qos_pmapc_police_get(azg, "__wsc_cmap", "__wsc_pmap", &rate, &unit, &cbs, &ebs, &action, &fc),
                  0);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(cbs, c.cbs);
        EXPECT_EQ(ebs, 0xfffff0u);
        EXPECT_EQ(action, 1u);
        EXPECT_EQ(fc, 2u);
        char pmap[SMI_QOS_NAME_SIZE + 1] = "";
        ASSERT_EQ(smi_qos_get_port_service_policy(azg, "eth4", pmap), 0);
        EXPECT_STREQ(pmap, "__wsc_pmap");
        uint32_t shape = 0;
        ASSERT_EQ(smi_qos_get_traffic_shape(azg, "wsc", &shape, &unit), 0);
        EXPECT_EQ(shape, 3000u) << "the mate link can carry the wayside: the shaper stays wide open";
        EXPECT_EQ(hw_high_rate(), c.high_rate);
    }
    // Disabled: the policer and the shaper leave the switch.
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 3), 0);
    uint32_t rate = 0, unit = 0, cbs = 0, ebs = 0, action = 0, fc = 0;
    // The two leave differently: the policer can no longer be read, while the shaper still reads
    // but gives 0. That is why shape starts at 1 here.
    EXPECT_NE(smi_mls_qos_pmapc_police_get(azg, "__wsc_cmap", "__wsc_pmap", &rate, &unit, &cbs, &ebs, &action, &fc), 0);
    uint32_t shape = 1;
    ASSERT_EQ(smi_qos_get_traffic_shape(azg, "wsc", &shape, &unit), 0);
    EXPECT_EQ(shape, 0u);
}

TEST_F(Auxiliary, WaysideRefusedBesidePtpOptimisedTransport)
{
    ASSERT_EQ(set(ETM_ADMIN, 2), 0);
    ASSERT_EQ(set(ETM_PTP, 2), 0);
    // Clears the error number, so the 4100 read below comes from the refused set and not from an
    // earlier call.
    DM_ErrnoSetForce(0);
    EXPECT_NE(set(std::string(WAYSIDE) + "/admin", 2), 0);
    EXPECT_EQ(DM_ErrnoGet(), 4100u);
    // The refused value is not kept: admin still reads disabled.
    EXPECT_EQ(get(std::string(WAYSIDE) + "/admin"), 3u);
    // Switching off the PTP setting alone lifts the refusal, although the traffic manager itself
    // stays enabled.
    ASSERT_EQ(set(ETM_PTP, 3), 0);
    EXPECT_EQ(set(std::string(WAYSIDE) + "/admin", 2), 0);
}

TEST_F(Auxiliary, RadioDisabledDisablesAndInhibitsTheWayside)
{
    ASSERT_EQ(set(std::string(WAYSIDE) + "/admin", 2), 0);
    // The second argument is the radio's admin state: 1 changes nothing, 0 disables and inhibits
    // the wayside.
    ASSERT_EQ(WAYSIDE_inhibit_if_radio_disabled(wayside, 1), 0);
    EXPECT_EQ(get(std::string(WAYSIDE) + "/admin"), 2u) << "nothing while the radio is enabled";
    ASSERT_EQ(WAYSIDE_inhibit_if_radio_disabled(wayside, 0), 0);
    // Read with DO_MEM, as the disabling is checked on the value in memory.
    EXPECT_EQ(get(std::string(WAYSIDE) + "/admin", DO_MEM), 3u);
    EXPECT_EQ(text(std::string(WAYSIDE) + "/entity-state.inhibit"), "yes");
}

TEST_F(AuxiliaryBridgeFailed, WaysideFailsWithTheBridgeAndTakesValuesWithoutActing)
{
    // The bridge's Init returned -1, and the wayside, which depends on it, ends in fault itself.
    EXPECT_EQ(text(std::string(WAYSIDE) + "/entity-state"), "fault");
    // Not ready: a restored capacity reaches memory only, and PTP does not refuse.
    ASSERT_EQ(set(std::string(WAYSIDE) + "/capacity", 1), 0);
    EXPECT_EQ(hw_high_rate(), 0);
}

// The test sets nothing: all it checks happened inside DM_Init, from the values build wrote.
TEST_F(AuxiliaryWarmStart, WaysideAdminReappliedAtInitEvenBesidePtpTransport)
{
    // The switch came up from scratch: the kept admin reaches the block again, and the
    // PTP refusal does not apply to a value restored while the instance initialises.
    EXPECT_EQ(text(std::string(WAYSIDE) + "/entity-state"), "ready");
    // The high rate alone would not prove the admin, since PTP-optimised transport keeps that bit
    // at 1 for a disabled wayside too.
    EXPECT_EQ(get(std::string(WAYSIDE) + "/admin"), 2u);
    EXPECT_EQ(hw_high_rate(), 1);
}
