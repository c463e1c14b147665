// ESMC of the sync module: the client of the switching daemon's packet service, the receive
// thread, the missed-PDU count and QL-failed, the quality conversions, and the send of the
// unit's quality on every traffic Ethernet port.
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"

#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/engine.h"
#include "engine/vrex.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Keeps one client connection to the packet service and carries a quality code both ways over it.
// The receive loop in ESMC_recv connects, registers, polls and hands PDUs to ESMC_rx_handler,
// which passes a changed code to SYNC_esmc_quality_update_handler, where it becomes a source
// status or the regenerator's transmit quality. ESMC_handle_timeout counts silence, declares the
// quality failed, and sends the unit's own PDU. Both directions share the one ESMC_STATE; the send
// mutex guards the PDU template and the descriptor's lifetime. ESMC_init has to come before the
// receive loop, because it resets the descriptor without closing it.
SYNC_SLOW_PROT_FUNC SYNC_slow_prot_hook = nullptr;

namespace {

constexpr uint32_t ESMC_DEBUG = 0x00040000, ESMC_SSM_DEBUG = 0x00020000;
constexpr int RX_WAIT_MS = 2000, RECONNECT_WAIT_MS = 2000, MISSED_LIMIT = 5, SLOW_PROT_SUBTYPE = 12;
// The slow-protocols group address of IEEE 802.3. A standard bridge does not forward it, so a PDU
// reaches only the direct neighbour.
constexpr uint8_t SLOW_PROTOCOLS_MAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};

ESMC_STATE &state()
{
    // Built on first use and never freed, so threads still running at process exit don't touch a
    // destroyed object. Reception starts disabled (3), and 255 lies outside the 4-bit range of a
    // received code.
    static ESMC_STATE *s = [] {
        auto *p = new ESMC_STATE;
        std::memset(&p->tx_header, 0, sizeof p->tx_header);
        std::memset(&p->rx_header, 0, sizeof p->rx_header);
        p->rx_port = 1;
        p->missed_count = 0;
        p->rx_ssm = 255;
        p->socket = -1;
        p->connected = 0;
        p->run = 0;
        p->rx_state = 3;
        p->tx_state = 3;
        ESMC_build_pdu_template(p->pdu);
        p->network = 0;
        return p;
    }();
    return *s;
}

// One send at a time: the compute and the timer thread both write the template and the socket.
std::mutex &send_mutex()
{
    static auto *m = new std::mutex;
    return *m;
}

ENTITY_ID sync_id() { return SYNC_getSyncEntityId(); }

// Without a hook the call is only reported through sync_unexpected. Both callers ignore the
// result, so enabling or disabling reception succeeds either way.
int slow_prot(int enable)
{
    if (SYNC_slow_prot_hook != nullptr)
        return SYNC_slow_prot_hook(sync_id(), enable, SLOW_PROT_SUBTYPE);
    return sync_unexpected("BRIDGE_set_bridge_tunneling_slow_prot(sync_id, enable, 12)", __LINE__);
}

// What the last failed connect logged (0 nothing since the last success, else its errno):
// each failure is said once until the next success or a failure of another kind, so a
// socket another account planted after the service went is reported although the service's
// absence was.
int connect_logged = 0;

// Blocks until the client is connected and registered, then returns 0; it returns -1 only once
// another thread has cleared run. A failed registration goes back to the top, where the half-open
// descriptor is closed before a new one is made.
int ESMC_connect()
{
    ESMC_STATE &s = state();
    s.run = 1;
    while (s.run == 1) {
        {
            // Not while a send holds the descriptor: closed here, its number could be taken by
            // another file of the process before the send writes to it.
            std::lock_guard<std::mutex> g(send_mutex());
            // Cleared under the lock before the close: a sender that gets the mutex afterwards
            // sees 0 and gives up instead of using the old number.
            s.connected = 0;
            int old = s.socket;
            HSL_client_socket_close(&old);
            s.socket = -1;
        }
        // The connect itself outside the lock: a service slow to accept holds up only this
        // thread, not the sends of the compute and timer threads.
        int sock = -1;
        int rc = HSL_client_socket_init(&sock);
        {
            // The descriptor is published while connected is still 0, so no PDU can go out ahead
            // of the registration message.
            std::lock_guard<std::mutex> g(send_mutex());
            s.socket = sock;
        }
        DM_LogMsg(sync_id(), ESMC_DEBUG, "\nDEBUG: ESMC init socket %s\n.", rc == 0 ? "OK" : "Failed");
        if (rc != 0) {
            // Waits 2000 ms in steps of 100 ms, so clearing run ends the wait after about one
            // step.
            for (int waited = 0; waited < RECONNECT_WAIT_MS && s.run == 1; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        rc = HSL_client_register(&sock, HSL_PROTOCOL_ESMC);
        DM_LogMsg(sync_id(), ESMC_DEBUG, "\nDEBUG: ESMC register client %s.\n", rc == 0 ? "OK" : "Failed");
        if (rc == 0) {
            s.connected = 1;
            return 0;
        }
    }
    return -1;
}

void reconnect()
{
    // Runs on the receive thread and holds it until the service is back. Clearing connected first
    // turns senders away even before ESMC_connect takes the lock.
    ESMC_STATE &s = state();
    s.connected = 0;
    ESMC_connect();
}

// The caller must hold send_mutex, as this edits the shared template. The low half of byte 13 is
// the code, and bit 3 of byte 6 is the event flag, set only when the code changes. On E1 with 15
// stored, quality 11 makes the low half 0xB and sets the flag; the same quality next time clears
// it. A quality with no code leaves the template untouched and returns -1.
int set_tx_ssm(int quality)
{
    ESMC_STATE &s = state();
    int code = ESMC_quality_convert_radio_to_esmc(quality);
    if (code == SYNC_QUALITY_FAILURE)
        return -1;
    if ((s.pdu[13] & 0x0F) != code) {
        s.pdu[13] = uint8_t((s.pdu[13] & 0xF0) | code);
        s.pdu[6] = uint8_t((s.pdu[6] & 0xF0) | 0x08);
    } else {
        s.pdu[6] = uint8_t(s.pdu[6] & 0xF0);
    }
    return 0;
}

// quality: the Ethernet SSM to send in sync-source mode, -1 for the stored one.
int send_ssm(int quality)
{
    ENTITY_ID id = sync_id();
    ESMC_STATE &s = state();
    uint32_t regen = 0;
    if (DM_IntGetByName(id, "sync-source-regenerator-admin", 0, &regen, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntGetByName(SYNC_getSyncEntityId(),SYNC_ETHERNET_REGENERATOR_ADMIN,0,&esmc_reg_admin, DO_DEF)");
        return -1;
    }
    // Value 3 selects sync-source mode; any other value takes the regenerator branch, which
    // replaces the quality argument whatever the caller passed.
    if (regen == 3) {
        // Having nothing to send counts as success, so callers see 0 when transmission is disabled
        // or the clock-source setting reads 0.
        if (s.tx_state == 3 || sync_setting("/interfaces/ethernet/clock-source") == 0)
            return 0;
        if (quality < 0) {
            uint32_t v = 0;
            if (DM_IntGetByName(id, "local-sync-ethernet-ssm-tx", 0, &v, DO_DEF) != OK) {
                log_err("ERROR ESMC_send_ssm: invalid LOCAL_SYNC_ETHERNET_SSM_TX");
                return -1;
            }
            quality = int(v);
        }
    } else {
        uint32_t ssm_admin = 0, direction = 0;
        if (DM_IntGetByName(id, "sync-ethernet-regenerator-ssm-admin", 0, &ssm_admin, DO_DEF) != OK)
            return sync_unexpected("DM_IntGetByName(id, SYNC_ETHERNET_REGENERATOR_SSM_ADMIN)", __LINE__);
        if (ssm_admin == 3)
            return 0;
        if (DM_IntGetByName(id, "sync-electrical-gbe-direction", 0, &direction, DO_DEF) != OK)
            return sync_unexpected("DM_IntGetByName(id, SYNC_REG_MODE_ELEC_GBE_DIR)", __LINE__);
        // Do-not-use is announced unless the direction is 1 and the radio interface is
        // operational; only then is the source's quality passed on. A radio that goes down
        // therefore withdraws the clock.
        quality = SYNC_QUALITY_DNU;
        if (direction == 1 && sync_setting("/radio/radio-if-interface-operational-status") == 1)
            quality = SYNC_read_ssm_from_src();
    }
    // Held from the template edit through the last port, so every port gets the same code and
    // event flag, and the descriptor cannot be closed and its number reused in between.
    std::lock_guard<std::mutex> g(send_mutex());
    if (set_tx_ssm(quality) != 0)
        return -1;
    if (s.connected != 1) {
        DM_LogMsg(id, ESMC_DEBUG, "\nDEBUG: ESMC send failed - no connection\n.");
        return -1;
    }
    DM_LogMsg(id, ESMC_SSM_DEBUG, "\nDEBUG: ESMC sending ssm %X event %d\n.", unsigned(s.pdu[13] & 0x0F),
              (s.pdu[6] & 0x08) != 0 ? 1 : 0);
    // A failing port does not stop the others; -1 means at least one port was not served.
    int rc = 0;
    for (int port = 1; port <= ESMC_PORTS; port++) {
        if (ETH_PORT_is_traffic(port) == 0)
            continue;
        uint8_t msg[ESMC_MSG_SIZE] = {};
        // Cleared for each port, which leaves the source address zero. Between ports only the
        // interface index differs.
        HSL_ASYNC_HEADER &h = s.tx_header;
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.dst_mac, SLOW_PROTOCOLS_MAC, sizeof h.dst_mac);
        h.ifindex = HSL_port_to_ifindex(port);
        h.word1 = 1;
        h.word2 = 0;
        h.length = ESMC_MSG_SIZE;
        std::memcpy(msg, &h, sizeof h);
        std::memcpy(msg + HSL_HEADER_SIZE, s.pdu, ESMC_PDU_SIZE);
        int sock = s.socket;
        if (HSL_send(&sock, msg, ESMC_MSG_SIZE) != 0)
            rc = -1;
    }
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Socket client

int HSL_client_socket_init(int *sock)
{
    // The caller must pass a descriptor it owns or -1, since a positive value is closed first.
    if (*sock > 0 && close(*sock) != 0) {
        log_err("%s() - Error: Failed to close the socket at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        *sock = -1;
        return -1;
    }
    *sock = -1;
    // Close-on-exec keeps programs started by this process from inheriting the connection.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_err("%s() - Error: Failed to create socket at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    // The socket lies in the unit's tmp, which every account may write: one another account
    // planted there is refused.
    std::string path = unit_path("/tmp/.hsl_async");
    uid_t other = 0;
    // errno is copied at once, before the logging calls can change it. An errno of 0 is stored as
    // -1, because 0 in connect_logged means that nothing has been logged.
    if (util_connect_trusted(fd, path.c_str(), &other) != 0) {
        // Said once until the next success: the service may be absent for the unit's life.
        const int kind = errno != 0 ? errno : -1;
        if (connect_logged != kind && kind == EPERM)
            log_err("%s() - Error: refused the socket %s of uid %u: not the packet service at line %d\n", __func__,
                    path.c_str(), unsigned(other), __LINE__);
        else if (connect_logged != kind)
            log_err("%s() - Error: Failed to connect to socket at line %d. errno = %d[%s]\n", __func__, __LINE__,
                    errno, strerror(errno));
        // Only the latest kind is remembered: ENOENT, ENOENT, EPERM, ENOENT gives three log lines,
        // not four.
        connect_logged = kind;
        close(fd);
        return -1;
    }
    connect_logged = 0;
    *sock = fd;
    return 0;
}

// A negative descriptor counts as already closed. The caller's variable ends as -1 even when close
// fails, so the same number is never closed twice through it.
int HSL_client_socket_close(int *sock)
{
    if (*sock >= 0 && close(*sock) != 0) {
        log_err("%s() - Error: Failed to close socket at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        *sock = -1;
        return -1;
    }
    *sock = -1;
    return 0;
}

// Expects a connected descriptor. It is made blocking for the registration message and always left
// non-blocking on success. On failure it stays open, and closing it is the caller's job.
int HSL_client_register(int *sock, uint16_t protocol)
{
    int fd = *sock;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        log_err("%s() - Error: Failed to get FD options at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        log_err("%s() - Error: Failed to set FD options at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    uint16_t msg[2] = {HSL_REGISTER_WORD, protocol};
    // Two 16-bit words in host order, 4 bytes in all; a short write counts as failure.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    if (send(fd, msg, sizeof msg, MSG_NOSIGNAL) != ssize_t(sizeof msg)) {
        log_err("%s() - Error: Failed to send register msg at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        log_err("%s() - Error: Failed to set FD options at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    return 0;
}

// Makes one attempt. After registration the socket is non-blocking, so a full send buffer returns
// -1 at once rather than stalling the caller, who holds send_mutex.
int HSL_send(int *sock, const void *buffer, int length)
{
    ssize_t n = *sock >= 0 ? send(*sock, buffer, size_t(length), MSG_NOSIGNAL) : -1;
    if (n != length) {
        log_err("%s() - Error: Failed to write socket at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The module's ESMC

ESMC_STATE *ESMC_get_state() { return &state(); }

int ESMC_init()
{
    ESMC_STATE &s = state();
    std::memset(&s.tx_header, 0, sizeof s.tx_header);
    std::memset(&s.rx_header, 0, sizeof s.rx_header);
    s.socket = -1;
    s.connected = 0;
    s.tx_state = 3;
    s.run = 0;
    s.rx_port = 1;
    s.missed_count = 0;
    s.rx_ssm = 255;
    ESMC_build_pdu_template(s.pdu);
    uint32_t type = 0;
    // The network type picks the conversion tables. While it is neither 1 nor 2, both conversions
    // yield 16, so no PDU can be sent.
    if (DM_IntGet("platform/inventory/type-of-tdm-interfaces", &type, DO_DEF) != OK) {
        DM_CHECK_LINE("DM_IntGet(PARAM_FULL_PATH(ENTITY_INVENTORY_PATH,TYPE_OF_TDM_INTERFACES), &inv_interface_type, "
                      "DO_DEF)");
        return -1;
    }
    s.network = int(type);
    return 0;
}

void *SYNC_esmc_rx_thread(void *)
{
    ESMC_recv();
    return nullptr;
}

// Runs until run is cleared. The poll limit of 2000 ms bounds how long an idle loop takes to
// notice that.
int ESMC_recv()
{
    ESMC_STATE &s = state();
    s.run = 1;
    if (s.connected != 1)
        ESMC_connect();
    while (s.run == 1) {
        struct pollfd p = {s.socket, POLLIN, 0};
        int rc = poll(&p, 1, RX_WAIT_MS);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            log_err("%s() - Error: Failed to select Fd at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                    strerror(errno));
            reconnect();
            continue;
        }
        // The descriptor is no longer open, so polling it again would return at once each time; a
        // new connection is needed.
        if ((p.revents & POLLNVAL) != 0) {
            reconnect();
            continue;
        }
        // A timeout only leads back to the check of run. Hang-up and error events go on to the
        // read, which reports the broken socket through error.
        if (rc == 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        int error = 0;
        int sock = s.socket;
        HSL_ASYNC_HEADER header;
        HSL_read_async_pkt(&sock, &header, ESMC_rx_handler, &error);
        if (error != 0)
            reconnect();
    }
    // Taken so that a send in progress finishes before its descriptor is closed.
    std::lock_guard<std::mutex> g(send_mutex());
    s.connected = 0;
    int sock = s.socket;
    HSL_client_socket_close(&sock);
    s.socket = -1;
    return 0;
}

// Called from HSL_read_async_pkt on the receive thread. The length check stands before the log
// line because that line already reads up to byte 13.
int ESMC_rx_handler(int port, const uint8_t *payload, int len)
{
    ESMC_STATE &s = state();
    ENTITY_ID id = sync_id();
    if (s.rx_state != 2)
        return 0;
    // What the daemon gives is "bytes read minus 24": a PDU short of its QL byte is dropped.
    if (payload == nullptr || len < 14) {
        DM_LogMsg(id, ESMC_DEBUG, "DEBUG: ESMC_rx_handler - short PDU (%d bytes) on port %d dropped\n", len, port);
        return -1;
    }
    DM_LogMsg(id, ESMC_DEBUG,
              "DEBUG: ESMC PDU port %d subtype 0x%X OUI %02X-%02X-%02X ITU subtype 0x%X version %d event %d TLV type "
              "%d length %d SSM 0x%X\n",
              port, payload[0], payload[1], payload[2], payload[3], unsigned(payload[4] << 8 | payload[5]),
              payload[6] >> 4, (payload[6] >> 3) & 1, payload[10], unsigned(payload[11] << 8 | payload[12]),
              payload[13] & 0x0F);
    if (port != s.rx_port)
        return 0;
    if (ESMC_validate_pdu(payload, len) != 0)
        return -1;
    // Reached only for a matching PDU on the watched port, so malformed frames or traffic on other
    // ports cannot hide the loss of the real announcements.
    s.missed_count = 0;
    uint32_t ssm = payload[13] & 0x0F;
    // Only a change goes further. The markers 255 (none yet) and 16 (failed) never equal a 4-bit
    // code, so the first PDU after enabling or after a failure is always reported.
    if (ssm == s.rx_ssm)
        return 0;
    s.rx_ssm = ssm;
    return SYNC_esmc_quality_update_handler(port, (payload[6] >> 3) & 1, int(ssm));
}

// One call is one tick of the missed-PDU count, so the failure delay depends on how often the
// caller runs it. The quality is sent on each tick, even with reception disabled.
int ESMC_handle_timeout()
{
    ESMC_STATE &s = state();
    int local = ESMC_get_local_eth_sync_state();
    // Compared only while connected, because ESMC_get_rx_state answers 3 without a connection and
    // would look like a mismatch. A local state of -1 means the records could not be read.
    if (local != -1 && local != ESMC_get_rx_state() && s.connected == 1)
        log_err("%s - Error: Sync and ESMC RX enable status inconsistency %d.\n", __func__, __LINE__);
    if (s.rx_state == 2) {
        // With no PDU, six calls take the count from 0 to 6 and the seventh declares failure.
        // Storing 16 in rx_ssm makes that report happen once per loss.
        if (s.missed_count <= MISSED_LIMIT) {
            s.missed_count++;
        } else if (s.rx_ssm != SYNC_QUALITY_FAILURE) {
            s.rx_ssm = SYNC_QUALITY_FAILURE;
            SYNC_esmc_quality_update_handler(s.rx_port, 1, SYNC_QUALITY_FAILURE);
        }
    }
    ESMC_send_ssm();
    return 0;
}

int ESMC_send_ssm() { return send_ssm(-1); }

int ESMC_send_ssm_quality(int quality) { return send_ssm(quality); }

// The count restarts so that a fresh enable gets the full allowance before the quality is declared
// failed.
int ESMC_rx_enable()
{
    ESMC_STATE &s = state();
    s.rx_state = 2;
    s.missed_count = 0;
    slow_prot(1);
    return 0;
}

int ESMC_rx_disable()
{
    ESMC_STATE &s = state();
    s.rx_state = 3;
    // Forgetting the last code makes the next enable report its first PDU even if the neighbour
    // still announces the same quality.
    s.rx_ssm = 255;
    slow_prot(0);
    return 0;
}

// Gives the effective state: without a connection it is 3, whatever was enabled.
int ESMC_get_rx_state()
{
    ESMC_STATE &s = state();
    if (s.connected != 1)
        return 3;
    return s.rx_state == 2 ? 2 : 3;
}

// Uses the same coding as rx_state, so ESMC_handle_timeout can compare the two. It returns 2 when
// a valid local Ethernet source has quality 0, the same test that picks the sources whose status
// follows the received code.
int ESMC_get_local_eth_sync_state()
{
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK) {
            DM_CHECK_LINE("DM_BufferGet(full_path_str, SYNC_SOURCE_SIZE, &sync_source, DO_DEF)");
            return -1;
        }
        if (rec.valid == 1 && rec.sync_edge.IfType == SYNC_IF_TYPE_ETH && rec.quality == 0)
            return 2;
    }
    return 3;
}

// Every accepted code but 15 collapses to one value: on E1, 2 and 4 both give 11; on T1 they give
// 12. Codes 3, 5, 6 and 9 are logged and give 16, and so does the 16 that ESMC_handle_timeout
// passes in, which is how a loss reaches the source status.
int ESMC_quality_convert_esmc_to_radio(int code)
{
    int network = state().network;
    if (network != 1 && network != 2)
        return SYNC_QUALITY_FAILURE;
    if (code == 15)
        return 15;
    switch (code) {
    case 0: case 1: case 2: case 4: case 7: case 8: case 10: case 11: case 12: case 13: case 14:
        return network == 1 ? 11 : 12;
    default:
        break;
    }
    log_err(network == 1 ? "%s - Error: E1 SSM code conversion failure at line %d.\n"
                         : "%s - Error: T1 SSM code conversion failure at line %d.\n",
            __func__, __LINE__);
    return SYNC_QUALITY_FAILURE;
}

// Not the inverse of the conversion above: on E1 a received 0 becomes 11, and 11 is sent as 11,
// not 0. On T1 a received 10 becomes 12 and goes out as 10 again. A quality outside the lists
// gives 16, which makes set_tx_ssm refuse the send.
int ESMC_quality_convert_radio_to_esmc(int quality)
{
    int network = state().network;
    if (network == 1) {
        if (quality == 2 || quality == 4 || quality == 8)
            return 0;
        if (quality == 11 || quality == 15)
            return quality;
    } else if (network == 2) {
        if (quality == 1 || quality == 4 || quality == 7 || quality == 13)
            return 0;
        if (quality == 10 || quality == 12)
            return 10;
        if (quality == 15)
            return 15;
    } else {
        return SYNC_QUALITY_FAILURE;
    }
    log_err(network == 1 ? "%s - Error: E1 SSM code conversion failure at line %d.\n"
                         : "%s - Error: T1 SSM code conversion failure at line %d.\n",
            __func__, __LINE__);
    return SYNC_QUALITY_FAILURE;
}

int SYNC_esmc_quality_update_handler(int port, int event, int code)
{
    ENTITY_ID id = sync_id();
    int quality = ESMC_quality_convert_esmc_to_radio(code);
    DM_LogMsg(id, ESMC_SSM_DEBUG,
              "\nDEBUG: ESMC_update - \n RX port: %d, event flag: 0x%X, ssm received: 0x%X, ssm converted: 0x%X;\n",
              port, unsigned(event), unsigned(code), unsigned(quality));
    // Preset to 3, and a failed read is also treated as sync-source mode, so the local sources are
    // still updated.
    uint32_t regen = 3;
    if (DM_IntGetByName(id, "sync-source-regenerator-admin", 0, &regen, DO_DEF) == OK && regen == 2) {
        uint32_t direction = 0;
        if (DM_IntGetByName(id, "sync-electrical-gbe-direction", 0, &direction, DO_DEF) != OK)
            return sync_unexpected("DM_IntGetByName(id, SYNC_REG_MODE_ELEC_GBE_DIR)", __LINE__);
        // In direction 1 send_ssm takes its quality from the source side, so what Ethernet
        // receives must not drive the transmit quality.
        if (direction == 1)
            return 0;
        // A failed or unconvertible code is passed on as do-not-use, so the far side stops relying
        // on this clock.
        SYNC_set_regenerator_ssm_tx(quality == SYNC_QUALITY_FAILURE ? SYNC_QUALITY_DNU : quality);
        return 0;
    }
    for (int n = 1; n <= SYNC_SOURCES; n++) {
        SYNC_SOURCE rec{};
        if (sync_read_source(n, LOCAL_SYNC_SOURCE_PARAM, &rec) != OK) {
            DM_CHECK_LINE("DM_BufferGet(full_path_str, SYNC_SOURCE_SIZE, &sync_source, DO_DEF)");
            return -1;
        }
        // A source with a nonzero quality keeps its status whatever arrives. Every matching source
        // is updated, not just the first.
        if (rec.valid != 1 || rec.sync_edge.IfType != SYNC_IF_TYPE_ETH || rec.quality != 0)
            continue;
        uint32_t current = 0;
        if (DM_IntGetByName(id, "local-sync-source-status", n, &current, DO_DEF) != OK) {
            DM_CHECK_LINE("DM_IntGet(full_path_str, &current_status, DO_DEF)");
            return -1;
        }
        // Written only when it differs, so a repeated quality causes no parameter write. A failed
        // write ends the loop and leaves later sources as they were.
        if (int(current) != quality &&
            DM_IntSetByName(id, "local-sync-source-status", n, uint32_t(quality), DO_DEF) != OK) {
            DM_CHECK_LINE("DM_IntSet(full_path_str, sync_ssm_value, DO_DEF)");
            return -1;
        }
    }
    return 0;
}
