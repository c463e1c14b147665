// The PM report views: "PM_ALL_15MIN" over sources of 96 completed 15-minute intervals each
// (the radio unit, the radio aggregate, the radio script, the modem read twice and the radio
// Ethernet port four times: nine tables of 96 rows) beside the bare `DM_PMGetData` reads of
// the same cells. The thread has no client, so the output is gathered and dropped.
#include "bench_roots.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"
#include "xml/module_index.h"
#include "xml_app/xml_pm_views.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int RECORD = 128, HISTORY = 96;

// Column n is word n of the record.
int column(ENTITY_ID, PARAM_BASE *, void *data, int col, void *value)
{
    if (col < 0 || col >= RECORD / 4)
        return ERROR;
    int32_t v = int32_t(be_get32(static_cast<const uint8_t *>(data) + 4 * col));
    std::memcpy(value, &v, sizeof v);
    return OK;
}
const DM_PM_DESC desc = {RECORD, HISTORY, 900, nullptr, column, nullptr, 0};

struct Source {
    const char *type, *param;
    std::vector<int> columns;  // those the views read
};
const Source sources[] = {
    {"rfu", "pm-15min-interval", {0, 1, 5, 6, 2, 3, 4}},
    {"framer", "radio-pm-15min-interval", {0, 1, 3, 2}},
    {"mrmc", "mrmc-pm-15min-interval", {0, 1, 2, 3, 4, 5}},
    {"modem", "pm-15min-interval", {0, 1, 2, 6, 7, 5}},
    {"eth-port", "pm-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
};
const char *const paths[] = {"/radio/rfu", "/radio/framer", "/radio/mrmc", "/radio/modem",
                             "/interfaces/ethernet/bridge/eth-port[8]"};

// The engine, the sources and their history, once a program.
bool ready()
{
    static const bool made = [] {
        bench_program_root("xml-pm");
        std::filesystem::create_directories(unit_path("/var/db"));
        sDM_BlockSignals();
        sDM_InitEntityTables();
        sDM_InitObjPool();
        sDM_InitSessionPool();
        sDM_CreateRoot();
        sDM_InitEngineHooks();
        sDM_CreateEngines();
        sDM_Create_PM_Entity();
        for (const char *t : {"radio", "interfaces", "ethernet", "bridge", "rfu", "framer", "mrmc", "modem", "eth-port"})
            DM_CreateEntity(t, t, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (const Source &s : sources)
            DM_CreatePMParam(s.type, s.param, "bench", RO_LVL, &desc);
        if (!sDM_EnginesStarted())
            sDM_StartEngines();
        if (DM_PM_Install(DM_ROOT_ID) != 0)
            return false;
        DM_SetSessionPrivilege(4);
        ENTITY_ID radio = ENTITY_ID(DM_CreateInstance("radio", DM_ROOT_ID, 0));
        ENTITY_ID interfaces = ENTITY_ID(DM_CreateInstance("interfaces", DM_ROOT_ID, 0));
        ENTITY_ID ethernet = ENTITY_ID(DM_CreateInstance("ethernet", interfaces, 0));
        ENTITY_ID bridge = ENTITY_ID(DM_CreateInstance("bridge", ethernet, 0));
        std::vector<ENTITY_ID> ids;
        for (const char *t : {"rfu", "framer", "mrmc", "modem"})
            ids.push_back(ENTITY_ID(DM_CreateInstance(t, radio, 0)));
        ids.push_back(ENTITY_ID(DM_CreateInstance("eth-port", bridge, 8)));
        uint8_t record[RECORD] = {};
        for (int k = 1; k <= HISTORY; k++)
            for (size_t i = 0; i < ids.size(); i++) {
                for (int w = 0; w < RECORD / 4; w++)
                    be_put32(record + 4 * w, uint32_t(k * 100 + w));
                if (DM_PMSetByName(ids[i], sources[i].param, record) != OK ||
                    DM_PMPushByName(ids[i], sources[i].param) != OK)
                    return false;
            }
        for (size_t i = 0; i < ids.size(); i++) {
            int intervals = 0;
            if (DM_PMGetIntervals(ids[i], sources[i].param, &intervals) != OK || intervals != HISTORY)
                return false;
        }
        MODULE_INDEX_Build();
        return true;
    }();
    return made;
}

void BM_XmlPmAll15Min(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("the sources were not made");
        return;
    }
    const XML_TABLE_REQUEST request = {0, 0, 0, "PM_ALL_15MIN", 0};
    for (auto _ : state) {
        XML_PM_ViewAll15Min(&request);
        DM_SetThreadBufferLen(0);
    }
    state.SetItemsProcessed(state.iterations() * 9 * HISTORY);
}
BENCHMARK(BM_XmlPmAll15Min)->Unit(benchmark::kMillisecond);

// The counter reads of the same nine tables: the modem's two views and the Ethernet port's
// four (three counters each) read their own columns.
void BM_RefPmGetData(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("the sources were not made");
        return;
    }
    for (auto _ : state)
        for (size_t s = 0; s < sizeof sources / sizeof sources[0]; s++) {
            const std::string path = std::string(paths[s]) + "/" + sources[s].param;
            for (int k = 1; k <= HISTORY; k++)
                for (int c : sources[s].columns) {
                    int32_t words[2];
                    benchmark::DoNotOptimize(DM_PMGetData(path.c_str(), k, c, words));
                }
        }
    state.SetItemsProcessed(state.iterations() * 9 * HISTORY);
}
BENCHMARK(BM_RefPmGetData)->Unit(benchmark::kMillisecond);

}  // namespace
