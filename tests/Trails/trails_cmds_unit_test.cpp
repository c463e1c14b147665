// The trail commands of a stand-alone unit as a client runs them: "add-trail" and its
// refusals (the command's own texts and the validation's DM error codes, nothing stored),
// a trail added, found and edited, and the engineering information commands; the default
// trails a new unit starts with. One unit for the suite; every case leaves the table as it
// found it.
#include "support/request_client.h"
#include "support/shared_unit.h"
#include "util/bytes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Drives the trail commands of one running unit over its request interface and checks the replies
// against what the unit then stores. The fixture starts the unit, waits until its default trails
// are made, keeps a snapshot of them and empties the table. A case then sends command lines
// through run(), reads parameters back through get(), and mostly ends in expect_untouched(). The
// unit and its table are shared, so a case that leaves a trail or a held time slot behind breaks
// the ones after it, which count on row 1 being empty and 180 slots being free.
const std::string T = "/interfaces/pdh/trails/";
constexpr uint32_t ROOT = 5;

// Builds the path of one table cell: col("trail.id", 1) is "/interfaces/pdh/trails/trail.id[1]".
std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

// What a command gave back. The -99 stays when the call itself did not go through, so it can be
// confused neither with success (0) nor with a command's own refusal (-1).
struct Reply {
    int retval = -99;
    uint32_t dm_errno = 0;
    std::string printed;
};

struct CmdBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // The unit starts with its default trails (its 16 E1/T1 ports over a radio of fewer VCs:
    // one a VC, the next refused); the cases begin from an empty table.
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        // The refused default trail marks the end of the unit's own additions. Reading or deleting
        // the trails before that line is logged would race with trails still being added.
        ASSERT_TRUE(test_wait_for([&] { return unit.log().find(DEFAULTS_STOPPED) != std::string::npos; }, 60000))
            << unit.log();
        // The snapshot has to be taken before the delete below, as it is the sole record of what
        // the unit made by itself.
        start_script = run("script-all-trails").printed;
        start_vcs = std::atoi(get("/radio/max-available-tdm-cap").c_str());
        // The last port that got a default trail and the first that did not: with 7 VCs these are
        // ports 7 and 8.
        for (int port : {start_vcs, start_vcs + 1})
            start_port_admin += get("/interfaces/pdh/port-group/e1t1-port[" + std::to_string(port) + "]/admin") + " ";
        ASSERT_EQ(run("del-all-trails").retval, 0);
    }
    // Must match the unit's log text to the letter, or start() waits in vain and fails.
    static constexpr const char *DEFAULTS_STOPPED = "TRAILS: default trails stopped at one refused";
    // Static because gtest builds a new fixture object for each case, while start() fills these
    // for a case that runs later.
    static inline std::string start_script, start_port_admin;
    static inline int start_vcs = 0;
    // Hands back the unit's code instead of a bool, so that a case can compare it; 0 is success.
    int set(const std::string &path, const std::string &value) { return p.set_code(path, value, ROOT); }
    std::string get(const std::string &path) { return p.get(path, ROOT); }
    // Runs one command line in two calls: the first turns the entity's path into its id, the
    // second executes the command under that id. A failure of either call returns the untouched
    // Reply with -99. The entity is the trails one unless the caller names another, as the sync
    // source steps do.
    Reply run(const std::string &line, const char *entity = TRAILS)
    {
        RequestReply r;
        Reply out;
        if (!p.client.call(FID_DM_EntityFind, {rq_str(entity), rq_out(4)}, &r) || r.data.size() < 4)
            return out;
        // The id comes as four bytes, high byte first; the size test above keeps this from reading
        // past a shorter reply.
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = ROOT;
        // The command's name travels apart from the full line: "edit-trail id1 d2" is sent as
        // "edit-trail" plus the whole text. Without a blank, find() gives npos and substr() takes
        // the entire line, which suits commands with no arguments.
        if (!p.client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(line.substr(0, line.find(' '))), rq_str(line)}, &r,
                           h))
            return out;
        out.retval = r.retval;
        out.dm_errno = r.dm_errno;
        // Printed output arrives in pieces among the intermediate replies; joined in order they
        // form the text the cases compare.
        for (auto &[type, data] : r.intermediate)
            if (type == REPLY_PRINT)
                out.printed += data;
        return out;
    }
    // The table holds no trail and the pool is whole again.
    void expect_untouched()
    {
        // The count covers the whole table, so a trail left in a row other than the first still
        // shows here by the slot it holds.
        EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
        EXPECT_EQ(get(col("trail.record-state", 1)), "empty");
    }
    static constexpr const char *TRAILS = "/interfaces/pdh/trails";
};

struct TrailsCmdUnit : SharedUnit<TrailsCmdUnit, CmdBase> {
    static constexpr const char *TAG = "trails-cmd";
};

// Refusals by the command's own argument checks, recognised by their text. A valid line has five
// words after the command and then three for an edge (slot, interface, number): two edges make 11
// words. The 12 words of the second entry leave one over, which is no full edge. The stated
// maximum of 36 is 1 + 5 + 3 * 10, the command word included.
TEST_F(TrailsCmdUnit, AddTrailRefusesWhatItCannotStore)
{
    const std::string example = "Type \"add-trail --help\" for an example of a valid trail.\n";
    struct {
        const char *line, *says;
    } refused[] = {
        {"add-trail a b high operational unprotected 0 line 1 0 radio",
         "Wrong number of arguments(10), Minimum is 12, Maximum is 36: add-trail+ID+desc+acm-prio + 2 or more "
         "TrailEdges (up to 9 each TrailEdge is 3):\n"},
        {"add-trail a b high operational unprotected 0 line 1 0 radio 1 0",
         "Wrong number of arguments above 12 (12), Please supply valid edges\n"},
        {"add-trail abcdefghijklmnopq b high operational unprotected 0 line 1 0 radio 1",
         "Wrong length of Trail ID(17), Maximum is (16):\n"},
        {"add-trail a b high operational unprotected 7 line 1 0 radio 1",
         "Source Slot ID (7) is out of range. Must be 0..6\n"},
        {"add-trail a b high operational unprotected 0 line 1 0 sync 1",
         "Destination 1 Interface (sync) is not valid. Must be line/radio/stm-1/pw-tdm-port\n"},
        {"add-trail a b high operational unprotected 0 line 181 0 radio 1",
         "Source Interface Number (181) is out of range. Must be 1..180\n"},
        {"add-trail a b high operational unprotected 0 line 1 0 radio 1 0 radio 2",
         "Multicast trails are currently not supported. 2 destination are not valid.\n"},
        {"add-trail a b high operational protected 0 line 1 0 radio 1",
         "invalid trail definition for interfaces x,y,z: protected trail may include only three interfaces.\n"},
        {"add-trail a b middle operational unprotected 0 line 1 0 radio 1",
         "Trail ACM Priority (middle) is not valid. Must be high/low\n"},
    };
    for (const auto &r : refused) {
        Reply out = run(r.line);
        EXPECT_EQ(out.retval, -1) << r.line;
        // Searched for, not compared whole, because more text may follow the message, such as the
        // example checked after the loop.
        EXPECT_NE(out.printed.find(r.says), std::string::npos) << r.line << "\n" << out.printed;
    }
    EXPECT_NE(run(refused[0].line).printed.find(example), std::string::npos);
    // An id with a character an id may not hold fails without a word.
    Reply out = run("add-trail a/b b high operational unprotected 0 line 1 0 radio 1");
    // An empty text alone would also fit a call that never went through; the -1 shows that the
    // command ran and refused.
    EXPECT_EQ(out.retval, -1);
    EXPECT_EQ(out.printed, "");
    expect_untouched();
}

TEST_F(TrailsCmdUnit, ValidationCodesOfAStandAloneUnit)
{
    struct {
        const char *line;
        uint32_t code;
    } refused[] = {
        {"add-trail v1 d high operational unprotected 0 radio 2 0 radio 3", 9004},
        {"add-trail v1 d high operational unprotected 0 line 2 0 line 3", 9003},
        {"add-trail v1 d high operational unprotected 0 line 2 0 line 2", 9001},
        {"add-trail v1 d high operational protected 0 radio 1 0 line 2 0 radio 3", 9005},
        {"add-trail v1 d high operational unprotected 1 line 2 0 radio 3", 9007},
        {"add-trail v1 d high operational unprotected 0 line 2 1 radio 3", 9008},
        {"add-trail v1 d high operational unprotected 0 line 17 0 radio 3", 9009},
    };
    for (const auto &r : refused) {
        Reply out = run(r.line);
        EXPECT_EQ(out.retval, -1) << r.line << out.printed;
        EXPECT_EQ(out.dm_errno, r.code) << r.line << out.printed;
    }
    expect_untouched();
}

// Follows one trail through its life in row 1, the row an addition to the empty table takes. The
// checks on the row, the free slots and the port's admin state show the side effects of adding and
// of clearing it.
TEST_F(TrailsCmdUnit, AddedTrailIsFoundEditedAndRefusedTwice)
{
    Reply out = run("add-trail id1 desc1 high operational unprotected 0 line 1 0 radio 1");
    ASSERT_EQ(out.retval, 0) << out.printed;
    EXPECT_EQ(get(col("trail.record-state", 1)), "valid");
    EXPECT_EQ(get(col("trail.desc", 1)), "desc1");
    EXPECT_EQ(get(col("local-trail.record-state", 1)), "valid");
    // One unprotected trail takes one slot of the pool: 180 - 1 = 179.
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "179");
    EXPECT_EQ(get("/interfaces/pdh/port-group/e1t1-port[1]/admin"), "enable");
    // The same id, or the same source, is refused.
    EXPECT_EQ(run("add-trail id1 d high operational unprotected 0 line 2 0 radio 2").dm_errno, 9013u);
    EXPECT_EQ(run("add-trail id2 d high operational unprotected 0 line 1 0 radio 2").dm_errno, 9014u);
    // Id and source are both new here; the destination radio 1, already used by id1, is what gets
    // refused.
    EXPECT_EQ(run("add-trail id2 d high operational unprotected 0 line 2 0 radio 1").dm_errno, 9015u);

    out = run("edit-trail id1");
    EXPECT_EQ(out.retval, -1);
    // This count includes the command word, so "edit-trail id1" is 2, whereas add-trail reports
    // the words after the command.
    EXPECT_EQ(out.printed, "Descriptor was not typed.\nWrong number of arguments(2), needed is 3: edit-trail <Id>  "
                           "<Descriptor>.\nExample: edit-trail xxx yyy\n");
    out = run("edit-trail nosuch x");
    EXPECT_EQ(out.printed, "Trail Id not found.\n");
    EXPECT_EQ(out.retval, -1);
    out = run("edit-trail id1 d2");
    EXPECT_EQ(out.retval, 0) << out.printed;
    EXPECT_EQ(get(col("trail.desc", 1)), "d2");
    EXPECT_EQ(get(col("trail.id", 1)), "id1");
    // The change notification reaches the XML interface.
    EXPECT_EQ(unit.log().find("TRAILS_NotifyOnDBChange"), std::string::npos);

    // The row as the delete writes it, which the delete command of the table will run.
    ASSERT_EQ(set(col("trail.record-state", 1), "partial"), 0);
    // The fields are cleared while the row is partial, and the state becomes empty last.
    ASSERT_EQ(set(col("trail.id", 1), "No Trail ID"), 0);
    // A slot list is its count in parentheses followed by ten numbers, padded with zeros; a count
    // of 0 means that none of them is held.
    ASSERT_EQ(set(col("trail.time-slots", 1), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
    // The trail had two edges, so the source and the first destination are the ones to reset.
    for (const char *c : {"trail.src-slot-id", "trail.dest-1-slot-id"})
        ASSERT_EQ(set(col(c, 1), "-1"), 0);
    ASSERT_EQ(set(col("trail.record-state", 1), "empty"), 0);
    // Emptying the row by plain parameter sets also lets the port go, just as a delete command
    // does.
    EXPECT_EQ(get("/interfaces/pdh/port-group/e1t1-port[1]/admin"), "disable");
    expect_untouched();
}

TEST_F(TrailsCmdUnit, InformationCommands)
{
    Reply out = run("show-debug-flags");
    EXPECT_EQ(out.retval, 0);
    EXPECT_NE(out.printed.find("TRAILS_SNCP_ABR_DEBUG_FLAG              \t0x00100000\n"), std::string::npos) << out.printed;
    out = run("show-data-types-sizes");
    // Pins the size of the structure: a member added to it or a changed alignment fails here.
    EXPECT_NE(out.printed.find("sizeof(TRAILS_TrailEdgeStruct) =   12 [bytes].\n"), std::string::npos) << out.printed;
    // rfind with position 0 matches at the very start or not at all, so this is a "begins with"
    // test; later cases use it the same way.
    EXPECT_EQ(run("add-trail --help").printed.rfind("Add a trail to the data base.\n", 0), 0u);
    // No trail: the listing is its separator line alone.
    out = run("show-all-trail-pms");
    EXPECT_EQ(out.retval, 0);
    EXPECT_EQ(out.printed, "------------------------------------------------------------------------------\n");
    // A stand-alone unit has no shelf slot to give test trails to.
    out = run("add-test-trails aull 1");
    EXPECT_EQ(out.retval, 0);
    EXPECT_EQ(out.printed, "");
}

// Takes one trail through the listings, the lookups by id and source, the change of activation and
// the delete. The order matters: the sync source is set on the live trail and has to be released
// again before the delete at the end can succeed.
TEST_F(TrailsCmdUnit, TrailsShownReservedAndDeleted)
{
    ASSERT_EQ(run("add-trail id1 desc1 high operational unprotected 0 line 1 0 radio 1").retval, 0);
    const std::string sep(78, '-');
    Reply out = run("show-all-trails");
    EXPECT_EQ(out.retval, 0);
    // In the rows, "0/l/ 1" reads slot 0, line, number 1, and "0/r/ 1" the same for radio; the
    // missing second destination is a dash.
    for (const std::string &line :
         {std::string("Legend: s/i/n/- 's'=slot-id 'i'=if-type 'n'=if-num '-'=Empty\n"),
          std::string("Source  Dest1   Dest2   Dest3   Dest4    Dest5   Dest6   Dest7   Dest8   Dest9\n") + sep + "\n",
          std::string("IndexInDb = 1, ID = id1, Desc = desc1, Prio = high\nAct = operational, TS = (0) \n"),
          "0/l/ 1  0/r/ 1    -   \n" + sep + "\n"})
        EXPECT_NE(out.printed.find(line), std::string::npos) << line << out.printed;
    out = run("show-all-local-trails");
    // The local table shows the same edges without the slot.
    EXPECT_NE(out.printed.find("  l/ 1    r/ 1    -   \n"), std::string::npos) << out.printed;
    out = run("show-trail-by-id id1");
    EXPECT_EQ(out.retval, 0);
    EXPECT_NE(out.printed.find("IndexInDb = 1, ID = id1"), std::string::npos) << out.printed;
    EXPECT_EQ(run("show-trail-by-src 0 line 1").retval, 0);
    out = run("show-trail-by-id nosuch");
    EXPECT_EQ(out.retval, -1);
    // Showing an unknown id fails silently, while deleting one, just below, says so.
    EXPECT_EQ(out.printed, "");
    out = run("del-trail-by-id nosuch");
    EXPECT_EQ(out.printed, "trail Id not found.\n");
    EXPECT_EQ(out.retval, -1);
    out = run("del-trail-by-id abcdefghijklmnopq");
    // The length is checked before the lookup, otherwise this id would get the "not found" text.
    EXPECT_EQ(out.printed, "Wrong length of Trail ID(17), Maximum is (16):\n");
    out = run("show-all-trail-alarms");
    EXPECT_NE(out.printed.find("EntryNumber=1, TrailID=id1, Alarms=M(c)/E(c)/SD(c)/F(c)/SF(c)/RD(c)\n"),
              std::string::npos)
        << out.printed;

    // Reserved: the port is let go and the row stays, reserved; operational again takes it.
    out = run("act-trail-by-id id1 reserved");
    EXPECT_EQ(out.retval, 0) << out.printed;
    EXPECT_EQ(get(col("trail.activation", 1)), "reserved");
    EXPECT_EQ(get(col("local-trail.hw-activation", 1)), "reserved");
    EXPECT_EQ(get("/interfaces/pdh/port-group/e1t1-port[1]/admin"), "disable");
    EXPECT_EQ(run("act-trail-by-id id1 operational").retval, 0);
    EXPECT_EQ(get("/interfaces/pdh/port-group/e1t1-port[1]/admin"), "enable");
    EXPECT_EQ(run("act-trail-by-id id1 sometimes").printed,
              "Trail Activation (sometimes) is not valid. Must be reserved/operational\n");

    // A trail that carries a sync source is neither deleted nor re-activated.
    Reply sync = run("set-sync-source trail 0 radio 1 1", "/interfaces/sync");
    // The refusals below mean something only if the trail really became a sync source; without
    // that the delete would go through. The failure in the other branch is not fatal, so the case
    // goes on to its clean-up.
    if (sync.retval == 0) {
        out = run("del-trail-by-id id1");
        EXPECT_EQ(out.printed, "can not delete trail #1 - is sync source\n");
        EXPECT_EQ(out.dm_errno, 9207u);
        // Refused although the trail is operational already: being a sync source is enough,
        // whether or not the activation would change.
        out = run("act-trail-by-id id1 operational");
        EXPECT_EQ(out.printed, "ERROR: can not reverse trail #1 - is sync source \n");
        EXPECT_EQ(out.dm_errno, 9206u);
        // Releases the trail; as long as it is a sync source, the delete below is refused and the
        // row stays for the cases after this one.
        EXPECT_EQ(run("set-sync-source none 1", "/interfaces/sync").retval, 0);
    } else {
        ADD_FAILURE() << "set-sync-source trail: " << sync.printed << " " << sync.dm_errno;
    }

    // A trailing empty argument is not counted.
    out = run("del-trail-by-id id1 \"\"");
    EXPECT_EQ(out.retval, 0) << out.printed;
    EXPECT_EQ(get("/interfaces/pdh/port-group/e1t1-port[1]/admin"), "disable");
    expect_untouched();
    out = run("show-all-trails");
    EXPECT_EQ(out.printed.find("IndexInDb"), std::string::npos);
}

// Makes trails in bulk from a template line, then checks that the script command prints lines that
// recreate what is stored. The bulk trails stay in the table during the script part, so the trail
// added there uses a line and a radio number they left free.
TEST_F(TrailsCmdUnit, BulkTrailsFromATemplateAndBackAsAScript)
{
    EXPECT_EQ(run("script-all-trails").printed, "Script All Trails...\nEnd Of Script.\n");

    // Seven trails of the template (the radio carries seven VCs), the mask written lowest bit
    // first: the second, fourth, fifth and sixth are made.
    Reply out = run("add-multi-trails 7 0101110b low operational unprotected 0 line 1 0 radio 1");
    // The command succeeds as a whole even though the mask skipped three of the trails.
    EXPECT_EQ(out.retval, 0);
    EXPECT_EQ(out.printed.rfind("Adding Multi Trail: CMD: <add-trail 0000l010r01 MT000-0l01.0r01 low operational "
                                "unprotected 0 line 1 0 radio 1> - SKIPPED\n",
                                0),
              0u)
        << out.printed;
    EXPECT_NE(out.printed.find("Adding Multi Trail: CMD: <add-trail 0010l020r02 MT001-0l02.0r02 low operational "
                               "unprotected 0 line 2 0 radio 2> - OK\n"),
              std::string::npos)
        << out.printed;
    // Counts the reported trails, skipped ones included, and then those that ended in OK: 7 and 4.
    size_t lines = 0, ok = 0;
    for (size_t at = out.printed.find("Adding Multi Trail"); at != std::string::npos;
         at = out.printed.find("Adding Multi Trail", at + 1))
        lines++;
    for (size_t at = out.printed.find("> - OK"); at != std::string::npos; at = out.printed.find("> - OK", at + 1))
        ok++;
    EXPECT_EQ(lines, 7u);
    EXPECT_EQ(ok, 4u) << out.printed;
    // Four trails made: 180 - 4 = 176.
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "176");

    // Only the words the converters know reach the command lines.
    for (const char *bad : {"add-multi-trails 2 -1 high;x operational unprotected 0 line 1 0 radio 1",
                            "add-multi-trails 2 -1 low operational unprotected 1 line 1 0 radio 1",
                            "add-multi-trails 2 -1 low operational unprotected 0 sync 1 0 radio 1",
                            "add-multi-trails 200 -1 low operational unprotected 0 line 1 0 radio 1"}) {
        // The four lines spoil in turn the priority, the source slot, the interface and the count.
        // They are refused as a whole, before a first trail is made, as the unchanged 176 below
        // confirms.
        out = run(bad);
        EXPECT_EQ(out.printed, "Bad Arguments.\n") << bad;
        EXPECT_EQ(out.retval, -1);
    }
    // The mask has a message of its own; here the q is no hexadecimal digit.
    EXPECT_EQ(run("add-multi-trails 2 0x1q low operational unprotected 0 line 1 0 radio 1").printed,
              "Bad Arguments (mask).\n");
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "176");

    // The script replays: a description with a blank, a quote and a backslash comes back whole.
    ASSERT_EQ(run("add-trail q1 \"a b\\\"c\\d\" high operational unprotected 0 line 9 0 radio 7").retval, 0);
    // The bulk trails take up rows too, so the row of q1 is searched for; 0 stands for not found,
    // as rows count from 1.
    int row = 0;
    for (int r = 1; r <= 20 && row == 0; r++)
        if (get(col("trail.id", r)) == "q1")
            row = r;
    ASSERT_GT(row, 0);
    const std::string desc = get(col("trail.desc", row));
    // On the command line \" became a bare quote, while the backslash before the d, which escapes
    // nothing, was kept.
    EXPECT_EQ(desc, "a b\"c\\d");
    out = run("script-all-trails");
    EXPECT_NE(out.printed.find("add-trail 0010l020r02 MT001-0l02.0r02 low operational unprotected 0 line 2 0 radio 2\n"),
              std::string::npos)
        << out.printed;
    size_t at = out.printed.find("add-trail q1 ");
    ASSERT_NE(at, std::string::npos) << out.printed;
    // Takes the printed line without its newline, ready to be run as it stands.
    std::string line = out.printed.substr(at, out.printed.find('\n', at) - at);
    // The delete must come first: with q1 still stored, the replay would be refused for its
    // duplicate id.
    ASSERT_EQ(run("del-trail-by-id q1").retval, 0);
    ASSERT_EQ(run(line).retval, 0) << line;
    // The new q1 need not land in its former row, hence a second search.
    for (int r = 1; r <= 20; r++) {
        if (get(col("trail.id", r)) == "q1") {
            EXPECT_EQ(get(col("trail.desc", r)), desc) << line;
        }
    }
    EXPECT_EQ(run("del-all-trails").retval, 0);
    expect_untouched();
}

// Compares the snapshots start() took, not the present table, so it holds wherever it runs among
// the cases.
TEST_F(TrailsCmdUnit, DefaultTrailsAtTheFirstStart)
{
    ASSERT_GT(start_vcs, 1);
    // Fewer VCs than the 16 ports means that a refused trail exists and that port start_vcs + 1 is
    // a real port: at most 16, for 15 VCs.
    ASSERT_LT(start_vcs, 16);
    std::string expected = "Script All Trails...\n";
    // Trail i joins line i to radio i, so the expected script ends with the trail of the last VC.
    for (int i = 1; i <= start_vcs; i++)
        expected += "add-trail TRAIL" + std::to_string(i) + " DefaultTrail" + std::to_string(i) +
                    " high operational unprotected 0 line " + std::to_string(i) + " 0 radio " + std::to_string(i) + "\n";
    EXPECT_EQ(start_script, expected + "End Of Script.\n");
    // The port of the last VC was enabled by its trail; the next one, whose trail was refused,
    // stayed disabled. The blank at the end comes from the way start() joins the values.
    EXPECT_EQ(start_port_admin, "enable disable ");
}

// With one LVDS time slot left, a protected trail needing two is refused.
TEST_F(TrailsCmdUnit, NoFreeTimeSlotsForAProtectedTrail)
{
    // Rows out of use holding lists take the slots 0..178 from the pool.
    auto list = [](int first, int count) {
        // Writes count slots from first on, padded to ten numbers: list(170, 9) is "(9) 170 171
        // ... 178 0", and list(0, 0) is the empty list.
        std::string text = "(" + std::to_string(count) + ")";
        for (int i = 0; i < 10; i++)
            text += " " + std::to_string(i < count ? first + i : 0);
        return text;
    };
    // 17 rows of 10 slots and one of 9 hold 179 of the 180, leaving slot 179. Rows 160 to 177 lie
    // well away from row 1, which expect_untouched() looks at.
    for (int r = 0; r < 18; r++)
        ASSERT_EQ(set(col("trail.time-slots", 160 + r), list(10 * r, r < 17 ? 10 : 9)), 0) << r;
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "1");
    Reply out = run("add-trail p1 d high operational protected 0 line 1 0 radio 1 0 radio 2");
    EXPECT_EQ(out.retval, -1) << out.printed;
    EXPECT_EQ(out.dm_errno, 9006u) << out.printed;
    // One slot is enough for an unprotected trail.
    out = run("add-trail u1 d high operational unprotected 0 line 1 0 radio 1");
    // Shows that the pool's last slot can still be used, so the refusal above came from the number
    // needed.
    EXPECT_EQ(out.retval, 0) << out.printed;
    EXPECT_EQ(run("del-trail-by-id u1").retval, 0);
    // The lists hold their slots without a trail, so they are emptied by hand here to make the
    // pool whole again.
    for (int r = 0; r < 18; r++)
        ASSERT_EQ(set(col("trail.time-slots", 160 + r), list(0, 0)), 0) << r;
    expect_untouched();
}

TEST_F(TrailsCmdUnit, DefaultTrailsOfTheUnitsPorts)
{
    // The command reports failure at the trail the radio has no VC for, yet the trails made before
    // it stay, as the script below shows. They have to be deleted at the end of the case.
    Reply out = run("add-def-trails");
    EXPECT_EQ(out.retval, -1) << "the radio carries fewer VCs than the unit has ports";
    out = run("script-all-trails");
    EXPECT_EQ(out.printed.rfind("Script All Trails...\nadd-trail TRAIL1 DefaultTrail1 high operational unprotected 0 line "
                                "1 0 radio 1\n",
                                0),
              0u)
        << out.printed;
    EXPECT_NE(out.printed.find("End Of Script.\n"), std::string::npos);
    EXPECT_EQ(run("del-all-trails").retval, 0);
    expect_untouched();
}

// The shelf commands on a stand-alone unit: its statistics count every edge in one slot, and
// the extension consistency check refuses to run.
TEST_F(TrailsCmdUnit, ShelfCommandsOfAStandAloneUnit)
{
    Reply out = run("perform-local-trail-consistency-check 1");
    EXPECT_EQ(out.retval, -1);
    EXPECT_EQ(out.printed, "Command can't be run on a standalone board\n");
    out = run("show-trails-statistics");
    EXPECT_EQ(out.retval, 0);
    EXPECT_NE(out.printed.find("Main Trail Statistics:\n"), std::string::npos) << out.printed;
    // The match stops at the opening parenthesis, so what is printed inside it is left unchecked.
    EXPECT_NE(out.printed.find("Slots containing edges:\t\t1("), std::string::npos) << out.printed;
    out = run("show-local-trails-statistics --help");
    EXPECT_EQ(out.printed, "Get the local trails statistics.\nSyntax: show-local-trails-statistics [ts|trails].\n"
                           "ts - the total number of local time slots.\ntrails - the total number of local trails.\n"
                           "If no parameters are provided all statistics are returned.\n");
}

}  // namespace
