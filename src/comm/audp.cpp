// The layer of the connectionless links: frames pass through unchanged and counted, and
// neither direction passes while the layer is admin down.
#include "comm/comm_private.h"

#include "engine/vrex.h"

#include <new>

namespace {

// Answers each layer command with a result code that says whether it passes, was taken here or is
// refused. AUDP_CreateLayer must build the private block before the first command, because
// AUDP_Request reaches its counters through layer->priv.
struct AUDP_DATA {
    COM_LAYER *layer;
    COM_STATS stats;  // rx and tx bytes
};

AUDP_DATA *data_of(const COM_LAYER *layer) { return static_cast<AUDP_DATA *>(layer->priv); }

int AUDP_Request(COM_LAYER *layer, int cmd, void *arg)
{
    AUDP_DATA *d = data_of(layer);
    auto *frame = static_cast<COM_FRAME *>(arg);
    // Read once, so a single command acts on one state even if another thread switches the layer
    // meanwhile.
    bool up = layer->admin.load() == ADMIN_UP;
    switch (cmd) {
    case INIT_REQ:
        sCOM_LayerTrace(layer, cmd, nullptr);
        COM_ClearStats(&d->stats);
        return DATA_PASS;
    case DATA_IND:
        // Refused before the trace and the counter, so rx covers passed frames only; the frame is
        // not freed here.
        if (!up)
            return DATA_REJ;
        sCOM_LayerTrace(layer, cmd, frame);
        d->stats.rx += uint32_t(COM_FrameLen(frame));
        return DATA_PASS;
    case DATA_REQ:
        if (!up) {
            if (layer->trace.load() == 1) {
                std::printf("%s:", layer->desc->name);
                std::printf("reject request");
                std::fflush(stdout);
            }
            return DATA_REJ;
        }
        sCOM_LayerTrace(layer, cmd, frame);
        d->stats.tx += uint32_t(COM_FrameLen(frame));
        return DATA_PASS;
    case MONITOR_REQ:
        return DATA_PASS;
    case ERROR_IND:
        sCOM_LayerTrace(layer, cmd, frame);
        // The frame ends here, so the answer is DATA_TAKEN: passing the command on would hand out
        // a freed pointer.
        COM_FrameFree(frame);
        return DATA_TAKEN;
    case STAT_REQ:
        COM_ClearStats(&d->stats);
        return DATA_PASS;
    case CONFIG_REQ: {
        const auto *cfg = static_cast<const COM_CONFIG *>(arg);
        if (cfg->code == C_SHOW_STATS)
            COM_PrintStats(layer->desc->name, &d->stats);
        else if (cfg->code == C_CLEAR_STATS)
            COM_ClearStats(&d->stats);
        return DATA_TAKEN;
    }
    default:
        sCOM_LayerTrace(layer, cmd, nullptr);
        return DATA_PASS;
    }
}

const COM_LAYER_DESC audp_desc = {AUDP_Request, sizeof(AUDP_DATA), "audp"};

}  // namespace

COM_LAYER *AUDP_CreateLayer()
{
    COM_LAYER *audp = COM_CreateLayer(&audp_desc);
    DM_CHECK(audp == NULL, nullptr);
    // The descriptor's priv_size is sizeof(AUDP_DATA), so the block fits; constructing in place
    // starts the lifetime of its atomic counters.
    auto *d = new (audp->priv) AUDP_DATA();
    d->layer = audp;
    return audp;
}
