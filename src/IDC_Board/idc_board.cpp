// Board identity: the shelf slot from the backplane's slot code, and the idc-board entity
// as far as the tech-info operations need it.
#include "IDC_Board/IDC_Board.h"

#include "Daughter_Board/Daughter_Board.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>

namespace {

const char *const SLOT_FILE = "/proc/slotid";
const char *const IDC_BOARD = "idc-board";
constexpr int FIRST_EXTENSION_SLOT = 3;
constexpr uint8_t INIT_COMPLETE_COLD = 24;

struct SlotCode {
    int code;  // as "/proc/slotid" gives it
    int slot;
};
const SlotCode slot_codes[] = {{24, 1}, {26, 2}, {20, 3}, {22, 4}, {12, 5}, {14, 6}, {31, 0}};

int read_slot()
{
    int raw = -1;
    if (FILE *f = std::fopen(unit_path(SLOT_FILE).c_str(), "re")) {
        if (std::fscanf(f, "%d", &raw) != 1)
            raw = -1;
        std::fclose(f);
    }
    for (const SlotCode &c : slot_codes)
        if (c.code == raw)
            return c.slot;
    log_err("IDC_BOARD_SlotId: no valid slot code in %s (%d), taken as stand-alone", SLOT_FILE, raw);
    return 0;
}

// Parameters an extension board of a shelf does not offer: the configuration archives are
// the main board's.
const char *const extension_params[] = {
    "config-download-status", "config-install-status", "config-creation-status", "config-upload-status",
    "host-ip",                "file-transfer-protocol", "host-path",             "user-name",
    "cli-script-file-name",   "security-file-name",    "security-file-format",  "upload-pub-key-status",
    "download-security-status", "status-text-indication",
};

int IDC_BOARD_init(ENTITY_ID id)
{
    // The start-up findings of the daughter board become alarms once the entities that
    // carry them exist.
    DAUGHTER_BOARD_HandleInitAlarms();
    if (IDC_BOARD_IsXc() == 0)
        return OK;
    int extension = IDC_BOARD_IsXcExtension();
    if (Tech_Info_update_CLI_commands(id, extension) != OK)
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "Tech_Info_update_CLI_commands",
                "idc_board", __LINE__);
    if (extension == 1)
        for (const char *name : extension_params)
            if (DM_InhibitParam(id, name) != OK)
                log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_InhibitParam",
                        "idc_board", __LINE__);
    return OK;
}

}  // namespace

int IDC_BOARD_SlotId()
{
    static const int slot = read_slot();
    return slot;
}

int IDC_BOARD_IsXc() { return IDC_BOARD_SlotId() != 0 ? 1 : 0; }
int IDC_BOARD_IsXcMain() { return IDC_BOARD_IsXc() == 1 && IDC_BOARD_SlotId() < FIRST_EXTENSION_SLOT ? 1 : 0; }
int IDC_BOARD_IsXcExtension() { return IDC_BOARD_SlotId() >= FIRST_EXTENSION_SLOT ? 1 : 0; }

int IDC_BOARD_prevent_warm_reset()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind("/platform/idc-board", &id) != OK)
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_EntityFind", "idc_board",
                __LINE__);
    if (HW_API_COMMON_set_sw_init_reg(INIT_COMPLETE_COLD) != OK)
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n",
                "HW_API_COMMON_set_sw_init_reg( init_complete )", "idc_board", __LINE__);
    return OK;
}

int IDC_BOARD_create_entity()
{
    int err = DM_CreateEntity(IDC_BOARD, "IDC board", IDC_BOARD_init, nullptr, nullptr, nullptr, nullptr);
    if (err == OK && (err = Tech_Info_create_params()) != OK)
        DM_CHECK_LINE("err != OK");
    if (err == OK && (err = Tech_Info_create_events()) != OK)
        DM_CHECK_LINE("err != OK");
    if (err == OK && (err = Tech_Info_create_CLI_commands()) != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

int IDC_BOARD_create_instance(ENTITY_ID parent) { return DM_CreateInstance(IDC_BOARD, parent, 0); }
