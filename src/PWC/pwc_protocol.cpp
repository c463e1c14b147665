// One message to the card: its header composed, the frame built and sent on the entity's
// service access point (or handed to the card simulation), and the trace of every message
// in both directions.
#include "PWC/pwc_common.h"

#include "comm/comm.h"
#include "engine/vrex.h"
#include "start/global.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The frame of one message: header, then payload, room for the service access point byte.
int send_frame(const PWC_COMMON_USER_DATA *user_data, const PWC_MESSAGE_HEADER &header, const uint8_t *payload)
{
    uint8_t head[PWC_HEADER_SIZE];
    PWC_header_encode(header, head);
    // The frame is sized once for the two adds below, so a 9-byte payload asks for header size
    // plus 9 plus 1. Until a send succeeds the frame belongs to this function, which is why each
    // failure path after this point frees it; after a successful send it is not touched again.
    COM_FRAME *pF = COM_FrameCreate(int(header.size + sizeof head + 1));
    if (pF == nullptr) {
        DM_CHECK_LINE("(pF = COM_FrameCreate(header.size + sizeof(PWC_MESSAGE_HEADER) + 1)) == NULL");
        return ERROR;
    }
    if (COM_FrameAdd(pF, head, int(sizeof head)) != OK) {
        DM_CHECK_LINE("COM_FrameAdd(pF, &header, sizeof(header)) != OK");
        COM_FrameFree(pF);
        return ERROR;
    }
    // A message without payload may come with a null pointer, so the second add is skipped for
    // size 0.
    if (header.size != 0 && COM_FrameAdd(pF, payload, int(header.size)) != OK) {
        DM_CHECK_LINE("COM_FrameAdd(pF, data, header.size) != OK");
        COM_FrameFree(pF);
        return ERROR;
    }
    if (header.priority != PWC_MSG_PRIORITY_LOW) {
        if (COM_SendUrgent(user_data->sapId, PWC_LINK, pF, header.priority) != OK) {
            DM_CHECK_LINE("COM_SendUrgent(user_data->sapId, PWC_LINK, pF, priority) != OK");
            COM_FrameFree(pF);
            return ERROR;
        }
    } else if (COM_Send(user_data->sapId, PWC_LINK, pF) != OK) {
        DM_CHECK_LINE("COM_Send(user_data->sapId, PWC_LINK, pF) != OK");
        COM_FrameFree(pF);
        return ERROR;
    }
    return OK;
}

bool simulation_enabled()
{
    // The mode is read from the pwc entity whichever card entity sends. Without that entity, or
    // when the read fails, simulation counts as off and the message goes to the card.
    ENTITY_ID root = sPWC_COMMON_root_id();
    uint32_t mode = PWC_PARAM_DISABLE;
    if (root == 0 || DM_IntGetByName(root, "simulation-mode", 0, &mode, DO_MEM) != OK)
        return false;
    return mode == PWC_PARAM_ENABLE;
}

}  // namespace

int sPWC_compose_packet_and_send(ENTITY_ID id, uint32_t request_id, const void *payload, uint32_t size, uint32_t type,
                                 uint32_t priority)
{
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(id));
    DM_CHECK(user_data == NULL, ERROR);
    // A null payload is accepted only together with size 0.
    DM_CHECK(payload == NULL && size != 0, ERROR);
    PWC_MESSAGE_HEADER header{priority, PWC_HEADER_VERSION, request_id, type, 0, PWC_STATUS_OK, size};
    const auto *data = static_cast<const uint8_t *>(payload);
    // The mode is looked up for each message, so a change takes effect with the next one sent.
    if (simulation_enabled()) {
        // The trace comes before the simulation because that call turns this same header into the
        // reply's; traced later, the request would show up as an answer. A failed trace is logged
        // and does not stop the message.
        if (sPWC_COMMON_log_pwc_message(id, PWC_MSG_HOST_CARD, &header, data, size) != OK)
            log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "sPWC_COMMON_log_pwc_message",
                    log_source_name(__FILE__), __LINE__);
        std::vector<uint8_t> simulated(data, data + size);
        // A type the simulated card leaves unanswered still counts as sent. A caller blocked on
        // such a request then waits until its deadline.
        if (sPWC_COMMON_simulate_card_response(id, &header, &simulated) != 1)
            return OK;
        // The header now describes the reply but keeps the request id, by which the waiting
        // request is found when the frame comes back.
        return send_frame(user_data, header, simulated.data());
    }
    // On this path the trace follows the send, so a message the link refused leaves no trace line.
    if (send_frame(user_data, header, data) != OK)
        return ERROR;
    if (sPWC_COMMON_log_pwc_message(id, PWC_MSG_HOST_CARD, &header, data, size) != OK)
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "sPWC_COMMON_log_pwc_message",
                log_source_name(__FILE__), __LINE__);
    return OK;
}

int sPWC_COMMON_log_pwc_message(ENTITY_ID id, int direction, const PWC_MESSAGE_HEADER *header, const uint8_t *data,
                                uint32_t data_size)
{
    if (header == nullptr) {
        log_err("NULL header in %s\n", __func__);
        return ERROR;
    }
    uint32_t mask = 0;
    // An unreadable debug mask is treated as tracing switched off and still gives OK, so the
    // callers do not log a failure for it.
    if (sDM_GetDebugMask(id, &mask) != OK || (mask & PWC_DEBUG_TRACE) == 0)
        return OK;
    if ((mask & PWC_DEBUG_NO_PERIODIC_TRACE) != 0 && sPWC_COMMON_is_periodic_msg_type(header->messageType) == 1)
        return OK;
    // A message's header line and its dump are written as one text: the card's answer is
    // traced from another thread and must not land between them.
    char head[256];
    std::snprintf(head, sizeof head, "%s T=%d Type=%s(0x%02X) reply=%d status=%x size=%u act-size=%u prio=%u id=%u\n",
                  direction == PWC_MSG_CARD_HOST ? "PWC->IDU" : "IDU->PWC", int(DM_GetTimeMs()),
                  sPWC_COMMON_convert_msg_type_text(header->messageType), header->messageType, int(header->isReply),
                  header->status, header->size, data_size, header->priority, header->requestId);
    std::string text = head;
    if ((mask & PWC_DEBUG_TRACE_DUMP) != 0 && data != nullptr) {
        // The dump covers the shorter of the bytes at hand and the size the header claims, so a
        // wrong header cannot make it read past the data: a claimed size of 64 with 9 bytes
        // present prints 9.
        uint32_t n = data_size < header->size ? data_size : header->size;
        // A full row needs 11 characters for the offset, 96 for 32 bytes and one terminator, 108
        // in all, which fits the 114 reserved here. A longer row needs a larger buffer.
        char line[16 + 32 * 3 + 2];
        for (uint32_t at = 0; at < n; at += 32) {
            int len = std::snprintf(line, sizeof line, "%08X : ", at);
            for (uint32_t i = at; i < n && i < at + 32; i++) {
                // The last byte of a row, or of the whole dump, is followed by a newline instead
                // of a space: 40 bytes give one row of 32 and one of 8.
                bool last = i + 1 == n || i + 1 == at + 32;
                len += std::snprintf(line + len, sizeof line - size_t(len), "%02X%c", data[i], last ? '\n' : ' ');
            }
            text += line;
        }
    }
    GLOBAL_DmLogMsgNoTime(id, PWC_DEBUG_TRACE, "%s", text.c_str());
    return OK;
}
