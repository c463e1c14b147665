// Stand-ins for the neighbours of the synchronisation module that are not part of the unit
// yet: the E1/T1 ports (with their loss-of-signal alarm) under "/interfaces/pdh/port-group",
// the local trail table of "/interfaces/pdh/trails", and a recorder of reported events.
#pragma once

#include <string>
#include <vector>

// "/interfaces/pdh/port-group" with "e1t1-sync-clock-port" and E1/T1 ports 1..ports (each
// "ais-detection-status" 1, "clock-source" 0, "admin", alarm "loss-of-signal"), and
// "/interfaces/pdh/trails" with the local trail columns of 180 rows. 0 or -1.
int test_sync_pdh_stand_in(int ports);
// Makes an entity that takes every alarm and event report of the engine; 0 or -1.
int test_event_recorder();
// The events and alarms reported since the start: "name|text" for an event (its text
// expanded), "name raised|text" or "name cleared|text" for an alarm (its text as raised).
std::vector<std::string> test_recorded_events();
