// A unit's warm start to a served request socket, and the unit idle, on a board with every
// module and the pseudowire card (sim/board with "pw-card full"). The unit is laid out and
// started once with sim/unit (its peers and switching daemons stay up, as they outlive a
// restart of the daemon); then each iteration starts qomd itself in the root as sim/unit
// does and times its exec to the first answered request (a connection to "/tmp/vrex1" and a
// DM_Nop), then stops it (untimed). The reference is the same exec of a bare server that
// binds its socket and answers the same request: what any process's start costs on the
// machine at that moment.
//
// A stand-alone unit programs its trails again at a warm start (a pause after each row that
// changed the cross-connect, none where the tables the board kept held it already): the
// starts measured have the default trails the unit's first start made (a stand-alone unit
// whose table is empty at a start makes them again), and the slowest Init is named.
// The counters of a start come from the daemon's own start-up timeline (its log at debug
// level): the server's time after the exec as the daemon counts it, the tree builder's and
// the Inits' share. BM_IdleUnit reads the daemon's resident memory and its CPU over 30 s of
// idling, once the management protocols' monitors run (a minute after the start).
#include "bench_roots.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

// The unit, laid out and started once; "" when it did not come up.
const std::string &unit_root()
{
    static const std::string root = [] {
        std::string r = bench_unit_up("start-bench", {}, [](const std::string &dir) {
            std::ifstream in(QOMD_SOURCE_DIR "/sim/board");
            std::ostringstream board;
            for (std::string line; std::getline(in, line);)
                board << (line == "[production]" ? "pw-card full\n[production]" : line) << '\n';
            std::ofstream(dir + "/sim/board") << board.str();
        });
        return r;
    }();
    return root;
}

int read_pid(const std::string &file)
{
    std::ifstream in(file);
    int pid = 0;
    in >> pid;
    return pid;
}

// Stops a process of ours and waits for it (TERM, then KILL after 20 s).
void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 2000; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The unit's daemon as sim/unit starts it: in a session of its own, the root its working
// folder, its output appended to var/log/qomd.out; its pid, written to var/run/qomd.pid so
// that "sim/unit down" stops it.
pid_t start_daemon(const std::string &root, const std::string &program, const std::vector<std::string> &args,
                   bool unit = true)
{
    std::vector<std::string> env_text = {"QOMD_ROOT=" + root, "QOMD_REALTIME=0", "TZ=:" + root + "/etc/localtime",
                                         "QOMD_BUILD_DIR=" QOMD_BUILD_DIR};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "QOMD_", 5) != 0 && std::strncmp(*e, "TZ=", 3) != 0)
            env_text.emplace_back(*e);
    std::vector<char *> av = {const_cast<char *>(program.c_str())}, ev;
    for (const std::string &a : args)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (std::string &e : env_text)
        ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = root + (unit ? "/var/log/qomd.out" : "/server.out");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The daemon's working folder is the unit's "/".
    posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, &attr, av.data(), ev.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (pid > 0 && unit)
        std::ofstream(root + "/var/run/qomd.pid") << pid << '\n';
    return pid;
}

// One DM_Nop on a new connection to the socket: true when it was answered with a success.
bool served(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    bool ok = false;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        VREX_REQ_HEADER h = {VREX_REQ_HEADER_SIZE, 1, VREX_REQ_HEADER_SIZE, 0, FID_DM_Nop, 4, 0,
                             VREX_DEFAULT_PRIORITY, VREX_MAGIC, CLIENT_CLI};
        uint8_t req[VREX_REQ_HEADER_SIZE], rep[VREX_REPLY_HEADER_SIZE];
        vrex_put_req_header(req, h);
        VREX_REPLY_HEADER r{};
        ok = send(fd, req, sizeof req, MSG_NOSIGNAL) == ssize_t(sizeof req) &&
             recv(fd, rep, sizeof rep, MSG_WAITALL) == ssize_t(sizeof rep);
        if (ok) {
            vrex_get_reply_header(rep, &r);
            ok = r.type == REPLY_FINAL && r.result == RES_OK;
        }
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

// Waits (up to a minute) until the socket at path answers; the time since `from` in
// seconds, or -1.
double until_served(const std::string &path, clock_type::time_point from)
{
    while (clock_type::now() - from < std::chrono::seconds(60)) {
        if (access(path.c_str(), F_OK) == 0 && served(path))
            return std::chrono::duration<double>(clock_type::now() - from).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

// One iteration's start: the program started in root and timed to the first answered request
// on sock; its pid, or -1 (the benchmark then ends with an error).
pid_t timed_start(benchmark::State &state, const std::string &root, const std::string &sock, const char *program,
                  const std::vector<std::string> &args, bool unit)
{
    unlink(sock.c_str());
    auto t0 = clock_type::now();
    pid_t pid = start_daemon(root, program, args, unit);
    double s = pid > 0 ? until_served(sock, t0) : -1;
    if (s < 0) {
        state.SkipWithError("the server did not serve its socket");
        stop(pid);
        return -1;
    }
    state.SetIterationTime(s);
    return pid;
}

// The numbers of the daemon's last start-up line in its log: the server's time after the
// exec, the tree builder's and the Inits'.
struct Timeline {
    double server_ms = 0, builder_ms = 0, inits_ms = 0;
    std::string slowest;  // the slowest Init of the start ("trails[0] 12 ms")
};
Timeline last_timeline(const std::string &root)
{
    std::ifstream in(root + "/var/log/qomd.log");
    std::string line, last, slowest, current;
    long slowest_ms = -1, current_ms = -1;
    while (std::getline(in, line)) {
        if (line.find("start-up: the request server starts") != std::string::npos) {
            last = line;
            slowest = current;
            slowest_ms = current_ms;
            current.clear();
            current_ms = -1;
        }
        const char *init = std::strstr(line.c_str(), "start-up: init ");
        char name[128] = "";
        long ms = 0;
        if (init != nullptr && std::sscanf(init, "start-up: init %127s took %ld ms", name, &ms) == 2 && ms > current_ms) {
            current = std::string(name) + " " + std::to_string(ms) + " ms";
            current_ms = ms;
        }
    }
    Timeline t;
    t.slowest = slowest_ms >= 0 ? slowest : "no Init of 10 ms or more";
    const char *at = std::strstr(last.c_str(), "starts ");
    long server = 0, before = 0, tables = 0, builder = 0, inits = 0;
    if (at != nullptr && std::sscanf(at, "starts %ld ms after the exec: %ld ms before the engine, %ld ms its tables "
                                          "and services, %ld ms the tree builder, %ld ms the Inits",
                                     &server, &before, &tables, &builder, &inits) == 5) {
        t.server_ms = double(server);
        t.builder_ms = double(builder);
        t.inits_ms = double(inits);
    }
    return t;
}

bool log_has(const std::string &root, const char *text)
{
    std::ifstream in(root + "/var/log/qomd.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// Waits (up to a minute) for a line of the unit's log.
void wait_for_log(const std::string &root, const char *text)
{
    for (int i = 0; i < 600 && !log_has(root, text); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The unit's daemon stopped and started again by the iterations; the first stop here, once
// the first (cold) start has made the default trails of a stand-alone unit (one per E1/T1
// port the radio carries) and written the init-complete code that makes the next start warm
// (right after its engine's start, the "started" line).
void stop_unit_daemon(const std::string &root)
{
    static bool stopped = false;
    if (stopped)
        return;
    stopped = true;
    until_served(root + "/tmp/vrex1", clock_type::now());
    wait_for_log(root, "qomd: engine ");
    wait_for_log(root, "TRAILS: default trails");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int pid = read_pid(root + "/var/run/qomd.pid");
    if (pid > 0) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 2000 && kill(pid, 0) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void BM_WarmStartToServedSocket(benchmark::State &state)
{
    const std::string &root = unit_root();
    if (root.empty()) {
        state.SkipWithError("the unit did not come up");
        return;
    }
    stop_unit_daemon(root);
    Timeline sum;
    for (auto _ : state) {
        pid_t pid = timed_start(state, root, root + "/tmp/vrex1", QOMD_BUILD_DIR "/src/qomd", {}, true);
        if (pid < 0)
            break;
        state.PauseTiming();
        // Settled before it stops, as a unit that ran a while: its start's background work done.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Timeline t = last_timeline(root);
        sum.server_ms += t.server_ms;
        sum.builder_ms += t.builder_ms;
        sum.inits_ms += t.inits_ms;
        state.SetLabel("slowest Init: " + t.slowest);
        stop(pid);
        state.ResumeTiming();
    }
    double n = double(state.iterations());
    if (n > 0) {
        state.counters["daemon_server_ms"] = sum.server_ms / n;
        state.counters["builder_ms"] = sum.builder_ms / n;
        state.counters["inits_ms"] = sum.inits_ms / n;
    }
}
BENCHMARK(BM_WarmStartToServedSocket)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RefExecToServedSocket(benchmark::State &state)
{
    const std::string &root = unit_root();
    const std::string dir = bench_root("start-bench-ref");
    if (root.empty() || dir.empty()) {
        state.SkipWithError("no folder for the bare server");
        return;
    }
    const std::string sock = dir + "/vrex1";
    for (auto _ : state) {
        pid_t pid = timed_start(state, dir, sock, QOMD_BUILD_DIR "/bench/qomd_bench_bare_server", {sock}, false);
        if (pid < 0)
            break;
        state.PauseTiming();
        stop(pid);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefExecToServedSocket)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The process's resident memory (kB) and its CPU time so far (s).
bool process_use(int pid, double *rss_kb, double *cpu_s)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    *rss_kb = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            *rss_kb = std::atof(line.c_str() + 6);
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos || *rss_kb < 0)
        return false;
    std::istringstream rest(text.substr(at + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    *cpu_s = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    return true;
}

constexpr int IDLE_SECONDS = 30, MONITORS_AFTER_S = 65;

void BM_IdleUnit(benchmark::State &state)
{
    const std::string &root = unit_root();
    if (root.empty()) {
        state.SkipWithError("the unit did not come up");
        return;
    }
    static pid_t pid = -1;
    static clock_type::time_point started;
    if (pid <= 0) {
        stop_unit_daemon(root);
        unlink((root + "/tmp/vrex1").c_str());
        started = clock_type::now();
        pid = start_daemon(root, QOMD_BUILD_DIR "/src/qomd", {});
        if (pid <= 0 || until_served(root + "/tmp/vrex1", started) < 0) {
            state.SkipWithError("the daemon did not serve its socket");
            return;
        }
        // Stopped with the unit at the program's end (its pid is the root's).
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(MONITORS_AFTER_S));
    double rss = 0, cpu0 = 0, cpu1 = 0;
    for (auto _ : state) {
        if (!process_use(pid, &rss, &cpu0)) {
            state.SkipWithError("the daemon is gone");
            break;
        }
        auto t0 = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
        double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (!process_use(pid, &rss, &cpu1)) {
            state.SkipWithError("the daemon is gone");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["rss_mb"] = rss / 1024;
        state.counters["cpu_percent"] = 100 * (cpu1 - cpu0) / seconds;
    }
}
BENCHMARK(BM_IdleUnit)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
