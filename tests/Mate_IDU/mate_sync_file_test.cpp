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

// A buffer that is not one text (a record beginning with control bytes, a NUL inside, bytes
// that are no UTF-8) keeps every byte through the file: the file stays well-formed, its value
// shows the bytes escaped, and the installation takes it.
TEST_F(SyncFile, BinaryBufferKeepsAllItsBytes)
{
    const std::string blob = path_of("blob", 1);
    const struct {
        const char *name;
        std::string bytes, value;
    } cases[] = {
        {"a record of a sync source", std::string("\x01\x00\x00\x00\x00\x05\x02\x00", 8),
         "\\x01\\x00\\x00\\x00\\x00\\x05\\x02\\x00"},
        {"a NUL inside", std::string("ab\0c\x01" "d", 6), "ab\\x00c\\x01d"},
        {"no UTF-8", std::string("\xff\xfe\\x", 4), "\\xff\\xfe\\\\x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DM_BufferSet(blob.c_str(), int(c.bytes.size()), c.bytes.data(), DO_DEF), OK);
        ASSERT_EQ(XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
        std::string xml = read_text(file());
        EXPECT_NE(xml.find("<value>" + c.value + "</value><b64>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<size>" + std::to_string(c.bytes.size()) + "</size>"), std::string::npos) << xml;
        ASSERT_EQ(DM_BufferSet(blob.c_str(), 2, "x", DO_DEF), OK);
        MATE_CFG_zero_install_counters();
        ASSERT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
        // (The restarted mate reading the bytes back is the pair's test.)
        SyncFileCounters n = XML_syncFile_counters();
        EXPECT_GE(n.written, 1);
        EXPECT_EQ(n.write_errors + n.errors, 0);
    }
}

// A file cut off inside a record, or with a record that lacks its value, installs nothing,
// not even the records before the broken one.
TEST_F(SyncFile, AFileWithABrokenRecordInstallsNothing)
{
    const std::string level = path_of("level", 1);
    ASSERT_EQ(DM_IntSet(level.c_str(), 77, DO_DEF), OK);
    ASSERT_EQ(XML_syncFile_create(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), OK);
    ASSERT_EQ(DM_IntSet(level.c_str(), 5, DO_DEF), OK);
    const std::string xml = read_text(file());
    const size_t blob = xml.find("<name>fz-s/blob</name>");
    ASSERT_NE(blob, std::string::npos) << xml;
    std::string without_value = xml;
    size_t value = without_value.find("<value>", blob);
    without_value.erase(value, without_value.find("</value>", value) + 8 - value);
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"cut inside a record", xml.substr(0, blob + 10)},
        {"a record without its value", without_value},
        {"the whole file", xml},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_write_file(file(), c.text);
        MATE_CFG_zero_install_counters();
        const bool whole = c.text == xml;
        EXPECT_EQ(XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE), whole ? OK : ERROR);
        // The level the file holds differs from the stored one: only the whole file writes it.
        EXPECT_EQ(XML_syncFile_counters().written > 0, whole);
    }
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
