#pragma once
// Texture sampling of the Voodoo's texture unit, shared by the texture
// unit's own code and inlined into the span rasterisers.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "video/voodoo_renderer.h"

namespace voodoo_sampling {

// floor(256 * log2(1 + i / 128)), filled before the first texture is drawn
// (a namespace-scope table spares the per-call guard of a local static).
struct LogTableT {
    uint8_t v[128];
    LogTableT() {
        for (int i = 0; i < 128; ++i) v[i] = static_cast<uint8_t>(std::floor(std::log2(1.0 + i / 128.0) * 256.0));
    }
};
inline const LogTableT kLogTable;

inline int32_t Log2Fixed(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    int32_t exponent = static_cast<int32_t>((b >> 52) & 0x7FF) - 1023;
    return exponent * 256 + kLogTable.v[(b >> 45) & 0x7F];
}

// A double to a signed 32-bit coordinate, truncating; anything not finite
// or out of range is -2^31.
inline int32_t ToCoordinate(double v) {
    // NaN fails both comparisons, as do the infinities.
    if (!(v < 2147483648.0 && v > -2147483649.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Reads texels of one level: 8-bit texels through the decode table; the
// three fixed 16-bit formats (10-12: RGB565, ARGB1555, ARGB4444) through
// their 65,536-entry tables, which the texture unit always selects for them;
// other 16-bit texels as an 8-bit colour index through the table with their
// own alpha byte.
// How texels of a format are read: 0 8-bit, 1 RGB565, 2 ARGB1555, 3
// ARGB4444, 4 16-bit with alpha.
inline int FetchKind(const VoodooTmuState& ts) {
    return ts.format < 8 ? 0 : (ts.format >= 10 && ts.format <= 12 ? static_cast<int>(ts.format) - 9 : 4);
}

struct TexelFetch {
    const uint8_t* memory;
    const uint32_t* table;
    uint32_t base;
    int kind;  // FetchKind of the state

    __attribute__((always_inline)) TexelFetch(const VoodooTmuState& ts, const uint8_t* m, uint32_t level, int k)
        : memory(m), table(ts.texel_table), base(ts.lod_base[level]), kind(k) {}

    __attribute__((always_inline)) uint32_t operator()(uint32_t index) const {
        if (kind == 0) return table[memory[(base + index) & 0x1FFFFF]];
        uint32_t at = (base + 2 * index) & 0x1FFFFE;
        uint32_t v;
        if constexpr (std::endian::native == std::endian::little) {
            uint16_t word;  // at is even and below the last byte: one load
            std::memcpy(&word, memory + at, 2);
            v = word;
        } else {
            v = memory[at] | static_cast<uint32_t>(memory[at + 1]) << 8;
        }
        if (kind != 4) return table[v];
        return (table[v & 0xFF] & 0x00FFFFFF) | (v >> 8) << 24;
    }
};

// Where a pixel samples: its texture coordinates in 1/256 texel of level 0
// and its level of detail in 1/256 units.
struct TexelPosition {
    int32_t s, t, lod;
};

// The floating-point half of sampling: the perspective division, the
// coordinates and the level of detail. It reads no texture memory, so the
// rasterisers run it over a batch of pixels ahead of the pixel loop.
// The level of detail of a state whose lod_min and lod_max differ; `v` is
// the squared texel step per pixel of a perspective texture.
__attribute__((always_inline)) inline int32_t LevelOfDetail(const VoodooTmuState& ts, bool perspective, double v,
                                                            int32_t triangle_lod, int32_t x, int32_t yb) {
    static constexpr int32_t kLodDither[4] = {0, 2, 3, 1};
    int32_t raw = triangle_lod;
    if (perspective) {
        if (v >= 2.2250738585072014e-308 && v < INFINITY) [[likely]] {
            raw = Log2Fixed(v) / 2;
        } else if (std::isnan(v) || v == INFINITY) {
            return ts.lod_max;  // an infinite step uses the smallest level allowed
        } else if (v < 0) {
            raw = 0;
        } else {
            return ts.lod_min;  // zero and subnormal steps use the largest level allowed
        }
    }
    int32_t lod = raw + ts.lod_bias;
    if (ts.textureMode & 16) [[unlikely]]
        lod += 64 * kLodDither[(yb & 1) * 2 + (x & 1)];
    // At least lod_min, then at most lod_max: a tLOD whose minimum lies
    // above its maximum gives the maximum.
    return std::min(std::max(lod, ts.lod_min), ts.lod_max);
}

__attribute__((always_inline)) inline TexelPosition Locate(const VoodooTmuState& ts, const VoodooTexCoords& c,
                                                           int32_t triangle_lod, int32_t x, int32_t yb) {
    const uint32_t mode = ts.textureMode;
    const bool perspective = mode & 1;
    // W is a whole number of at most 2^63 in magnitude, so 1/W is infinite
    // or a normal number, and 256 x (1/W) is exactly 256/W.
    const double r = perspective ? 1.0 / c.w : 0.0;
    double k = perspective ? 256.0 * r : 1.0 / 16777216.0;
    int32_t s = ToCoordinate(k * c.s);
    int32_t t = ToCoordinate(k * c.t);
    if ((mode & 8) && c.w < 0) s = t = 0;
    if (ts.lod_min == ts.lod_max) return TexelPosition{s, t, ts.lod_min};
    double v = 0;
    if (perspective) {
        double ax = c.dsdx - c.s * r * c.dwdx, ay = c.dtdx - c.t * r * c.dwdx;
        double bx = c.dsdy - c.s * r * c.dwdy, by = c.dtdy - c.t * r * c.dwdy;
        v = std::max(ax * ax + ay * ay, bx * bx + by * by) * r * r;
    }
    return TexelPosition{s, t, LevelOfDetail(ts, perspective, v, triangle_lod, x, yb)};
}

#ifdef __SSE2__
// Locate for the pixels x and x + 1 of a perspective texture (textureMode
// bit 0), whose S, T and W are the lanes 0 and 1: the same operations in the
// same order, two pixels per instruction. A truncating conversion gives the
// integer indefinite, -2^31, exactly where ToCoordinate does.
__attribute__((always_inline)) inline void LocatePair(const VoodooTmuState& ts, const VoodooTexCoords& g, __m128d s,
                                                      __m128d t, __m128d w, int32_t triangle_lod, int32_t x, int32_t yb,
                                                      TexelPosition* out) {
    const __m128d r = _mm_div_pd(_mm_set1_pd(1.0), w);
    const __m128d k = _mm_mul_pd(_mm_set1_pd(256.0), r);
    const __m128i si = _mm_cvttpd_epi32(_mm_mul_pd(k, s));
    const __m128i ti = _mm_cvttpd_epi32(_mm_mul_pd(k, t));
    int32_t sc[2] = {_mm_cvtsi128_si32(si), _mm_cvtsi128_si32(_mm_srli_si128(si, 4))};
    int32_t tc[2] = {_mm_cvtsi128_si32(ti), _mm_cvtsi128_si32(_mm_srli_si128(ti, 4))};
    if (ts.textureMode & 8) {
        const int negative = _mm_movemask_pd(_mm_cmplt_pd(w, _mm_setzero_pd()));
        for (int i = 0; i < 2; ++i)
            if ((negative >> i) & 1) sc[i] = tc[i] = 0;
    }
    if (ts.lod_min == ts.lod_max) {
        out[0] = TexelPosition{sc[0], tc[0], ts.lod_min};
        out[1] = TexelPosition{sc[1], tc[1], ts.lod_min};
        return;
    }
    const __m128d sr = _mm_mul_pd(s, r), tr = _mm_mul_pd(t, r);
    const __m128d dwdx = _mm_set1_pd(g.dwdx), dwdy = _mm_set1_pd(g.dwdy);
    const __m128d ax = _mm_sub_pd(_mm_set1_pd(g.dsdx), _mm_mul_pd(sr, dwdx));
    const __m128d ay = _mm_sub_pd(_mm_set1_pd(g.dtdx), _mm_mul_pd(tr, dwdx));
    const __m128d bx = _mm_sub_pd(_mm_set1_pd(g.dsdy), _mm_mul_pd(sr, dwdy));
    const __m128d by = _mm_sub_pd(_mm_set1_pd(g.dtdy), _mm_mul_pd(tr, dwdy));
    const __m128d across = _mm_add_pd(_mm_mul_pd(ax, ax), _mm_mul_pd(ay, ay));
    const __m128d down = _mm_add_pd(_mm_mul_pd(bx, bx), _mm_mul_pd(by, by));
    // std::max (across, down): down only when across < down, so a NaN in
    // either keeps across, as the second operand of maxpd does.
    const __m128d v = _mm_mul_pd(_mm_mul_pd(_mm_max_pd(down, across), r), r);
    double vs[2];
    _mm_storeu_pd(vs, v);
    out[0] = TexelPosition{sc[0], tc[0], LevelOfDetail(ts, true, vs[0], triangle_lod, x, yb)};
    out[1] = TexelPosition{sc[1], tc[1], LevelOfDetail(ts, true, vs[1], triangle_lod, x + 1, yb)};
}
#endif

// The texture unit's own combine of a texel (not inlined: most states pass
// the texel through, and its mode fields would otherwise be decoded ahead
// of every span).
[[gnu::noinline]] inline uint32_t CombineTexel(const VoodooTmuState& ts, uint32_t texel, int32_t lod) {
    const uint32_t mode = ts.textureMode;

    int32_t detail = 0;
    if (lod < ts.detail_bias)
        detail = std::min(ts.detail_max, (((ts.detail_bias - lod) << ts.detail_scale) >> 8) & 0xFF);
    int32_t local_a = static_cast<int32_t>(texel >> 24);
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        int shift = 8 * ch;  // blue, green, red, alpha
        bool alpha = ch == 3;
        int base = alpha ? 21 : 12;
        bool sub_local = (mode >> (base + 1)) & 1;
        uint32_t select = (mode >> (base + 2)) & 7;
        bool reverse = (mode >> (base + 5)) & 1;
        uint32_t add = (mode >> (base + 6)) & 3;
        bool invert = (mode >> (alpha ? 29 : 20)) & 1;
        int32_t local = static_cast<int32_t>((texel >> shift) & 0xFF);
        int32_t v = sub_local ? -local : 0;
        int32_t factor;
        switch (select) {
            case 1: factor = local; break;
            case 3: factor = local_a; break;
            case 4: factor = detail; break;
            case 5: factor = lod & 0xFF; break;
            default: factor = 0; break;
        }
        int32_t f = reverse ? factor : (factor ^ 0xFF);
        v = (v * (f + 1)) >> 8;
        if (alpha) {
            if (add) v += local_a;
        } else if (add == 1) {
            v += local;
        } else if (add == 2) {
            v += local_a;
        }
        uint32_t cv = static_cast<uint32_t>(std::clamp(v, 0, 255));
        if (invert) cv ^= 0xFF;
        out |= cv << shift;
    }
    return out;
}

}  // namespace voodoo_sampling

template <int Filter>
__attribute__((always_inline)) inline uint32_t VoodooRenderer::FetchTexel(const VoodooTmuState& ts,
                                                                          const uint8_t* memory,
                                                                          voodoo_sampling::TexelPosition p, int kind) {
    const uint32_t mode = ts.textureMode;
    const int32_t s = p.s, t = p.t, lod = p.lod;
    uint32_t n = static_cast<uint32_t>(lod >> 8);
    if (!((ts.lod_mask >> n) & 1)) ++n;
    n = std::min(n, 8u);
    bool bilinear = Filter == 0 ? (lod == ts.lod_min ? (mode & 4) : (mode & 2)) : Filter == 2;
    uint32_t sm = ts.s_mask >> n, tm = ts.t_mask >> n;
    const bool clamp_s = mode & 64, clamp_t = mode & 128;
    uint32_t texel;
    if (!bilinear) {
        int32_t si = s >> (n + 8), ti = t >> (n + 8);
        if (clamp_s) si = std::clamp(si, 0, static_cast<int32_t>(sm));
        if (clamp_t) ti = std::clamp(ti, 0, static_cast<int32_t>(tm));
        texel = voodoo_sampling::TexelFetch(
            ts, memory, n, kind)((static_cast<uint32_t>(si) & sm) + (sm + 1) * (static_cast<uint32_t>(ti) & tm));
    } else {
        // Half a texel back, in 64 bits: an out-of-range coordinate (-2^31)
        // must stay below zero rather than wrap.
        const int64_t sp = int64_t(s >> n) - 128, tp = int64_t(t >> n) - 128;
        int32_t s0 = int32_t(sp >> 8), t0 = int32_t(tp >> 8), s1 = s0 + 1, t1 = t0 + 1;
        int32_t fs = int32_t(sp & 0xF0), ft = int32_t(tp & 0xF0);
        if (clamp_s) {
            if (sp < 0)
                s0 = s1 = 0;
            else if (s0 >= static_cast<int32_t>(sm))
                s0 = s1 = static_cast<int32_t>(sm);
        }
        if (clamp_t) {
            if (tp < 0)
                t0 = t1 = 0;
            else if (t0 >= static_cast<int32_t>(tm))
                t0 = t1 = static_cast<int32_t>(tm);
        }
        uint32_t us0 = static_cast<uint32_t>(s0) & sm, us1 = static_cast<uint32_t>(s1) & sm;
        uint32_t ut0 = static_cast<uint32_t>(t0) & tm, ut1 = static_cast<uint32_t>(t1) & tm;
        const voodoo_sampling::TexelFetch fetch(ts, memory, n, kind);
        const uint32_t row0 = (sm + 1) * ut0, row1 = (sm + 1) * ut1;
        uint32_t t00 = fetch(us0 + row0);
        uint32_t t10 = fetch(us1 + row0);
        uint32_t t01 = fetch(us0 + row1);
        uint32_t t11 = fetch(us1 + row1);
        // The filter floors a + (b - a) x f / 256 per channel; as 256 x a is
        // a multiple of 256 that equals floor((a x (256 - f) + b x f) / 256),
        // which stays below 2^16 and so runs all four channels in 16-bit
        // lanes of one 64-bit word: B, R in the low half, G, A in the high.
#ifdef __SSE2__
        // The same floors with 16-bit lanes: each channel of a texel sits
        // beside the same channel of its neighbour, and one multiply-add
        // of each pair with the two weights gives a x (256 - f) + b x f
        // (at most 65,280) in a 32-bit lane.
        const __m128i zero = _mm_setzero_si128();
        const __m128i across = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(t00 | uint64_t{t01} << 32)),
                                                 _mm_cvtsi64_si128(static_cast<int64_t>(t10 | uint64_t{t11} << 32)));
        const __m128i ws = _mm_set1_epi32(static_cast<int32_t>((256 - static_cast<uint32_t>(fs)) | uint32_t(fs) << 16));
        const __m128i upper = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(across, zero), ws), 8);
        const __m128i lower = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(across, zero), ws), 8);
        const __m128i rows = _mm_packs_epi32(upper, lower);  // row 0's channels, then row 1's
        const __m128i wt = _mm_set1_epi32(static_cast<int32_t>((256 - static_cast<uint32_t>(ft)) | uint32_t(ft) << 16));
        const __m128i down = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(rows, _mm_srli_si128(rows, 8)), wt), 8);
        const __m128i words = _mm_packs_epi32(down, down);
        texel = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
        const uint64_t gs = 256 - static_cast<uint32_t>(fs), gt = 256 - static_cast<uint32_t>(ft);
        const uint64_t us = static_cast<uint32_t>(fs), ut = static_cast<uint32_t>(ft);
        constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
        auto spread = [](uint32_t v) { return (v & 0x00FF00FFull) | (static_cast<uint64_t>(v & 0xFF00FF00u) << 24); };
        auto lerp = [](uint64_t a, uint64_t b, uint64_t ga, uint64_t fb) { return ((a * ga + b * fb) >> 8) & kLanes; };
        const uint64_t v = lerp(lerp(spread(t00), spread(t10), gs, us), lerp(spread(t01), spread(t11), gs, us), gt, ut);
        texel = static_cast<uint32_t>(v) | static_cast<uint32_t>(v >> 24);
#endif
    }
    if (ts.combine_passthrough) return texel;
    return voodoo_sampling::CombineTexel(ts, texel, lod);
}

template <int Filter>
__attribute__((always_inline)) inline uint32_t VoodooRenderer::SampleTextureWith(const VoodooTmuState& ts,
                                                                                 const uint8_t* memory,
                                                                                 const VoodooTexCoords& c,
                                                                                 int32_t triangle_lod, int32_t x,
                                                                                 int32_t yb) {
    return FetchTexel<Filter>(ts, memory, voodoo_sampling::Locate(ts, c, triangle_lod, x, yb),
                              voodoo_sampling::FetchKind(ts));
}
