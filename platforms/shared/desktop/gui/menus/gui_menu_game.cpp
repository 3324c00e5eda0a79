// The Game menu: close and open games, the recent games, what the open game
// boots into, its files, the last save report and the options of games;
// and the game popups ("Choose a Game", "Save Descriptor", "Last Save
// Report") with the relaunch of a game into another target.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "front/config.h"
#include "devices/fw_cfg.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "drive/folder_disk.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "base/host_files.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"
#include "machine/machine_model.h"
#include "front/media_jobs.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// The state sits in a function-local static, so it is built on the first call and one instance is
// shared by the callers. The pending boot target and program, the game candidates and the
// descriptor choice live here between frames.
GuiGameMenuModule& gui_game_menu_module() {
    static GuiGameMenuModule state;
    return state;
}

namespace {

// Only the value 1 of emu_media_loading counts as loading. The menu greys out its open, close,
// recent and boot entries while this is true, so a second job isn't started over a running one.
bool Busy() { return emu_job_busy() || emu_media_loading.load() == 1; }

// A read-only view of the open game, null when there is none. Code that changes settings takes its
// pointer from emu_game_session_for_settings() instead.
const GameSession* Session() { return emu_game_session(); }

// Both kinds of slash count as separators, and a path without one comes back whole. A path that
// ends in a separator gives an empty string.
std::string AfterLastSeparator(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Built without SDL3 this reports failure, and gui_show_folder then shows its error notice.
bool OpenSystemUrl(const std::string& url) {
#ifdef KORVANE_HAVE_SDL3
    return SDL_OpenURL(url.c_str());
#else
    (void)url;
    return false;
#endif
}

// Tested against zero rather than above it, so a negative error count also enables the report
// entry.
bool ReportHasContent(const WriteBackReport& r) { return r.writtenBack || r.refused || r.errors != 0; }

// Must run between BeginModal and EndPopup, since ImGui closes the popup being drawn. The capture
// flag has to be cleared along with it, as nothing else in these popups does so.
void CloseModal() {
    ImGui::CloseCurrentPopup();
    gui_module().capture_popup_open = false;
}

// On true the caller must finish with ImGui::EndPopup(), on false it must not. The flag is set
// again on each drawn frame, before the buttons, so a CloseModal() later in the same frame has the
// last word.
bool BeginModal(const char* title) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's middle, not its corner, on the viewport's centre.
    // ImGuiCond_Appearing does this only as the popup appears, so the user can still move it.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    gui_module().capture_popup_open = true;
    return true;
}

void OpenDescriptorDialog() {
    gui_file_dialog_open_kind_at(GuiDialogKind::kSaveDescriptor, GuiDialogType::kSaveFile,
                                 emu_game_default_descriptor_path());
}

}  // namespace

// gui_show_folder calls through this pointer, so assigning another function of the same signature
// replaces the opener. It is called without a null check and must stay set.
bool (*gui_open_url)(const std::string& url) = OpenSystemUrl;

// The arguments are cut at the first space before the folder is removed, because an argument may
// hold a slash itself: "BIN\PLAY.EXE /S" becomes "BIN\PLAY.EXE" and then "PLAY.EXE". In the other
// order the result would be "S". Without a space find() gives npos and substr keeps the whole
// line.
std::string gui_program_file_name(const std::string& command_line) {
    return AfterLastSeparator(command_line.substr(0, command_line.find(' ')));
}

std::string gui_recent_game_label(const std::string& path) { return AfterLastSeparator(path); }

std::string gui_folder_url(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // A path that starts with a drive letter needs this slash, or "C:" would stand where a URL has
    // its host name.
    if (!path.empty() && path[0] != '/' && path[0] != '\\') url += '/';
    // The bytes are read as unsigned so that those from 0x80 up give an index of 0 to 15 in c >>
    // 4. With a signed char the shift would be negative and read outside kHex. UTF-8 names are
    // escaped one byte at a time, so the bytes C3 A9 become "%C3%A9".
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string("/-_.~:").find((char)c) != std::string::npos) {
            url += (char)c;
        } else if (c == '\\') {
            url += '/';
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

void gui_show_folder(const std::string& path) {
    if (!gui_open_url(gui_folder_url(path)))
        gui_notify(kNotifyError, nullptr, "Unable to show the folder", path.c_str(), nullptr, kExpiryDefault);
}

// Returns 1 for the 3dfx program and 0 for the game's own. A chosen_program of 0 or 1 wins; with
// another value the merged descriptor's run_voodoo decides. Without a session the answer is 0.
int gui_game_program_choice() {
    const GameSession* s = Session();
    if (!s) return 0;
    if (s->chosen_program == 0 || s->chosen_program == 1) return s->chosen_program;
    return s->merged.fields.run_voodoo ? 1 : 0;
}

namespace {

// A descriptor the user opened that names files outside its folder: the
// open waits for the user's word ("Files Outside the Game's Folder").
GameLaunchRequest outside_request;
// The target and program of the refused open are kept here because gui_open_game_request has
// already cleared the pending ones by then. -1 means that no program was asked for.
int outside_target = 0, outside_program = -1;
std::string outside_reason;

}  // namespace

// Starts the open and returns true if the job began. The boot target and program are passed in
// through the module's pending fields, which callers set just before the call. A refusal over
// outside paths isn't reported as an error: it raises the popup, which calls this again with the
// user's answer.
bool gui_open_game_request(const GameLaunchRequest& request) {
    const int target = gui_game_menu_module().pending_boot_target, program = gui_game_menu_module().pending_program;
    // The pending values serve one open only. They are reset before the job starts, so a failed
    // open can't hand its target or program to the next game.
    gui_game_menu_module().pending_boot_target = 0;
    gui_game_menu_module().pending_program = -1;
    if (gui_start_game_job(request, target, program)) return true;
    if (!emu_game_outside_refusal().empty()) {
        outside_request = request;
        outside_target = target;
        outside_program = program;
        outside_reason = emu_game_outside_refusal();
        gui_menus_module().requests.outside_paths = true;
        return false;
    }
    // The text is cut to 4095 characters, which leaves room for a terminator in 4096 bytes.
    gui_show_error(("Unable to open the game:\n" + emu_game_last_error()).substr(0, 4095).c_str());
    return false;
}

void gui_popup_outside_paths() {
    if (!BeginModal("Files Outside the Game's Folder")) return;
    ImGui::TextUnformatted("This game descriptor names files outside its own folder:");
    ImGui::TextWrapped("%s", outside_reason.c_str());
    ImGui::TextUnformatted("Open it only if you trust where it came from.");
    ImGui::Separator();
    // The choice stays "refused" unless one of the two allow buttons is pressed in this frame, so
    // drawing the popup never opens anything by itself.
    int choice = kOutsideRefused;
    if (ImGui::Button("Allow Reading", ImVec2(150, 0))) choice = kOutsideReadOnly;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hard disks and the game's files there are attached read-only.");
    ImGui::SameLine();
    if (ImGui::Button("Allow Changes Too", ImVec2(150, 0))) choice = kOutsideWritable;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("The game may also write into those files and folders.");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(120, 0));
    if (choice != kOutsideRefused) {
        // The answer goes into a copy, and the stored request keeps its own outside_paths value.
        // The copy also keeps the argument apart from outside_request, which gui_open_game_request
        // assigns to if the open is refused again.
        GameLaunchRequest copy = outside_request;
        copy.outside_paths = choice;
        CloseModal();
        // The first attempt used up the pending values, so they are put back before the retry.
        // Without this the game would boot into target 0 whatever the user had picked.
        gui_game_menu_module().pending_boot_target = outside_target;
        gui_game_menu_module().pending_program = outside_program;
        gui_open_game_request(copy);
    } else if (cancel) {
        CloseModal();
    }
    ImGui::EndPopup();
}

// Boots the open game into another target without building its C: again. Does nothing without a
// core or a session.
void gui_game_restart_in_place(int target) {
    if (!emu_core || !Session()) return;
    // Values outside 0 to 3 are pulled to the nearest end: -1 becomes 0 and 7 becomes 3.
    const int t = std::clamp(target, 0, 3);
    // Both the game session's side and the core get the target before the reset or power-on, since
    // that start is what has to boot into it.
    emu_game_set_boot_target(t);
    emu_core->SetBootTargetNow(t);
    if (emu_core->powered)
        emu_reset();
    else
        emu_power_on();
}

// Changes one key of the open game's own settings, and a null value removes the key. The edit is
// made on a copy, which is compared with the current settings and saved only if it differs.
// Callers must tell kGuiSettingFailed from kGuiSettingUnchanged: only the first means that a save
// was tried and failed, and it has already been reported to the user.
int gui_game_write_setting(const char* section, const char* key, const char* value) {
    GameSession* s = emu_game_session_for_settings();
    if (!s) return kGuiSettingUnchanged;
    const GameDescriptor& old = s->settings;
    GameDescriptor next = old;
    // Settings that are still empty first get the descriptor header, so the key is added to a
    // descriptor that has its version.
    if (next.IsEmpty()) next.Parse(std::string("[korvane]\nversion = 1\n"));
    if (value)
        next.Set(section, key, value);
    else
        next.Remove(section, key);
    if (next.Equals(old)) return kGuiSettingUnchanged;
    if (!s->SaveSettings(next)) {
        gui_notify(kNotifyError, nullptr, "Unable to save the game's settings", s->error.c_str(), nullptr,
                   kExpiryDefault);
        return kGuiSettingFailed;
    }
    emu_game_report_settings();
    return kGuiSettingSaved;
}

// Switches the game's DOS: 1 is MS-DOS, 0 FreeDOS, and a negative value goes back to the game's
// default. The setting is written first and the game opened again after, so that the open finds
// the new value.
void gui_game_set_system(int system) {
    const GameSession* s = Session();
    // The default when no descriptor names a system: 1 if the session has an MS-DOS package path,
    // else 0. It is -1 without a session.
    const int d0 = s ? (s->msdos_package_path.empty() ? 0 : 1) : -1;
    int wanted = system;
    // Going back to the default looks at the game's own descriptor, not the merged one, as the
    // merged value may be the very setting that is about to be removed.
    if (system < 0)
        wanted = s ? (s->game.IsSet("dos", "system") && s->game.fields.system >= 0 ? s->game.fields.system : d0) : -1;
    const int current =
        s ? (s->merged.IsSet("dos", "system") && s->merged.fields.system >= 0 ? s->merged.fields.system : d0) : -1;
    GameLaunchRequest request;
    // Choosing the system already in use ends here. A negative value goes on even when the result
    // is the same, because the stored key still has to be removed: with a setting of "msdos" on a
    // game whose default is MS-DOS, the key goes but the game isn't opened again.
    if ((wanted == current && system >= 0) || !emu_game_get_request(request)) return;
    gui_game_menu_module().pending_boot_target = emu_game_boot_target();
    if (s && gui_game_write_setting("dos", "system", system < 0 ? nullptr : (system == 1 ? "msdos" : "freedos")) ==
                 kGuiSettingFailed)
        return;
    if (wanted != current) gui_open_game_request(request);
}

bool gui_game_forget_changes_enabled() {
    const GameSession* s = Session();
    return s && (!s->settings.IsEmpty() || s->kept_config);
}

void gui_game_forget_changes() {
    GameSession* s = emu_game_session_for_settings();
    if (s && s->ForgetSettings()) {
        // The settings are gone from the session by now, so the overrides, machine, joystick, CGA
        // output and volumes are each brought in line with what remains. This is skipped if
        // ForgetSettings() fails.
        emu_game_update_overrides();
        emu_game_apply_machine_config();
        emu_game_apply_joystick_and_cga();
        emu_apply_volumes();
    }
    gui_notify(kNotifyInfo, nullptr, "This game's changes were forgotten", "Restart the game to apply its defaults",
               "game_settings", kExpiryDefault);
}

// True when the C: the session was started with no longer suits the program or the machine, so a
// restart in place isn't enough. emu_core must not be null. The plain comparisons come first and
// save generating the start-up files when one of them already differs.
bool gui_game_startup_differs(const GameSession& s, int program) {
    const MachineConfig& now = emu_core->pending_config;
    if (program != s.program || now.gus != s.machine_snapshot.gus || now.voodoo != s.machine_snapshot.voodoo)
        return true;
    // The start-up files as the game's settings and the machine stand now
    // against those its C: was built with: a new sound card, mouse, memory
    // or keyboard layout needs a new C:.
    const GameDosSetup setup = s.MakeDosSetup(s.runs_voodoo);
    return MakeGameConfigSys(setup) != s.config_sys || MakeGameAutoexecBat(setup, now) != s.autoexec_bat;
}

// Handles a pick in Boot To. Target is 0 for the game, 1 for setup and 2 for the DOS prompt;
// variant is 0 or 1 for a program, or -1 to keep the current one. It either opens the game again
// or, when its C: still fits, restarts the machine in place.
void gui_game_set_program(int target, int variant) {
    const GameSession* s = Session();
    if (!s) return;
    const int current = gui_game_program_choice();
    int program = current;
    bool reopen;
    if (variant >= 0 && variant != current) {
        // Another program builds another C:, so the game opens again with it;
        // the choice is the game's own setting unless it is what the game
        // itself asks for.
        const int own_default = s->game.fields.run_voodoo ? 1 : 0;
        // Picking the game's own default removes the key instead of storing it. With own_default
        // 0, choosing variant 1 writes "voodoo", and going back to 0 passes null and leaves no
        // override behind.
        if (gui_game_write_setting("run", "program",
                                   variant == own_default ? nullptr : (variant == 1 ? "voodoo" : "game")) ==
            kGuiSettingFailed)
            return;
        // The choice now stands in the settings, so no separate program is passed with the open.
        program = -1;
        reopen = true;
    } else {
        // With the same program a new open is needed only if the start-up files would come out
        // differently. A C: that is an image, or a session without a valid snapshot, restarts in
        // place.
        reopen = !s->c_is_image && s->snapshot_valid && gui_game_startup_differs(*s, current);
    }
    GameLaunchRequest request;
    // If no request can be had for the open game, control falls through to the restart in place.
    if (reopen && emu_game_get_request(request)) {
        gui_game_menu_module().pending_boot_target = target;
        gui_game_menu_module().pending_program = program;
        gui_open_game_request(request);
        return;
    }
    gui_game_restart_in_place(target);
}

// --- the menu ---

void gui_menu_recent_games() {
    if (!ImGui::BeginMenu("Recent Games", !Busy())) return;
    bool any = false;
    for (int i = 0; i < 15; ++i) {
        const std::string& path = config_game.Recent[i];
        if (path.empty()) continue;
        any = true;
        // The slot number goes into the ID, so two games with the same file name in different
        // folders remain separate entries.
        ImGui::PushID(i);
        if (ImGui::MenuItem(gui_recent_game_label(path).c_str())) {
            // path refers into config_game.Recent, so the load gets its own copy, which holds even
            // if the list is changed meanwhile.
            std::string copy = path;
            gui_load_media(copy.c_str(), nullptr);
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
        ImGui::PopID();
    }
    if (!any) ImGui::TextDisabled("None");
    ImGui::EndMenu();
}

void gui_menu_game_boot_to(bool enabled) {
    const GameSession* s = Session();
    // BeginMenu is also false when the menu is merely closed or disabled, which is why the tooltip
    // is drawn on this path and must allow disabled items.
    if (!ImGui::BeginMenu("Boot To", enabled)) {
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip(
                "Restarts into the game, its setup or the DOS prompt.\nThe disk stays as it is.\nA change of program "
                "opens the game again.");
        return;
    }
    const int v = gui_game_program_choice();
    const int t = emu_game_boot_target();
    const bool voodoo = s && s->voodoo_program;
    const int origin = gui_setting_origin("run", "program");
    // Only the program in force carries the override mark. If the setting chose the 3dfx program,
    // v is 1, so o1 is 0 and o2 holds the origin; a game without a 3dfx program has neither.
    const int o1 = voodoo && v != 1 ? origin : 0, o2 = v == 1 ? origin : 0;
    bool pushed = gui_override_color_push(o1);
    if (ImGui::MenuItem("Game", s ? gui_program_file_name(s->merged.fields.exe).c_str() : nullptr,
                        t == 0 && !(s && s->runs_voodoo)))
        gui_game_set_program(0, voodoo ? 0 : -1);
    // The pop depends on what the push returned, which keeps ImGui's colour stack balanced.
    if (pushed) ImGui::PopStyleColor();
    if (voodoo) {
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted("The game's own program.");
            ImGui::TextUnformatted("Switching opens the game again and keeps the choice.");
            gui_override_marker(o1);
            ImGui::EndTooltip();
        }
        // Without a core the model is -1, and the range check on the next line keeps that from
        // indexing kMachineModels.
        const int m = emu_core ? emu_core->pending_config.model : -1;
        const bool pentium = m >= 0 && m < kMachineModelCount && kMachineModels[m].cpu_kind == kCpuPentium;
        // The driver matters only for games that ask for it; the others are offered the entry on
        // any Pentium model.
        const bool driver = !s->needs_driver || !emu_dos_glide_version().empty();
        const std::string voodoo_exe = gui_program_file_name(s->merged.fields.voodoo_exe);
        pushed = gui_override_color_push(o2);
        if (ImGui::MenuItem("3dfx Voodoo", voodoo_exe.c_str(), t == 0 && s->runs_voodoo, pentium && driver))
            gui_game_set_program(0, 1);
        if (pushed) ImGui::PopStyleColor();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::BeginTooltip();
            if (!pentium) {
                ImGui::TextUnformatted("The 3dfx Voodoo needs a Pentium machine.");
            } else if (!driver) {
                ImGui::Text("%s needs the 3dfx Voodoo driver.", voodoo_exe.c_str());
                ImGui::TextUnformatted("Import it in Video > 3dfx Voodoo Driver.");
            } else {
                ImGui::TextUnformatted("The game's 3dfx program, with the 3dfx Voodoo fitted.");
                ImGui::TextUnformatted("Switching opens the game again and keeps the choice.");
            }
            gui_override_marker(o2);
            ImGui::EndTooltip();
        }
    }
    ImGui::Separator();
    const bool setup = s && !s->merged.fields.setup_exe.empty();
    if (ImGui::MenuItem("Setup", nullptr, t == 1, setup)) gui_game_set_program(1, -1);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", setup ? "Runs the game's setup for its sound card or controls.\nEnds at the DOS prompt."
                                      : "The game descriptor names no setup program.");
    if (ImGui::MenuItem("DOS Prompt", nullptr, t == 2)) gui_game_set_program(2, -1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("The DOS prompt in the game's folder.");
    ImGui::EndMenu();
}

// If C: is an image or the descriptor already names a program, the file dialog opens at once.
// Otherwise the user first picks a program from the folder in a popup, or gets an error if the
// list is empty.
void gui_game_save_descriptor() {
    const GameSession* s = Session();
    // Cleared first, so a program picked for an earlier descriptor isn't written into this one by
    // gui_game_descriptor_result.
    gui_game_menu_module().descriptor_program.clear();
    if (s && (s->c_is_image || !s->merged.fields.exe.empty())) {
        OpenDescriptorDialog();
        return;
    }
    gui_game_menu_module().descriptor_programs =
        s ? emu_game_list_programs(s->game_folder) : std::vector<std::string>();
    if (!gui_game_menu_module().descriptor_programs.empty())
        gui_menus_module().requests.save_descriptor = true;
    else
        gui_show_error("This game's folder has no .EXE, .COM or .BAT in its root or one level down.");
}

void gui_menu_game_files(bool enabled) {
    if (!ImGui::BeginMenu("Game Files", enabled)) return;
    const GameSession* s = Session();
    const std::string source = s ? s->source : std::string();
    // An image is a file, so its parent folder is shown; otherwise the source itself is passed on.
    if (ImGui::MenuItem("Show Game Folder") && s) gui_show_folder(s->c_is_image ? ParentPath(source) : source);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", source.c_str());
    const std::string saves = emu_game_saves_folder();
    if (ImGui::MenuItem("Show Saves Folder", nullptr, false, !saves.empty() && IsDirectory(saves)))
        gui_show_folder(saves);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(s && s->c_is_image ? "Where the image with the game's changes is:\n%s"
                                             : "Where the game's changes are saved on close:\n%s",
                          saves.c_str());
    ImGui::Separator();
    if (ImGui::MenuItem("Save Descriptor...")) gui_game_save_descriptor();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Saves the game's .krvx with your changes and key map\nin it, then opens the game from it.");
    if (ImGui::MenuItem("Save Hard Disk Image...", nullptr, false, gui_can_save_hard_disk_image(0)))
        gui_save_hard_disk_image_as(0, true);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "A copy of the game's C: as it is now in an image,\nand a .krvx that plays it with the game's settings.");
    if (ImGui::MenuItem("Forget This Game's Changes", nullptr, false, gui_game_forget_changes_enabled()))
        gui_game_forget_changes();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "Forgets every change made for this game:\nMachine, CGA Output, Emulated Joystick,\nHost Gamepads, Game "
            "Music, volumes, DOS\nand the program in Boot To.\nThe key map is kept.");
    ImGui::EndMenu();
}

void gui_menu_game_options() {
    static const char* const kWriteBack[] = {"The Game's Folder", "The Save Files Folder"};
    static const char* const kWriteBackHelp[] = {
        "Changes are written back to the game's folder.\nZIPs and read-only folders use the Save Files folder.",
        "The game's folder is never written.\nIts changes go to its own folder in Save Files\nand are laid over it "
        "each run."};
    // Any nonzero WriteBack reads as 1, which keeps the index inside the two-entry tables.
    const int current = config_game.WriteBack != 0 ? 1 : 0;
    // The result is kept so that the hover test comes right after BeginMenu and refers to the menu
    // entry. Inside the open menu it would refer to the last item drawn there.
    const bool open = ImGui::BeginMenu("Save Games To");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Where games keep their changes.\nApplies from the next game opened.");
    if (open) {
        ImGui::SetNextItemWidth(gui_menu_width(kWriteBack, 2));
        if (ImGui::BeginCombo("##write_back", kWriteBack[current])) {
            for (int i = 0; i < 2; ++i) {
                if (ImGui::Selectable(kWriteBack[i], i == current)) config_game.WriteBack = i;
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kWriteBackHelp[i]);
            }
            ImGui::EndCombo();
        } else if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", kWriteBackHelp[current]);
        }
        ImGui::EndMenu();
    }
    ImGui::MenuItem("Quit When a Game Powers Off", nullptr, &config_game.CloseOnPowerOff);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Closes Korvane when a game with on_exit = poweroff quits.");
    ImGui::MenuItem("Use Game Database", nullptr, &config_game.Database);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Identifies game folders and ZIPs without a .krvx\nusing the built-in game database.\nA .krvx in the "
            "folder "
            "always takes priority.");
}

void gui_menu_game() {
    if (!ImGui::BeginMenu("Game")) return;
    // Set on each frame in which the menu is open.
    gui_owns_input = true;
    const bool busy = Busy();
    const GameSession* s = Session();
    if (s) {
        std::string label = "Close " + s->merged.fields.name;
        // After this s is only tested against null in this function; the submenus that need the
        // session fetch it again.
        if (ImGui::MenuItem(label.c_str(), nullptr, false, !busy)) emu_game_close(false);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Powers off and saves the game's changes.");
        ImGui::Separator();
    }
    if (ImGui::MenuItem("Open Game...", nullptr, false, !busy)) gui_file_dialog_open_kind(GuiDialogKind::kOpenGame);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("A .krvx file, a game's ZIP or one of its programs.");
    if (ImGui::MenuItem("Open Game Folder...", nullptr, false, !busy))
        gui_file_dialog_open_kind_at(GuiDialogKind::kOpenGame, GuiDialogType::kFolder, config_file_dialogs.ROM);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("A game's folder. With a .krvx file in it or whithout it.");
    gui_menu_recent_games();
    ImGui::Separator();
    gui_menu_game_boot_to(s && !busy);
    gui_menu_game_files(s != nullptr);
    ImGui::Separator();
    if (ImGui::MenuItem("Last Save Report...", nullptr, false, ReportHasContent(emu_game_last_save_report())))
        gui_menus_module().requests.last_report = true;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("What the last game saved on closing:\nfiles saved, deleted, conflicts.");
    ImGui::Separator();
    gui_menu_game_options();
    ImGui::EndMenu();
}

// --- popups ---

void gui_popup_choose_game() {
    if (!BeginModal("Choose a Game")) return;
    ImGui::TextUnformatted("This holds more than one game:");
    ImGui::Separator();
    for (size_t i = 0; i < gui_game_menu_module().game_candidates.size(); ++i) {
        ImGui::PushID((int)i);
        if (ImGui::Selectable(GetLaunchRequestLabel(gui_game_menu_module().game_candidates[i]).c_str())) {
            // Copied before the open, which gets a reference and must not depend on the candidates
            // list staying as it is.
            GameLaunchRequest copy = gui_game_menu_module().game_candidates[i];
            CloseModal();
            gui_open_game_request(copy);
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) CloseModal();
    ImGui::EndPopup();
}

void gui_popup_save_descriptor() {
    if (!BeginModal("Save Descriptor")) return;
    const GameSession* s = Session();
    ImGui::Text("Which program starts %s?", s ? s->merged.fields.name.c_str() : "");
    ImGui::Separator();
    ImGui::BeginChild("##programs", ImVec2(360, 240), ImGuiChildFlags_Borders);
    for (size_t i = 0; i < gui_game_menu_module().descriptor_programs.size(); ++i) {
        ImGui::PushID((int)i);
        if (ImGui::Selectable(gui_game_menu_module().descriptor_programs[i].c_str())) {
            CloseModal();
            // Stored before the dialog opens, because the result arrives later in
            // gui_game_descriptor_result, which reads it from the module.
            gui_game_menu_module().descriptor_program = gui_game_menu_module().descriptor_programs[i];
            OpenDescriptorDialog();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) CloseModal();
    ImGui::EndPopup();
}

// The order is fixed and the popup relies on it: the game's name, or the report's source if there
// is none, then the refusal if there was one, then the counts. That makes two lines, or three
// after a refusal.
std::vector<std::string> gui_last_save_report_lines() {
    const WriteBackReport& r = emu_game_last_save_report();
    std::vector<std::string> lines;
    const std::string& game = emu_game_last_save_report_game();
    lines.push_back(game.empty() ? r.source : game);
    if (r.refused)
        lines.push_back(r.kept ? "A disk didn't add up. Its changes are kept for the next time the game opens."
                               : "A disk didn't add up. Its changes are kept aside.");
    char counts[160];
    // A negative error count is shown as 0. The fixed text and five ten-digit numbers come to a
    // little over 100 characters, well inside the buffer.
    std::snprintf(counts, sizeof counts, "%u files saved, %u deleted, %u folders, %u conflicts, %u not saved",
                  r.filesWritten, r.filesDeleted, r.foldersChanged, r.conflictFiles, (unsigned)std::max(0, r.errors));
    lines.push_back(counts);
    return lines;
}

void gui_popup_last_save_report() {
    if (!BeginModal("Last Save Report")) return;
    const WriteBackReport& r = emu_game_last_save_report();
    std::vector<std::string> lines = gui_last_save_report_lines();
    ImGui::TextColored(gui_palette_color(kGuiHighlight), "%s", lines[0].c_str());
    size_t next = 1;
    // The index moves on only when the refusal line exists, so the counts are read from lines[1]
    // normally and from lines[2] after a refusal.
    if (r.refused) ImGui::TextColored(gui_palette_color(kGuiError), "%s", lines[next++].c_str());
    ImGui::TextUnformatted(lines[next].c_str());
    if (!r.messages.empty()) {
        ImGui::Separator();
        ImGui::BeginChild("##notes", ImVec2(560, 200), ImGuiChildFlags_Borders);
        for (const std::string& note : r.messages) ImGui::TextWrapped("%s", note.c_str());
        ImGui::EndChild();
    }
    if (ImGui::Button("OK", ImVec2(120, 0))) CloseModal();
    ImGui::EndPopup();
}

// The menus only set request flags, and the popups are opened here, because ImGui ties a popup's
// ID to the window and ID stack it is opened from. OpenPopup inside a menu wouldn't match the
// BeginPopupModal calls below.
void gui_draw_game_popups() {
    auto open = [](bool& requested, const char* title) {
        if (!requested) return;
        // Cleared as it is taken, so the popup is opened once rather than on every frame.
        requested = false;
        gui_module().capture_popup_open = true;
        ImGui::OpenPopup(title);
    };
    open(gui_menus_module().requests.choose_game, "Choose a Game");
    open(gui_menus_module().requests.save_descriptor, "Save Descriptor");
    open(gui_menus_module().requests.last_report, "Last Save Report");
    open(gui_menus_module().requests.outside_paths, "Files Outside the Game's Folder");
    // The flags were read above, so a request raised while these popups are drawn waits for the
    // next call. Picking a game in "Choose a Game" that names outside files shows the second popup
    // that way.
    gui_popup_outside_paths();
    gui_popup_choose_game();
    gui_popup_save_descriptor();
    gui_popup_last_save_report();
}

// Finishes the save that gui_game_save_descriptor began, with the path from the file dialog. The
// program is empty unless the user picked one in the popup.
void gui_game_descriptor_result(const std::string& path) {
    if (emu_game_save_descriptor(path, gui_game_menu_module().descriptor_program))
        gui_notify(kNotifySuccess, "\xee\x85\xa1", "Descriptor saved", path.c_str(), nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, "Unable to save the descriptor", path.c_str(), nullptr, kExpiryDefault);
}
