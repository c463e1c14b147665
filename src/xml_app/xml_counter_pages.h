// The counter pages: the running RMON counters of the traffic Ethernet ports side by side,
// the pseudowire card's Ethernet counters in three groups, and the security log's frame.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "RMON_TABLE": a column per traffic port (numbered with its module instance), a row per
// counter; nothing at all without a traffic port. 0.
int VIEW_rmon_table(const XML_TABLE_REQUEST *request);
// "PW_RMON_TABLE_A", "_B", "_C": one row whose cell lists the group's readable counters; no
// row without the card's port. 0.
int VIEW_pw_rmon_table(const XML_TABLE_REQUEST *request);
// "SECURITY_LOG_TABLE": six columns and an empty body. 0.
int VIEW_security_log_table(const XML_TABLE_REQUEST *request);
