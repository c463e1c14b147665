// A program in a terminal, the way a person uses it: tmux runs it in a detached session
// of its own server; tests type with send-keys and read the screen with capture-pane.
#pragma once

#include <string>
#include <vector>

struct TmuxSession {
    // Runs argv (with the extra environment entries) in a width x height terminal. When
    // the program ends the pane shows "[exit N]" and stays.
    TmuxSession(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, int width = 80,
                int height = 24);
    ~TmuxSession();
    void type(const std::string &text);  // literal characters
    void key(const std::string &name);   // a key by tmux's name: "Tab", "Enter", "C-u"
    std::string screen();                // the visible lines, trailing blanks removed
    // Waits until the screen holds text; false after timeout_ms.
    bool wait_for(const std::string &text, int timeout_ms = 15000);

private:
    std::string server_;
    int tmux(const std::vector<std::string> &args, std::string *out = nullptr);
};
