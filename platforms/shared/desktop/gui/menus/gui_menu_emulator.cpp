// The Emulator menu: the Machine submenu, the folders where states, save
// files, screenshots and recordings go, start-up and pause behaviour, the
// screen saver, notifications with the drive overlay, single-instance mode
// and the .krvx association.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/gui_app_hooks.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_input.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

// A null core or media still loading counts as not powered, so the help below doesn't ask for a
// media name then.
bool Powered() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

}  // namespace

// Gives the folder that an option leads to: 0 the default path, 2 the custom path, and anything
// else the folder beside the media. For that last case game_or_media picks the wording: false
// describes one place per image, true the open game or disk.
std::string gui_folder_setting_help(int option, bool game_or_media, const char* default_path,
                                    const std::string& custom_path) {
    if (option == 0) return default_path;
    if (option == 2) return custom_path;
    if (!game_or_media) return "Next to each floppy or CHD image.";
    // With no powered machine, or one without a media name, the name is empty and the general
    // description below is used.
    std::string name = Powered() ? emu_get_media_file_name() : std::string();
    if (!name.empty()) return name;
    return "A game's own folder in Save Files,\nor the folder of the CD, floppy or hard disk in use.";
}

// Draws the option combo and, for a custom location, the chooser item and the path field. Returns
// true when the option or the typed path changed in this frame. A click on the chooser isn't a
// change: it only raises the request flag, which is not lowered here.
bool gui_folder_setting(const char* name, const char* const* options, int32_t& option, const char* default_path,
                        std::string& path, bool& request, const char* help, bool game_or_media) {
    char id[64];
    // The setting's name makes the widget IDs unique, as in "##savestate_option", and the leading
    // ## keeps them from being displayed.
    std::snprintf(id, sizeof id, "##%s_option", name);
    bool changed = false;
    ImGui::PushItemWidth(gui_menu_width(options, 3));
    // Works on a clamped copy. A stored 5 shows as the custom location, but the setting is
    // rewritten only when the user picks an entry.
    int value = std::clamp<int32_t>(option, 0, 2);
    if (ImGui::Combo(id, &value, options, 3)) {
        option = value;
        changed = true;
    }
    ImGui::PopItemWidth();
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        if (help) ImGui::TextUnformatted(help);
        ImGui::TextUnformatted(gui_folder_setting_help(value, game_or_media, default_path, path).c_str());
        ImGui::EndTooltip();
    }
    // Tests the combo's current value, so the path field appears in the same frame as the choice.
    if (value == 2) {
        if (ImGui::MenuItem("Choose...")) request = true;
        std::snprintf(id, sizeof id, "##%s_path", name);
        char buffer[4096];
        // The field edits a copy limited to 4095 characters. The path is written back only after
        // an edit, so merely showing it leaves it untouched.
        std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
        ImGui::PushItemWidth(450);
        // Returns true on each edit, so the path follows the typing and the caller sees a change
        // for every keystroke.
        if (ImGui::InputText(id, buffer, sizeof buffer)) {
            path = buffer;
            changed = true;
        }
        ImGui::PopItemWidth();
    }
    return changed;
}

void gui_menu_emulator() {
    if (!ImGui::BeginMenu("Emulator")) return;
    gui_owns_input = true;
    gui_menu_machine();
    ImGui::Separator();
    if (ImGui::BeginMenu("Directories")) {
        static const char* const kGameOrMedia[] = {"Default Location", "With the Game or Disk", "Custom Location"};
        static const char* const kNextToImage[] = {"Default Location", "Next to Each Image", "Custom Location"};
        ConfigEmulator& e = config_emulator;
        if (ImGui::BeginMenu("Save States")) {
            // The one folder whose change needs an immediate reaction: the slot infos describe the
            // files of the save states folder and must be read again from the new one.
            if (gui_folder_setting("savestate", kGameOrMedia, e.SaveStatesDirOption, config_default_save_states_path,
                                   e.SaveStatesPath, gui_menus_module().requests.states_folder, nullptr, true))
                emu_update_save_slot_infos();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Save Files")) {
            // The second option reads differently here because these files go next to each image,
            // not with the game. The false at the end picks the matching help text.
            gui_folder_setting("savefiles", kNextToImage, e.SaveFilesDirOption, config_default_save_files_path,
                               e.SaveFilesPath, gui_menus_module().requests.savefiles_folder,
                               "Games: each game's own folder, with its changes,\nsettings and key map.\nDisks: "
                               "working copies of floppies and CHD disks,\nand the changes to folders and ZIPs "
                               "attached as hard disks.\nCMOS: each PC model's BIOS settings.\nKey Maps: key maps "
                               "made with no game open.\nWith Next to Each Image, only the working copies\ngo next "
                               "to their image.",
                               false);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Screenshots")) {
            gui_folder_setting("screenshots", kGameOrMedia, e.ScreenshotDirOption, config_default_screenshots_path,
                               e.ScreenshotPath, gui_menus_module().requests.screenshots_folder, nullptr, true);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Video Recordings")) {
            gui_folder_setting("video_recordings", kGameOrMedia, e.VideoRecordingDirOption,
                               config_default_recordings_path, e.VideoRecordingPath,
                               gui_menus_module().requests.recordings_folder, nullptr, true);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    ImGui::MenuItem("Power On at Startup", nullptr, &config_emulator.PowerOnAtStartup);
    ImGui::MenuItem("Start Paused", nullptr, &config_emulator.StartPaused);
    ImGui::MenuItem("Pause When Inactive", nullptr, &config_emulator.PauseWhenInactive);
    // MenuItem has already flipped the setting when it returns true, so the new value is what gets
    // applied to SDL. Without SDL3 the item changes the setting alone.
    if (ImGui::MenuItem("Allow Screen Saver", nullptr, &config_emulator.AllowScreenSaver)) {
#ifdef KORVANE_HAVE_SDL3
        if (config_emulator.AllowScreenSaver)
            SDL_EnableScreenSaver();
        else
            SDL_DisableScreenSaver();
#endif
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Notifications")) {
        ImGui::MenuItem("Enabled", nullptr, &config_emulator.ShowNotifications);
        if (ImGui::BeginMenu("Duration")) {
            // The clamp flag also covers a number typed in after Ctrl+click, which would otherwise
            // be able to leave the range of 3 to 10.
            ImGui::SliderInt("##notification_duration", &config_emulator.NotificationDuration, 3, 10, "Seconds = %d",
                             ImGuiSliderFlags_AlwaysClamp);
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Drive Activity")) {
            ImGui::MenuItem("Enabled", nullptr, &config_emulator.ShowDriveActivity);
            ImGui::Separator();
            // Read after the Enabled item, so a click there greys the three drives in the same
            // frame. Their own settings are kept while greyed and apply again once the overlay is
            // back on.
            bool on = config_emulator.ShowDriveActivity;
            ImGui::MenuItem("CD-ROM", nullptr, &config_emulator.ShowDriveActivityCDROM, on);
            ImGui::MenuItem("Hard Disk", nullptr, &config_emulator.ShowDriveActivityHardDisk, on);
            ImGui::MenuItem("Floppy", nullptr, &config_emulator.ShowDriveActivityFloppy, on);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Hotkeys")) {
        // The flag picks the list: false for the general hotkeys, true for the debug ones in the
        // submenu below.
        gui_hotkey_list(false);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Debug Hotkeys")) {
        gui_hotkey_list(true);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    ImGui::MenuItem("Single Instance", nullptr, &config_debug.SingleInstance);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "RESTART REQUIRED\n\nWhen enabled, opening media while another instance is running\nwill send the media to "
            "the running instance instead of\nstarting a new one.");
    if (ImGui::MenuItem("Associate .krvx Files")) {
        // The registration runs at once and its outcome is reported as a toast, as there is no
        // setting that could show it afterwards.
        if (gui_app_register_file_association())
            gui_notify(kNotifySuccess, "\xee\x85\x97", ".krvx files associated", nullptr, nullptr, kExpiryDefault);
        else
            gui_notify(kNotifyError, nullptr, "Unable to associate .krvx files", nullptr, nullptr, kExpiryDefault);
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "The file manager opens .krvx files with this Korvane.\nAssociate again after moving Korvane.");
    ImGui::EndMenu();
}
