// What the floppy viewers and the media tools compute from a floppy disk and
// its controller, without drawing: the geometry from the tracks, the disk
// name, the disk viewer's track states and data cut, and the controller's
// visible lines. It reads the disk only through the drive's bounded track
// reader and depends on nothing above the devices.
#pragma once

#include <cstdint>

class FloppyDisk;
struct FloppyControllerCore;
struct FloppySectorEntry;

// A disk's geometry from its tracks as the drive reads them: track 0 gives the
// sectors per track and sector size, every track adds its data to the total,
// the last track with sectors the cylinders and an odd one the second head. A
// track whose offset, header or data passes the image's end counts as empty.
// False when the disk has no sectors on track 0 or none at all.
struct DebugFloppyGeometry {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;
    uint32_t sector_size = 0;
    uint32_t total_bytes = 0;
    bool mixed = false;
};
bool debug_floppy_geometry(const FloppyDisk& disk, DebugFloppyGeometry* out);
// The disk name at the image's start (at most 17 bytes, up to the first zero,
// bytes outside 20h-7Eh as '?'), into 18 bytes; "" without a disk.
void debug_floppy_disk_name(const FloppyDisk& disk, char* out);
const char* debug_floppy_drive_type_name(unsigned type);
const char* debug_floppy_media_name(uint8_t media);
// The part of a path after its last '/' or '\'.
const char* debug_file_name_of_path(const char* path);
// The controller's interrupt and DMA request lines as the system sees them:
// both need the DMA and interrupt gate (DOR bit 3), DMA also DMA mode.
bool debug_fdc_interrupt_line(const FloppyControllerCore& core);
bool debug_fdc_dma_line(const FloppyControllerCore& core);

// Track states of the disk viewer's map.
enum DebugTrackState { kDebugTrackUnformatted, kDebugTrackErrors, kDebugTrackDeleted, kDebugTrackNormal };
DebugTrackState debug_disk_track_state(const FloppySectorEntry* sectors, int count);
// The bytes of a sector's data the image holds: its size cut at the image's end.
uint32_t debug_disk_sector_length(const FloppyDisk& disk, const FloppySectorEntry& sector);
// The viewer's choice brought into range: drive 0-1, cylinder 0-81, head 0-1.
void debug_disk_viewer_clamp(int* drive, int* cylinder, int* head);
