#include "support/smi_reply_fuzz.h"

#include "smi/smi.h"

#include <cstring>
#include <vector>

namespace {

// Decodes into a record with a guard zone behind it, and checks the guard afterwards.
template <typename Rec, typename Fn> void into(Fn decode, uint8_t *p, uint16_t size)
{
    std::vector<uint8_t> space(sizeof(Rec) + 64, 0);
    Rec *rec = reinterpret_cast<Rec *>(space.data());
    decode(&p, &size, rec);
    for (size_t i = sizeof(Rec); i < space.size(); ++i)
        if (space[i] != 0)
            __builtin_trap();
}

}  // namespace

void smi_reply_fuzz_input(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    // The body is copied to a buffer of its own size, so a read past it is caught.
    std::vector<uint8_t> body(data + 1, data + (size > SMI_MSG_MAX_SIZE ? SMI_MSG_MAX_SIZE : size));
    uint8_t *p = body.data();
    uint16_t n = uint16_t(body.size());
    switch (data[0] % 10) {
    case 0: {
        smi_msg_header h;
        smi_msg_decode_header(&p, &n, &h);
        char dump[256];
        smi_header_dump_text(&h, dump, sizeof dump);
        break;
    }
    case 1: into<smi_if_msg>(smi_if_decode, p, n); break;
    case 2: into<smi_vlan_msg>(smi_vlan_decode, p, n); break;
    case 3: into<smi_fc_msg>(smi_fc_decode, p, n); break;
    case 4: into<smi_mirror_msg>(smi_mirror_decode, p, n); break;
    case 5: into<api_msg_alarm>(smi_alarm_decode, p, n); break;
    case 6: into<smi_status_msg>(smi_status_decode, p, n); break;
    case 7: into<smi_service_msg>(smi_service_decode, p, n); break;
    case 8: into<smi_mstp_msg>(smi_mstp_decode, p, n); break;
    default: into<smi_qos_msg>(smi_qos_decode, p, n); break;
    }
}
