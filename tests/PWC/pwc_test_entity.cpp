#include "PWC/pwc_test_entity.h"

#include "PWC/PWC.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Heap objects that are never deleted: no destructor runs at exit, so a notify arriving that late
// still finds a valid mutex and list.
std::mutex &received_m = *new std::mutex;
std::vector<PwcTestMessage> &received = *new std::vector<PwcTestMessage>;
ENTITY_ID pwc_id = 0, child_id = 0;
uint8_t child_sap = PWC_TEST_PROBE_SAP;
bool with_link = true;

const char *const state_names[] = {"init", "keep-alive", "conf-uploading", "conf-validation", "ready"};
const char *const enable_names[] = {"enable", "disable"};
const DM_INT_DESC state_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 5, state_names, 0, nullptr};
const DM_INT_DESC simulation_desc = {nullptr, nullptr, nullptr, 3, 2, 0, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC clock_desc = {nullptr, PWC_COMMON_clock_param_get, nullptr, 7, 0, 100, 0, 1, nullptr, 0, nullptr};
const uint8_t no_mac[6] = {};
const DM_BUFFER_DESC mac_desc = {6, nullptr, nullptr, nullptr, no_mac, 0, nullptr};
const DM_ALARM_DESC alarm_desc = {};

// The types the host sends as requests: what the card entities give the response handler.
bool is_request_type(uint32_t type)
{
    // Membership decides where notify sends a message that is not a reply: type 67 goes to the
    // response handler, while 66, absent here, is kept for the test. The search is linear, so the
    // order is free.
    static const uint32_t types[] = {1,  3,  16, 17, 20, 32, 33, 34, 35, 39, 40, 48, 49, 50, 64, 65, 67, 68,
                                     80, 81, 82, 83, 96, 97, 98, 99, 100, 101, 112, 113, 114, 115, 116, 128, 129,
                                     130, 131, 132, 133, 134, 135, 137, 138, 139, 140, 144, 145, 146};
    for (uint32_t t : types)
        if (t == type)
            return true;
    return false;
}

// Replies (and requests, which the response handler refuses) to the request machinery,
// everything else kept.
int notify(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_COMM || cookie != COM_DATA_IND || data == nullptr)
        return OK;
    auto *comm = static_cast<COM_NOTIFY_DATA *>(data);
    uint32_t message_type = 0;
    // A failed begin returns at once, without the end call; once begin succeeds, every path below
    // reaches PWC_COMMON_end_receive_handler, even when the message cannot be read.
    if (PWC_COMMON_begin_receive_handler(id, comm, &message_type) != OK)
        return ERROR;
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    int rc = PWC_COMMON_get_message(comm, &header, &payload);
    // Keep-alives are tested first, so one is kept for the test even when its header marks it as a
    // reply.
    if (rc == OK && message_type != PWC_MSG_TYPE_KEEP_ALIVE && (header.isReply != 0 || is_request_type(message_type))) {
        rc = PWC_COMMON_response_handler(id, comm);
    } else if (rc == OK) {
        std::lock_guard<std::mutex> g(received_m);
        // The payload is copied while the frame is still being handled, so a kept message does not
        // depend on the frame's buffer afterwards.
        received.push_back({id, header, std::vector<uint8_t>(payload, payload + header.size)});
    }
    PWC_COMMON_end_receive_handler(id, comm);
    return rc;
}

int pwc_init(ENTITY_ID id)
{
    PWC_COMMON_USER_DATA *user_data =
        PWC_COMMON_init_user_data(id, sizeof(PWC_ROOT_USER_DATA), PWC_MODULE_PWC, 1);
    if (user_data == nullptr)
        return ERROR;
    user_data->tree->pwc_id = id;
    pwc_id = id;
    // Both ids are already stored here, so a test without a link can still find the entity and
    // hand frames to it.
    if (!with_link)
        return OK;
    if (COM_CreateEthernetLink(PWC_LINK) != OK || COM_Register(PWC_MODULE_PWC, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY) != OK)
        return ERROR;
    return pwc_test_address_link();
}

int child_init(ENTITY_ID id)
{
    PWC_COMMON_USER_DATA *user_data = PWC_COMMON_init_user_data(id, sizeof(PWC_COMMON_USER_DATA), child_sap, 0);
    if (user_data == nullptr)
        return ERROR;
    // A slot of the shared tree that no card entity fills (the upload passes over it).
    user_data->tree->clock_1588_id = id;
    child_id = id;
    // Registers on the link that pwc_init created, which is why the parent instance has to come
    // first.
    return with_link ? COM_Register(child_sap, PWC_LINK, id, PWC_COMM_CHANNEL_PRIORITY) : OK;
}

int terminate(ENTITY_ID id) { return PWC_COMMON_free_user_data(id); }

}  // namespace

int pwc_test_address_link()
{
    uint32_t mode = PWC_PARAM_DISABLE;
    if (DM_IntGetByName(pwc_id, "simulation-mode", 0, &mode, DO_MEM) != OK)
        return ERROR;
    uint32_t board = mode == PWC_PARAM_ENABLE ? PWC_TEST_OWN_ADDRESS : PWC_TEST_CARD_ADDRESS;
    // The address goes in before the link is brought up, in network byte order as htonl gives it.
    if (COM_Config(PWC_LINK, "ethernet", C_IP_ADDRESS, uintptr_t(htonl(unit_map_address(board)))) != OK)
        return ERROR;
    return COM_LinkAdmin(PWC_LINK, "audp", ADMIN_UP);
}

namespace {

// The pwc entity itself, up through its own Init on the simulated board with the full card.
int build_real(ENTITY_ID interfaces)
{
    // The card's PHY is reached over the MDIO window of the simulated board's FPGA; the card's
    // links are up, as sim/unit fits it (the switch's mezzanine and CPU ports, the PHY).
    for (auto [bus, device] : {std::pair{0, 6}, std::pair{1, 1}, std::pair{0, 10}})
        if (hw_sim_mdio_set(unit_root(), bus, device, 17, 0x0400) != 0)
            return ERROR;
    // This file's pwc_init does not run for the real entity, so pwc_id is looked up by path once
    // the instance exists.
    if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_AUX) != OK || PWC_create_entity() != OK ||
        PWC_create_instance(interfaces) != OK || DM_EntityFind(PWC_PATH, &pwc_id) != OK)
        return ERROR;
    if (child_sap == 0)
        return OK;
    if (DM_CreateEntity("pwc-probe", "a card table", child_init, terminate, nullptr, notify, nullptr) != OK)
        return ERROR;
    return DM_CreateInstance("pwc-probe", pwc_id, 0) > 0 ? OK : ERROR;
}

}  // namespace

int pwc_test_build(uint32_t sap)
{
    child_sap = uint8_t(sap & 0xFF);
    with_link = (sap & PWC_TEST_NO_LINK) == 0;
    ENTITY_ID interfaces = 0;
    // The conditions run left to right and stop at the first failure, so "/platform" exists before
    // the entities placed under it.
    if (test_stand_in("platform", "", 0, {{"max-pw-tdm-ports", 0}}) <= 0 ||
        test_stand_in("inventory", "/platform", 0, {{"type-of-tdm-interfaces", 1}}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0, {{"protection-admin", 3}, {"protection-mode", 0}}) <= 0 ||
        test_stand_in("daughter-board", "/platform", 0, {{"board-type", 16}, {"board-sub-type", 31}, {"hardware", 5}}) <=
            0 ||
        test_stand_in("interfaces", "", 0, {}) <= 0 || DM_EntityFind("/interfaces", &interfaces) != OK)
        return ERROR;
    if ((sap & PWC_TEST_REAL_ENTITY) != 0)
        return build_real(interfaces);
    if (PWC_COMMON_init() != OK)
        return ERROR;
    // The parameters are declared before any instance is made, because pwc_init reads
    // "simulation-mode" through pwc_test_address_link when it has a link.
    if (DM_CreateEntity("pwc", "Pseudo Wire Card", pwc_init, terminate, nullptr, notify, nullptr) != OK ||
        DM_CreateIntParam("pwc", "host-card-comm-status", "Host-Card communication status", 1, 0, INTERNAL_LVL,
                          &state_desc) != OK ||
        DM_CreateIntParam("pwc", "simulation-mode", "Card Simulation Mode", 1, 0, INTERNAL_LVL, &simulation_desc) != OK ||
        DM_CreateIntParam("pwc", "clock-probe", "a clock parameter", 1, PARAM_GETBYHOOK, ADMIN_LVL, &clock_desc) != OK ||
        DM_CreateParam("pwc", "mac-probe", "a MAC address", 1, 0, ADMIN_LVL, &mac_desc) != OK ||
        DM_AddViewerFunc("pwc", "mac-probe", PWC_COMMON_mac_addr_viewer) != OK ||
        DM_CreateAlarmParam("pwc", "pwc-config-mismatch", 1, &alarm_desc) != OK)
        return ERROR;
    if (DM_CreateEntity("pwc-probe", "a card table", child_init, terminate, nullptr, notify, nullptr) != OK)
        return ERROR;
    int id = DM_CreateInstance("pwc", interfaces, 0);
    if (id <= 0 || DM_CreateInstance("pwc-probe", ENTITY_ID(id), 0) <= 0)
        return ERROR;
    return OK;
}

ENTITY_ID pwc_test_id() { return pwc_id; }
ENTITY_ID pwc_test_child_id() { return child_id; }

std::vector<PwcTestMessage> pwc_test_received(int64_t type)
{
    std::lock_guard<std::mutex> g(received_m);
    std::vector<PwcTestMessage> out, others;
    for (PwcTestMessage &m : received)
        (type < 0 || m.header.messageType == uint32_t(type) ? out : others).push_back(std::move(m));
    // Messages that did not match go back in their order of arrival. With types 64, 2, 64 kept,
    // asking for 64 returns two and leaves the 2; asking again returns an empty vector.
    received.swap(others);
    return out;
}
