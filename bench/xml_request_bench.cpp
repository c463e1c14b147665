// The XML requests of the web and NMS back ends on one open connection to a real qomd (a unit
// started with sim/unit in a private root), beside a plain get on the same connection: each
// goes through the engine client library as a back end's does, the XML reply chunks into the
// thread's reply file (GetXMLFileName) and read back from it.
//
// - ".xmlget -param" of the platform's "entity-state" (XML_CLIENT_GetParams), the reply file
//   read where the library wrote it;
// - ".xmlgetrow" of one row of the external alarm inputs' table, four cells of engine
//   parameters (XML_CLIENT_ReadRow: the request row written as a TABLE document, the reply
//   file parsed into rows and removed);
// - the reference: DM_GetParam of the same "entity-state" (one request, one final reply).
//
// Each XML request and its get are taken in turns, each timed on its own, and the medians of
// both and their ratio reported (`p50_ns`, `ref_p50_ns`, `ratio`): both sides of a pair meet
// the same moment of a loaded machine.
#include "bench_paired.h"
#include "bench_roots.h"
#include "client/vrex_client.h"
#include "util/vrex_proto.h"
#include "xml/xml_client.h"
#include "xml/xml_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const PARAM = "/platform/entity-state";
// A row of engine parameters (no peer behind its cells): external alarm input 1.
const char *const ROW_TABLE = "genEquipUnitAlarmInputTable";
const char *const ROW_INDEX = "genEquipUnitAlarmInputCounter";
constexpr int PRIVILEGE = 4;

std::string root;

bool xml_get_param();

// The unit and this thread's connection to it, once for the program: ready once the XML
// commands answer (the daemon registers them after its engine's start).
bool connected()
{
    static const bool ok = [] {
        root = bench_unit_up("xml-request-bench");
        if (root.empty())
            return false;
        setenv("QOMD_ROOT", root.c_str(), 1);
        bool up = false;
        for (int i = 0; i < 500 && !up; i++) {
            up = XML_CLIENT_Init(CLIENT_NMS) == 0;
            if (!up)
                usleep(10000);
        }
        for (int i = 0; up && i < 6000; i++) {
            if (xml_get_param())
                return true;
            usleep(10000);
        }
        return false;
    }();
    return ok;
}

// The daemon's CPU time so far (user and system, all its threads), in microseconds.
double server_cpu_us()
{
    FILE *pid_file = std::fopen((root + "/var/run/qomd.pid").c_str(), "re");
    int pid = 0;
    if (pid_file == nullptr || std::fscanf(pid_file, "%d", &pid) != 1)
        pid = 0;
    if (pid_file != nullptr)
        std::fclose(pid_file);
    FILE *f = pid > 0 ? std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re") : nullptr;
    if (f == nullptr)
        return 0;
    char text[1024] = "";
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char *at = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    for (int field = 2; at != nullptr && field < 14; field++)
        at = std::strchr(at + 1, ' ');
    if (at == nullptr || std::sscanf(at + 1, "%llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// The reply file as a back end reads it, where the library wrote it (the library writes each
// reply from the file's start). Its size, -1 when there is none.
long read_reply_file()
{
    FILE *f = std::fopen(GetXMLFileName(), "re");
    if (f == nullptr)
        return -1;
    char buf[4096];
    long n = 0;
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
        n += long(got);
    std::fclose(f);
    return n;
}

bool plain_get()
{
    char value[256] = "";
    return DM_GetParam(PARAM, int(sizeof value) - 1, value, 0) == 0 && std::strcmp(value, "ready") == 0;
}

bool xml_get_param()
{
    const char *paths[] = {PARAM};
    return XML_CLIENT_GetParams(1, paths, 1, int(getuid()), PRIVILEGE) == 0 && read_reply_file() > 0;
}

// The request row: alarm input 1.
XML_ROW *request_row()
{
    XML_ROW *row = nullptr;
    const std::string doc = std::string("<TABLE><ROW><CELL><PARAM name='") + ROW_INDEX +
                            "' isnull='0'><![CDATA[1]]></PARAM></CELL></ROW></TABLE>";
    return XML_TABLE_Parse(0, doc.c_str(), &row) == 0 ? row : nullptr;
}

bool xml_get_row(const XML_ROW *request)
{
    XML_ROW *reply = nullptr;
    bool ok = XML_CLIENT_ReadRow(ROW_TABLE, request, &reply, int(getuid()), PRIVILEGE) == 0 && reply != nullptr &&
              reply->cells != nullptr && reply->cells->next != nullptr;
    XML_ROW_FreeList(reply);
    return ok;
}

template <class F>
void paired(benchmark::State &state, F &&xml)
{
    if (!connected() || !xml() || !plain_get()) {
        state.SkipWithError("the unit does not answer the request or the get");
        return;
    }
    bench_paired(state, xml, plain_get);
}

void BM_PairedXmlGetParam(benchmark::State &state) { paired(state, xml_get_param); }
BENCHMARK(BM_PairedXmlGetParam)->UseRealTime();

void BM_PairedXmlGetRow(benchmark::State &state)
{
    XML_ROW *request = request_row();
    if (request == nullptr) {
        state.SkipWithError("the request row does not parse");
        return;
    }
    paired(state, [request] { return xml_get_row(request); });
    XML_ROW_FreeList(request);
}
BENCHMARK(BM_PairedXmlGetRow)->UseRealTime();

// Each alone, with the daemon's CPU time per request beside the client's (the CPU column):
// what a request costs both sides whatever the machine's load makes of its wall time.
template <class F>
void alone(benchmark::State &state, F &&op)
{
    if (!connected() || !op()) {
        state.SkipWithError("the unit does not answer");
        return;
    }
    double before = server_cpu_us();
    for (auto _ : state)
        if (!op()) {
            state.SkipWithError("unexpected answer");
            break;
        }
    state.counters["server_cpu_us"] = benchmark::Counter(server_cpu_us() - before, benchmark::Counter::kAvgIterations);
}

void BM_XmlGetParam(benchmark::State &state) { alone(state, xml_get_param); }
BENCHMARK(BM_XmlGetParam)->UseRealTime();

void BM_XmlGetRow(benchmark::State &state)
{
    XML_ROW *request = request_row();
    alone(state, [request] { return request != nullptr && xml_get_row(request); });
    XML_ROW_FreeList(request);
}
BENCHMARK(BM_XmlGetRow)->UseRealTime();

void BM_RefPlainGet(benchmark::State &state) { alone(state, plain_get); }
BENCHMARK(BM_RefPlainGet)->UseRealTime();

}  // namespace
