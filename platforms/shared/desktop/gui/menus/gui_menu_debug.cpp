// The Debug menu: the debugger switch, the MCP server over HTTP, the
// debugger's output screen, every debugger window's switch, the GDB server
// and the debugger's font; saving and loading the debug settings file.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debug/debug_servers.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "debug/debug_settings.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

// The edit buffer behind the address field, holding at most 63 characters and the terminator. Its
// first content is only a placeholder until the saved address is copied in.
char mcp_address[64] = "127.0.0.1";
// False until the buffer holds the saved or a newly set address; it keeps later calls from
// overwriting what the user is typing.
bool mcp_address_filled = false;

// Pairs a label with a pointer to a bool member of ConfigDebug, so one loop can draw any group of
// switches. The pointer is applied to config_debug only when the switch is drawn.
struct WindowItem {
    const char* label;
    bool ConfigDebug::*flag;
};

// A window's switch; greyed, with a word why, while this build lacks the window.
void WindowSwitch(const char* label, bool ConfigDebug::*flag, bool enabled = true) {
    const bool built = gui_debug_window_built(flag);
    // ImGui gets the address of the flag itself, so a click changes the setting with no further
    // code. A window that is not built keeps its stored flag; it just cannot be changed here.
    ImGui::MenuItem(label, nullptr, &(config_debug.*flag), enabled && built);
    if (!built && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("This window is not part of this build");
}

// The count is passed by hand and must not exceed the table's length.
void Checks(const WindowItem* items, int count) {
    for (int i = 0; i < count; ++i) WindowSwitch(items[i].label, items[i].flag);
}

}  // namespace

// Copies the saved address in on the first call only. From then on the buffer is the master copy,
// so new text must come through gui_set_mcp_address_text or the input field, not through the
// setting alone.
const char* gui_mcp_address_text() {
    if (!mcp_address_filled) {
        std::snprintf(mcp_address, sizeof mcp_address, "%s", config_emulator.MCPHTTPAddress.c_str());
        mcp_address_filled = true;
    }
    return mcp_address;
}

// Null counts as empty text. The setting is filled from the buffer rather than from the argument,
// so both hold the same text even when a long address was cut to 63 characters.
void gui_set_mcp_address_text(const char* text) {
    std::snprintf(mcp_address, sizeof mcp_address, "%s", text ? text : "");
    // Without this, the next gui_mcp_address_text could count the buffer as unfilled and copy into
    // it again.
    mcp_address_filled = true;
    config_emulator.MCPHTTPAddress = mcp_address;
}

// Brings any number into the valid port range: 0 becomes 1, and 70000 becomes 65535.
int gui_port_field_value(int typed) { return std::clamp(typed, 1, 65535); }

// Returns 0 when nothing is ready, 1 when the server is ready without HTTP, and 2 when it is ready
// over HTTP. The menu offers Start only in state 0 and Stop only in state 2.
int gui_mcp_state() {
    const DebugMcpStatus s = debug_mcp_status();
    if (!s.ready) return 0;
    return s.http ? 2 : 1;
}

// Writes the palette index through color on each path, so the pointer must not be null.
std::string gui_mcp_status(int* color) {
    switch (gui_mcp_state()) {
        case 1: *color = kGuiWarning; return "STDIO mode active";
        case 2: {
            *color = kGuiSuccess;
            char text[128];
            const DebugMcpStatus s = debug_mcp_status();
            // Shows the address and port reported by the server, not those in the settings, which
            // may have been edited since it started.
            std::snprintf(text, sizeof text, "Listening on %s:%d", s.http_address.c_str(), s.http_port);
            return text;
        }
        default: *color = kGuiError; return "Stopped";
    }
}

bool gui_mcp_start_http() {
    // Refuses in state 1 as well as 2, so a server in STDIO mode is not switched to HTTP from
    // here.
    if (gui_mcp_state() != 0 || !debug_mcp_status().present) return false;
    // Fills the buffer for a start made before the menu was ever opened. Without it, the buffer's
    // initial text would be written over the saved address just below.
    gui_mcp_address_text();
    // An address field left empty falls back to the local machine, and that text is then saved as
    // the setting.
    if (!mcp_address[0]) std::snprintf(mcp_address, sizeof mcp_address, "127.0.0.1");
    config_emulator.MCPHTTPAddress = mcp_address;
    // The port may have come straight from the settings without passing through the input field,
    // so it is limited again here.
    config_emulator.MCPTCPPort = gui_port_field_value(config_emulator.MCPTCPPort);
    // The transport may refuse (an address beyond this machine without the
    // bearer token, a port in use): nothing listens then, so nothing may say so.
    if (debug_mcp_start_http(config_emulator.MCPHTTPAddress, config_emulator.MCPTCPPort)) return true;
    gui_notify(kNotifyError, nullptr, "Unable to start the MCP server",
               "See the log: an address other than 127.0.0.1 needs the bearer token, and the port must be free.", "mcp",
               kExpiryDefault);
    return false;
}

void gui_mcp_stop_http() {
    // Stops only an HTTP server; in STDIO mode the call does nothing.
    if (gui_mcp_state() == 2) debug_mcp_stop();
}

// Returns 0 for stopped, 1 for listening and 2 for a debugger attached. The numbers do not mean
// the same as those of gui_mcp_state: here both 1 and 2 are a running server that can be stopped.
int gui_gdb_state() {
    const DebugGdbStatus s = debug_gdb_status();
    if (!s.running) return 0;
    return s.connected ? 2 : 1;
}

// Listening is shown in the success colour and an attached debugger in the warning colour. As with
// the MCP status, color is written on each path and must not be null.
std::string gui_gdb_status(int* color) {
    char text[96];
    switch (gui_gdb_state()) {
        case 1:
            *color = kGuiSuccess;
            std::snprintf(text, sizeof text, "Listening on 127.0.0.1:%u", unsigned(debug_gdb_status().port));
            return text;
        case 2:
            *color = kGuiWarning;
            std::snprintf(text, sizeof text, "Debugger connected on 127.0.0.1:%u", unsigned(debug_gdb_status().port));
            return text;
        default: *color = kGuiError; return "Stopped";
    }
}

bool gui_gdb_start() {
    if (gui_gdb_state() != 0) return false;
    // The limit has to come before the cast to 16 bits below: 70000 cast directly would wrap round
    // to 4464, whereas here it becomes 65535.
    config_debug.GDBPort = gui_port_field_value(config_debug.GDBPort);
    if (debug_gdb_start(uint16_t(config_debug.GDBPort))) return true;
    gui_notify(kNotifyError, "\xee\xa1\xa8", "Unable to start the GDB server", nullptr, "gdb", kExpiryDefault);
    return false;
}

void gui_gdb_stop() { debug_gdb_stop(); }

// The limits match the two faces and four sizes listed in the Font menu and must grow with them.
// The settings are applied at once, so both values are stored first.
void gui_select_debugger_font(int type, int size) {
    config_debug.FontType = std::clamp(type, 0, 1);
    config_debug.FontSize = std::clamp(size, 0, 3);
    gui_apply_settings();
}

void gui_menu_debug() {
    if (!ImGui::BeginMenu("Debug")) return;
    gui_owns_input = true;
    ImGui::MenuItem("Enable", nullptr, &config_debug.Debug);
    // Read after the Enable item, so a click on it greys or frees the rest of the menu in the same
    // pass.
    const bool on = config_debug.Debug;
    ImGui::Separator();
    if (ImGui::MenuItem("Save Debug Settings...", nullptr, false, on)) gui_show_save_debug_settings_dialog();
    if (ImGui::MenuItem("Load Debug Settings...", nullptr, false, on)) gui_show_load_debug_settings_dialog();
    ImGui::MenuItem("Auto Save/Load Debug Settings", nullptr, &config_debug.AutoDebugSettings, on);
    ImGui::Separator();

    // ImGui does not open a disabled submenu, so the entries inside need not test the switch
    // again.
    if (ImGui::BeginMenu("MCP Server", on)) {
        // Taken once for both items, so Start and Stop are judged by the same state even when
        // Start has just been clicked.
        int state = gui_mcp_state();
        if (ImGui::MenuItem("Start HTTP Server", nullptr, false, state == 0)) gui_mcp_start_http();
        if (ImGui::MenuItem("Stop HTTP Server", nullptr, false, state == 2)) gui_mcp_stop_http();
        ImGui::Separator();
        int color = kGuiError;
        // Asked for after the two items, so a start or stop made in this pass already shows in the
        // text.
        std::string status = gui_mcp_status(&color);
        ImGui::TextColored(gui_palette_color(color), "%s", status.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted("HTTP Address:");
        ImGui::SameLine();
        // Called for its side effect: the buffer must hold the saved address before the field
        // below edits it in place.
        gui_mcp_address_text();
        ImGui::PushItemWidth(120);
        // True at each edit, so the setting follows the typing. A server already running is not
        // restarted here; the new address is used at the next start.
        if (ImGui::InputText("##mcp_address", mcp_address, sizeof mcp_address, ImGuiInputTextFlags_AutoSelectAll))
            config_emulator.MCPHTTPAddress = mcp_address;
        ImGui::PopItemWidth();
        ImGui::TextUnformatted("HTTP Port:");
        ImGui::SameLine();
        ImGui::PushItemWidth(50);
        // The field edits a copy, so only a limited value reaches the setting. The two zeros after
        // it are the step sizes, and a zero step leaves out the plus and minus buttons.
        int port = config_emulator.MCPTCPPort;
        if (ImGui::InputInt("##mcp_port", &port, 0, 0)) config_emulator.MCPTCPPort = gui_port_field_value(port);
        ImGui::PopItemWidth();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("GDB Server", on)) {
        // Start is offered in state 0 and Stop in both others, so the server can also be stopped
        // while a debugger is attached.
        const int state = gui_gdb_state();
        if (ImGui::MenuItem("Start Server", nullptr, false, state == 0)) gui_gdb_start();
        if (ImGui::MenuItem("Stop Server", nullptr, false, state != 0)) gui_gdb_stop();
        ImGui::Separator();
        int color = kGuiError;
        const std::string status = gui_gdb_status(&color);
        ImGui::TextColored(gui_palette_color(color), "%s", status.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted("Port:");
        ImGui::SameLine();
        ImGui::PushItemWidth(50);
        int port = config_debug.GDBPort;
        if (ImGui::InputInt("##gdb_port", &port, 0, 0)) config_debug.GDBPort = gui_port_field_value(port);
        ImGui::PopItemWidth();
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Debug Output Screen", on)) {
        ImGui::MenuItem("Show Output Screen", nullptr, &config_debug.Screen, on);
        if (ImGui::BeginMenu("Scale", on)) {
            ImGui::PushItemWidth(200);
            // Writes into the setting directly; the clamp flag keeps typed numbers within 1 to 10
            // too.
            ImGui::SliderInt("##debug_scale", &config_debug.Scale, 1, 10, "%d", ImGuiSliderFlags_AlwaysClamp);
            ImGui::PopItemWidth();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Aspect Ratio", on)) {
            static const char* const kRatios[] = {"Square Pixels (1:1 PAR)", "Standard (4:3 DAR)", "Wide (16:9 DAR)",
                                                  "Wide (16:10 DAR)"};
            ImGui::PushItemWidth(gui_menu_width(kRatios, 4));
            // A stored value beyond the table is shown as the nearest entry, so 7 appears as the
            // fourth ratio. The setting itself changes only when the user picks one.
            int ratio = std::clamp(config_debug.AspectRatio, 0, 3);
            if (ImGui::Combo("##debug_ratio", &ratio, kRatios, 4)) config_debug.AspectRatio = ratio;
            ImGui::PopItemWidth();
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    WindowSwitch("Show Disassembler", &ConfigDebug::Disassembler, on);
    WindowSwitch("Show Memory Workspace", &ConfigDebug::Memory, on);
    WindowSwitch("Show Trace Logger", &ConfigDebug::TraceLogger, on);
    WindowSwitch("Show Profiler", &ConfigDebug::Profiler, on);
    WindowSwitch("Show Rewind", &ConfigDebug::Rewind, on);
    ImGui::Separator();

    static const WindowItem kCpu[] = {{"Show Status", &ConfigDebug::Processor},
                                      {"Show System Registers", &ConfigDebug::ProcessorDetails},
                                      {"Show Descriptor Tables", &ConfigDebug::DescriptorTables},
                                      {"Show Paging", &ConfigDebug::Paging},
                                      {"Show Call Stack", &ConfigDebug::CallStack},
                                      {"Show Breakpoints", &ConfigDebug::Breakpoints},
                                      {"Show Symbols", &ConfigDebug::Symbols}};
    // "Show Status" also appears in the CPU table; the two do not clash because each is drawn
    // inside its own submenu, which gives it a separate ImGui ID.
    static const WindowItem kFpu[] = {{"Show Status", &ConfigDebug::FPU}};
    static const WindowItem kSystem[] = {{"Show Interrupts", &ConfigDebug::Interrupts},
                                         {"Show Timers", &ConfigDebug::Timers},
                                         {"Show DMA", &ConfigDebug::DMA},
                                         {"Show System Control", &ConfigDebug::SystemControl},
                                         {"Show RTC", &ConfigDebug::RTC},
                                         {"Show BIOS Log", &ConfigDebug::BIOSLog}};
    static const WindowItem kVideo[] = {{"Show CGA", &ConfigDebug::CGA},
                                        {"Show CGA Registers", &ConfigDebug::CGARegisters},
                                        {"Show VGA", &ConfigDebug::VGA},
                                        {"Show VGA Registers", &ConfigDebug::VGARegisters},
                                        {"Show Cirrus Logic", &ConfigDebug::Cirrus},
                                        {"Show Cirrus Registers", &ConfigDebug::CirrusRegisters},
                                        {"Show Palettes", &ConfigDebug::Palettes},
                                        {"Show VRAM Viewer", &ConfigDebug::VRAMViewer},
                                        {"Show Voodoo", &ConfigDebug::Voodoo},
                                        {"Show Voodoo Pipeline", &ConfigDebug::VoodooPipeline},
                                        {"Show Voodoo Buffers", &ConfigDebug::VoodooBuffers}};
    static const WindowItem kAudio[] = {{"Show OPL", &ConfigDebug::OPL},
                                        {"Show Sound Blaster", &ConfigDebug::SoundBlaster},
                                        {"Show Gravis UltraSound", &ConfigDebug::UltraSound},
                                        {"Show MIDI", &ConfigDebug::MIDI},
                                        {"Show Sound Control", &ConfigDebug::SoundControl}};
    static const WindowItem kInput[] = {{"Show Keyboard", &ConfigDebug::Keyboard},
                                        {"Show Mouse and Joystick", &ConfigDebug::MouseJoystick}};
    static const WindowItem kComms[] = {{"Show Serial Ports", &ConfigDebug::SerialPorts},
                                        {"Show Parallel Port", &ConfigDebug::ParallelPort},
                                        {"Show Network Card", &ConfigDebug::NetworkCard}};
    static const WindowItem kFloppy[] = {{"Show Drives", &ConfigDebug::FloppyDrives},
                                         {"Show Disk Viewer", &ConfigDebug::DiskViewer}};
    static const WindowItem kIde[] = {{"Show Controller", &ConfigDebug::IDE}, {"Show Disks", &ConfigDebug::IDEDisks}};
    static const WindowItem kCd[] = {{"Show TOC", &ConfigDebug::CDROMTOC},
                                     {"Show CD Audio", &ConfigDebug::CDROMAudio},
                                     {"Show Drive", &ConfigDebug::CDROMDrive}};

    // With no core the kind is 0, so the menu still has a name to show from the first entry of
    // kCpuKinds.
    int kind = emu_core ? static_cast<int>(emu_core->running_config.cpu_kind) : 0;
    const char* cpu = kCpuKinds[kind >= 0 && kind < kCpuKindCount ? kind : 0].name;
    char label[96];
    // ImGui takes the ID only from the part after "###", so the submenu keeps its identity when
    // the processor name in front of it changes.
    std::snprintf(label, sizeof label, "Intel %s###debug_cpu", cpu);
    if (ImGui::BeginMenu(label, on)) {
        Checks(kCpu, 7);
        ImGui::EndMenu();
    }
    // The same range test as for the name: a kind outside the table falls back to entry 0 rather
    // than reading past the end.
    const CpuKind& k = kCpuKinds[kind >= 0 && kind < kCpuKindCount ? kind : 0];
    // The order of the tests matters. Family 5 is settled first, then any other processor with its
    // FPU on the chip. What is left is a family 4 part without one, shown as "Intel 80487SX", and
    // the remaining families, shown as "Intel 80387".
    const char* fpu = k.family == 5   ? "Intel Pentium FPU"
                      : k.fpu_on_chip ? "Intel 80486 FPU"
                      : k.family == 4 ? "Intel 80487SX"
                                      : "Intel 80387";
    // The buffer can be used again because the processor's submenu is already finished by this
    // point.
    std::snprintf(label, sizeof label, "%s###debug_fpu", fpu);
    if (ImGui::BeginMenu(label, on)) {
        Checks(kFpu, 1);
        ImGui::EndMenu();
    }
    // Local to this function, it lets the remaining groups share one loop. Each count is written
    // by hand, so adding a row to one of the tables above means raising its number here, or the
    // new switch will not be drawn.
    struct Group {
        const char* label;
        const WindowItem* items;
        int count;
    } groups[] = {{"System", kSystem, 6},        {"Video", kVideo, 11},  {"Audio", kAudio, 5}, {"Input", kInput, 2},
                  {"Communications", kComms, 3}, {"Floppy", kFloppy, 2}, {"IDE", kIde, 2},     {"CD-ROM", kCd, 3}};
    for (const Group& g : groups) {
        if (ImGui::BeginMenu(g.label, on)) {
            Checks(g.items, g.count);
            ImGui::EndMenu();
        }
    }
    if (ImGui::BeginMenu("Program", on)) {
        WindowSwitch("Show Program", &ConfigDebug::Program);
        // The game opens anew through the debug tool, with the command line's
        // stop-at-entry choice.
        if (ImGui::MenuItem("Run Program Again", nullptr, false, emu_game_is_open()))
            emu_program_relaunch(nullptr, emu_program_stop_at_entry_option());
        // The hover flag lets the explanation appear also while no game is open and the item is
        // greyed.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Rebuilds the game's disk from its folder and runs its program through ZAZAVA.");
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Font", on)) {
        // The vector face is DejaVu Sans Mono, standing in for ProggyForever.
        static const char* const kTypes[] = {"DejaVu Sans Mono", "ProggyClean"};
        static const char* const kSizes[] = {"Small", "Medium", "Big", "Large"};
        if (ImGui::BeginMenu("Type")) {
            ImGui::PushItemWidth(gui_menu_width(kTypes, 2));
            // Limited to the table before the combo uses it as an index.
            int type = std::clamp(config_debug.FontType, 0, 1);
            // Passes the stored size along with the new type, and gui_select_debugger_font limits
            // both. A stored size of 9 would thus become 3 once a type is picked.
            if (ImGui::Combo("##font_type", &type, kTypes, 2)) gui_select_debugger_font(type, config_debug.FontSize);
            ImGui::PopItemWidth();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Size")) {
            ImGui::PushItemWidth(gui_menu_width(kSizes, 4));
            int size = std::clamp(config_debug.FontSize, 0, 3);
            // The counterpart for the size: the stored type goes through unchanged if it is 0 or
            // 1.
            if (ImGui::Combo("##font_size", &size, kSizes, 4)) gui_select_debugger_font(config_debug.FontType, size);
            ImGui::PopItemWidth();
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}
