// The arithmetic of predistortion. The reference computation works in signed 32-bit
// integers that wrap around; here every sum and product is formed in unsigned 32-bit
// arithmetic and read back as signed, which gives the same bits without signed overflow.
#include "PD/PD.h"

#include <cstdlib>

namespace {

// The cast reinterprets the bits as two's complement, so 0xFFFFFFFF reads back as -1.
int32_t wrap(uint32_t v) { return int32_t(v); }
uint32_t bits(int32_t v) { return uint32_t(v); }
// Widened before the absolute value is taken, so the lowest int32_t gives 2147483648 instead of
// overflowing.
int64_t magnitude(int32_t v) { return std::llabs(int64_t(v)); }

}  // namespace

// A positive shift divides by a power of two with halves rounded upwards, a negative one
// multiplies. With shift 1, 5 gives (5+1)>>1 = 3 and -5 gives (-5+1)>>1 = -2.
int32_t PD_RoundShift(int32_t x, int shift)
{
    if (shift == 0)
        return x;
    if (shift > 0) {
        if (shift > 31)
            return x < 0 ? -1 : 0;
        return wrap(bits(x) + (uint32_t(1) << (shift - 1))) >> shift;
    }
    if (shift < -31)
        return 0;
    return wrap(bits(x) << -shift);
}

int PD_ComplexInt32VectorConvolution(const PD_Complex32 *a, int len_a, const PD_Complex32 *b, int len_b,
                                     PD_Complex32 *r, int len_r, int shift)
{
    // The result must hold exactly len_a + len_b - 1 elements, so lengths 3 and 2 need 4. r must
    // not overlap a or b, because later outputs still read inputs after r[n] is written.
    if (a == nullptr || b == nullptr || r == nullptr || len_a <= 0 || len_b <= 0 || len_r != len_a + len_b - 1)
        return -1;
    for (int n = 0; n < len_r; n++) {
        uint32_t re = 0, im = 0;
        for (int j = 0; j < len_a; j++) {
            int k = n - j;
            if (k < 0 || k >= len_b)
                continue;
            re += bits(a[j].re) * bits(b[k].re) - bits(a[j].im) * bits(b[k].im);
            im += bits(a[j].re) * bits(b[k].im) + bits(a[j].im) * bits(b[k].re);
        }
        r[n].re = PD_RoundShift(wrap(re), shift);
        r[n].im = PD_RoundShift(wrap(im), shift);
    }
    return 0;
}

void PD_ScaleComplexInt32Vector(PD_Complex32 *v, int len, int32_t limit)
{
    int64_t m = limit;
    for (int i = 0; i < len; i++) {
        if (magnitude(v[i].re) > m)
            m = magnitude(v[i].re);
        if (magnitude(v[i].im) > m)
            m = magnitude(v[i].im);
    }
    // A vector already within the limit stays untouched. Otherwise each part is multiplied by
    // limit / m: limit 100 and peak 200 turn 50 into 25.
    if (m <= limit)
        return;
    for (int i = 0; i < len; i++) {
        v[i].re = int32_t(int64_t(wrap(bits(limit) * bits(v[i].re))) / m);
        v[i].im = int32_t(int64_t(wrap(bits(limit) * bits(v[i].im))) / m);
    }
}

int32_t PD_DivRoundAndClamp(int32_t numerator, int32_t denominator, int32_t max, int32_t min)
{
    int64_t d = denominator == 0 ? 1 : denominator;
    // Half the divisor is added to the magnitudes, so halves round away from zero: 7/2 gives 4 and
    // -7/2 gives -4. A zero denominator counts as 1.
    int64_t q = (magnitude(numerator) + std::llabs(d) / 2) / std::llabs(d);
    if ((numerator < 0) != (d < 0))
        q = -q;
    if (q > max)
        q = max;
    if (q < min)
        q = min;
    return int32_t(q);
}
