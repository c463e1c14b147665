// The switching daemons as a unit starts them: sim-switchd laid into a unit root as
// DIR/usr/local/sbin/HSL, imi, nsm, onmd, mstpd, rmond and imish takes its role from its
// name (the root from where it lies):
//   HSL [-W] -d       the hardware layer; "-W" keeps the switch state of the last run
//   imi -d [-f FILE]  loads the bridges, VLANs, ports and QoS saved in FILE
//   nsm -d            serves every daemon socket and the control socket (the state)
//   onmd, mstpd, rmond -d
//                     processes of their own, supervised like the others
//   imish             the daemons' shell on its input and output (switchd_imish.cpp)
// "-d" daemonises: the parent returns once the child runs (nsm: once its sockets listen).
// Each start appends its name and arguments to DIR/var/log/switchd.argv; a daemon's pid is
// in DIR/var/run/switchd-NAME.pid, and a daemon whose pid file no longer names it ends.
// The running state is kept in DIR/var/run/switchd.running: whoever opens it after a
// request's answer finds the request's change in it, and so does the next start (the file is
// brought up to date when it is opened, or at once while someone holds it open, and at the
// end; DIR/var/run/switchd.running.spare holds an older text, the next one is written into
// it).
#include "switchd.h"

#include "util/unit_root.h"

#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const ROLES[] = {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"};
const char *const SBIN = "/usr/local/sbin/";

std::string unit_root_dir;
int ready_fd = -1;
bool daemonised = false;
std::string last_saved;

std::string file_text(const std::string &path, bool *ok)
{
    FILE *f = std::fopen(path.c_str(), "re");
    *ok = f != nullptr;
    std::string s;
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// Written beside its name and renamed into place: a reader never sees half of it.
bool write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "we");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string run_file(const char *name) { return unit_root_dir + "/var/run/" + name; }

// The text over what the open file held.
bool write_in_place(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done == text.size() && ftruncate(fd, off_t(text.size())) == 0;
}

// The running text, saved as a whole. Making and removing a file costs a millisecond and
// more on some file systems (a rename over a file flushes the new one first), so the text goes into a spare file kept beside it, the previous text's, which is
// then swapped with it in one step. A reader that still has the spare open (it opened the
// file before the last swap) must not see it rewritten: the write lease, which is refused
// while the file is open anywhere else, says so, and the text then goes into a new file
// renamed into place, as any other file.
bool write_running(const std::string &path, const std::string &text)
{
    // A reader opening the leased spare (only one that found it in place just before the
    // last swap could) waits until the lease is dropped: its notice, SIGIO, must not end us.
    static const bool quiet = signal(SIGIO, SIG_IGN) != SIG_ERR;
    (void)quiet;
    std::string spare = path + ".spare";
    int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return write_file(path, text);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        close(fd);
        return write_file(path, text);
    }
    bool ok = write_in_place(fd, text);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    ok = close(fd) == 0 && ok;
    if (!ok)
        return write_file(path, text);
    // The first save of a root has nothing to swap with: the spare becomes the file.
    return renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0 ||
           std::rename(spare.c_str(), path.c_str()) == 0;
}

// A number appended to a text (with thousands of VLANs the VLAN lines and lists run to tens
// of thousands of numbers: temporaries per number would cost more than the rest).
void add_number(std::string *t, uint32_t v)
{
    char b[12];
    auto r = std::to_chars(b, b + sizeof b, v);
    t->append(b, r.ptr);
}

// A port's VLANs as "VID:TAGGED,..." ("-" none).
void add_vlans(std::string *t, const KeptMap<uint16_t, bool> &vlans)
{
    if (vlans.empty()) {
        *t += '-';
        return;
    }
    bool first = true;
    for (auto &[vid, tagged] : vlans) {
        if (!first)
            *t += ',';
        first = false;
        add_number(t, vid);
        t->append(tagged ? ":1" : ":0", 2);
    }
}

// The port values the configuration text keeps, by key.
struct PortKey {
    const char *key;
    uint32_t Port::*field;
};
const PortKey PORT_KEYS[] = {
    {"stp-disable", &Port::stp_disable}, {"non-switching", &Port::non_switching},
    {"default-vid", &Port::default_vid}, {"mode", &Port::mode},
    {"sub-mode", &Port::sub_mode},       {"ingress-filter", &Port::ingress_filter},
    {"flags", &Port::flags},             {"learning", &Port::learning},
    {"egress", &Port::egress},           {"dtag", &Port::dtag},
    {"non-configure", &Port::non_configure}, {"phy-down", &Port::phy_down},
    {"duplex", &Port::duplex},           {"ether-type", &Port::ether_type},
    {"fc-direction", &Port::fc_direction}, {"static-agg", &Port::static_agg},
};

void daemonise(const std::string &name)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    pid_t pid = fork();
    if (pid < 0)
        std::exit(1);
    if (pid > 0) {
        close(fds[1]);
        char c = 0;
        ssize_t n;
        while ((n = read(fds[0], &c, 1)) < 0 && errno == EINTR) {
        }
        _exit(n == 1 ? 0 : 1);  // the child carries on: nothing of this process to flush or check
    }
    close(fds[0]);
    setsid();
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open((unit_root_dir + "/var/log/switchd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    write_file(run_file(("switchd-" + name + ".pid").c_str()), std::to_string(getpid()) + "\n");
    ready_fd = fds[1];
    daemonised = true;
}

// A daemon ends when its unit is gone or another daemon of its name took its pid file.
bool still_mine(const std::string &name)
{
    bool ok = false;
    std::string pid = file_text(run_file(("switchd-" + name + ".pid").c_str()), &ok);
    return ok && std::atol(pid.c_str()) == long(getpid());
}

int idle(const std::string &name)
{
    switchd_ready();
    sim_catch_stop_signals();
    // The stop signals stay blocked outside the wait (the daemon's parent may block them
    // too): sleeping in the wait that unblocks them lets a stop end the daemon.
    std::vector<struct pollfd> none;
    while (!sim_stop_requested() && (!daemonised || still_mine(name)))
        sim_ppoll(&none, sim_now_us() + 200000);
    return 0;
}

int imish() { return switchd_imish(unit_root_dir, run_file("switchd.running")); }

}  // namespace

const char *const ZEBOS_CONF = "/etc/ZebOS.conf";

std::string switchd_read_file(const std::string &path, bool *ok) { return file_text(path, ok); }
bool switchd_write_file(const std::string &path, const std::string &text) { return write_file(path, text); }

namespace {

// The lines of the VLANs, one a VLAN.
void add_vlan_lines(std::string *t, const KeptMap<uint16_t, Vlan> &vlans)
{
    for (auto &[vid, v] : vlans) {
        *t += "vlan ";
        add_number(t, vid);
        *t += " state ";
        add_number(t, v.state);
        *t += " type ";
        add_number(t, v.type);
        if (!v.name.empty())
            t->append(" name ").append(v.name);
        *t += '\n';
    }
}

// A part of the configuration text built from one map, and the map's stamp it was built at.
struct KeptText {
    uint64_t stamp = 0;  // stamps start at 1: none built yet
    std::string text;
};

// The parts of the running text that grow with the VLANs (thousands of lines with every VLAN
// in use), kept between saves: rebuilt only when their map changed.
struct RunningParts {
    KeptText vlans;
    std::map<std::string, KeptText> port_vlans;
};

// Appends what add(&text, map) appends, from *kept while the map's stamp is the one it was
// built at (kept nullptr: built now).
template <class M>
void add_kept(std::string *t, const M &map, KeptText *kept, void (*add)(std::string *, const M &))
{
    if (kept == nullptr) {
        add(t, map);
        return;
    }
    if (kept->stamp != map.stamp()) {
        kept->text.clear();
        add(&kept->text, map);
        kept->stamp = map.stamp();
    }
    t->append(kept->text);
}

void add_config_text(std::string *out, const SwitchState &s, RunningParts *parts)
{
    std::string &t = *out;
    t += "! switch configuration\n";
    for (auto &[name, b] : s.bridges)
        t += "bridge " + name + " type " + std::to_string(b.type) + " topology " + std::to_string(b.topology) + "\n";
    add_kept(&t, s.vlans, parts != nullptr ? &parts->vlans : nullptr, add_vlan_lines);
    t += qos_global_config_text(s);
    for (auto &[name, p] : s.ports) {
        t += "interface " + name + " bridge " + (p.bridge.empty() ? "-" : p.bridge);
        for (auto &k : PORT_KEYS) {
            t.append(" ").append(k.key).append(" ");
            add_number(&t, p.*k.field);
        }
        t += " vlans ";
        add_kept(&t, p.vlans, parts != nullptr ? &parts->port_vlans[name] : nullptr, add_vlans);
        t += '\n';
    }
    t += switchd_mulag_config_text(s);
    t += onm_config_text(s);
    t += qos_config_text(s);
    t += "!\nend\n";
}

}  // namespace

std::string switchd_config_text(const SwitchState &s)
{
    std::string t;
    add_config_text(&t, s, nullptr);
    return t;
}

void switchd_config_load(SwitchState &s, const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (onm_config_line(s, line) || qos_config_line(s, line) || switchd_mulag_config_line(s, line)) {
        } else if (word == "bridge") {
            std::string name, k;
            Bridge b;
            in >> name >> k >> b.type >> k >> b.topology;
            s.bridges[name] = b;
        } else if (word == "vlan") {
            unsigned vid = 0;
            std::string k;
            Vlan v;
            in >> vid >> k >> v.state >> k >> v.type >> k >> v.name;
            if (vid < 4096)
                s.vlans[uint16_t(vid)] = v;
        } else if (word == "interface") {
            std::string name, key, value;
            in >> name;
            Port &p = s.ports[name];
            while (in >> key >> value) {
                if (key == "bridge") {
                    p.bridge = value == "-" ? "" : value;
                } else if (key == "vlans") {
                    p.vlans.clear();
                    std::istringstream items(value == "-" ? "" : value);
                    std::string item;
                    while (std::getline(items, item, ','))
                        p.vlans[uint16_t(std::atoi(item.c_str()))] = item.size() > 2 && item.back() == '1';
                } else {
                    for (auto &k : PORT_KEYS)
                        if (key == k.key)
                            p.*k.field = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
                }
            }
        }
    }
    switchd_lag_sync(s);
}

int switchd_start_role(int argc, char **argv, std::string *root)
{
    const char *slash = std::strrchr(argv[0], '/');
    std::string name = slash != nullptr ? slash + 1 : argv[0];
    bool known = false;
    for (const char *r : ROLES)
        known = known || name == r;
    if (!known)
        return SWITCHD_NOT_A_ROLE;
    char exe[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, size_t(n)) : "";
    std::string tail = SBIN + name;
    if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        unit_root_dir = path.substr(0, path.size() - tail.size());
    else if (const char *env = std::getenv("QOMD_ROOT"))
        unit_root_dir = env;
    else {
        std::fprintf(stderr, "%s: not in a unit root\n", name.c_str());
        return 2;
    }
    *root = unit_root_dir;
    setenv("QOMD_ROOT", unit_root_dir.c_str(), 1);
    mkdir((unit_root_dir + "/var").c_str(), 0755);
    mkdir((unit_root_dir + "/var/run").c_str(), 0755);
    mkdir((unit_root_dir + "/var/log").c_str(), 0755);
    std::string record = name;
    bool warm = false, daemon = false;
    std::string load;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        record += " " + a;
        if (a == "-W")
            warm = true;
        else if (a == "-d")
            daemon = true;
        else if (a == "-f" && i + 1 < argc)
            load = argv[i + 1];
    }
    if (FILE *f = std::fopen((unit_root_dir + "/var/log/switchd.argv").c_str(), "ae")) {
        std::fprintf(f, "%s\n", record.c_str());
        std::fclose(f);
    }
    if (name == "imish")
        return imish();
    if (name == "HSL")
        write_file(run_file("switchd.mode"), warm ? "warm\n" : "cold\n");
    if (name == "imi") {
        if (load.empty())
            std::remove(run_file("switchd.load").c_str());
        else
            write_file(run_file("switchd.load"), load + "\n");
    }
    if (daemon)
        daemonise(name);
    if (name != "nsm")
        return idle(name);
    return SWITCHD_SERVE;
}

void switchd_ready()
{
    if (ready_fd >= 0) {
        char c = 1;
        while (write(ready_fd, &c, 1) < 0 && errno == EINTR) {
        }
        close(ready_fd);
        ready_fd = -1;
    }
}

void switchd_load_boot(SwitchState &s)
{
    if (unit_root_dir.empty())
        return;
    bool ok = false;
    std::string mode = file_text(run_file("switchd.mode"), &ok);
    std::string text;
    if (ok && mode.rfind("warm", 0) == 0) {
        text = file_text(run_file("switchd.running"), &ok);
    } else {
        std::string load = file_text(run_file("switchd.load"), &ok);
        while (!load.empty() && (load.back() == '\n' || load.back() == ' '))
            load.pop_back();
        text = ok && !load.empty() ? file_text(load, &ok) : "";
    }
    switchd_config_load(s, text);
    switchd_save_running(s);
}

namespace {

// The running text of the state now, in a buffer kept between calls: the VLAN lines and the
// ports' VLAN lists are taken as they were built unless their map changed since, and the
// rest is built again.
std::string &running_text(const SwitchState &s)
{
    static RunningParts parts;
    static std::string text;
    text.clear();
    text.reserve(last_saved.size());
    add_config_text(&text, s, &parts);
    return text;
}

// The running file while changes are not in it yet (-1: it has the state's text). A burst of
// changes costs no text at all until someone opens the file: the write lease held on it makes
// any other open wait and tells us with RUNNING_WANTED, and the text goes into the file in
// place before the lease is dropped, so the opener reads the text of every change answered
// so far, whole. The lease is only granted while nobody else has the file open; otherwise a
// change is saved at once, as a reader that holds the file open needs.
int stale_fd = -1;
volatile sig_atomic_t running_wanted = 0;

int running_wanted_signal() { return SIGRTMIN + 4; }
void on_running_wanted(int) { running_wanted = 1; }

// Takes the lease that leaves the running file as it is for now; false when it is open
// elsewhere (or leases are not to be had here).
bool hold_stale()
{
    int fd = open(run_file("switchd.running").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fcntl(fd, F_SETSIG, running_wanted_signal()) != 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        close(fd);
        return false;
    }
    stale_fd = fd;
    return true;
}

// Brings the held file up to the state and lets its opener (if any) through.
void write_stale(const SwitchState &s)
{
    if (stale_fd < 0)
        return;
    std::string &text = running_text(s);
    const bool ok = text == last_saved || write_in_place(stale_fd, text);
    fcntl(stale_fd, F_SETLEASE, F_UNLCK);
    close(stale_fd);
    stale_fd = -1;
    if (text == last_saved)
        return;
    // A file the text did not fully go into is replaced as a whole.
    if (ok || write_running(run_file("switchd.running"), text))
        std::swap(text, last_saved);
}

}  // namespace

void switchd_save_running(const SwitchState &s)
{
    if (unit_root_dir.empty())
        return;
    std::string &text = running_text(s);
    if (text != last_saved && write_running(run_file("switchd.running"), text))
        std::swap(text, last_saved);
}

int switchd_running_setup()
{
    struct sigaction sa {};
    sa.sa_handler = on_running_wanted;
    sigemptyset(&sa.sa_mask);
    sigaction(running_wanted_signal(), &sa, nullptr);
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, running_wanted_signal());
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    return running_wanted_signal();
}

void switchd_running_changed(const SwitchState &s)
{
    if (unit_root_dir.empty() || stale_fd >= 0 || hold_stale())
        return;
    switchd_save_running(s);
}

void switchd_running_serve(const SwitchState &s)
{
    if (running_wanted == 0)
        return;
    running_wanted = 0;
    write_stale(s);
}

void switchd_running_flush(const SwitchState &s) { write_stale(s); }

bool switchd_role_stopped()
{
    static int64_t last = 0;
    if (!daemonised)
        return false;
    int64_t now = sim_now_us();
    if (now - last < 200000)
        return false;
    last = now;
    return !still_mine("nsm");
}
