// The emulator front's per-frame costs on the 486DX2-66. Rewind captures on
// three machines: the rewind test guest (it rewrites 32 KiB of RAM many times
// a frame, scatters bytes over another 64 KiB, counts timer ticks and writes
// a hard-disk sector on each tick), FreeDOS waiting at its prompt, and a guest
// rewriting a whole mebibyte every frame; each reports its mean, median and
// slowest capture. On the test guest: a seek 600 snapshots back, the
// run-ahead state save and load, and a frame with and without one run-ahead
// frame. The video recorder: handing over one 640 x 400 frame recorded at
// 1280 x 800, and how many 1280 x 800 frames a second the MJPEG encoders
// finish at the highest quality.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/config.h"
#include "front_start.h"
#include "base/embedded_files.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/rewind.h"
#include "front/run_ahead.h"
#include "front/video_recorder.h"

namespace {

std::string g_folder;

enum class Guest { kRewindTest, kMebibyte, kFreeDosPrompt };

bool FreeDosPromptShown() {
    std::string text;
    for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
        uint8_t ch = 0;
        emu_core->PeekPhysical(0xB8000 + cell * 2, &ch);
        text += static_cast<char>(ch ? ch : ' ');
    }
    return text.find("A:\\>") != std::string::npos;
}

// A boot sector guest on a floppy image of its own in the scratch folder.
bool InsertBootSector(benchmark::State& state, const char* name) {
    const EmbeddedFile* sector = FindEmbeddedFile(name);
    std::string image(1474560, '\0');
    if (sector) std::memcpy(image.data(), sector->data, sector->size);
    const std::string path = g_folder + name + ".img";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!sector || !f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) {
        if (f) std::fclose(f);
        state.SkipWithError("no boot floppy");
        return false;
    }
    std::fclose(f);
    return emu_floppy_insert(0, path.c_str(), true, false);
}

bool Boot(benchmark::State& state, int frames_per_snapshot, int memory_mb, Guest guest = Guest::kRewindTest) {
    if (!StartFrontInScratch(state, "front", &g_folder)) return false;
    config_emulator.RunAhead = 0;
    config_rewind.Enabled = true;
    config_rewind.FramesPerSnapshot = frames_per_snapshot;
    config_rewind.Memory = memory_mb;
    config_machine.Model = 2;
    config_machine.RAM = 8;
    emu_apply_machine_config();
    bool inserted = false;
    if (guest == Guest::kFreeDosPrompt) {
        // The shared boot floppy, read in place (changes are never written).
        inserted = emu_floppy_insert(0, KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img", true, false);
        if (!inserted) state.SkipWithError("FreeDOS boot floppy not found");
    } else {
        inserted = InsertBootSector(state, guest == Guest::kMebibyte ? "REWINDMB.BIN" : "REWINDTS.BIN");
    }
    if (!inserted) return false;
    if (!emu_power_on()) {
        state.SkipWithError("no machine");
        return false;
    }
    if (guest == Guest::kFreeDosPrompt) {
        int frames = 0;
        while (frames < 3000 && !(frames % 10 == 0 && FreeDosPromptShown())) {
            emu_update();
            ++frames;
        }
        if (frames >= 3000) {
            state.SkipWithError("FreeDOS did not reach its prompt");
            return false;
        }
    }
    for (int i = 0; i < 30; ++i) emu_update();
    return true;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One capture after each frame (the frame itself is not timed). The
// captures' median and slowest beside the mean, and the bytes of guest state
// and picture each one found changed.
// With `full_buffer` the memory budget is the default 256 MB and the
// captures are timed only once it is full, so each one also drops the oldest
// snapshots (what a long session pays); otherwise the budget of 1 GB is
// still filling.
void BM_RewindCapture(benchmark::State& state, Guest guest, bool full_buffer) {
    if (!Boot(state, 60, full_buffer ? 256 : 1024, guest)) return;
    config_rewind.FramesPerSnapshot = 1;
    if (full_buffer) {
        int frames = 0;
        uint32_t before = 0;
        do {
            before = rewind_module().count;
            emu_update();
            ++frames;
        } while (rewind_module().count > before && frames < 5000);
        if (rewind_module().count > before) {
            state.SkipWithError("the rewind buffer did not fill");
            return;
        }
    }
    std::vector<double> times;
    double delta_bytes = 0.0;
    for (auto _ : state) {
        config_rewind.Enabled = false;
        emu_update();
        config_rewind.Enabled = true;
        const uint32_t before = rewind_module().count;
        const auto t0 = std::chrono::steady_clock::now();
        rewind_capture(true);
        const double took = Seconds(t0, std::chrono::steady_clock::now());
        state.SetIterationTime(took);
        times.push_back(took);
        if (rewind_module().count == before && !full_buffer) state.SkipWithError("no snapshot taken");
        if (before > 0) delta_bytes += static_cast<double>(rewind_stream_delta_length());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = 1000.0 * times[times.size() / 2];
        state.counters["max_ms"] = 1000.0 * times.back();
        state.counters["delta_kib"] = delta_bytes / 1024.0 / static_cast<double>(times.size() - 1);
    }
    state.counters["snapshots"] = rewind_module().count;
    emu_destroy();
}
BENCHMARK_CAPTURE(BM_RewindCapture, test_guest, Guest::kRewindTest, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_RewindCapture, freedos_prompt, Guest::kFreeDosPrompt, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_RewindCapture, mebibyte_a_frame, Guest::kMebibyte, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_RewindCapture, mebibyte_a_frame_full_buffer, Guest::kMebibyte, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// A seek to the oldest of 600 snapshots, from the base each time.
void BM_RewindSeek600(benchmark::State& state) {
    if (!Boot(state, 1, 2048)) return;
    while (rewind_module().count < 601) emu_update();
    emu_core->SetPaused(true);
    for (auto _ : state) {
        rewind_end_seek();
        const auto t0 = std::chrono::steady_clock::now();
        if (!rewind_seek(600)) state.SkipWithError("seek failed");
        state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    }
    emu_destroy();
}
BENCHMARK(BM_RewindSeek600)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Run-ahead's state work around the frames it brackets: the save after a
// displayed frame and the load after a speculative one (the frames are not
// timed). Arg 0 copies whole states (SaveStateToBuffer, then a load without
// the safety copy); arg 1 is run-ahead's reused buffer, which copies only the
// RAM pages written since it last matched the machine.
void BM_RunAheadSaveLoad(benchmark::State& state) {
    if (!Boot(state, 4, 256)) return;
    config_rewind.Enabled = false;
    const bool reused = state.range(0) != 0;
    uint64_t size = 0;
    emu_core->SaveStateToBuffer(nullptr, &size);
    std::vector<uint8_t> buffer(size);
    for (auto _ : state) {
        emu_update();
        uint64_t n = size;
        const auto t0 = std::chrono::steady_clock::now();
        const bool saved = reused ? emu_core->SaveStateToReusedBuffer(buffer.data(), &n)
                                  : emu_core->SaveStateToBuffer(buffer.data(), &n);
        const auto t1 = std::chrono::steady_clock::now();
        emu_update();  // the speculative frame
        const auto t2 = std::chrono::steady_clock::now();
        const bool loaded = reused ? emu_core->LoadStateFromReusedBuffer(buffer.data(), n)
                                   : emu_core->LoadStateFromBuffer(buffer.data(), n, false);
        const auto t3 = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(t0, t1) + Seconds(t2, t3));
        if (!saved || !loaded) state.SkipWithError("state failed");
    }
    state.counters["state_bytes"] = static_cast<double>(size);
    emu_core->ForgetReusedStateBuffer();
    emu_destroy();
}
BENCHMARK(BM_RunAheadSaveLoad)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// A displayed frame with RunAhead 0 and 1 (rewind off).
void BM_FrameRunAhead(benchmark::State& state) {
    if (!Boot(state, 4, 256)) return;
    config_rewind.Enabled = false;
    config_emulator.RunAhead = static_cast<int>(state.range(0));
    for (auto _ : state) emu_update();
    config_emulator.RunAhead = 0;
    emu_destroy();
}
BENCHMARK(BM_FrameRunAhead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A picture that changes with the frame, so the encoders never see two
// alike.
std::vector<uint8_t> Picture(int width, int height, int frame) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * width + x) * 4];
            px[0] = static_cast<uint8_t>(x + frame);
            px[1] = static_cast<uint8_t>(y * 2 + (x >> 3));
            px[2] = static_cast<uint8_t>((x ^ y) + frame * 3);
            px[3] = 255;
        }
    return p;
}

std::string RecordingPath() {
    char pattern[] = "/tmp/korvane_bench_video_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/bench.avi" : std::string();
}

void RemoveRecording(const std::string& path) {
    std::remove(path.c_str());
    std::remove(path.substr(0, path.rfind('/')).c_str());
}

// One frame handed to a recording (640 x 400 scaled to 1280 x 800), at the
// machine's pace: the time between frames, when the encoders work, is not
// counted. One case per codec: the three MJPEG qualities, uncompressed and
// PNG; the hand-over waits for a free slot only when the encoders fall
// behind the machine's 70 frames a second.
void BM_VideoRecorderAddFrame(benchmark::State& state) {
    log_quiet = true;
    const std::string path = RecordingPath();
    if (path.empty() || !video_recorder_start(path, 1280, 800, 70.0, static_cast<int>(state.range(0)))) {
        state.SkipWithError("recording did not start");
        return;
    }
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(Picture(640, 400, i * 17));
    int frame = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        video_recorder_add_frame(pictures[frame++ % 4].data(), 640, 400);
        const double took = Seconds(t0, std::chrono::steady_clock::now());
        state.SetIterationTime(took);
        times.push_back(took);
        std::this_thread::sleep_for(std::chrono::microseconds(14268));
    }
    if (!video_recorder_stop()) state.SkipWithError("recording did not finish");
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = 1000.0 * times[times.size() / 2];
        state.counters["max_ms"] = 1000.0 * times.back();
    }
    RemoveRecording(path);
}
BENCHMARK(BM_VideoRecorderAddFrame)
    ->Arg(kVideoMjpegLow)
    ->Arg(kVideoMjpegMedium)
    ->Arg(kVideoMjpegHigh)
    ->Arg(kVideoUncompressed)
    ->Arg(kVideoPng)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(150);

// 1280 x 800 MJPEG "high" as fast as the encoders go: frames handed over
// back to back, the time running until the file is finished.
void BM_VideoRecorderMjpegHighRate(benchmark::State& state) {
    log_quiet = true;
    constexpr int kFrames = 240;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(Picture(1280, 800, i * 17));
    double seconds = 0.0;
    for (auto _ : state) {
        const std::string path = RecordingPath();
        const auto t0 = std::chrono::steady_clock::now();
        if (path.empty() || !video_recorder_start(path, 1280, 800, 60.0, kVideoMjpegHigh)) {
            state.SkipWithError("recording did not start");
            return;
        }
        for (int f = 0; f < kFrames; ++f) video_recorder_add_frame(pictures[f % 4].data(), 1280, 800);
        const bool finished = video_recorder_stop();
        const double took = Seconds(t0, std::chrono::steady_clock::now());
        state.SetIterationTime(took);
        seconds += took;
        RemoveRecording(path);
        if (!finished) state.SkipWithError("recording did not finish");
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations() / seconds);
    state.counters["encoders"] = video_recorder_encoder_count(static_cast<int>(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_VideoRecorderMjpegHighRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
