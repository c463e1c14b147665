// The trap filter on an engine of its own beside a stand-in snmp entity (the managers'
// parameters as the snmp module has them) and the management address: which manager gets
// which record, and the 236-byte record field by field, on a stand-alone unit and on the
// units of a shelf; then the SNMPv3 user's lines and its enciphered password.
#include "SNMP/snmp.h"
#include "SNMP/trap_param.h"
#include "SNMP/v3_user.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "support/radio_stand_ins.h"
#include "support/snmp_stand_ins.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/cipher.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

ENTITY_ID snmp_id = 0;

int build(uint32_t)
{
    int id = snmp_stand_in_tree(0, 31);
    if (id <= 0)
        return -1;
    snmp_id = ENTITY_ID(id);
    // The port whose link traps carry its admin value.
    return test_stand_in("eth-port", "", 0, {{"admin", 3}}) > 0 ? 0 : -1;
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

TEST(TrapFilter, ManagersFiltersAndTheRecordOnAStandAloneUnitAndOnAShelf)
{
    ASSERT_EQ(DM_Init(build, 0), 0);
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

    // Shelf extension in slot 4: manager 1 only, the main unit's proxy address and community.
    IDC_BOARD_set_identity_for_tests(4, 1, 0);
    EXPECT_EQ(takers(Record(1, 1, 1, 0)), "1");
    rec = record_for(1, Record(1, 1, 1, 0));
    EXPECT_EQ(text_at(rec, 0), "192.0.2.1");
    EXPECT_EQ(word_at(rec, 16), 1u);
    EXPECT_EQ(text_at(rec, 20), "vod_pe_4");
    EXPECT_EQ(takers(Record(3, 1, 1, 0, 1)), "");  // no heartbeats from an extension
    // Shelf main unit: heartbeats to their manager alone, the rest to manager 1.
    IDC_BOARD_set_identity_for_tests(1, 1, 1);
    EXPECT_EQ(takers(Record(3, 1, 1, 0, 2)), "2");
    EXPECT_EQ(takers(Record(1, 1, 1, 0)), "1");
    IDC_BOARD_set_identity_for_tests(0, 0, 0);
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
    ASSERT_EQ(SNMP_v3_user_lines("admin1", SNMP_netsnmp_word("no-security", false), "SHA", SNMP_V3_DEFAULT_PASSWORD,
                                 &create, &rwuser),
              0);
    EXPECT_EQ(create, "createUser\tadmin1\tSHA\t\"Quarn7Lodmeri\"\tDES");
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
