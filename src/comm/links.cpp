// The link table: every link's chain, its sixteen service access points and their owners,
// delivery of received frames and link events as type-5 notifications, and the small
// control entity of each link with its commands.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/decimal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Holds one record per link number, filled in by COM_LinkCreate and kept from then on.
// COM_LinkCreate must come first: COM_LinkAttach then hangs a device under the lowest layer,
// sCOM_LinkRegister gives a SAP its owner, and COM_CreateEntity makes the instance that the
// commands run on. Received frames and link events enter through sCOM_CallHandler, which picks the
// SAP and has deliver post to its owner. Commands go the other way, through COM_Config,
// COM_Request or COM_LinkAdmin. Look-ups read the atomic pointers without a lock.
std::atomic<COM_LINK *> links[LINK_LAST];
// Also held while a SAP is claimed, so the test for a free SAP and the write are one step. It is
// never destroyed, so threads still running at exit can use it.
std::mutex &links_m = *new std::mutex();  // creation of links

// The user data is the link number itself, stored by COM_CreateEntity, not an address to follow or
// free.
int link_of(ENTITY_ID id) { return int(reinterpret_cast<uintptr_t>(DM_GetUserData(id))); }

bool is_ethernet(int link_no) { return link_no >= LINK_ETHERNET_1_CL && link_no <= LINK_ETHERNET_4_CL; }

// One notification to the owner of a SAP. The SAP comes from the peer's frame: a peer that
// sends garbage fails these checks with every frame, so they are said once a minute per link.
int deliver(int link_no, COM_LINK *link, int sap, int cmd, COM_FRAME *frame)
{
    // Must stay ahead of the table access: the SAP can be any byte value, so 200 is turned away
    // here instead of indexing past the table.
    DM_CHECK_REPEATED(link_no, ((sap < 0) || (sap >= MAX_SAPS)), ERROR);
    // Read once into a local, so an owner that unregisters meanwhile cannot turn the tested id
    // into 0 before the send.
    ENTITY_ID id = link->comm_sap[sap].id.load();
    DM_CHECK_REPEATED(link_no, id == 0, ERROR);
    uint32_t priority = link->comm_sap[sap].priority.load();
    DM_LOCK_SCOPE();
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(nullptr, 0, NOTIFY_COMM, int(sizeof(COM_NOTIFY_DATA)));
    DM_CHECK(msg == NULL, ERROR);
    msg->cookie = uint32_t(cmd);
    // Only the pointer to the frame travels, not its bytes, and no path in this function frees the
    // frame, even on ERROR.
    COM_NOTIFY_DATA data = {frame, link_no};
    std::memcpy(msg->data, &data, sizeof data);
    int err;
    if (priority == 0) {
        err = sDM_SendNotify(id, msg);
    } else if (DM_GetSource() == NOTIFY_THREAD) {
        // The high-priority thread could wait on this very notify engine: stay on its queue.
        log_err("notify thread - send msg in low prioriy, link(%d),command=%d.priority=%d", link_no, cmd,
                int(priority));
        err = sDM_SendNotify(id, msg);
    } else {
        err = sDM_SendHpNotify(id, msg, priority);
    }
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        // After a failed send the message still belongs to this function; after a successful one
        // it must not be touched.
        sDM_FreeNotifyMsg(msg);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The control entity of a link

int err_get(ENTITY_ID id, int, uint32_t *value)
{
    *value = 0;
    // The address of value travels as an integer and the layer that keeps the counter writes
    // through it, as sRFU_Config does. The zero set before is what remains if nothing writes.
    int err = COM_Config(link_of(id), nullptr, C_GET_ERRORS, reinterpret_cast<uintptr_t>(value));
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int err_set(ENTITY_ID id, int, uint32_t value)
{
    // Unlike C_GET_ERRORS, this code carries the number itself, not an address.
    int err = COM_Config(link_of(id), nullptr, C_SET_ERRORS, value);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

const DM_INT_DESC device_error_desc = {err_set, err_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};

// Looks at the last word only; the argc test keeps argv[-1] from being read.
bool help_asked(int argc, char **argv) { return argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0; }

int show_stats_cmd(uint32_t id, int, char **)
{
    int err = COM_Config(link_of(id), nullptr, C_SHOW_STATS, 0);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// "trace" and "link-admin": [name] state, with the two state words of the command.
int name_and_state(int argc, char **argv, const char *one, const char *zero, const char **name, int *state)
{
    if (argc < 2)
        return ERROR;
    *name = argc > 2 ? argv[1] : nullptr;
    // argv[0] is the command word. "trace on" has argc 2, so the name is null and the state is
    // argv[1]; with a layer name argc is 3 and the state moves to argv[2].
    const char *word = argv[argc > 2 ? 2 : 1];
    if (std::strcmp(word, one) == 0)
        *state = 1;
    else if (std::strcmp(word, zero) == 0)
        *state = 0;
    else
        return ERROR;
    return OK;
}

int trace_cmd(uint32_t id, int argc, char **argv)
{
    const char *name;
    int state;
    if (name_and_state(argc, argv, "on", "off", &name, &state) != OK)
        return ERROR;
    // Tracing travels as code 0, with the state 1 or 0 as its value.
    int err = COM_Config(link_of(id), name, 0, uintptr_t(state));
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int link_admin_cmd(uint32_t id, int argc, char **argv)
{
    // Without a state word this does nothing and returns OK, whereas trace_cmd returns ERROR.
    if (argc < 2)
        return OK;
    const char *name;
    int state;
    if (name_and_state(argc, argv, "up", "down", &name, &state) != OK)
        return ERROR;
    int err = COM_LinkAdmin(link_of(id), name, state);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int link_cfg_cmd(uint32_t id, int argc, char **argv)
{
    if (argc < 4)
        return OK;
    int code = 0;
    uint32_t value = 0;
    // The bounds keep the code within an int and the value within 32 unsigned bits, so a value of
    // -1 ends in "config fail".
    if (!parse_decimal(argv[2], INT32_MIN, INT32_MAX, &code) || !parse_decimal(argv[3], 0, UINT32_MAX, &value)) {
        CMD_printf("config fail\n");
        return OK;
    }
    // A code that answers through an address gets one of its own; codes that carry a
    // function or an argument of the process never come from a command line.
    uint32_t answer = 0;
    // With these two codes a typed number would otherwise be used as the address to write to.
    uintptr_t arg = code == C_GET_ERRORS || code == C_QUEUE_LENGTH ? reinterpret_cast<uintptr_t>(&answer)
                                                                  : uintptr_t(value);
    // The two barred codes are tested first, so the short circuit keeps them from reaching
    // COM_Config. A failure is told on the console and the command still returns OK.
    if (code == C_FC_ARG || code == C_FC_FUNC || COM_Config(link_of(id), argv[1], code, arg) != OK)
        CMD_printf("config fail\n");
    return OK;
}

int reset_read_cmd(uint32_t id, int, char **)
{
    // What follows depends on the device: the remote one sets a flag and its receiver thread
    // reopens the descriptor at its next wait, while the rfu one does nothing for this command.
    int err = COM_Request(link_of(id), RESTART_RX, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int clear_error_cmd(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // Set through the parameter, so the write reaches the device by way of err_set and the other
    // statistics stay.
    int err = DM_IntSetByName(id, "device-error", 1, 0, DO_DEF);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int clear_stats_cmd(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    int err = COM_Config(link_of(id), nullptr, C_CLEAR_STATS, 0);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// The state words, then the names of the link's layers from the top, then its device.
int complete_state(uint32_t id, int argc, int *state, char *option, const char *one, const char *zero)
{
    std::vector<std::string> words = {one, zero};
    // With argc 2 the word being completed may be a state or a layer name; with argc 3 the name is
    // already there and only the two state words fit.
    if (argc == 2) {
        COM_LINK *link = sCOM_GetLink(link_of(id));
        COM_LAYER *bottom = nullptr;
        for (COM_LAYER *l = link != nullptr ? link->top : nullptr; l != nullptr; l = l->lower) {
            words.emplace_back(l->desc->name);
            bottom = l;
        }
        if (bottom != nullptr && bottom->dev_layer != nullptr)
            words.emplace_back(bottom->dev_layer->desc->name);
    } else if (argc != 3) {
        return ERROR;
    }
    // The caller asks again with the advanced state until ERROR ends the list. For "trace", 0
    // gives "on", 1 gives "off" and 2 the top layer's name, or ERROR when argc is 3.
    if (*state < 0 || size_t(*state) >= words.size())
        return ERROR;
    // Copied out because words is gone on return; a long name is cut to fit the option buffer.
    std::snprintf(option, CMD_OPTION_LEN, "%s", words[size_t(*state)].c_str());
    ++*state;
    return OK;
}

int trace_complete(uint32_t id, int argc, char **, int *state, char *option)
{
    return complete_state(id, argc, state, option, "on", "off");
}

int admin_complete(uint32_t id, int argc, char **, int *state, char *option)
{
    return complete_state(id, argc, state, option, "up", "down");
}

// The control entity type of a link, named after it.
void create_control_type(int link_no, COM_LINK *link)
{
    const char *type = link->name;
    bool eth = is_ethernet(link_no);
    // The results are ORed, so one failure does not stop the remaining registrations and still
    // shows in the final test. It is only logged: the link stays usable.
    int rc = DM_CreateEntity(type, link->info, nullptr, nullptr, nullptr, nullptr, nullptr);
    rc |= DM_CreateIntParam(type, "device-error", "device errors", 1, PARAM_GETBYHOOK, eth ? INTERNAL_LVL : RO_LVL,
                            &device_error_desc);
    rc |= CMD_AddEntityCommand(type, "show-statisics", "show link statistics", 5, 0, show_stats_cmd, nullptr);
    rc |= CMD_AddEntityCommand(type, "trace", "trace layer", 5, 0, trace_cmd, trace_complete);
    rc |= CMD_AddEntityCommand(type, "link-admin", "<name> <state>,change link admin state", 5, 0, link_admin_cmd,
                               admin_complete);
    rc |= CMD_AddEntityCommand(type, "link-cfg", "<name> <id> <val>, configure link", 5, 0, link_cfg_cmd, nullptr);
    rc |= CMD_AddEntityCommand(type, "reset-read", "reset read file descriptor (debug)", 5, 0, reset_read_cmd,
                               nullptr);
    rc |= CMD_AddEntityCommand(type, "clear-device-error", "clear device error counter", eth ? 5 : 2, 1,
                               clear_error_cmd, nullptr);
    rc |= CMD_AddEntityCommand(type, "clear-device-statistics", "clear device statistics including error counter",
                               5, 1, clear_stats_cmd, nullptr);
    if (rc != 0)
        log_err("COM_LinkCreate: control entity of %s incomplete", type);
}

}  // namespace

COM_LINK *sCOM_GetLink(int link_no)
{
    // Callers rely on null both for a number out of range and for a link not yet created.
    if (link_no < 0 || link_no >= LINK_LAST)
        return nullptr;
    return links[link_no].load();
}

int COM_LinkCreate(int link_no, const char *name, int legacy, COM_LAYER *layer)
{
    DM_CHECK(link_no >= LINK_LAST, ERROR);
    if (link_no < 0 || name == nullptr || layer == nullptr)
        return ERROR;
    COM_LINK *pLink;
    {
        // Held from the test to the store, so two creators of the same number cannot both find the
        // slot empty.
        std::lock_guard<std::mutex> g(links_m);
        DM_CHECK(links[link_no].load() != NULL, ERROR);
        pLink = new (std::nothrow) COM_LINK();
        DM_CHECK(pLink == NULL, ERROR);
        pLink->top = layer;
        // A link starts down, and COM_LinkStatus gives ERROR until LINK_CONNECTED comes through
        // sCOM_CallHandler.
        pLink->down = 1;
        pLink->legacy = legacy != 0;
        for (COM_SAP &s : pLink->comm_sap) {
            s.id = 0;
            s.priority = 0;
        }
        std::snprintf(pLink->name, sizeof pLink->name, "%s", name);
        std::snprintf(pLink->info, sizeof pLink->info, "%s %s", name, "control entity");
        layer->link_no = link_no;
        layer->upper = layer->lower = nullptr;
        // Stored last: readers take no lock and must find a complete record.
        links[link_no] = pLink;
    }
    // COM_CreateEntity instantiates this type by the link's name, so it has to wait until this
    // call is done.
    create_control_type(link_no, pLink);
    return OK;
}

int COM_LinkAttach(int link_no, COM_DEV_LAYER *dev)
{
    DM_CHECK(link_no >= LINK_LAST, ERROR);
    COM_LINK *pLink = sCOM_GetLink(link_no);
    DM_CHECK(pLink == NULL, ERROR);
    if (dev == nullptr)
        return ERROR;
    COM_LAYER *le = pLink->top;
    DM_CHECK(le == NULL, ERROR);
    COM_LAYER *layer = le;
    while (layer->lower != nullptr)
        layer = layer->lower;
    // A link has at most one device, held by its lowest layer; a second attachment is refused.
    DM_CHECK(layer->dev_layer != NULL, ERROR);
    layer->dev_layer = dev;
    layer->dev_next = nullptr;
    // Walking the address of each pointer lets an empty list and a filled one be extended by the
    // same store. One device can thus serve several links.
    COM_LAYER **at = &dev->layers;
    while (*at != nullptr)
        at = &(*at)->dev_next;
    *at = layer;
    return OK;
}

int sCOM_LinkRegister(int sap, int link_no, ENTITY_ID id, uint32_t priority)
{
    COM_LINK *pLink = sCOM_GetLink(link_no);
    DM_CHECK(pLink == NULL, ERROR);
    // A legacy link has a single owner at SAP 0, because sCOM_CallHandler sends everything there
    // without looking into the frame.
    DM_CHECK(((pLink->legacy == 1) && (sap != 0)), ERROR);
    std::lock_guard<std::mutex> g(links_m);
    // An owned SAP is refused even to its present owner; it has to be unregistered first.
    DM_CHECK(pLink->comm_sap[sap].id.load() != 0, ERROR);
    // The priority first: a delivery that sees the owner sees its priority.
    pLink->comm_sap[sap].priority = priority;
    pLink->comm_sap[sap].id = id;
    return OK;
}

int sCOM_LinkUnRegister(int sap, int link_no)
{
    COM_LINK *pLink = sCOM_GetLink(link_no);
    if (pLink == nullptr)
        return ERROR;
    // An id of 0 marks the SAP free. The old priority stays behind, harmless because the next
    // registration overwrites it before setting the id.
    pLink->comm_sap[sap].id = 0;
    return OK;
}

int sCOM_LinkIsLegacy(int link_no)
{
    COM_LINK *pLink = sCOM_GetLink(link_no);
    // There are three answers, and -1 for an unknown link would pass as true in a plain condition.
    return pLink != nullptr ? pLink->legacy : -1;
}

int sCOM_CallHandler(int link_no, int cmd, COM_FRAME *frame)
{
    COM_LINK *link = sCOM_GetLink(link_no);
    if (link == nullptr)
        return DATA_REJ;
    // Changed before the delivery, so an owner that reacts by asking COM_LinkStatus already sees
    // the new state.
    if (cmd == LINK_DISCONNECTED)
        link->down = 1;
    else if (cmd == LINK_CONNECTED)
        link->down = 0;
    int err = OK;
    if (link->legacy) {
        err = deliver(link_no, link, 0, cmd, frame);
    } else if (frame != nullptr) {
        uint8_t sap = 0;
        // The first byte of the frame names the SAP: a frame starting with 3 goes to the owner of
        // SAP 3. A frame with no byte to read is rejected.
        if (COM_FrameGetData(frame, &sap, 1) != OK)
            return DATA_REJ;
        err = deliver(link_no, link, sap, cmd, frame);
    } else {
        // An event without a frame goes to every owned SAP. A failed delivery does not stop the
        // loop, so DATA_REJ can be returned although other owners were told.
        for (int sap = 0; sap < MAX_SAPS; ++sap)
            if (link->comm_sap[sap].id.load() != 0 && deliver(link_no, link, sap, cmd, nullptr) != OK)
                err = ERROR;
    }
    if (err == ERROR) {
        DM_CHECK_LINE_REPEATED(link_no, "err == ERROR");
        return DATA_REJ;
    }
    return DATA_TAKEN;
}

int COM_LinkStatus(int link_no)
{
    COM_LINK *link = sCOM_GetLink(link_no);
    return link != nullptr && link->down.load() == 0 ? OK : ERROR;
}

int COM_LinkAdmin(int link_no, const char *layer_name, int state)
{
    COM_LINK *pLink = sCOM_GetLink(link_no);
    DM_CHECK(pLink == NULL, ERROR);
    COM_LAYER *layer = pLink->top;
    DM_CHECK(layer == NULL, ERROR);
    // A null name sets every layer of the chain; a name that matches none changes nothing and
    // still gives OK.
    for (; layer != nullptr; layer = layer->lower)
        if (layer_name == nullptr || std::strcmp(layer->desc->name, layer_name) == 0)
            layer->admin = state;
    return OK;
}

int COM_CreateEntity(int link, ENTITY_ID parent)
{
    DM_CHECK(link >= LINK_LAST, ERROR);
    COM_LINK *pLink = sCOM_GetLink(link);
    DM_CHECK(pLink == NULL, ERROR);
    int created = DM_CreateInstance(pLink->name, parent, 0);
    ENTITY_ID id = created > 0 ? ENTITY_ID(created) : 0;
    DM_CHECK(id == 0, ERROR);
    // Set before DM_EntityInit, so whatever runs from there on already finds its link through
    // link_of.
    DM_SetUserData(id, reinterpret_cast<void *>(uintptr_t(link)));
    DM_EntityInit(id);
    return OK;
}
