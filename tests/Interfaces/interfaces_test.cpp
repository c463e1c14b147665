// The interfaces entity in a started engine: its AIS settings passed on to the TDM
// interface entities the board has (stand-ins for the PDH, pseudowire and STM-1 modules and
// the daughter board), a refusing target, and the interface bitmaps as the trails module
// writes them and users see them.
#include "Interfaces/Interfaces.h"
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "hw/hw_dev.h"
#include "support/board_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

uint32_t radio_admin = 2;  // "/radio/radio-if-interface": 2 enabled
uint32_t refused = 0xFFFFFFFFu;  // the value the STM-1 stand-in refuses

// Only the value in refused is turned down, and it is read at each call, so a test can arm the
// refusal after the engine has started. While refused holds 0xFFFFFFFF, none of the values these
// tests write is turned down.
int refuse_test(ENTITY_ID, int, uint32_t value) { return value == refused ? -1 : 0; }

struct StandIn {
    const char *type, *parent;
    std::vector<const char *> params;
};
// A parent has to stand before its children, because build makes the instances in this order and
// finds each parent by its path: "sdh" must exist when "stm1" looks up "/interfaces/sdh".
const StandIn stand_ins[] = {
    {"daughter-board", "/platform", {"board-type", "board-sub-type", "hardware"}},
    {"pdh", "/interfaces", {}},
    {"port-group", "/interfaces/pdh", {"ais-detection-admin", "ais-detection-criterion"}},
    {"pw-tdm", "/interfaces", {"ais-detection-criterion"}},
    {"sdh", "/interfaces", {}},
    {"stm1", "/interfaces/sdh", {"ais-detection-admin", "ais-detection-criterion", "max-num-of-vc"}},
    {"radio", "", {"radio-if-interface", "max-available-tdm-cap"}},
};

int build(uint32_t)
{
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 1000, 0, 0, nullptr, 0, nullptr};
    static const DM_INT_DESC picky = {nullptr, nullptr, refuse_test, 0, 0, 1000, 0, 0, nullptr, 0, nullptr};
    // Static, so that the address handed to DM_CreateIntParam stays valid after build returns. The
    // copy from plain is made once, but the default below is assigned each time build runs.
    static DM_INT_DESC radio = plain;
    radio.def = radio_admin;
    PLATFORM_create_entity();
    INVENTORY_create_entity();
    INTERFACES_create_entity();
    for (const StandIn &s : stand_ins) {
        DM_CreateEntity(s.type, s.type, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The descriptor is chosen by name: "radio-if-interface" gets the one with the wanted
        // default, the AIS parameters of "stm1" the refusing one, everything else the plain one.
        // "max-num-of-vc" stays plain, so an armed refusal can't get in the way of setting the VC
        // count.
        for (const char *p : s.params)
            DM_CreateIntParam(s.type, p, p, 1, 0, ALL_RW_LVL,
                              std::string(p) == "radio-if-interface"                          ? &radio
                              : std::string(s.type) == "stm1" && std::string(p) != "max-num-of-vc" ? &picky
                                                                                                  : &plain);
    }
    int platform = PLATFORM_create_instance(DM_ROOT_ID);
    DM_EntityInit(ENTITY_ID(INVENTORY_create_instance(ENTITY_ID(platform))));
    INTERFACES_create_instance(DM_ROOT_ID);
    for (const StandIn &s : stand_ins) {
        ENTITY_ID parent = DM_ROOT_ID;
        if (*s.parent != '\0')
            DM_EntityFind(s.parent, &parent);
        DM_CreateInstance(s.type, parent, 0);
    }
    return 0;
}

class Interfaces : public ::testing::Test {
protected:
    // The inventory files and the slot's level are laid down before DM_Init, because build
    // initialises the inventory inside it. The 16 ports given here make the PDH a target until a
    // test changes them.
    void SetUp() override
    {
        test_inventory_files({{"board-type", 7}, {"num-of-tdm-interfaces", 16}, {"mux-sub-type", 0}});
        // The daughter-board slot is taken (its presence line low).
        ASSERT_EQ(gpioCntlInit(), 0);
        int fd = open(unit_path(HW_SIM_GPIO_FILE).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(hw_sim_gpio_write(fd, 19, 0), 0);
        close(fd);
        ASSERT_EQ(DM_Init(build, 0), 0);
    }
    static void set(const char *path, uint32_t value) { ASSERT_EQ(DM_IntSet(path, value, DO_MEM), 0) << path; }
    // The value starts as 0xFFFFFFFF, which no case expects, so a failed read can't pass for a
    // good one.
    static uint32_t get(const char *path)
    {
        uint32_t v = 0xFFFFFFFFu;
        EXPECT_EQ(DM_IntGet(path, &v, DO_DEF), 0) << path;
        return v;
    }
    static std::string shown(const char *name)
    {
        char text[MAX_PATH_LEN] = "";
        EXPECT_EQ(DM_GetParam((std::string("/interfaces/") + name).c_str(), sizeof text, text, DO_DEF), 0) << name;
        return text;
    }
    static void bitmap(const char *name, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(DM_BufferSet((std::string("/interfaces/") + name).c_str(), int(bytes.size()), bytes.data(), DO_DEF),
                  0)
            << name;
    }
};

class InterfacesWithoutRadio : public Interfaces {
protected:
    // googletest runs the constructor before SetUp, so the value is in place when build reads it.
    InterfacesWithoutRadio() { radio_admin = 3; }
};

const char *const PG_ADMIN = "/interfaces/pdh/port-group/ais-detection-admin";
const char *const PG_CRITERION = "/interfaces/pdh/port-group/ais-detection-criterion";
const char *const PW_CRITERION = "/interfaces/pw-tdm/ais-detection-criterion";
const char *const STM1_ADMIN = "/interfaces/sdh/stm1/ais-detection-admin";
const char *const STM1_CRITERION = "/interfaces/sdh/stm1/ais-detection-criterion";

}  // namespace

TEST_F(Interfaces, AisSettingsReachTheInterfacesTheBoardHas)
{
    struct Case {
        const char *what;
        uint32_t tdm_ports, mux_sub_type, card, card_sub_type, card_hardware;
        // The rows without E1/T1 ports have mux_sub_type 1, since 0 counts as a PDH even with no
        // ports. The STM-1 target needs the card's type and build together: 12 with 11 takes the
        // settings, 12 with 10 does not.
        bool pdh, pw, stm1;  // the targets that take the settings
    } cases[] = {
        {"E1/T1 ports, no card", 16, 0, 0, 0, 0, true, false, false},
        {"no ports, no card", 0, 1, 0, 0, 0, false, false, false},
        {"STM-1 card", 0, 1, 12, 11, 2, false, false, true},
        {"STM-1 card and E1/T1 ports", 16, 0, 12, 11, 2, true, false, true},
        {"a card of the STM-1 type but another build", 0, 1, 12, 10, 2, false, false, false},
        {"pseudowire card", 0, 1, 16, 0, 0, false, true, false},
        {"pseudowire card and E1/T1 ports", 4, 1, 16, 0, 0, true, true, false},
    };
    // Both are flipped before use: the first case sends 2 and 0, the second 3 and 1, so no case
    // repeats the values of the one before.
    uint32_t admin = 3, criterion = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set("platform/inventory/num-of-tdm-interfaces", c.tdm_ports);
        set("platform/inventory/mux-sub-type", c.mux_sub_type);
        set("platform/daughter-board/board-type", c.card);
        set("platform/daughter-board/board-sub-type", c.card_sub_type);
        set("platform/daughter-board/hardware", c.card_hardware);
        // 99 is never sent as a setting, so a target that still reads 99 afterwards was not
        // written to.
        for (const char *target : {PG_ADMIN, PG_CRITERION, PW_CRITERION, STM1_ADMIN, STM1_CRITERION})
            set(target, 99);
        admin = admin == 2 ? 3 : 2;
        criterion = criterion == 0 ? 1 : 0;
        ASSERT_EQ(DM_IntSet("/interfaces/ais-line-detection-admin", admin, DO_DEF), 0);
        ASSERT_EQ(DM_IntSet("/interfaces/ais-detection-criterion", criterion, DO_DEF), 0);
        EXPECT_EQ(get(PG_ADMIN), c.pdh ? admin : 99);
        EXPECT_EQ(get(STM1_ADMIN), c.stm1 ? admin : 99);
        EXPECT_EQ(get(PG_CRITERION), c.pdh ? criterion : 99);
        EXPECT_EQ(get(PW_CRITERION), c.pw ? criterion : 99);
        EXPECT_EQ(get(STM1_CRITERION), c.stm1 ? criterion : 99);
    }
}

// The ports from SetUp keep the PDH a target beside the STM-1 card, so one target accepts the
// value and the other refuses it.
TEST_F(Interfaces, ARefusingTargetFailsTheSetAndKeepsTheEarlierOnes)
{
    set("platform/daughter-board/board-type", 12);
    set("platform/daughter-board/board-sub-type", 11);
    set("platform/daughter-board/hardware", 2);
    refused = 0;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_IntSet("/interfaces/ais-detection-criterion", 0, DO_DEF), -1);
    // The entity's own setting reads 1, not the 0 asked for: one refusal fails the set as a whole,
    // but the port group is not rolled back.
    EXPECT_EQ(get("/interfaces/ais-detection-criterion"), 1u);
    EXPECT_EQ(get(PG_CRITERION), 0u);
    EXPECT_EQ(get(STM1_CRITERION), 0u) << "the stand-in's default";
    EXPECT_NE(test_unit_log_since(mark).find(
                  "Interfaces: AIS_DETECTION_CRITERION_set - failed to set STM1 AIS_DETECTION_CRITERION"),
              std::string::npos);
    // refused is shared by the whole program, so it is disarmed again for any case that follows in
    // the same run.
    refused = 0xFFFFFFFFu;
}

TEST_F(Interfaces, BitmapsShowOneLineACountedInterface)
{
    // The lines of interfaces from..to, all available or none.
    auto lines = [](int from, int to, bool available) {
        std::string out;
        for (int n = from; n <= to; n++)
            out += (available ? std::to_string(n) : std::string("No")) + "\n";
        return out;
    };
    struct Case {
        const char *what, *param;
        // Interface n is bit (n - 1) % 8 of byte (n - 1) / 8, lowest bit first: 0x05 marks 1 and
        // 3, and 0x80 in the second byte marks 8 + 8 = 16.
        std::vector<uint8_t> bytes;
        // The counts decide how many lines come out, whatever bits are set: 0xFF with 0 ports
        // shows nothing, and without SDH ports the 3 VCs don't show either. The bitmap's size is
        // the upper limit: 40 ports over 4 bytes give 32 lines.
        std::vector<std::pair<const char *, uint32_t>> counts;
        std::string text;
    } cases[] = {
        {"four ports", "available-tdm-interfaces", {0x05, 0, 0, 0},
         {{"/platform/max-physical-ports", 4}}, "1\nNo\n3\nNo\n"},
        {"no ports", "sync-trail-tdm-interfaces", {0xFF, 0, 0, 0}, {{"/platform/max-physical-ports", 0}}, ""},
        {"more ports than bits", "available-sync-src-tdm-interfaces", {0, 0, 0, 0x80},
         {{"/platform/max-physical-ports", 40}}, lines(1, 31, false) + "32\n"},
        {"no SDH ports", "available-sdh-interfaces", std::vector<uint8_t>(12, 0xFF),
         {{"/platform/max-physical-sdh-ports", 0}, {"/interfaces/sdh/stm1/max-num-of-vc", 3}}, ""},
        {"three VCs", "available-sync-clk-sdh-interfaces", {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{"/platform/max-physical-sdh-ports", 1}, {"/interfaces/sdh/stm1/max-num-of-vc", 3}}, "No\n2\n3\n"},
        {"radio VCs", "available-radio-interfaces", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{"/radio/max-available-tdm-cap", 2}}, "No\n2\n"},
        {"pseudowire ports", "available-pw-interfaces", {0xFF, 0x80}, {{"/platform/max-pw-tdm-ports", 16}},
         lines(1, 8, true) + lines(9, 15, false) + "16\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[path, n] : c.counts)
            set(path, n);
        bitmap(c.param, c.bytes);
        EXPECT_EQ(shown(c.param), c.text);
    }
    // Every VC of the STM-1 interface: the lines that fit the text.
    set("/platform/max-physical-sdh-ports", 1);
    set("/interfaces/sdh/stm1/max-num-of-vc", 96);
    // Twelve bytes hold exactly 96 bits. The whole list would need 9 lines of 2 characters and 87
    // of 3, 279 in all.
    bitmap("sync-trail-sdh-interfaces", std::vector<uint8_t>(12, 0xFF));
    std::string all = lines(1, 96, true), text = shown("sync-trail-sdh-interfaces");
    EXPECT_LT(text.size(), size_t(MAX_PATH_LEN));
    // A line is at most 3 characters with its newline, so a text that stops at the first line that
    // doesn't fit ends just short of the limit. A smaller size would mean lines were dropped too
    // early.
    EXPECT_GT(text.size(), size_t(MAX_PATH_LEN) - 5);
    EXPECT_EQ(all.compare(0, text.size(), text), 0) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(InterfacesWithoutRadio, RadioBitmapsShowNothing)
{
    set("/radio/max-available-tdm-cap", 4);
    // All bits are set and the capacity is 4, which would give lines with the radio enabled, as in
    // the radio row above. The admin value alone has to empty the text.
    for (const char *p : {"available-radio-interfaces", "available-sync-src-radio-interfaces",
                          "sync-trail-radio-interfaces", "available-sync-clk-radio-interfaces"}) {
        bitmap(p, std::vector<uint8_t>(12, 0xFF));
        EXPECT_EQ(shown(p), "") << p;
    }
}
