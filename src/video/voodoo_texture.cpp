// The Voodoo's texture mapping unit: registers, decode tables, the level
// bases of texture memory, downloads, and the sampler with its own combine.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/voodoo.h"
#include "video/voodoo_sampler.h"

namespace {

// Decode tables from raw texels to 0xAARRGGBB, filled once by the constructor. Narrow channels are
// widened by repeating their top bits below, so zero stays 0 and full scale reaches 255.
struct StaticTables {
    uint32_t rgb332[256], a8[256], i8[256], ai44[256], zero[256];
    uint32_t rgb565[65536], argb1555[65536], argb4444[65536];

    StaticTables() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t r = (v >> 5) & 7, g = (v >> 2) & 7;
            // Three bits become eight by repetition: 5 (101) gives 160 | 20 | 2 = 182 (10110110).
            auto e3 = [](uint32_t x) { return ((x << 5) | (x << 2) | (x >> 1)) & 0xFF; };
            rgb332[v] = 0xFF000000u | e3(r) << 16 | e3(g) << 8 | (v & 3) * 0x55;
            // The value goes into alpha as well as the three colours, while the next table keeps
            // alpha opaque.
            a8[v] = v * 0x01010101u;
            i8[v] = 0xFF000000u | v * 0x010101u;
            // High nibble to alpha, low nibble to grey: 0xA3 becomes 0xAA333333.
            ai44[v] = ((v >> 4) * 0x11) << 24 | ((v & 15) * 0x11) * 0x010101u;
            zero[v] = 0;
        }
        for (uint32_t v = 0; v < 65536; ++v) {
            uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            rgb565[v] = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
            uint32_t r5 = (v >> 10) & 31, g5 = (v >> 5) & 31;
            argb1555[v] = ((v & 0x8000) ? 0xFF000000u : 0) | ((r5 << 3) | (r5 >> 2)) << 16 |
                          ((g5 << 3) | (g5 >> 2)) << 8 | ((b << 3) | (b >> 2));
            argb4444[v] = ((v >> 12) & 15) * 0x11u << 24 | ((v >> 8) & 15) * 0x11u << 16 |
                          ((v >> 4) & 15) * 0x11u << 8 | (v & 15) * 0x11u;
        }
    }
};

// The tables are built on the first call. C++ guarantees that a local static is initialised once,
// even if two threads arrive together.
const StaticTables& Tables() {
    static const StaticTables tables;
    return tables;
}

// Moves bit 5 into the sign position and shifts back arithmetically: 0x3F gives -1 and 0x20 gives
// -32. Higher bits fall off, so callers need not mask the field.
int32_t SignExtend6(uint32_t v) { return static_cast<int32_t>(v << 26) >> 26; }
int32_t SignExtend9(uint32_t v) { return static_cast<int32_t>(v << 23) >> 23; }

}  // namespace

// Formats 1, 5, 9 and 14 do not get their table here: UpdateDerivedState points them at the NCC
// tables or the palette. Formats without a decoder read as transparent black.
const uint32_t* VoodooTmu::StaticTable(uint32_t format) {
    const StaticTables& t = Tables();
    switch (format) {
        case 0:
        case 8: return t.rgb332;
        case 2: return t.a8;
        case 3:
        case 13: return t.i8;
        case 4: return t.ai44;
        case 10: return t.rgb565;
        case 11: return t.argb1555;
        case 12: return t.argb4444;
        default: return t.zero;
    }
}

void VoodooTmu::Reset() {
    std::memset(regs, 0, sizeof(regs));
    std::memset(s, 0, sizeof(s));
    std::memset(t, 0, sizeof(t));
    std::memset(w, 0, sizeof(w));
    std::memset(palette, 0, sizeof(palette));
    std::fill_n(memory.get(), kMemoryBytes, uint8_t{0});
    std::fill_n(palette_table, 256, 0xFF000000u);
    UpdateNccTable(0);
    UpdateNccTable(1);
    stale = true;
    std::fill_n(page_dirty, 512, uint8_t{1});
}

// Takes coordinates in two forms, fixed point at 8-31 and float at 40-63, and folds both onto the
// same slots. Register 62 becomes 30, which is group 2, item 6, so it sets t[2]. Other accepted
// registers are cut to their width and, except for 199 and 200, make the derived state stale.
void VoodooTmu::WriteRegister(int r, uint32_t value) {
    r &= 0xFF;
    bool is_float = r >= 40 && r <= 63;
    int base = is_float ? r - 32 : r;
    if (base >= 8 && base <= 31) {
        int which = (base - 8) / 8;
        int what = base & 7;
        if (what < 5) return;  // colours and Z belong to the FBI
        int64_t v;
        // Fixed-point S and T carry 18 fraction bits and W carries 30, so factors of 2^14 and 4
        // bring them to 32 alike: 1.0 is 0x40000 in S and 0x40000000 in W, and both end as 2^32.
        // The product is 64 bits wide, so large values do not overflow.
        if (is_float)
            v = Voodoo::FloatToW(value);
        else if (what == 7)
            v = static_cast<int64_t>(static_cast<int32_t>(value)) * 4;
        else
            v = static_cast<int64_t>(static_cast<int32_t>(value)) * 16384;
        if (what == 5) s[which] = v;
        if (what == 6) t[which] = v;
        if (what == 7) w[which] = v;
        // Coordinates are not part of the derived state, so this leaves without marking it stale.
        return;
    }
    switch (r) {
        case 192: regs[r] = value; break;
        case 193: regs[r] = value & 0x0FFFFFFF; break;
        case 194: regs[r] = value & 0x1FFFF; break;
        case 195:
        case 196:
        case 197:
        case 198: regs[r] = value & 0x7FFFF; break;
        // UpdateDerivedState reads neither register, so nothing has to be rebuilt.
        case 199:
        case 200: regs[r] = value; return;
        default:
            if (r >= 205 && r <= 212 && (value & 0x80000000u)) {
                // I and Q writes of the first table with bit 31 load the palette instead.
                uint32_t index = ((value >> 23) & 0xFE) | ((static_cast<uint32_t>(r) - 201) & 1);
                // Bits 24-30 supply index bits 1-7 and the register's parity supplies bit 0.
                // Writing 0x83123456 to register 206 gives 6 | 1, so entry 7 becomes 0x123456.
                palette[index] = value & 0xFFFFFF;
                palette_table[index] = 0xFF000000u | value;
                break;
            }
            if (r >= 201 && r <= 224) {
                regs[r] = value;
                UpdateNccTable(r <= 212 ? 0 : 1);
                break;
            }
            return;
    }
    // Only marks the state. The rebuild waits until it is needed, so a burst of register writes
    // costs one rebuild.
    stale = true;
}

void VoodooTmu::UpdateNccTable(int n) {
    const uint32_t* y = regs + 201 + 12 * n;
    const uint32_t* i_regs = y + 4;
    const uint32_t* q_regs = y + 8;
    for (uint32_t tx = 0; tx < 256; ++tx) {
        int32_t yv = static_cast<int32_t>((y[(tx >> 6) & 3] >> (8 * ((tx >> 4) & 3))) & 0xFF);
        uint32_t iv = i_regs[(tx >> 2) & 3], qv = q_regs[tx & 3];
        int32_t c[3];
        for (int k = 0; k < 3; ++k) {
            int shift = 18 - 9 * k;
            c[k] = std::clamp(yv + SignExtend9(iv >> shift) + SignExtend9(qv >> shift), 0, 255);
        }
        ncc[n][tx] = 0xFF000000u | static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
                     static_cast<uint32_t>(c[2]);
    }
}

// Turns the raw registers into the form used by the sampler and by Download. It must run after a
// register change and before the state is read; the stale flag tracks that.
void VoodooTmu::UpdateDerivedState() {
    stale = false;
    VoodooTmuState& st = state;
    uint32_t mode = regs[192], lod = regs[193], detail = regs[194];
    st.textureMode = mode;
    st.format = (mode >> 8) & 15;
    uint32_t sz = st.format >= 8 ? 1 : 0;
    // Level limits arrive in quarter levels and are kept with eight fraction bits: a field of 5
    // becomes 320, or level 1.25. The upper limit already sits at the right bit position and is
    // capped at level 8.
    st.lod_min = static_cast<int32_t>((lod & 0x3F) << 6);
    st.lod_max = (lod & (1u << 11)) ? 2048 : static_cast<int32_t>(lod & 0xFC0);
    st.lod_bias = SignExtend6(lod >> 12) * 64;
    st.lod_mask = 511;
    // One bit per level, 0 to 8. A split texture holds only the odd levels (170) or only the even
    // ones (341).
    if (lod & (1u << 19)) st.lod_mask = (lod & (1u << 18)) ? 170 : 341;
    // The aspect field halves the shorter side: 2 gives a mask of 63, so 256 by 64 at level 0. Bit
    // 20 says that S is the longer side.
    uint32_t a = 255u >> ((lod >> 21) & 3);
    if (lod & (1u << 20)) {
        st.s_mask = 255;
        st.t_mask = a;
    } else {
        st.s_mask = a;
        st.t_mask = 255;
    }
    switch (st.format) {
        case 1:
        case 9: st.texel_table = ncc[(mode >> 5) & 1]; break;
        case 5:
        case 14: st.texel_table = palette_table; break;
        default: st.texel_table = StaticTable(st.format); break;
    }
    auto size = [&](uint32_t k) -> uint32_t {
        // A level missing from a split texture takes no space, so the next base equals this one.
        if (!((st.lod_mask >> k) & 1)) return 0;
        uint32_t texels = ((st.s_mask >> k) + 1) * ((st.t_mask >> k) + 1);
        // Small levels still occupy four texels. With masks 255 and 31, level 7 is 2 by 1 texels
        // but counts as 4, or 8 bytes in a two-byte format.
        if (k >= 3 && k <= 7) texels = std::max(texels, 4u);
        return texels << sz;
    };
    st.lod_base[0] = (regs[195] * 8) & 0x1FFFFF;
    uint32_t first = 0;
    // With bit 24 set, levels 0 to 3 have their own base registers and only the levels after 3 are
    // chained. Otherwise they all follow from level 0.
    if (lod & (1u << 24)) {
        st.lod_base[1] = ((regs[196] & 0x3FFFF) * 8) & 0x1FFFFF;
        st.lod_base[2] = ((regs[197] & 0x3FFFF) * 8) & 0x1FFFFF;
        st.lod_base[3] = (regs[198] * 8) & 0x1FFFFF;
        first = 3;
    }
    // Each base builds on the one before, so the loop must run upwards. It fills entries up to 8,
    // and the mask wraps addresses at 2 MiB.
    for (uint32_t k = first; k < 8; ++k) st.lod_base[k + 1] = (st.lod_base[k] + size(k)) & 0x1FFFFF;
    st.combine_passthrough =
        ((mode & 0x1C3000) == 0x41000 && (mode & 0x20600000) == 0x200000 && (mode & 0x18000000) != 0) ? 1 : 0;
    // These formats decode through tables held in this object, which change with register writes,
    // unlike the static ones.
    st.needs_table = (st.format == 1 || st.format == 5 || st.format == 9 || st.format == 14) ? 1 : 0;
    st.detail_max = static_cast<int32_t>(detail & 0xFF);
    st.detail_bias = SignExtend6(detail >> 8) * 256;
    st.detail_scale = static_cast<int32_t>((detail >> 14) & 7);
}

// Writes one 32-bit word of texels, directly or through the worker's ring. The offset encodes
// level, row and column, and the level's base and width come from the derived state.
void VoodooTmu::Download(uint32_t offset, uint32_t data, VoodooRenderer* renderer) {
    offset &= 0xFFFFFF;
    if (offset & (3u << 21)) return;
    uint32_t lod_reg = regs[193];
    if (lod_reg & (1u << 25)) data = (data >> 24) | ((data >> 8) & 0xFF00) | ((data << 8) & 0xFF0000) | (data << 24);
    if (lod_reg & (1u << 26)) data = (data >> 16) | (data << 16);
    // A pending register change may move the bases or alter the format, so the state is refreshed
    // before an address is formed.
    if (stale) UpdateDerivedState();
    uint32_t lod = (offset >> 17) & 15;
    // lod_base has entries for levels 0 to 8 only.
    if (lod > 8) return;
    uint32_t t_row = (offset >> 9) & 0xFF;
    uint32_t w = (state.s_mask >> lod) + 1;
    bool wide = state.format >= 8;
    uint32_t a;
    // Bit 31 selects how the column is packed in the offset for one-byte texels. In row 2 of a
    // 256-wide level, a low offset of 8 means column 8 with the bit set and column 4 without it.
    if (!wide)
        a = (regs[192] & 0x80000000u) ? w * t_row + (offset & 0xFC) : w * t_row + ((offset >> 1) & 0xFE);
    else
        a = (w * t_row + ((offset >> 1) & 0xFE)) * 2;
    // A level narrower than the word takes only its own width, so the spare lanes do not overwrite
    // the following row.
    uint32_t count = std::min(wide ? 2u : 4u, w);
    uint32_t address = state.lod_base[lod] + a;
    if (renderer && renderer->threaded) {
        // Texture memory belongs to the first render worker while it runs.
        uint32_t* c = renderer->AllocCommand(kVoodooTextureWrite, 4);
        c[0] = address;
        c[1] = data;
        // Execute unpacks the same layout: the count in the low byte, the texel width in bit 8.
        // The length of 4 passed to the ring includes the header word.
        c[2] = count | (wide ? 0x100u : 0u);
        renderer->Publish(4);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (wide) {
            // Wrapping to an even address keeps the second byte of the texel inside the memory as
            // well.
            uint32_t at = (address + 2 * i) & 0x1FFFFE;
            uint16_t texel = static_cast<uint16_t>(data >> (16 * i));
            memory[at] = static_cast<uint8_t>(texel);
            memory[at + 1] = static_cast<uint8_t>(texel >> 8);
            page_dirty[at >> 12] = 1;
        } else {
            uint32_t at = (address + i) & 0x1FFFFF;
            memory[at] = static_cast<uint8_t>(data >> (8 * i));
            page_dirty[at >> 12] = 1;
        }
    }
}

// --- sampling ---

int32_t VoodooRenderer::Log2Fixed(double v) { return voodoo_sampling::Log2Fixed(v); }

uint32_t VoodooRenderer::SampleTexture(const VoodooTmuState& ts, const uint8_t* memory, const VoodooTexCoords& c,
                                       int32_t triangle_lod, int32_t x, int32_t yb) {
    return SampleTextureWith<0>(ts, memory, c, triangle_lod, x, yb);
}
