// The inventory's predicates in a started engine, over inventory files of the test's own:
// the board-type predicates (one board per run), the fitted options and hardware features
// read at each call, the XPIC capability through a caller's getter, and the names.
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "engine/engine_fixture.h"
#include "engine/vrex.h"
#include "support/board_files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

int build(uint32_t)
{
    PLATFORM_create_entity();
    INVENTORY_create_entity();
    int platform = PLATFORM_create_instance(DM_ROOT_ID);
    DM_EntityInit(ENTITY_ID(INVENTORY_create_instance(ENTITY_ID(platform))));
    return 0;
}

// The files have to be written first: build initialises the inventory inside DM_Init, and the
// board-type predicates keep what was loaded then. Values that a test changes later go through set
// or set_text.
void start(const TestInventoryItems &hw)
{
    test_description_files();
    test_inventory_files(hw);
    ASSERT_EQ(DM_Init(build, 0), 0);
}

void set(const char *name, uint32_t value)
{
    ASSERT_EQ(DM_IntSet((std::string("platform/inventory/") + name).c_str(), value, DO_MEM), 0) << name;
}

void set_text(const char *name, const char *text)
{
    ASSERT_EQ(DM_BufferSet((std::string("platform/inventory/") + name).c_str(), 0, text, DO_MEM), 0) << name;
}

// Board type and sub-type, and what the five board-type predicates answer.
struct BoardCase {
    uint32_t type, sub_type;
    int sub_type_1, above_4, sub_type_6, sub_type_7;
    // On board type 7 the mask is 1 shifted left by the sub-type, so sub-type 6 gives 1 << 6 = 64.
    // The rows of types 3 and 8 expect 0 and 1 instead.
    uint32_t bitmask;
};

class BoardTypes : public ::testing::TestWithParam<BoardCase> {};

}  // namespace

TEST_P(BoardTypes, PredicatesFollowTheBoardLoadedAtInit)
{
    const BoardCase &c = GetParam();
    start({{"board-type", c.type}, {"board-sub-type", c.sub_type}});
    EXPECT_EQ(INVENTORY_IsBoardSubType1(), c.sub_type_1);
    EXPECT_EQ(INVENTORY_IsBoardSubTypeAbove4(), c.above_4);
    // Slot 3 is expected to give the same answer as the board itself.
    EXPECT_EQ(INVENTORY_IsBoardSubTypeAbove4Slot(3), c.above_4);
    EXPECT_EQ(INVENTORY_IsBoardSubType6(), c.sub_type_6);
    EXPECT_EQ(INVENTORY_IsBoardSubType7(), c.sub_type_7);
    uint32_t bitmask = 0;
    EXPECT_EQ(DM_IntGet("platform/inventory/board-sub-type-bitmask", &bitmask, DO_DEF), 0);
    EXPECT_EQ(bitmask, c.bitmask);
    // The predicates answer from what Init took, not from the parameters now.
    set("board-sub-type", c.sub_type == 1 ? 6 : 1);
    // The parameter now disagrees with what was loaded: a board of sub-type 1 reads 6, the others
    // read 1. On the type 7 boards a predicate that read it again would change its answer.
    EXPECT_EQ(INVENTORY_IsBoardSubType1(), c.sub_type_1);
}

// Sub-types 4 and 5 stand on either side of the above-4 limit. Type 3 with sub-type 6 and type 8
// with sub-type 1 get a no from every predicate: the sub-type counts only on type 7.
INSTANTIATE_TEST_SUITE_P(Inventory, BoardTypes,
                         ::testing::Values(BoardCase{7, 1, 1, 0, 0, 0, 2}, BoardCase{7, 4, 0, 0, 0, 0, 16},
                                           BoardCase{7, 5, 0, 1, 0, 0, 32}, BoardCase{7, 6, 0, 1, 1, 0, 64},
                                           BoardCase{7, 7, 0, 1, 0, 1, 128}, BoardCase{3, 6, 0, 0, 0, 0, 0},
                                           BoardCase{8, 1, 0, 0, 0, 0, 1}),
                         [](const ::testing::TestParamInfo<BoardCase> &i) {
                             // googletest wants unique names made of letters, digits and
                             // underscores, so the two numbers are joined by words, as in
                             // Type7SubType4.
                             return "Type" + std::to_string(i.param.type) + "SubType" + std::to_string(i.param.sub_type);
                         });

TEST(InventoryPredicates, FittedOptionsAndFeaturesAreReadAtEachCall)
{
    start({{"board-type", 7}, {"board-sub-type", 1}});
    struct Options {
        // Bits 0x01, 0x02 and 0x04 stand for eow, uc and the external alarm, and aux follows from
        // either of the first two. The higher bits take something away from 0x02: with 0x10 beside
        // it (0x12) uc is gone but sync_eth stays, with 0x20 (0x22) it is the other way round.
        // Alone, as in 0x30, they add nothing.
        uint32_t idc_sub_type;
        int eow, uc, external_alarm, aux;
        uint32_t sync_eth;
    } options[] = {
        {0x00, 0, 0, 0, 0, 0}, {0x01, 1, 0, 0, 1, 0}, {0x02, 0, 1, 0, 1, 1}, {0x04, 0, 0, 1, 0, 0},
        {0x07, 1, 1, 1, 1, 1}, {0x12, 0, 0, 0, 1, 1}, {0x22, 0, 1, 0, 1, 0}, {0x30, 0, 0, 0, 0, 0},
    };
    for (const Options &o : options) {
        SCOPED_TRACE("idc-sub-type " + std::to_string(o.idc_sub_type));
        set("idc-sub-type", o.idc_sub_type);
        EXPECT_EQ(INVENTORY_is_eow_assemble(), o.eow);
        EXPECT_EQ(INVENTORY_is_uc_assemble(), o.uc);
        EXPECT_EQ(INVENTORY_is_external_alarm_assemble(), o.external_alarm);
        EXPECT_EQ(INVENTORY_is_aux_assemble(), o.aux);
        // 9 is no valid answer, so a call that returned 0 without writing the flag would be
        // noticed.
        uint32_t flag = 9;
        EXPECT_EQ(INVENTORY_IsSyncEthSupported(&flag), 0);
        EXPECT_EQ(flag, o.sync_eth);
    }

    struct Features {
        // The low two bits choose the clock and the next two the loop frequency: 0x009 holds 1 and
        // 2, so the clock is 100000 while loop value 2 is refused and its output left at 9. In
        // 0x430 those four bits are clear, so only version, fan and dual power change.
        uint32_t hw_feature;
        int clock_rc;
        uint32_t clock;  // 9: left alone
        int loop_rc;
        uint32_t loop;
        uint32_t version, fan, dual;
        const char *printed;
    } features[] = {
        {0x000, 0, 80000, 0, 134000, 0, 0, 0, ""},
        {0x001, 0, 100000, 0, 134000, 0, 0, 0, ""},
        {0x004, 0, 80000, 0, 140000, 0, 0, 0, ""},
        {0x430, 0, 80000, 0, 134000, 1, 1, 1, ""},
        {0x003, -1, 9, 0, 134000, 0, 0, 0, "Invalid rfic_ref_clock value=3\n"},
        {0x009, 0, 100000, -1, 9, 0, 0, 0, "Invalid rx_if_loop_freq value=2\n"},
    };
    for (const Features &f : features) {
        SCOPED_TRACE("hw-feature " + std::to_string(f.hw_feature));
        set("hw-feature", f.hw_feature);
        uint32_t clock = 9, loop = 9, version = 9, fan = 9, dual = 9;
        int clock_rc = 0, loop_rc = 0;
        std::string out = engine_test::client_output([&] {
            clock_rc = INVENTORY_get_rfic_ref_clock(&clock);
            loop_rc = INVENTORY_get_if_loop_freq(&loop);
        });
        EXPECT_EQ(clock_rc, f.clock_rc);
        EXPECT_EQ(clock, f.clock);
        EXPECT_EQ(loop_rc, f.loop_rc);
        EXPECT_EQ(loop, f.loop);
        EXPECT_NE(out.find(f.printed), std::string::npos) << out;
        EXPECT_EQ(INVENTORY_get_board_version(&version), 0);
        EXPECT_EQ(INVENTORY_is_fan_exist(&fan), 0);
        EXPECT_EQ(INVENTORY_IsDualPowerSupported(&dual), 0);
        EXPECT_EQ(version, f.version);
        EXPECT_EQ(fan, f.fan);
        EXPECT_EQ(dual, f.dual);
    }

    struct Pdh {
        // TDM ports or mux-sub-type 0 are each enough for a PDH. The one row that answers no has
        // neither: 0 ports and mux-sub-type 1.
        uint32_t tdm_ports, mux_sub_type;
        int pdh;
    } pdh[] = {{0, 1, 0}, {0, 0, 1}, {16, 1, 1}, {4, 2, 1}};
    for (const Pdh &c : pdh) {
        set("num-of-tdm-interfaces", c.tdm_ports);
        set("mux-sub-type", c.mux_sub_type);
        EXPECT_EQ(INVENTORY_is_pdh_assembles(), c.pdh) << c.tdm_ports << "/" << c.mux_sub_type;
    }
    // A shelf unit that does not answer has none.
    EXPECT_EQ(INVENTORY_is_rm_pdh_assembles(3), 0);

    // The interface types a board reports stop at "stm1", short of the last name.
    EXPECT_EQ(DM_IntSet("platform/inventory/type-of-tdm-interfaces", 5, DO_MEM), 0);
    EXPECT_EQ(DM_IntSet("platform/inventory/type-of-tdm-interfaces", 6, DO_MEM), -1);
}

TEST(InventoryPredicates, UnreadableItemsAnswerNo)
{
    // With these values aux, external alarm, sync-eth, fan and dual power would all answer yes, as
    // the tables above show, so a no below comes from the failed read.
    start({{"board-type", 7}, {"board-sub-type", 5}, {"idc-sub-type", 7}, {"hw-feature", 0x430}});
    ENTITY_ID inventory = 0;
    ASSERT_EQ(DM_EntityFind("/platform/inventory", &inventory), 0);
    ASSERT_EQ(DM_EntityInhibit(inventory), 0);
    int old = DM_SetPrivilege(3);  // as a user's request: the inhibited items cannot be read
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(INVENTORY_is_aux_assemble(), 0);
    EXPECT_EQ(INVENTORY_is_external_alarm_assemble(), 0);
    EXPECT_EQ(INVENTORY_is_pdh_assembles(), 0);
    uint32_t flag = 9;
    EXPECT_EQ(INVENTORY_IsSyncEthSupported(&flag), -1);
    EXPECT_EQ(INVENTORY_IsDualPowerSupported(&flag), -1);
    // Unlike the two calls before it, this one returns 0 though the read failed, and it leaves the
    // flag as it was. A caller has to preset its variable, since the return code doesn't tell.
    EXPECT_EQ(INVENTORY_is_fan_exist(&flag), 0);
    EXPECT_EQ(flag, 9u);
    // The third answer besides 0 and 1. It is not zero, so a caller that merely tests for truth
    // takes an unreadable name for an OEM one.
    EXPECT_EQ(INVENTORY_IsOemCompanyName(), -1);
    DM_SetPrivilege(old);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("Failed to read IDC_SUB_TYPE from INVENTORY_is_aux_assemble"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to read HW_FEATURE"), std::string::npos) << log;
    // The board type stays what Init took.
    EXPECT_EQ(INVENTORY_IsBoardSubTypeAbove4(), 1);
}

TEST(InventoryPredicates, XpicCapabilityThroughTheCallersGetter)
{
    start({{"board-type", 7}, {"board-sub-type", 1}, {"board-modules", 0x20}});
    uint32_t flag = 9;
    // Support is bit 0x20 of the modules value; the 0x1F tried next has every lower bit set and
    // still answers no.
    EXPECT_EQ(INVENTORY_is_board_xpic_support(DM_IntGet, {1, 0}, &flag), 0);
    EXPECT_EQ(flag, 1u);
    set("board-modules", 0x1F);
    EXPECT_EQ(INVENTORY_is_board_xpic_support(DM_IntGet, {1, 0}, &flag), 0);
    EXPECT_EQ(flag, 0u);
    flag = 9;
    // Without a getter the call succeeds and writes 0 over the 9, whereas a getter that fails
    // makes the call itself return -1.
    EXPECT_EQ(INVENTORY_is_board_xpic_support(nullptr, {1, 0}, &flag), 0);
    EXPECT_EQ(flag, 0u);
    // A getter of another unit that does not answer.
    auto unreachable = [](const char *, uint32_t *, uint32_t) { return -1; };
    EXPECT_EQ(INVENTORY_is_board_xpic_support(unreachable, {1, 0}, &flag), -1);
    // The getter is given the item's full path.
    static std::string asked;
    // The lambda captures nothing, so it can be passed as a plain function like DM_IntGet; that is
    // why the string it fills is static.
    auto recording = [](const char *path, uint32_t *value, uint32_t) {
        asked = path;
        *value = 0x20;
        return 0;
    };
    EXPECT_EQ(INVENTORY_is_board_xpic_support(recording, {1, 0}, &flag), 0);
    // Of the pair {1, 0}, the first number becomes the index of board-modules and the second that
    // of the inventory.
    EXPECT_EQ(asked, "platform/inventory[0]/board-modules[1]");
}

TEST(InventoryPredicates, CompanyAndProductNames)
{
    start({{"board-type", 7}, {"board-sub-type", 1}});
    // The company name may go on after the known word and still not be OEM, while any other name,
    // even an empty one, is. The default product name is also found in the middle of a longer
    // text, as the third row shows.
    struct {
        const char *company, *product;
        int oem, default_product;
    } cases[] = {
        {"Velmora", "Product name", 0, 0},
        {"Velmora Networks", "ZORVA NB+", 0, 1},
        {"Acme", "the ZORVA NB+ link", 1, 1},
        {"", "", 1, 0},
    };
    for (auto c : cases) {
        set_text("company-name", c.company);
        set_text("product-name", c.product);
        EXPECT_EQ(INVENTORY_IsOemCompanyName(), c.oem) << c.company;
        EXPECT_EQ(INVENTORY_IsDefaultProductName(), c.default_product) << c.product;
    }
}

TEST(InventoryPredicates, TotalInterfacesCountTheBoardsAndThePlatformsPorts)
{
    start({{"board-type", 7},
           {"board-sub-type", 1},
           {"num-of-fe-interfaces", 2},
           {"num-of-10-100-1000-interfaces", 6},
           {"num-of-sfp-interfaces", 2},
           {"num-of-tdm-interfaces", 16}});
    uint32_t total = 0;
    // 2 + 6 + 16 physical ports (Init added the board's) + 0 SDH + 1 radio; SFP not counted.
    EXPECT_EQ(DM_IntGet("platform/inventory/total-num-of-interfaces", &total, DO_DEF), 0);
    EXPECT_EQ(total, 25u);
    ASSERT_EQ(DM_IntSet("/platform/max-physical-sdh-ports", 1, DO_MEM), 0);
    EXPECT_EQ(DM_IntGet("platform/inventory/total-num-of-interfaces", &total, DO_DEF), 0);
    // The platform's count was raised after Init and the total follows, 25 + 1, so the sum is made
    // at each read and not kept from the start.
    EXPECT_EQ(total, 26u);
}
