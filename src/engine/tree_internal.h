// Shared by the sources of the instance tree and parameter access; not for modules.
#pragma once

#include "engine/vrex.h"

// A number text: an optional "-" followed only by digits (at least one).
bool sDM_IsNumberText(const char *text, int *value);

// Publishes the record's debug mask to the log's readers, which take no lock; global lock held.
void sDM_PublishDebug(const DM_Object *obj);
