// The software management entity: its parameters and the two autoupdate files behind the
// server and proxy settings, its events, commands and start-up.
#include "MNG_Software/MNG_Software.h"
#include "MNG_Software/mng_software_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/vrex_server.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mng_sw {

// Defines the software management entity: its parameter, event and command tables, and the hooks
// that do not belong to the install machinery. The server and proxy settings have no store of
// their own; their hooks read and rewrite "KEY=value" lines in two autoupdate files under a file
// lock. The version parameters are looked up at each read, and the command parameter maps a number
// to the handler of the matching command. MNG_Software_init records the instance id that the
// shared helpers use, then fits the timer parameters and commands to the kind of unit.
const char *const ENTITY = "mng-software";
// 0 until MNG_Software_init sets it. The helpers below address parameters and events through it,
// so they are of use only after that.
ENTITY_ID instance_id = 0;

int unexpected(const char *call, int line) { return MK_LogUnexpected("mng_software", call, line); }

// The type is the index: 3 gives "rollback". A number past the table, such as 7, gives "non" like
// type 0, so the caller can always print the result.
const char *install_type_str(uint32_t type)
{
    static const char *const names[] = {"non", "download-upgrade", "upgrade", "rollback", "downgrade"};
    return type < 5 ? names[type] : "non";
}

// The failure is logged under the parameter's name, because the line number is that of this helper
// and would not tell which caller was at work. set_int, get_text and raise_event do the same.
int get_int(const char *name, int index, uint32_t *value)
{
    if (DM_IntGetByName(instance_id, name, index, value, DO_DEF) != OK)
        return unexpected(name, __LINE__);
    return OK;
}

int set_int(const char *name, int index, uint32_t value)
{
    if (DM_IntSetByName(instance_id, name, index, value, DO_DEF) != OK)
        return unexpected(name, __LINE__);
    return OK;
}

std::string get_text(const char *name, int size)
{
    // One byte more than is asked for, and zeroed, so a value that fills all of size still ends
    // properly when it is turned into a string.
    std::vector<char> text(size_t(size) + 1, '\0');
    if (DM_BufferGetByName(instance_id, name, 0, size, text.data(), DO_DEF) != OK) {
        unexpected(name, __LINE__);
        // A failed read and an empty value look alike to the caller; only the log tells them
        // apart.
        return "";
    }
    return text.data();
}

int raise_event(const char *name, const char *a1, const char *a2, const char *a3)
{
    if (DM_EventSetByName(instance_id, name, 0, a1, a2, a3) != OK)
        return unexpected(name, __LINE__);
    return OK;
}

}  // namespace mng_sw

using namespace mng_sw;

namespace {

constexpr int MAX_URL_LEN = 127;
constexpr int MAX_LOGIN_LEN = 20;
constexpr int MAX_PASSWORD_LEN = 50;
constexpr int PACKAGE_NAME_LEN = 20;

const char *const DOWNLOAD_FILE = "/etc/autoupdate.d/autoupdate.dld";
const char *const CONFIG_FILE = "/etc/autoupdate.d/autoupdate.conf";

// ---------------------------------------------------------------------------------------
// The autoupdate files: "KEY=value" a line, "#" comments. They hold the passwords in the
// clear for the outside tools, so they are the owner's only and are rewritten here, whole,
// never through an editor's command line.

// The line index of the key (the first non-comment line whose first token, cut at "=",
// blank or tab, begins with the key) and its value; -1 when absent.
int find_key(const std::vector<std::string> &lines, const char *key, std::string *value)
{
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        // Only a "#" in the first column marks a comment. A line that begins with a blank has an
        // empty token further down and is passed over as well.
        if (l.empty() || l[0] == '#')
            continue;
        size_t end = l.find_first_of("= \t");
        std::string token = l.substr(0, end);
        if (token.compare(0, std::strlen(key), key) != 0 || token.size() < std::strlen(key))
            continue;
        if (value != nullptr) {
            size_t from = end == std::string::npos ? l.size() : l.find_first_not_of("= \t", end);
            // Nothing but separators after the key: the start is put at the end of the line and
            // the value comes out empty.
            if (from == std::string::npos)
                from = l.size();
            size_t to = l.find_first_of(" \t\n", from);
            *value = l.substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
        return int(i);
    }
    return -1;
}

// The file's lines and whether its text ended with a newline; false when it cannot be read.
bool read_lines(const std::string &path, std::vector<std::string> *lines, bool *final_newline)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    *final_newline = !text.empty() && text.back() == '\n';
    lines->clear();
    size_t at = 0;
    // "a\nb\n" and "a\nb" both give the lines "a" and "b"; only final_newline tells them apart,
    // and key_set needs it to write the file back as it was. An empty file gives no lines.
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines->push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return true;
}

// Reads the whole file under its lock and lets the lock go before searching the copy. A file that
// cannot be locked or read is an ERROR, but an absent key is not: value stays empty and the result
// is OK.
int key_get(const char *file, const char *key, int len, void *dst)
{
    std::string path = unit_path(file);
    int fd = util_flock(path.c_str());
    if (fd == -1)
        return ERROR;
    std::vector<std::string> lines;
    bool nl = false;
    std::string value;
    bool ok = read_lines(path, &lines, &nl);
    util_funlock(path.c_str(), fd);
    if (!ok)
        return ERROR;
    find_key(lines, key, &value);
    // A negative length turned into size_t would become a huge one and let the copy run past dst.
    // A value that is too long is cut to len - 1 characters.
    if (len <= 0)
        return ERROR;
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", value.c_str());
    return OK;
}

// Rewrites one line of the file and leaves the others as they are. The steps depend on each other:
// the file must exist before it is locked, and it is read only under the lock, so two setters
// cannot each start from the same old text and lose the other's change.
int key_set(const char *file, const char *key, int len, const void *data)
{
    // The data may fill all len bytes without an ending zero, so the length is bounded before the
    // string is built.
    std::string value(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), size_t(len)));
    std::string path = unit_path(file);
    unit_mkdirs(path.substr(0, path.rfind('/')));
    // Opened only to make sure the file exists, and closed at once. Without O_TRUNC existing
    // content stays, a new file is readable by its owner alone, and O_NOFOLLOW refuses a symbolic
    // link in its place.
    int create = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (create < 0) {
        DM_CHECK_LINE("config_file == NULL");
        return ERROR;
    }
    close(create);
    int fd = util_flock(path.c_str());
    if (fd == -1) {
        DM_CHECK_LINE("fd == -1");
        return ERROR;
    }
    std::vector<std::string> lines;
    bool nl = false;
    int result = ERROR;
    if (read_lines(path, &lines, &nl)) {
        std::string text = std::string(key) + "=" + value;
        int at = find_key(lines, key, nullptr);
        std::string out;
        // An absent key goes to the end. Unterminated text "a" becomes "a", a newline and "URL=x";
        // after text that did end with a newline a blank line stands between, which find_key
        // passes over. The new line itself ends without a newline.
        if (at < 0) {
            for (const std::string &l : lines)
                out += l + "\n";
            if (!nl && !lines.empty())
                out.pop_back();
            out += "\n" + text;
        } else if (lines[size_t(at)] == text) {
            // This return skips the common exit below, so it has to release the lock itself.
            util_funlock(path.c_str(), fd);
            return OK;  // as it stands: nothing to write
        } else {
            lines[size_t(at)] = text;
            // Each line gets its newline back, the last one only if the file had one, so nothing
            // but the replaced line changes.
            for (size_t i = 0; i < lines.size(); i++)
                out += lines[i] + (i + 1 < lines.size() || nl ? "\n" : "");
        }
        // Written beside the file, private from the start, renamed over it when whole.
        std::string tmp = path + ".XXXXXX";
        // mkstemp fills in the X's in place. The file lies in the same directory as the target, so
        // the rename stays within one file system and readers see either the old file or the whole
        // new one.
        int t = mkstemp(tmp.data());
        if (t >= 0) {
            fchmod(t, 0600);
            // A short write counts as a failure. The fsync comes before the rename, so that the
            // name does not come to point at data that has not reached the disk.
            bool ok = write(t, out.data(), out.size()) == ssize_t(out.size()) && fsync(t) == 0;
            // close stands first in the condition so that it runs even when the write failed; the
            // other way round the descriptor would leak.
            ok = close(t) == 0 && ok;
            if (ok && rename(tmp.c_str(), path.c_str()) == 0)
                result = OK;
            else
                unlink(tmp.c_str());
        }
    }
    util_funlock(path.c_str(), fd);
    return result;
}

// A value with a line end would add a line of its own to the file.
int file_value_test(ENTITY_ID, int, int len, const void *data)
{
    // A null pointer passes, and the scan ends at the first zero byte or at len, whichever comes
    // first, so the data need not be terminated.
    const char *p = static_cast<const char *>(data);
    for (int i = 0; p != nullptr && i < len && p[i] != '\0'; i++)
        if (p[i] == '\n' || p[i] == '\r')
            return ERROR;
    return OK;
}

// Makes a get and a set hook bound to one file and one key. KEY_HOOKS(SERVER_URL, ...) defines
// SERVER_URL_get and SERVER_URL_set, which url_desc names further down. The index is ignored, as
// each setting is a single value.
#define KEY_HOOKS(fn, file, key)                                                                             \
    int fn##_get(ENTITY_ID, int, int len, void *dst) { return key_get(file, key, len, dst); }                 \
    int fn##_set(ENTITY_ID, int, int len, const void *data) { return key_set(file, key, len, data); }
KEY_HOOKS(SERVER_URL, DOWNLOAD_FILE, "URL")
KEY_HOOKS(SERVER_LOGIN, DOWNLOAD_FILE, "User")
KEY_HOOKS(SERVER_PASSWORD, DOWNLOAD_FILE, "Pass")
KEY_HOOKS(PROXY_URL, CONFIG_FILE, "LWPProxy")
KEY_HOOKS(PROXY_USER, CONFIG_FILE, "LWPProxyUser")
KEY_HOOKS(PROXY_PASSWORD, CONFIG_FILE, "LWPProxyPass")
#undef KEY_HOOKS

// ---------------------------------------------------------------------------------------
// Read-only versions

int common_version(const char *package, const char *what, int len, void *dst)
{
    // Looks up the installed package at each read, so the value follows an installation without
    // being refreshed. The caller gets OK in any case and must compare with "Unavailable" to
    // notice a failed lookup.
    char version[64] = "";
    if (find_rpmdb_package_info(package, version, sizeof version, nullptr, 0) != OK) {
        // The value says so: a read of it is no fault.
        log_debug("common %s version package info unavailable", what);
        std::snprintf(version, sizeof version, "Unavailable");
    }
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", version);
    return OK;
}

int common_version_idu_get(ENTITY_ID, int, int len, void *dst)
{
    return common_version(version_holder().c_str(), "IDU", len, dst);
}
int common_version_rfu_get(ENTITY_ID, int, int len, void *dst) { return common_version("rfu", "RFU", len, dst); }

// Shared by the upgrade and downgrade parameters; the flag picks the directory that is searched.
// The version comes from the names of package files waiting there and says nothing about what is
// installed.
int rfu_update_get(int len, void *dst, int downgrade)
{
    char v[31] = "";
    if (MNG_SOFTWARE_find_update_version("rfu-", v, sizeof v, downgrade) != OK)
        std::snprintf(v, sizeof v, "Unavailable");
    std::snprintf(static_cast<char *>(dst), size_t(len), "%s", v);
    return OK;
}
int rfu_upgrade_get(ENTITY_ID, int, int len, void *dst) { return rfu_update_get(len, dst, 0); }
int rfu_downgrade_get(ENTITY_ID, int, int len, void *dst) { return rfu_update_get(len, dst, 1); }

// ---------------------------------------------------------------------------------------
// The command parameter: a number for each operation, run as its command would be.

int command_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 0;
    // Reads as 0, no operation: the parameter starts work and does not remember the last number
    // written.
    return OK;
}

// The value is the row number: 5 runs "download --downgrade &". Rows 1 to 5 end with "&", the form
// in which these commands are asked to run in the background; the timer rows are called without
// it.
int command_set(ENTITY_ID id, int, uint32_t value)
{
    struct Row {
        CMD_HANDLER handler;
        const char *call;
        std::vector<const char *> argv;
    };
    static const Row rows[] = {
        {nullptr, "", {}},
        {MNG_Software_download, "MNG_Software_download (id, 2, argv)", {"download", "&"}},
        {MNG_Software_upgrade, "MNG_Software_upgrade (id, 2, argv)", {"upgrade", "&"}},
        {MNG_Software_rollback, "MNG_Software_rollback (id, 2, argv)", {"rollback", "&"}},
        {MNG_Software_downgrade, "MNG_Software_downgrade (id, 2, argv)", {"downgrade", "&"}},
        {MNG_Software_download, "MNG_Software_download (id, 3, argv)", {"download", "--downgrade", "&"}},
        {MNG_Software_timer_upgrade, "MNG_Software_timer_upgrade (id, 1, argv)", {"timer-upgrade"}},
        {MNG_Software_timer_rollback, "MNG_Software_timer_rollback (id, 1, argv)", {"timer-rollback"}},
        {MNG_Software_timer_downgrade, "MNG_Software_timer_downgrade (id, 1, argv)", {"timer-downgrade"}},
        {MNG_Software_abort_timer, "MNG_Software_abort_timer (id, 1, argv)", {"abort-timer"}},
    };
    // The row count bounds the value here, and command_desc allows 0 to 9; a new row needs both
    // its place in the table and a higher maximum there.
    if (value >= sizeof rows / sizeof rows[0])
        return ERROR;
    const Row &r = rows[value];
    if (r.handler == nullptr)
        return OK;
    // Handlers take writable arguments, while the table holds string literals shared by all calls,
    // so each call gets copies of its own.
    std::vector<std::string> words(r.argv.begin(), r.argv.end());
    std::vector<char *> argv;
    // Points into words, which must therefore neither grow nor go away until the handler has
    // returned.
    for (std::string &w : words)
        argv.push_back(w.data());
    // The list ends with a null as a main() argument list does, but the count passed on is that of
    // words and leaves it out.
    argv.push_back(nullptr);
    if (r.handler(id, int(words.size()), argv.data()) != OK)
        unexpected(r.call, __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Password commands

int change_password(int argc, char **argv, const char *what, const char *param)
{
    // Help is answered before the prompt, so asking for it never touches the stored password.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("use this command to change %s password\n", what);
        return OK;
    }
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    char password[MAX_PASSWORD_LEN + 1] = "";
    if (DM_GetLine("Password:", MAX_PASSWORD_LEN, password, 1) != OK)
        return ERROR;
    password[MAX_PASSWORD_LEN] = '\0';
    // Cuts a line end left by the input; file_value_test would refuse the password with it.
    password[strcspn(password, "\r\n")] = '\0';
    // The length counts the ending zero. The result is kept so that the wipe below happens whether
    // or not the set worked.
    int err = DM_BufferSetByName(instance_id, param, 0, int(std::strlen(password)) + 1, password, DO_DEF);
    // A plain memset on a buffer that is not used again may be dropped by the optimiser;
    // explicit_bzero is not.
    explicit_bzero(password, sizeof password);
    return err;
}

int MNG_change_server_password_cmd(ENTITY_ID, int argc, char **argv)
{
    return change_password(argc, argv, "server", "server-password");
}
int MNG_change_proxy_password_cmd(ENTITY_ID, int argc, char **argv)
{
    return change_password(argc, argv, "proxy", "proxy-password");
}

// ---------------------------------------------------------------------------------------
// Start-up

// A unit with no package installed at all (a simulated root) has no kernel package to
// compare with: the check needs installed packages.
int kernel_check(ENTITY_ID id)
{
    if (rpmdb_count_packages(nullptr) == 0) {
        log_pri(LOG_USER | LOG_INFO, "mng-software: no package installed, kernel package check skipped");
        return OK;
    }
    char version[64] = "", running[128] = "";
    bool found = find_rpmdb_package_info("kernel", version, sizeof version, nullptr, 0) == OK;
    if (!found)
        log_err("unable to find package by the name \"%s\"", "kernel");
    // The whole strings must be equal, so a package "2.6.9-11" with "2.6.9-5" running counts as
    // different. The alarm is also raised when there is no kernel package or the running release
    // cannot be read.
    if (found && get_kernel_release(running, sizeof running) == OK && std::strcmp(version, running) == 0)
        return OK;
    // A kernel mismatch does not fail the start-up; only an alarm that cannot be raised does,
    // since MNG_Software_init passes this ERROR on.
    if (DM_AlarmSet("/platform/idc-board/kernel-backup", 1) != OK) {
        log_err("mng-software: raising kernel-backup failed");
        return ERROR;
    }
    (void)id;
    return OK;
}

int MNG_Software_init(ENTITY_ID id)
{
    // Set before anything else, because get_int, set_int, get_text and raise_event find the
    // instance through it.
    instance_id = id;
    // Without the version tables some information is missing but the entity still works, so this
    // failure and the next are logged and start-up goes on.
    if (versions_init() != OK)
        log_err("MNG_Software_init: IDU Application Content init failed. Some informational services are not "
                "available.");
    if (rfu_versions_init() != OK)
        log_err("MNG_Software_init: RFU Content init failed. RFU versions information is not available.");
    if (kernel_check(id) != OK)
        return ERROR;
    timer_init();
    // Three cases: a stand-alone unit keeps one instance of each timer parameter, an extension has
    // the parameters and their commands inhibited, and any other XC unit keeps the full
    // XC_SLOT_MAX instances from the table.
    if (IDC_BOARD_IsXc() != 1) {
        DM_LogMsg(id, 0xFFFFFFFF,
                  "DEBUG: MNG_Software_init - Standalone unit found - inhibiting Timed Installation XC params. \n");
        if (DM_SetNumOfInstances(id, "installation-timer", 1) != OK ||
            DM_SetNumOfInstances(id, "time-to-install", 1) != OK)
            return unexpected("DM_SetNumOfInstances", __LINE__);
    } else if (IDC_BOARD_IsXcExtension() == 1) {
        if (DM_InhibitParam(id, "installation-timer") != OK)
            log_err("ERROR in MNG_Software_init: DM_InhibitParam INSTALLATION_TIMER failed\n");
        if (DM_InhibitParam(id, "time-to-install") != OK)
            log_err("ERROR in MNG_Software_init: DM_InhibitParam TIME_TO_INSTALL failed\n");
        // The first word is the command's name in the commands table and must match it exactly;
        // the second is only for the log.
        const char *const cmds[][2] = {{"timer-upgrade", "MNG_SW_TIMER_UPGRADE"},
                                       {"timer-rollback", "MNG_SW_TIMER_ROLLBACK"},
                                       {"timer-downgrade", "MNG_SW_TIMER_DOWNGRADE"},
                                       {"abort-timer", "MNG_SW_ABORT_TIMER"}};
        for (const auto &c : cmds)
            if (CMD_CommandInhibit(id, c[0], 1) != OK)
                log_err("ERROR in MNG_Software_init:CMD_CommandInhibit %s failed\n", c[1]);
    }
    return OK;
}

int MNG_Software_terminate(ENTITY_ID) { return OK; }

// ---------------------------------------------------------------------------------------
// Tables

const char *const status_names[] = {"ready", "in-progress", "succeeded", "failed"};
// The first name belongs to the lowest value of the descriptor, so in admin_desc 2 reads "enable"
// and 3 "disable".
const char *const admin_names[] = {"enable", "disable"};

// Defaults fill the whole buffer.
const char url_default[MAX_URL_LEN] = "ftp://192.168.1.10/updates/";
const char login_default[MAX_LOGIN_LEN] = "quendolin";
const char empty_url[MAX_URL_LEN] = "";
const char empty_login[MAX_LOGIN_LEN] = "";
const char empty_password[MAX_PASSWORD_LEN] = "";
const char holder_default[PACKAGE_NAME_LEN] = "N/A";
// The array size is the length in the descriptor that uses it, and the bytes after the text are
// zero. Change both together, or a copy of the full length would read past the array.
const char na_26[26] = "N/A";
const char unavailable_26[26] = "Unavailable";
const char na_30[30] = "N/A";

// The hooks come in the order set, get, test. The settings from here to proxy_password_desc share
// file_value_test, so a text with a line end is refused before it can reach the file.
const DM_BUFFER_DESC url_desc = {MAX_URL_LEN, SERVER_URL_set, SERVER_URL_get, file_value_test,
                                 url_default, 0, nullptr};
const DM_BUFFER_DESC login_desc = {MAX_LOGIN_LEN, SERVER_LOGIN_set, SERVER_LOGIN_get, file_value_test, login_default,
                                   0, nullptr};
const DM_BUFFER_DESC password_desc = {MAX_PASSWORD_LEN, SERVER_PASSWORD_set, SERVER_PASSWORD_get, file_value_test,
                                      empty_password, 0, nullptr};
const DM_BUFFER_DESC proxy_url_desc = {MAX_URL_LEN, PROXY_URL_set, PROXY_URL_get, file_value_test, empty_url, 0, nullptr};
const DM_BUFFER_DESC proxy_user_desc = {MAX_LOGIN_LEN, PROXY_USER_set, PROXY_USER_get, file_value_test, empty_login, 0,
                                        nullptr};
const DM_BUFFER_DESC proxy_password_desc = {MAX_PASSWORD_LEN, PROXY_PASSWORD_set, PROXY_PASSWORD_get,
                                            file_value_test, empty_password, 0, nullptr};
// No hooks: the value lives in the parameter itself and reads "N/A" until something sets it.
// running_desc works the same way, starting as "Unavailable".
const DM_BUFFER_DESC holder_desc = {PACKAGE_NAME_LEN, nullptr, nullptr, nullptr, holder_default, 0, nullptr};
// Only a get hook, so a read asks the package database and there is nothing here to apply a write.
const DM_BUFFER_DESC idu_version_desc = {26, nullptr, common_version_idu_get, nullptr, na_26, 0, nullptr};
const DM_BUFFER_DESC running_desc = {26, nullptr, nullptr, nullptr, unavailable_26, 0, nullptr};
const DM_BUFFER_DESC rfu_version_desc = {26, nullptr, common_version_rfu_get, nullptr, na_26, 0, nullptr};
const DM_BUFFER_DESC rfu_upgrade_desc = {30, nullptr, rfu_upgrade_get, nullptr, na_30, 0, nullptr};
const DM_BUFFER_DESC rfu_downgrade_desc = {30, nullptr, rfu_downgrade_get, nullptr, na_30, 0, nullptr};
// Used by both download-status and install-status, which keep separate values but share these
// names and the READY start value.
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, READY, 0, 0, 0, 4, status_names, 0, nullptr};
const DM_INT_DESC command_desc = {command_set, command_get, nullptr, 0, 0, 9, 0, 0, nullptr, 0, nullptr};
// One minute up to 1440, a full day, with 1 as the default; MNG_Software_installation_timer_test
// may refuse a value within that range.
const DM_INT_DESC timer_desc = {nullptr, nullptr, MNG_Software_installation_timer_test, 1, 1, 1440, 0, 0, nullptr,
                                0, nullptr};
const DM_INT_DESC countdown_desc = {nullptr, nullptr, nullptr, 0, 0, 86400, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, admin_names, 0, nullptr};

// The server password is shown masked; a set takes the text.
int secret_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    // Text being turned into a value goes through the ordinary viewer, so setting a password works
    // as for any other text. Only the way back to text is masked.
    if (dir == TO_INT)
        return DM_BufferStringViewer(dir, text, value, len, index, param);
    // The mask is eight characters and an ending zero. It does not depend on the value, so neither
    // the password's length nor whether one is set can be read from it.
    if (len < 9)
        return ERROR;
    std::snprintf(text, size_t(len), "%s", "********");
    return OK;
}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern. These
// declarations also have to stand outside the unnamed namespace, or they would name other, local
// objects.
extern const DM_BUFFER_DESC mng_sw_app_version_desc;
extern const DM_BUFFER_DESC mng_sw_rfu_version_desc;
int mng_sw_app_version_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int mng_sw_rfu_version_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

namespace {

// The autoupdate settings are persistent and also live in their files through the hooks; of these
// only the two passwords are marked for mate synchronisation. The last argument of some rows is
// the number of instances, for example 8 for rfu-version.
const MK_PARAM params[] = {
    MK_Text("server-url", "Remote SW Update server URL where SW updates reside", PARAM_PERSISTANCE, OPERATOR_LVL,
            &url_desc),
    MK_Text("server-login", "Remote server login", PARAM_PERSISTANCE, OPERATOR_LVL, &login_desc),
    MK_Secret(MK_Viewer(MK_Text("server-password", "Remote server password", PARAM_PERSISTANCE | MATE_SYNC_PARAM,
                                INTERNAL_LVL, &password_desc),
                        secret_viewer)),
    MK_Text("proxy-url", "Proxy URL", PARAM_PERSISTANCE, INTERNAL_LVL, &proxy_url_desc),
    MK_Text("proxy-user", "User name passed to the proxy", PARAM_PERSISTANCE, INTERNAL_LVL, &proxy_user_desc),
    MK_Secret(MK_Viewer(MK_Text("proxy-password", "Password passed to the proxy",
                                PARAM_PERSISTANCE | MATE_SYNC_PARAM, INTERNAL_LVL, &proxy_password_desc),
                        secret_viewer)),
    MK_Text("version-package-name", "Common (version holder) package name", 0, RO_LVL, &holder_desc),
    MK_Text("common-version-idu", "Identifies installed IDU application packages set version", PARAM_GETBYHOOK,
            RO_LVL, &idu_version_desc),
    MK_Text("running-version-idu", "Identifies IDU application common package version at last cold restart", 0,
            RO_LVL, &running_desc),
    MK_Text("common-version-rfu", "Identifies installed RFU package version", PARAM_GETBYHOOK, RO_LVL,
            &rfu_version_desc),
    MK_Text("common-version-rfu-upgrade", "Identifies RFU package version for upgrade", PARAM_GETBYHOOK, RO_LVL,
            &rfu_upgrade_desc),
    MK_Text("common-version-rfu-downgrade", "Identifies RFU package version for downgarde", PARAM_GETBYHOOK,
            RO_LVL, &rfu_downgrade_desc),
    MK_Viewer(MK_Buffer("application-version", "Application package target and versions information",
                        PARAM_PERSISTANCE | PARAM_GETBYHOOK | MATE_SYNC_PARAM, INTERNAL_LVL,
                        &mng_sw_app_version_desc, MAX_VERSIONS),
              mng_sw_app_version_viewer),
    MK_Viewer(MK_Buffer("rfu-version", "RFU versions information", PARAM_GETBYHOOK, INTERNAL_LVL,
                        &mng_sw_rfu_version_desc, 8),
              mng_sw_rfu_version_viewer),
    MK_Int("download-status", "Last SW download status", 0, RO_LVL, &status_desc),
    MK_Int("install-status", "Last SW installation status", 0, RO_LVL, &status_desc),
    MK_Int("command",
           "For internal usage. Represents selection of the required command \t\t\t\t\t\t\t\tAccepts: '1' = download "
           "'2' = upgrade '3' = rollback '0' = no operation",
           PARAM_GETBYHOOK | PARAM_NO_MEM_HOOK, INTERNAL_LVL, &command_desc),
    MK_Int("installation-timer", "Installation Timer (in minutes)", PARAM_PERSISTANCE, OPERATOR_LVL, &timer_desc,
           XC_SLOT_MAX),
    MK_Int("time-to-install", "Installation time countdown (in minutes)", 0, RO_LVL, &countdown_desc, XC_SLOT_MAX),
    MK_Int("version-management-admin", "Enable/Disable the Version Management feature", 0, ADMIN_LVL, &admin_desc),
};

// The events need no settings of their own, so one empty descriptor serves them all. raise_event
// finds them by the names in the table below.
const DM_ALARM_DESC event_desc = {};
const MK_ALARM events[] = {
    MK_Event("download-failed", &event_desc),   MK_Event("download-succeeded", &event_desc),
    MK_Event("install-failed", &event_desc),    MK_Event("install-succeeded", &event_desc),
    MK_Event("timed-install", &event_desc),
};

// Words offered after show-packages; show_packages_complete passes their number, 6, by hand, so a
// new word needs that count raised too.
const char *const package_types[] = {"installed", "updates", "downloads", "downgrades", "rollback", "all"};

int show_packages_complete(ENTITY_ID, int, char **, int *state, char *option)
{
    return CMD_CompleteFromList(state, option, package_types, 6);
}

// Some names are used elsewhere as text: MNG_Software_init inhibits the four timer commands by
// name, and command_set calls several of these handlers with the same words. Rename or change
// arguments in both places.
const MK_COMMAND commands[] = {
    {"versions-idu", "Show IDU application packages set versions information", OPERATOR_LVL, 0x2000,
     MNG_Software_VERSIONS_IDU, nullptr},
    {"versions-rfu", "Show supported RFUs version information", OPERATOR_LVL, 0x2000, MNG_Software_VERSIONS_RFU,
     nullptr},
    {"verify-packages", "verify installed IDU and RFU packages", OPERATOR_LVL, 0x2000, MNG_Software_packages_verify,
     nullptr},
    {"download", "Download newer packages from remote server (without installation)", OPERATOR_LVL, 0x2200,
     MNG_Software_download, nullptr},
    {"upgrade", "Upgrade all installed packages or requested package(s)", OPERATOR_LVL, 0x2200, MNG_Software_upgrade,
     nullptr},
    {"rollback",
     "Rollback recent IDU application upgrade transaction (1 step back). CAUTION: packages upgraded after IDU "
     "application undergo rollback also! NOTE: rollback doesn't revert 'downgrade' operation -- use 'upgrade' "
     "command instead!",
     ADMIN_LVL, 0x2200, MNG_Software_rollback, nullptr},
    {"downgrade",
     "Downgrade application packages to older version (downloaded to special downgrade directory)", ADMIN_LVL,
     0x2200, MNG_Software_downgrade, nullptr},
    {"kernel-reinstall",
     "Re-install last installed Linux kernel package (recommended for corrupted kernel restoral)", ADMIN_LVL, 0x2200,
     MNG_Software_kernel_reinstall, nullptr},
    {"package-reinstall",
     "Re-install already installed package. NOTE: run show-packages updates for available packages.", 4, 0x2200,
     MNG_Software_package_reinstall, nullptr},
    {"package-download",
     "Download new package(s) (without existing version installed). NOTE: provide package name(s) without "
     "version, e.g. 'abc', not 'abc-0.0.1'",
     ADMIN_LVL, 0x2200, MNG_Software_package_download, nullptr},
    {"package-install", "Install new package(s) from updates directory (without existing version installed).",
     ADMIN_LVL, 0x2200, MNG_Software_package_install, nullptr},
    {"package-uninstall", "Uninstall SW package (recommended for independent package removal)", ADMIN_LVL, 0x2200,
     MNG_Software_package_uninstall, nullptr},
    {"show-packages", "Show SW packages information", OPERATOR_LVL, 0x2000, MNG_Software_packages_show,
     show_packages_complete},
    {"cleanup",
     "Clean up disk from old duplicated [kernel] packages and repackaged files, or downgrade files", OPERATOR_LVL,
     0x2200, MNG_Software_cleanup, nullptr},
    {"autoupdate",
     "Basic autoupdate command for convenient RPM packages update, [try 'autoupdate --help' for usage help]", 4,
     0x2200, MNG_Software_autoupdate, nullptr},
    {"rpm", "Basic rpm command, [try 'rpm --help' for usage help]", 4, 0x2200, MNG_Software_rpm, nullptr},
    {"change-server-password", "change server password", ADMIN_LVL, 0x2200, MNG_change_server_password_cmd,
     nullptr},
    {"change-proxy-password", "change proxy password", INTERNAL_LVL, 0x8200, MNG_change_proxy_password_cmd, nullptr},
    {"timer-upgrade", "Upgrade all installed packages or requested package(s), after timer expires.", OPERATOR_LVL,
     0x2200, MNG_Software_timer_upgrade, nullptr},
    {"timer-rollback",
     "Rollback recent IDU application upgrade transaction (1 step back), after timer expires. CAUTION: packages "
     "upgraded after IDU application undergo rollback also! NOTE: rollback doesn't revert 'downgrade' operation -- "
     "use 'upgrade' command instead!",
     ADMIN_LVL, 0x2200, MNG_Software_timer_rollback, nullptr},
    {"timer-downgrade",
     "Downgrade application packages to older version (downloaded to special downgrade directory), after timer "
     "expires.",
     ADMIN_LVL, 0x2200, MNG_Software_timer_downgrade, nullptr},
    {"abort-timer", "Abort timed installations.", ADMIN_LVL, 0x2200, MNG_Software_abort_timer, nullptr},
};

}  // namespace

// Registers the type with its start-up, termination and countdown functions and the three tables
// in the order parameters, events, commands. It has to succeed before
// MNG_SOFTWARE_create_instance, which finds the type by the same name.
int MNG_SOFTWARE_create_entity()
{
    return MK_CreateType({ENTITY, "SW management operations based on RPM", MNG_Software_init,
                          MNG_Software_terminate, MNG_Software_compute_time_to_install, nullptr},
                         {{params, events, commands}});
}

int MNG_SOFTWARE_create_instance(ENTITY_ID parent) { return DM_CreateInstance(ENTITY, parent, 0); }
