// The protection block, the multi-radio and radio-diversity registers and the wayside bits.
#include "hw/hw_api_prot.h"

#include "hw/hw_api.h"
#include "util/bytes.h"
#include "util/log.h"

#include <chrono>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

// Protection block registers (8-bit unless noted).
constexpr uint16_t PROT_STATUS = 0;
// Switch requests and the clear-change bits share this register: bits 7 to 2 carry requests, bits
// 1 and 0 are pulsed to clear.
constexpr uint16_t PROT_REQUESTS = 1;
// Each address fills consecutive 8-bit registers: local IP 3 to 6, local MAC 7 to 12, mate IP 14
// to 17, mate MAC 18 to 23. Register 13 lies between the two pairs, so a run that is one byte too
// long would hit it or a neighbouring address.
constexpr uint16_t PROT_LOCAL_IP = 3;
constexpr uint16_t PROT_LOCAL_MAC = 7;
constexpr uint16_t PROT_FRAME = 13;
constexpr uint16_t PROT_MATE_IP = 14;
constexpr uint16_t PROT_MATE_MAC = 18;
constexpr uint16_t PROT_TABLE_COMMAND = 24;
constexpr uint16_t PROT_TABLE_RESULT = 25;
constexpr uint16_t PROT_STATE = 28;
constexpr uint16_t PROT_REMOTE_SENT = 31;
constexpr uint16_t PROT_VLAN = 32;  // 16-bit
constexpr uint16_t PROT_ERRORS = 39;
constexpr uint16_t PROT_SWITCH_COUNTER = 41;
constexpr uint16_t PROT_IRQ_COUNTER = 42;
constexpr uint16_t PROT_ETH_TYPE = 43;  // 16-bit
constexpr uint16_t PROT_2P2 = 52;
constexpr uint8_t TABLE_STATUS_COMMAND = 3;
constexpr uint32_t PROT_EVENT = 0;
// Register 13: local values are written while bit 0 is clear, addresses read while bit 1
// is clear.
constexpr int FRAME_LOCAL_WRITE = 0;
constexpr int FRAME_ADDRESS = 1;
constexpr int IP_LEN = 4;
constexpr int MAC_LEN = 6;
// This is a minimum width, as sleep_for may return later than asked.
constexpr auto PULSE = std::chrono::microseconds(100);

// The cross-connect FPGA's LIU force register: bit 15 clear forces the LIUs.
constexpr uint16_t XC_LIU_FORCE = 170;
// The sense is inverted: a set bit means the LIUs are not forced.
constexpr uint16_t LIU_NOT_FORCED = 0x8000;

// Common block: multi-radio and radio diversity.
constexpr uint16_t MR_ADMIN = 700;
constexpr uint16_t MR_FAULTS = 701;
constexpr uint16_t MR_STATUS = 702;
constexpr uint16_t RD_FRAMING = 703;
constexpr uint16_t RD_CONTROL = 704;
constexpr uint16_t RD_SWITCH = 705;
constexpr uint16_t RD_COUNTER_HIGH = 706;
constexpr uint16_t RD_COUNTER_LOW = 707;

constexpr uint16_t WAYSIDE_CONTROL = 0;

FPGA_DEVICE *const prot = FPGA_DEV_ID_PROTECTION;
FPGA_DEVICE *const common = FPGA_DEV_ID_COMMON;

// Shorthands for the protection block. Neither takes the protection mutex; sequences that have to
// stay together wrap them in locked(). Both give 0 on success, so steps joined with || stop at the
// first one that fails.
int get_bit(uint16_t reg, int bit, uint8_t *value) { return hw_api_get_bit8(prot, reg, bit, value); }
int set_bit(uint16_t reg, int bit, int on) { return hw_api_set_bit8(prot, reg, bit, on); }

int read8(FPGA_DEVICE *dev, uint16_t reg, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaRead8(dev, 0, reg, value);
}

// A field read left in place.
int read_in_place(FPGA_DEVICE *dev, uint16_t reg, uint8_t mask, uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return fpgaReadField8(dev, 0, reg, mask, value);
}

// Returns 0 so that the wait can stand as a successful step in a || chain.
int pulse_pause()
{
    // The pause runs while pulse() holds the protection mutex, so other locked operations wait at
    // least this long.
    std::this_thread::sleep_for(PULSE);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The protection mutex, created once.

struct ProtectionMutex {
    // Usable only once created is 0.
    pthread_mutex_t m;
    // Holds the result of pthread_mutex_init; -1 means that it has not run yet.
    int created = -1;
};

ProtectionMutex &protection_mutex()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // they all get the same object.
    static ProtectionMutex *p = new ProtectionMutex;  // never destroyed: threads may hold it at exit
    return *p;
}

// Lets exactly one caller create the mutex; others arriving meanwhile wait until it is done.
std::once_flag protection_once;

// Runs steps (a function that stops at its first failing access, giving nonzero) under the
// protection mutex; the mutex is released whatever came of them.
template <typename Steps>
int locked(Steps steps)
{
    // The mutex is made with default attributes and is not recursive, so steps must not call
    // anything that itself goes through locked().
    ProtectionMutex &p = protection_mutex();
    // Creating the mutex on demand means that any locked operation may be the first call into this
    // code. If creation or locking fails, the steps do not run.
    if (HW_API_MATE_IDU_init_protection_mutex() != 0 || pthread_mutex_lock(&p.m) != 0)
        return -1;
    // A || chain yields only true or false, so the failing access's own code is already lost;
    // every failure becomes -1.
    int rc = steps() != 0 ? -1 : 0;
    pthread_mutex_unlock(&p.m);
    return rc;
}

// A local value written inside the local-write frame.
template <typename Write>
int local_write(Write write)
{
    return locked([&] {
        // The order matters: bit 0 of register 13 is cleared to allow the write, the value goes
        // in, and bit 0 is set again to close the frame. Setting bit 1 last also leaves the
        // address-read frame closed.
        return set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 0) || write() || set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 1) ||
               set_bit(PROT_FRAME, FRAME_ADDRESS, 1);
    });
}

// Address bytes read inside the address frame.
int address_read(uint16_t reg, int len, uint8_t *out)
{
    return locked([&] {
        // Bit 1 of register 13 is clear only around the read. The mutex keeps another thread from
        // closing the frame, or from opening a local write, between these steps.
        return set_bit(PROT_FRAME, FRAME_ADDRESS, 0) || fpgaReadBytes(prot, 0, reg, len, out) ||
               set_bit(PROT_FRAME, FRAME_ADDRESS, 1);
    });
}

int ip_read(uint16_t reg, uint32_t *address)
{
    DM_CHECK(address == nullptr, -1);
    // The bytes are collected here so that *address changes only when the whole framed read has
    // succeeded. They arrive most significant first: 01 02 03 04 becomes 0x01020304.
    uint8_t b[IP_LEN] = {};
    int rc = address_read(reg, IP_LEN, b);
    if (rc == 0)
        *address = be_get32(b);
    return rc;
}

int mac_read(uint16_t reg, uint8_t *mac)
{
    DM_CHECK(mac == nullptr, -1);
    // The bytes go straight into the caller's buffer, which must hold six. If the step that closes
    // the frame fails, the result is -1 although the buffer may already be filled.
    return address_read(reg, MAC_LEN, mac);
}

// A 100 us pulse of one request bit.
int pulse(uint16_t reg, int bit)
{
    // The bit is raised, held for the pause and lowered again as one locked sequence, so two
    // pulses cannot overlap and cut each other short.
    return locked([&] { return set_bit(reg, bit, 1) || pulse_pause() || set_bit(reg, bit, 0); });
}

// Field access to the common block, used for the multi-radio and diversity registers. Many
// settings share a register there, and the mask picks out the one meant.
int common_get(uint16_t reg, uint8_t mask, uint8_t *value) { return hw_api_get_field8(common, reg, mask, value); }
int common_set(uint16_t reg, uint8_t mask, int value) { return hw_api_set_field8(common, reg, mask, unsigned(value)); }

}  // namespace

int HW_API_MATE_IDU_init_protection_mutex()
{
    // Only the first call creates the mutex. A failed creation is not retried: later calls return
    // the same stored result.
    std::call_once(protection_once, [] {
        ProtectionMutex &p = protection_mutex();
        p.created = pthread_mutex_init(&p.m, nullptr);
    });
    // call_once returns only after the creation has finished, so created is already final for
    // every caller.
    return protection_mutex().created;
}

// ---------------------------------------------------------------------------------------
// Register 0

int HW_API_MATE_IDU_get_protection_admin(uint8_t *value) { return get_bit(PROT_STATUS, 7, value); }
int HW_API_MATE_IDU_get_protection_comm_bit(uint8_t *value) { return get_bit(PROT_STATUS, 6, value); }
int HW_API_MATE_IDU_get_local_protection_ready_bit(uint8_t *value) { return get_bit(PROT_STATUS, 5, value); }
int HW_API_MATE_IDU_get_local_protection_role(uint8_t *value) { return get_bit(PROT_STATUS, 4, value); }
int HW_API_MATE_IDU_get_protection_mode(uint8_t *value) { return get_bit(PROT_STATUS, 3, value); }
int HW_API_MATE_IDU_get_cable_status(uint8_t *value) { return get_bit(PROT_STATUS, 2, value); }
int HW_API_MATE_IDU_get_xpic_comm_status(uint8_t *value) { return get_bit(PROT_STATUS, 1, value); }
// Reads the same bit as HW_API_MATE_IDU_get_xpic_comm_status.
int HW_API_MATE_IDU_get_fpga_channel_status(uint8_t *value) { return get_bit(PROT_STATUS, 1, value); }
int HW_API_MATE_IDU_get_fpga_comm_latch(uint8_t *value) { return get_bit(PROT_STATUS, 0, value); }

int HW_API_MATE_IDU_set_protection_admin(int value)
{
    // Bit 0 of register 13 is set first, so the admin bit is written with the local-write frame
    // closed, unlike the ready bit further down. Only the lowest bit of value is used.
    return locked([&] { return set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 1) || set_bit(PROT_STATUS, 7, value & 1); });
}

int HW_API_MATE_IDU_set_protection_comm_bit(int value)
{
    return locked([&] { return set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 1) || set_bit(PROT_STATUS, 6, value & 1); });
}

int HW_API_MATE_IDU_set_local_protection_ready_bit(int value)
{
    return locked([&] {
        // The ready bit counts as a local value and needs the frame open around it. local_write is
        // not used, as it would also set bit 1 of register 13, which this sequence leaves alone.
        return set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 0) || set_bit(PROT_STATUS, 5, value & 1) ||
               set_bit(PROT_FRAME, FRAME_LOCAL_WRITE, 1);
    });
}

// A single bit access, with neither the local-write frame nor the protection mutex.
int HW_API_MATE_IDU_set_local_protection_role(int value) { return set_bit(PROT_STATUS, 4, value); }

// ---------------------------------------------------------------------------------------
// Register 1

int HW_API_MATE_IDU_get_local_lockout_status(uint8_t *value) { return get_bit(PROT_REQUESTS, 7, value); }
int HW_API_MATE_IDU_get_local_force_switch_status(uint8_t *value) { return get_bit(PROT_REQUESTS, 6, value); }
int HW_API_MATE_IDU_get_exc_ber_switch_req_status(uint8_t *value) { return get_bit(PROT_REQUESTS, 4, value); }
int HW_API_MATE_IDU_get_sd_switch_req_status(uint8_t *value) { return get_bit(PROT_REQUESTS, 3, value); }
int HW_API_MATE_IDU_get_clear_change_rmt_ber_req(uint8_t *value) { return get_bit(PROT_REQUESTS, 1, value); }
// Excessive BER and signal degrade share bit 1, so this getter and the one above read the same
// bit. HW_API_MATE_IDU_set_clear_change_rmt_req pairs the two cases in the same way.
int HW_API_MATE_IDU_get_clear_change_rmt_sd_req(uint8_t *value) { return get_bit(PROT_REQUESTS, 1, value); }
int HW_API_MATE_IDU_get_clear_change_rmt_lof_req(uint8_t *value) { return get_bit(PROT_REQUESTS, 0, value); }
// The setters from here to the external alarm request write levels: a request stays as written
// until it is called again with 0.
int HW_API_MATE_IDU_set_local_lockout_req(int value) { return set_bit(PROT_REQUESTS, 7, value); }
int HW_API_MATE_IDU_set_local_force_switch_req(int value) { return set_bit(PROT_REQUESTS, 6, value); }
int HW_API_MATE_IDU_set_exc_ber_switch_req(int value) { return set_bit(PROT_REQUESTS, 4, value); }
int HW_API_MATE_IDU_set_sd_switch_req(int value) { return set_bit(PROT_REQUESTS, 3, value); }
int HW_API_MATE_IDU_set_ext_alarm_switch_req(int value) { return set_bit(PROT_REQUESTS, 2, value); }

int HW_API_MATE_IDU_set_local_manual_switch_req(int value, int pulse_it)
{
    // Without pulse_it the request is a level that follows bit 0 of value and is written without
    // the mutex.
    if (pulse_it == 0)
        return set_bit(PROT_REQUESTS, 5, value & 1);
    // In pulse mode value is ignored; the bit goes to 1 and back to 0 under the mutex.
    return pulse(PROT_REQUESTS, 5);
}

// Clears by pulsing, so the caller has nothing to reset afterwards.
int HW_API_MATE_IDU_set_clear_change_rmt_req(int switch_case)
{
    switch (switch_case) {
    case LOF_SWITCH_CASE: return pulse(PROT_REQUESTS, 0);
    // Both cases pulse the one bit they share, so clearing either clears the other as well.
    case EXCESSIVE_BER_SWITCH_CASE:
    case SIGNAL_DEGRADE_SWITCH_CASE: return pulse(PROT_REQUESTS, 1);
    // An unknown case is refused without a register access.
    default: return -1;
    }
}

// ---------------------------------------------------------------------------------------
// Mate channel addresses and tags

int HW_API_MATE_IDU_set_local_ip_address(uint32_t address)
{
    uint8_t b[IP_LEN];
    // Most significant byte first, so 0x01020304 puts 01 into register 3 and 04 into register 6,
    // matching what ip_read expects.
    be_put32(b, address);
    return local_write([&] { return fpgaWriteBytes(prot, 0, PROT_LOCAL_IP, IP_LEN, b); });
}

int HW_API_MATE_IDU_set_local_mac_address(const uint8_t *mac)
{
    // Tested before the mutex is taken and the frame opened. The buffer must hold six bytes.
    if (mac == nullptr)
        return -1;
    return local_write([&] { return fpgaWriteBytes(prot, 0, PROT_LOCAL_MAC, MAC_LEN, mac); });
}

// Local and mate addresses are read through the same address frame; only the start register and
// the length differ.
int HW_API_MATE_IDU_get_local_ip_address(uint32_t *address) { return ip_read(PROT_LOCAL_IP, address); }
int HW_API_MATE_IDU_get_local_mac_address(uint8_t *mac) { return mac_read(PROT_LOCAL_MAC, mac); }
int HW_API_MATE_IDU_get_mate_ip_address(uint32_t *address) { return ip_read(PROT_MATE_IP, address); }
int HW_API_MATE_IDU_get_mate_mac_address(uint8_t *mac) { return mac_read(PROT_MATE_MAC, mac); }

int HW_API_MATE_IDU_set_protection_vlan(uint16_t vid)
{
    // All 16 bits of vid are written as given, with no range check and no frame around the write.
    return locked([&] { return fpgaWrite16(prot, 0, PROT_VLAN, vid); });
}

int HW_API_MATE_IDU_set_eth_type(uint16_t type)
{
    return locked([&] { return fpgaWrite16(prot, 0, PROT_ETH_TYPE, type); });
}

int HW_API_MATE_IDU_set_double_tagging(int value)
{
    // The bit lies in register 13 beside the two frame bits, so holding the mutex keeps this
    // change out of the middle of an open frame.
    return locked([&] { return set_bit(PROT_FRAME, 3, value); });
}

// ---------------------------------------------------------------------------------------
// Register 13

int HW_API_MATE_IDU_get_freeze_bit(uint8_t *value) { return get_bit(PROT_FRAME, 7, value); }
int HW_API_MATE_IDU_get_eth_loc_switch_req(uint8_t *value) { return get_bit(PROT_FRAME, 4, value); }
// These four setters change bits 7 to 4 of the register that also holds the frame bits, each as
// one bit access without the protection mutex.
int HW_API_MATE_IDU_set_protection_freeze(int value) { return set_bit(PROT_FRAME, 7, value); }
int HW_API_MATE_IDU_set_isr_busy_bit(int value) { return set_bit(PROT_FRAME, 6, value); }
int HW_API_MATE_IDU_set_reg13_bit5(int value) { return set_bit(PROT_FRAME, 5, value); }
int HW_API_MATE_IDU_set_eth_loc_switch_req(int value) { return set_bit(PROT_FRAME, 4, value); }

int HW_API_MATE_IDU_pulse_reg13_bit2()
{
    // The bit goes low and then high, the reverse of pulse(), and ends set. There is no pause and
    // no mutex, and a failing access's own code is returned.
    int rc = set_bit(PROT_FRAME, 2, 0);
    return rc != 0 ? rc : set_bit(PROT_FRAME, 2, 1);
}

int HW_API_MATE_IDU_get_switch_table_status(uint8_t *status)
{
    DM_CHECK(status == nullptr, -1);
    const uint8_t command = TABLE_STATUS_COMMAND;
    // The command written to register 24 decides what register 25 then holds. Keeping both steps
    // under the mutex stops another caller's command from coming between them.
    return locked([&] {
        return fpgaWriteBytes(prot, 0, PROT_TABLE_COMMAND, 1, &command) ||
               fpgaReadBytes(prot, 0, PROT_TABLE_RESULT, 1, status);
    });
}

// ---------------------------------------------------------------------------------------
// Registers 28 to 52

int HW_API_MATE_IDU_set_protection_state(int state)
{
    // The state is spread over bit 7 (manual) and bit 6 (line), written one after the other under
    // the mutex so that two callers cannot mix their halves.
    return locked([&] {
        switch (state) {
        // Manual with line on is 1 and 1, manual with line off 1 and 0, automatic with line off 0
        // and 0. The two getters below return these bits.
        case MANUAL_PLUS_LINE_ON: return set_bit(PROT_STATE, 7, 1) || set_bit(PROT_STATE, 6, 1);
        case MANUAL_PLUS_LINE_OFF: return set_bit(PROT_STATE, 7, 1) || set_bit(PROT_STATE, 6, 0);
        case AUTO_PLUS_LINE_OFF: return set_bit(PROT_STATE, 7, 0) || set_bit(PROT_STATE, 6, 0);
        // True counts as a failed step, so locked() returns -1 for an unknown state and nothing is
        // written.
        default: return true;
        }
    });
}

int HW_API_MATE_IDU_get_manual_state_bit(uint8_t *value) { return get_bit(PROT_STATE, 7, value); }
int HW_API_MATE_IDU_get_line_state_bit(uint8_t *value) { return get_bit(PROT_STATE, 6, value); }
int HW_API_MATE_IDU_get_mate_protection_ready_bit(uint8_t *value) { return get_bit(PROT_STATE, 1, value); }
int HW_API_MATE_IDU_get_mate_protection_role(uint8_t *value) { return get_bit(PROT_STATE, 0, value); }

int HW_API_MATE_IDU_get_lof_change_remote_tx_sent_status(uint8_t *value)
{
    return get_bit(PROT_REMOTE_SENT, 2, value);
}

int HW_API_MATE_IDU_get_exc_ber_change_remote_tx_sent_status(uint8_t *value)
{
    return get_bit(PROT_REMOTE_SENT, 1, value);
}

int HW_API_MATE_IDU_get_reg31_bit0(uint8_t *value) { return get_bit(PROT_REMOTE_SENT, 0, value); }

int HW_API_MATE_IDU_set_protection_db_err_ind(int value) { return set_bit(PROT_ERRORS, 0, value); }
// The same bit as the db setter above: whichever is called last decides it, and the getter below
// cannot tell which one set it.
int HW_API_MATE_IDU_set_protection_pwc_err_ind(int value) { return set_bit(PROT_ERRORS, 0, value); }
int HW_API_MATE_IDU_get_protection_pwc_err_ind(uint8_t *value) { return get_bit(PROT_ERRORS, 0, value); }
int HW_API_MATE_IDU_set_protection_radio_disable(int value) { return set_bit(PROT_ERRORS, 1, value); }
int HW_API_MATE_IDU_get_protection_radio_disable(uint8_t *value) { return get_bit(PROT_ERRORS, 1, value); }
int HW_API_MATE_IDU_set_protection_k9q_admin(int value) { return set_bit(PROT_ERRORS, 5, value); }

int HW_API_MATE_IDU_get_switch_counter(uint8_t *count) { return read8(prot, PROT_SWITCH_COUNTER, count); }
int HW_API_MATE_IDU_get_interrupt_counter(uint8_t *count) { return read8(prot, PROT_IRQ_COUNTER, count); }

// Only bit 0 of role is used, so 2 is written as 0.
int HW_API_MATE_IDU_2p2_set_master_slave(int role) { return set_bit(PROT_2P2, 7, role & 1); }
int HW_API_MATE_IDU_2p2_get_master_slave(uint8_t *role) { return get_bit(PROT_2P2, 7, role); }
int HW_API_MATE_IDU_2p2_set_protection_2p2(int value) { return set_bit(PROT_2P2, 6, value); }
int HW_API_MATE_IDU_2p2_get_protection_2p2(uint8_t *value) { return get_bit(PROT_2P2, 6, value); }

int HW_API_MATE_IDU_2p2_get_mate_status(uint8_t *value)
{
    DM_CHECK(value == nullptr, -1);
    uint8_t status = 0;
    // The mask covers bits 4 and 3, and either one is enough: 0x08, 0x10 and 0x18 all give 1. On
    // failure *value is left unchanged.
    int rc = read_in_place(prot, PROT_2P2, 0x18, &status);
    if (rc == 0)
        *value = status != 0;
    return rc;
}

int HW_API_MATE_IDU_set_protection_interrupt(int on) { return fpgaEventEnable(prot, 0, PROT_EVENT, on); }

int HW_API_MATE_IDU_get_LIU_force_state(uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    // Gives the whole 16-bit register, not a flag: the caller must test bit 15, where clear means
    // forced.
    return fpgaRead16(FPGA_DEV_ID_XC, 0, XC_LIU_FORCE, value);
}

int HW_API_MATE_IDU_set_LIU_force_state(int value)
{
    uint16_t v = 0;
    int rc = fpgaRead16(FPGA_DEV_ID_XC, 0, XC_LIU_FORCE, &v);
    // Without a good read v would still be 0, and writing it back would wipe the register's other
    // bits.
    if (rc != 0)
        return rc;
    // Nonzero forces the LIUs by clearing bit 15: 0x80FF becomes 0x00FF, and a value of 0 turns it
    // back into 0x80FF. The other bits are kept because HW_API_XC_set_reg170_field writes fields
    // in this same register.
    v = value != 0 ? uint16_t(v & ~LIU_NOT_FORCED) : uint16_t(v | LIU_NOT_FORCED);
    return fpgaWrite16(FPGA_DEV_ID_XC, 0, XC_LIU_FORCE, v);
}

// ---------------------------------------------------------------------------------------
// Multi-radio

int HW_API_MULTI_RADIO_set_admin(int value) { return common_set(MR_ADMIN, 0x01, value); }
int HW_API_MULTI_RADIO_get_admin(uint8_t *value) { return common_get(MR_ADMIN, 0x01, value); }
int HW_API_MULTI_RADIO_set_lower_slot(int value) { return common_set(MR_ADMIN, 0x04, value); }
int HW_API_MULTI_RADIO_get_lower_slot(uint8_t *value) { return common_get(MR_ADMIN, 0x04, value); }
int HW_API_MULTI_RADIO_set_sd_admin(int value) { return common_set(MR_ADMIN, 0x10, value); }
int HW_API_MULTI_RADIO_get_sd_admin(uint8_t *value) { return common_get(MR_ADMIN, 0x10, value); }
int HW_API_MULTI_RADIO_set_exber_admin(int value) { return common_set(MR_ADMIN, 0x20, value); }
int HW_API_MULTI_RADIO_get_exber_admin(uint8_t *value) { return common_get(MR_ADMIN, 0x20, value); }

int HW_API_MULTI_RADIO_set_force_dont_use(int slot, int value)
{
    // Slot 1 uses bit 7; any other number, not just 2, falls to bit 6. The getter below picks its
    // bit in the same way.
    return common_set(MR_ADMIN, slot == 1 ? 0x80 : 0x40, value);
}

int HW_API_MULTI_RADIO_get_force_dont_use(int slot, uint8_t *value)
{
    return common_get(MR_ADMIN, slot == 1 ? 0x80 : 0x40, value);
}

// Returns all the admin bits in one read, unshifted, so the caller applies the masks used above.
int HW_API_MULTI_RADIO_get_admin_reg(uint8_t *value) { return read8(common, MR_ADMIN, value); }
int HW_API_MULTI_RADIO_get_radio_fault_status(uint8_t *value) { return read8(common, MR_FAULTS, value); }
// The same full read of register 701 as the getter above.
int HW_API_MULTI_RADIO_get_fault_latch_reg(uint8_t *value) { return read8(common, MR_FAULTS, value); }
// Left in place, so the result is 0 or 0x80; test for nonzero, not for 1.
int HW_API_MULTI_RADIO_get_multi_radio_fault_status(uint8_t *value) { return read_in_place(common, MR_STATUS, 0x80, value); }
// Joins bits 7 and 0, so the result can be 0, 0x01, 0x80 or 0x81, and anything but 0 means that at
// least one is set.
int HW_API_MULTI_RADIO_get_multi_radio_fault(uint8_t *value) { return read_in_place(common, MR_STATUS, 0x81, value); }
int HW_API_MULTI_RADIO_get_reg702_bit1(uint8_t *value) { return common_get(MR_STATUS, 0x02, value); }
int HW_API_MULTI_RADIO_get_mr_reg(uint8_t *value) { return read8(common, MR_STATUS, value); }
// Register 705 also holds the manual switch (bit 7) and the revertive counter (bits 3-0), so only
// bit 6 is named in the mask.
int HW_API_MULTI_RADIO_set_tdf(int value) { return common_set(RD_SWITCH, 0x40, value); }
int HW_API_MULTI_RADIO_get_tdf_reg(uint8_t *value) { return read8(common, RD_SWITCH, value); }

// ---------------------------------------------------------------------------------------
// Radio diversity

int HW_API_RADIO_DIVERSITY_set_diveristy_type(int type) { return common_set(RD_CONTROL, 0xC0, type); }
// Register 704 is split into type (bits 7-6), switch lock (5-4), revertive mode (3), data selector
// (2) and primary radio (1). The getters shift down, so type and lock read as 0 to 3 and the
// others as 0 or 1.
int HW_API_RADIO_DIVERSITY_get_diversity_type(uint8_t *type) { return common_get(RD_CONTROL, 0xC0, type); }
int HW_API_RADIO_DIVERSITY_set_switch_lock(int lock) { return common_set(RD_CONTROL, 0x30, lock); }
int HW_API_RADIO_DIVERSITY_get_switch_lock(uint8_t *lock) { return common_get(RD_CONTROL, 0x30, lock); }
int HW_API_RADIO_DIVERSITY_set_revertive_mode(int on) { return common_set(RD_CONTROL, 0x08, on); }
int HW_API_RADIO_DIVERSITY_get_revertive_mode(uint8_t *on) { return common_get(RD_CONTROL, 0x08, on); }
// Bit 2 has a getter only, while the primary radio in bit 1 can be written as well.
int HW_API_RADIO_DIVERSITY_get_data_selector(uint8_t *mate) { return common_get(RD_CONTROL, 0x04, mate); }
int HW_API_RADIO_DIVERSITY_set_primary_radio(int mate) { return common_set(RD_CONTROL, 0x02, mate); }
int HW_API_RADIO_DIVERSITY_get_primary_radio(uint8_t *mate) { return common_get(RD_CONTROL, 0x02, mate); }
int HW_API_RADIO_DIVERSITY_get_framing_status(uint8_t *status) { return read8(common, RD_FRAMING, status); }

int HW_API_RADIO_DIVERSITY_get_switch_counter(uint16_t *count)
{
    DM_CHECK(count == nullptr, -1);
    // The low byte first: reading it holds the high byte for the second read.
    uint8_t low = 0, high = 0;
    // The || keeps the order fixed, low byte and then high, and skips the second read if the first
    // fails. High 2 and low 5 give 2 * 256 + 5 = 517; on failure *count is not touched.
    if (fpgaRead8(common, 0, RD_COUNTER_LOW, &low) != 0 || fpgaRead8(common, 0, RD_COUNTER_HIGH, &high) != 0)
        return -1;
    *count = uint16_t(high * 256 + low);
    return 0;
}

int HW_API_RADIO_DIVERSITY_set_manual_switch(int on) { return common_set(RD_SWITCH, 0x80, on); }
int HW_API_RADIO_DIVERSITY_get_manual_switch(uint8_t *on) { return common_get(RD_SWITCH, 0x80, on); }
// The field is four bits wide, so the counter ranges from 0 to 15.
int HW_API_RADIO_DIVERSITY_set_revertive_counter(int count) { return common_set(RD_SWITCH, 0x0F, count); }
int HW_API_RADIO_DIVERSITY_get_revertive_counter(uint8_t *count) { return common_get(RD_SWITCH, 0x0F, count); }

// ---------------------------------------------------------------------------------------
// Wayside

int HW_API_WAYSIDE_set_high_rate(int on) { return hw_api_set_bit8(FPGA_DEV_ID_WAYSIDE, WAYSIDE_CONTROL, 6, on); }
// Status and high rate are neighbouring bits (7 and 6) of the same wayside register, each set by
// its own bit access.
int HW_API_WAYSIDE_set_wayside_status(int on) { return hw_api_set_bit8(FPGA_DEV_ID_WAYSIDE, WAYSIDE_CONTROL, 7, on); }
