// The card entities' request and reply machinery against the simulated card: an engine of
// its own (in a child process) with the pwc entity and a card table's probe under it, link 5
// to sim-pwc, requests from the entities' threads as a card table sends them, and what the
// card's control socket saw and held. The card keeps its keep-alives back until a case lets
// them go, so that no upload of the entity's own runs beside the case's requests. The shared
// helpers' probe parameters are the stand-in entity's (tests/PWC/pwc_test_entity.h).
#include "PWC/pwc_test_entity.h"

#include "PWC/pwc_internal.h"

#include "engine/vrex.h"

#include "engine/notify.h"  // after vrex.h, whose session type it uses
#include "engine/param_pm.h"
#include "support/sim_pwc.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

typedef std::vector<uint8_t> Bytes;

enum Entity { REAL, STAND_IN };

// The card and an engine of the child's own at that time scale, then the checks; the
// child's exit status (0 when none failed).
int with_card(const char *scale, const std::function<void(SimPwc &)> &checks, bool capture_debug = false,
              Entity entity = REAL)
{
    SimPwc card;
    unit_mkdirs(unit_path("/sim"));
    test_write_file(unit_path("/sim/pwc.start"), entity == REAL ? "keepalive off\n" : "");
    if (!card.start(unit_root(), scale))
        return 10;
    setenv("QOMD_TIME_SCALE", scale, 1);
    unit_mkdirs(unit_path("/tmp"));
    unit_mkdirs(unit_path("/var/log"));
    if (capture_debug) {
        int fd = open(unit_path("/var/log/debug.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(fd, 2);
        close(fd);
    }
    if (DM_Init(pwc_test_build, PWC_TEST_PROBE_SAP | (entity == REAL ? PWC_TEST_REAL_ENTITY : 0)) != 0 ||
        pwc_test_id() == 0 || pwc_test_child_id() == 0)
        return 11;
    DM_SetPrivilege(4);
    checks(card);
    card.stop();
    return ::testing::Test::HasFailure() ? 1 : 0;
}

void set_state(uint32_t state)
{
    EXPECT_EQ(DM_IntSetByName(pwc_test_id(), "host-card-comm-status", 0, state, DO_MEM), 0);
}

struct Result {
    int rc = -2;
    uint32_t status = 0xFFFFFFFFu;
    int err = 0;
    Bytes reply;
    uint32_t elapsed_ms = 0;
};

// One request as a card entity sends it, from this thread.
Result request(ENTITY_ID id, uint32_t type, const Bytes &message, size_t reply_size, int pool)
{
    Result r;
    r.reply.assign(reply_size, 0xEE);
    DM_SetPrivilege(4);
    DM_ErrnoGet();
    uint32_t start = uint32_t(DM_GetTimeMs());
    r.rc = PWC_COMMON_send_packet_and_wait(id, message.empty() ? nullptr : message.data(), uint32_t(message.size()), type,
                                           reply_size == 0 ? nullptr : r.reply.data(), uint32_t(reply_size), &r.status,
                                           pool);
    r.elapsed_ms = DM_ElapsedMs(start);
    r.err = DM_ErrnoGet();
    return r;
}

Result card_status() { return request(pwc_test_id(), PWC_MSG_TYPE_GET_CARD_STATUS, {}, 32, PWC_REQUEST_POOL_GET); }

void next_id(uint32_t id)
{
    PWC_ROOT_USER_DATA *root = sPWC_COMMON_root_user_data();
    ASSERT_NE(root, nullptr);
    pthread_mutex_lock(&root->next_request_id_mutex);
    root->next_request_id = id;
    pthread_mutex_unlock(&root->next_request_id_mutex);
}

bool alarm_raised()
{
    int state = -1;
    return DM_AlarmGet(PWC_PATH "/pwc-config-mismatch", &state) == 0 && state == 1;
}

// The messages sim-pwc received since it was last asked, of one type (its name).
std::vector<std::string> received_by_card(SimPwc &card, const std::string &type)
{
    std::vector<std::string> out;
    for (const std::string &line : card.lines("rx"))
        if (line.find(" " + type + " ") != std::string::npos)
            out.push_back(line);
    return out;
}

bool logged(size_t mark, const std::string &text)
{
    return test_wait_for([&] { return test_unit_log_since(mark).find(text) != std::string::npos; }, 20000);
}

TEST(PwcWords, TypeNamesStatusTextsAndMarksAreTheCardsOwn)
{
    struct Name {
        uint32_t type;
        const char *name;
    } names[] = {{0, "KEEP_ALIVE"},     {4, "PM_15MIN_EXPIRED"},        {10, "PM_CURRENT_PW_REPORT"},
                 {11, "UNKNOWN_MSG_TYPE"}, {20, "GET_CARD_STATUS"},     {41, "UNKNOWN_MSG_TYPE"},
                 {102, "PSN_TUNNEL_GROUP_PROTECTION_SWITCHED"},         {136, "GET_LOCAL_MEP_STATISTICS"},
                 {141, "UNKNOWN_MSG_TYPE"}, {149, "1588_CMD_REQUEST"},  {150, "UNKNOWN_MSG_TYPE"},
                 {0xFFFFFFFFu, "UNKNOWN_MSG_TYPE"}};
    for (const Name &n : names)
        EXPECT_STREQ(sPWC_COMMON_convert_msg_type_text(n.type), n.name) << n.type;
    struct Status {
        uint32_t status;
        const char *text;
        int error;
    } statuses[] = {
        {0, "OK", 0},
        {1, "Generic error", 9805},
        {0x100, "HAL error: Generic (unknown) error", 9803},
        {257, "HAL error: Rollback failed", 9802},
        {0x102, "HAL error: unsupported", 9803},
        {0x140, "HAL error: PSN Tunnel Set MAC Address failed", 9803},
        {0x162, "HAL error: MA Invalid", 9803},
        {0x177, "HAL error: SOAM MAC Res Addr not resolved", 9803},
        {0x17B, "HAL error: Psn2TdmFlowDel failed", 9803},
        {380, "Unknown error", 9805},
        {0x1000, "Agent error: generic (unknown) error", 9804},
        {0x1007, "Agent error: Validation operation failed", 9804},
        {4104, "Unknown error", 9805},
        {0xFFFFFFFFu, "Unknown error", 9805},
    };
    for (const Status &s : statuses) {
        const char *text = nullptr;
        int error = -1;
        sPWC_COMMON_convert_status_text(s.status, &text, &error);
        EXPECT_STREQ(text, s.text) << s.status;
        EXPECT_EQ(error, s.error) << s.status;
    }
    std::vector<uint32_t> set, periodic;
    for (uint32_t t = 0; t < 256; t++) {
        if (sPWC_COMMON_is_set_msg_type(t) == 1)
            set.push_back(t);
        if (sPWC_COMMON_is_periodic_msg_type(t) == 1)
            periodic.push_back(t);
    }
    EXPECT_EQ(set, (std::vector<uint32_t>{16, 32, 34, 48, 64, 80, 96, 112, 128, 131, 144}));
    EXPECT_EQ(periodic, (std::vector<uint32_t>{0, 5, 6, 9, 10, 18, 37, 38, 66, 70, 118, 119}));
    // (The header's bytes: pwc_wire_test.cpp.)
}

TEST(PwcRequests, ARequestGoesOnTheWireAsTheCardReadsItAndItsReplyWakesTheWaiter)
{
    int rc = test_in_child([] {
                  return with_card("0.25", [](SimPwc &card) {
                      set_state(PWC_OPER_STATE_KEEP_ALIVE);
                      next_id(7);
                      Result r = card_status();
                      EXPECT_EQ(r.rc, 0);
                      EXPECT_EQ(r.status, 0u);
                      EXPECT_EQ(be_get16(r.reply.data() + 10), 2);  // sim-pwc's software 2.5
                      EXPECT_EQ(be_get16(r.reply.data() + 12), 5);
                      EXPECT_EQ(received_by_card(card, "GET_CARD_STATUS"),
                                std::vector<std::string>{"0 GET_CARD_STATUS 7 28 00000000 00000001 00000007 00000014 "
                                                         "00000000 00000000 00000000"});
                      // A card table's request goes on its own service access point, and
                      // the reply comes back to it; the table shares the pwc entity's tree.
                      Bytes tunnel(46, 0);
                      be_put32(tunnel.data(), 5);
                      Result t = request(pwc_test_child_id(), PWC_MSG_TYPE_CREATE_PSN_TUNNEL, tunnel, 0,
                                         PWC_REQUEST_POOL_SET);
                      EXPECT_EQ(t.rc, 0);
                      EXPECT_EQ(t.status, 0u);
                      std::vector<std::string> rx = received_by_card(card, "CREATE_PSN_TUNNEL");
                      ASSERT_EQ(rx.size(), 1u);
                      EXPECT_EQ(rx[0].substr(0, 24), "9 CREATE_PSN_TUNNEL 8 74");
                      PWC_ENTITY_TREE *tree = PWC_COMMON_get_entity_tree(pwc_test_child_id());
                      ASSERT_NE(tree, nullptr);
                      EXPECT_EQ(tree, PWC_COMMON_get_entity_tree(pwc_test_id()));
                      EXPECT_EQ(tree->pwc_id, pwc_test_id());
                      EXPECT_EQ(tree->clock_1588_id, pwc_test_child_id());
                      // The id after 0xFFFFFFFF is 1.
                      next_id(0xFFFFFFFFu);
                      EXPECT_EQ(card_status().rc, 0);
                      EXPECT_EQ(card_status().rc, 0);
                      rx = received_by_card(card, "GET_CARD_STATUS");
                      ASSERT_EQ(rx.size(), 2u);
                      EXPECT_EQ(rx[0].substr(0, 28), "0 GET_CARD_STATUS 4294967295");
                      EXPECT_EQ(rx[1].substr(0, 20), "0 GET_CARD_STATUS 1 ");
                      // A message without reply: request id 0, the urgent priority as given;
                      // the card's report comes back on the sender's access point.
                      EXPECT_EQ(PWC_COMMON_send_unsolicited_packet(pwc_test_child_id(), nullptr, 0,
                                                                   PWC_MSG_TYPE_CARD_ALARM_REQUEST, PWC_MSG_PRIORITY_HIGH),
                                0);
                      std::vector<PwcTestMessage> reports;
                      EXPECT_TRUE(test_wait_for([&] {
                          auto got = pwc_test_received(PWC_MSG_TYPE_CARD_ALARM_REPORT);
                          reports.insert(reports.end(), got.begin(), got.end());
                          return !reports.empty();
                      }));
                      ASSERT_FALSE(reports.empty());
                      EXPECT_EQ(reports[0].to, pwc_test_child_id());
                      EXPECT_EQ(reports[0].payload, (Bytes{0, 0}));
                      rx = received_by_card(card, "CARD_ALARM_REQUEST");
                      ASSERT_EQ(rx.size(), 1u);
                      EXPECT_EQ(rx[0], "9 CARD_ALARM_REQUEST 0 28 00000003 00000001 00000000 00000012 00000000 "
                                       "00000000 00000000");
                      // The card's keep-alives reach the pwc entity: it takes the card's
                      // configuration request and uploads.
                      EXPECT_EQ(card.ctl("keepalive on"), "ok");
                      EXPECT_TRUE(test_wait_for([] { return PWC_COMMON_get_operational_state() == PWC_OPER_STATE_READY; }));
                  });
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcRequests, TheSetPoolTakesOneRequestAtATimeAndTheGetPoolFive)
{
    int rc = test_in_child([] {
                  return with_card("1", [](SimPwc &card) {
                      set_state(PWC_OPER_STATE_KEEP_ALIVE);  // 10 s deadlines
                      auto count = [&](const std::string &type, size_t *seen) {
                          *seen += received_by_card(card, type).size();
                          return *seen;
                      };
                      // Two configuration requests from two threads: the second goes once
                      // the first is answered.
                      EXPECT_EQ(card.ctl("hold on"), "ok");
                      std::vector<Result> sets(2);
                      std::vector<std::thread> threads;
                      for (size_t i = 0; i < sets.size(); i++)
                          threads.emplace_back([&sets, i] {
                              sets[i] = request(pwc_test_id(), PWC_MSG_TYPE_VALIDATE_CARD_CONFIG, Bytes(64, 0), 0,
                                                PWC_REQUEST_POOL_SET);
                          });
                      size_t seen = 0;
                      EXPECT_TRUE(test_wait_for([&] { return count("VALIDATE_CARD_CONFIG", &seen) >= 1; }));
                      usleep(300000);
                      EXPECT_EQ(count("VALIDATE_CARD_CONFIG", &seen), 1u);
                      EXPECT_EQ(card.ctl("hold off"), "ok");
                      EXPECT_TRUE(test_wait_for([&] { return count("VALIDATE_CARD_CONFIG", &seen) == 2; }));
                      for (std::thread &t : threads)
                          t.join();
                      for (const Result &r : sets) {
                          EXPECT_EQ(r.rc, 0);
                          EXPECT_EQ(r.status, 0x1007u);  // the card holds no configuration to match
                      }
                      // Six status reads: five at once, the sixth after a reply.
                      threads.clear();
                      EXPECT_EQ(card.ctl("hold on"), "ok");
                      std::vector<Result> gets(6);
                      for (size_t i = 0; i < gets.size(); i++)
                          threads.emplace_back([&gets, i] { gets[i] = card_status(); });
                      seen = 0;
                      EXPECT_TRUE(test_wait_for([&] { return count("GET_CARD_STATUS", &seen) >= 5; }));
                      usleep(300000);
                      EXPECT_EQ(count("GET_CARD_STATUS", &seen), 5u);
                      EXPECT_EQ(card.ctl("hold off"), "ok");
                      EXPECT_TRUE(test_wait_for([&] { return count("GET_CARD_STATUS", &seen) == 6; }));
                      for (std::thread &t : threads)
                          t.join();
                      for (const Result &r : gets) {
                          EXPECT_EQ(r.rc, 0);
                          EXPECT_EQ(r.status, 0u);
                      }
                  });
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcRequests, ARequestWithoutItsReplyEndsAtItsDeadlineAndALateReplyIsJudged)
{
    int rc = test_in_child([] {
                  return with_card("0.25", [](SimPwc &card) {
                      EXPECT_EQ(card.ctl("silent 20 on"), "ok");
                      set_state(PWC_OPER_STATE_READY);
                      size_t mark = test_unit_log_mark();
                      Result ready = card_status();
                      EXPECT_EQ(ready.rc, -1);
                      EXPECT_EQ(ready.err, 9801);
                      EXPECT_GE(ready.elapsed_ms, 3000u);
                      EXPECT_LT(ready.elapsed_ms, 10000u);
                      EXPECT_NE(test_unit_log_since(mark).find(
                                    "pwc entity: \"PWC Response timeout for message GET_CARD_STATUS(0x14)\\n\""),
                                std::string::npos);
                      set_state(PWC_OPER_STATE_CONF_VALIDATION);
                      Result other = card_status();
                      EXPECT_EQ(other.err, 9801);
                      EXPECT_GE(other.elapsed_ms, 10000u);
                      EXPECT_EQ(card.ctl("silent 20 off"), "ok");

                      // A successful reply to a set type that comes after the deadline: the
                      // card took a change the host gave up on.
                      set_state(PWC_OPER_STATE_READY);
                      EXPECT_EQ(card.ctl("delay 112 12000"), "ok");
                      Bytes pw(106, 0);
                      be_put32(pw.data(), 3);
                      EXPECT_FALSE(alarm_raised());
                      Result late = request(pwc_test_child_id(), PWC_MSG_TYPE_CREATE_PW, pw, 0, PWC_REQUEST_POOL_SET);
                      EXPECT_EQ(late.err, 9801);
                      EXPECT_TRUE(test_wait_for(alarm_raised));
                      EXPECT_EQ(PWC_CONF_MISMATCH_alarm(0), 0);
                      // A late status read is only logged.
                      EXPECT_EQ(card.ctl("delay 116 12000"), "ok");
                      mark = test_unit_log_mark();
                      Result read = request(pwc_test_child_id(), PWC_MSG_TYPE_GET_PW_STATUS, Bytes{0, 0, 0, 3}, 8,
                                            PWC_REQUEST_POOL_GET);
                      EXPECT_EQ(read.err, 9801);
                      EXPECT_TRUE(logged(mark, "pwc-probe entity: \"Unexpected message received. Message type "
                                               "GET_PW_STATUS(0x74)\\n\""));
                      EXPECT_FALSE(alarm_raised());

                      // A set refused with 257: the configuration may differ, error 9802.
                      EXPECT_EQ(card.ctl("status 16 257 1"), "ok");
                      mark = test_unit_log_mark();
                      Result refused = request(pwc_test_id(), PWC_MSG_TYPE_SET_CARD_CONFIG, Bytes(64, 0), 0,
                                               PWC_REQUEST_POOL_SET);
                      EXPECT_EQ(refused.rc, 0);
                      EXPECT_EQ(refused.status, 257u);
                      DM_ErrnoGet();
                      EXPECT_EQ(PWC_COMMON_analyze_set_reply_status(pwc_test_id(), 0, refused.status,
                                                                    PWC_MSG_TYPE_SET_CARD_CONFIG),
                                0);
                      EXPECT_EQ(DM_ErrnoGet(), 9802);
                      EXPECT_TRUE(alarm_raised());
                      EXPECT_NE(test_unit_log_since(mark).find("PWC Set request failed (msg=SET_CARD_CONFIG(0x10), "
                                                               "instance=0, status=0x101) : HAL error: Rollback failed"),
                                std::string::npos);
                      // A read refused: its line and error, no alarm.
                      EXPECT_EQ(PWC_CONF_MISMATCH_alarm(0), 0);
                      EXPECT_EQ(PWC_COMMON_analyze_get_reply_status(pwc_test_id(), 2, 0x162, PWC_MSG_TYPE_GET_CARD_STATUS),
                                0);
                      EXPECT_EQ(DM_ErrnoGet(), 9803);
                      EXPECT_FALSE(alarm_raised());
                      EXPECT_NE(test_unit_log_since(mark).find("PWC Get request failed (msg=GET_CARD_STATUS(0x14), "
                                                               "instance=2, status=0x162) : HAL error: MA Invalid"),
                                std::string::npos);
                  });
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcRequests, BadRepliesAndFramesAreDroppedAndNothingFromElsewhereIsHeard)
{
    int rc = test_in_child([] {
                  return with_card("0.25", [](SimPwc &card) {
                      set_state(PWC_OPER_STATE_READY);
                      struct Case {
                          const char *fault, *logged;
                      } cases[] = {
                          {"short 20", "Reply-Message with invalid message size received. Expected: 32, received: 31, "
                                       "message type: GET_CARD_STATUS(0x14)"},
                          {"wrong-type 20 19", "Reply-Message with invalid message type received. Expected: "
                                               "GET_CARD_STATUS(0x14), received: CARD_ALARM_REPORT(0x13)"},
                      };
                      for (const Case &c : cases) {
                          EXPECT_EQ(card.ctl(c.fault), "ok");
                          size_t mark = test_unit_log_mark();
                          Result r = card_status();
                          EXPECT_EQ(r.rc, -1) << c.fault;
                          EXPECT_EQ(r.err, 9801) << c.fault;
                          EXPECT_NE(test_unit_log_since(mark).find(c.logged), std::string::npos) << c.fault;
                          EXPECT_EQ(card_status().rc, 0) << c.fault;  // one reply only
                      }
                      // In state init every reply is dropped.
                      set_state(PWC_OPER_STATE_INIT);
                      size_t mark = test_unit_log_mark();
                      EXPECT_EQ(card_status().err, 9801);
                      EXPECT_NE(test_unit_log_since(mark).find("pwc entity: \"PWC_COMMON_response_handler - invalid "
                                                               "operational state 0.\\n\""),
                                std::string::npos);
                      set_state(PWC_OPER_STATE_READY);
                      // 27 bytes are released and refused; a header with more size than bytes
                      // is dropped (and traced with its real size).
                      mark = test_unit_log_mark();
                      EXPECT_EQ(card.ctl("garbage short"), "ok");
                      EXPECT_TRUE(logged(mark, "(frameSize < sizeof(*header)) in ../pwc_common at "
                                               "PWC_COMMON_begin_receive_handler line"));
                      EXPECT_EQ(card.ctl("garbage oversize"), "ok");
                      EXPECT_EQ(card_status().rc, 0);
                      EXPECT_EQ(test_unit_log_since(mark).find("Unexpected message"), std::string::npos);
                      // What comes from another port of the card's address never reaches the
                      // entity: neither the reply nor keep-alives that ask for the
                      // configuration (taken, they would start an upload).
                      auto last_event = [] {
                          uint32_t event = 0;
                          EXPECT_EQ(DM_IntGetByName(pwc_test_id(), "host-card-comm-last-event", 0, &event, DO_MEM), 0);
                          return event;
                      };
                      uint32_t event = last_event();
                      EXPECT_EQ(card.ctl("from-other on"), "ok");
                      EXPECT_EQ(card.ctl("keepalive 2000"), "ok");
                      EXPECT_EQ(card_status().err, 9801);
                      DM_Delay(5000);
                      EXPECT_EQ(PWC_COMMON_get_operational_state(), uint32_t(PWC_OPER_STATE_READY));
                      EXPECT_EQ(last_event(), event);
                      EXPECT_EQ(card.ctl("keepalive off"), "ok");
                      EXPECT_EQ(card.ctl("from-other off"), "ok");
                      EXPECT_EQ(card_status().rc, 0);
                      // A flood of 1000 messages of a type no entity takes, each refused with
                      // its line (a reply behind them may miss its deadline): the requests
                      // after it are answered again.
                      EXPECT_EQ(card.ctl("flood 1000"), "ok");
                      EXPECT_TRUE(test_wait_for([] { return card_status().rc == 0; }, 60000));
                      Result after = card_status();
                      EXPECT_EQ(after.rc, 0);
                      EXPECT_EQ(after.status, 0u);
                  });
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcTrace, TheDebugBitsTraceEveryMessageTheirHeaderAndPayload)
{
    int rc = test_in_child([] {
                  return with_card(
                      "0.25",
                      [](SimPwc &card) {
                          auto debug = [] { return test_read_file(unit_path("/var/log/debug.txt")); };
                          auto set_debug = [](uint32_t bits) {
                              EXPECT_EQ(DM_IntSetByName(pwc_test_id(), "entity-debug", 0, bits, DO_DEF), 0);
                          };
                          set_state(PWC_OPER_STATE_READY);
                          set_debug(0x2000000);
                          next_id(7);
                          EXPECT_EQ(card_status().rc, 0);
                          EXPECT_TRUE(test_wait_for([&] { return debug().find("KEEP_ALIVE(0x00)") != std::string::npos; }));
                          std::string text = debug();
                          EXPECT_TRUE(std::regex_search(text, std::regex("IDU->PWC T=[0-9]+ Type=GET_CARD_STATUS\\(0x14\\) "
                                                                         "reply=0 status=0 size=0 act-size=0 prio=0 id=7\n")))
                              << text;
                          EXPECT_TRUE(std::regex_search(text, std::regex("PWC->IDU T=[0-9]+ Type=GET_CARD_STATUS\\(0x14\\) "
                                                                         "reply=1 status=0 size=32 act-size=32 prio=0 id=7\n")))
                              << text;
                          EXPECT_TRUE(std::regex_search(text, std::regex("IDU->PWC T=[0-9]+ Type=KEEP_ALIVE\\(0x00\\) "
                                                                         "reply=0 status=0 size=9 act-size=9 prio=0 id=0\n")))
                              << text;
                          EXPECT_EQ(text.find(" : "), std::string::npos);  // no dump without its bit
                          // Periodic types left out: keep-alives are not traced, a
                          // configuration still is, with its payload 32 bytes a line.
                          set_debug(0x3800000);
                          DM_Delay(1000);
                          size_t from = debug().size();
                          Bytes config(64);
                          for (size_t i = 0; i < config.size(); i++)
                              config[i] = uint8_t(i);
                          EXPECT_EQ(request(pwc_test_id(), PWC_MSG_TYPE_SET_CARD_CONFIG, config, 0, PWC_REQUEST_POOL_SET).rc,
                                    0);
                          DM_Delay(5000);  // two keep-alives of the host
                          text = debug().substr(from);
                          EXPECT_EQ(text.find("KEEP_ALIVE"), std::string::npos) << text;
                          EXPECT_NE(text.find("Type=SET_CARD_CONFIG(0x10) reply=0 status=0 size=64 act-size=64 prio=0 "
                                              "id=8\n"
                                              "00000000 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 "
                                              "15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
                                              "00000020 : 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 "
                                              "35 36 37 38 39 3A 3B 3C 3D 3E 3F\n"),
                                    std::string::npos)
                              << text;
                          // A header that claims more than came: its real size and only the
                          // bytes present.
                          from = debug().size();
                          set_debug(0x3000000);
                          EXPECT_EQ(card.ctl("garbage oversize"), "ok");
                          EXPECT_TRUE(test_wait_for([&] { return debug().substr(from).find("size=1000") != std::string::npos; }));
                          text = debug().substr(from);
                          EXPECT_NE(text.find("Type=GET_CARD_STATUS(0x14) reply=1 status=0 size=1000 act-size=4 prio=0 id=0\n"
                                              "00000000 : A5 A5 A5 A5\n"),
                                    std::string::npos)
                              << text;
                          set_debug(0);
                      },
                      true);
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcEntityMutex, ItsHolderCannotTakeItAgainNorAnotherThreadRelease)
{
    int rc = test_in_child([] {
                  return with_card("0.25", [](SimPwc &) {
                      auto *root = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(pwc_test_id()));
                      auto *child = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(pwc_test_child_id()));
                      ASSERT_NE(root, nullptr);
                      ASSERT_NE(child, nullptr);
                      EXPECT_EQ(root->entity_mutex, child->entity_mutex);
                      size_t mark = test_unit_log_mark();
                      EXPECT_EQ(PWC_COMMON_entity_mutex_lock(root, "first_holder", 11), 0);
                      EXPECT_EQ(PWC_COMMON_entity_mutex_lock(child, "again", 22), -1);
                      int unlock_rc = 0;
                      std::thread([&] { unlock_rc = PWC_COMMON_entity_mutex_unlock(child, "stranger", 33); }).join();
                      EXPECT_EQ(unlock_rc, -1);
                      // Meanwhile it keeps another thread waiting.
                      std::atomic<bool> taken{false};
                      std::thread waiter([&] {
                          if (PWC_COMMON_entity_mutex_lock(child, "waiter", 44) == 0) {
                              taken = true;
                              PWC_COMMON_entity_mutex_unlock(child, "waiter", 45);
                          }
                      });
                      usleep(200000);
                      EXPECT_FALSE(taken);
                      EXPECT_EQ(PWC_COMMON_entity_mutex_unlock(root, "first_holder", 12), 0);
                      waiter.join();
                      EXPECT_TRUE(taken);
                      std::string log = test_unit_log_since(mark);
                      EXPECT_NE(log.find("PWC Entity mutex locking failed: already locked. Current calling function "
                                         "again(), line 22, last calling function first_holder(), line 11"),
                                std::string::npos)
                          << log;
                      EXPECT_NE(log.find("PWC Entity mutex unlocking failed: the thread does not own the mutex. Current "
                                         "calling function stranger(), line 33, last calling function first_holder(), "
                                         "line 11"),
                                std::string::npos)
                          << log;
                  });
    });
    EXPECT_EQ(rc, 0);
}

TEST(PwcSimulation, TheBuiltInCardAnswersOnlyWhileSimulationIsEnabled)
{
    int rc = test_in_child([] {
                  return with_card("0.25", [](SimPwc &card) {
                      set_state(PWC_OPER_STATE_READY);
                      // The entity addresses its link anew on each change it is told of, on
                      // its own engine.
                      auto change = [](const char *name, uint32_t value) {
                          EXPECT_EQ(DM_IntSetByName(pwc_test_id(), name, 0, value, DO_MEM | DO_NOTIFY), 0);
                          EXPECT_EQ(sDM_NotifyDrain({pwc_test_id()}, 10000), 0);
                      };
                      auto simulation = [&](uint32_t mode) { change("simulation-mode", mode); };
                      simulation(PWC_PARAM_ENABLE);
                      card.lines("rx");
                      Result status = card_status();
                      EXPECT_EQ(status.rc, 0);
                      EXPECT_EQ(status.status, 0u);
                      Bytes expected(32, 0);
                      be_put16(expected.data() + 10, 12);
                      be_put16(expected.data() + 12, 34);
                      be_put32(expected.data() + 14, 19253);
                      be_put32(expected.data() + 28, 645753);
                      EXPECT_EQ(status.reply, expected);
                      Result trace = request(pwc_test_child_id(), PWC_MSG_TYPE_GET_LINK_TRACE_STATUS, Bytes(12, 1), 94,
                                             PWC_REQUEST_POOL_GET);
                      EXPECT_EQ(trace.rc, 0);
                      EXPECT_EQ(trace.reply, Bytes(94, 0));
                      Result tdm = request(pwc_test_child_id(), PWC_MSG_TYPE_GET_TDM_PORT_STATUS, Bytes{0, 0, 0, 9}, 16,
                                           PWC_REQUEST_POOL_GET);
                      EXPECT_EQ(tdm.reply, (Bytes{0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
                      // The keep-alive is answered with the unit's protection; the 15-minute
                      // expiry is absorbed; a type it does not know is logged and not answered.
                      size_t mark = test_unit_log_mark();
                      pwc_test_received();
                      EXPECT_EQ(PWC_COMMON_send_unsolicited_packet(pwc_test_child_id(), Bytes(9, 0).data(), 9,
                                                                   PWC_MSG_TYPE_KEEP_ALIVE, PWC_MSG_PRIORITY_LOW),
                                0);
                      EXPECT_EQ(PWC_COMMON_send_unsolicited_packet(pwc_test_child_id(), nullptr, 0,
                                                                   PWC_MSG_TYPE_PM_15MIN_EXPIRED, PWC_MSG_PRIORITY_HIGH),
                                0);
                      EXPECT_EQ(PWC_COMMON_send_unsolicited_packet(pwc_test_child_id(), nullptr, 0,
                                                                   PWC_MSG_TYPE_GET_LOCAL_MEP_STATISTICS, PWC_MSG_PRIORITY_LOW),
                                0);
                      std::vector<PwcTestMessage> keep_alives;
                      EXPECT_TRUE(test_wait_for([&] {
                          auto got = pwc_test_received(PWC_MSG_TYPE_KEEP_ALIVE);
                          for (auto &m : got)
                              if (m.header.isReply != 0)
                                  keep_alives.push_back(m);
                          return !keep_alives.empty();
                      }));
                      ASSERT_FALSE(keep_alives.empty());
                      EXPECT_EQ(keep_alives[0].payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}));
                      EXPECT_TRUE(logged(mark, "pwc-probe entity: \"sPWC_COMMON_simulate_card_response: No support for "
                                               "message "
                                               "type=GET_LOCAL_MEP_STATISTICS(0x88)\\n\""));
                      EXPECT_EQ(test_unit_log_since(mark).find("PM_15MIN_EXPIRED"), std::string::npos);
                      DM_Delay(1000);
                      EXPECT_TRUE(pwc_test_received(PWC_MSG_TYPE_PM_15MIN_EXPIRED).empty());
                      EXPECT_EQ(received_by_card(card, "GET_CARD_STATUS"), std::vector<std::string>{});

                      // A request to the unit's own address (the debug address) while no
                      // simulation answers there finds no card: it comes back as a request and
                      // is dropped.
                      change("debug-card-address", PWC_TEST_OWN_ADDRESS);
                      simulation(PWC_PARAM_DISABLE);
                      mark = test_unit_log_mark();
                      EXPECT_EQ(card_status().err, 9801);
                      EXPECT_NE(test_unit_log_since(mark).find("Unexpected message with isReply=FALSE received from PWC. "
                                                               "Message type = GET_CARD_STATUS(0x14)"),
                                std::string::npos);
                      // Addressed to the card again, the card answers.
                      change("debug-card-address", 0);
                      Result real = card_status();
                      EXPECT_EQ(real.rc, 0);
                      EXPECT_EQ(be_get16(real.reply.data() + 10), 2);
                      EXPECT_EQ(received_by_card(card, "GET_CARD_STATUS").size(), 1u);
                  });
    });
    EXPECT_EQ(rc, 0);
}

// On the stand-in, whose probe parameters carry the shared helpers.
TEST(PwcHelpers, UserDataMacAddressesAndTheClockParametersOfEitherCard)
{
    int rc = test_in_child([] {
                  return with_card(
                      "0.25",
                      [](SimPwc &) {
                      ENTITY_ID id = pwc_test_id();
                      // The MAC viewer both ways; a malformed address changes nothing.
                      const char *set = "00:1a:2b:3c:4d:5e";
                      EXPECT_EQ(DM_SetParamByName(id, "mac-probe", 0, 0, set, DO_MEM), 0);
                      char text[32] = "";
                      EXPECT_EQ(DM_GetParamByName(id, "mac-probe", 0, sizeof text, text, DO_MEM), 0);
                      EXPECT_STREQ(text, set);
                      for (const char *bad : {"00:1a:2b:3c:4d", "zz:1a:2b:3c:4d:5e", ""})
                          EXPECT_NE(DM_SetParamByName(id, "mac-probe", 0, 0, bad, DO_MEM), 0) << bad;
                      uint8_t mac[6] = {};
                      EXPECT_EQ(DM_BufferGetByName(id, "mac-probe", 0, 6, mac, DO_MEM), 0);
                      EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
                      EXPECT_EQ(PWC_COMMON_parse_mac_addr("01:02:03:04:05:06", mac), 0);
                      EXPECT_EQ(mac[5], 6);
                      EXPECT_EQ(PWC_COMMON_parse_mac_addr("01:02:03", mac), -1);
                      // The clock parameters read as stored on the full card, as their default
                      // on the low-cost one.
                      EXPECT_EQ(DM_IntSetByName(id, "clock-probe", 0, 9, DO_MEM), 0);
                      uint32_t v = 0, capacity = 9;
                      EXPECT_EQ(DM_IntGetByName(id, "clock-probe", 0, &v, DO_DEF), 0);
                      EXPECT_EQ(v, 9u);
                      EXPECT_EQ(PWC_is_full_card(), 1);
                      EXPECT_EQ(DM_IntSet("platform/daughter-board/hardware", 6, DO_DEF), 0);
                      EXPECT_EQ(PWC_get_card_capacity(&capacity), 0);
                      EXPECT_EQ(capacity, 1u);
                      EXPECT_EQ(PWC_is_full_card(), 0);
                      EXPECT_EQ(DM_IntGetByName(id, "clock-probe", 0, &v, DO_DEF), 0);
                      EXPECT_EQ(v, 7u);
                      EXPECT_EQ(PWC_COMMON_is_e1_mode(), 1);
                      // User data: too small a record is refused before anything changes.
                      size_t mark = test_unit_log_mark();
                      EXPECT_EQ(PWC_COMMON_init_user_data(pwc_test_child_id(), 8, PWC_MODULE_TUNNELS, 0), nullptr);
                      EXPECT_EQ(PWC_COMMON_init_user_data(pwc_test_child_id(), sizeof(PWC_COMMON_USER_DATA),
                                                          PWC_MODULE_PWC, 1),
                                nullptr);
                      EXPECT_NE(PWC_COMMON_get_entity_tree(pwc_test_child_id()), nullptr);
                      std::string log = test_unit_log_since(mark);
                      EXPECT_NE(log.find("(user_data_size < sizeof(PWC_COMMON_USER_DATA)) in ../pwc_common"),
                                std::string::npos)
                          << log;
                      // The state read falls back to ready when it cannot be read.
                      EXPECT_EQ(PWC_COMMON_get_operational_state(), uint32_t(PWC_OPER_STATE_INIT));
                      uint32_t recovery = 0;
                      EXPECT_EQ(PWC_COMMON_get_recovery_mode(&recovery), -1);  // no such parameter here
                      },
                      false, STAND_IN);
    });
    EXPECT_EQ(rc, 0);
}

// The pseudowires' quarter that ends while the card is not ready (it has sent no keep-alive
// since the entity started): closed by the host at once, an enabled pseudowire's entry marked
// not valid in the record the host keeps (its valid bytes, which no reply of the request
// protocol holds, read here in the engine itself), a disabled one's left valid, and the
// day's entry marked with it.
TEST(PwcPm, APseudowireQuarterEndingWhileTheCardIsNotReadyIsNotValid)
{
    int rc = test_in_child([] {
        return with_card("1", [](SimPwc &) {
            ENTITY_ID pws = 0;
            ASSERT_EQ(DM_EntityFind(PWC_PATH "/pws", &pws), 0);
            ASSERT_NE(PWC_COMMON_get_operational_state(), uint32_t(PWC_OPER_STATE_READY));
            // Pseudowire 1 enabled and 2 disabled, as the host keeps them.
            for (auto [pw, admin] : {std::pair{1, 2u}, std::pair{2, 3u}}) {
                ASSERT_EQ(DM_IntSetByName(pws, "pw-id", pw, uint32_t(pw), DO_MEM), 0);
                ASSERT_EQ(DM_IntSetByName(pws, "admin", pw, admin, DO_MEM), 0);
            }
            // The TDM ports' quarter end, as they tell it.
            int before = 0;
            ASSERT_EQ(DM_PMGetIntervals(pws, "pw-pm-15", &before), 0);
            ASSERT_EQ(DM_SendNotification(pws, pws, -14, 0, nullptr), 0);
            int after = before;
            EXPECT_TRUE(test_wait_for([&] { return DM_PMGetIntervals(pws, "pw-pm-15", &after) == 0 && after > before; }));
            constexpr size_t RECORD = 11520, VALID = 11264;
            std::vector<uint8_t> quarter(RECORD, 0xEE), day(RECORD, 0xEE);
            ASSERT_EQ(DM_PMGetByName(pws, "pw-pm-15", 1, quarter.data()), 0);
            ASSERT_EQ(DM_PMGetByName(pws, "pw-pm-24", 0, day.data()), 0);
            EXPECT_EQ(quarter[VALID + 0], 0);  // pseudowire 1
            EXPECT_EQ(quarter[VALID + 1], 1);  // pseudowire 2
            EXPECT_EQ(day[VALID + 0], 0);
            EXPECT_EQ(day[VALID + 1], 1);
        });
    });
    EXPECT_EQ(rc, 0);
}

// A keep-alive the host cannot send (the unit's protection word unreadable) fails its tick,
// and the card's silence is counted on that tick all the same: before the card's first
// keep-alive the disruption (more than three times five missed) is raised at tick 160, a
// tick of the host's keep-alive. The ticks are the test's own (the engine's come every 500 s).
TEST(PwcKeepAlive, ATickWhoseKeepAliveFailsStillCountsTheCardsSilence)
{
    int rc = test_in_child([] {
        return with_card("500", [](SimPwc &) {
            ENTITY_ID mate = 0, id = pwc_test_id();
            ASSERT_EQ(DM_EntityFind("/platform/mate-idu", &mate), 0);
            ASSERT_EQ(DM_InhibitParam(mate, "protection-admin"), 0);
            PWC_USER_DATA *user_data = sPWC_user_data(id);
            ASSERT_NE(user_data, nullptr);
            DM_SetPrivilege(INTERNAL_LVL);  // below the system's own: the inhibited word is refused
            uint32_t raised_at = 0;
            int raising_rc = 0;
            while (raised_at == 0 && sPWC_compute_ticks(user_data) < 200) {
                int tick_rc = PWC_compute(id);
                int state = 0;
                if (DM_AlarmGet(PWC_PATH "/pwc-host-comm-disrupt", &state) == 0 && state == 1) {
                    raised_at = sPWC_compute_ticks(user_data);
                    raising_rc = tick_rc;
                }
            }
            DM_SetPrivilege(4);
            EXPECT_EQ(raised_at, 160u);
            EXPECT_EQ(raising_rc, -1);  // the tick failed for its keep-alive
        });
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
