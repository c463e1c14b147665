// The unit's identity on the protection FPGA's mate channel, and what the channel tells of
// the mate: cable, channel, the mate's MAC and IP address.
#define DM_LOG_FILE "Mate_COM"
#include "Mate_IDU/mate_idu_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t DEBUG_COM = 0x4000;
constexpr uint16_t PROTECTION_VLAN = 4092;
constexpr uint32_t LINK_LOCAL_EVEN = 0xA9FE0004, LINK_LOCAL_ODD = 0xA9FE0003;  // 169.254.0.4 / .3
constexpr int MAC_LEN = 6;

// State of the last completed check: 1 is a missing cable or a failed channel, 0 a good one. Both
// start at 1, so the first good check logs a change.
uint8_t last_cable = 1, last_channel = 1;
// The mate's address from the last check that read it in full, zeros before that. Losing the cable
// does not clear it; MATE_COM_clear_mate_info and MATE_COM_init do.
uint8_t mate_mac[MAC_LEN] = {};

// A unit without the networking module has no address of its own to give the FPGA: it keeps
// the identity the FPGA holds.
bool have_networking()
{
    ENTITY_ID net = 0;
    return DM_EntityFind("/management/networking/ip-address", &net) == OK;
}

int fail(const char *text)
{
    log_err("%s", text);
    return ERROR;
}

// Stores the mate's address pair in the parameters, MAC first; when that fails the IP address is
// not written.
int store_mate(ENTITY_ID id, const uint8_t *mac, uint32_t ip)
{
    // The parameter is written as 32 bytes while mac has only six, so the address is copied into a
    // zeroed buffer; passing mac itself would read past its end.
    uint8_t buf[32] = {};
    std::memcpy(buf, mac, MAC_LEN);
    if (DM_BufferSetByName(id, "mate-mac-address", 0, sizeof buf, buf, DO_DEF) != OK)
        return mate_log_unexpected("DM_BufferSetByName(id, mate-mac-address)", __LINE__);
    if (DM_IntSetByName(id, "mate-ip-address", 0, ip, DO_DEF) != OK)
        return mate_log_unexpected("DM_IntSetByName(id, mate-ip-address)", __LINE__);
    return OK;
}

}  // namespace

// Drops the colons and reads three 16-bit words: "00:0a:25:01:02:03" becomes 000a, 2501 and 0203.
// Each byte needs both its digits, since a dropped zero would shift the rest. Text that is empty
// or does not yield three words leaves mac untouched and still returns OK, so the caller must fill
// mac beforehand.
int MATE_COM_str_to_mac(uint8_t *mac, const char *text)
{
    std::string digits;
    for (const char *p = text; *p != '\0' && digits.size() < 16; p++)
        if (*p != ':')
            digits += *p;
    if (digits.empty())
        return OK;
    unsigned short w[3] = {};
    if (std::sscanf(digits.c_str(), "%04hx%04hx%04hx", &w[0], &w[1], &w[2]) != 3)
        return OK;
    for (int i = 0; i < 3; i++) {
        // The high byte goes first, so the bytes keep the order of the text: 0x2501 gives 0x25,
        // then 0x01.
        mac[2 * i] = uint8_t(w[i] >> 8);
        mac[2 * i + 1] = uint8_t(w[i]);
    }
    return OK;
}

// Chooses the address the FPGA announces for this unit: a link-local one by slot, or the address
// of the networking module. With neither to use, it returns OK without writing.
int MATE_COM_update_local_ip(ENTITY_ID id)
{
    uint32_t admin = 0, ip = 0;
    if (DM_IntGetByName(id, "protection-admin", 0, &admin, DO_DEF) != OK)
        return fail("MATE_COM: failed to get protection admin");
    if (IDC_BOARD_IsXc() == 1 && admin == 3)
        ip = IDC_BOARD_SlotId() % 2 == 0 ? LINK_LOCAL_EVEN : LINK_LOCAL_ODD;
    else if (!have_networking())
        return OK;
    else if (DM_IntGet("/management/networking/ip-address/ip-address", &ip, DO_DEF) != OK)
        return fail("MATE_COM: failed to get local ip address");
    DM_LogMsg(id, DEBUG_COM, "MATE_COM: WRITE LOCAL_IP ADDRESSES TO FPGA 0x%x\n", ip);
    if (HW_API_MATE_IDU_set_local_ip_address(ip) != OK) {
        log_err("MATE_COM: failed to write local_ip to fpga (0x%x)", ip);
        return ERROR;
    }
    return OK;
}

int MATE_COM_update_local_mac(ENTITY_ID id)
{
    // The networking module keeps the address as six bytes at the front of a 32-byte buffer.
    uint8_t buffer[32] = {};
    // Leaving here matters: going on would write a zero address over the identity the FPGA holds.
    if (!have_networking())
        return OK;
    if (DM_BufferGet("/management/networking/ip-address/hw-address", sizeof buffer, buffer, DO_DEF) != OK)
        return fail("MATE_COM: failed to get local mac address");
    uint8_t mac[MAC_LEN] = {};
    std::memcpy(mac, buffer, MAC_LEN);
    DM_LogMsg(id, DEBUG_COM, "MATE_COM: WRITE LOCAL_MAC ADDRESSES TO FPGA [%x-%x-%x-%x-%x-%x]\n", mac[0], mac[1], mac[2],
              mac[3], mac[4], mac[5]);
    if (HW_API_MATE_IDU_set_local_mac_address(mac) != OK) {
        log_err("MATE_COM: failed to write mac_address to fpga [%x-%x-%x-%x-%x-%x]", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
        return ERROR;
    }
    return OK;
}

// Resets both copies of the mate's identity, the one in memory and the parameters. The remembered
// cable and channel states are not touched.
int MATE_COM_clear_mate_info(ENTITY_ID id)
{
    DM_LogMsg(id, DEBUG_COM, "MATE_COM: CLEAR MATE INFO \n");
    std::memset(mate_mac, 0, sizeof mate_mac);
    return store_mate(id, mate_mac, 0);
}

// Each step must succeed before the next, and the communication bit is raised last. The channel
// thus opens only after the local identity, the VLAN and the cleared mate data are in place; a
// failure on the way leaves the bit unraised.
int MATE_COM_init(ENTITY_ID id)
{
    last_cable = last_channel = 1;
    std::memset(mate_mac, 0, sizeof mate_mac);
    // A unit without the networking module keeps the identity the FPGA holds.
    if (MATE_COM_update_local_ip(id) != OK)
        return mate_log_unexpected("MATE_COM_update_local_ip(id)", __LINE__);
    if (MATE_COM_update_local_mac(id) != OK)
        return mate_log_unexpected("MATE_COM_update_local_mac(id)", __LINE__);
    DM_LogMsg(id, DEBUG_COM, "MATE_COM: WRITE PROTECTION_VLAN TO FPGA %d\n", PROTECTION_VLAN);
    if (HW_API_MATE_IDU_set_protection_vlan(PROTECTION_VLAN) != OK) {
        log_err("MATE_COM: failed to write vlan_id to fpga (%d)", PROTECTION_VLAN);
        return mate_log_unexpected("MATE_COM_update_vlan(id)", __LINE__);
    }
    if (MATE_COM_clear_mate_info(id) != OK)
        return mate_log_unexpected("MATE_COM_clear_mate_info(id)", __LINE__);
    DM_LogMsg(id, DEBUG_COM, "MATE_COM: RAISE FPGA PROTECTION_COMMUNICATION_BIT\n");
    if (HW_API_MATE_IDU_set_protection_comm_bit(1) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_set_protection_comm_bit(TRUE)", __LINE__);
    return OK;
}

// One poll of the channel. The remembered states are updated only at the very end, so a check that
// returns early with an error leaves the previous ones in force, and the next check compares with
// them again.
int MATE_COM_check_status(ENTITY_ID id)
{
    uint8_t cable = 0, channel = last_channel;
    if (HW_API_MATE_IDU_get_cable_status(&cable) != OK)
        return mate_log_unexpected("HW_API_MATE_IDU_get_cable_status(&curr_cable_status)", __LINE__);
    if (cable > 1) {
        log_err("MATE_COM: invalid cable status %d \n", cable);
        return ERROR;
    }
    if (cable == 1) {
        if (cable != last_cable)
            DM_LogMsg(id, DEBUG_COM, "MATE_COM: CABLE_DISCONNECTED\n");
        // Without its cable the channel carries nothing, whatever it said before: the state
        // machine must see it down to leave the steady state and raise the pair's alarms.
        channel = 1;
    } else {
        if (cable != last_cable)
            DM_LogMsg(id, DEBUG_COM, "MATE_COM: CABLE_CONNECTED\n");
        if (HW_API_MATE_IDU_get_fpga_channel_status(&channel) != OK)
            return mate_log_unexpected("HW_API_MATE_IDU_get_fpga_channel_status(&channel)", __LINE__);
        if (channel != last_channel)
            DM_LogMsg(id, DEBUG_COM, channel != 0 ? "MATE_COM: FPGA_COMM_FAIL\n" : "MATE_COM: FPGA_COMM_OK \n");
        if (channel == 0) {
            uint8_t mac[MAC_LEN] = {};
            uint32_t ip = 0;
            if (HW_API_MATE_IDU_get_mate_mac_address(mac) != OK)
                return mate_log_unexpected("HW_API_MATE_IDU_get_mate_mac_address(mac)", __LINE__);
            // Four leading zero bytes are enough to count as reset. The check then returns ERROR
            // although the channel reads good, so a channel remembered as down stays down until
            // the mate shows an address.
            if (mac[0] == 0 && mac[1] == 0 && mac[2] == 0 && mac[3] == 0) {
                DM_LogMsg(id, DEBUG_COM, "MATE_COM: mate MAC address is reset\n");
                store_mate(id, mac, 0);
                return ERROR;
            }
            DM_LogMsg(id, DEBUG_COM, "MATE_COM: get mate_mac_addr [%x-%x-%x-%x-%x-%x] \n", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
            if (HW_API_MATE_IDU_get_mate_ip_address(&ip) != OK)
                return mate_log_unexpected("HW_API_MATE_IDU_get_mate_ip_address(&ip)", __LINE__);
            // Copied only after both the MAC and the IP address were read, so a failed read leaves
            // the earlier address in memory.
            std::memcpy(mate_mac, mac, MAC_LEN);
            if (store_mate(id, mac, ip) != OK)
                return ERROR;
            DM_LogMsg(id, DEBUG_COM, "MATE_COM: get mate_ip_addr 0x%x \n", ip);
        }
    }
    last_cable = cable;
    last_channel = channel;
    return OK;
}

// The value of the last completed check, without touching the hardware: 0 means the channel works.
// Before the first check it is 1.
uint8_t MATE_COM_get_fpga_channel_status() { return last_channel; }

// Points at the module's own array, which later checks and clears overwrite in place; a caller
// that needs a fixed value must copy the six bytes.
const uint8_t *MATE_COM_get_mate_mac_addr() { return mate_mac; }
