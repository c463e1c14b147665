// Shared by the files of the alarm and event services: the children's entry points, the
// severity weights and names, and the text fields of their records.
#pragma once

#include "engine/AlarmService.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

typedef uint32_t ENTITY_ID;

// Notify-shaped handlers: (destination, sender, parameter name, index, extra, type, payload).
typedef int (*SM_HANDLER)(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t extra,
                          int type, void *payload);

// "alarm-current": its type and instance under the parent (the id or -1), and its handling
// of one alarm or event notification.
int as_alarmCurrent_Install(ENTITY_ID parent);
int SM_AS_AlarmCurrent_Handle(ENTITY_ID sender, const char *name, int index, int type, void *payload);
// "alarm-external": its type, and its Notify (also called for every alarm and event).
int as_alarmExternal_Create(int inputs, int outputs);
int SM_AS_AlarmExternal_Handle(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t extra,
                               int type, void *payload);
// "alarm-report": its type (mode 0), its instance under the parent (the id or -1) and its
// handler.
int as_alarmReport_Create(int mode);
int as_alarmReport_Install(ENTITY_ID parent);
int as_alarmReport_Handle(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t extra,
                          int type, void *payload);
// "event-filter": its type and instance under the parent (the id or -1), and the filter every
// record passes (0 lets it through).
int es_eventFilter_Install(ENTITY_ID parent);
int es_eventFilter_Filter(ENTITY_ID sender, const char *name, int index, int type, void *payload);

// Weights of the severities 0..5: what "most-severe", the counters and "show" order by.
inline uint32_t sm_severity_weight(uint32_t severity) { return SM_AS_SeverityWeight(severity); }

// The upper-case name of a severity; a value above 5 shows as the first.
inline const char *sm_severity_upper(uint32_t severity)
{
    static const char *const names[6] = {"INDETERMINATE", "CRITICAL", "MAJOR", "MINOR", "WARNING", "CLEARED"};
    return names[severity < 6 ? severity : 0];
}

// Copies text into a NUL-filled field; a text that fills the field has no NUL.
inline void sm_put_text(uint8_t *field, size_t size, const char *text)
{
    if (text != nullptr)
        std::memcpy(field, text, std::min(std::strlen(text), size));
}

inline std::string sm_get_text(const uint8_t *field, size_t size)
{
    const void *nul = std::memchr(field, 0, size);
    return std::string(reinterpret_cast<const char *>(field),
                       nul != nullptr ? size_t(static_cast<const uint8_t *>(nul) - field) : size);
}

// The time of a record as the show commands print it ("%d/%b-%H:%M:%S", local time).
std::string sm_format_time(uint32_t seconds);
