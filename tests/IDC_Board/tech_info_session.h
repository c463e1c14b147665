// A client of a unit's tech-info commands through its request socket, and the FTP server
// on loopback (pyftpdlib) that its transfers go to.
#pragma once

#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tech_info {

inline const std::string IDC = "/platform/idc-board/";
inline const std::string PASSWORD = "s3c\"r et";

// An FTP server on a loopback address of this test program's own, serving the unit's
// DIR/srv to one user; the unit's script is told its port. Its pid (0 when it did not
// start), its address in *address.
inline void start_ftp_server(const TestUnit &unit, pid_t *server, std::string *address)
{
    unsigned h = unsigned(getpid()) * 2654435761u;
    *address = "127." + std::to_string(10 + (h >> 8) % 200) + "." + std::to_string((h >> 16) % 250) + "." +
               std::to_string(2 + (h >> 24) % 250);
    int port = 20000 + int(h % 20000);
    unit_mkdirs(unit.path("/srv"));
    test_write_file(unit.path("/sim/transfer"), "ftp-port " + std::to_string(port) + "\n");
    int in = -1, out = -1;
    *server = test_spawn({"/usr/bin/python3", "-m", "pyftpdlib", "-i", *address, "-p", std::to_string(port), "-u",
                          "tester", "-P", PASSWORD, "-d", unit.path("/srv"), "-w"},
                         {}, &in, &out, true);
    ASSERT_GT(*server, 0);
    close(in);
    close(out);
    ASSERT_TRUE(test_wait_for([&] {
        std::string o;
        return test_run({"curl", "-s", "-o", "/dev/null", "ftp://" + *address + ":" + std::to_string(port) + "/", "-u",
                         "tester:" + PASSWORD},
                        &o) == 0;
    }));
}

inline void stop_ftp_server(pid_t *server)
{
    if (*server > 0) {
        kill(*server, SIGTERM);
        waitpid(*server, nullptr, 0);
    }
    *server = -1;
}

// Runs a command line on the instance at path (empty: a global command) with the privilege;
// its result (-99 without an answer), with the printed text in *out and the error in *err.
inline int run_command(RequestClient &client, const std::string &path, const std::string &line, uint32_t privilege,
                       std::string *out = nullptr, uint32_t *err = nullptr)
{
    RequestHeader h;
    h.privilege = privilege;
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

struct TechInfoSession {
    TestUnit &unit;
    UnitParams params;
    RequestClient &client = params.client;
    std::string address;  // the FTP server's

    explicit TechInfoSession(TestUnit &u) : unit(u) {}

    bool connect()
    {
        return test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); });
    }
    // The transfers go to the FTP server at `address`, as its user.
    void use_server()
    {
        ASSERT_EQ(set(IDC + "host-ip", address), 0);
        ASSERT_EQ(set(IDC + "host-path", "/units/u1"), 0);
        ASSERT_EQ(set(IDC + "user-name", "tester"), 0);
        ASSERT_EQ(set(IDC + "user-password", PASSWORD), 0);
    }

    std::string get(const std::string &path, uint32_t privilege = 5) { return params.get(path, privilege); }
    // 0, or the error code of the refusal.
    int set(const std::string &path, const std::string &value, uint32_t privilege = 5)
    {
        return params.set_code(path, value, privilege);
    }
    // Runs an idc-board command line; its result, with the printed text in *out.
    int exec(const std::string &line, uint32_t privilege = 4, std::string *out = nullptr, uint32_t *err = nullptr)
    {
        int rc = run_command(client, "platform/idc-board/", line, privilege, out, err);
        EXPECT_NE(rc, -99) << line;
        return rc;
    }
    std::string members(const std::string &archive)
    {
        std::string out;
        EXPECT_EQ(test_run({"tar", "-tzf", archive}, &out), 0) << out;
        return out;
    }
    std::string calls() { return test_read_file(unit.path("/var/log/qomd_cfg.log")); }
};

}  // namespace tech_info
