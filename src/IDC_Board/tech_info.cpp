// Tech-info of the idc-board: configuration, unit-information, protection and event-log
// archives, their transfer to and from an outside file server, and the installation of a
// downloaded configuration. The unit's script "/etc/qomd/qomd_cfg" does the file work;
// this module picks the operation and its arguments, keeps each operation's progress in a
// status parameter and raises its events. Every program runs with an argument vector, so no
// name a user set reaches a shell, and a downloaded file keeps a plain name inside
// "/var/lib/qomd".
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "Platform/Platform.h"
#include "engine/persist.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"
#include "util/util_linux.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const CFG_SCRIPT = "/etc/qomd/qomd_cfg";
const char *const TECH_INFO_DIR = "/var/lib/qomd/";
const char *const ZEBOS_CONF_FILE = "/etc/ZebOS.conf";
const char *const NEW_CFG_DB = "/var/lib/qomd/vrexcfg.db";
const char *const CLI_SCRIPT_FILE = "/var/lib/qomd/cli_script";
const char *const CSR_FILE = "/etc/qomd/velmora_csr.csr";
const char *const OWN_ADDRESS = "/management/networking/ip-address/ip-address";
// The default transfer password is a setting of the unit: the first line of this owner-only
// file, else the product's default.
const char *const DEFAULT_PASSWORD_FILE = "/etc/qomd/transfer_password";
const char *const PRODUCT_DEFAULT_PASSWORD = "quendolin";

// The values double as indexes into status_names, and status_desc allows just 0 to 3, so a new
// state needs a name at the same position and a wider range there.
enum { ST_READY, ST_IN_PROGRESS, ST_SUCCEEDED, ST_FAILED };
const char *const status_names[] = {"ready", "in-progress", "succeeded", "failed"};
// The order matters: Tech_Info_perpare_bg_commands uses these values as indexes into its handler
// table. It is not the order of the "command" parameter, where 2 is install and 4 is download.
enum { KIND_CREATE, KIND_UPLOAD, KIND_DOWNLOAD, KIND_INSTALL };

// Numbers handed to DM_ErrnoSet when an operation fails. The public-key and security ones also go
// through DM_StrErr to get the text shown in "status-text-indication".
constexpr int ERR_PUB_KEY = 3000;
constexpr int ERR_UPLOAD = 3001;
constexpr int ERR_DOWNLOAD = 3002;
constexpr int ERR_SECURITY = 3003;
constexpr int ERR_CLI_SCRIPT_NAME = 3008;

constexpr int TEXT_PUB_KEY = 1;   // "status-text-indication" instances
constexpr int TEXT_SECURITY = 2;
// Mask for the DM_LogMsg debug lines of this module.
constexpr uint32_t TECH_INFO_DEBUG = 0x80000000u;
// The session privilege that opens the protection archive. Tests written as "privilege > 3" ask
// for this same level or a higher one.
constexpr int SESSION_TECH = 4;

// Callers pass their own __LINE__, so the log points at the call that failed and not at this
// helper.
void log_unexpected(const char *call, int line) { MK_LogUnexpected("tech_info", call, line); }

// ---------------------------------------------------------------------------------------
// Values of the instance

void set_status(ENTITY_ID id, const char *name, uint32_t value)
{
    // A status that cannot be written is logged and nothing more: the operation goes on, and its
    // result does not depend on its progress display.
    if (DM_IntSetByName(id, name, 0, value, DO_DEF) != OK)
        log_unexpected("DM_IntSetByName", __LINE__);
}

void raise_event(ENTITY_ID id, const char *name)
{
    if (DM_EventSetByName(id, name, 0) != OK)
        log_unexpected("DM_EventSetByName", __LINE__);
}

// The index picks the instance of an array parameter: for "status-text-indication", TEXT_PUB_KEY
// or TEXT_SECURITY, so one operation's message does not overwrite the other's.
void set_text(ENTITY_ID id, const char *name, int index, const char *text)
{
    if (DM_BufferSetByName(id, name, index, 0, text, DO_DEF) != OK)
        log_unexpected("DM_BufferSetByName", __LINE__);
}

// Reads a text parameter of at most size characters. A failed read is logged and yields what the
// zeroed buffer then holds, so a caller that must tell a failure from an empty value passes ok.
std::string get_text(ENTITY_ID id, const char *name, int size, bool *ok = nullptr)
{
    // One byte more than the parameter's size, all zero. With the bounded strnlen below, a value
    // that fills all 256 characters comes back whole, and the scan cannot run past the buffer.
    std::vector<char> buf(size_t(size) + 1, '\0');
    bool good = DM_BufferGetByName(id, name, 0, size, buf.data(), DO_DEF) == OK;
    if (!good)
        log_unexpected("DM_BufferGetByName", __LINE__);
    if (ok != nullptr)
        *ok = good;
    return std::string(buf.data(), strnlen(buf.data(), size_t(size)));
}

uint32_t get_int(ENTITY_ID id, const char *name)
{
    // Starts at 0, so a failed read that leaves the variable alone returns 0, which callers cannot
    // tell from a stored 0.
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK)
        log_unexpected("DM_IntGetByName", __LINE__);
    return v;
}

// ---------------------------------------------------------------------------------------
// Running the script

// "/etc/qomd/qomd_cfg" with the operation word and its arguments, all signals unblocked;
// 0 when it exited with 0.
int run_script(const std::vector<std::string> &args)
{
    // The vector holds bare pointers into this string and into args, so both must stay alive and
    // unchanged until the program has ended.
    std::string script = unit_path(CFG_SCRIPT);
    std::vector<const char *> argv = {script.c_str()};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    // The argument vector has to end in a null pointer; without it the program start would read
    // past the last argument.
    argv.push_back(nullptr);
    return util_run_argv(argv.data(), 1) == 0 ? OK : ERROR;
}

// The transfer settings, read once per operation.
struct Transfer {
    std::string ip, path, user, password, protocol;
};

Transfer read_transfer(ENTITY_ID id)
{
    // Collects the server's address, path, login and protocol before the operation starts, so the
    // whole transfer works with one set of values even if a setting changes meanwhile. Failed
    // reads are logged and leave the field to its starting value.
    Transfer t;
    // "host-ip" is stored as an integer and read here as text. A dotted address needs at most 15
    // characters and the terminator, so 20 bytes are enough.
    char ip[20] = "";
    if (DM_GetParamByName(id, "host-ip", 0, sizeof ip, ip, DO_DEF) != OK)
        log_unexpected("DM_GetParamByName", __LINE__);
    t.ip = ip;
    // The script gets the protocol as a digit, "0" for ftp and "1" for sftp, following the order
    // of protocol_names.
    t.protocol = std::to_string(get_int(id, "file-transfer-protocol"));
    t.path = get_text(id, "host-path", 256);
    t.user = get_text(id, "user-name", 50);
    t.password = get_text(id, "user-password", 50);
    return t;
}

// The script's transfer operation with an empty environment and normal scheduling.
int run_transfer(ENTITY_ID id, const char *op, const Transfer &t, const std::string &file, const std::string &name)
{
    std::string script = unit_path(CFG_SCRIPT);
    // The arguments are positional: operation, address, path, user, password, file, name,
    // protocol. Uploads and downloads fill file and name differently: a configuration upload
    // passes the archive name in both, while a download passes the file name and then the option
    // word.
    const char *argv[] = {script.c_str(),   op,          t.ip.c_str(),   t.path.c_str(),     t.user.c_str(),
                          t.password.c_str(), file.c_str(), name.c_str(), t.protocol.c_str(), nullptr};
    // Just the terminator, so the script inherits no variable of this process and cannot rely on
    // one such as PATH being set.
    char *envp[] = {nullptr};
    int rc = system_unblocked(const_cast<char *const *>(argv), envp);
    // The line carries the result alone; the argument vector holds the transfer password and must
    // stay out of any log message added here.
    DM_LogMsg(id, TECH_INFO_DEBUG, "RESULT OF SCRIPT CALLING: %d\n", rc);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Option words, help and completion

const char *const W_CONFIGURATION = "configuration";
const char *const W_UNIT_INFO = "unit-info";
const char *const W_PUBLIC_KEY = "public-key";
const char *const W_CSR_FILE = "csr-file";
const char *const W_EVENT_LOG = "event-log";
const char *const W_SECURITY_FILE = "security-file";
const char *const W_WARNING_BANNER = "warning-banner";
const char *const W_CLI_SCRIPT = "cli-script";
const char *const W_PROTECTION = "protection";

const char *help_of(const char *word)
{
    // Looked up by content and not by pointer, so a word from any source finds its line. The table
    // has to gain an entry with each new option word.
    static const struct {
        const char *word, *help;
    } helps[] = {
        {W_CONFIGURATION, "All the configuration data for the system."},
        {W_UNIT_INFO, "All the unit information for the system."},
        {W_PUBLIC_KEY, "The ssl public key in *.PEM format"},
        {W_CSR_FILE, "CSR file (Certificate Signing Request)."},
        {W_EVENT_LOG, "Store the event log into file."},
        {W_SECURITY_FILE, "Security related file associated to security file type parameter."},
        {W_WARNING_BANNER, "Includes the login banner texts"},
        {W_CLI_SCRIPT, "CLI configuration script"},
        {W_PROTECTION, "All the data for protection (synchronization)."},
    };
    for (const auto &h : helps)
        if (strcmp(h.word, word) == 0)
            return h.help;
    // An unknown word gives an empty text and not null, so the array print_help builds has no null
    // entry.
    return "";
}

// In these lists the words for the highest privilege stand last, because offered() hides them by
// returning a shorter count over the same array. A general word added at the end would be hidden
// as well, and a restricted one added at the front would be shown to everybody.
const char *const create_words[] = {W_CONFIGURATION, W_UNIT_INFO, W_EVENT_LOG, W_PROTECTION};
const char *const upload_words[] = {W_CONFIGURATION, W_UNIT_INFO, W_PUBLIC_KEY, W_CSR_FILE, W_EVENT_LOG, W_PROTECTION};
const char *const download_words[] = {W_CONFIGURATION, W_SECURITY_FILE, W_WARNING_BANNER, W_CLI_SCRIPT, W_PROTECTION};
// Kept apart because this word is third in download_words and so cannot be cut out as a prefix of
// that list.
const char *const banner_only[] = {W_WARNING_BANNER};
const char *const install_words[] = {W_CONFIGURATION, W_PROTECTION};

// A view of the first count entries of one of the arrays above. It owns nothing, and the arrays
// live as long as the program.
struct WordList {
    const char *const *words;
    int count;
};

// The part of a command's list that help (or completion) offers at the session privilege.
WordList offered(int kind, bool completion)
{
    // For help at privilege 3, create offers 2 words and upload 4; at 4 they offer 4 and 6.
    // Download offers the banner alone below 2, four words at 2 and 3, and the protection word as
    // well from 4 on. The counts must follow any change in the arrays. This decides what is
    // displayed; the operations test the privilege again for the words they restrict.
    int p = DM_GetSessionPrivilege();
    switch (kind) {
    case KIND_CREATE:
        return {create_words, (completion ? p == SESSION_TECH : p >= SESSION_TECH) ? 4 : 2};
    case KIND_UPLOAD:
        return {upload_words, (completion ? p == SESSION_TECH : p >= SESSION_TECH) ? 6 : 4};
    case KIND_DOWNLOAD:
        if (p < 2)
            return {banner_only, 1};
        return {download_words, p > 3 ? 5 : 4};
    default:
        return {install_words, p >= SESSION_TECH ? 2 : 1};
    }
}

int print_help(int kind)
{
    // The two arrays run in parallel: help text i belongs to word i, and both have l.count
    // entries.
    WordList l = offered(kind, false);
    std::vector<const char *> helps;
    for (int i = 0; i < l.count; i++)
        helps.push_back(help_of(l.words[i]));
    return GLOBAL_command_help(l.words, helps.data(), l.count);
}

int complete(int kind, int argc, int *state, char *option)
{
    // Only the word right after the command is completed, which is the case when argc is 2. Later
    // positions take no option word.
    if (argc != 2)
        return ERROR;
    WordList l = offered(kind, true);
    return CMD_CompleteFromList(state, option, l.words, l.count);
}

// The completion signature has no place for the kind of command, so each command gets a small
// function that adds its own and leaves the work to complete().
int create_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return complete(KIND_CREATE, argc, state, option);
}
int install_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return complete(KIND_INSTALL, argc, state, option);
}
int upload_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return complete(KIND_UPLOAD, argc, state, option);
}
int download_complete(uint32_t, int argc, char **, int *state, char *option)
{
    return complete(KIND_DOWNLOAD, argc, state, option);
}

// The argument rules the four archive commands share. True when the command is done with
// *rc its result; false when the operation runs now with argv[1] as its option word.
bool archive_rules(uint32_t id, int argc, char **argv, int kind, int *rc)
{
    // This must come before the test of the last argument: with "create-archive --help" both
    // match, and the user should get the list of words. In "create-archive configuration --help"
    // the second test alone matches and prints "<cr>", as nothing more is expected.
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        *rc = print_help(kind);
        return true;
    }
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        *rc = CMD_printf("<cr>\n");
        return true;
    }
    // A third argument may be empty or "&"; another text there is an error. So "create-archive
    // configuration" passes, while "create-archive configuration now" is refused. This test also
    // guarantees that argv[1] exists whenever the function returns false.
    if (argc <= 1 || (argc == 2 && argv[1][0] == '\0') ||
        (argc > 2 && argv[2][0] != '\0' && strcmp(argv[2], "&") != 0)) {
        *rc = CMD_printf("Unknown or missing option");
        return true;
    }
    // A trailing "&" hands the command to a background run, and *rc then tells how the start went,
    // not how the archive operation ended.
    if (strcmp(argv[argc - 1], "&") == 0) {
        *rc = Tech_Info_perpare_bg_commands(id, argc, argv, kind);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The operations

// The configuration service writes the store after the sets that changed it, on its own
// thread; the script copies the file as it finds it. Without the wait, values set just before
// the archive (the transfer's own server and login among them) were missing from it whenever
// the service was behind, as it is while the notify threads are busy. A notify thread cannot
// wait for the service, which may be queued behind it: the archive is made as it stands then.
void store_settled()
{
    // The thread test comes first, so PR_Flush is not even called on a notify thread. A failed
    // flush is logged and the archive is still made from the file as it is.
    if (DM_GetSource() != NOTIFY_THREAD && PR_Flush() != OK)
        log_unexpected("PR_Flush", __LINE__);
}

int create_archive(ENTITY_ID id, const char *word)
{
    int rc = ERROR;
    if (strcmp(word, W_CONFIGURATION) == 0) {
        set_status(id, "config-creation-status", ST_IN_PROGRESS);
        store_settled();
        rc = run_script({"create_conf_archive"});
    } else if (strcmp(word, W_UNIT_INFO) == 0) {
        set_status(id, "unit-info-creation-status", ST_IN_PROGRESS);
        if (DM_ConfigLogUnitInfoFileCreate() != OK)
            log_unexpected("DM_ConfigLogUnitInfoFileCreate", __LINE__);
        rc = run_script({"create_unit_info_archive"});
    } else if (strcmp(word, W_PROTECTION) == 0 && DM_GetSessionPrivilege() == SESSION_TECH) {
        store_settled();
        rc = run_script({"create_sync_archive"});
    } else if (strcmp(word, W_EVENT_LOG) == 0) {
        rc = run_script({"create_event_log"});
    } else {
        log_err("Illegal command %s", word);
        return ERROR;
    }
    util_sync();
    if (strcmp(word, W_UNIT_INFO) == 0) {
        set_status(id, "unit-info-creation-status", rc == OK ? ST_SUCCEEDED : ST_FAILED);
    } else if (strcmp(word, W_CONFIGURATION) == 0) {
        raise_event(id, rc == OK ? "config-creation-succeeded" : "config-creation-failed");
        set_status(id, "config-creation-status", rc == OK ? ST_SUCCEEDED : ST_FAILED);
    }
    return rc == OK ? OK : ERROR;
}

// Values the unit keeps across an installed configuration: its management addresses and
// its SNMPv3 user.
struct KeptValue {
    const char *path;
    // Otherwise the longest text that text[] can take, at most 32.
    int size;  // 0: an integer
    // Tells whether the value was really obtained. Without it a failed read would later be written
    // back as 0 or an empty text.
    bool read;
    // Used when size is 0; text is used otherwise, with 32 characters and a terminator.
    uint32_t value;
    char text[33];
};

void keep_values(std::vector<KeptValue> &kept)
{
    // Replaces whatever the vector held. Seven entries: four addresses and three SNMPv3 settings,
    // of which the user name alone is a text.
    kept = {{"/management/networking/ip-address/ip-address", 0, false, 0, ""},
            {"/management/networking/floating-ip-address/floating-ip", 0, false, 0, ""},
            {"/management/networking/ip-address/subnet-mask", 0, false, 0, ""},
            {"/management/networking/ip-address/default-gateway", 0, false, 0, ""},
            {"/management/mng-protocols/snmp/v3-username", 32, false, 0, ""},
            {"/management/mng-protocols/snmp/v3-security-mode", 0, false, 0, ""},
            {"/management/mng-protocols/snmp/v3-auth-algorithm", 0, false, 0, ""}};
    for (KeptValue &k : kept) {
        k.read = k.size == 0 ? DM_IntGet(k.path, &k.value, DO_MEM) == OK
                             : DM_BufferGet(k.path, k.size, k.text, DO_MEM) == OK;
        if (!k.read)
            log_unexpected(k.size == 0 ? "DM_IntGet" : "DM_BufferGet", __LINE__);
        // A user name of exactly 32 characters fills text[0] to text[31], so the end is set here
        // by hand and does not depend on the read having written one.
        k.text[32] = '\0';
    }
}

void restore_values(const std::vector<KeptValue> &kept)
{
    for (const KeptValue &k : kept) {
        // A value that could not be read is left as the installed configuration has it.
        if (!k.read)
            continue;
        // Each value is written on its own. One that fails is logged and the rest are still tried,
        // so a bad SNMP setting cannot cost the unit its address.
        bool ok = k.size == 0 ? DM_IntSet(k.path, k.value, DO_DEF) == OK : DM_BufferSet(k.path, 0, k.text, DO_DEF) == OK;
        if (!ok)
            log_unexpected(k.size == 0 ? "DM_IntSet" : "DM_BufferSet", __LINE__);
    }
}

int install_archive(ENTITY_ID id, const char *command, const char *word)
{
    int privilege = DM_GetSessionPrivilege();
    bool configuration = strcmp(word, W_CONFIGURATION) == 0 && privilege > 1;
    std::vector<KeptValue> kept;
    const char *archive = nullptr;
    if (configuration) {
        std::string zebos = unit_path(ZEBOS_CONF_FILE);
        if (access(zebos.c_str(), F_OK) == 0 && unlink(zebos.c_str()) != 0) {
            DM_CHECK_LINE("unlink(ZEBOS_CONF_FILE)");
            return ERROR;
        }
        if (IDC_BOARD_IsXcExtension() == 0)
            keep_values(kept);
        archive = "qomd_cfg.tar.gz";
    } else if (strcmp(word, W_PROTECTION) == 0 && privilege > 3) {
        archive = "qomd_sync.tar.gz";
    } else {
        log_err("Illegal option %s", word);
        return ERROR;
    }
    int rc = run_script({"install_archive", archive});
    util_sync();
    if (rc != OK)
        CMD_printf("Failed to %s %s", command, word);
    if (!configuration)
        return rc;
    if (rc != OK) {
        raise_event(id, "config-install-failed");
        set_status(id, "config-install-status", ST_FAILED);
        return ERROR;
    }
    // The replacement is queued before the kept values are written, so they are stored in
    // the installed database; the running values come from it at the next start.
    if (PR_ReplaceDB(NEW_CFG_DB) != OK)
        log_unexpected("PR_ReplaceDB", __LINE__);
    if (IDC_BOARD_IsXcExtension() == 0)
        restore_values(kept);
    raise_event(id, "config-install-succeeded");
    set_status(id, "config-install-status", ST_SUCCEEDED);
    PLATFORM_raise_irreversible_alarms();
    DM_ErrnoSetForce(0);
    return OK;
}

int upload_archive(ENTITY_ID id, const char *word)
{
    Transfer t = read_transfer(id);
    std::string file, name;
    bool xc_main = IDC_BOARD_IsXcMain() == 1;
    if (strcmp(word, W_CONFIGURATION) == 0) {
        file = name = xc_main ? "qomd_cfg_unit*.tar.gz" : "qomd_cfg.tar.gz";
        set_status(id, "config-upload-status", ST_IN_PROGRESS);
    } else if (strcmp(word, W_UNIT_INFO) == 0) {
        file = name = xc_main ? "qomd_unit_info.tar" : "qomd_unit_info.tar.gz";
        set_status(id, "unit-info-upload-status", ST_IN_PROGRESS);
    } else if (strcmp(word, W_PROTECTION) == 0 && DM_GetSessionPrivilege() == SESSION_TECH) {
        file = name = "qomd_sync.tar.gz";
    } else if (strcmp(word, W_EVENT_LOG) == 0) {
        file = name = "event_log.txt";
    } else if (strcmp(word, W_PUBLIC_KEY) == 0) {
        set_status(id, "upload-pub-key-status", ST_IN_PROGRESS);
        char own[18] = "";
        if (DM_GetParam(OWN_ADDRESS, sizeof own, own, DO_DEF) != OK) {
            log_unexpected("DM_GetParam", __LINE__);
            return ERROR;
        }
        file = "pub_key";
        name = std::string(own) + "_" + file;
    } else if (strcmp(word, W_CSR_FILE) == 0) {
        file = unit_path(CSR_FILE);
        name = get_text(id, "security-file-name", 256);
        set_status(id, "upload-csr-file-status", ST_IN_PROGRESS);
    } else {
        log_err("Illegal option %s", word);
        return ERROR;
    }

    if (strcmp(word, W_PUBLIC_KEY) == 0 && run_script({"extract_rsa_public_key", "pub_key"}) != OK) {
        const char *text = DM_StrErr(ERR_PUB_KEY);
        set_text(id, "status-text-indication", TEXT_PUB_KEY, text != nullptr ? text : "");
        set_status(id, "upload-pub-key-status", ST_FAILED);
        DM_ErrnoSet(ERR_PUB_KEY);
        raise_event(id, "public-key-upload-failed");
        return ERROR;
    }

    int rc = run_transfer(id, "upload_archive", t, file, name);
    bool ok = rc == OK;
    if (strcmp(word, W_PUBLIC_KEY) == 0) {
        raise_event(id, ok ? "public-key-upload-succeeded" : "public-key-upload-failed");
        set_status(id, "upload-pub-key-status", ok ? ST_SUCCEEDED : ST_FAILED);
        if (ok)
            set_text(id, "status-text-indication", TEXT_PUB_KEY, "");
    } else if (strcmp(word, W_UNIT_INFO) == 0) {
        set_status(id, "unit-info-upload-status", ok ? ST_SUCCEEDED : ST_FAILED);
    } else if (strcmp(word, W_CONFIGURATION) == 0) {
        raise_event(id, ok ? "config-upload-succeeded" : "config-upload-failed");
        set_status(id, "config-upload-status", ok ? ST_SUCCEEDED : ST_FAILED);
    } else if (strcmp(word, W_CSR_FILE) == 0) {
        raise_event(id, ok ? "csr-file-upload-succeeded" : "csr-file-upload-failed");
        set_status(id, "upload-csr-file-status", ok ? ST_SUCCEEDED : ST_FAILED);
    }
    if (!ok)
        DM_ErrnoSet(ERR_UPLOAD);
    util_sync();
    return ok ? OK : ERROR;
}

int download_archive(ENTITY_ID id, const char *word)
{
    int privilege = DM_GetSessionPrivilege();
    Transfer t = read_transfer(id);
    std::string name;
    uint32_t format = 0, type = 0;
    bool named_by_user = true;  // the file keeps the name a user set
    if (strcmp(word, W_CONFIGURATION) == 0 && privilege > 1) {
        name = IDC_BOARD_IsXcMain() == 1 ? "qomd_cfg_unit*.tar.gz" : "qomd_cfg.tar.gz";
        named_by_user = false;
        set_status(id, "config-download-status", ST_IN_PROGRESS);
    } else if (strcmp(word, W_PROTECTION) == 0 && privilege > 3) {
        name = "qomd_sync.tar.gz";
        named_by_user = false;
    } else if (strcmp(word, W_SECURITY_FILE) == 0 && privilege > 1) {
        name = get_text(id, "security-file-name", 256);
        format = get_int(id, "security-file-format");
        type = get_int(id, "security-file-type");
        set_status(id, "download-security-status", ST_IN_PROGRESS);
    } else if (strcmp(word, W_WARNING_BANNER) == 0 && privilege > 1) {
        name = get_text(id, "warning-banner-file-name", 256);
        set_status(id, "warning-banner-download-status", ST_IN_PROGRESS);
    } else if (strcmp(word, W_CLI_SCRIPT) == 0) {
        bool ok = false;
        name = get_text(id, "cli-script-file-name", 256, &ok);
        if (!ok)
            return ERROR;
        if (name.empty()) {
            DM_ErrnoSet(ERR_CLI_SCRIPT_NAME);
            return ERROR;
        }
        set_status(id, "download-cli-script-status", ST_IN_PROGRESS);
    } else {
        log_err("Illegal option %s", word);
        return ERROR;
    }

    int rc = ERROR;
    if (named_by_user && UTILS_is_plain_name(name.c_str()) == 0)
        log_err("Tech_info: refused file name \"%s\": a downloaded file keeps a plain name", name.c_str());
    else
        rc = run_transfer(id, "download_archive", t, name, word);
    bool security = strcmp(word, W_SECURITY_FILE) == 0;
    if (security && rc != OK) {
        set_status(id, "download-security-status", ST_FAILED);
        return ERROR;
    }
    if (security && type < 2)
        rc = run_script({"install_certificate", std::to_string(format), name, std::to_string(type)});
    util_sync();

    if (rc != OK) {
        if (security) {
            const char *text = DM_StrErr(ERR_SECURITY);
            set_text(id, "status-text-indication", TEXT_SECURITY, text != nullptr ? text : "");
            set_status(id, "download-security-status", ST_FAILED);
            DM_ErrnoSet(ERR_SECURITY);
        } else if (strcmp(word, W_CONFIGURATION) == 0) {
            raise_event(id, "config-download-failed");
            set_status(id, "config-download-status", ST_FAILED);
            DM_ErrnoSet(ERR_DOWNLOAD);
        } else if (strcmp(word, W_WARNING_BANNER) == 0) {
            set_status(id, "warning-banner-download-status", ST_FAILED);
            DM_ErrnoSet(ERR_DOWNLOAD);
        } else if (strcmp(word, W_CLI_SCRIPT) == 0) {
            raise_event(id, "cli-script-download-failed");
            set_status(id, "download-cli-script-status", ST_FAILED);
            DM_ErrnoSet(ERR_DOWNLOAD);
        }
        return ERROR;
    }

    if (security) {
        set_status(id, "download-security-status", ST_SUCCEEDED);
        set_text(id, "status-text-indication", TEXT_SECURITY, "");
        DM_SecurityLog("New X.509 certificate loaded");
    } else if (strcmp(word, W_CONFIGURATION) == 0) {
        if (TECH_INFO_verify_downgrade(id) != 0) {
            log_err("One or more of the configuration files did not pass the version control test.");
            raise_event(id, "config-download-failed");
            set_status(id, "config-download-status", ST_FAILED);
            return ERROR;
        }
        raise_event(id, "config-download-succeeded");
        set_status(id, "config-download-status", ST_SUCCEEDED);
    } else if (strcmp(word, W_WARNING_BANNER) == 0) {
        set_status(id, "warning-banner-download-status", ST_SUCCEEDED);
        DM_SecurityLog("New warning banner file loaded");
    } else if (strcmp(word, W_CLI_SCRIPT) == 0) {
        raise_event(id, "cli-script-download-succeeded");
        set_status(id, "download-cli-script-status", ST_SUCCEEDED);
        std::string src = unit_path(TECH_INFO_DIR) + name;
        if (src.size() > 499 || GLOBAL_dos2unix(src.c_str(), unit_path(CLI_SCRIPT_FILE).c_str()) != OK)
            log_unexpected("GLOBAL_CopyFileDos2Unix", __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks and viewers

int file_transfer_protocol_set(ENTITY_ID id, int, uint32_t value)
{
    // While the entity is being initialised the hook also sees the starting value, which is no
    // change by a user and so gets no security-log line.
    if (GLOBAL_IsEntityInInit(id) != 1)
        DM_SecurityLog("File transfer protocol changed to: %s", value == 1 ? "SFTP" : "FTP");
    return OK;
}

// Takes any text as it is; the parameter's size of 50 is set in password_desc.
int user_password_set(ENTITY_ID, int, int, const void *) { return OK; }

// The parameter is a trigger and keeps no state: a read gives 0, the value that CFG_COMMAND_set
// treats as doing nothing.
int command_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 0;
    return OK;
}

// The password is never shown: a view gives "*****" for it, a set takes the text.
int secret_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    // Toward the stored form the text passes through the ordinary string viewer. In the other
    // direction the value is not looked at, so the output does not even show the password's
    // length.
    if (dir == TO_INT)
        return DM_BufferStringViewer(dir, text, value, len, index, param);
    // The mask has 5 characters, so len must be at least 6; with 5 the text would be cut and the
    // call gives ERROR. A len of 0 or less becomes size 0, and nothing is written.
    int n = snprintf(text, size_t(len > 0 ? len : 0), "%s", "*****");
    return n >= 0 && n < len ? OK : ERROR;
}

// The product's default unless the unit's owner-only setting gives another.
const char *default_password()
{
    // Static because the pointer is stored in password_desc.def and used long after this returns.
    // Each call writes the same buffer again, and the size holds 49 characters and the end.
    static char text[50];
    snprintf(text, sizeof text, "%s", PRODUCT_DEFAULT_PASSWORD);
    std::string path = unit_path(DEFAULT_PASSWORD_FILE);
    struct stat st;
    // The "e" closes the descriptor in programs this process starts, so the script does not
    // inherit an open password file.
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return text;
    // The mode is taken from the open file, so it belongs to the very file that is read. No bit
    // for group or others may be set: mode 0600 passes, while 0640 leaves 040 and the product's
    // default stays.
    if (fstat(fileno(f), &st) == 0 && (st.st_mode & 077) == 0) {
        char line[50] = "";
        if (fgets(line, sizeof line, f) != nullptr) {
            // Cuts at the first line end, whether "\n" or "\r\n". A first line that is then empty
            // counts as no setting.
            line[strcspn(line, "\r\n")] = '\0';
            if (line[0] != '\0')
                snprintf(text, sizeof text, "%s", line);
        }
    } else {
        log_err("Tech_info: %s is readable by others and is not used", DEFAULT_PASSWORD_FILE);
    }
    fclose(f);
    return text;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const security_type_names[] = {"target-certificate", "target-ca-certificate", "target-csr-file"};
const char *const security_format_names[] = {"pem", "der"};
const char *const protocol_names[] = {"ftp", "sftp"};
const char *const admin_names[] = {"enable", "disable"};

// Shared by all the status parameters: they start as ready, range from 0 to 3 and show the four
// names above.
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, ST_READY, 0, 3, 0, 4, status_names, 0, nullptr};
const DM_INT_DESC security_type_desc = {nullptr, nullptr, nullptr, 0, 0, 2, 0, 3, security_type_names, 0, nullptr};
const DM_INT_DESC security_format_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, security_format_names, 0,
                                          nullptr};
const DM_INT_DESC host_ip_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC protocol_desc = {file_transfer_protocol_set, nullptr, nullptr, 0, 0, 1, 0, 2, protocol_names, 0,
                                   nullptr};
// The upper limit of 4 matches the names table in CFG_COMMAND_set; both have to grow together.
const DM_INT_DESC command_desc = {CFG_COMMAND_set, command_get, nullptr, 0, 0, 4, 0, 0, nullptr, 0, nullptr};
// This range begins at 2 and not at 0 as the other named values here do.
const DM_INT_DESC version_admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};

const DM_BUFFER_DESC path_desc = {256, nullptr, nullptr, nullptr, "//", 0, nullptr};
const DM_BUFFER_DESC name_desc = {256, nullptr, nullptr, nullptr, "", 0, nullptr};
// The guest user of anonymous file transfer.
const DM_BUFFER_DESC user_desc = {50, nullptr, nullptr, nullptr, "anonymous", 0, nullptr};
// Not const like its neighbours: the default is unknown until the unit's file has been read, and
// Tech_Info_param_rows fills it in. The null stands until then.
DM_BUFFER_DESC password_desc = {50, user_password_set, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC status_text_desc = {1024, nullptr, nullptr, nullptr, "", 0, nullptr};

// Gives each status the same traits: not stored, read-only for users and described by status_desc.
// As nothing is stored, a result does not survive a restart.
constexpr MK_PARAM status_row(const char *name, const char *info)
{
    return MK_Int(name, info, PARAM_NON_PERSISTANCE, RO_LVL, &status_desc);
}

// The operations find these rows by name at run time. A name changed here and not in the calls
// still compiles and shows up just as "unexpected" lines in the log. The server settings are
// persistent, which is why a configuration archive has to wait for the store.
const MK_PARAM params[] = {
    MK_Text("host-path", "path on the HOST where the archive is to be stored", PARAM_PERSISTANCE, ADMIN_LVL,
            &path_desc),
    MK_Text("warning-banner-file-name", "The warning banner file name to be downloaded", PARAM_NON_PERSISTANCE,
            ADMIN_LVL, &name_desc),
    status_row("warning-banner-download-status", "Status of downloading the warning banner file"),
    MK_Text("security-file-name", "The security file name (for upload/download purpose)", PARAM_NON_PERSISTANCE,
            ADMIN_LVL, &name_desc),
    MK_Int("security-file-type", nullptr, PARAM_NON_PERSISTANCE, INTERNAL_LVL, &security_type_desc),
    MK_Int("security-file-format", nullptr, PARAM_NON_PERSISTANCE, ADMIN_LVL, &security_format_desc),
    MK_Viewer(MK_Int("host-ip", "IP of the HOST where the archive is to be stored", PARAM_PERSISTANCE, ADMIN_LVL,
                     &host_ip_desc),
              DM_ip_viewer),
    MK_Text("user-name", "Username for the ftp action", PARAM_PERSISTANCE, ADMIN_LVL, &user_desc),
    // The transfer server's password never reaches a log or a dump.
    MK_Secret(MK_Viewer(MK_Buffer("user-password", "User password for the ftp action",
                                  PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL, &password_desc),
                        secret_viewer)),
    status_row("config-creation-status", "Status of the archive creation action"),
    status_row("config-upload-status", "Status of the archive storage action"),
    status_row("config-download-status", "Status of the archive download action"),
    status_row("config-install-status", "Status of the archive download action"),
    status_row("unit-info-creation-status", "Status of the unit-info creation action"),
    status_row("unit-info-upload-status", "Status of the archive storage action"),
    MK_Int("file-transfer-protocol", "determine whether the file transfer protocol is secure (SFTP) or not (FTP)",
           PARAM_PERSISTANCE, ADMIN_LVL, &protocol_desc),
    status_row("upload-pub-key-status", "Status of uploading the public key"),
    status_row("download-security-status", "Status of security file download"),
    status_row("upload-csr-file-status", "Status of CSR file file upload"),
    MK_Text("status-text-indication", "Internal status text indication array", PARAM_NON_PERSISTANCE, RO_LVL,
            &status_text_desc, 2),
    MK_Text("cli-script-file-name", "The CLI configuration script's file name to be downloaded", PARAM_PERSISTANCE,
            OPERATOR_LVL, &name_desc),
    status_row("download-cli-script-status", "Status of CLI configuration script's file download status"),
    MK_Int("command",
           "Archive operation of a management system: 1 create, 2 install, 3 upload, 4 download the configuration",
           PARAM_GETBYHOOK | PARAM_NO_MEM_HOOK, INTERNAL_LVL, &command_desc),
    MK_Int("version-management-admin", "Enable/Disable the Version Management feature", PARAM_NON_PERSISTANCE,
           INTERNAL_LVL, &version_admin_desc),
};

// One empty descriptor serves every event, since they differ in nothing but their name.
const DM_ALARM_DESC empty_event = {};
// raise_event looks these up by name, so each name used in the operations needs its row here.
const MK_ALARM events[] = {
    MK_Event("config-creation-failed", &empty_event),         MK_Event("config-creation-succeeded", &empty_event),
    MK_Event("config-download-failed", &empty_event),         MK_Event("config-download-succeeded", &empty_event),
    MK_Event("config-upload-failed", &empty_event),           MK_Event("config-upload-succeeded", &empty_event),
    MK_Event("config-install-failed", &empty_event),          MK_Event("config-install-succeeded", &empty_event),
    MK_Event("cli-script-download-failed", &empty_event),     MK_Event("cli-script-download-succeeded", &empty_event),
    MK_Event("cli-script-executed", &empty_event),            MK_Event("cli-script-execution-failed", &empty_event),
    MK_Event("cli-script-execution-succeeded", &empty_event), MK_Event("public-key-upload-failed", &empty_event),
    MK_Event("public-key-upload-succeeded", &empty_event),    MK_Event("csr-file-upload-failed", &empty_event),
    MK_Event("csr-file-upload-succeeded", &empty_event),
};

// The level given here opens the command as a whole. Which option words a session may use within
// it is decided later, in offered() for display and in the operations for execution.
const MK_COMMAND commands[] = {
    {"create-archive", "Create the requested archive file on the target.", OPERATOR_LVL, 0x2000,
     Tech_Info_create_archive, create_complete},
    {"install-archive", "Install the requested archive file on the target.", ADMIN_LVL, 0x8200,
     Tech_Info_install_archive, install_complete},
    {"upload-archive", "Upload the archive file to the host.", OPERATOR_LVL, 0x2000, Tech_Info_upload_archive_to_host,
     upload_complete},
    {"download-archive", "Download the archive file from the host onto the target.", OPERATOR_LVL, 0x2000,
     Tech_Info_download_archive_to_target, download_complete},
    {"change-user-password", "change user password", OPERATOR_LVL, 0x2200, Tech_Info_change_user_password_cmd,
     nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation

MK_TABLES Tech_Info_param_rows()
{
    // Has to be done before the rows are used: the password row points at password_desc, and the
    // default becomes visible through it. The password command reads the same field.
    password_desc.def = default_password();
    return {params};
}

// The position in the braces matters: parameters first, then events, then commands, with empty
// places for what a function does not supply.
MK_TABLES Tech_Info_event_rows() { return {{}, events}; }

MK_TABLES Tech_Info_command_rows() { return {{}, {}, commands}; }

int Tech_Info_update_CLI_commands(ENTITY_ID id, int is_extension)
{
    static const char *const main_off[] = {"create-archive", "install-archive"};
    static const char *const extension_off[] = {"upload-archive", "download-archive", "change-user-password"};
    // These two commands are taken off for every entity given, extension or not. The first failure
    // ends the function and leaves those already inhibited as they are.
    for (const char *name : main_off)
        if (DM_InhibitParam(id, name) != OK) {
            DM_CHECK_LINE("rc != OK");
            return ERROR;
        }
    if (is_extension == 1)
        for (const char *name : extension_off)
            if (DM_InhibitParam(id, name) != OK) {
                DM_CHECK_LINE("rc != OK");
                return ERROR;
            }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Handlers

int Tech_Info_create_archive(uint32_t id, int argc, char **argv)
{
    int rc = 0;
    // When archive_rules returns false it has checked that argv[1] exists and is the option word,
    // so it can be used without another test. The three handlers below rely on the same promise.
    return archive_rules(id, argc, argv, KIND_CREATE, &rc) ? rc : create_archive(id, argv[1]);
}

int Tech_Info_install_archive(uint32_t id, int argc, char **argv)
{
    int rc = 0;
    // argv[0] goes along as the command's name for the message "Failed to install-archive
    // configuration".
    return archive_rules(id, argc, argv, KIND_INSTALL, &rc) ? rc : install_archive(id, argv[0], argv[1]);
}

int Tech_Info_upload_archive_to_host(uint32_t id, int argc, char **argv)
{
    int rc = 0;
    return archive_rules(id, argc, argv, KIND_UPLOAD, &rc) ? rc : upload_archive(id, argv[1]);
}

int Tech_Info_download_archive_to_target(uint32_t id, int argc, char **argv)
{
    int rc = 0;
    return archive_rules(id, argc, argv, KIND_DOWNLOAD, &rc) ? rc : download_archive(id, argv[1]);
}

int Tech_Info_perpare_bg_commands(ENTITY_ID id, int argc, char **argv, int kind)
{
    // Indexed by kind, in the order of the KIND_ values: create, upload, download, install.
    static const CMD_HANDLER handlers[] = {Tech_Info_create_archive, Tech_Info_upload_archive_to_host,
                                           Tech_Info_download_archive_to_target, Tech_Info_install_archive};
    // Keeps a value outside 0 to 3 from reading beyond the table.
    if (kind < KIND_CREATE || kind > KIND_INSTALL)
        return ERROR;
    return CMD_ExecCommandBG(id, argc, argv, handlers[kind]);
}

int Tech_Info_change_user_password_cmd(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--help") == 0)
        return CMD_printf("use this command to change user password\n");
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0)
        return CMD_printf("<cr>\n");
    // Holds the 50 characters the parameter takes and the end. The password is asked for with echo
    // off and not accepted as an argument, so it does not appear on the screen or in the command
    // line.
    char line[51] = "";
    int rc = DM_GetLine("Password:", 50, line, ECHO_OFF);
    if (rc != OK) {
        DM_CHECK_LINE("rc != OK");
        return rc;
    }
    line[50] = '\0';
    // Just pressing Enter sets the default again, the one default_password() found at creation,
    // and not an empty password.
    const char *value = line[0] == '\0' || line[0] == '\n' ? static_cast<const char *>(password_desc.def) : line;
    return DM_BufferSetByName(id, "user-password", 0, 0, value, DO_DEF);
}

int CFG_COMMAND_set(ENTITY_ID id, int, uint32_t value)
{
    // An extension board answers OK, so the set itself succeeds although nothing is started.
    if (IDC_BOARD_IsXcExtension() == 1) {
        DM_LogMsg(id, TECH_INFO_DEBUG, "Tech_info: COMMAND_set ignored on an extension board\n");
        return OK;
    }
    bool xc = IDC_BOARD_IsXc() == 1;
    ENTITY_ID shelf = 0;
    // Looked up only on an Xc unit, where create and install are passed on to the shelf manager.
    // Without it the set fails before the value is examined.
    if (xc && DM_EntityFind("platform/shelf-manager", &shelf) != OK) {
        DM_CHECK_LINE("DM_EntityFind(\"platform/shelf-manager\") != OK");
        return ERROR;
    }
    static const char *const names[] = {"", "create-archive", "install-archive", "upload-archive",
                                        "download-archive"};
    // Must stay ahead of names[value] below, which has entries for 0 to 4 only.
    if (value > 4) {
        log_err("Tech_info: COMMAND_set - illegal activation");
        return ERROR;
    }
    // Writable copies, because a handler takes char ** and string literals may not be passed that
    // way. The longest name, "download-archive", has 16 characters, well within 32.
    char op[32], word[] = "configuration", bg[] = "&";
    snprintf(op, sizeof op, "%s", names[value]);
    // Built like a typed "create-archive configuration &". With "&" as third argument
    // archive_rules sends the handler to the background, so setting the parameter does not wait
    // for a transfer.
    char *argv[] = {op, word, bg, nullptr};
    int rc = OK;
    switch (value) {
    case 0:
        return OK;
    case 1:
        rc = xc ? CMD_ExecCommand(shelf, "config-backup", "config-backup &") : Tech_Info_create_archive(id, 3, argv);
        break;
    case 2:
        rc = xc ? CMD_ExecCommand(shelf, "config-restore", "config-restore &") : Tech_Info_install_archive(id, 3, argv);
        break;
    // Upload and download run on this board in both cases; the shelf manager is asked for create
    // and install alone.
    case 3:
        rc = Tech_Info_upload_archive_to_host(id, 3, argv);
        break;
    default:
        rc = Tech_Info_download_archive_to_target(id, 3, argv);
        break;
    }
    // A failed start is logged and the set still returns OK. As the work runs in the background,
    // rc says nothing about its outcome, which a management system finds in the status parameters
    // and events.
    if (rc != OK)
        log_unexpected(names[value], __LINE__);
    DM_LogMsg(id, TECH_INFO_DEBUG, "Tech_info: COMMAND_set %s %s %s\n", op, word, bg);
    return OK;
}
