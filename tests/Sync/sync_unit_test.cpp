// The sync entity on a real stand-alone E1 unit: the SSM transmit register, and the repair
// of stored sources at start (memory only) before the first selection.
#include "hw/hw_sim.h"
#include "support/as_account.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "util/unit_root.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string SYNC = "/interfaces/sync/";
constexpr uint32_t INTERNAL = 5;

std::string record(int id, int valid, int slot, int type, int num, int active, int quality)
{
    return "id= " + std::to_string(id) + " valid= " + std::to_string(valid) + " source= " + std::to_string(slot) + " " +
           std::to_string(type) + " " + std::to_string(num) + " index= 0 active= " + std::to_string(active) +
           " quality= " + std::to_string(quality);
}

uint32_t xc_reg(const TestUnit &u, uint32_t reg)
{
    HW_SIM_REG r;
    return hw_sim_reg_get(u.root, "/dev/fpga_xc", 0, reg, &r) == 0 ? r.value : 0xFFFFFFFFu;
}

// A value as the unit's store holds it.
std::string stored(UnitParams &p, const std::string &path)
{
    RequestHeader h;
    h.privilege = INTERNAL;
    RequestReply r;
    constexpr uint32_t FROM_STORE = 4;
    if (!p.client.call(FID_DM_GetParam, {rq_str(path), rq_int(512), rq_out(512), rq_int(FROM_STORE)}, &r, h) ||
        r.retval != 0)
        return "-";
    return r.data.c_str();
}

}  // namespace

TEST(SyncUnit, StoredSourcesAreRepairedAtStart)
{
    TestUnit u("sync-unit");
    ASSERT_EQ(u.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(u));
    EXPECT_EQ(p.get(SYNC + "active-sync-source"), "-1");

    // The quality sent in the SSM: the register takes it with bit 7 set.
    EXPECT_TRUE(p.set(SYNC + "local-sync-ssm-tx", "11", INTERNAL));
    EXPECT_EQ(test_fpga_reg(u, "common", 725), 0x8Bu);

    // Stored: a source of slot 3 (no such slot on a stand-alone unit), an entry with
    // priority 7, and a radio source 3 of this unit.
    EXPECT_TRUE(p.store(SYNC + "sync-source[1]", record(1, 1, 3, 0, 2, 0, 11), INTERNAL));
    EXPECT_TRUE(p.store(SYNC + "sync-source[2]", record(7, 1, 0, 0, 2, 0, 11), INTERNAL));
    EXPECT_TRUE(p.set(SYNC + "sync-source[3]", record(3, 1, 0, 1, 1, 0, 11), INTERNAL));
    ASSERT_EQ(u.down(), 0);
    ASSERT_EQ(u.up(), 0);
    ASSERT_TRUE(p.connect(u));
    EXPECT_EQ(p.get(SYNC + "sync-source[1]", INTERNAL), record(1, 0, 0, 0, 0, 0, 15));
    EXPECT_EQ(p.get(SYNC + "sync-source[2]", INTERNAL), record(2, 0, 0, 0, 0, 0, 15));
    // The repair is in memory only: the store keeps what it held.
    EXPECT_EQ(stored(p, SYNC + "sync-source[1]"), record(1, 1, 3, 0, 2, 0, 11));
    EXPECT_EQ(stored(p, SYNC + "sync-source[2]"), record(7, 1, 0, 0, 2, 0, 11));
    // The rest select: the radio source (no local copy before the first repair, so the
    // default status).
    EXPECT_EQ(p.get(SYNC + "sync-source[3]", INTERNAL), record(3, 1, 0, 1, 1, 1, 11));
    EXPECT_EQ(p.get(SYNC + "active-sync-source"), "3");

    // The Ethernet clock may take the sync clock, but not while E1 port 3 is a local source.
    EXPECT_TRUE(p.set(SYNC + "local-sync-source[1]", record(1, 1, 0, 0, 3, 0, 11), INTERNAL));
    EXPECT_EQ(p.set_code("/interfaces/ethernet/clock-source", "sync"), 9222);
    EXPECT_TRUE(p.set(SYNC + "local-sync-source[1]", record(1, 0, 0, 0, 3, 0, 11), INTERNAL));
    EXPECT_EQ(p.set_code("/interfaces/ethernet/clock-source", "sync"), 0);
    // Its clock path: the sync line (peer 16) from time slot 180, in the cross-connect's
    // from-backplane line LUT (select 133, value 134).
    EXPECT_EQ(xc_reg(u, 133), 180u);
    EXPECT_EQ(xc_reg(u, 134), 0x90u);
    EXPECT_EQ(u.log().find("Fail to init entity"), std::string::npos) << u.log();
}

// The switching daemon's packet service lies in the unit's tmp, which every account may write:
// once the service the unit connected to has gone, a socket another account planted in its
// place gets no connection of the unit's ESMC client (which keeps trying for the service),
// and the refusal is logged.
TEST(SyncUnit, APacketServiceSocketAnotherAccountPlantedIsRefused)
{
    TestUnit unit("sync-plant");
    unit.board(test_board({{"board-sub-type", "5"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.5"}), 0);
    const std::string path = unit.path("/tmp/.hsl_async"), ctl = unit.path("/sim/hsl.ctl");
    ASSERT_TRUE(test_wait_for([&] { return test_sim_ask(ctl, "state").find("client 1 ") != std::string::npos; }))
        << test_sim_ask(ctl, "state");
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    const pid_t service = pid_t(std::atol(test_read_file(unit.path("/var/run/sim-hsl.pid")).c_str()));
    ASSERT_GT(service, 0);
    ASSERT_EQ(kill(service, SIGTERM), 0);
    ASSERT_TRUE(test_wait_for([&] { return test_process_ended(service) && access(path.c_str(), F_OK) != 0; }));
    int listener = -1;
    EXPECT_EQ(test_as_account(4711, 4711,
                              [&] {
                                  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                                  sockaddr_un a{};
                                  a.sun_family = AF_UNIX;
                                  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
                                  bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                                            listen(listener, 8) == 0;
                                  return std::string(ok ? "listening" : "no");
                              }),
              "listening");
    EXPECT_TRUE(test_wait_for(
        [&] { return unit.log().find("refused the socket " + path + " of uid 4711") != std::string::npos; }, 30000))
        << unit.log();
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}
