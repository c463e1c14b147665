// The XPIC message's wire form.
#include "XPIC/xpic_msg.h"

#include "util/bytes.h"

// Stores the words at the same offsets XPIC_MsgDecode reads, so both must change together; out
// needs room for 16 bytes, as the array bound is not enforced.
void XPIC_MsgEncode(const XPIC_REMOTE_MSG &msg, uint8_t out[XPIC_MSG_LEN])
{
    be_put32(out, msg.type);
    be_put32(out + 4, msg.channel);
    be_put32(out + 8, msg.status);
    be_put32(out + 12, msg.num);
}

int XPIC_MsgDecode(const uint8_t *bytes, size_t len, XPIC_REMOTE_MSG *msg)
{
    // A null pointer also gives -1; field values go unchecked, so a type of 5 still decodes with
    // 0.
    if (bytes == nullptr || msg == nullptr || len < size_t(XPIC_MSG_LEN))
        return -1;
    msg->type = be_get32(bytes);
    msg->channel = be_get32(bytes + 4);
    msg->status = be_get32(bytes + 8);
    msg->num = be_get32(bytes + 12);
    return 0;
}

const char *XPIC_StatusText(uint32_t status)
{
    static const char *const names[] = {"000", "001", "010", "011", "100", "101", "110", "111"};
    // The status is the index of its own binary text: 5 gives "101", while 8 would run past the
    // table.
    return status < 8 ? names[status] : "INVALID STATUS";
}

const char *XPIC_MsgTypeText(uint32_t type)
{
    return type == XPIC_MSG_STATUS ? "STATUS" : type == XPIC_MSG_RECOVERY ? "RECOVERY" : "INVALID TYPE";
}

const char *XPIC_ChannelText(uint32_t channel)
{
    return channel == XPIC_SLAVE_CHANNEL ? "slave-channel" : channel == XPIC_MASTER_CHANNEL ? "master-channel"
                                                                                            : "INVALID CHANNEL";
}
