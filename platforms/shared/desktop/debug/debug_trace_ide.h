#pragma once
// Which file of a hard disk's FAT16 volume a traced sector belongs to: a map
// from sector runs to the volume's entries, built once per IDE position from
// the image file as it stands on the host.

#include <cstdint>
#include <string>
#include <vector>

struct IdeFileRun {
    uint32_t first;
    uint32_t last;
    int32_t owner;    // index into names; -1 MBR and before the partition, -2 boot sector and FATs, -3 root directory
    uint64_t offset;  // byte offset in the owner of the run's first sector, along the cluster chain
};

struct IdeFileMap {
    std::string path;
    uint32_t sector_count = 0;
    bool built = false;
    std::vector<IdeFileRun> runs;  // sorted by first sector
    std::vector<std::string> names;
};

// Reads the FAT16 volume of the image at `path` into `map` (emptied first).
// A file that does not open or holds no FAT16 volume leaves the map built
// and empty.
void gui_debug_trace_logger_build_ide_map(IdeFileMap& map, const std::string& path, uint32_t sector_count);
// "  FREE OR NEW", "  MBR", "  BOOT AND FAT", "  ROOT DIRECTORY" or
// "  <letter>:\PATH +<offset>h" of sector `lba`; "" for an empty map (160 bytes).
void gui_debug_trace_logger_ide_map_text(const IdeFileMap& map, char letter, uint32_t lba, char* out);

// The map of IDE position 0-3, rebuilt when its image's path or size changed;
// null when the position has no disk file or no FAT16 volume.
const IdeFileMap* gui_debug_trace_logger_ide_file_map(unsigned position);
void gui_debug_trace_logger_ide_sector_file(unsigned position, uint32_t lba, char* out);
// Marks the four maps unbuilt, so the next traced command reads its disk again.
void gui_debug_trace_logger_ide_invalidate();
// Hands the IDE text its command names, CHS translations and file texts.
void gui_debug_trace_logger_install_ide_services();
