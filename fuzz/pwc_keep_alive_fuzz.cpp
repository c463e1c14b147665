// What the pseudowire card sends on link 5, as the real pwc entity takes it: frames handed
// to its notification entry, keep-alives above all (the conf request, disruption and
// protection words against every host state, protection mode and simulation mode), in an
// engine whose pwc entity came up through its own Init on a simulated board with the card.
#include "PWC/pwc_internal.h"
#include "comm/comm.h"
#include "engine/vrex.h"

#include "engine/notify.h"  // after vrex.h, whose session type it uses
#include "support/fuzz_root.h"
#include "PWC/pwc_test_entity.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

ENTITY_ID pwc = 0, mate = 0;

}  // namespace

// The engine starts before the first input, so what it keeps for its life is not taken for
// a leak of that input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_unit_root();
    // No card answers: an upload a keep-alive starts runs to its deadlines, a hundred times
    // as fast.
    setenv("QOMD_TIME_SCALE", "0.01", 0);
    if (DM_Init(pwc_test_build, PWC_TEST_REAL_ENTITY) != OK || DM_EntityFind("/interfaces/pwc", &pwc) != OK ||
        DM_EntityFind("/platform/mate-idu", &mate) != OK || sPWC_user_data(pwc) == nullptr)
        std::abort();
    DM_SetPrivilege(4);
    return 0;
}

// The first byte: the host's state (0-4), the unit's protection admin and mode and the
// simulation mode; the second: the message type (KEEP_ALIVE unless its top bit is set, then
// the third byte is the type) and whether it says it is a reply; the rest is the payload,
// its size the header's unless the input's last byte says otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t state = data[0] % 5;
    {
        PWC_STATE_LOCK lock;
        sPWC_COMMON_set_operational_state(state);
    }
    DM_IntSetByName(mate, "protection-admin", 0, (data[0] & 0x08) ? 1 : 3, DO_MEM);
    DM_IntSetByName(mate, "protection-mode", 0, (data[0] >> 4) & 1, DO_MEM);
    DM_IntSetByName(pwc, "simulation-mode", 0, (data[0] & 0x20) ? 1 : 2, DO_MEM);
    PWC_MESSAGE_HEADER header = {};
    header.version = PWC_HEADER_VERSION;
    header.messageType = (data[1] & 0x80) ? uint32_t(data[2]) : uint32_t(PWC_MSG_TYPE_KEEP_ALIVE);
    header.isReply = (data[1] & 0x40) ? 1 : 0;
    const uint8_t *payload = data + 3;
    size_t length = size - 3;
    header.size = (data[1] & 0x20) && length > 0 ? payload[length - 1] : uint32_t(length);
    uint8_t head[PWC_HEADER_SIZE];
    PWC_header_encode(header, head);
    COM_FRAME *frame = COM_FrameCreate(int(PWC_HEADER_SIZE + length) + 1);
    if (frame == nullptr || COM_FrameAdd(frame, head, PWC_HEADER_SIZE) != 0 ||
        (length > 0 && COM_FrameAdd(frame, payload, int(length)) != 0))
        std::abort();
    // Delivered as the link delivers a datagram, and handled on the entity's engine.
    DM_NotifyMsg *msg = nullptr;
    {
        DM_LOCK_SCOPE();
        msg = sDM_CreateNotifyMsg(nullptr, 0, NOTIFY_COMM, int(sizeof(COM_NOTIFY_DATA)));
        if (msg == nullptr)
            std::abort();
        msg->cookie = COM_DATA_IND;
        COM_NOTIFY_DATA notify = {frame, PWC_LINK};
        std::memcpy(msg->data, &notify, sizeof notify);
        if (sDM_SendNotify(pwc, msg) != OK)
            std::abort();
    }
    if (sDM_NotifyDrain({pwc}, 10000) != OK)
        std::abort();
    // An upload or validation the input started ends (in ready or keep-alive) before the
    // next input, so what it holds is not taken for this input's leak.
    if (state != PWC_OPER_STATE_CONF_UPLOADING && state != PWC_OPER_STATE_CONF_VALIDATION) {
        for (int waited = 0;; waited++) {
            uint32_t now = PWC_COMMON_get_operational_state();
            if (now != PWC_OPER_STATE_CONF_UPLOADING && now != PWC_OPER_STATE_CONF_VALIDATION)
                break;
            if (waited == 20000)
                std::abort();  // the job never ended
            usleep(1000);
        }
    }
    return 0;
}
