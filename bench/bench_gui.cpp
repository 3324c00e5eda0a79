// The GUI's cost per displayed frame: building the frame (menu bar, the
// screen's window and four toasts) on the CPU, and drawing it into a
// 1920 x 1080 window on Mesa's software rasteriser, timed to glFinish.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "debug/gui_debug_memory.h"
#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"
#include "base/log.h"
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

// The GUI without a window at 1920 x 1080, its atlas kept on the CPU.
bool StartHeadlessGui(benchmark::State& state) {
    if (!StartFront() || !gui_init()) {
        state.SkipWithError("front end or GUI did not start");
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    return true;
}

void BM_GuiRenderFrameCpu(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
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

// The Memory Workspace open over a stopped machine: one 882 x 1000 tab of 16
// columns (sources, grid, address bar, options and inspector) on top of the
// frame above, built on the CPU.
void BM_GuiMemoryWorkspaceCpu(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
    gui_notifications_clear();
    const ConfigDebug saved = config_debug;
    config_debug.Debug = config_debug.Memory = true;
    gui_debug_memory_open_at(MemorySpace::kPhysical, 0x9000);
    gui_render_frame();
    ImGui::SetWindowSize("Memory Workspace", ImVec2(882, 1000));
    for (int i = 0; i < 10; ++i) gui_render_frame();  // glyphs rasterised
    for (auto _ : state) gui_render_frame();
    config_debug = saved;
    gui_destroy();
}
BENCHMARK(BM_GuiMemoryWorkspaceCpu)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
