/*
 * Implements 80-bit extended-precision arithmetic, comparison, remainder, scaling and format
 * conversion on integers alone. An arithmetic operation first settles unsupported operands, NaNs,
 * infinities and zeros, then unpacks finite operands to normalised significands and computes a
 * 128-bit result whose lowest bit may be sticky. That result goes to a shared round-and-pack step,
 * which picks the final exponent, applies the rounding mode and raises overflow, underflow and
 * inexact. X87Status is the only state shared between calls: it supplies rounding mode, precision
 * and exception masks and collects the flags. Flag order matters, because an operand that ends an
 * operation early must not leave flags belonging to later stages.
 */
#include "cpu/x87/x87_float80.h"

namespace X87Arithmetic {

namespace {

using u128 = unsigned __int128;

// Shifts (sig, extra) right by dist; every bit that falls out of extra is
// kept as a sticky 1 in extra's bit 0.
inline void ShiftRightJamExtra(uint64_t& sig, uint64_t& extra, int32_t dist) {
    // A zero distance has to leave early, since the branch below would otherwise shift a 64-bit
    // word by 64, which is undefined in C++.
    if (dist <= 0) {
        return;
    }
    if (dist < 64) {
        // The low dist bits of sig become the top bits of extra. The old extra now lies wholly
        // below them, so it only needs to survive as a sticky bit: sig = 5, extra = 0, dist = 1
        // gives sig = 2 and extra = 0x8000000000000000, an exact half.
        uint64_t out = sig << (64 - dist);
        extra = out | (extra != 0 ? 1 : 0);
        sig >>= dist;
    } else {
        // At exactly 64 the whole of sig moves into extra with its half-way bit intact. Beyond 64
        // the value is below one half of the last place, so a lone sticky 1 is enough for every
        // rounding mode.
        extra = (dist == 64 ? sig : (sig != 0 ? 1 : 0)) | (extra != 0 ? 1 : 0);
        sig = 0;
    }
}

// Right shift that ORs a 1 into bit 0 when any set bit was lost, so later rounding can still tell
// an exact result from an inexact one. For example 0b10100 shifted by 3 gives 0b10 | 1 = 0b11.
inline uint64_t ShiftRightJam64(uint64_t v, int32_t dist) {
    if (dist <= 0) {
        return v;
    }
    if (dist < 64) {
        return (v >> dist) | ((v << (64 - dist)) != 0 ? 1 : 0);
    }
    return v != 0 ? 1 : 0;
}

// Same sticky shift on 128 bits. A 64-bit significand placed in the upper half loses nothing for
// distances up to 64, so the sticky bit only matters for larger ones.
inline u128 ShiftRightJam128(u128 v, int32_t dist) {
    if (dist <= 0) {
        return v;
    }
    if (dist < 128) {
        return (v >> dist) | ((v << (128 - dist)) != 0 ? 1 : 0);
    }
    return v != 0 ? 1 : 0;
}

// Inspects the upper half first and falls back to the lower. Callers pass a non-zero value,
// because the count is used directly as a normalising shift and a shift by 128 would be undefined.
inline int CountLeadingZeros128(u128 v) {
    uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi != 0) {
        return CountLeadingZeros64(hi);
    }
    return 64 + CountLeadingZeros64(static_cast<uint64_t>(v));
}

// A finite operand taken apart: denormals and pseudo-denormals count with
// exponent 1 and are normalised, so the exponent may fall to 0 or below.
struct Unpacked {
    bool sign;
    int32_t exp;
    // For a non-zero operand bit 63 is set after unpacking; the value is sig / 2^63 * 2^(exp -
    // 0x3FFF).
    uint64_t sig;
};

// Accepts zero too, but then sig stays 0 and is not normalised, so the callers that need a leading
// one filter zeros out first. The smallest denormal, significand 1, gets shift 63 and exponent 1 -
// 63 = -62.
inline Unpacked UnpackFinite(const Float80& a) {
    Unpacked u{Sign(a), Exponent(a), a.significand};
    if (u.exp == 0) {
        u.exp = 1;
        if (u.sig != 0) {
            int shift = CountLeadingZeros64(u.sig);
            u.sig <<= shift;
            u.exp -= shift;
        }
    }
    return u;
}

inline Float80 Zero(bool sign) { return Make(sign, 0, 0); }
inline Float80 Infinity(bool sign) { return Make(sign, 0x7FFF, 0x8000000000000000ull); }

// Screening common to the computing operations; true when the result is
// decided (unsupported operand or NaN).
inline bool ScreenTwo(X87Status& st, const Float80& a, const Float80& b, Float80& out) {
    if (IsUnsupported(a) || IsUnsupported(b)) {
        st.Raise(kX87Invalid);
        out = kX87DefaultNaN;
        return true;
    }
    if (IsNaN(a) || IsNaN(b)) {
        out = PropagateNaN(st, a, b);
        return true;
    }
    if (IsDenormal(a) || IsDenormal(b)) {
        st.Raise(kX87Denormal);
    }
    return false;
}

// Round-pack of a finite value made of (sig, extra) relative to the normal
// position, for a destination format of `bits` significand bits kept in a
// 64-bit word whose integer bit is at position `top`; used by the m32 and
// m64 stores. Returns the packed bits with exponent field width ew.
struct SmallFormat {
    int frac_bits;   // 23 or 52
    int exp_max;     // 0xFF or 0x7FF
    int bias;        // 127 or 1023
    int round_bits;  // 7 or 10: bits below the kept significand
};

// Rounds by adding an increment below the kept bits and cutting them off. sig may carry a sticky 1
// in bit 0, which is inside the discarded field and so affects the inexact test but is never
// stored.
uint64_t RoundPackSmall(X87Status& st, const SmallFormat& f, bool sign, int32_t exp, uint64_t sig) {
    // sig: integer bit at position frac_bits + round_bits; exp: biased in the
    // format with exp = 1 for the smallest normal.
    const uint64_t round_mask = (1ull << f.round_bits) - 1;
    const uint64_t half = 1ull << (f.round_bits - 1);
    const uint64_t carry_limit = 1ull << (f.frac_bits + f.round_bits + 1);
    const int rm = st.rounding;
    uint64_t inc;
    // Both nearest modes add one half and differ only at an exact tie, which is corrected further
    // down. A directed mode that moves away from zero for this sign adds the full mask, so any
    // discarded bit causes a carry; the remaining cases truncate.
    if (rm == kX87RoundNearest || rm == kX87RoundNearestAway) {
        inc = half;
    } else if ((rm == kX87RoundDown && sign) || (rm == kX87RoundUp && !sign)) {
        inc = round_mask;
    } else {
        inc = 0;
    }
    const bool om = (st.masks & kX87Overflow) != 0;
    const bool um = (st.masks & kX87Underflow) != 0;
    const uint64_t sign_bit = static_cast<uint64_t>(sign) << (f.frac_bits + (f.exp_max == 0xFF ? 8 : 11));
    // The second test catches a value that is in range only until it is rounded. In the 32-bit
    // format exponent 0xFE with sig 0x7FFFFFC0 plus 0x40 reaches 0x80000000, the carry limit, and
    // would need exponent 0xFF.
    if (exp >= f.exp_max || (exp == f.exp_max - 1 && sig + inc >= carry_limit)) {
        // Overflow. With OM clear the store is refused; the flags still say why.
        st.Raise(kX87Overflow);
        bool to_infinity = !om || rm == kX87RoundNearest || rm == kX87RoundNearestAway ||
                           (rm == kX87RoundDown && sign) || (rm == kX87RoundUp && !sign);
        st.Inexact(to_infinity);
        if (to_infinity) {
            return sign_bit | (static_cast<uint64_t>(f.exp_max) << f.frac_bits);
        }
        // When rounding toward zero for this sign, overflow stops at the largest finite number:
        // exponent exp_max - 1 with all fraction bits set.
        return sign_bit | ((static_cast<uint64_t>(f.exp_max - 1) << f.frac_bits) | ((1ull << f.frac_bits) - 1));
    }
    bool tiny = false;
    if (exp <= 0) {
        // Not tiny only when rounding carries the value up to the smallest normal.
        tiny = exp < 0 || sig + inc < carry_limit;
        // Tininess has to be decided before this shift, because it is judged on the value rounded
        // as if the exponent had no lower bound, and the shift discards the position needed for
        // that.
        sig = ShiftRightJam64(sig, 1 - exp);
        exp = 0;
    }
    uint64_t round_bits = sig & round_mask;
    // With the underflow exception masked, a tiny result is reported only if bits are lost.
    // Unmasked, being tiny is enough, even when the denormal is exact.
    if (tiny && (!um || round_bits != 0)) {
        st.Raise(kX87Underflow);
    }
    uint64_t kept = sig >> f.round_bits;
    uint64_t rounded = (sig + inc) >> f.round_bits;
    // Adding one half rounds a tie upward; clearing the lowest kept bit turns that into
    // round-to-even. Kept value 3 plus a tie becomes 4 and stays, while 2 plus a tie becomes 3 and
    // returns to 2.
    if (round_bits == half && rm == kX87RoundNearest) {
        rounded &= ~1ull;
    }
    if (round_bits != 0) {
        st.Inexact(rounded != kept);
    }
    // exp - 1 plus the integer bit carried in rounded gives the exponent.
    uint64_t packed;
    if (exp == 0) {
        packed = rounded;  // a carry into the integer bit gives exponent 1
    } else {
        // Adding instead of ORing lets a rounding carry run into the exponent. For 1.0 in the
        // 32-bit format, exp = 127 and rounded = 0x800000, so (126 << 23) + 0x800000 = 0x3F800000.
        packed = (static_cast<uint64_t>(exp - 1) << f.frac_bits) + rounded;
    }
    return sign_bit | packed;
}

}  // namespace

// Expects sig with bit 63 set, or a zero value, and extra as the bits below it with bit 0 possibly
// sticky. Precision 32 or 64 shortens the significand while keeping the full 15-bit exponent
// range; any other value keeps all 64 bits. Both branches loop so that an unmasked overflow or
// underflow can rebias the exponent and then round normally, which takes at most one repeat.
Float80 RoundPackFloat80(X87Status& st, bool sign, int32_t exp, uint64_t sig, uint64_t extra, int precision) {
    const int rm = st.rounding;
    const bool om = (st.masks & kX87Overflow) != 0;
    const bool um = (st.masks & kX87Underflow) != 0;
    const bool toward_sign = (rm == kX87RoundDown && sign) || (rm == kX87RoundUp && !sign);
    const bool nearest = rm == kX87RoundNearest || rm == kX87RoundNearestAway;

    if (precision == 32 || precision == 64) {
        // Precision 64 keeps 53 bits and discards 11, precision 32 keeps 24 and discards 40, so
        // the results stay in the 80-bit layout with zeros in the discarded positions.
        const uint64_t mask = precision == 64 ? 0x7FFull : 0xFFFFFFFFFFull;
        const uint64_t half = (mask + 1) >> 1;
        uint64_t inc = nearest ? half : (toward_sign ? mask : 0);
        // extra lies below all discarded bits here, so one sticky bit in sig is enough to separate
        // exact, below half, tie and above half.
        sig |= (extra != 0 ? 1 : 0);
        for (;;) {
            if (exp <= 0) {
                if (sig == 0) {
                    return Zero(sign);
                }
                // At exponent 0 the sum wraps past 2^64 only if rounding would reach the smallest
                // normal. In that one case the result is not tiny, although it still goes through
                // the denormal path below.
                bool tiny = exp < 0 || sig + inc >= sig;  // no carry to the smallest normal
                if (tiny && !um) {
                    st.Raise(kX87Underflow);
                    // An unmasked underflow delivers the result with its exponent raised by
                    // 0x6000, so the significand is rounded at full width instead of being
                    // denormalised. Exponent -10 becomes 0x5FF6 and goes round the loop again; a
                    // value still not positive after this is returned as zero.
                    exp += 0x6000;
                    if (exp > 0) {
                        continue;
                    }
                    st.Inexact(false);
                    return Zero(sign);
                }
                // The shift is at least 1, so bit 63 is clear and adding inc cannot wrap.
                sig = ShiftRightJam64(sig, 1 - exp);
                uint64_t round_bits = sig & mask;
                if (round_bits != 0 && tiny) {
                    st.Raise(kX87Underflow);
                }
                uint64_t kept = sig & ~mask;
                uint64_t r = sig + inc;
                uint64_t clear = mask;
                if (rm == kX87RoundNearest && round_bits == half) {
                    // On a tie the lowest kept bit is cleared together with the discarded ones,
                    // which makes the result even.
                    clear |= mask + 1;
                }
                r &= ~clear;
                if (round_bits != 0) {
                    st.Inexact(r != kept);
                }
                // If rounding filled bit 63, the number has become the smallest normal and needs
                // exponent field 1; otherwise it is a denormal with field 0.
                return Make(sign, (r >> 63) != 0 ? 1 : 0, r);
            }
            if (exp > 0x7FFE || (exp == 0x7FFE && sig + inc < sig)) {
                if (!om) {
                    st.Raise(kX87Overflow);
                    // An unmasked overflow is the mirror case: the exponent is lowered by 0x6000
                    // and the value rounded there. Exponent 0x8000 becomes 0x2000. Only a value
                    // still out of range after this falls through to infinity.
                    exp -= 0x6000;
                    if (!(exp > 0x7FFE || (exp == 0x7FFE && sig + inc < sig))) {
                        continue;
                    }
                }
                st.Raise(kX87Overflow);
                if (!om || nearest || toward_sign) {
                    st.Inexact(true);
                    return Infinity(sign);
                }
                st.Inexact(false);
                // Masked overflow in a mode that truncates for this sign gives the largest finite
                // number the chosen precision can hold, hence ~mask and not all ones.
                return Make(sign, 0x7FFE, ~mask);
            }
            uint64_t round_bits = sig & mask;
            uint64_t kept = sig & ~mask;
            uint64_t r = sig + inc;
            bool up;
            // A sum smaller than sig has wrapped, meaning all kept bits were ones. The rounded
            // value is then exactly the next power of two. The exponent cannot leave the range
            // here, since the overflow test above already counted this carry.
            if (r < sig) {
                ++exp;
                r = 0x8000000000000000ull;
                up = true;
            } else {
                uint64_t clear = mask;
                if (rm == kX87RoundNearest && round_bits == half) {
                    clear |= mask + 1;
                }
                r &= ~clear;
                up = r != kept;
            }
            if (round_bits != 0) {
                st.Inexact(up);
            }
            return Make(sign, exp, r);
        }
    }

    // 64-bit significand: extra holds everything below bit 0.
    for (;;) {
        // The top bit of extra is worth half a unit of sig. Exact ties are included here and
        // corrected after the increment.
        bool inc = nearest ? (extra >= 0x8000000000000000ull) : (toward_sign && extra != 0);
        if (exp <= 0) {
            if (sig == 0 && extra == 0) {
                return Zero(sign);
            }
            // At exponent 0 only an all-ones significand that rounds up reaches the smallest
            // normal; any other value counts as tiny.
            bool tiny = exp < 0 || !inc || sig != 0xFFFFFFFFFFFFFFFFull;
            if (tiny && !um) {
                st.Raise(kX87Underflow);
                exp += 0x6000;
                if (exp > 0) {
                    continue;
                }
                st.Inexact(false);
                return Zero(sign);
            }
            ShiftRightJamExtra(sig, extra, 1 - exp);
            if (extra != 0 && tiny) {
                st.Raise(kX87Underflow);
            }
            // Must be worked out again, because the denormalising shift has moved significand bits
            // into extra and the earlier decision no longer applies.
            inc = nearest ? (extra >= 0x8000000000000000ull) : (toward_sign && extra != 0);
            uint64_t kept = sig;
            if (inc) {
                ++sig;
                // inc is already true, so the top bit of extra is set; if nothing remains after
                // shifting it out, extra was exactly one half and the result is made even.
                if (rm == kX87RoundNearest && (extra << 1) == 0) {
                    sig &= ~1ull;
                }
            }
            if (extra != 0) {
                st.Inexact(sig != kept);
            }
            return Make(sign, (sig >> 63) != 0 ? 1 : 0, sig);
        }
        if (exp > 0x7FFE || (exp == 0x7FFE && sig == 0xFFFFFFFFFFFFFFFFull && inc)) {
            if (!om) {
                st.Raise(kX87Overflow);
                exp -= 0x6000;
                if (!(exp > 0x7FFE || (exp == 0x7FFE && sig == 0xFFFFFFFFFFFFFFFFull && inc))) {
                    continue;
                }
            }
            st.Raise(kX87Overflow);
            if (!om || nearest || toward_sign) {
                st.Inexact(true);
                return Infinity(sign);
            }
            st.Inexact(false);
            return Make(sign, 0x7FFE, 0xFFFFFFFFFFFFFFFFull);
        }
        uint64_t kept = sig;
        bool up = false;
        if (inc) {
            ++sig;
            // All ones plus one wraps to zero and stands for 2^64, so it becomes 1.0 at the next
            // exponent. It must be caught before the tie rule, which would otherwise work on the
            // wrapped zero.
            if (sig == 0) {
                sig = 0x8000000000000000ull;
                ++exp;
                up = true;
            } else {
                if (rm == kX87RoundNearest && (extra << 1) == 0) {
                    sig &= ~1ull;
                }
                up = sig != kept;
            }
        }
        if (extra != 0) {
            st.Inexact(up);
        }
        if (sig == 0) {
            exp = 0;
        }
        return Make(sign, exp, sig);
    }
}

// For results whose leading one may lie anywhere in sig:extra. It moves the leading one to bit 63,
// lowers the exponent by the same amount and leaves the rounding to RoundPackFloat80; an all-zero
// value becomes a signed zero without flags.
Float80 NormRoundPackFloat80(X87Status& st, bool sign, int32_t exp, uint64_t sig, uint64_t extra, int precision) {
    if (sig == 0) {
        exp -= 64;
        sig = extra;
        extra = 0;
    }
    if (sig != 0) {
        int shift = CountLeadingZeros64(sig);
        // The guard avoids shifting extra right by 64 when sig is already normalised.
        if (shift != 0) {
            sig = (sig << shift) | (extra >> (64 - shift));
            extra <<= shift;
            exp -= shift;
        }
    } else {
        return Zero(sign);
    }
    return RoundPackFloat80(st, sign, exp, sig, extra, precision);
}

// Requires at least one NaN operand. A signaling NaN raises invalid, and the returned NaN is made
// quiet. If exactly one of two NaNs is signaling, the other one is chosen.
Float80 PropagateNaN(X87Status& st, const Float80& a, const Float80& b) {
    bool a_nan = IsNaN(a), b_nan = IsNaN(b);
    bool a_snan = IsSignalingNaN(a), b_snan = IsSignalingNaN(b);
    if (a_snan || b_snan) {
        st.Raise(kX87Invalid);
    }
    if (a_nan && b_nan) {
        if (a_snan != b_snan) {
            return Quiet(a_snan ? b : a);
        }
        // Both top bits are forced on so that the comparison is between payloads as they look once
        // quieted. The larger wins; on equality the smaller sign_exponent does, which prefers the
        // positive NaN.
        uint64_t sa = a.significand | 0xC000000000000000ull;
        uint64_t sb = b.significand | 0xC000000000000000ull;
        if (sa != sb) {
            return Quiet(sa > sb ? a : b);
        }
        return Quiet(a.sign_exponent <= b.sign_exponent ? a : b);
    }
    return Quiet(a_nan ? a : b);
}

// Aligns the smaller exponent to the larger and adds. Swapping the operands needs no sign change,
// because both carry the same effective sign.
Float80 AddMagnitudes(X87Status& st, const Float80& a, const Float80& b, bool sign) {
    // Both finite, neither zero (the callers handle zeros).
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    if (ua.exp < ub.exp) {
        Unpacked t = ua;
        ua = ub;
        ub = t;
    }
    uint64_t sig_b = ub.sig, extra = 0;
    ShiftRightJamExtra(sig_b, extra, ua.exp - ub.exp);
    uint64_t sum = ua.sig + sig_b;
    int32_t exp = ua.exp;
    // A wrapped sum lost its 2^64 bit. It is restored as bit 63 after a right shift, the bit
    // shifted out enters extra at the top, and extra keeps its sticky bit. For 1.0 + 1.0 the sum
    // wraps to 0 and becomes 0x8000000000000000 with the exponent one higher.
    if (sum < ua.sig) {
        extra = (sum << 63) | (extra >> 1) | (extra & 1);
        sum = (sum >> 1) | 0x8000000000000000ull;
        ++exp;
    }
    return RoundPackFloat80(st, sign, exp, sum, extra, st.precision);
}

Float80 SubMagnitudes(X87Status& st, const Float80& a, const Float80& b, bool sign) {
    // |a| - |b| carrying `sign` for a positive difference.
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    if (ua.exp < ub.exp || (ua.exp == ub.exp && ua.sig < ub.sig)) {
        Unpacked t = ua;
        ua = ub;
        ub = t;
        // After the swap the difference is |b| - |a|, so the result takes the opposite sign. It
        // also keeps the subtraction below from going negative.
        sign = !sign;
    }
    // Exact cancellation gives +0, or -0 when rounding down. It has to be handled before the
    // leading zeros are counted.
    if (ua.exp == ub.exp && ua.sig == ub.sig) {
        return Zero(st.rounding == kX87RoundDown);
    }
    u128 va = static_cast<u128>(ua.sig) << 64;
    // Bits are lost only when the exponents differ by more than 64, and then at most one leading
    // bit cancels, so the sticky bit stays far below the rounding position. Deep cancellation
    // needs exponents at most one apart, where the shift is exact.
    u128 vb = ShiftRightJam128(static_cast<u128>(ub.sig) << 64, ua.exp - ub.exp);
    u128 d = va - vb;
    int shift = CountLeadingZeros128(d);
    d <<= shift;
    return RoundPackFloat80(st, sign, ua.exp - shift, static_cast<uint64_t>(d >> 64), static_cast<uint64_t>(d),
                            st.precision);
}

namespace {

// Handles both addition and subtraction; flip_b inverts only the effective sign of b. NaNs are
// screened before that, so a propagated NaN keeps its own sign.
Float80 AddSigned(X87Status& st, const Float80& a, const Float80& b, bool flip_b) {
    Float80 out;
    if (ScreenTwo(st, a, b, out)) {
        return out;
    }
    bool sa = Sign(a), sb = Sign(b) != flip_b;
    bool ia = IsInfinity(a), ib = IsInfinity(b);
    if (ia || ib) {
        if (ia && ib && sa != sb) {
            st.Raise(kX87Invalid);
            return kX87DefaultNaN;
        }
        return Infinity(ia ? sa : sb);
    }
    bool za = IsZero(a), zb = IsZero(b);
    if (za && zb) {
        if (sa == sb) {
            return Zero(sa);
        }
        return Zero(st.rounding == kX87RoundDown);
    }
    // Adding zero still goes through rounding, because the other operand may have more bits than
    // the current precision or may be denormal.
    if (za || zb) {
        Unpacked u = UnpackFinite(za ? b : a);
        return RoundPackFloat80(st, za ? sb : sa, u.exp, u.sig, 0, st.precision);
    }
    if (sa == sb) {
        return AddMagnitudes(st, a, b, sa);
    }
    return SubMagnitudes(st, a, b, sa);
}

}  // namespace

// Both share one path, so subtracting b and adding its negation differ only in how a NaN operand's
// sign is treated.
Float80 Add(X87Status& st, const Float80& a, const Float80& b) { return AddSigned(st, a, b, false); }
Float80 Sub(X87Status& st, const Float80& a, const Float80& b) { return AddSigned(st, a, b, true); }

Float80 Mul(X87Status& st, const Float80& a, const Float80& b) {
    Float80 out;
    if (ScreenTwo(st, a, b, out)) {
        return out;
    }
    bool sign = Sign(a) != Sign(b);
    bool ia = IsInfinity(a), ib = IsInfinity(b);
    bool za = IsZero(a), zb = IsZero(b);
    if (ia || ib) {
        if (za || zb) {
            st.Raise(kX87Invalid);
            return kX87DefaultNaN;
        }
        return Infinity(sign);
    }
    if (za || zb) {
        return Zero(sign);
    }
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    u128 p = static_cast<u128>(ua.sig) * ub.sig;
    // The two biases are reduced to one, with the product's bit 127 standing for the value 2. For
    // 1.0 * 1.0 this gives 0x4000 and a product of 2^126; the normalising shift then brings the
    // exponent to 0x3FFF.
    int32_t exp = ua.exp + ub.exp - 0x3FFE;
    if ((p >> 127) == 0) {
        p <<= 1;
        --exp;
    }
    return RoundPackFloat80(st, sign, exp, static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p), st.precision);
}

Float80 Div(X87Status& st, const Float80& a, const Float80& b) {
    Float80 out;
    if (ScreenTwo(st, a, b, out)) {
        return out;
    }
    bool sign = Sign(a) != Sign(b);
    bool ia = IsInfinity(a), ib = IsInfinity(b);
    bool za = IsZero(a), zb = IsZero(b);
    // Infinities are handled before the divisor is tested for zero, so infinity divided by zero
    // gives infinity without a zero-divide flag.
    if (ia) {
        if (ib) {
            st.Raise(kX87Invalid);
            return kX87DefaultNaN;
        }
        return Infinity(sign);
    }
    if (ib) {
        return Zero(sign);
    }
    if (zb) {
        if (za) {
            st.Raise(kX87Invalid);
            return kX87DefaultNaN;
        }
        st.Raise(kX87ZeroDivide);
        return Infinity(sign);
    }
    if (za) {
        return Zero(sign);
    }
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    int32_t exp = ua.exp - ub.exp + 0x3FFE;
    u128 num;
    // The numerator shift is chosen so that q lies in [2^63, 2^64), fitting 64 bits and already
    // normalised. For 1.0 / 3.0, sig_a is below sig_b, so the exponent stays 0x3FFF - 0x4000 +
    // 0x3FFE = 0x3FFD, matching 1.333 * 2^-2.
    if (ua.sig >= ub.sig) {
        num = static_cast<u128>(ua.sig) << 63;
        ++exp;
    } else {
        num = static_cast<u128>(ua.sig) << 64;
    }
    uint64_t q = static_cast<uint64_t>(num / ub.sig);
    uint64_t rem = static_cast<uint64_t>(num - static_cast<u128>(q) * ub.sig);
    // A second division step yields the next 64 quotient bits. rem is below the divisor, so q2
    // fits, and a last remainder is reduced to a sticky bit.
    u128 num2 = static_cast<u128>(rem) << 64;
    uint64_t q2 = static_cast<uint64_t>(num2 / ub.sig);
    uint64_t rem2 = static_cast<uint64_t>(num2 - static_cast<u128>(q2) * ub.sig);
    uint64_t extra = q2 | (rem2 != 0 ? 1 : 0);
    return RoundPackFloat80(st, sign, exp, q, extra, st.precision);
}

namespace {

// floor(sqrt(v)) of a 128-bit value whose root fits 64 bits.
uint64_t IntegerSqrt128(u128 v, u128& remainder) {
    u128 rem = 0;
    uint64_t root = 0;
    for (int i = 0; i < 64; ++i) {
        rem = (rem << 2) | (v >> 126);
        v <<= 2;
        u128 trial = (static_cast<u128>(root) << 2) | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    remainder = rem;
    return root;
}

}  // namespace

Float80 Sqrt(X87Status& st, const Float80& a) {
    if (IsUnsupported(a)) {
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsNaN(a)) {
        if (IsSignalingNaN(a)) {
            st.Raise(kX87Invalid);
        }
        return Quiet(a);
    }
    // Tested before the sign so that -0 returns -0 and is not treated as a negative operand.
    if (IsZero(a)) {
        return a;
    }
    if (Sign(a)) {
        // Invalid before denormal: a negative denormal raises IE alone.
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsInfinity(a)) {
        return a;
    }
    if (IsDenormal(a)) {
        st.Raise(kX87Denormal);
    }
    Unpacked u = UnpackFinite(a);
    int32_t e = u.exp - 0x3FFF;  // unbiased exponent of the value sig/2^63
    // The exponent must be even before it can be halved. An odd one lends a factor of two to the
    // significand, and the parity test also holds for negative e in two's complement.
    u128 n = (e & 1) == 0 ? static_cast<u128>(u.sig) << 63 : static_cast<u128>(u.sig) << 64;
    // n = m * 2^126 or m * 2^127 with m in [1, 2): its root has bit 63 set.
    u128 rem;
    uint64_t root = IntegerSqrt128(n, rem);
    uint64_t extra = 0;
    if (rem != 0) {
        extra = 1;
        // rem = n - root^2, so rem > root means the true root lies above root + 1/2. An exact tie
        // cannot occur for integers, so half plus sticky or sticky alone describes the tail fully.
        if (rem > root) {
            extra |= 0x8000000000000000ull;
        }
    }
    // Floor division for negative odd exponents.
    int32_t ehalf = (e >= 0) ? e / 2 : -((-e + 1) / 2);
    return RoundPackFloat80(st, false, ehalf + 0x3FFF, root, extra, st.precision);
}

// Returns -1, 0 or 1 for less, equal or greater, and 2 for unordered. quiet suppresses the invalid
// flag only for quiet NaNs; signaling and unsupported operands raise it either way.
int Compare(X87Status& st, const Float80& a, const Float80& b, bool quiet) {
    bool a_bad = IsUnsupported(a) || IsSignalingNaN(a);
    bool b_bad = IsUnsupported(b) || IsSignalingNaN(b);
    if (a_bad || b_bad) {
        st.Raise(kX87Invalid);
        return 2;
    }
    if (IsNaN(a) || IsNaN(b)) {
        if (!quiet) {
            st.Raise(kX87Invalid);
        }
        return 2;
    }
    if (IsDenormal(a) || IsDenormal(b)) {
        st.Raise(kX87Denormal);
    }
    bool za = IsZero(a), zb = IsZero(b);
    if (za && zb) {
        return 0;
    }
    bool sa = Sign(a), sb = Sign(b);
    if (za) {
        return sb ? 1 : -1;
    }
    if (zb) {
        return sa ? -1 : 1;
    }
    if (sa != sb) {
        return sa ? -1 : 1;
    }
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    if (IsInfinity(a)) {
        // Places infinity above any finite exponent. Two infinities of the same sign then tie on
        // exponent and significand and compare equal.
        ua.exp = 0x10000;
    }
    if (IsInfinity(b)) {
        ub.exp = 0x10000;
    }
    int mag;
    if (ua.exp != ub.exp) {
        mag = ua.exp > ub.exp ? 1 : -1;
    } else if (ua.sig != ub.sig) {
        mag = ua.sig > ub.sig ? 1 : -1;
    } else {
        mag = 0;
    }
    // The magnitudes were compared without sign, so for two negative numbers the order is
    // reversed.
    return sa ? -mag : mag;
}

// Takes the rounding mode from its argument, not from st. Works directly on the packed
// significand, and values of 2^63 and above come back unchanged since they have no fraction bits.
Float80 RoundToInt(X87Status& st, const Float80& a, int rounding) {
    if (IsUnsupported(a)) {
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsNaN(a)) {
        if (IsSignalingNaN(a)) {
            st.Raise(kX87Invalid);
        }
        return Quiet(a);
    }
    if (IsInfinity(a) || IsZero(a)) {
        return a;
    }
    int32_t exp = Exponent(a);
    if (exp >= 0x3FFF + 63) {
        return a;
    }
    bool sign = Sign(a);
    // Below 1.0 the answer is only zero or one, with the sign kept, so -0.3 can give -0. Exponent
    // 0x3FFE covers [0.5, 1): exactly 0.5 goes to 0 under nearest-even and to 1 under
    // nearest-away.
    if (exp < 0x3FFF) {
        if (exp == 0) {
            st.Raise(kX87Denormal);
        }
        Unpacked u = UnpackFinite(a);
        bool one = false;
        bool above_half = u.exp == 0x3FFE && u.sig > 0x8000000000000000ull;
        bool at_least_half = u.exp == 0x3FFE;
        switch (rounding) {
            case kX87RoundNearest: one = above_half; break;
            case kX87RoundDown: one = sign; break;
            case kX87RoundUp: one = !sign; break;
            case kX87RoundNearestAway: one = at_least_half; break;
            default: one = false; break;
        }
        st.Inexact(one);
        if (one) {
            return Make(sign, 0x3FFF, 0x8000000000000000ull);
        }
        return Zero(sign);
    }
    int frac_bits = 0x3FFF + 63 - exp;  // 1..63
    uint64_t mask = (1ull << frac_bits) - 1;
    uint64_t half = 1ull << (frac_bits - 1);
    uint64_t sig = a.significand;
    uint64_t frac = sig & mask;
    if (frac == 0) {
        return a;
    }
    uint64_t kept = sig & ~mask;
    bool up;
    switch (rounding) {
        // On a tie the lowest integer bit decides. For 2.5, frac_bits is 62, frac equals half and
        // kept >> 62 is 2, which is even, so the result is 2.
        case kX87RoundNearest: up = frac > half || (frac == half && ((kept >> frac_bits) & 1)); break;
        case kX87RoundNearestAway: up = frac >= half; break;
        case kX87RoundDown: up = sign; break;
        case kX87RoundUp: up = !sign; break;
        default: up = false; break;
    }
    st.Inexact(up);
    if (!up) {
        return Make(sign, exp, kept);
    }
    uint64_t r = kept + (mask + 1);
    // The carry ran out of bit 63, so the result is the next power of two. 3.5 has kept bits
    // 0xC000000000000000; adding 2^62 wraps to 0 and gives 4.0.
    if (r == 0) {
        return Make(sign, exp + 1, 0x8000000000000000ull);
    }
    return Make(sign, exp, r);
}

// Splits a number in two: a is overwritten with the signed significand in [1, 2) and the unbiased
// exponent is returned as a float. -12.0 leaves -1.5 in a and returns 3.0. Infinity and zero leave
// a as it was.
Float80 Fxtract(X87Status& st, Float80& a) {
    if (IsUnsupported(a)) {
        st.Raise(kX87Invalid);
        a = kX87DefaultNaN;
        return kX87DefaultNaN;
    }
    if (IsNaN(a)) {
        if (IsSignalingNaN(a)) {
            st.Raise(kX87Invalid);
        }
        a = Quiet(a);
        return a;
    }
    if (IsInfinity(a)) {
        return Infinity(false);
    }
    if (IsZero(a)) {
        st.Raise(kX87ZeroDivide);
        return Infinity(true);
    }
    if (IsDenormal(a)) {
        st.Raise(kX87Denormal);
    }
    Unpacked u = UnpackFinite(a);
    a = Make(u.sign, 0x3FFF, u.sig);
    return FromInt32(u.exp - 0x3FFF);
}

// Multiplies a by 2 to the power of b truncated toward zero. Results are packed at 80 bits
// whatever precision st holds.
Float80 Fscale(X87Status& st, const Float80& a, const Float80& b) {
    if (IsUnsupported(a) || IsUnsupported(b)) {
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsNaN(a) || IsNaN(b)) {
        return PropagateNaN(st, a, b);
    }
    bool ia = IsInfinity(a), ib = IsInfinity(b);
    bool za = IsZero(a), zb = IsZero(b);
    bool sb = Sign(b);
    if (ia) {
        if (ib && sb) {
            st.Raise(kX87Invalid);
            return kX87DefaultNaN;
        }
        if (IsDenormal(b)) {
            st.Raise(kX87Denormal);
        }
        return a;
    }
    if (ib) {
        if (IsDenormal(a)) {
            st.Raise(kX87Denormal);
        }
        // A scale of +infinity turns a non-zero a into infinity and is invalid for zero; -infinity
        // gives a zero with the sign of a.
        if (!sb) {
            if (za) {
                st.Raise(kX87Invalid);
                return kX87DefaultNaN;
            }
            return Infinity(Sign(a));
        }
        if (za) {
            return a;
        }
        return Zero(Sign(a));
    }
    if (IsDenormal(a) || IsDenormal(b)) {
        st.Raise(kX87Denormal);
    }
    if (za) {
        return a;
    }
    Unpacked ub = UnpackFinite(b);
    // A scale below 1 in magnitude truncates to 0, so a is returned as is, except that a denormal
    // is packed again to let the underflow rules apply.
    if (zb || ub.exp < 0x3FFF) {
        if (IsDenormal(a)) {
            Unpacked ua = UnpackFinite(a);
            return NormRoundPackFloat80(st, ua.sign, ua.exp, ua.sig, 0, 80);
        }
        return a;
    }
    int32_t n;
    if (ub.exp >= 0x3FFF + 16) {
        // Large scales are clamped. 0x10000 exceeds the whole exponent range plus the 0x6000
        // rebias, so the result still overflows or underflows and the int32 exponent sum cannot
        // wrap.
        n = 0x10000;
    } else {
        // Shifts out everything below the units bit. For b = -2.5 the exponent is 0x4000, the
        // shift 62 and the result 2, which the sign then turns into -2.
        n = static_cast<int32_t>(ub.sig >> (63 - (ub.exp - 0x3FFF)));
    }
    if (ub.sign) {
        n = -n;
    }
    Unpacked ua = UnpackFinite(a);
    return RoundPackFloat80(st, ua.sign, ua.exp + n, ua.sig, 0, 80);
}

// Computes a remainder with a truncated quotient, or with a nearest-even quotient when rounding is
// kX87RoundNearest. completion is -1 for invalid or NaN operands, 0 when finished and 1 when only
// a partial reduction was made; quotient is 0 in the partial case.
Float80 Fprem(X87Status& st, const Float80& a, const Float80& b, int rounding, uint64_t& quotient, int& completion) {
    quotient = 0;
    completion = -1;
    if (IsUnsupported(a) || IsUnsupported(b)) {
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsNaN(a) || IsNaN(b)) {
        return PropagateNaN(st, a, b);
    }
    if (IsInfinity(a) || IsZero(b)) {
        st.Raise(kX87Invalid);
        return kX87DefaultNaN;
    }
    if (IsDenormal(a) || IsDenormal(b)) {
        st.Raise(kX87Denormal);
    }
    if (IsInfinity(b)) {
        // a comes back packed at 80 bits: a pseudo-denormal with exponent field
        // 1, a denormal through the underflow rule.
        completion = 0;
        Unpacked u = UnpackFinite(a);
        return IsZero(a) ? a : RoundPackFloat80(st, u.sign, u.exp, u.sig, 0, 80);
    }
    if (IsZero(a)) {
        completion = 0;
        return a;
    }
    Unpacked ua = UnpackFinite(a), ub = UnpackFinite(b);
    int32_t d = ua.exp - ub.exp;
    // Here |a| is below half of |b|, so a is its own remainder under both quotient rules. A
    // difference of -1 must go on, because |a| may then exceed half of |b|.
    if (d < -1) {
        completion = 0;
        return RoundPackFloat80(st, ua.sign, ua.exp, ua.sig, 0, 80);
    }
    if (d >= 64) {
        // n is 32 to 63, so the shifted significand fits 128 bits. Since n is below d, what is
        // removed is a whole multiple of b and the final remainder is unchanged. With d = 100, n
        // is 36 and the difference drops to 64 or less; the operation must be repeated on the
        // result.
        int n = 32 + (d % 32);
        // (sig_a * 2^n) mod sig_b; the value is placed at exponent ea - n.
        u128 num = static_cast<u128>(ua.sig) << n;
        uint64_t r = static_cast<uint64_t>(num % ub.sig);
        completion = 1;
        return NormRoundPackFloat80(st, ua.sign, ua.exp - n, r, 0, 80);
    }
    // Work in units of 2^(eb - 1 - bias - 63): A = sig_a << (d + 1), B = sig_b << 1.
    u128 A = static_cast<u128>(ua.sig) << (d + 1);
    u128 B = static_cast<u128>(ub.sig) << 1;
    u128 q = A / B;
    u128 r = A - q * B;
    bool sign = ua.sign;
    if (rounding == kX87RoundNearest) {
        u128 twice = r << 1;
        // The nearest quotient is one higher, so the remainder becomes r - B: its size is B - r
        // and its sign flips. For 5 and 3, q = 1 and r = 2 become q = 2 and a remainder of -1.
        if (twice > B || (twice == B && (q & 1))) {
            ++q;
            r = B - r;
            sign = !sign;
        }
    }
    quotient = static_cast<uint64_t>(q);
    completion = 0;
    // r < 2^65: value r * 2^(eb - 1 - 0x3FFF - 63).
    int32_t exp = ub.exp - 1 + 64;  // r's bit 127 position maps to exponent exp
    if (r == 0) {
        return Zero(sign);
    }
    int shift = CountLeadingZeros128(r);
    r <<= shift;
    return RoundPackFloat80(st, sign, exp - shift, static_cast<uint64_t>(r >> 64), static_cast<uint64_t>(r), 80);
}

// Codes 5 and 7 are the reversed forms, with the operands swapped. Codes not listed return a and
// raise nothing.
Float80 Arithmetic(X87Status& st, int operation, const Float80& a, const Float80& b) {
    switch (operation) {
        case 0: return Add(st, a, b);
        case 1: return Mul(st, a, b);
        case 4: return Sub(st, a, b);
        case 5: return Sub(st, b, a);
        case 6: return Div(st, a, b);
        case 7: return Div(st, b, a);
        default: return a;
    }
}

// Widening is exact, so no rounding is needed. A signaling NaN raises invalid and comes out quiet
// with its payload moved up by 40 bits.
Float80 FromFloat32(X87Status& st, uint32_t bits) {
    bool sign = (bits >> 31) != 0;
    int exp = (bits >> 23) & 0xFF;
    uint32_t frac = bits & 0x7FFFFF;
    if (exp == 0xFF) {
        if (frac == 0) {
            return Infinity(sign);
        }
        if ((frac & 0x400000) == 0) {
            st.Raise(kX87Invalid);
        }
        return Make(sign, 0x7FFF, (static_cast<uint64_t>(frac) << 40) | 0xC000000000000000ull);
    }
    if (exp == 0) {
        if (frac == 0) {
            return Zero(sign);
        }
        st.Raise(kX87Denormal);
        int shift = CountLeadingZeros64(frac);
        // frac * 2^-149; normalised significand has bit 63 set.
        return Make(sign, 0x3FFF - 149 + 63 - shift, static_cast<uint64_t>(frac) << shift);
    }
    // 16256 is 16383 - 127, the difference of the two biases; the OR adds the integer bit that the
    // 32-bit format leaves implicit.
    return Make(sign, exp + 16256, (static_cast<uint64_t>(frac) << 40) | 0x8000000000000000ull);
}

// Same scheme as FromFloat32 with a fraction shift of 11 and a bias difference of 16383 - 1023 =
// 15360.
Float80 FromFloat64(X87Status& st, uint64_t bits) {
    bool sign = (bits >> 63) != 0;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
    if (exp == 0x7FF) {
        if (frac == 0) {
            return Infinity(sign);
        }
        if ((frac & 0x8000000000000ull) == 0) {
            st.Raise(kX87Invalid);
        }
        return Make(sign, 0x7FFF, (frac << 11) | 0xC000000000000000ull);
    }
    if (exp == 0) {
        if (frac == 0) {
            return Zero(sign);
        }
        st.Raise(kX87Denormal);
        int shift = CountLeadingZeros64(frac);
        return Make(sign, 0x3FFF - 1074 + 63 - shift, frac << shift);
    }
    return Make(sign, exp + 15360, (frac << 11) | 0x8000000000000000ull);
}

uint32_t ToFloat32(X87Status& st, const Float80& a) {
    uint32_t sign = Sign(a) ? 0x80000000u : 0;
    if (IsUnsupported(a)) {
        st.Raise(kX87Invalid);
        return 0xFFC00000u;
    }
    if (IsNaN(a)) {
        if (IsSignalingNaN(a)) {
            st.Raise(kX87Invalid);
        }
        // Keeps the sign and the top payload bits that fit, and sets the quiet bit, so a NaN whose
        // payload is cut to zero cannot turn into infinity.
        return sign | 0x7FC00000u | static_cast<uint32_t>((a.significand >> 40) & 0x3FFFFF);
    }
    if (IsInfinity(a)) {
        return sign | 0x7F800000u;
    }
    if (IsZero(a)) {
        return sign;
    }
    Unpacked u = UnpackFinite(a);
    // 31-bit significand with the integer bit at bit 30, sticky below.
    uint64_t sig = ShiftRightJam64(u.sig, 33);
    int32_t exp = u.exp - 0x3FFF + 127;
    static constexpr SmallFormat kSingle{23, 0xFF, 127, 7};
    return static_cast<uint32_t>(RoundPackSmall(st, kSingle, u.sign, exp, sig));
}

uint64_t ToFloat64(X87Status& st, const Float80& a) {
    uint64_t sign = Sign(a) ? 0x8000000000000000ull : 0;
    if (IsUnsupported(a)) {
        st.Raise(kX87Invalid);
        return 0xFFF8000000000000ull;
    }
    if (IsNaN(a)) {
        if (IsSignalingNaN(a)) {
            st.Raise(kX87Invalid);
        }
        return sign | 0x7FF8000000000000ull | ((a.significand >> 11) & 0x7FFFFFFFFFFFFull);
    }
    if (IsInfinity(a)) {
        return sign | 0x7FF0000000000000ull;
    }
    if (IsZero(a)) {
        return sign;
    }
    Unpacked u = UnpackFinite(a);
    // Moves the integer bit from 63 to 62, which is 52 fraction bits plus 10 rounding bits; the
    // bit shifted out stays as sticky.
    uint64_t sig = ShiftRightJam64(u.sig, 1);
    int32_t exp = u.exp - 0x3FFF + 1023;
    static constexpr SmallFormat kDouble{52, 0x7FF, 1023, 10};
    return RoundPackSmall(st, kDouble, u.sign, exp, sig);
}

Float80 FromInt64(int64_t v) {
    if (v == 0) {
        return Zero(false);
    }
    bool sign = v < 0;
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 has no signed
    // counterpart.
    uint64_t mag = sign ? (0 - static_cast<uint64_t>(v)) : static_cast<uint64_t>(v);
    int shift = CountLeadingZeros64(mag);
    return Make(sign, 0x3FFF + 63 - shift, mag << shift);
}

Float80 FromInt32(int32_t v) { return FromInt64(v); }

// Rounds by its own rounding argument. Unsupported operands, NaNs, infinities and results out of
// range raise invalid and return INT64_MIN; -2^63 returns the same bits without a flag.
int64_t ToInt(X87Status& st, const Float80& a, int rounding) {
    constexpr int64_t kIndefinite = INT64_MIN;
    if (IsUnsupported(a) || IsNaN(a) || IsInfinity(a)) {
        st.Raise(kX87Invalid);
        return kIndefinite;
    }
    if (IsZero(a)) {
        return 0;
    }
    Unpacked u = UnpackFinite(a);
    int32_t shift = 0x3FFF + 63 - u.exp;  // right shift that makes the integer
    if (shift <= 0) {
        // |a| >= 2^63: only -2^63 fits.
        if (shift == 0 && u.sign && u.sig == 0x8000000000000000ull) {
            return kIndefinite;
        }
        st.Raise(kX87Invalid);
        return kIndefinite;
    }
    uint64_t whole, frac;
    if (shift >= 64) {
        whole = 0;
        frac = shift == 64 ? u.sig : (u.sig != 0 ? 1 : 0);  // sticky: below one half
        if (shift > 64) {
            // Below one half but not zero: keep it under the half-way point.
            frac = 1;
        }
    } else {
        // Splits the number into its integer part and a fraction scaled so that 0x8000000000000000
        // is one half. 2.5 has shift 62, whole = 2 and frac exactly half, so nearest-even yields
        // 2.
        whole = u.sig >> shift;
        frac = u.sig << (64 - shift);
    }
    bool up = false;
    if (frac != 0) {
        switch (rounding) {
            case kX87RoundNearest:
                up = frac > 0x8000000000000000ull || (frac == 0x8000000000000000ull && (whole & 1));
                break;
            case kX87RoundNearestAway: up = frac >= 0x8000000000000000ull; break;
            case kX87RoundDown: up = u.sign; break;
            case kX87RoundUp: up = !u.sign; break;
            default: up = false; break;
        }
    }
    uint64_t mag = whole + (up ? 1 : 0);
    // The range is checked after rounding, since 2^63 - 0.5 may round up to 2^63, which fits only
    // when negative. Inexact is raised after this check, so an out-of-range result reports invalid
    // alone.
    if (mag > 0x7FFFFFFFFFFFFFFFull && !(u.sign && mag == 0x8000000000000000ull)) {
        st.Raise(kX87Invalid);
        return kIndefinite;
    }
    if (frac != 0) {
        st.Inexact(up);
    }
    return u.sign ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

}  // namespace X87Arithmetic
