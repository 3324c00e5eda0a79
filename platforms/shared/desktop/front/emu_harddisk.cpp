// Hard-disk front end: attaching, detaching and flushing the disks of the
// four IDE positions.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "front/config.h"
#include "dos/builtin_disk.h"
#include "drive/fat_image.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/host_files.h"
#include "base/stream.h"
#include "base/string_util.h"

// Every change of disk here follows one order: flush the disk now in the position, stop if that
// fails, hand the new disk to the core, and update the game mark, settings and recent list after
// the core accepts it. A position can have a queued change as well as an open image, and the
// lookups let the queued path win. Game images and folder disks are opened first, parked in
// file-level state and attached by a second call. The per-frame flush, the save-as check and the
// default-disk choice work over the same four positions. Failed flushes and default fallbacks are
// left as notices in the module state returned here, which is built on first use.
EmuHardDiskModule& emu_harddisk_module() {
    static EmuHardDiskModule state;
    return state;
}

namespace {

// Marks positions whose disk came with a game. Such a disk uses its prepared working copy, is
// re-attached without touching the settings, and is not replaced when the default disk changes. An
// ordinary attach or a detach clears the mark.
bool game_disk[4] = {};
// The total of the open images' write counts when it last changed. It is compared for inequality
// alone, so wrapping past 32 bits does no harm.
uint32_t written_sum = 0;
// Completed frames in a row with unsaved changes and no new guest write. Any flush of all disks
// sets it back to zero, whether it worked or not.
int32_t idle_frames = 0;
bool last_flush_failed = false;
// A folder disk opened and not yet handed to a position, with what its
// opening said.
std::unique_ptr<FolderDisk> pending_folder_disk;
// The error, report and skipped count are kept apart from the disk, so they can still be read
// after it has been handed to a position. The next open clears them.
std::string pending_folder_error;
WriteBackReport pending_folder_report;
int32_t pending_folder_skipped = 0;

// The setting counts from one: a value of 3 means position 2. Zero gives -1, which equals no
// position, so comparisons against it exclude nothing.
int CdromPosition() { return emu_core ? (int)emu_core->pending_config.cdrom_drive - 1 : -1; }

// A queued change decides before the open image does. An empty queued path is a pending removal,
// so the position counts as free even while the old image is still open.
bool PositionHasDisk(int p) {
    if (emu_core->drives.disk_change_pending[p]) return !emu_core->drives.disk_paths[p].empty();
    const HardDiskImage* image = emu_core->IdeDriveView(p);
    return image && image->IsOpen();
}

// Follows the same precedence as PositionHasDisk, so the two agree on which disk a position is
// about to have. The result is empty for a free position.
std::string PositionPath(int p) {
    if (emu_core->drives.disk_change_pending[p]) return emu_core->drives.disk_paths[p];
    const HardDiskImage* image = emu_core->IdeDriveView(p);
    return image && image->IsOpen() ? image->path : std::string();
}

}  // namespace

// The returned text also serves as the disk's identity: emu_builtin_disk_kind compares against it.
// Kind 0 is FreeDOS and kind 1 is MS-DOS; any other kind gives an empty path.
std::string emu_builtin_disk_path(int kind) {
    if (kind < 0 || kind > 1) return std::string();
    std::string folder = config_system_path;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    return folder + (kind == 0 ? "FreeDOS.hdd" : "MS-DOS.hdd");
}

// The match is on exact text, so another spelling or letter case of the same file counts as an
// ordinary disk and gives -1.
int emu_builtin_disk_kind(const std::string& path) {
    if (path.empty()) return -1;
    for (int k = 0; k < 2; ++k)
        if (path == emu_builtin_disk_path(k)) return k;
    return -1;
}

int emu_harddisk_first_free_slot() {
    if (!emu_core) return -1;
    for (int p = 0; p < 4; ++p)
        if (p != CdromPosition() && !PositionHasDisk(p)) return p;
    return -1;
}

// Picks a position for a file about to be attached, or -1 when none is suitable. Unlike
// emu_harddisk_first_free_slot, it also offers a position holding a built-in disk, so a named disk
// can take the place of the default one.
int emu_harddisk_slot_for_path(const char* path) {
    if (!emu_core || !path) return -1;
    std::string lower = ToLowerAscii(path);
    size_t n = lower.size();
    // An extension of .h0 to .h3 names its position: "GAME.H2" gives 2. It decides at once, before
    // the search below looks at what the positions hold.
    if (n >= 3 && lower[n - 3] == '.' && lower[n - 2] == 'h' && lower[n - 1] >= '0' && lower[n - 1] <= '3')
        return lower[n - 1] - '0';
    for (int p = 0; p < 4; ++p) {
        if (p == CdromPosition()) continue;
        if (!PositionHasDisk(p) || emu_builtin_disk_kind(PositionPath(p)) >= 0) return p;
    }
    return -1;
}

void emu_harddisk_set_game_disk(int position, bool on) {
    if (position >= 0 && position < 4) game_disk[position] = on;
}

// Callers treat false as a reason to leave the present disk where it is, since replacing it would
// drop changes that could not be written. The failure is also left as a notice for the user.
bool emu_harddisk_flush_slot(int position) {
    if (!emu_core || position < 0 || position > 3) return false;
    if (emu_core->FlushHardDisk(position)) return true;
    emu_harddisk_module().save_failure_notice = true;
    return false;
}

// A CHD is never written: its disk's changes go into a raw copy in the
// save-files folder, named after the CHD and its header's identifier so a
// different CHD of the same name gets its own copy.
std::string emu_harddisk_working_copy_path(const char* path) {
    uint32_t id = 0;
    // An empty result means that no working copy is used. That covers a null path, other
    // extensions, and a .chd file that is not a hard-disk image. The check also fills in the
    // identifier used in the name.
    if (!path || !EndsWithNoCase(path, ".chd") || !IsChdHardDisk(path, &id)) return std::string();
    std::string folder = emu_get_save_files_folder(1, path);
    MakeDirectories(folder);
    std::string base = FileNameOf(path);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    if (base.size() > 4095) base.resize(4095);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    // For "Doom.chd" with identifier 0x1A2B the file name is "Doom.00001A2B.korvane.hdd".
    return folder + FormatString("%s.%08X.korvane.hdd", base.c_str(), id);
}

// Attaches a disk the user chose. Settings, game mark and recent list change after the core has
// accepted the disk, so a refusal leaves them as they were. Refused while other media is loading.
bool emu_harddisk_attach_image(int position, const char* path, bool write_protected) {
    ClearHardDiskInUseMessage();
    if (!emu_core || !path || position < 0 || position > 3 || emu_media_loading != 0) return false;
    if (!emu_harddisk_flush_slot(position)) return false;
    const std::string working_copy = emu_harddisk_working_copy_path(path);
    if (!emu_core->AttachHardDisk(position, path, write_protected, working_copy.c_str())) return false;
    config_harddisk.WriteProtected[position] = write_protected ? 1 : 0;
    game_disk[position] = false;
    // Built-in disks stay out of the recent list because they attach by themselves as defaults.
    if (emu_builtin_disk_kind(path) < 0) emu_recent_push(config_harddisk.Recent, kRecentCount, path);
    emu_core->RecheckConfiguration();
    Log::Print("Hard disk %d: %s", position, path);
    return true;
}

bool emu_harddisk_detach(int position) {
    if (!emu_core || position < 0 || position > 3) return false;
    if (!emu_harddisk_flush_slot(position)) return false;
    emu_core->EjectHardDisk(position);
    game_disk[position] = false;
    return true;
}

// First half of a two-step attach: opens the folder's disk and parks it, so its error or report
// can be read before emu_harddisk_attach_folder_session gives it a position.
bool emu_harddisk_open_folder_session(const char* path) {
    // The former session is dropped before the path is checked, so a call with a null or empty
    // path also discards a disk that was still waiting.
    pending_folder_disk.reset();
    pending_folder_error.clear();
    pending_folder_report.Clear();
    pending_folder_skipped = 0;
    if (!path || !*path) return false;
    std::string error;
    FolderDisk* disk = FolderDisk::OpenGameDisk(path, emu_get_save_files_folder(1, path), config_temp_path, error);
    if (!disk) {
        pending_folder_error = error;
        return false;
    }
    pending_folder_disk.reset(disk);
    pending_folder_report.Assign(disk->report);
    pending_folder_skipped = disk->image ? disk->image->skippedCount : 0;
    return true;
}

// Second half of the folder attach. If the position's present disk cannot be flushed, the pending
// disk stays parked and the call can be repeated.
bool emu_harddisk_attach_folder_session(int position) {
    if (!emu_core || !pending_folder_disk || position < 0 || position > 3 || emu_media_loading != 0) return false;
    if (!emu_harddisk_flush_slot(position)) return false;
    // Copied first because the disk is given up on the next line and must not be read through the
    // pending pointer afterwards. That pointer is empty from then on, even if the core refuses the
    // disk.
    const std::string path = pending_folder_disk->gamePath;
    if (!emu_core->AttachFolderDisk(position, pending_folder_disk.release())) return false;
    game_disk[position] = false;
    emu_recent_push(config_harddisk.Recent, kRecentCount, path.c_str());
    emu_core->RecheckConfiguration();
    Log::Print("Hard disk %d: %s", position, path.c_str());
    return true;
}

const std::string& emu_harddisk_folder_session_error() { return pending_folder_error; }
const WriteBackReport& emu_harddisk_folder_session_report() { return pending_folder_report; }
int32_t emu_harddisk_folder_session_skipped() { return pending_folder_skipped; }

// Taking a report removes it from the core, so each one is delivered once. The caller's list is
// added to, not cleared.
void emu_harddisk_take_notices(std::vector<WriteBackReport>& out) {
    if (!emu_core) return;
    for (int p = 0; p < 4; ++p) {
        std::unique_ptr<WriteBackReport> r(emu_core->TakeWriteBackReport(p));
        if (r) {
            out.emplace_back();
            out.back().Assign(*r);
        }
    }
}

// Turns a report into text for the user, ending in a newline; empty text means there is nothing to
// tell. The cases exclude each other: lost files are named before lost sectors, so a report with
// both counts set mentions the files.
std::string emu_harddisk_write_back_problem(const WriteBackReport& r) {
    if (!r.NotWrittenBack() && r.filesNotKept > 0) {
        // The rest went back; these files' host copies were left as they were.
        std::string line = "korvane: " + std::to_string(r.filesNotKept) + " changed files of " + r.source +
                           " could not be kept (their sectors never reached the journal)";
        // rfind with position 0 tests whether the message starts with this text. The wording must
        // match what the report's writer produces, or the per-file details vanish from the output.
        for (const std::string& m : r.messages)
            if (m.rfind("The guest's data of ", 0) == 0) line += "\n  " + m;
        return line + "\n";
    }
    if (!r.NotWrittenBack() && r.sectorsNotKept > 0) {
        // Nothing of the host's was touched, yet the guest lost writes.
        return "korvane: " + std::to_string(r.sectorsNotKept) + " sectors the guest wrote to " + r.source +
               " could not be kept (they never reached the journal); no file written back holds them\n";
    }
    if (!r.NotWrittenBack()) return std::string();
    std::string line = "korvane: the changes to the folder " + r.source + " could not be written back";
    line += r.keptIn.empty() ? "" : "; they are kept in " + r.keptIn + " and the next launch writes them back";
    if (!r.messages.empty()) line += ": " + r.messages.back();
    return line + "\n";
}

// Detaches the folder disks, which writes their changes back, and gathers what went wrong. One
// failing position does not stop the rest. Text is appended to problems, and the result is true
// when nothing was added.
bool emu_harddisk_end_folder_sessions(std::string& problems) {
    if (!emu_core) return true;
    bool ok = true;
    for (int p = 0; p < 4; ++p) {
        if (!emu_core->GetFolderDisk(p)) continue;
        // A report of an earlier session at this position is not this one's.
        delete emu_core->TakeWriteBackReport(p);
        if (!emu_core->DetachHardDisk(p)) {
            // Its last sectors did not reach the journal: the disk stays and
            // the next launch finds the journal as far as it got.
            problems += "korvane: the changes to the folder disk " + std::to_string(p) +
                        " could not reach its journal; what reached it is written back at the next launch\n";
            ok = false;
            continue;
        }
        std::unique_ptr<WriteBackReport> r(emu_core->TakeWriteBackReport(p));
        const std::string line = r ? emu_harddisk_write_back_problem(*r) : std::string();
        if (line.empty()) continue;
        // The last character is cut because the problem text ends in a newline, which the log line
        // does not need.
        Log::Print("ERROR [%s:%d] %s", __FILE__, __LINE__, line.substr(0, line.size() - 1).c_str());
        problems += line;
        ok = false;
    }
    return ok;
}

// Tries all four positions even after one fails, so a single bad disk does not hold back the
// others' changes.
bool emu_harddisk_flush_all() {
    if (!emu_core) return true;
    bool ok = true;
    for (int p = 0; p < 4; ++p) {
        if (!emu_core->FlushHardDisk(p)) ok = false;
    }
    // The notice is raised once for a run of failures, not on every retry.
    if (!ok && !last_flush_failed) emu_harddisk_module().save_failure_notice = true;
    last_flush_failed = !ok;
    // Reset after a failure too, so the idle rule waits its full count again before retrying
    // instead of trying on each frame.
    idle_frames = 0;
    return ok;
}

// Flushes all disks when an image says its own time is up, or when the guest has been quiet for
// kHardDiskIdleFlushFrames completed frames with changes still unsaved. Waiting for quiet avoids
// flushing in the middle of a run of writes.
void emu_harddisk_auto_flush(bool frame_completed) {
    if (!emu_core) return;
    bool changed = false;
    bool due = false;
    uint32_t sum = 0;
    const int64_t now = HardDiskImage::NowMs();
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* image = emu_core->IdeDriveView(p);
        if (!image || !image->IsOpen()) continue;
        sum += image->write_count;
        changed = changed || image->overlay_count > 0 || image->backing_unsynced;
        due = due || image->FlushDue(now);
    }
    if (frame_completed) {
        // Write counts of 10 and 5 give 15. If the next completed frame gives 16, the guest is
        // still writing and the count restarts; if it stays at 15, the frame counts as idle,
        // provided something is unsaved.
        if (sum != written_sum) {
            written_sum = sum;
            idle_frames = 0;
        } else if (changed && ++idle_frames >= kHardDiskIdleFlushFrames) {
            due = true;
        }
    }
    if (due) emu_harddisk_flush_all();
}

// An error is listed while its image still holds unsaved sectors. Once a later flush empties them,
// the old error text no longer shows.
std::string emu_harddisk_flush_errors() {
    std::string text;
    if (!emu_core) return text;
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* image = emu_core->IdeDriveView(p);
        if (!image || !image->IsOpen() || image->overlay_count == 0 || image->flush_error.empty()) continue;
        if (!text.empty()) text += "; ";
        text += "disk " + std::to_string(p) + ": " + image->flush_error;
    }
    return text;
}

// False means a bad argument. Without a core the call succeeds with a blank record, so callers can
// show an empty position.
bool emu_harddisk_get_info(int position, HardDiskSlotInfo* info) {
    if (!info || position < 0 || position > 3) return false;
    *info = HardDiskSlotInfo();
    if (!emu_core) return true;
    const HardDiskImage* image = emu_core->IdeDriveView(position);
    bool open = image && image->IsOpen();
    info->attached = open;
    info->image_write_protected = open && image->write_protected;
    // With a change queued, present, write_protected and the built-in fields describe the disk to
    // come, while attached, sector_count and image_path still describe the open image. The two
    // sets can differ until the change takes effect.
    info->queued = emu_core->drives.disk_change_pending[position];
    info->present = info->queued ? !emu_core->drives.disk_paths[position].empty() : info->attached;
    info->write_protected = info->queued ? emu_core->drives.disk_write_protect[position] : info->image_write_protected;
    info->sector_count = open ? image->sector_count : 0;
    std::string path = open ? image->path : std::string();
    std::string kind_path = info->queued ? emu_core->drives.disk_paths[position] : path;
    info->builtin_kind = emu_builtin_disk_kind(kind_path);
    info->is_builtin = info->builtin_kind >= 0;
    info->game_disk = game_disk[position] && !kind_path.empty();
    info->folder_disk = !info->queued && emu_core->GetFolderDisk(position) != nullptr;
    // A folder that can't be written is the guest's only through the
    // save folder: it shows as protected, with where its changes go.
    if (const FolderDisk* folder = info->queued ? nullptr : emu_core->GetFolderDisk(position)) {
        if (folder->folderReadOnly) {
            info->image_write_protected = 1;
            info->write_protected = 1;
            CopyBounded(info->changes_folder, folder->changesFolder.c_str(), sizeof info->changes_folder);
        }
    }
    info->changed_sectors = open ? image->overlay_count : 0;
    CopyBounded(info->image_path, path.c_str(), sizeof info->image_path);
    if (info->queued)
        CopyBounded(info->queued_path, emu_core->drives.disk_paths[position].c_str(), sizeof info->queued_path);
    if (info->folder_disk) CopyBounded(info->folder_path, path.c_str(), sizeof info->folder_path);
    return true;
}

// Names the machine by its first disk that is not built-in, in position order. A built-in disk's
// path is returned when there is no other; with two of them, the later position wins.
std::string emu_harddisk_title_name() {
    if (!emu_core) return std::string();
    std::string builtin;
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* image = emu_core->IdeDriveView(p);
        if (!image || !image->IsOpen()) continue;
        if (emu_builtin_disk_kind(image->path) < 0) return image->path;
        builtin = image->path;
    }
    return builtin;
}

// ---- Working copies, prepared images, protection, blank disks ----

namespace {

// Images opened ahead of time, one for each position, waiting for emu_harddisk_attach_prepared.
std::unique_ptr<HardDiskImage> prepared_image[4];
bool prepared_write_protected[4] = {};
// Outlives the image's handover: a game disk's working copy is looked up here again when it is
// re-attached and when a save target is checked.
std::string prepared_working_copy[4];
std::string default_disk_message;
// The last default attached was the built-in FreeDOS standing in for it.
bool default_fell_back = false;
// The built-in disk builder's last error, for the default-disk message.
std::string builtin_disk_error;

// MS-DOS comes from an import of the user's own copy: a package that passes
// its checks.
bool MsDosImported() { return !emu_dos_msdos_version().empty(); }
std::string MsDosPackagePath() { return MsDosImported() ? emu_dos_msdos_zip_path() : std::string(); }

// The working copy the position's disk was attached with.
std::string PositionWorkingCopy(int p) {
    if (game_disk[p]) return prepared_working_copy[p];
    return emu_harddisk_working_copy_path(PositionPath(p).c_str());
}

}  // namespace

// Opens the image without touching the disk now in the position. Nothing is returned: if the open
// fails the slot stays empty, and emu_harddisk_attach_prepared then gives false.
void emu_harddisk_prepare_image(int position, const char* path, bool write_protected, const char* working_copy_path) {
    if (position < 0 || position > 3 || !path) return;
    prepared_image[position].reset();
    prepared_working_copy[position] =
        working_copy_path && *working_copy_path ? std::string(working_copy_path) : emu_harddisk_working_copy_path(path);
    prepared_write_protected[position] = write_protected;
    std::unique_ptr<HardDiskImage> image(new HardDiskImage());
    const char* copy = prepared_working_copy[position].empty() ? nullptr : prepared_working_copy[position].c_str();
    if (image->Open(path, write_protected, copy)) prepared_image[position] = std::move(image);
}

bool emu_harddisk_attach_prepared(int position, bool game) {
    if (!emu_core || position < 0 || position > 3 || !prepared_image[position]) return false;
    if (!emu_harddisk_flush_slot(position)) {
        // The prepared image is closed on this failure, so the caller has to prepare it again
        // before another try.
        prepared_image[position].reset();
        return false;
    }
    const std::string path = prepared_image[position]->path;
    const std::string& copy = prepared_working_copy[position];
    // The core owns the image from here on, and deletes it itself when it refuses it
    // (the CD-ROM's position, a closed image).
    HardDiskImage* image = prepared_image[position].release();
    if (!emu_core->AttachHardDiskImage(position, image, prepared_write_protected[position],
                                       copy.empty() ? nullptr : copy.c_str()))
        return false;
    game_disk[position] = game;
    // A game's disk leaves the user's write-protect setting and recent list alone, as neither was
    // the user's choice.
    if (!game) {
        config_harddisk.WriteProtected[position] = prepared_write_protected[position] ? 1 : 0;
        if (emu_builtin_disk_kind(path) < 0) emu_recent_push(config_harddisk.Recent, kRecentCount, path);
    }
    emu_core->RecheckConfiguration();
    Log::Print("Hard disk %d: %s", position, path.c_str());
    return true;
}

// Applies a new write-protect state by attaching the same path again. An empty position just
// stores the setting for its next disk.
bool emu_harddisk_reattach(int position, bool write_protected) {
    if (!emu_core || position < 0 || position > 3) return false;
    const std::string path = PositionPath(position);
    if (path.empty()) {
        config_harddisk.WriteProtected[position] = write_protected ? 1 : 0;
        return true;
    }
    // A folder disk is rebuilt from its folder, not re-opened by path.
    if (emu_core->GetFolderDisk(position) && !emu_core->drives.disk_change_pending[position]) return false;
    // Attached directly, because emu_harddisk_attach_image would clear the game mark, store the
    // setting and work out a different working copy.
    if (game_disk[position]) {
        if (!emu_harddisk_flush_slot(position)) return false;
        const std::string& copy = prepared_working_copy[position];
        return emu_core->AttachHardDisk(position, path.c_str(), write_protected, copy.empty() ? nullptr : copy.c_str());
    }
    return emu_harddisk_attach_image(position, path.c_str(), write_protected);
}

bool emu_harddisk_create_blank(int position, const char* path, int size_mb, bool formatted, bool write_protected) {
    if (!emu_core || !path || position < 0 || position > 3 || size_mb <= 0) return false;
    // An existing file is never overwritten; the caller must name a new one.
    if (PathExists(path)) {
        Log::Print("ERROR [%s:%d] A file already exists at %s", "platforms/shared/desktop/front/emu_harddisk", __LINE__,
                   path);
        return false;
    }
    if (!emu_harddisk_flush_slot(position)) return false;
    // Widened before the shift because 2048 MB is already 2^31 bytes, too large for a 32-bit int.
    // 512 MB gives 536870912 bytes.
    if (!HardDiskImage::Create(path, (uint64_t)size_mb << 20, formatted)) return false;
    return emu_harddisk_attach_image(position, path, write_protected);
}

// ---- Same file, save elsewhere ----

bool emu_harddisk_same_file(const std::string& path, const std::string& other) {
    std::string a = path, b = other;
    for (char& c : a)
        if (c == '\\') c = '/';
    for (char& c : b)
        if (c == '\\') c = '/';
    while (!b.empty() && b.back() == '/') b.pop_back();
    // True for the file itself and for anything inside it as a folder. "C:\Games\Doom.hdd" matches
    // "c:/games/", while "C:/Games2/a.hdd" does not, since the character after the shared part is
    // '2' and not a slash.
    if (b.empty() || a.size() < b.size()) return false;
    if (ToLowerAscii(a.substr(0, b.size())) != ToLowerAscii(b)) return false;
    return a.size() == b.size() || a[b.size()] == '/';
}

namespace {

// The target names `part` by its text, or is the same host file (a link or
// another spelling of it).
bool TargetHits(const std::string& target, const std::string& part) {
    // Without this, a position with no path or no working copy would be passed on to the host-file
    // comparison as an empty name.
    if (part.empty()) return false;
    return emu_harddisk_same_file(target, part) || SameHostFile(target, part);
}

}  // namespace

// On false, message may hold the reason; on true, warning may still be set, because a copy can be
// written completely and yet not read back.
bool emu_harddisk_save_as(int position, const char* path, std::string& message, std::string& warning) {
    message.clear();
    warning.clear();
    if (!emu_core || !path || position < 0 || position > 3) return false;
    HardDiskImage* image = emu_core->GetIdeDrive(position);
    if (!image || !image->IsOpen()) {
        message = "There is no hard disk to save.";
        return false;
    }
    const std::string target = path;
    // All four positions are checked, not just the one being saved, since writing over any file a
    // disk reads from or keeps its changes in would damage that disk. Queued disks and the folder
    // disks' own folders count as well.
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* other = emu_core->IdeDriveView(p);
        std::vector<std::string> parts;
        if (other && other->IsOpen()) {
            parts.push_back(other->path);
            parts.push_back(other->backing_path);
            parts.push_back(other->pending_working_copy);
        }
        if (emu_core->drives.disk_change_pending[p]) parts.push_back(emu_core->drives.disk_paths[p]);
        parts.push_back(PositionWorkingCopy(p));
        if (const FolderDisk* folder = emu_core->GetFolderDisk(p)) {
            parts.push_back(folder->gamePath);
            parts.push_back(folder->saveFolder);
        }
        for (const std::string& part : parts) {
            if (TargetHits(target, part)) {
                message = "This file or folder is part of a hard disk in use. Save the image somewhere else.";
                return false;
            }
        }
    }
    if (!image->SaveAs(path)) {
        message = "Check the free space, and that the disk's own files are still there.";
        return false;
    }
    warning = emu_harddisk_saved_copy_warning(position, target);
    return true;
}

std::string emu_harddisk_saved_copy_warning(int position, const std::string& target) {
    if (!emu_core || !emu_core->GetFolderDisk(position)) return std::string();
    // A folder disk's copy should read back as a FAT volume; DOS writing to
    // it while it was saved can leave one that does not.
    std::unique_ptr<FileStream> stream(OpenFileStream(target, false));
    FatImage fat;
    if (stream && fat.ReadVolume(stream.get())) return std::string();
    return "The saved copy of the folder disk does not read back as a FAT volume: " + target;
}

// Compares exact text after dropping trailing separators, so "games/" matches "games". A queued
// disk counts as attached. A lone "/" is kept.
bool emu_harddisk_is_attached(const char* path) {
    if (!emu_core || !path) return false;
    std::string want = path;
    while (want.size() > 1 && (want.back() == '/' || want.back() == '\\')) want.pop_back();
    for (int p = 0; p < 4; ++p)
        if (!want.empty() && PositionPath(p) == want) return true;
    return false;
}

bool emu_is_folder_disk_source(const char* path) {
    if (!path) return false;
    if (IsDirectory(path)) return true;
    return EndsWithNoCase(path, ".zip") && PathExists(path) && !emu_floppy_is_floppy_file(path);
}

// ---- The default and built-in disks ----

std::string emu_harddisk_default_path() {
    // The setting's numbers and the built-in kinds run opposite ways: setting 0 prefers MS-DOS,
    // which is kind 1, and setting 1 is FreeDOS, kind 0. Other values give an empty path, meaning
    // no default disk.
    switch (config_harddisk.Default) {
        case 0: return emu_builtin_disk_path(MsDosImported() ? 1 : 0);
        case 1: return emu_builtin_disk_path(0);
        case 2: return config_harddisk.DefaultPath.empty() ? emu_builtin_disk_path(0) : config_harddisk.DefaultPath;
        default: return std::string();
    }
}

const std::string& emu_harddisk_default_disk_message() { return default_disk_message; }

bool emu_builtin_disk_prepare(int kind, bool force) {
    if (kind < 0 || kind > 1) return false;
    MakeDirectories(config_system_path);
    std::string error;
    bool ok = CreateBuiltInDisk(emu_builtin_disk_path(kind), kind, kind == 1 ? MsDosPackagePath() : std::string(),
                                config_input.KeyboardLayout.c_str(), force, error);
    if (!ok) {
        // Kept for emu_builtin_disk_error_take and the default-disk message, since the caller gets
        // just true or false.
        builtin_disk_error = error;
        Log::Print("ERROR [%s:%d] %s", "platforms/shared/desktop/front/emu_harddisk", __LINE__, error.c_str());
    }
    return ok;
}

std::string emu_builtin_disk_error_take() {
    std::string text = std::move(builtin_disk_error);
    // A moved-from string is valid but its content is unspecified, so it is cleared to make sure
    // the error is reported once.
    builtin_disk_error.clear();
    return text;
}

// Builds the disk first if its file is missing, without forcing, so an existing disk and whatever
// the guest saved on it are kept.
bool emu_harddisk_attach_builtin(int position, int kind) {
    if (kind < 0 || kind > 1 || position < 0 || position > 3) return false;
    const std::string path = emu_builtin_disk_path(kind);
    if (!PathExists(path)) {
        if (!emu_builtin_disk_prepare(kind, false)) return false;
        // A disk nobody named appears on the host: say what it is and where.
        uint64_t size = 0;
        int64_t modified = 0;
        GetFileInfo(path, size, modified);
        Log::Print("Made the built-in %s disk (%llu MB) at %s; it is the default hard disk unless another is chosen",
                   kind == 1 ? "MS-DOS" : "FreeDOS", static_cast<unsigned long long>(size >> 20), path.c_str());
    }
    return emu_harddisk_attach_image(position, path.c_str(), config_harddisk.WriteProtected[position] != 0);
}

// Here kind is the setting's value, not a built-in kind. If the chosen disk fails, FreeDOS is
// attached in its place and the fallback is recorded; choosing FreeDOS itself has nothing to fall
// back on.
bool emu_harddisk_attach_default_kind(int position, int kind) {
    if (!emu_core || position < 0 || position > 3) return false;
    bool ok = false;
    if (kind == 2) {
        ok = emu_harddisk_attach_image(position, config_harddisk.DefaultPath.c_str(),
                                       config_harddisk.WriteProtected[position] != 0);
        if (!ok) default_disk_message = "Unable to attach " + config_harddisk.DefaultPath;
    } else if (kind == 0) {
        ok = emu_harddisk_attach_builtin(position, 1);
        if (!ok) {
            default_disk_message = builtin_disk_error;
            builtin_disk_error.clear();
        }
    } else {
        return emu_harddisk_attach_builtin(position, 0);
    }
    if (ok) return true;
    // A default that cannot attach still leaves the machine a DOS to boot.
    if (!emu_harddisk_attach_builtin(position, 0)) return false;
    default_fell_back = true;
    return true;
}

void emu_harddisk_attach_default() {
    if (!emu_core) return;
    int kind = config_harddisk.Default;
    if (kind == 3) return;
    // A choice that cannot be met for lack of an import or a path becomes FreeDOS before the
    // attempt, so it does not count as a fallback and raises no notice.
    if ((kind == 0 && !MsDosImported()) || (kind == 2 && config_harddisk.DefaultPath.empty())) kind = 1;
    int target = emu_harddisk_first_free_slot();
    if (target < 0) return;
    for (int p = 0; p < 4; ++p)
        if (p != CdromPosition() && PositionHasDisk(p)) return;
    default_fell_back = false;
    default_disk_message.clear();
    emu_harddisk_attach_default_kind(target, kind);
    if (default_fell_back)
        emu_harddisk_module().boot_fallback_text =
            default_disk_message.empty() ? "Unable to attach " + emu_harddisk_default_path() : default_disk_message;
}

void emu_harddisk_set_default(int kind, const char* path) {
    // Read before the settings change, because afterwards there is no way to tell which attached
    // disk was there as the old default.
    const std::string former = emu_harddisk_default_path();
    std::string chosen = path ? path : "";
    int builtin = emu_builtin_disk_kind(chosen);
    if (builtin >= 0) {
        // Choosing a built-in disk by its path selects the matching setting, with the numbers
        // swapped, and leaves DefaultPath as it was.
        kind = builtin == 0 ? 1 : 0;
    } else if (!chosen.empty()) {
        config_harddisk.DefaultPath = chosen;
    }
    config_harddisk.Default = std::clamp(kind, 0, 3);
    emu_harddisk_update_default(former);
}

void emu_harddisk_update_default(const std::string& former) {
    // Replace an attached former default, when it is the machine's only disk.
    const std::string now = emu_harddisk_default_path();
    if (!emu_core || now.empty() || now == former) return;
    int holding = 0, candidate = -1;
    for (int p = 0; p < 4; ++p) {
        if (!PositionHasDisk(p)) continue;
        ++holding;
        std::string at = PositionPath(p);
        // A disk can be replaced if it is built-in or is the former default, is not already the
        // new one, and did not come with a game.
        if ((emu_builtin_disk_kind(at) >= 0 || at == former) && at != now && !game_disk[p]) candidate = p;
    }
    // With a second disk present the user has a set-up of their own, and nothing is swapped.
    if (holding != 1 || candidate < 0) return;
    int now_kind = emu_builtin_disk_kind(now);
    if (now_kind >= 0)
        emu_harddisk_attach_builtin(candidate, now_kind);
    else
        emu_harddisk_attach_image(candidate, now.c_str(), config_harddisk.WriteProtected[candidate] != 0);
}

bool emu_harddisk_is_builtin_attached(int kind) {
    if (!emu_core || kind < 0 || kind > 1) return false;
    for (int p = 0; p < 4; ++p)
        if (PositionHasDisk(p) && emu_builtin_disk_kind(PositionPath(p)) == kind) return true;
    return false;
}

// Erases the built-in disk and makes it anew. An attached one is flushed, ejected, rebuilt and put
// back in the same position.
bool emu_harddisk_rebuild_builtin(int kind) {
    if (!emu_core || kind < 0 || kind > 1) return false;
    int at = -1;
    for (int p = 0; p < 4; ++p)
        if (PositionHasDisk(p) && emu_builtin_disk_kind(PositionPath(p)) == kind) at = p;
    if (at < 0) return emu_builtin_disk_prepare(kind, true);
    // Never erase a disk whose changes could not be written: the user would
    // lose them without a word.
    if (!emu_harddisk_flush_slot(at)) return false;
    emu_core->EjectHardDisk(at);
    bool ok = emu_builtin_disk_prepare(kind, true);
    // Attached again even if the rebuild failed, so the position is not left empty when the file
    // is still there. The result tells about the rebuild, not about this attach.
    emu_harddisk_attach_builtin(at, kind);
    return ok;
}
