// A unit whose board file fits the pseudowire card ("pw-card full" or "pw-card low-cost"):
// the daughter board the unit finds, the card's end of link 5 in the unit root, and the
// card's simulator, started and stopped with the unit and keeping what it was given.
#include "PWC/pwc_wire.h"
#include "support/as_account.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ctl(const TestUnit &unit, const std::string &line, bool multi = false)
{
    return test_sim_ask(unit.path("/sim/pwc.ctl"), line, multi);
}

std::string own_address(const TestUnit &unit)
{
    std::string udp = test_read_file(unit.path("/sim/udp"));
    size_t at = udp.find("address ");
    return at == std::string::npos ? "" : udp.substr(at + 8, udp.find('\n', at) - at - 8);
}

TEST(PwcBoardLine, AFullCardIsFittedWithItsSimulatorAtTheFarEndOfLinkFive)
{
    TestUnit unit("pwc-full");
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(unit.shell("get /platform/daughter-board/board-type\nget /platform/daughter-board/board-sub-type\n"
                         "get /platform/daughter-board/entity-state\n"),
              "1: get /platform/daughter-board/board-type\npseudo-wire\n"
              "2: get /platform/daughter-board/board-sub-type\ne1/ds1\n"
              "3: get /platform/daughter-board/entity-state\nready\n");
    std::string eeprom = test_read_file(unit.path("/dev/eeprom"));
    ASSERT_EQ(eeprom.size(), 8192u);
    EXPECT_EQ(be_get32(reinterpret_cast<const uint8_t *>(eeprom.data()) + 20), 5u);
    // The card's address is the unit's own with the last byte's top and bottom bits flipped;
    // its board address and the unit's own internal one are routed in the root.
    std::string own = own_address(unit);
    ASSERT_FALSE(own.empty());
    std::string card = own.substr(0, own.rfind('.') + 1) + std::to_string(std::stoi(own.substr(own.rfind('.') + 1)) ^ 0x81);
    EXPECT_EQ(test_read_file(unit.path("/sim/pwc.conf")), "address " + card + "\n");
    std::string udp = test_read_file(unit.path("/sim/udp"));
    EXPECT_NE(udp.find("host 192.0.2.11 " + card + "\n"), std::string::npos) << udp;
    EXPECT_NE(udp.find("host 192.0.2.1 " + own + "\n"), std::string::npos) << udp;
    // The card runs, and what it was given is there again after a restart of the unit.
    std::string state = ctl(unit, "state", true);
    EXPECT_NE(state.find("configured 0\n"), std::string::npos) << state;
    EXPECT_EQ(ctl(unit, "configured on"), "ok");
    std::string pid = test_read_file(unit.path("/var/run/sim-pwc.pid"));
    ASSERT_EQ(unit.down(), 0);
    EXPECT_TRUE(test_wait_for([&] { return ctl(unit, "state") == "no answer"; }));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(test_read_file(unit.path("/var/run/sim-pwc.pid")), pid);
    EXPECT_NE(ctl(unit, "state", true).find("configured 1\n"), std::string::npos);
    // Laid out again, the root keeps one line of each.
    udp = test_read_file(unit.path("/sim/udp"));
    EXPECT_EQ(udp.find("host 192.0.2.11 "), udp.rfind("host 192.0.2.11 "));
    // The peer can be started again on its own.
    std::string out;
    EXPECT_EQ(test_run({test_source_dir() + "/sim/unit", "restart-peer", unit.root, "pwc"}, &out,
                       {"QOMD_BUILD_DIR=" + test_build_dir()}),
              0)
        << out;
    EXPECT_NE(ctl(unit, "state", true).find("configured 1\n"), std::string::npos);
}

struct sockaddr_in at_port(const std::string &address, int port)
{
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A datagram socket bound to the address and port as an intruder binds it (for address reuse
// too); -1, errno kept, when the bind fails.
int bound_beside(const std::string &address, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = at_port(address, port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

long state_value(const TestUnit &unit, const std::string &name)
{
    std::istringstream lines(ctl(unit, "state", true));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// Neither end of the card's link is any other account's. The unit and its card run in a
// network of the unit's own: an account in no unit group that binds the card's address and the
// unit's at the link's port on the machine hears none of their datagrams, and its keep-alives,
// sent as the card sends them (asking for configuration, reporting a disruption), reach
// nothing; the unit stays as it was. Within the unit's network not even root binds beside
// either end.
TEST(PwcBoardLine, NoAccountOfTheMachineHearsOrSpeaksAsTheCard)
{
    TestUnit unit("pwc-stranger");
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-status", "ready", 60000));
    const std::string own = own_address(unit), card = test_read_file(unit.path("/sim/pwc.conf")).substr(8);
    const std::string card_address = card.substr(0, card.find('\n'));
    const int port = 2449 + 2;
    // The card's keep-alive: SAP 0, the header, then "asks for configuration", a disruption
    // and the standby's protection word.
    std::string keep_alive(1 + PWC_HEADER_SIZE + 9, '\0');
    uint8_t *k = reinterpret_cast<uint8_t *>(keep_alive.data());
    PWC_header_encode({0, PWC_HEADER_VERSION, 0, PWC_MSG_TYPE_KEEP_ALIVE, 0, 0, 9}, k + 1);
    k[1 + PWC_HEADER_SIZE] = 1;
    be_put32(k + 1 + PWC_HEADER_SIZE + 1, 1);
    be_put32(k + 1 + PWC_HEADER_SIZE + 5, 2);
    ctl(unit, "rx", true);
    const long heard = state_value(unit, "host-keepalives");
    const std::string event = p.get("/interfaces/pwc/host-card-comm-last-event");

    std::string bound = test_as_account(4711, 4711, [&] {
        int as_card = bound_beside(card_address, port);
        struct sockaddr_in to = at_port(own, port);
        for (int i = 0; i < 20 && as_card >= 0; i++)
            sendto(as_card, keep_alive.data(), keep_alive.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        std::string why = as_card < 0 ? std::string(" card: ") + std::strerror(errno) : "";
        int as_unit = bound_beside(own, port);
        if (as_unit < 0)
            why += std::string(" unit: ") + std::strerror(errno);
        return std::to_string(as_card) + " " + std::to_string(as_unit) + why;
    });
    int as_card = -1, as_unit = -1;
    std::istringstream(bound) >> as_card >> as_unit;
    // The machine's network has neither end: the binds are taken, and hear nothing while the
    // unit and its card go on with three more keep-alives (ten engine seconds apart).
    ASSERT_GE(as_card, 0) << bound;
    ASSERT_GE(as_unit, 0) << bound;
    EXPECT_TRUE(test_wait_for([&] { return state_value(unit, "host-keepalives") >= heard + 3; }, 60000));
    char buf[2048];
    EXPECT_LT(recv(as_card, buf, sizeof buf, MSG_DONTWAIT), 0);
    EXPECT_LT(recv(as_unit, buf, sizeof buf, MSG_DONTWAIT), 0);
    close(as_card);
    close(as_unit);
    EXPECT_EQ(p.get("/interfaces/pwc/host-card-comm-status"), "ready");
    EXPECT_EQ(p.get("/interfaces/pwc/host-card-comm-last-event"), event);
    EXPECT_EQ(p.get("/interfaces/pwc/pwc-host-comm-disrupt"), "cleared");
    EXPECT_EQ(ctl(unit, "rx", true).find("SET_CARD_CONFIG"), std::string::npos);

    // In the unit's own network both ends are held without address reuse: a second socket,
    // even root's and asking for reuse, is refused either end.
    std::string beside;
    std::thread([&] {
        int net = open(unit.path("/sim/network").c_str(), O_RDONLY | O_CLOEXEC);
        if (net < 0 || setns(net, CLONE_NEWNET) != 0) {
            beside = "!setns";
        } else {
            for (const std::string &address : {card_address, own}) {
                int fd = bound_beside(address, port);
                beside += fd < 0 && errno == EADDRINUSE ? "in use;" : "bound;";
                if (fd >= 0)
                    close(fd);
            }
        }
        if (net >= 0)
            close(net);
    }).join();
    EXPECT_EQ(beside, "in use;in use;");
}

TEST(PwcBoardLine, ALowCostCardHasItsOwnHardwareCodeAndAMacAddressOfItsRoot)
{
    TestUnit unit("pwc-low-cost");
    unit.board(test_board({{"pw-card", "low-cost"}}));
    ASSERT_EQ(unit.up(), 0);
    std::string eeprom = test_read_file(unit.path("/dev/eeprom"));
    ASSERT_EQ(eeprom.size(), 8192u);
    const auto *e = reinterpret_cast<const uint8_t *>(eeprom.data());
    EXPECT_EQ(be_get32(e + 4), 16u);
    EXPECT_EQ(be_get32(e + 8), 31u);
    EXPECT_EQ(be_get32(e + 20), 6u);
    char mac[32];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x\n", e[24], e[25], e[26], e[27], e[28], e[29]);
    EXPECT_EQ(e[24] & 3, 2);  // unicast, locally administered
    std::string got = unit.shell("get /platform/daughter-board/mac\n");
    EXPECT_EQ(got, std::string("1: get /platform/daughter-board/mac\n") + mac);
    EXPECT_NE(ctl(unit, "state", true).find("keepalive 10000\n"), std::string::npos);
}

}  // namespace
