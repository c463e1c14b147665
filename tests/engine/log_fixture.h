// A started engine with the log services under the management services (as the tree
// builder makes them), the alarm and event services, and a test type whose parameters and
// commands cover what the security and configuration change logs record. Clients reach it
// through the request socket. Each test case runs in a process of its own.
#pragma once

#include "engine/param_fixture.h"
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace log_test {

using param_test::in_child;

inline const DM_INT_DESC level_desc = {nullptr, nullptr, nullptr, 5, 0, 100, 0, 0, nullptr, 0, nullptr};
inline const DM_BUFFER_DESC text_desc = {32, nullptr, nullptr, nullptr, "", 0, nullptr};
inline int unit_id = -1;

// A logged command that sets "level" to its argument.
inline int apply_level(uint32_t id, int argc, char **argv)
{
    return argc > 1 ? DM_IntSetByName(id, "level", 1, uint32_t(atoi(argv[1])), 0) : 0;
}

inline int build(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("unit-x", "test unit", nullptr, nullptr, nullptr, nullptr, nullptr);
    const char *t = "unit-x";
    DM_CreateIntParam(t, "level", "level", 2, 0, ALL_RW_LVL, &level_desc);
    DM_CreateIntParam(t, "pers", "persistent", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &level_desc);
    DM_CreateIntParam(t, "ro", "read only level", 1, 0, RO_LVL, &level_desc);
    DM_CreateIntParam(t, "ignored", "not logged", 1, PARAM_CONFIG_IGNORE, ALL_RW_LVL, &level_desc);
    DM_CreateIntParam(t, "tech-only", "tech level", 1, 0, TECH_LVL, &level_desc);
    DM_CreateParam(t, "name", "a name", 1, 0, ALL_RW_LVL, &text_desc);
    DM_AddViewerFunc(t, "name", DM_BufferStringViewer);
    DM_CreateParam(t, "password", "a secret", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &text_desc);
    DM_AddViewerFunc(t, "password", DM_BufferStringViewer);
    DM_SetParamSecret(t, "password");
    // A module's own bit in the flag word says nothing about secrecy.
    DM_CreateParam(t, "comment", "a module-flagged text", 1, 0x40000000, ALL_RW_LVL, &text_desc);
    DM_AddViewerFunc(t, "comment", DM_BufferStringViewer);
    CMD_AddEntityCommand(t, "apply", "set level as a whole", ALL_RW_LVL, CMD_FLAG_CONFIG_LOG, apply_level, nullptr);
    CMD_AddEntityCommand(t, "apply-each", "set level, sets logged", ALL_RW_LVL,
                         CMD_FLAG_CONFIG_LOG | CMD_FLAG_LOG_SETS, apply_level, nullptr);
    CMD_AddEntityCommand(t, "set-key", "a secret argument", ALL_RW_LVL, CMD_FLAG_CONFIG_LOG, apply_level, nullptr);
    DM_SetParamSecret(t, "set-key");
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    if (SM_Init(ENTITY_ID(s), 0, 0) != 0 || DM_LogSrvCreateInstance(ENTITY_ID(s)) != 0)
        return -1;
    unit_id = DM_CreateInstance("unit-x", DM_ROOT_ID, 1);
    return 0;
}

inline ENTITY_ID unit() { return ENTITY_ID(unit_id); }

// The unit root's account files: root and an operator "bob".
inline void write_accounts()
{
    unit_mkdirs(unit_path("/etc/ssh"));
    unit_mkdirs(unit_path("/var/log"));
    unit_mkdirs(unit_path("/tmp"));
    test_write_file(unit_path("/etc/passwd"),
                    "root:x:0:0:root:/root:/bin/bash\nbob:x:1001:501::/home:/usr/local/sbin/vrexsh\n");
}

// A new host key of the unit, made by the real tool.
inline void new_host_key()
{
    std::string key = unit_path(SSH_HOST_KEY_FILE);
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    std::string out;
    ASSERT_EQ(test_run({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", key}, &out), 0) << out;
}

inline void start_engine()
{
    DM_ConfigLogEnable(1);
    ASSERT_EQ(DM_Init(build, 0), 0);
    ASSERT_GT(unit_id, 0);
    ASSERT_GT(DM_SecurityLogServer(), 0u);
    ASSERT_GT(DM_ConfigLogServer(), 0u);
}

// Waits until both logs have handled (and written) everything sent before the call.
inline void sync_logs()
{
    DM_NotifySync(DM_SecurityLogServer());
    DM_NotifySync(DM_ConfigLogServer());
}

// The records of a log list, newest first. Read with a cursor: a row the log adds meanwhile
// (a minute's count row) would shift every position by one and push the oldest record past
// a read by positions.
inline std::vector<std::vector<uint8_t>> records(ENTITY_ID id, const char *list, int size)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> rec(size_t(size), 0);
    DM_LIST_CURSOR *cursor = nullptr;
    for (int r = DM_ListFirstByName(id, list, rec.data(), &cursor); r == 1; r = DM_ListNext(cursor, rec.data()))
        out.push_back(rec);
    return out;
}

inline std::string field(const std::vector<uint8_t> &rec, size_t off, size_t len)
{
    const char *p = reinterpret_cast<const char *>(rec.data() + off);
    return std::string(p, strnlen(p, len));
}

inline std::vector<std::vector<uint8_t>> config_records()
{
    return records(DM_ConfigLogServer(), "config-log-db-list", CONFIG_LOG_REC_SIZE);
}

inline std::vector<std::vector<uint8_t>> security_records()
{
    return records(DM_SecurityLogServer(), "security-log", SECURITY_LOG_REC_SIZE);
}

// Texts of the security log, newest first.
inline std::vector<std::string> security_texts()
{
    std::vector<std::string> out;
    for (auto &r : security_records())
        out.push_back(field(r, 124, 120));
    return out;
}

// A client of the engine's request socket.
struct Client {
    RequestClient rc;
    RequestHeader head;
    Client() { EXPECT_TRUE(test_wait_for([&] { return rc.connect(); })); }
    RequestReply call(uint32_t func, const std::vector<RequestParam> &params)
    {
        RequestReply r;
        EXPECT_TRUE(rc.call(func, params, &r, head));
        return r;
    }
    // A command on an instance; the printed text in `printed`.
    int command(ENTITY_ID id, const std::string &line, std::string *printed = nullptr)
    {
        std::string name = line.substr(0, line.find(' '));
        RequestReply r = call(FID_CMD_ExecCommand, {rq_int(id), rq_str(name), rq_str(line)});
        if (printed != nullptr) {
            printed->clear();
            for (auto &[type, data] : r.intermediate)
                if (type == REPLY_PRINT)
                    *printed += data;
        }
        return r.retval;
    }
};

}  // namespace log_test
