// The desktop program in an X11 window on a private X server (Xvfb, Mesa's
// software OpenGL), the 486DX2-66 booted from the FreeDOS floppy to its
// prompt: the share of a core a paused machine's loop takes, and the frame
// rate of fast forward at FFWD 4 (unthrottled) against the same machine run
// headless as fast as it goes.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/application.h"
#include "front/config.h"
#include "desktop/desktop_fixture.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "app/pacing.h"

namespace {

const char kFreeDos[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
// Frames a boot to the prompt may take before the run counts as failed.
constexpr int kBootFrames = 6000;

std::function<void(int)> g_script;
int g_iteration = 0;
void Hook() {
    if (g_script) g_script(g_iteration);
    ++g_iteration;
}

bool PromptShown() {
    if (!emu_core || !emu_core->powered) return false;
    std::string text;
    for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
        uint8_t ch = 0;
        emu_core->PeekPhysical(0xB8000 + cell * 2, &ch);
        text += static_cast<char>(ch ? ch : ' ');
    }
    return text.find("A:\\>") != std::string::npos;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program in its window with `args`; false when it could not start.
bool RunWindow(benchmark::State& state, std::vector<std::string> args, std::function<void(int)> script) {
    const std::string dir = PrepareDesktopRun("korvane_bench_desktop");
    if (dir.empty()) {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    log_quiet = true;
    g_script = std::move(script);
    g_iteration = 0;
    application_iteration_hook = Hook;
    args.insert(args.begin(), "korvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = application_main(static_cast<int>(args.size()), argv.data());
    application_iteration_hook = nullptr;
    g_script = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (code != 0) {
        state.SkipWithError("the program ended with an error");
        return false;
    }
    return true;
}

// 120 iterations of a paused machine's loop, once the pause notice is gone
// and the GUI has settled.
void BM_DesktopPausedLoop(benchmark::State& state) {
    for (auto _ : state) {
        double wall[2] = {}, cpu[2] = {};
        bool paused = false;
        const bool ran = RunWindow(state, {"-w", "--model", "486dx2_66"}, [&](int i) {
            if (i == 2 && emu_core && emu_core->powered && !emu_core->paused) gui_action_toggle_pause();
            if (i == 9) gui_notifications_clear();
            if (i == 40 || i == 160) {
                wall[i == 160] = WallSeconds();
                cpu[i == 160] = CpuSeconds();
            }
            if (i == 40) paused = emu_core && emu_core->paused;
            if (i == 160) application_request_quit();
            if (i > 2000) application_running = false;
        });
        if (!ran) return;
        if (!paused) {
            state.SkipWithError("the machine was not paused");
            return;
        }
        state.SetIterationTime(wall[1] - wall[0]);
        state.counters["core_percent"] = 100.0 * (cpu[1] - cpu[0]) / (wall[1] - wall[0]);
        state.counters["ms_per_iteration"] = 1000.0 * (wall[1] - wall[0]) / 120.0;
    }
}
BENCHMARK(BM_DesktopPausedLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Emulated frames a second at the FreeDOS prompt, fast forward at FFWD 4
// (unthrottled) in the window against the headless maximum speed (frame after
// frame, nothing else, without host sound as the headless program runs).
// Both run in one process on one booted machine, in turns of kStretch
// seconds: a change of the host's load falls on both alike, and the figures
// are the medians of the turns.
void BM_DesktopFastForward(benchmark::State& state) {
    constexpr int kRounds = 9;
    constexpr double kStretch = 1.0;
    for (auto _ : state) {
        struct Turn {
            double fps = 0.0, thread_share = 0.0, draw_share = 0.0, draws_per_second = 0.0;
        };
        std::vector<Turn> window, headless;
        bool booted = false;
        uint64_t first = 0;
        double start = 0.0, start_cpu = 0.0;
        // The draws of the window's turn: each one's length in the loop's
        // own measure, read at the start of the iteration after it.
        double last_draw_at = 0.0, draw_ms = 0.0;
        int draws = 0;
        const bool ran = RunWindow(state, {"-w", "--model", "486dx2_66", kFreeDos}, [&](int i) {
            if (i == 1) {
                config_emulator.FFWD = 4;
                config_emulator.ffwd = true;
                gui_action_toggle_fast_forward();
            }
            if (!booted) {
                if (i % 10 == 0 && PromptShown()) {
                    booted = true;
                    gui_notifications_clear();
                    first = emu_frame_count;
                    start = WallSeconds();
                    start_cpu = ThreadCpuSeconds();
                    last_draw_at = pacing_module().idle_draw.last_draw_ms;
                } else if (emu_frame_count > static_cast<uint64_t>(kBootFrames) * 4) {
                    application_running = false;
                }
                return;
            }
            if (window.size() == static_cast<size_t>(kRounds)) return;
            if (pacing_module().idle_draw.last_draw_ms != last_draw_at) {
                last_draw_at = pacing_module().idle_draw.last_draw_ms;
                draw_ms += pacing_module().last_draw_ms;
                ++draws;
            }
            if (WallSeconds() - start < kStretch) return;
            // The window's turn has ended: note it, then the headless turn
            // runs here, inside one iteration of the window's loop.
            const double wall = WallSeconds() - start;
            window.push_back({(emu_frame_count - first) / wall, (ThreadCpuSeconds() - start_cpu) / wall,
                              draw_ms / 1000.0 / wall, draws / wall});
            const bool audio = emu_audio_enabled;
            emu_audio_enabled = false;
            first = emu_frame_count;
            start = WallSeconds();
            start_cpu = ThreadCpuSeconds();
            while (WallSeconds() - start < kStretch) emu_update();
            const double headless_wall = WallSeconds() - start;
            headless.push_back(
                {(emu_frame_count - first) / headless_wall, (ThreadCpuSeconds() - start_cpu) / headless_wall});
            emu_audio_enabled = audio;
            if (window.size() == static_cast<size_t>(kRounds)) {
                config_emulator.ffwd = false;
                gui_action_toggle_fast_forward();
                application_request_quit();
                return;
            }
            first = emu_frame_count;
            start = WallSeconds();
            start_cpu = ThreadCpuSeconds();
            draw_ms = 0.0;
            draws = 0;
            last_draw_at = pacing_module().idle_draw.last_draw_ms;
        });
        if (!ran) return;
        if (window.size() != static_cast<size_t>(kRounds)) {
            state.SkipWithError("FreeDOS did not reach its prompt in the window");
            return;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::vector<double> window_fps, headless_fps, ratio, window_share, headless_share, ratio_per_cpu, draw_share,
            draw_rate;
        for (int r = 0; r < kRounds; ++r) {
            const Turn& w = window[r];
            const Turn& h = headless[r];
            window_fps.push_back(w.fps);
            headless_fps.push_back(h.fps);
            ratio.push_back(100.0 * w.fps / h.fps);
            window_share.push_back(100.0 * w.thread_share);
            headless_share.push_back(100.0 * h.thread_share);
            ratio_per_cpu.push_back(100.0 * (w.fps / w.thread_share) / (h.fps / h.thread_share));
            draw_share.push_back(100.0 * w.draw_share);
            draw_rate.push_back(w.draws_per_second);
        }
        state.SetIterationTime(2.0 * kRounds * kStretch);
        state.counters["headless_fps"] = median(headless_fps);
        state.counters["window_fps"] = median(window_fps);
        // The median of the turns' ratios, each window turn against the
        // headless turn right after it.
        state.counters["window_percent_of_headless"] = median(ratio);
        std::sort(ratio.begin(), ratio.end());
        state.counters["window_percent_lowest"] = ratio.front();
        state.counters["window_percent_highest"] = ratio.back();
        // The main thread's share of a core in each run: below 100 % it waited
        // or was kept off a core by other work.
        state.counters["headless_thread_percent"] = median(headless_share);
        state.counters["window_thread_percent"] = median(window_share);
        // Frames per second of the main thread's own time: the window's cost
        // with the host's other load taken out.
        state.counters["window_percent_of_headless_per_cpu"] = median(ratio_per_cpu);
        // The window turn's time spent drawing (the GUI, the picture and the
        // buffer swap), and its draws a second.
        state.counters["window_draw_percent"] = median(draw_share);
        state.counters["window_draws_per_second"] = median(draw_rate);
    }
}
BENCHMARK(BM_DesktopFastForward)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
