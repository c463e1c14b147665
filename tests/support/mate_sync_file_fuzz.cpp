/*
 * Feeds arbitrary bytes to the sync file reader of an engine that is started once and kept for all
 * inputs. Each input replaces the file under the unit root, then the reader runs over it twice,
 * first as a test and then as the real sync. What one input installs stays in the engine for the
 * next.
 */
#include "support/mate_sync_file_fuzz.h"

#include "Mate_IDU/mate_cfg.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "support/fuzz_root.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

const DM_INT_DESC level_desc = {nullptr, nullptr, nullptr, 5, 0, 1000, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC label_desc = {64, nullptr, nullptr, nullptr, "label", 0, nullptr};
const DM_BUFFER_DESC blob_desc = {32, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

int build(uint32_t)
{
    // The type must exist before its parameters, and the parameters are in place before the
    // instance is made.
    DM_CreateEntity("fz-s", "a synchronised type", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("fz-s", "level", "a level", 2, PARAM_PERSISTANCE, ALL_RW_LVL, &level_desc);
    DM_CreateParam("fz-s", "label", "a text", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &label_desc);
    DM_AddViewerFunc("fz-s", "label", DM_BufferStringViewer);
    DM_CreateParam("fz-s", "blob", "bytes", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &blob_desc);
    DM_CreateListParam("fz-s", "rows", "a list", 12, 8, ALL_RW_LVL, PARAM_PERSISTANCE, nullptr);
    DM_CreateInstance("fz-s", DM_ROOT_ID, 0);
    return 0;
}

}  // namespace

void mate_sync_file_fuzz_init()
{
    // The static initialiser runs the set-up on the first call only; later calls just look at its
    // result.
    static const bool ready = [] {
        fuzz_unit_root();
        mkdir(unit_path("/var").c_str(), 0755);
        mkdir(unit_path("/var/lib").c_str(), 0755);
        mkdir(unit_path("/var/lib/qomd").c_str(), 0755);
        return DM_Init(build, 0) == 0;
    }();
    if (!ready)
        std::abort();
}

const char *mate_sync_file_fuzz_path() { return QOMD_SYNC_XML; }

void mate_sync_file_fuzz_input(const uint8_t *data, size_t size)
{
    // Opening for writing cuts the file to zero length, so no bytes of a longer earlier input
    // remain behind a shorter one.
    FILE *f = std::fopen(unit_path(QOMD_SYNC_XML).c_str(), "we");
    if (f == nullptr)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_TEST);
    XML_syncFile_process(QOMD_SYNC_XML, SYNC_OP_SYNC_FILE);
}
