// Confirmation texts asked through the request server, and signatures.
#include "engine/param_fixture.h"
#include "support/request_client.h"
#include "util/unit_root.h"

#include <string>
#include <sys/stat.h>

using namespace param_test;

namespace {

// Wraps the entries in the dataroot element, so callers pass only its children. The folders are
// made one level at a time because mkdir() does not create parents; its result is ignored, so a
// second call that finds them already there still goes on to write its file.
void write_etc(const char *name, const std::string &text)
{
    mkdir(unit_path("/usr").c_str(), 0755);
    mkdir(unit_path("/usr/local").c_str(), 0755);
    mkdir(unit_path("/usr/local/etc").c_str(), 0755);
    test_write_file(unit_path("/usr/local/etc") + "/" + name, "<dataroot>\n" + text + "</dataroot>\n");
}

std::string ask(const char *path, const char *value, int32_t *retval)
{
    // Filled beforehand so that an empty result proves the call cleared the buffer, rather than
    // left it untouched.
    char text[200] = "junk";
    *retval = DM_GetParamConfirmationText(path, value, text, sizeof text);
    return text;
}

}  // namespace

// "opt" asks only for the value "b"; "range-u" asks for every accepted value; a refused
// value asks nothing and fails.
TEST(Confirmation, Function41GivesTheTextOnlyForTheValueThatHasOne)
{
    write_etc("params.xml",
              "<params><entity_name>unit-x</entity_name><param_name>opt</param_name><privilege>1</privilege>"
              "<userConfirm>7</userConfirm><userConfirmIfValue>b</userConfirmIfValue></params>\n"
              "<params><entity_name>unit-x</entity_name><param_name>range-u</param_name><privilege>1</privilege>"
              "<userConfirm>8</userConfirm></params>\n");
    // ID 7 is given twice, and the checks below expect the text of the later entry. The doubled
    // backslash puts a backslash and an n in the file, which must come back as a real line break.
    write_etc("User_Confirmation.xml",
              "<User_Confirmation><ID>7</ID><Text>first</Text></User_Confirmation>\n"
              "<User_Confirmation><ID>7</ID><Text>Switch to b?\\nAre you sure</Text></User_Confirmation>\n"
              "<User_Confirmation><ID>8</ID><Text>Change the range?</Text></User_Confirmation>\n");
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    start_engine();
    int32_t rv = 0;
    EXPECT_EQ(ask("unit-x[1]/opt", "b", &rv), "Switch to b?\nAre you sure");
    EXPECT_EQ(rv, 0);
    EXPECT_EQ(ask("unit-x[1]/opt", "a", &rv), "");
    EXPECT_EQ(rv, 0);
    EXPECT_EQ(ask("unit-x[1]/range-u", "5", &rv), "Change the range?");
    // 50 is refused where 5 was accepted: the text is empty as for a value that needs no question,
    // so only the -1 tells the two apart.
    EXPECT_EQ(ask("unit-x[1]/range-u", "50", &rv), "");
    EXPECT_EQ(rv, -1);
    EXPECT_EQ(ask("unit-x[1]/enum", "up", &rv), "");
    EXPECT_EQ(rv, 0);
    // Nothing is set by asking.
    EXPECT_EQ(text_of("opt"), "none");

    // The same through function 41, as the shell asks before a set.
    RequestClient client;
    // Retried until the server accepts the connection.
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    struct Case {
        const char *value;
        int32_t retval;
        std::string text;
    } cases[] = {{"b", 0, "Switch to b?\nAre you sure"}, {"a", 0, ""}, {"c", 0, ""}};
    for (const Case &k : cases) {
        RequestReply r;
        ASSERT_TRUE(client.call(FID_DM_GetParamConfirmationText,
                                {rq_str("unit-x[1]/opt"), rq_str(k.value), rq_ostr(200), rq_int(200)}, &r));
        EXPECT_EQ(r.retval, k.retval) << k.value;
        // The reply is compared up to its first NUL; without one, find() gives npos and the whole
        // data is compared.
        EXPECT_EQ(r.data.substr(0, r.data.find('\0')), k.text) << k.value;
    }

    // A text that does not fit is left out, not cut.
    char small[8] = "x";
    // The text has 17 characters and needs 18 bytes with its NUL, against 8 here. The call still
    // returns 0.
    EXPECT_EQ(DM_GetParamConfirmationText("unit-x[1]/range-u", "5", small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    char value[512], text[512];
    // No value is passed in: the call hands back the value that asks, along with its text. The
    // size given covers the text buffer only.
    ASSERT_EQ(DM_GetConfirmationData("unit-x[1]/opt", value, text, sizeof text), 0);
    EXPECT_STREQ(value, "b");
    EXPECT_STREQ(text, "Switch to b?\nAre you sure");
    EXPECT_EQ(DM_GetConfirmationData("unit-x[1]/no-such", value, text, sizeof text), -1);
    EXPECT_EQ(DM_SetConfirmationText(9, nullptr), -1);
    EXPECT_NE(test_unit_log().find("no confirmation text for id=9"), std::string::npos);
}

TEST(Signature, FileSignatureStartsWithTheFirstWordBigEndian)
{
    std::string dir = test_make_dir("sig");
    struct Case {
        std::string bytes;
        // Two bytes are padded with zeros to 0x12340000 and then inverted, giving 0xEDCBFFFF; an
        // empty file is zero inverted. A missing file gives that same 0xFFFFFFFF, so the result
        // cannot tell the two apart.
        uint32_t expect;
    } cases[] = {
        {std::string("\x12\x34\x56\x78", 4), 0x12345678u},
        {std::string("\x12\x34", 2), ~0x12340000u},
        {"", 0xFFFFFFFFu},
    };
    for (const Case &k : cases) {
        test_write_file(dir + "/f", k.bytes);
        EXPECT_EQ(DM_FileSignature((dir + "/f").c_str()), k.expect) << k.bytes.size();
    }
    EXPECT_EQ(DM_FileSignature((dir + "/missing").c_str()), 0xFFFFFFFFu);
    // Longer files: the bytes after the first word change the signature.
    test_write_file(dir + "/a", "abcdefgh");
    // Both files begin with "abcd" and differ only in their eighth byte, so a signature made of
    // the first word alone would fail here.
    test_write_file(dir + "/b", "abcdefgi");
    EXPECT_NE(DM_FileSignature((dir + "/a").c_str()), DM_FileSignature((dir + "/b").c_str()));
    test_remove_tree(dir);
}
