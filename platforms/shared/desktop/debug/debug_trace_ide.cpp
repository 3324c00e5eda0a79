/*
 * Turns a sector number on an emulated hard disk into text naming the file, or the disk structure,
 * that holds it. The map behind that text is built on the first request for a disk position by
 * opening the image file at its path and walking its FAT volume, then kept in g_maps. A changed
 * image path or sector count, or an invalidation, causes a rebuild at the next request. Installing
 * the services passes the lookup and the geometry callback to the trace formatter.
 */
#include "debug/debug_trace_ide.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "devices/ata_disk.h"
#include "devices/ide_controller.h"
#include "drive/fat_image.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/stream.h"
#include "trace/trace_format.h"

namespace {

IdeFileMap g_maps[4];

// Gives null for no machine, no IDE controller, a position above 3 or a drive without an image, so
// callers need only one test.
const AtaDisk* DiskAt(unsigned position) {
    if (emu_core == nullptr || emu_core->IdeView() == nullptr || position > 3) return nullptr;
    const AtaDisk& disk = emu_core->IdeView()->disks[position];
    return disk.HasImage() ? &disk : nullptr;
}

bool ChsGeometry(unsigned position, unsigned* heads, unsigned* sectors_per_track) {
    const AtaDisk* disk = DiskAt(position);
    if (disk == nullptr) return false;
    *heads = disk->heads;
    *sectors_per_track = disk->sectors;
    return true;
}

}  // namespace

void gui_debug_trace_logger_build_ide_map(IdeFileMap& map, const std::string& path, uint32_t sector_count) {
    map.path = path;
    map.sector_count = sector_count;
    // Set before the file is opened: an image that fails to open leaves an empty map that counts
    // as built, and is not tried again for each traced sector.
    map.built = true;
    map.runs.clear();
    map.names.clear();
    std::unique_ptr<FileStream> stream(OpenFileStream(path.c_str(), false));
    if (!stream) return;
    FatImage fat;
    if (fat.ReadVolume(stream.get())) {
        std::vector<FatSectorRange> ranges;
        fat.ListExtents(ranges, false);
        // The extents of one entry come in chain order: the offsets count
        // along the chain, whatever sectors the clusters lie in.
        std::vector<uint64_t> offsets(fat.volumeFiles.size(), 0);
        for (const FatSectorRange& range : ranges) {
            uint64_t offset = 0;
            if (range.owner >= 0 && size_t(range.owner) < offsets.size()) {
                offset = offsets[size_t(range.owner)];
                // Sector bounds are inclusive: a first extent of sectors 100 to 103 adds 4 * 512 =
                // 2048, where the owner's next extent begins.
                offsets[size_t(range.owner)] += uint64_t(range.lastSector - range.firstSector + 1) * 512;
            }
            map.runs.push_back({range.firstSector, range.lastSector, range.owner, offset});
        }
        // Names are added in the order of volumeFiles because the owner of a run indexes that
        // order; sorting them would break the link.
        for (const FatVolumeFile& file : fat.volumeFiles) {
            std::string name = file.path;
            std::replace(name.begin(), name.end(), '/', '\\');
            if (!name.empty() && name[0] == '\\') name.erase(0, 1);
            map.names.push_back(name);
        }
        // Sorting has to wait until the offsets are counted, since it loses the chain order. The
        // text lookup's binary search depends on it.
        std::sort(map.runs.begin(), map.runs.end(),
                  [](const IdeFileRun& a, const IdeFileRun& b) { return a.first < b.first; });
        fat.ClearVolume();
    }
    stream->Close();
}

void gui_debug_trace_logger_ide_map_text(const IdeFileMap& map, char letter, uint32_t lba, char* out) {
    out[0] = '\0';
    if (map.runs.empty()) return;
    // Finds the first run that ends at or after the sector. With runs 0-62 and 100-103, sector 70
    // finds the second, and the test below sees that it lies in the gap.
    const auto found = std::lower_bound(map.runs.begin(), map.runs.end(), lba,
                                        [](const IdeFileRun& run, uint32_t sector) { return run.last < sector; });
    if (found == map.runs.end() || lba < found->first) {
        std::snprintf(out, 160, "  FREE OR NEW");
        return;
    }
    if (found->owner < 0) {
        std::snprintf(out, 160, "  %s",
                      found->owner == -1   ? "MBR"
                      : found->owner == -2 ? "BOOT AND FAT"
                                           : "ROOT DIRECTORY");
        return;
    }
    // For a run starting at sector 100 with offset 2048, sector 102 gives 2048 + 1024 = 3072,
    // printed as C00h.
    const uint64_t offset = found->offset + uint64_t(lba - found->first) * 512;
    // The two arms differ in type, so the result is a temporary string, which the reference keeps
    // alive to the end of the function.
    const std::string& name = size_t(found->owner) < map.names.size() ? map.names[size_t(found->owner)] : "";
    std::snprintf(out, 160, "  %c:\\%s +%llXh", letter, name.c_str(), (unsigned long long)offset);
}

const IdeFileMap* gui_debug_trace_logger_ide_file_map(unsigned position) {
    const AtaDisk* disk = DiskAt(position);
    if (disk == nullptr || disk->image->file == nullptr) return nullptr;
    IdeFileMap& map = g_maps[position];
    const HardDiskImage& image = *disk->image;
    if (!map.built || map.path != image.path || map.sector_count != image.sector_count)
        gui_debug_trace_logger_build_ide_map(map, image.path, image.sector_count);
    return map.runs.empty() ? nullptr : &map;
}

void gui_debug_trace_logger_ide_sector_file(unsigned position, uint32_t lba, char* out) {
    out[0] = '\0';
    const IdeFileMap* map = gui_debug_trace_logger_ide_file_map(position);
    if (map == nullptr) return;
    // Drive letters follow the disks present: the first is C:, the next D:, ...
    char letter = 'C';
    // With disks at positions 0 and 2 only, position 2 counts one earlier disk and becomes D:.
    for (unsigned p = 0; p < position; ++p)
        if (DiskAt(p) != nullptr) ++letter;
    gui_debug_trace_logger_ide_map_text(*map, letter, lba, out);
}

void gui_debug_trace_logger_ide_invalidate() {
    for (IdeFileMap& map : g_maps) map.built = false;
}

void gui_debug_trace_logger_install_ide_services() {
    TraceIdeServices services;
    services.chs_geometry = ChsGeometry;
    services.sector_file = gui_debug_trace_logger_ide_sector_file;
    gui_debug_trace_logger_set_ide_services(services);
}
