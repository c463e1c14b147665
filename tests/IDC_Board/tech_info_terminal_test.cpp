// The tech-info commands that run in the user's own shell, typed into vrexsh in a terminal
// on a real unit: a certificate request made with openssl's questions answered and shown
// both ways, with the key's and the folder's modes as they were; a downloaded CLI script
// executed (its events), shown in the pager and deleted. Beside them the request made for
// the web from arguments, "print-all-pm", and the utilities' help and argument rules
// (golden transcript).
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string IDC = "platform/idc-board/";

struct TechInfoTerminal : ::testing::Test {
    TestUnit unit{"techinfo-term"};
    RequestClient client;

    void SetUp() override
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
        // The idc-board is there once its commands answer.
        ASSERT_TRUE(test_wait_for([&] { return exec(IDC, "cli-script --help") == 0; }));
    }

    // Runs a command line on the instance at path (empty: a global command) with privilege 5.
    int exec(const std::string &path, const std::string &line, std::string *out = nullptr, uint32_t *err = nullptr)
    {
        RequestHeader h;
        h.privilege = 5;
        RequestReply r;
        std::string word = path + line.substr(0, line.find(' '));
        if (!client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(word), rq_str(line)}, &r, h))
            return -99;
        if (out != nullptr) {
            out->clear();
            for (auto &[type, data] : r.intermediate)
                if (type == REPLY_PRINT)
                    *out += data;
        }
        if (err != nullptr)
            *err = r.dm_errno;
        return r.retval;
    }
    std::string get(const std::string &path)
    {
        RequestReply r;
        if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(200), rq_out(200), rq_int(0)}, &r) || r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    mode_t mode(const char *file)
    {
        struct stat st;
        EXPECT_EQ(stat(unit.path(file).c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }
    std::string events()
    {
        std::string out;
        exec("management/mng-services/event-service/event-log/", "show", &out);
        return out;
    }
    TmuxSession shell()
    {
        return TmuxSession({test_build_dir() + "/src/vrexsh"}, {"QOMD_ROOT=" + unit.root, "COLUMNS=120"}, 120, 60);
    }
    // On a cleared screen, types a line and waits until the shell is back at the idc-board
    // prompt right after the text `then`.
    static bool cleared(TmuxSession &t)
    {
        t.key("C-l");
        return test_wait_for([&] {
            std::string screen = t.screen();
            return screen.substr(0, screen.find_last_not_of("\n ") + 1) == "platform/idc-board>";
        });
    }
    static bool line(TmuxSession &t, const std::string &text, const std::string &then)
    {
        if (!cleared(t))
            return false;
        t.type(text);
        t.key("Enter");
        return t.wait_for(then + "\nplatform/idc-board>");
    }
};

}  // namespace

TEST_F(TechInfoTerminal, CertificateRequestAnsweredInTheShellAndShown)
{
    const mode_t key_mode = mode("/etc/ssh/ssh_host_rsa_key"), dir_mode = mode("/etc/qomd");
    TmuxSession t = shell();
    ASSERT_TRUE(t.wait_for(">")) << t.screen();
    t.type("cd platform/idc-board");
    t.key("Enter");
    ASSERT_TRUE(line(t, "show-csr-file", "No CSR file was created")) << t.screen();

    t.type("create-csr-file");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("Country Name (2 letter code) [AU]:")) << t.screen();
    t.type("IL");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("State or Province Name")) << t.screen();
    for (int i = 0; i < 4; i++)
        t.key("Enter");
    ASSERT_TRUE(t.wait_for("Common Name")) << t.screen();
    t.type("unit.example");
    t.key("Enter");
    for (int i = 0; i < 2; i++)
        t.key("Enter");
    ASSERT_TRUE(t.wait_for("An optional company name []:")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("An optional company name []:\nplatform/idc-board>")) << t.screen();
    EXPECT_EQ(mode("/etc/ssh/ssh_host_rsa_key"), key_mode);
    EXPECT_EQ(mode("/etc/qomd"), dir_mode);

    t.type("show-csr-file-readable");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("Subject: C = IL, ")) << t.screen();
    EXPECT_NE(t.screen().find("CN = unit.example"), std::string::npos) << t.screen();
    ASSERT_TRUE(line(t, "show-csr-file", "-----END CERTIFICATE REQUEST-----")) << t.screen();
    EXPECT_EQ(mode("/etc/qomd"), dir_mode);
}

TEST_F(TechInfoTerminal, RequestFromArgumentsForTheWeb)
{
    const std::string csr = unit.path("/etc/qomd/velmora_csr.csr");
    const mode_t key_mode = mode("/etc/ssh/ssh_host_rsa_key"), dir_mode = mode("/etc/qomd");
    struct Case {
        const char *what, *args;
        uint32_t err;          // 0: made
        const char *subject;  // as openssl prints it
    } cases[] = {
        {"every field", "US CA \"San Francisco\" Org Lab unit.example a@b.example", 0,
         "subject=C = US, ST = CA, L = San Francisco, O = Org, OU = Lab, CN = unit.example, emailAddress = "
         "a@b.example\n"},
        {"an empty country", "\"\" CA SF Org Lab unit2.example a@b.example", 0,
         "subject=ST = CA, L = SF, O = Org, OU = Lab, CN = unit2.example, emailAddress = a@b.example\n"},
        // What a shell would run stays text of its field.
        {"shell text in a field", "US CA SF \"Org;touch pwned\" Lab unit3.example a@b.example", 0,
         "subject=C = US, ST = CA, L = SF, O = \"Org;touch pwned\", OU = Lab, CN = unit3.example, emailAddress = "
         "a@b.example\n"},
        {"a country of three letters", "USA CA SF Org Lab unit.example a@b.example", 3015, nullptr},
        {"six arguments", "US CA SF Org Lab unit.example", 3014, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = test_read_file(csr);
        uint32_t err = 0;
        EXPECT_EQ(exec(IDC, std::string("create-csr-file-non-interactive ") + c.args, nullptr, &err),
                  c.err == 0 ? 0 : -1);
        if (c.err != 0) {
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(test_read_file(csr), before) << "nothing changes";
            continue;
        }
        std::string subject;
        ASSERT_EQ(test_run({"openssl", "req", "-noout", "-subject", "-in", csr}, &subject), 0) << subject;
        EXPECT_EQ(subject, c.subject);
        EXPECT_EQ(mode("/etc/ssh/ssh_host_rsa_key"), key_mode);
        EXPECT_EQ(mode("/etc/qomd"), dir_mode);
    }
    EXPECT_EQ(access(unit.path("/pwned").c_str(), F_OK), -1);
}

TEST_F(TechInfoTerminal, DownloadedCliScriptExecutedShownAndDeleted)
{
    const std::string script = unit.path("/var/lib/qomd/cli_script");
    const std::string rate = "/diagnostics/cpu-mem-sampling-rate";
    TmuxSession t = shell();
    ASSERT_TRUE(t.wait_for(">")) << t.screen();
    t.type("cd platform/idc-board");
    t.key("Enter");
    // Without a script the option is not even looked at.
    ASSERT_TRUE(line(t, "cli-script show", "No CLI script file was downloaded")) << t.screen();
    ASSERT_TRUE(line(t, "cli-script nonsense", "No CLI script file was downloaded")) << t.screen();

    test_write_file(script, "cd /diagnostics\nset cpu-mem-sampling-rate 7\n");
    ASSERT_TRUE(line(t, "cli-script execute", "2: set cpu-mem-sampling-rate 7")) << t.screen();
    EXPECT_EQ(get(rate), "7");
    std::string log = events();
    size_t executed = log.find("cli-script-executed"), succeeded = log.find("cli-script-execution-succeeded");
    ASSERT_NE(executed, std::string::npos) << log;
    ASSERT_NE(succeeded, std::string::npos) << log;
    EXPECT_LT(succeeded, executed) << "the newest event is listed first";
    EXPECT_EQ(log.find("cli-script-execution-failed"), std::string::npos) << log;

    test_write_file(script, "set no-such-parameter 1\n");
    ASSERT_TRUE(line(t, "cli-script execute", "1: set no-such-parameter 1\nParameter not found")) << t.screen();
    EXPECT_NE(events().find("cli-script-execution-failed"), std::string::npos);

    t.type("cli-script ");
    t.key("Tab");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("delete")) << t.screen();
    EXPECT_NE(t.screen().find("execute"), std::string::npos) << t.screen();
    t.key("C-u");
    ASSERT_TRUE(cleared(t)) << t.screen();
    t.type("cli-script show");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("set no-such-parameter 1\n")) << t.screen();
    ASSERT_TRUE(t.wait_for("(END)")) << t.screen();
    t.type("q");
    ASSERT_TRUE(line(t, "cli-script delete", "cli-script delete")) << t.screen();
    EXPECT_EQ(access(script.c_str(), F_OK), -1);
    ASSERT_TRUE(line(t, "cli-script execute", "No CLI script file was downloaded")) << t.screen();
}

TEST_F(TechInfoTerminal, PrintAllPmAndTheUtilitiesRules)
{
    // PM parameters with no closed interval yet: one line each, for the current interval.
    std::string out;
    ASSERT_EQ(exec("", "print-all-pm", &out), 0);
    for (const char *name : {"cpu-utilization-pm-utilization", "mem-utilization-pm-utilization"}) {
        std::string head = std::string("diagnostics/") + name + "=";
        size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(head, at + 1), std::string::npos) << out;
        EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
    }
    // Names that would reach the client's shell as more than one word are refused.
    EXPECT_EQ(exec("", "unit-info-xml-table \"alarms;touch x\" .xml", &out), -1);
    EXPECT_EQ(access(unit.path("/x").c_str(), F_OK), -1);

    test_check_golden("tech-info-utility",
                      unit.shell("echo a b\necho a \"\"\necho \"\" b\necho --help\ncd platform/idc-board\n"
                                 "cli-script --help\ncli-script execute --help\ncreate-csr-file --help\n"
                                 "create-csr-file-non-interactive --help\nshow-csr-file --help\n"
                                 "show-csr-file-readable --help\nprint-all-pm --help\n"
                                 "unit-info-xml-table a\n"));
    test_check_golden("tech-info-utility-errors",
                      unit.shell("cd platform/idc-board\nunit-info-xml-table a .xml\n") +
                          unit.shell("cd platform/idc-board\ncli-script\n"));
}
