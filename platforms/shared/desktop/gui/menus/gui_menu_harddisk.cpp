// The menus of the four IDE positions: attaching images, ZIP files and
// folders on the loading thread, detaching, write protection, recent disks
// and the changes that wait for the next reset.
#include <imgui.h>

#include <atomic>
#include <string>

#include "front/config.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "machine/korvane_core.h"
#include "base/string_util.h"
#include "front/media_jobs.h"

// Draws one submenu for an IDE position and carries out what is picked there. An attach request
// fills a file-level job record and hands gui_start_job two functions: the work half reads that
// record and prepares the image or folder, the done half attaches the result and reports it.
// Titles, status lines and notes are rebuilt from a fresh HardDiskSlotInfo on each call, so the
// menu keeps no copy of the disk state. The job records and the dialog position are single shared
// variables, which is why requests are refused while a job or media load is under way.
const char* const kGuiIdePositionNames[4] = {"Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave"};

namespace {

const char* const kIconDisk = "\xee\x87\x9b";   // U+E1DB
const char* const kIconEject = "\xee\xa3\xbb";  // U+E8FB

// Parameters of the image job in flight. There is one record, written by
// gui_attach_hard_disk_image after its Busy() test and then read by both halves of the job, so it
// must not be rewritten before the done half has taken its copy.
struct ImageJob {
    int position = 0;
    std::string path;
    bool power_on = false;
    bool write_protected = false;
};
ImageJob image_job;
struct FolderJob {
    int position = 0;
    std::string path;
};
FolderJob folder_job;
// The position the hard-disk attach dialogs were opened for.
int file_dialog_position = 0;

// Gate for anything that would start another job: true while a job runs or media is loading. The
// attach functions test it again themselves, so a caller that doesn't grey out its item still gets
// a refusal.
bool Busy() { return emu_job_busy() || emu_media_loading.load() != 0; }

// The loading counter is tested first, so emu_core is not looked at while media is loading. During
// a load this answers false even if the machine has power.
bool MachineRunning() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

HardDiskSlotInfo Info(int position) {
    HardDiskSlotInfo info;
    emu_harddisk_get_info(position, &info);
    return info;
}

// The configuration counts drives from 1 and uses 0 for none, while positions here count from 0. A
// value of 3 gives 2, the Secondary Master; 0 gives -1, which matches no position. It reads the
// pending configuration, so the menu follows a drive change that the machine hasn't taken up yet.
int CdromPosition() { return emu_core ? (int)emu_core->pending_config.cdrom_drive - 1 : -1; }

// The folder of a folder disk, the queued image while a change waits, else the attached image.
std::string DisplayedPath(const HardDiskSlotInfo& info) {
    if (info.folder_disk) return info.folder_path;
    if (info.queued) return info.queued_path;
    return info.image_path;
}

// Built-in disks are named by kind before a path is looked at: kind 0 is FreeDOS, another kind
// shows the MS-DOS version text, or plain "MS-DOS" if that text is empty. Other disks show their
// file name, and a slot without a path reads "Empty".
std::string Label(const HardDiskSlotInfo& info) {
    if (info.is_builtin) {
        if (info.builtin_kind == 0) return "Built-in FreeDOS";
        std::string version = emu_dos_msdos_version();
        return "Built-in " + (version.empty() ? std::string("MS-DOS") : version);
    }
    std::string path = DisplayedPath(info);
    return path.empty() ? std::string("Empty") : FileNameOf(path);
}

void Notify(int kind, const char* icon, const std::string& title, const std::string& message) {
    gui_notify(kind, icon, title.c_str(), message.c_str(), nullptr, kExpiryDefault);
}

// Work half of an image attach. It leaves the prepared image with the emulator, where ImageJobDone
// picks it up by position; errors aren't reported here but show up as a failed attach in the done
// half.
void ImageJobWork() {
    emu_harddisk_prepare_image(image_job.position, image_job.path.c_str(), image_job.write_protected, nullptr);
}

void ImageJobDone() {
    // Works on a copy, so the messages and the power-on choice below stay those of this job even
    // if image_job is filled again.
    const ImageJob job = image_job;
    if (!emu_harddisk_attach_prepared(job.position, false)) {
        std::string text = "Unable to attach the hard disk image:\n" + job.path;
        // The reason is a fragment that completes "It is ...", so it must carry no capital or full
        // stop. The hint about fixed VHD images is given just when there is no such reason and the
        // name ends in .vhd, in either case of letters.
        const std::string why = HardDiskInUseMessage();
        if (!why.empty())
            text += "\nIt is " + why + ".";
        else if (EndsWithNoCase(job.path, ".vhd"))
            text += "\nOnly fixed VHD images are supported.";
        gui_show_error(text.c_str());
        return;
    }
    gui_notify_hard_disk_attached(job.position, job.path.c_str(), "Hard disk attached");
    // A running machine is left alone even when power-on was asked for.
    if (job.power_on && !MachineRunning()) gui_action_power_on();
}

void FolderJobWork() { emu_harddisk_open_folder_session(folder_job.path.c_str()); }

// Done half of a folder attach. After a successful attach it also tells what became of the changes
// the previous session left behind, and what part of the folder didn't fit. Unlike an image job it
// has no power_on flag: a machine that isn't running is switched on after a successful attach.
void FolderJobDone() {
    const FolderJob job = folder_job;
    if (!emu_harddisk_attach_folder_session(job.position)) {
        std::string text = "Unable to make a hard disk from:\n" + job.path;
        const std::string& error = emu_harddisk_folder_session_error();
        if (!error.empty()) text += "\n" + error;
        gui_show_error(text.c_str());
        return;
    }
    gui_notify_hard_disk_attached(job.position, job.path.c_str(), "Hard disk attached");
    const WriteBackReport& report = emu_harddisk_folder_session_report();
    // Saved changes are reported first, so the refusal messages appear just when nothing was
    // written back. For a refusal, kept chooses between a disk that carries on with its old
    // contents and one whose changes weren't saved.
    if (report.writtenBack)
        Notify(kNotifyInfo, kIconDisk, "The last session's changes were saved", FileNameOf(job.path));
    else if (report.refused)
        Notify(kNotifyError, kIconDisk,
               report.kept ? "The last session's disk didn't add up, it goes on as it was left"
                           : "The last session's disk didn't add up, its changes weren't saved",
               FileNameOf(job.path));
    int32_t skipped = emu_harddisk_folder_session_skipped();
    if (skipped > 0)
        Notify(kNotifyWarning, kIconDisk, "Part of this folder was left out",
               FormatString("%u items are too deep for DOS to reach", (unsigned)skipped).substr(0, 63));
    if (!MachineRunning()) gui_action_power_on();
}

}  // namespace

// One queued attach or detach at any of the four positions is enough for true.
bool gui_hard_disks_need_reset() {
    for (int p = 0; p < 4; ++p)
        if (Info(p).queued) return true;
    return false;
}

// Starts an attach and returns whether the job was started, not whether the disk got attached;
// that result comes later through ImageJobDone. The position is checked before it indexes
// WriteProtected.
bool gui_attach_hard_disk_image(int position, const char* path, bool power_on) {
    if (Busy() || position < 0 || position > 3 || !path) return false;
    image_job.position = position;
    image_job.path = path;
    image_job.power_on = power_on;
    // The protection setting is read now and travels with the job, so a toggle made while the
    // image is being prepared doesn't alter this attach.
    image_job.write_protected = config_harddisk.WriteProtected[position] != 0;
    return gui_start_job(ImageJobWork, ImageJobDone);
}

bool gui_attach_hard_disk_folder(int position, const char* path) {
    if (Busy() || position < 0 || position > 3 || !path) return false;
    // Checked before folder_job is touched, so a refused request leaves the record as it was.
    if (emu_harddisk_is_attached(path)) {
        gui_show_error("This folder is attached already.");
        return false;
    }
    folder_job.position = position;
    folder_job.path = StripTrailingSeparators(path);
    return gui_start_job(FolderJobWork, FolderJobDone);
}

void gui_notify_hard_disk_attached(int position, const char* name, const char* what) {
    HardDiskSlotInfo info = Info(position);
    // The mask keeps the index inside the four names: 5 would read entry 1. The title is cut to 63
    // characters further down.
    std::string title = FormatString("%s as %s", what ? what : "", kGuiIdePositionNames[position & 3]);
    std::string message = info.queued ? std::string("At the next reset") : FileNameOf(name ? name : "");
    Notify(kNotifySuccess, kIconDisk, title.substr(0, 63), message);
}

void gui_detach_hard_disk(int position) {
    // The label must be taken before the detach, since afterwards the slot may no longer know the
    // disk's path.
    std::string label = Label(Info(position));
    // A detach can fail because pending changes couldn't be saved. The disk then stays in place,
    // and no notification of success follows.
    if (!emu_harddisk_detach(position)) {
        gui_show_error("Unable to save the hard disk changes.\nThe disk stays attached until they are saved.");
        return;
    }
    // Read again because the detach may have been queued instead of done at once; the message then
    // speaks of the next reset instead of naming the disk.
    HardDiskSlotInfo info = Info(position);
    Notify(kNotifyInfo, kIconEject, "Hard disk detached", info.queued ? std::string("At the next reset") : label);
}

// With a disk in the slot, the disk is reattached with the opposite flag. With an empty slot there
// is nothing to reattach, so the stored setting flips, and the next image attached here picks it
// up.
void gui_hard_disk_toggle_write_protect(int position) {
    if (position < 0 || position > 3) return;
    HardDiskSlotInfo info = Info(position);
    if (DisplayedPath(info).empty()) {
        config_harddisk.WriteProtected[position] = config_harddisk.WriteProtected[position] ? 0 : 1;
        return;
    }
    if (!emu_harddisk_reattach(position, !info.write_protected))
        Notify(kNotifyError, nullptr, "Unable to change the write protection of this disk", "");
}

std::string gui_hard_disk_menu_title(int position) {
    if (position == CdromPosition()) return FormatString("%s: CD-ROM drive", kGuiIdePositionNames[position]);
    std::string label = Label(Info(position));
    // Labels over 32 characters are cut and get "...": one of 40 shows its first 32. ImGui takes
    // the text after ### alone as the item's ID, so the menu stays open when the label changes
    // while it is shown.
    return FormatString("%s: %.32s%s###hard_disk_%d", kGuiIdePositionNames[position], label.c_str(),
                        label.size() > 32 ? "..." : "", position);
}

std::string gui_hard_disk_status_line(int position) {
    HardDiskSlotInfo info = Info(position);
    if (DisplayedPath(info).empty()) return std::string();
    std::string label = Label(info);
    std::string line = FormatString("%.40s%s", label.c_str(), label.size() > 40 ? "..." : "");
    if (info.attached && !info.queued)
        line += FormatString(", %u MB", (unsigned)(((uint64_t)info.sector_count + 1024) / 2048));
    return line;
}

std::string gui_hard_disk_reset_note(int position) {
    HardDiskSlotInfo info = Info(position);
    if (!info.queued) return std::string();
    // Queued but not present means that a detach is waiting, so the note names the image still in
    // the slot. A queued change with a disk present is an attach.
    if (!info.present) return FormatString("%.32s detaches at the next reset", FileNameOf(info.image_path).c_str());
    return "Attaches at the next reset";
}

std::string gui_hard_disk_changes_note(int position) {
    HardDiskSlotInfo info = Info(position);
    // Nothing is shown while a change is queued, since the folder noted here belongs to the disk
    // in use.
    if (info.queued || info.changes_folder[0] == 0) return std::string();
    return std::string("Read-only folder: changes go to ") + info.changes_folder;
}

// Takes the answer for both attach dialogs and ignores other kinds. The path itself decides
// between folder and image, not the dialog it came from, and file_dialog_position says where it
// goes.
void gui_hard_disk_dialog_result(GuiDialogKind kind, const std::string& path) {
    if (kind != GuiDialogKind::kAttachHardDisk && kind != GuiDialogKind::kAttachHardDiskFolder) return;
    if (emu_is_folder_disk_source(path.c_str()))
        gui_attach_hard_disk_folder(file_dialog_position, path.c_str());
    else
        gui_attach_hard_disk_image(file_dialog_position, path.c_str(), false);
}

// Runs once per frame while the parent menu is open. The slot's state is read once after the menu
// opens, so an item picked higher up shows its effect on shown and info in the next frame.
void gui_menu_hard_disk_slot(int position) {
    if (position == CdromPosition()) {
        // The position that holds the CD-ROM drive gets a greyed title in place of a submenu, so
        // no hard disk can be attached there from this menu.
        ImGui::MenuItem(gui_hard_disk_menu_title(position).c_str(), nullptr, false, false);
        return;
    }
    if (!ImGui::BeginMenu(gui_hard_disk_menu_title(position).c_str())) return;
    HardDiskSlotInfo info = Info(position);
    std::string shown = DisplayedPath(info);
    bool busy = Busy();
    if (ImGui::MenuItem("Attach...", nullptr, false, !busy)) {
        file_dialog_position = position;
        gui_file_dialog_open_kind(GuiDialogKind::kAttachHardDisk);
    }
    if (ImGui::MenuItem("Attach Folder...", nullptr, false, !busy)) {
        file_dialog_position = position;
        gui_file_dialog_open_kind(GuiDialogKind::kAttachHardDiskFolder);
    }
    gui_menu_attach_builtin_disks(position, busy);
    if (ImGui::MenuItem("New Blank Disk...", nullptr, false, !busy)) gui_hard_disk_request_new_blank(position);
    if (ImGui::MenuItem("Save Image As...", nullptr, false, gui_can_save_hard_disk_image(position)))
        gui_save_hard_disk_image_as(position, false);
    // Refers to the item drawn just before it, so it must stay directly below. The flag lets the
    // tooltip appear on a greyed item too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("A copy of this disk as it is now, in a hard disk image.\nThe disk in use stays the same.");
    if (ImGui::MenuItem("Detach", nullptr, false, !shown.empty())) gui_detach_hard_disk(position);
    ImGui::Separator();
    if (shown.empty()) {
        ImGui::TextDisabled("Empty");
    } else {
        ImGui::TextUnformatted(gui_hard_disk_status_line(position).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown.c_str());
    }
    std::string note = gui_hard_disk_reset_note(position);
    if (!note.empty()) ImGui::TextColored(gui_palette_color(kGuiGameChange), "%s", note.c_str());
    const std::string changes = gui_hard_disk_changes_note(position);
    if (!changes.empty()) {
        ImGui::TextColored(gui_palette_color(kGuiGameChange), "Read-only folder: changes go to its Saves");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", changes.c_str());
    }
    ImGui::Separator();
    // An empty slot shows the stored setting and an occupied one the disk's own state, the same
    // split that gui_hard_disk_toggle_write_protect acts on.
    bool checked = shown.empty() ? config_harddisk.WriteProtected[position] != 0 : info.write_protected != 0;
    if (ImGui::MenuItem("Write Protected", nullptr, checked)) gui_hard_disk_toggle_write_protect(position);
    ImGui::Separator();
    if (ImGui::BeginMenu("Recent", !busy)) {
        for (const std::string& path : config_harddisk.Recent) {
            if (path.empty()) continue;
            // The full path after ## is hidden but counts for the ImGui ID, so two images of the
            // same name in different folders remain separate items.
            std::string item = FileNameOf(path) + "##" + path;
            if (ImGui::MenuItem(item.c_str())) {
                if (emu_is_folder_disk_source(path.c_str()))
                    gui_attach_hard_disk_folder(position, path.c_str());
                else
                    gui_attach_hard_disk_image(position, path.c_str(), false);
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}
