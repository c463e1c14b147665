// Commands and the engines: subscribers hear of a command that ran, and a line ending in
// "&" runs as a job.
#include "engine/engine_fixture.h"

#include <atomic>

using namespace engine_test;

namespace {

int ok_handler(ENTITY_ID, int, char **) { return 0; }

// Atomic because the test polls it while the job may still be running.
std::atomic<int> bg_runs{0};
std::vector<std::string> bg_args;

int bg_handler(ENTITY_ID, int argc, char **argv)
{
    // The arguments are copied before the count goes up: the test reads bg_args as soon as it sees
    // a count of 1, so the reverse order would let it read a half-written vector.
    bg_args.assign(argv, argv + argc);
    bg_runs++;
    return 0;
}

}  // namespace

TEST_F(Engines, SubscribersHearOfACommandThatRan)
{
    ASSERT_EQ(sCMD_Init(), 0);
    ASSERT_EQ(DM_CreateEntity("dev", "d", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("watch", "w", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ASSERT_EQ(CMD_AddEntityCommand("dev", "reset", "r", ALL_RW_LVL, 0x200, ok_handler, nullptr), 0);
    ENTITY_ID dev = ready("dev", 0);
    ENTITY_ID watch = ready("watch", 0);
    start();
    // The 0x200 matches the value "reset" was added with, and the 9 comes back as the
    // notification's cookie.
    ASSERT_EQ(DM_SubscribeGlobalSet(watch, 0x200, 0x200, "reset", 9), 0);
    EXPECT_EQ(CMD_ExecCommand(dev, "reset", "reset --help"), 0);
    // The notification may come after CMD_ExecCommand has returned, so its record is read once it
    // has been counted.
    ASSERT_TRUE(test_wait_for([] { return seen_count() == 1; }));
    Seen s = seen_copy()[0];
    EXPECT_EQ(s.type, NOTIFY_CMD);
    EXPECT_EQ(s.dst, watch);
    EXPECT_EQ(s.sender, dev);
    EXPECT_EQ(s.param, "reset");
    EXPECT_EQ(s.cookie, 9u);
    // Four bytes of data are expected, "rese", while param carries the whole name.
    EXPECT_EQ(std::string(s.data.begin(), s.data.end()), "rese");
}

TEST_F(Engines, ALineEndingInAmpersandRunsAsAJob)
{
    start();
    char show[] = "show", amp[] = "&", amp_x[] = "&x";
    char *line[] = {show, amp};
    EXPECT_EQ(CMD_ExecCommandBG(0, 2, line, bg_handler), 0);
    ASSERT_TRUE(test_wait_for([] { return bg_runs.load() == 1; }));
    // The handler gets the line without its closing "&": two words went in, one arrives.
    EXPECT_EQ(bg_args, std::vector<std::string>{"show"});
    char *other[] = {show, amp_x};
    // A last word that merely begins with "&" is refused with -1, as is an empty line below.
    EXPECT_EQ(CMD_ExecCommandBG(0, 2, other, bg_handler), -1);
    EXPECT_EQ(CMD_ExecCommandBG(0, 0, other, bg_handler), -1);
}
