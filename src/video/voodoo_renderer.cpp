// The Voodoo pixel pipeline, one pixel at a time in the order the board
// applies its stages: line ownership, clipping, stipple, depth, colour
// combine with chroma key and alpha mask, alpha test, fog, blending,
// dithering and the colour and aux writes.

#include "video/voodoo_renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KORVANE_WIDE_PIXELS 1
#endif

#include "video/voodoo.h"
#include "video/voodoo_sampler.h"

// Indexed as (y & 3) * 4 + (x & 3). An entry of 0-15 is added just before a shift right by 4, so
// it decides whether a channel rounds up. For a value of 100, 200 - 6 + d gives 12 for d up to 13
// and 13 for 14 and 15. DrawWideRun also loads a row of four bytes as one 32-bit word, so the row
// layout must stay.
const uint8_t VoodooRenderer::kDither4x4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
// A two by two pattern repeated over sixteen entries, so that the index used for the 4x4 matrix
// serves here unchanged.
const uint8_t VoodooRenderer::kDither2x2[16] = {8, 10, 8, 10, 11, 9, 11, 9, 8, 10, 8, 10, 11, 9, 11, 9};

namespace {

// The value of draw_base or aux_base that stands for "no such buffer". It is tested before the
// base is used for drawing; a missing aux buffer still lets a span draw colour, while a missing
// draw buffer ends it.
constexpr uint32_t kNoBuffer = 0xFFFFFFFF;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The 16-bit depth of a 20.12 Z: Z's integer part, with -1 giving 0 and
// exactly 0x10000 giving 0xFFFF.
uint32_t ClampedZ(int32_t z) {
    // The cast makes the shift logical, so a negative Z keeps its 20-bit integer part and -1 is
    // seen as 0xFFFFF. Z 0x10000000 has integer part 0x10000 and gives 0xFFFF, while 0x10001000
    // has 0x10001 and wraps to 1.
    uint32_t v = static_cast<uint32_t>(z) >> 12;
    if (v == 0xFFFFF) return 0;
    if (v == 0x10000) return 0xFFFF;
    return v & 0xFFFF;  // other out-of-range Z wrap, also before a depth bias
}

// The iterated B, G, R and A (12.12, wrapping like the 32-bit registers)
// side by side, stepped with one vector addition and clamped together.
using ColourLanes = uint32_t __attribute__((vector_size(16)));
using ColourBytes = uint8_t __attribute__((vector_size(4)));

// The 8-bit values of the four lanes, packed as ARGB: bits 12-23 of each,
// with 0xFFF (just below zero) giving 0, 0x100 (exactly 1.0) giving 0xFF and
// anything else its low 8 bits.
__attribute__((always_inline)) inline uint32_t ClampedColours(ColourLanes v) {
    // Bits 24-31 are dropped here, so a channel wraps modulo 4096 in its integer part. 0x000FF800
    // gives 0xFF, 0x00100000 gives 0x100 and so 0xFF, and 0x00101000 gives 0x101 and so 1.
    const ColourLanes i = (v >> 12) & 0xFFF;
    ColourLanes c = i & 0xFF;
    // A vector comparison yields a mask per lane and the conditional picks per lane, so the four
    // channels are settled without branches. The two special values exclude each other, so the
    // order of these two selections does not matter.
    c = i == 0x100 ? ColourLanes{} + 0xFF : c;
    c = i == 0xFFF ? ColourLanes{} : c;
    // Callers fill the lanes in the order blue, green, red, alpha. Only on a little-endian host
    // does narrowing them to bytes then give a 0xAARRGGBB word.
    static_assert(std::endian::native == std::endian::little, "lane 0 (blue) is the low byte");
#ifdef __SSE2__
    // Every lane holds 0-255: two saturating packs narrow them unchanged.
    const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(c), reinterpret_cast<__m128i>(c));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    const ColourBytes bytes = __builtin_convertvector(c, ColourBytes);
    uint32_t argb;
    std::memcpy(&argb, &bytes, 4);
    return argb;
#endif
}

// Division rounding toward +infinity, for a positive divisor.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// ceil(n / m) for a numerator n that grows by a fixed step, m > 0: kept as
// quotient and remainder, so that stepping needs no division.
struct EdgeStep {
    // The invariant is n = q * m + r with 0 <= r < m, and the step is split the same way into dq
    // and dr. With n = -7 and m = 16, q is -1, r is 9 and Ceil gives 0; after a step of 20, dq = 1
    // and dr = 4 lead to q = 0, r = 13 and Ceil gives 1.
    int64_t q, r, m, dq, dr;
    EdgeStep(int64_t n, int64_t step, int64_t divisor) : m(divisor) {
        q = FloorDiv(n, m);
        r = n - q * m;
        dq = FloorDiv(step, m);
        dr = step - dq * m;
    }
    // C++ division truncates toward zero, so a negative remainder means the quotient is one too
    // high: -7 / 16 is 0 with remainder -7, corrected to -1. The divisor must be positive.
    static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
    int64_t Ceil() const { return q + (r != 0 ? 1 : 0); }
    void Next() {
        q += dq;
        r += dr;
        // Both r and dr are below m, so their sum is below 2m and one subtraction restores the
        // invariant.
        if (r >= m) {
            r -= m;
            ++q;
        }
    }
};

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// (texel channel x (iterated channel + 1)) >> 8 for red, green and blue.
__attribute__((always_inline)) inline uint32_t Modulate(uint32_t texel, uint32_t iterated) {
#ifdef __SSE2__
    // Each product is at most 255 x 256, so 16-bit lanes hold it.
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the four bytes to 16-bit lanes, the low bytes of the register
    // becoming blue, green, red and alpha.
    const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(texel)), zero);
    const __m128i i =
        _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(iterated)), zero), _mm_set1_epi16(1));
    const __m128i p = _mm_srli_epi16(_mm_mullo_epi16(t, i), 8);
    // Alpha is masked off because the caller puts its own alpha in the top byte. The added one
    // makes an iterated 255 pass the texel on unchanged (t * 256 >> 8 = t), while an iterated 0
    // gives 0 for any texel.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, p))) & 0xFFFFFF;
#else
    return ((Channel(texel, 16) * (Channel(iterated, 16) + 1)) >> 8) << 16 |
           ((Channel(texel, 8) * (Channel(iterated, 8) + 1)) >> 8) << 8 |
           (Channel(texel, 0) * (Channel(iterated, 0) + 1)) >> 8;
#endif
}

// Stores pattern[x & 3] at row[x] for x0 <= x < x1, eight pixels per store
// once x is a multiple of 4 (the 16-byte block holds the pattern twice).
void FillRow(uint16_t* row, int64_t x0, int64_t x1, const uint16_t pattern[4]) {
    int64_t x = x0;
    // The head loop brings x to a multiple of 4, so that block, which starts with pattern[0],
    // lines up with x & 3 in the loops below. For x0 = 5 the words 5, 6 and 7 are stored singly
    // and blocks start at 8. An empty range stores nothing.
    for (; x < x1 && (x & 3); ++x) row[x] = pattern[x & 3];
    uint16_t block[8];
    for (int i = 0; i < 8; ++i) block[i] = pattern[i & 3];
    for (; x + 32 <= x1; x += 32)
        for (int i = 0; i < 32; i += 8) std::memcpy(row + x + i, block, sizeof(block));
    for (; x + 8 <= x1; x += 8) std::memcpy(row + x, block, sizeof(block));
    for (; x < x1; ++x) row[x] = pattern[x & 3];
}

}  // namespace

// --- the wide path: eight pixels of a run at a time ---

// Every lane does what the pixel-by-pixel pipeline does to its pixel, in the
// same integer and floating-point operations: S, T and W are stepped as
// start + i x step only where every partial sum is a whole number below 2^52
// (so that no sum rounds), and the rest is integer work whose wrap-around
// equals the per-pixel steps.
namespace voodoo_wide {

// What the wide path needs of a triangle's state.
struct WideState {
    // The pointer refers to the rasteriser's local copy of the texture state, so a WideState is
    // valid only during the RasterizeSpanWith call that filled it.
    const VoodooTmuState* ts = nullptr;
    const uint8_t* memory = nullptr;
    int kind = 0;  // voodoo_sampling::FetchKind
    // When need_iterated is false the iterated colour is taken as zero in DrawWideRun, so it must
    // be set for a modulate path and whenever the iterated alpha is read.
    bool bilinear = false, modulate = false, need_iterated = false;
    // The gradients are whole numbers held in doubles. The X steps move the coordinates along a
    // run; the Y steps serve just the level of detail, which compares the texture step across with
    // the step down.
    double dsdx = 0, dtdx = 0, dwdx = 0, dsdy = 0, dtdy = 0, dwdy = 0;
    int32_t triangle_lod = 0;
    uint32_t drgba[4] = {};  // red, green, blue, alpha steps
    uint32_t dz = 0;
    // depth_constant changes what is compared, not what is stored: the test then uses za_depth,
    // while the aux write still stores the pixel's own depth.
    bool depth_used = false, depth_test = false, depth_constant = false, depth_bias = false;
    int32_t bias = 0;
    uint32_t depth_function = 0, za_depth = 0;
    bool chroma_keying = false, alpha_masking = false, alpha_test = false;
    uint32_t chroma_key = 0, other_alpha_select = 0, color1_alpha = 0;
    uint32_t alpha_function = 0, alpha_reference = 0;
    bool rgb_write = false, aux_write = false, alpha_planes = false;
    // 0 truncates the channels, 1 dithers with the 4x4 matrix and 2 with the 2x2 matrix, the same
    // numbering as the first index of dither_tables.
    int dmode = 0;
};

// One run's start: the iterated values at its first pixel.
struct WideStart {
    // The order red, green, blue, alpha follows tri.start and tri.dx, unlike the blue-first
    // ColourLanes of the pixel loop.
    uint32_t rgba[4];  // red, green, blue, alpha
    uint32_t z;
    double s, t, w;
};

// Totals of one run, which the caller adds to those of its triangle. A rejected lane leaves the
// live mask at once, so a pixel is counted in one field at most.
struct WideCounts {
    uint32_t written = 0, zfail = 0, afail = 0, cfail = 0;
};

// The level-of-detail logarithm table (voodoo_sampling::kLogTable) with
// 32-bit entries, filled on its own: the order in which the two are made is
// not fixed.
struct WideLogTable {
    int32_t v[128];
    WideLogTable() {
        // Entry i is the base-2 logarithm of 1 + i / 128 in 1/256 units, rounded down. Entry 0 is
        // 0 and entry 64 is floor(0.585 * 256) = 149.
        for (int i = 0; i < 128; ++i) v[i] = static_cast<int32_t>(std::floor(std::log2(1.0 + i / 128.0) * 256.0));
    }
};

#ifdef KORVANE_WIDE_PIXELS
#pragma GCC push_options
#pragma GCC target("avx2")

// The passing lanes of a compare function (bit 0 passes "less", bit 1
// "equal", bit 2 "greater"); values are at most 16 bits.
__attribute__((always_inline)) inline __m256i WideCompare(uint32_t function, __m256i value, __m256i reference) {
    // These comparisons are signed, which is harmless for operands of at most 16 bits. Function 3
    // thus passes "less" or "equal", 0 passes nothing and 7 passes everything, in agreement with
    // CompareFunction.
    const __m256i lt = _mm256_cmpgt_epi32(reference, value);
    const __m256i gt = _mm256_cmpgt_epi32(value, reference);
    const __m256i eq = _mm256_cmpeq_epi32(value, reference);
    __m256i pass = _mm256_setzero_si256();
    if (function & 1) pass = _mm256_or_si256(pass, lt);
    if (function & 2) pass = _mm256_or_si256(pass, eq);
    if (function & 4) pass = _mm256_or_si256(pass, gt);
    return pass;
}

// The 8-bit value of an iterated 12.12 channel: 0xFFF (just below zero)
// gives 0, 0x100 (exactly 1.0) 0xFF, anything else its low 8 bits.
__attribute__((always_inline)) inline __m256i WideClampedChannel(__m256i v) {
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(v, 12), _mm256_set1_epi32(0xFFF));
    __m256i c = _mm256_and_si256(i, _mm256_set1_epi32(0xFF));
    // A comparison sets all 32 bits of a matching lane, so the mask on the next line is needed to
    // cut exactly 1.0 down to 0xFF. The last step then clears the lanes just below zero.
    c = _mm256_or_si256(c, _mm256_cmpeq_epi32(i, _mm256_set1_epi32(0x100)));
    c = _mm256_and_si256(c, _mm256_set1_epi32(0xFF));
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(0xFFF)), c);
}

// The byte address of texel `index` of the levels whose byte bases are
// `base`.
__attribute__((always_inline)) inline __m256i WideTexelAddress(const WideState& k, __m256i base, __m256i index) {
    // Addresses wrap within the 2 MB of texture memory. Kind 0 has one byte per texel; the other
    // kinds have two, and their mask also clears bit 0, so a two-byte read at the highest address,
    // 0x1FFFFE, still ends inside the memory.
    if (k.kind == 0) return _mm256_and_si256(_mm256_add_epi32(base, index), _mm256_set1_epi32(0x1FFFFF));
    return _mm256_and_si256(_mm256_add_epi32(base, _mm256_slli_epi32(index, 1)), _mm256_set1_epi32(0x1FFFFE));
}

// Reads and decodes the texels at the byte addresses of `taps` vectors, for
// the first four lanes or all eight (the lanes past a run read texels too:
// every address lies inside the texture memory). Plain loads put together
// in registers: on some processors (AMD Zen 2 among them) gathers cost more
// than the loads they stand for, and a vector loaded from lane-by-lane
// stores waits for them.
template <int Taps, typename Decode>
__attribute__((always_inline)) inline void WideReadLanes(const __m256i (&at)[Taps], bool eight, Decode decode,
                                                         __m256i (&out)[Taps]) {
    alignas(32) uint32_t where[Taps][8];
    for (int p = 0; p < Taps; ++p) _mm256_store_si256(reinterpret_cast<__m256i*>(where[p]), at[p]);
    for (int p = 0; p < Taps; ++p) {
        const uint32_t* w = where[p];
        const __m128i low = _mm_setr_epi32(static_cast<int>(decode(w[0])), static_cast<int>(decode(w[1])),
                                           static_cast<int>(decode(w[2])), static_cast<int>(decode(w[3])));
        // With four lanes or fewer the upper half stays zero and its texels are not read. Those
        // lanes lie past the run and are not live, so their value reaches no pixel.
        __m128i high = _mm_setzero_si128();
        if (eight)
            high = _mm_setr_epi32(static_cast<int>(decode(w[4])), static_cast<int>(decode(w[5])),
                                  static_cast<int>(decode(w[6])), static_cast<int>(decode(w[7])));
        out[p] = _mm256_set_m128i(high, low);
    }
}

template <int Taps>
__attribute__((always_inline)) inline void WideReadTexels(const WideState& k, const __m256i (&at)[Taps], int64_t lanes,
                                                          __m256i (&out)[Taps]) {
    const uint8_t* memory = k.memory;
    const uint32_t* table = k.ts->texel_table;
    auto word = [memory](uint32_t a) {
        uint16_t v;
        std::memcpy(&v, memory + a, 2);
        return static_cast<uint32_t>(v);
    };
    // `lanes` is the number of pixels in this group of up to eight, not the length of the whole
    // run.
    const bool eight = lanes > 4;
    // The kinds must match FetchKind: kind 0 looks up a byte, kind 4 a byte with a separate alpha
    // byte, and the default looks up the full 16-bit word, so texel_table must have 65,536 entries
    // there.
    switch (k.kind) {
        case 0:
            WideReadLanes<Taps>(
                at, eight, [&](uint32_t a) { return table[memory[a]]; }, out);
            break;
        case 4:
            WideReadLanes<Taps>(
                at, eight,
                [&](uint32_t a) {
                    const uint32_t v = word(a);
                    // The low byte selects the colour and the high byte replaces the table's
                    // alpha: 0x80FF gives the colour of entry 0xFF with alpha 0x80.
                    return (table[v & 0xFF] & 0x00FFFFFF) | (v >> 8) << 24;
                },
                out);
            break;
        default:
            WideReadLanes<Taps>(
                at, eight, [&](uint32_t a) { return table[word(a)]; }, out);
            break;
    }
}

// floor((a x (256 - f) + b x f) / 256) of each byte of the channel pairs
// held in 16-bit lanes (at most 65,280, so 16-bit arithmetic holds it).
__attribute__((always_inline)) inline __m256i WideLerp(__m256i a, __m256i b, __m256i ga, __m256i fb) {
    // The weights ga and fb must add up to 256 in each 16-bit lane. Then the sum is at most 255 *
    // 256 and cannot overflow, and equal inputs come back unchanged.
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, ga), _mm256_mullo_epi16(b, fb)), 8);
}

// The coordinates and level of detail of four pixels (lanes of s, t, w),
// as voodoo_sampling::Locate gives them.
__attribute__((always_inline)) inline void WideLocate(const WideState& k, const WideLogTable& logs, __m256d s,
                                                      __m256d t, __m256d w, __m128i* si, __m128i* ti, __m128i* raw,
                                                      __m128i* fixed_min, __m128i* fixed_max) {
    const VoodooTmuState& ts = *k.ts;
    const bool perspective = ts.textureMode & 1;
    const __m256d r = perspective ? _mm256_div_pd(_mm256_set1_pd(1.0), w) : _mm256_setzero_pd();
    // Both scales leave S and T with 8 fraction bits. Without perspective the 32 fraction bits are
    // cut by 2^24, so 3 * 2^32 becomes 768, which is 3 * 256; with perspective S is divided by W,
    // whose own 32 fraction bits cancel, and multiplied by 256.
    const __m256d scale = perspective ? _mm256_mul_pd(_mm256_set1_pd(256.0), r) : _mm256_set1_pd(1.0 / 16777216.0);
    // A truncating conversion gives -2^31 for what is out of range or NaN.
    __m128i sv = _mm256_cvttpd_epi32(_mm256_mul_pd(scale, s));
    __m128i tv = _mm256_cvttpd_epi32(_mm256_mul_pd(scale, t));
    // With this mode bit a negative W forces both coordinates to zero. The comparison is false for
    // zero and NaN, so these do not take part. The mask is made by turning -1.0 into the integer
    // -1, which has all bits set.
    if (ts.textureMode & 8) {
        const __m128i negative =
            _mm256_cvtpd_epi32(_mm256_and_pd(_mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(-1.0)));
        sv = _mm_andnot_si128(negative, sv);
        tv = _mm_andnot_si128(negative, tv);
    }
    *si = sv;
    *ti = tv;
    *fixed_min = _mm_setzero_si128();
    *fixed_max = _mm_setzero_si128();
    // DrawWideRun uses lod_min directly when both limits are equal, so the logarithm is skipped
    // and raw is filled just to be defined.
    if (ts.lod_min == ts.lod_max) {
        *raw = _mm_setzero_si128();
        return;
    }
    // Without perspective the texture step is the same at every pixel, so the level computed once
    // for the triangle serves all lanes.
    if (!perspective) {
        *raw = _mm_set1_epi32(k.triangle_lod);
        return;
    }
    // This is the quotient rule: the change of S / W per pixel is (dS - (S / W) * dW) / W. The
    // final division by W is left out of ax to by and applied once, squared, to the larger of the
    // two squared lengths below.
    const __m256d sr = _mm256_mul_pd(s, r), tr = _mm256_mul_pd(t, r);
    const __m256d dwdx = _mm256_set1_pd(k.dwdx), dwdy = _mm256_set1_pd(k.dwdy);
    const __m256d ax = _mm256_sub_pd(_mm256_set1_pd(k.dsdx), _mm256_mul_pd(sr, dwdx));
    const __m256d ay = _mm256_sub_pd(_mm256_set1_pd(k.dtdx), _mm256_mul_pd(tr, dwdx));
    const __m256d bx = _mm256_sub_pd(_mm256_set1_pd(k.dsdy), _mm256_mul_pd(sr, dwdy));
    const __m256d by = _mm256_sub_pd(_mm256_set1_pd(k.dtdy), _mm256_mul_pd(tr, dwdy));
    const __m256d across = _mm256_add_pd(_mm256_mul_pd(ax, ax), _mm256_mul_pd(ay, ay));
    const __m256d down = _mm256_add_pd(_mm256_mul_pd(bx, bx), _mm256_mul_pd(by, by));
    // std::max (across, down) keeps across unless across < down.
    const __m256d v = _mm256_mul_pd(_mm256_mul_pd(_mm256_max_pd(down, across), r), r);
    // Lanes as 32-bit masks: a normal finite step, NaN or +infinity, a
    // negative step; anything else (zero, subnormal) uses lod_min.
    auto narrow = [](__m256d m) { return _mm256_cvtpd_epi32(_mm256_and_pd(m, _mm256_set1_pd(-1.0))); };
    // The lower bound is the smallest normal double. Below it the exponent field is 0 and reading
    // the logarithm from the bits would give a wrong value, so such lanes go to fixed_min.
    const __m128i normal = narrow(_mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(2.2250738585072014e-308), _CMP_GE_OQ),
                                                _mm256_cmp_pd(v, _mm256_set1_pd(INFINITY), _CMP_LT_OQ)));
    const __m128i top =
        narrow(_mm256_or_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q), _mm256_cmp_pd(v, _mm256_set1_pd(INFINITY), _CMP_EQ_OQ)));
    const __m128i negative = narrow(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ));
    // Bits 45-62 of each double: its exponent and the seven bits below.
    const __m256i high = _mm256_srli_epi64(_mm256_castpd_si256(v), 45);
    // After the shift the wanted 18 bits sit in the low half of each 64-bit lane, so the even
    // 32-bit elements are gathered into one 128-bit vector. The sign, now bit 18, is cut off by
    // the masks that follow.
    const __m128i q =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(high, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i exponent =
        _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(q, 7), _mm_set1_epi32(0x7FF)), _mm_set1_epi32(1023));
    alignas(16) uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(q, _mm_set1_epi32(0x7F)));
    const __m128i fraction = _mm_setr_epi32(logs.v[index[0]], logs.v[index[1]], logs.v[index[2]], logs.v[index[3]]);
    // The logarithm in 1/256 units is the exponent times 256 plus the table entry. For v = 6 the
    // exponent is 2 and the index 64, giving 512 + 149 = 661. Since v is a squared length, half of
    // it, 330, is the level of detail: 1.29 levels.
    const __m128i l2 = _mm_add_epi32(_mm_slli_epi32(exponent, 8), fraction);
    // Halved toward zero, as the division by 2.
    const __m128i half = _mm_srai_epi32(_mm_add_epi32(l2, _mm_srli_epi32(l2, 31)), 1);
    *raw = _mm_and_si128(half, normal);
    *fixed_max = top;
    *fixed_min = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(normal, top), negative), _mm_set1_epi32(-1));
}

// Copies m < 8 words in at most two overlapping pieces.
__attribute__((always_inline)) inline void CopyWords(uint16_t* to, const uint16_t* from, int64_t m) {
    // The pieces overlap instead of leaving a tail: m = 5 copies words 0-3 and 1-4. Both are
    // loaded before either is stored. m must be at least 1, because the last branch copies a word
    // without a test.
    if (m >= 4) {
        uint64_t first, last;
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + m - 4, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + m - 4, &last, 8);
    } else if (m >= 2) {
        uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + m - 2, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + m - 2, &last, 4);
    } else {
        to[0] = from[0];
    }
}

// The m <= 8 words at p in the low lanes (the others 0), read word by word
// for a partial run: a vector read of words just stored in pieces would
// wait for the stores.
__attribute__((always_inline)) inline __m128i LoadWords(const uint16_t* p, int64_t m) {
    if (m == 8) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i v = _mm_setzero_si128();
    // The cases fall through from the highest word down to word 0, so m = 3 inserts words 2, 1 and
    // 0. The default case inserts word 0 and thus expects m to be at least 1.
    switch (m) {
        case 7: v = _mm_insert_epi16(v, p[6], 6); [[fallthrough]];
        case 6: v = _mm_insert_epi16(v, p[5], 5); [[fallthrough]];
        case 5: v = _mm_insert_epi16(v, p[4], 4); [[fallthrough]];
        case 4: v = _mm_insert_epi16(v, p[3], 3); [[fallthrough]];
        case 3: v = _mm_insert_epi16(v, p[2], 2); [[fallthrough]];
        case 2: v = _mm_insert_epi16(v, p[1], 1); [[fallthrough]];
        default: v = _mm_insert_epi16(v, p[0], 0); break;
    }
    return v;
}

// Stores the low m <= 8 words of v at p.
__attribute__((always_inline)) inline void StoreWords(uint16_t* p, __m128i v, int64_t m) {
    // A partial group must not be stored as a full vector: the words past m lie outside the
    // clipped run, and at the end of the frame buffer they would lie outside the memory.
    if (m == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    alignas(16) uint16_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), v);
    CopyWords(p, words, m);
}

// Draws `n` pixels of one run: dest and aux point at its first pixel's
// colour and aux words.
void DrawWideRun(const WideState& k, const WideLogTable& logs, uint16_t* dest, uint16_t* aux, int64_t x0, int64_t n,
                 int32_t yb, const WideStart& start, WideCounts* counts) {
    const VoodooTmuState& ts = *k.ts;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Lane i gets first + i * step modulo 2^32, which is the value the pixel loop reaches by
    // adding the step i times.
    auto ramp = [&](uint32_t first, uint32_t step) {
        return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(step))));
    };
    __m256i red = ramp(start.rgba[0], k.drgba[0]), green = ramp(start.rgba[1], k.drgba[1]);
    __m256i blue = ramp(start.rgba[2], k.drgba[2]), alpha = ramp(start.rgba[3], k.drgba[3]);
    __m256i z = ramp(start.z, k.dz);
    // Eight steps advance a whole group. The product may overflow, but in unsigned arithmetic it
    // wraps exactly as eight single additions would.
    const __m256i step_red = _mm256_set1_epi32(static_cast<int32_t>(8 * k.drgba[0]));
    const __m256i step_green = _mm256_set1_epi32(static_cast<int32_t>(8 * k.drgba[1]));
    const __m256i step_blue = _mm256_set1_epi32(static_cast<int32_t>(8 * k.drgba[2]));
    const __m256i step_alpha = _mm256_set1_epi32(static_cast<int32_t>(8 * k.drgba[3]));
    const __m256i step_z = _mm256_set1_epi32(static_cast<int32_t>(8 * k.dz));
    const __m256d quarter = _mm256_setr_pd(0, 1, 2, 3);
    // A vector holds four doubles, so these stand for pixels 0-3 of a group and pixels 4-7 are
    // derived inside the loop. The products and sums are exact because the caller has checked the
    // 2^52 bound for the run.
    __m256d s_lo = _mm256_add_pd(_mm256_set1_pd(start.s), _mm256_mul_pd(quarter, _mm256_set1_pd(k.dsdx)));
    __m256d t_lo = _mm256_add_pd(_mm256_set1_pd(start.t), _mm256_mul_pd(quarter, _mm256_set1_pd(k.dtdx)));
    __m256d w_lo = _mm256_add_pd(_mm256_set1_pd(start.w), _mm256_mul_pd(quarter, _mm256_set1_pd(k.dwdx)));
    const __m256d step4_s = _mm256_set1_pd(4 * k.dsdx), step4_t = _mm256_set1_pd(4 * k.dtdx);
    const __m256d step4_w = _mm256_set1_pd(4 * k.dwdx);
    // Per-lane settings that repeat every four pixels, so every eight: the
    // byte (x + lane) & 3 of the dither matrix's row and of the level of
    // detail's dither pattern (64 x 0, 2, 3, 1 for the x and y parities).
    const __m256i phase = _mm256_slli_epi32(
        _mm256_and_si256(_mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(x0 & 3))), _mm256_set1_epi32(3)),
        3);
    const uint8_t* matrix = k.dmode == 2 ? VoodooRenderer::kDither2x2 : VoodooRenderer::kDither4x4;
    uint32_t matrix_row;
    // The four matrix bytes of this line become one word. A lane shifts it right by 8 * ((x0 +
    // lane) & 3) and keeps the low byte, so with x0 = 5 lane 0 takes byte 1. A group spans two
    // full patterns, so the result holds for the whole run.
    std::memcpy(&matrix_row, matrix + (yb & 3) * 4, 4);
    const __m256i dither_add = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(matrix_row)), phase), _mm256_set1_epi32(0xFF));
    __m256i lod_add = _mm256_set1_epi32(ts.lod_bias);
    if (ts.textureMode & 16) {
        const int32_t pattern = (yb & 1) ? 0x40C040C0 : 0x80008000;
        lod_add = _mm256_add_epi32(
            lod_add, _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(pattern), phase), _mm256_set1_epi32(0xFF)));
    }
    const __m256i lod_min = _mm256_set1_epi32(ts.lod_min), lod_max = _mm256_set1_epi32(ts.lod_max);
    const __m256i s_mask = _mm256_set1_epi32(static_cast<int32_t>(ts.s_mask));
    const __m256i t_mask = _mm256_set1_epi32(static_cast<int32_t>(ts.t_mask));
    const __m256i lod_mask = _mm256_set1_epi32(static_cast<int32_t>(ts.lod_mask));
    const __m256i one = _mm256_set1_epi32(1), ff = _mm256_set1_epi32(0xFF), all = _mm256_set1_epi32(-1);
    const bool clamp_s = ts.textureMode & 64, clamp_t = ts.textureMode & 128;
    const bool lod_fixed = ts.lod_min == ts.lod_max;
    const __m256i bases = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ts.lod_base));
    // There are nine levels, 0 to 8, and a vector holds eight bases, so the ninth is kept apart
    // and blended in where the level is 8.
    const __m256i last_base = _mm256_set1_epi32(static_cast<int32_t>(ts.lod_base[8]));

    for (int64_t i = 0; i < n; i += 8) {
        const int64_t m = std::min<int64_t>(8, n - i);
        uint16_t* const d = dest + i;
        uint16_t* const a = aux + i;
        // Lanes below m start live. Every later test removes lanes from this mask, and the
        // counters and stores look at live lanes alone, so the unused lanes of a short last group
        // have no effect.
        __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(m)), lane);
        const __m256i aux_old = _mm256_cvtepu16_epi32(LoadWords(a, m));

        // Depth.
        __m256i depth = _mm256_setzero_si256();
        if (k.depth_used) {
            // The same three cases as ClampedZ, on lanes: wrap to 16 bits, then 0 for 0xFFFFF and
            // 0xFFFF for 0x10000. The bias is added afterwards and its sum is held within 0 to
            // 0xFFFF.
            const __m256i zi = _mm256_srli_epi32(z, 12);
            depth = _mm256_and_si256(zi, _mm256_set1_epi32(0xFFFF));
            depth = _mm256_andnot_si256(_mm256_cmpeq_epi32(zi, _mm256_set1_epi32(0xFFFFF)), depth);
            depth = _mm256_or_si256(
                depth, _mm256_and_si256(_mm256_cmpeq_epi32(zi, _mm256_set1_epi32(0x10000)), _mm256_set1_epi32(0xFFFF)));
            if (k.depth_bias)
                depth = _mm256_min_epi32(
                    _mm256_max_epi32(_mm256_add_epi32(depth, _mm256_set1_epi32(k.bias)), _mm256_setzero_si256()),
                    _mm256_set1_epi32(0xFFFF));
            if (k.depth_test) {
                const __m256i value = k.depth_constant ? _mm256_set1_epi32(static_cast<int32_t>(k.za_depth)) : depth;
                // Clearing the passing lanes from the live mask leaves the pixels that fail now,
                // so lanes already dead or past the run are not counted as depth failures.
                const __m256i fail = _mm256_andnot_si256(WideCompare(k.depth_function, value, aux_old), live);
                counts->zfail += static_cast<uint32_t>(
                    std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)))));
                live = _mm256_andnot_si256(fail, live);
            }
        }

        // Where each pixel samples.
        __m128i s_parts[2], t_parts[2], raw_parts[2], min_parts[2], max_parts[2];
        WideLocate(k, logs, s_lo, t_lo, w_lo, &s_parts[0], &t_parts[0], &raw_parts[0], &min_parts[0], &max_parts[0]);
        // Stepping S, T and W inside this branch is enough: a group with m <= 4 is the last one of
        // its run, so nothing reads the coordinates again.
        if (m > 4) {
            const __m256d s_hi = _mm256_add_pd(s_lo, step4_s), t_hi = _mm256_add_pd(t_lo, step4_t);
            const __m256d w_hi = _mm256_add_pd(w_lo, step4_w);
            WideLocate(k, logs, s_hi, t_hi, w_hi, &s_parts[1], &t_parts[1], &raw_parts[1], &min_parts[1],
                       &max_parts[1]);
            s_lo = _mm256_add_pd(s_hi, step4_s);
            t_lo = _mm256_add_pd(t_hi, step4_t);
            w_lo = _mm256_add_pd(w_hi, step4_w);
        } else {
            // The last four lanes are past the run: any coordinates do.
            s_parts[1] = s_parts[0];
            t_parts[1] = t_parts[0];
            raw_parts[1] = raw_parts[0];
            min_parts[1] = min_parts[0];
            max_parts[1] = max_parts[0];
        }
        const __m256i s = _mm256_set_m128i(s_parts[1], s_parts[0]);
        const __m256i t = _mm256_set_m128i(t_parts[1], t_parts[0]);
        __m256i lod;
        if (lod_fixed) {
            lod = lod_min;
        } else {
            const __m256i raw = _mm256_set_m128i(raw_parts[1], raw_parts[0]);
            lod = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(raw, lod_add), lod_min), lod_max);
            const __m256i to_min = _mm256_set_m128i(min_parts[1], min_parts[0]);
            const __m256i to_max = _mm256_set_m128i(max_parts[1], max_parts[0]);
            // Lanes without a usable logarithm override the clamped sum: a vanishing texture step
            // takes the finest allowed level, an infinite or NaN step the coarsest. The bias and
            // dither do not apply to them.
            lod = _mm256_blendv_epi8(lod, lod_min, to_min);
            lod = _mm256_blendv_epi8(lod, lod_max, to_max);
        }

        // The mip level and its masks.
        __m256i level = _mm256_srai_epi32(lod, 8);
        // lod_mask has a bit for each level that exists in this memory. A missing level is
        // replaced by the next one, level + 1, so if only even levels are present, level 3 reads
        // level 4. The result is limited to 8.
        const __m256i present = _mm256_and_si256(_mm256_srlv_epi32(lod_mask, level), one);
        level = _mm256_min_epu32(_mm256_add_epi32(level, _mm256_xor_si256(present, one)), _mm256_set1_epi32(8));
        // A size mask halves with each level: 255 at level 0 becomes 63 at level 2, and the row
        // length derived from it 64 texels.
        const __m256i sm = _mm256_srlv_epi32(s_mask, level), tm = _mm256_srlv_epi32(t_mask, level);
        // The permutation looks at the low three bits of an index, so level 8 would pick entry 0.
        // The blend puts the ninth base in its place.
        const __m256i base = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(bases, level), last_base,
                                                _mm256_cmpeq_epi32(level, _mm256_set1_epi32(8)));
        const __m256i row = _mm256_add_epi32(sm, one);
        __m256i texel;
        if (!k.bilinear) {
            const __m256i shift = _mm256_add_epi32(level, _mm256_set1_epi32(8));
            // Eight fraction bits and one bit per level are dropped. The arithmetic shift rounds
            // negative coordinates down, so that the mask below makes them wrap correctly: -1 & 63
            // is texel 63.
            __m256i si = _mm256_srav_epi32(s, shift), ti = _mm256_srav_epi32(t, shift);
            if (clamp_s) si = _mm256_min_epi32(_mm256_max_epi32(si, _mm256_setzero_si256()), sm);
            if (clamp_t) ti = _mm256_min_epi32(_mm256_max_epi32(ti, _mm256_setzero_si256()), tm);
            const __m256i index =
                _mm256_add_epi32(_mm256_and_si256(si, sm), _mm256_mullo_epi32(row, _mm256_and_si256(ti, tm)));
            const __m256i taps[1] = {WideTexelAddress(k, base, index)};
            __m256i read[1];
            WideReadTexels<1>(k, taps, m, read);
            texel = read[0];
        } else {
            // Half a texel back: with a = coordinate >> level, the texel
            // (a - 128) >> 8 is (a >> 8) - 1 unless bit 7 of a is set, and
            // the fraction (a - 128) & 0xF0 is (a & 0xF0) ^ 0x80 (no sum
            // that could wrap near -2^31).
            const __m256i as = _mm256_srav_epi32(s, level), at = _mm256_srav_epi32(t, level);
            const __m256i bit7 = _mm256_set1_epi32(0x80);
            __m256i s0 = _mm256_add_epi32(_mm256_srai_epi32(as, 8),
                                          _mm256_cmpeq_epi32(_mm256_and_si256(as, bit7), _mm256_setzero_si256()));
            __m256i t0 = _mm256_add_epi32(_mm256_srai_epi32(at, 8),
                                          _mm256_cmpeq_epi32(_mm256_and_si256(at, bit7), _mm256_setzero_si256()));
            __m256i s1 = _mm256_add_epi32(s0, one), t1 = _mm256_add_epi32(t0, one);
            // For a = 0x140 the point half a texel back is 0xC0, that is texel 0 with fraction
            // 0xC0. Here a >> 8 is 1, bit 7 is clear so s0 becomes 0, and 0x40 ^ 0x80 gives 0xC0.
            // The fraction keeps four significant bits.
            const __m256i fs = _mm256_xor_si256(_mm256_and_si256(as, _mm256_set1_epi32(0xF0)), bit7);
            const __m256i ft = _mm256_xor_si256(_mm256_and_si256(at, _mm256_set1_epi32(0xF0)), bit7);
            if (clamp_s) {
                // A coordinate less than half a texel from the left edge puts both samples on
                // texel 0, and one whose first sample is at or beyond the last texel puts both
                // there. Clamping both keeps the blend from mixing in the opposite edge through
                // the wrap mask.
                const __m256i below = _mm256_cmpgt_epi32(bit7, as);
                const __m256i above = _mm256_andnot_si256(below, _mm256_andnot_si256(_mm256_cmpgt_epi32(sm, s0), all));
                s0 = _mm256_andnot_si256(below, _mm256_blendv_epi8(s0, sm, above));
                s1 = _mm256_andnot_si256(below, _mm256_blendv_epi8(s1, sm, above));
            }
            if (clamp_t) {
                const __m256i below = _mm256_cmpgt_epi32(bit7, at);
                const __m256i above = _mm256_andnot_si256(below, _mm256_andnot_si256(_mm256_cmpgt_epi32(tm, t0), all));
                t0 = _mm256_andnot_si256(below, _mm256_blendv_epi8(t0, tm, above));
                t1 = _mm256_andnot_si256(below, _mm256_blendv_epi8(t1, tm, above));
            }
            const __m256i us0 = _mm256_and_si256(s0, sm), us1 = _mm256_and_si256(s1, sm);
            const __m256i row0 = _mm256_mullo_epi32(row, _mm256_and_si256(t0, tm));
            const __m256i row1 = _mm256_mullo_epi32(row, _mm256_and_si256(t1, tm));
            // The order is top left, top right, bottom left, bottom right; the names t00, t10, t01
            // and t11 below give the S offset first and the T offset second.
            const __m256i taps[4] = {WideTexelAddress(k, base, _mm256_add_epi32(us0, row0)),
                                     WideTexelAddress(k, base, _mm256_add_epi32(us1, row0)),
                                     WideTexelAddress(k, base, _mm256_add_epi32(us0, row1)),
                                     WideTexelAddress(k, base, _mm256_add_epi32(us1, row1))};
            __m256i read[4];
            WideReadTexels<4>(k, taps, m, read);
            const __m256i t00 = read[0], t10 = read[1], t01 = read[2], t11 = read[3];
            // Blue and red in the 16-bit halves of one word, green and
            // alpha in another; the weights fill both halves.
            const __m256i bytes = _mm256_set1_epi32(0x00FF00FF);
            const __m256i w256 = _mm256_set1_epi32(256);
            const __m256i ws = _mm256_or_si256(fs, _mm256_slli_epi32(fs, 16));
            const __m256i gs = _mm256_sub_epi32(w256, fs);
            const __m256i vs = _mm256_or_si256(gs, _mm256_slli_epi32(gs, 16));
            const __m256i wt = _mm256_or_si256(ft, _mm256_slli_epi32(ft, 16));
            const __m256i gt = _mm256_sub_epi32(w256, ft);
            const __m256i vt = _mm256_or_si256(gt, _mm256_slli_epi32(gt, 16));
            auto even = [&](__m256i v) { return _mm256_and_si256(v, bytes); };
            auto odd = [&](__m256i v) { return _mm256_and_si256(_mm256_srli_epi32(v, 8), bytes); };
            // The two rows are blended horizontally first and their results vertically, with a
            // rounding down after each step. Swapping the order could change the low bit of a
            // channel and so differ from the pixel loop.
            const __m256i e =
                WideLerp(WideLerp(even(t00), even(t10), vs, ws), WideLerp(even(t01), even(t11), vs, ws), vt, wt);
            const __m256i o =
                WideLerp(WideLerp(odd(t00), odd(t10), vs, ws), WideLerp(odd(t01), odd(t11), vs, ws), vt, wt);
            texel = _mm256_or_si256(e, _mm256_slli_epi32(o, 8));
        }

        // The iterated colour and the colour path.
        __m256i ir = _mm256_setzero_si256(), ig = ir, ib = ir, ia = ir;
        if (k.need_iterated) {
            ir = WideClampedChannel(red);
            ig = WideClampedChannel(green);
            ib = WideClampedChannel(blue);
            ia = WideClampedChannel(alpha);
        }
        // The key is compared with the texel because the replace and modulate paths, the two that
        // come here, have the texel as their other colour. Alpha is masked out of the comparison.
        if (k.chroma_keying) {
            const __m256i key = _mm256_cmpeq_epi32(_mm256_and_si256(texel, _mm256_set1_epi32(0x00FFFFFF)),
                                                   _mm256_set1_epi32(static_cast<int32_t>(k.chroma_key)));
            const __m256i fail = _mm256_and_si256(key, live);
            counts->cfail += static_cast<uint32_t>(
                std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)))));
            live = _mm256_andnot_si256(fail, live);
        }
        __m256i other_a;
        switch (k.other_alpha_select) {
            case 0: other_a = ia; break;
            case 1: other_a = _mm256_srli_epi32(texel, 24); break;
            case 2: other_a = _mm256_set1_epi32(static_cast<int32_t>(k.color1_alpha)); break;
            default: other_a = _mm256_setzero_si256(); break;
        }
        // The alpha mask looks at bit 0 of the other alpha alone. Its failures go into the same
        // counter as those of the alpha test.
        if (k.alpha_masking) {
            const __m256i fail = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(other_a, one), one), live);
            counts->afail += static_cast<uint32_t>(
                std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)))));
            live = _mm256_andnot_si256(fail, live);
        }
        __m256i rgb;
        if (k.modulate) {
            // (texel x (iterated + 1)) >> 8: blue and red in 16-bit halves,
            // then green.
            const __m256i te = _mm256_and_si256(texel, _mm256_set1_epi32(0x00FF00FF));
            // Adding 1 to both halves gives at most 256 in each, so nothing carries from blue into
            // red, and the 16-bit products stay at or below 255 * 256.
            const __m256i ie =
                _mm256_add_epi32(_mm256_or_si256(ib, _mm256_slli_epi32(ir, 16)), _mm256_set1_epi32(0x00010001));
            const __m256i tg = _mm256_and_si256(_mm256_srli_epi32(texel, 8), ff);
            const __m256i pe = _mm256_srli_epi16(_mm256_mullo_epi16(te, ie), 8);
            const __m256i pg = _mm256_srli_epi16(_mm256_mullo_epi16(tg, _mm256_add_epi32(ig, one)), 8);
            rgb = _mm256_or_si256(pe, _mm256_slli_epi32(pg, 8));
        } else {
            rgb = _mm256_and_si256(texel, _mm256_set1_epi32(0x00FFFFFF));
        }
        // other_a can stand for the pixel's final alpha because this path is taken just for states
        // without an alpha combine.
        if (k.alpha_test) {
            const __m256i fail = _mm256_andnot_si256(
                WideCompare(k.alpha_function, other_a, _mm256_set1_epi32(static_cast<int32_t>(k.alpha_reference))),
                live);
            counts->afail += static_cast<uint32_t>(
                std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)))));
            live = _mm256_andnot_si256(fail, live);
        }
        const uint32_t written = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(live)));
        counts->written += static_cast<uint32_t>(std::popcount(written));
        // When no lane survived, the frame buffer is neither read nor written for this group; the
        // iterated values still advance below.
        if (written) {
            // The pack works within each 128-bit half, which leaves the wanted words in the first
            // and third quadword. The permutation moves these two together into the low half; the
            // same is done for the colour and aux words.
            const __m256i live16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(live, live), 0x08);
            if (k.rgb_write) {
                const __m256i r = _mm256_and_si256(_mm256_srli_epi32(rgb, 16), ff);
                const __m256i g = _mm256_and_si256(_mm256_srli_epi32(rgb, 8), ff);
                const __m256i b = _mm256_and_si256(rgb, ff);
                __m256i r5, g6, b5;
                if (k.dmode == 0) {
                    r5 = _mm256_srli_epi32(r, 3);
                    g6 = _mm256_srli_epi32(g, 2);
                    b5 = _mm256_srli_epi32(b, 3);
                } else {
                    // (2v + v / 128 - v / 16 + d) >> 4 and (4v + v / 64 - v / 16 + d) >> 4.
                    auto five = [&](__m256i v) {
                        return _mm256_srli_epi32(
                            _mm256_add_epi32(
                                _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 1), _mm256_srli_epi32(v, 7)),
                                                 _mm256_srli_epi32(v, 4)),
                                dither_add),
                            4);
                    };
                    r5 = five(r);
                    b5 = five(b);
                    g6 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(g, 2),
                                                                                              _mm256_srli_epi32(g, 6)),
                                                                             _mm256_srli_epi32(g, 4)),
                                                            dither_add),
                                           4);
                }
                const __m256i pixel =
                    _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r5, 11), _mm256_slli_epi32(g6, 5)), b5);
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(pixel, pixel), 0x08);
                // The old words are read back and kept where a lane failed, so the store rewrites
                // rejected pixels with their own value.
                StoreWords(
                    d, _mm_blendv_epi8(LoadWords(d, m), _mm256_castsi256_si128(packed), _mm256_castsi256_si128(live16)),
                    m);
            }
            if (k.aux_write) {
                // Other alpha is the colour's alpha on the replace and
                // modulate paths.
                const __m256i value = k.alpha_planes ? other_a : depth;
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(value, value), 0x08);
                // Read after the colour words: where the aux words are the
                // same words, the aux write wins, as pixel by pixel.
                StoreWords(
                    a, _mm_blendv_epi8(LoadWords(a, m), _mm256_castsi256_si128(packed), _mm256_castsi256_si128(live16)),
                    m);
            }
        }
        // Colours and depth advance for the whole group whether or not lanes were live, because
        // later pixels depend on position and not on what was drawn before them.
        red = _mm256_add_epi32(red, step_red);
        green = _mm256_add_epi32(green, step_green);
        blue = _mm256_add_epi32(blue, step_blue);
        alpha = _mm256_add_epi32(alpha, step_alpha);
        z = _mm256_add_epi32(z, step_z);
    }
}

#pragma GCC pop_options
#endif

// The table is filled once at start-up and just read afterwards, so renderers can share it.
const WideLogTable kWideLogs;

// Shorter runs cost less pixel by pixel than the wide path's set-up.
constexpr int64_t kWideMinimumRun = 3;

}  // namespace voodoo_wide

namespace {

// The slots that hold a specialised rasteriser.
constexpr int kSpecialisedSlots[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 30, 36,
                                     38, 48, 50, 51, 54, 59, 60, 61, 63, 64, 65};

// The rasteriser of a slot: G = slot / 8 is 2 for untextured states, 3-5 for
// point and 6-8 for bilinear sampling with the replace, modulate or general
// colour path; then the depth, blend and fog bits.
template <int Slot>
constexpr VoodooRenderer::SpanRasterizer SlotRasterizer() {
    // Slot 60 is 7 * 8 + 4: bilinear, modulate, depth on, blend and fog off. Slot 65 is 8 * 8 + 1:
    // bilinear with a general combine and fog. The numbering must agree with the sum that
    // SelectRasterizer returns.
    constexpr int g = Slot / 8;
    static_assert(g >= 2 && g <= 8);
    constexpr int tex =
        g == 2 ? VoodooRenderer::kTexNone : (g < 6 ? VoodooRenderer::kTexPoint : VoodooRenderer::kTexBilinear);
    constexpr int path =
        g == 2 ? VoodooRenderer::kAny
               : ((g - 3) % 3 == 0 ? VoodooRenderer::kReplace
                                   : ((g - 3) % 3 == 1 ? VoodooRenderer::kModulate : VoodooRenderer::kAny));
    constexpr int depth = (Slot & 4) ? VoodooRenderer::kOn : VoodooRenderer::kOff;
    constexpr int blend = (Slot & 2) ? VoodooRenderer::kOn : VoodooRenderer::kOff;
    constexpr int fog = (Slot & 1) ? VoodooRenderer::kOn : VoodooRenderer::kOff;
    return &VoodooRenderer::RasterizeSpanWith<tex, path, depth, blend, fog>;
}

}  // namespace

VoodooRenderer::VoodooRenderer() {
    for (int m = 0; m < 3; ++m) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // The 512 entries of a table are two halves: 0-255 give the five-bit value for red
                // and blue, 256-511 the six-bit value for green. The pixel loop can thus dither a
                // channel with one lookup.
                uint8_t* t = dither_tables[m][r][c];
                int d = m == 1 ? kDither4x4[r * 4 + c] : (m == 2 ? kDither2x2[r * 4 + c] : 0);
                for (int v = 0; v < 256; ++v) {
                    if (m == 0) {
                        t[v] = static_cast<uint8_t>(v >> 3);
                        t[256 + v] = static_cast<uint8_t>(v >> 2);
                    } else {
                        t[v] = static_cast<uint8_t>((2 * v + v / 128 - v / 16 + d) >> 4);
                        t[256 + v] = static_cast<uint8_t>((4 * v + v / 64 - v / 16 + d) >> 4);
                    }
                }
            }
        }
    }
    for (uint32_t p = 0; p < 65536; ++p) {
        uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        // The high bits of a channel are repeated below it, so the full range is reached: red 31
        // becomes 248 | 7 = 255, red 16 becomes 128 | 4 = 132, and 0 stays 0.
        rgb565_to_argb[p] =
            0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
    }
    // The fallback goes into every slot first and the specialised functions overwrite theirs
    // afterwards. In this order no slot is left without a function, whatever kSpecialisedSlots
    // lists.
    for (SpanRasterizer& r : rasterizers) r = &VoodooRenderer::RasterizeSpans;
    [this]<size_t... I>(std::index_sequence<I...>) {
        ((rasterizers[kSpecialisedSlots[I]] = SlotRasterizer<kSpecialisedSlots[I]>()), ...);
    }
    (std::make_index_sequence<std::size(kSpecialisedSlots)>());
}

namespace {

// The colour path of a textured state: 0 replace (the texel as it is), 1
// modulate (the texel times the iterated colour), 2 any other combine.
int ColourPath(uint32_t cp) {
    // Bits 8-16 control the RGB combine. With none set, the other colour, here the texel, passes
    // through as it is.
    if ((cp & 3) == 1 && (cp & 0x1FF00) == 0) return 0;
    // 0x2400 sets bit 10, which selects the local colour's own channel as factor, and bit 13,
    // which leaves the factor uncomplemented. With bits 4 and 7 clear the local colour is the
    // iterated one, so the combine reduces to texel * (iterated + 1) >> 8. Alpha settings are not
    // looked at here; alpha_combine_mode covers them.
    if ((cp & 3) == 1 && !(cp & (1u << 7)) && !(cp & (1u << 4)) && (cp & 0x1FF00) == 0x2400) return 1;
    return 2;
}

template <int Tex, int Path>
constexpr VoodooRenderer::SpanRasterizer Form() {
    constexpr int any = VoodooRenderer::kAny;
    return &VoodooRenderer::RasterizeSpanWith<Tex, Path, any, any, any>;
}

}  // namespace

// Picks the form used when a state has no specialised slot: filter and colour path are fixed where
// possible, while depth, blend and fog are still tested at run time.
VoodooRenderer::SpanRasterizer VoodooRenderer::GenericForm(const VoodooRenderState& rs, const VoodooTmuState* tmu) {
    // Only a state that samples its texture (a texture unit, no
    // configuration read-back) with one filter both ways fixes the filter;
    // untextured states all have specialised slots.
    if (!rs.textures_enabled || !tmu || rs.send_tmu_config) return Form<kAny, kAny>();
    const uint32_t minify = (tmu->textureMode >> 1) & 1, magnify = (tmu->textureMode >> 2) & 1;
    if (minify != magnify) return Form<kAny, kAny>();
    static constexpr SpanRasterizer forms[2][3] = {
        {Form<kTexPoint, kReplace>(), Form<kTexPoint, kModulate>(), Form<kTexPoint, kAny>()},
        {Form<kTexBilinear, kReplace>(), Form<kTexBilinear, kModulate>(), Form<kTexBilinear, kAny>()},
    };
    return forms[minify][ColourPath(rs.fbzColorPath)];
}

// Turns a state into an index of `rasterizers`, or -1 when its filter cannot be fixed.
// ApplyRenderState then uses RasterizeSpans, which goes through the generic form.
int VoodooRenderer::SelectRasterizer(const VoodooRenderState& rs, const VoodooTmuState* tmu) {
    const uint32_t fbz = rs.fbzMode;
    const int f = rs.fogMode & 1;
    const int b = (rs.alphaMode >> 4) & 1;
    // Depth is needed when the depth test is on, or when the aux buffer is written with depth and
    // not with alpha. RasterizeSpanWith repeats this condition as depth_used, and the two must
    // agree.
    const int d = ((fbz & (1u << 4)) || ((fbz & (1u << 10)) && !(fbz & (1u << 18)))) ? 1 : 0;
    int g;
    if (!rs.textures_enabled) {
        g = 2;
    } else {
        if (!tmu || rs.send_tmu_config) return -1;
        const uint32_t minify = (tmu->textureMode >> 1) & 1, magnify = (tmu->textureMode >> 2) & 1;
        if (minify != magnify) return -1;
        g = (minify ? 6 : 3) + ColourPath(rs.fbzColorPath);
    }
    // Bilinear modulate with depth gives g = 7 and 56 + 4 = 60; an untextured state with blending
    // gives g = 2 and 16 + 2 = 18.
    return 8 * g + 4 * d + 2 * b + f;
}

bool VoodooRenderer::IsSpecialisedSlot(int slot) {
    return std::find(std::begin(kSpecialisedSlots), std::end(kSpecialisedSlots), slot) != std::end(kSpecialisedSlots);
}

// Decodes the mode registers once so that the pixel stages do not have to. It must run before
// DrawSpans and again after a change of these modes, since the rasteriser pointers and the flags
// chosen here are not checked against the state later.
void VoodooRenderer::ApplyRenderState(const VoodooRenderState& rs, const VoodooTmuState* tmu) {
    // The pointer is kept and the state behind it is copied at the start of each textured
    // RasterizeSpanWith call, so it must stay valid until drawing with it has ended.
    tmu_state = tmu;
    uint32_t cp = rs.fbzColorPath;
    // Bits 8-25 hold the RGB and alpha combine settings. If none is set, CombineColor returns the
    // other colour and alpha directly.
    combine_active = (cp & 0x03FFFF00) != 0;
    uint32_t rgbselect = cp & 3;
    uint32_t aselect = (cp >> 2) & 3;
    bool local_override = cp & (1u << 7);
    bool local_color0 = cp & (1u << 4);
    // The iterated RGB is read as the other colour, or as the local colour of a combine. With
    // local_override the texel's top alpha bit chooses the local colour per pixel, so the iterated
    // one must be ready even if bit 4 names color0.
    need_iterated_rgb = rgbselect == 0 || (combine_active && (local_override || !local_color0));
    bool fog_on = rs.fogMode & 1;
    need_iterated_alpha = aselect == 0 || (combine_active && ((cp >> 5) & 3) == 0) ||
                          (fog_on && (rs.fogMode & 8) && !(rs.fogMode & 0x30));
    // The W float is needed for depth by W, or for fog through the table, which ApplyFog reaches
    // when none of fogMode bits 3-5 is set.
    need_wfloat = (rs.fbzMode & 8) || (fog_on && !(rs.fogMode & 0x38));
    dither_mode = !(rs.fbzMode & (1u << 8)) ? 0 : ((rs.fbzMode & (1u << 11)) ? 2 : 1);
    // Source factor 1 with destination factor 5 is the blend by source alpha and its complement,
    // for which AlphaBlendWith has a version with both factors fixed.
    standard_blend = ((rs.alphaMode >> 8) & 15) == 1 && ((rs.alphaMode >> 12) & 15) == 5;
    // Mode 0 means no alpha combine bit is set. Mode 1 is the case where the other alpha is
    // zeroed, nothing is subtracted or inverted and the local alpha is added, so the result is
    // simply the local alpha. Mode 2 needs the full arithmetic of CombineAlpha.
    if (!(cp & 0x03FE0000))
        alpha_combine_mode = 0;
    else if ((cp & 0x027E0000) == 0x00420000 && (cp & 0x01800000))
        alpha_combine_mode = 1;
    else
        alpha_combine_mode = 2;
    CombineFields& c = combine;
    c.rgbselect = static_cast<uint8_t>(rgbselect);
    c.aselect = static_cast<uint8_t>(aselect);
    c.localselect = local_override ? 2 : (local_color0 ? 1 : 0);
    c.alpha_localselect = static_cast<uint8_t>((cp >> 5) & 3);
    c.zero_other = cp & (1u << 8);
    c.sub_local = cp & (1u << 9);
    c.mselect = static_cast<uint8_t>((cp >> 10) & 7);
    // Selections above 4 behave like 0, a factor of zero. CombineColor relies on values of 0-4
    // here.
    if (c.mselect > 4) c.mselect = 0;
    // The mask is 0xFF when bit 13 is clear, so the factor is complemented by default. A selection
    // of 0 then gives 0 ^ 0xFF = 255, and multiplying by 255 + 1 and shifting by 8 leaves the
    // colour unchanged.
    c.reverse_mask = (cp & (1u << 13)) ? 0 : 0xFF;
    c.add = static_cast<uint8_t>((cp >> 14) & 3);
    if (c.add == 3) c.add = 0;
    c.invert_mask = (cp & (1u << 16)) ? 0xFF : 0;
    c.a_zero_other = cp & (1u << 17);
    c.a_sub_local = cp & (1u << 18);
    c.a_mselect = static_cast<uint8_t>((cp >> 19) & 7);
    if (c.a_mselect > 4) c.a_mselect = 0;
    c.a_reverse_mask = (cp & (1u << 22)) ? 0 : 0xFF;
    c.a_add = (cp >> 23) & 3;
    c.a_invert_mask = (cp & (1u << 25)) ? 0xFF : 0;
    rasterizer_slot = SelectRasterizer(rs, tmu);
    generic_form =
        force_generic ? &VoodooRenderer::RasterizeSpanWith<kAny, kAny, kAny, kAny, kAny> : GenericForm(rs, tmu);
    // force_generic skips the table even for a specialised slot and also fixes nothing in
    // generic_form, so all modes are then tested at run time.
    rasterizer =
        !force_generic && rasterizer_slot >= 0 ? rasterizers[rasterizer_slot] : &VoodooRenderer::RasterizeSpans;
}

// --- spans ---

int VoodooRenderer::WalkTriangle(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy,
                                 VoodooSpan* spans, uint64_t* pixels) {
    *pixels = 0;
    struct V {
        int64_t x, y;
    };
    V a{ax, ay}, b{bx, by}, c{cx, cy};
    // The vertices are sorted by Y with strict comparisons. The longest edge then runs from top to
    // bottom, and the middle vertex splits the other side into an upper and a lower edge.
    V p = by < ay ? b : a;
    V q = by < ay ? a : b;
    V middle, bottom, top;
    if (c.y < q.y) {
        middle = c;
        bottom = q;
    } else {
        middle = q;
        bottom = c;
    }
    if (middle.y < p.y) {
        top = middle;
        middle = p;
    } else {
        top = p;
    }
    if (bottom.y == top.y) return 0;
    // Coordinates have 4 fraction bits and a line is covered when its centre 16i + 8 lies in [top,
    // bottom). For top.y = 20 and bottom.y = 60 this gives first = 1 and end = 4, with centres 24,
    // 40 and 56. Triangles that share an edge therefore do not both claim a line centre on it.
    int64_t first = CeilDiv(top.y - 8, 16);
    int64_t end = CeilDiv(bottom.y - 8, 16);
    if (first >= end) return 0;
    int64_t yc = 16 * first + 8;
    // Each edge's x at line centre yc is ceil(((x0 - 8) h + (x1 - x0)(yc - y0)) / 16h);
    // from line to line the numerator grows by 16 (x1 - x0).
    const int64_t h = bottom.y - top.y;
    EdgeStep longest((top.x - 8) * h + (bottom.x - top.x) * (yc - top.y), 16 * (bottom.x - top.x), 16 * h);
    const int64_t hm = middle.y - top.y, hb = bottom.y - middle.y;
    // Choosing the edge by the first centre also keeps its divisor positive: yc < middle.y implies
    // hm > 0 because yc is at or below the top vertex, and otherwise hb > 0 because yc is above
    // the bottom one.
    bool upper = yc < middle.y;
    EdgeStep shorter =
        upper ? EdgeStep((top.x - 8) * hm + (middle.x - top.x) * (yc - top.y), 16 * (middle.x - top.x), 16 * hm)
              : EdgeStep((middle.x - 8) * hb + (bottom.x - middle.x) * (yc - middle.y), 16 * (bottom.x - middle.x),
                         16 * hb);
    int count = 0;
    uint64_t total = 0;
    for (int64_t i = first; i < end && count < kMaxSpans; ++i, yc += 16) {
        // The shorter side changes edge at the first centre on or past the middle vertex. The new
        // edge is computed afresh at that line, since the old stepper knows nothing of its slope.
        if (upper && yc >= middle.y) {
            upper = false;
            shorter = EdgeStep((middle.x - 8) * hb + (bottom.x - middle.x) * (yc - middle.y),
                               16 * (bottom.x - middle.x), 16 * hb);
        }
        const int64_t xl = longest.Ceil(), xs = shorter.Ceil();
        // Both edges step before the test for an empty span, so that a line without pixels does
        // not leave them one line behind.
        longest.Next();
        shorter.Next();
        // The sort is by Y alone, so either edge may be the left one. Spans are half open: pixel x
        // is covered when its centre 16x + 8 is at or right of the left edge and left of the right
        // edge.
        const int64_t x0 = std::min(xl, xs), x1 = std::max(xl, xs);
        if (x0 >= x1) continue;
        // A null `spans` just counts. Otherwise the array needs room for kMaxSpans entries, the
        // limit of the loop; empty lines are left out, so entries may skip line numbers.
        if (spans)
            spans[count] = VoodooSpan{static_cast<int32_t>(i), static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
        ++count;
        total += static_cast<uint64_t>(x1 - x0);
    }
    *pixels = total;
    return count;
}

void VoodooRenderer::DrawSpans(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan* spans,
                               int count) {
    // Calls the function that ApplyRenderState chose and starts from the triangle's stipple value.
    // A count of zero or less does nothing.
    if (count > 0) (this->*rasterizer)(rs, tri, spans, count, tri.stipple);
}

uint32_t VoodooRenderer::ComputeWFloat(uint64_t w) {
    // W has 32 fraction bits, so a value of 1.0 or more, and a negative one seen as unsigned,
    // gives 0, the smallest result. Values below 2^16 give 0xFFFF.
    if (w > 0xFFFFFFFFull) return 0;
    uint32_t v = static_cast<uint32_t>(w);
    if (!(v & 0xFFFF0000u)) return 0xFFFF;
    uint32_t e = static_cast<uint32_t>(std::countl_zero(v));
    // The leading zeros form a 4-bit exponent and the 12 bits after the leading one are inverted,
    // so a larger W gives a smaller number. 0xFFFFFFFF gives 1 and 0x80000000 gives 0x1000. The
    // added one lets 0x00010000 reach 0x10000, which users of the result must bound.
    return ((e << 12) | ((v >> (19 - e)) ^ 0x1FFF)) + 1;
}

bool VoodooRenderer::HostHasWidePixels() {
#ifdef KORVANE_WIDE_PIXELS
    // Renderers may be made before the compiler's own start-up code has
    // read the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool VoodooRenderer::CompareFunction(uint32_t function, uint32_t value, uint32_t reference) {
    // Bit 0 of the function passes "less", bit 1 "equal" and bit 2 "greater".
    const uint32_t outcome = value < reference ? 0 : (value == reference ? 1 : 2);
    return ((function & 7) >> outcome) & 1;
}

void VoodooRenderer::MarkDirty(const uint16_t* p, uint32_t count) {
    // A pointer outside the frame buffer or an empty count is ignored, so no page index is formed
    // from it.
    if (!fb || count == 0 || p < fb || p >= fb + fb_words) return;
    uint64_t index = static_cast<uint64_t>(p - fb);
    uint64_t first = index / 2048;
    // A page is 4096 bytes, or 2048 words, and this is the page of the last byte. Two words from
    // index 2047 give first = 0 and last = 4097 / 4096 = 1, so both pages are marked.
    uint64_t last = (2 * (index + count) - 1) / 4096;
    if (fb_dirty_pages)
        for (uint64_t i = first; i <= last && i < 512; ++i) fb_dirty_pages[i] = 1;
    fb_dirty = true;
}

// Draws one span with the generic form even when the state has a specialised slot, and takes the
// stipple from the caller instead of the triangle.
void VoodooRenderer::RasterizeSpan(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan& span,
                                   uint32_t stipple) {
    (this->*generic_form)(rs, tri, &span, 1, stipple);
}

void VoodooRenderer::RasterizeSpans(const VoodooRenderState& rs, const VoodooTriangleParams& tri,
                                    const VoodooSpan* spans, int count, uint32_t stipple) {
    (this->*generic_form)(rs, tri, spans, count, stipple);
}

// Flattened: the pixel stages are inlined into each rasteriser, where the
// modes it fixes fold away. What depends only on the render state and the
// triangle is settled once for all its spans.
template <int Tex, int Path, int Depth, int Blend, int Fog>
void VoodooRenderer::RasterizeSpanWith(const VoodooRenderState& rs, const VoodooTriangleParams& tri,
                                       const VoodooSpan* spans, int count, uint32_t stipple) {
    const uint32_t fbz = rs.fbzMode;
    // With bit 12 clear the stipple is a 32-bit register that turns by one bit per pixel; with it
    // set it is a fixed pattern addressed by position.
    const bool rotate = !(fbz & (1u << 12));
    // Local copies the compiler may keep in registers: no store of the
    // pixel loop can reach them.
    const VoodooTmuState ts = Tex != kTexNone && tmu_state ? *tmu_state : VoodooTmuState{};
    const uint8_t* const tex_memory = texture_memory;
    const bool texturing = Tex == kTexNone ? false
                           : Tex == kAny   ? (rs.textures_enabled && !rs.send_tmu_config && tmu_state && texture_memory)
                                           : (tmu_state && texture_memory);
    const int fetch_kind = voodoo_sampling::FetchKind(ts);
    // Blue first and alpha last, the lane order ClampedColours expects; tri.dx itself is ordered
    // red, green, blue, alpha, Z.
    const ColourLanes lane_steps = {static_cast<uint32_t>(tri.dx[2]), static_cast<uint32_t>(tri.dx[1]),
                                    static_cast<uint32_t>(tri.dx[0]), static_cast<uint32_t>(tri.dx[3])};
    const uint32_t dz = static_cast<uint32_t>(tri.dx[4]);
    VoodooTexCoords gradients;
    if (texturing) {
        gradients.dsdx = static_cast<double>(tri.tmu_dx[0]);
        gradients.dtdx = static_cast<double>(tri.tmu_dx[1]);
        gradients.dwdx = static_cast<double>(tri.tmu_dx[2]);
        gradients.dsdy = static_cast<double>(tri.tmu_dy[0]);
        gradients.dtdy = static_cast<double>(tri.tmu_dy[1]);
        gradients.dwdy = static_cast<double>(tri.tmu_dy[2]);
    }
    // Counting in locals keeps the shared counters out of the pixel loop; they are added to
    // `stats` once at the end. CombineColor is the exception and counts its failures in `stats`
    // directly.
    uint32_t pixels_in = 0, written = 0, zfail = 0, afail = 0, cfail = 0;
    const uint64_t w_step = need_wfloat ? static_cast<uint64_t>(tri.w_dx) : 0;
    const uint32_t alpha_mode = rs.alphaMode;
    const uint32_t cp = rs.fbzColorPath;
    const int dmode = !(fbz & (1u << 8)) ? 0 : ((fbz & (1u << 11)) ? 2 : 1);
    const bool blending = Blend == kAny ? (alpha_mode & (1u << 4)) != 0 : Blend == kOn;
    const bool fogging = Fog == kAny ? (rs.fogMode & 1) != 0 : Fog == kOn;
    const bool blend_standard = standard_blend;
    // The generic path, too, skips the depth of a state with D = 0.
    const bool depth_used = (fbz & (1u << 4)) || ((fbz & (1u << 10)) && !(fbz & (1u << 18)));
    // Replace and modulate read the iterated RGB only for modulate's
    // product, and the iterated alpha only as the other alpha, the local
    // alpha of an alpha combine or the fog by iterated alpha.
    const uint32_t iterated_mask = (need_iterated_rgb ? 0x00FFFFFFu : 0) | (need_iterated_alpha ? 0xFF000000u : 0);
    const bool reads_iterated_alpha =
        need_iterated_alpha && (((cp >> 2) & 3) == 0 || alpha_combine_mode != 0 || (fogging && (rs.fogMode & 8)));
    // Every mode field the pixel loop tests, taken out once: fields of the
    // renderer itself would be read again after each pixel store.
    const bool stippling = fbz & (1u << 2), pattern_stipple = fbz & (1u << 12);
    const bool wfloat_needed = need_wfloat, depth_is_w = fbz & (1u << 3), depth_bias = fbz & (1u << 16);
    // The low half of zaColor is read as a signed number here, so 0xFFFF is a bias of -1. The same
    // half, unsigned, is the constant depth of za_depth.
    const int32_t bias = static_cast<int16_t>(rs.zaColor & 0xFFFF);
    const uint32_t depth_function = (fbz >> 5) & 7;
    // Function 7 passes every value, so the comparison can be left out without changing the
    // result. The alpha test below is treated the same way.
    const bool depth_test = (fbz & (1u << 4)) && depth_function != 7;
    const bool depth_constant = fbz & (1u << 20);
    const uint32_t za_depth = rs.zaColor & 0xFFFF;
    const bool chroma_keying = fbz & (1u << 1), alpha_masking = fbz & (1u << 13);
    const uint32_t chroma_key = rs.chromaKey & 0xFFFFFF;
    const uint32_t other_alpha_select = (cp >> 2) & 3, color1_alpha = rs.color1 >> 24;
    const uint8_t alpha_combine = alpha_combine_mode;
    const uint32_t alpha_function = (alpha_mode >> 1) & 7, alpha_reference = alpha_mode >> 24;
    const bool alpha_test = (alpha_mode & 1) && alpha_function != 7;
    const bool rgb_write = fbz & (1u << 9), aux_write = fbz & (1u << 10), alpha_planes = fbz & (1u << 18);
    // Texturing is false whenever send_tmu_config is set, so in that state the texel becomes a
    // constant instead of a sample.
    const bool config_texel = Tex == kAny && rs.textures_enabled && rs.send_tmu_config;
#ifdef KORVANE_WIDE_PIXELS
    // Whether this triangle's runs may go eight pixels at a time.
    constexpr bool kWideForm = (Tex == kTexPoint || Tex == kTexBilinear) && (Path == kReplace || Path == kModulate) &&
                               Blend != kOn && Fog != kOn;
    voodoo_wide::WideState wide;
    bool wide_ok = false;
    if constexpr (kWideForm) {
        // DrawWideRun has no stage for blending, fog, stipple, the W float or an alpha combine. A
        // state that uses one of them must stay on the pixel loop, or the stage would be silently
        // left out.
        wide_ok = wide_pixels && texturing && !blending && !fogging && !stippling && !wfloat_needed &&
                  ts.combine_passthrough && alpha_combine == 0;
        if (wide_ok) {
            wide.ts = &ts;
            wide.memory = tex_memory;
            wide.kind = fetch_kind;
            wide.bilinear = Tex == kTexBilinear;
            wide.modulate = Path == kModulate;
            wide.need_iterated = Path == kModulate || reads_iterated_alpha;
            wide.dsdx = gradients.dsdx;
            wide.dtdx = gradients.dtdx;
            wide.dwdx = gradients.dwdx;
            wide.dsdy = gradients.dsdy;
            wide.dtdy = gradients.dtdy;
            wide.dwdy = gradients.dwdy;
            wide.triangle_lod = tri.lod;
            for (int k = 0; k < 4; ++k) wide.drgba[k] = static_cast<uint32_t>(tri.dx[k]);
            wide.dz = dz;
            wide.depth_used = Depth == kOn || (Depth == kAny && depth_used);
            wide.depth_test = depth_test;
            wide.depth_constant = depth_constant;
            wide.depth_bias = depth_bias;
            wide.bias = bias;
            wide.depth_function = depth_function;
            wide.za_depth = za_depth;
            wide.chroma_keying = chroma_keying;
            wide.chroma_key = chroma_key;
            wide.alpha_masking = alpha_masking;
            wide.other_alpha_select = other_alpha_select;
            wide.color1_alpha = color1_alpha;
            wide.alpha_test = alpha_test;
            wide.alpha_function = alpha_function;
            wide.alpha_reference = alpha_reference;
            wide.rgb_write = rgb_write;
            wide.aux_write = aux_write;
            wide.alpha_planes = alpha_planes;
            wide.dmode = dmode;
        }
    }
    // The colour and aux words of a run must not overlap within eight
    // pixels unless they are the same words (the aux write then wins, as
    // pixel by pixel).
    const int64_t aux_offset = static_cast<int64_t>(rs.aux_base) - static_cast<int64_t>(rs.draw_base);
    // Eight pixels are read and written together, so an aux row starting one to seven words from
    // the colour row could be overwritten by a group before its old values are read.
    const bool wide_rows_apart = aux_offset == 0 || aux_offset >= 8 || aux_offset <= -8;
    // Together with the starting values this bounds the size that S, T or W can reach in a run,
    // which is what the 2^52 test below needs. The Y steps do not matter there, as a run stays on
    // one line.
    const double wide_largest_step =
        std::max(std::max(std::fabs(gradients.dsdx), std::fabs(gradients.dtdx)), std::fabs(gradients.dwdx));
#endif

    // One span; the stipple is its value at the span's first pixel.
    auto draw_span = [&](const VoodooSpan& span, uint32_t stipple) {
        // With bit 17 set the lines are counted from y_origin upward. The flipped line is used for
        // ownership, clipping, dither and addressing, while the iterated values below still use
        // span.y.
        int64_t yb = (fbz & (1u << 17)) ? static_cast<int64_t>(rs.y_origin) - span.y : span.y;
        // A line that is not this renderer's is left before pixels_in is counted, so the counters
        // cover just the lines it owns.
        if ((static_cast<uint64_t>(yb) & line_mask) != line_parity) return;
        // The full width is counted before clipping, so pixels that the clip rectangle removes
        // still appear in pixels_in.
        pixels_in += static_cast<uint32_t>(span.x_end - span.x_start);
        int64_t x0 = span.x_start, x1 = span.x_end;
        if (fbz & 1) {
            if (yb < rs.clip_low_y || yb >= rs.clip_high_y) return;
            x0 = std::max<int64_t>(x0, rs.clip_left);
            x1 = std::min<int64_t>(x1, rs.clip_right);
        }
        if (rs.draw_base == kNoBuffer || yb < 0) return;
        uint64_t row = static_cast<uint64_t>(yb) * rs.row_pixels + rs.draw_base;
        if (row >= fb_words) return;
        x0 = std::max<int64_t>(x0, 0);
        // The limit is the end of the frame buffer, not of the row. It is computed from the row
        // offset in 64 bits, and a negative x1 is raised to 0 first so that the empty test below
        // catches it.
        x1 = std::min<int64_t>(std::max<int64_t>(x1, 0), static_cast<int64_t>(fb_words - row));
        if (x0 >= x1) return;
        uint16_t* dest = fb + row;
        uint16_t* aux_row;
        int64_t aux_origin = 0;  // the x that the aux row's first word belongs to
        bool real_aux = false;
        uint64_t arow = static_cast<uint64_t>(yb) * rs.row_pixels + rs.aux_base;
        if (rs.aux_base != kNoBuffer && arow < fb_words) {
            aux_row = fb + arow;
            real_aux = true;
            // The aux row may start closer to the end of memory than the colour row, so the run
            // may have to be shortened a second time.
            x1 = std::min<int64_t>(x1, static_cast<int64_t>(fb_words - arow));
            if (x0 >= x1) return;
        } else {
            // No aux buffer: depth and alpha work against a scratch row placed so
            // that pixel x0 uses its first entry.
            x1 = std::min<int64_t>(x1, x0 + 4096);
            aux_row = aux_scratch;
            // Index x - aux_origin is then 0 at the first pixel. For a real aux row the origin
            // stays 0 and x indexes the row directly.
            aux_origin = x0;
        }
        // Pixels clipped off on the left still use up stipple bits. Turning by their number gives
        // the first visible pixel the bit it would have had without clipping.
        if (rotate) stipple = std::rotl(stipple, static_cast<int>(static_cast<uint64_t>(x0 - span.x_start) & 31));

        // The distance in whole pixels from vertex A, whose 12.4 coordinates lose their fraction
        // here. The start values of the triangle belong to that pixel.
        int32_t dxp = static_cast<int32_t>(x0) - (tri.ax >> 4);
        int32_t dyp = span.y - (tri.ay >> 4);
        // The iterated R, G, B, A and Z as separate values, which the compiler
        // keeps in registers (an array of them stayed in memory).
        auto start = [&](int k) {
            // The sums are unsigned so that overflow wraps like the 32-bit registers; in signed
            // arithmetic it would be undefined.
            return static_cast<uint32_t>(tri.start[k]) + static_cast<uint32_t>(dyp) * static_cast<uint32_t>(tri.dy[k]) +
                   static_cast<uint32_t>(dxp) * static_cast<uint32_t>(tri.dx[k]);
        };
        ColourLanes lanes = {start(2), start(1), start(0), start(3)};
        uint32_t iz = start(4);
        // The board's W feeds only the W float (depth or fog by W).
        uint64_t w = wfloat_needed
                         ? static_cast<uint64_t>(tri.w_start) +
                               static_cast<uint64_t>(static_cast<int64_t>(dyp)) * static_cast<uint64_t>(tri.w_dy) +
                               static_cast<uint64_t>(static_cast<int64_t>(dxp)) * static_cast<uint64_t>(tri.w_dx)
                         : 0;
        VoodooTexCoords tc = gradients;
        if (texturing) {
            auto at = [&](int k) {
                return static_cast<double>(static_cast<int64_t>(
                    static_cast<uint64_t>(tri.tmu_start[k]) +
                    static_cast<uint64_t>(static_cast<int64_t>(dyp)) * static_cast<uint64_t>(tri.tmu_dy[k]) +
                    static_cast<uint64_t>(static_cast<int64_t>(dxp)) * static_cast<uint64_t>(tri.tmu_dx[k])));
            };
            tc.s = at(0);
            tc.t = at(1);
            tc.w = at(2);
        }
#ifdef KORVANE_WIDE_PIXELS
        if constexpr (kWideForm) {
            // S, T and W as lane + i x step equal the stepped sums while every
            // partial sum is a whole number below 2^52.
            if (wide_ok && x1 - x0 >= voodoo_wide::kWideMinimumRun && (!real_aux || wide_rows_apart) &&
                std::max(std::max(std::fabs(tc.s), std::fabs(tc.t)), std::fabs(tc.w)) +
                        static_cast<double>(x1 - x0 + 8) * wide_largest_step <=
                    0x1p52) {
                // The colours are passed in the triangle's order, red first, unlike `lanes` above.
                // The starting values already include the clipping on the left, so the run begins
                // at pixel x0.
                const voodoo_wide::WideStart first{{start(0), start(1), start(2), start(3)}, iz, tc.s, tc.t, tc.w};
                voodoo_wide::WideCounts c;
                voodoo_wide::DrawWideRun(wide, voodoo_wide::kWideLogs, dest + x0, aux_row + (x0 - aux_origin), x0,
                                         x1 - x0, static_cast<int32_t>(yb), first, &c);
                ++wide_runs;
                written += c.written;
                zfail += c.zfail;
                afail += c.afail;
                cfail += c.cfail;
                // The wide path returns at once, so it has to do for itself what follows the pixel
                // loop. aux_row + x0 is correct here because a real aux row has origin 0.
                const uint32_t n = static_cast<uint32_t>(x1 - x0);
                if (rgb_write) MarkDirty(dest + x0, n);
                if (aux_write && real_aux) MarkDirty(aux_row + x0, n);
                return;
            }
        }
#endif
        const uint8_t(*dither_row)[512] = dither_tables[dmode][yb & 3];
        // The coordinates and levels of detail of a batch of pixels come first,
        // in a loop of their own: that floating-point chain, the division above
        // all, then overlaps from pixel to pixel. Only pixels that reach the
        // texture stage fetch texels.
        constexpr int64_t kBatch = 16;
        voodoo_sampling::TexelPosition where[kBatch];
        constexpr int filter = Tex == kTexPoint ? 1 : (Tex == kTexBilinear ? 2 : 0);
        for (int64_t xb = x0; xb < x1; xb += kBatch) {
            const int64_t xe = std::min(x1, xb + kBatch);
            if (Tex != kTexNone && texturing) {
                int64_t x = xb;
#ifdef __SSE2__
                if (ts.textureMode & 1) {
                    // Two pixels at a time; S, T and W still step pixel by
                    // pixel, so every sum is the one the single steps give.
                    for (; x + 2 <= xe; x += 2) {
                        // The first pixel's coordinates are saved, then tc is advanced so that it
                        // holds the second pixel's. After the call it is advanced again to the
                        // start of the next pair.
                        const double s0 = tc.s, t0 = tc.t, w0 = tc.w;
                        tc.s += tc.dsdx;
                        tc.t += tc.dtdx;
                        tc.w += tc.dwdx;
                        voodoo_sampling::LocatePair(ts, tc, _mm_set_pd(tc.s, s0), _mm_set_pd(tc.t, t0),
                                                    _mm_set_pd(tc.w, w0), tri.lod, static_cast<int32_t>(x),
                                                    static_cast<int32_t>(yb), &where[x - xb]);
                        tc.s += tc.dsdx;
                        tc.t += tc.dtdx;
                        tc.w += tc.dwdx;
                    }
                }
#endif
                // Finishes an odd last pixel of the batch, or handles the whole batch when the
                // state has no perspective division to share.
                for (; x < xe; ++x) {
                    where[x - xb] =
                        voodoo_sampling::Locate(ts, tc, tri.lod, static_cast<int32_t>(x), static_cast<int32_t>(yb));
                    tc.s += tc.dsdx;
                    tc.t += tc.dtdx;
                    tc.w += tc.dwdx;
                }
            }
            for (int64_t x = xb; x < xe; ++x) {
                uint16_t& aux = aux_row[x - aux_origin];
                // The loop runs once and exists for its breaks: a rejected pixel leaves the stages
                // but still reaches the steps of colour, Z and W below. A continue of the outer
                // loop would skip them and shift the rest of the span.
                do {
                    if (stippling) {
                        if (pattern_stipple) {
                            // The 32 bits are four rows of eight pixels with the leftmost pixel in
                            // a byte's top bit. For yb = 1 and x = 2 the bit is 8 + 5 = 13.
                            if (!((stipple >> (((yb & 3) * 8) + (7 - (x & 7)))) & 1)) break;
                        } else {
                            uint32_t bit = stipple >> 31;
                            // The register turns before the test can leave, so a masked pixel uses
                            // up its bit like a drawn one.
                            stipple = std::rotl(stipple, 1);
                            if (!bit) break;
                        }
                    }
                    uint32_t wf = wfloat_needed ? ComputeWFloat(w) : 0;
                    int32_t depth = 0;
                    // Without depth test or depth write (D = 0) no depth is needed:
                    // an aux write then stores alpha.
                    if (Depth == kOn || (Depth == kAny && depth_used)) {
                        depth = depth_is_w ? static_cast<int32_t>(wf)
                                           : static_cast<int32_t>(ClampedZ(static_cast<int32_t>(iz)));
                        if (depth_bias)
                            depth = Clamp(depth + bias, 0, 0xFFFF);
                        else
                            depth &= 0xFFFF;
                        if (depth_test) {
                            // A constant depth replaces the value compared, not the one written:
                            // the aux write below still stores `depth`.
                            uint32_t value = depth_constant ? za_depth : static_cast<uint32_t>(depth);
                            if (!CompareFunction(depth_function, value, aux)) {
                                ++zfail;
                                break;
                            }
                        }
                    }
                    uint32_t texel = 0;
                    if constexpr (Tex != kTexNone) {
                        if (texturing)
                            texel = FetchTexel<filter>(ts, tex_memory, where[x - xb], fetch_kind);
                        else if (config_texel)
                            texel = 0x00000011u;
                    }
                    uint32_t iterated = 0;
                    if constexpr (Path == kAny) {
                        if (iterated_mask) iterated = ClampedColours(lanes) & iterated_mask;
                    } else if (Path == kModulate || reads_iterated_alpha) {
                        iterated = ClampedColours(lanes);
                    }
                    uint32_t colour;
                    if constexpr (Path == kAny) {
                        // A false return means that the chroma key or alpha mask rejected the
                        // pixel; CombineColor has already counted it.
                        if (!CombineColor(rs, iterated, texel, static_cast<int32_t>(iz), &colour)) break;
                    } else {
                        // The other colour is the texel: replace passes it on,
                        // modulate scales it by the iterated colour.
                        if (chroma_keying && (texel & 0xFFFFFF) == chroma_key) {
                            ++cfail;
                            break;
                        }
                        uint32_t other_a;
                        switch (other_alpha_select) {
                            case 0: other_a = iterated >> 24; break;
                            case 1: other_a = texel >> 24; break;
                            case 2: other_a = color1_alpha; break;
                            default: other_a = 0; break;
                        }
                        if (alpha_masking && !(other_a & 1)) {
                            ++afail;
                            break;
                        }
                        uint32_t a = other_a;
                        // The RGB part of these paths is fixed, but the alpha combine may still
                        // vary: mode 0 keeps the other alpha, mode 1 takes the local alpha and
                        // mode 2 computes the full combine.
                        if (alpha_combine == 1)
                            a = LocalAlpha(cp, rs.color0, iterated, static_cast<int32_t>(iz));
                        else if (alpha_combine == 2)
                            a = CombineAlpha(cp, other_a, LocalAlpha(cp, rs.color0, iterated, static_cast<int32_t>(iz)),
                                             texel >> 24);
                        if constexpr (Path == kReplace) {
                            colour = a << 24 | (texel & 0xFFFFFF);
                        } else {
                            colour = a << 24 | Modulate(texel, iterated);
                        }
                    }
                    if (alpha_test && !CompareFunction(alpha_function, colour >> 24, alpha_reference)) {
                        ++afail;
                        break;
                    }
                    // The colour before fog is kept because destination blend factor 15 uses it.
                    // Fog must come before blending, or the frame buffer's colour would be fogged
                    // a second time.
                    uint32_t prefog = colour;
                    if (fogging) colour = ApplyFog(rs, colour, wf, static_cast<int32_t>(iz), iterated >> 24);
                    if (blending) {
                        if (blend_standard)
                            colour = AlphaBlendWith<true>(rs, colour, prefog, dest[x], aux, static_cast<int32_t>(x),
                                                          static_cast<int32_t>(yb));
                        else
                            colour = AlphaBlendWith<false>(rs, colour, prefog, dest[x], aux, static_cast<int32_t>(x),
                                                           static_cast<int32_t>(yb));
                    }
                    if (rgb_write) {
                        const uint8_t* t = dither_row[x & 3];
                        dest[x] = static_cast<uint16_t>(t[Channel(colour, 16)] << 11 |
                                                        t[256 + Channel(colour, 8)] << 5 | t[Channel(colour, 0)]);
                    }
                    if (aux_write) {
                        // A form without depth is chosen for an aux write only when the aux buffer
                        // holds alpha, so alpha can be stored without testing alpha_planes.
                        if constexpr (Depth == kOff)
                            aux = static_cast<uint16_t>(colour >> 24);
                        else
                            aux = static_cast<uint16_t>(alpha_planes ? (colour >> 24) : static_cast<uint32_t>(depth));
                    }
                    ++written;
                } while (false);
                lanes += lane_steps;
                iz += dz;
                w += w_step;
            }
        }
        uint32_t n = static_cast<uint32_t>(x1 - x0);
        // The whole clipped run is marked, even if some or all of its pixels were rejected. That
        // may mark a page too many but does not miss a written one.
        if (fbz & (1u << 9)) MarkDirty(dest + x0, n);
        if ((fbz & (1u << 10)) && real_aux) MarkDirty(aux_row + x0, n);
    };

    for (int i = 0; i < count; ++i) {
        // The lambda gets a copy of the stipple, so its early returns and clipping do not disturb
        // the value for the next span. The turn below uses the unclipped width, which keeps the
        // bits in step across lines that this renderer skips.
        draw_span(spans[i], stipple);
        if (rotate)
            stipple =
                std::rotl(stipple, static_cast<int>(static_cast<uint32_t>(spans[i].x_end - spans[i].x_start) & 31));
    }
    stats->pixels_in += pixels_in;
    stats->pixels_out += written;
    stats->zfunc_fail += zfail;
    stats->afunc_fail += afail;
    stats->chroma_fail += cfail;
}

// --- colour stages ---

bool VoodooRenderer::CombineColor(const VoodooRenderState& rs, uint32_t iterated, uint32_t texel, int32_t z,
                                  uint32_t* out) {
    const CombineFields& c = combine;
    uint32_t other_rgb;
    switch (c.rgbselect) {
        case 0: other_rgb = iterated & 0xFFFFFF; break;
        case 1: other_rgb = texel & 0xFFFFFF; break;
        case 2: other_rgb = rs.color1 & 0xFFFFFF; break;
        default: other_rgb = 0; break;
    }
    // The key is compared with the selected other colour, not with the combined result, so the
    // rejection comes before the arithmetic.
    if ((rs.fbzMode & (1u << 1)) && other_rgb == (rs.chromaKey & 0xFFFFFF)) {
        ++stats->chroma_fail;
        return false;
    }
    uint32_t other_a;
    switch (c.aselect) {
        case 0: other_a = iterated >> 24; break;
        case 1: other_a = texel >> 24; break;
        case 2: other_a = rs.color1 >> 24; break;
        default: other_a = 0; break;
    }
    if ((rs.fbzMode & (1u << 13)) && !(other_a & 1)) {
        ++stats->afunc_fail;
        return false;
    }
    if (!combine_active) {
        *out = other_a << 24 | other_rgb;
        return true;
    }
    // With select 2 the top bit of the texel's alpha picks color0 or the iterated colour pixel by
    // pixel.
    const bool use_color0 = c.localselect == 2 ? (texel >> 31) != 0 : c.localselect == 1;
    const uint32_t local_rgb = use_color0 ? (rs.color0 & 0xFFFFFF) : (iterated & 0xFFFFFF);
    int32_t local_a;
    switch (c.alpha_localselect) {
        case 0: local_a = static_cast<int32_t>(iterated >> 24); break;
        case 1: local_a = static_cast<int32_t>(rs.color0 >> 24); break;
        // Local alpha from depth is the high byte of the clamped 16-bit Z.
        case 2: local_a = static_cast<int32_t>((ClampedZ(z) >> 8) & 0xFF); break;
        default: local_a = 0; break;
    }
    const int32_t texel_a = static_cast<int32_t>(texel >> 24);
    // The factor is the same for the three channels unless it is the local
    // colour's own channel (select 1).
    int32_t factor;
    switch (c.mselect) {
        case 2: factor = static_cast<int32_t>(other_a); break;
        case 3: factor = local_a; break;
        case 4: factor = texel_a; break;
        default: factor = 0; break;
    }
    // The options become masks of all ones or zero, so the channel arithmetic below runs without a
    // branch for them.
    const int32_t other_mask = c.zero_other ? 0 : -1, sub_mask = c.sub_local ? -1 : 0;
    const int32_t add_local_mask = c.add == 1 ? -1 : 0, add_alpha = c.add == 2 ? local_a : 0;
    const bool per_channel = c.mselect == 1;
    const int32_t reverse = static_cast<int32_t>(c.reverse_mask);
    auto channel = [&](int shift) {
        const int32_t other_c = static_cast<int32_t>(Channel(other_rgb, shift));
        const int32_t local_c = static_cast<int32_t>(Channel(local_rgb, shift));
        const int32_t f = (per_channel ? local_c : factor) ^ reverse;
        // With the local colour subtracted and added back this interpolates: other 200, local 100
        // and f = 127 give (100 * 128) >> 8 = 50, plus 100 is 150. The difference may be negative,
        // which is why the values are signed and clamped afterwards.
        int32_t v = (((other_c & other_mask) - (local_c & sub_mask)) * (f + 1)) >> 8;
        v += (local_c & add_local_mask) + add_alpha;
        // The inversion comes after the clamp, when the value fits in a byte, so it is 255 minus
        // the result.
        return (static_cast<uint32_t>(Clamp(v, 0, 255)) ^ c.invert_mask) << shift;
    };
    const uint32_t result = channel(16) | channel(8) | channel(0);
    int32_t af;
    switch (c.a_mselect) {
        // For alpha, selections 1 and 3 are the same, since the local colour's own channel is the
        // local alpha.
        case 1:
        case 3: af = local_a; break;
        case 2: af = static_cast<int32_t>(other_a); break;
        case 4: af = texel_a; break;
        default: af = 0; break;
    }
    af ^= static_cast<int32_t>(c.a_reverse_mask);
    int32_t a = ((c.a_zero_other ? 0 : static_cast<int32_t>(other_a)) - (c.a_sub_local ? local_a : 0)) * (af + 1) >> 8;
    if (c.a_add) a += local_a;
    *out = (static_cast<uint32_t>(Clamp(a, 0, 255)) ^ c.a_invert_mask) << 24 | result;
    return true;
}

// Decodes the selection straight from the register for the replace and modulate paths. It must
// choose as CombineColor does through alpha_localselect.
uint32_t VoodooRenderer::LocalAlpha(uint32_t color_path, uint32_t color0, uint32_t iterated, int32_t z) {
    switch ((color_path >> 5) & 3) {
        case 0: return iterated >> 24;
        case 1: return color0 >> 24;
        case 2: return (ClampedZ(z) >> 8) & 0xFF;
        default: return 0;
    }
}

// The same alpha arithmetic as at the end of CombineColor, read from the register bits instead of
// the decoded fields, so a change to one must be made in both. With selection 0 and bit 22 clear
// the factor is 255 and the other alpha passes unchanged.
uint32_t VoodooRenderer::CombineAlpha(uint32_t cp, uint32_t other_a, uint32_t local_a, uint32_t texel_a) {
    uint32_t af;
    switch ((cp >> 19) & 7) {
        case 1:
        case 3: af = local_a; break;
        case 2: af = other_a; break;
        case 4: af = texel_a; break;
        default: af = 0; break;
    }
    if (!(cp & (1u << 22))) af ^= 0xFF;
    int32_t a = ((cp & (1u << 17)) ? 0 : static_cast<int32_t>(other_a)) -
                ((cp & (1u << 18)) ? static_cast<int32_t>(local_a) : 0);
    a = (a * static_cast<int32_t>(af + 1)) >> 8;
    if ((cp >> 23) & 3) a += static_cast<int32_t>(local_a);
    uint32_t ac = static_cast<uint32_t>(Clamp(a, 0, 255));
    if (cp & (1u << 25)) ac ^= 0xFF;
    return ac;
}

uint32_t VoodooRenderer::ApplyFog(const VoodooRenderState& rs, uint32_t colour, uint32_t wfloat, int32_t z,
                                  uint32_t iterated_alpha) {
    const uint32_t fm = rs.fogMode;
    uint32_t out = colour & 0xFF000000u;
    // Constant fog has priority over the other sources: the fog colour is added to the pixel, or
    // replaces it when bit 2 is set, and no factor is computed.
    if (fm & (1u << 5)) {
        for (int shift = 16; shift >= 0; shift -= 8) {
            int32_t base = (fm & 4) ? 0 : static_cast<int32_t>(Channel(colour, shift));
            out |= static_cast<uint32_t>(Clamp(static_cast<int32_t>(Channel(rs.fogColor, shift)) + base, 0, 255))
                   << shift;
        }
        return out;
    }
    int32_t f;
    // The factor's sources are tried in a fixed order: depth, iterated alpha, then the table by W
    // float. need_iterated_alpha and need_wfloat in ApplyRenderState depend on this order.
    if (fm & (1u << 4)) {
        f = static_cast<int32_t>((ClampedZ(z) >> 8) & 0xFF);
    } else if (fm & (1u << 3)) {
        f = static_cast<int32_t>(iterated_alpha & 0xFF);
    } else {
        int32_t w = static_cast<int32_t>(wfloat);
        if (rs.fbzMode & (1u << 16)) w = Clamp(w + static_cast<int16_t>(rs.zaColor & 0xFFFF), 0, 0xFFFF);
        // A W float of 0x10000 would index one past the table: it uses the last entry.
        uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(w) >> 10, 63);
        // The top six bits pick an entry and the next eight scale its delta. For w = 0x2A00 the
        // entry is 10 and the fraction 128, so delta * 128 / 1024, an eighth of the delta, is
        // added.
        f = rs.fog_blend[i] + ((rs.fog_delta[i] * ((w >> 2) & 0xFF)) >> 10);
    }
    // The factor now runs from 1 to 256, so that 255 gives the full fog colour. With f = 128, base
    // 100 and fog 200 give 150.
    f += 1;
    for (int shift = 16; shift >= 0; shift -= 8) {
        int32_t base = (fm & 4) ? 0 : static_cast<int32_t>(Channel(colour, shift));
        int32_t fc = (fm & 2) ? 0 : static_cast<int32_t>(Channel(rs.fogColor, shift));
        int32_t c = base + (((fc - base) * f) >> 8);
        out |= static_cast<uint32_t>(Clamp(c, 0, 255)) << shift;
    }
    return out;
}

uint32_t VoodooRenderer::AlphaBlend(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst,
                                    uint16_t aux, int32_t x, int32_t y) const {
    return AlphaBlendWith<false>(rs, src, prefog, dst, aux, x, y);
}

uint32_t VoodooRenderer::AlphaBlendStandard(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst,
                                            uint16_t aux, int32_t x, int32_t y) const {
    return AlphaBlendWith<true>(rs, src, prefog, dst, aux, x, y);
}

// Standard fixes the factors to source alpha and its complement at compile time, and must be used
// just for states where standard_blend holds. AlphaBlend and AlphaBlendStandard give both versions
// callable names.
template <bool Standard>
uint32_t VoodooRenderer::AlphaBlendWith(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst,
                                        uint16_t aux, int32_t x, int32_t y) const {
    uint32_t d = rgb565_to_argb[dst];
    int32_t cd[3] = {static_cast<int32_t>(Channel(d, 16)), static_cast<int32_t>(Channel(d, 8)),
                     static_cast<int32_t>(Channel(d, 0))};
    const uint32_t fbz = rs.fbzMode;
    // With dithering on and bit 19 set, the destination gets a correction for the dither added
    // when it was stored. A matrix entry of 0 adds 15 >> 1 = 7 to red and blue and 15 >> 2 = 3 to
    // green, whose steps are finer.
    if ((fbz & (1u << 8)) && (fbz & (1u << 19))) {
        const uint8_t* m = (fbz & (1u << 11)) ? kDither2x2 : kDither4x4;
        int32_t dd = 15 - m[(y & 3) * 4 + (x & 3)];
        cd[0] += dd >> 1;
        cd[2] += dd >> 1;
        cd[1] += dd >> 2;
    }
    // Without alpha planes the aux word holds depth, so the destination alpha counts as fully
    // opaque.
    int32_t ad = (fbz & (1u << 18)) ? (aux & 0xFF) : 255;
    int32_t as = static_cast<int32_t>(src >> 24);
    const uint32_t sf = Standard ? 1 : (rs.alphaMode >> 8) & 15, df = Standard ? 5 : (rs.alphaMode >> 12) & 15;
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        int shift = 16 - 8 * k;
        int32_t cs = static_cast<int32_t>(Channel(src, shift));
        int32_t cp = static_cast<int32_t>(Channel(prefog, shift));
        int32_t s, t;
        // Factors run up to 256, so that 255 means one. With source alpha 128 the standard pair is
        // 129 and 128, and for two channels of 255 the sum is 65,535, which shifts to 255.
        switch (sf) {
            case 1: s = as + 1; break;
            case 2: s = cd[k] + 1; break;
            case 3: s = ad + 1; break;
            case 4: s = 256; break;
            case 5: s = 256 - as; break;
            case 6: s = 256 - cd[k]; break;
            case 7: s = 256 - ad; break;
            case 15: s = std::min(as, 256 - ad) + 1; break;
            default: s = 0; break;
        }
        switch (df) {
            case 1: t = as + 1; break;
            // The colour factors refer to the opposite operand: selection 2 is the source colour
            // here but the destination colour in the source factor above.
            case 2: t = cs + 1; break;
            case 3: t = ad + 1; break;
            case 4: t = 256; break;
            case 5: t = 256 - as; break;
            case 6: t = 256 - cs; break;
            case 7: t = 256 - ad; break;
            case 15: t = cp + 1; break;
            default: t = 0; break;
        }
        out |= static_cast<uint32_t>(Clamp((t * cd[k] + s * cs) >> 8, 0, 255)) << shift;
    }
    // Alpha is not blended by factor: selection 4 in either field adds that side's alpha, other
    // selections add 0, and the sum is limited to 255.
    int32_t a = (((rs.alphaMode >> 20) & 15) == 4 ? ad : 0) + (((rs.alphaMode >> 16) & 15) == 4 ? as : 0);
    return static_cast<uint32_t>(std::min(a, 255)) << 24 | out;
}

// The single-pixel form of the dithering in the span loop, used by fills and linear writes. It
// chooses its table from the mode passed in and not from dither_mode.
uint16_t VoodooRenderer::DitherPixel(uint32_t fbz_mode, int32_t x, int32_t y, uint32_t argb) const {
    int mode = !(fbz_mode & (1u << 8)) ? 0 : ((fbz_mode & (1u << 11)) ? 2 : 1);
    const uint8_t* t = dither_tables[mode][y & 3][x & 3];
    return static_cast<uint16_t>(t[Channel(argb, 16)] << 11 | t[256 + Channel(argb, 8)] << 5 | t[Channel(argb, 0)]);
}

// --- fills and frame-buffer pixel writes ---

void VoodooRenderer::Fastfill(const VoodooRenderState& rs) {
    const uint32_t fbz = rs.fbzMode;
    // The fill covers the clip rectangle whether or not clipping is enabled in fbzMode, and
    // neither stipple nor a depth test applies to it.
    for (int32_t r = rs.clip_low_y; r < rs.clip_high_y; ++r) {
        int64_t yb = (fbz & (1u << 17)) ? static_cast<int64_t>(rs.y_origin) - r : r;
        if ((static_cast<uint64_t>(yb) & line_mask) != line_parity || yb < 0) continue;
        int64_t x0 = std::max(rs.clip_left, 0);
        if ((fbz & (1u << 9)) && rs.draw_base != kNoBuffer) {
            uint64_t row = static_cast<uint64_t>(yb) * rs.row_pixels + rs.draw_base;
            if (row < fb_words) {
                int64_t x1 = std::min<int64_t>(std::max(rs.clip_right, 0), static_cast<int64_t>(fb_words - row));
                if (x0 < x1) {
                    uint16_t pattern[4];
                    // Dithering repeats every four pixels, so four converted values describe the
                    // line. They are made for x = 0 to 3, which matches FillRow's use of pattern[x
                    // & 3].
                    for (int i = 0; i < 4; ++i) pattern[i] = DitherPixel(fbz, i, static_cast<int32_t>(yb), rs.color1);
                    FillRow(fb + row, x0, x1, pattern);
                    MarkDirty(fb + row + x0, static_cast<uint32_t>(x1 - x0));
                    stats->pixels_out += static_cast<uint32_t>(x1 - x0);
                }
            }
        }
        // The aux fill is independent of the colour fill and bounded by its own row. It stores the
        // low half of zaColor and adds nothing to pixels_out.
        if ((fbz & (1u << 10)) && rs.aux_base != kNoBuffer) {
            uint64_t arow = static_cast<uint64_t>(yb) * rs.row_pixels + rs.aux_base;
            if (arow < fb_words) {
                int64_t x1 = std::min<int64_t>(std::max(rs.clip_right, 0), static_cast<int64_t>(fb_words - arow));
                if (x0 < x1) {
                    const uint16_t depth = static_cast<uint16_t>(rs.zaColor & 0xFFFF);
                    const uint16_t same[4] = {depth, depth, depth, depth};
                    FillRow(fb + arow, x0, x1, same);
                    MarkDirty(fb + arow + x0, static_cast<uint32_t>(x1 - x0));
                }
            }
        }
    }
}

// A direct write that goes past the depth, alpha, fog and blend stages. y is used as the buffer
// line without a flip. In the mask, bit 0 asks for colour, bit 1 for alpha and bit 2 for depth.
void VoodooRenderer::WriteLfbPixel(const VoodooRenderState& rs, uint32_t base, int32_t x, int32_t y, uint32_t colour,
                                   uint16_t depth, uint32_t mask) {
    if ((static_cast<uint32_t>(y) & line_mask) != line_parity || base == kNoBuffer || y < 0) return;
    uint64_t row = static_cast<uint64_t>(y) * rs.row_pixels + base;
    if (row >= fb_words || x < 0 || static_cast<uint64_t>(x) >= fb_words - row) return;
    if (mask & 1) {
        fb[row + static_cast<uint32_t>(x)] = DitherPixel(rs.fbzMode, x, y, colour);
        MarkDirty(fb + row + static_cast<uint32_t>(x), 1);
    }
    if (rs.aux_base != kNoBuffer) {
        uint64_t arow = static_cast<uint64_t>(y) * rs.row_pixels + rs.aux_base;
        if (arow < fb_words && static_cast<uint64_t>(x) < fb_words - arow) {
            uint16_t* a = fb + arow + static_cast<uint32_t>(x);
            // The aux word holds either alpha or depth, so the half of the mask that does not fit
            // the current mode is ignored.
            bool planes = rs.fbzMode & (1u << 18);
            if (planes && (mask & 2)) {
                *a = static_cast<uint16_t>(colour >> 24);
                MarkDirty(a, 1);
            } else if (!planes && (mask & 4)) {
                *a = depth;
                MarkDirty(a, 1);
            }
        }
    }
    ++stats->pixels_out;
}

void VoodooRenderer::WriteLfbPixelPipeline(const VoodooRenderState& rs, uint32_t base, int32_t x, int32_t y,
                                           uint32_t colour, uint16_t depth, bool pass) {
    const uint32_t fbz = rs.fbzMode;
    int64_t yb = (fbz & (1u << 17)) ? static_cast<int64_t>(rs.y_origin) - y : y;
    if ((static_cast<uint64_t>(yb) & line_mask) != line_parity) return;
    // The pixel counts as an input even when `pass` is false or it lies outside the memory; the
    // output count is reached after the tests alone.
    ++stats->pixels_in;
    if (!pass || base == kNoBuffer || yb < 0) return;
    uint64_t row = static_cast<uint64_t>(yb) * rs.row_pixels + base;
    if (row >= fb_words || x < 0 || static_cast<uint64_t>(x) >= fb_words - row) return;
    // Without an aux buffer the depth test and the blend read this zero in its place, and real_aux
    // keeps it from being written.
    uint16_t local_aux = 0;
    uint16_t* aux = &local_aux;
    bool real_aux = false;
    if (rs.aux_base != kNoBuffer) {
        uint64_t arow = static_cast<uint64_t>(yb) * rs.row_pixels + rs.aux_base;
        if (arow < fb_words && static_cast<uint64_t>(x) < fb_words - arow) {
            aux = fb + arow + static_cast<uint32_t>(x);
            real_aux = true;
        }
    }
    if (fbz & (1u << 4)) {
        // The constant is used for the comparison alone; an aux write below stores the depth
        // passed in.
        uint32_t value = (fbz & (1u << 20)) ? (rs.zaColor & 0xFFFF) : depth;
        if (!CompareFunction((fbz >> 5) & 7, value, *aux)) {
            ++stats->zfunc_fail;
            return;
        }
    }
    if ((fbz & (1u << 1)) && (colour & 0xFFFFFF) == (rs.chromaKey & 0xFFFFFF)) {
        ++stats->chroma_fail;
        return;
    }
    if ((fbz & (1u << 13)) && !(colour & (1u << 24))) {
        ++stats->afunc_fail;
        return;
    }
    if ((rs.alphaMode & 1) && !CompareFunction((rs.alphaMode >> 1) & 7, colour >> 24, rs.alphaMode >> 24)) {
        ++stats->afunc_fail;
        return;
    }
    uint32_t prefog = colour;
    if (rs.fogMode & 1) {
        uint32_t w = (rs.lfbMode & (1u << 14)) ? (rs.zaColor & 0xFFFF) : depth;
        // The 16-bit W goes into the top half of the 32 fraction bits ComputeWFloat expects. The
        // depth is shifted into 20.12 form, so that ClampedZ returns it unchanged, and the pixel's
        // own alpha takes the place of the iterated one.
        colour = ApplyFog(rs, colour, ComputeWFloat(static_cast<uint64_t>(w) << 16), static_cast<int32_t>(depth) << 12,
                          colour >> 24);
    }
    uint16_t* dest = fb + row + static_cast<uint32_t>(x);
    if (rs.alphaMode & (1u << 4)) colour = AlphaBlend(rs, colour, prefog, *dest, *aux, x, static_cast<int32_t>(yb));
    if (fbz & (1u << 9)) {
        *dest = DitherPixel(fbz, x, static_cast<int32_t>(yb), colour);
        MarkDirty(dest, 1);
    }
    if ((fbz & (1u << 10)) && real_aux) {
        *aux = static_cast<uint16_t>((fbz & (1u << 18)) ? (colour >> 24) : depth);
        MarkDirty(aux, 1);
    }
    ++stats->pixels_out;
}
