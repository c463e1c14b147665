// The main unit of a four-unit shelf keeps the trails right: which unit of a protected
// extension pair stands for the pair, each trail's service status and its alarms and events,
// the per-slot checks, the re-creation of a returning unit's trails with the consistency
// check that clears the rest of its local table, the count comparison, the statistics, and
// the deletion at start of a row that a crash left half-written.
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string T = "/interfaces/pdh/trails/";
const std::string SHELF = "platform/shelf-manager/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 4;
constexpr int WAIT_MS = 90000;

std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

class TrailsKeep : public ::testing::Test {
protected:
    static inline std::string dir;
    static inline bool shelf_up = false;
    static inline UnitParams units[SLOTS + 1];

    static std::vector<std::string> env() { return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.05"}; }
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
        dir = test_make_dir("trails-keep");
        shelf_up = shelf({"up", dir, std::to_string(SLOTS)}) == 0;
    }
    static void TearDownTestSuite()
    {
        for (UnitParams &u : units)
            u.client.close();
        shelf({"down", dir});
        test_remove_tree(dir);
    }
    static std::string root(int s) { return dir + "/slot" + std::to_string(s); }
    static UnitParams &unit(int s)
    {
        UnitParams &p = units[s];
        if (p.client.fd() < 0)
            test_wait_for([&] { return p.client.connect(root(s) + "/tmp/vrex1"); }, WAIT_MS);
        return p;
    }
    static std::string get(int s, const std::string &path)
    {
        std::string v = unit(s).get(path, INTERNAL);
        if (v == "-")
            units[s].client.close();
        return v;
    }
    static int set(int s, const std::string &path, const std::string &value)
    {
        int rc = unit(s).set_code(path, value, INTERNAL);
        if (rc != 0)
            units[s].client.close();
        return rc;
    }
    static bool becomes(int s, const std::string &path, const std::string &value, int ms = WAIT_MS)
    {
        return test_wait_for([&] { return get(s, path) == value; }, ms);
    }
    // The value the unit's store holds (a read from the store, not from memory).
    static std::string stored(int s, const std::string &path)
    {
        RequestHeader h;
        h.privilege = INTERNAL;
        RequestReply r;
        if (!unit(s).client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(4)}, &r, h) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    static std::string log(int s) { return test_read_file(root(s) + "/var/log/qomd.log"); }
    static std::string out(int s) { return test_read_file(root(s) + "/var/log/qomd.out"); }
    static std::string sim_reg(int s, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root(s)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string text;
        EXPECT_EQ(test_run(argv, &text), 0) << text;
        return text;
    }
    // The cross-connect's protection-enabled bits as the main unit reads them.
    static void protection(const char *bits) { sim_reg(1, {"set", "fpga_xc", "78", bits}); }
    static std::string shell(int s, const std::string &lines)
    {
        std::string file = root(s) + "/script.cli", text;
        test_write_file(file, "cd " + T + "\n" + lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &text, {"QOMD_ROOT=" + root(s), "TZ=UTC"});
        return text;
    }
    // The ring slot of a PM parameter's current interval: it moves on at each interval's end.
    static int interval_index(int s, const std::string &pm)
    {
        std::string info = shell(s, "info " + pm + "\n");
        const std::string key = "current interval index is ";
        size_t at = info.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    }
    static void pull(int s)
    {
        ASSERT_EQ(shelf({"pull", dir, std::to_string(s)}), 0);
        units[s].client.close();
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "not-alive"));
    }
    static void insert(int s)
    {
        ASSERT_EQ(shelf({"insert", dir, std::to_string(s)}), 0);
        ASSERT_TRUE(becomes(s, T + "entity-state", "ready"));
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive"));
    }
    // A fresh shelf knows the units' radio VCs a little after they are alive: the add is
    // tried again until the row is valid. The last output of the shell.
    static std::string add_until_valid(const std::string &line, int row)
    {
        std::string added;
        EXPECT_TRUE(test_wait_for(
            [&] {
                added = shell(1, line + "\n");
                return get(1, col("trail.record-state", row)) == "valid";
            },
            WAIT_MS))
            << added;
        return added;
    }
    static void all_alive()
    {
        for (int s = 1; s <= SLOTS; s++)
            ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
    }
    void SetUp() override
    {
        ASSERT_TRUE(shelf_up);
        all_alive();
    }
};

// Under protection of the pair (3, 4) both slots stand for the active unit, the shelf status
// shows each one's mate, the trail's edge goes to both units, and a unit that comes back gets
// its trails again, crafted to the pair's edge, with every other local row cleared.
TEST_F(TrailsKeep, ProtectedPairTranslationDispatchAndRecreation)
{
    protection("0x6");
    ASSERT_TRUE(becomes(1, T + "trail-active-slot-ids", "123356"));
    std::string status = shell(1, "cd /platform/shelf-manager\nshelf-remote-status\n");
    EXPECT_NE(status.find("#3 "), std::string::npos) << status;
    auto mate_of = [&](int s) {
        size_t at = status.find("#" + std::to_string(s) + " ");
        std::string line = status.substr(at, status.find('\n', at) - at);
        return line.substr(line.find_last_not_of(" \t\r") , 1);
    };
    EXPECT_EQ(mate_of(3), "4") << status;
    EXPECT_EQ(mate_of(4), "3") << status;

    add_until_valid("add-trail t1 d high operational unprotected 1 radio 1 3 radio 2", 1);
    ASSERT_EQ(get(1, col("trail.record-state", 1)), "valid");
    // The main's row is valid before its dispatch has reached every unit of the trail.
    for (int s : {1, 3, 4})
        EXPECT_TRUE(becomes(s, col("local-trail.record-state", 1), "valid")) << s;
    EXPECT_EQ(get(4, col("local-trail.dest-1-if-num", 1)), "2");

    // Slot 4 returns with an empty local table and a stray row: it gets t1's slot-3 edge back,
    // the stray row goes, and the revertive timeout reaches it.
    ASSERT_EQ(set(1, T + "trail-revertive-switch-timeout", "40"), 0);
    ASSERT_EQ(set(4, T + "entity-debug", "0x80000000"), 0);
    pull(4);
    insert(4);
    EXPECT_TRUE(becomes(4, col("local-trail.record-state", 1), "valid"));
    EXPECT_EQ(get(4, col("local-trail.dest-1-if-num", 1)), "2");
    EXPECT_EQ(get(4, col("local-trail.src-if-num", 1)), "0");
    // The check runs once the returned unit's start is through, late on a loaded shelf; the
    // look at its line below needs it there.
    ASSERT_TRUE(test_wait_for(
        [] { return out(4).find("TRAILS_PerformLocalTrailDBConsistencyCheck: Used trails\n") != std::string::npos; },
        WAIT_MS))
        << out(4);
    {
        std::string trace = out(4);
        size_t at = trace.find("TRAILS_PerformLocalTrailDBConsistencyCheck: Used trails\n");
        EXPECT_NE(trace.find("1" + std::string(44, '0') + "\n", at), std::string::npos) << trace.substr(at, 400);
    }
    // Inhibited on an extension for the operators; read at the level below the internal one.
    EXPECT_TRUE(test_wait_for([] { return unit(4).get(T + "trail-revertive-switch-timeout", 4) == "40"; }, WAIT_MS))
        << unit(4).get(T + "trail-revertive-switch-timeout", 4);
    ASSERT_EQ(set(4, col("local-trail.record-state", 9), "partial"), 0);
    ASSERT_EQ(set(1, T + "entity-debug", "0x90000000"), 0);
    // The count comparison finds slot 4 with one row too few for 120 passes (a pass of the
    // sanitized build reads every row and alarm, so the wait is long).
    ASSERT_EQ(set(4, col("local-trail.record-state", 1), "empty"), 0);
    // Slot 4's own trail processing counts no valid local row, which the main's count of 1
    // does not match.
    EXPECT_TRUE(becomes(4, T + "local-trail-db-crc", "0"));
    EXPECT_TRUE(test_wait_for(
        [] {
            return log(1).find("TRAILS_HandleLocalAndGlobalCRCMismatch(): sending Notification. Slot(4)") !=
                   std::string::npos;
        },
        4 * WAIT_MS));
    EXPECT_TRUE(becomes(4, col("local-trail.record-state", 1), "valid"));
    EXPECT_TRUE(becomes(4, col("local-trail.record-state", 9), "empty"));
    EXPECT_TRUE(becomes(4, T + "local-trail-db-crc", "1"));
    // A unit that reports its local fault is re-dispatched at once and the flag switched off.
    ASSERT_EQ(set(3, T + "local-trail-db-fault", "on"), 0);
    EXPECT_TRUE(becomes(3, T + "local-trail-db-fault", "off"));
    EXPECT_NE(log(1).find("sending Notification. Slot(3), Local DB fault"), std::string::npos);

    // Slot 3 out: the pair stands on 4, and the trail's destination reads as slot 4.
    pull(3);
    EXPECT_TRUE(becomes(1, T + "trail-active-slot-ids", "124456"));
    EXPECT_EQ(get(1, col("trail.dest-1-slot-id", 1)), "4");
    insert(3);
    protection("0x0");
    EXPECT_TRUE(becomes(1, T + "trail-active-slot-ids", "123456"));
    shell(1, "del-trail-by-id t1\n");
    EXPECT_EQ(get(1, col("trail.record-state", 1)), "empty");
}

// A trail whose line end is on a unit that leaves gets the invalid status, its alarms and the
// change event, all cleared when the unit is back; a radio-to-radio trail never gets one.
TEST_F(TrailsKeep, ServiceStatusFollowsTheUnits)
{
    ASSERT_EQ(set(1, T + "trails-level-trail-trap-admin", "enable"), 0);
    add_until_valid("add-trail t2 d high operational unprotected 3 line 2 1 radio 3", 1);
    add_until_valid("add-trail r2 d high operational unprotected 1 radio 4 4 radio 4", 2);
    ASSERT_EQ(get(1, col("trail.record-state", 2)), "valid");
    pull(3);
    EXPECT_TRUE(becomes(1, col("trail.services-status", 1), "invalid-trail-status"));
    EXPECT_EQ(get(1, T + "invalid-trail-status[1]"), "raised");
    EXPECT_TRUE(becomes(1, T + "failure-in-one-or-more-tdm-trails", "raised"));
    EXPECT_EQ(get(1, col("trail.services-status", 2)), "") << get(1, col("trail.services-status", 2));
    insert(3);
    EXPECT_TRUE(becomes(1, T + "invalid-trail-status[1]", "cleared"));
    EXPECT_TRUE(becomes(1, T + "failure-in-one-or-more-tdm-trails", "cleared"));
    std::string events = shell(1, "cd /management/mng-services/event-service/event-log\nshow\n");
    EXPECT_NE(events.find("raised"), std::string::npos) << events;
    EXPECT_NE(events.find("cleared"), std::string::npos) << events;
    EXPECT_NE(events.find("t2"), std::string::npos) << events;

    std::string stats = shell(1, "show-trails-statistics trails\nshow-trails-statistics\nshow-trails-statistics --help\n");
    EXPECT_NE(stats.find("\n2\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Number of free TS (MW):\t\t\t\t\t178\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Slots containing edges:\t\tS1(2) S2(0) S3(1) S4(1) S5(0) S6(0)\n"), std::string::npos)
        << stats;
    EXPECT_NE(stats.find("If no parameters are provided all statistics are returned.\n"), std::string::npos);
    EXPECT_NE(shell(3, "show-trails-statistics\n").find("Command may not be used on extension.\n"), std::string::npos);

    // t3 from slot 3 to slot 4 is legal until 3 and 4 become one protected pair.
    add_until_valid("add-trail t3 d high operational unprotected 3 radio 3 4 radio 5", 3);
    ASSERT_EQ(get(1, col("trail.record-state", 3)), "valid");
    EXPECT_EQ(get(1, T + "illegal-trail-configuration[4]"), "cleared");
    protection("0x6");
    EXPECT_TRUE(becomes(1, T + "illegal-trail-configuration[4]", "raised"));
    protection("0x0");
    EXPECT_TRUE(becomes(1, T + "illegal-trail-configuration[4]", "cleared"));
    shell(1, "del-trail-by-id t3\ndel-trail-by-id r2\ndel-trail-by-id t2\n");
    EXPECT_EQ(get(1, col("trail.record-state", 1)), "empty");
}

// Each unit watches its own end of the shelf's trails: the protected trail's source unit
// follows its selector and counts its PM, the line end compares the trail id it receives,
// every unit publishes its free interfaces and its row count, and the main's commands reach
// the source unit.
TEST_F(TrailsKeep, EveryUnitWatchesItsOwnEnds)
{
    sim_reg(1, {"lut", "3", "0", "status", "0x200"});
    sim_reg(1, {"lut", "3", "1", "status", "0"});
    const std::string ep1 = T + "trail-pm-group/trail-pm[1]/trail-endpoint1-pm-15";
    const int ring = 97;  // 96 closed quarters and the current one
    int before_add = interval_index(1, ep1);
    add_until_valid("add-trail p1 d high operational protected 1 radio 1 3 radio 1 4 radio 1", 1);
    int after_add = interval_index(1, ep1);
    ASSERT_GE(before_add, 0);
    ASSERT_GE(after_add, 0);
    ASSERT_EQ(get(1, col("trail.time-slots", 1)).rfind("(2) 0 1 ", 0), 0u) << get(1, col("trail.time-slots", 1));
    // A signal failure on the primary path at the source.
    sim_reg(1, {"path-pm", "3", "0", "0x8000"});
    EXPECT_TRUE(becomes(1, T + "local-trail-signal-failure[1]", "raised"));
    EXPECT_TRUE(becomes(1, col("local-trail.protected-pri-path-services-status", 1), "signal-failure"));
    EXPECT_TRUE(becomes(1, col("trail.protected-pri-path-services-status", 1), "signal-failure"));
    int before_uas = interval_index(1, ep1);
    EXPECT_TRUE(test_wait_for([&] { return get(1, ep1).find("UAS:0,") == std::string::npos; }, WAIT_MS)) << get(1, ep1);
    // The quarter the trail was set in is not valid. A loaded machine may have crossed a
    // quarter's end since: that quarter is then an earlier interval, as the ring's index says.
    int now = interval_index(1, ep1);
    ASSERT_GE(now, 0);
    {
        int newest = (now - after_add + ring) % ring, oldest = (now - before_add + ring) % ring;
        std::string seen;
        bool marked = false;
        for (int k = newest; k <= oldest; k++) {
            std::string quarter = get(1, ep1 + "[" + std::to_string(k) + "]");
            seen += std::to_string(k) + ": " + quarter + "\n";
            marked = marked || quarter.find("Availability:X") != std::string::npos;
        }
        EXPECT_TRUE(marked) << seen;
    }
    std::string pms = shell(1, "show-all-trail-pms\n");
    EXPECT_NE(pms.find("TrailId(p1) TrailIndex(1): ProtectedTrailSource(1/r/ 1)\nPrimaryTS(0) SecondaryTS(1)\n"),
              std::string::npos)
        << pms;
    // The unavailable seconds took back their errored ones; when a quarter ended meanwhile,
    // the day may hold them.
    bool ended = interval_index(1, ep1) != before_uas;
    bool taken_back = pms.find("Trail-primary-15min-pm[0]: \nES(0) SES(0) BBE(0) UAS(") != std::string::npos;
    if (ended && !taken_back)
        taken_back = pms.find("Trail-primary-24hour-pm[0]: \nES(0) SES(0) BBE(0) UAS(") != std::string::npos;
    EXPECT_TRUE(taken_back) << pms;
    EXPECT_NE(pms.find("Integrity(X)\n"), std::string::npos) << pms;
    sim_reg(1, {"path-pm", "3", "0", "0"});
    EXPECT_TRUE(becomes(1, T + "local-trail-signal-failure[1]", "cleared"));
    // The selector moves to the secondary: one switch, copied to the main's table.
    sim_reg(1, {"lut", "3", "0", "status", "0"});
    sim_reg(1, {"lut", "3", "1", "status", "0x600"});
    EXPECT_TRUE(becomes(1, col("trail.protected-active-trail", 1), "secondary"));
    EXPECT_EQ(get(1, col("local-trail.protected-switch-reason", 1)), "signal-failure-switch");
    EXPECT_TRUE(becomes(1, col("trail.protected-num-of-switches", 1), "1"));
    // Only the source's unit counts its radio VC; each unit counts its valid local rows.
    EXPECT_TRUE(becomes(1, T + "radio-vcs-used-by-trails", "1"));
    EXPECT_TRUE(becomes(3, T + "radio-vcs-used-by-trails", "1"));
    EXPECT_TRUE(becomes(3, T + "local-trail-db-crc", "1"));
    EXPECT_TRUE(becomes(1, T + "local-trail-db-crc", "1"));
    // The main forces the path on the source's unit.
    EXPECT_EQ(shell(1, "protected-trail-force-active-by-id p1 secondary\n").find("rror"), std::string::npos);
    EXPECT_EQ(sim_reg(1, {"lut", "3", "1"}), "0x980\n");
    EXPECT_EQ(get(1, T + "trail-protected-forced-active[1]"), "raised");
    shell(1, "protected-trail-force-active none\nprotected-trail-switch-reset\n");
    EXPECT_EQ(sim_reg(1, {"lut", "3", "1"}), "0x180\n");
    EXPECT_EQ(get(1, col("local-trail.protected-num-of-switches", 1)), "0");

    // The line end on slot 3 receives a shorter id than the trail's.
    add_until_valid("add-trail abcdefg d high operational unprotected 3 line 2 1 radio 3", 2);
    std::string slots = get(3, col("local-trail.time-slots", 2));
    int ts = std::stoi(slots.substr(slots.find(") ") + 2));
    // Port 2 takes no other trail and no clock, but may still be a sync source.
    EXPECT_TRUE(test_wait_for([] { return get(3, "/interfaces/sync-trail-tdm-interfaces").rfind("No\n2\n", 0) == 0; },
                              WAIT_MS))
        << get(3, "/interfaces/sync-trail-tdm-interfaces");
    EXPECT_EQ(get(3, "/interfaces/available-tdm-interfaces").rfind("1\nNo\n", 0), 0u);
    EXPECT_EQ(get(3, "/interfaces/available-sync-src-tdm-interfaces").rfind("1\n2\n", 0), 0u);
    EXPECT_EQ(get(3, "/interfaces/available-sync-clk-tdm-interfaces").rfind("1\nNo\n", 0), 0u);
    sim_reg(3, {"trail-id", "rx", "1", std::to_string(ts), "abcdef"});
    EXPECT_TRUE(becomes(3, col("local-trail.services-status", 2), "id-mismatch"));
    EXPECT_TRUE(becomes(1, T + "trail-id-mismatch[2]", "raised"));
    sim_reg(3, {"path-pm", "1", std::to_string(ts), "0x8000"});
    EXPECT_TRUE(becomes(3, col("local-trail.services-status", 2), "signal-failure"));
    // A PM read that fails fails that row alone; the masks are still published.
    sim_reg(3, {"fail", "fpga_xc", "160", "read"});
    EXPECT_TRUE(test_wait_for([] { return log(3).find("TRAILS_GetLocalTrailPMData: failed reading") != std::string::npos; },
                              WAIT_MS));
    EXPECT_EQ(get(3, "/interfaces/available-tdm-interfaces").rfind("1\nNo\n", 0), 0u);
    sim_reg(3, {"fail", "fpga_xc", "160", "none"});
    sim_reg(3, {"path-pm", "1", std::to_string(ts), "0"});
    sim_reg(3, {"trail-id", "rx", "1", std::to_string(ts), "abcdefg"});
    EXPECT_TRUE(becomes(1, T + "trail-id-mismatch[2]", "cleared"));
    // The line end's counters come from slot 3; while its remote engine is silent the show
    // prints the missing lines once the reads time out, and ends.
    std::string shown = shell(1, "show-trail-pms-by-id abcdefg\n");
    EXPECT_NE(shown.find("TrailId(abcdefg): Source(3/l/ 2) Destination(1/r/ 3)\nTrail-source-15min-pm[0]: \nES("),
              std::string::npos)
        << shown;
    pid_t daemon = std::stoi(test_read_file(root(3) + "/var/run/farlinkd.pid"));
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    shown = shell(1, "show-trail-pms-by-id abcdefg\n");
    EXPECT_EQ(::kill(daemon, SIGCONT), 0);
    EXPECT_NE(shown.find("Trail-source-15min-pm[0]: No PM for Interval\nTrail-source-24hour-pm[0]: No PM for Interval\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("operation failed"), std::string::npos) << shown;

    // A forced path reaches the source's unit and its protection mate.
    protection("0x6");
    ASSERT_TRUE(becomes(1, T + "trail-active-slot-ids", "123356"));
    add_until_valid("add-trail q1 d high operational protected 3 radio 6 1 radio 6 2 radio 6", 3);
    EXPECT_EQ(shell(1, "protected-trail-force-active-by-id q1 secondary\n").find("rror"), std::string::npos);
    for (int s : {3, 4})
        EXPECT_EQ(get(s, col("local-trail.protected-force-active", 3)), "secondary") << s;
    shell(1, "protected-trail-force-active none\n");
    for (int s : {3, 4})
        EXPECT_EQ(get(s, col("local-trail.protected-force-active", 3)), "none") << s;
    shell(1, "del-trail-by-id q1\n");
    protection("0x0");
    EXPECT_TRUE(becomes(1, T + "trail-active-slot-ids", "123456"));
    shell(1, "del-trail-by-id abcdefg\ndel-trail-by-id p1\n");
    EXPECT_EQ(get(1, col("trail.record-state", 1)), "empty");
}

// The check itself on an extension: its refusals, and a mask that keeps row 1 clears the
// other 179 rows and every LUT line row 1 does not use.
TEST_F(TrailsKeep, ConsistencyCheckOnAnExtension)
{
    std::string refused = shell(3, "perform-local-trail-consistency-check\n") +
                          shell(3, "perform-local-trail-consistency-check x1\n");
    EXPECT_NE(refused.find("List of valid/invalid trails was not supplied\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Wrong input value\n"), std::string::npos) << refused;
    std::string added = add_until_valid("add-trail k1 d high operational unprotected 1 radio 5 3 radio 5", 1);
    ASSERT_TRUE(becomes(3, col("local-trail.record-state", 1), "valid")) << added;
    int ts = 0;
    {
        std::string slots = get(3, col("local-trail.time-slots", 1));
        ASSERT_NE(slots.find(") "), std::string::npos) << slots;
        ts = std::stoi(slots.substr(slots.find(") ") + 2));
    }
    ASSERT_EQ(set(3, col("local-trail.record-state", 5), "partial"), 0);
    ASSERT_EQ(set(3, T + "entity-debug", "0x80000000"), 0);
    sim_reg(3, {"lut-log"});
    std::string mask = "1" + std::string(179, '0');
    std::string text = shell(3, "perform-local-trail-consistency-check " + mask + "\n");
    EXPECT_EQ(get(3, col("local-trail.record-state", 5)), "empty");
    EXPECT_EQ(get(3, col("local-trail.record-state", 1)), "valid");
    // No listed trail and no sync clock uses an E1/T1 port: all are disabled, high priority.
    for (const char *port : {"1", "16"}) {
        std::string base = std::string("/interfaces/pdh/port-group/e1t1-port[") + port + "]/";
        EXPECT_EQ(get(3, base + "admin"), "disable") << port;
        EXPECT_EQ(get(3, base + "e1t1-priority"), "high") << port;
    }
    std::string trace = out(3);
    EXPECT_NE(trace.find("TRAILS_PerformLocalTrailDBConsistencyCheck: Used trails"), std::string::npos) << trace;
    EXPECT_NE(trace.find("OK Trails(179)"), std::string::npos) << trace;
    std::string writes = sim_reg(3, {"lut-log"});
    SCOPED_TRACE("time slot " + std::to_string(ts) + ": " + writes.substr(0, 400));
    // Both radio tables and both line tables: every line but the trail's own is written 0.
    // (Under load the main may re-create the unit's rows meanwhile, which writes the trail's
    // own lines again with their values: only a clearing of them is the check's fault.)
    for (const char *type : {"0", "1", "2", "3"}) {
        EXPECT_NE(writes.find(std::string(type) + " " + std::to_string(ts == 0 ? 1 : 0) + " 0x0\n"),
                  std::string::npos)
            << type;
        if (*type == '2' || *type == '3') {
            EXPECT_EQ(writes.find(std::string(type) + " " + std::to_string(ts) + " 0x0\n"), std::string::npos)
                << type;
        }
    }
    shell(1, "del-trail-by-id k1\n");
}

// A unit whose remote engine daemon stops answering stalls only the main's requests to it:
// the pass still ends, the main keeps judging the other trails and answering commands.
TEST_F(TrailsKeep, ASilentUnitStallsNothingElse)
{
    add_until_valid("add-trail f1 d high operational unprotected 4 line 3 1 radio 7", 1);
    ASSERT_EQ(get(1, col("trail.record-state", 1)), "valid");
    std::string pid_text = test_read_file(root(3) + "/var/run/farlinkd.pid");
    ASSERT_FALSE(pid_text.empty());
    pid_t daemon = std::stoi(pid_text);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    pull(4);
    EXPECT_TRUE(becomes(1, T + "invalid-trail-status[1]", "raised"));
    EXPECT_NE(shell(1, "show-trails-statistics trails\n").find("\n1\n"), std::string::npos);
    EXPECT_EQ(::kill(daemon, SIGCONT), 0);
    insert(4);
    EXPECT_TRUE(becomes(1, T + "invalid-trail-status[1]", "cleared"));
    shell(1, "del-trail-by-id f1\n");
    EXPECT_EQ(get(1, col("trail.record-state", 1)), "empty");
}

// A row left partial by a crash is deleted at the next start, its id in no list.
TEST_F(TrailsKeep, PartialRowDeletedAfterACrash)
{
    ASSERT_EQ(set(1, T + "entity-debug", "0x80000000"), 0);
    ASSERT_EQ(set(1, col("trail.record-state", 2), "partial"), 0);
    ASSERT_EQ(set(1, col("trail.id", 2), "X"), 0);
    ASSERT_EQ(set(1, col("trail.src-slot-id", 2), "1"), 0);
    // The crash comes once the store has taken the half-written row (the partial state, set
    // first, is on the file by then; the later columns may still be on their way).
    ASSERT_TRUE(test_wait_for([] {
        return stored(1, col("trail.record-state", 2)) == "partial" && stored(1, col("trail.id", 2)) == "X" &&
               stored(1, T + "entity-debug") != "-";
    }));
    std::string pid_text = test_read_file(root(1) + "/var/run/qomd.pid");
    ASSERT_FALSE(pid_text.empty());
    ASSERT_EQ(::kill(std::stoi(pid_text), SIGKILL), 0);
    units[1].client.close();
    ASSERT_TRUE(test_wait_for([&] { return ::kill(std::stoi(pid_text), 0) != 0; }, WAIT_MS));
    insert(1);
    EXPECT_EQ(get(1, col("trail.record-state", 2)), "empty");
    EXPECT_EQ(get(1, T + "trail-id-list").find("X"), std::string::npos) << get(1, T + "trail-id-list");
    // The row as the store held it at the crash: the id is "X" when its write had reached the
    // file, else the default (a read of the store also sees writes still on their way).
    EXPECT_NE(out(1).find("TRAILS_PerformTrailDBConsistencyCheck: deleting 2 OK "), std::string::npos);
    EXPECT_EQ(stored(1, col("trail.id", 2)), "No Trail ID");
}

}  // namespace
