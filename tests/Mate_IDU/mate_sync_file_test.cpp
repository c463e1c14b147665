// The XML sync file on a started engine: what the writer puts in it, what the reader
// installs into the persistent store, and the files it refuses; and every kept fuzz input.
#include "Mate_IDU/mate_cfg.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "support/mate_sync_file_fuzz.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string path_of(const char *name, int index)
{
    ENTITY_ID id = 0;
    char path[MAX_PATH_LEN] = "";
    if (DM_EntityFind("/fz-s", &id) != OK)
        return "";
    DM_GetParamPath(id, name, index, path);
    return path;
}

struct SyncFile : testing::Test {
    void SetUp() override { mate_sync_file_fuzz_init(); }
    std::string file() { return unit_path(QOMD_SYNC_XML); }
};

TEST_F(SyncFile, ValuesRoundTripIntoThePersistentStore)
{
    const std::string label = path_of("label", 1), level = path_of("level", 2), rows = path_of("rows", 0);
    ASSERT_FALSE(label.empty());
    const char text[] = "a<b>&\"c'";
    const uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff};
    ASSERT_EQ(DM_BufferSet(label.c_str(), int(sizeof text), text, DO_DEF), OK);
    ASSERT_EQ(DM_IntSet(level.c_str(), 7, DO_DEF), OK);
    ASSERT_EQ(DM_ListErase(rows.c_str()), OK);
    ASSERT_EQ(DM_ListAdd(rows.c_str(), row), OK);
    ASSERT_EQ(XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
    std::string xml = read_text(file());
    EXPECT_NE(xml.find("<value>a&lt;b&gt;&amp;&quot;c'</value>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<value>AQIDBAUGBwgJCgv/</value>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<type>4</type><size>12</size><default>no</default>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<operation>sync_file</operation>"), std::string::npos);
    EXPECT_NE(xml.find("<entity_version>1</entity_version>"), std::string::npos);

    // Another unit's values: the file installs the written ones into the store.
    ASSERT_EQ(DM_BufferSet(label.c_str(), 2, "x", DO_DEF), OK);
    ASSERT_EQ(DM_IntSet(level.c_str(), 9, DO_DEF), OK);
    ASSERT_EQ(DM_ListErase(rows.c_str()), OK);
    MATE_CFG_zero_install_counters();
    ASSERT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
    // The label and the level differ from what is stored: both are written (the restarted
    // mate reading them back is the pair's test); the list is rebuilt at once.
    SyncFileCounters n = XML_syncFile_counters();
    EXPECT_EQ(n.written, 2);
    EXPECT_EQ(n.write_errors, 0);
    EXPECT_EQ(n.errors, 0);
    uint8_t got[12] = {};
    ASSERT_EQ(DM_ListGet(rows.c_str(), 0, got), OK);
    EXPECT_EQ(std::memcmp(got, row, sizeof row), 0);
}

// A buffer that is not one text keeps its bytes in the b64 element.
TEST_F(SyncFile, BinaryBufferKeepsAllItsBytes)
{
    const std::string label = path_of("blob", 1);
    const uint8_t bytes[6] = {'a', 'b', 0, 'c', 0x01, 'd'};
    ASSERT_EQ(DM_BufferSet(label.c_str(), int(sizeof bytes), bytes, DO_DEF), OK);
    ASSERT_EQ(XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
    std::string xml = read_text(file());
    EXPECT_NE(xml.find("<value>ab</value><b64>YWIAYwFk</b64>"), std::string::npos) << xml;
    ASSERT_EQ(DM_BufferSet(label.c_str(), 2, "x", DO_DEF), OK);
    ASSERT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
}

TEST_F(SyncFile, ForeignOrMismatchedFilesAreRefused)
{
    ASSERT_EQ(XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_DIFF), OK);
    EXPECT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), ERROR);  // a "diff" is no copy
    EXPECT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_TEST), OK);          // "test" reads any
    std::string xml = read_text(file());
    size_t at = xml.find("<entity_version>1<");
    ASSERT_NE(at, std::string::npos);
    xml[at + 16] = '2';
    test_write_file(file(), xml);
    EXPECT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_TEST), ERROR);
    test_write_file(file(), "");
    EXPECT_EQ(XML_syncFile_validate(QOMD_SYNC_XML, nullptr), ERROR);
}

TEST(MateSyncFileFuzzCases, EveryKeptInputIsRead)
{
    auto inputs = test_fuzz_corpus("mate_sync_file_fuzz");
    ASSERT_FALSE(inputs.empty());
    mate_sync_file_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        mate_sync_file_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}

}  // namespace
