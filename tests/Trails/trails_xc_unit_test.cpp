// Trails reaching a stand-alone unit's cross-connect: a row written column by column as the
// storage writes it dispatches to the local table, whose id programs the LUTs (read back
// from the simulated board), lists the trail for PM and marks its PM intervals; the removal
// clears the same lines; a shape the unit cannot program leaves the local row partial.
#include "support/default_trails.h"
#include "support/shared_unit.h"

#include "hw/hw_sim.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string T = "/interfaces/pdh/trails/";
constexpr uint32_t ROOT = 5;

std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

struct XcBase : UnitFixture {
    using UnitFixture::UnitFixture;
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        // The cases program rows of their own from an empty table.
        ASSERT_TRUE(test_drop_default_trails(unit));
    }
    int set(const std::string &path, const std::string &value) { return p.set_code(path, value, ROOT); }
    std::string get(const std::string &path) { return p.get(path, ROOT); }
    std::string lut(int type, int line)
    {
        uint16_t v = 0;
        bool written = false;
        if (hw_sim_lut_get(unit.root, type, line, &v, &written) != 0)
            return "error";
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", unsigned(v));
        return written ? text : "unwritten";
    }
    std::string shell(const std::string &lines, int *rc = nullptr) { return unit.shell("cd " + T + "\n" + lines, rc); }
    std::string lut_log()
    {
        std::string out;
        EXPECT_EQ(hw_sim_lut_log_take(unit.root, &out), 0);
        return out;
    }
    struct Edge {
        const char *slot, *type, *num;
    };
    // A row as the storage writes it: partial, its columns, its slots, its id, valid.
    void add_row(int row, Edge src, Edge dst, const char *slots, const char *id)
    {
        ASSERT_EQ(set(col("trail.record-state", row), "partial"), 0);
        ASSERT_EQ(set(col("trail.src-slot-id", row), src.slot), 0);
        ASSERT_EQ(set(col("trail.src-if-type", row), src.type), 0);
        ASSERT_EQ(set(col("trail.src-if-num", row), src.num), 0);
        ASSERT_EQ(set(col("trail.dest-1-slot-id", row), dst.slot), 0);
        ASSERT_EQ(set(col("trail.dest-1-if-type", row), dst.type), 0);
        ASSERT_EQ(set(col("trail.dest-1-if-num", row), dst.num), 0);
        ASSERT_EQ(set(col("trail.time-slots", row), slots), 0);
        ASSERT_EQ(set(col("trail.id", row), id), 0);
        ASSERT_EQ(set(col("trail.record-state", row), "valid"), 0);
    }
    // As the delete writes it: the id first, then the slots, then the edges.
    void delete_row(int row)
    {
        ASSERT_EQ(set(col("trail.record-state", row), "partial"), 0);
        ASSERT_EQ(set(col("trail.id", row), "No Trail ID"), 0);
        ASSERT_EQ(set(col("trail.time-slots", row), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
        for (const char *c : {"trail.src-slot-id", "trail.dest-1-slot-id"})
            ASSERT_EQ(set(col(c, row), "-1"), 0);
        for (const char *c : {"trail.src-if-num", "trail.dest-1-if-num"})
            ASSERT_EQ(set(col(c, row), "0"), 0);
        ASSERT_EQ(set(col("trail.record-state", row), "empty"), 0);
    }
    // The local row as the dispatch left it, and the local row cleared again for the next case.
    void clear_local(int row)
    {
        EXPECT_EQ(set(col("local-trail.record-state", row), "empty"), 0);
        for (const char *c : {"local-trail.src-if-num", "local-trail.dest-1-if-num", "local-trail.req-ts",
                              "local-trail.num-dests"})
            EXPECT_EQ(set(col(c, row), "0"), 0);
        EXPECT_EQ(set(col("local-trail.time-slots", row), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
    }
};

struct TrailsXcUnit : SharedUnit<TrailsXcUnit, XcBase> {
    static constexpr const char *TAG = "trails-xc";
};

TEST_F(TrailsXcUnit, RadioToRadioIsProgrammedAndClearedOnTheSameLines)
{
    ASSERT_EQ(set(T + "entity-debug", "0x10000000"), 0);
    lut_log();
    add_row(1, {"0", "radio", "1"}, {"0", "radio", "2"}, "(2) 0 1 0 0 0 0 0 0 0 0", "R1");
    EXPECT_EQ(get(col("local-trail.id", 1)), "R1");
    EXPECT_EQ(get(col("local-trail.record-state", 1)), "valid");
    EXPECT_EQ(get(col("local-trail.req-ts", 1)), "2");
    EXPECT_EQ(get(col("local-trail.num-dests", 1)), "1");
    EXPECT_EQ(get(col("local-trail.src-if-type", 1)), "radio");
    EXPECT_EQ(get(col("local-trail.dest-1-if-num", 1)), "2");
    // Two edges of one kind on one unit: TS[0] forward, TS[1] back; the receive side forced.
    EXPECT_EQ(lut(2, 0), "0x80");
    EXPECT_EQ(lut(3, 0), "0x881");
    EXPECT_EQ(lut(2, 1), "0x81");
    EXPECT_EQ(lut(3, 1), "0x880");
    EXPECT_EQ(lut_log(), "2 0 0x80\n3 0 0x881\n2 1 0x81\n3 1 0x880\n");
    EXPECT_NE(get(T + "trail-id-pm-list").find("R1"), std::string::npos) << get(T + "trail-id-pm-list");
    // Programming the row marks every current interval of its PM invalid.
    for (const char *pm : {"trail-endpoint1-pm-15", "trail-endpoint2-pm-15", "trail-endpoint4-pm-24"}) {
        std::string shown = unit.shell("cd " + T + "trail-pm-group/trail-pm[1]\nshow " + pm + "\n");
        EXPECT_NE(shown.find("Availability:X"), std::string::npos) << pm << shown;
    }
    std::string logged = test_read_file(unit.path("/var/log/qomd.out"));
    size_t at = logged.find(">>>>> Local: #(1) R1 TS(2):0,1");
    ASSERT_NE(at, std::string::npos) << logged;
    EXPECT_NE(logged.substr(at, logged.find('\n', at) - at).find(" OK"), std::string::npos);

    std::string dump = shell("dump-hw-table-configuration radiofpga active\n");
    for (const char *line : {"\t0\t0x80\t\t0x881\n", "\t1\t0x81\t\t0x880\n", "ActiveIfToLvdsConfigurations(2)\n",
                             "ActiveLvdsToIfConfigurations(2)\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
    EXPECT_EQ(dump.find("\t2\t"), std::string::npos) << "only the active lines";

    // The removal writes the same four lines with the enable bit clear, in the same order.
    delete_row(1);
    EXPECT_EQ(lut_log(), "2 0 0x0\n3 0 0x801\n2 1 0x1\n3 1 0x800\n");
    EXPECT_EQ(get(col("local-trail.record-state", 1)), "empty");
    EXPECT_EQ(get(col("local-trail.id", 1)), "No Trail ID");
    EXPECT_EQ(get(col("local-trail.src-if-num", 1)), "0");
    EXPECT_EQ(get(col("local-trail.time-slots", 1)), "(0) 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(get(T + "trail-id-pm-list").find("R1"), std::string::npos);
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
}

TEST_F(TrailsXcUnit, ShapesTheUnitCannotProgramLeaveTheLocalRowPartial)
{
    lut_log();
    // Three slots for two radios of one unit: no unicast shape takes them.
    add_row(2, {"0", "radio", "1"}, {"0", "radio", "2"}, "(3) 5 6 7 0 0 0 0 0 0 0", "R3");
    EXPECT_NE(unit.log().find("LOCAL_TRAIL_DOT_ID_Set(): Error setting a unicast trail. TSNum(3) Src(radio/1) "
                              "Dest(radio/2)"),
              std::string::npos);
    EXPECT_EQ(get(col("local-trail.record-state", 2)), "partial");
    EXPECT_EQ(get(col("local-trail.id", 2)), "No Trail ID");
    EXPECT_EQ(lut_log(), "");
    delete_row(2);
    clear_local(2);

    // A reserved trail writes nothing to the hardware.
    ASSERT_EQ(set(col("trail.record-state", 3), "partial"), 0);
    ASSERT_EQ(set(col("trail.activation", 3), "reserved"), 0);
    add_row(3, {"0", "radio", "3"}, {"0", "radio", "4"}, "(2) 8 9 0 0 0 0 0 0 0 0", "RS");
    EXPECT_EQ(get(col("local-trail.hw-activation", 3)), "reserved");
    EXPECT_EQ(get(col("local-trail.record-state", 3)), "valid");
    EXPECT_EQ(lut_log(), "");
    delete_row(3);
    ASSERT_EQ(set(col("trail.record-state", 3), "partial"), 0);
    ASSERT_EQ(set(col("trail.activation", 3), "operational"), 0);
    ASSERT_EQ(set(col("trail.record-state", 3), "empty"), 0);

    // A line edge of the daughter board on a unit without one: its LUT write fails, named in
    // the log, and nothing after it is written.
    add_row(4, {"0", "line", "20"}, {"0", "radio", "1"}, "(1) 10 0 0 0 0 0 0 0 0 0", "L20");
    EXPECT_EQ(get(col("local-trail.record-state", 4)), "partial");
    EXPECT_NE(unit.log().find("function - HW_API_XC_SetLineToLvds - returned unexpected value"), std::string::npos);
    EXPECT_EQ(lut_log(), "");
    delete_row(4);
    clear_local(4);
    lut_log();
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
}

TEST_F(TrailsXcUnit, LineEdgeEnablesItsPortWhileTheTrailIsOn)
{
    const std::string admin = "/interfaces/pdh/port-group/e1t1-port[1]/admin";
    ASSERT_EQ(set(admin, "disable"), 0);
    lut_log();
    // Edges of two kinds on one unit share one slot, each table in both directions.
    add_row(5, {"0", "line", "1"}, {"0", "radio", "1"}, "(1) 0 0 0 0 0 0 0 0 0 0", "L1");
    EXPECT_EQ(get(col("local-trail.record-state", 5)), "valid");
    EXPECT_EQ(lut_log(), "0 0 0x80\n3 0 0x880\n2 0 0x80\n1 0 0x880\n");
    EXPECT_EQ(get(admin), "enable");
    char sent[17];
    ASSERT_EQ(hw_sim_trail_id_tx_get(unit.root, 0, 1, sent), 0);
    EXPECT_STREQ(sent, "L1");
    delete_row(5);
    EXPECT_EQ(lut_log(), "0 0 0x0\n3 0 0x800\n2 0 0x0\n1 0 0x800\n");
    EXPECT_EQ(get(admin), "disable");
    EXPECT_EQ(get(col("local-trail.record-state", 5)), "empty");
}

TEST_F(TrailsXcUnit, DebugCommandsReachTheHardware)
{
    struct {
        const char *line, *says;
        int rc;
    } cases[] = {
        {"mdio-read phy 1 2", "No such mdio-id device -1\n", 1},
        {"dump-trails-db local disk", "Local DB is only read from ram.\n", 1},
        {"dump-trails-db other", "DB should be [local | global].\n", 1},
        {"dump-hw-table-configuration dblinefpga", "No daughterboard on the system.\n", 1},
        {"dump-hw-table-configuration nosuch", "No Such HW device. Values are linefpga | dblinefpga | radiofpga | stmfpga\n", 1},
        {"fpga-read", "Wrong number of arguments(1), needed is 3: fpga-read <address(hex)>:\nExample: fpga-read 7abc\n", 1},
        {"set-trail-id-line-to-lvds 0 abc", "Example: if-num(0) must be between 1 to 16", 1},
        {"dpram-fpga-read nosuch 4", "", 1},
    };
    for (const auto &c : cases) {
        int rc = 0;
        std::string out = shell(std::string(c.line) + "\n", &rc);
        EXPECT_NE(out.find(c.says), std::string::npos) << c.line << out;
        EXPECT_EQ(rc != 0, c.rc != 0) << c.line << out;
    }
    EXPECT_EQ(shell("dpram-fpga-read nosuch 4\n").find("Read"), std::string::npos);

    // A register write that fails fails the command, naming the failed call.
    ASSERT_EQ(hw_sim_reg_fault(unit.root, "/dev/fpga_xc", 0, 0x7abc, HW_SIM_FAIL_WRITE), 0);
    int rc = 0;
    std::string out = shell("fpga-write 7abc 1\n", &rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("fpgaWrite16(fpga_xc, 0x7abc, 0x1) - returned unexpected value"), std::string::npos) << out;
    ASSERT_EQ(hw_sim_reg_fault(unit.root, "/dev/fpga_xc", 0, 0x7abc, 0), 0);
    EXPECT_EQ((shell("fpga-write 7abc 1\nfpga-read 7abc\n", &rc), rc), 0);
    EXPECT_NE(shell("fpga-read 7abc\n").find("Read: 0x1\n"), std::string::npos);

    // Slot 0 carries a trail too: its received id is read back.
    ASSERT_EQ(hw_sim_trail_id_rx_set(unit.root, 1, 0, "abc"), 0);
    out = shell("get-trail-id-lvds-to-line 1 0\n", &rc);
    EXPECT_NE(out.find("TrailId Read: abc"), std::string::npos) << out;
    EXPECT_EQ(rc, 0);
    out = shell("set-trail-id-line-to-lvds 2 abcdefghijklmnopqrs\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    char sent[17];
    ASSERT_EQ(hw_sim_trail_id_tx_get(unit.root, 0, 2, sent), 0);
    EXPECT_STREQ(sent, "abcdefghijklmnop");

    // A LUT line written by hand reads back in the dump's seven-word form.
    out = shell("dpram-fpga-write lvds2radio 4 885\ndpram-fpga-read lvds2radio 4\n", &rc);
    EXPECT_NE(out.find("Read (MSB->LSB):  0 0 0 0 0 0 885\n"), std::string::npos) << out;
    out = shell("dpram-fpga-write lvds2radio 4 0\n", &rc);
    EXPECT_EQ(lut(3, 4), "0x0");
    out = shell("dump-trails-db global ram sum\n", &rc);
    EXPECT_NE(out.find("Total:\nActiveTrails(0)\nActiveTimeSlots(0)\n"), std::string::npos) << out;
    lut_log();
}

}  // namespace
