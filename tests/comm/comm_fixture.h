// The communication stack of a started engine against the peer simulators: sim-link plays
// the outdoor unit and the far-end unit on the other side of ptys in the test's unit root,
// and a probe entity owns SAPs and records every type-5 notification it is given. Each
// test case runs in a process of its own, so DM_Init (and COM_Init in it) runs once a case.
#pragma once

#include "comm/comm_private.h"
#include "engine/reply_capture.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <fcntl.h>
#include <sys/prctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace comm_test {

// A notification the probe received.
struct Got {
    ENTITY_ID dst;
    int link;
    int cmd;
    bool has_frame;
    std::string bytes;
    int source;
};

// Kept for the process's life: engine threads still run while exit() destroys statics.
inline std::mutex &got_m = *new std::mutex();
inline std::vector<Got> &got = *new std::vector<Got>();

inline int probe_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_COMM || data == nullptr)
        return 0;
    COM_NOTIFY_DATA d;
    std::memcpy(&d, data, sizeof d);
    Got g{dst, d.link, int(cookie), d.frame != nullptr, "", DM_GetSource()};
    if (d.frame != nullptr)
        g.bytes.assign(reinterpret_cast<const char *>(COM_FrameData(d.frame)), size_t(COM_FrameLen(d.frame)));
    COM_FrameFree(d.frame);
    std::lock_guard<std::mutex> lock(got_m);
    got.push_back(std::move(g));
    return 0;
}

inline std::vector<Got> got_copy()
{
    std::lock_guard<std::mutex> lock(got_m);
    return got;
}

// Frames received on a link, in order.
inline std::vector<std::string> frames_on(int link)
{
    std::vector<std::string> out;
    for (const Got &g : got_copy())
        if (g.link == link && g.cmd == COM_DATA_IND)
            out.push_back(g.bytes);
    return out;
}

inline int events_on(int link, int cmd, ENTITY_ID dst = 0)
{
    int n = 0;
    for (const Got &g : got_copy())
        n += g.link == link && g.cmd == cmd && !g.has_frame && (dst == 0 || g.dst == dst);
    return n;
}

inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b)
        s += char(x);
    return s;
}

inline std::string hex(const std::string &b)
{
    std::string s;
    char c[4];
    for (unsigned char x : b) {
        std::snprintf(c, sizeof c, "%02x", x);
        s += c;
    }
    return s;
}

inline COM_FRAME *frame_of(const std::string &data, int size = 100)
{
    COM_FRAME *f = COM_FrameCreate(size);
    if (f != nullptr)
        COM_FrameAdd(f, data.data(), int(data.size()));
    return f;
}

// Sends data from a SAP; the frame is freed when the stack refuses it.
inline int send(int sap, int link, const std::string &data)
{
    COM_FRAME *f = frame_of(data);
    int rc = COM_Send(sap, link, f);
    if (rc != 0)
        COM_FrameFree(f);
    return rc;
}

// The text a configuration request prints to the calling thread's client.
inline std::string printed(int link, const char *name, int code)
{
    capture::Client client;
    COM_Config(link, name, code, 0);
    return client.text();
}

// Starts a program that ends with this test process (support/test_support.h).
inline pid_t spawn_tied(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                        const std::string &out)
{
    return test_spawn_tied(argv, env, out);
}

// One peer simulator: its process and its control socket.
class SimLink {
public:
    // program: "sim-link", or "sim-odu" for the outdoor unit on "rfu".
    explicit SimLink(const char *device, const std::string &program = "sim-link") : device_(device)
    {
        std::string prog = test_build_dir() + "/sim/" + program;
        std::string root = unit_root();
        std::string ctl = unit_path((std::string("/sim/") + device + ".ctl").c_str());
        unlink(ctl.c_str());
        std::vector<std::string> argv{prog, root};
        if (program == "sim-link")
            argv.push_back(device);
        pid_ = spawn_tied(argv, {}, unit_path(("/var/log/" + program + ".out").c_str()));
        EXPECT_GT(pid_, 0) << prog;
        EXPECT_TRUE(test_wait_for([&] { return access(ctl.c_str(), F_OK) == 0; })) << ctl;
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0) << ctl;
    }
    ~SimLink()
    {
        close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SimLink(const SimLink &) = delete;
    SimLink &operator=(const SimLink &) = delete;

    // One command; its reply without the final line feed (for "rx" the lines before ".").
    std::string cmd(const std::string &line)
    {
        bool lines = line == "rx" || line == "sets" || line == "gfm" || line == "cl" || line == "params";
        return test_sim_command(fd_, line, lines);
    }
    void ok(const std::string &line) { EXPECT_EQ(cmd(line), "ok") << line; }

    // Every line the peer recorded so far (kept across calls).
    const std::vector<std::string> &rx()
    {
        std::string r = cmd("rx");
        size_t at = 0;
        while (at < r.size()) {
            size_t nl = r.find('\n', at);
            if (nl == std::string::npos)
                nl = r.size();
            seen_.push_back(r.substr(at, nl - at));
            at = nl + 1;
        }
        return seen_;
    }
    // Recorded lines that begin with prefix.
    std::vector<std::string> rx_starting(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const auto &l : rx())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    bool wait_count(const std::string &prefix, size_t n, int ms = 20000)
    {
        return test_wait_for([&] { return rx_starting(prefix).size() >= n; }, ms);
    }
    void forget() { rx(), seen_.clear(); }

private:
    std::string device_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::vector<std::string> seen_;
};

inline int probe_ids[4] = {0, 0, 0, 0};

inline int build(uint32_t)
{
    DM_CreateEntity("comm-probe", "owner of service access points", nullptr, nullptr, nullptr, probe_notify, nullptr);
    for (int i = 1; i <= 3; ++i)
        probe_ids[i] = DM_CreateInstance("comm-probe", DM_ROOT_ID, i);
    return 0;
}

inline ENTITY_ID probe(int n) { return ENTITY_ID(probe_ids[n]); }

// A started engine with both serial peers; engine seconds pass twenty times faster unless
// a test needs the margins of a slower clock.
class Stack : public ::testing::Test {
protected:
    const char *scale = "0.05";
    const char *rfu_program = "sim-link";  // the peer on "/dev/rfu"
    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", scale, 1);
        // The folders the engine writes to: its request socket, its log.
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        rfu_ = std::make_unique<SimLink>("rfu", rfu_program);
        remote_ = std::make_unique<SimLink>("remote");
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_GT(probe_ids[1], 0);
    }
    SimLink &rfu() { return *rfu_; }
    SimLink &remote() { return *remote_; }

    // A connection-oriented link up and connected, its connected event seen.
    void connect(int link, ENTITY_ID owner, int sap = 0)
    {
        ASSERT_EQ(COM_Register(sap, link, owner, 0), 0);
        ASSERT_EQ(COM_LinkAdmin(link, nullptr, ADMIN_UP), 0);
        ASSERT_TRUE(test_wait_for([&] { return events_on(link, COM_LINK_CONNECTED) > 0; }));
        EXPECT_EQ(COM_LinkStatus(link), 0);
    }

    std::unique_ptr<SimLink> rfu_, remote_;
};

}  // namespace comm_test
