#include "drive/floppy_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "drive/floppy_disk.h"
#include "drive/hard_disk_image.h"
#include "host_files.h"
#include "log.h"
#include "string_util.h"

#if __has_include(<zip.h>)
#include <zip.h>
#define KORVANE_FLOPPY_ZIP 1
#endif

namespace {

const char* const kModule = "floppy_set";

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

#ifdef KORVANE_FLOPPY_ZIP

// A libzip archive over a caller's memory block; the block must outlive it.
class ZipReader {
public:
    ZipReader(const uint8_t* data, size_t length) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(data, length, 0, &error);
        if (source) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!archive_) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ZipReader() {
        if (archive_) zip_discard(archive_);
    }
    zip_t* get() const { return archive_; }

private:
    zip_t* archive_ = nullptr;
};

bool ZipReadEntry(zip_t* archive, uint64_t entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    if (st.size > FLOPPY_MAX_IMAGE) return false;
    std::vector<uint8_t> buffer(std::max<size_t>(size_t(st.size), 1));
    zip_file_t* f = zip_fopen_index(archive, entry, 0);
    if (!f) return false;
    zip_int64_t got = zip_fread(f, buffer.data(), st.size);
    zip_fclose(f);
    if (got < 0 || uint64_t(got) != st.size) return false;
    buffer.resize(size_t(st.size));
    bytes.swap(buffer);
    return true;
}

// The floppy images of an archive in name order; none when it holds a CUE sheet.
uint32_t ZipListFloppyImages(zip_t* archive, std::vector<uint64_t>& indexes, std::vector<std::string>* names) {
    indexes.clear();
    std::vector<std::string> sorted_names;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        std::string name = st.name;
        if (!name.empty() && name.back() == '/') continue;
        if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) continue;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
        if (EndsWithNoCase(name.c_str(), ".cue")) {
            indexes.clear();
            if (names) names->clear();
            return 0;
        }
        if (!(st.valid & ZIP_STAT_SIZE) || st.size == 0 || st.size > FLOPPY_MAX_IMAGE) continue;
        bool take = IsFloppyImageName(name.c_str());
        if (!take && EndsWithNoCase(name.c_str(), ".bin")) {
            std::vector<uint8_t> bytes;
            take = ZipReadEntry(archive, uint64_t(i), bytes) && RawFloppyGeometry(bytes.data(), bytes.size(), nullptr);
        }
        if (!take || indexes.size() >= FLOPPY_SET_MAX_ZIP_IMAGES) continue;
        std::string key = Lower(name);
        size_t pos = 0;
        while (pos < sorted_names.size() && Lower(sorted_names[pos]) <= key) ++pos;
        sorted_names.insert(sorted_names.begin() + long(pos), name);
        indexes.insert(indexes.begin() + long(pos), uint64_t(i));
    }
    if (names) *names = sorted_names;
    return uint32_t(indexes.size());
}

#endif

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    return path && ReadFileBytes(path, FLOPPY_SET_MAX_FILE, bytes);
}

}  // namespace

uint32_t ZipCountFloppyImages(const uint8_t* zip, size_t length) {
#ifdef KORVANE_FLOPPY_ZIP
    if (!zip || length <= 21) return 0;
    ZipReader reader(zip, length);
    if (!reader.get()) return 0;
    std::vector<uint64_t> indexes;
    return ZipListFloppyImages(reader.get(), indexes, nullptr);
#else
    (void)zip;
    (void)length;
    return 0;
#endif
}

bool ZipExtractFloppyImage(const uint8_t* zip, size_t length, uint32_t n, std::vector<uint8_t>& bytes,
                           std::string& name) {
    bytes.clear();
    name.clear();
#ifdef KORVANE_FLOPPY_ZIP
    if (!zip || length <= 21) return false;
    ZipReader reader(zip, length);
    if (!reader.get()) return false;
    std::vector<uint64_t> indexes;
    std::vector<std::string> names;
    uint32_t count = ZipListFloppyImages(reader.get(), indexes, &names);
    if (n >= count) return false;
    if (!ZipReadEntry(reader.get(), indexes[n], bytes)) return false;
    name = names[n];
    return true;
#else
    (void)zip;
    (void)length;
    (void)n;
    return false;
#endif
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
