// A persistent list in the configuration store: the chain the configuration service writes,
// what a change rewrites, and the list read back by a new engine over the same store.
#include "engine/param_fixture.h"
#include "util/bytes.h"

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Item {
    int32_t key;
    char text[8];
};

int by_key(const void *a, const void *b)
{
    int32_t x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

const DM_LIST_DESC desc{by_key, LIST_FULL_REFUSE, 0};
int list_unit = -1;

int build(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("lst-unit", "lists", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateListParam("lst-unit", "table", "stored", sizeof(Item), 10, ALL_RW_LVL, PARAM_PERSISTANCE, &desc);
    DM_CreateListParam("lst-unit", "busy", "stored", sizeof(Item), 1000, ALL_RW_LVL, PARAM_PERSISTANCE, &desc);
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PersistInstall(ENTITY_ID(s));
    list_unit = DM_CreateInstance("lst-unit", DM_ROOT_ID, 1);
    return 0;
}

Item item(int32_t key, const char *text)
{
    Item i{};
    i.key = key;
    std::snprintf(i.text, sizeof i.text, "%s", text);
    return i;
}

// What the configuration store holds once the service has handled every change.
struct Stored {
    int64_t first = -1;
    std::vector<std::pair<int64_t, std::string>> links;  // (next, text) of ids 1..3; next -1: absent
};

Stored stored()
{
    DM_NotifySync(ENTITY_ID(PR_GetServiceId()));
    Stored s;
    PR_STORE *db = PR_GetConfigDB();
    uint8_t v[4 + sizeof(Item)];
    if (PR_Read(db, "lst-unit[1]/table[first]", 4, v) == 4)
        s.first = be_get32(v);
    for (int id = 1; id <= 3; id++) {
        std::string key = "lst-unit[1]/table[" + std::to_string(id) + "]";
        if (PR_Read(db, key.c_str(), sizeof v, v) != int(sizeof v)) {
            s.links.emplace_back(-1, "");
            continue;
        }
        Item i;
        std::memcpy(&i, v + 4, sizeof i);
        s.links.emplace_back(be_get32(v), i.text);
    }
    return s;
}

std::vector<std::string> texts()
{
    std::vector<std::string> out;
    Item i{};
    DM_LIST_CURSOR *c = nullptr;
    for (int more = DM_ListFirst("/lst-unit[1]/table", &i, &c); more == 1; more = DM_ListNext(c, &i))
        out.push_back(i.text);
    return out;
}

}  // namespace

TEST(ListStore, ChainIsWrittenByTheServiceAndReadBackAfterARestart)
{
    using param_test::in_child;
    // First run: A, B, C added to the new list.
    EXPECT_EQ(in_child([] {
                  if (DM_Init(build, 0) != 0 || list_unit <= 0)
                      return 10;
                  for (auto [k, t] : {std::pair{1, "A"}, {2, "B"}, {3, "C"}}) {
                      Item i = item(k, t);
                      if (DM_ListAdd("/lst-unit[1]/table", &i) != 0)
                          return 11;
                  }
                  Stored s = stored();
                  if (s.first != 1)
                      return 12;
                  using L = std::vector<std::pair<int64_t, std::string>>;
                  if (s.links != L{{2, "A"}, {3, "B"}, {0, "C"}})
                      return 13;
                  return 0;
              }),
              0);
    // Second run: the list comes back; deleting B rewrites A's link only.
    EXPECT_EQ(in_child([] {
                  if (DM_Init(build, 0) != 0)
                      return 20;
                  if (texts() != std::vector<std::string>{"A", "B", "C"})
                      return 21;
                  // Read back, the records were written again under the same ids.
                  Item b = item(2, "");
                  if (DM_ListFindAndDelete("/lst-unit[1]/table", &b) != 0)
                      return 22;
                  Stored s = stored();
                  using L = std::vector<std::pair<int64_t, std::string>>;
                  if (s.first != 1 || s.links != L{{3, "A"}, {3, "B"}, {0, "C"}})
                      return 23;
                  return 0;
              }),
              0);
    // Third run: A and C.
    EXPECT_EQ(in_child([] {
                  if (DM_Init(build, 0) != 0)
                      return 30;
                  return texts() == std::vector<std::string>{"A", "C"} ? 0 : 31;
              }),
              0);
}

// Changes from several threads while the service (which writes under the global lock)
// works through them: nothing waits for ever, and a new engine reads the list they left.
TEST(ListStore, ConcurrentChangesAreStoredWhole)
{
    using param_test::in_child;
    constexpr int THREADS = 4, EACH = 200;
    EXPECT_EQ(in_child([] {
                  alarm(120);  // a deadlock ends the child, and the test fails
                  if (DM_Init(build, 0) != 0)
                      return 10;
                  std::vector<std::thread> threads;
                  std::atomic<int> failures{0};
                  for (int t = 0; t < THREADS; t++)
                      threads.emplace_back([t, &failures] {
                          for (int n = 0; n < EACH; n++) {
                              Item i = item(t * 1000 + n, "x");
                              if (DM_ListAdd("/lst-unit[1]/busy", &i) != 0)
                                  failures++;
                              if (n % 3 == 0 && DM_ListFindAndDelete("/lst-unit[1]/busy", &i) != 0)
                                  failures++;
                          }
                      });
                  for (auto &th : threads)
                      th.join();
                  DM_NotifySync(ENTITY_ID(PR_GetServiceId()));
                  return failures == 0 ? 0 : 11;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  if (DM_Init(build, 0) != 0)
                      return 20;
                  std::vector<int> want, got;
                  for (int t = 0; t < THREADS; t++)
                      for (int n = 0; n < EACH; n++)
                          if (n % 3 != 0)
                              want.push_back(t * 1000 + n);
                  Item i{};
                  DM_LIST_CURSOR *c = nullptr;
                  for (int more = DM_ListFirst("/lst-unit[1]/busy", &i, &c); more == 1; more = DM_ListNext(c, &i))
                      got.push_back(i.key);
                  return got == want ? 0 : 21;
              }),
              0);
}
