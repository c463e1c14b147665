// Helpers shared by the tests: files, the unit log and simulated units.
#pragma once

#include <functional>
#include <sys/types.h>
#include <utility>
#include <vector>
#include <string>

// The whole text of a file ("" when it cannot be read).
std::string test_read_file(const std::string &path);
void test_write_file(const std::string &path, const std::string &text);
void test_remove_tree(const std::string &path);
// A fresh private directory under /tmp.
std::string test_make_dir(const char *tag = "qomd");

// The unit log of this test program's root ("/var/log/qomd.log") and how much of it
// exists now, so a test can look only at what it caused.
std::string test_unit_log();
size_t test_unit_log_mark();
std::string test_unit_log_since(size_t mark);
// The lines of a unit log at error level or above, each with its line feed: what an
// operator or a developer must act on.
std::string test_log_faults(const std::string &log);

// Waits up to timeout_ms for cond(); true when it became true. The defaults of the waits
// here allow for a heavily loaded machine: they only matter when the condition never comes.
bool test_wait_for(const std::function<bool()> &cond, int timeout_ms = 30000);
// A datagram socket on the backplane of the shelf or pair laid out in dir (sim/shelf, sim/pair),
// where every unit's address answers; it may bind any address (a unit's, or one of the
// shelf's network that no unit has, TEST_SHELF_STRANGER) and send from it. -1 when it
// cannot be made.
int test_shelf_socket(const std::string &dir);
inline constexpr const char *TEST_SHELF_STRANGER = "10.250.0.99";
// Moves the calling thread to a network namespace of its own, its loopback up: the threads
// it starts and the programs they run from then on share it, as the units of a shelf share
// theirs, so no other account of the machine reaches what they serve. Call it before the
// engine or any unit starts, from the thread that starts them; once a program (a later call
// gives the first one's result). The units it starts then (TestUnit::up) join it, and
// their remote engine daemons serve there. 0, or -1.
int test_own_network();
// The path that names that network for nsenter --net, "" while the program has none.
const std::string &test_network_handle();

// Whether the process has ended: gone, or a zombie whose threads have all ended (its files
// are closed, its memory released). Whatever reaps a unit's orphaned daemons may take
// seconds to do it; a test need not wait for that.
bool test_process_ended(pid_t pid);
// Field n (from 3, the state, as proc(5) numbers them) of /proc/PID/stat; "" when the
// process is gone.
std::string test_proc_stat_field(pid_t pid, int field);

// Runs a program (argument vector, no shell) with extra environment entries; returns its
// exit status and fills out with stdout+stderr.
int test_run(const std::vector<std::string> &argv, std::string *out,
             const std::vector<std::string> &env = {}, const std::string &input = "");
// Starts a program the same way and leaves its standard input (*to_child) and output
// (*from_child, with its errors too when with_stderr) to the caller; its pid, or -1.
pid_t test_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int *to_child,
                 int *from_child, bool with_stderr);

// Starts a program that ends with this test process however it ends (its output appended to
// the file out, its input none), environment entries first; its pid, or -1. Between fork and
// exec the child makes only async-signal-safe calls, so a process with threads may use it.
pid_t test_spawn_tied(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      const std::string &out);

// Runs fn in a forked child of this test process (an engine of its own, a process that
// ends as the unit would): the child's exit status (fn's result), or -1 when it did not exit.
// Only while this process runs no other thread: the child has a copy of the calling thread
// alone, and a lock another thread held then (one of the sanitizers' allocator) stays held.
int test_in_child(const std::function<int()> &fn);

// One command to a simulator's control socket: its reply without the final line feed, or
// for a command answered with lines ending in ".", those lines.
std::string test_sim_command(int fd, const std::string &line, bool multi);
// The same on a fresh connection to the socket at ctl (a unit's "sim/rfu.ctl"); "no answer"
// when nothing listens there.
std::string test_sim_ask(const std::string &ctl, const std::string &line, bool multi = false);

// The inputs kept for a libFuzzer target (fuzz/corpus/<target>/), by file name.
std::vector<std::pair<std::string, std::string>> test_fuzz_corpus(const char *target);

// The build and source folders.
std::string test_build_dir();
std::string test_source_dir();
// The build's program `rel` ("src/vrexsh") as a copy that every account of the machine may
// run. A test that runs a program as another account runs this copy: the folders above a
// checkout may be closed to other accounts (a clone in /root, or under a private temporary
// folder), and the build's own programs are out of their reach there. Copied once a test
// program, into a folder of its own under /tmp; "" when it cannot be made.
std::string test_program_for_accounts(const std::string &rel);

// Compares a transcript with the golden one of its command family (tests/golden/FAMILY.txt);
// QOMD_UPDATE_GOLDEN=1 in the environment rewrites the golden file from actual. The figures of
// an entity's statistics line are compared as '#' (they depend on how busy the machine was).
void test_check_golden(const char *family, const std::string &actual);

// An event log as "show" prints it with each record's sequence number as "#": the numbers
// depend on what else the unit reported meanwhile (its radio link's traps, for one).
std::string test_event_numbers_steady(const std::string &log);

// A board description for sim/unit: the source tree's sim/board with items changed ("name",
// "value" as the file writes it: a number or a "quoted text"; an empty value drops the
// item). An item the file lacks is added to its section: the hardware inventory's, or the
// production inventory's after "[production]".
typedef std::vector<std::pair<std::string, std::string>> TestBoardItems;
std::string test_board(const TestBoardItems &hw, const TestBoardItems &production = {});

// A simulated unit started with sim/unit in a root of its own.
struct TestUnit {
    std::string root;
    explicit TestUnit(const char *tag = "unit");
    ~TestUnit();
    // Starts the unit's qomd with the extra environment entries ("TMOUT=2").
    int up(const std::vector<std::string> &env = {});
    int down();
    // Opens the unit to the machine's other accounts, as a board's root is open to its users:
    // its folder reachable, and its shells (which sim/unit links into the build) copies in the
    // root that they may run (test_program_for_accounts). For a test that acts as another account on the
    // unit, after up(). 0, or -1.
    int open_to_accounts() const;
    std::string path(const char *fixed) const { return root + fixed; }
    std::string log() const { return test_read_file(root + "/var/log/qomd.log"); }
    // Gives the unit this board description (sim/board), for its next "up".
    void board(const std::string &text) const;
    // The transcript of a vrexsh script (-l -s) run on the unit; *rc gets its exit status.
    // The script's confirmation questions read their answers from answers, one a line
    // ("yes\n" confirms one); without them each is refused.
    std::string shell(const std::string &lines, int *rc = nullptr, const std::string &answers = "") const;
    // Waits until the far-end module has made its link entities, which it does on its first
    // tick: listings of the whole tree taken after it are the same on every machine.
    bool settle() const;
    // settle(), then waits until the outdoor unit is connected and its type applied to the
    // tree: the firmware upload shown (sim-odu's model has one), the links' entities made.
    // A start that configures the switch takes long enough for a listing to fall on either
    // side of it.
    bool settle_tree() const;
    // Waits until the unit's XML side has registered its commands and built the module index
    // (the alarms' interface numbers): the daemon serves requests before that, and makes the
    // "xml-interface" instance after it.
    bool xml_ready() const;
};
