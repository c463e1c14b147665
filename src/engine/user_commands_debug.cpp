// The engine's debug sub-commands ("debug <name> ..."): technicians' tools that dump, test
// and change the parameters of the branch the user stands on, set its alarms and events,
// show statistics and the tree, write the description files from the running model, and
// probe memory, locks, clocks and processes. Each handler gets the whole line: argv[0] is
// "debug", argv[1] its own name, its arguments start at argv[2].
#define DM_LOG_FILE "user_commands"
#include "engine/vrex.h"
#include "util/decimal.h"
#include "util/text_util.h"
#include "util/util_linux.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <mcheck.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The order matters beyond completion: user_mask_cmd and cmd_inhibit_cmd look a word up here with
// DM_FindStrInArray and take index 0 to mean "yes". Swapping the two words would turn both
// commands around.
const char *const yes_no[] = {"yes", "no"};
const char *const cleared_raised[] = {"cleared", "raised"};
const char *const notify_normal[] = {"notify", "normal"};
const char *const system_unmasked_words[] = {"system", "unmasked"};
const char *const clear_show[] = {"clear", "show"};

// ---------------------------------------------------------------------------------------
// Help, arguments and completion

// The listing text of a sub-command.
std::string debug_info(const char *name)
{
    char entry[MAX_NAME_LEN];
    const char *info = nullptr;
    // The scan starts at the beginning of the listing with a zero iterator and stops at the first
    // entry whose name matches. A name that is not registered, or one without a text, gives an
    // empty string, so help() and usage() print an empty line for it.
    uint64_t it = 0;
    while (sCMD_DebugGetNext(entry, &info, &it) == OK)
        if (strcmp(entry, name) == 0)
            return info != nullptr ? info : "";
    return "";
}

// "--help" as the last word: "<cr>" once the sub-command takes no further argument, else
// its listing text, which names its arguments. True when the help was printed.
bool help(int argc, char **argv, int takes)
{
    if (!CMD_IsHelp(argc, argv))
        return false;
    // Three words are not arguments: "debug", the name and "--help" itself. With takes 2, "debug
    // inhibit speed --help" has argc 4, so 1 >= 2 fails and the listing text is printed; "debug
    // inhibit speed yes --help" has argc 5, so 2 >= 2 holds and "<cr>" is printed. A sub-command
    // with takes 0 gets "<cr>" at once.
    if (argc - 3 >= takes)
        CMD_printf("<cr>\n");
    else
        CMD_printf("%s\n", debug_info(argv[1]).c_str());
    return true;
}

// Fewer arguments than a sub-command needs: its listing text, and a failure.
int usage(char **argv)
{
    CMD_printf("%s\n", debug_info(argv[1]).c_str());
    return ERROR;
}

// Argument n counts from 0 after the sub-command's name, so n 0 is argv[2]. An argument that was
// not given is nullptr: with argc 4, n 1 gives argv[3] and n 2 gives nullptr. Callers pass that
// nullptr on or test for it.
const char *arg(int argc, char **argv, int n) { return n + 2 < argc ? argv[n + 2] : nullptr; }

// The words of a list at the position of argument n (argc 3 completes the first).
template <size_t N>
int complete_words(int argc, int n, const char *const (&words)[N], int *state, char *option)
{
    // The word being completed is already counted in argc, so argument n is under the cursor when
    // argc is n + 3. At another position ERROR means there is nothing to offer.
    return argc == n + 3 ? CMD_CompleteFromList(state, option, words, int(N)) : ERROR;
}

// The parameter names of the instance (of one type, or any with -1) in creation order.
int complete_param(ENTITY_ID id, int type, int *state, char *option)
{
    // Gives one candidate per call. *state holds how many were given before; the walk starts again
    // from the first parameter, passes over that many matches and returns the next. With *state 2,
    // two matches are skipped, the third is copied to option and *state becomes 3. ERROR ends the
    // list.
    char name[MAX_NAME_LEN];
    uint32_t session = 0;
    int seen = 0;
    for (int more = DM_GetFirstParam(id, name, nullptr, &session); more == 1;
         more = DM_GetNextParam(session, name, nullptr)) {
        int t = -1;
        // The type filter comes before the count, so *state numbers only the matching parameters.
        // Counting first would skip or repeat candidates whenever other types lie between them.
        if (type != -1 && (DM_GetParamTypeByName(id, name, &t) != OK || t != type))
            continue;
        if (seen++ == *state) {
            // The walk is left before its end here, so its session is closed by hand.
            DM_ClearSession(session);
            snprintf(option, CMD_OPTION_LEN, "%s", name);
            (*state)++;
            return OK;
        }
    }
    return ERROR;
}

int complete_command(ENTITY_ID id, int *state, char *option)
{
    // Works as complete_param does, with *state as the number of commands already offered, but
    // over the instance's commands and without a type filter.
    char name[MAX_NAME_LEN];
    uint32_t session = 0;
    int seen = 0;
    for (int more = CMD_GetFirstCommand(id, name, nullptr, &session); more == 1;
         more = CMD_GetNextCommand(session, name, nullptr)) {
        if (seen++ == *state) {
            DM_ClearSession(session);
            snprintf(option, CMD_OPTION_LEN, "%s", name);
            (*state)++;
            return OK;
        }
    }
    return ERROR;
}

int param_then_yes_no(ENTITY_ID id, int argc, char **, int *state, char *option)
{
    // At argc 3 the first argument is being typed and gets parameter names; complete_words then
    // answers for argc 4 with yes or no, and with ERROR further on.
    return argc == 3 ? complete_param(id, -1, state, option) : complete_words(argc, 1, yes_no, state, option);
}

int alarm_then_yes_no(ENTITY_ID id, int argc, char **, int *state, char *option)
{
    return argc == 3 ? complete_param(id, PARAM_ALARM, state, option) : complete_words(argc, 1, yes_no, state, option);
}

int command_then_yes_no(ENTITY_ID id, int argc, char **, int *state, char *option)
{
    return argc == 3 ? complete_command(id, state, option) : complete_words(argc, 1, yes_no, state, option);
}

int param_names(ENTITY_ID id, int argc, char **, int *state, char *option)
{
    return argc == 3 ? complete_param(id, -1, state, option) : ERROR;
}

int first_yes_no(ENTITY_ID, int argc, char **, int *state, char *option)
{
    return complete_words(argc, 0, yes_no, state, option);
}

int first_cleared_raised(ENTITY_ID, int argc, char **, int *state, char *option)
{
    return complete_words(argc, 0, cleared_raised, state, option);
}

int first_notify_normal(ENTITY_ID, int argc, char **, int *state, char *option)
{
    return complete_words(argc, 0, notify_normal, state, option);
}

int second_system_unmasked(ENTITY_ID, int argc, char **, int *state, char *option)
{
    // Index 1, because the first argument of "exec" is the command line itself, which has no list
    // to complete from.
    return complete_words(argc, 1, system_unmasked_words, state, option);
}

int first_clear_show(ENTITY_ID, int argc, char **, int *state, char *option)
{
    return complete_words(argc, 0, clear_show, state, option);
}

// ---------------------------------------------------------------------------------------
// What the walks over a branch read of a parameter

struct ParamFacts {
    // A copy of the fields, taken in one go under the lock, so the walkers can print and call the
    // engine without holding it. When found is false the other fields keep these defaults; type -1
    // then matches no wanted type.
    bool found = false;
    int type = -1;
    uint32_t flags = 0;
    int privilege = 0;
    int first = 0;
    bool inhibited = false;
    std::string info;
    int pm_intervals = 0;
};

ParamFacts facts(ENTITY_ID id, const char *name)
{
    ParamFacts f;
    // The lock covers the lookup and the copying, since param and its base are read through engine
    // pointers. It is released on return, and nothing in the result points back into the
    // parameter.
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr)
        return f;
    const PARAM_BASE *base = param->param_base;
    f.found = true;
    f.type = base->type;
    f.flags = base->flags;
    f.privilege = base->privilege;
    f.first = base->first_index;
    f.inhibited = sDM_IsParamInhibited(param) != 0;
    f.info = base->info;
    // Only a PM parameter's desc is read as DM_PM_DESC; the type is checked before the cast
    // because desc is an untyped pointer whose meaning depends on it. Without a descriptor
    // pm_intervals stays 0.
    if (base->type == PARAM_PM && base->desc != nullptr)
        f.pm_intervals = static_cast<const DM_PM_DESC *>(base->desc)->intervals;
    DM_ErrnoSet(0);
    return f;
}

std::string param_path(ENTITY_ID id, const char *name, int index)
{
    // An empty result is the failure mark: callers test path.empty() and fall back to the bare
    // parameter name in their messages.
    char path[MAX_PATH_LEN] = "";
    if (DM_GetParamPath(id, name, index, path) != OK)
        return "";
    return path;
}

// An instance's path without the leading slash ("" for the root).
std::string entity_path(ENTITY_ID id)
{
    char path[MAX_PATH_LEN] = "";
    DM_GetEntityPath(id, path);
    return path;
}

// The pair of counters the tests of a branch keep.
struct Tally {
    int good = 0;
    int errors = 0;
};

// ---------------------------------------------------------------------------------------
// Parameter dumps and tests

struct ShowAll {
    // Counts each index tried, the failed ones included, so errors is a part of lines and not an
    // addition to it.
    int lines = 0;
    int errors = 0;
};

int showall_param(ENTITY_ID id, const char *name, int count, void *arg)
{
    auto *s = static_cast<ShowAll *>(arg);
    ParamFacts f = facts(id, name);
    // Inhibited parameters and those of INTERNAL_LVL are passed over without a line and without
    // being counted, so the summary's total covers only what was tried for output.
    if (!f.found || f.inhibited || f.privilege == INTERNAL_LVL)
        return OK;
    // For a PM parameter the walk's count is replaced by its number of intervals plus one. With 4
    // intervals and a first index of 0, indexes 0 to 4 are printed.
    if (f.type == PARAM_PM)
        count = f.pm_intervals + 1;
    for (int index = f.first; index < f.first + count; index++) {
        std::string path = param_path(id, name, index);
        char value[MAX_PATH_LEN] = "";
        s->lines++;
        // The path is tested first, so no read is tried for an index that has no path. A failed
        // index is reported and counted, and the loop goes on with the next one.
        if (path.empty() || DM_GetParamByName(id, name, index, sizeof value, value, DO_DEF) != OK) {
            CMD_printf("error getting %s\n", path.empty() ? name : path.c_str());
            s->errors++;
            continue;
        }
        CMD_printf("%s=%s\n", path.c_str(), value);
    }
    return OK;
}

int showall_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    uint32_t flags = 0, mask = 0;
    // The first argument sets flags and mask alike, so "showall 0x4" asks for the parameters that
    // have that bit set. A second argument replaces only the mask, which allows asking for a bit
    // that is clear: flags 0 with mask 0x4. Base 0 accepts decimal, 0x hexadecimal and
    // leading-zero octal.
    if (const char *f = arg(argc, argv, 0))
        flags = mask = uint32_t(strtoul(f, nullptr, 0));
    if (const char *m = arg(argc, argv, 1))
        mask = uint32_t(strtoul(m, nullptr, 0));
    CMD_printf("*** showall Start ***\n");
    ShowAll s;
    DM_DoAllBranch(id, flags, mask, &s, showall_param);
    CMD_printf("showall Summary [%x;%x]: total=%d,error=%d\n", flags, mask, s.lines, s.errors);
    // Errors met during the walk are already in the summary. The engine's error code is cleared so
    // that none of them is left behind a command that returns OK.
    DM_ErrnoSet(0);
    return OK;
}

int showall_time_param(ENTITY_ID id, const char *name, int count, void *arg)
{
    int type = -1;
    // Only integers are read, so the average is over one kind of read. The result of each read is
    // not looked at: a failing read takes time too and is counted like the others.
    if (DM_GetParamTypeByName(id, name, &type) != OK || type != PARAM_INTEGER)
        return OK;
    for (int index = 1; index <= count; index++) {
        uint32_t value = 0;
        DM_IntGetByName(id, name, index, &value, DO_MEM);
        (*static_cast<int *>(arg))++;
    }
    return OK;
}

int showall_time_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    CMD_printf("*** showall Start ***\n");
    int reads = 0;
    uint32_t start = uint32_t(DM_GetTimeMs());
    DM_DoAllBranch(id, 0, 0, &reads, showall_time_param);
    int ms = int(DM_ElapsedMs(start));
    // The average is in microseconds: 50 ms for 2000 reads gives 50 * 1000 / 2000 = 25. The
    // product is taken in 64 bits because it would pass the int range after about 36 minutes, and
    // a branch without integers gives 0 instead of a division by zero.
    CMD_printf("showall Summary: total=%d,time =%d[ms], avarage[us]=%d \n", reads, ms,
               reads > 0 ? int(int64_t(ms) * 1000 / reads) : 0);
    DM_ErrnoSet(0);
    return OK;
}

int infoall_param(ENTITY_ID id, const char *name, int, void *arg)
{
    // Parameters whose name begins with "entity-" are left out and do not count towards the total.
    if (strncmp(name, "entity-", 7) == 0)
        return OK;
    ParamFacts f = facts(id, name);
    if (!f.found)
        return OK;
    CMD_printf("\n ----- %s -----\n", param_path(id, name, f.first).c_str());
    CMD_printf("%s\n", f.info.c_str());
    {
        // facts() returned copies and dropped the lock, so the parameter is looked up again, and
        // may be gone by now. info_op gets the live parameter and therefore runs with the lock
        // held; the braces release it before the count goes up.
        DM_LOCK_SCOPE();
        DM_PARAM *param = sDM_FindParam(id, name);
        if (param != nullptr && param->param_base->info_op != nullptr)
            param->param_base->info_op(param, f.first);
    }
    (*static_cast<int *>(arg))++;
    return OK;
}

int infoall_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    int total = 0;
    DM_DoAllBranch(id, 0, 0, &total, infoall_param);
    CMD_printf("\n infoall summary: total=%d\n", total);
    DM_ErrnoSet(0);
    return OK;
}

// The persistent parameters of the branch, then those kept in the configuration store.
void walk_stored(ENTITY_ID id, void *arg, DM_DOALL_FUNC fn)
{
    // Flags and mask are the same bit in each call, which selects the parameters that have it set.
    // The two walks know nothing of each other: a parameter with both flags is handed to fn twice
    // and counted twice.
    DM_DoAllBranch(id, PARAM_PERSISTANCE, PARAM_PERSISTANCE, arg, fn);
    DM_DoAllBranch(id, PARAM_SYS_CONFIG, PARAM_SYS_CONFIG, arg, fn);
}

int check_default_param(ENTITY_ID id, const char *name, int count, void *arg)
{
    // Each index is read twice as text, once as it is and once as its default, and the two strings
    // are compared. A failed read and a value off its default both count as errors, which is why
    // the summary names them together. The leading number is the count of indexes done before, so
    // it starts at 0.
    auto *t = static_cast<Tally *>(arg);
    ParamFacts f = facts(id, name);
    if (!f.found || f.inhibited)
        return OK;
    for (int index = f.first; index < f.first + count; index++) {
        char current[300] = "", def[300] = "";
        int got_current = DM_GetParamByName(id, name, index, sizeof current, current, DO_DEF);
        int got_def = DM_GetParamByName(id, name, index, sizeof def, def, DO_DEFAULT);
        std::string path = param_path(id, name, index);
        if (got_current != OK || got_def != OK || path.empty()) {
            CMD_printf("%d) error #%d in %d-%s:\n default is:%s while curr is:%s", t->good + t->errors, t->errors,
                       int(id), name, def, current);
            t->errors++;
        } else if (strcmp(current, def) != 0) {
            CMD_printf("%d) Non default error #%d in %s: default=%s while curr=%s\n", t->good + t->errors, t->errors,
                       path.c_str(), def, current);
            t->errors++;
        } else {
            CMD_printf("%d) param %s is in it's default (=%s)\n", t->good + t->errors, path.c_str(), current);
            t->good++;
        }
    }
    return OK;
}

// A test of the stored parameters of the branch: its heading, a line per parameter or
// index, and its summary of the total and the errors.
int stored_test(ENTITY_ID id, int argc, char **argv, const char *heading, const char *summary, DM_DOALL_FUNC fn)
{
    if (help(argc, argv, 0))
        return OK;
    Tally t;
    CMD_printf("%s", heading);
    walk_stored(id, &t, fn);
    // The caller's summary is itself the format string, so it must contain exactly two int
    // conversions, the total first and the errors second. The heading goes through "%s" and may
    // hold anything.
    CMD_printf(summary, t.good + t.errors, t.errors);
    DM_ErrnoSet(0);
    return OK;
}

int check_default_cmd(ENTITY_ID id, int argc, char **argv)
{
    return stored_test(id, argc, argv, "*** check-default Start ***\n",
                       "\n check-default Summary: total=%d, err or not default=%d\n", check_default_param);
}

// The access flags of every set of the range test: no store write, so the configuration
// on file stays as it was.
constexpr uint32_t RANGE_SET = DO_HOOK | DO_MEM | DO_NOTIFY | DO_TEST;

// One error line of the range test.
template <typename... A>
void range_error(Tally *t, const char *fmt, A... args)
{
    // The error number is passed first, so fmt must begin with a conversion for it, followed by
    // those for args. It is printed before being raised: the first error is #0.
    CMD_printf(fmt, t->errors, args...);
    t->errors++;
}

// Sets value with the range test's flags and reads the parameter back: true when the set
// succeeded; *read_back gets what the read gave (false when it failed).
bool set_and_read(ENTITY_ID id, const char *name, int index, uint32_t value, uint32_t *now, bool *read_back)
{
    // The read is done even when the set was refused, because the range test needs to see which
    // value a refused set left behind. RANGE_SET changes the value in memory and runs the hooks,
    // so the running unit does see the new value.
    bool set = DM_IntSetByName(id, name, index, value, RANGE_SET) == OK;
    *now = 0;
    *read_back = DM_IntGetByName(id, name, index, now, DO_DEF) == OK;
    return set;
}

int test_range_param(ENTITY_ID id, const char *name, int count, void *arg)
{
    // For each index the steps build on one another: the value is set to itself, then to its
    // default, then to min-1, then to up to 12 values from the minimum on, and last to max+1. Each
    // out-of-range step expects to find the value that the step before it left, so the steps
    // cannot be reordered freely.
    auto *t = static_cast<Tally *>(arg);
    ParamFacts f = facts(id, name);
    if (!f.found || f.inhibited)
        return OK;
    log_notice("test all range test started");
    for (int index = f.first; index < f.first + count; index++) {
        std::string path = param_path(id, name, index);
        int type = -1;
        // The type is asked for by path, so this also proves that the path resolves. Without it no
        // later message could name the parameter, and the remaining indexes are given up.
        if (path.empty() || DM_GetParamType(path.c_str(), &type) != OK) {
            range_error(t, "err #%d) parm %s - general error 1\n", path.empty() ? name : path.c_str());
            return OK;
        }
        // Parameters that are not integers and the "entity-" ones end here without touching the
        // tally, so they do not appear in the total.
        if (type != PARAM_INTEGER || strncmp(name, "entity-", 7) == 0)
            return OK;
        const char *p = path.c_str();
        uint32_t min = 0, max = 0, is_signed = 0;
        if (DM_GetParamMinMax(p, &min, &max, &is_signed) != OK) {
            range_error(t, "err #%d) parm %s - error in DM_GetParamMinMax\n", p);
            return OK;
        }
        if (DM_SetParamSelf(id, name, index, RANGE_SET) != OK)
            range_error(t, "err #%d) parm %s - set self failed\n ", p);
        uint32_t def = 0, now = 0;
        bool read = false;
        DM_IntGetByName(id, name, index, &def, DO_DEFAULT);
        // The default is first offered with DO_TEST. If the parameter refuses it, the set-and-read
        // check of the default is skipped and not reported as an error.
        if (DM_IntSetByName(id, name, index, def, DO_TEST) == OK) {
            bool set = set_and_read(id, name, index, def, &now, &read);
            if (!set || !read || now != def)
                range_error(t, "err #%d) param %s - set default (%d) failed\n", p, int(def));
        }
        // With a range of 0 to 0xFFFFFFFF no 32-bit value lies outside: min-1 would wrap to
        // 0xFFFFFFFF and max+1 to 0, both valid. The two out-of-range steps are skipped then. With
        // a range of 5 to 8 they try 4 and 9; with 0 to 10, min-1 wraps to 0xFFFFFFFF, which is
        // still out of range and is printed as -1.
        bool full = min == 0 && max == 0xFFFFFFFFu;
        if (!full) {
            bool set = set_and_read(id, name, index, min - 1, &now, &read);
            // This set has to fail and leave the default from the step above in place. A set that
            // succeeds, a read that fails or another value read back are all reported alike.
            if (set || !read || now != def)
                range_error(t, "err #%d) param %s - set min-1 (%d); unexpected value\n", p, int(min - 1));
        }
        // At most 12 values from the minimum on, in the parameter's own order.
        int64_t low = is_signed ? int64_t(int32_t(min)) : int64_t(min);
        // The bounds are widened to 64 bits, by sign when the parameter is signed, so v can step
        // past the largest 32-bit value and the loop ends. A minimum stored as 0xFFFFFFFB becomes
        // -5 when signed: with a maximum of 3 the loop tries -5 to 3, nine values. From 0 to 100
        // it stops after 11, the twelfth.
        int64_t high = is_signed ? int64_t(int32_t(max)) : int64_t(max);
        // Follows the last value that was set successfully, which the max+1 step expects to find
        // unchanged. It starts as the default in case no value of the loop is accepted.
        uint32_t last = def;
        for (int64_t v = low; v <= high && v < low + 12; v++) {
            uint32_t value = uint32_t(v);
            // A value may be refused although it is inside the range. It is passed over and not
            // counted as an error; only values that pass the DO_TEST set have to be stored and
            // read back.
            if (DM_IntSetByName(id, name, index, value, DO_TEST) != OK)
                continue;
            bool set = set_and_read(id, name, index, value, &now, &read);
            if (set)
                last = value;
            if (!set || !read || now != value)
                range_error(t, "err #%d) param %s - set&get val (%d) failed\n", p, int(value));
        }
        if (!full) {
            set_and_read(id, name, index, max + 1, &now, &read);
            // Here only the value left behind is judged, not the result of the set: it has to be
            // the last one the loop stored.
            if (!read || now != last)
                range_error(t, "err #%d) param %s - set max+1 (%d); unexpected value. curr value=%d, last set=%d\n", p,
                            int(max + 1), int(now), int(last));
        }
    }
    CMD_printf("debug param %s - test range success\n", param_path(id, name, f.first).c_str());
    t->good++;
    return OK;
}

int test_range_cmd(ENTITY_ID id, int argc, char **argv)
{
    return stored_test(id, argc, argv, "*** test-range-all Start ***\n", "\n test-range-all Summary: total=%d, err=%d\n",
                       test_range_param);
}

int test_all_param(ENTITY_ID id, const char *name, int count, void *)
{
    ParamFacts f = facts(id, name);
    // Offers each index its own present value with DO_TEST and prints a line only when that is
    // refused. A parameter that is not found is skipped by the loop condition. Nothing is counted,
    // so silence means no refusal was met.
    for (int index = f.first; f.found && index < f.first + count; index++) {
        if (DM_SetParamSelf(id, name, index, DO_TEST) == OK)
            continue;
        char value[MAX_PATH_LEN] = "";
        DM_GetParamByName(id, name, index, sizeof value, value, DO_DEF);
        CMD_printf("test %s failed - value = %s\n", name, value);
    }
    return OK;
}

int test_all_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    log_err("running test all");
    DM_DoAllBranch(id, 0, 0, nullptr, test_all_param);
    DM_ErrnoSet(0);
    return OK;
}

int report_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    return DM_CreateReport("my_test.report");
}

// ---------------------------------------------------------------------------------------
// Parameter and entity state

int limit_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    // Anything but exactly two arguments ends here with OK and changes nothing.
    if (argc != 4)
        return OK;
    int count = 0;
    // Only text that is not a decimal int is refused here. The sign and size of the count are
    // passed on as given, and the result of DM_SetNumOfInstances is the command's result.
    if (!parse_decimal(argv[3], INT32_MIN, INT32_MAX, &count)) {
        CMD_printf("Bad count: %s\n", argv[3]);
        return ERROR;
    }
    return DM_SetNumOfInstances(id, argv[2], count);
}

int inhibit_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    if (argc < 4)
        return usage(argv);
    // The word is matched exactly. Something other than "yes" or "no" changes nothing and still
    // returns OK.
    if (strcmp(argv[3], "yes") == 0)
        return DM_InhibitParam(id, argv[2]);
    if (strcmp(argv[3], "no") == 0)
        return DM_UninhibitParam(id, argv[2]);
    return OK;
}

// "inhibit-count" and "read-only": the requesting instance, the parameter, "yes" to count
// one more request, anything else to release the requester's.
int count_request(ENTITY_ID id, int argc, char **argv, int (*fn)(ENTITY_ID, ENTITY_ID, const char *, int))
{
    if (help(argc, argv, 3))
        return OK;
    if (argc < 5)
        return usage(argv);
    // The first argument is the requester's id, while the parameter belongs to the instance the
    // user stands on. "debug inhibit-count 7 speed yes" becomes fn(7, id, "speed", 1), and any
    // last word but "yes" passes 0. Base 0 takes the id as decimal or 0x hexadecimal; text that is
    // no number gives id 0.
    return fn(ENTITY_ID(strtoul(argv[2], nullptr, 0)), id, argv[3], strcmp(argv[4], "yes") == 0 ? 1 : 0);
}

int inhibit_count_cmd(ENTITY_ID id, int argc, char **argv)
{
    return count_request(id, argc, argv, DM_InhibitCountParam);
}

int read_only_cmd(ENTITY_ID id, int argc, char **argv) { return count_request(id, argc, argv, DM_RoCountParam); }

int entity_inhibit_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    if (argc < 3)
        return usage(argv);
    if (strcmp(argv[2], "yes") == 0)
        return DM_EntityInhibit(id);
    if (strcmp(argv[2], "no") == 0)
        return DM_EntityUninhibit(id);
    return OK;
}

struct EntityDebug {
    // Points into argv, not to a copy. That is enough because the walk finishes before the handler
    // returns.
    const char *value;
    Tally tally;
};

int entity_debug_param(ENTITY_ID id, const char *name, int, void *arg)
{
    // The walk hands over the branch's persistent parameters and this picks out the one by name,
    // at index 1. Instances without it add nothing to either counter, so the summary's number is
    // that of the entities actually set.
    if (strcmp(name, "entity-debug") != 0)
        return OK;
    auto *e = static_cast<EntityDebug *>(arg);
    if (DM_SetParamByName(id, name, 1, 0, e->value, DO_DEF) == OK) {
        e->tally.good++;
        return OK;
    }
    CMD_printf("err (%d) error in set to param %s\n", DM_ErrnoGet(), param_path(id, name, 1).c_str());
    e->tally.errors++;
    return OK;
}

int entity_debug_all_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    if (argc < 3)
        return usage(argv);
    EntityDebug e{argv[2], {}};
    DM_DoAllBranch(id, PARAM_PERSISTANCE, PARAM_PERSISTANCE, &e, entity_debug_param);
    CMD_printf("\n Set entity-debug to %s for %d entites, err=%d\n", e.value, e.tally.good, e.tally.errors);
    DM_ErrnoSet(0);
    return OK;
}

// Every index of every alarm (or event) of the branch, with up to three texts.
struct AlarmSweep {
    int type;
    // Used for alarms only; event_cmd fills in 0 and the event branch of the sweep does not read
    // it.
    int state;
    const char *text[3];
};

int alarm_sweep_param(ENTITY_ID id, const char *name, int count, void *arg)
{
    auto *a = static_cast<AlarmSweep *>(arg);
    ParamFacts f = facts(id, name);
    // This also drops a parameter that was not found, since its type is then -1.
    if (f.type != a->type)
        return OK;
    for (int index = f.first; index < f.first + count; index++) {
        if (a->type == PARAM_ALARM)
            DM_AlarmSetByName(id, name, index, a->state, a->text[0], a->text[1], a->text[2]);
        else
            DM_EventSetByName(id, name, index, a->text[0], a->text[1], a->text[2]);
    }
    return OK;
}

int alarm_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 4))
        return OK;
    if (argc < 3)
        return OK;
    // Only the word "cleared" clears; any other word raises. The texts start after the state word,
    // at argument 1, and a missing one is passed as nullptr.
    AlarmSweep a{PARAM_ALARM, strcmp(argv[2], "cleared") == 0 ? ALARM_CLEAR : ALARM_RAISE,
                 {arg(argc, argv, 1), arg(argc, argv, 2), arg(argc, argv, 3)}};
    DM_DoAllBranch(id, 0, 0, &a, alarm_sweep_param);
    DM_ErrnoSet(0);
    return OK;
}

int event_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 3))
        return OK;
    // An event has no state word, so its texts start at argument 0, one earlier than those of an
    // alarm.
    AlarmSweep a{PARAM_EVENT, 0, {arg(argc, argv, 0), arg(argc, argv, 1), arg(argc, argv, 2)}};
    DM_DoAllBranch(id, 0, 0, &a, alarm_sweep_param);
    DM_ErrnoSet(0);
    return OK;
}

int user_mask_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    if (argc < 4)
        return usage(argv);
    // DM_FindStrInArray gives the word's index in yes_no: 0 for "yes", 1 for "no", -1 for neither.
    // The call below needs 1 to mask and 0 to unmask, so the index is turned around there.
    int mask = DM_FindStrInArray(argv[3], yes_no, 2);
    if (mask == -1)
        return ERROR;
    return DM_AlarmUserMaskByName(id, argv[2], 0, mask == 0 ? 1 : 0);
}

int cmd_inhibit_cmd(ENTITY_ID id, int argc, char **argv)
{
    // Help depends on the position here: right after the name it asks for the command, after the
    // command it asks for yes or no. These tests must come before help(), which would answer both
    // with the listing text; help() is left with the case where both arguments are present and
    // prints "<cr>".
    if (argc > 2 && strcmp(argv[2], "--help") == 0)
        return CMD_printf("Write command to inhibit\n"), OK;
    if (argc > 3 && strcmp(argv[3], "--help") == 0)
        return CMD_printf("type yes or no\n"), OK;
    if (help(argc, argv, 2))
        return OK;
    if (argc < 4)
        return usage(argv);
    int word = DM_FindStrInArray(argv[3], yes_no, 2);
    if (word == -1) {
        CMD_printf("type yes or no\n");
        return ERROR;
    }
    // Index 0 is "yes", so it is passed on as 1 to inhibit, and "no" as 0.
    return CMD_CommandInhibit(id, argv[2], word == 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Statistics and timings

struct StatRow {
    ENTITY_ID id;
    // In the order of the engine's own array: compute count, longest notify queue, longest compute
    // time, longest notify time. The printed columns swap the middle two.
    uint32_t stats[4];
    // The names are copied as strings, so a row does not depend on the engine objects once it is
    // printed later.
    std::string compute_engine, notify_engine;
    bool inhibited;
};

int collect_stats(ENTITY_ID id, void *arg)
{
    DM_Object *obj = sDM_GetObj(id);
    // The root gets no row. Returning 0 for it, as for a missing object, adds nothing to the list.
    if (obj == nullptr || id == DM_ROOT_ID)
        return 0;
    StatRow row{id, {}, obj->compute_engine ? obj->compute_engine->name : "",
                obj->notify_engine ? obj->notify_engine->name : "", (obj->state & DM_STATE_INHIBIT) != 0};
    memcpy(row.stats, obj->stats, sizeof row.stats);
    static_cast<std::vector<StatRow> *>(arg)->push_back(row);
    return 0;
}

int clear_stats(ENTITY_ID id, void *)
{
    // The root's counters are cleared as well, although collect_stats gives it no row.
    if (DM_Object *obj = sDM_GetObj(id))
        memset(obj->stats, 0, sizeof obj->stats);
    return 0;
}

int list_statistics_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    const char *what = arg(argc, argv, 0);
    // "clear" works on the whole tree, whatever branch the user stands on, resets the global
    // compute maximum with it and prints no table.
    if (what != nullptr && strcmp(what, "clear") == 0) {
        DM_EntityDoAll(DM_ROOT_ID, clear_stats, nullptr);
        sDM_ClearComputeMax();
        return OK;
    }
    // Text that is no number gives 0, and with a threshold of 0 no row can fall below it, so the
    // whole list is printed.
    uint32_t threshold = what != nullptr ? uint32_t(strtoul(what, nullptr, 0)) : 0;
    // Taken under the lock, printed without it: a slow client holds up no engine thread.
    std::vector<StatRow> rows;
    DM_EntityDoAll(DM_ROOT_ID, collect_stats, &rows);
    CMD_printf("==================\n");
    CMD_printf("max_compute_time-> %d ms\n", int(sDM_GetComputeMax()));
    CMD_printf("===================\n");
    CMD_PrintFormat(9, "id#path#compute count#max compute time#max notify queue#max notify time#compute engine#"
                       "notify engine#inhibit",
                    '#', 1, 3, 50, 8, 8, 8, 8, 10, 10, 10);
    CMD_printf("%s\n", std::string(79, '=').c_str());
    for (const StatRow &r : rows) {
        // A row is dropped only when all three maxima are below the threshold; the compute count
        // is not compared. With a threshold of 20, {500, 3, 25, 0} is printed because of its 25,
        // and {500, 3, 10, 0} is not.
        if (r.stats[1] < threshold && r.stats[2] < threshold && r.stats[3] < threshold)
            continue;
        char tail[200];
        // stats[2] goes before stats[1] to match the heading, where the compute time precedes the
        // notify queue. The fields are separated by '#', the same mark CMD_PrintFormat is told to
        // split at.
        snprintf(tail, sizeof tail, "#%d#%d#%d#%d#%s#%s#%c", int(r.stats[0]), int(r.stats[2]), int(r.stats[1]),
                 int(r.stats[3]), r.compute_engine.c_str(), r.notify_engine.c_str(), r.inhibited ? 'I' : ' ');
        std::string row = std::to_string(r.id) + "#" + entity_path(r.id) + tail;
        CMD_PrintFormat(9, row.c_str(), '#', 1, 3, 50, 8, 8, 8, 8, 10, 10, 2);
    }
    return OK;
}

struct HookStats {
    bool clear;
    uint32_t threshold;
};

int hook_stats_param(ENTITY_ID id, const char *name, int, void *arg)
{
    auto *h = static_cast<HookStats *>(arg);
    uint32_t took = 0;
    {
        // The lock is held just for the lookup and for one read or reset of hook_time. The row is
        // put together and printed after it is released.
        DM_LOCK_SCOPE();
        DM_PARAM *param = sDM_FindParam(id, name);
        if (param == nullptr)
            return OK;
        if (h->clear)
            param->hook_time = 0;
        took = param->hook_time;
    }
    // Clearing prints nothing. Otherwise a time equal to the threshold is still listed: with 5, a
    // hook that took 5 ms appears and one of 4 ms does not.
    if (h->clear || took < h->threshold)
        return OK;
    std::string row = entity_path(id) + "/" + name + "#" + std::to_string(took);
    CMD_PrintFormat(2, row.c_str(), '#', 1, 70, 10);
    return OK;
}

int hook_statistics_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    const char *what = arg(argc, argv, 0);
    HookStats h{what != nullptr && strcmp(what, "clear") == 0, 0};
    if (!h.clear && what != nullptr)
        h.threshold = uint32_t(strtoul(what, nullptr, 0));
    if (!h.clear && h.threshold > 0) {
        CMD_PrintFormat(2, "            Name#time", '#', 1, 70, 10);
        CMD_printf("%s\n", std::string(73, '=').c_str());
    }
    DM_DoAllBranch(id, 0, 0, &h, hook_stats_param);
    DM_ErrnoSet(0);
    return OK;
}

int show_command_row(ENTITY_ID id, const char *name, void *)
{
    // The numbers are formatted under the lock, while cmd can still be read, and the path is added
    // afterwards. Five separators, four ints of up to 11 characters and eight hexadecimal digits
    // make 57 characters, well inside the buffer.
    char tail[120];
    {
        DM_LOCK_SCOPE();
        DM_PARAM *cmd = sCMD_GetCmdObj(id, name);
        if (cmd == nullptr)
            return OK;
        snprintf(tail, sizeof tail, "#%d#%d#%d#%x#%d", int(cmd->inhibited), int(cmd->privilege),
                 int(cmd->hook_time), cmd->param_base->flags, int(cmd->param_base->privilege));
    }
    std::string path = entity_path(id);
    // A command of the root has an empty path, so no slash is put before its name.
    std::string row = path + (path.empty() ? "" : "/") + name + tail;
    CMD_PrintFormat(6, row.c_str(), '#', 1, 60, 3, 3, 3, 8, 3);
    return OK;
}

int show_commands_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    CMD_PrintFormat(6, "path#inhibit#privilege#max time#flags#privilege", '#', 1, 60, 3, 3, 3, 8, 3);
    CMD_printf("%s\n", std::string(90, '=').c_str());
    CMD_DoAllBranch(DM_ROOT_ID, 0, 0, nullptr, show_command_row);
    DM_ErrnoSet(0);
    return OK;
}

int interval_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    CMD_printf("%d\n", int(DM_GetInterval(id)));
    return OK;
}

int source_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    CMD_printf("source=%d\n", DM_GetSource());
    return OK;
}

int pool_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    return sDM_ShowPools();
}

int version_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    CMD_printf("%s\n", DM_GetVersion());
    return OK;
}

// ---------------------------------------------------------------------------------------
// Description files

// A file a debug command writes stays in the unit's folder (the working directory): a name
// with a folder in it is refused with a message (nullptr).
const char *plain_name(const char *name)
{
    // The same pointer is handed back, so a caller can pass the result straight on or only test
    // it, as show_tree_cmd does.
    if (UTILS_is_plain_name(name))
        return name;
    CMD_printf("file name \"%s\" refused: give a plain name, without a folder\n", name);
    return nullptr;
}

// The file argument of a sub-command that writes one; nullptr (help or a message printed)
// without a usable one.
const char *file_argument(int argc, char **argv)
{
    if (help(argc, argv, 1))
        return nullptr;
    if (argc < 3) {
        usage(argv);
        return nullptr;
    }
    return plain_name(argv[2]);
}

int parse_xml_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    // The file of the working directory, so an edited copy can be tried on a running unit.
    return DM_LoadAlarmsXML("alarms.xml");
}

int xml_alarm_cmd(ENTITY_ID, int argc, char **argv)
{
    const char *file = file_argument(argc, argv);
    // file_argument() gives nullptr both after help and after a bad or missing name, with its
    // message already printed. Asking CMD_IsHelp again tells the two apart: help is a success, the
    // rest a failure. The other three file writers do the same.
    return file != nullptr ? DM_CreateAlarmXML(file) : CMD_IsHelp(argc, argv) ? OK : ERROR;
}

int xml_param_cmd(ENTITY_ID, int argc, char **argv)
{
    const char *file = file_argument(argc, argv);
    return file != nullptr ? DM_CreateParamXML(file, 0) : CMD_IsHelp(argc, argv) ? OK : ERROR;
}

int xml_param_val_cmd(ENTITY_ID, int argc, char **argv)
{
    const char *file = file_argument(argc, argv);
    // The 1 asks for the parameters with their values; xml_param_cmd passes 0 to the same function
    // for the file without them.
    return file != nullptr ? DM_CreateParamXML(file, 1) : CMD_IsHelp(argc, argv) ? OK : ERROR;
}

int xml_command_cmd(ENTITY_ID, int argc, char **argv)
{
    const char *file = file_argument(argc, argv);
    return file != nullptr ? DM_CreateCommandXML(file) : CMD_IsHelp(argc, argv) ? OK : ERROR;
}

// The most test data one "xml-print" writes.
constexpr int64_t XML_PRINT_MAX = 1 << 20;

int xml_print_cmd(ENTITY_ID, int argc, char **argv)
{
    // A missing text is treated like a request for help: the arguments are printed and the command
    // returns OK.
    if (argc < 3 || CMD_IsHelp(argc, argv))
        return CMD_printf("%s\n", "print to xml stream <text> [<count>]"), OK;
    // The user's text is an argument of "%s\n" and not the format, so percent signs in it come out
    // as typed.
    int err = XMLPrint("%s\n", argv[2]);
    if (argc > 3) {
        int64_t count = 0;
        // The count is checked before anything is allocated for it. The limit of 1 << 20, or
        // 1048576 bytes, also keeps the size within the int that DM_XMLWrite takes. A count of 0
        // is accepted and writes an empty piece.
        if (safe_parse_number(argv[3], &count, 0) != 0 || count < 0 || count > XML_PRINT_MAX) {
            CMD_printf("count is 0..%d\n", int(XML_PRINT_MAX));
            return ERROR;
        }
        // Digits in turn, so a reader can tell where a piece was cut.
        std::string data(size_t(count), '0');
        // A count of 12 gives "012345678901".
        for (size_t i = 0; i < data.size(); i++)
            data[i] = char('0' + i % 10);
        // A failed write is remembered and the flush still runs, so what was written before it
        // goes out.
        if (DM_XMLWrite(data.data(), int(data.size())) != OK)
            err = ERROR;
    }
    DM_XMLFlush();
    return err;
}

int non_xml_alarms_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    return DM_DoAllBranch(DM_ROOT_ID, 0, 0, nullptr, [](ENTITY_ID id, const char *name, int, void *) {
        bool from_module = false;
        {
            DM_LOCK_SCOPE();
            DM_PARAM *param = sDM_FindParam(id, name);
            const PARAM_BASE *base = param != nullptr ? param->param_base : nullptr;
            // The type is checked before desc is read as an alarm descriptor. An alarm or event is
            // listed when it has no descriptor or when the descriptor's reserved field is 0. Only
            // this test runs under the lock; the path and the printing follow after it.
            if (base != nullptr && (base->type == PARAM_ALARM || base->type == PARAM_EVENT)) {
                auto *desc = static_cast<const DM_ALARM_DESC *>(base->desc);
                from_module = desc == nullptr || desc->reserved == 0;
            }
        }
        char path[MAX_PATH_LEN];
        if (from_module && DM_GetParamPath(id, name, 1, path) == OK)
            CMD_printf("%s\n", path);
        return OK;
    });
}

int list_confirmation_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    // The ids are taken to run from 1 without a gap: the first one without a text ends the
    // listing, so a text stored behind a gap would not be shown.
    for (uint32_t id = 1;; id++) {
        const char *text = DM_ConfirmationText(id);
        if (text == nullptr)
            break;
        CMD_printf("%d) %s", int(id), text);
    }
    return OK;
}

int signature_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    uint32_t signature = 0;
    int err = DM_BranchSignature(id, PARAM_PERSISTANCE, PARAM_PERSISTANCE, &signature);
    // The error code is printed beside the signature and not returned; the command itself reports
    // OK either way.
    CMD_printf("signature=%u, err=%d\n", signature, err);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The tree of a branch, on the client or as a graph description in a file

struct TreeDraw {
    // Has two effects: the subscriptions are drawn after the tree, and in a file the port types
    // named by many_ports() are reduced to one node each.
    bool notify;
    FILE *file;  // none: to the client
};

void tree_out(const TreeDraw &d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tree_out(const TreeDraw &d, const char *fmt, ...)
{
    // The text is formatted once and then goes to the file or to the client. It is passed on as
    // data, with fputs or through "%s", so a percent sign in a version or name is not read as a
    // conversion a second time.
    char *text = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    // After a failed vasprintf the pointer's content is undefined, so it must be neither printed
    // nor freed.
    if (n < 0)
        return;
    if (d.file != nullptr)
        fputs(text, d.file);
    else
        CMD_printf("%s", text);
    free(text);
}

struct TreeNode {
    // Stays false when the instance is gone or has no base. Callers then skip the node and do not
    // draw one with an empty type.
    bool found = false;
    std::string type;
    int number = 0;
    uint32_t seq = 0;
};

TreeNode tree_node(ENTITY_ID id)
{
    TreeNode n;
    // As in facts(), what the drawing needs is copied under the lock, so the slow output runs
    // without it.
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetObj(id);
    if (obj == nullptr || obj->base == nullptr)
        return n;
    n.found = true;
    n.type = obj->base->name;
    n.number = obj->instance;
    n.seq = obj->init_seq;
    return n;
}

std::string board_version()
{
    char value[MAX_PATH_LEN] = "";
    // A board without a readable version gives an empty text, which the headings print as it is.
    // The error code is cleared below so that this does not look like a failure of the command.
    if (DM_GetParam("/platform/idc-board/version", sizeof value, value, DO_DEF) != OK)
        value[0] = '\0';
    DM_ErrnoSet(0);
    return value;
}

// The port types a graph of notifications draws once, by their instance 1.
bool many_ports(const TreeNode &n) { return n.type == "e1t1-port" || n.type == "eth-port"; }
// True for eth-port 3, false for eth-port 1 and for instances of other types, whatever their
// number.
bool left_out(const TreeNode &n) { return many_ports(n) && n.number != 1; }

// Draws the instance first and then its children, depth first. In a file each node is named after
// its entity id ("n12"), which is how the edges here and the dotted ones of draw_subscriptions
// find it; depth matters only for the indent of the text form.
void draw_instance(const TreeDraw &d, ENTITY_ID id, int depth)
{
    TreeNode n = tree_node(id);
    if (!n.found)
        return;
    // Instance 1 then represents its whole port type, in a different shape and with "*8" or "*16"
    // in its label. Those numbers are fixed and not counted from the tree. On the client once is
    // false and each port gets its own line.
    bool once = d.file != nullptr && d.notify && many_ports(n);
    if (once && n.number != 1)
        return;
    std::string version;
    // The root takes its version from the board and other instances from their own "entity-ver".
    // If that cannot be read, value keeps its initial empty text.
    if (id == DM_ROOT_ID) {
        version = board_version();
    } else {
        char value[MAX_PATH_LEN] = "";
        DM_GetParamByName(id, "entity-ver", 1, sizeof value, value, DO_DEF);
        version = value;
    }
    const char *type = n.type.c_str(), *ver = version.c_str();
    // The root and instances numbered 0 are printed without a number in brackets.
    bool single = id == DM_ROOT_ID || n.number == 0;
    // The width 10 * depth right-aligns the type name: at depth 2 "card" is printed after 16
    // spaces. A name longer than the width is printed whole, and the root at width 0 has no
    // indent.
    if (d.file == nullptr && single)
        tree_out(d, "%*s, ver:%s\n", 10 * depth, type, ver);
    else if (d.file == nullptr)
        tree_out(d, "%*s [%d] -ver:%s\n", 10 * depth, type, n.number, ver);
    else if (once)
        tree_out(d, "n%d [shape=\"tripleoctagon\" label=\"%s*%d\\nver %s\\nseq=%d\"];\n", int(id), type,
                 n.type == "eth-port" ? 8 : 16, ver, int(n.seq));
    else if (single)
        tree_out(d, "n%d [label=\"%s\\nver %s\\nseq=%d\"];\n", int(id), type, ver, int(n.seq));
    else
        tree_out(d, "n%d [label=\"%s(%d)\\nver %s\\nseq=%d\"];\n", int(id), type, n.number, ver, int(n.seq));
    ENTITY_ID child = 0;
    uint32_t session = 0;
    for (int more = DM_GetEntityFirstChild(id, &child, &session); more == 1;
         more = DM_GetEntityNextChild(session, &child)) {
        // The edge to a reduced port type is left out, so in a notification graph such a node is
        // tied to others only by the dotted subscription edges. The child is still visited below,
        // where its number decides whether it is drawn.
        if (d.file != nullptr && !(d.notify && many_ports(tree_node(child))))
            tree_out(d, "n%d->n%d\n", int(id), int(child));
        draw_instance(d, child, depth + 1);
    }
}

int draw_subscriptions(ENTITY_ID id, const char *name, int, void *arg)
{
    const TreeDraw &d = *static_cast<const TreeDraw *>(arg);
    std::vector<ENTITY_ID> subscribers;
    {
        // The list is copied under the lock, because the loop below calls tree_node() and prints
        // for each subscriber.
        DM_LOCK_SCOPE();
        DM_PARAM *param = sDM_FindParam(id, name);
        if (param != nullptr)
            subscribers = sDM_ParamSubscribers(param->param_base);
    }
    TreeNode owner = tree_node(id);
    // Both ends are checked for left-out ports. An edge to a node that has no line of its own
    // would make the graph tool invent a bare box for it. The client's list skips the same ports,
    // although its tree shows them.
    if (left_out(owner))
        return OK;
    for (ENTITY_ID sub : subscribers) {
        TreeNode s = tree_node(sub);
        if (!s.found || left_out(s))
            continue;
        // The arrow runs from the instance that owns the parameter to the one that is notified of
        // its changes.
        if (d.file != nullptr)
            tree_out(d, "n%d->n%d [style=\"dotted\" label=\"%s\"] \n", int(id), int(sub), name);
        else
            tree_out(d, "%s[%d]->%s[%d], param: %s\n", owner.type.c_str(), owner.number, s.type.c_str(), s.number,
                     name);
    }
    return OK;
}

int show_tree_cmd(ENTITY_ID id, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    if (argc < 4) {
        CMD_printf("debug show-tree <notify|normal> <file name|cli>\n");
        return OK;
    }
    // Only the exact word "notify" adds the subscriptions; any other word draws the plain tree.
    TreeDraw d{strcmp(argv[2], "notify") == 0, nullptr};
    bool cli = strcmp(argv[3], "cli") == 0;
    if (!cli) {
        // The name must be checked before fopen, whose "w" would already create or empty the file.
        if (plain_name(argv[3]) == nullptr)
            return ERROR;
        d.file = fopen(argv[3], "w");
        DM_CHECK(d.file == NULL, ERROR);
        // Opens the graph's brace, which is closed after the subscriptions. Everything tree_out
        // writes in between belongs to the graph, so a new section has to go before that closing
        // line.
        tree_out(d, "digraph \"tree\" { \n");
        tree_out(d, "rankdir=LR\n ordering=out\n");
        tree_out(d, "edge [fontsize = \"10\" fontname = \"Times-Roman\" fontcolor = \"blue\"\tcolor = \"black\"];\n");
        tree_out(d, "node [shape = \"box\"]\n");
        tree_out(d, "label=\"IDC ver:%s\"\n", board_version().c_str());
    } else {
        tree_out(d, "*** show-tree Start*** \n");
    }
    draw_instance(d, id, 0);
    if (d.notify) {
        if (cli)
            tree_out(d, "Notifications:\n");
        DM_DoAllBranch(id, 0, 0, &d, draw_subscriptions);
    }
    if (cli) {
        tree_out(d, "show_tree finished\n");
    } else {
        tree_out(d, "} \n");
        fclose(d.file);
    }
    DM_ErrnoSet(0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Processes

// The line is split into a program and its arguments as the shell's words would be, and
// run without a shell, so no text of it is taken as shell syntax.
int exec_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 2))
        return OK;
    if (argc < 3)
        return usage(argv);
    // The whole command line is a single argument, so a program with arguments has to be quoted:
    // debug exec "ls -l" system. The word after it picks how it is run.
    const char *line = argv[2];
    const char *mode = argc > 3 ? argv[3] : "";
    int words = 0;
    char **program = nullptr;
    if (CMD_parse(line, &words, &program) != OK)
        return usage(argv);
    // Copies the pointers only; the words still belong to program, so args must not be used after
    // CMD_FreeArgs.
    std::vector<const char *> args(program, program + words);
    // Empty words at the end are dropped, so blanks after the command do not reach the program as
    // empty arguments. If nothing remains, nothing is run and result stays ERROR.
    while (!args.empty() && args.back()[0] == '\0')
        args.pop_back();
    int result = ERROR;
    if (!args.empty()) {
        // The list has to end with a null pointer, since the run functions get no count.
        args.push_back(nullptr);
        if (strcmp(mode, "system") == 0)
            result = util_run_argv(args.data(), 0);
        else if (strcmp(mode, "unmasked") == 0)
            result = util_run_argv(args.data(), 1);
        else
            result = CMD_ExecArgv(args.data());
    }
    CMD_FreeArgs(program);
    // The outcome of the program is only printed; the sub-command returns OK even when the program
    // failed or was not run.
    CMD_printf("process %s returned %d\n", line, result);
    return OK;
}

int cli_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    if (argc < 3)
        return usage(argv);
    return CMD_CliExec(argv[2]);
}

int sec_log_job(void *arg)
{
    // The job owns the string that sec_log_cmd allocated. The unique_ptr frees it on return,
    // whether or not the line could be written.
    std::unique_ptr<std::string> text(static_cast<std::string *>(arg));
    return DM_SecurityLogLine(text->c_str());
}

// The security log's line length.
constexpr size_t SEC_LOG_TEXT = 120;

int sec_log_cmd(ENTITY_ID, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv))
        return CMD_printf("%s\n", debug_info(argv[1]).c_str()), OK;
    std::string text;
    // Each word costs its length and one space, and the loop stops at the first that would bring
    // the text to 120, so at most 119 characters are kept. At 110 characters a word of 8 still
    // fits (119) and one of 9 does not. Later words are not tried even if they are shorter.
    for (int i = 2; i < argc && text.size() + 1 + strlen(argv[i]) < SEC_LOG_TEXT; i++)
        text += std::string(" ") + argv[i];
    // A final "&" sends the line through the job queue instead of writing it here. The "&" is an
    // ordinary word to the loop above, so "hello &" gives " hello &byjob"; the mark is added only
    // if it still fits the limit.
    if (argc > 2 && strcmp(argv[argc - 1], "&") == 0) {
        if (text.size() + 5 < SEC_LOG_TEXT)
            text += "byjob";
        auto *job = new std::string(text);
        // Once the job is queued the string belongs to it and must not be touched here. If
        // queueing fails no job will free it, so it is deleted on the spot.
        if (DM_AddJob(sec_log_job, job) != OK) {
            delete job;
            return ERROR;
        }
        return OK;
    }
    return DM_SecurityLogLine(text.c_str());
}

// ---------------------------------------------------------------------------------------
// Memory

int mtrace_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    // Must be set before mtrace(), which reads the variable to find its file. The name is
    // relative, so the trace lands in the working directory. Any word but "on", or none, stops the
    // tracing.
    setenv("MALLOC_TRACE", "mtrace.log", 1);
    if (argc > 2 && strcmp(argv[2], "on") == 0)
        mtrace();
    else
        muntrace();
    return OK;
}

int malloc_stat_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    struct mallinfo2 m = mallinfo2();
    CMD_printf("total size (sbrk)=%d\n", int(m.arena));
    CMD_printf("chunks not in use=%d\n", int(m.ordblks));
    CMD_printf("total size (mmap)=%d\n", int(m.hblkhd));
    CMD_printf("chunks of mmap %d\n", int(m.hblks));
    CMD_printf("occupied chunks size=%d\n", int(m.uordblks));
    CMD_printf("free chunks size=%d\n", int(m.fordblks));
    CMD_printf("top most releasable chunk size=%d\n", int(m.keepcost));
    return OK;
}

int rssmem_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    // Without an argument the process measures itself. A given pid must be a decimal of at least
    // 1.
    int pid = int(getpid());
    if (argc > 2 && !parse_decimal(argv[2], 1, INT32_MAX, &pid)) {
        CMD_printf("Bad pid: %s\n", argv[2]);
        return ERROR;
    }
    CMD_printf("rssmem= %d\n", get_proc_mem(pid));
    return OK;
}

constexpr int EAT_MIN = 12;
// The blocks "eat" keeps, never destroyed (a command may still run while exit destroys the
// statics). They are mapped rather than taken from the heap, so a size the machine cannot
// give fails cleanly instead of ending the process.
std::mutex &eaten_mutex = *new std::mutex();
// Address and length of each mapping; munmap needs both. Read and changed only with eaten_mutex
// held.
std::vector<std::pair<void *, size_t>> &eaten = *new std::vector<std::pair<void *, size_t>>();

int eat_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    if (argc < 3)
        return usage(argv);
    // Held for the whole command, so a "clear" from one client cannot unmap blocks while another
    // is listing or adding them.
    std::lock_guard<std::mutex> guard(eaten_mutex);
    if (strcmp(argv[2], "clear") == 0) {
        for (auto &block : eaten)
            munmap(block.first, block.second);
        eaten.clear();
        return OK;
    }
    if (strcmp(argv[2], "show") == 0) {
        int n = 0;
        for (auto &block : eaten)
            CMD_printf("%d) 0x%x->%d\n", ++n, unsigned(uintptr_t(block.first)), int(block.second));
        return OK;
    }
    // Text that is no number becomes 0 and is turned away by the minimum, together with negative
    // sizes, so the cast to size_t below gets only positive values.
    long long size = atoll(argv[2]);
    if (size < EAT_MIN) {
        CMD_printf("min alloc size should be %d\n", EAT_MIN);
        return OK;
    }
    void *block = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A refused mapping leaves the list as it was and still returns OK without a message; "show"
    // tells whether the block was taken.
    if (block == MAP_FAILED)
        return OK;
    // An anonymous mapping gets its pages only when they are touched. Writing the whole block
    // makes it use real memory, which is the point of the command.
    memset(block, 0xFF, size_t(size));
    eaten.emplace_back(block, size_t(size));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Locks, engine and clocks

int lock_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 1))
        return OK;
    int seconds = 1;
    if (argc > 2 && !parse_decimal(argv[2], INT32_MIN, INT32_MAX, &seconds)) {
        CMD_printf("Bad seconds: %s\n", argv[2]);
        return ERROR;
    }
    // A negative time is taken as 0: the lock is then released right after the delay has been
    // printed.
    if (seconds < 0)
        seconds = 0;
    // The time is taken around sDM_Lock alone, so the printed delay is how long other threads kept
    // the lock from this one.
    uint32_t start = uint32_t(DM_GetTimeMs());
    int count = sDM_Lock();
    int waited = int(DM_ElapsedMs(start));
    CMD_ClosePager();
    CMD_printf("lock delay = %d\n", waited);
    CMD_ClosePager();
    // The sleep is done with the engine lock held on purpose. Other threads that need the lock
    // stand still for this time, so a long value stalls the unit.
    DM_Delay(seconds * 1000);
    // The count returned by the unlock has to match the one the lock gave; a difference means the
    // nesting of the lock went wrong in between and is reported.
    if (sDM_Unlock() != count)
        DM_CHECK_LINE("sDM_Unlock() != _lock");
    return OK;
}

int terminate_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    // The steps run from top to bottom and their order matters: compute is stopped before the
    // persistent data and the PM data are flushed. The first failure ends the command, so later
    // steps are not tried. Nothing here starts compute again, and the process goes on running with
    // it stopped.
    struct {
        const char *doing, *failed;
        int (*step)();
    } steps[] = {
        {"stop compute\n", "stop compute failed\n", [] { return DM_StopCompute(1); }},
        {"syncronize persist\n", "syncronize persist failed\n", PR_Flush},
        {"syncronize pm\n", "syncronize pm failed\n", sDM_PMSync},
    };
    for (auto &s : steps) {
        CMD_printf("%s", s.doing);
        CMD_ClosePager();
        if (s.step() != OK) {
            CMD_printf("%s", s.failed);
            return ERROR;
        }
    }
    return OK;
}

int test_flush_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    // Prints 5 down to 1, one line a second. The pager is closed between each line and its wait,
    // as terminate_cmd does before each of its steps.
    for (int left = 5; left > 0; left--) {
        CMD_printf("wait %d seconds\n", left);
        CMD_ClosePager();
        DM_Delay(1000);
    }
    return OK;
}

int cas_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    uint32_t word = 8;
    CMD_printf("cas a=%d,b=%d,c=%d ---", 8, 2, 6);
    // The word holds 8 and 2 is expected, so nothing may be exchanged: the right answer is 0 with
    // the word still 8.
    int res = check_and_set(&word, 2, 6);
    CMD_printf("res=%d a=%d (%s)\n", res, int(word), res == 0 && word == 8 ? "ok" : "error");
    // Set again so that the second case does not depend on the first. Now the expected 8 matches,
    // so the result must be 1 and the word 6.
    word = 8;
    CMD_printf("cas a=%d,b=%d,c=%d ---", 8, 8, 6);
    res = check_and_set(&word, 8, 6);
    CMD_printf("res=%d a=%d (%s)\n", res, int(word), res == 1 && word == 6 ? "ok" : "error");
    return OK;
}

constexpr int PROFILE_COUNTERS = 1000;

int profile_cmd(ENTITY_ID, int argc, char **argv)
{
    if (help(argc, argv, 0))
        return OK;
    std::vector<unsigned short> counters(PROFILE_COUNTERS, 0);
    // Sampling starts at this function's own address, so the counters cover the code from here on
    // and not the whole program.
    size_t offset = size_t(reinterpret_cast<uintptr_t>(&profile_cmd));
    profil(counters.data(), PROFILE_COUNTERS, offset, 0x10000);
    DM_Delay(10000);
    // Has to come before counters is destroyed: until sampling is off, each profiling tick may
    // write into that memory.
    profil(counters.data(), PROFILE_COUNTERS, offset, 0);  // scale 0: sampling off
    for (unsigned short c : counters)
        CMD_printf("pc=0x%x\n", unsigned(c));
    return OK;
}

}  // namespace

// Registers the sub-commands with the command engine; it is the one function here visible outside.
// The info text is what debug_info() finds later for help and usage, so it should name the
// arguments. It is kept apart from the number each handler passes to help(), and a change of
// arguments has to be made in both. A null completer means no completion.
int sDM_AddDebugCommands()
{
    struct {
        const char *name, *info;
        CMD_HANDLER handler;
        CMD_COMPLETER completer;
    } table[] = {
        {"limit", "limit parameter number of instances", limit_cmd, param_names},
        {"showall", "showall test - show all parameters values [<flags>,<mask>]", showall_cmd, nullptr},
        {"showall-time", "measure showall test (without print)", showall_time_cmd, nullptr},
        {"inhibit", "inhibit parameter test <param> <yes|no>", inhibit_cmd, param_then_yes_no},
        {"inhibit-count", "inhibit-count parameter test <id> <param> <yes|no>", inhibit_count_cmd, nullptr},
        {"read-only", "read only parameter test <id> <param> <yes|no>", read_only_cmd, nullptr},
        {"entity-inhibit", "inhibit current entity <yes| no>", entity_inhibit_cmd, first_yes_no},
        {"alarm", "set all branch alarms <raised|cleared>", alarm_cmd, first_cleared_raised},
        {"report", "create persistent parameter value report file (my_test.report)", report_cmd, nullptr},
        {"parse-xml", "parse xml file (alarms.xml) and replace descriptors", parse_xml_cmd, nullptr},
        {"xml-alarm", "create alarms xml file <file>", xml_alarm_cmd, nullptr},
        {"infoall", "show the info (include min and max) of all parameters", infoall_cmd, nullptr},
        {"check-default-all", "Check if values are same as the default value", check_default_cmd, nullptr},
        {"test-range-all", "Test all persistent integers range: from min-1 till max+1 (DOC is changed)", test_range_cmd,
         nullptr},
        {"entity-debug-all", "Set the value of entity-debug for the current branch", entity_debug_all_cmd, nullptr},
        {"show-tree", "Print the entities tree into a file or cli with options", show_tree_cmd, first_notify_normal},
        {"event", "raise all events", event_cmd, nullptr},
        {"xml-param", "create parameter XML file <file>", xml_param_cmd, nullptr},
        {"cmd-inhibit", "inhibit/uninhibit command <command> <yes/no>", cmd_inhibit_cmd, command_then_yes_no},
        {"xml-print", "print to xml stream", xml_print_cmd, nullptr},
        {"auth", "test authintication", sDM_AuthCmd, nullptr},
        {"exec", "run external process", exec_cmd, second_system_unmasked},
        {"run", "run internal functions", xml_param_val_cmd, nullptr},
        {"xml-param-val", "create parameters values xml file <filename>", xml_param_val_cmd, nullptr},
        {"test-all", "test all parameters values - report on fail", test_all_cmd, nullptr},
        {"list-statistics", "quiry on statistics data [<threshold>]", list_statistics_cmd, nullptr},
        {"non-xml-alarms", "list all alarms not defined in xml file", non_xml_alarms_cmd, nullptr},
        {"xml-command", "create command xml <filename>", xml_command_cmd, nullptr},
        {"mtrace", "debug malloc <on/off>", mtrace_cmd, nullptr},
        {"malloc-stat", "malloc statistics (mallinfo)", malloc_stat_cmd, nullptr},
        {"hook-statistics", "show hook function time (in ms) for parameters", hook_statistics_cmd, nullptr},
        {"list-confirmation", "list all confirmation text", list_confirmation_cmd, nullptr},
        {"test-flush", "test flush command", test_flush_cmd, nullptr},
        {"show-commands", "show command information", show_commands_cmd, nullptr},
        {"signature", "show data signature", signature_cmd, nullptr},
        {"rssmem", "show resident memory [<pid>]", rssmem_cmd, nullptr},
        {"eat", "eat memory test [<size>| clear | show]", eat_cmd, first_clear_show},
        {"cli-cmd", "run application through cli", cli_cmd, nullptr},
        {"cas", "check check and set", cas_cmd, nullptr},
        {"profile", "check running profile", profile_cmd, nullptr},
        {"pool", "get pools info", pool_cmd, nullptr},
        {"user-mask", "perform user mask on alarm", user_mask_cmd, alarm_then_yes_no},
        {"version", "get MW version", version_cmd, nullptr},
        {"interval", "get interval between calls", interval_cmd, nullptr},
        {"lock", "check global lock", lock_cmd, nullptr},
        {"terminate", "simulate vrex termination", terminate_cmd, nullptr},
        {"source", "show thread source", source_cmd, nullptr},
        {"sec-log", "add record to security log", sec_log_cmd, nullptr},
    };
    // A failed registration does not stop the loop: the remaining sub-commands are still added,
    // and the caller learns from ERROR that at least one is missing.
    int err = OK;
    for (auto &c : table)
        if (CMD_AddDebugCommand(c.name, c.info, c.handler, c.completer) == ERROR)
            err = ERROR;
    return err;
}
