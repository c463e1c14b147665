// The sync entity on an engine of its own in a child process, beside stand-in E1/T1 ports
// (their loss of signal errors a line source) and a trail table: the source selection as a
// table of cases driven by the real compute ticks, the clock-source rules and clock paths,
// the clock-source commands beside stand-ins of the STM-1, radio and Ethernet clock
// settings, and the T1 vocabulary.
#include "Sync/Sync.h"
#include "Sync/esmc.h"
#include "Sync/sync_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "hw/hw_sim.h"
#include "support/idc_identity_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/request_client.h"
#include "support/sync_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t network_type = 1;
bool stored_old_configuration = false;
// The clock settings of the Ethernet, STM-1 and radio modules as stand-ins, and 16 E1 ports
// on the unit.
bool clock_stand_ins = false;

// Entries as a store of the older two-source configuration left them (no priority), and
// two more: what the sync Init finds when it starts.
int store_old_configuration(ENTITY_ID sync)
{
    const SYNC_SOURCE stored[4] = {
        {1, {0, SYNC_IF_TYPE_LINE, 1}, 0, 0, 0, 2},
        {1, {0, SYNC_IF_TYPE_LINE, 2}, 0, 0, 0, 4},
        {1, {0, SYNC_IF_TYPE_LINE, 3}, 0, 0, 3, 8},
        {1, {0, SYNC_IF_TYPE_LINE, 4}, 0, 0, 7, 8},
    };
    for (int n = 1; n <= 4; n++)
        if (DM_BufferSetByName(sync, "sync-source", n, SYNC_SOURCE_SIZE, &stored[n - 1], DO_MEM) != 0)
            return -1;
    return 0;
}

int build_clock_stand_ins()
{
    return test_stand_in("ethernet", "/interfaces", 0, {{"clock-source", 0}}) > 0 &&
                   test_stand_in("sdh", "/interfaces", 0, {}) > 0 &&
                   test_stand_in("stm1", "/interfaces/sdh", 0,
                                 {{"sync-clock-source-vc", 0}, {"clock-source", 0}, {"clock-source-status", 0},
                                  {"admin", 2}}) > 0 &&
                   test_stand_in("radio", "", 0,
                                 {{"sync-clock-source-channel", 0},
                                  {"current-available-capacity", 0},
                                  {"radio-if-interface", 0}}) > 0
               ? 0
               : -1;
}

int build(uint32_t)
{
    if (test_stand_in("platform", "", 0, {{"max-physical-ports", clock_stand_ins ? 16u : 0u}}) <= 0 ||
        test_stand_in("inventory", "/platform", 0,
                      {{"type-of-tdm-interfaces", network_type}, {"num-of-tdm-interfaces", 16}, {"mux-sub-type", 0}}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 3}, {"protection-mode", 0}}) <= 0 ||
        test_stand_in("interfaces", "", 0, {}) <= 0 || test_sync_pdh_stand_in(4) != 0 || test_event_recorder() != 0 ||
        (clock_stand_ins && build_clock_stand_ins() != 0) || SYNC_CreateEntity() != 0)
        return -1;
    ENTITY_ID interfaces = 0;
    int sync = DM_EntityFind("/interfaces", &interfaces) == 0 ? SYNC_CreateInstance(interfaces) : -1;
    if (sync <= 0)
        return -1;
    return stored_old_configuration ? store_old_configuration(ENTITY_ID(sync)) : 0;
}

int start_engine()
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    idc_identity_stand_in_set(0, 0, 1);
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON);
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC);
    return DM_Init(build, 0);
}

std::string port(int n, const char *param) { return "/interfaces/pdh/port-group/e1t1-port[" + std::to_string(n) + "]/" + param; }

void set_los(int n, bool raised)
{
    EXPECT_EQ(DM_AlarmSet(port(n, "loss-of-signal").c_str(), raised ? ALARM_RAISE : 0), 0);
}

int active()
{
    uint32_t v = 0;
    return DM_IntGet("/interfaces/sync/active-sync-source", &v, DO_DEF) == 0 ? int32_t(v) : -100;
}

uint32_t value(const std::string &name)
{
    uint32_t v = 0xFFFFu;
    DM_IntGet(("/interfaces/sync/" + name).c_str(), &v, DO_DEF);
    return v;
}

std::string text_of(const char *param, int n)
{
    char buf[128] = "";
    DM_GetParam(("/interfaces/sync/" + std::string(param) + "[" + std::to_string(n) + "]").c_str(), sizeof buf, buf,
                DO_DEF);
    return buf;
}

// Runs the steps on the module's engine, one series with its compute and notifications, as
// its commands do.
template <class F>
void on_sync_engine(F &&steps)
{
    sync_serial([&] {
        steps();
        return 0;
    });
}

// A source in its viewer form, stored as the shelf-wide and the local entry (a stand-alone
// unit holds both), on the module's engine as set-sync-source writes it: a selection running
// meanwhile would store its own copy of the record it read before.
void set_source(int n, int valid, int type, int num, int quality, int slot = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, "id= %d valid= %d source= %d %d %d index= 0 active= 0 quality= %d", n, valid,
                  slot, type, num, quality);
    on_sync_engine([&] {
        for (const char *p : {"sync-source", "local-sync-source"}) {
            std::string path = "/interfaces/sync/" + std::string(p) + "[" + std::to_string(n) + "]";
            EXPECT_EQ(DM_SetParam(path.c_str(), int(std::strlen(text)) + 1, text, DO_DEF), 0) << path;
        }
    });
}

// A clock-source check as a hook makes it, with no error left from before.
int validate(int type, int num, int trail_type, int *verdict)
{
    DM_ErrnoSetForce(0);
    return SYNC_validate_clock_source_cfg(type, num, trail_type, verdict);
}

uint32_t xc_reg(uint32_t reg)
{
    HW_SIM_REG r;
    return hw_sim_reg_get(unit_root(), "/dev/fpga_xc", 0, reg, &r) == 0 ? r.value : 0xFFFFFFFFu;
}

size_t count_events(const std::string &prefix, size_t from = 0)
{
    std::vector<std::string> e = test_recorded_events();
    return size_t(std::count_if(e.begin() + long(std::min(from, e.size())), e.end(),
                                [&](const std::string &s) { return s.rfind(prefix, 0) == 0; }));
}

std::string recorded()
{
    std::string all;
    for (const std::string &e : test_recorded_events())
        all += e + "\n";
    return all;
}

// The number of events recorded once their delivery has come to rest (reports reach the
// recorder through the engine's queue, after the change that raised them).
size_t settled_events()
{
    size_t n = test_recorded_events().size();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        size_t now = test_recorded_events().size();
        if (now == n)
            return n;
        n = now;
    }
}

// One selection case: line sources on ports 1..4 with these configured qualities (0: no
// source), the ports in loss of signal, and the source that must be chosen.
struct Selection {
    const char *name;
    int revertive;
    int node_mode;
    int quality[4];
    bool los[4];
    int expected;
};

// Writes the case while the compute is held off, as set-sync-source does: the counters of
// the written sources start usable.
void configure(const Selection &c)
{
    on_sync_engine([&] {
        SyncState &s = sync_state();
        EXPECT_EQ(DM_IntSet("/interfaces/sync/sync-source-revertive-timer", uint32_t(c.revertive), DO_DEF), 0);
        EXPECT_EQ(DM_IntSet("/interfaces/sync/sync-node-mode", uint32_t(c.node_mode), DO_DEF), 0);
        for (int n = 1; n <= 4; n++) {
            set_los(n, c.los[n - 1]);
            set_source(n, c.quality[n - 1] != 0, SYNC_IF_TYPE_LINE, n, c.quality[n - 1]);
            s.hold_off[n - 1] = 0;
        }
    });
}

const Selection selections[] = {
    {"8 vs 2 with revertive 10 picks the better quality", 10, 0, {8, 2, 0, 0}, {}, 2},
    {"2 vs 2 picks the lower number", 10, 0, {2, 2, 0, 0}, {}, 1},
    {"a source in loss of signal is passed over", 0, 0, {2, 8, 0, 0}, {true, false, false, false}, 2},
    {"forced mode 3 with source 3 failed selects nothing", 0, 3, {2, 2, 2, 2}, {false, false, true, false}, -1},
    {"forced mode 4 selects source 4 only", 0, 4, {2, 2, 2, 11}, {}, 4},
};

int run_selection()
{
    if (start_engine() != 0)
        return 10;

    for (const Selection &c : selections) {
        configure(c);
        EXPECT_TRUE(test_wait_for([&] { return active() == c.expected; }, 20000)) << c.name << ": " << active();
        if (c.expected > 0) {
            EXPECT_NE(text_of("sync-source", c.expected).find("active= 1"), std::string::npos) << c.name;
        }
        // The first case, 8 vs 2, raised the switch event and named the new system clock
        // quality (a decision made before the configured qualities were judged may have
        // switched once more).
        if (&c == &selections[0]) {
            settled_events();
            EXPECT_GE(count_events("sync-source-switch|"), 1u) << recorded();
            EXPECT_EQ(count_events("sync-source-system-clock|System clock quality changed to G.811"), 1u) << recorded();
        }
    }

    // Forced mode 2: every other source reads do-not-use.
    EXPECT_EQ(DM_IntSet("/interfaces/sync/sync-node-mode", 2, DO_DEF), 0);
    for (int n : {1, 3, 4}) {
        int status = -1;
        EXPECT_EQ(SYNC_getSyncSourceStatus(n, 1, 0, &status), 0);
        EXPECT_EQ(status, 15) << n;
    }

    // Non-revertive: source 2 (SSU-B) active while 1 is in loss of signal; 1 recovers with
    // G.811 and 2 stays, and so does the system clock quality.
    configure({"non-revertive", 0, 0, {2, 8, 0, 0}, {true, false, false, false}, 2});
    EXPECT_TRUE(test_wait_for([] { return active() == 2; }, 20000)) << active();
    size_t mark = settled_events();
    set_los(1, false);
    EXPECT_TRUE(test_wait_for([] { return value("sync-source-status[1]") == 2; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active(), 2);
    settled_events();
    EXPECT_EQ(count_events("sync-source-switch|", mark), 0u);
    EXPECT_EQ(count_events("sync-source-system-clock|", mark), 0u);

    // Revertive 30: source 1 comes back 30 ticks (3 s here) after it clears, and a failure
    // during the count-down starts the wait again.
    configure({"revertive", 30, 0, {2, 8, 0, 0}, {}, 1});
    EXPECT_TRUE(test_wait_for([] { return active() == 1; }, 20000)) << active();
    set_los(1, true);
    EXPECT_TRUE(test_wait_for([] { return active() == 2; }, 20000)) << active();
    set_los(1, false);
    EXPECT_TRUE(test_wait_for([] { return value("sync-source-status[1]") == 2; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    set_los(1, true);
    EXPECT_TRUE(test_wait_for([] { return value("sync-source-status[1]") == 16; }, 20000));
    set_los(1, false);
    auto cleared = std::chrono::steady_clock::now();
    EXPECT_TRUE(test_wait_for([] { return active() == 1; }, 30000)) << active();
    auto waited = std::chrono::steady_clock::now() - cleared;
    EXPECT_GE(waited, std::chrono::milliseconds(2500));

    // All sources fail at once: no active source, one switch, the clock do-not-use.
    configure({"all", 0, 0, {2, 2, 8, 11}, {}, 1});
    EXPECT_TRUE(test_wait_for([] { return active() == 1; }, 20000)) << active();
    settled_events();
    on_sync_engine([&] {
        mark = test_recorded_events().size();
        for (int n = 1; n <= 4; n++)
            set_los(n, true);
    });
    EXPECT_TRUE(test_wait_for([] { return active() == -1; }, 20000)) << active();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settled_events();
    EXPECT_EQ(count_events("sync-source-switch|", mark), 1u);
    EXPECT_EQ(count_events("sync-source-system-clock|System clock quality changed to DO-NOT-USE", mark), 1u);
    EXPECT_EQ(value("local-sync-source-status[3]"), 16u);
    EXPECT_EQ(text_of("sync-source-status", 3), "Failure");

    // A removal stored while a tick decides on the records it read before (a store that does
    // not go through the module's engine, as a plain set of the record): the decision leaves
    // the removed record as stored and makes nothing active.
    on_sync_engine([&] {
        configure({"removed meanwhile", 0, 0, {2, 0, 0, 0}, {}, -1});
        SYNC_SOURCE read[4]{};
        for (int n = 1; n <= 4; n++)
            EXPECT_EQ(DM_BufferGetByName(SYNC_getSyncEntityId(), "sync-source", n, SYNC_SOURCE_SIZE, &read[n - 1],
                                         DO_DEF),
                      0);
        set_source(1, 0, SYNC_IF_TYPE_LINE, 1, 2);
        const int statuses[4] = {2, 16, 16, 16};
        EXPECT_EQ(SYNC_SourceDecision(read, statuses), 0);
        EXPECT_NE(text_of("sync-source", 1).find("valid= 0"), std::string::npos) << text_of("sync-source", 1);
        EXPECT_EQ(active(), -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active(), -1);
    EXPECT_NE(text_of("sync-source", 1).find("valid= 0"), std::string::npos) << text_of("sync-source", 1);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// The rules other modules' clock-source hooks ask, and the clock paths.
int run_rules()
{
    stored_old_configuration = true;
    if (start_engine() != 0)
        return 10;
    // Init repaired the older configuration: sources 1 and 2 numbered with the default
    // quality, 3 and 4 cleared.
    for (int n : {1, 2}) {
        std::string t = text_of("sync-source", n);
        EXPECT_EQ(t.rfind("id= " + std::to_string(n) + " valid= 1 source= 0 0 " + std::to_string(n), 0), 0u) << t;
        EXPECT_NE(t.find("quality= 11"), std::string::npos) << t;
    }
    for (int n : {3, 4})
        EXPECT_EQ(text_of("sync-source", n),
                  "id= " + std::to_string(n) + " valid= 0 source= 0 0 0 index= 0 active= 0 quality= 15");

    // A local source on E1 port 3: Ethernet may not take the sync clock (9222); a radio
    // channel may.
    set_source(1, 1, SYNC_IF_TYPE_LINE, 3, 11);
    int verdict = 1;
    EXPECT_EQ(validate(SYNC_IF_TYPE_ETH, 0, -1, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(DM_ErrnoGet(), 9222);
    verdict = 1;
    EXPECT_EQ(validate(SYNC_IF_TYPE_RADIO_VC, 2, 1, &verdict), 0);
    EXPECT_EQ(verdict, 1);

    // An STM-1 VC that a valid local trail carries cannot take the sync clock (9209); a
    // trail row that is not valid does not count.
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/trails/local-trail.src-if-num[7]", 35, DO_DEF), 0);
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/trails/local-trail.src-if-type[7]", 2, DO_DEF), 0);
    verdict = 1;
    EXPECT_EQ(validate(SYNC_IF_TYPE_STM_LINE, 35, 2, &verdict), 0);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/trails/local-trail.record-state[7]", 2, DO_DEF), 0);
    EXPECT_EQ(validate(SYNC_IF_TYPE_STM_LINE, 35, 2, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(DM_ErrnoGet(), 9209);

    // A port already taking the sync clock refuses another line, even itself (9224). The
    // repaired source 2 (line 2) went to the local table with its dispatch: cleared too.
    set_source(1, 0, SYNC_IF_TYPE_LINE, 3, 11);
    set_source(2, 0, SYNC_IF_TYPE_LINE, 2, 11);
    EXPECT_EQ(DM_IntSet("/interfaces/pdh/port-group/e1t1-sync-clock-port", 2, DO_DEF), 0);
    EXPECT_EQ(DM_IntSet(port(2, "clock-source").c_str(), 1, DO_DEF), 0);
    for (int n : {2, 5}) {
        verdict = 1;
        EXPECT_EQ(validate(SYNC_IF_TYPE_LINE, n, 0, &verdict), 0);
        EXPECT_EQ(verdict, 0) << n;
        EXPECT_EQ(DM_ErrnoGet(), 9224) << n;
    }

    // Trail 12 carrying source 2 is a sync source; trail 13 is not.
    char text[] = "id= 2 valid= 1 source= 0 1 4 index= 12 active= 0 quality= 11";
    EXPECT_EQ(DM_SetParam("/interfaces/sync/sync-source[2]", int(sizeof text), text, DO_DEF), 0);
    EXPECT_EQ(SYNC_IsTrailSyncSource(12), 1);
    EXPECT_EQ(SYNC_IsTrailSyncSource(13), 0);
    // The viewer reads its own text back to the same record.
    EXPECT_EQ(text_of("sync-source", 2), text);

    // Clock paths: type 4 has none; a line's path lands in the LUT of time slot 180.
    EXPECT_EQ(SYNC_ConfigureLvdsToIf(SYNC_getSyncEntityId(), SYNC_IF_TYPE_STM_PHY, 0, 180, 1), -1);
    // The STM-1 interface programs the paths of its VCs and of its port clock (85); the unit
    // has none yet, and says so.
    size_t log_mark = test_unit_log_mark();
    EXPECT_EQ(SYNC_ConfigureLvdsToIf(SYNC_getSyncEntityId(), SYNC_IF_TYPE_STM_LINE, 85, 180, 1), -1);
    const SYNC_EDGE vc = {0, SYNC_IF_TYPE_STM_LINE, 35};
    EXPECT_EQ(SYNC_ConfigureIfToLvds(SYNC_getSyncEntityId(), &vc, 181, 2, 0, 1), -1);
    for (const char *call : {"STM1_SetLvdsToStm", "STM1_SetStmToLvds"})
        EXPECT_NE(test_unit_log_since(log_mark).find(call), std::string::npos) << call;
    EXPECT_EQ(SYNC_ConfigureLvdsToIf(SYNC_getSyncEntityId(), SYNC_IF_TYPE_LINE, 3, 180, 1), 0);
    // The from-backplane line LUT: line select 133, value 134 (port 3 is peer 2, 0x80 on).
    EXPECT_EQ(xc_reg(133), 180u);
    EXPECT_EQ(xc_reg(134), 0x82u);
    EXPECT_EQ(SYNC_ConfigureLvdsToIf(SYNC_getSyncEntityId(), SYNC_IF_TYPE_LINE, 3, 180, 0), 0);
    EXPECT_EQ(xc_reg(134), 0x02u);
    EXPECT_EQ(SYNC_if_type_str(SYNC_IF_TYPE_LINE), std::string("E1"));

    // The received radio SSM (low four bits of common register 726): a code without meaning
    // in an E1 network is the default quality, 0 and 1 are failures. The interrupt gives it
    // to automatic radio sources only.
    const std::pair<uint16_t, int> received[] = {{3, 11}, {0xF1, 16}, {0, 16}, {8, 8}, {0x82, 2}};
    for (auto [reg, quality] : received) {
        EXPECT_EQ(hw_sim_reg_set(unit_root(), "/dev/fpga", 0, HW_API_find_fpga_dev("common")->base + 726, reg, 0xFFFF),
                  0);
        EXPECT_EQ(SYNC_read_ssm_from_src(), quality) << reg;
    }
    EXPECT_EQ(DM_SetParam("/interfaces/sync/local-sync-source[1]", 60,
                          "id= 1 valid= 1 source= 0 1 1 index= 0 active= 0 quality= 0", DO_DEF), 0);
    EXPECT_EQ(DM_SetParam("/interfaces/sync/local-sync-source[4]", 61,
                          "id= 4 valid= 1 source= 0 1 1 index= 0 active= 0 quality= 11", DO_DEF), 0);
    on_sync_engine([&] {
        EXPECT_EQ(SYNC_SSM_IRQ_handler(), 0);
        EXPECT_EQ(value("local-sync-source-status[1]"), 2u);
        EXPECT_NE(value("local-sync-source-status[4]"), 2u);
    });

    // Two source decisions within 200 ms, each choosing another source, make one dispatch of
    // the transmitted quality. Sources 1 (G.811) and 3 (SSU-B) are judged as configured; the
    // decisions are given statuses that choose 3 and then 1, which the unit's own selection
    // then keeps. A loaded machine can hold the test between the two decisions for longer
    // than that: such a try does not count, and one of a few must.
    EXPECT_EQ(DM_IntSet("/interfaces/sync/sync-source-revertive-timer", 1, DO_DEF), 0);
    set_source(1, 1, SYNC_IF_TYPE_LINE, 1, 2);
    set_source(2, 0, SYNC_IF_TYPE_LINE, 2, 11);
    set_source(3, 1, SYNC_IF_TYPE_LINE, 3, 8);
    set_source(4, 0, SYNC_IF_TYPE_LINE, 4, 11);
    EXPECT_TRUE(test_wait_for(
        [] { return value("local-sync-source-status[1]") == 2 && value("local-sync-source-status[3]") == 8; }, 20000));
    EXPECT_TRUE(test_wait_for([] { return active() == 1; }, 20000)) << active();
    bool merged = false;
    for (int attempt = 0; attempt < 5 && !merged; ++attempt) {
        int before_tx = 0;
        bool close = false;
        on_sync_engine([&] {
            SYNC_SOURCE read[4]{};
            for (int n = 1; n <= 4; n++)
                EXPECT_EQ(DM_BufferGetByName(SYNC_getSyncEntityId(), "sync-source", n, SYNC_SOURCE_SIZE, &read[n - 1],
                                             DO_DEF),
                          0);
            for (int &h : sync_state().hold_off)
                h = 0;
            before_tx = sync_state().tx_dispatches;
            const int three[4] = {16, 16, 8, 16}, one[4] = {2, 16, 8, 16};
            auto first = std::chrono::steady_clock::now();
            EXPECT_EQ(SYNC_SourceDecision(read, three), 0);
            EXPECT_EQ(active(), 3);
            EXPECT_EQ(SYNC_SourceDecision(read, one), 0);
            EXPECT_EQ(active(), 1);
            close = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(100);
        });
        EXPECT_TRUE(test_wait_for([&] { return sync_state().tx_dispatches > before_tx; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        merged = close && sync_state().tx_dispatches == before_tx + 1;
    }
    EXPECT_TRUE(merged);
    EXPECT_EQ(DM_IntSet("/interfaces/sync/sync-source-revertive-timer", 0, DO_DEF), 0);
    EXPECT_EQ(ESMC_quality_convert_esmc_to_radio(2), 11);
    EXPECT_EQ(ESMC_quality_convert_radio_to_esmc(2), 0);

    // Port 2 takes the sync clock but the unit has no such port: unavailable. As the standby
    // main of a protected pair the unit clears its clock alarms and selects nothing, not
    // even a better source.
    auto alarm = [] {
        int state = -1;
        DM_AlarmGet("/interfaces/sync/sync-line-clock-unavailable", &state);
        return state;
    };
    EXPECT_TRUE(test_wait_for([&] { return alarm() == 1; }, 20000));
    idc_identity_stand_in_set(1, 1, 1);
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-admin", 2, DO_DEF), 0);
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-mode", 1, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([&] { return alarm() == 0; }, 20000));
    // Taken once the unit is standby: a decision of the tick before may still have changed it.
    int before = active();
    set_source(3, 1, SYNC_IF_TYPE_LINE, 1, 2, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active(), before);

    // Active again with source 3 chosen, as a shelf's main whose view of the slots cannot be
    // read (this engine has no shelf manager): no source's status can be read, as when the
    // units holding them do not answer in time. Each counts as failed for the tick and the
    // selection still decides: the active source goes, once.
    EXPECT_EQ(DM_IntSet("/interfaces/sync/active-sync-source", 3, DO_DEF), 0);
    size_t mark = settled_events();
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-mode", 0, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return active() == -1; }, 20000)) << active();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settled_events();
    EXPECT_EQ(count_events("sync-source-switch|", mark), 1u);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

struct Printed {
    int retval = -99;
    std::string text;
};

// A sync command as a client of the unit runs it.
Printed command(RequestClient &client, const std::string &line)
{
    RequestReply r;
    Printed out;
    if (!client.call(FID_CMD_ExecCommand,
                     {rq_int(SYNC_getSyncEntityId()), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r))
        return out;
    out.retval = r.retval;
    for (auto &[type, data] : r.intermediate)
        if (type == REPLY_PRINT)
            out.text += data;
    return out;
}

uint32_t setting(const std::string &path)
{
    uint32_t v = 0xFFFFu;
    DM_IntGet(path.c_str(), &v, DO_DEF);
    return v;
}

// The clock sources set, shown and put back by the commands, beside stand-ins for the
// modules that own them; the clock alarms of a standby main; the local copies of a shelf's
// main; the repair of a local table and a local entry written twice; the radio's clock
// channel while a source is active.
int run_clock_sources()
{
    clock_stand_ins = true;
    const std::string stm_vc = "/interfaces/sdh/stm1/sync-clock-source-vc";
    const std::string radio_channel = "/radio/sync-clock-source-channel";
    const std::string eth_clock = "/interfaces/ethernet/clock-source";
    const std::string sync_clock_port = "/interfaces/pdh/port-group/e1t1-sync-clock-port";
    if (start_engine() != 0)
        return 10;
    HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_DB);
    RequestClient client;
    if (!test_wait_for([&] { return client.connect(); }))
        return 11;

    // Each interface kind onto the sync clock, and the view of them.
    for (const char *line : {"set-clock-source pdh stm 35 sync", "set-clock-source pdh radio 2 sync",
                             "set-clock-source pdh line 4 sync", "set-clock-source eth sync"}) {
        Printed r = command(client, line);
        EXPECT_EQ(r.retval, 0) << line << ": " << r.text;
    }
    EXPECT_EQ(setting(stm_vc), 35u);
    EXPECT_EQ(setting(radio_channel), 2u);
    EXPECT_EQ(setting(port(4, "clock-source")), 1u);
    EXPECT_EQ(setting(eth_clock), 1u);
    // The port module names its port as the one taking the sync clock.
    EXPECT_EQ(DM_IntSet(sync_clock_port.c_str(), 4, DO_DEF), 0);
    Printed view = command(client, "view-clock-source all");
    EXPECT_EQ(view.retval, 0) << view.text;
    for (const char *row : {"Eth Clock      Sync           \n", "E1/T1          Sync           4                  \n",
                            "Radio Channel  Sync           2                  \n",
                            "STM-1 VC       Sync           35                 \n", "STM-1 PHY      Internal       \n"})
        EXPECT_NE(view.text.find(row), std::string::npos) << row << "in\n" << view.text;
    // Local keeps the number of a line only.
    EXPECT_EQ(command(client, "set-clock-source pdh line 4 local").retval, 0);
    EXPECT_EQ(setting(port(4, "clock-source")), 0u);
    EXPECT_EQ(command(client, "set-clock-source pdh stm 35 local").retval, 0);
    EXPECT_EQ(setting(stm_vc), 0u);
    EXPECT_EQ(command(client, "set-clock-source pdh stm 35 sync").retval, 0);
    EXPECT_EQ(command(client, "set-clock-source pdh line 4 sync").retval, 0);

    // The clock alarms: a sync port the unit does not have, an STM-1 VC without the STM-1
    // interface, a radio channel of a disabled radio, and a failure on the Ethernet clock's
    // path (the PM registers of the line LUTs read signal failure, of the cross-connect's and
    // of the daughter board's: which of them carries the sync line's reading is the trail
    // module's to say).
    EXPECT_EQ(DM_IntSet(sync_clock_port.c_str(), 20, DO_DEF), 0);
    const std::pair<const char *, uint32_t> pm_registers[] = {{"/dev/fpga_xc", 160}, {"/dev/fpga_db", 30}};
    for (auto [node, reg] : pm_registers)
        EXPECT_EQ(hw_sim_reg_stick(unit_root(), node, 0, reg, 0x8000, 0x8000), 0);
    const char *const alarms[] = {"sync-line-clock-unavailable", "sync-stm1-clock-unavailable",
                                  "sync-radio-clock-unavailable", "sync-eth-clock-signal-failure"};
    auto alarm = [](const char *name) {
        int state = -1;
        DM_AlarmGet(("/interfaces/sync/" + std::string(name)).c_str(), &state);
        return state;
    };
    for (const char *a : alarms)
        EXPECT_TRUE(test_wait_for([&] { return alarm(a) == 1; }, 20000)) << a;
    EXPECT_EQ(value("local-sync-service-status"), 1u);

    // The standby main of a protected pair clears them all.
    idc_identity_stand_in_set(1, 1, 1);
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-admin", 2, DO_DEF), 0);
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-mode", 1, DO_DEF), 0);
    for (const char *a : alarms)
        EXPECT_TRUE(test_wait_for([&] { return alarm(a) == 0; }, 20000)) << a;

    // The active main of the pair keeps a source of its mate's slot 2 as slot 1's.
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-mode", 0, DO_DEF), 0);
    const char two[] = "id= 1 valid= 1 source= 2 5 0 index= 0 active= 0 quality= 11";
    EXPECT_EQ(DM_SetParam("/interfaces/sync/sync-source[1]", int(sizeof two), two, DO_DEF), 0);
    EXPECT_EQ(text_of("local-sync-source", 1).rfind("id= 1 valid= 1 source= 1 5 0 index= 0", 0), 0u)
        << text_of("local-sync-source", 1);
    for (auto [node, reg] : pm_registers)
        EXPECT_EQ(hw_sim_reg_stick(unit_root(), node, 0, reg, 0x8000, 0), 0);

    // Stand-alone again. A shelf record that differs from the local copy reaches the table
    // as the removal of the old entry (its port let go) and then the new entry.
    idc_identity_stand_in_set(0, 0, 1);
    EXPECT_EQ(DM_IntSet("platform/mate-idu/protection-admin", 3, DO_DEF), 0);
    set_source(1, 0, SYNC_IF_TYPE_ETH, 0, 11);
    set_source(2, 1, SYNC_IF_TYPE_LINE, 1, 11);
    EXPECT_EQ(setting(port(1, "admin")), 2u);
    on_sync_engine([&] {
        const SYNC_SOURCE moved = {1, {0, SYNC_IF_TYPE_LINE, 2}, 0, 0, 2, 11};
        EXPECT_EQ(DM_BufferSetByName(SYNC_getSyncEntityId(), "sync-source", 2, SYNC_SOURCE_SIZE, &moved, DO_MEM), 0);
        EXPECT_EQ(SYNC_fixLocalSyncSources(0), 0);

        // Written again unchanged, the entry leaves the hardware alone: its path on the standby
        // time slot 181, taken down here by hand, stays down; a changed entry programs it.
        auto path_up = [] {
            uint16_t line = 0;
            EXPECT_EQ(hw_api_lut_read(HW_API_XC_LUT_TYPE_LINE_TO_LVDS, 181, &line), 0);
            return (line & 0x80) != 0;
        };
        EXPECT_TRUE(path_up());
        EXPECT_EQ(HW_API_XC_SetLineToLvds(181, 2, 0, 1, 0, 0, 0), 0);
        std::string same = text_of("local-sync-source", 2);
        EXPECT_EQ(DM_SetParam("/interfaces/sync/local-sync-source[2]", int(same.size()) + 1, same.c_str(), DO_DEF), 0);
        EXPECT_FALSE(path_up());
        std::string changed = same.substr(0, same.rfind("quality= ")) + "quality= 8";
        EXPECT_EQ(DM_SetParam("/interfaces/sync/local-sync-source[2]", int(changed.size()) + 1, changed.c_str(), DO_DEF),
                  0);
        EXPECT_TRUE(path_up());
        EXPECT_EQ(DM_SetParam("/interfaces/sync/local-sync-source[2]", int(same.size()) + 1, same.c_str(), DO_DEF), 0);
    });
    EXPECT_EQ(setting(port(1, "admin")), 3u);
    EXPECT_EQ(setting(port(2, "admin")), 2u);
    EXPECT_EQ(text_of("local-sync-source", 2).rfind("id= 2 valid= 1 source= 0 0 2 index= 0", 0), 0u)
        << text_of("local-sync-source", 2);

    // Source 2 (line 2, G.813/8262) active: a radio that starts taking the sync clock leaves
    // the transmitted quality to the transmit path, without a failing set.
    EXPECT_TRUE(test_wait_for([] { return active() == 2; }, 20000)) << active();
    EXPECT_EQ(DM_IntSet(radio_channel.c_str(), 0, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return value("local-sync-ssm-tx") == 11; }, 20000));
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_IntSet(radio_channel.c_str(), 3, DO_DEF), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(value("local-sync-ssm-tx"), 11u);
    EXPECT_EQ(test_unit_log_since(mark).find("LOCAL_SYNC_SSM_TX"), std::string::npos) << test_unit_log_since(mark);

    // The forced mode's alarm names the source as the command gave it.
    set_source(3, 1, SYNC_IF_TYPE_LINE, 3, 8);
    size_t events = settled_events();
    Printed forced = command(client, "set-sync-mode force 3");
    EXPECT_EQ(forced.retval, 0) << forced.text;
    EXPECT_TRUE(test_wait_for(
        [&] { return count_events("sync-node-mode-forced raised|3", events) == 1; }, 20000))
        << recorded();
    EXPECT_EQ(command(client, "set-sync-mode automatic").retval, 0);

    // rem-sync-conf: every source gone, every interface back on its local clock.
    EXPECT_EQ(DM_IntSet(sync_clock_port.c_str(), 4, DO_DEF), 0);
    Printed r = command(client, "rem-sync-conf");
    EXPECT_EQ(r.retval, 0) << r.text;
    EXPECT_EQ(setting(port(4, "clock-source")), 0u);
    EXPECT_EQ(setting(eth_clock), 0u);
    EXPECT_EQ(setting(stm_vc), 0u);
    EXPECT_EQ(setting(radio_channel), 0u);
    for (int n = 1; n <= 4; n++)
        EXPECT_NE(text_of("sync-source", n).find("valid= 0"), std::string::npos) << text_of("sync-source", n);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

int run_t1()
{
    network_type = 2;
    if (start_engine() != 0)
        return 10;
    EXPECT_EQ(SYNC_if_type_str(SYNC_IF_TYPE_LINE), std::string("T1"));
    EXPECT_EQ(SYNC_if_type_str(SYNC_IF_TYPE_STM_LINE), std::string("OC3 VC"));
    EXPECT_EQ(SYNC_if_type_str(SYNC_IF_TYPE_STM_PHY), std::string("OC3"));
    EXPECT_EQ(SYNC_if_type_str(9), std::string("Unknown"));
    // The default status of a T1 network is SMC.
    EXPECT_EQ(text_of("sync-source-status", 1), "SMC");
    // ESMC's conversions in a T1 network: PRC/PRS codes are SMC, 3 has none; SMC is sent as
    // Stratum3's code, a Stratum2 source as code 0.
    EXPECT_EQ(ESMC_quality_convert_esmc_to_radio(2), 12);
    EXPECT_EQ(ESMC_quality_convert_esmc_to_radio(15), 15);
    EXPECT_EQ(ESMC_quality_convert_esmc_to_radio(3), 16);
    EXPECT_EQ(ESMC_quality_convert_radio_to_esmc(12), 10);
    EXPECT_EQ(ESMC_quality_convert_radio_to_esmc(7), 0);
    EXPECT_EQ(ESMC_quality_convert_radio_to_esmc(11), 16);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

void prepare_root()
{
    unit_mkdirs(unit_path("/etc/qomd"));
    unit_mkdirs(unit_path("/tmp"));
}

}  // namespace

TEST(SyncEngine, SelectionTable)
{
    prepare_root();
    EXPECT_EQ(test_in_child(run_selection), 0);
}

TEST(SyncEngine, ClockSourceRulesAndPaths)
{
    prepare_root();
    EXPECT_EQ(test_in_child(run_rules), 0);
}

TEST(SyncEngine, ClockSourcesStandbyMainAndLocalTables)
{
    prepare_root();
    EXPECT_EQ(test_in_child(run_clock_sources), 0);
}

TEST(SyncEngine, T1Vocabulary)
{
    prepare_root();
    EXPECT_EQ(test_in_child(run_t1), 0);
}
