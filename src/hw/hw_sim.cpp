// The simulation backend: every simulated node keeps its state in files of the unit root
// (layout in hw/hw_sim.h), and its requests are decoded as the board's driver decodes them.
// A descriptor of a simulated node is a real descriptor of its state file (or of its state
// folder), so descriptors stay unique and the state outlives the process.
#include "hw/hw_sim.h"

#include "hw/fpga.h"
#include "hw/gpio.h"
#include "hw/hw_dev.h"
#include "hw/led.h"
#include "hw/smi.h"
#include "util/bytes.h"
#include "util/time_scale.h"
#include "util/unit_root.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <csetjmp>
#include <csignal>
#include <shared_mutex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

enum class Kind { GPIO, LED, SMI, I2C, RFIC_SPI, MODEM_SPI, FPGA };

struct NodeSpec {
    const char *node;
    Kind kind;
    int width;  // FPGA nodes: register width of the run operations
};

// The board's device nodes. The cross-connect and daughter-board FPGAs have 16-bit
// registers, the others 8-bit ones.
const NodeSpec node_specs[] = {
    {GPIO_DEVICE, Kind::GPIO, 0},          {LED_DEVICE, Kind::LED, 0},
    {SMI_DEVICE, Kind::SMI, 0},            {"/dev/i2c-0", Kind::I2C, 0},
    {"/dev/spidev0.1", Kind::RFIC_SPI, 0}, {"/dev/spidev0.2", Kind::MODEM_SPI, 0},
    {"/dev/fpga", Kind::FPGA, 8},          {"/dev/fpga_db", Kind::FPGA, 16},
    {"/dev/fpga_xc", Kind::FPGA, 16},      {"/dev/lut", Kind::FPGA, 8},
    {"/dev/liuc", Kind::FPGA, 8},          {"/dev/liuc_db", Kind::FPGA, 8},
    {"/dev/rfic", Kind::FPGA, 8},          {"/dev/lut_l2b", Kind::FPGA, 8},
    {"/dev/lut_b2l", Kind::FPGA, 8},       {"/dev/lut_r2b", Kind::FPGA, 8},
    {"/dev/lut_b2r", Kind::FPGA, 8},       {"/dev/xc_dpram", Kind::FPGA, 8},
    {"/dev/lut_l2b_db", Kind::FPGA, 8},    {"/dev/lut_b2l_db", Kind::FPGA, 8},
    {"/dev/tm_p", Kind::FPGA, 8},          {"/dev/tm_lut", Kind::FPGA, 8},
};

constexpr unsigned UNITS = 16;              // units a request word can carry beside its operation
constexpr uint32_t ADDR_LIMIT = 1u << 24;   // registers of one unit file (tables reach past 16 bits)
constexpr uint32_t EVENT_LIMIT = 4096;
constexpr size_t RECORD = 8;
constexpr size_t RFIC_REGS = 256;
constexpr size_t NODE_FILE_SPAN = size_t(1) << 20;  // the state file of a node of its own (smi, led...)
constexpr int LEDS = 256;
constexpr int EVENT_POLL_MS = 5;
constexpr int EVENT_IDLE_MS = 500;
constexpr uint32_t EVENT_ENABLED = 1, EVENT_DELIVERED = 2;

const NodeSpec *find_spec(const char *node)
{
    if (node == nullptr)
        return nullptr;
    for (const NodeSpec &s : node_specs)
        if (std::strcmp(s.node, node) == 0)
            return &s;
    return nullptr;
}

std::string base_name(const char *node)
{
    const char *slash = std::strrchr(node, '/');
    return slash != nullptr ? slash + 1 : node;
}

std::string sim_dir(const std::string &root) { return root + "/sim"; }
std::string fpga_dir(const std::string &root) { return root + "/sim/fpga"; }
std::string i2c_dir(const std::string &root) { return root + "/sim/i2c-0"; }
std::string unit_file(const std::string &name, unsigned unit) { return name + "." + std::to_string(unit); }

int fail(int e)
{
    errno = e;
    return -1;
}

// Read-modify-writes of a state file exclude each other in this process (the mutex) and
// across processes, the sim tools among them (an open-file-description lock).
class Rmw {
public:
    explicit Rmw(int fd) : fd_(fd), guard_(mutex())
    {
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        while (fcntl(fd_, F_OFD_SETLKW, &l) < 0 && errno == EINTR) {
        }
    }
    ~Rmw()
    {
        struct flock l = {};
        l.l_type = F_UNLCK;
        l.l_whence = SEEK_SET;
        fcntl(fd_, F_OFD_SETLK, &l);
    }
    Rmw(const Rmw &) = delete;
    Rmw &operator=(const Rmw &) = delete;

private:
    static std::mutex &mutex()
    {
        static std::mutex *m = new std::mutex;  // never destroyed: threads may still write at exit
        return *m;
    }
    int fd_;
    std::lock_guard<std::mutex> guard_;
};

// The state files a handle keeps open are read through a shared mapping of the file: the
// pages its reads and writes go through, without a system call. A mapping reserves the
// whole range the file may reach, once, so it never moves while another thread reads; the
// part known to lie inside the file (valid) is read as memory, the rest with pread, which
// learns the file's new size when the file has grown. Another process may shorten a file
// under a read (a test empties a board's files): a page past the file's new end faults
// with SIGBUS, and the handler sends the read back to pread, which reads the zeros of the
// shorter file. Writes stay pwrite calls: they reach the same pages.
struct Mapped {
    char *base = nullptr;
    size_t span = 0;
    std::atomic<size_t> valid{0};  // bytes from the start known to be inside the file
};

constexpr int MAPPED_FDS = 4096;
std::atomic<Mapped *> mapped_fds[MAPPED_FDS];

// Read by the handler: volatile, and fenced around the copy in mapped_copy, else the
// compiler, which sees no read of it by memcpy, drops the store before the copy as dead
// (g++ -O2 did, for x86-64 and s390x alike: a file shortened under a read then ended the
// process).
thread_local sigjmp_buf *volatile mapped_copy_jump = nullptr;
struct sigaction bus_before;

// A fault of a mapped read ends that read; any other goes where it went before.
void on_bus(int sig, siginfo_t *info, void *context)
{
    if (mapped_copy_jump != nullptr)
        siglongjmp(*mapped_copy_jump, 1);
    if ((bus_before.sa_flags & SA_SIGINFO) != 0 && bus_before.sa_sigaction != nullptr) {
        bus_before.sa_sigaction(sig, info, context);
    } else if (bus_before.sa_handler == SIG_DFL) {
        sigaction(sig, &bus_before, nullptr);
        raise(sig);
    } else if (bus_before.sa_handler != SIG_IGN) {
        bus_before.sa_handler(sig);
    }
}

void install_bus_handler()
{
    struct sigaction sa = {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;  // a read's jump out leaves the signal unblocked
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &bus_before);
}

// false when a page of the range was past the file's end.
bool mapped_copy(void *dst, const char *src, size_t len)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        mapped_copy_jump = nullptr;
        return false;
    }
    mapped_copy_jump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapped_copy_jump = nullptr;
    return true;
}

size_t page_size()
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

// What of the mapping lies inside the file now: its size up to the end of its last page
// (which reads zeros past the end, as pread's rest does).
void mapped_learn_size(int fd, Mapped &m)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    size_t size = (size_t(st.st_size) + page_size() - 1) / page_size() * page_size();
    m.valid = std::min(size, m.span);
}

// Maps a kept state file of fd; without a mapping its reads stay preads. Every handle maps
// its own files, and a register file's reach is 128 MB: a 32-bit process (the board's word
// size) maps the first 4 MB of each (the registers below half a million), else a dozen open
// devices would fill its address space and leave no room for a thread's stack.
void map_kept(int fd, size_t span)
{
    static std::once_flag handler;
    if (fd < 0 || fd >= MAPPED_FDS)
        return;
    if (sizeof(void *) < 8)
        span = std::min(span, size_t(1) << 22);
    std::call_once(handler, install_bus_handler);
    void *p = mmap(nullptr, span, PROT_READ, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED)
        return;
    auto *m = new Mapped;
    m->base = static_cast<char *>(p);
    m->span = span;
    mapped_learn_size(fd, *m);
    mapped_fds[fd].store(m, std::memory_order_release);
}

// Before fd closes: no read goes through its mapping any more (the handle's last user
// closes its files, so no request of it runs).
void unmap_kept(int fd)
{
    if (fd < 0 || fd >= MAPPED_FDS)
        return;
    Mapped *m = mapped_fds[fd].exchange(nullptr);
    if (m == nullptr)
        return;
    munmap(m->base, m->span);
    delete m;
}

// Bytes of a state file at an offset; what the file does not reach yet reads as zeros.
int read_at(int fd, void *buf, size_t len, off_t at)
{
    Mapped *m = fd >= 0 && fd < MAPPED_FDS ? mapped_fds[fd].load(std::memory_order_acquire) : nullptr;
    if (m != nullptr && at >= 0 && size_t(at) + len <= m->valid.load(std::memory_order_relaxed)) {
        if (mapped_copy(buf, m->base + at, len))
            return 0;
        m->valid = 0;  // the file was shortened: learnt again below
    }
    ssize_t n = pread(fd, buf, len, at);
    if (n < 0)
        return -1;
    std::memset(static_cast<char *>(buf) + n, 0, len - size_t(n));
    // Nothing read: the file does not reach the offset, and its size says nothing more (a
    // side file never written that far is read there every pass).
    if (m != nullptr && n > 0)
        mapped_learn_size(fd, *m);
    return 0;
}

int write_at(int fd, const void *buf, size_t len, off_t at)
{
    return pwrite(fd, buf, len, at) == ssize_t(len) ? 0 : -1;
}

// One character at a position; positions below it that the file does not reach yet get fill.
int put_char(int fd, off_t at, char c, char fill)
{
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
        return -1;
    for (off_t p = size; p < at; p++)
        if (pwrite(fd, &fill, 1, p) != 1)
            return -1;
    return write_at(fd, &c, 1, at);
}

int open_state(const std::string &path, int flags)
{
    if ((flags & O_CREAT) != 0 && unit_mkdirs(path.substr(0, path.rfind('/'))) != 0)
        return -1;
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// ---------------------------------------------------------------------------------------
// FPGA register records

struct Rec {
    uint16_t value, stuck, fault;
    uint8_t hold, left;  // a window's action register: busy reads after a start, and left now
};

int rec_read(int fd, uint32_t addr, Rec *r)
{
    uint8_t b[RECORD];
    if (read_at(fd, b, sizeof b, off_t(addr) * RECORD) != 0)
        return -1;
    *r = {be_get16(b), be_get16(b + 2), be_get16(b + 4), b[6], b[7]};
    return 0;
}

int rec_write(int fd, uint32_t addr, const Rec &r)
{
    uint8_t b[RECORD] = {};
    be_put16(b, r.value);
    be_put16(b + 2, r.stuck);
    be_put16(b + 4, r.fault);
    b[6] = r.hold;
    b[7] = r.left;
    return write_at(fd, b, sizeof b, off_t(addr) * RECORD);
}

// Reads count registers from start into out; a register whose reads fail fails the request.
int regs_read(int fd, uint32_t start, size_t count, uint16_t *out)
{
    if (start + count > ADDR_LIMIT)
        return fail(EINVAL);
    for (size_t i = 0; i < count; i++) {
        Rec r;
        if (rec_read(fd, uint32_t(start + i), &r) != 0)
            return -1;
        if (r.fault & HW_SIM_FAIL_READ)
            return fail(EIO);
        out[i] = r.value;
    }
    return 0;
}

// The driver writes values[i] under masks[i] into register start + i; stuck bits keep
// their value. A register whose writes fail fails the whole request before anything changes.
int regs_store(int fd, uint32_t start, const std::vector<uint16_t> &values, const std::vector<uint16_t> &masks)
{
    if (start + values.size() > ADDR_LIMIT)
        return fail(EINVAL);
    Rmw lock(fd);
    std::vector<Rec> recs(values.size());
    for (size_t i = 0; i < recs.size(); i++) {
        if (rec_read(fd, uint32_t(start + i), &recs[i]) != 0)
            return -1;
        if (recs[i].fault & HW_SIM_FAIL_WRITE)
            return fail(EIO);
    }
    for (size_t i = 0; i < recs.size(); i++) {
        Rec r = recs[i];
        uint16_t v = uint16_t((r.value & ~masks[i]) | (values[i] & masks[i]));
        r.value = uint16_t((v & ~r.stuck) | (r.value & r.stuck));
        if (rec_write(fd, uint32_t(start + i), r) != 0)
            return -1;
    }
    return 0;
}

int reg_store(int fd, uint32_t addr, uint16_t mask, uint16_t value)
{
    return regs_store(fd, addr, {value}, {mask});
}

// Interrupt events: pending status and the enabled and delivered bits.
int event_update(int fd, uint32_t event, uint32_t set_status, uint32_t clear_status, uint32_t set_flags,
                 uint32_t clear_flags)
{
    if (event >= EVENT_LIMIT)
        return fail(EINVAL);
    Rmw lock(fd);
    uint8_t b[RECORD];
    if (read_at(fd, b, sizeof b, off_t(event) * RECORD) != 0)
        return -1;
    be_put32(b, (be_get32(b) & ~clear_status) | set_status);
    be_put32(b + 4, (be_get32(b + 4) & ~clear_flags) | set_flags);
    return write_at(fd, b, sizeof b, off_t(event) * RECORD);
}

// The status of an enabled event that is pending and not yet delivered; 0 when there is none.
// A delivered status leaves the pending bits, so that what the board raises while the
// waiting thread serves it is pending again for the next wait: the acknowledgement only lets
// the driver deliver, and erases nothing raised meanwhile.
bool event_ready(const uint8_t *b, uint32_t *pending)
{
    uint32_t flags = be_get32(b + 4);
    *pending = be_get32(b) & 0x7FFFFFFF;
    return *pending != 0 && (flags & EVENT_ENABLED) != 0 && (flags & EVENT_DELIVERED) == 0;
}

int event_take(int fd, uint32_t event, uint32_t *status)
{
    uint8_t b[RECORD];
    *status = 0;
    // A waiting thread looks often: it takes the lock only when there is something to take.
    if (read_at(fd, b, sizeof b, off_t(event) * RECORD) != 0)
        return -1;
    uint32_t pending = 0;
    if (!event_ready(b, &pending))
        return 0;
    Rmw lock(fd);
    if (read_at(fd, b, sizeof b, off_t(event) * RECORD) != 0)
        return -1;
    if (!event_ready(b, &pending))
        return 0;
    be_put32(b, be_get32(b) & ~pending);
    be_put32(b + 4, be_get32(b + 4) | EVENT_DELIVERED);
    *status = pending;
    return write_at(fd, b, sizeof b, off_t(event) * RECORD);
}

// ---------------------------------------------------------------------------------------
// Open descriptors of simulated nodes

struct Handle {
    const NodeSpec *spec = nullptr;
    std::string name;  // the node's base name
    bool tm_log = false;      // the traffic manager's nodes, whose requests go to its log
    bool byte_regs = false;   // its page device, whose 16-bit accesses are two 8-bit registers
    int fd = -1;       // the state file, or the state folder of FPGA and I2C nodes
    std::array<std::atomic<int>, UNITS> units;
    std::atomic<int> events{-1};
    std::mutex image_m;
    off_t image_at = -1;  // where this descriptor's image load has come to; -1 none yet
    // The ESS window's register file and cycle log, kept open, and where each address's
    // record lies in the file (records never move; the file only grows, or is emptied).
    mutable std::atomic<int> ess{-1}, ess_log{-1}, ess_faults{-1};
    mutable std::mutex ess_m;
    mutable std::unordered_map<uint32_t, off_t> ess_index;
    mutable off_t ess_indexed = 0;  // the file's bytes the index has seen
    mutable std::atomic<uint64_t> ess_logged{0};
    // The node's side files (LUT lines, trail ids, path PM words, counters), opened once and
    // kept, and read through their mapping as the register files are: a compute pass reads
    // them many times, and each open is a path lookup. Other processes write them in place,
    // never by a new file, so a kept descriptor sees their writes.
    static constexpr size_t SIDE_SPAN = size_t(1) << 16;
    mutable std::mutex side_m;
    mutable std::unordered_map<std::string, int> side_fds;

    Handle()
    {
        for (auto &u : units)
            u = -1;
    }
    ~Handle()
    {
        for (auto &u : units)
            close_kept(u);
        close_kept(events);
        close_kept(ess);
        if (ess_log >= 0)
            ::close(ess_log);
        if (ess_faults >= 0)
            ::close(ess_faults);
        for (auto &s : side_fds)
            close_kept(s.second);
        close_kept(fd);
    }
    // A side file of the node's folder, kept open once opened (created when missing).
    int side(const std::string &file) const
    {
        std::lock_guard<std::mutex> g(side_m);
        auto it = side_fds.find(file);
        if (it != side_fds.end())
            return it->second;
        int sfd = openat(fd, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (sfd < 0)
            return -1;
        map_kept(sfd, SIDE_SPAN);
        side_fds.emplace(file, sfd);
        return sfd;
    }
    static void close_kept(int kept)
    {
        if (kept < 0)
            return;
        unmap_kept(kept);
        ::close(kept);
    }
};

struct Handles {
    std::shared_mutex m;
    std::unordered_map<int, std::shared_ptr<Handle>> by_fd;
};

Handles &handles()
{
    static Handles *h = new Handles;  // never destroyed: threads may still reach the board at exit
    return *h;
}

std::shared_ptr<Handle> handle_of(int fd)
{
    Handles &h = handles();
    std::shared_lock<std::shared_mutex> g(h.m);
    auto it = h.by_fd.find(fd);
    return it == h.by_fd.end() ? nullptr : it->second;
}

// A file of the handle's state folder, opened once and kept.
int folder_file(const Handle &h, std::atomic<int> &slot, const std::string &file, size_t span)
{
    int fd = slot;
    if (fd >= 0)
        return fd;
    fd = openat(h.fd, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int none = -1;
    if (!slot.compare_exchange_strong(none, fd)) {
        ::close(fd);
        return none;
    }
    map_kept(fd, span);
    return fd;
}

// The node lists of the root's sim folder ("missing-nodes", "failing-nodes"). Other
// processes edit them while a unit runs (the sim tools, tests), and an edit must count from
// the next access on; as every switch register access looks, a list is not read from its
// file each time. Every edit (edit_node_list, the one writer) raises the count of the sim
// folder's "node-lists" file once the new list is in place; a process keeps that file
// mapped and reads its lists again only when the count has moved, so an access costs a
// memory load.
constexpr const char *LISTS_COUNT_FILE = "/node-lists";

// The mapped count of the root's list edits; nullptr when the file cannot be had.
uint64_t *lists_count_map(const std::string &root)
{
    int fd = open_state(sim_dir(root) + LISTS_COUNT_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *p = MAP_FAILED;
    // A file shorter than the count grows to it (zeros); nothing ever shortens it.
    if (fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0))
        p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<uint64_t *>(p);
}

// This process's mapping of its root's count (the root does not change while it runs).
uint64_t *lists_count()
{
    static uint64_t *const count = lists_count_map(unit_root());
    return count;
}

struct KeptList {
    uint64_t count = 0;
    bool kept = false;
    std::vector<std::string> nodes;
};

// Whether this process's root lists the node.
bool listed(const char *list, const char *node)
{
    static std::mutex *m = new std::mutex;  // never destroyed: threads may still open at exit
    static auto *lists = new std::unordered_map<std::string, KeptList>;
    uint64_t *count = lists_count();
    // Loaded before the list is read: an edit that lands after the read raises it again.
    uint64_t now = count != nullptr ? __atomic_load_n(count, __ATOMIC_ACQUIRE) : 0;
    std::lock_guard<std::mutex> g(*m);
    KeptList &k = (*lists)[list];
    if (count == nullptr || !k.kept || k.count != now) {
        k.nodes.clear();
        std::ifstream in(sim_dir(unit_root()) + "/" + list);
        std::string line;
        while (std::getline(in, line))
            k.nodes.push_back(line);
        k.count = now;
        k.kept = count != nullptr;
    }
    return std::find(k.nodes.begin(), k.nodes.end(), node) != k.nodes.end();
}

int sim_open(const char *node, int)
{
    const NodeSpec *spec = find_spec(node);
    if (spec == nullptr)
        return fail(ENODEV);
    const std::string &root = unit_root();
    if (listed("missing-nodes", node))
        return fail(ENOENT);
    auto h = std::make_shared<Handle>();
    h->spec = spec;
    h->name = base_name(node);
    h->tm_log = h->name == "tm_p" || h->name == "tm_lut";
    h->byte_regs = h->name == "tm_p";
    if (spec->kind == Kind::FPGA || spec->kind == Kind::I2C) {
        std::string dir = spec->kind == Kind::FPGA ? fpga_dir(root) : i2c_dir(root);
        if (unit_mkdirs(dir) != 0)
            return -1;
        h->fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        h->fd = open_state(sim_dir(root) + "/" + h->name, O_RDWR | O_CREAT);
    }
    if (h->fd < 0)
        return -1;
    if (spec->kind != Kind::FPGA && spec->kind != Kind::I2C)
        map_kept(h->fd, NODE_FILE_SPAN);
    int fd = h->fd;
    Handles &all = handles();
    std::unique_lock<std::shared_mutex> g(all.m);
    all.by_fd[fd] = std::move(h);
    return fd;
}

int sim_close(int fd)
{
    std::shared_ptr<Handle> h;
    {
        Handles &all = handles();
        std::unique_lock<std::shared_mutex> g(all.m);
        auto it = all.by_fd.find(fd);
        if (it == all.by_fd.end())
            return fail(EBADF);
        h = std::move(it->second);
        all.by_fd.erase(it);
    }
    return 0;  // the last user of the handle closes its files
}

// ---------------------------------------------------------------------------------------
// Request decoding, node by node

// The modem chip, when sim-modem runs for the root: one packet a write, transfer or reset
// pulse (hw/hw_sim.h). The connection is opened on first use and again after the chip's
// program went away; a chip that does not answer within a second counts as absent.
class ModemLink {
public:
    // false when no chip took the packet; rx (when given) then holds idle filler.
    bool packet(char kind, const uint8_t *bytes, size_t len, uint8_t *rx)
    {
        std::lock_guard<std::mutex> g(m_);
        // Sized once and filled: g++ 12 at -O2 took an insert behind one byte for an overflow.
        std::vector<uint8_t> msg(len + 1);
        msg[0] = uint8_t(kind);
        if (len != 0)
            std::memcpy(msg.data() + 1, bytes, len);
        for (int attempt = 0; attempt < 2; attempt++) {
            if (fd_ < 0 && !connect_chip())
                break;
            if (::send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) == ssize_t(msg.size()) &&
                (rx == nullptr || ::recv(fd_, rx, len, 0) == ssize_t(len)))
                return true;
            ::close(fd_);
            fd_ = -1;
        }
        if (rx != nullptr)
            std::memset(rx, 0x7E, len);
        return false;
    }

private:
    bool connect_chip()
    {
        std::string path = unit_root() + HW_SIM_MODEM_SOCK;
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path)
            return false;
        std::memcpy(a.sun_path, path.c_str(), path.size());
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct timeval tv = {1, 0};
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
            ::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }
    std::mutex m_;
    int fd_ = -1;
};

ModemLink &modem_link()
{
    static ModemLink *link = new ModemLink;  // never destroyed: threads may still use it at exit
    return *link;
}

// A pulse is logged with the time it was given; the modem chip's reset lines reach the chip.
int gpio_pulse(int line)
{
    int64_t ms = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now().time_since_epoch()).count() /
                 int64_t(util_env_time_scale());
    int fd = ::open((unit_root() + HW_SIM_GPIO_PULSES).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::string rec = std::to_string(line) + " " + std::to_string(ms) + "\n";
    bool ok = ::write(fd, rec.data(), rec.size()) == ssize_t(rec.size());
    ::close(fd);
    if (line == 4 || line == 5) {
        uint8_t b = uint8_t(line);
        modem_link().packet(HW_SIM_MODEM_RESET, &b, 1, nullptr);
    }
    return ok ? 0 : -1;  // the line is back at its level when the request returns
}

int gpio_request(int fd, unsigned long request)
{
    int line = int((request >> 16) & 0x1FFF);
    switch (request & ~(0x1FFFul << 16)) {
    case GPIO_REQ_ON: return hw_sim_gpio_write(fd, line, 1);
    case GPIO_REQ_OFF: return hw_sim_gpio_write(fd, line, 0);
    case GPIO_REQ_PULSE: return gpio_pulse(line);
    case GPIO_REQ_GET: return hw_sim_gpio_read(fd, line);
    default: return fail(EINVAL);
    }
}

// The engine's milliseconds (the process's time scale applied to the monotonic clock), so
// the LED log shows the gaps the engine meant.
uint64_t engine_ms_now()
{
    static const uint32_t us_per_ms = util_env_time_scale();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) / (uint64_t(us_per_ms) * 1000u);
}

// Every request is also appended to the LED log: "MS LED REQUEST", one a line.
void led_log(uintptr_t led, unsigned long request)
{
    static const char *const names[] = {"off", "green", "red", "yellow", "single-off", "single-on"};
    char line[64];
    int n = std::snprintf(line, sizeof line, "%llu %u %s\n", (unsigned long long)engine_ms_now(), unsigned(led),
                          names[request - LED_REQ_OFF]);
    int fd = open_state(sim_dir(unit_root()) + "/" + HW_SIM_LED_LOG, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return;
    ssize_t w = ::write(fd, line, size_t(n));
    (void)w;
    ::close(fd);
}

int led_request(int fd, unsigned long request, uintptr_t led)
{
    if (request < LED_REQ_OFF || request > LED_REQ_SINGLE_ON || led >= uintptr_t(LEDS))
        return fail(EINVAL);
    int rc = put_char(fd, off_t(led), char('0' + (request - LED_REQ_OFF)), '-');
    if (rc == 0)
        led_log(led, request);
    return rc;
}

int smi_request(int fd, unsigned long request, uintptr_t arg)
{
    off_t at = off_t(((arg >> 21) & 0x1F) * 32 + ((arg >> 16) & 0x1F)) * 2;
    uint8_t b[2];
    switch (request) {
    case SMI_REQ_READ:
        if (read_at(fd, b, 2, at) != 0)
            return -1;
        return be_get16(b);
    case SMI_REQ_WRITE:
        be_put16(b, uint16_t(arg));
        return write_at(fd, b, 2, at);
    default: return fail(EINVAL);
    }
}

std::string i2c_file(uint8_t addr)
{
    char name[8];
    std::snprintf(name, sizeof name, "%02x", addr);
    return name;
}

// A combined transfer. A write followed by a read of the same device sets the register
// pointer from all its bytes (big-endian); a write alone takes one register byte, then data.
int i2c_request(int dir, unsigned long request, uintptr_t arg)
{
    if (request != I2C_RDWR || arg == 0)
        return fail(EINVAL);
    const auto *data = reinterpret_cast<const i2c_rdwr_ioctl_data *>(arg);
    uint32_t pointer = 0;
    for (unsigned i = 0; i < data->nmsgs; i++) {
        const i2c_msg &m = data->msgs[i];
        int fd = openat(dir, i2c_file(uint8_t(m.addr)).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return fail(ENXIO);  // nobody acknowledges the address
        int rc = 0;
        if (m.flags & I2C_M_RD) {
            rc = read_at(fd, m.buf, m.len, off_t(pointer));
            pointer += m.len;
        } else {
            bool combined = i + 1 < data->nmsgs && (data->msgs[i + 1].flags & I2C_M_RD) &&
                            data->msgs[i + 1].addr == m.addr;
            size_t reg_len = combined ? m.len : (m.len > 0 ? 1 : 0);
            pointer = 0;
            for (size_t k = 0; k < reg_len && k < 4; k++)
                pointer = pointer << 8 | m.buf[k];
            if (m.len > reg_len)
                rc = write_at(fd, m.buf + reg_len, m.len - reg_len, off_t(pointer));
        }
        ::close(fd);
        if (rc != 0)
            return -1;
    }
    return int(data->nmsgs);
}

// The synthesizers' lock: each VCO locks on a window of bands (lowest, highest; none when
// the lowest is above the highest). The windows sit in one file beside the chip's registers:
// RF VCOs 0..8, then the RXTX synthesizer.
constexpr const char *RFIC_WINDOWS_FILE = "/rfic.windows";
constexpr int RFIC_WINDOWS = HW_SIM_RFIC_RXTX_WINDOW + 1;
constexpr uint32_t COMMON_SYNTH_STATUS = 352;
constexpr uint16_t COMMON_SYNTH_LOCKED = 0x40;
constexpr off_t RFIC_REG_RXTX_BAND = 4, RFIC_REG_VCO = 12, RFIC_REG_RF_BAND = 16, RFIC_REG_LOCK_DETECT = 38;

// Without a file, every RF VCO locks on bands 8..23 and the RXTX synthesizer on 16..47.
void rfic_default_windows(uint8_t w[RFIC_WINDOWS][2])
{
    for (int v = 0; v < RFIC_WINDOWS; v++) {
        w[v][0] = v == HW_SIM_RFIC_RXTX_WINDOW ? 16 : 8;
        w[v][1] = v == HW_SIM_RFIC_RXTX_WINDOW ? 47 : 23;
    }
}

int rfic_windows_read(const std::string &root, uint8_t w[RFIC_WINDOWS][2])
{
    rfic_default_windows(w);
    int fd = open_state(sim_dir(root) + RFIC_WINDOWS_FILE, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int rc = read_at(fd, w, RFIC_WINDOWS * 2, 0);
    ::close(fd);
    return rc;
}

bool in_window(const uint8_t w[2], unsigned band) { return w[0] <= w[1] && band >= w[0] && band <= w[1]; }

// The lock bit of the common block follows the synthesizer the lock-detect pin watches
// (register 38: bit 2 RXTX, bit 3 both, neither RF) on the VCO and band last written.
int rfic_update_lock(int fd)
{
    uint8_t regs[RFIC_REG_LOCK_DETECT + 1] = {};
    uint8_t w[RFIC_WINDOWS][2];
    if (read_at(fd, regs, sizeof regs, 0) != 0 || rfic_windows_read(unit_root(), w) != 0)
        return -1;
    unsigned vco = regs[RFIC_REG_VCO] < HW_SIM_RFIC_RXTX_WINDOW ? regs[RFIC_REG_VCO] : 0;
    bool rf = in_window(w[vco], regs[RFIC_REG_RF_BAND] & 0x1F);
    bool rxtx = in_window(w[HW_SIM_RFIC_RXTX_WINDOW], regs[RFIC_REG_RXTX_BAND] & 0x3F);
    uint8_t ld = regs[RFIC_REG_LOCK_DETECT];
    bool locked = (ld & 0x08) != 0 ? rf && rxtx : (ld & 0x04) != 0 ? rxtx : rf;
    return hw_sim_reg_set(unit_root(), "/dev/fpga", 0, COMMON_SYNTH_STATUS, locked ? COMMON_SYNTH_LOCKED : 0,
                          COMMON_SYNTH_LOCKED);
}

// The RF transceiver takes a start register, then values for it and the ones after it.
int rfic_write(int fd, const uint8_t *buf, size_t len)
{
    if (len < 2)
        return 0;
    size_t start = buf[0], n = len - 1;
    if (start + n > RFIC_REGS)
        n = RFIC_REGS - start;
    if (write_at(fd, buf + 1, n, off_t(start)) != 0)
        return -1;
    return rfic_update_lock(fd);
}

// Scan mode of the transceiver: its own control bits and the main FPGA's baseband side.
constexpr off_t RFIC_SCAN_CTRL = 38;
constexpr uint8_t RFIC_SCAN_MASK = 0x03, RFIC_SCAN_ON = 0x01;
constexpr unsigned RFIC_SCAN_FIRST = 1, RFIC_SCAN_COUNT = 40;
constexpr uint32_t COMMON_SCAN_CAPTURE = 353, COMMON_SCAN_MODE = 394;

bool rfic_scanning(int fd)
{
    uint8_t ctrl = 0;
    HW_SIM_REG bb = {};
    if (read_at(fd, &ctrl, 1, RFIC_SCAN_CTRL) != 0 || (ctrl & RFIC_SCAN_MASK) != RFIC_SCAN_ON)
        return false;
    return hw_sim_reg_get(unit_root(), "/dev/fpga", 0, COMMON_SCAN_MODE, &bb) == 0 && (bb.value & 1) != 0;
}

// In scan mode the bytes clocked in carry no register: the chip shifts its registers out
// and the baseband side captures them.
int rfic_transfer(int fd, const uint8_t *buf, size_t len)
{
    if (!rfic_scanning(fd))
        return rfic_write(fd, buf, len);
    uint8_t regs[RFIC_SCAN_COUNT];
    if (read_at(fd, regs, sizeof regs, RFIC_SCAN_FIRST) != 0)
        return -1;
    for (unsigned i = 0; i < RFIC_SCAN_COUNT; i++)
        if (hw_sim_reg_set(unit_root(), "/dev/fpga", 0, COMMON_SCAN_CAPTURE + i, regs[i], 0xFF) != 0)
            return -1;
    return 0;
}

int modem_record(int fd, const uint8_t *buf, size_t len)
{
    if (ftruncate(fd, 0) != 0)
        return -1;
    return write_at(fd, buf, len, 0);
}

int modem_write(int fd, const uint8_t *buf, size_t len)
{
    modem_link().packet(HW_SIM_MODEM_WRITE, buf, len, nullptr);
    return modem_record(fd, buf, len);
}

int spi_request(const Handle &h, unsigned long request, uintptr_t arg)
{
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE ||
        _IOC_SIZE(request) % sizeof(spi_ioc_transfer) != 0 || arg == 0)
        return fail(EINVAL);
    const auto *t = reinterpret_cast<const spi_ioc_transfer *>(arg);
    size_t count = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
    std::vector<uint8_t> sent;
    int total = 0;
    bool modem = h.spec->kind == Kind::MODEM_SPI;
    for (size_t i = 0; i < count; i++) {
        std::vector<uint8_t> tx(t[i].len, 0);
        if (t[i].tx_buf != 0)
            std::memcpy(tx.data(), reinterpret_cast<const void *>(uintptr_t(t[i].tx_buf)), t[i].len);
        sent.insert(sent.end(), tx.begin(), tx.end());
        auto *rx = reinterpret_cast<uint8_t *>(uintptr_t(t[i].rx_buf));
        // The modem chip sees each transfer as the board's bus carries it; a transfer that
        // reads clocks the chip's answer in.
        if (modem)
            modem_link().packet(rx != nullptr ? HW_SIM_MODEM_TRANSFER : HW_SIM_MODEM_WRITE, tx.data(), tx.size(), rx);
        else if (rx != nullptr)
            std::memset(rx, 0, t[i].len);
        total += int(t[i].len);
    }
    int rc = modem ? modem_record(h.fd, sent.data(), sent.size()) : rfic_transfer(h.fd, sent.data(), sent.size());
    return rc != 0 ? -1 : total;
}

int fpga_unit(Handle &h, unsigned unit)
{
    return folder_file(h, h.units[unit], unit_file(h.name, unit), size_t(ADDR_LIMIT) * RECORD);
}

int fpga_events(Handle &h) { return folder_file(h, h.events, h.name + ".events", size_t(EVENT_LIMIT) * RECORD); }

// Bytes of a block or table: one register each, from start.
int fpga_bytes_read(int fd, uint32_t start, uint8_t *buf, size_t len)
{
    std::vector<uint16_t> v(len);
    if (regs_read(fd, start, len, v.data()) != 0)
        return -1;
    for (size_t i = 0; i < len; i++)
        buf[i] = uint8_t(v[i]);
    return 0;
}

int fpga_bytes_store(int fd, uint32_t start, const uint8_t *buf, size_t len, const uint8_t *mask, size_t mask_len)
{
    std::vector<uint16_t> v(buf, buf + len), m(len, 0xFFFF);
    for (size_t i = 0; i < len && mask != nullptr; i++)
        m[i] = i < mask_len ? mask[i] : 0xFF;
    return regs_store(fd, start, v, m);
}

uint32_t table_start(uint32_t index, uint32_t entry_size) { return entry_size ? index * entry_size : index; }

int fpga_run(Handle &h, int fd, bool write, uint32_t addr, size_t count, uintptr_t buf)
{
    if (buf == 0)
        return fail(EFAULT);
    if (h.spec->width == 16) {
        auto *words = reinterpret_cast<uint16_t *>(buf);
        if (!write)
            return regs_read(fd, addr, count, words);
        return regs_store(fd, addr, std::vector<uint16_t>(words, words + count), std::vector<uint16_t>(count, 0xFFFF));
    }
    auto *bytes = reinterpret_cast<uint8_t *>(buf);
    return write ? fpga_bytes_store(fd, addr, bytes, count, nullptr, 0) : fpga_bytes_read(fd, addr, bytes, count);
}

// The driver blocks the waiting thread until the event fires. The thread sleeps until the
// events file changes (a raise from a tool or a simulator, this unit's own enable or ack),
// with a look every EVENT_IDLE_MS besides; a machine without inotify is polled every
// EVENT_POLL_MS. (A poll every few milliseconds by each unit's two waiting threads cost a
// busy machine more system time than everything else an idle unit does.)
int event_wait(int fd, uint32_t event)
{
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (in >= 0 && inotify_add_watch(in, self.c_str(), IN_MODIFY | IN_ATTRIB) < 0) {
        ::close(in);
        in = -1;
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{in};
    for (;;) {
        uint32_t status = 0;
        if (event_take(fd, event, &status) != 0)
            return -1;
        if (status != 0)
            return int(status);
        if (in < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(EVENT_POLL_MS));
            continue;
        }
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, EVENT_IDLE_MS) > 0) {
            char buf[4096];
            while (read(in, buf, sizeof buf) > 0) {
            }
        }
    }
}

int fpga_event(Handle &h, unsigned op, uint32_t event, uintptr_t arg)
{
    int fd = fpga_events(h);
    if (fd < 0)
        return -1;
    if (event >= EVENT_LIMIT)
        return fail(EINVAL);
    switch (op) {
    // An enable starts a new waiter (a thread of a unit started again among them): nothing is
    // outstanding with it, so a delivery its predecessor never acknowledged blocks nothing.
    case FPGA_OP_EVENT_ENABLE >> 28:
        return arg ? event_update(fd, event, 0, 0, EVENT_ENABLED, EVENT_DELIVERED)
                   : event_update(fd, event, 0, 0, 0, EVENT_ENABLED);
    case FPGA_OP_EVENT_ACK >> 28: return event_update(fd, event, 0, 0, 0, EVENT_DELIVERED);
    default:
        return event_wait(fd, event);
    }
}

// ---------------------------------------------------------------------------------------
// Windows onto further register spaces (layout in hw/hw_sim.h)

// Runs the cycle that the action value starts, on the registers of the unit's file fd.
using Cycle = int (*)(const Handle &h, int fd, uint16_t action);

struct Window {
    const char *name;  // the node's base name
    unsigned unit;
    uint32_t action;  // driver address of the action register
    uint16_t busy;    // its start bit, 1 while a cycle runs
    Cycle cycle;
    uint8_t hold;     // busy reads of a cycle while the register's own hold is unset
};

int ess_cycle(const Handle &h, int fd, uint16_t action);
int mdio_cycle(const Handle &h, int fd, uint16_t action);
int liu_cycle(const Handle &h, int fd, uint16_t action);

// The LIU chip selects that reach both chips of a board: what is written there is written
// into each chip as well.
struct LiuPair {
    const char *name;
    unsigned both;
    unsigned chips[2];
};
const LiuPair liu_pairs[] = {{"liuc", 12, {8, 4}}, {"liuc_db", 3, {2, 1}}};

const LiuPair *liu_pair_at(const std::string &name, unsigned unit)
{
    for (const LiuPair &p : liu_pairs)
        if (unit == p.both && name == p.name)
            return &p;
    return nullptr;
}

// The ESS's bus cycle ends before the driver's first poll can look; the MDIO and LIU
// cycles take the driver one busy poll.
const Window windows[] = {
    {"tm_p", 3, 88, 0x80, ess_cycle, 0},
    {"fpga", 0, 0x120 + 12, 0x80, mdio_cycle, 1},  // register 12 of the "aux" block (base 0x120)
    {"fpga_db", 0, 50, 0x80, liu_cycle, 1},
};

const Window *window_at(const Handle &h, unsigned unit, uint32_t addr)
{
    for (const Window &w : windows)
        if (w.unit == unit && w.action == addr && h.name == w.name)
            return &w;
    return nullptr;
}

// The value a write leaves in a register: the bits under mask, but for the stuck ones.
uint16_t written_value(const Rec &r, uint16_t mask, uint16_t value)
{
    uint16_t v = uint16_t((r.value & ~mask) | (value & mask));
    return uint16_t((v & ~r.stuck) | (r.value & r.stuck));
}

// Software writes the action register with its start bit: when the bit then reads set (no
// stuck bit holds it clear) a cycle runs, which stays busy for the register's hold (the
// window's own while the register has none). The cycle runs before the register is written,
// so that a cycle that ends at once costs one write of it; only the driver holding the
// window writes it meanwhile.
int window_write(const Handle &h, int fd, const Window &w, uint32_t addr, uint16_t mask, uint16_t value)
{
    Rec r;
    if (rec_read(fd, addr, &r) != 0)
        return -1;
    if (r.fault & HW_SIM_FAIL_WRITE)
        return fail(EIO);
    uint16_t v = written_value(r, mask, value);
    if ((v & w.busy) == 0)
        return reg_store(fd, addr, mask, value);
    // A cycle that failed (a device register that fails) ends all the same, so the window
    // takes the next command.
    int rc = w.cycle(h, fd, v);
    Rmw lock(fd);
    if (rec_read(fd, addr, &r) != 0)
        return -1;
    r.value = written_value(r, mask, value);
    r.left = r.hold != 0 ? r.hold : w.hold;
    if (r.left == 0)
        r.value = uint16_t(r.value & ~(w.busy & ~r.stuck));
    return rec_write(fd, addr, r) != 0 || rc != 0 ? -1 : 0;
}

// A read of the action register counts down a running cycle; the last busy read ends it
// (a stuck start bit keeps reading set all the same).
int window_read(int fd, const Window &w, uint32_t addr, uint16_t *value)
{
    Rec r;
    if (rec_read(fd, addr, &r) != 0)
        return -1;
    // No cycle counting down (the driver's usual look): nothing to change, no lock.
    if (r.left == 0 && (r.fault & HW_SIM_FAIL_READ) == 0) {
        *value = r.value;
        return 0;
    }
    Rmw lock(fd);
    if (rec_read(fd, addr, &r) != 0)
        return -1;
    if (r.fault & HW_SIM_FAIL_READ)
        return fail(EIO);
    *value = r.value;
    if (r.left == 0 || r.left == HW_SIM_HOLD_FOREVER)
        return 0;
    if (--r.left == 0)
        r.value = uint16_t(r.value & ~(w.busy & ~r.stuck));
    return rec_write(fd, addr, r);
}

// The backplane's LVDS B1 error counters of the cross-connect FPGA: register 66 reads the
// counter that register 67 selects (1..13; any other selection reads 0). The counters are
// 16-bit big-endian at 2 x (counter - 1) of fpga/lvds.
// A node's folder: the handle the unit's requests go through, whose side files stay open,
// or a folder a tool opened for one access.
struct NodeDir {
    int dirfd;
    const Handle *h = nullptr;
    NodeDir(int d) : dirfd(d) {}  // NOLINT: a tool's folder converts
    NodeDir(const Handle &handle) : dirfd(handle.fd), h(&handle) {}  // NOLINT: so does a handle
};

// One side file for one access: the handle's kept descriptor, or one opened and closed here.
class SideFile {
public:
    SideFile(NodeDir dir, const std::string &file)
        : fd_(dir.h != nullptr ? dir.h->side(file) : openat(dir.dirfd, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)),
          own_(dir.h == nullptr)
    {
    }
    ~SideFile()
    {
        if (own_ && fd_ >= 0)
            ::close(fd_);
    }
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;
    int fd() const { return fd_; }
    // A kept file is read through its mapping without the lock, as a register is: each
    // record is written whole by one pwrite under the lock.
    bool kept() const { return !own_; }

private:
    int fd_;
    bool own_;
};

constexpr const char *LVDS_FILE = "lvds";
constexpr uint32_t LVDS_VALUE = 66;  // and the selection at 67, read with it

int lvds_access(int fd, bool write, int counter, uint16_t *value)
{
    uint8_t b[2];
    if (!write) {
        if (read_at(fd, b, 2, off_t(counter - 1) * 2) != 0)
            return -1;
        *value = be_get16(b);
        return 0;
    }
    be_put16(b, *value);
    return write_at(fd, b, 2, off_t(counter - 1) * 2);
}

int lvds_read(const Handle &h, int fd, uint16_t *value)
{
    uint16_t regs[2];  // the value register (for its faults) and the selection
    if (regs_read(fd, LVDS_VALUE, 2, regs) != 0)
        return -1;
    *value = 0;
    int counter = regs[1];
    if (counter < 1 || counter > HW_SIM_LVDS_COUNTERS)
        return 0;
    SideFile lvds(h, LVDS_FILE);
    if (lvds.fd() < 0)
        return -1;
    return lvds_access(lvds.fd(), false, counter, value);
}

// The E1/T1 ports' code-violation counters (layout in hw/hw_sim.h): the value register of
// the cross-connect FPGA (149, ports 1..16) and of the daughter board's (48, ports 17..32)
// reads the counter of the port that the select register (150, 47; bits 3-0) names. A read
// takes the count, and once the reads it was loaded for are taken the counter reads 0.
constexpr const char *CV_FILE = "e1t1-cv";
constexpr size_t CV_RECORD = 4;  // count, reads left (HW_SIM_E1T1_CV_EVERY: no end), 16-bit big-endian
struct CvBlock {
    const char *name;
    uint32_t value, select;
    int first_port;
};
const CvBlock cv_blocks[] = {{"fpga_xc", 149, 150, 1}, {"fpga_db", 48, 47, 17}};

const CvBlock *cv_block_at(const Handle &h, unsigned unit, uint32_t addr)
{
    for (const CvBlock &b : cv_blocks)
        if (unit == 0 && addr == b.value && h.name == b.name)
            return &b;
    return nullptr;
}

// A port's counter: written (count and reads), looked at, or taken by a read of the board.
enum class CvOp { WRITE, LOOK, TAKE };

int cv_access(int fd, int port, CvOp op, uint16_t *count, uint16_t *reads)
{
    Rmw lock(fd);
    uint8_t b[CV_RECORD] = {};
    off_t at = off_t(port - 1) * off_t(CV_RECORD);
    if (op == CvOp::WRITE) {
        be_put16(b, *reads != 0 ? *count : 0);
        be_put16(b + 2, *count != 0 ? *reads : 0);
        return write_at(fd, b, sizeof b, at);
    }
    if (read_at(fd, b, sizeof b, at) != 0)
        return -1;
    uint16_t left = be_get16(b + 2);
    *count = left != 0 ? be_get16(b) : 0;
    *reads = left;
    if (op == CvOp::LOOK || left == 0 || left == HW_SIM_E1T1_CV_EVERY)
        return 0;
    if (--left == 0)
        be_put16(b, 0);
    be_put16(b + 2, left);
    return write_at(fd, b, sizeof b, at);
}

int cv_read(const Handle &h, int fd, const CvBlock &block, uint16_t *value)
{
    uint16_t regs[1], select = 0;  // the value register for its faults, and the selection
    if (regs_read(fd, block.value, 1, regs) != 0 || regs_read(fd, block.select, 1, &select) != 0)
        return -1;
    SideFile cv(h, CV_FILE);
    if (cv.fd() < 0)
        return -1;
    int port = block.first_port + (select & 0x0F);
    // A counter with no reads left reads 0 and its take changes nothing: most passes find
    // it so, and look without the lock (a write that loads it is one pwrite under the lock).
    uint8_t b[CV_RECORD] = {};
    if (read_at(cv.fd(), b, sizeof b, off_t(port - 1) * off_t(CV_RECORD)) == 0 && be_get16(b + 2) == 0) {
        *value = 0;
        return 0;
    }
    uint16_t reads = 0;
    return cv_access(cv.fd(), port, CvOp::TAKE, value, &reads);
}

// The cross-connect's tables (layout in hw/hw_sim.h). The line LUTs of the cross-connect
// and daughter-board FPGAs: a driver's write of a table's value register stores the line its
// select register names, and a write of the select register loads that line (once stored)
// or its status view (select bit 15) into the table's read register. The radio LUT of the
// "e1t1" block works the same way through its 8-bit registers. Each stored line is logged.
struct LineTable {
    const char *name;
    uint32_t select, value, read;
    int table;  // 0 toward the backplane, 1 from it
    int type;   // the LUT type the log names
};
const LineTable line_tables[] = {
    {"fpga_xc", 128, 129, 130, 0, 0}, {"fpga_xc", 133, 134, 135, 1, 1},
    {"fpga_db", 10, 11, 12, 0, 4},    {"fpga_db", 15, 16, 17, 1, 5},
};
// The path PM, the trail ids sent (address, character) and received (address, read) of a
// line FPGA.
struct LinePaths {
    const char *name;
    uint32_t pm, tx_address, tx_char, rx;
};
const LinePaths line_paths[] = {{"fpga_xc", 160, 162, 163, 161}, {"fpga_db", 30, 20, 21, 25}};
// The "e1t1" block of the main FPGA: radio LUT line, value high and low, select (bit 0 the
// table, bit 7 the status view); PM data and slot.
constexpr uint32_t RADIO_BASE = 0x80, RADIO_LINE = RADIO_BASE, RADIO_HIGH = RADIO_BASE + 1,
                   RADIO_LOW = RADIO_BASE + 2, RADIO_SELECT = RADIO_BASE + 3, RADIO_PM_DATA = RADIO_BASE + 4,
                   RADIO_PM_SLOT = RADIO_BASE + 5;
constexpr uint16_t LUT_STATUS_VIEW = 0x8000;
constexpr uint8_t RADIO_STATUS_VIEW = 0x80;
constexpr int LUT_LINES = 256;
constexpr int TRAIL_CHARS = 16;
// The shadow of a register's auto-incrementing address, past what a driver can address.
constexpr uint32_t SHADOW = 0x10000;
constexpr const char *LUT_LOG = "lut.log";

// A line of a node's LUT file: table 0/1 the lines, 2/3 their status views.
int lut_line_access(NodeDir dir, const std::string &node, bool write, int table, int line, uint16_t *value,
                    bool *written)
{
    SideFile lut(dir, node + ".lut");
    int lfd = lut.fd();
    if (lfd < 0)
        return -1;
    off_t at = off_t(table * LUT_LINES + (line & 0xFF)) * 4;
    uint8_t b[4] = {1, 0, 0, 0};
    if (write) {
        be_put16(b + 2, *value);
        Rmw lock(lfd);
        return write_at(lfd, b, sizeof b, at);
    }
    int rc;
    if (lut.kept()) {
        rc = read_at(lfd, b, sizeof b, at);
    } else {
        Rmw lock(lfd);
        rc = read_at(lfd, b, sizeof b, at);
    }
    *value = b[0] == 1 ? be_get16(b + 2) : 0;
    if (written != nullptr)
        *written = b[0] == 1;
    return rc;
}

// A line, or its status view. A from-backplane SNCP line whose status no test has set reads
// its path active, as a selector whose paths are both clean holds the one it is on.
int line_view(NodeDir dir, const std::string &node, int table, bool status, int line, uint16_t *value)
{
    if (!status)
        return lut_line_access(dir, node, false, table, line, value, nullptr);
    bool written = false;
    if (lut_line_access(dir, node, false, table + 2, line, value, &written) != 0)
        return -1;
    if (written || table != 1)
        return 0;
    uint16_t config = 0;
    if (lut_line_access(dir, node, false, table, line, &config, nullptr) != 0)
        return -1;
    *value = (config & 0x0180) == 0x0180 ? 0x0200 : 0;
    return 0;
}

int lut_log(int dirfd, int type, int line, uint16_t value)
{
    int lfd = openat(dirfd, LUT_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (lfd < 0)
        return -1;
    char text[40];
    int n = std::snprintf(text, sizeof text, "%d %d 0x%x\n", type, line & 0xFF, unsigned(value));
    int rc;
    {
        // Not between a take's read and its truncation, which would lose the line.
        Rmw lock(lfd);
        rc = ::write(lfd, text, size_t(n)) == n ? 0 : -1;
    }
    ::close(lfd);
    return rc;
}

// Bytes of a node's side file at an offset (zeros where it was never written).
int side_access(NodeDir dir, const std::string &file, bool write, off_t at, void *buf, size_t len)
{
    SideFile side(dir, file);
    int sfd = side.fd();
    if (sfd < 0)
        return -1;
    if (!write && side.kept())
        return read_at(sfd, buf, len, at);
    Rmw lock(sfd);
    return write ? write_at(sfd, buf, len, at) : read_at(sfd, buf, len, at);
}

// A register takes a value the board puts there; its stuck bits keep theirs.
int board_put(int fd, uint32_t addr, uint16_t value)
{
    Rmw lock(fd);
    Rec r;
    if (rec_read(fd, addr, &r) != 0)
        return -1;
    r.value = uint16_t((value & ~r.stuck) | (r.value & r.stuck));
    return rec_write(fd, addr, r);
}

uint16_t reg_value(int fd, uint32_t addr)
{
    Rec r{};
    rec_read(fd, addr, &r);
    return r.value;
}

// The PM word set for a slot's path; 0 (a clean path) when none was.
int path_pm_word(NodeDir dir, const std::string &node, int slot, uint16_t *word)
{
    uint8_t b[4] = {};
    int rc = side_access(dir, node + ".pm", false, off_t(slot & 0xFF) * 4, b, sizeof b);
    *word = b[0] == 1 ? be_get16(b + 2) : 0;
    return rc;
}

int line_lut_write(const Handle &h, int fd, uint32_t addr)
{
    for (const LineTable &t : line_tables) {
        if (h.name != t.name || (addr != t.select && addr != t.value))
            continue;
        uint16_t sel = reg_value(fd, t.select), value = reg_value(fd, t.value);
        bool status = (sel & LUT_STATUS_VIEW) != 0;
        if (addr == t.value) {
            if (status)
                return 0;  // the status view is the board's
            if (lut_line_access(h, h.name, true, t.table, sel, &value, nullptr) != 0)
                return -1;
            return lut_log(h.fd, t.type, sel, value);
        }
        // A line never written reads 0, as the table's memory is cleared when the FPGA loads.
        if (line_view(h, h.name, t.table, status, sel, &value) != 0)
            return -1;
        return board_put(fd, t.read, value);
    }
    for (const LinePaths &p : line_paths) {
        if (h.name != p.name)
            continue;
        if (addr == p.pm) {
            uint16_t slot = reg_value(fd, p.pm), word = 0;
            if (slot >= LUT_LINES)
                return 0;
            if (path_pm_word(h, h.name, slot, &word) != 0)
                return -1;
            return board_put(fd, p.pm, word);
        }
        if (addr == p.tx_char) {
            uint16_t where = reg_value(fd, p.tx_address);
            uint8_t c = uint8_t(reg_value(fd, p.tx_char) & 0x7F);
            off_t at = off_t((where >> 4) & 0x0F) * TRAIL_CHARS + (where & 0x0F);
            return side_access(h, h.name + ".trail-tx", true, at, &c, 1);
        }
        if (addr == p.rx) {
            Rec shadow{};
            shadow.value = reg_value(fd, p.rx);
            return rec_write(fd, SHADOW + p.rx, shadow);
        }
    }
    return 0;
}

int radio_lut_write(const Handle &h, int fd, uint32_t addr)
{
    if (h.name != "fpga")
        return 0;
    uint8_t select = uint8_t(reg_value(fd, RADIO_SELECT));
    int table = select & 1;
    uint16_t line = reg_value(fd, RADIO_LINE) & 0xFF;
    if (addr == RADIO_LOW) {
        if (select & RADIO_STATUS_VIEW)
            return 0;
        uint16_t value = uint16_t((reg_value(fd, RADIO_HIGH) & 0xFF) << 8 | (reg_value(fd, RADIO_LOW) & 0xFF));
        if (lut_line_access(h, h.name, true, table, line, &value, nullptr) != 0)
            return -1;
        return lut_log(h.fd, 2 + table, line, value);
    }
    if (addr == RADIO_LINE) {
        uint16_t value = 0;
        bool status = (select & RADIO_STATUS_VIEW) != 0;
        if (line_view(h, h.name, table, status, line, &value) != 0)
            return -1;
        return board_put(fd, RADIO_HIGH, value >> 8) == 0 && board_put(fd, RADIO_LOW, value & 0xFF) == 0 ? 0 : -1;
    }
    if (addr == RADIO_PM_SLOT) {
        uint16_t word = 0;
        if (path_pm_word(h, h.name, reg_value(fd, RADIO_PM_SLOT) & 0xFF, &word) != 0)
            return -1;
        // The block's own form: bit 7 signal failure, bit 6 RDI, bits 2-0 the CRC's high bits;
        // the slot register then reads the CRC's low byte.
        uint16_t data = uint16_t((word >> 15 & 1) << 7 | (word >> 14 & 1) << 6 | (word >> 8 & 0x07));
        return board_put(fd, RADIO_PM_DATA, data) == 0 && board_put(fd, RADIO_PM_SLOT, word & 0xFF) == 0 ? 0 : -1;
    }
    return 0;
}

int xc_write(const Handle &h, int fd, uint32_t addr)
{
    return line_lut_write(h, fd, addr) == 0 && radio_lut_write(h, fd, addr) == 0 ? 0 : -1;
}

// A read of a line FPGA's received trail id register gives the character its address
// names and moves the address on.
const LinePaths *trail_rx_at(const Handle &h, uint32_t addr)
{
    // The address first: every register read of every node asks.
    for (const LinePaths &p : line_paths)
        if (addr == p.rx && h.name == p.name)
            return &p;
    return nullptr;
}

int trail_rx_read(const Handle &h, int fd, uint32_t addr, uint16_t *value)
{
    uint16_t regs[1];
    if (regs_read(fd, addr, 1, regs) != 0)  // the register's faults
        return -1;
    Rec shadow{};
    {
        // The shadow is this process's own (no other process reads or writes an address past
        // what a driver can address): the process's lock keeps two readers' steps apart
        // without a lock on the file, which every other process would have to wait out.
        static std::mutex *shadows = new std::mutex;  // never destroyed: threads may still read at exit
        std::lock_guard<std::mutex> lock(*shadows);
        if (rec_read(fd, SHADOW + addr, &shadow) != 0)
            return -1;
        Rec next = shadow;
        next.value = uint16_t(shadow.value + 1);
        if (rec_write(fd, SHADOW + addr, next) != 0)
            return -1;
    }
    uint8_t slot[1 + TRAIL_CHARS] = {};
    int time_slot = shadow.value / TRAIL_CHARS, at_char = shadow.value % TRAIL_CHARS;
    if (side_access(h, h.name + ".trail-rx", false, off_t(time_slot) * off_t(sizeof slot), slot, sizeof slot) != 0)
        return -1;
    if (slot[0] == 1) {
        *value = slot[1 + at_char];
        return 0;
    }
    // Unless a test says otherwise, the far end of the path is configured alike: a time slot
    // mapped to a line receives the id that line sends.
    uint16_t line = 0;
    if (time_slot < LUT_LINES && lut_line_access(h, h.name, false, 1, time_slot, &line, nullptr) == 0 &&
        (line & 0x80) != 0) {
        uint8_t c = 0;
        if (side_access(h, h.name + ".trail-tx", false, off_t(line & 0x0F) * TRAIL_CHARS + at_char, &c, 1) != 0)
            return -1;
        *value = c;
        return 0;
    }
    *value = regs[0];
    return 0;
}

// One register of a unit, as a read request sees it.
int unit_reg_read(const Handle &h, unsigned unit, int fd, uint32_t addr, uint16_t *value)
{
    if (unit == 0 && addr == LVDS_VALUE && h.name == "fpga_xc")
        return lvds_read(h, fd, value);
    if (const CvBlock *cv = cv_block_at(h, unit, addr))
        return cv_read(h, fd, *cv, value);
    if (unit == 0 && trail_rx_at(h, addr) != nullptr)
        return trail_rx_read(h, fd, addr, value);
    const Window *w = window_at(h, unit, addr);
    return w != nullptr ? window_read(fd, *w, addr, value) : regs_read(fd, addr, 1, value);
}

// The ESS registers: 8-byte records {address, value}, found by address and added at the
// end of the file when new.
int ess_access(int fd, bool write, uint32_t addr, uint32_t *value)
{
    Rmw lock(fd);
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
        return -1;
    std::vector<uint8_t> all(size_t(size) / RECORD * RECORD);
    if (!all.empty() && read_at(fd, all.data(), all.size(), 0) != 0)
        return -1;
    off_t at = off_t(all.size());
    for (size_t i = 0; i < all.size(); i += RECORD)
        if (be_get32(&all[i]) == addr) {
            at = off_t(i);
            break;
        }
    if (!write) {
        *value = at < off_t(all.size()) ? be_get32(&all[size_t(at) + 4]) : 0;
        return 0;
    }
    uint8_t rec[RECORD];
    be_put32(rec, addr);
    be_put32(rec + 4, *value);
    return write_at(fd, rec, sizeof rec, at);
}

constexpr const char *ESS_FILE = "ess";
constexpr const char *ESS_LOG_FILE = "ess.log";
constexpr const char *ESS_FAULTS_FILE = "ess.faults";
constexpr uint32_t ESS_ADDRESS = 76, ESS_READ_DATA = 84;
[[maybe_unused]] constexpr uint32_t ESS_WRITE_DATA = 80;
constexpr uint16_t ESS_READ_CYCLE = 0x20;
constexpr size_t ESS_FILE_SPAN = size_t(1) << 24;  // two million registers
// A unit left running for days logs a cycle every few milliseconds: past this size the log
// starts again, so it never fills the disk.
constexpr off_t ESS_LOG_LIMIT = off_t(16) << 20;
constexpr uint64_t ESS_LOG_CHECK = uint64_t(1) << 20;

// The offset of addr's record in the window's register file, or -1 when it has none yet.
// The index learns the records other processes appended (sim-reg) when it misses, and
// starts again when the file was emptied under it.
off_t ess_record(const Handle &h, int fd, uint32_t addr)
{
    std::lock_guard<std::mutex> g(h.ess_m);
    auto it = h.ess_index.find(addr);
    if (it != h.ess_index.end()) {
        uint8_t b[4];
        if (read_at(fd, b, sizeof b, it->second) == 0 && be_get32(b) == addr)
            return it->second;
        h.ess_index.clear();
        h.ess_indexed = 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    off_t size = st.st_size / off_t(RECORD) * off_t(RECORD);
    if (size < h.ess_indexed) {
        h.ess_index.clear();
        h.ess_indexed = 0;
    }
    if (size > h.ess_indexed) {
        std::vector<uint8_t> tail(size_t(size - h.ess_indexed));
        if (read_at(fd, tail.data(), tail.size(), h.ess_indexed) != 0)
            return -1;
        for (size_t i = 0; i < tail.size(); i += RECORD)
            h.ess_index.emplace(be_get32(&tail[i]), h.ess_indexed + off_t(i));
        h.ess_indexed = size;
    }
    it = h.ess_index.find(addr);
    return it != h.ess_index.end() ? it->second : -1;
}

// One access of the window's cycle: a read of a register never written gives 0; a write of
// one adds its record at the end of the file.
int ess_cycle_access(const Handle &h, int fd, bool write, uint32_t addr, uint32_t *value)
{
    off_t at = ess_record(h, fd, addr);
    if (!write) {
        uint8_t b[4] = {};
        if (at >= 0 && read_at(fd, b, sizeof b, at + 4) != 0)
            return -1;
        *value = be_get32(b);
        return 0;
    }
    uint8_t rec[RECORD];
    be_put32(rec, addr);
    be_put32(rec + 4, *value);
    if (at >= 0)
        return write_at(fd, rec + 4, 4, at + 4);
    Rmw lock(fd);  // another process may be adding the same address
    at = ess_record(h, fd, addr);
    if (at >= 0)
        return write_at(fd, rec + 4, 4, at + 4);
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0)
        return -1;
    return write_at(fd, rec, sizeof rec, end / off_t(RECORD) * off_t(RECORD));
}

// "W ADDRESS VALUE" or "R ADDRESS VALUE", one cycle a line.
void ess_log_cycle(const Handle &h, bool write, uint32_t addr, uint32_t value)
{
    int fd = h.ess_log;
    if (fd < 0) {
        fd = openat(h.fd, ESS_LOG_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        int none = -1;
        if (!h.ess_log.compare_exchange_strong(none, fd)) {
            ::close(fd);
            fd = none;
        }
    }
    char line[32];
    int n = std::snprintf(line, sizeof line, "%c 0x%08X 0x%08X\n", write ? 'W' : 'R', addr, value);
    if (::write(fd, line, size_t(n)) != n)
        return;
    // Its size is looked at after every megabyte this process logged.
    uint64_t before = h.ess_logged.fetch_add(uint64_t(n));
    if ((before + uint64_t(n)) / ESS_LOG_CHECK == before / ESS_LOG_CHECK)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > ESS_LOG_LIMIT) {
        int rc = ftruncate(fd, 0);  // a log that cannot be emptied goes on growing
        (void)rc;
    }
}

// The fault bits the tools gave an ESS address (none while the faults file is empty).
uint32_t ess_fault(const Handle &h, uint32_t addr)
{
    int fd = h.ess_faults;
    if (fd < 0) {
        fd = openat(h.fd, ESS_FAULTS_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return 0;
        int none = -1;
        if (!h.ess_faults.compare_exchange_strong(none, fd)) {
            ::close(fd);
            fd = none;
        }
    }
    struct stat st;
    uint32_t fault = 0;
    if (fstat(fd, &st) != 0 || st.st_size == 0 || ess_access(fd, false, addr, &fault) != 0)
        return 0;
    return fault;
}

// What the queue block does beside storing and returning a value: with the clear-on-read
// bit (3) of the queue control register set, a read of a queue counter clears it; a write
// of 1 to the clear register clears every queue counter; a depth register given a drain
// (fpga/ess.drain, records {address, reads left}) reads its value that many more times,
// then 0.
constexpr uint32_t ESS_QUEUE_CONTROL = 0x20000028, ESS_CLEAR_ON_READ = 1u << 3, ESS_CLEAR_COUNTERS = 0x20000090;
constexpr uint32_t ESS_COUNTERS_FIRST = 0x200000C0, ESS_COUNTERS_LAST = 0x20000200;
constexpr const char *ESS_DRAIN_FILE = "ess.drain";
// The GMAC's flow-type memory behind one register: a write with the command bit (31) stores
// the entry of the flow type in bits 7..0 (fpga/ess.ftmem, records {flow type, entry});
// one without selects the flow type, whose entry the register then reads. An entry never
// stored reads as its flow type alone. A GMAC counter written all ones reads 0.
constexpr uint32_t ESS_FT_MEMORY = 0x01500090, ESS_FT_WRITE = 1u << 31, ESS_FT_ID = 0xFF;
constexpr const char *ESS_FT_MEMORY_FILE = "ess.ftmem";
constexpr uint32_t ESS_GMAC_COUNTERS_FIRST = 0x01504200, ESS_GMAC_COUNTERS_LAST = 0x0150428C;
constexpr uint32_t ESS_GMAC_COUNTER_CLEAR = 0xFFFFFFFF;

int ess_ft_memory(const Handle &h, int efd, uint32_t command)
{
    int mfd = openat(h.fd, ESS_FT_MEMORY_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (mfd < 0)
        return -1;
    uint32_t id = command & ESS_FT_ID, entry = command & ~ESS_FT_WRITE;
    int rc = 0;
    if ((command & ESS_FT_WRITE) != 0)
        rc = ess_access(mfd, true, id, &entry);
    else {
        uint32_t stored = 0;
        rc = ess_access(mfd, false, id, &stored);
        // A record's entry holds its id, so a stored entry is never 0.
        entry = stored != 0 ? stored : id;
        if (rc == 0)
            rc = ess_cycle_access(h, efd, true, ESS_FT_MEMORY, &entry);
    }
    ::close(mfd);
    return rc;
}

int ess_drain_take(const Handle &h, int efd, uint32_t addr)
{
    int dfd = openat(h.fd, ESS_DRAIN_FILE, O_RDWR | O_CLOEXEC);
    if (dfd < 0)
        return 0;  // no drain was ever given
    uint32_t left = 0;
    int rc = ess_access(dfd, false, addr, &left);
    if (rc == 0 && left > 0) {
        left--;
        rc = ess_access(dfd, true, addr, &left);
        uint32_t zero = 0;
        if (rc == 0 && left == 0)
            rc = ess_cycle_access(h, efd, true, addr, &zero);
    }
    ::close(dfd);
    return rc;
}

int ess_cycle_effects(const Handle &h, int efd, bool write, uint32_t addr, const uint32_t *data)
{
    if (write && addr == ESS_FT_MEMORY)
        return ess_ft_memory(h, efd, *data);
    if (write && addr >= ESS_GMAC_COUNTERS_FIRST && addr <= ESS_GMAC_COUNTERS_LAST) {
        uint32_t zero = 0;
        return *data == ESS_GMAC_COUNTER_CLEAR ? ess_cycle_access(h, efd, true, addr, &zero) : 0;
    }
    if (write) {
        if (addr != ESS_CLEAR_COUNTERS || *data != 1)
            return 0;
        for (uint32_t a = ESS_COUNTERS_FIRST; a <= ESS_COUNTERS_LAST; a += 4) {
            uint32_t zero = 0;
            if (ess_record(h, efd, a) >= 0 && ess_cycle_access(h, efd, true, a, &zero) != 0)
                return -1;
        }
        return 0;
    }
    if (addr >= ESS_COUNTERS_FIRST && addr <= ESS_COUNTERS_LAST) {
        uint32_t control = 0, zero = 0;
        if (ess_cycle_access(h, efd, false, ESS_QUEUE_CONTROL, &control) != 0)
            return -1;
        return (control & ESS_CLEAR_ON_READ) != 0 && *data != 0 ? ess_cycle_access(h, efd, true, addr, &zero) : 0;
    }
    return ess_drain_take(h, efd, addr);
}

int ess_cycle(const Handle &h, int fd, uint16_t action)
{
    uint16_t regs[8];
    if (regs_read(fd, ESS_ADDRESS, 8, regs) != 0)
        return -1;
    uint32_t addr = 0, data = 0;
    for (int i = 0; i < 4; i++) {
        addr = addr << 8 | (regs[i] & 0xFF);
        data = data << 8 | (regs[4 + i] & 0xFF);
    }
    int efd = folder_file(h, h.ess, ESS_FILE, ESS_FILE_SPAN);
    if (efd < 0)
        return -1;
    bool write = (action & ESS_READ_CYCLE) == 0;
    // A failing register fails its cycle: the driver's start of it reports the error.
    if ((ess_fault(h, addr) & (write ? HW_SIM_FAIL_WRITE : HW_SIM_FAIL_READ)) != 0)
        return fail(EIO);
    if (ess_cycle_access(h, efd, write, addr, &data) != 0 || ess_cycle_effects(h, efd, write, addr, &data) != 0)
        return -1;
    ess_log_cycle(h, write, addr, data);
    if (write)
        return 0;
    std::vector<uint16_t> out = {uint16_t(data >> 24), uint16_t((data >> 16) & 0xFF), uint16_t((data >> 8) & 0xFF),
                                 uint16_t(data & 0xFF)};
    return regs_store(fd, ESS_READ_DATA, out, std::vector<uint16_t>(4, 0xFF));
}

// The devices on the MDIO window of the "aux" block: a register record (as the FPGA
// registers' records: value, stuck bits, fault bits) at 8 x ((bus x 32 + device) x 32 +
// register), bus 0 the management switch, 1 the PHYs.
constexpr const char *MDIO_FILE = "mdio";
constexpr uint32_t MDIO_BASE = 0x120, MDIO_REGISTER = MDIO_BASE + 13, MDIO_READ_DATA = MDIO_BASE + 16;
[[maybe_unused]] constexpr uint32_t MDIO_WRITE_DATA = MDIO_BASE + 14;
constexpr uint16_t MDIO_READ_CYCLE = 0x40, MDIO_SECOND_BUS = 0x20;
constexpr int MDIO_BUSES = 2, MDIO_DEVICES = 32, MDIO_REGISTERS = 32;

// The management switch chip. Its ports are devices 0x10..0x1A (port n at 0x10 + n), its
// global registers device 0x1B. The address-table (11), VLAN-table (5) and statistics (29)
// operations run at once when software writes them with their busy bit (15), which then
// reads clear unless it is stuck.
constexpr int SWITCH_FIRST_PORT = 0x10, SWITCH_PORTS = 11, SWITCH_CPU_PORT = 0x1A, SWITCH_GLOBAL = 0x1B;
constexpr int SWITCH_ATU_OPERATION = 11, SWITCH_VTU_OPERATION = 5;
constexpr int SWITCH_STATS_OPERATION = 29, SWITCH_STATS_HIGH = 30, SWITCH_STATS_LOW = 31;
constexpr uint16_t SWITCH_BUSY = 0x8000;
// Statistics operations (bits 14-12): flush all ports, flush one port (bits 4-0), capture
// one counter (port + 1 in bits 9-5, counter index in bits 4-0) into registers 30 and 31.
constexpr unsigned STATS_FLUSH_ALL = 1, STATS_FLUSH_PORT = 2, STATS_CAPTURE = 4;
constexpr const char *STATS_FILE = "mdio.stats";  // 32-bit counters at 4 x (port x 32 + index)
constexpr int STATS_COUNTERS = 32;

// What the chip holds after its reset: every port disabled with its other control bits
// set, a port map of every other port, the CPU port's link forced off, the PHY polling
// unit on.
struct MdioReset {
    int dev, reg;
    uint16_t value;
};

std::vector<MdioReset> switch_reset_values()
{
    std::vector<MdioReset> v;
    for (int port = 0; port < SWITCH_PORTS; port++) {
        v.push_back({SWITCH_FIRST_PORT + port, 4, 0x007C});
        v.push_back({SWITCH_FIRST_PORT + port, 6, uint16_t(0x7FF & ~(1u << port))});
    }
    v.push_back({SWITCH_CPU_PORT, 1, 0x2000});
    v.push_back({SWITCH_GLOBAL, 4, 0x4000});
    return v;
}

off_t mdio_at(int bus, int dev, int reg) { return off_t(((bus * MDIO_DEVICES + dev) * MDIO_REGISTERS + reg)) * off_t(RECORD); }

// The register file of a root; a new (or emptied) one starts from the chip's reset values.
int mdio_open(int dir_fd, const std::string &path)
{
    int fd = dir_fd >= 0 ? openat(dir_fd, MDIO_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644) : open_state(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    Rmw lock(fd);
    off_t size = lseek(fd, 0, SEEK_END);
    if (size == 0)
        for (const MdioReset &r : switch_reset_values())
            if (rec_write(fd, uint32_t(mdio_at(0, r.dev, r.reg) / off_t(RECORD)), {r.value, 0, 0, 0, 0}) != 0) {
                ::close(fd);
                return -1;
            }
    if (size < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint32_t mdio_index(int bus, int dev, int reg) { return uint32_t(mdio_at(bus, dev, reg) / off_t(RECORD)); }

int stats_access(int fd, bool write, unsigned port, unsigned index, uint32_t *value)
{
    uint8_t b[4];
    off_t at = off_t(port * STATS_COUNTERS + index) * 4;
    if (!write) {
        if (read_at(fd, b, 4, at) != 0)
            return -1;
        *value = be_get32(b);
        return 0;
    }
    be_put32(b, *value);
    return write_at(fd, b, 4, at);
}

// Runs a statistics operation on the counters of the folder's file; a capture leaves the
// counter in registers 30 (high half) and 31 (low half) of the register file mfd.
int stats_operation(int dir_fd, int mfd, uint16_t op)
{
    int sfd = openat(dir_fd, STATS_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (sfd < 0)
        return -1;
    int rc = 0;
    unsigned kind = (op >> 12) & 7, index = op & 0x1F;
    uint32_t zero = 0;
    if (kind == STATS_FLUSH_ALL) {
        for (unsigned port = 0; port < SWITCH_PORTS && rc == 0; port++)
            for (unsigned i = 0; i < STATS_COUNTERS && rc == 0; i++)
                rc = stats_access(sfd, true, port, i, &zero);
    } else if (kind == STATS_FLUSH_PORT && index < SWITCH_PORTS) {
        for (unsigned i = 0; i < STATS_COUNTERS && rc == 0; i++)
            rc = stats_access(sfd, true, index, i, &zero);
    } else if (kind == STATS_CAPTURE) {
        unsigned port = ((op >> 5) & 0x1F) - 1;
        uint32_t v = 0;
        if (port < SWITCH_PORTS)
            rc = stats_access(sfd, false, port, index, &v);
        for (auto [reg, half] : {std::pair{SWITCH_STATS_HIGH, uint16_t(v >> 16)}, std::pair{SWITCH_STATS_LOW, uint16_t(v)}}) {
            Rec r;
            uint32_t at = mdio_index(0, SWITCH_GLOBAL, reg);
            if (rc == 0 && (rc = rec_read(mfd, at, &r)) == 0) {
                r.value = uint16_t((half & ~r.stuck) | (r.value & r.stuck));
                rc = rec_write(mfd, at, r);
            }
        }
    }
    ::close(sfd);
    return rc;
}

// One read or write of a device register; the switch's operations run on their write.
int mdio_access(int dir_fd, int fd, bool write, int bus, int dev, int reg, uint16_t *value)
{
    Rmw lock(fd);
    Rec r;
    uint32_t at = mdio_index(bus, dev, reg);
    if (rec_read(fd, at, &r) != 0)
        return -1;
    if (!write) {
        if (r.fault & HW_SIM_FAIL_READ)
            return fail(EIO);
        *value = r.value;
        return 0;
    }
    if (r.fault & HW_SIM_FAIL_WRITE)
        return fail(EIO);
    uint16_t v = *value;
    bool operation = bus == 0 && dev == SWITCH_GLOBAL && (v & SWITCH_BUSY) != 0 &&
                     (reg == SWITCH_ATU_OPERATION || reg == SWITCH_VTU_OPERATION || reg == SWITCH_STATS_OPERATION);
    if (operation) {
        if (reg == SWITCH_STATS_OPERATION && stats_operation(dir_fd, fd, v) != 0)
            return -1;
        v = uint16_t(v & ~SWITCH_BUSY);
    }
    r.value = uint16_t((v & ~r.stuck) | (r.value & r.stuck));
    return rec_write(fd, at, r);
}

int mdio_cycle(const Handle &h, int fd, uint16_t action)
{
    uint16_t regs[3];  // register number, write data low and high
    if (regs_read(fd, MDIO_REGISTER, 3, regs) != 0)
        return -1;
    int bus = (action & MDIO_SECOND_BUS) ? 1 : 0, dev = action & 31, reg = regs[0] & 31;
    int mfd = mdio_open(h.fd, "");
    if (mfd < 0)
        return -1;
    bool read = (action & MDIO_READ_CYCLE) != 0;
    uint16_t v = read ? 0 : uint16_t((regs[2] & 0xFF) << 8 | (regs[1] & 0xFF));
    int rc = mdio_access(h.fd, mfd, !read, bus, dev, reg, &v);
    ::close(mfd);
    if (rc != 0 || !read)
        return rc;
    return regs_store(fd, MDIO_READ_DATA, {uint16_t(v & 0xFF), uint16_t(v >> 8)}, {0xFF, 0xFF});
}

// The daughter board's LIU chips behind its window (command 50: unit bits 15-8, read bit 6,
// register bits 5-0; write data 51, read data 52): their 8-bit registers are those of the
// "/dev/liuc_db" node for the unit. A unit no chip answers reads 0 and takes nothing.
constexpr uint32_t LIU_WRITE_DATA = 51, LIU_READ_DATA = 52;
constexpr uint16_t LIU_READ_CYCLE = 0x40;

int liu_cycle(const Handle &h, int fd, uint16_t action)
{
    unsigned unit = action >> 8, reg = action & 0x3F;
    bool read = (action & LIU_READ_CYCLE) != 0;
    uint16_t v = 0;
    if (unit < UNITS) {
        if (!read && regs_read(fd, LIU_WRITE_DATA, 1, &v) != 0)
            return -1;
        const LiuPair *pair = read ? nullptr : liu_pair_at("liuc_db", unit);
        std::vector<unsigned> chips = {unit};
        if (pair != nullptr)
            chips.insert(chips.end(), std::begin(pair->chips), std::end(pair->chips));
        for (unsigned u : chips) {
            int lfd = openat(h.fd, unit_file("liuc_db", u).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (lfd < 0)
                return -1;
            int rc = read ? regs_read(lfd, reg, 1, &v) : reg_store(lfd, reg, 0xFF, uint16_t(v & 0xFF));
            ::close(lfd);
            if (rc != 0)
                return -1;
        }
    }
    return read ? reg_store(fd, LIU_READ_DATA, 0xFFFF, uint16_t(v & 0xFF)) : 0;
}

// ---------------------------------------------------------------------------------------
// Register programs: a request whose code is the length of a record of elements, run in
// order by the driver on the request's unit (big-endian fields; the buffer address is the
// board's 32-bit one, which the caller keeps below 4 GB):
//   2 write   {u8 2, u8 width, u16 register, u32 value}
//   4 poll    {u8 4, u8 width, u16 register, u32 mask, u32 value, u32 time-out in us}: until
//             (register AND mask) = value; the request fails with ETIMEDOUT after the time-out
//   5 read    {u8 5, u8 width, u16 first register, u16 record size, u16 length, u32 buffer}
constexpr uint8_t PROG_WRITE = 2, PROG_POLL = 4, PROG_READ = 5;
constexpr size_t PROG_WRITE_LEN = 8, PROG_POLL_LEN = 16, PROG_READ_LEN = 12;

int program_poll(const Handle &h, unsigned unit, int fd, const uint8_t *e)
{
    uint32_t addr = be_get16(e + 2), mask = be_get32(e + 4), want = be_get32(e + 8);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(be_get32(e + 12));
    for (;;) {
        uint16_t v = 0;
        if (unit_reg_read(h, unit, fd, addr, &v) != 0)
            return -1;
        if ((v & mask) == want)
            return 0;
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(ETIMEDOUT);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// The traffic manager's counter records as the board counts them, 27 bytes a queue 1..8 or
// service id 0..255: fpga/tm-records.queue and .service hold a steady rate that every
// request of unit 2 that selected a memory (register 2 the queues, 0 the services) reads
// again; fpga/tm-counts.queue and .service what the board counted besides, which the read
// takes and clears, as the FPGA's clear-on-read records do. Records never loaded read 0.
// The two memories are not unit 2's registers.
constexpr unsigned TM_COUNTER_UNIT = 2;
constexpr uint32_t TM_SERVICE_SELECT = 0, TM_QUEUE_SELECT = 2, TM_SERVICE_FIRST = 4, TM_QUEUE_FIRST = 31;
constexpr size_t TM_RECORD = 27;

std::string tm_records_file(bool queues) { return queues ? "tm-records.queue" : "tm-records.service"; }
std::string tm_counts_file(bool queues) { return queues ? "tm-counts.queue" : "tm-counts.service"; }

// The record's fields (offset, width in bytes, bits), big-endian: three of bytes (30 bits)
// and five of frames (24 bits).
struct TmField {
    size_t offset, width;
    uint32_t mask;
};
constexpr TmField TM_FIELDS[] = {{0, 4, 0x3FFFFFFF}, {4, 3, 0xFFFFFF}, {7, 3, 0xFFFFFF}, {10, 4, 0x3FFFFFFF},
                                 {14, 3, 0xFFFFFF},  {17, 3, 0xFFFFFF}, {20, 4, 0x3FFFFFFF}, {24, 3, 0xFFFFFF}};

// Adds the records of more into sum field by field, each wrapping at its width.
void tm_records_add(uint8_t *sum, const uint8_t *more, size_t len)
{
    for (size_t r = 0; r + TM_RECORD <= len; r += TM_RECORD)
        for (const TmField &f : TM_FIELDS) {
            uint32_t a = 0, b = 0;
            for (size_t i = 0; i < f.width; i++) {
                a = a << 8 | sum[r + f.offset + i];
                b = b << 8 | more[r + f.offset + i];
            }
            uint32_t v = (a + b) & f.mask;
            for (size_t i = 0; i < f.width; i++)
                sum[r + f.offset + i] = uint8_t(v >> (8 * (f.width - 1 - i)));
        }
}

// The counts waiting at byte at of the memory, added to buf and cleared.
int tm_counts_take(const Handle &h, bool queues, off_t at, uint8_t *buf, size_t len)
{
    int fd = openat(h.fd, tm_counts_file(queues).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int rc = 0;
    {
        Rmw lock(fd);
        std::vector<uint8_t> counted(len), zero(len);
        rc = read_at(fd, counted.data(), len, at);
        if (rc == 0 && counted != zero) {
            tm_records_add(buf, counted.data(), len);
            rc = write_at(fd, zero.data(), len, at);
        }
    }
    ::close(fd);
    return rc;
}

// 1 when a counter memory served the read, 0 when the registers are to (no memory selected).
int tm_records_read(const Handle &h, int selected, uint32_t start, uint8_t *buf, size_t len)
{
    bool queues = selected == int(TM_QUEUE_SELECT);
    uint32_t first = queues ? TM_QUEUE_FIRST : TM_SERVICE_FIRST;
    if (selected < 0 || start < first)
        return 0;
    std::memset(buf, 0, len);
    off_t at = off_t(start - first);
    int rfd = openat(h.fd, tm_records_file(queues).c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd < 0 && errno != ENOENT)
        return -1;
    if (rfd >= 0) {
        struct stat st;
        int rc = fstat(rfd, &st);
        if (rc == 0 && at < st.st_size)
            rc = read_at(rfd, buf, std::min(len, size_t(st.st_size - at)), at);
        ::close(rfd);
        if (rc != 0)
            return -1;
    }
    return tm_counts_take(h, queues, at, buf, len) == 0 ? 1 : -1;
}

int fpga_program(const Handle &h, unsigned unit, int fd, const uint8_t *p, size_t len)
{
    if (p == nullptr)
        return fail(EFAULT);
    int selected = -1;  // the counter memory the program selected
    for (size_t i = 0; i < len;) {
        const uint8_t *e = p + i;
        size_t need = e[0] == PROG_WRITE ? PROG_WRITE_LEN : e[0] == PROG_POLL ? PROG_POLL_LEN
                      : e[0] == PROG_READ ? PROG_READ_LEN : 0;
        if (need == 0 || len - i < need)
            return fail(EINVAL);
        int rc = 0;
        if (e[0] == PROG_WRITE) {
            uint16_t reg = be_get16(e + 2);
            rc = reg_store(fd, reg, 0xFF, uint16_t(be_get32(e + 4) & 0xFF));
            if (h.name == "tm_p" && unit == TM_COUNTER_UNIT && (reg == TM_SERVICE_SELECT || reg == TM_QUEUE_SELECT))
                selected = reg;
        } else if (e[0] == PROG_POLL) {
            rc = program_poll(h, unit, fd, e);
        } else if (be_get32(e + 8) == 0) {
            rc = fail(EFAULT);
        } else {
            auto *buf = reinterpret_cast<uint8_t *>(uintptr_t(be_get32(e + 8)));
            int served = tm_records_read(h, selected, be_get16(e + 2), buf, be_get16(e + 6));
            rc = served < 0 ? -1 : served == 1 ? 0 : fpga_bytes_read(fd, be_get16(e + 2), buf, be_get16(e + 6));
        }
        if (rc != 0)
            return -1;
        i += need;
    }
    return 0;
}

// The traffic manager's pages are 8-bit registers: a 16-bit access there is the register
// pair from the address on, the most significant byte first, as the board's bus does it.
bool byte_registers(const Handle &h) { return h.byte_regs; }

int byte_pair_access(int fd, unsigned op, uint32_t addr, uintptr_t arg)
{
    if (op == 0x2) {
        uint16_t v[2] = {};
        if (regs_read(fd, addr, 2, v) != 0)
            return -1;
        return (v[0] & 0xFF) << 8 | (v[1] & 0xFF);
    }
    uint16_t mask = op == 0x3 ? 0xFFFF : uint16_t((arg >> 16) & 0xFFFF), value = uint16_t(arg & 0xFFFF);
    return regs_store(fd, addr, {uint16_t(value >> 8), uint16_t(value & 0xFF)},
                      {uint16_t(mask >> 8), uint16_t(mask & 0xFF)});
}

// The traffic manager's write log (hw/hw_sim.h): what its page registers hold after a
// write, and the bytes written into its tables.
constexpr const char *TM_LOG_FILE = "tm.log";
constexpr unsigned TM_WINDOW_UNIT = 3;
constexpr uint32_t TM_WINDOW_FIRST = 76, TM_WINDOW_LAST = 88;

// Known when the node is opened: every request asks.
bool tm_logged(const Handle &h) { return h.tm_log; }

void tm_log_line(const Handle &h, const std::string &line)
{
    int fd = openat(h.fd, TM_LOG_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
}

// Page registers first..first + count - 1 of unit after a write.
void tm_log_pages(const Handle &h, unsigned unit, int fd, uint32_t first, size_t count)
{
    if (h.name != "tm_p")
        return;
    std::string lines;
    for (uint32_t addr = first; addr < first + count; addr++) {
        if (unit == TM_WINDOW_UNIT && addr >= TM_WINDOW_FIRST && addr <= TM_WINDOW_LAST)
            continue;
        Rec r;
        if (rec_read(fd, addr, &r) != 0)
            return;
        char line[48];
        std::snprintf(line, sizeof line, "P %u %u 0x%02X\n", unit, unsigned(addr), unsigned(r.value));
        lines += line;
    }
    if (!lines.empty())
        tm_log_line(h, lines);
}

void tm_log_table(const Handle &h, unsigned unit, uint32_t entry, const uint8_t *bytes, size_t len)
{
    if (h.name != "tm_lut")
        return;
    std::string line = "L " + std::to_string(unit) + " " + std::to_string(entry) + " ";
    for (size_t i = 0; i < len; i++) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        line += b;
    }
    tm_log_line(h, line + "\n");
}

// A write request of a traffic-manager node, logged once it succeeded.
void tm_log_request(const Handle &h, unsigned op, unsigned unit, int fd, uint32_t word, uintptr_t arg)
{
    uint32_t addr = word & 0xFFFF, mid = (word >> 16) & 0xFF;
    switch (op) {
    case 0x0: {
        if ((word & 0x00FFFFFF) == FPGA_OP_MASKED_WRITE) {
            const auto *w = reinterpret_cast<const FPGA_MASKED_WRITE *>(arg);
            if (h.name == "tm_p")
                tm_log_pages(h, unit, fd, table_start(w->index, w->entry_size), w->data_len);
            else
                tm_log_table(h, unit, w->index, reinterpret_cast<const uint8_t *>(w->data), w->data_len);
            return;
        }
        // A register program: its writes.
        const auto *p = reinterpret_cast<const uint8_t *>(arg);
        size_t len = word & 0x00FFFFFF;
        for (size_t i = 0; i < len;) {
            size_t need = p[i] == PROG_WRITE ? PROG_WRITE_LEN : p[i] == PROG_POLL ? PROG_POLL_LEN : PROG_READ_LEN;
            if (p[i] == PROG_WRITE)
                tm_log_pages(h, unit, fd, be_get16(p + i + 2), 1);
            i += need;
        }
        return;
    }
    case 0x1:
    case 0x3:
        if (h.name == "tm_p") {
            tm_log_pages(h, unit, fd, addr, mid == 2 ? 2 : 1);
        } else {
            uint8_t b = uint8_t(arg);
            tm_log_table(h, unit, addr, &b, 1);
        }
        return;
    case 0x5:
        if (h.name == "tm_p")
            tm_log_pages(h, unit, fd, addr, mid);
        else
            tm_log_table(h, unit, addr, reinterpret_cast<const uint8_t *>(arg), mid);
        return;
    case 0x7: {
        const auto *x = reinterpret_cast<const FPGA_XFER *>(arg);
        if (h.name == "tm_p")
            tm_log_pages(h, unit, fd, table_start(addr, mid), x->len1);
        else
            tm_log_table(h, unit, addr, reinterpret_cast<const uint8_t *>(x->buffer), x->len1);
        return;
    }
    default: return;
    }
}

int fpga_request_run(Handle &h, unsigned long request, uintptr_t arg);

int fpga_request(Handle &h, unsigned long request, uintptr_t arg)
{
    int rc = fpga_request_run(h, request, arg);
    if (rc < 0 || !tm_logged(h))
        return rc;
    uint32_t word = uint32_t(request);
    unsigned op = word >> 28, unit = (word >> 24) & 0xF;
    if (op == 0x0 || op == 0x1 || op == 0x3 || op == 0x5 || op == 0x7) {
        int fd = fpga_unit(h, unit);
        if (fd >= 0)
            tm_log_request(h, op, unit, fd, word, arg);
    }
    return rc;
}

int fpga_request_run(Handle &h, unsigned long request, uintptr_t arg)
{
    if (request > 0xFFFFFFFFul)
        return fail(EINVAL);
    uint32_t word = uint32_t(request);
    unsigned op = word >> 28, unit = (word >> 24) & 0xF, mid = (word >> 16) & 0xFF;
    uint32_t addr = word & 0xFFFF;
    if (op == 0x8 || op == 0xA || op == 0xB)
        return fpga_event(h, op, word & 0xFFFFFF, arg);
    int fd = fpga_unit(h, unit);
    if (fd < 0)
        return -1;
    switch (op) {
    case 0x0: {  // masked table-entry write, or a register program
        if ((word & 0x00FFFFFF) != FPGA_OP_MASKED_WRITE)
            return fpga_program(h, unit, fd, reinterpret_cast<const uint8_t *>(arg), word & 0x00FFFFFF);
        if (arg == 0)
            return fail(EINVAL);
        const auto *w = reinterpret_cast<const FPGA_MASKED_WRITE *>(arg);
        if (w->cmd != FPGA_MASKED_WRITE_CMD || w->data == 0 || (w->mask == 0 && w->mask_len > 0))
            return fail(EINVAL);
        return fpga_bytes_store(fd, table_start(w->index, w->entry_size), reinterpret_cast<const uint8_t *>(w->data),
                                w->data_len, reinterpret_cast<const uint8_t *>(w->mask), w->mask_len);
    }
    case 0x1:  // field write
    case 0x2:  // read
    case 0x3:  // write
    {
        if (mid != 1 && mid != 2)
            return fail(EINVAL);
        if (mid == 2 && byte_registers(h))
            return byte_pair_access(fd, op, addr, arg);
        uint16_t width = mid == 1 ? 0xFF : 0xFFFF;
        if (op == 0x2) {
            uint16_t v = 0;
            if (unit_reg_read(h, unit, fd, addr, &v) != 0)
                return -1;
            return v & width;
        }
        uint16_t mask = op == 0x3 ? 0xFFFF : uint16_t((arg >> 16) & width);
        const Window *w = window_at(h, unit, addr);
        if (w != nullptr && (mask & arg & w->busy) != 0)
            return window_write(h, fd, *w, addr, mask, uint16_t(arg & width));
        if (reg_store(fd, addr, mask, uint16_t(arg & width)) != 0 || (unit == 0 && xc_write(h, fd, addr) != 0))
            return -1;
        if (const LiuPair *pair = liu_pair_at(h.name, unit))
            for (unsigned chip : pair->chips) {
                int cfd = fpga_unit(h, chip);
                if (cfd < 0 || reg_store(cfd, addr, mask, uint16_t(arg & width)) != 0)
                    return -1;
            }
        return 0;
    }
    case 0x4:
    case 0x5: return fpga_run(h, fd, op == 0x5, addr, mid, arg);
    case 0x6:
    case 0x7: {
        if (arg == 0)
            return fail(EFAULT);
        const auto *x = reinterpret_cast<const FPGA_XFER *>(arg);
        if (x->buffer == 0)
            return fail(EFAULT);
        uint32_t start = table_start(addr, mid);
        auto *buf = reinterpret_cast<uint8_t *>(x->buffer);
        return op == 0x6 ? fpga_bytes_read(fd, start, buf, x->len1) : fpga_bytes_store(fd, start, buf, x->len1, nullptr, 0);
    }
    default: return fail(EINVAL);
    }
}

// Commands to an image node are kept one a line; anything else is image data, which each
// descriptor writes from the start of the node's image file.
int fpga_write(Handle &h, const void *buf, size_t len)
{
    static const char prefix[] = "FPGA:";
    if (len >= sizeof prefix - 1 && len < 64 && std::memcmp(buf, prefix, sizeof prefix - 1) == 0) {
        int fd = openat(h.fd, (h.name + ".cmd").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        std::string line(static_cast<const char *>(buf), len);
        line += '\n';
        int rc = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) ? 0 : -1;
        ::close(fd);
        return rc;
    }
    std::lock_guard<std::mutex> g(h.image_m);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (h.image_at < 0 ? O_TRUNC : 0);
    int fd = openat(h.fd, (h.name + ".image").c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    if (h.image_at < 0)
        h.image_at = 0;
    int rc = write_at(fd, buf, len, h.image_at);
    ::close(fd);
    if (rc == 0)
        h.image_at += off_t(len);
    return rc;
}

// FPGA nodes fail register by register instead.
bool failing(const Handle &h) { return h.spec->kind != Kind::FPGA && listed("failing-nodes", h.spec->node); }

int sim_ioctl(int fd, unsigned long request, uintptr_t arg)
{
    std::shared_ptr<Handle> h = handle_of(fd);
    if (h == nullptr)
        return fail(EBADF);
    if (failing(*h))
        return fail(EIO);
    switch (h->spec->kind) {
    case Kind::GPIO: return gpio_request(h->fd, request);
    case Kind::LED: return led_request(h->fd, request, arg);
    case Kind::SMI: return smi_request(h->fd, request, arg);
    case Kind::I2C: return i2c_request(h->fd, request, arg);
    case Kind::RFIC_SPI:
    case Kind::MODEM_SPI: return spi_request(*h, request, arg);
    case Kind::FPGA: return fpga_request(*h, request, arg);
    }
    return fail(EINVAL);
}

ssize_t sim_write(int fd, const void *buf, size_t len)
{
    std::shared_ptr<Handle> h = handle_of(fd);
    if (h == nullptr)
        return fail(EBADF);
    if (failing(*h))
        return fail(EIO);
    int rc;
    switch (h->spec->kind) {
    case Kind::FPGA: rc = fpga_write(*h, buf, len); break;
    case Kind::RFIC_SPI: rc = rfic_transfer(h->fd, static_cast<const uint8_t *>(buf), len); break;
    case Kind::MODEM_SPI: rc = modem_write(h->fd, static_cast<const uint8_t *>(buf), len); break;
    default: return fail(EINVAL);
    }
    return rc != 0 ? -1 : ssize_t(len);
}

// State files of the sim tools' functions.
int tool_fpga_file(const std::string &root, const char *node, unsigned unit, int flags)
{
    const NodeSpec *spec = find_spec(node);
    if (spec == nullptr || spec->kind != Kind::FPGA || unit >= UNITS)
        return fail(EINVAL);
    return open_state(fpga_dir(root) + "/" + unit_file(base_name(node), unit), flags);
}

// Changes one register record under the lock.
template <typename Change>
int tool_reg_change(const std::string &root, const char *node, unsigned unit, uint32_t addr, Change change)
{
    if (addr >= ADDR_LIMIT)
        return fail(EINVAL);
    int fd = tool_fpga_file(root, node, unit, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc;
    {
        Rmw lock(fd);
        Rec r;
        rc = rec_read(fd, addr, &r);
        if (rc == 0) {
            change(r);
            rc = rec_write(fd, addr, r);
        }
    }
    ::close(fd);
    return rc;
}

}  // namespace

const HW_DEV_BACKEND hw_sim_backend = {"simulation", sim_open, sim_ioctl, sim_close, sim_write};

int hw_sim_gpio_read(int fd, int line)
{
    char c = '1';
    ssize_t n = pread(fd, &c, 1, off_t(line));
    if (n < 0)
        return -1;
    return (n == 1 && c == '0') ? 0 : 1;
}

int hw_sim_gpio_write(int fd, int line, int level) { return put_char(fd, off_t(line), level != 0 ? '1' : '0', '1'); }

int hw_sim_reg_get(const std::string &root, const char *node, unsigned unit, uint32_t addr, HW_SIM_REG *reg)
{
    if (reg == nullptr || addr >= ADDR_LIMIT)
        return fail(EINVAL);
    int fd = tool_fpga_file(root, node, unit, O_RDONLY);
    Rec r = {0, 0, 0, 0, 0};
    if (fd < 0 && errno != ENOENT)
        return -1;
    int rc = fd < 0 ? 0 : rec_read(fd, addr, &r);
    if (fd >= 0)
        ::close(fd);
    *reg = {r.value, r.stuck, r.fault};
    return rc;
}

int hw_sim_reg_set(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t value,
                   uint16_t mask)
{
    return tool_reg_change(root, node, unit, addr,
                           [&](Rec &r) { r.value = uint16_t((r.value & ~mask) | (value & mask)); });
}

int hw_sim_reg_stick(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t mask,
                     uint16_t value)
{
    return tool_reg_change(root, node, unit, addr, [&](Rec &r) {
        r.value = uint16_t((r.value & ~mask) | (value & mask));
        r.stuck = mask;
    });
}

int hw_sim_reg_fault(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint16_t fault)
{
    return tool_reg_change(root, node, unit, addr, [&](Rec &r) { r.fault = fault; });
}

int hw_sim_reg_hold(const std::string &root, const char *node, unsigned unit, uint32_t addr, uint8_t reads)
{
    return tool_reg_change(root, node, unit, addr, [&](Rec &r) {
        r.hold = reads;
        if (r.left != 0)  // a cycle under way ends by the new hold
            r.left = reads != 0 ? reads : 1;
    });
}

int hw_sim_event_raise(const std::string &root, const char *node, uint32_t event, uint32_t status)
{
    const NodeSpec *spec = find_spec(node);
    if (spec == nullptr || spec->kind != Kind::FPGA)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + base_name(node) + ".events", O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = event_update(fd, event, status, 0, 0, 0);
    ::close(fd);
    return rc;
}

namespace {

int edit_node_list(const std::string &root, const char *list, const char *node, bool listed)
{
    if (find_spec(node) == nullptr)
        return fail(EINVAL);
    std::string path = sim_dir(root) + "/" + list;
    std::vector<std::string> nodes;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line != node)
                nodes.push_back(line);
    }
    if (listed)
        nodes.push_back(node);
    std::string text;
    for (const std::string &n : nodes)
        text += n + "\n";
    // A reader opening a node sees the old list or the new one, never half of one; the
    // count is raised after the new list is in place.
    uint64_t *count = lists_count_map(root);
    if (count == nullptr)
        return -1;
    std::string tmp = path + ".new";
    int fd = open_state(tmp, O_WRONLY | O_CREAT | O_TRUNC);
    int rc = fd < 0 ? -1 : write_at(fd, text.data(), text.size(), 0);
    if (fd >= 0)
        ::close(fd);
    if (rc != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        munmap(count, sizeof(uint64_t));
        return -1;
    }
    __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST);
    munmap(count, sizeof(uint64_t));
    return 0;
}

}  // namespace

int hw_sim_node_missing(const std::string &root, const char *node, bool missing)
{
    return edit_node_list(root, "missing-nodes", node, missing);
}

int hw_sim_node_failing(const std::string &root, const char *node, bool failing)
{
    return edit_node_list(root, "failing-nodes", node, failing);
}

namespace {

int ess_tool(const std::string &root, bool write, uint32_t addr, uint32_t *value)
{
    int fd = open_state(fpga_dir(root) + "/" + ESS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = ess_access(fd, write, addr, value);
    ::close(fd);
    return rc;
}

}  // namespace

int hw_sim_ess_get(const std::string &root, uint32_t addr, uint32_t *value)
{
    if (value == nullptr)
        return fail(EINVAL);
    return ess_tool(root, false, addr, value);
}

int hw_sim_ess_set(const std::string &root, uint32_t addr, uint32_t value) { return ess_tool(root, true, addr, &value); }

int hw_sim_ess_fault(const std::string &root, uint32_t addr, uint16_t fault)
{
    if (unit_mkdirs(fpga_dir(root)) != 0)
        return -1;
    int fd = open_state(fpga_dir(root) + "/" + ESS_FAULTS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    uint32_t value = fault & (HW_SIM_FAIL_READ | HW_SIM_FAIL_WRITE);
    int rc = ess_access(fd, true, addr, &value);
    ::close(fd);
    return rc;
}

namespace {

int log_clear(const std::string &root, const char *file)
{
    int fd = open_state(fpga_dir(root) + "/" + file, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

}  // namespace

int hw_sim_ess_log_clear(const std::string &root) { return log_clear(root, ESS_LOG_FILE); }

int hw_sim_ess_drain(const std::string &root, uint32_t addr, uint32_t reads)
{
    if (unit_mkdirs(fpga_dir(root)) != 0)
        return -1;
    int fd = open_state(fpga_dir(root) + "/" + ESS_DRAIN_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = ess_access(fd, true, addr, &reads);
    ::close(fd);
    return rc;
}

int hw_sim_tm_record(const std::string &root, int queues, unsigned n, const uint8_t record[HW_SIM_TM_RECORD])
{
    if (queues ? n < 1 || n > 8 : n > 255)
        return fail(EINVAL);
    if (unit_mkdirs(fpga_dir(root)) != 0)
        return -1;
    int fd = open_state(fpga_dir(root) + "/" + tm_records_file(queues != 0), O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = write_at(fd, record, TM_RECORD, off_t((queues ? n - 1 : n) * TM_RECORD));
    ::close(fd);
    return rc;
}

int hw_sim_tm_count(const std::string &root, int queues, unsigned n, const uint8_t record[HW_SIM_TM_RECORD])
{
    if (queues ? n < 1 || n > 8 : n > 255)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + tm_counts_file(queues != 0), O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = 0;
    {
        Rmw lock(fd);
        off_t at = off_t((queues ? n - 1 : n) * TM_RECORD);
        uint8_t counted[TM_RECORD];
        rc = read_at(fd, counted, TM_RECORD, at);
        if (rc == 0) {
            tm_records_add(counted, record, TM_RECORD);
            rc = write_at(fd, counted, TM_RECORD, at);
        }
    }
    ::close(fd);
    return rc;
}

int hw_sim_tm_log_clear(const std::string &root) { return log_clear(root, TM_LOG_FILE); }

namespace {

// Changes one register record of the devices behind the MDIO window as the board would.
template <typename Change>
int mdio_tool(const std::string &root, int bus, int dev, int reg, Change change)
{
    if (bus < 0 || bus >= MDIO_BUSES || dev < 0 || dev >= MDIO_DEVICES || reg < 0 || reg >= MDIO_REGISTERS)
        return fail(EINVAL);
    if (unit_mkdirs(fpga_dir(root)) != 0)
        return -1;
    int fd = mdio_open(-1, fpga_dir(root) + "/" + MDIO_FILE);
    if (fd < 0)
        return -1;
    int rc;
    {
        Rmw lock(fd);
        Rec r;
        uint32_t at = mdio_index(bus, dev, reg);
        rc = rec_read(fd, at, &r);
        if (rc == 0 && change(r))
            rc = rec_write(fd, at, r);
    }
    ::close(fd);
    return rc;
}

int stats_tool(const std::string &root, bool write, int port, int index, uint32_t *value)
{
    if (port < 0 || port >= SWITCH_PORTS || index < 0 || index >= STATS_COUNTERS)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + STATS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = stats_access(fd, write, unsigned(port), unsigned(index), value);
    ::close(fd);
    return rc;
}

}  // namespace

int hw_sim_mdio_get(const std::string &root, int bus, int dev, int reg, uint16_t *value)
{
    if (value == nullptr)
        return fail(EINVAL);
    return mdio_tool(root, bus, dev, reg, [&](Rec &r) {
        *value = r.value;
        return false;
    });
}

int hw_sim_mdio_set(const std::string &root, int bus, int dev, int reg, uint16_t value)
{
    return mdio_tool(root, bus, dev, reg, [&](Rec &r) {
        r.value = value;
        return true;
    });
}

int hw_sim_mdio_stick(const std::string &root, int bus, int dev, int reg, uint16_t mask, uint16_t value)
{
    return mdio_tool(root, bus, dev, reg, [&](Rec &r) {
        r.value = uint16_t((r.value & ~mask) | (value & mask));
        r.stuck = mask;
        return true;
    });
}

int hw_sim_mdio_fault(const std::string &root, int bus, int dev, int reg, uint16_t fault)
{
    return mdio_tool(root, bus, dev, reg, [&](Rec &r) {
        r.fault = fault;
        return true;
    });
}

int hw_sim_mdio_stat_get(const std::string &root, int port, int index, uint32_t *value)
{
    if (value == nullptr)
        return fail(EINVAL);
    return stats_tool(root, false, port, index, value);
}

int hw_sim_mdio_stat_set(const std::string &root, int port, int index, uint32_t value)
{
    return stats_tool(root, true, port, index, &value);
}

int hw_sim_rfic_get(const std::string &root, unsigned reg, uint8_t *value)
{
    if (value == nullptr || reg > RFIC_SCAN_FIRST + RFIC_SCAN_COUNT - 1)
        return fail(EINVAL);
    int fd = open_state(sim_dir(root) + "/spidev0.1", O_RDONLY);
    *value = 0;
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int rc = read_at(fd, value, 1, off_t(reg));
    ::close(fd);
    return rc;
}

int hw_sim_rfic_window(const std::string &root, int vco, int low, int high)
{
    if (vco < 0 || vco > HW_SIM_RFIC_RXTX_WINDOW || low < 0 || high < -1 || low > 63 || high > 63)
        return fail(EINVAL);
    uint8_t w[RFIC_WINDOWS][2];
    if (rfic_windows_read(root, w) != 0)
        return -1;
    w[vco][0] = high < 0 ? 1 : uint8_t(low);
    w[vco][1] = high < 0 ? 0 : uint8_t(high);
    int fd = open_state(sim_dir(root) + RFIC_WINDOWS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = write_at(fd, w, sizeof w, 0);
    ::close(fd);
    return rc;
}

int hw_sim_lvds_get(const std::string &root, int counter, uint16_t *value)
{
    if (value == nullptr || counter < 1 || counter > HW_SIM_LVDS_COUNTERS)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + LVDS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = lvds_access(fd, false, counter, value);
    ::close(fd);
    return rc;
}

int hw_sim_lvds_set(const std::string &root, int counter, uint16_t value)
{
    if (counter < 1 || counter > HW_SIM_LVDS_COUNTERS)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + LVDS_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = lvds_access(fd, true, counter, &value);
    ::close(fd);
    return rc;
}

namespace {

int cv_tool(const std::string &root, int port, CvOp op, uint16_t *count, uint16_t *reads)
{
    if (count == nullptr || reads == nullptr || port < 1 || port > HW_SIM_E1T1_PORTS)
        return fail(EINVAL);
    int fd = open_state(fpga_dir(root) + "/" + CV_FILE, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = cv_access(fd, port, op, count, reads);
    ::close(fd);
    return rc;
}

}  // namespace

int hw_sim_e1t1_cv_get(const std::string &root, int port, uint16_t *count, uint16_t *reads)
{
    return cv_tool(root, port, CvOp::LOOK, count, reads);
}

int hw_sim_e1t1_cv_set(const std::string &root, int port, uint16_t count, uint16_t reads)
{
    return cv_tool(root, port, CvOp::WRITE, &count, &reads);
}

int hw_sim_led_get(const std::string &root, int led)
{
    if (led < 0 || led >= LEDS)
        return fail(EINVAL);
    int fd = open_state(sim_dir(root) + "/led", O_RDONLY);
    if (fd < 0)
        return -1;
    char c = 0;
    int rc = read_at(fd, &c, 1, off_t(led));
    ::close(fd);
    if (rc != 0)
        return -1;
    return c >= '0' && c <= '5' ? c - '0' : -1;
}

namespace {

int smi_tool(const std::string &root, unsigned long request, uintptr_t arg)
{
    int fd = open_state(sim_dir(root) + "/smi", O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    int rc = smi_request(fd, request, arg);
    ::close(fd);
    return rc;
}

}  // namespace

int hw_sim_smi_get(const std::string &root, int dev, int reg, uint16_t *value)
{
    if (value == nullptr)
        return fail(EINVAL);
    int rc = smi_tool(root, SMI_REQ_READ, SMI_ARG(dev, reg));
    if (rc < 0)
        return -1;
    *value = uint16_t(rc);
    return 0;
}

int hw_sim_smi_set(const std::string &root, int dev, int reg, uint16_t value)
{
    return smi_tool(root, SMI_REQ_WRITE, SMI_ARG(dev, reg) | value);
}

int hw_sim_i2c_attach(const std::string &root, uint8_t addr, bool present)
{
    std::string path = i2c_dir(root) + "/" + i2c_file(addr);
    if (!present)
        return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    int fd = open_state(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

int hw_sim_i2c_get(const std::string &root, uint8_t addr, uint32_t reg, uint8_t *buf, size_t len)
{
    if (buf == nullptr || reg >= ADDR_LIMIT)
        return fail(EINVAL);
    int fd = open_state(i2c_dir(root) + "/" + i2c_file(addr), O_RDONLY);
    if (fd < 0)
        return fail(ENXIO);
    int rc = read_at(fd, buf, len, off_t(reg));
    ::close(fd);
    return rc;
}

int hw_sim_i2c_set(const std::string &root, uint8_t addr, uint32_t reg, const uint8_t *buf, size_t len)
{
    if (buf == nullptr || reg >= ADDR_LIMIT)
        return fail(EINVAL);
    int fd = open_state(i2c_dir(root) + "/" + i2c_file(addr), O_RDWR);
    if (fd < 0)
        return fail(ENXIO);
    int rc = write_at(fd, buf, len, off_t(reg));
    ::close(fd);
    return rc;
}

// ---------------------------------------------------------------------------------------
// The cross-connect's tables, for the tools

namespace {

const char *lut_node(int type)
{
    static const char *const nodes[HW_SIM_LUT_TYPES] = {"fpga_xc", "fpga_xc", "fpga", "fpga", "fpga_db", "fpga_db"};
    return type >= 0 && type < HW_SIM_LUT_TYPES ? nodes[type] : nullptr;
}

// The sim folder of FPGA state, opened for a tool's access.
int fpga_dir_fd(const std::string &root)
{
    std::string dir = fpga_dir(root);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int hw_sim_lut_get(const std::string &root, int type, int line, uint16_t *value, bool *written)
{
    const char *node = lut_node(type);
    if (node == nullptr || value == nullptr || line < 0 || line >= HW_SIM_LUT_LINES)
        return fail(EINVAL);
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int rc = lut_line_access(dfd, node, false, type % 2, line, value, written);
    ::close(dfd);
    return rc;
}

int hw_sim_lut_status_set(const std::string &root, int type, int line, uint16_t value)
{
    const char *node = lut_node(type);
    if (node == nullptr || line < 0 || line >= HW_SIM_LUT_LINES)
        return fail(EINVAL);
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int rc = lut_line_access(dfd, node, true, 2 + type % 2, line, &value, nullptr);
    ::close(dfd);
    return rc;
}

int hw_sim_lut_log_take(const std::string &root, std::string *out)
{
    if (out == nullptr)
        return fail(EINVAL);
    out->clear();
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int lfd = openat(dfd, LUT_LOG, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::close(dfd);
    if (lfd < 0)
        return -1;
    int rc = 0;
    {
        Rmw lock(lfd);
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(lfd, buf, sizeof buf, at)) > 0) {
            out->append(buf, size_t(n));
            at += n;
        }
        rc = n < 0 || ftruncate(lfd, 0) != 0 ? -1 : 0;
    }
    ::close(lfd);
    return rc;
}

int hw_sim_lut_log_add(const std::string &root, int type, int line, uint16_t value)
{
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int rc = lut_log(dfd, type, line, value);
    ::close(dfd);
    return rc;
}

int hw_sim_path_pm_set(const std::string &root, int type, int slot, uint16_t word)
{
    const char *node = lut_node(type);
    if (node == nullptr || type % 2 != 1 || slot < 0 || slot >= HW_SIM_LUT_LINES)
        return fail(EINVAL);
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    uint8_t b[4] = {1, 0, 0, 0};
    be_put16(b + 2, word);
    int rc = side_access(dfd, std::string(node) + ".pm", true, off_t(slot) * 4, b, sizeof b);
    ::close(dfd);
    return rc;
}

int hw_sim_trail_id_rx_set(const std::string &root, int type, int slot, const char *text)
{
    if ((type != 1 && type != 5) || slot < 0 || slot >= HW_SIM_LUT_LINES || text == nullptr)
        return fail(EINVAL);
    // A fixed-width field: a text of TRAIL_CHARS fills it without a terminator.
    char rec[1 + TRAIL_CHARS] = {1};
    std::memcpy(rec + 1, text, std::min(std::strlen(text), size_t(TRAIL_CHARS)));
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int rc = side_access(dfd, std::string(lut_node(type)) + ".trail-rx", true, off_t(slot) * off_t(sizeof rec), rec,
                         sizeof rec);
    ::close(dfd);
    return rc;
}

int hw_sim_trail_id_tx_get(const std::string &root, int type, int line, char *out)
{
    if ((type != 0 && type != 4) || line < 1 || line > TRAIL_CHARS || out == nullptr)
        return fail(EINVAL);
    int dfd = fpga_dir_fd(root);
    if (dfd < 0)
        return -1;
    int rc = side_access(dfd, std::string(lut_node(type)) + ".trail-tx", false, off_t(line - 1) * TRAIL_CHARS, out,
                         TRAIL_CHARS);
    out[TRAIL_CHARS] = '\0';
    ::close(dfd);
    return rc;
}
