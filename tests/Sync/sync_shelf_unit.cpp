// The shelf's sources on a real shelf of four E1 units with synchronous Ethernet (board
// sub-type 5), the extension slots 3 and 4 a protected pair for a while: the quality every
// connected slot sends, the local tables of the pair repaired from the main's table, a
// radio source of the pair, a source's unit stopping and its slot put back; the extensions
// without the shelf-wide parameters and commands.
#include "engine/dm_error.h"
#include "hw/hw_api.h"
#include "hw/hw_sim.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

const std::string SYNC = "/interfaces/sync/";
const std::string MATE = "platform/mate-idu/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 4;
// Waits on the shelf: generous, its four units share a loaded machine.
constexpr int WAIT_MS = 90000;
// A unit started again first has to come up and answer the main.
constexpr int START_WAIT_MS = 180000;
constexpr uint32_t SSM_TX = 725;
// The sync entity's debug flags of its sources' dispatches and of its lock (a line each
// compute tick), and the remote engine access's flag of its requests.
constexpr uint32_t SYNC_SRC_DEBUG = 0x02000000, SYNC_MUTEX_DEBUG = 0x00800000, RM_DEBUG = 0x80;

std::string record(int id, int slot, int type, int num, int quality, int valid = 1)
{
    return "id= " + std::to_string(id) + " valid= " + std::to_string(valid) + " source= " + std::to_string(slot) + " " +
           std::to_string(type) + " " + std::to_string(num) + " index= 0 active= 0 quality= " + std::to_string(quality);
}

// The record as a table shows it, without its active flag (the selection sets it).
std::string without_active(const std::string &r)
{
    size_t at = r.find(" active= ");
    return at == std::string::npos ? r : r.substr(0, at) + r.substr(r.find(" quality= "));
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

class SyncShelf : public ::testing::Test {
protected:
    static std::string dir;
    static bool shelf_up;

    // A twentieth of real time: the repair of the local tables comes every 300 ticks, 15 s.
    static std::vector<std::string> env()
    {
        return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.05"};
    }
    static int shelf(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_source_dir() + "/sim/shelf"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int rc = test_run(argv, &out, env());
        if (rc != 0)
            ADD_FAILURE() << "sim/shelf " << args[0] << ": " << out;
        return rc;
    }

    static void SetUpTestSuite()
    {
        dir = test_make_dir("sync-shelf");
        for (int s = 1; s <= SLOTS; s++)
            test_write_file(dir + "/slot" + std::to_string(s) + "/sim/board", test_board({{"board-sub-type", "5"}}));
        shelf_up = shelf({"up", dir, std::to_string(SLOTS), "--pair", "3,4"}) == 0;
    }
    static void TearDownTestSuite()
    {
        shelf({"down", dir});
        test_remove_tree(dir);
    }

    UnitParams units[SLOTS + 1];

    std::string root(int s) const { return dir + "/slot" + std::to_string(s); }
    UnitParams &unit(int s)
    {
        UnitParams &p = units[s];
        if (p.client.fd() < 0)
            test_wait_for([&] { return p.client.connect(root(s) + "/tmp/vrex1"); }, WAIT_MS);
        return p;
    }
    // A refused get also drops the connection: the next one connects again (the unit may
    // have been restarted meanwhile).
    std::string get(int s, const std::string &path)
    {
        std::string v = unit(s).get(path, INTERNAL);
        if (v == "-")
            reconnect(s);
        return v;
    }
    bool becomes(int s, const std::string &path, const std::string &value)
    {
        return test_wait_for([&] { return get(s, path) == value; }, WAIT_MS);
    }
    std::string local(int s, int n) { return get(s, SYNC + "local-sync-source[" + std::to_string(n) + "]"); }
    bool local_becomes(int s, int n, const std::string &r)
    {
        return test_wait_for([&] { return without_active(local(s, n)) == without_active(r); }, WAIT_MS);
    }
    void reconnect(int s) { units[s].client.close(); }
    // The main's set of a shelf source, which it copies to the local table of the source's
    // unit: a far unit that a loaded machine runs late is answered "No answer from the remote
    // unit" and nothing is stored, and the set is made again as an operator would.
    int set_source(int n, const std::string &r)
    {
        int code = -1;
        test_wait_for(
            [&] {
                code = unit(1).set_code(SYNC + "sync-source[" + std::to_string(n) + "]", r, INTERNAL);
                return code != DM_ERR_REMOTE_TIMEOUT;
            },
            WAIT_MS);
        return code;
    }

    // A sync command run on slot s's unit as a client there runs it; what it printed, and its
    // result in *retval.
    std::string command(int s, const std::string &line, int *retval = nullptr)
    {
        RequestReply r;
        if (!unit(s).client.call(FID_DM_EntityFind, {rq_str("/interfaces/sync"), rq_out(4)}, &r) ||
            r.data.size() < 4)
            return "-";
        uint32_t sync = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = INTERNAL;
        std::string name = line.substr(0, line.find(' '));
        if (!unit(s).client.call(FID_CMD_ExecCommand, {rq_int(sync), rq_str(name), rq_str(line)}, &r, h))
            return "-";
        if (retval != nullptr)
            *retval = r.retval;
        std::string printed;
        for (auto &[type, data] : r.intermediate)
            if (type == REPLY_PRINT)
                printed += data;
        return printed;
    }
    std::string main_out() { return test_read_file(root(1) + "/var/log/qomd.out"); }

    uint32_t ssm_tx(int s) const
    {
        HW_SIM_REG r;
        const FPGA_DEVICE *dev = HW_API_find_fpga_dev("common");
        return dev != nullptr && hw_sim_reg_get(root(s), "/dev/fpga", 0, dev->base + SSM_TX, &r) == 0 ? r.value
                                                                                                        : 0xFFFFFFFFu;
    }
    void set_ssm_tx(int s, uint16_t value) const
    {
        const FPGA_DEVICE *dev = HW_API_find_fpga_dev("common");
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(hw_sim_reg_set(root(s), "/dev/fpga", 0, dev->base + SSM_TX, value, 0xFFFF), 0);
    }

    // What the main chose and why, for a failed wait.
    std::string state()
    {
        std::string out = "active " + get(1, SYNC + "active-sync-source") + "\n";
        for (int n = 1; n <= 4; n++)
            out += get(1, SYNC + "sync-source[" + std::to_string(n) + "]") + " / " +
                   get(1, SYNC + "sync-source-status[" + std::to_string(n) + "]") + "\n";
        // Its faults, not its tail: a loaded shelf fills the tail with late computes.
        std::string log = test_log_faults(test_read_file(root(1) + "/var/log/qomd.log"));
        size_t from = log.size() > 6000 ? log.size() - 6000 : 0;
        return out + log.substr(from);
    }

    void quality_sent_by_every_slot();
    void pair_repair_and_radio_source();
    void stopped_slot();
    void slot_back();
};

std::string SyncShelf::dir;
bool SyncShelf::shelf_up = false;

}  // namespace

// One shelf for every case: its start is the cost here.
TEST_F(SyncShelf, SourcesAcrossTheShelf)
{
    ASSERT_TRUE(shelf_up);
    for (int s = 1; s <= SLOTS; s++)
        ASSERT_TRUE(becomes(1, "platform/shelf-manager/alive-slot-population[" + std::to_string(s) + "]", "alive"))
            << s << " " << get(1, "platform/shelf-manager/alive-slot-population[" + std::to_string(s) + "]");
    // An extension holds no shelf-wide sources: their parameters and commands are inhibited
    // there, while its local table serves.
    for (int s : {2, 3}) {
        for (const char *p : {"sync-source[1]", "sync-source-status[1]", "sync-source-revertive-timer"})
            EXPECT_EQ(get(s, SYNC + p), "-") << s << " " << p;
        EXPECT_NE(get(s, SYNC + "local-sync-source[1]"), "-") << s;
        for (const char *c : {"view-sync-source", "set-sync-mode automatic", "show-system-clock-quality"}) {
            int rc = 0;
            command(s, c, &rc);
            EXPECT_NE(rc, 0) << s << " " << c;
        }
    }
    // The active source is shown by an active unit: the main's mode is settled by its own
    // start (standby until then), which may end after the shelf sees the slot alive.
    ASSERT_TRUE(becomes(1, MATE + "protection-mode", "active")) << get(1, MATE + "protection-mode");
    int rc = -1;
    std::string view = command(1, "view-sync-source", &rc);
    EXPECT_NE(view.find("Active Sync Source: None -1"), std::string::npos) << view;
    EXPECT_EQ(rc, 0);
    quality_sent_by_every_slot();
    if (HasFatalFailure())
        return;
    pair_repair_and_radio_source();
    if (HasFatalFailure())
        return;
    stopped_slot();
    if (HasFatalFailure())
        return;
    slot_back();
}

void SyncShelf::quality_sent_by_every_slot()
{
    // The main's Ethernet as a G.811 source: every connected slot sends the quality, capped
    // at the units' own clock's (G.813/8262, 11), with bit 7 set.
    for (int s = 1; s <= SLOTS; s++)
        set_ssm_tx(s, 0);
    // Revertive: the best source is always the one chosen, a tick after it is.
    ASSERT_TRUE(unit(1).set(SYNC + "sync-source-revertive-timer", "1", INTERNAL));
    ASSERT_EQ(set_source(1, record(1, 1, 5, 0, 2)), 0);
    ASSERT_TRUE(becomes(1, SYNC + "active-sync-source", "1")) << get(1, SYNC + "sync-source[1]");
    for (int s = 1; s <= SLOTS; s++)
        EXPECT_TRUE(test_wait_for([&] { return ssm_tx(s) == 0x8B; }, WAIT_MS))
            << s << " " << std::hex << ssm_tx(s) << "\n"
            << state();
    // The main's table of what every slot sends: read from each unit, -1 for the empty slots.
    std::string table = command(1, "debug-read-ssm-tx");
    for (int s = 1; s <= SLOTS; s++) {
        char row[64];
        std::snprintf(row, sizeof row, "|%5d |%13d | %s\n", s, 11, "G.813/8262");
        EXPECT_NE(table.find(row), std::string::npos) << row << "in\n" << table;
    }
    for (int s : {5, 6}) {
        char row[64];
        std::snprintf(row, sizeof row, "|%5d |%13d | %s\n", s, -1, "Invalid value");
        EXPECT_NE(table.find(row), std::string::npos) << row << "in\n" << table;
    }
}

void SyncShelf::pair_repair_and_radio_source()
{
    // Slots 3 and 4 become a protected pair.
    for (int s : {3, 4})
        ASSERT_EQ(unit(s).set_code(MATE + "protection-admin", "1+1-hsb"), 0) << s;
    int active = 0;
    ASSERT_TRUE(test_wait_for(
        [&] {
            std::string m3 = get(3, MATE + "protection-mode"), m4 = get(4, MATE + "protection-mode");
            active = m3 == "active" && m4 == "standby" ? 3 : m4 == "active" && m3 == "standby" ? 4 : 0;
            return active != 0;
        },
        WAIT_MS))
        << get(3, MATE + "protection-mode") << " " << get(4, MATE + "protection-mode");
    // The main's cross-connect reports the pair protected and which unit is active (mode
    // bits: the first slot's for the second active, the second's for the first).
    ASSERT_EQ(hw_sim_reg_set(root(1), "/dev/fpga_xc", 0, 78, 0x6, 0xFFFF), 0);
    ASSERT_EQ(hw_sim_reg_set(root(1), "/dev/fpga_xc", 0, 79, active == 3 ? 0x4 : 0x2, 0xFFFF), 0);

    // A source of slot 4 written to the main's table alone reaches the local tables of both
    // units of the pair at the next repair.
    const std::string four = record(3, 4, 5, 0, 8);
    ASSERT_TRUE(unit(1).store(SYNC + "sync-source[3]", four, INTERNAL));
    EXPECT_TRUE(local_becomes(4, 3, four)) << local(4, 3);
    EXPECT_TRUE(local_becomes(3, 3, four)) << local(3, 3);

    // A radio source of slot 3 in place of the main's Ethernet: the pair sends do-not-use on
    // its radios, the others keep the capped quality.
    ASSERT_EQ(set_source(1, record(1, 1, 5, 0, 2, 0)), 0);
    ASSERT_EQ(set_source(2, record(2, 3, 1, 1, 2)), 0);
    ASSERT_TRUE(becomes(1, SYNC + "active-sync-source", "2")) << state();
    for (int s : {3, 4})
        EXPECT_TRUE(test_wait_for([&] { return ssm_tx(s) == 0x8F; }, WAIT_MS)) << s << " " << std::hex << ssm_tx(s);
    for (int s : {1, 2})
        EXPECT_TRUE(test_wait_for([&] { return ssm_tx(s) == 0x8B; }, WAIT_MS)) << s << " " << std::hex << ssm_tx(s);
}

void SyncShelf::stopped_slot()
{
    // The pair parts again and source 3 goes: source 1 on slot 3, source 2 the main's
    // Ethernet, both G.811, so source 1 is chosen.
    for (int s : {3, 4})
        ASSERT_EQ(unit(s).set_code(MATE + "protection-admin", "disable"), 0) << s;
    for (uint32_t reg : {78u, 79u})
        ASSERT_EQ(hw_sim_reg_set(root(1), "/dev/fpga_xc", 0, reg, 0, 0xFFFF), 0);
    ASSERT_EQ(set_source(3, record(3, 4, 5, 0, 8, 0)), 0);
    ASSERT_EQ(set_source(1, record(1, 3, 5, 0, 2)), 0);
    ASSERT_EQ(set_source(2, record(2, 1, 5, 0, 2)), 0);
    EXPECT_TRUE(local_becomes(3, 1, record(1, 3, 5, 0, 2))) << local(3, 1);
    ASSERT_TRUE(becomes(1, SYNC + "active-sync-source", "1")) << get(1, SYNC + "sync-source-status[1]");

    // Slot 3's unit stops: once it is not alive, source 1 reads failed (no unit to ask) and
    // source 2 takes over; the other units keep serving.
    ASSERT_EQ(shelf({"pull", dir, "3"}), 0);
    reconnect(3);
    ASSERT_TRUE(becomes(1, "platform/shelf-manager/alive-slot-population[3]", "not-alive"));
    EXPECT_TRUE(becomes(1, SYNC + "sync-source-status[1]", "Failure")) << get(1, SYNC + "sync-source-status[1]");
    EXPECT_TRUE(becomes(1, SYNC + "active-sync-source", "2")) << get(1, SYNC + "active-sync-source");
    for (int s : {1, 2, 4})
        EXPECT_NE(get(s, SYNC + "local-sync-source[1]"), "-") << s;

    // Meanwhile no tick of the main asks slot 3 anything, and none waits for an answer: the
    // main's debug lines of its remote requests and of its ticks (one each) over 4 s, about
    // 80 ticks, where a 5 s time-out a tick would leave at most 8.
    const std::string rm_debug = "platform/shelf-manager/remote-vrex/entity-debug";
    ASSERT_TRUE(unit(1).set(rm_debug, std::to_string(RM_DEBUG), INTERNAL));
    ASSERT_TRUE(unit(1).set(SYNC + "entity-debug", std::to_string(SYNC_MUTEX_DEBUG), INTERNAL));
    size_t from = main_out().size();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    std::string lines = main_out().substr(from);
    EXPECT_TRUE(unit(1).set(SYNC + "entity-debug", "0", INTERNAL));
    EXPECT_TRUE(unit(1).set(rm_debug, "0", INTERNAL));
    EXPECT_GE(occurrences(lines, "SYNC_Compute: TAKING sync lock"), 15u) << lines;
    EXPECT_EQ(lines.find(" 3//interfaces/sync/"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(" 3/platform/"), std::string::npos) << lines;
    // The roles in the pairs come from the main's own slot translation: no unit is asked.
    EXPECT_EQ(lines.find("/platform/mate-idu/protection-admin"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" 4/"), std::string::npos) << lines;
    EXPECT_EQ(get(1, SYNC + "active-sync-source"), "2");
}

void SyncShelf::slot_back()
{
    // While slot 3 is out source 1 becomes its Ethernet at G.813/8262, worse than the main's
    // G.811 Ethernet (source 2): only the main's table holds it, and the choice stays.
    const std::string alive3 = "platform/shelf-manager/alive-slot-population[3]";
    const std::string one = record(1, 3, 5, 0, 11);
    ASSERT_EQ(set_source(1, one), 0);
    set_ssm_tx(3, 0);
    // The main's debug lines (on its standard error) show its sources' dispatches from here
    // on: the slot's alive notification sends the active source's quality (-1) to that slot.
    ASSERT_TRUE(unit(1).set(SYNC + "entity-debug", std::to_string(SYNC_SRC_DEBUG), INTERNAL));

    // Back in: once the main sees slot 3 alive the unit gets its source and the quality the
    // shelf sends (G.811 capped at the units' own clock's).
    ASSERT_EQ(shelf({"insert", dir, "3"}), 0);
    ASSERT_TRUE(test_wait_for([&] { return get(1, alive3) == "alive"; }, START_WAIT_MS)) << get(1, alive3);
    EXPECT_TRUE(local_becomes(3, 1, one)) << local(3, 1);
    EXPECT_TRUE(test_wait_for([&] { return ssm_tx(3) == 0x8B; }, WAIT_MS)) << std::hex << ssm_tx(3) << "\n" << state();
    const std::string dispatch = "DEBUG SYNC_dispatchSsmTx: ssm = -1, slot = 3\n";
    EXPECT_TRUE(test_wait_for(
        [&] { return test_read_file(root(1) + "/var/log/qomd.out").find(dispatch) != std::string::npos; }, WAIT_MS))
        << state();
    EXPECT_TRUE(unit(1).set(SYNC + "entity-debug", "0", INTERNAL));
    EXPECT_EQ(get(1, SYNC + "active-sync-source"), "2");
    for (int s : {1, 2, 4})
        EXPECT_EQ(ssm_tx(s), 0x8Bu) << s;
}
