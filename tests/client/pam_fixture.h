// Real Linux-PAM stacks for the PAM module and the session library, without the machine's
// own PAM configuration: pam_wrapper reads the stacks from a folder of the test, pam_matrix
// checks passwords against a file there, nss_wrapper gives the users and groups, and a fake
// engine on the unit's "/tmp/vrex1" records what reaches the security log.
//
// The programs that load the module (pamtester, the front end) get the preloads in their
// environment. In the sanitized build the module is built with AddressSanitizer like
// everything else, and pamtester is not: the ASan runtime is preloaded first, so the module
// runs checked inside the uninstrumented program, and pam_wrapper's RTLD_DEEPBIND (which
// the sanitizer runtime refuses) is switched off.
#pragma once

#include "support/fake_engine.h"
#include "support/test_support.h"
#include "util/idle_login.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef QOMD_ASAN_RUNTIME
#define QOMD_ASAN_RUNTIME ""
#endif

using steady = std::chrono::steady_clock;

// One security-log entry as the engine received it.
struct SecEntry {
    std::string user, text, ip;
    uint32_t kind = 0, privilege = 0;
    steady::time_point at;
};

// A program the test talks to line by line (command in, answer out).
struct LineChild {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string pending;

    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
    {
        signal(SIGPIPE, SIG_IGN);  // a child that died is seen as an empty answer
        pid = test_spawn(argv, env, &to, &from, false);
        return pid > 0;
    }

    // The answer line to a command; "" when the program ended or did not answer in time.
    std::string ask(const std::string &line, int timeout_ms = 30000)
    {
        std::string cmd = line + "\n";
        if (write(to, cmd.data(), cmd.size()) != ssize_t(cmd.size()))
            return "";
        auto end = steady::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string answer = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return answer;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count());
            pollfd p{from, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "";
            char buf[512];
            ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0)
                return "";
            pending.append(buf, size_t(n));
        }
    }

    // Closes its input and waits: the exit status (128 + signal when killed).
    int finish()
    {
        if (pid <= 0)
            return -1;
        close(to);
        int status = 0;
        waitpid(pid, &status, 0);
        close(from);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~LineChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            finish();
        }
    }
};

struct PamUnit : testing::Test {
    FakeEngine engine;
    std::string dir;
    std::mutex mu;
    std::vector<SecEntry> log;
    std::map<int, std::string> ip_of_conn;
    std::map<std::string, std::string> kept_creds;  // what the engine keeps for RADIUS users

    void SetUp() override
    {
        dir = test_make_dir("pam");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(unit_mkdirs(dir + "/services"), 0);
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/db"));
        // Groups 500..503 are the viewer, operator, ... admin levels of the engine.
        test_write_file(dir + "/passwd",
                        "root:x:0:0:root:/root:/bin/sh\n"
                        "alice:x:1000:503:Alice:/home/alice:/bin/sh\n"
                        "bob:x:1001:502:Bob:/home/bob:/bin/sh\n"
                        "carol:x:1002:500:Carol:/home/carol:/bin/sh\n"
                        "far:x:1500:501:Far:/home/far:/bin/sh\n");
        test_write_file(dir + "/group", "root:x:0:\nviewer:x:500:\noperator:x:501:\nsupervisor:x:502:\nadmin:x:503:\n");
        std::string passdb;
        for (const char *user : {"alice", "bob", "carol", "far"})
            passdb += std::string(user) + ":secret:vandle_vrex\n";
        test_write_file(dir + "/passdb", passdb);
        // What Linux-PAM falls back on for a service without a stack of its own.
        stack("other", "auth required pam_deny.so\naccount required pam_deny.so\npassword required pam_deny.so\n"
                       "session required pam_deny.so\n");
        start_engine(engine);
    }

    void TearDown() override
    {
        engine.stop();
        test_remove_tree(dir);
    }

    // Serves the security log, privileges and kept credentials on the unit's "/tmp/vrex1".
    void start_engine(FakeEngine &fake)
    {
        fake.on(FID_DM_SetClientIp, [this](FakeConn &c, const FakeRequest &q) {
            std::lock_guard<std::mutex> g(mu);
            ip_of_conn[c.fd] = q.str(0);
            return FakeReply{};
        });
        fake.on(FID_DM_SecurityLogEntry, [this](FakeConn &c, const FakeRequest &q) {
            std::lock_guard<std::mutex> g(mu);
            log.push_back({q.str(0), q.str(1), ip_of_conn[c.fd], q.client_kind, q.privilege, steady::now()});
            return FakeReply{};
        });
        fake.on(FID_DM_GetPrivilegeLevel, [](FakeConn &, const FakeRequest &q) {
            FakeReply r;
            int gid = int(q.u32(0));
            r.u32(1, uint32_t(gid == 0 ? 4 : std::clamp(gid - 500, 0, 4)));
            return r;
        });
        fake.on(FID_DM_GetUserCred, [this](FakeConn &, const FakeRequest &q) {
            std::lock_guard<std::mutex> g(mu);
            auto it = kept_creds.find(q.str(0));
            if (it == kept_creds.end())
                return FakeReply::fail();
            FakeReply r;
            r.outs[2] = std::vector<uint8_t>(it->second.begin(), it->second.end());
            kept_creds.erase(it);
            return r;
        });
        fake.on(FID_DM_LoginUser, [](FakeConn &, const FakeRequest &) { return FakeReply{}; });
        ASSERT_EQ(fake.listen_unix(unit_path("/tmp/vrex1")), 0);
    }

    std::vector<SecEntry> entries()
    {
        std::lock_guard<std::mutex> g(mu);
        return log;
    }
    size_t count_text(const std::string &user, const std::string &text)
    {
        size_t n = 0;
        for (const SecEntry &e : entries())
            n += e.user == user && e.text == text;
        return n;
    }

    static std::string module() { return test_build_dir() + "/src/pam_vrex.so"; }
    static std::string results_sim() { return test_build_dir() + "/sim/pam_results_sim.so"; }
    static std::string matrix() { return QOMD_PAM_MATRIX; }

    // Writes the stack of a PAM service: "type control module args" lines.
    void stack(const std::string &service, const std::string &lines) { test_write_file(dir + "/services/" + service, lines); }

    std::vector<std::string> pam_env() const
    {
        std::string preload = "libpam_wrapper.so libnss_wrapper.so";
        if (*QOMD_ASAN_RUNTIME != '\0')
            preload = std::string(QOMD_ASAN_RUNTIME) + " " + preload;
        return {"LD_PRELOAD=" + preload,
                "PAM_WRAPPER=1",
                "PAM_WRAPPER_SERVICE_DIR=" + dir + "/services",
                "PAM_WRAPPER_DISABLE_DEEPBIND=1",
                "NSS_WRAPPER_PASSWD=" + dir + "/passwd",
                "NSS_WRAPPER_GROUP=" + dir + "/group",
                "PAM_MATRIX_PASSWD=" + dir + "/passdb"};
    }

    // Runs pamtester: its exit status, its output in *out.
    int pamtester(const std::vector<std::string> &args, std::string *out = nullptr, const std::string &input = "",
                  std::vector<std::string> env = {})
    {
        std::vector<std::string> argv{"pamtester"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> all = pam_env();
        all.insert(all.end(), env.begin(), env.end());
        std::string text;
        int rc = test_run(argv, &text, all, input);
        if (out)
            *out = text;
        return rc;
    }

    static IDLE_LOGIN_REC record(uint32_t uid)
    {
        IDLE_LOGIN_REC r{};
        EXPECT_EQ(read_idle_login_db_record(uid, &r), 0);
        return r;
    }
};
