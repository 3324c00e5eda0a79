// Floppy front end: what sits in the two drives, where the guest's writes
// go (a working copy, the image itself or nowhere) and when they are saved.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "front/config.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "front/emu.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "drive/floppy_set.h"
#include "media/media.h"
#include "front/rewind.h"
#include "base/string_util.h"

namespace {

// Moves floppy images between host files and the core's two drives. An insert turns a path into a
// list of set entries, from a preload or a fresh parse, reads one disk's bytes, picks a save path,
// takes its lock and then hands the content to the core. Guest writes show up in the core disk's
// dirty flag and write count, and the save calls write them to the drive's save path. floppy_state
// has to follow the core's drives, so insert, eject, swap and state load update both.
constexpr const char* kSource = "platforms/shared/desktop/front/emu_floppy";
// 32 MiB, the most that is read from a playlist, a working copy or a newly written blank image.
constexpr uint64_t kFloppyFileLimit = 0x2000000;

// What the front remembers about one drive beside the core's own disk. An empty image_path means
// no host file is known for the disk, and an empty save_path means emu_floppy_save_changes has
// nowhere to write. Resetting the struct does not free the lock, so ReleaseDriveLock has to come
// first.
struct FloppyDriveState {
    std::string image_path;
    std::string save_path;
    // CRC of the source image as it was read, before a working copy replaces its content; guest
    // writes do not change it.
    uint32_t image_crc = 0;
    uint32_t image_size = 0;  // bytes of the disk in its image file
    bool read_only_source = false;
    // The write count at the last auto-save check. idle_frames counts the checks on a dirty disk
    // since that number last moved.
    uint32_t last_write_count = 0;
    int32_t idle_frames = 0;
    // Keeps repeated auto-save failures out of the log until a save succeeds again.
    bool save_failed = false;
    std::vector<DiskSetEntry> disk_set;
    // Index into disk_set, counted from 0.
    int32_t current_disk = 0;
    // The lock this process holds on save_path ("" for none).
    std::string lock_path;
};
FloppyDriveState floppy_state[2];
FloppyPreload preloads[2];

// Why the last insert or save was refused for a file in use elsewhere.
std::string in_use_message;

// A file that takes a drive's changes belongs to one process: two instances
// sharing a settings folder would otherwise each write their own disk over
// the other's changes. The lock is a sibling file holding the owner's id.
std::string LockPathFor(const std::string& save_path) { return save_path + ".lock"; }

// Takes the lock on `save_path` into `lock_path`. False, logged, when a
// running process holds it; a lock that cannot be made at all (a read-only
// folder) does not stop the disk.
bool LockSavePath(const std::string& save_path, std::string& lock_path) {
    // True with an empty lock_path covers two cases: there is no save path, or the lock file could
    // not be made. Callers therefore test lock_path, not the return value, before they release
    // anything.
    lock_path.clear();
    if (save_path.empty()) return true;
    std::string lock = LockPathFor(save_path);
    if (IsLockFileHeld(lock)) {
        in_use_message = FormatString(
            "in use by another Korvane, process %llu (lock %s): it keeps this disk's changes in %s; using it "
            "here too would lose one of the two's changes",
            (unsigned long long)LockFileOwner(lock.c_str()), lock.c_str(), save_path.c_str());
        Log::Print("ERROR [%s:%d] Floppy refused: %s", kSource, __LINE__, in_use_message.c_str());
        return false;
    }
    if (TakeLockFile(lock)) lock_path = lock;
    return true;
}

void ReleaseDriveLock(FloppyDriveState& st) {
    if (!st.lock_path.empty()) ReleaseLockFile(st.lock_path);
    st.lock_path.clear();
}

const FloppyDisk* DiskOf(int drive) { return emu_core ? emu_core->FloppyDiskView(drive) : nullptr; }

uint32_t Crc32(const uint8_t* bytes, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < size) {
        // zlib takes the length as a uInt, so a larger buffer is fed in pieces of at most 1 GiB,
        // each one continuing the running CRC.
        uInt n = (uInt)std::min<size_t>(size - done, 1u << 30);
        crc = crc32(crc, bytes + done, n);
        done += n;
    }
    return (uint32_t)crc;
}

// Accepts a leading slash of either kind or a drive letter with a colon. Only the first two
// characters count, so "C:disk.d77" is taken as absolute too.
bool IsAbsoluteName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The other drive uses `path` as its image or its save file.
int PathInOtherDrive(int drive, const std::string& path) {
    // Maps 0 to 1 and 1 to 0, so the drive must already be known to be one of these.
    int other = 1 - drive;
    if (path.empty()) return -1;
    // By file identity: a link or another spelling of the same file is the same disk.
    if (SameHostFile(floppy_state[other].image_path, path) || SameHostFile(floppy_state[other].save_path, path))
        return other;
    return -1;
}

// Whether the image file can take the changes itself.
bool ImageCanTakeChanges(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Two kinds qualify: a raw image name whose content is not D77 and has a known geometry, or a
    // .d77 or .d88 file with exactly one disk. A file with several disks is left out because a
    // save writes one disk and would replace the whole file with it.
    bool raw_ok = false;
    if (IsRawFloppyImageName(path.c_str()) && !IsD77Image(bytes.data(), bytes.size())) {
        RawFloppyGeometryInfo geometry;
        raw_ok = RawFloppyGeometry(bytes.data(), bytes.size(), &geometry);
    }
    bool d77_ok = (EndsWithNoCase(path, ".d77") || EndsWithNoCase(path, ".d88")) &&
                  IsD77Image(bytes.data(), bytes.size()) && FloppyImageCount(bytes.data(), bytes.size()) == 1;
    if (!raw_ok && !d77_ok) return false;
    // "r+b" tests write access without creating the file or cutting it short.
    FILE* f = open_file_utf8(path, "r+b");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

// The file name picks the format: a raw image name gets converted sector data, any other name gets
// the D77 bytes as the disk holds them. `log` silences the messages only; the result is the same.
bool emu_floppy_write_image(const FloppyDisk& disk, const std::string& path, bool log) {
    std::vector<uint8_t> raw;
    const uint8_t* data = disk.image.data();
    size_t size = disk.image.size();
    if (IsRawFloppyImageName(path.c_str())) {
        // A size of 0 means the layout has no raw form, for example a disk that was never
        // formatted.
        uint32_t raw_size = D77RawImageSize(disk.image.data(), disk.image.size());
        if (raw_size == 0 || !D77ToRawImage(disk.image.data(), disk.image.size(), &raw, raw_size)) {
            if (log)
                Log::Print("ERROR [%s:%d] This disk does not have a standard layout, save it as D77: %s", kSource,
                           __LINE__, path.c_str());
            return false;
        }
        data = raw.data();
        size = raw.size();
    }
    if (!WriteFileAtomic(path, data, size)) {
        if (log) Log::Print("ERROR [%s:%d] Unable to write floppy image: %s", kSource, __LINE__, path.c_str());
        return false;
    }
    return true;
}

// Moves `path` to the front of the list. With {a, b, c} and path c, `at` is 2, a and b move down
// and the result is {c, a, b}. A path that is not in the list takes the last slot, so the oldest
// entry drops out. `path` must not refer to an element of the list, because the shift overwrites
// elements before the path is stored.
void emu_recent_push(std::string* list, int count, const std::string& path) {
    int at = count - 1;
    for (int i = 0; i < count; ++i)
        if (list[i] == path) {
            at = i;
            break;
        }
    for (int i = at; i > 0; --i) list[i] = list[i - 1];
    list[0] = path;
}

void emu_floppy_clear_drive_state(int drive) {
    if (drive < 0 || drive > 1) return;
    // Goes first, since the reset on the next line forgets the lock's path and would leave the
    // lock file behind.
    ReleaseDriveLock(floppy_state[drive]);
    floppy_state[drive] = FloppyDriveState();
}

// Brings the drive's record in line with the disk that a loaded state put into the core. An empty
// drive gets an empty record, and a disk whose CRC matches the recorded image keeps its paths and
// lock. Any other disk has no known host file, so it is write-protected and marked as saved.
void emu_floppy_sync_after_state_load(int drive) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return;
    FloppyDriveState& st = floppy_state[drive];
    if (!disk->present) {
        emu_floppy_clear_drive_state(drive);
        return;
    }
    if (disk->image_crc == st.image_crc && !st.image_path.empty()) return;
    emu_floppy_clear_drive_state(drive);
    // Makes emu_floppy_set_write_protect refuse to lift the protection that is set below.
    st.read_only_source = true;
    st.image_crc = disk->image_crc;
    st.last_write_count = disk->write_count;
    emu_core->SetFloppyWriteProtect(drive, true);
    emu_core->MarkFloppySaved(drive);
}

const char* emu_floppy_path(int drive) {
    if (drive < 0 || drive > 1) return "";
    return floppy_state[drive].image_path.c_str();
}

std::string emu_floppy_get_title_name() {
    if (!floppy_state[0].image_path.empty()) return floppy_state[0].image_path;
    return floppy_state[1].image_path;
}

// For "Game.d77", CRC 0x1A2B and number 0 the name is "Game.00001A2B.korvane.d77"; number 3 gives
// "Game.00001A2B.3.korvane.d77". The CRC keeps the copies of different images with the same file
// name apart.
std::string emu_floppy_working_copy_path(const std::string& path, uint32_t crc, int number) {
    std::string folder = emu_get_save_files_folder(1, path.c_str());
    std::string base = FileNameOf(path);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    if (base.size() > 4095) base.resize(4095);
    std::string name = number <= 0 ? FormatString("%s.%08X.korvane.d77", base.c_str(), crc)
                                   : FormatString("%s.%08X.%d.korvane.d77", base.c_str(), crc, number);
    if (IsAbsoluteName(name)) return name;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    return folder + name;
}

bool emu_floppy_save_changes(int drive, bool log) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    // Nothing to write counts as success. A dirty disk without a save path is a failure, so eject
    // and insert refuse instead of dropping its changes.
    if (!disk->present || !disk->dirty) return true;
    FloppyDriveState& st = floppy_state[drive];
    if (st.save_path.empty()) return false;
    MakeDirectories(ParentPath(st.save_path));
    if (!emu_floppy_write_image(*disk, st.save_path, log)) return false;
    // A failed write returns before this, so the disk stays dirty and can be saved later.
    emu_core->MarkFloppySaved(drive);
    Log::Print("Floppy %d changes saved to %s", drive + 1, st.save_path.c_str());
    return true;
}

const std::string& emu_floppy_in_use_message() { return in_use_message; }

// ---- Disk sets ----

namespace {

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Title and keep_source play no part in identity, and paths are compared as text, not as files.
bool SameEntry(const DiskSetEntry& a, const DiskSetEntry& b) {
    return a.path == b.path && a.member == b.member && a.disk == b.disk;
}

// Every disk the file holds, one entry each, in the collector's order.
bool AddSetFile(const std::string& path, std::vector<DiskSetEntry>& out) {
    FloppySet set;
    if (!FloppySet::Collect(path.c_str(), set) || set.entries.empty()) return false;
    for (const FloppySetEntry& e : set.entries) {
        DiskSetEntry entry;
        entry.path = path;
        entry.member = (int32_t)e.file_index;
        entry.disk = (int32_t)e.disk_index;
        // The member's own name is used only when the archive holds two or more files; a single
        // one is titled after the outer file. Disk numbers are shown from 1, so disk_index 1 reads
        // "(Disk 2)".
        entry.title = BaseName(e.file_count >= 2 && !e.entry_name.empty() ? e.entry_name : path);
        if (e.disk_count > 1) {
            entry.title += e.label.empty() ? FormatString(" (Disk %u)", e.disk_index + 1)
                                           : FormatString(" (Disk %u: %s)", e.disk_index + 1, e.label.c_str());
        }
        out.push_back(std::move(entry));
    }
    return true;
}

bool ReadPlaylist(const char* path, std::vector<std::string>& paths) {
    std::string text;
    std::vector<PlaylistEntry> entries;
    if (!ReadTextFile(path, kFloppyFileLimit, text, false) ||
        !ParseM3uPlaylist(path, text.data(), text.size(), entries))
        return false;
    // Entries flagged save_disk are left out. A playlist of nothing else returns true with no
    // paths, which emu_floppy_parse_playlist then reports as a failure.
    for (const PlaylistEntry& e : entries)
        if (!e.save_disk) paths.push_back(e.path);
    return true;
}

// The disk's bytes from its file or ZIP member, without the preloads.
bool ReadDiskFromFile(const DiskSetEntry& entry, std::vector<uint8_t>& bytes, uint32_t& offset, uint32_t& length) {
    std::string name;
    bytes.clear();
    if (entry.member < 0 || entry.disk < 0) return false;
    // Works in two steps: Open yields the whole member, which may hold several disks, and
    // FloppyImageLocate finds the range of the chosen one. `bytes` keeps the whole member, so the
    // caller must apply offset and length.
    if (!FloppySet::Open(entry.path.c_str(), (uint32_t)entry.member, bytes, name)) return false;
    size_t at = 0, size = 0;
    if (!FloppyImageLocate(bytes.data(), bytes.size(), entry.disk, &at, &size)) return false;
    offset = (uint32_t)at;
    length = (uint32_t)size;
    return true;
}

}  // namespace

bool emu_floppy_is_floppy_file(const char* path) {
    if (!path) return false;
    if (!EndsWithNoCase(path, ".m3u")) return IsFloppyImageFile(path);
    std::vector<std::string> paths;
    // One that cannot be read counts; inserting it then fails with a message.
    if (!ReadPlaylist(path, paths)) return true;
    for (const std::string& p : paths) {
        // Nested playlists are passed over here; emu_floppy_parse_playlist fails on them with a
        // log line.
        if (EndsWithNoCase(p, ".m3u")) continue;
        if (!IsFloppyImageFile(p.c_str())) return false;
    }
    return true;
}

bool emu_floppy_parse_playlist(const char* path, std::vector<DiskSetEntry>& out) {
    out.clear();
    if (!path) return false;
    if (!EndsWithNoCase(path, ".m3u")) return AddSetFile(path, out);
    std::vector<std::string> paths;
    if (!ReadPlaylist(path, paths)) return false;
    for (const std::string& p : paths) {
        bool nested = EndsWithNoCase(p, ".m3u");
        // Entries of another kind are skipped, but a nested playlist or a floppy file that yields
        // no disk fails the whole list, and the entries gathered so far are dropped.
        if (!nested && !emu_floppy_is_floppy_file(p.c_str())) continue;
        if (nested || !AddSetFile(p, out)) {
            Log::Print("ERROR [%s:%d] Playlist entry is missing or not a floppy image: %s", kSource, __LINE__,
                       p.c_str());
            out.clear();
            return false;
        }
    }
    return !out.empty();
}

bool emu_floppy_read_set_disk(const DiskSetEntry& entry, std::vector<uint8_t>& bytes, uint32_t& offset,
                              uint32_t& length) {
    // Both drives' preloads are searched, whichever drive the disk is meant for, and the file is
    // opened only when neither holds it.
    for (const FloppyPreload& preload : preloads) {
        for (const PreloadedDisk& d : preload.disks) {
            if (d.path == entry.path && d.member == entry.member && d.disk == entry.disk) {
                bytes = d.bytes;
                offset = d.offset;
                length = d.length;
                return true;
            }
        }
    }
    return ReadDiskFromFile(entry, bytes, offset, length);
}

void emu_floppy_preload_disk(FloppyPreload& preload, const DiskSetEntry& entry) {
    PreloadedDisk disk;
    // A disk that cannot be read is simply not preloaded; emu_floppy_read_set_disk then goes to
    // the file itself.
    if (!ReadDiskFromFile(entry, disk.bytes, disk.offset, disk.length)) return;
    disk.path = entry.path;
    disk.member = entry.member;
    disk.disk = entry.disk;
    preload.disks.push_back(std::move(disk));
}

void emu_floppy_load_playlist(int drive, const char* path) {
    if (drive < 0 || drive > 1 || !path) return;
    FloppyPreload& preload = preloads[drive];
    preload = FloppyPreload();
    // SetFor uses the preload only for an insert of this same path.
    preload.source_path = path;
    // Cleared before the parse, so the error kept below belongs to this file and not to an earlier
    // one.
    ClearZipProbe();
    preload.parsed = emu_floppy_parse_playlist(path, preload.entries);
    preload.error = LastZipProbe().error;
    for (const DiskSetEntry& e : preload.entries) emu_floppy_preload_disk(preload, e);
}

void emu_floppy_clear_sets() {
    preloads[0] = FloppyPreload();
    preloads[1] = FloppyPreload();
}

FloppyPreload* emu_floppy_preload(int drive) { return drive < 0 || drive > 1 ? nullptr : &preloads[drive]; }

// ---- Drives ----

int emu_floppy_disk_in_other_drive(int drive, const DiskSetEntry& entry) {
    // Answers with the other drive's index, or -1. This goes by the entry recorded for that drive;
    // links and other spellings are left to emu_floppy_load_disk.
    if (drive < 0 || drive > 1) return -1;
    int other = 1 - drive;
    const FloppyDriveState& st = floppy_state[other];
    if (st.image_path.empty() || st.current_disk < 0 || st.current_disk >= (int)st.disk_set.size()) return -1;
    return SameEntry(st.disk_set[st.current_disk], entry) ? other : -1;
}

int emu_floppy_path_in_other_drive(int drive, const char* path) {
    if (drive < 0 || drive > 1 || !path) return -1;
    return PathInOtherDrive(drive, path);
}

bool emu_floppy_get_set_entry(int drive, int index, DiskSetEntry& out) {
    if (drive < 0 || drive > 1) return false;
    const FloppyDriveState& st = floppy_state[drive];
    if (index < 0 || index >= (int)st.disk_set.size()) return false;
    out = st.disk_set[index];
    return true;
}

std::string emu_floppy_get_set_disk_name(int drive, int index) {
    if (drive < 0 || drive > 1) return std::string();
    const FloppyDriveState& st = floppy_state[drive];
    if (index < 0 || index >= (int)st.disk_set.size()) return std::string();
    return st.disk_set[index].title;
}

// Inserts disk `index` of the set already stored for the drive. The steps that can fail (saving
// the old disk, reading the new one, taking the lock, the core's insert) run before the drive's
// record is changed, so a refusal leaves the record matching the disk still in the drive.
bool emu_floppy_load_disk(int drive, int index, bool discard_changes) {
    in_use_message.clear();
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    FloppyDriveState& st = floppy_state[drive];
    if (index < 0 || index >= (int)st.disk_set.size()) return false;
    const DiskSetEntry entry = st.disk_set[index];
    const int other = 1 - drive;
    // Another spelling or link of the same file is the same disk too.
    const FloppyDriveState& os = floppy_state[other];
    if (emu_floppy_disk_in_other_drive(drive, entry) >= 0 ||
        (!os.image_path.empty() && os.current_disk < (int)os.disk_set.size() &&
         os.disk_set[os.current_disk].member == entry.member && os.disk_set[os.current_disk].disk == entry.disk &&
         SameHostFile(os.image_path, entry.path))) {
        Log::Print("ERROR [%s:%d] This disk is already in floppy drive %d: %s", kSource, __LINE__, other + 1,
                   entry.path.c_str());
        return false;
    }
    // Saved before the new image is read, because both may use the same file: re-inserting a disk
    // then picks up what the guest just wrote.
    if (disk->present && disk->dirty && !discard_changes && !emu_floppy_save_changes(drive, true)) return false;

    std::vector<uint8_t> bytes;
    uint32_t offset = 0, length = 0;
    // The sum is made in 64 bits, so two large 32-bit values cannot wrap round and pass the size
    // check.
    if (!emu_floppy_read_set_disk(entry, bytes, offset, length) || (uint64_t)offset + length > bytes.size()) {
        Log::Print("ERROR [%s:%d] Not a floppy disk image: %s", kSource, __LINE__, entry.path.c_str());
        return false;
    }
    const uint8_t* own = bytes.data() + offset;
    // Made from the source bytes, because the name of the working copy is built from it.
    const uint32_t image_crc = Crc32(own, length);

    std::string save_path;
    bool working_copy = false;
    // RememberChanges 1 saves into the image itself, unless keep_source is set, the member index
    // is above 0 or ImageCanTakeChanges says no. Those cases get a working copy, as does any other
    // value except 0, which leaves save_path empty.
    if (config_floppy.RememberChanges == 1 && !entry.keep_source && entry.member == 0 &&
        ImageCanTakeChanges(entry.path, bytes)) {
        save_path = entry.path;
    } else if (config_floppy.RememberChanges != 0) {
        // Identical disks of one file each get their own working copy.
        int number = 0;
        // Equal disks have equal CRCs and would share one working copy name, so the disks before
        // this one are compared byte by byte. If the disk at index 2 equals the one at index 0,
        // number becomes 3 and its copy gets ".3" in the name, while the first keeps the plain
        // name.
        for (int d = 0; d < entry.disk; ++d) {
            size_t at = 0, size = 0;
            if (FloppyImageLocate(bytes.data(), bytes.size(), d, &at, &size) && size == length &&
                std::equal(own, own + length, bytes.data() + at)) {
                number = entry.disk + 1;
                break;
            }
        }
        save_path = emu_floppy_working_copy_path(entry.path, image_crc, number);
        working_copy = true;
    }
    // Tested apart from the image check above, since different entries can still lead to the same
    // save file.
    if (PathInOtherDrive(drive, save_path) >= 0) {
        Log::Print("ERROR [%s:%d] Floppy drive %d is using %s", kSource, __LINE__, other + 1, save_path.c_str());
        return false;
    }
    // Re-inserting the drive's own disk keeps the lock it already holds.
    std::string lock_path;
    bool own_lock = !save_path.empty() && st.save_path == save_path;
    if (own_lock) {
        lock_path = st.lock_path;
    } else if (!LockSavePath(save_path, lock_path)) {
        return false;
    }

    std::vector<uint8_t> content(own, own + length);
    if (working_copy) {
        std::vector<uint8_t> copy;
        // A working copy that is missing, empty or not D77 is passed over and the source bytes go
        // in. The swap touches only `content`, so `own` and the CRC still describe the source
        // image in the insert call below.
        if (ReadFileBytes(save_path, kFloppyFileLimit, copy) && !copy.empty() && IsD77Image(copy.data(), copy.size())) {
            Log::Print("Loading floppy working copy: %s", save_path.c_str());
            content.swap(copy);
        }
    }
    // With RememberChanges at 0 there is no file for changes, so the disk goes in protected
    // whatever the drive's own setting says.
    bool protect = config_floppy.RememberChanges == 0 ||
                   (drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected);
    if (!emu_core->InsertFloppy(drive, content.data(), content.size(), protect, image_crc, own, length)) {
        Log::Print("ERROR [%s:%d] Unable to insert floppy image: %s", kSource, __LINE__, entry.path.c_str());
        // Gives back only a lock taken in this call; one the drive already held still belongs to
        // the disk in it.
        if (!own_lock && !lock_path.empty()) ReleaseLockFile(lock_path);
        return false;
    }
    // The former disk's lock is held until the new disk is in, so a failed insert leaves it in
    // force.
    if (!own_lock) ReleaseDriveLock(st);
    st.lock_path = lock_path;
    st.image_path = entry.path;
    st.save_path = save_path;
    st.image_crc = image_crc;
    st.image_size = length;
    st.current_disk = index;
    st.read_only_source = false;
    // `disk` was fetched before the insert and is read again here for the new disk's count, so
    // that auto-save does not take the insert for a guest write.
    st.last_write_count = disk->write_count;
    st.idle_frames = 0;
    st.save_failed = false;
    rewind_reset();
    return true;
}

bool emu_floppy_insert_set_disk(int drive, const std::vector<DiskSetEntry>& entries, int index, bool discard_changes) {
    if (drive < 0 || drive > 1 || !DiskOf(drive)) return false;
    FloppyDriveState& st = floppy_state[drive];
    // emu_floppy_load_disk reads its entry from the drive's record, so the new set has to be in
    // place before the call. On failure the former set and index come back, to match the disk that
    // is still in the drive.
    std::vector<DiskSetEntry> kept = std::move(st.disk_set);
    int32_t kept_index = st.current_disk;
    st.disk_set = entries;
    if (emu_floppy_load_disk(drive, index, discard_changes)) return true;
    st.disk_set = std::move(kept);
    st.current_disk = kept_index;
    return false;
}

namespace {

// The drive's preload when it was read from `path`, else a fresh parse. A
// ZIP that could not be looked through leaves its reason for the caller.
bool SetFor(int drive, const char* path, std::vector<DiskSetEntry>& entries) {
    const FloppyPreload& preload = preloads[drive];
    if (!preload.source_path.empty() && preload.source_path == path) {
        entries = preload.entries;
        // The same message string also carries the reason a ZIP gave for a failed parse, so one
        // getter serves both kinds of refusal.
        if (!preload.parsed) in_use_message = preload.error;
        return preload.parsed;
    }
    ClearZipProbe();
    const bool parsed = emu_floppy_parse_playlist(path, entries);
    if (!parsed) in_use_message = LastZipProbe().error;
    return parsed;
}

}  // namespace

bool emu_floppy_insert(int drive, const char* path, bool discard_changes, bool keep_source) {
    in_use_message.clear();
    if (!DiskOf(drive) || !path) return false;
    std::vector<DiskSetEntry> entries;
    bool parsed = SetFor(drive, path, entries);
    bool ok = false;
    if (!parsed || entries.empty()) {
        Log::Print("ERROR [%s:%d] Not a floppy disk image: %s", kSource, __LINE__, path);
    } else {
        for (DiskSetEntry& e : entries) e.keep_source = keep_source;
        // Skips disks that are already in the other drive. With A, B and C in the set and A in
        // drive 2, an insert into drive 1 starts at B. The loop stops at the last entry without
        // testing it; if that one is in use, emu_floppy_load_disk refuses it.
        int first = 0;
        while (first + 1 < (int)entries.size() && emu_floppy_disk_in_other_drive(drive, entries[first]) >= 0) ++first;
        ok = emu_floppy_insert_set_disk(drive, entries, first, discard_changes);
    }
    // One attempt uses up the preload, whether it worked or not, so a later insert of this path
    // parses the file again.
    preloads[drive] = FloppyPreload();
    if (!ok) return false;
    emu_recent_push(config_floppy.Recent, kRecentCount, path);
    Log::Print("Floppy %d: %s", drive + 1, path);
    return true;
}

bool emu_floppy_insert_both(const char* path, bool discard_changes, bool* second_inserted) {
    // Set first, so each early return reports that drive 2 received nothing. The pointer may be
    // null.
    if (second_inserted) *second_inserted = false;
    in_use_message.clear();
    if (!DiskOf(0) || !path) return false;
    std::vector<DiskSetEntry> entries;
    if (!SetFor(0, path, entries) || entries.empty()) {
        Log::Print("ERROR [%s:%d] Not a floppy disk image: %s", kSource, __LINE__, path);
        return false;
    }
    int first = 0;
    // In a ZIP the first bootable disk goes into drive 1. Entry 0 is used when none is bootable,
    // and for files of other kinds.
    if (EndsWithNoCase(path, ".zip")) {
        for (int i = 0; i < (int)entries.size(); ++i) {
            std::vector<uint8_t> bytes;
            uint32_t offset = 0, length = 0;
            if (emu_floppy_read_set_disk(entries[i], bytes, offset, length) &&
                (uint64_t)offset + length <= bytes.size() && FloppyImageIsBootable(bytes.data() + offset, length, 0)) {
                first = i;
                break;
            }
        }
    }
    // The disk meant for drive 1 is in drive 2, where it would make the insert fail. It is ejected
    // with its changes saved, and if that fails nothing goes into drive 1.
    if (emu_floppy_disk_in_other_drive(0, entries[first]) == 1 && !emu_floppy_eject(1, false)) return false;
    if (!emu_floppy_insert_set_disk(0, entries, first, discard_changes)) return false;
    emu_recent_push(config_floppy.Recent, kRecentCount, path);
    Log::Print("Floppy 1: %s", path);

    bool powered = emu_core->powered && emu_media_loading == 0;
    // The two configurations can differ in their number of drives; the running one counts only for
    // a powered machine with emu_media_loading at 0.
    uint32_t drives = powered ? emu_core->running_config.floppy_drives : emu_core->pending_config.floppy_drives;
    if (drives >= 2 && DiskOf(1)) {
        // A single disk leaves drive 2 empty if its old disk can be saved. With more, drive 2 gets
        // the next entry and wraps round: 3 entries and first = 2 give (2 + 1) % 3 = 0. Drive 1 is
        // already done, so a failure here still returns true.
        if (entries.size() == 1) {
            if (DiskOf(1)->present && !emu_floppy_eject(1, false))
                Log::Print("ERROR [%s:%d] Unable to save the disk in floppy drive 2", kSource, __LINE__);
        } else if (emu_floppy_insert_set_disk(1, entries, (first + 1) % (int)entries.size(), false)) {
            Log::Print("Floppy 2: %s", path);
            if (second_inserted) *second_inserted = true;
        }
    }
    return true;
}

bool emu_floppy_create_blank(int drive, const char* path, int type, bool formatted, bool discard_changes) {
    in_use_message.clear();
    if (!DiskOf(drive) || !path || type < 0 || type > 4) return false;
    std::string target = path;
    int other = PathInOtherDrive(drive, target);
    if (other >= 0) {
        Log::Print("ERROR [%s:%d] Floppy drive %d is using %s", kSource, __LINE__, other + 1, path);
        return false;
    }
    // A blank disk never takes the place of a file: it might be the image in
    // this very drive or anything else the user keeps.
    if (PathExists(target)) {
        Log::Print("ERROR [%s:%d] A file already exists at %s", kSource, __LINE__, path);
        return false;
    }
    std::vector<uint8_t> image = FloppyDisk::MakeBlank(type, formatted);
    // Tested before anything is written, so a refused combination leaves no file behind.
    if (IsRawFloppyImageName(path) && D77RawImageSize(image.data(), image.size()) == 0) {
        Log::Print("ERROR [%s:%d] An unformatted disk can only be saved as D77: %s", kSource, __LINE__, path);
        return false;
    }
    FloppyDisk blank;
    // The blank passes through a temporary FloppyDisk because emu_floppy_write_image takes one and
    // does the conversion for raw names.
    if (!blank.Insert(image.data(), image.size(), false, 0, 0, image.data(), image.size())) return false;
    if (!emu_floppy_write_image(blank, target, true)) return false;
    std::vector<uint8_t> written;
    // Read back from the file because a raw name stores other bytes than `image` holds, and the
    // working copy's name depends on the CRC of the stored ones.
    if (ReadFileBytes(target, kFloppyFileLimit, written)) {
        // A working copy left from an earlier disk of this name would bring its
        // old content back into the new blank disk.
        std::string copy = emu_floppy_working_copy_path(target, Crc32(written.data(), written.size()), 0);
        if (PathInOtherDrive(drive, copy) < 0) DeleteFileUtf8(copy);
    }
    // The new file stays on disk if this insert fails, for instance because the old disk's changes
    // cannot be saved.
    return emu_floppy_insert(drive, path, discard_changes, false);
}

bool emu_floppy_eject(int drive, bool discard_changes) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    // A dirty disk that cannot be saved stays in the drive, unless the caller chose to discard its
    // changes.
    if (disk->present && disk->dirty && !discard_changes && !emu_floppy_save_changes(drive, true)) return false;
    emu_core->EjectFloppy(drive);
    emu_floppy_clear_drive_state(drive);
    rewind_reset();
    return true;
}

void emu_floppy_eject_absent_drives() {
    if (!emu_core || !emu_core->FloppyView()) return;
    bool powered = emu_core->powered && emu_media_loading == 0;
    int count = (int)(powered ? emu_core->running_config.floppy_drives : emu_core->pending_config.floppy_drives);
    // A count of 1 empties drive 2 only, 0 or less empties both, and 2 or more leaves both alone.
    // A disk that cannot be saved stays in and is logged.
    for (int d = count < 0 ? 0 : count; d < 2; ++d) {
        if (!DiskOf(d)->present) continue;
        if (!emu_floppy_eject(d, false))
            Log::Print("ERROR [%s:%d] Unable to save the disk in floppy drive %d", kSource, __LINE__, d + 1);
    }
}

bool emu_floppy_save_as(int drive, const char* path) {
    in_use_message.clear();
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !path) return false;
    std::string target = path;
    int other = PathInOtherDrive(drive, target);
    if (other >= 0) {
        Log::Print("ERROR [%s:%d] Floppy drive %d is using %s", kSource, __LINE__, other + 1, path);
        return false;
    }
    if (!disk->present) return false;
    FloppyDriveState& st = floppy_state[drive];
    std::string lock_path = st.lock_path;
    // Saving over the drive's present save file goes on under the lock already held. Any other
    // target is locked before the write, so a file that another process is using is refused
    // untouched.
    bool new_lock = !SameHostFile(target, st.save_path);
    if (new_lock && !LockSavePath(target, lock_path)) return false;
    if (!emu_floppy_write_image(*disk, target, true)) {
        if (new_lock && !lock_path.empty()) ReleaseLockFile(lock_path);
        return false;
    }
    // ReleaseDriveLock clears st.lock_path, so the new lock has to be stored after it.
    if (new_lock) ReleaseDriveLock(st);
    st.lock_path = lock_path;
    // The saved file becomes both image and save target, so later changes go straight into it, and
    // the set shrinks to this one disk.
    st.image_path = st.save_path = target;
    st.read_only_source = false;
    DiskSetEntry entry;
    entry.path = target;
    entry.title = BaseName(target);
    st.disk_set.assign(1, entry);
    st.current_disk = 0;
    emu_core->MarkFloppySaved(drive);
    emu_recent_push(config_floppy.Recent, kRecentCount, target);
    rewind_reset();
    return true;
}

bool emu_floppy_save_all() {
    if (!emu_core) return true;
    bool ok = emu_floppy_save_changes(0, true);
    // The call stands before `&& ok`, so drive 2 is saved even when drive 1 failed.
    ok = emu_floppy_save_changes(1, true) && ok;
    return ok;
}

bool emu_floppy_set_write_protect(int drive, bool on) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !disk->present) return false;
    // A disk from a loaded state has no file for its changes; its protection can be lifted once
    // emu_floppy_save_as has given it one.
    if (!on && floppy_state[drive].read_only_source) return false;
    emu_core->SetFloppyWriteProtect(drive, on);
    (drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected) = on;
    rewind_reset();
    return true;
}

bool emu_floppy_swap() {
    if (!emu_core || !emu_core->FloppyView()) return false;
    emu_core->SwapFloppies();
    // The save path, lock and idle count travel with the disk, so its changes keep going to the
    // same file after the swap.
    std::swap(floppy_state[0], floppy_state[1]);
    std::swap(config_floppy.Drive1WriteProtected, config_floppy.Drive2WriteProtected);
    rewind_reset();
    return true;
}

bool emu_floppy_get_drive_info(int drive, FloppyDriveInfo& info) {
    info = FloppyDriveInfo();
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    // An empty drive is a success with `info` at its defaults; false means there is no drive to
    // look at.
    if (!disk->present) return true;
    const FloppyDriveState& st = floppy_state[drive];
    info.present = 1;
    info.write_protected = disk->write_protected;
    info.changed = disk->dirty;
    info.read_only_source = st.read_only_source;
    info.disk_count = (int32_t)st.disk_set.size();
    info.current_disk = st.current_disk;
    CopyBounded(info.image_path, st.image_path.c_str(), sizeof info.image_path);
    CopyBounded(info.save_path, st.save_path.c_str(), sizeof info.save_path);
    return true;
}

bool emu_floppy_image_identity(int drive, uint32_t& size, uint32_t& crc) {
    size = crc = 0;
    const FloppyDisk* disk = DiskOf(drive);
    // A disk that came from a loaded state has no image path and so no identity. For the others,
    // size and CRC are those recorded at the insert, whatever the guest has written since.
    if (!disk || !disk->present || floppy_state[drive].image_path.empty()) return false;
    size = floppy_state[drive].image_size;
    crc = floppy_state[drive].image_crc;
    return true;
}

// Saves once the guest has stopped writing. Each call that sees a new write count restarts the
// wait, and the save comes at call number kFloppyAutoSaveFrames without one.
void emu_floppy_auto_save(int drive) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !disk->present) return;
    FloppyDriveState& st = floppy_state[drive];
    if (st.save_path.empty()) return;
    if (disk->write_count != st.last_write_count) {
        st.last_write_count = disk->write_count;
        st.idle_frames = 0;
        return;
    }
    // The || stops before the increment on a clean disk, so the wait advances only while there is
    // something to save.
    if (!disk->dirty || ++st.idle_frames < kFloppyAutoSaveFrames) return;
    // Restarted before the attempt, so a failed save is tried again after another full wait and
    // not at the next call.
    st.idle_frames = 0;
    // The first failure is logged in detail and the repeats stay silent; a success clears the
    // flag, so a later failure is logged again.
    if (emu_floppy_save_changes(drive, !st.save_failed)) {
        st.save_failed = false;
    } else if (!st.save_failed) {
        st.save_failed = true;
        Log::Print("ERROR [%s:%d] Unable to save the floppy %d changes to %s", kSource, __LINE__, drive + 1,
                   st.save_path.c_str());
    }
}
