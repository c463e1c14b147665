// The QoS requests against the simulated NSM daemon: checks, the global flag and the
// scheduling mapping on the wire, a policer built and taken down as the bridge does it,
// the policy-map names in batches of ten, the global tables and port settings, and all of
// it saved by the daemons and found again when they start from the saved file.
#include "switchd_fixture.h"

#include "util/bytes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A policer as the bridge builds it: the policy map, a class map of all traffic and its
// police action (drop on excess, the largest excess burst); 0 or the first failure.
int bridge_policer(smi_api_client *h, const char *pmap, const char *cmap, uint32_t rate, uint32_t cbs)
{
    int rc = smi_qos_set_pmap_name(h, pmap);
    if (rc == 0)
        rc = smi_qos_set_cmap_name(h, cmap);
    if (rc == 0)
        rc = smi_qos_cmap_match_traffic_set(h, cmap, SMI_QOS_TRAFFIC_ALL, SMI_QOS_MATCH_TYPE_OR_PRIORITY);
    if (rc == 0)
        rc = smi_mls_qos_pmapc_police(h, cmap, pmap, rate, SMI_QOS_RATE_BPS, cbs, 16777200, SMI_QOS_EXD_ACT_DROP,
                                      SMI_RESUME_ON_CBS_BUCKET_SIZE);
    return rc;
}

}  // namespace

TEST_F(SwitchdTest, QosChecksAndWireForms)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    uint8_t names[SMI_QOS_PMAP_NAMES_SIZE];
    uint32_t v = 0;
    expect_refused({
        {"committed burst 0", [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 1000, 0, 0, 16777200, 1, 2); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 16777200>\n"},
        {"excess burst above", [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 1000, 0, 1, 16777201, 1, 2); }, -2,
         "\n\tError: Value [16777201] is out of range: <1 - 16777200>\n"},
        {"rate 0", [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 0, 0, 1, 1, 1, 2); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 1000000>\n"},
        {"rate unit 1", [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 1000, 1, 1, 1, 1, 2); }, -2, ""},
        {"exceed action 2", [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 1000, 0, 1, 1, 2, 2); }, -2, ""},
        {"flow-control mode before the rate unit",
         [&] { return smi_mls_qos_pmapc_police(h, "c", "p", 1000, 1, 1, 1, 1, 3); }, -2,
         "\n\tError: Value [3] is out of range: <0 - 2>\n"},
        {"null class map", [&] { return smi_mls_qos_pmapc_police(h, nullptr, "p", 1000, 0, 1, 1, 1, 2); }, -4, ""},
        {"deleting with a null class map", [&] { return smi_mls_qos_pmapc_del_cmap(h, nullptr, "p"); }, -1, ""},
        {"VLAN id before the bridge", [&] { return smi_qos_set_vlan_priority(h, nullptr, 0, 3); }, -2,
         "\n\tError: Value [0] is out of range: <1 - 4094>\n"},
        {"a later batch without a cursor", [&] { return smi_qos_get_policy_map_names(h, names, 0, nullptr); }, -1, ""},
        {"a policy-map name of 20", [&] { return smi_qos_set_pmap_name(h, "abcdefghijklmnopqrst"); }, -3,
         "\n\tError: Length of the string exceeds the limit\n"},
        {"weight 33", [&] { return smi_mls_qos_set_queue_weight(h, 1, 33); }, -2,
         "\n\tError: Value [33] is out of range: <1 - 32>\n"},
        {"match mode 3 to set", [&] { return smi_qos_cmap_match_traffic_set(h, "c", 0, 3); }, -2,
         "\n\tError: Value [3] is out of range: <0 - 2>\n"},
        {"no traffic-shape output", [&] { return smi_qos_get_traffic_shape(h, "eth1", &v, nullptr); }, -1, ""},
    });

    // The body, or a run of it.
    struct Sent {
        const char *what;
        std::function<int()> call;
        std::string body;
        bool whole = false;
    } sent_cases[] = {
        {"QoS off: one TLV", [&] { return smi_qos_global_disabled(h); }, "001d000800000001", true},
        {"QoS on: one TLV", [&] { return smi_qos_global_enable(h); }, "001d000800000000", true},
        {"scheduling 0 goes out as 1", [&] { return smi_qos_set_port_scheduling(h, "eth1", 0); }, "000d000501"},
        {"scheduling 16 goes out as 0", [&] { return smi_qos_set_port_scheduling(h, "eth1", 16); }, "000d000500"},
        {"scheduling 3 as it is", [&] { return smi_qos_set_port_scheduling(h, "eth1", SMI_QOS_QUEUE3); },
         "000d000503"},
        {"queue and weight in one byte each", [&] { return smi_mls_qos_set_queue_weight(h, 2, 4); },
         "0013000502" "0018000504"},
        {"the first batch: the marker and the first flag",
         [&] { return smi_qos_get_policy_map_names(h, names, 1, nullptr); }, "001f0005" "0003000800000001"},
    };
    for (auto &c : sent_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), 0);
        std::string body = smi_test_body(last_request());
        if (c.whole) {
            EXPECT_EQ(body, c.body);
        } else {
            EXPECT_NE(body.find(c.body), std::string::npos) << body;
        }
    }
    EXPECT_EQ(smi_test_tags(last_request()), "31,s3");

    // The mapping back: a received 0 reads 16, 1 reads 1.
    uint8_t mode = 0;
    ASSERT_EQ(smi_qos_set_port_scheduling(h, "eth2", 16), 0);
    ASSERT_EQ(smi_qos_get_port_scheduling(h, "eth2", &mode), 0);
    EXPECT_EQ(mode, 16);
    ASSERT_EQ(smi_qos_set_port_scheduling(h, "eth2", 1), 0);
    ASSERT_EQ(smi_qos_get_port_scheduling(h, "eth2", &mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST_F(SwitchdTest, APolicerIsBuiltAttachedReadAndTakenDown)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    ASSERT_EQ(bridge_policer(h, "pol1", "cls1", 64000, 32000), 0);
    EXPECT_EQ(smi_test_tags(last_request()), "1,3,7,8,9,10,11,12");
    ASSERT_EQ(smi_qos_set_port_service_policy(h, "eth1", "pol1"), 0);
    ASSERT_EQ(smi_qos_set_port_service_policy(h, "eth2", "pol1"), 0);

    uint32_t rate = 0, unit = 9, cbs = 0, ebs = 0, exceed = 0, fc = 0, match = 1, traffic = 0;
    ASSERT_EQ(smi_mls_qos_pmapc_police_get(h, "cls1", "pol1", &rate, &unit, &cbs, &ebs, &exceed, &fc), 0);
    EXPECT_EQ(std::vector<uint32_t>({rate, unit, cbs, ebs, exceed, fc}),
              std::vector<uint32_t>({64000, 0, 32000, 16777200, 1, 2}));
    ASSERT_EQ(smi_qos_cmap_match_traffic_get(h, "cls1", &match, &traffic), 0);
    EXPECT_EQ(match, 1u);
    EXPECT_EQ(traffic, uint32_t(SMI_QOS_TRAFFIC_ALL));
    smi_qos_pmap pmap;
    ASSERT_EQ(smi_qos_get_policy_map(h, "pol1", &pmap), 0);
    EXPECT_EQ(smi_qos_pmap_attached(&pmap), 2u);
    char cls[SMI_QOS_NAME_SIZE];
    smi_qos_pmap_class(&pmap, 0, cls, sizeof cls);
    EXPECT_STREQ(cls, "cls1");
    smi_qos_pmap_class(&pmap, 1, cls, sizeof cls);
    EXPECT_STREQ(cls, "");
    char attached[SMI_QOS_NAME_SIZE];
    ASSERT_EQ(smi_qos_get_port_service_policy(h, "eth2", attached), 0);
    EXPECT_STREQ(attached, "pol1");

    // Taken down in the bridge's order; a map in use is refused by the daemon.
    EXPECT_EQ(smi_qos_pmap_delete(h, "pol1"), -18);
    ASSERT_EQ(smi_qos_unset_port_service_policy(h, "eth1", "pol1"), 0);
    ASSERT_EQ(smi_qos_unset_port_service_policy(h, "eth2", "pol1"), 0);
    ASSERT_EQ(smi_mls_qos_pmapc_del_cmap(h, "cls1", "pol1"), 0);
    ASSERT_EQ(smi_qos_delete_cmap_name(h, "cls1"), 0);
    ASSERT_EQ(smi_qos_pmap_delete(h, "pol1"), 0);
    EXPECT_EQ(smi_qos_get_policy_map(h, "pol1", &pmap), -17);
    uint8_t record[SMI_QOS_CMAP_SIZE];
    EXPECT_EQ(smi_qos_get_cmap_name(h, "cls1", record), -17);
}

TEST_F(SwitchdTest, PolicyMapNamesComeInBatchesOfTen)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(smi_qos_set_pmap_name(h, ("pm" + std::string(i < 10 ? "0" : "") + std::to_string(i)).c_str()), 0);
    uint8_t names[SMI_QOS_PMAP_NAMES_SIZE];
    char cursor[SMI_QOS_NAME_SIZE] = "";
    auto slot = [&](int i) { return std::string(reinterpret_cast<const char *>(names + SMI_QOS_NAME_SIZE * i)); };
    ASSERT_EQ(smi_qos_get_policy_map_names(h, names, 1, cursor), 0);
    EXPECT_EQ(slot(0), "pm00");
    EXPECT_EQ(slot(9), "pm09");
    EXPECT_STREQ(cursor, "pm09");
    ASSERT_EQ(smi_qos_get_policy_map_names(h, names, 0, cursor), 0);
    EXPECT_EQ(smi_test_tags(last_request()), "1,31,s3");
    EXPECT_EQ(slot(0), "pm10");
    EXPECT_EQ(slot(1), "pm11");
    EXPECT_EQ(slot(2), "");
    EXPECT_STREQ(cursor, "");
}

TEST_F(SwitchdTest, QosTablesAndPortSettingsReadBack)
{
    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    ASSERT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), 0);
    uint8_t status = 9;
    ASSERT_EQ(smi_qos_global_enable(h), 0);
    ASSERT_EQ(smi_qos_get_global_status(h, &status), 0);
    EXPECT_EQ(status, 1);

    ASSERT_EQ(smi_qos_global_cos_to_queue(h, 7, 3), 0);
    ASSERT_EQ(smi_qos_global_dscp_to_queue(h, 63, 2), 0);
    ASSERT_EQ(smi_mls_qos_set_queue_weight(h, 3, 32), 0);
    uint8_t cos[SMI_COS_TBL_SIZE], dscp[SMI_DSCP_TBL_SIZE], weights[SMI_QOS_WEIGHT_TBL_SIZE];
    ASSERT_EQ(smi_qos_get_cos_to_queue(h, cos), 0);
    EXPECT_EQ(std::vector<uint8_t>(cos, cos + 8), std::vector<uint8_t>({0, 0, 1, 1, 2, 2, 3, 3}));
    ASSERT_EQ(smi_qos_get_dscp_to_queue(h, dscp), 0);
    EXPECT_EQ(dscp[63], 2);
    EXPECT_EQ(dscp[62], 0);
    ASSERT_EQ(smi_mls_qos_get_queue_weight(h, weights), 0);
    EXPECT_EQ(be_get32(weights + 12), 32u);
    EXPECT_EQ(be_get32(weights), 1u);
    // A failed table read leaves the table zeroed.
    cmd("status 463 -7");
    EXPECT_EQ(smi_qos_get_cos_to_queue(h, cos), -7);
    EXPECT_EQ(std::vector<uint8_t>(cos, cos + 8), std::vector<uint8_t>(8, 0));

    uint8_t prio = 0;
    ASSERT_EQ(smi_qos_set_vlan_priority(h, "1", 100, 5), 0);
    ASSERT_EQ(smi_qos_get_vlan_priority(h, "1", 100, &prio), 0);
    EXPECT_EQ(prio, 5);
    ASSERT_EQ(smi_qos_unset_vlan_priority(h, "1", 100), 0);
    EXPECT_EQ(smi_qos_get_vlan_priority(h, "1", 100, &prio), -15);

    uint32_t v = 0, w = 0;
    expect_read_back({
        {"trust", [&] { return smi_qos_set_trust_state(h, "eth3", SMI_QOS_TRUST_BOTH); },
         [&](uint32_t *o) { return smi_qos_get_trust_state(h, "eth3", o); }, 3},
        {"default user priority", [&] { return smi_qos_set_default_user_priority(h, "eth3", 7); },
         [&](uint32_t *o) { return smi_qos_get_default_user_priority(h, "eth3", o); }, 7},
        {"regenerated priority", [&] { return smi_vlan_port_set_regen_user_priority(h, "eth3", 2, 6); },
         [&](uint32_t *o) { return smi_vlan_port_get_regen_user_priority(h, "eth3", 2, o); }, 6},
        {"VLAN priority override", [&] { return smi_qos_set_port_vlan_priority_override(h, "eth3", 3); },
         [&](uint32_t *o) { return smi_qos_get_port_vlan_priority_override(h, "eth3", o); }, 3},
        {"destination-address override", [&] { return smi_qos_set_port_da_priority_override(h, "eth3", 2); },
         [&](uint32_t *o) { return smi_qos_get_port_da_priority_override(h, "eth3", o); }, 2},
    });
    ASSERT_EQ(smi_qos_set_traffic_shape(h, "eth4", 50000, 0), 0);
    ASSERT_EQ(smi_qos_get_traffic_shape(h, "eth4", &v, &w), 0);
    EXPECT_EQ(v, 50000u);
    ASSERT_EQ(smi_qos_unset_traffic_shape(h, "eth4"), 0);
    ASSERT_EQ(smi_qos_get_traffic_shape(h, "eth4", &v, &w), 0);
    EXPECT_EQ(v, 0u);
    uint8_t flag = 0;
    ASSERT_EQ(smi_qos_set_force_trust_cos(h, "eth4", 1), 0);
    ASSERT_EQ(smi_qos_get_force_trust_cos(h, "eth4", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(smi_qos_set_trust_state(h, "eth9", 1), -10);
}

namespace {

const char *const SAVED_ROLES[] = {"HSL", "imi", "nsm", "imish"};

// sim-switchd laid into the root under the daemons' names, as a unit's start lays it.
bool lay_daemons(const std::string &root)
{
    const std::string sbin = root + "/usr/local/sbin/", exe = test_build_dir() + "/sim/sim-switchd";
    if (test_run({"mkdir", "-p", sbin}, nullptr) != 0)
        return false;
    for (const char *name : SAVED_ROLES) {
        std::remove((sbin + name).c_str());
        if (link(exe.c_str(), (sbin + name).c_str()) != 0 && test_run({"cp", exe, sbin + name}, nullptr) != 0)
            return false;
    }
    return true;
}

// HSL (keeping the last run's state when warm), imi with the saved file and nsm, daemonised.
void start_daemons(const std::string &root, bool warm)
{
    const std::string sbin = root + "/usr/local/sbin/";
    std::string out;
    ASSERT_EQ(test_run(warm ? std::vector<std::string>{sbin + "HSL", "-W", "-d"}
                            : std::vector<std::string>{sbin + "HSL", "-d"},
                       &out),
              0)
        << out;
    ASSERT_EQ(test_run({sbin + "imi", "-d", "-f", root + "/etc/ZebOS.conf"}, &out), 0) << out;
    ASSERT_EQ(test_run({sbin + "nsm", "-d"}, &out), 0) << out;
}

void stop_daemons(const std::string &root)
{
    for (const char *name : {"nsm", "imi", "HSL"}) {
        const pid_t pid = pid_t(std::atoi(test_read_file(root + "/var/run/switchd-" + name + ".pid").c_str()));
        if (pid <= 0 || kill(pid, SIGTERM) != 0)
            continue;
        EXPECT_TRUE(test_wait_for([pid] { return test_process_ended(pid); })) << name;
    }
}

}  // namespace

// What the QoS requests made is in the daemons' saved file ("write" in their shell) and comes
// back whole when they start again from it (cold: imi loads the file; warm: HSL keeps the
// running text): the state, the running text and the answers of the reads are those before.
// A line the daemons cannot read in the file is passed over.
TEST_F(SwitchdTest, QosConfigurationComesBackFromTheSavedFile)
{
    // The daemons as a unit runs them replace the plain simulator of the fixture.
    kill(sim_, SIGTERM);
    waitpid(sim_, nullptr, 0);
    sim_ = -1;
    for (const char *file : {"/etc/ZebOS.conf", "/var/run/switchd.running", "/var/run/switchd.running.spare"})
        std::remove((root_ + file).c_str());
    ASSERT_TRUE(lay_daemons(root_));
    ASSERT_NO_FATAL_FAILURE(start_daemons(root_, false));
    const std::string ctl = root_ + "/sim/switchd.ctl";

    smi_api_client *h = open(1u << SMI_AC_NSM_MODULE);
    ASSERT_EQ(smi_bridge_add(h, "1", SMI_BRIDGE_MSTP, 0), 0);
    ASSERT_EQ(smi_qos_global_enable(h), 0);
    // The management policer as the bridge builds it, attached to two ports.
    ASSERT_EQ(bridge_policer(h, "__mgmt_pmap", "__mgmt_cmap", 2000, 16527200), 0);
    ASSERT_EQ(smi_qos_set_port_service_policy(h, "eth7", "__mgmt_pmap"), 0);
    ASSERT_EQ(smi_qos_set_port_service_policy(h, "eth6", "__mgmt_pmap"), 0);
    // A policy map of three classes in the order they joined (the middle one without a
    // policer), one with none, and a class map in no policy map.
    ASSERT_EQ(smi_qos_set_pmap_name(h, "users"), 0);
    ASSERT_EQ(smi_qos_set_pmap_name(h, "empty"), 0);
    for (const char *c : {"zeta", "alpha", "mid", "alone"})
        ASSERT_EQ(smi_qos_set_cmap_name(h, c), 0);
    ASSERT_EQ(smi_qos_cmap_match_traffic_set(h, "zeta", 0x30, 2), 0);
    ASSERT_EQ(smi_mls_qos_pmapc_police(h, "zeta", "users", 64, SMI_QOS_RATE_BPS, 16655200, 1000, 3, 0), 0);
    ASSERT_EQ(smi_mls_qos_pmapc_set_cmap(h, "mid", "users"), 0);
    ASSERT_EQ(smi_mls_qos_pmapc_police(h, "alpha", "users", 1000000, SMI_QOS_RATE_BPS, 1, 16777200, 1, 1), 0);
    ASSERT_EQ(smi_qos_set_port_service_policy(h, "eth3", "users"), 0);
    // The ports' settings, a VLAN priority, a frame type's queue.
    ASSERT_EQ(smi_qos_set_trust_state(h, "eth3", SMI_QOS_TRUST_DSCP), 0);
    ASSERT_EQ(smi_vlan_port_set_regen_user_priority(h, "eth3", 2, 6), 0);
    ASSERT_EQ(smi_qos_set_port_scheduling(h, "eth4", SMI_QOS_QUEUE3), 0);
    ASSERT_EQ(smi_qos_set_traffic_shape(h, "eth4", 50000, 0), 0);
    ASSERT_EQ(smi_qos_set_default_user_priority(h, "eth5", 5), 0);
    ASSERT_EQ(smi_qos_set_force_trust_cos(h, "eth5", 1), 0);
    ASSERT_EQ(smi_qos_set_port_vlan_priority_override(h, "eth5", SMI_QOS_VLAN_PRI_OVERRIDE_BOTH), 0);
    ASSERT_EQ(smi_qos_set_port_da_priority_override(h, "eth5", SMI_QOS_DA_PRI_OVERRIDE_QUEUE), 0);
    ASSERT_EQ(smi_qos_set_vlan_priority(h, "1", 100, 6), 0);
    ASSERT_EQ(smi_qos_set_frame_type_priority_override(h, 2, 3), 0);
    // A name the saved text could not hold as one word is refused, and nothing is made.
    EXPECT_EQ(smi_qos_set_pmap_name(h, "two words"), -22);
    EXPECT_EQ(smi_qos_set_cmap_name(h, "tab\there"), -22);

    const std::string state = test_sim_ask(ctl, "state", true);
    EXPECT_EQ(state.find("two words"), std::string::npos) << state;
    std::string out;
    ASSERT_EQ(test_run({root_ + "/usr/local/sbin/imish"}, &out, {}, "enable\nwrite\n"), 0) << out;
    const std::string saved = test_read_file(root_ + "/etc/ZebOS.conf");
    for (const char *line : {"class-map __mgmt_cmap traffic 65536 match 1\n", "policy-map __mgmt_pmap\n",
                             "interface eth7 service-policy __mgmt_pmap\n", "qos vlan-priority 100 6\n",
                             "qos frame-type-queue 0 0 3 0\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    EXPECT_LT(saved.find("policy-map users class zeta police"), saved.find("policy-map users class mid\n")) << saved;
    EXPECT_LT(saved.find("policy-map users class mid\n"), saved.find("policy-map users class alpha police"))
        << saved;
    // The text ends as the bridge's check of the file wants it.
    EXPECT_EQ(saved.substr(saved.size() - 6), "!\nend\n");

    // Lines that name nothing, or what is not there, in the file: passed over.
    std::string damaged = saved;
    damaged.insert(damaged.rfind("!\nend\n"),
                   "class-map\npolicy-map\ninterface eth2 service-policy nothing\ninterface eth2 qos trust\n"
                   "qos vlan-priority\nqos frame-type-queue\n"
                   "bridge 1 static-priority-override mac-address zz11.2233.4455 interface eth3 vlan 1 priority 3\n");
    test_write_file(root_ + "/etc/ZebOS.conf", damaged);

    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm: the running text" : "cold: the saved file");
        stop_daemons(root_);
        ASSERT_NO_FATAL_FAILURE(start_daemons(root_, warm));
        EXPECT_EQ(test_sim_ask(ctl, "state", true), state);
        EXPECT_EQ(test_read_file(root_ + "/var/run/switchd.running"), saved);

        smi_api_client *again = open(1u << SMI_AC_NSM_MODULE);
        uint32_t rate = 0, unit = 9, cbs = 0, ebs = 0, exceed = 0, fc = 9, match = 3, traffic = 0;
        ASSERT_EQ(smi_mls_qos_pmapc_police_get(again, "zeta", "users", &rate, &unit, &cbs, &ebs, &exceed, &fc), 0);
        EXPECT_EQ(std::vector<uint32_t>({rate, unit, cbs, ebs, exceed, fc}),
                  std::vector<uint32_t>({64, 0, 16655200, 1000, 3, 0}));
        ASSERT_EQ(smi_qos_cmap_match_traffic_get(again, "zeta", &match, &traffic), 0);
        EXPECT_EQ(std::vector<uint32_t>({match, traffic}), std::vector<uint32_t>({2, 0x30}));
        EXPECT_EQ(smi_mls_qos_pmapc_police_get(again, "mid", "users", &rate, &unit, &cbs, &ebs, &exceed, &fc), -17);
        smi_qos_pmap pmap;
        ASSERT_EQ(smi_qos_get_policy_map(again, "__mgmt_pmap", &pmap), 0);
        EXPECT_EQ(smi_qos_pmap_attached(&pmap), 2u);
        char name[SMI_QOS_NAME_SIZE];
        ASSERT_EQ(smi_qos_get_port_service_policy(again, "eth6", name), 0);
        EXPECT_STREQ(name, "__mgmt_pmap");
        uint8_t status = 0;
        ASSERT_EQ(smi_qos_get_global_status(again, &status), 0);
        EXPECT_EQ(status, 1);
        // What the bridge does next with the management policer goes through: detached,
        // built again over the one that is there, attached to one port more.
        ASSERT_EQ(smi_qos_unset_port_service_policy(again, "eth7", "__mgmt_pmap"), 0);
        ASSERT_EQ(bridge_policer(again, "__mgmt_pmap", "__mgmt_cmap", 2000, 16527200), 0);
        for (const char *port : {"eth7", "eth5"})
            ASSERT_EQ(smi_qos_set_port_service_policy(again, port, "__mgmt_pmap"), 0) << port;
        ASSERT_EQ(smi_qos_unset_port_service_policy(again, "eth5", "__mgmt_pmap"), 0);
        // Back as it was: the running text the next warm start takes is the saved one.
        EXPECT_TRUE(test_wait_for([&] { return test_read_file(root_ + "/var/run/switchd.running") == saved; }))
            << test_read_file(root_ + "/var/run/switchd.running");
    }
    // A change nobody opened the running text after is in it once the daemons end: the next
    // warm start has it.
    ASSERT_EQ(smi_qos_set_vlan_priority(open(1u << SMI_AC_NSM_MODULE), "1", 101, 5), 0);
    stop_daemons(root_);
    ASSERT_NO_FATAL_FAILURE(start_daemons(root_, true));
    EXPECT_NE(test_read_file(root_ + "/var/run/switchd.running").find("qos vlan-priority 101 5\n"), std::string::npos)
        << test_read_file(root_ + "/var/run/switchd.running");
    stop_daemons(root_);
}
