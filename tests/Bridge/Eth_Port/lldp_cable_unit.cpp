// LLDP between two units: a 2-slot shelf (own roots and loopback addresses) whose slots' port
// 3 are joined by an Ethernet cable (sim/eth-cable). Each learns the other's system name and
// port description from the LLDPDUs its simulated switching daemons send from the unit's TX
// settings; slot 1's management address reaches slot 2 and, on the cable, both ports' peer.
// The cable's faults: frames lost, the cable down (the neighbours age away, and come back),
// and datagrams from elsewhere or that do not parse.
#include "Bridge/switch_test.h"
#include "support/test_support.h"
#include "support/xml_reply.h"
#include "support/unit_params.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string PORT3 = BRIDGE + "/eth-port[3]/";
std::vector<std::string> env() { return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}; }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The number after "key=" in a simulator's line; -1 without one.
long field(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}

struct LldpCable : ::testing::Test {
    static std::string dir;
    static UnitParams *unit[3];

    static std::string root(int slot) { return dir + "/slot" + std::to_string(slot); }
    static std::string sw(int slot, const std::string &line) { return test_sim_ask(root(slot) + "/sim/switchd.ctl", line); }
    static std::string address(int slot)
    {
        std::string udp = test_read_file(root(slot) + "/sim/udp");
        size_t at = udp.find("address ") + 8;
        return udp.substr(at, udp.find('\n', at) - at);
    }
    static int cable(const std::string &what)
    {
        std::string out;
        int rc = test_run({test_source_dir() + "/sim/eth-cable", what, root(1), "eth3", root(2), "eth3"}, &out, env());
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    static void SetUpTestSuite()
    {
        dir = test_make_dir("lldp-cable");
        // Boards whose Ethernet ports carry traffic, as the single-unit LLDP tests use.
        for (int slot = 1; slot <= 2; ++slot) {
            test_write_file(root(slot) + "/sim/board", test_board({{"board-sub-type", "2"}}));
            test_write_file(root(slot) + "/proc/boardid", "2\n");
        }
        std::string out;
        ASSERT_EQ(0, test_run({test_source_dir() + "/sim/shelf", "up", dir, "2"}, &out, env())) << out;
        for (int slot = 1; slot <= 2; ++slot) {
            unit[slot] = new UnitParams;
            ASSERT_TRUE(test_wait_for([&] { return unit[slot]->client.connect(root(slot) + "/tmp/vrex1"); }));
            // The ports poll (and check their neighbours) only once the bridge is ready: the
            // start's own set-up of the switch sets the bridge-ready bit.
            ASSERT_TRUE(switch_test_bridge_ready(root(slot))) << slot;
        }
        ASSERT_EQ(cable("up"), 0);
    }
    static void TearDownTestSuite()
    {
        std::string out;
        cable("down");
        for (int slot = 1; slot <= 2; ++slot) {
            delete unit[slot];
            unit[slot] = nullptr;
        }
        test_run({test_source_dir() + "/sim/shelf", "down", dir}, &out, env());
        test_remove_tree(dir);
    }

    // Both ports transmit and receive, each unit under its own system name.
    static void both_ports_on()
    {
        for (int slot = 1; slot <= 2; ++slot) {
            UnitParams &u = *unit[slot];
            ASSERT_TRUE(u.set("/platform/system-name", slot == 1 ? "near-end" : "far-end"));
            ASSERT_TRUE(u.set(PORT3 + "admin", "enable"));
            ASSERT_TRUE(u.set(PORT3 + "lldp-admin", "enable-receive-and-transmit", 2));
        }
    }

    static void learn_each_other();
    static void management_address();
    static void nms_remote_table();
    static void cable_faults();
};

std::string LldpCable::dir;
UnitParams *LldpCable::unit[3];

// Two units cabled eth3 to eth3 learn each other's system name and port description (the
// slot * 10 + port each announces) within the 30-tick check; each peer's MAC is its own.
void LldpCable::learn_each_other()
{
    both_ports_on();
    struct Expect {
        int slot;
        const char *name, *description, *slot_id;
    };
    for (const Expect &e : {Expect{1, "far-end", "23", "2"}, Expect{2, "near-end", "13", "1"}}) {
        UnitParams &u = *unit[e.slot];
        EXPECT_TRUE(u.becomes(PORT3 + "peer-name", e.name, 60000)) << "slot " << e.slot;
        EXPECT_TRUE(u.becomes(PORT3 + "peer-port-description", e.description, 60000)) << "slot " << e.slot;
        EXPECT_EQ(u.get(PORT3 + "peer-slot-id"), e.slot_id);
        EXPECT_EQ(u.get(PORT3 + "peer-port-number"), "3");
        EXPECT_EQ(u.get(PORT3 + "peer-system-capabilities"), "bridge");
        EXPECT_NE(u.get(PORT3 + "peer-mac-address"), "00:00:00:00:00:00");
    }
    EXPECT_NE(unit[1]->get(PORT3 + "peer-mac-address"), unit[2]->get(PORT3 + "peer-mac-address"));
    // Read-only while the port receives: the privilege follows the admin's notification,
    // which a loaded unit may take after the first LLDPDU was learned. A set that came before
    // it is undone by the next one received.
    EXPECT_TRUE(test_wait_for([] { return unit[1]->set_code(PORT3 + "peer-name", "x", 2) != 0; }));
    EXPECT_TRUE(unit[1]->becomes(PORT3 + "peer-name", "far-end", 60000));
}

// Slot 1's "lldp-management-address" is pushed to slot 2; both agents announce it on the
// cable, so each port's peer has the unit's own management address: an internal connection.
void LldpCable::management_address()
{
    const std::string path = BRIDGE + "/lldp-management-address";
    ASSERT_TRUE(unit[1]->set(path, "10.0.0.5"));
    EXPECT_TRUE(unit[2]->becomes(path, "10.0.0.5", 60000));
    for (int slot = 1; slot <= 2; ++slot) {
        EXPECT_TRUE(unit[slot]->becomes(PORT3 + "peer-ip-address", "10.0.0.5", 60000)) << "slot " << slot;
        EXPECT_TRUE(unit[slot]->becomes(PORT3 + "internal-connection", "enable", 60000)) << "slot " << slot;
    }
}

// The NMS reads slot 1's neighbour on the cabled port (its bridge port id 5006) through the
// LLDP-MIB remote table: the far unit's system name and MAC, and as the chassis id the
// management address the two units share.
void LldpCable::nms_remote_table()
{
    ASSERT_TRUE(unit[1]->set(BRIDGE + "/lldp-management-address", "10.0.0.1"));
    EXPECT_TRUE(unit[2]->becomes(BRIDGE + "/lldp-management-address", "10.0.0.1", 60000));
    std::vector<XmlAnswer> a = xml_requests_at(
        root(1),
        {".xmlgetrow -table lldpRemTable -xmlstring " +
         xml_row_document({"lldpRemTimeMark=1", "lldpRemLocalPortNum=5006", "lldpRemIndex=1"})},
        2);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(xml_lint(a[0].doc), "") << a[0].doc;
    std::vector<std::map<std::string, std::string>> rows = xml_reply_rows(a[0].doc);
    ASSERT_EQ(rows.size(), 1u) << a[0].doc;
    auto cell = [&](const std::string &name) { return rows[0][name]; };
    EXPECT_EQ(cell("lldpRemSysName"), "far-end") << a[0].doc;
    EXPECT_EQ(cell("lldpRemPortId"), unit[1]->get(PORT3 + "peer-mac-address"));
    EXPECT_EQ(cell("lldpRemChassisId"), "10.0.0.1");
}

// Frames lost on the cable are counted and the next LLDPDU gets through; a cable down at one
// end takes both ports down and lets both neighbours age away by their TTL, and up again
// brings the ports and the neighbours back; datagrams
// from another address or port are refused, garbage from the cabled end is discarded, and
// the unit goes on serving.
void LldpCable::cable_faults()
{
    // A short interval: TTL 10 x 4 engine seconds.
    ASSERT_TRUE(unit[1]->set(BRIDGE + "/lldp-msgtxinterval", "10"));
    ASSERT_TRUE(unit[2]->set(BRIDGE + "/lldp-msgtxinterval", "10"));
    ASSERT_TRUE(test_wait_for([] { return has(sw(1, "lldp show eth3"), " neighbours=1 "); }));

    ASSERT_EQ(sw(2, "cable eth3 drop 2"), "ok");
    ASSERT_TRUE(unit[2]->set("/platform/system-name", "renamed"));
    EXPECT_TRUE(test_wait_for([] { return field(sw(2, "cable eth3"), "lost") >= 2; }, 60000)) << sw(2, "cable eth3");
    EXPECT_TRUE(unit[1]->becomes(PORT3 + "peer-name", "renamed", 60000));

    // Down at one end takes the link down at both: each unit sees its port go down.
    EXPECT_TRUE(unit[1]->becomes(PORT3 + "oper-status", "up"));
    ASSERT_EQ(sw(2, "cable eth3 down"), "ok");
    for (int slot = 1; slot <= 2; ++slot) {
        EXPECT_TRUE(test_wait_for([&] { return has(sw(slot, "cable eth3"), " down "); })) << sw(slot, "cable eth3");
        EXPECT_TRUE(unit[slot]->becomes(PORT3 + "oper-status", "down", 60000)) << "slot " << slot;
        EXPECT_TRUE(test_wait_for([&] { return has(sw(slot, "lldp show eth3"), " neighbours=0 "); }, 60000))
            << sw(slot, "lldp show eth3");
    }
    EXPECT_GE(field(sw(1, "lldp show eth3"), "ageouts"), 1);
    ASSERT_EQ(sw(2, "cable eth3 up"), "ok");
    for (int slot = 1; slot <= 2; ++slot) {
        EXPECT_TRUE(unit[slot]->becomes(PORT3 + "oper-status", "up", 60000)) << "slot " << slot;
        EXPECT_TRUE(test_wait_for([&] { return has(sw(slot, "lldp show eth3"), " neighbours=1 "); }, 60000))
            << sw(slot, "lldp show eth3");
    }

    // Slot 2 unplugged: this test sends from its end's address and port, and from another port.
    ASSERT_EQ(sw(2, "cable eth3 off"), "ok");
    const long discarded = field(sw(1, "lldp show eth3"), "discarded");
    int fd = test_shelf_socket(dir);
    int stranger = test_shelf_socket(dir);
    ASSERT_GE(fd, 0);
    ASSERT_GE(stranger, 0);
    struct sockaddr_in from {}, other {}, to {};
    from.sin_family = other.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, address(2).c_str(), &from.sin_addr);
    inet_pton(AF_INET, address(2).c_str(), &other.sin_addr);
    inet_pton(AF_INET, address(1).c_str(), &to.sin_addr);
    from.sin_port = htons(2573);
    other.sin_port = htons(2599);
    to.sin_port = htons(2573);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from), 0);
    ASSERT_EQ(bind(stranger, reinterpret_cast<struct sockaddr *>(&other), sizeof other), 0);
    // An LLDP frame whose first TLV is the TTL, a frame too short for its header, and a good
    // looking one from the wrong port.
    const uint8_t bad_order[] = {0x01, 0x80, 0xc2, 0, 0, 0x0e, 0x02, 0, 0, 0, 0, 9, 0x88, 0xcc, 0x06, 0x02, 0, 0x78};
    const uint8_t short_frame[] = {0x01, 0x80, 0xc2};
    auto send = [&](int s, const uint8_t *b, size_t n) {
        return sendto(s, b, n, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == ssize_t(n);
    };
    EXPECT_TRUE(send(fd, bad_order, sizeof bad_order));
    EXPECT_TRUE(send(fd, short_frame, sizeof short_frame));
    EXPECT_TRUE(send(stranger, bad_order, sizeof bad_order));
    EXPECT_TRUE(test_wait_for([] {
        const std::string c = sw(1, "cable eth3");
        return field(c, "bad") >= 1 && field(c, "refused") >= 1;
    })) << sw(1, "cable eth3");
    EXPECT_TRUE(test_wait_for([&] { return field(sw(1, "lldp show eth3"), "discarded") > discarded; }));
    close(fd);
    close(stranger);
    EXPECT_EQ(unit[1]->get("/platform/system-name"), "near-end");
    // Plugged in again for whatever runs next.
    EXPECT_EQ(cable("up"), 0);
}

// One shelf for every step: its two units cost most of the time.
TEST_F(LldpCable, TwoUnitsOnACable)
{
    {
        SCOPED_TRACE("learn each other");
        learn_each_other();
    }
    {
        SCOPED_TRACE("management address");
        management_address();
    }
    {
        SCOPED_TRACE("NMS remote table");
        nms_remote_table();
    }
    {
        SCOPED_TRACE("cable faults");
        cable_faults();
    }
}

}  // namespace
