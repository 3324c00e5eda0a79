// The Voodoo's drawing rates, through its registers as a driver writes them:
// a textured, bilinear, perspective-correct, depth-tested, modulated scene
// of 640x480 (pixels per second), the fast fill (pixels per second) and
// small textured triangles through FIFO, set-up and rasteriser (triangles
// per second). Each runs inline on the emulation thread (argument 0) and with
// one or two render workers (argument 1 or 2); the timed loop includes
// waiting for the workers to finish what it queued.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "machine_scheduler.h"
#include "video/voodoo.h"

namespace {

uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

struct Rig {
    MachineScheduler sched;
    std::unique_ptr<Voodoo> v = std::make_unique<Voodoo>();

    explicit Rig(int workers) {
        v->Attach(nullptr, &sched, nullptr);
        v->enabled = true;
        v->Reset();
        v->WritePciConfig(0, 0x40, 3);
        v->WriteDword(0x218, 150u << 11);  // 640 x 480 buffers
        v->WriteDword(0x214, 10u << 4);
        Reg(Voodoo::kClipLeftRight, 640);
        Reg(Voodoo::kClipLowYHighY, 480);
        // A 256 x 256 RGB565 texture with all its levels.
        for (uint32_t i = 0; i < VoodooTmu::kMemoryBytes; ++i)
            v->tmu.memory[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        v->renderer->worker_override = workers;
        v->render_thread = workers > 0;
        v->UpdateRenderThread();
    }
    // Every write executes at once, as on a board that keeps up.
    void Reg(int r, uint32_t value) {
        sched.now = v->busy_until + 1;
        v->WriteDword(static_cast<uint32_t>(r) * 4, value);
    }
    void TexturedScene() {
        // textureMode: RGB565, perspective, bilinear both ways, clamp, combine passes the texel.
        Reg(192, 0x08241000u | (10u << 8) | 1 | 2 | 4 | 64 | 128);
        Reg(193, 8u << 6);  // all levels, LOD 0-8
        // Modulate: texel times iterated colour, with the depth test "less" and writes.
        Reg(Voodoo::kFbzColorPath, (1u << 27) | 1 | (1u << 2) | 0x2400 | (1u << 26));
        Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10) | (1u << 4) | (1u << 5) | (1u << 8));
    }
    void Triangle(float ax, float ay, float bx, float by, float cx, float cy) {
        Reg(34, FloatBits(ax));
        Reg(35, FloatBits(ay));
        Reg(36, FloatBits(bx));
        Reg(37, FloatBits(by));
        Reg(38, FloatBits(cx));
        Reg(39, FloatBits(cy));
        Reg(40, FloatBits(200.0f));  // R, G, B
        Reg(41, FloatBits(180.0f));
        Reg(42, FloatBits(160.0f));
        Reg(43, FloatBits(100.0f));   // Z
        Reg(45, FloatBits(0.0f));     // S
        Reg(46, FloatBits(0.0f));     // T
        Reg(47, FloatBits(1.0f));     // W
        Reg(53, FloatBits(0.4f));     // dSdX
        Reg(62, FloatBits(0.4f));     // dTdY
        Reg(55, FloatBits(0.0001f));  // dWdX
        Reg(Voodoo::kFtriangleCmd, 0);
    }
};

void BM_VoodooTexturedScene(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.TexturedScene();
    uint64_t pixels = 0;
    for (auto _ : state) {
        // The depth buffer reset, then two triangles covering the screen.
        rig.Reg(Voodoo::kZaColor, 0xFFFF);
        rig.Reg(Voodoo::kFbzMode, 1u << 10);
        rig.Reg(Voodoo::kFastfillCmd, 0);
        rig.Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10) | (1u << 4) | (1u << 5) | (1u << 8));
        uint32_t before = rig.v->stats.pixels_out;
        rig.Triangle(0, 0, 640, 0, 0, 480);
        rig.Triangle(640, 0, 640, 480, 0, 480);
        rig.v->SyncRenderer();  // a frame ends at the retrace, which waits for the workers
        pixels += rig.v->stats.pixels_out - before;
    }
    state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoodooTexturedScene)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoodooFastFill(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 8));
    rig.Reg(Voodoo::kColor1, 0x00336699);
    for (auto _ : state) {
        rig.Reg(Voodoo::kFastfillCmd, 0);
        rig.v->SyncRenderer();
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 640 * 480 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoodooFastFill)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// About 25 pixels each, walking over the screen, drawn with the modes of
// fbzMode `fbz` and the textured, bilinear, modulated colour path.
void DrawSmallTriangles(benchmark::State& state, uint32_t fbz) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.TexturedScene();
    // The depth buffer starts at the far end, so the depth test passes.
    rig.Reg(Voodoo::kZaColor, 0xFFFF);
    rig.Reg(Voodoo::kFbzMode, 1u << 10);
    rig.Reg(Voodoo::kFastfillCmd, 0);
    rig.Reg(Voodoo::kFbzMode, fbz);
    uint64_t n = 0;
    float x = 0, y = 0;
    for (auto _ : state) {
        rig.Triangle(x, y, x + 7, y, x, y + 7);
        x += 8;
        if (x > 630) {
            x = 0;
            y = y > 460 ? 0 : y + 8;
        }
        // The workers catch up now and then, as at each retrace.
        if ((++n & 1023) == 0) rig.v->SyncRenderer();
    }
    rig.v->SyncRenderer();
    if (rig.v->stats.pixels_out < 20 * n) state.SkipWithError("the triangles drew too few pixels");
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// Colour writes with dither, no depth buffer: a state no specialised
// rasteriser serves.
void BM_VoodooSmallTriangles(benchmark::State& state) { DrawSmallTriangles(state, (1u << 9) | (1u << 8)); }
BENCHMARK(BM_VoodooSmallTriangles)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// As a 3D game draws its opaque walls and models: the depth test "less or
// equal" with depth writes as well (a specialised rasteriser serves it).
void BM_VoodooSmallTrianglesDepthTested(benchmark::State& state) {
    DrawSmallTriangles(state, (1u << 9) | (1u << 8) | (1u << 4) | (3u << 5) | (1u << 10));
}
BENCHMARK(BM_VoodooSmallTrianglesDepthTested)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace
