// The GUI's cost per displayed frame: building the frame (menu bar, the
// screen's window and four toasts) on the CPU, and drawing it into a
// 1920 x 1080 window on Mesa's software rasteriser, timed to glFinish.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_service.h"
#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "debug/gui_debug_memory.h"
#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"
#include "gui/gui.h"
#include "machine/cpu_profiler.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"
#include "base/log.h"
#include "debug/gui_debug_trace_logger.h"
#include "debug/gui_debug_trace_window.h"
#include "render/ogl_renderer.h"
#include "debug/gui_debug_listing.h"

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

// The GUI without a window: a 1920 x 1080 frame built on the CPU only.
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

// A hidden 1920 x 1080 window with the GUI's backends and the renderer on
// Mesa's software OpenGL; false (with the benchmark skipped) when any part
// does not start.
bool OpenGlWindow1080p(benchmark::State& state, SDL_Window** window, SDL_GLContext* context) {
    std::string error;
    if (!gl_window_open(&error) || !StartFront()) {
        state.SkipWithError(error.empty() ? "front end did not start" : error.c_str());
        return false;
    }
    *window = SDL_CreateWindow("korvane gui bench", 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    *context = *window ? SDL_GL_CreateContext(*window) : nullptr;
    if (!*context) {
        state.SkipWithError(SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(*window, *context);
    application_window = *window;
    application_gl_context = *context;
    application_menu_visible = true;
    if (!gui_init() || !gui_backend_init() || !ogl_renderer_init(config_render_presets())) {
        state.SkipWithError("the GUI's backends or the renderer did not start");
        return false;
    }
    ImGui::GetIO().IniFilename = nullptr;
    return true;
}

void CloseGlWindow(SDL_Window* window, SDL_GLContext context) {
    ogl_renderer_destroy();
    gui_backend_shutdown();
    gui_destroy();
    application_window = nullptr;
    application_gl_context = nullptr;
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
}

// Frames built and drawn, each timed to glFinish.
void DrawFrames(benchmark::State& state) {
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
}

void BM_GuiDrawLlvmpipe1080p(benchmark::State& state) {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    if (!OpenGlWindow1080p(state, &window, &context)) return;
    AddToasts();
    now += 1000;
    DrawFrames(state);
    CloseGlWindow(window, context);
}
// Wall time, and in the CPU column the whole process's time: the software
// rasteriser's own threads do most of the work.
BENCHMARK(BM_GuiDrawLlvmpipe1080p)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The same frame with the eleven board, input and port viewers open over it.
void BM_GuiRenderFrameDeviceViewers(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
    bool ConfigDebug::*const flags[] = {
        &ConfigDebug::Interrupts,    &ConfigDebug::Timers,      &ConfigDebug::DMA,           &ConfigDebug::RTC,
        &ConfigDebug::SystemControl, &ConfigDebug::BIOSLog,     &ConfigDebug::MouseJoystick, &ConfigDebug::SerialPorts,
        &ConfigDebug::ParallelPort,  &ConfigDebug::NetworkCard, &ConfigDebug::Keyboard};
    const ConfigDebug saved = config_debug;
    config_debug.Debug = true;
    for (bool ConfigDebug::*flag : flags) config_debug.*flag = true;
    for (int i = 0; i < 10; ++i) gui_render_frame();
    for (auto _ : state) gui_render_frame();
    config_debug = saved;
    gui_destroy();
}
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
BENCHMARK(BM_GuiRenderFrameDeviceViewers)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
// The machine stopped in the debugger with a lot to show: 1,000 decoded
// instructions in the view, 20,000 automatic labels, 8,192 profile
// entries, 256 call frames and a GDT of 8,192 descriptors.
bool StopWithLargeDebuggerData() {
    static bool ready = false;
    if (ready) return true;
    if (!StartFront()) return false;
    emu_core->powered = 0;
    if (!emu_power_on()) return false;
    emu_core->running_config.turbo = 0;
    config_debug.Debug = true;
    emu_update();
    emu_debug_break();
    KorvaneCoreAccess devices = CoreDevices(emu_core);
    if (devices.cpu == nullptr || devices.profiler == nullptr) return false;
    Cpu& cpu = *devices.cpu;
    std::vector<uint8_t> code(1000, 0x40);  // INC AX
    if (!emu_core->DebugWriteMemory(0x20000, code.data(), uint32_t(code.size()))) return false;
    CpuSegment segment = cpu.seg[SEG_CS];
    segment.selector = 0x2000;
    segment.base = 0x20000;
    segment.limit = 0xFFFF;
    for (uint32_t offset = 0; offset < code.size(); ++offset) Disassembler::DecodeCached(cpu, segment, offset);
    for (uint32_t i = 0; i < 20000; ++i) {
        DisasmRecord* target = Disassembler::GetOrCreateRecord(cpu, 0x40000 + i * 4, 0x4000, i * 4);
        if (target != nullptr) Disassembler::MakeAutoLabel(target, true);
    }
    CpuProfiler& profiler = *devices.profiler;
    for (uint32_t i = 1; i < CpuProfiler::kMaxEntries; ++i) {
        profiler.InitEntry(i, 0x40000 + i * 4, 0, 1);
        profiler.entries[i].calls = i;
        profiler.entries[i].self_time = uint64_t(i) * 977;
    }
    cpu.debug_state.stack_frames.clear();
    for (uint32_t i = 0; i < 256; ++i) {
        CallFrame f;
        f.target_linear = 0x40000 + i * 4;
        f.origin_linear = 0x20000 + i;
        f.return_linear = 0x20000 + i + 3;
        cpu.debug_state.stack_frames.push_back(f);
    }
    std::vector<uint8_t> gdt(8192 * 8);
    for (size_t i = 1; i < 8192; ++i) {
        const uint8_t flat_data[8] = {0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0};
        std::memcpy(&gdt[i * 8], flat_data, 8);
    }
    if (!emu_core->DebugWriteMemory(0x60000, gdt.data(), uint32_t(gdt.size()))) return false;
    cpu.gdtr_base = 0x60000;
    cpu.gdtr_limit = 0xFFFF;
    ready = true;
    return true;
}

// The windows of the code and processor debugger.
void SwitchDebuggerWindows(bool on) {
    for (bool ConfigDebug::*flag :
         {&ConfigDebug::Disassembler, &ConfigDebug::Breakpoints, &ConfigDebug::CallStack, &ConfigDebug::Symbols,
          &ConfigDebug::Profiler, &ConfigDebug::Processor, &ConfigDebug::ProcessorDetails, &ConfigDebug::FPU,
          &ConfigDebug::DescriptorTables, &ConfigDebug::Paging, &ConfigDebug::Rewind, &ConfigDebug::Program})
        config_debug.*flag = on;
}

bool StartGuiAt1080p() {
    if (!gui_init()) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    return true;
}

void BM_GuiDebugWindowsCpu(benchmark::State& state) {
    if (!StopWithLargeDebuggerData() || !StartGuiAt1080p()) {
        state.SkipWithError("front end, machine or GUI did not start");
        return;
    }
    config_debug.Debug = true;
    SwitchDebuggerWindows(true);
    for (int i = 0; i < 10; ++i) gui_render_frame();  // glyphs rasterised, rows and lists built
    for (auto _ : state) gui_render_frame();
    state.counters["view_rows"] = double(gui_debug_disassembler_build_rows().size());
    SwitchDebuggerWindows(false);
    gui_destroy();
}
BENCHMARK(BM_GuiDebugWindowsCpu)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Debug on with every window closed (1) against Debug off (0): a closed
// window costs nothing, and the counters say it built and read nothing.
void BM_GuiDebugClosedCpu(benchmark::State& state) {
    if (!StopWithLargeDebuggerData() || !StartGuiAt1080p()) {
        state.SkipWithError("front end, machine or GUI did not start");
        return;
    }
    config_debug.Debug = state.range(0) != 0;
    SwitchDebuggerWindows(false);
    for (int i = 0; i < 10; ++i) gui_render_frame();
    const DebugWindowWork before = debug_window_work();
    for (auto _ : state) gui_render_frame();
    state.counters["row_builds"] = double(debug_window_work().row_builds - before.row_builds);
    state.counters["register_reads"] = double(debug_window_work().register_reads - before.register_reads);
    gui_destroy();
}
BENCHMARK(BM_GuiDebugClosedCpu)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The stopped machine's frame drawn on Mesa's software rasteriser with every
// code and processor window open (1) against none (0).
void BM_GuiDebugWindowsLlvmpipe1080p(benchmark::State& state) {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    if (!StopWithLargeDebuggerData() || !OpenGlWindow1080p(state, &window, &context)) return;
    config_debug.Debug = true;
    SwitchDebuggerWindows(state.range(0) != 0);
    DrawFrames(state);
    SwitchDebuggerWindows(false);
    CloseGlWindow(window, context);
}
BENCHMARK(BM_GuiDebugWindowsLlvmpipe1080p)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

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
BENCHMARK(BM_GuiMemoryWorkspaceCpu)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
