// Unavailable seconds of each radio VC ("tdm-radio-pm" 1..84 under "/radio/mrmc"), counted
// each second by the radio script entity and closed by its two interval clocks.
#pragma once

#include <cstdint>
#include <span>

typedef uint32_t ENTITY_ID;
struct MK_PARAM;

// The type, its two PM parameters and its command; 0, or -1.
int TDM_RADIO_PM_create_entity();
// Instances 1..count under the radio script instance, kept in VC order; 0, or -1 with none kept.
int TDM_RADIO_PM_create_instances(ENTITY_ID parent, int count);
// The pass of one second over every VC; 0.
int TDM_RADIO_PM_Compute_PM();
// Close the current 15-minute (folding it into the day) or 24-hour interval of every VC; 0.
int TDM_RADIO_PM_Close_15MIN_PM();
int TDM_RADIO_PM_Close_24HR_PM();
// The per-VC steps; 0, or -1.
int TDM_RADIO_PM_Tick_handler(ENTITY_ID id, int allocated, int status, int latch);
int TDM_RADIO_PM_15MIN_Expired_handler(ENTITY_ID id);
int TDM_RADIO_PM_24HR_Expired_handler(ENTITY_ID id);
// The radio script entity's two data-less interval clocks, whose ends run the closes above.
std::span<const MK_PARAM> TDM_RADIO_PM_clock_params();
