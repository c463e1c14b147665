// Header coding of the request format, shared by the request server and its clients.
#include "util/vrex_proto.h"

#include "util/bytes.h"

#include <cstring>

// Converts request and reply headers between host structures and big-endian bytes, for the current
// format and for the older, shorter one handled by the vrex0 functions. Each header writer has a
// reader that must agree with it on word order and offsets. The two request functions of the
// current format work with a variable header size and report a size they cannot handle. The others
// touch fixed offsets, so the caller must supply a buffer that holds the whole header.
uint32_t vrex_put_req_header(uint8_t *p, const VREX_REQ_HEADER &h)
{
    uint32_t n = h.header_size;
    // Nothing is written to p when the size is refused.
    if (n < 4 || n > VREX_REQ_HEADER_SIZE || n % 4 != 0)
        return 0;
    // The order here is the wire order: words[7], the priority, lands at byte 28, which must stay
    // equal to REQ_OFF_PRIORITY.
    const uint32_t words[10] = {h.header_size, h.msg_id, h.total_len, h.param_count, h.func_id,
                                h.privilege,   h.uid,    h.priority,  h.magic,       h.client_kind};
    std::memset(p, 0, n);
    // A size of 28 stops after the uid; a size of 56 writes all ten words and leaves bytes 40 to
    // 55 zero.
    for (uint32_t i = 0; i < 10 && 4 * i < n; i++)
        be_put32(p + 4 * i, words[i]);
    return n;
}

int vrex_get_req_header(const uint8_t *p, uint32_t len, VREX_REQ_HEADER *h)
{
    // h stays untouched on this return.
    if (len < VREX_REQ_HEADER_MIN)
        return -1;
    h->header_size = be_get32(p + REQ_OFF_HEADER_SIZE);
    h->msg_id = be_get32(p + REQ_OFF_MSG_ID);
    h->total_len = be_get32(p + REQ_OFF_TOTAL_LEN);
    h->param_count = be_get32(p + REQ_OFF_PARAM_COUNT);
    h->func_id = be_get32(p + REQ_OFF_FUNC_ID);
    h->privilege = be_get32(p + REQ_OFF_PRIVILEGE);
    h->uid = be_get32(p + REQ_OFF_UID);
    // Presence is judged by len, not by the header_size word just read.
    h->priority = len >= 32 ? be_get32(p + REQ_OFF_PRIORITY) : VREX_DEFAULT_PRIORITY;
    h->magic = len >= 36 ? be_get32(p + REQ_OFF_MAGIC) : 0;
    h->client_kind = len >= 40 ? be_get32(p + REQ_OFF_CLIENT_KIND) : uint32_t(CLIENT_UNKNOWN);
    return 0;
}

void vrex_put_reply_header(uint8_t *p, const VREX_REPLY_HEADER &h)
{
    std::memset(p, 0, VREX_REPLY_HEADER_SIZE);
    be_put32(p + REP_OFF_TYPE, h.type);
    be_put32(p + REP_OFF_MAGIC, h.magic);
    be_put32(p + REP_OFF_MSG_ID, h.msg_id);
    be_put32(p + REP_OFF_DATA_LEN, h.data_len);
    be_put32(p + REP_OFF_RESULT, h.result);
    be_put32(p + REP_OFF_RETVAL, h.retval);
    be_put32(p + REP_OFF_DM_ERRNO, h.dm_errno);
}

void vrex_get_reply_header(const uint8_t *p, VREX_REPLY_HEADER *h)
{
    h->type = be_get32(p + REP_OFF_TYPE);
    h->magic = be_get32(p + REP_OFF_MAGIC);
    h->msg_id = be_get32(p + REP_OFF_MSG_ID);
    h->data_len = be_get32(p + REP_OFF_DATA_LEN);
    h->result = be_get32(p + REP_OFF_RESULT);
    h->retval = be_get32(p + REP_OFF_RETVAL);
    h->dm_errno = be_get32(p + REP_OFF_DM_ERRNO);
}

void vrex_put_param_head(uint8_t *p, uint8_t kind, uint16_t size)
{
    p[0] = kind;
    // The size starts at the odd offset 1, directly after the kind byte.
    be_put16(p + 1, size);
}

void vrex0_put_req_header(uint8_t *p, const VREX_REQ_HEADER &h)
{
    // Same order as the offsets 0 to 16 in vrex0_get_req_header.
    const uint32_t words[5] = {h.total_len, h.param_count, h.func_id, h.privilege, h.uid};
    for (uint32_t i = 0; i < 5; i++)
        be_put32(p + 4 * i, words[i]);
}

void vrex0_get_req_header(const uint8_t *p, VREX_REQ_HEADER *h)
{
    *h = VREX_REQ_HEADER{};
    // This size is not on the wire; it is filled in so that callers can treat both formats alike.
    h->header_size = VREX0_REQ_HEADER_SIZE;
    h->total_len = be_get32(p);
    h->param_count = be_get32(p + 4);
    h->func_id = be_get32(p + 8);
    h->privilege = be_get32(p + 12);
    h->uid = be_get32(p + 16);
    h->priority = VREX_DEFAULT_PRIORITY;
}

void vrex0_put_reply_header(uint8_t *p, const VREX_REPLY_HEADER &h)
{
    // Five words fill 20 of the 28 bytes, so the last two words stay zero.
    std::memset(p, 0, VREX0_REPLY_HEADER_SIZE);
    const uint32_t words[5] = {h.type, h.data_len, h.result, h.retval, h.dm_errno};
    for (uint32_t i = 0; i < 5; i++)
        be_put32(p + 4 * i, words[i]);
}

void vrex0_get_reply_header(const uint8_t *p, VREX_REPLY_HEADER *h)
{
    *h = VREX_REPLY_HEADER{};
    h->type = be_get32(p);
    h->data_len = be_get32(p + 4);
    h->result = be_get32(p + 8);
    h->retval = be_get32(p + 12);
    h->dm_errno = be_get32(p + 16);
}
