/*
 * Keeps the drive picker's state between frames and turns clicks on its rows into a CD load. The
 * rows are CdRomDrive's shared drive list, and the selection is only an index into it, checked
 * against the list's size on each use. Refreshing renews the list and drops the selection; opening
 * goes through gui_load_physical_cdrom.
 */
#include "gui/gui_cdrom_picker.h"

#include <string>

#include "cdrom/cdrom_drive.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "base/log.h"

GuiCdromPickerModule& gui_cdrom_picker_module() {
    static GuiCdromPickerModule state;
    return state;
}

namespace {

// Null for -1 or a row past the end, which lets callers pass the selection unchecked. The pointer
// leads into the shared list, so don't keep it across a refresh.
const CdRomDriveInfo* Drive(int index) {
    if (index < 0 || static_cast<size_t>(index) >= CdRomDrive::drives.size()) return nullptr;
    return &CdRomDrive::drives[static_cast<size_t>(index)];
}

}  // namespace

void gui_physical_cdrom_refresh(CdRomHostIo* io) {
    // Dropped before listing, as the same row may name another drive afterwards.
    gui_cdrom_picker_module().physical_cd.selected_drive = -1;
    if (!CdRomDrive::EnumerateDrives(io))
        Log::Print("ERROR [%s:%d] Physical CD-ROM drive enumeration failed", __FILE__, __LINE__);
}

// One-shot: the flag is cleared after the refresh, so later draws cost no enumeration until it is
// set again.
void gui_physical_cdrom_prepare(CdRomHostIo* io) {
    if (!gui_cdrom_picker_module().physical_cd.refresh_pending) return;
    gui_physical_cdrom_refresh(io);
    gui_cdrom_picker_module().physical_cd.refresh_pending = false;
}

int gui_physical_cdrom_count() { return static_cast<int>(CdRomDrive::drives.size()); }

const char* gui_physical_cdrom_name(int index) {
    const CdRomDriveInfo* d = Drive(index);
    return d ? d->display_name : "";
}

const char* gui_physical_cdrom_status(int index) {
    const CdRomDriveInfo* d = Drive(index);
    return d && d->has_disc ? "Ready" : "No Disc";
}

bool gui_physical_cdrom_click(int index, bool double_click) {
    if (!Drive(index)) return false;
    if (double_click) {
        // Set rather than toggled, so a row that is already selected stays selected and can be
        // opened.
        gui_cdrom_picker_module().physical_cd.selected_drive = index;
        return gui_physical_cdrom_open_selected();
    }
    // With row 1 selected, a click on 1 gives -1 and a click on 2 gives 2.
    gui_cdrom_picker_module().physical_cd.selected_drive =
        gui_cdrom_picker_module().physical_cd.selected_drive == index ? -1 : index;
    return false;
}

bool gui_physical_cdrom_can_open() {
    const CdRomDriveInfo* d = Drive(gui_cdrom_picker_module().physical_cd.selected_drive);
    return d && d->has_disc;
}

bool gui_physical_cdrom_open_selected() {
    // This check also guarantees that the lookup below is not null.
    if (!gui_physical_cdrom_can_open()) return false;
    const CdRomDriveInfo* d = Drive(gui_cdrom_picker_module().physical_cd.selected_drive);
    Log::Print("Opening physical CD-ROM drive %s", d->device_id);
    // The list may be refreshed while the job runs: the job keeps its own copy.
    const std::string id = d->device_id;
    gui_load_physical_cdrom(id.c_str());
    gui_module().capture_popup_open = false;
    return true;
}
