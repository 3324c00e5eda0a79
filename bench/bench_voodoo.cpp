// The Voodoo's drawing rates, through its registers as a driver writes them:
// a textured, bilinear, perspective-correct, depth-tested, modulated scene
// of 640x480 (pixels per second), the fast fill (pixels per second) and
// small textured triangles through FIFO, set-up and rasteriser (triangles
// per second). Each runs inline on the emulation thread (argument 0) and with
// one or two render workers (argument 1 or 2); the timed loop includes
// waiting for the workers to finish what it queued. The textured scene also
// reports the processor time of all threads per frame (process ms/frame):
// with workers, a wall time above it means the drawing waited for a
// processor or a wake-up rather than drew more slowly.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"

namespace {

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time of each thread of the process but the calling one, by
// thread id: with workers these are the render workers (the benchmark starts
// no other threads). Read through each thread's own scheduler clock.
std::map<long, double> OtherThreadSeconds() {
    std::map<long, double> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    const long self = static_cast<long>(gettid());
    while (dirent* e = readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) continue;
        // The kernel's encoding of another thread's scheduler clock.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0)
            out[tid] = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    closedir(dir);
    return out;
}

// Each worker's processor time since `start`, the busiest first.
std::vector<double> WorkerSecondsSince(const std::map<long, double>& start) {
    std::vector<double> out;
    for (const auto& [tid, seconds] : OtherThreadSeconds()) {
        auto it = start.find(tid);
        out.push_back(seconds - (it == start.end() ? 0.0 : it->second));
    }
    std::sort(out.begin(), out.end(), std::greater<double>());
    return out;
}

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
    const double cpu_start = ProcessSeconds();
    const auto workers_start = OtherThreadSeconds();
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
    state.counters["process ms/frame"] =
        benchmark::Counter((ProcessSeconds() - cpu_start) * 1e3, benchmark::Counter::kAvgIterations);
    // A worker busy for less than the frame's wall time waited: for the
    // other worker (uneven shares), for work, or for a processor.
    const std::vector<double> busy = WorkerSecondsSince(workers_start);
    for (size_t i = 0; i < busy.size() && i < 2; ++i)
        state.counters[i == 0 ? "worker A ms/frame" : "worker B ms/frame"] =
            benchmark::Counter(busy[i] * 1e3, benchmark::Counter::kAvgIterations);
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
    const auto workers_start = OtherThreadSeconds();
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
    // Every triangle starts on an even line and covers 4 even and 3 odd
    // lines, so the first worker has a third more to draw.
    const std::vector<double> busy = WorkerSecondsSince(workers_start);
    for (size_t i = 0; i < busy.size() && i < 2; ++i)
        state.counters[i == 0 ? "worker A ns/triangle" : "worker B ns/triangle"] =
            benchmark::Counter(busy[i] * 1e9 / static_cast<double>(std::max<uint64_t>(n, 1)));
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

// Small triangles as a game sends them, with emulation work between them
// (a fixed loop of some 20 microseconds, standing for the guest
// code that computes the next vertices): the workers keep up and run out
// of work after each triangle. The CPU column is the emulation thread's
// time per triangle, what waking a sleeping worker costs it included.
void BM_VoodooPacedTriangles(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.TexturedScene();
    rig.Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 8));
    uint64_t n = 0;
    float x = 0, y = 0;
    uint32_t guest = 1;
    for (auto _ : state) {
        rig.Triangle(x, y, x + 7, y, x, y + 7);
        x += 8;
        if (x > 630) {
            x = 0;
            y = y > 460 ? 0 : y + 8;
        }
        for (int i = 0; i < 20000; ++i) guest = guest * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(guest);
        if ((++n & 1023) == 0) rig.v->SyncRenderer();
    }
    rig.v->SyncRenderer();
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoodooPacedTriangles)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
