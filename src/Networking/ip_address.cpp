// The management addresses: eth1 (external), eth0 (shelf-internal), the slot aliases of
// the shelf's IP forwarding, the default route and the host name.
#include "Networking/ip_address.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"
#include "util/net_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

const char *const IP_ADDRESS = "ip-address";
const char *const FLOATING_IP = "/management/networking/floating-ip-address/floating-ip";
const char *const MATE_IP = "platform/mate-idu/mate-ip-address";
const char *const PROTECTION_ADMIN = "platform/mate-idu/protection-admin";
const char *const PROTECTION_MODE = "platform/mate-idu/protection-mode";
const char *const SNMP_VERSION = "/management/mng-protocols/snmp/version";
// The 1+1 and 2+0 kinds matter for slot forwarding: there slot 2 may forward as well, and the
// standby unit holds no slot aliases. 2+2 instead decides whether the slot addresses are shared
// with the mate. PROT_DISABLE is also the value taken when the unit has no mate module.
constexpr uint32_t PROT_1PLUS1 = 2, PROT_DISABLE = 3, PROT_2PLUS2 = 4, PROT_2PLUS0 = 5;
constexpr uint32_t MODE_ACTIVE = 0, MODE_STANDBY = 1;
constexpr uint32_t SNMP_V3 = 3;
constexpr uint32_t MASK_24 = 0xFFFFFF00;
constexpr int SLOTS = 6;
// Added to the slot number to form the alias of eth1, so slots 1 to 6 use eth1:71 to eth1:76 and
// stay clear of eth1:2, which carries the link-local address of slot 1.
constexpr int SLOT_ALIAS_BASE = 70;
constexpr int DM_ERR_FLOATING_IP = 9300;
constexpr int HOST_NAME_LEN = 100;
// The internal hardware address of slot n: this prefix, then 00 00 n.
const uint8_t INTERNAL_HW_PREFIX[3] = {0x02, 0x51, 0xC7};

// Set by the debug port notification and read by Compute: while true, an extension board lets
// Compute choose its default gateway.
bool follow_gateway = false;
// True until the address of eth1 has been read from the system once; after that hw_address_get
// answers from the stored parameter.
bool hw_address_unread = true;

int unexpected(const char *call, int line) { return MK_LogUnexpected("IP_Address", call, line); }

std::string dotted(uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool has_param(const char *type, const char *param) { return MK_UnitHas(type, param) == 1; }

// An optional source: a unit without its module reads `absent`.
int read_optional(const char *type, const char *param, const char *path, uint32_t absent, uint32_t *value)
{
    *value = absent;
    // The absent value is stored before this test, so a unit without the module gets a defined
    // value and OK, and callers need no separate case for it.
    if (!has_param(type, param))
        return OK;
    return DM_IntGet(path, value, DO_DEF);
}

int run(const char *const argv[]) { return NET_run(argv); }

// "ifconfig IF ADDRESS netmask MASK up"
int configure(ENTITY_ID id, const char *ifname, uint32_t address, uint32_t mask, const char *what)
{
    // The argument list below holds pointers into these two strings, so they have to live until
    // the command has run.
    std::string a = dotted(address), m = dotted(mask);
    const char *const argv[] = {"ifconfig", ifname, a.c_str(), "netmask", m.c_str(), "up", nullptr};
    DM_LogMsg(id, DM_DEBUG_NOTIFY, "%s/sbin/ifconfig %s %s netmask %s up\n", what, ifname, a.c_str(), m.c_str());
    int rc = run(argv);
    if (rc != 0)
        log_err("/sbin/ifconfig %s %s netmask %s up failed (%d)", ifname, a.c_str(), m.c_str(), rc);
    return rc;
}

int route_default(ENTITY_ID id, const char *verb, uint32_t gateway)
{
    // Kept in a local because the argument list points into it; verb is the route command's own
    // word, "add" or "del".
    std::string g = dotted(gateway);
    const char *const argv[] = {"route", verb, "default", "gw", g.c_str(), nullptr};
    DM_LogMsg(id, DM_DEBUG_NOTIFY, "GateWay %s: /sbin/route %s default gw %s\n",
              std::strcmp(verb, "add") == 0 ? "set" : "del", verb, g.c_str());
    if (run(argv) == -1) {
        log_err("/sbin/route %s default gw %s failed", verb, g.c_str());
        return ERROR;
    }
    return OK;
}

// Slot 3 gives 3 + 70 = 73, hence "eth1:73". Setting and removing an alias both take the name from
// here, so they cannot disagree about it.
std::string slot_alias(int slot) { return "eth1:" + std::to_string(slot + SLOT_ALIAS_BASE); }

void alias_down(const std::string &alias)
{
    // Taking down an alias that does not exist would make ifconfig fail, so callers may ask for a
    // removal without knowing whether the slot had been set up.
    if (NET_alias_present(alias.c_str()) != 1)
        return;
    const char *const argv[] = {"ifconfig", alias.c_str(), "down", nullptr};
    run(argv);
}

int protection_admin(uint32_t *admin) { return read_optional("mate-idu", "protection-admin", PROTECTION_ADMIN, PROT_DISABLE, admin); }
int protection_mode(uint32_t *mode) { return read_optional("mate-idu", "protection-mode", PROTECTION_MODE, MODE_ACTIVE, mode); }

// Slot forwarding runs on slot 1, and on slot 2 of a 1+1 or 2+0 pair; never under SNMP v3.
bool slot_may_forward()
{
    // Slot 1 qualifies whatever the protection is. Slot 2 needs admin 2 (1+1) or 5 (2+0); with
    // 2+2, or with no mate module, it does not forward. Slots 3 to 6 never do.
    int slot = IDC_BOARD_SlotId();
    uint32_t admin = PROT_DISABLE;
    protection_admin(&admin);
    return slot == 1 || (slot == 2 && (admin == PROT_1PLUS1 || admin == PROT_2PLUS0));
}

bool forwarding_allowed()
{
    // The slot is tested first, so the SNMP version is read only on a unit that could forward at
    // all. Without an SNMP module the version reads 0, which does not block forwarding.
    if (!slot_may_forward())
        return false;
    uint32_t version = 0;
    read_optional("snmp", "version", SNMP_VERSION, 0, &version);
    return version != SNMP_V3;
}

enum ForwardAction { FORWARD_UPDATE, FORWARD_REMOVE };

// Brings one slot alias in line with the present state: it is set up, or taken down when the
// address is 0, the caller asks for removal, or the conditions below are not met. A failing
// ifconfig is logged and the result is still OK, so one slot does not stop a pass over the others.
int IP_Forwarding_update(ENTITY_ID id, int slot, uint32_t address, ForwardAction action)
{
    std::string alias = slot_alias(slot);
    if (action == FORWARD_REMOVE || address == 0) {
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "Try to remove ip[%d] = %s, action = %d", slot, dotted(address).c_str(),
                  int(action));
        alias_down(alias);
        return OK;
    }
    // These starting values describe a lone active unit. Without a shelf manager alive stays 1, so
    // the slot counts as populated. A failed read below is logged and the decision still goes
    // ahead.
    uint32_t alive = 1, mate = 0, admin = PROT_DISABLE, mode = MODE_ACTIVE, own = 0;
    if (has_param("shelf-manager", "alive-slot-population")) {
        std::string path = "platform/shelf-manager/alive-slot-population[" + std::to_string(slot) + "]";
        if (DM_IntGet(path.c_str(), &alive, DO_DEF) != OK)
            unexpected("DM_IntGet(ALIVE_SLOT_POPULATION)", __LINE__);
    }
    if (read_optional("mate-idu", "mate-ip-address", MATE_IP, 0, &mate) != OK)
        unexpected("DM_IntGet(MATE_IDU_MATE_IP_ADDRESS)", __LINE__);
    if (protection_admin(&admin) != OK || protection_mode(&mode) != OK)
        unexpected("DM_IntGet(MATE_IDU_PROTECTION)", __LINE__);
    // The unit's own management address is needed because a slot entry may legitimately equal it:
    // slots_ip_test accepts that for the unit's own slot.
    if (DM_IntGetByName(id, IP_ADDRESS, 0, &own, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, IP_ADDRESS)", __LINE__);
    // An address the unit already has on eth1 must not be put on an alias as well, and an
    // unpopulated slot gets none. In a 1+1 or 2+0 pair the mate's address is left out too, and the
    // standby unit sets nothing. Example: admin 2 and mode 1 give wanted = false for every slot,
    // so a switch to standby clears the aliases.
    bool wanted = address != own && alive == 1;
    if (admin == PROT_1PLUS1 || admin == PROT_2PLUS0)
        wanted = wanted && address != mate && mode != MODE_STANDBY;
    if (!wanted) {
        alias_down(alias);
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "IP is not set for instance[%d] = %s, protection = %u", slot,
                  dotted(address).c_str(), admin);
        return OK;
    }
    // The old alias is removed before the new address is given, so a changed address starts from a
    // clean interface. No "up" is needed in the command, since ifconfig activates an interface
    // when it assigns an address.
    alias_down(alias);
    std::string a = dotted(address);
    const char *const argv[] = {"ifconfig", alias.c_str(), a.c_str(), nullptr};
    if (run(argv) != 0)
        log_err("Failed to set ip[%d] = %s", slot, a.c_str());
    return OK;
}

void update_all_slots(ENTITY_ID id, ForwardAction action)
{
    // Slots without an address, or whose address cannot be read, are passed over, so a removal
    // pass here touches the slots that have a stored address. The switch to SNMP v3 does not use
    // this pass; it takes down the aliases by slot number.
    for (int slot = 1; slot <= SLOTS; slot++) {
        uint32_t address = 0;
        if (DM_IntGetByName(id, "slots-ip-address", slot, &address, DO_DEF) == OK && address != 0)
            IP_Forwarding_update(id, slot, address, action);
    }
}

// ---------------------------------------------------------------------------------------
// Hooks

// eth1 with its address and mask (one of them new), then the default route again outside
// Init, since the interface change dropped it.
int external_set(ENTITY_ID id, uint32_t address, uint32_t mask, const char *what)
{
    // The mask or address not being changed comes from the caller, which reads it from the stored
    // parameters; ifconfig is given both together.
    int rc = configure(id, "eth1", address, mask, what);
    if (rc != 0)
        return rc;
    // During Init the gateway is left alone here, because Init applies it itself on a warm start.
    // Later, GATEWAY_reset is needed for the unit to keep its default route after an address or
    // mask change.
    if (GLOBAL_IsEntityInInit(id) != 1 && GATEWAY_reset(id) != OK)
        return unexpected("GATEWAY_reset(id)", __LINE__);
    return OK;
}

int ip_address_set(ENTITY_ID id, int, uint32_t address)
{
    // The hook receives just the new address, so the stored mask is fetched to complete the
    // command. subnet_mask_set is the mirror image, fetching the stored address.
    uint32_t mask = 0;
    if (DM_IntGetByName(id, "subnet-mask", 0, &mask, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SUBNET_MASK)", __LINE__);
    return external_set(id, address, mask, "IP set: ");
}

int subnet_mask_set(ENTITY_ID id, int, uint32_t mask)
{
    uint32_t address = 0;
    if (DM_IntGetByName(id, IP_ADDRESS, 0, &address, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, IP_ADDRESS)", __LINE__);
    return external_set(id, address, mask, "Mask set: ");
}

int internal_ip_set(ENTITY_ID id, int, uint32_t address)
{
    // Unlike eth1, eth0 is configured without touching the default route afterwards.
    uint32_t mask = 0;
    if (DM_IntGetByName(id, "internal-subnet-mask", 0, &mask, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, INTERNAL_SUBNET_MASK)", __LINE__);
    return configure(id, "eth0", address, mask, "Internal IP set: ");
}

int internal_mask_set(ENTITY_ID id, int, uint32_t mask)
{
    uint32_t address = 0;
    if (DM_IntGetByName(id, "internal-ip-address", 0, &address, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, INTERNAL_IP_ADDRESS)", __LINE__);
    return configure(id, "eth0", address, mask, "Internal IP set: ");
}

int internal_hw_set(ENTITY_ID id, int, int, const void *)
{
    // Once the entity is ready the hardware address is fixed and a set is refused. Before that a
    // value is accepted without any action on the interface; Init programs eth0 itself.
    if (GLOBAL_IsEntityReady(id) == 1) {
        log_err("ip-address: trying to change non-settable %s", "internal-hw-address");
        return ERROR;
    }
    return OK;
}

int gateway_set(ENTITY_ID id, int, uint32_t gateway)
{
    // The previous gateway is read from memory, which relies on this hook running before the new
    // value is stored. GATEWAY_reset depends on the same order.
    uint32_t old = 0;
    DM_IntGetByName(id, "default-gateway", 0, &old, DO_MEM);
    DM_LogMsg(id, DM_DEBUG_NOTIFY, "GateWay set debug: new value=%u,old value=%u\n", gateway, old);
    bool init = GLOBAL_IsEntityInInit(id) == 1;
    // The new route is added before the old one is deleted, so a change from A to B does not pass
    // through a moment without a default route. During Init the route is added even if the value
    // equals the stored one, which lets a self-set of the parameter install the stored gateway. A
    // failed route command is logged but does not fail the set.
    if (gateway != 0 && (init || gateway != old))
        route_default(id, "add", gateway);
    // Skipped in Init, and when there was no gateway before. Setting 0 over A therefore comes down
    // to "route del default gw A" alone.
    if (!init && gateway != old && old != 0)
        route_default(id, "del", old);
    return OK;
}

int slots_ip_set(ENTITY_ID id, int slot, uint32_t address)
{
    // Clearing an entry by writing 0 takes its alias down, while another address has its alias
    // re-evaluated at once. The hook returns OK whatever came of the alias.
    IP_Forwarding_update(id, slot, address, address != 0 ? FORWARD_UPDATE : FORWARD_REMOVE);
    return OK;
}

int floating_ip(uint32_t *value) { return read_optional("floating-ip-address", "floating-ip", FLOATING_IP, 0, value); }

int ip_address_test(ENTITY_ID id, int, uint32_t address)
{
    // Stored values are accepted unchecked while the entity initialises; the comparisons below
    // apply to later changes.
    if (GLOBAL_IsEntityInInit(id) == 1)
        return OK;
    int result = OK;
    uint32_t floating = 0;
    if (floating_ip(&floating) != OK)
        return unexpected("DM_IntGet(FLOATING_IP)", __LINE__);
    // Floating address 0 means there is none, so the comparison is skipped for it. The refusal
    // also leaves its own error code for the user, and the slot check below still runs.
    if (floating != 0 && address == floating) {
        DM_ErrnoSet(0);
        DM_ErrnoSet(DM_ERR_FLOATING_IP);
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "Failed to set External IP: IP value is equal to the Floating IP.\n");
        result = ERROR;
    } else {
        uint32_t mask = 0, internal_mask = 0;
        if (DM_IntGetByName(id, "subnet-mask", 0, &mask, DO_DEF) != OK ||
            DM_IntGetByName(id, "internal-subnet-mask", 0, &internal_mask, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(id, SUBNET_MASK)", __LINE__);
        if ((IP_ADDRESS_GetSlotInternalIp(2) & internal_mask) == (address & mask)) {
            DM_LogMsg(id, DM_DEBUG_NOTIFY, "External IP test failure for IP(hex): %x\n", address);
            result = ERROR;
        }
    }
    int own = IDC_BOARD_SlotId();
    for (int slot = 1; slot <= SLOTS; slot++) {
        // The unit's own slot entry may hold the same address as the unit, so it is no conflict.
        // An equal address in another slot's entry is.
        if (slot == own)
            continue;
        uint32_t other = 0;
        if (DM_IntGetByName(id, "slots-ip-address", slot, &other, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(id, SLOTS_IP_ADDRESS)", __LINE__);
        if (other != 0 && other == address) {
            DM_LogMsg(id, DM_DEBUG_NOTIFY, "Failed to test %s: slot[%d] already has this IP. \n",
                      dotted(address).c_str(), slot);
            return ERROR;
        }
    }
    return result;
}

int slots_ip_test(ENTITY_ID id, int slot, uint32_t address)
{
    // Address 0 clears a slot and has nothing to collide with, so it is accepted before any of the
    // reads.
    if (GLOBAL_IsEntityInInit(id) == 1 || address == 0)
        return OK;
    uint32_t floating = 0, mate = 0, own = 0, mask = 0;
    if (floating_ip(&floating) != OK)
        return unexpected("DM_IntGet(FLOATING_IP)", __LINE__);
    if (read_optional("mate-idu", "mate-ip-address", MATE_IP, 0, &mate) != OK)
        unexpected("DM_IntGet(MATE_IDU_MATE_IP_ADDRESS)", __LINE__);
    if (DM_IntGetByName(id, IP_ADDRESS, 0, &own, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, IP_ADDRESS)", __LINE__);
    std::string a = dotted(address);
    int unit_slot = IDC_BOARD_SlotId();
    if (floating != 0 && address == floating) {
        DM_LogMsg(id, DM_DEBUG_NOTIFY,
                  "Failed to test slot-ip-adress[%d]=%s. IP value is equal to the Floating IP.\n", slot, a.c_str());
        return ERROR;
    }
    // The mate's address belongs in the mate's slot and nowhere else. An unknown mate address
    // reads 0 and disables the check.
    if (mate != 0 && address == mate && slot != IDC_BOARD_MateSlotId(unit_slot)) {
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "Failed to test slot-ip-adress[%d]=%s. IP value is equal to the Mate IP.\n",
                  slot, a.c_str());
        return ERROR;
    }
    // The same rule for the unit's own management address: it is accepted in the entry of the
    // unit's own slot and refused in the others.
    if (address == own && slot != unit_slot) {
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "slot-ip-adress[%d]=%s is equal to the Management IP.\n", slot, a.c_str());
        return ERROR;
    }
    if (DM_IntGetByName(id, "subnet-mask", 0, &mask, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SUBNET_MASK)", __LINE__);
    if ((address & mask) != (own & mask)) {
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "Failed to test slot-ip-adress[%d]=%s: different subnet. \n", slot,
                  a.c_str());
        return ERROR;
    }
    for (int other = 1; other <= SLOTS; other++) {
        uint32_t value = 0;
        // The entry being changed is skipped, so writing the same address to a slot again is no
        // duplicate. An entry that cannot be read is skipped as well.
        if (other == slot || DM_IntGetByName(id, "slots-ip-address", other, &value, DO_DEF) != OK)
            continue;
        if (value == address) {
            DM_LogMsg(id, DM_DEBUG_NOTIFY, "Failed to test slot-ip-adress[%d]=%s: slot[%d] already has this IP. \n",
                      slot, a.c_str(), other);
            return ERROR;
        }
    }
    return OK;
}

int hw_address_get(ENTITY_ID id, int, int len, void *dst)
{
    // The buffer has the 32-byte length of the parameter's row; the interface fills the front and
    // the rest stays zero.
    uint8_t mac[32] = {};
    if (!hw_address_unread)
        return DM_BufferGetByName(id, "hw-address", 0, len, dst, DO_MEM);
    if (MANAGEMENT_get_local_hw_address(mac, "eth1") != OK)
        return unexpected("MANAGEMENT_get_local_hw_address(eth1)", __LINE__);
    if (DM_BufferSetByName(id, "hw-address", 0, sizeof mac, mac, DO_MEM) != OK)
        return unexpected("DM_BufferSetByName(id, HW_ADDRESS, DO_MEM)", __LINE__);
    // Cleared only after both the read and the store have worked, so a failure leaves the next get
    // to try the interface again.
    hw_address_unread = false;
    // The caller's length bounds the copy, and so does the size of the local buffer, whichever is
    // smaller.
    std::memcpy(dst, mac, size_t(len) < sizeof mac ? size_t(len) : sizeof mac);
    return OK;
}

// Six bytes at the front of the buffer, "%02X:..." in views.
int mac_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint8_t *m = static_cast<uint8_t *>(value);
    if (dir == TO_INT) {
        // The text is parsed into a scratch array first, so text with fewer than six fields leaves
        // the stored bytes untouched.
        unsigned b[6] = {};
        if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            return ERROR;
        for (int i = 0; i < 6; i++)
            m[i] = uint8_t(b[i]);
        return OK;
    }
    if (len > 0)
        std::snprintf(text, size_t(len), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init, Compute, Notify

enum {
    // The order matters: IP_ADDRESS_notifications ignores start-up values for COOKIE_ALIVE_SLOT
    // and the cookies after it, while the four before it act on them. A new source must be placed
    // on the side of that line that suits it.
    COOKIE_PRODUCT_NAME = 1,
    COOKIE_HW_MODE,
    COOKIE_XC_ROLE,
    COOKIE_RFU_DEBUG_PORT,
    COOKIE_ALIVE_SLOT,
    COOKIE_PROTECTION_MODE,
    COOKIE_PROTECTION_ADMIN,
    COOKIE_OWN_ADDRESS,
    COOKIE_SNMP_VERSION,
};

// Each row ties a parameter to the cookie by which IP_ADDRESS_notifications recognises it. The
// entity also subscribes to its own address, because a slot alias must be dropped or restored when
// it comes to equal, or no longer equals, that address.
const MK_SUBSCRIPTION subscriptions[] = {
    {"inventory", "product-name", COOKIE_PRODUCT_NAME},
    {"idc-board", "hw-mode", COOKIE_HW_MODE},
    {"idc-board", "xc-role", COOKIE_XC_ROLE},
    {"rfu", "rfu-debug-port-admin", COOKIE_RFU_DEBUG_PORT, "/radio/rfu"},
    {"shelf-manager", "alive-slot-population", COOKIE_ALIVE_SLOT},
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
    {IP_ADDRESS, IP_ADDRESS, COOKIE_OWN_ADDRESS},
    {"snmp", "version", COOKIE_SNMP_VERSION},
};

// Slots 1 and 2 share their slot addresses with the mate only in a 2+2 pair.
void slots_mate_sync_flag()
{
    int slot = IDC_BOARD_SlotId();
    if (slot != 1 && slot != 2)
        return;
    uint32_t admin = PROT_DISABLE;
    protection_admin(&admin);
    // The sync bit is cleared first and then put back for 2+2, so the outcome depends on the
    // current protection alone and repeated calls are harmless. Outside 2+2 each unit of the pair
    // keeps its own list.
    uint32_t flags = DM_GetParamFlag(IP_ADDRESS, "slots-ip-address") & ~uint32_t(MATE_SYNC_PARAM);
    DM_SetParamFlag(IP_ADDRESS, "slots-ip-address", flags | (admin == PROT_2PLUS2 ? MATE_SYNC_PARAM : 0));
}

int init_step(bool ok, const char *what, int line)
{
    // Logs a failed step with its text and line and passes the outcome on. The caller records the
    // failure and continues, so one bad step does not prevent the later ones.
    if (!ok)
        log_err("(%s) in %s at %s line %d", what, "IP_ADDRESS_init", "IP_Address", line);
    return ok ? OK : ERROR;
}

int init_internal_hw_address(ENTITY_ID id)
{
    uint8_t mac[32] = {};
    if (IDC_BOARD_IsXc() == 1) {
        int slot = IDC_BOARD_SlotId();
        // Bytes 3 and 4 stay zero and the slot fills byte 5: slot 3 gives 02:51:C7:00:00:03, which
        // makes the address distinct within the shelf.
        std::memcpy(mac, INTERNAL_HW_PREFIX, 3);
        mac[5] = uint8_t(slot);
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "Internal phys addr set: /sbin/ifconfig eth0 hw ether %s\n", text);
        const char *const down[] = {"ifconfig", "eth0", "down", nullptr};
        const char *const hw[] = {"ifconfig", "eth0", "hw", "ether", text, nullptr};
        const char *const up[] = {"ifconfig", "eth0", "up", nullptr};
        // The interface goes down before its hardware address is changed, as many network drivers
        // demand, and comes up again afterwards. The || stops at the first command that fails.
        if (run(down) != 0 || run(hw) != 0 || run(up) != 0)
            return ERROR;
    }
    // Outside such a shelf no command is run and the stored value is zeros. The write goes to
    // memory without asking for the hook.
    return DM_BufferSetByName(id, "internal-hw-address", 0, sizeof mac, mac, DO_MEM);
}

int init_external_ip_address(ENTITY_ID id)
{
    int slot = IDC_BOARD_SlotId();
    if (IDC_BOARD_IsXc() != 1 || slot < 1 || slot > SLOTS)
        return OK;
    uint32_t admin = PROT_DISABLE;
    protection_admin(&admin);
    // Slot 2 of a 1+1 or 2+0 pair keeps its configured external address instead of getting a
    // link-local one.
    if (slot == 2 && (admin == PROT_1PLUS1 || admin == PROT_2PLUS0))
        return OK;
    uint32_t address = IP_ADDRESS_GetMateLinkLocalIp(slot % 2);
    if (slot == 1) {
        if (configure(id, "eth1:2", address, MASK_24, "Internal Routing set: ") != 0)
            return ERROR;
        std::string net = dotted(address & MASK_24), mask = dotted(MASK_24);
        const char *const argv[] = {"route", "add", "-net", net.c_str(), "netmask", mask.c_str(), "dev", "eth1:2",
                                    nullptr};
        if (run(argv) != 0)
            log_err("ERROR in writing ip %s subnet %s to routing table - propably entry allready exists",
                    net.c_str(), mask.c_str());
        return OK;
    }
    const uint32_t flags = DO_MEM | DO_HOOK | DO_NOTIFY;
    // The mask is set before the address, so that ip_address_set finds the new mask when its hook
    // reads it. Both reach eth1 through the parameter hooks rather than a direct ifconfig.
    if (DM_IntSetByName(id, "subnet-mask", 0, MASK_24, flags) != OK ||
        DM_IntSetByName(id, IP_ADDRESS, 0, address, flags) != OK)
        return ERROR;
    return OK;
}

int IP_ADDRESS_init(ENTITY_ID id)
{
    int result = OK;
    // Every step is tried even after a failure; one failed step is enough to make the final result
    // ERROR.
    auto step = [&result](bool ok, const char *what, int line) {
        if (init_step(ok, what, line) != OK)
            result = ERROR;
    };
    step(MK_Subscribe(id, subscriptions) == OK, "IP_ADDRESS_init_subscribe(id)", __LINE__);
    bool warm = GLOBAL_IsWarmStart() == 1;
    if (warm) {
        // On a warm start the stored address and gateway are written onto themselves so that their
        // hooks run and program the system.
        step(DM_SetParamSelf(id, IP_ADDRESS, 0, DO_HOOK) == OK, "DM_SetParamSelf(IP_ADDRESS)", __LINE__);
        step(DM_SetParamSelf(id, "default-gateway", 0, DO_HOOK) == OK, "DM_SetParamSelf(DEFAULT_GATEWAY)", __LINE__);
    }
    step(init_internal_hw_address(id) == OK, "IP_ADDRESS_init_internal_hw_address(id)", __LINE__);
    int slot = IDC_BOARD_SlotId();
    uint32_t internal = IP_ADDRESS_GetSlotInternalIp(IDC_BOARD_IsXc() == 1 ? slot : 1);
    step(DM_IntSetByName(id, "internal-ip-address", 0, internal, DO_MEM | DO_HOOK | DO_NOTIFY) == OK,
         "DM_IntSetByName(INTERNAL_IP_ADDRESS)", __LINE__);
    step(init_external_ip_address(id) == OK, "IP_ADDRESS_init_external_ip_address(id)", __LINE__);
    slots_mate_sync_flag();
    // Where forwarding is not allowed the slot address parameter is closed to the user; the
    // notification handler opens it again when the SNMP version leaves v3.
    if (!forwarding_allowed())
        step(DM_InhibitParam(id, "slots-ip-address") == OK, "DM_InhibitParam(SLOTS_IP_ADDRESS)", __LINE__);
    update_all_slots(id, FORWARD_UPDATE);
    if (IDC_BOARD_IsXcExtension() == 1) {
        DM_LogMsg(id, DM_DEBUG_INIT, "IP_ADDRESS_init: Set GateWay value to 0 for the extension slot");
        // Written to memory without the hook, so no route command results. Compute may give the
        // extension a gateway later.
        step(DM_IntSetByName(id, "default-gateway", 0, 0, DO_MEM) == OK, "DM_IntSetByName(DEFAULT_GATEWAY)",
             __LINE__);
    }
    if (warm) {
        // The steps above have reconfigured the interfaces, which can drop routes, so the stored
        // gateway is applied a second time. On an extension it is 0 by now and adds nothing.
        step(DM_SetParamSelf(id, "default-gateway", 0, DO_HOOK) == OK, "DM_SetParamSelf(DEFAULT_GATEWAY)", __LINE__);
        log_pri(LOG_INFO, "set default gateway because of warm reset");
    }
    return result;
}

// An extension that reaches the outdoor unit's debug port through the shelf routes by the
// active main unit.
int IP_ADDRESS_compute(ENTITY_ID id)
{
    // Main boards, and extensions whose debug port is not in the following mode, keep the gateway
    // they have.
    if (!follow_gateway || IDC_BOARD_IsXcExtension() != 1)
        return OK;
    uint16_t admin = 0, mode = 0;
    if (HW_API_XC_Read_Prot_Admin_And_Mode(&admin, &mode) != OK)
        return unexpected("HW_API_XC_Read_Prot_Admin_And_Mode", __LINE__);
    uint32_t wanted = IP_ADDRESS_GetSlotInternalIp((mode & 0x20) ? 2 : 1), current = 0;
    if (DM_IntGetByName(id, "default-gateway", 0, &current, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, DEFAULT_GATEWAY)", __LINE__);
    // Writing just on a difference keeps repeated Compute passes from running the route command.
    // The hook adds the new route and then deletes the old one.
    if (wanted != current && DM_IntSetByName(id, "default-gateway", 0, wanted, DO_MEM | DO_HOOK) != OK)
        return unexpected("DM_IntSetByName(id, DEFAULT_GATEWAY)", __LINE__);
    return OK;
}

const char *const ADDRESS_PARAMS[] = {IP_ADDRESS, "subnet-mask", "default-gateway"};

void address_params(ENTITY_ID id, bool open)
{
    // A failure on one parameter is logged and the others are still handled.
    for (const char *name : ADDRESS_PARAMS)
        if ((open ? DM_UninhibitParam(id, name) : DM_InhibitParam(id, name)) != OK)
            unexpected(open ? "DM_UninhibitParam" : "DM_InhibitParam", __LINE__);
}

int IP_ADDRESS_notifications(ENTITY_ID id, ENTITY_ID, const char *, int index, uint32_t cookie, int type,
                             void *data)
{
    if (type != NOTIFY_SET)
        return ERROR;
    auto *set = static_cast<DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr)
        return ERROR;
    // The engine's start-up pass of stored values is no change to act on.
    if (cookie >= COOKIE_ALIVE_SLOT && (set->flags & 1) != 0)
        return OK;
    uint32_t value = 0;
    // The product name is text and is not read as a number. Data shorter than four bytes leaves
    // value 0.
    if (cookie != COOKIE_PRODUCT_NAME && set->len >= 4)
        std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case COOKIE_PRODUCT_NAME: {
        char name[HOST_NAME_LEN + 1] = {};
        // At most 100 bytes are copied into a zeroed array of 101, so the name is terminated even
        // if the sender's data is not.
        std::memcpy(name, set->data, set->len < HOST_NAME_LEN ? set->len : HOST_NAME_LEN);
        if (NET_sethostname(name) != OK)
            log_err("sethostnameto %s failed, errno=%s", name, std::strerror(errno));
        return OK;
    }
    case COOKIE_HW_MODE:
        // Mode 0 opens the address parameters; other modes leave them as they are. The role below
        // both opens and closes them.
        if (value == 0)
            address_params(id, true);
        return OK;
    case COOKIE_XC_ROLE:
        address_params(id, value == 0);
        return OK;
    case COOKIE_RFU_DEBUG_PORT:
        if (IDC_BOARD_IsXcExtension() != 1)
            return OK;
        // Here the mode is only recorded: the next Compute picks the gateway. Leaving the mode
        // sets gateway 0, whose hook deletes the route Compute had installed.
        follow_gateway = value == 2;
        if (!follow_gateway && DM_IntSetByName(id, "default-gateway", 0, 0, DO_MEM | DO_HOOK) != OK)
            return unexpected("DM_IntSetByName(id, DEFAULT_GATEWAY)", __LINE__);
        return OK;
    case COOKIE_ALIVE_SLOT: {
        uint32_t address = 0;
        // index is the slot whose population changed. A slot without a stored address has no alias
        // to bring up.
        if (!forwarding_allowed() || DM_IntGetByName(id, "slots-ip-address", index, &address, DO_DEF) != OK ||
            address == 0)
            return OK;
        DM_LogMsg(id, DM_DEBUG_NOTIFY, "%s: slot %d is %u", "IP_ADDRESS_notifications", index, value);
        return IP_Forwarding_update(id, index, address, value == 1 ? FORWARD_UPDATE : FORWARD_REMOVE);
    }
    case COOKIE_PROTECTION_MODE:
        // On becoming active the unit puts up the slot aliases, and otherwise it takes them down,
        // so that two units of a pair do not hold the same addresses.
        if (forwarding_allowed())
            update_all_slots(id, value == MODE_ACTIVE ? FORWARD_UPDATE : FORWARD_REMOVE);
        return OK;
    case COOKIE_PROTECTION_ADMIN:
        slots_mate_sync_flag();
        return OK;
    case COOKIE_OWN_ADDRESS:
        if (forwarding_allowed())
            update_all_slots(id, FORWARD_UPDATE);
        return OK;
    case COOKIE_SNMP_VERSION:
        // Tests the slot alone, not forwarding_allowed, because the new version in value is what
        // decides here. The change to v3 has to be handled too, in order to clear the aliases.
        if (!slot_may_forward())
            return OK;
        if (value == SNMP_V3) {
            // Works by slot number without reading the stored addresses, so the aliases go while
            // the configured list is kept for a later return from v3.
            for (int slot = 1; slot <= SLOTS; slot++)
                alias_down(slot_alias(slot));
            return DM_InhibitParam(id, "slots-ip-address");
        }
        update_all_slots(id, FORWARD_UPDATE);
        return DM_UninhibitParam(id, "slots-ip-address");
    default:
        return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Rows

const uint8_t zero_mac[32] = {};
const DM_INT_DESC ip_desc = {ip_address_set, nullptr, ip_address_test, 0xC0A80101, 0, 0xFFFFFFFF, 0, 0, nullptr, 0,
                             nullptr};
const DM_BUFFER_DESC internal_hw_desc = {32, internal_hw_set, nullptr, nullptr, zero_mac, 0, nullptr};
const DM_INT_DESC internal_ip_desc = {internal_ip_set, nullptr, nullptr, 0xC0000201, 0, 0xFFFFFFFF, 0, 0, nullptr, 0,
                                      nullptr};
const DM_INT_DESC mask_desc = {subnet_mask_set, nullptr, nullptr, MASK_24, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC internal_mask_desc = {internal_mask_set, nullptr, nullptr, MASK_24, 0, 0xFFFFFFFF, 0, 0, nullptr, 0,
                                        nullptr};
const DM_INT_DESC gateway_desc = {gateway_set, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC hw_desc = {32, nullptr, hw_address_get, nullptr, zero_mac, 0, nullptr};
const DM_INT_DESC slots_desc = {slots_ip_set, nullptr, slots_ip_test, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};

constexpr uint32_t SYNCED = PARAM_PERSISTANCE | MATE_SYNC_PARAM;

// The slot addresses are not marked for mate sync here because slots_mate_sync_flag decides that
// at run time. The internal hardware address is not persistent, as Init builds it each time, and
// hw-address is obtained through its get hook.
const MK_PARAM params[] = {
    MK_Viewer(MK_Int(IP_ADDRESS, "IP address", SYNCED, OPERATOR_LVL, &ip_desc), DM_ip_viewer),
    MK_Viewer(MK_Buffer("internal-hw-address", "Internal HW address", 0, INTERNAL_LVL, &internal_hw_desc), mac_viewer),
    MK_Viewer(MK_Int("internal-ip-address", "Internal IP address", SYNCED, INTERNAL_LVL, &internal_ip_desc),
              DM_ip_viewer),
    MK_Viewer(MK_Int("subnet-mask", "Subnet mask", SYNCED, OPERATOR_LVL, &mask_desc), DM_ip_viewer),
    MK_Viewer(MK_Int("internal-subnet-mask", "Internal Subnet mask", SYNCED, INTERNAL_LVL, &internal_mask_desc),
              DM_ip_viewer),
    MK_Viewer(MK_Int("default-gateway", "Default gateway", SYNCED, OPERATOR_LVL, &gateway_desc), DM_ip_viewer),
    MK_Viewer(MK_Buffer("hw-address", "Hw address", PARAM_GETBYHOOK, RO_LVL, &hw_desc), mac_viewer),
    MK_Viewer(MK_Int("slots-ip-address", "IP-forwarding feature", PARAM_PERSISTANCE, OPERATOR_LVL, &slots_desc, SLOTS),
              DM_ip_viewer),
};

}  // namespace

int GATEWAY_reset(ENTITY_ID id)
{
    uint32_t gateway = 0;
    if (DM_IntGetByName(id, "default-gateway", 0, &gateway, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, DEFAULT_GATEWAY, DO_MEM)", __LINE__);
    if (gateway == 0)
        return OK;
    // Writing the same gateway back would do nothing outside Init, since gateway_set compares it
    // with the stored value. Passing through 0 makes the hook see two changes: G to 0 deletes the
    // route, then 0 to G adds it. The local copy carries G across the first write.
    if (DM_IntSetByName(id, "default-gateway", 0, 0, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, DEFAULT_GATEWAY, 0)", __LINE__);
    DM_LogMsg(id, DM_DEBUG_NOTIFY, "GATEWAY_reset to: %u\n", gateway);
    if (DM_IntSetByName(id, "default-gateway", 0, gateway, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(id, DEFAULT_GATEWAY)", __LINE__);
    return OK;
}

int MANAGEMENT_get_local_hw_address(uint8_t *out, const char *ifname)
{
    return NET_get_hw_address(ifname, out) == 0 ? OK : ERROR;
}

int IP_ADDRESS_create_entity()
{
    return MK_CreateType({IP_ADDRESS, "IP address", IP_ADDRESS_init, nullptr, IP_ADDRESS_compute,
                          IP_ADDRESS_notifications},
                         {{params}});
}

int IP_ADDRESS_create_instance(ENTITY_ID parent)
{
    return DM_CreateInstance(IP_ADDRESS, parent, 0);
}
