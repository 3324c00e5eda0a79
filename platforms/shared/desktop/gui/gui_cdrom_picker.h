// The "Select Physical CD-ROM..." picker without its drawing: the host's
// drive list, the selected row, and opening the chosen drive as the
// machine's CD through a media job. The popup's drawer calls these.
#pragma once

class CdRomHostIo;

struct GuiPhysicalCdPicker {
    bool refresh_pending = false;  // list the drives again at the next draw
    int selected_drive = -1;       // row of the drive list, -1 for none
};
// The physical CD-ROM picker.
struct GuiCdromPickerModule {
    GuiPhysicalCdPicker physical_cd;
};
GuiCdromPickerModule& gui_cdrom_picker_module();

// Lists the host's drives again (through `io`, the host's own when null) and
// drops the selection.
void gui_physical_cdrom_refresh(CdRomHostIo* io = nullptr);
// The draw-time step: refreshes when asked to.
void gui_physical_cdrom_prepare(CdRomHostIo* io = nullptr);
int gui_physical_cdrom_count();
const char* gui_physical_cdrom_name(int index);
// "Ready" with a disc, "No Disc" without one.
const char* gui_physical_cdrom_status(int index);
// A click on row `index`: selects it, or deselects it when it was selected;
// a double click selects it and opens it when it holds a disc. True when a
// load was started.
bool gui_physical_cdrom_click(int index, bool double_click);
// Whether "Open" is enabled: the selection names a listed drive with a disc.
bool gui_physical_cdrom_can_open();
// "Open": starts the load of the selected drive; false when nothing can be
// opened.
bool gui_physical_cdrom_open_selected();
