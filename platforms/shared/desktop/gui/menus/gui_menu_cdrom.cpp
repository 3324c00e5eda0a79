// The CD-ROM submenu (image, physical disc, playlist discs, recent images)
// and the physical drive picker's popup drawn over its logic.
#include <imgui.h>

#include <atomic>
#include <string>

#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/gui_cdrom_picker.h"
#include "gui/menus/gui_drives.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "base/string_util.h"
#include "front/media_jobs.h"

namespace {

const char* const kIconEject = "\xee\xa3\xbb";  // U+E8FB
// The title is also the popup's ImGui ID, so OpenPopup and BeginPopupModal must be given the same
// text.
const char* const kPickerTitle = "Select Physical CD-ROM...";

// Asked for by the menu; the popup opens at the next popup pass.
bool picker_requested = false;

// Covers both a running job and media still loading; either one greys the menu's insert, playlist
// and recent entries.
bool Busy() { return emu_job_busy() || emu_media_loading.load() != 0; }

// The one test for a usable CD that the status line, eject and the menu share. Busy comes first,
// so the media view is not touched during a load. The pointer is borrowed from the core and should
// be fetched anew rather than kept.
const Media* LoadedCd() {
    if (Busy() || !emu_core || !emu_core->MediaView()) return nullptr;
    const Media* m = emu_core->MediaView();
    return m->loaded && m->is_cd ? m : nullptr;
}

}  // namespace

bool gui_cdrom_has_cd() { return LoadedCd() != nullptr; }

// Busy is asked before LoadedCd, which returns null during a load as well; the other way round, a
// loading disc would read "Empty".
std::string gui_cdrom_status_line() {
    if (Busy()) return "Loading...";
    const Media* m = LoadedCd();
    if (!m) return "Empty";
    std::string name = m->is_physical ? m->device_id : m->file_name;
    // The precision cuts the name at 32 bytes: a name of 40 shows its first 32 followed by "...",
    // while one of exactly 32 is shown whole.
    return FormatString("%.32s%s", name.c_str(), name.size() > 32 ? "..." : "");
}

// Tests for a CD itself, so a call from outside the menu with an empty drive does nothing and
// shows no notice.
void gui_cdrom_eject() {
    if (!LoadedCd()) return;
    if (emu_eject_cdrom())
        gui_notify(kNotifyInfo, kIconEject, "CD-ROM ejected", nullptr, nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, "Unable to eject CD-ROM", nullptr, nullptr, kExpiryDefault);
}

// The setting flips even when there is no core; a core that exists is told straight away so that
// the two agree.
void gui_cdrom_toggle_preload() {
    config_emulator.PreloadCDROM = !config_emulator.PreloadCDROM;
    if (emu_core) emu_core->SetCdPreload(config_emulator.PreloadCDROM);
}

void gui_menu_cdrom() {
    if (!ImGui::BeginMenu("CD-ROM")) return;
    // Read once, so the entries below are greyed by the same answer throughout this pass.
    bool busy = Busy();
    const Media* cd = LoadedCd();
    if (ImGui::MenuItem("Insert Image...", nullptr, false, !busy)) gui_menus_module().requests.cd_image = true;
    if (ImGui::MenuItem("Insert Physical Disc...", nullptr, false, !busy)) gui_cdrom_open_picker();
    if (ImGui::MenuItem("Eject", nullptr, false, cd != nullptr)) gui_cdrom_eject();
    int discs = (int)emu_cdrom_playlist.size();
    // With an empty playlist the submenu is not drawn at all, and the order of the two tests means
    // EndMenu is owed only after a successful BeginMenu.
    if (discs > 0 && ImGui::BeginMenu("Disc in Playlist", !busy)) {
        for (int i = 0; i < discs; ++i) {
            // The index serves as the ID, which keeps apart discs with the same name and those
            // whose name is null and drawn as empty text.
            ImGui::PushID(i);
            const char* name = emu_cdrom_playlist_get_name(i);
            // The playlist index alone is not enough: with no CD in the drive, no entry is ticked.
            bool current = cd && i == emu_media_module().cdrom_playlist_index;
            // Clicking the disc that is already in the drive does nothing, so it is not inserted
            // again.
            if (ImGui::MenuItem(name ? name : "", nullptr, current) && !current) gui_insert_recent_cdrom(i);
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Preload CD-ROM in RAM", nullptr, config_emulator.PreloadCDROM)) gui_cdrom_toggle_preload();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "This option will preload all CD-ROM tracks in RAM.\nLoad a new CD-ROM image to apply changes.");
    ImGui::Separator();
    std::string status = gui_cdrom_status_line();
    if (cd) {
        // The name goes out unformatted, so a percent sign in it is drawn as it stands.
        ImGui::TextUnformatted(status.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cd->is_physical ? cd->device_id.c_str() : cd->path.c_str());
    } else {
        ImGui::TextDisabled("%s", status.c_str());
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Recent", !busy)) {
        for (const std::string& path : config_emulator.RecentROM) {
            // The list can hold empty slots; they are skipped because ImGui needs a label to tell
            // the items apart.
            if (path.empty()) continue;
            if (ImGui::MenuItem(path.c_str()) && !emu_job_busy()) gui_load_media(path.c_str(), nullptr);
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

// Only leaves a note for gui_popup_physical_cdrom. ImGui derives a popup's ID from the window and
// ID stack in force, so opening it from inside the menu would not match the BeginPopupModal made
// outside it.
void gui_cdrom_open_picker() { picker_requested = true; }

// Meant to be called on each GUI pass, outside any menu: it takes up a pending request, lets the
// picker's logic prepare, and then draws the popup if it is open. A request may come through the
// shared request flag or through gui_cdrom_open_picker.
void gui_popup_physical_cdrom() {
    if (gui_menus_module().requests.physical_cd || picker_requested) {
        picker_requested = false;
        // Set before the prepare call below, so that the request for a new drive list is already
        // standing when the logic runs.
        gui_cdrom_picker_module().physical_cd.refresh_pending = true;
        ImGui::OpenPopup(kPickerTitle);
    }
    // Runs whether or not the popup is open, since it stands before the early return.
    gui_physical_cdrom_prepare();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half centres the window on the viewport. The condition applies this only
    // when the popup appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kPickerTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Raised again on each pass that draws the popup, which is why Cancel lowers it further down,
    // after this line.
    gui_module().capture_popup_open = true;
    const ImGuiTableFlags flags = ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersV |
                                  ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    // The two columns of 270 and 80 fill the width of 350; a longer list scrolls under the frozen
    // header row.
    if (ImGui::BeginTable("##physical_cdrom_drives", 2, flags, ImVec2(350, 100))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Drive", ImGuiTableColumnFlags_WidthFixed, 270);
        ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        int count = gui_physical_cdrom_count();
        if (count == 0) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextDisabled("No physical CD-ROM found");
            ImGui::TableSetColumnIndex(1);
            ImGui::TextDisabled("-");
        }
        for (int i = 0; i < count; ++i) {
            ImGui::TableNextRow();
            // The chosen row is coloured by hand, because the Selectable below is always passed
            // false for its selected state.
            if (i == gui_cdrom_picker_module().physical_cd.selected_drive)
                ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_HeaderActive));
            ImGui::TableSetColumnIndex(0);
            char id[32];
            // The ID comes from the row number and stays hidden, so drives with equal names do not
            // clash. The visible name is drawn over the Selectable by the SameLine that follows.
            std::snprintf(id, sizeof id, "##physical_cdrom_%d", i);
            if (ImGui::Selectable(id, false,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
                bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                // A single click and a double click both arrive here, told apart by the second
                // argument; the popup closes only when the picker's logic returns true.
                if (gui_physical_cdrom_click(i, twice)) ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(gui_physical_cdrom_name(i));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(gui_physical_cdrom_status(i));
        }
        ImGui::EndTable();
    }
    ImGui::BeginDisabled(!gui_physical_cdrom_can_open());
    // The drive is opened only on a press, and the popup closes only if that succeeds; after a
    // failure it stays up for another choice.
    if (ImGui::Button("Open", ImVec2(110, 0)) && gui_physical_cdrom_open_selected()) ImGui::CloseCurrentPopup();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 0))) {
        ImGui::CloseCurrentPopup();
        gui_module().capture_popup_open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Refresh", ImVec2(110, 0))) gui_physical_cdrom_refresh();
    ImGui::EndPopup();
}
