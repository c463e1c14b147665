// The back ends' ".xmlset" on a unit with the pseudowire card and sim-pwc: integers, value
// names and texts apply as the CLI's "set" applies them, one-shot and in a session; a set
// refused by its range, its test hook or a card that is not ready leaves every value of the
// request as it was, reaches no peer, and its reply carries the refusal's own DM error.
#include "support/shared_unit.h"
#include "support/sim_pwc.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string PWC = "/interfaces/pwc";
const std::string SVLAN = PWC + "/svlan-ethertype";
const std::string LOCATION = "/platform/system-location";
const std::string CONTACT = "/platform/system-contact-person";
const std::string RFU_MODE = "/radio/rfu/rfu-mode";
constexpr int ADMIN = 2;
constexpr int SVLAN_WORD = 13;  // the card-wide record's word that carries the S-VLAN type

std::string message(int id)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><message type=\"3\" id=\"" + std::to_string(id) +
           "\" version=\"7.1.0.11\"></message>";
}

struct SetsBase : UnitFixture {
    using UnitFixture::UnitFixture;

    std::string ctl(const std::string &line, bool multi = false) const
    {
        return test_sim_ask(unit.path("/sim/pwc.ctl"), line, multi);
    }
    // The payloads (hex) of the card-wide records the card received since last asked.
    std::vector<std::string> card_configs()
    {
        std::vector<std::string> out;
        for (const std::string &m : sim_pwc_received(unit.path("/sim/pwc.ctl")))
            if (m.rfind("SET_CARD_CONFIG ", 0) == 0)
                out.push_back(m.substr(16));
        return out;
    }
    static std::string svlan_word(const std::string &payload)
    {
        return payload.size() >= size_t(8 * (SVLAN_WORD + 1)) ? payload.substr(8 * SVLAN_WORD, 8) : "(short)";
    }
    // The values the refusals below must leave: long and short texts, integers, value names
    // of more than four characters.
    void old_values()
    {
        ASSERT_TRUE(p.set(LOCATION, "a place far longer than four bytes"));
        ASSERT_TRUE(p.set(CONTACT, "ab"));
        ASSERT_TRUE(p.set(SVLAN, "0x9200"));
        ASSERT_EQ(p.get(RFU_MODE), "main");
        card_configs();
    }
    void expect_old_values()
    {
        EXPECT_EQ(p.get(LOCATION), "a place far longer than four bytes");
        EXPECT_EQ(p.get(CONTACT), "ab");
        EXPECT_EQ(p.get(SVLAN), "0x9200");
        EXPECT_EQ(p.get(RFU_MODE), "main");
    }
    // The sets as one one-shot request, or as a session of one request per set closed by a
    // last one; the answer of the request that applied them.
    XmlAnswer apply(const std::vector<std::string> &sets, bool session)
    {
        RequestClient own;
        EXPECT_TRUE(own.connect(unit.path("/tmp/vrex1")));
        if (!session) {
            std::string line = ".xmlset -reqid 6 -param";
            for (const std::string &s : sets)
                line += " " + s;
            XmlAnswer a = xml_call(own, line, ADMIN);
            EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
            return a;
        }
        std::string id = std::to_string(xml_session_id(xml_call(own, ".xmlset -open_session", ADMIN).doc));
        EXPECT_NE(id, "-1");
        for (const std::string &s : sets) {
            XmlAnswer added = xml_call(own, ".xmlset -session_id " + id + " -param " + s, ADMIN);
            EXPECT_EQ(added.result, 0) << s;
            EXPECT_EQ(added.doc, message(-1)) << s;
        }
        XmlAnswer closed = xml_call(own, ".xmlset -reqid 7 -close_session " + id, ADMIN);
        EXPECT_EQ(xml_lint(closed.doc), "") << closed.doc;
        return closed;
    }
    bool card_ready() { return p.becomes(PWC + "/host-card-comm-status", "ready"); }
};

// The cases share one started unit (SharedUnit's SetUpTestSuite starts it).
struct XmlSets : SharedUnit<XmlSets, SetsBase> {
    static constexpr const char *TAG = "xmlset";
    void start()
    {
        unit.board(test_board({{"pw-card", "full"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(card_ready());
    }
};

// Each kind of set triple applied as the CLI's "set" would: the value the parameter then
// shows, and the card given the record that carries it.
TEST_F(XmlSets, IntegersValueNamesAndTextsApply)
{
    struct Case {
        const char *what;
        std::vector<std::string> sets;
        const char *before;  // the S-VLAN type before the request
        std::string svlan, svlan_word, location;
    } const cases[] = {
        {"an integer", {SVLAN + " 2 1"}, "0x88a8", "0x9100", "00000001", "nowhere"},
        {"a value name", {SVLAN + " 1 0x8100"}, "0x88a8", "0x8100", "00000003", "nowhere"},
        {"a text and an integer", {LOCATION + " 3 \"the hill\"", SVLAN + " 2 0"}, "0x9100", "0x88a8", "00000000",
         "the hill"},
    };
    for (bool session : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (session ? " in a session" : " one-shot"));
            ASSERT_TRUE(p.set(SVLAN, c.before));
            ASSERT_TRUE(p.set(LOCATION, "nowhere"));
            card_configs();
            XmlAnswer a = apply(c.sets, session);
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.dm_error, 0);
            EXPECT_EQ(a.doc, message(session ? 7 : 6));
            EXPECT_EQ(p.get(SVLAN), c.svlan);
            EXPECT_EQ(p.get(LOCATION), c.location);
            std::vector<std::string> sent = card_configs();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(svlan_word(sent[0]), c.svlan_word);
        }
    }
    EXPECT_EQ(log().find("(err == ERROR) in ../transaction"), std::string::npos) << log();
}

// Refused by the range or by a test hook after other sets of the same request: every old
// value back, the reply's DM error the refusal's, nothing sent to the card. In a session the
// sets that came in the requests before the refused one are undone with it.
TEST_F(XmlSets, ARefusedSetLeavesEveryValueOfTheRequest)
{
    struct Case {
        const char *what;
        std::string refused;
        int dm_error;
    } const cases[] = {
        {"above the range", RFU_MODE + " 2 9", 1},
        {"refused by the test hook, as a value name", RFU_MODE + " 1 diversity", 3},
        {"refused by the test hook, as an integer", RFU_MODE + " 2 3", 3},
        {"a number is no value name", RFU_MODE + " 1 3", 23},
    };
    for (bool session : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (session ? " in a session" : " one-shot"));
            old_values();
            XmlAnswer a = apply({LOCATION + " 3 x", CONTACT + " 1 \"a contact of many more words\"", SVLAN + " 2 1",
                                 SVLAN + " 1 0x8100", c.refused},
                                session);
            EXPECT_EQ(a.result, -1);
            EXPECT_EQ(a.dm_error, c.dm_error);
            expect_old_values();
            EXPECT_EQ(card_configs().size(), 0u);
        }
    }
    EXPECT_EQ(log().find("(err == ERROR) in ../transaction"), std::string::npos) << log();
}

// A card that is not ready refuses the S-VLAN type in its set hook, after the texts before it
// were set for real: they are set back, the reply says why, and the configuration the card
// is given once it is ready carries the old S-VLAN type.
TEST_F(XmlSets, ACardThatIsNotReadyRefusesAndItsUploadCarriesTheOldValue)
{
    old_values();
    ASSERT_EQ(ctl("keepalive 3600000"), "ok");
    ASSERT_EQ(ctl("reset"), "ok");
    ASSERT_TRUE(p.becomes(PWC + "/host-card-comm-last-event", "card-reset"));
    card_configs();
    for (bool session : {false, true}) {
        SCOPED_TRACE(session ? "in a session" : "one-shot");
        for (const char *refused : {" 1 0x8100", " 2 1"}) {
            SCOPED_TRACE(refused);
            XmlAnswer a = apply({LOCATION + " 3 x", CONTACT + " 1 \"a contact of many more words\"", SVLAN + refused},
                                session);
            EXPECT_EQ(a.result, -1);
            EXPECT_EQ(a.dm_error, 9800);
            expect_old_values();
        }
    }
    EXPECT_EQ(card_configs().size(), 0u);
    ASSERT_EQ(ctl("keepalive 10000"), "ok");
    ASSERT_TRUE(card_ready());
    std::vector<std::string> sent = card_configs();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(svlan_word(sent.back()), "00000002");
}

}  // namespace
