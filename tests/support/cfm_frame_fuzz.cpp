/*
 * Checks that reading and building CFM frames agree: the input is parsed, rebuilt from the parsed
 * fields and parsed again, and the two sets of fields are compared. Fields are compared, not
 * bytes, so another encoding of the same frame passes.
 */
#include "support/cfm_frame_fuzz.h"

#include "sim/cfm_frames.h"

#include <cstdlib>
#include <string>

void cfm_frame_fuzz_input(const uint8_t *data, size_t size)
{
    CfmFrame f, again;
    std::string why;
    if (!cfm_frame_parse(data, size, &f, &why))
        return;
    std::vector<uint8_t> built = cfm_frame_build(f);
    // A field the builder refuses (a VLAN id of 4095, a MEP id out of range) ends it here.
    if (built.empty())
        return;
    // What the builder produces must be readable, so a refusal here aborts.
    if (!cfm_frame_parse(built.data(), built.size(), &again, &why))
        std::abort();
    // The ingress address counts only when an ingress action is set.
    if (again.dst != f.dst || again.src != f.src || again.vid != f.vid || again.level != f.level ||
        again.opcode != f.opcode || again.flags != f.flags || again.sequence != f.sequence ||
        again.mep_id != f.mep_id || again.md_name != f.md_name || again.ma_name != f.ma_name ||
        again.port_status != f.port_status || again.if_status != f.if_status || again.ttl != f.ttl ||
        again.relay_action != f.relay_action || again.original != f.original || again.target != f.target ||
        again.ingress_action != f.ingress_action ||
        (f.ingress_action != 0 && again.ingress_mac != f.ingress_mac))
        std::abort();
}
