// The Drives menu: the IDE positions, the floppy drives of the machine, the
// CD-ROM and the Media Info window's switch.
#include <imgui.h>

#include <atomic>

#include "front/front_hooks.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "gui/gui_info.h"
#include "machine/korvane_core.h"

namespace {

// The loading test comes first, so the core isn't looked at while media loads. A missing core
// counts as not running.
bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

}  // namespace

void gui_menu_drives() {
    if (!ImGui::BeginMenu("Drives")) return;
    gui_owns_input = true;
    if (ImGui::BeginMenu("Hard Disks")) {
        for (int p = 0; p < 4; ++p) gui_menu_hard_disk_slot(p);
        ImGui::Separator();
        gui_menu_default_disk();
        // The item is submitted only when the machine runs and a disk change waits for a reset;
        // with the machine off it would have nothing to do.
        if (Running() && gui_hard_disks_need_reset() && ImGui::MenuItem("Reset to Apply Changes")) gui_action_reset();
        ImGui::EndMenu();
    }
    if (emu_core) {
        // A running machine lists the drives it was started with, even if the settings have
        // changed since.
        const MachineConfig& c = Running() ? emu_core->running_config : emu_core->pending_config;
        gui_menu_floppies(c.floppy_drives);
    }
    gui_menu_cdrom();
    ImGui::Separator();
    ImGui::MenuItem("Media Info", nullptr, &gui_info_module().media_info_open);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("The loaded medium's file, size or CD tracks,\nits CRC and whether the firmware is ready.");
    ImGui::EndMenu();
}

// --- the drives' modal dialogs ---

// An open dialog keeps input from the machine.
void gui_drives_open_requested(bool& requested, const char* name) {
    // Turns a raised flag into one OpenPopup call and lowers it. The name must match the one given
    // to gui_drives_begin_modal.
    if (!requested) return;
    requested = false;
    gui_module().capture_popup_open = true;
    ImGui::OpenPopup(name);
}

// Centred when it appears, after which the user can move it. The caller must call EndPopup only
// when this returns true.
bool gui_drives_begin_modal(const char* name) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Must be called inside the open popup. Releases the input capture that gui_drives_open_requested
// took.
bool gui_drives_close_button(const char* label, float width) {
    if (!ImGui::Button(label, ImVec2(width, 0))) return false;
    ImGui::CloseCurrentPopup();
    gui_module().capture_popup_open = false;
    return true;
}

// Calls choice with 0 for Retry, 1 for quitting without saving and 2 for Cancel.
void gui_drives_quit_buttons(void (*choice)(int)) {
    if (ImGui::Button("Retry", ImVec2(100, 0))) {
        choice(0);
        // The question stays open while the changes still cannot be written.
        if (!application_running) {
            ImGui::CloseCurrentPopup();
            gui_module().capture_popup_open = false;
        }
    }
    ImGui::SameLine();
    if (gui_drives_close_button("Quit Without Saving", 160)) choice(1);
    ImGui::SameLine();
    if (gui_drives_close_button("Cancel", 100)) choice(2);
}
