// The GUI's cost per displayed frame: building the frame (menu bar, the
// screen's window and four toasts) on the CPU, and drawing it into a
// 1920 x 1080 window on Mesa's software rasteriser, timed to glFinish.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "debug/gui_debug_trace_logger.h"
#include "debug/gui_debug_trace_window.h"
#include "render/ogl_renderer.h"

namespace {

uint64_t now = 1000;
uint64_t Ticks() { return now; }

// A powered machine (not running) and four toasts that outlive the run.
bool StartFront() {
    static bool started = false;
    if (started) return true;
    char pattern[] = "/tmp/korvane_bench_gui_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    std::string root = std::string(pattern) + "/";
    log_quiet = true;
    config_init_paths_at(root.c_str());
    mcp_install_front_hooks();
    gdb_install_front_hooks();
    if (!emu_init()) return false;
    emu_audio_enabled = false;
    emu_core->powered = 1;
    emu_core->running_config.turbo = 0;  // the badge too
    gui_ticks = Ticks;
    config_emulator.NotificationDuration = 10;
    started = true;
    return true;
}

void AddToasts() {
    gui_notifications_clear();
    gui_notify(kNotifyInfo, nullptr, "Powered on", nullptr, "power", kExpiryLong);
    gui_notify(kNotifySuccess, nullptr, "State saved to slot 1", nullptr, nullptr, kExpiryLong);
    gui_notify(kNotifyWarning, nullptr, "Gamepad disconnected", "Host Gamepad 1", nullptr, kExpiryLong);
    gui_notify(kNotifyError, nullptr, "Unable to save screenshot", "/tmp/x/shot.png", nullptr, kExpiryLong);
}

void BM_GuiRenderFrameCpu(benchmark::State& state) {
    if (!StartFront() || !gui_init()) {
        state.SkipWithError("front end or GUI did not start");
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    AddToasts();
    now += 1000;                                      // the toasts have slid in and stay
    for (int i = 0; i < 10; ++i) gui_render_frame();  // glyphs rasterised
    for (auto _ : state) gui_render_frame();
    if (gui_notification_count() != 4) state.SkipWithError("the toasts expired during the run");
    gui_destroy();
}
BENCHMARK(BM_GuiRenderFrameCpu)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_GuiDrawLlvmpipe1080p(benchmark::State& state) {
    std::string error;
    if (!gl_window_open(&error) || !StartFront()) {
        state.SkipWithError(error.empty() ? "front end did not start" : error.c_str());
        return;
    }
    SDL_Window* window = SDL_CreateWindow("korvane gui bench", 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_MakeCurrent(window, context);
    application_window = window;
    application_gl_context = context;
    application_menu_visible = true;
    if (!gui_init() || !gui_backend_init() || !ogl_renderer_init(config_render_presets())) {
        state.SkipWithError("the GUI's backends or the renderer did not start");
        return;
    }
    ImGui::GetIO().IniFilename = nullptr;
    AddToasts();
    now += 1000;
    for (int i = 0; i < 10; ++i) {
        gui_render_frame();
        gui_draw();
    }
    glFinish();
    for (auto _ : state) {
        gui_render_frame();
        gui_draw();
        glFinish();
    }
    ogl_renderer_destroy();
    gui_backend_shutdown();
    gui_destroy();
    application_window = nullptr;
    application_gl_context = nullptr;
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
}
// Wall time, and in the CPU column the whole process's time: the software
// rasteriser's own threads do most of the work.
BENCHMARK(BM_GuiDrawLlvmpipe1080p)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The Trace Logger following a full ring of 1,000,000 I/O lines, with the
// VRAM Viewer open beside it: only the rows in view are formatted.
void BM_GuiTraceLoggerFollowingFullRing(benchmark::State& state) {
    if (!StartFront() || !gui_init()) {
        state.SkipWithError("front end or GUI did not start");
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    gui_notifications_clear();
    config_debug.TraceOutput = 0;
    config_debug.TraceCapacity = 2;
    if (!gui_debug_trace_logger_start(1u << uint32_t(TraceCategory::Io), true)) {
        state.SkipWithError("the trace ring was not allocated");
        gui_destroy();
        return;
    }
    TraceLogger& t = gui_debug_trace_logger();
    for (uint32_t i = 0; i < t.capacity; ++i) {
        TraceRecord& r = t.ring[i];
        r = TraceRecord{};
        r.time = uint64_t(i) * 40;
        r.category = uint8_t(TraceCategory::Io);
        r.payload[0] = uint8_t(i);
        r.payload[12] = 0x80;
        r.payload[14] = 1;
    }
    t.count = t.capacity;
    t.records_written = t.records_total = t.capacity;
    config_debug.Debug = config_debug.TraceLogger = config_debug.VRAMViewer = true;
    for (int i = 0; i < 10; ++i) gui_render_frame();
    const uint64_t rows = gui_debug_trace_window().rows_built;
    for (auto _ : state) gui_render_frame();
    state.counters["rows_per_frame"] =
        double(gui_debug_trace_window().rows_built - rows) / double(std::max<int64_t>(1, state.iterations()));
    gui_debug_trace_logger_stop(false);
    gui_debug_trace_logger_clear();
    config_debug.Debug = config_debug.TraceLogger = config_debug.VRAMViewer = false;
    gui_destroy();
}
BENCHMARK(BM_GuiTraceLoggerFollowingFullRing)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
