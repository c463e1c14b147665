// A look into the messages still queued to an instance (notify.h delivers them).
#pragma once

#include "engine/notify.h"

// Whether a message `match` accepts is still queued to the instance, not yet delivered (the
// one being delivered is no longer queued). `match` runs under the queue's mutex: it only
// looks at the message.
bool DM_NotifyQueued(ENTITY_ID id, bool (*match)(const DM_NotifyMsg &msg, void *arg), void *arg);
