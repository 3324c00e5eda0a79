// The machine's drive bookkeeping: hard disks in the IDE positions and the
// floppy disks in their drives.
#include <utility>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_media.h"
#include "devices/ide_controller.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "base/host_files.h"
#include "machine/korvane_core_access.h"
#include "machine/machine_drives.h"
#include "base/log.h"
#include "bus/machine_scheduler.h"
#include "media/media.h"

namespace {
// The setting counts drives from 1 and positions count from 0: 3 gives position 2. Anything
// outside 1 to 4 gives -1, which equals no valid position, so callers can compare without a
// further test.
int CdromPosition(const MachineConfig& c) {
    return (c.cdrom_drive >= 1 && c.cdrom_drive <= 4) ? c.cdrom_drive - 1 : -1;
}
}  // namespace

// The image returned may be closed, so callers that need a disk also test IsOpen, as
// PositionHoldsDisk does.
HardDiskImage* MachineDrives::GetIdeDrive(int position) const {
    if (!core_.ide || position < 0 || position > 3) return nullptr;
    return core_.ide->disks[position].image;
}

bool MachineDrives::PositionHoldsDisk(int position) const {
    HardDiskImage* img = GetIdeDrive(position);
    return img && img->IsOpen();
}

// Answers for the machine as it will be after the queued changes. A pending change counts by its
// path, so a queued eject, which has an empty one, is no disk even while the old image is still
// open.
bool MachineDrives::HasHardDisk() const {
    if (!core_.ide) return false;
    int cd = CdromPosition(core_.pending_config);
    for (int p = 0; p < 4; ++p) {
        if (p == cd) continue;
        if (disk_change_pending[p] ? !disk_paths[p].empty() : PositionHoldsDisk(p)) return true;
    }
    return false;
}

// Whether another position has (or will have) the same image file; `writable`
// tells whether that one may write to it.
bool MachineDrives::PathAttachedElsewhere(int position, const std::string& path, bool* writable) const {
    for (int p = 0; p < 4; ++p) {
        if (p == position) continue;
        if (disk_change_pending[p]) {
            if (!disk_paths[p].empty() && SameHostFile(disk_paths[p], path)) {
                *writable = !disk_write_protect[p];
                return true;
            }
            // What is attached here now will be replaced, so its image no longer matters for
            // sharing.
            continue;
        }
        HardDiskImage* img = GetIdeDrive(p);
        if (img && img->IsOpen() && SameHostFile(img->path, path)) {
            *writable = !img->write_protected;
            return true;
        }
    }
    return false;
}

// With the power off the disk is attached at once. With the power on the file is only tried out
// and the change queued for ApplyPendingChanges, so the guest keeps its current disk until then.
bool MachineDrives::AttachHardDisk(int position, const char* path, bool write_protect, const char* working_copy_path) {
    if (position < 0 || position > 3 || !path || !core_.ide) return false;
    if (position == CdromPosition(core_.pending_config)) {
        Log::Print("Hard disk %d is the CD-ROM drive's position", position);
        return false;
    }
    // One file opened for writing by two positions would have each overwrite
    // the other's sectors: a second attach of a file is refused unless both
    // only read it.
    bool other_writable = false;
    if (PathAttachedElsewhere(position, path, &other_writable) && (other_writable || !write_protect)) {
        Log::Print("ERROR [%s:%d] Hard disk image %s is already attached at another position", __FILE__, __LINE__,
                   path);
        return false;
    }
    if (core_.powered) {
        // Opened now as it will be at the reset: a file that can't be
        // written gets protected then, and the queue says so from now on.
        HardDiskImage test;
        if (!test.Open(path, write_protect, working_copy_path)) return false;
        const bool protect = test.write_protected;
        // Only the outcome of the open was wanted, above all whether the file ended up protected.
        test.CloseDiscarding();
        DropQueued(position);
        HardDiskImage* cur = GetIdeDrive(position);
        // Choosing the disk that is already there, with the same protection, cancels a queued
        // change instead of replacing the disk with itself. A folder disk never counts as the
        // same, since its image is not an ordinary file attached by path.
        bool same =
            cur && cur->IsOpen() && !folder_disks[position] && cur->path == path && cur->write_protected == protect;
        disk_paths[position] = path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = protect;
        disk_change_pending[position] = same ? 0 : 1;
    } else {
        disk_change_pending[position] = 0;
        DropQueued(position);
        if (!DetachHardDisk(position)) return false;
        if (!core_.ide->disks[position].AttachImage(path, write_protect, working_copy_path)) return false;
        disk_paths[position] = path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = write_protect;
    }
    core_.RecheckConfiguration();
    return true;
}

// Takes ownership of `image`: it is deleted on a refusal, or passed to the queue or the disk. The
// caller must not use it after the call, whatever the result.
bool MachineDrives::AttachHardDiskImage(int position, HardDiskImage* image, bool write_protect,
                                        const char* working_copy_path) {
    if (!image) return false;
    if (position < 0 || position > 3 || !image->IsOpen() || !core_.ide ||
        position == CdromPosition(core_.pending_config)) {
        delete image;
        return false;
    }
    for (int p = 0; p < 4; ++p) {
        HardDiskImage* other = GetIdeDrive(p);
        if (other && other->IsOpen() && other->path == image->path) {
            // The path is copied before the image is deleted, because the string belongs to it.
            // AttachHardDisk then applies its rule for a file in use at two positions.
            std::string path = image->path;
            image->CloseDiscarding();
            delete image;
            return AttachHardDisk(position, path.c_str(), write_protect, working_copy_path);
        }
    }
    if (core_.powered) {
        DropQueued(position);
        pending_images[position] = image;
        disk_paths[position] = image->path;
        disk_work_paths[position] = working_copy_path ? working_copy_path : "";
        disk_write_protect[position] = write_protect;
        disk_change_pending[position] = 1;
    } else {
        disk_change_pending[position] = 0;
        DropQueued(position);
        if (!DetachHardDisk(position)) {
            delete image;
            return false;
        }
        // Read before the hand-over: AttachImageObject takes the image and may free it.
        disk_paths[position] = image->path;
        if (!core_.ide->disks[position].AttachImageObject(image)) return false;
    }
    core_.RecheckConfiguration();
    return true;
}

// With the power on an eject is a queued change with an empty path, and an empty position has
// nothing to queue. With the power off the path is cleared only if the disk could be let go;
// otherwise it is still attached and keeps its path.
void MachineDrives::EjectHardDisk(int position) {
    if (position < 0 || position > 3 || !core_.ide) return;
    DropQueued(position);
    if (core_.powered) {
        bool holds = PositionHoldsDisk(position);
        disk_paths[position].clear();
        disk_change_pending[position] = holds ? 1 : 0;
    } else {
        disk_change_pending[position] = 0;
        if (DetachHardDisk(position)) disk_paths[position].clear();
    }
    core_.RecheckConfiguration();
}

// Frees what waits for the position. The pointers are cleared too, so a second call or
// ApplyPendingChanges can't reach the freed objects.
void MachineDrives::DropQueued(int position) {
    delete pending_images[position];
    pending_images[position] = nullptr;
    delete pending_folder_disks[position];
    pending_folder_disks[position] = nullptr;
}

// Takes ownership of `disk` in the same way as AttachHardDiskImage does with its image. A folder
// disk is attached writable and without a working copy, so those entries are reset and hold
// nothing from an earlier disk.
bool MachineDrives::AttachFolderDisk(int position, FolderDisk* disk) {
    if (!disk) return false;
    if (position < 0 || position > 3 || !core_.ide || position == CdromPosition(core_.pending_config)) {
        delete disk;
        return false;
    }
    if (core_.powered) {
        DropQueued(position);
        pending_folder_disks[position] = disk;
        disk_paths[position] = disk->gamePath;
        disk_work_paths[position].clear();
        disk_write_protect[position] = 0;
        disk_change_pending[position] = 1;
    } else {
        disk_change_pending[position] = 0;
        DropQueued(position);
        if (!DetachHardDisk(position)) {
            delete disk;
            return false;
        }
        if (!InsertFolderDisk(position, disk)) return false;
        disk_paths[position] = folder_disks[position]->gamePath;
        disk_work_paths[position].clear();
        disk_write_protect[position] = 0;
    }
    core_.RecheckConfiguration();
    return true;
}

// Takes the disk in either case and deletes it when it can't be attached. folder_disks is set only
// after success, because DetachHardDisk takes an entry there to mean that the attached image
// belongs to a folder.
bool MachineDrives::InsertFolderDisk(int position, FolderDisk* disk) {
    if (!disk) return false;
    if (!core_.ide || position < 0 || position > 3 ||
        !core_.ide->disks[position].AttachFolder(disk, disk->gamePath.c_str())) {
        delete disk;
        return false;
    }
    folder_disks[position] = disk;
    // A layout kept from an earlier session keeps that session's identity,
    // so its save states stay loadable.
    if (disk->layoutImageId != 0) {
        HardDiskImage* img = core_.ide->disks[position].image;
        img->base_id = disk->layoutImageId;
        img->base_position = disk->layoutJournalPosition;
    }
    return true;
}

// Takes effect once per folder disk: stateDiverged makes later calls return at once, so the
// session file is not rewritten and the message not repeated.
void MachineDrives::MarkFolderDiskDiverged(int position) {
    FolderDisk* disk = GetFolderDisk(position);
    if (!disk || disk->stateDiverged) return;
    disk->stateDiverged = 1;
    disk->continuedSession = 0;
    disk->WriteSessionFile(0, 0);
    Log::Print("A state %s can't go back to was loaded, its changes go to %s", disk->gamePath.c_str(),
               disk->ConflictsPath().c_str());
}

// Hands the report to the caller, who owns it from then on. The slot is emptied, so a second call
// returns null and ReleaseAll won't delete it.
WriteBackReport* MachineDrives::TakeWriteBackReport(int position) {
    if (position < 0 || position > 3) return nullptr;
    WriteBackReport* r = write_back_reports[position];
    write_back_reports[position] = nullptr;
    return r;
}

// True means the position is free, which includes positions that don't exist. False means the
// changes could not be saved and the disk is still attached; a caller must then not put another in
// its place.
bool MachineDrives::DetachHardDisk(int position) {
    if (!core_.ide || position < 0 || position > 3) return true;
    HardDiskImage* img = core_.ide->disks[position].image;
    if (FolderDisk* disk = folder_disks[position]) {
        // The guest's last sectors go into the journal first; when they
        // can't, the disk, its overlay and its journal all stay.
        if (img && img->IsOpen() && !img->Flush()) {
            Log::Print("ERROR [%s:%d] Hard disk %d: its last changes can't reach the journal, it stays attached",
                       __FILE__, __LINE__, position);
            return false;
        }
        uint64_t id = img ? img->image_id : 0;
        uint64_t at = img ? img->current_position : 0;
        // At position 0 the session still stands where it began, so it ends under the identity
        // kept from the earlier one. With base_id 5 and base_position 40 it ends as 5 at 40; had
        // the image, with image_id 7, moved on to position 3, it would end as 7 at 3.
        if (img && img->base_id != 0 && img->current_position == 0) {
            id = img->base_id;
            at = img->base_position;
        }
        // A report nobody has taken yet is passed on again and not replaced.
        if (!write_back_reports[position]) write_back_reports[position] = new WriteBackReport();
        disk->EndSession(id, at, *write_back_reports[position]);
        // One bit per position: position 2 sets 0x4.
        folder_sessions_ended |= 1u << position;
        // The image is closed and the drive reset before the folder disk behind them is deleted.
        // Nothing is lost by discarding here, as the flush above succeeded.
        if (img) img->CloseDiscarding();
        core_.ide->disks[position].Reset();
        delete disk;
        folder_disks[position] = nullptr;
        return true;
    }
    if (img && img->IsOpen() && !img->Close()) {
        // Closing would throw the changes away: keep the disk and say so.
        Log::Print("ERROR [%s:%d] Hard disk %d could not be saved and stays attached", __FILE__, __LINE__, position);
        return false;
    }
    core_.ide->disks[position].Reset();
    return true;
}

// Goes on after a failure, so one disk that can't be saved does not keep the others from being
// written. The result is false if any of them failed.
bool MachineDrives::FlushHardDisks() {
    if (!core_.ide) return true;
    bool ok = true;
    for (int p = 0; p < 4; ++p) {
        HardDiskImage* img = core_.ide->disks[p].image;
        if (img && img->IsOpen() && !img->Flush()) {
            Log::Print("ERROR [%s:%d] Hard disk %d: its changes could not be saved", __FILE__, __LINE__, p);
            ok = false;
        }
    }
    return ok;
}

// An empty position has nothing to save and counts as success.
bool MachineDrives::FlushHardDisk(int position) {
    HardDiskImage* image = GetIdeDrive(position);
    return !image || !image->IsOpen() || image->Flush();
}

bool MachineDrives::ReadHardDiskSector(int position, uint32_t lba, uint8_t* sector) {
    HardDiskImage* image = GetIdeDrive(position);
    // The bound is tested before the read, so a sector past the end gives false without touching
    // the image.
    return image && lba < image->sector_count && image->ReadSector(lba, sector);
}

// Puts the queued disks in place of the current ones. A disk that can't be flushed is skipped with
// its change still pending, so the next call tries again.
void MachineDrives::ApplyPendingChanges() {
    if (!core_.ide) return;
    for (int p = 0; p < 4; ++p) {
        if (!disk_change_pending[p]) continue;
        HardDiskImage* current = core_.ide->disks[p].image;
        if (current && current->IsOpen() && !current->Flush()) {
            Log::Print("ERROR [%s:%d] Hard disk %d stays attached until its changes are saved", __FILE__, __LINE__, p);
            continue;
        }
        disk_change_pending[p] = 0;
        if (!DetachHardDisk(p)) continue;
        // A queued object goes ahead of the path, which is also filled in for it. With neither
        // object a path is opened by name, and an empty path is an eject: the position stays as
        // DetachHardDisk left it.
        if (pending_folder_disks[p]) {
            FolderDisk* disk = pending_folder_disks[p];
            // Taken out of the queue before the hand-over, or a later DropQueued would free it a
            // second time.
            pending_folder_disks[p] = nullptr;
            InsertFolderDisk(p, disk);
        } else if (pending_images[p]) {
            HardDiskImage* img = pending_images[p];
            pending_images[p] = nullptr;
            // The disk takes the image in every case and frees it when refused.
            core_.ide->disks[p].AttachImageObject(img);
        } else if (!disk_paths[p].empty()) {
            core_.ide->disks[p].AttachImage(disk_paths[p].c_str(), disk_write_protect[p] != 0,
                                            disk_work_paths[p].empty() ? nullptr : disk_work_paths[p].c_str());
        }
    }
}

void MachineDrives::ReleaseAll() {
    if (!core_.ide) return;
    // A disk whose changes cannot be written stays open and is reported;
    // nothing is dropped silently on the way out.
    for (int p = 0; p < 4; ++p) {
        if (!DetachHardDisk(p) && folder_disks[p]) {
            // Its journal stays behind: the next launch writes it back.
            core_.ide->disks[p].image->CloseDiscarding();
            delete folder_disks[p];
            folder_disks[p] = nullptr;
        }
        DropQueued(p);
        delete write_back_reports[p];
        write_back_reports[p] = nullptr;
    }
}

bool MachineDrives::InsertFloppy(int drive, const uint8_t* bytes, size_t length, bool write_protect, uint32_t crc,
                                 const uint8_t* source, size_t source_length) {
    if (!core_.floppy || drive < 0 || drive > 1) return false;
    FloppyDisk& disk = core_.floppy->disks[drive];
    // Insert fills the drive's own disk object, so the old contents are copied before Eject. On a
    // refusal they are moved back, and MediaChanged is not called, because the guest's disk is the
    // same as before.
    FloppyDisk saved = disk;
    disk.Eject();
    if (!disk.Insert(bytes, length, write_protect, crc, 0, source, source_length)) {
        disk = std::move(saved);  // the drive keeps what it had
        return false;
    }
    core_.floppy->MediaChanged(drive);
    return true;
}

void MachineDrives::EjectFloppy(int drive) {
    if (!core_.floppy || drive < 0 || drive > 1) return;
    core_.floppy->disks[drive].Eject();
    core_.floppy->MediaChanged(drive);
}

void MachineDrives::SetFloppyWriteProtect(int drive, bool on) {
    if (core_.floppy && drive >= 0 && drive <= 1) core_.floppy->disks[drive].write_protected = on ? 1 : 0;
}

void MachineDrives::MarkFloppySaved(int drive) {
    if (core_.floppy && drive >= 0 && drive <= 1) core_.floppy->disks[drive].dirty = 0;
}

// The disks change places with their contents and flags, and both drives report a media change,
// also when one of them was empty.
void MachineDrives::SwapFloppies() {
    if (!core_.floppy) return;
    std::swap(core_.floppy->disks[0], core_.floppy->disks[1]);
    core_.floppy->MediaChanged(0);
    core_.floppy->MediaChanged(1);
}

// --- CD-ROM ---

namespace {
// The drive counts only with a position and its present flag set. The mutable and the const lookup
// both go through here, so they can't disagree.
AtapiCdRom* FittedCdRom(IdeController* ide) {
    if (!ide || ide->cdrom_position < 0 || !ide->cdrom.present) return nullptr;
    return &ide->cdrom;
}
}  // namespace

AtapiCdRom* KorvaneCoreAccess::CdRomDrive() const { return FittedCdRom(ide); }

const AtapiCdRom* KorvaneCore::CdRomDriveView() const { return FittedCdRom(ide); }

namespace {
// The drive learns that its disc is gone; a read in progress ends with an error.
void TellDiscGone(KorvaneCore& core) {
    // The player lets go of the disc before the disc is released.
    if (CoreDevices(core).cd_audio) {
        CoreDevices(core).cd_audio->state = 0;
        CoreDevices(core).cd_audio->image = nullptr;
    }
    if (AtapiCdRom* drive = CoreDevices(core).CdRomDrive()) {
        drive->EjectDisc();
        // Both channels are updated, so it does not matter which one the drive sits on.
        CoreDevices(core).ide->UpdateInterrupt(0);
        CoreDevices(core).ide->UpdateInterrupt(1);
        CoreDevices(core).ide->ScheduleNextEvent();
    }
}

// Does nothing without a fitted drive or when the loaded medium is not a CD. Must come after the
// load, since it looks at the medium now in place.
void TellDiscIn(KorvaneCore& core) {
    AtapiCdRom* drive = CoreDevices(core).CdRomDrive();
    if (!drive || !CoreDevices(core).media || !CoreDevices(core).media->is_cd) return;
    drive->InsertDisc(CoreDevices(core).scheduler ? CoreDevices(core).scheduler->now : 0);
    CoreDevices(core).ide->ScheduleNextEvent();
}
}  // namespace

bool KorvaneCore::InsertCdRom(const char* path, const char* volume_id) {
    if (!media) return false;
    NoteUserAction();
    // The player and the drive let go of the old disc before the load replaces it. If the load
    // then fails, they have already been told that it is gone.
    TellDiscGone(*this);
    if (!media->LoadMedia(path, volume_id)) return false;
    TellDiscIn(*this);
    // Last, because it takes the image from the drive, which has just received the new disc.
    RebindCdAudio();
    return true;
}

bool KorvaneCore::InsertPhysicalCdRom(const char* device_id) {
    if (!media) return false;
    TellDiscGone(*this);
    if (!media->LoadPhysicalCdRom(device_id)) return false;
    TellDiscIn(*this);
    RebindCdAudio();
    return true;
}

// The player and the drive let go first, then the medium is reset. The final rebind matches the
// player to what the drive now holds and stops it when there is no image.
void KorvaneCore::EjectCdRom() {
    TellDiscGone(*this);
    if (media) media->Reset();
    RebindCdAudio();
}

void KorvaneCore::CloseCdRomTray() {
    if (AtapiCdRom* drive = CoreDevices(*this).CdRomDrive()) {
        drive->CloseTray(scheduler ? scheduler->now : 0);
        ide->ScheduleNextEvent();
    }
}

// All or nothing: if one open image can't begin, those that already did are dropped again and the
// call returns false. After a true the caller ends it with EndDiskSpeculation.
bool KorvaneCore::BeginDiskSpeculation() {
    for (int p = 0; p < 4; ++p) {
        HardDiskImage* image = GetIdeDrive(p);
        if (image && image->IsOpen() && !image->BeginSpeculation()) {
            EndDiskSpeculation();
            return false;
        }
    }
    return true;
}

// Goes over all four positions without asking which had begun, as BeginDiskSpeculation also calls
// it when it got only part of the way.
void KorvaneCore::EndDiskSpeculation() {
    for (int p = 0; p < 4; ++p) {
        if (HardDiskImage* image = GetIdeDrive(p)) image->DropSpeculation();
    }
}
