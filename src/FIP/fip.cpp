// The floating management address ("/management/networking/floating-ip-address"): one
// extra external address that lives on eth1:1 of whichever unit of a protected pair is
// active. Each protection-mode change moves it on the next pass; the decision unit counts
// the moves and, when they come too often, locks switching for a minute (both units, as the
// lock command is mirrored to the mate) and parks the address on the report unit.
//
// Locks: the notify mutex (pending changes, the history and the GARPs of Compute) is taken
// before the change mutex (an alias change); the timer mutex is taken alone. None is held
// across a call into the engine that could come back here, except that Compute and the set
// hook move the alias under their own mutex, which the alias change never takes.
#include "FIP/FIP.h"
#include "FIP/fip_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Networking/ip_address.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "start/global.h"
#include "util/log.h"
#include "util/net_cmd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// Names the row twice over: a new unit address sets it again through this path, and fip::to_text
// converts addresses and masks by it.
const char *const FIP_FLOATING_IP_PATH = "/management/networking/floating-ip-address/floating-ip";

namespace {

const char *const FLOATING_IP_ADDRESS = "floating-ip-address";
const char *const FLOATING_IP = "floating-ip";
const char *const LOCK_THRESHOLD = "floating-ip-switch-lock-threshold";
const char *const UNLOCK_THRESHOLD = "floating-ip-switch-unlock-threshold";
const char *const LOCK_ALARM = "floating-ip-filter-lock-alarm";
const char *const INVALID_CONF_ALARM = "fip-invalid-protection-conf";
const char *const SET_LOCK_TIMER = "set-fip-lock-timer";
const char *const IP_ADDRESS_PATH = "/management/networking/ip-address";
const char *const MATE_IDU_PATH = "platform/mate-idu";
const char *const ALIAS = "eth1:1";

constexpr uint32_t DEBUG_FIP = 0x100;
constexpr int DM_ERR_FLOATING_IP = 9300;
// Slots in the history, and also the window in passes while switching is locked.
constexpr int HISTORY = 60;
// The window in passes while switching is free: only the first ten history slots are then in use.
constexpr int WINDOW = 10;
// The lock timer loses one per locked pass of Compute, not by a clock, so these are seconds only
// when such passes come once a second.
constexpr int LOCK_SECONDS = 60;
constexpr int SLOTS = 6;
constexpr int GARP_RETRIES = 5;

// What the hooks, the commands and Compute share. The history is a ring of moves per pass: index
// is the slot being filled, window the length at which it wraps, and sum must equal the total of
// the slots.
struct State {
    std::mutex change, notify, timer;
    std::atomic<uint32_t> compute_period{1};
    uint32_t pass = 0;
    uint8_t history[HISTORY] = {};
    int index = 0, window = WINDOW, sum = 0;
    // Moves that have been counted but not yet handled by a pass. It is also set to 1 by hand
    // after a lock, to make the next ordinary pass place the address again.
    int pending = 0;  // notify mutex
    // Wider than the 32-bit mode, so that -1 can equal no real mode and the first one seen counts
    // as a change.
    int64_t last_mode = -1;  // notify mutex; -1 none seen yet
    uint32_t total = 0;
    int lock_timer = 0;  // timer mutex
    // garp_flag is 1 after a completed activation; garp_left counts down the passes of the extra
    // ARPs, the two silent ones included.
    std::atomic<int> garp_flag{0}, garp_left{0}, garp_count{GARP_RETRIES};
    int check_pass = 0;
    // These stay 0 until FIP_Init has found the entities; FIP_set and handle_change take 0 as "not
    // ready" and do nothing.
    std::atomic<ENTITY_ID> ip_id{0}, mate_id{0}, self{0};
};
State st;

int unexpected(const char *call, int line) { return MK_LogUnexpected("FIP", call, line); }

void check_line(const char *what, int line) { log_err("(%s) in %s at %s line %d", what, "FIP", "fip", line); }

int mate_value(const char *name, uint32_t *value)
{
    return DM_IntGetByName(st.mate_id.load(), name, 0, value, DO_DEF);
}

// Slots, index and sum go to zero together, or the sum would no longer match the slots. The
// callers hold the notify mutex; window and pending are left to them.
void clear_history()
{
    std::memset(st.history, 0, sizeof st.history);
    st.index = 0;
    st.sum = 0;
}

// The current history slot takes value (the sum follows).
void account(int value)
{
    // The value being overwritten leaves the sum as the new one enters: with a sum of 5, a slot
    // that held 2 and a new value of 1, the sum becomes 4.
    st.sum += value - st.history[st.index];
    st.history[st.index] = uint8_t(value);
}

int set_pending(int value)
{
    std::lock_guard<std::mutex> g(st.notify);
    st.pending = value;
    return OK;
}

int lock_timer()
{
    std::lock_guard<std::mutex> g(st.timer);
    return st.lock_timer;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared with the internal address

int fip::run(const char *const argv[], std::string *line)
{
    // The full path is only for the text in the log; NET_run gets argv as it came. argv must end
    // with a null pointer, as the loop below stops there.
    std::string text = argv[0] == std::string("arping") ? "/usr/sbin/arping" : std::string("/sbin/") + argv[0];
    for (const char *const *a = argv + 1; *a != nullptr; ++a)
        text += std::string(" ") + *a;
    // Filled before the command runs, so that the caller can also log a command that failed.
    if (line != nullptr)
        *line = text;
    return NET_run(argv);
}

int fip::to_text(uint32_t address, std::string *text)
{
    char buf[16] = {};
    if (DM_ConvertIntValToStr(FIP_FLOATING_IP_PATH, address, sizeof buf, buf) != OK)
        return ERROR;
    *text = buf;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Moving the address

namespace {

// keep: an activation leaves an eth1:1 that carries the address already as it is.
int handle_change(int activate, uint32_t address, bool keep);

}  // namespace

// Without keep an activation runs all its commands again even if the alias has the address, which
// a changed subnet mask needs.
int FIP_HandleFIPChange(int activate, uint32_t address) { return handle_change(activate, address, false); }

namespace {

// Does the work for the hooks, the debug command and Compute. It builds the texts, then under the
// change mutex either brings up the alias, its route and two ARPs, or removes the route and the
// alias, and finally sets the state of the extra ARPs.
int handle_change(int activate, uint32_t address, bool keep)
{
    ENTITY_ID self = st.self.load();
    // Nothing to move or too early to move it: callers get OK although the alias was not touched.
    if (address == 0 || self == 0 || GLOBAL_IsEntityInInit(self) == 1)
        return OK;
    uint32_t mask = 0;
    if (DM_IntGetByName(st.ip_id.load(), "subnet-mask", 0, &mask, DO_DEF) != OK) {
        log_err("FIP_HandleFIPChange. Failed to get SUBNET_MASK VREX value.");
        return ERROR;
    }
    // Every text is made before the alias is touched: a failed conversion holds nothing.
    std::string a, m, broadcast, network;
    if (fip::to_text(mask, &m) != OK) {
        log_err("FIP_HandleFIPChange. Failed to DM_ConvertIntValToStr for mask.");
        return ERROR;
    }
    if (fip::to_text(address, &a) != OK || fip::to_text(address | ~mask, &broadcast) != OK ||
        fip::to_text(address & mask, &network) != OK) {
        check_line("DM_ConvertIntValToStr(FLOATING_IP) != OK", __LINE__);
        return ERROR;
    }
    // Held over the whole run of commands, so that an activation and a removal from two threads
    // cannot mix their ifconfig and route steps.
    std::lock_guard<std::mutex> g(st.change);
    std::string line;
    int rc = 0;
    if (activate) {
        char now[16] = {};
        // An alias that carries another address counts as not existing here, so keep does not stop
        // the new address from replacing it.
        int exists = NET_alias_address(ALIAS, now, sizeof now) == 1 && a == now;
        DM_LogMsg(self, DEBUG_FIP, "FIP Activate - status: ETH Exists=%d\n", exists);
        if (exists && keep)
            return OK;
        const char *const up[] = {"ifconfig", ALIAS, a.c_str(), "netmask", m.c_str(), "broadcast", broadcast.c_str(),
                                  "up", nullptr};
        if ((rc = fip::run(up, &line)) != 0) {
            log_err("FIP_HandleFIPChange: '%s' \nreturned %d, errno = %d\n", line.c_str(), rc, errno);
            return ERROR;
        }
        DM_LogMsg(self, DEBUG_FIP, "FIP set: %s\n", line.c_str());
        const char *const route[] = {"route", "add", "-net", network.c_str(), "netmask", m.c_str(), "dev", ALIAS,
                                     nullptr};
        // A route that cannot be added is logged and the activation goes on, as the alias is
        // already up; only ifconfig and arping failures end it.
        if ((rc = fip::run(route, &line)) != 0)
            log_err("FIP_HandleFIPChange: '%s' \nreturned %d, errno = %d\n", line.c_str(), rc, errno);
        DM_LogMsg(self, DEBUG_FIP, "FIP route set: %s. Return code: %d\n", line.c_str(), rc);
        // An unsolicited ARP makes the neighbours replace the other unit's hardware address in
        // their caches. It goes out through eth1 itself, the device under the alias.
        const char *const garp[] = {"arping", "-q", "-U", "-c", "1", "-I", "eth1", a.c_str(), nullptr};
        for (int i = 0; i < 2; i++) {
            if ((rc = fip::run(garp, &line)) != 0) {
                log_err("FIP_HandleFIPChange: '%s' \nreturned %d, errno = %d\n", line.c_str(), rc, errno);
                return ERROR;
            }
            DM_LogMsg(self, DEBUG_FIP, "FIP garp sent: %s\n", line.c_str());
        }
        st.garp_flag = 1;
        // The two added passes are the silent ones. With 5 retries the count starts at 7:
        // additional_garp lets 7 and 6 pass, then sends at 5, 4, 3, 2 and 1.
        st.garp_left = st.garp_count.load() + 2;
        return OK;
    }
    int exists = NET_alias_present(ALIAS);
    DM_LogMsg(self, DEBUG_FIP, "FIP Deactivate - status: ETH Exists=%d\n", exists);
    // With no alias there is nothing to remove, but the extra ARPs are still stopped below.
    if (exists == 1) {
        // The route goes first, while its device is still up. A failure here is only logged and
        // the alias is taken down all the same.
        const char *const route[] = {"route", "del", "-net", network.c_str(), "netmask", m.c_str(), "dev", ALIAS,
                                     nullptr};
        if ((rc = fip::run(route, &line)) != 0)
            log_err("FIP_HandleFIPChange: '%s' returned %d, errno = %d\n", line.c_str(), rc, errno);
        DM_LogMsg(self, DEBUG_FIP, "FIP route removed: %s. Return code = %d\n", line.c_str(), rc);
        const char *const down[] = {"ifconfig", ALIAS, "down", nullptr};
        if ((rc = fip::run(down, &line)) != 0) {
            log_err("FIP_HandleFIPChange: '/sbin/ifconfig eth1:1 down' returned %d, errno = %d\n", rc, errno);
            // The extra ARPs stop even though the alias could not be taken down, so that this unit
            // does not go on announcing an address it was told to give up.
            st.garp_flag = 0;
            st.garp_left = 0;
            return ERROR;
        }
        DM_LogMsg(self, DEBUG_FIP, "FIP unset: /sbin/ifconfig eth1:1 down.\n");
    }
    st.garp_flag = 0;
    st.garp_left = 0;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks

// "floating-ip": never the unit's, the mate's or a shelf slot's address; on the active unit
// of a 1+1 or 2+0 pair the alias follows at once.
int FIP_set(ENTITY_ID id, int, uint32_t value)
{
    // A stored value given back at start-up is no move.
    if (st.mate_id.load() == 0 || GLOBAL_IsEntityInInit(id) == 1)
        return OK;
    uint32_t admin = 0, mode = 0;
    if (mate_value("protection-admin", &admin) != OK) {
        log_err("FIP_set. Failed to get PROTECTION_ADMIN VREX value.");
        return ERROR;
    }
    if (mate_value("protection-mode", &mode) != OK) {
        log_err("FIP_set. Failed to get PROTECTION_MODE VREX value.");
        return ERROR;
    }
    // The alias is touched from this hook only on the active unit of a pair that carries the
    // address; elsewhere the value is checked, and a later mode change places it.
    bool moves = mode == MATE_IDU_MODE_ACTIVE && fip::carries(admin);
    if (value == 0) {
        if (!moves)
            return OK;
        // The address to remove comes from the row, because value is 0 here and handle_change does
        // nothing for address 0.
        uint32_t current = 0;
        if (DM_IntGetByName(id, FLOATING_IP, 0, &current, DO_DEF) != OK) {
            log_err("FIP_set. Failed to get FIP VREX value.");
            return ERROR;
        }
        return FIP_HandleFIPChange(0, current);
    }
    uint32_t own = 0, mask = 0, mate = 0;
    ENTITY_ID ip = st.ip_id.load();
    if (DM_IntGetByName(ip, "ip-address", 0, &own, DO_DEF) != OK) {
        log_err("FIP_set. Failed to get IP VREX value.");
        return ERROR;
    }
    if (DM_IntGetByName(ip, "subnet-mask", 0, &mask, DO_DEF) != OK) {
        log_err("FIP_set. Failed to get SUBNET_MASK VREX value.");
        return ERROR;
    }
    if (mate_value("mate-ip-address", &mate) != OK) {
        log_err("FIP_set. Failed to get MATE_IP_ADDRESS VREX value.");
        return ERROR;
    }
    bool clash = value == own || value == mate;
    for (int slot = 1; slot <= SLOTS; slot++) {
        uint32_t other = 0;
        if (DM_IntGetByName(ip, "slots-ip-address", slot, &other, DO_DEF) != OK) {
            unexpected("DM_IntGet(full_path, &value, DO_DEF)", __LINE__);
            // A slot whose address cannot be read is logged and left out of the comparison; it
            // does not refuse the new value.
            continue;
        }
        if (other == value) {
            DM_LogMsg(id, DEBUG_FIP, "Failed to test %u.%u.%u.%u: slot[%d] already has this IP. \n", value >> 24,
                      (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, slot);
            // The loop goes on after a match, so that each slot with the same address gets its own
            // log line.
            clash = true;
        }
    }
    if (clash) {
        DM_ErrnoGet();
        DM_ErrnoSet(DM_ERR_FLOATING_IP);
        CMD_printf("Error: specified Floating IP is equals to the main IP or not from the same subnet.\n");
        return ERROR;
    }
    // The same address given again (the pair's own sync, a new unit address) leaves the alias.
    return moves ? handle_change(1, value, true) : OK;
}

int FIP_SetComputePeriod(ENTITY_ID, int, uint32_t value)
{
    std::lock_guard<std::mutex> g(st.timer);
    // Compute compares its call count with this: 1 works on each call, 3 skips two calls and works
    // on the third. 0 is taken as 1.
    st.compute_period = value == 0 ? 1 : value;
    return OK;
}

int FIP_SetGarpRetries(ENTITY_ID, int, uint32_t value)
{
    // Read at an activation and again in each later pass, so a change also acts on a countdown
    // under way: with 7 left, raising the count from 5 to 10 ends the silent passes at once.
    st.garp_count = int(value);
    return OK;
}

// A value above 0 sends the following passes into locked_pass; 0 ends the lock. The history and
// its window are not touched here.
int FIP_SetLockTimerInternal(ENTITY_ID, int seconds)
{
    std::lock_guard<std::mutex> g(st.timer);
    st.lock_timer = seconds;
    return OK;
}

// Stops at 0. Its caller is locked_pass, so passes that return earlier in Compute do not use up
// the lock time.
int FIP_UpdateLockTimerTick()
{
    std::lock_guard<std::mutex> g(st.timer);
    if (st.lock_timer > 0)
        st.lock_timer--;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int FIP_SetLockTimer(uint32_t id, int, char **) { return FIP_SetLockTimerInternal(id, LOCK_SECONDS); }

int FIP_Show(uint32_t, int, char **)
{
    // Read before the notify mutex is taken, so that the two mutexes are not nested here.
    int timer = lock_timer();
    // A copy: the client's socket is written without the lock.
    int window = 0, sum = 0, index = 0, pending = 0;
    uint32_t total = 0;
    std::string slots;
    {
        std::lock_guard<std::mutex> g(st.notify);
        window = st.window;
        sum = st.sum;
        index = st.index;
        pending = st.pending;
        total = st.total;
        // The counts are joined without separators, so a slot with ten or more moves shows as
        // several digits.
        for (uint8_t h : st.history)
            slots += std::to_string(h);
    }
    CMD_printf("Timer threshold:\t%d\n", window);
    CMD_printf("Lock timer:\t\t%d\n", timer);
    CMD_printf("Switch counter:\t\t%d\n", sum);
    CMD_printf("History index:\t\t%d\n", index);
    CMD_printf("Switch condition:\t%d\n", pending);
    CMD_printf("Total switches:\t\t%u\n", total);
    CMD_printf("History buffer:\t\t\n\t%s\n", slots.c_str());
    return OK;
}

// The order matters: the command compares with entry 0 for activation and entry 1 for removal, and
// the completion offers the same two words.
const char *const modify_words[] = {"activate", "deactivate"};

// Moves the alias on this unit whatever the protection mode says. The next mode change that
// Compute handles puts the address back where the mode wants it. With no address configured the
// move does nothing and returns OK.
int FIP_debug_modify_ip(uint32_t id, int argc, char **argv)
{
    if (argc < 2) {
        CMD_printf("Please, specify modification parameter.");
        return ERROR;
    }
    bool activate = std::strcmp(argv[1], modify_words[0]) == 0;
    if (!activate && std::strcmp(argv[1], modify_words[1]) != 0) {
        CMD_printf("Invalid modification parameter: %s.", argv[1]);
        return ERROR;
    }
    uint32_t address = 0;
    if (DM_IntGetByName(id, FLOATING_IP, 0, &address, DO_DEF) != OK) {
        log_err("FIP_debug_modify_ip. Failed to get FIP VREX value.");
        return ERROR;
    }
    return FIP_HandleFIPChange(activate ? 1 : 0, address);
}

int FIP_debug_modify_ip_auto_complete(uint32_t, int argc, char **, int *state, char *option)
{
    // Only the first word after the command name is completed.
    if (argc != 2)
        return ERROR;
    return CMD_CompleteFromList(state, option, modify_words, 2);
}

// ---------------------------------------------------------------------------------------
// Init, Notify, Compute

enum { COOKIE_PROTECTION_MODE = 1, COOKIE_SUBNET_MASK, COOKIE_IP_ADDRESS };

// The cookie is what FIP_Notifications switches on, so each row here needs its own case there.
const MK_SUBSCRIPTION subscriptions[] = {
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"ip-address", "subnet-mask", COOKIE_SUBNET_MASK},
    {"ip-address", "ip-address", COOKIE_IP_ADDRESS},
};

// Finds the two entities first, so that a failed lookup leaves the state as it was, then resets
// the counters, stores the ids and subscribes last, when a notification can already use them.
int FIP_Init(ENTITY_ID id)
{
    ENTITY_ID ip = 0, mate = 0;
    if (DM_EntityFind(IP_ADDRESS_PATH, &ip) != OK) {
        log_err("FIP_init. ENTITY_IP_ADDRESS not found by path.");
        return ERROR;
    }
    if (DM_EntityFind(MATE_IDU_PATH, &mate) != OK) {
        log_err("FIP_init. ENTITY_MATE_IDU not found by path.");
        return ERROR;
    }
    {
        // Both mutexes are taken in one step, which cannot deadlock whatever order another thread
        // takes them in.
        std::scoped_lock g(st.notify, st.timer);
        clear_history();
        st.window = WINDOW;
        st.pending = 0;
        st.last_mode = -1;
        st.lock_timer = 0;
        st.compute_period = 1;
        st.garp_flag = 0;
    }
    // The order matters: FIP_set takes a non-zero mate_id, and handle_change a non-zero self, as
    // the sign that ip_id can be used.
    st.ip_id = ip;
    st.mate_id = mate;
    st.self = id;
    // On a board that is not an XC, or is an XC extension, the entity is inhibited and its address
    // set to 0, and with address 0 Compute and the mask notification move nothing.
    if (!(IDC_BOARD_IsXc() == 1 && IDC_BOARD_IsXcExtension() != 1)) {
        if (DM_EntityInhibit(id) != OK)
            return unexpected("DM_EntityInhibit(id)", __LINE__);
        if (DM_IntSetByName(id, FLOATING_IP, 0, 0, DO_MEM) != OK) {
            log_err("FIP_init. Failed to set IP_ADDRESS to 0.");
            return ERROR;
        }
    }
    if (MK_Subscribe(id, subscriptions) != OK) {
        check_line("err != OK", __LINE__);
        log_err("FIP_init. Failed to subscribe.");
        return ERROR;
    }
    return OK;
}

// A new mode is only counted here and moved by the next pass of Compute, while a new mask or unit
// address is acted on at once.
int FIP_Notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type != NOTIFY_SET)
        return OK;
    auto *set = static_cast<DM_NotifySet *>(data);
    // The engine's start-up pass of stored values is no change.
    if (set != nullptr && (set->flags & 1) != 0)
        return OK;
    uint32_t address = 0, admin = 0, mode = 0;
    switch (cookie) {
    case COOKIE_PROTECTION_MODE: {
        // The mode is taken from the notification's own data, so a missing or too short buffer is
        // ignored.
        if (GLOBAL_IsEntityInInit(id) == 1 || set == nullptr || set->data == nullptr || set->len < sizeof mode)
            return OK;
        std::memcpy(&mode, set->data, sizeof mode);
        // The protection module writes the mode again after an interrupt that changed
        // nothing: only a new mode is a move (a rewrite would count towards the lock).
        std::lock_guard<std::mutex> g(st.notify);
        // From -1, the modes 1, 1, 2 would count two moves: the first and the last. The first mode
        // after a start counts on purpose, as it makes Compute place the address.
        if (int64_t(mode) != st.last_mode) {
            st.last_mode = mode;
            st.pending++;
        }
        return OK;
    }
    case COOKIE_SUBNET_MASK:
        if (DM_IntGetByName(id, FLOATING_IP, 0, &address, DO_DEF) != OK) {
            log_err("FIP_Notifications. Failed to get FIP value.");
            return ERROR;
        }
        if (address == 0)
            return OK;
        if (mate_value("protection-admin", &admin) != OK) {
            log_err("FIP_Notifications. Failed to get PROTECTION_ADMIN VREX value.");
            return ERROR;
        }
        if (mate_value("protection-mode", &mode) != OK) {
            log_err("FIP_Notifications. Failed to get PROTECTION_MODE VREX value.");
            return ERROR;
        }
        // Goes through the form without keep: the address is unchanged, and with keep the alias
        // would stay on its old mask and broadcast.
        if (fip::carries(admin) && mode == MATE_IDU_MODE_ACTIVE && FIP_HandleFIPChange(1, address) != OK) {
            log_err("FIP_Notifications: FIP_HandleFIPChange returned ERROR.\n");
            return ERROR;
        }
        return OK;
    case COOKIE_IP_ADDRESS: {
        if (DM_IntGetByName(id, FLOATING_IP, 0, &address, DO_DEF) != OK) {
            log_err("ERROR: IP_ADDRESS_set - Failed to get FIP VREX value.");
            return ERROR;
        }
        // The same value again, checked against the unit's new address.
        if (address != 0 && DM_IntSet(FIP_FLOATING_IP_PATH, address, DO_DEF) != OK) {
            log_err("ERROR: IP_ADDRESS_set - Failed to set FIP VREX value.");
            return ERROR;
        }
        // Done for a new unit address even when no floating address is configured.
        int rc = GATEWAY_reset(st.ip_id.load());
        if (rc != OK)
            log_err("Failed to reset GATEWAY");
        return rc;
    }
    default:
        return OK;
    }
}

// The extra gratuitous ARPs after an activation: none in the two passes after it, then one
// a pass. Under the notify mutex.
void additional_garp(ENTITY_ID id, uint32_t address)
{
    // Nothing is sent unless the last change on this unit was a completed activation; a removal
    // clears both values.
    if (st.garp_left.load() <= 0 || st.garp_flag.load() != 1)
        return;
    int left = st.garp_left.load();
    if (left <= st.garp_count.load()) {
        DM_LogMsg(id, DEBUG_FIP, "Sending aditional GARP - left %d\n", left);
        std::string a;
        if (fip::to_text(address, &a) != OK) {
            log_err("Sending aditional GARP failed, (failed convert IP to str) fip = 0x%08X\n", address);
        } else {
            const char *const garp[] = {"arping", "-q", "-U", "-c", "1", "-I", "eth1", a.c_str(), nullptr};
            int res = fip::run(garp, nullptr);
            DM_LogMsg(id, DEBUG_FIP, "Sending aditional GARP: %s ( 0x%08X ) res=%d\n", a.c_str(), address, res);
            if (res != 0)
                log_err("Sending aditional GARP failed, errno %d, res %d\n<%s-%s>\n", errno, res, "eth1", a.c_str());
            DM_LogMsg(id, DEBUG_FIP, "Sending aditional GARP succeded, errno %d, res %d\n<%s-%s>\n", errno, res, "eth1",
                      a.c_str());
        }
    }
    // Counts down whether or not the ARP went out, so failures cannot prolong the series.
    st.garp_left--;
}

// A pass while switching is locked.
int locked_pass(ENTITY_ID id, uint32_t address, uint32_t role, uint32_t unlock_threshold)
{
    // The tick comes first, so the first pass after the timer is set to 60 sees 59. Both roles use
    // that value to move the address once per lock period rather than in each pass.
    FIP_UpdateLockTimerTick();
    int timer = lock_timer();
    if (role == 0) {
        if (timer == LOCK_SECONDS - 1) {
            DM_LogMsg(id, DEBUG_FIP, "FIP_Compute: Timer Locked - DECISION Activate FIP.\n");
            // Role 0 takes the address for the lock period whatever its protection mode; the other
            // role drops it below.
            if (FIP_HandleFIPChange(1, address) != OK)
                log_err("FIP_Compute: FIP_HandleFIPChange returned ERROR\n");
            std::lock_guard<std::mutex> g(st.notify);
            clear_history();
        }
        // Renewed in each locked pass, so that the first ordinary pass after the lock finds a move
        // to handle and places the address by the mode of that moment.
        return set_pending(1);
    }
    if (timer == LOCK_SECONDS - 1) {
        DM_LogMsg(id, DEBUG_FIP, "FIP_Compute: Timer Locked - REPORTER Deactivate FIP.\n");
        if (FIP_HandleFIPChange(0, address) != OK)
            log_err("FIP_Compute: FIP_HandleFIPChange returned ERROR\n");
    }
    bool unlock = false;
    {
        std::lock_guard<std::mutex> g(st.notify);
        // Moves seen during the lock are counted but not followed; the count decides below whether
        // switching has calmed down.
        account(st.pending > 0 ? st.pending : 0);
        st.pending = 0;
        // The timer values 59 down to 0 make 60 passes, which fill the 60 slots of the long window
        // exactly once before the first decision.
        st.index = (st.index + 1) % st.window;
        // The sum must be below the threshold: with 12, eleven moves in the window unlock and
        // twelve keep the lock.
        if (timer == 0 && st.sum < int(unlock_threshold)) {
            // Cleared before the window shrinks: slots 10 to 59 are out of reach of the short
            // window, and their counts would stay in the sum for good.
            clear_history();
            // One move by hand, so that the next pass puts the address where the current mode
            // wants it.
            st.pending = 1;
            st.window = WINDOW;
            unlock = true;
        }
    }
    if (timer != 0)
        return OK;
    if (unlock) {
        DM_LogMsg(id, DEBUG_FIP, "Floating IP: switching unlocked\n");
        DM_AlarmSetByName(id, LOCK_ALARM, 0, ALARM_CLEAR);
        return OK;
    }
    DM_LogMsg(id, DEBUG_FIP, "Floating IP: switching locked for 1 additional minute\n");
    // Goes through the command, not straight to the timer, so that the mate's timer starts again
    // too. The history is kept, and the next decision looks at the latest 60 passes.
    if (CMD_ExecCommand(id, SET_LOCK_TIMER, SET_LOCK_TIMER) != OK) {
        log_err("FIP_Compute.Failed to execute FLOATING_IP_SET_LOCK_TIMER.");
        return ERROR;
    }
    return OK;
}

// The number tells in the debug log which exit of Compute was taken; rc passes through unchanged.
int compute_out(ENTITY_ID id, int where, int rc)
{
    DM_LogMsg(id, DM_DEBUG_COMPUTE, "FIP_Compute: Out <%d>\n", where);
    return rc;
}

// A working pass reads its settings, deals with the cases of no address, no carrying pair and a
// running lock, starts a lock if the moves came too often, and otherwise handles the pending moves
// and the extra ARPs.
int FIP_Compute(ENTITY_ID id)
{
    DM_LogMsg(id, DM_DEBUG_COMPUTE, "FIP_Compute: In <%d> [%u]\n", 1, unsigned(DM_GetTimeMs()));
    if (++st.pass < st.compute_period.load())
        return compute_out(id, 1, OK);
    st.pass = 0;
    uint32_t address = 0, lock_threshold = 0, unlock_threshold = 0, admin = 0, role = 0;
    if (DM_IntGetByName(id, FLOATING_IP, 0, &address, DO_DEF) != OK) {
        log_err("FIP_Compute. Failed to get FIP value.");
        return compute_out(id, 2, ERROR);
    }
    if (DM_IntGetByName(id, LOCK_THRESHOLD, 0, &lock_threshold, DO_DEF) != OK) {
        log_err("FIP_Compute. Failed to get LOCK_TRESHOLD VREX value.");
        return compute_out(id, 3, ERROR);
    }
    if (DM_IntGetByName(id, UNLOCK_THRESHOLD, 0, &unlock_threshold, DO_DEF) != OK) {
        log_err("FIP_Compute. Failed to get UNLOCK_TRESHOLD VREX value.");
        return compute_out(id, 4, ERROR);
    }
    if (mate_value("protection-admin", &admin) != OK) {
        log_err("FIP_Compute. Failed to get PROTECTION_ADMIN VREX value.");
        return compute_out(id, 5, ERROR);
    }
    if (mate_value("protection-role", &role) != OK) {
        log_err("FIP_Compute. Failed to get PROTECTION_ROLE VREX value.");
        return compute_out(id, 6, ERROR);
    }
    // Evaluated in the first of every five working passes: an address is configured but the
    // protection setting does not carry it.
    if (st.check_pass == 0)
        DM_AlarmSetByName(id, INVALID_CONF_ALARM, 0, address != 0 && !fip::carries(admin) ? ALARM_RAISE : ALARM_CLEAR);
    st.check_pass = (st.check_pass + 1) % 5;
    if (address == 0) {
        // Changes seen while there was no address moved nothing: a later address is placed
        // by its own set, not counted as switches.
        set_pending(0);
        FIP_SetLockTimerInternal(id, 0);
        DM_AlarmSetByName(id, LOCK_ALARM, 0, ALARM_CLEAR);
        return compute_out(id, 7, OK);
    }
    // The pending count is left alone here, so moves seen meanwhile are handled once the pair
    // carries the address.
    if (!fip::carries(admin))
        return compute_out(id, 8, OK);
    if (lock_timer() != 0)
        return compute_out(id, 9, locked_pass(id, address, role, unlock_threshold));

    bool lock = false;
    {
        std::lock_guard<std::mutex> g(st.notify);
        // Only role 1 starts a lock, so the two units do not both issue the command. With a
        // threshold of 5, five moves within the last ten passes are enough. The window test keeps
        // this from firing while the long window is in use.
        if (role == 1 && st.window == WINDOW && st.sum >= int(lock_threshold)) {
            clear_history();
            st.window = HISTORY;
            lock = true;
        }
    }
    if (lock) {
        // Alarm and command run after the mutex is released, as the engine may call back into the
        // hooks here.
        DM_AlarmSetByName(id, LOCK_ALARM, 0, ALARM_RAISE);
        DM_LogMsg(id, DEBUG_FIP, "Floating IP: switching locked for 1 minute\n");
        if (CMD_ExecCommand(id, SET_LOCK_TIMER, SET_LOCK_TIMER) != OK) {
            log_err("FIP_Compute.Failed to execute FLOATING_IP_SET_LOCK_TIMER.");
            return compute_out(id, 10, ERROR);
        }
        return compute_out(id, 11, OK);
    }

    // The moves counted so far; the engine is asked without the lock, and moves the
    // notifications count meanwhile wait for the next pass.
    int seen = 0;
    {
        std::lock_guard<std::mutex> g(st.notify);
        seen = st.pending > 0 ? st.pending : 0;
    }
    int rc = OK;
    if (seen > 0) {
        // Several moves since the last pass end in one change, to the mode that holds now, though
        // each of them counts in the history.
        uint32_t mode = 0;
        if (mate_value("protection-mode", &mode) != OK) {
            log_err("FIP_Compute. Failed to get PROTECTION_MODE VREX value.");
            return compute_out(id, 12, ERROR);
        }
        // The unit already carrying the address (its first mode seen after a start, say) keeps it.
        rc = handle_change(mode == MATE_IDU_MODE_ACTIVE ? 1 : 0, address, true);
    }
    {
        std::lock_guard<std::mutex> g(st.notify);
        st.total += uint32_t(seen);
        // Passes without a move store 0, which is how older moves leave the window after ten
        // passes.
        account(seen);
        // Subtracted rather than set to 0: if 2 were seen and a third came during the change, 1
        // remains for the next pass.
        st.pending -= seen;
        // After a failure the index stays, and the next pass writes its own count over this slot.
        if (rc == OK)
            st.index = (st.index + 1) % st.window;
    }
    if (rc != OK) {
        log_err("FIP_Compute: FIP_HandleFIPChange returned ERROR\n");
        return compute_out(id, 13, ERROR);
    }
    // Reached in passes without a move too, which is what carries the countdown on after an
    // activation.
    additional_garp(id, address);
    return compute_out(id, 14, OK);
}

// ---------------------------------------------------------------------------------------
// Rows

const DM_INT_DESC floating_desc = {FIP_set, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
// The upper bound of 10 matches the short window, as the bound of 60 on the unlock threshold
// matches the long one.
const DM_INT_DESC lock_desc = {nullptr, nullptr, nullptr, 5, 1, 10, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC unlock_desc = {nullptr, nullptr, nullptr, 12, 1, 60, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC period_desc = {FIP_SetComputePeriod, nullptr, nullptr, 1, 1, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC garp_desc = {FIP_SetGarpRetries, nullptr, nullptr, GARP_RETRIES, 1, 10, 0, 0, nullptr, 0, nullptr};

const MK_PARAM params[] = {
    MK_Viewer(MK_Int(FLOATING_IP, "Floating IP", PARAM_PERSISTANCE, OPERATOR_LVL, &floating_desc), DM_ip_viewer),
    MK_Int(LOCK_THRESHOLD, "Floating IP Switch Threshold 1", PARAM_PERSISTANCE, INTERNAL_LVL, &lock_desc),
    MK_Int(UNLOCK_THRESHOLD, "Floating IP Switch Unlock Threshold", PARAM_PERSISTANCE, INTERNAL_LVL, &unlock_desc),
    MK_Int("floating-ip-compute-period", "Floating IP Switch Counter", MATE_SYNC_PARAM, INTERNAL_LVL, &period_desc),
    MK_Int("floating-ip-garp-retries", "Floating IP Garp Number of Retries", PARAM_PERSISTANCE, ADMIN_LVL, &garp_desc),
};

const DM_ALARM_DESC alarm_desc = {};
const MK_ALARM alarms[] = {
    MK_Alarm(LOCK_ALARM, &alarm_desc),
    MK_Alarm(INVALID_CONF_ALARM, &alarm_desc),
};

constexpr uint32_t PERMIT_CMD_ON_STBY = MATE_IDU_PERMIT_CMD_ON_STBY;

// The lock command carries the mate sync flag, since both units must lock together; the two debug
// commands act on the unit where they are given and are permitted on standby.
const MK_COMMAND commands[] = {
    {"show", "Show Floating IP debug info.", INTERNAL_LVL, PERMIT_CMD_ON_STBY, FIP_Show, nullptr},
    {"fip-debug-modify-ip", "Activate/Deactivate Floating IP.", INTERNAL_LVL, PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG,
     FIP_debug_modify_ip, FIP_debug_modify_ip_auto_complete},
    {SET_LOCK_TIMER, "Set Floating IP lock timer.", OPERATOR_LVL, MATE_SYNC_PARAM | CMD_FLAG_CONFIG_LOG,
     FIP_SetLockTimer, nullptr},
};

}  // namespace

// Must run before FLOATING_IP_create_instance, which refers to the type by its name.
int FLOATING_IP_create_entity()
{
    return MK_CreateType({FLOATING_IP_ADDRESS, "Floating IP", FIP_Init, nullptr, FIP_Compute, FIP_Notifications},
                         {{params, alarms, commands}});
}

int FLOATING_IP_create_instance(ENTITY_ID parent) { return DM_CreateInstance(FLOATING_IP_ADDRESS, parent, 0); }
