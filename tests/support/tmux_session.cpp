/*
 * Runs a program in a terminal and looks at it through tmux, one short tmux command for each
 * action. The constructor names a private server, and the later calls pass that name with -L, so
 * typing, reading the screen and the final kill reach the same session.
 */
#include "support/tmux_session.h"

#include "support/test_support.h"

#include <unistd.h>

namespace {

// Within single quotes sh leaves everything literal but the quote itself, which has to close the
// string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string> &argv, const std::vector<std::string> &env, int width,
                         int height)
{
    static int serial = 0;
    // The process number keeps test programs running at the same time apart, the serial number the
    // sessions within one of them.
    server_ = "qomd-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    std::string cmd = "env";
    for (const std::string &e : env)
        cmd += " " + quote(e);
    for (const std::string &a : argv)
        cmd += " " + quote(a);
    // The sleep keeps the pane's shell alive, so the last screen can still be read for ten minutes
    // after the program ended.
    cmd += "; echo \"[exit $?]\"; sleep 600";
    tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh", "-c", cmd});
}

TmuxSession::~TmuxSession() { tmux({"kill-server"}); }

int TmuxSession::tmux(const std::vector<std::string> &args, std::string *out)
{
    // With /dev/null as its configuration tmux ignores the settings of whoever runs the tests.
    std::vector<std::string> argv{"tmux", "-L", server_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    return test_run(argv, out ? out : &ignored);
}

void TmuxSession::type(const std::string &text) { tmux({"send-keys", "-t", "0", "-l", text}); }
void TmuxSession::key(const std::string &name) { tmux({"send-keys", "-t", "0", name}); }

std::string TmuxSession::screen()
{
    std::string out;
    tmux({"capture-pane", "-p", "-t", "0"}, &out);
    std::string clean;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        clean += line + "\n";
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return clean;
}

bool TmuxSession::wait_for(const std::string &text, int timeout_ms)
{
    return test_wait_for([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
}
