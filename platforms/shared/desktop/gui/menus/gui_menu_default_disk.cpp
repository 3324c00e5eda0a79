// The default disk (attached at power-on when no hard disk is) and the two
// built-in disks' attach items of every IDE position's menu.
#include <imgui.h>

#include <atomic>
#include <string>

#include "front/config.h"
#include "drive/floppy_set.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "base/string_util.h"
#include "front/media_jobs.h"

namespace {

const char* const kDefaultTip =
    "Attached at power on when no hard disk is.\nSwaps at the next reset if it's the only one.";
const char* const kNoMsDos = "Import your own MS-DOS first.";

// Gates only the custom image item in this menu. The attach items get their busy flag from the
// caller instead.
bool Busy() { return emu_job_busy() || emu_media_loading.load() != 0; }

// An empty version string means that no MS-DOS is imported.
bool MsDosImported() { return !emu_dos_msdos_version().empty(); }

}  // namespace

// Kind 0 is FreeDOS and any other kind is the MS-DOS disk, named after the imported version when
// there is one. Mind the numbering: the default disk setting counts the other way round, with 0
// for MS-DOS and 1 for FreeDOS.
std::string gui_builtin_disk_name(int kind) {
    if (kind == 0) return "FreeDOS";
    std::string version = emu_dos_msdos_version();
    return version.empty() ? std::string("MS-DOS") : version;
}

// Maps the stored setting to the entry that can apply, without changing the setting. A stored 0
// with no MS-DOS imported gives 1 (FreeDOS), and so does 2 with an empty path or a stray value
// such as 7, while 3 (None) stays 3. The result is always 0 to 3, so the menu can index its four
// labels with it.
int gui_default_disk_shown() {
    int value = config_harddisk.Default;
    if (value == 0 && !MsDosImported()) return 1;
    if (value == 2 && config_harddisk.DefaultPath.empty()) return 1;
    return value < 0 || value > 3 ? 1 : value;
}

std::string gui_default_disk_label(int value) {
    switch (value) {
        // Setting value 0 is built-in kind 1, hence the 1 passed here.
        case 0: return "Built-in " + gui_builtin_disk_name(1);
        case 1: return "Built-in FreeDOS";
        case 2: return "Custom (" + FileNameOf(config_harddisk.DefaultPath) + ")";
        default: return "None";
    }
}

// A folder source or a path not classified as a hard disk is refused with an error, and the
// default stays as it was. Otherwise the setting becomes 2, the custom image, with this path.
void gui_default_disk_result(const std::string& path) {
    if (emu_is_folder_disk_source(path.c_str()) || ClassifyDiskPath(path.c_str()) != kDiskPathHardDisk) {
        gui_show_error(("Not a hard disk image:\n" + path).c_str());
        return;
    }
    emu_harddisk_set_default(2, path.c_str());
}

void gui_attach_builtin_disk(int position, int kind) {
    // The result is dropped on purpose: a reason left by an earlier attempt must not be shown as
    // the reason for this one.
    emu_builtin_disk_error_take();
    if (emu_harddisk_attach_builtin(position, kind)) {
        gui_notify_hard_disk_attached(position, gui_builtin_disk_name(kind).c_str(), "Hard disk attached");
        return;
    }
    // The builder's own reason when the disk could not be made.
    const std::string why = emu_builtin_disk_error_take();
    gui_show_error(why.empty() ? "Unable to attach the built-in disk." : why.c_str());
}

// The missing import is tested first, because it is what the user has to solve before anything
// else about the MS-DOS disk matters.
std::string gui_builtin_disk_tooltip(int kind) {
    if (kind == 1 && !MsDosImported()) return kNoMsDos;
    if (emu_harddisk_is_builtin_attached(kind)) return "Attached already.";
    return kind == 1 ? "MS-DOS.hdd, made from your import on first use." : "FreeDOS.hdd, made on first use.";
}

void gui_menu_attach_builtin_disks(int position, bool busy) {
    for (int kind : {1, 0}) {
        bool available = kind == 0 || MsDosImported();
        // A built-in disk can be attached at one position at a time, so its item is greyed in the
        // menus of all positions once it is attached.
        bool enabled = !busy && available && !emu_harddisk_is_builtin_attached(kind);
        std::string label = "Attach Built-in " + gui_builtin_disk_name(kind);
        if (ImGui::MenuItem(label.c_str(), nullptr, false, enabled)) gui_attach_builtin_disk(position, kind);
        // Hovering has to work on a greyed item too, since the tooltip is what explains why it is
        // greyed.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", gui_builtin_disk_tooltip(kind).c_str());
    }
}

void gui_menu_default_disk() {
    bool open = ImGui::BeginMenu("Default Disk");
    if (!open) {
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDefaultTip);
        return;
    }
    int shown = gui_default_disk_shown();
    // The strings must live as long as the pointer array below, which points into them.
    std::string labels[4];
    const char* widths[4];
    for (int v = 0; v < 4; ++v) {
        labels[v] = gui_default_disk_label(v);
        widths[v] = labels[v].c_str();
    }
    bool custom = !config_harddisk.DefaultPath.empty();
    ImGui::SetNextItemWidth(gui_menu_width(widths, 4));
    if (ImGui::BeginCombo("##default_disk", labels[shown].c_str())) {
        for (int v = 0; v < 4; ++v) {
            // Without a path the custom entry is left out. The shown value cannot be 2 then,
            // because gui_default_disk_shown has turned it into 1.
            if (v == 2 && !custom) continue;
            if (v == 2 || v == 3) ImGui::Separator();
            bool enabled = v != 0 || MsDosImported();
            // The highlight follows the shown value, not the stored one: a stored 0 without an
            // import highlights FreeDOS.
            if (ImGui::Selectable(labels[v].c_str(), v == shown, enabled ? 0 : ImGuiSelectableFlags_Disabled))
                emu_harddisk_set_default(v, nullptr);
            bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
            if (hovered && v == 0 && !enabled) ImGui::SetTooltip("%s", kNoMsDos);
            if (hovered && v == 2) ImGui::SetTooltip("%s", config_harddisk.DefaultPath.c_str());
            if (hovered && v == 3) ImGui::SetTooltip("Boots floppies and CD-ROMs only.");
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", kDefaultTip);
    }
    if (ImGui::MenuItem("Choose Custom Image...", nullptr, false, !Busy()))
        gui_file_dialog_open_kind(GuiDialogKind::kDefaultDiskImage);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Your own hard disk image as the default disk.");
    ImGui::EndMenu();
}
