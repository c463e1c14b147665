// List files: the stored record chain, what a save rewrites, loads that meet existing keys
// or damaged chains, enciphered files, and a save that follows a failed one.
#include "engine/list_fixture.h"
#include "util/bytes.h"

#include <filesystem>

using namespace list_test;

namespace {

const char *const FILE_NAME = "/var/log/list.db";

std::string root_path(const char *file) { return std::string(std::getenv("QOMD_ROOT")) + file; }

// One stored chain entry: (next, key, text); next -1 when the key is absent.
struct Link {
    int64_t next;
    int key;
    std::string text;
    bool operator==(const Link &o) const { return next == o.next && key == o.key && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Link &l)
{
    return os << "(" << l.next << "," << l.key << "," << l.text << ")";
}

int64_t read_first(PR_STORE *db, const std::string &p)
{
    uint8_t w[4];
    return PR_Read(db, (p + "[first]").c_str(), 4, w) == 4 ? int64_t(be_get32(w)) : -1;
}

Link read_link(PR_STORE *db, const std::string &p, int id)
{
    uint8_t v[4 + sizeof(Rec)];
    if (PR_Read(db, (p + "[" + std::to_string(id) + "]").c_str(), sizeof v, v) != int(sizeof v))
        return {-1, 0, ""};
    Rec r;
    std::memcpy(&r, v + 4, sizeof r);
    return {be_get32(v), r.key, r.text};
}

void write_link(PR_STORE *db, const std::string &p, int id, uint32_t next, const Rec &r, int len = sizeof(Rec))
{
    uint8_t v[4 + sizeof(Rec)];
    be_put32(v, next);
    std::memcpy(v + 4, &r, sizeof r);
    ASSERT_EQ(PR_Write(db, (p + "[" + std::to_string(id) + "]").c_str(), v, 4 + len), 0);
}

}  // namespace

class ListFiles : public Lists {
protected:
    // Keys and texts in key order.
    std::vector<std::pair<int, std::string>> contents(ENTITY_ID id, const char *name)
    {
        std::vector<std::pair<int, std::string>> out;
        Rec r{};
        DM_LIST_CURSOR *c = nullptr;
        for (int more = DM_ListFirstByName(id, name, &r, &c); more == 1; more = DM_ListNext(c, &r))
            out.emplace_back(r.key, r.text);
        return out;
    }
};

TEST_F(ListFiles, SavesWriteTheChainAndOnlyWhatChanged)
{
    add("big", {1, 2, 3});  // A, B, C
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    const std::string p = "lst[1]/big";
    PR_STORE *db = PR_Open(FILE_NAME, "r");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(read_first(db, p), 1);
    EXPECT_EQ(read_link(db, p, 1), (Link{2, 1, "r1"}));
    EXPECT_EQ(read_link(db, p, 2), (Link{3, 2, "r2"}));
    EXPECT_EQ(read_link(db, p, 3), (Link{0, 3, "r3"}));
    PR_Close(db);

    // Deleting B rewrites A's link; B's key stays, unreached.
    Rec b = rec(2);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &b), 0);
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    db = PR_Open(FILE_NAME, "r");
    EXPECT_EQ(read_first(db, p), 1);
    EXPECT_EQ(read_link(db, p, 1), (Link{3, 1, "r1"}));
    EXPECT_EQ(read_link(db, p, 2), (Link{3, 2, "r2"}));
    PR_Close(db);
    ENTITY_ID second = ready("lst", 2);
    ASSERT_EQ(DM_ListLoad("/lst[2]/big", FILE_NAME), 0);  // the file holds lst[1]'s chain only
    EXPECT_TRUE(contents(second, "big").empty());

    // Deleting the first makes the next one the head, written with its own key.
    Rec a = rec(1);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &a), 0);
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    db = PR_Open(FILE_NAME, "r");
    EXPECT_EQ(read_first(db, p), 3);
    EXPECT_EQ(read_link(db, p, 3), (Link{0, 3, "r3"}));
    PR_Close(db);

    // Erased: the head is 0 and a load adds nothing.
    ASSERT_EQ(DM_ListEraseByName(owner, "big"), 0);
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    db = PR_Open(FILE_NAME, "r");
    EXPECT_EQ(read_first(db, p), 0);
    PR_Close(db);
    ASSERT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), 0);
    EXPECT_TRUE(contents(owner, "big").empty());
}

TEST_F(ListFiles, LoadingAddsAndResavingRenumbers)
{
    add("big", {1, 2, 3});
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    Rec b = rec(2);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &b), 0);
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);  // chain 1 -> 3

    // The same instance path in a fresh list: the chain comes back, then is rewritten
    // under ids 1, 2 in chain order.
    ASSERT_EQ(DM_DeleteEntity(owner), 0);
    owner = ready("lst", 1);
    ASSERT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), 0);
    EXPECT_EQ(contents(owner, "big"), (std::vector<std::pair<int, std::string>>{{1, "r1"}, {3, "r3"}}));
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    PR_STORE *db = PR_Open(FILE_NAME, "r");
    const std::string p = "lst[1]/big";
    EXPECT_EQ(read_first(db, p), 1);
    EXPECT_EQ(read_link(db, p, 1), (Link{2, 1, "r1"}));
    EXPECT_EQ(read_link(db, p, 2), (Link{0, 3, "r3"}));
    PR_Close(db);

    // Into a list already holding one of the keys: stops there with -1, keeps what came before.
    ASSERT_EQ(DM_DeleteEntity(owner), 0);
    owner = ready("lst", 1);
    Rec c = rec(3, "mine");
    ASSERT_EQ(DM_ListAddByName(owner, "big", &c), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(err == ERROR) in ../param_list"), std::string::npos);
    EXPECT_EQ(contents(owner, "big"), (std::vector<std::pair<int, std::string>>{{1, "r1"}, {3, "mine"}}));
}

TEST_F(ListFiles, DamagedFilesAreRefusedWithoutHarm)
{
    const std::string p = "lst[1]/big";
    struct Case {
        const char *what;
        std::function<void(PR_STORE *)> make;
        int result;
        std::vector<int> keys;
    };
    std::vector<Case> cases{
        {"no head", [](PR_STORE *) {}, 0, {}},
        {"head without records", [&](PR_STORE *db) { uint8_t w[4]; be_put32(w, 5); PR_Write(db, (p + "[first]").c_str(), w, 4); }, 0, {}},
        {"short record",
         [&](PR_STORE *db) {
             uint8_t w[4];
             be_put32(w, 1);
             PR_Write(db, (p + "[first]").c_str(), w, 4);
             write_link(db, p, 1, 2, rec(7));
             write_link(db, p, 2, 0, rec(8), 6);
         },
         -1, {7}},
        {"cycle",
         [&](PR_STORE *db) {
             uint8_t w[4];
             be_put32(w, 1);
             PR_Write(db, (p + "[first]").c_str(), w, 4);
             write_link(db, p, 1, 2, rec(7));
             write_link(db, p, 2, 1, rec(8));
         },
         -1, {7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(root_path(FILE_NAME));
        PR_STORE *db = PR_Open(FILE_NAME, "w");
        ASSERT_NE(db, nullptr);
        c.make(db);
        PR_Close(db);
        ASSERT_EQ(DM_ListEraseByName(owner, "big"), 0);
        EXPECT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), c.result);
        EXPECT_EQ(keys("big"), c.keys);
    }
    // Not a store at all, or no file: refused, the list unchanged.
    test_write_file(root_path(FILE_NAME), "plain text, not a store\n");
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(db == NULL) in ../param_list"), std::string::npos);
    EXPECT_EQ(DM_ListLoad("/lst[1]/big", "/var/log/none.db"), -1);
    EXPECT_EQ(keys("big"), (std::vector<int>{7, 8}));
}

TEST_F(ListFiles, EncipheredFileIsUnreadableAndLoadsBackIdentically)
{
    std::vector<Rec> recs{rec(3, "secret-c"), rec(1, "secret-a"), rec(2, "secret-b")};
    for (const Rec &r : recs)
        ASSERT_EQ(DM_ListAddByName(owner, "big", &r), 0);
    ASSERT_EQ(DM_ListSaveSecure("/lst[1]/big", FILE_NAME, "0123456789abcdef0123456789abcdef"), 0);
    std::string bytes = test_read_file(root_path(FILE_NAME));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    EXPECT_EQ(bytes.find("lst[1]/big"), std::string::npos);

    ENTITY_ID second = ready("lst", 2);
    EXPECT_EQ(DM_ListLoad("/lst[2]/big", FILE_NAME), -1);
    EXPECT_EQ(DM_ListLoadSecure("/lst[2]/big", FILE_NAME, "wrong"), -1);
    EXPECT_TRUE(contents(second, "big").empty());

    // Loaded under the same instance path: the same records in the same insertion order.
    ASSERT_EQ(DM_DeleteEntity(owner), 0);
    owner = ready("lst", 1);
    ASSERT_EQ(DM_ListLoadSecure("/lst[1]/big", FILE_NAME, "0123456789abcdef0123456789abcdef"), 0);
    EXPECT_EQ(contents(owner, "big"),
              (std::vector<std::pair<int, std::string>>{{1, "secret-a"}, {2, "secret-b"}, {3, "secret-c"}}));
    ASSERT_EQ(DM_ListSave("/lst[1]/big", "/var/log/plain.db"), 0);
    PR_STORE *db = PR_Open("/var/log/plain.db", "r");
    const std::string p = "lst[1]/big";
    EXPECT_EQ(read_link(db, p, 1), (Link{2, 3, "secret-c"}));
    EXPECT_EQ(read_link(db, p, 2), (Link{3, 1, "secret-a"}));
    EXPECT_EQ(read_link(db, p, 3), (Link{0, 2, "secret-b"}));
    PR_Close(db);
}

// A caller that removes its file after a failed save gets the whole list in the next one.
TEST_F(ListFiles, SaveAfterAFailedSaveWritesEverything)
{
    add("big", {1, 2});
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);
    add("big", {3});
    std::filesystem::remove(root_path(FILE_NAME));
    std::filesystem::create_directory(root_path(FILE_NAME));  // the save cannot open it
    EXPECT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), -1);
    std::filesystem::remove(root_path(FILE_NAME));
    ASSERT_EQ(DM_ListSave("/lst[1]/big", FILE_NAME), 0);

    ASSERT_EQ(DM_DeleteEntity(owner), 0);
    owner = ready("lst", 1);
    ASSERT_EQ(DM_ListLoad("/lst[1]/big", FILE_NAME), 0);
    EXPECT_EQ(keys("big"), (std::vector<int>{1, 2, 3}));
}
