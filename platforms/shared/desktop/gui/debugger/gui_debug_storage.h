// The storage viewers: CD-ROM TOC, CD-ROM Drive, Floppy Drives, Disk Viewer,
// IDE and IDE Disks. The debugger's host begins and ends each window; these
// draw its contents from the devices' fields and change nothing the guest
// sees.
#pragma once

#include <cstdint>

void gui_debug_window_cdrom_toc();
void gui_debug_window_cdrom_drive();
void gui_debug_window_floppy_drives();
void gui_debug_window_disk_viewer();
void gui_debug_window_ide();
void gui_debug_window_ide_disks();

// One value cell of the IDE window (channel 0-1, row 0-13) and one row of
// the IDE Disks window (position 0-3); the machine has an IDE controller.
void gui_debug_ide_channel_cell(int channel, int row);
void gui_debug_ide_disk_row(int position);

// Shared by the storage windows: the width of `count` "0" characters of the
// current font, rounded up to whole pixels.
float gui_debug_storage_chars(int count);
// A fixed-width table column of `count` "0" characters.
void gui_debug_storage_column(const char* name, int count);
// "--" in grey in the next table cell.
void gui_debug_storage_dash_cell();
// The disk viewer's selected sector (-1 none); kept by the window.
int& gui_debug_disk_viewer_selected();
