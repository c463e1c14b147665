// The radio-link diagnostic monitor's record: 6133 bytes of fixed-width texts, raw bytes
// and constants at fixed offsets. The builder reads its values through a source of calls,
// the engine's on a unit, so the layout can be checked against known values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

typedef uint32_t ENTITY_ID;

constexpr size_t QUILLET_RECORD_SIZE = 6133;
constexpr int QUILLET_PORT_BLOCKS = 11;
constexpr size_t QUILLET_BLOCK_START = 707;
constexpr size_t QUILLET_BLOCK_SIZE = 478;

// One switch port's statistics as the monitor shows them.
struct QUILLET_RMON {
    uint64_t good_octets_rcv;
    uint32_t bad_octets_rcv, in_unicasts, brdc_pkts_rcv, mc_pkts_rcv, in_pause, in_rx_err, policy_in_discards;
    uint16_t policy_in_filtered;
    uint64_t good_octets_sent;
    uint32_t out_unicasts, brdc_pkts_sent, mc_pkts_sent, out_pause, out_fcs_err;
    uint16_t policy_out_filtered;
    uint32_t pkts_65_127_octets, pkts_128_255_octets, pkts_256_511_octets, pkts_512_1023_octets,
        pkts_1024_max_octets, undersize_pkts, fragments_pkts, oversize_pkts, jabber_pkts, deferred, collisions,
        single_collision_frame, multiple_collision_frame, excess_collision_drop, late_collision_detect;
};

// Where the record's values come from; each read gives 0 or -1.
struct QUILLET_SOURCE {
    int (*int_get)(const char *path, uint32_t *value, uint32_t flags);
    int (*alarm_get)(const char *path, int *state);              // state 1 raised
    int (*buffer_get)(const char *path, int len, void *dst);     // len bytes at most
    int (*pm_get)(const char *path, int column, uint32_t *value);  // the current interval
    int (*rmon_get)(int port, QUILLET_RMON *stats);             // RMON port index 1..11
    uint32_t (*max_tx_var)();
    time_t (*now)();
};

// Builds one record into record (QUILLET_RECORD_SIZE bytes), whatever was there before. A
// value that cannot be read is logged with the field's name and written as 0; debug traces
// go to trace_id (0: none).
void Quillet_create_data(uint8_t *record, const QUILLET_SOURCE &source, ENTITY_ID trace_id);
