// UDP links 4..7 between two units: this test's engine and a second one (comm_udp_peer) in
// a unit root of its own, each bound to its own loopback address at the same port base as
// the real units are; plus a plain socket playing a peer for the device's edges.
#include "comm/comm_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>

using namespace comm_test;

namespace {

struct Udp : ::testing::Test {
    std::string self, other, stranger;
    int base = 0;
    int peer_link = 0;  // a second unit on this link, when set
    pid_t peer_pid = -1;
    std::string peer_root;

    void SetUp() override
    {
        // Addresses and ports of this run only, so tests run side by side.
        std::random_device rd;
        std::mt19937 gen(rd());
        auto octet = [&] { return std::to_string(std::uniform_int_distribution<int>(1, 254)(gen)); };
        std::string net = "127." + octet() + "." + octet() + ".";
        self = net + "1";
        other = net + "2";
        stranger = net + "3";
        base = std::uniform_int_distribution<int>(2000, 6000)(gen) * 10 - 1;
        unit_mkdirs(unit_path("/sim"));
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        test_write_file(unit_path(COM_UDP_SETTINGS_FILE), settings(self));
        if (peer_link != 0)
            start_peer(peer_link);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(sCOM_UdpPortBase(), base);
    }
    void TearDown() override
    {
        if (peer_pid > 0) {
            kill(peer_pid, SIGTERM);
            waitpid(peer_pid, nullptr, 0);
        }
        if (!peer_root.empty()) {
            unit_mq_unlink_all(peer_root);
            test_remove_tree(peer_root);
        }
    }
    std::string settings(const std::string &address)
    {
        return "address " + address + "\nport-base " + std::to_string(base) + "\n";
    }
    static uint32_t addr(const std::string &text) { return inet_addr(text.c_str()); }

    // The second unit, echoing on the link toward this one; up once it says so.
    void start_peer(int link)
    {
        peer_root = test_make_dir("qomd-udp-peer");
        unit_mkdirs(peer_root + "/sim");
        test_write_file(peer_root + COM_UDP_SETTINGS_FILE, settings(other));
        std::string out = peer_root + "/peer.out";
        peer_pid = spawn_tied({test_build_dir() + "/tests/comm_udp_peer", std::to_string(link), self},
                              {"QOMD_ROOT=" + peer_root}, out);
        ASSERT_GT(peer_pid, 0);
        ASSERT_TRUE(test_wait_for([&] { return test_read_file(out) == "ready\n"; })) << test_read_file(out);
    }

    // A plain socket at address:port.
    static int socket_at(const std::string &address, int port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = inet_addr(address.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0) << address << ":" << port;
        struct timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    static void send_to(int fd, const std::string &address, int port, const std::string &data)
    {
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = inet_addr(address.c_str());
        EXPECT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a),
                  ssize_t(data.size()));
    }
    void open_link(int link)
    {
        ASSERT_EQ(COM_CreateEthernetLink(link), 0);
        ASSERT_EQ(COM_Register(0, link, probe(1), 201), 0);
        ASSERT_EQ(COM_LinkAdmin(link, nullptr, ADMIN_UP), 0);
    }
};

struct TwoUnits : Udp {
    TwoUnits() { peer_link = LINK_ETHERNET_1_CL; }
};

TEST_F(TwoUnits, FramesGoBetweenTwoUnitsAndBack)
{
    open_link(LINK_ETHERNET_1_CL);
    ASSERT_EQ(COM_Config(LINK_ETHERNET_1_CL, "ethernet", C_IP_ADDRESS, addr(other)), 0);
    for (const char *data : {"ping", "pong", "again"})
        ASSERT_EQ(send(0, LINK_ETHERNET_1_CL, data), 0);
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_ETHERNET_1_CL).size() == 3; }));
    EXPECT_EQ(frames_on(LINK_ETHERNET_1_CL),
              (std::vector<std::string>{"echo:ping", "echo:pong", "echo:again"}));
    // Built once: a second build fails and leaves the link working.
    EXPECT_EQ(COM_CreateEthernetLink(LINK_ETHERNET_1_CL), -1);
    ASSERT_EQ(send(0, LINK_ETHERNET_1_CL, "still"), 0);
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_ETHERNET_1_CL).size() == 4; }));
    // Counted with their SAP byte, the echoes with their "echo:" too.
    std::string stats = printed(LINK_ETHERNET_1_CL, "ethernet", C_SHOW_STATS);
    EXPECT_NE(stats.find("Rx: 4 packets (42 bytes) ; Tx: 4 packets (22 bytes)\n"), std::string::npos) << stats;
}

TEST_F(Udp, TheDeviceOfLinkFiveUsesPortBasePlusTwoBothWays)
{
    int peer = socket_at(other, base + 2);
    open_link(LINK_ETHERNET_2_CL);
    ASSERT_EQ(COM_Config(LINK_ETHERNET_2_CL, "ethernet", C_IP_ADDRESS, addr(other)), 0);
    ASSERT_EQ(send(3, LINK_ETHERNET_2_CL, "to-card"), 0);
    char buf[2048];
    struct sockaddr_in from = {};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::string(buf, 8), std::string("\x03to-card", 8));
    EXPECT_EQ(ntohs(from.sin_port), base + 2);
    EXPECT_EQ(from.sin_addr.s_addr, addr(self));

    // The largest datagram that fits is delivered whole, one byte more is dropped; a
    // datagram of another sender, or of the peer's address from another port, is never
    // taken for the peer's.
    int stranger_fd = socket_at(stranger, base + 2);
    send_to(stranger_fd, self, base + 2, std::string("\x00", 1) + "not the card");
    int other_port = socket_at(other, base + 3);
    send_to(other_port, self, base + 2, std::string("\x00", 1) + "not the card's port");
    close(other_port);
    send_to(peer, self, base + 2, std::string("\x00", 1) + std::string(1398, 'a'));
    send_to(peer, self, base + 2, std::string("\x00", 1) + std::string(1399, 'b'));
    send_to(peer, self, base + 2, std::string("\x00", 1) + "last");
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_ETHERNET_2_CL).size() == 2; }));
    DM_Delay(2000);
    auto frames = frames_on(LINK_ETHERNET_2_CL);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::string(1398, 'a'));
    EXPECT_EQ(frames[1], "last");
    close(peer);
    close(stranger_fd);
}

TEST_F(Udp, WithoutAPeerAddressSendsAreCountedAsFailedAndStillTaken)
{
    open_link(LINK_ETHERNET_3_CL);
    ASSERT_EQ(COM_CreateEntity(LINK_ETHERNET_3_CL, probe(1)), 0);
    ENTITY_ID ctl = 0;
    ASSERT_EQ(DM_EntityFind("/comm-probe[1]/ethernet-cl-3", &ctl), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(send(0, LINK_ETHERNET_3_CL, "nowhere"), 0);
    uint32_t errors = 0;
    ASSERT_TRUE(test_wait_for([&] {
        return DM_IntGetByName(ctl, "device-error", 1, &errors, DO_DEF) == 0 && errors == 1;
    }));
    EXPECT_NE(test_unit_log_since(mark).find("ether sendto failure. dev=3, fd="), std::string::npos);
    std::string stats = printed(LINK_ETHERNET_3_CL, "ethernet", C_SHOW_STATS);
    EXPECT_NE(stats.find(", port=" + std::to_string(base + 3) + "\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Rx: 0 packets (0 bytes) ; Tx: 1 packets (8 bytes)\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Erros: Rx: 0 , Tx: 1, Disconnect: 0\n"), std::string::npos) << stats;
    // The three error counters are set together, and cleared with the statistics.
    ASSERT_EQ(DM_IntSetByName(ctl, "device-error", 1, 5, DO_DEF), 0);
    ASSERT_EQ(DM_IntGetByName(ctl, "device-error", 1, &errors, DO_DEF), 0);
    EXPECT_EQ(errors, 15u);
    EXPECT_EQ(CMD_ExecCommand(ctl, "clear-device-statistics", "clear-device-statistics"), 0);
    ASSERT_EQ(DM_IntGetByName(ctl, "device-error", 1, &errors, DO_DEF), 0);
    EXPECT_EQ(errors, 0u);
}

}  // namespace
