#pragma once
// The machine's media loader: what the user opened as the machine's disc
// (a CD image, a ZIP holding a CUE sheet, a physical drive or any other
// file) goes to the CD through CdRomMedia; the record keeps the media's
// name parts and its CRC-32, which identify it in save states.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CdRomMedia;

// One line of an .m3u playlist.
struct PlaylistEntry {
    std::string path;  // resolved against the playlist's folder; empty for a save-disk line
    std::string label;
    bool has_label = false;
    bool save_disk = false;
};

bool ParseM3uPlaylist(const char* playlist_path, const char* text, size_t length, std::vector<PlaylistEntry>& entries);
bool IsAbsolutePath(const char* path);
bool IsCdRomUrl(const char* path);
bool IsCdImageExtension(const char* path);

class Media {
public:
    bool LoadMedia(const char* path, const char* volume_id);
    bool LoadPhysicalCdRom(const char* device_id);
    void Reset();
    void SetPath(const char* path);
    bool LoadFile(const char* path);
    bool LoadZip(const char* path);

    CdRomMedia* cdrom_media = nullptr;
    std::string path;
    std::string folder;
    std::string file_name;
    std::string extension;
    uint32_t size = 0;
    uint32_t crc = 0;
    bool loaded = false;
    bool is_cd = false;
    bool is_physical = false;
    std::string device_id;
    std::string temp_folder;
    std::unique_ptr<uint8_t[]> data;
    bool preload = false;
    // New for every media loaded, so that what the debugger keeps for one
    // media (watches, bookmarks, memory views) knows when another came.
    uint32_t generation = 0;
};
