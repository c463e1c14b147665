// "/platform/inventory": the board's identity as the factory wrote it into the hardware
// inventory file (a Berkeley DB hash store on the board's non-volatile memory: key the
// parameter name with its NUL, data 4 bytes most significant first), loaded at Init, and
// the predicates by which start-up decides which interface instances the board has.
#include "Platform/Platform.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

namespace {

const char *const INVENTORY = "inventory";
const char *const HW_FILE = "/var/db/nvram/idu_inventory_hw.db";
constexpr uint32_t FILE_READ_ONLY = 0x80000000u;  // loaded from the hardware inventory file
constexpr uint32_t FILE_READ_WRITE = 0x40000000u;  // the production inventory file's

const DM_INT_DESC any_u32 = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};

struct HwParam {
    const char *name;
    const char *info;
};
const HwParam hw_params[] = {
    {"board-type", "The type of the board"},
    {"board-sub-type", "The sub-type of the board"},
    {"idc-sub-type", "The sub-type of the idc"},
    {"mux-sub-type", "The sub-type of the mux"},
    {"num-of-tdm-interfaces", "Number of TDM interfaces"},
};

const DM_BUFFER_DESC company_desc = {100, nullptr, nullptr, nullptr, "Velmora", 0, nullptr};
const DM_BUFFER_DESC product_desc = {100, nullptr, nullptr, nullptr, "Product name", 0, nullptr};

// Copies taken at Init, read without the lock afterwards.
uint32_t board_type = 0;
uint32_t board_sub_type = 0;

int read_inventory(const char *name, uint32_t *value)
{
    return DM_IntGet((std::string("platform/inventory/") + name).c_str(), value, DO_DEF);
}

int INVENTORY_init(ENTITY_ID id)
{
    PR_STORE *db = PR_Open(HW_FILE, "r");
    if (db == nullptr) {
        log_err("INVENTORY_init: cannot open the hardware inventory file");
    } else {
        int old = DM_SetPrivilege(4);  // the items are read-only to every user
        for (const HwParam &p : hw_params) {
            uint8_t b[4];
            if (PR_Read(db, p.name, sizeof b, b) == int(sizeof b))
                DM_IntSetByName(id, p.name, 0, be_get32(b), DO_MEM);
        }
        DM_SetPrivilege(old);
        PR_Close(db);
    }
    DM_IntGetByName(id, "board-type", 0, &board_type, DO_DEF);
    DM_IntGetByName(id, "board-sub-type", 0, &board_sub_type, DO_DEF);
    return OK;
}

int idc_sub_type(uint32_t *bits) { return read_inventory("idc-sub-type", bits); }

}  // namespace

int INVENTORY_create_entity()
{
    DM_CHECK(DM_CreateEntity(INVENTORY, "Inventory", INVENTORY_init, nullptr, nullptr, nullptr, nullptr) != OK,
             ERROR);
    for (const HwParam &p : hw_params)
        DM_CHECK(DM_CreateIntParam(INVENTORY, p.name, p.info, 1, FILE_READ_ONLY, RO_LVL, &any_u32) != OK, ERROR);
    DM_CHECK(DM_CreateParam(INVENTORY, "company-name", "Company name", 1, FILE_READ_WRITE, ADMIN_LVL,
                            &company_desc) != OK,
             ERROR);
    DM_CHECK(DM_AddViewerFunc(INVENTORY, "company-name", DM_BufferStringViewer) != OK, ERROR);
    DM_CHECK(DM_CreateParam(INVENTORY, "product-name", "Product name", 1, FILE_READ_WRITE, ADMIN_LVL,
                            &product_desc) != OK,
             ERROR);
    DM_CHECK(DM_AddViewerFunc(INVENTORY, "product-name", DM_BufferStringViewer) != OK, ERROR);
    return OK;
}

int INVENTORY_create_instance(ENTITY_ID parent) { return DM_CreateInstance(INVENTORY, parent, 0); }

int INVENTORY_is_aux_assemble()
{
    uint32_t bits = 0;
    return idc_sub_type(&bits) == OK && (bits & 0x3) != 0 ? 1 : 0;
}

int INVENTORY_is_eow_assemble()
{
    uint32_t bits = 0;
    return idc_sub_type(&bits) == OK && (bits & 0x1) != 0 ? 1 : 0;
}

int INVENTORY_is_external_alarm_assemble()
{
    uint32_t bits = 0;
    return idc_sub_type(&bits) == OK && (bits & 0x4) != 0 ? 1 : 0;
}

int INVENTORY_is_uc_assemble()
{
    uint32_t bits = 0;
    if (idc_sub_type(&bits) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_IntGet", "inventory",
                __LINE__);
        return 0;
    }
    return (bits & 0x2) != 0 && (bits & 0x10) == 0 ? 1 : 0;
}

int INVENTORY_is_pdh_assembles()
{
    uint32_t tdm = 0, mux = 0;
    if (read_inventory("num-of-tdm-interfaces", &tdm) != OK || read_inventory("mux-sub-type", &mux) != OK)
        return 0;
    return tdm != 0 || mux != 1 ? 1 : 0;
}

int INVENTORY_IsBoardSubTypeAbove4() { return board_type == 7 && board_sub_type > 4 ? 1 : 0; }
