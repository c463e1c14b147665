#include "bench_roots.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::mutex watcher_mutex;
int watcher_fd = -1;  // the write end of the watcher's pipe; its end is the program's
pid_t watcher = -1;

// At a normal exit: the watcher sees the pipe close, cleans up, and the exit waits for it.
void finish()
{
    std::lock_guard<std::mutex> g(watcher_mutex);
    if (watcher_fd >= 0)
        close(watcher_fd);
    watcher_fd = -1;
    if (watcher > 0)
        waitpid(watcher, nullptr, 0);
    watcher = -1;
}

// A child forked to play a peer (and never exec'd) must not hold the pipe: the watcher would
// wait for it, and the program's exit for the watcher, while the peer waits for the program.
// The child is the only thread of its process, so the mutex is not taken.
void drop_in_child()
{
    if (watcher_fd >= 0)
        close(watcher_fd);
    watcher_fd = -1;
    watcher = -1;
}

// Hands a kind ("dir", "unit", "shelf") and a folder to the watcher, started on first use.
bool keep(const char *kind, const std::string &path)
{
    std::lock_guard<std::mutex> g(watcher_mutex);
    if (watcher_fd < 0) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        static char prog[] = QOMD_BUILD_DIR "/bench/qomd_bench_watcher";
        static char source[] = QOMD_SOURCE_DIR, build[] = QOMD_BUILD_DIR;
        char *argv[] = {prog, source, build, nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            // Out of the terminal's process group, so an interrupt of the program leaves it.
            setpgid(0, 0);
            dup2(p[0], 0);
            execv(prog, argv);
            _exit(127);
        }
        close(p[0]);
        if (pid < 0) {
            close(p[1]);
            return false;
        }
        watcher = pid;
        watcher_fd = p[1];
        std::atexit(finish);
        pthread_atfork(nullptr, nullptr, drop_in_child);
    }
    std::string line = std::string(kind) + " " + path + "\n";
    return write(watcher_fd, line.data(), line.size()) == ssize_t(line.size());
}

}  // namespace

std::string bench_root(const char *tag)
{
    std::string tmpl = std::string("/tmp/qomd-") + tag + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return "";
    keep("dir", tmpl);
    return tmpl;
}

const std::string &bench_program_root(const char *tag)
{
    static const std::string root = [tag] {
        const char *given = std::getenv("QOMD_ROOT");
        if (given != nullptr && *given != '\0')
            return std::string(given);
        std::string made = bench_root(tag);
        if (!made.empty())
            setenv("QOMD_ROOT", made.c_str(), 1);
        return made;
    }();
    return root;
}

std::string bench_unit_up(const char *tag, const std::vector<std::string> &env,
                          const std::function<void(const std::string &)> &prepare)
{
    // sim/unit starts the peers it finds built and goes on without the others: a unit whose
    // modem chip is missing polls for it on every request and measures nothing a board does.
    for (const char *peer : {"sim-modem", "sim-odu", "sim-link", "sim-hsl", "sim-line", "sim-pwc"})
        if (access((std::string(QOMD_BUILD_DIR "/sim/") + peer).c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s/sim/%s is not built: build every target of the folder (cmake --build)\n",
                         QOMD_BUILD_DIR, peer);
            return "";
        }
    std::string tmpl = std::string("/tmp/qomd-") + tag + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return "";
    keep("unit", tmpl);
    if (prepare) {
        mkdir((tmpl + "/sim").c_str(), 0755);
        prepare(tmpl);
    }
    if (bench_run({QOMD_SOURCE_DIR "/sim/unit", "up", tmpl}, env) != 0)
        return "";
    return tmpl;
}

void bench_keep_shelf(const std::string &dir) { keep("shelf", dir); }

int bench_run(const std::vector<std::string> &args, const std::vector<std::string> &extra_env)
{
    // The entries given replace the program's own of the same name (its QOMD_ROOT among them).
    std::vector<std::string> env_text = extra_env;
    env_text.emplace_back("QOMD_BUILD_DIR=" QOMD_BUILD_DIR);
    auto given = [&env_text](const char *entry) {
        for (const std::string &e : env_text)
            if (std::strncmp(e.c_str(), entry, e.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char **e = environ; *e; ++e)
        if (!given(*e))
            env_text.emplace_back(*e);
    std::vector<char *> av, ev;
    for (const std::string &a : args)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : env_text)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
