// A client of the tech-info commands of a unit's shell: command lines through the request
// socket, and vrexsh in a terminal.
#pragma once

#include "tech_info_session.h"

#include "support/request_client.h"
#include "support/unit_params.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "util/vrex_proto.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace tech_info {

inline const std::string IDC_COMMANDS = "platform/idc-board/";

struct TechInfoShell {
    TestUnit &unit;
    UnitParams params;
    RequestClient &client = params.client;

    explicit TechInfoShell(TestUnit &u) : unit(u) {}

    // Connects, and waits until the idc-board is there: its commands answer.
    bool ready()
    {
        return test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }) &&
               test_wait_for([&] { return exec(IDC_COMMANDS, "cli-script --help") == 0; });
    }

    // Runs a command line on the instance at path (empty: a global command) with privilege 5.
    int exec(const std::string &path, const std::string &line, std::string *out = nullptr, uint32_t *err = nullptr)
    {
        return run_command(client, path, line, 5, out, err);
    }
    std::string get(const std::string &path) { return params.get(path, 4); }
    bool set(const std::string &path, const std::string &value) { return params.set(path, value, 5); }
    mode_t mode(const char *file)
    {
        struct stat st;
        EXPECT_EQ(stat(unit.path(file).c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }
    std::string events()
    {
        std::string out;
        exec("management/mng-services/event-service/event-log/", "show", &out);
        return out;
    }
    // The number of the event log's newest record (the log lists it first); 0 when it has none.
    int newest_event()
    {
        std::istringstream in(events());
        for (std::string l; std::getline(in, l);)
            if (record_number(l) >= 0)
                return record_number(l);
        return 0;
    }
    // The event log's records newer than the one numbered `newest` (see newest_event).
    std::string events_after(int newest)
    {
        std::istringstream in(events());
        std::string out;
        for (std::string l; std::getline(in, l) && (newest == 0 || record_number(l) != newest);)
            out += l + "\n";
        return out;
    }
    // A record's line begins with its number, as "12  :"; -1 for another line.
    static int record_number(const std::string &l)
    {
        if (l.size() < 5 || l[4] != ':' || !isdigit(static_cast<unsigned char>(l[0])))
            return -1;
        return std::atoi(l.c_str());
    }
    TmuxSession shell()
    {
        return TmuxSession({test_build_dir() + "/src/vrexsh"}, {"QOMD_ROOT=" + unit.root, "COLUMNS=120"}, 120, 60);
    }
    // On a cleared screen, types a line and waits until the shell is back at the idc-board
    // prompt right after the text `then`.
    static bool cleared(TmuxSession &t)
    {
        t.key("C-l");
        return test_wait_for([&] {
            std::string screen = t.screen();
            return screen.substr(0, screen.find_last_not_of("\n ") + 1) == "platform/idc-board>";
        });
    }
    static bool line(TmuxSession &t, const std::string &text, const std::string &then)
    {
        if (!cleared(t))
            return false;
        t.type(text);
        t.key("Enter");
        return t.wait_for(then + "\nplatform/idc-board>");
    }
};

}  // namespace tech_info
