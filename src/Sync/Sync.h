// What other modules ask of the synchronisation module ("/interfaces/sync"): the sync source
// record, the clock paths over the backplane's sync time slots, the rules that say which
// interfaces may take the sync clock or serve as sources, and the shelf-wide dispatch.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

enum SYNC_IF_TYPE {
    SYNC_IF_TYPE_LINE = 0,
    SYNC_IF_TYPE_RADIO_VC = 1,
    SYNC_IF_TYPE_STM_LINE = 2,
    SYNC_IF_TYPE_PW_LINE = 3,
    SYNC_IF_TYPE_STM_PHY = 4,
    SYNC_IF_TYPE_ETH = 5,
    SYNC_IF_TYPE_PW_REF = 6,
};

constexpr int SYNC_SOURCES = 4;
constexpr int SYNC_SOURCE_SIZE = 24;
constexpr int SYNC_CLOCK_SOURCE_TIME_SLOT = 180;
constexpr int SYNC_STM_PHY_CLOCK_INTERFACE = 85;
constexpr int SYNC_REMOTE_TIMEOUT_MS = 5000;
constexpr int SYNC_SPECIFIC_EDGE = 0, SYNC_SLOT_EDGES = 1;

// An interface of the shelf: slot (0 stand-alone, 1..6), sync interface type and number.
struct SYNC_EDGE {
    uint32_t SlotId;
    uint32_t IfType;
    uint32_t IfNum;
};

// The value of "sync-source" and "local-sync-source" (24 bytes, host byte order as the
// engine keeps every parameter value).
struct SYNC_SOURCE {
    uint32_t valid;
    SYNC_EDGE sync_edge;
    uint32_t trail_index;
    uint8_t active;
    uint8_t priority;
    uint16_t quality;
};
static_assert(sizeof(SYNC_SOURCE) == SYNC_SOURCE_SIZE);

// The entity type (tree builder) and its instance under "/interfaces" on its own engine
// "sync": 0/-1, and the instance id or -1.
int SYNC_CreateEntity();
int SYNC_CreateInstance(ENTITY_ID parent);
// The instance id of "/interfaces/sync", 0 before it was made.
ENTITY_ID SYNC_getSyncEntityId();
// The same id, where other modules write their clock-source debug lines.
ENTITY_ID SYNC_GetId();

// The network's name of an interface type ("E1"/"T1", ..., "Unknown" above 6) and of a
// quality code 0..16 ("N/A" outside the network's vocabulary).
const char *SYNC_if_type_str(uint32_t type);
const char *SYNC_quality_str(uint32_t code);
// Selection order of a quality code (lower is better; 16 outside 0..16).
int SYNC_quality_order(uint32_t code);

// Clock paths of the sync time slot (callers pass 180): from the slot to an interface
// (enable 1/0), and from an interface to the slot (enable 2 connects). 0 or -1 (logged).
int SYNC_ConfigureLvdsToIf(ENTITY_ID id, int if_type, int if_num, int time_slot, int enable);
int SYNC_ConfigureIfToLvds(ENTITY_ID id, const SYNC_EDGE *edge, int time_slot, int enable, int multicast,
                           int dynamic_allocation);

// The gate of the clock-source test hooks: verdict (preset to 1 by the caller) becomes 0
// when a rule refuses, with the DM error set (9209, 9222, 9224). -1 when a setting it needs
// cannot be read (a refusal too).
int SYNC_validate_clock_source_cfg(int if_type, int if_num, int trail_if_type, int *verdict);
int SYNC_isValidCombinationSyncSrc(int *valid, int if_type, int if_num, int instance);
int SYNC_isValidCombinationClockSrc(int *valid, int if_type, int if_num);
// 1 in *in_use when a valid local trail starts or ends at the interface (0 on a unit without
// the trail module). -1 when the trail table cannot be read.
int SYNC_isEdgeTypeInUseAsTrail(int *in_use, int trail_if_type, int if_num, int slot);
// 1 when a valid shelf-wide source 1..4 is carried by the trail (low byte of the index).
int SYNC_IsTrailSyncSource(int trail_index);
int SYNC_isEdgeUsedBySyncSource(int *instance, int slot, int if_type, int if_num);
int SYNC_isEdgeUsingSyncClock(int *using_sync, int own_slot, int slot, int if_type, int if_num, int check_type);
// *is_free 0 when a source uses the interface or it takes the sync clock.
int SYNC_isGlobalIntefaceFree(int *is_free, int slot, int if_type, int if_num);
// Clears from the trail module's availability bitmaps (bit (n-1)%8 of byte (n-1)/8) every
// interface the unit uses as source or sync-timed clock; counts the radio VCs so used.
int SYNC_update_available_interfaces_bitmasks(ENTITY_ID id, uint8_t *avail_tdm, uint8_t *avail_sdh,
                                              uint8_t *avail_radio, uint8_t *avail_pw, uint8_t *src_tdm,
                                              uint8_t *src_sdh, uint8_t *src_radio, uint8_t *src_pw,
                                              uint8_t *clk_tdm, uint8_t *clk_sdh, uint8_t *clk_radio,
                                              uint8_t *clk_pw, int *used_radio_vcs);
// 0 when the interface exists (on the slot; on this unit), else -1.
int SYNC_isEdgeLegal(ENTITY_ID id, int slot, int if_type, int if_num);
int SYNC_isLocalEdgeLegal(ENTITY_ID id, int if_type, int if_num);
int SYNC_isSyncSourceValid(const SYNC_SOURCE *source);
int SYNC_verifyIfNum(const SYNC_SOURCE *source);
// 0 when Ethernet of the slot may be a source, else -1 with the DM error (9201, 9213,
// 9221, 9223).
int SYNC_isEthSyncSourceAllowed(ENTITY_ID id, int slot);
// 1 for an extension slot, 0 for a main one, -1 when the protection cannot be read.
int SYNC_is_slot_extension(int slot);
int SYNC_isStandalone();
int SYNC_isSameEdge(const SYNC_EDGE *a, const SYNC_EDGE *b);
int SYNC_isSameSyncSource(const SYNC_SOURCE *a, const SYNC_SOURCE *b);

// Runs fn(arg) where the sync sources' decisions run (the module's engine), so that no
// source takes or gives up a resource while fn decides which resources they use; fn's
// result, or -1 when it cannot be queued. fn must not wait for the caller's own engine.
int SYNC_run_with_sources_held(int (*fn)(void *), void *arg);
// Shelf dispatch (remote reads and writes wait up to 5000 ms).
int SYNC_getActiveMate(int slot, int *active, int *standby);
int SYNC_dispatch_sync_sources(ENTITY_ID id, SYNC_SOURCE *source, int instance);
int SYNC_getActiveSyncSource(SYNC_SOURCE *source, int *instance);
int SYNC_getSyncSourceStatus(int instance, int valid, int slot, int *status);
// Rewrites a slot's local records from the shelf-wide ones; runs on the module's engine and
// waits for it there (see SYNC_SourceDecision).
int SYNC_fixLocalSyncSources(int slot);

// The selection over the four shelf-wide sources (records and statuses may be none: read).
// Runs on the module's engine, one at a time with its compute, notifications, commands and
// the local-record hook, and waits for it there: hold no mutex of your own across it.
int SYNC_SourceDecision(const SYNC_SOURCE *records, const int *statuses);

// The SSM receive interrupt (the bridge's consecutive-action queue calls it): automatic
// radio sources take the received quality. 0 or -1.
int SYNC_SSM_IRQ_handler();
