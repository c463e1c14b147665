// What modules call: SAP registration and sending, and the builders that assemble layers,
// links and devices into working links at start-up.
#include "comm/comm_private.h"

#include "engine/vrex.h"

#include <cstdlib>

namespace {

// Checks the arguments of module calls and hands them to the link table, and builds the links
// those calls use. The builders keep one order: create the link around its layer, attach the
// device, send INIT_REQ, and start the device last, so that its threads meet a finished chain. A
// layer belongs to its builder until COM_LinkCreate succeeds; only until then may release_layer
// free it, because afterwards the link stands on it.
void release_layer(COM_LAYER *layer)
{
    if (layer == nullptr)
        return;
    std::free(layer->priv);
    delete layer;
}

// A link of one layer on a device, initialised: the steps every builder repeats.
int build_link(int link_no, const char *name, int legacy, COM_LAYER *layer, COM_DEV_LAYER *dev)
{
    // When this fails the layer is freed here, so callers must not release it again; after a later
    // failure it stays with the link.
    int err = COM_LinkCreate(link_no, name, legacy, layer);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        release_layer(layer);
        return ERROR;
    }
    if (dev != nullptr) {
        err = COM_LinkAttach(link_no, dev);
        DM_CHECK(err == ERROR, ERROR);
    }
    err = COM_Request(link_no, INIT_REQ, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// The name "%s-%d" of a link that has siblings.
const char *numbered(char *buf, size_t size, const char *base, int n)
{
    std::snprintf(buf, size, "%s-%d", base, n);
    return buf;
}

typedef COM_DEV_LAYER *(*ETH_DEV_CREATE)(int slot, int dev_no);

// Links over an Ethernet-side interface: co_first..co_first+15 connection-oriented, the next
// sixteen their connectionless partners. A link alone is only created; the connectionless
// partner's call with create_dev makes the device both stand on and initialises both.
int build_eth_link(int slot, int dev_no, int link, int create_dev, int co_first, const char *co_name,
                   const char *cl_name, int legacy, ETH_DEV_CREATE create)
{
    char name[32];
    // With co_first 8, cl_first is 24: links 8 to 23 are connection-oriented and 24 to 39
    // connectionless.
    int cl_first = co_first + 16;
    bool co = link < cl_first;
    if (co && create_dev != 0)
        return ERROR;  // the device comes with the connectionless partner
    COM_LAYER *layer = co ? LAPB_CreateLayer() : AUDP_CreateLayer();
    if (layer == nullptr)
        return ERROR;
    // Both halves count from 1, so partners share a number: link 10 becomes "rfu-co-3" and link 26
    // "rfu-cl-3".
    numbered(name, sizeof name, co ? co_name : cl_name, co ? link - co_first + 1 : link - cl_first + 1);
    int err = COM_LinkCreate(link, name, legacy, layer);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        release_layer(layer);
        return ERROR;
    }
    if (create_dev == 0)
        return OK;
    COM_DEV_LAYER *dev = create(slot, dev_no);
    if (dev == nullptr) {
        DM_CHECK_LINE(co_first == LINK_RFU_ETH_1_CO ? "rfu == NULL" : "remote == NULL");
        return ERROR;
    }
    // The partner of link 26 is link 10, which needs its own earlier call with create_dev 0, since
    // only its creation happens there. It is attached first because received frames are offered in
    // attachment order, so the connection-oriented link sees them before this one.
    err = COM_LinkAttach(link - 16, dev);
    DM_CHECK(err == ERROR, ERROR);
    err = COM_LinkAttach(link, dev);
    DM_CHECK(err == ERROR, ERROR);
    err = COM_Request(link - 16, INIT_REQ, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    err = COM_Request(link, INIT_REQ, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    err = sCOM_StartDevice(dev);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Service access points

int COM_Register(int sap, int link, ENTITY_ID id, uint32_t priority)
{
    DM_CHECK(sap >=MAX_SAPS, ERROR);
    // An id of 0 marks a free SAP in the table, so it cannot be an owner.
    DM_CHECK(id == 0, ERROR);
    DM_CHECK(priority > MQ_PRIO_MAX, ERROR);
    if (sap < 0)
        return ERROR;
    int err = sCOM_LinkRegister(sap, link, id, priority);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int COM_UnRegister(int sap, int link)
{
    DM_CHECK(sap >=MAX_SAPS, ERROR);
    if (sap < 0)
        return ERROR;
    return sCOM_LinkUnRegister(sap, link);
}

int COM_Send(int sap, int link, COM_FRAME *frame)
{
    DM_CHECK(sap >= MAX_SAPS, ERROR);
    if (sap < 0 || frame == nullptr)
        return ERROR;
    int legacy = sCOM_LinkIsLegacy(link);
    // Only an existing non-legacy link answers 0. A missing link answers -1 and, like a legacy
    // one, gets no SAP byte.
    bool with_sap = legacy == 0;
    if (with_sap) {
        uint8_t byte = uint8_t(sap);
        // Uses one byte of the frame's headroom; when none is left the frame is unchanged and
        // still the caller's.
        if (COM_AddHeader(frame, &byte, 1) != OK)
            return ERROR;
    }
    int err = COM_RequestData(link, frame);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        // The caller keeps its frame as it gave it, ready to be sent again.
        if (with_sap)
            COM_FrameTransferUp(frame, 1, 0);
        return ERROR;
    }
    return OK;
}

int COM_SendUrgent(int sap, int link, COM_FRAME *frame, uint32_t priority)
{
    DM_CHECK(priority > MQ_PRIO_MAX, ERROR);
    // Saved before the change, so that a failed send can give the frame back with its former
    // priority.
    uint32_t old = COM_FrameGetPriority(frame);
    COM_FrameSetPriority(frame, priority);
    int err = COM_Send(sap, link, frame);
    // Only this path may touch the frame again: after a success it belongs to the stack and may
    // already be freed.
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        COM_FrameSetPriority(frame, old);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Builders

int COM_Init()
{
    int err = COM_CreateRFULink();
    DM_CHECK(err == ERROR, ERROR);
    err = COM_CreateRemoteLink();
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int COM_CreateRFULink()
{
    COM_LAYER *lapb = LAPB_CreateLayer();
    DM_CHECK(lapb == NULL, ERROR);
    COM_DEV_LAYER *rfu = sCOM_CreateRfuSerialDev();
    DM_CHECK(rfu == NULL, ERROR);
    // The reliable link first: it sees every received frame before the connectionless one.
    int err = build_link(LINK_RFU_CO, "rfu-co", 1, lapb, rfu);
    DM_CHECK(err == ERROR, ERROR);
    // Created only after the first link stands, so a failure above leaves no second layer to
    // release.
    COM_LAYER *audp = AUDP_CreateLayer();
    DM_CHECK(audp == NULL, ERROR);
    err = build_link(LINK_RFU_CL, "rfu-cl", 1, audp, rfu);
    DM_CHECK(err == ERROR, ERROR);
    // Started once both links are attached, so neither misses the first received frames.
    err = sCOM_StartDevice(rfu);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int COM_CreateRemoteLink()
{
    COM_LAYER *lapb = LAPB_CreateLayer();
    DM_CHECK(lapb == NULL, ERROR);
    COM_LAYER *audp = AUDP_CreateLayer();
    DM_CHECK(audp == NULL, ERROR);
    COM_DEV_LAYER *remote = sCOM_CreateRemoteSerialDev();
    DM_CHECK(remote == NULL, ERROR);
    int err = build_link(LINK_REMOTE_CO, "remote-co", 0, lapb, remote);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        // build_link has already dealt with lapb; audp was made beforehand and is on no link yet,
        // so it is freed here.
        release_layer(audp);
        return ERROR;
    }
    err = build_link(LINK_REMOTE_CL, "remote-cl", 0, audp, remote);
    DM_CHECK(err == ERROR, ERROR);
    err = sCOM_StartDevice(remote);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int COM_CreateEthernetLink(int link)
{
    DM_CHECK((link > LINK_ETHERNET_4_CL)||(link < LINK_ETHERNET_1_CL), ERROR);
    char name[32];
    // Link 4 gives device 1 and link 7 device 4; the same number ends the link's name, as in
    // "ethernet-cl-1".
    COM_DEV_LAYER *ethernet = sCOM_CreateEthernetDev(link - 3);
    DM_CHECK(ethernet == NULL, ERROR);
    COM_LAYER *audp = AUDP_CreateLayer();
    DM_CHECK(audp == NULL, ERROR);
    int err = build_link(link, numbered(name, sizeof name, "ethernet-cl", link - 3), 0, audp, ethernet);
    DM_CHECK(err == ERROR, ERROR);
    err = sCOM_StartDevice(ethernet);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int COM_CreateRfuEthLink(int slot, int dev_no, int link, int create_dev)
{
    DM_CHECK((link > LINK_RFU_ETH_CL_LAST) || (link < LINK_RFU_ETH_1_CO), ERROR);
    return build_eth_link(slot, dev_no, link, create_dev, LINK_RFU_ETH_1_CO, "rfu-co", "rfu-cl", 1,
                          sCOM_CreateRfuEthDev);
}

int COM_CreateRemoteEthLink(int slot, int dev_no, int link, int create_dev)
{
    DM_CHECK((link > LINK_REMOTE_ETH_CL_LAST) || (link < LINK_REMOTE_ETH_1_CO), ERROR);
    return build_eth_link(slot, dev_no, link, create_dev, LINK_REMOTE_ETH_1_CO, "remote-co", "remote-cl", 0,
                          sCOM_CreateRemoteEthDev);
}
