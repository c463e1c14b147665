// Stand-in for the unit's trap sender "alertpushd": takes the queued alarm and event records
// from the engine of QOMD_ROOT (request function 56, each with its manager's 236-byte
// record) and sends each one with Debian's snmptrap to the record's address and port, as a
// v1 or v2c trap with the record's community or as a v3 trap with its user fields. Every
// send is logged in "/var/log/alertpushd.log" (address, version, trap code, alarm name).
//
// The trap it sends: enterprise .1.3.6.1.4.1.31926.2, specific trap (v2c and v3: the last
// arc of the notification) the record's trap code; variables under .1.3.6.1.4.1.31926.2.1:
// 1 the alarm name, 2 its path, 3 its severity, 4 raised (1) or cleared (0), 5 the text,
// 6 the CLLI, 7 the origin's admin state.
// The community and the v3 pass phrases go to snmptrap through a private configuration
// file (mode 0600, in a folder of its own), never on its command line.
#include "SNMP/trap_param.h"
#include "client/vrex_client.h"
#include "engine/AlarmService.h"
#include "engine/privilege.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char ENTERPRISE[] = ".1.3.6.1.4.1.31926.2";
const char VARS[] = ".1.3.6.1.4.1.31926.2.1.";
constexpr int PARAM_SIZE = 236;
constexpr int BIND_SIZE = 1024;

volatile sig_atomic_t stopping = 0;
void on_term(int) { stopping = 1; }
// The client library calls it when a request could not be sent or its reply not read.
bool lost = false;
void on_lost(const CLIENT_MSG *) { lost = true; }

// A NUL-terminated text of a fixed field (a text that fills the field has no NUL).
std::string field_text(const uint8_t *at, size_t len)
{
    const char *p = reinterpret_cast<const char *>(at);
    return std::string(p, strnlen(p, len));
}

std::string dotted(uint32_t addr)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{htonl(addr)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The sender's private configuration for one send; false when it cannot be written.
bool write_conf(const std::string &dir, const std::vector<std::string> &lines)
{
    std::string path = dir + "/snmp.conf";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && ok;
}

int run(const std::string &dir, const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setenv("SNMPCONFPATH", dir.c_str(), 1);
        setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
        setenv("MIBS", "", 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// Sends one record to its manager; 0 when snmptrap took it.
int send_trap(const std::string &dir, const uint8_t *rec, const uint8_t *param, FILE *log)
{
    std::string address = field_text(param + TRAP_PARAM_ADDRESS, TRAP_PARAM_ADDRESS_LEN);
    uint32_t port = be_get32(param + TRAP_PARAM_PORT);
    uint32_t version = be_get32(param + TRAP_PARAM_VERSION);
    uint32_t code = 0, severity = 0, state = 0;
    std::memcpy(&code, rec + SM_AS_REC_TRAP, 4);  // the client gives the record's words in host order
    std::memcpy(&severity, rec + SM_AS_REC_SEVERITY, 4);
    std::memcpy(&state, rec + SM_AS_REC_STATE, 4);
    std::string name = field_text(rec + SM_AS_REC_NAME, SM_AS_REC_NAME_LEN);
    // On a shelf the port field holds the manager number: the internal managers listen on
    // the standard port.
    if (port == 0 || port > 65535 || port <= 4)
        port = 162;
    if (address.empty() || address.find_first_not_of("0123456789.") != std::string::npos)
        return -1;
    std::string target = "udp:" + address + ":" + std::to_string(port);
    std::string agent = dotted(be_get32(param + TRAP_PARAM_MNG_ADDRESS));
    std::vector<std::string> conf, args = {"snmptrap", "-Ln"};
    std::string oid = std::string(ENTERPRISE) + ".0." + std::to_string(code);
    if (version == 3) {
        static const char *const levels[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
        static const char *const algs[] = {"SHA", "MD5", "SHA"};
        uint32_t mode = be_get32(param + TRAP_PARAM_V3_SECURITY_MODE);
        uint32_t alg = be_get32(param + TRAP_PARAM_V3_AUTH_ALGORITHM);
        if (mode < 1 || mode > 3 || alg > 2)
            return -1;
        std::string pass = field_text(param + TRAP_PARAM_V3_PASSWORD, TRAP_PARAM_V3_PASSWORD_LEN);
        conf = {"defSecurityName " + field_text(param + TRAP_PARAM_V3_USER, TRAP_PARAM_V3_USER_LEN),
                std::string("defSecurityLevel ") + levels[mode - 1]};
        if (mode > 1)
            conf.insert(conf.end(), {std::string("defAuthType ") + algs[alg], "defAuthPassphrase " + pass});
        if (mode > 2)
            conf.insert(conf.end(), {"defPrivType DES", "defPrivPassphrase " + pass});
        // The unit's engine: the enterprise with the IPv4 format and the management address.
        char engine[32];
        snprintf(engine, sizeof engine, "0x80007cb601%08x", be_get32(param + TRAP_PARAM_MNG_ADDRESS));
        args.insert(args.end(), {"-v", "3", "-e", engine, target, "", oid});
    } else {
        conf = {"defCommunity " + field_text(param + TRAP_PARAM_COMMUNITY, TRAP_PARAM_COMMUNITY_LEN)};
        if (version == 1)
            args.insert(args.end(), {"-v", "1", target, ENTERPRISE, agent == "0.0.0.0" ? "" : agent, "6",
                                     std::to_string(code), ""});
        else
            args.insert(args.end(), {"-v", "2c", target, "", oid});
    }
    auto var = [&](int n, const char *type, const std::string &value) {
        args.insert(args.end(), {VARS + std::to_string(n), type, value});
    };
    var(1, "s", name);
    var(2, "s", field_text(rec + SM_AS_REC_PATH, SM_AS_REC_PATH_LEN));
    var(3, "i", std::to_string(severity));
    var(4, "i", std::to_string(state));
    var(5, "s", field_text(rec + SM_AS_REC_TEXT, SM_AS_REC_TEXT_LEN));
    var(6, "s", field_text(param + TRAP_PARAM_CLLI, TRAP_PARAM_CLLI_LEN));
    var(7, "i", std::to_string(be_get32(param + TRAP_PARAM_ADMIN_STATE)));
    int res = write_conf(dir, conf) ? run(dir, args) : -1;
    fprintf(log, "%s %s:%u v%u code %u %s%s\n", res == 0 ? "sent" : "failed", address.c_str(), port, version, code,
            name.c_str(), state ? " raised" : " cleared");
    fflush(log);
    return res;
}

}  // namespace

int main()
{
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    signal(SIGPIPE, SIG_IGN);
    umask(077);
    std::string dir = unit_path("/var/run/alertpushd.XXXXXX");
    if (!mkdtemp(dir.data()))
        return 1;
    FILE *log = fopen(unit_path("/var/log/alertpushd.log").c_str(), "ae");
    if (!log)
        return 1;
    set_reconnect_func(on_lost);
    set_privelege(INTERNAL_LVL);
    std::vector<uint8_t> rec(SM_AS_ALARM_REC_SIZE), param(PARAM_SIZE), bind(BIND_SIZE);
    while (!stopping) {
        if (get_socket() < 0 || lost) {
            if (get_socket() >= 0)
                close(get_socket());
            lost = false;
            set_socket(client_Init());
            if (get_socket() < 0) {
                usleep(200000);
                continue;
            }
        }
        // The engine waits a while for a record and answers -1 when none came; a refusal
        // that comes at once is not asked again straight away.
        timespec t0{}, t1{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        if (SM_GetTrapAndData(rec.data(), param.data(), PARAM_SIZE, bind.data(), BIND_SIZE) != 0) {
            clock_gettime(CLOCK_MONOTONIC, &t1);
            if ((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000 < 50)
                usleep(200000);
            continue;
        }
        send_trap(dir, rec.data(), param.data(), log);
    }
    unlink((dir + "/snmp.conf").c_str());
    rmdir(dir.c_str());
    fclose(log);
    return 0;
}
