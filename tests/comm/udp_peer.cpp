// A second unit for the UDP link tests: a started engine in its own unit root (QOMD_ROOT,
// with its "/sim/udp" settings) that builds one UDP link toward the given peer address and
// answers every frame on SAP 0 with the same data behind "echo:".
//   comm_udp_peer LINK PEER-ADDRESS
#include "comm/comm.h"
#include "engine/vrex.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int link_no = 4;
in_addr_t peer = 0;

int echo_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_COMM || cookie != COM_DATA_IND)
        return 0;
    COM_NOTIFY_DATA d;
    std::memcpy(&d, data, sizeof d);
    // The reply goes in the headroom in front of the received data.
    if (COM_AddHeader(d.frame, "echo:", 5) != 0 || COM_Send(0, d.link, d.frame) != 0)
        COM_FrameFree(d.frame);
    return 0;
}

int echo_init(ENTITY_ID id)
{
    if (COM_CreateEthernetLink(link_no) != 0 || COM_Config(link_no, "ethernet", C_IP_ADDRESS, peer) != 0 ||
        COM_Register(0, link_no, id, 201) != 0 || COM_LinkAdmin(link_no, nullptr, ADMIN_UP) != 0)
        return -1;
    return 0;
}

int build(uint32_t)
{
    DM_CreateEntity("udp-echo", "answers every frame", echo_init, nullptr, nullptr, echo_notify, nullptr);
    return DM_CreateInstance("udp-echo", DM_ROOT_ID, 1) > 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || inet_pton(AF_INET, argv[2], &peer) != 1) {
        std::fprintf(stderr, "usage: comm_udp_peer LINK PEER-ADDRESS\n");
        return 2;
    }
    link_no = std::atoi(argv[1]);
    unit_mkdirs(unit_path("/tmp"));
    unit_mkdirs(unit_path("/var/log"));
    if (DM_Init(build, 0) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
