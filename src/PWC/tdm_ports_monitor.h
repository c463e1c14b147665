// What watches the TDM ports rather than configures them: the status and CAS columns read
// from the card on demand, the port alarms and their masking, the loopbacks and their timer.
// Included by the tdm-ports table's own files only; results are 0 (OK) / -1 (ERROR).
#pragma once

#include "PWC/pwc_common.h"

#include <cstdint>
#include <pthread.h>
#include <span>

struct MK_PARAM;
struct MK_ALARM;
struct PWC_TABLE_REPORT;
struct COM_NOTIFY_DATA;

// The tdm-ports instance's user data: the common part, then the table's own (zeroed at Init).
struct TDM_PORTS_USER_DATA {
    PWC_COMMON_USER_DATA common;
    pthread_mutex_t pm_mutex;  // the PM fields below, the read-modify-write of the PM records and of the loop timer
    uint8_t waiting_for_pm;
    uint32_t pm_ticks;
    uint32_t get_status_remaining_time;  // the status and CAS caches: plain fields, atomics
    uint32_t last_instance_status_reported;
    uint32_t get_cas_codes_remaining_time;
    uint32_t last_instance_cas_codes_reported;
    uint32_t pm_24hour_expired_flag;
    uint8_t quarter_closed;       // a quarter has closed since the start, at quarter_closed_ms
    uint32_t quarter_closed_ms;   // engine ms
};

// The monitoring columns, in their creation order: the loopback group ("loopback",
// "timeout", "counter") and the status group ("line-status" .. "tx-cas-code").
std::span<const MK_PARAM> TDM_PORTS_loopback_rows();
std::span<const MK_PARAM> TDM_PORTS_status_rows();
std::span<const MK_ALARM> TDM_PORTS_alarm_rows();
// The card's reports the table takes (alarm and monitor reports).
std::span<const PWC_TABLE_REPORT> TDM_PORTS_report_rows();

// The line PM parameters ("line-pm-15", "line-pm-24"), created after the alarms.
std::span<const MK_PARAM> TDM_PORTS_pm_rows();
// The card's 15-minute report (closing) or current-values report.
int TDM_PORTS_pm_report(ENTITY_ID id, COM_NOTIFY_DATA *comm, bool closing);
// Each tick: the wait for the 15-minute report, and the periodic current-values request.
int TDM_PORTS_pm_compute(ENTITY_ID id, uint32_t ticks);

// The Init part: the PM mutex and the masking of every port for the unit's protection mode.
int TDM_PORTS_monitor_init(ENTITY_ID id);
// The Terminate part: the PM mutex destroyed (nothing when the table was inhibited).
void TDM_PORTS_monitor_terminate(ENTITY_ID id);
// The Compute part after the tick count: caches, periodic requests, the loopback timer.
int TDM_PORTS_monitor_compute(ENTITY_ID id, uint32_t ticks);
// The five alarms of a port unmasked while it is enabled on an active unit, masked otherwise.
int sTDM_PORTS_update_alarm_masking(ENTITY_ID id, uint32_t port, uint32_t admin);
// Every port's masking again, after the unit's protection mode changed.
int sTDM_PORTS_handle_protection_mode_change(ENTITY_ID id);
// The jobs a card restart asks for: every loop cleared, or the loops with time left sent again.
int sTDM_PORTS_clear_all_loopbacks(void *arg);
int sTDM_PORTS_retrieve_loopbacks_on_card(void *arg);
// The lines of "dump-user-data" after the common part.
void TDM_PORTS_dump_monitor(const TDM_PORTS_USER_DATA *user_data);
