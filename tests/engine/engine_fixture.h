// Instances for the engine and notification tests: a tree with engines created (started on
// demand), and instances made ready the way start-up leaves them.
#pragma once

#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace engine_test {

// What Notify callbacks saw, in order.
struct Seen {
    ENTITY_ID dst, sender;
    std::string param;
    int index;
    uint32_t cookie;
    int type;
    std::vector<uint8_t> data;
    int source;
};

// Kept for the process's life: engine threads still run while exit() destroys statics.
inline std::mutex &seen_m = *new std::mutex();
inline std::vector<Seen> &seen = *new std::vector<Seen>();

inline size_t seen_count()
{
    std::lock_guard<std::mutex> g(seen_m);
    return seen.size();
}

inline std::vector<Seen> seen_copy()
{
    std::lock_guard<std::mutex> g(seen_m);
    return seen;
}

inline int record_notify(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie,
                         int type, void *data)
{
    Seen s{dst, sender, param != nullptr ? param : "", index, cookie, type, {}, DM_GetSource()};
    if (type == NOTIFY_SET && data != nullptr) {
        auto *set = static_cast<DM_NotifySet *>(data);
        auto *p = static_cast<uint8_t *>(set->data);
        s.data.assign(p, p + set->len);
    } else if (data != nullptr && type > 0 && type < 1000) {
        auto *p = static_cast<uint8_t *>(data);
        s.data.assign(p, p + 4);
    }
    std::lock_guard<std::mutex> g(seen_m);
    seen.push_back(std::move(s));
    return 0;
}

// The bytes a report sends to the calling thread's client while fn runs.
inline std::string client_output(const std::function<void()> &fn)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return "";
    int old = DM_GetClientSocket();
    DM_SetClientSocket(fds[0]);
    fn();
    DM_SetClientSocket(old);
    close(fds[0]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[1]);
    return out;
}

// Runs an engine debug command line ("debug engines clear") as the "debug" command does.
inline int debug_line(const char *line)
{
    int argc = 0;
    char **argv = nullptr;
    if (CMD_parse(line, &argc, &argv) != 0)
        return -99;
    int rc = sCMD_DebugExec(argv[1], 0, argc, argv);
    CMD_FreeArgs(argv);
    return rc;
}

class Engines : public tree_test::Tree {
protected:
    bool started = false;

    void SetUp() override
    {
        tree_test::Tree::SetUp();
        sDM_BlockSignals();
        ASSERT_EQ(sDM_InitEngineHooks(), 0);
        ASSERT_EQ(sDM_CreateEngines(), 0);
    }
    void start()
    {
        ASSERT_EQ(sDM_InitHpNotify(), 0);
        ASSERT_EQ(sDM_StartEngines(), 0);
        started = true;
    }
    void TearDown() override
    {
        if (started)
            drain();
        tree_test::Tree::TearDown();
    }
    // Lets every instance's notify engine finish what is queued for it, twice over for what
    // one handler passes on to another, so no engine thread is halfway through writing a
    // store or a log file when the test process exits.
    static void drain()
    {
        static std::vector<ENTITY_ID> ids;
        ids.clear();
        DM_WalkTree(DM_ROOT_ID, [](ENTITY_ID id) {
            ids.push_back(id);
            return 0;
        });
        for (int pass = 0; pass < 2; ++pass)
            for (ENTITY_ID id : ids)
                DM_NotifySync(id);
    }
    // An instance of the type under the root, Init done (deliverable and computed).
    static ENTITY_ID ready(const char *type, int number, ENTITY_ID parent = 0)
    {
        int id = DM_CreateInstance(type, parent, number);
        EXPECT_GT(id, 0);
        sDM_Lock();
        if (DM_Object *obj = sDM_GetObj(ENTITY_ID(id)))
            obj->init_seq = 1;
        sDM_Unlock();
        return ENTITY_ID(id);
    }
};

}  // namespace engine_test
