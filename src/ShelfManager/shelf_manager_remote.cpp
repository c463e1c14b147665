// The shelf manager's record of the remote engine daemon it started.
#include "ShelfManager/ShelfManager.h"

#include <atomic>

namespace {

std::atomic<int> remote_server_active{0};

}  // namespace

int SHELF_MANAGER_IsRemoteServerActive() { return remote_server_active.load(); }

void SHELF_MANAGER_SetRemoteServerActive(int active) { remote_server_active.store(active != 0 ? 1 : 0); }
