// Predistortion "/radio/pd": inputs from the outdoor unit, the modem, the radio script and
// the IF transceiver arrive as set notifications (and the third-order value as a call from
// the fast-control handler); the linear filter and the third-order coefficient computed
// from them go to the modem chip. The state record is kept behind one lock of its own,
// never held across a read or set of a parameter.
#define DM_LOG_FILE "PD/PD"
#include "PD/PD.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "modem_chip/modem_chip.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/shared_word.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// These names serve both the parameter and alarm tables at the end and the lookups by name in the
// code, so a rename here reaches both. PD is also the type name given to the engine.
const char *const PD = "pd";
const char *const ADMIN = "admin";
const char *const TILT_SR = "tilt-sr";
const char *const RIPPLE_SR = "ripple-sr";
const char *const IDU_RFU_GD_SR = "idu-rfu-gd-sr";
const char *const INCOMPATIBLE_RFU_TX_CALIBRATION = "incompatible-rfu-tx-calibration";

// The enable/disable parameters hold 2 or 3, never 0 or 1. Code that keeps a flag from them has to
// compare with ENABLE first, as PD_ADMIN_Set does.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint8_t CARRIER = 0;

// Each flag is a bit of its own, so one message can belong to two groups: 0x44000000 in
// ProcessIsSupported is the notifications bit together with the parameter statuses bit.
constexpr uint32_t PD_NOTIFICATIONS_DEBUG_FLAG = 0x40000000;
constexpr uint32_t PD_CALCULATIONS_DEBUG_FLAG = 0x20000000;
constexpr uint32_t PD_LINEAR_STATUSES_DEBUG_FLAG = 0x10000000;
constexpr uint32_t PD_NON_LINEAR_STATUSES_DEBUG_FLAG = 0x08000000;
constexpr uint32_t PD_PARAMETERS_STATUSES_DEBUG_FLAG = 0x04000000;
constexpr uint32_t PD_INIT_PROCESS_DEBUG_FLAG = 0x02000000;
constexpr uint32_t PD_PROCESSING_DEBUG_FLAG = 0x01000000;

constexpr int RIPPLE_FROM_RFU = 6;  // entries 0..4 complex, entry 5 real only
// 25 bytes are 5 complex entries of 4 bytes, 2 bytes for the real entry, 2 for the tilt index and
// one more that is not read. 17 bytes are 8 pairs of 2 bytes and again one unread byte.
constexpr int RIPPLE_BYTES = 25, GD_BYTES = 17;
constexpr int GD_TAPS = 8;
constexpr int TILT_ROWS = 11, TILT_VALUES = 9;
// The ripple filter has 2 * 6 - 1 = 11 taps, because the five complex entries are mirrored around
// the real one.
constexpr int TILT_TAPS = 9, RIPPLE_TAPS = 2 * RIPPLE_FROM_RFU - 1, TARGET_TAPS = 10;
// A full convolution has len(A) + len(B) - 1 taps: 9 + 11 - 1 = 19, then 19 + 8 - 1 = 26.
// PD_ComplexInt32VectorConvolution refuses a result of a different length, so these must follow
// the tap counts.
constexpr int TILT_RIPPLE_TAPS = TILT_TAPS + RIPPLE_TAPS - 1, ALL_TAPS = TILT_RIPPLE_TAPS + GD_TAPS - 1;
// Of the 26 taps, those from 8 to 17 are kept, which drops 8 at each end. A change in a tap count
// moves the middle and needs a new TRIM_START.
constexpr int TRIM_START = 8, GD_SHIFT = 19;
constexpr int32_t LINEAR_LIMIT = 511;
// Third-order coefficients are fixed point with 8192 standing for 1.0, so the clamp allows from
// -2.0 to just under 2.0, and a clamped value fits in 16 bits.
constexpr int32_t G3_MAX = 16383, G3_MIN = -16384, G3_ONE = 8192;

// One row per cable tilt index: four pairs of real and imaginary part, then the real centre tap.
// Row 0 has nothing but the centre, so it passes the signal unshaped. Row 10 repeats row 9, which
// keeps index 10 valid with the strongest tilt.
const int32_t cable_tilt[TILT_ROWS][TILT_VALUES] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 1024},           {0, 1, 0, -4, 0, 9, -1, -23, 1025},
    {0, 3, 0, -8, 0, 18, -2, -46, 1028},      {0, 4, 0, -12, 1, 27, -5, -70, 1033},
    {0, 5, 0, -16, 2, 37, -9, -93, 1039},     {0, 7, -1, -20, 3, 46, -14, -117, 1048},
    {0, 8, -1, -24, 4, 56, -20, -141, 1059},  {0, 10, -1, -28, 5, 66, -28, -165, 1071},
    {0, 11, -2, -33, 7, 76, -37, -189, 1086}, {1, 13, -2, -37, 9, 87, -47, -214, 1103},
    {1, 13, -2, -37, 9, 87, -47, -214, 1103},
};

// The imaginary part comes first in memory, so brace initialisers read {im, re}, while the
// messages from the outdoor unit carry the real part first. Swapping either one silently
// conjugates the filter.
struct Complex16 {
    int16_t im, re;
};
struct Complex8 {
    int8_t im, re;
};

// The notifications write the flags and values while a show command prints them: each is a
// whole word for its readers.
using Flag = SharedWord<int16_t>;
// The single record of the module. Its vectors are plain memory, so they are written and read
// under data_m; the flags and scalars are shared words and are also read without it.
struct PD_DataStruct {
    Complex16 RippleVector[RIPPLE_FROM_RFU];
    Complex8 IduRfuGdVector[GD_TAPS];
    // RhoCos is the real part and RhoSin the imaginary part of the third-order value, in the order
    // sine, cosine here but real, imaginary in the calls.
    Flag RhoSin, RhoCos;
    SharedWord<int32_t> SystemFactor;
    ENTITY_ID EntityId;
    Flag CableTiltId;
    Flag IsCableTiltReady, IsIduRfuGdReady, IsIduGdReady, IsRfuGdReady, IsRippleReady, IsRho3rdOrderReady,
        IsRho5thOrderReady, IsCalibrationTypeReady, IsSystemFactorReady;
    Flag IsSupported;
    Flag IsModemReady, IsRfuReady, IsMrmcReady;
    Flag IsEnabled;
    // 0 and 1 are the known calibration formats; 2 is the value after a reset and stands for
    // unknown. The linear filter is computed for 0.
    Flag CalibrationType;
    Flag SpectrumInversion;
    // Gate for the outdoor unit's own inputs: until it is 1, ripple, group delay, support and
    // calibration type messages are dropped without being stored.
    Flag IsRfuConnected;
    Flag RficIfLoopbackState;
};

// Static, so it starts as zeros. EntityId 0 means that no instance has been initialised, and
// PD_UpdateNonLinear3rdOrderParams relies on that when it is called early.
PD_DataStruct PD_Data;
std::recursive_mutex data_m;
using Guard = std::lock_guard<std::recursive_mutex>;

// Callers return this result directly as their own status, so it has to stay an error value.
int unexpected(const char *call, int line) { return MK_LogUnexpected(PD, call, line); }

void debug(ENTITY_ID id, uint32_t mask, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void debug(ENTITY_ID id, uint32_t mask, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // A text longer than 511 characters is cut here, so long vectors are not sent through this
    // function.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not taken as a format a
    // second time.
    DM_LogMsg(id, mask, "%s", text);
}

// The record of the instance; the check line when the instance has none.
PD_DataStruct *record(ENTITY_ID id)
{
    auto *d = static_cast<PD_DataStruct *>(DM_GetUserData(id));
    if (d == nullptr)
        DM_CHECK_LINE("PdDataPtr == NULL");
    return d;
}

int read_sign(ENTITY_ID id, const char *name, const char *call, int *sign)
{
    // ENABLE gives -1 and other values give 1. The caller multiplies the imaginary parts by it:
    // conjugating the taps mirrors the filter's frequency response, which is what the reverse
    // setting asks for. When the read fails, *sign keeps its value and the error is returned.
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK)
        return unexpected(call, __LINE__);
    *sign = v == ENABLE ? -1 : 1;
    return OK;
}

// The conversion restores the sign: bytes FF FE are read as 65534 and become -2.
int16_t be16(const uint8_t *p) { return int16_t(be_get16(p)); }

// Used at start and when the outdoor unit disconnects. It forgets what came from that unit but
// leaves the enable flag, the loopback state and the system factor with its ready flag, which have
// other sources. The vectors keep their old contents, unused until their ready flags are set
// again.
void InitIndicationFlags(PD_DataStruct *d)
{
    d->IsCableTiltReady = d->IsIduRfuGdReady = d->IsIduGdReady = d->IsRfuGdReady = d->IsRippleReady = 0;
    d->IsRho3rdOrderReady = d->IsRho5thOrderReady = d->IsCalibrationTypeReady = 0;
    d->IsSupported = d->SpectrumInversion = d->IsRfuConnected = 0;
    // 2 matches neither known format, so the linear part stays idle until a new calibration type
    // arrives.
    d->CalibrationType = 2;
}

// The mrmc system factor of the radio script in use; 0 when it could not be read.
int32_t read_system_factor(ENTITY_ID id)
{
    char path[256];
    int instance = DM_GetEntityInstance(id);
    // The radio script entity is addressed by this entity's own instance number; a negative number
    // falls back to 0.
    NAMES_create_full_path("/radio/mrmc", instance < 0 ? 0 : instance, "system-factor", 0, path);
    uint32_t v = 0;
    if (DM_IntGet(path, &v, DO_DEF) != OK) {
        unexpected("DM_IntGet(FullPathStr, &MrmcSystemFactor, DO_DEF)", __LINE__);
        // 0 doubles as the failure value, so callers take 0 as "no factor" and leave the stored
        // one alone.
        return 0;
    }
    return int32_t(v);
}

void print_vector(ENTITY_ID id, const PD_Complex32 *v, int len, const char *name)
{
    // Built in a string rather than through debug(), whose buffer holds 512 characters: 26 taps
    // with full 32-bit parts take up to 26 * 26 = 676 characters.
    std::string line = "PD Debug: " + std::string(name) + "(" + std::to_string(len) + "): (Re,Im) :";
    for (int i = 0; i < len; i++)
        line += " (" + std::to_string(v[i].re) + "," + std::to_string(v[i].im) + ")";
    GLOBAL_DmLogMsgNoTime(id, PD_PROCESSING_DEBUG_FLAG, "%s.\n", line.c_str());
}

// ---------------------------------------------------------------------------------------
// Linear part

// The cable-tilt row (pairs at even positions, the real centre last) as a conjugate-symmetric
// filter, the ripple half likewise, the group delay as it is; sign -1 reverses a spectrum.
void expand_tilt(const int32_t *row, int sign, PD_Complex32 *t)
{
    // Taps k and 8 - k are conjugates of each other. In row 1 with sign 1 the pair for k = 3 is
    // (-1, -23), so tap 3 becomes -1 - 23i and tap 5 becomes -1 + 23i. With sign -1 the two
    // imaginary parts swap signs.
    for (int k = 0; k < (TILT_VALUES - 1) / 2; k++) {
        t[k] = {int32_t(sign * row[2 * k + 1]), row[2 * k]};
        t[TILT_TAPS - 1 - k] = {int32_t(-sign * row[2 * k + 1]), row[2 * k]};
    }
    t[TILT_TAPS / 2] = {0, row[TILT_VALUES - 1]};
}

void expand_ripple(const Complex16 *r, int sign, PD_Complex32 *out)
{
    // Entries 0 to 4 fill taps 0 to 4, and their conjugates fill taps 10 down to 6. The 16-bit
    // parts are widened to int before the negation, so -32768 turns into 32768 without overflow.
    for (int k = 0; k < RIPPLE_FROM_RFU - 1; k++) {
        out[k] = {sign * r[k].im, r[k].re};
        out[RIPPLE_TAPS - 1 - k] = {-sign * r[k].im, r[k].re};
    }
    // The centre tap must be real for the filter to stay conjugate-symmetric, so the imaginary
    // part of entry 5 is not used.
    out[RIPPLE_FROM_RFU - 1] = {0, r[RIPPLE_FROM_RFU - 1].re};
}

// Builds the three filters, convolves them into one of 26 taps, keeps the middle ten, scales these
// to the chip's range and writes them. ProcessLinearInputs calls it once the tilt, ripple and
// group delay are all marked ready.
int ProcessLarchwoodLinearInputs(ENTITY_ID id, PD_DataStruct *d)
{
    // The index comes from a message or a command as a signed 16-bit number and selects a table
    // row, so a negative or too large one is replaced by 0, the row without tilt.
    if (d->CableTiltId < 0 || d->CableTiltId >= TILT_ROWS) {
        debug(id, PD_PROCESSING_DEBUG_FLAG,
              "PD Debug: PdDataPtr->CableTiltId(%d) >= PD_NUM_OF_CABLE_TITLT_VECTORS. Id Set to 0.\n", int(d->CableTiltId));
        d->CableTiltId = 0;
    }
    // The three signs are read from the parameters before the lock is taken, because the lock must
    // not be held across a parameter read. If one read fails, nothing is computed and the chip
    // keeps its coefficients.
    int s_tilt = 1, s_ripple = 1, s_gd = 1;
    if (read_sign(id, TILT_SR, "DM_IntGetByName(EntityId, TILT_SR, 0, &TiltSrVal, DO_DEF)", &s_tilt) != OK ||
        read_sign(id, RIPPLE_SR, "DM_IntGetByName(EntityId, RIPPLE_SR, 0, &RippleSrVal, DO_DEF)", &s_ripple) != OK ||
        read_sign(id, IDU_RFU_GD_SR, "DM_IntGetByName(EntityId, IDU_RFU_GD_SR, 0, &IduRfuGdSrVal, DO_DEF)", &s_gd) !=
            OK)
        return ERROR;
    // Held to the end of the function, chip write included. The vectors therefore cannot change
    // halfway, and the test of IsEnabled and the write after it are one step for PD_ADMIN_Set.
    Guard lock(data_m);
    PD_Complex32 t[TILT_TAPS], r[RIPPLE_TAPS], g[GD_TAPS];
    expand_tilt(cable_tilt[d->CableTiltId], s_tilt, t);
    expand_ripple(d->RippleVector, s_ripple, r);
    for (int k = 0; k < GD_TAPS; k++)
        g[k] = {s_gd * d->IduRfuGdVector[k].im, d->IduRfuGdVector[k].re};
    print_vector(id, t, TILT_TAPS, "CableTiltVector");
    print_vector(id, r, RIPPLE_TAPS, "RippleVector");
    print_vector(id, g, GD_TAPS, "IduRfuGdVector");

    PD_Complex32 a[TILT_RIPPLE_TAPS], b[ALL_TAPS];
    debug(id, PD_PROCESSING_DEBUG_FLAG, "PD Debug: Allocated %d bytes for CableTiltConvRippleVector.\n",
          int(sizeof a));
    debug(id, PD_PROCESSING_DEBUG_FLAG, "PD Debug: Allocated %d bytes for CableTiltConvRippleConvGdVector.\n",
          int(sizeof b));
    // Shift 0 keeps the full precision of the intermediate result; rounding is left to the second
    // convolution, so it happens once.
    PD_ComplexInt32VectorConvolution(t, TILT_TAPS, r, RIPPLE_TAPS, a, TILT_RIPPLE_TAPS, 0);
    print_vector(id, a, TILT_RIPPLE_TAPS, "CableTilt*Ripple");
    // The shift by 19 brings the product of three filters back to a small scale: a sum of 5242880,
    // which is 10 * 2^19, becomes 10.
    PD_ComplexInt32VectorConvolution(a, TILT_RIPPLE_TAPS, g, GD_TAPS, b, ALL_TAPS, GD_SHIFT);
    print_vector(id, b, ALL_TAPS, "CableTilt*Ripple*Gd");
    PD_Complex32 p[TARGET_TAPS];
    std::memcpy(p, b + TRIM_START, sizeof p);
    print_vector(id, p, TARGET_TAPS, "Trimmed CableTilt*Ripple*Gd");
    // Ten taps within the limit pass unchanged; otherwise they all shrink by the same ratio, which
    // keeps the shape of the filter. With a largest magnitude of 1022 every part is halved.
    PD_ScaleComplexInt32Vector(p, TARGET_TAPS, LINEAR_LIMIT);
    print_vector(id, p, TARGET_TAPS, "Scaled CableTilt*Ripple*Gd");
    print_vector(id, p, TARGET_TAPS, "TargetTiltVector");

    PVG_COMPLEX chip[TARGET_TAPS];
    std::string line = "PD Debug: ConvertedTargetTiltVector(20): (Re,Im) :";
    for (int k = 0; k < TARGET_TAPS; k++) {
        // The parts are at most 511 in size after the scaling, so the cut to 16 bits loses
        // nothing. The chip's pair is filled real part first, unlike the structures above.
        chip[k] = {int16_t(p[k].re), int16_t(p[k].im)};
        line += " (" + std::to_string(chip[k].re) + "," + std::to_string(chip[k].im) + ")";
    }
    GLOBAL_DmLogMsgNoTime(id, PD_PROCESSING_DEBUG_FLAG, "%s.\n", line.c_str());
    // Tested after the computation, so the trace shows the coefficients even when they are not
    // written. This and the next case count as success.
    if (d->IsEnabled == 0) {
        debug(id, PD_PROCESSING_DEBUG_FLAG, "PD Debug: Linear Values not written, PD is Disabled.\n");
        return OK;
    }
    if (d->IsSupported == 0) {
        debug(id, PD_PROCESSING_DEBUG_FLAG, "PD Debug: Linear Values not written, PD is Not Supported.\n");
        return OK;
    }
    debug(id, PD_PROCESSING_DEBUG_FLAG, "PD Debug: Linear Values written, PD is Enabled and Supported.\n");
    return PVG_ModemPreemphasisCoefsSet(CARRIER, chip, 0) == -1 ? ERROR : OK;
}

// Decides whether the linear filter can be computed. Messages arrive in no fixed order, so each
// linear input calls this and the last one to arrive starts the computation. Missing inputs are
// not an error. A calibration type arriving last does not call it; the computation then waits for
// the next linear input or for the end of the loopback.
int ProcessLinearInputs(ENTITY_ID id, PD_DataStruct *d)
{
    if (d->IsCalibrationTypeReady == 1 && d->CalibrationType == 0) {
        if (d->IsIduRfuGdReady == 1 && d->IsRippleReady == 1 && d->IsCableTiltReady == 1) {
            debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: Larchwood Linear Inputs Ready, Processing...\n");
            return ProcessLarchwoodLinearInputs(id, d);
        }
        debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: Not All Larchwood Linear Inputs Ready Yet...\n");
    } else if (d->IsCalibrationTypeReady == 1 && d->CalibrationType == 1) {
        debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: Not All Provigent Linear Inputs Ready Yet...\n");
    } else {
        debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG,
              "PD Debug: Process Linear Inputs Skipped. IsCalibrationTypeReady = %d, CalibrationType = %d.\n",
              int(d->IsCalibrationTypeReady), int(d->CalibrationType));
    }
    return OK;
}

// What both linear inputs do once their words are stored: skip or compute.
int linear_input_taken(ENTITY_ID id, PD_DataStruct *d, const char *loopback_text, const char *unsupported_text)
{
    // The loopback switches predistortion off in the chip, so a write now would undo that. The
    // words are already stored, and ProcessRficIfLoopback computes from them when the loopback
    // ends.
    if (d->RficIfLoopbackState == 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "%s", loopback_text);
        return OK;
    }
    if (d->IsSupported == 0) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "%s", unsupported_text);
        return OK;
    }
    return ProcessLinearInputs(id, d);
}

int ProcessRippleAndCableTilt(ENTITY_ID id, PD_DataStruct *d, const uint8_t *data, int length)
{
    if (d->IsRfuConnected != 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG,
              "PD Debug: RIPPLE_COEFF_AND_CABLE_TILT Notify: Ignored, RFU not Connected yet.\n");
        return OK;
    }
    // A wrong length is logged and the message is still used, as far as its bytes go. The 24 bytes
    // of the set-param command take this path and lack nothing but the unread last byte.
    if (d->IsSupported == 1 && length != RIPPLE_BYTES)
        DM_CHECK_LINE("DataLengthInBytes != ((PD_RIPPLE_WORDS_VECTOR_LENGTH_FROM_RFU+1)*2 + 1)");
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: RIPPLE_COEFF_AND_CABLE_TILT DataLengthInBytes: %d.\n", length);
    std::string line = "PD Debug: RIPPLE_COEFF_AND_CABLE_TILT Notify: Ripple (Re,Im), Tilt:";
    {
        Guard lock(data_m);
        // Limits the loop to five complex entries, so a longer message cannot write past them;
        // entry 5 and the tilt are handled apart.
        int complex_bytes = length < 20 ? length : 20;
        int k = 0;
        for (int at = 0; at + 4 <= complex_bytes; at += 4, k++) {
            // On the wire the real part is first, at bytes 0 and 1, and the imaginary part at
            // bytes 2 and 3, both big-endian.
            d->RippleVector[k] = {be16(data + at + 2), be16(data + at)};
            line += " (" + std::to_string(d->RippleVector[k].re) + "," + std::to_string(d->RippleVector[k].im) + ")";
        }
        // After a full message k is 5 and this is byte 20: the real entry takes bytes 20 and 21,
        // the tilt index bytes 22 and 23.
        int at = 4 * k;
        // Without support for predistortion these two fields are not taken, and the earlier values
        // stay.
        if (d->IsSupported == 1) {
            if (at + 2 <= length) {
                d->RippleVector[k] = {0, be16(data + at)};
                line += " (" + std::to_string(d->RippleVector[k].re) + ",0)";
            }
            if (at + 4 <= length) {
                d->CableTiltId = be16(data + at + 2);
                line += ", (" + std::to_string(d->CableTiltId) + ")";
            }
        }
        // One message carries both inputs, so both flags are raised together, under the same lock
        // as the data they vouch for.
        d->IsCableTiltReady = d->IsRippleReady = 1;
    }
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "%s.\n", line.c_str());
    debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: CableTilt Is Ready.\n");
    debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: Ripple Is Ready.\n");
    // Called with the lock released, because the computation reads parameters before it takes the
    // lock itself.
    return linear_input_taken(id, d,
                              "PD Debug: RIPPLE_COEFF_AND_CABLE_TILT Notify: Not Processed, RFIC IF Loopback Enabled.\n",
                              "PD Debug: RIPPLE_COEFF_AND_CABLE_TILT Not Processed: PD Is not supported by RFU.\n");
}

int ProcessIduRfuGd(ENTITY_ID id, PD_DataStruct *d, const uint8_t *data, int length)
{
    if (d->IsRfuConnected != 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: IDU_RFU_GROUP_DELAY Notify: Ignored, RFU not Connected yet.\n");
        return OK;
    }
    if (d->IsSupported == 1 && length != GD_BYTES)
        DM_CHECK_LINE("DataLengthInBytes != ((PD_IDU_RFU_GD_WORDS_VECTOR_LENGTH_FROM_RFU*2) + 1)");
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: IDU_RFU_GROUP_DELAY DataLengthInBytes: %d.\n", length);
    std::string line = "PD Debug: IDU_RFU_GROUP_DELAY Notify: (Re,Im):";
    {
        Guard lock(data_m);
        // Caps the copy at 16 bytes, the size of the vector, so the 17th byte of a regular message
        // is left out.
        int bytes = length < 2 * GD_TAPS ? length : 2 * GD_TAPS;
        for (int at = 0, k = 0; at + 2 <= bytes; at += 2, k++) {
            // Each part is a signed byte, real part first: bytes 05 FF give 5 - 1i.
            d->IduRfuGdVector[k] = {int8_t(data[at + 1]), int8_t(data[at])};
            line += " (" + std::to_string(d->IduRfuGdVector[k].re) + "," + std::to_string(d->IduRfuGdVector[k].im) + ")";
        }
        d->IsIduRfuGdReady = 1;
    }
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "%s.\n", line.c_str());
    debug(id, PD_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: IduRfuGd Is Ready.\n");
    return linear_input_taken(id, d, "PD Debug: IDU_RFU_GROUP_DELAY Not Processed: RFIC IF Loopback Enabled.\n",
                              "PD Debug: IDU_RFU_GROUP_DELAY Not Processed: PD Is not supported by RFU.\n");
}

// ---------------------------------------------------------------------------------------
// Other inputs

const char *state_text(uint32_t state)
{
    static const char *const names[] = {"PRE_INIT", "INIT", "READY", "FAULT"};
    // State 2 is READY, the value the handlers below test for; numbers from 4 on have no name in
    // the table.
    return state < 4 ? names[state] : "UNKNOWN";
}

int ProcessIsSupported(ENTITY_ID id, PD_DataStruct *d, uint32_t value)
{
    if (d->IsRfuConnected != 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: IS_SUPPORTED Notify: Ignored, RFU not Connected yet.\n");
        return OK;
    }
    // Taken from the unit as a number. Setting it computes nothing: linear inputs that came while
    // it was 0 were stored, and a later input or the end of a loopback makes use of them.
    d->IsSupported = int16_t(value);
    if (value == 1)
        debug(id, 0x44000000, "PD Debug: PD_SUPPORTED Notify-Status: PD Is Supported.\n");
    else
        debug(id, 0x44000000, "PD Debug: PD_SUPPORTED Notify-Status: PD Is Not Supported (%d).\n", int(value));
    return OK;
}

int ProcessCalibrationType(ENTITY_ID id, PD_DataStruct *d, uint32_t value)
{
    if (d->IsRfuConnected != 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: CALIBRATION_TYPE Notify: Ignored, RFU not Connected yet.\n");
        return OK;
    }
    // An unknown type is stored as well, so show-data can report it; the ready flag, not this
    // value alone, opens the linear part.
    d->CalibrationType = int16_t(value);
    if (value == 0 || value == 1) {
        debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG,
              value == 0 ? "PD Debug: CALIBRATION_TYPE Notify-Status: Larchwood (Ready).\n"
                         : "PD Debug: CALIBRATION_TYPE Notify-Status: Provigent (Ready).\n");
        d->IsCalibrationTypeReady = 1;
        // The alarm follows the type: cleared for the two known formats, raised for others. The
        // ready flag is already set by now, so a failing alarm call changes the returned status
        // but not the state.
        if (DM_AlarmSetByName(id, INCOMPATIBLE_RFU_TX_CALIBRATION, 0, ALARM_CLEAR) != OK)
            return unexpected("DM_AlarmSetByName(EntityId, INCOMPATIBLE_RFU_TX_CALIBRATION, 0, ALARM_CLEAR, NULL, NULL, "
                              "NULL)",
                              __LINE__);
        return OK;
    }
    debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG, "PD Debug: CALIBRATION_TYPE Notify-Status: Unknown (%d) (Not Ready).\n",
          int(value));
    // Stops further linear computations. Coefficients already in the chip are not touched here.
    d->IsCalibrationTypeReady = 0;
    if (DM_AlarmSetByName(id, INCOMPATIBLE_RFU_TX_CALIBRATION, 0, ALARM_RAISE) != OK)
        return unexpected("DM_AlarmSetByName(EntityId, INCOMPATIBLE_RFU_TX_CALIBRATION, 0, ALARM_RAISE, NULL, NULL, NULL)",
                          __LINE__);
    return OK;
}

// Traces the state and stores nothing; the record's modem and outdoor unit flags keep the 1 they
// got in PD_Init.
int ProcessEntityState(ENTITY_ID id, const char *who, const char *ready_who, uint32_t state)
{
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: %s_ENTITY_STATE Notify: %s.\n", who, state_text(state));
    debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG, "PD Debug: %s Is %s.\n", ready_who,
          state == 2 ? "Ready" : "Not Ready");
    return OK;
}

int ProcessMrmcEntityState(ENTITY_ID id, PD_DataStruct *d, uint32_t state)
{
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: MRMC_ENTITY_STATE Notify: %s.\n", state_text(state));
    if (state == 2) {
        // Fetches the factor as soon as the radio script is ready, in case no system-factor
        // notification has come. It is read before the lock is taken, and the third-order
        // coefficient is not recomputed here.
        int32_t sf = read_system_factor(id);
        if (sf != 0) {
            debug(id, PD_NON_LINEAR_STATUSES_DEBUG_FLAG, "PD Debug: SystemFactor Read manually: %d.\n", sf);
            Guard lock(data_m);
            d->SystemFactor = sf;
            d->IsSystemFactorReady = 1;
        }
    }
    debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG, "PD Debug: MRMC Is Ready.\n");
    return OK;
}

int ProcessCommunicationStatus(ENTITY_ID id, PD_DataStruct *d, uint32_t value)
{
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: COMMUNICATION_STATUS Notify: %d.\n", int(value));
    Guard lock(data_m);
    // 2 means connected. It opens the gate for the unit's messages, and values already held stay
    // valid.
    if (value == 2) {
        d->IsRfuConnected = 1;
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: COMMUNICATION_STATUS Notify: Connected, Values not changed.\n");
    } else {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: COMMUNICATION_STATUS Notify: Disconnected, Values Reset.\n");
        // Every other status counts as a disconnection. Clearing the flags forces the unit to
        // deliver support, calibration type and vectors again, since another unit may be connected
        // next.
        InitIndicationFlags(d);
    }
    return OK;
}

int ProcessRficIfLoopback(ENTITY_ID id, PD_DataStruct *d, uint32_t value)
{
    // The enable flag is copied under the lock together with the new loopback state, and the chip
    // call and the computation follow after its release.
    int16_t enabled = 0;
    {
        Guard lock(data_m);
        d->RficIfLoopbackState = value == 1 ? 1 : 0;
        enabled = d->IsEnabled;
    }
    if (value == 1) {
        debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: RFIC IF Loopback Is On.\n");
        return PVG_ModemPdDisable(CARRIER);
    }
    debug(id, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: RFIC IF Loopback Is Off.\n");
    // Switching the loopback on disabled predistortion in the chip, so the linear filter is
    // computed again from the stored inputs. An off message that follows no loopback does the same
    // harmless rewrite.
    return enabled == 1 ? ProcessLinearInputs(id, d) : OK;
}

int PD_ADMIN_Set(ENTITY_ID id, int, uint32_t value)
{
    PD_DataStruct *d = record(id);
    if (d == nullptr)
        return ERROR;
    {
        // The notifications read the flag on the engine's other threads.
        Guard lock(data_m);
        // The flag drops before the chip is told to disable. The linear part tests it and writes
        // under the same lock, so no linear write can slip in after the disable call below.
        d->IsEnabled = value == ENABLE ? 1 : 0;
    }
    if (value == ENABLE) {
        debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG, "PD Debug: IsEnabled Status: enabled.\n");
        // Enabling changes the flag alone. Coefficients reach the chip with the next linear input
        // or third-order update.
        return OK;
    }
    debug(id, PD_PARAMETERS_STATUSES_DEBUG_FLAG, "PD Debug: IsEnabled Status: disabled.\n");
    return PVG_ModemPdDisable(CARRIER);
}

// ---------------------------------------------------------------------------------------
// Entity callbacks

enum PD_CookiesEnum {
    // Cookies tie a subscription to a case in PD_Notify. They must be distinct, but gaps between
    // them do no harm.
    RIPPLE_AND_CABLE_TILT_COOKIE = 1,
    IDU_RFU_GD_COOKIE = 4,
    IS_SUPPORTED_COOKIE = 5,
    MODEM_ENTITY_STATE_COOKIE = 6,
    RFU_ENTITY_STATE_COOKIE = 7,
    CALIBRATION_TYPE_COOKIE = 8,
    COMMUNICATION_STATUS_COOKIE = 9,
    SYSTEM_FACTOR_COOKIE = 10,
    MRMC_ENTITY_STATE_COOKIE = 11,
    RFIC_IF_LOOPBACK_COOKIE = 12,
};

// The inputs this entity listens to, as entity, parameter and cookie. A new entry also needs a
// case in PD_Notify, where an unknown cookie is an error.
const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"rfu", "pd-ripple-coeff-and-cable-tilt", RIPPLE_AND_CABLE_TILT_COOKIE},
    {"rfu", "pd-group-delay", IDU_RFU_GD_COOKIE},
    {"rfu", "predistortion-support", IS_SUPPORTED_COOKIE},
    {"modem", "entity-state", MODEM_ENTITY_STATE_COOKIE},
    {"rfu", "entity-state", RFU_ENTITY_STATE_COOKIE},
    {"rfu", "pd-cal-tables-format", CALIBRATION_TYPE_COOKIE},
    {"rfu", "communication-status", COMMUNICATION_STATUS_COOKIE},
    {"mrmc", "entity-state", MRMC_ENTITY_STATE_COOKIE},
    {"mrmc", "system-factor", SYSTEM_FACTOR_COOKIE},
    {"rfic", "if-loopback", RFIC_IF_LOOPBACK_COOKIE},
};

// The order matters: the record is reset first, then attached to the entity, and subscribed last,
// so the first notification already finds a complete record.
int PD_Init(ENTITY_ID id)
{
    debug(id, PD_INIT_PROCESS_DEBUG_FLAG, "PD Debug: PD_Init() Start.\n");
    {
        Guard lock(data_m);
        PD_Data = PD_DataStruct{};
        // The fresh record is already zero; what this adds is the calibration type 2, since 0
        // would name a known format.
        InitIndicationFlags(&PD_Data);
        PD_Data.IsModemReady = PD_Data.IsRfuReady = PD_Data.IsMrmcReady = 1;
        // From here on the third-order update looks up the record by this number; before that it
        // returns an error.
        PD_Data.EntityId = id;
    }
    // On a warm start the enable flag is restored from the stored admin parameter. Otherwise it
    // stays 0 until PD_ADMIN_Set is called.
    if (GLOBAL_IsWarmStart() == 1) {
        uint32_t admin = 0;
        if (DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(EntityId, ADMIN, 0, &pd_admin, DO_DEF)", __LINE__);
        if (admin == ENABLE)
            PD_Data.IsEnabled = 1;
    }
    if (DM_SetUserData(id, &PD_Data) != OK) {
        DM_CHECK_LINE("DM_SetUserData(EntityId, &PD_Data) != OK");
        return ERROR;
    }
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        DM_CHECK_LINE("Error != OK");
        DM_CHECK_LINE("PD_InitSubscribe(EntityId) != OK");
        return ERROR;
    }
    debug(id, PD_INIT_PROCESS_DEBUG_FLAG, "PD Debug: PD_Init() End.\n");
    return OK;
}

// The record is static memory, so there is nothing to free.
int PD_Terminate(ENTITY_ID) { return OK; }
int PD_Compute(ENTITY_ID) { return OK; }

// Entry for the subscribed parameters: checks the message, finds the record and hands the value to
// the handler chosen by the cookie. The handler's result becomes the status of the notification.
int PD_Notify(ENTITY_ID dst, ENTITY_ID, const char *name, int, uint32_t cookie, int type, void *data)
{
    auto *set = static_cast<DM_NotifySet *>(data);
    if (set == nullptr || name == nullptr) {
        DM_CHECK_LINE("(Extra == NULL || Name == NULL)");
        return ERROR;
    }
    if (type != NOTIFY_SET || set->data == nullptr)
        return ERROR;
    PD_DataStruct *d = record(dst);
    if (d == nullptr)
        return ERROR;
    const auto *bytes = static_cast<const uint8_t *>(set->data);
    int length = int(set->len);
    uint32_t value = 0;
    // The two vector inputs carry bytes of varying length and check that themselves. The others
    // are one 32-bit word in host byte order; it is copied because the buffer need not be aligned,
    // and a shorter message is refused.
    if (cookie != RIPPLE_AND_CABLE_TILT_COOKIE && cookie != IDU_RFU_GD_COOKIE) {
        if (length < int(sizeof value))
            return ERROR;
        std::memcpy(&value, bytes, sizeof value);
    }
    switch (cookie) {
    case RIPPLE_AND_CABLE_TILT_COOKIE:
        return ProcessRippleAndCableTilt(dst, d, bytes, length);
    case IDU_RFU_GD_COOKIE:
        return ProcessIduRfuGd(dst, d, bytes, length);
    case IS_SUPPORTED_COOKIE:
        return ProcessIsSupported(dst, d, value);
    case MODEM_ENTITY_STATE_COOKIE:
        return ProcessEntityState(dst, "MODEM", "Modem", value);
    case RFU_ENTITY_STATE_COOKIE:
        return ProcessEntityState(dst, "RFU", "RFU", value);
    case CALIBRATION_TYPE_COOKIE:
        return ProcessCalibrationType(dst, d, value);
    case COMMUNICATION_STATUS_COOKIE:
        return ProcessCommunicationStatus(dst, d, value);
    case MRMC_ENTITY_STATE_COOKIE:
        return ProcessMrmcEntityState(dst, d, value);
    case SYSTEM_FACTOR_COOKIE:
        debug(dst, PD_NOTIFICATIONS_DEBUG_FLAG, "PD Debug: SYSTEM_FACTOR Notify: %d.\n", int(value));
        // Mask 4 marks the factor as the one valid argument, so the two zeros are ignored. The
        // coefficient is computed again from the stored third-order value and the new factor.
        return PD_UpdateNonLinear3rdOrderParams(0, 0, int32_t(value), 4);
    case RFIC_IF_LOOPBACK_COOKIE:
        return ProcessRficIfLoopback(dst, d, value);
    default:
        return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Commands

const std::string RULE52(52, '=');

const char *const SET_PARAM_USAGE = "{linear [gd (16 dec re,im)|rippletilt (12 dec re,im,..,re,tilt]|nonlinear "
                                    "[rhocos(dec)|nochange rhosin(dec)|nochange systemfactor(dec)|nochange]}\n";

int show_debug_flags_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    static const MK_DEBUG_FLAG flags[] = {
        {"PD_NOTIFICATIONS_DEBUG_FLAG", PD_NOTIFICATIONS_DEBUG_FLAG},
        {"PD_CALCULATIONS_DEBUG_FLAG", PD_CALCULATIONS_DEBUG_FLAG},
        {"PD_LINEAR_STATUSES_DEBUG_FLAG", PD_LINEAR_STATUSES_DEBUG_FLAG},
        {"PD_NON_LINEAR_STATUSES_DEBUG_FLAG", PD_NON_LINEAR_STATUSES_DEBUG_FLAG},
        {"PD_PARAMETERS_STATUSES_DEBUG_FLAG", PD_PARAMETERS_STATUSES_DEBUG_FLAG},
        {"PD_INIT_PROCESS_DEBUG_FLAG", PD_INIT_PROCESS_DEBUG_FLAG},
        {"PD_PROCESSING_DEBUG_FLAG", PD_PROCESSING_DEBUG_FLAG},
    };
    std::string rule(63, '=');
    CMD_printf("\n%s\n", rule.c_str());
    MK_PrintDebugFlags(flags, 34, "");
    return CMD_printf("%s\n\n", rule.c_str());
}

int show_data_types_sizes_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The sizes are constants and not sizeof results, so a change to one of the types does not
    // change its row.
    static const struct {
        const char *type;  // none: a rule
        int size;
    } rows[] = {
        {"ComplexInt8", 2},
        {"ComplexInt8VectorStruct", 8},
        {"ComplexInt16", 4},
        {"ComplexInt16VectorStruct", 8},
        {"ComplexInt32", 8},
        {"ComplexInt32VectorStruct", 8},
        {nullptr, 0},
        {"PD_DataStruct", 128},
        {"PD_CookiesEnum", 4},
        {nullptr, 0},
        {"STATUS", 4},
        {"ENTITY_ID", 4},
    };
    CMD_printf("\n%s\n", RULE52.c_str());
    for (const auto &r : rows) {
        if (r.type == nullptr) {
            CMD_printf("%s\n", RULE52.c_str());
            continue;
        }
        std::string left = "sizeof(" + std::string(r.type) + ")";
        CMD_printf("%-33s= %d [bytes].\n", left.c_str(), r.size);
    }
    return CMD_printf("%s\n\n", RULE52.c_str());
}

// The caller holds the lock, since the two vectors are plain memory and a notification could
// change them while they are printed.
int show_linear(const PD_DataStruct *d)
{
    CMD_printf("\nPredistortion Linear Data:\n====================XXXXXXX========================\n");
    CMD_printf("RippleVector (Re,Im) :");
    for (const Complex16 &c : d->RippleVector)
        CMD_printf(" (%d,%d)", c.re, c.im);
    CMD_printf(".\nIduRfuGdVector (Re,Im) :");
    for (const Complex8 &c : d->IduRfuGdVector)
        CMD_printf(" (%hd,%hd)", int16_t(c.re), int16_t(c.im));
    CMD_printf(".\nCableTiltId : %d.\n", int(d->CableTiltId));
    return CMD_printf("%s\n\n", RULE52.c_str());
}

int show_nonlinear(const PD_DataStruct *d)
{
    CMD_printf("\nPredistortion Non-Linear Data:\n%s\n", RULE52.c_str());
    CMD_printf("RhoCos = %d.\nRhoSin = %d.\nSystemFactor = %d.\n", int(d->RhoCos), int(d->RhoSin), int(d->SystemFactor));
    return CMD_printf("%s\n\n", RULE52.c_str());
}

int show_flags(const PD_DataStruct *d)
{
    // Exactly 1 gives the first word; other values give the second.
    auto word = [](int16_t v, const char *yes, const char *no) { return v == 1 ? yes : no; };
    CMD_printf("\nPredistortion Flags Data:\n%s\n", RULE52.c_str());
    const struct {
        const char *name;
        int16_t value;
    } ready[] = {
        {"IsCableTiltReady", d->IsCableTiltReady},     {"IsIduRfuGdReady", d->IsIduRfuGdReady},
        {"IsIduGdReady", d->IsIduGdReady},             {"IsRfuGdReady", d->IsRfuGdReady},
        {"IsRippleReady", d->IsRippleReady},           {"IsRho3rdOrderReady", d->IsRho3rdOrderReady},
        {"IsRho5thOrderReady", d->IsRho5thOrderReady}, {"IsCalibrationTypeReady", d->IsCalibrationTypeReady},
        {"IsSystemFactorReady", d->IsSystemFactorReady},
    };
    for (const auto &r : ready)
        CMD_printf("%s = %s.\n", r.name, word(r.value, "Ready", "Not Ready"));
    CMD_printf("IsSupported = %s.\n", word(d->IsSupported, "Supported", "Not Supported"));
    CMD_printf("IsModemReady = %s.\n", word(d->IsModemReady, "Ready", "Not Ready"));
    CMD_printf("IsRfuReady = %s.\n", word(d->IsRfuReady, "Ready", "Not Ready"));
    CMD_printf("IsEnabled = %s.\n", word(d->IsEnabled, "Enabled", "Disabled"));
    CMD_printf("CalibrationType = %s.\n",
               d->CalibrationType == 0 ? "Larchwood" : d->CalibrationType == 1 ? "Provigent" : "Unknown");
    CMD_printf("SpectrumInversion = %s.\n", word(d->SpectrumInversion, "Enabled", "Disabled"));
    CMD_printf("IsRfuConnected = %s.\n", word(d->IsRfuConnected, "Connected", "Disconnected"));
    CMD_printf("RficIfLoopbackState = %s.\n", word(d->RficIfLoopbackState, "Enabled", "Disabled"));
    return CMD_printf("%s\n\n", RULE52.c_str());
}

// Without a word, or with "all", the three sections are printed. An unknown word prints nothing
// and still returns OK.
int show_data(ENTITY_ID id, const char *what)
{
    auto *d = static_cast<PD_DataStruct *>(DM_GetUserData(id));
    if (d == nullptr) {
        CMD_printf("Error: PdDataPtr == NULL\n");
        return ERROR;
    }
    // Held while printing, so the sections show one consistent state; notifications that store
    // data wait meanwhile.
    Guard lock(data_m);
    bool all = what == nullptr || std::strcmp(what, "all") == 0;
    if (all || std::strcmp(what, "linear") == 0)
        show_linear(d);
    if (all || std::strcmp(what, "nonlinear") == 0)
        show_nonlinear(d);
    if (all || std::strcmp(what, "flags") == 0)
        show_flags(d);
    return OK;
}

int show_data_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return show_data(id, argc > 1 ? argv[1] : nullptr);
}

// Text that is not a number gives 0, and trailing characters are ignored.
long decimal(const char *text) { return std::strtol(text, nullptr, 10); }

// Feeds typed values to the same functions as the real inputs, so the same conditions apply: with
// no outdoor unit connected, linear values are ignored. Without arguments it prints the data.
int set_param_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // argv[0] is the command's own name, so n counts the real arguments and args starts at the
    // first.
    int n = argc - 1;
    char **args = argv + 1;
    if (n == 0)
        return show_data(id, nullptr);
    if (n == 1)
        CMD_printf("Not Enough Input Paramters. Usage:\n%s", SET_PARAM_USAGE);
    PD_DataStruct *d = record(id);
    if (d == nullptr)
        return ERROR;
    if (std::strcmp(args[0], "linear") == 0) {
        if (n < 2)
            return OK;
        int values = n - 2;
        if (std::strcmp(args[1], "gd") == 0) {
            // 16 values are the eight group delay taps, each as real and imaginary part. Another
            // count leaves the record as it was.
            if (values != 16) {
                CMD_printf("Not enough gd parameters (%d < 16).\n", values);
                return OK;
            }
            uint8_t gd[16];
            for (int i = 0; i < 16; i++)
                gd[i] = uint8_t(decimal(args[2 + i]));
            ProcessIduRfuGd(id, d, gd, 16);
        } else if (std::strcmp(args[1], "rippletilt") == 0) {
            // 12 values are five complex entries, the real entry and the tilt index, written as
            // big-endian words into the 24-byte layout of the real message.
            if (values != 12) {
                CMD_printf("Not enough rippletilt parameters (%d < 12).\n", values);
                return OK;
            }
            uint8_t rt[24];
            for (int i = 0; i < 12; i++)
                be_put16(rt + 2 * i, uint16_t(decimal(args[2 + i])));
            ProcessRippleAndCableTilt(id, d, rt, 24);
        }
        return OK;
    }
    if (std::strcmp(args[0], "nonlinear") == 0) {
        int values = n - 1;
        int32_t v[3] = {0, 0, 0};
        int32_t mask = 0;
        if (values != 2 && values != 3) {
            CMD_printf("Not enough nonlinear parameters (type at least 2 - real imag. 3rd parameter systemfactor is "
                       "optional.\n");
        } else {
            for (int i = 0; i < values; i++) {
                // The word leaves the mask bit clear, so the stored value stays. "nonlinear 100
                // nochange 2000" gives the values 100, 0 and 2000 and mask 1 + 4 = 5.
                if (std::strcmp(args[1 + i], "nochange") == 0)
                    continue;
                long x = decimal(args[1 + i]);
                // The two third-order parts are 16-bit numbers, so larger input is cut to its low
                // 16 bits; the system factor keeps 32.
                v[i] = i < 2 ? int16_t(x) : int32_t(x);
                mask |= 1 << i;
            }
        }
        // After a wrong count the mask is still 0, so this call stores nothing new and evaluates
        // the stored values again.
        PD_UpdateNonLinear3rdOrderParams(v[0], v[1], v[2], mask);
        return OK;
    }
    CMD_printf("Unknown parameter type: %s.\n", args[0]);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

constexpr uint32_t PD_PARAM_FLAGS = 0x10001;  // persistent, synchronised with the mate
constexpr int PD_PRIVILEGE = 5;
constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;

const char *const enable_disable[] = {"enable", "disable"};
// The admin parameter is the one with a set callback, so a change acts at once through
// PD_ADMIN_Set.
const DM_INT_DESC admin_desc = {PD_ADMIN_Set, nullptr, nullptr, ENABLE, ENABLE, 0, 0, 2, enable_disable, 0, nullptr};
// The spectrum reverse parameters have no callback. They are read at each linear computation, so a
// change shows in the chip after the next one.
const DM_INT_DESC sr_enable_desc = {nullptr, nullptr, nullptr, ENABLE, ENABLE, 0, 0, 2, enable_disable, 0, nullptr};
// Differs from the descriptor above in one field, DISABLE in place of ENABLE; the group delay's
// reverse parameter uses it.
const DM_INT_DESC sr_disable_desc = {nullptr, nullptr, nullptr, DISABLE, ENABLE, 0, 0, 2, enable_disable, 0, nullptr};
const DM_ALARM_DESC alarm_desc = {};

const MK_PARAM params[] = {
    MK_Int(ADMIN, "PD admin (enable/disable)", PD_PARAM_FLAGS, PD_PRIVILEGE, &admin_desc),
    MK_Int(TILT_SR, "PD Tilt Spectrum Reverse (enable/disable)", PD_PARAM_FLAGS, PD_PRIVILEGE, &sr_enable_desc),
    MK_Int(RIPPLE_SR, "PD Ripple Spectrum Reverse (enable/disable)", PD_PARAM_FLAGS, PD_PRIVILEGE, &sr_enable_desc),
    MK_Int(IDU_RFU_GD_SR, "PD IduRfuGd Spectrum Reverse (enable/disable)", PD_PARAM_FLAGS, PD_PRIVILEGE,
           &sr_disable_desc),
};
const MK_COMMAND commands[] = {
    {"show-debug-flags", "Show Debug Flags for the PD Entity", PD_PRIVILEGE, PERMIT_CMD_ON_STBY, show_debug_flags_cmd,
     nullptr},
    {"show-data", "Show the current PD Data Structure (all/linear/nonlinear)", PD_PRIVILEGE, PERMIT_CMD_ON_STBY,
     show_data_cmd, nullptr},
    {"show-data-types-sizes", "Show the sizes of all data types", PD_PRIVILEGE, PERMIT_CMD_ON_STBY,
     show_data_types_sizes_cmd, nullptr},
    {"set-param", SET_PARAM_USAGE, PD_PRIVILEGE, PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG, set_param_cmd, nullptr},
};
const MK_ALARM alarms[] = {MK_Alarm(INCOMPATIBLE_RFU_TX_CALIBRATION, &alarm_desc)};

}  // namespace

// Registers the type with its callbacks, parameters, commands and alarm under the name that
// PD_CreateInstance refers to, so it has to run first.
int PD_CreateEntity()
{
    return MK_CreateType({PD, "PD", PD_Init, PD_Terminate, PD_Compute, PD_Notify},
                         {{params, {}, {}}, {{}, {}, commands}, {{}, alarms, {}}});
}

// One instance is all the module can carry, because PD_Init attaches the same static record
// whichever entity it is given.
int PD_CreateInstance(ENTITY_ID parent) { return DM_CreateInstance(PD, parent, 0); }

// Stores what the mask marks as given, makes sure that both the third-order value and the system
// factor are known, and divides one by the other to get the coefficient. Both the fast-control
// call and the system-factor notification end up here, so either may arrive first.
int PD_UpdateNonLinear3rdOrderParams(int32_t re, int32_t im, int32_t sf, int32_t mask)
{
    ENTITY_ID id = PD_Data.EntityId;
    // Entity number 0 means PD_Init has not run yet, and the lookup is skipped.
    PD_DataStruct *d = id == 0 ? nullptr : static_cast<PD_DataStruct *>(DM_GetUserData(id));
    if (d == nullptr) {
        DM_CHECK_LINE("PdDataPtr == NULL");
        return ERROR;
    }
    const uint32_t M = PD_NON_LINEAR_STATUSES_DEBUG_FLAG;
    debug(id, M, "PD Debug: Update 3rd Order (R,I,SF,O): %d, %d, %d, %d.\n", re, im, sf, mask);
    bool ready = false, sf_ready = false;
    {
        Guard lock(data_m);
        if (mask & 1) {
            d->RhoCos = int16_t(re);
            debug(id, M, "PD Debug: Update 3rd Order Real Param: %d.\n", int(d->RhoCos));
        }
        if (mask & 2) {
            d->RhoSin = int16_t(im);
            debug(id, M, "PD Debug: Update 3rd Order Imag Param: %d.\n", int(d->RhoSin));
        }
        // One part is enough to mark the value ready; the part not given keeps its stored number,
        // which is 0 after a start.
        if (mask & 3) {
            d->IsRho3rdOrderReady = 1;
            debug(id, M, "PD Debug: 3rd Order Params Are Ready.\n");
        }
        if (mask & 4) {
            d->SystemFactor = sf;
            d->IsSystemFactorReady = 1;
            debug(id, M, "PD Debug: Update 3rd Order SF Param: %d.\n", sf);
        }
        // The flags are copied under the lock, since the factor may have to be read from the radio
        // script next, and that must happen without it.
        ready = d->IsRho3rdOrderReady == 1;
        sf_ready = d->IsSystemFactorReady == 1;
    }
    if (!ready)
        debug(id, M, "PD Debug: 3rd Order params not ready yet.\n");
    if (!sf_ready) {
        debug(id, M, "PD Debug: SystemFactor not ready yet -> Reading manually from MRMC Entity:\n");
        // A fallback for a factor that was never announced. Once one has been read it counts as
        // ready, and later calls skip this step.
        int32_t read = read_system_factor(id);
        if (read != 0) {
            debug(id, M, "PD Debug: SystemFactor Read manually: %d.\n", read);
            Guard lock(data_m);
            d->SystemFactor = read;
            d->IsSystemFactorReady = 1;
            sf_ready = true;
        }
    }
    // Waiting for an input is not an error: what has arrived is stored, and a later call finishes
    // the work.
    if (!ready || !sf_ready) {
        debug(id, M, "PD Debug: Did Not Configure 3rd Order Params.\n");
        return OK;
    }
    int32_t cr = 0, ci = 0;
    int16_t enabled = 0, loopback = 0;
    {
        Guard lock(data_m);
        // The product fits in 32 bits: 32768 * 8192 is 2^28. With RhoCos 1000 and factor 4000 the
        // result is 8192000 / 4000 = 2048, a quarter of 8192. With factor 500 it would be 16384
        // and is clamped to 16383. The arguments are maximum first, then minimum.
        cr = PD_DivRoundAndClamp(d->RhoCos * G3_ONE, d->SystemFactor, G3_MAX, G3_MIN);
        ci = PD_DivRoundAndClamp(d->RhoSin * G3_ONE, d->SystemFactor, G3_MAX, G3_MIN);
        // Taken in the same locked step as the coefficients, so the decisions below use one view
        // of the record and the lock is free again for the chip write.
        enabled = d->IsEnabled;
        loopback = d->RficIfLoopbackState;
    }
    debug(id, M, "PD Debug: Configured 3rd Order Params (R,I): %d, %d.\n", cr, ci);
    if (enabled == 0) {
        debug(id, M, "PD Debug: Non-Linear Values not written, PD is Disabled.\n");
        return OK;
    }
    if (loopback == 1) {
        debug(id, M, "PD Debug: Non-Linear Values not written, RFIC IF Loopback is Enabled.\n");
        return OK;
    }
    debug(id, M, "PD Debug: Non-Linear Values written, PD is Enabled.\n");
    // The clamp keeps both parts within 16 bits, so the casts lose nothing. The chip's own result
    // goes back to the caller.
    return PVG_ModemPredistortionCoefsSet(CARRIER, int16_t(cr), int16_t(ci));
}

int PD_UpdateNonLinear5thOrderParams(int32_t, int32_t, int32_t, int32_t) { return OK; }
