// qomd_bench_watcher SOURCE BUILD: reads "KIND FOLDER" lines (KIND dir, unit or shelf) on its
// standard input from a benchmark program; when the input ends, the program is gone however
// it ended: the units and shelves are stopped with sim/unit and sim/shelf, every process
// still running from a folder or naming one is ended, and the folders' message queues and
// the folders themselves are removed.
#include "util/unit_root.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void run(const std::vector<std::string> &args, const std::string &build)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> av;
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        setenv("QOMD_BUILD_DIR", build.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(av[0], av.data());
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

// Whether the process runs a program from the folder or names it in its arguments.
bool holds(const std::filesystem::path &proc, const std::string &folder)
{
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(proc / "exe", ec).string();
    if (!ec && exe.rfind(folder + "/", 0) == 0)
        return true;
    std::ifstream in(proc / "cmdline");
    std::stringstream text;
    text << in.rdbuf();
    std::string args = text.str();
    for (size_t at = args.find(folder); at != std::string::npos; at = args.find(folder, at + 1)) {
        char next = at + folder.size() < args.size() ? args[at + folder.size()] : '\0';
        if (next == '\0' || next == '/')
            return true;
    }
    return false;
}

void end_processes(const std::string &folder)
{
    std::error_code ec;
    const std::string self = std::to_string(getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        if (holds(entry.path(), folder))
            kill(pid_t(std::stol(pid)), SIGKILL);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
        signal(s, SIG_IGN);
    const std::string source = argv[1], build = argv[2];
    std::vector<std::pair<std::string, std::string>> kept;
    for (std::string kind, folder; std::cin >> kind >> folder;)
        if (folder.rfind("/tmp/qomd-", 0) == 0)
            kept.emplace_back(kind, folder);
    for (const auto &[kind, folder] : kept) {
        if (kind == "unit")
            run({source + "/sim/unit", "down", folder}, build);
        else if (kind == "shelf")
            run({source + "/sim/shelf", "down", folder}, build);
    }
    for (const auto &[kind, folder] : kept) {
        end_processes(folder);
        unit_mq_unlink_all(folder);
        // A shelf's units are its folders.
        std::error_code ec_slots;
        if (kind == "shelf")
            for (const auto &slot : std::filesystem::directory_iterator(folder, ec_slots))
                if (slot.is_directory())
                    unit_mq_unlink_all(slot.path().string());
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return 0;
}
