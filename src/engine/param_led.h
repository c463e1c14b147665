// LED parameters (type 5): a colour shown from the counts of raised alarms by severity, or
// forced by a module, with blinking. Operations run under the global lock (taken by the
// public forms); the blink list has a mutex of its own, taken after the global lock.
#pragma once

#include <cstdint>

#include "util/llist.h"

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

#define COLOR_GREEN 0
#define COLOR_YELLOW 1
#define COLOR_RED 2
#define COLOR_GRAY 3
#define COLOR_NORMAL 4  // forcing only: the counts decide
#define MIN_COLOR 0
#define MAX_COLORS 4

// Drives the real LED: (entity instance id, LED instance, colour).
typedef int (*DM_LED_CALLBACK)(ENTITY_ID id, int instance, int color);
struct DM_LED_DESC {
    DM_LED_CALLBACK callback;
};

int DM_CreateLedParam(const char *type_name, const char *name, const char *info, int instances,
                      int privilege, const DM_LED_DESC *desc);
// What a module drives for each of the four colours its LED callback gets (0 green,
// 1 yellow, 2 red, 3 gray): a hardware value and a text of the module's.
struct DM_LED_COLOUR_ROW {
    unsigned long value;
    const char *text;
};
// The colour's row; none, after the line "<what> - invalid color (<colour>)", for a colour
// outside 0..3.
const DM_LED_COLOUR_ROW *DM_LedColourRow(const DM_LED_COLOUR_ROW (&rows)[4], int colour, const char *what);
// Forces a colour 0..4 (4: none forced).
// An alarm's membership of one colour's list: the LED keeps `list` (none when in no list),
// so the alarm can be taken off when it goes before the LED does.
struct DM_LedLink {
    LLE link;
    LL *list;
    int32_t color;
};

int DM_LedSetByName(ENTITY_ID id, const char *name, int instance, int color);
int DM_LedSet(const char *path, int color);
// Counts a colour 0..3 on or off, linking the alarm's element into that colour's list.
// -1 when the path is not an LED. Takes the global lock.
int DM_LedSetColor(const char *path, int color, int on, DM_LedLink *link);
int sDM_LedSetByName(ENTITY_ID id, const char *name, int instance, int color, int on, DM_LedLink *link);
// Counts the linked alarm off its LED without showing it (the alarm is being freed).
// Global lock held.
void sDM_LedDropLink(DM_LedLink *link);
int DM_LedGetByName(ENTITY_ID id, const char *name, int instance, int *color);
int DM_LedGet(const char *path, int *color);
int sDM_SetLedBlink(DM_PARAM *param, int instance, int blink);
int led_blink_set(ENTITY_ID id, int instance, uint32_t value);
// The blink tick (a job queued by the tick); also registered by sDM_LedInit.
int sDM_BlinkLeds(void *arg);
int sDM_LedInit();
// Counts of an instance (4 entries) for checks; -1 when it does not convert.
int sDM_LedCounts(DM_PARAM *param, int instance, int32_t *counts);

extern const char *const led_color_names[5];

// A parameter path's instance, parameter name (MAX_NAME_LEN + 1 bytes) and index, with the
// check line on failure; for the path forms of the LED, alarm and event operations.
int sDM_SplitParamPath(const char *path, ENTITY_ID *id, char *name, int *index);
// Under the global lock: fn(instance id, parameter name, index) of the path, or -1.
template <class F>
int sDM_ByPath(const char *path, F &&fn)
{
    DM_LOCK_SCOPE();
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1];
    int index = 0;
    if (sDM_SplitParamPath(path, &id, name, &index) != 0)
        return -1;
    return fn(id, name, index);
}
