// What the remote-unit entity shares with the remote access layer.
#pragma once

#include "engine/rm_api.h"

#include <cstdio>

struct CLIENT_REPLY;

// The log instance of the debug lines (the "remote-vrex" instance, 0 until it exists) and
// the batch-trace flag of the debug command "train".
void sRM_SetLogInstance(ENTITY_ID id);
ENTITY_ID sRM_GetLogInstance();
void sRM_SetTrace(int on);
int sRM_GetTrace();

// A row of the table as "show" prints it (read without the lock: a row may mix two moments).
struct RM_UNIT_VIEW {
    int admin, state;
    char net_addr[46];
    char name[50];
    char info[255];
    int err_count, ok_count, sockets, max_time, max_nop_time;
};
void sRM_View(int remote_id, RM_UNIT_VIEW *out);
// Zeroes the counters and both maxima of every unit.
void sRM_ClearStats();
// Queues a keep-alive for every unit that is admin up or connected and has none pending.
void sRM_ScheduleKeepAlives();

// The print relay and debug printer of remote calls (installed by RM_Init).
void sRM_PrintRelay(const CLIENT_REPLY *reply, FILE **pager);
int sRM_DebugPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
