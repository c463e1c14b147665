// The raw-Ethernet register protocol to the STM-1 board's FPGA and the Ethernet-side devices.
#include "hw/eth_fpga.h"

#include "hw/eth_fpga_rx.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/time_scale.h"
#include "util/util_linux.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Reads and writes 32-bit registers by exchanging Ethernet frames, one request at a time.
// ethFpgaWrite32 and ethFpgaRead32 turn a device into its frame byte and call raw_SendOpcodePkt,
// which records the request in pending, sends it and, for a read, sleeps on answered. The server
// thread hands received frames to raw_pkt_process, which stores a matching answer in pending and
// wakes the reader. Locks nest in one order: access_mutex by callers, then request_mutex, then
// state_mutex. raw_server_init has to run first, since sock stays -1 until the server opens its
// port.
ETH_FPGA_DEVICE eth_fpga_dev_table[ETH_FPGA_DEV_COUNT] = {{"Common", {0}}, {"Mapper", {0}}, {"Pll", {0}}};

// A locally administered address: the board's FPGA is built with it.
const uint8_t ETH_FPGA_STATION_ADDRESS[RAW_ETH_ADDR_LEN] = {0x02, 0x00, 0x00, 0x00, 0x92, 0x0A};

namespace {

constexpr int DUMP_MAX = 60;

// The request waiting for its answer; all zero when none is.
struct Pending {
    uint8_t dev = 0;
    // The request's opcode until an answer is taken, then ETH_FPGA_OP_READ_ANSWER. The cleared
    // value 0 is also the write opcode; neither equals ETH_FPGA_OP_READ, so no frame is taken
    // while no read waits.
    uint8_t opcode = 0;
    uint8_t seq = 0;
    uint32_t addr = 0;
    uint32_t data = 0;
    // Becomes 1 only in raw_pkt_process. A waiting reader tests this and not data, since 0 is also
    // a possible register value.
    uint8_t valid = 0;
};

// The server's side and the requesters' side meet here. An answer is judged and recorded
// under the state lock, and a requester that gives up withdraws its request under the same
// lock, so no answer can be taken once its reader has stopped waiting.
std::mutex state_mutex;
std::condition_variable answered;
Pending pending;
uint8_t own_mac[RAW_ETH_ADDR_LEN];

// One exchange at a time; the sequence counters belong to it.
std::mutex request_mutex;
// One counter for each opcode. Only the low byte goes on the wire, so after 255 comes 0 again.
uint32_t seq_counter[ETH_FPGA_OPCODES];

// Callers' sequences. Error-checking, so a release by a thread that does not hold it is
// reported rather than corrupting the lock.
pthread_mutex_t access_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

std::atomic<int> sock{-1};
std::atomic<int> server_trace{0};
std::once_flag server_once;
int server_result = 0;

std::mutex start_mutex;
std::condition_variable start_signal;
// Set once and never reset, so raw_server_init gets through even when the signal came before it
// began to wait.
bool started = false;

// Prints at most DUMP_MAX bytes in hex, joined by dashes: a 64-byte frame shows its first 60 and
// then three dots, while the printed length stays 64.
void dump(const char *label, const uint8_t *pkt, int len)
{
    std::string s;
    char b[8];
    int shown = len < DUMP_MAX ? len : DUMP_MAX;
    for (int i = 0; i < shown; ++i) {
        std::snprintf(b, sizeof b, pkt[i] <= 9 ? "0%X" : "%X", pkt[i]);
        s += b;
        if (i + 1 < shown)
            s += "-";
    }
    std::fprintf(stderr, ">>>>> %s pkt len-%d [%s%s", label, len, s.c_str(), len > DUMP_MAX ? "...]\r\n" : "]\r\n");
}

void give_start_signal()
{
    std::lock_guard<std::mutex> g(start_mutex);
    started = true;
    start_signal.notify_all();
}

const char *err_text(int e) { return std::strerror(e); }

// Opens the port; false (logged) when the server cannot serve.
bool row_socket_init(int priority)
{
    const char *fn = __func__;
    int rc = util_SetCurThreadPriority(priority);
    if (rc == EPERM) {
        // An unprivileged run, or real-time priorities off for the unit: the server serves at
        // normal priority.
        log_err("%s() ERROR: failed to change thread priority to (%d), errno=%d[%s]\n", fn, priority, rc,
                err_text(rc));
        rc = 0;
    }
    if (rc != 0) {
        log_err("%s() ERROR: failed to change thread priority to (%d), errno=%d[%s]\n", fn, priority, rc,
                err_text(rc));
        return false;
    }
    int fd = raw_eth_socket();
    if (fd < 0) {
        log_err("%s() ERROR: failed to socket, errno=%d[%s]\n", fn, errno, err_text(errno));
        return false;
    }
    std::string ifname = ETH_FPGA_INTERFACE;
    int ifindex = raw_eth_ifindex(fd, ifname.c_str());
    if (ifindex < 0) {
        // The message goes out before close, which may change errno. From here on each failure has
        // to close fd, as sock does not hold it yet.
        log_err("%s() ERROR: failed to get interface index %s, errno=%d[%s]\n", fn, ifname.c_str(), errno,
                err_text(errno));
        close(fd);
        return false;
    }
    if (raw_eth_bind(fd, ifindex, ifname.c_str()) != 0) {
        log_err("%s() ERROR: failed to bind, ifindex=%d errno=%d[%s]\n", fn, ifindex, errno, err_text(errno));
        close(fd);
        return false;
    }
    // In promiscuous mode frames for other stations arrive too, which is why raw_pkt_process must
    // compare the destination address itself.
    raw_eth_promisc(fd, ifname.c_str());
    uint8_t mac[RAW_ETH_ADDR_LEN];
    if (raw_eth_hwaddr(fd, ifname.c_str(), mac) != 0) {
        log_err("%s() ERROR: failed to get hw address (mac) ifindex=%d, errno=%d[%s]\n", fn, ifindex, errno,
                err_text(errno));
        close(fd);
        return false;
    }
    if (server_trace)
        std::fprintf(stderr, "row_socket_init - %s ifindex=%d cpu_eth_mac_addr=%x-%x-%x-%x-%x-%x\n", ifname.c_str(),
                     ifindex, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    {
        std::lock_guard<std::mutex> g(state_mutex);
        std::memcpy(own_mac, mac, sizeof own_mac);
    }
    // Published last, once the port is bound and its address stored. The descriptor then stays
    // open, because the server loop does not end.
    sock = fd;
    return true;
}

void server_main(int priority)
{
    bool ok = row_socket_init(priority);
    // Signalled on failure too, as raw_server_init would otherwise wait for ever.
    give_start_signal();
    if (!ok)
        return;
    uint8_t buf[RAW_ETH_MAX_FRAME];
    for (;;) {
        ssize_t n = raw_eth_recv(sock, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            log_err("%s() ERROR: failed to recvfrom socket (len=%d)\n", "raw_server", int(n));
            continue;
        }
        raw_pkt_process(buf, int(n));
    }
}

bool same_mac(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, RAW_ETH_ADDR_LEN) == 0; }

int drop_mac(const char *what, const uint8_t *m)
{
    log_err("%s() ERROR: wrong %s (%x-%x-%x-%x-%x-%x)\n", "raw_pkt_process", what, m[0], m[1], m[2], m[3], m[4],
            m[5]);
    return 0;
}

// The 0 in the attribute has the compiler check the format text alone. Each format starts with %s
// for the function name; one that prints only a ignores b, as printf allows surplus arguments.
int drop(const char *fmt, unsigned a, unsigned b = 0) __attribute__((format(printf, 1, 0)));
int drop(const char *fmt, unsigned a, unsigned b)
{
    log_err(fmt, "raw_pkt_process", a, b);
    return 0;
}

bool is_read(uint8_t opcode) { return opcode == ETH_FPGA_OP_READ || opcode == ETH_FPGA_OP_READ_NO_DATA; }
bool carries_data(uint8_t opcode) { return opcode == ETH_FPGA_OP_WRITE || opcode == ETH_FPGA_OP_WRITE_DATA; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The receiving side

int raw_pkt_process(const uint8_t *pkt, int len)
{
    if (server_trace)
        dump("recvfrom: ", pkt, len);
    // Must come first, as the fixed offsets below reach byte 29. Longer frames pass because
    // Ethernet pads short ones to 60 bytes; the sequence number is therefore read at a fixed place
    // and not from the end.
    if (len < ETH_FPGA_ANSWER_LEN)
        return drop("%s() ERROR: wrong len (%d)\n", unsigned(len));
    // Held to the end, so that pending cannot be withdrawn or replaced between the comparisons and
    // the recording of the answer.
    std::lock_guard<std::mutex> g(state_mutex);
    if (!same_mac(pkt, own_mac))
        return drop_mac("dest_mac", pkt);
    if (!same_mac(pkt + RAW_ETH_ADDR_LEN, ETH_FPGA_STATION_ADDRESS))
        return drop_mac("src_mac", pkt + RAW_ETH_ADDR_LEN);
    uint16_t tpid = be_get16(pkt + ETH_FPGA_OFF_TPID);
    if (tpid != ETH_FPGA_VLAN_TPID)
        return drop("%s() ERROR: wrong tag_etype (0x%x)\n", tpid);
    // The whole tag word is compared, not just the VLAN number: 0x200A is VLAN 10 with priority 1
    // and is dropped.
    uint16_t tci = be_get16(pkt + ETH_FPGA_OFF_TCI);
    if (tci != ETH_FPGA_VLAN_TCI)
        return drop("%s() ERROR: wrong tag_vid (0x%x)\n", tci);
    uint16_t type = be_get16(pkt + ETH_FPGA_OFF_TYPE);
    if (type != ETH_FPGA_ETHER_TYPE)
        return drop("%s() ERROR: wrong eth_type (0x%x)\n", type);
    uint8_t dev = pkt[ETH_FPGA_OFF_DEV];
    if (dev >= 2)
        return drop("%s() ERROR: wrong dev (0x%x)\n", dev);
    uint8_t opcode = pkt[ETH_FPGA_OFF_OPCODE];
    if (opcode == 3 || opcode == 6)
        return drop("%s() ERROR: non-supported opcode (0x%x)\n", opcode);
    if (opcode != ETH_FPGA_OP_READ_ANSWER)
        return drop("%s() ERROR: illegal opcode (0x%x)\n", opcode);
    uint8_t count = pkt[ETH_FPGA_OFF_COUNT];
    if (count != 1)
        return drop("%s() ERROR: wrong num_of_reg (0x%x)\n", count);
    if (dev != pending.dev)
        return drop("%s() ERROR: wrong dev (%d), should be(%d)\n", dev, pending.dev);
    uint8_t seq = pkt[ETH_FPGA_OFF_DATA + 4];
    if (seq != pending.seq)
        return drop("%s() ERROR: wrong num (%d), should be(%d)\n", seq, pending.seq);
    // The one-byte sequence number repeats after 256 reads, so the address is compared as well.
    uint32_t addr = be_get32(pkt + ETH_FPGA_OFF_ADDR);
    if (addr != pending.addr)
        return drop("%s() ERROR: wrong addr (0x%x), should be(%d)\n", addr, pending.addr);
    // Refuses an answer while a write or nothing is pending, and also a repeat of an answer
    // already taken, since the record then holds ETH_FPGA_OP_READ_ANSWER. The first data thus
    // stays until the reader collects it.
    if (pending.opcode != ETH_FPGA_OP_READ)
        return drop("%s() ERROR: wrong opcode respond (rsp=%d req=%d)\n", opcode, pending.opcode);
    pending = {dev, ETH_FPGA_OP_READ_ANSWER, seq, addr, be_get32(pkt + ETH_FPGA_OFF_DATA), 1};
    answered.notify_all();
    return 1;
}

// Puts pending in the state raw_SendOpcodePkt gives it before sending. With an opcode other than
// ETH_FPGA_OP_READ no frame will be taken.
void raw_rx_prepare(const uint8_t mac[6], uint8_t dev, uint8_t opcode, uint8_t seq, uint32_t addr)
{
    std::lock_guard<std::mutex> g(state_mutex);
    std::memcpy(own_mac, mac, sizeof own_mac);
    pending = {dev, opcode, seq, addr, 0, 0};
}

// Leaves data untouched when nothing was taken. The record is not cleared, so a second call gives
// the same value until the next prepare or exchange.
bool raw_rx_answer(uint32_t *data)
{
    std::lock_guard<std::mutex> g(state_mutex);
    if (pending.valid == 0)
        return false;
    *data = pending.data;
    return true;
}

// ---------------------------------------------------------------------------------------
// Exchanges

int raw_SendOpcodePkt(uint8_t dev, uint8_t opcode, uint32_t addr, uint32_t *data)
{
    DM_CHECK(opcode >= ETH_FPGA_OPCODES, -1);
    DM_CHECK(data == nullptr && (is_read(opcode) || carries_data(opcode)), -1);
    uint8_t frame[ETH_FPGA_WRITE_LEN];
    std::memcpy(frame, ETH_FPGA_STATION_ADDRESS, RAW_ETH_ADDR_LEN);
    be_put16(frame + ETH_FPGA_OFF_TPID, ETH_FPGA_VLAN_TPID);
    be_put16(frame + ETH_FPGA_OFF_TCI, ETH_FPGA_VLAN_TCI);
    be_put16(frame + ETH_FPGA_OFF_TYPE, ETH_FPGA_ETHER_TYPE);
    frame[ETH_FPGA_OFF_DEV] = dev;
    frame[ETH_FPGA_OFF_OPCODE] = opcode;
    frame[ETH_FPGA_OFF_COUNT] = 1;
    be_put32(frame + ETH_FPGA_OFF_ADDR, addr);
    int len = ETH_FPGA_READ_LEN;
    uint32_t value = carries_data(opcode) ? *data : 0;
    if (carries_data(opcode)) {
        be_put32(frame + ETH_FPGA_OFF_DATA, value);
        len = ETH_FPGA_WRITE_LEN;
    }

    std::lock_guard<std::mutex> exchange(request_mutex);
    uint8_t seq = uint8_t(seq_counter[opcode]++);
    frame[len - 1] = seq;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        std::memcpy(frame + RAW_ETH_ADDR_LEN, own_mac, RAW_ETH_ADDR_LEN);
        pending = {dev, opcode, seq, addr, value, 0};
    }
    if (server_trace)
        dump("raw_send:", frame, len);
    ssize_t sent = raw_eth_send(sock, frame, size_t(len));
    if (sent != len) {
        log_err("%s() ERROR: failed to send pkt len=%d (dev=%d, opcode=%d, addr=0x%x, data=0x%x, sent=%d)\n", __func__,
                len, dev, opcode, addr, value, int(sent));
        std::lock_guard<std::mutex> g(state_mutex);
        pending = Pending();
        return -1;
    }
    if (!is_read(opcode))
        return 0;

    auto wait = std::chrono::microseconds(uint64_t(util_env_board_read_wait_ms()) * util_env_time_scale());
    std::unique_lock<std::mutex> g(state_mutex);
    answered.wait_for(g, wait, [] { return pending.valid != 0; });
    bool ok = pending.valid != 0;
    if (ok)
        *data = pending.data;
    pending = Pending();
    g.unlock();
    if (!ok) {
        log_err("%s() ERROR: failed to read, No valid read ack\n", __func__);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Server and locks

int raw_server_init(int priority)
{
    // Runs once in the process: later calls have their priority ignored and get the first result,
    // a failure included.
    std::call_once(server_once, [priority] {
        {
            std::lock_guard<std::mutex> g(request_mutex);
            std::memset(seq_counter, 0, sizeof seq_counter);
        }
        try {
            std::thread(server_main, priority).detach();
        } catch (const std::system_error &e) {
            log_err("%s() ERROR: failed to create thread, errno=%d[%s]\n", "raw_server_init", e.code().value(),
                    e.what());
            server_result = -1;
            // No thread exists to give the start signal, so the wait below has to be skipped.
            return;
        }
        std::unique_lock<std::mutex> g(start_mutex);
        // Returns once the server has tried to open its port, so own_mac and sock are settled
        // before the first exchange.
        start_signal.wait(g, [] { return started; });
    });
    return server_result;
}

int ethFpgaAccessInit(int priority)
{
    // The access lock is statically made and cannot fail.
    int rc = raw_server_init(priority);
    if (rc != 0)
        log_err("%s() ERROR: err=%d, errno=%d[%s]\n", __func__, rc, errno, err_text(errno));
    return rc;
}

void ethCSMutexWait()
{
    // Not recursive: a thread that already holds the lock gets an error, which is logged, and does
    // not block.
    int rc = pthread_mutex_lock(&access_mutex);
    if (rc != 0)
        log_err("%s() ERROR: failed to take eth mutex %p, err=%d[%s]\n", __func__, static_cast<void *>(&access_mutex),
                rc, err_text(rc));
}

void ethCSMutexRelease()
{
    int rc = pthread_mutex_unlock(&access_mutex);
    if (rc != 0)
        log_err("%s() ERROR: failed to release eth mutex %p, err=%d[%s]\n", __func__,
                static_cast<void *>(&access_mutex), rc, err_text(rc));
}

// ---------------------------------------------------------------------------------------
// Devices

uint8_t ethGetOpDeviceType(const ETH_FPGA_DEVICE *dev)
{
    // Devices are known by their address in eth_fpga_dev_table, so a copy of an entry counts as
    // unknown. The PLL is reached through the FPGA and shares its byte.
    if (dev == ETH_FPGA_DEV_ID_COMMON || dev == ETH_FPGA_DEV_ID_PLL)
        return ETH_FPGA_DEV_BYTE_FPGA;
    if (dev == ETH_FPGA_DEV_ID_MAPPER)
        return ETH_FPGA_DEV_BYTE_MAPPER;
    log_err("%s() ERROR: unknown devId=%s\n", __func__, dev != nullptr ? dev->name : "(null)");
    return ETH_FPGA_DEV_BYTE_UNKNOWN;
}

namespace {

// The mapper is left out because mapperFpgaWrite and mapperFpgaRead print their own lines, with
// base and register apart. dev must not be null.
bool traced(const ETH_FPGA_DEVICE *dev) { return dev != ETH_FPGA_DEV_ID_MAPPER && dev->trace != 0; }
const char *dev_name(const ETH_FPGA_DEVICE *dev) { return dev != nullptr ? dev->name : "(null)"; }

}  // namespace

int ethFpgaWrite32(ETH_FPGA_DEVICE *dev, uint32_t addr, uint32_t value)
{
    uint8_t byte = ethGetOpDeviceType(dev);
    int rc = byte == ETH_FPGA_DEV_BYTE_UNKNOWN ? -1 : raw_SendOpcodePkt(byte, ETH_FPGA_OP_WRITE, addr, &value);
    if (rc != 0)
        log_err("%s() ERROR: devId=%s Addr=0x%x, data=0x%x\n", __func__, dev_name(dev), addr, value);
    if (dev != nullptr && traced(dev))
        std::fprintf(stderr, rc == 0 ? "ethFpgaWrite16: dev=%s Addr=0x%x,data=0x%x\n"
                                     : "ethFpgaWrite16: dev=%s Addr=0x%x,data=0x%x - FAILED !!!\n",
                     dev->name, addr, value);
    return rc;
}

int ethFpgaRead32(ETH_FPGA_DEVICE *dev, uint32_t addr, uint32_t *value)
{
    DM_CHECK(value == nullptr, -1);
    uint8_t byte = ethGetOpDeviceType(dev);
    // Read into a local first, so a failure leaves the caller's value as it was; the trace line of
    // a failed read shows 0.
    uint32_t v = 0;
    int rc = byte == ETH_FPGA_DEV_BYTE_UNKNOWN ? -1 : raw_SendOpcodePkt(byte, ETH_FPGA_OP_READ, addr, &v);
    if (rc == 0)
        *value = v;
    else
        log_err("%s() ERROR: devId=%s Addr=0x%x\n", __func__, dev_name(dev), addr);
    if (dev != nullptr && traced(dev))
        std::fprintf(stderr, rc == 0 ? "ethFpgaRead16: dev=%s Addr=0x%x,data=0x%x\n"
                                     : "ethFpgaRead16: dev=%s Addr=0x%x,data=0x%x - FAILED !!!\n",
                     dev->name, addr, v);
    return rc;
}

int mapperFpgaWrite(uint32_t base, uint32_t reg, uint32_t value)
{
    if (ETH_FPGA_DEV_ID_MAPPER->trace)
        std::fprintf(stderr, "mapperFpgaWrite(base=0x%x reg=0x%x data=0x%x) \r\n", base, reg, value);
    return ethFpgaWrite32(ETH_FPGA_DEV_ID_MAPPER, base + reg, value);
}

uint32_t mapperFpgaRead(uint32_t base, uint32_t reg)
{
    uint32_t value = 0;
    // A failure looks the same as a register holding 0; a caller that must tell them apart needs
    // ethFpgaRead32.
    if (ethFpgaRead32(ETH_FPGA_DEV_ID_MAPPER, base + reg, &value) != 0)
        value = 0;
    if (ETH_FPGA_DEV_ID_MAPPER->trace)
        std::fprintf(stderr, "mapperFpgaRead(base=0x%x reg=0x%x data=0x%x) \r\n", base, reg, value);
    return value;
}

int ethFpgaTracerOn(ETH_FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, 0);
    // The exchange gives the old state in one step, so the line appears only when tracing really
    // changes, even with two callers at once.
    if (dev->trace.exchange(1) == 0)
        std::fprintf(stderr, "Turn on ethFPGA tracer for dev %s\n", dev->name);
    return 0;
}

int ethFpgaTracerOff(ETH_FPGA_DEVICE *dev)
{
    DM_CHECK(dev == nullptr, 0);
    if (dev->trace.exchange(0) != 0)
        std::fprintf(stderr, "Turn off ethFPGA tracer for dev %s\n", dev->name);
    return 0;
}

int rawServerTracerOn()
{
    if (server_trace.exchange(1) == 0)
        std::fprintf(stderr, "Turn on rawServer tracer\n");
    return 0;
}

int rawServerTracerOff()
{
    if (server_trace.exchange(0) != 0)
        std::fprintf(stderr, "Turn off rawServer tracer\n");
    return 0;
}

int raw_GetOwnMac(uint8_t *mac)
{
    DM_CHECK(mac == nullptr, -1);
    std::lock_guard<std::mutex> g(state_mutex);
    std::memcpy(mac, own_mac, sizeof own_mac);
    return 0;
}
