// The documents of the NMS report files: the NE inventory, the trails inventory and trails
// services status, and the 24-hour PM reports of the radio unit, the E1/DS1 lines, the radio
// Ethernet port and the STM-1 interface. Each is written in one pass with the report
// writers (xml/xml_printer.h) into the calling thread's report sink.
#pragma once

#include "engine/vrex.h"

#include <cstdint>

// One row of a report parameter table: what it names (instance name, entity path, parameter,
// cookie) and what the writer last read of it.
struct XML_REPORT_PARAM {
    const char *instance;  // the entity type name, shown as the row's "Instance"
    const char *path;      // the entity path
    const char *param;     // none for a fixed row
    int32_t cookie;        // its subscription cookie; -1: neither subscribed nor read
    const char *preset;    // a fixed row's display name
    // Filled by the writers.
    ENTITY_ID entity;
    bool found;
    char if_index[16];
    char module_index[16];
    char name[52];
    char full_path[255];
    char type[8];
    char value[258];
};

// One column of a PM report: the counter's place in the PM record, its element name, and
// the 15-minute PM parameter's full path (for the E1/DS1 lines a format with %d for the
// port number).
struct XML_PM_COLUMN {
    int counter;
    const char *element;
    const char *pm_path;
};

enum XML_TRAILS_MODE { XML_TRAILS_INVENTORY = 1, XML_TRAILS_STATUS = 2 };

// 1, or -1 when the unit's address or date cannot be read (the document ends there).
int XML_REPORT_Inventory(const XML_REPORT_PARAM *rows, int count);
// 1; -1 as above.
int XML_REPORT_Trails(const XML_REPORT_PARAM *rows, int count, int mode);
int XML_REPORT_RfuPm(const XML_PM_COLUMN *columns, int count, const char *if_index);
int XML_REPORT_E1T1Pm(const XML_PM_COLUMN *columns, int count, const char *port_format);
int XML_REPORT_EthRadioPm(const XML_PM_COLUMN *columns, int count, const char *entity_path, const char *if_index);
int XML_REPORT_Stm1Pm(const XML_PM_COLUMN *columns, int count, const char *entity_path, const char *if_index);
// 0 no E1/DS1 PM (no TDM lines, or "mux-sub-type" 1 or unreadable), 1 E1, 2 DS1.
int XML_REPORT_E1T1Kind();
