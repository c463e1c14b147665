// The pseudowire card of the extension in slot 3 of a real shelf of three units: the card's
// link is addressed by the slot (its board address, the MAC address the host gives it, and
// the slot's own internal address where the built-in card answers in simulation mode), the
// card is reached on the shelf's own network and comes up ready; the units without the card
// inhibit the entity.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string PWC = "/interfaces/pwc/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 3;
// Generous: three units start side by side on a loaded machine.
constexpr int WAIT_MS = 90000;

int shelf(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_source_dir() + "/sim/shelf"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out, {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"});
    if (rc != 0)
        ADD_FAILURE() << "sim/shelf " << args[0] << ": " << out;
    return rc;
}

TEST(PwcShelf, TheCardInSlot3IsAddressedByItsSlotAndComesUpOnTheShelfsNetwork)
{
    std::string dir = test_make_dir("pwc-shelf");
    auto root = [&](int s) { return dir + "/slot" + std::to_string(s); };
    ASSERT_EQ(unit_mkdirs(root(3) + "/sim"), 0);
    test_write_file(root(3) + "/sim/board", test_board({{"pw-card", "full"}}));
    ASSERT_EQ(shelf({"up", dir, std::to_string(SLOTS)}), 0);

    UnitParams units[SLOTS + 1];
    auto get = [&](int s, const std::string &path, uint32_t privilege = INTERNAL) {
        UnitParams &p = units[s];
        if (p.client.fd() < 0)
            test_wait_for([&] { return p.client.connect(root(s) + "/tmp/vrex1"); }, WAIT_MS);
        std::string v = p.get(path, privilege);
        if (v == "-")
            p.client.close();
        return v;
    };
    EXPECT_TRUE(test_wait_for([&] { return get(3, "/platform/idc-board/slot-id") == "3"; }, WAIT_MS));
    EXPECT_EQ(get(3, PWC + "internal-ip"), "192.0.2.13");
    std::string mac = get(3, PWC + "internal-mac-addr");
    EXPECT_EQ(mac.size() > 8 ? mac.substr(mac.size() - 8) : mac, "00:00:13") << mac;
    EXPECT_EQ(get(3, "/platform/max-pw-tdm-ports", 4), "16");
    // The card's keep-alives reach the unit and its configuration is uploaded.
    EXPECT_TRUE(test_wait_for([&] { return get(3, PWC + "host-card-comm-status") == "ready"; }, WAIT_MS))
        << test_read_file(root(3) + "/var/log/qomd.log");
    // The built-in card answers on the slot's own internal address, 192.0.2.3.
    EXPECT_EQ(units[3].set_code(PWC + "entity-debug", "0x80000000", INTERNAL), 0);
    EXPECT_EQ(units[3].set_code(PWC + "simulation-mode", "enable", INTERNAL), 0);
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(root(3) + "/var/log/qomd.out")
                   .find("sPWC_config_comm_interface: Host-Card comm set in simulation mode. Card IP=C0000203") !=
               std::string::npos;
    }));
    EXPECT_TRUE(test_wait_for([&] { return get(3, PWC + "pw-sw-version") == "12.34"; }));
    for (int s : {1, 2})
        EXPECT_EQ(get(s, PWC + "svlan-ethertype"), "-") << "slot " << s;

    shelf({"down", dir});
    test_remove_tree(dir);
}

}  // namespace
