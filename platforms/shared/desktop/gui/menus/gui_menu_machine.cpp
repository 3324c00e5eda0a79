// The Machine submenu of the Emulator menu and the "Reset and Boot From"
// items: what the machine is and will be after a reset, the core's notes,
// every machine setting, the summary and the three switches that act at once.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/machine_model.h"

namespace {

// Media still loading counts as not running, so the header then falls back to the pending
// configuration and no reset is offered.
bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

// A row outside the table and a row with no key bound both give nullptr, which makes
// ImGui::MenuItem draw no shortcut text.
const char* Shortcut(int row) {
    if (row < 0 || row >= kHotkeyCount) return nullptr;
    return hotkey_bindings[row].name[0] ? hotkey_bindings[row].name : nullptr;
}

// Aims gui_machine_settings at the open game's settings, or at config_machine when no game is
// open. The Turbo item reads and writes through this pointer, so gui_menu_machine calls this
// before it draws any setting.
void ScopeSettings() {
    gui_machine_settings = gui_game_open() ? emu_game_module().gui_machine.settings : &config_machine;
}

}  // namespace

// The game's own changes are stored as they are made.
void gui_game_save_settings() {
    // With no game open, or a game that has no save function, this does nothing, so callers need
    // not check first. The error appears only when save returns false.
    if (gui_game_open() && emu_game_module().gui_machine.save && !emu_game_module().gui_machine.save())
        gui_show_error("The game's settings could not be saved.");
}

// Builds the lines afresh on each call. A color of -1 means plain dimmed text; any other value is
// a palette entry. Without a core the list is empty.
std::vector<GuiMachineHeaderLine> gui_machine_header_lines() {
    std::vector<GuiMachineHeaderLine> lines;
    if (!emu_core) return lines;
    bool running = Running();
    // A running machine is described by what it runs now; one that is off by what it will start
    // with.
    std::string now = gui_machine_one_line(running ? emu_core->running_config : emu_core->pending_config);
    lines.push_back({now, -1});
    if (running && emu_core->ConfigurationChanged()) {
        std::string next = gui_machine_one_line(emu_core->pending_config);
        // The configurations can differ in something the one-line text leaves out. The second line
        // would then repeat the first, so it is dropped, while gui_machine_needs_reset still
        // offers the reset.
        if (next != now) lines.push_back({"After reset: " + next, -1});
    }
    if (gui_game_open())
        lines.push_back({"Changes apply to " + emu_game_module().gui_machine.name + " only", kGuiGameChange});
    const ConfigurationCheck& check = emu_core->pending_check;
    // Both limits apply, so a message_count above kConfigMessageCount doesn't lead past that many
    // entries.
    for (int i = 0; i < check.message_count && i < kConfigMessageCount; ++i) {
        char note[kConfigMessageSize];
        std::snprintf(note, sizeof note, "%s", check.messages[i]);
        lines.push_back({note, kGuiWarning});
    }
    return lines;
}

// A machine that is off has nothing to reset, so changes made then don't raise the prompt.
bool gui_machine_needs_reset() { return Running() && emu_core->ConfigurationChanged(); }

// The core's running state decides what "on" is now; the stored setting counts only when there is
// no core.
void gui_machine_toggle_turbo() {
    bool on = !(emu_core ? emu_core->running_config.turbo != 0 : gui_machine_settings->Turbo);
    // With no game open the value goes straight into config_machine, whatever gui_machine_settings
    // points to at that moment. With a game open config_machine keeps its own value.
    if (!gui_game_open()) config_machine.Turbo = on;
    if (emu_core) emu_core->SetTurbo(on);
    gui_machine_settings->Turbo = on;
    gui_game_save_settings();
}

void gui_machine_toggle_boot_menu() {
    config_emulator.BIOSBootMenu = !config_emulator.BIOSBootMenu;
    emu_apply_bios_settings();
}

// Unlike the boot menu switch, this leaves config_emulator alone and hands the wanted value to
// emu_set_dynarec.
void gui_machine_toggle_dynarec() {
    // The recompiler itself says once when the host gives it no executable
    // memory.
    emu_set_dynarec(!config_emulator.Dynarec);
}

// Devices count from 1: floppy 1, floppy 2, hard disk, CD-ROM. Drives are looked up in the pending
// configuration because that is what the machine has after the reset. One pending floppy drive
// enables device 1 but not device 2.
bool gui_boot_from_enabled(int device) {
    if (!emu_core) return false;
    const MachineConfig& pending = emu_core->pending_config;
    switch (device) {
        case 1: return pending.floppy_drives >= 1;
        case 2: return pending.floppy_drives >= 2;
        case 3: return emu_core->HasHardDisk();
        case 4: return pending.cdrom_drive != 0;
        default: return false;
    }
}

void gui_boot_from(int device) {
    // Also keeps the lines below from using a null emu_core, since the check is false without a
    // core.
    if (!gui_boot_from_enabled(device)) return;
    // The boot device and the configuration have to be in place before the reset that uses them.
    emu_core->SetBootDevice(device);
    emu_core->AdoptConfigurationUnlessRestart();
    gui_action_reset();
}

void gui_menu_boot_from() {
    static const char* const kLabels[] = {"Floppy 1", "Floppy 2", "Hard Disk", "CD-ROM"};
    for (int device = 1; device <= 4; ++device) {
        if (device == 3 || device == 4) ImGui::Separator();
        if (ImGui::MenuItem(kLabels[device - 1], nullptr, false, gui_boot_from_enabled(device))) gui_boot_from(device);
    }
}

void gui_menu_machine() {
    if (!ImGui::BeginMenu("Machine")) return;
    ScopeSettings();
    for (const GuiMachineHeaderLine& line : gui_machine_header_lines()) {
        if (line.color < 0)
            ImGui::TextDisabled("%s", line.text.c_str());
        else
            ImGui::TextColored(gui_palette_color(line.color), "%s", line.text.c_str());
    }
    ImGui::Separator();
    bool picked = gui_machine_model();
    // The |= matters: with || the first item to report a change would stop the later ones from
    // being drawn in that frame.
    picked |= gui_machine_cpu_speed();
    picked |= gui_machine_ram();
    picked |= gui_machine_fpu();
    ImGui::Separator();
    picked |= gui_machine_video_card();
    picked |= gui_machine_sound_card();
    picked |= gui_machine_mouse();
    picked |= gui_machine_network_card();
    picked |= gui_machine_serial_ports();
    ImGui::Separator();
    picked |= gui_machine_floppy_type(0);
    picked |= gui_machine_floppy_type(1);
    picked |= gui_machine_cdrom_drive();
    picked |= gui_machine_cdrom_speed();
    picked |= gui_machine_drive_timing();
    ImGui::Separator();
    if (ImGui::BeginMenu("Summary")) {
        std::string text = emu_core ? gui_machine_summary_text(emu_core->pending_config) : std::string();
        // ImGui wants a writable buffer even for a read-only field, so the text is copied each
        // frame. Anything past 1023 characters is cut, and the size is measured from the cut copy.
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        const ImGuiStyle& style = ImGui::GetStyle();
        ImVec2 size = ImGui::CalcTextSize(buffer);
        // The field draws its text inside the frame padding, so that is added on both sides;
        // rounding up keeps a fraction of a pixel from being lost.
        size.x = std::ceil(size.x) + 2 * style.FramePadding.x;
        size.y += 2 * style.FramePadding.y;
        ImGui::InputTextMultiline("##hardware", buffer, sizeof buffer, size, ImGuiInputTextFlags_ReadOnly);
        ImGui::EndMenu();
    }
    ImGui::Separator();

    int turbo_origin = gui_setting_origin("machine", "turbo");
    bool turbo = emu_core ? emu_core->running_config.turbo != 0 : gui_machine_settings->Turbo;
    // The push reports whether it changed the color, and the pop must match it. It comes before
    // the tooltip so that the tooltip keeps its normal color.
    bool pushed = gui_override_color_push(turbo_origin);
    if (ImGui::MenuItem("Turbo", Shortcut(kHotkeyTurbo), turbo)) gui_machine_toggle_turbo();
    if (pushed) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("The board's Turbo button. Applies immediately.");
        ImGui::TextUnformatted("Off runs the CPU at a third of its clock.");
        ImGui::TextUnformatted("Use it for games that run too fast.");
        gui_override_marker(turbo_origin);
        if (gui_game_open()) ImGui::TextUnformatted("The hotkey's change isn't saved.");
        ImGui::EndTooltip();
    }
    if (ImGui::MenuItem("BIOS Boot Menu", nullptr, config_emulator.BIOSBootMenu)) gui_machine_toggle_boot_menu();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "Esc opens the BIOS boot menu at each boot.\nThe prompt waits 2.5 seconds.\nReset the emulator to apply "
            "changes.");
    if (ImGui::MenuItem("CPU Dynarec", nullptr, config_emulator.Dynarec)) gui_machine_toggle_dynarec();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("Dynamic recompilation: most games run faster.");
        ImGui::TextUnformatted("A few run slower.");
        ImGui::TextUnformatted("Breakpoints, traces and profiles use the interpreter.");
        // Shown only while the switch is on, since the interpreter is expected when it is off.
        if (config_emulator.Dynarec && (!emu_core || gui_dynarec_unavailable()))
            ImGui::TextColored(gui_palette_color(kGuiError), "Unavailable here: the interpreter runs.");
        ImGui::EndTooltip();
    }
    // Changes are gathered over the whole menu and applied once, after the last item is drawn.
    if (picked) {
        emu_apply_machine_config();
        gui_game_save_settings();
    }
    // Asked after the changes are applied, so a setting picked in this frame can already bring up
    // the item.
    if (gui_machine_needs_reset()) {
        ImGui::Separator();
        if (ImGui::MenuItem("Reset to Apply Changes")) gui_action_reset();
    }
    ImGui::EndMenu();
}
