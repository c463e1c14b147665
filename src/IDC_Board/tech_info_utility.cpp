// The tech-info commands beside the archives: a certificate signing request for the unit's
// SSH host key made and shown with the real openssl, the CLI configuration script that a
// download brought in, and three small utilities. The interactive ones run in the client's
// own shell, so that openssl's questions and the script's output reach the user directly;
// that shell runs as the user, which is why the key and the request's folder are opened to
// other users for the time of the command and closed again after it.
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These are paths as the unit names them. Code that opens or runs one passes it through unit_path
// first, so a new use must do the same; many log lines print the plain form.
const char *const KEY_FILE = "/etc/ssh/ssh_host_rsa_key";
const char *const CSR_DIR = "/etc/qomd";
const char *const CSR_NAME = "velmora_csr.csr";
const char *const CLI_SCRIPT_FILE = "/var/lib/qomd/cli_script";
const char *const CLI_SHELL = "/usr/local/sbin/vrexsh";
const char *const XML_HANDLE = "/etc/qomd/unit_info_xml_handle";

// The codes that the commands below hand to DM_ErrnoSet when they refuse to run.
constexpr int ERR_NO_CLI_SCRIPT = 3007;
constexpr int ERR_NO_CSR = 3013;
constexpr int ERR_CSR_ARGS = 3014;
constexpr int ERR_CSR_COUNTRY = 3015;
// Mode bits for users who are neither the file's owner nor in its group. Making a file in a folder
// needs both write (2) and search (1), hence 3; reading a file whose path is known needs only
// search on the folder.
constexpr mode_t OTHERS_READ = 0004;
constexpr mode_t OTHERS_WRITE_SEARCH = 0003;
constexpr mode_t OTHERS_SEARCH = 0001;
constexpr uint32_t TECH_INFO_DEBUG = 0x80000000u;
// The longest command line, without its end mark; buffers built from it hold 1024 bytes.
constexpr size_t LINE_MAX_LEN = 1023;

// Two CSR commands at once would each save the modes they found; the second would then
// restore the opened ones. One at a time keeps the modes closed afterwards.
std::mutex csr_lock;

bool is_help(const char *word) { return strcmp(word, "--help") == 0; }

std::string csr_path() { return unit_path((std::string(CSR_DIR) + "/" + CSR_NAME).c_str()); }

// The full mode word of a file, and writing it back; each logs the low nine bits.
int file_mode_get(ENTITY_ID id, const char *file, mode_t *mode)
{
    // The whole st_mode is handed back, file type bits included, so that the caller can add bits
    // to it and later write the old value back unchanged.
    struct stat st;
    if (stat(unit_path(file).c_str(), &st) != 0)
        return ERROR;
    *mode = st.st_mode;
    DM_LogMsg(id, TECH_INFO_DEBUG, "Get permission mode for file[%s] is[0%o]\n", file, unsigned(*mode & 0777));
    return OK;
}

int file_mode_set(ENTITY_ID id, const char *file, mode_t mode)
{
    // The mask drops the file type bits that came from stat but keeps set-id and sticky bits, so a
    // restore loses none of them. A key at 0100600 with OTHERS_READ added is 0100604 and is set as
    // 0604.
    if (chmod(unit_path(file).c_str(), mode & 07777) != 0)
        return ERROR;
    DM_LogMsg(id, TECH_INFO_DEBUG, "Set permission mode for file[%s] to[0%o]\n", file, unsigned(mode & 0777));
    return OK;
}

int TECH_INFO_csr_file_stat_permission_mode_get_multiple_files(ENTITY_ID id, const char *key, mode_t *key_mode,
                                                               const char *dir, mode_t *dir_mode)
{
    if (file_mode_get(id, key, key_mode) != OK || file_mode_get(id, dir, dir_mode) != OK)
        return ERROR;
    return OK;
}

int TECH_INFO_csr_file_stat_permission_mode_set_multiple_files(ENTITY_ID id, const char *key, mode_t key_mode,
                                                               const char *dir, mode_t dir_mode)
{
    if (file_mode_set(id, key, key_mode) != OK || file_mode_set(id, dir, dir_mode) != OK)
        return ERROR;
    return OK;
}

int TECH_INFO_csr_file_create_common_operations(ENTITY_ID id, mode_t *dir_mode, mode_t *key_mode, std::string *csr)
{
    static const char fn[] = "TECH_INFO_csr_file_create_common_operations";
    // The modes are read before anything is changed, so key_mode and dir_mode hold the closed
    // values that restore_modes needs later. The added bits go only into the call below, never
    // into these two variables.
    if (TECH_INFO_csr_file_stat_permission_mode_get_multiple_files(id, KEY_FILE, key_mode, CSR_DIR, dir_mode) !=
        OK) {
        log_err("%s: Failed to get stat permission mode for files[%s and %s]", fn, KEY_FILE, CSR_DIR);
        return ERROR;
    }
    if (TECH_INFO_csr_file_stat_permission_mode_set_multiple_files(id, KEY_FILE, *key_mode | OTHERS_READ, CSR_DIR,
                                                                   *dir_mode | OTHERS_WRITE_SEARCH) != OK) {
        log_err("%s: Failed to set stat permission mode for files[%s and %s]", fn, KEY_FILE, CSR_DIR);
        return ERROR;
    }
    *csr = csr_path();
    // An older request goes first, so that a failed openssl run leaves no earlier file that could
    // pass for the new one.
    if (access(csr->c_str(), F_OK) == 0) {
        DM_LogMsg(id, TECH_INFO_DEBUG, "%s: Removing CSR file[%s]\n", fn, csr->c_str());
        if (unlink(csr->c_str()) != 0) {
            log_err("%s: Failed to remove CSR file[%s]", fn, csr->c_str());
            return ERROR;
        }
    }
    return OK;
}

// The closing half of TECH_INFO_csr_file_create_common_operations, given the modes that one read.
// The name of the calling command comes in as fn, so the log tells which command could not close
// the files.
int restore_modes(ENTITY_ID id, const char *fn, mode_t key_mode, mode_t dir_mode)
{
    if (TECH_INFO_csr_file_stat_permission_mode_set_multiple_files(id, KEY_FILE, key_mode, CSR_DIR, dir_mode) != OK) {
        log_err("%s: Failed to set stat permission mode for files[%s and %s]", fn, KEY_FILE, CSR_DIR);
        return ERROR;
    }
    return OK;
}

// The words joined by blanks for the client's shell; false when the line gets too long.
bool join(std::initializer_list<std::string> words, std::string *line)
{
    // Nothing is quoted here, so a word with a blank or a shell character would change the
    // command. The callers pass fixed words and the unit's own paths only. A line that is too long
    // is still filled in, which lets the caller log it.
    line->clear();
    for (const std::string &w : words)
        *line += (line->empty() ? "" : " ") + w;
    return line->size() <= LINE_MAX_LEN;
}

int TECH_INFO_csr_file_create(uint32_t id, int argc, char **argv)
{
    static const char fn[] = "TECH_INFO_csr_file_create";
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    // Held until the client's shell reports back, so a second CSR command waits while the user is
    // still answering openssl's questions.
    std::lock_guard<std::mutex> guard(csr_lock);
    mode_t dir_mode = 0, key_mode = 0;
    std::string csr, line;
    if (TECH_INFO_csr_file_create_common_operations(id, &dir_mode, &key_mode, &csr) != OK) {
        log_err("%s: Failed to perform common operations for create command, entity id[%d]", fn, int(id));
        return ERROR;
    }
    // With rc starting as ERROR, a line that is too long takes the same way as a failed call: it
    // is logged and the modes are still restored.
    int status = 0, rc = ERROR;
    if (join({"openssl", "req", "-new", "-key", unit_path(KEY_FILE), "-out", csr}, &line))
        rc = CMD_CliExecStatus(line.c_str(), &status);
    if (rc != OK)
        log_err("%s: Failed to perform system call[%s]", fn, line.c_str());
    else if (status != 0)
        log_err("%s: Failed to create CSR file name[%s]", fn, csr.c_str());
    // This runs whether or not openssl succeeded; an early return between the opening and this
    // call would leave the key readable to other users.
    if (restore_modes(id, fn, key_mode, dir_mode) != OK)
        return ERROR;
    // With OK as 0, the result is nonzero when either the call or openssl failed, so a caller may
    // see openssl's own status instead of ERROR.
    return rc | status;
}

int TECH_INFO_csr_file_create_non_interactive(uint32_t id, int argc, char **argv)
{
    static const char fn[] = "TECH_INFO_csr_file_create_non_interactive";
    // Only the first word is tested for help, unlike in the interactive commands, so a later
    // subject field may be any text.
    if (argc > 1 && is_help(argv[1]))
        return CMD_printf("Usage: create-csr-file-non-interactive <country_name> <state> <locality_name> "
                          "<organization_name> <organization_unit_name> <common_name> <email_addr>, where country "
                          "name must be 2 letters long\n");
    // The command's name and seven subject fields make eight words; further words are ignored.
    // This check must stay ahead of the reads of argv[1] to argv[7].
    if (argc < 8) {
        DM_ErrnoSet(ERR_CSR_ARGS);
        return ERROR;
    }
    size_t country = strlen(argv[1]);
    // The country may be left empty, given as an empty word, or must have two characters; whether
    // they are letters is not checked here.
    if (country != 0 && country != 2) {
        DM_ErrnoSet(ERR_CSR_COUNTRY);
        return ERROR;
    }
    std::lock_guard<std::mutex> guard(csr_lock);
    mode_t dir_mode = 0, key_mode = 0;
    std::string csr;
    if (TECH_INFO_csr_file_create_common_operations(id, &dir_mode, &key_mode, &csr) != OK) {
        log_err("%s: Failed to perform common operations for create command, entity id[%d]", fn, int(id));
        return ERROR;
    }
    char subject[LINE_MAX_LEN + 1];
    // The fields are put in as they stand, so a slash inside one would be read by openssl as the
    // start of another field.
    int n = snprintf(subject, sizeof subject, "/C=%s/ST=%s/L=%s/O=%s/OU=%s/CN=%s/emailAddress=%s/", argv[1], argv[2],
                     argv[3], argv[4], argv[5], argv[6], argv[7]);
    std::string key = unit_path(KEY_FILE);
    // The subject goes to openssl as one argument: the words a user typed never reach a
    // shell, so they need no quotes.
    const char *args[] = {"openssl", "req", "-new", "-subj", subject, "-key", key.c_str(), "-out", csr.c_str(),
                          nullptr};
    // Counts each word with one separator, which keeps the limit join sets: "cat" and "ab" give 4
    // + 3 = 7, one more than the 6 characters of the joined line. Hence the comparison with
    // LINE_MAX_LEN + 1.
    size_t total = 0;
    for (const char *const *a = args; *a != nullptr; a++)
        total += strlen(*a) + 1;
    // A subject of 1023 characters just fits; from 1024 on snprintf has cut it, and a cut subject
    // must not end up in a request. The refusal is only a status, not a return, because the modes
    // are already open and the next line has to close them.
    int status = n < 0 || size_t(n) >= sizeof subject || total > LINE_MAX_LEN + 1 ? ERROR : CMD_ExecArgv(args);
    int restored = restore_modes(id, fn, key_mode, dir_mode);
    if (status != 0) {
        log_err("%s: Failed to perform system call[%s]", fn, "openssl req -new -subj");
        return ERROR;
    }
    // Once openssl has succeeded, the outcome of the restore decides, so a request may exist
    // although the command reports an error.
    return restored;
}

// The request must exist before anything is opened.
int csr_exists(const char *fn)
{
    struct stat st;
    std::string csr = csr_path();
    // Besides the log line this sets error 3013, which tells a request not yet made from a failure
    // to show it.
    if (stat(csr.c_str(), &st) != 0) {
        log_err("%s: Failed to get stat info for file[%s]", fn, csr.c_str());
        DM_ErrnoSet(ERR_NO_CSR);
        return ERROR;
    }
    return OK;
}

// Shows the request as it is stored. The key is not touched: only the folder gets the search bit,
// which lets the client's cat reach the file by its known path but not list the folder. The file's
// own mode stays as it is.
int TECH_INFO_csr_file_show(uint32_t id, int argc, char **argv)
{
    static const char fn[] = "TECH_INFO_csr_file_show";
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    if (csr_exists(fn) != OK)
        return ERROR;
    std::lock_guard<std::mutex> guard(csr_lock);
    mode_t dir_mode = 0;
    if (file_mode_get(id, CSR_DIR, &dir_mode) != OK) {
        log_err("%s: Failed to get stat permission mode for file[%s]", fn, CSR_DIR);
        return ERROR;
    }
    if (file_mode_set(id, CSR_DIR, dir_mode | OTHERS_SEARCH) != OK) {
        log_err("%s: Failed to set stat permission mode[0x%x] for file[%s]", fn, unsigned(dir_mode | OTHERS_SEARCH),
                CSR_DIR);
        return ERROR;
    }
    // From here each outcome passes through the restore of the folder's mode below, a failed or
    // refused cat included.
    std::string line, csr = csr_path();
    int status = 0, rc = ERROR;
    if (join({"cat", csr}, &line))
        rc = CMD_CliExecStatus(line.c_str(), &status);
    if (rc != OK)
        log_err("%s: Failed to perform system call[%s]", fn, line.c_str());
    else if (status != 0)
        log_err("%s: Failed to show CSR file name[%s]", fn, csr.c_str());
    if (file_mode_set(id, CSR_DIR, dir_mode) != OK) {
        log_err("%s: Failed to set stat permission mode[0x%x] for file[%s]", fn, unsigned(dir_mode), CSR_DIR);
        return ERROR;
    }
    return rc | status;
}

// Shows the decoded request, leaving out the encoded block through -noout. It changes no modes, so
// it needs neither the lock nor a restore, and it reports a failing openssl as ERROR instead of
// passing its status on.
int TECH_INFO_csr_file_show_readable(uint32_t, int argc, char **argv)
{
    static const char fn[] = "TECH_INFO_csr_file_show_readable";
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    if (csr_exists(fn) != OK)
        return ERROR;
    std::string line, csr = csr_path();
    int status = 0, rc = ERROR;
    if (join({"openssl", "req", "-text", "-noout", "-in", csr}, &line))
        rc = CMD_CliExecStatus(line.c_str(), &status);
    if (rc != OK) {
        log_err("%s: Failed to perform system call[%s]", fn, line.c_str());
        return ERROR;
    }
    if (status != 0) {
        log_err("%s: Failed to show CSR file name[%s]", fn, csr.c_str());
        return ERROR;
    }
    return OK;
}

// The position of a word is its case number in Tech_Info_cli_script_cmd and must match the help
// text below. A new word needs a new case, and the count 3 raised in the help, option and
// completer calls.
const char *const cli_script_words[] = {"execute", "show", "delete"};
const char *const cli_script_help[] = {"Execute the CLI configuration script", "Show the CLI configuration script",
                                       "Delete the CLI configuration script"};

// A failed event is only logged, so it never stops the script command that raises it.
void raise_event(ENTITY_ID id, const char *name)
{
    if (DM_EventSetByName(id, name, 0) != OK)
        MK_LogUnexpected("tech_info_utility", "DM_EventSetByName", __LINE__);
}

int Tech_Info_cli_script_cmd(uint32_t id, int argc, char **argv)
{
    // Help right after the command lists the three words; help after a chosen word, as in
    // "cli-script show --help", prints only <cr>.
    if (argc > 1 && is_help(argv[1]))
        return GLOBAL_command_help(cli_script_words, cli_script_help, 3);
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    if (argc < 2) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    std::string script = unit_path(CLI_SCRIPT_FILE);
    // Tested before the word is looked up, so without a script even an unknown word gives error
    // 3007.
    if (access(script.c_str(), F_OK) != 0) {
        DM_ErrnoSet(ERR_NO_CLI_SCRIPT);
        return ERROR;
    }
    switch (GLOBAL_get_option(argv[1], cli_script_words, 3)) {
    case 0: {
        // Raised before the run, so it is on record even if the script never comes back. One of
        // the two outcome events follows, except when the shell itself could not be run.
        raise_event(id, "cli-script-executed");
        std::string line = unit_path(CLI_SHELL) + " -s " + script;
        int status = 0;
        if (CMD_CliExecStatus(line.c_str(), &status) != OK) {
            MK_LogUnexpected("tech_info_utility", "CMD_CliExecStatus", __LINE__);
            return ERROR;
        }
        raise_event(id, status == 0 ? "cli-script-execution-succeeded" : "cli-script-execution-failed");
        // A script that failed still returns OK: the command did its part, and the event carries
        // the script's result.
        return OK;
    }
    case 1:
        return CMD_CliExec(("less " + script).c_str()) == OK ? OK : ERROR;
    case 2:
        if (unlink(script.c_str()) != 0) {
            MK_LogUnexpected("tech_info_utility", "unlink(CLI_SCRIPT_FILE)", __LINE__);
            return ERROR;
        }
        return OK;
    default:
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
}

int Tech_Info_cli_script_completer(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the word right after the command has a fixed list to complete from.
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, cli_script_words, 3);
}

int Tech_Info_echo_cmd(uint32_t, int argc, char **argv)
{
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '\0')
            continue;
        // Looks one word ahead to choose between a blank and a line end: "echo a b" prints "a "
        // and then "b" with the newline. An empty next word also ends the line, and with no words
        // nothing is printed, not even a newline.
        bool more = i + 1 < argc && argv[i + 1][0] != '\0';
        CMD_printf(more ? "%s " : "%s\n", argv[i]);
    }
    return OK;
}

// Called by DM_DoAllBranch for the parameters it walks over. Internal parameters and those of
// another type than PARAM_PM return OK without output.
int TECH_INFO_print_pm_parameter(ENTITY_ID id, const char *name, int, void *)
{
    int level = 0;
    if (DM_GetParamPrivilegeByName(id, name, &level) == OK && level == INTERNAL_LVL)
        return OK;
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK) {
        MK_LogUnexpected("tech_info_utility", "DM_GetParamTypeByName", __LINE__);
        return ERROR;
    }
    if (type != PARAM_PM)
        return OK;
    int intervals = 0;
    bool counted = DM_PMGetIntervals(id, name, &intervals) == OK;
    int base = DM_GetParamInstanceBase(id, name);
    // Both ends are included: base 1 with 2 intervals prints instances 1, 2 and 3. When the
    // intervals could not be read, the loop runs once, just to print the error line.
    for (int i = base; i <= base + (counted ? intervals : 0); i++) {
        char path[MAX_PATH_LEN + 1] = "";
        char value[256] = "";
        bool have_path = DM_GetParamPath(id, name, i, path) == OK;
        // The size passed leaves the last byte of the zeroed buffer as the end mark. A record that
        // fails gets its own error line, and the loop goes on with the next.
        if (counted && have_path && DM_GetParamByName(id, name, i, sizeof value - 1, value, DO_DEF) == OK) {
            // A record's text may end its own line; each one gets exactly one.
            value[strcspn(value, "\n")] = '\0';
            CMD_printf("%s=%s\n", path, value);
        }
        else
            CMD_printf("Error getting %s\n", have_path ? path : name);
    }
    return OK;
}

int TECH_INFO_print_all_pm_cmd(uint32_t, int argc, char **argv)
{
    if (argc > 0 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n");
    // Starts at the root of the entity tree, so the printer above gets to see the whole of it.
    return DM_DoAllBranch(DM_ROOT_ID, 0, 0, nullptr, TECH_INFO_print_pm_parameter) == OK ? OK : ERROR;
}

// A table name or extension that stays one word in the lines built from it.
bool plain_word(const char *word)
{
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 can have. Blanks, slashes and shell characters are refused. An empty word would pass,
    // but the caller has already asked for two characters.
    for (const char *p = word; *p != '\0'; p++)
        if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == '.'))
            return false;
    return true;
}

int TECH_INFO_create_table_xml_cmd(uint32_t, int argc, char **argv)
{
    if (argc != 3) {
        CMD_printf("TECH_INFO_create_table_xml_cmd ERROR: Wrong number of parameters. usage: unit-info-xml-table "
                   "<table name> <file name extension>\n");
        return ERROR;
    }
    if (strlen(argv[1]) < 2 || strlen(argv[2]) < 2) {
        CMD_printf("TECH_INFO_create_table_xml_cmd ERROR: Table name or file name too short. usage: "
                   "unit-info-xml-table <table name> <file name extension> \n");
        return ERROR;
    }
    // Both words reach the client's shell: anything but a plain name could run a command.
    if (!plain_word(argv[1]) || !plain_word(argv[2])) {
        CMD_printf("TECH_INFO_create_table_xml_cmd ERROR: Table name or file name extension is not a plain name.\n");
        return ERROR;
    }
    char line[LINE_MAX_LEN + 1];
    snprintf(line, sizeof line, "%s %s %d %s %s", ".xmlget", "-reqid", 0, "-table", argv[1]);
    if (CMD_ExecCommand(DM_ROOT_ID, ".xmlget", line) != OK)
        MK_LogUnexpected("tech_info_utility", "CMD_ExecCommand(.xmlget)", __LINE__);
    char handle[256];
    int n = snprintf(handle, sizeof handle, "%s %s%s", unit_path(XML_HANDLE).c_str(), argv[1], argv[2]);
    int rc = n > 0 && size_t(n) < sizeof handle ? CMD_CliExec(handle) : ERROR;
    util_sync();
    return rc;
}

// Each row ties a word to its help text, the level it needs, its handler and an optional
// completer; only cli-script has one. The non-interactive and readable forms stand at
// INTERNAL_LVL, while their counterparts are open to ADMIN_LVL.
const MK_COMMAND board_commands[] = {
    {"cli-script", "Execute, show or delete a CLI configuration script", OPERATOR_LVL, 0x2000,
     Tech_Info_cli_script_cmd, Tech_Info_cli_script_completer},
    {"create-csr-file", "Create a CSR file (Certificate Signing Request)", ADMIN_LVL, 0x2000,
     TECH_INFO_csr_file_create, nullptr},
    {"create-csr-file-non-interactive", "Create a CSR file in Non-interactive mode (for WEB)", INTERNAL_LVL, 0x2000,
     TECH_INFO_csr_file_create_non_interactive, nullptr},
    {"show-csr-file", "Show CSR file (Certificate Signing Request)", ADMIN_LVL, 0x2000, TECH_INFO_csr_file_show,
     nullptr},
    {"show-csr-file-readable", "Show CSR file in readable format", INTERNAL_LVL, 0x2000,
     TECH_INFO_csr_file_show_readable, nullptr},
};

// Kept apart from board_commands because the two lists are handed out by separate functions below.
const MK_COMMAND global_commands[] = {
    {"echo", "Display a line of text", OPERATOR_LVL, 0x2000, Tech_Info_echo_cmd, nullptr},
    {"print-all-pm", "Print all pm parameters", INTERNAL_LVL, 0x2000, TECH_INFO_print_all_pm_cmd, nullptr},
    {"unit-info-xml-table", "Create XML table file", INTERNAL_LVL, 0x2000, TECH_INFO_create_table_xml_cmd, nullptr},
};

}  // namespace

// Only the third list is filled; this unit adds nothing to the first two.
MK_TABLES Tech_Info_utility_command_rows() { return {{}, {}, board_commands}; }

MK_TABLES Tech_Info_global_command_rows() { return {{}, {}, global_commands}; }
