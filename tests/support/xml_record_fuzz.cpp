/*
 * Gives the same input bytes to five description loaders in turn and then checks the descriptors
 * of a small type made for the purpose. xml_record_fuzz_init() must run first, as it sets the unit
 * root and starts the engine. The tree is not rebuilt between inputs, so what one input changed is
 * still there for the next.
 */
#include "support/xml_record_fuzz.h"

#include "engine/vrex.h"
#include "support/fuzz_root.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *const level_names[] = {"low", "mid", "high"};
const DM_INT_DESC level_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 3, level_names, 0, nullptr};
const DM_BUFFER_DESC label_desc = {32, nullptr, nullptr, nullptr, "label", 0, nullptr};
// Writable, unlike the two descriptors above; check_descriptor() tests the severity after the
// loaders have run.
DM_ALARM_DESC alarm_desc = {"module alarm", nullptr, 3, nullptr, 1, 2, 3, 4, nullptr, nullptr, nullptr, 0, 0, 0,
                            nullptr};
DM_ALARM_DESC event_desc = {"module event", nullptr, 2, nullptr, 5, 0, 6, 7, nullptr, nullptr, nullptr, 0, 0, 0,
                            nullptr};

int go(ENTITY_ID, int, char **) { return 0; }

int build(uint32_t)
{
    DM_CreateEntity("fz-x", "described by the fuzzer", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("fz-x", "level", "a level", 2, 0, ALL_RW_LVL, &level_desc);
    DM_CreateParam("fz-x", "label", "a text", 1, 0, ALL_RW_LVL, &label_desc);
    DM_AddViewerFunc("fz-x", "label", DM_BufferStringViewer);
    DM_CreateAlarmParam("fz-x", "alarm", 2, &alarm_desc);
    DM_CreateEventParam("fz-x", "note", 1, &event_desc);
    CMD_AddEntityCommand("fz-x", "go", "a command", ALL_RW_LVL, 0, go, nullptr);
    DM_CreateInstance("fz-x", DM_ROOT_ID, 1);
    return 0;
}

// The path is worked out at the first call and kept, so the unit root must be settled by then.
std::string &file_path()
{
    static std::string path = unit_path("/usr/local/etc/fuzz.xml");
    return path;
}

// Without a NUL in its array strnlen returns size itself, so a 32-byte array passes with at most
// 31 characters.
bool bounded(const char *text, size_t size) { return text != nullptr && strnlen(text, size) < size; }

// What a record can touch, each within its limits.
void check_descriptor(const char *name)
{
    // A name that is not found aborts too, "alarm.severity" included, which build() does not
    // create by that name.
    PARAM_BASE *b = std::strcmp(name, "go") == 0 ? sCMD_GetCmdBase("fz-x", name) : sDM_GetParamBase("fz-x", name);
    if (b == nullptr || !bounded(b->info, sizeof b->info) || !bounded(b->user_name, sizeof b->user_name) ||
        !bounded(b->nms_name, sizeof b->nms_name) || b->privilege < RO_LVL || b->privilege > INTERNAL_LVL)
        std::abort();
    if (b->type == PARAM_ALARM || b->type == PARAM_EVENT) {
        auto *d = static_cast<const DM_ALARM_DESC *>(b->desc);
        if (d == nullptr || d->severity > 5)
            std::abort();
    }
}

}  // namespace

void xml_record_fuzz_init()
{
    // The static's initializer runs once however often this is called, and a failed start is
    // remembered.
    static const bool ready = [] {
        fuzz_unit_root();
        return DM_Init(build, 0) == 0;
    }();
    if (!ready)
        std::abort();
}

void xml_record_fuzz_input(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(file_path().c_str(), "we");
    if (f == nullptr)
        return;
    std::fwrite(data, 1, size, f);
    // Closing writes out the buffered bytes; the loaders open the file by its path and would
    // otherwise miss them.
    std::fclose(f);
    const char *path = file_path().c_str();
    // The loaders' results are not looked at: refusing an input is fine as long as the descriptors
    // stay well formed.
    DM_LoadParamsXML(path);
    DM_LoadAlarmsXML(path);
    DM_LoadCommandsXML(path);
    DM_LoadConfirmationXML(path);
    DM_LoadErrnoXML(path);
    for (const char *name : {"level", "label", "alarm", "alarm.severity", "note", "go"})
        check_descriptor(name);
}
