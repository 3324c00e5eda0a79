/*
 * Finds the floppy disks behind a path or an in-memory ZIP and says what kind of thing a path is.
 * A walk over the ZIP's members yields entry indexes in name order, and a position in that order
 * is the image number that callers pass back to fetch bytes. Listing and extracting both repeat
 * the walk, so a number stays good as long as the archive is unchanged. Each image is then split
 * into disks, one set entry per disk. Walks are bounded by shared limits and leave a per-thread
 * report that the path classification reads afterwards.
 */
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

std::atomic<uint64_t> limit_members{ZipProbeLimits().members};
std::atomic<uint64_t> limit_probe_bytes{ZipProbeLimits().probe_bytes};
// Per thread, so looks running at once don't mix their counts. ZipListFloppyImages resets it and
// ZipReadImage adds to it, so it covers a walk and the reads that follow it.
thread_local ZipProbeReport last_probe;
// One for the whole process, unlike last_probe, so that another thread can watch the counts and
// set cancel. The walk reads cancel but leaves it set, so later walks stop too until it is
// cleared.
ZipProbeProgress probe_progress;

// Folds ASCII letters only; other bytes pass through unchanged, so the sort order doesn't depend
// on the locale.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Returns false so that a caller can record the reason and fail in one statement. A non-empty
// error is how ClassifyDiskPath tells an abandoned walk from a ZIP without floppies.
bool GiveUp(const std::string& why) {
    last_probe.error = why;
    Log::Print("ERROR [%s:%d] %s", kModule, __LINE__, why.c_str());
    return false;
}

// Whether a ".bin" member is a raw floppy image: its first sector decides
// most; only an image padded with 0xE5 bytes needs inflating whole, and
// that is paid for out of the probe's budget.
bool ProbeBinMember(ZipArchive& archive, uint64_t entry, uint64_t size, uint64_t budget, bool& take) {
    take = false;
    std::string head;
    // A member that can't be read is passed over with take false; only a spent budget makes this
    // function fail and so ends the walk.
    if (!archive.ReadEntryPrefix(entry, 512, head)) return true;
    last_probe.probe_bytes += head.size();
    int answer = RawFloppyGeometryFromHead(reinterpret_cast<const uint8_t*>(head.data()), head.size(), size_t(size));
    if (answer >= 0) {
        take = answer == 1;
        return true;
    }
    // Tested with the member's listed size before inflating, so the budget isn't overrun first and
    // noticed later. With a 64 MiB budget and 60 MiB spent, a 5 MiB member gives up, while a 4 MiB
    // one still fits.
    if (last_probe.probe_bytes + size > budget) {
        const bool mb = budget >= (1u << 20);
        return GiveUp(FormatString("Too much to inflate to find the floppy images in this ZIP (more than %llu %s)",
                                   (unsigned long long)(mb ? budget >> 20 : budget >> 10), mb ? "MB" : "KB"));
    }
    std::string whole;
    if (!archive.ReadEntry(entry, whole, FLOPPY_MAX_IMAGE)) return true;
    last_probe.probe_bytes += whole.size();
    take = RawFloppyGeometry(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), nullptr);
    return true;
}

// The floppy images of an archive in name order; none when it holds a CUE
// sheet. False when the look gave up (a bound or a cancel; LastZipProbe
// tells why).
bool ZipListFloppyImages(ZipArchive& archive, std::vector<uint64_t>& indexes, std::vector<std::string>* names) {
    indexes.clear();
    if (names) names->clear();
    last_probe = ZipProbeReport();
    // Copied once, so a change of limits during the walk takes effect from the next one.
    const ZipProbeLimits limits = GetZipProbeLimits();
    const uint64_t count = archive.EntryCount();
    probe_progress.total = count;
    probe_progress.done = 0;
    if (count > limits.members)
        return GiveUp(FormatString("The ZIP holds %llu members; at most %llu are looked through for floppy images",
                                   (unsigned long long)count, (unsigned long long)limits.members));
    std::vector<std::string> sorted_names;
    for (uint64_t i = 0; i < count; ++i) {
        if (probe_progress.cancel.load()) return GiveUp("Cancelled while looking for floppy images in the ZIP");
        probe_progress.done = i + 1;
        ++last_probe.members;
        ZipEntryInfo st;
        if (!archive.EntryStat(i, st) || st.is_directory || !st.readable || st.is_symlink) continue;
        const std::string& name = st.name;
        // Comes before the size and count tests, so even an empty CUE sheet, or one after the last
        // accepted image, rules the archive out. That is a successful walk with no images, not a
        // failure, and names is still empty from the start.
        if (EndsWithNoCase(name.c_str(), ".cue")) {
            indexes.clear();
            return true;
        }
        // Goes on rather than stopping once the image limit is reached, because a later member may
        // still be a CUE sheet.
        if (st.size == 0 || st.size > FLOPPY_MAX_IMAGE || indexes.size() >= FLOPPY_SET_MAX_ZIP_IMAGES) continue;
        bool take = IsFloppyImageName(name.c_str());
        if (!take && EndsWithNoCase(name.c_str(), ".bin") &&
            !ProbeBinMember(archive, i, st.size, limits.probe_bytes, take))
            return false;
        if (!take) continue;
        std::string key = Lower(name);
        // Insertion sort that keeps sorted_names and indexes in step. Using <= puts names equal
        // but for case in archive order: B.d88, a.d88, A.D88 give the indexes 1, 2, 0.
        size_t pos = 0;
        while (pos < sorted_names.size() && Lower(sorted_names[pos]) <= key) ++pos;
        sorted_names.insert(sorted_names.begin() + long(pos), name);
        indexes.insert(indexes.begin() + long(pos), i);
    }
    if (names) *names = sorted_names;
    return true;
}

bool ZipReadImage(ZipArchive& archive, uint64_t entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string data;
    if (!archive.ReadEntry(entry, data, FLOPPY_MAX_IMAGE)) return false;
    last_probe.image_bytes += data.size();
    bytes.assign(data.begin(), data.end());
    return true;
}

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    return path && ReadFileBytes(path, FLOPPY_SET_MAX_FILE, bytes);
}

// A ZIP path opened in place (not read whole) when its size is one a floppy
// set may have.
bool OpenSetZip(const char* path, ZipArchive& archive) {
    uint64_t size = 0;
    int64_t mtime = 0;
    return path && GetFileInfo(path, size, mtime) && size > 0 && size <= FLOPPY_SET_MAX_FILE && archive.Open(path);
}

// Appends the disks of one image to the set.
bool AddImageDisks(const std::vector<uint8_t>& bytes, uint32_t n, uint32_t images, const std::string& name,
                   FloppySet& set) {
    // An image with no disks adds nothing and still returns true; Collect notices by comparing the
    // entry count.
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
            // The name ends at the first zero byte or after 17 bytes. One byte outside printable
            // ASCII drops the whole label instead of leaving part of it, and trailing spaces are
            // cut afterwards.
            for (size_t k = 0; k < 17 && disk[k]; ++k) {
                if (disk[k] < 0x20 || disk[k] > 0x7E) {
                    e.label.clear();
                    break;
                }
                e.label += char(disk[k]);
            }
            while (!e.label.empty() && e.label.back() == ' ') e.label.pop_back();
        }
        // Covers this disk's slice alone, so disks stored end to end in one file each get their
        // own CRC.
        e.crc = uint32_t(crc32(0, disk, uInt(size)));
        set.entries.push_back(e);
    }
    return true;
}

}  // namespace

void SetZipProbeLimits(const ZipProbeLimits& limits) {
    limit_members = limits.members;
    limit_probe_bytes = limits.probe_bytes;
}

ZipProbeLimits GetZipProbeLimits() {
    ZipProbeLimits limits;
    limits.members = limit_members.load();
    limits.probe_bytes = limit_probe_bytes.load();
    return limits;
}

const ZipProbeReport& LastZipProbe() { return last_probe; }
void ClearZipProbe() { last_probe = ZipProbeReport(); }
ZipProbeProgress& GetZipProbeProgress() { return probe_progress; }

uint32_t ZipCountFloppyImages(const uint8_t* zip, size_t length) {
    // A ZIP ends with a record of at least 22 bytes, so anything shorter can't be one.
    if (!zip || length <= 21) return 0;
    ZipArchive archive;
    if (!archive.OpenMemory(zip, length)) return 0;
    std::vector<uint64_t> indexes;
    if (!ZipListFloppyImages(archive, indexes, nullptr)) return 0;
    return uint32_t(indexes.size());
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
    if (!ZipListFloppyImages(archive, indexes, &names) || n >= indexes.size()) return false;
    if (!ZipReadImage(archive, indexes[n], bytes)) return false;
    name = names[n];
    return true;
}

// For a plain file index is ignored and entry_name stays empty. For a ZIP, index counts floppy
// images in name order, not archive members.
bool FloppySet::Open(const char* path, uint32_t index, std::vector<uint8_t>& bytes, std::string& entry_name) {
    entry_name.clear();
    bytes.clear();
    if (path && EndsWithNoCase(path, ".zip")) {
        ZipArchive archive;
        if (!OpenSetZip(path, archive)) {
            Log::Print("ERROR [%s:%d] Unable to read %s", kModule, __LINE__, path);
            return false;
        }
        std::vector<uint64_t> indexes;
        std::vector<std::string> names;
        if (!ZipListFloppyImages(archive, indexes, &names)) return false;
        if (index >= indexes.size() || !ZipReadImage(archive, indexes[index], bytes)) {
            Log::Print("ERROR [%s:%d] ZIP holds no floppy image: %s", kModule, __LINE__, path);
            bytes.clear();
            return false;
        }
        entry_name = names[index];
        return true;
    }
    if (!ReadWhole(path, bytes)) {
        Log::Print("ERROR [%s:%d] Unable to read %s", kModule, __LINE__, path ? path : "");
        return false;
    }
    return true;
}

bool FloppySet::Collect(const char* path, FloppySet& set) {
    if (!path) return false;
    // The set may already hold disks from other paths, so success is judged by growth. After a
    // false return it may also hold entries from images handled before the failure.
    size_t before = set.entries.size();
    if (EndsWithNoCase(path, ".zip")) {
        // One walk over the archive serves every image in it.
        ZipArchive archive;
        if (!OpenSetZip(path, archive)) return false;
        std::vector<uint64_t> indexes;
        std::vector<std::string> names;
        if (!ZipListFloppyImages(archive, indexes, &names) || indexes.empty()) return false;
        const uint32_t images = uint32_t(indexes.size());
        for (uint32_t n = 0; n < images; ++n) {
            std::vector<uint8_t> bytes;
            if (!ZipReadImage(archive, indexes[n], bytes) || !AddImageDisks(bytes, n, images, names[n], set))
                return false;
        }
    } else {
        std::vector<uint8_t> bytes;
        std::string name;
        if (!Open(path, 0, bytes, name) || !AddImageDisks(bytes, 0, 1, name, set)) return false;
    }
    return set.entries.size() > before;
}

// Cheapest test first: a known name is accepted without opening the file, while a .bin must have a
// raw floppy's geometry and a ZIP must list at least one image.
bool IsFloppyImageFile(const char* path) {
    if (!path) return false;
    if (IsFloppyImageName(path)) return true;
    if (EndsWithNoCase(path, ".bin")) {
        std::vector<uint8_t> bytes;
        return ReadWhole(path, bytes) && RawFloppyGeometry(bytes.data(), bytes.size(), nullptr);
    }
    if (EndsWithNoCase(path, ".zip")) {
        ZipArchive archive;
        std::vector<uint64_t> indexes;
        return OpenSetZip(path, archive) && ZipListFloppyImages(archive, indexes, nullptr) && !indexes.empty();
    }
    return false;
}

int ClassifyDiskPath(const char* path) {
    if (!path) return kDiskPathOther;
    if (EndsWithNoCase(path, ".m3u")) return kDiskPathPlaylist;
    // Comes before the tests by file name, so a folder called games.zip is classified as a folder.
    if (IsDirectory(path)) return kDiskPathFolderOrZip;
    if (IsHardDiskImage(path)) return kDiskPathHardDisk;
    // A ZIP that OpenSetZip refuses never reaches the walk that resets the report. Without this,
    // an error left by an earlier archive would turn the answer below into kDiskPathOther.
    ClearZipProbe();
    if (IsFloppyImageFile(path)) return kDiskPathFloppy;
    // A ZIP that could not be looked through is nothing we know yet: taking
    // it for a game would act on an archive nobody has checked.
    if (EndsWithNoCase(path, ".zip") && PathExists(path))
        return LastZipProbe().error.empty() ? kDiskPathFolderOrZip : kDiskPathOther;
    return kDiskPathOther;
}
