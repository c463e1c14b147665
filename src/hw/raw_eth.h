// Raw Ethernet frames on one named interface, as they are on the wire (VLAN tag in place).
//
// On a board the port is a packet socket bound to the interface. The kernel takes the VLAN
// tag off a received frame before any packet socket sees it (and then hands the frame to
// sockets of the inner EtherType only); these sockets therefore take every frame of their
// interface and put the tag back from the packet's auxiliary data, so a reader checks the
// tag bytes where the wire has them. Frames the socket itself sends are not received back.
//
// In a unit root the interface is a line of the simulation: two datagram sockets of the
// root, the unit's end at "/sim/net/IFNAME" and the far end (the simulated device on the
// other side of the cable) at "/sim/net/IFNAME.far", one datagram a frame exactly as the
// wire carries it. A frame sent while nobody is at the other end is lost on the line, as
// on a cable with nothing plugged in.
//
// Used by the unit's side of the raw-Ethernet register protocol and by the simulated
// STM-1 board on the other end of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#define RAW_ETH_ADDR_LEN 6
#define RAW_ETH_MAX_FRAME 1518  // with its VLAN tag, without the check sequence

// The station address of every simulated unit's management port.
extern const uint8_t RAW_ETH_SIM_ADDRESS[RAW_ETH_ADDR_LEN];

// The steps of opening a port, each -1 with errno on failure: a socket (close-on-exec),
// the index of an interface, the socket bound to it, the interface's promiscuous flag
// added, its station address.
int raw_eth_socket();
int raw_eth_ifindex(int fd, const char *ifname);
int raw_eth_bind(int fd, int ifindex, const char *ifname);
int raw_eth_promisc(int fd, const char *ifname);
int raw_eth_hwaddr(int fd, const char *ifname, uint8_t mac[RAW_ETH_ADDR_LEN]);

// One frame onto the line of a bound socket: the bytes taken, or -1 with errno.
ssize_t raw_eth_send(int fd, const uint8_t *frame, size_t len);
// One received frame as the wire had it (its VLAN tag in place), at most cap bytes of it:
// its length, or -1 with errno (EINTR included).
ssize_t raw_eth_recv(int fd, uint8_t *buf, size_t cap);

// The far end of a simulated line in the unit root `root`: a datagram socket bound there;
// frames go to the unit's end with raw_eth_sim_send_near and come in with raw_eth_recv.
int raw_eth_sim_far(const std::string &root, const char *ifname);
ssize_t raw_eth_sim_send_near(int fd, const std::string &root, const char *ifname, const uint8_t *frame, size_t len);
