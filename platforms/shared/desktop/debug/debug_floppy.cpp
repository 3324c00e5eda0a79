/*
 * Derives display facts from a floppy image and the controller's state without changing either.
 * Geometry walks the tracks through GetTrackSectors, while the disk name and the sector length
 * index or measure the image themselves and so check their own bounds.
 */
#include "debug/debug_floppy.h"

#include <cstring>

#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"

bool debug_floppy_geometry(const FloppyDisk& disk, DebugFloppyGeometry* out) {
    *out = DebugFloppyGeometry{};
    FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
    const int first = disk.GetTrackSectors(0, sectors);
    if (first <= 0) return false;
    const uint32_t first_size = sectors[0].size;
    bool head1 = false;
    int last = -1;
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        const int count = disk.GetTrackSectors(t, sectors);
        if (count <= 0) continue;
        // Once mixed is set, sectors and sector_size describe track 0 only, while total_bytes
        // still sums the real sizes.
        if (count != first) out->mixed = true;
        for (int i = 0; i < count; ++i) {
            if (sectors[i].size != first_size) out->mixed = true;
            out->total_bytes += sectors[i].size;
        }
        if (t & 1) head1 = true;
        last = t;
    }
    // Track numbers alternate between the heads. With tracks 0 to 159 filled, last is 159 and 159
    // / 2 + 1 gives 80 cylinders; empty tracks before the last one do not lower the count.
    out->cylinders = last / 2 + 1;
    out->heads = head1 ? 2 : 1;
    out->sectors = first;
    out->sector_size = first_size;
    return true;
}

void debug_floppy_disk_name(const FloppyDisk& disk, char* out) {
    out[0] = '\0';
    if (!disk.present || disk.image.size() <= 16) return;
    int n = 0;
    // A name without a zero stops at n = 17, and the terminator then takes out[17], the last of
    // the 18 bytes.
    for (; n < 17 && n < int(disk.image.size()) && disk.image[size_t(n)] != 0; ++n) {
        const uint8_t c = disk.image[size_t(n)];
        out[n] = (c >= 0x20 && c <= 0x7E) ? char(c) : '?';
    }
    out[n] = '\0';
}

const char* debug_floppy_drive_type_name(unsigned type) {
    static const char* const kNames[] = {"NONE", "360K 5.25", "1.2M 5.25", "720K 3.5", "1.44M 3.5", "2.88M 3.5"};
    return type < 6 ? kNames[type] : "NONE";
}

const char* debug_floppy_media_name(uint8_t media) {
    static const char* const kNames[] = {"2D", "2DD", "2HD", "ED"};
    return kNames[media & 3];
}

const char* debug_file_name_of_path(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = slash > back ? slash : back;
    return cut != nullptr ? cut + 1 : path;
}

bool debug_fdc_interrupt_line(const FloppyControllerCore& core) { return core.irq_pending != 0 && (core.dor & 8); }

bool debug_fdc_dma_line(const FloppyControllerCore& core) {
    return core.data_request != 0 && core.non_dma == 0 && (core.dor & 8);
}

DebugTrackState debug_disk_track_state(const FloppySectorEntry* sectors, int count) {
    if (count <= 0) return kDebugTrackUnformatted;
    bool deleted = false;
    for (int i = 0; i < count; ++i) {
        // One such sector decides the state of the whole track, even when deleted sectors came
        // before it.
        if (sectors[i].status != 0x00 && sectors[i].status != 0x10) return kDebugTrackErrors;
        if (sectors[i].deleted) deleted = true;
    }
    return deleted ? kDebugTrackDeleted : kDebugTrackNormal;
}

uint32_t debug_disk_sector_length(const FloppyDisk& disk, const FloppySectorEntry& sector) {
    // Data starts 16 bytes past the sector's offset, summed in 64 bits so a large offset cannot
    // wrap. With a 1000-byte image, offset 600 and size 512, data is 616 and the result is 384.
    const uint64_t data = uint64_t(sector.offset) + 16;
    const uint64_t size = disk.image.size();
    if (data >= size) return 0;
    const uint64_t room = size - data;
    return uint32_t(sector.size < room ? sector.size : room);
}

void debug_disk_viewer_clamp(int* drive, int* cylinder, int* head) {
    *drive = *drive >= 1 ? 1 : 0;
    *cylinder = *cylinder < 0 ? 0 : *cylinder > 81 ? 81 : *cylinder;
    *head = *head > 0 ? 1 : 0;
}
