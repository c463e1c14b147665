// The trails across a real shelf of four units: the extension in slot 3 holds no trail table
// (its shelf-wide parameters inhibited, its rows gone at every start) and watches its
// backplane towards the main; the main in slot 1 deletes stored stand-alone trails at start,
// raises a missing unit's presence alarm only when a trail uses its slot, and after a warm
// start lists its trails' ids again and raises a stored forced path's alarm. The operators'
// commands on the main reach every unit a trail touches.
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string T = "/interfaces/pdh/trails/";
const std::string SHELF = "platform/shelf-manager/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 4;
constexpr int WAIT_MS = 90000;

std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

class TrailsShelf : public ::testing::Test {
protected:
    static inline std::string dir;
    static inline bool shelf_up = false;

    static std::vector<std::string> env() { return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}; }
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
        dir = test_make_dir("trails-shelf");
        // Slot 3 has no E1/T1 ports: no line edge can end there.
        std::filesystem::create_directories(dir + "/slot3/sim");
        test_write_file(dir + "/slot3/sim/board",
                        test_board({{"num-of-tdm-interfaces", "0"}, {"mux-sub-type", "1"}}));
        shelf_up = shelf({"up", dir, std::to_string(SLOTS)}) == 0;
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
    std::string get(int s, const std::string &path)
    {
        std::string v = unit(s).get(path, INTERNAL);
        if (v == "-")
            units[s].client.close();
        return v;
    }
    int set(int s, const std::string &path, const std::string &value)
    {
        int rc = unit(s).set_code(path, value, INTERNAL);
        if (rc != 0)
            units[s].client.close();
        return rc;
    }
    bool becomes(int s, const std::string &path, const std::string &value)
    {
        return test_wait_for([&] { return get(s, path) == value; }, WAIT_MS);
    }
    std::string log(int s) const { return test_read_file(root(s) + "/var/log/qomd.log"); }
    void reg(int s, const char *r, const char *value) const
    {
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root(s), "set", "fpga_xc", r, value}, &out), 0) << out;
    }
    std::string sim_reg(int s, const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root(s)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    std::string lut(int s, const char *type, const char *line) const { return sim_reg(s, {"lut", type, line}); }
    struct Edge {
        const char *slot, *type, *num;
    };
    // A row of the main's table as the storage writes it.
    void add_row(int row, Edge src, Edge dst, const char *slots, const char *id)
    {
        ASSERT_EQ(set(1, col("trail.record-state", row), "partial"), 0);
        ASSERT_EQ(set(1, col("trail.src-slot-id", row), src.slot), 0);
        ASSERT_EQ(set(1, col("trail.src-if-type", row), src.type), 0);
        ASSERT_EQ(set(1, col("trail.src-if-num", row), src.num), 0);
        ASSERT_EQ(set(1, col("trail.dest-1-slot-id", row), dst.slot), 0);
        ASSERT_EQ(set(1, col("trail.dest-1-if-type", row), dst.type), 0);
        ASSERT_EQ(set(1, col("trail.dest-1-if-num", row), dst.num), 0);
        ASSERT_EQ(set(1, col("trail.time-slots", row), slots), 0);
        ASSERT_EQ(set(1, col("trail.id", row), id), 0);
        ASSERT_EQ(set(1, col("trail.record-state", row), "valid"), 0);
    }
    void delete_row(int row)
    {
        ASSERT_EQ(set(1, col("trail.record-state", row), "partial"), 0);
        ASSERT_EQ(set(1, col("trail.id", row), "No Trail ID"), 0);
        ASSERT_EQ(set(1, col("trail.time-slots", row), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
        for (const char *c : {"trail.src-slot-id", "trail.dest-1-slot-id"})
            ASSERT_EQ(set(1, col(c, row), "-1"), 0);
        ASSERT_EQ(set(1, col("trail.record-state", row), "empty"), 0);
    }
    std::string shell(int s, const std::string &lines) const
    {
        std::string file = root(s) + "/script.cli", text;
        test_write_file(file, "cd " + T + "\n" + lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &text, {"QOMD_ROOT=" + root(s), "TZ=UTC"});
        return text;
    }
    // A command run by a client at the root's privilege.
    RequestReply run(int s, const std::string &line)
    {
        RequestReply r;
        UnitParams &p = unit(s);
        if (!p.client.call(FID_DM_EntityFind, {rq_str("/interfaces/pdh/trails"), rq_out(4)}, &r) || r.data.size() < 4)
            return r;
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = INTERNAL;
        r = RequestReply{};
        p.client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r, h);
        return r;
    }
    std::string out(int s) const { return test_read_file(root(s) + "/var/log/qomd.out"); }
    // Slot s's unit stopped and started again, as a unit taken out and put back.
    void restart(int s)
    {
        ASSERT_EQ(shelf({"pull", dir, std::to_string(s)}), 0);
        units[s].client.close();
        ASSERT_EQ(shelf({"insert", dir, std::to_string(s)}), 0);
        ASSERT_TRUE(becomes(s, T + "entity-state", "ready"));
    }
    void ready_counts(std::initializer_list<int> radios, std::initializer_list<int> lines = {});
    void valid_row(int s, int row, const char *id, const char *src_slot, const char *dst_slot)
    {
        ASSERT_EQ(set(s, col("trail.record-state", row), "partial"), 0);
        ASSERT_EQ(set(s, col("trail.src-slot-id", row), src_slot), 0);
        ASSERT_EQ(set(s, col("trail.dest-1-slot-id", row), dst_slot), 0);
        ASSERT_EQ(set(s, col("trail.id", row), id), 0);
        ASSERT_EQ(set(s, col("trail.record-state", row), "valid"), 0);
    }
};

TEST_F(TrailsShelf, RolesOfTheShelfsUnits)
{
    ASSERT_TRUE(shelf_up);
    for (int s = 1; s <= SLOTS; s++)
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;

    // The extension: no shelf-wide table, and its backplane watched from the compute.
    EXPECT_EQ(unit(3).set_code(T + "trail-revertive-switch-timeout", "7", INTERNAL), 22);
    units[3].client.close();
    EXPECT_EQ(get(3, T + "trail-id-list"), "-");
    EXPECT_NE(log(3).find(">>>>> TRAILS_Init: Extension Init."), std::string::npos);
    EXPECT_NE(log(1).find(">>>>> TRAILS_Init: Main Init."), std::string::npos);
    EXPECT_EQ(get(3, T + "extension-bp-lof"), "cleared");
    reg(3, "64", "0x1");
    EXPECT_TRUE(becomes(3, T + "extension-bp-lof", "raised"));
    reg(3, "64", "0x0");
    EXPECT_TRUE(becomes(3, T + "extension-bp-lof", "cleared"));
    // With the second main active (bit 5 of register 79) the LOF towards it, bits 2-3, rules.
    reg(3, "79", "0x20");
    reg(3, "64", "0x1");
    reg(3, "64", "0x4");
    EXPECT_TRUE(becomes(3, T + "extension-bp-lof", "raised"));
    reg(3, "64", "0x1");
    EXPECT_TRUE(becomes(3, T + "extension-bp-lof", "cleared"));
    reg(3, "64", "0x0");
    reg(3, "79", "0x0");
    ASSERT_EQ(set(3, col("trail.record-state", 7), "partial"), 0);
    // The main's revertive timeout reaches the extension it is connected to.
    ASSERT_EQ(set(1, T + "trail-revertive-switch-timeout", "100"), 0);
    EXPECT_TRUE(test_wait_for([&] { return unit(3).get(T + "trail-revertive-switch-timeout", 4) == "100"; }, WAIT_MS))
        << unit(3).get(T + "trail-revertive-switch-timeout", 4);
    ASSERT_EQ(set(1, T + "trail-revertive-switch-timeout", "6"), 0);

    // Slot 2 stops while no trail uses it: its presence alarm stays clear.
    ASSERT_EQ(shelf({"pull", dir, "2"}), 0);
    ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[2]", "not-alive"));

    // The main's table: a trail towards slot 3, forced to its secondary path, and a stand-alone
    // trail a stored table may hold.
    valid_row(1, 1, "P1", "1", "3");
    ASSERT_EQ(set(1, col("trail.protected-trail", 1), "protected"), 0);
    ASSERT_EQ(set(1, col("trail.protected-force-active", 1), "secondary"), 0);
    valid_row(1, 2, "S2", "0", "0");
    EXPECT_EQ(get(1, SHELF + "idu-presence-not-detected[2]"), "cleared");

    // Slot 3 stops: the trail towards it raises its presence alarm; started again, its rows
    // are gone.
    ASSERT_EQ(shelf({"pull", dir, "3"}), 0);
    units[3].client.close();
    EXPECT_TRUE(becomes(1, SHELF + "idu-presence-not-detected[3]", "raised"));
    EXPECT_EQ(get(1, SHELF + "idu-presence-not-detected[2]"), "cleared");
    ASSERT_EQ(shelf({"insert", dir, "3"}), 0);
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    EXPECT_EQ(get(3, col("trail.record-state", 7)), "empty");

    // The main starts again warm: the stand-alone row is deleted, the trail's id listed and its
    // forced path raised again.
    restart(1);
    std::string logged = log(1);
    EXPECT_NE(logged.find("XC: Deleting Trail Index 2."), std::string::npos) << logged;
    EXPECT_EQ(get(1, col("trail.record-state", 2)), "empty");
    EXPECT_EQ(get(1, col("trail.record-state", 1)), "valid");
    EXPECT_NE(get(1, T + "trail-id-list").find("P1"), std::string::npos) << get(1, T + "trail-id-list");
    EXPECT_EQ(get(1, T + "trail-protected-forced-active[1]"), "raised");
}

// The main dispatches a row to the units that hold its edges, each of which programs its own
// cross-connect; a unit that cannot take its share leaves its row partial while the others
// keep theirs.
TEST_F(TrailsShelf, TrailsReachTheUnitsCrossConnects)
{
    ASSERT_TRUE(shelf_up);
    for (int s : {1, 3})
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    ASSERT_EQ(set(1, T + "entity-debug", "0x10000000"), 0);
    for (int s : {1, 3})
        sim_reg(s, {"lut-log"});

    add_row(10, {"1", "radio", "1"}, {"3", "radio", "1"}, "(1) 4 0 0 0 0 0 0 0 0 0", "X1");
    EXPECT_EQ(get(1, col("local-trail.record-state", 10)), "valid");
    EXPECT_EQ(get(1, col("local-trail.src-if-num", 10)), "1");
    EXPECT_EQ(get(1, col("local-trail.dest-1-if-num", 10)), "0");
    EXPECT_EQ(get(3, col("local-trail.record-state", 10)), "valid");
    EXPECT_EQ(get(3, col("local-trail.src-if-num", 10)), "0");
    EXPECT_EQ(get(3, col("local-trail.dest-1-if-num", 10)), "1");
    EXPECT_EQ(get(3, col("local-trail.id", 10)), "X1");
    for (int s : {1, 3}) {
        EXPECT_EQ(lut(s, "2", "4"), "0x80\n") << s;
        EXPECT_EQ(lut(s, "3", "4"), "0x880\n") << s;
    }
    EXPECT_NE(out(1).find(">>>>> Main: #(10) X1 TS(1):4,0"), std::string::npos);
    // The extension's own cross-connect seen through its debug commands.
    std::string seen = shell(3, "fpga-read 21\ndpram-fpga-read lvds2radio 4\n");
    EXPECT_NE(seen.find("Read: 0x7\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Read (MSB->LSB):  0 0 0 0 0 0 880\n"), std::string::npos) << seen;
    delete_row(10);
    // The main re-creates a unit's rows and sweeps its unused LUT lines whenever it sees the
    // unit alive, which under load may land inside this case: row 10's own lines must show
    // its writes and, after the last of them, its clearing.
    for (int s : {1, 3}) {
        EXPECT_EQ(get(s, col("local-trail.record-state", 10)), "empty") << s;
        std::string writes = sim_reg(s, {"lut-log"}), own;
        for (size_t at = 0, end; at < writes.size(); at = end + 1) {
            end = writes.find('\n', at);
            std::string line = writes.substr(at, end - at + 1);
            if (line.rfind("2 4 ", 0) == 0 || line.rfind("3 4 ", 0) == 0)
                own += line;
        }
        size_t written = own.rfind("2 4 0x80\n3 4 0x880\n");
        ASSERT_NE(written, std::string::npos) << s << ": " << own;
        EXPECT_NE(own.find("2 4 0x0\n3 4 0x800\n", written), std::string::npos) << s << ": " << own;
    }

    // A line destination on slot 3, which has no E1/T1 ports: slot 1 takes its share, slot
    // 3's row stays partial, the main's row is valid and both units keep serving.
    add_row(11, {"1", "radio", "2"}, {"3", "line", "1"}, "(1) 5 0 0 0 0 0 0 0 0 0", "F1");
    EXPECT_EQ(get(1, col("local-trail.record-state", 11)), "valid");
    EXPECT_EQ(lut(1, "2", "5"), "0x81\n");
    EXPECT_EQ(get(3, col("local-trail.record-state", 11)), "partial");
    EXPECT_EQ(get(1, col("trail.record-state", 11)), "valid");
    std::string main_out = out(1);
    size_t at = main_out.find(">>>>> Main: #(11) F1");
    ASSERT_NE(at, std::string::npos) << main_out;
    EXPECT_NE(main_out.substr(at, main_out.find('\n', at) - at).find(" ERR"), std::string::npos);
    EXPECT_EQ(get(3, T + "entity-state"), "ready");
    delete_row(11);
    ASSERT_EQ(set(3, col("local-trail.record-state", 11), "empty"), 0);

    // Slot 3 pulled: the addition's batch for slot 3 fails after slot 1 took its share.
    ASSERT_EQ(shelf({"pull", dir, "3"}), 0);
    units[3].client.close();
    ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[3]", "not-alive"));
    add_row(12, {"1", "radio", "3"}, {"3", "radio", "3"}, "(1) 6 0 0 0 0 0 0 0 0 0", "D1");
    EXPECT_EQ(get(1, col("local-trail.record-state", 12)), "valid");
    main_out = out(1);
    at = main_out.find(">>>>> Main: #(12) D1");
    ASSERT_NE(at, std::string::npos) << main_out;
    EXPECT_NE(main_out.substr(at, main_out.find('\n', at) - at).find(" ERR"), std::string::npos);
    delete_row(12);
    EXPECT_EQ(get(1, col("local-trail.record-state", 12)), "empty");
    ASSERT_EQ(shelf({"insert", dir, "3"}), 0);
}

// The extension refuses the commands that change or show the shelf-wide table, and the main
// unit the default trails, which are a stand-alone unit's.
TEST_F(TrailsShelf, CommandsInhibitedByRole)
{
    ASSERT_TRUE(shelf_up);
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    const char *const inhibited[] = {"add-trail", "edit-trail", "del-trail-by-id", "act-trail-by-id", "del-all-trails",
                                     "act-all-trails", "add-def-trails", "del-trail-by-src", "show-trail-by-src",
                                     "show-trail-by-id", "show-all-trails", "show-all-trail-pms",
                                     "show-trail-pms-by-id", "show-all-trail-alarms", "protected-trail-force-active",
                                     "protected-trail-switch-reset", "protected-trail-switch-reset-by-id",
                                     "protected-trail-force-active-by-id", "show-trails-statistics"};
    // A caller above the internal level is refused with DM error 22 and nothing runs.
    for (const char *c : inhibited) {
        RequestReply r = run(3, std::string(c) + " x");
        EXPECT_EQ(r.retval, -1) << c;
        EXPECT_EQ(r.dm_errno, 22u) << c;
    }
    RequestReply r = run(1, "add-def-trails");
    EXPECT_EQ(r.dm_errno, 22u);
    EXPECT_EQ(run(3, "dump-trails-db local ram sum").retval, 0);
    // What the roles leave runs: the main's add-trail, the extension's own dumps.
    EXPECT_NE(shell(1, "add-trail x\n").find("Wrong number of arguments(1)"), std::string::npos);
    EXPECT_NE(shell(3, "dump-trails-db local ram sum\n").find("ActiveTrails("), std::string::npos);
    EXPECT_EQ(log(3).find("TRAILS_Init: cannot inhibit command"), std::string::npos) << log(3);
    EXPECT_EQ(log(1).find("TRAILS_Init: cannot inhibit command"), std::string::npos);
}

// The main has read the radio VC counts of the slots (they come after the slot is alive).
// The main checks a trail's interfaces against the shelf's counts of each slot, its own
// included; a pass that found a slot silent (the main's own remote engine not yet answering,
// a late reply on a loaded machine) leaves it zeros until the next pass.
void TrailsShelf::ready_counts(std::initializer_list<int> radios, std::initializer_list<int> lines)
{
    auto counted = [&](const char *count, int s) {
        ASSERT_TRUE(test_wait_for([&] {
            std::string v = get(1, SHELF + count + "[" + std::to_string(s) + "]");
            return v != "0" && v != "-";
        }, WAIT_MS))
            << count << " of slot " << s;
    };
    for (int s : radios)
        counted("radio-interfaces", s);
    for (int s : lines)
        counted("TDM-interfaces", s);
}

// What a command printed, as the client collects it.
std::string printed(const RequestReply &r)
{
    std::string text;
    for (auto &[type, data] : r.intermediate)
        if (type == REPLY_PRINT)
            text += data;
    return text;
}

// The operators' trail commands on the main: a trail added, shown, edited, reserved and
// guarded as a sync source across the units it touches, and the validation's refusals.
TEST_F(TrailsShelf, OperatorsTrailsAcrossTheShelf)
{
    ASSERT_TRUE(shelf_up);
    for (int s : {1, 3, 4})
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    ready_counts({1, 3, 4});
    ASSERT_EQ(get(1, T + "trail-number-of-free-time-slots"), "180");
    for (int s : {1, 3})
        sim_reg(s, {"lut-log"});

    RequestReply r = run(1, "add-trail id1 desc1 high operational unprotected 1 radio 1 3 radio 1");
    ASSERT_EQ(r.retval, 0) << printed(r);
    EXPECT_EQ(get(1, T + "trail-number-of-free-time-slots"), "179");
    const std::string sep(78, '-');
    std::string shown = printed(run(1, "show-all-trails"));
    for (const std::string &line :
         {std::string("Legend: s/i/n/- 's'=slot-id 'i'=if-type 'n'=if-num '-'=Empty\n"),
          std::string("Source  Dest1   Dest2   Dest3   Dest4    Dest5   Dest6   Dest7   Dest8   Dest9\n") + sep + "\n",
          std::string("IndexInDb = 1, ID = id1, Desc = desc1, Prio = high\nAct = operational, TS = (0) \n"),
          "1/r/ 1  3/r/ 1    -   \n" + sep + "\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
    // The destination's own line comes with the main's dispatch to it.
    EXPECT_TRUE(test_wait_for([&] {
        shown = printed(run(3, "show-all-local-trails"));
        return shown.find("  -       r/ 1    -   \n") != std::string::npos;
    })) << shown;

    // Refusals by the validation, each with its code; nothing changes.
    std::string radios = get(1, SHELF + "radio-interfaces[3]");
    const std::string above = std::to_string(std::stoi(radios) + 1);
    struct {
        std::string line;
        uint32_t code;
    } refused[] = {
        {"add-trail v1 d high operational unprotected 1 radio 2 1 radio 3", 9004},
        {"add-trail v1 d high operational unprotected 1 radio 2 1 radio 2", 9001},
        {"add-trail id1 d high operational unprotected 1 radio 2 3 radio 2", 9013},
        {"add-trail v1 d high operational unprotected 3 radio 1 1 radio 3", 9014},
        {"add-trail v1 d high operational protected 1 radio 2 3 line 2 4 radio 2", 9005},
        {"add-trail v1 d high operational unprotected 0 radio 2 3 radio 2", 9007},
        {"add-trail v1 d high operational unprotected 1 radio 2 3 radio " + above, 9010},
    };
    for (const auto &c : refused) {
        r = run(1, c.line);
        EXPECT_EQ(r.retval, -1) << c.line << printed(r);
        EXPECT_EQ(r.dm_errno, c.code) << c.line << printed(r);
    }
    EXPECT_EQ(get(1, T + "trail-number-of-free-time-slots"), "179");
    EXPECT_EQ(get(1, col("trail.record-state", 2)), "empty");

    // An edit changes the description alone: nothing reaches the far unit's cross-connect
    // lines of the trail's time slot (the main's sweep of the unit's unused lines, line 0 of
    // the line tables among them, may write the others meanwhile). On a loaded machine the main may see slot 3 fail a keep-alive and
    // come back, and re-create its trails, inside the edit: the edit is then tried again.
    ASSERT_EQ(set(1, T + "entity-debug", "0x10000000"), 0);
    std::string writes, own;
    for (int attempt = 0; attempt < 3; attempt++) {
        size_t mark = out(1).size();
        sim_reg(3, {"lut-log"});
        std::string desc = "d" + std::to_string(attempt + 2);
        ASSERT_EQ(run(1, "edit-trail id1 " + desc).retval, 0);
        EXPECT_EQ(get(1, col("trail.desc", 1)), desc);
        EXPECT_EQ(get(3, col("local-trail.id", 1)), "id1");
        writes = sim_reg(3, {"lut-log"});
        own.clear();
        for (size_t at = 0, end; at < writes.size(); at = end + 1) {
            end = writes.find('\n', at);
            std::string line = writes.substr(at, end - at + 1);
            // The trail's own lines: radio time slot 0, either way.
            if (line.rfind("2 0 ", 0) == 0 || line.rfind("3 0 ", 0) == 0)
                own += line;
        }
        if (out(1).find("TRAILS_CreateAllTrailsForSlotId: OK SlotId(3)", mark) == std::string::npos)
            break;
    }
    EXPECT_EQ(own, "") << writes;
    ASSERT_EQ(set(1, T + "entity-debug", "0"), 0);

    // Reserved: both units take their LUT lines out and keep the row, reserved.
    ASSERT_EQ(run(1, "act-trail-by-id id1 reserved").retval, 0);
    EXPECT_EQ(get(1, col("trail.activation", 1)), "reserved");
    EXPECT_EQ(get(3, col("local-trail.hw-activation", 1)), "reserved");
    EXPECT_EQ(lut(1, "2", "0"), "0x0\n");
    EXPECT_EQ(lut(3, "3", "0"), "0x800\n");
    ASSERT_EQ(run(1, "act-trail-by-id id1 operational").retval, 0);
    EXPECT_EQ(lut(1, "2", "0"), "0x80\n");
    EXPECT_EQ(lut(3, "3", "0"), "0x880\n");

    // The trail carrying a sync source is neither deleted nor re-activated, alone or among all.
    for (int i = 2; i <= 5; i++) {
        std::string n = std::to_string(i);
        r = run(1, "add-trail id" + n + " d high operational unprotected 1 radio " + n + " 4 radio " + n);
        ASSERT_EQ(r.retval, 0) << printed(r);
    }
    // The sync command is on the sync instance, not the trails one.
    RequestReply found;
    ASSERT_TRUE(unit(1).client.call(FID_DM_EntityFind, {rq_str("/interfaces/sync"), rq_out(4)}, &found));
    uint32_t sync = be_get32(reinterpret_cast<const uint8_t *>(found.data.data()));
    auto sync_cmd = [&](const std::string &line) {
        RequestReply out;
        RequestHeader h;
        h.privilege = INTERNAL;
        unit(1).client.call(FID_CMD_ExecCommand, {rq_int(sync), rq_str("set-sync-source"), rq_str(line)}, &out, h);
        return out;
    };
    r = sync_cmd("set-sync-source trail 1 radio 1 1");
    ASSERT_EQ(r.retval, 0) << printed(r);
    r = run(1, "del-trail-by-id id1");
    EXPECT_EQ(printed(r), "can not delete trail #1 - is sync source\n");
    EXPECT_EQ(r.dm_errno, 9207u);
    r = run(1, "act-trail-by-id id1 operational");
    EXPECT_EQ(printed(r), "ERROR: can not reverse trail #1 - is sync source \n");
    EXPECT_EQ(r.dm_errno, 9206u);
    r = run(1, "act-all-trails reserved");
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(printed(r), "ERROR: can not reverse trail #1 - is sync source \n");
    EXPECT_EQ(get(1, col("trail.activation", 1)), "operational");
    for (int row = 2; row <= 5; row++)
        EXPECT_EQ(get(1, col("trail.activation", row)), "reserved") << row;
    ASSERT_EQ(sync_cmd("set-sync-source none 1").retval, 0);
    ASSERT_EQ(run(1, "del-all-trails").retval, 0);
    EXPECT_EQ(get(1, T + "trail-number-of-free-time-slots"), "180");
    EXPECT_EQ(get(4, col("local-trail.record-state", 2)), "empty");
}

// A protected trail keeps two destinations of the groups given; an addition whose
// destination does not answer leaves nothing behind on any unit.
TEST_F(TrailsShelf, ProtectedTrailAndTheRollbackOfADeadDestination)
{
    ASSERT_TRUE(shelf_up);
    for (int s : {1, 3, 4})
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    ready_counts({1, 3, 4});
    RequestReply r = run(1, "add-trail p1 d high operational protected 1 radio 1 3 radio 1 4 radio 1 5 radio 1");
    auto main_log = [&] {
        std::string log = out(1);
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    };
    ASSERT_EQ(r.retval, 0) << printed(r) << " (DM error " << r.dm_errno << ")\n" << main_log();
    EXPECT_EQ(get(1, col("trail.dest-1-slot-id", 1)), "3");
    EXPECT_EQ(get(1, col("trail.dest-2-slot-id", 1)), "4");
    EXPECT_EQ(get(1, col("trail.dest-2-if-num", 1)), "1");
    EXPECT_EQ(get(1, col("trail.protected-trail", 1)), "protected");
    EXPECT_EQ(get(4, col("local-trail.record-state", 1)), "valid");
    ASSERT_EQ(run(1, "del-all-trails").retval, 0);
    const std::string free = get(1, T + "trail-number-of-free-time-slots");
    ASSERT_EQ(free, "180");

    // Slot 3's unit stops answering. The shelf counts it alive until its keep-alives fail, so
    // the add finds it alive and its dispatch fails; should the shelf see the stop first (the
    // add refused with 9008), the unit is woken and stopped again.
    pid_t pid = pid_t(std::atoi(test_read_file(root(3) + "/var/run/qomd.pid").c_str()));
    ASSERT_GT(pid, 0);
    std::string after_free, state, local;
    for (int attempt = 0; attempt < 3; attempt++) {
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[3]", "alive"));
        sim_reg(1, {"lut-log"});
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        r = run(1, "add-trail d1 d high operational unprotected 1 radio 6 3 radio 6");
        after_free = get(1, T + "trail-number-of-free-time-slots");
        state = get(1, col("trail.record-state", 1));
        local = get(1, col("local-trail.record-state", 1));
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        if (r.dm_errno != 9008u)
            break;
    }
    units[3].client.close();
    EXPECT_EQ(r.retval, -1) << printed(r);
    EXPECT_NE(r.dm_errno, 9008u);
    EXPECT_EQ(after_free, free);
    EXPECT_EQ(state, "empty");
    EXPECT_EQ(local, "empty");
    // Whatever slot 1 had taken it gave back.
    for (const char *table : {"2", "3"})
        EXPECT_EQ(std::strtoul(lut(1, table, "0").c_str(), nullptr, 0) & 0x80, 0u) << table;
}

// The laboratory's test trails: one per E1/T1 port of each selected slot, from each slot's
// lines to the radio of the next selected one.
TEST_F(TrailsShelf, TestTrailsPerSelectedSlot)
{
    ASSERT_TRUE(shelf_up);
    for (int s : {1, 4})
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    ready_counts({1, 4}, {1, 4});
    // Reserved trails: stored without touching a cross-connect. Slots 7 and "x" are no slots.
    RequestReply r = run(1, "add-test-trails rull+ 1 4 7 x");
    EXPECT_EQ(r.retval, 0);
    std::string out = printed(r);
    EXPECT_EQ(out.rfind("Adding Test Trail to Slot 1\nAdding Test Trail: CMD: <add-trail 0011l014r01 "
                        "TT001-1l01.4r01 low reserved unprotected 1 line 1 4 radio 1> - OK\n",
                        0),
              0u)
        << out;
    // The far end of the last slot wraps to the first; the running number goes on.
    EXPECT_NE(out.find("Adding Test Trail to Slot 4\nAdding Test Trail: CMD: <add-trail 0174l011r01 TT017-4l01.1r01 "
                       "low reserved unprotected 4 line 1 1 radio 1> - OK\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Adding Test Trail to Slot 3\n"), std::string::npos) << out;
    EXPECT_EQ(get(1, col("trail.activation", 1)), "reserved");
    EXPECT_EQ(run(1, "del-all-trails").retval, 0);
}

// A unit that comes back finds its trails re-created over a cross-connect that kept them: the
// forced selector of a trail whose source it holds is left as it stands, neither armed anew on
// the primary nor released and forced again.
TEST_F(TrailsShelf, AReturningUnitLeavesItsForcedSelectorAlone)
{
    ASSERT_TRUE(shelf_up);
    for (int s : {1, 3, 4})
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    ready_counts({1, 3, 4});
    RequestReply r = run(1, "add-trail f1 d high operational protected 3 radio 2 1 radio 2 4 radio 2");
    ASSERT_EQ(r.retval, 0) << printed(r);
    int row = 1;
    while (row < 180 && get(1, col("trail.id", row)) != "f1")
        row++;
    // The selector's lines on slot 3: the primary's and the secondary's time slot.
    std::string slots = get(1, col("trail.time-slots", row));
    int ts[2] = {-1, -1};
    ASSERT_EQ(std::sscanf(slots.c_str(), "(2) %d %d", &ts[0], &ts[1]), 2) << slots;
    r = run(1, "protected-trail-force-active-by-id f1 secondary");
    ASSERT_EQ(r.retval, 0) << printed(r);
    EXPECT_EQ(get(3, col("local-trail.protected-force-active", row)), "secondary");
    const std::string line0 = lut(3, "3", std::to_string(ts[0]).c_str()),
                      line1 = lut(3, "3", std::to_string(ts[1]).c_str());
    EXPECT_EQ(std::strtoul(line1.c_str(), nullptr, 0) & 0x800, 0x800u) << line1;
    EXPECT_EQ(std::strtoul(line0.c_str(), nullptr, 0) & 0x800, 0u) << line0;

    sim_reg(3, {"lut-log"});
    ASSERT_EQ(shelf({"pull", dir, "3"}), 0);
    units[3].client.close();
    ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[3]", "not-alive"));
    ASSERT_EQ(shelf({"insert", dir, "3"}), 0);
    ASSERT_TRUE(becomes(3, T + "entity-state", "ready"));
    EXPECT_TRUE(becomes(3, col("local-trail.id", row), "f1"));
    EXPECT_TRUE(becomes(3, col("local-trail.record-state", row), "valid"));
    EXPECT_EQ(get(3, col("local-trail.protected-force-active", row)), "secondary");
    // Lines from the backplane to the radio, "3 LINE 0xVALUE", on the selector's time slots.
    std::string writes = "\n" + sim_reg(3, {"lut-log"});
    for (int t : ts)
        EXPECT_EQ(writes.find("\n3 " + std::to_string(t) + " "), std::string::npos) << t << writes;
    EXPECT_EQ(lut(3, "3", std::to_string(ts[0]).c_str()), line0);
    EXPECT_EQ(lut(3, "3", std::to_string(ts[1]).c_str()), line1);
    EXPECT_EQ(run(1, "del-all-trails").retval, 0);
}

}  // namespace
