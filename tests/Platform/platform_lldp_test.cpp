// The platform's system name and description reach the switching daemons' LLDP agent over
// the bridge's switch-management handle: a started engine against sim-switchd, the sets
// made as a user's are, and what the ONM daemon logged.
#include "Platform/platform_fixture.h"

#include "Bridge/Bridge/Bridge.h"
#include "smi/smi.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform_test;

namespace {

int connect_to(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

class PlatformLldp : public Platform {
protected:
    void SetUp() override
    {
        Platform::SetUp();
        root_ = unit_root();
        sim_ = test_spawn_tied({test_build_dir() + "/sim/sim-switchd", root_}, {}, root_ + "/sim-switchd.out");
        ASSERT_GT(sim_, 0);
        ASSERT_TRUE(test_wait_for([&] { return (ctl_ = connect_to(root_ + "/sim/switchd.ctl")) >= 0; }));
    }

    void TearDown() override
    {
        azg = nullptr;
        if (handle_ != nullptr)
            ZebOS_api_client_delete(handle_, SMI_AC_ALL_MODULES);
        if (ctl_ >= 0)
            close(ctl_);
    }

    // The bridge's handle, as its start-up leaves it: the ONM daemon connected.
    void make_handle()
    {
        handle_ = ZebOS_api_client_init(1);
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(ZebOS_api_client_create(handle_, SMI_AC_ONM_MODULE, 0), 0);
        ASSERT_EQ(ZebOS_api_client_start(handle_), 0);
        azg = handle_;
    }

    // The requests of a type the ONM daemon logged.
    std::vector<std::string> logged(int type) const
    {
        std::vector<std::string> lines;
        std::string all = test_read_file(root_ + "/sim/switchd.log"), line;
        std::string key = "\"type\":" + std::to_string(type) + ",";
        for (char c : all) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.find(key) != std::string::npos)
                lines.push_back(line);
            line.clear();
        }
        return lines;
    }

    static int set(const char *path, const std::string &text)
    {
        return DM_BufferSet(path, int(text.size() + 1), text.c_str(), DO_DEF);
    }

    static std::string get(const char *path)
    {
        char v[257] = {};
        EXPECT_EQ(DM_BufferGet(path, sizeof v - 1, v, DO_MEM), 0);
        return v;
    }

    std::string root_;
    pid_t sim_ = -1;
    int ctl_ = -1;
    smi_api_client *handle_ = nullptr;
};

}  // namespace

TEST_F(PlatformLldp, TheSystemNameAndDescriptionReachTheDaemon)
{
    // A unit whose bridge made no handle keeps the name and sends nothing.
    ASSERT_EQ(set("/platform/system-name", "stored"), 0);
    EXPECT_EQ(get("/platform/system-name"), "stored");
    EXPECT_TRUE(logged(307).empty());

    make_handle();
    std::string sixty(60, 'x');
    struct Case {
        const char *what;
        const char *path;
        std::string text;
        int type;
        int tag;
        bool sent;
    } cases[] = {
        {"a name", "/platform/system-name", "unit-a", 307, 13, true},
        {"a description", "/platform/system-description", "radio agent", 305, 12, true},
        {"a name of 60: kept, refused by the client", "/platform/system-name", sixty, 307, 13, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = logged(c.type).size();
        ASSERT_EQ(set(c.path, c.text), 0);
        auto lines = logged(c.type);
        ASSERT_EQ(lines.size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            std::string field = "{\"tag\":" + std::to_string(c.tag) + ",\"value\":\"" + c.text + "\"}";
            EXPECT_NE(lines.back().find(field), std::string::npos) << lines.back();
        }
    }
    EXPECT_EQ(get("/platform/system-name"), sixty);

    // Without the ONM daemon the set fails and the old name stays.
    ASSERT_EQ(set("/platform/system-name", "unit-a"), 0);
    ASSERT_EQ(test_sim_command(ctl_, "close onm", false), "ok");
    ASSERT_EQ(test_sim_command(ctl_, "refuse onm", false), "ok");
    EXPECT_NE(set("/platform/system-name", "unit-b"), 0);
    EXPECT_EQ(get("/platform/system-name"), "unit-a");
}
