// One unit and a scripted mate (sim-mate): what the unit makes of the mate's datagrams (a
// short one, a single set it may or may not take, a checksum query, a change-log text), what
// it pushes to the mate and makes of a refusal, and what it does when the mate falls silent.
#include "Mate_IDU/mate_proto.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

struct MatePeer : testing::Test {
    std::string dir, root;
    pid_t mate = -1;
    const std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"};

    // The mate takes this role; the unit the other one and the opposite activity.
    void start(const char *mate_role)
    {
        dir = test_make_dir("matepeer");
        root = dir + "/u";
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root}, &out, env), 0) << out;
        mate = test_spawn_tied({test_build_dir() + "/sim/sim-mate", root, mate_role}, env, dir + "/sim-mate.out");
        ASSERT_GT(mate, 0);
        ASSERT_TRUE(test_wait_for([&] { return ask("rx", true) != "no answer"; }));
    }
    void TearDown() override
    {
        if (mate > 0) {
            kill(mate, SIGTERM);
            waitpid(mate, nullptr, 0);
        }
        std::string out;
        if (!root.empty())
            test_run({test_source_dir() + "/sim/unit", "down", root}, &out, env);
        if (!dir.empty())
            test_remove_tree(dir);
    }
    std::string ask(const std::string &line, bool multi = false)
    {
        return test_sim_ask(root + "/sim/mate.ctl", line, multi);
    }
    std::string shell(const std::string &lines)
    {
        std::string file = root + "/script.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"});
        return out;
    }
    bool has(const char *name, const char *value)
    {
        std::string out = shell(std::string("cd /platform/mate-idu\nget ") + name + "\n");
        return out.find("get " + std::string(name) + "\n" + value + "\n") != std::string::npos;
    }
    // The instance's compute count.
    long ticks()
    {
        std::string out = shell("cd /platform/mate-idu\nget entity-statistics\n");
        size_t at = out.find("count=");
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
    }
    std::string log() { return test_read_file(root + "/var/log/qomd.log"); }
    bool logged(const std::string &line) { return log().find(line) != std::string::npos; }
    void enable(const char *mode)
    {
        shell("cd /platform/mate-idu\nset protection-admin 1+1-hsb\n");
        ASSERT_TRUE(test_wait_for([&] { return has("protection-mode", mode) && has("mate-communication-status", "on"); }));
    }
    std::string send(const MATE_PROTOCOL_MSG &m)
    {
        uint8_t bytes[MATE_MSG_SIZE];
        MATE_proto_encode(m, bytes);
        return ask("send " + sim_hex_text(bytes, sizeof bytes));
    }
    static std::string sim_hex_text(const uint8_t *p, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += {digits[p[i] >> 4], digits[p[i] & 15]};
        return s;
    }
    static MATE_PROTOCOL_MSG request(uint32_t id, uint32_t subtype, const char *name, uint32_t value = 0)
    {
        MATE_PROTOCOL_MSG m;
        m.msg_class = MATE_CLASS_REQUEST;
        m.msg_id = id;
        m.subtype = subtype;
        m.value = value;
        std::snprintf(m.name, sizeof m.name, "%s", name);
        return m;
    }
    // The unit's reply to the request with this id, as sim-mate lists it ("" none yet).
    std::string reply_to(uint32_t id)
    {
        std::string found;
        test_wait_for([&] {
            std::string rx = ask("rx", true);
            size_t at = rx.find(" class 3 id " + std::to_string(id) + " ");
            if (at != std::string::npos)
                found = rx.substr(at, rx.find('\n', at) - at);
            return !found.empty();
        });
        return found;
    }
};

TEST_F(MatePeer, TheStandbyTakesWhatTheMateMayChangeAndAnswersItsQueries)
{
    start("decision");
    enable("standby");

    // A datagram one byte short is discarded; the session goes on.
    ASSERT_EQ(ask("send " + std::string(2 * 1315, '0')), "ok");
    ASSERT_TRUE(test_wait_for([&] { return logged("MATE_IDU Rx: udp data size 1315 < protocol message size, discarded."); }));

    // Single sets: a persistent setting is taken (and logged as a change from the mate's
    // address); a parameter the mate never pushes is refused with NACK 6.
    struct Case {
        uint32_t id;
        const char *name;
        uint32_t value;
        const char *reply;
    } cases[] = {
        {501, "platform/mate-idu/remote-lof-adjustment-time[1]", 7, " subtype 5 "},
        {502, "platform/mate-idu/latest-switch-reason[1]", 3, " subtype 6 "},
        {503, "platform/mate-idu/no-such-parameter[1]", 3, ""},
    };
    for (const Case &c : cases) {
        MATE_PROTOCOL_MSG m = request(c.id, MATE_SINGLE_SET, c.name);
        m.type = MATE_TYPE_INT;
        m.length = 4;
        m.data[3] = uint8_t(c.value);
        ASSERT_EQ(send(m), "ok");
        if (*c.reply != '\0') {
            EXPECT_NE(reply_to(c.id).find(c.reply), std::string::npos) << c.name;
        }
    }
    EXPECT_TRUE(has("remote-lof-adjustment-time", "7"));
    EXPECT_TRUE(has("latest-switch-reason", "IRRELEVANT_CAUSE"));
    EXPECT_TRUE(logged("MATE_IDU: FAILURE (2) at get param type of platform/mate-idu/no-such-parameter[1]"));
    std::string view = shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    size_t at = view.find("platform/mate-idu/remote-lof-adjustment-time");
    ASSERT_NE(at, std::string::npos) << view;
    std::string entry = view.substr(view.rfind('\n', at) + 1, view.find('\n', at) - view.rfind('\n', at));
    EXPECT_NE(entry.find("10.11.0.9"), std::string::npos) << entry;
    EXPECT_NE(entry.find("new: \"7\""), std::string::npos) << entry;

    // The configuration checksum the mate asks for is the unit's own.
    ASSERT_EQ(send(request(504, MATE_VREX_CRC, "platform/mate-idu/protection-vrex-crc", MATE_NO_VALUE)), "ok");
    std::string crc = reply_to(504);
    ASSERT_NE(crc.find(" subtype 23 "), std::string::npos) << crc;
    std::string own = shell("cd /platform/mate-idu\nget protection-vrex-crc\n");
    own = own.substr(own.find("get protection-vrex-crc\n") + 24);
    char word[9];
    std::snprintf(word, sizeof word, "%08lx", std::stoul(own));
    EXPECT_NE(crc.find(std::string("length 4 name platform/mate-idu/protection-vrex-crc data ") + word),
              std::string::npos)
        << crc << " own " << own;

    // What the mate answers to this unit's own queries and copy steps: a checksum it
    // reports is kept, a failure it reports is logged (and a checksum failure raises the
    // mismatch alarm); a copy step this unit cannot carry out is refused.
    struct Reply {
        uint32_t msg_class, subtype, word;
        const char *logged;
    } replies[] = {
        {MATE_CLASS_REPLY, 23, 0x12345678, ""},
        {MATE_CLASS_REPLY, 27, 0, "MATE_IDU: recv NACK on get_warning_banner_crc_from_mate"},
        {MATE_CLASS_REPLY, 15, 0, "Mate unit reports failure on writing persistent configuration. This may lead to"},
        {MATE_CLASS_REPLY, 40, 0, "MATE_IDU Rx: invalid reply message subtype 40"},
        {9, 1, 0, "MATE_IDU Rx: message with unknown type 9 discarded"},
        {MATE_CLASS_REQUEST, MATE_SECURITY_LOG, 0, ""},
    };
    for (const Reply &r : replies) {
        MATE_PROTOCOL_MSG m = request(600 + r.subtype, r.subtype, "platform/mate-idu/protection-vrex-crc");
        m.msg_class = r.msg_class;
        m.length = 4;
        m.data[0] = uint8_t(r.word >> 24), m.data[1] = uint8_t(r.word >> 16), m.data[2] = uint8_t(r.word >> 8);
        m.data[3] = uint8_t(r.word);
        ASSERT_EQ(send(m), "ok");
        if (*r.logged != '\0') {
            EXPECT_TRUE(test_wait_for([&] { return logged(r.logged); })) << r.logged;
        }
    }
    EXPECT_TRUE(test_wait_for([&] { return has("mate-vrex-crc", "305419896"); }));
    EXPECT_TRUE(test_wait_for([&] {
        return shell("cd /platform/mate-idu\nget configuration-mismatch-alarm\n").find("\nraised\n") != std::string::npos;
    }));
    EXPECT_TRUE(test_wait_for([&] {
        return shell("cd /management/mng-services/log-srv/security-log\nview-security-log\n")
                   .find("Configuration copied from active IDU") != std::string::npos;
    }));
    // The mate's write to disk is taken (acknowledged, and the mismatch check restarts).
    ASSERT_EQ(send(request(507, MATE_WRITE_DISK, "", MATE_NO_VALUE)), "ok");
    EXPECT_NE(reply_to(507).find(" subtype 14 "), std::string::npos);

    // A change-log text from the active mate: only its first 56 characters are kept.
    MATE_PROTOCOL_MSG text = request(505, MATE_CONFIG_LOG_TEXT, "", MATE_NO_VALUE);
    std::string long_text = "copy: " + std::string(50, 'x') + "TAIL" + std::string(40, 'y');
    text.length = uint32_t(long_text.size() + 1);
    std::memcpy(text.data, long_text.c_str(), text.length);
    ASSERT_EQ(send(text), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        return shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n").find("copy: xxxx") !=
               std::string::npos;
    }));
    view = shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    EXPECT_NE(view.find("copy: " + std::string(50, 'x')), std::string::npos);
    EXPECT_EQ(view.find("TAIL"), std::string::npos);
}

TEST_F(MatePeer, TheActiveUnitPushesItsChangesAndHearsWhenTheMateFallsSilent)
{
    start("report");
    enable("active");
    ask("rx", true);

    // An operator's change goes to the mate as a single set with the new value; a refusal
    // is logged.
    ASSERT_EQ(ask("reply 2 nack"), "ok");
    shell("cd /platform/mate-idu\nset remote-ber-adjustment-time 33\n");
    std::string pushed;
    ASSERT_TRUE(test_wait_for([&] {
        pushed += ask("rx", true);
        return pushed.find("name platform/mate-idu/remote-ber-adjustment-time[1]") != std::string::npos;
    }));
    EXPECT_NE(pushed.find("class 2 id"), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("subtype 2 value 0 type 0 length 4 name platform/mate-idu/remote-ber-adjustment-time[1] "
                          "data 00000021"),
              std::string::npos)
        << pushed;
    ASSERT_TRUE(test_wait_for(
        [&] { return logged("(single set) NACK on platform/mate-idu/remote-ber-adjustment-time[1]"); }));

    // The mate falls silent: after 17 ticks without a datagram the unit raises the alarm and
    // keeps serving its users.
    ASSERT_EQ(ask("keepalive off"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return logged("MATE_IDU: UDP Socket stopped communicating: 17 KA messages missed."); }));
    ASSERT_TRUE(test_wait_for([&] { return has("mate-communication-status", "off"); }));
    EXPECT_TRUE(has("protection-mode", "active"));

    // Under "disable" nothing is pushed.
    ASSERT_EQ(ask("keepalive on"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return has("mate-communication-status", "on"); }));
    shell("cd /platform/mate-idu\nset protection-admin disable\n");
    ASSERT_TRUE(test_wait_for([&] { return has("latest-switch-reason", "SW_PROT_DISABLE_CAUSE"); }));
    ask("rx", true);
    shell("cd /platform/mate-idu\nset remote-ber-adjustment-time 44\n");
    EXPECT_TRUE(has("remote-ber-adjustment-time", "44"));
    // Several ticks of the instance pass without a push.
    long mark = ticks();
    ASSERT_TRUE(test_wait_for([&] { return ticks() > mark + 5; }));
    EXPECT_EQ(ask("rx", true).find("remote-ber-adjustment-time"), std::string::npos);
}

}  // namespace
