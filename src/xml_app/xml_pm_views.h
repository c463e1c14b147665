// The PM report views of ".xmlget": one "table" element per PM parameter, one row per
// interval (the running one, or the completed ones newest first), each stamped with the time
// its interval ended, in rows of cells or in compact rows. Three engines serve every PM view
// id: A (one instance's counters through the PM column readers), B (the same headed by an
// interface-index cell) and C (one channel's entries of a record shared by all channels).
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

#include <cstdint>
#include <ctime>
#include <string>

// Report kinds: the running 15-minute interval, the completed 15-minute intervals, the running
// 24-hour interval, the completed 24-hour intervals.
enum XML_PM_KIND { XML_PM_CURRENT_15 = 1, XML_PM_HISTORY_15 = 2, XML_PM_CURRENT_24 = 3, XML_PM_HISTORY_24 = 4 };

// Channel sources of engine C: the queue record of the radio port's traffic manager, the
// pseudowire card's TDM port record and its pseudowire service record.
enum XML_PM_CHANNEL_SOURCE { XML_PM_CHANNEL_QUEUE = 8, XML_PM_CHANNEL_PW_TDM = 9, XML_PM_CHANNEL_PW_SERVICE = 10 };

// One report source, built by a view for one call.
struct XML_PM_DESC {
    std::string param_path;   // entity path, "/" and the parameter name
    std::string entity_path;  // the instance path alone
    std::string param_name;
    const int *columns;  // the PM column number of each counter column, in column order
    int column_count;
    int32_t module_index;  // index of the table's module element
    int32_t module_type;
};

// Engine A: a table of cell rows with a module element and tableInfo; limit above 0 caps the
// completed intervals shown (first is not used). The header is "Date & Time", the counters,
// the integrity column.
void XML_PM_ViewIntervals(int first, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                          const XML_VIEW_COLUMN *header, int count, int kind);
// Engine A in compact rows: value0 the time, then the counters, then the integrity flag.
void XML_PM_ViewIntervalsCompact(int first, int limit, const char *title, const char *view,
                                 const XML_PM_DESC *desc, const XML_VIEW_COLUMN *header, int count, int kind);
// Engine B: every completed interval, each row headed by the interface-index cell (the
// source's module index); no module element, no tableInfo. A daily row carries the start
// of the day it covers.
void XML_PM_ViewIntervalsIfIndex(const char *title, const char *view, const XML_PM_DESC *desc,
                                 const XML_VIEW_COLUMN *header, int count, int kind);
// Engine C: the channel's (the module index's) entries of the record shared by all channels,
// each counter chosen by its header column number.
void XML_PM_ViewChannelIntervals(int first, int limit, const char *title, const char *view, const XML_PM_DESC *desc,
                                 const XML_VIEW_COLUMN *header, int count, int kind, int source);
void XML_PM_ViewChannelIntervalsCompact(int first, int limit, const char *title, const char *view,
                                        const XML_PM_DESC *desc, const XML_VIEW_COLUMN *header, int count, int kind,
                                        int source);

// 5 (the Ethernet port module's text of a 64-bit counter) for the peak and average throughput
// and capacity columns of the radio Ethernet throughput and capacity views, else 3.
int XML_PM_ValueKind(int column, const char *view);
// The unit's local time at the start of the running 15-minute slot, and at today's midnight.
void XML_PM_SlotStart(time_t *when);
void XML_PM_DayStart(time_t *when);

// The view of every PM view id (the catalogue reads the id the request names), and the
// 15-minute tables of all sources in one reply ("PM_ALL_15MIN").
void XML_PM_View(const XML_TABLE_REQUEST *request);
void XML_PM_ViewAll15Min(const XML_TABLE_REQUEST *request);
// The view-table rows of the PM view ids, ended by a row without name.
extern const XML_VIEW_TABLE XML_PM_VIEW_TABLE[];
