// The tech-info commands that run in the user's own shell, typed into vrexsh in a terminal
// on one unit shared by the cases: a certificate request made with openssl's questions
// answered and shown both ways, with the key's and the folder's modes as they were; the
// request made for the web from arguments; a downloaded CLI script executed (its events),
// shown in the pager and deleted. Each case leaves no request or script behind; the events
// it looks at are the ones newer than its start. "print-all-pm" and the utilities' rules:
// tech_info_pm_test.cpp.
#include "tech_info_shell.h"

#include "support/request_client.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tech_info;

struct TechInfoTerminal : ::testing::Test, TechInfoShell {
    static inline std::unique_ptr<TestUnit> shared;

    static void SetUpTestSuite()
    {
        shared = std::make_unique<TestUnit>("techinfo-term");
        ASSERT_EQ(shared->up(), 0);
    }
    static void TearDownTestSuite() { shared.reset(); }

    TechInfoTerminal() : TechInfoShell(*shared) {}
    void SetUp() override { ASSERT_TRUE(ready()); }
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
    EXPECT_EQ(unlink(unit.path("/etc/qomd/velmora_csr.csr").c_str()), 0);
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
        EXPECT_EQ(exec(IDC_COMMANDS, std::string("create-csr-file-non-interactive ") + c.args, nullptr, &err),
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
    unlink(csr.c_str());
}

TEST_F(TechInfoTerminal, DownloadedCliScriptExecutedShownAndDeleted)
{
    const std::string script = unit.path("/var/lib/qomd/cli_script");
    const std::string rate = "/diagnostics/cpu-mem-sampling-rate";
    const std::string rate_was = get(rate);
    const int newest = newest_event();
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
    // The outcome's event comes once the script has ended, which may be after its last line
    // reached the shell.
    std::string log;
    EXPECT_TRUE(test_wait_for([&] {
        log = events_after(newest);
        return log.find("CLI script execution succeeded") != std::string::npos;
    })) << log;
    size_t executed = log.find("CLI script executed"), succeeded = log.find("CLI script execution succeeded");
    ASSERT_NE(executed, std::string::npos) << log;
    ASSERT_NE(succeeded, std::string::npos) << log;
    EXPECT_LT(succeeded, executed) << "the newest event is listed first";
    EXPECT_EQ(log.find("CLI script execution failed"), std::string::npos) << log;

    test_write_file(script, "set no-such-parameter 1\n");
    ASSERT_TRUE(line(t, "cli-script execute", "1: set no-such-parameter 1\nParameter not found")) << t.screen();
    EXPECT_TRUE(
        test_wait_for([&] { return events_after(newest).find("CLI script execution failed") != std::string::npos; }));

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
    EXPECT_TRUE(set(rate, rate_was));
}
