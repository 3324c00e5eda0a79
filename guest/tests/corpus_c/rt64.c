/* The 64-bit division the compiler calls for the corpus's C programs
   (gcc -m32 has no instruction for it): the toolchain's own library is
   not linked, so the image holds only code of ours. A quotient that fits
   32 bits with a divisor of 32 bits is one or two DIVs, as the library
   does it; a divisor wider than 32 bits is divided bit by bit. Division
   by zero divides by zero, so the guest takes its #DE as C's own would. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

u64 __udivmoddi4(u64 n, u64 d, u64 *rem);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);

static u32 div32(u32 high, u32 low, u32 d, u32 *r) {
    u32 q;
    __asm__("divl %4" : "=a"(q), "=d"(*r) : "a"(low), "d"(high), "rm"(d));
    return q;
}

u64 __udivmoddi4(u64 n, u64 d, u64 *rem) {
    const u32 nh = (u32)(n >> 32), nl = (u32)n;
    u64 q;
    u64 r;
    if ((d >> 32) == 0) {
        const u32 dl = (u32)d;
        u32 rh = 0, rl;
        u32 qh = 0;
        if (nh >= dl || dl == 0) qh = div32(0, nh, dl, &rh);
        else rh = nh;
        const u32 ql = div32(rh, nl, dl, &rl);
        q = ((u64)qh << 32) | ql;
        r = rl;
    } else {
        q = 0;
        r = 0;
        for (int bit = 63; bit >= 0; bit--) {
            /* A divisor above 2^63 leaves remainders whose double needs a
               65th bit: that bit set, the remainder is past the divisor. */
            const u32 carry = (u32)(r >> 63);
            r = (r << 1) | ((n >> bit) & 1);
            if (carry || r >= d) {
                r -= d;
                q |= 1ull << bit;
            }
        }
    }
    if (rem) *rem = r;
    return q;
}

u64 __udivdi3(u64 n, u64 d) { return __udivmoddi4(n, d, 0); }

u64 __umoddi3(u64 n, u64 d) {
    u64 r;
    __udivmoddi4(n, d, &r);
    return r;
}

s64 __divdi3(s64 n, s64 d) {
    const u64 q = __udivmoddi4(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, 0);
    return (s64)(((n < 0) != (d < 0)) ? -q : q);
}

s64 __moddi3(s64 n, s64 d) {
    u64 r;
    __udivmoddi4(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, &r);
    return (s64)(n < 0 ? -r : r);
}
