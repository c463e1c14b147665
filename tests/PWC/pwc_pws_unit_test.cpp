// The pseudowire table on real units with the pseudowire card and sim-pwc: "add-pw" with its
// words and checks, the enable checks in their order, the create and delete records, the
// card port's bandwidth, what the other tables may no longer change under a pseudowire, the
// recovery mode and the replay.
#include "PWC/pwc_card_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string PWS = "/interfaces/pwc/pws";
const std::string PROFILES = "/interfaces/pwc/pw-profiles";
const std::string TUNNELS = "/interfaces/pwc/tunnels";
const std::string SOAM = "/interfaces/pwc/soam";
const std::string ETH = "/interfaces/pwc/eth-port-pwc";
const std::string PWC = "/interfaces/pwc";

struct Case {
    const char *line;
    const char *printed;
    uint32_t err;
};

// The create record of a SAToP pseudowire on port 1 over udpip tunnel 1 with profile 1's
// defaults, source and destination 5000: what the card takes on its enable.
const std::string SATOP_RECORD = "00000001" "00000000" "00000000" "00000000" "00000001" "00000000" "00000001"
                                 "00001388" "00001388" "00000000" "00000001" "00000200" "00000009" "00000001"
                                 "00000000" "00000000" "00000001" "00000000" "00000060" "00000002" "00000002"
                                 "00000bb8" "00000005" "000009c4" "00002710" "0000001e" "ff" "0f";

struct PwsUnit : TablesUnit {
    uint32_t pws(const std::string &line, std::string *out = nullptr) { return run(PWS, line, out); }
    std::string pw(const std::string &column, int n) { return p.get(PWS + "/" + column + "[" + std::to_string(n) + "]", INTERNAL); }
    int set_profile(const std::string &column, int n, const std::string &value)
    {
        return p.set_code(PROFILES + "/" + column + "[" + std::to_string(n) + "]", value, OPERATOR);
    }
    // The unit of the cases: tunnels 1 and 2 udpip (1 with an MA), 3 mpls, 4 Ethernet; port 1
    // enabled unframed; profile 1 with the defaults.
    void start(const char *card_start = "")
    {
        up("full", {}, card_start);
        ASSERT_TRUE(ready());
        ASSERT_EQ(p.set_code(PWC + "/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
        ASSERT_EQ(p.set_code(PWC + "/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
        ASSERT_EQ(run(SOAM, "domain-add 1 md1 5"), 0u);
        ASSERT_EQ(run(SOAM, "association-add 5 1 ma5 c-type 100 1 2 1s disable 7 enable"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 1 10.2.2.2 10.1.1.254 c-type 100 0 0 5"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 2 10.2.2.3 10.1.1.253 none"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-mpls-tunnel 3 16 16 10.1.1.254 none"), 0u);
        ASSERT_EQ(run(TUNNELS, "add-eth-tunnel 4 none 02:00:00:00:00:04"), 0u);
        enable_port(1);
        ASSERT_EQ(run(PROFILES, "add-pw-profile 1"), 0u);
        received();
    }
    void check(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            std::string out;
            EXPECT_EQ(pws(c.line, &out), c.err) << c.line;
            EXPECT_EQ(out, c.printed) << c.line;
        }
    }
};

TEST_F(PwsUnit, AddPwReadsItsWordsThenChecksWhatThePseudowireRefersTo)
{
    start();
    std::string out;
    EXPECT_EQ(pws("show-pw-by-id", &out), 0u);
    EXPECT_EQ(out, "No PW is configured.\n");
    ASSERT_EQ(set_port("line-type", 2, "e1"), 0);
    ASSERT_EQ(set_port("channelization", 2, "enable"), 0);
    check({
        {"add-pw --help", "PW id [1-64]\n", 0},
        {"add-pw 1 --help", "PW type [e1-satop|cespsn|cas-cespsn]\n", 0},
        {"add-pw 1 e1-satop udpip --help", "TDM port id [1-16]\n", 0},
        {"add-pw 1 cespsn udpip --help", "DS0 bundle id [1-496]\n", 0},
        {"add-pw 1 e1-satop mpls 1 1 3 --help", "Source Label for MPLS tunnel [16-1048575]\n", 0},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 5000 --help", "Clock Recovery Master [enable|disable]\n<cr>\n", 0},
        {"add-pw 1 e1-sat udpip --help", "Bad pw-type parameter: should be [e1-satop|cespsn|cas-cespsn]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 1 5000", "", 9826},
        {"add-pw 1 e1-satop udp 1 1 1 5000 5000", "Bad psn-type parameter: should be [udpip|ethernet|mpls]\n", 9829},
        {"add-pw 65 e1-satop udpip 1 1 1 5000 5000", "Bad pw-id: 65. Should be in range [1..64]\n", 9829},
        {"add-pw 1 e1-satop udpip 17 1 1 5000 5000", "Bad tdm port id: 17. Should be in range [1..16]\n", 9829},
        {"add-pw 1 cespsn udpip 497 1 1 5000 5000", "Bad DS0 bundle id: 497. Should be in range [1..496]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 65 1 5000 5000", "Bad profile id: 65. Should be in range [1..64]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 129 5000 5000", "Bad PSN Tunnel id: 129. Should be in range [1..128]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 65 5000 5000 disable disable on",
         "Bad PSN Tunnel Protection parameter: should be [enable|disable]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 65 5000 5000 disable disable enable",
         "Bad PSN Tunnel Group id: 65. Should be in range [1..64]\n", 9829},
        {"add-pw 1 e1-satop mpls 1 1 3 15 16", "Bad Source MPLS Label: 15. Should be in range [16..1048575]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 0", "Bad Destination UDP Port: 0. Should be in range [1..65535]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 5000 yes", "Bad CR-Master parameter: should be [enable|disable]\n", 9829},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 5000 disable on", "Bad admin parameter: should be [enable|disable]\n",
         9829},
        // The references, in the order they are checked.
        {"add-pw 1 e1-satop udpip 2 9 9 5000 5000", "TDM Port 2 is channelized.\n", 9836},
        {"add-pw 1 cespsn udpip 9 9 9 5000 5000", "", 9827},
        {"add-pw 1 e1-satop udpip 1 2 9 5000 5000", "PW Profile 2 does not exists.\n", 9817},
        {"add-pw 1 e1-satop udpip 1 1 9 5000 5000", "", 9840},
        {"add-pw 1 e1-satop udpip 1 1 3 5000 5000", "Can't attach udpip pseudowire to mpls tunnel.\n", 9828},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 5000 disable disable enable", "", 9845},
        {"add-pw 1 e1-satop udpip 1 1 1 5000 5000 enable", "TDM Port 1 is not in clock-recovery mode.\n", 9829},
    });
    for (const std::string &m : received())  // the card's periodic requests may come meanwhile
        EXPECT_EQ(m.find("_PW "), std::string::npos) << m;

    // A disabled pseudowire is a host row only; the optional words default to disable.
    EXPECT_EQ(pws("add-pw 1 e1-satop udpip 1 1 1 5000 5000"), 0u);
    EXPECT_EQ(count_of(received(), "CREATE_PW"), 0u);
    EXPECT_EQ(pw("pw-id", 1), "1");
    EXPECT_EQ(pw("admin", 1), "disable");
    EXPECT_EQ(pw("cr-master", 1), "disable");
    EXPECT_EQ(pw("psn-tunnel-protection", 1), "disable");
    check({
        {"add-pw 1 e1-satop udpip 1 1 1 5001 5001", "PW 1 already exists.\n", 9838},
        {"add-pw 2 e1-satop udpip 1 1 1 5001 5001", "PW 1 is already assigned to TDM port 1.\n", 9839},
        {"add-pw 2 e1-satop udpip 3 1 2 5000 5000", "Source UDP port 5000 already assigned to PW Id 1.\n", 9828},
        {"add-pw 2 e1-satop mpls 3 1 3 5000 5000", "", 0},  // another PSN type: the id is free
        {"add-pw 3 e1-satop mpls 4 1 3 5000 5000", "Source MPLS Label 5000 already assigned to PW Id 2.\n", 9828},
        {"add-pw 3 e1-satop udpip 4 1 2 5001 5000", "", 0},  // destinations may repeat
    });
    EXPECT_EQ(pws("show-pw-by-id 4"), 9816u);
    EXPECT_EQ(pws("show-pw-by-id 65", &out), 9829u);
    EXPECT_EQ(out, "Bad pw-id: 65. Should be in range [1..64]\n");
    pws("show-pw-by-id 3", &out);
    std::vector<std::string> row = cells(out, "3");
    ASSERT_GE(row.size(), 11u) << out;
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 11),
              (std::vector<std::string>{"3", "e1-satop", "udpip", "4", "1", "disable", "2", "5001", "5000", "no",
                                        "disable"}));
    pws("show-pw-by-id 2", &out);
    ASSERT_GE(cells(out, "2").size(), 3u) << out;
    EXPECT_EQ(cells(out, "2")[2], "mpls");
}

TEST_F(PwsUnit, AnEnabledPseudowireIsOnTheCardAndHoldsWhatItRefersTo)
{
    start();
    ASSERT_EQ(pws("add-pw 1 e1-satop udpip 1 1 1 5000 5000"), 0u);
    EXPECT_EQ(pws("modify-pw 1 enable"), 0u);
    EXPECT_EQ(payloads_of("CREATE_PW"), (std::vector<std::string>{SATOP_RECORD}));
    EXPECT_EQ(held_by_card("pw").count(1), 1u);
    EXPECT_EQ(pw("admin", 1), "enable");
    std::string out;
    check({
        {"modify-pw 1 enable", "PW 1 is already enabled.\n", 9832},
        {"modify-pw 1 on", "Bad admin parameter: should be [disable|enable]\n", 9829},
        {"modify-pw 0 enable", "Bad PW id: 0. Should be in range [1..64]\n", 9829},
        {"modify-pw 2 enable", "", 9816},
        {"modify-pw 1", "", 9826},
        {"modify-pw 1 --help", "Admin [enable|disable]\n", 0},
        {"delete-pw 1", "PW 1 is enabled.\n", 9828},
        {"delete-pw 2", "", 9816},
    });

    // What the other tables may not change under it.
    EXPECT_EQ(set_port("admin", 1, "disable"), 9814);
    EXPECT_EQ(set_profile("payload-size", 1, "8"), 9814);
    EXPECT_EQ(run(TUNNELS, "delete-tunnel 1", &out), 9828u);
    EXPECT_EQ(out, "Tunnel 1 is assigned to PW, id 1\n");

    // Disabled: the card forgets it, the profile may change, but is still in use.
    received();
    EXPECT_EQ(pws("modify-pw 1 disable"), 0u);
    EXPECT_EQ(payloads_of("DELETE_PW"), (std::vector<std::string>{"00000001" + std::string(204, '0')}));
    EXPECT_EQ(held_by_card("pw").count(1), 0u);
    EXPECT_EQ(pw("admin", 1), "disable");
    EXPECT_EQ(set_profile("payload-size", 1, "8"), 0);
    EXPECT_EQ(run(PROFILES, "delete-pw-profile 1", &out), 9828u);
    EXPECT_EQ(out, "PW Profile 1 is assigned to PW 1.");
    EXPECT_EQ(set_profile("payload-size", 1, "16"), 0);

    // A card that refuses the record leaves the row disabled.
    ASSERT_EQ(ctl("status CREATE_PW 0x107 1"), "ok");
    EXPECT_NE(pws("modify-pw 1 enable"), 0u);
    EXPECT_EQ(pw("admin", 1), "disable");
    EXPECT_EQ(held_by_card("pw").count(1), 0u);

    // Recovery mode, taken after a refused upload: a disable is the host's alone, adds and
    // enables are refused.
    ASSERT_EQ(pws("modify-pw 1 enable"), 0u);
    ASSERT_EQ(ctl("status SET_TDM_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "conf-uploading-failure"));
    ASSERT_EQ(p.set_code(PWC + "/recovery-mode", "enable", OPERATOR), 0);
    received();
    EXPECT_EQ(pws("modify-pw 1 disable"), 0u);
    EXPECT_EQ(pw("admin", 1), "disable");
    EXPECT_EQ(count_of(received(), "DELETE_PW"), 0u);
    EXPECT_EQ(pws("modify-pw 1 enable"), 9866u);
    EXPECT_EQ(pws("add-pw 2 e1-satop udpip 3 1 2 6000 6000"), 9866u);
    // A disabled pseudowire goes without a word to the card, its row back to the defaults.
    EXPECT_EQ(pws("delete-pw 1"), 0u);
    EXPECT_EQ(count_of(received(), "DELETE_PW"), 0u);
    EXPECT_EQ(pw("pw-id", 1), "0");
    EXPECT_EQ(pw("src-udp-port-or-ecid", 1), "0");
    EXPECT_EQ(pw("admin", 1), "disable");
    EXPECT_EQ(pws("delete-pw 1"), 9816u);
}

// Each case a disabled pseudowire whose enable meets one check; the checks run in their
// order, so a later one shows the earlier ones passed.
TEST_F(PwsUnit, TheEnableChecksRunInTheirOrder)
{
    start();
    enable_port(2, "e1", true);
    enable_port(3);
    enable_port(5, "e1-mf", true);
    ASSERT_EQ(bundles("add-bundle 5 2 1 4 disable"), 0u);
    ASSERT_EQ(bundles("add-bundle 6 2 5 8 enable"), 0u);
    ASSERT_EQ(bundles("add-bundle 8 5 1 4 enable"), 0u);
    ASSERT_EQ(bundles("add-bundle 9 5 5 8 enable"), 0u);
    ASSERT_EQ(bundles("add-bundle 10 5 9 12 enable"), 0u);
    for (int profile : {2, 3, 4, 5})
        ASSERT_EQ(run(PROFILES, "add-pw-profile " + std::to_string(profile)), 0u);
    ASSERT_EQ(set_profile("payload-size", 2, "40"), 0);
    ASSERT_EQ(set_profile("payload-size", 3, "64"), 0);
    ASSERT_EQ(set_profile("payload-size", 4, "8"), 0);
    ASSERT_EQ(set_profile("rtp-header-used", 5, "yes"), 0);
    check({
        {"add-pw 5 cespsn udpip 5 1 1 6005 6005", "", 0},
        {"add-pw 6 cas-cespsn udpip 6 1 1 6006 6006", "", 0},
        {"add-pw 4 e1-satop udpip 4 1 1 6004 6004", "", 0},
        {"add-pw 3 e1-satop udpip 3 3 1 6003 6003", "", 0},
        {"add-pw 13 e1-satop udpip 3 2 1 6013 6013", "PW 3 is already assigned to TDM port 3.\n", 9839},
        {"add-pw 9 cas-cespsn udpip 9 4 1 6009 6009", "", 0},
        {"add-pw 8 cas-cespsn udpip 8 1 1 6008 6008", "", 0},
        {"add-pw 10 cas-cespsn ethernet 10 5 4 6010 6010", "", 0},
    });
    ASSERT_EQ(p.set_code(PWS + "/entity-debug", "0x8000000", INTERNAL), 0);
    check({
        {"modify-pw 5 enable", "DS0 bundle 5 is disabled.\n", 9828},
        {"modify-pw 6 enable", "PW type is not compatible with the line type of TDM port 2.\n", 9829},
        {"modify-pw 4 enable", "TDM Port 4 is disabled.\n", 9828},
        {"modify-pw 3 enable",
         "PW with configured parameters cannot be enabled.\nIts Ethernet packet size exceeds supported maximum value.\n",
         9829},
        {"modify-pw 9 enable",
         "PW Profile 4 has incompatible payload size. The only value supported in case of E1-MF is 16\n", 9857},
        {"modify-pw 8 enable", "", 0},
        {"modify-pw 10 enable", "", 0},
    });
    EXPECT_TRUE(traced("sPWS_check_if_admin_enable_possible: PW 10 packet size is 124 bytes"));
    EXPECT_TRUE(traced("sPWS_check_if_admin_enable_possible: PW 3 packet size is 2122 bytes"));
    // The record of a bundle type: its bundle, the bundle's channels in the payload, the RTP
    // header with absolute timestamps.
    std::string record = held_by_card("pw")[10];
    EXPECT_EQ(record.substr(0, 40), "0000000a" "00000002" "00000001" "00000001" "0000000a");
    EXPECT_EQ(record.substr(88, 8), "00000040");  // 16 frames of 4 channels
    EXPECT_EQ(record.substr(112, 16), "0000000100000001");
    // A bundle keeps its pseudowire: an enabled one holds it enabled, any one holds it.
    std::string out;
    EXPECT_EQ(bundles("disable-bundle-by-id 8", &out), 9828u);
    EXPECT_EQ(out, "Bundle 8 is assigned to active PW with ID = 8.\n");
    EXPECT_EQ(bundles("disable-bundle-by-id 9"), 0u);
    EXPECT_EQ(bundles("delete-bundle 9", &out), 9828u);
    EXPECT_EQ(out, "Bundle 9 is assigned to PW with ID = 9.\n");

    // Forty frames pass the packet size and the bandwidth, and are too many for SAToP.
    ASSERT_EQ(pws("delete-pw 3"), 0u);
    check({{"add-pw 3 e1-satop udpip 3 2 1 6003 6003", "", 0},
           {"modify-pw 3 enable", "PW Profile 2 has incompatible payload size. Should be not greater than 32 for SATOP.\n",
            9857}});
    EXPECT_TRUE(traced("sPWS_check_if_admin_enable_possible: PW 3 packet size is 1354 bytes"));

    // Differential timestamps need differential clock recovery; with one in service the card
    // may not go back to adaptive.
    ASSERT_EQ(set_profile("rtp-timestamp-mode", 5, "differential"), 9814);  // PW 10 is enabled
    ASSERT_EQ(pws("modify-pw 10 disable"), 0u);
    ASSERT_EQ(set_profile("rtp-timestamp-mode", 5, "differential"), 0);
    EXPECT_EQ(pws("modify-pw 10 enable"), 9859u);
    ASSERT_EQ(p.set_code(PWC + "/clock-recovery", "differential", INTERNAL), 0);
    EXPECT_EQ(pws("modify-pw 10 enable"), 0u);
    EXPECT_EQ(held_by_card("pw")[10].substr(112, 16), "0000000100000002");
    uint32_t err = 0;
    EXPECT_EQ(command(PWC, "set-clock-recovery adaptive", &err),
              "There is at least one active PW that uses differential clock recovery");
    EXPECT_EQ(err, 9828u);
}

// Port 3 recovers its own clock (a master), port 4 takes it from port 3 (a slave).
TEST_F(PwsUnit, ClockRecoverySlavesNeedTheirMasterPseudowire)
{
    start();
    for (int port : {3, 4}) {
        ASSERT_EQ(set_port("timing-mode", port, "clock-recovery"), 0);
        ASSERT_EQ(set_port("clock-source-ref-port", port, "3"), 0);
        ASSERT_EQ(set_port("admin", port, "enable"), 0);
    }
    check({
        {"add-pw 4 e1-satop udpip 4 1 1 6004 6004", "", 0},
        {"add-pw 3 e1-satop udpip 3 1 1 6003 6003 enable", "", 0},
        {"add-pw 5 e1-satop udpip 1 1 1 6005 6005 enable", "TDM Port 1 is not in clock-recovery mode.\n", 9829},
        {"modify-pw 4 enable", "No active CR Master for TDM Port 4.\n", 9828},
        {"modify-pw 3 enable", "", 0},
        {"modify-pw 4 enable", "", 0},
        {"modify-pw 3 disable", "PW can not be disabled because some active cr-slaves exist\n", 9828},
    });
    EXPECT_EQ(set_port("admin", 3, "disable"), 9814);  // it carries an enabled pseudowire
    EXPECT_EQ(pws("modify-pw 4 disable"), 0u);
    EXPECT_EQ(pws("modify-pw 3 disable"), 0u);
}

// A DS1 frame is 24 bytes: a clock recovery master on a port that recovers its own clock
// must carry whole blocks of 32.
TEST_F(PwsUnit, OnAT1BoardAClockRecoveryMasterCarriesWholeBlocksOf32Bytes)
{
    up("full", {{"type-of-tdm-interfaces", "2"}});
    ASSERT_TRUE(ready());
    ASSERT_EQ(p.set_code(PWC + "/ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
    ASSERT_EQ(p.set_code(PWC + "/ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
    ASSERT_EQ(run(TUNNELS, "add-udpip-tunnel 1 10.2.2.2 10.1.1.254 none"), 0u);
    ASSERT_EQ(port("line-type", 3), "ds1-unframed");
    ASSERT_EQ(set_port("timing-mode", 3, "clock-recovery"), 0);
    ASSERT_EQ(set_port("clock-source-ref-port", 3, "3"), 0);
    ASSERT_EQ(set_port("admin", 3, "enable"), 0);
    ASSERT_EQ(run(PROFILES, "add-pw-profile 1"), 0u);
    const struct {
        const char *frames;
        const char *printed;
        uint32_t err;
    } cases[] = {
        {"1", "Can't create clock recovery master pw with payload size 24 bytes. Payload size for cr-master pw must be "
              "a multiple of 32 bytes.\n",
         NOT_READY},
        {"6", "Can't create clock recovery master pw with payload size 144 bytes. Payload size for cr-master pw must "
              "be a multiple of 32 bytes.\n",
         NOT_READY},
        {"4", "", 0},  // 96 bytes
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set_profile("payload-size", 1, c.frames), 0) << c.frames;
        std::string out;
        EXPECT_EQ(pws("add-pw 3 e1-satop udpip 3 1 1 6003 6003 enable", &out), c.err) << c.frames;
        EXPECT_EQ(out, c.printed) << c.frames;
    }
    EXPECT_EQ(pw("cr-master", 3), "enable");
}

TEST_F(PwsUnit, OnATenMegabitPortThePseudowiresShareNinetyEightPercent)
{
    start();
    for (int port = 2; port <= 5; port++)
        enable_port(port);
    ASSERT_EQ(p.set_code(ETH + "/auto-negotiation", "off", OPERATOR), 0);
    ASSERT_EQ(p.set_code(ETH + "/ethernet-rate", "10mbps", OPERATOR), 0);
    ASSERT_EQ(p.set_code(PWS + "/entity-debug", "0x8000000", INTERNAL), 0);
    // 500 packets a second of 586 bytes: 2344 kbit/s each, 9376 of the 9800 for four.
    for (int n = 1; n <= 4; n++)
        EXPECT_EQ(pws("add-pw " + std::to_string(n) + " e1-satop udpip " + std::to_string(n) + " 1 1 " +
                      std::to_string(5000 + n) + " 5000 disable enable"),
                  0u)
            << n;
    EXPECT_TRUE(traced("PWS_check_used_bandwidth: PW bandwidth calculation --TOTAL--BW=879 KBps"));
    std::string out;
    EXPECT_EQ(pws("add-pw 5 e1-satop udpip 5 1 1 5005 5000 disable enable", &out), 9829u);
    EXPECT_EQ(out, "Total bandwidth used by all active PW services exceeds the PWC traffic port's rate.\n");
    EXPECT_EQ(pw("pw-id", 5), "0");
    ASSERT_EQ(p.set_code(ETH + "/ethernet-rate", "100mbps", OPERATOR), 0);
    EXPECT_EQ(pws("add-pw 5 e1-satop udpip 5 1 1 5005 5000 disable enable"), 0u);
    EXPECT_EQ(p.set_code(ETH + "/ethernet-rate", "10mbps", OPERATOR), 9824);
    // Negotiated down to 10 Mbit/s, the port raises its bandwidth alarm; at 100 it clears.
    ASSERT_EQ(p.set_code(ETH + "/auto-negotiation", "on", OPERATOR), 0);
    ASSERT_EQ(ctl("eth-rate 1"), "ok");
    EXPECT_TRUE(p.becomes(ETH + "/eth-port-bw-exceed-alarm", "raised", 15000));
    ASSERT_EQ(ctl("eth-rate 2"), "ok");
    EXPECT_TRUE(p.becomes(ETH + "/eth-port-bw-exceed-alarm", "cleared", 15000));
    ASSERT_EQ(p.set_code(ETH + "/auto-negotiation", "off", OPERATOR), 0);
    EXPECT_EQ(pws("modify-pw 5 disable"), 0u);
    EXPECT_EQ(p.set_code(ETH + "/ethernet-rate", "10mbps", OPERATOR), 0);
}

TEST_F(PwsUnit, TheCardGetsTheEnabledPseudowiresAgainAfterTheTunnels)
{
    start();
    for (int port = 3; port <= 5; port++)
        enable_port(port);
    ASSERT_EQ(pws("add-pw 4 e1-satop udpip 4 1 1 6004 6004 disable enable"), 0u);
    ASSERT_EQ(pws("add-pw 1 e1-satop udpip 1 1 1 5000 5000 disable enable"), 0u);
    ASSERT_EQ(pws("add-pw 3 e1-satop mpls 3 1 3 6003 6003"), 0u);
    ASSERT_EQ(p.set_code(PWS + "/entity-debug", "0x200000", INTERNAL), 0);
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "conf-uploading-ok"));
    std::vector<std::string> order;
    for (const std::string &m : received()) {
        std::string type = m.substr(0, m.find(' '));
        if (type == "CREATE_PSN_TUNNEL" || type.find("_PW") != std::string::npos)
            order.push_back(type + " " + m.substr(m.find(' ') + 1, 8));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CREATE_PSN_TUNNEL 00000001", "CREATE_PSN_TUNNEL 00000002",
                                                "CREATE_PSN_TUNNEL 00000003", "CREATE_PSN_TUNNEL 00000004",
                                                "CREATE_PW 00000001", "CREATE_PW 00000004"}));
    EXPECT_EQ(held_by_card("pw")[1], SATOP_RECORD);
    EXPECT_TRUE(traced("sPWS_send_config_to_card complete. 2 records sent"));

    // A card that holds its configuration is asked to validate the same records after a
    // restart of the unit.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "conf-validation-ok"));
    std::vector<std::string> validated;
    for (const std::string &m : received())
        if (m.rfind("VALIDATE_PW ", 0) == 0)
            validated.push_back(m.substr(12, 8));
    EXPECT_EQ(validated, (std::vector<std::string>{"00000001", "00000004"}));

    // A card that restarted and has not asked for its configuration yet is not ready: a
    // disabled pseudowire is the host's alone, an enabled one waits for the card.
    ASSERT_EQ(ctl("keepalive 3600000"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "card-reset"));
    std::string printed;
    EXPECT_EQ(pws("add-pw 2 e1-satop udpip 5 1 2 6002 6002 disable enable", &printed), NOT_READY);
    EXPECT_EQ(printed, "PWC card is not ready. Please try later...\n");
    EXPECT_EQ(pw("pw-id", 2), "0");
    EXPECT_EQ(pws("add-pw 2 e1-satop udpip 5 1 2 6002 6002"), 0u);
    EXPECT_EQ(pw("pw-id", 2), "2");
}

}  // namespace
