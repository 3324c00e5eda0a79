#pragma once
// The Voodoo's pixel pipeline: triangle spans, the span rasteriser with its
// depth, combine, fog, blending and dithering stages, the fast fill and the
// linear-frame-buffer pixel writers. It draws into the board's frame-buffer
// memory and counts into the board's pixel counters.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

struct VoodooStats;
namespace voodoo_sampling {
struct TexelPosition;
}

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

// The commands of the render workers' ring. A command starts with the header
// word kind | (length << 8), the length counting the header.
enum VoodooCommandKind : uint32_t {
    kVoodooWrap = 0,          // filler up to the ring's end
    kVoodooState = 1,         // flags, render state, TMU state, decode table
    kVoodooTriangle = 2,      // triangle record, then Ax, Ay, Bx, By, Cx, Cy
    kVoodooFastfill = 3,      // none
    kVoodooLfbRun = 4,        // base, first x, y, mask, n, n colours, n depths
    kVoodooLfbPixel = 5,      // base, x, y, colour, depth, pass
    kVoodooTextureWrite = 6,  // byte address, data, count | 16-bit << 8
    kVoodooClearStats = 7,    // none
};

class VoodooRenderer {
public:
    static constexpr int kMaxSpans = 4096;
    static constexpr uint32_t kRingWords = 1u << 20;  // 4 MB
    static constexpr uint32_t kRunPixels = 64;

    VoodooRenderer();
    ~VoodooRenderer();
    VoodooRenderer(const VoodooRenderer&) = delete;
    VoodooRenderer& operator=(const VoodooRenderer&) = delete;

    // --- render workers ---
    // Workers Start runs: -1 asks the host (two with more than three
    // hardware threads, else one); 0, 1 or 2 force that many (0 keeps
    // drawing inline).
    int worker_override = -1;
    bool threaded = false;
    // Texture memory and its page bytes as WriteTexture stores them.
    uint8_t* texture_store = nullptr;
    uint8_t* texture_pages = nullptr;

    void Start();
    void Stop();
    // Room for one command of n words (header included); the words after the
    // header are returned for the caller to fill before Publish (n).
    uint32_t* AllocCommand(uint32_t kind, uint32_t n);
    void Publish(uint32_t n);
    void WaitForRoom(uint64_t n);
    void FlushLfbRun();
    // Returns once the workers have executed everything published, with the
    // second renderer's counters and dirty pages merged into the board's.
    void Sync();
    static void WorkerLoop(VoodooRenderer* owner, VoodooRenderer* renderer, std::atomic<uint64_t>* read_position);
    void WriteTexture(uint32_t address, uint32_t data, uint32_t count, bool wide);
    // A direct LFB pixel joining the pixel run (workers only).
    void QueueLfbPixel(uint32_t base, int32_t x, int32_t y, uint32_t colour, uint16_t depth, uint32_t mask);
    // After the board rewrote texture memory (reset, state load): the second
    // renderer's copy is filled again and its counters are zeroed.
    void RefreshWorkerCopies();
    int WorkerCount() const { return threaded ? (second ? 2 : 1) : 0; }
    uint64_t WritePosition() const { return write_position; }
    const uint32_t* Ring() const { return ring.get(); }
    // Runs one command on this renderer (the worker's step, exposed so that
    // the board's commands can be checked without threads).
    void Execute(const uint32_t* command);

    // Memories and counters it draws into (wired by the board).
    uint16_t* fb = nullptr;
    uint32_t fb_words = 0;
    VoodooStats* stats = nullptr;
    uint8_t* fb_dirty_pages = nullptr;
    // Written by the drawing worker as it goes: kept off the line of
    // `threaded`, which the emulation thread reads for every command.
    alignas(64) bool fb_dirty = false;
    uint32_t line_mask = 0;
    uint32_t line_parity = 0;

    // Derived settings of the current render state.
    bool combine_active = false;
    bool need_iterated_rgb = false;
    bool need_iterated_alpha = false;
    bool need_wfloat = false;
    uint8_t dither_mode = 0;
    bool standard_blend = false;
    // 0: the alpha is the other alpha; 1: the local alpha; 2: the general
    // alpha combine.
    uint8_t alpha_combine_mode = 0;
    // The colour combine's fields of fbzColorPath, decoded once per state:
    // factor selects 5-7 as 0, the add select 3 as 0, reverse blend and
    // invert as masks to exclusive-or with.
    struct CombineFields {
        uint8_t rgbselect = 0, aselect = 0;
        uint8_t localselect = 0;  // 0: iterated, 1: color0, 2: by the texel's alpha bit 7
        uint8_t alpha_localselect = 0;
        bool zero_other = false, sub_local = false;
        uint8_t mselect = 0, add = 0;
        uint32_t reverse_mask = 0, invert_mask = 0;
        bool a_zero_other = false, a_sub_local = false, a_add = false;
        uint8_t a_mselect = 0;
        uint32_t a_reverse_mask = 0, a_invert_mask = 0;
    } combine;

    // Span rasterisers: slot = 8 x G + 4 x D + 2 x B + F, where G is the
    // texture filter and colour path, D depth tested or written, B blending
    // and F fog. Slots without a specialised rasteriser hold the generic one.
    // A rasteriser draws a triangle's spans in order, the stipple given
    // being the triangle's.
    using SpanRasterizer = void (VoodooRenderer::*)(const VoodooRenderState&, const VoodooTriangleParams&,
                                                    const VoodooSpan*, int, uint32_t);
    static constexpr int kRasterizerSlots = 72;
    SpanRasterizer rasterizers[kRasterizerSlots];
    SpanRasterizer rasterizer = &VoodooRenderer::RasterizeSpans;
    int rasterizer_slot = -1;  // the slot chosen by the last render state, -1 when none serves it
    // Draws every state with the generic rasteriser in its form that reads
    // every mode per pixel (the specialised ones and the generic forms are
    // checked against it).
    bool force_generic = false;
    // Runs of pixels whose state the wide path serves (textured, replace or
    // modulate, no stipple, fog or blending, depth from Z) are drawn eight
    // at a time with AVX2 when the host has it; every pixel equals the
    // pixel-by-pixel path, which tests compare by clearing this.
    bool wide_pixels = HostHasWidePixels();
    static bool HostHasWidePixels();
    uint64_t wide_runs = 0;  // runs drawn by the wide path
    // The form the generic rasteriser runs for the current state: the
    // texture filter and the colour path, when they are replace or modulate,
    // decided once per render state rather than per pixel; depth, blending
    // and fog stay run-time choices.
    SpanRasterizer generic_form = &VoodooRenderer::RasterizeSpanWith<kAny, kAny, kAny, kAny, kAny>;
    static SpanRasterizer GenericForm(const VoodooRenderState& rs, const VoodooTmuState* tmu);
    static int SelectRasterizer(const VoodooRenderState& rs, const VoodooTmuState* tmu);
    static bool IsSpecialisedSlot(int slot);

    // The texture unit's state and memory the sampler reads (null: none).
    const VoodooTmuState* tmu_state = nullptr;
    const uint8_t* texture_memory = nullptr;

    void ApplyRenderState(const VoodooRenderState& rs, const VoodooTmuState* tmu);
    // Cuts a triangle (12.4 vertices) into at most kMaxSpans spans; the
    // pixel total is the sum of the span lengths. With `spans` null it only
    // counts.
    static int WalkTriangle(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy, VoodooSpan* spans,
                            uint64_t* pixels);
    void DrawSpans(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan* spans, int count);
    void RasterizeSpan(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan& span,
                       uint32_t stipple);
    // The generic rasteriser over a triangle's spans.
    void RasterizeSpans(const VoodooRenderState& rs, const VoodooTriangleParams& tri, const VoodooSpan* spans,
                        int count, uint32_t stipple);
    // The span pipeline with some modes fixed: each parameter is kAny (read
    // at run time) or one fixed choice.
    static constexpr int kAny = 0;
    static constexpr int kTexNone = 1, kTexPoint = 2, kTexBilinear = 3;  // texture
    static constexpr int kReplace = 1, kModulate = 2;                    // colour path
    static constexpr int kOff = 1, kOn = 2;                              // depth, blend, fog
    template <int Tex, int Path, int Depth, int Blend, int Fog>
    [[gnu::flatten]] void RasterizeSpanWith(const VoodooRenderState& rs, const VoodooTriangleParams& tri,
                                            const VoodooSpan* spans, int count, uint32_t stipple);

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
    // AlphaBlend with the source factor fixed to alpha and the destination
    // factor to one minus alpha.
    uint32_t AlphaBlendStandard(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst, uint16_t aux,
                                int32_t x, int32_t y) const;
    template <bool Standard>
    uint32_t AlphaBlendWith(const VoodooRenderState& rs, uint32_t src, uint32_t prefog, uint16_t dst, uint16_t aux,
                            int32_t x, int32_t y) const;
    // The alpha half of the colour combine.
    static uint32_t LocalAlpha(uint32_t color_path, uint32_t color0, uint32_t iterated, int32_t z);
    static uint32_t CombineAlpha(uint32_t color_path, uint32_t other_a, uint32_t local_a, uint32_t texel_a);
    uint16_t DitherPixel(uint32_t fbz_mode, int32_t x, int32_t y, uint32_t argb) const;

    // One texel for a pixel: level of detail, mip level, point or bilinear
    // fetch, decode and the texture unit's combine.
    static uint32_t SampleTexture(const VoodooTmuState& ts, const uint8_t* memory, const VoodooTexCoords& c,
                                  int32_t triangle_lod, int32_t x, int32_t yb);
    // Filter 0 follows textureMode's filter bits; 1 is always point and 2
    // always bilinear sampling (for states whose two filter bits agree).
    template <int Filter>
    static uint32_t SampleTextureWith(const VoodooTmuState& ts, const uint8_t* memory, const VoodooTexCoords& c,
                                      int32_t triangle_lod, int32_t x, int32_t yb);
    // The fetch, filter and combine half of SampleTextureWith, from the
    // coordinates and level of detail that voodoo_sampling::Locate gives;
    // `kind` is voodoo_sampling::FetchKind of the state.
    template <int Filter>
    static uint32_t FetchTexel(const VoodooTmuState& ts, const uint8_t* memory, voodoo_sampling::TexelPosition p,
                               int kind);
    // 256 x the base-2 logarithm of v from its IEEE bit pattern (v > 0, finite, normal).
    static int32_t Log2Fixed(double v);
    static uint32_t ComputeWFloat(uint64_t w);
    static bool CompareFunction(uint32_t function, uint32_t value, uint32_t reference);
    void MarkDirty(const uint16_t* p, uint32_t count);

    static const uint8_t kDither4x4[16];
    static const uint8_t kDither2x2[16];

private:
    void ReleaseWorkers();

    // Worker copies from the last State command.
    VoodooRenderState state_copy;
    VoodooTmuState tmu_copy;
    uint32_t table_copy[256] = {};
    bool tmu_present = false;
    std::unique_ptr<VoodooSpan[]> worker_spans;

    // Each side's often-written words on cache lines of their own, so that
    // one thread's writes do not take lines away from the other: the
    // producer's write position, the published position, each worker's
    // read position; the flags, written only when a thread goes to sleep,
    // share one line.
    std::unique_ptr<uint32_t[]> ring;
    alignas(64) uint64_t write_position = 0;
    // The oldest read position the producer last read: positions only
    // grow, so while it leaves room the workers' lines need not be read.
    uint64_t oldest_seen = 0;
    alignas(64) std::atomic<uint64_t> published{0};
    struct alignas(64) ReadPosition {
        std::atomic<uint64_t> value{0};
    };
    ReadPosition read_positions[2];
    alignas(64) std::atomic<uint32_t> waiting_workers{0};
    std::atomic<bool> producer_waiting{false};
    // The read position the blocked producer needs every worker to reach.
    std::atomic<uint64_t> room_target{0};
    std::atomic<bool> stop{false};
    alignas(64) std::mutex lock;
    std::condition_variable work_condition;
    std::condition_variable room_condition;
    std::thread threads[2];

    // Pixel run of direct LFB writes.
    uint32_t run_base = 0;
    int32_t run_x = 0;
    int32_t run_y = 0;
    uint32_t run_mask = 0;
    uint32_t run_count = 0;
    uint32_t run_colours[kRunPixels] = {};
    uint16_t run_depths[kRunPixels] = {};

    // The odd-line renderer with its private texture copy, page arrays and
    // counters.
    std::unique_ptr<VoodooRenderer> second;
    std::unique_ptr<uint8_t[]> second_texture;
    std::unique_ptr<uint8_t[]> second_fb_pages;
    std::unique_ptr<uint8_t[]> scratch_texture_pages;
    std::unique_ptr<VoodooStats> second_stats;

    uint8_t dither_tables[3][4][4][512];
    uint32_t rgb565_to_argb[65536];
    uint16_t aux_scratch[4096] = {};
};
