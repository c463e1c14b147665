// The card's service OAM on real units with the pseudowire card and sim-pwc: the domains'
// commands and rules, the MAs' replay to a restarted card, their shows and the MEP status
// read from the card with its cache and its check of the card's answer.
#include "PWC/pwc_card_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Serves both as the place where the commands are run and as the prefix of the columns:
// "/domain.id[1]" is the ID column of row 1.
const std::string SOAM = "/interfaces/pwc/soam";

struct SoamUnit : TablesUnit {
    // Returns the command's error code, 0 on success. The tests reuse one string for out, so a
    // command that prints nothing must leave it empty rather than holding the text of the command
    // before.
    uint32_t soam(const std::string &line, std::string *out = nullptr) { return run(SOAM, line, out); }
};

// "md1" and the rest of the 44-byte name field, as the card takes an MD's record.
std::string md_record(int id, int level, const std::string &name)
{
    // Four digits of ID, two of level and the terminator need 7 bytes, so ID 1 with level 5 gives
    // "000105". An ID above 0xffff or a level above 0xff would not fit this layout.
    char head[8];
    std::snprintf(head, sizeof head, "%04x%02x", id, level);
    std::string hex = head;
    for (char c : name) {
        char b[3];
        // Without the cast, a character above 0x7f could be sign-extended to eight digits and be
        // cut to the wrong two.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        hex += b;
    }
    // Two digits for each unused byte: "md1" leaves 41 bytes, so 82 zeros, and the record has 6 +
    // 88 = 94 digits. A name longer than 44 bytes would wrap the unsigned subtraction and must not
    // be passed.
    hex.append(2 * (44 - name.size()), '0');
    return hex;
}

TEST_F(SoamUnit, DomainsAreAddedOnTheCardFirstAndKeepTheirIdLevelAndNameUnique)
{
    up();
    ASSERT_TRUE(ready());
    std::string out;
    EXPECT_EQ(soam("show-domain-list", &out), 0u);
    EXPECT_EQ(out, "No Maintenace Domain exists\n");
    // Takes away the messages that the start left behind, so that the next check sees only what
    // domain-add sends.
    received();
    EXPECT_EQ(soam("domain-add 1 md1 5"), 0u);
    EXPECT_EQ(payloads_of("CREATE_SOAM_MD"), (std::vector<std::string>{md_record(1, 5, "md1")}));
    EXPECT_EQ(p.get(SOAM + "/domain.id[1]", INTERNAL), "1");
    EXPECT_EQ(p.get(SOAM + "/domain.name[1]", INTERNAL), "md1");

    // Row 1 (md1, level 5) is the only domain here. The first three lines each clash with it in
    // one value alone: level, ID, then name. The others break a range, the length limit with 21
    // letters, the argument count, or name a domain that does not exist.
    struct Case {
        const char *line;
        const char *printed;
        uint32_t err;
    } cases[] = {
        {"domain-add 3 x 5", "Domain with level 5 already exists.\n", NOT_READY},
        {"domain-add 1 y 4", "Domain with ID 1 already exists.\n", NOT_READY},
        {"domain-add 2 md1 4", "Domain with this name already exists.\n", NOT_READY},
        {"domain-add 9 a 1", "Wrong Domain Id[1-8]\n", 9829},
        {"domain-add 2 a 8", "Wrong Domain level[0-7]\n", NOT_READY},
        {"domain-add 2 abcdefghijklmnopqrstu 1", "Domain Name is longer than 20 symbols\n", NOT_READY},
        {"domain-add 2 a", "", 9826},
        {"domain-remove 4", "Domain with ID 4 does not exist.\n", 9849},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(soam(c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    // The creation of md1 was already taken by the earlier payloads_of, so an empty list proves
    // that the host refused these lines by itself, before it asked the card.
    EXPECT_TRUE(payloads_of("CREATE_SOAM_MD").empty());
    // With the ID given, the help describes the argument that comes next.
    EXPECT_EQ(command(SOAM, "domain-add 2 --help"), "Domain name\n");

    // The accepted edges: a name of exactly 20 letters and level 0. This also shows that the
    // refused "domain-add 3 x 5" left nothing in row 3.
    EXPECT_EQ(soam("domain-add 3 abcdefghijklmnopqrst 0"), 0u);
    EXPECT_EQ(p.get(SOAM + "/domain.name[3]", INTERNAL), "abcdefghijklmnopqrst");
    EXPECT_EQ(soam("show-domain-list", &out), 0u);
    EXPECT_EQ(cells(out, "3"), (std::vector<std::string>{"3", "abcdefghijklmnopqrst", "0"})) << out;
    EXPECT_NE(out.find("\nTotal: 2 domains configured\n"), std::string::npos) << out;

    // The card's refusal writes no row.
    ASSERT_EQ(ctl("status CREATE_SOAM_MD 4097 1"), "ok");
    // The simulated card refuses one creation, and its status reaches the operator as 9804. Row 4
    // must then still read ID 0, which is how a row that does not exist reads.
    EXPECT_EQ(soam("domain-add 4 md4 4"), 9804u);
    EXPECT_EQ(p.get(SOAM + "/domain.id[4]", INTERNAL), "0");
    EXPECT_EQ(soam("domain-remove 3"), 0u);
    // A deletion uses the same record layout as a creation but carries no name: ID 3, then zeros
    // to the end.
    EXPECT_EQ(payloads_of("DELETE_SOAM_MD"), (std::vector<std::string>{md_record(3, 0, "")}));
    EXPECT_EQ(p.get(SOAM + "/domain.id[3]", INTERNAL), "0");
}

// MA 5 is taken through its whole life on the card, while MA 6 stays disabled throughout and so
// serves as the row that must not reach the card. The domain IDs 1 and 3 leave a gap, so that the
// replay is seen to follow the rows that exist.
TEST_F(SoamUnit, TheCardGetsEveryDomainThenTheEnabledAssociationsAndAnswersTheirMepStatus)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(soam("domain-add 1 md1 5"), 0u);
    ASSERT_EQ(soam("domain-add 3 md3 2"), 0u);
    std::string out;
    received();
    EXPECT_EQ(soam("association-add 5 1 ma5 c-type 100 1 2"), 0u);
    EXPECT_TRUE(received().empty());  // a disabled MA lives on the host only
    EXPECT_EQ(soam("show-maid-list", &out), 0u);
    // The command stopped after the remote MEP, so the disabled admin state and the last three
    // cells (CCM disable, interval 1s and 7) are defaults.
    EXPECT_EQ(cells(out, "5"), (std::vector<std::string>{"5", "disable", "5", "ma5", "c-type", "100", "1", "2", "disable",
                                                          "1s", "7"}))
        << out;
    // Each line departs in one respect from "association-add 6 1 ma6 c-type 101 3 4", so its error
    // can only come from that change: equal MEPs, another VLAN type, the VLAN or name of MA 5, a
    // domain that does not exist, an unknown interval, a lacking remote MEP.
    struct Case {
        const char *line;
        const char *printed;
        uint32_t err;
    } cases[] = {
        {"association-add 6 1 ma6 c-type 101 3 3", "Local and Remote MEP Ids cannot be the same\n", 9829},
        {"association-add 6 1 ma6 none 0 3 4", "Maintenance Domain already has an Association with different VLAN Type.\n",
         9828},
        {"association-add 6 1 ma6 c-type 100 3 4", "Maintenance Association ma5 already uses the same VLAN ID.\n", 9828},
        {"association-add 6 1 ma5 c-type 101 3 4", "Maintenance Association with this name already exists.\n", 9848},
        {"association-add 6 2 ma6 c-type 101 3 4", "Maintenance Domain Id 2 does not exist.\n", 9849},
        {"association-add 6 1 ma6 c-type 101 3 4 2s", "Wrong CCM Interval [3.3ms | 10ms | 100ms | 1s | 10s | 1min | 10min]\n",
         9829},
        {"association-add 6 1 ma6 c-type 101 3", "", 9826},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(soam(c.line, &out), c.err) << c.line;
        EXPECT_EQ(out, c.printed) << c.line;
    }
    // The same line with a legal interval is taken, which also shows that the refusals before it
    // left no row 6.
    EXPECT_EQ(soam("association-add 6 1 ma6 c-type 101 3 4 10s"), 0u);

    // Enabling puts the MA on the card; the CCM follows it there, the interval waits for a
    // disabled MA.
    EXPECT_EQ(soam("association-admin 5 enable"), 0u);
    // Kept in a variable because reading the messages takes them away; a second call would find
    // none.
    std::vector<std::string> created = payloads_of("CREATE_SOAM_MA");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].size(), 148u);
    // The record is 74 bytes, 148 digits. From digit 116 come its last four 32-bit words: 1, then
    // 0 for CCM off, 4 for the 1s interval and 7.
    EXPECT_EQ(created[0].substr(116), "00000001" "00000000" "00000004" "00000007");
    // Enabling twice is an error, not a silent success.
    EXPECT_EQ(soam("association-admin 5 enable"), 9852u);
    EXPECT_EQ(soam("ccm-admin 5 1 enable"), 0u);
    EXPECT_EQ(payloads_of("MODIFY_SOAM_MA").size(), 1u);
    EXPECT_EQ(p.get(SOAM + "/association.ccm-admin[5]", INTERNAL), "enable");
    // MEP 2 belongs to MA 5, but as its remote end; the command takes the local one only.
    EXPECT_EQ(soam("ccm-admin 5 2 disable", &out), 9829u);
    EXPECT_EQ(out, "Local MEP Id does not exist in Maintenance Association 5 \n");
    // An enabled MA refuses a new interval and its removal with the same code, 9854; the removal
    // prints nothing.
    EXPECT_EQ(soam("ccm-interval 5 1 10s"), 9854u);
    EXPECT_EQ(soam("association-remove 5", &out), 9854u);
    EXPECT_EQ(out, "");
    // Turned off again so that the replayed record and the later shows have CCM disabled.
    EXPECT_EQ(soam("ccm-admin 5 1 disable"), 0u);
    // Switches on the debug output in which the line with the number of records sent is looked for
    // after the reset.
    ASSERT_EQ(p.set_code(SOAM + "/entity-debug", "0x200000", INTERNAL), 0);
    received();
    ASSERT_EQ(ctl("reset"), "ok");
    // Waiting for card-reset first matters: a conf-uploading-ok left from the start would satisfy
    // the second wait before the replay had begun.
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "card-reset"));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-ok"));
    std::vector<std::string> order;
    for (const std::string &m : received()) {
        std::string type = m.substr(0, m.find(' '));
        // The upload also carries messages of other tables. Of the SOAM ones, the type and the
        // first four digits, which hold the row's ID, are kept, as in "CREATE_SOAM_MA 0005".
        if (type.find("SOAM") != std::string::npos)
            order.push_back(type + " " + m.substr(m.find(' ') + 1, 4));
    }
    // Both domains come before the association that refers to one of them. MA 6 is disabled and
    // not sent, hence the 3 records of the trace line.
    EXPECT_EQ(order, (std::vector<std::string>{"CREATE_SOAM_MD 0001", "CREATE_SOAM_MD 0003", "CREATE_SOAM_MA 0005"}));
    EXPECT_TRUE(traced("sSOAM_send_config_to_card complete. 3 records sent"));
    // If the card held no MA 5, the index would yield an empty string, which the length check
    // catches before substr is reached.
    std::string ma5 = held_by_card("soam-ma")[5];
    ASSERT_EQ(ma5.size(), 148u);
    EXPECT_EQ(ma5.substr(96), "00000001006400010002000000010000000000000004" "00000007");  // c-type, 100, 1, 2, 1, ccm 0, 1s, 7

    EXPECT_EQ(soam("show-maid-list", &out), 0u);
    EXPECT_EQ(cells(out, "5"), (std::vector<std::string>{"5", "enable", "5", "ma5", "c-type", "100", "1", "2", "disable",
                                                          "1s", "7"}))
        << out;
    EXPECT_NE(out.find("\nTotal: 2 Maintenance Associations configured\n"), std::string::npos) << out;

    // One question to the card answers both status values of the MA.
    EXPECT_TRUE(test_wait_for([&] {
        // Emptied on each pass so that only this show is counted. A pass may count none while an
        // earlier answer is still cached, so it is repeated until one show causes exactly one
        // request.
        received();
        soam("show-mep-status 5", &out);
        return count_of(received(), "GET_LOCAL_REMOTE_MEP") == 1;
    }));
    EXPECT_NE(out.find("Association Id      : 5\nLocal MEP Id        : 1\nRemote MEP Id       : 2\n"
                       "CCM                 : disabled\nRMEP actual MAC Addr: 02:50:57:00:00:05\n"
                       "Local MEP Defects   : no-defects\n"),
              std::string::npos)
        << out;
    // The two refusals differ: MA 6 exists but is disabled (9855), while there is no MA 7 (9846).
    EXPECT_EQ(soam("show-mep-status 6"), 9855u);
    EXPECT_EQ(soam("show-mep-status 7"), 9846u);

    // The defects as the card reports them, and a reply about another MA.
    for (const auto &[bits, shown] : std::vector<std::pair<std::string, std::string>>{
             {"00000021", "rdi ais"}, {"00000040", "unknown"}, {"0000003f", "rdi mac-status remote-ccm error-ccm xcon-ccm ais"}}) {
        // The reply holds MA 5, MEP 1, remote MEP 2, a zero word, the defect bits and the MAC
        // address. Bits 0x21 are 0x01 (rdi) plus 0x20 (ais), 0x3f sets all six known defects, and
        // 0x40 lies outside them.
        ASSERT_EQ(ctl("reply GET_LOCAL_REMOTE_MEP 00050001000200000000" + bits + "025057000005"), "ok");
        // Polled because a status cached before the new reply was set may still be returned for a
        // while.
        EXPECT_TRUE(test_wait_for([&] { return p.get(SOAM + "/association.mep-defects[5]", INTERNAL) == shown; }))
            << shown;
    }
    // Only the MA differs from what was asked, 6 instead of 5; that alone must fail the read
    // rather than show another MA's defects.
    ASSERT_EQ(ctl("reply GET_LOCAL_REMOTE_MEP 000600010002" "00000000" "00000000" "02505700000a"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(SOAM + "/association.mep-defects[5]", INTERNAL) != 0; }));
    EXPECT_TRUE(logged("Wrong MA MEP Status reply message received. Expected MA=5, mep=1, rmep=2. Received MA=6, "
                       "mep=1, rmep=2."));
    ASSERT_EQ(ctl("reply GET_LOCAL_REMOTE_MEP default"), "ok");

    // An MD that still has an MA stays, and the card is not told.
    received();
    // MA 5 and MA 6 both belong to domain 1; the message names the first one found.
    EXPECT_EQ(soam("domain-remove 1", &out), 9850u);
    EXPECT_EQ(out, "Maintenance Association (ma-id=5) exists on this domain.\n");
    EXPECT_EQ(p.get(SOAM + "/domain.id[1]", INTERNAL), "1");
    EXPECT_TRUE(payloads_of("DELETE_SOAM_MD").empty());
    out = command(SOAM, "dump-user-data", nullptr, INTERNAL);
    EXPECT_NE(out.find("last_instance_mep_status_reported: 5\n"), std::string::npos) << out;
}

// Recovery mode lets an operator drop an MD whatever its MAs, which leaves MA 5 without its
// domain; a card that is not ready takes no new MA, not even a disabled one.
TEST_F(SoamUnit, RecoveryModeDropsADomainWithItsAssociationsLeftBehind)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(soam("domain-add 1 md1 5"), 0u);
    ASSERT_EQ(soam("domain-add 3 md3 2"), 0u);
    ASSERT_EQ(soam("association-add 5 1 ma5 c-type 100 1 2"), 0u);
    // A second MA on the same domain, so that the list can be checked for stopping at MA 5 and not
    // going on to MA 9.
    ASSERT_EQ(soam("association-add 9 1 ma9 c-type 109 3 4"), 0u);
    // The refusal has to be in place before the reset, because it must meet the upload that the
    // reset causes. The failed upload is the state from which recovery mode is entered here.
    ASSERT_EQ(ctl("status SET_ETH_PORT 0x107 1"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-last-event", "conf-uploading-failure"));
    ASSERT_EQ(p.set_code("/interfaces/pwc/recovery-mode", "enable", OPERATOR), 0);
    std::string out;
    received();
    // Domain 3 exists, so 9866 comes from recovery mode and not from a lacking domain.
    EXPECT_EQ(soam("association-add 6 3 ma6 c-type 101 3 4"), 9866u);
    // Outside recovery mode a domain with an MA is refused with 9850. Here the row goes, MA 5
    // keeps its own, and the card gets no deletion.
    EXPECT_EQ(soam("domain-remove 1", &out), 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(p.get(SOAM + "/domain.id[1]", INTERNAL), "0");
    EXPECT_EQ(p.get(SOAM + "/association.id[5]", INTERNAL), "5");
    EXPECT_TRUE(payloads_of("DELETE_SOAM_MD").empty());
    // The list fails at the first MA without a domain and shows none of it.
    EXPECT_EQ(soam("show-maid-list", &out), NOT_READY);
    EXPECT_EQ(out.find("ma5"), std::string::npos) << out;
    EXPECT_EQ(out.find("ma9"), std::string::npos) << out;

    // Started again with the card silent.
    ASSERT_EQ(unit.down(), 0);
    // Written while the unit is down, so that the simulated card is silent from its start and the
    // state stays at keep-alive.
    test_write_file(unit.path("/sim/pwc.start"), "quiet on\n");
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(p.get("/interfaces/pwc/host-card-comm-status", INTERNAL), "keep-alive");
    EXPECT_EQ(soam("association-add 6 3 ma6 c-type 101 3 4", &out), NOT_READY);
    EXPECT_EQ(out, "PWC card is not ready. Please try later...\n");
    EXPECT_EQ(p.get(SOAM + "/association.id[6]", INTERNAL), "0");
}

TEST_F(SoamUnit, LinktraceAndLoopbackRunOnTheCardAndTheirResultsAreReadBack)
{
    up();
    ASSERT_TRUE(ready());
    ASSERT_EQ(soam("domain-add 1 md1 5"), 0u);
    // The full form of the command: after the MEPs come interval, CCM, priority and admin state,
    // so MA 5 is enabled at once. MA 6 is added without them and stays disabled.
    ASSERT_EQ(soam("association-add 5 1 ma5 c-type 100 1 2 1s disable 7 enable"), 0u);
    ASSERT_EQ(soam("association-add 6 1 ma6 c-type 101 3 4"), 0u);
    std::string out;

    // Linktrace: to the MA's remote MEP only; the hops shown nearest first.
    EXPECT_EQ(soam("linktrace 5 1 mep-id 3", &out), 9829u);
    EXPECT_EQ(out, "Remote MEP Id does not exist in Maintenance Association 5 \n");
    // The refused linktrace must not count as a run: there are still no saved parameters to ask
    // the card with.
    EXPECT_EQ(soam("get-linktrace-status 5", &out), NOT_READY);
    EXPECT_EQ(out, "No saved parameters of last linktrace command\n");
    received();
    EXPECT_EQ(soam("linktrace 5 1 mep-id 2", &out), 0u);
    EXPECT_EQ(out, "\nPlease use get-linktrace-status command to get the link trace results\n");
    // The request starts with MA 5, local MEP 1 and remote MEP 2, four digits each.
    EXPECT_EQ(payloads_of("SEND_LINK_TRACE"), (std::vector<std::string>{"0005000100020000000000000000000100000040"}));
    auto hop = [](int flags, int ttl, int last) {
        char e[17];
        // Two digits of flags, two of TTL and a six-byte MAC address ending in the given byte make
        // 16 digits, plus the terminator.
        std::snprintf(e, sizeof e, "%02x%02x0250570000%02x", flags, ttl, last);
        return std::string(e);
    };
    // After 24 digits of header comes the count, 3, then the hops, deliberately out of order: TTL
    // 62, 64, 63.
    std::string reply = std::string(24, '0') + "0003" + hop(0x40, 62, 3) + hop(0x40, 64, 1) + hop(0x20, 63, 2);
    // The reply has a fixed size with room for ten entries: 24 + 4 + 10 * 16 = 188 digits. Three
    // hops fill 76, the rest is zeros.
    reply.append(188 - reply.size(), '0');
    ASSERT_EQ(ctl("reply GET_LINK_TRACE_STATUS " + reply), "ok");
    EXPECT_EQ(soam("get-linktrace-status 5", &out), 0u);
    std::vector<std::string> ttls;
    for (size_t at = out.find("TTL"); at != std::string::npos; at = out.find("TTL", at + 1))
        ttls.push_back(out.substr(out.find(':', at) + 2, 2));
    // The TTL drops by one at each hop, so the highest is the nearest responder.
    EXPECT_EQ(ttls, (std::vector<std::string>{"64", "63", "62"})) << out;
    EXPECT_NE(out.find("   Responder MAC address     : 02:50:57:00:00:01\n   LTM was forwarded         : Yes\n"
                       "   Terminal MEP was reached  : No\n"),
              std::string::npos)
        << out;
    // A reply that says it holds twelve entries is read for its ten.
    reply = std::string(24, '0') + "000c";
    // Ten entries fill the reply to its 188 digits; trusting the count of twelve would read 32
    // digits past its end.
    for (int e = 0; e < 10; e++)
        reply += hop(0x40, 50 - e, e);
    ASSERT_EQ(ctl("reply GET_LINK_TRACE_STATUS " + reply), "ok");
    EXPECT_EQ(soam("get-linktrace-status 5", &out), 0u);
    size_t lines = 0;
    for (size_t at = out.find("   TTL"); at != std::string::npos; at = out.find("   TTL", at + 1))
        lines++;
    EXPECT_EQ(lines, 10u) << out;

    // Loopback: its request, then the card's count.
    EXPECT_EQ(soam("loopback 5 1 mep-id 2 3", &out), 0u);
    EXPECT_EQ(out, "\nPlease use get-loopback-status to get the loopback results\n");
    EXPECT_EQ(payloads_of("SEND_LOOPBACK"),
              (std::vector<std::string>{"000500010002000000000000000000030000000000000007000000000000000a"}));
    // Behind the header: 3 sent, 2 received, and a last byte of 0 for a loopback no longer active.
    ASSERT_EQ(ctl("reply GET_LOOPBACK_STATUS " + std::string(24, '0') + "000000030000000200"), "ok");
    EXPECT_EQ(soam("get-loopback-status 5", &out), 0u);
    EXPECT_EQ(out, "   Loopback Active     : No\n   Sent                : 3\n   Received            : 2\n");
    EXPECT_EQ(soam("loopback 5 1 mac-addr 02:50:57:zz:00:01", &out), 9829u);
    EXPECT_EQ(out, "Wrong MAC Address: 02:50:57:zz:00:01\n");
    // MEPs 3 and 4 are the right ones for MA 6, so 9855 is due to its being disabled.
    EXPECT_EQ(soam("linktrace 6 3 mep-id 4"), 9855u);

    // The runs' results are not kept over a restart.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(ready());
    // The same answer as before the first linktrace, although one was run and read before the
    // restart.
    EXPECT_EQ(soam("get-linktrace-status 5", &out), NOT_READY);
    EXPECT_EQ(out, "No saved parameters of last linktrace command\n");
}

}  // namespace
