/*
 * Presents a disk as numbered 512-byte sectors over one of three backings: a plain file, a CHD
 * read through libchdr, or a folder disk with a journal. Reads look through layers, the
 * speculative one first, then the overlay of changed sectors, then the backing. For file and CHD
 * disks, writes collect in the overlay until Flush, which first makes a pending working copy if
 * there is one; a folder disk's journal takes them at once. Each real change gets a rising
 * position with an undo record, so RestoreState can move the content back and forth between saved
 * states.
 */
#include "drive/hard_disk_image.h"

#include <chd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "cdrom/chd_core_file.h"
#include "drive/fat_image.h"
#include "drive/folder_disk.h"
#include "base/host_files.h"
#include "base/temp_list.h"
#include "base/log.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

const char* const kModule = "hard_disk_image";
// The largest CHD hunk we decompress into: the header is outside input, and
// real hard disk CHDs use a few KB.
constexpr uint32_t kMaxChdHunkBytes = 1u << 20;
// The most hunks a CHD may have when its file is smaller than libchdr's own
// bound (a hunk count / 8 bytes): 48 MB of hunk map, a 16 GB disk in 4 KB
// hunks.
constexpr uint64_t kMaxDenseMapHunks = 4ull << 20;

// A null stream gives -1, so callers can pass on a failed open and reject it with the same size
// check that refuses short files.
int64_t FileSize(Stream* f) { return f ? f->Size() : -1; }

bool ReadAt(Stream* f, uint64_t offset, void* buffer, size_t n) {
    return f && f->ReadAt(int64_t(offset), buffer, int64_t(n));
}

// Moves the stream's own position, and a short write counts as failure: part of a sector may then
// already be in the file.
bool WriteAt(Stream* f, uint64_t offset, const void* buffer, size_t n) {
    if (!f || !f->IsValid() || !f->Seek(int64_t(offset))) return false;
    return f->Write(buffer, int64_t(n)) == int64_t(n);
}

// A file counts as existing when it can be opened for reading.
bool FileExists(const std::string& p) {
    Stream* f = OpenFileStream(p.c_str(), false);
    if (!f) return false;
    delete f;
    return true;
}

// Gives -1 for a file that can't be opened, which falls below each minimum size the callers test
// for.
int64_t SizeOfFile(const char* path) {
    Stream* f = OpenFileStream(path, false);
    int64_t size = FileSize(f);
    delete f;
    return size;
}

uint64_t g_image_counter = 0;

// A writable disk belongs to one process: two running copies writing the
// same file would each overwrite the other's sectors. The lock is a sibling
// file holding the owner's id, named after the file's real path so another
// spelling of it meets the same lock. Within this process several images
// may share one (a re-attach opens the new image before the old one closes),
// so the lock is counted and goes with the last of them. Images are also
// opened on worker threads (a disk prepared while the machine runs).
std::mutex g_lock_mutex;
// Guarded by g_lock_mutex and shared by all images: TakeDiskLock sets it, Open clears it before
// trying a new disk.
std::string g_in_use_message;
// Lock file path to the number of images in this process that use it. An entry exists only while
// its count is at least 1, and TakeDiskLock looks here first so a second image doesn't meet its
// own process's lock file as a foreign one.
std::map<std::string, int> g_lock_users;

// weakly_canonical also resolves a path whose last parts don't exist yet, which a pending working
// copy needs. If it fails, the path is used as spelled.
std::string LockPathOf(const std::string& file) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(file, ec);
    return (ec ? file : real.string()) + ".lock";
}

// False, with the reason in g_in_use_message, when a running process holds
// the lock; a lock that cannot be made at all (a read-only folder) does not
// stop the disk.
bool TakeDiskLock(const std::string& file, std::string& lock_path) {
    std::lock_guard<std::mutex> hold(g_lock_mutex);
    // An empty lock_path with a true result means the disk goes on without a lock; ReleaseDiskLock
    // then has nothing to give back.
    lock_path.clear();
    const std::string lock = LockPathOf(file);
    auto user = g_lock_users.find(lock);
    if (user != g_lock_users.end()) {
        ++user->second;
        lock_path = lock;
        return true;
    }
    // The lock never makes a folder: a working copy's folder is made (or
    // found missing) only when the copy is written.
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(lock).parent_path(), ec)) return true;
    if (TakeLockFile(lock)) {
        g_lock_users[lock] = 1;
        lock_path = lock;
        return true;
    }
    // Not takeable with no running owner: a read-only folder.
    if (!IsLockFileHeld(lock)) return true;
    g_in_use_message =
        FormatString("in use by another Korvane, process %llu (lock %s): both writing to %s would corrupt it",
                     (unsigned long long)LockFileOwner(lock.c_str()), lock.c_str(), file.c_str());
    Log::Print("ERROR [%s:%d] Hard disk refused: %s", kModule, __LINE__, g_in_use_message.c_str());
    return false;
}

// Drops one use. With two images on one lock the count goes 2, 1 and the file stays; the second
// release reaches 0 and removes it. Clearing lock_path makes a repeated call do nothing.
void ReleaseDiskLock(std::string& lock_path) {
    if (lock_path.empty()) return;
    std::lock_guard<std::mutex> hold(g_lock_mutex);
    auto user = g_lock_users.find(lock_path);
    if (user != g_lock_users.end() && --user->second <= 0) {
        g_lock_users.erase(user);
        ReleaseLockFile(lock_path);
    }
    lock_path.clear();
}

}  // namespace

// Uses the steady clock, so a change of the host's date neither hurries nor delays a flush. Only
// differences between two values mean anything.
int64_t HardDiskImage::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The seconds sit above the low 20 bits, which the counter fills: at second 1000 the third image
// gets 1000 * 1048576 + 3 = 1048576003. The counter starts at 1, and RestoreState relies on 0
// meaning that no base is set.
uint64_t HardDiskImage::MakeImageId() {
    ++g_image_counter;
    return uint64_t(std::time(nullptr)) * 1048576ull + g_image_counter;
}

HardDiskImage::HardDiskImage() = default;

// Close leaves the image open when its changes can't be flushed; here there is no later try, so
// the changes are given up and the file, CHD and lock are still released.
HardDiskImage::~HardDiskImage() {
    if (!Close()) CloseDiscarding();
}

// Returns the fields to those of a closed image. It frees no file, CHD or lock, so CloseDiscarding
// does that first. Positions restart with 0 as the content at opening and 1 as the number of the
// first change.
void HardDiskImage::ResetFields() {
    folder_disk = nullptr;
    path.clear();
    file_name.clear();
    pending_working_copy.clear();
    sector_count = 0;
    heads = 0;
    sectors_per_track = 0;
    write_protected = false;
    overlay_index.clear();
    overlay_data.clear();
    overlay_count = 0;
    backing_unsynced = false;
    flush_error_reported = false;
    image_id = 0;
    next_position = 1;
    current_position = 0;
    base_id = 0;
    base_position = 0;
    restored_from_base = false;
    oldest_position = 0;
    flushed_position = 0;
    undo_ring.clear();
    undo_start = 0;
    undo_count = 0;
    redo_stack.clear();
    backing_path.clear();
    backing_device = backing_inode = 0;
    backing_identity = false;
    flush_error.clear();
    oldest_change_ms = -1;
}

// False means that the flush failed: the image stays open with its changes in memory, and Open and
// OpenFolder then refuse to replace it.
bool HardDiskImage::Close() {
    if ((overlay_count > 0 || backing_unsynced) && IsOpen() && !Flush()) return false;
    CloseDiscarding();
    return true;
}

// The file is closed before the lock is released, so another process that takes the lock doesn't
// meet a stream still open here. A folder disk is only forgotten, not deleted: it belongs to the
// caller.
void HardDiskImage::CloseDiscarding() {
    if (overlay_count > 0 && IsOpen())
        Log::Print("ERROR [%s:%d] Hard disk image %s closed, %u changed sectors are lost", kModule, __LINE__,
                   path.c_str(), overlay_count);
    delete file;
    file = nullptr;
    CloseChd();
    ReleaseDiskLock(lock_path);
    ResetFields();
}

std::string HardDiskInUseMessage() {
    std::lock_guard<std::mutex> hold(g_lock_mutex);
    return g_in_use_message;
}

void ClearHardDiskInUseMessage() {
    std::lock_guard<std::mutex> hold(g_lock_mutex);
    g_in_use_message.clear();
}

// The last step of Open, once the file that will take the writes is settled: the pending working
// copy if there is one, otherwise the backing file. A write-protected disk needs no lock. A
// refusal closes the image again, with the reason left for HardDiskInUseMessage.
bool HardDiskImage::LockWritable() {
    if (write_protected) return true;
    const std::string& target = pending_working_copy.empty() ? backing_path : pending_working_copy;
    if (target.empty() || TakeDiskLock(target, lock_path)) return true;
    CloseDiscarding();
    return false;
}

// The CHD is closed before its file interface goes, because libchdr reads through that interface.
// The cached hunk is dropped with its buffer, or a later CHD could be answered from this one's
// data.
void HardDiskImage::CloseChd() {
    if (chd) chd_close(chd);
    chd = nullptr;
    chd_file_interface.reset();
    hunk_buffer.clear();
    hunk_buffer.shrink_to_fit();
    cached_hunk = -1;
}

// Reads the footer in the last 512 bytes of a fixed VHD. The footer isn't part of the disk, so a
// file of 1049088 bytes is 2049 blocks and gives 2048 sectors; 1024 bytes is the least, one sector
// and the footer. The output pointers may be null and are written only on success.
bool CheckVhdFooter(const char* path, uint32_t* sector_count, uint32_t* heads, uint32_t* sectors_per_track) {
    Stream* f = path ? OpenFileStream(path, false) : nullptr;
    int64_t size = FileSize(f);
    uint8_t footer[512];
    bool ok =
        f && size >= 1024 && ReadAt(f, uint64_t(size) - 512, footer, 512) && std::memcmp(footer, "conectix", 8) == 0;
    delete f;
    if (!ok) {
        Log::Print("ERROR [%s:%d] Invalid VHD image %s", kModule, __LINE__, path ? path : "");
        return false;
    }
    // VHD fields are big-endian; type 2 is a fixed disk, whose sectors lie in the file in plain
    // order and can be read by offset alone.
    uint32_t type = uint32_t(footer[60]) << 24 | uint32_t(footer[61]) << 16 | uint32_t(footer[62]) << 8 | footer[63];
    if (type != 2) {
        Log::Print("ERROR [%s:%d] Only fixed VHD images are supported: %s", kModule, __LINE__, path);
        return false;
    }
    uint64_t count = uint64_t(size) / 512 - 1;
    if (sector_count) *sector_count = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFull));
    if (heads) *heads = footer[58];
    if (sectors_per_track) *sectors_per_track = footer[59];
    return true;
}

// Opens a CHD and accepts it only if it has hard disk metadata with 512-byte sectors. On success
// the caller must chd_close the result and keep file alive until then, since libchdr reads through
// it. On failure the result is null and error holds the libchdr code. The sector count may be
// skipped with null; heads and sectors_per_track are filled only when both are given.
_chd_file* ParseChdDiskGeometry(const char* path, ChdCoreFile& file, uint32_t* sector_count, int* error,
                                uint32_t* heads, uint32_t* sectors_per_track) {
    delete file.stream;
    file.stream = path ? OpenFileStream(path, false) : nullptr;
    chd_error code = CHDERR_FILE_NOT_FOUND;
    chd_file* chd = nullptr;
    // libchdr sizes its hunk map and buffers from the header, so an outside
    // file's sizes are checked on the raw header before it opens the file.
    uint32_t raw_hunk_bytes = 0;
    uint64_t raw_hunk_count = 0;
    // Hunks must hold whole sectors, and their number may not exceed what the largest supported
    // disk needs, plus one for rounding. If the raw sizes can't be read at all, libchdr gets the
    // file and decides.
    if (file.stream && file.ReadHunkSizes(&raw_hunk_bytes, &raw_hunk_count) &&
        (raw_hunk_bytes == 0 || raw_hunk_bytes % 512 != 0 || raw_hunk_bytes > kMaxChdHunkBytes ||
         raw_hunk_count > HARD_DISK_MAX_SECTORS * 512 / raw_hunk_bytes + 1))
        code = CHDERR_INVALID_DATA;
    else if (file.stream) {
        // A nearly blank disk's CHD can be smaller than libchdr expects of
        // its hunk count; its map is allowed up to kMaxDenseMapHunks.
        file.AllowDenseMap(raw_hunk_count, kMaxDenseMapHunks);
        code = chd_open_core_file(&file.file, CHD_OPEN_READ, nullptr, &chd);
    }
    if (code == CHDERR_NONE) {
        const chd_header* header = chd_get_header(chd);
        // At most 255 bytes are read into 256 zeroed ones, so the text handed to sscanf always
        // ends in a zero.
        char text[256] = {};
        uint32_t length = 0, tag = 0;
        uint8_t flags = 0;
        int cylinders = 0, head_count = 0, sectors = 0, bytes_per_sector = 0;
        bool ok = header &&
                  chd_get_metadata(chd, HARD_DISK_METADATA_TAG, 0, text, 255, &length, &tag, &flags) == CHDERR_NONE &&
                  std::sscanf(text, "CYLS:%d,HEADS:%d,SECS:%d,BPS:%d", &cylinders, &head_count, &sectors,
                              &bytes_per_sector) == 4 &&
                  bytes_per_sector == 512 && cylinders > 0 && head_count > 0 && sectors > 0 && header->hunkbytes != 0 &&
                  header->hunkbytes % 512 == 0 && header->hunkbytes <= kMaxChdHunkBytes;
        uint64_t count = 0;
        if (ok) {
            // The smaller of geometry and data wins, so no sector lies beyond the CHD's data.
            // CYLS:100,HEADS:16,SECS:63 gives 100800 sectors, but with logicalbytes of 51200000
            // the disk has 100000.
            count = std::min<uint64_t>(uint64_t(cylinders) * uint64_t(head_count) * uint64_t(sectors),
                                       header->logicalbytes / 512);
            ok = count >= 1 && count <= HARD_DISK_MAX_SECTORS;
        }
        if (ok) {
            if (sector_count) *sector_count = uint32_t(count);
            if (heads && sectors_per_track) {
                *heads = uint32_t(head_count);
                *sectors_per_track = uint32_t(sectors);
            }
        } else {
            chd_close(chd);
            chd = nullptr;
            code = CHDERR_INVALID_DATA;
        }
    }
    if (error) *error = int(code);
    return chd;
}

// True only for a CHD that passes all the checks of ParseChdDiskGeometry, so a CD-ROM's CHD is
// turned down. The id is the first four SHA-1 bytes of the header, the first one highest, or 0
// without a header.
bool IsChdHardDisk(const char* path, uint32_t* id) {
    if (!path) return false;
    ChdCoreFile file;
    chd_file* chd = ParseChdDiskGeometry(path, file, nullptr, nullptr, nullptr, nullptr);
    if (!chd) return false;
    if (id) {
        const chd_header* header = chd_get_header(chd);
        *id = header ? uint32_t(header->sha1[0]) << 24 | uint32_t(header->sha1[1]) << 16 |
                           uint32_t(header->sha1[2]) << 8 | header->sha1[3]
                     : 0;
    }
    chd_close(chd);
    return true;
}

// Decompresses a hunk only when the sector leaves the cached one, so reads in order cost one
// chd_read per hunk. With 4096-byte hunks there are 8 sectors in each: sector 19 is in hunk 2, at
// index 3.
bool HardDiskImage::ReadChdSectors(uint32_t first, uint8_t* buffer, uint32_t count) {
    const chd_header* header = chd ? chd_get_header(chd) : nullptr;
    const uint32_t per_hunk = uint32_t(hunk_buffer.size() / 512);
    if (!header || per_hunk == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sector = uint64_t(first) + i;
        const uint64_t hunk = sector / per_hunk;
        if (int64_t(hunk) != cached_hunk) {
            if (hunk >= header->totalhunks || chd_read(chd, uint32_t(hunk), hunk_buffer.data()) != CHDERR_NONE) {
                // A failed read may have overwritten part of the buffer, so it no longer counts as
                // the hunk it held before.
                cached_hunk = -1;
                return false;
            }
            cached_hunk = int64_t(hunk);
        }
        std::memcpy(buffer + size_t(i) * 512, &hunk_buffer[size_t(sector % per_hunk) * 512], 512);
    }
    return true;
}

// Picks the backing in this order: an existing working copy, the CHD, then the image file itself.
// With a working copy path but no such file yet, a writable disk reads from the source and keeps
// its changes in the overlay until the first flush makes the copy. A failure after the old image
// was closed leaves this one closed.
bool HardDiskImage::Open(const char* image_path, bool write_protect, const char* working_copy_path) {
    // Cleared first, so that an earlier refusal isn't reported as the reason for a failure of this
    // open.
    ClearHardDiskInUseMessage();
    if (!Close()) return false;
    if (!image_path || !*image_path) return false;
    bool writable = !write_protect;
    bool have_wc = working_copy_path && *working_copy_path;
    bool wc_open = false;
    std::string source(image_path);

    if (have_wc) {
        // An existing working copy holds the earlier changes and takes the place of the source for
        // all reads. Only a writable open plans a new one; a read-only open without a copy falls
        // back to the source.
        file = OpenFileStream(working_copy_path, writable);
        if (file) {
            wc_open = true;
            Log::Print("Hard disk working copy %s", working_copy_path);
        } else if (writable) {
            pending_working_copy = working_copy_path;
        }
    }

    bool protect = write_protect;
    if (!wc_open && EndsWithNoCase(image_path, ".chd")) {
        // Read through libchdr until the first flush makes the working copy;
        // without a working copy the disk takes no writes at all.
        chd_file_interface = std::make_unique<ChdCoreFile>();
        int error = 0;
        chd = ParseChdDiskGeometry(image_path, *chd_file_interface, &sector_count, &error, &heads, &sectors_per_track);
        if (!chd) {
            Log::Print("ERROR [%s:%d] Unable to open hard disk CHD %s: %s", kModule, __LINE__, image_path,
                       chd_error_string(chd_error(error)));
            CloseDiscarding();
            return false;
        }
        // The size was checked when the CHD was parsed, so this allocation is bounded and holds a
        // whole number of sectors.
        hunk_buffer.assign(chd_get_header(chd)->hunkbytes, 0);
        cached_hunk = -1;
        write_protected = !(writable && !pending_working_copy.empty());
        path = source;
        backing_path = source;
        image_id = MakeImageId();
        file_name = FileNameOf(path);
        return LockWritable();
    }
    if (!wc_open) {
        // With a working copy planned, the source is never opened for writing. Without one, a
        // source that opens only for reading makes the disk write-protected; with one, the guest
        // can still write, since its sectors go to the copy.
        if (writable && !have_wc) file = OpenFileStream(image_path, true);
        if (!file) {
            file = OpenFileStream(image_path, false);
            protect = !(writable && have_wc);
        }
        if (!file) {
            Log::Print("ERROR [%s:%d] Unable to open hard disk image %s", kModule, __LINE__, image_path);
            CloseDiscarding();
            return false;
        }
    }

    int64_t size = FileSize(file);
    if (size < 512 || !file->IsOpen()) {
        Log::Print("ERROR [%s:%d] Invalid hard disk image %s", kModule, __LINE__, image_path);
        CloseDiscarding();
        return false;
    }
    if (size % 512)
        Log::Print("Hard disk image %s is not a whole number of 512 byte sectors, the last %d bytes are ignored",
                   image_path, int(size % 512));
    // Checked before the count is narrowed to 32 bits, where a larger disk would wrap to a small
    // one.
    if (uint64_t(size) / 512 > HARD_DISK_MAX_SECTORS) {
        Log::Print("ERROR [%s:%d] Hard disk image %s is larger than 2 TiB, the largest disk supported", kModule,
                   __LINE__, image_path);
        CloseDiscarding();
        return false;
    }
    sector_count = uint32_t(uint64_t(size) / 512);
    if (wc_open) protect = write_protect;

    // A working copy that belongs to another or a changed image would mix two disks, so its sector
    // count must equal the source's. A copy holds sectors only: the copy of a 1049088-byte VHD has
    // 1048576 bytes, both 2048 sectors.
    if (wc_open) {
        bool ok = false;
        uint32_t source_count = 0;
        if (EndsWithNoCase(image_path, ".chd")) {
            // The copy was made from this CHD: its geometry stays the CHD's.
            ChdCoreFile probe;
            if (chd_file* source_chd =
                    ParseChdDiskGeometry(image_path, probe, &source_count, nullptr, &heads, &sectors_per_track)) {
                chd_close(source_chd);
                ok = true;
            }
        } else if (EndsWithNoCase(image_path, ".vhd")) {
            ok = CheckVhdFooter(image_path, &source_count, nullptr, nullptr);
        } else {
            int64_t ssize = SizeOfFile(image_path);
            if (ssize >= 512) {
                ok = true;
                source_count = uint32_t(std::min<uint64_t>(uint64_t(ssize) / 512, 0xFFFFFFFFull));
            }
        }
        if (!ok || source_count != sector_count) {
            Log::Print("ERROR [%s:%d] Hard disk working copy %s doesn't match %s", kModule, __LINE__, working_copy_path,
                       image_path);
            CloseDiscarding();
            return false;
        }
    }

    // Until here the count of a VHD opened directly includes its footer. The footer's own reading
    // replaces it, so the guest can't reach or overwrite that last block, and supplies the
    // geometry.
    if (EndsWithNoCase(image_path, ".vhd")) {
        if (!CheckVhdFooter(image_path, &sector_count, &heads, &sectors_per_track)) {
            CloseDiscarding();
            return false;
        }
    }

    write_protected = protect;
    path = source;
    // Remembers the file that is really open, not the name the user chose, because Flush checks
    // and names that file.
    RememberBacking(wc_open ? std::string(working_copy_path) : source);
    image_id = MakeImageId();
    file_name = FileNameOf(path);
    return LockWritable();
}

// Attaches a folder disk, which the caller owns and must keep alive while this image is open. No
// lock file is taken here and no working copy is involved: writes go to the folder disk's journal.
bool HardDiskImage::OpenFolder(FolderDisk* disk) {
    if (!Close()) return false;
    if (!disk || disk->SectorCount() == 0) return false;
    folder_disk = disk;
    sector_count = disk->SectorCount();
    path = disk->gamePath;
    file_name = FileNameOf(path);
    write_protected = false;
    image_id = MakeImageId();
    return true;
}

// Reads below all layers. The order matters: a CHD is preferred over file, so
// CreatePendingWorkingCopy must close the CHD before its new copy is read. On failure the buffer's
// content can't be relied on.
bool HardDiskImage::ReadBackingSector(uint32_t first, uint8_t* buffer, uint32_t count) {
    if (folder_disk) return buffer && folder_disk->ReadSectors(first, buffer, count);
    if (chd) return buffer && ReadChdSectors(first, buffer, count);
    if (!file || !buffer) return false;
    return ReadAt(file, uint64_t(first) * 512, buffer, size_t(count) * 512);
}

// Keeps the open file's device and inode so Flush can tell whether the path still leads to it.
// Without an identity, Flush skips that check.
void HardDiskImage::RememberBacking(const std::string& file_path) {
    backing_path = file_path;
    auto* stream = dynamic_cast<FileStream*>(file);
    backing_identity = stream != nullptr && stream->Identity(backing_device, backing_inode);
}

// Slots count from 1, so 0 can mean that the sector isn't in the overlay; slot 3 has its data at
// byte 1024.
uint32_t HardDiskImage::OverlaySlot(uint32_t sector) const {
    auto it = overlay_index.find(sector);
    return it == overlay_index.end() ? 0 : it->second;
}

// The age counts from the oldest unflushed change, not the latest, so a guest that writes without
// pause can't put the flush off for ever.
bool HardDiskImage::FlushDue(int64_t now_ms) const {
    return (overlay_count > 0 || backing_unsynced) && oldest_change_ms >= 0 &&
           now_ms - oldest_change_ms >= HARD_DISK_MAX_CHANGE_AGE_MS;
}

// Starts a trial run: until DropSpeculation, reads see the new writes, but they reach neither the
// overlay, the undo ring nor the backing. Any earlier trial is dropped first.
bool HardDiskImage::BeginSpeculation() {
    DropSpeculation();
    if (!IsOpen()) return false;
    speculating = true;
    return true;
}

void HardDiskImage::DropSpeculation() {
    speculating = false;
    speculative_index.clear();
    speculative_data.clear();
}

bool HardDiskImage::ReadSector(uint32_t sector, uint8_t* buffer) {
    if (!IsOpen() || sector >= sector_count) return false;
    if (const uint8_t* layered = LayeredSector(sector)) {
        std::memcpy(buffer, layered, 512);
        return true;
    }
    return ReadBackingSector(sector, buffer, 1);
}

// Returns memory inside one of the layers, or null when the sector must come from the backing. The
// pointer is good only until the next write, which may grow and move the vector.
const uint8_t* HardDiskImage::LayeredSector(uint32_t sector) const {
    if (speculating) {
        auto it = speculative_index.find(sector);
        if (it != speculative_index.end()) return &speculative_data[size_t(it->second - 1) * 512];
    }
    if (uint32_t slot = OverlaySlot(sector)) return &overlay_data[size_t(slot - 1) * 512];
    return nullptr;
}

// Returns how many sectors from the start are good, clipped to the end of the disk. Neighbouring
// sectors from the backing are read together: of five with only the third in a layer, the first
// two are one read and the last two another.
uint32_t HardDiskImage::ReadSectors(uint32_t first, uint8_t* buffer, uint32_t count) {
    if (!IsOpen() || first >= sector_count) return 0;
    const uint32_t n = std::min(count, sector_count - first);
    // Sectors [i - run, i) wait to be read from the backing in one call.
    uint32_t run = 0;
    // One turn past the last sector, so that a run reaching the end is read too.
    for (uint32_t i = 0; i <= n; ++i) {
        const uint8_t* layered = i < n ? LayeredSector(first + i) : nullptr;
        if (i < n && !layered) {
            ++run;
            continue;
        }
        if (run) {
            const uint32_t from = i - run;
            // A run that fails goes again sector by sector to find the
            // first that can't be read.
            if (!ReadBackingSector(first + from, buffer + size_t(from) * 512, run))
                for (uint32_t k = from; k < i; ++k)
                    if (!ReadBackingSector(first + k, buffer + size_t(k) * 512, 1)) return k;
            run = 0;
        }
        if (layered) std::memcpy(buffer + size_t(i) * 512, layered, 512);
    }
    return n;
}

// What a sector holds now, leaving out the speculative layer, so undo and redo records keep real
// content only. If it can't be read, out is zeroed and the result is false; the zeros mustn't be
// taken for the sector's data.
bool HardDiskImage::PresentContent(uint32_t sector, uint8_t* out) {
    if (uint32_t slot = OverlaySlot(sector)) {
        std::memcpy(out, &overlay_data[size_t(slot - 1) * 512], 512);
        return true;
    }
    if (ReadBackingSector(sector, out, 1)) return true;
    std::memset(out, 0, 512);
    return false;
}

// A sector keeps its slot when written again. overlay_count counts the slots handed out and
// matches the size of overlay_data; UndoTo may remove an index entry without giving its slot back,
// so it can exceed the number of sectors in the index.
void HardDiskImage::PutOverlaySector(uint32_t sector, const uint8_t* data) {
    uint32_t& slot = overlay_index[sector];
    if (!slot) {
        overlay_data.resize(overlay_data.size() + 512);
        ++overlay_count;
        slot = overlay_count;
    }
    std::memcpy(&overlay_data[size_t(slot - 1) * 512], data, 512);
    // Set by the first change only, so that it stays the age of the oldest one.
    if (oldest_change_ms < 0) oldest_change_ms = NowMs();
    ++write_count;
}

// Adds the content a sector had before the change that leads to position. valid is false when that
// content couldn't be read. Callers must pass rising positions, since UndoTo stops at the first
// record at or below its target.
void HardDiskImage::RecordUndo(uint32_t sector, const uint8_t* data, uint64_t position, bool valid) {
    if (undo_count == HARD_DISK_UNDO_CAPACITY) {
        // Losing a record loses the way to the content before it: when the record of position 1 is
        // dropped, position 0 is out of reach and 1 becomes the oldest state that can be restored.
        oldest_position = undo_ring[undo_start].position;
        undo_start = (undo_start + 1) % HARD_DISK_UNDO_CAPACITY;
        undo_count = HARD_DISK_UNDO_CAPACITY - 1;
    }
    uint32_t index = (undo_start + undo_count) % HARD_DISK_UNDO_CAPACITY;
    if (index == undo_ring.size()) {
        // The whole ring's room at once: growing it step by step copies every
        // record kept so far and faults the pages of each new copy in again,
        // all inside the guest's writes. Untouched room costs no memory.
        if (undo_ring.size() == undo_ring.capacity()) undo_ring.reserve(HARD_DISK_UNDO_CAPACITY);
        undo_ring.emplace_back();
    }
    UndoRecord& r = undo_ring[index];
    r.position = position;
    r.sector = sector;
    r.data_valid = valid;
    std::memcpy(r.data, data, 512);
    ++undo_count;
}

// False when the disk is closed or protected, the sector is outside it or the journal refuses. The
// undo record is taken from the content before the write, so it must be read before the new data
// is stored.
bool HardDiskImage::WriteSector(uint32_t sector, const uint8_t* data) {
    if (!IsOpen() || write_protected || sector >= sector_count) return false;
    if (speculating) {
        uint32_t& slot = speculative_index[sector];
        if (!slot) {
            speculative_data.resize(speculative_data.size() + 512);
            // The lookup above already added the entry, so the index's size is the new slot,
            // counted from 1.
            slot = static_cast<uint32_t>(speculative_index.size());
        }
        std::memcpy(&speculative_data[size_t(slot - 1) * 512], data, 512);
        return true;
    }
    uint8_t present[512];
    bool known = PresentContent(sector, present);
    // Writing what is already there makes no position and no undo record, and leaves a pending
    // redo intact. Unreadable content can't be compared, so such a write always goes through.
    if (known && std::memcmp(present, data, 512) == 0) return true;
    if (folder_disk) {
        // A folder disk's journal takes the sector now: one it can't keep
        // fails the guest's write instead of vanishing at a later flush.
        if (!folder_disk->WriteSector(sector, data)) return false;
        RecordUndo(sector, present, next_position, known);
        redo_stack.clear();
        current_position = next_position;
        // The journal already has the new data, so this position counts as flushed: UndoTo can't
        // get unknown old content back by just dropping an overlay entry.
        flushed_position = next_position;
        ++next_position;
        // A sector a state load put back in the overlay is read from there.
        if (uint32_t slot = OverlaySlot(sector)) std::memcpy(&overlay_data[size_t(slot - 1) * 512], data, 512);
        if (oldest_change_ms < 0) oldest_change_ms = NowMs();
        backing_unsynced = true;
        ++write_count;
        return true;
    }
    RecordUndo(sector, present, next_position, known);
    // A new write starts another course of changes, so the undone ones can't be reached any more.
    // Their positions aren't used again: after changes 1 to 3 and an undo to 1, the next write is
    // 4.
    redo_stack.clear();
    current_position = next_position;
    ++next_position;
    PutOverlaySector(sector, data);
    return true;
}

// Returns how many sectors from the start are stored, unchanged ones included. Only a folder disk
// gains from the block path, as its journal takes a run at once; the others go sector by sector.
// If the first three of eight sectors are unchanged, the next four changed and the journal keeps
// two of them, the result is 5.
uint32_t HardDiskImage::WriteSectors(uint32_t first, const uint8_t* data, uint32_t count) {
    if (!folder_disk || speculating || !IsOpen() || write_protected || first >= sector_count || count < 2) {
        for (uint32_t i = 0; i < count; ++i)
            if (!WriteSector(first + i, data + size_t(i) * 512)) return i;
        return count;
    }
    const uint32_t n = std::min(count, sector_count - first);
    // What the sectors hold before the write, read in one call: for the
    // undo ring, and to pass over the sectors the write leaves as they are.
    block_present.resize(size_t(n) * 512);
    block_known.assign(n, 1);
    uint8_t* const present = block_present.data();
    const bool backing = ReadBackingSector(first, present, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* const p = present + size_t(i) * 512;
        // The overlay lies above the backing, so its content replaces what was just read. If the
        // block read failed, each remaining sector is tried alone, and only those that fail are
        // marked unknown.
        if (uint32_t slot = OverlaySlot(first + i))
            std::memcpy(p, &overlay_data[size_t(slot - 1) * 512], 512);
        else if (!backing && !ReadBackingSector(first + i, p, 1)) {
            block_known[i] = 0;
            std::memset(p, 0, 512);
        }
    }
    for (uint32_t i = 0; i < n;) {
        if (block_known[i] && std::memcmp(present + size_t(i) * 512, data + size_t(i) * 512, 512) == 0) {
            ++i;
            continue;
        }
        // A run of changed sectors goes to the journal at once.
        uint32_t end = i + 1;
        while (end < n &&
               !(block_known[end] && std::memcmp(present + size_t(end) * 512, data + size_t(end) * 512, 512) == 0))
            ++end;
        const uint32_t kept = folder_disk->WriteSectors(first + i, data + size_t(i) * 512, end - i);
        // Only sectors the journal kept get a position and an undo record, in the same way as in
        // WriteSector, so a partly failed write can still be undone exactly.
        for (uint32_t k = i; k < i + kept; ++k) {
            const uint32_t sector = first + k;
            RecordUndo(sector, present + size_t(k) * 512, next_position, block_known[k] != 0);
            redo_stack.clear();
            current_position = next_position;
            flushed_position = next_position;
            ++next_position;
            if (uint32_t slot = OverlaySlot(sector))
                std::memcpy(&overlay_data[size_t(slot - 1) * 512], data + size_t(k) * 512, 512);
            if (oldest_change_ms < 0) oldest_change_ms = NowMs();
            backing_unsynced = true;
            ++write_count;
        }
        if (kept < end - i) return i + kept;
        i = end;
    }
    return n;
}

// Goes back to the content at target. The first loop only checks, from the newest record
// backwards, so a refusal changes nothing. After changes 1, 2 and 3, a target of 1 passes records
// 3 and 2 and stops at 1. After an undo to 1 and a new change 4, a target of 3 meets record 1
// without a match and is refused.
bool HardDiskImage::UndoTo(uint64_t target) {
    uint32_t passed = 0;
    bool stopped = false;
    for (uint32_t i = 0; i < undo_count; ++i) {
        const UndoRecord& r = undo_ring[(undo_start + undo_count - 1 - i) % HARD_DISK_UNDO_CAPACITY];
        if (r.position <= target) {
            if (r.position != target) return false;
            stopped = true;
            break;
        }
        // Unknown old content can be brought back only by uncovering the backing again, which
        // works only while no flush may have written over it.
        if (!r.data_valid && r.position <= flushed_position) return false;
        ++passed;
    }
    // With every record passed, the content is that of oldest_position; any other target has
    // already left the ring.
    if (!stopped && target != oldest_position) return false;

    bool record_redo = true;
    for (uint32_t i = 0; i < passed; ++i) {
        UndoRecord& r = undo_ring[(undo_start + undo_count - 1) % HARD_DISK_UNDO_CAPACITY];
        --undo_count;
        if (record_redo) {
            UndoRecord redo;
            redo.position = r.position;
            redo.sector = r.sector;
            redo.data_valid = true;
            // The content being undone is kept for RedoTo. If it can't be read, the redo chain
            // would have a gap, so all of it is dropped and the undo goes on without one.
            if (PresentContent(r.sector, redo.data)) {
                redo_stack.push_back(redo);
            } else {
                redo_stack.clear();
                record_redo = false;
            }
        }
        if (r.data_valid) {
            // Old content goes to the overlay rather than the backing, so a state load doesn't
            // write to the file; the next flush does.
            PutOverlaySector(r.sector, r.data);
        } else {
            overlay_index.erase(r.sector);
        }
    }
    current_position = target;
    return true;
}

// The stack has the nearest position at its back: after an undo from 3 to 1 it holds 3, then 2. A
// target of 3 replays 2 and then 3, while a target that isn't on the stack is refused before
// anything changes. Each step puts its undo record back under its old position, so the way back
// stays open.
bool HardDiskImage::RedoTo(uint64_t target) {
    size_t found = redo_stack.size();
    for (size_t i = redo_stack.size(); i-- > 0;) {
        if (redo_stack[i].position >= target) {
            found = i;
            break;
        }
    }
    if (found == redo_stack.size() || redo_stack[found].position != target) return false;
    while (redo_stack.size() > found) {
        UndoRecord r = redo_stack.back();
        redo_stack.pop_back();
        uint8_t present[512];
        bool known = PresentContent(r.sector, present);
        RecordUndo(r.sector, present, r.position, known);
        PutOverlaySector(r.sector, r.data);
    }
    current_position = target;
    return true;
}

// Moves the disk to the content a saved state was made with. The base pair stands for this image's
// position 0, its content when opened; any other state must carry this image's own id, since
// positions of different images can't be compared. Undo and redo change nothing when they refuse.
bool HardDiskImage::RestoreState(uint64_t id, uint64_t position) {
    if (!IsOpen()) return false;
    uint64_t target;
    bool from_base = false;
    if (base_id != 0 && id == base_id && position == base_position) {
        target = 0;
        from_base = true;
    } else {
        if (id != image_id) return false;
        target = position;
    }
    bool result;
    if (target == current_position)
        result = true;
    else if (target < current_position)
        result = UndoTo(target);
    else
        result = RedoTo(target);
    if (result && from_base) restored_from_base = true;
    return result;
}

bool HardDiskImage::WriteBackingSector(uint32_t sector, const uint8_t* data) {
    if (folder_disk) return folder_disk->WriteSector(sector, data);
    return WriteAt(file, uint64_t(sector) * 512, data, 512);
}

bool HardDiskImage::FlushBacking() { return folder_disk ? folder_disk->Flush() : file && file->Flush(); }

// Writes the disk as it stands now, overlay included, and leaves the image itself unchanged. An
// unreadable sector fails the whole copy unless the overlay has it.
bool HardDiskImage::WriteWholeImage(Stream* out) {
    if (!out) return false;
    bool ok = true;
    static const uint8_t zero[512] = {};
    // Writing the last sector first gives the file its full length, so the 1 MB chunks that hold
    // only zeros can be left out below and still read as zeros.
    if (sector_count == 0 || !WriteAt(out, uint64_t(sector_count - 1) * 512, zero, 512)) ok = false;
    std::vector<uint8_t> chunk(2048 * 512);
    for (uint32_t first = 0; ok && first < sector_count; first += 2048) {
        uint32_t n = std::min<uint32_t>(2048, sector_count - first);
        bool chunk_ok = ReadBackingSector(first, chunk.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t s = first + i;
            uint8_t* dst = &chunk[size_t(i) * 512];
            if (uint32_t slot = OverlaySlot(s)) {
                std::memcpy(dst, &overlay_data[size_t(slot - 1) * 512], 512);
            } else if (!chunk_ok && !ReadBackingSector(s, dst, 1)) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        size_t bytes = size_t(n) * 512;
        bool all_zero = std::all_of(chunk.begin(), chunk.begin() + bytes, [](uint8_t b) { return b == 0; });
        if (!all_zero && !WriteAt(out, uint64_t(first) * 512, chunk.data(), bytes)) ok = false;
    }
    // Flush makes the data durable before the caller moves the file into
    // place.
    if (!out->Flush()) ok = false;
    return ok;
}

// The whole disk goes to a temporary file beside the working copy, which is
// then moved to its name only while nothing exists there: an existing file
// is never overwritten, and a crash leaves no half-written copy behind under
// the name the next open would trust.
bool HardDiskImage::CreatePendingWorkingCopy() {
    std::string tmp;
    UnlistTemporaryOnExit unlist(tmp);
    FileStream* out = CreateUniqueTempStream(pending_working_copy.c_str(), tmp, true);
    bool written = WriteWholeImage(out);
    delete out;
    if (!written || !MoveFileNoReplace(tmp.c_str(), pending_working_copy.c_str())) {
        if (!tmp.empty()) DeleteFileUtf8(tmp.c_str());
        flush_error = "the working copy " + pending_working_copy + " could not be created";
        return false;
    }
    Stream* copy = OpenFileStream(pending_working_copy.c_str(), true);
    if (!copy) {
        flush_error = "the working copy " + pending_working_copy + " could not be opened";
        return false;
    }
    // The source stays open until the copy is complete and opened, so a failure up to here leaves
    // the disk readable as before.
    delete file;
    file = copy;
    CloseChd();
    RememberBacking(pending_working_copy);
    Log::Print("Hard disk working copy created: %s", pending_working_copy.c_str());
    pending_working_copy.clear();
    return true;
}

// Brings all changes to the backing and empties the overlay only when every step has succeeded.
// After a failure the changes stay in memory and flush_error says why. With nothing changed it
// returns true at once, so a working copy isn't made for a disk that was only read.
bool HardDiskImage::Flush() {
    if (!IsOpen() || (overlay_count == 0 && !backing_unsynced)) return true;
    flush_error.clear();
    bool ok = true;
    if (!pending_working_copy.empty()) {
        ok = CreatePendingWorkingCopy();
    } else if (!file && !folder_disk) {
        ok = false;
        flush_error = "the image has no file to write to";
    } else if (backing_identity && !PathNamesFile(backing_path.c_str(), backing_device, backing_inode)) {
        // The open file still takes writes, but nobody finds them: the name
        // now leads nowhere or to another file.
        ok = false;
        flush_error = "the image file " + backing_path + " was removed or replaced since it was opened";
    }

    // Set before the first write and also when the flush can't proceed: a flush that stops halfway
    // may already have replaced some sectors, so UndoTo must not count on the backing's old
    // content.
    flushed_position = next_position - 1;
    if (ok) {
        std::vector<std::pair<uint32_t, uint32_t>> sectors(overlay_index.begin(), overlay_index.end());
        // Sorted by sector, so the file is written from front to back instead of in hash order.
        std::sort(sectors.begin(), sectors.end());
        for (const auto& [sector, slot] : sectors) {
            if (!WriteBackingSector(sector, &overlay_data[size_t(slot - 1) * 512])) {
                ok = false;
                break;
            }
        }
        if (ok && !FlushBacking()) ok = false;
        if (!ok)
            flush_error = folder_disk ? "the journal of " + path + " could not be written"
                                      : "the image file " + backing_path + " could not be written";
    }
    if (ok) {
        overlay_index.clear();
        overlay_data.clear();
        overlay_count = 0;
        backing_unsynced = false;
        flush_error_reported = false;
        oldest_change_ms = -1;
        return true;
    }
    // Tried again once the changes have waited their time once more, not on
    // every frame.
    oldest_change_ms = NowMs();
    if (!flush_error_reported) {
        Log::Print("ERROR [%s:%d] Unable to write hard disk image %s, its changes stay in memory: %s", kModule,
                   __LINE__, path.c_str(), flush_error.c_str());
        flush_error_reported = true;
    }
    return false;
}

// Exports the current content to another file, replacing it only once the new one is complete. The
// open image keeps its backing, and its unflushed changes stay pending.
bool HardDiskImage::SaveAs(const char* target) {
    if (!IsOpen() || !target || !*target) return false;
    std::string tmp;
    UnlistTemporaryOnExit unlist(tmp);
    FileStream* out = CreateUniqueTempStream(target, tmp, true);
    bool ok = WriteWholeImage(out);
    delete out;
    if (ok && ReplaceFile(tmp.c_str(), target)) {
        Log::Print("Hard disk %s saved as %s", path.c_str(), target);
        return true;
    }
    if (!tmp.empty()) DeleteFileUtf8(tmp.c_str());
    Log::Print("ERROR [%s:%d] Unable to save the hard disk image %s", kModule, __LINE__, target);
    return false;
}

// Makes a new blank disk and never replaces a file. With fat16 it needs at least 34603008 bytes
// (33 MB), otherwise one sector; both are limited to 2 GB less one byte.
bool HardDiskImage::Create(const char* path, uint64_t size, bool fat16) {
    uint64_t minimum = fat16 ? 34603008ull : 512ull;
    if (!path || size < minimum || size > 0x7FFFFFFFull) return false;
    if (FileExists(path)) {
        Log::Print("ERROR [%s:%d] An existing hard disk image is never replaced: %s", kModule, __LINE__, path);
        return false;
    }
    if (fat16) {
        // A formatted disk: MBR, one FAT16 partition and an empty labelled root.
        if (FatImage().WriteImage(path, size, false)) return true;
        Log::Print("ERROR [%s:%d] Unable to create hard disk image %s", kModule, __LINE__, path);
        return false;
    }
    // "x": fail rather than truncate a file that appeared since the check.
    std::FILE* f = open_file_utf8(path, "wbx");
    if (!f) {
        Log::Print("ERROR [%s:%d] Unable to create hard disk image %s", kModule, __LINE__, path);
        return false;
    }
    static const uint8_t zero = 0;
    // One byte written at size - 1 gives the file its length: for 1048576 bytes the seek goes to
    // 1048575, and the part before it reads as zeros.
    bool ok = fseeko(f, off_t(size - 1), SEEK_SET) == 0 && std::fwrite(&zero, 1, 1, f) == 1;
    if (std::fflush(f) != 0) ok = false;
    // Buffered data may fail to reach the disk only here, so the result of fclose counts too; a
    // file that failed is deleted, as it was made by this call.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        DeleteFileUtf8(path);
        Log::Print("ERROR [%s:%d] Unable to create hard disk image %s", kModule, __LINE__, path);
    }
    return ok;
}

// Decides mostly by the name, but a CHD is opened, as it may hold a CD-ROM instead. The extensions
// .hdm and .img are also used for floppies, so these must be larger than 8388608 bytes; a file of
// exactly 8 MB, or one that can't be opened, is not a hard disk.
bool IsHardDiskImage(const char* path) {
    if (!path) return false;
    if (EndsWithNoCase(path, ".hdd") || EndsWithNoCase(path, ".vhd")) return true;
    size_t n = std::strlen(path);
    // Accepts the endings .h0 to .h3, in either case of the letter, with at least one character
    // before the dot.
    if (n >= 4 && path[n - 3] == '.' && (path[n - 2] == 'h' || path[n - 2] == 'H') && path[n - 1] >= '0' &&
        path[n - 1] <= '3')
        return true;
    if (EndsWithNoCase(path, ".chd")) return IsChdHardDisk(path, nullptr);
    if (EndsWithNoCase(path, ".hdm") || EndsWithNoCase(path, ".img")) {
        return SizeOfFile(path) > 8388608;
    }
    return false;
}
