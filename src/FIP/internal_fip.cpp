// The internal floating address ("/management/networking/internal-floating-ip-address"):
// the shelf reaches a protected pair at one internal address, held on eth0:1 by the pair's
// active unit. Notify records what changed under the notify mutex; Compute moves the alias.
#include "FIP/FIP.h"
#include "FIP/fip_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "start/global.h"
#include "util/log.h"
#include "util/net_cmd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Keeps the shared internal address of a protected pair on the alias of whichever unit is active.
// A change of protection mode or admin reaches InternalFIP_Notifications, which only sets flags in
// the shared State; InternalFIP_Compute later reads those flags, asks the mate entity for the
// current values and calls InternalFIP_HandleFIPChange to run the interface programs. The debug
// command calls that same function directly, so it leaves the switch flag and the switch counter
// alone. InternalFIP_Init must have stored the mate's id before a protection value can be read.
// The notify mutex covers just the two request flags and is released before programs run or the
// engine is read.
const char *const INTERNAL_FLOATING_IP_ADDRESS = "internal-floating-ip-address";
const char *const MATE_IDU_PATH = "platform/mate-idu";
const char *const ALIAS = "eth0:1";
constexpr uint32_t INTERNAL_FIP_MASK = 0xFFFFFF00;
constexpr uint32_t INTERNAL_FIP_BASE = 0xC0000264;  // 192.0.2.100
constexpr uint32_t DEBUG_FIP = 0x100;

// The two plain flags are requests from Notify to Compute and need the mutex; the rest are
// atomics, read and written without it. While applied is true, alias_up tells what the last
// successful ifconfig left behind. While applied is false, that memory is not relied on and
// HandleFIPChange asks the system whether the alias exists.
struct State {
    std::mutex notify;
    bool switch_condition = false, clear_resources = false;  // notify mutex
    std::atomic<uint32_t> total{0};
    std::atomic<bool> applied{false}, alias_up{false};
    std::atomic<ENTITY_ID> mate_id{0}, self{0};
};
State st;

int unexpected(const char *call, int line) { return MK_LogUnexpected("Internal_FIP", call, line); }

void check_line(const char *what, int line)
{
    log_err("(%s) in %s at %s line %d", what, "InternalFIP_Init", "internal_fip", line);
}

// Reads one integer of the mate entity through the id found at Init. The engine is called here, so
// callers do it without holding the notify mutex.
int protection(const char *name, uint32_t *value)
{
    return DM_IntGetByName(st.mate_id.load(), name, 0, value, DO_DEF);
}

}  // namespace

int InternalFIP_GetSlotFIP(int slot, uint32_t *address)
{
    if (address == nullptr)
        return ERROR;
    *address = INTERNAL_FIP_BASE + uint32_t((slot + 1) / 2);
    return OK;
}

// Brings the alias up with the address, or takes it down, in which case the address is ignored. It
// returns OK without running a program when the alias is already as wanted, so repeated calls do
// no harm. The applied and alias_up flags change to the new state only after the programs have
// succeeded.
int InternalFIP_HandleFIPChange(int activate, uint32_t address)
{
    ENTITY_ID self = st.self.load();
    std::string line;
    int rc = 0;
    if (activate) {
        // An alias that is present is accepted as it is, unless this code itself took it down last
        // (applied set, alias_up clear); then ifconfig runs whatever the system reports. Accepting
        // it leaves applied false, so a later deactivation still finds the alias by looking.
        if ((!st.applied.load() || st.alias_up.load()) && NET_alias_present(ALIAS) == 1) {
            st.alias_up = true;
            return OK;
        }
        std::string m, b, a;
        if (fip::to_text(INTERNAL_FIP_MASK, &m) != OK)
            return unexpected("DM_ConvertIntValToStr( PARAM_FULL_PATH(ENTITY_FLOATING_IP_PATH, FLOATING_IP), "
                              "INTERNAL_FIP_MASK, INET_ADDRSTRLEN , mask_str)",
                              __LINE__);
        if (fip::to_text(address | ~INTERNAL_FIP_MASK, &b) != OK)
            return unexpected("DM_ConvertIntValToStr( PARAM_FULL_PATH(ENTITY_FLOATING_IP_PATH, FLOATING_IP), "
                              "broadcast, INET_ADDRSTRLEN , broadcast_str)",
                              __LINE__);
        if (fip::to_text(address, &a) != OK)
            return unexpected("DM_ConvertIntValToStr( PARAM_FULL_PATH(ENTITY_FLOATING_IP_PATH, FLOATING_IP), "
                              "ifip, INET_ADDRSTRLEN , ip_str)",
                              __LINE__);
        // The array borrows the text of a, m and b, so those strings must outlive the run; the
        // null pointer ends the list.
        const char *const up[] = {"ifconfig", ALIAS, a.c_str(), "netmask", m.c_str(), "broadcast", b.c_str(), "up",
                                  nullptr};
        if ((rc = fip::run(up, &line)) != 0) {
            log_err("InternalFIP_HandleFIPChange: '%s' \nreturned %d, errno = %d\n", line.c_str(), rc, errno);
            return ERROR;
        }
        DM_LogMsg(self, DEBUG_FIP, "Internal FIP set: %s\n", line.c_str());
        // Neighbours may still map the address to the mate's hardware address after a switch.
        // Unsolicited ARP on eth0 makes them update, and it must follow ifconfig because the
        // address has to be local by then. It goes out twice, one packet a run, and either failure
        // ends the activation with ERROR.
        const char *const garp[] = {"arping", "-q", "-U", "-c", "1", "-I", "eth0", a.c_str(), nullptr};
        for (int i = 0; i < 2; i++)
            if ((rc = fip::run(garp, &line)) != 0) {
                log_err("InternalFIP_HandleFIPChange: '%s' \nreturned %d, errno = %d\n", line.c_str(), rc, errno);
                return ERROR;
            }
        DM_LogMsg(self, DEBUG_FIP, "Internal FIP garp sent: %s\n", line.c_str());
        st.applied = true;
        st.alias_up = true;
        return OK;
    }
    // The mirror of the activation test: nothing is run if the alias is absent, unless this code's
    // own record says it is up, in which case the down command runs without relying on the lookup.
    if (!(st.applied.load() && st.alias_up.load()) && NET_alias_present(ALIAS) != 1) {
        st.alias_up = false;
        return OK;
    }
    const char *const down[] = {"ifconfig", ALIAS, "down", nullptr};
    if ((rc = fip::run(down, &line)) != 0) {
        log_err("InternalFIP_HandleFIPChange: '/sbin/ifconfig eth0:1 down' returned %d, errno = %d\n", rc, errno);
        return ERROR;
    }
    DM_LogMsg(self, DEBUG_FIP, "Internal FIP unset: /sbin/ifconfig eth0:1 down.\n");
    st.applied = true;
    st.alias_up = false;
    return OK;
}

namespace {

// ---------------------------------------------------------------------------------------
// Commands

int InternalFIP_Show(uint32_t, int, char **)
{
    bool condition = false, clear = false;
    {
        // Both flags are copied under one lock so they belong to the same moment, and the lock is
        // gone before the address is converted and printed.
        std::lock_guard<std::mutex> g(st.notify);
        condition = st.switch_condition;
        clear = st.clear_resources;
    }
    uint32_t address = 0;
    std::string text;
    if (InternalFIP_GetSlotFIP(IDC_BOARD_SlotId(), &address) != OK)
        return unexpected("InternalFIP_GetSlotFIP(IDC_BOARD_SlotId(), &ifip)", __LINE__);
    if (fip::to_text(address, &text) != OK)
        return unexpected("DM_ConvertIntValToStr( PARAM_FULL_PATH(ENTITY_FLOATING_IP_PATH, FLOATING_IP), ifip, "
                          "INET_ADDRSTRLEN , ip_str)",
                          __LINE__);
    CMD_printf("Switch condition:\t%s\n", condition ? "True" : "False");
    CMD_printf("Clear resources:\t%s\n", clear ? "True" : "False");
    CMD_printf("Total switches:\t\t%u\n", st.total.load());
    CMD_printf("Internal floating IP:\t%s\n", text.c_str());
    return OK;
}

const char *const modify_words[] = {"activate", "deactivate"};

// Takes one word after the command name. Deactivation passes address 0 because the down branch
// does not use it; activation uses the address of this unit's own slot, as Compute does.
int InternalFIP_debug_modify_ip(uint32_t, int argc, char **argv)
{
    if (argc < 2) {
        CMD_printf("Please, specify modification parameter.");
        return ERROR;
    }
    if (std::strcmp(argv[1], modify_words[1]) == 0)
        return InternalFIP_HandleFIPChange(0, 0);
    if (std::strcmp(argv[1], modify_words[0]) != 0) {
        CMD_printf("Invalid modification parameter: %s.", argv[1]);
        return ERROR;
    }
    uint32_t address = 0;
    if (InternalFIP_GetSlotFIP(IDC_BOARD_SlotId(), &address) != OK)
        return unexpected("InternalFIP_GetSlotFIP(IDC_BOARD_SlotId(), &ifip)", __LINE__);
    return InternalFIP_HandleFIPChange(1, address);
}

int InternalFIP_debug_modify_ip_auto_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the first word after the command name is completed; the 2 passed below is the length of
    // modify_words.
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, modify_words, 2);
}

// ---------------------------------------------------------------------------------------
// Init, Notify, Compute

enum { COOKIE_PROTECTION_MODE = 1, COOKIE_PROTECTION_ADMIN };

const MK_SUBSCRIPTION subscriptions[] = {
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
};

int InternalFIP_Init(ENTITY_ID id)
{
    ENTITY_ID mate = 0;
    if (DM_EntityFind(MATE_IDU_PATH, &mate) != OK) {
        check_line("DM_EntityFind(ENTITY_MATE_IDU_PATH, &MATE_EntityID) != OK", __LINE__);
        return ERROR;
    }
    {
        // The state is reset and the mate id stored before subscribing, since a notification may
        // read the mate's protection-admin through that id.
        std::lock_guard<std::mutex> g(st.notify);
        st.switch_condition = false;
        st.clear_resources = false;
    }
    st.total = 0;
    st.applied = false;
    st.alias_up = false;
    st.mate_id = mate;
    st.self = id;
    if (IDC_BOARD_IsXc() != 1 && DM_EntityInhibit(id) != OK)
        return unexpected("DM_EntityInhibit(id)", __LINE__);
    if (MK_Subscribe(id, subscriptions) != OK) {
        check_line("err != OK", __LINE__);
        return unexpected("InternalFIP_InitSubscribe(id)", __LINE__);
    }
    return OK;
}

// Turns a change on the mate entity into a request for Compute. A mode change asks for a switch;
// an admin change to a value without a floating address asks for a clean-up. Other notification
// types are ignored, and so are sets seen during the entity's init while nothing has been applied.
int InternalFIP_Notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *)
{
    if (type != NOTIFY_SET || (!st.applied.load() && GLOBAL_IsEntityInInit(id) == 1))
        return OK;
    // The engine is read before the lock is taken.
    uint32_t admin = 0;
    if (cookie == COOKIE_PROTECTION_ADMIN && protection("protection-admin", &admin) != OK) {
        log_err("InternalFIP_Compute: failed to get PROTECTION_ADMIN value\n");
        return ERROR;
    }
    std::lock_guard<std::mutex> g(st.notify);
    if (cookie == COOKIE_PROTECTION_MODE) {
        st.switch_condition = true;
    } else if (cookie == COOKIE_PROTECTION_ADMIN) {
        if (!fip::carries(admin))
            st.clear_resources = true;
        // After an admin change the remembered alias state is not relied on, so the next
        // activation or deactivation looks at the real interface.
        st.applied = false;
    }
    return OK;
}

// Works through the requests left by Notify. Without a floating address in the admin value it only
// does the pending clean-up; otherwise it acts on a pending switch, and with neither pending it
// returns OK untouched.
int InternalFIP_Compute(ENTITY_ID id)
{
    uint32_t admin = 0, mode = 0;
    if (protection("protection-admin", &admin) != OK)
        return unexpected("DM_IntGetByName(MATE_EntityID, PROTECTION_ADMIN, 0, &prot_admin, DO_DEF)", __LINE__);
    if (!fip::carries(admin)) {
        st.applied = false;
        bool clear = false;
        {
            std::lock_guard<std::mutex> g(st.notify);
            clear = st.clear_resources;
        }
        if (!clear)
            return OK;
        if (protection("protection-mode", &mode) != OK) {
            log_err("InternalFIP_Compute: failed to get PROTECTION_MODE value\n");
            return ERROR;
        }
        DM_LogMsg(id, DEBUG_FIP, "Internal FIP: disabling protection admin. Clearing resources.\n");
        // Only the active unit holds the alias, so a standby just drops the request. An error here
        // returns before the flag is cleared, so the next Compute tries the clean-up again.
        if (mode == MATE_IDU_MODE_ACTIVE && InternalFIP_HandleFIPChange(0, 0) != OK) {
            log_err("InternalFIP_Compute: InternalFIP_HandleFIPChange returned ERROR\n");
            return ERROR;
        }
        std::lock_guard<std::mutex> g(st.notify);
        st.clear_resources = false;
        return OK;
    }
    {
        std::lock_guard<std::mutex> g(st.notify);
        if (!st.switch_condition)
            return OK;
    }
    // A failed read returns with switch_condition still set, which keeps the request for the next
    // Compute.
    if (protection("protection-mode", &mode) != OK) {
        log_err("InternalFIP_Compute: failed to get PROTECTION_MODE value\n");
        return ERROR;
    }
    uint32_t address = 0;
    int slot = IDC_BOARD_SlotId();
    if (InternalFIP_GetSlotFIP(slot, &address) != OK) {
        log_err("InternalFIP_Compute: failed to get Internal FIP for Slot %d\n", slot);
        return ERROR;
    }
    int rc = InternalFIP_HandleFIPChange(mode == MATE_IDU_MODE_ACTIVE ? 1 : 0, address);
    {
        // The request is dropped and the switch counted whatever the result, so "Total switches"
        // includes attempts that failed.
        std::lock_guard<std::mutex> g(st.notify);
        st.switch_condition = false;
    }
    st.total++;
    if (rc != OK) {
        log_err("InternalFIP_Compute: InternalFIP_HandleFIPChange returned ERROR\n");
        return ERROR;
    }
    return OK;
}

constexpr uint32_t PERMIT_CMD_ON_STBY = MATE_IDU_PERMIT_CMD_ON_STBY;

const MK_COMMAND commands[] = {
    {"show", "Show Internal Floating IP info.", INTERNAL_LVL, PERMIT_CMD_ON_STBY, InternalFIP_Show, nullptr},
    {"internal-fip-debug-modify-ip", "Activate/Deactivate Internal Floating IP.", INTERNAL_LVL,
     PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG, InternalFIP_debug_modify_ip, InternalFIP_debug_modify_ip_auto_complete},
};

}  // namespace

// The type has commands but no parameters or alarms, and no terminate hook, so ending the entity
// does not take the alias down here.
int INTERNAL_FLOATING_IP_create_entity()
{
    return MK_CreateType({INTERNAL_FLOATING_IP_ADDRESS, "Internal Floating IP", InternalFIP_Init, nullptr,
                          InternalFIP_Compute, InternalFIP_Notifications},
                         {{{}, {}, commands}});
}

int INTERNAL_FLOATING_IP_create_instance(ENTITY_ID parent)
{
    return DM_CreateInstance(INTERNAL_FLOATING_IP_ADDRESS, parent, 0);
}
