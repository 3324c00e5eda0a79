// The Drives menu: the IDE positions, the floppy drives of the machine and
// the CD-ROM.
#include <imgui.h>

#include <atomic>

#include "emu.h"
#include "gui.h"
#include "gui_drives.h"
#include "korvane_core.h"

// Submits the menu's items on each call while it is open, leaving the slots themselves to helpers.
// Whether the machine is running decides which configuration the floppy part follows and whether a
// reset is offered.
extern std::atomic<int> emu_media_loading;

namespace {

// The loading state is tested first, so emu_core is not dereferenced here during a load.
bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

}  // namespace

void gui_menu_drives() {
    if (!ImGui::BeginMenu("Drives")) return;
    gui_owns_input = true;
    if (ImGui::BeginMenu("Hard Disks")) {
        for (int p = 0; p < 4; ++p) gui_menu_hard_disk_slot(p);
        ImGui::Separator();
        gui_menu_default_disk();
        if (Running() && gui_hard_disks_need_reset() && ImGui::MenuItem("Reset to Apply Changes")) gui_action_reset();
        ImGui::EndMenu();
    }
    if (emu_core) {
        const MachineConfig& c = Running() ? emu_core->running_config : emu_core->pending_config;
        gui_menu_floppies(c.floppy_drives);
    }
    if (ImGui::BeginMenu("CD-ROM", false)) ImGui::EndMenu();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Not available in this build yet.");
    ImGui::EndMenu();
}
