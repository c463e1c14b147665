// Frames of the communication stack: one allocation holding the record and its data area,
// with room in front for the headers the layers below prepend.
#include "comm/comm.h"

#include "engine/vrex.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Keeps a frame as a window of valid bytes, from head up to but not including tail, inside a fixed
// buffer that follows the record in the same malloc block. Appending moves tail up, prepending a
// header moves head down into the headroom, and reading moves head up, so the payload stays where
// it is. Moves that would break 0 <= head or tail < max_len are refused. The allocator leaves head
// and tail unset, so its callers must set both.
COM_FRAME *alloc_frame(int32_t max_len)
{
    if (max_len <= 0)
        return nullptr;
    void *mem = std::malloc(sizeof(COM_FRAME) + size_t(max_len));
    if (mem == nullptr)
        return nullptr;
    auto *frame = static_cast<COM_FRAME *>(mem);
    frame->max_len = max_len;
    frame->next = frame->prev = nullptr;
    frame->priority = 0;
    frame->data = reinterpret_cast<uint8_t *>(frame + 1);
    return frame;
}

}  // namespace

COM_FRAME *COM_FrameCreate(int size)
{
    COM_FRAME *frame = size >= 0 ? alloc_frame(size + COM_FRAME_HEADROOM) : nullptr;
    DM_CHECK(frame == NULL, nullptr);
    frame->head = frame->tail = COM_FRAME_HEADROOM;
    return frame;
}

int COM_FrameFree(COM_FRAME *frame)
{
    std::free(frame);
    return OK;
}

int COM_FrameAdd(COM_FRAME *frame, const void *bytes, int length)
{
    if (frame == nullptr || length < 0 || (length > 0 && bytes == nullptr))
        return ERROR;
    int32_t new_tail = frame->tail + length;
    // Tail must stay strictly below max_len, so the last byte of the buffer is not used: after
    // COM_FrameCreate(10), nine bytes fit and a tenth is refused.
    DM_CHECK(new_tail >= frame->max_len, ERROR);
    if (length > 0)
        std::memcpy(frame->data + frame->tail, bytes, size_t(length));
    frame->tail = new_tail;
    return OK;
}

int COM_AddHeader(COM_FRAME *frame, const void *bytes, int length)
{
    if (frame == nullptr || length < 0 || (length > 0 && bytes == nullptr))
        return ERROR;
    int32_t new_head = frame->head - length;
    DM_CHECK(new_head < 0, ERROR);
    if (length > 0)
        std::memcpy(frame->data + new_head, bytes, size_t(length));
    frame->head = new_head;
    return OK;
}

// Consumes as it copies: the bytes leave the window, so a later call returns what follows them.
int COM_FrameGetData(COM_FRAME *frame, void *dest, int size)
{
    if (frame == nullptr || size < 0 || (size > 0 && dest == nullptr))
        return ERROR;
    DM_CHECK(frame->head + size > frame->tail, ERROR);
    if (size > 0)
        std::memcpy(dest, frame->data + frame->head, size_t(size));
    frame->head += size;
    return OK;
}

int COM_FrameTransferUp(COM_FRAME *frame, int head_step, int tail_step)
{
    if (frame == nullptr)
        return ERROR;
    // Summed in 64 bits so that a large step cannot wrap past the checks. With head 20 and tail
    // 30, steps 2 and 1 give 22 and 29.
    int64_t new_head = int64_t(frame->head) + head_step;
    int64_t new_tail = int64_t(frame->tail) - tail_step;
    DM_CHECK(new_head < 0, ERROR);
    DM_CHECK(new_tail < new_head, ERROR);
    // A tail past the data area would let the next append write outside the allocation.
    DM_CHECK(new_tail >= frame->max_len, ERROR);
    frame->head = int32_t(new_head);
    frame->tail = int32_t(new_tail);
    return OK;
}

int COM_FrameLen(const COM_FRAME *frame) { return frame != nullptr ? frame->tail - frame->head : 0; }

uint8_t *COM_FrameData(COM_FRAME *frame) { return frame != nullptr ? frame->data + frame->head : nullptr; }

// The caller writes at this pointer and then passes the count to COM_FrameUpdate, which moves tail
// over the new bytes.
uint8_t *COM_FrameAddDirect(COM_FRAME *frame) { return frame != nullptr ? frame->data + frame->tail : nullptr; }

int COM_FrameUpdate(COM_FRAME *frame, int len)
{
    if (frame == nullptr || len < 0)
        return ERROR;
    DM_CHECK(frame->tail + len >= frame->max_len, ERROR);
    frame->tail += len;
    return OK;
}

int COM_FrameCopyOut(const COM_FRAME *frame, void *dest)
{
    if (frame == nullptr || dest == nullptr)
        return ERROR;
    int len = frame->tail - frame->head;
    if (len > 0)
        std::memcpy(dest, frame->data + frame->head, size_t(len));
    return OK;
}

// The new frame gets the same capacity and offsets, but its data bytes are unset, its priority is
// 0 and its list links are null.
COM_FRAME *COM_FrameDup(const COM_FRAME *frame)
{
    COM_FRAME *copy_frame = frame != nullptr ? alloc_frame(frame->max_len) : nullptr;
    DM_CHECK(copy_frame == NULL, nullptr);
    copy_frame->head = frame->head;
    copy_frame->tail = frame->tail;
    return copy_frame;
}

COM_FRAME *COM_FrameCopy(const COM_FRAME *frame)
{
    COM_FRAME *copy_frame = COM_FrameDup(frame);
    DM_CHECK(copy_frame == NULL, nullptr);
    // The headroom is copied too, which keeps the offsets valid. Since tail < max_len, max_len - 1
    // bytes cover the whole window.
    std::memcpy(copy_frame->data, frame->data, size_t(frame->max_len - 1));
    return copy_frame;
}

int COM_FrameSetPriority(COM_FRAME *frame, uint32_t priority)
{
    if (frame != nullptr)
        frame->priority = priority;
    return OK;
}

uint32_t COM_FrameGetPriority(const COM_FRAME *frame) { return frame != nullptr ? frame->priority : 0; }

int COM_DumpBuffer(FILE *out, const void *bytes, int length)
{
    if (out == nullptr || bytes == nullptr || length < 1)
        return OK;
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (int at = 0; at < length; at += 16) {
        int k = length - at < 16 ? length - at : 16;
        std::string line;
        char cell[8];
        std::snprintf(cell, sizeof cell, "%04x: ", unsigned(at) & 0xFFFFu);
        line += cell;
        for (int i = 0; i < k; ++i) {
            std::snprintf(cell, sizeof cell, "%02hhx ", p[at + i]);
            line += cell;
        }
        // Pads a short row so that the text lines up: 5 bytes give 33 + 10 spaces, and 6 + 15 + 43
        // starts the text at column 64, as in a full row.
        line.append(size_t((16 - k) * 3 + 10), ' ');
        for (int i = 0; i < k; ++i)
            line += std::isprint(p[at + i]) ? char(p[at + i]) : '.';
        line += '\n';
        std::fputs(line.c_str(), out);
    }
    return OK;
}
