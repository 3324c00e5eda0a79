/*
 * Computes exponentials, logarithms, angles and circular functions on 80-bit operands and reports
 * the x87 flags that go with them. Each public function first settles NaNs, infinities, zeros and
 * other operands with a fixed answer, so the kernels can count on finite, nonzero input. A kernel
 * widens its operand, subtracts a table point or picks a plain series, evaluates polynomials, and
 * normally applies the rounding control in its last wide operation. Every kernel result then
 * leaves through Deliver. The X87Status argument is the shared state: its rounding mode is read
 * along the way and its flags accumulate.
 */
#include "cpu/x87/x87_float80.h"
#include "cpu/x87/x87_tables.h"
#include "cpu/x87/x87_wide.h"

// F2XM1, FYL2X, FYL2XP1, FPATAN and the trigonometric functions.
//
// The kernels work on a 113-bit intermediate with products truncated to 67
// significant bits, like the x87's own internal format, so that every result
// and flag is reproducible bit for bit; the delivery rounds to 64 bits by the
// control word's rounding control.

namespace X87Arithmetic {

namespace {

constexpr Float80 kOne{0x8000000000000000ull, 0x3FFF};

inline Float80 Invalid(X87Status& st) {
    st.Raise(kX87Invalid);
    return kX87DefaultNaN;
}

// Returns true when the single operand decided the result.
inline bool ScreenUnary(X87Status& st, const Float80& x, Float80& out) {
    if (IsUnsupported(x)) {
        st.Raise(kX87Invalid);
        out = kX87DefaultNaN;
        return true;
    }
    if (IsNaN(x)) {
        if (IsSignalingNaN(x)) {
            st.Raise(kX87Invalid);
        }
        out = Quiet(x);
        return true;
    }
    return false;
}

inline bool ScreenBinary(X87Status& st, const Float80& x, const Float80& y, Float80& out) {
    // Unsupported encodings are tested ahead of NaNs, so an unsupported y next to a quiet NaN in x
    // gives the default NaN and not x's payload.
    if (IsUnsupported(x) || IsUnsupported(y)) {
        st.Raise(kX87Invalid);
        out = kX87DefaultNaN;
        return true;
    }
    if (IsNaN(x) || IsNaN(y)) {
        out = PropagateNaN(st, x, y);
        return true;
    }
    return false;
}

inline Float80 SignedZero(bool s) { return Make(s, 0, 0); }
inline Float80 SignedInfinity(bool s) { return Make(s, 0x7FFF, 0x8000000000000000ull); }

// A denormal argument of sine and tangent: x itself, packed again at 80 bits
// (which scales it when underflow is unmasked), with DE, UE and PE.
inline Float80 DenormalOdd(X87Status& st, const Float80& x) {
    // Exponent field 0 has the same scale as field 1, so normalising by `shift` bits gives the
    // exponent 1 - shift. A significand of 0x4000000000000000 has shift 1 and is packed with
    // exponent 0.
    const int shift = CountLeadingZeros64(x.significand);
    Float80 r = RoundPackFloat80(st, Sign(x), 1 - shift, x.significand << shift, 0, 80);
    st.Raise(kX87Denormal | kX87Underflow);
    st.Inexact(false);
    return r;
}

// Below 2^-68 the cubic term of sine and tangent is under 2^-136 relative to x, and cosine differs
// from 1 by less than 2^-136, so x and 1 can stand for the results.
inline bool IsTinyForTrig(const Float80& x) { return Exponent(x) < 0x3FFF - 68; }

// ---- 113-bit kernels ----

using X87Wide::Wide;
namespace XW = X87Wide;

constexpr int kFull = 113;
constexpr int kShort = 67;

inline Wide K(uint64_t hi, uint64_t lo) { return XW::FromWords(Float128{hi, lo}); }
inline Wide W(const Float80& x) { return XW::FromFloat80(x); }
// a ⊗ b: truncated to 67 significant bits.
inline Wide MulT(const Wide& a, const Wide& b) { return XW::Mul(a, b, kShort, kX87RoundZero); }
// M(a, v): exact product rounded at 113 bits.
inline Wide MulN(const Wide& a, const Wide& b, int rounding = kX87RoundNearest) {
    return XW::Mul(a, b, kFull, rounding);
}
inline Wide AddN(const Wide& a, const Wide& b, int rounding = kX87RoundNearest) {
    return XW::Add(a, b, kFull, rounding);
}
inline Wide AddC(const Wide& a, const Wide& b) { return XW::Add(a, b, kShort, kX87RoundZero); }
inline Wide DivC(const Wide& a, const Wide& b) { return XW::Div(a, b, kShort, kX87RoundZero); }
// R narrows to 64 bits to nearest, Rc by truncation. Where a kernel narrows is part of its result:
// dropping a step or swapping the two changes low bits.
inline Wide R(const Wide& v) { return XW::Reround(v, 64, kX87RoundNearest); }
inline Wide Rc(const Wide& v) { return XW::Reround(v, 64, kX87RoundZero); }
// M(z, E(p)): z times p narrowed to 64 bits, rounded to nearest at 113 bits.
inline Wide MulE(const Wide& z, const Wide& p) { return MulN(z, W(XW::Truncate80(p))); }
// One Horner step: R(c ⊕ (z ⊗ h)).
inline Wide H(const Wide& h, const Wide& z, const Wide& c) { return R(AddN(c, MulT(z, h))); }

// The significand of a finite x scaled into [1, 2), with x's sign; `e`
// receives x's (normalised) biased exponent.
inline Wide Prime(const Float80& x, int32_t& e) {
    // Widening normalises denormals, so `e` can go below 1: a denormal with significand 1 yields
    // -62. Callers compute with the value in [1, 2) and hand the exponent to Deliver separately. x
    // must not be zero, since a zero has no leading bit to scale.
    Wide w = W(x);
    e = w.exp;
    w.exp = 0x3FFF;
    return w;
}

// The delivery F(v, k): C1 cleared, then rounded to 64 bits by RC.
Float80 Deliver(X87Status& st, const Wide& v, int32_t k = 0) {
    // `k` is added to the exponent only here, which lets a kernel multiply significands near 1 and
    // still reach results at the far ends of the range.
    st.flags &= static_cast<uint16_t>(~kX87C1);
    if (v.IsZero()) {
        return Make(v.sign, 0, 0);
    }
    // The 113-bit significand splits into its top 64 bits and the remaining 49, which move up by
    // 15 to sit at the top of the extra word. Rounding therefore sees every bit of v.
    Float80 r = RoundPackFloat80(st, v.sign, v.exp + k, static_cast<uint64_t>(v.sig >> 49),
                                 static_cast<uint64_t>(v.sig) << 15, 80);
    // A nonzero denormal result reports underflow and precision even when the packing itself lost
    // no bits, because the true value behind v is not exact.
    if (Exponent(r) == 0 && r.significand != 0) {
        st.Raise(kX87Underflow | kX87Precision);
    }
    return r;
}

// The final rule: a main term a with a small correction b.
Float80 RoundResultFloat128(X87Status& st, const Wide& a, const Wide& b) {
    st.flags &= static_cast<uint16_t>(~kX87C1);
    Wide s = AddN(a, b, st.rounding);
    // The sum can equal a although b is not zero. For cos(2^-60) a is 1 and b about -2^-121, which
    // rounding to nearest absorbs; PE must then be raised by hand, as delivering an exact 1 would
    // not report it.
    if (s == a && !b.IsZero()) {
        st.Raise(kX87Precision);
        Float80 r = Deliver(st, a);
        // The low 49 bits are those outside the 64-bit result. If they are clear, Deliver rounds
        // nothing and leaves C1 clear, so C1 has to come from the sign of b.
        const bool exact = (a.sig & ((static_cast<XW::u128>(1) << 49) - 1)) == 0;
        if (exact && b.sign != a.sign) {
            st.flags |= kX87C1;  // the true value lies below the delivered one
        }
        return r;
    }
    return Deliver(st, s);
}

const Wide kLn2 = K(0x3FFE62E42FEFA39E, 0xF357800000000000);
const Wide kLog2E = K(0x3FFF71547652B82F, 0xE177800000000000);
const Wide kLog2E2 = K(0x400071547652B82F, 0xE177800000000000);
const Wide kHalfPi = K(0x3FFF921FB54442D1, 0x8469800000000000);
const Wide kPi = K(0x4000921FB54442D1, 0x8469800000000000);
const Wide kOneW = XW::FromInt(1);
const Wide kTwoW = XW::FromInt(2);
// The words follow the binary128 layout: exponent field 0x3FFE with a zero fraction is 0.5.
const Wide kHalfW = K(0x3FFE000000000000, 0);

// 0.25 <= |x| < 1: x = c + r with c the centre of x's sixteenth.
Float80 ExpMinus1Table(X87Status& st, const Float80& x) {
    // With t = r ln 2 the result is T + S (e^t - 1), where T stands for 2^c - 1 and S = T + 1 for
    // 2^c. For x = 0.75, c is 0.765625, r is -0.015625 and the table index is 8.
    const int32_t ex = Exponent(x);
    const Float80 c = Make(Sign(x), ex, (x.significand & ~((1ull << 59) - 1)) | (1ull << 58));
    // The subtraction runs on a status of its own, so it neither obeys the caller's precision
    // control nor touches its flags. x and c share sign and exponent, so no bits are lost.
    X87Status exact;
    exact.precision = 80;
    const Float80 r = Sub(exact, x, c);
    // Four bits below the leading one select the sixteenth; the lower binade adds 16 and a
    // negative x adds 32, which makes 64 entries.
    const int index = (Sign(x) ? 32 : 0) + (ex == 0x3FFD ? 16 : 0) + static_cast<int>((x.significand >> 59) & 15);
    const Wide t = R(MulN(kLn2, W(r)));
    const Wide z = MulT(t, t);
    const Wide T = XW::FromWords(X87Tables::kExpMinus1Table[index]);
    const Wide S = R(AddN(T, kOneW));
    Wide p = H(K(0x3FF2A01A6224E3D3, 0xC8C6000000000000), z, K(0x3FF8111111110943, 0x3B43000000000000));
    p = H(p, z, K(0x3FFC555555555555, 0x5613C00000000000));
    const Wide odd = MulT(t, MulT(z, p));
    p = H(K(0x3FF56C170F74E407, 0x3A94000000000000), z, K(0x3FFA555555554E5F, 0xFFF5000000000000));
    p = H(p, z, kHalfW);
    const Wide even = MulT(z, p);
    const Wide E = R(AddN(R(AddN(t, even)), odd));
    // Using the rounding control here as well keeps a directed mode going the same way in this
    // addition and in Deliver.
    return Deliver(st, AddN(T, MulT(S, E), st.rounding));
}

// 2^-68 <= |x| < 0.25.
Float80 ExpMinus1Series(X87Status& st, const Float80& x) {
    const Wide wx = W(x);
    // t is kept twice, truncated to 67 bits and rounded to 64, and their product serves as t
    // squared. Reusing one for both would alter the low bits of z.
    const Wide t = MulT(kLn2, wx);
    const Wide t64 = R(MulN(kLn2, wx));
    const Wide z = MulT(t, t64);
    const Wide h = MulT(z, kHalfW);
    Wide p = H(K(0x3FE5AEA2D96D03E7, 0x033A000000000000), z, K(0x3FEC71DE36380E13, 0x1CEAC00000000000));
    p = H(p, z, K(0x3FF2A01A01A058ED, 0x1065000000000000));
    p = H(p, z, K(0x3FF811111111110F, 0x6D88400000000000));
    p = H(p, z, K(0x3FFC555555555555, 0x5563800000000000));
    const Wide odd = MulT(t, R(MulE(z, p)));
    p = H(K(0x3FE21F16DA574344, 0xA26A000000000000), z, K(0x3FE927E4F83BD075, 0x821AC00000000000));
    p = H(p, z, K(0x3FEFA01A01A05746, 0xDB62800000000000));
    p = H(p, z, K(0x3FF56C16C16C16BF, 0x50BD000000000000));
    p = H(p, z, K(0x3FFA555555555555, 0x5562C00000000000));
    const Wide even = MulT(z, R(MulE(z, p)));
    // The sum t + t²/2 + higher terms is built from the small end, so that the high-order terms
    // combine before they meet t.
    return Deliver(st, AddN(t, R(AddN(h, R(AddN(odd, even)))), st.rounding));
}

Float80 ExpMinus1(X87Status& st, const Float80& x) {
    // For a binary fraction with 0 < |x| < 1, 2^x is irrational, so the result is inexact whatever
    // the rounding later finds.
    st.Raise(kX87Precision);
    const int32_t ex = Exponent(x);
    // The quadratic term is below 2^-69 relative to x ln 2 here, so the product alone is enough.
    // Prime takes the exponent out, which lets denormals follow the same path.
    if (IsDenormal(x) || ex < 0x3FFF - 68) {
        int32_t e;
        Wide xp = Prime(x, e);
        return Deliver(st, MulN(kLn2, xp, st.rounding), e - 0x3FFF);
    }
    return ex >= 0x3FFD ? ExpMinus1Table(st, x) : ExpMinus1Series(st, x);
}

// n + log2 m for m in [1, 2).
Wide Log2Table(const Wide& m, int32_t n) {
    // j is the top five fraction bits and mc the midpoint 1 + j/32 + 1/64 of that interval. For m
    // = 1.5, j is 16, mc is 1.515625 and a is -0.015625. m must be positive with exponent 0x3FFF.
    const int j = static_cast<int>((m.sig >> 107) & 31);
    Wide mc;
    mc.exp = 0x3FFF;
    mc.sig = XW::kHidden | (static_cast<XW::u128>(j) << 107) | (static_cast<XW::u128>(1) << 106);
    const Wide a = R(AddN(m, XW::Negate(mc)));
    const Wide num = R(AddN(a, a));
    const Wide den = R(AddN(m, mc));
    // With w = 2 (m - mc) / (m + mc), ln(m / mc) is w + w³/12 + ..., so w stays small and three
    // coefficients suffice. They already include the factor log2(e).
    const Wide w = R(XW::Div(num, den, kFull, kX87RoundNearest));
    const Wide base = R(AddN(XW::FromInt(n), XW::FromWords(X87Tables::kLog2TableHigh[j])));
    const Wide wl = MulT(kLog2E, w);
    const Wide w2 = MulT(w, w);
    Wide p = H(K(0x3FF6A621E6E1E4D3, 0xC4B8000000000000), w2, K(0x3FF92776C5019297, 0x4C2F400000000000));
    p = H(p, w2, K(0x3FFBEC709DC3A04A, 0x1F04400000000000));
    const Wide cube = MulT(w, MulT(w2, p));
    // The low table part joins the small terms before the sum meets n plus the high part; added
    // the other way round, its bits would be lost beside a large n.
    return AddC(base, AddC(XW::FromWords(X87Tables::kLog2TableLow[j]), R(AddN(wl, cube))));
}

// log2((v + u) / (v - u)) = 2 log2(e) atanh(u / v).
Wide Log2Series(const Wide& u, const Wide& v) {
    // To get log2(1 + x), callers pass u = x and v = 2 + x, as (v + u) / (v - u) is then 1 + x.
    // For 1.0625 that is u = 0.0625 and v = 2.0625. The factor 2 log2(e) is put into w, and the
    // coefficients are scaled to match.
    const Wide w = DivC(MulT(kLog2E2, u), v);
    const Wide z = R(MulE(w, w));
    const Wide z2 = MulT(z, z);
    // `a` collects the odd powers of z and `b` the even ones, both as polynomials in z2.
    const Wide a = H(H(K(0x3FEC31079B3B4A1E, 0x891A000000000000), z2, K(0x3FF303950186C9B7, 0x5B70800000000000)), z2,
                     K(0x3FFA47FD3FFAC83B, 0x45D2400000000000));
    const Wide b = H(H(K(0x3FE8F6B753A8F0FF, 0xB988000000000000), z2, K(0x3FEF840229A589F2, 0x4BEE400000000000)), z2,
                     K(0x3FF67A3341FAC609, 0xD0D2800000000000));
    const Wide s = R(AddN(MulT(z, a), MulT(z2, b)));
    return AddC(w, MulT(w, s));
}

Float80 Log2Times(X87Status& st, const Float80& x, const Float80& y) {
    st.Raise(kX87Precision);
    int32_t ex, ey;
    const Wide xp = Prime(x, ex);
    const Wide yp = Prime(y, ey);
    // Strictly between 0.875 and 1.125 the table route would cancel: just below 1, n is -1 and
    // log2 m is nearly 1, leaving few correct bits. The series works from x - 1, which is exact in
    // this range.
    const bool near_one = (Exponent(x) == 0x3FFE && x.significand > 0xE000000000000000ull) ||
                          (Exponent(x) == 0x3FFF && x.significand < 0x9000000000000000ull);
    Wide l;
    if (near_one) {
        const Wide wx = W(x);
        l = Log2Series(R(AddN(wx, XW::Negate(kOneW))), AddC(wx, kOneW));
    } else {
        Wide m = xp;
        m.sign = false;
        l = Log2Table(m, ex - 0x3FFF);
    }
    // The last product takes y's significand only; its exponent goes in at delivery, so a denormal
    // y needs no separate path.
    return Deliver(st, MulN(l, yp, st.rounding), ey - 0x3FFF);
}

Float80 Log2PlusOneTimes(X87Status& st, const Float80& x, const Float80& y) {
    st.Raise(kX87Precision);
    int32_t ex, ey;
    const Wide xp = Prime(x, ex);
    const Wide yp = Prime(y, ey);
    // For so small an x, log2(1 + x) is x log2(e) to working precision. Both exponents are added
    // at delivery, since their sum may lie far below the packed range.
    if (ex < 0x3FFF - 70) {
        return Deliver(st, MulN(MulT(kLog2E, xp), yp, st.rounding), (ex - 0x3FFF) + (ey - 0x3FFF));
    }
    const Wide wx = W(x);
    Wide l;
    // Below 1/8 in magnitude, forming 1 + x first would drop low bits of x, so the series takes x
    // directly.
    if (ex < 0x3FFF - 3) {
        l = Log2Series(wx, AddC(wx, kTwoW));
    } else {
        // 1 + x is split into 2^n and m: x = 3 gives 4, so n = 2 and m = 1. The caller has
        // returned for x <= -1, so the sum is positive.
        Wide s = AddC(wx, kOneW);
        const int32_t n = s.exp - 0x3FFF;
        s.exp = 0x3FFF;
        s.sign = false;
        l = Log2Table(s, n);
    }
    return Deliver(st, MulN(l, yp, st.rounding), ey - 0x3FFF);
}

// The angle from the table term T and the polynomial P by quadrant.
Float80 ArctanQuadrant(X87Status& st, const Wide& T, const Wide& P, bool swapped, bool sx, bool sy) {
    // T and P already carry the sign that turns them towards or away from the axis. With x and y
    // positive and swapped they are negative, giving pi/2 - atan(x/y); the constant takes the sign
    // of y.
    if (swapped || sx) {
        const Wide v = AddC(T, P);
        Wide k = swapped ? kHalfPi : kPi;
        k.sign = sy;
        return Deliver(st, AddN(k, v, st.rounding));
    }
    return Deliver(st, AddN(T, P, st.rounding));
}

Float80 ArctanGeneral(X87Status& st, const Float80& x, const Float80& y) {
    st.Raise(kX87Precision);
    const bool sx = Sign(x), sy = Sign(y);
    const Wide wx = W(x), wy = W(y);
    // Dividing the smaller magnitude by the larger keeps the ratio at most 1, the range the
    // arctangent table covers. Each swap reverses the direction in which the angle is measured,
    // hence the flipped `s`.
    const bool swapped = wy.exp > wx.exp || (wy.exp == wx.exp && wy.sig > wx.sig);
    const Wide& n = swapped ? wx : wy;
    const Wide& d = swapped ? wy : wx;
    bool s = sx != sy;
    if (swapped) s = !s;
    const int32_t t = n.exp - d.exp + 0x3FFF;
    Wide T, P;
    // The ratio has run below the normal exponent range. For positive x it is the angle itself,
    // worked out from the significands; otherwise T and P stay zero, as it would vanish beside
    // pi/2 or pi.
    if (t <= 0) {
        if (!sx && !swapped) {
            int32_t ex, ey;
            const Wide yp = Prime(y, ey);
            const Wide xp = Prime(x, ex);
            return Deliver(st, DivC(yp, xp), ey - ex);
        }
    } else {
        // k = 32 n / d rounded to nearest, with the remainder r = 32 n - k d.
        const uint64_t nsig = static_cast<uint64_t>(n.sig >> 49);
        const uint64_t dsig = static_cast<uint64_t>(d.sig >> 49);
        const int32_t sh = n.exp - d.exp + 5;
        int k = 0;
        bool r_negative = false;
        XW::u128 r_mag = 0;
        // For n/d = 0.3, 32 n / d is 9.6: k0 is 9, the rest exceeds half of d, so k becomes 10
        // with a negative remainder of 0.4 d. With sh below 0 the quotient is under 1 and k may
        // stay 0, since the next test treats 0 and 1 alike.
        if (sh >= 0) {
            const XW::u128 num = static_cast<XW::u128>(nsig) << sh;
            const XW::u128 k0 = num / dsig;
            const XW::u128 rr = num - k0 * dsig;
            if (2 * rr > dsig) {
                k = static_cast<int>(k0) + 1;
                r_negative = true;
                r_mag = dsig - rr;
            } else {
                k = static_cast<int>(k0);
                r_mag = rr;
            }
        }
        Wide ns = n, ds = d;
        ns.sign = ds.sign = false;
        ns.exp = t;
        ds.exp = 0x3FFF;
        if (k < 2) {
            Wide q = DivC(ns, ds);
            q.sign = s;
            // Under 2^-40 the cubic term is less than 2^-80 of q, so P is left at zero.
            if (q.exp > 16342) {
                const Wide z = R(MulE(q, q));
                const Wide z2 = MulT(z, z);
                const Wide A = AddC(K(0xBFFD555555555555, 0x5550C00000000000),
                                    MulT(z2, R(AddN(K(0xBFFC2492492483F2, 0x9124C00000000000),
                                                    MulT(z2, K(0xBFFB745B82F782C4, 0xBBBA000000000000))))));
                const Wide B = AddC(K(0x3FFC999999999998, 0x5ADCC00000000000),
                                    MulT(z2, R(AddN(K(0x3FFBC71C712F9BD9, 0x8B24400000000000),
                                                    MulT(z2, K(0x3FFB3900EF8F8F1C, 0x96A8000000000000))))));
                P = MulT(MulT(q, z), R(AddN(A, MulT(z, B))));
            }
            T = q;
        } else {
            if (k > 32) k = 32;
            Wide d32 = ds;
            d32.exp += 5;
            // Uses atan(n/d) = atan(k/32) + atan((32 n - k d) / (32 d + k n)); the first term
            // comes from the table and the second is small enough for a short series.
            const Wide den = AddC(d32, MulT(ns, XW::FromInt(k)));
            // r_mag counts units of 2^-63 on the scale where d lies in [1, 2). The exponent 16383
            // + 64 gives the integer that weight.
            Wide r = XW::Round(false, 16383 + 64, r_mag, false, kFull, kX87RoundZero);
            Wide q = DivC(r, den);
            // A k that was rounded up overshoots, so its correction points against the table term.
            q.sign = s != r_negative;
            const Wide z = R(MulE(q, q));
            const Wide z2 = MulT(z, z);
            const Wide A =
                AddC(K(0xBFFD555555555555, 0x4D7C000000000000), MulT(z2, K(0xBFFC2492478194EB, 0x0DEE000000000000)));
            const Wide B =
                R(AddN(K(0x3FFC999999999082, 0x2C05800000000000), MulT(z2, K(0x3FFBC6E0FD04CE22, 0x6CBC000000000000))));
            P = AddC(q, MulT(MulT(q, z), R(AddN(A, MulT(z, B)))));
            T = XW::FromWords(X87Tables::kArctanTable[k]);
            T.sign = s;
        }
    }
    return ArctanQuadrant(st, T, P, swapped, sx, sy);
}

// |x| = q * pi/2 + (direction ? -rho : rho), 0 <= rho <= pi/4.
struct Reduced {
    Wide rho;
    int quadrant = 0;
    bool direction = false;
};

Reduced ReduceTrigArgument(const Float80& x, int rounding) {
    Reduced out;
    const int32_t e = Exponent(x);
    // Below 0.5 the argument is already under pi/4, so it passes through exactly with quadrant 0.
    if (e < 0x3FFE) {
        out.rho = W(x);
        out.rho.sign = false;
        return out;
    }
    // pi/4 * 2^128 truncated to 66 bits: m * 2^62.
    constexpr XW::u128 m = (static_cast<XW::u128>(0xC90FDAA22168C234ull) << 2) | 3;
    const XW::u128 divisor = m << 62;
    // The dividend |x|/2 * 2^128 as 192 bits: the significand shifted left
    // by at least 63 (bits past the 192 dropped), so its remainder is that
    // of significand * 2^(shift - 62) by m, times 2^62. Worked out 62 bits
    // at a time (the remainder below m stays within 128 bits when shifted);
    // only the quotient's two low bits are wanted.
    const int shift = e - 0x3FFF + 64;
    uint64_t sig = x.significand;
    if (shift >= 192)
        sig = 0;
    else if (shift > 128)
        sig &= (1ull << (192 - shift)) - 1;
    XW::u128 r = sig;  // below 2^64, so below m
    uint64_t q = 0;
    // r stays below the 66-bit m, so a shift of up to 62 bits fits in 128. High bits of q may fall
    // off, which does no harm as the quadrant needs q modulo 4.
    for (int k = shift - 62; k > 0;) {
        const int step = k < 62 ? k : 62;
        const XW::u128 v = r << step;
        const XW::u128 part = v / m;
        r = v - part * m;
        q = (q << step) + static_cast<uint64_t>(part);
        k -= step;
    }
    XW::u128 rem = r << 62;
    // A remainder past pi/4 is measured back from the next multiple of pi/2. For x = 3 the
    // quotient is 1 and the remainder about 1.4292, so rho becomes about 0.1416 with quadrant 2
    // and direction set.
    if (rem > (divisor >> 1)) {
        rem = divisor - rem;
        ++q;
        out.direction = true;
    }
    out.quadrant = static_cast<int>(q & 3);
    // The remainder is in units of 2^-127 radian, which is the weight Round gives an integer at
    // exponent 16383.
    out.rho = XW::Round(false, 16383, rem, false, kFull, rounding);
    return out;
}

// Main term and correction of sin rho and cos rho.
struct SinCosTerms {
    // Main and correction stay apart so that sine and cosine round their sum once by the rounding
    // control and can tell when the correction disappeared.
    Wide sin_main, sin_corr, cos_main, cos_corr;
};

// sin(sigma) and cos(sigma) - 1 for the small offset from a table midpoint.
void SinCosPolynomials(const Wide& sigma, Wide& sin_sigma, Wide& cos_m1) {
    const Wide s2 = MulT(sigma, sigma);
    Wide p = H(H(H(K(0x3FEC71D5C5B983CC, 0x8490000000000000), s2, K(0xBFF2A01A0182C811, 0x3A6B800000000000)), s2,
                 K(0x3FF81111111110E8, 0xFF6D800000000000)),
               s2, K(0xBFFC555555555555, 0x5511400000000000));
    sin_sigma = R(AddN(sigma, MulT(MulT(s2, p), sigma)));
    p = H(H(H(K(0x3FEFA00E62355B8E, 0xFFC4000000000000), s2, K(0xBFF56C16C143CC6C, 0xB9C4C00000000000)), s2,
            K(0x3FFA5555555554E7, 0x3EB9800000000000)),
          s2, K(0xBFFDFFFFFFFFFFFF, 0xFE8A000000000000));
    // Returning cos(sigma) - 1 instead of cos(sigma) keeps the bits that would be lost next to 1.
    cos_m1 = R(MulE(s2, p));
}

SinCosTerms SinCosReduced(const Wide& rho) {
    SinCosTerms t;
    t.cos_main = kOneW;
    if (rho.IsZero()) {
        return t;
    }
    // Below 0.25 the plain series is used: the sine's main term is rho and the cosine's is 1. From
    // 0.25 up, rho is taken relative to a table midpoint.
    if (rho.exp < 0x3FFD) {
        const Wide z = MulT(rho, Rc(rho));
        const Wide z2 = MulT(z, Rc(z));
        Wide a = H(H(K(0xBFE5AE64448BBE81, 0x4CBC000000000000), z2, K(0xBFF2A01A01A019DC, 0xF1DD000000000000)), z2,
                   K(0xBFFC555555555555, 0x5555400000000000));
        Wide b = H(H(K(0x3FDE60C0FC098535, 0x7936000000000000), z2, K(0x3FEC71DE3A53D425, 0x5B5C000000000000)), z2,
                   K(0x3FF8111111111111, 0x0F8D400000000000));
        t.sin_main = rho;
        t.sin_corr = MulT(rho, R(AddN(MulT(z, a), MulT(z2, b))));
        a = H(H(K(0xBFE927E4EBD87D4D, 0x24C0000000000000), z2, K(0xBFF56C16C16C1686, 0x286E800000000000)), z2,
              K(0xBFFDFFFFFFFFFFFF, 0xFFFF800000000000));
        b = H(H(K(0x3FE21E93C920D453, 0x06BE000000000000), z2, K(0x3FEFA01A019D6D56, 0x7CB3C00000000000)), z2,
              K(0x3FFA555555555555, 0x509DC00000000000));
        t.cos_corr = AddC(MulT(z, a), MulT(z2, b));
        return t;
    }
    const int top = static_cast<int>((rho.sig >> 110) & 3);
    // Entries 0 to 3 belong to [0.5, 1) with midpoints 9/16, 11/16 and so on; 4 to 7 belong to
    // [0.25, 0.5) with 9/32, 11/32 and so on. For rho = 0.6, j is 0, the midpoint 0.5625 and sigma
    // 0.0375.
    const int j = rho.exp == 0x3FFE ? top : 4 + top;
    Wide mid = XW::FromInt(9 + 2 * (j & 3));
    mid.exp -= j < 4 ? 4 : 5;
    const Wide sigma = AddC(rho, XW::Negate(mid));
    Wide sin_sigma, cos_m1;
    SinCosPolynomials(sigma, sin_sigma, cos_m1);
    const Wide sm = XW::FromWords(X87Tables::kSinTable[j]);
    const Wide cm = XW::FromWords(X87Tables::kCosTable[j]);
    t.sin_main = sm;
    // From the addition formulas: sin(mid + sigma) is sm + sm (cos sigma - 1) + cm sin sigma, and
    // the cosine follows the same pattern with -sm.
    t.sin_corr = AddC(MulT(sm, cos_m1), MulT(cm, sin_sigma));
    t.cos_main = cm;
    t.cos_corr = AddC(MulT(cm, cos_m1), MulT(XW::Negate(sm), sin_sigma));
    return t;
}

enum TrigKind { kSine, kCosine, kTangent };

Float80 SinOrCos(X87Status& st, const Float80& x, TrigKind kind) {
    st.Raise(kX87Precision);
    const Reduced red = ReduceTrigArgument(x, st.rounding);
    const SinCosTerms t = SinCosReduced(red.rho);
    const bool neg_x = Sign(x);
    // sin|x| and cos|x| from the quadrant: which term, and its sign.
    const bool d = red.direction;
    const int q = red.quadrant;
    auto with_sign = [](Wide w, bool negate) {
        if (negate && !w.IsZero()) w.sign = !w.sign;
        return w;
    };
    if (kind == kTangent) {
        const Wide s = AddC(t.sin_main, t.sin_corr);
        const Wide c = AddC(t.cos_main, t.cos_corr);
        Wide num, den;
        // Moving by an odd number of quarter turns changes tan into -cot, hence the exchanged
        // terms and the minus on the cosine. For x = 3 the quadrant is even and the direction set,
        // giving -tan(0.1416), about -0.1425.
        if ((q & 1) == 0) {
            num = with_sign(s, d);
            den = c;
        } else {
            num = with_sign(c, true);
            den = with_sign(s, d);
        }
        num = with_sign(num, neg_x);
        return Deliver(st, XW::Div(num, den, kFull, st.rounding));
    }
    bool use_sin;
    bool negate;
    if (kind == kSine) {
        static constexpr bool kUseSin[4] = {true, false, true, false};
        use_sin = kUseSin[q];
        // Sine is odd, so x's sign flips the quadrant's sign; the cosine branch ignores it. For x
        // = 3, quadrant 2 with direction set leaves sin(0.1416) positive, while the cosine is
        // negated.
        negate = (q == 0 ? d : q == 1 ? false : q == 2 ? !d : true) != neg_x;
    } else {
        static constexpr bool kUseSin[4] = {false, true, false, true};
        use_sin = kUseSin[q];
        negate = q == 0 ? false : q == 1 ? !d : q == 2 ? true : d;
    }
    const Wide main = with_sign(use_sin ? t.sin_main : t.cos_main, negate);
    const Wide corr = with_sign(use_sin ? t.sin_corr : t.cos_corr, negate);
    return RoundResultFloat128(st, main, corr);
}

}  // namespace

Float80 F2xm1(X87Status& st, const Float80& x) {
    Float80 out;
    if (ScreenUnary(st, x, out)) {
        return out;
    }
    if (IsInfinity(x)) {
        // The limits of 2^x - 1 are -1 at minus infinity and plus infinity at the other end;
        // neither raises a flag.
        return Sign(x) ? Make(true, 0x3FFF, 0x8000000000000000ull) : x;
    }
    if (IsZero(x)) {
        return x;
    }
    if (IsDenormal(x)) {
        st.Raise(kX87Denormal);
    }
    // Outside the open range (-1, 1) only the ends are worked out: 1 gives 1 and -1 gives -0.5.
    // Larger magnitudes come back unchanged, and all of these go through Inexact first.
    if (Exponent(x) >= 0x3FFF) {
        st.Inexact(false);
        if (x.significand == 0x8000000000000000ull && Exponent(x) == 0x3FFF) {
            return Sign(x) ? Make(true, 0x3FFE, 0x8000000000000000ull) : kOne;
        }
        return x;
    }
    return ExpMinus1(st, x);
}

Float80 Fyl2x(X87Status& st, const Float80& x, const Float80& y) {
    Float80 out;
    if (ScreenBinary(st, x, y, out)) {
        return out;
    }
    // DE is raised ahead of the special cases, so it can accompany an invalid or zero-divide
    // answer. Fyl2xp1 raises it case by case and leaves it out of its invalid answers.
    if (IsDenormal(x) || IsDenormal(y)) {
        st.Raise(kX87Denormal);
    }
    const bool sx = Sign(x), sy = Sign(y);
    if (IsInfinity(x)) {
        if (sx || IsZero(y)) {
            return Invalid(st);
        }
        return SignedInfinity(sy);
    }
    const int ex = Exponent(x);
    const bool x_is_one = !sx && ex == 0x3FFF && x.significand == 0x8000000000000000ull;
    // The sign of log2 x decides the infinite and zero results below: positive above 1, negative
    // under 1, with a zero of either sign counted as under 1.
    const bool x_above_one = !sx && !IsZero(x) && ex >= 0x3FFF && !x_is_one;
    if (IsInfinity(y)) {
        if (sx && !IsZero(x)) {
            return Invalid(st);
        }
        if (x_is_one) {
            return Invalid(st);
        }
        return SignedInfinity(x_above_one ? sy : !sy);
    }
    if (IsZero(x)) {
        if (IsZero(y)) {
            return Invalid(st);
        }
        st.Raise(kX87ZeroDivide);
        return SignedInfinity(!sy);
    }
    // This must precede the test for a zero y, because a negative x is invalid even when
    // multiplied by zero. Negative zero has been answered above.
    if (sx) {
        return Invalid(st);
    }
    if (IsZero(y)) {
        return SignedZero(x_above_one || x_is_one ? sy : !sy);
    }
    if (x_is_one) {
        return SignedZero(sy);
    }
    // What remains is a positive finite x other than 1 and a finite nonzero y, which Log2Times
    // relies on.
    return Log2Times(st, x, y);
}

Float80 Fyl2xp1(X87Status& st, const Float80& x, const Float80& y) {
    Float80 out;
    if (ScreenBinary(st, x, y, out)) {
        return out;
    }
    const bool sx = Sign(x), sy = Sign(y);
    if (IsInfinity(x)) {
        if (sx || IsZero(y)) {
            return Invalid(st);
        }
        if (IsDenormal(y)) {
            st.Raise(kX87Denormal);
        }
        return SignedInfinity(sy);
    }
    if (IsInfinity(y)) {
        if (IsZero(x)) {
            return Invalid(st);
        }
        if (IsDenormal(x)) {
            st.Raise(kX87Denormal);
        }
        return SignedInfinity(sx != sy);
    }
    // log2(1 + x) has the sign of x near zero, so the product's sign is that of x times y.
    if (IsZero(x) || IsZero(y)) {
        if (IsDenormal(x) || IsDenormal(y)) {
            st.Raise(kX87Denormal);
        }
        return SignedZero(sx != sy);
    }
    if (IsDenormal(x) || IsDenormal(y)) {
        st.Raise(kX87Denormal);
    }
    // At or below -1 the logarithm has no finite real value, and x is returned as it came. This
    // keeps 1 + x positive for the kernel.
    if (sx && Exponent(x) >= 0x3FFF) {
        st.Inexact(false);
        return x;
    }
    return Log2PlusOneTimes(st, x, y);
}

Float80 Fpatan(X87Status& st, const Float80& x, const Float80& y) {
    Float80 out;
    if (ScreenBinary(st, x, y, out)) {
        return out;
    }
    if (IsDenormal(x) || IsDenormal(y)) {
        st.Raise(kX87Denormal);
    }
    const bool sx = Sign(x), sy = Sign(y);
    // pi with its extra bits; pi/2 and pi/4 by exponent; 3pi/4 separately.
    auto constant = [&](int exp, uint64_t sig, uint64_t extra) {
        return RoundPackFloat80(st, sy, exp, sig, extra, 80);
    };
    // Local integer forms that hide the wide constant kPi. The extra word holds bits beyond the
    // 64-bit significand, so these constants too are rounded by the rounding control, with the
    // sign of y.
    const uint64_t kPi = 0xC90FDAA22168C234ull, kPiExtra = 0xC000000000000000ull;
    // A zero y is settled first, even when x is zero as well: the sign bit of x then chooses
    // between a zero and pi, so -0 gives pi. The later x-zero test thus sees only nonzero y.
    if (IsZero(y)) {
        return sx ? constant(0x4000, kPi, kPiExtra) : SignedZero(sy);
    }
    if (IsInfinity(y)) {
        if (IsInfinity(x)) {
            return sx ? constant(0x4000, 0x96CBE3F9990E91A7ull, 0x9000000000000000ull)
                      : constant(0x3FFE, kPi, kPiExtra);
        }
        return constant(0x3FFF, kPi, kPiExtra);
    }
    if (IsZero(x)) {
        return constant(0x3FFF, kPi, kPiExtra);
    }
    if (IsInfinity(x)) {
        return sx ? constant(0x4000, kPi, kPiExtra) : SignedZero(sy);
    }
    return ArctanGeneral(st, x, y);
}

namespace {

// Shared answers of FSIN, FCOS, FSINCOS and FPTAN; true when decided.
bool TrigSpecial(X87Status& st, const Float80& x, Float80& sine, Float80& cosine) {
    if (IsUnsupported(x) || IsInfinity(x)) {
        st.Raise(kX87Invalid);
        sine = cosine = kX87DefaultNaN;
        return true;
    }
    if (IsNaN(x)) {
        if (IsSignalingNaN(x)) {
            st.Raise(kX87Invalid);
        }
        sine = cosine = Quiet(x);
        return true;
    }
    if (IsZero(x)) {
        sine = x;
        cosine = kOne;
        return true;
    }
    // True denormals have the top significand bit clear. Those with it set fall through to the
    // tiny branch, which repacks them with exponent 1, the same value in normal form.
    if (IsDenormal(x) && (x.significand >> 63) == 0) {
        sine = DenormalOdd(st, x);
        cosine = kOne;
        return true;
    }
    if (IsTinyForTrig(x)) {
        if (IsDenormal(x)) {
            st.Raise(kX87Denormal);
        }
        st.Inexact(false);
        sine = IsDenormal(x) ? Make(Sign(x), 1, x.significand) : x;
        cosine = kOne;
        return true;
    }
    return false;
}

}  // namespace

Float80 Fsin(X87Status& st, const Float80& x) {
    Float80 s, c;
    if (TrigSpecial(st, x, s, c)) {
        return s;
    }
    return SinOrCos(st, x, kSine);
}

Float80 Fcos(X87Status& st, const Float80& x) {
    Float80 s, c;
    // Has to come before TrigSpecial, whose denormal branch also raises underflow for the sine;
    // the cosine is simply 1.
    if (IsDenormal(x) && (x.significand >> 63) == 0) {
        st.Raise(kX87Denormal);
        st.Inexact(false);
        return kOne;
    }
    if (TrigSpecial(st, x, s, c)) {
        return c;
    }
    return SinOrCos(st, x, kCosine);
}

Float80 Fptan(X87Status& st, const Float80& x) {
    Float80 s, c;
    if (TrigSpecial(st, x, s, c)) {
        // The sine answer serves for the tangent as well: for zero, tiny and denormal x both equal
        // x here, and NaN results are shared.
        return s;
    }
    return SinOrCos(st, x, kTangent);
}

void SinCos(X87Status& st, const Float80& x, Float80& sine, Float80& cosine) {
    if (TrigSpecial(st, x, sine, cosine)) {
        return;
    }
    // x is a reference read again for the cosine, so it must not refer to `sine`. Each delivery
    // resets C1, so the value left behind is the cosine's.
    sine = SinOrCos(st, x, kSine);
    cosine = SinOrCos(st, x, kCosine);
}

}  // namespace X87Arithmetic
