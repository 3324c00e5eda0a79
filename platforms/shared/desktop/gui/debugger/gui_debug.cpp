/*
 * Keeps the table of debugger windows and draws them each frame, together with the debugger state
 * that has to follow the machine. A table entry ties a switch in config_debug to a draw function,
 * and the frame function walks the entries in order, opening the window itself for those that
 * carry a title. Before the windows are drawn, a per-frame update resolves symbols once for each
 * stop and asks the Disassembler to recentre. Initialisation allocates the scope buffer and
 * installs the reset hook, which shutdown takes out again. The table and the module state are
 * function-local statics, built on first use.
 */
#include "gui/debugger/gui_debug.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/disassembler.h"
#include "debug/debug_service.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "debug/debug_listing.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_profiler.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_board.h"
#include "gui/debugger/gui_debug_audio.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/debugger/gui_debug_ports.h"
#include "gui/debugger/gui_debug_memory_window.h"
#include "gui/debugger/gui_debug_memory_tools.h"
#include "gui/debugger/gui_debug_program.h"
#include "gui/debugger/gui_debug_trace.h"
#include "gui/debugger/gui_debug_vram.h"
#include "gui/debugger/gui_debug_storage.h"
#include "gui/debugger/gui_debug_video.h"
#include "gui/debugger/gui_debug_voodoo.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

constexpr int kMenuBar = ImGuiWindowFlags_MenuBar;
constexpr int kHorizontalScroll = ImGuiWindowFlags_HorizontalScrollbar;

// Makes a row whose draw function opens its own window: the title stays unset, so the draw loop
// calls the function directly instead of going through DrawBegun.
GuiDebugRow Switch(const char* key, bool ConfigDebug::*flag, GuiDebugDrawFn draw = nullptr) {
    GuiDebugRow r;
    r.key = key;
    r.flag = flag;
    r.draw = draw;
    return r;
}

// Makes a row whose window DrawBegun opens and closes, so the draw function supplies only the
// contents. The position and size count only until the library has a remembered place for the
// window.
GuiDebugRow Begun(const char* key, bool ConfigDebug::*flag, const char* title, float x, float y, float w, float h,
                  int flags, GuiDebugDrawFn draw = nullptr) {
    GuiDebugRow r = Switch(key, flag, draw);
    r.title = title;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.flags = flags;
    // A title holding %s is later used as a printf format with the CPU's name as its one argument,
    // so such a title may contain no other conversion.
    r.cpu_title = std::strstr(title, "%s") != nullptr;
    return r;
}

// The windows in drawing order. Every one ships with its function; a row
// left without one (a test unwires it) has its menu item greyed and nothing
// drawn, rather than a switch that opens nothing.
struct Rows {
    GuiDebugRow row[kGuiDebugRowCount];
    Rows() {
        using C = ConfigDebug;
        // A row's position matters: DrawBegun and the draw loop recognise the Profiler by index 1
        // and the Disassembler by index 6. A row inserted above either one shifts it, and those
        // tests must then move too.
        int i = 0;
        row[i++] = Switch("TraceLogger", &C::TraceLogger, gui_debug_window_trace_logger);
        row[i] = Begun("Profiler", &C::Profiler, "Profiler", 233, 171, 940, 522, 0, gui_debug_window_profiler);
        // The line before leaves i alone so that this flag lands on the same row; only here does
        // the index move on.
        row[i++].only_while_visible = true;
        row[i++] = Switch("Processor", &C::Processor, gui_debug_window_cpu);
        // The library takes a window's identity from the part after ###, so the place and size
        // stay with the window when the CPU name in front changes.
        row[i] = Begun("ProcessorDetails", &C::ProcessorDetails, "%s System Registers###i386_details", 105, 235, 574,
                       471, kHorizontalScroll, gui_debug_system_registers_body);
        row[i++].only_while_visible = true;
        row[i++] = Switch("FPU", &C::FPU, gui_debug_window_fpu);
        row[i++] = Switch("Memory", &C::Memory, gui_debug_window_memory);
        // The Disassembler's first place sits just under the menu bar (its y
        // is added when drawn).
        row[i++] = Begun("Disassembler", &C::Disassembler, "%s Disassembler###i386_disassembler", 232, 2, 534, 575,
                         kMenuBar, gui_debug_disassembler_contents);
        row[i++] = Switch("DescriptorTables", &C::DescriptorTables, gui_debug_window_descriptor_tables);
        row[i++] = Switch("Paging", &C::Paging, gui_debug_window_paging);
        row[i++] = Switch("CallStack", &C::CallStack, gui_debug_window_call_stack);
        row[i++] =
            Begun("Breakpoints", &C::Breakpoints, "Breakpoints", 182, 234, 594, 346, 0, gui_debug_breakpoints_panel);
        row[i++] = Switch("Symbols", &C::Symbols, gui_debug_window_symbols);
        row[i++] = Switch("Rewind", &C::Rewind, gui_debug_window_rewind);
        row[i++] =
            Begun("Interrupts", &C::Interrupts, "Interrupts", 212, 244, 442, 602, 0, gui_debug_window_interrupts);
        row[i++] = Begun("Timers", &C::Timers, "Timers", 253, 111, 583, 209, 0, gui_debug_window_timers);
        row[i++] = Begun("DMA", &C::DMA, "DMA", 294, 178, 521, 444, 0, gui_debug_window_dma);
        row[i] = Begun("SystemControl", &C::SystemControl, "System Control", 176, 112, 224, 310, 0,
                       gui_debug_window_system_control);
        row[i++].fit_width = true;  // the PCI part's lines are wider than the board's tables
        row[i++] = Begun("RTC", &C::RTC, "RTC", 135, 245, 222, 522, 0, gui_debug_window_rtc);
        row[i++] = Begun("BIOSLog", &C::BIOSLog, "BIOS Log", 180, 120, 581, 464, kMenuBar, gui_debug_window_bios_log);
        row[i++] = Switch("Program", &C::Program, gui_debug_window_program);
        row[i++] = Begun("MouseJoystick", &C::MouseJoystick, "Mouse and Joystick", 240, 179, 233, 366, 0,
                         gui_debug_window_mouse_joystick);
        row[i++] =
            Begun("SerialPorts", &C::SerialPorts, "Serial Ports", 260, 199, 244, 446, 0, gui_debug_window_serial_ports);
        row[i++] = Begun("ParallelPort", &C::ParallelPort, "Parallel Port", 280, 219, 279, 118, 0,
                         gui_debug_window_parallel_port);
        row[i++] =
            Begun("NetworkCard", &C::NetworkCard, "Network Card", 300, 239, 414, 602, 0, gui_debug_window_network_card);
        row[i++] = Begun("Keyboard", &C::Keyboard, "Keyboard", 240, 179, 266, 364, 0, gui_debug_window_keyboard);
        row[i++] = Switch("VGA", &C::VGA, gui_debug_window_vga);
        row[i++] = Switch("CGA", &C::CGA, gui_debug_window_cga);
        row[i++] = Begun("Cirrus", &C::Cirrus, "Cirrus Logic", 184, 200, 500, 537, 0, gui_debug_window_cirrus);
        row[i++] = Switch("VGARegisters", &C::VGARegisters, gui_debug_window_vga_registers);
        row[i++] = Switch("CGARegisters", &C::CGARegisters, gui_debug_window_cga_registers);
        row[i++] = Switch("CirrusRegisters", &C::CirrusRegisters, gui_debug_window_cirrus_registers);
        row[i++] = Switch("Palettes", &C::Palettes, gui_debug_window_palettes);
        row[i++] = Switch("VRAMViewer", &C::VRAMViewer, gui_debug_window_vram_viewer);
        row[i++] = Switch("Voodoo", &C::Voodoo, gui_debug_window_voodoo);
        row[i++] = Switch("VoodooPipeline", &C::VoodooPipeline, gui_debug_window_voodoo_pipeline);
        row[i++] = Switch("VoodooBuffers", &C::VoodooBuffers, gui_debug_window_voodoo_buffers);
        row[i++] = Begun("OPL", &C::OPL, "OPL", 202, 174, 588, 423, 0, gui_debug_window_opl);
        // Wide enough for the transfer row beside the scopes in the debugger
        // font ("SILENCE STEREO UNSIGNED 45454 Hz"); narrower, its rate is cut.
        row[i++] = Begun("SoundBlaster", &C::SoundBlaster, "Sound Blaster", 220, 200, 580, 333, 0,
                         gui_debug_window_sound_blaster);
        row[i++] = Begun("UltraSound", &C::UltraSound, "Gravis UltraSound", 240, 160, 775, 466, 0,
                         gui_debug_window_ultrasound);
        row[i++] = Begun("MIDI", &C::MIDI, "MIDI", 240, 180, 517, 334, 0, gui_debug_window_midi);
        row[i++] = Begun("SoundControl", &C::SoundControl, "Sound Control", 125, 175, 200, 145, 0,
                         gui_debug_window_sound_control);
        row[i++] = Begun("CDROMTOC", &C::CDROMTOC, "CD-ROM TOC", 248, 176, 590, 367, 0, gui_debug_window_cdrom_toc);
        row[i++] = Begun("CDROMAudio", &C::CDROMAudio, "CD Audio", 166, 242, 469, 279, 0, gui_debug_window_cd_audio);
        row[i++] =
            Begun("CDROMDrive", &C::CDROMDrive, "CD-ROM Drive", 210, 190, 455, 397, 0, gui_debug_window_cdrom_drive);
        row[i] = Begun("FloppyDrives", &C::FloppyDrives, "Floppy Drives", 130, 110, 397, 390, 0,
                       gui_debug_window_floppy_drives);
        row[i++].fit_width = true;  // two 20-character image names side by side
        // Wide enough for a hex dump row with its characters beside the
        // data's scroll bar.
        row[i++] =
            Begun("DiskViewer", &C::DiskViewer, "Disk Viewer", 171, 177, 568, 602, 0, gui_debug_window_disk_viewer);
        row[i++] = Begun("IDE", &C::IDE, "IDE", 289, 243, 483, 294, 0, gui_debug_window_ide);
        row[i++] = Begun("IDEDisks", &C::IDEDisks, "IDE Disks", 130, 110, 473, 129, 0, gui_debug_window_ide_disks);
        // Rows 49 to 52: the memory workspace's watches, search, breakpoints
        // (each with its own open flag) and its Add Bookmark popup.
        row[i++].draw = gui_debug_window_watches;
        row[i++].draw = gui_debug_window_memory_search;
        row[i++].draw = gui_debug_window_memory_breakpoints;
        while (i < kGuiDebugRowCount) row[i++] = GuiDebugRow{};
        // The last row has neither key nor flag, so no switch can hide it: the popup's function
        // runs on every frame the debugger is on. It is written after the fill loop, which would
        // otherwise blank it.
        row[kGuiDebugRowCount - 1] = Switch(nullptr, nullptr, gui_debug_popup_add_memory_bookmark);
    }
};

// The one table, built at the first call. It can be changed, so a drawer replaced through
// gui_debug_set_row_drawer stays replaced until it is set again.
Rows& TheRows() {
    static Rows rows;
    return rows;
}

// Falls back to the first entry of kCpuKinds when there is no machine or its kind lies outside the
// table, so a title can always be formed.
const char* CpuName() {
    int kind = emu_core ? static_cast<int>(emu_core->running_config.cpu_kind) : 0;
    if (kind < 0 || kind >= kCpuKindCount) kind = 0;
    return kCpuKinds[kind].name;
}

// Opens the row's window, runs its draw function inside and closes it. The caller has already
// checked that the draw function is set and the switch is on.
void DrawBegun(GuiDebugRow& r, int index) {
    char title[64];
    if (r.cpu_title) {
        char cpu[32];
        std::snprintf(cpu, sizeof cpu, "Intel %s", CpuName());
        std::snprintf(title, sizeof title, r.title, cpu);
    } else {
        std::snprintf(title, sizeof title, "%s", r.title);
    }
    float y = r.y;
    // Index 6 is the Disassembler: with a menu bar 20 pixels high, its y of 2 becomes 22.
    if (index == 6) y += float(gui_module().menu_bar_height);
    ImGui::SetNextWindowPos(ImVec2(r.x, y), ImGuiCond_FirstUseEver);
    if (r.fit_width)
        gui_debug_first_size_fitting_width(title, r.width, r.height);
    else
        ImGui::SetNextWindowSize(ImVec2(r.width, r.height), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    // The library gets the row's switch itself as the open flag, so the window's close button
    // clears it and the draw loop skips the row from the next frame on.
    const bool visible = ImGui::Begin(title, &(config_debug.*r.flag), r.flags);
    // Recorded for gui_debug_profiler_update, which runs ahead of the windows and so works with
    // the value of the frame before.
    if (index == 1) gui_debug_profiler_module().window_visible = visible;
    // Begin returns false for a collapsed or fully clipped window. Rows marked only_while_visible
    // then skip their contents; the others run their function regardless.
    if (visible || !r.only_while_visible) r.draw();
    // End is due whatever Begin returned, and the style pushed above has to be popped once per
    // push.
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace

GuiDebugRow* gui_debug_rows() { return TheRows().row; }

// Must be called before Begin and with the same title, because it sets up the next window and
// looks up that window's earlier state by name.
void gui_debug_first_size_fitting_width(const char* title, float width, float height) {
    // A zero width makes the library fit the width to the content for the
    // window's first frames; the constraint keeps the given width as the
    // least and the height as given while it does (the library then counts
    // the vertical scroll bar that height needs), and is gone once the user
    // may resize.
    const ImGuiWindow* window = ImGui::FindWindowByName(title);
    // An existing window is still fitting while its auto-fit frames last. One not yet created fits
    // only if no saved settings exist for it, since a saved size takes precedence.
    const bool fitting =
        window ? window->AutoFitFramesX > 0 : ImGui::FindWindowSettingsByID(ImHashStr(title)) == nullptr;
    ImGui::SetNextWindowSize(ImVec2(fitting ? 0.0f : width, height), ImGuiCond_FirstUseEver);
    if (fitting) ImGui::SetNextWindowSizeConstraints(ImVec2(width, height), ImVec2(FLT_MAX, height));
}

// Rows are counted from 1 here, so 7 addresses index 6, the Disassembler. Numbers outside the
// table are ignored, and a null function leaves the row undrawn.
void gui_debug_set_row_drawer(int row, GuiDebugDrawFn draw) {
    if (row >= 1 && row <= kGuiDebugRowCount) TheRows().row[row - 1].draw = draw;
}

// Tells whether the switch has a window behind it: false for a row without a draw function and
// also for a flag that no row carries.
bool gui_debug_window_built(bool ConfigDebug::*flag) {
    for (const GuiDebugRow& r : TheRows().row)
        if (r.flag == flag) return r.draw != nullptr;
    return false;
}

GuiDebugModule& gui_debug_module() {
    static GuiDebugModule state;
    return state;
}

// May run again without a shutdown between: the scope buffer is allocated, zero-filled, only when
// there is none.
void gui_debug_init() {
    GuiDebugModule& m = gui_debug_module();
    if (!m.scope_buffer) m.scope_buffer = new float[kGuiDebugScopeLength]();
    gui_debug_memory_reset_views();
    emu_media_module().debugger_reset = gui_debug_reset;
}

// Nulling the pointer after the delete lets a later init allocate afresh and makes a second
// shutdown delete nothing. The reset hook is withdrawn so that the front no longer calls into the
// debugger GUI.
void gui_debug_shutdown() {
    delete[] gui_debug_module().scope_buffer;
    gui_debug_module().scope_buffer = nullptr;
    gui_debug_disassembler_reset_rows();
    gui_debug_symbol_list_clear();
    gui_debug_profiler_module().follow_window = false;
    gui_debug_profiler_module().window_visible = false;
    emu_media_module().debugger_reset = nullptr;
}

// Installed as the front's debugger_reset hook. It drops what was derived from the machine, such
// as decoded code, the selection and cached rows, and also the user's breakpoints, symbols and
// disassembler bookmarks. It works without a machine, when only the GUI's side is cleared.
void gui_debug_reset() {
    if (emu_core && emu_core->CpuView()) Disassembler::ClearCache(*emu_core->CpuView());
    GuiDebugModule& m = gui_debug_module();
    m.selection_valid = m.jump_requested = m.back_pending = m.decoded_at_pc = false;
    m.symbol_list_valid = false;
    gui_debug_disassembler_reset_rows();
    gui_debug_memory_reset();
    gui_debug_profiler_invalidate_rows();
    gui_debug_profiler_reset_rows();
    debug_clear_breakpoints();
    debug_symbols_clear();
    debug_clear_disassembler_bookmarks();
}

void gui_debug_update() {
    // The trace file and the memory windows' queued edits are served by the
    // front's frame; here only the names that follow the descriptor tables.
    GuiDebugModule& m = gui_debug_module();
    if (config_debug.Debug && emu_core && emu_debug_run_state() == EmuDebugRunState::kBreak) {
        // symbols_resolved limits this to once per stop. Without it every frame in break would
        // resolve the names again and pull the Disassembler back to the current instruction while
        // the user scrolls.
        if (!m.symbols_resolved) {
            debug_symbols_resolve_segmented();
            m.symbols_resolved = true;
            // A new stop: the Disassembler shows the current instruction.
            gui_debug_disassembler_recenter = true;
        }
    } else {
        // Running on, losing the machine or switching the debugger off rearms the latch for the
        // next stop.
        m.symbols_resolved = false;
    }
}

void gui_debug_draw_windows() {
    // Comes before the windows so that a new stop's names and recentre request are in place when
    // the Disassembler is drawn in the same frame.
    gui_debug_update();
    gui_debug_audio_frame();
    ProfilerRowsModule& profiler = gui_debug_profiler_module();
    // A switched-off Profiler never reaches DrawBegun, so its visible flag would keep its last
    // value; it is cleared here before the profiler update runs.
    if (!config_debug.Debug || !config_debug.Profiler) profiler.window_visible = false;
    gui_debug_profiler_update();
    // The steps above also run with the debugger off; only the windows depend on it.
    if (!config_debug.Debug) return;
    GuiDebugRow* rows = TheRows().row;
    for (int i = 0; i < kGuiDebugRowCount; ++i) {
        GuiDebugRow& r = rows[i];
        if (!r.draw) {
            // Without a draw function DrawBegun is not reached either, so the Profiler's flag has
            // to be cleared here as well.
            if (i == 1) profiler.window_visible = false;
            continue;
        }
        if (r.flag && !(config_debug.*r.flag)) continue;
        if (r.title)
            DrawBegun(r, i);
        else
            r.draw();
    }
}

// The per-frame work for running without windows: symbols and profiler still follow the machine,
// but nothing is drawn.
void gui_debug_headless_frame() {
    gui_debug_update();
    gui_debug_profiler_update();
}

// Also empties the address in the breakpoint form, which happens even when there is no machine.
void debug_clear_breakpoints() {
    if (emu_core) emu_core->ClearAllBreakpoints();
    gui_debug_module().breakpoint_form.address[0] = 0;
}

// Toggles an execute breakpoint on the selected address alone, the range running from a to a.
// Finding, removing and adding use the same arguments, so a second call undoes the first. Without
// a selection or a machine it does nothing.
void gui_debug_toggle_breakpoint_at_cursor() {
    const GuiDebugModule& m = gui_debug_module();
    if (!m.selection_valid || !emu_core) return;
    const uint32_t a = m.selection;
    if (debug_find_breakpoint(emu_core, a, a, kBreakExecute, 0))
        emu_core->RemoveBreakpoint(a, a, kBreakExecute, 0);
    else
        emu_core->AddBreakpoint(a, a, kBreakExecute, 0);
}

// Discards decoded code only, so it is decoded anew; unlike gui_debug_reset it keeps the
// selection, breakpoints, symbols and bookmarks.
void gui_debug_clear_disassembly() {
    if (emu_core && emu_core->CpuView()) Disassembler::ClearCache(*emu_core->CpuView());
    gui_debug_module().decoded_at_pc = false;
    gui_debug_disassembler_reset_rows();
}
