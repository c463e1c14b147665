// The XML side's hot paths beside the engine's XML output of as many bytes: the escaping
// attribute writer on a 64 KB value, and the TABLE document of a 4,090-row VLAN table parsed
// and written. The thread has no client, so the output is gathered and dropped.
#include "engine/vrex.h"
#include "xml/xml_printer.h"
#include "xml/xml_table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// 64 KB of text with an escaped byte (ampersand, quote, line feed) every 40 bytes and a
// two-byte UTF-8 character every 100.
std::string value_64k()
{
    std::string v;
    while (v.size() < 65536) {
        size_t i = v.size();
        v += i % 120 == 0 ? '&' : i % 120 == 40 ? '"' : i % 120 == 80 ? '\n' : char('a' + i % 26);
        if (i % 100 == 99)
            v += "\xC3\xA9";
    }
    v.resize(65536);
    return v;
}

std::string vlan_doc()
{
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?>\n<TABLE>";
    for (int vid = 1; vid <= 4090; vid++)
        doc += "<ROW><CELL><PARAM name='genEquipEthernetSwitchCfgVIDIndex' isnull='0'><![CDATA[" +
               std::to_string(vid) + "]]></PARAM></CELL><CELL><PARAM name='genEquipEthernetSwitchCfgVIDName' "
               "isnull='0'><![CDATA[vlan " + std::to_string(vid) + "]]></PARAM></CELL></ROW>";
    return doc + "</TABLE>";
}

// The engine's XML output of n bytes in pieces of 100, as a writer's runs come.
void write_bytes(benchmark::State &state, size_t n)
{
    std::string bytes(n, 'x');
    for (auto _ : state) {
        for (size_t at = 0; at < n; at += 100)
            DM_XMLWrite(bytes.data() + at, int(n - at < 100 ? n - at : 100));
        DM_SetThreadBufferLen(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

size_t escaped_size()
{
    static size_t n = [] {
        std::string out;
        XML_sprint_indexed_value(out, 0, value_64k().c_str());
        return out.size();
    }();
    return n;
}

void BM_XmlEscapeAttribute64K(benchmark::State &state)
{
    std::string v = value_64k();
    for (auto _ : state) {
        XML_print_attr_str("value", v.c_str());
        DM_SetThreadBufferLen(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(escaped_size()));
}
BENCHMARK(BM_XmlEscapeAttribute64K);

void BM_RefXMLWriteEscaped64K(benchmark::State &state) { write_bytes(state, escaped_size()); }
BENCHMARK(BM_RefXMLWriteEscaped64K);

void BM_XmlTableParse4090(benchmark::State &state)
{
    std::string doc = vlan_doc();
    for (auto _ : state) {
        XML_ROW *rows = nullptr;
        if (XML_TABLE_Parse(0, doc.c_str(), &rows) != 0)
            state.SkipWithError("parse failed");
        XML_ROW_FreeList(rows);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_XmlTableParse4090)->Unit(benchmark::kMillisecond);

void BM_XmlTableWrite4090(benchmark::State &state)
{
    std::string doc = vlan_doc();
    XML_ROW *rows = nullptr;
    XML_TABLE_Parse(0, doc.c_str(), &rows);
    size_t n = 0;
    for (auto _ : state) {
        char *text = nullptr;
        if (XML_TABLE_Write(1, rows, &text) != 0)
            state.SkipWithError("write failed");
        n = text != nullptr ? std::string(text).size() : 0;
        std::free(text);
    }
    XML_ROW_FreeList(rows);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_XmlTableWrite4090)->Unit(benchmark::kMillisecond);

void BM_RefXMLWriteTable4090(benchmark::State &state) { write_bytes(state, vlan_doc().size()); }
BENCHMARK(BM_RefXMLWriteTable4090);

}  // namespace
