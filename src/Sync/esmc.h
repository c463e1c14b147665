// ESMC: the quality level announced on synchronous Ethernet, exchanged with the switching
// daemon's packet service over the local stream socket "/tmp/.hsl_async".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// The header that leads every message on the packet socket (24 bytes, host byte order).
struct HSL_ASYNC_HEADER {
    uint8_t dst_mac[6];
    uint8_t src_mac[6];
    uint32_t ifindex;
    uint16_t word1;
    uint16_t word2;
    uint32_t length;  // of the whole message, this header included
};
static_assert(sizeof(HSL_ASYNC_HEADER) == 24);

constexpr int HSL_HEADER_SIZE = 24;
constexpr int ESMC_PDU_SIZE = 46;
constexpr int ESMC_MSG_SIZE = HSL_HEADER_SIZE + ESMC_PDU_SIZE;  // 70
constexpr int HSL_READ_BUFFER = 128;
constexpr uint16_t HSL_REGISTER_WORD = 4, HSL_PROTOCOL_ESMC = 10;
constexpr int ESMC_PORTS = 8;

struct ESMC_STATE {
    HSL_ASYNC_HEADER tx_header;
    HSL_ASYNC_HEADER rx_header;
    std::atomic<int> rx_port;
    std::atomic<uint32_t> missed_count;
    std::atomic<uint32_t> rx_ssm;  // 255 none yet, 16 failed, else 0..15
    std::atomic<int> socket;
    std::atomic<int> connected;
    std::atomic<int> run;
    std::atomic<uint32_t> rx_state;  // 2 enabled, 3 disabled
    std::atomic<uint32_t> tx_state;  // 2 enabled, 3 disabled
    pthread_t thread;
    uint8_t pdu[ESMC_PDU_SIZE];
    int network;  // 1 E1, 2 T1
};

// ---------------------------------------------------------------------------------------
// The packet socket's wire (no engine needed; the fuzz target builds with this alone)

// The interface index of Ethernet port 1..8 (0 for another), and the port of an index (0
// for an unknown one).
uint32_t HSL_port_to_ifindex(int port);
int HSL_ifindex_to_port(uint32_t ifindex);
// The 46-byte PDU template (do-not-use, version 1).
void ESMC_build_pdu_template(uint8_t *pdu);
// 0 when bytes 0-5 and 7-12 match the template's (len at least 14), else -1.
int ESMC_validate_pdu(const uint8_t *pdu, int len);
typedef int (*HSL_RX_HANDLER)(int port, const uint8_t *payload, int len);
// Reads one message: the 24-byte header peeked, then the message (at most 128 bytes, the
// rest of a longer one read away). Calls the handler with (port, bytes after the header,
// bytes read minus 24) for a known interface index. A closed or failing socket sets *error.
// Returns the bytes read, or -1.
int HSL_read_async_pkt(int *sock, HSL_ASYNC_HEADER *header, HSL_RX_HANDLER handler, int *error);

// ---------------------------------------------------------------------------------------
// The client and the module's ESMC

int HSL_client_socket_init(int *sock);
int HSL_client_socket_close(int *sock);
int HSL_client_register(int *sock, uint16_t protocol);
int HSL_send(int *sock, const void *buffer, int length);

int ESMC_init();
void *SYNC_esmc_rx_thread(void *);
int ESMC_recv();
int ESMC_handle_timeout();
int ESMC_send_ssm();
// The send of the Ethernet SSM hook: the quality being set instead of the stored one.
int ESMC_send_ssm_quality(int quality);
int ESMC_rx_enable();
int ESMC_rx_disable();
int ESMC_get_rx_state();
int ESMC_get_local_eth_sync_state();
ESMC_STATE *ESMC_get_state();
int ESMC_quality_convert_esmc_to_radio(int code);
int ESMC_quality_convert_radio_to_esmc(int quality);
int SYNC_esmc_quality_update_handler(int port, int event, int code);
int ESMC_rx_handler(int port, const uint8_t *payload, int len);

// The bridge's switch of slow-protocol tunnelling for ESMC frames (enable 1/0, subtype 12).
// The bridge does not offer it yet: a test installs its own, else the call is logged.
typedef int (*SYNC_SLOW_PROT_FUNC)(uint32_t id, int enable, int subtype);
extern SYNC_SLOW_PROT_FUNC SYNC_slow_prot_hook;
