// The reply document's writers and the TABLE document of the row commands, in the test's own
// process: the message writers' text is read from the thread's XML output before it is sent.
#include "engine/vrex.h"
#include "support/test_support.h"
#include "support/xml_reply.h"
#include "xml/nms_log.h"
#include "xml/xml_printer.h"
#include "xml/xml_table.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the message writers wrote since the last call (the thread's output keeps it until it
// fills or is flushed; no client is attached, so nothing is sent).
std::string written()
{
    // The text is copied before the length is set back to 0, so each call hands over its output
    // once and the next call starts from an empty buffer. A thread without a buffer yields "".
    const char *buf = DM_GetThreadBuffer();
    std::string out = buf != nullptr ? std::string(buf, DM_GetThreadBufferLen()) : "";
    DM_SetThreadBufferLen(0);
    return out;
}

// Builds a parameter with fixed id, name and value, so that a case varies just the fields under
// test. The texts are literals cast to the struct's non-const pointers: they must not be written
// to or freed, and a test that needs another text points the field elsewhere.
XML_PARAM param(int type, int access, int min, int max, const char *confirm_message, const char *confirm_value)
{
    XML_PARAM p;
    XML_PARAM_Init(&p);
    p.id = const_cast<char *>("p1");
    p.name = const_cast<char *>("name");
    p.value = const_cast<char *>("v");
    p.type = type;
    p.access = access;
    p.min = min;
    p.max = max;
    p.confirm_message = const_cast<char *>(confirm_message);
    p.confirm_value = const_cast<char *>(confirm_value);
    return p;
}

TEST(XmlPrinter, AttributesAreEscapedByOneRule)
{
    // Discards what an earlier test on this thread may have left in the buffer, which would
    // otherwise be compared as part of the first case.
    written();
    struct Case {
        const char *text;
        const char *attribute;  // as written
    } const cases[] = {
        {"a<b&c\"d\n", " v=\"a&#60;b&#38;c&#34;d&#10;\""},
        {"", " v=\"\""},
        {"it's\t\r>", " v=\"it's\t&#13;&#62;\""},
        {"\xC3\xA9t\xC3\xA9", " v=\"\xC3\xA9t\xC3\xA9\""},
        // A control byte, a cut UTF-8 sequence and a byte that starts none become "?".
        {"x\x01y\xC3", " v=\"x?y?\""},
        {"\xFF\xE2\x82", " v=\"???\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XML_print_attr_str("v", c.text), 1);
        EXPECT_EQ(written(), c.attribute);
        EXPECT_EQ(XML_print_attr_raw("v", c.text), 1);
        EXPECT_EQ(written(), c.attribute);
        std::string text;
        XML_sprint_indexed_value(text, 3, c.text);
        // Skipping two characters drops the " v" of the expected attribute, so the same table
        // serves the indexed writer: " v=\"\"" becomes " value3=\"\"".
        EXPECT_EQ(text, std::string(" value3") + (c.attribute + 2));
    }
    // A null text counts as success (1) and a null name is refused (2). The empty output checked
    // below shows that none of these three calls wrote even part of a tag.
    EXPECT_EQ(XML_print_attr_str("v", nullptr), 1);
    EXPECT_EQ(XML_print_attr_str(nullptr, "x"), 2);
    EXPECT_EQ(XML_print_start_element(nullptr), 2);
    EXPECT_EQ(written(), "");
    // A buffer piece is never cut, whatever its length.
    std::string text, big(5000, 'q');
    // The indexed writer appends to the caller's string, so 5000 characters must arrive whole,
    // between the quotes.
    XML_sprint_indexed_value(text, 0, big.c_str());
    EXPECT_EQ(text, " value0=\"" + big + "\"");
}

TEST(XmlPrinter, ParamCarriesItsAttributesInOrderAndBounds)
{
    written();
    struct Case {
        XML_PARAM p;
        const char *start;
    } const cases[] = {
        {param(1, 2, 0, 10, nullptr, nullptr),
         "<param id=\"p1\" name=\"name\" value=\"v\" type=\"1\" min=\"0\" max=\"10\" access=\"2\">"},
        {param(0, 0, 5, 5, "None", ""), "<param id=\"p1\" name=\"name\" value=\"v\" type=\"17\" access=\"1\">"},
        {param(25, 4, -1, -1, "", "on"),
         "<param id=\"p1\" name=\"name\" confirm_message=\"\" confirm_value=\"on\" value=\"v\" type=\"17\" access=\"1\">"},
        {param(21, 3, 1, 2, "Sure?", nullptr),
         "<param id=\"p1\" name=\"name\" confirm_message=\"Sure?\" value=\"v\" type=\"21\" min=\"1\" max=\"2\" "
         "access=\"3\">"},
    };
    // The table covers the replaced values as well: types 0 and 25 are both written as 17, and
    // access 0 and 4 as 1, while type 21 and access 3 stay. Bounds 5 to 5 and -1 to -1 are left
    // out, 0 to 10 is kept. A confirm message "None" is dropped, but an empty one is written as an
    // empty attribute.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(XML_start_print_param(&c.p, nullptr, nullptr), 1);
        EXPECT_EQ(XML_end_print_param(), 1);
        EXPECT_EQ(written(), std::string(c.start) + "</param>");
    }
    // The caller gives just the number; id, name, text, type and access are fixed by the writer,
    // and a negative index is printed with its sign.
    EXPECT_EQ(XML_print_interface_module_as_cell(-3), 1);
    EXPECT_EQ(written(), "<param id=\"if_index\" name=\"if_index\" text=\"Interface Index\" value=\"-3\" type=\"3\" "
                         "access=\"1\"></param>");
}

// Whatever the data model holds, the document is well-formed.
TEST(XmlPrinter, DocumentOfAnyTextsIsWellFormed)
{
    written();
    // The calls from here to the closing of the message must nest as the elements do, since each
    // start writer leaves its element open for a later end call.
    XML_start_print_message(2, 7);
    XML_start_print_table("cap<tion>", "t&\"y\"pe");
    XML_COL cols[2] = {{const_cast<char *>("A\x01"), const_cast<char *>("h\n"), 0, nullptr},
                       {const_cast<char *>("B"), nullptr, 1, nullptr}};
    XML_print_header(cols, 2);
    XML_start_print_body();
    XML_start_row(0);
    XML_PARAM p = param(1, 1, -1, -1, nullptr, nullptr);
    // A control byte, a lead byte followed by a space instead of its continuation, and the
    // characters that would end a CDATA section or open markup, all in one value.
    p.value = const_cast<char *>("\x01\xC3 ]]> <&>");
    // The first three bytes of a four-byte UTF-8 character, so the text ends in the middle of a
    // sequence.
    p.text = const_cast<char *>("\xF0\x9F\x98");
    XML_print_param_cell(0, &p, nullptr);
    XML_end_row();
    XML_end_print_body();
    XML_TABLE_INFO info = {5, 0, 0};
    XML_print_table_info(&info);
    XML_end_print_table();
    XML_print_session(-1);
    XML_print_end_element("message");
    std::string doc = written();
    // rfind with position 0 tries a match at the very start and nowhere else, which makes this a
    // "starts with" check; the rest of the document is left to the lint below.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><message type=\"2\" id=\"7\" version=\"7.1.0.11\">"
                        "<table type=\"t&#38;&#34;y&#34;pe\" text=\"cap&#60;tion&#62;\"><header>",
                        0),
              0u)
        << doc;
    EXPECT_EQ(xml_lint(doc), "") << doc;
}

TEST(XmlPrinter, ReportWritersGoToTheThreadsSink)
{
    std::string doc;
    // Setting a sink returns the one it replaces: null here, and the address of doc when it is
    // removed below. It has to be removed before doc goes out of scope, because the thread holds a
    // plain pointer to it.
    EXPECT_EQ(XML_SetReportSink(&doc), nullptr);
    XML_write_report_header();
    XML_write_start_element("inv");
    XML_write_text_element("name", "a<b\x02");
    // A null text returns 2 and leaves no empty element behind, so the expected document has a
    // single name element.
    EXPECT_EQ(XML_write_text_element("name", nullptr), 2);
    XML_write_ip_element("10.0.0.1");
    XML_write_end_element("inv");
    EXPECT_EQ(XML_SetReportSink(nullptr), &doc);
    // Without a sink nothing is written anywhere, not even to the thread's descriptor.
    int fds[2];
    // The pipe's write end stands in for the client's socket, so that anything sent to the
    // thread's descriptor could be read back from the other end.
    ASSERT_EQ(pipe(fds), 0);
    DM_SetClientSocket(fds[1]);
    EXPECT_EQ(XML_write_text("lost"), 1);
    DM_SetClientSocket(0);
    // With the last write end closed, the read below returns 0 at end of file; left open, an empty
    // pipe would block it.
    close(fds[1]);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0);
    close(fds[0]);
    EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--This is an Inventory Report for a Network Element\n"
                   "Each Entity Element contains a set of Parameter\nElements which are part of this report\n-->\n"
                   "<inv><name>a&#60;b?</name><IP>10.0.0.1</IP></inv>");
    EXPECT_EQ(xml_lint(doc), "");
}

// The views' log line names the log module itself; only errors are written.
TEST(XmlPrinter, NmsLogWritesErrorsOnly)
{
    // Marks the log's present end so that lines written earlier do not count.
    size_t mark = test_unit_log_mark();
    NMS_LOG_Warning("warned %d", 1);
    NMS_LOG_Info("told %d", 2);
    NMS_LOG_Error(nullptr);
    NMS_LOG_Error("view %s failed %d%%", "ports", 3);
    std::string logged = test_unit_log_since(mark);
    // Just the end of the line is compared, as what precedes it varies from run to run. The file
    // and line number are part of the fixed text and do not follow the caller.
    const std::string line = "]:  File ../nms_log Line 58: ERROR\t view ports failed 3%\n";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(" user.err "), std::string::npos) << logged;
    // The size is checked first because the subtraction is unsigned: on a shorter log it would
    // wrap to a huge position and compare would throw.
    EXPECT_TRUE(logged.size() >= line.size() && logged.compare(logged.size() - line.size(), line.size(), line) == 0)
        << logged;
}

// ---------------------------------------------------------------------------------------
// The TABLE document

// The rows as "name=value" texts, cells split by "|", rows by "/"; a null value is "~",
// a missing name "?".
std::string rows_text(const XML_ROW *rows)
{
    // The marks stand before each row and cell rather than between them, so empty ones remain
    // visible: "//||?=v;" is an empty row, then a row with an empty cell and a cell holding a
    // nameless parameter.
    std::string out;
    for (const XML_ROW *r = rows; r != nullptr; r = r->next) {
        out += "/";
        for (const XML_CELL *c = r->cells; c != nullptr; c = c->next) {
            out += "|";
            for (const XML_PARAM *p = c->params; p != nullptr; p = p->next)
                out += std::string(p->name != nullptr ? p->name : "?") + "=" + (p->value != nullptr ? p->value : "~") + ";";
        }
    }
    return out;
}

std::string parsed(const std::string &doc, int *rc = nullptr)
{
    XML_ROW *rows = nullptr;
    // With 0 as first argument the second is the document itself; with 1 it is the path of a file
    // to read.
    int r = XML_TABLE_Parse(0, doc.c_str(), &rows);
    if (rc != nullptr)
        *rc = r;
    // The text is built before the rows are freed, as it is read from their strings. The list is
    // freed after a failed parse too, where rows starts out null.
    std::string out = r == 0 ? rows_text(rows) : "fail";
    XML_ROW_FreeList(rows);
    return out;
}

TEST(XmlTable, ParsesWhatBackEndsSend)
{
    struct Case {
        const char *doc;
        const char *rows;
    } const cases[] = {
        {"<TABLE><ROW><CELL><PARAM name='a' isnull='0'><![CDATA[12]]></PARAM></CELL></ROW></TABLE>", "/|a=12;"},
        {"<TABLE><ROW><CELL><PARAM name='a' isnull='true'>x</PARAM><PARAM name='b' isnull='1'/>"
         "<PARAM name='c' isnull='0'/><PARAM name='d' isnull='0x'/><PARAM name='e'/></CELL></ROW></TABLE>",
         "/|a=~;b=~;c=;d=;e=;"},
        // Found nested or after the root's first child; a second TABLE is ignored.
        {"<r><x><y><TABLE><ROW><CELL><PARAM name='n'>1</PARAM></CELL></ROW></TABLE></y></x>"
         "<TABLE><ROW><CELL><PARAM name='n'>2</PARAM></CELL></ROW></TABLE></r>",
         "/|n=1;"},
        {"<r><a/><TABLE><ROW/></TABLE></r>", "/"},
        {"<TABLE><ROW/><ROW><CELL/><CELL><PARAM>v</PARAM></CELL></ROW></TABLE>", "//||?=v;"},
        // Only direct children count; text, comments and other names are skipped.
        {"<TABLE> <!-- c --><X><ROW/></X><ROW>t<CELL><X><PARAM name='z'>1</PARAM></X>"
         "<PARAM name='q'>a&amp;b&#60;&quot;<![CDATA[&x]]></PARAM></CELL></ROW></TABLE>",
         "/|q=a&b<\"&x;"},
    };
    // An isnull of "1" or "true" gives a null value even when the element has text; "0", "0x" or
    // no attribute gives an empty string. The search goes down before it goes sideways, so the
    // deeply nested TABLE wins over the later one nearer the root.
    for (const Case &c : cases)
        EXPECT_EQ(parsed(c.doc), c.rows) << c.doc;
    // Besides malformed texts, this list has well-formed ones that are still refused: a TABLE
    // without rows, a root without a TABLE, and the name in lower case.
    for (const char *bad : {"", "<TABLE>", "<TABLE></TABLE>", "<r><TAB/></r>", "<table><ROW/></table>",
                            "<TABLE><ROW></TABLE>", "<TABLE><ROW/></TABLE><x/>"}) {
        // Starts at 0, the success code, so that the check for -1 proves the parser's result was
        // passed on.
        int rc = 0;
        EXPECT_EQ(parsed(bad, &rc), "fail") << bad;
        EXPECT_EQ(rc, -1);
    }
}

// A document type declaration is refused before any of it is read: an external entity naming
// a FIFO would block the parse if it were opened.
TEST(XmlTable, DoctypeIsRefusedAndNoEntityRead)
{
    std::string fifo = test_make_dir("xmldoc") + "/entity";
    // Opening a FIFO for reading blocks until someone opens it for writing, which turns an
    // unwanted read of the entity into a hang that can be detected.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string docs[] = {
        "<!DOCTYPE TABLE [<!ENTITY x SYSTEM \"" + fifo + "\">]>"
        "<TABLE><ROW><CELL><PARAM name='a'>&x;</PARAM></CELL></ROW></TABLE>",
        "<!DOCTYPE TABLE SYSTEM \"" + fifo + "\"><TABLE><ROW/></TABLE>",
        "<!DOCTYPE TABLE [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]><TABLE><ROW><CELL>"
        "<PARAM name='a'>&b;</PARAM></CELL></ROW></TABLE>",
    };
    for (const std::string &doc : docs) {
        // The parse runs on its own thread so that this one can time it out. Capturing doc by
        // reference holds because the future is waited for before the loop moves on.
        auto result = std::async(std::launch::async, [&] { return parsed(doc); });
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the write end releases the blocked reader, and closing it gives that reader
            // end of file. Without this the test would hang on leaving, since the destructor of a
            // future from std::async waits for its task.
            int unblock = open(fifo.c_str(), O_WRONLY);
            close(unblock);
            FAIL() << "the parse opened the entity's file: " << doc;
        }
        EXPECT_EQ(result.get(), "fail") << doc;
    }
    unlink(fifo.c_str());
}

TEST(XmlTable, WritesWhatParsesBack)
{
    const char *doc = "<TABLE><ROW><CELL><PARAM name='k' isnull='0'>say \"hi\" ]]&gt; &amp;</PARAM>"
                      "<PARAM isnull='0'>dropped</PARAM><PARAM name='n' isnull='1'>x</PARAM></CELL></ROW><ROW/></TABLE>";
    XML_ROW *rows = nullptr;
    ASSERT_EQ(XML_TABLE_Parse(0, doc, &rows), 0);
    // Parsing keeps the nameless parameter, shown as "?"; it is the writer that leaves it out
    // below.
    EXPECT_EQ(rows_text(rows), "/|k=say \"hi\" ]]> &;?=dropped;n=~;/");
    // A control byte is written "?".
    XML_PARAM *k = rows->cells->params;
    // The value is heap memory owned by the row list, so the old one is released and its successor
    // comes from strdup, which the list can free in turn.
    std::free(k->value);
    k->value = strdup("say \"hi\" ]]> & \x01");
    char *text = nullptr;
    ASSERT_EQ(XML_TABLE_Write(0, rows, &text), 0);
    // A "]]>" cannot stand inside CDATA, so it is split: one section ends after "]]" and the next
    // begins with ">". Double quotes are written as single ones, so the round trip does not
    // restore them.
    EXPECT_STREQ(text, "<TABLE><ROW><CELL><PARAM name='k' isnull='0'><![CDATA[say 'hi' ]]]]><![CDATA[> & ?]]></PARAM>"
                       "<PARAM name='n' isnull='1'><![CDATA[]]></PARAM></CELL></ROW><ROW/></TABLE>");
    EXPECT_EQ(parsed(text), "/|k=say 'hi' ]]> & ?;n=~;/");
    std::free(text);
    // A first argument of 1 puts the XML declaration and a newline before the same table. The text
    // belongs to the caller, which is why the earlier one was freed first.
    ASSERT_EQ(XML_TABLE_Write(1, rows, &text), 0);
    EXPECT_EQ(std::string(text).rfind("<?xml version='1.0' encoding='UTF-8'?>\n<TABLE><ROW>", 0), 0u) << text;
    EXPECT_EQ(xml_lint(text), "");
    // The file mode reads the same.
    std::string path = test_make_dir("xmldoc") + "/rows.xml";
    test_write_file(path, text);
    XML_ROW *again = nullptr;
    ASSERT_EQ(XML_TABLE_Parse(1, path.c_str(), &again), 0);
    EXPECT_EQ(rows_text(again), "/|k=say 'hi' ]]> & ?;n=~;/");
    // The first list still has the double quotes and the control byte, so it is replaced by one
    // parsed from the written text, the same source as the list read from the file.
    XML_ROW_FreeList(rows);
    ASSERT_EQ(XML_TABLE_Parse(0, text, &rows), 0);
    // Rows with the same index cells compare equal; one more cell orders after.
    EXPECT_EQ(XML_ROW_CompareIndex(rows, again), 0);
    // The cells are taken off to get a row without any and are put back afterwards, so that
    // freeing the list still reaches them.
    XML_CELL *last = again->cells;
    again->cells = nullptr;
    EXPECT_EQ(XML_ROW_CompareIndex(again, rows), -1);
    EXPECT_EQ(XML_ROW_CompareIndex(rows, again), 1);
    again->cells = last;
    EXPECT_EQ(XML_ROW_CompareIndex(rows->next, rows), -1);
    std::free(text);
    XML_ROW_FreeList(again);
    XML_ROW_FreeList(rows);
    // A pointer that is neither null nor valid shows that a failed write sets the output to null
    // rather than leaving it as it was.
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(XML_TABLE_Write(0, nullptr, &text), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(XmlTable, ConvertsMacAddressesAndTimes)
{
    uint8_t mac[6] = {};
    // Both numbers are capacities on entry and results on return: 6 bytes, and 17 characters plus
    // the terminator.
    int count = 6, length = 18;
    char text[18] = "aa:BB:0c:dD:ee:FF";
    ASSERT_EQ(XML_MacConvert(2, mac, &count, text, &length), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(mac[1], 0xBB);
    EXPECT_EQ(mac[3], 0xDD);
    // Direction 1 turns bytes into text, always with upper-case digits here, and direction 2 reads
    // text in either case. The returned length leaves out the terminator.
    ASSERT_EQ(XML_MacConvert(1, mac, &count, text, &length), 0);
    EXPECT_STREQ(text, "AA:BB:0C:DD:EE:FF");
    EXPECT_EQ(length, 17);
    char cut[18] = "12:34";
    // The call before left 17 in length, so the capacity is set again.
    length = 18;
    ASSERT_EQ(XML_MacConvert(2, mac, &count, cut, &length), 0);
    EXPECT_EQ(count, 2);
    length = 17;
    // One short of 18 is refused although count is now 2 and "12:34" would fit: the room asked for
    // is that of a full address.
    EXPECT_EQ(XML_MacConvert(1, mac, &count, text, &length), 3);
    EXPECT_EQ(XML_MacConvert(3, mac, &count, text, &length), 3);

    // The expected digits are the UTC time, so the zone is fixed and tzset makes the C library
    // take it up before the conversion.
    setenv("TZ", "UTC", 1);
    tzset();
    char stamp[16];
    int n = 16;
    time_t t = 1700000000;  // 2023-11-14 22:13:20
    ASSERT_EQ(XML_DateAndTimeConvert(2, stamp, &n, &t), 0);
    // The stamp is hexadecimal and fills all 16 characters without a terminator, hence the
    // explicit length. 07E7 is 2023, 0B is 11, 0E is 14, then 16, 0D and 14 are 22:13:20, and 00
    // ends it.
    EXPECT_EQ(std::string(stamp, 16), "07E70B0E160D1400");
    time_t back = 0;
    ASSERT_EQ(XML_DateAndTimeConvert(1, stamp, &n, &back), 0);
    EXPECT_EQ(back, t);
    // One character short of a full stamp is refused with 3.
    n = 15;
    EXPECT_EQ(XML_DateAndTimeConvert(1, stamp, &n, &back), 3);
    int32_t a = 5, b = 0;
    EXPECT_EQ(XML_ROW_CopyValue(1, &a, &b), 0);
    EXPECT_EQ(b, 5);
    // A null target is reported with 3 instead of being written through.
    EXPECT_EQ(XML_ROW_CopyValue(1, &a, nullptr), 3);
}

}  // namespace
