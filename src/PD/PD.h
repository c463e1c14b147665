// Transmit predistortion "/radio/pd": the linear pre-emphasis filter and the third-order
// coefficient of the modem chip, computed from the outdoor unit's calibration data and
// written through the modem services on carrier 0.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

int PD_CreateEntity();
int PD_CreateInstance(ENTITY_ID parent);

// The outdoor unit's third-order value (real, imaginary) and the radio script's system factor;
// mask bits 1 real, 2 imaginary, 4 system factor given (0 re-evaluates what is stored).
// 0 when nothing was to be written, the chip write's result otherwise; -1 without the
// instance. Called from the fast-control handler's thread.
int PD_UpdateNonLinear3rdOrderParams(int32_t real, int32_t imag, int32_t system_factor, int32_t mask);
// The fifth-order report is taken and not used; 0.
int PD_UpdateNonLinear5thOrderParams(int32_t real, int32_t imag, int32_t system_factor, int32_t mask);

// The arithmetic of the linear part, on complex vectors of signed 32-bit parts. Sums and
// products wrap around at 32 bits as the chip's reference computation does.
struct PD_Complex32 {
    int32_t im, re;
};
// R = A convolved with B, each tap rounded and shifted right by shift (left when negative);
// -1 when R's length is not len(A) + len(B) - 1.
int PD_ComplexInt32VectorConvolution(const PD_Complex32 *a, int len_a, const PD_Complex32 *b, int len_b,
                                     PD_Complex32 *r, int len_r, int shift);
int32_t PD_RoundShift(int32_t x, int shift);
// Every part scaled by limit / the largest magnitude when that exceeds limit.
void PD_ScaleComplexInt32Vector(PD_Complex32 *v, int len, int32_t limit);
// numerator / denominator rounded half away from zero, clamped to [min, max]; 0 counts as 1.
int32_t PD_DivRoundAndClamp(int32_t numerator, int32_t denominator, int32_t max, int32_t min);
