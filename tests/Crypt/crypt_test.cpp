// "generate-keys" of the crypt entity, run through the command framework of an engine
// started in a child process: the real key script makes three host key pairs with
// ssh-keygen; a script that fails on the second file stops the command there.
#include "Crypt/Crypt.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts an engine with the crypt entity under the root and runs the command line on it;
// the command's result (255 when the engine did not come up).
int run_in_engine(const char *line)
{
    pid_t pid = fork();
    if (pid == 0) {
        static const char *cmd_line;
        cmd_line = line;
        static int result = 255;
        auto build = [](uint32_t) {
            int id = CRYPT_create_entity() == 0 ? CRYPT_create_instance(DM_ROOT_ID) : -1;
            if (id > 0)
                result = CMD_ExecCommand(uint32_t(id), "generate-keys", cmd_line) == 0 ? 0 : 1;
            return 0;
        };
        _exit(DM_Init(build, 0) == 0 ? result : 254);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void install_script(const std::string &text)
{
    unit_mkdirs(unit_path("/etc/qomd"));
    unit_mkdirs(unit_path("/etc/ssh"));
    std::string path = unit_path("/etc/qomd/keys_cmd");
    test_write_file(path, text);
    chmod(path.c_str(), 0755);
}

// The key type ssh-keygen reads from a private key file ("" when it is no key).
std::string key_type(const std::string &file)
{
    std::string out;
    if (test_run({"ssh-keygen", "-l", "-f", file}, &out) != 0)
        return "";
    size_t open = out.rfind('(');
    return open == std::string::npos ? "" : out.substr(open);
}

}  // namespace

TEST(Crypt, GenerateKeysMakesTheThreeHostKeyPairs)
{
    install_script(test_read_file(test_source_dir() + "/sim/keys_cmd"));
    EXPECT_EQ(run_in_engine("generate-keys extra words"), 0);  // extra arguments are ignored
    EXPECT_EQ(key_type(unit_path("/etc/ssh/new_ssh_host_key")), "(ED25519)\n");
    EXPECT_EQ(key_type(unit_path("/etc/ssh/new_ssh_host_rsa_key")), "(RSA)\n");
    EXPECT_EQ(key_type(unit_path("/etc/ssh/new_ssh_host_dsa_key")), "(DSA)\n");
    struct stat st;
    ASSERT_EQ(stat(unit_path("/etc/ssh/new_ssh_host_rsa_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Crypt, AFailedKeyStopsTheCommand)
{
    std::string calls = unit_path("/var/log/keys_cmd.calls");
    unit_mkdirs(unit_path("/var/log"));
    test_write_file(calls, "");
    install_script("#!/bin/sh\necho \"$#:$1\" >> '" + calls + "'\ncase \"$1\" in *_rsa_key) exit 3 ;; esac\n");
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(run_in_engine("generate-keys"), 1);
    EXPECT_EQ(test_read_file(calls), "1:" + unit_path("/etc/ssh/new_ssh_host_key") + "\n1:" +
                                         unit_path("/etc/ssh/new_ssh_host_rsa_key") + "\n");
    EXPECT_NE(test_unit_log_since(mark).find("(system_unmasked(cmd) != OK) in ../crypt at CRYPT_generate_keys"),
              std::string::npos);

    // Help runs nothing.
    test_write_file(calls, "");
    EXPECT_EQ(run_in_engine("generate-keys --help"), 0);
    EXPECT_EQ(test_read_file(calls), "");
}
