// The hard disks' dialogs: a new blank disk, saving a disk in use as an
// image (on the loading thread), the quit question when changes could not be
// written, and folder-disk write-back reports as notices.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "front/front_hooks.h"
#include "front/config.h"
#include "drive/folder_disk.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "base/string_util.h"
#include "front/media_jobs.h"

namespace {

// Holds the state between a dialog and the work it leads to. Request functions raise a flag,
// gui_draw_hard_disk_popups hands it on and draws the dialogs, and the file dialog's answer comes
// back through gui_hard_disk_save_result. That answer brings just a kind and a path, so the
// position, the size and the origin have to be stored beforehand. Saving an image fills save_job,
// runs SaveJobWork as a job and reports in SaveJobDone, while blank disks and rebuilt built-in
// disks are made directly. gui_hard_disk_notices is separate and turns what the hard disk module
// has gathered into notices.
const char* const kIconFloppy = "\xee\x85\xa1";  // U+E161
const char* const kIconDisk = "\xee\x87\x9b";    // U+E1DB
const char* const kSizeLabels[] = {"40 MB", "100 MB", "250 MB", "500 MB", "2000 MB", "Custom"};
// One entry fewer than kSizeLabels: index 5, "Custom", has no size here, so it must be handled
// before this table is indexed.
const int kSizes[] = {40, 100, 250, 500, 2000};

// Raised by the request functions and passed to gui_drives_open_requested when the popups are
// drawn, so a menu can ask for a dialog without opening it itself.
bool want_blank = false, want_quit = false;
int blank_position = 0;
int size_index = 1;
int custom_mb = 100;
bool formatted = true;
// The size in megabytes fixed when "Create..." is pressed. The file dialog's answer uses this
// value and not the combo's index.
int chosen_mb = 100;
// The position the new-disk and image-copy dialogs were opened for, and whether the
// Game menu opened it (its image gets a descriptor beside it).
int dialog_position = 0;
bool dialog_from_game_menu = false;

// Carries the inputs and the outcome of one image save. The inputs are filled before the job
// starts, SaveJobWork writes the result and both texts, and SaveJobDone reads them afterwards.
struct SaveJob {
    int position = 0;
    bool from_game_menu = false;
    std::string path;
    bool result = false;
    std::string error, warning;
};
SaveJob save_job;

// A running job and a medium being loaded both count, as either one rules out starting an image
// save.
bool Busy() { return emu_job_busy() || emu_media_loading.load() != 0; }

void SaveJobWork() {
    save_job.result = emu_harddisk_save_as(save_job.position, save_job.path.c_str(), save_job.error, save_job.warning);
}

// A failed save ends with the error box. A successful one can raise two notices: the saved path,
// then a warning if the save returned one, since a warning does not make the save fail.
void SaveJobDone() {
    if (!save_job.result) {
        gui_show_error(("Unable to save the hard disk image:\n" + save_job.path + "\n" + save_job.error).c_str());
        return;
    }
    std::string message = save_job.path;
    // Whether a game is open is asked now, after the save, and not when the dialog was opened. If
    // it has been closed since, the notice shows the path alone.
    if (save_job.from_game_menu && gui_game_open()) {
        // The image plays with the game's settings through a .krvx beside
        // it; the image counts as saved whatever becomes of the descriptor.
        std::string descriptor, why;
        if (emu_game_write_image_descriptor(save_job.path, descriptor, why))
            message += "\n" + FileNameOf(descriptor) + " plays it with the game's settings";
        else
            message += "\nNo .krvx saved: " + why;
    }
    gui_notify(kNotifySuccess, kIconFloppy, "Hard disk image saved", message.c_str(), nullptr, kExpiryDefault);
    if (!save_job.warning.empty())
        gui_notify(kNotifyWarning, kIconDisk, "DOS was writing to the disk, save the image again",
                   save_job.warning.c_str(), nullptr, kExpiryDefault);
}

}  // namespace

// Sets blank_position and leaves dialog_position alone. The latter follows when "Create..." is
// pressed, so cancelling this dialog does not change it.
void gui_hard_disk_request_new_blank(int position) {
    blank_position = position;
    want_blank = true;
}

void gui_hard_disk_request_quit_dialog() { want_quit = true; }

// Limits a size to 33..2047 MB for a formatted disk and 1..2047 MB for an unformatted one. A typed
// 10 becomes 33 when formatted and stays 10 otherwise; 5000 becomes 2047 in both cases.
int gui_hard_disk_custom_size(int typed, bool is_formatted) {
    return std::min(2047, std::max(is_formatted ? 33 : 1, typed));
}

// Takes values from outside the range too: index 9 becomes 5 (Custom), and index 2 gives 250 MB.
// The custom size is limited and kept even when a preset is chosen.
void gui_hard_disk_set_blank_choice(int index, int custom, bool is_formatted) {
    size_index = std::clamp(index, 0, 5);
    formatted = is_formatted;
    // Reads the `formatted` just stored, so that assignment has to come first for the right lower
    // limit to apply.
    custom_mb = gui_hard_disk_custom_size(custom, formatted);
    chosen_mb = size_index == 5 ? custom_mb : kSizes[size_index];
}

// False when the position gives no information, has no disk attached, has one still queued, or
// while a job or a load is running.
bool gui_can_save_hard_disk_image(int position) {
    HardDiskSlotInfo info;
    if (!emu_harddisk_get_info(position, &info)) return false;
    return info.attached && !info.queued && !Busy();
}

// Proposes the file name for a saved image. An ordinary image "games.hdd" leads to "games
// Copy.hdd", so the proposal differs from the source; a folder disk made from "Stuff.zip" leads to
// "Stuff.hdd".
std::string gui_hard_disk_suggested_name(int position) {
    HardDiskSlotInfo info;
    emu_harddisk_get_info(position, &info);
    // Trailing separators go first, since a folder disk's path may end in one and its last part is
    // the name wanted.
    std::string base = FileNameOf(StripTrailingSeparators(info.image_path));
    std::string name;
    if (!info.folder_disk) {
        size_t dot = base.find_last_of('.');
        // A dot in first place is not taken as the start of an extension: cutting ".hdd" there
        // would leave an empty name.
        name = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + " Copy";
    } else if (info.game_disk && position == 0) {
        name = gui_game_open() ? emu_game_module().gui_machine.name : std::string();
    } else {
        name = StripSuffixNoCase(base, ".zip");
    }
    return SanitizeFileName(name, "Disk") + ".hdd";
}

// Both values are stored for gui_hard_disk_save_result, which runs once a path has been picked.
void gui_save_hard_disk_image_as(int position, bool from_game_menu) {
    dialog_position = position;
    dialog_from_game_menu = from_game_menu;
    gui_file_dialog_open_kind_named(GuiDialogKind::kSaveHardDiskImage, gui_hard_disk_suggested_name(position));
}

void gui_hard_disk_save_result(GuiDialogKind kind, const std::string& path) {
    if (kind == GuiDialogKind::kNewHardDisk) {
        // The mask keeps the index within 0..3, one entry for each of the four positions.
        bool wp = config_harddisk.WriteProtected[dialog_position & 3] != 0;
        if (emu_harddisk_create_blank(dialog_position, path.c_str(), chosen_mb, formatted, wp))
            gui_notify_hard_disk_attached(dialog_position, path.c_str(), "Hard disk created");
        else
            gui_show_error(
                ("Unable to create the hard disk image.\nAn existing file is never replaced:\n" + path).c_str());
    } else if (kind == GuiDialogKind::kSaveHardDiskImage) {
        // Asked again because the disk may have been detached, or a job started, while the file
        // dialog was open. The save is then dropped without a message.
        if (!gui_can_save_hard_disk_image(dialog_position)) return;
        // Starts from an empty job so that no error or warning of the previous save shows up in
        // this one. All inputs are set before gui_start_job, because the work may begin as soon as
        // it is handed over.
        save_job = SaveJob();
        save_job.position = dialog_position;
        save_job.from_game_menu = dialog_from_game_menu;
        save_job.path = path;
        // The saving mark is set only if the job was accepted.
        if (gui_start_job(SaveJobWork, SaveJobDone)) emu_set_job_saving(true);
    }
}

// Shows at most one notice for a report, the gravest case first: changes that were not written
// back, then conflicts, then plain counts.
void gui_notify_write_back_report(const WriteBackReport& r) {
    std::string name = FileNameOf(r.source);
    std::string list;
    // At most four messages are listed, one to a line, which keeps the notice small however long
    // the report is.
    for (size_t i = 0; i < r.messages.size() && i < 4; ++i) list += (i ? "\n" : "") + r.messages[i];
    // Deleted files and folders are added together: 3 files written, 1 file and 1 folder deleted
    // reads "3 written, 2 deleted".
    std::string counts =
        FormatString("%s: %u written, %u deleted", name.c_str(), r.filesWritten, r.filesDeleted + r.foldersDeleted);
    // Errors alone are not enough for this case. A report that was written back despite some
    // errors goes on to the conflict and count cases below.
    if (!r.writtenBack && (r.refused || r.errors > 0)) {
        std::string title =
            name + (r.kept ? "'s changes are kept for the next time it opens" : "'s changes weren't written back");
        gui_notify(kNotifyError, kIconDisk, title.c_str(), list.c_str(), nullptr, kExpiryDefault);
    } else if (r.conflictFiles > 0) {
        gui_notify(kNotifyWarning, kIconDisk, counts.c_str(), list.c_str(), nullptr, kExpiryDefault);
    } else if (r.filesWritten > 0 || r.filesDeleted > 0) {
        gui_notify(kNotifyInfo, kIconDisk, counts.c_str(), nullptr, nullptr, kExpiryDefault);
    }
}

// Collects what the hard disk module has left to tell. Each flag, text and bit set is cleared as
// it is read, so one event is not reported again on the next call.
void gui_hard_disk_notices() {
    EmuHardDiskModule& front = emu_harddisk_module();
    if (front.save_failure_notice) {
        front.save_failure_notice = false;
        gui_notify(kNotifyError, nullptr, "Unable to save the hard disk changes", "They are kept and retried", nullptr,
                   kExpiryDefault);
    }
    if (!front.boot_fallback_text.empty()) {
        const std::string why = std::move(front.boot_fallback_text);
        // A moved-from string is valid but its content is unspecified, so it is emptied
        // explicitly; otherwise the test above could hold again on the next call.
        front.boot_fallback_text.clear();
        gui_notify(kNotifyError, nullptr, "FreeDOS booted instead of the default disk", why.c_str(), nullptr,
                   kExpiryDefault);
    }
    std::vector<WriteBackReport> reports;
    emu_harddisk_take_notices(reports);
    for (const WriteBackReport& r : reports) gui_notify_write_back_report(r);
    // One bit for each position: a value of 5 (binary 0101) names positions 0 and 2, joined by a
    // comma.
    const uint32_t changed = front.changed_since_state & 0xF;
    front.changed_since_state = 0;
    if (!changed) return;
    std::string message;
    for (int p = 0; p < 4; ++p)
        if (changed & (1u << p)) message += (message.empty() ? "" : ", ") + std::string(kGuiIdePositionNames[p]);
    // A folder disk a state cannot go back to keeps its changes apart.
    for (int p = 0; p < 4; ++p) {
        // Looks up the folder disk only for a changed position and with a machine present; a null
        // pointer skips the position.
        const FolderDisk* disk = emu_core && (changed & (1u << p)) ? emu_core->GetFolderDisk(p) : nullptr;
        if (!disk || !disk->stateDiverged) continue;
        message += std::string(". ") + kGuiIdePositionNames[p] + "'s changes go to " + disk->ConflictsPath() +
                   " until it closes";
    }
    gui_notify(kNotifyWarning, kIconDisk, "The hard disk changed since this state", message.c_str(), nullptr,
               kExpiryDefault);
}

// Choice 0 tries to save once more and quits only if that works, choice 1 quits without saving,
// and any other value leaves the program running.
void gui_hard_disk_quit_choice(int choice) {
    if (choice == 0) {
        // The hard disks go first, and if they fail the floppies are not tried. After the error
        // the program stays open, so the user can free some space and try again.
        if (!emu_harddisk_flush_all() || !emu_floppy_save_all()) {
            gui_show_error("Unable to save the hard disk changes.");
            return;
        }
        application_running = false;
    } else if (choice == 1) {
        application_running = false;
    }
}

void gui_popup_new_blank_hard_disk() {
    if (!gui_drives_begin_modal("New Blank Hard Disk")) return;
    ImGui::Text("Create a blank hard disk as %s.\n\n", kGuiIdePositionNames[blank_position & 3]);
    ImGui::TextUnformatted("Size:");
    ImGui::SetNextItemWidth(248);
    ImGui::Combo("##create_size", &size_index, kSizeLabels, 6);
    if (size_index == 5) {
        ImGui::InputInt("MB##create_custom", &custom_mb, 1, 100);
        // Limited again on every frame, using the checkbox as it stood on the last one: ticking
        // "Formatted" with 10 MB entered raises the size to 33 on the next frame.
        custom_mb = gui_hard_disk_custom_size(custom_mb, formatted);
    }
    ImGui::Checkbox("Formatted", &formatted);
    if (!formatted) ImGui::TextUnformatted("Unformatted disks need FDISK and FORMAT before use.");
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::SetItemDefaultFocus();
    if (gui_drives_close_button("Create...", 120)) {
        // Fixes the size and the position at the moment of the press, before the file dialog takes
        // over. This call also applies the limit for a checkbox changed in this same frame.
        gui_hard_disk_set_blank_choice(size_index, custom_mb, formatted);
        dialog_position = blank_position;
        gui_file_dialog_open_kind(GuiDialogKind::kNewHardDisk);
    }
    ImGui::SameLine();
    gui_drives_close_button("Cancel", 120);
    ImGui::EndPopup();
}

void gui_popup_hard_disk_changes_on_quit() {
    if (!gui_drives_begin_modal("Unsaved Hard Disk Changes on Quit")) return;
    ImGui::TextUnformatted("Some hard disk changes could not be saved.\n");
    ImGui::TextUnformatted("Free some space or fix the file permissions and retry, or quit without them.\n\n");
    ImGui::Separator();
    for (int p = 0; p < 4; ++p) {
        HardDiskSlotInfo info;
        // Lists just the disks that still hold unsaved sectors; the slots are read anew on each
        // frame, so a disk saved meanwhile drops out.
        if (!emu_harddisk_get_info(p, &info) || !info.attached || info.changed_sectors == 0) continue;
        ImGui::Text("%s: %s", kGuiIdePositionNames[p], FileNameOf(info.image_path).c_str());
    }
    ImGui::Separator();
    gui_drives_quit_buttons(gui_hard_disk_quit_choice);
    ImGui::EndPopup();
}

// --- erasing a built-in disk ---

namespace {

bool want_erase = false;
// 1 stands for the MS-DOS disk and 0 for the FreeDOS one, as gui_erase_disk_text words it.
int erase_kind = 0;

bool Loading() { return emu_job_busy() || emu_media_loading.load() != 0; }

// True when the machine is on and uses the very disk to be erased, with no load under way. The
// dialog's text and the erasing both ask this, so the restart is announced under the same
// condition that causes it.
bool EraseRestarts() {
    return emu_media_loading.load() == 0 && emu_core && emu_core->powered &&
           emu_harddisk_is_builtin_attached(erase_kind);
}

}  // namespace

// Any kind other than 1 is taken as 0, so erase_kind holds one of two values.
void gui_request_recreate_builtin_disk(int kind) {
    erase_kind = kind == 1 ? 1 : 0;
    want_erase = true;
}

std::string gui_erase_disk_text() {
    return std::string(EraseRestarts() ? "This restarts the machine and makes" : "This makes") + " a new built-in " +
           (erase_kind == 1 ? "MS-DOS" : "FreeDOS") + " disk.\nEverything installed on the old one is lost.\n\n";
}

void gui_recreate_builtin_disk() {
    if (Loading()) return;
    // Must be worked out before the power-off: EraseRestarts needs a powered machine, so asking
    // again at the end would give false and the machine would stay off.
    const bool restart = EraseRestarts();
    // Nothing may write to the disk while it is made again.
    if (restart) gui_action_power_off();
    // A text left by an earlier build belongs to that one.
    emu_builtin_disk_error_take();
    if (!emu_harddisk_rebuild_builtin(erase_kind))
        gui_show_error(
            ("Unable to make a new built-in disk. The old one is untouched.\n" + emu_builtin_disk_error_take())
                .c_str());
    // Also runs after a failed rebuild, so a machine that was on comes back with its old disk.
    if (restart) gui_action_power_on();
}

void gui_popup_erase_hard_disk() {
    if (!gui_drives_begin_modal("Erase Hard Disk")) return;
    ImGui::TextUnformatted(gui_erase_disk_text().c_str());
    ImGui::Separator();
    if (gui_drives_close_button("Erase", 120)) gui_recreate_builtin_disk();
    ImGui::SameLine();
    ImGui::SetItemDefaultFocus();
    gui_drives_close_button("Cancel", 120);
    ImGui::EndPopup();
}

// The requests are handed over before the dialogs are drawn, so one raised earlier in the frame
// need not wait for the next.
void gui_draw_hard_disk_popups() {
    gui_drives_open_requested(want_blank, "New Blank Hard Disk");
    gui_drives_open_requested(want_quit, "Unsaved Hard Disk Changes on Quit");
    gui_drives_open_requested(want_erase, "Erase Hard Disk");
    gui_popup_new_blank_hard_disk();
    gui_popup_erase_hard_disk();
    gui_popup_hard_disk_changes_on_quit();
}
