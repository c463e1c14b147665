// The session-rights checks of the XML views, menus and row families: the engine's branch,
// read and write checks run at the XML client's session privilege, the thread's privilege
// set back afterwards.
#pragma once

#include "engine/vrex.h"

// 1 when the instance has nothing the session may see (or is inhibited), else 0.
int XML_IsBranchEmpty(ENTITY_ID id);
// 1 when the session may read (set) the parameter or command on the instance, else 0.
int XML_CanGet(ENTITY_ID id, const char *name);
int XML_CanSet(ENTITY_ID id, const char *name);
