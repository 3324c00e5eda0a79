// The DOS menu (the open game's DOS, the keyboard layout of games, the
// built-in disks and the imported MS-DOS) and the import submenus of the
// UltraSound software and the 3dfx Voodoo driver, with the toasts of
// imports and removals.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "front/config.h"
#include "dos/dos_startup.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "gui/gui.h"
#include "gui/menus/gui_dos.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"
#include "gui/menus/gui_machine.h"
#include "front/media_jobs.h"

namespace {

const char* const kSoftwareIcon = "\xee\x8c\xb8";  // U+E338

bool Busy() { return emu_job_busy() || emu_media_loading.load() == 1; }

// Applies to the item submitted just before the call, so no other item may come between the two.
// Greyed items count as hovered as well, which lets them explain themselves.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The path tooltip appears only in the success case, as there is no imported copy to point at
// otherwise.
void Status(bool ok, const std::string& text, const std::string& path) {
    ImGui::TextColored(gui_palette_color(ok ? kGuiSuccess : kGuiError), "%s", text.c_str());
    if (ok && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
}

// A success shows the title and message. A failure shows the failure text as the title and the
// path that could not be removed as the message.
void Removed(bool ok, const char* title, const char* message, const char* failure, const std::string& path) {
    if (ok)
        gui_notify(kNotifyInfo, kSoftwareIcon, title, message, nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, failure, path.c_str(), nullptr, kExpiryDefault);
}

const GameSession* Game() { return emu_game_session(); }

// Returns 1 for MS-DOS and 0 for FreeDOS. A system set in [dos] decides when it isn't negative,
// and any value but 1 counts as FreeDOS. When it is unset or negative, the session decides: a
// non-empty MS-DOS package path gives 1, an empty one 0.
int SystemOf(const GameDescriptor& d, const GameSession& s) {
    if (d.IsSet("dos", "system") && d.fields.system >= 0) return d.fields.system == 1 ? 1 : 0;
    return s.msdos_package_path.empty() ? 0 : 1;
}

}  // namespace

// --- imports ---

void gui_import_msdos(const std::string& path) {
    // The importer fills this in both cases: with the name of what was imported on success, which
    // goes into the toast's title, and with the reason on failure, which becomes the toast's text.
    std::string message;
    if (emu_dos_import_msdos(path.c_str(), message))
        gui_notify(kNotifySuccess, kSoftwareIcon, (message + " imported").c_str(),
                   "Games and the built-in disk boot it from the next game or reset.", nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, "MS-DOS not imported", message.c_str(), nullptr, kExpiryDefault);
}

// Sends the picked path to the importer that matches the dialog's kind. Other kinds fall through
// and do nothing. As with MS-DOS, the message is the toast's title on success and its explanation
// on failure.
void gui_import_dialog_result(GuiDialogKind kind, const std::string& path) {
    std::string message;
    if (kind == GuiDialogKind::kImportMsDos) {
        gui_import_msdos(path);
    } else if (kind == GuiDialogKind::kImportUltraSound) {
        if (emu_dos_import_ultrasound(path.c_str(), message))
            gui_notify(kNotifySuccess, kSoftwareIcon, message.c_str(),
                       "Games with the Gravis UltraSound on load its patches from the next game or reset.", nullptr,
                       kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Gravis UltraSound software not imported", message.c_str(), nullptr,
                       kExpiryDefault);
    } else if (kind == GuiDialogKind::kImportGlide) {
        if (emu_dos_import_glide(path.c_str(), message))
            gui_notify(kNotifySuccess, kSoftwareIcon, message.c_str(),
                       "Games with the 3dfx Voodoo on find it from the next game or reset.", nullptr, kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "3dfx Voodoo driver not imported", message.c_str(), nullptr,
                       kExpiryDefault);
    }
}

void gui_remove_msdos() {
    // The ZIP path is shown only if the removal fails.
    Removed(emu_dos_remove_msdos(), "MS-DOS removed", "Games and the built-in disk boot FreeDOS. MS-DOS.hdd is kept.",
            "Unable to remove MS-DOS", emu_dos_msdos_zip_path());
}

void gui_remove_ultrasound() {
    Removed(emu_dos_remove_ultrasound(), "Gravis UltraSound software removed",
            "Games with the Gravis UltraSound have no patches from the next game or reset. Your disks aren't touched.",
            "Unable to remove the Gravis UltraSound software", emu_dos_ultrasound_zip_path());
}

void gui_remove_voodoo_driver() {
    Removed(emu_dos_remove_glide(), "3dfx Voodoo driver removed",
            "Games with the 3dfx Voodoo have no driver from the next game or reset. Your files aren't touched.",
            "Unable to remove the 3dfx Voodoo driver", emu_dos_glide_path());
}

// The busy flag comes from the caller, so this submenu agrees with the rest of the DOS menu within
// a frame. It greys both the import and the removal.
void gui_menu_msdos(bool busy) {
    if (!ImGui::BeginMenu("MS-DOS")) return;
    if (ImGui::MenuItem("Import Setup Disks...", nullptr, false, !busy))
        gui_file_dialog_open_kind(GuiDialogKind::kImportMsDos);
    Tooltip(
        "Your MS-DOS 5.0 to 6.22 Setup disks, any language.\nA disk image or a ZIP of them.\nGames and the built-in "
        "disk "
        "boot it unless set to FreeDOS.");
    // An empty name means nothing is imported. It is read before the removal item, so on the frame
    // of a removal the status line still shows the old name and catches up on the next one.
    const std::string name = emu_dos_msdos_version();
    if (ImGui::MenuItem("Remove MS-DOS", nullptr, false, !name.empty() && !busy)) gui_remove_msdos();
    Tooltip(
        "Deletes the imported copy.\nGames and the built-in disk revert to FreeDOS.\nMS-DOS.hdd and your Setup "
        "disks are kept.");
    ImGui::Separator();
    Status(!name.empty(), name.empty() ? "No MS-DOS imported" : name, emu_dos_msdos_zip_path());
    ImGui::EndMenu();
}

void gui_menu_ultrasound() {
    if (!ImGui::BeginMenu("Gravis UltraSound")) return;
    if (ImGui::MenuItem("Import Software...")) gui_file_dialog_open_kind(GuiDialogKind::kImportUltraSound);
    Tooltip(
        "Your Gravis UltraSound 4.11 install disks.\nA ZIP of them, or any file of the disks.\nAn installed ULTRASND "
        "folder works too: any file in it.\nGames with the card on get its patches in C:\\ULTRASND.");
    const std::string name = emu_dos_ultrasound_version();
    if (ImGui::MenuItem("Remove Software", nullptr, false, !name.empty())) gui_remove_ultrasound();
    Tooltip("Deletes the imported copy.\nYour disks aren't touched.");
    ImGui::Separator();
    // With an import the line joins the version and the patch count: 192 patches read as the
    // version followed by ", 192 patches". The count is not asked for when nothing is imported.
    Status(
        !name.empty(),
        name.empty() ? "No software imported" : name + ", " + std::to_string(emu_dos_ultrasound_patches()) + " patches",
        emu_dos_ultrasound_zip_path());
    ImGui::EndMenu();
}

void gui_menu_voodoo_driver() {
    if (!ImGui::BeginMenu("3dfx Voodoo Driver")) return;
    if (ImGui::MenuItem("Import Driver...")) gui_file_dialog_open_kind(GuiDialogKind::kImportGlide);
    Tooltip(
        "A 3dfx Voodoo Graphics DOS driver: its ZIP,\nor the GLIDE2X.OVL file in it.\nGames with the Voodoo on get "
        "it in C:\\.");
    const std::string description = emu_dos_glide_version();
    // The description doubles as the imported flag: empty greys the removal and turns the status
    // line into the error colour.
    if (ImGui::MenuItem("Remove Driver", nullptr, false, !description.empty())) gui_remove_voodoo_driver();
    Tooltip("Deletes the imported copy.\nYour files aren't touched.");
    ImGui::Separator();
    Status(!description.empty(), description.empty() ? "No driver imported" : description, emu_dos_glide_path());
    ImGui::EndMenu();
}

// --- the DOS menu ---

int gui_keyboard_layout_index() {
    // The setting holds a layout code, not a position, so the table is searched for it. A code
    // that isn't in the table shows as entry 0, and the setting keeps its value until the user
    // picks a layout.
    for (int i = 0; i < kKeyboardLayoutCount; ++i)
        if (config_input.KeyboardLayout == KeyboardLayoutTable[i].code) return i;
    return 0;
}

// The index is clamped, so -1 gives the first layout's name and one past the end gives the last
// one's.
const char* gui_keyboard_layout_label(int index) {
    return KeyboardLayoutTable[std::clamp(index, 0, kKeyboardLayoutCount - 1)].name;
}

// Storing the code keeps the choice valid if the table's order changes.
void gui_keyboard_layout_pick(int index) {
    config_input.KeyboardLayout = KeyboardLayoutTable[std::clamp(index, 0, kKeyboardLayoutCount - 1)].code;
}

// The null test must come first, since the image test reads the session. The texts match the
// conditions of gui_dos_system_enabled, except that a busy emulator has no text of its own and
// gets the general one.
const char* gui_dos_system_tooltip() {
    const GameSession* s = Game();
    if (!s) return "Open a game to choose its DOS.";
    if (s->c_is_image) return "This game boots the DOS in its hard disk image.";
    return "The DOS the game boots.\nChanging it saves, closes and reopens the game.";
}

// A game whose C: is an image boots the DOS inside that image, so there is nothing to choose for
// it.
bool gui_dos_system_enabled(bool busy) {
    const GameSession* s = Game();
    return s && !busy && !s->c_is_image;
}

void gui_menu_dos_system(bool busy) {
    const int origin = gui_setting_origin("dos", "system");
    // The colour is popped right after BeginMenu so that it tints the menu's label and not its
    // contents. The pop depends on the push having happened, because ImGui's style stack must stay
    // balanced.
    bool pushed = gui_override_color_push(origin);
    const bool open = ImGui::BeginMenu("Game", gui_dos_system_enabled(busy));
    if (pushed) ImGui::PopStyleColor();
    if (!open) {
        Tooltip(gui_dos_system_tooltip());
        return;
    }
    const GameSession* s = Game();
    const std::string name = emu_dos_msdos_version();
    // Keeps the name alive for the label pointers below, and gives the entry a plain name when no
    // MS-DOS is imported.
    const std::string msdos = name.empty() ? "MS-DOS" : name;
    // The merged settings tell what is in force, and the game's own settings tell what Game
    // Default would bring. With 0 in the merged ones and 1 in the game's, the combo shows FreeDOS
    // while the first entry names MS-DOS.
    const int current = s ? SystemOf(s->merged, *s) : 0;
    const int game_default = s ? SystemOf(s->game, *s) : 0;
    const std::string default_text = "Game Default (" + (game_default == 1 ? msdos : std::string("FreeDOS")) + ")";
    const char* labels[] = {msdos.c_str(), "FreeDOS"};
    ImGui::SetNextItemWidth(gui_menu_width(labels, 2, default_text.c_str()));
    pushed = gui_override_color_push(origin);
    const bool combo = ImGui::BeginCombo("##game_system", current == 1 ? msdos.c_str() : "FreeDOS");
    if (pushed) ImGui::PopStyleColor();
    if (combo) {
        // Passing -1 picks the game's default instead of a fixed system. Unless the origin is 2,
        // two entries are highlighted: this one and the system in force.
        if (ImGui::Selectable(default_text.c_str(), origin != 2)) gui_game_set_system(-1);
        ImGui::Separator();
        // Without an import the entry can be seen but not picked, and the tooltip below says what
        // is needed.
        if (ImGui::Selectable(msdos.c_str(), current == 1, name.empty() ? ImGuiSelectableFlags_Disabled : 0))
            gui_game_set_system(1);
        if (name.empty()) Tooltip("Import your own MS-DOS first.");
        if (ImGui::Selectable("FreeDOS", current != 1)) gui_game_set_system(0);
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        // Built by hand instead of with SetTooltip, so that the override marker can be drawn
        // inside the same tooltip.
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("The DOS the game boots.");
        ImGui::TextUnformatted("Changing it saves, closes and reopens the game.");
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::EndMenu();
}

// The help text is shown both on the closed submenu's item and on the combo inside it.
void gui_menu_keyboard_layout() {
    static const char* const kHelp =
        "Your keyboard layout for DOS in games, via KEYB.\nApplies from the next game opened.\nA .krvx sets its own "
        "with "
        "keyboard in [dos].\nNew built-in disks load it too.";
    if (!ImGui::BeginMenu("Keyboard Layout")) {
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kHelp);
        return;
    }
    const int current = gui_keyboard_layout_index();
    const char* labels[kKeyboardLayoutCount];
    for (int i = 0; i < kKeyboardLayoutCount; ++i) labels[i] = KeyboardLayoutTable[i].name;
    ImGui::SetNextItemWidth(gui_menu_width(labels, 14));
    // Limits the drop-down to about 20 lines and lets the rest scroll. The constraint applies to
    // the next window begun, so it has to stand directly before BeginCombo.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, ImGui::GetTextLineHeightWithSpacing() * 20 +
                                                                          ImGui::GetStyle().WindowPadding.y * 2));
    if (ImGui::BeginCombo("##keyboard_layout", KeyboardLayoutTable[current].name)) {
        for (int i = 0; i < kKeyboardLayoutCount; ++i) {
            // The index as ID keeps two layouts with the same name apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(KeyboardLayoutTable[i].name, i == current)) gui_keyboard_layout_pick(i);
            ImGui::PopID();
            // Sets the first entry off from the others. It is also the one shown for an unknown
            // code.
            if (i == 0) ImGui::Separator();
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", kHelp);
    }
    ImGui::EndMenu();
}

void gui_menu_dos() {
    if (!ImGui::BeginMenu("DOS")) return;
    gui_owns_input = true;
    // Read once, so that the items below agree with each other within a frame.
    const bool busy = Busy();
    gui_menu_dos_system(busy);
    gui_menu_keyboard_layout();
    ImGui::Separator();
    const bool msdos = !emu_dos_msdos_version().empty();
    // Asks for the disk by its built-in kind, 1 for MS-DOS and 0 for FreeDOS. The MS-DOS one needs
    // an import besides an idle emulator.
    if (ImGui::MenuItem("Recreate Built-in MS-DOS Disk...", nullptr, false, msdos && !busy))
        gui_request_recreate_builtin_disk(1);
    Tooltip(msdos ? "A new MS-DOS.hdd from your import.\nEverything installed on it is lost."
                  : "Import your own MS-DOS first.");
    if (ImGui::MenuItem("Recreate Built-in FreeDOS Disk...", nullptr, false, !busy))
        gui_request_recreate_builtin_disk(0);
    Tooltip("A new FreeDOS.hdd.\nEverything installed on it is lost.");
    ImGui::Separator();
    gui_menu_msdos(busy);
    ImGui::EndMenu();
}
