#ifndef KORVANE_CPU_X87_FLOAT80_H
#define KORVANE_CPU_X87_FLOAT80_H

#include <bit>
#include <cstdint>

// Software x87 arithmetic. Every value computation of the FPU goes through
// these integer routines so that results and flags are the same on every
// host; the host's floating point is never used.

// The 80-bit extended value: explicit integer bit J in significand bit 63,
// sign in bit 15 and biased exponent (bias 16383) in bits 0-14 of
// sign_exponent.
struct Float80 {
    uint64_t significand = 0;
    uint16_t sign_exponent = 0;

    bool operator==(const Float80& o) const { return significand == o.significand && sign_exponent == o.sign_exponent; }
};

// Quadruple-format intermediate: sign in high bit 63, exponent in 48-62,
// 112 fraction bits below a hidden integer bit.
struct Float128 {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const Float128& o) const { return high == o.high && low == o.low; }
};

// Flag bits use the status-word positions.
enum : uint16_t {
    kX87Invalid = 0x0001,
    kX87Denormal = 0x0002,
    kX87ZeroDivide = 0x0004,
    kX87Overflow = 0x0008,
    kX87Underflow = 0x0010,
    kX87Precision = 0x0020,
    kX87StackFault = 0x0040,
    kX87C1 = 0x0200,
};

// Rounding control in the x87 numbering.
enum : uint8_t {
    kX87RoundNearest = 0,
    kX87RoundDown = 1,
    kX87RoundUp = 2,
    kX87RoundZero = 3,
    kX87RoundNearestAway = 4,
};

// The context of one operation: rounding, the six exception masks (control
// word bits 0-5), the significand precision (32, 64 or 80) and the flags it
// raised (IE..PE and C1 in status-word positions).
struct X87Status {
    uint8_t rounding = kX87RoundNearest;
    uint8_t masks = 0x3F;
    uint8_t precision = 80;
    uint16_t flags = 0;

    void Raise(uint16_t f) { flags |= f; }
    // An inexact result: PE with C1 telling whether it was rounded up.
    void Inexact(bool rounded_up) {
        flags |= kX87Precision;
        if (rounded_up) {
            flags |= kX87C1;
        } else {
            flags &= static_cast<uint16_t>(~kX87C1);
        }
    }
};

inline constexpr Float80 kX87DefaultNaN{0xC000000000000000ull, 0xFFFF};
inline constexpr Float128 kX87DefaultNaN128{0xFFFF800000000000ull, 0};

namespace X87Arithmetic {

// Classification helpers.
inline int Exponent(const Float80& a) { return a.sign_exponent & 0x7FFF; }
inline bool Sign(const Float80& a) { return (a.sign_exponent & 0x8000) != 0; }
inline bool IsUnsupported(const Float80& a) { return Exponent(a) != 0 && (a.significand >> 63) == 0; }
inline bool IsNaN(const Float80& a) {
    return Exponent(a) == 0x7FFF && (a.significand >> 63) != 0 && (a.significand << 1) != 0;
}
inline bool IsSignalingNaN(const Float80& a) { return IsNaN(a) && ((a.significand >> 62) & 1) == 0; }
inline bool IsInfinity(const Float80& a) { return Exponent(a) == 0x7FFF && a.significand == 0x8000000000000000ull; }
inline bool IsZero(const Float80& a) { return Exponent(a) == 0 && a.significand == 0; }
// Denormal or pseudo-denormal.
inline bool IsDenormal(const Float80& a) { return Exponent(a) == 0 && a.significand != 0; }
inline Float80 Make(bool sign, int exponent, uint64_t significand) {
    return Float80{significand, static_cast<uint16_t>((sign ? 0x8000 : 0) | (exponent & 0x7FFF))};
}
inline Float80 Quiet(Float80 a) {
    a.significand |= 0xC000000000000000ull;
    return a;
}

inline int CountLeadingZeros64(uint64_t x) { return std::countl_zero(x); }  // 64 for 0

Float80 RoundPackFloat80(X87Status& st, bool sign, int32_t exponent, uint64_t significand, uint64_t extra,
                         int precision);
Float80 NormRoundPackFloat80(X87Status& st, bool sign, int32_t exponent, uint64_t significand, uint64_t extra,
                             int precision);

Float80 PropagateNaN(X87Status& st, const Float80& a, const Float80& b);

// The arithmetic entry: operation 0 a+b, 1 a*b, 4 a-b, 5 b-a, 6 a/b, 7 b/a.
Float80 Arithmetic(X87Status& st, int operation, const Float80& a, const Float80& b);
Float80 Add(X87Status& st, const Float80& a, const Float80& b);
Float80 Sub(X87Status& st, const Float80& a, const Float80& b);
Float80 AddMagnitudes(X87Status& st, const Float80& a, const Float80& b, bool sign);
Float80 SubMagnitudes(X87Status& st, const Float80& a, const Float80& b, bool sign);
Float80 Mul(X87Status& st, const Float80& a, const Float80& b);
Float80 Div(X87Status& st, const Float80& a, const Float80& b);
Float80 Sqrt(X87Status& st, const Float80& a);
// -1 a < b, 0 equal, 1 a > b, 2 unordered.
int Compare(X87Status& st, const Float80& a, const Float80& b, bool quiet);
Float80 RoundToInt(X87Status& st, const Float80& a, int rounding);
// Returns the exponent part; the significand part replaces a.
Float80 Fxtract(X87Status& st, Float80& a);
Float80 Fscale(X87Status& st, const Float80& a, const Float80& b);
// Completion: -1 NaN result, 0 complete, 1 partial. quotient gets the low
// bits of the quotient of a complete step.
Float80 Fprem(X87Status& st, const Float80& a, const Float80& b, int rounding, uint64_t& quotient, int& completion);

// Conversions.
Float80 FromFloat32(X87Status& st, uint32_t bits);
Float80 FromFloat64(X87Status& st, uint64_t bits);
uint32_t ToFloat32(X87Status& st, const Float80& a);
uint64_t ToFloat64(X87Status& st, const Float80& a);
Float80 FromInt32(int32_t v);
Float80 FromInt64(int64_t v);
// Rounds by `rounding`; a value that doesn't fit a signed 64-bit integer
// raises IE and gives 0x8000000000000000.
int64_t ToInt(X87Status& st, const Float80& a, int rounding);

// Transcendental functions (status at 80-bit precision, rounding = RC).
Float80 F2xm1(X87Status& st, const Float80& x);
Float80 Fyl2x(X87Status& st, const Float80& x, const Float80& y);
Float80 Fyl2xp1(X87Status& st, const Float80& x, const Float80& y);
Float80 Fpatan(X87Status& st, const Float80& x, const Float80& y);
Float80 Fsin(X87Status& st, const Float80& x);
Float80 Fcos(X87Status& st, const Float80& x);
Float80 Fptan(X87Status& st, const Float80& x);
void SinCos(X87Status& st, const Float80& x, Float80& sine, Float80& cosine);

}  // namespace X87Arithmetic

#endif
