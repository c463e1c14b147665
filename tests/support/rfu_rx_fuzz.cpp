/*
 * Starts the engine once per process, then wraps each input in a newly created frame for the
 * receive handler.
 */
#include "support/rfu_rx_fuzz.h"

#include "RFU/rfu_internal.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "support/fuzz_root.h"
#include "support/radio_stand_in.h"

#include <cstdlib>

namespace {
ENTITY_ID rfu = 0;
}

void rfu_rx_fuzz_init()
{
    if (rfu != 0)
        return;
    fuzz_unit_root();
    if (DM_Init(radio_stand_in_build, 0) != 0 || DM_EntityFind("/radio/rfu", &rfu) != 0)
        std::abort();
}

void rfu_rx_fuzz_input(int link, const uint8_t *data, size_t size)
{
    COM_FRAME *frame = COM_FrameCreate(int(size) + 1);
    if (frame == nullptr)
        return;
    if (size > 0 && COM_FrameAdd(frame, data, int(size)) != 0) {
        // The frame is still owned here until the handler is called, so a failed add must free it.
        COM_FrameFree(frame);
        return;
    }
    RFU_COMM_Rx_comm_packet(rfu, link, frame);  // frees the frame
}
