// The traffic manager's classification tables on running units, seen where the board holds
// them: the level-1 tables (MAC addresses, UDP ports, known PDUs) whose admins switch them
// off and on without losing their entries, the in-band management VLAN entry kept in both
// admin states, and on R3+ boards the service ids, each mapped from one VLAN, with their
// policers taken by one service; the usage maps rebuilt by a start that finds the FPGA
// running; failing registers.
#include "Enhanced_TM/tm_test_util.h"

#include "util/vrex_proto.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t OPERATOR = 2, INTERNAL = 5;
constexpr int DM_TEST_HOOK = 3, DM_SET_HOOK = 4, DM_NOT_FOUND = 6, DM_INHIBITED = 22, DM_BAD_MAC = 2018;
constexpr int ERR_POLICER_TAKEN = 4106, ERR_SERVICE_MAPPED = 4107, ERR_PER_COS_POLICER = 4108;

const std::string MAC = TM + "class-hier1-qos-by-mac-table-", UDP = TM + "class-hier1-qos-by-udp-ports-table-",
                  PDU = TM + "class-hier1-qos-by-known-pdu-table-", INBAND = TM + "class-hier2-inband-mgmt-vlan-table-",
                  SERVICE = TM + "class-hier2-qos-by-serviceid-table-", VLAN = TM + "class-vlan-to-serviceid-table-serviceid",
                  POLICER = TM + "class-serviceid-to-policer-table-policer",
                  PER_COS = TM + "class-serviceid-to-policer-table-policer-per-cos";

std::string at(const std::string &path, int row) { return path + "[" + std::to_string(row) + "]"; }

int count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

struct ClassifierBase : TmBoardView {
    using TmBoardView::TmBoardView;

    void up(const std::string &sub_type)
    {
        unit.board(test_board({{"board-sub-type", sub_type}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void enable_tm()
    {
        ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) == 0; }));
    }
    // What the store holds for the next start.
    std::string stored(const std::string &path)
    {
        RequestReply r;
        const uint32_t DO_FILE = 4;
        if (!p.client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(DO_FILE)}, &r) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    // A MAC entry's validity bit (52) and address bits (51..4) as table 0 or 1 holds them.
    unsigned mac_valid(int row) const { return lut(row <= 8 ? 0 : 1, (row - 1) % 8).field(0, 28, 28); }
    void internal_set(const std::string &path, const std::string &value) { EXPECT_TRUE(p.set(path, value, INTERNAL)) << path; }
};

struct Classifier : SharedUnit<Classifier, ClassifierBase> {
    static constexpr const char *TAG = "etm-class";
    void start()
    {
        up("5");
        enable_tm();
    }
};

struct ClassifierOwnUnit : OwnUnit, ClassifierBase {
    ClassifierOwnUnit() : OwnUnit("etm-class-own"), ClassifierBase(own_unit, own_p) {}
};

}  // namespace

// The MAC table's admin writes the stored validities into the FPGA and takes them out again
// without losing them; a validity set while the table is disabled is only stored.
TEST_F(Classifier, TheMacTableAdminKeepsTheStoredValidities)
{
    internal_set(at(MAC + "mac-address", 2), "00:11:22:33:44:55");
    internal_set(at(MAC + "mac-address", 5), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(p.get(at(MAC + "mac-address", 2)), "00:11:22:33:44:55");
    Entry e = lut(0, 1);
    EXPECT_EQ(e.field(0, 27, 0), 0x0011223u);  // the address's top 28 bits
    EXPECT_EQ(e.field(1, 31, 12), 0x34455u);
    clear_writes();
    internal_set(at(MAC + "validity", 2), "valid");
    internal_set(at(MAC + "validity", 5), "valid");
    EXPECT_EQ(setting_writes(), "");
    EXPECT_EQ(mac_valid(2), 0u);

    const std::vector<int> valid_rows = {2, 5};
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(p.set(MAC + "admin", "enable", OPERATOR));
        for (int row = 1; row <= 6; row++)
            EXPECT_EQ(mac_valid(row), row == 2 || row == 5 ? 1u : 0u) << round << " " << row;
        ASSERT_TRUE(p.set(MAC + "admin", "disable", OPERATOR));
        for (int row : valid_rows) {
            EXPECT_EQ(mac_valid(row), 0u) << row;
            EXPECT_EQ(p.get(at(MAC + "validity", row)), "valid") << row;
        }
    }
    for (int row : valid_rows)
        internal_set(at(MAC + "validity", row), "not-valid");
}

// A row whose entry cannot be written stops the enable there: the rows before it are valid
// in the FPGA, the admin is "enable" in memory only, and the set fails.
TEST_F(Classifier, AFailingRowStopsTheMacTableEnable)
{
    for (int row = 1; row <= 3; row++)
        internal_set(at(MAC + "validity", row), "valid");
    sim_reg({"fail", "tm_lut:0", "14", "write"});  // entry 2's first byte, the validity's
    EXPECT_EQ(p.set_code(MAC + "admin", "enable", OPERATOR), DM_SET_HOOK);
    sim_reg({"fail", "tm_lut:0", "14", "none"});
    EXPECT_TRUE(has(log(), "Enhanced_TM: CLASSIFIER_HIER1_MAC_TABLE_ADMIN_Set failure for val=ENABLE, instance=3")) << log();
    EXPECT_EQ(mac_valid(1), 1u);
    EXPECT_EQ(mac_valid(2), 1u);
    EXPECT_EQ(mac_valid(3), 0u);
    EXPECT_EQ(p.get(MAC + "admin"), "enable");
    EXPECT_EQ(stored(MAC + "admin"), "disable");

    ASSERT_TRUE(p.set(MAC + "admin", "disable", OPERATOR));
    EXPECT_EQ(mac_valid(1), 0u);
    for (int row = 1; row <= 3; row++)
        internal_set(at(MAC + "validity", row), "not-valid");
}

// The all-zero address is the empty row that only the remove command writes: no privilege
// sets it, not even a root session's. A text that is no address is refused by its viewer.
TEST_F(Classifier, TheZeroAddressAndAWrongTextAreRefused)
{
    ASSERT_TRUE(p.set(TM + "entity-debug", "0x00400000"));
    for (uint32_t privilege : {INTERNAL, 4u})
        EXPECT_EQ(p.set_code(at(MAC + "mac-address", 1), "00:00:00:00:00:00", privilege), DM_TEST_HOOK) << privilege;
    EXPECT_TRUE(test_wait_for([&] {
        return has(test_read_file(unit.path("/var/log/qomd.out")),
                   "CLASSIFIER_HIER1_MAC_TABLE_MAC_Test FAIL: instance #1, data=0x0");
    }));
    EXPECT_EQ(p.set_code(at(MAC + "mac-address", 1), "aa:bb", INTERNAL), DM_BAD_MAC);
    ASSERT_TRUE(p.set(TM + "entity-debug", "0"));
}

// The known-PDU rows are labelled by their fixed addresses and each has one register; the
// UDP table's validity says which ports the FPGA compares, and reaches it only while the
// table is enabled. The destination port's register is the entry's first, the source's the
// second.
TEST_F(Classifier, KnownPdusAndUdpPorts)
{
    EXPECT_EQ(p.get(at(PDU + "mac", 17)), "01:80:c2:00:00:10");
    EXPECT_EQ(p.get(at(PDU + "mac", 65)), "01:00:0c:cc:cc:cc");
    internal_set(at(PDU + "color", 17), "yellow");
    EXPECT_EQ(page(0, 93) & 0x08, 0x08u);
    internal_set(at(PDU + "color", 17), "green");
    EXPECT_EQ(page(0, 93) & 0x08, 0u);

    internal_set(at(UDP + "validity", 1), "destination-valid");
    EXPECT_EQ(p.get(at(UDP + "validity", 1), INTERNAL), "destination-valid");
    EXPECT_EQ(page(0, 17) & 0x30, 0u);
    ASSERT_TRUE(p.set(UDP + "admin", "enable", OPERATOR));
    EXPECT_EQ(page(0, 17) >> 4 & 3, 2u);
    internal_set(at(UDP + "source-port", 1), "4660");
    internal_set(at(UDP + "dest-port", 1), "5000");
    EXPECT_EQ(page16(0, 15), 4660u);
    EXPECT_EQ(page16(0, 13), 5000u);
    ASSERT_TRUE(p.set(UDP + "admin", "disable", OPERATOR));
    EXPECT_EQ(page(0, 17) & 0x30, 0u);
    internal_set(at(UDP + "validity", 1), "not-valid");
    internal_set(at(UDP + "source-port", 1), "0");
    internal_set(at(UDP + "dest-port", 1), "0");
}

// The in-band management VLAN entry stays in force, and reachable, while the traffic manager
// is disabled, and each switch-on and switch-off writes all of it again.
TEST_F(Classifier, TheInBandEntryHoldsInBothAdminStates)
{
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) == DM_INHIBITED; }));
    ASSERT_TRUE(p.set(INBAND + "admin", "enable", OPERATOR));
    EXPECT_EQ(p.get(INBAND + "admin", OPERATOR), "enable");
    internal_set(INBAND + "vlan", "100");
    internal_set(INBAND + "cos", "6");
    internal_set(INBAND + "color", "yellow");
    EXPECT_EQ(page(0, 180) & 0x01, 1u);
    EXPECT_EQ(page(0, 181), 0xD0u);  // CoS 6 (bits 7-5), yellow (bit 4), the VLAN's top bits
    EXPECT_EQ(page(0, 182), 100u);

    for (const char *admin : {"enable", "disable"}) {
        clear_writes();
        ASSERT_TRUE(p.set(TM + "admin", admin, OPERATOR)) << admin;
        std::vector<std::string> w = writes();
        EXPECT_EQ(count_prefix(w, "P 0 180 "), 1) << admin;
        EXPECT_EQ(count_prefix(w, "P 0 181 "), 3) << admin;  // the VLAN's top bits, colour, CoS
        EXPECT_EQ(count_prefix(w, "P 0 182 "), 1) << admin;
        EXPECT_EQ(page(0, 181), 0xD0u) << admin;
    }
    ASSERT_TRUE(p.set(INBAND + "admin", "disable", OPERATOR));
    EXPECT_EQ(page(0, 180) & 0x01, 0u);
    internal_set(INBAND + "vlan", "1");
    internal_set(INBAND + "cos", "0");
    internal_set(INBAND + "color", "green");
    enable_tm();
}

// A service id serves one VLAN and a policer one service (a per-CoS service the block of
// eight from its policer on); the service table's admin keeps its validities as the
// level-1 admins do.
TEST_F(Classifier, ServiceIdsAndTheirPolicers)
{
    EXPECT_EQ(p.get(at(SERVICE + "name", 1)), "default-service");
    EXPECT_EQ(p.get(at(SERVICE + "name", 2)), "service");

    const struct {
        int vlan;
        const char *service;
        int code;
    } mappings[] = {{10, "5", 0}, {20, "5", ERR_SERVICE_MAPPED}, {10, "5", 0}, {10, "6", 0}, {20, "5", 0}, {30, "0", 0},
                    {40, "0", 0}};
    for (const auto &m : mappings)
        EXPECT_EQ(p.set_code(at(VLAN, m.vlan), m.service, INTERNAL), m.code) << m.vlan << " " << m.service;
    EXPECT_EQ(lut(3, 10).field(0, 26, 19), 6u);
    EXPECT_EQ(lut(3, 20).field(0, 26, 19), 5u);

    // Rows are service id + 1.
    EXPECT_EQ(p.set_code(at(POLICER, 4), "16", INTERNAL), 0);
    EXPECT_EQ(p.set_code(at(POLICER, 5), "16", INTERNAL), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.set_code(at(POLICER, 6), "12", INTERNAL), 0);
    EXPECT_EQ(p.set_code(at(PER_COS, 6), "on", INTERNAL), ERR_PER_COS_POLICER);
    EXPECT_EQ(p.set_code(at(PER_COS, 4), "on", INTERNAL), 0);
    EXPECT_EQ(lut(5, 3).field(0, 24, 16), 0x110u);  // per CoS (bit 8) and policer 16
    std::string data;
    EXPECT_EQ(command("show-internal-data", INTERNAL, &data), 0);
    EXPECT_TRUE(has(data, "ETM_policer_usage[0]: 0xff1000")) << data;  // 16..23, and service 5's 12
    EXPECT_EQ(p.set_code(at(POLICER, 7), "17", INTERNAL), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.set_code(at(POLICER, 7), "23", INTERNAL), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.set_code(at(POLICER, 7), "24", INTERNAL), 0);
    EXPECT_EQ(p.set_code(at(PER_COS, 4), "on", INTERNAL), ERR_POLICER_TAKEN);
    clear_writes();
    EXPECT_EQ(p.set_code(at(PER_COS, 8), "off", INTERNAL), 0);
    EXPECT_EQ(setting_writes(), "");
    // Off releases the block.
    EXPECT_EQ(p.set_code(at(PER_COS, 4), "off", INTERNAL), 0);
    EXPECT_EQ(p.set_code(at(POLICER, 8), "17", INTERNAL), 0);

    internal_set(at(SERVICE + "validity", 3), "valid");
    EXPECT_EQ(lut(4, 2).field(0, 28, 28), 0u);
    ASSERT_TRUE(p.set(SERVICE + "admin", "enable", OPERATOR));
    EXPECT_EQ(lut(4, 2).field(0, 28, 28), 1u);
    ASSERT_TRUE(p.set(SERVICE + "admin", "disable", OPERATOR));
    EXPECT_EQ(lut(4, 2).field(0, 28, 28), 0u);
    EXPECT_EQ(p.get(at(SERVICE + "validity", 3), INTERNAL), "valid");

    internal_set(at(SERVICE + "validity", 3), "not-valid");
    for (int vlan : {10, 20})
        internal_set(at(VLAN, vlan), "0");
    for (int row : {4, 6, 7, 8})
        internal_set(at(POLICER, row), "0");
}

// Two sets of one service id from two VLANs at once: whichever comes second is refused, even
// when both pass their test before either is stored.
TEST_F(Classifier, TwoVlansAtOnceCannotTakeOneServiceId)
{
    UnitParams other;
    ASSERT_TRUE(other.connect(unit));
    for (int round = 0; round < 20; round++) {
        std::string service = std::to_string(100 + round);
        int a = 1000 + 2 * round, b = a + 1;
        std::atomic<int> code_b{-99};
        std::thread second([&] { code_b = other.set_code(at(VLAN, b), service, INTERNAL); });
        int code_a = p.set_code(at(VLAN, a), service, INTERNAL);
        second.join();
        EXPECT_TRUE((code_a == 0) != (code_b == 0)) << round << ": " << code_a << " " << code_b;
        EXPECT_EQ(code_a == 0 ? code_b.load() : code_a, ERR_SERVICE_MAPPED) << round;
        unsigned in_a = lut(3, a).field(0, 26, 19), in_b = lut(3, b).field(0, 26, 19);
        EXPECT_EQ(in_a + in_b, unsigned(100 + round)) << round;
        internal_set(at(VLAN, code_a == 0 ? a : b), "0");
    }
}

// A failing register refuses the set and keeps the stored value, with the unit serving.
TEST_F(Classifier, FailingRegistersKeepTheStoredValues)
{
    sim_reg({"fail", "tm_pages", "93", "write"});
    EXPECT_EQ(p.set_code(at(PDU + "color", 17), "yellow", INTERNAL), DM_SET_HOOK);
    sim_reg({"fail", "tm_pages", "93", "none"});
    EXPECT_TRUE(has(log(), "Enhanced_TM: CLASSIFIER_HIER1_QOS_BY_KNOWN_PDU_TABLE_COLOR_Set failure for val=1, instance=17"))
        << log();
    EXPECT_EQ(p.get(at(PDU + "color", 17)), "green");

    sim_reg({"fail", "tm_lut:1", "0", "write"});  // MAC row 9
    EXPECT_EQ(p.set_code(at(MAC + "mac-address", 9), "00:00:5e:00:53:01", INTERNAL), DM_SET_HOOK);
    sim_reg({"fail", "tm_lut:1", "0", "none"});
    EXPECT_EQ(p.get(at(MAC + "mac-address", 9)), "00:00:00:00:00:00");
    EXPECT_EQ(p.get(TM + "admin", OPERATOR), "enable");
}

// A start that finds the FPGA running writes no table entry and rebuilds the usage maps from
// the stored maps: the service id and the per-CoS block stay taken.
TEST_F(ClassifierOwnUnit, ARunningFpgaKeepsItsTablesAndTheUsageMapsComeBack)
{
    up("5");
    enable_tm();
    internal_set(at(VLAN, 10), "5");
    internal_set(at(POLICER, 6), "16");
    internal_set(at(PER_COS, 6), "on");
    ASSERT_EQ(unit.down(), 0);
    clear_writes();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(MAC + "admin", OPERATOR) == 0; }));
    EXPECT_EQ(count_prefix(writes(), "L "), 0) << test_read_file(unit.root + HW_SIM_TM_LOG);
    std::string data;
    EXPECT_EQ(command("show-internal-data", INTERNAL, &data), 0);
    EXPECT_TRUE(has(data, "ETM_policer_usage[0]: 0xff0000")) << data;
    EXPECT_TRUE(has(data, "ETM_service_usage[0]: 0x20")) << data;
    EXPECT_EQ(p.set_code(at(VLAN, 20), "5", INTERNAL), ERR_SERVICE_MAPPED);
    EXPECT_EQ(p.set_code(at(POLICER, 7), "16", INTERNAL), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.set_code(at(POLICER, 7), "19", INTERNAL), ERR_POLICER_TAKEN);
    EXPECT_EQ(p.set_code(at(POLICER, 7), "24", INTERNAL), 0);
    EXPECT_EQ(p.get(at(SERVICE + "name", 1)), "default-service");
}

// A board before R3 has no service tables; its level-1 tables work as on R3+ and its in-band
// entry keeps admin, CoS and colour in register 180.
TEST_F(ClassifierOwnUnit, OlderBoardsHaveNoServiceTables)
{
    up("1");
    enable_tm();
    for (const std::string &path : {at(VLAN, 10), at(POLICER, 1), at(SERVICE + "name", 1), SERVICE + "admin"})
        EXPECT_EQ(p.get_code(path, INTERNAL), DM_NOT_FOUND) << path;
    internal_set(at(MAC + "mac-address", 16), "00:11:22:33:44:55");
    internal_set(at(MAC + "validity", 16), "valid");
    ASSERT_TRUE(p.set(MAC + "admin", "enable", OPERATOR));
    EXPECT_EQ(lut(1, 7).field(0, 28, 28), 1u);

    ASSERT_TRUE(p.set(INBAND + "admin", "enable", OPERATOR));
    internal_set(INBAND + "cos", "5");
    internal_set(INBAND + "color", "yellow");
    internal_set(INBAND + "vlan", "4090");
    EXPECT_EQ(page(0, 180) & 0x1F, 0x1Bu);  // admin (bit 4), CoS (bits 3-1), colour (bit 0)
    EXPECT_EQ(page16(0, 181), 4090u);
}
