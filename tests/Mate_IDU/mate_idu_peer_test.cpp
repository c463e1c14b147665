// One unit and a scripted mate (sim-mate): what the unit makes of the mate's datagrams (a
// short one, a single set it may or may not take, a checksum query, a change-log text), what
// it pushes to the mate and makes of a refusal, and what it does when the mate falls silent.
#include "Mate_IDU/mate_proto.h"
#include "support/default_trails.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct MatePeer : testing::Test {
    std::string dir, root;
    pid_t mate = -1;
    // A test that waits out long engine periods sets a faster scale before start().
    std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"};

    // The mate takes this role; the unit the other one and the opposite activity. With
    // mate_files the unit's copies reach the mate's own root, dir/mate. A switch
    // configuration is what the unit's switching daemons load at start.
    void start(const char *mate_role, bool mate_files = false, const char *switch_conf = nullptr)
    {
        dir = test_make_dir("matepeer");
        root = dir + "/u";
        std::string out;
        if (switch_conf != nullptr) {
            ASSERT_EQ(test_run({"mkdir", "-p", root + "/etc"}, &out), 0) << out;
            test_write_file(root + "/etc/ZebOS.conf", switch_conf);
        }
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root}, &out, env), 0) << out;
        // The start's configuration settles once the default trails are made.
        ASSERT_TRUE(test_wait_default_trails(root));
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-mate", root, mate_role};
        if (mate_files) {
            ASSERT_EQ(test_run({"mkdir", "-p", dir + "/mate/var/lib/qomd", root + "/home/mateidu/.ssh"}, &out), 0);
            test_write_file(root + "/home/mateidu/.ssh/id_rsa", "key\n");
            test_write_file(root + "/etc/qomd/shelf-copy.conf",
                            "account mateidu\nkey /home/mateidu/.ssh/id_rsa\nremote-shell " + test_source_dir() +
                                "/sim/mate-rsh\n");
            argv.push_back(dir + "/mate");
        }
        mate = test_spawn_tied(argv, env, dir + "/sim-mate.out");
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
    // The compute count of the instance at this path.
    long ticks(const std::string &path = "/platform/mate-idu")
    {
        std::string out = shell("cd " + path + "\nget entity-statistics\n");
        size_t at = out.find("count=");
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
    }
    std::string log() { return test_read_file(root + "/var/log/qomd.log"); }
    bool logged(const std::string &line) { return log().find(line) != std::string::npos; }
    void enable(const char *mode)
    {
        shell("cd /platform/mate-idu\nset protection-admin 1+1-hsb\n");
        // The unit's mode before the set already passes, and the enable's first switch (its
        // reason "SW_PROT_ENABLE_CAUSE") is not its last: the mate's board then settles the
        // activity (cause 12, "IRRELEVANT_CAUSE"), or the unit's check finds the board's mode
        // apart from its own and takes the board's ("SW_MISMATCH_CAUSE").
        ASSERT_TRUE(test_wait_for([&] {
            std::string reason = shell("cd /platform/mate-idu\nget latest-switch-reason\n");
            return (reason.find("\nIRRELEVANT_CAUSE\n") != std::string::npos ||
                    reason.find("\nSW_MISMATCH_CAUSE\n") != std::string::npos) &&
                   has("protection-mode", mode) && has("mate-communication-status", "on");
        }));
        // The status reads "on" from the start (it is the communication alarm, raised only
        // after missed keep-alives); the commands that talk to the mate wait for its first
        // datagram.
        ASSERT_TRUE(test_wait_for([&] {
            return shell("cd /platform/mate-idu\ndebug-state-context-cmd\n").find("udp operative 1") != std::string::npos;
        })) << shell("cd /platform/mate-idu\ndebug-state-context-cmd\n");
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
    // Malformed sets are refused with a line and change nothing: a data length beyond the
    // message (dropped), an integer of two bytes (NACK 6).
    {
        MATE_PROTOCOL_MSG m = request(491, MATE_SINGLE_SET, "platform/mate-idu/remote-lof-adjustment-time[1]");
        m.type = MATE_TYPE_INT;
        m.length = 4;
        m.data[3] = 99;
        uint8_t bytes[MATE_MSG_SIZE];
        MATE_proto_encode(m, bytes);
        bytes[288 + 2] = 0x07, bytes[288 + 3] = 0xD0;  // 2000 data bytes
        ASSERT_EQ(ask("send " + sim_hex_text(bytes, sizeof bytes)), "ok");
        ASSERT_TRUE(test_wait_for([&] { return logged("MATE_IDU Rx: data length 2000 beyond the message, discarded."); }));
        m.msg_id = 492;
        m.length = 2;
        m.data[1] = 99;
        ASSERT_EQ(send(m), "ok");
        EXPECT_NE(reply_to(492).find(" subtype 6 "), std::string::npos);
        EXPECT_TRUE(logged("MATE_IDU Rx: set of platform/mate-idu/remote-lof-adjustment-time[1] refused: 2 data bytes"));
        EXPECT_TRUE(has("remote-lof-adjustment-time", "1"));
    }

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

    // Commands: a mirrored one runs, logged as a change from the mate (reply 32); any other is
    // refused, as is one without its argument line (33).
    struct Command {
        uint32_t id;
        const char *name, *line, *reply;
    } commands[] = {
        {531, "management/networking/floating-ip-address/set-fip-lock-timer[0]", "set-fip-lock-timer", " subtype 32 "},
        {532, "platform/mate-idu/debug-state-context-cmd[0]", "debug-state-context-cmd", " subtype 33 "},
        {533, "management/networking/floating-ip-address/set-fip-lock-timer[0]", "", " subtype 33 "},
    };
    for (const Command &c : commands) {
        MATE_PROTOCOL_MSG m = request(c.id, MATE_COMMAND, c.name, MATE_NO_VALUE);
        m.type = MATE_TYPE_COMMAND;
        m.length = uint32_t(std::strlen(c.line) + 1);
        std::memcpy(m.data, c.line, m.length);
        ASSERT_EQ(send(m), "ok");
        EXPECT_NE(reply_to(c.id).find(c.reply), std::string::npos) << c.id;
    }
    EXPECT_TRUE(logged("MATE_IDU Rx: command platform/mate-idu/debug-state-context-cmd[0] refused: not mirrored"));
    view = shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    at = view.find("floating-ip-address/set-fip-lock-timer");
    ASSERT_NE(at, std::string::npos) << view;
    entry = view.substr(view.rfind('\n', at) + 1, view.find('\n', at) - view.rfind('\n', at));
    EXPECT_NE(entry.find("10.11.0.9"), std::string::npos) << entry;

    // Gets: a value is answered with it (8); a secret is never read for the mate (9).
    ASSERT_EQ(send(request(541, MATE_GET, "platform/mate-idu/remote-lof-adjustment-time[1]")), "ok");
    EXPECT_NE(reply_to(541).find(" subtype 8 value 4294967295 type 0 length 4 name "
                                 "platform/mate-idu/remote-lof-adjustment-time[1] data 00000007"),
              std::string::npos);
    ASSERT_EQ(send(request(542, MATE_GET, "management/mng-services/mng-software/server-password[1]")), "ok");
    EXPECT_NE(reply_to(542).find(" subtype 9 "), std::string::npos);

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
    // The unit's own periodic query goes unanswered here, so that the mate's echo of it
    // (no checksum) cannot replace the value under test.
    ASSERT_EQ(ask("reply 22 none"), "ok");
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
    EXPECT_TRUE(test_wait_for([&] { return has("mate-vrex-crc", "305419896"); })) << log();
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

    // A sync archive with another member than the bridge configuration and the banner, or
    // with a link, is refused whole (reply 18); the unit's files stay as they were.
    test_write_file(dir + "/evil", "evil\n");
    symlink("/etc/shadow", (dir + "/link").c_str());
    std::string passwd = test_read_file(root + "/etc/passwd"), motd = test_read_file(root + "/etc/motd");
    struct Archive {
        uint32_t id;
        const char *source, *member;
    } archives[] = {
        {511, "/evil", "/etc/passwd"},
        {512, "/link", "/etc/motd"},
    };
    for (const Archive &a : archives) {
        std::string out, tar = root + "/var/lib/qomd/qomd_sync.tar";
        ASSERT_EQ(test_run({"tar", "-cPf", tar, "--transform", std::string("s|^.*$|") + a.member + "|",
                            dir + a.source},
                           &out),
                  0)
            << out;
        ASSERT_EQ(send(request(a.id, MATE_SYNC_FILES, "sync-config-persist-files", MATE_NO_VALUE)), "ok");
        EXPECT_NE(reply_to(a.id).find(" subtype 18 "), std::string::npos) << a.member;
    }
    EXPECT_EQ(test_read_file(root + "/etc/passwd"), passwd);
    EXPECT_EQ(test_read_file(root + "/etc/motd"), motd);
    struct stat st {};
    EXPECT_TRUE(lstat((root + "/etc/motd").c_str(), &st) != 0 || !S_ISLNK(st.st_mode));
    EXPECT_TRUE(logged("mate-idu: sync archive member refused: lrwxrwxrwx"));

    // The tree copy: this unit sends every value the configuration copy carries as a set
    // request; a set request of the mate's copy goes to the
    // persistent store only, and only for a parameter that copy carries.
    // The copy stops while the link to the mate is down, and a loaded machine may take the
    // link down a moment (the mate's keep-alives late): it is tried again once the link is back.
    std::string copy;
    for (int attempt = 0; attempt < 5; attempt++) {
        ASSERT_TRUE(test_wait_for([&] {
            return has("mate-comm-failure-alarm", "cleared") && has("cable-disconnected-alarm", "cleared");
        }, 60000));
        ask("rx", true);
        const size_t mark = log().size();
        copy = shell("cd /platform/mate-idu\ndebug-sync-vrex-tree-cmd\n");
        const std::string since = log().substr(std::min(mark, log().size()));
        if (copy.find("fail") == std::string::npos ||
            (since.find("mate-comm-failure-alarm") == std::string::npos &&
             since.find("cable-disconnected-alarm") == std::string::npos &&
             since.find("UDP Socket stopped communicating") == std::string::npos))
            break;
    }
    EXPECT_EQ(copy.find("fail"), std::string::npos) << copy << log();
    std::string sets;
    ASSERT_TRUE(test_wait_for([&] {
        sets += ask("rx", true);
        return sets.find("name platform/mate-idu/remote-ber-adjustment-time ") != std::string::npos;
    })) << copy << sets.substr(0, 2000);
    EXPECT_NE(sets.find(" subtype 1 value 0 type 0 length 4 name "
                        "platform/mate-idu/remote-lof-adjustment-time data 00000007"),
              std::string::npos)
        << sets;
    // None of the copy's values goes as a single set. The unit's own pushes go on meanwhile,
    // each a single set: a change of the far end's reachability (the remote link's state,
    // which a loaded machine drops and brings back at any time), and the outdoor unit's delay
    // calibration, which the unit sets again a while after its link to the outdoor unit
    // comes up (late on a loaded machine, or again after a drop).
    for (size_t at = sets.find(" subtype 2 "); at != std::string::npos; at = sets.find(" subtype 2 ", at + 1)) {
        const std::string line = sets.substr(at, sets.find('\n', at) - at);
        EXPECT_TRUE(line.find("name platform/remote-idu/mate-remote-communication[1] ") != std::string::npos ||
                    line.find("name radio/rfu/delay-calibration[1] ") != std::string::npos)
            << line;
    }
    struct SyncSet {
        uint32_t id;
        const char *name;
        uint32_t type;
        std::string bytes;
    } sync_sets[] = {
        {521, "platform/mate-idu/remote-ber-adjustment-time", MATE_TYPE_INT, std::string("\0\0\0\x37", 4)},
        {522, "platform/mate-idu/protection-lockout", MATE_TYPE_INT, std::string("\0\0\0\x01", 4)},
        {523, "platform/system-location", MATE_TYPE_BUFFER, std::string("roof\0", 5)},
    };
    for (const SyncSet &c : sync_sets) {
        MATE_PROTOCOL_MSG m = request(c.id, MATE_SET, c.name, 0);
        m.type = c.type;
        m.length = uint32_t(c.bytes.size());
        std::memcpy(m.data, c.bytes.data(), c.bytes.size());
        ASSERT_EQ(send(m), "ok");
    }
    ASSERT_TRUE(test_wait_for([&] {
        return logged("MATE_IDU Rx: sync set of platform/mate-idu/protection-lockout refused");
    }));
    // Neither is a change of the running configuration, and no reply goes back.
    EXPECT_TRUE(has("remote-ber-adjustment-time", "20"));
    EXPECT_TRUE(has("protection-lockout", "off"));
    EXPECT_EQ(shell("cd /platform\nget system-location\n").find("roof"), std::string::npos);
    EXPECT_EQ(ask("rx", true).find(" class 3 id 521 "), std::string::npos);
    // A list of the copy changes the running list: records added one by one, and the copy of
    // a list begins with an erase of the receiver's own.
    const std::string lt_list = "interfaces/ethernet/bridge/service-oam/auto-linktrace-list";
    auto linktrace = [&](uint32_t id, uint32_t op, uint32_t remote_mep) {
        MATE_PROTOCOL_MSG m = request(id, MATE_SET, lt_list.c_str(), op);
        m.type = MATE_TYPE_LIST;
        m.length = 504;
        const uint32_t words[] = {3, 100, remote_mep, 8};  // level, VLAN, remote MEP, priority
        for (size_t w = 0; w < std::size(words); w++)
            for (int b = 0; b < 4; b++)
                m.data[4 * w + size_t(b)] = uint8_t(words[w] >> (24 - 8 * b));
        return send(m);
    };
    auto listed = [&] { return shell("cd /interfaces/ethernet/bridge/service-oam\nshow-auto-linktrace-list\n"); };
    const uint32_t LIST_ADD = 1, LIST_ERASE = 4;
    ASSERT_EQ(linktrace(524, LIST_ADD, 4011), "ok");
    ASSERT_EQ(linktrace(525, LIST_ADD, 4012), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        std::string l = listed();
        return l.find("4011") != std::string::npos && l.find("4012") != std::string::npos;
    })) << listed();
    ASSERT_EQ(linktrace(526, LIST_ERASE, 4013), "ok");
    ASSERT_EQ(linktrace(527, LIST_ADD, 4013), "ok");
    ASSERT_TRUE(test_wait_for([&] { return listed().find("4013") != std::string::npos; })) << listed();
    std::string lt = listed();
    EXPECT_EQ(lt.find("4011"), std::string::npos) << lt;
    EXPECT_EQ(lt.find("4012"), std::string::npos) << lt;

    // A sync file with a broken record is refused whole (reply 18): the change it holds in an
    // earlier record is not installed either. (The unit writes the file on the mate's request.)
    ASSERT_EQ(send(request(561, MATE_SYNC_FILE_OP, "/var/lib/qomd/qomd_running_cfg_sync.xml", 3)), "ok");
    ASSERT_NE(reply_to(561).find(" subtype 35 "), std::string::npos);
    const std::string sync_xml = root + "/var/lib/qomd/qomd_running_cfg_sync.xml";
    std::string xml = test_read_file(sync_xml);
    const std::string lof = "<name>platform/mate-idu/remote-lof-adjustment-time</name>\n\t<instId>1</instId><value>7</value>";
    size_t lof_at = xml.find(lof), last = xml.rfind("<value>");
    ASSERT_NE(lof_at, std::string::npos) << xml.substr(0, 3000);
    ASSERT_GT(last, lof_at);
    xml.erase(last, xml.find("</value>", last) + 8 - last);
    xml.replace(xml.find("<value>7</value>", lof_at), 16, "<value>99</value>");
    test_write_file(sync_xml, xml);
    ASSERT_EQ(send(request(562, MATE_SYNC_FILES, "sync-config-persist-files", MATE_NO_VALUE)), "ok");
    EXPECT_NE(reply_to(562).find(" subtype 18 "), std::string::npos);
    EXPECT_TRUE(logged(", nothing installed.")) << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);

    // The stored values are the ones the unit starts with.
    std::string out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "down", root}, &out, env), 0) << out;
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root}, &out, env), 0) << out;
    EXPECT_TRUE(test_wait_for([&] { return has("remote-ber-adjustment-time", "55"); }));
    EXPECT_TRUE(has("remote-lof-adjustment-time", "7"));
    EXPECT_NE(shell("cd /platform\nget system-location\n").find("get system-location\nroof\n"), std::string::npos);
}

// The switching daemons' CFM state: MD1 on level 3, MA1 on VLAN 100 with local MEP 1 and
// remote MEP 10, which is up.
const char *const CFM_CONF = "! switch configuration\n"
                             "bridge 1 type 3 topology 0\n"
                             "vlan 100 state 2 type 0\n"
                             "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\n"
                             "cfm domain MD1 3\n"
                             "cfm ma MD1 MA1 100 4 1\n"
                             "cfm mep 1 MD1 MA1 eth3 up\n"
                             "cfm rmep 10 MD1 100 state=3 rx-interval=4\n"
                             "!\nend\n";

// The active unit's cases run on units of their own, side by side: each waits out protocol
// times of its own (the copy's two minutes, the replies' 30 s, the mate's silence).
TEST_F(MatePeer, TheActiveUnitsCopyFailsWhenTheMateNeverConfirmsTheSync)
{
    start("report", true, CFM_CONF);
    enable("active");
    ask("rx", true);

    // A mate that takes the copy's files but never answers the sync request: the copy times
    // out and fails, and the unit goes on serving.
    ASSERT_EQ(ask("reply 16 none"), "ok");
    std::string copy = shell("cd /platform/mate-idu\ncopy-to-mate-cmd\n");
    EXPECT_NE(copy.find("copy-to-mate-cmd: configuration sync files transferred to the mate unit successfully."),
              std::string::npos)
        << copy;
    EXPECT_NE(copy.find("copy-to-mate-cmd: configuration sync on the mate unit timed out."), std::string::npos)
        << copy;
    EXPECT_EQ(access((dir + "/mate/var/lib/qomd/qomd_sync.tar").c_str(), F_OK), 0);
    EXPECT_TRUE(has("copy-to-mate-status", "failed"));
    EXPECT_NE(shell("cd /management/mng-services/event-service/event-log\nshow\n").find("Copy to mate failed"),
              std::string::npos);
    EXPECT_TRUE(has("protection-mode", "active"));
}

TEST_F(MatePeer, TheActiveUnitTakesTheMatesRepliesOnlyWithinTheirTimeOut)
{
    start("report", true, CFM_CONF);
    enable("active");
    ask("rx", true);

    // A reply is waited for 30 s (3 s at this time scale). A mate that loses everything the
    // unit sends: the request goes unanswered, and the mate's copy of the exchange shows none
    // of it. (Before the late replies below, one of which would still be on its way.)
    const char *timed_out = "mate-idu: configuration sync file creation on the mate unit timed out.";
    ASSERT_EQ(ask("drop 1000000"), "ok");
    ask("rx", true);
    std::string lost = shell("cd /platform/mate-idu\ncopy-to-mate-cmd --show-diff\n");
    EXPECT_NE(lost.find(timed_out), std::string::npos) << lost;
    EXPECT_EQ(ask("rx", true), "");
    ASSERT_EQ(ask("drop 0"), "ok");
    // One reply a second late is taken, one six seconds late is not, and the comparison stops
    // there.
    for (const char *delay : {"1000", "6000"}) {
        ASSERT_EQ(ask(std::string("delay ") + delay), "ok");
        std::string diff = shell("cd /platform/mate-idu\ncopy-to-mate-cmd --show-diff\n");
        bool late = std::string(delay) == "6000";
        EXPECT_EQ(diff.find(timed_out) != std::string::npos, late) << delay << diff;
        EXPECT_EQ(diff.find("mate-idu: copying sync file from the mate unit") != std::string::npos, !late) << diff;
    }
}

TEST_F(MatePeer, TheActiveUnitPushesItsChangesAndHearsWhenTheMateFallsSilent)
{
    start("report", true, CFM_CONF);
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
    // A mirrored command run here goes to the mate with its line.
    shell("cd /management/networking/floating-ip-address\nset-fip-lock-timer\n");
    ASSERT_TRUE(test_wait_for([&] {
        pushed += ask("rx", true);
        return pushed.find("name management/networking/floating-ip-address/set-fip-lock-timer[0]") != std::string::npos;
    })) << pushed;
    EXPECT_NE(pushed.find("subtype 31 value 4294967295 type 7 length 19 name "
                          "management/networking/floating-ip-address/set-fip-lock-timer[0]"),
              std::string::npos)
        << pushed;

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

    // Only the active unit reports a failed remote MEP ("cfm-failure"); a standby one clears
    // the alarm while the failure lasts.
    auto cfm_failure = [&] {
        std::string out = shell("cd /interfaces/ethernet/bridge/service-oam\nget cfm-failure\n");
        size_t at = out.find("get cfm-failure\n");
        return at == std::string::npos ? out : out.substr(at + 16, out.find('\n', at + 16) - at - 16);
    };
    EXPECT_EQ(cfm_failure(), "cleared");
    ASSERT_EQ(test_sim_ask(root + "/sim/switchd.ctl", "cfm rmep 10 MD1 100 state=2"), "ok");
    enable("active");
    ASSERT_TRUE(test_wait_for([&] { return cfm_failure() == "raised"; }, 30000)) << cfm_failure();
    // The FPGA reports the unit standby (mode bit and event together, cause 12).
    std::string out;
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "set", "protection", "0", "0x08", "0x08"}, &out), 0)
        << out;
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "event", "protection", "0", "0x0C02"}, &out), 0)
        << out;
    ASSERT_TRUE(test_wait_for([&] { return has("protection-mode", "standby"); }, 30000));
    ASSERT_TRUE(test_wait_for([&] { return cfm_failure() == "cleared"; }, 30000)) << cfm_failure();
    // and keeps it cleared while every slot is polled again (within 8 ticks of the instance)
    const std::string soam = "/interfaces/ethernet/bridge/service-oam";
    long polled = ticks(soam);
    ASSERT_GE(polled, 0);
    ASSERT_TRUE(test_wait_for([&] { return ticks(soam) > polled + 9; }, 60000));
    EXPECT_EQ(cfm_failure(), "cleared");
}

// Revertive protection on the decision unit. The mate (10.11.0.9) is the "UPPER" unit: this
// unit's 192.168.1.1 is a negative word and so the lower one. With software causes in the
// failure status register the first switch-back comes after 2 minutes (12 ticks of 10 s),
// the next period is 3 times longer; no attempt left raises the alarm; lockout disables it.
// The steps wait out the start-up minute twice and the two minutes: twice the pace of the others.
TEST_F(MatePeer, RevertiveProtectionSwitchesBackToThePrimaryUntilItsAttemptsAreSpent)
{
    env.back() = "QOMD_TIME_SCALE=0.05";
    start("report");
    std::string out;
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "set", "protection", "0x22", "0xCC"}, &out), 0)
        << out;
    auto debug = [&] { return test_read_file(root + "/var/log/qomd.out"); };
    auto seen = [&](const std::string &line) { return test_wait_for([&] { return debug().find(line) != std::string::npos; }); };
    // The revertive part tells its view ("This unit is ...") only when a switch changes
    // whether the primary unit is the active one. Had it taken in the enable's switch to
    // standby but not yet the switch back when the primary below is set, the switch back
    // would change nothing and the primary's line would never come: its view settles first.
    shell("cd /platform/mate-idu\nset entity-debug 0x2000000\n");
    enable("active");
    ASSERT_TRUE(test_wait_for([&] {
        std::string text = debug();
        size_t last = text.rfind("This unit is ");
        return last == std::string::npos || text.compare(last, 23, "This unit is in STANDBY") != 0;
    })) << debug();
    shell("cd /platform/mate-idu\nset revertive-protection-primary-idu UPPER\n"
          "set min-revertive-timer 2\nset revertive-timer-multiplier 3\nset revertive-protection-admin enable\n");
    ASSERT_TRUE(seen("Revertive PRIMARY unit is UPPER (the MATE unit)")) << debug();
    ASSERT_TRUE(seen("Revertive HSB (re)started"));
    ASSERT_TRUE(seen("Start monitoring: split 2 minutes into 12 intervals of 10 seconds")) << debug();
    ASSERT_TRUE(seen("Revertive switch count = 1")) << debug();
    // The period grows right after the switch's own lines.
    EXPECT_TRUE(seen("Revertive time increased from 2 by a factor of 3")) << debug();
    std::string text = debug();
    size_t last_tick = text.find("iteration no. 12 out of 12"), switched = text.find("Initiating manual switch");
    ASSERT_NE(last_tick, std::string::npos) << text;
    EXPECT_LT(last_tick, switched);
    EXPECT_TRUE(has("revertive-protection-counter", "1"));
    // The manual switch reached the protection FPGA (request bit 5).
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "get", "protection", "1"}, &out), 0) << out;
    EXPECT_NE(std::stoul(out, nullptr, 0) & 0x20, 0u) << out;
    EXPECT_TRUE(has("protection-manual-switch", "off"));
    // The second attempt monitors 6 minutes.
    ASSERT_TRUE(seen("Start monitoring: split 6 minutes into 36 intervals of 10 seconds")) << debug();
    ASSERT_TRUE(seen("iteration no. 1 out of 36"));

    // No attempt allowed: the restart ends in READY with the alarm.
    shell("cd /platform/mate-idu\nset max-num-of-revertive-tries 0\n");
    ASSERT_TRUE(seen("Cancel switchback (too many ATTEMPTS)")) << debug();
    EXPECT_TRUE(test_wait_for([&] {
        return shell("cd /platform/mate-idu\nget revertive-hsb-max-num-attempts-alarm\n").find("\nraised\n") !=
               std::string::npos;
    }));

    // Lockout: DISABLED, and a new setting does not start it again.
    shell("cd /platform/mate-idu\nset protection-lockout on\n");
    ASSERT_TRUE(seen("Revertive HSB is DISABLED")) << debug();
    size_t disabled = debug().size();
    shell("cd /platform/mate-idu\nset min-revertive-timer 1\n");
    long mark = ticks();
    ASSERT_TRUE(test_wait_for([&] { return ticks() > mark + 6; }));  // as long as three ticks at 0.1
    EXPECT_EQ(debug().find("Revertive HSB (re)started", disabled), std::string::npos) << debug().substr(disabled);
}

}  // namespace
