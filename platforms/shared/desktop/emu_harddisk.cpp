// Hard-disk front end: attaching, detaching and flushing the disks of the
// four IDE positions.
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "emu.h"
#include "korvane_core.h"
#include "log.h"
#include "string_util.h"

// Puts disks on the four positions, takes them off and writes their changed sectors back.
// Attaching and detaching flush the position first and stop if that fails, so the old disk stays
// with its unsaved changes. A folder disk takes two steps: opening parks it in
// pending_folder_disk, and attaching hands it to emu_core. The automatic flush watches write
// counts from call to call and runs the full flush when a disk asks for it or writing has paused.
// A change can wait in emu_core->drives, so several queries look at the queued state before the
// open image.
bool emu_harddisk_save_failure_notice = false;

namespace {

// Set from outside through emu_harddisk_set_game_disk; a successful attach or detach here clears
// the flag, so a caller marking a game disk must do it after attaching.
bool game_disk[4] = {};
// Sum of the open disks' write counts when last compared; a different sum means the guest has
// written since.
uint32_t written_sum = 0;
int32_t idle_frames = 0;
// Lets emu_harddisk_flush_all tell a new failure from a repeated one.
bool last_flush_failed = false;
// A folder disk opened and not yet handed to a position, with what its
// opening said.
std::unique_ptr<FolderDisk> pending_folder_disk;
std::string pending_folder_error;
WriteBackReport pending_folder_report;
int32_t pending_folder_skipped = 0;

// The setting counts from 1, with 0 for no drive: 3 gives position 2, and 0 gives -1, which
// matches no position in the loops below.
int CdromPosition() { return emu_core ? (int)emu_core->pending_config.cdrom_drive - 1 : -1; }

bool PositionHasDisk(int p) {
    // A queued change outranks the image still open: a queued empty path is an eject, so the
    // position already counts as free.
    if (emu_core->drives.disk_change_pending[p]) return !emu_core->drives.disk_paths[p].empty();
    const HardDiskImage* image = emu_core->IdeDriveView(p);
    return image && image->IsOpen();
}

std::string PositionPath(int p) {
    if (emu_core->drives.disk_change_pending[p]) return emu_core->drives.disk_paths[p];
    const HardDiskImage* image = emu_core->IdeDriveView(p);
    return image && image->IsOpen() ? image->path : std::string();
}

}  // namespace

std::string emu_builtin_disk_path(int kind) {
    if (kind < 0 || kind > 1) return std::string();
    std::string folder = config_system_path;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += "/";
    return folder + (kind == 0 ? "FreeDOS.hdd" : "MS-DOS.hdd");
}

int emu_builtin_disk_kind(const std::string& path) {
    if (path.empty()) return -1;
    // Compared as exact text, so the same file reached through another spelling of its path is not
    // recognised as built in.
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

int emu_harddisk_slot_for_path(const char* path) {
    if (!emu_core || !path) return -1;
    std::string lower = ToLowerAscii(path);
    size_t n = lower.size();
    // An extension of .h0 to .h3 names its position: "game.H2" gives 2 whatever that position
    // holds. Other paths go to the first position that is empty or has a built-in disk, skipping
    // the CD-ROM drive.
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

// Raises the notice on each failure, unlike emu_harddisk_flush_all, because here a user's attach
// or detach is being refused.
bool emu_harddisk_flush_slot(int position) {
    if (!emu_core || position < 0 || position > 3) return false;
    if (emu_core->FlushHardDisk(position)) return true;
    emu_harddisk_save_failure_notice = true;
    return false;
}

bool emu_harddisk_attach_image(int position, const char* path, bool write_protected) {
    if (!emu_core || !path || position < 0 || position > 3 || emu_media_loading != 0) return false;
    // Must come before the attach: once the old image is replaced, its unsaved sectors could no
    // longer be written from here.
    if (!emu_harddisk_flush_slot(position)) return false;
    if (!emu_core->AttachHardDisk(position, path, write_protected, nullptr)) return false;
    config_harddisk.WriteProtected[position] = write_protected ? 1 : 0;
    game_disk[position] = false;
    // Built-in disks stay out of the recent list.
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

bool emu_harddisk_open_folder_session(const char* path) {
    // Dropped before anything can fail, so a failed opening leaves no earlier disk that the attach
    // call could pick up.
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
    // Copied because the disk leaves this file's hands on attaching, while the report and skipped
    // count can still be asked for afterwards.
    pending_folder_report.Assign(disk->report);
    pending_folder_skipped = disk->image ? disk->image->skippedCount : 0;
    return true;
}

bool emu_harddisk_attach_folder_session(int position) {
    if (!emu_core || !pending_folder_disk || position < 0 || position > 3 || emu_media_loading != 0) return false;
    if (!emu_harddisk_flush_slot(position)) return false;
    // Taken by value before release(), since the disk may not be touched through the pending
    // pointer afterwards.
    const std::string path = pending_folder_disk->gamePath;
    // release() empties the pending slot even if the core refuses, so another try needs a new
    // opening; the refusals above keep the disk pending.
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

void emu_harddisk_take_notices(std::vector<WriteBackReport>& out) {
    if (!emu_core) return;
    for (int p = 0; p < 4; ++p) {
        // The report comes with ownership, and unique_ptr frees it after the copy. Reports are
        // appended to out, which is not cleared.
        std::unique_ptr<WriteBackReport> r(emu_core->TakeWriteBackReport(p));
        if (r) {
            out.emplace_back();
            out.back().Assign(*r);
        }
    }
}

bool emu_harddisk_flush_all() {
    if (!emu_core) return true;
    bool ok = true;
    // Goes on after a failure so that one bad disk does not keep the others from being saved.
    for (int p = 0; p < 4; ++p) {
        if (!emu_core->FlushHardDisk(p)) ok = false;
    }
    // The notice is raised once for a run of failures, not on every retry.
    if (!ok && !last_flush_failed) emu_harddisk_save_failure_notice = true;
    last_flush_failed = !ok;
    // Reset on failure too, so an idle-triggered retry waits the full number of quiet frames
    // again.
    idle_frames = 0;
    return ok;
}

// Two things make a flush due: an image's own FlushDue, checked on each call, and a run of
// completed frames without writes while changes are unsaved. Calls without a completed frame leave
// the idle count alone.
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
        changed = changed || image->overlay_count > 0;
        due = due || image->FlushDue(now);
    }
    if (frame_completed) {
        // A new write restarts the idle count, so a long burst of writing is not flushed through
        // this path until it pauses.
        if (sum != written_sum) {
            written_sum = sum;
            idle_frames = 0;
        } else if (changed && ++idle_frames >= kHardDiskIdleFlushFrames) {
            due = true;
        }
    }
    if (due) emu_harddisk_flush_all();
}

std::string emu_harddisk_flush_errors() {
    std::string text;
    if (!emu_core) return text;
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* image = emu_core->IdeDriveView(p);
        // An error is listed only while its disk still has unsaved sectors; one left over from a
        // disk since saved is passed over.
        if (!image || !image->IsOpen() || image->overlay_count == 0 || image->flush_error.empty()) continue;
        if (!text.empty()) text += "; ";
        text += "disk " + std::to_string(p) + ": " + image->flush_error;
    }
    return text;
}

// Without a core this still succeeds and gives the defaults; false means a null info or a bad
// position.
bool emu_harddisk_get_info(int position, HardDiskSlotInfo* info) {
    if (!info || position < 0 || position > 3) return false;
    *info = HardDiskSlotInfo();
    if (!emu_core) return true;
    const HardDiskImage* image = emu_core->IdeDriveView(position);
    bool open = image && image->IsOpen();
    info->attached = open;
    info->image_write_protected = open && image->write_protected;
    info->queued = emu_core->drives.disk_change_pending[position];
    // While a change is queued, present, write_protected and builtin_kind describe the coming
    // disk, and attached, sector_count and image_path the open one. With an eject queued, attached
    // is true and present false.
    info->present = info->queued ? !emu_core->drives.disk_paths[position].empty() : info->attached;
    info->write_protected = info->queued ? emu_core->drives.disk_write_protect[position] : info->image_write_protected;
    info->sector_count = open ? image->sector_count : 0;
    std::string path = open ? image->path : std::string();
    std::string kind_path = info->queued ? emu_core->drives.disk_paths[position] : path;
    info->builtin_kind = emu_builtin_disk_kind(kind_path);
    info->is_builtin = info->builtin_kind >= 0;
    info->game_disk = game_disk[position] && !kind_path.empty();
    info->folder_disk = !info->queued && emu_core->GetFolderDisk(position) != nullptr;
    info->changed_sectors = open ? image->overlay_count : 0;
    CopyBounded(info->image_path, path.c_str(), sizeof info->image_path);
    if (info->queued)
        CopyBounded(info->queued_path, emu_core->drives.disk_paths[position].c_str(), sizeof info->queued_path);
    if (info->folder_disk) CopyBounded(info->folder_path, path.c_str(), sizeof info->folder_path);
    return true;
}

std::string emu_harddisk_title_name() {
    if (!emu_core) return std::string();
    std::string builtin;
    for (int p = 0; p < 4; ++p) {
        const HardDiskImage* image = emu_core->IdeDriveView(p);
        if (!image || !image->IsOpen()) continue;
        // The first disk that is not built in wins, so FreeDOS on 0 and a game on 1 give the
        // game's path. With built-in disks alone, the highest position is returned.
        if (emu_builtin_disk_kind(image->path) < 0) return image->path;
        builtin = image->path;
    }
    return builtin;
}
