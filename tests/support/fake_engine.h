// A stand-in for the engine's request server, for client tests: listens on a Unix socket
// (or TCP), decodes each request with the shared request format and answers through a
// handler per function id. A handler may stream replies of every type before the final
// one, or write raw bytes to break the framing on purpose.
// FakeModel fills the handlers from a small data model (instances, parameters, commands,
// environment) so the shell can be driven as against a real unit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FakeParam {
    uint8_t kind = 0;
    uint16_t size = 0;
    std::vector<uint8_t> data;  // kinds 0..2
    uint32_t u32() const;       // an integer parameter
    std::string str() const;    // a text parameter, without its NUL
};

struct FakeRequest {
    uint32_t header_size = 0, msg_id = 0, total_len = 0, func_id = 0, privilege = 0, uid = 0,
             priority = 0, magic = 0, client_kind = 0;
    std::vector<FakeParam> params;
    std::string str(size_t i) const { return i < params.size() ? params[i].str() : std::string(); }
    uint32_t u32(size_t i) const { return i < params.size() ? params[i].u32() : 0; }
};

struct FakeReply {
    int32_t retval = 0;
    uint32_t result = 0;
    uint32_t dm_errno = 0;
    bool send = true;                         // false: the handler already answered (or not at all)
    std::map<size_t, std::vector<uint8_t>> outs;  // outputs by parameter index
    void text(size_t i, const std::string &t);
    void u32(size_t i, uint32_t v);
    static FakeReply fail(uint32_t dm_errno = 0);
};

// The connection a handler answers on.
struct FakeConn {
    int fd;
    uint32_t msg_id;
    void reply(uint32_t type, const std::string &data, uint32_t retval = 0, uint32_t id_override = ~0u,
               uint32_t magic = 0x6F79696E);
    void print(const std::string &text) { reply(1, text); }
    void xml(const std::string &text) { reply(2, text); }
    void close_pager() { reply(4, ""); }
    void run(const std::string &command) { reply(5, command + std::string(1, '\0')); }
    // Asks for an input line (echo off when hidden); what the client sent, NUL removed.
    std::string input(const std::string &prompt, bool hidden = false);
    void raw(const void *bytes, size_t n);
};

using FakeHandler = std::function<FakeReply(FakeConn &, const FakeRequest &)>;

class FakeEngine {
public:
    FakeEngine() = default;
    ~FakeEngine();
    // 0 or -1. The Unix socket path is used as given (callers pass a unit_path()).
    int listen_unix(const std::string &path);
    int listen_tcp(const std::string &addr, int port);
    void on(uint32_t func_id, FakeHandler handler);
    void stop();
    std::vector<FakeRequest> requests();
    size_t count(uint32_t func_id);

private:
    void accept_loop();
    void serve(int fd);
    int listen_fd_ = -1;
    std::string path_;
    bool stopping_ = false;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> conns_;
    std::vector<int> conn_fds_;
    std::map<uint32_t, FakeHandler> handlers_;
    std::vector<FakeRequest> log_;
};

// A small data model answering the shell's requests.
struct FakeModel {
    struct Param {
        std::string name;
        int instances = 1;
        int type = 0;  // 0 integer, 1 buffer
        std::string value;
        std::string info;
        bool settable = true;
        std::vector<std::string> values;  // value names offered by DM_GetNextVal
        std::string confirm;              // confirmation text of a set
    };
    struct Command {
        std::string name, info, confirm;
        std::vector<std::string> options;
        // Runs the command line; the return value of CMD_ExecCommand.
        std::function<int(FakeConn &, const std::string &line)> run;
    };
    struct Instance {
        std::string name;  // full name, "eth-port[2]"
        std::string info;
        uint32_t parent = 0;
        bool hidden = false;
        std::vector<Param> params;
        std::vector<Command> commands;
    };
    std::map<uint32_t, Instance> instances;  // 0 is the root
    std::map<std::string, std::string> env;
    std::map<int, std::string> errors;
    std::string host = "unit";
    int level = 3;  // what DM_GetPrivilegeLevel answers
    std::map<std::string, int> user_levels;  // levels kept for RADIUS users
    std::vector<std::string> executed;  // command lines run
    std::vector<std::string> sets;      // "path=value" of every set

    FakeModel();
    // Every handler runs with the model's lock held (a command's own run function without
    // it, as it may wait for its client). A test takes it to read or change the model while
    // a client may be connected; taking and dropping it once orders everything before.
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(data_mu_); }
    uint32_t add(uint32_t parent, const std::string &name, const std::string &info = "");
    std::string path(uint32_t id) const;
    int find(const std::string &path, uint32_t *id) const;
    Param *param(const std::string &path);
    void install(FakeEngine &engine);

private:
    std::mutex data_mu_;
    std::mutex mu_;
    std::map<int, std::vector<uint32_t>> child_sessions_;
    std::map<int, std::pair<uint32_t, size_t>> param_sessions_, cmd_sessions_;
    int next_session_ = 1;
};
