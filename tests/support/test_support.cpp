#include "support/test_support.h"
#include "support/as_account.h"
#include "support/request_client.h"
#include "support/test_reaper.h"

#include "util/unit_root.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

std::string test_read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void test_write_file(const std::string &path, const std::string &text)
{
    // A set-up file that is not written leaves the unit on its defaults and the test
    // checking something else: make its folder, and fail the test where it cannot be written.
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.flush();
    if (!f)
        ADD_FAILURE() << "cannot write " << path;
}

namespace {

// The write end of the pipe to this program's reaper (-1 when it has none).
int reaper_fd = -1;

void reaper_tell(char what, const std::string &dir)
{
    if (reaper_fd < 0 || dir.empty())
        return;
    std::string line = what + dir + "\n";
    ssize_t n = write(reaper_fd, line.data(), line.size());
    (void)n;
}

}  // namespace

void test_start_reaper()
{
    if (reaper_fd >= 0)
        return;
    // The reaper is a script (tests/support/reaper), not a fork of this program: a forked
    // copy living as long as the program would make every page the program writes afterwards
    // a copy-on-write fault, about a third of a second of CPU for each test on a sanitized
    // build. The script's first process puts the reaper out of this program's tree and ends.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return;
    const std::string script = test_source_dir() + "/tests/support/reaper", unit_script = test_source_dir() + "/sim/unit",
                      build = test_build_dir();
    char *const argv[] = {const_cast<char *>(script.c_str()), const_cast<char *>(unit_script.c_str()),
                          const_cast<char *>(build.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[0], 0);
    // Nor may it hold the program's output open, which ctest reads to its end.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(p[0]);
    if (pid < 0) {
        close(p[1]);
        return;
    }
    waitpid(pid, nullptr, 0);
    reaper_fd = p[1];
}

void test_reap_on_exit(const std::string &dir) { reaper_tell('+', dir); }

void test_remove_tree(const std::string &path)
{
    if (path.size() < 6 || path.rfind("/tmp/", 0) != 0)
        return;
    std::string out;
    test_run({"rm", "-rf", path}, &out);
    reaper_tell('-', path);
}

std::string test_make_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/") + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return {};
    reaper_tell('+', buf.data());
    return buf.data();
}

std::string test_program_for_accounts(const std::string &rel)
{
    static std::mutex lock;
    static std::string dir;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = made.find(rel); it != made.end())
        return it->second;
    if (dir.empty()) {
        std::string d = test_make_dir("programs");
        if (d.empty() || chmod(d.c_str(), 0755) != 0)
            return "";
        dir = d;
    }
    std::string copy = dir + "/" + rel.substr(rel.rfind('/') + 1);
    std::error_code error;
    std::filesystem::copy_file(test_build_dir() + "/" + rel, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error || chmod(copy.c_str(), 0755) != 0)
        return "";
    return made[rel] = copy;
}

std::vector<std::pair<std::string, std::string>> test_fuzz_corpus(const char *target)
{
    std::string dir = test_source_dir() + "/fuzz/corpus/" + target;
    std::vector<std::pair<std::string, std::string>> inputs;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                inputs.emplace_back(e->d_name, test_read_file(dir + "/" + e->d_name));
        closedir(d);
    }
    return inputs;
}

std::string test_unit_log() { return test_read_file(unit_path("/var/log/qomd.log")); }
size_t test_unit_log_mark() { return test_unit_log().size(); }
std::string test_unit_log_since(size_t mark)
{
    std::string all = test_unit_log();
    return mark < all.size() ? all.substr(mark) : std::string();
}

std::string test_log_faults(const std::string &log)
{
    // "May  3 10:01:02 user.err qomd[42]: text": the level follows the facility after the stamp.
    constexpr size_t STAMP = sizeof "May  3 10:01:02 " - 1;
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t dot = line.find('.', STAMP), blank = line.find(' ', STAMP);
        if (line.size() <= STAMP || dot == std::string::npos || blank == std::string::npos || dot > blank)
            continue;
        std::string level = line.substr(dot + 1, blank - dot - 1);
        if (level == "err" || level == "crit" || level == "alert" || level == "emerg")
            out += line + "\n";
    }
    return out;
}

int test_shelf_socket(const std::string &dir)
{
    // Only this thread enters the shelf's network, and only to make the socket.
    int shelf = open((dir + "/backplane").c_str(), O_RDONLY | O_CLOEXEC);
    int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (shelf >= 0 && own >= 0 && setns(shelf, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The backplane has no unit's address of its own: a test that speaks as a unit, or as
        // a stranger on the shelf, binds that address anyway.
        int on = 1;
        if (fd >= 0 && setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0) {
            close(fd);
            fd = -1;
        }
        if (setns(own, CLONE_NEWNET) != 0)
            abort();
    }
    if (shelf >= 0)
        close(shelf);
    if (own >= 0)
        close(own);
    return fd;
}

namespace {

// The handle of the network test_own_network made, "" before.
std::string own_network;

}  // namespace

int test_own_network()
{
    static const int result = [] {
        if (unshare(CLONE_NEWNET) != 0)
            return -1;
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", sizeof lo.ifr_name - 1);
        int rc = ioctl(fd, SIOCGIFFLAGS, &lo);
        if (rc == 0) {
            lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
            rc = ioctl(fd, SIOCSIFFLAGS, &lo);
        }
        close(fd);
        if (rc == 0)
            own_network = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid()) + "/ns/net";
        return rc == 0 ? 0 : -1;
    }();
    return result;
}

const std::string &test_network_handle() { return own_network; }

bool test_wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    // Between two looks it sleeps at least as long as the last look took (10 ms at least, a
    // second at most): a condition read through a program (a vrexsh script, a third of a
    // second of CPU under the sanitizers) then keeps a core half busy, not wholly, and the
    // wait ends at most one look later.
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (auto start = clock::now(); start < end; start = clock::now()) {
        if (cond())
            return true;
        auto took = clock::now() - start;
        std::this_thread::sleep_for(std::clamp<clock::duration>(took, std::chrono::milliseconds(10), std::chrono::seconds(1)));
    }
    return cond();
}

std::string test_proc_stat_field(pid_t pid, int field)
{
    // The name (field 2) may hold spaces and parentheses: the fields after it count from its
    // last closing parenthesis.
    std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(") ");
    if (field < 3 || name_end == std::string::npos)
        return "";
    std::istringstream fields(stat.substr(name_end + 2));
    std::string value;
    for (int i = 3; i <= field; i++)
        if (!(fields >> value))
            return "";
    return value;
}

bool test_process_ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    // A leader that ended before its other threads is a zombie with more than one.
    std::string state = test_proc_stat_field(pid, 3);
    return state.empty() || (state == "Z" && test_proc_stat_field(pid, 20) == "1");
}

pid_t test_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int *to_child,
                 int *from_child, bool with_stderr)
{
    // Close-on-exec: a program another thread starts meanwhile must not hold these ends open.
    int outp[2], inp[2];
    if (pipe2(outp, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(inp, O_CLOEXEC) != 0) {
        close(outp[0]);
        close(outp[1]);
        return -1;
    }
    std::vector<std::string> env_copy(env.begin(), env.end());
    std::vector<char *> envp;
    for (auto &e : env_copy)
        envp.push_back(e.data());  // first: they win over the inherited entries
    for (char **e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    // posix_spawn, not fork: the child shares this process's memory until its exec, so the
    // large sanitized test program is neither copied (page tables) nor written back page by
    // page afterwards (copy-on-write faults in this process), which a fork costs at every
    // program a test runs. Only 0, 1 and 2 reach the program: the pipes' own ends close at
    // the exec, so a daemon it starts cannot keep the output pipe (and this call) open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inp[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outp[1], 1);
    if (with_stderr)
        posix_spawn_file_actions_adddup2(&actions, outp[1], 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, av[0], &actions, nullptr, av.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(inp[0]);
    close(outp[1]);
    if (pid < 0) {
        close(inp[1]);
        close(outp[0]);
        return -1;
    }
    *to_child = inp[1];
    *from_child = outp[0];
    return pid;
}

int test_run(const std::vector<std::string> &argv, std::string *out, const std::vector<std::string> &env,
             const std::string &input)
{
    int to = -1, from = -1;
    pid_t pid = test_spawn(argv, env, &to, &from, true);
    if (pid < 0)
        return -1;
    if (!input.empty()) {
        ssize_t w = write(to, input.data(), input.size());
        (void)w;
    }
    close(to);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(from, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(from);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The folders come from the environment ctest gives every test, not from the compile line:
// an object compiled in one checkout is then the same in every other (the compiler cache
// shares it). A test program started by hand finds them from where it lies, build/tests/.
std::string test_build_dir()
{
    if (const char *b = std::getenv("QOMD_BUILD_DIR"))
        return b;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    std::string dir(exe, size_t(n));
    for (int up = 0; up < 2; up++)
        dir.erase(dir.rfind('/'));
    return dir;
}

std::string test_source_dir()
{
    if (const char *s = std::getenv("QOMD_SOURCE_DIR"))
        return s;
    std::ifstream cache(test_build_dir() + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return ".";
}

// An entity's statistics (notifications counted, longest compute and notify times) depend on
// how busy the machine was: transcripts keep the line with its figures as '#'.
static std::string without_timing_figures(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        bool figures = text.compare(at, 18, "entity-statistics[") == 0;
        for (size_t i = at; i < end; i++) {
            bool in_number = figures && std::isdigit(static_cast<unsigned char>(text[i])) &&
                             i > at && (text[i - 1] == '=' || out.back() == '#');
            if (!in_number)
                out += text[i];
            else if (text[i - 1] == '=')
                out += '#';
        }
        out.append(text, end, 1);
        at = end + 1;
    }
    return out;
}

void test_check_golden(const char *family, const std::string &actual)
{
    std::string path = test_source_dir() + "/tests/golden/" + family + ".txt";
    std::string normal = without_timing_figures(actual);
    if (getenv("QOMD_UPDATE_GOLDEN") != nullptr)
        test_write_file(path, normal);
    EXPECT_EQ(normal, test_read_file(path)) << family;
}

TestUnit::TestUnit(const char *tag) : root(test_make_dir(tag)) {}

TestUnit::~TestUnit()
{
    down();
    unit_mq_unlink_all(root);
    test_remove_tree(root);
}

int TestUnit::open_to_accounts() const
{
    if (chmod(root.c_str(), 0755) != 0)
        return -1;
    for (const char *program : {"vrexsh", "v0_vrexsh"}) {
        // The program itself in the root, not a link out of it: the unit's processes may see
        // another /tmp than this one.
        std::string copy = test_program_for_accounts(std::string("src/") + program);
        std::string link = root + "/usr/local/sbin/" + program;
        std::string fresh = link + ".copy";
        unlink(fresh.c_str());
        std::error_code error;
        if (copy.empty() ||
            (::link(copy.c_str(), fresh.c_str()) != 0 && !std::filesystem::copy_file(copy, fresh, error)) ||
            chmod(fresh.c_str(), 0755) != 0 || rename(fresh.c_str(), link.c_str()) != 0)
            return -1;
    }
    return 0;
}

std::string test_board(const TestBoardItems &hw, const TestBoardItems &production)
{
    std::vector<std::string> lines;
    std::string text = test_read_file(test_source_dir() + "/sim/board");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    auto section_start = [&] {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == "[production]")
                return i;
        lines.push_back("[production]");
        return lines.size() - 1;
    };
    auto apply = [&](const TestBoardItems &items, bool in_production) {
        for (const auto &[name, value] : items) {
            size_t split = section_start(), from = in_production ? split + 1 : 0,
                   to = in_production ? lines.size() : split;
            size_t at = from;
            while (at < to && lines[at].rfind(name + " ", 0) != 0)
                at++;
            if (at < to && value.empty())
                lines.erase(lines.begin() + long(at));
            else if (at < to)
                lines[at] = name + " " + value;
            else if (!value.empty())
                lines.insert(lines.begin() + long(in_production ? split + 1 : split), name + " " + value);
        }
    };
    apply(hw, false);
    apply(production, true);
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

void TestUnit::board(const std::string &text) const
{
    unit_mkdirs(root + "/sim");
    test_write_file(root + "/sim/board", text);
}

int TestUnit::up(const std::vector<std::string> &env)
{
    // A unit of a program on a network of its own joins it, as a shelf's units join theirs.
    if (!own_network.empty() && access(path("/sim/backplane").c_str(), F_OK) != 0) {
        mkdir(path("/sim").c_str(), 0755);
        test_write_file(path("/sim/backplane"), own_network + "\n");
    }
    std::string out;
    std::vector<std::string> all{"QOMD_BUILD_DIR=" + test_build_dir()};
    all.insert(all.end(), env.begin(), env.end());
    int rc = test_run({test_source_dir() + "/sim/unit", "up", root}, &out, all);
    if (rc != 0)
        fprintf(stderr, "%s", out.c_str());
    return rc;
}

std::string TestUnit::shell(const std::string &lines, int *rc, const std::string &answers) const
{
    std::string file = root + "/script.cli", out;
    test_write_file(file, lines);
    int status = test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"},
                          answers);
    if (rc != nullptr)
        *rc = status;
    return out;
}

namespace {

// Waits until the unit's engine has the instance, asked on its request socket.
bool wait_for_instance(const std::string &root, const std::string &instance, int timeout_ms = 30000)
{
    RequestClient engine;
    return test_wait_for(
        [&] {
            RequestReply found;
            if (engine.fd() < 0 && !engine.connect(root + "/tmp/vrex1"))
                return false;
            if (!engine.call(FID_DM_EntityFind, {rq_str(instance), rq_out(4)}, &found, {}))
                engine.close();
            return engine.fd() >= 0 && found.retval == 0;
        },
        timeout_ms);
}

}  // namespace

bool TestUnit::settle() const
{
    // A look through vrexsh costs the start and exit of a sanitized program, and the far-end
    // module's first tick comes about a second after the unit is up: the engine is asked
    // for the link's entity on its request socket until it has it, then vrexsh looks once.
    wait_for_instance(root, "/platform/remote-idu/remote-cl");
    return test_wait_for([&] { return shell("cd /platform/remote-idu\nls\n").find("remote-cl - ") != std::string::npos; });
}

bool TestUnit::xml_ready() const
{
    // The XML side's start makes its instance after its commands and the module index.
    return wait_for_instance(root, "/xml-interface", 60000);
}

bool TestUnit::settle_tree() const
{
    return settle() && test_wait_for([&] {
        std::string rfu = shell("cd /radio/rfu\nget communication-status\nget rfu-type\nls\n");
        return rfu.find("\nconnected\n") != std::string::npos && rfu.find("\nUnknown\n") == std::string::npos &&
               rfu.find("rfu-fw-upload - ") != std::string::npos && rfu.find("rfu-co - ") != std::string::npos &&
               rfu.find("rfu-cl - ") != std::string::npos;
    });
}

int TestUnit::down()
{
    std::string out;
    return test_run({test_source_dir() + "/sim/unit", "down", root}, &out,
                    {"QOMD_BUILD_DIR=" + test_build_dir()});
}

int test_in_child(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t test_spawn_tied(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      const std::string &out)
{
    unit_mkdirs(out.substr(0, out.rfind('/')));
    std::vector<std::string> env_copy(env);
    std::vector<char *> envp, av;
    for (auto &e : env_copy)
        envp.push_back(e.data());
    for (char **e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    const char *out_path = out.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(out_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        execve(av[0], av.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::string test_sim_ask(const std::string &ctl, const std::string &line, bool multi)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return "no answer";
    }
    std::string r = test_sim_command(fd, line, multi);
    close(fd);
    return r;
}

std::string test_sim_command(int fd, const std::string &line, bool multi)
{
    std::string l = line + "\n";
    EXPECT_EQ(write(fd, l.data(), l.size()), ssize_t(l.size()));
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1) {
        reply += c;
        if (c == '\n' && (!multi || reply == ".\n" || reply.ends_with("\n.\n")))
            break;
    }
    reply.resize(reply.size() - std::min<size_t>(reply.size(), multi ? 2 : 1));
    return reply;
}

std::string test_as_account(unsigned uid, unsigned gid, const std::function<std::string()> &fn)
{
    // A thread of this process, not a forked child: a test process usually runs an engine
    // whose threads allocate all the time, and a child forked while one of them held a lock of
    // the sanitizers' allocator waits on that lock for ever. The kernel keeps credentials per
    // thread; only glibc's wrappers hand a change to every thread, so the raw calls change
    // this one alone, for good (it ends with fn).
    const int dumpable = prctl(PR_GET_DUMPABLE);
    std::string text;
    std::thread worker([&] {
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            syscall(SYS_setresuid, uid, uid, uid) != 0) {
            text = "!setuid";
            return;
        }
        text = fn();
    });
    worker.join();
    // The kernel marked the whole process undumpable when the thread changed its ids.
    if (dumpable > 0)
        prctl(PR_SET_DUMPABLE, dumpable);
    return text;
}

std::string test_event_numbers_steady(const std::string &log)
{
    std::string out;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        size_t digits = 0;
        while (digits < line.size() && isdigit(static_cast<unsigned char>(line[digits])))
            digits++;
        if (digits > 0 && line.size() > 4 && line[4] == ':' && line.find_first_not_of(' ', digits) == 4)
            line.replace(0, 4, "#   ");
        out += line;
        at = end;
    }
    return out;
}
