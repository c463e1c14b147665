// The card built into the pwc entity: while "simulation-mode" is enabled the host answers
// its own requests with fixed replies, sent on the link to the unit's own internal address
// so that they come back as the card's would.
#include "PWC/pwc_common.h"

#include "engine/vrex.h"
#include "util/bytes.h"

#include <iterator>

namespace {

// This is the stored parameter's numbering; the word inside a keep-alive uses 2 for standby and 1
// for active.
constexpr uint32_t PROTECTION_STANDBY = 1;  // mate-idu "protection-mode"

// Word 0 of the request, 0 when the request is shorter.
uint32_t request_word0(const std::vector<uint8_t> &request) { return request.size() >= 4 ? be_get32(request.data()) : 0; }

// Writes a 64-bit value with its high word first. The position is not checked, so the caller must
// have sized the buffer to at least at + 8 bytes.
void put64(std::vector<uint8_t> *p, size_t at, uint32_t high, uint32_t low)
{
    be_put32(p->data() + at, high);
    be_put32(p->data() + at + 4, low);
}

// Types answered by a bare header with status OK. They are looked up before the switch, so a type
// listed here would not reach a case of its own.
const uint32_t empty_reply_types[] = {1, 3, 16, 17, 32, 33, 34, 35, 48, 49, 50, 64, 65, 80, 81, 82, 96, 97,
                                      98, 101, 112, 113, 114, 128, 129, 130, 131, 132, 133, 134, 137, 139, 144, 145};
// Types that get no answer and no log line. The list is consulted only after the switch has found
// no case.
const uint32_t absorbed_types[] = {2, 4, 5, 6, 18, 37, 66, 70, 118};

template <size_t N> bool listed(const uint32_t (&list)[N], uint32_t type)
{
    for (uint32_t t : list)
        if (t == type)
            return true;
    return false;
}

// The simulated payload of a reply; false when the card would not answer.
bool simulated_payload(ENTITY_ID id, uint32_t type, const std::vector<uint8_t> &request, std::vector<uint8_t> *reply)
{
    if (listed(empty_reply_types, type)) {
        reply->clear();
        return true;
    }
    switch (type) {
    case PWC_MSG_TYPE_KEEP_ALIVE: {
        // The answer follows the host's own protection mode, so the keep-alive handler finds both
        // sides in agreement. Byte 0 and the word at 1 stay zero, meaning no configuration request
        // and no disruption; an unreadable mode is answered as active.
        uint32_t mode = 0;
        if (DM_IntGet("platform/mate-idu/protection-mode", &mode, DO_MEM) != OK)
            mode = 0;
        reply->assign(9, 0);
        be_put32(reply->data() + 5, mode == PROTECTION_STANDBY ? 2 : 1);
        return true;
    }
    case PWC_MSG_TYPE_GET_CARD_STATUS:
        reply->assign(32, 0);
        be_put16(reply->data() + 10, 12);
        be_put16(reply->data() + 12, 34);
        be_put32(reply->data() + 14, 19253);
        be_put32(reply->data() + 28, 645753);
        return true;
    case PWC_MSG_TYPE_GET_TDM_PORT_STATUS:
        reply->assign(16, 0);
        // The first word of the request is echoed; a request shorter than 4 bytes gives 0.
        be_put32(reply->data(), request_word0(request));
        be_put32(reply->data() + 4, 1);
        return true;
    case PWC_MSG_TYPE_GET_TDM_PORT_CAS_CODES:
        reply->assign(68, 0);
        for (uint8_t i = 0; i < 4; i++)
            (*reply)[4 + i] = uint8_t(i + 1);
        return true;
    case PWC_MSG_TYPE_GET_ETH_PORT_STATUS:
        reply->assign(16, 0);
        for (size_t w = 0; w < 4; w++)
            be_put32(reply->data() + 4 * w, 1);
        return true;
    case PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS: {
        // The size must match the counters written below: one 4-byte word, then 15 + 26 + 9 = 50
        // counters of 8 bytes, 4 + 400 = 404. Adding a counter without enlarging the buffer would
        // write past its end.
        reply->assign(404, 0);
        be_put32(reply->data(), request_word0(request));
        size_t at = 4;
        for (uint32_t low = 999000297; low <= 999000311; low++, at += 8)
            put64(reply, at, 0, low);
        for (uint32_t low = 999000314; low <= 999000339; low++, at += 8)
            put64(reply, at, 0, low);
        // With the high word all ones these values do not fit 32 bits, unlike the two runs before
        // them.
        for (uint32_t low : {0u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
            put64(reply, at, 0xFFFFFFFFu, low);
            at += 8;
        }
        return true;
    }
    case PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS:
        reply->assign(10, 0);
        return true;
    case PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATISTICS:
    case PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATUS:
        reply->assign(4, 0);
        return true;
    case PWC_MSG_TYPE_GET_PW_STATISTICS:
        // Seven counters of 8 bytes fill the 56 bytes exactly; their low words run from 331503269
        // to 331503275.
        reply->assign(56, 0);
        for (uint32_t i = 0; i < 7; i++)
            put64(reply, 8 * i, 287442, 331503269 + i);
        return true;
    case PWC_MSG_TYPE_GET_PW_STATUS:
        reply->assign(8, 0);
        be_put32(reply->data(), request_word0(request));
        return true;
    case PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP:
        reply->assign(20, 0);
        return true;
    case PWC_MSG_TYPE_GET_LINK_TRACE_STATUS:
        reply->assign(94, 0);
        return true;
    case PWC_MSG_TYPE_GET_LOOPBACK_STATUS:
        reply->assign(21, 0);
        return true;
    case PWC_MSG_TYPE_GET_CLOCK_1588_STATUS:
        reply->assign(197, 0);
        be_put32(reply->data() + 2, 318313422);
        for (uint8_t i = 0; i < 4; i++)
            (*reply)[42 + i] = uint8_t(10 + i);
        be_put32(reply->data() + 46, 1123071);
        be_put32(reply->data() + 50, 0xFE334455u);
        return true;
    default:
        break;
    }
    // Both listed and unknown types end without an answer, but an unknown one is also logged,
    // which shows that a new message type still has no simulated reply.
    if (!listed(absorbed_types, type))
        PWC_COMMON_entity_log(id, "\"%s: No support for message type=%s(0x%02X)\\n\"", "sPWC_COMMON_simulate_card_response",
                              sPWC_COMMON_convert_msg_type_text(type), type);
    return false;
}

}  // namespace

int sPWC_COMMON_simulate_card_response(ENTITY_ID id, PWC_MESSAGE_HEADER *header, std::vector<uint8_t> *payload)
{
    DM_CHECK(header == NULL || payload == NULL, 0);
    // The reply is built in a buffer of its own because several cases still read the request while
    // filling it.
    std::vector<uint8_t> reply;
    if (!simulated_payload(id, header->messageType, *payload, &reply))
        return 0;
    // Just the reply flag, status and size change. Type, request id, version and priority stay
    // those of the request, so the answer can be matched to it.
    header->isReply = 1;
    header->status = PWC_STATUS_OK;
    // The sender takes the payload length from the header, so the size must be set from the reply
    // before the frame is built.
    header->size = uint32_t(reply.size());
    *payload = std::move(reply);
    return 1;
}
