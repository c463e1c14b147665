/*
 * Runs each input as one batch message against an engine started once, and aborts when the return
 * code or the selected instance falls outside what is accepted. Changes a batch makes to the
 * instance stay for later inputs.
 */
#include "support/ms_batch_fuzz.h"

#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "support/fuzz_root.h"

#include <cstdlib>
#include <memory>

namespace {

const DM_INT_DESC level_desc = {nullptr, nullptr, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
// A full 16 bytes, zero-filled after the text, to match the size in the descriptor.
const char label_def[16] = "label";
const DM_BUFFER_DESC label_desc = {16, nullptr, nullptr, nullptr, label_def, 0, nullptr};

int build(uint32_t)
{
    DM_CreateEntity("fz-ms", "run by the fuzzer's batches", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("fz-ms", "level", "a level", 2, 0, ALL_RW_LVL, &level_desc);
    DM_CreateParam("fz-ms", "label", "a text", 2, 0, ALL_RW_LVL, &label_desc);
    DM_CreateInstance("fz-ms", DM_ROOT_ID, 1);
    return 0;
}

}  // namespace

void ms_batch_fuzz_init()
{
    static const bool ready = [] {
        fuzz_unit_root();
        return DM_Init(build, 0) == 0;
    }();
    if (!ready)
        std::abort();
}

void ms_batch_fuzz_input(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    // The size ranges from 0 to 4096: 0x10 0x00 gives 4096, while 0x10 0x01 wraps to 0 and passes
    // a null buffer.
    const size_t out_len = (size_t(data[0]) << 8 | data[1]) % 4097;
    std::unique_ptr<uint8_t[]> out(out_len > 0 ? new uint8_t[out_len] : nullptr);
    // All ones marks that no instance was selected; the last check lets it through.
    uint32_t id = uint32_t(-1);
    int rc = DM_HandleMultiMsgCore(data + 2, int(size - 2), &id, int(out_len), out.get());
    if (rc != 0 && rc != -1)
        std::abort();
    if (id != uint32_t(-1) && id > 5000)
        std::abort();
}
