#pragma once
// The Voodoo's pixel pipeline: triangle spans, the span rasteriser with its
// depth, combine, fog, blending and dithering stages, the fast fill and the
// linear-frame-buffer pixel writers. It draws into the board's frame-buffer
// memory and counts into the board's pixel counters.

#include <cstdint>

struct VoodooStats;

// The mode registers every drawing command uses, packed by the board.
struct VoodooRenderState {
    uint32_t fbzColorPath = 0;
    uint32_t fogMode = 0;
    uint32_t alphaMode = 0;
    uint32_t fbzMode = 0;
    uint32_t lfbMode = 0;
    uint32_t color0 = 0;
    uint32_t color1 = 0;
    uint32_t chromaKey = 0;
    uint32_t fogColor = 0;
    uint32_t zaColor = 0;
    int32_t clip_left = 0;
    int32_t clip_right = 0;
    int32_t clip_low_y = 0;
    int32_t clip_high_y = 0;
    uint32_t draw_base = 0;  // word offsets; all ones: no such buffer
    uint32_t aux_base = 0;
    uint32_t row_pixels = 0;
    uint32_t y_origin = 0;
    uint8_t textures_enabled = 0;
    uint8_t send_tmu_config = 0;
    uint8_t fog_blend[64] = {};
    uint8_t fog_delta[64] = {};
};

// One triangle's start values and gradients.
struct VoodooTriangleParams {
    int32_t ax = 0;
    int32_t ay = 0;
    int32_t start[5] = {};  // R, G, B, A (12.12) and Z (20.12)
    int32_t dx[5] = {};
    int32_t dy[5] = {};
    int64_t w_start = 0;  // FBI W, 32 fraction bits
    int64_t w_dx = 0;
    int64_t w_dy = 0;
    int64_t tmu_start[3] = {};  // S, T, W of the texture unit
    int64_t tmu_dx[3] = {};
    int64_t tmu_dy[3] = {};
    int32_t lod = 0;
    uint32_t stipple = 0;
};

// The texture unit's sampling state, derived from its registers.
struct VoodooTmuState {
    const uint32_t* texel_table = nullptr;  // decode table of the current format
    uint32_t textureMode = 0;
    uint32_t format = 0;
    uint32_t lod_base[9] = {};  // byte addresses of levels 0-8
    uint32_t lod_mask = 511;
    uint32_t s_mask = 255;
    uint32_t t_mask = 255;
    int32_t lod_min = 0;  // 1/256 units
    int32_t lod_max = 0;
    int32_t lod_bias = 0;
    int32_t detail_max = 0;
    int32_t detail_bias = 0;
    int32_t detail_scale = 0;
    uint8_t combine_passthrough = 0;
    uint8_t needs_table = 0;
};

// Texture coordinates and gradients of one pixel, in the 32.32 scale of the
// texture unit's parameters.
struct VoodooTexCoords {
    double s = 0, t = 0, w = 0;
    double dsdx = 0, dtdx = 0, dwdx = 0;
    double dsdy = 0, dtdy = 0, dwdy = 0;
};

struct VoodooSpan {
    int32_t y = 0;
    int32_t x_start = 0;
    int32_t x_end = 0;  // exclusive
};

class VoodooRenderer {
public:
    static constexpr int kMaxSpans = 4096;

    VoodooRenderer();

    // Memories and counters it draws into (wired by the board).
    uint16_t* fb = nullptr;
    uint32_t fb_words = 0;
    VoodooStats* stats = nullptr;
    uint8_t* fb_dirty_pages = nullptr;
    bool fb_dirty = false;
    uint32_t line_mask = 0;
    uint32_t line_parity = 0;

    // Derived settings of the current render state.
    bool combine_active = false;
    bool need_iterated_rgb = false;
    bool need_iterated_alpha = false;
    bool need_wfloat = false;
    uint8_t dither_mode = 0;

    // The texture unit's state and memory the sampler reads (null: none).
    const VoodooTmuState* tmu_state = nullptr;
    const uint8_t* texture_memory = nullptr;

    void ApplyRenderState(const VoodooRenderState& rs, const VoodooTmuState* tmu);
    // Cuts a triangle (12.4 vertices) into at most kMaxSpans spans; the
    // pixel total is the sum of the span lengths.
    static int WalkTriangle(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy, VoodooSpan* spans,
                            uint64_t* pixels);
    void DrawSpans(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan* spans, int count);
    void RasterizeSpan(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan& span,
                       uint32_t stipple);

    void Fastfill(const VoodooRenderState& rs);
    void WriteLfbPixel(const VoodooRenderState& rs, uint32_t base, int32_t x, int32_t y, uint32_t colour,
                       uint16_t depth, uint32_t mask);
    void WriteLfbPixelPipeline(const VoodooRenderState& rs, uint32_t base, int32_t x, int32_t y, uint32_t colour,
                               uint16_t depth, bool pass);

    // The colour stages. CombineColor answers false when the chroma key or
    // the alpha mask rejects the pixel (and counts it).
    bool CombineColor(const VoodooRenderState& rs, uint32_t iterated, uint32_t texel, int32_t z, uint32_t* out);
    static uint32_t ApplyFog(const VoodooRenderState& rs, uint32_t colour, uint32_t wfloat, int32_t z,
                             uint32_t iterated_alpha);
    uint32_t AlphaBlend(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst, uint16_t aux,
                        int32_t x, int32_t y) const;
    uint16_t DitherPixel(uint32_t fbz_mode, int32_t x, int32_t y, uint32_t argb) const;

    // One texel for a pixel: level of detail, mip level, point or bilinear
    // fetch, decode and the texture unit's combine.
    static uint32_t SampleTexture(const VoodooTmuState& ts, const uint8_t* memory, const VoodooTexCoords& c,
                                  int32_t triangle_lod, int32_t x, int32_t yb);
    // 256 x the base-2 logarithm of v from its IEEE bit pattern (v > 0, finite, normal).
    static int32_t Log2Fixed(double v);
    static uint32_t ComputeWFloat(uint64_t w);
    static bool CompareFunction(uint32_t function, uint32_t value, uint32_t reference);
    void MarkDirty(const uint16_t* p, uint32_t count);

    static const uint8_t kDither4x4[16];
    static const uint8_t kDither2x2[16];

private:
    uint8_t dither_tables[3][4][4][512];
    uint32_t rgb565_to_argb[65536];
    uint16_t aux_scratch[4096] = {};
};
