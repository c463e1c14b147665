// Whether the daughter board the unit has is the STM-1 board.
#include "STM1/STM1.h"

#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "util/log.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint32_t DEBUG_STM1_COMPUTE = 0x80000000u;
constexpr uint32_t DB_TYPE_STM1 = 12;
constexpr uint32_t DB_SUB_TYPE_STM1 = 11;
constexpr uint32_t DB_HARDWARE_STM1 = 2;

// Debug lines go to the STM-1 instance when the unit has one.
__attribute__((format(printf, 1, 2))) void debug(const char *fmt, ...)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind("/interfaces/sdh/stm1", &id) != OK)
        return;
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    DM_LogMsg(id, DEBUG_STM1_COMPUTE, "%s", line);
}

}  // namespace

int STM1_checkDB()
{
    if (HW_API_COMMON_is_daughter_board_present() == 0) {
        debug("STM1_checkDB: No DB");
        return ERROR;
    }
    uint32_t type = 0, sub_type = 0, hardware = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB() - failed to get Daughter board BOARD_TYPE \n");
        return ERROR;
    }
    if (type != DB_TYPE_STM1) {
        debug("STM1_checkDB: Not K9Q DB");
        return ERROR;
    }
    if (DM_IntGet("platform/daughter-board/board-sub-type", &sub_type, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB - failed to get Daughter board BOARD_SUB_TYPE \n");
        return ERROR;
    }
    if (DM_IntGet("platform/daughter-board/hardware", &hardware, DO_DEF) != OK) {
        log_err("ERROR in STM1_checkDB() - failed to get Daughter board HARDWARE \n");
        return ERROR;
    }
    if (sub_type != DB_SUB_TYPE_STM1 || hardware != DB_HARDWARE_STM1) {
        debug("STM1_checkDB: non-stm1 DB type (board_sub_type=%d hardware=%d)", int(sub_type), int(hardware));
        return ERROR;
    }
    return OK;
}
