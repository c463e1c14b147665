// The pseudowires' PM inside the pws table: the 15-minute and 24-hour records filled from the
// card's reports and the wait for the card's final report of a quarter, under the pws
// instance's PM mutex. Included by the table's own files only; 0 (OK) / -1 (ERROR).
#pragma once

#include "PWC/pws.h"

struct COM_NOTIFY_DATA;

// The card's reports: a part of the final report of a quarter, or the current values.
int PWS_pm_15min_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm);
int PWS_pm_current_report_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm);
// Each tick: the wait for the final report, closing the quarter when it runs out.
int PWS_pm_compute(ENTITY_ID id);
// PM_CURRENT_PW_REQUEST with its word (0 the periodic refresh, 1 a clear of the quarter).
int PWS_pm_send_current_request(ENTITY_ID id, uint32_t word);
