#include "bridge_bench_engine.h"

#include "Bridge/Bridge.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

std::string root;
std::vector<ENTITY_ID> ports;

int build(uint32_t)
{
    static const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};
    static DM_INT_DESC prot = plain, ports_desc = plain;
    prot.def = 3;        // protection disabled
    ports_desc.def = 3;  // management ports as out of band takes them
    for (const char *t : {"platform", "interfaces", "management"})
        DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mate-idu", "mate-idu", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("mate-idu", "protection-admin", "", 1, 0, ALL_RW_LVL, &prot);
    DM_CreateIntParam("mate-idu", "protection-mode", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateEntity("networking", "networking", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("networking", "type", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("networking", "vlan", "", 1, 0, ALL_RW_LVL, &plain);
    DM_CreateIntParam("networking", "number-of-ports", "", 1, 0, ALL_RW_LVL, &ports_desc);
    ETHERNET_create_entity();
    BRIDGE_create_entity();
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0);
    int management = DM_CreateInstance("management", DM_ROOT_ID, 0);
    DM_CreateInstance("networking", ENTITY_ID(management), 0);
    int interfaces = DM_CreateInstance("interfaces", DM_ROOT_ID, 0);
    int ethernet = ETHERNET_create_instance(ENTITY_ID(interfaces));
    return BRIDGE_create_instance(ENTITY_ID(ethernet)) > 0 ? 0 : -1;
}

}  // namespace

bool bridge_bench_started()
{
    static const bool ok = [] {
        char tmpl[] = "/tmp/qomd-bridge-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        root = tmpl;
        setenv("QOMD_ROOT", tmpl, 1);
        setenv("QOMD_TIME_SCALE", "999", 1);
        namespace fs = std::filesystem;
        fs::create_directories(root + "/usr/local/sbin");
        fs::create_directories(root + "/usr/local/etc");
        for (const char *d : {"HSL", "imi", "nsm", "onmd", "mstpd", "rmond", "imish"})
            fs::create_hard_link(std::string(QOMD_BUILD_DIR) + "/sim/sim-switchd", root + "/usr/local/sbin/" + d);
        for (const char *f : {"alarms.xml", "errno.xml"})
            fs::copy_file(std::string(QOMD_SOURCE_DIR) + "/etc/usr/local/etc/" + f, root + "/usr/local/etc/" + f);
        std::atexit([] {
            BRIDGE_kill_ipi_daemons();
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON) != 0 || DM_Init(build, 0) != 0 || azg == nullptr)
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
