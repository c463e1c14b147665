// The trap filter on an engine of its own beside a stand-in snmp entity (the managers'
// parameters as the snmp module has them) and the management address: which manager gets
// which record, and the 236-byte record field by field, on a stand-alone unit and on the
// units of a shelf; the heartbeats the snmp compute raises, tick by tick; the monitor of a
// tree without the bridge; then the SNMPv3 user's lines and its enciphered password.
#include "SNMP/snmp.h"
#include "SNMP/trap_param.h"
#include "SNMP/v3_user.h"

#include "engine/vrex.h"
#include "engine/notify.h"
#include "engine/xml_parse.h"
#include "support/radio_stand_ins.h"
#include "support/snmp_stand_ins.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/cipher.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace {

ENTITY_ID snmp_id = 0, alarm_server = 0;

// The heartbeats raised ("heartbeat" instances, in order) and the reports the alarm server
// got of them: (instance, trap code).
std::mutex seen_lock;
std::vector<int> &raised = *new std::vector<int>();
std::vector<std::pair<int, uint32_t>> &reported = *new std::vector<std::pair<int, uint32_t>>();

int heartbeat_raised(ENTITY_ID, int instance, int)
{
    std::lock_guard<std::mutex> g(seen_lock);
    raised.push_back(instance);
    return 0;
}
DM_ALARM_DESC heartbeat_desc = {nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, heartbeat_raised,
                                nullptr, nullptr, 0, 0, 0, nullptr};

int server_notify(ENTITY_ID, ENTITY_ID, const char *param, int index, uint32_t, int type, void *data)
{
    if (type == NOTIFY_EVENT && param != nullptr && std::strcmp(param, "heartbeat") == 0) {
        std::lock_guard<std::mutex> g(seen_lock);
        reported.emplace_back(index, static_cast<DM_AlarmNotify *>(data)->trap);
    }
    return 0;
}

int build(uint32_t)
{
    int id = snmp_stand_in_tree(0, 31, &heartbeat_desc);
    if (id <= 0)
        return -1;
    snmp_id = ENTITY_ID(id);
    if (DM_CreateEntity("alarm-server", "alarm-server", nullptr, nullptr, nullptr, server_notify, nullptr) != OK ||
        (id = DM_CreateInstance("alarm-server", DM_ROOT_ID, 0)) <= 0)
        return -1;
    alarm_server = ENTITY_ID(id);
    DM_AlarmSetServer(alarm_server);
    // The port whose link traps carry its admin value.
    return test_stand_in("eth-port", "", 0, {{"admin", 3}}) > 0 ? 0 : -1;
}

// The board's identity as the snmp Init reads it, and the SNMP mode taken from it.
void identity(uint32_t slot, uint32_t hw_mode, uint32_t xc_role)
{
    ENTITY_ID board = 0;
    ASSERT_EQ(DM_EntityFind("/platform/idc-board", &board), 0);
    ASSERT_EQ(DM_IntSetByName(board, "slot-id", 0, slot, DO_MEM), 0);
    ASSERT_EQ(DM_IntSetByName(board, "hw-mode", 0, hw_mode, DO_MEM), 0);
    ASSERT_EQ(DM_IntSetByName(board, "xc-role", 0, xc_role, DO_MEM), 0);
    SNMP_read_mode();
}

void set_int(const char *name, int index, uint32_t value)
{
    ASSERT_EQ(DM_IntSetByName(snmp_id, name, index, value, DO_MEM), 0) << name;
}
void set_text(const char *name, int index, const std::string &text)
{
    ASSERT_EQ(DM_BufferSetByName(snmp_id, name, index, int(text.size()) + 1, text.c_str(), DO_MEM), 0) << name;
}

struct Record {
    uint8_t b[SM_AS_ALARM_REC_SIZE] = {};
    Record(uint32_t trap, uint32_t state, uint32_t severity, uint32_t group, uint32_t instance = 1)
    {
        be_put32(b + SM_AS_REC_TRAP, trap);
        be_put32(b + SM_AS_REC_STATE, state);
        be_put32(b + SM_AS_REC_SEVERITY, state == 1 ? severity : 5);
        be_put32(b + SM_AS_REC_GROUP, group);
        be_put32(b + SM_AS_REC_INSTANCE, instance);
        std::strcpy(reinterpret_cast<char *>(b + SM_AS_REC_NAME), "ext-in-alarm");
    }
};

// The managers (1..4) that take the record.
std::string takers(const Record &r)
{
    std::string who;
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++) {
        SM_TRAP_DEST out{nullptr, 0};
        if (TRAP_filter_alarm(m, r.b, &out, reinterpret_cast<void *>(uintptr_t(snmp_id))) == 0) {
            who += std::to_string(m);
            EXPECT_EQ(out.size, uint32_t(SNMP_TRAP_PARAM_SIZE));
            free(out.data);
        } else {
            EXPECT_EQ(out.data, nullptr);
        }
    }
    return who;
}

// The record manager m gets ("" when refused).
std::string record_for(int m, const Record &r)
{
    SM_TRAP_DEST out{nullptr, 0};
    if (TRAP_filter_alarm(m, r.b, &out, reinterpret_cast<void *>(uintptr_t(snmp_id))) != 0)
        return "";
    std::string bytes(static_cast<char *>(out.data), out.size);
    free(out.data);
    return bytes;
}
std::string text_at(const std::string &rec, size_t at) { return std::string(rec.c_str() + at); }
uint32_t word_at(const std::string &rec, size_t at) { return be_get32(reinterpret_cast<const uint8_t *>(rec.data() + at)); }

// The one engine of the program, built by the first test that needs it.
void engine()
{
    static bool built = false;
    if (!built) {
        ASSERT_EQ(DM_Init(build, 0), 0);
    }
    built = true;
}

// The lines of a directive family in the root's snmpd.conf, commented ones with their "#".
std::vector<std::string> family(const std::string &tag)
{
    std::vector<std::string> out;
    std::istringstream in(test_read_file(unit_root() + "/etc/snmp/snmpd.conf"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(tag + " ", 0) == 0 || line.rfind("#" + tag + " ", 0) == 0)
            out.push_back(line);
    return out;
}

TEST(TrapFilter, ManagersFiltersAndTheRecordOnAStandAloneUnitAndOnAShelf)
{
    engine();
    RC5_Init();
    // Without the instance's user data nothing is sent.
    EXPECT_EQ(takers(Record(1, 1, 1, 1)), "");
    uint8_t stored[SNMP_V3_PASSWORD_BUF];
    SNMP_v3_encipher("trap-pass-31-characters-long-xx", stored);
    ASSERT_EQ(DM_BufferSetByName(snmp_id, "v3-password", 0, sizeof stored, stored, DO_MEM), 0);
    ASSERT_EQ(SNMP_v3_user_data_init(snmp_id), 0);

    // Stand-alone: only enabled managers with an address.
    EXPECT_EQ(takers(Record(1, 1, 1, 1)), "");
    set_int("trap-manager", 2, 0x7f000001);
    set_int("trap-port", 2, 1162);
    set_text("trap-community", 2, "public2");
    set_text("trap-clli", 2, "CLLI-2");
    set_text("v3-username", 0, "v3user");
    set_int("trap-manager", 3, 0x7f000003);
    set_int("trap-admin", 3, 3);
    EXPECT_EQ(takers(Record(1, 1, 1, 1)), "2");
    EXPECT_EQ(takers(Record(0, 1, 1, 1)), "");  // trap code 0: never

    // Severity filter 2: the raise of a critical alarm, not its clear; 34 both.
    set_int("trap-group-filter", 2, 0);
    set_int("trap-severity-filter", 2, 2);
    struct Case {
        Record rec;
        uint32_t group_filter, severity_filter;
        const char *who;
    } cases[] = {
        {Record(1, 1, 1, 0), 0, 2, "2"},   {Record(1, 0, 1, 0), 0, 2, ""},   {Record(1, 1, 1, 0), 0, 34, "2"},
        {Record(2, 0, 1, 0), 0, 34, "2"},  {Record(1, 1, 2, 0), 0, 2, ""},   {Record(1, 1, 1, 0), 31, 34, ""},
        {Record(1, 1, 1, 3), 4, 63, "2"},  {Record(1, 1, 1, 3), 3, 63, ""},  {Record(9, 1, 1, 0), 1, 0, "2"},
        {Record(3, 1, 1, 0, 2), 1, 0, "2"}, {Record(3, 1, 1, 0, 1), 0, 63, ""}, {Record(3, 1, 1, 0, 3), 0, 63, ""},
    };
    for (const Case &c : cases) {
        set_int("trap-group-filter", 2, c.group_filter);
        set_int("trap-severity-filter", 2, c.severity_filter);
        EXPECT_EQ(takers(c.rec), c.who) << "trap " << be_get32(c.rec.b + SM_AS_REC_TRAP) << " group filter "
                                        << c.group_filter << " severity filter " << c.severity_filter;
    }

    // The record, field by field.
    set_int("trap-group-filter", 2, 0);
    set_int("trap-severity-filter", 2, 63);
    std::string rec = record_for(2, Record(1, 1, 1, 1));
    ASSERT_EQ(rec.size(), size_t(SNMP_TRAP_PARAM_SIZE));
    EXPECT_EQ(text_at(rec, 0), "127.0.0.1");
    EXPECT_EQ(word_at(rec, 16), 1162u);
    EXPECT_EQ(text_at(rec, 20), "public2");
    EXPECT_EQ(text_at(rec, 52), "CLLI-2");
    EXPECT_EQ(word_at(rec, 152), 1u);
    EXPECT_EQ(text_at(rec, 156), "v3user");
    EXPECT_EQ(text_at(rec, 188), "trap-pass-31-characters-long-xx");
    EXPECT_EQ(word_at(rec, 220), 3u);
    EXPECT_EQ(word_at(rec, 224), 0u);
    EXPECT_EQ(word_at(rec, 228), 0x0a000002u);
    EXPECT_EQ(word_at(rec, 232), 0u);
    // A link trap carries the admin value of the port that raised it.
    ENTITY_ID port = 0;
    ASSERT_EQ(DM_EntityFind("/eth-port", &port), 0);
    Record link(6, 1, 4, 1);
    be_put32(link.b + SM_AS_REC_ENTITY, port);
    EXPECT_EQ(word_at(record_for(2, link), 232), 3u);

    // The filter keeps the settings it read until something they came from changes: every
    // change shows in the next record, the management address (another instance) too.
    set_text("trap-community", 2, "public2-new");
    set_int("trap-port", 2, 2162);
    ENTITY_ID mng = 0;
    ASSERT_EQ(DM_EntityFind("/management/networking/ip-address", &mng), 0);
    ASSERT_EQ(DM_IntSetByName(mng, "ip-address", 0, 0x0a000009, DO_MEM), 0);
    rec = record_for(2, Record(1, 1, 1, 1));
    EXPECT_EQ(text_at(rec, 20), "public2-new");
    EXPECT_EQ(word_at(rec, 16), 2162u);
    EXPECT_EQ(word_at(rec, 228), 0x0a000009u);
    set_int("trap-admin", 2, 3);
    EXPECT_EQ(takers(Record(1, 1, 1, 1)), "");
    set_int("trap-admin", 2, 2);
    EXPECT_EQ(takers(Record(1, 1, 1, 1)), "2");

    // Shelf extension in slot 4: manager 1 only, the main unit's proxy address and the
    // internal community of the secrets file; without that file no record is made.
    unlink((unit_root() + "/etc/qomd/snmp_secrets").c_str());
    identity(4, 1, 1);
    EXPECT_EQ(SNMP_mode(), 2);
    EXPECT_EQ(takers(Record(1, 1, 1, 0)), "");
    test_write_file(unit_root() + "/etc/qomd/snmp_secrets", "internal-read-community inner_pe\n");
    set_int("trap-port", 1, 162);  // the settings are read again
    EXPECT_EQ(takers(Record(1, 1, 1, 0)), "1");
    rec = record_for(1, Record(1, 1, 1, 0));
    EXPECT_EQ(text_at(rec, 0), "192.0.2.1");
    EXPECT_EQ(word_at(rec, 16), 1u);
    EXPECT_EQ(text_at(rec, 20), "inner_pe_4");
    EXPECT_EQ(takers(Record(3, 1, 1, 0, 1)), "");  // no heartbeats from an extension
    // Shelf main unit: heartbeats to their manager alone, the rest to manager 1.
    identity(1, 1, 0);
    EXPECT_EQ(SNMP_mode(), 1);
    EXPECT_EQ(takers(Record(3, 1, 1, 0, 2)), "2");
    EXPECT_EQ(takers(Record(1, 1, 1, 0)), "1");
    identity(0, 0, 0);
    EXPECT_EQ(SNMP_mode(), 0);
}

// The directive lines of a shelf's units: the main unit in slot 1 (its own and slot 3's
// management addresses set) answers for every slot and proxies to them over the internal
// network; an extension keeps only the internal lines. The internal communities are the
// secrets file's: without them nothing is written.
TEST(SnmpConf, TheLinesOfAShelfsMainUnitAndOfAnExtension)
{
    engine();
    std::string root = unit_root();
    unit_mkdirs(root + "/etc/snmp");
    unit_mkdirs(root + "/etc/qomd");
    std::string shipped = test_read_file(test_source_dir() + "/etc/etc/snmp/snmpd.conf");
    ASSERT_FALSE(shipped.empty());
    test_write_file(root + "/etc/snmp/snmpd.conf", shipped);
    unlink((root + "/etc/qomd/snmp_secrets").c_str());
    ENTITY_ID mng = 0;
    ASSERT_EQ(DM_EntityFind("/management/networking/ip-address", &mng), 0);
    ASSERT_EQ(DM_IntSetByName(mng, "ip-address", 0, 0x0a000001, DO_MEM), 0);
    ASSERT_EQ(DM_IntSetByName(mng, "slots-ip-address", 1, 0x0a000001, DO_MEM), 0);
    ASSERT_EQ(DM_IntSetByName(mng, "slots-ip-address", 3, 0x0a000003, DO_MEM), 0);
    identity(1, 1, 0);
    ASSERT_EQ(SNMP_mode(), 1);
    EXPECT_EQ(SNMP_UpdateCom2SecTag("R", "W"), -1);
    EXPECT_EQ(test_read_file(root + "/etc/snmp/snmpd.conf"), shipped);
    test_write_file(root + "/etc/qomd/snmp_secrets", "internal-read-community vod_pe\ninternal-write-community vod_pq\n");

    ASSERT_EQ(SNMP_UpdateCom2SecTag("R", "W"), 0);
    const std::vector<std::string> com2sec = {
        "com2sec -Cn vod_pe_shelf_6 NB-40-Sec-Ro_6 default R_6 ",
        "com2sec -Cn vod_pq_shelf_6 NB-40-Sec-Rw_6 default W_6 ",
        "com2sec -Cn vod_pe_shelf_5 NB-40-Sec-Ro_5 default R_5 ",
        "com2sec -Cn vod_pq_shelf_5 NB-40-Sec-Rw_5 default W_5 ",
        "com2sec -Cn vod_pe_shelf_56 NB-40-Sec-Ro_5 default R_56",
        "com2sec -Cn vod_pq_shelf_56 NB-40-Sec-Rw_5 default W_56",
        "com2sec -Cn vod_pe_shelf_4 NB-40-Sec-Ro_4 default R_4 ",
        "com2sec -Cn vod_pq_shelf_4 NB-40-Sec-Rw_4 default W_4 ",
        "com2sec -Cn vod_pe_shelf_3 NB-40-Sec-Ro_3 default R_3 10.0.0.3/32",
        "com2sec -Cn vod_pq_shelf_3 NB-40-Sec-Rw_3 default W_3 10.0.0.3/32",
        "com2sec -Cn vod_pe_shelf_34 NB-40-Sec-Ro_3 default R_34",
        "com2sec -Cn vod_pq_shelf_34 NB-40-Sec-Rw_3 default W_34",
        "com2sec -Cn vod_pe_shelf_3 NB-40-Sec-Ro_3 default R 10.0.0.3/32",
        "com2sec -Cn vod_pq_shelf_3 NB-40-Sec-Rw_3 default W 10.0.0.3/32",
        "com2sec -Cn vod_pe_shelf_2 NB-40-Sec-Ro_2 default R_2 ",
        "com2sec -Cn vod_pq_shelf_2 NB-40-Sec-Rw_2 default W_2 ",
        "com2sec NB-40-Sec-Ro_1 default R_1 10.0.0.1/32",
        "com2sec NB-40-Sec-Rw_1 default W_1 10.0.0.1/32",
        "com2sec NB-40-Sec-Ro_1 default R_12",
        "com2sec NB-40-Sec-Rw_1 default W_12",
        "com2sec NB-40-Sec-Ro_1 default R 10.0.0.1/32",
        "com2sec NB-40-Sec-Rw_1 default W 10.0.0.1/32",
        "com2sec NB-40-Sec-Ro_1 default R 10.0.0.1/32",
        "com2sec NB-40-Sec-Rw_1 default W 10.0.0.1/32",
        "com2sec NB-40-Sec-Ro 192.0.2.0/24 vod_pe_1",
        "com2sec NB-40-Sec-Rw 192.0.2.0/24 vod_pq_1",
        "com2sec NB-40-Sec-Ro 192.0.2.0/24 vod_pe_12",
        "com2sec NB-40-Sec-Rw 192.0.2.0/24 vod_pq_12",
    };
    EXPECT_EQ(family("com2sec"), com2sec);
    // Every other slot's six proxy lines, the odd pairs' six more.
    ASSERT_EQ(SNMP_UpdateProxyTag("R", "W"), 0);
    std::vector<std::string> proxy = family("proxy");
    ASSERT_EQ(proxy.size(), 42u);
    EXPECT_EQ(proxy[0], "proxy -Cn vod_pe_shelf_2 -v2c -c vod_pe_2 192.0.2.2:161 .1.3");
    EXPECT_EQ(proxy[5], "proxy -Cn shelf_2 -v2c -c vod_pq_2 192.0.2.2:161 .1.0");
    EXPECT_EQ(proxy[12], "proxy -Cn vod_pe_shelf_34 -v2c -c vod_pe_34 192.0.2.102:161 .1.3");
    EXPECT_EQ(proxy[35], "proxy -Cn shelf_56 -v2c -c vod_pq_56 192.0.2.103:161 .1.0");
    EXPECT_EQ(proxy[41], "proxy -Cn shelf_6 -v2c -c vod_pq_6 192.0.2.6:161 .1.0");
    ASSERT_EQ(SNMP_UpdateGroupTag(), 0);
    EXPECT_EQ(family("group").size(), 32u);
    ASSERT_EQ(SNMP_UpdateAccessTag(1, "R", "W"), 0);
    std::vector<std::string> access = family("access");
    ASSERT_EQ(access.size(), 43u);
    EXPECT_EQ(access[0], "access NB-40-Ro-Group_1 \"\" v1 noauth exact all none all");
    EXPECT_EQ(access[42], "access NB-40-Rw-Group \"\" v2c noauth exact all all all");

    // An extension in slot 4: the four internal lines, every proxy line commented.
    ASSERT_EQ(DM_IntSetByName(mng, "slots-ip-address", 3, 0, DO_MEM), 0);
    identity(4, 1, 1);
    ASSERT_EQ(SNMP_mode(), 2);
    ASSERT_EQ(SNMP_UpdateCom2SecTag("R", "W"), 0);
    EXPECT_EQ(family("com2sec"), (std::vector<std::string>{"com2sec NB-40-Sec-Ro 192.0.2.0/24 vod_pe_4",
                                                           "com2sec NB-40-Sec-Rw 192.0.2.0/24 vod_pq_4",
                                                           "com2sec NB-40-Sec-Ro 192.0.2.0/24 vod_pe_34",
                                                           "com2sec NB-40-Sec-Rw 192.0.2.0/24 vod_pq_34"}));
    ASSERT_EQ(SNMP_UpdateProxyTag("R", "W"), 0);
    proxy = family("proxy");
    EXPECT_EQ(proxy.size(), 42u);
    for (const std::string &line : proxy)
        EXPECT_EQ(line.rfind("#proxy ", 0), 0u) << line;
    ASSERT_EQ(DM_IntSetByName(mng, "slots-ip-address", 1, 0, DO_MEM), 0);
    ASSERT_EQ(DM_IntSetByName(mng, "ip-address", 0, 0x0a000002, DO_MEM), 0);
    identity(0, 0, 0);
}

// The heartbeats of the instance's compute, driven tick by tick: a tick is one compute call
// and this process's first call is the first tick of minute 1.
TEST(SnmpHeartbeat, EveryNMinutesToItsManagerAloneAndNoneFromAnExtension)
{
    engine();
    // The shipped description of the event: its trap code is the filter's heartbeat code.
    std::string shipped = test_read_file(test_source_dir() + "/etc/usr/local/etc/alarms.xml");
    size_t at = shipped.find("<entity_name>snmp</entity_name>");
    ASSERT_NE(at, std::string::npos);
    size_t begin = shipped.rfind("<alarms>", at), end = shipped.find("</alarms>", at);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string file = unit_root() + "/snmp-alarms.xml";
    test_write_file(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataroot>\n" +
                              shipped.substr(begin, end + 9 - begin) + "\n</dataroot>\n");
    ASSERT_EQ(DM_LoadAlarmsXML(file.c_str()), 0);

    // Runs the given minutes of ticks; the minutes in which each heartbeat was raised, as
    // "minute:instance" words, and checks what the alarm server was told of them.
    uint64_t tick = 0;
    auto run = [&](int minutes) {
        std::string when;
        for (int i = 0; i < minutes * 60; i++, tick++) {
            EXPECT_EQ(SNMP_compute(snmp_id), 0);
            std::lock_guard<std::mutex> g(seen_lock);
            for (int instance : raised)
                when += (when.empty() ? "" : " ") + std::to_string(tick / 60 + 1) + ":" + std::to_string(instance) +
                        (tick % 60 == 0 ? "" : "(tick " + std::to_string(tick % 60) + ")");
            raised.clear();
        }
        return when;
    };
    // The reports so far once there are at least n (the server's queue may also be emptied
    // by an engine thread, whose delivery can come late).
    auto reports = [](size_t n) {
        test_wait_for(
            [&] {
                while (sDM_CheckNotify(alarm_server) == 0) {
                }
                std::lock_guard<std::mutex> g(seen_lock);
                return reported.size() >= n;
            },
            60000);
        std::lock_guard<std::mutex> g(seen_lock);
        auto out = reported;
        reported.clear();
        return out;
    };
    using Reports = std::vector<std::pair<int, uint32_t>>;

    // Heartbeat 5 on manager 2: minutes 5, 10, 15, none between, as event instance 2 with
    // the heartbeat trap code (the filter gives such a record to manager 2 alone: above).
    set_int("trap-heartbeat", 2, 5);
    EXPECT_EQ(run(16), "5:2 10:2 15:2");
    EXPECT_EQ(reports(3), (Reports{{2, TRAP_CODE_HEARTBEAT}, {2, TRAP_CODE_HEARTBEAT}, {2, TRAP_CODE_HEARTBEAT}}));
    // The other managers: 1 each minute, 3 with manager 2 at the multiples of 5 (minute 20).
    set_int("trap-heartbeat", 1, 1);
    set_int("trap-heartbeat", 3, 20);
    EXPECT_EQ(run(5), "17:1 18:1 19:1 20:1 20:2 20:3 21:1");
    EXPECT_EQ(reports(7).size(), 7u);

    // An extension raises none, whatever its managers' heartbeats; a shelf's main unit does.
    identity(4, 1, 1);
    ASSERT_EQ(SNMP_mode(), 2);
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++)
        set_int("trap-heartbeat", m, 1);
    EXPECT_EQ(run(20), "");
    EXPECT_EQ(reports(0), Reports{});
    identity(1, 1, 0);
    ASSERT_EQ(SNMP_mode(), 1);
    EXPECT_EQ(run(1), "42:1 42:2 42:3 42:4");
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++)
        set_int("trap-heartbeat", m, 0);
    identity(0, 0, 0);
}

// A tree without the bridge instance has no bridge readiness to wait for: the monitor finds
// the enabled agents down and starts them through the root's init script.
TEST(SnmpMonitor, ATreeWithoutTheBridgeDoesNotHoldTheAgentsBack)
{
    engine();
    std::string root = unit_root();
    unit_mkdirs(root + "/etc/init.d");
    std::string script = root + "/etc/init.d/snmpd";
    test_write_file(script, "#!/bin/sh\necho \"$*\" >> \"${0%/*}/snmpd.args\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ENTITY_ID bridge = 0;
    ASSERT_NE(DM_EntityFind("/interfaces/ethernet/bridge", &bridge), 0);
    EXPECT_EQ(SNMP_bridge_lets_agents_run(), 1);
    int acted = 0;
    EXPECT_EQ(SNMP_monitor(&acted), 0);
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(test_read_file(root + "/etc/init.d/snmpd.args"), "stop\nstart 360\n");
    // Disabled: nothing to do while they are down.
    set_int("admin", 0, 3);
    EXPECT_EQ(SNMP_monitor(&acted), 0);
    EXPECT_EQ(acted, 0);
    EXPECT_EQ(test_read_file(root + "/etc/init.d/snmpd.args"), "stop\nstart 360\n");
    set_int("admin", 0, 2);
}

TEST(TrapManagers, TrapsinkLinesReadBack)
{
    std::string root = unit_root();
    unit_mkdirs(root + "/etc/snmp");
    test_write_file(root + "/etc/snmp/snmpd.conf", "#trapsink 10.0.0.9 old 162\ntrapsink 10.0.0.1 pub1 1162\n"
                                                   "rocommunity x\ntrapsink 10.0.0.2 pub2\n");
    uint32_t v = 0;
    char community[32];
    ASSERT_EQ(TRAP_get_param(0, 1, &v), 0);
    EXPECT_EQ(v, 0x0a000001u);
    ASSERT_EQ(TRAP_get_param(1, 2, community), 0);
    EXPECT_STREQ(community, "pub2");
    ASSERT_EQ(TRAP_get_param(2, 1, &v), 0);
    EXPECT_EQ(v, 1162u);
    EXPECT_EQ(TRAP_get_param(2, 2, &v), -1);  // no port word
    EXPECT_EQ(TRAP_get_param(0, 3, &v), -1);  // no third line
}

TEST(SnmpV3User, LinesOfTheAgentAndTheEncipheredPassword)
{
    std::string create, rwuser;
    ASSERT_EQ(SNMP_v3_user_lines("admin1", SNMP_netsnmp_word("no-security", false), "SHA", "Pass-word8", &create,
                                 &rwuser),
              0);
    EXPECT_EQ(create, "createUser\tadmin1\tSHA\t\"Pass-word8\"\tDES");
    EXPECT_EQ(rwuser, "rwuser\tadmin1\tnoAuthNoPriv");
    EXPECT_STREQ(SNMP_netsnmp_word("authentication-privacy", false), "authPriv");
    EXPECT_STREQ(SNMP_netsnmp_word("md5", true), "MD5");
    EXPECT_EQ(SNMP_netsnmp_word("no-auth", true), nullptr);
    EXPECT_EQ(SNMP_netsnmp_word("sha", false), nullptr);
    // Names and passwords that would change how the agent reads the line.
    for (const char *user : {"two words", "quo\"te", "tab\tx", "back\\slash", "", "new\nline"})
        EXPECT_EQ(SNMP_v3_user_lines(user, "authPriv", "SHA", "password", &create, &rwuser), -1) << user;
    EXPECT_EQ(SNMP_v3_user_lines("u1", "authPriv", "SHA", "pass\"word", &create, &rwuser), -1);
    EXPECT_EQ(SNMP_v3_user_lines("u1", "authPriv", "SHA", "pass word", &create, &rwuser), 0);

    RC5_Init();
    uint8_t stored[SNMP_V3_PASSWORD_BUF];
    char back[SNMP_V3_PASSWORD_BUF];
    for (std::string pass : {std::string("Secret-8"), std::string(32, 'p')}) {
        SNMP_v3_encipher(pass.c_str(), stored);
        EXPECT_EQ(stored[32], 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(stored), 32).find(pass.substr(0, 8)), std::string::npos);
        SNMP_v3_decipher(stored, back);
        EXPECT_EQ(std::string(back), pass);
    }
    char view[16];
    EXPECT_EQ(SNMP_V3_password_Viewer(TO_STR, view, stored, sizeof view, 0, nullptr), 0);
    EXPECT_STREQ(view, "********");
    EXPECT_EQ(SNMP_V3_password_Viewer(TO_INT, view, stored, sizeof view, 0, nullptr), -1);
}

}  // namespace
