/*
 * Drives the receive and send paths of the communication links from a byte string. The init step
 * starts one engine whose probe instance owns the registered SAPs and brings the links up; it has
 * to run before the first input. Each input is then a series of steps, an operation byte, a length
 * byte and that many bytes of content. The links live on between inputs, so their protocol state
 * carries over.
 */
#include "support/comm_rx_fuzz.h"

#include "comm/comm_private.h"
#include "engine/vrex.h"
#include "support/fuzz_root.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace {

// A delivered frame belongs to its receiver, so the probe frees it; otherwise each delivery would
// leak one.
int probe_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t, int type, void *data)
{
    if (type == NOTIFY_COMM && data != nullptr) {
        COM_NOTIFY_DATA d;
        std::memcpy(&d, data, sizeof d);
        COM_FrameFree(d.frame);
    }
    return 0;
}

ENTITY_ID probe = 0;

// Returns 0 even when the instance fails; probe then stays 0, which the init step checks.
int build(uint32_t)
{
    DM_CreateEntity("fz-comm", "owner of every SAP", nullptr, nullptr, nullptr, probe_notify, nullptr);
    int id = DM_CreateInstance("fz-comm", DM_ROOT_ID, 1);
    probe = id > 0 ? ENTITY_ID(id) : 0;
    return 0;
}

// The receiving side of a device, as its receiver thread runs it.
void offer(COM_DEV_LAYER *dev, int rc, COM_FRAME *frame)
{
    // Anything but DATA_PASS goes up as an error indication. A frame the layer above does not take
    // is still the caller's and is freed here.
    int taken = sCOM_OfferUp(dev, rc == DATA_PASS ? DATA_IND : ERROR_IND, frame);
    if (taken != DATA_TAKEN)
        COM_FrameFree(frame);
}

COM_DEV_LAYER *device_of(int link) { return sCOM_GetLink(link)->top->dev_layer; }

constexpr uint32_t UDP_PEER = 0x7F000002;  // host order

}  // namespace

void comm_rx_fuzz_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_unit_root();
    if (DM_Init(build, 0) != 0 || probe == 0)
        std::abort();
    for (int link = LINK_RFU_CO; link <= LINK_REMOTE_CL; ++link) {
        // Links before LINK_REMOTE_CO get SAP 0 only, the others all MAX_SAPS.
        for (int sap = 0; sap < (link < LINK_REMOTE_CO ? 1 : MAX_SAPS); ++sap)
            COM_Register(sap, link, probe, sap % 2 == 0 ? 0 : 201);
        COM_LinkAdmin(link, nullptr, ADMIN_UP);
    }
    // A UDP link as the unit builds it, its device not started (no socket): what a read of
    // its socket gives is handed to the device's receive step directly.
    if (COM_LinkCreate(LINK_ETHERNET_1_CL, "ethernet-cl-1", 0, AUDP_CreateLayer()) != OK ||
        COM_LinkAttach(LINK_ETHERNET_1_CL, sCOM_CreateEthernetDev(1)) != OK ||
        COM_Request(LINK_ETHERNET_1_CL, INIT_REQ, nullptr) != OK ||
        COM_Config(LINK_ETHERNET_1_CL, "ethernet", C_IP_ADDRESS, uintptr_t(htonl(UDP_PEER))) != OK)
        std::abort();
    for (int sap = 0; sap < MAX_SAPS; ++sap)
        COM_Register(sap, LINK_ETHERNET_1_CL, probe, sap % 2 == 0 ? 0 : 201);
    COM_LinkAdmin(LINK_ETHERNET_1_CL, nullptr, ADMIN_UP);
}

void comm_rx_fuzz_input(const uint8_t *data, size_t size)
{
    // The outdoor unit's decoder state of one line, as the device keeps it between reads.
    static uint8_t read_buf[RFU_MAX_FRAME];
    COM_DEV_LAYER *rfu_dev = device_of(LINK_RFU_CO), *remote_dev = device_of(LINK_REMOTE_CO);
    // The decoder starts afresh with each input, unlike the links.
    RFU_DEV_DATA rfu{};
    sRFU_InitData(&rfu, rfu_dev);
    rfu.read_buf = read_buf;
    // A partly decoded frame is kept here across steps, so one frame may be spread over several
    // reads.
    COM_FRAME *pending = nullptr;
    size_t at = 0;
    // A step needs both header bytes; a single byte left at the end is ignored.
    while (at + 2 <= size) {
        int op = data[at] % 6;
        size_t len = data[at + 1];
        at += 2;
        // The length is cut to what is left: 01 05 AA BB is operation 1 with two bytes, not five.
        if (len > size - at)
            len = size - at;
        const uint8_t *bytes = data + at;
        at += len;
        switch (op) {
        case 0: {
            size_t n = len < RFU_MAX_FRAME ? len : RFU_MAX_FRAME;
            std::memcpy(read_buf, bytes, n);
            rfu.unread = int32_t(n);
            rfu.read_pos = 0;
            // One read may hold several frames. Each finished or faulty one is handed on and a new
            // one begun, until the bytes run out or the decoder wants more.
            while (rfu.unread > 0) {
                if (pending == nullptr)
                    pending = COM_FrameCreate(RFU_MAX_FRAME);
                int rc = sRFU_Decode(&rfu, pending);
                if (rc == DATA_PENDING)
                    break;
                offer(rfu_dev, rc, pending);
                pending = nullptr;
            }
            break;
        }
        case 1: {
            COM_FRAME *frame = COM_FrameCreate(1000);
            COM_FrameAdd(frame, bytes, int(len));
            offer(remote_dev, DATA_PASS, frame);
            break;
        }
        case 2:
            COM_Request(LINK_RFU_CO, MONITOR_REQ, nullptr);
            COM_Request(LINK_REMOTE_CO, MONITOR_REQ, nullptr);
            break;
        case 3:
            for (int link : {LINK_RFU_CO, LINK_REMOTE_CO}) {
                COM_FRAME *frame = COM_FrameCreate(int(len));
                COM_FrameAdd(frame, bytes, int(len));
                // A frame that COM_Send refuses stays with the caller.
                if (COM_Send(int(len % MAX_SAPS), link, frame) != 0)
                    COM_FrameFree(frame);
            }
            break;
        case 5: {
            // A datagram on the UDP link: its first byte picks the sender (bit 0 another
            // address, bit 1 another port than the peer's link port), the rest is the datagram.
            uint8_t who = len > 0 ? bytes[0] : 0;
            struct sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(who & 1 ? UDP_PEER + 1 : UDP_PEER);
            from.sin_port = htons(uint16_t(sCOM_UdpPortBase() + 1 + (who & 2 ? 1 : 0)));
            COM_DEV_LAYER *dev = device_of(LINK_ETHERNET_1_CL);
            COM_FRAME *frame = COM_FrameCreate(dev->desc->max_frame);
            // The sender byte is not part of the datagram, and the copy is held to the frame's
            // free room. With 02 AA BB CC, n is 3 and the sender has the peer's address but
            // another port.
            size_t n = len > 0 ? len - 1 : 0, room = size_t(frame->max_len - frame->tail);
            std::memcpy(COM_FrameAddDirect(frame), bytes + (len > 0 ? 1 : 0), n < room ? n : room);
            // An empty datagram is not offered to the receive step; its frame is just freed.
            if (n > 0 && sETHERNET_Received(dev, frame, ssize_t(n < room ? n : room), from) == DATA_PASS)
                offer(dev, DATA_PASS, frame);
            else
                COM_FrameFree(frame);
            break;
        }
        // Operation 4 lands here: bit 0 takes the outdoor unit's link down and bit 1 the remote
        // one, a clear bit brings it up. No content counts as 0, both up.
        default: {
            uint8_t bits = len > 0 ? bytes[0] : 0;
            COM_LinkAdmin(LINK_RFU_CO, nullptr, bits & 1 ? ADMIN_DOWN : ADMIN_UP);
            COM_LinkAdmin(LINK_REMOTE_CO, nullptr, bits & 2 ? ADMIN_DOWN : ADMIN_UP);
            break;
        }
        }
    }
    // A frame still incomplete when the input ends was never handed on, so it is released here.
    COM_FrameFree(pending);
    for (int link : {LINK_RFU_CO, LINK_REMOTE_CO}) {
        // Whatever the steps did, both links must end in a state within the LAPB range.
        int state = LAPB_GetState(sCOM_GetLink(link)->top);
        if (state < LAPB_DISC || state > LAPB_UA_RCVD)
            std::abort();
    }
}
