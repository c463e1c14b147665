// Splitting command lines into arguments.
#include "engine/vrex.h"

#include <gtest/gtest.h>

namespace {

// Runs CMD_parse over a table of lines and compares the argument vectors it builds. The helper
// copies the arguments out before it gives the array to CMD_FreeArgs, and checks that a null
// pointer stands at index argc.
std::vector<std::string> split(const char *line)
{
    int argc = -1;
    char **argv = nullptr;
    EXPECT_EQ(CMD_parse(line, &argc, &argv), 0);
    std::vector<std::string> out;
    for (int i = 0; i < argc; i++)
        out.emplace_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    CMD_FreeArgs(argv);
    return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(CommandParse, SplitsAsTheShellUserExpects)
{
    // A blank after the last word opens one more, empty argument, so "show " gives two; an empty
    // line still gives one.
    struct {
        const char *line;
        V args;
    } cases[] = {
        {"set  \"a b\"  c\\\"d ", {"set", "a b", "c\"d", ""}},
        {"", {""}},
        {"   ", {""}},
        {"show", {"show"}},
        {"  show   x", {"show", "x"}},
        {"show ", {"show", ""}},
        {"ab\"c d\"e", {"abc de"}},
        {"a 'b \"c' d", {"a", "b \"c", "d"}},
        {"a \"open quote", {"a", "open quote"}},
        {"a\tb", {"a\tb"}},
        {"a\\\\b", {"a\\b"}},
        {"a\\xb", {"a\\xb"}},
        {"a\\ b", {"a\\ b"}},
        {"end\\", {"end\\"}},
        {"q \"x\\\"y\\'z\\n\"", {"q", "x\"y'z\\n"}},
        {"q \"tail\\", {"q", "tail\\"}},
        {"a\nb", {"ab"}},
        {"a \n", {"a", ""}},
        {"a \nb", {"a", "b"}},
        {"\"\" x", {"", "x"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(split(c.line), c.args) << "line: " << c.line;
}

TEST(CommandParse, RefusesMissingArguments)
{
    int argc;
    // Starts as a non-null value, never dereferenced, so that the last check proves the refusal
    // itself cleared it.
    char **argv = reinterpret_cast<char **>(1);
    EXPECT_EQ(CMD_parse(nullptr, &argc, &argv), -1);
    EXPECT_EQ(argv, nullptr);
}
