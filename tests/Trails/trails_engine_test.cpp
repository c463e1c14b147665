// The trails module in an engine of the test's own (a stand-alone unit unless a case says
// otherwise): the record's converters and the empty trail, the key order of the id lists,
// the time-slot pool, the row writers and readers, the slot query and the By-If setters,
// and the configuration lock.
#include "Trails/Trails.h"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "support/idc_identity_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "xml/xml_compare_keys.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

int build(uint32_t)
{
    // The helpers report success differently: test_stand_in gives a positive value, the
    // CreateEntity calls give 0. The || chain stops at the first failure, so nothing is created on
    // top of a missing parent.
    if (test_stand_in("interfaces", "", 0, {}) <= 0 || test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        TRAILS_CreateEntity() != 0 || TPME_CreateEntity() != 0)
        return -1;
    ENTITY_ID pdh = 0;
    if (DM_EntityFind("/interfaces/pdh", &pdh) != 0)
        return -1;
    // The result is both status and id: a positive value is the new instance, which then serves as
    // the parent of the TPME instance.
    int trails = TRAILS_CreateInstance(pdh);
    return trails > 0 && TPME_CreateInstance(ENTITY_ID(trails)) == 0 ? 0 : -1;
}

// One engine serves every case of the suite, so rows and id lists outlive a case. Each case
// therefore empties the rows it filled; only the time-slot pool and the identity are set afresh by
// SetUp.
struct TrailsEngine : ::testing::Test {
    static inline bool up = false;
    static inline ENTITY_ID id = 0;
    static void SetUpTestSuite()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        idc_identity_stand_in_set(0, 0, 1);
        up = DM_Init(build, 0) == 0 && DM_EntityFind(TRAILS_ENTITY_PATH, &id) == 0;
    }
    // The identity is set again for each case because some cases switch it and a failed ASSERT
    // could leave them before they switch it back. The new pool makes the slot counts start from
    // 180, whatever an earlier case took.
    void SetUp() override
    {
        ASSERT_TRUE(up);
        idc_identity_stand_in_set(0, 0, 1);
        // The module's id is polled, not read once, as it may still be 0 when the first case
        // begins.
        ASSERT_TRUE(test_wait_for([] { return TRAILS_GetId() != 0; }));
        ASSERT_EQ(TRAILS_CreateTimeSlotPool(id), 0);
    }
    // The result code of the read is dropped. The buffer starts empty, so a read that writes
    // nothing comes back as an empty string.
    static std::string text(const std::string &param)
    {
        char buf[256] = "";
        DM_GetParam((std::string(TRAILS_ENTITY_PATH "/") + param).c_str(), sizeof buf, buf, DO_DEF);
        return buf;
    }
    // The length passed includes the terminating null: "partial" has 7 characters and is sent as 8
    // bytes.
    static int set(const std::string &param, const std::string &value)
    {
        return DM_SetParam((std::string(TRAILS_ENTITY_PATH "/") + param).c_str(), int(value.size() + 1), value.c_str(), DO_DEF);
    }
    // A valid row with a line source and one destination, written column by column.
    static void valid_row(int row, int src_slot, uint32_t src_type, uint32_t src_num, int dst_slot, uint32_t dst_type,
                          uint32_t dst_num)
    {
        std::string r = "[" + std::to_string(row) + "]";
        // The row stays partial while its columns are filled and turns valid last, so a reader
        // that looks at valid rows never sees half a trail. A failed ASSERT leaves only this
        // helper; the calling case runs on.
        ASSERT_EQ(set("trail.record-state" + r, "partial"), 0);
        ASSERT_EQ(set("trail.src-slot-id" + r, std::to_string(src_slot)), 0);
        // The column takes the type as text, so src_type indexes the name list and must be within
        // it.
        ASSERT_EQ(set("trail.src-if-type" + r, TRAILS_IfTypeStrList[src_type]), 0);
        ASSERT_EQ(set("trail.src-if-num" + r, std::to_string(src_num)), 0);
        ASSERT_EQ(set("trail.dest-1-slot-id" + r, std::to_string(dst_slot)), 0);
        ASSERT_EQ(set("trail.dest-1-if-type" + r, TRAILS_IfTypeStrList[dst_type]), 0);
        ASSERT_EQ(set("trail.dest-1-if-num" + r, std::to_string(dst_num)), 0);
        ASSERT_EQ(set("trail.record-state" + r, "valid"), 0);
    }
};

TEST(TrailsRecord, ConvertersAndTheEmptyTrail)
{
    // Each text is either an exact name or a decimal number. "Radio" fails on its capital, "12x"
    // on its last character and "7" on its range; all three give 6, the unknown type. Leading
    // zeros are accepted, and an empty text gives 0 instead of unknown.
    struct {
        const char *text;
        uint32_t value;
    } interfaces[] = {{"radio", 1}, {"1", 1}, {"7", 6}, {"Radio", 6}, {"12x", 6}, {"", 0}, {"pw-tdm-port", 3},
                      {"sync", 5}, {"0005", 5}};
    for (const auto &c : interfaces)
        EXPECT_EQ(TRAILS_IsInterface(c.text), c.value) << c.text;
    EXPECT_EQ(TRAILS_IsInterface(nullptr), 6u);
    EXPECT_EQ(TRAILS_ProtectionStrToEnum("protected-abr"), 2u);
    // The check covers the "protected-abr" kind (2) too, so code must not compare with the plain
    // protected value alone.
    EXPECT_TRUE(TRAILS_IsProtected(TRAILS_ProtectionStrToEnum("protected-abr")));
    EXPECT_EQ(TRAILS_ProtectionStrToEnum("3"), 3u);
    EXPECT_EQ(TRAILS_AcmPrioStrToEnum("high"), 1u);
    EXPECT_EQ(TRAILS_AcmPrioStrToEnum("2"), 2u);
    EXPECT_EQ(TRAILS_ActivationStrToEnum("reserved"), 0u);
    EXPECT_EQ(TRAILS_ProtectionPathStrToEnum("secondary"), 2u);
    EXPECT_EQ(TRAILS_DpramTypeStrToId("dblvds2stm"), 7);
    EXPECT_EQ(TRAILS_DpramTypeStrToId("lvds"), -1);
    EXPECT_EQ(TRAILS_MdioIdStrToMdioId("db"), 2);
    EXPECT_EQ(TRAILS_FpgaStrToId("stmfpga"), 3);
    EXPECT_EQ(TRAILS_IfTypeEnumToChar(2), 'm');
    // Type 6 has an entry in the name list, yet the two converters do not treat it as a type: one
    // gives '?', the other fails with -1.
    EXPECT_EQ(TRAILS_IfTypeEnumToChar(6), '?');
    char type[16] = "";
    EXPECT_EQ(TRAILS_IfTypeEnumToStr(6, type), -1);
    EXPECT_STREQ(TRAILS_IfTypeStrList[6], "unknown");

    TRAILS_TrailStruct t;
    // The record is filled with a non-zero pattern first, so a checked field that
    // TRAILS_MakeEmptyTrail left alone would show up as 0x5A bytes.
    std::memset(&t, 0x5A, sizeof t);
    ASSERT_EQ(TRAILS_MakeEmptyTrail(&t), 0);
    for (const auto &e : t.DestEdgeList)
        EXPECT_TRUE(TRAILS_IsEmptyEdge(&e));
    EXPECT_TRUE(TRAILS_IsEmptyEdge(&t.SrcEdge));
    EXPECT_STREQ(t.Id, "No Trail ID");
    EXPECT_STREQ(t.Desc, "No Trail Descriptor");
    EXPECT_EQ(t.AcmPrio, uint32_t(TRAILS_ACM_PRIO_HIGH));
    EXPECT_EQ(t.Activation, uint32_t(TRAILS_ACTIVATION_OPERATIONAL));
    EXPECT_EQ(t.TimeSlots.NumOfTS, 0);
    EXPECT_EQ(t.ProtectedTrailData.ForceActiveTrail, 0u);
    EXPECT_EQ(TRAILS_MakeEmptyTrail(nullptr), -1);
    // An edge with no interface must not pass for one of a stand-alone unit, or unused edges would
    // be taken for local ones.
    EXPECT_FALSE(TRAILS_IsStandaloneEdge(&t.SrcEdge));
}

TEST(TrailsRecord, KeyOrderOfTheIdLists)
{
    // A plain strcmp would put T10 before T9, since '1' sorts before '9'; the lists need T9 first.
    EXPECT_LT(XML_CompareKeys("T9", "T10"), 0);
    // Case is not folded: 'B' (0x42) sorts before 'a' (0x61), although b follows a in the
    // alphabet.
    EXPECT_LT(XML_CompareKeys("B1", "a1"), 0);
    EXPECT_GT(XML_CompareKeys("T10", "A1"), 0);
    EXPECT_EQ(XML_CompareKeys("A1", "A1"), 0);
    EXPECT_LT(XML_CompareKeys("", "A"), 0);
}

TEST_F(TrailsEngine, PoolProposesTheLowestFreeSlotsAndTakesAllOrNothing)
{
    TRAILS_TimeSlotsStruct a{2, {0, 1}}, b{1, {5}};
    ASSERT_EQ(TRAILS_AllocateTrailTS(id, 1, &a), 0);
    ASSERT_EQ(TRAILS_AllocateTrailTS(id, 2, &b), 0);
    // 180 slots less two for trail 1 and one for trail 2 leave 177.
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 177);
    // The count goes in and the slot numbers come out. Slots 0 and 1 are taken, so the two lowest
    // free ones are 2 and 3.
    TRAILS_TimeSlotsStruct proposal{2, {}};
    ASSERT_EQ(TRAILS_ObtainAvailableTrailTS(id, 3, &proposal), 0);
    EXPECT_EQ(proposal.TS[0], 2);
    EXPECT_EQ(proposal.TS[1], 3);
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 177) << "a proposal holds nothing";
    // A list naming a slot another trail holds takes none of its slots.
    TRAILS_TimeSlotsStruct clash{3, {3, 5, 4}};
    // Slot 5 belongs to trail 2 and stands between two free slots in the list. The count must
    // still be 177 afterwards, so neither 3 nor 4 may stay taken when the call fails.
    EXPECT_EQ(TRAILS_AllocateTrailTS(id, 3, &clash), -1);
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 177);
    TRAILS_TimeSlotsStruct again{2, {3, 4}};
    EXPECT_EQ(TRAILS_AllocateTrailTS(id, 3, &again), 0) << "3 and 4 stayed free";
    // 175 slots are free at this point, so the refusal comes from the size of the request: ten
    // slots pass below, eleven do not.
    TRAILS_TimeSlotsStruct too_many{11, {}};
    EXPECT_EQ(TRAILS_AllocateTrailTS(id, 4, &too_many), -1);
    EXPECT_EQ(TRAILS_ObtainAvailableTrailTS(id, 4, &too_many), -1);
    TRAILS_TimeSlotsStruct all{10, {}};
    // Each round proposes ten slots and then takes them; without the second call the next round
    // would propose the same ten. 175 free slots less 17 times 10 leave 5.
    for (int n = 0; n < 17; n++) {
        ASSERT_EQ(TRAILS_ObtainAvailableTrailTS(id, 5, &all), 0);
        ASSERT_EQ(TRAILS_AllocateTrailTS(id, 5, &all), 0);
    }
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 5);
    // With 5 slots free a demand of 6 fails and 5 just fits. A demand of 0 is refused as well, not
    // taken as trivially met.
    EXPECT_EQ(TRAILS_VerifyAvailableTrailTS(id, 6), -1);
    EXPECT_EQ(TRAILS_VerifyAvailableTrailTS(id, 5), 0);
    EXPECT_EQ(TRAILS_VerifyAvailableTrailTS(id, 0), -1);
    TRAILS_TimeSlotsStruct six{6, {}};
    EXPECT_EQ(TRAILS_ObtainAvailableTrailTS(id, 6, &six), -1);
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 5) << "a failed proposal gives back what it took";

    // An extension unit has no pool: every call succeeds and leaves it alone.
    idc_identity_stand_in_set(3, 1, 0);
    // List a names slots 0 and 1, which trail 1 already holds, so success here shows that the pool
    // was not consulted. The same goes for the demand of 179 with only 5 free.
    EXPECT_EQ(TRAILS_AllocateTrailTS(id, 7, &a), 0);
    EXPECT_EQ(TRAILS_ObtainAvailableTrailTS(id, 7, &six), 0);
    EXPECT_EQ(TRAILS_VerifyAvailableTrailTS(id, 179), 0);
    EXPECT_EQ(TRAILS_FreeTrailTS(id, 7), 0);
    idc_identity_stand_in_set(0, 0, 1);
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 5);
}

TEST_F(TrailsEngine, PoolPrimitivesRefuseWhatIsNotTheirs)
{
    // This pool is a local object apart from the module's own, so the takes and releases below do
    // not touch the slots of trails.
    TRAILS_TSPoolStruct pool;
    ASSERT_EQ(TRAILS_TSPoolCreate(id, &pool), 0);
    EXPECT_EQ(TRAILS_TSPoolRelease(id, &pool, 4), -1) << "free already";
    // Slot ids run from 0 to 179, so 180 and -1 are the first values outside on either side.
    EXPECT_EQ(TRAILS_TSPoolGetFixedId(id, &pool, 180), -1);
    EXPECT_EQ(TRAILS_TSPoolGetFixedId(id, &pool, -1), -1);
    EXPECT_EQ(TRAILS_TSPoolGetFixedId(id, &pool, 4), 0);
    EXPECT_EQ(TRAILS_TSPoolGetFixedId(id, &pool, 4), -1);
    // Only the first take of slot 4 counts: 180 less 1 is 179. Neither the repeated take nor the
    // release of slot 180 below changes the number.
    EXPECT_EQ(TRAILS_TSPoolGetNumOfFreeElements(id, &pool), 179);
    EXPECT_EQ(TRAILS_TSPoolRelease(id, &pool, 180), -1);
    EXPECT_EQ(TRAILS_TSPoolGetNumOfFreeElements(id, &pool), 179);
    EXPECT_EQ(TRAILS_TSPoolGetNumOfFreeElements(id, nullptr), 0);
}

TEST_F(TrailsEngine, AddedTrailReadsBackAndItsDeleteEmptiesTheRow)
{
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    std::strcpy(t.Id, "LR1");
    std::strcpy(t.Desc, "line to radio");
    t.SrcEdge = {0, TRAILS_IF_TYPE_LINE, 3};
    t.DestEdgeList[1] = {0, TRAILS_IF_TYPE_RADIO, 2};
    // An empty trail starts with high priority, so reading low back proves that the column was
    // written and read, not left at its default.
    t.AcmPrio = TRAILS_ACM_PRIO_LOW;
    int needed = 0, row = 0;
    // The call finds the row itself and hands it back in row; the rest of the case must use that
    // number. One line to one radio needs a single time slot, hence needed is 1 and 179 stay free.
    ASSERT_EQ(TRAILS_AddValidatedTrailToDb(id, &t, 1, &needed, &row), 0);
    EXPECT_EQ(needed, 1);
    EXPECT_EQ(TRAILS_GetTrailRecordState(id, row), uint32_t(TRAILS_VALID_RECORD));
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 179);
    TRAILS_TrailStruct back;
    TRAILS_MakeEmptyTrail(&back);
    ASSERT_EQ(TRAILS_GetTrailEntryFromDbByIndex(id, &back, row), 0);
    EXPECT_STREQ(back.Id, "LR1");
    EXPECT_STREQ(back.Desc, "line to radio");
    EXPECT_EQ(back.SrcEdge.IfNum, 3u);
    EXPECT_EQ(back.DestEdgeList[1].IfType, uint32_t(TRAILS_IF_TYPE_RADIO));
    EXPECT_TRUE(TRAILS_IsEmptyEdge(&back.DestEdgeList[2]));
    EXPECT_EQ(back.AcmPrio, uint32_t(TRAILS_ACM_PRIO_LOW));
    EXPECT_EQ(back.TimeSlots.NumOfTS, 1);
    // The pool is new, so the lowest free slot is 0. The count must be read with it, because a 0
    // in the list is a real slot only below NumOfTS.
    EXPECT_EQ(back.TimeSlots.TS[0], 0);
    EXPECT_EQ(TRAILS_GetNumOfDestinations(id, &back), 1);
    EXPECT_NE(text("trail-id-list").find("LR1"), std::string::npos) << text("trail-id-list");

    // The delete undoes every effect of the add: the slot returns to the pool, the columns go back
    // to their empty texts, and the id leaves the list.
    ASSERT_EQ(TRAILS_DeleteTrailEntryFromDbByIndex(id, row), 0);
    EXPECT_EQ(TRAILS_GetTrailRecordState(id, row), uint32_t(TRAILS_EMPTY_RECORD));
    EXPECT_EQ(TRAILS_FreeTimeSlots(), 180);
    EXPECT_EQ(text("trail.id[" + std::to_string(row) + "]"), "No Trail ID");
    EXPECT_EQ(text("trail.src-slot-id[" + std::to_string(row) + "]"), "-1");
    EXPECT_EQ(text("trail-id-list").find("LR1"), std::string::npos);
}

TEST_F(TrailsEngine, SlotQueryAndByIfSettersWalkTheValidRows)
{
    valid_row(40, 0, TRAILS_IF_TYPE_LINE, 4, 3, TRAILS_IF_TYPE_RADIO, 1);
    valid_row(41, 0, TRAILS_IF_TYPE_RADIO, 2, 0, TRAILS_IF_TYPE_LINE, 4);
    // Row 42 names slot 5 but never becomes valid, so the query for slot 5 must pass over it.
    ASSERT_EQ(set("trail.record-state[42]", "partial"), 0);
    ASSERT_EQ(set("trail.dest-1-slot-id[42]", "5"), 0);
    EXPECT_EQ(TRAILS_CheckIfTrailInSlot(3), 1);
    EXPECT_EQ(TRAILS_CheckIfTrailInSlot(5), 0) << "a partial row is not a trail";
    // Interface number 4 is in both valid rows but slot 4 in neither: the query matches slots, not
    // interface numbers.
    EXPECT_EQ(TRAILS_CheckIfTrailInSlot(4), 0);

    // Port 4 is the source of row 40 and a destination of row 41: both change.
    ASSERT_EQ(TRAILS_SetPriorityTrailByIf(TRAILS_IF_TYPE_LINE, 4, TRAILS_ACM_PRIO_LOW), 0);
    EXPECT_EQ(text("trail.acm-prio[40]"), "low");
    EXPECT_EQ(text("trail.acm-prio[41]"), "low");
    ASSERT_EQ(TRAILS_SetActivationTrailByIf(TRAILS_IF_TYPE_LINE, 4, TRAILS_ACTIVATION_RESERVED), 0);
    EXPECT_EQ(text("trail.activation[40]"), "reserved");
    EXPECT_EQ(text("trail.activation[41]"), "reserved");
    // The setters change a column of a live row without taking it out of the valid state.
    EXPECT_EQ(text("trail.record-state[40]"), "valid");

    // A cross-connect unit's trails are the main unit's: the setters refuse and change nothing.
    idc_identity_stand_in_set(1, 1, 1);
    EXPECT_EQ(TRAILS_SetPriorityTrailByIf(TRAILS_IF_TYPE_LINE, 4, TRAILS_ACM_PRIO_HIGH), -1);
    EXPECT_EQ(TRAILS_SetActivationTrailByIf(TRAILS_IF_TYPE_LINE, 4, TRAILS_ACTIVATION_OPERATIONAL), -1);
    idc_identity_stand_in_set(0, 0, 1);
    EXPECT_EQ(text("trail.acm-prio[40]"), "low");
    EXPECT_EQ(text("trail.activation[41]"), "reserved");

    // The id list case uses rows 40 to 42 too, so they are left empty. Row 42 was never a full
    // trail, and its record state alone is set back.
    for (int row : {40, 41})
        ASSERT_EQ(TRAILS_DeleteTrailEntryFromDbByIndex(id, row), 0);
    ASSERT_EQ(set("trail.record-state[42]", "empty"), 0);
    EXPECT_EQ(TRAILS_CheckIfTrailInSlot(3), 0);
}

TEST_F(TrailsEngine, ConfigurationLockRefusesASecondTakeOnItsThread)
{
    ASSERT_EQ(TRAILS_ConfigChangeLock(), 0);
    // A second take by the holder comes back with -1 instead of waiting, which would block the
    // thread on itself for good.
    EXPECT_EQ(TRAILS_ConfigChangeLock(), -1);
    // The start value 1 is neither result of the unlock call, so -1 can only come from the other
    // thread. The join makes the value ready to read.
    int other = 1;
    std::thread t([&] { other = TRAILS_ConfigChangeUnlock(); });
    t.join();
    EXPECT_EQ(other, -1) << "only the holder unlocks";
    EXPECT_EQ(TRAILS_ConfigChangeUnlock(), 0);
    EXPECT_EQ(TRAILS_ConfigChangeUnlock(), -1);
}

// The counters of one endpoint over a run of 3-second ticks (CRC, signal failure), from a
// fresh interval.
struct Tick {
    uint32_t crc, sf;
};
// With u null the run's state lives in a local object and is lost on return. A caller that wants
// to feed more ticks or see UASState passes its own, because the length of a severe or clean run
// is carried there and not in the counters.
TPME_TrailPMIntervalEntry run_ticks(std::initializer_list<Tick> ticks, TPME_PMEndpointUserData *u = nullptr)
{
    TPME_TrailPMIntervalEntry r{};
    TPME_PMEndpointUserData own{};
    for (const Tick &t : ticks)
        TPME_EndpointTick(&r, u != nullptr ? u : &own, t.crc, t.sf);
    return r;
}

TEST(TrailPm, TicksCountErroredSeverelyErroredAndUnavailableSeconds)
{
    // 30 % of a tick's 24000 blocks is severely errored; one block less is not.
    TPME_TrailPMIntervalEntry r = run_ticks({{7200, 0}});
    EXPECT_EQ(r.SES, 3u);
    // The blocks of a severely errored tick are not counted in BBE, so one block decides between 0
    // and 7199.
    EXPECT_EQ(r.BBE, 0u);
    r = run_ticks({{7199, 0}});
    EXPECT_EQ(r.BBE, 7199u);
    EXPECT_EQ(r.ES, 3u);
    EXPECT_EQ(r.SES, 0u);
    // Three severely errored ticks; the fourth makes the endpoint unavailable and takes back
    // the errored seconds and blocks of the run.
    r = run_ticks({{5, 0}, {0, 1}, {0, 1}, {0, 1}});
    // The tick with 5 errored blocks adds 3 to ES, and the three failed ones add 9 each to ES and
    // SES: ES is 12, SES 9.
    EXPECT_EQ(r.ES, 12u);
    EXPECT_EQ(r.SES, 9u);
    EXPECT_EQ(r.UAS, 0u);
    TPME_PMEndpointUserData u{};
    r = run_ticks({{5, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, &u);
    // The fourth failed tick moves the whole run to UAS: 4 times 3 seconds make 12, SES falls from
    // 9 to 0 and ES from 12 to 3. What is left, 3 seconds and 5 blocks, belongs to the tick before
    // the run.
    EXPECT_EQ(r.ES, 3u);
    EXPECT_EQ(r.BBE, 5u);
    EXPECT_EQ(r.SES, 0u);
    EXPECT_EQ(r.UAS, 12u);
    EXPECT_EQ(u.UASState, 1u);
    // Four clean ticks make it available again; their seconds leave UAS.
    for (int i = 0; i < 4; i++)
        TPME_EndpointTick(&r, &u, 0, 0);
    EXPECT_EQ(u.UASState, 0u);
    EXPECT_EQ(r.UAS, 12u);
    // ES, SES and UAS stop at 900; BBE does not.
    TPME_TrailPMIntervalEntry capped{899, 899, 10000, 899, 0, 0};
    TPME_PMEndpointUserData avail{};
    TPME_EndpointTick(&capped, &avail, 7199, 0);
    // A tick adds 3 seconds, so 899 would become 902 and is cut to 900. The blocks simply add up:
    // 10000 and 7199 make 17199.
    EXPECT_EQ(capped.ES, 900u);
    EXPECT_EQ(capped.BBE, 17199u);
    TPME_EndpointTick(&capped, &avail, 0, 1);
    EXPECT_EQ(capped.SES, 900u);
}

TEST(TrailPm, RecordIsSixBigEndianCounters)
{
    // The values are chosen to show byte order: 0x01020304 must appear as 1, 2, 3, 4. The last one
    // has its top bit set, so a decoder that extended the sign would not give it back.
    const TPME_TrailPMIntervalEntry e{1, 2, 0x01020304, 4, 5, 0xA0B0C0D0};
    uint8_t raw[TPME_RECORD_SIZE];
    TPME_EncodeRecord(&e, raw);
    const uint8_t expected[TPME_RECORD_SIZE] = {0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3, 4,
                                                0, 0, 0, 4, 0, 0, 0, 5, 0xA0, 0xB0, 0xC0, 0xD0};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
    TPME_TrailPMIntervalEntry back{};
    TPME_DecodeRecord(raw, &back);
    EXPECT_EQ(std::memcmp(&back, &e, sizeof e), 0);
}

TEST_F(TrailsEngine, TrailPmHandlersWriteTheCurrentIntervalOfTheirEndpoint)
{
    const std::string pm = "/interfaces/pdh/trails/trail-pm-group/trail-pm[7]/";
    // Index 0 is the current interval. The read fills raw bytes that still need decoding. EXPECT
    // is used because the lambda returns a value, and a gtest ASSERT works only in functions that
    // return void.
    auto record = [&](const char *name) {
        uint8_t raw[TPME_RECORD_SIZE] = {};
        EXPECT_EQ(DM_PMGet((pm + name + "[0]").c_str(), raw), 0) << name;
        TPME_TrailPMIntervalEntry e{};
        TPME_DecodeRecord(raw, &e);
        return e;
    };
    ASSERT_EQ(TPME_Endpoint1TickHandle(7, 7199, 0), 0);
    ASSERT_EQ(TPME_Endpoint2TickHandle(7, 0, 1), 0);
    // Endpoints 3 and 4 accept the tick and return 0 but count nothing here, so a return of 0 does
    // not mean that something was recorded.
    EXPECT_EQ(TPME_Endpoint3TickHandle(7, 7199, 1), 0);
    EXPECT_EQ(TPME_Endpoint4TickHandle(7, 7199, 1), 0);
    EXPECT_EQ(record("trail-endpoint1-pm-15").BBE, 7199u);
    EXPECT_EQ(record("trail-endpoint2-pm-15").SES, 3u);
    for (const char *quiet : {"trail-endpoint3-pm-15", "trail-endpoint4-pm-15"}) {
        TPME_TrailPMIntervalEntry e = record(quiet);
        EXPECT_EQ(e.ES + e.SES + e.BBE + e.UAS, 0u) << quiet;
    }
    // One switch is counted on both paths, not just on the one that becomes active.
    ASSERT_EQ(TPME_ProtectedEndpointSwitchHandle(7), 0);
    EXPECT_EQ(record("trail-endpoint1-pm-15").NumOfSwitches, 1u);
    EXPECT_EQ(record("trail-endpoint2-pm-15").NumOfSwitches, 1u);
    // The two paths' active time never adds up past the interval.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(TPME_ProtectedEndpoint1ActiveTimeHandle(7), 0);
    // 200 calls of 3 seconds give 600. The other path would reach 600 too, but only 300 of the
    // interval's 900 seconds remain, so it stops there.
    EXPECT_EQ(record("trail-endpoint1-pm-15").ActivePathCount, 600u);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(TPME_ProtectedEndpoint2ActiveTimeHandle(7), 0);
    EXPECT_EQ(record("trail-endpoint2-pm-15").ActivePathCount, 300u);
    // A reset marks every current interval invalid.
    ASSERT_EQ(TRAILS_TrailPMReset(7), 0);
    for (const char *name : {"trail-endpoint1-pm-15", "trail-endpoint3-pm-15", "trail-endpoint2-pm-24"}) {
        uint32_t idf = 0;
        EXPECT_EQ(DM_PMGetIDF((pm + name + "[0]").c_str(), &idf), 0);
        EXPECT_EQ(idf, 1u) << name;
    }
    EXPECT_EQ(TRAILS_TrailPMReset(181), -1);
    EXPECT_EQ(TPME_Endpoint1TickHandle(0, 1, 0), -1);
}

TEST(TrailsText, NumberTestAndMasks)
{
    // The second argument limits how many characters are looked at: with 2 the 'a' is never
    // reached. The test also ends at the terminator, and a text without characters counts as a
    // number, while null does not.
    EXPECT_EQ(TRAILS_IsNumberStr("12a", 2), 1);
    EXPECT_EQ(TRAILS_IsNumberStr("12a", 3), 0);
    EXPECT_EQ(TRAILS_IsNumberStr("", 5), 1);
    EXPECT_EQ(TRAILS_IsNumberStr(nullptr, 5), 0);
    // The form sets the base: 0x for hexadecimal, a leading 0 for octal (010 is 8), a final b for
    // binary. Binary digits are read with the leftmost as bit 0: 0101110110b sets bits 1, 3, 4, 5,
    // 7 and 8, which is 2+8+16+32+128+256 = 442 = 0x1BA.
    struct {
        const char *text;
        uint64_t mask;
    } masks[] = {{"~0", ~uint64_t(0)}, {"-1", ~uint64_t(0)}, {"0x5", 5}, {"0101110110b", 0x1BA}, {"010", 8}, {"7", 7}};
    for (const auto &m : masks) {
        uint64_t v = 0;
        EXPECT_EQ(TRAILS_parse_number(m.text, &v), 0) << m.text;
        EXPECT_EQ(v, m.mask) << m.text;
    }
    uint64_t v = 0;
    // A prefix or suffix without digits is refused, as is 12b, since 2 is no binary digit. The
    // last text is above 18446744073709551615, the largest 64-bit value, and must fail, not wrap.
    for (const char *bad : {"", "~", "b", "12b", "0x", "1q", "99999999999999999999"})
        EXPECT_EQ(TRAILS_parse_number(bad, &v), -1) << bad;
}

TEST_F(TrailsEngine, IdListsIterateInIdOrder)
{
    // The ids go in as B, D, A on rising rows, so neither insertion order nor row order could give
    // the A, B, D expected below. An id left in the list by another case would break the walk.
    for (auto [row, trail_id] : {std::pair<int, const char *>{40, "B"}, {41, "D"}, {42, "A"}})
        ASSERT_EQ(TRAILS_add_trail_id_to_TRAIL_ID_LIST(id, "trail-id-list", trail_id, row), 0);
    char next[17] = "";
    // A null id asks for the first entry. To walk the list, pass each result back in until the
    // call gives -1.
    ASSERT_EQ(trails_next(nullptr, next), 0);
    EXPECT_STREQ(next, "A");
    ASSERT_EQ(trails_next("A", next), 0);
    EXPECT_STREQ(next, "B");
    // An id not in the list gives the first ordered after it.
    ASSERT_EQ(trails_next("C", next), 0);
    EXPECT_STREQ(next, "D");
    EXPECT_EQ(trails_next("D", next), -1);
    EXPECT_EQ(trails_next("A", nullptr), -1);
    for (auto [row, trail_id] : {std::pair<int, const char *>{40, "B"}, {41, "D"}, {42, "A"}})
        TRAILS_del_trail_id_from_TRAIL_ID_LIST(id, "trail-id-list", trail_id, row);
}

TEST_F(TrailsEngine, DemandOfAProtectedTrail)
{
    TRAILS_TrailStruct t;
    ASSERT_EQ(TRAILS_MakeEmptyTrail(&t), 0);
    t.SrcEdge = {1, TRAILS_IF_TYPE_LINE, 1};
    t.DestEdgeList[1] = {3, TRAILS_IF_TYPE_RADIO, 1};
    t.DestEdgeList[2] = {4, TRAILS_IF_TYPE_RADIO, 1};
    t.ProtectedTrail = TRAILS_PROTECTION_PROTECTED;
    // The three edges are in slots 1, 3 and 4, so no slot holds two interfaces; the demand of 2
    // does not come from edges that share a slot.
    EXPECT_EQ(TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, &t, 2), 2);
    t.ProtectedTrail = TRAILS_PROTECTION_BARE;
    EXPECT_EQ(TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, &t, 1), 1);
    // The good answer is 1, and destinations of different kinds give 9005, also non-zero. A caller
    // has to compare with 1 and not just test for non-zero.
    EXPECT_EQ(TRAILS_CheckProtectedTrailDests(id, &t), 1);
    t.DestEdgeList[1].IfType = TRAILS_IF_TYPE_LINE;
    EXPECT_EQ(TRAILS_CheckProtectedTrailDests(id, &t), 9005);
}

}  // namespace

namespace {

// The local row behind an interface is found by its first edge with an interface; the time
// slot that serves an edge is the source's first and a destination's second.
TEST_F(TrailsEngine, LocalRowOfAnInterfaceAndTheTimeSlotOfAnEdge)
{
    const std::string r = "[50]";
    ASSERT_EQ(set("local-trail.src-if-type" + r, "radio"), 0);
    ASSERT_EQ(set("local-trail.src-if-num" + r, "0"), 0);
    ASSERT_EQ(set("local-trail.dest-1-if-type" + r, "line"), 0);
    ASSERT_EQ(set("local-trail.dest-1-if-num" + r, "4"), 0);
    ASSERT_EQ(set("local-trail.record-state" + r, "valid"), 0);
    int row = 0;
    TRAILS_TrailEdgeStruct line4 = {0, TRAILS_IF_TYPE_LINE, 4}, radio4 = {0, TRAILS_IF_TYPE_RADIO, 4};
    ASSERT_EQ(TRAILS_FindLocalTrailEntryBySource(id, &line4, &row), 0);
    EXPECT_EQ(row, 50);
    // No row was written for radio 4, yet the call returns 0 and gives row 360. The return code
    // alone does not tell a caller that its interface was found.
    ASSERT_EQ(TRAILS_FindLocalTrailEntryBySource(id, &radio4, &row), 0);
    EXPECT_EQ(row, 360);
    EXPECT_EQ(TRAILS_FindLocalTrailEntryBySource(id, nullptr, &row), -1);
    ASSERT_EQ(set("local-trail.record-state" + r, "empty"), 0);

    valid_row(51, 0, TRAILS_IF_TYPE_LINE, 3, 0, TRAILS_IF_TYPE_RADIO, 3);
    TRAILS_TrailEdgeStruct src = {0, TRAILS_IF_TYPE_LINE, 3}, dst = {0, TRAILS_IF_TYPE_RADIO, 3};
    // The text is the count in brackets followed by ten slot numbers, unused ones as 0. With two
    // slots the source gets 40 and the destination 41; with one slot, as below, the destination
    // falls back to the first, 42.
    ASSERT_EQ(set("trail.time-slots[51]", "(2) 40 41 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(TRAILS_GetTrailTSForEdge(51, &src), 40);
    EXPECT_EQ(TRAILS_GetTrailTSForEdge(51, &dst), 41);
    ASSERT_EQ(set("trail.time-slots[51]", "(1) 42 0 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(TRAILS_GetTrailTSForEdge(51, &dst), 42);
    EXPECT_EQ(TRAILS_GetTrailTSForEdge(51, nullptr), 0);
    // The slots were written as text and not taken with TRAILS_AllocateTrailTS, so the list is
    // cleared before the row is emptied.
    ASSERT_EQ(set("trail.time-slots[51]", "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
    ASSERT_EQ(set("trail.record-state[51]", "partial"), 0);
    ASSERT_EQ(set("trail.record-state[51]", "empty"), 0);
}

}  // namespace

namespace {

// Each local row takes its interfaces out of the free masks: a family per interface type,
// bit n - 1 for interface n; an interface that carries an operational unprotected trail may
// still be a sync source. Only this unit's radio VCs count.
TEST(TrailsMasks, ALocalRowTakesItsInterfacesOut)
{
    struct Case {
        const char *what;
        TRAILS_TrailEdgeStruct src, d1, d2;
        uint32_t activation, protection;
        // family, byte, expected available / source / clock / used byte
        int family, byte;
        uint8_t avail, src_mask, clk, used;
        uint32_t radio_vcs;
        int rc;
    };
    const TRAILS_TrailEdgeStruct none = {-1, TRAILS_IF_TYPE_LINE, 0};
    const Case cases[] = {
        {"a reserved trail on port 3", {0, TRAILS_IF_TYPE_LINE, 3}, {0, TRAILS_IF_TYPE_RADIO, 0}, none,
         TRAILS_ACTIVATION_RESERVED, TRAILS_PROTECTION_BARE, 0, 0, 0xFB, 0xFB, 0xFB, 0x04, 0, 0},
        {"an operational unprotected trail from port 9", {0, TRAILS_IF_TYPE_LINE, 9}, {0, TRAILS_IF_TYPE_RADIO, 1}, none,
         TRAILS_ACTIVATION_OPERATIONAL, TRAILS_PROTECTION_BARE, 0, 1, 0xFE, 0xFF, 0xFE, 0x01, 1, 0},
        {"a protected trail keeps its source", {0, TRAILS_IF_TYPE_STM1, 2}, {0, TRAILS_IF_TYPE_RADIO, 0}, none,
         TRAILS_ACTIVATION_OPERATIONAL, TRAILS_PROTECTION_PROTECTED, 2, 0, 0xFD, 0xFD, 0xFD, 0x02, 0, 0},
        {"three local radio VCs", {0, TRAILS_IF_TYPE_RADIO, 1}, {0, TRAILS_IF_TYPE_RADIO, 2}, {0, TRAILS_IF_TYPE_RADIO, 3},
         TRAILS_ACTIVATION_OPERATIONAL, TRAILS_PROTECTION_PROTECTED, 1, 0, 0xF8, 0xF8, 0xF8, 0x07, 3, 0},
        {"a pseudowire port past its mask", {0, TRAILS_IF_TYPE_PW_TDM_PORT, 17}, {0, TRAILS_IF_TYPE_RADIO, 0}, none,
         TRAILS_ACTIVATION_OPERATIONAL, TRAILS_PROTECTION_BARE, 3, 1, 0xFF, 0xFF, 0xFF, 0x00, 0, 0},
        {"a chain edge stops the update", {0, TRAILS_IF_TYPE_CHAIN, 1}, {0, TRAILS_IF_TYPE_LINE, 4}, none,
         TRAILS_ACTIVATION_OPERATIONAL, TRAILS_PROTECTION_BARE, 0, 0, 0xF7, 0xFF, 0xF7, 0x08, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        t.SrcEdge = c.src, t.DestEdgeList[1] = c.d1, t.DestEdgeList[2] = c.d2;
        t.Activation = c.activation, t.ProtectedTrail = c.protection;
        // The used masks start at 0 and gain bits, while the other three start at all ones and
        // lose them. Any byte that is touched thus differs from its start value.
        uint8_t avail[4][12], src[4][12], clk[4][12], used[4][12] = {};
        std::memset(avail, 0xFF, sizeof avail), std::memset(src, 0xFF, sizeof src), std::memset(clk, 0xFF, sizeof clk);
        uint32_t vcs = 0;
        EXPECT_EQ(TRAILS_UpdateAvailableInterfaces(0, &t, avail, src, clk, used, &vcs), c.rc);
        EXPECT_EQ(avail[c.family][c.byte], c.avail);
        EXPECT_EQ(src[c.family][c.byte], c.src_mask);
        EXPECT_EQ(clk[c.family][c.byte], c.clk);
        EXPECT_EQ(used[c.family][c.byte], c.used);
        EXPECT_EQ(vcs, c.radio_vcs);
        // The pseudowire mask is two bytes: nothing written beyond them.
        EXPECT_EQ(avail[3][2], 0xFF);
    }
    TRAILS_TrailStruct t;
    TRAILS_MakeEmptyTrail(&t);
    uint8_t m[4][12] = {};
    // The missing VC counter alone makes the call fail, so one array can stand for all four masks.
    EXPECT_EQ(TRAILS_UpdateAvailableInterfaces(0, &t, m, m, m, m, nullptr), -1);
}

}  // namespace
