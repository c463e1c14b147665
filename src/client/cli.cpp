// vrexsh: the unit's CLI shell and its users' login shell. A line-editing prompt over the
// engine's data model: browse instances like directories, get and set parameters, run
// the commands the engine's modules register; Tab completion and the "?" help come from
// what the engine reports at that moment.
// Built with VREX_OLDER_PROTOCOL the same source is v0_vrexsh, the shell for engines that
// serve only the older request format on "/tmp/vrex"; vrexsh becomes it when it finds one.
#include "client/cli_words.h"
#include "client/vrex_client.h"

#include "util/bytes.h"
#include "util/decimal.h"
#include "util/log.h"
#include "util/time_scale.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

namespace {

#ifdef VREX_OLDER_PROTOCOL
constexpr bool OLDER = true;
constexpr const char *CLI_VERSION = "1.27";
constexpr const char *WORD_BREAKS = " .\t/+";
#else
constexpr bool OLDER = false;
constexpr const char *CLI_VERSION = "2.13.7";
constexpr const char *WORD_BREAKS = " \t/+";
#endif
constexpr int MAX_PROMPT_LEN = 200;
constexpr int MAX_MATCHES = 99;
constexpr int HISTORY_LINES = 200;
constexpr int REMOTE_TIMEOUT_MS = 30000;
constexpr int PARAM_TYPE_BUFFER = 1;
constexpr int LISTING_WIDTH = 80;

// Completion kinds of the built-ins' arguments.
enum { COMP_NONE = 0, COMP_COMMAND = 1, COMP_ENTITY = 2, COMP_PARAM_ALL = 3, COMP_PARAM_SET = 4, COMP_VALUE = 6 };

struct ShellState {
    ENTITY_ID current = 0;
    volatile sig_atomic_t exit_flag = 0;
    int idle_timeout = 0;
    bool remote = false;
    char remote_addr[16] = {0};
    bool pager = true;
    bool connected = true;
    std::string current_line;
    int columns = 80;
    char **argv = nullptr;
    char **envp = nullptr;
    bool key_flag = false;
    // Ctrl-C came: the line being typed, or the output and questions of the line being
    // run, are abandoned. Cleared when the next line starts.
    volatile sig_atomic_t interrupted = 0;
    bool line_dropped = false;  // Ctrl-C ended the line readline was reading
};

ShellState g;

// Arms the idle time-out (0 disarms it). It is a session time, so in tests it runs on the
// engine's time scale (QOMD_TIME_SCALE) like the engine's own; unscaled it is whole seconds.
void arm_idle_alarm()
{
    static const uint32_t us_per_ms = util_env_time_scale();
    uint64_t us = uint64_t(g.idle_timeout > 0 ? g.idle_timeout : 0) * 1000 * us_per_ms;
    itimerval t{};
    t.it_value.tv_sec = time_t(us / 1000000);
    t.it_value.tv_usec = suseconds_t(us % 1000000);
    setitimer(ITIMER_REAL, &t, nullptr);
}

using Words = std::vector<std::string>;

struct CLI_CMD {
    const char *name;
    const char *info;
    int (*handler)(int argc, char **argv);
    int comp1;
    int comp2;
};

int cmd_list(int argc, char **argv);
int cmd_get(int argc, char **argv);
int cmd_set(int argc, char **argv);
int cmd_help(int argc, char **argv);
int cmd_cd(int argc, char **argv);
int cmd_exit(int argc, char **argv);
int cmd_logout(int argc, char **argv);
int cmd_version(int argc, char **argv);
int cmd_cls(int argc, char **argv);
#ifdef VREX_OLDER_PROTOCOL
int cmd_shell(int argc, char **argv);
#endif

const CLI_CMD builtins[] = {
    {"ls", "list entities", cmd_list, COMP_NONE, COMP_NONE},
    {"get", "get parameter", cmd_get, COMP_PARAM_ALL, COMP_NONE},
    {"set", "set parameter", cmd_set, COMP_PARAM_SET, COMP_VALUE},
    {"help", "help", cmd_help, COMP_NONE, COMP_NONE},
    {"cd", "change directory", cmd_cd, COMP_ENTITY, COMP_NONE},
    {"exit", "exit CLI", cmd_exit, COMP_NONE, COMP_NONE},
    {"logout", "logout from CLI", cmd_logout, COMP_NONE, COMP_NONE},
    {"cli-ver", "cli version", cmd_version, COMP_NONE, COMP_NONE},
    {"cls", "clear screen", cmd_cls, COMP_NONE, COMP_NONE},
#ifdef VREX_OLDER_PROTOCOL
    {"shell", "enter secondary shell", cmd_shell, COMP_NONE, COMP_NONE},
#endif
};

const CLI_CMD *find_builtin(const std::string &name)
{
    for (const CLI_CMD &c : builtins)
        if (name == c.name)
            return &c;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Words and paths

std::string entity_path(ENTITY_ID id)
{
    char path[256] = {0};
    if (DM_GetEntityPath(id, path) != OK)
        return {};
    return path;
}

std::string join_path(const std::string &dir, const std::string &name)
{
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

int cli_resolve_path(ENTITY_ID start, const char *path, ENTITY_ID *out)
{
    ENTITY_ID cur = start;
    const char *p = path;
    if (*p == '/') {
        cur = 0;
        ++p;
    }
    while (std::strncmp(p, "..", 2) == 0) {
        ENTITY_ID parent = 0;
        if (DM_GetEntityParent(cur, &parent) != OK) {
            printf("wrong entity path\n");
            return ERROR;
        }
        cur = parent;
        p += 2;
        if (*p == '/')
            ++p;
    }
    if (std::strncmp(p, "./", 2) == 0)
        p += 2;
    if (*p != '\0' && *p != ' ') {
        char epath[256] = {0};
        if (DM_GetEntityPath(cur, epath) != OK)
            return ERROR;
        std::string full = join_path(epath, p);
        ENTITY_ID id = 0;
        if (DM_EntityFind(full.c_str(), &id) != OK)
            return ERROR;
        if (get_privilege() != 4 && DM_EntityHidden(id) == 1)
            return ERROR;
        cur = id;
    }
    *out = cur;
    return OK;
}

// The instance named by the part of a word before its last "/" (the current instance
// when there is none) and the word's last part.
int split_word(const std::string &word, ENTITY_ID *inst, std::string *last)
{
    size_t s = word.rfind('/');
    *inst = g.current;
    *last = word;
    if (s == std::string::npos)
        return OK;
    std::string dir = s == 0 ? std::string("/") : word.substr(0, s);
    *last = word.substr(s + 1);
    return cli_resolve_path(g.current, dir.c_str(), inst);
}

int param_path(const std::string &word, std::string *out)
{
    ENTITY_ID inst;
    std::string last;
    if (split_word(word, &inst, &last) != OK)
        return ERROR;
    char epath[256] = {0};
    if (DM_GetEntityPath(inst, epath) != OK)
        return ERROR;
    *out = std::string(epath);
    if (out->empty() || out->back() != '/')
        *out += '/';
    *out += last;
    return OK;
}

void print_err(const char *fallback)
{
    char text[256] = {0};
    int code = get_err();
    if (code != 0 && DM_GetStrErr(code, 255, text) == OK && text[0] != '\0')
        printf("%s\n", text);
    else
        printf("%s", fallback);
}

// ---------------------------------------------------------------------------------------
// Outside programs

// Runs a program with an argument vector and the default signal mask; its exit status,
// or -1 when it could not be started.
int run_program(const std::vector<std::string> &args)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        unmask_signals();
        std::vector<char *> av;
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool cli_confirm(const char *text)
{
    if (g.interrupted)
        return false;
    rl_bind_key('\t', rl_insert);
    printf("%s", text);
    fflush(stdout);
    g.line_dropped = false;
    char *answer = readline("Are you sure? (yes/no):");
    rl_bind_key('\t', rl_complete);
    // Input that ended leaves the question's line open.
    if (answer == nullptr)
        printf("\n");
    bool yes = answer != nullptr && !g.line_dropped && std::strcmp(answer, "yes") == 0;
    free(answer);
    return yes;
}

const char *REJECTED = "Operation rejected by user. Type 'yes' to confirm operation\n";

// ---------------------------------------------------------------------------------------
// Listings

void cli_print_wrapped(const char *text, int indent, int width)
{
    if (width < 1)
        width = 1;
    std::string s(text);
    if (s.empty()) {
        printf("\n");
        return;
    }
    bool first = true;
    auto emit = [&](const std::string &piece) {
        if (first)
            printf("%s\n", piece.c_str());
        else
            printf("%*s%s\n", indent, " ", piece.c_str());
        first = false;
    };
    size_t w = size_t(width);
    while (s.size() > w) {
        size_t cut = w, next = w;
        if (s[w] == ' ') {
            next = w + 1;
        } else {
            size_t pos = s.rfind(' ', w - 1);
            if (pos != std::string::npos && pos >= 1) {
                cut = pos;
                next = pos + 1;
            }
        }
        emit(s.substr(0, cut));
        s.erase(0, next);
    }
    emit(s);
}

struct NameInfo {
    std::string name, info;
};

// The commands of an instance, as the engine lists them.
int instance_commands(ENTITY_ID id, std::vector<NameInfo> *out)
{
    char name[64] = {0}, info[256] = {0};
    int session = 0;
    int res = CMD_GetFirstCommand(id, name, info, &session);
    if (res == ERROR)
        return ERROR;
    while (res == 1) {
        out->push_back({name, info});
        name[0] = info[0] = '\0';
        res = CMD_GetNextCommand(session, name, info);
    }
    return OK;
}

int cmd_help(int, char **)
{
    std::vector<NameInfo> rows;
    for (const CLI_CMD &c : builtins)
        rows.push_back({c.name, c.info});
    std::vector<NameInfo> own, root;
    if (g.current != 0)
        instance_commands(g.current, &own);
    instance_commands(0, &root);
    rows.insert(rows.end(), own.begin(), own.end());
    for (const NameInfo &r : root) {
        bool shadowed = std::any_of(own.begin(), own.end(), [&](const NameInfo &o) { return o.name == r.name; });
        if (!shadowed)
            rows.push_back(r);
    }
    size_t longest = 0;
    for (const NameInfo &r : rows)
        longest = std::max(longest, r.name.size());
    int w = int(longest) + 3;
    printf("%-*s-%s\n", w, "Name", "Info");
    printf("%s\n", std::string(LISTING_WIDTH, '-').c_str());
    for (const NameInfo &r : rows) {
        printf("%-*s", w, r.name.c_str());
        cli_print_wrapped(r.info.c_str(), w, LISTING_WIDTH - w);
    }
    printf("\n");
    return OK;
}

struct ParamRow {
    std::string name;
    int instances;
};

int param_rows(ENTITY_ID id, std::vector<ParamRow> *out)
{
    char name[64] = {0};
    int instances = 0, session = 0;
    int res = DM_GetFirstParam(id, name, &instances, &session);
    if (res == ERROR)
        return ERROR;
    while (res == 1) {
        out->push_back({name, instances});
        name[0] = '\0';
        res = DM_GetNextParam(session, name, &instances);
    }
    return OK;
}

std::string param_label(const ParamRow &r) { return r.name + "(" + std::to_string(r.instances) + ")"; }

int find_param_width(const std::vector<ParamRow> &rows)
{
    size_t longest = 0;
    for (const ParamRow &r : rows)
        longest = std::max(longest, param_label(r).size());
    return int(longest) + 3;
}

int cmd_list_params_mode(bool settable)
{
    std::vector<ParamRow> rows;
    int err = param_rows(g.current, &rows);
    DM_CHECK(err == ERROR, ERROR);
    int w = find_param_width(rows);
    std::string dir = entity_path(g.current);
    for (const ParamRow &r : rows) {
        if (settable && DM_CanSet(g.current, r.name.c_str()) == 0)
            continue;
        char info[256] = {0};
        DM_GetParamInfo(join_path(dir, r.name).c_str(), info);
        printf("%-*s", w, param_label(r).c_str());
        cli_print_wrapped(info, w, LISTING_WIDTH - w);
    }
    printf("\n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Built-in commands

int cmd_list(int, char **)
{
    ENTITY_ID child = 0;
    int session = 0;
    int res = DM_GetEntityFirstChild(g.current, &child, &session);
    DM_CHECK(res == ERROR, ERROR);
    while (res == 1) {
        if (DM_EntityHidden(child) != 1) {
            char name[128] = {0}, info[256] = {0};
            DM_GetEntityFullName(child, name);
            DM_GetEntityInfo(child, info);
            printf("%s - %s\n", name, info);
        }
        res = DM_GetEntityNextChild(session, &child);
    }
    printf("\n");
    return OK;
}

int cmd_get(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0') {
        printf("parameter name missing\n");
        return OK;
    }
    std::string path;
    char text[256] = {0};
    if (param_path(argv[1], &path) == OK && DM_GetParam(path.c_str(), 255, text, 0) != ERROR) {
        text[255] = '\0';
        printf("%s\n", text);
    } else {
        print_err("get operation failed\n");
    }
    return OK;
}

#ifdef VREX_OLDER_PROTOCOL
// The older shell takes a value word for every type (checked before): without a double
// quote in the line the value is the rest of the line from the value word's last
// occurrence, so a text may hold blanks.
int set_value(char **argv, const std::string &, std::string *value)
{
    const std::string &line = g.current_line;
    size_t at = line.rfind(argv[2]);
    *value = line.find('"') == std::string::npos && at != std::string::npos ? line.substr(at) : argv[2];
    return OK;
}
#else
// The raw rest of the current line after the parameter word: the word is looked for
// after the command word, so "set et x" does not find "et" inside "set".
int buffer_value(const std::string &word, std::string *value)
{
    const std::string &line = g.current_line;
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos)
        return ERROR;
    start = line.find(' ', start);
    if (start == std::string::npos)
        return ERROR;
    size_t at = line.find(word, start);
    if (at == std::string::npos)
        return ERROR;
    size_t blank = line.find(' ', at + word.size());
    *value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    return OK;
}

// A buffer's value is the rest of the line; every other type takes the value word. A
// value must be typed: a buffer is emptied only by an explicit "" (a set without one would
// silently wipe a name or text the operator only meant to look at).
int set_value(char **argv, const std::string &path, std::string *value)
{
    int type = -1;
    DM_GetParamType(path.c_str(), &type);
    if (type == PARAM_TYPE_BUFFER) {
        if (buffer_value(argv[1], value) != OK)
            return ERROR;
        if (value->find_first_not_of(' ') == std::string::npos) {
            printf("value missing\n");
            return ERROR;
        }
        if (value->find('"') != std::string::npos)
            *value = cli_unquote_text(*value);
        return OK;
    }
    if (argv[2] == nullptr || argv[2][0] == '\0') {
        printf("value missing\n");
        return ERROR;
    }
    *value = argv[2];
    return OK;
}
#endif

int cmd_set(int argc, char **argv)
{
    // Every built-in of the older shell gives 0.
    const int failed = OLDER ? OK : ERROR;
    if (argc < 2 || argv[1][0] == '\0') {
        printf("parameter name missing\n");
        return failed;
    }
    if (OLDER && (argc < 3 || argv[2][0] == '\0')) {
        printf("value missing\n");
        return failed;
    }
    std::string path, value;
    if (param_path(argv[1], &path) != OK) {
        print_err("set operation failed\n");
        return failed;
    }
    if (set_value(argv, path, &value) != OK)
        return failed;
    // The older shell asks about the value word, and a refusal ends the command silently.
    char text[512] = {0};
    int res = DM_GetParamConfirmationText(path.c_str(), OLDER ? argv[2] : value.c_str(), text, 510);
    if (res == OK && text[0] != '\0' && !cli_confirm(text)) {
        if constexpr (!OLDER)
            printf("%s", REJECTED);
        return failed;
    }
    if (res != ERROR)
        res = DM_SetParam(path.c_str(), 0, value.c_str(), 0);
    if (res == ERROR)
        print_err("set operation failed\n");
    return OLDER ? OK : res;
}

int cmd_cd(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0')
        return OK;
    ENTITY_ID id = 0;
    if (cli_resolve_path(g.current, argv[1], &id) != OK) {
        print_err("Entity not exist\n");
        return ERROR;
    }
    g.current = id;
    return OK;
}

#ifdef VREX_OLDER_PROTOCOL
// Whether this session may leave the CLI for a shell: from privilege 3 on, as "exit" of
// the newer shell allows. A RADIUS login (LOGNAME_RADIUS) has a level of its own that the
// engine keeps under its RADIUS name and the older format cannot ask for; the privilege
// this shell holds is that of the local account the login was mapped to, which says
// nothing of the user, so such a session gets no shell at all.
bool may_leave_for_shell(bool root_group)
{
    if (getenv("LOGNAME_RADIUS") != nullptr)
        return false;
    return root_group || get_privilege() > 2;
}

int cmd_exit(int, char **)
{
    if (!may_leave_for_shell(false))
        g.exit_flag = 1;
    else
        run_program({"bash"});
    return OK;
}

int cmd_shell(int, char **)
{
    char value[256] = {0};
    int err = DM_GetEnv("SECONDARY_SHELL", value);
    DM_CHECK(err == ERROR, ERROR);
    if (may_leave_for_shell(getegid() == 0)) {
        alarm(0);
        fflush(stdout);
        system_unmasked(value);
        arm_idle_alarm();
    }
    return OK;
}
#else
int cmd_exit(int, char **)
{
    if (get_privilege() < 3 || g.remote || getuid() == 0)
        g.exit_flag = 1;
    else
        run_program({"bash"});
    return OK;
}
#endif

int cmd_logout(int, char **) { exit(0); }

int cmd_version(int, char **)
{
    printf("%s\n", CLI_VERSION);
    return OK;
}

int cmd_cls(int, char **)
{
    run_program({"clear"});
    return OK;
}

int cli_debug(int argc, char **argv)
{
    if (argc < 2)
        return OK;
    std::string opt = argv[1];
    int number = 0;
    bool numbered = argc >= 3 && parse_decimal(argv[2], INT32_MIN, INT32_MAX, &number);
    if (argc >= 3 && !numbered && (opt == "privilege" || opt == "client")) {
        printf("Bad %s: %s\n", opt.c_str(), argv[2]);
        return OK;
    }
    if constexpr (OLDER) {
        if (opt == "privilege" && numbered && getgid() == 0)
            set_privelege(number);
        return OK;
    }
    if (opt == "no-less") {
        g.pager = false;
    } else if (opt == "yes-less") {
        g.pager = true;
    } else if (numbered && getgid() == 0) {
        if (opt == "privilege")
            set_privelege(number);
        else if (opt == "client")
            set_client_id(number);
    }
    return OK;
}

int cli_engine_command(int argc, char **argv)
{
    if (std::strcmp(argv[0], "cli_debug") == 0)
        return cli_debug(argc, argv);
    ENTITY_ID inst;
    std::string name;
    if (split_word(argv[0], &inst, &name) == OK) {
        char text[256] = {0};
        if (CMD_GetCommandConfirmationText(inst, name.c_str(), argc > 1 ? argv[1] : "", text, 255) == OK &&
            !cli_confirm(text)) {
            if constexpr (!OLDER)
                printf("%s", REJECTED);
            return OK;
        }
    }
    int res = CMD_ExecCommand(g.current, argv[0], g.current_line.c_str());
    if (res == ERROR)
        print_err("operation failed\n");
    return res;
}

int cli_exec_line(const char *line)
{
    Words words = cli_tokenize(line);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    if (const CLI_CMD *c = find_builtin(words[0]))
        return c->handler(argc, argv.data());
    return cli_engine_command(argc, argv.data());
}

// ---------------------------------------------------------------------------------------
// Completion and "?"

std::vector<std::string> g_matches;
size_t g_match_next = 0;

void add_match(const char *text, const std::string &cand)
{
    if (g_matches.size() >= size_t(MAX_MATCHES))
        return;
    if (cand.compare(0, std::strlen(text), text) == 0)
        g_matches.push_back(cand);
}

bool brackets_balanced(const std::string &s)
{
    return std::count(s.begin(), s.end(), '[') == std::count(s.begin(), s.end(), ']');
}

void auto_complete_entity(const char *text, const std::string &word)
{
    ENTITY_ID inst = g.current;
    size_t s = word.rfind('/');
    if (s != std::string::npos) {
        std::string dir = s == 0 ? std::string("/") : word.substr(0, s);
        if (cli_resolve_path(g.current, dir.c_str(), &inst) != OK)
            return;
    }
    rl_completion_suppress_append = 1;
    ENTITY_ID child = 0;
    int session = 0;
    int res = DM_GetEntityFirstChild(inst, &child, &session);
    DM_CHECK(res == ERROR, );
    while (res == 1) {
        if (DM_EntityHidden(child) != 1) {
            char name[128] = {0};
            DM_GetEntityFullName(child, name);
            add_match(text, std::string(name) + "/");
        }
        res = DM_GetEntityNextChild(session, &child);
    }
}

void auto_complete_command(const char *text, const std::string &word)
{
    ENTITY_ID inst = g.current;
    size_t s = word.rfind('/');
    if (s != std::string::npos) {
        auto_complete_entity(text, word);
        rl_completion_suppress_append = 0;
        std::string dir = s == 0 ? std::string("/") : word.substr(0, s);
        if (cli_resolve_path(g.current, dir.c_str(), &inst) != OK)
            return;
    }
    for (const CLI_CMD &c : builtins)
        add_match(text, c.name);
    std::vector<NameInfo> own, root;
    instance_commands(inst, &own);
    for (const NameInfo &c : own)
        add_match(text, c.name);
    instance_commands(0, &root);
    for (const NameInfo &c : root)
        if (CMD_IsCommand(inst, c.name.c_str()) != 1)
            add_match(text, c.name);
}

void auto_complete_param(const char *text, const std::string &arg1, bool settable)
{
    size_t s = arg1.rfind('/');
    std::string last = s == std::string::npos ? arg1 : arg1.substr(s + 1);
    std::string index;
    if (brackets_balanced(last)) {
        size_t open = last.find('['), close = last.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            index = last.substr(open, close - open + 1);
    }
    ENTITY_ID inst;
    std::string ignored;
    if (split_word(arg1, &inst, &ignored) == OK) {
        std::vector<ParamRow> rows;
        param_rows(inst, &rows);
        for (const ParamRow &r : rows) {
            if (settable && DM_CanSet(inst, r.name.c_str()) == 0)
                continue;
            std::string cand = r.name;
            if (r.instances > 1) {
                size_t dot = cand.rfind('.');
                if (!index.empty())
                    cand.insert(dot == std::string::npos ? cand.size() : dot, index);
                else
                    cand = (dot == std::string::npos ? cand : cand.substr(0, dot)) + "[";
            }
            add_match(text, cand);
        }
    }
    auto_complete_entity(text, arg1);
    if (g_matches.empty() && !brackets_balanced(text))
        g_matches.push_back(std::string(text) + "]");
    if (g_matches.size() == 1) {
        char end = g_matches[0].empty() ? '\0' : g_matches[0].back();
        rl_completion_suppress_append = end == '[' || end == '/';
    } else {
        rl_completion_suppress_append = 0;
    }
}

// Iterations the engine advances with a state word; bounded so a state that never moves
// cannot hang the shell.
constexpr int MAX_OPTION_CALLS = 1000;

std::vector<std::string> param_values(const std::string &path);

void auto_complete_value(const char *text, const std::string &arg1)
{
    rl_completion_suppress_append = 1;
    std::string path;
    if (param_path(arg1, &path) != OK)
        return;
    for (const std::string &v : param_values(path))
        add_match(text, v);
}

void auto_complete_option(const char *text, const Words &words)
{
    ENTITY_ID inst;
    std::string name;
    if (split_word(words[0], &inst, &name) != OK)
        return;
    int index = 0;
    for (int n = 0; n < MAX_OPTION_CALLS; ++n) {
        char option[256] = {0};
        int before = index;
        if (CMD_GetCmdOption(inst, name.c_str(), &index, rl_line_buffer, option) != OK)
            break;
        add_match(text, option);
        if (index == before)
            break;
    }
}

void complete_kind(int kind, const char *text, const Words &words)
{
    switch (kind) {
    case COMP_COMMAND:
        auto_complete_command(text, words.back());
        break;
    case COMP_ENTITY:
        auto_complete_entity(text, words.back());
        break;
    case COMP_PARAM_ALL:
    case COMP_PARAM_SET:
        auto_complete_param(text, words[1], kind == COMP_PARAM_SET);
        break;
    case COMP_VALUE:
        auto_complete_value(text, words[1]);
        break;
    default:
        break;
    }
}

char *cli_completion_entry(const char *text, int state)
{
    if (state == 0) {
        g_matches.clear();
        g_match_next = 0;
        Words words = cli_tokenize(rl_line_buffer);
        const CLI_CMD *b = find_builtin(words[0]);
        if (words.size() == 1)
            auto_complete_command(text, words.back());
        else if (b && words.size() <= 3)
            complete_kind(words.size() == 2 ? b->comp1 : b->comp2, text, words);
        else if (!b)
            auto_complete_option(text, words);
    }
    if (g_match_next < g_matches.size())
        return strdup(g_matches[g_match_next++].c_str());
    g_matches.clear();
    return nullptr;
}

void cli_display_matches(char **matches, int count, int longest)
{
    int per_row = std::max(1, (g.columns + 1) / (longest + 1));
    printf("\n");
    for (int i = 1; i <= count; ++i) {
        bool row_end = (i % per_row) == 0 || i == count;
        if (row_end)
            printf("%s\n", matches[i]);
        else
            printf("%-*s", longest + 1, matches[i]);
    }
    fflush(stdout);
    rl_forced_update_display();
}

// The listing of a built-in's first argument.
void list_kind(int kind)
{
    if (kind == COMP_ENTITY)
        cmd_list(0, nullptr);
    else if (kind == COMP_PARAM_ALL || kind == COMP_PARAM_SET)
        cmd_list_params_mode(kind == COMP_PARAM_SET);
}

// The values the engine offers for a parameter (as Tab completes them).
std::vector<std::string> param_values(const std::string &path)
{
    std::vector<std::string> values;
    int index = 0;
    for (int n = 0; n < MAX_OPTION_CALLS; ++n) {
        char value[64] = {0};
        int before = index;
        if (DM_GetNextVal(path.c_str(), 50, &index, value) != OK)
            break;
        values.emplace_back(value);
        if (index == before)
            break;
    }
    return values;
}

// A parameter's info and, when it has named values, what it takes. The older shell shows
// the info alone.
void print_param_info(const std::string &word)
{
    std::string path;
    char info[256] = {0};
    if (param_path(word, &path) != OK || DM_GetParamInfo(path.c_str(), info) != OK)
        return;
    printf("%s\n", info);
    if constexpr (OLDER)
        return;
    std::string takes;
    for (const std::string &v : param_values(path))
        takes += (takes.empty() ? "" : ", ") + v;
    if (!takes.empty())
        printf("Values: %s\n", takes.c_str());
}

// The older shell always starts a new line and never types the "?"; after "set" and its
// parameter word it also shows that parameter's info.
int cli_help_key(int, int)
{
    Words words = cli_tokenize(rl_line_buffer);
    const CLI_CMD *b = find_builtin(words[0]);
    size_t n = words.size();
    bool set_word = b != nullptr && words[0] == "set";
    if (!OLDER && b != nullptr && (n > 3 || (n == 3 && set_word && !words[2].empty()))) {
        rl_insert_text("?");
        return 0;
    }
    if (OLDER || n <= 2 || b == nullptr || set_word)
        printf("\n");
    if (n <= 1) {
        cmd_help(0, nullptr);
    } else if (b == nullptr) {
        std::string line;
        for (size_t i = 0; i + 1 < n; ++i)
            line += words[i] + " ";
        line += " --help";
        CMD_ExecCommand(g.current, words[0].c_str(), line.c_str());
    } else {
        if (n == 2)
            list_kind(b->comp1);
        if (set_word && (n == 3 || (OLDER && n == 2)))
            print_param_info(words[1]);
    }
    fflush(stdout);
    rl_on_new_line();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Hooks given to the client library

#ifndef VREX_OLDER_PROTOCOL
// The older build gives the library no print hook: it pages print replies itself.
void cli_print(const CLIENT_REPLY *reply, FILE **pager)
{
    // After Ctrl-C the rest of the line's output is not shown (the pager, which had the
    // key too, has ended).
    if (g.interrupted)
        return;
    if (!g.pager) {
        if (reply->chunk_len > 0) {
            fwrite(reply->data, 1, reply->chunk_len, stdout);
            fflush(stdout);
        }
        return;
    }
    if (*pager == nullptr) {
        fflush(stdout);
        FILE *fh = popen(VREX_PAGER, "w");
        DM_CHECK(fh == NULL, );
        *pager = fh;
    }
    if (reply->chunk_len > 0)
        fwrite(reply->data, 1, reply->chunk_len, *pager);
}
#endif

// Waits until the terminal has a line for us; false when Ctrl-C came first. A read of a
// terminal would go on after the key, so the wait is a poll that the key ends.
bool wait_for_terminal_line()
{
    if (!isatty(STDIN_FILENO))
        return !g.interrupted;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (!g.interrupted) {
        int r = ppoll(&p, 1, nullptr, &old);
        if (r > 0 || (r < 0 && errno != EINTR))
            break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return !g.interrupted;
}

// A line the engine asks for, read without echo when hidden is 1 (a password). Ctrl-C
// answers none, which the command takes as an empty answer.
char *CLI_input_line(const char *prompt, int hidden)
{
    printf("%s", prompt);
    fflush(stdout);
    termios saved{};
    bool quiet = hidden == 1 && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios t = saved;
        t.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    char buf[1024];
    char *input = wait_for_terminal_line() ? fgets(buf, sizeof buf, stdin) : nullptr;
    if (quiet || (hidden == 1 && input != nullptr)) {
        // A hidden answer is never shown: the line ends here, typed or read from a script's input.
        if (quiet)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        printf("\n");
        fflush(stdout);
    }
    if (g.interrupted) {
        if (!quiet)
            printf("\n");
        return nullptr;
    }
    DM_CHECK(input == NULL, nullptr);
    buf[strcspn(buf, "\n")] = '\0';
    return strdup(buf);
}

#ifndef VREX_OLDER_PROTOCOL
// Commands of the remote engine's forms that may run on this terminal: never through a
// shell, and only these programs.
const char *const remote_programs[] = {"ping", "telnet", "/usr/local/sbin/imish", "/usr/local/sbin/vrexsh"};

int run_remote_command(const char *command)
{
    if (std::strpbrk(command, "|&;<>()$`\\\"'*?[]{}~!#\n") != nullptr) {
        printf("command refused: %s\n", command);
        return -1;
    }
    std::vector<std::string> args;
    for (const std::string &w : cli_tokenize(command))
        if (!w.empty())
            args.push_back(w);
    bool allowed = !args.empty() && std::any_of(std::begin(remote_programs), std::end(remote_programs),
                                                 [&](const char *p) { return args[0] == p; });
    if (!allowed) {
        printf("command refused: %s\n", command);
        return -1;
    }
    return run_program(args);
}

// The form "<line> ; echo $? > <file> ; sync " asks for the line's exit status in a
// file: the shell writes that file itself, privately, instead of a shell redirection.
const char STATUS_MID[] = " ; echo $? > ";
const char STATUS_END[] = " ; sync ";

int run_local_command(const char *command)
{
    std::string cmd(command), result_file;
    size_t mid = cmd.rfind(STATUS_MID);
    size_t endlen = sizeof STATUS_END - 1;
    if (mid != std::string::npos && cmd.size() >= endlen && cmd.compare(cmd.size() - endlen, endlen, STATUS_END) == 0 &&
        cmd.size() - endlen > mid + sizeof STATUS_MID - 1) {
        result_file = cmd.substr(mid + sizeof STATUS_MID - 1, cmd.size() - endlen - mid - (sizeof STATUS_MID - 1));
        if (result_file.find(' ') == std::string::npos)
            cmd.resize(mid);
        else
            result_file.clear();
    }
    int raw = system_unmasked(cmd.c_str());
    int status = raw == -1 ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
    if (!result_file.empty()) {
        int fd = client_open_private_file(result_file.c_str());
        if (fd >= 0) {
            std::string text = std::to_string(status < 0 ? 127 : status) + "\n";
            ssize_t w = write(fd, text.data(), text.size());
            (void)w;
            fsync(fd);
            close(fd);
        }
    }
    return status;
}

int cli_run_cmd(const char *command)
{
    if (g.interrupted)
        return -1;
    alarm(0);
    int status = g.remote ? run_remote_command(command) : run_local_command(command);
    arm_idle_alarm();
    return status == 0 ? 0 : -1;
}

// Only the older request server answered: its own shell takes over, with this one's
// arguments and environment. When it cannot be started the library speaks the older
// format on the socket itself.
int cli_connect()
{
    int sock = g.remote ? client_Init_External(g.remote_addr, REMOTE_TIMEOUT_MS) : client_Init();
    if (sock >= 0 && get_client_protocol() == 0) {
        std::string older = unit_path("/usr/local/sbin/v0_vrexsh");
        execve(older.c_str(), g.argv, g.envp);
    }
    return sock;
}
#else
int cli_connect() { return client_Init(); }
#endif

int cli_get_privilege()
{
#ifndef VREX_OLDER_PROTOCOL
    const char *radius = getenv("LOGNAME_RADIUS");
    if (radius) {
        set_privelege(4);
        uint8_t level[4];
        be_put32(level, uint32_t(-1));
        DM_GetUserCred(radius, 4, level);
        DM_LoginUser(radius);
        set_privelege(int(be_get32(level)));
        return OK;
    }
#endif
    int level = -1;
    if (DM_GetPrivilegeLevel(int(getegid()), &level) != OK)
        return ERROR;
    set_privelege(level);
    return OK;
}

void cli_connect_and_identify()
{
    g.current = 0;
    set_socket(cli_connect());
    set_uid(int(getuid()));
#ifdef VREX_OLDER_PROTOCOL
    // The older engines know no client kinds; they are told the login instead.
    if (cli_get_privilege() == OK) {
        const char *login = getlogin();
        if (login != nullptr)
            DM_LoginUser(login);
    }
#else
    set_client_id(CLIENT_CLI);
    cli_get_privilege();
#endif
}

void cli_reconnect(const CLIENT_MSG *msg)
{
    if constexpr (!OLDER)
        util_scaled_sleep_ms(1000);
    if (get_socket() != -1)
        close(get_socket());
    set_socket(-1);
    int sock = cli_connect();
    if (sock >= 0) {
        set_socket(sock);
        if (msg->header.privilege != uint32_t(-1) || cli_get_privilege() == OK) {
            g.connected = true;
            return;
        }
    }
    if (g.connected)
        printf("Please wait for application to initialize...\n");
    g.connected = false;
}

void cli_remote_lost(const CLIENT_MSG *) { g.exit_flag = 1; }

#ifndef VREX_OLDER_PROTOCOL
void cli_find_ip()
{
    const char *ip = getenv("REMOTEHOST");
    if (ip == nullptr)
        ip = getenv("SSH_CLIENT");
    if (ip == nullptr)
        return;
    char *ip_copy = strdup(ip);
    DM_CHECK(ip_copy == NULL, );
    ip_copy[strcspn(ip_copy, " ")] = '\0';
    DM_SetClientIp(ip_copy);
    free(ip_copy);
}
#endif

// ---------------------------------------------------------------------------------------
// Prompt, idle time-out and the main loop

// The prompt, or none (logged) when the expansion does not fit.
bool expand_prompt(const char *tmpl, std::string *out)
{
    std::string p;
    size_t rp = 0;
    for (const char *t = tmpl; *t; ++t) {
        if (*t == '\\' && t[1] != '\0') {
            ++t;
            if (*t == 'H') {
                char host[256] = {0};
                int room = MAX_PROMPT_LEN - int(p.size());
#ifdef VREX_OLDER_PROTOCOL
                if (room > 1 && gethostname(host, size_t(std::min(room, 255))) == 0) {
                    host[std::min(room, 255) - 1] = '\0';
                    p += host;
                }
#else
                if (room > 1 && DM_GetHostName(host, std::min(room, 255)) == OK)
                    p += host;
#endif
            } else if (*t == 'w') {
                p += entity_path(g.current);
            } else {
                p += *t;
            }
        } else {
            p += *t;
        }
        if (p.size() - rp > size_t(MAX_PROMPT_LEN)) {
            DM_CHECK_LINE("p-rp > MAX_PROMPT_LEN");
            return false;
        }
    }
    *out = p;
    return true;
}

void cli_read_tmout()
{
    char value[256] = {0};
    if (DM_GetEnv("TMOUT", value) != OK || value[0] == '\0')
        return;
    char *end = nullptr;
    long t = strtol(value, &end, 10);
    if (*end != '\0' || t < 0)
        return;
    g.idle_timeout = int(t);
    setenv("TMOUT", value, 1);
}

#ifdef VREX_OLDER_PROTOCOL
// The terminal as it was before readline first took it, put back by the idle time-out,
// which cannot call readline's own clean-up from a signal handler.
struct termios saved_tty;
bool have_saved_tty = false;

void cli_save_tty() { have_saved_tty = tcgetattr(STDIN_FILENO, &saved_tty) == 0; }

void cli_alarm(int)
{
    static const char msg[] = "\ndisconnecting due to inactivity - good bye\n";
    if (have_saved_tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
    ssize_t w = write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)w;
    sleep(1);
    if (get_socket() >= 0)
        close(get_socket());
    _exit(0);
}
#else
void cli_alarm(int)
{
    static const char msg[] = "\ndisconnecting due to inactivity - good bye\n";
    ssize_t w = write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)w;
    g.exit_flag = 1;
    if (get_socket() >= 0)
        close(get_socket());
    raise(SIGTERM);
}
#endif

int cli_getc(FILE *stream)
{
    g.key_flag = true;
    arm_idle_alarm();
    return rl_getc(stream);
}

void cli_sigint(int) { g.interrupted = 1; }

// The shell's signal mask: SIGPIPE (a pager that quits early) and SIGTTIN blocked.
void block_shell_signals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGPIPE);
    sigaddset(&mask, SIGTTIN);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Takes a SIGPIPE left pending by a pager that quit while output still came: readline
// unblocks signals while it handles Ctrl-C, and the pending one would end the shell then.
void drop_pending_sigpipe()
{
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    timespec none{};
    while (sigtimedwait(&pipe_set, nullptr, &none) == SIGPIPE) {
    }
}

// The key that ends a line for Ctrl-C, put into readline's input after the keys typed
// before it: C-\, which a terminal never passes on (it is its quit signal).
constexpr int ABANDON_KEY = 0x1c;

// Ends the line being read and drops it: the prompt comes again on a new line, a
// confirmation question takes it as a refusal.
int cli_abandon_line(int count, int key)
{
    g.line_dropped = true;
    return rl_newline(count, key);
}

// Ctrl-C while readline waits for a key: readline polls its input with an event hook,
// which runs once it has handled the key's signal.
int cli_interrupt_hook()
{
    if (!g.interrupted)
        return 0;
    g.interrupted = 0;
    // Readline's own handling of the key unblocks what was blocked before it (SIGPIPE
    // among them, which a pager that quit would then deliver).
    block_shell_signals();
    g.key_flag = true;
    rl_stuff_char(ABANDON_KEY);
    return 0;
}

// The event hook while the pager is on: Ctrl-C, and the idle time-out read again.
int cli_event_hook()
{
    cli_interrupt_hook();
    static time_t last = 0;
    static long counted = 0;
    time_t now = time(nullptr);
    if (now != last) {
        last = now;
        if (counted % 60 == 0)
            cli_read_tmout();
        ++counted;
    }
    return 0;
}

// Runs a script file, showing each line. The newer shell numbers the lines, skips empty
// ones, refuses non-ASCII ones and stops at the first failure; the older one runs every
// line as read. The last line's result, or -1 when the file cannot be opened.
int cli_run_script(const char *file)
{
    FILE *f = fopen(file, "r");
    if (f == nullptr)
        return ERROR;
    // A script line is at most this long; a longer one is refused whole, never split into
    // several commands.
    constexpr size_t MAX_SCRIPT_LINE = 999;
    char *line = nullptr;
    size_t room = 0;
    int number = 0, result = OK;
    for (ssize_t got; (got = getline(&line, &room, f)) >= 0;) {
        ++number;
        size_t len = size_t(got);
        bool newline = len > 0 && line[len - 1] == '\n';
        if (len - (newline ? 1 : 0) > MAX_SCRIPT_LINE) {
            if constexpr (!OLDER)
                printf("%d: ", number);
            printf("line longer than %zu characters refused\n", MAX_SCRIPT_LINE);
            result = ERROR;
            fflush(stdout);
            if (!OLDER)
                break;
            continue;
        }
        if constexpr (OLDER)
            printf("%s", line);
        else
            printf("%d: %s%s", number, line, newline ? "" : "\n");
        if (!OLDER && (line[0] == '\n' || line[0] == '\0'))
            continue;
        line[strcspn(line, "\n")] = '\0';
        g.current_line = line;
        g.interrupted = 0;
        result = OLDER || is_ascii_7(line) ? cli_exec_line(line) : ERROR;
        fflush(stdout);
        // Ctrl-C also ends the script.
        if (g.interrupted) {
            result = ERROR;
            break;
        }
        if (!OLDER && result == ERROR)
            break;
    }
    free(line);
    fclose(f);
    return result;
}

// The older shell is connected before its options and gives a script's result no weight.
void cli_script_option(const char *file, bool then_exit)
{
#ifndef VREX_OLDER_PROTOCOL
    if (get_socket() == -1)
        cli_connect_and_identify();
    cli_find_ip();
#endif
    int res = cli_run_script(file);
    if (then_exit) {
        fflush(stdout);
        if (get_socket() >= 0)
            close(get_socket());
        exit(res == OK ? 0 : 1);
    }
}

void cli_parse_options(int argc, char **argv)
{
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, OLDER ? ":i:l" : ":i:lr:s:")) != -1) {
        switch (c) {
        case 'i':
            cli_script_option(optarg, false);
            break;
        case 'l':
            g.pager = false;
            break;
        case 'r':
            g.remote = true;
            snprintf(g.remote_addr, sizeof g.remote_addr, "%s", optarg);
            break;
        case 's':
            cli_script_option(optarg, true);
            break;
        case ':':
            fprintf(stderr, "missing argument\n");
            break;
        default:
            fprintf(stderr, "bad argument\n");
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv, char **envp)
{
    g.argv = argv;
    g.envp = envp;
    log_open(OLDER ? "v0_vrexsh" : "vrexsh");
    setenv("LESSSECURE", "1", 0);

    rl_readline_name = OLDER ? "v0_vrexsh" : "vrexsh";
    rl_completion_entry_function = cli_completion_entry;
    rl_getc_function = cli_getc;
    rl_completer_word_break_characters = const_cast<char *>(WORD_BREAKS);
    rl_completion_display_matches_hook = cli_display_matches;
    rl_variable_bind("print-completions-horizontally", "on");
    if constexpr (!OLDER)
        stifle_history(HISTORY_LINES);

    const char *cols = getenv("COLUMNS");
    g.columns = cols ? atoi(cols) : 0;
    if (g.columns <= 0)
        g.columns = 80;

    block_shell_signals();
    // Ctrl-C never ends the session: it abandons the line being typed or run.
    struct sigaction int_action{};
    int_action.sa_handler = cli_sigint;
    int_action.sa_flags = SA_RESTART;
    sigemptyset(&int_action.sa_mask);
    sigaction(SIGINT, &int_action, nullptr);

    rl_bind_key('?', cli_help_key);
    rl_bind_key(ABANDON_KEY, cli_abandon_line);
#ifdef VREX_OLDER_PROTOCOL
    // The older shell is connected and greeted before its options (and scripts) run.
    cli_connect_and_identify();
    CMD_ExecCommand(0, ".startup", ".startup");
    cli_parse_options(argc, argv);
    cli_save_tty();
    signal(SIGALRM, cli_alarm);
    set_get_input_func(CLI_input_line);
#else
    set_print_out(cli_print);
    // Before the options: a script's commands that ask for a line (a password) read it from
    // standard input, as its confirmations do, instead of being answered with nothing.
    set_get_input_func(CLI_input_line);

    cli_parse_options(argc, argv);

    signal(SIGALRM, cli_alarm);
    set_run_cmd_function(cli_run_cmd);
    if (get_socket() == -1)
        cli_connect_and_identify();
#endif
    // Readline polls its input when it has an event hook, and then never sees the end of
    // input that is not a terminal's: the shell would wait for ever at the end of a pipe.
    if (isatty(STDIN_FILENO))
        rl_event_hook = g.pager ? cli_event_hook : cli_interrupt_hook;
    set_reconnect_func(g.remote ? cli_remote_lost : cli_reconnect);
#ifndef VREX_OLDER_PROTOCOL
    cli_find_ip();
    CMD_ExecCommand(0, ".startup", ".startup");
#endif
    cli_read_tmout();
    arm_idle_alarm();

    while (!g.exit_flag) {
        char tmpl[256] = {0};
        if (DM_GetEnv("DPROMPT", tmpl) != OK)
            snprintf(tmpl, sizeof tmpl, "%s", "\\w>");
        std::string prompt;
        if (!expand_prompt(tmpl, &prompt))
            prompt.clear();
        // A Ctrl-C of the line that ran has done its work.
        g.interrupted = 0;
        g.line_dropped = false;
        drop_pending_sigpipe();
        char *line = readline(prompt.c_str());
        if (line != nullptr && g.line_dropped)
            line[0] = '\0';
        if (line == nullptr) {
            g.exit_flag = 1;
        } else if (line[0] != '\0') {
            if (!OLDER && !is_ascii_7(line)) {
                printf("Bad character in input line\n");
            } else {
                g.current_line = line;
                cli_exec_line(line);
                fflush(stdout);
                add_history(line);
            }
        }
        free(line);
        if (!OLDER && !g.key_flag)
            g.exit_flag = 1;
        g.key_flag = false;
    }
    if (get_socket() >= 0)
        close(get_socket());
    return 0;
}
