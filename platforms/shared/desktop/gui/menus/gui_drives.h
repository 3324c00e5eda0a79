#pragma once
// The Drives menu: the four IDE positions, the floppy drives and their
// dialogs. Every floppy change of the GUI goes through one request that asks
// before unsaved changes are lost, reads images on the loading thread and
// reports its outcome.

#include <string>

enum class GuiDialogKind : int;

void gui_menu_drives();
// The drives' dialogs: a requested one opened, centred modals, buttons that close them, and the
// "Retry", "Quit Without Saving" and "Cancel" row of the quit questions
// (`choice` gets 0, 1 or 2).
void gui_drives_open_requested(bool& requested, const char* name);
bool gui_drives_begin_modal(const char* name);
bool gui_drives_close_button(const char* label, float width);
void gui_drives_quit_buttons(void (*choice)(int));

// --- floppies (drives 0 and 1; 1 and 2 in texts) ---
enum FloppyAction {
    kFloppyNone = 0,
    kFloppyInsert = 1,
    kFloppyChooseDisk = 2,
    kFloppyCreateBlank = 3,
    kFloppyEject = 4
};
void gui_menu_floppies(int drive_count);
void gui_menu_floppy_drive(int drive);
void gui_menu_floppy_remember_changes();
void gui_floppy_request_insert(int drive, int action, const char* path, int disk_index);
// A media open that found a floppy image: the set across both drives, with
// the debugger's symbols from `symbol_path` when one is given.
void gui_floppy_request_insert_both(const char* path, const char* symbol_path = nullptr);
void gui_floppy_perform_action(bool discard);
void gui_draw_floppy_popups();
void gui_popup_new_blank_floppy();
void gui_popup_floppy_changes_on_quit();
// The quit check's floppy save failed while the hard disks saved.
void gui_floppy_request_quit_dialog();
// Items and buttons with effects of their own.
void gui_floppy_save_changes(int drive);
void gui_floppy_toggle_write_protect(int drive);
void gui_floppy_discard_changes(int drive);
// "Unsaved Floppy Changes": 0 Save and Continue, 1 Discard, 2 Cancel.
void gui_floppy_unsaved_choice(int choice);
// "Unsaved Floppy Changes on Quit": 0 Retry, 1 Quit Without Saving, 2 Cancel.
void gui_floppy_quit_choice(int choice);
// "Multi-Disk Image": true Yes, false No.
void gui_floppy_multi_disk_choice(bool yes);
// The drive's status line: the disk's name cut at 40 characters.
std::string gui_floppy_disk_label(int drive);
// The floppy dialogs' results (insert, save as, new blank).
void gui_floppy_dialog_result(GuiDialogKind kind, const std::string& path);
void gui_floppy_set_blank_choice(int type, bool formatted);

// Test views of the pending request and the dialog requests.
struct GuiFloppyState {
    int action, drive, disk_index;
    std::string path;
    bool both, prepared;
    bool unsaved_open, discard_open, blank_open, quit_open, multi_open;  // requested, not yet opened
    std::string multi_path, multi_name;
    int multi_count;
};
GuiFloppyState gui_floppy_state();

// --- hard disks (IDE positions 0 to 3) ---
extern const char* const kGuiIdePositionNames[4];
void gui_menu_hard_disk_slot(int position);
bool gui_hard_disks_need_reset();
bool gui_attach_hard_disk_image(int position, const char* path, bool power_on);
bool gui_attach_hard_disk_folder(int position, const char* path);
void gui_notify_hard_disk_attached(int position, const char* name, const char* what);
void gui_detach_hard_disk(int position);
void gui_hard_disk_toggle_write_protect(int position);
// The menu's title and status line of a position ("" status when empty).
std::string gui_hard_disk_menu_title(int position);
std::string gui_hard_disk_status_line(int position);
std::string gui_hard_disk_reset_note(int position);
// Where the guest's changes go when the attached folder can't be written
// ("" otherwise).
std::string gui_hard_disk_changes_note(int position);
// The hard-disk dialogs' results (an image, a folder).
void gui_hard_disk_dialog_result(GuiDialogKind kind, const std::string& path);

// --- CD-ROM ---
void gui_menu_cdrom();
void gui_popup_physical_cdrom();
// "Insert Physical Disc...": the picker lists the drives again and opens.
void gui_cdrom_open_picker();
bool gui_cdrom_has_cd();
// "Loading...", the CD's name cut at 32 characters, or "Empty".
std::string gui_cdrom_status_line();
void gui_cdrom_eject();
void gui_cdrom_toggle_preload();

// --- new hard disks, image copies, the quit question, write-back notices ---
struct WriteBackReport;
void gui_hard_disk_request_new_blank(int position);
void gui_hard_disk_request_quit_dialog();
// A typed custom size as kept: 33 (1 unformatted) to 2047 MB.
int gui_hard_disk_custom_size(int typed, bool formatted);
// The dialog's choices; the size in MB that "Create..." takes follows them.
void gui_hard_disk_set_blank_choice(int index, int custom, bool formatted);
bool gui_can_save_hard_disk_image(int position);
// "dos Copy.hdd" for dos.img, "Game.hdd" for a folder disk of Game.zip, the
// open game's name for its C: folder disk.
std::string gui_hard_disk_suggested_name(int position);
void gui_save_hard_disk_image_as(int position, bool from_game_menu);
// The results of the new blank disk's and the image copy's dialogs.
void gui_hard_disk_save_result(GuiDialogKind kind, const std::string& path);
void gui_notify_write_back_report(const WriteBackReport& report);
// Once a frame: what the front left about the hard disks (a failed save, a
// default disk FreeDOS stood in for, folder disks written back, disks a
// loaded state no longer matches) becomes toasts.
void gui_hard_disk_notices();
// "Unsaved Hard Disk Changes on Quit": 0 Retry, 1 Quit Without Saving, 2 Cancel.
void gui_hard_disk_quit_choice(int choice);
void gui_popup_new_blank_hard_disk();
void gui_popup_hard_disk_changes_on_quit();
void gui_draw_hard_disk_popups();

// --- the default disk and the built-in disks (0 FreeDOS, 1 MS-DOS) ---
std::string gui_builtin_disk_name(int kind);
// The value the combo shows: MS-DOS without an import, or a custom disk
// without a path, show as the built-in FreeDOS.
int gui_default_disk_shown();
std::string gui_default_disk_label(int value);
void gui_default_disk_result(const std::string& path);
void gui_attach_builtin_disk(int position, int kind);
std::string gui_builtin_disk_tooltip(int kind);
void gui_menu_attach_builtin_disks(int position, bool busy);
void gui_menu_default_disk();

// "Erase Hard Disk": the DOS menu asks for a new built-in disk of `kind`
// (0 FreeDOS, 1 MS-DOS); its text, and the "Erase" that powers a machine
// using the disk off, makes the disk again and powers it on.
void gui_request_recreate_builtin_disk(int kind);
std::string gui_erase_disk_text();
void gui_recreate_builtin_disk();
void gui_popup_erase_hard_disk();
