// The floppy drives' menus and dialogs. A change of disk is one pending
// request: unsaved changes are asked about first, images are read on the
// loading thread so the GUI never waits for a disk, and the emulator front
// inserts, creates or ejects on the main thread.
#include <imgui.h>

#include <atomic>
#include <string>

#include "front/front_hooks.h"
#include "front/config.h"
#include "debug/debug_symbols.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "debug/debug_settings.h"
#include "gui/menus/gui_drives.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "front/rewind.h"
#include "base/string_util.h"
#include "front/media_jobs.h"

namespace {

const char* const kIconFloppy = "\xee\x85\xa1";  // U+E161
const char* const kIconEject = "\xee\xa3\xbb";   // U+E8FB

// The single pending change of disk. It outlives the frame that made it, because a question to the
// user or a read on the loading thread may come before it is carried out. ClearRequest ends it.
struct FloppyRequest {
    int action = kFloppyNone;
    // Counted from 0, while the texts shown to the user add 1.
    int drive = 0;
    std::string path;
    // Used by ChooseDisk to say which disk of the set is wanted.
    int disk_index = 0;
    bool both = false;
    // A media open with a symbol file: the debugger's symbols follow the disk.
    bool with_symbols = false;
    std::string symbol_path;
    // True once the read-ahead is done. gui_floppy_perform_action starts the loading job as long
    // as it is false.
    bool prepared = false;
    // The answer to the unsaved changes question, kept during the job so that the second pass can
    // use it.
    bool discard = false;
    // The disk a ChooseDisk reads ahead, copied on the main thread.
    DiskSetEntry entry;
    // Tells whether the entry above was filled in.
    bool has_entry = false;
};
FloppyRequest request;

// Each flag asks for one dialog. gui_draw_floppy_popups opens it and lowers the flag, so code
// outside the popup's window can ask for it.
bool want_unsaved = false, want_discard = false, want_blank = false, want_quit = false, want_multi = false;
// The drive that the blank disk and discard dialogs talk about. It is separate from the request's
// drive, because no request exists yet while those dialogs are open.
int dialog_drive = 0;
// What the multi-disk question offers, copied here because the request that led to it is cleared
// before the dialog is answered.
std::string multi_path, multi_name;
int multi_count = 0;
// An index into kBlankTypes, so 3 starts the dialog at 1.44 MB.
int blank_type = 3;
bool blank_formatted = true;
// The drive the floppy dialogs were opened for.
int file_dialog_drive = 0;

bool Busy() { return emu_job_busy() || emu_media_loading.load() != 0; }

bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

// Without a core there are no drives. A running machine keeps the count it was started with,
// whatever the pending settings say.
int ConfiguredDrives() {
    if (!emu_core) return 0;
    return Running() ? emu_core->running_config.floppy_drives : emu_core->pending_config.floppy_drives;
}

// Takes a snapshot. One taken before an insert or eject no longer describes the drive afterwards,
// so it has to be taken again.
FloppyDriveInfo Info(int drive) {
    FloppyDriveInfo info;
    emu_floppy_get_drive_info(drive, info);
    return info;
}

// The drive, path and disk index keep their old values. They have no effect once the action is
// kFloppyNone, and the next request overwrites them.
void ClearRequest() {
    request.action = kFloppyNone;
    request.both = request.prepared = request.has_entry = request.with_symbols = false;
    request.symbol_path.clear();
}

// The image the per-media debugger settings are named after: drive 1's,
// else drive 2's.
std::string PrimaryImage() {
    for (int drive = 0; drive < 2; ++drive) {
        FloppyDriveInfo info = Info(drive);
        if (info.image_path[0]) return info.image_path;
    }
    return std::string();
}

bool CdImageLoaded() { return emu_core && emu_core->MediaView() && emu_core->MediaView()->loaded; }

void ClearPreload(int drive) {
    if (FloppyPreload* p = emu_floppy_preload(drive)) *p = FloppyPreload();
}

// Loading thread: reads what the second pass inserts.
void JobWork() {
    // A request for both drives reads its list into drive 1's place. The first pass of
    // gui_floppy_request_insert_both looks for a finished read in that same place.
    if (request.action == kFloppyInsert) {
        emu_floppy_load_playlist(request.both ? 0 : request.drive, request.path.c_str());
    } else if (request.action == kFloppyChooseDisk) {
        FloppyPreload* preload = emu_floppy_preload(request.drive);
        if (!preload) return;
        *preload = FloppyPreload();
        // The preload was emptied just above, so without an entry it stays empty instead of
        // keeping an earlier disk.
        if (request.has_entry) emu_floppy_preload_disk(*preload, request.entry);
    }
}

// Starts the second pass: with prepared set, gui_floppy_perform_action goes on to the insert
// instead of starting another job.
void JobDone() {
    request.prepared = true;
    gui_floppy_perform_action(request.discard);
}

// Titles are cut to 63 bytes, while the message is passed on whole.
void Notify(int kind, const char* icon, const std::string& title, const std::string& message, int expiry) {
    gui_notify(kind, icon, title.substr(0, 63).c_str(), message.c_str(), nullptr, expiry);
}

// Indexed by config_floppy.RememberChanges, as are the tips below: 0 is Off, 1 the original image
// and 2 the working copy. The order of both arrays must follow the setting.
const char* const kRememberLabels[] = {"Off", "Original Image", "Working Copy"};
const char* const kRememberTips[] = {
    "Disks are inserted write protected.",
    "Writes go straight into the image file.\nZIP, MFM, multi-disk and read-only images\nuse a working copy "
    "instead.\nSo do a game's floppies when Save Games To\nis Korvane's Save Folder.",
    "The image file is never written.\nWrites go to a copy in the save files folder.",
};
// The index is the blank disk type handed to the emulator front, so entries can't be reordered
// freely.
const char* const kBlankTypes[] = {"360 KB 5.25", "720 KB 3.5", "1.2 MB 5.25", "1.44 MB 3.5", "2.88 MB 3.5"};

}  // namespace

// --- the request ---

void gui_floppy_request_insert(int drive, int action, const char* path, int disk_index) {
    // Overwrites the pending request. The fields for both drives, symbols and a finished read are
    // left alone here, because gui_floppy_request_insert_both sets them just before it calls this.
    request.action = action;
    request.drive = drive;
    request.disk_index = disk_index;
    request.path = path ? path : "";
    request.has_entry = false;
    // Other drive numbers have no disk to ask about, so the question is skipped.
    if (drive < 0 || drive > 1) {
        gui_floppy_perform_action(false);
        return;
    }
    // The request waits while the dialog is open, and gui_floppy_unsaved_choice carries it out or
    // drops it.
    if (Info(drive).changed) {
        want_unsaved = true;
        return;
    }
    gui_floppy_perform_action(false);
}

// Fills in the extra fields first and then takes the ordinary path for drive 1, including its
// question about unsaved changes.
void gui_floppy_request_insert_both(const char* path, const char* symbol_path) {
    request.both = true;
    // A null and an empty symbol path both mean that no symbols come with the disk.
    request.with_symbols = symbol_path != nullptr && symbol_path[0] != 0;
    request.symbol_path = request.with_symbols ? symbol_path : "";
    // If the preload was already read from this very path, the loading job is skipped. The null
    // tests must come before the comparison.
    request.prepared = emu_floppy_preload(0) && path && emu_floppy_preload(0)->source_path == path;
    gui_floppy_request_insert(0, kFloppyInsert, path, 0);
}

// Carries out the pending request, in two passes when a disk has to be read. An insert first
// arrives unprepared, starts the job and returns. JobDone then calls again with prepared set, and
// that pass changes the disk. Creating a blank disk and ejecting need a single pass.
void gui_floppy_perform_action(bool discard) {
    FloppyRequest& r = request;
    // A request dropped or replaced by nothing has nothing to carry out and
    // nothing to report.
    if (r.action < kFloppyInsert || r.action > kFloppyEject) {
        ClearRequest();
        return;
    }
    if ((r.action == kFloppyInsert || r.action == kFloppyChooseDisk) && !r.prepared) {
        r.discard = discard;
        if (r.action == kFloppyChooseDisk && !r.has_entry)
            r.has_entry = emu_floppy_get_set_entry(r.drive, r.disk_index, r.entry);
        // If the job can't start, nothing would ever come back for the second pass, so the request
        // is dropped.
        if (!gui_start_job(JobWork, JobDone)) ClearRequest();
        return;
    }
    // Used up here, so that a later request reads its own disk.
    r.prepared = false;
    bool ok = false, both_inserted = false;
    // ChooseDisk checks its index against the set as it was before the change.
    FloppyDriveInfo before = Info(r.drive);
    // With a CD image in, the debugger's settings and symbols are the CD's.
    const bool cd_loaded = CdImageLoaded();
    // Compared with the primary image after the change to see whether the debugger's settings must
    // be switched.
    const std::string primary_before = PrimaryImage();
    // Must come before the change, while the settings still belong to the image that is in the
    // drive.
    if (!cd_loaded) gui_debug_auto_save_settings();
    switch (r.action) {
        case kFloppyInsert:
            if (r.both) {
                bool second = false;
                ok = emu_floppy_insert_both(r.path.c_str(), discard, &second);
                both_inserted = ok && second;
                // The preload is emptied whether the insert worked or not, so a later insert of
                // the same path reads the file again.
                ClearPreload(0);
            } else {
                ok = emu_floppy_insert(r.drive, r.path.c_str(), discard, false);
            }
            break;
        case kFloppyChooseDisk:
            if (r.drive >= 0 && r.drive <= 1 && emu_core && r.disk_index >= 0 && r.disk_index < before.disk_count) {
                // Choosing the disk that is already in counts as a success and loads nothing. With
                // three disks in the set, indexes 0 to 2 get this far, and any other leaves ok
                // false and ends in the error below.
                ok = r.disk_index == before.current_disk || emu_floppy_load_disk(r.drive, r.disk_index, discard);
                ClearPreload(r.drive);
            }
            break;
        case kFloppyCreateBlank:
            // The type and format come from the blank disk dialog, whose choices stay in these
            // variables while the file dialog is open.
            ok = emu_floppy_create_blank(r.drive, r.path.c_str(), blank_type, blank_formatted, discard);
            break;
        case kFloppyEject: ok = emu_floppy_eject(r.drive, discard); break;
    }

    if (!ok) {
        // Insert and ChooseDisk share the last text. The path is added below when the request has
        // one.
        std::string text = r.action == kFloppyCreateBlank ? "Unable to create the blank disk."
                           : r.action == kFloppyEject     ? "Unable to save the disk changes before ejecting."
                                                          : "Unable to load the floppy image.";
        if (!r.path.empty()) text += "\n" + r.path;
        gui_show_error(text.c_str());
        ClearRequest();
        return;
    }

    // Runs only after a successful insert, so a failed one leaves the debugger's symbols as they
    // were.
    if (r.with_symbols) {
        if (!cd_loaded) debug_symbols_clear();
        gui_load_media_symbols(r.path.c_str(), r.symbol_path.c_str());
    }
    // Changing drive 2 while drive 1 holds an image leaves the primary image the same, so nothing
    // is loaded again. Symbols that came with the disk force a reload even then.
    if (!cd_loaded && (r.with_symbols || PrimaryImage() != primary_before)) gui_debug_auto_load_settings();

    int number = r.drive + 1;
    // The earlier snapshot describes the old disk, and the messages need the new one.
    FloppyDriveInfo after = Info(r.drive);
    std::string title, message;
    switch (r.action) {
        case kFloppyEject: title = FormatString("Disk ejected from floppy drive %d", number); break;
        case kFloppyCreateBlank: title = FormatString("Blank disk created in floppy drive %d", number); break;
        default:
            title = both_inserted ? std::string("Disks inserted in floppy drives 1 and 2")
                                  : FormatString("Disk inserted in floppy drive %d", number);
            break;
    }
    // A chosen disk is named by its entry, since the image path is the same for the whole set. An
    // eject has no message.
    if (r.action == kFloppyChooseDisk)
        message = emu_floppy_get_set_disk_name(r.drive, r.disk_index);
    else if (r.action != kFloppyEject)
        message = after.image_path;
    Notify(kNotifyInfo, r.action == kFloppyEject ? kIconEject : kIconFloppy, title, message, kExpiryDefault);

    // The user asked for writes into the original image (1). A save path that differs from the
    // image path shows that they go elsewhere, so this second toast tells where.
    if (r.action == kFloppyInsert && config_floppy.RememberChanges == 1 && after.save_path[0] &&
        std::string(after.save_path) != after.image_path)
        Notify(kNotifyInfo, kIconFloppy, "This image can't be written, changes go to a working copy", after.save_path,
               kExpiryLong);

    // A set of several disks in drive 1 offers its other disk to an empty drive 2.
    if (r.action == kFloppyInsert && !r.both && r.drive == 0 && after.disk_count > 1 && ConfiguredDrives() > 1 &&
        !Info(1).present) {
        // Offers the second disk while the first is in, and the first one otherwise: current disk
        // 0 gives 1, current disk 2 gives 0.
        int offered = after.current_disk == 0 ? 1 : 0;
        multi_path = r.path;
        multi_name = emu_floppy_get_set_disk_name(0, offered);
        multi_count = after.disk_count;
        want_multi = true;
    }
    // Comes last, because the steps above still read the request's action.
    ClearRequest();
}

// --- items with their own effects ---

void gui_floppy_save_changes(int drive) {
    if (drive < 0 || drive > 1 || !emu_core) return;
    if (!emu_floppy_save_changes(drive, true)) {
        gui_show_error("Unable to save the disk changes.\nUse Save As to write them somewhere else.");
        return;
    }
    // The rewind history holds the disk as it was before the save.
    if (config_rewind.Enabled && Running()) {
        rewind_reset();
        rewind_allocate();
    }
    Notify(kNotifySuccess, kIconFloppy, "Disk saved", Info(drive).save_path, kExpiryDefault);
}

// With a disk in, its own protection is flipped. With an empty drive, the drive's setting is
// flipped instead, which is what the menu shows for an empty drive.
void gui_floppy_toggle_write_protect(int drive) {
    if (drive < 0 || drive > 1) return;
    FloppyDriveInfo info = Info(drive);
    if (info.present) {
        if (!emu_floppy_set_write_protect(drive, !info.write_protected))
            Notify(kNotifyError, nullptr, "Unable to change the write protection of this disk", "", kExpiryDefault);
        return;
    }
    // A reference, so that the flip below lands in the configuration.
    bool& setting = drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected;
    setting = !setting;
}

// Discarding means loading the current disk of the set again. It is refused for a read-only
// source, and with no disk in the set there is nothing to load; both end in the toast below.
void gui_floppy_discard_changes(int drive) {
    bool ok = false;
    if (drive >= 0 && drive <= 1 && emu_core) {
        FloppyDriveInfo info = Info(drive);
        if (!info.read_only_source && info.disk_count > 0) ok = emu_floppy_load_disk(drive, info.current_disk, true);
    }
    if (!ok) Notify(kNotifyError, nullptr, "Unable to reload the floppy image", "", kExpiryDefault);
}

// Takes 0 to save and go on, 1 to discard and go on, and anything else to cancel. Saving is left
// to the action itself, which is told not to discard.
void gui_floppy_unsaved_choice(int choice) {
    if (choice == 0) {
        gui_floppy_perform_action(false);
    } else if (choice == 1) {
        gui_floppy_perform_action(true);
    } else {
        ClearRequest();
        emu_floppy_clear_sets();
    }
}

// Choice 0 quits only if all the changes could be saved; after a failure the program keeps running
// and the dialog stays open. Choice 1 quits without saving, and other values leave things as they
// are.
void gui_floppy_quit_choice(int choice) {
    if (choice == 0) {
        if (!emu_floppy_save_all()) {
            gui_show_error("Unable to save the floppy changes.");
            return;
        }
        application_running = false;
    } else if (choice == 1) {
        application_running = false;
    }
}

void gui_floppy_multi_disk_choice(bool yes) {
    // Goes through the ordinary request, so a disk put in drive 2 in the meantime still gets the
    // question about its unsaved changes.
    if (yes) gui_floppy_request_insert(1, kFloppyInsert, multi_path.c_str(), 0);
}

void gui_floppy_request_quit_dialog() { want_quit = true; }

void gui_floppy_set_blank_choice(int type, bool formatted) {
    // A type out of range keeps the previous one, while the format choice is taken in either case.
    if (type >= 0 && type <= 4) blank_type = type;
    blank_formatted = formatted;
}

// Returns an empty string for an empty drive. Longer names are cut: one of 45 bytes shows its
// first 40 followed by "...".
std::string gui_floppy_disk_label(int drive) {
    FloppyDriveInfo info = Info(drive);
    if (!info.present) return std::string();
    std::string name = info.read_only_source ? std::string("Saved-state image")
                                             : emu_floppy_get_set_disk_name(drive, info.current_disk);
    return FormatString("%.40s%s", name.c_str(), name.size() > 40 ? "..." : "");
}

GuiFloppyState gui_floppy_state() {
    // The values are matched by position, so their order must follow the fields of GuiFloppyState.
    return {request.action,   request.drive, request.disk_index, request.path, request.both,
            request.prepared, want_unsaved,  want_discard,       want_blank,   want_quit,
            want_multi,       multi_path,    multi_name,         multi_count};
}

// The dialog hands back only its kind and a path. The drive comes from file_dialog_drive, which
// the menu items and dialogs set before they open it. Save As writes at once, while the other two
// become requests and may still ask about unsaved changes.
void gui_floppy_dialog_result(GuiDialogKind kind, const std::string& path) {
    if (kind == GuiDialogKind::kInsertFloppy) {
        gui_floppy_request_insert(file_dialog_drive, kFloppyInsert, path.c_str(), 0);
    } else if (kind == GuiDialogKind::kSaveFloppyAs) {
        if (!emu_floppy_save_as(file_dialog_drive, path.c_str())) {
            std::string text = "Unable to save the disk to:\n" + path;
            if (!emu_floppy_in_use_message().empty()) text += "\n" + emu_floppy_in_use_message();
            gui_show_error(text.c_str());
        } else {
            Notify(kNotifySuccess, kIconFloppy, "Disk saved", path, kExpiryDefault);
        }
    } else if (kind == GuiDialogKind::kNewFloppy) {
        gui_floppy_request_insert(file_dialog_drive, kFloppyCreateBlank, path.c_str(), 0);
    }
}

// --- menus ---

void gui_menu_floppies(int drive_count) {
    // With no drives the submenu isn't submitted at all, instead of showing up empty.
    if (drive_count < 1 || !ImGui::BeginMenu("Floppies")) return;
    for (int d = 0; d < drive_count && d < 2; ++d) gui_menu_floppy_drive(d);
    ImGui::Separator();
    gui_menu_floppy_remember_changes();
    // Swapping needs two drives and a disk in at least one of them.
    if (drive_count > 1 && (Info(0).present || Info(1).present) && ImGui::MenuItem("Swap Floppy 1 and 2"))
        emu_floppy_swap();
    ImGui::EndMenu();
}

void gui_menu_floppy_drive(int drive) {
    char label[32];
    std::snprintf(label, sizeof label, "Drive %d", drive + 1);
    if (!ImGui::BeginMenu(label)) return;
    FloppyDriveInfo info = Info(drive);
    bool busy = Busy();
    if (ImGui::MenuItem("Insert...", nullptr, false, !busy)) {
        file_dialog_drive = drive;
        gui_file_dialog_open_kind(GuiDialogKind::kInsertFloppy);
    }
    if (ImGui::MenuItem("New Blank Disk...", nullptr, false, !busy)) {
        // Only raises the flag. The popup is opened later by gui_draw_floppy_popups, outside this
        // menu's window.
        dialog_drive = drive;
        want_blank = true;
    }
    if (ImGui::MenuItem("Eject", nullptr, false, info.present != 0))
        gui_floppy_request_insert(drive, kFloppyEject, nullptr, 0);
    ImGui::Separator();
    if (info.present) {
        ImGui::TextUnformatted(gui_floppy_disk_label(drive).c_str());
        if (info.image_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", info.image_path);
        if (info.changed) ImGui::TextColored(gui_palette_color(kGuiGameChange), "Unsaved changes");
    } else {
        ImGui::TextDisabled("Empty");
    }
    ImGui::Separator();
    if (info.disk_count > 1 && ImGui::BeginMenu("Disk in Image")) {
        for (int i = 0; i < info.disk_count; ++i) {
            DiskSetEntry entry;
            emu_floppy_get_set_entry(drive, i, entry);
            // A negative result means the other drive doesn't hold this disk. Otherwise the entry
            // is greyed, so one disk can't be in both drives, and the tooltip names the drive.
            int other = emu_floppy_disk_in_other_drive(drive, entry);
            // The part after ## is hidden and keeps the items apart when two disks of a set share
            // a name.
            std::string name = emu_floppy_get_set_disk_name(drive, i) + "##disk" + std::to_string(i);
            // The current disk is ticked, and clicking it makes no request.
            if (ImGui::MenuItem(name.c_str(), nullptr, i == info.current_disk, other < 0) && i != info.current_disk)
                gui_floppy_request_insert(drive, kFloppyChooseDisk, nullptr, i);
            if (other >= 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("In floppy drive %d", other + 1);
        }
        ImGui::EndMenu();
    }
    bool setting = drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected;
    // An inserted disk shows its own protection. The drive's setting is shown only while the drive
    // is empty.
    bool checked = info.present ? info.write_protected != 0 : setting;
    if (ImGui::MenuItem("Write Protected", nullptr, checked, !info.read_only_source))
        gui_floppy_toggle_write_protect(drive);
    // Needs a place to save to besides the changes. A disk without a save path can still be
    // written with Save As.
    if (ImGui::MenuItem("Save Changes", nullptr, false, info.changed && info.save_path[0]))
        gui_floppy_save_changes(drive);
    if (info.save_path[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", info.save_path);
    if (ImGui::MenuItem("Save As...", nullptr, false, info.present != 0)) {
        file_dialog_drive = drive;
        gui_file_dialog_open_kind(GuiDialogKind::kSaveFloppyAs);
    }
    if (ImGui::MenuItem("Discard Changes...", nullptr, false, info.changed && !info.read_only_source)) {
        dialog_drive = drive;
        want_discard = true;
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Recent", !busy)) {
        for (const std::string& path : config_floppy.Recent) {
            if (path.empty()) continue;
            // The full path serves as the hidden ID, so files with the same name in different
            // folders remain separate items.
            std::string item = FileNameOf(path) + "##" + path;
            if (ImGui::MenuItem(item.c_str())) gui_floppy_request_insert(drive, kFloppyInsert, path.c_str(), 0);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

void gui_menu_floppy_remember_changes() {
    bool open = ImGui::BeginMenu("Remember Changes");
    // Tested before the early return, so the tooltip belongs to the submenu's item whether it is
    // open or closed.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Where floppy writes go.\nApplies from the next disk inserted.");
    if (!open) return;
    int value = config_floppy.RememberChanges;
    // A stored value out of range is shown as Working Copy, but the setting itself changes only
    // when an entry is picked.
    if (value < 0 || value > 2) value = 2;
    ImGui::SetNextItemWidth(gui_menu_width(kRememberLabels, 3));
    if (ImGui::BeginCombo("##floppy_changes", kRememberLabels[value])) {
        for (int i = 0; i < 3; ++i) {
            if (ImGui::Selectable(kRememberLabels[i], i == value)) config_floppy.RememberChanges = i;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRememberTips[i]);
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", kRememberTips[value]);
    }
    ImGui::EndMenu();
}

// --- dialogs ---

void gui_popup_new_blank_floppy() {
    if (!gui_drives_begin_modal("New Blank Disk")) return;
    ImGui::Text("Create a blank disk in floppy drive %d.\n\n", dialog_drive + 1);
    ImGui::TextUnformatted("Disk type:");
    ImGui::SetNextItemWidth(248);
    ImGui::Combo("##blank_type", &blank_type, kBlankTypes, 5);
    ImGui::Checkbox("Formatted", &blank_formatted);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Formatted disks are empty FAT12 data disks, ready to use.\nUnformatted disks need formatting before use.");
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::SetItemDefaultFocus();
    // The popup is closed before the file dialog opens. The disk isn't created until a path comes
    // back through gui_floppy_dialog_result.
    if (gui_drives_close_button("Create...", 120)) {
        file_dialog_drive = dialog_drive;
        gui_file_dialog_open_kind(GuiDialogKind::kNewFloppy);
    }
    ImGui::SameLine();
    gui_drives_close_button("Cancel", 120);
    ImGui::EndPopup();
}

void gui_popup_floppy_changes_on_quit() {
    if (!gui_drives_begin_modal("Unsaved Floppy Changes on Quit")) return;
    ImGui::TextUnformatted("Some floppy changes could not be saved.\n");
    ImGui::TextUnformatted("Use Save As to write them to another file, or quit without them.\n\n");
    ImGui::Separator();
    for (int d = 0; d < 2; ++d) {
        FloppyDriveInfo info = Info(d);
        // Lists only the drives that still have changes, so a drive's row goes away once they are
        // saved.
        if (!info.changed) continue;
        std::string name = info.image_path[0] ? FileNameOf(info.image_path) : std::string("Saved-state image");
        ImGui::Text("Floppy %d: %s", d + 1, name.c_str());
        ImGui::SameLine();
        // Both rows have a button with the same label, and ImGui needs the drive as ID to tell
        // them apart.
        ImGui::PushID(d);
        if (ImGui::Button("Save As...")) {
            file_dialog_drive = d;
            gui_file_dialog_open_kind(GuiDialogKind::kSaveFloppyAs);
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    gui_drives_quit_buttons(gui_floppy_quit_choice);
    ImGui::EndPopup();
}

// Opens the requested popups first and then draws those that are open, so a dialog appears in the
// frame that handles its flag. The names here must match the ones used to begin the popups.
void gui_draw_floppy_popups() {
    gui_drives_open_requested(want_unsaved, "Unsaved Floppy Changes");
    gui_drives_open_requested(want_discard, "Discard Floppy Changes");
    gui_drives_open_requested(want_blank, "New Blank Disk");
    gui_drives_open_requested(want_quit, "Unsaved Floppy Changes on Quit");
    gui_drives_open_requested(want_multi, "Multi-Disk Image");

    if (gui_drives_begin_modal("Unsaved Floppy Changes")) {
        ImGui::Text("The disk in floppy drive %d has unsaved changes.\n\n", request.drive + 1);
        ImGui::Separator();
        // The choice runs after the popup closed, so a dialog it requests opens cleanly.
        int choice = -1;
        if (gui_drives_close_button("Save and Continue", 150)) choice = 0;
        ImGui::SameLine();
        if (gui_drives_close_button("Discard", 100)) choice = 1;
        ImGui::SameLine();
        if (gui_drives_close_button("Cancel", 100)) choice = 2;
        ImGui::EndPopup();
        if (choice >= 0) gui_floppy_unsaved_choice(choice);
    }
    if (gui_drives_begin_modal("Discard Floppy Changes")) {
        ImGui::Text("Discard the unsaved changes in floppy drive %d?\n\n", dialog_drive + 1);
        ImGui::TextUnformatted("The disk goes back to its last saved contents.\n\n");
        ImGui::Separator();
        bool discard = gui_drives_close_button("Discard", 120);
        ImGui::SameLine();
        ImGui::SetItemDefaultFocus();
        gui_drives_close_button("Cancel", 120);
        ImGui::EndPopup();
        // Runs after EndPopup, so a failed reload reports its error with the popup finished.
        if (discard) gui_floppy_discard_changes(dialog_drive);
    }
    gui_popup_new_blank_floppy();
    gui_popup_floppy_changes_on_quit();
    if (gui_drives_begin_modal("Multi-Disk Image")) {
        ImGui::Text("This image has %d disks.\n\n", multi_count);
        ImGui::Text("Insert %s in floppy drive 2 too?\n\n", multi_name.c_str());
        ImGui::Separator();
        ImGui::SetItemDefaultFocus();
        bool yes = gui_drives_close_button("Yes", 120);
        ImGui::SameLine();
        gui_drives_close_button("No", 120);
        ImGui::EndPopup();
        // Answering No needs no call: the first disk is already in, and nothing is pending.
        if (yes) gui_floppy_multi_disk_choice(true);
    }
}
