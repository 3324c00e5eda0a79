#include "drive/floppy_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "drive/floppy_disk.h"
#include "drive/hard_disk_image.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "floppy_set";

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool ZipReadEntry(ZipArchive& archive, uint64_t entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string data;
    if (!archive.ReadEntry(entry, data, FLOPPY_MAX_IMAGE)) return false;
    bytes.assign(data.begin(), data.end());
    return true;
}

// The floppy images of an archive in name order; none when it holds a CUE sheet.
uint32_t ZipListFloppyImages(ZipArchive& archive, std::vector<uint64_t>& indexes, std::vector<std::string>* names) {
    indexes.clear();
    std::vector<std::string> sorted_names;
    uint64_t count = archive.EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo st;
        if (!archive.EntryStat(i, st) || st.is_directory || !st.readable || st.is_symlink) continue;
        const std::string& name = st.name;
        if (EndsWithNoCase(name.c_str(), ".cue")) {
            indexes.clear();
            if (names) names->clear();
            return 0;
        }
        if (st.size == 0 || st.size > FLOPPY_MAX_IMAGE) continue;
        bool take = IsFloppyImageName(name.c_str());
        if (!take && EndsWithNoCase(name.c_str(), ".bin")) {
            std::vector<uint8_t> bytes;
            take = ZipReadEntry(archive, i, bytes) && RawFloppyGeometry(bytes.data(), bytes.size(), nullptr);
        }
        if (!take || indexes.size() >= FLOPPY_SET_MAX_ZIP_IMAGES) continue;
        std::string key = Lower(name);
        size_t pos = 0;
        while (pos < sorted_names.size() && Lower(sorted_names[pos]) <= key) ++pos;
        sorted_names.insert(sorted_names.begin() + long(pos), name);
        indexes.insert(indexes.begin() + long(pos), i);
    }
    if (names) *names = sorted_names;
    return uint32_t(indexes.size());
}

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    return path && ReadFileBytes(path, FLOPPY_SET_MAX_FILE, bytes);
}

}  // namespace

uint32_t ZipCountFloppyImages(const uint8_t* zip, size_t length) {
    if (!zip || length <= 21) return 0;
    ZipArchive archive;
    if (!archive.OpenMemory(zip, length)) return 0;
    std::vector<uint64_t> indexes;
    return ZipListFloppyImages(archive, indexes, nullptr);
}

bool ZipExtractFloppyImage(const uint8_t* zip, size_t length, uint32_t n, std::vector<uint8_t>& bytes,
                           std::string& name) {
    bytes.clear();
    name.clear();
    if (!zip || length <= 21) return false;
    ZipArchive archive;
    if (!archive.OpenMemory(zip, length)) return false;
    std::vector<uint64_t> indexes;
    std::vector<std::string> names;
    uint32_t count = ZipListFloppyImages(archive, indexes, &names);
    if (n >= count) return false;
    if (!ZipReadEntry(archive, indexes[n], bytes)) return false;
    name = names[n];
    return true;
}

bool FloppySet::Open(const char* path, uint32_t index, std::vector<uint8_t>& bytes, std::string& entry_name) {
    entry_name.clear();
    if (!ReadWhole(path, bytes)) {
        Log::Print("ERROR [%s:%d] Unable to read %s", kModule, __LINE__, path ? path : "");
        return false;
    }
    if (EndsWithNoCase(path, ".zip")) {
        std::vector<uint8_t> image;
        if (!ZipExtractFloppyImage(bytes.data(), bytes.size(), index, image, entry_name)) {
            Log::Print("ERROR [%s:%d] ZIP holds no floppy image: %s", kModule, __LINE__, path);
            bytes.clear();
            return false;
        }
        bytes.swap(image);
    }
    return true;
}

bool FloppySet::Collect(const char* path, FloppySet& set) {
    if (!path) return false;
    size_t before = set.entries.size();
    uint32_t images = 1;
    if (EndsWithNoCase(path, ".zip")) {
        std::vector<uint8_t> zip;
        if (!ReadWhole(path, zip)) return false;
        images = ZipCountFloppyImages(zip.data(), zip.size());
        if (images == 0) return false;
    }
    for (uint32_t n = 0; n < images; ++n) {
        std::vector<uint8_t> bytes;
        std::string name;
        if (!Open(path, n, bytes, name)) return false;
        int disks = FloppyImageCount(bytes.data(), bytes.size());
        for (int j = 0; j < disks; ++j) {
            size_t offset = 0, size = 0;
            if (!FloppyImageLocate(bytes.data(), bytes.size(), j, &offset, &size)) return false;
            const uint8_t* disk = bytes.data() + offset;
            FloppySetEntry e;
            e.file_index = n;
            e.file_count = images;
            e.disk_index = uint32_t(j);
            e.disk_count = uint32_t(disks);
            e.entry_name = name;
            if (IsD77Image(disk, size)) {
                for (size_t k = 0; k < 17 && disk[k]; ++k) {
                    if (disk[k] < 0x20 || disk[k] > 0x7E) {
                        e.label.clear();
                        break;
                    }
                    e.label += char(disk[k]);
                }
                while (!e.label.empty() && e.label.back() == ' ') e.label.pop_back();
            }
            e.crc = uint32_t(crc32(0, disk, uInt(size)));
            set.entries.push_back(e);
        }
    }
    return set.entries.size() > before;
}

bool IsFloppyImageFile(const char* path) {
    if (!path) return false;
    if (IsFloppyImageName(path)) return true;
    if (EndsWithNoCase(path, ".bin")) {
        std::vector<uint8_t> bytes;
        return ReadWhole(path, bytes) && RawFloppyGeometry(bytes.data(), bytes.size(), nullptr);
    }
    if (EndsWithNoCase(path, ".zip")) {
        std::vector<uint8_t> bytes;
        return ReadWhole(path, bytes) && ZipCountFloppyImages(bytes.data(), bytes.size()) > 0;
    }
    return false;
}

int ClassifyDiskPath(const char* path) {
    if (!path) return kDiskPathOther;
    if (EndsWithNoCase(path, ".m3u")) return kDiskPathPlaylist;
    if (IsDirectory(path)) return kDiskPathFolderOrZip;
    if (IsHardDiskImage(path)) return kDiskPathHardDisk;
    if (IsFloppyImageFile(path)) return kDiskPathFloppy;
    if (EndsWithNoCase(path, ".zip") && PathExists(path)) return kDiskPathFolderOrZip;
    return kDiskPathOther;
}
