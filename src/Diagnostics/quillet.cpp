// The radio-link diagnostic monitor's start. The monitor itself (its TCP listener and the
// radio-link record) needs the radio modules, which this unit does not have yet: the start
// keeps the diagnostics instance for the monitor's debug lines and says so in the log.
#include "Diagnostics/Diagnostics.h"

#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>

namespace {

std::atomic<ENTITY_ID> quillet_diagnostics_id{0};

}  // namespace

int Quillet_start_server(ENTITY_ID diagnostics_id)
{
    quillet_diagnostics_id = diagnostics_id;
    log_err("Quillet: the radio-link monitor is not available on this unit");
    return OK;
}
