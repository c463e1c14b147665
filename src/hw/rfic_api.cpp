// The RF transceiver's register API over the transceiver module's host layer.
#include "hw/rfic_api.h"

#include "RFIC/RFIC.h"

#include <array>
#include <atomic>

namespace {

// The chip's registers as the API writes them at start-up: the settings the transceiver
// module's initialisation programs, and the two key registers (39, 40) that unlock the
// chip's register writes.
constexpr uint8_t default_image[RFIC_NUM_REGS] = {
    0x00,                                            // 0 soft reset
    0x19, 0x04,                                      // 1, 2 RXTX synthesizer power
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 3..10 RXTX ALC, band, VTUNE, P, S1/S2, R
    0x4B,                                            // 11 RXTX charge pump
    0x00,                                            // 12 VCO select
    0x03,                                            // 13 RF synthesizer power
    0x00,                                            // 14 VCO select
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 15..22 RF ALC, band, VTUNE, P, S1/S2, R
    0x4B,                                            // 23 RF charge pump
    0x00, 0x01,                                      // 24 transmit low power, 25 transmit filter
    0x00, 0x00, 0x00,                                // 26..28
    0x1C,                                            // 29 output select
    0x00, 0x00, 0x00, 0x00, 0x00,                    // 30..34
    0x00, 0x00, 0x00,                                // 35 receive low power, 36 filter, 37 loopback
    0x70,                                            // 38 lock-detect pin, scan-mode control
    0x5A, 0xA5,                                      // 39, 40 keys
};

// Sets up the RF transceiver by register writes and keeps two register images in memory. The
// setters check the device and their arguments, pack the fields into bytes and go through put,
// which records a value in shadow before sending it; the reload after scan mode sends that image
// back to the chip. capture holds the values last fetched from the baseband's capture registers.
// The baseband functions act on its registers directly and leave shadow alone. Entries are atomic
// one by one, and no lock covers a group of them.
std::array<std::atomic<uint8_t>, RFIC_NUM_REGS> shadow{};
// Entry 0 is never written and stays 0, as the capture starts at register 1.
std::array<std::atomic<uint8_t>, RFIC_NUM_REGS> capture{};

constexpr int LAST_REG = RFIC_NUM_REGS - 1;

// Transceiver registers.
constexpr uint8_t REG_SOFT_RESET = 0, REG_RXTX_POWER1 = 1, REG_RXTX_POWER2 = 2, REG_VCO_SELECT = 12,
                  REG_RF_POWER = 13, REG_VCO = 14, REG_TX_LOW_POWER = 24, REG_TX_LPF = 25, REG_MPP = 29,
                  REG_RX_LOW_POWER = 35, REG_RX_LPF = 36, REG_LOOPBACK = 37, REG_LOCK_DETECT = 38, REG_KEY1 = 39,
                  REG_KEY2 = 40;
// Bits of REG_LOCK_DETECT. Starting scan mode sets the first and clears the second.
constexpr uint8_t SCAN_ON = 0x01, SCAN_OFF_BIT = 0x02;

// A synthesizer's registers: RF at the first column, RXTX at the second.
struct SynthRegs {
    // These are register numbers, not values. The P and R counters are wider than a byte, so each
    // takes a low and a high register.
    uint8_t alc, band, vtune, p_low, p_high, s1s2, r_low, r_high, cp;
};
constexpr SynthRegs synth_regs[2] = {
    {15, 16, 17, 18, 19, 20, 21, 22, 23},
    {3, 4, 5, 6, 7, 8, 9, 10, 11},
};

// Baseband registers of the common block.
constexpr uint16_t BB_TX_IF = 16, BB_RX_IF = 18, BB_LOCK = 352, BB_CAPTURE = 353, BB_SCAN_CTRL = 394;
// The first two are bits of BB_LOCK, the last two bits of BB_SCAN_CTRL.
constexpr uint8_t BB_SYNTH_LOCKED = 0x40, BB_IF_UNLOCKED = 0x80, BB_SCAN = 0x01, BB_LOOPBACK = 0x02;
// The IF registers hold the distance above these bases, in the unit the frequency calls use.
constexpr int TX_IF_BASE = 315000, RX_IF_BASE = 125000;

// Ordered by status value starting at -1, so a status finds its text at status + 1. A new status
// needs its text at the matching place.
const char *const texts[] = {
    "RFIC ERROR",
    "RFIC OK",
    "Invalid RFIC Device Index",
    "Invalid RFIC Tx Bandwidth Setting",
    "Invalid RFIC Rx Bandwidth Setting",
    "Invalid RFIC Loopback mode",
    "Invalid RFIC Synthesizer selection",
    "Invalid RFIC ALC Setting",
    "RFIC VCO Setting out of range",
    "RFIC VCO RF Band Setting out of range",
    "RFIC VCO RXTX Band Setting out of range",
    "Invalid RFIC Synth Counter P Value",
    "Invalid RFIC Synth Counter S1 Value",
    "Invalid RFIC Synth Counter S2 Value",
    "Invalid RFIC Synth Counter R Value",
    "Invalid LD Pin mode",
    "Invalid RFIC Address ",
    "RFIC SPI Error",
    "Invalid Tx IF Frequency",
    "Invalid Rx IF Frequency",
    "Attempted to rewrite the same frequency to the RFIC",
};

// Guards the index into synth_regs, which is the synthesizer value itself; it must be called
// before the table is used.
bool bad_synth(int synth) { return synth != RF && synth != RXTX; }

// Stores each value in the shadow, then sends it; RFIC_SPI_ERROR when any send failed
// (the others are still sent).
int put(int dev, std::initializer_list<std::pair<uint8_t, uint8_t>> regs, bool to_shadow = true)
{
    bool failed = false;
    for (auto [reg, value] : regs) {
        // Callers pass false for a soft reset and a scan-mode start, which are momentary commands
        // that a later reload must not repeat. The shadow is updated even if the send then fails,
        // so it holds the wanted setting, not a confirmed one.
        if (to_shadow)
            shadow[reg] = value;
        if (RFIC_HOST_SendMsg(dev, reg, value) != 0)
            failed = true;
    }
    return failed ? RFIC_SPI_ERROR : RFIC_OK;
}

int trace(const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0)
{
    return RFIC_HOST_DebugPrint(format, a1, a2, a3, a4);
}

int set_bc_loopback(int dev, int on)
{
    // The register also holds the scan bit, so it is read first and only the loopback bit changes.
    uint8_t v = RFIC_HOST_GetReg8(dev, BB_SCAN_CTRL);
    v = on != 0 ? uint8_t(v | BB_LOOPBACK) : uint8_t(v & ~BB_LOOPBACK);
    return RFIC_HOST_SetReg8(dev, BB_SCAN_CTRL, v);
}

}  // namespace

const char *RFIC_API_GetErrorString(int status)
{
    // Keeps status + 1 inside the table; values outside it get a fixed text.
    if (status < RFIC_ERROR || status > RFIC_SAME_FREQUENCY)
        return "UNKNOWN RFIC ERROR";
    return texts[status + 1];
}

int RFIC_API_InitShadow(int dev)
{
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // Fills memory only and sends nothing to the chip. It belongs before the other setters, as it
    // overwrites whatever they have recorded.
    for (int r = 0; r < RFIC_NUM_REGS; r++)
        shadow[size_t(r)] = default_image[r];
    return RFIC_OK;
}

int RFIC_API_ReadShadowRegister(int dev, int address)
{
    // A wrong device or address gives 0, which a caller cannot tell from a register that holds 0.
    int v = dev == RFIC_DEV_ID && address >= 0 && address <= LAST_REG ? shadow[size_t(address)].load() : 0;
    trace(">>>>>>>> RFIC_API_ReadShadowRegister(deviceIndex=%d, address=%d) = 0x%x\r\n", dev, address, v);
    return v;
}

int RFIC_API_SetSoftReset(int dev)
{
    trace(">>>>>>>> RFIC_API_SetSoftReset(deviceIndex=%d)\r\n", dev);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    return put(dev, {{REG_SOFT_RESET, 1}}, false);
}

int RFIC_API_SetKeys(int dev, uint8_t k39, uint8_t k40)
{
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // The keys are recorded as well, so a reload sends the last pair given here.
    return put(dev, {{REG_KEY1, k39}, {REG_KEY2, k40}});
}

int RFIC_API_SetTxLowPower(int dev, uint8_t value)
{
    trace(">>>>>>>> RFIC_API_SetTxLowPower(deviceIndex=%d, value=%d)\r\n", dev, value);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    return put(dev, {{REG_TX_LOW_POWER, value}});
}

int RFIC_API_SetRxLowPower(int dev, uint8_t value)
{
    trace(">>>>>>>> RFIC_API_SetRxLowPower(deviceIndex=%d, value=%d)\r\n", dev, value);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    return put(dev, {{REG_RX_LOW_POWER, value}});
}

int RFIC_API_SetRfSynthPower(int dev, uint8_t value)
{
    trace(">>>>>>>> RFIC_API_SetRfSynthPower(deviceIndex=%d, value=%d)\r\n", dev, value);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    return put(dev, {{REG_RF_POWER, value}});
}

int RFIC_API_SetRxTxSynthPower(int dev, uint8_t first, uint8_t second)
{
    trace(">>>>>>>> RFIC_API_SetRxTxSynthPower(deviceIndex=%d, value1=%d, value2=%d)\r\n", dev, first, second);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    return put(dev, {{REG_RXTX_POWER1, first}, {REG_RXTX_POWER2, second}});
}

int RFIC_API_SetMppSelectOut(int dev, int mpp1, int flag, int mpp2)
{
    trace(">>>>>>>> RFIC_API_SetMppSelectOut(deviceIndex=%d, mpp1=%d, flag=%d, mpp2=%d)\r\n", dev, mpp1, flag, mpp2);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // mpp1 takes bits 0 to 2, flag bit 3 and mpp2 bits 4 to 6; higher bits of the arguments are
    // dropped. For example 4, 1, 1 gives 4 + 8 + 16 = 0x1C, the start-up value of this register.
    return put(dev, {{REG_MPP, uint8_t((mpp1 & 7) + ((flag & 1) << 3) + ((mpp2 & 7) << 4))}});
}

int RFIC_API_SetTxLowLpf(int dev, int bandwidth, int mode)
{
    trace(">>>>>>>> RFIC_API_SetTxLowLpf(deviceIndex=%d, bandwidth=%d, lpfMode=%d)\r\n", dev, bandwidth, mode);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (bandwidth < 0 || bandwidth > 7)
        return RFIC_INVALID_TX_BANDWIDTH;
    // The mode is bit 0 and the bandwidth sits above it: bandwidth 3 with mode 1 gives 7.
    return put(dev, {{REG_TX_LPF, uint8_t((bandwidth << 1) + (mode & 1))}});
}

int RFIC_API_SetRxLowLpf(int dev, int bandwidth, int mode)
{
    trace(">>>>>>>> RFIC_API_SetRxLowLpf(deviceIndex=%d, bandwidth=%d, lpfMode=%d)\r\n", dev, bandwidth, mode);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // The receive filter accepts 0, 1 and 3; 2 is refused although it lies between them.
    if (bandwidth < 0 || bandwidth == 2 || bandwidth > 3)
        return RFIC_INVALID_RX_BANDWIDTH;
    return put(dev, {{REG_RX_LPF, uint8_t((bandwidth << 1) + (mode & 1))}});
}

int RFIC_API_SetLoopBack(int dev, int mode, int a, int b)
{
    trace(">>>>>>>> RFIC_API_SetLoopBack(deviceIndex=%d, mode=%d, a=%d, b=%d)\r\n", dev, mode, a, b);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    uint8_t value;
    switch (mode) {
    case 0: value = 0; break;
    case 1: value = 1; break;
    // Only mode 2 uses a and b, as bits 2 and 3: both set gives 2 + 4 + 8 = 14.
    case 2: value = uint8_t(2 + ((a & 1) << 2) + ((b & 1) << 3)); break;
    default: return RFIC_INVALID_LOOPBACK;
    }
    int status = put(dev, {{REG_LOOPBACK, value}});
    // The baseband's loopback bit follows the transceiver: set for modes 1 and 2, cleared for 0.
    // An invalid mode has returned by now, so it changes neither chip. The status returned is that
    // of the transceiver write.
    set_bc_loopback(dev, mode != 0);
    return status;
}

int RFIC_API_SetSynthVtuneRange(int dev, int synth, uint16_t limits, int ld_mode)
{
    trace(">>>>>>>> RFIC_API_SetSynthVtuneRange(deviceIndex=%d, synth=%d, limits=0x%x, ldMode=%d)\r\n", dev, synth,
          limits, ld_mode);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    // limits carries the upper limit in its high byte and the lower one in its low byte, three
    // bits of each being used. For 0x0502 with ld_mode 1 the register gets 5 + 8 + (2 << 4) =
    // 0x2D.
    int upper = limits >> 8, lower = limits & 0xFF;
    return put(dev, {{synth_regs[synth].vtune, uint8_t((upper & 7) + ((ld_mode & 1) << 3) + ((lower & 7) << 4))}});
}

int RFIC_API_SetSynthAlc(int dev, int synth, int alc)
{
    trace(">>>>>>>> RFIC_API_SetSynthAlc(deviceIndex=%d, synth=%d, alc=%d)\r\n", dev, synth, alc);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // The value is checked before the synthesizer, so when both are wrong the caller gets the ALC
    // error.
    if (alc < 0 || alc > 15)
        return RFIC_INVALID_ALC;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    return put(dev, {{synth_regs[synth].alc, uint8_t(alc)}});
}

int RFIC_API_SetSynthVco(int dev, int vco)
{
    trace(">>>>>>>> RFIC_API_SetSynthVco(deviceIndex=%d, vco=%d)\r\n", dev, vco);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (vco < 0 || vco > 8)
        return RFIC_VCO_OUT_OF_RANGE;
    // One selection goes to two registers, doubled in REG_VCO and plain in REG_VCO_SELECT: vco 5
    // writes 10, then 5. Both must be kept in step.
    return put(dev, {{REG_VCO, uint8_t(vco * 2)}, {REG_VCO_SELECT, uint8_t(vco)}});
}

int RFIC_API_SetSynthBand(int dev, int synth, int band)
{
    trace(">>>>>>>> RFIC_API_SetSynthBand(deviceIndex=%d, synth=%d, band=%d)\r\n", dev, synth, band);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    // The limit depends on the synthesizer: bands 0 to 31 for RF, 0 to 63 for RXTX, each with its
    // own error.
    if (synth == RF && (band < 0 || band > 31))
        return RFIC_RF_BAND_OUT_OF_RANGE;
    if (synth == RXTX && (band < 0 || band > 63))
        return RFIC_RXTX_BAND_OUT_OF_RANGE;
    return put(dev, {{synth_regs[synth].band, uint8_t(band)}});
}

int RFIC_API_SetSynthP(int dev, int synth, int p)
{
    trace(">>>>>>>> RFIC_API_SetSynthP(deviceIndex=%d, synth=%d, p=%d)\r\n", dev, synth, p);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    uint16_t v = uint16_t(p);
    if (v < 2 || v > 2047)
        return RFIC_INVALID_P;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    const SynthRegs &s = synth_regs[synth];
    // The high byte is sent first, then the low: 1000 goes out as 3 and 232, since 3 * 256 + 232 =
    // 1000. The limit of 2047 keeps the high part within three bits.
    return put(dev, {{s.p_high, uint8_t(v >> 8)}, {s.p_low, uint8_t(v)}});
}

int RFIC_API_SetSynthS1S2(int dev, int synth, int s1, int s2)
{
    trace(">>>>>>>> RFIC_API_SetSynthS1S2(deviceIndex=%d, synth=%d, s1=%d, s2=%d)\r\n", dev, synth, s1, s2);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (s1 < 0 || s1 > 1)
        return RFIC_INVALID_S1;
    if (s2 < 0 || s2 > 31)
        return RFIC_INVALID_S2;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    // s1 is bit 0 and s2 the five bits above it: s1 = 1 with s2 = 10 gives 21.
    return put(dev, {{synth_regs[synth].s1s2, uint8_t(s2 * 2 + s1)}});
}

int RFIC_API_SetSynthR(int dev, int synth, int r)
{
    trace(">>>>>>>> RFIC_API_SetSynthR(deviceIndex=%d, synth=%d, r=%d)\r\n", dev, synth, r);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    uint16_t v = uint16_t(r);
    // R may be 1, while P starts at 2. The split is the same: 300 goes out as 1 and 44, high byte
    // first.
    if (v < 1 || v > 2047)
        return RFIC_INVALID_R;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    const SynthRegs &s = synth_regs[synth];
    return put(dev, {{s.r_high, uint8_t(v >> 8)}, {s.r_low, uint8_t(v)}});
}

int RFIC_API_SetSynthLockDetect(int dev, int mode)
{
    trace(">>>>>>>> RFIC_API_SetSynthLockDetect(deviceIndex=%d, mode=%d)\r\n", dev, mode);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // Whole register values, indexed by mode. They differ in bits 2 and 3 alone and leave both
    // scan bits clear, so recording one never puts a scan start in the shadow.
    static const uint8_t values[3] = {0x70, 0x74, 0x78};
    if (mode < 0 || mode > 2)
        return RFIC_INVALID_LD_MODE;
    return put(dev, {{REG_LOCK_DETECT, values[mode]}});
}

int RFIC_API_SetSynthCpCurrent(int dev, int synth, int current)
{
    trace(">>>>>>>> RFIC_API_SetSynthCpCurrent(deviceIndex=%d, synth=%d, current=%d)\r\n", dev, synth, current);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (bad_synth(synth))
        return RFIC_INVALID_SYNTH;
    // The two current bits land in bits 3 and 4 over a fixed 0x43. Currents 0 to 3 give 0x43,
    // 0x4B, 0x53 and 0x5B, and 1 is the start-up setting; higher bits of current are ignored.
    return put(dev, {{synth_regs[synth].cp, uint8_t(0x43 + ((current & 3) << 3))}});
}

int RFIC_API_WriteRegister(int dev, int address, uint8_t data)
{
    trace(">>>>>>>> RFIC_API_WriteRegister(deviceIndex=%d, address=%d, data=0x%x)\r\n", dev, address, data);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    if (address < 0 || address > LAST_REG)
        return RFIC_INVALID_ADDRESS;
    // The chip gets data unchanged; only the recorded copy is corrected afterwards. Writing 0x71
    // to register 38 sends 0x71 and leaves 0x70 in the shadow.
    int status = put(dev, {{uint8_t(address), data}});
    // A reset or a scan-mode start written by hand is not a setting to rewrite.
    shadow[REG_SOFT_RESET] = 0;
    // Done after put, which has just stored data as given. It applies whatever the address was,
    // and does nothing when the bit is already clear.
    shadow[REG_LOCK_DETECT] = uint8_t(shadow[REG_LOCK_DETECT] & ~SCAN_ON);
    return status;
}

int RFIC_API_SetBcLoopBack(int dev, int on)
{
    trace(">>>>>>>> RFIC_API_SetBcLoopBack(deviceIndex=%d, on=%d)\r\n", dev, on);
    // Changes the baseband side only; RFIC_API_SetLoopBack is the call that switches both chips.
    // The result is that of the host layer's register write.
    return set_bc_loopback(dev, on);
}

int RFIC_API_GetBcLoopBackStatus(int dev) { return (RFIC_HOST_GetReg8(dev, BB_SCAN_CTRL) & BB_LOOPBACK) != 0 ? 1 : 0; }
int RFIC_API_GetSynthLockStatus(int dev) { return (RFIC_HOST_GetReg8(dev, BB_LOCK) & BB_SYNTH_LOCKED) != 0 ? 1 : 0; }
// The sense is opposite to RFIC_API_GetSynthLockStatus: 1 here means not locked. Both bits come
// from the same baseband register.
int RFIC_API_GetIfUnlockBit() { return (RFIC_HOST_GetReg8(RFIC_DEV_ID, BB_LOCK) & BB_IF_UNLOCKED) != 0 ? 1 : 0; }

int RFIC_API_GetIfFrequency(int dev, int which)
{
    if (bad_synth(which))
        return RFIC_INVALID_SYNTH;
    // RF selects the transmit IF and RXTX the receive IF. A transmit register of 35000 reads as
    // 35000 + 315000 = 350000.
    return which == RF ? RFIC_HOST_GetReg16(dev, BB_TX_IF) + TX_IF_BASE : RFIC_HOST_GetReg16(dev, BB_RX_IF) + RX_IF_BASE;
}

int RFIC_API_SetIfFrequency(int dev, int which, int frequency)
{
    if (bad_synth(which))
        return RFIC_INVALID_SYNTH;
    // The inverse of RFIC_API_GetIfFrequency. The offset has to fit 16 bits, so the usable ranges
    // are 315000 to 380535 for transmit and 125000 to 190535 for receive.
    if (which == RF)
        RFIC_HOST_SetReg16(dev, BB_TX_IF, uint16_t(frequency - TX_IF_BASE));
    else
        RFIC_HOST_SetReg16(dev, BB_RX_IF, uint16_t(frequency - RX_IF_BASE));
    return RFIC_OK;
}

int RFIC_API_SetBcScanModeEnable(int dev, int on)
{
    trace(">>>>>>>> RFIC_API_SetBcScanModeEnable(deviceIndex=%d, on=%d)\r\n", dev, on);
    // Writes the whole register, unlike set_bc_loopback, so a loopback bit set earlier is cleared
    // by either value of on.
    RFIC_HOST_SetReg8(dev, BB_SCAN_CTRL, on != 0 ? BB_SCAN : 0);
    return RFIC_OK;
}

int RFIC_API_SetRficScanModeEnable(int dev)
{
    trace(">>>>>>>> RFIC_API_SetRficScanModeEnable(deviceIndex=%d)\r\n", dev);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    // Built from the recorded lock-detect setting so that the pin mode is kept: 0x70 becomes 0x71.
    // It is sent without being recorded, which lets the reload write the value with the scan bit
    // clear.
    uint8_t v = uint8_t((shadow[REG_LOCK_DETECT] | SCAN_ON) & ~SCAN_OFF_BIT);
    return put(dev, {{REG_LOCK_DETECT, v}}, false);
}

int RFIC_API_SendScanModeClk(int dev, int count)
{
    trace(">>>>>>>> RFIC_API_SendScanModeClk(deviceIndex=%d, count=%d)\r\n", dev, count);
    // Any non-zero result of the host layer becomes -1.
    return RFIC_HOST_Sendbuff(dev, count) == 0 ? 0 : -1;
}

int RFIC_API_GetScanModeRegFromBc(int dev)
{
    trace(">>>>>>>> RFIC_API_GetScanModeRegFromBc(deviceIndex=%d)\r\n", dev);
    // Register r is held at BB_CAPTURE + r - 1, so register 1 comes from 353 and register 40 from
    // 392. Run this before RFIC_API_ReadScanModeRegister, which looks only at the copy.
    for (int r = 1; r <= LAST_REG; r++)
        capture[size_t(r)] = RFIC_HOST_GetReg8(dev, uint16_t(BB_CAPTURE + r - 1));
    return RFIC_OK;
}

int RFIC_API_ReadScanModeRegister(int dev, int address)
{
    // Gives 0 for an address out of range and for registers not captured yet.
    int v = address >= 0 && address <= LAST_REG ? capture[size_t(address)].load() : 0;
    trace(">>>>>>>> RFIC_API_ReadScanModeRegister(deviceIndex=%d, address=%d) = 0x%x\r\n", dev, address, v);
    return v;
}

int RFIC_API_PostScanModeReloadRficRegisters(int dev)
{
    trace(">>>>>>>> RFIC_API_PostScanModeReloadRficRegisters(deviceIndex=%d)\r\n", dev);
    if (dev != RFIC_DEV_ID)
        return RFIC_INVALID_DEVICE;
    int result = 0;
    // Starts at 1, so the soft-reset register is not written. The shadow must have been filled by
    // RFIC_API_InitShadow or the setters, as entries never set go out as 0.
    for (int r = 1; r <= LAST_REG; r++)
        result |= RFIC_HOST_SendMsg(dev, uint8_t(r), shadow[size_t(r)]);
    // The results are OR-ed together and one failed send does not stop the rest, so 0 means that
    // each send returned 0. Any other value is a mix of host-layer results, not an RFIC status.
    return result;
}

int RFIC_API_DebugPrint(const char *format, int a1, int a2, int a3, int a4)
{
    return RFIC_HOST_DebugPrint(format, a1, a2, a3, a4);
}
