/* output: C32I64.BIN passes: 10 */
/* 64-bit arithmetic: a multiply-with-carry generator, modular powers
   through the compiler's 64-bit division helpers, 32-bit signed division
   with variable divisors, 64-bit shifts by variable counts, and fixed-point
   sums. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;
static u64 state = 0x123456789abcdefull;
static u64 next64(void) { state = state * 6364136223846793005ull + 1442695040888963407ull; return state; }

static u64 mulmod(u64 a, u64 b, u64 m) {
    /* a, b < m < 2^32: the product fits in 64 bits. */
    return a * b % m;
}
static u64 powmod(u64 b, u32 e, u64 m) {
    u64 r = 1;
    b %= m;
    while (e) { if (e & 1) r = mulmod(r, b, m); b = mulmod(b, b, m); e >>= 1; }
    return r;
}
static s64 fixmul(s64 a, s64 b) { return (a >> 8) * (b >> 8); }
static int isqrt(u32 x) { u32 r = 0, bit = 1u << 30; while (bit > x) bit >>= 2;
    while (bit) { if (x >= r + bit) { x -= r + bit; r = (r >> 1) + bit; } else r >>= 1; bit >>= 2; } return r; }
static volatile int sink;
void c_setup(void) {}

u32 c_pass(void) {
    u64 acc = 0;
    /* Modular powers with odd moduli below 2^31. */
    for (int i = 0; i < 24; i++) {
        u32 m = ((u32)next64() >> 1) | 1;
        acc += powmod(next64() >> 32, (u32)next64() & 0xffff, m);
    }
    /* 32-bit signed division and remainders by varying divisors. */
    int s = 0;
    for (int i = 0; i < 600; i++) {
        int a = (int)(next64() >> 32);
        int d = (int)((next64() >> 40) & 0x3ff) - 512;
        if (d == 0 || d == -1) d = 7;
        s += a / d + a % ((d & 0x1ff) | 2);
    }
    /* Signed 64-bit division by a 32-bit value. */
    s64 q = 0;
    for (int i = 0; i < 200; i++) {
        s64 n = (s64)next64();
        int d = (int)(next64() >> 48) | 1;
        q += n / d;
    }
    /* Shifts by variable counts and fixed-point products. */
    u64 sh = 0;
    s64 fx = 1 << 16;
    for (int i = 0; i < 800; i++) {
        u64 v = next64();
        int c = (int)(v >> 58);
        sh ^= (v << c) + (v >> (63 - c));
        fx = fixmul(fx, (s64)(0x10000 + ((int)v & 0x3ff) - 0x1ff));
        if (fx > (1ll << 40) || fx < -(1ll << 40)) fx = 1 << 16;
        sh += (u64)isqrt((u32)v);
    }
    return (u32)acc ^ (u32)(acc >> 32) ^ s ^ (u32)q ^ (u32)(q >> 32) ^ (u32)sh ^ (u32)(sh >> 32) ^ (u32)fx;
}
