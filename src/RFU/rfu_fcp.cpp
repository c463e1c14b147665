// The fast control channel: predistortion values the outdoor unit sends in fast general
// messages on link 1, acknowledged at once and passed on when their counter advances, and
// the unit's QAM acknowledgements.
#define DM_LOG_FILE "RFU/RFU_fcp"
#include "RFU/rfu_internal.h"

#include "PD/PD.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <mutex>

namespace {

// One per predistortion order (3rd, 5th): the last counter accepted and whether the next
// value is taken whatever its counter (after a connection).
struct Channel {
    uint16_t last = 0;
    uint16_t first = 0;
};
std::mutex channel_m;
Channel channels[2];

constexpr int MAX_ACCEPTED_STEP = 10;

// The value goes to predistortion, which this unit may not have.
int pass_to_predistortion(int order, int16_t real, int16_t imag)
{
    ENTITY_ID pd = 0;
    if (DM_EntityFind("/radio/pd", &pd) != OK) {
        log_err("%s: no predistortion to take real %d, imaginary %d\n",
                order == 3 ? "PD_UpdateNonLinear3rdOrderParams" : "PD_UpdateNonLinear5thOrderParams", int(real),
                int(imag));
        return ERROR;
    }
    return order == 3 ? PD_UpdateNonLinear3rdOrderParams(real, imag, 0, 3)
                      : PD_UpdateNonLinear5thOrderParams(real, imag, 0, 3);
}

}  // namespace

int RFU_FCP_Init(ENTITY_ID)
{
    std::lock_guard<std::mutex> lock(channel_m);
    channels[0] = channels[1] = Channel();
    return OK;
}

int RFU_FCP_InitAfterIduRfuCommConnected(ENTITY_ID)
{
    std::lock_guard<std::mutex> lock(channel_m);
    channels[0].first = channels[1].first = 1;
    return OK;
}

int RFU_FCP_Handler(ENTITY_ID id, const uint8_t *data, int length)
{
    if (data == nullptr) {
        DM_CHECK_LINE("data == NULL");
        return ERROR;
    }
    int at = 2;  // the word after the message type
    while (at + 2 <= length) {
        uint8_t opcode = data[at];
        int words = data[at + 1];
        at += 2;
        if (words == 0 || words > RFU_FCP_MAX_NUM_WORDS_FOR_OPCODE) {
            DM_CHECK_LINE("(NumWordsToRead > RFU_FCP_MAX_NUM_WORDS_FOR_OPCODE) || (NumWordsToRead == 0)");
            return ERROR;
        }
        if (at + 2 * words > length) {
            // A group whose words run past the message ends the handling unread.
            DM_CHECK_LINE("NumWordsToRead runs past the message");
            return ERROR;
        }
        uint16_t w[RFU_FCP_MAX_NUM_WORDS_FOR_OPCODE] = {};
        for (int i = 0; i < words; i++)
            w[i] = be_get16(data + at + 2 * i);
        at += 2 * words;

        if (opcode == RFU_COMM_GFM_PD_3RD_ORDER_NL || opcode == RFU_COMM_GFM_PD_5TH_ORDER_NL) {
            bool third = opcode == RFU_COMM_GFM_PD_3RD_ORDER_NL;
            const char *order = third ? "3rd" : "5th";
            int diff = 0;
            Channel ch;
            {
                std::lock_guard<std::mutex> lock(channel_m);
                ch = channels[third ? 0 : 1];
            }
            diff = int16_t(uint16_t(w[0] - ch.last));
            DM_LogMsg(id, RFU_FCP_DEBUG_FLAG,
                      "RFU FCP Debug: Opcode = PD %s order NL, Size = %d: Counter = %hu (Last = %hu), Real = %hX, "
                      "Imag = %hX.\n",
                      order, words, w[0], ch.last, w[1], w[2]);
            // Missing words of a short group are acknowledged as zeros.
            int err = RFU_COMM_SendWordDataGfmMessageToRfu(
                id, w, third ? RFU_COMM_GFM_PD_3RD_ORDER_NL_ACK : RFU_COMM_GFM_PD_5TH_ORDER_NL_ACK, 3);
            if (err != OK) {
                DM_CHECK_LINE("Error != OK");
                return err;
            }
            if (words != 3) {
                DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Opcode = PD %s order NL, Size = Invalid (%d).\n",
                          order, words);
                return ERROR;
            }
            if (!(diff >= 1 && diff <= MAX_ACCEPTED_STEP) && ch.first == 0) {
                DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Warning, AcceptValue = %d.\n", diff);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(channel_m);
                channels[third ? 0 : 1] = Channel{w[0], 0};
            }
            err = pass_to_predistortion(third ? 3 : 5, int16_t(w[1]), int16_t(w[2]));
            if (err != OK)
                return err;
        } else if (opcode == RFU_COMM_GFM_QAM_ACK) {
            DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Opcode = RFU_COMM_GFM_QAM_ACK.\n");
            DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Acknowledged QAM value = %hd.\n", int16_t(w[0]));
        } else {
            DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Opcode = Unknown (%d).\n", int(opcode));
        }
    }
    return OK;
}
