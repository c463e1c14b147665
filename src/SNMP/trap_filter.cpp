// The trap filter. No trap manager has settings of its own yet (address, community,
// severity and group filters come with the managers' parameters), so every record with a
// trap number goes to every manager with an empty destination record.
#include "SNMP/snmp.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdlib>

int TRAP_filter_alarm(int, const uint8_t *record, SM_TRAP_DEST *out, void *)
{
    DM_CHECK(record == NULL || out == NULL, -1);
    if (be_get32(record + SM_AS_REC_TRAP) == 0) {
        DM_LogMsg(DM_ROOT_ID, 0x20, "TRAP_FILTER_ALARM DISMISS for %.50s\n",
                  reinterpret_cast<const char *>(record + SM_AS_REC_NAME));
        return -1;
    }
    void *param = calloc(1, SNMP_TRAP_PARAM_SIZE);
    if (param == nullptr) {
        DM_CHECK_LINE("(trapParam == NULL)");
        return -1;
    }
    out->data = param;
    out->size = SNMP_TRAP_PARAM_SIZE;
    return 0;
}
