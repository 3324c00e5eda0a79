// The GUI's cost per displayed frame: building the frame (menu bar, the
// screen's window and four toasts) on the CPU, and drawing it into a
// 1920 x 1080 window on Mesa's software rasteriser, timed to glFinish. A
// frame equal to the last is shown from a copy of its pixels; the counters
// say how many were.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "common/gl_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "gdb/gdb_target.h"
#include "mcp/mcp_server.h"
#include "gui/gui.h"
#include "gui/gui_frame_reuse.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "render/ogl_renderer.h"
#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_service.h"
#include "machine/cpu_profiler.h"
#include "machine/korvane_core_access.h"
#include "debug/debug_listing.h"
#include "debug/debug_trace_logger.h"
#include "debug/debug_trace_window.h"
#include "debug/memory/debug_memory.h"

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

// The debugger windows by family: 0 none, 1 code and processor, 2 memory,
// trace and video memory, 3 the video and board viewers, 4 the audio and
// storage viewers.
void SwitchWindowFamily(int family, bool on) {
    using C = ConfigDebug;
    static const std::vector<bool C::*> kFamilies[5] = {
        {},
        {&C::Disassembler, &C::Breakpoints, &C::CallStack, &C::Symbols, &C::Profiler, &C::Processor,
         &C::ProcessorDetails, &C::FPU, &C::DescriptorTables, &C::Paging, &C::Rewind, &C::Program},
        {&C::Memory, &C::TraceLogger, &C::VRAMViewer},
        {&C::Interrupts,    &C::Timers,         &C::DMA,          &C::RTC,          &C::SystemControl,   &C::BIOSLog,
         &C::MouseJoystick, &C::SerialPorts,    &C::ParallelPort, &C::NetworkCard,  &C::Keyboard,        &C::VGA,
         &C::CGA,           &C::Cirrus,         &C::VGARegisters, &C::CGARegisters, &C::CirrusRegisters, &C::Palettes,
         &C::Voodoo,        &C::VoodooPipeline, &C::VoodooBuffers},
        {&C::OPL, &C::SoundBlaster, &C::UltraSound, &C::MIDI, &C::SoundControl, &C::CDROMTOC, &C::CDROMAudio,
         &C::CDROMDrive, &C::FloppyDrives, &C::DiskViewer, &C::IDE, &C::IDEDisks}};
    config_debug.Debug = on && family > 0;
    for (bool C::*flag : kFamilies[family]) config_debug.*flag = on;
}

// `change_register`: a value the Processor window shows (EAX) changes
// before every frame, so each frame is new and drawn.
void DrawLlvmpipe1080p(benchmark::State& state, int family, bool change_register) {
    std::string error;
    if (!gl_window_open(&error) || !StartFront()) {
        state.SkipWithError(error.empty() ? "front end did not start" : error.c_str());
        return;
    }
    Cpu* cpu = change_register ? CoreDevices(emu_core).cpu : nullptr;
    if (change_register && cpu == nullptr) {
        state.SkipWithError("no processor to change");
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
    SwitchWindowFamily(family, true);
    for (int i = 0; i < 10; ++i) {
        gui_render_frame();
        gui_draw();
    }
    glFinish();
    const GuiFrameReuseStats before = gui_frame_reuse().Stats();
    int texture_updates = 0;
    for (auto _ : state) {
        if (cpu) ++cpu->regs[0];
        gui_render_frame();
        if (const ImDrawData* d = ImGui::GetDrawData(); d && d->Textures)
            for (const ImTextureData* t : *d->Textures) texture_updates += t->Status != ImTextureStatus_OK;
        gui_draw();
        glFinish();
    }
    state.counters["texture_updates"] = texture_updates;
    const GuiFrameReuseStats& after = gui_frame_reuse().Stats();
    state.counters["from_copy"] = double(after.presented_from_copy - before.presented_from_copy);
    state.counters["drawn"] = double(after.drawn - before.drawn);
    if (const ImDrawData* d = ImGui::GetDrawData()) {
        int commands = 0;
        for (const ImDrawList* list : d->CmdLists) commands += list->CmdBuffer.Size;
        state.counters["draw_calls"] = commands;
        state.counters["vertices"] = d->TotalVtxCount;
    }
    SwitchWindowFamily(family, false);
    ogl_renderer_destroy();
    gui_backend_shutdown();
    gui_destroy();
    application_window = nullptr;
    application_gl_context = nullptr;
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
}
void BM_GuiDrawLlvmpipe1080p(benchmark::State& state) { DrawLlvmpipe1080p(state, int(state.range(0)), false); }
// Wall time, and in the CPU column the whole process's time: the software
// rasteriser's own threads do most of the work. The argument is the window
// family open over the frame.
BENCHMARK(BM_GuiDrawLlvmpipe1080p)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The code and processor windows over a frame that changes every time.
void BM_GuiDrawLlvmpipe1080pChanging(benchmark::State& state) { DrawLlvmpipe1080p(state, 1, true); }
BENCHMARK(BM_GuiDrawLlvmpipe1080pChanging)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// What a frame pays to learn whether it can be shown from the copy, on the
// CPU: the draw data of a window family compared with the kept frame's. The
// second argument 0 compares an equal frame (every byte); 1 one whose
// picture changed (nothing compared, every list kept anew).
void BM_GuiFrameReuseCompare(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
    const ConfigDebug saved = config_debug;
    SwitchWindowFamily(int(state.range(0)), true);
    for (int i = 0; i < 10; ++i) gui_render_frame();
    const ImDrawData* data = ImGui::GetDrawData();
    // As a renderer would: the font atlas is on the graphics side.
    if (data->Textures)
        for (ImTextureData* t : *data->Textures) {
            t->SetTexID(1);
            t->SetStatus(ImTextureStatus_OK);
        }
    GuiFrameReuse reuse;
    uint64_t version = 1;
    for (auto _ : state) {
        if (state.range(1) != 0) ++version;
        benchmark::DoNotOptimize(reuse.Present(data, version));
    }
    state.counters["vertices"] = data->TotalVtxCount;
    SwitchWindowFamily(int(state.range(0)), false);
    config_debug = saved;
    gui_destroy();
}
BENCHMARK(BM_GuiFrameReuseCompare)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// The same frame with a family of device viewers open over it: 3 the video
// and board viewers (21 windows), 4 the audio and storage viewers (12).
void BM_GuiRenderFrameDeviceViewers(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
    const ConfigDebug saved = config_debug;
    SwitchWindowFamily(int(state.range(0)), true);
    for (int i = 0; i < 10; ++i) gui_render_frame();
    for (auto _ : state) gui_render_frame();
    config_debug = saved;
    gui_destroy();
}
BENCHMARK(BM_GuiRenderFrameDeviceViewers)->DenseRange(1, 4)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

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
        CallFrame& f = cpu.debug_state.stack_frames.emplace_back();
        f.target_linear = 0x40000 + i * 4;
        f.origin_linear = 0x20000 + i;
        f.return_linear = 0x20000 + i + 3;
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

void BM_GuiDebugWindowsCpu(benchmark::State& state) {
    if (!StopWithLargeDebuggerData()) {
        state.SkipWithError("front end or machine did not start");
        return;
    }
    if (!StartHeadlessGui(state)) return;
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
    if (!StopWithLargeDebuggerData()) {
        state.SkipWithError("front end or machine did not start");
        return;
    }
    if (!StartHeadlessGui(state)) return;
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

// The Trace Logger following a full ring of 1,000,000 I/O lines, with the
// VRAM Viewer open beside it: only the rows in view are formatted.
void BM_GuiTraceLoggerFollowingFullRing(benchmark::State& state) {
    if (!StartHeadlessGui(state)) return;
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

// A full ring of instruction records (ring size by the TraceCapacity
// index): a loop of eight real-mode instructions at 0000:7C00, as a boot
// sector's, so that every line is disassembled with the machine's processor.
bool FillInstructionRing(benchmark::State& state, int capacity_index) {
    if (!StartFront()) {
        state.SkipWithError("front end did not start");
        return false;
    }
    config_debug.TraceOutput = 0;
    config_debug.TraceCapacity = capacity_index;
    if (!gui_debug_trace_logger_start(1u << uint32_t(TraceCategory::Cpu), true)) {
        state.SkipWithError("the trace ring was not allocated");
        return false;
    }
    static const uint8_t kCode[8][4] = {{0xB8, 0x34, 0x12},       {0x01, 0xD8}, {0x31, 0xC2}, {0x49}, {0xE6, 0x80},
                                        {0x8B, 0x1E, 0x00, 0x91}, {0x43},       {0x75, 0xF0}};
    static const uint8_t kLength[8] = {3, 2, 2, 1, 2, 4, 1, 2};
    TraceLogger& t = gui_debug_trace_logger();
    uint32_t eip = 0x7C00;
    for (uint32_t i = 0; i < t.capacity; ++i) {
        const uint32_t k = i % 8;
        if (k == 0) eip = 0x7C00;
        TraceRecord& r = t.ring[i];
        r = TraceRecord{};
        r.time = uint64_t(i) * 4;
        r.pc = eip;
        r.category = uint8_t(TraceCategory::Cpu);
        std::memcpy(r.payload, &eip, 4);      // linear address
        std::memcpy(r.payload + 4, &eip, 4);  // EIP, CS 0
        for (int j = 0; j < 8; ++j) std::memcpy(r.payload + 8 + 4 * j, &i, 4);
        r.payload[59] = kLength[k];
        std::memcpy(r.payload + 60, kCode[k], kLength[k]);
        eip += kLength[k];
    }
    t.count = t.capacity;
    t.records_written = t.records_total = t.capacity;
    std::strcpy(gui_debug_trace_window().search, "NOT IN ANY LINE");
    return true;
}

// "Next" in the Trace Logger over a full ring of 1,000,000 instruction lines
// without a hit: every line is formatted and searched once, from the first
// row to the last, in the steps the window makes one a frame.
void BM_GuiTraceLoggerNextWithoutHit(benchmark::State& state) {
    if (!FillInstructionRing(state, 2)) return;
    const TraceLogger& t = gui_debug_trace_logger();
    TraceWindowState& w = gui_debug_trace_window();
    char first[kTraceLineSize];
    gui_debug_trace_logger_format_row(0, first);
    for (auto _ : state) {
        w.selected = -1;
        bool found = gui_debug_trace_logger_search(true);
        while (!found && w.searching) found = gui_debug_trace_logger_search_step();
        if (found || !w.not_found) state.SkipWithError("the search found a line");
    }
    state.counters["lines"] = double(t.count);
    state.counters["disassembled"] = std::strstr(first, "MOV") != nullptr ? 1 : 0;
    gui_debug_trace_logger_stop(false);
    gui_debug_trace_logger_clear();
}
BENCHMARK(BM_GuiTraceLoggerNextWithoutHit)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One frame's step of a search over a full ring of 5,000,000 instruction
// lines: the work a frame does while the search runs, which must keep the
// frame under 20 ms. `slowest_ms` is the longest step seen.
void BM_GuiTraceLoggerSearchStepFullRing(benchmark::State& state) {
    if (!FillInstructionRing(state, 4)) return;
    TraceWindowState& w = gui_debug_trace_window();
    w.selected = -1;
    double slowest = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!w.searching) {
            w.selected = -1;
            gui_debug_trace_logger_search(true);
        } else {
            gui_debug_trace_logger_search_step();
        }
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["rows_per_step"] = double(kTraceSearchRowsPerStep);
    state.counters["lines"] = double(gui_debug_trace_logger().count);
    state.counters["slowest_ms"] = slowest;
    gui_debug_trace_logger_stop(false);
    gui_debug_trace_logger_clear();
}
BENCHMARK(BM_GuiTraceLoggerSearchStepFullRing)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
