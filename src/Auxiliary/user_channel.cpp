// The user channel: the cross-connect FPGA's user-channel type follows the channel's admin
// and type, the radio link's id check and the unit's protection role. The channel idles in
// hardware (type 0) while it is disabled, while the unit is standby and while the far end's
// link id does not match ours; otherwise the configured type is written. The type is
// rewritten whole on every update, so updates from the notify engine and the protection
// module's thread need no lock of their own.
#include "Auxiliary/Auxiliary.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"
#include "util/log.h"

#include <atomic>

namespace {

const char *const USER_CHANNEL = "user-channel";
const char *const ADMIN = "admin";
const char *const TYPE = "type";
const char *const LINK_ID_MISMATCH = "/radio/framer/radio-link-id-mismatch";

constexpr uint32_t UC_ADMIN_DISABLE = 3;
constexpr uint32_t PROTECTION_STANDBY = 1;
constexpr int UC_TYPE_IDLE = 0;

enum { UC_NOTIFY_ADMIN, UC_NOTIFY_TYPE, UC_NOTIFY_RADIO_LINK_ID_MISMATCH };
enum { PROTECTION_ACTIVE_MODE, PROTECTION_STANDBY_MODE };

constexpr uint32_t UC_DEBUG_PROTECTION = 0x10000;
constexpr uint32_t UC_DEBUG_UPDATE = 0x20000;

const char *const admin_names[] = {"enable", "disable"};
const char *const type_names[] = {"asynchronous-rs232", "asynchronous-v-11", "twin-asynchronous-rs232-and-v-11",
                                  "synchronous-v-11-codirectional", "synchronous-v-11-contradirectional"};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 3, 2, 3, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC type_desc = {nullptr, nullptr, nullptr, 1, 1, 5, 0, 5, type_names, 0, nullptr};

// The handler the protection module's role changes reach; empty until the channel's Init
// has subscribed, so a unit whose channel failed to initialise never writes the type.
struct UC_DISPATCH {
    std::atomic<int (*)(int)> protection_switch_func{nullptr};
};
UC_DISPATCH uc_dispatch;
std::atomic<ENTITY_ID> uc_id{0};

void log_unexpected(const char *call, int line) { MK_LogUnexpected("user_channel", call, line); }

int UC_Update_Configuration(bool read_protection)
{
    ENTITY_ID id = uc_id.load();
    uint32_t admin = 0, type = 0, mode = PROTECTION_ACTIVE_MODE;
    int mismatch = 0;
    if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK) {
        log_err("UC_Update_Configuration: failed to get ADMIN\r\n");
        return ERROR;
    }
    if (DM_IntGetByName(id, TYPE, 0, &type, DO_DEF) != OK) {
        log_err("UC_Update_Configuration: failed to get TYPE\r\n");
        return ERROR;
    }
    if (DM_AlarmGet(LINK_ID_MISMATCH, &mismatch) != OK) {
        log_unexpected("DM_AlarmGet(RADIO_LINK_ID_MISMATCH)", __LINE__);
        return ERROR;
    }
    if (read_protection && MATE_IDU_get_protection(nullptr, &mode) != OK) {
        log_err("UC_Update_Configuration: failed to get PROTECTION_ADMIN\n");
        return ERROR;
    }
    int hw_type = admin == UC_ADMIN_DISABLE || mode == PROTECTION_STANDBY || mismatch == 1 ? UC_TYPE_IDLE : int(type);
    DM_LogMsg(id, UC_DEBUG_UPDATE, "UC_Update_Configuration: Admin=%s, Protection=%s, Link_id_Mismatch=%s, Type=%d\r\n",
              admin == 2 ? "Enable" : "Disable", mode == PROTECTION_ACTIVE_MODE ? "Active" : "Standby",
              mismatch == 1 ? "Raise" : "Clear", hw_type);
    if (HW_API_XC_set_user_channel_type(hw_type) != OK) {
        log_err("UC_Update_Configuration: failed to set uc-type=%d\r\n", hw_type);
        return ERROR;
    }
    return OK;
}

int UC_shutdown()
{
    if (HW_API_XC_set_user_channel_type(UC_TYPE_IDLE) != OK) {
        log_err("UC_shutdown: failed to set UC_TYPE_IDLE\r\n");
        return ERROR;
    }
    return OK;
}

int UC_protection_switch(int mode)
{
    DM_LogMsg(uc_id.load(), UC_DEBUG_PROTECTION, "User Channel: Update protection state=%s\r\n",
              mode != 0 ? "Standby" : "Active");
    if (mode == PROTECTION_ACTIVE_MODE) {
        // The caller has just become active: the stored mode may still say standby.
        if (UC_Update_Configuration(false) != OK) {
            log_err("UC_set_protection_mode: Error to update protection mode=ACTIVE \r\n");
            return ERROR;
        }
        return OK;
    }
    if (mode == PROTECTION_STANDBY_MODE) {
        if (UC_shutdown() != OK) {
            log_err("UC_set_protection_mode: Error to update protection mode=STANDBY \r\n");
            return ERROR;
        }
        return OK;
    }
    return ERROR;
}

int UC_InitSubscribe(ENTITY_ID id)
{
    if (DM_SubscribeParamSet(id, USER_CHANNEL, ADMIN, UC_NOTIFY_ADMIN) != OK) {
        log_err("UC_InitSubscribe: failed to Subscribe on UC_NOTIFY_ADMIN\n");
        return ERROR;
    }
    if (DM_SubscribeParamSet(id, USER_CHANNEL, TYPE, UC_NOTIFY_TYPE) != OK) {
        log_err("UC_InitSubscribe: failed to Subscribe on UC_NOTIFY_TYPE\n");
        return ERROR;
    }
    if (DM_SubscribeParamSet(id, "framer", "radio-link-id-mismatch", UC_NOTIFY_RADIO_LINK_ID_MISMATCH) != OK) {
        log_err("UC_InitSubscribe: failed to Subscribe on RADIO_LINK_ID_MISMATCH\n");
        return ERROR;
    }
    return OK;
}

// The hardware is not written here: the first set, alarm change or role change does it.
int UC_init(ENTITY_ID id)
{
    if (UC_InitSubscribe(id) != OK) {
        log_err("ERROR in UC_init() - failed to initSubscribe \n");
        return ERROR;
    }
    uc_id = id;
    uc_dispatch.protection_switch_func = UC_protection_switch;
    return OK;
}

int UC_notify(ENTITY_ID dst, ENTITY_ID sender, const char *, int, uint32_t cookie, int type, void *)
{
    if (type == NOTIFY_SET) {
        if (cookie != UC_NOTIFY_ADMIN && cookie != UC_NOTIFY_TYPE) {
            log_err("UC_notify: Unknown notification cookie=%d\r\n", int(cookie));
            return ERROR;
        }
        if (UC_Update_Configuration(true) != OK) {
            log_err("UC_notify: Error in UC_Update_Configuration\r\n");
            return ERROR;
        }
        return OK;
    }
    if (type == NOTIFY_ALARM) {
        if (cookie != UC_NOTIFY_RADIO_LINK_ID_MISMATCH) {
            DM_LogMsg(dst, UC_DEBUG_UPDATE, "UC_notify unknown sender=%d, type=%d Cookie=%d\r\n", int(sender), type,
                      int(cookie));
            return ERROR;
        }
        if (UC_Update_Configuration(true) != OK) {
            log_err("UC_notify: Error in UC_Update_Configuration from UC_NOTIFY_RADIO_LINK_ID_MISMATCH\r\n");
            return ERROR;
        }
        return OK;
    }
    DM_LogMsg(dst, UC_DEBUG_UPDATE, "UC_notify unknown NOTIFY_TYPE, sender=%d, type=%d\r\n", int(sender), type);
    return ERROR;
}

}  // namespace

int UC_create_entity()
{
    static const MK_PARAM params[] = {
        MK_Int(ADMIN, "User channel admin", PARAM_PERSISTANCE, OPERATOR_LVL, &admin_desc),
        MK_Int(TYPE, "User channel type", PARAM_PERSISTANCE, OPERATOR_LVL, &type_desc),
    };
    if (MK_CreateType({USER_CHANNEL, "User channel", UC_init, nullptr, nullptr, UC_notify}, {}) != OK)
        return ERROR;
    // The channel still comes up with a parameter missing; the check line tells which.
    MK_CreateRows(USER_CHANNEL, {{params}});
    return OK;
}

int UC_create_instance(ENTITY_ID parent) { return DM_CreateInstance(USER_CHANNEL, parent, 0); }

int UC_set_protection_mode(int mode)
{
    int (*handler)(int) = uc_dispatch.protection_switch_func.load();
    if (handler == nullptr)
        return OK;
    if (handler(mode) != OK) {
        log_unexpected("uc_dispatch.protection_switch_func(mode)", __LINE__);
        return ERROR;
    }
    return OK;
}
