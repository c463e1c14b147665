// The pseudowire card on units of several: the extension in slot 3 of a real shelf of three
// units, whose card's link is addressed by the slot (its board address, the MAC address the
// host gives it, and the slot's own internal address where the built-in card answers in
// simulation mode), reached on the shelf's own network and up ready, the units without the
// card inhibiting the entity; and a protected pair in simulation mode (each unit's own
// setting: a parameter flagged as synchronised by its module stays out of the mate's copy),
// the active and the standby unit both coming up on their built-in cards after a restart.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

const std::string PWC = "/interfaces/pwc/";
constexpr uint32_t INTERNAL = 5;
constexpr int SLOTS = 3;
// Generous: three units start side by side on a loaded machine.
constexpr int WAIT_MS = 90000;

// A scenario script of sim/ ("shelf", "pair", "unit") with its arguments; its exit status.
int script(const char *name, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_source_dir() + "/sim/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out, {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"});
    if (rc != 0)
        ADD_FAILURE() << "sim/" << name << " " << args[0] << ": " << out;
    return rc;
}
int shelf(const std::vector<std::string> &args) { return script("shelf", args); }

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

TEST(PwcPair, BothUnitsOfAPairComeUpOnTheirBuiltInCardsAfterARestart)
{
    std::string dir = test_make_dir("pwc-pair");
    auto root = [&](char u) { return dir + "/" + u; };
    for (char u : {'a', 'b'}) {
        ASSERT_EQ(unit_mkdirs(root(u) + "/sim"), 0);
        test_write_file(root(u) + "/sim/board", test_board({{"pw-card", "full"}}));
    }
    ASSERT_EQ(script("pair", {"up", dir}), 0);
    std::map<char, UnitParams> units;
    auto get = [&](char u, const std::string &path) {
        UnitParams &p = units[u];
        if (p.client.fd() < 0)
            test_wait_for([&] { return p.client.connect(root(u) + "/tmp/vrex1"); }, WAIT_MS);
        std::string v = p.get(path, INTERNAL);
        if (v == "-")
            p.client.close();
        return v;
    };
    auto ready = [&](char u) {
        return test_wait_for([&] { return get(u, PWC + "host-card-comm-status") == "ready"; }, WAIT_MS);
    };
    for (char u : {'a', 'b'})
        ASSERT_TRUE(ready(u)) << u;
    for (char u : {'a', 'b'})
        ASSERT_EQ(units[u].set_code("/platform/mate-idu/protection-admin", "1+1-hsb", INTERNAL), 0) << u;
    char active = 0;
    ASSERT_TRUE(test_wait_for([&] {
        for (char u : {'a', 'b'})
            if (get(u, "/platform/mate-idu/protection-mode") == "active" &&
                get(u == 'a' ? 'b' : 'a', "/platform/mate-idu/protection-mode") == "standby")
                active = u;
        return active != 0;
    }, WAIT_MS));
    const char mate = active == 'a' ? 'b' : 'a';
    for (char u : {active, mate})
        ASSERT_EQ(units[u].set_code(PWC + "simulation-mode", "enable", INTERNAL), 0) << u;

    // Both restarted: each finds its built-in card, the standby one too.
    for (char u : {mate, active}) {
        units[u].client.close();
        ASSERT_EQ(script("unit", {"down", root(u)}), 0);
        ASSERT_EQ(script("unit", {"up", root(u)}), 0);
    }
    for (char u : {'a', 'b'}) {
        EXPECT_TRUE(ready(u)) << u << "\n" << test_read_file(root(u) + "/var/log/qomd.log");
        EXPECT_EQ(get(u, PWC + "simulation-mode"), "enable") << u;
        EXPECT_EQ(get(u, PWC + "host-card-comm-last-event"), "conf-validation-ok") << u;
        EXPECT_EQ(get(u, PWC + "pwc-host-comm-disrupt"), "cleared") << u;
    }

    script("pair", {"down", dir});
    test_remove_tree(dir);
}

}  // namespace
