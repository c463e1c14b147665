// The protection's answer to the radio-features flag in an engine whose tree holds settings
// of every selector kind: which privilege set each protection role gets, how the standby
// radio settings are re-flagged for mirroring, and what the outdoor unit's mute is told.
#include "Mate_IDU/Mate_IDU.h"

#include "engine/vrex.h"
#include "engine/entity.h"
#include "engine/module_kit.h"
#include "engine/privilege.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// One descriptor serves all the integer rows, so the rows differ in their flags alone and a
// different result can only come from a flag.
const DM_INT_DESC plain_int = {nullptr, nullptr, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
constexpr int START = 2;  // every setting starts at a group level no set uses

// One setting of each selector kind the privilege sets and the re-flagging pick.
const MK_PARAM settings[] = {
    MK_Int("plain", nullptr, PARAM_PERSISTANCE, START, &plain_int),
    MK_Int("mirrored", nullptr, MATE_SYNC_PARAM, START, &plain_int),
    MK_Int("system", nullptr, PARAM_PERSISTANCE | PARAM_SYS_VREX, START, &plain_int),
    MK_Int("blocked", nullptr, MATE_IDU_BLOCKED_ON_STBY_PARAM, START, &plain_int),
    MK_Int("own-radio", nullptr, PARAM_PERSISTANCE | MATE_IDU_STBY_RADIO_CFG_PARAM, START, &plain_int),
    MK_Int("own-radio-system", nullptr, PARAM_SYS_CONFIG | MATE_IDU_STBY_RADIO_CFG_PARAM, START, &plain_int),
};
// The test looks only at the command's privilege level, so the handler has nothing to do but
// return 0.
int nothing(ENTITY_ID, int, char **) { return 0; }
const MK_COMMAND commands[] = {{"standby-command", nullptr, START, MATE_IDU_PERMIT_CMD_ON_STBY, nothing, nullptr}};
const MK_PARAM rfu_rows[] = {
    MK_Int("mute-tx", nullptr, 0, START, &plain_int),
    MK_Int("protection-mute-transmitter", nullptr, 0, START, &plain_int),
};

uint32_t protection_mode = 0;

// Builds /settings, /radio/rfu and /platform/mate-idu, parents before children, and returns 0 only
// when every step succeeded.
int build(uint32_t)
{
    if (MK_CreateType({"settings", "Settings", nullptr, nullptr, nullptr, nullptr}, {{settings, {}, commands}}) != 0 ||
        MK_CreateType({"rfu", "RFU", nullptr, nullptr, nullptr, nullptr}, {{rfu_rows, {}, {}}}) != 0)
        return -1;
    ENTITY_ID id = DM_CreateInstance("settings", DM_ROOT_ID, 0);
    if (id <= 0 || test_stand_in("radio", "", 0, {}) <= 0 || test_stand_in("platform", "", 0, {}) <= 0)
        return -1;
    // Puts all seven entries at level 2, so a 2 read back later means the call under test left
    // that entry alone, while 0 or 1 means a privilege set picked it.
    for (const char *name : {"plain", "mirrored", "system", "blocked", "own-radio", "own-radio-system", "standby-command"})
        if (DM_SetParamGlobalPrivilege(id, name, START) != 0)
            return -1;
    ENTITY_ID radio = 0, rfu = 0;
    if (DM_EntityFind("/radio", &radio) != 0 || (rfu = DM_CreateInstance("rfu", radio, 0)) <= 0 ||
        DM_SetParamGlobalPrivilege(rfu, "mute-tx", START) != 0)
        return -1;
    return test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 2}, {"protection-mode", protection_mode}}) > 0
               ? 0
               : -1;
}

// Returns all seven levels as one map, so a single comparison shows every entry that went wrong.
// An entry that isn't found reads -1, which no case expects.
std::map<std::string, int> levels()
{
    ENTITY_ID id = 0;
    EXPECT_EQ(DM_EntityFind("/settings", &id), 0);
    std::map<std::string, int> out;
    // Held across the lookup and the read, because p points at the engine's own parameter.
    DM_LOCK_SCOPE();
    for (const char *name :
         {"plain", "mirrored", "system", "blocked", "own-radio", "own-radio-system", "standby-command"}) {
        DM_PARAM *p = sDM_FindParam(id, name);
        out[name] = p != nullptr ? p->group_privilege : -1;
    }
    return out;
}

int level_of(const char *path, const char *name)
{
    ENTITY_ID id = 0;
    EXPECT_EQ(DM_EntityFind(path, &id), 0) << path;
    DM_LOCK_SCOPE();
    DM_PARAM *p = sDM_FindParam(id, name);
    return p != nullptr ? p->group_privilege : -1;
}

uint32_t value(const char *path)
{
    // 99 is a value no case expects, so a failed read can't pass for a real one.
    uint32_t v = 99;
    EXPECT_EQ(DM_IntGet(path, &v, DO_DEF), 0) << path;
    return v;
}

// The mode goes into the tree before the call, the next two fields are the call's arguments, and
// the rest is what must be found afterwards. The levels must name all seven entries, because the
// whole map is compared.
struct FeaturesCase {
    const char *what;
    uint32_t mode;  // of the stand-in mate-idu
    // With mode 1 and protection enabled, is_synched alone separates the second case (1, the
    // standby set) from the third (0, the unit's own radio settings).
    int is_synched, protection_enabled;
    std::map<std::string, int> levels;
    int rfu_mute_level;
    uint32_t protection_mute;  // 0: untouched
    bool own_radio_mirrored, mute_blocked;
};

// RW 1, RO 0, untouched 2; the outdoor unit's mute is blocked on standby while the radio
// features are off, so the active and standby sets reach it too.
const FeaturesCase cases[] = {
    {"protection disabled: the active set",
     0, 1, 0,
     {{"plain", 1}, {"mirrored", 1}, {"system", 2}, {"blocked", 1}, {"own-radio", 1}, {"own-radio-system", 2},
      {"standby-command", 2}},
     1, 0, false, true},
    {"standby of a 1+1 pair: the standby set, transmitter left to the protection",
     1, 1, 1,
     {{"plain", 0}, {"mirrored", 0}, {"system", 2}, {"blocked", 0}, {"own-radio", 0}, {"own-radio-system", 2},
      {"standby-command", 1}},
     0, 2, false, true},
    {"standby with the radio features: its own radio settings and mute",
     1, 0, 1,
     {{"plain", 2}, {"mirrored", 2}, {"system", 2}, {"blocked", 2}, {"own-radio", 1}, {"own-radio-system", 1},
      {"standby-command", 2}},
     1, 3, true, false},
    {"active unit of a protected pair: only the re-flagging",
     0, 0, 1,
     {{"plain", 2}, {"mirrored", 2}, {"system", 2}, {"blocked", 2}, {"own-radio", 2}, {"own-radio-system", 2},
      {"standby-command", 2}},
     START, 0, true, false},
};

class RadioFeatures : public ::testing::TestWithParam<FeaturesCase> {};

// In the third case, for example, own-radio and own-radio-system go from 2 to 1, the other five
// stay at 2, mute-tx goes to 1 and protection-mute-transmitter reads 3.
TEST_P(RadioFeatures, PrivilegesFlagsAndMuteFollowTheRole)
{
    const FeaturesCase &c = GetParam();
    protection_mode = c.mode;
    ASSERT_EQ(DM_Init(build, 0), 0);
    ASSERT_EQ(MATE_IDU_handle_radio_features_change(c.is_synched, c.protection_enabled), 0);
    EXPECT_EQ(levels(), c.levels);
    EXPECT_EQ(level_of("/radio/rfu", "mute-tx"), c.rfu_mute_level);
    EXPECT_EQ(value("/radio/rfu/protection-mute-transmitter"), c.protection_mute);
    // Flags are read by type name, not by instance path. The own-radio row is declared without
    // MATE_SYNC_PARAM, so finding the bit shows that the call added it.
    EXPECT_EQ((DM_GetParamFlag("settings", "own-radio") & MATE_SYNC_PARAM) != 0, c.own_radio_mirrored);
    EXPECT_EQ((DM_GetParamFlag("settings", "plain") & MATE_SYNC_PARAM) != 0, false) << "only standby radio settings";
    // The mute-tx row starts with no flags, so the first two cases pass only if the call sets the
    // blocked bit.
    EXPECT_EQ((DM_GetParamFlag("rfu", "mute-tx") & MATE_IDU_BLOCKED_ON_STBY_PARAM) != 0, c.mute_blocked);
}

// The names are built from the index, since gtest allows no spaces or colons in them and the
// descriptions have both.
INSTANTIATE_TEST_SUITE_P(Role, RadioFeatures, ::testing::ValuesIn(cases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
