/*
 * Checks the text helpers, the number parser, the atomic words, the CRC, the XML writer and the
 * XML record reader. Writer tests print into a memory stream and compare the whole output. Reader
 * tests pass their XML through a file under the unit root, and a callback copies each record into
 * a Collected that the test then inspects. Where a log message matters, the log position is taken
 * before the parse, so that only new lines are searched.
 */
#include "util/text_util.h"
#include "util/unit_root.h"
#include "support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

TEST(TextUtil, BoundedCopiesAlwaysEndInAZero)
{
    char buf[8];
    // The size counts the terminating zero, so 4 leaves room for three characters.
    EXPECT_STREQ(xstrncpy(buf, "abcdefghij", 4), "abc");
    EXPECT_STREQ(xstrncpy(buf, "ab", 8), "ab");
    std::strcpy(buf, "1234567");
    // For appending, the size is that of the whole buffer, not the space left. Seven characters
    // and the zero already fill 8, so nothing is added; below, five characters leave room for two
    // more.
    EXPECT_STREQ(xstrncat(buf, "x", 8), "1234567");
    std::strcpy(buf, "12345");
    EXPECT_STREQ(xstrncat(buf, "abcdef", 8), "12345ab");

    char *joined = nullptr;
    EXPECT_STREQ(add_text(&joined, "ab", nullptr), "ab");
    std::free(joined);
    EXPECT_STREQ(add_text(&joined, "ab", "cd"), "abcd");
    std::free(joined);

    char path[] = "/var/db//";
    // The result is a separate heap string that the caller frees, even when nothing is left of the
    // text.
    char *trimmed = remove_trail(path, '/');
    EXPECT_STREQ(trimmed, "/var/db");
    std::free(trimmed);
    char slashes[] = "///";
    trimmed = remove_trail(slashes, '/');
    EXPECT_STREQ(trimmed, "");
    std::free(trimmed);

    char rev[] = "abcdef";
    EXPECT_STREQ(strnrev(rev, 4), "dcbaef");
    // A count beyond the length is cut to the length. The input is what the previous call left,
    // dcbaef, and the reversal happens in place.
    EXPECT_STREQ(strnrev(rev, 100), "feabcd");
    EXPECT_EQ(strnrev(nullptr, 3), nullptr);
}

TEST(TextUtil, ComparisonAndClassification)
{
    EXPECT_EQ(stricmp("ABC", "abc"), 0);
    EXPECT_NE(stricmp("abc", "abd"), 0);
    EXPECT_LT(stricmp("ab", "abc"), 0);
    EXPECT_EQ(strnicmp("abcd", "ABCE", 3), 0);
    EXPECT_NE(strnicmp("abcd", "ABCE", 4), 0);
    EXPECT_EQ(strnicmp("x", "y", 0), 0);
    // These two differ by 0x20, just as upper and lower case letters do, so folding by that bit
    // alone would make them equal.
    EXPECT_NE(stricmp("[", "{"), 0) << "only A..Z fold";
    EXPECT_TRUE(is_digit('7'));
    EXPECT_FALSE(is_digit('a'));
    EXPECT_EQ(UTILS_is_ascii_7("plain text ~"), 1);
    EXPECT_EQ(UTILS_is_ascii_7(""), 1);
    EXPECT_EQ(UTILS_is_ascii_7("tab\there"), 0);
    EXPECT_EQ(UTILS_is_ascii_7("caf\xc3\xa9"), 0);
    // The empty slot must be skipped rather than compared, and the first of two equal names wins.
    const char *names[] = {"path", nullptr, "file", "path"};
    EXPECT_EQ(util_FindStrInArray("path", names, 4), 0);
    EXPECT_EQ(util_FindStrInArray("file", names, 4), 2);
    EXPECT_EQ(util_FindStrInArray("File", names, 4), -1);
}

TEST(TextUtil, SafeParseNumber)
{
    // With base 0 the text picks its base: a final b means binary, so 101b gives 5, while 0x1b is
    // read as binary too, stops at the x and gives 0. A leading ~ inverts the number after it, so
    // ~0x0f gives -16. Trailing characters are accepted once a digit has been read, but no digits
    // at all, or a value too large for 64 bits, is a failure.
    struct Case {
        const char *text;
        int base;
        int rc;
        int64_t value;
    } cases[] = {
        {"0x10", 0, 0, 16},
        {"101b", 0, 0, 5},
        {"0x1b", 0, 0, 0},  // ends in b: read in base 2
        {"~0", 0, 0, -1},
        {"~", 0, -1, 0},
        {"", 0, -1, 0},
        {"99999999999999999999", 0, -1, 0},
        {"12abc", 10, 0, 12},
        {"010", 0, 0, 8},
        {"-5", 0, 0, -5},
        {"~0x0f", 0, 0, ~int64_t(15)},
        {"abc", 10, -1, 0},
        {"b", 0, -1, 0},
    };
    for (const Case &c : cases) {
        // No case expects 12345, so a success that never stores its result is caught.
        int64_t v = 12345;
        EXPECT_EQ(safe_parse_number(c.text, &v, c.base), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t v;
    EXPECT_EQ(safe_parse_number(nullptr, &v, 0), -1);
    EXPECT_EQ(safe_parse_number("1", nullptr, 0), -1);
    // Only the first 254 characters count.
    std::string long_text(300, '0');
    // Index 253 is the 254th character, the last one that counts, so the value ends in this 7. The
    // 9 lies beyond the cut; reading on would give a far larger number or an overflow.
    long_text[253] = '7';
    long_text[260] = '9';
    EXPECT_EQ(safe_parse_number(long_text.c_str(), &v, 10), 0);
    EXPECT_EQ(v, 7);
}

TEST(TextUtil, AtomicWordsCountUnderContention)
{
    uint32_t word = 5;
    // The word changes only if it still holds the expected value; the result tells whether it did.
    EXPECT_EQ(check_and_set(&word, 4, 9), 0);
    EXPECT_EQ(word, 5u);
    EXPECT_EQ(check_and_set(&word, 5, 9), 1);
    EXPECT_EQ(word, 9u);
    // The result is the new value, and it wraps: 9 - 10 becomes 0xFFFFFFFF.
    EXPECT_EQ(atomic_inc(&word, -10), 0xFFFFFFFFu);
    uint32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads add 10000 each; an increment that was not atomic could lose updates and
            // end below 40000.
            for (int i = 0; i < 10000; ++i)
                atomic_inc(&counter, 1);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 40000u);
}

TEST(TextUtil, Crc32IsTheDirectFormOfPolynomial04C11DB7)
{
    crc32_init();
    auto crc = [](const std::string &bytes) {
        uint32_t c = 0;
        crc32_stream(&c, reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
        return c;
    };
    const std::string zeros(4, '\0');
    // The first four bytes are only shifted into the register, so abc comes back as its own bytes.
    // The caller has to append four zero bytes to push the message through and get the remainder.
    EXPECT_EQ(crc("abc"), 0x00616263u);
    EXPECT_EQ(crc("abc" + zeros), 0x2C17398Cu);
    EXPECT_EQ(crc(std::string(1, '\1')), 1u);
    // A single 1 bit followed by 32 zero bits is x^32, whose remainder is the polynomial itself.
    EXPECT_EQ(crc(std::string(1, '\1') + zeros), 0x04C11DB7u);
    // "123456789" with the four augmenting zeros: the remainder, which inverted is the
    // well-known check value 0x765E7680 of the same polynomial without reflection.
    EXPECT_EQ(crc("123456789" + zeros), 0x89A1897Fu);
    EXPECT_EQ(~crc("123456789" + zeros), 0x765E7680u);
    // Streaming in pieces equals one pass.
    uint32_t c = 0;
    crc32_stream(&c, reinterpret_cast<const uint8_t *>("1234"), 4);
    // The register in c carries over between calls. The length is given by hand, five digits and
    // four zeros, because the literal contains zero bytes.
    crc32_stream(&c, reinterpret_cast<const uint8_t *>("56789\0\0\0\0"), 9);
    EXPECT_EQ(c, 0x89A1897Fu);
}

namespace {

std::string print_to_text(const char *tag, const char *text, int indent, bool line)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int rc = line ? XmlPrintLine(f, tag, text, indent) : XmlPrintStr(f, tag, text, indent);
    // The stream must be closed before buf and len are read, as they are only brought up to date
    // by a flush or close. The buffer then belongs to the caller.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return rc == 0 ? out : "<failed>";
}

}  // namespace

TEST(TextUtil, XmlPrintEscapesMarkupCharacters)
{
    EXPECT_EQ(print_to_text("x", "a<b&\"c", 2, false), "\t\t<x>a&lt;b&amp;&quot;c</x>");
    EXPECT_EQ(print_to_text("x", "it's > 1", 0, true), "<x>it's &gt; 1</x>\n");
    // Null text prints nothing, not even the tags, and still counts as success; a failure would
    // read <failed>.
    EXPECT_EQ(print_to_text("x", nullptr, 1, true), "");
    // Longer than the 100-byte staging buffer.
    std::string big;
    // The 550 bytes of input grow to 750, so text and escapes have to survive repeated emptying of
    // the buffer.
    for (int i = 0; i < 50; ++i)
        big += "0123456789&";
    std::string want;
    for (int i = 0; i < 50; ++i)
        want += "0123456789&amp;";
    EXPECT_EQ(print_to_text("v", big.c_str(), 0, false), "<v>" + want + "</v>");

    // A stream opened for reading refuses writes, which makes the printer report an error.
    FILE *ro = std::fopen("/dev/null", "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(XmlPrintStr(ro, "x", "abc", 0), -1);
    std::fclose(ro);
}

namespace {

struct Collected {
    std::vector<std::vector<std::string>> records;
};

int collect(EXPAT_PARSE_STATE *s, void *arg)
{
    std::vector<std::string> rec;
    for (int i = 0; i < s->count; ++i)
        rec.push_back(s->values[i] != nullptr ? s->values[i] : "<none>");
    static_cast<Collected *>(arg)->records.push_back(rec);
    return 0;
}

// The order here fixes the index of each field in the values array.
const char *const fields[] = {"ID", "Text"};

int parse(const std::string &xml, Collected *out)
{
    std::string path = unit_path("/tmp/records.xml");
    unit_mkdirs(unit_path("/tmp"));
    test_write_file(path, xml);
    return expat_XMLParse(path.c_str(), fields, 2, "errno", collect, out);
}

}  // namespace

TEST(XmlRecordReader, CollectsNamedFieldsPerRecord)
{
    Collected got;
    EXPECT_EQ(parse("<?xml version=\"1.0\"?>\n<list>\n"
                    " <errno><ID>22</ID><Other>x</Other><Text>inhibited &amp; off</Text></errno>\n"
                    " <errno><ID>9</ID></errno>\n"
                    "</list>\n",
                    &got),
              0);
    ASSERT_EQ(got.records.size(), 2u);
    // Other is not among the requested fields and is dropped. The text around the entity must be
    // joined into one value, since expat may deliver it in several pieces.
    EXPECT_EQ(got.records[0], (std::vector<std::string>{"22", "inhibited & off"}));
    EXPECT_EQ(got.records[1], (std::vector<std::string>{"9", "<none>"}));
}

TEST(XmlRecordReader, ReadsFilesLargerThanOneBlock)
{
    std::string xml = "<list>";
    // This makes about 13 KB, so tags and texts can fall across the boundary between two reads.
    for (int i = 0; i < 300; ++i)
        xml += "<errno><ID>" + std::to_string(i) + "</ID><Text>t" + std::to_string(i) + "</Text></errno>\n";
    xml += "</list>";
    Collected got;
    EXPECT_EQ(parse(xml, &got), 0);
    ASSERT_EQ(got.records.size(), 300u);
    EXPECT_EQ(got.records[299], (std::vector<std::string>{"299", "t299"}));
}

TEST(XmlRecordReader, MalformedFileLogsTheLineAfterGivingCompleteRecords)
{
    Collected got;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(parse("<list>\n<errno><ID>1</ID></errno>\n<errno><ID>2</errno>\n</list>\n", &got), -1);
    EXPECT_EQ(got.records.size(), 1u);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(../util_linux) expat_XMLParse:: file '"), std::string::npos) << log;
    EXPECT_NE(log.find("records.xml' line 3 XML parsing error : mismatched tag"), std::string::npos) << log;
}

TEST(XmlRecordReader, MissingFileAndFieldOutsideARecord)
{
    Collected got;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(expat_XMLParse(unit_path("/nonexistent.xml").c_str(), fields, 2, "errno", collect, &got), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(../util_linux) expat_XMLParse:: can't open file '"),
              std::string::npos);

    mark = test_unit_log_mark();
    // The stray ID comes before any record. It makes the whole parse fail, yet the valid record
    // after it is still delivered.
    EXPECT_EQ(parse("<list><ID>7</ID><errno><ID>1</ID></errno></list>", &got), -1);
    EXPECT_EQ(got.records.size(), 1u);
    EXPECT_NE(test_unit_log_since(mark).find("(../util_linux) char_hndl:: XML parser error: invalid record 1 'errno'"),
              std::string::npos);
}

TEST(XmlRecordReader, OversizedRecordIsCutInsideTheAreaAndRefused)
{
    std::string huge(5000, 'y');
    Collected got;
    EXPECT_EQ(parse("<list><errno><ID>" + huge + "</ID><Text>" + huge + "</Text></errno>"
                    "<errno><ID>2</ID><Text>ok</Text></errno></list>",
                    &got),
              -1);
    ASSERT_EQ(got.records.size(), 2u);
    // The fields of a record share one text area. The first value fills it up to the terminating
    // zero, which leaves the second empty; the next record starts with the area free again and
    // arrives whole, though the parse returns -1.
    EXPECT_EQ(got.records[0][0].size(), size_t(EXPAT_TEXT_AREA - 1));
    EXPECT_EQ(got.records[0][1], "");
    EXPECT_EQ(got.records[1], (std::vector<std::string>{"2", "ok"}));
}
