// The ESS module's state words, the rule every call site applies to a register access, the
// far end's radio version, the data-compression destinations and the forms the module's
// other files share (the command prologue, a procedure's steps, its mutexes).
#include "ESS/ess_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ess {

State state;
// Made at load: the radio and synchronisation modules change the port bits also on units
// whose traffic manager never starts the ESS. Recursive: the counter clears hold it across
// their clear-on-read window, whose bit changes take it again.
pthread_mutex_t cut_thru_job_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Recursive: a change made under it may be made of smaller ones.
pthread_mutex_t register_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

int access_logged(const char *fn, int line, int code)
{
    if (code != ESS_OK)
        log_err("ERROR - %s() at line %d: %s\n", fn, line, HW_API_ESS_get_error_in_string(code));
    return code;
}

namespace {

// The code a hold of this thread keeps for its end, or none.
thread_local int *held_code = nullptr;

}  // namespace

void alarm_for(int code)
{
    if (code != ESS_ERR_BUSY_BEFORE && code != ESS_ERR_NOT_CLEARED)
        return;
    if (held_code != nullptr) {
        if (*held_code == ESS_OK)
            *held_code = code;
        return;
    }
    if (code == ESS_ERR_BUSY_BEFORE)
        ESS_set_active_reg_status_alarm(1, "active reg isn't clear");
    else if (code == ESS_ERR_NOT_CLEARED)
        ESS_set_active_reg_status_alarm(1, "active reg didn't clear");
}

// The window is on the traffic manager's page device, which the ESS opens at its first
// access: the radio port's counters are read before (and without) the traffic manager.
// A device that cannot be opened fails the access in its driver call.
void open_window()
{
    if (FPGA_DEV_ID_TM_P->fd < 0)
        HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P);
}

int read_logged(const char *fn, int line, uint32_t address, uint32_t *value)
{
    open_window();
    return access_logged(fn, line, HW_API_ESS_Read_Data_From_ESS_Register(address, value));
}

int write_logged(const char *fn, int line, uint32_t address, uint32_t value)
{
    open_window();
    return access_logged(fn, line, HW_API_ESS_Write_Data_To_ESS_Register(address, value));
}

int log_unexpected(const char *call, int line) { return MK_LogUnexpected("ESS", call, line); }

int lock(const char *fn, pthread_mutex_t *m)
{
    int rc = pthread_mutex_lock(m);
    if (rc == 0)
        return OK;
    log_err("%s() ERROR: errno = %d [%s]\n", fn, rc, strerror(rc));
    return ERROR;
}

int unlock(const char *fn, pthread_mutex_t *m)
{
    int rc = pthread_mutex_unlock(m);
    if (rc == 0)
        return OK;
    log_err("%s() ERROR: errno = %d [%s]\n", fn, rc, strerror(rc));
    return ERROR;
}

int run_steps(const char *fn, std::span<const Step> steps)
{
    for (const Step &s : steps)
        if (s.run() != OK) {
            log_err("%s() - ERROR: %s Failed\n", fn, s.name);
            return ERROR;
        }
    return OK;
}

}  // namespace ess

using ess::state;

int ESS_access_read(const char *fn, int line, uint32_t address, uint32_t *value)
{
    int code = ess::read_logged(fn, line, address, value);
    ess::alarm_for(code);
    return code == ESS_OK ? OK : ERROR;
}

int ESS_access_write(const char *fn, int line, uint32_t address, uint32_t value)
{
    int code = ess::write_logged(fn, line, address, value);
    ess::alarm_for(code);
    return code == ESS_OK ? OK : ERROR;
}

int ESS_access_update(const char *fn, int line, uint32_t address, uint32_t mask, uint32_t bits)
{
    ESS_AlarmHold hold;
    ESS_RegisterLock lock;
    uint32_t value = 0;
    if (ESS_access_read(fn, line, address, &value) != OK)
        return ERROR;
    return ESS_access_write(fn, line, address, (value & ~mask) | (bits & mask));
}

ESS_RegisterLock::ESS_RegisterLock() { pthread_mutex_lock(&ess::register_mutex); }

ESS_RegisterLock::~ESS_RegisterLock() { pthread_mutex_unlock(&ess::register_mutex); }

ESS_AlarmHold::ESS_AlarmHold() : previous_(ess::held_code) { ess::held_code = &code_; }

ESS_AlarmHold::~ESS_AlarmHold()
{
    ess::held_code = previous_;
    ess::alarm_for(code_);
}

int ESS_Set_Radio_Entity_ID(ENTITY_ID id)
{
    state.radio_id = id;
    return OK;
}

ENTITY_ID ESS_Get_Radio_Entity_ID() { return state.radio_id; }

void ESS_Set_Extension_Enabled(int enabled) { state.extension = enabled; }

int ESS_Is_Extension_Enabled() { return state.extension; }

void ESS_set_hc_aging_pulse_flag(int flag) { state.aging_pulse = flag; }

int ESS_get_hc_aging_pulse_flag() { return state.aging_pulse; }

int ESS_Get_Remote_Radio_Version()
{
    uint32_t version = 0;
    if (DM_IntGetByName(state.radio_id, "remote-radio-version", 0, &version, DO_MEM) != OK) {
        log_err("%s() - ERROR: DM_IntGetByName of ESS_REMOTE_RADIO_VERSION Failed\n", __func__);
        return ERROR;
    }
    return int(std::min<uint32_t>(version, INT32_MAX));
}

// The data-compression block takes no destination from software: the traffic path's
// settings call these in their order, and they have nothing to program.
int ESS_Set_DC_RX_Destination_Address(uint32_t) { return OK; }
int ESS_Set_DC_TX_Destination_Address(uint32_t) { return OK; }
