// STM-1 trails across a real shelf of six units, each with the STM-1 daughter board: the
// main in slot 1 adds 180 trails, each from a VC of one unit's STM-1 to the same VC of
// another's, and every unit programs its own board over the management frames while the
// others do the same and the units' computes read their boards. Every add succeeds and each
// unit's mapper maps exactly the VCs its trails use; the table is cleared and made again,
// three times over.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string T = "/interfaces/pdh/trails/";
const std::string SHELF = "platform/shelf-manager/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 6;
constexpr int TRAILS = 180;
constexpr int PER_PAIR = TRAILS / (SLOTS / 2);  // VCs 1..60 of each pair of slots
constexpr int WAIT_MS = 120000;

// The VC's mapping register of a unit's mapper (block and link as the E1 board numbers them:
// the VCs go round the three blocks).
uint32_t mapping_register(int vc)
{
    int block = (vc - 1) % 3, link = (vc - 1) / 3 + 1;
    return 0x40000u + uint32_t(block) * 0x10000u + uint32_t(link) + 219;
}

class TrailsShelfStm1 : public ::testing::Test {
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
    static std::string root(int s) { return dir + "/slot" + std::to_string(s); }
    static void SetUpTestSuite()
    {
        dir = test_make_dir("trails-shelf-stm1");
        for (int s = 1; s <= SLOTS; s++) {
            std::filesystem::create_directories(root(s) + "/sim");
            test_write_file(root(s) + "/sim/board", test_board({{"daughter-board", "stm1"}}));
        }
        shelf_up = shelf({"up", dir, std::to_string(SLOTS)}) == 0;
    }
    static void TearDownTestSuite()
    {
        shelf({"down", dir});
        test_remove_tree(dir);
    }

    UnitParams units[SLOTS + 1];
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
    bool becomes(int s, const std::string &path, const std::string &value)
    {
        return test_wait_for([&] { return get(s, path) == value; }, WAIT_MS);
    }
    std::string log(int s) const { return test_read_file(root(s) + "/var/log/qomd.log"); }
    // The transcript of trail commands run on the main.
    std::string shell(const std::string &lines) const
    {
        std::string file = root(1) + "/script.cli", text;
        test_write_file(file, "cd " + T + "\n" + lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &text, {"QOMD_ROOT=" + root(1), "TZ=UTC"});
        return text;
    }
    uint32_t mapper(int s, uint32_t addr) const
    {
        std::string v = test_sim_ask(root(s) + "/sim/eth-fpga.ctl", "get mapper " + std::to_string(addr));
        return uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    }
};

TEST_F(TrailsShelfStm1, EveryOneOf180TrailsIsAddedThreeTimesOver)
{
    ASSERT_TRUE(shelf_up);
    for (int s = 1; s <= SLOTS; s++) {
        ASSERT_TRUE(becomes(1, SHELF + "alive-slot-population[" + std::to_string(s) + "]", "alive")) << s;
        ASSERT_TRUE(becomes(s, "/interfaces/sdh/stm1/entity-state", "ready")) << s;
        // The main knows the slot's STM-1 VCs.
        ASSERT_TRUE(becomes(1, SHELF + "sdh-interfaces[" + std::to_string(s) + "]", "63")) << s;
    }
    std::vector<size_t> marks(SLOTS + 1);
    for (int round = 1; round <= 3; round++) {
        for (int s = 1; s <= SLOTS; s++)
            marks[size_t(s)] = log(s).size();
        // Trail n joins VC v of slots 2k-1 and 2k (k = 1..3); one shell run each, so a refusal
        // is its own trail's.
        std::string script;
        for (int n = 0; n < TRAILS; n++) {
            int pair = n / PER_PAIR, vc = n % PER_PAIR + 1;
            script += "add-trail S" + std::to_string(n + 1) + " d high operational unprotected " +
                      std::to_string(2 * pair + 1) + " stm-1 " + std::to_string(vc) + " " +
                      std::to_string(2 * pair + 2) + " stm-1 " + std::to_string(vc) + "\n";
        }
        std::string out = shell(script);
        EXPECT_EQ(out.find("Error"), std::string::npos) << "round " << round << ":\n" << out;
        EXPECT_EQ(out.find("could not"), std::string::npos) << "round " << round << ":\n" << out;
        std::string listed = shell("show-all-trails\n");
        for (int n = 1; n <= TRAILS; n++)
            ASSERT_NE(listed.find(", ID = S" + std::to_string(n) + ", "), std::string::npos)
                << "round " << round << ": S" << n << " missing:\n" << out;
        // Each unit maps the VCs its trails use, and those only.
        for (int s = 1; s <= SLOTS; s++)
            for (int vc = 1; vc <= 63; vc++)
                EXPECT_EQ(mapper(s, mapping_register(vc)) & 0xF, vc <= PER_PAIR ? 1u : 15u)
                    << "round " << round << " slot " << s << " VC " << vc;
        for (int s = 1; s <= SLOTS; s++) {
            std::string logged = log(s).substr(marks[size_t(s)]);
            for (const char *fault : {"No valid read ack", "raw_pkt_process() ERROR", "Failed to set um mapping type"})
                EXPECT_EQ(logged.find(fault), std::string::npos) << "round " << round << " slot " << s << ": " << fault;
        }
        std::string cleared = shell("del-all-trails\nshow-all-trails\n");
        ASSERT_EQ(cleared.find("IndexInDb"), std::string::npos) << cleared;
    }
}

}  // namespace
