// The unit's time zone: the "time-service" entity under mng-services, its zone source
// "/etc/ntp/Zone_qomd" compiled into "/etc/localtime", and the unit time offset handed to
// the engine. Functions return 0, or -1 with the failure logged.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define TIME_SERVICE_ZONE_FILE "/etc/ntp/Zone_qomd"
#define TIME_SERVICE_MONTH_SIZE 3

// Indexes of the value being set, for the zone writer...
enum { ZONE_GMT_HOURS = 0, ZONE_GMT_MINUTES, ZONE_START_MONTH, ZONE_END_MONTH, ZONE_START_DAY, ZONE_END_DAY,
       ZONE_DST_OFFSET, ZONE_ALL };
// ...and for the offset computation.
enum { OFFSET_ALL = 0, OFFSET_GMT_HOURS, OFFSET_GMT_MINUTES, OFFSET_DST_OFFSET, OFFSET_START_MONTH,
       OFFSET_START_DAY, OFFSET_END_MONTH, OFFSET_END_DAY };

int TIME_SERVICE_create_entity();
int TIME_SERVICE_create_instance(ENTITY_ID parent);
ENTITY_ID TIME_SERVICE_get_id();
// Writes the zone file from the parameters, the item of index replaced by value (a month
// as its name, other items as an int); ZONE_ALL takes no value.
int TIME_SERVICE_WriteZonefile(ENTITY_ID id, int index, const void *value);
// Compiles the zone into "/etc/localtime"; outside Init also re-reads it and sets the
// hardware clock.
int TIME_SERVICE_Zone_update();
// The unit time offset from the parameters (the one of index replaced by value) and the
// unit's clock, handed to the engine.
int TIME_SERVICE_set_localtime_offset(int index, int value);
// The DST window's start and end may not be the same day (DM error 4000).
int DST_validate_params(int index, int value);
// The offset (seconds) for a GMT offset and DST window at the broken-down local standard
// time tm: the arithmetic of TIME_SERVICE_set_localtime_offset.
struct tm;
int TIME_SERVICE_offset_at(int hours, int minutes, int dst_offset, int start_month, int start_day, int end_month,
                           int end_day, const struct tm *local);
