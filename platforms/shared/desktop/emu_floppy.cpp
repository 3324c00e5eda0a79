// Floppy front end: what sits in the two drives, where the guest's writes
// go (a working copy, the image itself or nowhere) and when they are saved.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "emu.h"
#include "host_files.h"
#include "korvane_core.h"
#include "log.h"
#include "string_util.h"

namespace {

constexpr const char* kSource = "platforms/shared/desktop/emu_floppy";
// 32 MiB, the most that is read of an image or of its working copy.
constexpr uint64_t kFloppyFileLimit = 0x2000000;

// The front's half of a drive; the disk's contents and its dirty flag live in the core. Insert and
// save-as fill this in, saving and auto-save read it, and ejecting or a loaded state clears it.
// Core and record must change together, or changes would be written to another disk's file.
struct FloppyDriveState {
    std::string image_path;
    std::string save_path;
    // Checksum of the image file as inserted, not of the working copy, so it names the same disk
    // however much the guest has written.
    uint32_t image_crc = 0;
    // Set for a disk that came from a loaded state and has no file here.
    // emu_floppy_set_write_protect refuses to unprotect it until emu_floppy_save_as gives it one.
    bool read_only_source = false;
    // The count emu_floppy_auto_save saw last. A different value means the guest wrote since, and
    // idle_frames starts over.
    uint32_t last_write_count = 0;
    int32_t idle_frames = 0;
    bool save_failed = false;
    // The lock this process holds on save_path ("" for none).
    std::string lock_path;
};
FloppyDriveState floppy_state[2];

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
    lock_path.clear();
    // No save path means the changes go nowhere, so there is nothing to lock. Callers then see
    // true with an empty lock_path, which they take as no lock to release.
    if (save_path.empty()) return true;
    std::string lock = LockPathFor(save_path);
    if (IsLockFileHeld(lock)) {
        in_use_message = FormatString(
            "another Korvane (process %llu) keeps this disk's changes in %s; using it "
            "here too would lose one of the two's changes",
            (unsigned long long)LockFileOwner(lock.c_str()), save_path.c_str());
        Log::Print("ERROR [%s:%d] Floppy refused: %s", kSource, __LINE__, in_use_message.c_str());
        return false;
    }
    if (TakeLockFile(lock)) lock_path = lock;
    return true;
}

// Releases only a lock recorded here, so a drive whose lock could not be made does not remove
// another process's file.
void ReleaseDriveLock(FloppyDriveState& st) {
    if (!st.lock_path.empty()) ReleaseLockFile(st.lock_path);
    st.lock_path.clear();
}

const FloppyDisk* DiskOf(int drive) { return emu_core ? emu_core->FloppyDiskView(drive) : nullptr; }

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        // zlib takes its length as a uInt, so the data goes in pieces of at most 1 GiB, each
        // continuing the previous sum. Empty input gives 0.
        uInt n = (uInt)std::min<size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, bytes.data() + done, n);
        done += n;
    }
    return (uint32_t)crc;
}

// Counts a leading slash or backslash, and a letter with a colon: "C:disk" is absolute here,
// "disk" is not.
bool IsAbsoluteName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The other drive uses `path` as its image or its save file.
int PathInOtherDrive(int drive, const std::string& path) {
    int other = 1 - drive;
    // Two drives without a save file do not clash, although both paths are empty.
    if (path.empty()) return -1;
    // By file identity: a link or another spelling of the same file is the same disk.
    if (SameHostFile(floppy_state[other].image_path, path) || SameHostFile(floppy_state[other].save_path, path))
        return other;
    return -1;
}

// Whether the image file can take the changes itself.
bool ImageCanTakeChanges(const std::string& path, const std::vector<uint8_t>& bytes) {
    bool raw_ok = false;
    // WriteImage chooses the format by the file's name. D77 data under a raw name is turned down
    // here, since saving would replace it with a raw image.
    if (IsRawFloppyImageName(path.c_str()) && !IsD77Image(bytes.data(), bytes.size())) {
        RawFloppyGeometryInfo geometry;
        raw_ok = RawFloppyGeometry(bytes.data(), bytes.size(), &geometry);
    }
    // Exactly one disk in the file: WriteImage writes just the disk in the drive, so the others of
    // a collection would be lost.
    bool d77_ok = (EndsWithNoCase(path, ".d77") || EndsWithNoCase(path, ".d88")) &&
                  IsD77Image(bytes.data(), bytes.size()) && FloppyImageCount(bytes.data(), bytes.size()) == 1;
    if (!raw_ok && !d77_ok) return false;
    // Opening for update shows whether the file can be written without truncating or changing it.
    FILE* f = open_file_utf8(path, "r+b");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The core keeps the disk as D77. That is written as it is, unless the name calls for a raw image,
// which needs a conversion first. `log` lets a repeated automatic save fail quietly.
bool WriteImage(const FloppyDisk& disk, const std::string& path, bool log) {
    std::vector<uint8_t> raw;
    const uint8_t* data = disk.image.data();
    size_t size = disk.image.size();
    if (IsRawFloppyImageName(path.c_str())) {
        // A size of 0 means the tracks do not fit a plain sector dump. The save is refused and the
        // target file is left as it was.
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

}  // namespace

// Moves a known path to the front, or puts a new one there and drops the last. A, B, C with C
// pushed becomes C, A, B; with D pushed it becomes D, A, B. `count` must be at least 1.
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

// Forgets the drive's files and gives up its lock without saving anything, so changes worth
// keeping must be saved before this.
void emu_floppy_clear_drive_state(int drive) {
    if (drive < 0 || drive > 1) return;
    ReleaseDriveLock(floppy_state[drive]);
    floppy_state[drive] = FloppyDriveState();
}

// A loaded state may bring a different disk than the one this record describes. The same checksum
// with a known image keeps the record; otherwise it is cleared, so the state's disk cannot be
// saved over the old disk's file.
void emu_floppy_sync_after_state_load(int drive) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return;
    FloppyDriveState& st = floppy_state[drive];
    if (!disk->present) {
        emu_floppy_clear_drive_state(drive);
        return;
    }
    if (disk->image_crc == st.image_crc && !st.image_path.empty()) return;
    // Resets the record in place, so `st` still refers to it and the lines below fill the cleared
    // one.
    emu_floppy_clear_drive_state(drive);
    st.read_only_source = true;
    st.image_crc = disk->image_crc;
    st.last_write_count = disk->write_count;
    emu_core->SetFloppyWriteProtect(drive, true);
    // With no save path, emu_floppy_save_changes returns false for a dirty disk, and an eject that
    // keeps changes would be refused. The disk is therefore marked as saved.
    emu_core->MarkFloppySaved(drive);
}

// The pointer leads into the drive's record and holds only until that record changes, as on
// insert, eject or swap. Copy the text to keep it longer.
const char* emu_floppy_path(int drive) {
    if (drive < 0 || drive > 1) return "";
    return floppy_state[drive].image_path.c_str();
}

std::string emu_floppy_get_title_name() {
    if (!floppy_state[0].image_path.empty()) return floppy_state[0].image_path;
    return floppy_state[1].image_path;
}

// The checksum in the name ties the copy to the image's contents: "disk.d77" with 0x1234ABCD gives
// "disk.1234ABCD.korvane.d77", and number 2 gives "disk.1234ABCD.2.korvane.d77". An image with
// other contents gets another copy.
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

// True means nothing is left unsaved, which includes an empty drive and an unchanged disk. A
// changed disk without a save path is a failure, so callers that must not lose changes keep it in
// the drive.
bool emu_floppy_save_changes(int drive, bool log) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    if (!disk->present || !disk->dirty) return true;
    FloppyDriveState& st = floppy_state[drive];
    if (st.save_path.empty()) return false;
    MakeDirectories(ParentPath(st.save_path));
    if (!WriteImage(*disk, st.save_path, log)) return false;
    // Only after the write succeeded. A failed one leaves the disk dirty, so a later save tries
    // again.
    emu_core->MarkFloppySaved(drive);
    Log::Print("Floppy %d changes saved to %s", drive + 1, st.save_path.c_str());
    return true;
}

const std::string& emu_floppy_in_use_message() { return in_use_message; }

// The checks that can refuse come before InsertFloppy, and the drive's record is replaced only
// after it succeeds. A refusal therefore leaves the old disk in the drive with its paths and its
// lock.
bool emu_floppy_insert(int drive, const char* path, bool discard_changes, bool keep_source) {
    in_use_message.clear();
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !path) return false;
    std::string entry = path;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(entry, kFloppyFileLimit, bytes)) {
        Log::Print("ERROR [%s:%d] Not a floppy disk image: %s", kSource, __LINE__, path);
        return false;
    }
    int other = 1 - drive;
    if (SameHostFile(floppy_state[other].image_path, entry)) {
        Log::Print("ERROR [%s:%d] This disk is already in floppy drive %d: %s", kSource, __LINE__, other + 1, path);
        return false;
    }
    // The old disk is saved before the working copy is read further down, so inserting the same
    // disk again finds its latest changes in that copy.
    if (disk->present && disk->dirty && !discard_changes && !emu_floppy_save_changes(drive, true)) return false;
    uint32_t image_crc = Crc32(bytes);

    std::string save_path;
    bool working_copy = false;
    // RememberChanges 0 keeps nothing and leaves save_path empty. 1 writes into the image where
    // the format and file permit it and keep_source is off. All other cases use a working copy.
    if (config_floppy.RememberChanges == 1 && !keep_source && ImageCanTakeChanges(entry, bytes)) {
        save_path = entry;
    } else if (config_floppy.RememberChanges != 0) {
        save_path = emu_floppy_working_copy_path(entry, image_crc, 0);
        working_copy = true;
    }
    // Both drives writing to one file would overwrite each other's changes. An empty save_path
    // passes.
    if (PathInOtherDrive(drive, save_path) >= 0) {
        Log::Print("ERROR [%s:%d] Floppy drive %d is using %s", kSource, __LINE__, other + 1, save_path.c_str());
        return false;
    }
    // Re-inserting the drive's own disk keeps the lock it already holds.
    std::string lock_path;
    // The path must not be empty: two disks without a save file share no lock.
    bool own_lock = !save_path.empty() && floppy_state[drive].save_path == save_path;
    if (own_lock) {
        lock_path = floppy_state[drive].lock_path;
    } else if (!LockSavePath(save_path, lock_path)) {
        return false;
    }

    std::vector<uint8_t> content = bytes;
    if (working_copy) {
        std::vector<uint8_t> copy;
        // A copy that is missing, too large or not D77 is ignored, and the disk starts from the
        // image itself.
        if (ReadFileBytes(save_path, kFloppyFileLimit, copy) && IsD77Image(copy.data(), copy.size())) {
            Log::Print("Loading floppy working copy: %s", save_path.c_str());
            content.swap(copy);
        }
    }
    // With RememberChanges 0 the disk goes in protected whatever the drive's own switch says,
    // which matches its empty save_path.
    bool protect = config_floppy.RememberChanges == 0 ||
                   (drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected);
    // The core gets the contents to use and also the untouched image bytes, with the checksum of
    // the latter. With a working copy the two differ.
    if (!emu_core->InsertFloppy(drive, content.data(), content.size(), protect, image_crc, bytes.data(),
                                bytes.size())) {
        Log::Print("ERROR [%s:%d] Unable to insert floppy image: %s", kSource, __LINE__, path);
        // Only a lock taken by this call is given back. One held before still belongs to the disk
        // that stays in the drive.
        if (!own_lock && !lock_path.empty()) ReleaseLockFile(lock_path);
        return false;
    }
    FloppyDriveState& st = floppy_state[drive];
    // The old disk's lock goes before its record is overwritten, as the record holds the only name
    // to release it by. A lock kept from before is carried over in lock_path.
    if (!own_lock) ReleaseDriveLock(st);
    st = FloppyDriveState();
    st.lock_path = lock_path;
    st.image_path = entry;
    st.save_path = save_path;
    st.image_crc = image_crc;
    // Read after the insert, so auto-save compares later writes with the new disk's count.
    st.last_write_count = disk->write_count;
    emu_recent_push(config_floppy.Recent, kRecentCount, entry);
    Log::Print("Floppy %d: %s", drive + 1, path);
    return true;
}

// If the changes cannot be saved the disk stays in the drive and false comes back; discard_changes
// skips the save and loses them.
bool emu_floppy_eject(int drive, bool discard_changes) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    if (disk->present && disk->dirty && !discard_changes && !emu_floppy_save_changes(drive, true)) return false;
    emu_core->EjectFloppy(drive);
    emu_floppy_clear_drive_state(drive);
    return true;
}

void emu_floppy_eject_absent_drives() {
    if (!emu_core || !emu_core->FloppyView()) return;
    // A running machine has the drives it was started with; otherwise the pending configuration
    // counts.
    bool powered = emu_core->powered && emu_media_loading == 0;
    int count = (int)(powered ? emu_core->running_config.floppy_drives : emu_core->pending_config.floppy_drives);
    // Drives from the count upwards do not exist. A count of 1 ejects only the second drive's
    // disk, 0 both, and a negative count is treated as 0. A disk that cannot be saved is logged
    // and stays.
    for (int d = count < 0 ? 0 : count; d < 2; ++d) {
        if (!DiskOf(d)->present) continue;
        if (!emu_floppy_eject(d, false))
            Log::Print("ERROR [%s:%d] Unable to save the disk in floppy drive %d", kSource, __LINE__, d + 1);
    }
}

// Writes the disk to a new file and makes that file the drive's image and its save file, so later
// changes go there and not to the old one.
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
    // Saving onto the current save file keeps its lock. By file identity, so another spelling of
    // the path does not make the drive refuse its own lock.
    bool new_lock = !SameHostFile(target, st.save_path);
    if (new_lock && !LockSavePath(target, lock_path)) return false;
    if (!WriteImage(*disk, target, true)) {
        if (new_lock && !lock_path.empty()) ReleaseLockFile(lock_path);
        return false;
    }
    // The old lock is held until the new file is written. On failure the drive still owns its
    // former save file.
    if (new_lock) ReleaseDriveLock(st);
    st.lock_path = lock_path;
    st.image_path = st.save_path = target;
    // The disk has a file of its own now, so its write protection may be lifted again.
    st.read_only_source = false;
    emu_core->MarkFloppySaved(drive);
    emu_recent_push(config_floppy.Recent, kRecentCount, target);
    return true;
}

bool emu_floppy_save_all() {
    if (!emu_core) return true;
    bool ok = emu_floppy_save_changes(0, true);
    // The save comes before `ok` in the expression, so the second disk is written even when the
    // first failed.
    ok = emu_floppy_save_changes(1, true) && ok;
    return ok;
}

bool emu_floppy_set_write_protect(int drive, bool on) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !disk->present) return false;
    // Only lifting the protection is refused; setting it is allowed for such a disk too.
    if (!on && floppy_state[drive].read_only_source) return false;
    emu_core->SetFloppyWriteProtect(drive, on);
    (drive == 0 ? config_floppy.Drive1WriteProtected : config_floppy.Drive2WriteProtected) = on;
    return true;
}

// Disks, records and protection switches change places together, so each disk keeps its save file
// and its lock. Locks belong to paths, not drives, and need no renewal.
bool emu_floppy_swap() {
    if (!emu_core || !emu_core->FloppyView()) return false;
    emu_core->SwapFloppies();
    std::swap(floppy_state[0], floppy_state[1]);
    std::swap(config_floppy.Drive1WriteProtected, config_floppy.Drive2WriteProtected);
    return true;
}

// An empty drive is a success with info at its defaults. False means only that the core gave no
// view of the drive.
bool emu_floppy_get_drive_info(int drive, FloppyDriveInfo& info) {
    info = FloppyDriveInfo();
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk) return false;
    if (!disk->present) return true;
    const FloppyDriveState& st = floppy_state[drive];
    info.present = 1;
    info.write_protected = disk->write_protected;
    info.changed = disk->dirty;
    info.read_only_source = st.read_only_source;
    info.disk_count = 1;
    info.current_disk = 0;
    CopyBounded(info.image_path, st.image_path.c_str(), sizeof info.image_path);
    CopyBounded(info.save_path, st.save_path.c_str(), sizeof info.save_path);
    return true;
}

// Called by emu_update once per completed frame, so the wait is counted in frames and stands still
// while the machine does.
void emu_floppy_auto_save(int drive) {
    const FloppyDisk* disk = DiskOf(drive);
    if (!disk || !disk->present) return;
    FloppyDriveState& st = floppy_state[drive];
    if (st.save_path.empty()) return;
    // Each write starts the wait again, so a disk is saved after the guest has left it alone for a
    // while and not in the middle of a series of writes.
    if (disk->write_count != st.last_write_count) {
        st.last_write_count = disk->write_count;
        st.idle_frames = 0;
        return;
    }
    // An unchanged disk returns before the increment, so only quiet frames with unsaved changes
    // count. The save comes on the frame where idle_frames reaches kFloppyAutoSaveFrames.
    if (!disk->dirty || ++st.idle_frames < kFloppyAutoSaveFrames) return;
    st.idle_frames = 0;
    // A failed save is tried again after another full wait. Only the first failure in a row is
    // logged; a success clears save_failed, so a later failure is reported again.
    if (emu_floppy_save_changes(drive, !st.save_failed)) {
        st.save_failed = false;
    } else if (!st.save_failed) {
        st.save_failed = true;
        Log::Print("ERROR [%s:%d] Unable to save the floppy %d changes to %s", kSource, __LINE__, drive + 1,
                   st.save_path.c_str());
    }
}
