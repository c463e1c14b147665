// Far-end units reached through an Ethernet-side interface: bytes pass unchanged through
// the send hook and the receive entry point, under the kinds' shared flow control.
#include "comm/comm_private.h"

#include "engine/vrex.h"

#include <cerrno>
#include <cstring>

namespace {

#define REMOTE_ETH_MAX_FRAME 1000

struct REMOTE_ETH_DATA {
    COM_ETH_ENTRY *entry;
};

void remote_eth_send(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    // A result of 0 means that nothing was sent. The frame is freed below in either case, so the
    // caller must not touch it again.
    if (COM_DevSend(dev, COM_FrameData(frame), COM_FrameLen(frame)) == 0) {
        log_err("Fail send remote data req, slot = %d, dev = %d, len = %d", sCOM_EthSlot(dev), sCOM_EthDevNo(dev),
                COM_FrameLen(frame));
    }
    COM_FrameFree(frame);
}

// One object serves all devices created here: its address goes into each shared call, so whatever
// state those keep in it is common to them.
COM_ETH_KIND remote_kind = {"Remote", "remote_eth", 10, false, remote_eth_send, {0}, {0}, {nullptr}, {}};

int remote_eth_request(COM_DEV_LAYER *dev, int cmd, void *arg)
{
    switch (cmd) {
    // Data and timeouts take the same path; cmd tells the shared code which one it has.
    case DATA_REQ:
    case TM_OUT_IND:
        return sCOM_EthKindSend(&remote_kind, dev, cmd, static_cast<COM_FRAME *>(arg));
    case CONFIG_REQ:
        return sCOM_EthKindConfig(&remote_kind, static_cast<const COM_CONFIG *>(arg));
    // There is no descriptor to open: sending uses COM_DevSend and receiving a message queue.
    case INIT_RX:
    case INIT_TX:
        return DATA_PASS;
    // An unknown request is logged but still passed, not rejected.
    default:
        log_err("%s(%d): Unsupported Remote req = %d", "remote_eth", __LINE__, cmd);
        return DATA_PASS;
    }
}

int remote_eth_wait(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    // mq_receive fails with EMSGSIZE when the buffer is smaller than the queue's message size, so
    // the frame must come with at least that much free space.
    int room = frame->max_len - frame->tail;
    ssize_t len = mq_receive(sCOM_EthRcvQueue(dev), reinterpret_cast<char *>(COM_FrameAddDirect(frame)),
                             size_t(room), nullptr);
    if (len >= 1) {
        // The bytes already lie in the frame's free area; this makes them part of its length.
        COM_FrameUpdate(frame, int(len));
        return DATA_PASS;
    }
    log_err("error in remote mq_rcv, err=%s, len = %d", std::strerror(errno), int(len));
    DM_Delay(1000);  // a broken queue stays broken: do not spin on it
    return DATA_REJ;
}

const COM_DEV_DESC remote_eth_desc = {remote_eth_request, remote_eth_wait, sizeof(REMOTE_ETH_DATA), "remote",
                                      REMOTE_ETH_MAX_FRAME, 1};

}  // namespace

COM_DEV_LAYER *sCOM_CreateRemoteEthDev(int slot, int dev_no)
{
    return sCOM_EthKindCreate(&remote_kind, &remote_eth_desc, slot, dev_no);
}

int REMOTE_ETH_Receive(int slot, int dev_no, const uint8_t *bytes, int len)
{
    return sCOM_EthKindReceive(&remote_kind, slot, dev_no, bytes, len);
}
