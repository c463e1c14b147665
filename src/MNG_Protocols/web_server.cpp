// The web side of "mng-protocols": lighttpd and the two feed daemons started and stopped
// through their init scripts, http or https and the client CA check in
// "/etc/lighttpd/lighttpd.conf", the certificate checks, the restart commands and the monitor.
#include "MNG_Protocols/MNG_Protocols.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"
#include "engine/security.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Controls the web daemons through their init scripts and puts that control behind parameters and
// commands of "mng-protocols". Setting web-admin or web-protocol, the restart command and the
// monitor end in the start, stop and restart functions, which run the scripts and then look up or
// clear the remembered PIDs. web-status is worked out from those PIDs. Start, stop and restart
// take no lock themselves, so their callers hold the web mutex around them. The protocol and the
// CA check are kept as lines of the lighttpd configuration, which the setters rewrite.
const char *const MNG = "mng-protocols";
const char *const WEB_CONF = "/etc/lighttpd/lighttpd.conf";
const char *const CERTIFICATE = "/etc/lighttpd/certificate.pem";
const char *const CA_CERTIFICATE = "/etc/lighttpd/ca_certificate.pem";
const char *const WEB_ADMIN_PATH = "/management/mng-protocols/web-admin";
const char *const WEB_STATUS_PATH = "/management/mng-protocols/web-status";
const char *const WEB_PROTOCOL_PATH = "/management/mng-protocols/web-protocol";
// The name tables further down list their words in this numeric order, lowest value first.
// change_web_protocol_complete also counts on it: it adds 1 to a word's position to get the value,
// so position 1, "https", becomes 2.
constexpr uint32_t ENABLE = 2, DISABLE = 3, HTTP = 1, HTTPS = 2;
// Left in the error number by the certificate tests and the restart command just before they
// return ERROR, so a caller can tell an absent file from a refused one.
constexpr int ERR_NO_CERTIFICATE = 3004, ERR_BAD_CERTIFICATE = 3003, ERR_NO_CA = 3005, ERR_BAD_CA = 3006,
              ERR_WEB_DISABLED = 7000;

// Index of both programs and web_pid, so the order here and in programs must stay the same;
// WEB_PROCS comes last to give the array size.
enum { LIGHTTPD, WEBFEEDD, NMSFEEDD, WEB_PROCS };
const char *const programs[WEB_PROCS] = {"/usr/sbin/lighttpd", "/usr/local/sbin/webfeedd", "/usr/local/sbin/nmsfeedd"};
// 0 means not known to run. Atomic because Web_Oper_State_get reads these without the web mutex:
// Web_Admin_set and Web_monitor ask for web-status while they hold that mutex, and a hook that
// locked it again would block itself.
std::atomic<int> web_pid[WEB_PROCS];
std::atomic<ENTITY_ID> web_id{0};
// Held across every start, stop and restart; the monitor only tries it.
std::mutex web_mutex;
// Whether the monitor has seen the web server up since web-admin was last enabled, under the
// web mutex: a server never up is started by plan (a root's boot starts none of its own),
// one that was up and is down has failed.
bool web_seen_up = false;
// Set by a start whose init scripts said a program is not installed: the monitor leaves the
// web server alone until a script changes or a start is asked for again.
UtilMissingProgram web_missing;
// Two scripts cover three programs: nothing here starts nmsfeedd on its own, and a failure of the
// webfeedd script is reported for both feeds.
const char *const LIGHTTPD_INIT = "/etc/init.d/lighttpd", *const WEBFEEDD_INIT = "/etc/init.d/webfeedd";

int unexpected(const char *call, int line) { return MK_LogUnexpected("mng_web", call, line); }

// Where this is true lighttpd is not started, stopped, looked up or counted in web-status. Only a
// result of exactly 1 means yes; other results are taken as no.
bool extension() { return IDC_BOARD_IsXcExtension() == 1; }

// Runs an init script; *missing (when given) keeps the first raw status that says "not
// installed", else the last one.
int run(const char *script, const char *a1, const char *a2 = nullptr, const char *a3 = nullptr, int *missing = nullptr)
{
    // Has to live until the script has been run, because argv[0] points into it.
    std::string path = unit_path(script);
    // The first null ends the list, so arguments left at their default simply shorten it: a plain
    // "start" gives the path, "start" and the end.
    const char *argv[] = {path.c_str(), a1, a2, a3, nullptr};
    // The script gets an empty environment and inherits no variables from this process; what it
    // needs it must set itself or be given as an argument.
    char *envp[] = {nullptr};
    int status = -1;
    int rc = system_unblocked(const_cast<char *const *>(argv), envp, &status);
    if (missing != nullptr && util_status_not_installed(*missing) != 1)
        *missing = status;
    return rc;
}

// Asks for the PID of each program in enum order and stops at the first that has none, leaving the
// later entries as they were. That case still returns OK, since a zero PID already makes
// Web_Oper_State_get report down; ERROR is kept for a lookup that failed.
int Web_update_pids()
{
    static const char *const zero[WEB_PROCS] = {"Web_update_pids: lighttpd PID = 0", "Web_update_pids: webfeedd PID = 0",
                                                "Web_update_pids: nmsfeedd PID = 0"};
    for (int i = 0; i < WEB_PROCS; i++) {
        if (i == LIGHTTPD && extension()) {
            web_pid[i] = 0;
            continue;
        }
        char buf[50] = "";
        if (get_pidof(programs[i], buf, sizeof buf) != OK)
            return unexpected("get_pidof(WEB_PROGRAM, buf, sizeof buf)", __LINE__);
        // atoi reads the leading number only: "812 813" gives 812, and empty text gives 0, the
        // mark for not running.
        web_pid[i] = std::atoi(buf);
        if (web_pid[i] == 0) {
            log_err("%s", zero[i]);
            return OK;
        }
    }
    DM_LogMsg(web_id, 0x10000, "Web_update_pids: WEB_PIDS: %d %d %d\n", int(web_pid[0]), int(web_pid[1]),
              int(web_pid[2]));
    return OK;
}

// Runs the lighttpd script, then the webfeedd script, and goes on after a script failure so that
// whatever can start does. The PIDs are looked up even then, which lets web-status show what
// really runs, while the result still says ERROR.
int web_server_start()
{
    std::printf("web_server_start: Start Web Server...");
    int result = OK, missing = 0;
    if (!extension() && run(LIGHTTPD_INIT, "start", nullptr, nullptr, &missing) != OK) {
        log_err("Error init. lighttpd daemon");
        result = ERROR;
    }
    int rc;
    if (IDC_BOARD_IsXc() == 1) {
        char address[16] = "";
        uint32_t a = 0;
        if (DM_IntGet("/management/networking/ip-address/internal-ip-address", &a, DO_DEF) != OK)
            return unexpected("DM_IntGet(INTERNAL_IP_ADDRESS)", __LINE__);
        std::snprintf(address, sizeof address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        std::printf("web_server_start: starting web server in XC mode - IP %s\n", address);
        rc = run(WEBFEEDD_INIT, "start", "XC", address, &missing);
    } else {
        std::printf("web_server_start: starting web server in Stand Alone mode");
        rc = run(WEBFEEDD_INIT, "start", nullptr, nullptr, &missing);
    }
    // Comes after both scripts, when missing holds the "not installed" status of either one.
    // Web_monitor asks holds() on this object before it tries a restart.
    web_missing.note(missing, {LIGHTTPD_INIT, WEBFEEDD_INIT});
    if (rc != OK) {
        log_err("Error init. webfeedd and nmsfeedd daemons");
        result = ERROR;
    }
    if (Web_update_pids() != OK)
        return unexpected("Web_update_pids()", __LINE__);
    return result;
}

// Stops in the reverse order of the start, feeds first, and tries the second script even if the
// first failed. The PIDs are cleared in either case, so web-status reads down until a start looks
// them up again.
int web_server_stop()
{
    log_notice("WEB stop:");
    int result = OK;
    if (run(WEBFEEDD_INIT, "stop") != OK) {
        log_err("Error stopping webfeedd");
        result = ERROR;
    }
    if (!extension() && run(LIGHTTPD_INIT, "stop") != OK) {
        log_err("Error stopping lighttpd");
        result = ERROR;
    }
    for (auto &pid : web_pid)
        pid = 0;
    return result;
}

// A failed stop does not prevent the start, but the result is OK only when both went well. The
// caller holds the web mutex, so nobody else can start or stop the daemons between the two halves.
int web_server_restart()
{
    log_notice("WEB server stop in %s at %d", "mng_web", __LINE__);
    int stop = web_server_stop();
    if (stop != OK)
        log_err("Error init. lighttpd daemon");
    int start = web_server_start();
    if (start != OK)
        log_err("Error init. webfeedd and nmsfeedd daemons");
    return stop != OK || start != OK ? ERROR : OK;
}

// Up only if each program expected on this unit has a remembered PID and process_status returns 0
// for it; one missing daemon makes the whole service down. No new PID lookup is made here.
int Web_Oper_State_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 1;
    for (int i = 0; i < WEB_PROCS; i++) {
        if (i == LIGHTTPD && extension())
            continue;
        // Read once, so the number tested against 0 is the same one passed to process_status even
        // if a stop clears the entry in between.
        int pid = web_pid[i];
        if (pid == 0) {
            DM_LogMsg(web_id, 0x10000, "Web_Oper_State_get: Web PID %d is 0\n", i);
            *value = 0;
            return OK;
        }
        if (process_status(pid) != 0) {
            DM_LogMsg(web_id, 0x10000, "Web_Oper_State_get: process status for PID %d is !=OK \n", i);
            *value = 0;
            return OK;
        }
    }
    return OK;
}

// Compares the wanted state with web-status and acts only when they differ, so enabling a running
// server does not disturb it. The status is read under the same lock as the start or stop that
// depends on it.
int Web_Admin_set(ENTITY_ID id, int, uint32_t value)
{
    int result = OK;
    // The "already" messages are only chosen under the lock and printed after it is released, so
    // that output does not hold up other users of the web mutex.
    const char *print = nullptr;
    {
        std::lock_guard<std::mutex> lock(web_mutex);
        uint32_t status = 0;
        if (DM_IntGetByName(id, "web-status", 0, &status, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(id, WEB_STATUS)", __LINE__);
        if (value == ENABLE) {
            if (status == 0) {
                if (web_server_start() != OK) {
                    CMD_printf("Please check if Web package installed...\n");
                    return ERROR;
                }
            } else {
                print = "Web server is running already...\n";
            }
        } else if (value == DISABLE) {
            if (status == 1) {
                log_notice("WEB server stop in %s at %d", "mng_web", __LINE__);
                result = web_server_stop();
            } else {
                print = "Web server is stopped already...\n";
            }
        } else {
            log_err("invalid %s parameter value %d", "web-admin", int(value));
            return ERROR;
        }
    }
    if (print != nullptr)
        CMD_printf("%s", print);
    // Applying the value during start-up is not a change of access, so it leaves no entry in the
    // security log.
    if (result == OK && !MNG_Protocols_starting(id))
        DM_SecurityLog("WEB interface access %s", value == ENABLE ? "enabled" : "disabled");
    return result;
}

// The key's line "KEY=VALUE" of the configuration, replaced or appended under its lock.
int set_conf_value(const char *key, const char *value)
{
    std::string path = unit_path(WEB_CONF);
    FILE *f = std::fopen(path.c_str(), "a+e");
    if (f == nullptr) {
        DM_CHECK_LINE("fp == NULL");
        return ERROR;
    }
    int fd = util_flock(WEB_CONF);
    if (fd == -1) {
        std::fclose(f);
        DM_CHECK_LINE("fd == -1");
        return ERROR;
    }
    std::string line = std::string(key) + "=" + value;
    std::rewind(f);
    char *found = nullptr;
    int line_no = 0;
    int rc = find_config_line(&found, &line_no, key, '=', f);
    std::free(found);
    int result = OK;
    if (rc != OK) {
        std::fseek(f, 0, SEEK_END);
        if (append_line(line.c_str(), f) != OK)
            result = unexpected("append_line(line, fp)", __LINE__);
        std::fflush(f);
    } else {
        if (replace_line(line_no, line.c_str(), WEB_CONF) != OK)
            result = unexpected("replace_line(line_no, line, WEB_CONFIG_FILE)", __LINE__);
        util_sync();
    }
    util_funlock(WEB_CONF, fd);
    std::fclose(f);
    return result;
}

// Returns an empty string both for a file that cannot be opened and for an absent key, which
// Web_Protocol_get then treats as plain HTTP.
std::string get_conf_value(const char *key)
{
    std::string path = unit_path(WEB_CONF);
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return "";
    char *found = nullptr;
    int line_no = 0;
    std::string value;
    if (find_config_line(&found, &line_no, key, '=', f) == OK && found != nullptr)
        value = found;
    std::free(found);
    std::fclose(f);
    return value;
}

// The configuration file is the source of the value. HTTPS needs both port 443 and the SSL engine
// on, compared with its quotes just as Web_Protocol_set writes it; any other combination reads as
// HTTP.
int Web_Protocol_get(ENTITY_ID, int, uint32_t *value)
{
    *value = get_conf_value("server.port") == "443" && get_conf_value("ssl.engine") == "\"enable\"" ? HTTPS : HTTP;
    return OK;
}

// "test -e FILE" and then the certificate checker's word on it.
int certificate_check(const char *file, const char *word, int missing, int invalid)
{
    std::string path = unit_path(file);
    const char *test[] = {"test", "-e", path.c_str(), nullptr};
    // Existence is tested first so that an absent file gets its own error number: for the server
    // certificate 3004 when missing, 3003 when the checker refuses it.
    if (util_run_argv(test, 1) != 0) {
        DM_ErrnoSet(missing);
        return ERROR;
    }
    std::string checker = unit_path("/etc/qomd/qomd_cfg");
    const char *check[] = {checker.c_str(), word, path.c_str(), nullptr};
    if (util_run_argv(check, 1) != 0) {
        DM_ErrnoSet(invalid);
        return ERROR;
    }
    return OK;
}

// Plain HTTP needs no certificate, so going back to it passes even when the certificate is gone.
int Web_Protocol_test(ENTITY_ID, int, uint32_t value)
{
    if (value != HTTPS)
        return OK;
    return certificate_check(CERTIFICATE, "validate_certificate", ERR_NO_CERTIFICATE, ERR_BAD_CERTIFICATE);
}

int Web_Protocol_set(ENTITY_ID id, int, uint32_t value)
{
    bool https = value == HTTPS;
    if (set_conf_value("server.port", https ? "443" : "80") != OK ||
        set_conf_value("ssl.engine", https ? "\"enable\"" : "\"disable\"") != OK)
        return ERROR;
    // During start-up only the file is brought into line; no restart is made and nothing is
    // logged.
    if (MNG_Protocols_starting(id))
        return OK;
    {
        // Held from reading web-admin to the end of the restart, so the server cannot be disabled
        // in between and then started again. With web-admin disabled the new lines wait in the
        // file for the next start.
        std::lock_guard<std::mutex> lock(web_mutex);
        uint32_t admin = DISABLE;
        if (DM_IntGet(WEB_ADMIN_PATH, &admin, DO_DEF) != OK)
            return unexpected("DM_IntGet(WEB_ADMIN)", __LINE__);
        if (admin == ENABLE)
            web_server_restart();
    }
    DM_SecurityLog("Unsecured HTTP channel %s", https ? "disabled" : "enabled");
    return OK;
}

int Web_CA_test(ENTITY_ID, int, uint32_t value)
{
    if (value != ENABLE)
        return OK;
    return certificate_check(CA_CERTIFICATE, "validate_certificate_format", ERR_NO_CA, ERR_BAD_CA);
}

int Web_CA_set(ENTITY_ID, int, uint32_t value)
{
    std::string active = std::string("ssl.ca-file = \"") + CA_CERTIFICATE + "\"";
    int rc = value == ENABLE ? find_and_replace_line("#ssl.ca-file", active.c_str(), WEB_CONF)
                             : find_and_replace_line("ssl.ca-file", ("#" + active).c_str(), WEB_CONF);
    util_sync();
    return rc == 0 ? OK : ERROR;
}

int web_restart_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Comes before the lock because this function is itself the handler given to the background
    // call and takes the web mutex on its own when run there.
    if (argc > 1 && std::strcmp(argv[argc - 1], "&") == 0)
        return CMD_ExecCommandBG(id, argc, argv, web_restart_cmd);
    std::lock_guard<std::mutex> lock(web_mutex);
    uint32_t admin = DISABLE;
    if (DM_IntGet(WEB_ADMIN_PATH, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGet(WEB_ADMIN)", __LINE__);
    // Without this check a restart would bring up a server that was switched off by web-admin.
    if (admin != ENABLE) {
        DM_ErrnoSet(ERR_WEB_DISABLED);
        return ERROR;
    }
    if (web_server_restart() != OK)
        return unexpected("web_server_restart()", __LINE__);
    return OK;
}

const char *const protocol_words[] = {"http", "https"};

// Only translates the word and sets web-protocol; Web_Protocol_set behind that parameter rewrites
// the configuration and restarts the server.
int change_web_protocol_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc < 2)
        return ERROR;
    uint32_t value;
    if (std::strcmp(argv[1], "http") == 0)
        value = HTTP;
    else if (std::strcmp(argv[1], "https") == 0)
        value = HTTPS;
    else
        return ERROR;
    if (DM_IntSet(WEB_PROTOCOL_PATH, value, DO_TEST) != OK)
        log_err("change-web-protocol: %s refused", argv[1]);
    if (std::strcmp(argv[argc - 1], "&") == 0)
        return CMD_ExecCommandBG(id, argc, argv, change_web_protocol_cmd);
    if (DM_IntSet(WEB_PROTOCOL_PATH, value, DO_DEF) != OK)
        unexpected("DM_IntSet(WEB_PROTOCOL, value, DO_DEF)", __LINE__);
    return OK;
}

// Offers a word only if its value passes the parameter's test. State 1 stands for "https", value
// 2, so that word is not offered until a certificate is in place that the checker accepts.
int change_web_protocol_complete(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc > 2 || *state >= 2)
        return ERROR;
    if (DM_IntSet(WEB_PROTOCOL_PATH, uint32_t(*state + 1), DO_TEST) != OK)
        return ERROR;
    return CMD_CompleteFromList(state, option, protocol_words, 2);
}

const char *const status_names[] = {"down", "up"};
const char *const enable_names[] = {"enable", "disable"};
const DM_INT_DESC status_desc = {nullptr, Web_Oper_State_get, nullptr, 0, 0, 1, 0, 2, status_names, 0, nullptr};
const DM_INT_DESC timeout_desc = {nullptr, nullptr, nullptr, 10, 1, 60, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC protocol_desc = {Web_Protocol_set, Web_Protocol_get, Web_Protocol_test, HTTP, HTTP, HTTPS, 0, 2,
                                   protocol_words, 0, nullptr};
const DM_INT_DESC ca_desc = {Web_CA_set, nullptr, Web_CA_test, DISABLE, ENABLE, DISABLE, 0, 2, enable_names, 0,
                             nullptr};
const DM_INT_DESC admin_desc = {Web_Admin_set, nullptr, nullptr, ENABLE, ENABLE, DISABLE, 0, 2, enable_names, 0,
                                nullptr};

// web-status is computed by its hook at each read. web-protocol is read back from the
// configuration file, whereas web-ca-certificate-admin has no get hook and only writes there.
// web-admin, unlike those two, is not marked for mate synchronisation.
const MK_PARAM params[] = {
    MK_Int("web-status", "Web service status", PARAM_GETBYHOOK, RO_LVL, &status_desc),
    MK_Int("web-inactivity-timeout", "Web Inactivity timeout in minutes", PARAM_PERSISTANCE, OPERATOR_LVL,
           &timeout_desc),
    MK_Int("web-protocol", "Web protocol type", PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM, ADMIN_LVL, &protocol_desc),
    MK_Int("web-ca-certificate-admin", "deternie if web ca certficate is required", PARAM_PERSISTANCE | PARAM_SKIP_INIT | MATE_SYNC_PARAM,
           ADMIN_LVL, &ca_desc),
    MK_Int("web-admin", "Web administrative state", PARAM_PERSISTANCE | PARAM_SKIP_INIT, ADMIN_LVL, &admin_desc),
};

const MK_COMMAND commands[] = {
    {"web-restart", "restart the web server", ADMIN_LVL, 0x2200, web_restart_cmd, nullptr},
    {"change-web-protocol", "change the web protocol type", INTERNAL_LVL, 0x2200, change_web_protocol_cmd,
     change_web_protocol_complete},
};

}  // namespace

int MNG_Protocols_create_params_Web() { return MK_CreateRows(MNG, {{params}}); }
// A row set is parameters, events, commands in that order; the two empty braces keep the commands
// in third place.
int MNG_Protocols_create_web_commands() { return MK_CreateRows(MNG, {{{}, {}, commands}}); }

// Stops at the first failure, so parameters earlier in the table stay switched while the later
// ones are untouched.
int MNG_Protocols_inhibit_web(ENTITY_ID instance, int on)
{
    for (const MK_PARAM &p : params) {
        int rc = on ? DM_InhibitParam(instance, p.name) : DM_UninhibitParam(instance, p.name);
        if (rc != OK) {
            log_err("Inhibit %s failed(%d)- file:%s, line:%d\n", p.name, rc, "mng_web", __LINE__);
            return rc;
        }
    }
    return OK;
}

// Clears the PIDs, so web-status reads down until a start has looked them up. On an extension
// web-admin is also set to enabled.
int MNG_Protocols_init_Web(ENTITY_ID instance)
{
    web_id = instance;
    for (auto &pid : web_pid)
        pid = 0;
    if (extension() && DM_IntSetByName(instance, "web-admin", 0, ENABLE, DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, WEB_ADMIN, 0, ENABLE, DO_MEM)", __LINE__);
    return OK;
}

// Stops the server if it is enabled and then sets web-admin to its own value. The stop has cleared
// the PIDs, so Web_Admin_set finds the status down and does a real start instead of answering that
// the server already runs.
int MNG_Protocols_restart_Web(ENTITY_ID instance)
{
    uint32_t admin = DISABLE;
    {
        // This block must end before web-admin is set again: Web_Admin_set locks the same mutex,
        // which is not recursive.
        std::lock_guard<std::mutex> lock(web_mutex);
        if (DM_IntGet(WEB_ADMIN_PATH, &admin, DO_DEF) != OK)
            return unexpected("DM_IntGet(WEB_ADMIN)", __LINE__);
        if (admin == ENABLE) {
            log_notice("WEB server stop in %s at %d", "mng_web", __LINE__);
            web_server_stop();
        }
    }
    if (DM_SetParamSelf(instance, "web-admin", 0, DO_DEF) != OK)
        unexpected("DM_SetParamSelf(id, WEB_ADMIN, 0, DO_DEF)", __LINE__);
    return OK;
}

int Web_monitor(int *restarted)
{
    DM_CHECK(restarted == nullptr, ERROR);
    *restarted = 0;
    // If the lock is taken, a start or stop is under way and the status is in flux, so this pass
    // ends with OK and no restart instead of waiting.
    std::unique_lock<std::mutex> lock(web_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return OK;
    uint32_t admin = DISABLE, status = 0;
    if (DM_IntGet(WEB_ADMIN_PATH, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGet(WEB_ADMIN)", __LINE__);
    if (admin != ENABLE)
        web_seen_up = false;
    // A program that is not installed is not restarted again while its scripts stay as they are.
    if (admin != ENABLE || web_missing.holds())
        return OK;
    if (DM_IntGet(WEB_STATUS_PATH, &status, DO_DEF) != OK)
        return unexpected("DM_IntGet(WEB_STATUS)", __LINE__);
    bool seen_up = web_seen_up;
    web_seen_up = seen_up || status == 1;
    if (status == 0) {
        // The same finding is an error if the server had been seen up and only a notice if it has
        // not come up since it was enabled.
        log_pri(LOG_USER | (seen_up ? LOG_ERR : LOG_NOTICE), "Web admin enabled but status down.\n");
        *restarted = 1;
        // A restart and not just a start, because the status is down as soon as one daemon is
        // missing and the others may still be running.
        if (web_server_restart() != OK) {
            if (web_missing.holds())
                log_err("Web monitor: the web server is not installed, no restart until its init scripts change");
            return unexpected("web_server_restart()", __LINE__);
        }
    }
    return OK;
}

// Asks the init scripts directly and not the remembered PIDs, so it can differ from web-status.
// netstat prints service names here, and the pattern "http" also matches "https".
void Web_status_show()
{
    CMD_printf(">>>>> checking WEB status...\n");
    CMD_Exec((unit_shell_path("/etc/init.d/webfeedd") + " status").c_str());
    if (!extension())
        CMD_Exec((unit_shell_path("/etc/init.d/lighttpd") + " status").c_str());
    CMD_Exec((unit_shell_path("/bin/netstat") + " -a | grep http").c_str());
}
