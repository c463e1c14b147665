#include "bench_roots.h"
#include "bridge_bench_engine.h"

#include "Bridge/Bridge/Bridge.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"
#include "support/bridge_stand_ins.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <unistd.h>

namespace {

std::string root, switch_config;
bool root_given = false;
std::vector<ENTITY_ID> ports;

// The radio's entity type as its module makes it, without an instance: the bridge's children
// (the traffic manager) add their commands to it.
int build(uint32_t)
{
    if (DM_CreateEntity("radio", "radio", nullptr, nullptr, nullptr, nullptr, nullptr) != OK)
        return -1;
    return bridge_stand_in_tree({});
}

// Every process still running one of the root's daemon programs (the bridge's kill leaves
// some of the simulator's roles behind).
void kill_root_daemons()
{
    namespace fs = std::filesystem;
    const std::string programs = root + "/usr/local/sbin/";
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code link_error;
        const std::string exe = fs::read_symlink(entry.path() / "exe", link_error).string();
        if (!link_error && exe.rfind(programs, 0) == 0)
            kill(pid_t(std::stol(pid)), SIGKILL);
    }
}

}  // namespace

void bridge_bench_switch_config(const std::string &text) { switch_config = text; }

bool bridge_bench_started()
{
    static const bool ok = [] {
        const char *given = std::getenv("QOMD_ROOT");
        root_given = given != nullptr && *given != '\0';
        root = bench_program_root("bridge-bench");
        if (root.empty())
            return false;
        setenv("QOMD_TIME_SCALE", "999", 1);
        namespace fs = std::filesystem;
        fs::create_directories(root + "/usr/local/sbin");
        fs::create_directories(root + "/usr/local/etc");
        for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"})
            fs::create_hard_link(std::string(QOMD_BUILD_DIR) + "/sim/sim-switchd", root + "/usr/local/sbin/" + d);
        for (const char *f : {"alarms.xml", "errno.xml"})
            fs::copy_file(std::string(QOMD_SOURCE_DIR) + "/etc/usr/local/etc/" + f, root + "/usr/local/etc/" + f);
        if (!switch_config.empty()) {
            fs::create_directories(root + "/etc");
            std::ofstream(root + "/etc/ZebOS.conf") << switch_config;
        }
        std::atexit([] {
            // The daemons' end is no crash here: without the alarm callback the bridge does
            // not exit(1) from its client thread while this handler runs.
            ZebOS_api_client_set_alarm_cb(nullptr);
            BRIDGE_kill_ipi_daemons();
            kill_root_daemons();
            unit_mq_unlink_all(root);
            // A root the caller gave (QOMD_ROOT) stays with its log for a look.
            if (!root_given) {
                std::error_code ec;
                std::filesystem::remove_all(root, ec);
            }
        });
        // The ports read the common block (the bridge-ready bit) and the Ethernet block (the
        // SFP ports' status), as on a unit.
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON) != 0 ||
            HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_ETHERNET) != 0 || DM_Init(build, 0) != 0 || azg == nullptr)
            return false;
        // Nothing is measured before the start's own configuration is done: the bridge ready,
        // then each port's and the bridge's notifications handled (the ports' CONF_DONE).
        for (int i = 0; i < 9000 && BRIDGE_is_ready() != 1; i++)
            usleep(10000);
        ENTITY_ID bridge = 0;
        if (BRIDGE_is_ready() != 1 || DM_EntityFind("/interfaces/ethernet/bridge", &bridge) != 0)
            return false;
        for (int p = 1; p <= 8; ++p)
            if (DM_NotifySync(BRIDGE_get_port_id(p)) != 0)
                return false;
        if (DM_NotifySync(bridge) != 0)
            return false;
        if (HW_API_COMMON_set_bridge_ready_reg(1) != 0)
            return false;
        for (int p = 1; p <= 8; ++p) {
            char path[64];
            std::snprintf(path, sizeof path, "/interfaces/ethernet/bridge/eth-port[%d]", p);
            ENTITY_ID id = 0;
            if (DM_EntityFind(path, &id) != 0)
                return false;
            ports.push_back(id);
        }
        return true;
    }();
    return ok;
}

const std::string &bridge_bench_root() { return root; }

const std::vector<ENTITY_ID> &bridge_bench_ports() { return ports; }

size_t bridge_bench_switch_requests()
{
    std::ifstream in(root + "/sim/switchd.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}
