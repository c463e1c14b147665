// What other modules ask of the shelf manager ("platform/shelf-manager").
#pragma once

// 1 once the shelf manager has started the remote engine daemon, else 0: a flag read
// without side effects. A unit without the shelf manager never starts it.
int SHELF_MANAGER_IsRemoteServerActive();
// The shelf manager records that it started the daemon (1) or that it has gone (0).
void SHELF_MANAGER_SetRemoteServerActive(int active);
