// The NMS value map's default texts and the pairs of a value file.
#include "support/test_support.h"
#include "xml_entity/nms_db.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(NmsDb, TextsWithoutAPairGetTheirDefaultOnceAndForAll)
{
    // Hyphens become blanks and the first character is capitalised: e1-port gives "E1 port", while
    // -x gives " x" because its first character is the hyphen.
    struct {
        const char *text, *shown;
    } const cases[] = {{"e1-port", "E1 port"}, {"-x", " x"}, {"9a", "9a"}, {"Ab-c", "Ab c"}, {"", ""}};
    for (const auto &c : cases) {
        const char *first = NMS_DB_GetValue(c.text);
        ASSERT_NE(first, nullptr) << c.text;
        EXPECT_STREQ(first, c.shown);
        // The second lookup must return the same pointer, not just an equal text.
        EXPECT_EQ(NMS_DB_GetValue(c.text), first) << c.text;
    }
    EXPECT_EQ(NMS_DB_GetValue(nullptr), nullptr);
}

TEST(NmsDb, OnlyPairsWithADisplayTextAreStored)
{
    std::string path = testing::TempDir() + "nms_values.xml";
    // Element order and nesting depth do not matter: the last pair sits deeper and gives usrval
    // first. An empty usrval stores nothing, so empty-b falls back to its default text; the
    // trailing blank of "Down " is kept.
    test_write_file(path, "<a><Parameters_Values><value>up-a</value><usrval>Is up</usrval></Parameters_Values>"
                          "<Parameters_Values><value>empty-b</value><usrval></usrval></Parameters_Values>"
                          "<Parameters_Values><usrval>No value</usrval></Parameters_Values>"
                          "<x><Parameters_Values><usrval>Down </usrval><value>down-c</value></Parameters_Values></x></a>");
    ASSERT_EQ(NMS_DB_LoadFile(path.c_str()), 0);
    EXPECT_STREQ(NMS_DB_GetValue("up-a"), "Is up");
    EXPECT_STREQ(NMS_DB_GetValue("empty-b"), "Empty b");
    EXPECT_STREQ(NMS_DB_GetValue("down-c"), "Down ");
    // The pair without a "value" element stored nothing, not even under the empty text.
    EXPECT_STREQ(NMS_DB_GetValue(""), "");
    EXPECT_EQ(NMS_DB_LoadFile((path + ".none").c_str()), -1);
}

}  // namespace
