/*
 * Supplies unpacked binary floating-point arithmetic in which each operation names its own
 * precision and rounding mode. Values enter from packed words, integers or 80-bit operands; Add,
 * Mul and Div form an intermediate with enough extra bits or a sticky bit and pass it to Round,
 * where nonzero results are normalised and cut to length. No operation touches the x87 status
 * flags, so callers raise those themselves.
 */
#ifndef KORVANE_CPU_X87_WIDE_H
#define KORVANE_CPU_X87_WIDE_H

// The 113-bit intermediate of the transcendental functions, kept unpacked so
// that exponents may run below the packed range while a kernel works.

#include <cstdint>

#include "cpu/x87/x87_float80.h"

namespace X87Wide {

using u128 = unsigned __int128;

// value = sig * 2^(exp - 16383 - 112); a normal value has sig bit 112 set;
// sig == 0 is a zero.
struct Wide {
    bool sign = false;
    int32_t exp = 0;
    u128 sig = 0;

    bool IsZero() const { return sig == 0; }
    // Compares representations, so +0 and -0 are different here.
    bool operator==(const Wide& o) const { return sign == o.sign && exp == o.exp && sig == o.sig; }
};

constexpr u128 kHidden = static_cast<u128>(1) << 112;

// v must be nonzero; callers test for zero or pass a product whose upper half cannot be zero.
inline int Clz128(u128 v) {
    uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi != 0) return X87Arithmetic::CountLeadingZeros64(hi);
    return 64 + X87Arithmetic::CountLeadingZeros64(static_cast<uint64_t>(v));
}

inline Wide FromWords(const Float128& f) {
    Wide w;
    w.sign = (f.high >> 63) != 0;
    w.exp = static_cast<int32_t>((f.high >> 48) & 0x7FFF);
    u128 frac = (static_cast<u128>(f.high & 0xFFFFFFFFFFFFull) << 64) | f.low;
    if (w.exp == 0 && frac == 0) return w;
    // The hidden bit is supplied for everything but zero, so the words must hold a zero or a
    // normal number.
    w.sig = frac | kHidden;
    return w;
}

inline Float128 ToWords(const Wide& w) {
    if (w.sig == 0) return Float128{w.sign ? 0x8000000000000000ull : 0, 0};
    u128 frac = w.sig & (kHidden - 1);
    // Just 15 exponent bits are kept, so the exponent has to be back in the packed range before
    // this call.
    return Float128{(w.sign ? 0x8000000000000000ull : 0) | (static_cast<uint64_t>(w.exp & 0x7FFF) << 48) |
                        static_cast<uint64_t>(frac >> 64),
                    static_cast<uint64_t>(frac)};
}

inline Wide Negate(Wide w) {
    w.sign = !w.sign;
    return w;
}

// Rounds (v, sticky) * 2^(e - 16383 - 127) to `bits` significant bits.
// `inexact` and `up` report what the rounding did.
inline Wide Round(bool sign, int32_t e, u128 v, bool sticky, int bits, int rounding, bool* inexact = nullptr,
                  bool* up_out = nullptr) {
    Wide r;
    r.sign = sign;
    if (v == 0) {
        if (inexact) *inexact = sticky;
        if (up_out) *up_out = false;
        return r;
    }
    // Normalising to bit 127 first lets callers pass v with leading zeros, the exponent falling by
    // the same count. `bits` may be at most 113, as the result is stored shifted right by 15.
    int lz = Clz128(v);
    v <<= lz;
    e -= lz;
    const int drop = 128 - bits;
    const u128 mask = (static_cast<u128>(1) << drop) - 1;
    const u128 half = static_cast<u128>(1) << (drop - 1);
    const u128 rb = v & mask;
    const bool inex = rb != 0 || sticky;
    bool up = false;
    switch (rounding) {
        // Ties go to the even neighbour, but a set sticky means the value is really above the tie
        // and must go up.
        case kX87RoundNearest: up = rb > half || (rb == half && (sticky || ((v >> drop) & 1))); break;
        case kX87RoundNearestAway: up = rb >= half; break;
        case kX87RoundDown: up = inex && sign; break;
        case kX87RoundUp: up = inex && !sign; break;
        default: up = false; break;
    }
    v &= ~mask;
    if (up) {
        v += static_cast<u128>(1) << drop;
        // Rounding up a significand of all ones carries out of 128 bits and leaves zero; the value
        // is then the next power of two.
        if (v == 0) {
            v = static_cast<u128>(1) << 127;
            ++e;
        }
    }
    r.exp = e;
    r.sig = v >> 15;
    if (inexact) *inexact = inex;
    if (up_out) *up_out = up;
    return r;
}

inline Wide Reround(const Wide& a, int bits, int rounding) {
    if (a.IsZero()) return a;
    // Moving the hidden bit from 112 to 127 matches the weight Round expects, so the exponent goes
    // in unchanged.
    return Round(a.sign, a.exp, a.sig << 15, false, bits, rounding);
}

inline u128 ShiftRightJam(u128 v, int32_t dist) {
    if (dist <= 0) return v;
    // Bits shifted out are folded into bit 0, so later rounding still knows they existed: binary
    // 1011 shifted by 2 gives 11, not 10.
    if (dist < 128) return (v >> dist) | ((v << (128 - dist)) != 0 ? 1 : 0);
    return v != 0 ? 1 : 0;
}

// a + b (signs included), rounded to `bits` with `rounding`.
inline Wide Add(Wide a, Wide b, int bits, int rounding) {
    if (a.IsZero() && b.IsZero()) {
        Wide z;
        // Zeros of opposite sign add to +0, or to -0 when rounding down; exact cancellation below
        // follows the same rule.
        z.sign = a.sign == b.sign ? a.sign : rounding == kX87RoundDown;
        return z;
    }
    if (a.IsZero()) return Reround(b, bits, rounding);
    if (b.IsZero()) return Reround(a, bits, rounding);
    // Ordering by magnitude keeps A - B from going negative, so the result can take a's sign.
    if (a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig)) {
        Wide t = a;
        a = b;
        b = t;
    }
    // The shift by 12 leaves room above for a carry and guard bits below. The hidden bit then sits
    // at 124, three short of 127, hence the exponent + 3.
    u128 A = a.sig << 12;
    u128 B = ShiftRightJam(b.sig << 12, a.exp - b.exp);
    u128 S;
    if (a.sign == b.sign) {
        S = A + B;
    } else {
        S = A - B;
        if (S == 0) {
            Wide z;
            z.sign = rounding == kX87RoundDown;
            return z;
        }
    }
    return Round(a.sign, a.exp + 3, S, false, bits, rounding);
}

inline Wide Mul(const Wide& a, const Wide& b, int bits, int rounding) {
    Wide r;
    r.sign = a.sign != b.sign;
    if (a.IsZero() || b.IsZero()) return r;
    const uint64_t al = static_cast<uint64_t>(a.sig), ah = static_cast<uint64_t>(a.sig >> 64);
    const uint64_t bl = static_cast<uint64_t>(b.sig), bh = static_cast<uint64_t>(b.sig >> 64);
    u128 ll = static_cast<u128>(al) * bl;
    u128 lh = static_cast<u128>(al) * bh;
    u128 hl = static_cast<u128>(ah) * bl;
    u128 hh = static_cast<u128>(ah) * bh;
    u128 mid = lh + hl;  // both below 2^113: no overflow
    u128 lo = ll + (mid << 64);
    u128 hi = hh + (mid >> 64) + (lo < ll ? 1 : 0);
    // The product of two 113-bit significands has its top bit at 224 or 225, so lz is 31 or 30.
    // For 1 times 1 it is 31 and the exponent stays 16383.
    int lz = Clz128(hi);
    // The test on lz avoids a shift by 128, which is undefined; bits below the 128 kept go into
    // sticky.
    u128 v = (hi << lz) | (lz ? (lo >> (128 - lz)) : 0);
    bool sticky = (lz ? (lo << lz) : lo) != 0;
    return Round(r.sign, a.exp + b.exp - 16383 + 31 - lz + 0, v, sticky, bits, rounding);
}

inline Wide Div(const Wide& a, const Wide& b, int bits, int rounding) {
    Wide r;
    r.sign = a.sign != b.sign;
    if (a.IsZero() || b.IsZero()) return r;
    // Both significands are normalised, so rem starts below 2d and each step keeps it there,
    // making one subtraction per bit enough. The first quotient bit is the integer part; a
    // leftover remainder becomes sticky.
    u128 rem = a.sig, d = b.sig, q = 0;
    for (int i = 0; i < 128; ++i) {
        q <<= 1;
        if (rem >= d) {
            rem -= d;
            q |= 1;
        }
        rem <<= 1;
    }
    return Round(r.sign, a.exp - b.exp + 16383, q, rem != 0, bits, rounding);
}

inline Wide FromInt(int64_t n) {
    Wide w;
    if (n == 0) return w;
    w.sign = n < 0;
    // Negating in unsigned arithmetic also covers the most negative int64_t, where a signed
    // negation would overflow.
    uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    int msb = 63 - X87Arithmetic::CountLeadingZeros64(m);
    w.sig = static_cast<u128>(m) << (112 - msb);
    w.exp = 16383 + msb;
    return w;
}

// Exact widening of a Float80 (denormals normalised).
inline Wide FromFloat80(const Float80& x) {
    Wide w;
    w.sign = X87Arithmetic::Sign(x);
    uint64_t sig = x.significand;
    int32_t e = X87Arithmetic::Exponent(x);
    if (sig == 0) return w;
    if (e == 0) {
        // Exponent field 0 shares the scale of field 1, so normalising starts from 1 and may go
        // below zero, which Wide allows.
        e = 1;
        int s = X87Arithmetic::CountLeadingZeros64(sig);
        sig <<= s;
        e -= s;
    }
    w.exp = e;
    w.sig = static_cast<u128>(sig) << 49;
    return w;
}

// Truncating narrowing to a Float80 with the exponent kept.
inline Float80 Truncate80(const Wide& w) {
    if (w.IsZero()) return X87Arithmetic::Make(w.sign, 0, 0);
    // Drops the 49 bits that do not fit; the exponent is passed on unadjusted, so it must lie in
    // the packed range.
    return X87Arithmetic::Make(w.sign, w.exp, static_cast<uint64_t>(w.sig >> 49));
}

}  // namespace X87Wide

#endif
