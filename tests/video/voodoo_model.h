/*
 * Register writes are stored as raw state until one of two of them draws: number 32 rasterises a
 * triangle and number 73 fills the clip rectangle, both at once and with whatever state is held
 * then. A triangle is cut into scanline spans, and a span takes its pixels one by one through
 * stipple, depth test, texture sampling, colour combine, alpha test, fog, blend and dither into
 * the shared memory fb. Parameters must therefore be written before the drawing command. Drawing
 * also changes state that later commands see: the counters, the stipple register and, with one
 * mode bit, the start values.
 */
#pragma once
// A deliberately slow model of the Voodoo's drawing, written from the register
// definitions alone: it takes the same register writes as the board and draws
// one pixel at a time with plain arithmetic, sharing no code with the
// renderer, so that the two can be compared on seeded scenes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <algorithm>
#include <vector>

// Texture bytes and y_origin have no register number in Write, so the owner sets them directly
// before drawing. Results are read back from fb and the counters.
class VoodooModel {
public:
    // Memory is larger than the three buffers: 3 * 307,200 = 921,600 words out of 1,048,576.
    // Bounds checks use this total and not the end of a buffer.
    static constexpr uint32_t kWords = 1u << 20;
    static constexpr uint32_t kTextureBytes = 1u << 21;

    // 640 x 480 buffers of 307,200 pixels: colour buffers 0 and 1, aux at 2.
    std::vector<uint16_t> fb = std::vector<uint16_t>(kWords);
    std::vector<uint8_t> tex = std::vector<uint8_t>(kTextureBytes);
    // pixels_in counts span widths before clipping, while pixels_out counts pixels that pass all
    // tests, even with both write masks off. afunc_fail is shared by the alpha mask test and the
    // alpha function; pixels dropped by stipple or clipping enter no fail counter.
    uint32_t pixels_in = 0, chroma_fail = 0, zfunc_fail = 0, afunc_fail = 0, pixels_out = 0;
    // Both a register and running state: with the pattern mode off, Triangle rotates it after each
    // span it draws.
    uint32_t stipple = 0;
    // With bit 17 of fbzMode set, the row drawn is y_origin minus the line, which turns the
    // picture upside down.
    uint32_t y_origin = 0;

    // Opaque black matches the form palette writes leave behind, where the alpha byte is forced to
    // 255.
    VoodooModel() {
        for (uint32_t& p : palette) p = 0xFF000000u;
    }

    // One write of a register, by its number.
    void Write(int r, uint32_t v) {
        // Coordinates are signed sixteenths of a pixel in the low 16 bits, stored as x, y for
        // three vertices.
        if (r >= 2 && r <= 7) {
            vertex[r - 2] = static_cast<int16_t>(v & 0xFFFF);
        } else if (r >= 8 && r <= 31) {
            // Three groups of eight registers share one layout. Register 19 gives k = 3 and which
            // = 1, so it is the x gradient of Z.
            int k = (r - 8) % 8, which = (r - 8) / 8;                // which: 0 start, 1 dX, 2 dY
            static const int kFbi[8] = {0, 1, 2, 4, 3, -1, -1, -1};  // R G B Z A S T W -> R G B A Z
            if (k <= 4) {
                // Colours and alpha are 24-bit signed values, so the shift pair drops the top byte
                // and extends bit 23. Z needs its full 32 bits.
                int32_t value = k == 3 ? static_cast<int32_t>(v) : (static_cast<int32_t>(v << 8) >> 8);
                fbi[which][kFbi[k]] = value;
            } else if (k == 7) {
                // W is scaled by 2^2 here and S and T by 2^14 below, which brings all three to 32
                // fraction bits. Sample relies on that common scale when it divides S and T by W.
                w[which] = static_cast<int64_t>(static_cast<int32_t>(v)) * 4;
                tw[which] = w[which];
            } else {
                (k == 5 ? ts : tt)[which] = static_cast<int64_t>(static_cast<int32_t>(v)) * 16384;
            }
        } else if (r == 32) {
            Triangle(v & 0x80000000u);
        } else if (r == 65) {
            colorPath = v & 0x0FFFFFFF;
        } else if (r == 66) {
            fogMode = v & 0x3F;
        } else if (r == 67) {
            alphaMode = v;
        } else if (r == 68) {
            fbzMode = v & 0x1FFFFF;
        } else if (r == 70) {
            clipLR = v;
        } else if (r == 71) {
            clipY = v;
        } else if (r == 73) {
            FastFill();
        } else if (r == 75) {
            fogColor = v;
        } else if (r == 76) {
            zaColor = v;
        } else if (r == 77) {
            chromaKey = v;
        } else if (r == 80) {
            stipple = v;
        } else if (r == 81) {
            color0 = v;
        } else if (r == 82) {
            color1 = v;
        } else if (r >= 88 && r <= 119) {
            fogTable[r - 88] = v;
        } else if (r == 192) {
            textureMode = v;
        } else if (r == 193) {
            tLOD = v & 0x0FFFFFFF;
        } else if (r == 194) {
            tDetail = v & 0x1FFFF;
        } else if (r >= 195 && r <= 198) {
            texBase[r - 195] = v & 0x7FFFF;
        } else if (r == 200) {
            trexInit1 = v;
        } else if (r >= 201 && r <= 212) {
            // These registers double as the palette port when bit 31 is set. Bits 24 to 30 give
            // the upper seven index bits and the register's parity the lowest: register 206 with
            // 0x85112233 gives 0x0A | 1 = 11, so palette[11] becomes 0xFF112233.
            if (r >= 205 && (v & 0x80000000u))
                palette[((v >> 23) & 0xFE) | ((r - 201) & 1)] = 0xFF000000u | v;
            else
                ncc[0][r - 201] = v;
        } else if (r >= 213 && r <= 224) {
            ncc[1][r - 213] = v;
        }
    }

private:
    int32_t vertex[6] = {};
    int32_t fbi[3][5] = {};  // start, dX, dY of R, G, B, A, Z
    // w feeds the depth and fog float, tw the texture divide. One register write sets both.
    int64_t w[3] = {}, ts[3] = {}, tt[3] = {}, tw[3] = {};
    uint32_t colorPath = 0, fogMode = 0, alphaMode = 0, fbzMode = 0, clipLR = 0, clipY = 0;
    uint32_t fogColor = 0, zaColor = 0, chromaKey = 0, color0 = 0, color1 = 0;
    uint32_t fogTable[32] = {};
    uint32_t textureMode = 0, tLOD = 0, tDetail = 0, texBase[4] = {}, trexInit1 = 0;
    uint32_t ncc[2][12] = {};
    // Has no initialiser of its own; the constructor fills it.
    uint32_t palette[256];
    // Depth and alpha of spans without an aux row: kept from span to span.
    uint16_t scratch[4096] = {};

    static constexpr uint32_t kBufferWords = 307200;
    static constexpr int64_t kRow = 640;

    static uint32_t Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }
    static int32_t Limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // C++ division truncates towards zero, which is already the ceiling for a negative quotient,
    // so one is added only when the signs agree and a remainder is left: 7 / 2 gives 4, -7 / 2
    // gives -3.
    static int64_t CeilDiv(int64_t a, int64_t b) {
        int64_t q = a / b;
        if (a % b != 0 && (a > 0) == (b > 0)) ++q;
        return q;
    }
    // Takes the bits of a double and returns the fractional part of its base-2 logarithm in 1/256
    // steps, looking at just the top seven mantissa bits. For 1.5 that is floor(0.585 * 256) =
    // 149. The exponent is left to the caller.
    static int LogFraction(uint64_t bits) {
        double f = 1.0 + static_cast<double>((bits >> 45) & 0x7F) / 128.0;
        return static_cast<int>(std::floor(std::log2(f) * 256.0));
    }
    static bool Compare(uint32_t function, uint32_t a, uint32_t b) {
        switch (function) {
            case 1: return a < b;
            case 2: return a == b;
            case 3: return a <= b;
            case 4: return a > b;
            case 5: return a != b;
            case 6: return a >= b;
            case 7: return true;
            default: return false;
        }
    }
    // Z's integer part as a 16-bit depth.
    static uint32_t DepthOfZ(int32_t z) {
        // Z has 12 fraction bits. One step below zero (0xFFFFF) is pinned to 0 and one step above
        // the top (0x10000) to 0xFFFF, which absorbs small interpolation errors at the ends.
        // Values further out wrap to 16 bits.
        uint32_t i = static_cast<uint32_t>(z) >> 12;
        if (i == 0xFFFFF) return 0;
        if (i == 0x10000) return 0xFFFF;
        return i & 0xFFFF;
    }
    // Same pinning as DepthOfZ for a colour with 12 fraction bits: 0xFFF gives 0 and 0x100 gives
    // 255, but 0x101 wraps to 1.
    static uint32_t Clamp8(int32_t v12) {
        uint32_t i = (static_cast<uint32_t>(v12) >> 12) & 0xFFF;
        if (i == 0xFFF) return 0;
        if (i == 0x100) return 255;
        return i & 0xFF;
    }
    // Packs W into a 4-bit exponent (its leading zeros) and a 12-bit inverted mantissa, so a
    // larger W gives a smaller depth. Any bit above the 32 fraction bits, as in a negative W,
    // gives 0; anything below 2^16 gives 0xFFFF.
    static uint32_t WFloat(uint64_t wv) {
        if (wv >> 32) return 0;
        uint32_t v = static_cast<uint32_t>(wv);
        if ((v >> 16) == 0) return 0xFFFF;
        int e = 0;
        while (!(v & (0x80000000u >> e))) ++e;
        // The shift leaves 13 bits with the leading one on top; the exclusive-or clears that one
        // and inverts the rest. For 0x80000000, e = 0 and 0x1000 ^ 0x1FFF = 0xFFF, plus 1 is
        // 0x1000.
        return ((static_cast<uint32_t>(e) << 12) | ((v >> (19 - e)) ^ 0x1FFF)) + 1;
    }
    // Turns an ARGB colour into a 5-6-5 word. Without dithering the low bits are cut off; alpha is
    // ignored.
    uint32_t DitherValue(int x, int y, uint32_t argb) const {
        static const int k4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        static const int k2[16] = {8, 10, 8, 10, 11, 9, 11, 9, 8, 10, 8, 10, 11, 9, 11, 9};
        uint32_t r = Byte(argb, 2), g = Byte(argb, 1), b = Byte(argb, 0);
        if (!(fbzMode & 0x100)) return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        int d = ((fbzMode & 0x800) ? k2 : k4)[(y & 3) * 4 + (x & 3)];
        // The v / 16 term shrinks the range so that no threshold can overflow five bits: 255 gives
        // 496 + d, which is 31 for d from 0 to 15. A value of 100 gives 194 + d, so 12, or 13 when
        // d is 14 or 15.
        auto five = [&](uint32_t v) { return (2 * v + v / 128 - v / 16 + d) >> 4; };
        auto six = [&](uint32_t v) { return (4 * v + v / 64 - v / 16 + d) >> 4; };
        return five(r) << 11 | six(g) << 5 | five(b);
    }

    // Fills the clip rectangle, lower bounds included and upper ones excluded, whether or not the
    // clipping bit is set. Colour comes from color1 and depth from the low half of zaColor, with
    // no tests or blending.
    void FastFill() {
        int32_t left = (clipLR >> 16) & 0x3FF, right = clipLR & 0x3FF;
        int32_t low = (clipY >> 16) & 0x3FF, high = clipY & 0x3FF;
        int bufsel = (fbzMode >> 14) & 3;
        for (int32_t r = low; r < high; ++r) {
            int64_t y = (fbzMode & (1u << 17)) ? static_cast<int64_t>(y_origin) - r : r;
            if (y < 0) continue;
            for (int32_t x = std::max(left, 0); x < right; ++x) {
                uint64_t at = static_cast<uint64_t>(y) * kRow + static_cast<uint64_t>(x);
                // Colour goes to buffers 0 and 1 only, and pixels_out follows the colour writes
                // alone; a fill of just the aux buffer counts nothing.
                if ((fbzMode & 0x200) && bufsel < 2 && bufsel * kBufferWords + at < kWords) {
                    fb[bufsel * kBufferWords + at] = static_cast<uint16_t>(DitherValue(x, static_cast<int>(y), color1));
                    ++pixels_out;
                }
                if ((fbzMode & 0x400) && 2 * kBufferWords + at < kWords)
                    fb[2 * kBufferWords + at] = static_cast<uint16_t>(zaColor);
            }
        }
    }

    // --- texture unit ---
    uint32_t Decode(uint32_t format, uint32_t v) const {
        // Expands one stored texel to ARGB. Formats below 8 pass a single byte; from 8 up v holds
        // 16 bits, with alpha in the high byte for 8, 9, 13, 14 and 15.
        auto rgb332 = [](uint32_t b) {
            // Repeating the three bits fills the byte evenly, so 7 becomes 255 and 5 becomes 182.
            auto e3 = [](uint32_t x) { return ((x << 5) | (x << 2) | (x >> 1)) & 0xFF; };
            return 0xFF000000u | e3((b >> 5) & 7) << 16 | e3((b >> 2) & 7) << 8 | (b & 3) * 0x55;
        };
        auto nccEntry = [&](int table, uint32_t t) {
            const uint32_t* n = ncc[table];
            int32_t y = static_cast<int32_t>(Byte(n[(t >> 6) & 3], (t >> 4) & 3));
            uint32_t i = n[4 + ((t >> 2) & 3)], q = n[8 + (t & 3)];
            // Each of these words packs three signed 9-bit offsets, red highest. Shifting bit 8 of
            // the field up to bit 31 and back extends the sign, so 0x1FF is -1.
            auto nine = [](uint32_t reg, int shift) { return static_cast<int32_t>((reg >> shift) << 23) >> 23; };
            uint32_t out = 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                int shift = 18 - 9 * c;
                out |= static_cast<uint32_t>(Limit(y + nine(i, shift) + nine(q, shift), 0, 255)) << (16 - 8 * c);
            }
            return out;
        };
        const int table = (textureMode >> 5) & 1;
        uint32_t lo = v & 0xFF;
        switch (format) {
            case 0: return rgb332(lo);
            case 1: return nccEntry(table, lo);
            case 2: return lo * 0x01010101u;
            case 3: return 0xFF000000u | lo * 0x010101u;
            case 4: return ((lo >> 4) * 0x11) << 24 | (lo & 15) * 0x11 * 0x010101u;
            // Multiplying by 0x11 doubles a nibble: 0xA3 gives alpha 0xAA and intensity 0x33.
            case 5: return palette[lo];
            case 8: return (rgb332(lo) & 0xFFFFFF) | (v >> 8) << 24;
            case 9: return (nccEntry(table, lo) & 0xFFFFFF) | (v >> 8) << 24;
            case 10: {
                uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            }
            case 11: {
                uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                return (v >> 15 ? 0xFF000000u : 0) | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 |
                       (b << 3 | b >> 2);
            }
            case 12:
                return ((v >> 12) & 15) * 0x11000000u | ((v >> 8) & 15) * 0x110000u | ((v >> 4) & 15) * 0x1100u |
                       (v & 15) * 0x11u;
            case 13: return (lo * 0x010101u) | (v >> 8) << 24;
            case 14: return (palette[lo] & 0xFFFFFF) | (v >> 8) << 24;
            case 15: return (v >> 8) << 24;
            default: return 0;
        }
    }

    // Byte address of levels 0 to 8, a mask with one bit per stored level, and the level 0 sizes
    // less one. Shifting s_mask or t_mask right by n gives the wrap mask of level n.
    struct Levels {
        uint32_t base[9];
        uint32_t mask, s_mask, t_mask;
    };
    Levels LevelLayout() const {
        Levels l{};
        // A split texture stores every other level: 170 is levels 1, 3, 5 and 7, while 341 is 0,
        // 2, 4, 6 and 8.
        l.mask = (tLOD & (1u << 19)) ? ((tLOD & (1u << 18)) ? 170 : 341) : 511;
        // Aspect ratio: a field of 2 gives 63, so the texture is 256 texels on the long side and
        // 64 on the short one. Bit 20 says whether S is the long side.
        uint32_t a = 255u >> ((tLOD >> 21) & 3);
        l.s_mask = (tLOD & (1u << 20)) ? 255 : a;
        l.t_mask = (tLOD & (1u << 20)) ? a : 255;
        const uint32_t format = (textureMode >> 8) & 15;
        // Bytes a level takes. Levels that are not stored take none, which keeps the stored ones
        // packed, and small levels are padded to four texels: a 2 x 1 level in a 16-bit format
        // still takes 8 bytes.
        auto size = [&](int k) -> uint32_t {
            if (!((l.mask >> k) & 1)) return 0;
            uint32_t n = ((l.s_mask >> k) + 1) * ((l.t_mask >> k) + 1);
            if (k >= 3 && n < 4) n = 4;
            return format >= 8 ? 2 * n : n;
        };
        // Base registers count in units of 8 bytes, and addresses wrap at the 2 MB of texture
        // memory.
        l.base[0] = (texBase[0] * 8) & 0x1FFFFF;
        int from = 0;
        // With separate bases, levels 0, 1 and 2 have their own addresses and level 3 starts a run
        // that holds the rest, so the summing below begins at 3.
        if (tLOD & (1u << 24)) {
            l.base[1] = ((texBase[1] & 0x3FFFF) * 8) & 0x1FFFFF;
            l.base[2] = ((texBase[2] & 0x3FFFF) * 8) & 0x1FFFFF;
            l.base[3] = (texBase[3] * 8) & 0x1FFFFF;
            from = 3;
        }
        for (int k = from; k < 8; ++k) l.base[k + 1] = (l.base[k] + size(k)) & 0x1FFFFF;
        return l;
    }

    uint32_t Texel(const Levels& l, uint32_t n, uint32_t sx, uint32_t ty) const {
        const uint32_t format = (textureMode >> 8) & 15;
        uint32_t i = sx + ((l.s_mask >> n) + 1) * ty;
        if (format < 8) return Decode(format, tex[(l.base[n] + i) & 0x1FFFFF]);
        // Clearing bit 0 keeps both bytes of a 16-bit texel inside the memory, at + 1 included.
        // The low byte comes first.
        uint32_t at = (l.base[n] + 2 * i) & 0x1FFFFE;
        return Decode(format, tex[at] | static_cast<uint32_t>(tex[at + 1]) << 8);
    }

    // Converting an out-of-range double to an integer is undefined in C++, so these cases get a
    // fixed result. A W of zero ends up here as infinity or NaN.
    static int32_t Coordinate(double v) {
        if (std::isnan(v) || std::isinf(v) || v >= 2147483648.0 || v <= -2147483649.0) return INT32_MIN;
        return static_cast<int32_t>(v);
    }

    // Fetches and filters one texel, then runs it through the texture unit's own combine. S, T, W
    // and their gradients carry 32 fraction bits; triangle_lod is the level used when there is no
    // perspective divide.
    uint32_t Sample(double S, double T, double W, double dsdx, double dtdx, double dwdx, double dsdy, double dtdy,
                    double dwdy, int32_t triangle_lod, int64_t x, int64_t y) const {
        const Levels l = LevelLayout();
        const bool persp = textureMode & 1;
        // Both scales leave s and t in texels with 8 fraction bits. Without perspective, S = 5 *
        // 2^32 gives 1280 = 5 * 256; with it the scale of S and W cancels out.
        double k = persp ? 256.0 / W : 1.0 / 16777216.0;
        int32_t s = Coordinate(k * S), t = Coordinate(k * T);
        if ((textureMode & 8) && W < 0) s = t = 0;
        // Levels of detail also have 8 fraction bits. The fields hold quarter levels, so 5 becomes
        // 320, or 1.25 levels. The maximum sits at bit 6 already and is capped at level 8.
        const int32_t lod_min = static_cast<int32_t>((tLOD & 63) << 6);
        const int32_t lod_max = (tLOD & (1u << 11)) ? 2048 : static_cast<int32_t>(tLOD & 0xFC0);
        // A signed 6-bit count of quarter levels: 63 means -1, which is -64.
        const int32_t lod_bias = (static_cast<int32_t>(((tLOD >> 12) & 63) << 26) >> 26) * 64;
        int32_t lod;
        if (lod_min == lod_max) {
            lod = lod_min;
        } else {
            int32_t raw = triangle_lod;
            bool limit = false;
            if (persp) {
                double r = 1.0 / W;
                // Quotient rule: the step of S/W along x is (dS - S/W * dW) / W. The division by W
                // is left to the r * r below, and a is the squared length of the step in x as b is
                // in y.
                double a =
                    (dsdx - S * r * dwdx) * (dsdx - S * r * dwdx) + (dtdx - T * r * dwdx) * (dtdx - T * r * dwdx);
                double b =
                    (dsdy - S * r * dwdy) * (dsdy - S * r * dwdy) + (dtdy - T * r * dwdy) * (dtdy - T * r * dwdy);
                double v = (a > b ? a : b) * r * r;
                if (std::isnan(v) || std::isinf(v)) {
                    lod = lod_max;
                    limit = true;
                } else if (v < 0) {
                    raw = 0;
                } else if (v == 0 || std::fpclassify(v) == FP_SUBNORMAL) {
                    lod = lod_min;
                    limit = true;
                } else {
                    uint64_t bits = std::bit_cast<uint64_t>(v);
                    // v is a squared distance, so its logarithm is halved. Four texels per pixel
                    // give v = 16, l2 = 1024 and raw = 512, which is level 2.
                    int32_t l2 = (static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023) * 256 + LogFraction(bits);
                    raw = l2 / 2;
                }
            }
            if (!limit) {
                static const int kDither[4] = {0, 2, 3, 1};
                lod = raw + lod_bias;
                // Adds 0 to 3 quarter levels in a 2 x 2 pattern, so neighbouring pixels pick
                // different levels near a boundary.
                if (textureMode & 16) lod += 64 * kDither[(y & 1) * 2 + (x & 1)];
                if (lod < lod_min) lod = lod_min;
                // Tested after the minimum, so the maximum wins if the two are crossed.
                if (lod > lod_max) lod = lod_max;
            }
        }
        uint32_t n = static_cast<uint32_t>(lod >> 8);
        // In a split texture an absent level falls to the next smaller one: with mask 170, level 2
        // becomes 3. The cap at 8 keeps n inside base[9].
        if (!((l.mask >> n) & 1)) ++n;
        if (n > 8) n = 8;
        // A level at its minimum counts as magnified and uses the magnification filter bit;
        // anything above uses the other one.
        const bool bilinear = (lod == lod_min) ? (textureMode & 4) : (textureMode & 2);
        const int32_t sm = static_cast<int32_t>(l.s_mask >> n), tm = static_cast<int32_t>(l.t_mask >> n);
        uint32_t texel;
        if (!bilinear) {
            // A texel of level n is 2^n level 0 texels wide, hence the extra shift. Clamping comes
            // first, as the masks below would wrap the coordinate round.
            int32_t si = s >> (n + 8), ti = t >> (n + 8);
            if (textureMode & 64) si = Limit(si, 0, sm);
            if (textureMode & 128) ti = Limit(ti, 0, tm);
            texel = Texel(l, n, static_cast<uint32_t>(si & sm), static_cast<uint32_t>(ti & tm));
        } else {
            // Half a texel back, in 64 bits: an out-of-range coordinate (-2^31)
            // must stay below zero rather than wrap.
            const int64_t sp = int64_t(s >> n) - 128, tp = int64_t(t >> n) - 128;
            int32_t s0 = int32_t(sp >> 8), t0 = int32_t(tp >> 8), s1 = s0 + 1, t1 = t0 + 1;
            // Four fraction bits are kept for the weights. With s = 640 (2.5 texels) at level 0,
            // sp = 512, so s0 = 2 and fs = 0: a texel's centre returns that texel unmixed.
            int32_t fs = int32_t(sp & 0xF0), ft = int32_t(tp & 0xF0);
            if (textureMode & 64) {
                // Both neighbours collapse onto the edge texel. Otherwise s1 = sm + 1 would be
                // masked to 0 and blend in the opposite edge.
                if (sp < 0)
                    s0 = s1 = 0;
                else if (s0 >= sm)
                    s0 = s1 = sm;
            }
            if (textureMode & 128) {
                if (tp < 0)
                    t0 = t1 = 0;
                else if (t0 >= tm)
                    t0 = t1 = tm;
            }
            uint32_t c00 = Texel(l, n, s0 & sm, t0 & tm), c10 = Texel(l, n, s1 & sm, t0 & tm);
            uint32_t c01 = Texel(l, n, s0 & sm, t1 & tm), c11 = Texel(l, n, s1 & sm, t1 & tm);
            texel = 0;
            for (int ch = 0; ch < 4; ++ch) {
                int32_t a = Byte(c00, ch), b = Byte(c10, ch), c = Byte(c01, ch), d = Byte(c11, ch);
                // Rounding down matters for falling values: from 10 to 5 with fs = 128 the step is
                // -2.5, taken as -3, which gives 7. A cast alone would truncate it to -2.
                int32_t top = a + static_cast<int32_t>(std::floor((b - a) * fs / 256.0));
                int32_t bottom = c + static_cast<int32_t>(std::floor((d - c) * fs / 256.0));
                int32_t v = top + static_cast<int32_t>(std::floor((bottom - top) * ft / 256.0));
                texel |= static_cast<uint32_t>(v) << (8 * ch);
            }
        }
        // The texture unit's combine, with the other colour 0.
        const int32_t detail_max = tDetail & 0xFF;
        const int32_t detail_bias = (static_cast<int32_t>(((tDetail >> 8) & 63) << 26) >> 26) * 256;
        const int detail_scale = (tDetail >> 14) & 7;
        int32_t detail = 0;
        // Detail grows as the level drops below the bias. With a bias of 512, lod = 256 and a
        // scale of 3, (256 << 3) >> 8 = 8, then limited to detail_max.
        if (lod < detail_bias) detail = std::min(detail_max, (((detail_bias - lod) << detail_scale) >> 8) & 0xFF);
        const int32_t la = static_cast<int32_t>(Byte(texel, 3));
        uint32_t out = 0;
        for (int ch = 0; ch < 4; ++ch) {
            const bool alpha = ch == 3;
            // Alpha has the same control fields as colour nine bits higher, so one shift lets the
            // same tests serve both.
            const uint32_t m = alpha ? textureMode >> 21 : textureMode >> 12;
            const int32_t local = static_cast<int32_t>(Byte(texel, ch));
            // The other input is taken as zero, so subtracting local leaves -local. With local =
            // 100 and f = 127 the product is -50, and adding local back gives 50.
            int32_t v = (m & 2) ? -local : 0;
            int32_t f;
            switch ((m >> 2) & 7) {
                case 1: f = local; break;
                case 3: f = la; break;
                case 4: f = detail; break;
                case 5: f = lod & 0xFF; break;
                default: f = 0; break;
            }
            // The factor is reversed when the bit is clear, so all-zero controls mean 255, and f +
            // 1 makes that exactly 256 / 256.
            if (!((m >> 5) & 1)) f = 255 - f;
            v = static_cast<int32_t>(std::floor(v * (f + 1) / 256.0));
            uint32_t add = (m >> 6) & 3;
            if (alpha ? add != 0 : add == 2) v += la;
            if (!alpha && add == 1) v += local;
            uint32_t c = static_cast<uint32_t>(Limit(v, 0, 255));
            if ((textureMode >> (alpha ? 29 : 20)) & 1) c = 255 - c;
            out |= c << (8 * ch);
        }
        return out;
    }

    // --- triangles ---
    void Triangle(uint32_t sign) {
        const int64_t ax = vertex[0], ay = vertex[1], bx = vertex[2], by = vertex[3], cx = vertex[4], cy = vertex[5];
        const int64_t area = static_cast<int64_t>(static_cast<int32_t>(ax - bx)) * static_cast<int32_t>(by - cy) -
                             static_cast<int64_t>(static_cast<int32_t>(ay - by)) * static_cast<int32_t>(bx - cx);
        // The sign given with the command must match the winding that the vertices have. A
        // mismatch or an empty area draws nothing and leaves the start values alone.
        if (area == 0 || (area < 0) != (sign != 0)) return;
        if (colorPath & (1u << 26)) {
            // Moves the starts from vertex A to the centre of its pixel, as Span steps in whole
            // pixels from there. For ax = 44 (2.75 pixels) dx is -4, a quarter pixel back. The
            // result is stored, so a later draw without fresh starts builds on it.
            const int64_t dx = 8 - (ax & 15), dy = 8 - (ay & 15);
            for (int k = 0; k < 5; ++k)
                fbi[0][k] = static_cast<int32_t>(
                    fbi[0][k] + ((static_cast<int64_t>(fbi[2][k]) * dy + static_cast<int64_t>(fbi[1][k]) * dx) >> 4));
            for (int64_t* p : {w, ts, tt, tw}) p[0] += (p[2] * dy + p[1] * dx) >> 4;
        }
        const bool textured = colorPath & (1u << 27);
        int32_t lod = 0;
        if (textured) {
            double sx = static_cast<double>(ts[1]), tx = static_cast<double>(tt[1]);
            double sy = static_cast<double>(ts[2]), ty = static_cast<double>(tt[2]);
            double d = std::max(sx * sx + tx * tx, sy * sy + ty * ty);
            if (d >= 0) {
                uint64_t b = std::bit_cast<uint64_t>(d);
                // The gradients carry a factor of 2^32 and their squares 2^64, so the exponent
                // bias is 1023 + 64 = 1087. Two texels per pixel give 2^66, hence (256 * 2) / 2 =
                // 256, level 1.
                lod = (256 * (static_cast<int32_t>(b >> 52) - 1087) + LogFraction(b)) / 2;
            }
        }
        // Vertices by height; a tie keeps the earlier one on top.
        struct P {
            int64_t x, y;
        } v[3] = {{ax, ay}, {bx, by}, {cx, cy}};
        P top = v[0], mid = v[1], bot = v[2];
        if (mid.y < top.y) std::swap(top, mid);
        if (bot.y < mid.y) std::swap(mid, bot);
        if (mid.y < top.y) std::swap(top, mid);
        uint64_t total = 0;
        if (bot.y != top.y) {
            // Covers lines whose centre lies from the top vertex up to but not on the bottom one.
            // A centre at y = 40 belongs to the triangle starting there and not to the one ending
            // there, so shared edges are drawn once.
            for (int64_t line = CeilDiv(top.y - 8, 16), n = 0; line < CeilDiv(bot.y - 8, 16) && n < 4096; ++line) {
                const int64_t yc = 16 * line + 8;
                auto edge = [&](P a, P b) {
                    // First pixel whose centre is on or right of the edge, in exact integers.
                    // Callers pass a higher vertex first, which keeps the divisor positive.
                    return CeilDiv((a.x - 8) * (b.y - a.y) + (b.x - a.x) * (yc - a.y), 16 * (b.y - a.y));
                };
                // The choice by yc also avoids a flat edge: yc < mid.y implies mid lies below top,
                // and otherwise bot lies below mid.
                int64_t xa = edge(top, bot), xb = yc < mid.y ? edge(top, mid) : edge(mid, bot);
                int64_t x0 = std::min(xa, xb), x1 = std::max(xa, xb);
                if (x0 >= x1) continue;
                ++n;
                total += static_cast<uint64_t>(x1 - x0);
                Span(static_cast<int32_t>(line), static_cast<int32_t>(x0), static_cast<int32_t>(x1), lod, textured);
                // Advances by the full width, clipped pixels included, and after Span, which
                // starts from the old value and rotates its own copy.
                if (!(fbzMode & (1u << 12))) stipple = std::rotl(stipple, static_cast<int>((x1 - x0) & 31));
            }
        }
    }

    // Draws pixels xs up to but not including xe of one line. Clipping moves x0 and x1, but
    // gradients are still measured from vertex A, so a clipped span keeps its colours.
    void Span(int32_t line, int32_t xs, int32_t xe, int32_t lod, bool textured) {
        const int64_t y = (fbzMode & (1u << 17)) ? static_cast<int64_t>(y_origin) - line : line;
        pixels_in += static_cast<uint32_t>(xe - xs);
        int64_t x0 = xs, x1 = xe;
        if (fbzMode & 1) {
            // The clip test uses the row after any flip, not the line within the triangle.
            if (y < static_cast<int64_t>((clipY >> 16) & 0x3FF) || y >= static_cast<int64_t>(clipY & 0x3FF)) return;
            x0 = std::max<int64_t>(x0, (clipLR >> 16) & 0x3FF);
            x1 = std::min<int64_t>(x1, clipLR & 0x3FF);
        }
        const int bufsel = (fbzMode >> 14) & 3;
        if (bufsel >= 2 || y < 0) return;
        const uint64_t row = static_cast<uint64_t>(y) * kRow + static_cast<uint64_t>(bufsel) * kBufferWords;
        if (row >= kWords) return;
        const uint64_t arow = static_cast<uint64_t>(y) * kRow + 2 * kBufferWords;
        x0 = std::max<int64_t>(x0, 0);
        x1 = std::min<int64_t>(std::max<int64_t>(x1, 0), static_cast<int64_t>(kWords - row));
        // Aux rows run out before colour rows do: from row 679, 2 * 307,200 + 679 * 640 exceeds
        // the memory. Such spans use scratch, and the limit of 4096 pixels is its size.
        const bool real_aux = arow < kWords;
        if (real_aux)
            x1 = std::min<int64_t>(x1, static_cast<int64_t>(kWords - arow));
        else
            x1 = std::min<int64_t>(x1, x0 + 4096);
        if (x0 >= x1) return;
        uint32_t st = stipple;
        // Skips the bits of pixels clipped on the left, so the pattern stays aligned with the
        // unclipped span.
        if (!(fbzMode & (1u << 12))) st = std::rotl(st, static_cast<int>((x0 - xs) & 31));
        // Whole-pixel distance from vertex A. The arithmetic shift rounds negative coordinates
        // down.
        const int32_t ddx = static_cast<int32_t>(x0) - (vertex[0] >> 4), ddy = line - (vertex[1] >> 4);
        // S, T, W: the span start converted to double, then stepped by the
        // double x gradients pixel by pixel.
        auto at = [&](const int64_t* q) {
            return static_cast<double>(
                static_cast<int64_t>(static_cast<uint64_t>(q[0]) +
                                     static_cast<uint64_t>(static_cast<int64_t>(ddy)) * static_cast<uint64_t>(q[2]) +
                                     static_cast<uint64_t>(static_cast<int64_t>(ddx)) * static_cast<uint64_t>(q[1])));
        };
        double S = at(ts), T = at(tt), W = at(tw);
        // S, T and W step in the loop header so that a pixel rejected by continue still advances
        // them.
        for (int64_t x = x0; x < x1;
             ++x, S += static_cast<double>(ts[1]), T += static_cast<double>(tt[1]), W += static_cast<double>(tw[1])) {
            const int32_t n = static_cast<int32_t>(x - x0);
            // Parameters at this pixel: the span start by multiplication,
            // then n steps (32-bit wrapping for the colours and Z).
            int32_t p[5];
            for (int k = 0; k < 5; ++k)
                p[k] = static_cast<int32_t>(static_cast<uint32_t>(fbi[0][k]) +
                                            static_cast<uint32_t>(ddy) * static_cast<uint32_t>(fbi[2][k]) +
                                            static_cast<uint32_t>(ddx + n) * static_cast<uint32_t>(fbi[1][k]));
            const uint64_t wv = static_cast<uint64_t>(w[0]) +
                                static_cast<uint64_t>(static_cast<int64_t>(ddy)) * static_cast<uint64_t>(w[2]) +
                                static_cast<uint64_t>(static_cast<int64_t>(ddx) + n) * static_cast<uint64_t>(w[1]);
            uint16_t& aux = real_aux ? fb[arow + static_cast<uint64_t>(x)] : scratch[static_cast<size_t>(x - x0)];
            uint16_t& dst = fb[row + static_cast<uint64_t>(x)];
            if (fbzMode & 4) {
                bool on;
                if (fbzMode & (1u << 12)) {
                    // The 32 bits form 4 rows of 8 columns, leftmost pixel in the highest bit of
                    // its byte: x = 0, y = 1 reads bit 15.
                    on = (st >> ((y & 3) * 8 + (7 - (x & 7)))) & 1;
                } else {
                    on = st >> 31;
                    // Rotates before the pixel can be dropped, so a bit is used up whatever the
                    // later tests decide.
                    st = std::rotl(st, 1);
                }
                if (!on) continue;
            }
            const bool fog_on = fogMode & 1;
            const bool table_fog = fog_on && !(fogMode & 0x38);
            // Worked out for either user, W depth or table fog, and kept without the depth bias,
            // which Fog applies for itself.
            const uint32_t wf = ((fbzMode & 8) || table_fog) ? WFloat(wv) : 0;
            int32_t depth = (fbzMode & 8) ? static_cast<int32_t>(wf) : static_cast<int32_t>(DepthOfZ(p[4]));
            if (fbzMode & (1u << 16))
                depth = Limit(depth + static_cast<int16_t>(zaColor & 0xFFFF), 0, 0xFFFF);
            else
                depth &= 0xFFFF;
            const uint32_t zfunc = (fbzMode >> 5) & 7;
            if ((fbzMode & 16) && zfunc != 7) {
                // Bit 20 swaps in the constant for the comparison only; the pixel's own depth is
                // still what gets stored below.
                uint32_t value = (fbzMode & (1u << 20)) ? (zaColor & 0xFFFF) : static_cast<uint32_t>(depth);
                if (!Compare(zfunc, value, aux)) {
                    ++zfunc_fail;
                    continue;
                }
            }
            uint32_t texel = 0;
            if (textured) {
                if (trexInit1 & (1u << 18)) {
                    texel = 0x11;
                } else {
                    texel = Sample(S, T, W, static_cast<double>(ts[1]), static_cast<double>(tt[1]),
                                   static_cast<double>(tw[1]), static_cast<double>(ts[2]), static_cast<double>(tt[2]),
                                   static_cast<double>(tw[2]), lod, x, y);
                }
            }
            const uint32_t ir = Clamp8(p[0]), ig = Clamp8(p[1]), ib = Clamp8(p[2]), ia = Clamp8(p[3]);
            uint32_t colour;
            // Combine has already counted the failure, so nothing is added here.
            if (!Combine(ir, ig, ib, ia, texel, p[4], &colour)) continue;
            if ((alphaMode & 1) && !Compare((alphaMode >> 1) & 7, colour >> 24, alphaMode >> 24)) {
                ++afunc_fail;
                continue;
            }
            // Kept because one destination factor of Blend uses the colour as it was before fog.
            const uint32_t before_fog = colour;
            if (fog_on) colour = Fog(colour, wf, p[4], ia);
            if (alphaMode & 16) colour = Blend(colour, before_fog, dst, aux, static_cast<int>(x), static_cast<int>(y));
            if (fbzMode & 0x200)
                dst = static_cast<uint16_t>(DitherValue(static_cast<int>(x), static_cast<int>(y), colour));
            // The aux buffer holds either alpha or depth; bit 18 decides, and Blend reads it by
            // the same bit.
            if (fbzMode & 0x400)
                aux = static_cast<uint16_t>((fbzMode & (1u << 18)) ? (colour >> 24) : static_cast<uint32_t>(depth));
            ++pixels_out;
        }
    }

    // Mixes iterated, texture and constant colours into out. Returns false, with out untouched and
    // the failure counted, when the chroma key or the alpha mask rejects the pixel; both look at
    // the selected input before any mixing.
    bool Combine(uint32_t ir, uint32_t ig, uint32_t ib, uint32_t ia, uint32_t texel, int32_t z, uint32_t* out) {
        const uint32_t cp = colorPath;
        const uint32_t iter = ir << 16 | ig << 8 | ib;
        const uint32_t choices[4] = {iter, texel & 0xFFFFFF, color1 & 0xFFFFFF, 0};
        const uint32_t other = choices[cp & 3];
        if ((fbzMode & 2) && other == (chromaKey & 0xFFFFFF)) {
            ++chroma_fail;
            return false;
        }
        const uint32_t alphas[4] = {ia, texel >> 24, color1 >> 24, 0};
        const uint32_t oa = alphas[(cp >> 2) & 3];
        if ((fbzMode & (1u << 13)) && !(oa & 1)) {
            ++afunc_fail;
            return false;
        }
        // A shortcut with the same result as the steps below: with these bits clear nothing is
        // subtracted or added and the factor is 256 / 256.
        if (((cp >> 8) & 0x3FFFF) == 0) {
            *out = oa << 24 | other;
            return true;
        }
        // With bit 7 set, the top bit of the texel's alpha picks the local colour pixel by pixel.
        const bool use_c0 = (cp & 0x80) ? (texel >> 31) != 0 : (cp & 0x10) != 0;
        const uint32_t local = use_c0 ? (color0 & 0xFFFFFF) : iter;
        const uint32_t locals[4] = {ia, color0 >> 24, (DepthOfZ(z) >> 8) & 0xFF, 0};
        const uint32_t la = locals[(cp >> 5) & 3];
        const uint32_t ta = texel >> 24;
        uint32_t rgb = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t o = static_cast<int32_t>(Byte(other, ch)), l = static_cast<int32_t>(Byte(local, ch));
            const uint32_t mf[8] = {0, static_cast<uint32_t>(l), oa, la, ta, 0, 0, 0};
            int32_t f = static_cast<int32_t>(mf[(cp >> 10) & 7]);
            if (!(cp & (1u << 13))) f = 255 - f;
            // Computes (other - local) * factor and may then add local, which is a linear mix. For
            // o = 200, l = 100 and f = 127 that is 50 + 100 = 150.
            int32_t v = ((cp & 0x100) ? 0 : o) - ((cp & 0x200) ? l : 0);
            v = static_cast<int32_t>(std::floor(v * (f + 1) / 256.0));
            const uint32_t add = (cp >> 14) & 3;
            if (add == 1) v += l;
            if (add == 2) v += static_cast<int32_t>(la);
            uint32_t c = static_cast<uint32_t>(Limit(v, 0, 255));
            if (cp & (1u << 16)) c = 255 - c;
            rgb |= c << (8 * ch);
        }
        const uint32_t af_choices[8] = {0, la, oa, la, ta, 0, 0, 0};
        int32_t f = static_cast<int32_t>(af_choices[(cp >> 19) & 7]);
        if (!(cp & (1u << 22))) f = 255 - f;
        int32_t a =
            ((cp & (1u << 17)) ? 0 : static_cast<int32_t>(oa)) - ((cp & (1u << 18)) ? static_cast<int32_t>(la) : 0);
        a = static_cast<int32_t>(std::floor(a * (f + 1) / 256.0));
        // Either add bit adds the local alpha, unlike colour, where the two values choose
        // different terms.
        if ((cp >> 23) & 3) a += static_cast<int32_t>(la);
        uint32_t ac = static_cast<uint32_t>(Limit(a, 0, 255));
        if (cp & (1u << 25)) ac = 255 - ac;
        *out = ac << 24 | rgb;
        return true;
    }

    // Alpha passes through unchanged. Bit 32 adds the fog colour outright; the other modes first
    // find a factor and then move the colour towards the fog.
    uint32_t Fog(uint32_t colour, uint32_t wf, int32_t z, uint32_t ia) const {
        uint32_t out = colour & 0xFF000000u;
        if (fogMode & 32) {
            for (int ch = 0; ch < 3; ++ch) {
                int32_t base = (fogMode & 4) ? 0 : static_cast<int32_t>(Byte(colour, ch));
                out |= static_cast<uint32_t>(Limit(static_cast<int32_t>(Byte(fogColor, ch)) + base, 0, 255))
                       << (8 * ch);
            }
            return out;
        }
        int32_t f;
        if (fogMode & 16) {
            f = static_cast<int32_t>((DepthOfZ(z) >> 8) & 0xFF);
        } else if (fogMode & 8) {
            f = static_cast<int32_t>(ia);
        } else {
            int32_t wv = static_cast<int32_t>(wf);
            if (fbzMode & (1u << 16)) wv = Limit(wv + static_cast<int16_t>(zaColor & 0xFFFF), 0, 0xFFFF);
            int i = std::min(wv >> 10, 63);  // the W float 0x10000 uses the last entry
            // A register holds two entries, the odd one in its upper half. For wv = 0x1600, i = 5
            // reads the upper half of fogTable[2].
            uint32_t reg = fogTable[i / 2];
            int32_t blend = static_cast<int32_t>((i & 1) ? Byte(reg, 3) : Byte(reg, 1));
            int32_t delta = static_cast<int32_t>((i & 1) ? Byte(reg, 2) : Byte(reg, 0));
            // Delta has two fraction bits and is weighted by the eight bits below the index. For
            // 0x1600 these are 0x80, halfway, so delta / 8 is added.
            f = blend + ((delta * ((wv >> 2) & 0xFF)) >> 10);
        }
        f += 1;
        for (int ch = 0; ch < 3; ++ch) {
            int32_t base = (fogMode & 4) ? 0 : static_cast<int32_t>(Byte(colour, ch));
            int32_t fc = (fogMode & 2) ? 0 : static_cast<int32_t>(Byte(fogColor, ch));
            // Moves from base towards fc: 200 towards 100 with f = 128 gives 200 - 50 = 150. Table
            // entries can push f above 256, so the result is clamped.
            int32_t c = base + static_cast<int32_t>(std::floor((fc - base) * f / 256.0));
            out |= static_cast<uint32_t>(Limit(c, 0, 255)) << (8 * ch);
        }
        return out;
    }

    uint32_t Blend(uint32_t src, uint32_t before_fog, uint16_t dst, uint16_t aux, int x, int y) const {
        static const int k4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        static const int k2[16] = {8, 10, 8, 10, 11, 9, 11, 9, 8, 10, 8, 10, 11, 9, 11, 9};
        uint32_t r5 = dst >> 11, g6 = (dst >> 5) & 63, b5 = dst & 31;
        int32_t cd[3] = {static_cast<int32_t>(b5 << 3 | b5 >> 2), static_cast<int32_t>(g6 << 2 | g6 >> 4),
                         static_cast<int32_t>(r5 << 3 | r5 >> 2)};  // blue, green, red
        if ((fbzMode & 0x100) && (fbzMode & (1u << 19))) {
            // Adds back the complement of the threshold used when the stored pixel was dithered.
            // The matrices and the x and y indexing must stay the same as in DitherValue.
            int d = 15 - ((fbzMode & 0x800) ? k2 : k4)[(y & 3) * 4 + (x & 3)];
            cd[2] += d >> 1;
            cd[0] += d >> 1;
            cd[1] += d >> 2;
        }
        // The aux word is an alpha only when bit 18 says so; otherwise the destination counts as
        // opaque.
        const int32_t ad = (fbzMode & (1u << 18)) ? (aux & 0xFF) : 255;
        const int32_t as = static_cast<int32_t>(src >> 24);
        uint32_t out = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t cs = static_cast<int32_t>(Byte(src, ch)), cpf = static_cast<int32_t>(Byte(before_fog, ch));
            // Factors are scaled so that 256 is one. Entry 2 is the other side's colour:
            // destination here, source in the table below. Entry 15 also differs between the two.
            const int32_t src_factor[16] = {0,
                                            as + 1,
                                            cd[ch] + 1,
                                            ad + 1,
                                            256,
                                            256 - as,
                                            256 - cd[ch],
                                            256 - ad,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            std::min(as, 256 - ad) + 1};
            const int32_t dst_factor[16] = {0, as + 1, cs + 1, ad + 1, 256, 256 - as, 256 - cs, 256 - ad,
                                            0, 0,      0,      0,      0,   0,        0,        cpf + 1};
            // With as = 127, factor 1 for the source is 128 and factor 5 for the destination is
            // 129, so cs = 200 over cd = 100 gives 38500 >> 8 = 150.
            int32_t v = (dst_factor[(alphaMode >> 12) & 15] * cd[ch] + src_factor[(alphaMode >> 8) & 15] * cs) >> 8;
            out |= static_cast<uint32_t>(Limit(v, 0, 255)) << (8 * ch);
        }
        // For alpha just factor 4, one, has an effect; other values count as zero. The sum is
        // capped at 255.
        int32_t a = (((alphaMode >> 20) & 15) == 4 ? ad : 0) + (((alphaMode >> 16) & 15) == 4 ? as : 0);
        return static_cast<uint32_t>(std::min(a, 255)) << 24 | out;
    }
};
